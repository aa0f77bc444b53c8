// Shared helpers of the field-distribution tests (categorical and numeric
// fields, their distributions, categories and bins): an active environment
// per test, binary object streams over string buffers, and a runner for
// paths that end the process with a fatal error.
#ifndef QELAX_DIST_TESTKIT_H
#define QELAX_DIST_TESTKIT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_datascan.h"
#include "qelax_env.h"
#include "qelax_objrw.h"

class QELAXDistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivEnv = new QELAXEnv();
    QELAXEnv::activate(ivEnv);
    env = ivEnv;
  }
  void TearDown() override {
    QELAXEnv::deactivate(ivEnv);
    delete ivEnv;
  }

  // The bytes of a value written with the templates in the given mode.
  template <class T>
  std::string toBytes(const T& value, int32_t mode = 0) {
    std::stringstream out;
    {
      QELStreamBlobWriter blob(out);
      QELAXBinObjWriter writer(mode, blob);
      qelaxWrite(writer, value, env);
      writer.flush(env);
    }
    return out.str();
  }
  template <class T>
  void fromBytes(const std::string& bytes, T& value) {
    std::stringstream in(bytes);
    QELStreamBlobReader blob(in);
    QELAXBinObjReader reader(blob);
    qelaxRead(reader, value, env);
  }

  QELAXEnv* ivEnv = nullptr;
  QELAXEnv* env = nullptr;
};

// Runs f in a death-test child with standard output joined to standard
// error (the reports go to standard output): a fatal error ends the child
// with status 1, a normal return with status 0.
template <class F>
void qelaxDistRunFatal(F f) {
  std::cout.flush();
  std::fflush(stdout);
  dup2(2, 1);
  try {
    f();
  } catch (...) {
    std::cout.flush();
    std::fflush(stdout);
    std::_Exit(1);
  }
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(0);
}

#define EXPECT_DIST_FATAL(stmt, regex) \
  EXPECT_EXIT(qelaxDistRunFatal([&] { stmt; }), ::testing::ExitedWithCode(1), regex)

#endif
