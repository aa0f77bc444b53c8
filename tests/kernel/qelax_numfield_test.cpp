// Tests of the numeric field: sampling on and off, missing and per-channel
// values, bin indexes, computed values, random draws, the pass protocol
// across processes through the stream forms, and stream input checks.
#include "qelax_numfield.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <set>
#include <vector>

#include "qelax_dist_testkit.h"

namespace {

// Fixture for the field tests. Fields made on the stack are released with reset(env) at the end of
// a test, because releasing the distribution needs the environment that the base class provides as
// env.
class NumFieldTest : public QELAXDistTest {
 protected:
  // One pass of the field over values (record hash = 100 + position; NaN
  // stands for a missing value).
  void pass(QELAXNumField& f, const std::vector<double>& values) {
    f.beginDataScan(env);
    for (size_t i = 0; i < values.size(); ++i) {
      // Each row starts undefined, so that what updateDistribution counts comes from this row's
      // setMissing or setValue and not from the row before.
      f.setDefined(false);
      if (std::isnan(values[i])) {
        f.setMissing(true);
      } else {
        f.setValue(values[i]);
      }
      // The hash depends on the position alone, so a row has the same hash in each pass, and rows
      // of one pass have different ones.
      f.updateDistribution(uint32_t(100 + i), env);
    }
    f.endDataScan(env);
  }
};

// A marker for the test data only: pass and runRows look for it with isnan and call setMissing, so
// it does not reach setValue, where not a number is no legal value.
const double kMissing = std::nan("");

// A producer that hands out a fixed state.
class FixedNumProducer : public QELAXNumValueProducer {
 public:
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return QELAXObjPtr<QELAXObject>();
  }
  // Hands out whatever the test last stored in the three members, so one producer can play a
  // present, a missing and an undefined value in turn.
  void produceValue(double& value, int32_t& missing, int32_t& defined) override {
    value = ivValue;
    missing = ivMissingFlag;
    defined = ivDefinedFlag;
  }
  double ivValue = 0.0;
  int32_t ivMissingFlag = 0;
  int32_t ivDefinedFlag = 1;
};

// A field built with names owns a distribution that points back to it; a default-built one has
// none. The second half runs the sampling calls on such a bare field, where each must do nothing
// instead of following a null pointer.
TEST_F(NumFieldTest, NewFieldsAndTheirDistribution) {
  QELAXNumField f(QELAXSymbol("x"), QELAXSymbol("xa"), env);
  EXPECT_EQ(f.getType(), QELAXField::kNumeric);
  EXPECT_FALSE(f.isDefined());
  // An undefined numeric field answers the lowest finite double, not 0, which could be a real
  // value.
  EXPECT_EQ(f.getValue(1), -DBL_MAX);
  ASSERT_NE(f.getNumFieldDist(), nullptr);
  EXPECT_EQ(f.getNumFieldDist()->getOwner(), &f);
  EXPECT_TRUE(f.hasScanResult());
  EXPECT_EQ(f.getRecordUpdateFunction(), nullptr);
  QELAXNumField bare;
  EXPECT_EQ(bare.getNumFieldDist(), nullptr);
  EXPECT_EQ(bare.getDistributionSize(), 0);
  EXPECT_EQ(bare.getBinIndex(3.0), 0);
  bare.setSampleFlag(1);
  bare.setValue(2.0);
  bare.updateDistribution(1, env);
  bare.beginDataScan(env);
  bare.endDataScan(env);
  bare.setRandomValue(5);
  EXPECT_EQ(bare.ivNumValue, 2.0);  // type 0 until read: getValue answers 0
  // reset drops the distribution, so the pointer asked for next must be null.
  f.reset(env);
  EXPECT_EQ(f.getNumFieldDist(), nullptr);
}

// With the sample flag at 0 the begin, update and end calls must all leave the distribution alone:
// no pass is counted, no row is counted, and no reservoir is reserved.
TEST_F(NumFieldTest, SamplingOffKeepsTheDistributionUnchanged) {
  QELAXNumField f(QELAXSymbol("x"), QELAXSymbol("x"), env);
  f.setSampleFlag(0);
  for (int p = 0; p < 3; ++p) pass(f, {1, 2, kMissing});
  const QELAXNumFieldDist& d = *f.getNumFieldDist();
  EXPECT_EQ(d.getScansDone(), 0);
  EXPECT_EQ(d.getValidCount(), 0.0);
  EXPECT_EQ(d.getCurrValidCount(), 0.0);
  EXPECT_EQ(d.getSampleCapacity(), 0);
  f.reset(env);
}

TEST_F(NumFieldTest, MissingCountsOnceAndChannelsCountEach) {
  // Comes before setupChannelValues, which takes the field's channel count of 3 from this global
  // number.
  setGlobalNumChannels(3, env);
  QELAXNumField f(QELAXSymbol("out"), QELAXSymbol("out"), env);
  // Without a value producer the field counts as computed, the kind that holds one value per
  // channel here.
  f.detachValueProducer();
  EXPECT_TRUE(f.isComputed());
  f.setupChannelValues(env);
  ASSERT_EQ(f.getActualChannelCount(), 3);
  f.setSampleFlag(1);
  QELAXNumFieldDist& d = *f.getNumFieldDist();
  f.beginDataScan(env);
  f.setMissing(true);
  f.updateDistribution(7, env);
  // A missing row counts once, not three times. The valid count includes missing rows, so both
  // counts stand at 1.
  EXPECT_EQ(d.getCurrMissingCount(), 1.0);
  EXPECT_EQ(d.getCurrValidCount(), 1.0);
  f.setMissing(false);
  // Channel values are indexed from 1, giving 10, 20 and 30.
  for (int32_t c = 1; c <= 3; ++c) f.ivChannelNumValues[c] = 10.0 * c;
  f.updateDistribution(9, env);
  // One missing row plus three channel values make 4. The missing row left nothing in the sample,
  // which holds just the three.
  EXPECT_EQ(d.getCurrValidCount(), 4.0);
  ASSERT_EQ(d.getSample().getSize(), 3);
  for (int32_t i = 1; i <= 3; ++i) {
    // The priority mixes the record hash with the field name's hash, so the three channels of
    // record 9 tie. With equal priorities no element moves up the heap, and element i still holds
    // the value of channel i.
    EXPECT_EQ(d.getSample()[i].ivPriority, hashMix32x2(9, f.getName().getHash()));
    EXPECT_EQ(d.getSample()[i].ivValue, 10.0 * i);
  }
  // A computed field without a value is not counted.
  f.setDefined(false);
  f.updateDistribution(11, env);
  EXPECT_EQ(d.getCurrValidCount(), 4.0);
  f.reset(env);
}

TEST_F(NumFieldTest, BinIndexesOfValues) {
  QELAXNumField f(QELAXSymbol("x"), QELAXSymbol("x"), env);
  f.setSampleFlag(1);
  f.setValue(5.0);
  EXPECT_EQ(f.getValueIndex(), 0);  // no bins yet
  // Four samples make two bins that meet at 3. The border belongs to the upper bin, hence 3.0 has
  // index 2 and 2.999 has index 1 below.
  pass(f, {1, 2, 3, 4});
  ASSERT_EQ(f.getDistributionSize(), 2);
  FixedNumProducer producer;
  f.setValueProducer(&producer);
  EXPECT_TRUE(f.hasValueProducer());
  struct Case {
    double value;
    int32_t missing, defined, index;
  };
  // Negative indexes stand for states without a bin: -1 for missing, -2 for undefined. Both carry
  // the value 9.0, which would otherwise fall in bin 2, so the flags must win over the value.
  for (const Case& c : {Case{3.0, 0, 1, 2}, Case{2.999, 0, 1, 1}, Case{9.0, 1, 1, -1},
                        Case{9.0, 0, 0, -2}}) {
    producer.ivValue = c.value;
    producer.ivMissingFlag = c.missing;
    producer.ivDefinedFlag = c.defined;
    EXPECT_TRUE(f.computeValue());
    EXPECT_EQ(f.getValueIndex(), c.index) << c.value;
  }
  // The missing state of the field also overrides the argument: getBinIndex(3.0) gives -1 now, and
  // 2 once the flag is cleared.
  f.setMissing(true);
  EXPECT_EQ(f.getBinIndex(3.0), -1);
  f.setMissing(false);
  EXPECT_EQ(f.getBinIndex(3.0), 2);
  f.detachValueProducer();
  EXPECT_FALSE(f.hasValueProducer());
  // Category look-ups have no meaning for a numeric field and must stop the program, not answer an
  // index.
  EXPECT_QELAX_FATAL(f.getCatIndex(QELAXSymbol("a")), "ASSERTION FAILED \\(0\\)");
  EXPECT_QELAX_FATAL(f.getCategoryValue(1), "Program control should never reach this point");
  f.reset(env);
}

TEST_F(NumFieldTest, BinIndexesHoweverTheBinsCame) {
  // setValue skips the bin search while there are no bins; bins made by
  // the field's end of pass, by the distribution's own, or read with the
  // field from a stream all index the next values.
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    QELAXObjPtr<QELAXField> held;
    held.reset(new QELAXNumField(QELAXSymbol("x"), QELAXSymbol("x"), env));
    // The object comes from plain new, so its size is added to the allocation count by hand; the
    // reset(env) that frees it then has a charge to take off.
    addAllocatedBytes(sizeof(QELAXNumField), env);
    QELAXNumField* f = static_cast<QELAXNumField*>(held.get());
    f->setSampleFlag(1);
    if (how == 0) {
      pass(*f, {1, 2, 3, 4});
    } else if (how == 1) {
      f->beginDataScan(env);
      for (double v : {1.0, 2.0, 3.0, 4.0}) {
        f->setValue(v);
        // The first pass only samples; until it ends there are no bins and the index stays 0.
        EXPECT_EQ(f->getValueIndex(), 0);
        f->updateDistribution(uint32_t(v), env);
      }
      // Ends the pass on the distribution directly, so the field's own endDataScan does not run. A
      // field that learnt of new bins only there would keep answering 0 below.
      f->getNumFieldDist()->endDataScan(env);
    } else {
      pass(*f, {1, 2, 3, 4});
      const std::string bytes = toBytes(held);
      held.reset(env);
      fromBytes(bytes, held);
      // The old object went with held.reset, so f must be taken again from the object just read.
      f = static_cast<QELAXNumField*>(held.get());
    }
    ASSERT_EQ(f->getDistributionSize(), 2);
    f->setValue(3.0);
    EXPECT_EQ(f->getValueIndex(), 2);
    f->setValue(2.999);
    EXPECT_EQ(f->getValueIndex(), 1);
    held.reset(env);
  }
  // A field without a distribution indexes every value 0.
  QELAXNumField bare;
  bare.setValue(7.0);
  EXPECT_EQ(bare.getValueIndex(), 0);
}

TEST_F(NumFieldTest, RandomDrawsFollowTheLastPass) {
  QELAXNumField f(QELAXSymbol("age"), QELAXSymbol("age"), env);
  f.setSampleFlag(1);
  f.setValue(1.5);
  f.setRandomValue(12345);  // nothing counted yet: unchanged
  EXPECT_EQ(f.getValue(1), 1.5);
  // The first pass fixes the bins and the second fills them. A single sample gives one bin without
  // limits, so all draws below come from one bin whose statistics are easy to follow.
  pass(f, {50});             // one bin over the whole line
  pass(f, {3, 4, 6, 7});     // count 4, mean 5, variance 2.5
  const QELAXNumFieldBin& bin = f.getNumFieldDist()->getBin(1);
  ASSERT_EQ(bin.getCount(), 4);
  ASSERT_DOUBLE_EQ(bin.getVariance(), 2.5);
  const uint32_t nameHash = hashBytes("age", 3, 0);
  std::set<double> seen;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    const uint32_t h = hashMix32x2(seed, nameHash);
    // A second mixing of h gives the position inside the bin, scaled to 0..4 by the bin's count.
    // The field must use the same two steps, or the expected values do not line up seed by seed.
    const double v = double(hashMix32(h)) * 4.0 / 4294967295.0;
    // Draws are the minimum 3, the mean 5 or the maximum 7, weighted to keep the bin's mean and
    // variance. Four values of variance 2.5 have squared deviations of 10 in total; 3 and 7 lie 2
    // from the mean, so each gets weight 1.25 (1.25 * 4 + 1.25 * 4 = 10). The mean keeps 1.5,
    // which puts the second border at 2.75.
    const double want = v < 1.25 ? 3.0 : (v < 2.75 ? 5.0 : 7.0);
    f.setRandomValue(seed);
    EXPECT_EQ(f.getValue(1), want) << seed;
    EXPECT_EQ(f.getValueIndex(), 1);
    seen.insert(want);
  }
  // Guards the loop itself: the 200 seeds must have reached all three outcomes.
  EXPECT_EQ(seen.size(), 3u);

  // With a missing value among five, a seed whose draw falls below 1 is
  // missing.
  pass(f, {3, 4, 6, 7, kMissing});
  // The draw is scaled to 0..5 by the five rows counted, and the one missing row takes the first
  // unit. About one seed in five qualifies, so the search is short.
  uint32_t seed = 0;
  while (double(hashMix32x2(seed, nameHash)) * 5.0 / 4294967295.0 >= 1.0) ++seed;
  f.setRandomValue(seed);
  EXPECT_TRUE(f.isMissing());

  // A bin whose values are all equal draws its maximum.
  pass(f, {8, 8});
  f.setRandomValue(3);
  EXPECT_EQ(f.getValue(1), 8.0);
  EXPECT_FALSE(f.isMissing());
  f.reset(env);
}

TEST_F(NumFieldTest, CopyAndTransfer) {
  QELAXNumField bare;
  QELAXNumField named(QELAXSymbol("n"), QELAXSymbol("m"), env);
  QELAXNumField target;
  // A source without a distribution, or a null one, is accepted and leaves the target without one.
  // Only a source that has a distribution is refused, while transferFrom is refused even for a
  // bare field.
  target.copyFrom(&bare, env);
  target.copyFrom(nullptr, env);
  EXPECT_EQ(target.getNumFieldDist(), nullptr);
  EXPECT_QELAX_FATAL(target.copyFrom(&named, env), "Function/Feature not yet implemented");
  EXPECT_QELAX_FATAL(target.transferFrom(&bare, env),
                    "Program control should never reach this point");
  named.reset(env);
}

TEST_F(NumFieldTest, StreamFormHoldsExactlyTheDistributionRead) {
  QELAXObjPtr<QELAXField> out;
  out.reset(new QELAXNumField(QELAXSymbol("x"), QELAXSymbol("x"), env));
  addAllocatedBytes(sizeof(QELAXNumField), env);
  out->setSampleFlag(1);
  QELAXNumField& src = static_cast<QELAXNumField&>(*out);
  pass(src, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  QELAXObjPtr<QELAXField> in;
  fromBytes(toBytes(out), in);
  ASSERT_NE(in.get(), nullptr);
  QELAXNumField& copy = static_cast<QELAXNumField&>(*in);
  EXPECT_EQ(copy.getSampleFlag(), 1);
  // The copy notes the serial number of the field it was written from, which ties a worker's copy
  // to its origin.
  EXPECT_EQ(copy.getMergeWithSerialNumber(), src.getSerialNumber());
  ASSERT_NE(copy.ivNumFieldDistPtr.get(), nullptr);
  // The owner must be the copy that was read, since a pointer to the source would dangle in
  // another process.
  EXPECT_EQ(copy.ivNumFieldDistPtr->getOwner(), &copy);
  EXPECT_EQ(copy.getDistributionSize(), src.getDistributionSize());

  // A stream without a distribution leaves the field without one.
  QELAXObjPtr<QELAXField> none;
  none.reset(new QELAXNumField());
  addAllocatedBytes(sizeof(QELAXNumField), env);
  // The bare field gets the name of the field it is read over.
  none->ivName = QELAXSymbol("x");
  fromBytes(toBytes(none), in);
  ASSERT_EQ(in.get(), &copy);  // read in place
  // Reading over a field that had a distribution must drop the old one; bins left from the earlier
  // read would otherwise go on indexing values.
  EXPECT_EQ(copy.ivNumFieldDistPtr.get(), nullptr);
  EXPECT_EQ(copy.getDistributionSize(), 0);
  in.reset(env);
  none.reset(env);
  out.reset(env);
}

TEST_F(NumFieldTest, ChannelCountsFromAStreamAreChecked) {
  setGlobalNumChannels(4, env);
  QELAXObjPtr<QELAXField> out;
  out.reset(new QELAXNumField(QELAXSymbol("x"), QELAXSymbol("x"), env));
  addAllocatedBytes(sizeof(QELAXNumField), env);
  QELAXObjPtr<QELAXField> in;
  // With 4 global channels the counts just outside the range, -1 and 5, and a huge one must stop
  // the read. The limit itself, 4, is accepted further down.
  for (int32_t count : {-1, 5, 1000000}) {
    // Set on the member directly to get a count into the stream that the field would not arrive at
    // itself.
    out->ivActualChannelCount = count;
    const std::string bytes = toBytes(out);
    EXPECT_QELAX_FATAL(fromBytes(bytes, in), "ASSERTION FAILED") << count;
  }
  out->ivActualChannelCount = 4;
  fromBytes(toBytes(out), in);
  EXPECT_EQ(in->getActualChannelCount(), 4);
  in.reset(env);
  out.reset(env);
}

// The pass protocol of a run: the master begins the pass and sends the
// field; every process counts its share of the rows; the workers' results
// merge into the master's field, which ends the pass. The bins and counts
// are those of one process reading every row.
TEST_F(NumFieldTest, PassesAcrossProcessesMatchOneProcess) {
  std::vector<double> rows;
  // Every seventh row is missing, 572 of 4000. The 3428 values left exceed the 3000 places of the
  // reservoir, while a third of them fits, so the combined sample is cut only when results are
  // merged.
  for (int i = 0; i < 4000; ++i) rows.push_back(i % 7 == 0 ? kMissing : double((i * 37) % 1001));
  auto runRows = [&](QELAXNumField& f, int share, int shares) {
    for (size_t i = 0; i < rows.size(); ++i) {
      // Deals the rows out in turn; share 0 of 1 takes every row.
      if (int(i % size_t(shares)) != share) continue;
      f.setDefined(false);
      if (std::isnan(rows[i])) {
        f.setMissing(true);
      } else {
        f.setValue(rows[i]);
      }
      // The hash comes from the row's place in the whole data, not in the share. A row so has the
      // same priority in whichever process reads it, which is what makes the merged sample, and
      // the bins, equal to those of one process.
      f.updateDistribution(hashMix32(uint32_t(i)), env);
    }
  };

  QELAXNumField single(QELAXSymbol("v"), QELAXSymbol("v"), env);
  single.setSampleFlag(1);
  QELAXObjPtr<QELAXField> masterPtr;
  masterPtr.reset(new QELAXNumField(QELAXSymbol("v"), QELAXSymbol("v"), env));
  addAllocatedBytes(sizeof(QELAXNumField), env);
  QELAXNumField& master = static_cast<QELAXNumField&>(*masterPtr);
  master.setSampleFlag(1);

  // The first pass learns the bins; the later two count into them, and the workers get those bins
  // with the request.
  for (int p = 0; p < 3; ++p) {
    single.beginDataScan(env);
    runRows(single, 0, 1);
    single.endDataScan(env);

    master.beginDataScan(env);
    // Written after beginDataScan, so that the workers receive a pass already begun with empty
    // running counts, and before the master counts rows of its own, which would otherwise be
    // counted again.
    const std::string request = toBytes(masterPtr);
    std::stringstream results[2];
    for (int w = 0; w < 2; ++w) {
      QELAXObjPtr<QELAXField> worker;
      fromBytes(request, worker);
      runRows(static_cast<QELAXNumField&>(*worker), w + 1, 3);
      QELStreamBlobWriter blob(results[w]);
      QELAXBinObjWriter writer(2, blob);
      worker->writeScanResult(writer, QELAXDataScan::keyScanResult(), env);
      writer.flush(env);
      worker.reset(env);
    }
    runRows(master, 0, 3);
    // Both results must be merged before endDataScan, which turns the running counts into bins and
    // stored statistics.
    for (int w = 0; w < 2; ++w) {
      QELStreamBlobReader blob(results[w]);
      QELAXBinObjReader reader(blob);
      readMergeScanResults(reader, QELAXDataScan::keyScanResult(), env);
    }
    master.endDataScan(env);

    const QELAXNumFieldDist& a = *single.getNumFieldDist();
    const QELAXNumFieldDist& b = *master.getNumFieldDist();
    EXPECT_EQ(a.getValidCount(), b.getValidCount());
    EXPECT_EQ(a.getMissingCount(), b.getMissingCount());
    ASSERT_EQ(a.getNumBins(), b.getNumBins()) << "pass " << p;
    ASSERT_GT(a.getNumBins(), 10);
    for (int32_t i = 1; i <= a.getNumBins(); ++i) {
      EXPECT_EQ(a.getBin(i).getHiEnd(), b.getBin(i).getHiEnd());
      EXPECT_EQ(a.getBin(i).getCount(), b.getBin(i).getCount());
      // Counts and borders agree exactly, but sums are added in another order across processes, so
      // mean and variance agree only up to rounding.
      EXPECT_NEAR(a.getBin(i).getMean(), b.getBin(i).getMean(), 1e-9);
      EXPECT_NEAR(a.getBin(i).getVariance(), b.getBin(i).getVariance(), 1e-6);
    }
  }
  // Missing rows are part of the valid count, so it equals the number of rows.
  EXPECT_EQ(single.getNumFieldDist()->getValidCount(), 4000.0);
  single.reset(env);
  masterPtr.reset(env);
}

}  // namespace
