// The trace object: settings from the environment, records, setters and
// their refusals, and the wrapper.
#include "qelax_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "qelax_ascstring.h"
#include "qelax_hash.h"
#include "qelax_lock.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Builds trace objects from three test variables, drives them, and compares return codes, getters
// and the text captured from standard output. A setting that came from the environment is locked:
// its setter answers -2 and leaves it alone. Tracing starts on demand, through startTracing, an
// accepted record or certain warnings, and the block of current settings is printed at that
// moment. Tests that compare records or notes alone therefore start tracing before they capture.
// The last test drives the wrapper functions on the shared instance and puts its settings back.
const char* const kFileVar = "NUV_TEST_TRACEFILE";
const char* const kLevelVar = "NUV_TEST_TRACELEVEL";
const char* const kCompVar = "NUV_TEST_TRACECOMP";

// A trace object of its own, read from test variables that are set only for
// the length of one construction.
class TraceTest : public testing::Test {
 protected:
  // Runs after a failed assertion as well, so a variable cannot leak into the next test and lock a
  // setting there.
  void TearDown() override {
    unsetenv(kFileVar);
    unsetenv(kLevelVar);
    unsetenv(kCompVar);
  }
  static void setVar(const char* name, const char* value) { setenv(name, value, 1); }
  // The caller owns the object; the tests hold it in a unique_ptr. Variables must be set before
  // this call, because the settings are taken during construction.
  static QELTrace* make() { return new QELTrace(kFileVar, kLevelVar, kCompVar); }

  // Builds the start of a record line: the padded component code and the id of the calling thread,
  // so the expected text holds only for records written by this thread. The component must be
  // valid, as the code is a null pointer otherwise.
  static std::string recordPrefix(int32_t component) {
    std::ostringstream prefix;
    prefix << "(" << traceComponentCode(component) << ", " << qelCurrentThreadId() << ") ";
    return prefix.str();
  }
};

TEST_F(TraceTest, DefaultsWriteNothingAboveMinimum) {
  std::unique_ptr<QELTrace> trace(make());
  EXPECT_EQ(QELTRC_MINIMUM, trace->getTraceLevel());
  EXPECT_EQ("qelTrace.log", trace->getTraceFileName());
  for (int32_t i = 0; i < QELTRC_NUM_COMPONENTS; ++i) EXPECT_EQ(1, trace->getComponentStatus(i));
  EXPECT_EQ(0, trace->getFlushMode());
  EXPECT_EQ(1, trace->getAppendMode());
  EXPECT_EQ(1, trace->getTimestampMode());
  EXPECT_EQ(0, trace->getSourceLineMode());
  CaptureStdout();
  // Level 2 is above the default level 1. A dropped record does not start tracing either, so not
  // even the settings are printed.
  trace->writeRecord("hidden", QELTRC_KERNEL, 2);
  EXPECT_EQ("", GetCapturedStdout());
  EXPECT_FALSE(trace->isStarted());
}

TEST_F(TraceTest, LevelVariableValues) {
  struct Case {
    const char* value;
    int32_t level;
  };
  // A single digit n stands for level n + 1, capped at 4: "0" gives 1, "2" gives 3 and "9" gives
  // 4. Names must match in upper case. Two digits or a leading blank are not recognized and leave
  // the default level 1.
  const Case cases[] = {{"NONE", 0}, {"MINIMUM", 1}, {"0", 1}, {"BASIC", 2}, {"1", 2},
                        {"MOST", 3}, {"2", 3},       {"ALL", 4}, {"3", 4},   {"9", 4},
                        {"basic", 1}, {"10", 1},     {"", 1},    {" 2", 1}};
  for (const Case& c : cases) {
    setVar(kLevelVar, c.value);
    std::unique_ptr<QELTrace> trace(make());
    EXPECT_EQ(c.level, trace->getTraceLevel()) << c.value;
    // Only a recognized value locks the level against the setters.
    const bool fromEnv = std::string(c.value) != "basic" && std::string(c.value) != "10" &&
                         *c.value != '\0' && std::string(c.value) != " 2";
    // The call may print the settings and a warning or note; the capture is discarded, since only
    // the return code counts here.
    CaptureStdout();
    EXPECT_EQ(fromEnv ? -2 : 0, trace->setTraceLevel(0)) << c.value;
    GetCapturedStdout();
  }
}

TEST_F(TraceTest, FirstRecordPrintsTheSettingsOnce) {
  setVar(kLevelVar, "BASIC");
  std::unique_ptr<QELTrace> trace(make());
  CaptureStdout();
  trace->writeRecord("first", QELTRC_KERNEL, 2);
  // Level 1 is within BASIC, which is 2, so this record is written, while the one at level 3 below
  // is dropped.
  trace->writeRecord("second", QELTRC_KERNEL, 1);
  trace->writeRecord("too detailed", QELTRC_KERNEL, 3);
  // The settings come before the first record and do not appear again before the second. The
  // comparison is exact, so a change in padding or in the order of the lines fails here.
  std::string expected =
      "\n"
      "/--------------------------- NEW RUN ---------------------------\\\n"
      "\n"
      "Tracing started on \n"
      "\n"
      "Current Settings\n"
      "----------------\n"
      "Trace level:                         QELTRC_BASIC (from environment variable "
      "NUV_TEST_TRACELEVEL)\n"
      "Status of tracing for components:    \n";
  // One line per component in index order, each indented by 25 blanks so that the codes line up in
  // a column.
  for (int32_t i = 0; i < QELTRC_NUM_COMPONENTS; ++i) {
    expected += std::string(25, ' ') + traceComponentCode(i) + " is ENABLED\n";
  }
  expected +=
      "Append to file if exists:            ENABLED\n"
      "Flush after each call to QELTRACE(): DISABLED\n"
      "Print sourceline references:         DISABLED\n"
      "Print timestamps:                    ENABLED\n"
      "\n"
      "Tracing component initialized\n" +
      recordPrefix(3) + "first\n" + recordPrefix(3) + "second\n";
  EXPECT_EQ(expected, GetCapturedStdout());
  EXPECT_TRUE(trace->isStarted());
}

TEST_F(TraceTest, RecordsOutsideTheLevelsOrComponentsAreDropped) {
  setVar(kLevelVar, "ALL");
  std::unique_ptr<QELTrace> trace(make());
  // Started before the capture, so that the settings block stays out of the compared text.
  trace->startTracing();
  CaptureStdout();
  // Even at the highest trace level a record's own level must lie in 1 to 4, and its component in
  // 0 to 12. Of the five records only the last meets both.
  trace->writeRecord("a", QELTRC_KERNEL, 0);
  trace->writeRecord("b", QELTRC_KERNEL, 5);
  trace->writeRecord("c", -1, 2);
  trace->writeRecord("d", 13, 2);
  trace->writeRecord("e", 12, 4);
  EXPECT_EQ(recordPrefix(12) + "e\n", GetCapturedStdout());
  // Starting a trace that already runs is no error.
  EXPECT_EQ(0, trace->startTracing());
}

TEST_F(TraceTest, ComponentListFromTheEnvironment) {
  struct Case {
    const char* value;
    const char* enabled;  // 13 flags
    bool fromEnv;
  };
  // Each flag position is a component index. Codes are compared at their full width of eight
  // characters, so "KERNEL" without its two blanks is unknown, and with no known entry the list
  // does not count as given. Unknown entries beside known ones are skipped: "junk,UTIL    ,PPL
  // " enables 0 and 2. NONE wins whether it stands first or last.
  const Case cases[] = {
      {"KERNEL", "1111111111111", false},
      {"KERNEL  ", "0001000000000", true},
      {"SCORING ,MODELING", "0000000000011", true},
      {"junk,UTIL    ,PPL     ", "1010000000000", true},
      {"NONE", "0000000000000", true},
      {"UTIL    ,NONE", "0000000000000", true},
      {"NONE,UTIL    ", "0000000000000", true},
      {"ALL", "1111111111111", true},
      {"", "1111111111111", false},
  };
  for (const Case& c : cases) {
    setVar(kCompVar, c.value);
    std::unique_ptr<QELTrace> trace(make());
    std::string enabled;
    for (int32_t i = 0; i < QELTRC_NUM_COMPONENTS; ++i) {
      enabled += trace->getComponentStatus(i) != 0 ? '1' : '0';
    }
    EXPECT_EQ(c.enabled, enabled) << c.value;
    // The return code shows where the list came from: once the environment has supplied it, the
    // setter is refused even for a component that is already enabled.
    EXPECT_EQ(c.fromEnv ? -2 : 0, trace->enableComponent(3)) << c.value;
  }
}

TEST_F(TraceTest, ComponentSwitchesDoNotFilterRecords) {
  setVar(kCompVar, "NONE");
  setVar(kLevelVar, "BASIC");
  std::unique_ptr<QELTrace> trace(make());
  trace->startTracing();
  CaptureStdout();
  // KERNEL is disabled here, yet its record is written: the level decides, and the component
  // status is only reported.
  trace->writeRecord("still written", QELTRC_KERNEL, 2);
  EXPECT_EQ(recordPrefix(3) + "still written\n", GetCapturedStdout());
}

TEST_F(TraceTest, SettingsShowEnvironmentSources) {
  setVar(kCompVar, "KERNEL  ");
  setVar(kLevelVar, "MOST");
  setVar(kFileVar, "my.log");
  std::unique_ptr<QELTrace> trace(make());
  EXPECT_EQ("my.log", trace->getTraceFileName());
  CaptureStdout();
  trace->startTracing();
  const std::string out = GetCapturedStdout();
  // The source is named beside each setting that the environment supplied, so a reader of the
  // trace can tell why a setter had no effect.
  EXPECT_NE(std::string::npos,
            out.find("Trace level:                         QELTRC_MOST (from environment "
                     "variable NUV_TEST_TRACELEVEL)\n"));
  EXPECT_NE(std::string::npos,
            out.find("Status of tracing for components:     (from environment variable "
                     "NUV_TEST_TRACECOMP)\n"));
  EXPECT_NE(std::string::npos, out.find("                         UTIL     is DISABLED\n"));
  EXPECT_NE(std::string::npos, out.find("                         KERNEL   is ENABLED\n"));
}

TEST_F(TraceTest, SetTraceLevelRefusals) {
  {
    setVar(kLevelVar, "MOST");
    std::unique_ptr<QELTrace> trace(make());
    CaptureStdout();
    // The refusal writes a warning, and this warning starts tracing, so the settings block is
    // printed first.
    EXPECT_EQ(-2, trace->setTraceLevel(2));
    const std::string out = GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Tracing component initialized\n"));
    EXPECT_NE(std::string::npos,
              out.find("WARNING: Attempted to change tracelevel, environment variable "
                       "overrides\n"));
    EXPECT_EQ(3, trace->getTraceLevel());
  }
  // Without this the second object would read MOST again and refuse valid levels as well.
  unsetenv(kLevelVar);
  {
    std::unique_ptr<QELTrace> trace(make());
    CaptureStdout();
    // Level 5 is one above the highest valid level. It is refused for its range, and the warning
    // follows directly on the settings block that it causes.
    EXPECT_EQ(-2, trace->setTraceLevel(5));
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(0u, out.find("\n/--------------------------- NEW RUN"));
    EXPECT_NE(std::string::npos,
              out.find("Tracing component initialized\n"
                       "WARNING: Attempted to set invalid tracelevel 5, ignored.\n"));
    CaptureStdout();
    EXPECT_EQ(-2, trace->setTraceLevel(-1));
    // The note appears because the new level still shows notes. The following change to 0 succeeds
    // too but leaves no note, as the expected text shows.
    EXPECT_EQ(0, trace->setTraceLevel(2));
    EXPECT_EQ(0, trace->setTraceLevel(0));
    EXPECT_EQ(
        "WARNING: Attempted to set invalid tracelevel -1, ignored.\n"
        "NOTE: Changed tracelevel to 2\n",
        GetCapturedStdout());
    // At level 0 warnings are not shown at all.
    CaptureStdout();
    // The return code is the only sign of the refusal at this level.
    EXPECT_EQ(-2, trace->setTraceLevel(7));
    EXPECT_EQ("", GetCapturedStdout());
  }
}

TEST_F(TraceTest, NotesOnlyOnceStartedWarningsStartTracing) {
  std::unique_ptr<QELTrace> trace(make());
  CaptureStdout();
  // Changes made before tracing starts print no note and do not start it. They are not lost: the
  // settings block further down shows STAT disabled and flushing enabled.
  EXPECT_EQ(0, trace->disableComponent(4));
  EXPECT_EQ(0, trace->setFlushMode(1));
  EXPECT_EQ("", GetCapturedStdout());
  EXPECT_EQ(0, trace->getComponentStatus(4));
  EXPECT_FALSE(trace->isStarted());

  CaptureStdout();
  // A getter can start tracing too: asking for component 13 answers 0 and writes a warning, which
  // brings out the settings first.
  EXPECT_EQ(0, trace->getComponentStatus(13));
  std::string out = GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Flush after each call to QELTRACE(): ENABLED\n"));
  EXPECT_NE(std::string::npos, out.find("                         STAT     is DISABLED\n"));
  EXPECT_NE(std::string::npos,
            out.find("Tracing component initialized\n"
                     "WARNING: Attempted to get status of invalid component 13\n"));

  CaptureStdout();
  EXPECT_EQ(-2, trace->enableComponent(13));
  EXPECT_EQ(-2, trace->disableComponent(-3));
  // Two negative values address all components at once. -2 applies the called action to all of
  // them, while -1 applies the opposite: enableComponent(-1) disables all and disableComponent(-1)
  // enables all. Other negative values, such as -3, are refused.
  EXPECT_EQ(0, trace->enableComponent(-2));
  EXPECT_EQ(0, trace->enableComponent(-1));
  EXPECT_EQ(0, trace->disableComponent(-1));
  EXPECT_EQ(0, trace->disableComponent(-2));
  EXPECT_EQ(0, trace->enableComponent(12));
  // Component 0 is already disabled by the call with -2. Repeating the state is accepted and still
  // leaves a note.
  EXPECT_EQ(0, trace->disableComponent(0));
  EXPECT_EQ(0, trace->setFlushMode(0));
  EXPECT_EQ(0, trace->setAppendMode(1));
  // The value is stored as given, so the getter below returns 2, while the note reports DISABLED.
  EXPECT_EQ(0, trace->setTimestampMode(2));
  EXPECT_EQ(0, trace->setSourceLineMode(1));
  EXPECT_EQ(
      "WARNING: Attempted to enable invalid component 13\n"
      "WARNING: Attempted to disable invalid component -3\n"
      "NOTE: All Components are now ENABLED\n"
      "NOTE: All Components are now DISABLED\n"
      "NOTE: All Components are now ENABLED\n"
      "NOTE: All Components are now DISABLED\n"
      "NOTE: Component MODELING is now ENABLED\n"
      "NOTE: Component UTIL     is now DISABLED\n"
      "NOTE: Status of flushing changed to DISABLED\n"
      "NOTE: Append mode was set to ENABLED\n"
      "NOTE: Timestamp printing mode was DISABLED\n"
      "NOTE: Source line printing mode was ENABLED\n",
      GetCapturedStdout());
  EXPECT_EQ(2, trace->getTimestampMode());
  EXPECT_EQ(1, trace->getSourceLineMode());
  EXPECT_EQ(1, trace->getComponentStatus(12));
  // Component 11 still shows the effect of disableComponent(-2); enabling 12 afterwards touched
  // only that one.
  EXPECT_EQ(0, trace->getComponentStatus(11));
}

TEST_F(TraceTest, ComponentRefusalWhenFromEnvironment) {
  setVar(kCompVar, "ALL");
  std::unique_ptr<QELTrace> trace(make());
  trace->startTracing();
  CaptureStdout();
  EXPECT_EQ(-2, trace->disableComponent(3));
  // configure leaves the components alone when they came from the
  // environment: no step is refused.
  EXPECT_EQ(0, trace->configure(2, 5));
  EXPECT_EQ(
      "WARNING: Attempted to change enabled components, environment variable overrides\n"
      "NOTE: Changed tracelevel to 2\n",
      GetCapturedStdout());
  // Component 5 was requested, but the list from the environment stands, so component 3 stays
  // enabled. The level was not locked and did change.
  EXPECT_EQ(1, trace->getComponentStatus(3));
  EXPECT_EQ(2, trace->getTraceLevel());
}

TEST_F(TraceTest, ConfigureSelectsOneComponent) {
  std::unique_ptr<QELTrace> trace(make());
  EXPECT_EQ(0, trace->configure(3, 5));
  EXPECT_EQ(3, trace->getTraceLevel());
  // Selecting a component also disables the others, so the twelve that were on by default are now
  // off.
  for (int32_t i = 0; i < QELTRC_NUM_COMPONENTS; ++i) {
    EXPECT_EQ(i == 5 ? 1 : 0, trace->getComponentStatus(i));
  }
  CaptureStdout();
  // The invalid level 9 makes the whole call report -2. The capture takes the output that the
  // refusal causes.
  EXPECT_EQ(-2, trace->configure(9, 3));
  GetCapturedStdout();
}

TEST_F(TraceTest, FileNameChanges) {
  std::unique_ptr<QELTrace> trace(make());
  CaptureStdout();
  // Setting the name that is already in use succeeds without any effect.
  EXPECT_EQ(0, trace->setTraceFileName("qelTrace.log"));
  EXPECT_EQ(0, trace->setTraceFileName("before.log"));
  EXPECT_EQ("", GetCapturedStdout());
  trace->startTracing();
  CaptureStdout();
  // Two calls but one pair of notes: the second finds the name unchanged and prints nothing.
  EXPECT_EQ(0, trace->setTraceFileName("after.log"));
  EXPECT_EQ(0, trace->setTraceFileName("after.log"));
  EXPECT_EQ(
      "NOTE: Attempting to change name of tracefile to after.log\n"
      "NOTE: Previous tracefile wasbefore.log\n",
      GetCapturedStdout());
  EXPECT_EQ("after.log", trace->getTraceFileName());

  setVar(kFileVar, "env.log");
  std::unique_ptr<QELTrace> fromEnv(make());
  CaptureStdout();
  // This refusal does not start tracing, unlike the one in setTraceLevel, so before the start the
  // return code alone tells of it.
  EXPECT_EQ(-2, fromEnv->setTraceFileName("x.log"));
  EXPECT_EQ("", GetCapturedStdout());  // not started: the warning is not visible
  fromEnv->startTracing();
  CaptureStdout();
  EXPECT_EQ(-2, fromEnv->setTraceFileName("x.log"));
  EXPECT_EQ(
      "WARNING: Attempted to change name of tracefile to x.log, environment variable "
      "overrides\n",
      GetCapturedStdout());
  EXPECT_EQ("env.log", fromEnv->getTraceFileName());
}

TEST_F(TraceTest, SwitchTracingOffLocksLevelZero) {
  std::unique_ptr<QELTrace> trace(make());
  EXPECT_EQ(0, trace->switchTracingOff());
  EXPECT_EQ(0, trace->getTraceLevel());
  // The level is locked as if the environment had set it, so later code cannot turn tracing on
  // again through the setter.
  EXPECT_EQ(-2, trace->setTraceLevel(2));
  // With tracing off, the call reports success, so callers need not check the level first.
  EXPECT_EQ(0, trace->openTraceStream("ignored.log"));
}

TEST_F(TraceTest, DefaultVariableNames) {
  setenv("QEL_TRACELEVEL", "2", 1);
  setenv("QEL_TRACECOMP", "STAT    ", 1);
  setenv("QEL_TRACEFILE", "run.log", 1);
  // None of the three arguments names a variable of its own, so the QEL_ variables set above are
  // read instead.
  QELTrace trace("", nullptr, "");
  // Removed right after the construction so that later objects do not see them. The checks below
  // still hold because the object keeps its own copies of the settings.
  unsetenv("QEL_TRACELEVEL");
  unsetenv("QEL_TRACECOMP");
  unsetenv("QEL_TRACEFILE");
  // "2" stands for level 3, by the same digit rule as in the level table above.
  EXPECT_EQ(3, trace.getTraceLevel());
  EXPECT_EQ(1, trace.getComponentStatus(4));
  EXPECT_EQ(0, trace.getComponentStatus(3));
  EXPECT_EQ("run.log", trace.getTraceFileName());
}

// Codes have eight characters, padded with blanks, as the component list needs them. An index
// outside 0 to 12 gives a null pointer, so callers must check before they print.
TEST(TraceComponents, CodesAndNames) {
  EXPECT_STREQ("KERNEL  ", traceComponentCode(3));
  EXPECT_STREQ("MODELING", traceComponentCode(12));
  EXPECT_EQ(nullptr, traceComponentCode(13));
  EXPECT_STREQ("ZDB Call Level Interface", traceComponentLongName(8));
  EXPECT_EQ(nullptr, traceComponentLongName(-1));
}

// The wrapper works on the process-wide object; each test puts back what
// it changed.
TEST(TraceWrapper, LevelsAndRecordsThroughTheSingleton) {
  QELTrace& trace = QELTrace::instance();
  // Kept for the last step, because the shared object outlives this test and other tests may use
  // it.
  const int32_t oldLevel = trace.getTraceLevel();
  EXPECT_EQ(0, toTraceLevel(0));
  EXPECT_EQ(4, toTraceLevel(4));
  // Values outside 0 to 4 become 0, so a bad level turns tracing off and does not raise it.
  EXPECT_EQ(0, toTraceLevel(5));
  EXPECT_EQ(0, toTraceLevel(-1));

  // An assertion, since the record checks below depend on level 2. It fails if the environment has
  // locked the level of the shared object.
  ASSERT_TRUE(traceSetLevel(2));
  EXPECT_EQ(2, traceLevel());
  CaptureStdout();
  // Brings out the settings block, if it was not printed yet, into a capture that is thrown away.
  trace.startTracing();
  GetCapturedStdout();
  std::ostringstream text;
  text << "x.cpp:" << 12 << ": message";
  std::stringstream both;
  both << "both ways";
  CaptureStdout();
  traceStream(text, 2);
  traceStream(both, 2);
  // Neither this text nor the next is printed: level 3 is above the present level 2, and 7 is no
  // valid record level.
  traceText("level three", 3);
  traceText("bad level", 7);
  std::ostringstream prefix;
  prefix << "(KERNEL  , " << qelCurrentThreadId() << ") ";
  EXPECT_EQ(prefix.str() + "x.cpp:12: message\n" + prefix.str() + "both ways\n",
            GetCapturedStdout());

  // Tracing runs now and the setters below may print notes; they are caught here and dropped at
  // the end.
  CaptureStdout();
  EXPECT_TRUE(traceSetSourceLines(true));
  EXPECT_TRUE(traceSourceLines());
  EXPECT_TRUE(traceSetSourceLines(false));
  EXPECT_FALSE(traceSourceLines());
  EXPECT_TRUE(traceSetFlush(true));
  EXPECT_TRUE(traceGetFlush());
  EXPECT_TRUE(traceSetFlush(false));
  EXPECT_TRUE(traceSetAppend(false));
  EXPECT_FALSE(traceGetAppend());
  EXPECT_TRUE(traceSetAppend(true));
  EXPECT_TRUE(traceSetTimestamps(true));
  EXPECT_TRUE(traceGetTimestamps());
  const std::string oldFile = trace.getTraceFileName();
  EXPECT_TRUE(traceSetFile(AX2AscString("wrapper.log")));
  EXPECT_EQ(QELAXSymbol("wrapper.log"), traceFileName());
  EXPECT_TRUE(traceSetFile(AX2AscString(oldFile.c_str())));
  EXPECT_TRUE(traceInit(9));  // maps to level 0
  EXPECT_EQ(0, traceLevel());
  // traceInit selects KERNEL alone, which is why component 3 is on and component 0 is off.
  EXPECT_EQ(1, trace.getComponentStatus(3));
  EXPECT_EQ(0, trace.getComponentStatus(0));
  EXPECT_TRUE(traceInit(1));
  // Enables all components again, undoing the selection made by traceInit.
  EXPECT_TRUE(trace.enableComponent(-2) == 0);
  traceEnd();
  trace.setTraceLevel(oldLevel);
  GetCapturedStdout();
}

}  // namespace
