// The trace context singleton and the message texts it prints.
#include "qelax_tracecontext.h"

#include <cerrno>
#include <iostream>

#include "qelax_lock.h"

namespace {

// Set when the context is destroyed at exit; from then on the message
// operations do nothing.
bool gTraceContextDestroyed = false;
// Lets the destructor tell the shared context from other QELTraceContext objects. Like the flag
// above, it is initialised with a constant, so it is valid before the startup object below runs,
// and it stays readable after static destructors have run.
const QELTraceContext* gTraceContextInstance = nullptr;

bool isGiven(const char* text) { return text != nullptr && *text != '\0'; }

// A NaN fails both comparisons and is returned unchanged.
double clampFraction(double x) {
  if (x < 0.0) return 0.0;
  if (x > 1.0) return 1.0;
  return x;
}

// The context exists from static initialisation on.
struct QELTraceContextStartup {
  // Objects built after this one are destroyed before the context, so their destructors can still
  // trace messages.
  QELTraceContextStartup() { traceContext(); }
} qelTraceContextStartup;

}  // namespace

// Null and empty parameters are left out without a placeholder, so positions are not kept: "a",
// null, "c" gives "Message Params = (a) (c)". With none given, only "Message Params =" remains.
AX2AscString formatMessageParams(const char* p1, const char* p2, const char* p3, const char* p4,
                                 const char* p5, const char* p6) {
  AX2AscString result("Message Params =");
  for (const char* p : {p1, p2, p3, p4, p5, p6}) {
    if (!isGiven(p)) continue;
    result += " (";
    result += p;
    result += ")";
  }
  return result;
}

// For number 12 and one parameter "a" the text is the severity letter followed by " 12: Message
// Params = (a)".
AX2AscString formatTraceMessage(int32_t number, QELSeverity severity, const char* p1,
                                const char* p2, const char* p3, const char* p4, const char* p5,
                                const char* p6) {
  AX2AscString result(severityLetter(severity));
  result += " ";
  result += AX2AscString(number);
  result += ": ";
  result += formatMessageParams(p1, p2, p3, p4, p5, p6);
  return result;
}

// The message fields start with the values resetMessage restores, so keep the two in step. The
// thread id is taken from the thread that builds the object, and traceMessage prints this stored
// id.
QELTraceContext::QELTraceContext()
    : ivSeverity(QEL_SEVERITY_INFO),
      ivNumber(0),
      ivCategory(3),
      ivThreadId(qelCurrentThreadId()),
      ivMessagingKind(0),
      ivProgressPhase(0),
      ivProgressStep(0),
      ivProgressFraction(0.0),
      ivProgressCount(0),
      ivProgressAmount(0.0),
      ivProgressMode(0) {}

QELTraceContext::~QELTraceContext() {
  // Only the shared context may switch the message operations off; the end of any other instance
  // must leave them working.
  if (this == gTraceContextInstance) gTraceContextDestroyed = true;
}

// Prints every message, but keeps only one as the current message, chosen by severity. The result
// is the severity passed in, whether or not the message was kept.
QELSeverity QELTraceContext::traceMessage(QELSeverity severity, int32_t category, int32_t number,
                                          const char* p1, const char* p2, const char* p3,
                                          const char* p4, const char* p5, const char* p6) {
  // Clears errno for the caller as well, so a caller that needs its value must save it before
  // tracing.
  if (errno != 0) errno = 0;
  AX2AscString text = formatTraceMessage(number, severity, p1, p2, p3, p4, p5, p6);
  std::cout << " TID: " << ivThreadId << " " << ivTag << std::endl;
  std::cout << text << std::endl;

  // An info message replaces only another info message, so it cannot hide something more
  // important. A warning depends on the sign of the stored severity, and any other severity always
  // replaces.
  bool replaces;
  if (severity == QEL_SEVERITY_INFO) {
    replaces = ivSeverity == QEL_SEVERITY_INFO;
  } else if (severity == QEL_SEVERITY_WARNING) {
    replaces = ivSeverity >= 0;
  } else {
    replaces = true;
  }
  if (replaces) {
    ivNumber = number;
    ivCategory = category;
    ivSeverity = severity;
    ivText = text;
    const char* params[6] = {p1, p2, p3, p4, p5, p6};
    for (int i = 0; i < 6; ++i) {
      // Missing parameters are stored as empty strings, so none of the previous message's
      // parameters survive beside the new text.
      ivParams[i] = isGiven(params[i]) ? AX2AscString(params[i]) : AX2AscString();
    }
  }
  return severity;
}

// Stores only the first three arguments; the other texts are ignored. The current message and the
// progress values are not reset.
void QELTraceContext::init(int32_t kind, const char* applicationText,
                           QELOptionalText19 startValue, const char* /*text1*/,
                           const char* /*text2*/, const char* /*text3*/) {
  ivMessagingKind = kind;
  ivApplicationText = AX2AscString(applicationText);
  ivStartValue = startValue;
}

int32_t QELTraceContext::resetMessage() {
  // Saved first, because the number is cleared below and the caller gets the old one back.
  const int32_t number = ivNumber;
  ivSeverity = QEL_SEVERITY_INFO;
  ivNumber = 0;
  ivCategory = 3;
  ivText = AX2AscString();
  for (AX2AscString& param : ivParams) param = AX2AscString();
  return number;
}

int32_t QELTraceContext::setProgressFraction(double x) {
  ivProgressFraction = clampFraction(x);
  return 0;
}

// The sum is clamped, not the increment, and the excess is lost: 0.9 plus 0.3 gives 1.0, and
// adding -0.2 then gives 0.8.
int32_t QELTraceContext::addProgressFraction(double dx) {
  ivProgressFraction = clampFraction(ivProgressFraction + dx);
  return 0;
}

int32_t QELTraceContext::setProgressCountAmount(int32_t count, double amount) {
  ivProgressCount = count;
  ivProgressAmount = amount;
  return 0;
}

int32_t QELTraceContext::setProgressMode(int32_t mode) {
  ivProgressMode = mode;
  return 0;
}

int32_t QELTraceContext::setProgressStep(int32_t step, double x) {
  ivProgressStep = step;
  ivProgressFraction = clampFraction(x);
  return 0;
}

// A new step begins with no progress of its own, so the fraction goes back to 0. The phase, count
// and amount stay.
int32_t QELTraceContext::advanceProgressStep(int32_t n) {
  ivProgressStep += n;
  ivProgressFraction = 0.0;
  return 0;
}

// Leaves count, amount and mode as they were; setProgress replaces those too.
int32_t QELTraceContext::setProgressPhase(int32_t phase, int32_t step, double x) {
  ivProgressPhase = phase;
  ivProgressStep = step;
  ivProgressFraction = clampFraction(x);
  return 0;
}

int32_t QELTraceContext::setProgress(int32_t phase, int32_t step, double x, int32_t count,
                                     double amount, int32_t mode) {
  ivProgressPhase = phase;
  ivProgressStep = step;
  ivProgressFraction = clampFraction(x);
  ivProgressCount = count;
  ivProgressAmount = amount;
  ivProgressMode = mode;
  return 0;
}

int32_t QELTraceContext::getProgress(int32_t& phase, int32_t& step, double& x, int32_t& count,
                                     double& amount, int32_t& mode) const {
  phase = ivProgressPhase;
  step = ivProgressStep;
  x = ivProgressFraction;
  count = ivProgressCount;
  amount = ivProgressAmount;
  mode = ivProgressMode;
  return 0;
}

// The local static is built on the first call and destroyed at exit. After that it must not be
// used, so callers that may run late test isTraceEnabled first.
QELTraceContext& traceContext() {
  static QELTraceContext context;
  gTraceContextInstance = &context;
  return context;
}

bool isTraceEnabled() { return !gTraceContextDestroyed; }

// Returns the severity even when nothing is printed, so the caller's result does not depend on
// whether the context still exists.
QELSeverity traceMessageIfEnabled(QELSeverity severity, int32_t category, int32_t number,
                                  const char* p1, const char* p2, const char* p3, const char* p4,
                                  const char* p5, const char* p6) {
  if (isTraceEnabled()) {
    traceContext().traceMessage(severity, category, number, p1, p2, p3, p4, p5, p6);
  }
  return severity;
}

void initTraceContext(int32_t kind, const char* applicationText, QELOptionalText19 startValue,
                      const char* text1, const char* text2, const char* text3) {
  traceContext().init(kind, applicationText, startValue, text1, text2, text3);
}

// Writes straight to std::cout and leaves the context's current message untouched. The category is
// ignored.
void printOldTrace(int32_t /*category*/, const char* p1, const char* p2, const char* p3,
                   const char* p4, const char* p5, const char* p6) {
  if (!isTraceEnabled()) return;
  std::cout << "OLD TRACE: " << formatMessageParams(p1, p2, p3, p4, p5, p6) << std::endl;
}

AX2AscString getLocaleName() { return AX2AscString("No Locale"); }
