#include "qelax_jobabort.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {
std::atomic<QELAXJobAbortHook> gJobAbortHook{nullptr};
std::atomic<QELAXSignalEndHook> gSignalEndHook{nullptr};

constexpr int kMaxCleanups = 8;
std::atomic<QELAXAbortCleanup> gCleanups[kMaxCleanups];

// Holds on the termination signals, and the signal that came while held.
std::atomic<int> gHolds{0};
std::atomic<int> gHeldSignal{0};

const int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof(kTerminationSignals) / sizeof(kTerminationSignals[0]);

// One bit per termination signal (in kTerminationSignals' order) for those
// ignored at start; -1 until recorded. Constant-initialised, so it can be
// written before any static object is constructed.
std::atomic<int> gIgnoredAtStart{-1};

// The thread that takes the termination signals; 0 until they are set.
std::atomic<pid_t> gSignalThread{0};

int ignoredNow() {
  int ignored = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current;
    if (::sigaction(kTerminationSignals[i], nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      ignored |= 1 << i;
    }
  }
  return ignored;
}

}  // namespace

sigset_t qelaxTerminationSignalsTaken() {
  sigset_t set;
  sigemptyset(&set);
  const int ignored = ignoredNow();
  for (int i = 0; i < kSignalCount; ++i) {
    if ((ignored & (1 << i)) == 0) sigaddset(&set, kTerminationSignals[i]);
  }
  return set;
}

namespace {

sigset_t terminationSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kTerminationSignals) sigaddset(&set, signal);
  return set;
}

void flushStandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// Set once the run's work is done and its files are in place (the MPI
// layer's stop): from then on a signal's line says so.
std::atomic<bool> gRunCompleted{false};

// The line a termination signal leaves on standard error once the run
// has completed.
const char* completedLine(int signal) {
  switch (signal) {
    case SIGTERM:
      return "nuvexec: ended by SIGTERM (status 143) as MPI stopped; the run had completed and "
             "its files are in place\n";
    case SIGINT:
      return "nuvexec: ended by SIGINT (status 130) as MPI stopped; the run had completed and "
             "its files are in place\n";
    case SIGHUP:
      return "nuvexec: ended by SIGHUP (status 129) as MPI stopped; the run had completed and "
             "its files are in place\n";
    case SIGQUIT:
      return "nuvexec: ended by SIGQUIT (status 131) as MPI stopped; the run had completed and "
             "its files are in place\n";
    default:
      return "nuvexec: ended by a signal as MPI stopped; the run had completed and its files are "
             "in place\n";
  }
}

// The line a termination signal leaves on standard error; a constant, as
// nothing may be formatted inside a signal handler.
const char* signalLine(int signal) {
  if (gRunCompleted.load()) return completedLine(signal);
  switch (signal) {
    case SIGTERM:
      return "nuvexec: ended by SIGTERM (status 143); the run did not complete\n";
    case SIGINT:
      return "nuvexec: ended by SIGINT (status 130); the run did not complete\n";
    case SIGHUP:
      return "nuvexec: ended by SIGHUP (status 129); the run did not complete\n";
    case SIGQUIT:
      return "nuvexec: ended by SIGQUIT (status 131); the run did not complete\n";
    default:
      return "nuvexec: ended by a signal; the run did not complete\n";
  }
}

// Only async-signal-safe calls from here on. Reached from the handler,
// which runs with the termination signals blocked, or from the release of
// a hold, which does not: they are blocked first either way, so that a
// second signal (a second Ctrl-C passed on by mpiexec) waits for _exit
// instead of starting the end again in the middle of the cleanup.
[[noreturn]] void endBySignal(int signal) {
  const sigset_t all = terminationSignalSet();
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  const int32_t status = 128 + signal;
  const char* line = signalLine(signal);
  ssize_t ignored = ::write(STDERR_FILENO, line, std::strlen(line));
  (void)ignored;
  qelaxRunAbortCleanups();
  QELAXSignalEndHook hook = gSignalEndHook.load();
  if (hook != nullptr) hook(status);
  _exit(status);
}

extern "C" void onTerminationSignal(int signal) {
  // A process-directed signal goes to any thread that does not block it.
  // Taken elsewhere, it goes on to the signals' thread, so that the cleanup
  // never runs beside that thread's work; taken here when that thread is
  // gone (or this is a forked child, whose thread it is not).
  const pid_t taker = gSignalThread.load();
  if (taker > 0 && ::gettid() != taker && ::tgkill(::getpid(), taker, signal) == 0) return;
  gHeldSignal.store(signal);
  if (gHolds.load() > 0) return;
  endBySignal(signal);
}
}  // namespace

QELAXJobAbortHook qelaxSetJobAbortHook(QELAXJobAbortHook hook) {
  return gJobAbortHook.exchange(hook);
}

void qelaxAddAbortCleanup(QELAXAbortCleanup cleanup) {
  if (cleanup == nullptr) return;
  for (std::atomic<QELAXAbortCleanup>& slot : gCleanups) {
    QELAXAbortCleanup expected = nullptr;
    if (slot.load() == cleanup) return;
    if (slot.compare_exchange_strong(expected, cleanup)) return;
    if (expected == cleanup) return;
  }
}

void qelaxRunAbortCleanups() {
  for (std::atomic<QELAXAbortCleanup>& slot : gCleanups) {
    QELAXAbortCleanup cleanup = slot.load();
    if (cleanup != nullptr) cleanup();
  }
}

void qelaxAbortJob(int32_t status) {
  flushStandardStreams();
  qelaxRunAbortCleanups();
  QELAXJobAbortHook hook = gJobAbortHook.load();
  if (hook != nullptr) hook(status);
}

void qelaxExitProcess(int32_t status) {
  qelaxAbortJob(status);
  std::exit(status);
}

void qelaxExitProcessAtOnce(int32_t status) {
  qelaxAbortJob(status);
  flushStandardStreams();
  _exit(status);
}

void qelaxRecordSignalsAtStart() { gIgnoredAtStart.store(ignoredNow()); }

void qelaxHandleProcessSignals() {
  ::signal(SIGXFSZ, SIG_IGN);
  const int recorded = gIgnoredAtStart.load();
  const int ignored = recorded >= 0 ? recorded : ignoredNow();
  gSignalThread.store(::gettid());
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = &onTerminationSignal;
  // One signal at a time; a held one lets the interrupted call go on.
  action.sa_mask = terminationSignalSet();
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) {
    // A signal ignored from the start stays ignored, even where a library
    // set a handler of its own since.
    if ((ignored & (1 << i)) != 0) {
      ::signal(kTerminationSignals[i], SIG_IGN);
    } else {
      ::sigaction(kTerminationSignals[i], &action, nullptr);
    }
  }
}

void qelaxEndProcessBySignal(int signal) { endBySignal(signal); }

QELAXSignalEndHook qelaxSetSignalEndHook(QELAXSignalEndHook hook) {
  return gSignalEndHook.exchange(hook);
}

void qelaxHoldTerminationSignals() { gHolds.fetch_add(1); }

// A hold that no release ends.
void qelaxHoldTerminationSignalsToTheEnd() { qelaxHoldTerminationSignals(); }

void qelaxSetRunCompleted() { gRunCompleted.store(true); }

bool qelaxRunCompleted() { return gRunCompleted.load(); }

int qelaxHeldTerminationSignal() { return gHeldSignal.load(); }

void qelaxReleaseTerminationSignals() {
  if (gHolds.fetch_sub(1) != 1) return;
  const int signal = gHeldSignal.exchange(0);
  if (signal != 0) endBySignal(signal);
}

QELAXTerminationSignalsBlocked::QELAXTerminationSignalsBlocked() : ivBlockedBefore(0) {
  const sigset_t set = terminationSignalSet();
  sigset_t before;
  sigemptyset(&before);
  pthread_sigmask(SIG_BLOCK, &set, &before);
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigismember(&before, kTerminationSignals[i]) == 1) ivBlockedBefore |= 1 << i;
  }
}

QELAXTerminationSignalsBlocked::~QELAXTerminationSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < kSignalCount; ++i) {
    if ((ivBlockedBefore & (1 << i)) == 0) sigaddset(&set, kTerminationSignals[i]);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
