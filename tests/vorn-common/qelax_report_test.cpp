// Report lines byte for byte, the terminating paths and the parameter-text
// number check.
#include "qelax_report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "qelax_ascstring.h"
#include "qelax_stdoutwrites.h"
#include "qelax_trace.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Fixes the exact text the report functions put on standard output, the ways the terminating forms
// end, and the verdicts of TestInputStringType on parameter text. Calls that return or throw run
// in this process with standard output captured. Calls that end the process run in a helper
// program, whose output and exit status come back through runHelper.
TEST(ReportLines, ErrorWarningAndLogBytes) {
  QELAXEnv* qelaxEnv = nullptr;
  CaptureStdout();
  reportError(2202, "x", false);
  reportError(2305, "A", "B", false);
  reportWarning(5003, "A", "B");
  reportWarning(7, "w");
  // An empty message still takes up its field, which leaves two separators in a row.
  reportLog(0, "");
  reportError(-5, "m", false);
  // Separators inside a message are not escaped. This line reads just like one with the title "a"
  // and the text "b".
  reportError(1, "a;|b", false);
  // Line breaks are kept, so a report can span several lines and its end is marked by the end
  // word, not by a newline.
  reportLog(12, "two\nlines\n");
  reportError(2202, "env form", QELAX_ENV, false);
  reportError(2203, std::string("title"), std::string("text"), QELAX_ENV, false);
  reportError(2204, std::string("string"), QELAX_ENV, false);
  std::stringstream stream;
  stream << "stream " << 42;
  reportError(2205, stream, QELAX_ENV, false);
  std::ostringstream ostream;
  ostream << "ostream " << 1.5;
  reportError(2206, ostream, QELAX_ENV, false);
  EXPECT_EQ(
      "Error;|2202;|x;|ErrorEnd\n"
      "Error;|2305;|A;|B;|ErrorEnd\n"
      "Warning;|5003;|A;|B;|WarningEnd\n"
      "Warning;|7;|w;|WarningEnd\n"
      "Log;|0;|;|LogEnd\n"
      "Error;|-5;|m;|ErrorEnd\n"
      "Error;|1;|a;|b;|ErrorEnd\n"
      "Log;|12;|two\nlines\n;|LogEnd\n"
      "Error;|2202;|env form;|ErrorEnd\n"
      "Error;|2203;|title;|text;|ErrorEnd\n"
      "Error;|2204;|string;|ErrorEnd\n"
      "Error;|2205;|stream 42;|ErrorEnd\n"
      "Error;|2206;|ostream 1.5;|ErrorEnd\n",
      GetCapturedStdout());
  // Reports that return must leave the environment pointer as it was.
  EXPECT_EQ(nullptr, qelaxEnv);
}

TEST(ReportLines, EachLineLeavesTheProcessInOneWrite) {
  // Messages of several lines, and one longer than any stream buffer: each
  // line, from its kind word to its end word, is one write, so that under
  // mpiexec no other process's output can land inside it.
  std::string longText;
  while (longText.size() < 100000) longText += "value line\n";
  const std::vector<std::string> writes = qelaxStdoutWrites([&]() {
    QELAXEnv* qelaxEnv = nullptr;
    // This text is left in the stream without a flush. It has to go out ahead of the first report,
    // as a write of its own, which is the first expected entry.
    std::cout << "before ";
    reportLog(1, "\n[Worker:0, ProgressReport:1]\nMethod name:m: t\n\n");
    reportWarning(5003, "A\nB", "C\n");
    reportError(2305, "file", "two\nlines", false);
    reportError(2202, std::string("env\nform"), QELAX_ENV, false);
    // The text is 100001 bytes long: the loop adds 11 bytes a round and stops after 9091 rounds.
    reportLog(2, longText);
    reportCompletionLog(0, "done");
  });
  const std::vector<std::string> expected = {
      "before ",
      "Log;|1;|\n[Worker:0, ProgressReport:1]\nMethod name:m: t\n\n;|LogEnd\n",
      "Warning;|5003;|A\nB;|C\n;|WarningEnd\n",
      "Error;|2305;|file;|two\nlines;|ErrorEnd\n",
      "Error;|2202;|env\nform;|ErrorEnd\n",
      "Log;|2;|" + longText + ";|LogEnd\n",
      "Log;|0;|done;|LogEnd\n"};
  // A mismatch must stop the test here, because the loop below indexes both vectors by the
  // expected size.
  ASSERT_EQ(writes.size(), expected.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing the very long text; the entry
  // number is shown instead.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(writes[i] == expected[i]) << i;
}

TEST(ReportLines, EnvironmentFormTerminatesWithTheFatalError) {
  QELAXEnv* qelaxEnv = nullptr;
  CaptureStdout();
  // Starts at -1 so that a call that throws nothing can be told from the expected value 0.
  int thrown = -1;
  try {
    reportError(2100, "QELAXXMLHandler::readXMLFile, bad ifstream", QELAX_ENV, true);
  } catch (int value) {
    thrown = value;
  }
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(0, thrown);
  const std::string head =
      "Error;|2100;|QELAXXMLHandler::readXMLFile, bad ifstream;|ErrorEnd\n"
      "Terminating VORN\n"
      "\n*** ERROR in function  at line ";
  // Between head and tail stands the source line number of the throw, which shifts when that
  // source is edited, so the two ends are compared and the middle is left open.
  ASSERT_EQ(head, out.substr(0, head.size()));
  const std::string tail = " in file qelax_reports\n    QELAX Terminating\n\n";
  // Without this check the subtraction below could wrap around for short output, as sizes are
  // unsigned.
  ASSERT_GE(out.size(), head.size() + tail.size());
  EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
}

TEST(ReportLines, EnvironmentFormTracesTheExceptionAtBasicLevel) {
  QELTrace& trace = QELTrace::instance();
  // The trace object is shared by the whole process, so the old level is kept and put back for the
  // tests that follow.
  const int32_t oldLevel = trace.getTraceLevel();
  CaptureStdout();
  ASSERT_EQ(0, trace.setTraceLevel(2));
  QELAXEnv* qelaxEnv = nullptr;
  try {
    reportError(3, "m", QELAX_ENV, true);
  } catch (int) {
  }
  // Restored ahead of the assertions, since a failing ASSERT leaves the test at once.
  trace.setTraceLevel(oldLevel);
  const std::string out = GetCapturedStdout();
  // The located message and the trace record name the same unit and line.
  const std::string header = "\n*** ERROR in function  at line ";
  const size_t atHeader = out.find(header);
  ASSERT_NE(std::string::npos, atHeader) << out;
  const size_t lineStart = atHeader + header.size();
  const std::string line = out.substr(lineStart, out.find(' ', lineStart) - lineStart);
  const size_t atLocated = out.find(" in file qelax_reports\n    QELAX Terminating\n");
  const size_t atTrace =
      out.find(") src/lib/vorn-common/qelax_reports:" + line + "::C++ Exception thrown.\n");
  ASSERT_NE(std::string::npos, atLocated) << out;
  ASSERT_NE(std::string::npos, atTrace) << out;
  EXPECT_LT(atLocated, atTrace);
}

struct ChildResult {
  std::string out;
  // Holds the exit code, or -1 if the helper could not be started or did not exit normally.
  int status;
};

ChildResult runHelper(const std::string& mode, const char* redirect = "2>/dev/null") {
  // The shell sees mode unquoted, so it must be one plain word; a blank in it would give the
  // helper a second argument and make it return 2.
  const std::string command = std::string(QELAX_REPORT_HELPER) + " " + mode + " " + redirect;
  ChildResult result{"", -1};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  // The buffer is not zero-terminated, which is why the bytes are appended with their count.
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(ReportTermination, PlainFormsExitWithStatusOne) {
  ChildResult plain = runHelper("plain");
  EXPECT_EQ(1, plain.status);
  // The whole output is compared: had the call returned, the helper would have printed another
  // line and ended with status 3.
  EXPECT_EQ("Error;|2305;|message;|ErrorEnd\n", plain.out);

  ChildResult titled = runHelper("plain-title");
  EXPECT_EQ(1, titled.status);
  EXPECT_EQ("Error;|2306;|A;|B;|ErrorEnd\n", titled.out);

  // The normal exit path runs the static destructors.
  ChildResult witness = runHelper("plain", "2>&1 >/dev/null");
  // The shell applies redirections from left to right. Standard error is joined to the pipe first
  // and standard output is then discarded, so the result holds standard error alone.
  EXPECT_EQ("static destructors ran\n", witness.out);

  ChildResult goesOn = runHelper("plain-continue");
  EXPECT_EQ(0, goesOn.status);
  EXPECT_EQ("Error;|2202;|x;|ErrorEnd\nwent on\n", goesOn.out);
}

TEST(ReportTermination, EnvironmentFormEndsThroughTheEntryHandler) {
  ChildResult env = runHelper("env");
  // 99 comes from the helper's catch-all handler and shows that the exception reached it; ending
  // inside the report would give another status.
  EXPECT_EQ(99, env.status);
  EXPECT_EQ(0u, env.out.find("Error;|2100;|QELAXXMLHandler::readXMLFile, bad ifstream;|ErrorEnd\n"
                             "Terminating VORN\n\n*** ERROR in function  at line "));
  const std::string tail =
      " in file qelax_reports\n    QELAX Terminating\n\nLog;|0;|Ill termination of "
      "nuvexec;|LogEnd\n";
  ASSERT_GE(env.out.size(), tail.size());
  // The handler leaves through _exit, which flushes no stream buffers. The closing log line is
  // seen because reportLog had already written it out.
  EXPECT_EQ(tail, env.out.substr(env.out.size() - tail.size()));
}

TEST(ReportTermination, UnknownTypeNameEndsTheProcess) {
  ChildResult unknown = runHelper("unknown-type");
  EXPECT_EQ(1, unknown.status);
  // Type names are matched with their case: "Int" is unknown here, while "int" is accepted in the
  // tests below.
  EXPECT_EQ("Error;|2400;|TestInputStringType:unknown type to compare;|ErrorEnd\n", unknown.out);

  ChildResult empty = runHelper("unknown-type-empty");
  EXPECT_EQ(0, empty.status);
  // Empty text with an unknown type name comes back as true and does not reach the terminating
  // report. With "int" the same empty text is refused.
  EXPECT_EQ("returned 1\n", empty.out);
}

TEST(ReportNumberCheck, IntIsOneWholeNumberAsStrtolReadsIt) {
  // Base detection and no size check: the callers convert and range-check
  // the text themselves.
  struct Case {
    const char* text;
    bool valid;
  };
  // Text is valid if strtol reads a number and nothing is left over. "08" is taken as octal, stops
  // after 0 and leaves the 8; "0x" leaves the x. Leading blanks are skipped by strtol, but a
  // trailing one is left over, so " 7" passes and "7 " fails.
  const Case cases[] = {
      {"12", true},
      {"-12", true},
      {"+7", true},
      {" 7", true},
      {"\t7", true},
      {"012", true},  // octal
      {"0", true},
      {"0x1A", true},  // hexadecimal
      {"0X1a", true},
      {"2147483647", true},
      {"2147483648", true},  // beyond 32 bits: not checked
      {"-2147483649", true},
      {"99999999999999999999", true},
      {"08", false},  // not an octal digit
      {"0x", false},
      {"1.5", false},
      {"", false},
      {"7 ", false},
      {"-", false},
      {"abc", false},
      {"12abc", false},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    const bool valid = TestInputStringType(AX2AscString(c.text), "int");
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(c.valid, valid) << "[" << c.text << "]";
    // Valid text prints nothing. The message for illegal text is a bare line, without the fields
    // and end word of a report.
    EXPECT_EQ(c.valid ? "" : std::string("TestInputStringType, illegal int value found: ") +
                                 c.text + "\n",
              out)
        << "[" << c.text << "]";
  }
}

TEST(ReportNumberCheck, DoubleAsStrtodReadsIt) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Unlike the int check, empty text is valid here. Otherwise the same rule holds: "1.5x" and "1 "
  // fail because strtod leaves characters over.
  const Case cases[] = {
      {"1e3", true}, {"", true},     {"-0.5", true}, {" 2.25", true},
      {"abc", false}, {"1.5x", false}, {"1 ", false},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    const bool valid = TestInputStringType(AX2AscString(c.text), "double");
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(c.valid, valid) << "[" << c.text << "]";
    EXPECT_EQ(c.valid ? "" : std::string("TestInputStringType, illegal double value found: ") +
                                 c.text + "\n",
              out);
  }
}

}  // namespace
