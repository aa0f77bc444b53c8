// The ASCII object stream: writer and reader.
#include "qelax_ascstream.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qelax_error.h"

namespace {

// What a reader over a stream that cannot seek lets an array reserve in
// advance; beyond it arrays grow as their elements arrive.
constexpr int32_t kUnknownCountBound = 4096;

// Prints the message first, because raising the fatal error does not return; callers rely on this
// and have no fallback after a failed check.
[[noreturn]] void fatalMessage(const char* message, const char* file, int32_t line) {
  printLocatedMessage(message, file, line, "");
  raiseFatalError(file, line, "");
}

// Appends one byte of a character or string with the stream's escapes.
void appendEscaped(std::string& out, char c) {
  // The ranges are tested on the unsigned value, since a signed char would make bytes from 0x80 up
  // negative.
  const unsigned char b = static_cast<unsigned char>(c);
  // These four characters end or escape a quoted token for the reader, so each goes out behind a
  // backslash.
  if (c == '"' || c == '\'' || c == '\\' || c == '^') {
    out += '\\';
    out += c;
  } else if (b < 0x20 || b >= 0x80) {
    // Adds 64 modulo 256: a line feed (10) becomes ^J (74), and 0xE2 becomes ^ and a double quote
    // (0x22). That quote does not end the string, because readQuotedChar takes the byte after ^ as
    // data.
    out += '^';
    out += static_cast<char>(static_cast<unsigned char>((b + 64) & 0xFF));
  } else {
    out += c;
  }
}

// Chooses the parse route: "1e3" and "2.5" go through a double, "1000" stays an exact integer.
bool hasRealSyntax(const char* w) {
  return std::strpbrk(w, ".eE") != nullptr;
}

// These words hold no '.', 'e' or 'E', so the integer parsers must test for them first; strtoll
// would find no digits and the word would be refused.
bool isPositiveInfinityWord(const char* w) {
  return std::strcmp(w, "infinity") == 0 || std::strcmp(w, "+infinity") == 0 ||
         std::strcmp(w, "inf") == 0 || std::strcmp(w, "+inf") == 0;
}

bool isNegativeInfinityWord(const char* w) {
  return std::strcmp(w, "-infinity") == 0 || std::strcmp(w, "-inf") == 0;
}

// The whole word as a double; false when it is not one.
bool parseDouble(const char* w, double& value) {
  // An empty or non-numeric word leaves end at w, and trailing characters leave *end non-zero;
  // both fail. Overflow does not: "1e999" gives infinity, which the integer parsers then turn into
  // their bound.
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(w, &end);
  if (end == w || *end != '\0') return false;
  value = d;
  return true;
}

// Both powers are exact as doubles, while INT64_MAX and UINT64_MAX are not and would round up to
// them. Comparing with >= therefore keeps each value that does not fit away from the casts.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// A signed 64-bit word: exact for integer words (out-of-range values become
// the nearest bound), through a double for words with '.', 'e' or 'E'
// (truncated toward zero). False when the word holds no number.
bool parseSignedWord(const char* w, int64_t& value) {
  if (isPositiveInfinityWord(w)) {
    value = INT64_MAX;
    return true;
  }
  if (isNegativeInfinityWord(w)) {
    value = INT64_MIN;
    return true;
  }
  if (hasRealSyntax(w)) {
    double d = 0;
    // A NaN would fail both range comparisons below and reach the cast, which is undefined for it.
    if (!parseDouble(w, d) || std::isnan(d)) return false;
    if (d >= kTwoPow63) value = INT64_MAX;
    else if (d <= -kTwoPow63) value = INT64_MIN;
    else value = int64_t(d);
    return true;
  }
  char* end = nullptr;
  errno = 0;
  // Base 10 only: "010" is ten, and "0x10" stops at the x and is refused.
  const long long v = std::strtoll(w, &end, 10);
  if (end == w || *end != '\0') return false;
  value = int64_t(v);  // strtoll already gives the bound on overflow
  return true;
}

// Follows parseSignedWord, but the lower bound is 0: "-5", "-0.5" and "-inf" all give 0 instead of
// an error.
bool parseUnsignedWord(const char* w, uint64_t& value) {
  if (isPositiveInfinityWord(w)) {
    value = UINT64_MAX;
    return true;
  }
  if (isNegativeInfinityWord(w)) {
    value = 0;
    return true;
  }
  if (hasRealSyntax(w)) {
    double d = 0;
    if (!parseDouble(w, d) || std::isnan(d)) return false;
    if (d >= kTwoPow64) value = UINT64_MAX;
    else if (d <= 0) value = 0;
    else value = uint64_t(d);
    return true;
  }
  char* end = nullptr;
  errno = 0;
  // strtoll serves only to check that the whole word is a number; its result is dropped.
  if (w[0] == '-') {
    // strtoull would wrap a negative value around; it is below the range.
    std::strtoll(w, &end, 10);
    if (end == w || *end != '\0') return false;
    value = 0;
    return true;
  }
  const unsigned long long v = std::strtoull(w, &end, 10);
  if (end == w || *end != '\0') return false;
  value = uint64_t(v);  // strtoull gives the largest value on overflow
  return true;
}

// The decimal digits at p as a non-negative 32-bit value (the largest one
// when they do not fit); p is left after them.
int32_t parseDigits(const char*& p) {
  // Once v exceeds INT32_MAX it stops growing, so it never passes about ten times that bound and
  // cannot overflow 64 bits; the remaining digits are still skipped. Without any digit the result
  // is 0 and p does not move.
  int64_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    if (v <= INT32_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > INT32_MAX ? INT32_MAX : int32_t(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// QELAXAsciiStreamWriter
// ---------------------------------------------------------------------------

QELAXAsciiStreamWriter::QELAXAsciiStreamWriter(std::ostream& out, int32_t mode)
    : QELAXObjWriter(mode), ivOut(out) {}

QELAXAsciiStreamWriter::~QELAXAsciiStreamWriter() { ivOut.flush(); }

// Each write method ends with this check, so a stream failure stops the run at the item that met
// it. The status is set first because fatalMessage does not return.
void QELAXAsciiStreamWriter::checkWriteStatus() {
  if (!ivOut.good()) {
    setStatus(0);
    fatalMessage("ASCII Stream Write Error", __FILE__, __LINE__);
  }
}

// Depths 0, 1, 2 and 3 give 2, 2, 6 and 10 blanks. From depth 1 on, that is two columns left of
// the member keywords, which writeKeyword indents by 4 * depth.
void QELAXAsciiStreamWriter::startStructuralLine() {
  const int32_t depth = getDepth();
  const int32_t blanks = depth > 0 ? 4 * (depth - 1) + 2 : 2;
  ivOut << '\n';
  for (int32_t i = 0; i < blanks; ++i) ivOut << ' ';
}

void QELAXAsciiStreamWriter::flush(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivOut.flush();
}

void QELAXAsciiStreamWriter::writeKeyword(const QELAXMemberKey& key, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // The closing words use the indent rule of BeginObject and BeginArray, not that of member
  // keywords.
  if (key == QELAX_KWD(EndObject) || key == QELAX_KWD(EndArray)) {
    startStructuralLine();
  } else {
    ivOut << '\n';
    const int32_t blanks = 4 * getDepth();
    for (int32_t i = 0; i < blanks; ++i) ivOut << ' ';
  }
  ivOut << key.nameText();
  checkWriteStatus();
}

void QELAXAsciiStreamWriter::writeBool(bool value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // The leading blank is needed: the reader ends a bare word only at white space, so without it
  // the value would merge with the keyword before it.
  ivOut << (value ? " true" : " false");
  checkWriteStatus();
}

void QELAXAsciiStreamWriter::writeChar(char value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  std::string text(" '");
  appendEscaped(text, value);
  text += '\'';
  // Written by length, because an escape can yield a zero byte: 0xC0 + 64 is 0 modulo 256, and
  // output as a C string would stop there.
  ivOut.write(text.data(), std::streamsize(text.size()));
  checkWriteStatus();
}

void QELAXAsciiStreamWriter::writeString(const AX2AscString& value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const uint32_t n = value.length();
  const char* s = value.c_str();
  std::string text;
  text.reserve(size_t(n) + 4);
  text += " \"";
  // Runs over the stored length, not up to a terminator, so a zero byte inside the text is kept
  // and goes out as ^@.
  for (uint32_t i = 0; i < n; ++i) appendEscaped(text, s[i]);
  text += '"';
  ivOut.write(text.data(), std::streamsize(text.size()));
  checkWriteStatus();
}

void QELAXAsciiStreamWriter::writeUnsigned(uint64_t value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivOut << ' ' << static_cast<unsigned long long>(value);
  checkWriteStatus();
}

void QELAXAsciiStreamWriter::writeInteger(int64_t value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivOut << ' ' << static_cast<long long>(value);
  checkWriteStatus();
}

void QELAXAsciiStreamWriter::writeReal(double value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // The digits follow the precision set on the stream, which decides how closely the value reads
  // back. At the standard default of six, 0.123456789 is written as 0.123457.
  ivOut << ' ' << value;
  checkWriteStatus();
}

void QELAXAsciiStreamWriter::writeObjectType(const AX2AscString& typeName, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // An empty type name stands for a null pointer. The word stays on the keyword's line, and
  // readObjectType turns it back into an empty name.
  if (typeName.length() == 0) {
    ivOut << " NULLPTR";
  } else {
    startStructuralLine();
    ivOut << "BeginObjectType " << typeName.c_str();
  }
  checkWriteStatus();
}

void QELAXAsciiStreamWriter::writeBeginObject(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  startStructuralLine();
  ivOut << "BeginObject";
  checkWriteStatus();
}

void QELAXAsciiStreamWriter::writeBeginArray(int32_t count, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  startStructuralLine();
  const int32_t mode = getMode();
  // In these modes 3 elements give "BeginArraySize -3". The negation is done in 64 bits, so no
  // 32-bit count can overflow it.
  if (mode == 0 || mode == 2 || mode == 3) {
    // The negated count: the reader treats it as a capacity hint and reads
    // up to EndArray.
    ivOut << "BeginArraySize " << static_cast<long long>(-int64_t(count));
  } else {
    ivOut << "BeginArray";
  }
  checkWriteStatus();
}

// ---------------------------------------------------------------------------
// QELAXAsciiStreamReader
// ---------------------------------------------------------------------------

QELAXAsciiStreamReader::QELAXAsciiStreamReader(std::istream& in)
    : ivScanKind(kScanNone), ivIn(in), ivTokenEnv(nullptr) {}

// A destructor receives no environment, so the token buffer is released with the one remembered
// from its first growth.
QELAXAsciiStreamReader::~QELAXAsciiStreamReader() {
  if (ivToken.getCapacity() > 0) {
    QELAXEnv* env = ivTokenEnv;
    ivToken.reset(env);
  }
}

void QELAXAsciiStreamReader::appendTokenChar(char c, QELAX_ENV_DECL) {
  // Fixed at the first character and kept: later calls may pass another environment, but growth
  // and release must use the same one.
  if (ivTokenEnv == nullptr) ivTokenEnv = qelaxAccountingEnv(QELAX_ENV);
  const int32_t i = ivToken.getSize();
  ivToken.autoExtend(i, ivTokenEnv);
  ivToken[i] = c;
}

// Drops the pending token so that the next scan reads on. The text is gone afterwards, so the read
// methods take their value out before calling this.
void QELAXAsciiStreamReader::consume() {
  if (ivToken.getSize() > 0) {
    QELAXEnv* env = ivTokenEnv;
    ivToken.setSize(0, env);
  }
  ivScanKind = kScanNone;
}

bool QELAXAsciiStreamReader::wordIs(const char* text) const {
  return isWord() && std::strcmp(tokenText(), text) == 0;
}

// Returns false only when the input ends, also in the middle of an escape. A backslash makes the
// next character literal: \n is the letter n, while a line feed arrives as ^J.
bool QELAXAsciiStreamReader::readQuotedChar(char& c) {
  int x = ivIn.get();
  if (x == std::char_traits<char>::eof()) return false;
  if (x == '\\') {
    x = ivIn.get();
    if (x == std::char_traits<char>::eof()) return false;
  } else if (x == '^') {
    x = ivIn.get();
    if (x == std::char_traits<char>::eof()) return false;
    // The writer's '^' escape adds 64 modulo 256; this is its inverse.
    x = (x - 64) & 0xFF;
  }
  c = static_cast<char>(static_cast<unsigned char>(x));
  return true;
}

void QELAXAsciiStreamReader::scan(QELAX_ENV_DECL) {
  // A token not yet consumed is kept, so repeated scans act as a look-ahead; atEndArray depends on
  // this. The size test holds even for an empty string, whose token still contains the terminator.
  if (ivScanKind >= kScanString && ivScanKind <= kScanWord && ivToken.getSize() > 0) return;
  if (ivScanKind == kScanEnd) {
    // Every scan after the end reports the end again.
    setState(kEndOfInput);
    return;
  }
  consume();
  int x = std::char_traits<char>::eof();
  // A word that ran up to the end of the input leaves the stream no longer good; x then stays at
  // end-of-file and the end is reported below.
  if (ivIn.good()) {
    do {
      x = ivIn.get();
    } while (x != std::char_traits<char>::eof() && std::isspace(x));
  }
  if (x == std::char_traits<char>::eof()) {
    ivScanKind = kScanEnd;
    setState(kEndOfInput);
    return;
  }
  if (x == '\'') {
    char c = 0;
    if (!readQuotedChar(c))
      fatalMessage("Cannot read from input stream while parsing char", __FILE__, __LINE__);
    appendTokenChar(c, QELAX_ENV);
    const int close = ivIn.get();
    if (close == std::char_traits<char>::eof())
      fatalMessage("Cannot read from input stream while parsing char", __FILE__, __LINE__);
    // Exactly one character, escaped or not, may stand between the quotes: 'ab' is refused.
    if (close != '\'') fatalMessage("Invalid syntax for single char", __FILE__, __LINE__);
    ivScanKind = kScanChar;
  } else if (x == '"') {
    for (;;) {
      // Only an unescaped quote is seen here, since readQuotedChar consumes an escape as a pair.
      // At the end of the input the peek matches nothing and readQuotedChar then fails.
      const int peek = ivIn.peek();
      if (peek == '"') {
        ivIn.get();
        break;
      }
      char c = 0;
      if (!readQuotedChar(c))
        fatalMessage("Cannot read from input stream while parsing string", __FILE__, __LINE__);
      appendTokenChar(c, QELAX_ENV);
    }
    ivScanKind = kScanString;
  } else {
    appendTokenChar(static_cast<char>(x), QELAX_ENV);
    for (;;) {
      const int c = ivIn.get();
      // The white space that ends a word is swallowed. Quotes do not end it, so ab"c" is a single
      // word.
      if (c == std::char_traits<char>::eof() || std::isspace(c)) break;
      appendTokenChar(static_cast<char>(c), QELAX_ENV);
    }
    ivScanKind = kScanWord;
  }
  // The terminator counts in the token size: "true" has size 5. The string and name readers pass
  // on this size, terminator included.
  appendTokenChar('\0', QELAX_ENV);
}

// Takes a member key in one of three forms, told apart by the first character: a digit starts a
// numeric code, '<' a level and index pair, anything else a name. At the end of the input it sets
// no token; scan has already set the end state.
void QELAXAsciiStreamReader::readToken(QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  if (ivScanKind == kScanEnd) return;
  if (!isWord()) fatalMessage("Syntax Error: token expected", __FILE__, __LINE__);
  const char* w = tokenText();
  if (std::isdigit(static_cast<unsigned char>(w[0]))) {
    const char* p = w;
    const int32_t code = parseDigits(p);
    // Codes start at 1, so "0" is refused.
    if (code < 1) fatalMessage("Syntax Error: keyword expected", __FILE__, __LINE__);
    consume();
    setCodeToken(code);
  } else if (w[0] == '<') {
    const char* p = w + 1;
    const int32_t level = parseDigits(p);
    // Skips one separator, whichever character it is: "<3,7>" gives level 3 and index 7. With "<3"
    // alone the index is 0.
    if (*p != '\0') ++p;
    const int32_t index = parseDigits(p);
    consume();
    setLevelIndexToken(level, index);
  } else {
    QELAXSymbol name;
    name.text.assign(w, int32_t(ivToken.getSize()));
    // The symbol may be reused from an earlier read, so its cached hash is marked invalid whenever
    // the text changes.
    name.hashValid = 0;
    name.hash = 0;
    consume();
    setNameToken(name);
  }
}

void QELAXAsciiStreamReader::reportKeywordMismatch(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  fatalMessage("Input keyword does not match expected keyword(s)", __FILE__, __LINE__);
}

void QELAXAsciiStreamReader::readBool(uint8_t& value, QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  // Case matters: only these spellings count, so "tRUE" is refused.
  static const char* const trueWords[] = {"true", "True", "TRUE", "yes", "Yes", "YES", "1"};
  static const char* const falseWords[] = {"false", "False", "FALSE", "no", "No", "NO", "0"};
  for (const char* t : trueWords) {
    if (wordIs(t)) {
      value = 1;
      consume();
      return;
    }
  }
  for (const char* f : falseWords) {
    if (wordIs(f)) {
      value = 0;
      consume();
      return;
    }
  }
  fatalMessage("Syntax Error: bool expected", __FILE__, __LINE__);
}

void QELAXAsciiStreamReader::readChar(char& value, QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  if (ivScanKind != kScanChar) fatalMessage("Syntax Error: char expected", __FILE__, __LINE__);
  value = ivToken[0];
  consume();
}

void QELAXAsciiStreamReader::readString(QELAXSymbol& value, QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  // A bare word is accepted as well as a quoted string, but a character in single quotes is not.
  if (ivScanKind != kScanString && ivScanKind != kScanWord)
    fatalMessage("Syntax Error: string expected", __FILE__, __LINE__);
  value.text.assign(tokenText(), ivToken.getSize());
  value.hashValid = 0;
  value.hash = 0;
  consume();
}

void QELAXAsciiStreamReader::readUnsigned(uint64_t& value, QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  uint64_t v = 0;
  // Parsed into a local, so the caller's value stays unchanged when the word is refused.
  if (!isWord() || !parseUnsignedWord(tokenText(), v))
    fatalMessage("Syntax Error: unsigned integer expected", __FILE__, __LINE__);
  value = v;
  consume();
}

void QELAXAsciiStreamReader::readInteger(int64_t& value, QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  int64_t v = 0;
  // Real notation is accepted and truncated: "2.9" gives 2 and "1e3" gives 1000.
  if (!isWord() || !parseSignedWord(tokenText(), v))
    fatalMessage("Syntax Error: integer expected", __FILE__, __LINE__);
  value = v;
  consume();
}

void QELAXAsciiStreamReader::readReal(double& value, QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  if (!isWord()) fatalMessage("Syntax Error: QELAXReal expected", __FILE__, __LINE__);
  const char* w = tokenText();
  double d = 0;
  // Tested before strtod, which also knows these words but would return a true infinity instead of
  // the largest finite value.
  if (std::strcmp(w, "infinity") == 0 || std::strcmp(w, "+infinity") == 0) {
    d = DBL_MAX;
  } else if (std::strcmp(w, "-infinity") == 0) {
    d = -DBL_MAX;
  } else if (!parseDouble(w, d)) {
    // strtod also takes the "inf", "-inf" and "nan" that the writer prints.
    fatalMessage("Syntax Error: QELAXReal expected", __FILE__, __LINE__);
  }
  value = d;
  consume();
}

void QELAXAsciiStreamReader::readObjectType(QELAXSymbol& typeName, QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  if (wordIs("NULLPTR")) {
    consume();
    typeName.text.assign(nullptr, 0);
    typeName.hashValid = 0;
    typeName.hash = 0;
    return;
  }
  if (!wordIs("BeginObjectType"))
    fatalMessage("Syntax Error: BeginObjectType keyword expected", __FILE__, __LINE__);
  // Without this the next scan would return BeginObjectType again instead of the type name.
  consume();
  scan(QELAX_ENV);
  if (!isWord()) fatalMessage("Syntax Error: object type expected", __FILE__, __LINE__);
  typeName.text.assign(tokenText(), ivToken.getSize());
  typeName.hashValid = 0;
  typeName.hash = 0;
  consume();
}

void QELAXAsciiStreamReader::reportUnknownObjectType(const QELAXSymbol& typeName,
                                                     QELAX_ENV_DECL) {
  (void)typeName;
  (void)QELAX_ENV;
  fatalMessage("Input object type does not match known object types", __FILE__, __LINE__);
}

void QELAXAsciiStreamReader::readBeginObject(QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  if (!wordIs("BeginObject"))
    fatalMessage("Syntax Error: BeginObject keyword expected", __FILE__, __LINE__);
  consume();
}

int32_t QELAXAsciiStreamReader::readBeginArray(QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  if (!isWord()) fatalMessage("Syntax Error: BeginArray keyword expected", __FILE__, __LINE__);
  if (wordIs("BeginArray")) {
    consume();
    // No count is known. Like the negated counts of the writer, a negative result means that the
    // elements run up to EndArray.
    return -1;
  }
  if (!wordIs("BeginArraySize"))
    fatalMessage("Syntax Error: BeginArray or BeginArraySize keyword expected", __FILE__,
                 __LINE__);
  consume();
  int64_t n = 0;
  readInteger(n, QELAX_ENV);
  return qelaxSaturateInt32(n);
}

bool QELAXAsciiStreamReader::atEndArray(QELAX_ENV_DECL) {
  scan(QELAX_ENV);
  // The end of the input is fatal here, so a loop that reads elements until EndArray cannot run on
  // without data. EndArray itself stays pending for the caller.
  if (ivScanKind == kScanEnd)
    fatalMessage("Syntax Error: EndArray keyword expected", __FILE__, __LINE__);
  return wordIs("EndArray");
}

// Limits how many elements the rest of the input can hold, so that a huge declared count need not
// be reserved: with 100 characters left and no pending token the bound is 100.
int32_t QELAXAsciiStreamReader::elementCountBound(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // Every element takes at least one character of the rest of the input
  // (or is the pending token).
  const int64_t pending = ivToken.getSize() > 0 ? 1 : 0;
  // After the last word has met the end of the input, that pending token is all that can remain.
  if (!ivIn.good()) return int32_t(pending);
  std::streambuf* buf = ivIn.rdbuf();
  if (buf == nullptr) return kUnknownCountBound;
  // Seeks on the buffer, not the stream, so a source that cannot seek leaves the stream's state
  // flags alone.
  const std::streampos here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(-1)) return kUnknownCountBound;
  const std::streampos end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  // The position must be restored before any return below, or reading would go on from the end.
  buf->pubseekpos(here, std::ios_base::in);
  if (end == std::streampos(-1)) return kUnknownCountBound;
  const int64_t left = int64_t(end - here) + pending;
  if (left < 0) return 0;
  return left > INT32_MAX - 1 ? INT32_MAX - 1 : int32_t(left);
}
