#include "qelax_entry.h"

#include <string>

#include "qelax_jobabort.h"
#include "qelax_report.h"

const char* qelaxParamFileName = nullptr;
const char* qelaxInputFileName = nullptr;
const char* qelaxOutputFileName = nullptr;
char* qelaxValidationFileName = nullptr;

const char* const qelaxVersionString = "2.0.6";

void qelaxIllTermination() {
  try {
    reportLog(0, std::string("Ill termination of nuvexec"));
  } catch (...) {
    // Nothing more can be said; the status still tells.
  }
  qelaxExitProcessAtOnce(99);
}
