// The MPI layer: the shape of the binomial tree (pure), the launcher
// connection that takes the abort request (only MPICH's process manager's)
// and the request itself, sent without waiting, and the wait after it for
// the job's end, which a launcher that hangs up ends; whole jobs of the test
// driver under mpiexec for the failure paths, which must end the job with
// the right status instead of leaving it hanging (the runner ends a job
// that hangs at its limit, with status 124); what the start of MPI reads of
// hydra's proxy in /proc (its wait channel, its caught signals).
// The driver's passing modes run as CTest tests of their own (see
// CMakeLists.txt in this folder).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qelax_pcontrol.h"
#include "qelax_spawn.h"

namespace {

std::string driverCommand(int processes, const std::string& args) {
  return std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " + NUV_MPI_DRIVER +
         " " + args;
}

TEST(QELAXPControlTree, SpanIsSmallestPowerOfTwoNotBelowSize) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {1000, 1024}};
  for (const auto& c : cases) EXPECT_EQ(QELAXPControl::treeSpan(c.first), c.second) << c.first;
}

TEST(QELAXPControlTree, FiveProcesses) {
  // Rank 0 sends to 4, 2 and 1 in this order; rank 2 to 3; 1, 3, 4 are
  // leaves.
  EXPECT_EQ(QELAXPControl::treeChildren(0, 5), (std::vector<int32_t>{4, 2, 1}));
  EXPECT_EQ(QELAXPControl::treeChildren(2, 5), (std::vector<int32_t>{3}));
  EXPECT_TRUE(QELAXPControl::treeChildren(1, 5).empty());
  EXPECT_TRUE(QELAXPControl::treeChildren(3, 5).empty());
  EXPECT_TRUE(QELAXPControl::treeChildren(4, 5).empty());
  EXPECT_EQ(QELAXPControl::treeParent(0), -1);
  EXPECT_EQ(QELAXPControl::treeParent(1), 0);
  EXPECT_EQ(QELAXPControl::treeParent(2), 0);
  EXPECT_EQ(QELAXPControl::treeParent(3), 2);
  EXPECT_EQ(QELAXPControl::treeParent(4), 0);
}

TEST(QELAXPControlTree, OneAndTwoProcesses) {
  EXPECT_TRUE(QELAXPControl::treeChildren(0, 1).empty());
  EXPECT_EQ(QELAXPControl::treeChildren(0, 2), (std::vector<int32_t>{1}));
  EXPECT_TRUE(QELAXPControl::treeChildren(1, 2).empty());
}

TEST(QELAXPControlTree, EveryRankIsReachedOnceFromItsParent) {
  for (int32_t size = 1; size <= 70; ++size) {
    std::multiset<int32_t> reached;
    for (int32_t r = 0; r < size; ++r) {
      for (int32_t child : QELAXPControl::treeChildren(r, size)) {
        EXPECT_EQ(QELAXPControl::treeParent(child), r) << "size " << size;
        reached.insert(child);
      }
    }
    EXPECT_EQ(static_cast<int32_t>(reached.size()), size - 1) << "size " << size;
    for (int32_t r = 1; r < size; ++r) EXPECT_EQ(reached.count(r), 1u) << "size " << size;
  }
}

// The environment variables that tell launchers apart, set for one case
// and put back as they were.
class QELAXLauncherEnvironment {
 public:
  QELAXLauncherEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      ivSaved.push_back(value == nullptr ? nullptr : new std::string(value));
      unsetenv(name);
    }
  }
  ~QELAXLauncherEnvironment() {
    for (size_t i = 0; i < ivSaved.size(); ++i) {
      if (ivSaved[i] == nullptr) {
        unsetenv(kNames[i]);
      } else {
        setenv(kNames[i], ivSaved[i]->c_str(), 1);
        delete ivSaved[i];
      }
    }
  }
  static constexpr const char* kNames[] = {"PMI_FD", "PMI_RANK", "PMI_SIZE", "PMI_JOBID",
                                          "MPI_LOCALNRANKS", "MPI_LOCALRANKID"};

 private:
  std::vector<std::string*> ivSaved;
};

// The abort request goes only to MPICH's process manager (hydra), which
// gives its processes MPI_LOCALNRANKS and MPI_LOCALRANKID beside PMI_FD;
// Slurm's srun sets PMI_FD too but reads another protocol there.
TEST(QELAXPControlLauncher, OnlyHydrasConnectionTakesTheAbortRequest) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const std::string socketFd = std::to_string(sockets[0]);
  const std::string pipeFd = std::to_string(pipeEnds[1]);
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> variables;
    int expected;
  } cases[] = {
      {"hydra", {{"PMI_FD", socketFd}, {"PMI_RANK", "0"}, {"PMI_SIZE", "2"},
                 {"MPI_LOCALNRANKS", "2"}, {"MPI_LOCALRANKID", "0"}}, sockets[0]},
      {"srun --mpi=pmi2", {{"PMI_FD", socketFd}, {"PMI_RANK", "0"}, {"PMI_SIZE", "2"},
                           {"PMI_JOBID", "7.0"}}, -1},
      {"hydra, not a socket", {{"PMI_FD", pipeFd}, {"PMI_RANK", "0"}, {"PMI_SIZE", "1"},
                               {"MPI_LOCALNRANKS", "1"}, {"MPI_LOCALRANKID", "0"}}, -1},
      {"hydra, no number", {{"PMI_FD", socketFd + "x"}, {"PMI_RANK", "0"}, {"PMI_SIZE", "1"},
                            {"MPI_LOCALNRANKS", "1"}, {"MPI_LOCALRANKID", "0"}}, -1},
      {"hydra without a descriptor", {{"PMI_RANK", "0"}, {"PMI_SIZE", "1"},
                                      {"MPI_LOCALNRANKS", "1"}, {"MPI_LOCALRANKID", "0"}}, -1},
      {"hydra's variables without a rank", {{"PMI_FD", socketFd}, {"MPI_LOCALNRANKS", "1"},
                                            {"MPI_LOCALRANKID", "0"}}, -1},
      {"no launcher", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELAXLauncherEnvironment environment;
    for (const auto& variable : c.variables) setenv(variable.first, variable.second.c_str(), 1);
    EXPECT_EQ(QELAXPControl::abortRequestDescriptor(), c.expected);
  }
  for (int fd : {sockets[0], sockets[1], pipeEnds[0], pipeEnds[1]}) close(fd);
}

// The request is one line with the status's low byte. It never waits: a
// connection that takes nothing more, or whose other end is gone, gives
// false at once (and no SIGPIPE).
TEST(QELAXPControlLauncher, TheAbortRequestIsOneLineSentWithoutWaiting) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  for (const auto& c : std::vector<std::pair<int32_t, std::string>>{
           {143, "cmd=abort exitcode=143\n"}, {130, "cmd=abort exitcode=130\n"},
           {0, "cmd=abort exitcode=0\n"}, {256 + 99, "cmd=abort exitcode=99\n"}}) {
    SCOPED_TRACE(c.first);
    EXPECT_TRUE(QELAXPControl::sendAbortRequest(sockets[0], c.first));
    char line[64] = {};
    EXPECT_EQ(read(sockets[1], line, sizeof(line) - 1), ssize_t(c.second.size()));
    EXPECT_EQ(std::string(line), c.second);
  }
  // Filled up: nobody reads the other end.
  const std::string block(4096, 'x');
  while (send(sockets[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  EXPECT_FALSE(QELAXPControl::sendAbortRequest(sockets[0], 143));
  close(sockets[1]);
  EXPECT_FALSE(QELAXPControl::sendAbortRequest(sockets[0], 143));
  close(sockets[0]);
}

// After its request the process waits for the job's end, which a proxy
// gone without ending the process never brings: its connection, hung up,
// ends the wait instead. A socket pair stands in for the connection; the
// proxy's end stays open for the whole wait, is closed before it, or is
// closed by another thread while the wait is under way. A closed end ends
// the wait well before its limit, and nothing but the close does: an open
// one keeps it to its limit. The wait nudges the launcher, never more than
// a hundred times a second (each look but the last is followed by a
// hundredth of a second's sleep).
TEST(QELAXPControlLauncher, TheWaitForTheJobsEndEndsWhenTheLauncherHangsUp) {
  using Clock = std::chrono::steady_clock;
  using Milliseconds = std::chrono::milliseconds;
  const struct {
    const char* name;
    int64_t limit;       // of the wait, milliseconds
    int64_t closeAfter;  // milliseconds into the wait; 0: before it, -1: never
  } cases[] = {
      {"open for the whole wait", 300, -1},
      {"closed before the wait", 5000, 0},
      {"closed during the wait", 5000, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    // As in the process: the request is sent first, and a proxy that goes
    // leaves it unread.
    ASSERT_TRUE(QELAXPControl::sendAbortRequest(sockets[0], 143));
    std::atomic<int> nudges{0};
    std::atomic<bool> waitEnded{false};
    std::atomic<bool> closed{false};
    auto closeProxysEnd = [&] {
      closed.store(true);
      close(sockets[1]);
    };
    if (c.closeAfter == 0) closeProxysEnd();
    std::thread closer;
    if (c.closeAfter > 0) {
      // Counted from the wait's second nudge, once it has looked and gone
      // on waiting, so that neither a slow start of the wait nor a wait
      // held back after its first nudge can put the close before that look.
      closer = std::thread([&] {
        while (nudges.load() < 2 && !waitEnded.load()) {
          std::this_thread::sleep_for(Milliseconds(1));
        }
        std::this_thread::sleep_for(Milliseconds(c.closeAfter));
        closeProxysEnd();
      });
    }
    const Clock::time_point start = Clock::now();
    QELAXPControl::awaitLauncherHangUp(sockets[0], c.limit, [&] { ++nudges; });
    const int64_t waited =
        std::chrono::duration_cast<Milliseconds>(Clock::now() - start).count();
    const bool closedByThen = closed.load();
    waitEnded.store(true);
    if (closer.joinable()) closer.join();
    if (c.closeAfter < 0) {
      // The wait reads its clock in whole milliseconds: it may end up to
      // one short of its limit.
      EXPECT_GE(waited, c.limit - 1);
      EXPECT_GE(nudges.load(), 2);
      close(sockets[1]);
    } else {
      EXPECT_TRUE(closedByThen);
      EXPECT_LT(waited, c.limit / 2);
      EXPECT_GE(nudges.load(), c.closeAfter > 0 ? 2 : 1);
    }
    EXPECT_LE(nudges.load(), waited / 10 + 1);
    close(sockets[0]);
  }
}

// The proxy that stopped serving shows the kernel's wait for its children,
// under the name the kernel gives it: plain, or a copy the compiler made
// and named with a suffix (this kernel shows other functions so, such as
// poll_schedule_timeout.constprop.0). Names that only begin alike are
// other waits.
TEST(QELAXPControlProxy, AWaitChannelNamesTheWaitForChildrenAlsoAsACompilersCopy) {
  const struct {
    const char* text;
    bool waits;
  } cases[] = {{"do_wait", true},
               {"do_wait.isra.0", true},
               {"do_wait.constprop.0", true},
               {"do_wait.part.0", true},
               {"do_wait.cold", true},
               {"do_waitid", false},
               {"do_wait_thread", false},
               {"do_wait_pid", false},
               {"do_wai", false},
               {"xdo_wait", false},
               {"kernel_wait4", false},
               {"poll_schedule_timeout.constprop.0", false},
               {"hrtimer_nanosleep", false},
               {"0", false},
               {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(QELAXPControl::namesWaitForChildren(c.text, std::strlen(c.text)), c.waits) << c.text;
  }
  // Only the bytes read count: a longer name cut to the prefix is not it.
  EXPECT_FALSE(QELAXPControl::namesWaitForChildren("do_wait", 6));
}

// The caught signals of a process whose user is in many groups: its status
// holds them pages down, after a long Groups line. A process of our own
// catches SIGALRM, ignores SIGUSR1 and leaves SIGUSR2 as it was; it takes
// 2000 supplementary groups (about 10 KiB of status before the line) and
// more, five bytes a group, so that the line falls at every place within
// the pieces the file is read in; and none. Each time the test checks
// that the line stands where it says. Needs root, for setgroups.
TEST(QELAXPControlProxy, TheCaughtSignalsAreReadWhereverTheStatusHoldsThem) {
  if (geteuid() != 0) GTEST_SKIP() << "setgroups needs root";
  std::vector<int> counts = {0};
  for (int count = 2000; count <= 2110; ++count) counts.push_back(count);
  std::vector<gid_t> groups;
  for (int g = 1; g <= counts.back(); ++g) groups.push_back(gid_t(100000 + g));
  int ask[2];
  int told[2];
  ASSERT_EQ(pipe(ask), 0);
  ASSERT_EQ(pipe(told), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ask[1]);
    close(told[0]);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, nullptr);
    signal(SIGUSR1, SIG_IGN);
    for (int count; read(ask[0], &count, sizeof(count)) == ssize_t(sizeof(count));) {
      const char done = setgroups(size_t(count), groups.data()) == 0 ? 'y' : 'n';
      if (write(told[1], &done, 1) != 1) break;
    }
    _exit(0);
  }
  close(ask[0]);
  close(told[1]);
  const std::string status = "/proc/" + std::to_string(child) + "/status";
  for (int count : counts) {
    SCOPED_TRACE(std::to_string(count) + " supplementary groups");
    char done = 0;
    ASSERT_EQ(write(ask[1], &count, sizeof(count)), ssize_t(sizeof(count)));
    ASSERT_EQ(read(told[0], &done, 1), 1);
    ASSERT_EQ(done, 'y');
    std::ostringstream text;
    text << std::ifstream(status).rdbuf();
    const size_t at = text.str().find("\nSigCgt:");
    ASSERT_NE(at, std::string::npos);
    if (count >= 2000) {
      ASSERT_GT(at, 4096u * 2);
    }
    EXPECT_TRUE(QELAXPControl::catchesSignal(child, SIGALRM));
    EXPECT_FALSE(QELAXPControl::catchesSignal(child, SIGUSR1));
    EXPECT_FALSE(QELAXPControl::catchesSignal(child, SIGUSR2));
  }
  close(ask[1]);
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  close(told[0]);
  // A process that is gone catches nothing.
  EXPECT_FALSE(QELAXPControl::catchesSignal(child, SIGALRM));
}

// A received length or count that cannot be right ends the job: the
// protocol error line, the terminating lines, status 99, and the peer that
// waits in a receive does not keep the job alive.
TEST(QELAXPControlJob, BrokenPeerIsAProtocolError) {
  for (const char* mode :
       {"badlength", "shortchunk", "badcount", "rowmismatch", "longsums", "shortsums"}) {
    SCOPED_TRACE(mode);
    QELAXSpawnResult run = qelaxSpawn(driverCommand(2, mode));
    EXPECT_EQ(run.status, 99) << run.output;
    EXPECT_NE(run.output.find("Error;|2308;|QELAXPControl::"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("protocol error"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Terminating VORN"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Log;|0;|Ill termination of nuvexec;|LogEnd"), std::string::npos)
        << run.output;
  }
}

// A message that MPI fails to move (here: to or from a rank the job does
// not have) comes back from MPI and ends the run with error 2308 and MPI's
// reason, instead of MPI ending the job by itself with its own status and
// no error line.
TEST(QELAXPControlJob, AMessageMPIFailsToMoveIsError2308WithMPIsReason) {
  for (const char* mode : {"badsend", "badreceive"}) {
    for (int processes : {1, 2}) {
      SCOPED_TRACE(std::string(mode) + " -n " + std::to_string(processes));
      const QELAXSpawnResult run = qelaxSpawn(driverCommand(processes, mode));
      EXPECT_EQ(run.status, 99) << run.output;
      const std::string line =
          std::string("Error;|2308;|QELAXPControl::") +
          (std::string(mode) == "badsend" ? "sendStream;|MPI could not send to rank "
                                          : "receiveStream;|MPI could not receive from rank ") +
          std::to_string(processes) + " (Invalid rank";
      EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("Log;|0;|Ill termination of nuvexec;|LogEnd"), std::string::npos)
          << run.output;
      EXPECT_LT(run.seconds, 30.0);
    }
  }
}

// A worker that ends with a terminating report (status 1) or an exception
// (status 99) while the others wait for it ends the whole job with that
// status, after its lines.
TEST(QELAXPControlJob, WorkerEndingEndsTheJob) {
  QELAXSpawnResult exit1 = qelaxSpawn(driverCommand(3, "exit1"));
  EXPECT_EQ(exit1.status, 1) << exit1.output;
  EXPECT_NE(exit1.output.find("Error;|4602;|worker gives up;|ErrorEnd"), std::string::npos)
      << exit1.output;

  QELAXSpawnResult exit99 = qelaxSpawn(driverCommand(3, "exit99"));
  EXPECT_EQ(exit99.status, 99) << exit99.output;
  EXPECT_NE(exit99.output.find("Log;|0;|Ill termination of nuvexec;|LogEnd"), std::string::npos)
      << exit99.output;
}

TEST(QELAXPControlJob, OnlyRankZeroPrintsTheProcessorLine) {
  QELAXSpawnResult run = qelaxSpawn(driverCommand(3, "tree"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(qelaxCountOccurrences(run.output, "There are 3 processors for this job\n"), 1)
      << run.output;
  EXPECT_EQ(qelaxCountOccurrences(run.output, "There are"), 1) << run.output;
  EXPECT_EQ(qelaxCountOccurrences(run.output, "PASS tree rank"), 3) << run.output;
}

}  // namespace
