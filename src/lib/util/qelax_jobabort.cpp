#include "qelax_jobabort.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {
std::atomic<QELAXJobAbortHook> gJobAbortHook{nullptr};

constexpr int kMaxCleanups = 8;
std::atomic<QELAXAbortCleanup> gCleanups[kMaxCleanups];

void flushStandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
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
