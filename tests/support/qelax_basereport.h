// The text of a failed check of the graph and array library as it reaches
// the standard error stream (BASE_MlException.h), for the tests that run
// such a check in a child (qelax_childrun.h) and compare its output.
#ifndef QELAX_BASEREPORT_H
#define QELAX_BASEREPORT_H

#include <string>

// The internal report of message at a source text and line.
inline std::string qelaxBaseInternalReport(const std::string& message, const std::string& file,
                                           unsigned line) {
  std::string where = file;
  where.resize(50, ' ');
  std::string number = std::to_string(line);
  number.resize(5, ' ');
  return "\nInternal Error - " + message + "\nThrown         - " + where + " : " + number + "\n";
}

// The user report of message (no location: user details are never on).
inline std::string qelaxBaseUserReport(const std::string& message) {
  return "\nUser Error     - " + message + "\n";
}

#endif
