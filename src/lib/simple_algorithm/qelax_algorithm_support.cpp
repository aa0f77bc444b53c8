// The parameter lookup, the input refusals, the warning cap and the trace
// output shared by the algorithm data objects.
#include "qelax_algorithm_support.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "qelax_entry.h"
#include "qelax_inputrow.h"
#include "qelax_jobabort.h"
#include "qelax_numconv.h"
#include "qelax_pcontrol.h"
#include "qelax_report.h"
#include "qelax_string_manip.h"
#include "qelax_xmltag.h"

// Turns parameter tags into checked values, ends the process on input that cannot be used, and
// prints warning and trace text for the algorithm objects. The lookup gives null for an absent
// parameter as for absent parameters altogether, so a caller tests the pointer before passing the
// tag to a reader. A reader that returns false leaves the caller's variable as it was, so a
// default set beforehand survives. The job helpers act as one process of rank 0 when no process
// control exists.
QELAXXMLTag* qelaxParameterTag(QELAXXMLTag* parameters, const char* key, QELAX_ENV_DECL) {
  if (parameters == nullptr) return nullptr;
  const QELAXSymbol name(key);
  if (!parameters->findTagByLongName(name, QELAX_ENV)) return nullptr;
  return parameters->getTagByLongName(name, QELAX_ENV);
}

bool qelaxReadIntParameter(const QELAXXMLTag& tag, int32_t& value) {
  const AX2AscString& text = tag.getValue().text;
  if (!TestInputStringType(text, "int")) return false;
  value = stringToLong(text);
  return true;
}

// Admits only blanks, one optional sign, decimal digits and blanks before handing over to
// qelaxReadIntParameter: " -12 " goes on, while "1e3" stops at the e and is refused. Tabs are not
// skipped.
bool qelaxReadDecimalIntParameter(const QELAXXMLTag& tag, int32_t& value) {
  const char* at = tag.getValue().text.c_str();
  while (*at == ' ') ++at;
  if (*at == '+' || *at == '-') ++at;
  const char* const digits = at;
  while (*at >= '0' && *at <= '9') ++at;
  // No digit was passed, as with an empty text or a lone sign.
  if (at == digits) return false;
  while (*at == ' ') ++at;
  if (*at != '\0') return false;
  return qelaxReadIntParameter(tag, value);
}

bool qelaxReadRealParameter(const QELAXXMLTag& tag, double& value) {
  const AX2AscString& text = tag.getValue().text;
  if (!TestInputStringType(text, "double")) return false;
  const char* start = text.c_str();
  char* end = nullptr;
  // Read into a local first, so that a text without a number leaves value untouched.
  const double read = std::strtod(start, &end);
  // The check lets the empty text pass; it holds no number.
  if (end == start) return false;
  value = read;
  return true;
}

namespace {

// Errors of bad input data and of a bad column layout of the input.
constexpr int32_t kDataFileErrorCode = 2305;
constexpr int32_t kColumnFileErrorCode = 2306;

}  // namespace

void qelaxRefuseInputWidth(const char* layout, int32_t found) {
  // The title is the input's name with ".info" added, since the fault lies in the column layout
  // and not in a data row. The null test is needed because a std::string must not be built from a
  // null pointer.
  const std::string title =
      std::string(qelaxInputFileName != nullptr ? qelaxInputFileName : "") + ".info";
  const std::string text =
      std::string(layout) + " besides the line-number column; found " + std::to_string(found);
  // With terminate set, reportError ends the process.
  reportError(kColumnFileErrorCode, title.c_str(), text.c_str(), true);
  qelaxExitProcess(1);
}

// Names the row by its key, which need not be its position in the input: for QELAXDIFData the key
// is the caller's node number. qelaxRefuseInputRow reports a place in the input instead.
void qelaxRefuseRowData(const char* object, uint64_t rowKey, const std::string& what) {
  const std::string title = qelaxInputFileName != nullptr ? qelaxInputFileName : "";
  const std::string text =
      std::string(object) + ": row " + std::to_string(rowKey) + ": " + what + " !!";
  reportError(kDataFileErrorCode, title.c_str(), text.c_str(), true);
  qelaxExitProcess(1);
}

void qelaxRefuseInputRow(const char* object, int64_t row, const std::string& key,
                         const std::string& what) {
  std::string file;
  // Must run before reportError, because it also supplies the file name used as the title.
  const std::string place = qelaxInputRowPlace(row, file);
  const std::string text = std::string(object) + ": " + place + " (" + key + "): " + what + " !!";
  reportError(kDataFileErrorCode, file.c_str(), text.c_str(), true);
  qelaxExitProcess(1);
}

void QELAXWarningCap::summary(int32_t code, const std::string& title,
                              const std::string& what) const {
  // Up to the limit each warning was listed, so nothing is left to sum up. With a limit of 100, a
  // count of 100 prints nothing and 101 prints "Ignored 101", the listed ones included.
  if (ivCount <= ivLimit) return;
  reportWarning(code, title,
                "Warning: Ignored " + std::to_string(ivCount) + " " + what + "; the first " +
                    std::to_string(ivLimit) + " are listed above");
}

void qelaxTraceEventStart(int32_t rank, const char* message) {
  std::cout << "<<<<<< Worker " << rank << " [TraceEventStarts]\n";
  if (message != nullptr) std::cout << "-- " << message << "\n";
}

void qelaxTraceEventEnd(int32_t rank) {
  std::cout << ">>>>>> Worker " << rank << " [TraceEventEnds]\n";
}

void qelaxSampleTraceMarker(int32_t rank, bool on) {
  std::cout << ">>>>>> Worker " << rank
            << (on ? "[SampleTraceEventStarts]\n" : "[SampleTraceEventEnds]\n");
}

void qelaxTraceRow(const char* entering, int64_t state, const QELAXArray<double>& dataVec,
                   const QELAXArray<double>& targetVec, uint64_t rowKey) {
  std::cout << " Entering " << entering << " = " << state << ", sample num = " << rowKey << "\n";
  std::cout << " -- dataVec size =  " << dataVec.getSize() << "\n";
  // QELAXArray counts from 1, so the last index is getSize() itself. Elements are printed after
  // qelaxWrapToUInt64, not as the doubles that came in.
  for (int32_t i = 1; i <= dataVec.getSize(); ++i) {
    std::cout << "  - Elm " << i << ": " << qelaxWrapToUInt64(dataVec[i]) << "\n";
  }
  if (targetVec.getSize() > 0) {
    std::cout << "-- targetVec size =  " << targetVec.getSize() << "\n";
    for (int32_t i = 1; i <= targetVec.getSize(); ++i) {
      std::cout << "  - Elm " << i << ": " << qelaxWrapToUInt64(targetVec[i]) << "\n";
    }
  }
}

int32_t qelaxProcessRank() { return qelaxPControl != nullptr ? qelaxPControl->rank : 0; }

int32_t qelaxProcessCount() {
  // Never below 1, even when process control holds no positive size.
  return qelaxPControl != nullptr && qelaxPControl->size > 0 ? qelaxPControl->size : 1;
}

void qelaxSumOverJob(int64_t* values, int32_t count) {
  // A process on its own already holds the totals, so its values stay as they are.
  if (qelaxPControl != nullptr && qelaxPControl->running && qelaxPControl->size > 1) {
    qelaxPControl->sumToMaster(values, count);
  }
}

std::string qelaxNumberText(double value) {
  // Default stream format keeps six significant digits: 1234567 becomes 1.23457e+06. The text
  // suits messages, not reading the exact value back.
  std::ostringstream out;
  out << value;
  return out.str();
}
