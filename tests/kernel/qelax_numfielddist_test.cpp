// Tests of the numeric distribution: the sampling reservoir and its merge,
// the bin building examples, bin look-up, the pass protocol, invalid data
// and stream input.
#include "qelax_numfielddist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "qelax_dist_testkit.h"
#include "qelax_numfield.h"

namespace {

// Fixture for distributions used mostly without a field around them. Such a distribution has no
// field name to mix into the priorities, so tests that compute a priority themselves use 0 in its
// place.
class NumFieldDistTest : public QELAXDistTest {
 protected:
  // One sampling pass over the values (record hash = position) on a fresh
  // distribution; the bins are built at its end.
  void samplePass(QELAXNumFieldDist& d, const std::vector<double>& values) {
    d.beginDataScan(env);
    for (size_t i = 0; i < values.size(); ++i) d.addValue(uint32_t(i + 1), values[i], env);
    d.endDataScan(env);
  }
  // The sample is a heap ordered by priority, so its values come out in no useful order; sorting
  // makes two samples comparable. Its elements are numbered from 1.
  std::vector<double> sampleValues(const QELAXNumFieldDist& d) {
    std::vector<double> v;
    for (int32_t i = 1; i <= d.getSample().getSize(); ++i) v.push_back(d.getSample()[i].ivValue);
    std::sort(v.begin(), v.end());
    return v;
  }
};

// The borders, inclusion flags and count expected of one bin; 1 means that the end belongs to the
// bin.
struct BinWant {
  double lo, hi;
  int32_t incLo, incHi, count;
};

TEST_F(NumFieldDistTest, BinBuildingExamples) {
  std::vector<double> upTo101;
  for (int i = 1; i <= 101; ++i) upTo101.push_back(i);
  std::vector<BinWant> want101;
  for (int k = 0; k < 9; ++k)
    want101.push_back({k == 0 ? -DBL_MAX : 1.0 + 10 * k, 11.0 + 10 * k, k == 0 ? 1 : 1, 0, 10});
  // The values 1 to 101 make ten bins: nine of 10 values each, starting with 1 to 10 below the
  // border 11, and a last one from 91 that also takes the odd value, 11 in all.
  want101.push_back({91, DBL_MAX, 1, 0, 11});

  struct Case {
    std::vector<double> samples;
    std::vector<BinWant> bins;
  };
  // Without repeats the number of bins is the whole part of the root of the sample size: 1, 4, 5
  // and 101 samples give 1, 2, 2 and 10. A value repeated often enough gets a closed bin of its
  // own, such as [5, 5] with five values, and its neighbours then exclude that value. Neighbours
  // may be empty, as between 1 and 2 in the last case.
  const Case cases[] = {
      {{42}, {{-DBL_MAX, DBL_MAX, 1, 0, 1}}},
      {{4, 2, 3, 1}, {{-DBL_MAX, 3, 1, 0, 2}, {3, DBL_MAX, 1, 0, 2}}},
      {{5, 1, 4, 2, 3}, {{-DBL_MAX, 3, 1, 0, 2}, {3, DBL_MAX, 1, 0, 3}}},
      {{7, 7, 7, 7, 7, 7, 7, 7, 7},
       {{-DBL_MAX, 7, 1, 0, 0}, {7, 7, 1, 1, 9}, {7, DBL_MAX, 0, 0, 0}}},
      {{9, 5, 1, 5, 8, 5, 2, 5, 5},
       {{-DBL_MAX, 5, 1, 0, 2}, {5, 5, 1, 1, 5}, {5, DBL_MAX, 0, 0, 2}}},
      {upTo101, want101},
      {{1, 2, 1, 2, 1, 3, 2, 1, 2, 1, 2},
       {{-DBL_MAX, 1, 1, 0, 0},
        {1, 1, 1, 1, 5},
        {1, 2, 0, 0, 0},
        {2, 2, 1, 1, 5},
        {2, DBL_MAX, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    // A new distribution for each case, since only a first pass samples and builds bins.
    QELAXNumFieldDist d;
    samplePass(d, c.samples);
    ASSERT_EQ(d.getNumBins(), int32_t(c.bins.size())) << c.samples.size() << " samples";
    for (int32_t i = 1; i <= d.getNumBins(); ++i) {
      const QELAXNumFieldBin& b = d.getBin(i);
      const BinWant& w = c.bins[size_t(i - 1)];
      EXPECT_EQ(b.getLoEnd(), w.lo) << "bin " << i;
      EXPECT_EQ(b.getHiEnd(), w.hi) << "bin " << i;
      EXPECT_EQ(b.getIncLoEnd(), w.incLo) << "bin " << i;
      EXPECT_EQ(b.getIncHiEnd(), w.incHi) << "bin " << i;
      EXPECT_EQ(b.getCount(), w.count) << "bin " << i;
    }
    // Once the bins exist the reservoir has served its purpose, and its memory is released as well
    // as its content.
    EXPECT_EQ(d.getSample().getSize(), 0);
    EXPECT_EQ(d.getSample().getCapacity(), 0);
    EXPECT_EQ(d.getSampleCapacity(), 0);
    EXPECT_EQ(d.getScansDone(), 1);
    EXPECT_EQ(d.getValidCount(), double(c.samples.size()));
    d.reset(env);
  }
}

TEST_F(NumFieldDistTest, BinStatisticsAndLookUp) {
  QELAXNumFieldDist d;
  samplePass(d, {1, 2, 3, 4});
  // The first pass also fills the bins it builds: the samples 1, 2 and 3, 4 give the means 1.5 and
  // 3.5, each with variance 0.25.
  EXPECT_DOUBLE_EQ(d.getBin(1).getMean(), 1.5);
  EXPECT_DOUBLE_EQ(d.getBin(2).getMean(), 3.5);
  EXPECT_DOUBLE_EQ(d.getBin(1).getVariance(), 0.25);
  EXPECT_DOUBLE_EQ(d.getBin(2).getVariance(), 0.25);
  EXPECT_EQ(d.findBinIndex(2.999), 1);
  EXPECT_EQ(d.findBinIndex(3.0), 2);
  EXPECT_EQ(d.findBinIndex(-DBL_MAX), 1);
  // Minus infinity lies below even the first bin's lower end of -DBL_MAX, yet must be found in
  // that bin.
  EXPECT_EQ(d.findBinIndex(-HUGE_VAL), 1);
  EXPECT_EQ(d.findBinIndex(1e300), 2);
  d.reset(env);

  QELAXNumFieldDist e;
  samplePass(e, {1, 2, 5, 5, 5, 5, 5, 8, 9});
  // The value 5 is the upper end of bin 1, all of bin 2 and the lower end of bin 3; only bin 2
  // includes it, so the look-up has to heed the inclusion flags.
  EXPECT_EQ(e.findBinIndex(5.0), 2);
  EXPECT_EQ(e.findBinIndex(5.5), 3);
  EXPECT_EQ(e.findBinIndex(4.99), 1);
  e.reset(env);

  QELAXNumFieldDist none;
  // Bins are numbered from 1, which leaves 0 free to say that there are none.
  EXPECT_EQ(none.findBinIndex(3.0), 0);
}

TEST_F(NumFieldDistTest, LaterPassesCountEveryValueIntoItsBin) {
  QELAXNumFieldDist d;
  samplePass(d, {1, 2, 3, 4});
  d.beginDataScan(env);
  // The same hash for all five values does no harm: after the first pass nothing is sampled and
  // each value goes straight to its bin. 0.5 and 2 fall in bin 1; 3, 3 and 100 in bin 2, with mean
  // 106 / 3.
  for (double x : {0.5, 2.0, 3.0, 3.0, 100.0}) d.addValue(7, x, env);
  d.addMissing();
  d.addMissing();
  d.endDataScan(env);
  EXPECT_EQ(d.getScansDone(), 2);
  // Five values and two missing ones. The figures are those of this pass alone, not added to the
  // four of the pass before.
  EXPECT_EQ(d.getValidCount(), 7.0);
  EXPECT_EQ(d.getMissingCount(), 2.0);
  EXPECT_EQ(d.getBin(1).getCount(), 2);
  EXPECT_EQ(d.getBin(2).getCount(), 3);
  EXPECT_DOUBLE_EQ(d.getBin(2).getMean(), 106.0 / 3.0);
  EXPECT_EQ(d.getBin(2).getMaxValue(), 100.0);
  EXPECT_EQ(d.getCurrValidCount(), 0.0);

  // reset frees reservoir and bins but keeps the counts and the pass count.
  d.reset(env);
  EXPECT_EQ(d.getNumBins(), 0);
  EXPECT_EQ(d.getScansDone(), 2);
  EXPECT_EQ(d.getValidCount(), 7.0);
}

// A first pass that saw no valid value leaves the distribution without
// bins for good; later values are only counted (no bin cell 0 is written).
TEST_F(NumFieldDistTest, WithoutBinsLaterValuesAreOnlyCounted) {
  QELAXNumFieldDist d;
  d.beginDataScan(env);
  for (int i = 0; i < 5; ++i) d.addMissing();
  d.endDataScan(env);
  EXPECT_EQ(d.getMissingCount(), 5.0);
  EXPECT_EQ(d.getValidCount(), 5.0);
  EXPECT_EQ(d.getNumBins(), 0);
  for (int pass = 0; pass < 2; ++pass) {
    d.beginDataScan(env);
    // A later pass reserves no reservoir, even though the first one found nothing to build bins
    // from.
    EXPECT_EQ(d.getSampleCapacity(), 0);
    for (double x : {1.0, 2.0, 3.0}) d.addValue(11, x, env);
    d.addMissing();
    d.endDataScan(env);
    EXPECT_EQ(d.getNumBins(), 0);
    EXPECT_EQ(d.getSample().getSize(), 0);
    // Three values and one missing in each round; the counts do not build up over passes.
    EXPECT_EQ(d.getValidCount(), 4.0);
    EXPECT_EQ(d.getMissingCount(), 1.0);
  }
  EXPECT_EQ(d.findBinIndex(2.0), 0);
  d.reset(env);
}

// The reservoir keeps the 3000 largest priorities however the values
// arrive and however they are split between processes and merged.
TEST_F(NumFieldDistTest, ReservoirKeepsTheLargestPrioritiesAcrossProcesses) {
  const int n = 5000;
  std::vector<std::pair<uint32_t, int>> byPriority;
  // Works out the expected sample independently: rank all records by priority, keep the first
  // 3000. The value of a record is its own number, so the values in the sample tell which records
  // were kept.
  for (int r = 1; r <= n; ++r) byPriority.push_back({hashMix32x2(uint32_t(r), 0u), r});
  std::sort(byPriority.rbegin(), byPriority.rend());
  std::vector<double> want;
  for (int i = 0; i < 3000; ++i) want.push_back(byPriority[size_t(i)].second);
  std::sort(want.begin(), want.end());

  std::vector<int> order;
  for (int r = 1; r <= n; ++r) order.push_back(r);
  for (int variant = 0; variant < 3; ++variant) {
    if (variant == 1) std::reverse(order.begin(), order.end());
    if (variant == 2) std::rotate(order.begin(), order.begin() + 1234, order.end());
    for (int processes : {1, 4}) {
      std::vector<std::unique_ptr<QELAXNumFieldDist>> parts;
      for (int k = 0; k < processes; ++k) parts.emplace_back(new QELAXNumFieldDist());
      // Each part must begin its own pass before values are added, as that is what reserves its
      // reservoir.
      for (auto& p : parts) p->beginDataScan(env);
      for (size_t i = 0; i < order.size(); ++i)
        parts[i % size_t(processes)]->addValue(uint32_t(order[i]), double(order[i]), env);
      // With four parts each holds 1250 records and none is full. Merging brings the first to 2500
      // and then would bring it to 3750, so elements are first dropped inside merge, a path that
      // the single process does not take.
      for (int k = 1; k < processes; ++k) parts[0]->merge(*parts[size_t(k)], env);
      QELAXNumFieldDist& all = *parts[0];
      EXPECT_EQ(all.getCurrValidCount(), double(n));
      EXPECT_EQ(all.getSample().getSize(), 3000);
      EXPECT_EQ(sampleValues(all), want) << variant << " " << processes;
      // The smallest kept priority sits on top.
      uint32_t minP = 0xFFFFFFFFu;
      for (int32_t i = 1; i <= 3000; ++i) minP = std::min(minP, all.getSample()[i].ivPriority);
      // The top is the element that a new value has to beat, so a wrong top would throw out the
      // wrong records.
      EXPECT_EQ(all.getSample()[1].ivPriority, minP);
      for (auto& p : parts) p->reset(env);
    }
  }
}

TEST_F(NumFieldDistTest, AnEqualPriorityIsNotKeptALargerOneReplacesTheTop) {
  QELAXNumFieldDist d;
  d.beginDataScan(env);
  // Fills the reservoir exactly, so that each further value must either be refused or push one
  // out.
  for (uint32_t r = 1; r <= 3000; ++r) d.addValue(r, double(r), env);
  const uint32_t top = d.getSample()[1].ivPriority;
  // Finds the record behind the top priority by computing the priorities again.
  uint32_t topRecord = 0;
  for (uint32_t r = 1; r <= 3000; ++r)
    if (hashMix32x2(r, 0u) == top) topRecord = r;
  ASSERT_NE(topRecord, 0u);
  // The value -1 is below all others, so it would come first in the sorted sample if it were kept.
  d.addValue(topRecord, -1.0, env);  // same record, same priority
  EXPECT_EQ(sampleValues(d).front(), 1.0);
  // Looks beyond the 3000 records used for one whose priority is strictly larger than the top.
  uint32_t larger = 3001;
  while (hashMix32x2(larger, 0u) <= top) ++larger;
  d.addValue(larger, -1.0, env);
  const std::vector<double> v = sampleValues(d);
  EXPECT_EQ(v.front(), -1.0);
  // A replacement, not an addition: the size stays at 3000, and the record that was on top is
  // gone.
  EXPECT_EQ(v.size(), 3000u);
  EXPECT_EQ(std::count(v.begin(), v.end(), double(topRecord)), 0);
  d.reset(env);
}

TEST_F(NumFieldDistTest, StreamFormRoundTripsAWorkersPartialState) {
  QELAXObjPtr<QELAXNumFieldDist> d;
  QELAX_NEW_OBJECT(QELAXNumFieldDist, d, env);
  // The first stream is written in the middle of a pass, as a worker sends it: reservoir and
  // running counts, no bins yet. The 11 valid counts are ten values and one missing.
  d->beginDataScan(env);
  for (uint32_t r = 1; r <= 10; ++r) d->addValue(r, r * 1.5, env);
  d->addMissing();
  QELAXObjPtr<QELAXNumFieldDist> in;
  fromBytes(toBytes(d), in);
  ASSERT_NE(in.get(), nullptr);
  EXPECT_EQ(in->getSampleCapacity(), 3000);
  EXPECT_EQ(in->getSample().getCapacity(), 3000);
  EXPECT_EQ(sampleValues(*in), sampleValues(*d));
  EXPECT_EQ(in->getCurrValidCount(), 11.0);
  EXPECT_EQ(in->getCurrMissingCount(), 1.0);

  d->endDataScan(env);
  // Read over the earlier copy, which still holds a reservoir; the finished state must replace it,
  // with bins and a capacity of 0.
  fromBytes(toBytes(d), in);
  EXPECT_EQ(in->getSampleCapacity(), 0);
  ASSERT_EQ(in->getNumBins(), d->getNumBins());
  for (double x : {0.0, 1.5, 4.4, 4.5, 14.9, 15.0, 1e10})
    EXPECT_EQ(in->findBinIndex(x), d->findBinIndex(x)) << x;
  EXPECT_EQ(in->getScansDone(), 1);
  EXPECT_EQ(in->getValidCount(), 11.0);
  in.reset(env);
  d.reset(env);
}

TEST_F(NumFieldDistTest, MemoryIsChargedAndGivenBack) {
  const int64_t before = getAllocatedBytes(env);
  {
    QELAXObjPtr<QELAXNumFieldDist> d;
    QELAX_NEW_OBJECT(QELAXNumFieldDist, d, env);
    d->beginDataScan(env);
    // The whole reservoir of 3000 elements is charged when the pass begins, not as values arrive.
    EXPECT_GT(getAllocatedBytes(env), before + 3000 * int64_t(sizeof(QELAXRealPQElement)));
    // More values than places, then a stream copy, a merge and the end of the pass, so that
    // growing, replacing and freeing all take part in the balance checked at the end.
    for (uint32_t r = 1; r <= 4000; ++r) d->addValue(r, r % 97, env);
    QELAXObjPtr<QELAXNumFieldDist> copy;
    fromBytes(toBytes(d), copy);
    d->merge(*copy, env);
    d->endDataScan(env);
    fromBytes(toBytes(d), copy);
    // Both objects need their reset(env) inside the block, as the count is compared right after
    // it.
    copy.reset(env);
    d.reset(env);
  }
  EXPECT_EQ(getAllocatedBytes(env), before);
}

TEST_F(NumFieldDistTest, CopyAndTransferAreNotSupported) {
  QELAXNumFieldDist a, b;
  // A null source is accepted by both and does nothing; any real source is refused.
  a.copyFrom(nullptr, env);
  a.transferFrom(nullptr, env);
  EXPECT_QELAX_FATAL(a.copyFrom(&b, env), "Function/Feature not yet implemented");
  EXPECT_QELAX_FATAL(a.transferFrom(&b, env), "Function/Feature not yet implemented");
}

TEST_F(NumFieldDistTest, MergingAPartialResultWithOtherBinsIsFatal) {
  QELAXNumFieldDist master, worker;
  samplePass(master, {1, 2, 3, 4});
  // The worker has no bins while the master has two. Running statistics are merged bin by bin, so
  // unequal numbers of bins must stop the program.
  worker.beginDataScan(env);
  EXPECT_QELAX_FATAL(master.merge(worker, env),
                    "ASSERTION FAILED.*different number of bins");
  master.reset(env);
  worker.reset(env);
}

TEST_F(NumFieldDistTest, ValuesThatNoBinTakesAreADataError) {
  // A distribution owned by a field, because the error message names that field.
  QELAXNumField field(QELAXSymbol("income"), QELAXSymbol("income"), env);
  QELAXNumFieldDist& d = *field.getNumFieldDist();
  // Sampled, not a number would spoil the sort of the sample and +infinity
  // the order of the bins; neither could be binned later.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, DBL_MAX};
  // These texts are used as patterns, so the plus sign of the exponent is escaped.
  const char* text[] = {"nan", "inf", "1.7976931348623157e\\+308"};
  for (int i = 0; i < 3; ++i) {
    // While sampling, and once there are bins.
    EXPECT_QELAX_FATAL((d.beginDataScan(env), d.addValue(1, bad[i], env)),
                      std::string("Error;\\|2309;\\|income;\\|Invalid numeric value ") + text[i] +
                          " in field income;\\|ErrorEnd");
  }
  samplePass(d, {1, 2, 3});
  EXPECT_QELAX_FATAL(d.findBinIndex(std::numeric_limits<double>::quiet_NaN()),
                    "Error;\\|2309;\\|income;\\|Invalid numeric value nan");
  EXPECT_QELAX_FATAL(field.setValue(DBL_MAX), "Error;\\|2309;\\|income");
  // The two ends of the line differ: the first bin includes -DBL_MAX, but the last bin excludes
  // its upper end DBL_MAX, which is why that value is an error above and this one is not.
  EXPECT_EQ(d.findBinIndex(-DBL_MAX), 1);
  field.reset(env);
}

TEST_F(NumFieldDistTest, MinusInfinityIsBinnedFirst) {
  // -infinity sorts first and falls in the first bin, while the bins are
  // learnt and afterwards.
  QELAXNumFieldDist d;
  const double minusInf = -HUGE_VAL;
  // Sorted, the sample is -infinity, 1, 3, 4, which cuts at 3 as four ordinary values would and
  // leaves two values in the first bin.
  samplePass(d, {3, minusInf, 1, 4});
  ASSERT_EQ(d.getNumBins(), 2);
  EXPECT_EQ(d.getBin(1).getHiEnd(), 3.0);
  EXPECT_EQ(d.findBinIndex(minusInf), 1);
  EXPECT_EQ(d.getBin(1).getCount(), 2);
  d.beginDataScan(env);
  d.addValue(1, minusInf, env);
  d.addValue(2, 5, env);
  d.endDataScan(env);
  EXPECT_EQ(d.getBin(1).getCount(), 1);
  EXPECT_EQ(d.getBin(2).getCount(), 1);
  EXPECT_EQ(d.getValidCount(), 2.0);
  d.reset(env);
}

TEST_F(NumFieldDistTest, OnlyTheProtocolsSampleCapacitiesAreRead) {
  QELAXObjPtr<QELAXNumFieldDist> d;
  QELAX_NEW_OBJECT(QELAXNumFieldDist, d, env);
  // The setter takes any number; it is the reader that accepts only the capacities of the
  // protocol, 0 and 3000. All three streams are prepared before the first read.
  d->setSampleCapacity(17, env);
  const std::string odd = toBytes(d);
  d->setSampleCapacity(-5, env);
  const std::string negative = toBytes(d);
  // Back to 0 first, so that beginDataScan starts from the normal state and reserves a proper
  // reservoir.
  d->setSampleCapacity(0, env);
  d->beginDataScan(env);
  for (uint32_t r = 1; r <= 5; ++r) d->addValue(r, r, env);
  // Lowering the bound keeps the five samples. The stream then has a legal capacity of 0 and still
  // fails, on the second check, which compares the sample's size with it.
  d->setSampleCapacity(0, env);  // five samples, bound 0
  const std::string overfull = toBytes(d);
  QELAXObjPtr<QELAXNumFieldDist> in;
  EXPECT_QELAX_FATAL(fromBytes(odd, in), "Invalid sample capacity in input stream");
  EXPECT_QELAX_FATAL(fromBytes(negative, in), "Invalid sample capacity in input stream");
  EXPECT_QELAX_FATAL(fromBytes(overfull, in), "Sample larger than its capacity");
  d.reset(env);
}

}  // namespace
