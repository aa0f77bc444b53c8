// QELAXLSCholeskiMethod: forward stepwise least squares from accumulated
// statistics (qelax_lsdata.h), never from the records.
//
// Starting from the intercept-only model (rank 0) the method adds one
// field at a time and appends the model of every rank it passes through to
// a QELAXLSResults (rank 0, 1, 2 ... in order); which rank is finally used
// is decided later by the results' owner. The numerical work is done by
// selection states (qelax_lscholeskifsdata.h); the method decides which
// candidate enters next and when to stop. Candidates are ordered by a
// max-heap on their gain, rebuilt at every step; of equal gains the lower
// position wins.
//
//   - solveChannels: the multi-channel fit of the linear regression model.
//     Channel 1 is fitted on all its data, channel 2 on its training part
//     with a held-out part, channels 3 .. C (C the environment's global
//     channel count) are cross-validation folds. The folds' summed score
//     decides the field at position 1 only; from position 2 on the field
//     with the largest summed fold gain enters. Every channel receives a
//     model of every rank; channels 1 and 2 take their variance from the
//     folds' pooled held-out residuals.
//   - solveWithEvaluation: a two-fold cross-validation over a training and
//     an evaluation part; a field enters only if it lowers the summed
//     held-out score; the models are fitted on the pooled statistics.
//   - solve: plain greedy selection by the largest reduction of the
//     residual sum of squares.
//
// A method keeps no state between calls and is never serialized (see
// qelax_lsmethod.h). The statistics passed in are only read; they must
// all describe the same fields.
#ifndef QELAX_LSCHOLESKIMETHOD_H
#define QELAX_LSCHOLESKIMETHOD_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_lsdata.h"
#include "qelax_lsmethod.h"
#include "qelax_lsresults.h"
#include "qelax_object.h"

class QELAXLSCholeskiMethod : public QELAXLSMethod {
  QELAX_OBJECT_DECLARE(QELAXLSCholeskiMethod, QELAXLSMethod)

 public:
  // The channel fitted on all data, the training/hold-out channel and the
  // first fold channel.
  static constexpr int32_t cvAllDataChannel = 1;
  static constexpr int32_t cvHoldOutChannel = 2;
  static constexpr int32_t cvFirstFoldChannel = 3;
  // solveChannels: positions above this are filled without the
  // cross-validation test.
  static constexpr int32_t cvMaxTestedRank = 1;
  // solveChannels: once this many candidates were rejected, the next one
  // popped is accepted.
  static constexpr int32_t cvMaxRejectedCandidates = 999999;

  QELAXLSCholeskiMethod() {}

  // C, the environment's global channel count, must be at least 2; trn
  // needs statistics in cells 1 .. C and eval in cells 2 .. C (eval's
  // cell 1 is not used), all of the same fields (fatal assertions).
  void solveChannels(const QELAXArray<QELAXObjPtr<QELAXLSData>>& trn,
                     const QELAXArray<QELAXObjPtr<QELAXLSData>>& eval,
                     QELAXArray<QELAXObjPtr<QELAXLSResults>>& results, double floorFactor,
                     QELAX_ENV_DECL) override;
  QELAXObjPtr<QELAXLSResults>& solveWithEvaluation(QELAXObjPtr<QELAXLSResults>& out,
                                                   const QELAXLSData& trn, const QELAXLSData& eval,
                                                   double floorFactor, QELAX_ENV_DECL) override;
  QELAXObjPtr<QELAXLSResults>& solve(QELAXObjPtr<QELAXLSResults>& out, const QELAXLSData& data,
                                     double floorFactor, QELAX_ENV_DECL) override;
};

#endif
