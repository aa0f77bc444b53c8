// The tests' runner of whole programs: a command's output and status as
// they were, and a command past its time limit ended with every process it
// started, those that left its process group included (as MPICH's process
// manager does with its proxy and the job's processes).
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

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
  const QELAXSpawnResult r = qelaxSpawn("echo one; echo two >&2; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "one\ntwo\n");
}

TEST(QELAXSpawn, ACommandPastItsLimitLeavesNothingRunning) {
  const std::string marker = uniqueMarker("spawn");
  const QELAXSpawnResult r = qelaxSpawn(sleepers(marker), 2);
  EXPECT_EQ(r.status, kQELAXTimedOutStatus);
  // At its limit, not when the sleepers, which hold its output open, end
  // after 300 s.
  EXPECT_LT(r.seconds, 150.0);
  EXPECT_TRUE(qelaxLiveProcessesNamed(marker).empty());
}

TEST(QELAXSpawn, AWaitPastItsLimitLeavesNothingRunning) {
  const std::string marker = uniqueMarker("wait");
  const std::string command = sleepers(marker) + " > /dev/null 2>&1";
  const pid_t job = qelaxStartCommand(command);
  ASSERT_GT(job, 0);
  // Before the limit is reached, every process of the command runs what it
  // runs until it is ended: the command's shell, both sleepers' shells,
  // and a sleep below each of the three. Until then a shell that starts a
  // process is there twice for a moment (the copy between its fork and its
  // exec carries the shell's command line, marker included), so the
  // processes are told by their whole command lines, not by the marker.
  const std::string shell = qelaxCommandLine({"sh", "-c", command});
  const std::string sleeper = qelaxCommandLine({"sh", "-c", "sleep 300; :", marker});
  const std::string sleep = qelaxCommandLine({"sleep", "300"});
  std::set<pid_t> shells;
  const bool settled = qelaxWaitFor([&] {
    shells = {job};
    std::multiset<pid_t> sleepsBelow;
    const std::vector<QELAXProcessEntry> table = qelaxProcessTable();
    for (const QELAXProcessEntry& p : table) {
      if (p.state != 'Z' && qelaxCommandLineOf(p.pid) == sleeper) shells.insert(p.pid);
    }
    for (const QELAXProcessEntry& p : table) {
      if (p.state != 'Z' && qelaxCommandLineOf(p.pid) == sleep) sleepsBelow.insert(p.parent);
    }
    if (qelaxCommandLineOf(job) != shell || shells.size() != 3) return false;
    for (pid_t pid : shells) {
      if (sleepsBelow.count(pid) != 1) return false;
    }
    return true;
  });
  EXPECT_TRUE(settled) << "the command's processes did not all start";
  if (settled) {
    // Then they are the only ones that carry the marker.
    const std::vector<pid_t> named = qelaxLiveProcessesNamed(marker);
    EXPECT_EQ(std::set<pid_t>(named.begin(), named.end()), shells);
    EXPECT_EQ(named.size(), 3u);
  }
  EXPECT_EQ(qelaxWaitCommand(job, 1), kQELAXTimedOutStatus);
  EXPECT_TRUE(qelaxLiveProcessesNamed(marker).empty());
}

// A process that is no child of the test cannot be waited for: its end is
// unknown, never an exit status of 0.
TEST(QELAXSpawn, AProcessThatCannotBeWaitedForHasNoExitStatus) {
  EXPECT_EQ(qelaxWaitCommand(getpid(), 1), -1);
}

}  // namespace
