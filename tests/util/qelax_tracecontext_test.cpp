// The trace context: message texts, the thread line and the rank rule of
// the recorded message.
#include "qelax_tracecontext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "qelax_lock.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Exercises the process-wide trace context, which formats a message, prints it after a thread line
// and records it if its severity ranks high enough. Recorded fields are read directly from the
// context. Since the tests share that one object, the fixture clears the message and the tag
// before and after each test. The progress test uses a context of its own.
class TraceContextTest : public testing::Test {
 protected:
  void SetUp() override {
    context().resetMessage();
    // resetMessage covers the recorded message; the tag is cleared separately so that it cannot
    // show up in the thread line of another test.
    context().ivTag = AX2AscString();
  }
  void TearDown() override { SetUp(); }
  static QELTraceContext& context() { return traceContext(); }
  // The blank before the tag is there even when the tag is empty, so the line then ends in a blank
  // before the newline.
  static std::string threadLine(const char* tag = "") {
    std::ostringstream line;
    line << " TID: " << qelCurrentThreadId() << " " << tag << "\n";
    return line.str();
  }
};

TEST_F(TraceContextTest, WarningWithoutParameters) {
  EXPECT_TRUE(isTraceEnabled());
  CaptureStdout();
  EXPECT_EQ(1, traceMessageIfEnabled(1, 3, 3417));
  EXPECT_EQ(threadLine() + "W 3417: Message Params =\n", GetCapturedStdout());
  EXPECT_EQ(3417, context().ivNumber);
  EXPECT_EQ(1, context().ivSeverity);
  EXPECT_STREQ("W 3417: Message Params =", context().ivText.c_str());
}

TEST_F(TraceContextTest, ParametersSkipNullAndEmpty) {
  context().ivTag = AX2AscString("tag1");
  CaptureStdout();
  context().traceMessage(-2, 7, 3100, "a", nullptr, "", "d");
  EXPECT_EQ(threadLine("tag1") + "E 3100: Message Params = (a) (d)\n", GetCapturedStdout());
  // The printed text leaves out null and empty parameters, but the recorded ones keep their
  // positions: "d" was the fourth argument and stays at index 3.
  const char* expected[6] = {"a", "", "", "d", "", ""};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(expected[i], context().ivParams[i].c_str()) << i;
  EXPECT_EQ(7, context().ivCategory);
}

TEST_F(TraceContextTest, RankRuleOfTheRecordedMessage) {
  CaptureStdout();
  context().traceMessage(0, 3, 1);
  EXPECT_EQ(1, context().ivNumber);        // information over information
  context().traceMessage(1, 3, 2);
  EXPECT_EQ(2, context().ivNumber);        // warning over information
  context().traceMessage(0, 3, 3);
  EXPECT_EQ(2, context().ivNumber);        // information does not displace a warning
  context().traceMessage(1, 3, 4);
  EXPECT_EQ(4, context().ivNumber);        // warning over warning
  context().traceMessage(-3, 3, 5);
  EXPECT_EQ(5, context().ivNumber);        // severe always
  context().traceMessage(1, 3, 6);
  EXPECT_EQ(5, context().ivNumber);        // warning never over severe
  context().traceMessage(-2, 3, 7, "p");
  EXPECT_EQ(7, context().ivNumber);        // error always
  EXPECT_STREQ("p", context().ivParams[0].c_str());
  const std::string out = GetCapturedStdout();
  // The rank rule governs only what is recorded. Message 3 lost to the warning and was still
  // written to standard output.
  EXPECT_NE(std::string::npos, out.find("I 3: Message Params =\n"));  // printed anyway

  // The return value is the number that was recorded until now, so a caller can fetch and clear it
  // in one step.
  EXPECT_EQ(7, context().resetMessage());
  EXPECT_EQ(0, context().ivNumber);
  EXPECT_EQ(0, context().ivSeverity);
  // The category is not part of the reset and keeps the value of the last recorded message.
  EXPECT_EQ(3, context().ivCategory);
  EXPECT_STREQ("", context().ivText.c_str());
  EXPECT_STREQ("", context().ivParams[0].c_str());
}

TEST_F(TraceContextTest, ClearsTheErrorNumber) {
  // Any nonzero value would do; it shows that tracing a message leaves errno at 0, so a caller
  // that needs the old value must save it first.
  errno = 22;
  CaptureStdout();
  context().traceMessage(0, 3, 1);
  GetCapturedStdout();
  EXPECT_EQ(0, errno);
}

TEST_F(TraceContextTest, FormattingHelpers) {
  EXPECT_STREQ("Message Params =",
               formatMessageParams(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr).c_str());
  // The gaps between the first and the last parameter leave no empty brackets, and severity -3
  // gives the letter S.
  EXPECT_STREQ("S 12: Message Params = (x) (y)",
               formatTraceMessage(12, -3, "", "x", nullptr, nullptr, nullptr, "y").c_str());
  EXPECT_STREQ("No Locale", getLocaleName().c_str());
  CaptureStdout();
  printOldTrace(3, "a", nullptr, nullptr, nullptr, nullptr, "f");
  EXPECT_EQ("OLD TRACE: Message Params = (a) (f)\n", GetCapturedStdout());
}

TEST_F(TraceContextTest, InitStoresKindTextAndStartValue) {
  initTraceContext(2, "app", QELOptionalText19("start"), "x", "y", "z");
  EXPECT_EQ(2, context().ivMessagingKind);
  EXPECT_STREQ("app", context().ivApplicationText.c_str());
  EXPECT_STREQ("start", context().ivStartValue.text());
  // A second init replaces the earlier values, and a start value without text reads back as a null
  // pointer.
  context().init(0, nullptr, QELOptionalText19());
  EXPECT_EQ(0, context().ivMessagingKind);
  EXPECT_EQ(nullptr, context().ivStartValue.text());
}

TEST_F(TraceContextTest, ProgressFractionsAreClamped) {
  QELTraceContext progress;
  EXPECT_EQ(0, progress.setProgressFraction(1.5));
  EXPECT_EQ(1.0, progress.ivProgressFraction);
  progress.setProgressFraction(0.5);
  // 0.5 - 2.0 is -1.5, which is raised to 0. The sum is clamped, not the amount added.
  progress.addProgressFraction(-2.0);
  EXPECT_EQ(0.0, progress.ivProgressFraction);
  progress.setProgressStep(4, 0.25);
  // The step goes from 4 to 6, and the fraction of 0.25 is set back to 0 because a new step
  // begins.
  progress.advanceProgressStep(2);
  EXPECT_EQ(6, progress.ivProgressStep);
  EXPECT_EQ(0.0, progress.ivProgressFraction);
  progress.setProgressPhase(1, 2, -0.5);
  progress.setProgressCountAmount(10, 2.5);
  progress.setProgressMode(3);
  // Left without values, since getProgress fills all six through its reference parameters.
  int32_t phase, step, count, mode;
  double x, amount;
  EXPECT_EQ(0, progress.getProgress(phase, step, x, count, amount, mode));
  EXPECT_EQ(1, phase);
  EXPECT_EQ(2, step);
  EXPECT_EQ(0.0, x);
  EXPECT_EQ(10, count);
  EXPECT_EQ(2.5, amount);
  EXPECT_EQ(3, mode);
  // Setting everything at once clamps the fraction too: 7.0 is read back as 1.0.
  progress.setProgress(5, 6, 7.0, 8, 9.0, 10);
  progress.getProgress(phase, step, x, count, amount, mode);
  EXPECT_EQ(1.0, x);
  EXPECT_EQ(10, mode);
}

TEST_F(TraceContextTest, OnlyTheProcessContextEndsMessaging) {
  { QELTraceContext other; }
  // A second context was built and destroyed in the block above; its end must not switch off
  // tracing for the process.
  EXPECT_TRUE(isTraceEnabled());
}

}  // namespace
