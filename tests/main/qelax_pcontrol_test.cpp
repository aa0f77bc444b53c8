// The MPI layer: the shape of the binomial tree (pure), the launcher
// connection that takes the abort request (only MPICH's process manager's)
// and the request itself, sent without waiting, and whole jobs of the test
// driver under mpiexec for the failure paths, which must end the job with
// the right status instead of leaving it hanging (the runner ends a job
// that hangs at its limit, with status 124).
// The driver's passing modes run as CTest tests of their own (see
// CMakeLists.txt in this folder).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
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
