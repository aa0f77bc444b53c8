/*
 * Builds the text of failure reports on the standard error stream and ends the process after a
 * failed check. baseFailInternal and baseFailUser each make a report object, let its reportThrown
 * print, and then exit. The user variant prints its message in any case but passes on to the
 * location lines only if userDetailsOn allows it. The hide flag is shared by the whole process, so
 * it affects reports of both kinds.
 */
#include "BASE_MlException.h"

#include <iomanip>
#include <iostream>

#include "qelax_jobabort.h"

namespace {
bool gHideLocations = false;
// No setter: stays false for the whole process.
const bool gShowUserDetails = false;

constexpr size_t kFileWidth = 50;
constexpr size_t kTailLength = kFileWidth - 3;  // after "..."
}  // namespace

void BASE_MlException::printLabel(std::ostream& stream, const char* label) {
  // std::left would stay set on the stream, whereas setw applies to the next output alone; hence
  // just the flags are saved and put back.
  const std::ios_base::fmtflags flags = stream.flags();
  stream << std::left << std::setw(14) << label;
  stream.flags(flags);
  stream << " - ";
}

void BASE_MlException::formatReport(std::ostream& stream, const std::string& file,
                                    unsigned line) {
  if (gHideLocations) return;
  std::string shown = file;
  if (file.size() > kFileWidth) {
    // Keeps the last 47 characters and, if there is a slash among them, starts at the first one so
    // that no directory name is cut in half. A name of 60 characters with that slash at index 20
    // gives "..." plus 40 characters, padded to 50; without a slash the result is exactly 50 wide.
    const size_t tailStart = file.size() - kTailLength;
    const size_t slash = file.find('/', tailStart);
    shown = "..." + file.substr(slash == std::string::npos ? tailStart : slash);
  }
  stream << std::left << std::setw(kFileWidth) << shown << " : " << std::setw(5) << line;
}

void BASE_MlException::setHideLocations(bool hide) { gHideLocations = hide; }

bool BASE_MlException::getHideLocations() { return gHideLocations; }

bool BASE_MlException::userDetailsOn() { return gHideLocations || gShowUserDetails; }

void BASE_MlException::expectedExceptionArrived() {
  std::cerr << "Exception arrived as expected." << std::endl;
}

void BASE_MlException::reportThrown(const std::string& message, const std::string& file,
                                    unsigned line) {
  std::cerr << std::endl;
  printLabel(std::cerr, "Internal Error");
  std::cerr << message << std::endl;
  printLabel(std::cerr, "Thrown");
  formatReport(std::cerr, file, line);
  std::cerr << std::endl;
}

void BASE_MlException::reportCatch(const std::string& file, unsigned line,
                                   const std::string& text) {
  printLabel(std::cerr, "Catch");
  formatReport(std::cerr, file, line);
  std::cerr << " : " << text << std::endl;
}

void BASE_MlException::reportFinalCatch(const std::string& file, unsigned line,
                                        const std::string& text) {
  printLabel(std::cerr, "Final catch");
  formatReport(std::cerr, file, line);
  std::cerr << " : " << text << std::endl;
}

void BASE_MlExceptionUser::reportThrown(const std::string& message, const std::string& file,
                                        unsigned line) {
  std::cerr << std::endl;
  printLabel(std::cerr, "User Error");
  std::cerr << message << std::endl;
  // The message has been printed by now; what follows is the location, which a user error shows
  // only with details on.
  if (!userDetailsOn()) return;
  printLabel(std::cerr, "Thrown");
  formatReport(std::cerr, file, line);
  std::cerr << std::endl;
}

void BASE_MlExceptionUser::reportCatch(const std::string& file, unsigned line,
                                       const std::string& text) {
  if (userDetailsOn()) BASE_MlException::reportCatch(file, line, text);
}

void BASE_MlExceptionUser::reportFinalCatch(const std::string& file, unsigned line,
                                            const std::string& text) {
  if (userDetailsOn()) BASE_MlException::reportFinalCatch(file, line, text);
}

void baseFailInternal(const std::string& message, const char* file, unsigned line) {
  BASE_MlException report;
  report.reportThrown(message, file, line);
  // Must not return, as the function is declared noreturn and callers go on as if the check had
  // held.
  qelaxExitProcess(1);
}

void baseFailUser(const std::string& message, const char* file, unsigned line) {
  BASE_MlExceptionUser report;
  report.reportThrown(message, file, line);
  qelaxExitProcess(1);
}
