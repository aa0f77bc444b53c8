// Report lines: the program's protocol with whoever runs it.
//
// Every error, warning and progress message meant for the user is one line
// on standard output: "Error;|", code, ";|", message, ";|ErrorEnd" (likewise
// Warning / WarningEnd and Log / LogEnd), flushed at once. A terminating
// error line of the forms with an environment raises the fatal error (the
// program entry turns it into exit status 99); one of the plain forms ends
// the process with exit status 1.
//
// TestInputStringType is the check that a parameter text is a well-formed
// int or double; the algorithms call it on their XML parameters before
// converting them.
#ifndef QELAX_REPORT_H
#define QELAX_REPORT_H

#include <cstdint>
#include <sstream>
#include <string>

#include "qelax_envdecl.h"

class AX2AscString;

// Forms with an environment (carried, not consulted). With terminate set
// they do not return: after the line they print "Terminating VORN" and the
// located "QELAX Terminating" message and raise the fatal error.
void reportError(int32_t code, const char* message, QELAX_ENV_DECL, bool terminate);
void reportError(int32_t code, const std::string& title, const std::string& text, QELAX_ENV_DECL,
                 bool terminate);
void reportError(int32_t code, const std::string& message, QELAX_ENV_DECL, bool terminate);
void reportError(int32_t code, std::stringstream& message, QELAX_ENV_DECL, bool terminate);
void reportError(int32_t code, std::ostringstream& message, QELAX_ENV_DECL, bool terminate);

// Plain forms. With terminate set the process ends with exit status 1 after
// the line.
void reportError(int32_t code, const char* message, bool terminate);
void reportError(int32_t code, const char* title, const char* text, bool terminate);

void reportWarning(int32_t code, std::string message);
void reportWarning(int32_t code, std::string title, std::string text);
void reportLog(int32_t code, std::string message);

// The log line that says an algorithm finished. While the run control holds
// it back (holdCompletionLogs(), on the master of a command-line run),
// the line waits until every output of the run is in place and is printed by
// releaseCompletionLogs(); a run that fails before that never claims success.
// Without a hold the line is printed at once.
void reportCompletionLog(int32_t code, std::string message);
void holdCompletionLogs();
void releaseCompletionLogs();

// True when the value is well formed for the type "int" (one whole number
// as strtol reads it with base 0: leading white space and a sign allowed,
// 0x for hexadecimal, a leading 0 for octal, nothing after it, its size not
// checked) or "double" (a number as strtod reads it, or the empty text). A malformed
// value prints a notice line and gives false. Any other type name with a
// non-empty value reports error 2400 and ends the process with status 1.
bool TestInputStringType(const AX2AscString& value, const std::string& type);

#endif
