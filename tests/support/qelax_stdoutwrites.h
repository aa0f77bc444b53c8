// The writes a piece of code makes to standard output, one string per
// write call: standard output is pointed at one end of a sequenced-packet
// socket, which keeps the boundaries of the writes, while a thread reads
// the other end. Meanwhile stdout is line-buffered, as the program sets it
// up under MPI, so that text written line by line shows as several writes.
// Users: the tests of the whole-text output (tests/util) and
// of the report lines (tests/vorn-common).
#ifndef QELAX_STDOUTWRITES_H
#define QELAX_STDOUTWRITES_H

#include <stdio_ext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

// Runs body with standard output captured; returns its writes in order (an
// empty list when the socket cannot be made). Output pending before the
// call is flushed to the real standard output first.
inline std::vector<std::string> qelaxStdoutWrites(const std::function<void()>& body) {
  std::vector<std::string> writes;
  std::cout.flush();
  std::fflush(stdout);
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) return writes;
  // A write larger than the send buffer would be refused as a whole.
  const int room = 1 << 20;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
  const int saved = dup(STDOUT_FILENO);
  dup2(ends[0], STDOUT_FILENO);
  const bool lineBuffered = __flbf(stdout) != 0;
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::thread reader([&]() {
    std::vector<char> buffer(size_t(4) << 20);
    for (;;) {
      const ssize_t n = recv(ends[1], buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      writes.emplace_back(buffer.data(), size_t(n));
    }
  });
  body();
  std::cout.flush();
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, lineBuffered ? _IOLBF : _IOFBF, BUFSIZ);
  // The last descriptor of the writing end closes: the reader sees the end.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(ends[0]);
  reader.join();
  close(ends[1]);
  return writes;
}

#endif
