// The tests' runner of whole programs: a command's output and status as
// they were, and a command past its time limit ended with every process it
// started, those that left its process group included (as MPICH's process
// manager does with its proxy and the job's processes).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "qelax_spawn.h"

namespace {

// A command that starts two sleepers, one in its process group and one in
// a session of its own, and then sleeps itself; each sleeper carries the
// marker in its command line (the trailing ":" keeps the shell from
// replacing itself with sleep, which would drop the marker).
std::string sleepers(const std::string& marker) {
  const std::string sleeper = "sh -c 'sleep 300; :' " + marker;
  return sleeper + " & setsid " + sleeper + " & sleep 300";
}

std::string uniqueMarker(const char* what) {
  return std::string("qelax_spawn_test_") + what + "_" + std::to_string(getpid());
}

TEST(QELAXSpawn, OutputAndStatusAreTheCommands) {
  const QELAXSpawnResult r = qelaxSpawn("echo one; echo two >&2; exit 3", 10);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "one\ntwo\n");
}

TEST(QELAXSpawn, ACommandPastItsLimitLeavesNothingRunning) {
  const std::string marker = uniqueMarker("spawn");
  const QELAXSpawnResult r = qelaxSpawn(sleepers(marker), 2);
  EXPECT_EQ(r.status, kQELAXTimedOutStatus);
  EXPECT_LT(r.seconds, 30.0);
  EXPECT_TRUE(qelaxLiveProcessesNamed(marker).empty());
}

TEST(QELAXSpawn, AWaitPastItsLimitLeavesNothingRunning) {
  const std::string marker = uniqueMarker("wait");
  const pid_t job = qelaxStartCommand(sleepers(marker) + " > /dev/null 2>&1");
  ASSERT_GT(job, 0);
  // The command and both sleepers run before the limit is reached.
  for (int i = 0; i < 200 && qelaxLiveProcessesNamed(marker).size() < 3; ++i) usleep(50000);
  EXPECT_EQ(qelaxLiveProcessesNamed(marker).size(), 3u);
  EXPECT_EQ(qelaxWaitCommand(job, 1), kQELAXTimedOutStatus);
  EXPECT_TRUE(qelaxLiveProcessesNamed(marker).empty());
}

// A process that is no child of the test cannot be waited for: its end is
// unknown, never an exit status of 0.
TEST(QELAXSpawn, AProcessThatCannotBeWaitedForHasNoExitStatus) {
  EXPECT_EQ(qelaxWaitCommand(getpid(), 1), -1);
}

}  // namespace
