// Failure reports of the graph and array library: layout byte for byte,
// the location rule, hidden locations, user reports and the end of the
// process after a failed check.
#include "BASE_MlException.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qelax_childrun.h"
#include "qelax_jobabort.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The hide-locations setting is static and so shared by every test in this process. Resetting it
// after each test keeps one that turns it on from changing the reports the next ones expect, even
// when it stops at a failed assertion.
class MlExceptionTest : public testing::Test {
 protected:
  void TearDown() override { BASE_MlException::setHideLocations(false); }
};

// text left-adjusted in a field of width characters.
std::string pad(const std::string& text, size_t width) {
  // The early return also guards the subtraction: the sizes are unsigned, so a text longer than
  // width would wrap to a huge count.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string located(const std::string& file, unsigned line) {
  // A string stream receives the location alone, without the label and message that reportThrown
  // puts before it.
  std::ostringstream out;
  BASE_MlException::formatReport(out, file, line);
  return out.str();
}

TEST_F(MlExceptionTest, LocationKeepsAtMostFiftyCharacters) {
  const std::string fifty(50, 'a');
  // 60 characters with no '/' among the last 47, so all 47 stay behind the "..." and fill the 50
  // columns exactly.
  const std::string sixty = std::string(13, 'b') + std::string(47, 'c');
  // The last 47 characters hold a '/' eight characters before the end.
  const std::string slashNearEnd = std::string(60, 'd') + "/12345678";
  // The first '/' of the last 47 characters decides, not the last one.
  const std::string twoSlashes = std::string(30, 'e') + "/" + std::string(20, 'f') + "/x/y.cpp";
  struct Case {
    std::string file;
    unsigned line;
    std::string expected;
  };
  // Up to 50 characters stay whole and are padded; at 51 the first four give way to "...", leaving
  // 3 + 47 = 50. A '/' in the last 47 moves the cut there, so the shorter result is padded again.
  // The line number is left-adjusted in five columns, but a longer one such as 100000 is printed
  // in full.
  const Case cases[] = {
      {".\\src\\lib\\gl\\GL_AdjacencyLists", 48,
       pad(".\\src\\lib\\gl\\GL_AdjacencyLists", 50) + " : 48   "},
      {fifty, 7, fifty + " : 7    "},
      {fifty + "z", 12345, "..." + (fifty + "z").substr(4) + " : 12345"},
      {sixty, 1, "..." + std::string(47, 'c') + " : 1    "},
      {slashNearEnd, 100000, pad(".../12345678", 50) + " : 100000"},
      {twoSlashes, 3, pad(".../" + std::string(20, 'f') + "/x/y.cpp", 50) + " : 3    "},
      {"", 0, std::string(50, ' ') + " : 0    "},
  };
  for (const Case& c : cases) EXPECT_EQ(located(c.file, c.line), c.expected) << c.file;

  // Hidden locations yield an empty string, without even the padding or the " : " separator. This
  // comes after the loop because the cases above need locations shown.
  BASE_MlException::setHideLocations(true);
  EXPECT_EQ(located(sixty, 1), "");
}

TEST_F(MlExceptionTest, LocationLeavesTheStreamLeftAdjusted) {
  std::ostringstream out;
  BASE_MlException::formatReport(out, "f", 1);
  EXPECT_TRUE(out.flags() & std::ios::left);
}

TEST_F(MlExceptionTest, ReportsPrintTheirLinesOnStandardError) {
  const std::string where = pad("src/x.cpp", 50) + " : 9    ";
  struct Case {
    const char* name;
    bool hide;
    // A plain function pointer takes only lambdas without captures, so each report carries its
    // arguments as literals.
    void (*report)();
    std::string expected;
  };
  const Case cases[] = {
      {"internal thrown", false,
       [] { BASE_MlException().reportThrown("bad thing", "src/x.cpp", 9); },
       "\nInternal Error - bad thing\nThrown         - " + where + "\n"},
      {"internal thrown, hidden", true,
       [] { BASE_MlException().reportThrown("bad thing", "src/x.cpp", 9); },
       "\nInternal Error - bad thing\nThrown         - \n"},
      {"internal catch", false, [] { BASE_MlException().reportCatch("src/x.cpp", 9, "t"); },
       "Catch          - " + where + " : t\n"},
      {"internal final catch", false,
       [] { BASE_MlException().reportFinalCatch("src/x.cpp", 9, "t"); },
       "Final catch    - " + where + " : t\n"},
      {"user thrown", false,
       [] { BASE_MlExceptionUser().reportThrown("your fault", "src/x.cpp", 9); },
       "\nUser Error     - your fault\n"},
      {"user catch", false, [] { BASE_MlExceptionUser().reportCatch("src/x.cpp", 9, "t"); }, ""},
      {"user final catch", false,
       [] { BASE_MlExceptionUser().reportFinalCatch("src/x.cpp", 9, "t"); }, ""},
      // Hiding locations turns the user details on.
      {"user thrown, hidden", true,
       [] { BASE_MlExceptionUser().reportThrown("your fault", "src/x.cpp", 9); },
       "\nUser Error     - your fault\nThrown         - \n"},
      {"user catch, hidden", true,
       [] { BASE_MlExceptionUser().reportCatch("src/x.cpp", 9, "t"); },
       "Catch          -  : t\n"},
      {"expected", false, [] { BASE_MlException::expectedExceptionArrived(); },
       "Exception arrived as expected.\n"},
  };
  for (const Case& c : cases) {
    // Set for every case, since the value persists: the last case expects false right after two
    // that set true.
    BASE_MlException::setHideLocations(c.hide);
    EXPECT_EQ(BASE_MlException::userDetailsOn(), c.hide);
    CaptureStderr();
    c.report();
    EXPECT_EQ(GetCapturedStderr(), c.expected) << c.name;
  }
}

TEST_F(MlExceptionTest, LabelsLeaveTheStreamFlagsAlone) {
  // A later report through the same stream is not affected by the label's
  // width or adjustment.
  CaptureStderr();
  BASE_MlException().reportThrown("m", "f", 1);
  std::cerr << 42 << std::endl;
  const std::string out = GetCapturedStderr();
  // The output ends in exactly these three characters only if no padding was added to the right of
  // the number.
  EXPECT_EQ(out.substr(out.size() - 3), "42\n");
}

TEST_F(MlExceptionTest, FailedChecksEndTheProcessWithStatusOne) {
  const QELAXChildResult internal =
      qelaxRunInChild([] { baseFailInternal("Trying it", ".\\src\\lib\\gl\\GL_Digraph", 223); });
  EXPECT_EQ(internal.status, 1);
  EXPECT_EQ(internal.error, "\nInternal Error - Trying it\nThrown         - " +
                                pad(".\\src\\lib\\gl\\GL_Digraph", 50) + " : 223  \n");

  const QELAXChildResult user =
      qelaxRunInChild([] { baseFailUser("Log file: 'x' could not be opened", "f", 55); });
  EXPECT_EQ(user.status, 1);
  EXPECT_EQ(user.error, "\nUser Error     - Log file: 'x' could not be opened\n");
}

TEST_F(MlExceptionTest, AFailedCheckEndsTheWholeJob) {
  // Under MPI the job-abort hook ends every process; it is called with the
  // status after the report.
  const QELAXChildResult run = qelaxRunInChild([] {
    // This hook returns instead of ending the process, so the status of 1 checked below shows that
    // the failed check still exits by itself.
    qelaxSetJobAbortHook([](int32_t status) { std::cerr << "job ended " << status << "\n"; });
    baseFailInternal("m", "f", 2);
  });
  EXPECT_EQ(run.status, 1);
  const std::string tail = "job ended 1\n";
  // Stops the test before the unsigned subtraction below could wrap and make substr throw.
  ASSERT_GE(run.error.size(), tail.size());
  EXPECT_EQ(run.error.substr(run.error.size() - tail.size()), tail);
  // Index 1, because the report opens with a line break. With the hook's line at the very end,
  // this fixes the order: report first, then hook.
  EXPECT_EQ(run.error.find("Internal Error - m\n"), 1u);
}

}  // namespace
