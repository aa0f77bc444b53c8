// Shared helpers of the data-scan, field, data-point and name-map tests:
// a fresh active environment per test, binary object streams over string
// buffers, a writer that records what it is given, a runner for paths that
// end in the fatal error, and small concrete data scans and fields.
#ifndef QELAX_SCAN_TESTKIT_H
#define QELAX_SCAN_TESTKIT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_datapoint.h"
#include "qelax_datascan.h"
#include "qelax_env.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_objrw.h"

// ---------------------------------------------------------------------------
// Environment per test
// ---------------------------------------------------------------------------

class QELAXScanEnvTest : public ::testing::Test {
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
  QELAXEnv* ivEnv = nullptr;
  // The variable passed as QELAX_ENV.
  QELAXEnv* env = nullptr;
};

// ---------------------------------------------------------------------------
// Fatal paths
// ---------------------------------------------------------------------------

// Runs f in a death-test child with standard output joined to standard
// error (the reports go to standard output); a fatal error ends the child
// with status 1, a normal return with status 0.
template <class F>
void qelaxRunFatal(F f) {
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

#define EXPECT_QELAX_FATAL(stmt, regex) \
  EXPECT_EXIT(qelaxRunFatal([&] { stmt; }), ::testing::ExitedWithCode(1), regex)

// ---------------------------------------------------------------------------
// Binary streams over string buffers
// ---------------------------------------------------------------------------

// A binary object writer over its own buffer.
struct QELAXTestBinOut {
  explicit QELAXTestBinOut(int32_t mode) : blob(buffer), writer(mode, blob) {}
  std::string bytes() {
    QELAXEnv* e = nullptr;
    writer.flush(e);
    buffer.flush();
    return buffer.str();
  }
  std::stringstream buffer;
  QELStreamBlobWriter blob;
  QELAXBinObjWriter writer;
};

// A binary object reader over a copy of the given bytes.
struct QELAXTestBinIn {
  explicit QELAXTestBinIn(const std::string& bytes) : buffer(bytes), blob(buffer), reader(blob) {}
  std::stringstream buffer;
  QELStreamBlobReader blob;
  QELAXBinObjReader reader;
};

// ---------------------------------------------------------------------------
// A writer that records its calls
// ---------------------------------------------------------------------------

// Every call becomes one text item: "K:<key name>", "S:<text>", "I:<n>",
// "U:<n>", "R:<x>", "T:<type name>", "B", "A:<n>".
class QELAXRecordingWriter : public QELAXObjWriter {
 public:
  explicit QELAXRecordingWriter(int32_t mode) : QELAXObjWriter(mode) {}
  void flush(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeKeyword(const QELAXMemberKey& key, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back(std::string("K:") + key.nameText());
  }
  void writeBool(bool v, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back(std::string("b:") + (v ? "1" : "0"));
  }
  void writeChar(char v, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back(std::string("c:") + v);
  }
  void writeString(const AX2AscString& text, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back(std::string("S:") + text.c_str());
  }
  void writeUnsigned(uint64_t v, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back("U:" + std::to_string(v));
  }
  void writeInteger(int64_t v, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back("I:" + std::to_string(v));
  }
  void writeReal(double v, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back("R:" + std::to_string(v));
  }
  void writeObjectType(const AX2AscString& typeName, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back(std::string("T:") + typeName.c_str());
  }
  void writeBeginObject(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back("B");
  }
  void writeBeginArray(int32_t count, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    items.push_back("A:" + std::to_string(count));
  }
  std::vector<std::string> items;
};

// ---------------------------------------------------------------------------
// Test data scans
// ---------------------------------------------------------------------------

// A scan with one serialized counter that merging adds up; it may point to
// a sub-scan (not owned) whose result it writes after its own.
class QELAXScanTestCounter : public QELAXDataScan {
  QELAX_OBJECT_DECLARE(QELAXScanTestCounter, QELAXDataScan)
  QELAX_CHAIN_READ(QELAXScanTestCounter)
  QELAX_CHAIN_WRITE(QELAXScanTestCounter)

 public:
  QELAX_MEMBER_KEY(ivCount)
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override {
    QELAXDataScan::merge(other, QELAX_ENV);
    ivCount += static_cast<QELAXScanTestCounter*>(other)->ivCount;
    ++ivMerges;
  }
  bool hasScanResult() const override { return ivHasResult; }
  void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                           QELAX_ENV_DECL) const override {
    if (ivSubScan != nullptr) ivSubScan->writeScanResult(writer, key, QELAX_ENV);
  }
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override { return &recordUpdate; }
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override {
    return &QELAXDataScan::unsupportedChannelUpdate;
  }
  static void recordUpdate(QELAXDataScan* scan, int32_t channel, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    static_cast<QELAXScanTestCounter*>(scan)->ivCount += channel;
  }

  int32_t ivCount = 0;
  int32_t ivMerges = 0;
  bool ivHasResult = true;
  const QELAXDataScan* ivSubScan = nullptr;

 private:
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
    qelaxRead(reader, ivCountKey(), ivCount, QELAX_ENV);
  }
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
    qelaxWrite(writer, ivCountKey(), ivCount, QELAX_ENV);
  }
};

// Another result class, for entries whose types do not match.
class QELAXScanTestOther : public QELAXDataScan {
  QELAX_OBJECT_DECLARE(QELAXScanTestOther, QELAXDataScan)

 public:
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override {
    QELAXDataScan::merge(other, QELAX_ENV);
    ++ivMerges;
  }
  bool hasScanResult() const override { return true; }
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override { return nullptr; }
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override { return nullptr; }
  int32_t ivMerges = 0;
};

// A field with a trivial distribution: categories are the texts' lengths,
// bins the numbers' integer parts; it counts updates (serialized, merged by
// adding) and draws a "random" value from the seed.
class QELAXScanTestField : public QELAXField {
  QELAX_OBJECT_DECLARE(QELAXScanTestField, QELAXField)
  QELAX_CHAIN_READ(QELAXScanTestField)
  QELAX_CHAIN_WRITE(QELAXScanTestField)

 public:
  QELAX_MEMBER_KEY(ivUpdates)
  QELAXScanTestField() {}
  QELAXScanTestField(const char* name, int32_t type, QELAX_ENV_DECL)
      : QELAXField(QELAXSymbol(name), QELAXSymbol(name), type, QELAX_ENV) {}

  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override {
    QELAXField::merge(other, QELAX_ENV);
    ivUpdates += static_cast<QELAXScanTestField*>(other)->ivUpdates;
  }
  bool hasScanResult() const override { return true; }
  int32_t getDistributionSize() const override { return 0; }
  void setSampleFlag(int32_t flag) override { ivSampleFlag = flag; }
  bool computeValue() override { return true; }
  void resetValue() override { ++ivResets; }
  void updateDistribution(uint32_t recordHash, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ivLastHash = recordHash;
    ++ivUpdates;
  }
  void beginDataScan(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void endDataScan(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  int32_t getCatIndex(const QELAXSymbol& value) const override {
    return isMissing() ? -1 : static_cast<int32_t>(value.text.length());
  }
  int32_t getBinIndex(double value) const override {
    return isMissing() ? -1 : static_cast<int32_t>(value);
  }
  const QELAXSymbol& getCategoryValue(int32_t i) const override {
    (void)i;
    return qelaxEmptyStr;
  }
  bool hasValueProducer() const override { return false; }
  void setRandomValue(uint32_t seed) override {
    if (getType() == kNumeric) {
      setValue(static_cast<double>(seed % 100) + 0.5);
    } else {
      setValue(QELAXSymbol("drawn"));
    }
  }

  int32_t ivUpdates = 0;
  int32_t ivSampleFlag = 0;
  int32_t ivResets = 0;
  uint32_t ivLastHash = 0;

 private:
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
    qelaxRead(reader, ivUpdatesKey(), ivUpdates, QELAX_ENV);
  }
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
    qelaxWrite(writer, ivUpdatesKey(), ivUpdates, QELAX_ENV);
  }
};

QELAX_OBJECT_IMPLEMENT(QELAXScanTestCounter)
QELAX_DEFINE_MEMBER_KEY(QELAXScanTestCounter, ivCount, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXScanTestCounter, ivCount)
QELAX_OBJECT_IMPLEMENT(QELAXScanTestOther)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXScanTestOther)
QELAX_OBJECT_IMPLEMENT(QELAXScanTestField)
QELAX_DEFINE_MEMBER_KEY(QELAXScanTestField, ivUpdates, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXScanTestField, ivUpdates)

// Makes a new object of T, charged to env, in an owning pointer.
template <class T, class... A>
QELAXObjPtr<T> qelaxTestNew(QELAXEnv*& e, A&&... args) {
  QELAXOwnPtr<T> site(e, __FILE__, __LINE__, "");
  QELAXObjPtr<T> out;
  out.reset(site.adoptNew(new (std::nothrow) T(std::forward<A>(args)...)).release());
  return out;
}

#endif
