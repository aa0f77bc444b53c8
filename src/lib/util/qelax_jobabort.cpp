#include "qelax_jobabort.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {
std::atomic<QELAXJobAbortHook> gJobAbortHook{nullptr};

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

void qelaxAbortJob(int32_t status) {
  flushStandardStreams();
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
