// What a test can see of the processes it started, without any privilege:
// the bytes that wait unread in a Unix socket that a process holds, as the
// kernel's socket diagnostics show them, the abstract addresses that its
// sockets are bound to, and whether a sleeping process's
// wait channel is named. Each comes with a probe on a process or socket of
// the test's own, so that a test that watches for such a moment finds out
// before its job starts whether this machine can show it, and is skipped
// with the reason where it cannot. Also a folder beside the test binary
// in which a test's own programs can be run, where the temporary folder
// may be on a mount that forbids it.
//
// The copy of another process's descriptor that would show the same
// bytes (pidfd_getfd) needs the right to trace that process, which a
// container's default profile refuses; socket diagnostics need none.
//
// Users: the diffusion's run-safety tests of a stop that reaches mpiexec
// before its proxy starts the processes, and of the word that a job ends,
// which its master takes from its own processes alone (the abstract
// address that the master listens on, below).
#ifndef QELAX_PROCWATCH_H
#define QELAX_PROCWATCH_H

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "qelax_processes.h"
#include "qelax_spawn.h"

// The bytes waiting unread in the Unix socket with inode `inode`, as
// NETLINK_SOCK_DIAG shows them (for a connected stream socket, what its
// reader has not yet read); -1 where the kernel does not show it (no such
// socket, no diagnostics for Unix sockets), with errno set.
inline long qelaxUnixSocketUnreadBytes(unsigned long inode) {
  const int diag = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return -1;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = ~0u;
  ask.request.udiag_ino = static_cast<__u32>(inode);
  ask.request.udiag_show = UDIAG_SHOW_RQLEN;
  // No cookie: the socket is looked up by its inode alone.
  ask.request.udiag_cookie[0] = ask.request.udiag_cookie[1] = ~0u;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  long bytes = -1;
  alignas(nlmsghdr) char answer[8192];
  // The kernel answers within the send, so the answer is read without
  // waiting: a kernel that gave none must not hang the test.
  if (sendto(diag, &ask, sizeof(ask), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) == ssize_t(sizeof(ask))) {
    const ssize_t n = recv(diag, answer, sizeof(answer), MSG_DONTWAIT);
    const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (n >= ssize_t(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
        header->nlmsg_len <= size_t(n)) {
      if (header->nlmsg_type == NLMSG_ERROR) {
        errno = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
      } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
        const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
        int length = int(header->nlmsg_len) - int(NLMSG_LENGTH(sizeof(*message)));
        const rtattr* attribute = reinterpret_cast<const rtattr*>(message + 1);
        for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
          if (attribute->rta_type == UNIX_DIAG_RQLEN) {
            unix_diag_rqlen queues;
            std::memcpy(&queues, RTA_DATA(attribute), sizeof(queues));
            bytes = long(queues.udiag_rqueue);
          }
        }
        if (bytes < 0) errno = ENODATA;
      }
    } else if (n >= 0) {
      errno = EPROTO;
    }
  }
  const int saved = errno;
  close(diag);
  errno = saved;
  return bytes;
}

// The bytes waiting unread in the Unix socket that process `pid` holds as
// descriptor `fd` (which /proc/PID/fd/FD names socket:[INODE]); -1 where
// it holds no such socket or the kernel does not show it.
inline long qelaxUnreadSocketBytes(pid_t pid, int fd) {
  char target[64];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return -1;
  target[n] = '\0';
  unsigned long inode = 0;
  char end = '\0';
  if (std::sscanf(target, "socket:[%lu%c", &inode, &end) != 2 || end != ']') return -1;
  return qelaxUnixSocketUnreadBytes(inode);
}

// The abstract Unix socket addresses that process `pid` holds bound, by
// their sockets' inodes: each name as /proc/net/unix shows it ("@" for the
// leading zero byte). False with the reason where the table cannot be
// read.
inline bool qelaxAbstractSocketsOf(pid_t pid, std::map<unsigned long, std::string>& bound,
                                   std::string& why) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  if (!std::getline(table, line)) {
    why = "/proc/net/unix cannot be read";
    return false;
  }
  // Num RefCount Protocol Flags Type St Inode Path
  std::map<unsigned long, std::string> named;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string skip;
    unsigned long inode = 0;
    std::string path;
    for (int i = 0; i < 6; ++i) fields >> skip;
    if (fields >> inode >> path && path[0] == '@') named[inode] = path;
  }
  bound.clear();
  std::error_code error;
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    char target[64];
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    char end = '\0';
    if (std::sscanf(target, "socket:[%lu%c", &inode, &end) == 2 && end == ']' &&
        named.count(inode) == 1) {
      bound[inode] = named[inode];
    }
  }
  if (error) {
    why = descriptors + " cannot be read (" + error.message() + ")";
    return false;
  }
  return true;
}

// Whether this machine's kernel shows a Unix socket's unread bytes: five
// bytes written to one end of a socket pair of the test's own must show
// at the other. False with the reason where they do not.
inline bool qelaxSocketQueuesShown(std::string& why) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    why = std::string("no Unix socket pair can be made (") + std::strerror(errno) + ")";
    return false;
  }
  struct stat reader {};
  const bool sent = write(pair[0], "stop!", 5) == 5 && fstat(pair[1], &reader) == 0;
  const long shown = sent ? qelaxUnixSocketUnreadBytes(reader.st_ino) : -1;
  const int error = errno;
  close(pair[0]);
  close(pair[1]);
  if (shown == 5) return true;
  why = "the kernel's socket diagnostics (NETLINK_SOCK_DIAG for Unix sockets) do not show the "
        "unread bytes of a socket here (" +
        (shown < 0 ? std::string(std::strerror(error)) : std::to_string(shown) + " of 5 shown") +
        ")";
  return false;
}

// Whether this machine shows by name where a process sleeps
// (/proc/PID/wchan): a child of the test's own, asleep in poll, must show
// a wait channel that names poll. Kernels without symbol names show 0.
// False with the reason where it does not.
inline bool qelaxWaitChannelsShown(std::string& why) {
  std::fflush(nullptr);
  const pid_t sleeper = fork();
  if (sleeper < 0) {
    why = std::string("no child can be started (") + std::strerror(errno) + ")";
    return false;
  }
  if (sleeper == 0) {
    poll(nullptr, 0, -1);
    _exit(0);
  }
  // Once asleep, it sleeps in poll: it does nothing else.
  const bool asleep = qelaxWaitFor([&] {
    for (const QELAXProcessEntry& p : qelaxProcessTable()) {
      if (p.pid == sleeper) return p.state == 'S';
    }
    return false;
  });
  // /proc shows it asleep as soon as it means to sleep, its wait channel
  // only once the scheduler has taken it off the processor (0 until then,
  // which lasts long only where it was preempted on its way there).
  const std::string path = "/proc/" + std::to_string(sleeper) + "/wchan";
  std::string channel;
  auto namesPoll = [&] {
    channel.clear();
    std::getline(std::ifstream(path), channel);
    return channel.find("poll") != std::string::npos;
  };
  const bool named = asleep && qelaxWaitFor(namesPoll, 2);
  kill(sleeper, SIGKILL);
  while (waitpid(sleeper, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (named) return true;
  why = asleep ? "the kernel does not name where a process sleeps (/proc/PID/wchan of a process "
                 "asleep in poll reads \"" + channel + "\" for 2 s)"
               : "a child of the test's own never fell asleep in poll";
  return false;
}

// A fresh folder beside the running test binary, in the build tree, for
// programs that a test writes and runs (a temporary folder may be on a
// mount that forbids running programs). Removed with what it holds when
// the object goes, after every process still running from it is killed.
class QELAXRunnableFolder {
 public:
  QELAXRunnableFolder() = default;
  QELAXRunnableFolder(const QELAXRunnableFolder&) = delete;
  QELAXRunnableFolder& operator=(const QELAXRunnableFolder&) = delete;
  ~QELAXRunnableFolder() {
    if (ivPath.empty()) return;
    for (pid_t left : qelaxLiveProcessesNamed(ivPath + "/")) kill(left, SIGKILL);
    std::error_code ignored;
    std::filesystem::remove_all(ivPath, ignored);
  }

  // Makes the folder, named after `name`, and runs a script there. False
  // with the reason where that cannot be done.
  bool prepare(const std::string& name, std::string& why) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path binary = fs::read_symlink("/proc/self/exe", error);
    if (error) {
      why = "the test binary's folder is not known (/proc/self/exe: " + error.message() + ")";
      return false;
    }
    std::string pattern = (binary.parent_path() / (name + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      why = "no folder can be made beside the test binary, " + pattern + " (" +
            std::strerror(errno) + ")";
      return false;
    }
    ivPath = pattern;
    const std::string probe = ivPath + "/probe";
    std::ofstream(probe) << "#!/bin/sh\nexit 0\n";
    fs::permissions(probe, fs::perms::owner_all, error);
    const QELAXSpawnResult run = qelaxSpawn("'" + probe + "'");
    fs::remove(probe, error);
    if (run.status != 0) {
      why = "a script cannot be run in " + ivPath + ": " + run.output;
      return false;
    }
    return true;
  }

  const std::string& path() const { return ivPath; }

 private:
  std::string ivPath;
};

#endif
