// Tests of the least-squares statistics: record updates and their weights,
// pooling (also of partial statistics made in other environments and
// shipped through the object streams), the residual and score figures,
// the shared environment vector, copy/transfer/reset with their memory
// accounting, and statistics read from a stream.
#include "qelax_lsdata.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "qelax_ls_testkit.h"

namespace {

// Adds two comparers and an update helper to the base fixture. One comparer demands exact equality
// and suits figures that are copied or small enough to be exact in binary; the other takes a
// tolerance for results whose rounding depends on the order of the additions.
class LSDataTest : public QELAXLSTest {
 protected:
  // The arguments follow the order in which the object streams its sums: N counts records, sw and
  // sw2 add w and w squared, w adds the product w v, and l adds w log v.
  void expectSums(const QELAXLSData& d, double n, double sw, double sw2, double w, double l) {
    EXPECT_EQ(d.getNumDataPoints(), n);
    EXPECT_EQ(d.getSumCaseWeights(), sw);
    EXPECT_EQ(d.getSumCaseWeights2(), sw2);
    EXPECT_EQ(d.getSumCaseXInvVarWeights(), w);
    EXPECT_EQ(d.getSumCaseXLogInvVarWeights(), l);
  }
  // Every figure of b within tol of a's.
  void expectSameStatistics(const QELAXLSData& a, const QELAXLSData& b, double tol,
                            const std::string& what) {
    EXPECT_EQ(a.getNumDataPoints(), b.getNumDataPoints()) << what;
    EXPECT_TRUE(qelaxNear(a.getSumCaseWeights(), b.getSumCaseWeights(), tol)) << what;
    EXPECT_TRUE(qelaxNear(a.getSumCaseWeights2(), b.getSumCaseWeights2(), tol)) << what;
    EXPECT_TRUE(qelaxNear(a.getSumCaseXInvVarWeights(), b.getSumCaseXInvVarWeights(), tol)) << what;
    EXPECT_TRUE(qelaxNear(a.getSumCaseXLogInvVarWeights(), b.getSumCaseXLogInvVarWeights(), tol))
        << what;
    // These two are ASSERTs because the loops below index both objects by the sizes of a; a
    // mismatch leaves this helper before b is read past its end. The caller still goes on, since
    // an ASSERT returns from the current function alone.
    ASSERT_EQ(a.getNumFields(), b.getNumFields()) << what;
    ASSERT_EQ(a.getDataCov().getSize(), b.getDataCov().getSize()) << what;
    for (int32_t i = 1; i <= a.getNumFields(); ++i)
      EXPECT_TRUE(qelaxNear(a.getDataMean()[i], b.getDataMean()[i], tol))
          << what << " mean " << i << ": " << a.getDataMean()[i] << " " << b.getDataMean()[i];
    for (int32_t i = 1; i <= a.getDataCov().getSize(); ++i)
      EXPECT_TRUE(qelaxNear(a.getDataCov()[i], b.getDataCov()[i], tol))
          << what << " cell " << i << ": " << a.getDataCov()[i] << " " << b.getDataCov()[i];
  }
  // Wraps the record in a temporary array and frees it again in the same environment, because the
  // array is given its environment explicitly. x holds the fields in order, and array index 1 is
  // x[0].
  void update(QELAXLSData& d, const std::vector<double>& x, double w, double v) {
    QELAXArray<double> a = dense(x);
    d.update(a, w, v);
    a.deleteMemory(env);
  }
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TEST_F(LSDataTest, OneAcceptedRecord) {
  QELAXObjPtr<QELAXLSData> d = newData(2);
  update(*d, {1, 3}, 2.0, 1.0);
  // With w 2 and v 1 the sums are Sw 2, Sw2 2 * 2 = 4, W 2 * 1 = 2 and L 2 * log 1 = 0. A single
  // record is its own mean, so the co-moments below stay 0.
  expectSums(*d, 1, 2, 4, 2, 0);
  EXPECT_EQ(values(d->getDataMean()), (std::vector<double>{1, 3}));
  EXPECT_EQ(values(d->getDataCov()), (std::vector<double>{0, 0, 0}));
  d.reset(env);
}

TEST_F(LSDataTest, TwoRecordsGiveMeanAndCoMoments) {
  QELAXObjPtr<QELAXLSData> d = newData(2);
  update(*d, {0, 0}, 1.0, 1.0);
  update(*d, {2, 4}, 1.0, 1.0);
  // Both records weigh 1 and lie at -1 and +1 from the mean in field 1, at -2 and +2 in field 2.
  // The cells are therefore 1 + 1 = 2, 2 + 2 = 4 and 4 + 4 = 8: sums of products, not divided by
  // the weight.
  EXPECT_EQ(values(d->getDataMean()), (std::vector<double>{1, 2}));
  // Packed: C(1,1), C(1,2), C(2,2).
  EXPECT_EQ(values(d->getDataCov()), (std::vector<double>{2, 4, 8}));
  // The indices may come in either order: (2, 1) reads the one stored cell C(1,2).
  EXPECT_EQ(d->getCovariance(2, 1), 4.0);
  // The co-moments are weighted by w v: a record with w 2, v 1.5 weighs 3.
  QELAXObjPtr<QELAXLSData> e = newData(1);
  update(*e, {0}, 1.0, 1.0);
  update(*e, {4}, 2.0, 1.5);
  // The weights 1 and 3 give the mean (1 * 0 + 3 * 4) / 4 = 3. The deviations from it are -3 and
  // 1, hence 9 + 3 = 12 in the cell.
  EXPECT_EQ(e->getDataMean()[1], 3.0);
  EXPECT_EQ(e->getDataCov()[1], 1 * 9.0 + 3 * 1.0);
  d.reset(env);
  e.reset(env);
}

// Both w and v must be above 0 for a record to enter the sums, the mean or the co-moments.
// Otherwise N alone grows, here from 2 to 3. Negative zero is among the cases because it compares
// equal to 0 and must be refused like it.
TEST_F(LSDataTest, RecordsWithoutPositiveWeightsOnlyCount) {
  const struct {
    double w, v;
  } cases[] = {{0.0, 1.0}, {-1.0, 1.0}, {2.0, 0.0}, {2.0, -3.0}, {-0.0, 2.0}};
  for (const auto& c : cases) {
    QELAXObjPtr<QELAXLSData> d = newData(2);
    update(*d, {1, 2}, 1.0, 2.0);
    update(*d, {3, 5}, 2.0, 1.0);
    // The snapshot allows exact comparison: a refused record must leave the floating-point figures
    // untouched, not merely close. Its fields are large so that even a small share of them would
    // show in the mean.
    QELAXObjPtr<QELAXLSData> before = cloneObject(*d, env);
    update(*d, {100, -100}, c.w, c.v);
    expectSums(*d, 3, before->getSumCaseWeights(), before->getSumCaseWeights2(),
               before->getSumCaseXInvVarWeights(), before->getSumCaseXLogInvVarWeights());
    EXPECT_EQ(values(d->getDataMean()), values(before->getDataMean())) << c.w << " " << c.v;
    EXPECT_EQ(values(d->getDataCov()), values(before->getDataCov())) << c.w << " " << c.v;
    d.reset(env);
    before.reset(env);
  }
}

TEST_F(LSDataTest, LogSumOfInverseVarianceWeights) {
  QELAXObjPtr<QELAXLSData> d = newData(1);
  update(*d, {1}, 5.0, 1.0);
  // The logarithm of v 1 is 0, so w 5 adds nothing here. The next record adds 3 * log e = 3, and
  // the last, with v below 1, makes the sum fall by 2 log 2.
  EXPECT_EQ(d->getSumCaseXLogInvVarWeights(), 0.0);
  update(*d, {1}, 3.0, std::exp(1.0));
  EXPECT_DOUBLE_EQ(d->getSumCaseXLogInvVarWeights(), 3.0);
  update(*d, {1}, 2.0, 0.5);
  EXPECT_DOUBLE_EQ(d->getSumCaseXLogInvVarWeights(), 3.0 + 2.0 * std::log(0.5));
  EXPECT_DOUBLE_EQ(d->getSumCaseXInvVarWeights(), 5.0 + 3.0 * std::exp(1.0) + 1.0);
  d.reset(env);
}

TEST_F(LSDataTest, UpdatesAndMergesAllocateNothing) {
  const std::vector<QELAXLSTestRecord> recs = qelaxLSTestRecords(7, 200, 6);
  QELAXObjPtr<QELAXLSData> a = newData(6);
  QELAXObjPtr<QELAXLSData> b = newData(6);
  QELAXArray<double> x;
  x.setSize(6, env);
  // The baseline is taken after both objects and the input array have their memory. From here on
  // updates and the merge must work within these arrays and the difference vector shared through
  // the environment.
  const int64_t bytes = env->ivAllocatedBytes;
  for (const QELAXLSTestRecord& r : recs) {
    for (int32_t i = 1; i <= 6; ++i) x[i] = r.x[size_t(i - 1)];
    a->update(x, r.w, r.v);
    // b gets the two weights swapped. The product w v stays the same, but Sw, Sw2 and L differ, so
    // the merge pools two objects with different sums.
    b->update(x, r.v, r.w);
  }
  a->mergeLSData(*b, env);
  EXPECT_EQ(env->ivAllocatedBytes, bytes);
  x.deleteMemory(env);
  a.reset(env);
  b.reset(env);
}

// ---------------------------------------------------------------------------
// Pooling
// ---------------------------------------------------------------------------

TEST_F(LSDataTest, MergeIntoAFreshObjectTakesTheSource) {
  const std::vector<QELAXLSTestRecord> recs = qelaxLSTestRecords(11, 40, 3);
  QELAXObjPtr<QELAXLSData> src = newData(3);
  feed(*src, recs);
  QELAXObjPtr<QELAXLSData> fresh = newData(3);
  fresh->mergeLSData(*src, env);
  // Compared exactly: pooling into an object with no weight must bring the figures over without
  // rounding, as a copy would.
  expectSums(*fresh, src->getNumDataPoints(), src->getSumCaseWeights(),
             src->getSumCaseWeights2(), src->getSumCaseXInvVarWeights(),
             src->getSumCaseXLogInvVarWeights());
  EXPECT_EQ(values(fresh->getDataMean()), values(src->getDataMean()));
  EXPECT_EQ(values(fresh->getDataCov()), values(src->getDataCov()));
  // The source is not changed.
  QELAXObjPtr<QELAXLSData> again = newData(3);
  // Feeding the same records in the same order repeats the same arithmetic, so the rebuilt matrix
  // can be compared exactly with that of the source after the merge.
  feed(*again, recs);
  EXPECT_EQ(values(src->getDataCov()), values(again->getDataCov()));
  src.reset(env);
  fresh.reset(env);
  again.reset(env);
}

TEST_F(LSDataTest, MergeOfASourceWithoutWeight) {
  QELAXObjPtr<QELAXLSData> d = newData(2);
  update(*d, {1, 2}, 1.0, 2.0);
  update(*d, {3, 7}, 2.0, 1.0);
  // Counted records but no weight: only N grows.
  QELAXObjPtr<QELAXLSData> empty = newData(2);
  update(*empty, {50, 60}, 0.0, 1.0);
  update(*empty, {50, 60}, 1.0, -1.0);
  QELAXObjPtr<QELAXLSData> before = cloneObject(*d, env);
  d->mergeLSData(*empty, env);
  EXPECT_EQ(values(d->getDataMean()), values(before->getDataMean()));
  EXPECT_EQ(values(d->getDataCov()), values(before->getDataCov()));
  // N is 2 + 2 = 4. The other sums come from the two accepted records: Sw 1 + 2 = 3, Sw2 1 + 4 =
  // 5, W 1 * 2 + 2 * 1 = 4, and L log 2 + 2 * log 1 = log 2.
  expectSums(*d, 4, 3, 5, 4, std::log(2.0));
  // Weight sums of a source with W 0 still add (figures only a stream can
  // bring).
  QELAXObjPtr<QELAXLSData> odd =
      lsDataFromText(lsDataText(2, 1.5, 0.5, 0, 0.25, {9, 9}, {1, 1, 1}));
  // With W 0 the source mean of 9 has no pull on the pooled mean, and the distance between the
  // means adds nothing to the co-moments. The source's own cells are still added, so each of the
  // three grows by 1.
  d->mergeLSData(*odd, env);
  EXPECT_EQ(values(d->getDataMean()), values(before->getDataMean()));
  EXPECT_EQ(values(d->getDataCov()), (std::vector<double>{before->getDataCov()[1] + 1,
                                                          before->getDataCov()[2] + 1,
                                                          before->getDataCov()[3] + 1}));
  // Added to the figures above: N 4 + 2, Sw 3 + 1.5, Sw2 5 + 0.5, W 4 + 0 and L log 2 + 0.25.
  expectSums(*d, 6, 4.5, 5.5, 4, std::log(2.0) + 0.25);
  d.reset(env);
  empty.reset(env);
  before.reset(env);
  odd.reset(env);
}

// Any split of a record set into two halves pools to the statistics of the
// whole, in either order.
TEST_F(LSDataTest, TwoHalvesOfAnySplitEqualTheWhole) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    // Seeds 1, 2 and 3 give 3, 4 and 5 fields, so the packed matrix is tried with 6, 10 and 15
    // cells.
    const int32_t n = int32_t(2 + seed);
    const std::vector<QELAXLSTestRecord> recs = qelaxLSTestRecords(seed, 50, n);
    QELAXObjPtr<QELAXLSData> whole = newData(n);
    feed(*whole, recs);
    // The bounds 0 and recs.size() are included on purpose: there one half is empty, and pooling
    // has to cope with an empty target as well as an empty source.
    for (size_t split = 0; split <= recs.size(); ++split) {
      QELAXObjPtr<QELAXLSData> a = newData(n);
      QELAXObjPtr<QELAXLSData> b = newData(n);
      feed(*a, recs, 0, split, env);
      feed(*b, recs, split, recs.size(), env);
      // b pooling a, and a pooling b.
      QELAXObjPtr<QELAXLSData> ba = cloneObject(*b, env);
      // The clone of b must absorb a before the next line changes a. In the opposite order a would
      // already hold the records of b, and ba would count them twice.
      ba->mergeLSData(*a, env);
      a->mergeLSData(*b, env);
      const std::string what = "seed " + std::to_string(seed) + " split " + std::to_string(split);
      // Means and co-moments reached by another order of additions differ in their last digits,
      // hence the tolerance. The record count is compared exactly inside the helper.
      expectSameStatistics(*whole, *a, 1e-11, what);
      expectSameStatistics(*whole, *ba, 1e-11, what + " reversed");
      a.reset(env);
      b.reset(env);
      ba.reset(env);
    }
    whole.reset(env);
  }
}

// Partial statistics made by three processes in their own environments,
// written as scan results, read back by the master and pooled there.
TEST_F(LSDataTest, PartialStatisticsOfSeveralProcessesPoolOnTheMaster) {
  const int32_t n = 4;
  const std::vector<QELAXLSTestRecord> recs = qelaxLSTestRecords(42, 90, n);
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    std::vector<std::string> shipped;
    // Neighbouring bounds delimit the share of one worker: 17, 43 and 30 records, which together
    // cover the 90 once.
    const size_t bounds[] = {0, 17, 60, 90};
    for (int p = 0; p < 3; ++p) {
      QELAXEnv worker;
      asProcess(worker, [&](QELAXEnv*& e) {
        QELAXObjPtr<QELAXLSData> part = newData(n, e);
        feed(*part, recs, bounds[p], bounds[p + 1], e);
        // The statistics leave the worker as plain bytes in a string owned by the test, so nothing
        // the master reads later points into the worker's environment. The object itself is reset
        // with e, the environment that made it.
        shipped.push_back(qelaxWriteForm(form, part, 2));
        part.reset(e);
      });
    }
    QELAXObjPtr<QELAXLSData> master = newData(n);
    for (const std::string& bytes : shipped) {
      QELAXObjPtr<QELAXLSData> part;
      qelaxReadForm(form, bytes, part, nullptr);
      ASSERT_NE(part.get(), nullptr);
      // Bound to the master's own vector.
      EXPECT_EQ(part->getEnvGlobalVector(), master->getEnvGlobalVector());
      // The target starts without weight, so the first pass takes over the first part and the
      // later ones pool into it. The result must match a single pass over the 90 records in either
      // stream form.
      master->mergeLSData(*part, env);
      part.reset(env);
    }
    QELAXObjPtr<QELAXLSData> whole = newData(n);
    feed(*whole, recs);
    expectSameStatistics(*whole, *master, 1e-11, qelaxFormName(form));
    master.reset(env);
    whole.reset(env);
  }
}

TEST_F(LSDataTest, MergeRefusesOtherFieldCountsAndItself) {
  QELAXObjPtr<QELAXLSData> d = newData(2);
  update(*d, {1, 2}, 1.0, 1.0);
  update(*d, {2, 5}, 1.0, 1.0);
  QELAXObjPtr<QELAXLSData> three = newData(3);
  update(*three, {1, 2, 3}, 1.0, 1.0);
  QELAXObjPtr<QELAXLSData> before = cloneObject(*d, env);
  // Two fields need 3 packed cells and three need 6, so pooling these would pair cells of
  // different fields and run past the smaller matrix. The assertion stops it before anything is
  // added.
  std::string out = qelaxExpectFatal([&] { d->mergeLSData(*three, env); });
  EXPECT_NE(out.find("ASSERTION FAILED (getNumFields() == source.getNumFields())"),
            std::string::npos)
      << out;
  // Source and target must be distinct objects, because a merge reads the source while it writes
  // the target.
  out = qelaxExpectFatal([&] { d->mergeLSData(*d, env); });
  EXPECT_NE(out.find("ASSERTION FAILED (this != &source)"), std::string::npos) << out;
  // Nothing changed before the stop.
  expectSums(*d, 2, 2, 2, 2, 0);
  EXPECT_EQ(values(d->getDataMean()), values(before->getDataMean()));
  EXPECT_EQ(values(d->getDataCov()), values(before->getDataCov()));
  d.reset(env);
  three.reset(env);
  before.reset(env);
}

// ---------------------------------------------------------------------------
// Residuals and scores
// ---------------------------------------------------------------------------

TEST_F(LSDataTest, VarianceScoreAndScoreVarianceOfTheExample) {
  // The text holds N 3, Sw, Sw2 and W 4, L 0, a mean of two fields and three packed cells. These
  // round figures let the results below be checked by hand.
  QELAXObjPtr<QELAXLSData> d = lsDataFromText(lsDataText(3, 4, 4, 4, 0, {1, 2}, {1, 0, 8}));
  const double eps = 1.1920928955078125e-07;
  EXPECT_EQ(QELAXLSData::relativePrecision, eps);
  // 8 / 4 = 2. The minimum residual of 0 and the tiny floor factor are too small to raise it.
  EXPECT_EQ(d->estimateVariance(8, 0, eps), 2.0);
  EXPECT_DOUBLE_EQ(d->computeScore(8, 2), 7.0620484939385815);
  // 16 atan(1) is 4 pi, that is 2 pi times the variance 2, and the last 4 is the residual 8 over
  // that variance.
  EXPECT_DOUBLE_EQ(d->computeScore(8, 2), 0.5 * (4 * std::log(16 * std::atan(1.0)) + 4));
  // 0.5 N Sw2 (e / variance)^2 with the record count N as a factor.
  EXPECT_EQ(d->computeScoreVariance(8, 2, 0, eps), 6.0);
  EXPECT_EQ(d->computeScoreVariance(8, 4, 0, eps), 1.5);
  // The lower bounds: minResidSSQ / W, and floorFactor / (N + 1).
  EXPECT_EQ(d->estimateVariance(1, 12, eps), 3.0);
  EXPECT_EQ(d->estimateVariance(1, 0, 16), 4.0);
  // L enters the score.
  QELAXObjPtr<QELAXLSData> l = lsDataFromText(lsDataText(3, 4, 4, 4, 2, {1, 2}, {1, 0, 8}));
  // L is subtracted inside the half, so an L of 2 lowers the score by 1.
  EXPECT_DOUBLE_EQ(l->computeScore(8, 2), 7.0620484939385815 - 1.0);
  d.reset(env);
  l.reset(env);
}

TEST_F(LSDataTest, VarianceWithoutWeightIsNotDivided) {
  QELAXObjPtr<QELAXLSData> d = lsDataFromText(lsDataText(3, 0, 0, 0, 0, {1}, {0}));
  // With W 0 the larger of residual and minimum is used undivided, and the floor 3 / (3 + 1) =
  // 0.75 is below it. In the third case the floor 8 / 4 = 2 exceeds 0.2 and wins.
  EXPECT_EQ(d->estimateVariance(1, 2, 3), 2.0);
  EXPECT_EQ(d->estimateVariance(5, 2, 3), 5.0);
  EXPECT_EQ(d->estimateVariance(0.1, 0.2, 8), 2.0);
  d.reset(env);
}

TEST_F(LSDataTest, ResidualSumOfSquaresAgreesWithTheRecords) {
  const int32_t n = 4;
  const std::vector<QELAXLSTestRecord> recs = qelaxLSTestRecords(5, 80, n);
  QELAXObjPtr<QELAXLSData> trn = newData(n);
  feed(*trn, recs, 0, 50, env);
  QELAXObjPtr<QELAXLSData> eval = newData(n);
  feed(*eval, recs, 50, 80, env);

  // With no fields, against its own means: C(n, n).
  QELAXArray<int32_t> none;
  // The coefficients are indexed by field number, not by position in the list: 0.7 belongs to
  // field 1 and -1.3 to field 3. The target is the last field, n.
  QELAXArray<double> b = dense({0.7, 0, -1.3, 0});
  EXPECT_EQ(trn->computeResidSSQ(trn->getDataMean(), none, b, 0), trn->getCovariance(n, n));
  // Against other means the target offset d adds W d^2.
  const double d = eval->getDataMean()[n] - trn->getDataMean()[n];
  // For a reference at distance d from the weighted mean, the cross terms cancel and the sum of w
  // v (y - reference)^2 is C(n, n) + W d^2.
  EXPECT_TRUE(qelaxNear(eval->computeResidSSQ(trn->getDataMean(), none, b, 0),
                        eval->getCovariance(n, n) + eval->getSumCaseXInvVarWeights() * d * d,
                        1e-12));

  // Fields 3 then 1 with coefficients -1.3 and 0.7; the intercept fixed by
  // the reference means. Direct sum of w v (y - prediction)^2.
  QELAXArray<int32_t> list = ints({3, 1});
  // Both sets are measured against the training means r. For the training set the offset of the
  // means is 0; for the evaluation set it is not, so that pass also exercises the terms for
  // shifted means.
  for (QELAXLSData* data : {trn.get(), eval.get()}) {
    const QELAXArray<double>& r = trn->getDataMean();
    const size_t first = data == trn.get() ? 0 : 50;
    double direct = 0.0;
    for (size_t k = first; k < first + (data == trn.get() ? 50 : 30); ++k) {
      const QELAXLSTestRecord& rec = recs[k];
      // Skips the records that update() merely counts; otherwise the direct sum would contain
      // terms the statistics lack.
      if (rec.w <= 0 || rec.v <= 0) continue;
      // The record vector is zero-based and the mean array one-based, so rec.x[0] pairs with r[1]
      // and rec.x[2] with r[3].
      const double pred = r[n] + 0.7 * (rec.x[0] - r[1]) - 1.3 * (rec.x[2] - r[3]);
      const double e = rec.x[size_t(n - 1)] - pred;
      direct += rec.w * rec.v * e * e;
    }
    EXPECT_TRUE(qelaxNear(data->computeResidSSQ(r, list, b, 2), direct, 1e-10))
        << data->computeResidSSQ(r, list, b, 2) << " " << direct;
  }
  b.deleteMemory(env);
  list.deleteMemory(env);
  trn.reset(env);
  eval.reset(env);
}

TEST_F(LSDataTest, SumSquaresTolerance) {
  const double eps = QELAXLSData::relativePrecision;
  QELAXObjPtr<QELAXLSData> d =
      lsDataFromText(lsDataText(3, 4, 4, 2, 0, {3, -1}, {5, 0.5, -2}));
  // The tolerance is (2 W mean^2 + C) eps^2 + eps C. Field 1 has W 2, mean 3 and C 5, which gives
  // 41 eps^2 + 5 eps.
  EXPECT_EQ(d->getSumSquaresTolerance(1), (2 * 3 * 3 * 2 + 5.0) * (eps * eps) + eps * 5);
  // A negative diagonal counts as 0.
  EXPECT_EQ(d->getSumSquaresTolerance(2), (2 * 1 * 1 * 2 + 0.0) * (eps * eps));
  d.reset(env);
}

// ---------------------------------------------------------------------------
// Kinds, creation, the environment vector
// ---------------------------------------------------------------------------

TEST_F(LSDataTest, CreateLSDataOnlyForItsKindFlags) {
  QELAXLSData d;
  EXPECT_FALSE(d.kindFlagA());
  EXPECT_TRUE(d.kindFlagB());
  EXPECT_TRUE(d.kindFlagC());
  // The eight values of bits run through the combinations of the three flags. Only bits 6 (a
  // false, b and c true) matches the flags that the class reports above.
  for (int bits = 0; bits < 8; ++bits) {
    const bool a = (bits & 1) != 0, b = (bits & 2) != 0, c = (bits & 4) != 0;
    const int64_t bytes = env->ivAllocatedBytes;
    QELAXObjPtr<QELAXLSData> made = QELAXLSData::createLSData(a, b, c, env);
    const bool wanted = !a && b && c;
    ASSERT_EQ(made.get() != nullptr, wanted) << bits;
    if (wanted) {
      EXPECT_EQ(made->getNumFields(), 0);
      // Creation neither sizes the arrays nor binds the environment vector, so the byte count
      // grows by the bare object. Both come with initialize().
      EXPECT_EQ(made->getEnvGlobalVector(), nullptr);
      EXPECT_EQ(env->ivAllocatedBytes, bytes + int64_t(sizeof(QELAXLSData)));
    }
    made.reset(env);
    EXPECT_EQ(env->ivAllocatedBytes, bytes);
  }
}

TEST_F(LSDataTest, OneVectorPerEnvironmentThatNeverShrinks) {
  QELAXObjPtr<QELAXLSData> five = newData(5);
  QELAXObjPtr<QELAXLSData> three = newData(3);
  QELAXLSEnvGlobalVector* v = five->getEnvGlobalVector();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(three->getEnvGlobalVector(), v);
  // The object with three fields was made later, yet the size stays 5: the shared vector must
  // serve the widest object bound to it.
  EXPECT_EQ(v->getDeltaVector().getSize(), 5);
  // Kept by the environment under its class key.
  QELAXFactoryFunc none = [](QELAXObjPtr<QELAXObject>&, QELAXEnv*&) {};
  EXPECT_EQ(getClassAuxObject(QELAXObjectSymbol("QELAXLSDATA::cvLSEnvGlobVec"), none, env), v);
  // Holds the difference vector of the latest update: x - new mean.
  update(*three, {1, 2, 3}, 1.0, 1.0);
  update(*three, {3, 2, 1}, 1.0, 1.0);
  // The second record moves the mean from (1, 2, 3) to (2, 2, 2), so the differences are 3 - 2, 2
  // - 2 and 1 - 2. The vector is scratch space: the next update of any object bound to it
  // overwrites them.
  EXPECT_EQ(v->getDeltaVector()[1], 1.0);
  EXPECT_EQ(v->getDeltaVector()[2], 0.0);
  EXPECT_EQ(v->getDeltaVector()[3], -1.0);
  QELAXObjPtr<QELAXLSData> seven = newData(7);
  // Read through the old pointer: the vector grows in place, so objects bound earlier keep a valid
  // binding.
  EXPECT_EQ(v->getDeltaVector().getSize(), 7);
  three->initialize(2, env);
  EXPECT_EQ(v->getDeltaVector().getSize(), 7);
  // Another environment has its own.
  QELAXEnv other;
  asProcess(other, [&](QELAXEnv*& e) {
    QELAXObjPtr<QELAXLSData> d = newData(2, e);
    EXPECT_NE(d->getEnvGlobalVector(), v);
    EXPECT_EQ(d->getEnvGlobalVector()->getDeltaVector().getSize(), 2);
    d.reset(e);
  });
  five.reset(env);
  three.reset(env);
  seven.reset(env);
}

TEST_F(LSDataTest, InitializeClearsAndKeepsCapacity) {
  QELAXObjPtr<QELAXLSData> d = newData(4);
  feed(*d, qelaxLSTestRecords(3, 10, 4));
  const int32_t cap = d->getDataCov().getCapacity();
  // Three fields need 3 * 4 / 2 = 6 cells where four needed 10. The matrix shrinks in size but
  // keeps its memory, and the old contents must not show through in the cells kept.
  d->initialize(3, env);
  expectSums(*d, 0, 0, 0, 0, 0);
  EXPECT_EQ(values(d->getDataMean()), (std::vector<double>(3, 0.0)));
  EXPECT_EQ(values(d->getDataCov()), (std::vector<double>(6, 0.0)));
  EXPECT_EQ(d->getDataCov().getCapacity(), cap);
  d->initialize(0, env);
  EXPECT_EQ(d->getNumFields(), 0);
  EXPECT_EQ(d->getDataCov().getSize(), 0);
  d.reset(env);
}

// ---------------------------------------------------------------------------
// Copy, transfer, reset
// ---------------------------------------------------------------------------

TEST_F(LSDataTest, CopyTransferAndReset) {
  QELAXObjPtr<QELAXLSData> d = newData(3);
  feed(*d, qelaxLSTestRecords(9, 20, 3));
  // Plain copies of the figures, needed because the transfer below empties d.
  const std::vector<double> mean = values(d->getDataMean());
  const std::vector<double> cov = values(d->getDataCov());

  QELAXObjPtr<QELAXLSData> copy = cloneObject(*d, env);
  expectSameStatistics(*d, *copy, 0.0, "copy");
  EXPECT_EQ(copy->getEnvGlobalVector(), d->getEnvGlobalVector());
  // The copy shares the environment vector but owns its cells, so changing or freeing one object
  // leaves the other alone.
  EXPECT_NE(copy->getDataCov().getFirstElement(), d->getDataCov().getFirstElement());

  QELAXObjPtr<QELAXLSData> taken;
  QELAX_NEW_OBJECT(QELAXLSData, taken, env);
  // The address is noted before the transfer to show that the matrix memory itself changes owner
  // and no cells are copied.
  const double* cells = d->getDataCov().getFirstElement();
  taken->transferFrom(d.get(), env);
  EXPECT_EQ(values(taken->getDataMean()), mean);
  EXPECT_EQ(taken->getDataCov().getFirstElement(), cells);
  EXPECT_EQ(taken->getEnvGlobalVector(), copy->getEnvGlobalVector());
  expectSums(*d, 0, 0, 0, 0, 0);
  EXPECT_EQ(d->getNumFields(), 0);
  EXPECT_EQ(d->getDataCov().getCapacity(), 0);
  // The source gives up its binding along with its arrays, which leaves it like a newly created
  // object.
  EXPECT_EQ(d->getEnvGlobalVector(), nullptr);

  // reset frees both arrays; the sums and the binding stay.
  const int64_t bytes = env->ivAllocatedBytes;
  // The accounting charges capacity, not size, so the bytes given back are computed from the
  // capacities before the reset clears them.
  const int64_t arrays = int64_t(sizeof(double)) *
                         (taken->getDataMean().getCapacity() + taken->getDataCov().getCapacity());
  const double n = taken->getNumDataPoints();
  // This is the object's own reset(), called through the arrow; the object lives on. The
  // taken.reset(env) at the end is that of the pointer and gives up the object.
  taken->reset(env);
  EXPECT_EQ(env->ivAllocatedBytes, bytes - arrays);
  EXPECT_EQ(taken->getNumDataPoints(), n);
  EXPECT_EQ(taken->getDataCov().getCapacity(), 0);
  EXPECT_NE(taken->getEnvGlobalVector(), nullptr);
  d.reset(env);
  copy.reset(env);
  taken.reset(env);
}

// ---------------------------------------------------------------------------
// Stream form
// ---------------------------------------------------------------------------

TEST_F(LSDataTest, MembersTravelInOrderAsReals) {
  QELAXObjPtr<QELAXLSData> d = newData(2);
  update(*d, {1, 3}, 2.0, 1.0);
  QELAXRecordingWriter w(0);
  d->write(w, env);
  // K marks a key, R a real, A an array with its length. The record count goes out as a real too,
  // so a reader must not expect an integer there.
  const std::vector<std::string> want = {
      "K:ivNumDataPoints", "R:1.000000", "K:ivSumCaseWeights", "R:2.000000",
      "K:ivSumCaseWeights2", "R:4.000000", "K:ivSumCaseXInvVarWeights", "R:2.000000",
      "K:ivSumCaseXLogInvVarWeights", "R:0.000000", "K:ivDataMean", "A:2", "R:1.000000",
      "R:3.000000", "K:EndArray", "K:ivDataCov", "A:3", "R:0.000000", "R:0.000000",
      "R:0.000000", "K:EndArray"};
  EXPECT_EQ(w.items, want);
  // The seven members take the consecutive codes 7 to 13 in the order they are written.
  EXPECT_EQ(QELAXLSData::ivNumDataPointsKey().code(), 7);
  EXPECT_EQ(QELAXLSData::ivDataCovKey().code(), 13);
  EXPECT_EQ(QELAXLSEnvGlobalVector::ivDeltaVectorKey().code(), 7);
  d.reset(env);
}

TEST_F(LSDataTest, RoundTripInBothForms) {
  QELAXObjPtr<QELAXLSData> d = newData(3);
  feed(*d, qelaxLSTestRecords(13, 25, 3));
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    QELAXObjPtr<QELAXLSData> back;
    qelaxReadForm(form, qelaxWriteForm(form, d), back, nullptr);
    ASSERT_NE(back.get(), nullptr);
    // Tolerance 0 for the text form as well: it has to carry enough digits to restore the same
    // doubles.
    expectSameStatistics(*d, *back, 0.0, qelaxFormName(form));
    EXPECT_EQ(back->getEnvGlobalVector(), d->getEnvGlobalVector());
    back.reset(env);
  }
  // The vector object travels too (it is one of the environment's objects).
  QELAXObjPtr<QELAXLSEnvGlobalVector> v;
  // The writer takes an owning pointer, so v borrows the vector that the environment owns. The
  // release() below must come before v leaves its scope, or the vector would be given up twice.
  v.reset(d->getEnvGlobalVector());
  const std::string text = qelaxWriteForm(QELAXTestForm::kAscii, v);
  v.release();
  QELAXObjPtr<QELAXLSEnvGlobalVector> vb;
  qelaxReadForm(QELAXTestForm::kAscii, text, vb, nullptr);
  ASSERT_NE(vb.get(), nullptr);
  EXPECT_EQ(values(vb->getDeltaVector()), values(d->getEnvGlobalVector()->getDeltaVector()));
  vb.reset(env);
  d.reset(env);
}

// A stream is trusted for nothing: statistics whose co-moment matrix does
// not fit the number of fields of their mean stop with a clear cause
// instead of letting a merge run past the matrix.
TEST_F(LSDataTest, StatisticsFromAStreamMustBeConsistent) {
  // For n fields the packed matrix must have exactly n (n + 1) / 2 cells. Three fields call for 6,
  // two for 3 and none for 0, so each entry here breaks the rule in another way.
  const struct {
    const char* what;
    std::vector<double> mean, cov;
  } bad[] = {
      {"cov too short", {1, 2, 3}, {1, 2, 3}},
      {"cov too long", {1, 2}, {1, 2, 3, 4}},
      {"cov without mean", {}, {1}},
      {"mean without cov", {1, 2}, {}},
  };
  for (const auto& c : bad) {
    const std::string text = lsDataText(3, 4, 4, 4, 0, c.mean, c.cov);
    const std::string out = qelaxExpectFatal([&] { lsDataFromText(text); });
    EXPECT_NE(out.find("PROBABLE CAUSE: least-squares data read from a stream"), std::string::npos)
        << c.what << ": " << out;
  }
  // A member the stream omits keeps its value: a well-formed object with
  // only its sums read stays consistent.
  QELAXObjPtr<QELAXLSData> ok = lsDataFromText(
      "BeginObjectType QELAXLSData\nivNumDataPoints 4\nEndObject\n");
  ASSERT_NE(ok.get(), nullptr);
  EXPECT_EQ(ok->getNumDataPoints(), 4.0);
  // No fields and no cells fit together (0 * 1 / 2 = 0), so the check after reading lets the
  // object pass.
  EXPECT_EQ(ok->getNumFields(), 0);
  ok.reset(env);
}

}  // namespace
