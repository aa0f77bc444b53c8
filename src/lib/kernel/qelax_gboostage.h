// QELAXGradBoostStage: one stage of gradient boosting, packaged as a model
// of the framework.
//
// A stage owns one loss (qelax_lossfunction.h, always a general loss of
// qelax_losses.h) and one residual model per target. While it trains, the
// loss turns each record into pseudo-residuals (the raw target in the first
// stage of a chain, else the negative gradient at the previous stage's
// prediction), the residual models are trained on them, and the loss
// searches a step length per channel. From then on the stage produces the
// accumulated prediction: previous prediction plus step length times
// residual prediction.
//
// The stage never chains itself: transform regression (qelax_transreg.h)
// creates the stages, registers their inputs, links each to the stage
// before it, drives their passes and decides how many there are. Its
// ordinary stages use transform-regression residual models
// (qelax_tregresid.h); its output transforms use feature transforms
// (qelax_featurexform.h) that split on the previous stage's accumulated
// prediction.
//
// Calling order: register the inputs (targets, explanatory fields, case
// and inverse-variance weights); one of initWithLossId, initWithLossType or
// initFromPreviousStage; setMiningMode 1 or 8 (the only ones, and alike);
// beginDataScan; per record the cached record (or channel) routine and,
// after each pass, endDataScan until it answers true; afterwards
// computeOutputs / computeChannelOutput per record, framed by
// beginOutputScan / endOutputScan when the output fields' distributions
// are wanted.
//
// The training steps inside a mode are the loss's states: 1 residual
// passes, 3 line-search passes; a pass can only end in one of these two.
// Records reach the residual models through their cached routines and the
// loss through direct calls; the stage adds no allocation per record.
//
// The stage sends no scan result of its own and never merges: its loss and
// residual models send theirs and merge by serial number. Copying a stage
// copies its loss and residual models; a loss whose output fields hold
// value distributions cannot be copied (fatal), so only stages whose loss
// has no output fields yet can be.
#ifndef QELAX_GBOOSTAGE_H
#define QELAX_GBOOSTAGE_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_lossfunction.h"
#include "qelax_model.h"
#include "qelax_object.h"
#include "qelax_ownptr.h"

class QELAXFieldNameMap;
class QELAXGeneralLoss;

class QELAXGradBoostStage : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXGradBoostStage, QELAXModel)
  QELAX_CHAIN_COPY(QELAXGradBoostStage)
  QELAX_CHAIN_READ_WRITE(QELAXGradBoostStage)

 public:
  QELAX_MEMBER_KEY(ivLossFuncPtr)
  QELAX_MEMBER_KEY(ivResidualModelVec)
  QELAX_MEMBER_KEY(ivLossId)

  // The loss ids; any other id gives the simple squared loss.
  enum { kLogisticLoss = 2, kPoissonLoss = 3, kSupportVectorLoss = 4 };

  // No loss, no residual models, loss id 0.
  QELAXGradBoostStage();
  // Frees what reset has not.
  ~QELAXGradBoostStage() override;

  // --- QELAXObject -------------------------------------------------------------
  // Deletes the loss and the residual models, loss id 0, then the model
  // base's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- QELAXDataScan -----------------------------------------------------------
  // Stages never combine scan results (their loss and residual models do):
  // fatal.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  // The loss's scan result, then every residual model's, last to first.
  void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                           QELAX_ENV_DECL) const override;
  // While the stage scans, the routine of the loss state: 1 residual step,
  // 3 line-search step, 6 and 7 output step. Another state prints "Invalid
  // loss function state" and gives none; none while not scanning.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- QELAXModel ----------------------------------------------------------------
  // The loss's final "Predicted_" and "StdDev_" fields.
  void createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) override;
  void exportOutputFieldsPrimitive(QELAXExportedOutputs& exported, QELAX_ENV_DECL) override;
  // The base's clearing, then every residual model's, last to first.
  void clearInputFields(QELAX_ENV_DECL) override;
  // Merging two trained stages is not supported: fatal.
  bool mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) override;
  // Nothing: the loss keeps the map that names the stage's fields.
  void setFieldNameMap(QELAXFieldNameMap* fieldNameMap) override;
  // 1 and 8: every residual model must accept the same mode; 2..7, 9, 10
  // not supported; anything else invalid (both fatal).
  bool setMiningModePrimitive(int32_t mode, QELAXModel* refModel, const QELAXModelInput* modelInput,
                              QELAX_ENV_DECL) override;
  // Modes 1 and 8: the loss's residual step begins, every residual model
  // begins its scan; a pass is needed. A stage without residual models (no
  // target) could never end its residual step: fatal.
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  // Ends a residual pass (binding the residual models and starting the
  // line search once one of them is done) or a line-search pass. A pass
  // that ends in another loss state reports "Invalid loss function state"
  // (fatal).
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;
  // Not supported: fatal.
  bool hasEnoughData() const override;
  double getMaxDegreesOfFreedom() const override;
  // The loss's forwardings to the single residual model.
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override;
  double getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  double getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  // True unless a residual model with a non-zero step length on channel 1
  // is not constant (true without a loss).
  bool isConstantModel(QELAX_ENV_DECL) const override;
  // The loss's selection: candidate 1 creates the accumulated prediction
  // fields.
  void selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) override;
  // The loss's pruning hook, then every residual model's training data.
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override;
  // Every residual model's pruneInputFields, last to first.
  void pruneInputsPrimitive(QELAX_ENV_DECL) override;
  // The pseudo-residuals, the residual models' outputs (last to first) and
  // the accumulated predictions of the current record.
  void computeOutputs(QELAX_ENV_DECL) override;
  void computeChannelOutput(int32_t channel, QELAX_ENV_DECL) override;
  // Every residual model's fields, last to first.
  void getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const override;
  // Switches the field's sampling on and answers true.
  bool inputFieldAdded(QELAXField* field, int32_t usage, QELAX_ENV_DECL) override;

  // --- Set-up ----------------------------------------------------------------------
  // A first stage: the loss id, the loss of that id initialized from this
  // stage's inputs (its fields numbered 1), the residual models of the
  // type.
  void initWithLossId(QELAXFieldNameMap* fieldNameMap, int32_t lossId,
                      const QELAXTypeName& residualModelType, QELAX_ENV_DECL);
  // The same with a loss of a registered loss class (the loss id is kept).
  // A type that is not a general loss is fatal.
  void initWithLossType(QELAXFieldNameMap* fieldNameMap, const QELAXTypeName& lossType,
                        const QELAXTypeName& residualModelType, QELAX_ENV_DECL);
  // Links the stage to the previous one: a new loss of the previous loss's
  // class chained to it (fields numbered one higher), the previous loss id,
  // the residual models of the type. Feature transforms split on the
  // previous stage's accumulated predictions.
  void initFromPreviousStage(const QELAXGradBoostStage& previous,
                             const QELAXTypeName& residualModelType, QELAX_ENV_DECL);
  // Replaces the loss by a new one of the stage's loss id.
  void createLossById(QELAX_ENV_DECL);
  // Replaces the residual models: one new model of the type per
  // pseudo-residual, with the pseudo-residual as target, the loss's
  // inverse-variance weight field (when it has them), the stage's
  // explanatory inputs (last to first) and its case weight. A type that is
  // not a model is fatal.
  void createResidualModels(const QELAXTypeName& residualModelType, QELAX_ENV_DECL);

  // The output pass of a trained stage (the loss's).
  void beginOutputScan(QELAX_ENV_DECL);
  void endOutputScan(QELAX_ENV_DECL);

  // --- Routines --------------------------------------------------------------------
  // Residual step: the pseudo-residuals, then every still scanning
  // residual model's routine.
  static void updateResidualStep(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void updateResidualStepChannel(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                                        QELAX_ENV_DECL);
  // Line-search step: the pseudo-residuals, the residual models' outputs,
  // then the loss's step-length sums.
  static void updateLineSearchStep(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void updateLineSearchStepChannel(QELAXDataScan* scan, int32_t channel,
                                          int32_t recordChannel, QELAX_ENV_DECL);
  // Output step: the stage's own outputs.
  static void updateOutputStep(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void updateOutputStepChannel(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                                      QELAX_ENV_DECL);

  // --- Accessors -------------------------------------------------------------------
  QELAXLossFunction* getLossFunction() const { return ivLossFuncPtr.get(); }
  int32_t getLossId() const { return ivLossId; }
  int32_t getNumResidualModels() const { return ivResidualModelVec.getSize(); }
  // Residual model i, 1..getNumResidualModels().
  QELAXModel* getResidualModel(int32_t i) const { return ivResidualModelVec[i].get(); }
  const QELAXResidualModelArray& getResidualModels() const { return ivResidualModelVec; }
  // The loss's state; -1 without a loss.
  int32_t getLossState() const {
    return ivLossFuncPtr.get() != nullptr ? ivLossFuncPtr->getState() : -1;
  }

 private:
  // The loss as the general loss every stage holds (fatal without one).
  QELAXGeneralLoss& generalLoss() const;
  // Takes a new loss (which must be a general loss).
  void setLoss(QELAXObjPtr<QELAXObject>& loss, QELAX_ENV_DECL);
  // The checks of a stage read from a stream.
  void checkStreamedStage() const;

  void copyFromPrimitive(const QELAXGradBoostStage& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXObjPtr<QELAXLossFunction> ivLossFuncPtr;
  QELAXResidualModelArray ivResidualModelVec;
  int32_t ivLossId;
};

#endif
