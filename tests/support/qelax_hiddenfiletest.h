// Helpers for the tests of hidden temporary files and their cleanup: a
// file's time set back as that of a file left a while ago, a folder's
// names, the cleanup's removals collected, and the opens of a folder's
// entries counted (inotify), to tell what the cleanup opened and how often
// it read the folder.
#ifndef QELAX_HIDDENFILETEST_H
#define QELAX_HIDDENFILETEST_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qelax_hiddenfiles.h"

// Sets a file's time of last change `seconds` from now.
inline void qelaxSetFileTime(const std::string& name, time_t seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
}

// An hour back: as a file left by a run that ended a while ago.
inline void qelaxMakeOld(const std::string& name) { qelaxSetFileTime(name, -3600); }

// An hour ahead: a file that counts as new however long the test takes to
// come to the cleanup (a busy machine).
inline void qelaxMakeNew(const std::string& name) { qelaxSetFileTime(name, 3600); }

// The names in a folder (hidden ones included), sorted.
inline std::vector<std::string> qelaxNamesIn(const std::string& folder) {
  std::vector<std::string> all;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    all.push_back(entry.path().filename().string());
  }
  std::sort(all.begin(), all.end());
  return all;
}

// What QELAXHiddenFiles::removeAbandoned removed beside the files (each
// its own resolved name), in the order it said it; the new empty files it
// left go to `left` where one is given.
inline std::vector<QELAXHiddenFiles::Removed> qelaxRemoveAbandoned(
    const std::vector<std::string>& files,
    std::vector<QELAXHiddenFiles::NewFile>* left = nullptr) {
  std::vector<QELAXHiddenFiles::Removed> removed;
  const std::vector<QELAXHiddenFiles::NewFile> found = QELAXHiddenFiles::removeAbandoned(
      files, [&](const QELAXHiddenFiles::Removed& file) { removed.push_back(file); });
  if (left != nullptr) *left = found;
  return removed;
}

// Counts the opens in a folder while it lives: of each entry by its name,
// and of the folder itself under "". The closes are watched too, since
// inotify folds an event into the same one unread before it: two opens in
// a row would count as one.
class QELAXOpenCounter {
 public:
  explicit QELAXOpenCounter(const std::string& folder)
      : ivFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(ivFd, 0);
    EXPECT_GE(inotify_add_watch(ivFd, folder.c_str(), IN_OPEN | IN_CLOSE), 0) << folder;
  }
  ~QELAXOpenCounter() { close(ivFd); }
  QELAXOpenCounter(const QELAXOpenCounter&) = delete;
  QELAXOpenCounter& operator=(const QELAXOpenCounter&) = delete;

  // The opens since the last call. Every event is queued by the time the
  // open returns, so nothing is waited for.
  std::map<std::string, int> opens() {
    std::map<std::string, int> counted;
    alignas(struct inotify_event) char buffer[1 << 16];
    for (;;) {
      const ssize_t n = read(ivFd, buffer, sizeof(buffer));
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0) {
          ++counted[event->len > 0 ? std::string(event->name) : std::string()];
        }
        at += ssize_t(sizeof(struct inotify_event) + event->len);
      }
    }
    return counted;
  }

 private:
  int ivFd;
};

#endif
