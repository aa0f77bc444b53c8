// Test helpers for the object streams: write any value (a member key and a
// value, an owned object, an array ...) to bytes or text with the
// read/write templates and read it back, show bytes as hex, and run a call
// that must end in a fatal error, returning what it printed.
#ifndef QELAX_STREAMTEST_H
#define QELAX_STREAMTEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "qelax_ascstream.h"
#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_objrw.h"

// "C1 80": the bytes in upper-case hex, separated by blanks.
inline std::string qelaxHex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    if (i > 0) out += ' ';
    out += buf;
  }
  return out;
}

// The bytes of a hex text such as "C1 80".
inline std::string qelaxBytes(const std::string& hex) {
  std::string out;
  std::istringstream in(hex);
  std::string byte;
  while (in >> byte) out += static_cast<char>(std::stoul(byte, nullptr, 16));
  return out;
}

// The binary form of a value as the templates write it.
template <class T>
std::string qelaxToBinary(const T& value, int32_t mode = 0) {
  std::ostringstream out;
  {
    QELStreamBlobWriter blob(out);
    QELAXBinObjWriter writer(mode, blob);
    QELAXEnv* env = nullptr;
    qelaxWrite(writer, value, env);
  }
  return out.str();
}

// Reads a value back from its binary form.
template <class T>
void qelaxFromBinary(const std::string& bytes, T& value) {
  std::istringstream in(bytes);
  QELStreamBlobReader blob(in);
  QELAXBinObjReader reader(blob);
  QELAXEnv* env = nullptr;
  qelaxRead(reader, value, env);
}

// The text form; reals are printed with 17 significant digits so that they
// read back exactly (the writer itself sets no format).
template <class T>
std::string qelaxToAscii(const T& value, int32_t mode = 0) {
  std::ostringstream out;
  out.precision(17);
  {
    QELAXAsciiStreamWriter writer(out, mode);
    QELAXEnv* env = nullptr;
    qelaxWrite(writer, value, env);
  }
  return out.str();
}

template <class T>
void qelaxFromAscii(const std::string& text, T& value) {
  std::istringstream in(text);
  QELAXAsciiStreamReader reader(in);
  QELAXEnv* env = nullptr;
  qelaxRead(reader, value, env);
}

// Runs a call that must raise a fatal error (a thrown int); returns what it
// printed on standard output.
inline std::string qelaxExpectFatal(const std::function<void()>& call) {
  testing::internal::CaptureStdout();
  bool threwInt = false;
  try {
    call();
  } catch (int) {
    threwInt = true;
  } catch (...) {
    testing::internal::GetCapturedStdout();
    ADD_FAILURE() << "a fatal error was expected, another exception was thrown";
    return std::string();
  }
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(threwInt) << "a fatal error was expected; output: " << output;
  return output;
}

#endif
