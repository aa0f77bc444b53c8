// Located reports, assertions, the fatal error and source-location records.
#include "qelax_error.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qelax_stdoutwrites.h"
#include "qelax_trace.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Runs f, which must throw an int, and returns the thrown value; stdout is
// captured into *out.
template <class F>
int catchFatal(F f, std::string* out) {
  // The value -1 means that nothing was thrown. Zero could not serve here, because 0 is what the
  // fatal paths throw.
  int thrown = -1;
  CaptureStdout();
  // Only an int is caught. An exception of another type would leave this function with the stdout
  // capture still running.
  try {
    f();
  } catch (int value) {
    thrown = value;
  }
  *out = GetCapturedStdout();
  return thrown;
}

// Sets the trace level of the singleton for one test and puts it back.
class TraceLevelScope {
 public:
  // The old level is read in the initializer, before the body changes it. Because the destructor
  // puts it back, a failed ASSERT that returns early from a test still restores the singleton for
  // the tests that follow.
  explicit TraceLevelScope(int32_t level) : ivOld(QELTrace::instance().getTraceLevel()) {
    EXPECT_EQ(0, QELTrace::instance().setTraceLevel(level));
  }
  ~TraceLevelScope() { QELTrace::instance().setTraceLevel(ivOld); }

 private:
  int32_t ivOld;
};

// Both flags are process-wide globals, so each test starts by clearing them. The simulated flag is
// cleared again afterwards because it changes the header of later reports, including those made by
// tests that do not use this fixture.
class ErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    qelaxSimulatedErrorFlag = false;
    qelaxMisuseFlag = 0;
  }
  void TearDown() override { qelaxSimulatedErrorFlag = false; }
};

TEST_F(ErrorTest, AssertFailedPrintsHeaderAndExpressionAndThrowsZero) {
  std::string out;
  int thrown = catchFatal([] { assertFailed("len > 0", "/src/lib/util/qelax_array.cpp", 120, ""); },
                          &out);
  EXPECT_EQ(0, thrown);
  // The empty function name leaves two blanks between "function" and "at", and the path is cut
  // down to its last component.
  EXPECT_EQ(
      "\n*** ERROR in function  at line 120 in file qelax_array.cpp"
      "\n    ASSERTION FAILED (len > 0)\n\n",
      out);
  EXPECT_EQ(1, qelaxMisuseFlag);
}

TEST_F(ErrorTest, AssertFailedWithCauseAddsCauseBlock) {
  std::string out;
  int thrown = catchFatal(
      [] {
        assertFailedWithCause("kwd == EndArray", "Syntax Error: EndArray keyword expected",
                              "qelax_objrw.h", 7, "readArray");
      },
      &out);
  EXPECT_EQ(0, thrown);
  EXPECT_EQ(
      "\n*** ERROR in function readArray at line 7 in file qelax_objrw.h"
      "\n    ASSERTION FAILED (kwd == EndArray)\n"
      "\n    PROBABLE CAUSE: Syntax Error: EndArray keyword expected\n\n",
      out);
}

TEST_F(ErrorTest, AssertionMacrosPassOrReportTheExpressionText) {
  std::string out;
  int value = 3;
  // The result -1 shows that a condition that holds throws nothing, and the empty capture shows
  // that it prints nothing either.
  EXPECT_EQ(-1, catchFatal([&] { QELAX_ASSERT(value == 3); }, &out));
  EXPECT_EQ("", out);
  EXPECT_EQ(0, catchFatal([&] { QELAX_ASSERT(value > 3); }, &out));
  EXPECT_NE(std::string::npos, out.find("\n    ASSERTION FAILED (value > 3)\n"));
  EXPECT_NE(std::string::npos, out.find("in file qelax_error_test.cpp"));
  EXPECT_EQ(0, catchFatal([&] { QELAX_ASSERT_CAUSE(value < 0, "No field with specified name"); },
                          &out));
  EXPECT_NE(std::string::npos, out.find("PROBABLE CAUSE: No field with specified name\n"));
}

TEST_F(ErrorTest, NoTraceRecordsAtDefaultLevel) {
  TraceLevelScope level(QELTRC_MINIMUM);
  std::string out;
  // raiseFatalError prints no located report of its own; its only output is a trace record, which
  // the minimum level suppresses. The capture therefore stays empty even though an int is thrown.
  catchFatal([] { raiseFatalError("f.cpp", 1, "fn"); }, &out);
  EXPECT_EQ("", out);
}

TEST_F(ErrorTest, BasicLevelTracesAssertionBeforeReportAndExceptionAfter) {
  TraceLevelScope level(QELTRC_BASIC);
  std::string out;
  catchFatal([] { assertFailedWithCause("p != 0", "why", "/x/f.cpp", 12, "fn"); }, &out);
  // The trace record keeps the full path /x/f.cpp, while the report below shows only f.cpp.
  // Matching begins at the parenthesis that closes the record prefix, so the varying part before
  // it is not compared.
  const std::string assertion = ") /x/f.cpp:12:fn:ASSERTION FAILED (p != 0) PROBABLE CAUSE: why\n";
  const std::string report = "\n*** ERROR in function fn at line 12 in file f.cpp";
  const size_t atAssertion = out.find(assertion);
  const size_t atReport = out.find(report);
  const size_t atException = out.find(":C++ Exception thrown.\n");
  // These are ASSERTs because the order checks below compare positions, and npos, the largest
  // size_t, would make some of them pass or fail for the wrong reason.
  ASSERT_NE(std::string::npos, atAssertion) << out;
  ASSERT_NE(std::string::npos, atReport) << out;
  ASSERT_NE(std::string::npos, atException) << out;
  EXPECT_LT(atAssertion, atReport);
  EXPECT_LT(atReport, atException);
  // The fatal error that follows the report is raised at this unit's own position.
  const size_t atRaise = out.find(") src/lib/util/qelax_debug:", atReport);
  ASSERT_NE(std::string::npos, atRaise) << out;
  EXPECT_LT(atRaise, atException);
  EXPECT_NE(std::string::npos, out.find("(KERNEL  , "));

  // Null file and function names are printed as empty text, which leaves only the line number
  // between the colons.
  catchFatal([] { raiseFatalError(nullptr, 5, nullptr); }, &out);
  EXPECT_NE(std::string::npos, out.find(") :5::C++ Exception thrown.\n")) << out;
}

TEST_F(ErrorTest, SourceLinePrefixInTraceTexts) {
  TraceLevelScope level(QELTRC_BASIC);
  ASSERT_EQ(0, QELTrace::instance().setSourceLineMode(1));
  std::string out;
  catchFatal([] { raiseFatalError("a.cpp", 9, "g"); }, &out);
  // TraceLevelScope restores only the level, so the source line mode is switched off by hand,
  // before any check on the output.
  QELTrace::instance().setSourceLineMode(0);
  // The reporting unit names itself by its source-tree path.
  EXPECT_NE(std::string::npos, out.find(") src/lib/util/qelax_debug:")) << out;
  EXPECT_NE(std::string::npos, out.find(": a.cpp:9:g:C++ Exception thrown.\n")) << out;
  EXPECT_EQ(std::string::npos, out.find(__FILE__)) << out;
}

TEST(ErrorBaseName, KeepsTheTrailingNameWithExtension) {
  struct Case {
    const char* path;
    const char* base;
  };
  // The cut falls after the last slash, backslash, hyphen or blank. So "my-file.cpp" loses its
  // "my-", while the hyphen in "vorn-common" has no effect because a slash follows it. A path that
  // ends in a separator gives an empty string.
  const Case cases[] = {
      {"/work/src/lib/util/qelax_array.cpp", "qelax_array.cpp"},
      {"src\\lib\\x_y.h", "x_y.h"},
      {"lib/vorn-common/qelax_report.cpp", "qelax_report.cpp"},
      {"my-file.cpp", "file.cpp"},
      {"plain.h", "plain.h"},
      {"a b.c", "b.c"},
      {"dir/", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.base, qelaxBaseFileName(c.path)) << c.path;
  // Null comes back as null, unlike the empty path, which gives an empty string.
  EXPECT_EQ(nullptr, qelaxBaseFileName(nullptr));
}

TEST_F(ErrorTest, LocatedMessageLayout) {
  CaptureStdout();
  printLocatedMessage("Program control should never reach this point", "k/qelax_model.cpp", 88,
                      "QELAXModel::open");
  EXPECT_EQ(
      "\n*** ERROR in function QELAXModel::open at line 88 in file qelax_model.cpp"
      "\n    Program control should never reach this point\n\n",
      GetCapturedStdout());
}

TEST_F(ErrorTest, EachReportIsOneWrite) {
  // A located report spans several lines; under mpiexec it must not be cut
  // by other processes' output, so it leaves the process in one write.
  const std::vector<std::string> writes = qelaxStdoutWrites([] {
    printLocatedMessage("QELAX Terminating", "v/qelax_reports", 7, "");
    reportAssertionFailure("a", "cause", "x.cpp", 5, "f");
    reportArrayMisuse("QELAXArray", "y.cpp", 6, "");
  });
  // The vector holds one element per write, so three reports must give exactly three. The ASSERT
  // also guards the indexing below.
  ASSERT_EQ(3u, writes.size());
  EXPECT_EQ("\n*** ERROR in function  at line 7 in file qelax_reports\n    QELAX Terminating\n\n",
            writes[0]);
  EXPECT_EQ(
      "\n*** ERROR in function f at line 5 in file x.cpp\n    ASSERTION FAILED (a)\n"
      "\n    PROBABLE CAUSE: cause\n\n",
      writes[1]);
  // The array report ends in three newlines where the other two end in two.
  EXPECT_EQ(
      "\n*** ERROR in function  at line 6 in file y.cpp\n    QELAXArray destructor called without "
      "resetting array\n\n\n",
      writes[2]);
}

TEST_F(ErrorTest, SimulatedPrefixLastsUntilAnAssertionSite) {
  CaptureStdout();
  // This call sets the simulated flag, so the ordinary message printed next also gets the
  // "Simulated Error" header in place of "*** ERROR", with its text still following.
  reportSimulatedError("s.cpp", 3, "f");
  printLocatedMessage("m", "t.cpp", 4, "");
  std::string out = GetCapturedStdout();
  EXPECT_EQ(
      "\n    Simulated Error in function f at line 3 in file s.cpp\n\n"
      "\n    Simulated Error in function  at line 4 in file t.cpp\n    m\n\n",
      out);
  EXPECT_TRUE(qelaxSimulatedErrorFlag);
  // A report made while simulated leaves the misuse flag alone.
  CaptureStdout();
  reportAssertionFailure("x", "u.cpp", 1, "");
  // The text is not needed, but the capture has to be ended: googletest allows one stdout capture
  // at a time, and catchFatal starts another.
  GetCapturedStdout();
  EXPECT_EQ(0, qelaxMisuseFlag);

  // The macro clears the simulated flag before it reports. That is why the normal header stands at
  // position 0 and the misuse flag now goes to 1, which the direct report above left at 0.
  catchFatal([] { QELAX_ASSERT(1 == 2); }, &out);
  EXPECT_FALSE(qelaxSimulatedErrorFlag);
  EXPECT_EQ(0u, out.find("\n*** ERROR in function "));
  EXPECT_EQ(1, qelaxMisuseFlag);

  EXPECT_EQ(0, catchFatal([] { raiseSimulatedError("s.cpp", 3, "f"); }, &out));
  EXPECT_EQ("\n    Simulated Error in function f at line 3 in file s.cpp\n\n", out);
}

TEST_F(ErrorTest, OwnPtrMisuseWordings) {
  CaptureStdout();
  reportOwnPtrMisuse("/p/qelax_env.cpp", 70, "");
  EXPECT_EQ(
      "\n*** ERROR QELAXOwnPtr destructor called while holding an object\n"
      "\n    QELAXOwnPtr was constructed in function  at line 70 in file qelax_env.cpp\n\n",
      GetCapturedStdout());
  EXPECT_EQ(1, qelaxMisuseFlag);

  CaptureStdout();
  reportOwnPtrMisuse("q.cpp", -42, "f");
  EXPECT_EQ(
      "\n*** ERROR QELAXOwnPtr destructor called while holding an object\n"
      "\n    QELAXOwnPtr was copy-constructed from another QELAXOwnPtr\n"
      "\n    that was originally constructed in function f at line 42 in file q.cpp\n\n",
      GetCapturedStdout());
}

TEST_F(ErrorTest, OtherMisuseReports) {
  CaptureStdout();
  reportLocalMisuse();
  EXPECT_EQ(
      "\n*** ERROR QELAXLocal destructor called without calling a reset() function or applying "
      "the QELAX_DELETE() macro\n\n",
      GetCapturedStdout());
  EXPECT_EQ(1, qelaxMisuseFlag);

  CaptureStdout();
  reportArrayMisuse("QELAXArray", "a.cpp", 5, "f");
  EXPECT_EQ(
      "\n*** ERROR in function f at line 5 in file a.cpp"
      "\n    QELAXArray destructor called without resetting array\n\n\n",
      GetCapturedStdout());

  std::string out;
  // Unlike the misuse reports above, which return to the caller, this one throws 0 after printing
  // and so needs catchFatal.
  EXPECT_EQ(0, catchFatal([] { reportDeletedObjectAccess("d.cpp", 6, "g"); }, &out));
  EXPECT_EQ(
      "\n*** ERROR Attempt to access a deleted object\n"
      "\n    Object was deleted in function g at line 6 in file d.cpp\n\n",
      out);
}

TEST_F(ErrorTest, SourceLocationRecordsFormAChainAndUnwind) {
  // The checks below assume an empty chain, so a record left current by earlier code would make
  // them meaningless.
  ASSERT_EQ(nullptr, qelaxCurrentLocation);
  {
    QELAXSourceLocation outer("/u/qelax_typename.cpp", 10, "QELAXTypeName::QELAXTypeName",
                              nullptr);
    EXPECT_EQ(&outer, qelaxCurrentLocation);
    try {
      // The link to the caller's record is passed explicitly; constructing the record also makes
      // it the current one. Printing then follows the links from the innermost record outwards.
      QELAXSourceLocation inner("/u/qelax_xash.cpp", 20, "QELAXXAsh::grow", &outer);
      EXPECT_EQ(&inner, qelaxCurrentLocation);
      CaptureStdout();
      printLocationChain(&inner);
      EXPECT_EQ(
          "\n    Function QELAXXAsh::grow, Line 20, File qelax_xash.cpp"
          "\n    Function QELAXTypeName::QELAXTypeName, Line 10, File qelax_typename.cpp",
          GetCapturedStdout());
      // The throw leaves the block by unwinding, so the destructor of inner has to run and make
      // outer current again.
      throw 0;
    } catch (int) {
    }
    EXPECT_EQ(&outer, qelaxCurrentLocation);
    {
      // A default record becomes current but has no link to outer, although outer is still alive.
      // Its chain prints nothing.
      QELAXSourceLocation empty;
      EXPECT_EQ(&empty, qelaxCurrentLocation);
      CaptureStdout();
      printLocationChain(&empty);
      EXPECT_EQ("", GetCapturedStdout());
    }
    // The end of an empty record leaves no current location.
    EXPECT_EQ(nullptr, qelaxCurrentLocation);
  }
}

TEST(ErrorMemoryTrace, SequenceStartsAtOneBillionAndOne) {
  std::ostringstream out;
  // The address is only printed, never dereferenced, so an arbitrary value will do.
  const void* address = reinterpret_cast<const void*>(0x1234);
  printMemoryTraceLine(out, "A", "B", address, "C", 3, 16);
  std::ostringstream expectedAddress;
  // The text of a streamed pointer depends on the implementation, so the expected form is produced
  // with the same operator.
  expectedAddress << address;
  // The expected number requires that nothing in the process has called printMemoryTraceLine
  // before. The arguments are reordered on output: C comes before A and B, and 3, 16 appears as 16
  // * 3.
  EXPECT_EQ("\n#mem# addr " + expectedAddress.str() + " seq 1000000001 C A B 16 * 3    ",
            out.str());
  printMemoryTraceLine(out, "A", "B", address, "C", 3, 16);
  EXPECT_NE(std::string::npos, out.str().find(" seq 1000000002 "));
}

namespace {
// The callback is a plain function pointer and cannot capture, so it leaves what it saw in this
// global.
std::string gCallbackSeen;
void recordingCallback(const char* expression, const char* file, int32_t line, uintptr_t extra) {
  std::ostringstream seen;
  seen << expression << "|" << file << "|" << line << "|" << extra;
  gCallbackSeen = seen.str();
}
// This one is never called; it supplies a second, distinct address for checking which callback was
// installed before.
void otherCallback(const char*, const char*, int32_t, uintptr_t) {}
}  // namespace

TEST(ErrorAssertionHandler, CallbackOrStandardErrorThenThrowZero) {
  // Each call returns the callback it replaces. The first result is null only if none was
  // installed earlier.
  EXPECT_EQ(nullptr, setAssertionCallback(&recordingCallback));
  EXPECT_EQ(&recordingCallback, setAssertionCallback(&otherCallback));
  EXPECT_EQ(&otherCallback, setAssertionCallback(&recordingCallback));
  int thrown = -1;
  try {
    // The callback returns normally and the handler itself then throws 0. The last argument, 77,
    // reaches the callback unchanged.
    assertionFailedHandler("a < b", "h.cpp", 31, 77);
  } catch (int value) {
    thrown = value;
  }
  EXPECT_EQ(0, thrown);
  EXPECT_EQ("a < b|h.cpp|31|77", gCallbackSeen);

  // Installing null selects the standard error message for the second half and also leaves no
  // callback behind for later tests.
  EXPECT_EQ(&recordingCallback, setAssertionCallback(nullptr));
  CaptureStderr();
  thrown = -1;
  try {
    assertionFailedHandler("a < b", "h.cpp", 31, 0);
  } catch (int value) {
    thrown = value;
  }
  EXPECT_EQ(0, thrown);
  EXPECT_EQ("QEL Assertion failed: a < b, file h.cpp, line 31\n", GetCapturedStderr());
}

TEST(ErrorPrimitiveTypeNames, DebugNames) {
  EXPECT_STREQ("void", qelaxPrimitiveTypeName<void>());
  // Pointers share one name whatever they point to, so const char* gives "pointer".
  EXPECT_STREQ("pointer", qelaxPrimitiveTypeName<const char*>());
  EXPECT_STREQ("long_double", qelaxPrimitiveTypeName<long double>());
  EXPECT_STREQ("s_char", qelaxPrimitiveTypeName<signed char>());
  EXPECT_STREQ("u_short", qelaxPrimitiveTypeName<unsigned short>());
  EXPECT_STREQ("u_long_long", qelaxPrimitiveTypeName<unsigned long long>());
}

}  // namespace
