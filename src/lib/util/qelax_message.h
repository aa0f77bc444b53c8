// The message catalogue and the message layer of the lower layer.
//
// The catalogue holds the numbered messages 9001 to 9137 of the framework's
// message facility: for each, an operation that returns its number and a
// formatter that writes its text, with the caller's arguments in their
// places, to an output stream; formatCatalogueMessage picks the formatter
// by number. The message layer issues messages through the trace context
// (qelax_tracecontext.h) and answers queries about the recorded one.
#ifndef QELAX_MESSAGE_H
#define QELAX_MESSAGE_H

#include <cstdint>
#include <ostream>

#include "qelax_ascstring.h"
#include "qelax_hash.h"
#include "qelax_support.h"

// ---------------------------------------------------------------------------
// Message catalogue
// ---------------------------------------------------------------------------

const int32_t QEL_FIRST_CATALOGUE_MESSAGE = 9001;
const int32_t QEL_LAST_CATALOGUE_MESSAGE = 9137;

#define QEL_CATALOGUE_NUMBERS(X) \
    X(9001) \
    X(9002) \
    X(9003) \
    X(9004) \
    X(9005) \
    X(9006) \
    X(9007) \
    X(9008) \
    X(9009) \
    X(9010) \
    X(9011) \
    X(9012) \
    X(9013) \
    X(9014) \
    X(9015) \
    X(9016) \
    X(9017) \
    X(9018) \
    X(9019) \
    X(9020) \
    X(9021) \
    X(9022) \
    X(9023) \
    X(9024) \
    X(9025) \
    X(9026) \
    X(9027) \
    X(9028) \
    X(9029) \
    X(9030) \
    X(9031) \
    X(9032) \
    X(9033) \
    X(9034) \
    X(9035) \
    X(9036) \
    X(9037) \
    X(9038) \
    X(9039) \
    X(9040) \
    X(9041) \
    X(9042) \
    X(9043) \
    X(9044) \
    X(9045) \
    X(9046) \
    X(9047) \
    X(9048) \
    X(9049) \
    X(9050) \
    X(9051) \
    X(9052) \
    X(9053) \
    X(9054) \
    X(9055) \
    X(9056) \
    X(9057) \
    X(9058) \
    X(9059) \
    X(9060) \
    X(9061) \
    X(9062) \
    X(9063) \
    X(9064) \
    X(9065) \
    X(9066) \
    X(9067) \
    X(9068) \
    X(9069) \
    X(9070) \
    X(9071) \
    X(9072) \
    X(9073) \
    X(9074) \
    X(9075) \
    X(9076) \
    X(9077) \
    X(9078) \
    X(9079) \
    X(9080) \
    X(9081) \
    X(9082) \
    X(9083) \
    X(9084) \
    X(9085) \
    X(9086) \
    X(9087) \
    X(9088) \
    X(9089) \
    X(9090) \
    X(9091) \
    X(9092) \
    X(9093) \
    X(9094) \
    X(9095) \
    X(9096) \
    X(9097) \
    X(9098) \
    X(9099) \
    X(9100) \
    X(9101) \
    X(9102) \
    X(9103) \
    X(9104) \
    X(9105) \
    X(9106) \
    X(9107) \
    X(9108) \
    X(9109) \
    X(9110) \
    X(9111) \
    X(9112) \
    X(9113) \
    X(9114) \
    X(9115) \
    X(9116) \
    X(9117) \
    X(9118) \
    X(9119) \
    X(9120) \
    X(9121) \
    X(9122) \
    X(9123) \
    X(9124) \
    X(9125) \
    X(9126) \
    X(9127) \
    X(9128) \
    X(9129) \
    X(9130) \
    X(9131) \
    X(9132) \
    X(9133) \
    X(9134) \
    X(9135) \
    X(9136) \
    X(9137)

// qelMessageNumberNNNN () gives NNNN; qelFormatMessageNNNN (out, a1..a5)
// writes the text of message NNNN with its arguments (null arguments and
// arguments the text does not use write nothing) and no end of line.
#define QEL_DECLARE_CATALOGUE_MESSAGE(number)                                          \
  int32_t qelMessageNumber##number();                                                  \
  std::ostream& qelFormatMessage##number(std::ostream& out, const char* a1 = nullptr,  \
                                         const char* a2 = nullptr, const char* a3 = nullptr, \
                                         const char* a4 = nullptr, const char* a5 = nullptr);
QEL_CATALOGUE_NUMBERS(QEL_DECLARE_CATALOGUE_MESSAGE)
#undef QEL_DECLARE_CATALOGUE_MESSAGE

// Calls the formatter of the given number with the arguments in order (the
// sixth is used by no message). A number outside 9001..9137 writes nothing.
std::ostream& formatCatalogueMessage(std::ostream& out, int32_t number, const char* a1 = nullptr,
                                     const char* a2 = nullptr, const char* a3 = nullptr,
                                     const char* a4 = nullptr, const char* a5 = nullptr,
                                     const char* a6 = nullptr);

// ---------------------------------------------------------------------------
// Message layer
// ---------------------------------------------------------------------------

// Kind 0, 1, 2 map to messaging kinds 0, 2, 3 stored in the trace context;
// any other kind fails an assertion. Returns true.
bool initMessaging(int32_t kind, const AX2AscString& applicationText,
                   const AX2AscString& text1 = AX2AscString(),
                   const AX2AscString& text2 = AX2AscString(),
                   const AX2AscString& text3 = AX2AscString(), int32_t value = 0);

// Type 0 information, 1 warning, 2 error, 3 severe (any other information):
// printed and, by rank, recorded by the trace context. A severe message
// then throws int 99. Returns false for an error, else true.
bool issueMessage(int32_t type, int32_t number, const AX2AscString& p1 = AX2AscString(),
                  const AX2AscString& p2 = AX2AscString(),
                  const AX2AscString& p3 = AX2AscString(),
                  const AX2AscString& p4 = AX2AscString(),
                  const AX2AscString& p5 = AX2AscString(),
                  const AX2AscString& p6 = AX2AscString());

// Queries of the recorded message. Once the trace context is gone (during
// exit) they answer -2, 2, 9999, "Messaging not initialized !" and empty
// texts.
QELSeverity getMessageSeverity();
int32_t getMessageSeverityCode();
int32_t getMessageNumber();
AX2AscString getMessageText();
AX2AscString getMessageParam1();
AX2AscString getMessageParam2();
AX2AscString getMessageParam3();
AX2AscString getMessageParam4();
AX2AscString getMessageParam5();
AX2AscString getMessageParam6();
QELAXSymbol getMessageTextSymbol();
QELAXSymbol getMessageParamSymbol1();
QELAXSymbol getMessageParamSymbol2();
QELAXSymbol getMessageParamSymbol3();
QELAXSymbol getMessageParamSymbol4();
QELAXSymbol getMessageParamSymbol5();
QELAXSymbol getMessageParamSymbol6();

// The recorded number, clearing the record; 9999 once the context is gone.
int32_t resetMessage();
void setMessageTag(const AX2AscString& tag);
void endMessaging();
[[noreturn]] void abortMessaging();

#endif
