// QELAXGeneralLoss: everything of a boosting loss that does not depend on
// its formula.
//
//   - Per target i the fields involved: the target, the previous stage's
//     current prediction (none in the first stage of a chain), the
//     pseudo-residual and inverse-variance weight fields the loss owns,
//     residual model i's "Predicted_" and "StdDev_" fields, the loss's
//     current prediction, and the stage's final "Predicted_" and "StdDev_"
//     fields. None of these references owns its field; in streams they are
//     field names resolved through the reader's field-name map.
//   - The prediction update F = alpha * p + F0 per channel (p the residual
//     prediction, F0 the previous prediction; the first stage takes p as it
//     is), and the per-channel step length alpha.
//   - The line searches that choose alpha: one Newton step from the sums
//     of gradient and curvature terms at alpha = 0 (the one a stage begins),
//     or a grid of ten step multiples of 0.5 (run by a loss read in state 3
//     with type 2). The sums are the loss's scan result in state 3; every
//     process adds its records and the master adds the processes' sums
//     (merge) before the search ends.
//
// A channel j takes a record of record channel c when j <= 2 and c >= j, or
// j >= 3 and c > j.
//
// Step lengths that cannot be used are not: a channel outside the step
// vector (a first stage, which never sizes it) answers 1.0, and so does a
// Newton step g / h that is not finite (h = 0 with g != 0 when exp(F)
// underflows in the Poisson loss); either is the step of a channel without
// information. Targets must be numeric: the final "Predicted_" field of a
// categorical target could not hold the numeric update.
//
// The concrete losses (qelax_losses.h) supply the per-record
// pseudo-residuals and line-search terms through the templates below.
#ifndef QELAX_GENERALLOSS_H
#define QELAX_GENERALLOSS_H

#include <cmath>
#include <cstdint>

#include "qelax_array.h"
#include "qelax_lossfunction.h"

class QELAXField;

class QELAXGeneralLoss : public QELAXLossFunction {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXGeneralLoss, QELAXLossFunction)
  QELAX_CHAIN_COPY(QELAXGeneralLoss)
  QELAX_CHAIN_READ(QELAXGeneralLoss)
  QELAX_CHAIN_POSTREAD(QELAXGeneralLoss)
  QELAX_CHAIN_WRITE(QELAXGeneralLoss)

 public:
  QELAX_MEMBER_KEY(ivTargets)
  QELAX_MEMBER_KEY(ivPreviousPredictedValues)
  QELAX_MEMBER_KEY(ivResiduals)
  QELAX_MEMBER_KEY(ivInvVarFields)
  QELAX_MEMBER_KEY(ivResidualPredictions)
  QELAX_MEMBER_KEY(ivResidualStdDevs)
  QELAX_MEMBER_KEY(ivCurrentPredictedValues)
  QELAX_MEMBER_KEY(ivFinalPredictedValues)
  QELAX_MEMBER_KEY(ivFinalStandardDeviations)
  QELAX_MEMBER_KEY(ivInvVarPtr)
  QELAX_MEMBER_KEY(ivNegGradVector)
  QELAX_MEMBER_KEY(ivHessianVector)
  QELAX_MEMBER_KEY(ivAlphaVector)
  QELAX_MEMBER_KEY(ivMultiAlpha)
  QELAX_MEMBER_KEY(ivMultiAlphaStepSize)

  typedef QELAXArray<QELAXField*> QELAXFieldRefArray;

  // The grid search's rows (step multiples 1 to 10) and step.
  static constexpr int32_t cvGridRows = 10;
  static constexpr double cvGridStepSize = 0.5;
  // The Newton search's convergence tolerance and iteration limit.
  static constexpr double cvNewtonTolerance = 1e-10;
  static constexpr int32_t cvNewtonIterationLimit = 1;

  QELAXGeneralLoss();
  // Frees what reset has not.
  ~QELAXGeneralLoss() override;

  // --- QELAXObject -------------------------------------------------------------
  // copyFrom copies every member (field references as references); reset
  // empties every array, nulls ivInvVarPtr, step 0, then the base's reset.
  // Members 1 to 10 are written unless the writer is in merge mode, 11 to
  // 15 always. A loss read from a stream is checked before any record
  // indexes with what it brought.
  void reset(QELAX_ENV_DECL) override;

  // --- QELAXDataScan -------------------------------------------------------------
  // The data scan's merge, then the other loss's line-search sums added
  // channel by channel (type and row count are this loss's; the other's
  // sums must have the same shape).
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  // True exactly in state 3.
  bool hasScanResult() const override;
  // None: the stage calls the loss itself.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- QELAXLossFunction -----------------------------------------------------------
  // The model's targets (all numeric, else fatal), the pseudo-residual field
  // of each, and with an inverse-variance weight input its weight field.
  void initFromModel(const QELAXModel& model, QELAX_ENV_DECL) override;
  // The previous loss (a general loss) gives the targets and, as previous
  // predictions, its current prediction fields.
  void initFromPreviousLoss(const QELAXLossFunction& previous, QELAX_ENV_DECL) override;
  void beginResidualScanPrimitive(QELAX_ENV_DECL) override;
  void endResidualScanPrimitive(QELAX_ENV_DECL) override;
  // Residual model i's "Predicted_" field of pseudo-residual i (null when it
  // made none).
  void bindResidualPredictions(QELAX_ENV_DECL) override;
  // False for a first stage. Otherwise C step lengths; Newton (type 1): the
  // sums and step lengths 0 (the pass evaluates the loss at F0); grid (type
  // 2): ten rows of C zero sums, step 0.5; true. Any other type: false.
  bool beginLineSearch(QELAX_ENV_DECL) override;
  // Newton: alpha = g / h per channel (1.0 when g and h are both 0 or when
  // the ratio is not finite), one pass. Grid: the step multiple of the
  // smallest summed loss (row 1 wins ties, then the higher multiple), 1.0
  // for a channel whose rows 2 to 10 are all 0. Sums emptied; true.
  bool endLineSearch(int32_t flag, QELAX_ENV_DECL) override;
  // Nothing: a pass in per-channel mode adds nothing to the sums.
  void updateChannelLineSearch(int32_t channel, int32_t recordChannel, QELAX_ENV_DECL) override;
  // With exactly one residual model: its getModelScores, getScoreFit and
  // getScorePoints; otherwise "Function/Feature not yet implemented", fatal.
  void getResidualModelScores(QELAXArray<QELAXModelScores>& scores,
                              const QELAXResidualModelArray& residualModels,
                              QELAX_ENV_DECL) const override;
  double getResidualChannelStatistic(int32_t scoreChannel,
                                     const QELAXResidualModelArray& residualModels,
                                     QELAX_ENV_DECL) const override;
  double getResidualChannelPoints(int32_t scoreChannel,
                                  const QELAXResidualModelArray& residualModels,
                                  QELAX_ENV_DECL) const override;
  // k = 1: nothing; otherwise "Function/Feature not yet implemented", fatal.
  void requireSingleModel(int32_t candidate, const QELAXResidualModelArray& residualModels,
                          QELAX_ENV_DECL) override;
  // With a line search (type 1 or 2) the channel's step length, 1.0 for a
  // channel outside the step vector; without one 1.0. The target is not
  // used.
  double getAlpha(int32_t, int32_t channel) const override { return stepLength(channel); }
  void bindCurrentPredictions(QELAX_ENV_DECL) override;
  void beginOutputScanPrimitive(QELAX_ENV_DECL) override;
  void endOutputScanPrimitive(QELAX_ENV_DECL) override;
  // Per target and channel F = alpha * p + F0 (first stage: p) into the
  // current prediction; then, with final fields bound, the current
  // prediction and the residual model's standard deviation into them (the
  // final standard deviation is missing when the residual model made no
  // "StdDev_" field).
  void updatePredictions(QELAX_ENV_DECL) override;
  void updatePrediction(int32_t channel, QELAX_ENV_DECL) override;
  // The final "Predicted_" and "StdDev_" field of every target in outputs,
  // and residual model i's "StdDev_" field.
  void bindFinalOutputs(QELAXModelOutputs& outputs, QELAX_ENV_DECL) override;
  // Last target first: its final prediction, then its standard deviation.
  void exportFinalOutputs(QELAXExportedOutputs& exported, QELAX_ENV_DECL) override;
  void pruneInputsPrimitive(QELAX_ENV_DECL) override;

  // --- The operations a concrete loss supplies --------------------------------------
  // The pseudo-residuals of the current record for every target, on all
  // channels (after resetResidualOutputs) or on one.
  virtual void computeResiduals(QELAX_ENV_DECL) = 0;
  virtual void computeResidual(int32_t channel, QELAX_ENV_DECL) = 0;

  // --- Accessors -------------------------------------------------------------------
  int32_t getNumTargets() const { return ivTargets.getSize(); }
  const QELAXFieldRefArray& getTargets() const { return ivTargets; }
  const QELAXFieldRefArray& getPreviousPredictedValues() const { return ivPreviousPredictedValues; }
  const QELAXFieldRefArray& getResiduals() const { return ivResiduals; }
  const QELAXFieldRefArray& getInvVarFields() const { return ivInvVarFields; }
  const QELAXFieldRefArray& getResidualPredictions() const { return ivResidualPredictions; }
  const QELAXFieldRefArray& getResidualStdDevs() const { return ivResidualStdDevs; }
  const QELAXFieldRefArray& getCurrentPredictedValues() const { return ivCurrentPredictedValues; }
  const QELAXFieldRefArray& getFinalPredictedValues() const { return ivFinalPredictedValues; }
  const QELAXFieldRefArray& getFinalStandardDeviations() const { return ivFinalStandardDeviations; }
  QELAXField* getInvVarPtr() const { return ivInvVarPtr; }
  const QELAXArray<double>& getNegGradVector() const { return ivNegGradVector; }
  const QELAXArray<double>& getHessianVector() const { return ivHessianVector; }
  const QELAXArray<double>& getAlphaVector() const { return ivAlphaVector; }
  const QELAXArray<QELAXArray<double>>& getMultiAlpha() const { return ivMultiAlpha; }
  double getMultiAlphaStepSize() const { return ivMultiAlphaStepSize; }

  // Whether channel j takes a record of record channel c into its sums.
  static bool channelTakesRecord(int32_t channel, int32_t recordChannel) {
    return channel <= 2 ? recordChannel >= channel : recordChannel > channel;
  }

 protected:
  // The bodies of computeResiduals, computeResidual and updateLineSearch,
  // built from the three scalar functions of a loss policy L (static
  // lossValue, negativeGradient and hessian of y and F). Defined with the
  // concrete losses (qelax_losses.cpp), their only users.
  template <class L>
  void computeResidualsWith(QELAX_ENV_DECL);
  template <class L>
  void computeResidualWith(int32_t channel, QELAX_ENV_DECL);
  template <class L>
  void updateLineSearchWith(int32_t recordChannel, QELAX_ENV_DECL);

  // getAlpha's body, without the virtual call per channel.
  double stepLength(int32_t channel) const {
    if (ivLineSearchType != kNewtonLineSearch && ivLineSearchType != kGridLineSearch) return 1.0;
    if (channel < 1 || channel > ivAlphaVector.getSize()) return 1.0;
    return ivAlphaVector[channel];
  }
  // Residual model i's prediction field; fatal when the model made none.
  QELAXField* residualPrediction(int32_t i) const;
  // The prediction update of target i on channel j.
  void updateTargetPrediction(int32_t i, int32_t channel);
  // Fatal unless the residual predictions (and, with needCurrent, the
  // current predictions) are bound for every target.
  void checkPredictionBindings(bool needCurrent) const;
  // Fatal unless the sums of the current line-search type are sized for
  // this loss's channels.
  void checkLineSearchSums() const;

  QELAXFieldRefArray ivTargets;
  QELAXFieldRefArray ivPreviousPredictedValues;
  QELAXFieldRefArray ivResiduals;
  QELAXFieldRefArray ivInvVarFields;
  QELAXFieldRefArray ivResidualPredictions;
  QELAXFieldRefArray ivResidualStdDevs;
  QELAXFieldRefArray ivCurrentPredictedValues;
  QELAXFieldRefArray ivFinalPredictedValues;
  QELAXFieldRefArray ivFinalStandardDeviations;
  QELAXField* ivInvVarPtr;
  QELAXArray<double> ivNegGradVector;
  QELAXArray<double> ivHessianVector;
  QELAXArray<double> ivAlphaVector;
  QELAXArray<QELAXArray<double>> ivMultiAlpha;
  double ivMultiAlphaStepSize;
  // Not serialized: the Newton search's counter, limit and tolerance.
  int32_t ivIterationCounter;
  int32_t ivIterationLimit;
  double ivTolerance;

 private:
  // Fatal unless every target is numeric.
  static void requireNumericTarget(const QELAXField* target);
  void copyFromPrimitive(const QELAXGeneralLoss& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

#endif
