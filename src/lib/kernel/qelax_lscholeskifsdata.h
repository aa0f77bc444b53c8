// The working state of one stepwise least-squares fit, and the candidate
// queue through which the stepwise Cholesky method orders candidates.
//
// QELAXLSCholeskiFSData fits over a training and an evaluation
// QELAXLSData (qelax_lsdata.h; they may be one object). It keeps an
// in-place, square-root-free Cholesky (LDL^T) factor of the training
// co-moment matrix in packed storage (cell i + j (j - 1) / 2 holds A[i, j],
// i <= j), the order in which fields were selected (position -> field),
// which fields may still be selected, the coefficients of the current
// model and a pivot tolerance per field. After r selections:
//   - A[k, k], k <= r: the pivot of the k-th selected field (its residual
//     sum of squares given the fields selected before it);
//   - A[k, j], k <= r < j or k < j <= r: elimination multipliers;
//   - A[i, j], r < i <= j <= n: the partial co-moments of the unselected
//     fields and the target given the selected ones;
//   - A[n, n]: the target's residual sum of squares.
// The target stays at position n. Fields leave the selectable set for good
// when their residual variance share falls to rounding level or when the
// method rejects them.
//
// The stepwise method (qelax_lscholeskimethod.h) asks the state whether a
// feature can be added and a candidate is usable, what a candidate would
// gain and how the model with it would score on the evaluation data, and
// has it build the QELAXLSCholeskiModel of the current rank. The state is
// transient: it is never written or read.
//
// QELAXLSCandidateFeature is a (position, gain) pair; QELAXLSCandidateHeap
// keeps candidates in a 1-based array used as a binary max-heap on the
// gain, built on the generic sift-down of qelax_heap.h. All comparisons are
// strict: of equal gains the element nearer the root stays, so with equal
// gains pushed in increasing position the lowest position pops first.
#ifndef QELAX_LSCHOLESKIFSDATA_H
#define QELAX_LSCHOLESKIFSDATA_H

#include <cfloat>
#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_heap.h"
#include "qelax_lscholeskimodel.h"
#include "qelax_lsdata.h"
#include "qelax_object.h"
#include "qelax_vectorkernels.h"

// ---------------------------------------------------------------------------
// Packed-matrix steps of the selection (A upper packed, 1-based cells,
// dimension n)
// ---------------------------------------------------------------------------

// One elimination step at position a: for each column i = a+1 .. n,
// A[a, i] /= A[a, a], then A[j, i] -= A[a, a] A[a, i] A[a, j] for
// j = a+1 .. i. The pivot itself is neither changed nor tested.
void packedEliminate(int32_t n, int32_t a, QELAXArray<double>& ap);

// Exchanges rows and columns a and b (a < b) of the symmetric matrix; A[a, b]
// stays. Applying it twice restores the matrix.
void packedSwap(int32_t n, int32_t a, int32_t b, QELAXArray<double>& ap);

// The largest absolute value among A[a, a] and the elements of row and
// column a.
double packedRowMaxAbs(int32_t n, int32_t a, const QELAXArray<double>& ap);

// ---------------------------------------------------------------------------
// Candidate queue
// ---------------------------------------------------------------------------

struct QELAXLSCandidateFeature {
  // Array cells start as, and are left behind as, the empty value.
  typedef QELAXArrayEmptyRecordKind QELAXArrayElementKind;

  QELAXLSCandidateFeature() : ivPosition(-1), ivGain(-DBL_MAX) {}
  QELAXLSCandidateFeature(int32_t position, double gain) : ivPosition(position), ivGain(gain) {}

  static QELAXLSCandidateFeature emptyValue() { return QELAXLSCandidateFeature(); }
  bool isEmpty() const { return ivPosition == -1 && ivGain == -DBL_MAX; }

  // Moves the other element here and leaves it empty (the heap moves its
  // elements this way).
  void transferFrom(QELAXLSCandidateFeature* other, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    if (other == this) return;
    *this = *other;
    *other = emptyValue();
  }
  void reset(QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    *this = emptyValue();
  }

  // The heap order: x belongs below y when its gain is smaller.
  struct GainBelow {
    bool operator()(const QELAXLSCandidateFeature& x, const QELAXLSCandidateFeature& y) const {
      return x.ivGain < y.ivGain;
    }
  };

  int32_t ivPosition;  // -1 when empty
  double ivGain;       // -DBL_MAX when empty
};

class QELAXLSCandidateHeap {
 public:
  typedef QELAXHeap<QELAXLSCandidateFeature> Heap;

  QELAXLSCandidateHeap() {}
  QELAXLSCandidateHeap(const QELAXLSCandidateHeap&) = delete;
  QELAXLSCandidateHeap& operator=(const QELAXLSCandidateHeap&) = delete;

  // Size 0 with the storage released.
  void empty(QELAX_ENV_DECL) { ivCells.deleteMemory(QELAX_ENV); }
  // Appends the element after the last one without reordering and leaves
  // the source empty; the capacity grows as every framework array does.
  void push(QELAXLSCandidateFeature& element, QELAX_ENV_DECL);
  // Orders the cells into a heap: nodes (m + 1) / 2 down to 1 are each
  // taken out and sifted down over the whole size m (nothing for m < 2).
  void buildHeap(QELAX_ENV_DECL);
  // Moves the root into out, sifts the last element down from the root over
  // the remaining cells and shrinks the size by one. False (out unchanged)
  // when the heap is empty.
  bool pop(QELAXLSCandidateFeature& out, QELAX_ENV_DECL);

  int32_t getSize() const { return ivCells.getSize(); }
  int32_t getCapacity() const { return ivCells.getCapacity(); }
  const QELAXLSCandidateFeature& operator[](int32_t i) const { return ivCells[i]; }

 private:
  QELAXArray<QELAXLSCandidateFeature> ivCells;
};

// ---------------------------------------------------------------------------
// Selection state
// ---------------------------------------------------------------------------

class QELAXLSCholeskiFSData : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXLSCholeskiFSData, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXLSCholeskiFSData)

 public:
  // A candidate whose residual variance share (its pivot over its own
  // training sum of squares) is at or below this is constant or collinear
  // with the selected fields and is excluded.
  static constexpr double cvMinResidVarianceRatio = 1.1920928955078125e-07;

  // Unbound: no statistics, no fields, rank 0.
  QELAXLSCholeskiFSData();

  // Unbinds the statistics and frees the five arrays; the floor factor, the
  // rank and the coefficient key stay.
  void reset(QELAX_ENV_DECL) override;

  // The state is never serialized: each reports "Function/Feature not yet
  // implemented" after the root's step and raises the fatal error.
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;

  // Binds both statistics (not owned; they must outlive the state) and
  // starts at rank 0: identity permutation, every field selectable, the
  // factor a copy of the training co-moments, coefficients 0 (the target's
  // cell -1), each field's pivot tolerance its training sum-of-squares
  // tolerance. Both statistics must describe the same n >= 1 fields (fatal
  // assertions).
  void initialize(const QELAXLSData& trn, const QELAXLSData& eval, double floorFactor,
                  QELAX_ENV_DECL);
  // A new state through an allocation holder, initialized.
  static QELAXObjPtr<QELAXLSCholeskiFSData> createFSData(const QELAXLSData& trn,
                                                         const QELAXLSData& eval,
                                                         double floorFactor, QELAX_ENV_DECL);

  // True while the target's residual sum of squares A[n, n] is above 0.
  bool canAddNewFeature() const;
  // False for an excluded field; otherwise a field whose residual variance
  // ratio is at or below cvMinResidVarianceRatio is excluded for the rest of
  // the fit (false); else true.
  bool canSelectCandidateFeature(int32_t k);
  // Excludes the field at position k for the rest of the fit.
  void rejectFeature(int32_t k) { ivCanSelectFtrVec[ivPermVec[k]] = qelaxFalse; }
  // The reduction of the target's residual sum of squares if the field at
  // position k were added: A[k, n]^2 / A[k, k] when the pivot is strictly
  // above the field's tolerance, else 0. Needs canAddNewFeature (fatal
  // assertion).
  double candidateFeatureGain(int32_t k) const;
  // The share of the field's training sum of squares that the selected
  // fields leave unexplained; 0 for a field without variance or with a
  // pivot at or below its tolerance.
  double residualVarianceRatio(int32_t k) const;
  // Adds the field at position kselect (a selectable field, fatal assertion
  // otherwise) as the next selected position and eliminates it.
  void selectFeature(int32_t kselect);
  // Exchanges positions a < b in the permutation and the factor.
  void swapPositions(int32_t a, int32_t b);
  void eliminatePosition(int32_t a) { packedEliminate(getNumFields(), a, ivCholFactor); }

  // The coefficients of the current model, by field (kept until the rank
  // or the selection changes).
  void computeCoefficients();
  // The coefficients of the current model with the field at position
  // candidateftr (> rank) added, computed without eliminating it. The field
  // must pass canSelectCandidateFeature (fatal assertion; the test may
  // exclude it).
  void computeCandidateCoefficients(int32_t candidateftr);
  // The training target mean less the coefficients times the training
  // means of the selected fields, with the coefficients as they stand.
  double computeIntercept() const;
  // Residual sums of squares of the current model on the training and the
  // evaluation statistics, both against the training means.
  double trnResidSSQ();
  double evalResidSSQ();
  // The training variance estimate, floored by the target's tolerance and
  // the floor factor.
  double trnVariance();
  // The evaluation score (Gaussian negative log-likelihood) of the current
  // model with the training variance.
  double evalScore();
  // The evaluation score of the model with the field at position k (> rank)
  // added; the factor, permutation and rank are left as they were.
  double candidateScore(int32_t k);
  // The model of the current rank, scored with variance v (or with
  // trnVariance), owned by the caller.
  QELAXObjPtr<QELAXLSCholeskiModel> createModel(double v, QELAX_ENV_DECL);
  QELAXObjPtr<QELAXLSCholeskiModel> createModel(QELAX_ENV_DECL);

  int32_t getNumFields() const { return ivPermVec.getSize(); }
  int32_t getNumSelected() const { return ivNumSelected; }
  int32_t getCoefftFtr() const { return ivCoefftFtr; }
  double getVarianceFloorFactor() const { return ivVarianceFloorFactor; }
  const QELAXLSData* getTrnLSData() const { return ivTrnLSDataPtr; }
  const QELAXLSData* getEvalLSData() const { return ivEvalLSDataPtr; }
  const QELAXArray<double>& getCholFactor() const { return ivCholFactor; }
  const QELAXArray<int32_t>& getPermVec() const { return ivPermVec; }
  const QELAXArray<int32_t>& getCanSelectFtrVec() const { return ivCanSelectFtrVec; }
  const QELAXArray<double>& getCoefftVec() const { return ivCoefftVec; }
  const QELAXArray<double>& getPivotTolVec() const { return ivPivotTolVec; }

 private:
  // A[i, j] for i <= j.
  double& at(int32_t i, int32_t j) { return ivCholFactor[packedCell(i, j)]; }
  double at(int32_t i, int32_t j) const { return ivCholFactor[packedCell(i, j)]; }
  // Back-substitution over the selected positions 1..r of the
  // coefficients that hold A[j, n] (or the candidate's corrected values).
  void backSubstitute(int32_t r);

  void copyFromPrimitive(const QELAXLSCholeskiFSData& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXLSCholeskiFSData& other, QELAX_ENV_DECL);

  const QELAXLSData* ivTrnLSDataPtr;
  const QELAXLSData* ivEvalLSDataPtr;
  double ivVarianceFloorFactor;
  QELAXArray<double> ivCholFactor;
  QELAXArray<int32_t> ivPermVec;
  QELAXArray<int32_t> ivCanSelectFtrVec;
  QELAXArray<double> ivCoefftVec;
  QELAXArray<double> ivPivotTolVec;
  int32_t ivNumSelected;
  // The field whose selection (or candidacy) the coefficients were last
  // computed for; 0 when they belong to no such field.
  int32_t ivCoefftFtr;
};

#endif
