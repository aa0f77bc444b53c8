// What the algorithm data objects share (the diffusion data, the kernel
// data and the group analysis): the lookup of their parameter keys, the
// process's rank and the job's size, the refusal of an input whose rows
// have the wrong width, a bad value or a bad layout, the cap on the
// warnings about skipped lines of a file, and the trace output that the
// diffusion data and the group analysis print alike.
//
// Everything here runs while parameters are read, when a run ends, or only
// when tracing is on; the one call made for every row (qelaxSampleTrace)
// is inline and prints only when the trace turns on or off.
#ifndef QELAX_ALGORITHM_SUPPORT_H
#define QELAX_ALGORITHM_SUPPORT_H

#include <cstdint>
#include <string>

#include "qelax_array.h"
#include "qelax_envdecl.h"

class QELAXXMLTag;

// --- Parameters ------------------------------------------------------------------

// The element of `key` below parameters (a long name such as "Seed"), or
// null when parameters is null or holds no such element.
QELAXXMLTag* qelaxParameterTag(QELAXXMLTag* parameters, const char* key, QELAX_ENV_DECL);

// An integer key's value: the int check (which prints its notice for a
// text that is no decimal 32-bit integer), then the decimal read. False,
// with value unchanged, when the check fails.
bool qelaxReadIntParameter(const QELAXXMLTag& tag, int32_t& value);
// The same for a key whose every legal value is a plain decimal: a 0x or
// other form that the int check lets pass would be read as another value
// (0x1 as 0), so only blanks, a sign and decimal digits are taken.
bool qelaxReadDecimalIntParameter(const QELAXXMLTag& tag, int32_t& value);
// A real key's value: the double check (which prints its notice for a
// text that is no number), then the number of the whole text ("nan" and
// "inf" included, for the caller to refuse). False, with value unchanged,
// for a malformed or empty text.
bool qelaxReadRealParameter(const QELAXXMLTag& tag, double& value);

// --- Process -------------------------------------------------------------------------

// This process's rank in the job: 0 on the master, and before the job has
// started or when the program runs without one.
int32_t qelaxProcessRank();
// The number of processes in the job: 1 before the job has started or
// when the program runs without one.
int32_t qelaxProcessCount();
// Adds count 64-bit values over every process of the job: the master ends
// with the job's sums, a worker with a partial sum. Every process must call
// it at the same point of a pass (it waits for its partners); without a
// running job of several processes (tests that only play a rank) the
// values stay as they are.
void qelaxSumOverJob(int64_t* values, int32_t count);

// --- Input ---------------------------------------------------------------------------

// Ends the run with error 2306 titled "<input>.info" when the rows do not
// have the two explanatory columns an algorithm reads: the text is
// `layout` (which names the object and the columns it needs) followed by
// " besides the line-number column; found <found>".
[[noreturn]] void qelaxRefuseInputWidth(const char* layout, int32_t found);

// Ends the run with error 2305 titled with the input file name for a bad
// value in the row of rowKey: the text is "<object>: row <rowKey>: <what>
// !!".
[[noreturn]] void qelaxRefuseRowData(const char* object, uint64_t rowKey, const std::string& what);

// Ends the run with error 2305 for input row `row` (1-based among all rows
// of the input, qelax_inputrow.h), titled with the file or part that holds
// it: the text is "<object>: Row <n> at byte offset <o> (<key>): <what>
// !!", the row counted from 1 in its file, as the dataset's value checks
// name a row.
[[noreturn]] void qelaxRefuseInputRow(const char* object, int64_t row, const std::string& key,
                                      const std::string& what);

// --- Warnings about skipped lines ------------------------------------------------

// The cap on the warnings of one code about the lines of a file that a run
// skips: a file of another kind (binary, UTF-16) would otherwise print a
// warning for every line it has. The first `limit` warnings are printed as
// they come (take answers true for them), the rest are only counted, and
// summary adds one warning with the count in all when some were left out.
// Users: the group analysis's kernel values file (5001), the diffusion
// analysis's seed file (5003).
class QELAXWarningCap {
 public:
  explicit QELAXWarningCap(int64_t limit) : ivLimit(limit), ivCount(0) {}
  // Counts one more warning; true when it is to be printed.
  bool take() { return ++ivCount <= ivLimit; }
  int64_t count() const { return ivCount; }
  // When more than `limit` were counted: warning `code` titled `title`,
  // "Warning: Ignored <count> <what>; the first <limit> are listed above".
  void summary(int32_t code, const std::string& title, const std::string& what) const;

 private:
  int64_t ivLimit;
  int64_t ivCount;
};

// --- Trace output ----------------------------------------------------------------

// The frame of one trace event of process `rank`: the start marker and
// "-- <message>" (when given), then the end marker.
void qelaxTraceEventStart(int32_t rank, const char* message);
void qelaxTraceEventEnd(int32_t rank);

// The marker printed when the per-row trace of process `rank` turns on or
// off.
void qelaxSampleTraceMarker(int32_t rank, bool on);

// Whether the per-row trace is on for the current row: always at verbosity
// 100; below it, for rows of a level under the verbosity, the first 9 such
// rows and then 5 in every 1000000 (counted in counter). traceOn keeps the
// state between rows; a marker is printed when it changes. Returns traceOn.
inline int32_t qelaxSampleTrace(int32_t verbosity, int32_t level, int64_t& counter,
                                int32_t& traceOn, int32_t rank) {
  bool wanted = false;
  if (verbosity == 100) {
    wanted = true;
  } else if (level < verbosity) {
    const int64_t n = ++counter;
    wanted = n <= 9 || n % 1000000 < 5;
  }
  if (wanted) {
    if (traceOn == 0) {
      qelaxSampleTraceMarker(rank, true);
      traceOn = 1;
    }
  } else if (traceOn == 1) {
    qelaxSampleTraceMarker(rank, false);
    traceOn = 0;
  }
  return traceOn;
}

// The trace of one row as update receives it: " Entering <entering> =
// <state>, sample num = <rowKey>", then the cells of both vectors shown as
// node numbers (truncated and wrapped modulo 2^64, 0 for a cell that is
// not finite); the target vector only when it has cells.
void qelaxTraceRow(const char* entering, int64_t state, const QELAXArray<double>& dataVec,
                   const QELAXArray<double>& targetVec, uint64_t rowKey);

// A number in a message as a stream prints it by default (six significant
// digits: 2.7, 1e+20).
std::string qelaxNumberText(double value);

#endif
