// Failure reports of the graph and array library.
//
// The library reports its own failed checks on the standard error stream,
// apart from the framework's report lines. BASE_MlException prints an
// internal error, BASE_MlExceptionUser a user error; nothing is thrown: a
// check that fails prints its report through baseFailInternal or
// baseFailUser, which end the process (and, under MPI, the whole job) with
// status 1. The graph classes (GL_*), the log (BASE_Log) and the array
// library use them; the reports name fixed source texts and lines so that
// they read the same on every build.
//
// Report layout (labels left-adjusted in 14 characters, then " - "):
//
//   <empty line>
//   Internal Error - <message>
//   Thrown         - <source, 50 wide> : <line, 5 wide>
//
// A user report prints its "Thrown" line, and its catch lines, only while
// user details are on (never, in this program: no setter turns them on).
// While locations are hidden nothing is printed after a "Thrown" label.
#ifndef BASE_MLEXCEPTION_H
#define BASE_MLEXCEPTION_H

#include <iosfwd>
#include <string>

class BASE_MlException {
 public:
  virtual ~BASE_MlException() = default;

  virtual void reportThrown(const std::string& message, const std::string& file,
                            unsigned line);
  virtual void reportCatch(const std::string& file, unsigned line, const std::string& text);
  virtual void reportFinalCatch(const std::string& file, unsigned line, const std::string& text);

  // Prints the location "file : line" (file shortened to 50 characters,
  // both fields left-adjusted), or nothing while locations are hidden.
  // Leaves the stream left-adjusted.
  static void formatReport(std::ostream& stream, const std::string& file, unsigned line);

  static void setHideLocations(bool hide);
  static bool getHideLocations();
  // True while either locations are hidden or user details are shown.
  static bool userDetailsOn();

  // "Exception arrived as expected." on the standard error stream.
  static void expectedExceptionArrived();

 protected:
  // The label in 14 characters, then " - "; the stream's format flags are
  // left as they were.
  static void printLabel(std::ostream& stream, const char* label);
};

class BASE_MlExceptionUser : public BASE_MlException {
 public:
  void reportThrown(const std::string& message, const std::string& file,
                    unsigned line) override;
  void reportCatch(const std::string& file, unsigned line, const std::string& text) override;
  void reportFinalCatch(const std::string& file, unsigned line,
                        const std::string& text) override;
};

// The end of every failed check: the internal (or user) report of message
// at file and line, then the end of the process with status 1.
[[noreturn]] void baseFailInternal(const std::string& message, const char* file, unsigned line);
[[noreturn]] void baseFailUser(const std::string& message, const char* file, unsigned line);

#endif
