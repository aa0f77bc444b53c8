// The append-only and immutable flags of files (chattr +a, +i) for the
// tests of outputs that can be written but not replaced: set on a file,
// and cleared below a folder before the folder is removed (a flagged file
// cannot be removed). Linux only; a file system or a process that cannot
// set the flags makes the setter answer false (the test is then skipped).
#ifndef QELAX_FILEFLAGS_H
#define QELAX_FILEFLAGS_H

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

// Adds (set) or removes flags (FS_APPEND_FL, FS_IMMUTABLE_FL) of a regular
// file or a folder. False when they cannot be changed.
inline bool qelaxChangeFileFlags(const std::string& path, int flags, bool set) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int current = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
  if (ok) {
    const int wanted = set ? (current | flags) : (current & ~flags);
    ok = wanted == current || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
  }
  ::close(fd);
  return ok;
}

// Clears both flags of everything below the folder and of the folder.
inline void qelaxClearFileFlags(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(dir, error)) return;
  const int flags = FS_APPEND_FL | FS_IMMUTABLE_FL;
  qelaxChangeFileFlags(dir, flags, false);
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (fs::is_regular_file(status) || fs::is_directory(status)) {
      qelaxChangeFileFlags(it->path().string(), flags, false);
    }
  }
}

#endif
