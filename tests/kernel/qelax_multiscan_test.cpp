// The multi-pass scan base: the begin / end state table, the cached update
// routines, copy, the refused transfer and the stream form of the flag.
#include "qelax_multiscan.h"

#include <gtest/gtest.h>

#include <string>

#include "qelax_modeltest.h"

namespace {

// Does nothing; the tests compare its address to see which routine is cached.
void scanningUpdate(QELAXDataScan*, int32_t, QELAX_ENV_DECL) { (void)QELAX_ENV; }

}  // namespace

// A multi-pass scan whose primitives answer as told and count their calls;
// it hands out a record routine only while scanning.
class QELAXMultiScanTestScan : public QELAXMultiScan {
  QELAX_OBJECT_DECLARE(QELAXMultiScanTestScan, QELAXMultiScan)

 public:
  // lastFlag starts at -1, a value the tests do not pass, so a flag that was not handed on can be
  // recognised.
  QELAXMultiScanTestScan() : beginAnswer(true), endAnswer(true), begins(0), ends(0), lastFlag(-1) {}

  bool beginDataScanPrimitive(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ++begins;
    return beginAnswer;
  }
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ++ends;
    lastFlag = flag;
    return endAnswer;
  }
  // Depends on the scan flag, so the base has to set the flag before it asks for the routine.
  // Asking too early would cache null for a scan that is running.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override {
    return isScanInProgress() ? &scanningUpdate : nullptr;
  }
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override {
    return &QELAXDataScan::unsupportedChannelUpdate;
  }

  bool beginAnswer;
  bool endAnswer;
  int begins;
  int ends;
  int32_t lastFlag;
};

// The answers and counters have no member keys, so they are not part of the stream form.
QELAX_OBJECT_IMPLEMENT(QELAXMultiScanTestScan)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXMultiScanTestScan)

TEST(QELAXMultiScanTest, TypeLevelAndKey) {
  EXPECT_TRUE(QELAXMultiScan::classTypeName().isAbstract());
  EXPECT_EQ(std::string(QELAXMultiScan::classTypeName().name()), "QELAXMultiScan");
  EXPECT_EQ(QELAXMultiScan::classLevel(), QELAXDataScan::classLevel() + 1);
  const QELAXMemberKey& key = QELAXMultiScan::ivScanInProgressKey();
  EXPECT_EQ(key.memberIndex(), 1);
  EXPECT_EQ(key.classLevel(), QELAXMultiScan::classLevel());
  // The flag's code follows directly on the parent's last key. It is the class's one key, so
  // lastMemberKey() is the same object, and derived classes count on from it.
  EXPECT_EQ(key.code(), QELAXDataScan::mergeWithSerialNumberKey().code() + 1);
  EXPECT_EQ(&QELAXMultiScan::lastMemberKey(), &key);
  QELAXMultiScanTestScan scan;
  EXPECT_TRUE(scan.isKindOf(QELAXMultiScan::classTypeName()));
  EXPECT_TRUE(scan.isKindOf(QELAXDataScan::classTypeName()));
}

TEST(QELAXMultiScanTest, BeginAndEndFollowTheStateTable) {
  QELAXEnv* env = nullptr;
  QELAXMultiScanTestScan scan;
  EXPECT_FALSE(scan.isScanInProgress());

  // Ending a scan that never began: true, nothing called.
  EXPECT_TRUE(scan.endDataScan(0, env));
  EXPECT_EQ(scan.ends, 0);

  // A declined begin: false, idle routines.
  scan.beginAnswer = false;
  EXPECT_FALSE(scan.beginDataScan(env));
  EXPECT_EQ(scan.begins, 1);
  EXPECT_FALSE(scan.isScanInProgress());
  EXPECT_EQ(scan.getCachedRecordUpdateFunc(), nullptr);
  EXPECT_EQ(scan.getCachedChannelUpdateFunc(), &QELAXDataScan::unsupportedChannelUpdate);

  // Begin twice: the primitive once, both answers true.
  scan.beginAnswer = true;
  EXPECT_TRUE(scan.beginDataScan(env));
  EXPECT_EQ(scan.getCachedRecordUpdateFunc(), &scanningUpdate);
  EXPECT_TRUE(scan.beginDataScan(env));
  // One declined and one accepted begin. The third call found the scan already running and did not
  // reach the primitive.
  EXPECT_EQ(scan.begins, 2);

  // Another pass needed: false, still scanning; the flag is passed on.
  scan.endAnswer = false;
  // A false answer keeps the flag and the cached routine, so the caller can go over the records
  // again without another begin.
  EXPECT_FALSE(scan.endDataScan(7, env));
  EXPECT_EQ(scan.lastFlag, 7);
  EXPECT_TRUE(scan.isScanInProgress());
  EXPECT_EQ(scan.getCachedRecordUpdateFunc(), &scanningUpdate);

  // Finished: true, idle routines again.
  scan.endAnswer = true;
  EXPECT_TRUE(scan.endDataScan(0, env));
  // The unfinished end and the finished one; the end before any begin was not passed to the
  // primitive.
  EXPECT_EQ(scan.ends, 2);
  EXPECT_FALSE(scan.isScanInProgress());
  EXPECT_EQ(scan.getCachedRecordUpdateFunc(), nullptr);

  // reset clears the flag.
  EXPECT_TRUE(scan.beginDataScan(env));
  scan.reset(env);
  EXPECT_FALSE(scan.isScanInProgress());
}

TEST(QELAXMultiScanTest, CopyKeepsFlagTransferIsFatal) {
  QELAXEnv* env = nullptr;
  QELAXMultiScanTestScan a, b;
  a.beginDataScan(env);
  b.copyFrom(&a, env);
  EXPECT_TRUE(b.isScanInProgress());
  EXPECT_NE(b.getSerialNumber(), a.getSerialNumber());
  // A null source returns quietly and leaves the flag alone; a real source, as in the next call,
  // is fatal.
  b.transferFrom(nullptr, env);  // nothing
  EXPECT_TRUE(b.isScanInProgress());
  const std::string out = qelaxExpectFatal([&] { b.transferFrom(&a, env); });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos);
}

TEST(QELAXMultiScanTest, BaseRoutinesAreFatal) {
  // The base's own routines, reached through a qualified call.
  QELAXMultiScanTestScan scan;
  // A concrete scan must therefore override both getters, or the program stops when the base asks
  // for its routines.
  const std::string out =
      qelaxExpectFatal([&] { (void)scan.QELAXMultiScan::getRecordUpdateFunction(); });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos);
  const std::string out2 =
      qelaxExpectFatal([&] { (void)scan.QELAXMultiScan::getChannelUpdateFunction(); });
  EXPECT_NE(out2.find("Program control should never reach this point"), std::string::npos);
}

// The parameter selects the stream form, so the same test runs once in binary and once in ASCII.
class QELAXMultiScanStreamTest : public testing::TestWithParam<QELAXTestForm> {};

TEST_P(QELAXMultiScanStreamTest, FlagTravelsAndReadCopyCachesScanningRoutines) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXDataScan> scan;
  QELAX_NEW_OBJECT(QELAXMultiScanTestScan, scan, env);
  // The handle has the type QELAXDataScan, as the stream helpers are used with that type here; the
  // cast gives access to the multi-pass calls.
  static_cast<QELAXMultiScan*>(scan.get())->beginDataScan(env);
  const std::string data = qelaxWriteForm(GetParam(), scan);
  // Member names can be searched for in the text form. The parent's member has to come before the
  // one of this class.
  if (GetParam() == QELAXTestForm::kAscii) {
    EXPECT_LT(data.find("mergeWithSerialNumber"), data.find("ivScanInProgress"));
  }
  QELAXObjPtr<QELAXDataScan> back;
  qelaxReadForm(GetParam(), data, back, nullptr);
  ASSERT_NE(back.get(), nullptr);
  QELAXMultiScan* copy = static_cast<QELAXMultiScan*>(back.get());
  EXPECT_TRUE(copy->isScanInProgress());
  // A function address cannot travel in a stream, so the reader has to choose the routine again
  // from the flag it read.
  EXPECT_EQ(copy->getCachedRecordUpdateFunc(), &scanningUpdate);
  EXPECT_EQ(copy->getMergeWithSerialNumber(), scan->getSerialNumber());

  // Idle written, idle read (into the same object).
  static_cast<QELAXMultiScan*>(scan.get())->endDataScan(0, env);
  // The second read goes into the existing object, so copy stays valid, and the flag that was set
  // must be cleared along with its cached routine.
  qelaxReadForm(GetParam(), qelaxWriteForm(GetParam(), scan), back, nullptr);
  EXPECT_FALSE(copy->isScanInProgress());
  EXPECT_EQ(copy->getCachedRecordUpdateFunc(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothForms, QELAXMultiScanStreamTest,
                         testing::Values(QELAXTestForm::kBinary, QELAXTestForm::kAscii),
                         [](const testing::TestParamInfo<QELAXTestForm>& info) {
                           // Names the test instances after their form instead of by index.
                           return std::string(qelaxFormName(info.param));
                         });
