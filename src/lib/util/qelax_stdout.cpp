// Whole texts to standard output in one write; see qelax_stdout.h.
#include "qelax_stdout.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>

namespace {
// The error number of the first whole text that did not reach standard
// output; 0 while none failed.
std::atomic<int> gFirstError{0};

void keepError(int error) {
  int none = 0;
  gFirstError.compare_exchange_strong(none, error != 0 ? error : EIO);
}
}  // namespace

void qelaxWriteWholeText(const char* text, size_t size) {
  std::cout.flush();
  errno = 0;
  if (std::fflush(stdout) != 0) keepError(errno);
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, text, size);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      keepError(written < 0 ? errno : EIO);
      return;
    }
    text += written;
    size -= static_cast<size_t>(written);
  }
}

int qelaxStandardOutputError() {
  std::cout.flush();
  errno = 0;
  if (std::fflush(stdout) != 0) keepError(errno);
  if (std::ferror(stdout) || std::cout.bad()) keepError(EIO);
  return gFirstError.load();
}
