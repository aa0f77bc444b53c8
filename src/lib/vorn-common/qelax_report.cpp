// Report lines and the parameter-text number check.
#include "qelax_report.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "qelax_ascstring.h"
#include "qelax_error.h"
#include "qelax_jobabort.h"
#include "qelax_stdout.h"

namespace {

// The position the terminating report gives for itself: the unit's path in
// the source tree, whose base name "qelax_reports" the located message shows.
const char* const kThisFile = "src/lib/vorn-common/qelax_reports";

// A record, from its kind word to its end word, leaves the process in one
// write: the message may hold line breaks, and under mpiexec the lines of
// other processes must not land inside it.
void writeLine(const char* kind, int32_t code, const std::string& message, const char* endWord) {
  std::string record(kind);
  record += std::to_string(code);
  record += ";|";
  record += message;
  record += endWord;
  record += '\n';
  qelaxWriteWholeText(record);
}

void writeErrorLine(int32_t code, const char* message) {
  writeLine("Error;|", code, std::string(message != nullptr ? message : ""), ";|ErrorEnd");
}

// The int check takes the text as strtol does with base 0 (a 0x prefix
// for hexadecimal, a leading 0 for octal) and asks only that the whole
// text is one number; its size is not checked. The callers convert the
// text themselves (as a decimal number, saturated to 32 bits) and check the
// range, so "0x10" passes here and gives 0 there.
bool isWholeInteger(const char* text) {
  char* end = nullptr;
  std::strtol(text, &end, 0);
  return end != text && *end == '\0';
}

}  // namespace

void reportError(int32_t code, const char* message, QELAX_ENV_DECL, bool terminate) {
  (void)QELAX_ENV;
  writeErrorLine(code, message);
  if (!terminate) return;
  std::cout << "Terminating VORN" << '\n' << std::flush;
  const int32_t line = __LINE__;
  printLocatedMessage("QELAX Terminating", kThisFile, line, "");
  raiseFatalError(kThisFile, line, "");
}

void reportError(int32_t code, const std::string& title, const std::string& text, QELAX_ENV_DECL,
                 bool terminate) {
  const std::string message = title + ";|" + text;
  reportError(code, message.c_str(), QELAX_ENV, terminate);
}

void reportError(int32_t code, const std::string& message, QELAX_ENV_DECL, bool terminate) {
  reportError(code, message.c_str(), QELAX_ENV, terminate);
}

void reportError(int32_t code, std::stringstream& message, QELAX_ENV_DECL, bool terminate) {
  const std::string text = message.str();
  reportError(code, text.c_str(), QELAX_ENV, terminate);
}

void reportError(int32_t code, std::ostringstream& message, QELAX_ENV_DECL, bool terminate) {
  const std::string text = message.str();
  reportError(code, text.c_str(), QELAX_ENV, terminate);
}

void reportError(int32_t code, const char* message, bool terminate) {
  writeErrorLine(code, message);
  if (terminate) qelaxExitProcess(1);
}

void reportError(int32_t code, const char* title, const char* text, bool terminate) {
  std::ostringstream message;
  message << (title != nullptr ? title : "") << ";|" << (text != nullptr ? text : "");
  reportError(code, message.str().c_str(), terminate);
}

void reportWarning(int32_t code, std::string message) {
  writeLine("Warning;|", code, message, ";|WarningEnd");
}

void reportWarning(int32_t code, std::string title, std::string text) {
  writeLine("Warning;|", code, title + ";|" + text, ";|WarningEnd");
}

void reportLog(int32_t code, std::string message) {
  writeLine("Log;|", code, message, ";|LogEnd");
}

namespace {
struct HeldCompletionLogs {
  bool hold = false;
  std::vector<std::pair<int32_t, std::string>> lines;
};
HeldCompletionLogs& heldCompletionLogs() {
  static HeldCompletionLogs held;
  return held;
}
}  // namespace

void reportCompletionLog(int32_t code, std::string message) {
  HeldCompletionLogs& held = heldCompletionLogs();
  if (held.hold) {
    held.lines.emplace_back(code, std::move(message));
    return;
  }
  reportLog(code, std::move(message));
}

void holdCompletionLogs() { heldCompletionLogs().hold = true; }

void releaseCompletionLogs() {
  HeldCompletionLogs& held = heldCompletionLogs();
  std::vector<std::pair<int32_t, std::string>> lines;
  lines.swap(held.lines);
  held.hold = false;
  for (auto& line : lines) reportLog(line.first, std::move(line.second));
}

bool TestInputStringType(const AX2AscString& value, const std::string& type) {
  const char* text = value.c_str();
  if (type == "int") {
    if (*text == '\0' || !isWholeInteger(text)) {
      std::cout << "TestInputStringType, illegal int value found: " << text << '\n';
      return false;
    }
    return true;
  }
  if (type != "double" && *text != '\0') {
    reportError(2400, "TestInputStringType:unknown type to compare", true);
  }
  char* end = nullptr;
  std::strtod(text, &end);
  if (*end != '\0') {
    std::cout << "TestInputStringType, illegal double value found: " << text << '\n';
    return false;
  }
  return true;
}
