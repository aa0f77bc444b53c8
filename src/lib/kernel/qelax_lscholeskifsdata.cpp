// The Cholesky feature-selection state: packed elimination and exchange,
// the candidate queue, candidate tests, gains, coefficients, scores and
// the model of the current rank.
#include "qelax_lscholeskifsdata.h"

#include <cmath>
#include <new>
#include <utility>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_ownptr.h"
#include "qelax_vectorkernels.h"

// Selects least-squares features one at a time by eliminating a packed symmetric matrix of
// co-moments in place. Positions 1 to ivNumSelected hold the chosen features, the positions after
// them the remaining candidates, and position n the target. Selecting a feature exchanges it into
// the next position and eliminates that row, after which the rest of the matrix describes what the
// selection leaves unexplained. Gains, coefficients and scores are read from this partly
// eliminated matrix, and ivCoefftFtr records which field the stored coefficients end with.
// initialize must run before anything else, and the training and evaluation statistics must
// outlive the state, which just points to them.
QELAX_OBJECT_IMPLEMENT(QELAXLSCholeskiFSData)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXLSCholeskiFSData)

namespace {

// The 0-based storage offset of A[i, j], i <= j (1-based indices).
inline int64_t packedOffset(int32_t i, int32_t j) { return int64_t(packedCell(i, j)) - 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Packed-matrix steps
// ---------------------------------------------------------------------------

void packedEliminate(int32_t n, int32_t a, QELAXArray<double>& ap) {
  // Row a is divided by its pivot and its contribution is taken off the rows below, while rows
  // before a stay untouched. For the matrix 4, 2, 3 (cells [1,1], [1,2], [2,2]) and a = 1, the
  // cell [1,2] becomes 0.5 and [2,2] becomes 3 - 4 * 0.5 * 0.5 = 2. The pivot itself stays in its
  // cell and must not be zero.
  double* A = ap.getFirstElement();
  const double pivot = A[packedOffset(a, a)];
  for (int32_t i = a + 1; i <= n; ++i) {
    // Columns of the upper triangle lie one after another: for i = 3 the base is 2, so A[2, 3] is
    // at offset 4.
    const int64_t col = int64_t(i) * (i - 1) / 2 - 1;  // A[k, i] at col + k
    double& ai = A[col + a];
    ai = ai / pivot;
    // A[a, a] A[a, i] A[a, j], multiplied in that order.
    const double f = pivot * ai;
    // Columns run upwards, so the entries A[a, j] for j up to i have already been divided by the
    // pivot when they are used here.
    for (int32_t j = a + 1; j <= i; ++j) A[col + j] -= f * A[packedOffset(a, j)];
  }
}

// Exchanges rows and columns a and b of the symmetric matrix within its upper triangle. It needs a
// < b, since the branches pick cells whose row does not exceed their column.
void packedSwap(int32_t n, int32_t a, int32_t b, QELAXArray<double>& ap) {
  if (a == b) return;
  double* A = ap.getFirstElement();
  for (int32_t k = 1; k <= n; ++k) {
    if (k < a) {
      std::swap(A[packedOffset(k, a)], A[packedOffset(k, b)]);
    } else if (k == a) {
      std::swap(A[packedOffset(a, a)], A[packedOffset(b, b)]);
    } else if (k < b) {
      // Between a and b one partner lies in row a and the other in column b. For n = 3, a = 1 and
      // b = 3, A[1, 2] changes places with A[2, 3]. The cell A[a, b] maps onto itself, so k == b
      // matches no branch.
      std::swap(A[packedOffset(a, k)], A[packedOffset(k, b)]);
    } else if (k > b) {
      std::swap(A[packedOffset(a, k)], A[packedOffset(b, k)]);
    }
  }
}

// Looks at the whole symmetric row, taking the part left of the diagonal from column a. With A[1,
// 2] = -5 and A[2, 2] = 2, row 2 gives 5.
double packedRowMaxAbs(int32_t n, int32_t a, const QELAXArray<double>& ap) {
  const double* A = ap.getFirstElement();
  double best = std::fabs(A[packedOffset(a, a)]);
  for (int32_t i = 1; i <= n; ++i) {
    if (i == a) continue;
    const double v = std::fabs(i < a ? A[packedOffset(i, a)] : A[packedOffset(a, i)]);
    if (v > best) best = v;
  }
  return best;
}

// ---------------------------------------------------------------------------
// Candidate queue
// ---------------------------------------------------------------------------

void QELAXLSCandidateHeap::push(QELAXLSCandidateFeature& element, QELAX_ENV_DECL) {
  // The element is appended without regard to order, so buildHeap has to run after the last push
  // and before the first pop.
  const int32_t m = ivCells.getSize() + 1;
  ivCells.autoExtend(m, QELAX_ENV);
  ivCells[m].transferFrom(&element, QELAX_ENV);
}

void QELAXLSCandidateHeap::buildHeap(QELAX_ENV_DECL) {
  const int32_t m = ivCells.getSize();
  if (m < 2) return;
  QELAXLSCandidateFeature e;
  // Working from the middle back to cell 1 puts the lower cells in order before those above them.
  // With 5 cells the visits are 3, 2, 1.
  for (int32_t i = (m + 1) / 2; i >= 1; --i) {
    // Moving the element out leaves a gap at i for siftDown to fill.
    e.transferFrom(&ivCells[i], QELAX_ENV);
    Heap::siftDown(ivCells, i, m, e, QELAXLSCandidateFeature::GainBelow(), QELAX_ENV);
  }
}

bool QELAXLSCandidateHeap::pop(QELAXLSCandidateFeature& out, QELAX_ENV_DECL) {
  const int32_t m = ivCells.getSize();
  if (m < 1) return false;
  // Taking the top leaves a gap at cell 1. The last element is sifted in from there over the first
  // m - 1 cells, and the vacated last cell is then cut off. With a single element there is nothing
  // to sift.
  out.transferFrom(&ivCells[1], QELAX_ENV);
  if (m > 1) {
    QELAXLSCandidateFeature e;
    e.transferFrom(&ivCells[m], QELAX_ENV);
    Heap::siftDown(ivCells, 1, m - 1, e, QELAXLSCandidateFeature::GainBelow(), QELAX_ENV);
  }
  ivCells.setSize(m - 1, QELAX_ENV);
  return true;
}

// ---------------------------------------------------------------------------
// Selection state: life cycle
// ---------------------------------------------------------------------------

QELAXLSCholeskiFSData::QELAXLSCholeskiFSData()
    : ivTrnLSDataPtr(nullptr),
      ivEvalLSDataPtr(nullptr),
      ivVarianceFloorFactor(0.0),
      ivNumSelected(0),
      ivCoefftFtr(0) {}

void QELAXLSCholeskiFSData::reset(QELAX_ENV_DECL) {
  // The statistics belong to others, so their pointers are dropped without a release.
  ivTrnLSDataPtr = nullptr;
  ivEvalLSDataPtr = nullptr;
  ivCholFactor.deleteMemory(QELAX_ENV);
  ivPermVec.deleteMemory(QELAX_ENV);
  ivCanSelectFtrVec.deleteMemory(QELAX_ENV);
  ivCoefftVec.deleteMemory(QELAX_ENV);
  ivPivotTolVec.deleteMemory(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXLSCholeskiFSData::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::read(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXLSCholeskiFSData::postRead(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::postRead(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXLSCholeskiFSData::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  QELAXObject::write(writer, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXLSCholeskiFSData::copyFromPrimitive(const QELAXLSCholeskiFSData& other,
                                              QELAX_ENV_DECL) {
  if (&other == this) return;
  // The copy reads the same statistics objects but owns its factor and vectors, so selecting in
  // one state does not disturb the other.
  ivTrnLSDataPtr = other.ivTrnLSDataPtr;
  ivEvalLSDataPtr = other.ivEvalLSDataPtr;
  ivVarianceFloorFactor = other.ivVarianceFloorFactor;
  ivCholFactor.copyFrom(other.ivCholFactor, QELAX_ENV);
  ivPermVec.copyFrom(other.ivPermVec, QELAX_ENV);
  ivCanSelectFtrVec.copyFrom(other.ivCanSelectFtrVec, QELAX_ENV);
  ivCoefftVec.copyFrom(other.ivCoefftVec, QELAX_ENV);
  ivPivotTolVec.copyFrom(other.ivPivotTolVec, QELAX_ENV);
  ivNumSelected = other.ivNumSelected;
  ivCoefftFtr = other.ivCoefftFtr;
}

void QELAXLSCholeskiFSData::transferFromPrimitive(QELAXLSCholeskiFSData& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivTrnLSDataPtr = other.ivTrnLSDataPtr;
  ivEvalLSDataPtr = other.ivEvalLSDataPtr;
  ivVarianceFloorFactor = other.ivVarianceFloorFactor;
  ivCholFactor.transferFrom(other.ivCholFactor, QELAX_ENV);
  ivPermVec.transferFrom(other.ivPermVec, QELAX_ENV);
  ivCanSelectFtrVec.transferFrom(other.ivCanSelectFtrVec, QELAX_ENV);
  ivCoefftVec.transferFrom(other.ivCoefftVec, QELAX_ENV);
  ivPivotTolVec.transferFrom(other.ivPivotTolVec, QELAX_ENV);
  ivNumSelected = other.ivNumSelected;
  ivCoefftFtr = other.ivCoefftFtr;
  // The source is left without statistics or selection and needs initialize before it can be used
  // again.
  other.ivTrnLSDataPtr = nullptr;
  other.ivEvalLSDataPtr = nullptr;
  other.ivVarianceFloorFactor = 0.0;
  other.ivNumSelected = 0;
  other.ivCoefftFtr = 0;
}

void QELAXLSCholeskiFSData::initialize(const QELAXLSData& trn, const QELAXLSData& eval,
                                       double floorFactor, QELAX_ENV_DECL) {
  const int32_t n = trn.getNumFields();
  // The target sits in cell n of every vector, and the evaluation
  // statistics are read with the training field indices.
  QELAX_ASSERT_CAUSE(n >= 1, "least-squares selection over statistics without a target field");
  QELAX_ASSERT_CAUSE(eval.getNumFields() == n,
                     "least-squares selection: training and evaluation statistics of different "
                     "field counts");
  // The copy into ivCholFactor below takes this number of cells from the array, so a shorter one
  // would be read past its end.
  QELAX_ASSERT_CAUSE(int64_t(trn.getDataCov().getSize()) == QELAXLSData::packedCells(n),
                     "least-squares selection: training co-moments not sized for their fields");
  ivTrnLSDataPtr = &trn;
  ivEvalLSDataPtr = &eval;
  ivVarianceFloorFactor = floorFactor;
  const int32_t cells = int32_t(QELAXLSData::packedCells(n));
  ivCholFactor.setSize(cells, QELAX_ENV);
  ivPermVec.setSize(n, QELAX_ENV);
  ivCanSelectFtrVec.setSize(n, QELAX_ENV);
  ivCoefftVec.setSize(n, QELAX_ENV);
  ivPivotTolVec.setSize(n, QELAX_ENV);
  ivNumSelected = 0;
  ivCoefftFtr = 0;
  // Elimination overwrites the matrix, so it works on a copy. The original is still needed for
  // residualVarianceRatio and the residual sums.
  copyStrided(cells, trn.getDataCov().getFirstElement(), 1, ivCholFactor.getFirstElement(), 1);
  for (int32_t i = 1; i <= n; ++i) {
    // ivPermVec leads from a position to a field. The factor is indexed by position, whereas the
    // flags, coefficients and tolerances are indexed by field and so need no exchange when
    // positions change.
    ivPermVec[i] = i;
    ivCanSelectFtrVec[i] = qelaxTrue;
    ivCoefftVec[i] = 0.0;
  }
  // The target's coefficient is fixed. The loops that clear coefficients stop at n - 1, which
  // preserves it.
  ivCoefftVec[n] = -1.0;
  for (int32_t j = 1; j <= n; ++j) ivPivotTolVec[j] = trn.getSumSquaresTolerance(j);
}

QELAXObjPtr<QELAXLSCholeskiFSData> QELAXLSCholeskiFSData::createFSData(const QELAXLSData& trn,
                                                                       const QELAXLSData& eval,
                                                                       double floorFactor,
                                                                       QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXLSCholeskiFSData> state;
  QELAX_NEW_OBJECT(QELAXLSCholeskiFSData, state, QELAX_ENV);
  state->initialize(trn, eval, floorFactor, QELAX_ENV);
  return state;
}

// ---------------------------------------------------------------------------
// Candidates and selection
// ---------------------------------------------------------------------------

bool QELAXLSCholeskiFSData::canAddNewFeature() const {
  // The last diagonal cell is the target's sum of squares that the selected features leave over.
  // Once it is no longer positive, a further feature has nothing to explain.
  const int32_t n = getNumFields();
  return n >= 1 && at(n, n) > 0.0;
}

double QELAXLSCholeskiFSData::residualVarianceRatio(int32_t k) const {
  // The ratio is the share of the field's own variation that the selected features do not
  // reproduce: an original value of 8 and a present pivot of 2 give 0.25. A constant field, or a
  // pivot within the field's tolerance, counts as 0.
  const int32_t f = ivPermVec[k];
  const double c0 = ivTrnLSDataPtr->getCovariance(f, f);
  if (c0 <= 0.0) return 0.0;
  const double pivot = at(k, k);
  if (pivot <= ivPivotTolVec[f]) return 0.0;
  return pivot / c0;
}

bool QELAXLSCholeskiFSData::canSelectCandidateFeature(int32_t k) {
  const int32_t f = ivPermVec[k];
  if (ivCanSelectFtrVec[f] == qelaxFalse) return false;
  if (residualVarianceRatio(k) <= cvMinResidVarianceRatio) {
    // The refusal is kept for good. Eliminating a positive pivot can only lower the other diagonal
    // cells, so a field that has become nearly dependent does not recover. Being stored by field,
    // the mark follows it through exchanges.
    ivCanSelectFtrVec[f] = qelaxFalse;
    return false;
  }
  return true;
}

double QELAXLSCholeskiFSData::candidateFeatureGain(int32_t k) const {
  QELAX_ASSERT(canAddNewFeature());
  const double pivot = at(k, k);
  if (pivot > ivPivotTolVec[ivPermVec[k]]) {
    // This is the amount by which selecting k would lower the target's cell. For at(k, n) = 6 and
    // a pivot of 4 the gain is 9, and elimination subtracts 4 * 1.5 * 1.5 = 9.
    const double akn = at(k, getNumFields());
    return akn * akn / pivot;
  }
  return 0.0;
}

void QELAXLSCholeskiFSData::selectFeature(int32_t kselect) {
  QELAX_ASSERT(ivCanSelectFtrVec[ivPermVec[kselect]] == qelaxTrue);
  // Coefficients computed for this field as a candidate stay valid once it
  // is selected; any others no longer belong to a field of the new rank.
  if (ivCoefftFtr != ivPermVec[kselect]) ivCoefftFtr = 0;
  // kselect must lie beyond the selected positions. With 2 selected and kselect = 5, r is 3: the
  // fields at 3 and 5 change places, and the displaced one stays a candidate at 5. The exchange
  // has to come first because elimination works on position r.
  const int32_t r = ++ivNumSelected;
  if (kselect != r) swapPositions(r, kselect);
  eliminatePosition(r);
}

void QELAXLSCholeskiFSData::swapPositions(int32_t a, int32_t b) {
  if (a == b) return;
  // The permutation and the factor must change together, or a position would name one field and
  // hold the numbers of another. Callers pass the smaller position first.
  std::swap(ivPermVec[a], ivPermVec[b]);
  packedSwap(getNumFields(), a, b, ivCholFactor);
}

// ---------------------------------------------------------------------------
// Coefficients, residuals, scores, models
// ---------------------------------------------------------------------------

void QELAXLSCholeskiFSData::backSubstitute(int32_t r) {
  // On entry the coefficients hold right-hand sides, and the solution replaces them. The
  // eliminated rows have an implied unit diagonal, so no division is needed, and each cb is final
  // when its turn comes. For right-hand sides 5 and 2 with at(1, 2) = 0.5, the second stays 2 and
  // the first becomes 4.
  for (int32_t b = r; b >= 2; --b) {
    const double cb = ivCoefftVec[ivPermVec[b]];
    for (int32_t i = b - 1; i >= 1; --i) ivCoefftVec[ivPermVec[i]] -= cb * at(i, b);
  }
}

void QELAXLSCholeskiFSData::computeCoefficients() {
  const int32_t r = ivNumSelected;
  // The stored coefficients still fit when they were computed for the field now at the last
  // selected position. This also covers a candidate that was scored and then selected.
  if (r > 0 && ivCoefftFtr == ivPermVec[r]) return;
  const int32_t n = getNumFields();
  for (int32_t i = 1; i < n; ++i) ivCoefftVec[i] = 0.0;
  if (r == 0) {
    // The zeros replace whatever a candidate left here.
    ivCoefftFtr = 0;
    return;
  }
  // Elimination has already divided these rows by their pivots, so column n supplies the
  // right-hand sides directly.
  for (int32_t j = 1; j <= r; ++j) ivCoefftVec[ivPermVec[j]] = at(j, n);
  backSubstitute(r);
  ivCoefftFtr = ivPermVec[r];
}

void QELAXLSCholeskiFSData::computeCandidateCoefficients(int32_t candidateftr) {
  QELAX_ASSERT(canSelectCandidateFeature(candidateftr));
  const int32_t n = getNumFields();
  const int32_t r = ivNumSelected;
  const int32_t k = candidateftr;
  for (int32_t i = 1; i < n; ++i) ivCoefftVec[i] = 0.0;
  // Row k is not eliminated yet, so the division by its pivot is done here. The factor itself
  // stays unchanged.
  const double c = at(k, n) / at(k, k);
  ivCoefftVec[ivPermVec[k]] = c;
  // The candidate's share is taken out of each selected row before solving: at(j, n) = 3, c = 2
  // and at(j, k) = 0.5 leave 2. This replaces the first step of the back substitution, as k need
  // not be the position after r.
  for (int32_t j = 1; j <= r; ++j) ivCoefftVec[ivPermVec[j]] = at(j, n) - c * at(j, k);
  backSubstitute(r);
  ivCoefftFtr = ivPermVec[k];
}

double QELAXLSCholeskiFSData::computeIntercept() const {
  const QELAXArray<double>& mean = ivTrnLSDataPtr->getDataMean();
  // The coefficients of the current selection must have been computed before. A target mean of 10
  // with one coefficient of 2 on a field of mean 3 gives 4.
  double t = mean[getNumFields()];
  for (int32_t j = 1; j <= ivNumSelected; ++j) {
    const int32_t f = ivPermVec[j];
    t -= ivCoefftVec[f] * mean[f];
  }
  return t;
}

double QELAXLSCholeskiFSData::trnResidSSQ() {
  computeCoefficients();
  return ivTrnLSDataPtr->computeResidSSQ(ivTrnLSDataPtr->getDataMean(), ivPermVec, ivCoefftVec,
                                         ivNumSelected);
}

double QELAXLSCholeskiFSData::evalResidSSQ() {
  computeCoefficients();
  // The training means are passed here too, because the intercept is built from them; the
  // evaluation data's own means would measure a different model.
  return ivEvalLSDataPtr->computeResidSSQ(ivTrnLSDataPtr->getDataMean(), ivPermVec, ivCoefftVec,
                                          ivNumSelected);
}

double QELAXLSCholeskiFSData::trnVariance() {
  const double rss = trnResidSSQ();
  return ivTrnLSDataPtr->estimateVariance(rss, ivPivotTolVec[getNumFields()],
                                          ivVarianceFloorFactor);
}

double QELAXLSCholeskiFSData::evalScore() {
  const double rss = evalResidSSQ();
  // The evaluation residuals are scored with the variance estimated on the training data.
  const double v = trnVariance();
  return ivEvalLSDataPtr->computeScore(rss, v);
}

double QELAXLSCholeskiFSData::candidateScore(int32_t k) {
  // This must precede the increment, since it solves over the fields selected so far. It also sets
  // ivCoefftFtr to the candidate, so computeCoefficients returns early during scoring. Position r
  // is not eliminated in this trial, and solving from the factor again would give wrong
  // coefficients.
  computeCandidateCoefficients(k);
  const int32_t r = ++ivNumSelected;
  if (k != r) swapPositions(r, k);
  // The candidate's coefficients now belong to the field at position r, so
  // the model with it is scored as the current one.
  const double score = evalScore();
  // The same exchange undoes itself, so the permutation, factor and count end as they began. The
  // candidate's coefficients remain stored, ready for selectFeature to keep if this field is
  // chosen.
  if (k != r) swapPositions(r, k);
  --ivNumSelected;
  return score;
}

QELAXObjPtr<QELAXLSCholeskiModel> QELAXLSCholeskiFSData::createModel(double v, QELAX_ENV_DECL) {
  // The residual sums and the intercept below read ivCoefftVec directly, so it must first match
  // the current selection.
  computeCoefficients();
  const int32_t r = ivNumSelected;
  const double tol = ivPivotTolVec[getNumFields()];
  const QELAXLSData& t = *ivTrnLSDataPtr;
  const QELAXLSData& e = *ivEvalLSDataPtr;
  const QELAXArray<double>& ref = t.getDataMean();
  const double nT = t.getNumDataPoints();
  const double rssT = t.computeResidSSQ(ref, ivPermVec, ivCoefftVec, r);
  const double sT = t.computeScore(rssT, v);
  const double vT = t.computeScoreVariance(rssT, v, tol, ivVarianceFloorFactor);
  const double nE = e.getNumDataPoints();
  // Both data sets are measured about the training means and scored with the same v, which keeps
  // the two scores comparable.
  const double rssE = e.computeResidSSQ(ref, ivPermVec, ivCoefftVec, r);
  const double sE = e.computeScore(rssE, v);
  const double vE = e.computeScoreVariance(rssE, v, tol, ivVarianceFloorFactor);
  QELAXObjPtr<QELAXLSCholeskiModel> model;
  {
    // The holder keeps the new model just until release passes it on to the returned pointer.
    QELAXOwnPtr<QELAXLSCholeskiModel> site(QELAX_ENV, __FILE__, __LINE__, "");
    model.reset(site.adoptNew(new (std::nothrow) QELAXLSCholeskiModel(r, v, nT, rssT, sT, vT, nE,
                                                                       rssE, sE, vE))
                    .release());
  }
  // Coefficients are stored by field, so the permutation goes along to tell which fields the
  // model's r positions stand for.
  model->setCoefficients(computeIntercept(), ivCoefftVec, ivPermVec, QELAX_ENV);
  return model;
}

QELAXObjPtr<QELAXLSCholeskiModel> QELAXLSCholeskiFSData::createModel(QELAX_ENV_DECL) {
  // Without a given variance, the model uses the training estimate for the current selection, with
  // the variance floor factor applied.
  return createModel(trnVariance(), QELAX_ENV);
}
