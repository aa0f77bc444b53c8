// Lift curves: bin boundaries and the bin search, bins from a numeric
// distribution, record updates, bin and curve merges, the joining of small
// bins, the end of a pass, the measures and their warnings, copies and the
// stream form.
#include "qelax_liftcurve.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qelax_modeltest.h"
#include "qelax_numfielddist.h"
#include "qelax_scan_testkit.h"
#include "qelax_tracetest.h"

namespace {

using CurvePtr = QELAXObjPtr<QELAXLiftCurve>;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kNotInit = "WARNING: QELAXLiftCurve not initialized in function ";

class LiftCurveTest : public QELAXScanEnvTest {
 protected:
  CurvePtr newCurve(int32_t usage = -1) { return qelaxTestNew<QELAXLiftCurve>(env, usage); }

  // A curve whose bins hold the given record counts: bin i < k has the
  // boundary 10 (k - i), bin k is the sentinel; each record of bin i is
  // predicted 1 above its boundary (-5 in the sentinel) with error +1.
  CurvePtr curveWithCounts(const std::vector<int>& counts) {
    CurvePtr c = newCurve(0);
    const int k = int(counts.size());
    for (int i = 1; i < k; ++i) c->addBinBoundary(10.0 * (k - i), env);
    if (k == 1) c->addBinBoundary(-DBL_MAX, env);
    for (int i = 1; i <= k; ++i) {
      const double p = i < k ? 10.0 * (k - i) + 1.0 : -5.0;
      for (int r = 0; r < counts[size_t(i - 1)]; ++r) c->updateLiftCurveStats(p + 1.0, p, 0.0, env);
    }
    return c;
  }

  std::vector<double> binCounts(const QELAXLiftCurve& c) {
    std::vector<double> v;
    for (int32_t i = 1; i <= c.getNumBins(); ++i) v.push_back(c.binAt(i).getNumRecords());
    return v;
  }
  std::vector<double> boundaries(const QELAXLiftCurve& c) {
    std::vector<double> v;
    for (int32_t i = 1; i <= c.getNumBins(); ++i) v.push_back(c.binAt(i).getBinBoundaryValue());
    return v;
  }

  // A numeric distribution after one sampling pass over the values.
  void samplePass(QELAXNumFieldDist& d, const std::vector<double>& values) {
    d.beginDataScan(env);
    for (size_t i = 0; i < values.size(); ++i) d.addValue(uint32_t(i + 1), values[i], env);
    d.endDataScan(env);
  }

  // Two bins (boundary 5 and the sentinel), each fed the given records.
  struct Rec {
    double a, p, s;
  };
  CurvePtr twoBins(const std::vector<Rec>& recs, int32_t usage = 0) {
    CurvePtr c = newCurve(usage);
    c->addBinBoundary(5.0, env);
    for (const Rec& r : recs) c->updateLiftCurveStats(r.a, r.p, r.s, env);
    return c;
  }
};

// ---------------------------------------------------------------------------
// Types and keys
// ---------------------------------------------------------------------------

TEST_F(LiftCurveTest, TypesLevelsAndKeys) {
  EXPECT_EQ(QELAXLiftCurveBin::classLevel(), QELAXObject::classLevel() + 1);
  EXPECT_EQ(QELAXLiftCurveBin::ivBinBoundaryValueKey().code(),
            QELAXObject::lastMemberKey().code() + 1);
  EXPECT_EQ(QELAXLiftCurveBin::ivRelChiSqrKey().memberIndex(), 7);
  EXPECT_EQ(QELAXLiftCurve::classLevel(), QELAXMultiScan::classLevel() + 1);
  EXPECT_EQ(QELAXLiftCurve::ivPtsKey().code(), QELAXMultiScan::lastMemberKey().code() + 1);
  EXPECT_EQ(QELAXLiftCurve::ivLiftCurveBinKey().memberIndex(), 5);
  CurvePtr c = newCurve();
  EXPECT_EQ(c->getUsageValue(), -1);
  EXPECT_TRUE(c->isKindOf(QELAXMultiScan::classTypeName()));
  EXPECT_TRUE(c->hasScanResult());
  EXPECT_EQ(c->getScanType(), 0);
  EXPECT_EQ(newCurve(1)->getUsageValue(), 1);
}

// ---------------------------------------------------------------------------
// Boundaries and the bin search
// ---------------------------------------------------------------------------

TEST_F(LiftCurveTest, AddBinBoundaryKeepsDescendingUniqueBoundariesAndSentinel) {
  CurvePtr c = newCurve();
  EXPECT_EQ(c->findBinPosition(1.0), 1);  // no bins: n + 1
  const int64_t before = env->ivAllocatedBytes;
  c->addBinBoundary(5.0, env);
  EXPECT_EQ(boundaries(*c), (std::vector<double>{5.0, -DBL_MAX}));
  EXPECT_GE(env->ivAllocatedBytes - before, 2 * int64_t(sizeof(QELAXLiftCurveBin)));
  c->addBinBoundary(5.0, env);
  c->addBinBoundary(-DBL_MAX, env);
  EXPECT_EQ(c->getNumBins(), 2);

  EXPECT_EQ(c->findBinPosition(5.0), 1);
  EXPECT_EQ(c->findBinPosition(4.999), 2);
  EXPECT_EQ(c->findBinPosition(1e300), 1);
  EXPECT_EQ(c->findBinPosition(-DBL_MAX), 2);
  EXPECT_EQ(c->findBinPosition(std::numeric_limits<double>::quiet_NaN()), 1);
  EXPECT_EQ(c->findBinPosition(-HUGE_VAL), 3);

  for (double x : {3.0, 7.0, 4.0, 7.0, 0.5, 6.0}) c->addBinBoundary(x, env);
  EXPECT_EQ(boundaries(*c), (std::vector<double>{7, 6, 5, 4, 3, 0.5, -DBL_MAX}));
  // Every position of a longer table agrees with a linear scan.
  for (double x = -1.0; x <= 8.0; x += 0.25) {
    int32_t want = c->getNumBins() + 1;
    for (int32_t i = 1; i <= c->getNumBins(); ++i) {
      if (c->binAt(i).getBinBoundaryValue() <= x) {
        want = i;
        break;
      }
    }
    EXPECT_EQ(c->findBinPosition(x), want) << x;
  }

  // Bins are charged to the environment and given back.
  c->clearBins(env);
  EXPECT_EQ(c->getNumBins(), 0);
  const int64_t cleared = env->ivAllocatedBytes;
  c->addBinBoundary(1.0, env);
  EXPECT_GE(env->ivAllocatedBytes - cleared, 2 * int64_t(sizeof(QELAXLiftCurveBin)));
  c.reset(env);
}

// ---------------------------------------------------------------------------
// Bins from a distribution
// ---------------------------------------------------------------------------

TEST_F(LiftCurveTest, BinsFromDistribution) {
  // One distribution bin whose values are all 7.
  {
    QELAXNumFieldDist d;
    samplePass(d, {7.0});
    ASSERT_EQ(d.getNumBins(), 1);
    CurvePtr c = newCurve();
    c->setBinsFromDistribution(d, env);
    EXPECT_EQ(boundaries(*c), (std::vector<double>{7.0, -DBL_MAX}));
    d.reset(env);
  }
  // Counts all 0 (a later pass without values): one boundary, the first
  // bin's minimum.
  {
    QELAXNumFieldDist d;
    samplePass(d, {1, 2, 3, 4});
    d.beginDataScan(env);
    d.endDataScan(env);
    ASSERT_EQ(d.getNumBins(), 2);
    ASSERT_EQ(d.getBin(1).getCount(), 0);
    CurvePtr c = newCurve();
    c->setBinsFromDistribution(d, env);
    EXPECT_EQ(boundaries(*c), (std::vector<double>{d.getBin(1).getMinValue(), -DBL_MAX}));
    d.reset(env);
  }
  // One bin from 0 to 1000 with two values: the 120 targets are the
  // fractions themselves; the last one is the maximum exactly.
  {
    QELAXNumFieldDist d;
    samplePass(d, {0.0, 1000.0});
    ASSERT_EQ(d.getNumBins(), 1);
    CurvePtr c = newCurve();
    c->setBinsFromDistribution(d, env);
    ASSERT_EQ(c->getNumBins(), 121);
    std::vector<double> want;
    for (int j = 1; j <= 20; ++j) want.push_back(5.0 * j);
    for (int j = 21; j <= 100; ++j) want.push_back(100.0 + 10.0 * (j - 20));
    for (int j = 101; j <= 120; ++j) want.push_back(900.0 + 5.0 * (j - 100));
    for (int j = 1; j <= 120; ++j)
      EXPECT_NEAR(c->binAt(121 - j).getBinBoundaryValue(), want[size_t(j - 1)], 1e-9) << j;
    EXPECT_EQ(c->binAt(1).getBinBoundaryValue(), 1000.0);
    EXPECT_EQ(c->binAt(121).getBinBoundaryValue(), -DBL_MAX);
    d.reset(env);
  }
  // Two bins {1, 2} and {3, 4}: the search moves on to the second bin
  // after the 50 % target; boundaries interpolate within each bin; the
  // bins the curve had before stay.
  {
    QELAXNumFieldDist d;
    samplePass(d, {1, 2, 3, 4});
    ASSERT_EQ(d.getNumBins(), 2);
    CurvePtr c = newCurve();
    c->addBinBoundary(100.0, env);
    c->setBinsFromDistribution(d, env);
    EXPECT_EQ(c->getNumBins(), 122);
    const std::vector<double> b = boundaries(*c);
    EXPECT_EQ(b.front(), 100.0);
    EXPECT_EQ(b[1], 4.0);
    auto has = [&](double x) {
      for (double v : b)
        if (std::fabs(v - x) < 1e-12) return true;
      return false;
    };
    EXPECT_TRUE(has(1.01));  // 0.5 % of 4 records: 1 + (2 - 1) * 0.02 / 2
    EXPECT_TRUE(has(2.0));   // 50 %: the end of the first bin
    EXPECT_TRUE(has(3.02));  // 51 %: 3 + (4 - 3) * 0.04 / 2
    for (double v : b) EXPECT_FALSE(v > 2.0 && v < 3.0) << v;
    d.reset(env);
  }
}

TEST_F(LiftCurveTest, BinsFromADistributionWithoutBinsAreRefused) {
  QELAXNumFieldDist d;
  CurvePtr c = newCurve();
  const std::string out = qelaxExpectFatal([&] { c->setBinsFromDistribution(d, env); });
  EXPECT_NE(out.find("Numeric distribution without bins"), std::string::npos) << out;
  EXPECT_EQ(c->getNumBins(), 0);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TEST_F(LiftCurveTest, BinUpdateKeepsRunningStatistics) {
  QELAXLiftCurveBin bin(1.0);
  bin.updateStats(3.0, 2.0, 0.0);  // first record, s = 0
  EXPECT_EQ(bin.getNumRecords(), 1.0);
  EXPECT_EQ(bin.getSumPredErr(), 1.0);
  EXPECT_EQ(bin.getSumSqrPredStdDev(), 0.0);
  EXPECT_EQ(bin.getRelChiSqr(), 0.0);
  bin.updateStats(5.0, 1.0, 2.0);   // error 4, (4/2)² - 1 = 3
  bin.updateStats(0.0, 1.0, -1.0);  // error -1, s not positive: no chi term
  EXPECT_EQ(bin.getNumRecords(), 3.0);
  EXPECT_EQ(bin.getSumPredVal(), 4.0);
  EXPECT_EQ(bin.getSumPredErr(), 4.0);
  // Errors 1, 4, -1: mean 4/3, squared deviations 1/9 + 64/9 + 49/9.
  EXPECT_NEAR(bin.getSumSqrDev(), 114.0 / 9.0, 1e-12);
  EXPECT_EQ(bin.getSumSqrPredStdDev(), 5.0);
  EXPECT_EQ(bin.getRelChiSqr(), 3.0);
  EXPECT_EQ(bin.getBinBoundaryValue(), 1.0);

  QELAXLiftCurveBin first;
  first.updateStats(4.0, 1.0, 1.5);
  EXPECT_EQ(first.getRelChiSqr(), 3.0);  // (3 / 1.5)² - 1
  EXPECT_EQ(first.getSumSqrPredStdDev(), 2.25);
  EXPECT_EQ(first.getBinBoundaryValue(), -DBL_MAX);
}

TEST_F(LiftCurveTest, CurveUpdateCountsEveryRecordAndWarnsWithoutABin) {
  QELAXTraceLevelScope trace(QELTRC_BASIC);  // the warnings are written
  CurvePtr c = newCurve();
  const std::string out = qelaxCaptureStdout([&] { c->updateLiftCurveStats(2.0, 1.0, 0.0, env); });
  EXPECT_NE(out.find(kNotInit + "updateLiftCurveStats()"), std::string::npos) << out;
  EXPECT_EQ(c->getPts(), 1.0);
  EXPECT_EQ(c->getSumActVal(), 2.0);

  c->addBinBoundary(5.0, env);
  const std::string quiet = qelaxCaptureStdout([&] {
    c->updateLiftCurveStats(4.0, 6.0, 0.0, env);
    c->updateLiftCurveStats(6.0, 1.0, 0.0, env);
  });
  EXPECT_EQ(quiet.find(kNotInit), std::string::npos) << quiet;
  EXPECT_EQ(c->getPts(), 3.0);
  EXPECT_EQ(c->getSumActVal(), 12.0);
  EXPECT_NEAR(c->getVarActVal(), 8.0, 1e-12);  // 2, 4, 6 around 4
  EXPECT_EQ(binCounts(*c), (std::vector<double>{1.0, 1.0}));

  // Minus infinity lies below the sentinel: counted, in no bin.
  const std::string below =
      qelaxCaptureStdout([&] { c->updateLiftCurveStats(0.0, -HUGE_VAL, 0.0, env); });
  EXPECT_NE(below.find("updateLiftCurveStats()"), std::string::npos);
  EXPECT_EQ(c->getPts(), 4.0);
  EXPECT_EQ(binCounts(*c), (std::vector<double>{1.0, 1.0}));

  // A finalized curve still takes records.
  ASSERT_TRUE(c->finalizeStats(env));
  c->updateLiftCurveStats(1.0, 7.0, 0.0, env);
  EXPECT_EQ(binCounts(*c), (std::vector<double>{2.0, 1.0}));
  EXPECT_TRUE(c->isStatsFinalized());
}

// ---------------------------------------------------------------------------
// Merges
// ---------------------------------------------------------------------------

TEST_F(LiftCurveTest, BinMergePoolsDeviations) {
  QELAXLiftCurveBin a(2.0), b(1.0);
  for (int i = 0; i < 3; ++i) a.updateStats(1.0, 0.0, 1.0);  // mean error 1
  for (int i = 0; i < 2; ++i) b.updateStats(4.0, 0.0, 2.0);  // mean error 4
  a.mergeBin(b);
  EXPECT_EQ(a.getNumRecords(), 5.0);
  EXPECT_EQ(a.getSumPredErr(), 11.0);
  EXPECT_NEAR(a.getSumSqrDev(), 10.8, 1e-12);
  EXPECT_EQ(a.getSumSqrPredStdDev(), 11.0);
  EXPECT_EQ(a.getRelChiSqr(), 0.0 + 2.0 * 3.0);
  EXPECT_EQ(a.getBinBoundaryValue(), 2.0);

  // An empty bin takes the other's statistics and keeps its boundary; an
  // empty other changes nothing.
  QELAXLiftCurveBin empty(9.0);
  empty.mergeBin(b);
  EXPECT_EQ(empty.getNumRecords(), 2.0);
  EXPECT_EQ(empty.getSumPredErr(), 8.0);
  EXPECT_EQ(empty.getBinBoundaryValue(), 9.0);
  const QELAXLiftCurveBin none;
  b.mergeBin(none);
  EXPECT_EQ(b.getNumRecords(), 2.0);
  EXPECT_EQ(b.getSumPredErr(), 8.0);
}

TEST_F(LiftCurveTest, CurveMergeByBinPosition) {
  CurvePtr master = twoBins({{7, 6, 1}, {1, 0, 1}});
  CurvePtr partial = twoBins({});
  partial->copyFrom(master.get(), env);
  CurvePtr idle = twoBins({});

  // A partial curve without records changes nothing.
  master->merge(idle.get(), env);
  EXPECT_EQ(master->getPts(), 2.0);
  EXPECT_EQ(binCounts(*master), (std::vector<double>{1.0, 1.0}));

  // Into a curve without records: the three statistics are taken.
  idle->merge(master.get(), env);
  EXPECT_EQ(idle->getPts(), 2.0);
  EXPECT_EQ(idle->getSumActVal(), 8.0);
  EXPECT_EQ(idle->getVarActVal(), master->getVarActVal());

  // Pooled: actual values 7, 1 twice = 7, 1, 7, 1 around 4.
  master->merge(partial.get(), env);
  EXPECT_EQ(master->getPts(), 4.0);
  EXPECT_EQ(master->getSumActVal(), 16.0);
  EXPECT_NEAR(master->getVarActVal(), 36.0, 1e-12);
  EXPECT_EQ(binCounts(*master), (std::vector<double>{2.0, 2.0}));
}

TEST_F(LiftCurveTest, CurveMergeWithOtherBinCountIsFatal) {
  CurvePtr master = twoBins({{7, 6, 1}});
  CurvePtr fewer = newCurve();
  fewer->updateLiftCurveStats(1.0, 1.0, 0.0, env);
  CurvePtr more = twoBins({{1, 1, 0}});
  more->addBinBoundary(9.0, env);
  for (QELAXLiftCurve* other : {fewer.get(), more.get()}) {
    const std::string out = qelaxExpectFatal([&] { master->merge(other, env); });
    EXPECT_NE(out.find("Partial lift curve has a different number of bins"), std::string::npos)
        << out;
  }
  EXPECT_EQ(master->getPts(), 1.0);
  EXPECT_EQ(binCounts(*master), (std::vector<double>{1.0, 0.0}));
}

// ---------------------------------------------------------------------------
// Small bins and the end of a pass
// ---------------------------------------------------------------------------

TEST_F(LiftCurveTest, SmallBinsAreJoinedToANeighbour) {
  struct Case {
    std::vector<int> in;
    std::vector<double> out;
  };
  const Case cases[] = {
      {{10, 10, 2}, {10, 12}},   {{10, 2, 2}, {10, 4}}, {{5, 3, 2, 9}, {5, 5, 9}},
      {{5, 3, 6, 9}, {8, 6, 9}}, {{2, 2, 2}, {6}},      {{3}, {3}},
      {{4, 4}, {4, 4}},          {{0, 0, 9}, {9}},      {{9, 1, 1, 1, 9}, {11, 10}},
  };
  for (const Case& c : cases) {
    CurvePtr curve = curveWithCounts(c.in);
    const int64_t before = env->ivAllocatedBytes;
    curve->mergeSmallBins(env);
    EXPECT_EQ(binCounts(*curve), c.out) << "case of " << c.in.size() << " bins";
    // Joined bins are freed, the sentinel is still last, records are kept.
    EXPECT_LE(env->ivAllocatedBytes, before);
    EXPECT_EQ(curve->binAt(curve->getNumBins()).getBinBoundaryValue(), -DBL_MAX);
    double total = 0.0, errors = 0.0;
    for (int32_t i = 1; i <= curve->getNumBins(); ++i) {
      total += curve->binAt(i).getNumRecords();
      errors += curve->binAt(i).getSumPredErr();
    }
    double want = 0.0;
    for (int n : c.in) want += n;
    EXPECT_EQ(total, want);
    EXPECT_EQ(errors, want);
  }
  // (10, 10, 2): the joined bin takes the sentinel's boundary.
  CurvePtr curve = curveWithCounts({10, 10, 2});
  curve->mergeSmallBins(env);
  EXPECT_EQ(boundaries(*curve), (std::vector<double>{20.0, -DBL_MAX}));
}

TEST_F(LiftCurveTest, EndOfPassJoinsAndFinalizes) {
  QELAXTraceLevelScope trace(QELTRC_BASIC);  // the warnings are written
  // Without bins the scan cannot begin.
  CurvePtr bare = newCurve();
  const std::string noBins = qelaxExpectFatal([&] { bare->beginDataScan(env); });
  EXPECT_NE(noBins.find("ASSERTION FAILED (numbins >= 1)"), std::string::npos) << noBins;

  // Begin resets no statistic; the pass's records add to the earlier ones.
  CurvePtr c = curveWithCounts({5, 6, 7});
  ASSERT_TRUE(c->beginDataScan(env));
  EXPECT_EQ(c->getPts(), 18.0);
  c->updateLiftCurveStats(0.0, 25.0, 0.0, env);
  std::string out = qelaxCaptureStdout([&] { EXPECT_TRUE(c->endDataScan(0, env)); });
  EXPECT_EQ(out.find("3416"), std::string::npos) << out;
  EXPECT_TRUE(c->isStatsFinalized());
  EXPECT_FALSE(c->isScanInProgress());
  EXPECT_EQ(binCounts(*c), (std::vector<double>{6, 6, 7}));
  EXPECT_EQ(c->getCumNumRecords()[3], 19.0);
  // Actual values: 5 × 22 and 0, 6 × 12, 7 × -4.
  EXPECT_EQ(c->getCumSumActVal()[1], 110.0);
  EXPECT_EQ(c->getCumSumActVal()[2], 182.0);
  EXPECT_EQ(c->getCumSumActVal()[3], 154.0);

  // A pass without any record in a bin: message 3416; joining leaves one
  // bin, which cannot be finalized: 3417.
  CurvePtr empty = curveWithCounts({0, 0, 0});
  ASSERT_TRUE(empty->beginDataScan(env));
  out = qelaxCaptureStdout([&] { EXPECT_TRUE(empty->endDataScan(0, env)); });
  EXPECT_NE(out.find("W 3416"), std::string::npos) << out;
  EXPECT_NE(out.find("W 3417"), std::string::npos) << out;
  EXPECT_NE(out.find("Warning: no bins found in QELAXLiftCurve::finalizeStats"), std::string::npos);
  EXPECT_LT(out.find("W 3416"), out.find("W 3417"));
  EXPECT_FALSE(empty->isStatsFinalized());
  EXPECT_EQ(empty->getNumBins(), 1);

  // (2, 2, 2) joins into one bin: finalizeStats warns, the flag keeps its
  // value (here: set by an earlier finalization).
  CurvePtr small = curveWithCounts({2, 2, 2});
  ASSERT_TRUE(small->finalizeStats(env));
  ASSERT_TRUE(small->beginDataScan(env));
  out = qelaxCaptureStdout([&] { small->endDataScan(0, env); });
  EXPECT_EQ(binCounts(*small), (std::vector<double>{6}));
  EXPECT_NE(out.find("W 3417"), std::string::npos) << out;
  EXPECT_EQ(out.find("W 3416"), std::string::npos) << out;
  EXPECT_TRUE(small->isStatsFinalized());
  // The measures still need two bins.
  out = qelaxCaptureStdout([&] { EXPECT_EQ(small->getRMSE(), 0.0); });
  EXPECT_NE(out.find(kNotInit + "getRMSE()"), std::string::npos) << out;
}

TEST_F(LiftCurveTest, UpdateRoutinesAndTransferAreFatal) {
  CurvePtr c = twoBins({});
  EXPECT_EQ(c->getCachedRecordUpdateFunc(), nullptr);
  EXPECT_EQ(c->getRecordUpdateFunction(), nullptr);
  EXPECT_EQ(c->getChannelUpdateFunction(), nullptr);
  ASSERT_TRUE(c->beginDataScan(env));
  QELAXRecordUpdateFunc record = c->getCachedRecordUpdateFunc();
  QELAXChannelUpdateFunc channel = c->getCachedChannelUpdateFunc();
  ASSERT_NE(record, nullptr);
  ASSERT_NE(channel, nullptr);
  const std::string never = "Program control should never reach this point";
  EXPECT_NE(qelaxExpectFatal([&] { record(c.get(), 1, env); }).find(never), std::string::npos);
  EXPECT_NE(qelaxExpectFatal([&] { channel(c.get(), 3, 3, env); }).find(never), std::string::npos);
  CurvePtr other = twoBins({});
  EXPECT_NE(qelaxExpectFatal([&] { other->transferFrom(c.get(), env); }).find(never),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Measures
// ---------------------------------------------------------------------------

TEST_F(LiftCurveTest, UnfinalizedCurveWarnsAndAnswersFailureValues) {
  QELAXTraceLevelScope trace(QELTRC_BASIC);  // the warnings are written
  CurvePtr c = newCurve();
  struct Case {
    const char* name;
    double (QELAXLiftCurve::*measure)() const;
    double failure;
    const char* text;
  };
  const Case cases[] = {
      {"RMSE", &QELAXLiftCurve::getRMSE, 0.0, "getRMSE()"},
      {"RSquared", &QELAXLiftCurve::getRSquared, -DBL_MAX, "getRSquared()"},
      {"StdDevRSquared", &QELAXLiftCurve::getStdDevRSquared, -DBL_MAX, "getRSquared()"},
      {"Accuracy", &QELAXLiftCurve::getAccuracyQuality, -DBL_MAX, "getAccuracyQuality()"},
      {"Area", &QELAXLiftCurve::getAreaAboveRandom, 0.0, "getAreaAboveRandom()"},
  };
  for (const Case& k : cases) {
    double value = 1.0;
    const std::string out = qelaxCaptureStdout([&] { value = ((*c).*k.measure)(); });
    EXPECT_EQ(value, k.failure) << k.name;
    EXPECT_EQ(count(out, kNotInit), 1) << k.name << ": " << out;
    EXPECT_NE(out.find(kNotInit + k.text), std::string::npos) << k.name << ": " << out;
  }
  // Bins and records but not finalized: the same.
  CurvePtr fed = twoBins({{7, 6, 1}, {0, 1, 1}});
  const std::string fedOut = qelaxCaptureStdout([&] {
    EXPECT_EQ(fed->getRMSE(), 0.0);
    EXPECT_EQ(fed->getAccuracyQuality(), -DBL_MAX);
  });
  EXPECT_EQ(count(fedOut, kNotInit), 2) << fedOut;
  // Without trace level BASIC nothing is written.
  ASSERT_EQ(0, QELTrace::instance().setTraceLevel(QELTRC_MINIMUM));
  EXPECT_EQ(qelaxCaptureStdout([&] { (void)c->getRMSE(); }), "");
}

TEST_F(LiftCurveTest, WarningsCarryTheirSourceLineWhenAsked) {
  QELAXTraceLevelScope trace(QELTRC_BASIC);  // the warnings are written
  ASSERT_EQ(0, QELTrace::instance().setSourceLineMode(1));
  CurvePtr c = newCurve();
  const std::string out = qelaxCaptureStdout([&] { (void)c->getRMSE(); });
  QELTrace::instance().setSourceLineMode(0);
  EXPECT_NE(out.find("src/lib/kernel/qelax_liftcurve:"), std::string::npos) << out;
  EXPECT_NE(out.find(": " + kNotInit + "getRMSE()"), std::string::npos) << out;
}

TEST_F(LiftCurveTest, RmseAndAccuracy) {
  // Bins (n, E, M) = (2, 2, 0) and (2, -2, 0).
  CurvePtr c = twoBins({{7, 6, 0}, {7, 6, 0}, {-1, 0, 0}, {-1, 0, 0}});
  ASSERT_TRUE(c->finalizeStats(env));
  EXPECT_EQ(c->getBinSumPredErr(1), 2.0);
  EXPECT_EQ(c->getBinSumPredErr(2), -2.0);
  EXPECT_EQ(c->getBinSumSqrDev(2), 0.0);
  EXPECT_DOUBLE_EQ(c->getRMSE(), 1.0);
  EXPECT_DOUBLE_EQ(c->getAccuracyQuality(), 0.0);
  // Actual values 7, 7, -1, -1: squared deviations 64; sse 4.
  EXPECT_DOUBLE_EQ(c->getRSquared(), 1.0 - 4.0 / 64.0);

  // Mean errors 1 and 0.
  CurvePtr flat = twoBins({{7, 6, 0}, {0, 0, 0}});
  ASSERT_TRUE(flat->finalizeStats(env));
  EXPECT_EQ(flat->getAccuracyQuality(), -DBL_MAX);

  // Errors of one sign over both bins: correlated, quality 0; unrelated
  // over three bins (1, 0, -1): C = 0, quality 1.
  CurvePtr three = newCurve();
  three->addBinBoundary(5.0, env);
  three->addBinBoundary(0.0, env);
  for (const Rec& r : std::vector<Rec>{{7, 6, 0}, {1, 1, 0}, {-3, -2, 0}})
    three->updateLiftCurveStats(r.a, r.p, r.s, env);
  ASSERT_TRUE(three->finalizeStats(env));
  EXPECT_DOUBLE_EQ(three->getAccuracyQuality(), 1.0);
}

TEST_F(LiftCurveTest, RSquaredBounds) {
  // All actual values equal: 1.
  CurvePtr same = twoBins({{3, 6, 0}, {3, 0, 0}});
  ASSERT_TRUE(same->finalizeStats(env));
  EXPECT_EQ(same->getRSquared(), 1.0);
  // Errors larger than the spread: 0.
  CurvePtr bad = twoBins({{2, 9, 0}, {4, -9, 0}});
  ASSERT_TRUE(bad->finalizeStats(env));
  EXPECT_EQ(bad->getRSquared(), 0.0);
  // A record in no bin counts in ivPts: sse is scaled to every record.
  CurvePtr scaled = twoBins({{7, 6, 0}, {-1, 0, 0}, {0, -HUGE_VAL, 0}});
  ASSERT_TRUE(scaled->finalizeStats(env));
  const double r = scaled->getRMSE();
  EXPECT_DOUBLE_EQ(r, 1.0);
  EXPECT_DOUBLE_EQ(scaled->getRSquared(), 1.0 - r * r * 3.0 / scaled->getVarActVal());
  // No record in any bin: -DBL_MAX from getRMSE and getRSquared.
  CurvePtr none = twoBins({});
  ASSERT_TRUE(none->finalizeStats(env));
  EXPECT_EQ(none->getRMSE(), -DBL_MAX);
  EXPECT_EQ(none->getRSquared(), -DBL_MAX);
}

TEST_F(LiftCurveTest, StdDevRSquared) {
  struct Case {
    std::vector<Rec> recs;
    double want;
  };
  const Case cases[] = {
      {{{6, 6, 1}, {0, 0, 1}}, 1.0},      // q = 0
      {{{6, 5, 1}, {0, 0, 0}}, 0.900},    // q = 1
      {{{7, 5, 1}, {0, 0, 1}}, 0.49992},  // q = 2
      {{{15, 5, 1}, {0, 0, 0}}, 0.01},    // q = 100: close to 1 / q
      {{{35, 5, 1}, {0, 0, 0}}, 0.0},     // q = 900: exp beyond the double range
  };
  for (const Case& k : cases) {
    CurvePtr c = twoBins(k.recs);
    ASSERT_TRUE(c->finalizeStats(env));
    EXPECT_NEAR(c->getStdDevRSquared(), k.want, 5e-4) << k.want;
  }
  CurvePtr q2 = twoBins({{7, 5, 1}, {0, 0, 1}});
  ASSERT_TRUE(q2->finalizeStats(env));
  EXPECT_NEAR(q2->getStdDevRSquared(), 0.49992, 5e-6);
  // Predicted standard deviations all 0.
  CurvePtr noVar = twoBins({{7, 5, 0}, {0, 0, 0}});
  ASSERT_TRUE(noVar->finalizeStats(env));
  EXPECT_EQ(noVar->getStdDevRSquared(), -DBL_MAX);
  // Usage 3: the plain R².
  CurvePtr plain = twoBins({{7, 6, 0}, {-1, 0, 0}, {3, 4, 0}}, QELAXLiftCurve::kPlainRSquared);
  ASSERT_TRUE(plain->finalizeStats(env));
  EXPECT_EQ(plain->getStdDevRSquared(), plain->getRSquared());
  EXPECT_GT(plain->getRSquared(), 0.0);
}

TEST_F(LiftCurveTest, AreaAboveRandom) {
  // Actual values 0, 0, 1, 1; the ones in bin 1 (the optimum's order) or
  // in bin 2.
  CurvePtr best = twoBins({{1, 6, 0}, {1, 6, 0}, {0, 0, 0}, {0, 0, 0}});
  CurvePtr worst = twoBins({{0, 6, 0}, {0, 6, 0}, {1, 0, 0}, {1, 0, 0}});
  ASSERT_TRUE(best->finalizeStats(env));
  ASSERT_TRUE(worst->finalizeStats(env));
  EXPECT_DOUBLE_EQ(best->getAreaAboveRandom(), 2.0);
  EXPECT_DOUBLE_EQ(worst->getAreaAboveRandom(), -2.0);

  QELAXTraceLevelScope trace(QELTRC_BASIC);  // the warnings are written
  // No record in a bin: the warning and 0.
  CurvePtr none = twoBins({});
  ASSERT_TRUE(none->finalizeStats(env));
  std::string out = qelaxCaptureStdout([&] { EXPECT_EQ(none->getAreaAboveRandom(), 0.0); });
  EXPECT_NE(out.find(kNotInit + "getAreaAboveRandom()"), std::string::npos) << out;

  // A bin added after finalizing (or bins cleared and added again) has no
  // cumulative values: the curve answers as not finalized instead of
  // reading past them.
  best->addBinBoundary(9.0, env);
  out = qelaxCaptureStdout([&] { EXPECT_EQ(best->getAreaAboveRandom(), 0.0); });
  EXPECT_NE(out.find(kNotInit + "getAreaAboveRandom()"), std::string::npos) << out;
  worst->clearBins(env);
  worst->addBinBoundary(1.0, env);
  EXPECT_TRUE(worst->isStatsFinalized());
  out = qelaxCaptureStdout([&] { EXPECT_EQ(worst->getAreaAboveRandom(), 0.0); });
  EXPECT_NE(out.find(kNotInit + "getAreaAboveRandom()"), std::string::npos) << out;
}

TEST_F(LiftCurveTest, BinAccessors) {
  CurvePtr c = twoBins({{7, 6, 2}, {-1, 0, 0}, {-3, 0, 0}});
  // Not finalized: nothing.
  EXPECT_EQ(c->getBin(1), nullptr);
  EXPECT_EQ(c->getBinNumRecords(1), -DBL_MAX);
  ASSERT_TRUE(c->finalizeStats(env));
  EXPECT_EQ(c->getBin(1), &c->binAt(1));
  EXPECT_EQ(c->getBinNumRecords(2), 2.0);
  EXPECT_EQ(c->getBinSumPredErr(2), -4.0);
  EXPECT_EQ(c->getBinSumSqrDev(2), 2.0);
  EXPECT_EQ(c->getBinSumSqrPredStdDev(1), 4.0);
  for (int32_t i : {0, 3, -1}) {
    EXPECT_EQ(c->getBin(i), nullptr) << i;
    EXPECT_EQ(c->getBinNumRecords(i), -DBL_MAX) << i;
    EXPECT_EQ(c->getBinSumPredErr(i), -DBL_MAX) << i;
    EXPECT_EQ(c->getBinSumSqrDev(i), -DBL_MAX) << i;
    EXPECT_EQ(c->getBinSumSqrPredStdDev(i), -DBL_MAX) << i;
  }
}

// ---------------------------------------------------------------------------
// Copies and streams
// ---------------------------------------------------------------------------

TEST_F(LiftCurveTest, CopyIsDeepAndKeepsTheFinalizedState) {
  CurvePtr c = twoBins({{7, 6, 0}, {7, 6, 0}, {-1, 0, 0}, {-1, 0, 0}}, 3);
  ASSERT_TRUE(c->finalizeStats(env));
  CurvePtr copy = newCurve();
  copy->copyFrom(c.get(), env);
  EXPECT_NE(copy->getSerialNumber(), c->getSerialNumber());
  EXPECT_EQ(copy->getUsageValue(), 3);
  EXPECT_TRUE(copy->isStatsFinalized());
  EXPECT_EQ(copy->getRMSE(), c->getRMSE());
  EXPECT_EQ(copy->getAreaAboveRandom(), c->getAreaAboveRandom());
  EXPECT_NE(&copy->binAt(1), &c->binAt(1));
  copy->updateLiftCurveStats(1.0, 9.0, 0.0, env);
  EXPECT_EQ(c->binAt(1).getNumRecords(), 2.0);

  // A copy of an unfinalized curve is not finalized.
  CurvePtr raw = twoBins({{7, 6, 0}});
  copy->copyFrom(raw.get(), env);
  EXPECT_FALSE(copy->isStatsFinalized());
  EXPECT_EQ(copy->getNumBins(), 2);
  EXPECT_EQ(copy->getRMSE(), 0.0);

  // Bins, copies of bins and cumulative arrays are given back.
  CurvePtr big = newCurve();
  CurvePtr other = newCurve();
  const int64_t before = env->ivAllocatedBytes;
  for (int i = 0; i < 50; ++i) big->addBinBoundary(double(i), env);
  for (int i = 0; i < 200; ++i) big->updateLiftCurveStats(1.0, double(i % 50), 0.0, env);
  big->mergeSmallBins(env);
  ASSERT_TRUE(big->finalizeStats(env));
  other->copyFrom(big.get(), env);
  EXPECT_EQ(other->getNumBins(), big->getNumBins());
  big->clearBins(env);
  other->clearBins(env);
  EXPECT_EQ(env->ivAllocatedBytes, before);
}

class LiftCurveStreamTest : public LiftCurveTest,
                            public testing::WithParamInterface<QELAXTestForm> {};

TEST_P(LiftCurveStreamTest, RoundTripIsNotFinalized) {
  CurvePtr c = twoBins({{7, 6, 2}, {-1, 0, 0}, {-3, 0, 0}}, 1);
  c->addBinBoundary(-1e300, env);
  ASSERT_TRUE(c->finalizeStats(env));
  CurvePtr held = newCurve();
  held->addBinBoundary(1.0, env);
  ASSERT_TRUE(held->finalizeStats(env));
  const std::string data = qelaxWriteForm(GetParam(), c);
  if (GetParam() == QELAXTestForm::kAscii) {
    EXPECT_NE(data.find("ivLiftCurveBin"), std::string::npos);
    EXPECT_EQ(data.find("ivStatsFinalized"), std::string::npos);
    EXPECT_LT(data.find("ivPts"), data.find("ivUsageValue"));
  }
  // Read into a finalized curve of the same class (read in place).
  QELAXObjPtr<QELAXLiftCurve> back = std::move(held);
  qelaxReadForm(GetParam(), data, back, nullptr);
  ASSERT_NE(back.get(), nullptr);
  EXPECT_FALSE(back->isStatsFinalized());
  EXPECT_EQ(back->getUsageValue(), 1);
  EXPECT_EQ(back->getPts(), 3.0);
  EXPECT_EQ(back->getVarActVal(), c->getVarActVal());
  EXPECT_EQ(boundaries(*back), boundaries(*c));
  EXPECT_EQ(binCounts(*back), binCounts(*c));
  EXPECT_EQ(back->binAt(1).getSumSqrPredStdDev(), 4.0);
  EXPECT_EQ(back->getRMSE(), 0.0);
  EXPECT_EQ(back->getBin(1), nullptr);
  ASSERT_TRUE(back->finalizeStats(env));
  EXPECT_EQ(back->getRMSE(), c->getRMSE());
  EXPECT_EQ(back->getAreaAboveRandom(), c->getAreaAboveRandom());
}

INSTANTIATE_TEST_SUITE_P(BothForms, LiftCurveStreamTest,
                         testing::Values(QELAXTestForm::kBinary, QELAXTestForm::kAscii),
                         [](const testing::TestParamInfo<QELAXTestForm>& info) {
                           return std::string(qelaxFormName(info.param));
                         });

TEST_F(LiftCurveTest, StreamWithAMissingBinIsRefused) {
  QELAXTestBinOut out(0);
  QELAXArray<QELAXObjPtr<QELAXLiftCurveBin>> bins;
  bins.setSize(2, env);
  QELAX_NEW_OBJECT(QELAXLiftCurveBin, bins[2], env);
  out.writer.incDepth();
  out.writer.writeObjectType(AX2AscString("QELAXLiftCurve"), env);
  qelaxWrite(out.writer, QELAXLiftCurve::ivLiftCurveBinKey(), bins, env);
  out.writer.writeKeyword(QELAX_KWD(EndObject), env);
  out.writer.decDepth();
  bins.reset(env);
  const std::string bytes = out.bytes();
  QELAXTestBinIn in(bytes);
  CurvePtr read;
  const std::string report = qelaxExpectFatal([&] { qelaxRead(in.reader, read, env); });
  EXPECT_NE(report.find("Missing lift curve bin object in input"), std::string::npos) << report;
}

TEST_F(LiftCurveTest, UsageValueKeepsTheLowBitsOfAWideInteger) {
  QELAXTestBinOut out(0);
  out.writer.incDepth();
  out.writer.writeObjectType(AX2AscString("QELAXLiftCurve"), env);
  out.writer.writeKeyword(QELAXLiftCurve::ivUsageValueKey(), env);
  out.writer.writeInteger((int64_t(1) << 32) + 3, env);
  out.writer.writeKeyword(QELAX_KWD(EndObject), env);
  out.writer.decDepth();
  const std::string bytes = out.bytes();
  QELAXTestBinIn in(bytes);
  CurvePtr read;
  qelaxRead(in.reader, read, env);
  ASSERT_NE(read.get(), nullptr);
  EXPECT_EQ(read->getUsageValue(), 3);
  EXPECT_EQ(read->getNumBins(), 0);
}

}  // namespace
