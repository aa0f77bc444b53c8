// Tests of the Cholesky feature-selection state and its candidate queue:
// the packed elimination and exchange, the heap's strict order, the rank-0
// state, selection steps on a worked example, exclusion of constant and
// collinear fields, the strict pivot test, candidate scores against real
// selections, the coefficient cache, model figures, the fatal checks and
// the refusal to travel in a stream.
#include "qelax_lscholeskifsdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_ls_testkit.h"

namespace {

typedef QELAXObjPtr<QELAXLSCholeskiFSData> FSPtr;

// The worked example: three fields (the target last) with co-moments
// C11 4, C12 2, C22 2, C13 2, C23 1.5, C33 3 and means 1, 2, 3.
const std::vector<double> kExampleCov = {4, 2, 2, 2, 1.5, 3};
const std::vector<double> kExampleMean = {1, 2, 3};

class LSCholeskiFSDataTest : public QELAXLSTest {
 protected:
  QELAXObjPtr<QELAXLSData> exampleData(double w = 10.0) {
    return lsDataFromText(lsDataText(w, w, w, w, 0.0, kExampleMean, kExampleCov));
  }
  FSPtr state(const QELAXLSData& trn, const QELAXLSData& eval) {
    return QELAXLSCholeskiFSData::createFSData(trn, eval, QELAXLSData::relativePrecision, env);
  }
  static double cell(const QELAXLSCholeskiFSData& s, int32_t i, int32_t j) {
    return s.getCholFactor()[int32_t(i + int64_t(j) * (j - 1) / 2)];
  }
  // A[i][j] of a dense symmetric matrix from a packed array.
  static std::vector<std::vector<double>> denseOf(const QELAXArray<double>& ap, int32_t n) {
    std::vector<std::vector<double>> m(size_t(n), std::vector<double>(size_t(n), 0.0));
    for (int32_t j = 1; j <= n; ++j)
      for (int32_t i = 1; i <= j; ++i)
        m[size_t(i - 1)][size_t(j - 1)] = m[size_t(j - 1)][size_t(i - 1)] =
            ap[int32_t(i + j * (j - 1) / 2)];
    return m;
  }
  // Statistics over records given as rows (the target last), unit weights.
  QELAXObjPtr<QELAXLSData> fromRows(const std::vector<std::vector<double>>& rows) {
    std::vector<QELAXLSTestRecord> recs;
    for (const auto& r : rows) recs.push_back({r, 1.0, 1.0});
    QELAXObjPtr<QELAXLSData> d = newData(int32_t(rows[0].size()));
    feed(*d, recs);
    return d;
  }
};

// ---------------------------------------------------------------------------
// Packed steps
// ---------------------------------------------------------------------------

TEST_F(LSCholeskiFSDataTest, PackedSwapIsASymmetricExchange) {
  const int32_t n = 5;
  QELAXArray<double> ap;
  ap.setSize(15, env);
  for (int32_t c = 1; c <= 15; ++c) ap[c] = 10.0 * c + 0.5;
  const auto before = denseOf(ap, n);
  for (const auto& ab : std::vector<std::pair<int32_t, int32_t>>{{1, 5}, {2, 4}, {2, 3}, {1, 2}}) {
    const int32_t a = ab.first;
    const int32_t b = ab.second;
    packedSwap(n, a, b, ap);
    const auto after = denseOf(ap, n);
    auto perm = [&](int32_t k) { return k == a ? b : (k == b ? a : k); };
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j <= n; ++j)
        EXPECT_EQ(after[size_t(i - 1)][size_t(j - 1)],
                  before[size_t(perm(i) - 1)][size_t(perm(j) - 1)])
            << a << "," << b << " at " << i << "," << j;
    packedSwap(n, a, b, ap);
    EXPECT_EQ(denseOf(ap, n), before);
  }
  packedSwap(n, 3, 3, ap);
  EXPECT_EQ(denseOf(ap, n), before);
  EXPECT_EQ(packedRowMaxAbs(n, 1, ap), 110.5);  // A[1, 5] = cell 11
  ap[6] = -1000.0;                              // A[3, 3]
  EXPECT_EQ(packedRowMaxAbs(n, 3, ap), 1000.0);
  EXPECT_EQ(packedRowMaxAbs(n, 2, ap), 120.5);  // A[2, 5] = cell 12
  ap.deleteMemory(env);
}

TEST_F(LSCholeskiFSDataTest, PackedEliminateLeavesMultipliersAndSchurComplement) {
  QELAXArray<double> ap = dense(kExampleCov);
  packedEliminate(3, 2, ap);
  // Position 2 (pivot 2): multiplier A[2, 3] = 1.5 / 2; the trailing
  // block loses 2 * 0.75^2; rows above the pivot are left alone.
  EXPECT_EQ(values(ap), (std::vector<double>{4, 2, 2, 2, 0.75, 3 - 1.125}));
  ap.deleteMemory(env);
  QELAXArray<double> first = dense(kExampleCov);
  packedEliminate(3, 1, first);
  EXPECT_EQ(values(first), (std::vector<double>{4, 0.5, 1, 0.5, 0.5, 2}));
  first.deleteMemory(env);
}

// ---------------------------------------------------------------------------
// Candidate queue
// ---------------------------------------------------------------------------

std::vector<int32_t> popAll(QELAXLSCandidateHeap& heap, QELAXEnv*& env) {
  std::vector<int32_t> order;
  QELAXLSCandidateFeature c;
  while (heap.pop(c, env)) order.push_back(c.ivPosition);
  return order;
}

TEST_F(LSCholeskiFSDataTest, HeapOrderIsStrict) {
  struct Case {
    std::vector<double> gains;
    std::vector<int32_t> order;
  };
  const std::vector<Case> cases = {
      {{1, 5, 5}, {2, 3, 1}},
      // Equal gains: the first pushed pops first; the last element then
      // stays at the root against an equal child.
      {{7, 7, 7}, {1, 3, 2}},
      {{2, 2, 2, 2, 2}, {1, 5, 4, 3, 2}},
      {{3}, {1}},
      {{1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}},
      // Ties never displace: the equal gain that reached the root first
      // stays ahead, whatever its position.
      {{0, -1, 4, 4, 0}, {4, 3, 1, 5, 2}},
  };
  for (const Case& c : cases) {
    QELAXLSCandidateHeap heap;
    for (size_t i = 0; i < c.gains.size(); ++i) {
      QELAXLSCandidateFeature e(int32_t(i + 1), c.gains[i]);
      heap.push(e, env);
      EXPECT_TRUE(e.isEmpty());
    }
    // Pushing does not reorder.
    for (int32_t i = 1; i <= heap.getSize(); ++i) EXPECT_EQ(heap[i].ivPosition, i);
    heap.buildHeap(env);
    EXPECT_EQ(popAll(heap, env), c.order);
    heap.empty(env);
  }
}

TEST_F(LSCholeskiFSDataTest, HeapPopsLargestFirstAndEmptiesItsCells) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int32_t> g(0, 9);
  QELAXLSCandidateHeap heap;
  std::vector<double> gains;
  QELAXArray<double> grown;
  for (int32_t i = 1; i <= 40; ++i) {
    gains.push_back(g(gen));
    QELAXLSCandidateFeature e(i, gains.back());
    heap.push(e, env);
    // Capacity grows as every framework array's does when appended to.
    grown.autoExtend(i, env);
    EXPECT_EQ(heap.getCapacity(), grown.getCapacity());
  }
  grown.deleteMemory(env);
  heap.buildHeap(env);
  double last = 1e300;
  QELAXLSCandidateFeature c;
  for (int32_t k = 40; k >= 1; --k) {
    ASSERT_TRUE(heap.pop(c, env));
    EXPECT_LE(c.ivGain, last);
    EXPECT_EQ(c.ivGain, gains[size_t(c.ivPosition - 1)]);
    last = c.ivGain;
    EXPECT_EQ(heap.getSize(), k - 1);
  }
  c = QELAXLSCandidateFeature(9, 9.0);
  EXPECT_FALSE(heap.pop(c, env));
  EXPECT_EQ(c.ivPosition, 9);
  // Building fewer than two elements changes nothing; empty frees storage.
  QELAXLSCandidateFeature one(4, 1.0);
  heap.push(one, env);
  heap.buildHeap(env);
  EXPECT_EQ(heap[1].ivPosition, 4);
  heap.empty(env);
  EXPECT_EQ(heap.getSize(), 0);
  EXPECT_EQ(heap.getCapacity(), 0);
  EXPECT_TRUE(QELAXLSCandidateFeature().isEmpty());
  EXPECT_EQ(QELAXLSCandidateFeature().ivGain, -1.7976931348623157e308);
}

// ---------------------------------------------------------------------------
// Selection state
// ---------------------------------------------------------------------------

TEST_F(LSCholeskiFSDataTest, RankZeroState) {
  QELAXObjPtr<QELAXLSData> d = exampleData();
  FSPtr s = state(*d, *d);
  EXPECT_EQ(s->getNumFields(), 3);
  EXPECT_EQ(s->getNumSelected(), 0);
  EXPECT_EQ(values(s->getCholFactor()), kExampleCov);
  EXPECT_EQ(std::vector<int32_t>(s->getPermVec().begin(), s->getPermVec().end()),
            (std::vector<int32_t>{1, 2, 3}));
  for (int32_t f = 1; f <= 3; ++f) {
    EXPECT_EQ(s->getCanSelectFtrVec()[f], qelaxTrue);
    EXPECT_EQ(s->getPivotTolVec()[f], d->getSumSquaresTolerance(f));
  }
  s->computeCoefficients();
  EXPECT_EQ(values(s->getCoefftVec()), (std::vector<double>{0, 0, -1}));
  EXPECT_EQ(s->computeIntercept(), 3.0);
  EXPECT_EQ(s->trnResidSSQ(), 3.0);
  EXPECT_TRUE(s->canAddNewFeature());
  QELAXObjPtr<QELAXLSCholeskiModel> m = s->createModel(env);
  EXPECT_EQ(m->getModelRank(), 0);
  EXPECT_EQ(m->getIntercept(), 3.0);
  EXPECT_EQ(m->getTrnResidSSQ(), 3.0);
  EXPECT_DOUBLE_EQ(m->getModelStdDev(), std::sqrt(0.3));
  m.reset(env);
  s.reset(env);
  d.reset(env);
}

TEST_F(LSCholeskiFSDataTest, WorkedExampleStepByStep) {
  QELAXObjPtr<QELAXLSData> d = exampleData();
  FSPtr s = state(*d, *d);
  EXPECT_EQ(s->candidateFeatureGain(1), 1.0);
  EXPECT_EQ(s->candidateFeatureGain(2), 1.125);
  EXPECT_EQ(s->residualVarianceRatio(1), 1.0);

  // The score of field 2 as a candidate is that of the model after
  // selecting it, and scoring leaves factor, permutation and rank alone.
  const std::vector<double> factor = values(s->getCholFactor());
  const double candidate = s->candidateScore(2);
  EXPECT_EQ(values(s->getCholFactor()), factor);
  EXPECT_EQ(s->getPermVec()[1], 1);
  EXPECT_EQ(s->getNumSelected(), 0);
  s->selectFeature(2);
  EXPECT_EQ(s->getNumSelected(), 1);
  EXPECT_EQ(s->getPermVec()[1], 2);
  EXPECT_EQ(s->getPermVec()[2], 1);
  EXPECT_EQ(s->evalScore(), candidate);
  EXPECT_EQ(s->getCoefftVec()[2], 0.75);
  EXPECT_EQ(s->getCoefftVec()[1], 0.0);
  EXPECT_EQ(s->trnResidSSQ(), 1.875);
  EXPECT_EQ(cell(*s, 3, 3), 1.875);
  EXPECT_EQ(s->computeIntercept(), 3.0 - 0.75 * 2.0);

  EXPECT_EQ(s->candidateFeatureGain(2), 0.125);
  const double candidate2 = s->candidateScore(2);
  // Candidate coefficients, kept current through the selection.
  EXPECT_EQ(s->getCoefftFtr(), 1);
  EXPECT_EQ(values(s->getCoefftVec()), (std::vector<double>{0.25, 0.5, -1}));
  s->selectFeature(2);
  EXPECT_EQ(s->getCoefftFtr(), 1);
  s->computeCoefficients();
  EXPECT_EQ(values(s->getCoefftVec()), (std::vector<double>{0.25, 0.5, -1}));
  EXPECT_EQ(s->evalScore(), candidate2);
  EXPECT_EQ(s->trnResidSSQ(), 1.75);
  EXPECT_EQ(s->computeIntercept(), 3.0 - 0.25 * 1.0 - 0.5 * 2.0);

  // The same state computed afresh agrees.
  FSPtr fresh = state(*d, *d);
  fresh->selectFeature(2);
  fresh->selectFeature(2);
  fresh->computeCoefficients();
  EXPECT_EQ(values(fresh->getCoefftVec()), values(s->getCoefftVec()));

  QELAXObjPtr<QELAXLSCholeskiModel> m = s->createModel(env);
  EXPECT_EQ(m->getModelRank(), 2);
  EXPECT_EQ(m->getFieldIndex(1), 2);
  EXPECT_EQ(m->getFieldIndex(2), 1);
  EXPECT_EQ(m->getCoefficient(1), 0.5);
  EXPECT_EQ(m->getCoefficient(2), 0.25);
  EXPECT_EQ(m->getIntercept(), 1.75);
  m.reset(env);
  fresh.reset(env);
  s.reset(env);
  d.reset(env);
}

// Coefficients computed for a candidate must not be taken for those of a
// later model that merely ends with the same field.
TEST_F(LSCholeskiFSDataTest, CoefficientsFollowTheSelectionNotAStaleCandidate) {
  QELAXObjPtr<QELAXLSData> d = exampleData();
  // Scored as a candidate, then coefficients of rank 0, then selected.
  FSPtr s = state(*d, *d);
  s->candidateScore(2);
  s->computeCoefficients();
  s->selectFeature(2);
  s->computeCoefficients();
  EXPECT_EQ(values(s->getCoefftVec()), (std::vector<double>{0, 0.75, -1}));
  // Field 1 scored at rank 0, field 2 selected, then field 1 selected.
  FSPtr t = state(*d, *d);
  t->candidateScore(1);
  t->selectFeature(2);
  t->selectFeature(2);
  t->computeCoefficients();
  EXPECT_EQ(values(t->getCoefftVec()), (std::vector<double>{0.25, 0.5, -1}));
  s.reset(env);
  t.reset(env);
  d.reset(env);
}

TEST_F(LSCholeskiFSDataTest, ConstantAndCollinearFieldsAreExcluded) {
  // x1, a constant x2, x3, x4 = x1 + x3, y = x1 + 2 x3 + noise.
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::vector<std::vector<double>> rows;
  for (int32_t r = 0; r < 60; ++r) {
    const double x1 = u(gen), x3 = u(gen);
    rows.push_back({x1, 3.0, x3, x1 + x3, x1 + 2.0 * x3 + 0.05 * u(gen)});
  }
  QELAXObjPtr<QELAXLSData> d = fromRows(rows);
  FSPtr s = state(*d, *d);
  EXPECT_EQ(s->residualVarianceRatio(2), 0.0);
  EXPECT_FALSE(s->canSelectCandidateFeature(2));
  EXPECT_EQ(s->getCanSelectFtrVec()[2], qelaxFalse);
  EXPECT_FALSE(s->canSelectCandidateFeature(2));  // stays out
  ASSERT_TRUE(s->canSelectCandidateFeature(1));
  s->selectFeature(1);
  ASSERT_TRUE(s->canSelectCandidateFeature(3));
  s->selectFeature(3);  // field 3 moves to position 2, field 2 to position 3
  ASSERT_EQ(s->getPermVec()[4], 4);
  EXPECT_LT(s->residualVarianceRatio(4), QELAXLSCholeskiFSData::cvMinResidVarianceRatio);
  EXPECT_FALSE(s->canSelectCandidateFeature(4));
  EXPECT_EQ(s->getCanSelectFtrVec()[4], qelaxFalse);
  // rejectFeature excludes by position.
  FSPtr t = state(*d, *d);
  t->rejectFeature(3);
  EXPECT_FALSE(t->canSelectCandidateFeature(3));
  s.reset(env);
  t.reset(env);
  d.reset(env);
}

TEST_F(LSCholeskiFSDataTest, PivotAtItsToleranceHasNoGain) {
  // One field with mean 1000 over weight 10 whose sum of squares c equals
  // its own tolerance (2 m^2 W + c) e^2 + e c: found as a fixed point.
  auto make = [&](double c) {
    return lsDataFromText(lsDataText(10, 10, 10, 10, 0, {1000.0, 0.0}, {c, 1e-4, 2.0}));
  };
  const double e = QELAXLSData::relativePrecision;
  double c = 2.0 * 1e6 * 10.0 * e * e / (1.0 - e - e * e);
  for (int32_t i = 0; i < 50; ++i) {
    QELAXObjPtr<QELAXLSData> d = make(c);
    const double tol = d->getSumSquaresTolerance(1);
    d.reset(env);
    if (tol == c) break;
    c = tol;
  }
  QELAXObjPtr<QELAXLSData> d = make(c);
  ASSERT_EQ(d->getSumSquaresTolerance(1), c);
  ASSERT_GT(c, 0.0);
  FSPtr s = state(*d, *d);
  EXPECT_EQ(cell(*s, 1, 1), s->getPivotTolVec()[1]);
  EXPECT_EQ(s->candidateFeatureGain(1), 0.0);
  EXPECT_EQ(s->residualVarianceRatio(1), 0.0);
  EXPECT_FALSE(s->canSelectCandidateFeature(1));
  s.reset(env);
  d.reset(env);
  // One step above the tolerance the gain is there.
  const double above = std::nextafter(c, 1.0);
  d = make(above);
  ASSERT_LT(d->getSumSquaresTolerance(1), above);
  s = state(*d, *d);
  EXPECT_EQ(s->candidateFeatureGain(1), 1e-4 * 1e-4 / above);
  s.reset(env);
  d.reset(env);
}

TEST_F(LSCholeskiFSDataTest, CandidateScoresMatchSelectedModels) {
  const std::vector<QELAXLSTestRecord> recs = qelaxLSTestRecords(5, 300, 6);
  QELAXObjPtr<QELAXLSData> trn = newData(6);
  QELAXObjPtr<QELAXLSData> eval = newData(6);
  feed(*trn, recs, 0, 200, env);
  feed(*eval, recs, 200, 300, env);
  FSPtr s = state(*trn, *eval);
  // Select positions 3, then 4 (now holding field 4), then score each
  // remaining candidate against a copy that really selects it.
  s->selectFeature(3);
  s->selectFeature(4);
  for (int32_t k = 3; k <= 5; ++k) {
    ASSERT_TRUE(s->canSelectCandidateFeature(k));
    FSPtr copy;
    QELAX_NEW_OBJECT(QELAXLSCholeskiFSData, copy, env);
    copy->copyFrom(s.get(), env);
    copy->selectFeature(k);
    const double expected = copy->evalScore();
    EXPECT_TRUE(qelaxNear(s->candidateScore(k), expected, 1e-12)) << k;
    copy.reset(env);
  }
  EXPECT_EQ(s->getNumSelected(), 2);
  s.reset(env);
  trn.reset(env);
  eval.reset(env);
}

TEST_F(LSCholeskiFSDataTest, OneObjectForTrainingAndEvaluationGivesEqualFigures) {
  const std::vector<QELAXLSTestRecord> recs = qelaxLSTestRecords(9, 120, 4);
  QELAXObjPtr<QELAXLSData> d = newData(4);
  feed(*d, recs);
  FSPtr s = state(*d, *d);
  for (int32_t rank = 0; rank <= 2; ++rank) {
    QELAXObjPtr<QELAXLSCholeskiModel> m = s->createModel(env);
    EXPECT_EQ(m->getModelRank(), rank);
    EXPECT_EQ(m->getTrnPts(), m->getEvalPts());
    EXPECT_EQ(m->getTrnPts(), d->getNumDataPoints());
    EXPECT_EQ(m->getTrnResidSSQ(), m->getEvalResidSSQ());
    EXPECT_EQ(m->getTrnScore(), m->getEvalScore());
    EXPECT_EQ(m->getTrnScoreVariance(), m->getEvalScoreVariance());
    EXPECT_EQ(m->getModelStdDev(), std::sqrt(s->trnVariance()));
    m.reset(env);
    s->selectFeature(rank + 1);
  }
  // An explicit variance is the one the model is scored with.
  QELAXObjPtr<QELAXLSCholeskiModel> m = s->createModel(4.0, env);
  EXPECT_EQ(m->getModelStdDev(), 2.0);
  EXPECT_EQ(m->getTrnScore(), d->computeScore(m->getTrnResidSSQ(), 4.0));
  m.reset(env);
  s.reset(env);
  d.reset(env);
}

TEST_F(LSCholeskiFSDataTest, FatalChecks) {
  // A constant target: no gain may be asked for.
  QELAXObjPtr<QELAXLSData> flat =
      lsDataFromText(lsDataText(5, 5, 5, 5, 0, {1, 2}, {3, 0, 0}));
  FSPtr s = state(*flat, *flat);
  EXPECT_FALSE(s->canAddNewFeature());
  std::string out = qelaxExpectFatal([&] { s->candidateFeatureGain(1); });
  EXPECT_NE(out.find("ASSERTION FAILED (canAddNewFeature())"), std::string::npos) << out;
  s.reset(env);

  QELAXObjPtr<QELAXLSData> d = exampleData();
  s = state(*d, *d);
  s->rejectFeature(1);
  out = qelaxExpectFatal([&] { s->computeCandidateCoefficients(1); });
  EXPECT_NE(out.find("ASSERTION FAILED (canSelectCandidateFeature(candidateftr))"),
            std::string::npos)
      << out;
  out = qelaxExpectFatal([&] { s->selectFeature(1); });
  EXPECT_NE(out.find("ASSERTION FAILED (ivCanSelectFtrVec[ivPermVec[kselect]] == qelaxTrue)"),
            std::string::npos)
      << out;
  EXPECT_EQ(s->getNumSelected(), 0);

  // Statistics that do not fit together.
  QELAXObjPtr<QELAXLSData> other = newData(4);
  out = qelaxExpectFatal([&] { state(*d, *other); });
  EXPECT_NE(out.find("ASSERTION FAILED"), std::string::npos) << out;
  QELAXObjPtr<QELAXLSData> none = newData(0);
  out = qelaxExpectFatal([&] { state(*none, *none); });
  EXPECT_NE(out.find("ASSERTION FAILED"), std::string::npos) << out;
  s.reset(env);
  d.reset(env);
  flat.reset(env);
  other.reset(env);
  none.reset(env);
}

TEST_F(LSCholeskiFSDataTest, CopyTransferResetAndNoStream) {
  QELAXObjPtr<QELAXLSData> d = exampleData();
  FSPtr s = state(*d, *d);
  s->selectFeature(2);
  s->computeCoefficients();
  FSPtr c = cloneObject(*s, env);
  EXPECT_EQ(c->getTrnLSData(), d.get());
  EXPECT_EQ(c->getNumSelected(), 1);
  EXPECT_EQ(c->getCoefftFtr(), 2);
  EXPECT_EQ(values(c->getCholFactor()), values(s->getCholFactor()));
  EXPECT_EQ(c->getVarianceFloorFactor(), QELAXLSData::relativePrecision);
  c->selectFeature(2);
  EXPECT_EQ(s->getNumSelected(), 1);  // independent arrays

  FSPtr t;
  QELAX_NEW_OBJECT(QELAXLSCholeskiFSData, t, env);
  t->transferFrom(s.get(), env);
  EXPECT_EQ(t->getNumSelected(), 1);
  EXPECT_EQ(t->getEvalLSData(), d.get());
  EXPECT_EQ(t->trnResidSSQ(), 1.875);
  EXPECT_EQ(s->getTrnLSData(), nullptr);
  EXPECT_EQ(s->getNumFields(), 0);
  EXPECT_EQ(s->getNumSelected(), 0);
  EXPECT_EQ(s->getVarianceFloorFactor(), 0.0);
  EXPECT_FALSE(s->canAddNewFeature());

  t->reset(env);
  EXPECT_EQ(t->getTrnLSData(), nullptr);
  EXPECT_EQ(t->getCholFactor().getCapacity(), 0);
  EXPECT_EQ(t->getNumSelected(), 1);  // rank and floor stay
  EXPECT_EQ(t->getVarianceFloorFactor(), QELAXLSData::relativePrecision);

  std::string out = qelaxExpectFatal([&] {
    QELAXRecordingWriter w(0);
    c->write(w, env);
  });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  std::istringstream none;
  QELAXAsciiStreamReader reader(none);
  out = qelaxExpectFatal([&] { c->read(reader, env); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  out = qelaxExpectFatal([&] { c->postRead(reader, env); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  c.reset(env);
  s.reset(env);
  t.reset(env);
  d.reset(env);
}

}  // namespace
