// Whole-program runs played as tables of cases (the diffusion's and the
// group analysis's run-safety tests): every case on one and three
// processes in a fresh folder, every file below that folder by content, so
// that a case can show that the run left its inputs byte for byte as they
// were and wrote nothing it should not have (and, where not, which files
// differ and how), and the lines a run printed, in their order.
#ifndef QELAX_RUNCASES_H
#define QELAX_RUNCASES_H

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qelax_fileflags.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"

// Every file below the folder: regular files by content, anything else by
// its kind; named by their paths, or by their names relative to the folder.
inline std::map<std::string, std::string> qelaxSnapshot(const std::string& dir,
                                                        bool relative = false) {
  std::map<std::string, std::string> files;
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name =
        relative ? entry.path().lexically_relative(dir).string() : entry.path().string();
    if (entry.is_symlink()) {
      files[name] = "<link>";
    } else if (entry.is_regular_file()) {
      files[name] = qelaxReadTextFile(entry.path().string());
    } else {
      files[name] = entry.is_directory() ? "<directory>" : "<other>";
    }
  }
  return files;
}

// A piece of a file's text for a message: at most 60 bytes from `at`,
// control characters and other bytes beyond ASCII written as \xHH.
inline std::string qelaxTextExcerpt(const std::string& text, size_t at) {
  std::string shown;
  for (size_t i = at; i < text.size() && i < at + 60; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      shown += hex;
    }
  }
  return (at > 0 ? "..." : "") + shown + (text.size() > at + 60 ? "..." : "");
}

// Whether the files (as qelaxSnapshot gives them) are the ones expected,
// each with its content; where not, the difference: each file gone, each
// file come, and each file changed, with its sizes and both texts from
// their first differing byte.
inline ::testing::AssertionResult qelaxSameFiles(
    const std::map<std::string, std::string>& files,
    const std::map<std::string, std::string>& expected) {
  std::string difference;
  for (const auto& [name, content] : expected) {
    const auto found = files.find(name);
    if (found == files.end()) {
      difference += "\n  gone: " + name;
    } else if (found->second != content) {
      size_t at = 0;
      while (at < content.size() && at < found->second.size() && content[at] == found->second[at]) {
        ++at;
      }
      difference += "\n  changed: " + name + " (" + std::to_string(content.size()) + " -> " +
                    std::to_string(found->second.size()) + " bytes; from byte " +
                    std::to_string(at) + " expected \"" + qelaxTextExcerpt(content, at) +
                    "\", found \"" + qelaxTextExcerpt(found->second, at) + "\")";
    }
  }
  for (const auto& entry : files) {
    if (expected.count(entry.first) == 0) {
      difference += "\n  come: " + entry.first + " (" + std::to_string(entry.second.size()) +
                    " bytes: \"" + qelaxTextExcerpt(entry.second, 0) + "\")";
    }
  }
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the files are not the ones expected:" << difference;
}

// Waits until the slow driver's master writes (it then names itself in
// `markers`/writing); where it does not in time, ends the job and fails
// with the job's output so far, read from `log`.
inline ::testing::AssertionResult qelaxAwaitWriting(pid_t job, const std::string& markers,
                                                    const std::string& log) {
  if (qelaxWaitFor([&] { return std::filesystem::exists(markers + "/writing"); })) {
    return ::testing::AssertionSuccess();
  }
  qelaxEndTimedOutCommand(job);
  return ::testing::AssertionFailure() << "the job's master did not start writing:\n"
                                       << qelaxReadTextFile(log);
}

// A worker of a job run by the slow driver, once its master has written
// its process number into `markers`/writing: any other process that
// entered `markers`/pids; 0 where there is none.
inline pid_t qelaxAWorkerOf(const std::string& markers) {
  const pid_t master = pid_t(std::stol(qelaxReadTextFile(markers + "/writing")));
  for (const auto& entry : std::filesystem::directory_iterator(markers + "/pids")) {
    const pid_t pid = pid_t(std::stol(entry.path().filename().string()));
    if (pid != master) return pid;
  }
  return 0;
}

// Sends `signal` to a worker of the slow driver's job (qelaxAWorkerOf) and
// waits until no claim is left in `folder`: the master gives them up at
// the worker's word while it is held in its writing. Where either fails,
// ends the job and says why.
inline ::testing::AssertionResult qelaxStopAWorkerUntilClaimsGo(pid_t job, const std::string& markers,
                                                                const std::string& folder,
                                                                int signal,
                                                                const std::string& log) {
  const pid_t worker = qelaxAWorkerOf(markers);
  if (worker <= 0 || kill(worker, signal) != 0) {
    qelaxEndTimedOutCommand(job);
    return ::testing::AssertionFailure() << "no worker to stop";
  }
  if (qelaxWaitFor([&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          if (entry.path().filename().string().find(".nuvexec-job-") != std::string::npos) {
            return false;
          }
        }
        return true;
      })) {
    return ::testing::AssertionSuccess();
  }
  qelaxEndTimedOutCommand(job);
  return ::testing::AssertionFailure() << "the master's claims stayed:\n" << qelaxReadTextFile(log);
}

// Whether a job ended by a termination signal as it should: mpiexec's
// status 128 + the signal, no process's success line, and `lines`
// processes' line that the signal ended them.
inline ::testing::AssertionResult qelaxEndedBySignal(int status, const std::string& output,
                                                     const char* name, int signal, int lines) {
  const std::string line = std::string("nuvexec: ended by ") + name + " (status " +
                           std::to_string(128 + signal) + "); the run did not complete\n";
  if (status == 128 + signal && output.find("Terminated Successfully") == std::string::npos &&
      qelaxCountOccurrences(output, line) == lines) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "status " << status << ", " << qelaxCountOccurrences(output, line) << " of " << lines
         << " lines \"" << line.substr(0, line.size() - 1) << "\":\n"
         << output;
}

// Plays body(case, processes) for every case (a struct with a `name`) on
// one and on three processes, each time in the folder `dir` made afresh
// and empty, under a trace that names the case and the process count; a
// fatal failure ends the table.
template <class Case, class Body>
void qelaxForEachCaseRun(const std::vector<Case>& cases, const std::string& dir, Body body) {
  for (const Case& c : cases) {
    for (int processes : {1, 3}) {
      SCOPED_TRACE(c.name + ", -n " + std::to_string(processes));
      qelaxClearFileFlags(dir);
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      body(c, processes);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Expects the lines to occur in the output in this order.
inline void qelaxExpectLinesInOrder(const std::string& output,
                                    const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n---\n" << output;
    at = found + line.size();
  }
}

// Expects the folder's files after a run to be those before it, each with
// the same content, and besides them exactly the files named in `added`.
inline void qelaxExpectOnlyAdded(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after,
                                 const std::set<std::string>& added) {
  for (const auto& [name, content] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " is gone";
    EXPECT_TRUE(found->second == content) << name << " changed";
  }
  for (const auto& entry : after) {
    EXPECT_TRUE(before.count(entry.first) == 1 || added.count(entry.first) == 1)
        << entry.first << " appeared";
  }
  for (const std::string& name : added) {
    EXPECT_TRUE(before.count(name) == 1 || after.count(name) == 1) << name << " is missing";
  }
}

// A job killed while it writes a result: runs `command` (a shell command
// that starts the slow-writing driver with the folder `markers`, which it
// empties first) as qelaxSpawn does; waits until a process of the job
// writes a result file (markers/writing holds that process's pid), kills
// the process that `victim` picks from the writer's pid and the markers
// folder (markers/pids names every process of the job), and waits for the
// job, which must end by itself (the driver's writers wait past the wait
// limit, so a job that the kill does not end is ended at the limit) and
// not with success. Returns the job's output, read from `log` (the file
// the command writes it to). `settings` names the driver's settings files
// to put into the emptied folder (such as "named").
inline std::string qelaxKillWhileWriting(
    const std::string& command, const std::string& markers, const std::string& log,
    const std::function<pid_t(pid_t writer, const std::string& markers)>& victim,
    const std::vector<std::string>& settings = {}) {
  std::filesystem::remove_all(markers);
  std::filesystem::create_directories(markers);
  for (const std::string& setting : settings) std::ofstream(markers + "/" + setting);
  const pid_t job = qelaxStartCommand(command);
  EXPECT_GT(job, 0);
  if (job <= 0) return std::string();
  const ::testing::AssertionResult writing = qelaxAwaitWriting(job, markers, log);
  EXPECT_TRUE(writing);
  if (!writing) return qelaxReadTextFile(log);  // the job is ended already
  const pid_t target = victim(pid_t(std::stol(qelaxReadTextFile(markers + "/writing"))), markers);
  EXPECT_GT(target, 0);
  if (target > 0) {
    EXPECT_EQ(kill(target, SIGKILL), 0);
  }
  const int status = qelaxWaitCommand(job, kQELAXWaitLimitSeconds);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, kQELAXTimedOutStatus) << "the job did not end after the kill";
  std::filesystem::remove_all(markers);
  const std::string output = qelaxReadTextFile(log);
  EXPECT_EQ(output.find("Terminated Successfully"), std::string::npos) << output;
  return output;
}

// The path of the claim that a job at work holds on the output `base` in
// `folder`; "" when there is none.
inline std::string qelaxClaimOf(const std::string& folder, const std::string& base) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("." + base + ".nuvexec-job-", 0) == 0) {
      return entry.path().string();
    }
  }
  return "";
}

// The value of the line `key` of the claim `claim` (its path); "" without.
inline std::string qelaxClaimLine(const std::string& claim, const std::string& key) {
  const std::string text = qelaxReadTextFile(claim);
  const size_t at = text.find("\n" + key + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 3;
  return text.substr(from, text.find('\n', from) - from);
}

// A job B that another job at work refused: status 1, one error, the
// refusal of the output `refused` (its role and name) naming that job as
// `who`, nothing removed, and every process of B (started on the parameter
// file `paramsB`) ended.
inline void qelaxExpectRefusedByJobAtWork(const QELAXSpawnResult& b, const std::string& refused,
                                          const std::string& who, const std::string& paramsB) {
  EXPECT_EQ(b.status, 1) << b.output;
  const std::string title = refused.substr(refused.rfind(' ') + 1);
  EXPECT_NE(b.output.find("Error;|2302;|" + title + ";|QELAXControl::execute: " + refused +
                          " is being written by another job at work (" + who +
                          "); nothing was written;|ErrorEnd\n"),
            std::string::npos)
      << b.output;
  EXPECT_EQ(qelaxCountOccurrences(b.output, "Error;|"), 1) << b.output;
  EXPECT_EQ(b.output.find("Removed "), std::string::npos) << b.output;
  // The launcher's kills take effect as each process is next scheduled.
  EXPECT_TRUE(qelaxWaitFor([&] { return qelaxLiveProcessesNamed(paramsB).empty(); }));
}

#endif
