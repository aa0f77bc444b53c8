// MPI transport and collective trees; see qelax_pcontrol.h.
#define MPICH_SKIP_MPICXX 1
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include "qelax_pcontrol.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/uio.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_hiddenfiles.h"
#include "qelax_jobabort.h"
#include "qelax_mpireason.h"
#include "qelax_processes.h"
#include "qelax_report.h"
#include "qelax_trace.h"

QELAXPControl* qelaxPControl = nullptr;

namespace {

const int kTagLength = 1;
const int kTagChunk = 2;
const int kTagToken = 6;

// Whether lines wait in standard output's or error's pipe (under mpiexec
// both are pipes that the process manager reads).
bool outputsPending() {
  for (int output : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st;
    int bytes = 0;
    if (fstat(output, &st) == 0 && S_ISFIFO(st.st_mode) && ioctl(output, FIONREAD, &bytes) == 0 &&
        bytes > 0) {
      return true;
    }
  }
  return false;
}

// The monotonic clock in milliseconds; a plain system call.
long long monotonicMilliseconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits, a hundredth of a second at a time, until done() or for at most
// `limit` milliseconds; before each look it calls nudge(). Plain system
// calls only (the signal-end hook waits here too).
template <class Done, class Nudge>
void waitUntil(Done done, long long limit, Nudge nudge) {
  const long long start = monotonicMilliseconds();
  for (;;) {
    nudge();
    if (done() || monotonicMilliseconds() - start >= limit) return;
    const struct timespec step = {0, 10000000};
    nanosleep(&step, nullptr);
  }
}

// The process manager stops reading standard output and error once the
// job is aborted: lines still in a pipe would be lost. Waits until both
// pipes are read empty, then a tenth of a second for the manager to pass
// the lines on: at most two seconds in all. nudge() is called before each
// look, for a manager that reads only when woken.
template <class Nudge>
void waitForOutputsToDrain(Nudge nudge) {
  const long long kLimit = 2000;  // milliseconds, the pause included
  const long long kPause = 100;
  waitUntil([] { return !outputsPending(); }, kLimit - kPause, nudge);
  const struct timespec pause = {0, kPause * 1000000};
  nanosleep(&pause, nullptr);
}

void waitForOutputsToDrain() {
  waitForOutputsToDrain([] {});
}

pid_t servingProxy();

// The process below which the job's processes on this host run: the
// launcher's proxy that serves this one, or its parent under another
// launcher.
pid_t jobRoot() {
  const pid_t proxy = servingProxy();
  return proxy > 0 ? proxy : getppid();
}

// The processes below `root` by parent links, `root` left out.
std::vector<pid_t> processesBelow(pid_t root) {
  const std::vector<QELAXProcessEntry> processes = qelaxProcessTable();
  std::vector<pid_t> below{root};
  for (size_t at = 0; at < below.size(); ++at) {
    for (const QELAXProcessEntry& process : processes) {
      if (process.parent == below[at] &&
          std::find(below.begin(), below.end(), process.pid) == below.end()) {
        below.push_back(process.pid);
      }
    }
  }
  below.erase(below.begin());
  return below;
}

// A worker that ends the job has the launcher kill every other process
// outright (MPI_Abort), the master among them, whose cleanup then never
// runs: its claims on the run's outputs (qelax_runfiles.h) would stay
// until the next run removed them. So the worker removes them first,
// where the master runs on its own host: the claims held open by the
// processes below the job's root on this host.
void removeTheMastersClaims() {
  for (const pid_t process : processesBelow(jobRoot())) {
    if (process != getpid()) QELAXHiddenFiles::removeClaimsHeldBy(process);
  }
}

// Ends the whole job when MPI runs with more than one process. With one
// process the caller's own exit ends the job, but MPI is finalized first:
// MPICH's launcher, seeing a lone process leave without finalizing, now and
// then reports the job as hung up with status 1 instead of the process's
// own status. There is no peer to wait for, so the finalize cannot hang.
void abortJobHook(int32_t status) {
  int initialized = 0;
  int finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (!initialized || finalized) return;
  int jobSize = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &jobSize);
  if (jobSize <= 1) {
    MPI_Finalize();
    return;
  }
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) removeTheMastersClaims();
  waitForOutputsToDrain();
  MPI_Abort(MPI_COMM_WORLD, status);
}

// How the launcher is recognised, in one place, by two tests that ask
// different things of it. Whether a process manager's proxy started this
// process as its child: PMI_RANK with PMI_FD or PMI_PORT, which both
// MPICH's hydra and Slurm's srun (with its PMI plugin) give; that is all
// the tie to the proxy below needs. Whether that manager is hydra, the one
// that takes the abort request (QELAXPControl::abortRequestDescriptor): it
// alone also gives MPI_LOCALNRANKS and MPI_LOCALRANKID, while srun reads
// another protocol on its connection, on which hydra's request line would
// be garbage.
bool startedByProxy() {
  return std::getenv("PMI_RANK") != nullptr &&
         (std::getenv("PMI_FD") != nullptr || std::getenv("PMI_PORT") != nullptr);
}

bool startedByHydra() {
  return startedByProxy() && std::getenv("MPI_LOCALNRANKS") != nullptr &&
         std::getenv("MPI_LOCALRANKID") != nullptr;
}

// Under MPICH's process manager every process is the child of the
// manager's proxy, in a session of its own. When the job is ended from
// outside (a time limit, a kill of mpiexec or of the proxy) the proxy can
// go before its processes, and a worker waiting in a receive for a master
// that is gone would then spin for ever, a child of init. The kernel's
// parent-death signal ends the process with its proxy instead. It is
// taken only when a proxy started this process: a run without mpiexec
// (under nohup from a shell that exits, say) must outlive its parent. The
// signal follows the thread that forked this process; the proxy does its
// work in one thread, for the job's whole length.
void endWithLauncher() {
#if defined(__linux__)
  if (!startedByProxy()) return;
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return;
  // A proxy gone before the signal was set sends none: a parent other than
  // the one recorded, or init's adoption, says so.
  if (getppid() != parent || parent == 1) raise(SIGKILL);
#endif
}

// Processes on one host reach each other through shared memory, and
// through UCX's cross-memory attach where the system allows its calls. A
// container's default seccomp profile refuses them; UCX then also sends
// between the local processes over TCP, and MPICH 4.0 over UCX 1.13 can
// then hang in MPI_Finalize, one process spinning in UCX's progress while
// the others wait in the launcher, for ever. Where every process of the
// job is on this host (hydra's counts) and the calls are refused, UCX is
// kept off TCP, unless the user chose its transports (UCX_TLS).
void keepLocalJobOffTcp() {
#if defined(__linux__)
  const char* local = std::getenv("MPI_LOCALNRANKS");
  const char* all = std::getenv("PMI_SIZE");
  if (!startedByHydra() || all == nullptr || std::strcmp(local, all) != 0 ||
      std::getenv("UCX_TLS") != nullptr) {
    return;
  }
  char byte = 1;
  char copy = 0;
  struct iovec to = {&copy, 1};
  struct iovec from = {&byte, 1};
  if (process_vm_readv(getpid(), &to, 1, &from, 1, 0) == 1) return;
  setenv("UCX_TLS", "^tcp", 0);
#endif
}

// MPICH's launcher (hydra) takes a process's exit status only when it
// reaps the process while the job still runs: a process that it reaps
// last, after the output and launcher connections of every process have
// closed, counts as having ended with status 0, so that a job whose
// processes all end at once from outside (mpiexec passing on a SIGTERM)
// can end with status 0 and no word of the failure. A process that ends
// by a termination signal therefore first sends hydra the abort request
// that MPI_Abort sends, with its status, and mpiexec ends with that
// status. Other launchers (Slurm's srun among them) get no request: they
// read another protocol on their connection, and their own status stands.
// The connection is taken as the process starts; stopParallel puts a copy
// of it here before MPI_Finalize (which closes MPI's own), used until the
// process ends.
std::atomic<int> gLauncherFd{-1};

// This process's rank and the job's size while MPI runs, for the
// signal-end hook.
std::atomic<int32_t> gRank{0};
std::atomic<int32_t> gJobSize{1};

QELAXPControl::StoppingHook gStoppingHook = nullptr;

// How long a worker ended by a termination signal leaves the master to end
// the job first.
const time_t kMasterFirstSeconds = 10;

// Whether MPI has started in this process (MPI_Init returned).
std::atomic<bool> gMpiStarted{false};

// Who ends the process once MPI stops: 0 while MPI_Finalize runs; then
// the main thread, once it returned, the watch, at the bound (QELAXEndWatch),
// or a termination signal, whose end has begun: the watch then writes no
// last line after the signal's and sends hydra no status of its own.
enum StopOutcome { kStopping = 0, kStopReturned = 1, kStopBound = 2, kStopSignal = 3 };
std::atomic<int> gStopOutcome{kStopping};

// Whether this process's launcher connection is hung up: its other end,
// hydra's proxy, closed it or ended.
bool launcherHungUp(int fd) {
  struct pollfd connection = {fd, POLLRDHUP, 0};
  return ::poll(&connection, 1, 0) == 1 &&
         (connection.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// While MPI starts or stops, its own requests to hydra may be under way
// beside the abort request (the start's exchanges, the stop's barrier): a
// process gone before hydra takes the request would leave the proxy
// answering one of them on a closed connection, which ends the proxy (and
// mpiexec, with 255) before it passes the request on. So the process
// waits, calling nudge() a hundred times a second, for the job's end, for
// five seconds at the most. Hydra (4.0) ends it from the proxy:
// mpiexec, told, exits, and the proxy, finding its connection to mpiexec
// closed, kills the group of each of its processes, this one with it,
// tens of milliseconds after the request. A proxy that ends without
// killing this process (killed itself, a program between them keeping
// the parent-death signal from coming) hangs up the launcher connection:
// nobody is left to take the request, and the wait ends there.
template <class Nudge>
void awaitTheJobsEnd(int fd, Nudge nudge, long long limit = 5000) {
  waitUntil([fd] { return launcherHungUp(fd); }, limit, nudge);
}

// Where a worker tells its master that the job ends.
//
// A worker that a termination signal ends leaves the master its time to
// end the job first, and then has the launcher end it: the launcher kills
// a master that got no signal of its own outright, and its claims on the
// run's outputs (qelax_runfiles.h) would stay until a later run in their
// folders. The worker's stop is taken in a signal handler, where no MPI
// call can be made, and the master may be deep in its own work, where it
// calls none for long: so the worker tells it on a channel of its own, a
// datagram to a local address that the master listens on from a thread
// (QELAXJobEndWatch), which gives up the master's claims at once, before
// anything waits. The address is abstract (no file to leave) and named
// from a random token that the master draws and hands to the job's
// processes as MPI starts, once it listens: no other job and no other user
// can name it beforehand (and so take it first), nor tell a master of
// another job. Only processes on the master's host reach it, and the
// master takes the word only from a process of its own job there, of its
// own user, as the kernel names the sender. Elsewhere the claims stay for
// a later run.
struct sockaddr_un gJobEndAddress;
// The address's length in a worker that may tell; 0 while there is none
// (one process, MPI not started or stopped, no master listening on this
// host). Stored after the address.
std::atomic<socklen_t> gJobEndAddressLength{0};

// Bytes of the token in the address.
constexpr size_t kTokenBytes = 16;

// How long a worker under another launcher than hydra, which it need not
// leave the master first, tries to tell a master that cannot take the word
// at once. A worker has the address only once the master listens there
// (openJobEndChannel), but the master's queue may be full for a moment:
// many workers stopped at once.
constexpr long long kTellAgainMilliseconds = 100;

// Tells the master the status that the worker ends with; whether the
// datagram went (or there is nobody to tell). Plain system calls only:
// called from the signal-end hook.
bool tellTheMasterTheJobEnds(int32_t status) {
  const socklen_t length = gJobEndAddressLength.load();
  if (length == 0) return true;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const unsigned char word = static_cast<unsigned char>(static_cast<uint32_t>(status) & 0xFFu);
  const bool sent =
      ::sendto(fd, &word, 1, MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const struct sockaddr*>(&gJobEndAddress), length) == 1;
  ::close(fd);
  return sent;
}

// The signal-end hook (qelax_jobabort.h): plain system calls only.
//
// A signal that ends the job from outside (mpiexec passing it on, a time
// limit) reaches every process, and the first request to abort the job
// makes the launcher kill the rest, wherever they are in their cleanup:
// the master, which holds the run's result files, could lose its named
// temporaries (file systems without unnamed files: NFS and the like keep
// them on disk until removed). So only the master asks at once; a worker,
// its own cleanup done, waits for the master's request to end it, and asks
// itself only after kMasterFirstSeconds, for the job whose master was not
// signalled. Where the signal came from does not tell the two apart: a
// time limit's signals come from the batch system, not from the launcher.
//
// Once the run's end has begun there is nothing left to remove, and every
// process asks at once.
//
// The abort request ends mpiexec at once, so the lines this process wrote
// (the signal's line among them) are first left to the launcher.
void endJobAfterSignal(int32_t status) {
  // Once the run has completed (stopParallel), every process's part of it
  // is done and the master's files are in place.
  const bool ending = qelaxRunCompleted();
  if (ending) gStopOutcome.store(kStopSignal);
  const bool worker = !ending && gRank.load() != 0 && gJobSize.load() > 1;
  bool told = !worker || tellTheMasterTheJobEnds(status);
  auto tellAgain = [&told, status] {
    if (!told) told = tellTheMasterTheJobEnds(status);
  };
  // Without hydra's connection there is no request to order: the word is
  // tried again only briefly.
  const int fd = gLauncherFd.load();
  if (fd < 0) {
    waitUntil([&told] { return told; }, kTellAgainMilliseconds, tellAgain);
    return;
  }
  if (worker) waitUntil([] { return false; }, kMasterFirstSeconds * 1000LL, tellAgain);
  waitForOutputsToDrain();
  if (QELAXPControl::sendAbortRequest(fd, status) && (!gMpiStarted.load() || ending)) {
    awaitTheJobsEnd(fd, [] {});
  }
}

// The process that serves this process's launcher connection: hydra's
// proxy, which made the connection's socket pair, whatever runs between it
// and this process (a wrapper script, strace, time); 0 without one.
pid_t servingProxy() {
  const int fd = gLauncherFd.load();
  struct ucred peer;
  socklen_t length = sizeof(peer);
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return 0;
  return peer.pid;
}

// Names the job-end address from the job's token.
socklen_t nameJobEndAddress(const unsigned char* token) {
  static const char kDigits[] = "0123456789abcdef";
  std::memset(&gJobEndAddress, 0, sizeof(gJobEndAddress));
  gJobEndAddress.sun_family = AF_UNIX;
  // Abstract: the name starts with a zero byte.
  static const char kPrefix[] = "nuvexec-job-end-";
  char* at = gJobEndAddress.sun_path + 1;
  std::memcpy(at, kPrefix, sizeof(kPrefix) - 1);
  at += sizeof(kPrefix) - 1;
  for (size_t i = 0; i < kTokenBytes; ++i) {
    *at++ = kDigits[token[i] >> 4];
    *at++ = kDigits[token[i] & 0xF];
  }
  return static_cast<socklen_t>(at - reinterpret_cast<char*>(&gJobEndAddress));
}

// The worker's word as the master took it: the status the worker ends
// with, and when it came (monotonic milliseconds); 0 before.
std::atomic<int32_t> gJobEndStatus{0};
std::atomic<long long> gJobEndToldAt{0};

// The master's end of the job-end channel: a thread that waits for a
// worker's word and then gives up the master's claims. Taken only from a
// process of the job on this host (its process number, as the kernel
// names the sender, among those the job's processes gave at its start) of
// this user: any process of the host may send to an abstract address.
class QELAXJobEndWatch {
 public:
  // Listens on the address of `length`, for the processes `job`; false,
  // traced, where it cannot (the claims then stay as they would).
  bool start(const std::vector<pid_t>& job, socklen_t length) {
    ivJob = job;
    ivSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ivStop = ::eventfd(0, EFD_CLOEXEC);
    const int on = 1;
    std::string failure;
    if (ivSocket < 0 || ivStop < 0) {
      failure = std::string("no socket (") + std::strerror(errno) + ")";
    } else if (::setsockopt(ivSocket, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
               ::bind(ivSocket, reinterpret_cast<const struct sockaddr*>(&gJobEndAddress),
                      length) != 0) {
      failure = std::string("its address could not be bound (") + std::strerror(errno) + ")";
    } else {
      pthread_attr_t attributes;
      pthread_attr_init(&attributes);
      // A small stack, as the start's watch has: the thread calls no deep
      // code.
      pthread_attr_setstacksize(&attributes, 1 << 18);
      const int error = pthread_create(&ivThread, &attributes, &watch, this);
      pthread_attr_destroy(&attributes);
      if (error != 0) failure = std::string("no thread to listen (") + std::strerror(error) + ")";
    }
    if (failure.empty()) {
      ivRunning = true;
      return true;
    }
    closeAll();
    traceJobEndChannelMissing(failure);
    return false;
  }
  bool running() const { return ivRunning; }
  // The run's claims are gone by now: the thread ends.
  void stop() {
    if (ivRunning) {
      const uint64_t one = 1;
      ssize_t written = ::write(ivStop, &one, sizeof(one));
      (void)written;
      pthread_join(ivThread, nullptr);
      ivRunning = false;
    }
    closeAll();
  }

  // A trace record of a master that listens for no worker's word, and why.
  static void traceJobEndChannelMissing(const std::string& why) {
    const std::string text = "no channel for a worker's word that the job ends: " + why +
                             "; a stop to one worker leaves the master's claims to a later run";
    traceText(text.c_str(), QELTRC_BASIC);
  }

 private:
  static void* watch(void* self) {
    QELAXJobEndWatch& w = *static_cast<QELAXJobEndWatch*>(self);
    for (;;) {
      struct pollfd fds[2] = {{w.ivSocket, POLLIN, 0}, {w.ivStop, POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno != EINTR) return nullptr;
      if (fds[1].revents != 0) return nullptr;
      unsigned char word = 0;
      if (fds[0].revents != 0 && w.toldByTheJob(word)) {
        gJobEndStatus.store(word);
        gJobEndToldAt.store(monotonicMilliseconds());
        QELAXHiddenFiles::giveUpClaims();
        return nullptr;
      }
    }
  }
  // Reads one datagram; whether a process of the job on this host sent it,
  // with its word.
  bool toldByTheJob(unsigned char& word) const {
    struct iovec part = {&word, 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
    struct msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // Descriptors that a sender passed are closed across an exec.
    if (::recvmsg(ivSocket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1) return false;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
      struct ucred sender;
      std::memcpy(&sender, CMSG_DATA(c), sizeof(sender));
      // A sender of another process namespace shows as process 0.
      return sender.uid == getuid() && sender.pid > 0 &&
             std::find(ivJob.begin(), ivJob.end(), sender.pid) != ivJob.end();
    }
    return false;
  }
  void closeAll() {
    if (ivSocket >= 0) ::close(ivSocket);
    if (ivStop >= 0) ::close(ivStop);
    ivSocket = ivStop = -1;
  }

  std::vector<pid_t> ivJob;  // the job's other processes on this host
  int ivSocket = -1;  // bound to the job-end address
  int ivStop = -1;    // written once the run's claims are gone
  pthread_t ivThread{};
  bool ivRunning = false;
};

QELAXJobEndWatch gJobEndWatch;

// How long a master whose placing was refused after a worker's word waits
// for the launcher to end it, from the word: the worker's own wait, the
// draining of its lines, and ample time for the launcher.
constexpr long long kLauncherEndsMilliseconds = (kMasterFirstSeconds + 20) * 1000LL;

// The master's wait where it would put a file in place after a worker's
// word (QELAXHiddenFiles::awaitTheJobsEnd): the job ends with the worker's
// status, which the launcher takes from the worker. Where none ends the
// master in time (a launcher that is told nothing and ends no other
// process), it ends as the worker did, with that status.
[[noreturn]] void awaitTheEndAfterTheWord() {
  const long long left = kLauncherEndsMilliseconds - (monotonicMilliseconds() - gJobEndToldAt.load());
  if (left > 0) waitUntil([] { return false; }, left, [] {});
  const int signal = gJobEndStatus.load() - 128;
  qelaxEndProcessBySignal(signal == SIGINT || signal == SIGHUP || signal == SIGQUIT ? signal
                                                                                     : SIGTERM);
}

// "/proc/PID/LEAF" into path (of at least 64 bytes), without the C
// library's formatting: plain system calls only on this path.
void procPath(char* path, pid_t pid, const char* leaf) {
  char digits[24];
  size_t n = 0;
  unsigned long value = static_cast<unsigned long>(pid);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < sizeof(digits));
  size_t length = 0;
  for (const char* c = "/proc/"; *c != '\0'; ++c) path[length++] = *c;
  while (n > 0) path[length++] = digits[--n];
  path[length++] = '/';
  for (const char* c = leaf; *c != '\0' && length < 63; ++c) path[length++] = *c;
  path[length] = '\0';
}

// The value of a hexadecimal digit; -1 for any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the proxy waits for its processes to end: the kernel shows it
// asleep in wait (wait4). Hydra's proxy does that only once it has left
// the loop in which it serves its processes. A kernel that shows no names
// of wait channels (/proc/PID/wchan reads 0) never tells it.
bool proxyWaitsForItsProcesses(pid_t proxy) {
  char path[64];
  procPath(path, proxy, "wchan");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64];
  const ssize_t n = ::read(fd, text, sizeof(text));
  ::close(fd);
  return n > 0 && QELAXPControl::namesWaitForChildren(text, static_cast<size_t>(n));
}

// Ends a process whose proxy no longer serves the start of MPI, with its
// line and the status of a process ended by SIGTERM, told to mpiexec as a
// process ended by a signal tells it. The proxy reads the line and the
// request only when something wakes it from its wait: SIGALRM, which it
// takes (and otherwise ignores), does. The process waits for the proxy to
// read the line, then for the job's end, as awaitTheJobsEnd says.
[[noreturn]] void endStartNotServed(pid_t proxy) {
  static const char line[] =
      "nuvexec: mpiexec's proxy stopped serving the job before MPI started (as it does when "
      "mpiexec is stopped as it starts the job): ended with status 143; the run did not "
      "complete\n";
  const int32_t status = 128 + SIGTERM;
  ssize_t written = ::write(STDERR_FILENO, line, sizeof(line) - 1);
  (void)written;
  const bool wakes = QELAXPControl::catchesSignal(proxy, SIGALRM);
  auto wake = [&] {
    if (wakes) ::kill(proxy, SIGALRM);
  };
  waitForOutputsToDrain(wake);
  const int fd = gLauncherFd.load();
  if (fd >= 0 && QELAXPControl::sendAbortRequest(fd, status)) awaitTheJobsEnd(fd, wake);
  _exit(status);
}

// The start of MPI, watched by a thread of its own.
//
// MPI_Init runs with the termination signals blocked in every thread, so
// that the threads MPI starts never take one; a signal that comes
// meanwhile would wait for MPI_Init to return. MPICH's process manager
// (hydra 4.0) can keep it from returning: a stop that reaches mpiexec as
// it starts the job (in its first milliseconds) can reach the proxy before
// the proxy starts the processes, and the proxy then leaves the loop in
// which it serves them, starts them all the same and waits for them to
// end. Each process then waits in MPI_Init for an answer that never comes,
// and the signal never reaches it (neither does a second one to mpiexec).
//
// While MPI starts, this thread therefore waits for a termination signal,
// which ends the process at once as the signal's handler does (nothing is
// written before MPI runs: there is nothing to remove), and, started by
// hydra, looks at the proxy as it starts and every tenth of a second: a
// proxy that waits for its processes to end no longer serves the start,
// and the process ends with the line that says so, having told hydra its
// status as a process ended by a signal does.
class QELAXStartWatch {
 public:
  QELAXStartWatch() {
    // A signal that the process ignores (nohup's SIGHUP) stays ignored: it
    // would wait, blocked, in the set that the thread reads.
    const sigset_t set = qelaxTerminationSignalsTaken();
    ivSignals = ::signalfd(-1, &set, SFD_CLOEXEC);
    ivStop = ::eventfd(0, EFD_CLOEXEC);
    ivProxy = servingProxy();
    // A small stack: the thread calls no deep code, and a large one would
    // stay reserved in the address space (a tight ulimit -v) to the end.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 18);
    const bool started = ivSignals >= 0 && ivStop >= 0 &&
                         pthread_create(&ivThread, &attributes, &watch, this) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
      closeAll();
      return;
    }
    ivRunning = true;
  }
  ~QELAXStartWatch() {
    if (ivRunning) {
      const uint64_t one = 1;
      ssize_t written = ::write(ivStop, &one, sizeof(one));
      (void)written;
      pthread_join(ivThread, nullptr);
    }
    closeAll();
  }
  QELAXStartWatch(const QELAXStartWatch&) = delete;
  QELAXStartWatch& operator=(const QELAXStartWatch&) = delete;

 private:
  static void* watch(void* self) {
    QELAXStartWatch& w = *static_cast<QELAXStartWatch*>(self);
    for (;;) {
      if (w.ivProxy > 1 && proxyWaitsForItsProcesses(w.ivProxy)) endStartNotServed(w.ivProxy);
      struct pollfd fds[2] = {{w.ivSignals, POLLIN, 0}, {w.ivStop, POLLIN, 0}};
      const int ready = ::poll(fds, 2, w.ivProxy > 1 ? 100 : -1);
      if (ready < 0 && errno != EINTR) return nullptr;
      if (fds[1].revents != 0) return nullptr;
      if (fds[0].revents != 0) {
        struct signalfd_siginfo info;
        if (::read(w.ivSignals, &info, sizeof(info)) == sizeof(info)) {
          qelaxEndProcessBySignal(static_cast<int>(info.ssi_signo));
        }
      }
    }
  }
  void closeAll() {
    if (ivSignals >= 0) ::close(ivSignals);
    if (ivStop >= 0) ::close(ivStop);
    ivSignals = ivStop = -1;
  }

  int ivSignals = -1;  // the termination signals, read as they come
  int ivStop = -1;     // written once MPI has started
  pid_t ivProxy = 0;   // hydra's proxy; 0 when another launcher started the process
  pthread_t ivThread{};
  bool ivRunning = false;
};

// The stop of MPI, watched by a thread of its own.
//
// MPICH 4.0's MPI_Finalize over UCX 1.13 first closes the process's
// connections, each once the messages sent on it have been taken. Over
// TCP that takes an answer from the other process (UCX asks for it on the
// connection), and a process whose own connections are closed goes on to
// wait in the launcher's barrier, where it runs no more of MPI's progress
// and answers nobody: a process that asks it later waits for ever,
// spinning in UCX's progress, and so does the job (processes on several
// hosts, or on one where cross-memory attach is refused). Two things keep
// every process answering until the others have asked. The processes meet
// at the stop in the launcher's barrier (awaitEveryProcessAtTheStop),
// which runs none of MPI's progress: each then makes its own requests of
// MPI_Finalize before it answers another's, so that a process that waits
// for an answer has the other's requests by then. (After a barrier of MPI,
// whose progress answers what comes, a process that leaves it late has
// answered the early ones before it asks, and they go.) And every two
// processes that ever send each other a message do so both ways from the
// start (the job's token goes down the run's tree, openJobEndChannel), so
// that each waits for an answer from the other.
//
// The net: the run is complete by then and its files are in place. So
// once every process of the job has reached the stop, a process whose
// MPI_Finalize has not returned within kStopBoundMilliseconds ends without
// it, as it would have ended: its last lines and its status (the run's
// end, RunEnd). From then on the bound ends the process: a termination
// signal is held to the end, as once MPI_Finalize has returned, so that
// what the job says agrees with the status that mpiexec ends with (a
// signal whose end has begun before goes on, and the bound then says and
// sends nothing more). The master, having left the job's other processes,
// on the same bound, time to write their last lines
// (kLastLinesMilliseconds), says on standard error why, once for the job,
// and, under hydra, tells mpiexec its status, which ends the whole job
// with it. A worker leaves that to its master; only one whose job has not
// ended within kMasterEndsTheJobMilliseconds (its master's MPI_Finalize
// returned) says it and tells mpiexec itself. Under another launcher a
// worker ends with its status once its last lines are out.
constexpr long long kStopBoundMilliseconds = 10000;
constexpr long long kLastLinesMilliseconds = 2000;
// The master's wait for the last lines, the draining of its own (two
// seconds at the most), and time for the launcher to end the job.
constexpr long long kMasterEndsTheJobMilliseconds = kLastLinesMilliseconds + 4000;

// Whether a termination signal's end has begun in this process.
bool signalEndBegun() { return gStopOutcome.load() == kStopSignal; }

// The bound's end leaves the process to a signal's end that has begun.
void leaveItToTheSignal() {
  if (!signalEndBegun()) return;
  for (;;) ::pause();
}

[[noreturn]] void endWithoutMPIStop(QELAXPControl::RunEnd end) {
  qelaxHoldTerminationSignalsToTheEnd();
  leaveItToTheSignal();
  int status = 0;
  try {
    if (end != nullptr) status = end();
  } catch (...) {
    status = 99;
  }
  const int fd = gLauncherFd.load();
  if (gRank.load() != 0) {
    if (fd < 0) {
      waitForOutputsToDrain();
      _exit(status);
    }
    waitUntil(&signalEndBegun, kMasterEndsTheJobMilliseconds, [] {});
  } else {
    waitUntil(&signalEndBegun, kLastLinesMilliseconds, [] {});
  }
  leaveItToTheSignal();
  char line[200];
  const int length = std::snprintf(
      line, sizeof(line),
      "nuvexec: MPI_Finalize had not returned %lld s after every process of the job reached it: "
      "ended without it, with the run's status %d\n",
      kStopBoundMilliseconds / 1000, status);
  const int shown = std::clamp(length, 0, static_cast<int>(sizeof(line)) - 1);
  ssize_t written = ::write(STDERR_FILENO, line, static_cast<size_t>(shown));
  (void)written;
  waitForOutputsToDrain();
  if (fd >= 0 && QELAXPControl::sendAbortRequest(fd, status)) awaitTheJobsEnd(fd, [] {});
  _exit(status);
}

class QELAXEndWatch {
 public:
  explicit QELAXEndWatch(QELAXPControl::RunEnd end) : ivEnd(end) {
    ivStop = ::eventfd(0, EFD_CLOEXEC);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 18);
    ivRunning = ivStop >= 0 && pthread_create(&ivThread, &attributes, &watch, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  ~QELAXEndWatch() {
    if (ivRunning) {
      const uint64_t one = 1;
      ssize_t written = ::write(ivStop, &one, sizeof(one));
      (void)written;
      pthread_join(ivThread, nullptr);
    }
    if (ivStop >= 0) ::close(ivStop);
  }
  QELAXEndWatch(const QELAXEndWatch&) = delete;
  QELAXEndWatch& operator=(const QELAXEndWatch&) = delete;

 private:
  static void* watch(void* self) {
    QELAXEndWatch& w = *static_cast<QELAXEndWatch*>(self);
    const long long until = monotonicMilliseconds() + kStopBoundMilliseconds;
    for (;;) {
      const long long left = until - monotonicMilliseconds();
      struct pollfd stop = {w.ivStop, POLLIN, 0};
      const int ready = left > 0 ? ::poll(&stop, 1, static_cast<int>(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0) return nullptr;
      int stopping = kStopping;
      if (gStopOutcome.compare_exchange_strong(stopping, kStopBound)) endWithoutMPIStop(w.ivEnd);
      return nullptr;
    }
  }

  QELAXPControl::RunEnd ivEnd;
  int ivStop = -1;  // written once MPI_Finalize has returned
  pthread_t ivThread{};
  bool ivRunning = false;
};

// Ends the run after a message that could not be made, sent or taken
// (error 2308): the run cannot go on.
[[noreturn]] void endRunForFailedMessage(const char* operation, const std::string& what) {
  QELAXEnv* qelaxEnv = nullptr;
  reportError(QELAXPControl::cvProtocolErrorCode, std::string(operation), what, QELAX_ENV, true);
  // reportError with terminate set does not return.
  qelaxExitProcessAtOnce(99);
}

// A received length, count or message size that the peer, this same
// program, can never have sent.
[[noreturn]] void protocolError(const char* operation, const std::string& what, int32_t peer) {
  endRunForFailedMessage(operation,
                         "protocol error: " + what + " (rank " + std::to_string(peer) + ")");
}

// MPI returns the codes of failed calls on the world communicator (set in
// startParallel): a message that cannot be sent, received or probed for
// ends the run like a protocol error, with MPI's reason, instead of MPI
// ending the job by itself without the run's error line. verb: "send to",
// "receive from", "probe for a message from".
void checkMessage(int code, const char* operation, const char* verb, int32_t peer) {
  if (code == MPI_SUCCESS) return;
  endRunForFailedMessage(operation, std::string("MPI could not ") + verb + " rank " +
                                        std::to_string(peer) + " (" + qelaxMpiReason(code) + ")");
}

// The number of elements of the given type that a completed receive got.
int64_t receivedCount(MPI_Status& status, MPI_Datatype type) {
  int count = MPI_UNDEFINED;
  MPI_Get_count(&status, type, &count);
  return count == MPI_UNDEFINED ? -1 : static_cast<int64_t>(count);
}

int64_t receiveLength(int32_t source, int tag, const char* operation) {
  int64_t value = 0;
  MPI_Status status;
  checkMessage(MPI_Recv(&value, 1, MPI_INT64_T, source, tag, MPI_COMM_WORLD, &status), operation,
               "receive from", source);
  if (receivedCount(status, MPI_INT64_T) != 1) {
    protocolError(operation, "length message without a value", source);
  }
  return value;
}

void sendLength(int64_t value, int32_t destination, int tag, const char* operation) {
  checkMessage(MPI_Send(&value, 1, MPI_INT64_T, destination, tag, MPI_COMM_WORLD), operation,
               "send to", destination);
}

// 64-bit FNV-1a, continued from hash over n bytes.
uint64_t fnv1a(uint64_t hash, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 0x100000001B3ull;
  }
  return hash;
}
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;

// A collective call of the start or the stop that failed ends the run as a
// failed message does (error 2308).
void checkCollective(int code, const char* operation, const char* what) {
  if (code == MPI_SUCCESS) return;
  endRunForFailedMessage(operation,
                         std::string("MPI could not ") + what + " (" + qelaxMpiReason(code) + ")");
}

// Where this process's number means what it means to the master: its
// kernel's boot and its process namespace; 0 where that cannot be read.
uint64_t processNumberPlace() {
  char boot[64];
  const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd >= 0 ? ::read(fd, boot, sizeof(boot)) : -1;
  if (fd >= 0) ::close(fd);
  struct stat space {};
  if (n <= 0 || ::stat("/proc/self/ns/pid", &space) != 0) return 0;
  uint64_t place = fnv1a(kFnvOffset, boot, static_cast<size_t>(n));
  const uint64_t device = static_cast<uint64_t>(space.st_dev);
  const uint64_t inode = static_cast<uint64_t>(space.st_ino);
  place = fnv1a(place, reinterpret_cast<const char*>(&device), sizeof(device));
  place = fnv1a(place, reinterpret_cast<const char*>(&inode), sizeof(inode));
  return place == 0 ? 1 : place;
}

// The job's token; false where the system gives no random bytes.
bool drawToken(unsigned char* token) {
  size_t got = 0;
  while (got < kTokenBytes) {
    const ssize_t n = ::getrandom(token + got, kTokenBytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Opens the job-end channel as MPI starts, in a job of more than one
// process: every process gives the master its number and where it means
// it; the master listens for the word of those on its host, where there
// are such, and hands the token of its address to all (none, all zero,
// where it does not listen), so that a worker knows the address only once
// the master listens there.
void openJobEndChannel(int32_t rank, int32_t size) {
  static const char* const kOperation = "QELAXPControl::startParallel";
  const uint64_t own[2] = {static_cast<uint64_t>(getpid()), processNumberPlace()};
  std::vector<uint64_t> all(rank == 0 ? static_cast<size_t>(size) * 2 : 0);
  checkCollective(MPI_Gather(own, 2, MPI_UINT64_T, all.data(), 2, MPI_UINT64_T, 0, MPI_COMM_WORLD),
                  kOperation, "gather the numbers of the job's processes");
  unsigned char token[kTokenBytes] = {};
  if (rank == 0) {
    std::vector<pid_t> job;
    for (int32_t r = 1; r < size; ++r) {
      const size_t at = static_cast<size_t>(r) * 2;
      if (own[1] != 0 && all[at + 1] == own[1]) job.push_back(static_cast<pid_t>(all[at]));
    }
    if (own[1] == 0) {
      QELAXJobEndWatch::traceJobEndChannelMissing(
          "the boot and the process namespace of this process cannot be read (/proc)");
    } else if (!job.empty()) {
      if (!drawToken(token)) {
        QELAXJobEndWatch::traceJobEndChannelMissing(std::string("no random bytes (") +
                                                    std::strerror(errno) + ")");
      } else if (gJobEndWatch.start(job, nameJobEndAddress(token))) {
        QELAXHiddenFiles::setJobEndWait(&awaitTheEndAfterTheWord);
      }
      if (!gJobEndWatch.running()) std::memset(token, 0, sizeof(token));
    }
  }
  // The token goes down the run's own tree, not by MPI_Bcast, whose way
  // between the processes depends on how the launcher placed them on
  // hosts: so every two processes that ever send each other a message do
  // so both ways from the start, as MPI's stop needs (QELAXEndWatch).
  if (rank != 0) {
    const int32_t parent = QELAXPControl::treeParent(rank);
    MPI_Status status;
    checkMessage(MPI_Recv(token, static_cast<int>(kTokenBytes), MPI_UNSIGNED_CHAR, parent,
                          kTagToken, MPI_COMM_WORLD, &status),
                 kOperation, "receive from", parent);
    if (receivedCount(status, MPI_UNSIGNED_CHAR) != static_cast<int64_t>(kTokenBytes)) {
      protocolError(kOperation, "token message of another length", parent);
    }
  }
  for (const int32_t child : QELAXPControl::treeChildren(rank, size)) {
    checkMessage(MPI_Send(token, static_cast<int>(kTokenBytes), MPI_UNSIGNED_CHAR, child,
                          kTagToken, MPI_COMM_WORLD),
                 kOperation, "send to", child);
  }
  if (rank != 0 && std::any_of(token, token + kTokenBytes, [](unsigned char b) { return b != 0; })) {
    gJobEndAddressLength.store(nameJobEndAddress(token));
  }
}

// At trace level ALL every stream the process sends, and every request the
// master writes, is traced by its length and hash, so that two runs can be
// compared stream by stream without keeping the streams.
bool tracingStreams() { return QELAXPControl::tracesStreams(); }

// "stream request of rank 0: ..." or "stream sent from rank 1 to rank 0: ...".
void traceStreamRecord(int32_t from, int32_t to, int64_t length, uint64_t hash) {
  char text[160];
  char route[64];
  if (to < 0) {
    std::snprintf(route, sizeof(route), "request of rank %d", static_cast<int>(from));
  } else {
    std::snprintf(route, sizeof(route), "sent from rank %d to rank %d", static_cast<int>(from),
                  static_cast<int>(to));
  }
  std::snprintf(text, sizeof(text), "stream %s: %lld bytes, hash %016llx", route,
                static_cast<long long>(length), static_cast<unsigned long long>(hash));
  traceText(text, QELTRC_ALL);
}

}  // namespace

bool QELAXPControl::tracesStreams() { return traceLevel() >= QELTRC_ALL; }

void QELAXPControl::traceRequest(std::istream& stream) const {
  if (!tracingStreams()) return;
  stream.clear();
  const std::streampos start = stream.tellg();
  stream.seekg(0, std::ios::beg);
  uint64_t hash = kFnvOffset;
  int64_t length = 0;
  char buffer[65536];
  for (;;) {
    stream.read(buffer, sizeof(buffer));
    const std::streamsize got = stream.gcount();
    if (got <= 0) break;
    hash = fnv1a(hash, buffer, static_cast<size_t>(got));
    length += got;
  }
  stream.clear();
  stream.seekg(start);
  traceStreamRecord(rank, -1, length, hash);
}

int QELAXPControl::abortRequestDescriptor() {
  if (!startedByHydra()) return -1;
  const char* text = std::getenv("PMI_FD");
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || fd < 0 || fd > std::numeric_limits<int>::max()) return -1;
  struct stat st;
  if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  return static_cast<int>(fd);
}

bool QELAXPControl::sendAbortRequest(int fd, int32_t status) {
  char line[48] = "cmd=abort exitcode=";
  size_t length = sizeof("cmd=abort exitcode=") - 1;
  char digits[12];
  size_t n = 0;
  uint32_t value = static_cast<uint32_t>(status) & 0xFFu;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) line[length++] = digits[--n];
  line[length++] = '\n';
  for (size_t done = 0; done < length;) {
    const ssize_t sent = ::send(fd, line + done, length - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

bool QELAXPControl::namesWaitForChildren(const char* text, size_t length) {
  static const char kName[] = "do_wait";
  const size_t n = sizeof(kName) - 1;
  return length >= n && std::memcmp(text, kName, n) == 0 && (length == n || text[n] == '.');
}

void QELAXPControl::awaitLauncherHangUp(int fd, int64_t limit,
                                        const std::function<void()>& nudge) {
  awaitTheJobsEnd(fd, nudge, limit);
}

bool QELAXPControl::catchesSignal(pid_t pid, int signal) {
  if (signal < 1 || signal > 64) return false;
  char path[64];
  procPath(path, pid, "status");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The file is read line by line in pieces; of each line only its start
  // is kept, across the reads it spans, enough for the field's name and
  // its 16 digits.
  static const char kField[] = "SigCgt:";
  const size_t fieldLength = sizeof(kField) - 1;
  char piece[512];
  char line[48];
  size_t kept = 0;
  bool found = false;
  unsigned long long mask = 0;
  auto takeLine = [&] {
    if (kept >= fieldLength && std::memcmp(line, kField, fieldLength) == 0) {
      size_t at = fieldLength;
      while (at < kept && (line[at] == ' ' || line[at] == '\t')) ++at;
      int digits = 0;
      for (int value; at < kept && (value = hexDigit(line[at])) >= 0; ++at, ++digits) {
        mask = mask << 4 | static_cast<unsigned>(value);
      }
      found = digits > 0 && digits <= 16;
    }
    kept = 0;
  };
  while (!found) {
    const ssize_t n = ::read(fd, piece, sizeof(piece));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 && kept > 0) takeLine();
      break;
    }
    for (ssize_t i = 0; i < n && !found; ++i) {
      if (piece[i] == '\n') {
        takeLine();
      } else if (kept < sizeof(line)) {
        line[kept++] = piece[i];
      }
    }
  }
  ::close(fd);
  return found && (mask >> (signal - 1) & 1) != 0;
}

void QELAXPControl::tellLauncherOfSignalEnds() {
  gLauncherFd.store(abortRequestDescriptor());
  qelaxSetSignalEndHook(&endJobAfterSignal);
}

void QELAXPControl::startParallel(int* argc, char*** argv) {
  rank = 0;
  size = 1;
  endWithLauncher();
  tellLauncherOfSignalEnds();
  keepLocalJobOffTcp();
  {
    // MPI starts helper threads (UCX's progress thread): started with the
    // termination signals blocked, they never take one. A signal that comes
    // meanwhile is taken by the start's watch.
    QELAXTerminationSignalsBlocked blocked;
    {
      QELAXStartWatch watch;
      MPI_Init(argc, argv);
    }
    gMpiStarted.store(true);
    int value = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &value);
    size = value;
    MPI_Comm_rank(MPI_COMM_WORLD, &value);
    rank = value;
    gRank.store(rank);
    gJobSize.store(size);
    qelaxSetJobAbortHook(&abortJobHook);
    running = true;
    // Every failed message must come back as a code (error 2308 with MPI's
    // reason); without that MPI would end the job itself, without a line.
    // The call's own failure is raised on the handler in force until then:
    // MPI's default ends the job there with MPI's own message, and only a
    // job started with errors returned (MPI-4's mpi_initial_errhandler)
    // comes back here.
    const int handler = MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    if (handler != MPI_SUCCESS) {
      endRunForFailedMessage(
          "QELAXPControl::startParallel",
          "MPI would not return the errors of failed messages (" + qelaxMpiReason(handler) + ")");
    }
    // Started with the termination signals blocked, the master's thread
    // never takes one; a signal that comes meanwhile waits until a worker
    // has the master's address.
    if (size > 1) openJobEndChannel(rank, size);
  }
  // MPI leaves standard output unbuffered, so a line written in several
  // pieces can be cut by another process's output where the job's outputs
  // meet. Line buffering writes every whole line at once and keeps the
  // report lines of the processes apart.
  static char outputBuffer[1 << 16];
  std::fflush(stdout);
  std::setvbuf(stdout, outputBuffer, _IOLBF, sizeof(outputBuffer));
  if (rank == 0) {
    std::cout << "There are " << size << " processors for this job" << std::endl;
  }
}

namespace {

// Hydra's own barrier of the job's processes, on the launcher connection
// `fd`: the request "cmd=barrier_in", answered by a line ("cmd=barrier_out")
// once every process of the job has made it. Waits for that line, or until
// the connection fails. The answer is read byte by byte, never past its
// line: the connection is MPI's too, whose requests to hydra each wait for
// their answer, so none is under way beside this one.
void launcherBarrier(int fd) {
  static const char kRequest[] = "cmd=barrier_in\n";
  for (size_t done = 0; done < sizeof(kRequest) - 1;) {
    const ssize_t sent = ::send(fd, kRequest + done, sizeof(kRequest) - 1 - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd out = {fd, POLLOUT, 0};
      ::poll(&out, 1, -1);
      continue;
    }
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
  for (char byte = 0; byte != '\n';) {
    struct pollfd in = {fd, POLLIN, 0};
    if (::poll(&in, 1, -1) < 0 && errno != EINTR) return;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return;
  }
}

// Every process of the job reaches the stop before any goes on into
// MPI_Finalize. Under hydra (`launcher`, its connection) the launcher's
// barrier does it: a process waits there, asleep, without running MPI's
// progress, so that it answers no other process's first requests of
// MPI_Finalize before it makes its own (QELAXEndWatch). A barrier that
// hydra no longer answers (its proxy gone, which ends the process with it)
// leaves the stop to the bound. Under another launcher MPI's barrier,
// which does not spin: one that reaches it first looks again every
// millisecond and leaves the processor to the others meanwhile.
void awaitEveryProcessAtTheStop(int launcher) {
  if (launcher >= 0) {
    launcherBarrier(launcher);
    return;
  }
  static const char* const kOperation = "QELAXPControl::stopParallel";
  static const char* const kWhat = "see every process of the job reach the end of the run";
  MPI_Request request;
  checkCollective(MPI_Ibarrier(MPI_COMM_WORLD, &request), kOperation, kWhat);
  for (int done = 0;;) {
    checkCollective(MPI_Test(&request, &done, MPI_STATUS_IGNORE), kOperation, kWhat);
    if (done) return;
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

int QELAXPControl::stopParallel(RunEnd end) {
  // The run's work is done and its files are in place: a termination
  // signal still ends the process at once, its line saying so, and every
  // process tells hydra its status at once.
  qelaxSetRunCompleted();
  gJobEndWatch.stop();
  QELAXHiddenFiles::setJobEndWait(nullptr);
  gJobEndAddressLength.store(0);
  // MPI_Finalize closes hydra's connection; a copy of it tells hydra a
  // status until MPI's own last word to it, and never names another file.
  const int launcher = gLauncherFd.load();
  if (launcher >= 0) gLauncherFd.store(::fcntl(launcher, F_DUPFD_CLOEXEC, 3));
  if (size > 1) awaitEveryProcessAtTheStop(launcher);
  running = false;
  qelaxSetJobAbortHook(nullptr);
  {
    QELAXEndWatch watch(end);
    if (gStoppingHook != nullptr) gStoppingHook();
    MPI_Finalize();
    int stopping = kStopping;
    if (!gStopOutcome.compare_exchange_strong(stopping, kStopReturned)) {
      for (;;) ::pause();  // the watch ends the process
    }
    // Hydra has taken MPI's last word: a process ended from here on would
    // be collected as status 0 without its last line. The process ends
    // within instants, with its last line and the run's status. (Other
    // launchers take the process's own status.)
    if (gLauncherFd.load() >= 0) qelaxHoldTerminationSignalsToTheEnd();
  }
  return end != nullptr ? end() : 0;
}

QELAXPControl::StoppingHook QELAXPControl::setStoppingHook(StoppingHook hook) {
  const StoppingHook previous = gStoppingHook;
  gStoppingHook = hook;
  return previous;
}

int32_t QELAXPControl::treeSpan(int32_t jobSize) {
  int64_t span = 1;
  while (span < jobSize) span *= 2;
  return span > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                    : static_cast<int32_t>(span);
}

int32_t QELAXPControl::treeParent(int32_t r) {
  if (r <= 0) return -1;
  return r - (r & -r);
}

std::vector<int32_t> QELAXPControl::treeChildren(int32_t r, int32_t jobSize) {
  std::vector<int32_t> children;
  if (r < 0 || jobSize <= 1) return children;
  int64_t span = 1;
  while (span < jobSize) span *= 2;
  for (int64_t d = span; d >= 2; d /= 2) {
    int64_t child = r + d / 2;
    if (r % d == 0 && child < jobSize) children.push_back(static_cast<int32_t>(child));
  }
  return children;
}

void QELAXPControl::sendNoStream(int32_t destination) {
  sendLength(0, destination, kTagLength, "QELAXPControl::sendNoStream");
}

void QELAXPControl::sendStream(std::istream& stream, int32_t destination) {
  static const char* const kOperation = "QELAXPControl::sendStream";
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  stream.seekg(0, std::ios::beg);
  stream.clear();
  if (end < 0) endRunForFailedMessage(kOperation, "stream length unknown");
  const int64_t length = static_cast<int64_t>(end);
  sendLength(length, destination, kTagLength, kOperation);
  const bool traced = tracingStreams();
  uint64_t hash = kFnvOffset;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(length, cvChunkSize)));
    for (int64_t offset = 0; offset < length; offset += cvChunkSize) {
      const int64_t chunk = std::min<int64_t>(cvChunkSize, length - offset);
      stream.read(buffer.data(), static_cast<std::streamsize>(chunk));
      if (stream.gcount() != chunk) {
        endRunForFailedMessage(kOperation, "stream read failed");
      }
      if (traced) hash = fnv1a(hash, buffer.data(), static_cast<size_t>(chunk));
      checkMessage(MPI_Send(buffer.data(), static_cast<int>(chunk), MPI_CHAR, destination,
                            kTagChunk, MPI_COMM_WORLD),
                   kOperation, "send to", destination);
    }
  }
  if (traced) traceStreamRecord(rank, destination, length, hash);
}

bool QELAXPControl::receiveStream(std::ostream& stream, int32_t source) {
  static const char* const kOperation = "QELAXPControl::receiveStream";
  const int64_t length = receiveLength(source, kTagLength, kOperation);
  if (length == 0) return false;
  if (length < 0) {
    protocolError(kOperation, "negative stream length " + std::to_string(length), source);
  }
  stream.clear();
  stream.seekp(0, std::ios::end);
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(length, cvChunkSize)));
  for (int64_t offset = 0; offset < length; offset += cvChunkSize) {
    const int64_t chunk = std::min<int64_t>(cvChunkSize, length - offset);
    MPI_Status status;
    checkMessage(MPI_Recv(buffer.data(), static_cast<int>(chunk), MPI_CHAR, source, kTagChunk,
                          MPI_COMM_WORLD, &status),
                 kOperation, "receive from", source);
    const int64_t got = receivedCount(status, MPI_CHAR);
    if (got != chunk) {
      protocolError(kOperation,
                    "stream chunk of " + std::to_string(got) + " bytes where " +
                        std::to_string(chunk) + " were due",
                    source);
    }
    stream.write(buffer.data(), static_cast<std::streamsize>(chunk));
    if (!stream) endRunForFailedMessage(kOperation, "received stream could not be stored");
  }
  return true;
}

bool QELAXPControl::broadcastStream(std::iostream& stream) {
  bool hasStream = false;
  if (rank == 0) {
    stream.clear();
    stream.seekg(0, std::ios::end);
    hasStream = stream.tellg() > 0;
    stream.seekg(0, std::ios::beg);
    if (hasStream) traceRequest(stream);
  } else {
    hasStream = receiveStream(stream, treeParent(rank));
  }
  for (int32_t child : treeChildren(rank, size)) {
    if (hasStream) {
      sendStream(stream, child);
    } else {
      sendNoStream(child);
    }
  }
  stream.clear();
  stream.seekg(0, std::ios::beg);
  return hasStream;
}

void QELAXPControl::sendStopSignal() {
  for (int32_t child : treeChildren(rank, size)) sendNoStream(child);
}

namespace {

// The walk of every reduction up the binomial tree: at step d (1, 2, 4,
// ...) a rank that is a multiple of 2d takes in the partial result of
// rank + d, where there is one; a rank that is an odd multiple of d sends
// its own to rank - d and is done. Rank 0 takes in last.
template <class Receive, class Send>
void walkReductionTree(int32_t rank, int32_t size, Receive receive, Send send) {
  const int64_t span = QELAXPControl::treeSpan(size);
  for (int64_t d = 1; d < span; d *= 2) {
    if (rank % (2 * d) == 0) {
      if (rank + d < size) receive(static_cast<int32_t>(rank + d));
    } else {
      send(static_cast<int32_t>(rank - d));
      return;
    }
  }
}

}  // namespace

void QELAXPControl::reduceStreams(std::stringstream& own, const StreamMerge& merge) {
  walkReductionTree(
      rank, size,
      [&](int32_t source) {
        std::stringstream received(std::ios::in | std::ios::out | std::ios::binary);
        receiveStream(received, source);
        received.clear();
        received.seekg(0, std::ios::beg);
        merge(received, own);
      },
      [&](int32_t target) { sendStream(own, target); });
}

void QELAXPControl::sumToMaster(int64_t* values, int32_t count) {
  static const char* const kOperation = "QELAXPControl::sumToMaster";
  const int kTagSums = 5;
  std::vector<int64_t> received;
  walkReductionTree(
      rank, size,
      [&](int32_t source) {
        // The waiting message's size is checked before it is received: a
        // longer one would otherwise end the job inside MPI, without the
        // report.
        MPI_Status status;
        checkMessage(MPI_Probe(source, kTagSums, MPI_COMM_WORLD, &status), kOperation,
                     "probe for a message from", source);
        const int64_t waiting = receivedCount(status, MPI_INT64_T);
        if (waiting != count) {
          protocolError(kOperation,
                        "sums message of " + std::to_string(waiting) + " values where " +
                            std::to_string(count) + " were due",
                        source);
        }
        received.resize(static_cast<size_t>(count));
        checkMessage(MPI_Recv(received.data(), count, MPI_INT64_T, source, kTagSums, MPI_COMM_WORLD,
                              MPI_STATUS_IGNORE),
                     kOperation, "receive from", source);
        for (int32_t i = 0; i < count; ++i) values[i] += received[size_t(i)];
      },
      [&](int32_t target) {
        checkMessage(MPI_Send(values, count, MPI_INT64_T, target, kTagSums, MPI_COMM_WORLD),
                     kOperation, "send to", target);
      });
}

namespace {

const int kTagRowCount = 3;
const int kTagRows = 4;

const char* const kGatherOperation = "QELAXPControl::gatherValidationRows";

// Checks that the next row message from the source holds exactly n values
// of the given type; a count the peer announced is never trusted further.
void expectRowMessage(int64_t n, MPI_Datatype type, int32_t source) {
  MPI_Status status;
  checkMessage(MPI_Probe(source, kTagRows, MPI_COMM_WORLD, &status), kGatherOperation,
               "probe for a message from", source);
  const int64_t waiting = receivedCount(status, type);
  if (waiting != n) {
    protocolError(kGatherOperation,
                  "row message of " + std::to_string(waiting) + " values where " +
                      std::to_string(n) + " were announced",
                  source);
  }
}

// Receives n values of the given type with the rows' tag from the source
// straight into cells, after checking the waiting message's size.
void receiveRowValues(void* cells, int64_t n, MPI_Datatype type, int32_t source) {
  expectRowMessage(n, type, source);
  checkMessage(MPI_Recv(cells, static_cast<int>(n), type, source, kTagRows, MPI_COMM_WORLD,
                        MPI_STATUS_IGNORE),
               kGatherOperation, "receive from", source);
}

void sendRowValues(const void* cells, int32_t n, MPI_Datatype type, int32_t target) {
  checkMessage(MPI_Send(cells, n, type, target, kTagRows, MPI_COMM_WORLD), kGatherOperation,
               "send to", target);
}

// Puts the three lists into ascending order of row number; equal row
// numbers keep their order (the order an exchange sort of neighbours
// would give).
void sortRowsByNumber(QELAXArray<int32_t>& rowNums, QELAXArray<double>& actualVals,
                      QELAXArray<double>& predictedVals) {
  const int32_t n = rowNums.getSize();
  if (n < 2) return;
  const int32_t* numbers = rowNums.getFirstElement();
  if (std::is_sorted(numbers, numbers + n)) return;
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [numbers](int32_t a, int32_t b) { return numbers[a] < numbers[b]; });
  std::vector<int32_t> sortedNumbers(static_cast<size_t>(n));
  std::vector<double> sortedActual(static_cast<size_t>(n));
  std::vector<double> sortedPredicted(static_cast<size_t>(n));
  const double* actual = actualVals.getFirstElement();
  const double* predicted = predictedVals.getFirstElement();
  for (size_t k = 0; k < order.size(); ++k) {
    sortedNumbers[k] = numbers[order[k]];
    sortedActual[k] = actual[order[k]];
    sortedPredicted[k] = predicted[order[k]];
  }
  std::copy(sortedNumbers.begin(), sortedNumbers.end(), rowNums.getFirstElement());
  std::copy(sortedActual.begin(), sortedActual.end(), actualVals.getFirstElement());
  std::copy(sortedPredicted.begin(), sortedPredicted.end(), predictedVals.getFirstElement());
}

}  // namespace

bool QELAXPControl::gatherValidationRows(QELAXArray<int32_t>& rowNums,
                                         QELAXArray<double>& actualVals,
                                         QELAXArray<double>& predictedVals, QELAX_ENV_DECL) {
  if (actualVals.getSize() != rowNums.getSize() || predictedVals.getSize() != rowNums.getSize()) {
    endRunForFailedMessage(kGatherOperation, "validation lists of different lengths");
  }
  walkReductionTree(
      rank, size,
      [&](int32_t source) {
        const int64_t n = receiveLength(source, kTagRowCount, kGatherOperation);
        const int64_t held = rowNums.getSize();
        if (n < 0 || n > std::numeric_limits<int32_t>::max() - held) {
          protocolError(kGatherOperation, "impossible validation row count " + std::to_string(n),
                        source);
        }
        if (n == 0) return;
        // The first row message must match the count before any list grows.
        expectRowMessage(n, MPI_INT32_T, source);
        const int32_t total = static_cast<int32_t>(held + n);
        rowNums.setSize(total, QELAX_ENV);
        actualVals.setSize(total, QELAX_ENV);
        predictedVals.setSize(total, QELAX_ENV);
        receiveRowValues(rowNums.getFirstElement() + held, n, MPI_INT32_T, source);
        receiveRowValues(actualVals.getFirstElement() + held, n, MPI_DOUBLE, source);
        receiveRowValues(predictedVals.getFirstElement() + held, n, MPI_DOUBLE, source);
      },
      [&](int32_t target) {
        const int32_t n = rowNums.getSize();
        sendLength(n, target, kTagRowCount, kGatherOperation);
        if (n > 0) {
          sendRowValues(rowNums.getFirstElement(), n, MPI_INT32_T, target);
          sendRowValues(actualVals.getFirstElement(), n, MPI_DOUBLE, target);
          sendRowValues(predictedVals.getFirstElement(), n, MPI_DOUBLE, target);
        }
      });
  if (rank == 0) sortRowsByNumber(rowNums, actualVals, predictedVals);
  return true;
}
