// Runs a piece of code in a forked child and hands back what it wrote to
// standard error and how it ended, byte for byte. For the tests of paths
// that end the process (the graph and array library's failed checks),
// where a death test's regular expression would be too loose. The child
// is killed by an alarm when it runs longer than the limit (a guard
// against a hang, the tests' wait limit by default); it runs in a process
// group of its own, which is ended with it, so that nothing it started
// outlives it.
#ifndef QELAX_CHILDRUN_H
#define QELAX_CHILDRUN_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "qelax_spawn.h"

struct QELAXChildResult {
  int status = -1;      // exit status, or -1 when the child did not exit
  std::string error;    // everything written to standard error
};

// f runs in the child with its standard error going to a pipe; when f
// returns, the child ends with status 0.
template <class F>
QELAXChildResult qelaxRunInChild(F f, unsigned limitSeconds = kQELAXWaitLimitSeconds) {
  QELAXChildResult result;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    setpgid(0, 0);
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    alarm(limitSeconds);
    f();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof(buffer))) != 0) {
    if (n > 0) result.error.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  close(fds[0]);
  // The child's end is awaited without reaping it: until it is reaped its
  // number, and with it the group's, cannot pass to another process, so
  // the kill reaches only what the child left behind in its group.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  return result;
}

#endif
