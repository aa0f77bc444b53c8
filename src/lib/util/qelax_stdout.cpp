// Whole texts to standard output in one write; see qelax_stdout.h.
#include "qelax_stdout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

void qelaxWriteWholeText(const char* text, size_t size) {
  std::cout.flush();
  std::fflush(stdout);
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, text, size);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    text += written;
    size -= static_cast<size_t>(written);
  }
}
