// The memory exception instance, component and severity lookups and the
// SQL states of message numbers.
#include "qelax_support.h"

#include <cstring>

#include "qelax_ascstring.h"
#include "qelax_lock.h"
#include "qelax_trace.h"

// Turns component indexes, severities and message numbers into the short texts that accompany
// messages. The lookups keep no state, and each has a fallback for values outside its known cases.
QELMemoryException qelMemoryExceptionInstance;

const char* componentName(int32_t index) {
  const char* name = traceComponentLongName(index);
  return name != nullptr ? name : "Unknown Component";
}

const char* severityLetter(QELSeverity severity) {
  switch (severity) {
    case QEL_SEVERITY_INFO:
      return "I";
    case QEL_SEVERITY_WARNING:
      return "W";
    case QEL_SEVERITY_SEVERE:
      return "S";
    default:
      return "E";
  }
}

namespace {

// Both ends of each range count: 3299 is an application number, 3300 is not.
bool isApplicationError(int32_t number) {
  return (number >= 3000 && number <= 3299) || (number >= 4000 && number <= 4499) ||
         (number >= 8000 && number <= 8199) || (number >= 8400 && number <= 8699);
}

}  // namespace

// For kind 0, a warning gives "01HM0" whatever its number; otherwise 3100 gives "38M00" and 5000
// gives "38M01".
int16_t messageSqlState(int32_t kind, int32_t number, QELSeverity severity, AX2AscString& out) {
  if (number < 0) return -2;
  const char* state = "";
  if (number != 0) {
    const bool warning = severity == QEL_SEVERITY_WARNING;
    const bool application = isApplicationError(number);
    if (kind == 0) {
      state = warning ? "01HM0" : application ? "38M00" : "38M01";
    } else if (kind == 1) {
      state = warning ? "20102" : application ? "20100" : "20101";
    }
  }
  // Number 0 and kinds other than 0 and 1 arrive here without a state, so out is built from the
  // number itself.
  if (*state == '\0') {
    out = AX2AscString(number);
  } else {
    out = AX2AscString(state);
  }
  return 0;
}

QELOptionalText19::QELOptionalText19() : ivNull(1) { std::memset(ivChars, 0, sizeof ivChars); }

QELOptionalText19::QELOptionalText19(const char* text) : QELOptionalText19() {
  if (text == nullptr) return;
  // Copies at most 19 characters; the zeroed twentieth byte stays as terminator for longer texts.
  std::strncpy(ivChars, text, 19);
  ivNull = 0;
}
