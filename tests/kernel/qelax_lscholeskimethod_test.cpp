// Tests of the stepwise Cholesky method: greedy selection on the worked
// example and its stops, ties, an independent least-squares solve, the
// two-fold cross-validated fit, and the multi-channel fit with its fold
// test at position 1, its variances and equal model counts per channel.
#include "qelax_lscholeskimethod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_datascan.h"
#include "qelax_lscholeskifsdata.h"
#include "qelax_ls_testkit.h"

namespace {

typedef QELAXArray<QELAXObjPtr<QELAXLSData>> DataArray;
typedef QELAXArray<QELAXObjPtr<QELAXLSResults>> ResultsArray;

const double kFloor = QELAXLSData::relativePrecision;

class LSCholeskiMethodTest : public QELAXLSTest {
 protected:
  void SetUp() override {
    QELAXLSTest::SetUp();
    QELAX_NEW_OBJECT(QELAXLSCholeskiMethod, method, env);
  }
  void TearDown() override {
    method.reset(env);
    QELAXLSTest::TearDown();
  }

  // Statistics with unit weights (N = Sw = Sw2 = W = w) from means and
  // packed co-moments.
  QELAXObjPtr<QELAXLSData> stats(double w, const std::vector<double>& mean,
                                 const std::vector<double>& cov) {
    return lsDataFromText(lsDataText(w, w, w, w, 0.0, mean, cov));
  }
  QELAXObjPtr<QELAXLSResults> solve(const QELAXLSData& d) {
    QELAXObjPtr<QELAXLSResults> r;
    QELAXObjPtr<QELAXLSResults>& back = method->solve(r, d, kFloor, env);
    EXPECT_EQ(&back, &r);
    return r;
  }
  static std::vector<int32_t> fieldsOf(const QELAXLSModel& m) {
    std::vector<int32_t> f;
    for (int32_t j = 1; j <= m.getModelRank(); ++j) f.push_back(m.getFieldIndex(j));
    return f;
  }
  // The same state on the same statistics as the method uses, for the
  // figures the method derives from them.
  QELAXObjPtr<QELAXLSCholeskiFSData> fs(const QELAXLSData& trn, const QELAXLSData& eval) {
    return QELAXLSCholeskiFSData::createFSData(trn, eval, kFloor, env);
  }

  QELAXObjPtr<QELAXLSCholeskiMethod> method;
};

// ---------------------------------------------------------------------------
// solve
// ---------------------------------------------------------------------------

TEST_F(LSCholeskiMethodTest, SolveWorkedExample) {
  QELAXObjPtr<QELAXLSData> d = stats(10, {1, 2, 3}, {4, 2, 2, 2, 1.5, 3});
  const int64_t before = ivEnv->ivAllocatedBytes;
  QELAXObjPtr<QELAXLSResults> r = solve(*d);
  ASSERT_EQ(r->getMaxRank(), 2);
  const QELAXLSModel& m0 = *r->getLSModel(0);
  EXPECT_EQ(m0.getIntercept(), 3.0);
  EXPECT_EQ(m0.getTrnResidSSQ(), 3.0);
  const QELAXLSModel& m1 = *r->getLSModel(1);
  EXPECT_EQ(fieldsOf(m1), (std::vector<int32_t>{2}));
  EXPECT_EQ(m1.getCoefficient(1), 0.75);
  EXPECT_EQ(m1.getTrnResidSSQ(), 1.875);
  EXPECT_EQ(m1.getIntercept(), 3.0 - 1.5);
  const QELAXLSModel& m2 = *r->getLSModel(2);
  EXPECT_EQ(fieldsOf(m2), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(m2.getCoefficientOfField(1), 0.25);
  EXPECT_EQ(m2.getCoefficientOfField(2), 0.5);
  EXPECT_EQ(m2.getTrnResidSSQ(), 1.75);
  EXPECT_EQ(m2.getIntercept(), 3.0 - 0.25 * 1.0 - 0.5 * 2.0);
  // Scored with the training variance; training and evaluation are one.
  EXPECT_DOUBLE_EQ(m2.getModelStdDev(), std::sqrt(0.175));
  EXPECT_EQ(m2.getEvalScore(), m2.getTrnScore());
  // The fit's temporaries are released; only the results were charged.
  r.reset(env);
  EXPECT_EQ(ivEnv->ivAllocatedBytes, before);
  d.reset(env);
}

TEST_F(LSCholeskiMethodTest, SolveStopsWithRankZeroOnly) {
  struct Case {
    const char* name;
    std::vector<double> mean;
    std::vector<double> cov;
  };
  const std::vector<Case> cases = {
      {"constant target", {1, 2, 3}, {4, 2, 2, 0, 0, 0}},
      {"target only", {5}, {2}},
      {"constant fields", {1, 2, 3}, {0, 0, 0, 0, 0, 3}},
  };
  for (const Case& c : cases) {
    QELAXObjPtr<QELAXLSData> d = stats(8, c.mean, c.cov);
    QELAXObjPtr<QELAXLSResults> r = solve(*d);
    EXPECT_EQ(r->getMaxRank(), 0) << c.name;
    EXPECT_EQ(r->getLSModel(0)->getIntercept(), c.mean.back()) << c.name;
    r.reset(env);
    d.reset(env);
  }
}

TEST_F(LSCholeskiMethodTest, SolveEqualGainsTakeTheLowerPosition) {
  // Fields 1 and 2 are alike (gain 0.25 each); field 3 gains less.
  QELAXObjPtr<QELAXLSData> d = stats(10, {0, 0, 0, 0}, {1, 0, 1, 0, 0, 1, 0.5, 0.5, 0.1, 2});
  QELAXObjPtr<QELAXLSResults> r = solve(*d);
  ASSERT_EQ(r->getMaxRank(), 3);
  EXPECT_EQ(fieldsOf(*r->getLSModel(3)), (std::vector<int32_t>{1, 2, 3}));
  r.reset(env);
  d.reset(env);
}

// Solves (X^T A X) b = X^T A y by Gaussian elimination with partial
// pivoting, X with a leading column of ones, A the record weights w v.
std::vector<double> normalEquations(const std::vector<QELAXLSTestRecord>& recs, size_t n) {
  const size_t p = n;  // intercept + n - 1 fields
  std::vector<std::vector<double>> a(p, std::vector<double>(p + 1, 0.0));
  for (const QELAXLSTestRecord& r : recs) {
    if (r.w <= 0 || r.v <= 0) continue;
    const double wt = r.w * r.v;
    std::vector<double> x(p);
    x[0] = 1.0;
    for (size_t i = 1; i < p; ++i) x[i] = r.x[i - 1];
    for (size_t i = 0; i < p; ++i) {
      for (size_t j = 0; j < p; ++j) a[i][j] += wt * x[i] * x[j];
      a[i][p] += wt * x[i] * r.x[n - 1];
    }
  }
  for (size_t c = 0; c < p; ++c) {
    size_t piv = c;
    for (size_t i = c + 1; i < p; ++i)
      if (std::fabs(a[i][c]) > std::fabs(a[piv][c])) piv = i;
    std::swap(a[c], a[piv]);
    for (size_t i = c + 1; i < p; ++i) {
      const double f = a[i][c] / a[c][c];
      for (size_t j = c; j <= p; ++j) a[i][j] -= f * a[c][j];
    }
  }
  std::vector<double> b(p);
  for (size_t c = p; c-- > 0;) {
    double s = a[c][p];
    for (size_t j = c + 1; j < p; ++j) s -= a[c][j] * b[j];
    b[c] = s / a[c][c];
  }
  return b;
}

TEST_F(LSCholeskiMethodTest, FullRankModelAgreesWithNormalEquations) {
  for (uint32_t seed : {3u, 21u}) {
    const int32_t n = 6;
    const std::vector<QELAXLSTestRecord> recs = qelaxLSTestRecords(seed, 500, n);
    QELAXObjPtr<QELAXLSData> d = newData(n);
    feed(*d, recs);
    QELAXObjPtr<QELAXLSResults> r = solve(*d);
    ASSERT_EQ(r->getMaxRank(), n - 1);
    const QELAXLSModel& m = *r->getLSModel(n - 1);
    const std::vector<double> b = normalEquations(recs, size_t(n));
    EXPECT_TRUE(qelaxNear(m.getIntercept(), b[0], 1e-9)) << m.getIntercept() << " " << b[0];
    double rss = 0.0;
    for (int32_t f = 1; f < n; ++f)
      EXPECT_TRUE(qelaxNear(m.getCoefficientOfField(f), b[size_t(f)], 1e-9))
          << f << ": " << m.getCoefficientOfField(f) << " " << b[size_t(f)];
    for (const QELAXLSTestRecord& rec : recs) {
      if (rec.w <= 0 || rec.v <= 0) continue;
      double e = rec.x[size_t(n - 1)] - b[0];
      for (int32_t f = 1; f < n; ++f) e -= b[size_t(f)] * rec.x[size_t(f - 1)];
      rss += rec.w * rec.v * e * e;
    }
    EXPECT_TRUE(qelaxNear(m.getTrnResidSSQ(), rss, 1e-9)) << m.getTrnResidSSQ() << " " << rss;
    // Every rank lowers the residual.
    for (int32_t k = 1; k < n; ++k)
      EXPECT_LE(r->getLSModel(k)->getTrnResidSSQ(), r->getLSModel(k - 1)->getTrnResidSSQ());
    r.reset(env);
    d.reset(env);
  }
}

// ---------------------------------------------------------------------------
// solveWithEvaluation
// ---------------------------------------------------------------------------

TEST_F(LSCholeskiMethodTest, TwoFoldFitWithNoImprovingField) {
  // Both fields predict the target in one part and its opposite in the
  // other: no field lowers the two-fold score.
  QELAXObjPtr<QELAXLSData> a =
      stats(50, {0, 0, 1}, {50, 0, 50, 45, 30, 100});
  QELAXObjPtr<QELAXLSData> b =
      stats(50, {0, 0, 2}, {50, 0, 50, -45, -30, 100});
  QELAXObjPtr<QELAXLSResults> r;
  QELAXObjPtr<QELAXLSResults>& back = method->solveWithEvaluation(r, *a, *b, kFloor, env);
  EXPECT_EQ(&back, &r);
  ASSERT_EQ(r->getMaxRank(), 0);
  // The model of the pooled statistics.
  EXPECT_EQ(r->getLSModel(0)->getTrnPts(), 100.0);
  EXPECT_EQ(r->getLSModel(0)->getIntercept(), 1.5);
  // The inputs are only read.
  EXPECT_EQ(a->getNumDataPoints(), 50.0);
  EXPECT_EQ(b->getDataMean()[3], 2.0);
  r.reset(env);
  a.reset(env);
  b.reset(env);
}

TEST_F(LSCholeskiMethodTest, TwoFoldFitTakesFieldsThatLowerTheScore) {
  // Field 1 has the larger gain in both parts but predicts the target
  // with opposite signs; field 2 holds in both. Field 1 is popped first,
  // rejected, and stays out.
  const std::vector<double> covA = {40, 0, 40, 36, 30, 80};
  const std::vector<double> covB = {40, 0, 40, -36, 30, 80};
  QELAXObjPtr<QELAXLSData> a = stats(40, {1, 0, 0}, covA);
  QELAXObjPtr<QELAXLSData> b = stats(40, {0, 0, 0}, covB);
  QELAXObjPtr<QELAXLSResults> r;
  method->solveWithEvaluation(r, *a, *b, kFloor, env);
  ASSERT_EQ(r->getMaxRank(), 1);
  EXPECT_EQ(fieldsOf(*r->getLSModel(1)), (std::vector<int32_t>{2}));
  // Its models are those of a plain fit on the pooled statistics.
  QELAXObjPtr<QELAXLSData> pooled = newData(3);
  pooled->copyFrom(a.get(), env);
  pooled->mergeLSData(*b, env);
  QELAXObjPtr<QELAXLSResults> plain = solve(*pooled);
  for (int32_t k = 0; k <= 1; ++k) {
    const QELAXLSModel& m = *r->getLSModel(k);
    const QELAXLSModel& p = *plain->getLSModel(k);
    EXPECT_EQ(fieldsOf(m), fieldsOf(p));
    EXPECT_EQ(m.getIntercept(), p.getIntercept());
    EXPECT_EQ(m.getTrnResidSSQ(), p.getTrnResidSSQ());
    EXPECT_EQ(m.getModelStdDev(), p.getModelStdDev());
    if (k == 1) {
      EXPECT_EQ(m.getCoefficient(1), p.getCoefficient(1));
    }
  }
  r.reset(env);
  plain.reset(env);
  pooled.reset(env);
  a.reset(env);
  b.reset(env);
}

// ---------------------------------------------------------------------------
// solveChannels
// ---------------------------------------------------------------------------

class LSCholeskiChannelsTest : public LSCholeskiMethodTest {
 protected:
  void TearDown() override {
    results.deleteMemory(env);
    trn.deleteMemory(env);
    eval.deleteMemory(env);
    LSCholeskiMethodTest::TearDown();
  }
  void add(DataArray& a, QELAXObjPtr<QELAXLSData> d) { a.transferAppend(d, env); }
  // x1, x2, x3 uncorrelated with unit variance per weight, the target
  // correlated with each by the given shares.
  QELAXObjPtr<QELAXLSData> channelStats(double w, const std::vector<double>& mean, double r1,
                                        double r2, double r3) {
    return stats(w, mean, {w, 0, w, 0, 0, w, r1 * w, r2 * w, r3 * w, 2 * w});
  }

  DataArray trn;
  DataArray eval;
  ResultsArray results;
};

TEST_F(LSCholeskiChannelsTest, TwoChannelsGiveRankZeroOnly) {
  setGlobalNumChannels(2, env);
  add(trn, channelStats(100, {1, 2, 3, 4}, 0.9, 0.5, 0.1));
  add(trn, channelStats(60, {1, 2, 3, 5}, 0.9, 0.5, 0.1));
  add(eval, channelStats(1, {0, 0, 0, 0}, 0, 0, 0));
  add(eval, channelStats(40, {1, 2, 3, 4.5}, 0.9, 0.5, 0.1));
  // Earlier contents are replaced.
  QELAXObjPtr<QELAXLSResults> old;
  QELAX_NEW_OBJECT(QELAXLSResults, old, env);
  results.transferAppend(old, env);
  method->solveChannels(trn, eval, results, kFloor, env);
  ASSERT_EQ(results.getSize(), 2);
  EXPECT_EQ(results[1]->getMaxRank(), 0);
  EXPECT_EQ(results[2]->getMaxRank(), 0);
  // No folds: channel 2's variance rests on its floors alone, channel 1's
  // on channel 2's held-out residual scaled to channel 1's weight.
  const double t2 = trn[2]->getSumSquaresTolerance(4);
  const double t1 = trn[1]->getSumSquaresTolerance(4);
  EXPECT_EQ(results[2]->getLSModel(0)->getModelStdDev(),
            std::sqrt(trn[2]->estimateVariance(0.0, t2, kFloor)));
  QELAXObjPtr<QELAXLSCholeskiFSData> h = fs(*trn[2], *eval[2]);
  const double g = 100.0 / 40.0;
  EXPECT_EQ(results[1]->getLSModel(0)->getModelStdDev(),
            std::sqrt(trn[1]->estimateVariance(h->evalResidSSQ() * g, t1, kFloor)));
  EXPECT_GT(h->evalResidSSQ(), eval[2]->getCovariance(4, 4));  // means differ
  h.reset(env);
}

TEST_F(LSCholeskiChannelsTest, FoldTestDecidesOnlyPositionOne) {
  setGlobalNumChannels(3, env);
  // Channels 1 and 2 alone would take field 1 first.
  add(trn, channelStats(250, {1, -1, 0.5, 2}, 0.5, 0.4, 0.1));
  add(trn, channelStats(150, {1, -1, 0.5, 2.2}, 0.5, 0.4, 0.1));
  add(trn, channelStats(100, {0, 0, 0, 0}, 0.9, 0.5, 0.1));
  add(eval, channelStats(1, {0, 0, 0, 0}, 0, 0, 0));
  add(eval, channelStats(50, {1.2, -0.8, 0.5, 2.5}, 0.5, 0.4, 0.1));
  // The fold: field 1 has the largest gain but reverses on the held-out
  // part; field 2 holds; field 3 reverses too but comes after position 1.
  add(eval, channelStats(80, {0, 0, 0, 0}, -0.9, 0.5, -0.1));
  method->solveChannels(trn, eval, results, kFloor, env);
  ASSERT_EQ(results.getSize(), 3);
  for (int32_t c = 1; c <= 3; ++c) {
    ASSERT_EQ(results[c]->getMaxRank(), 2) << c;
    EXPECT_EQ(fieldsOf(*results[c]->getLSModel(1)), (std::vector<int32_t>{2})) << c;
    EXPECT_EQ(fieldsOf(*results[c]->getLSModel(2)), (std::vector<int32_t>{2, 3})) << c;
  }
  // Field 3 entered although it worsens the fold's held-out score.
  EXPECT_GT(results[3]->getLSModel(2)->getEvalScore(), results[3]->getLSModel(1)->getEvalScore());
  EXPECT_LT(results[3]->getLSModel(1)->getEvalScore(), results[3]->getLSModel(0)->getEvalScore());

  // Rank-0 variances: the fold's from its own training residual; channel 2
  // from the fold's held-out residual scaled by h = W(trn2) / W(eval3);
  // channel 1 from channel 2's and the fold's held-out residuals scaled by
  // g = W(trn1) / (W(eval2) + W(eval3)).
  QELAXObjPtr<QELAXLSCholeskiFSData> q = fs(*trn[3], *eval[3]);
  QELAXObjPtr<QELAXLSCholeskiFSData> h = fs(*trn[2], *eval[2]);
  const double r = q->evalResidSSQ();
  EXPECT_EQ(results[3]->getLSModel(0)->getModelStdDev(), std::sqrt(q->trnVariance()));
  const double v2 =
      trn[2]->estimateVariance(r * (150.0 / 80.0), trn[2]->getSumSquaresTolerance(4), kFloor);
  EXPECT_EQ(results[2]->getLSModel(0)->getModelStdDev(), std::sqrt(v2));
  const double v1 = trn[1]->estimateVariance((h->evalResidSSQ() + r) * (250.0 / 130.0),
                                             trn[1]->getSumSquaresTolerance(4), kFloor);
  EXPECT_EQ(results[1]->getLSModel(0)->getModelStdDev(), std::sqrt(v1));
  // Channel 1 is evaluated on its own training statistics.
  EXPECT_EQ(results[1]->getLSModel(1)->getEvalResidSSQ(),
            results[1]->getLSModel(1)->getTrnResidSSQ());
  q.reset(env);
  h.reset(env);
}

TEST_F(LSCholeskiChannelsTest, EveryChannelHoldsTheSameNumberOfModels) {
  // Channel 2's target is constant: its state stops the fit after rank 0
  // has been given to every channel.
  setGlobalNumChannels(4, env);
  add(trn, channelStats(200, {0, 0, 0, 1}, 0.9, 0.5, 0.1));
  add(trn, stats(100, {0, 0, 0, 1}, {100, 0, 100, 0, 0, 100, 0, 0, 0, 0}));
  add(trn, channelStats(60, {0, 0, 0, 1}, 0.9, 0.5, 0.1));
  add(trn, channelStats(60, {0, 0, 0, 1}, 0.9, 0.5, 0.1));
  for (int32_t c = 1; c <= 4; ++c) add(eval, channelStats(30, {0, 0, 0, 1}, 0.9, 0.5, 0.1));
  method->solveChannels(trn, eval, results, kFloor, env);
  ASSERT_EQ(results.getSize(), 4);
  for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(results[c]->getMaxRank(), 0) << c;
  results.deleteMemory(env);
  // The same channels without the constant target fill every rank alike,
  // the folds agreeing on field 1 first.
  trn[2].reset(env);
  QELAXObjPtr<QELAXLSData> fresh = channelStats(100, {0, 0, 0, 1}, 0.9, 0.5, 0.1);
  trn[2].transferFrom(fresh, env);
  const int64_t before = ivEnv->ivAllocatedBytes;
  method->solveChannels(trn, eval, results, kFloor, env);
  for (int32_t c = 1; c <= 4; ++c) {
    ASSERT_EQ(results[c]->getMaxRank(), 3) << c;
    EXPECT_EQ(fieldsOf(*results[c]->getLSModel(3)), (std::vector<int32_t>{1, 2, 3})) << c;
  }
  results.deleteMemory(env);
  EXPECT_EQ(ivEnv->ivAllocatedBytes, before);
}

TEST_F(LSCholeskiChannelsTest, MissingChannelsAreFatal) {
  setGlobalNumChannels(1, env);
  add(trn, channelStats(10, {0, 0, 0, 0}, 0.9, 0.5, 0.1));
  add(eval, channelStats(10, {0, 0, 0, 0}, 0.9, 0.5, 0.1));
  std::string out =
      qelaxExpectFatal([&] { method->solveChannels(trn, eval, results, kFloor, env); });
  EXPECT_NE(out.find("ASSERTION FAILED"), std::string::npos) << out;
  setGlobalNumChannels(3, env);
  add(trn, channelStats(10, {0, 0, 0, 0}, 0.9, 0.5, 0.1));
  add(eval, channelStats(10, {0, 0, 0, 0}, 0.9, 0.5, 0.1));
  out = qelaxExpectFatal([&] { method->solveChannels(trn, eval, results, kFloor, env); });
  EXPECT_NE(out.find("ASSERTION FAILED"), std::string::npos) << out;
  // A channel of other fields.
  add(trn, stats(10, {0, 0}, {1, 0, 1}));
  add(eval, channelStats(10, {0, 0, 0, 0}, 0.9, 0.5, 0.1));
  out = qelaxExpectFatal([&] { method->solveChannels(trn, eval, results, kFloor, env); });
  EXPECT_NE(out.find("ASSERTION FAILED"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// The object
// ---------------------------------------------------------------------------

TEST_F(LSCholeskiMethodTest, RegisteredAndNeverSerialized) {
  const QELAXTypeName* t = QELAXTypeName::find("QELAXLSCholeskiMethod");
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->isAbstract());
  QELAXObjPtr<QELAXObject> made;
  t->createObject(made, env);
  EXPECT_TRUE(made->isKindOf(QELAXLSMethod::classTypeName()));
  EXPECT_EQ(QELAXLSCholeskiMethod::classLevel(), 3);
  made.reset(env);
  std::string out = qelaxExpectFatal([&] {
    QELAXRecordingWriter w(0);
    method->write(w, env);
  });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  std::istringstream none;
  QELAXAsciiStreamReader reader(none);
  out = qelaxExpectFatal([&] { method->read(reader, env); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
}

}  // namespace
