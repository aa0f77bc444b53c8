// The stepwise Cholesky method: the candidate step and the three entry
// points (multi-channel, two-fold cross-validated, plain greedy).
#include "qelax_lscholeskimethod.h"

#include <utility>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_lscholeskifsdata.h"
#include "qelax_ownptr.h"

// Grows linear least-squares models one field at a time and records a model at each rank it
// reaches, starting with no field selected. Each round appends the current models, stops if a
// state has no target residual left, queues the usable fields by gain and then selects one or ends
// the fit. The entry points differ in how a popped field is accepted: outright, by a two-way
// held-out score, or by a score summed over the fold channels. Where several states run together,
// each selection and rejection is applied to all of them at the same position, so a position means
// the same field in each.
QELAX_OBJECT_IMPLEMENT(QELAXLSCholeskiMethod)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXLSCholeskiMethod)

namespace {

typedef QELAXObjPtr<QELAXLSCholeskiFSData> QELAXFSDataPtr;

// Appends the state's model of its current rank, scored with variance v,
// to the results (which take it over).
void appendModel(QELAXLSResults& results, QELAXObjPtr<QELAXLSCholeskiModel> model,
                 QELAX_ENV_DECL) {
  // The pointer is moved into one of the base type, so the model keeps a single owner on its way
  // into the results.
  QELAXObjPtr<QELAXLSModel> m(std::move(model));
  results.addModel(m, QELAX_ENV);
}

void pushCandidate(QELAXLSCandidateHeap& heap, int32_t p, double gain, QELAX_ENV_DECL) {
  // The heap's push takes a non-const reference and empties its source, so it needs a named local
  // rather than a temporary.
  QELAXLSCandidateFeature c(p, gain);
  heap.push(c, QELAX_ENV);
}

}  // namespace

// ---------------------------------------------------------------------------
// solve
// ---------------------------------------------------------------------------

QELAXObjPtr<QELAXLSResults>& QELAXLSCholeskiMethod::solve(QELAXObjPtr<QELAXLSResults>& out,
                                                          const QELAXLSData& data,
                                                          double floorFactor, QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXLSResults, out, QELAX_ENV);
  QELAXFSDataPtr s = QELAXLSCholeskiFSData::createFSData(data, data, floorFactor, QELAX_ENV);
  const int32_t n = s->getNumFields();
  QELAXLSCandidateHeap heap;
  // At the top of round d the rank is d - 1: positions 1 to d - 1 are selected, d to n - 1 are
  // open and n is the target. In round n no candidate is left, so the pop fails after the model of
  // rank n - 1 was appended. With n = 1 the result is a single model without fields.
  for (int32_t d = 1; d <= n; ++d) {
    appendModel(*out, s->createModel(QELAX_ENV), QELAX_ENV);
    // This test must come before the gains, because candidateFeatureGain asserts it.
    if (!s->canAddNewFeature()) break;
    heap.empty(QELAX_ENV);
    for (int32_t p = d; p <= n - 1; ++p) {
      if (!s->canSelectCandidateFeature(p)) {
        s->rejectFeature(p);
      } else {
        pushCandidate(heap, p, s->candidateFeatureGain(p), QELAX_ENV);
      }
    }
    // Pushing only appends, so without this step the first pop would return the lowest open
    // position instead of the largest gain.
    heap.buildHeap(QELAX_ENV);
    QELAXLSCandidateFeature best;
    const bool accepted = heap.pop(best, QELAX_ENV);
    // The gain is not compared with any threshold: a usable field with gain 0 is still selected if
    // it is at the top.
    if (accepted) s->selectFeature(best.ivPosition);
    heap.empty(QELAX_ENV);
    if (!accepted) break;
  }
  heap.empty(QELAX_ENV);
  s.reset(QELAX_ENV);
  return out;
}

// ---------------------------------------------------------------------------
// solveWithEvaluation
// ---------------------------------------------------------------------------

QELAXObjPtr<QELAXLSResults>& QELAXLSCholeskiMethod::solveWithEvaluation(
    QELAXObjPtr<QELAXLSResults>& out, const QELAXLSData& trn, const QELAXLSData& eval,
    double floorFactor, QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXLSResults, out, QELAX_ENV);
  QELAXObjPtr<QELAXLSData> pooled = QELAXLSData::createLSData(false, true, true, QELAX_ENV);
  // The merge changes its target, so it works on a copy; t and u go on reading the two separate
  // parts.
  pooled->copyFrom(&trn, QELAX_ENV);
  pooled->mergeLSData(eval, QELAX_ENV);
  // T trains on the first part and is judged on the second, U the other way
  // round; V, on the pooled statistics, gives the models.
  QELAXFSDataPtr t = QELAXLSCholeskiFSData::createFSData(trn, eval, floorFactor, QELAX_ENV);
  QELAXFSDataPtr u = QELAXLSCholeskiFSData::createFSData(eval, trn, floorFactor, QELAX_ENV);
  QELAXFSDataPtr v =
      QELAXLSCholeskiFSData::createFSData(*pooled, *pooled, floorFactor, QELAX_ENV);
  const int32_t n = v->getNumFields();
  QELAXLSCandidateHeap heap;
  for (int32_t d = 1; d <= n; ++d) {
    appendModel(*out, v->createModel(QELAX_ENV), QELAX_ENV);
    const double cv = u->evalScore() + t->evalScore();
    if (!t->canAddNewFeature() || !u->canAddNewFeature() || !v->canAddNewFeature()) break;
    heap.empty(QELAX_ENV);
    for (int32_t p = d; p <= n - 1; ++p) {
      // The && may skip later states once one refuses, which does no harm because the else branch
      // rejects the field in all three.
      if (t->canSelectCandidateFeature(p) && u->canSelectCandidateFeature(p) &&
          v->canSelectCandidateFeature(p)) {
        // The summed gain only sets the order of trial. Gains of 3.0 and 1.5 give 4.5 and are
        // tried before 4.0 and 0.0.
        pushCandidate(heap, p, u->candidateFeatureGain(p) + t->candidateFeatureGain(p),
                      QELAX_ENV);
      } else {
        t->rejectFeature(p);
        u->rejectFeature(p);
        v->rejectFeature(p);
      }
    }
    heap.buildHeap(QELAX_ENV);
    bool accepted = false;
    QELAXLSCandidateFeature c;
    while (heap.pop(c, QELAX_ENV)) {
      const int32_t p = c.ivPosition;
      const double s = u->candidateScore(p) + t->candidateScore(p);
      // The first candidate that strictly lowers the summed score wins, even if a later one would
      // score lower. With cv = 210, scores of 104 + 105 are accepted, while 106 + 104 only tie and
      // the field is rejected for all later ranks.
      if (cv > s) {
        t->selectFeature(p);
        u->selectFeature(p);
        v->selectFeature(p);
        accepted = true;
        break;
      }
      t->rejectFeature(p);
      u->rejectFeature(p);
      v->rejectFeature(p);
    }
    heap.empty(QELAX_ENV);
    if (!accepted) break;
  }
  heap.empty(QELAX_ENV);
  t.reset(QELAX_ENV);
  u.reset(QELAX_ENV);
  // v points into pooled without owning it, so it is released first.
  v.reset(QELAX_ENV);
  pooled.reset(QELAX_ENV);
  return out;
}

// ---------------------------------------------------------------------------
// solveChannels
// ---------------------------------------------------------------------------

void QELAXLSCholeskiMethod::solveChannels(const QELAXArray<QELAXObjPtr<QELAXLSData>>& trn,
                                          const QELAXArray<QELAXObjPtr<QELAXLSData>>& eval,
                                          QELAXArray<QELAXObjPtr<QELAXLSResults>>& results,
                                          double floorFactor, QELAX_ENV_DECL) {
  const int32_t numChannels = getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels;
  QELAX_ASSERT_CAUSE(numChannels >= cvFirstFoldChannel - 1,
                     "least-squares fit over channels: fewer than two channels");
  QELAX_ASSERT_CAUSE(trn.getSize() >= numChannels && eval.getSize() >= numChannels,
                     "least-squares fit over channels: statistics missing for some channel");
  // A null pointer gives n = 0 here instead of being dereferenced; the assertion in the loop below
  // then reports it.
  const int32_t n = trn[cvAllDataChannel].get() != nullptr
                        ? trn[cvAllDataChannel]->getNumFields()
                        : 0;
  for (int32_t c = 1; c <= numChannels; ++c) {
    QELAX_ASSERT_CAUSE(trn[c].get() != nullptr && trn[c]->getNumFields() == n &&
                           (c == cvAllDataChannel || eval[c].get() != nullptr),
                       "least-squares fit over channels: channel statistics missing or of "
                       "different field counts");
  }

  // Scale factors that carry the pooled held-out residuals over to the
  // weight of channel 2's and channel 1's training statistics.
  double foldWeight = 0.0;
  for (int32_t k = cvFirstFoldChannel; k <= numChannels; ++k)
    foldWeight += eval[k]->getSumCaseXInvVarWeights();
  // For example, a training weight of 80 against fold weights of 20 + 20 + 20 gives h = 80 / 60,
  // so a held-out residual sum of 30 counts as 40. Without fold weight the factor is 1.
  const double h =
      foldWeight > 0.0 ? trn[cvHoldOutChannel]->getSumCaseXInvVarWeights() / foldWeight : 1.0;
  const double heldOutWeight = eval[cvHoldOutChannel]->getSumCaseXInvVarWeights() + foldWeight;
  const double g = heldOutWeight > 0.0
                       ? trn[cvAllDataChannel]->getSumCaseXInvVarWeights() / heldOutWeight
                       : 1.0;

  // Old results are dropped first, so that the appended entries land at their channel's index.
  results.deleteMemory(QELAX_ENV);
  for (int32_t c = 1; c <= numChannels; ++c) {
    QELAXObjPtr<QELAXLSResults> r;
    QELAX_NEW_OBJECT(QELAXLSResults, r, QELAX_ENV);
    results.transferAppend(r, QELAX_ENV);
  }

  // Fold state q belongs to channel cvFirstFoldChannel - 1 + q.
  QELAXArray<QELAXFSDataPtr> folds;
  for (int32_t k = cvFirstFoldChannel; k <= numChannels; ++k) {
    QELAXFSDataPtr q = QELAXLSCholeskiFSData::createFSData(*trn[k], *eval[k], floorFactor, QELAX_ENV);
    folds.transferAppend(q, QELAX_ENV);
  }
  const int32_t numFolds = folds.getSize();
  QELAXFSDataPtr hold = QELAXLSCholeskiFSData::createFSData(
      *trn[cvHoldOutChannel], *eval[cvHoldOutChannel], floorFactor, QELAX_ENV);
  QELAXFSDataPtr all = QELAXLSCholeskiFSData::createFSData(
      *trn[cvAllDataChannel], *trn[cvAllDataChannel], floorFactor, QELAX_ENV);
  // Position n is the target, so these are the target's tolerances, used as variance floors below.
  const double t2 = trn[cvHoldOutChannel]->getSumSquaresTolerance(n);
  const double t1 = trn[cvAllDataChannel]->getSumSquaresTolerance(n);

  QELAXLSCandidateHeap heap;
  // Counts score rejections over the whole fit and is not reset per rank; fields excluded as
  // unusable do not count.
  int32_t rejected = 0;
  for (int32_t d = 1; d <= n; ++d) {
    double heldOutRss = 0.0;
    for (int32_t q = 1; q <= numFolds; ++q) {
      heldOutRss += folds[q]->evalResidSSQ();
      appendModel(*results[cvFirstFoldChannel - 1 + q], folds[q]->createModel(QELAX_ENV), QELAX_ENV);
    }
    // The variance of this channel's model comes from residuals the folds did not train on, not
    // from its own training fit.
    const double v2 =
        trn[cvHoldOutChannel]->estimateVariance(heldOutRss * h, t2, floorFactor);
    appendModel(*results[cvHoldOutChannel], hold->createModel(v2, QELAX_ENV), QELAX_ENV);
    // Channel 1 has no held-out part of its own, so it uses the residuals of the hold-out channel
    // and the folds together.
    const double v1 = trn[cvAllDataChannel]->estimateVariance(
        (hold->evalResidSSQ() + heldOutRss) * g, t1, floorFactor);
    appendModel(*results[cvAllDataChannel], all->createModel(v1, QELAX_ENV), QELAX_ENV);

    double cv = 0.0;
    // Only the folds vote on a field; hold and all follow their decision.
    for (int32_t q = 1; q <= numFolds; ++q) cv += folds[q]->evalScore();

    bool canAdd = true;
    for (int32_t q = 1; q <= numFolds; ++q) canAdd = folds[q]->canAddNewFeature() && canAdd;
    canAdd = all->canAddNewFeature() && canAdd;
    canAdd = hold->canAddNewFeature() && canAdd;
    // Leaving only after the appends gives every channel the same number of models.
    if (!canAdd) break;

    heap.empty(QELAX_ENV);
    for (int32_t p = d; p <= n - 1; ++p) {
      // Every state runs the test: each may exclude the field.
      bool pass = true;
      // The call stands left of && so that an earlier failure does not skip it.
      for (int32_t q = 1; q <= numFolds; ++q) pass = folds[q]->canSelectCandidateFeature(p) && pass;
      pass = hold->canSelectCandidateFeature(p) && pass;
      pass = all->canSelectCandidateFeature(p) && pass;
      if (!pass) {
        for (int32_t q = 1; q <= numFolds; ++q) folds[q]->rejectFeature(p);
        hold->rejectFeature(p);
        all->rejectFeature(p);
        continue;
      }
      double gain = 0.0;
      for (int32_t q = 1; q <= numFolds; ++q) gain += folds[q]->candidateFeatureGain(p);
      pushCandidate(heap, p, gain, QELAX_ENV);
    }
    heap.buildHeap(QELAX_ENV);
    bool accepted = false;
    QELAXLSCandidateFeature c;
    while (heap.pop(c, QELAX_ENV)) {
      const int32_t p = c.ivPosition;
      double s = 0.0;
      for (int32_t q = 1; q <= numFolds; ++q) s += folds[q]->candidateScore(p);
      // Once d exceeds cvMaxTestedRank or the rejections reach their limit, the candidate with the
      // largest gain is taken even if it does not improve the score.
      if (cv > s || d > cvMaxTestedRank || rejected >= cvMaxRejectedCandidates) {
        for (int32_t q = 1; q <= numFolds; ++q) folds[q]->selectFeature(p);
        hold->selectFeature(p);
        all->selectFeature(p);
        accepted = true;
        break;
      }
      ++rejected;
      for (int32_t q = 1; q <= numFolds; ++q) folds[q]->rejectFeature(p);
      hold->rejectFeature(p);
      all->rejectFeature(p);
    }
    heap.empty(QELAX_ENV);
    if (!accepted) break;
  }
  heap.empty(QELAX_ENV);
  folds.deleteMemory(QELAX_ENV);
  hold.reset(QELAX_ENV);
  all.reset(QELAX_ENV);
}
