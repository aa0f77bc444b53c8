// Shared helpers of the field-distribution tests (categorical and numeric
// fields, their distributions, categories and bins): the data-scan tests'
// environment per test and fatal-path runner, and binary object streams
// over string buffers written and read in the test's environment.
#ifndef QELAX_DIST_TESTKIT_H
#define QELAX_DIST_TESTKIT_H

#include <sstream>
#include <string>

#include "qelax_scan_testkit.h"

class QELAXDistTest : public QELAXScanEnvTest {
 protected:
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
};

#endif
