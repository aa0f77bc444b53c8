#include "qelax_jobabort.h"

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

void flushStandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// The line a termination signal leaves on standard error; a constant, as
// nothing may be formatted inside a signal handler.
const char* signalLine(int signal) {
  switch (signal) {
    case SIGTERM:
      return "nuvexec: ended by SIGTERM (status 143); the run did not complete\n";
    case SIGINT:
      return "nuvexec: ended by SIGINT (status 130); the run did not complete\n";
    case SIGHUP:
      return "nuvexec: ended by SIGHUP (status 129); the run did not complete\n";
    default:
      return "nuvexec: ended by a signal; the run did not complete\n";
  }
}

// Only async-signal-safe calls from here on.
[[noreturn]] void endBySignal(int signal) {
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

void qelaxHandleProcessSignals() {
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = &onTerminationSignal;
  // One signal at a time; a held one lets the interrupted call go on.
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int signal : signals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (int signal : signals) {
    // A signal ignored from the start stays ignored: nohup's SIGHUP, the
    // SIGINT of a job a shell started in the background.
    struct sigaction previous;
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

QELAXSignalEndHook qelaxSetSignalEndHook(QELAXSignalEndHook hook) {
  return gSignalEndHook.exchange(hook);
}

void qelaxHoldTerminationSignals() { gHolds.fetch_add(1); }

void qelaxReleaseTerminationSignals() {
  if (gHolds.fetch_sub(1) != 1) return;
  const int signal = gHeldSignal.exchange(0);
  if (signal != 0) endBySignal(signal);
}
