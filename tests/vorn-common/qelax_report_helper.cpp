// Runs one terminating report path, named by the first argument, so that a
// test can look at the process's standard output and exit status.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "qelax_ascstring.h"
#include "qelax_report.h"

namespace {

// Shows on standard error whether the normal exit path ran the static
// destructors.
struct ExitWitness {
  ~ExitWitness() { std::fputs("static destructors ran\n", stderr); }
} exitWitness;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* mode = argv[1];
  if (std::strcmp(mode, "plain") == 0) {
    reportError(2305, "message", true);
  } else if (std::strcmp(mode, "plain-title") == 0) {
    reportError(2306, "A", "B", true);
  } else if (std::strcmp(mode, "plain-continue") == 0) {
    reportError(2202, "x", false);
    std::cout << "went on" << std::endl;
    return 0;
  } else if (std::strcmp(mode, "unknown-type") == 0) {
    TestInputStringType(AX2AscString("5"), "Int");
  } else if (std::strcmp(mode, "unknown-type-empty") == 0) {
    std::cout << "returned " << TestInputStringType(AX2AscString(""), "Int") << std::endl;
    return 0;
  } else if (std::strcmp(mode, "env") == 0) {
    // Stands in for the program entry's catch-all handler.
    try {
      QELAXEnv* qelaxEnv = nullptr;
      reportError(2100, "QELAXXMLHandler::readXMLFile, bad ifstream", QELAX_ENV, true);
    } catch (...) {
      reportLog(0, "Ill termination of nuvexec");
      _exit(99);
    }
  } else {
    return 2;
  }
  std::cout << "returned from a terminating report" << std::endl;
  return 3;
}
