// The process-wide log file of the graph and array library.
//
// Log is made on first use and closes its file at process exit. It is
// offered to the library's users; nothing in this program opens or writes
// it. Misuse (opening it twice, writing before it is open, a file that
// cannot be created) is a failed check: the library's report on the
// standard error stream and the end of the process with status 1.
#ifndef BASE_LOG_H
#define BASE_LOG_H

#include <fstream>
#include <string>

class Log {
 public:
  virtual ~Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // The one log of the process.
  static Log& instance();
  // Opens (creates or truncates) the log file; once per process.
  static void open(const std::string& fileName);
  // The open log stream.
  static std::ofstream& GetStream();

 private:
  Log() = default;
  std::ofstream ivStream;
};

#endif
