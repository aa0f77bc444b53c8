// Located error reports, assertions and the fatal stop.
//
// All reports go to standard output, the stream that also carries the
// report lines and the trace records, so that their order on the terminal
// is the order in which they were made. Each report is built whole and
// leaves the process in one write (qelax_stdout), so that under mpiexec no
// other process's lines land inside it.
#include "qelax_error.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "qelax_stdout.h"
#include "qelax_trace.h"

// Builds located error reports as text in memory, sends each out in one call, and ends fatal paths
// by throwing int 0. The assertion and misuse reports share a prefix and a final setMisuseFlag
// call, so a failure that returns normally still leaves its mark. assertFailed and the other fatal
// report functions print first and then go through raiseFatalError, which adds a trace record at
// level 2 or higher. qelaxSimulatedErrorFlag must have its value before a report is built, because
// it picks the prefix and decides whether qelaxMisuseFlag is raised.
bool qelaxSimulatedErrorFlag = false;
int32_t qelaxMisuseFlag = 0;
QELAXSourceLocation* qelaxCurrentLocation = nullptr;
uint64_t qelaxMemoryTraceSequence = 1000000000ULL;
QELAXAssertionCallback qelaxAssertionCallback = nullptr;

namespace {

// The name under which the reports of this unit give their own position:
// the unit's path in the source tree, not the build's absolute __FILE__.
const char* const kThisFile = "src/lib/util/qelax_debug";

// Both prefixes begin with a line feed, so a report starts on a fresh line even when earlier
// output left its line open.
const char* reportPrefix() {
  return qelaxSimulatedErrorFlag ? "\n    Simulated Error" : "\n*** ERROR";
}

// Printing a null C string through a stream is undefined; the reports
// print such texts as empty.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Works as a latch: it only ever stores 1, and a simulated error leaves the earlier value
// untouched.
void setMisuseFlag() {
  if (!qelaxSimulatedErrorFlag) qelaxMisuseFlag = 1;
}

// The location part of the trace texts of fatal errors and assertions:
// optionally this unit's own position, then "file:line:function:".
void appendTraceLocation(std::ostringstream& text, int32_t ownLine, const char* file,
                         int32_t line, const char* function) {
  // Callers pass their own __LINE__ as ownLine, so this part points at the tracing function and
  // not at this helper.
  if (traceSourceLines()) text << kThisFile << ":" << ownLine << ": ";
  text << orEmpty(file) << ":" << line << ":" << orEmpty(function) << ":";
}

void appendLocationHeader(std::ostream& out, const char* file, int32_t line,
                          const char* function) {
  out << reportPrefix() << " in function " << orEmpty(function) << " at line " << line
      << " in file " << orEmpty(qelaxBaseFileName(file));
}

void writeWhole(const std::ostringstream& report) { qelaxWriteWholeText(report.str()); }

bool isBaseNameChar(char c) {
  // The cast is needed because isalnum is undefined for negative values other than EOF, and a
  // plain char above 127 may be negative.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_';
}

}  // namespace

// Scans back from the end to the first character outside the allowed set, so '/' and '\\' both end
// the name, but so does '-': "src/my-file.cpp" gives "file.cpp". The result points into path and
// lives only as long as it does. A path ending in '/' gives an empty string, not null.
const char* qelaxBaseFileName(const char* path) {
  if (path == nullptr) return nullptr;
  const char* end = path;
  while (*end != '\0') ++end;
  // Testing p against path first keeps p[-1] from reading before the start of the text.
  const char* p = end;
  while (p != path && isBaseNameChar(p[-1])) --p;
  return p;
}

void printLocationHeader(const char* file, int32_t line, const char* function) {
  appendLocationHeader(std::cout, file, line, function);
}

void printLocatedMessage(const char* message, const char* file, int32_t line,
                         const char* function) {
  std::ostringstream report;
  appendLocationHeader(report, file, line, function);
  report << "\n    " << orEmpty(message) << "\n\n";
  writeWhole(report);
}

void raiseFatalError(const char* file, int32_t line, const char* function) {
  if (traceLevel() >= 2) {
    std::ostringstream text;
    appendTraceLocation(text, __LINE__, file, line, function);
    text << "C++ Exception thrown.";
    traceStream(text, 2);
  }
  // The thrown value is an int, so handlers for std::exception do not catch it; only catch (int)
  // or a catch-all does.
  throw 0;
}

void reportAssertionFailure(const char* expression, const char* cause, const char* file,
                            int32_t line, const char* function) {
  if (traceLevel() >= 2) {
    std::ostringstream text;
    appendTraceLocation(text, __LINE__, file, line, function);
    text << "ASSERTION FAILED (" << (expression != nullptr ? expression : "???") << ")";
    if (cause != nullptr) text << " PROBABLE CAUSE: " << cause;
    traceStream(text, 2);
  }
  std::ostringstream report;
  appendLocationHeader(report, file, line, function);
  report << "\n    " << "ASSERTION FAILED (" << orEmpty(expression) << ")\n";
  if (cause != nullptr) report << "\n    " << "PROBABLE CAUSE: " << cause << "\n";
  report << "\n";
  writeWhole(report);
  setMisuseFlag();
}

void reportAssertionFailure(const char* expression, const char* file, int32_t line,
                            const char* function) {
  reportAssertionFailure(expression, nullptr, file, line, function);
}

void assertFailed(const char* expression, const char* file, int32_t line, const char* function) {
  reportAssertionFailure(expression, nullptr, file, line, function);
  // The caller's position is already in the report, so the fatal stop traces this call's own
  // position.
  raiseFatalError(kThisFile, __LINE__, "");
}

void assertFailedWithCause(const char* expression, const char* cause, const char* file,
                           int32_t line, const char* function) {
  reportAssertionFailure(expression, cause, file, line, function);
  raiseFatalError(kThisFile, __LINE__, "");
}

void printLocationChain(const QELAXSourceLocation* record) {
  // The walk ends at the first record with a null file or a line below 1, even if that record has
  // a previous one. The file is therefore non-null in the body, and its base name needs no
  // orEmpty.
  for (; record != nullptr && record->ivFile != nullptr && record->ivLine > 0;
       record = record->ivPrevious) {
    std::cout << "\n    " << "Function " << orEmpty(record->ivFunction) << ", Line "
              << record->ivLine << ", File " << qelaxBaseFileName(record->ivFile);
  }
}

void reportOwnPtrMisuse(const char* file, int32_t line, const char* function) {
  std::ostringstream report;
  report << reportPrefix() << " QELAXOwnPtr destructor called while holding an object\n"
         << "\n    ";
  if (line > 0) {
    report << "QELAXOwnPtr was constructed in function ";
  } else {
    report << "QELAXOwnPtr was copy-constructed from another QELAXOwnPtr\n"
           << "\n    "
           << "that was originally constructed in function ";
    line = -line;
  }
  report << orEmpty(function) << " at line " << line << " in file "
         << orEmpty(qelaxBaseFileName(file)) << "\n\n";
  writeWhole(report);
  setMisuseFlag();
}

void reportLocalMisuse() {
  std::ostringstream report;
  report << reportPrefix() << " QELAXLocal destructor called without calling"
         << " a reset() function or applying the QELAX_DELETE() macro\n\n";
  writeWhole(report);
  setMisuseFlag();
}

void reportArrayMisuse(const char* className, const char* file, int32_t line,
                       const char* function) {
  std::ostringstream report;
  appendLocationHeader(report, file, line, function);
  report << "\n    " << orEmpty(className) << " destructor called without resetting array\n"
         << "\n\n";
  writeWhole(report);
  setMisuseFlag();
}

void reportDeletedObjectAccess(const char* file, int32_t line, const char* function) {
  std::ostringstream report;
  report << reportPrefix() << " Attempt to access a deleted object\n"
         << "\n    "
         << "Object was deleted in function " << orEmpty(function) << " at line " << line
         << " in file " << orEmpty(qelaxBaseFileName(file)) << "\n\n";
  writeWhole(report);
  // Must come before raiseFatalError, which never returns. Unlike the other misuse reports, this
  // one is fatal.
  setMisuseFlag();
  raiseFatalError(kThisFile, __LINE__, "");
}

void reportSimulatedError(const char* file, int32_t line, const char* function) {
  // Set before the header is built so that it takes the simulated prefix. The flag stays set on
  // return, so later reports also count as simulated until an assertion macro clears it.
  qelaxSimulatedErrorFlag = true;
  std::ostringstream report;
  appendLocationHeader(report, file, line, function);
  report << "\n\n";
  writeWhole(report);
}

void raiseSimulatedError(const char* file, int32_t line, const char* function) {
  reportSimulatedError(file, line, function);
  raiseFatalError(kThisFile, __LINE__, "");
}

void printMemoryTraceLine(std::ostream& stream, const char* textA, const char* textB,
                          const void* address, const char* textC, uint32_t count, int32_t size) {
  ++qelaxMemoryTraceSequence;
  // Size and count are printed as two factors, not as their product. The line feed leads the
  // record and none follows, so the explicit flush is what pushes the record out.
  stream << "\n#mem# addr " << address << " seq " << qelaxMemoryTraceSequence << " "
         << orEmpty(textC) << " " << orEmpty(textA) << " " << orEmpty(textB) << " " << size
         << " * " << count << "    ";
  stream.flush();
}

QELAXAssertionCallback setAssertionCallback(QELAXAssertionCallback callback) {
  // Returning the old callback lets a caller install its own for a while and then put the former
  // one back.
  QELAXAssertionCallback previous = qelaxAssertionCallback;
  qelaxAssertionCallback = callback;
  return previous;
}

void assertionFailedHandler(const char* expression, const char* file, int32_t line,
                            uintptr_t extra) {
  // A callback that returns does not cancel the failure: the flush and the throw still follow. One
  // that throws by itself skips both.
  if (qelaxAssertionCallback != nullptr) {
    qelaxAssertionCallback(expression, file, line, extra);
  } else {
    std::cerr << "QEL Assertion failed: " << orEmpty(expression) << ", file " << orEmpty(file)
              << ", line " << line << std::endl;
  }
  flushAllOutput();
  throw 0;
}

// Flushes both layers, since cout may hold a buffer of its own when it is not synchronised with
// stdio.
void flushAllOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  std::cerr.flush();
}
