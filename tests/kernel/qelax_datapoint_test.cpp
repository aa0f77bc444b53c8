// The data point: fields by name, the selected fields of dense and sparse
// records, the record hash, and the data point as it travels in a request.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "qelax_catfield.h"
#include "qelax_datapoint.h"
#include "qelax_numfield.h"
#include "qelax_scan_testkit.h"

namespace {

class DataPointTest : public QELAXScanEnvTest {
 protected:
  void SetUp() override {
    QELAXScanEnvTest::SetUp();
    dp = qelaxTestNew<QELAXDataPoint>(env);
  }
  void TearDown() override {
    dp.reset(env);
    QELAXScanEnvTest::TearDown();
  }
  QELAXScanTestField* add(const char* name, int32_t type) {
    QELAXObjPtr<QELAXField> f(qelaxTestNew<QELAXScanTestField>(env, name, type, env));
    QELAXField* raw = f.get();
    return dp->addField(f, env) ? static_cast<QELAXScanTestField*>(raw) : nullptr;
  }
  QELAXScanTestField* at(int32_t i) { return static_cast<QELAXScanTestField*>(dp->getField(i)); }

  QELAXObjPtr<QELAXDataPoint> dp;
};

TEST_F(DataPointTest, HashDoubleReferenceValues) {
  EXPECT_EQ(hashDouble(1.0, 0), 0x9da762cbu);
  EXPECT_EQ(hashDouble(-3.25, 7), 0x8925baddu);
  EXPECT_EQ(hashDouble(0.0, 0), 0x6252e503u);
  EXPECT_EQ(hashDouble(-0.0, 0), 0x6252e503u);
  EXPECT_EQ(hashDouble(1e300, 0xFFFFFFFFu), 0xb3e290e2u);
  // Non-finite values hash alike instead of truncating undefined products.
  EXPECT_EQ(hashDouble(HUGE_VAL, 3), hashDouble(-HUGE_VAL, 3));
  EXPECT_EQ(hashDouble(std::nan(""), 3), hashDouble(HUGE_VAL, 3));
}

TEST_F(DataPointTest, FieldsByNameAndDuplicates) {
  QELAXScanTestField* a = add("a", QELAXField::kNumeric);
  QELAXScanTestField* b = add("b", QELAXField::kCategorical);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  QELAXObjPtr<QELAXField> again(qelaxTestNew<QELAXScanTestField>(env, "a", 1, env));
  const int32_t serial = again->getSerialNumber();
  EXPECT_FALSE(dp->addField(again, env));
  EXPECT_EQ(again.get(), nullptr);  // the refused field was deleted
  EXPECT_EQ(getDataScanGlobalVars(env)->findScan(serial), nullptr);
  EXPECT_EQ(dp->getNumFields(), 2);
  EXPECT_EQ(dp->getFieldByName(QELAXSymbol("a")), a);
  EXPECT_EQ(dp->getFieldByName(QELAXSymbol("b")), b);
  EXPECT_EQ(dp->getFieldByName(QELAXSymbol("c")), nullptr);
  EXPECT_EQ(dp->getField(1), a);
  EXPECT_EQ(dp->getField(2), b);
}

TEST_F(DataPointTest, SelectedFieldsDenseAndSparse) {
  QELAXScanTestField* f1 = add("f1", QELAXField::kNumeric);
  QELAXScanTestField* f2 = add("f2", QELAXField::kNumeric);
  QELAXScanTestField* f3 = add("f3", QELAXField::kNumeric);
  for (QELAXScanTestField* f : {f1, f2, f3}) f->setValue(1.0);

  dp->resetValues();
  for (QELAXScanTestField* f : {f1, f2, f3}) {
    EXPECT_FALSE(f->isDefined());
    EXPECT_EQ(f->ivResets, 1);
  }
  dp->updateDistributions(env);
  for (QELAXScanTestField* f : {f1, f2, f3}) EXPECT_EQ(f->ivUpdates, 1);

  // Sparse: only the listed positions, in list order, repeats visited twice.
  for (QELAXScanTestField* f : {f1, f2, f3}) f->setValue(1.0);
  EXPECT_EQ(dp->appendIndex(3, env), 1);
  dp->appendIndex(1, env);
  dp->appendIndex(3, env);
  dp->resetValues();
  EXPECT_EQ(f3->ivResets, 3);
  EXPECT_EQ(f1->ivResets, 2);
  EXPECT_EQ(f2->ivResets, 1);
  EXPECT_TRUE(f2->isDefined());
  dp->updateDistributions(env);
  EXPECT_EQ(f3->ivUpdates, 3);
  EXPECT_EQ(f2->ivUpdates, 1);
  EXPECT_EQ(f1->ivLastHash, dp->getHash());

  // Listed order decides the hash.
  f1->setValue(1.0);
  f3->setValue(2.0);
  dp->clearIndexList(env);
  EXPECT_EQ(dp->getIndexList().getCapacity(), 0);
  dp->appendIndex(1, env);
  dp->appendIndex(3, env);
  dp->ivHashValid = 0;
  const uint32_t h13 = dp->getHash();
  EXPECT_EQ(h13, hashMix32(hashDouble(2.0, hashDouble(1.0, 0))));
  dp->clearIndexList(env);
  dp->appendIndex(3, env);
  dp->appendIndex(1, env);
  dp->ivHashValid = 0;
  EXPECT_NE(dp->getHash(), h13);

  // Positions from a row must name fields that exist.
  EXPECT_QELAX_FATAL(dp->appendIndex(4, env), "Field position out of range in sparse record");
  EXPECT_QELAX_FATAL(dp->appendIndex(0, env), "Field position out of range in sparse record");
}

TEST_F(DataPointTest, RecordHashOnlyWhereADistributionSamples) {
  // The record hash only drives the distributions' sampling: it is
  // computed for the rows of the passes that sample, and every value is
  // counted in every pass all the same.
  QELAXObjPtr<QELAXField> nf(qelaxTestNew<QELAXNumField>(env, QELAXSymbol("n"), QELAXSymbol("n"), env));
  QELAXObjPtr<QELAXField> cf(
      qelaxTestNew<QELAXCatField>(env, QELAXSymbol("c"), QELAXSymbol("c"), env));
  QELAXNumField& n = static_cast<QELAXNumField&>(*nf);
  QELAXCatField& c = static_cast<QELAXCatField&>(*cf);
  ASSERT_TRUE(dp->addField(nf, env));
  ASSERT_TRUE(dp->addField(cf, env));
  const char* texts[] = {"a", "a", "b", "b"};
  auto row = [&](int i) {
    dp->resetValues();
    n.setValue(double(i + 1));
    c.setValue(QELAXSymbol(texts[i % 4]));
    dp->updateDistributions(env);
  };
  auto begin = [&] {
    n.beginDataScan(env);
    c.beginDataScan(env);
  };
  auto end = [&] {
    n.endDataScan(env);
    c.endDataScan(env);
  };
  const QELAXNumFieldDist& nd = *n.getNumFieldDist();
  const QELAXCatFieldDist& cd = *c.getCatFieldDist();

  // Sampling off: nothing hashed, nothing counted.
  row(0);
  EXPECT_EQ(dp->ivHashValid, 0);
  EXPECT_EQ(nd.getCurrValidCount(), 0.0);

  // First pass: both sample, with the record hash in the priorities.
  n.setSampleFlag(1);
  c.setSampleFlag(1);
  begin();
  row(1);
  EXPECT_EQ(dp->ivHashValid, 1);
  ASSERT_EQ(nd.getSample().getSize(), 1);
  EXPECT_EQ(nd.getSample()[1].ivPriority, hashMix32x2(dp->getHash(), n.getName().getHash()));
  ASSERT_EQ(cd.getSample().getSize(), 1);
  EXPECT_EQ(cd.getSample()[1].ivPriority, hashMix32x2(dp->getHash(), c.getName().getHash()));
  row(2);
  row(3);
  end();
  EXPECT_EQ(n.getDistributionSize(), 1);  // three samples make one bin
  EXPECT_EQ(c.getDistributionSize(), 1);  // "b" twice in the sample

  // Second pass: the categorical field still samples, the numeric one only
  // counts into its bins.
  begin();
  row(0);
  EXPECT_EQ(dp->ivHashValid, 1);
  c.setSampleFlag(0);
  row(1);
  EXPECT_EQ(dp->ivHashValid, 0);
  EXPECT_EQ(nd.getCurrValidCount(), 2.0);
  EXPECT_EQ(nd.getBin(1).getCurrCount(), 2);
  c.setSampleFlag(1);
  row(4);
  row(2);
  row(3);
  end();
  EXPECT_EQ(c.getDistributionSize(), 2);  // "a" twice in this pass's sample

  // Third pass: nothing samples any more, and every value still counts.
  begin();
  for (int i = 0; i < 4; ++i) {
    row(i);
    EXPECT_EQ(dp->ivHashValid, 0);
  }
  end();
  EXPECT_EQ(nd.getValidCount(), 4.0);
  EXPECT_EQ(nd.getBin(1).getCount(), 4);
  EXPECT_EQ(cd.getValidCount(), 4.0);
  EXPECT_EQ(cd.getCategory(1).getCount() + cd.getCategory(2).getCount(), 4.0);

  // A field of a class that does not describe its hooks gets the real hash.
  QELAXScanTestField* t = add("t", QELAXField::kNumeric);
  row(0);
  EXPECT_EQ(t->ivResets, 1);
  EXPECT_EQ(t->ivUpdates, 1);
  EXPECT_EQ(dp->ivHashValid, 1);
  EXPECT_EQ(t->ivLastHash, dp->getHash());
}

TEST_F(DataPointTest, RecordHash) {
  QELAXScanTestField* n = add("n", QELAXField::kNumeric);
  QELAXScanTestField* c = add("c", QELAXField::kCategorical);
  QELAXScanTestField* k = add("k", QELAXField::kNumeric);
  k->setComputed(true);

  // All undefined or missing: the mix of 0.
  dp->resetValues();
  n->setMissing(true);
  EXPECT_EQ(dp->getHash(), hashMix32(0));
  EXPECT_EQ(dp->getHash(), 0x69a0f653u);

  dp->resetValues();
  n->setValue(2.5);
  c->setValue(QELAXSymbol("red"));
  k->setValue(9.0);
  const uint32_t expected = hashMix32(hashBytes("red", 3, hashDouble(2.5, 0)));
  EXPECT_EQ(dp->hashValues(), expected);
  // Cached until the next record, whatever changes meanwhile.
  n->setValue(3.5);
  EXPECT_EQ(dp->getHash(), expected);

  // A computed field never enters the hash.
  dp->resetValues();
  n->setValue(2.5);
  c->setValue(QELAXSymbol("red"));
  k->setValue(-1.0);
  EXPECT_EQ(dp->getHash(), expected);

  // 0.0 and -0.0 hash alike.
  dp->resetValues();
  n->setValue(0.0);
  const uint32_t hz = dp->getHash();
  dp->resetValues();
  n->setValue(-0.0);
  EXPECT_EQ(dp->getHash(), hz);

  // The first channel stands for a field with channels.
  setGlobalNumChannels(2, env);
  QELAXObjPtr<QELAXDataPoint> dp2 = qelaxTestNew<QELAXDataPoint>(env);
  QELAXObjPtr<QELAXField> ch(qelaxTestNew<QELAXScanTestField>(env, "ch", 2, env));
  ch->setupChannelValues(env);
  ch->ivChannelNumValues[1] = 4.0;
  ch->setValue(8.0);
  QELAXField* chRaw = ch.get();
  dp2->addField(ch, env);
  EXPECT_EQ(dp2->getHash(), hashMix32(hashDouble(4.0, 0)));

  // A field of no known type stops the hash.
  dp2->ivHashValid = 0;
  chRaw->ivFieldType = 3;
  EXPECT_QELAX_FATAL(dp2->hashValues(), "ASSERTION FAILED \\(0");
  chRaw->ivFieldType = 2;
}

TEST_F(DataPointTest, TravelsInARequest) {
  add("alpha", QELAXField::kNumeric)->setPurpose(2);
  add("beta", QELAXField::kCategorical);
  add("gamma", QELAXField::kNumeric);
  dp->appendIndex(2, env);
  at(1)->setValue(1.0);

  QELAXRecordingWriter rec(0);
  dp->write(rec, env);
  ASSERT_GE(rec.items.size(), 2u);
  EXPECT_EQ(rec.items[0], "K:ivFields");
  EXPECT_EQ(rec.items[1], "A:3");
  EXPECT_EQ(rec.items.back(), "K:EndArray");
  EXPECT_EQ(QELAXDataPoint::ivFieldsKey().code(), 7);

  QELAXTestBinOut out(0);
  qelaxWrite(out.writer, dp, env);
  QELAXTestBinIn in(out.bytes());
  QELAXObjPtr<QELAXDataPoint> copy;
  qelaxRead(in.reader, copy, env);
  ASSERT_NE(copy.get(), nullptr);
  ASSERT_EQ(copy->getNumFields(), 3);
  const char* names[] = {"alpha", "beta", "gamma"};
  for (int i = 1; i <= 3; ++i) {
    QELAXField* f = copy->getFieldByName(QELAXSymbol(names[i - 1]));
    ASSERT_NE(f, nullptr) << names[i - 1];
    EXPECT_EQ(f, copy->getField(i));
    EXPECT_EQ(f->ivMergeWithSerialNumber, dp->getField(i)->getSerialNumber());
  }
  EXPECT_EQ(copy->getField(1)->getPurpose(), 2);
  EXPECT_EQ(copy->getIndexList().getSize(), 0);
  EXPECT_EQ(copy->ivHashValid, 0);
  // Values do not travel: the hash is that of an empty record.
  EXPECT_EQ(copy->getHash(), hashMix32(0));

  // Reading again into the same data point reuses the field objects.
  QELAXField* first = copy->getField(1);
  QELAXTestBinIn again(out.bytes());
  qelaxRead(again.reader, copy, env);
  EXPECT_EQ(copy->getField(1), first);
  EXPECT_EQ(copy->getFieldByName(QELAXSymbol("gamma")), copy->getField(3));
}

TEST_F(DataPointTest, CorruptFieldListsAreRefused) {
  // Two fields with one name, and a null field, as a stream could hold.
  QELAXTestBinOut dup(0);
  dup.writer.incDepth();
  dup.writer.writeObjectType(QELAXDataPoint::classTypeName().nameSymbol().text, env);
  dup.writer.writeKeyword(QELAXDataPoint::ivFieldsKey(), env);
  QELAXArray<QELAXObjPtr<QELAXField>> fields;
  fields.autoExtend(2, env);
  fields[1].reset(qelaxTestNew<QELAXScanTestField>(env, "same", 2, env).release());
  fields[2].reset(qelaxTestNew<QELAXScanTestField>(env, "same", 2, env).release());
  qelaxWrite(dup.writer, fields, env);
  dup.writer.writeKeyword(QELAX_KWD(EndObject), env);
  fields[2].reset(env);
  QELAXTestBinOut withNull(0);
  withNull.writer.writeObjectType(QELAXDataPoint::classTypeName().nameSymbol().text, env);
  withNull.writer.writeKeyword(QELAXDataPoint::ivFieldsKey(), env);
  qelaxWrite(withNull.writer, fields, env);
  withNull.writer.writeKeyword(QELAX_KWD(EndObject), env);
  fields.reset(env);
  const std::string dupBytes = dup.bytes(), nullBytes = withNull.bytes();
  auto readDp = [&](const std::string& bytes) {
    QELAXTestBinIn in(bytes);
    QELAXObjPtr<QELAXDataPoint> p;
    qelaxRead(in.reader, p, env);
  };
  EXPECT_QELAX_FATAL(readDp(dupBytes), "Duplicate field name in input");
  EXPECT_QELAX_FATAL(readDp(nullBytes), "Missing field object in input");
}

TEST_F(DataPointTest, CopyTransferReset) {
  add("a", QELAXField::kNumeric)->setValue(3.0);
  add("b", QELAXField::kCategorical);
  dp->appendIndex(1, env);
  const uint32_t h = dp->getHash();

  QELAXObjPtr<QELAXDataPoint> copy = qelaxTestNew<QELAXDataPoint>(env);
  copy->copyFrom(dp.get(), env);
  ASSERT_EQ(copy->getNumFields(), 2);
  EXPECT_NE(copy->getField(1), dp->getField(1));
  EXPECT_EQ(copy->getField(1)->ivNumValue, 3.0);
  EXPECT_EQ(copy->getFieldByName(QELAXSymbol("b")), copy->getField(2));
  EXPECT_EQ(copy->getIndexList().getSize(), 1);
  EXPECT_EQ(copy->ivHashValid, 1);
  EXPECT_EQ(copy->ivHashValue, h);

  QELAXObjPtr<QELAXDataPoint> moved = qelaxTestNew<QELAXDataPoint>(env);
  QELAXField* a = copy->getField(1);
  moved->transferFrom(copy.get(), env);
  EXPECT_EQ(moved->getField(1), a);
  EXPECT_EQ(moved->getFieldByName(QELAXSymbol("a")), a);
  EXPECT_EQ(moved->ivHashValue, h);
  EXPECT_EQ(copy->getNumFields(), 0);
  EXPECT_EQ(copy->getFieldByName(QELAXSymbol("a")), nullptr);
  EXPECT_EQ(copy->ivHashValid, 0);
  EXPECT_EQ(copy->ivHashValue, 0u);

  // Reset deletes the fields: they leave the serial-number table.
  const int32_t serial = a->getSerialNumber();
  moved->reset(env);
  EXPECT_EQ(moved->getNumFields(), 0);
  EXPECT_EQ(getDataScanGlobalVars(env)->findScan(serial), nullptr);
}

}  // namespace
