// The message catalogue texts and the message layer over the trace
// context.
//
// The texts are kept byte for byte, misspellings included, because logs
// and scripts match them; 9096 reads "data description". In the table an
// argument place is marked by the byte 0x01 followed by the argument's
// digit. Each text is one literal, split only right after such a 0x01, as
// the hex escape would take the digit: a search for a word of a text finds
// it.
#include "qelax_message.h"

#include "qelax_error.h"
#include "qelax_tracecontext.h"

namespace {

// One entry per message, in rising order and without gaps: a text is later found by its position,
// not by the number written beside it. The digits name arguments, not places, so a text may use
// them in any order. 9008 puts argument 2 before argument 1: with "age", "130", "0" and "120" it
// reads "Value 130 of age is outside the range of 0 to 120". Only the digits 1 to 5 may be used,
// because writeCatalogueText has five arguments to choose from.
#define QEL_CATALOGUE_TEXTS(X) \
    X(9001, "This is first Axora message ever.") \
    X(9002, "Cannot open file \"\x01" "1\" for \x01" "2") \
    X(9003, "Error in closing file \"\x01" "1\"") \
    X(9004, "Enter") \
    X(9005, "Exit") \
    X(9006, "Dummy msg") \
    X(9007, "Failed to allocate memory for \x01" "1") \
    X(9008, "Value \x01" "2 of \x01" "1 is outside the range of \x01" "3 to \x01" "4") \
    X(9009, "Inappropriate value [\x01" "1] for [\x01" "2]") \
    X(9010, "Token [\x01" "1] (or whatever should follow it) is missing") \
    X(9011, "Unrecognized token [\x01" "1]") \
    X(9012, "Misplaced token [\x01" "1]") \
    X(9013, "File \"\x01" "1\", line \x01" "2: Syntax error near [\x01" "3] (expecting [\x01" "4]).") \
    X(9014, "File \"\x01" "1\", line \x01" "2: Syntax error.") \
    X(9015, "Loading of [\x01" "1] from \"\x01" "2\" failed.  ") \
    X(9016, "Assertion [\x01" "1] failed") \
    X(9017, "[\x01" "1] is not yet implemented") \
    X(9018, "[\x01" "1] is not yet implemented, it MUST override [\x01" "2]") \
    X(9019, "Attempt made to overwrite data field \x01" "1 (\x01" "2)") \
    X(9020, "Attempt made to retrieve missing data from field \x01" "1 (\x01" "2)") \
    X(9021, "Field number \x01" "1 out of range (range is 1..\x01" "2)") \
    X(9022, "Field [\x01" "1] is already defined") \
    X(9023, "Undefined data field type for field \x01" "1") \
    X(9024, "Undefined data semantic type for field \x01" "1") \
    X(9025, "The sepecifed semantic type is not valid for the field data type for field \x01" "1") \
    X(9026, "Field name \x01" "1 already exists") \
    X(9027, "Attempt to initialize with less than fully defined DataDef object") \
    X(9028, "Attempt to copy DataPoint object with different DataDef object") \
    X(9029, "DataPoint object is not fully defined") \
    X(9030, "GetFrom() format error: no \"{\" or \"=\" or \"}\" found in input string") \
    X(9031, "Input read from GetFrom() has error: class name is not * or \x01" "1") \
    X(9032, "Input read from GetFrom() has error: var \x01" "1 is missing") \
    X(9033, "Intialization by GetFrom() failed") \
    X(9034, "Object read from GetFrom() is invalid") \
    X(9035, "Field named [\x01" "1] has type mismatch ") \
    X(9036, "I/O failure") \
    X(9037, "Value conversion for var \x01" "1 failed") \
    X(9038, "EOF encountered") \
    X(9039, "Field name \x01" "1 was defaulted rather than given.") \
    X(9040, "Index \x01" "1 is not length+1 (which is \x01" "2) of vector") \
    X(9041, "Index \x01" "1 exceeds length \x01" "2 of constant vector") \
    X(9042, "Index needs be greater than act_len") \
    X(9043, "axCopyFrom() failed") \
    X(9044, "Type \x01" "1 is not known to be derived from NumberedObject") \
    X(9045, "NumberedObject-s are in conflict over serial number \x01" "1") \
    X(9046, "Given string [\x01" "1] is not readable as \x01" "2 for variable \x01" "3") \
    X(9047, "Actual string [\x01" "1] does not match expected string [\x01" "2]") \
    X(9048, "Field access mode \x01" "1 is invalid") \
    X(9049, "Field access name \x01" "1 is invalid") \
    X(9050, "Field access modes not fully defined in data set \x01" "1") \
    X(9051, "Data set \x01" "1 has no data definition object") \
    X(9052, "Data set \x01" "1 has no field access object") \
    X(9053, "I/O mode \x01" "1 is not allowed for data set \x01" "2") \
    X(9054, "Data set \x01" "1 cannot be opened in \x01" "2 mode; it is already open in \x01" "3 mode") \
    X(9055, "Data set \x01" "1 is closed and cannot be rewound") \
    X(9056, "Rewind is not allowed for data set \x01" "1 in \x01" "2 mode") \
    X(9057, "Data set \x01" "1 is in \x01" "2 mode, which is not a reading mode") \
    X(9058, "Data set \x01" "1 is in \x01" "2 mode, which is not a writing mode") \
    X(9059, "Data set \x01" "1 is in \x01" "2 mode, which is not a write-back mode") \
    X(9060, "A successful read-next is required before write-back can be performed on data set \x01" "1") \
    X(9061, "Attempt to set read filter while data set \x01" "1 is positioned at \x01" "2") \
    X(9062, "\x01" "1 filter is not compatible with data definition of data set \x01" "2") \
    X(9063, "Attempt to set write filter while data set \x01" "1 is in \x01" "2 mode") \
    X(9064, "Attempt to set write filter for data set \x01" "1 after a write-next operation") \
    X(9065, "I/O mode \x01" "1 is invalid") \
    X(9066, "I/O mode name \x01" "1 is invalid") \
    X(9067, "I/O position \x01" "1 is invalid") \
    X(9068, "I/O position name \x01" "1 is invalid") \
    X(9069, "Data set is open for writing without all fields' reference set") \
    X(9070, "Cannot create data set.") \
    X(9071, "Cannot open data set.") \
    X(9072, "Could not insert symbol [\x01" "1] into hash table \x01" "2") \
    X(9073, "axNewCopy failed during CopyFrom on class \x01" "1") \
    X(9074, "Field name \x01" "1 read from data file headline is different from name specified by data definition.") \
    X(9075, "Error in defining data field \x01" "1") \
    X(9076, "Data value for field \x01" "1 is out of range.") \
    X(9077, "Conversion failure with purported \x01" "1 value [\x01" "2].") \
    X(9078, "Debug-mode code and super-optimized code cannot coexist") \
    X(9079, "Heap object deleted via standard delete instead of DeletePtr") \
    X(9080, "Array object deleted via standard delete") \
    X(9081, "An array member was assigned to a smart pointer") \
    X(9082, "A non-heap object was assigned to a smart pointer") \
    X(9083, "An object in the process of being deleted was assigned to a smart pointer") \
    X(9084, "An object in the process of being deleted was assigned to a pointer variable on the stack") \
    X(9085, "All stack pointers to a heap object have been dropped without that object being transferred to a smart pointer") \
    X(9086, "An attempt was made to access the value of a deleted object") \
    X(9087, "An object of base type \x01" "1 cannot be created, only derived classes are allowed") \
    X(9088, "A deleted object of type \x01" "1 is still referenced by \x01" "2 pointer variable(s) on the stack") \
    X(9089, "All pointers to a self-managed object of type \x01" "1 were dropped without that object being deleted") \
    X(9090, "A deleted self-managed object of type \x01" "1 is still referenced by \x01" "2 smart pointers") \
    X(9091, "A singly-owned object was assigned to two or more smart pointers that claim sole ownership") \
    X(9092, "A deleted singly-owned object is still referenced by \x01" "1 smart pointers") \
    X(9093, "Downcast was called on a numbered object pointer while that pointer was pointing to an object of type \x01" "1") \
    X(9094, "There are \x01" "1 duplicated field name(s) in joint data set") \
    X(9095, "Field \x01" "1 has duplicates in joint data set") \
    X(9096, "Invalid data description verification state [\x01" "1] encountered") \
    X(9097, "Category symbol [\"\x01" "1\" : \x01" "2] as defined in the metadata file is identical to the missing value code") \
    X(9098, "Duplicate category declaration [\"\x01" "1\" : \x01" "2] encountered while reading metadata file") \
    X(9099, "Category [\x01" "1] has been added to field [\x01" "2] of data set [\x01" "3]") \
    X(9100, "Category [\x01" "1] in field [\x01" "2] of data set [\x01" "3] is not one of the recognized categories") \
    X(9101, "The minimum data value [\x01" "1] in field [\x01" "3] of data set [\x01" "4] is less than the valid minium data value [\x01" "2] defined in the meta-data file") \
    X(9102, "The maximum data value [\x01" "1] in field [\x01" "3] of data set [\x01" "4] is greater than the valid maxium data value [\x01" "2] defined in the meta-data file") \
    X(9103, "The predicate_data_def_ptr has more than one field for nominal predicate") \
    X(9104, "File \"\x01" "1\", line \x01" "2: Invalid predicate value [\x01" "3].") \
    X(9105, "File \"\x01" "1\", line \x01" "2: Missing (min or max) predicate value.") \
    X(9106, "The file does not contain the keyword [metadata]") \
    X(9107, "The metadata file contains no fields.") \
    X(9108, "Unrecognized keyword in line [\x01" "1]") \
    X(9109, "SetDataSetNameToDataFileName() only works with single data file.") \
    X(9110, "ax_msg_inconsistent_field_length") \
    X(9111, "Keyword [\x01" "1] does not apply to this field type") \
    X(9112, "File \"\x01" "1\", line \x01" "2: Invalid predicate name [\x01" "3].") \
    X(9113, "Start scan number \x01" "1 of data.") \
    X(9114, "Finish scan number \x01" "1 of data.") \
    X(9115, "Premature end of file while reading a quoted string") \
    X(9116, "Model data scan mode [\x01" "1] is not axModelTraining, axModelCalibration, or axModelEvaluation") \
    X(9117, "\x01" "1 have been assigned to the \x01" "2 model when the model does not support such fields") \
    X(9118, "The \x01" "1 have not been specified for the \x01" "2 model") \
    X(9119, "\x01" "2 \x01" "1 have been specified for the \x01" "4 model when the correct number of fields should be \x01" "3") \
    X(9120, "Field \x01" "1 of the \x01" "2 for the \x01" "5 model is specified to be of type \x01" "3 when the correct type should be \x01" "4") \
    X(9121, "Model training done") \
    X(9122, "Model training failed") \
    X(9123, "Model calibration done") \
    X(9124, "Model calibration failed") \
    X(9125, "Model evaluation done") \
    X(9126, "Model evaluation failed") \
    X(9127, "Reading of KQ Parameter file \"\x01" "1\" failed") \
    X(9128, "Writing of KQ Parameter file \"\x01" "1\" failed") \
    X(9129, "Initializing zdb data access failed.") \
    X(9130, "Value [\x01" "1] gets precision \x01" "2 and recall \x01" "3.") \
    X(9131, "Field [\x01" "1] is constant over most of the training data.") \
    X(9132, "Unexpected Missing Value In Data In Response Field") \
    X(9133, "Unexpected Missing Value In Data in Explanatory Field") \
    X(9134, "Response for the \x01" "1 model should be a Binary Ordinal Feature") \
    X(9135, "The Generic Naive Bayes Model has  not been Initialized") \
    X(9136, "An incorrect value \x01" "1 was found in the response field for this datapoint") \
    X(9137, "Next message was generated from \x01" "1:\x01" "2:\x01" "3")


// The expansion drops the number and keeps the text, so the order of QEL_CATALOGUE_TEXTS alone
// decides which number a text belongs to. With 9001 as the first number, the text of 9008 sits at
// index 7.
const char* const kCatalogueTexts[] = {
#define QEL_CATALOGUE_TEXT(number, text) text,
    QEL_CATALOGUE_TEXTS(QEL_CATALOGUE_TEXT)
#undef QEL_CATALOGUE_TEXT
};

// Stops the build when an entry is added or removed without moving the catalogue's bounds to
// match. It compares counts only, so the order of the entries remains the editor's duty.
static_assert(sizeof kCatalogueTexts / sizeof kCatalogueTexts[0] ==
                  QEL_LAST_CATALOGUE_MESSAGE - QEL_FIRST_CATALOGUE_MESSAGE + 1,
              "one text per catalogue number");

const char kArgumentMark = '\x01';

// Copies the text to the stream in pieces: the literal run up to a mark, then the argument the
// mark names, then the next run, until the terminating zero. Text 9002 with "a.dat" and "input" is
// written as the run up to the opening quote, a.dat, the closing quote with " for ", and input,
// which gives: Cannot open file "a.dat" for input. An argument that the text does not name is
// ignored, and one named twice would be written twice.
std::ostream& writeCatalogueText(std::ostream& out, const char* text, const char* a1,
                                 const char* a2, const char* a3, const char* a4,
                                 const char* a5) {
  const char* args[5] = {a1, a2, a3, a4, a5};
  const char* piece = text;
  const char* p = text;
  for (; *p != '\0'; ++p) {
    if (*p != kArgumentMark) continue;
    // Writes the literal run collected since the last argument; its length is zero when a text
    // starts with a mark, as 9062 does.
    out.write(piece, p - piece);
    // Steps from the mark to its digit. A mark must therefore be followed by a digit in the table,
    // never by the end of the text.
    ++p;
    // The digit '1' selects args[0] and '5' selects args[4].
    const char* arg = args[*p - '1'];
    // A null argument leaves its place empty. The test is needed because inserting a null
    // character pointer into a stream is undefined.
    if (arg != nullptr) out << arg;
    // The next run starts behind the digit, so neither the mark nor the digit reaches the output.
    piece = p + 1;
  }
  // Writes what follows the last argument, or the whole text when it has no mark. It writes
  // nothing when the text ends in an argument, as 9002 does.
  out.write(piece, p - piece);
  return out;
}

}  // namespace

// Defines two functions for one message: for 9007, qelMessageNumber9007 returns the number and
// qelFormatMessage9007 writes its text. The number is pasted into the names, so the list must hand
// over plain literals; a macro name would be pasted unexpanded.
#define QEL_DEFINE_CATALOGUE_MESSAGE(number)                                              \
  int32_t qelMessageNumber##number() { return number; }                                   \
  std::ostream& qelFormatMessage##number(std::ostream& out, const char* a1, const char* a2, \
                                         const char* a3, const char* a4, const char* a5) {  \
    return writeCatalogueText(out, kCatalogueTexts[number - QEL_FIRST_CATALOGUE_MESSAGE],  \
                              a1, a2, a3, a4, a5);                                         \
  }
QEL_CATALOGUE_NUMBERS(QEL_DEFINE_CATALOGUE_MESSAGE)
#undef QEL_DEFINE_CATALOGUE_MESSAGE

namespace {

// Must match the signature of the generated qelFormatMessage functions, which take five arguments,
// not the six of formatCatalogueMessage.
typedef std::ostream& (*CatalogueFormatter)(std::ostream&, const char*, const char*, const char*,
                                            const char*, const char*);

// Indexed by number minus the first catalogue number, like the texts, so QEL_CATALOGUE_NUMBERS has
// to list every number once and in rising order. The static_assert above counts the texts and does
// not look at this list.
const CatalogueFormatter kCatalogueFormatters[] = {
#define QEL_CATALOGUE_FORMATTER(number) &qelFormatMessage##number,
    QEL_CATALOGUE_NUMBERS(QEL_CATALOGUE_FORMATTER)
#undef QEL_CATALOGUE_FORMATTER
};

}  // namespace

// Formats a message whose number is known only at run time, by way of the table of generated
// functions. The sixth argument is accepted but not written, as the texts have no place for it.
std::ostream& formatCatalogueMessage(std::ostream& out, int32_t number, const char* a1,
                                     const char* a2, const char* a3, const char* a4,
                                     const char* a5, const char* /*a6*/) {
  // Has to come before the table access, since the number becomes an index. A number outside the
  // catalogue writes nothing and hands the stream back unchanged.
  if (number < QEL_FIRST_CATALOGUE_MESSAGE || number > QEL_LAST_CATALOGUE_MESSAGE) return out;
  return kCatalogueFormatters[number - QEL_FIRST_CATALOGUE_MESSAGE](out, a1, a2, a3, a4, a5);
}

// ---------------------------------------------------------------------------
// Message layer
// ---------------------------------------------------------------------------

bool initMessaging(int32_t kind, const AX2AscString& applicationText,
                   const AX2AscString& /*text1*/, const AX2AscString& /*text2*/,
                   const AX2AscString& /*text3*/, int32_t /*value*/) {
  // The caller's kinds 0, 1 and 2 become the trace context's kinds 0, 2 and 3. The numbering
  // differs from kind 1 on, so the caller's value must not be passed through as it is.
  int32_t messagingKind = 0;
  switch (kind) {
    case 0:
      messagingKind = 0;
      break;
    case 1:
      messagingKind = 2;
      break;
    case 2:
      messagingKind = 3;
      break;
    default:
      QELAX_ASSERT_FAILED("0");
  }
  // Only the translated kind and the application text reach the trace context; the three further
  // texts and the value are ignored. The true returned afterwards is fixed and does not report
  // whether tracing is enabled; isTraceEnabled tells that.
  initTraceContext(messagingKind, applicationText.c_str(), QELOptionalText19());
  return true;
}

bool issueMessage(int32_t type, int32_t number, const AX2AscString& p1, const AX2AscString& p2,
                  const AX2AscString& p3, const AX2AscString& p4, const AX2AscString& p5,
                  const AX2AscString& p6) {
  // Types 1, 2 and 3 raise this to warning, error and severe. Any other type, 0 and negative ones
  // included, stays informational instead of being rejected.
  QELSeverity severity = QEL_SEVERITY_INFO;
  switch (type) {
    case 1:
      severity = QEL_SEVERITY_WARNING;
      break;
    case 2:
      severity = QEL_SEVERITY_ERROR;
      break;
    case 3:
      severity = QEL_SEVERITY_SEVERE;
      break;
    default:
      break;
  }
  // Comes before the throw below, so that a severe message is handed to the trace before the stack
  // unwinds. The pointers belong to the caller's strings and are valid for the length of this
  // call.
  traceMessageIfEnabled(severity, 3, number, p1.c_str(), p2.c_str(), p3.c_str(), p4.c_str(),
                        p5.c_str(), p6.c_str());
  // A severe message does not return to the caller. The value thrown is a plain int, so a handler
  // for std::exception does not catch it; code that must clean up needs destructors, a catch of
  // int or a catch-all.
  if (type == 3) throw 99;
  // Depends on the severity alone, so the result does not tell whether the message was written.
  // Type 3 never gets here.
  return severity >= 0;
}

// Without an enabled trace there is no message to ask about, and the answer is error, so that a
// caller checking for trouble does not take the missing trace for success.
QELSeverity getMessageSeverity() {
  return isTraceEnabled() ? traceContext().ivSeverity : QEL_SEVERITY_ERROR;
}

// Gives the severity in the numbering that issueMessage takes as its type: 1 for warning, 2 for
// error, 3 for severe and 0 for the rest.
int32_t getMessageSeverityCode() {
  // The same answer as getMessageSeverity gives without a trace, where 2 stands for error. Keep
  // the two in step.
  if (!isTraceEnabled()) return 2;
  switch (traceContext().ivSeverity) {
    case QEL_SEVERITY_WARNING:
      return 1;
    case QEL_SEVERITY_ERROR:
      return 2;
    case QEL_SEVERITY_SEVERE:
      return 3;
    default:
      return 0;
  }
}

// The fallback 9999 lies outside the catalogue's 9001 to 9137, so it cannot be mistaken for one of
// its messages. As in the other getters, the context is touched only once isTraceEnabled has said
// yes.
int32_t getMessageNumber() { return isTraceEnabled() ? traceContext().ivNumber : 9999; }

// The fallback is an ordinary non-empty text, so testing for an empty string does not reveal that
// tracing is off.
AX2AscString getMessageText() {
  return isTraceEnabled() ? traceContext().ivText : AX2AscString("Messaging not initialized !");
}

namespace {

// The index counts from 0 while the public getters count from 1, so they pass 0 to 5. An empty
// string means either an empty parameter or no enabled trace.
AX2AscString messageParam(int index) {
  return isTraceEnabled() ? traceContext().ivParams[index] : AX2AscString();
}

}  // namespace

AX2AscString getMessageParam1() { return messageParam(0); }
AX2AscString getMessageParam2() { return messageParam(1); }
AX2AscString getMessageParam3() { return messageParam(2); }
AX2AscString getMessageParam4() { return messageParam(3); }
AX2AscString getMessageParam5() { return messageParam(4); }
AX2AscString getMessageParam6() { return messageParam(5); }

// Carries the fallback text as a symbol when tracing is off, just as getMessageText returns it.
QELAXSymbol getMessageTextSymbol() { return QELAXSymbol(getMessageText()); }
// The symbol getters read through messageParam as the string getters do, so both forms agree, and
// without a trace the symbol is made from an empty string.
QELAXSymbol getMessageParamSymbol1() { return QELAXSymbol(messageParam(0)); }
QELAXSymbol getMessageParamSymbol2() { return QELAXSymbol(messageParam(1)); }
QELAXSymbol getMessageParamSymbol3() { return QELAXSymbol(messageParam(2)); }
QELAXSymbol getMessageParamSymbol4() { return QELAXSymbol(messageParam(3)); }
QELAXSymbol getMessageParamSymbol5() { return QELAXSymbol(messageParam(4)); }
QELAXSymbol getMessageParamSymbol6() { return QELAXSymbol(messageParam(5)); }

// Without an enabled trace nothing is reset, and the result is the same 9999 that getMessageNumber
// gives then.
int32_t resetMessage() { return isTraceEnabled() ? traceContext().resetMessage() : 9999; }

// A tag given while tracing is off is dropped, not kept for later, so set it after initMessaging
// has enabled the trace.
void setMessageTag(const AX2AscString& tag) {
  if (isTraceEnabled()) traceContext().ivTag = tag;
}

// Does nothing: the trace context is left as it is, and the getters above go on answering from it
// after this call.
void endMessaging() {}

// Never returns. It throws the same int as a message of type 3 but traces nothing, so a caller
// that wants a reason on record has to issue it first.
void abortMessaging() { throw 99; }
