// Runs a command line in a shell for the tests that start whole programs
// (nuvexec, the MPI test driver under mpiexec): its standard output and
// error, exit status and the seconds it took. Every command runs under
// `timeout`, so a job that hangs fails its test instead of the suite.
#ifndef QELAX_SPAWN_H
#define QELAX_SPAWN_H

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

struct QELAXSpawnResult {
  int status = -1;       // exit status, or -1 when the command did not exit
  std::string output;    // standard output and error, interleaved
  double seconds = 0.0;  // wall time
};

// Runs `timeout <limit> <command>` with standard error joined to standard
// output. A hung command is killed after limitSeconds (status 124).
inline QELAXSpawnResult qelaxSpawn(const std::string& command, int limitSeconds = 60) {
  QELAXSpawnResult result;
  const std::string line =
      "timeout -k 5 " + std::to_string(limitSeconds) + " " + command + " 2>&1";
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int raw = pclose(pipe);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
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
