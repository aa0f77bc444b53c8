// Support pieces of the lower layer: the memory exception, component names,
// severities and their letters, and the SQL states of message numbers.
//
// Holders, arrays and the string class throw QELMemoryException when memory
// cannot be had; the program entry's handler turns it into the
// ill-termination exit. The trace context that records issued messages is
// in qelax_tracecontext.h. This header stays free of the string class so
// that the string class itself can include it.
#ifndef QELAX_SUPPORT_H
#define QELAX_SUPPORT_H

#include <cstdint>
#include <new>

class AX2AscString;

// The framework's boolean answers as integers: operations that report
// success return qelaxTrue, and callers may compare an answer with 1.
constexpr int32_t qelaxTrue = 1;
constexpr int32_t qelaxFalse = 0;

class QELMemoryException : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// The instance made at start; it is never thrown (every failed allocation
// throws a fresh one).
extern QELMemoryException qelMemoryExceptionInstance;

// Severities of messages.
typedef int16_t QELSeverity;
const QELSeverity QEL_SEVERITY_INFO = 0;
const QELSeverity QEL_SEVERITY_WARNING = 1;
const QELSeverity QEL_SEVERITY_ERROR = -2;
const QELSeverity QEL_SEVERITY_SEVERE = -3;

// Long name of component 0..12, "Unknown Component" for any other index.
const char* componentName(int32_t index);

// "I", "W", "S" for 0, 1, -3; "E" for anything else.
const char* severityLetter(QELSeverity severity);

// The SQL state of a message number for a messaging kind (0 or 1): 0 with
// the state stored in out, or -2 for a negative number (out unchanged).
int16_t messageSqlState(int32_t kind, int32_t number, QELSeverity severity, AX2AscString& out);

// A short optional value: up to 19 characters, or null.
class QELOptionalText19 {
 public:
  QELOptionalText19();
  QELOptionalText19(const char* text);
  // The characters, or null when the value is null.
  const char* text() const { return ivNull != 0 ? nullptr : ivChars; }
  bool isNull() const { return ivNull != 0; }

 private:
  char ivChars[20];  // 19 characters and a terminator
  int32_t ivNull;
};

#endif
