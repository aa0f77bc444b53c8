// Runs whole programs for the tests (nuvexec, the test drivers, mpiexec
// jobs): a shell command line, its standard output and error, exit status
// and the seconds it took.
//
// Every command runs in a process group of its own under a time limit. A
// command that passes its limit is ended together with every process it
// started: its group, and every process below it by parent links, which
// also finds those that left the group (MPICH's process manager puts its
// proxy and each process of the job in a session of its own). So a job
// that hangs fails its test and leaves nothing running behind it.
//
// Waits for other processes are for a condition (qelaxWaitFor), never for
// a moment, and every limit is a guard against a hang only, so that a
// busy machine does not fail a test.
//
// Users: every test that starts a whole program; qelax_runcases.h for the
// jobs it kills while they write; qelax_childrun.h and the slow-writing
// driver for the wait limit.
#ifndef QELAX_SPAWN_H
#define QELAX_SPAWN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qelax_processes.h"

struct QELAXSpawnResult {
  int status = -1;       // exit status; 124 after the time limit; -1 when killed
  std::string output;    // standard output and error, interleaved
  double seconds = 0.0;  // wall time
};

// The status a command gets when it passes its time limit (as `timeout`
// gives it).
constexpr int kQELAXTimedOutStatus = 124;

// How long a test waits for other processes to reach a state (a run a
// step, a job's processes their programs or their end) before it gives
// up: a guard against a hang only, far beyond what a healthy run takes on
// a busy machine (a job of under a second alone has taken four minutes,
// and a network of six seconds' making over five, where the whole suite
// shared a machine of two cores), as a test of a single job gets from
// CTest (NUV_JOB_TIMEOUT) and the recipes' tests wait (WAIT_LIMIT).
constexpr int kQELAXWaitLimitSeconds = 900;

// Checks condition until it holds, for at most limitSeconds; whether it
// held.
template <class Condition>
bool qelaxWaitFor(Condition condition, int limitSeconds = kQELAXWaitLimitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

// Starts `sh -c command` in a new process group led by the returned
// process (-1 when it cannot start). With outputFd >= 0, the command's
// standard output and error go to it.
inline pid_t qelaxStartCommand(const std::string& command, int outputFd = -1) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) {
    // Set on both sides, so that the group exists whichever runs first.
    if (pid > 0) setpgid(pid, pid);
    return pid;
  }
  setpgid(0, 0);
  if (outputFd >= 0) {
    dup2(outputFd, 1);
    dup2(outputFd, 2);
  }
  execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// The command line of a process as /proc shows it: its arguments, each
// ended by a NUL byte (empty once it is gone, and for a zombie). Read with
// plain reads: a process may end between the open and the read, which
// then fails (ESRCH), and a stream buffer would throw there.
inline std::string qelaxCommandLineOf(pid_t pid) {
  std::string line;
  const int fd = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      line.append(buffer, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return line;
}

// The command line (as qelaxCommandLineOf gives it) of a process that runs
// these arguments.
inline std::string qelaxCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += arg + '\0';
  return line;
}

// The live processes (zombies left out) whose command line holds needle;
// a test's own runs are told apart from the machine's by a name that only
// they carry (a file of the test's folder, say). Between its fork and its
// exec a process still shows its parent's command line: a process that
// starts others can be counted twice for a moment. A test that counts
// processes waits first until each runs what it is meant to
// (qelaxCommandLineOf).
inline std::vector<pid_t> qelaxLiveProcessesNamed(const std::string& needle) {
  std::vector<pid_t> found;
  for (const QELAXProcessEntry& p : qelaxProcessTable()) {
    if (p.state == 'Z' || p.pid == getpid()) continue;
    if (qelaxCommandLineOf(p.pid).find(needle) != std::string::npos) found.push_back(p.pid);
  }
  return found;
}

// root, the members of root's process group, and every process below any
// of them by parent links.
inline std::set<pid_t> qelaxProcessesOf(pid_t root) {
  const std::vector<QELAXProcessEntry> table = qelaxProcessTable();
  std::multimap<pid_t, pid_t> children;
  std::set<pid_t> found{root};
  std::vector<pid_t> todo{root};
  for (const QELAXProcessEntry& p : table) {
    children.emplace(p.parent, p.pid);
    if (p.group == root && found.insert(p.pid).second) todo.push_back(p.pid);
  }
  while (!todo.empty()) {
    const pid_t at = todo.back();
    todo.pop_back();
    const auto range = children.equal_range(at);
    for (auto it = range.first; it != range.second; ++it) {
      if (found.insert(it->second).second) todo.push_back(it->second);
    }
  }
  return found;
}

// Ends root (a command from qelaxStartCommand) and every process of it
// (qelaxProcessesOf). They are all stopped first, until no new one shows
// up, so that none can start another or lose its parent link (and with it
// the way to find its children) before all are killed.
inline void qelaxEndCommandTree(pid_t root) {
  std::set<pid_t> stopped;
  for (int round = 0; round < 100; ++round) {
    bool more = false;
    for (pid_t pid : qelaxProcessesOf(root)) {
      if (stopped.insert(pid).second) {
        kill(pid, SIGSTOP);
        more = true;
      }
    }
    if (!more) break;
  }
  kill(-root, SIGKILL);
  for (pid_t pid : stopped) kill(pid, SIGKILL);
  // A kill takes effect once the process is next scheduled, which on a
  // busy machine may take a while: returns once none of them runs (gone,
  // or a zombie for its parent to reap), or past the wait limit.
  qelaxWaitFor([&] {
    for (const QELAXProcessEntry& p : qelaxProcessTable()) {
      if (p.state != 'Z' && stopped.count(p.pid) == 1) return false;
    }
    return true;
  });
}

// Waits for pid until the deadline without blocking past it; true with its
// wait status when it ended. A process that cannot be waited for (no such
// child) gives a status that is no exit (-1 from qelaxExitStatus): how it
// ended is unknown, and must not pass for success.
inline bool qelaxWaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline,
                           int& raw) {
  std::chrono::milliseconds pause(1);
  for (;;) {
    const pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      raw = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

// The exit status of a wait status, -1 when the process did not exit.
inline int qelaxExitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// Ends a command from qelaxStartCommand that passed its time limit, with
// every process it started, and reaps it (not before: until then its
// number, and its group's, cannot pass to another process). Returns
// kQELAXTimedOutStatus.
inline int qelaxEndTimedOutCommand(pid_t pid) {
  qelaxEndCommandTree(pid);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return kQELAXTimedOutStatus;
}

// Waits until the deadline for a command from qelaxStartCommand; past it
// ends it (qelaxEndTimedOutCommand). Returns its exit status,
// kQELAXTimedOutStatus after the deadline, -1 when it was killed otherwise.
inline int qelaxWaitCommandUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int raw = 0;
  if (qelaxWaitUntil(pid, deadline, raw)) return qelaxExitStatus(raw);
  return qelaxEndTimedOutCommand(pid);
}

// qelaxWaitCommandUntil with a limit of limitSeconds from now.
inline int qelaxWaitCommand(pid_t pid, int limitSeconds) {
  return qelaxWaitCommandUntil(
      pid, std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds));
}

// Runs `sh -c command` (standard error joined to standard output) for at
// most limitSeconds; a command that hangs is ended with every process it
// started, and gets kQELAXTimedOutStatus. The limit is a guard against a
// hang only: a healthy run stays far below it on a busy machine.
inline QELAXSpawnResult qelaxSpawn(const std::string& command,
                                   int limitSeconds = kQELAXWaitLimitSeconds) {
  QELAXSpawnResult result;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(limitSeconds);
  // Neither end is inherited as it is: the command gets the write end as
  // its standard output and error only.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = qelaxStartCommand(command, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd ready{fds[0], POLLIN, 0};
    const int polled = poll(&ready, 1, int(left.count()));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n > 0) {
      result.output.append(buffer, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Output still open at the deadline: the command, or a process it left
  // behind, still runs.
  result.status =
      timedOut ? qelaxEndTimedOutCommand(pid) : qelaxWaitCommandUntil(pid, deadline);
  close(fds[0]);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// How many times needle occurs in haystack.
inline int qelaxCountOccurrences(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

#endif
