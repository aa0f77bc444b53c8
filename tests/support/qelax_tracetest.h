// Test helpers for trace output: a scope that sets the process-wide trace
// level for one test and puts the old one back, and the capture of what a
// call writes to standard output (where trace records and messages go).
#ifndef QELAX_TRACETEST_H
#define QELAX_TRACETEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qelax_trace.h"

class QELAXTraceLevelScope {
 public:
  explicit QELAXTraceLevelScope(int32_t level) : ivOld(QELTrace::instance().getTraceLevel()) {
    EXPECT_EQ(0, QELTrace::instance().setTraceLevel(level));
  }
  ~QELAXTraceLevelScope() { QELTrace::instance().setTraceLevel(ivOld); }
  QELAXTraceLevelScope(const QELAXTraceLevelScope&) = delete;
  QELAXTraceLevelScope& operator=(const QELAXTraceLevelScope&) = delete;

 private:
  int32_t ivOld;
};

// What f writes to standard output.
template <class F>
std::string qelaxCaptureStdout(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

#endif
