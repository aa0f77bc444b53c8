// The process-wide log: misuse ends the process with the library's report.
// Every case runs in a child, since the log is made once per process.
#include "BASE_Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "qelax_childrun.h"

namespace {

std::string logLocation(unsigned line) {
  std::string file = ".\\src\\lib\\base\\BASE_Log";
  file.resize(50, ' ');
  return file + " : " + std::to_string(line) + "   \n";
}

// A file of this test process alone (named with its process id), so that
// copies of the test that run at the same time keep apart.
std::string scratchFile(const std::string& name) {
  const char* build = std::getenv("NUV_BUILD_DIR");
  return std::string(build != nullptr ? build : "/tmp") + "/" + std::to_string(getpid()) + "_" +
         name;
}

TEST(LogTest, WritesToTheFileItOpened) {
  const std::string file = scratchFile("base_log_written.txt");
  const QELAXChildResult run = qelaxRunInChild([&] {
    Log::open(file);
    Log::GetStream() << "first line" << std::endl;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.error, "");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first line\n");
  std::remove(file.c_str());
  EXPECT_EQ(&Log::instance(), &Log::instance());
}

TEST(LogTest, OpeningTwiceIsRefusedAndTheFirstFileKept) {
  const std::string file = scratchFile("base_log_twice.txt");
  const QELAXChildResult run = qelaxRunInChild([&] {
    Log::open(file);
    Log::GetStream() << "kept";
    Log::open(file + ".other");
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error,
            "\nInternal Error - Log file already open\nThrown         - " + logLocation(54));
  // The log is closed (and flushed) at the exit.
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "kept");
  std::ifstream other(file + ".other");
  EXPECT_FALSE(other.is_open());
  std::remove(file.c_str());
}

TEST(LogTest, AFileThatCannotBeOpenedIsAUserError) {
  const QELAXChildResult run =
      qelaxRunInChild([] { Log::open("/nonexistent-folder/sub/log.txt"); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error,
            "\nUser Error     - Log file: '/nonexistent-folder/sub/log.txt' could not be opened\n");
}

TEST(LogTest, TheStreamOfAnUnopenedLogIsRefused) {
  const QELAXChildResult run = qelaxRunInChild([] { Log::GetStream() << "lost"; });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error,
            "\nInternal Error - called Log::GetStream when stream is not opened\n"
            "Thrown         - " +
                logLocation(64));
}

}  // namespace
