#include "qelax_entry.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "qelax_control.h"
#include "qelax_jobabort.h"
#include "qelax_pcontrol.h"
#include "qelax_report.h"
#include "qelax_stdout.h"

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

namespace {

// The last line of a complete run and its status, once MPI has stopped
// (or where MPI's stop does not return: qelax_pcontrol.h).
int endTheRun() {
  reportLog(0, std::string("nuvexec Terminated Successfully"));
  // Status 0 stands for the last line: a log that lost lines (a full
  // disk under it) must not pass for a complete run.
  const int lost = qelaxStandardOutputError();
  if (lost != 0) {
    std::cerr << "nuvexec: standard output lost lines of the run (" << std::strerror(lost)
              << "); its files are in place, but a run without all its lines ends with status "
              << kQELAXLostOutputStatus << std::endl;
    return kQELAXLostOutputStatus;
  }
  return 0;
}

}  // namespace

int qelaxRunProgram(int argc, char** argv) {
  qelaxHandleProcessSignals();
  try {
    reportLog(0, std::string("nuvexec version is ") + qelaxVersionString);

    if (argc != 4) {
      std::cout << "Main: usage: nuvexec <param-file> <input-file (loader output) "
                   "<model-output-file-name>"
                << std::endl;
      // The form without environment ends the process with status 1.
      reportError(2201, "main: wrong number of parameters", true);
    }

    qelaxParamFileName = argv[1];
    qelaxInputFileName = argv[2];
    qelaxOutputFileName = argv[3];
    qelaxValidationFileName = nullptr;

    qelaxPControl = new QELAXPControl();
    qelaxPControl->startParallel(&argc, &argv);

    QELAXControl* control = new QELAXControl();
    control->execute();
    delete control;

    return qelaxPControl->stopParallel(&endTheRun);
  } catch (...) {
    qelaxIllTermination();
  }
}
