// Located error reports, assertions and the fatal stop of the framework.
//
// Every internal failure (a failed assertion, a misused holder, a failed
// allocation) prints a few lines on standard output naming the source file,
// line and function of the failing code and, when fatal, throws a plain int
// that unwinds to the program entry's catch-all handler. The utility layer
// threads QELAXSourceLocation records through its calls; the holders, arrays
// and containers use the reports and the assertion macros below.
#ifndef QELAX_ERROR_H
#define QELAX_ERROR_H

#include <cstdint>
#include <iosfwd>

// ---------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------

class QELAXSourceLocation;

// Set by the simulated-error reporters; cleared at every assertion site just
// before it reports. While set, report headers use the simulated prefix and
// the reports leave qelaxMisuseFlag alone.
extern bool qelaxSimulatedErrorFlag;

// Set to 1 by every assertion and misuse report and by holder destructors
// that still hold an object. Never cleared.
extern int32_t qelaxMisuseFlag;

// The innermost live source-location record, or null.
extern QELAXSourceLocation* qelaxCurrentLocation;

// Sequence number of the memory-trace lines; incremented before each line.
extern uint64_t qelaxMemoryTraceSequence;

// Callback of assertionFailedHandler: expression, file, line, extra value.
typedef void (*QELAXAssertionCallback)(const char* expression, const char* file, int32_t line,
                                       uintptr_t extra);
extern QELAXAssertionCallback qelaxAssertionCallback;

// ---------------------------------------------------------------------------
// Source-location scope record
// ---------------------------------------------------------------------------

// Becomes the current location when made; the end of its scope (also while
// an exception passes) makes its previous record current again. A record
// made with no arguments is the empty record: its end sets the current
// location to null.
class QELAXSourceLocation {
 public:
  QELAXSourceLocation() : QELAXSourceLocation(nullptr, 0, nullptr, nullptr) {}
  QELAXSourceLocation(const char* file, int32_t line, const char* function,
                      QELAXSourceLocation* previous)
      : ivFile(file), ivLine(line), ivFunction(function), ivPrevious(previous) {
    qelaxCurrentLocation = this;
  }
  ~QELAXSourceLocation() { qelaxCurrentLocation = ivPrevious; }
  QELAXSourceLocation(const QELAXSourceLocation&) = delete;
  QELAXSourceLocation& operator=(const QELAXSourceLocation&) = delete;

  const char* ivFile;
  int32_t ivLine;
  const char* ivFunction;
  QELAXSourceLocation* ivPrevious;
};

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// The file name part of a path: the trailing run of letters, digits, '.' and
// '_' (so the extension stays). A null path gives null.
const char* qelaxBaseFileName(const char* path);

// Names of the primitive types for debug output.
template <class T>
struct QELAXPrimitiveTypeNameOf;
#define QELAX_PRIMITIVE_TYPE_NAME(T, NAME) \
  template <>                              \
  struct QELAXPrimitiveTypeNameOf<T> {     \
    static const char* name() { return NAME; } \
  };
QELAX_PRIMITIVE_TYPE_NAME(void, "void")
QELAX_PRIMITIVE_TYPE_NAME(float, "float")
QELAX_PRIMITIVE_TYPE_NAME(double, "double")
QELAX_PRIMITIVE_TYPE_NAME(long double, "long_double")
QELAX_PRIMITIVE_TYPE_NAME(bool, "bool")
QELAX_PRIMITIVE_TYPE_NAME(char, "char")
QELAX_PRIMITIVE_TYPE_NAME(signed char, "s_char")
QELAX_PRIMITIVE_TYPE_NAME(unsigned char, "u_char")
QELAX_PRIMITIVE_TYPE_NAME(int, "int")
QELAX_PRIMITIVE_TYPE_NAME(unsigned int, "u_int")
QELAX_PRIMITIVE_TYPE_NAME(short, "short")
QELAX_PRIMITIVE_TYPE_NAME(unsigned short, "u_short")
QELAX_PRIMITIVE_TYPE_NAME(long, "long")
QELAX_PRIMITIVE_TYPE_NAME(unsigned long, "u_long")
QELAX_PRIMITIVE_TYPE_NAME(long long, "long_long")
QELAX_PRIMITIVE_TYPE_NAME(unsigned long long, "u_long_long")
#undef QELAX_PRIMITIVE_TYPE_NAME
template <class T>
struct QELAXPrimitiveTypeNameOf<T*> {
  static const char* name() { return "pointer"; }
};

template <class T>
const char* qelaxPrimitiveTypeName() {
  return QELAXPrimitiveTypeNameOf<T>::name();
}

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

// The prefix, " in function ", function, " at line ", line, " in file ",
// base name of the file; no line feed.
void printLocationHeader(const char* file, int32_t line, const char* function);

// The header, then the message on a line of its own after four blanks, then
// an empty line.
void printLocatedMessage(const char* message, const char* file, int32_t line,
                         const char* function);

// Traces the location at level BASIC and above, then throws int 0.
[[noreturn]] void raiseFatalError(const char* file, int32_t line, const char* function);

// Report of a failed assertion, then the fatal error.
[[noreturn]] void assertFailed(const char* expression, const char* file, int32_t line,
                               const char* function);
[[noreturn]] void assertFailedWithCause(const char* expression, const char* cause,
                                        const char* file, int32_t line, const char* function);

// The assertion report only; returns normally. A null cause prints none.
void reportAssertionFailure(const char* expression, const char* cause, const char* file,
                            int32_t line, const char* function);
void reportAssertionFailure(const char* expression, const char* file, int32_t line,
                            const char* function);

// Prints the chain of records from the given one back to the outermost.
void printLocationChain(const QELAXSourceLocation* record);

// Holder misuse diagnostics. A line of 0 or less in reportOwnPtrMisuse marks
// a holder copied from another; its absolute value is the first one's line.
void reportOwnPtrMisuse(const char* file, int32_t line, const char* function);
void reportLocalMisuse();
void reportArrayMisuse(const char* className, const char* file, int32_t line,
                       const char* function);
[[noreturn]] void reportDeletedObjectAccess(const char* file, int32_t line, const char* function);

// Simulated errors: set qelaxSimulatedErrorFlag and print the header; the
// second then raises the fatal error.
void reportSimulatedError(const char* file, int32_t line, const char* function);
[[noreturn]] void raiseSimulatedError(const char* file, int32_t line, const char* function);

// One "#mem#" line on the given stream, numbered by qelaxMemoryTraceSequence.
void printMemoryTraceLine(std::ostream& stream, const char* textA, const char* textB,
                          const void* address, const char* textC, uint32_t count, int32_t size);

// Installs a callback for assertionFailedHandler (null removes it); returns
// the previous one.
QELAXAssertionCallback setAssertionCallback(QELAXAssertionCallback callback);

// Calls the callback (or writes a line to standard error), flushes all
// output and throws int 0.
[[noreturn]] void assertionFailedHandler(const char* expression, const char* file, int32_t line,
                                         uintptr_t extra);

// Flushes the C and C++ standard output and error streams.
void flushAllOutput();

// ---------------------------------------------------------------------------
// Assertion macros
// ---------------------------------------------------------------------------

// A failed check is fatal: it clears the simulated-error flag, prints the
// report and throws. The function name is left empty as at every site.
#define QELAX_ASSERT(expr)                                     \
  do {                                                         \
    if (!(expr)) {                                             \
      qelaxSimulatedErrorFlag = false;                         \
      assertFailed(#expr, __FILE__, __LINE__, "");             \
    }                                                          \
  } while (0)

#define QELAX_ASSERT_CAUSE(expr, cause)                        \
  do {                                                         \
    if (!(expr)) {                                             \
      qelaxSimulatedErrorFlag = false;                         \
      assertFailedWithCause(#expr, cause, __FILE__, __LINE__, ""); \
    }                                                          \
  } while (0)

// Unconditional forms, for branches that must not be reached.
#define QELAX_ASSERT_FAILED(exprText)                          \
  do {                                                         \
    qelaxSimulatedErrorFlag = false;                           \
    assertFailed(exprText, __FILE__, __LINE__, "");            \
  } while (0)

#define QELAX_ASSERT_FAILED_CAUSE(exprText, cause)             \
  do {                                                         \
    qelaxSimulatedErrorFlag = false;                           \
    assertFailedWithCause(exprText, cause, __FILE__, __LINE__, ""); \
  } while (0)

#endif
