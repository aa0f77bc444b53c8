// QELAXTransformRegression: a model that predicts its targets with a
// sequence of gradient-boosting stages (qelax_gboostage.h) under one loss.
//
// Stage 1 fits the target from the explanatory fields; every later stage
// fits the pseudo-residual the stages before it leave, from the
// explanatory fields plus the outputs of the earlier stages (their residual
// models' predictions and the two newest accumulated predictions). Their
// residual models are transform-regression residual models
// (qelax_tregresid.h). Beside every stage n from the second on the model
// trains an output transform: a stage chained to stage n - 1 whose
// residual model is a feature transform (qelax_featurexform.h) splitting on
// stage n - 1's accumulated prediction. Its fit is stage n's score: how
// good the model would be with n - 1 stages and a transformed output.
//
// Stages are added until the caller's end-of-scan flag, an untrained new
// stage, the stage limit (cvMaxNumStages) or the stage lag says to stop;
// the lag test asks whether the newest score beats an earlier one by at
// least one standard error of the difference of their means, and stops
// once the newest beats neither of the two scores before it. The model
// then keeps the best score's stage count d: stages 1 to d - 1 followed by
// output transform d.
//
// A stage n >= 2 takes at least two passes (its output transform starts at
// the end of its first). Every pass runs all finished stages on every
// record before the stage in training, and frames their output scans, so
// that a new stage finds the value distributions of their outputs: the
// cost of a pass grows with the number of stages.
//
// Users: whoever configures a transform regression (readLossFunction on
// its parameter element, or parseLossFunction) and drives it as any model
// of the framework: register the inputs (target 1, explanatory 2/3/4/7,
// case weight 5, inverse-variance weight 6), setMiningMode 1 or 8 (the
// only ones), beginDataScan, the cached record or channel routine per
// record and endDataScan after each pass until it answers true; then
// computeOutputs per record. The network run never creates one.
//
// The model sends no scan result of its own and never merges: its stages'
// losses and residual models send theirs and merge by serial number; in
// scan results it writes none of its own members. It writes no XML
// results (fatal), and a transform regression without any stage is
// constant, with no scores and no outputs.
#ifndef QELAX_TRANSREG_H
#define QELAX_TRANSREG_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_gboostage.h"
#include "qelax_model.h"
#include "qelax_modelscores.h"
#include "qelax_object.h"

class AX2AscString;
class QELAXFieldNameMap;
class QELAXXMLTag;

class QELAXTransformRegression : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXTransformRegression, QELAXModel)
  QELAX_CHAIN_COPY(QELAXTransformRegression)
  QELAX_CHAIN_READ_WRITE(QELAXTransformRegression)

 public:
  QELAX_MEMBER_KEY(ivGradBoostVec)
  QELAX_MEMBER_KEY(ivStageScoreVec)
  QELAX_MEMBER_KEY(ivOutputTransformVec)
  QELAX_MEMBER_KEY(ivLossId)

  typedef QELAXArray<QELAXObjPtr<QELAXGradBoostStage>> QELAXStageVec;

  // The training ends once this many stages exist.
  static constexpr int32_t cvMaxNumStages = 10;
  // The training ends when the stage lag exceeds cvStagePatience + 1.
  static constexpr int32_t cvStagePatience = 1;

  // No stages, no map, loss id 0.
  QELAXTransformRegression();
  // Frees what reset has not.
  ~QELAXTransformRegression() override;

  // --- QELAXObject -------------------------------------------------------------
  // Stages, scores and output transforms freed, no map, loss id 0; then the
  // model base's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- QELAXDataScan -----------------------------------------------------------
  // Never combines scan results (its stages' parts do): fatal.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  // Every stage's results, last to first, then every output transform's.
  void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                           QELAX_ENV_DECL) const override;
  // While a scan of mode 1 or 8 runs: updateStages (updateStagesChannel);
  // none otherwise; other modes are fatal.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- QELAXModel ----------------------------------------------------------------
  // The last stage's final fields (nothing without stages).
  void createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) override;
  void exportOutputFieldsPrimitive(QELAXExportedOutputs& exported, QELAX_ENV_DECL) override;
  // The base's clearing, then every stage, score and output transform
  // dropped.
  void clearInputFields(QELAX_ENV_DECL) override;
  // Merging two trained models is not supported: fatal.
  bool mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) override;
  // Kept: every stage registers its inputs through it.
  void setFieldNameMap(QELAXFieldNameMap* fieldNameMap) override;
  // 1 and 8: the stages dropped, accepted; 2..7, 9, 10 not supported;
  // anything else invalid (both fatal).
  bool setMiningModePrimitive(int32_t mode, QELAXModel* refModel, const QELAXModelInput* modelInput,
                              QELAX_ENV_DECL) override;
  // Modes 1 and 8: the first stage; a pass is needed.
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  // The stage loop (see the header comment).
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;
  // Not supported: fatal. The model writes no XML results.
  void writeXMLOutputPrimitive(QELAXXMLTag* parent, QELAX_ENV_DECL) override;
  bool hasEnoughData() const override;
  double getMaxDegreesOfFreedom() const override;
  // The last stage's answers; without stages no scores, 0 and 0.
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override;
  double getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  double getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  // False from two stages on; one stage's own answer; true without stages.
  bool isConstantModel(QELAX_ENV_DECL) const override;
  // The model base's selectModel of the last stage (nothing without one).
  void selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) override;
  // Every stage's training data, last to first; scores and output
  // transforms dropped.
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override;
  // Every stage's pruneInputFields, last to first.
  void pruneInputsPrimitive(QELAX_ENV_DECL) override;
  // Every stage applied, first to last.
  void computeOutputs(QELAX_ENV_DECL) override;
  void computeChannelOutput(int32_t channel, QELAX_ENV_DECL) override;
  // Every stage's fields, last to first.
  void getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const override;
  // Switches the field's sampling on and answers true.
  bool inputFieldAdded(QELAXField* field, int32_t usage, QELAX_ENV_DECL) override;

  // --- Configuration -------------------------------------------------------------
  // The loss id from the child "LossFunction" of the tag (its value, the
  // empty text without one).
  void readLossFunction(QELAXXMLTag* parameters, QELAX_ENV_DECL);
  // "Logistic" 2, "Poisson" 3, "SupportVector" 4, compared as a whole and
  // case-sensitively; anything else 1 (the simple squared loss).
  void parseLossFunction(const AX2AscString& name);

  // --- Training ------------------------------------------------------------------
  // A new stage with the residual-model type, its inputs registered (see
  // the header comment), linked (or, as the first, initialized with the
  // loss id), in mining mode `mode` and scanning. The stages before the
  // last cell of the stage array are the earlier ones.
  QELAXObjPtr<QELAXGradBoostStage> createStage(const QELAXTypeName& residualModelType, int32_t mode,
                                               QELAX_ENV_DECL);
  // The newest output transform's score (record 2 in mode 8 when it has
  // points, else record 1 when it has points, else record 0) into its
  // cell of the score array.
  void updateStageScore(QELAX_ENV_DECL);
  // How many scores back the newest one last beat an earlier one
  // significantly (N - 1 when it beat none, N the number of scores).
  int32_t stageLag() const;
  // Keeps stages 1 to d - 1 and output transform d for the best (lowest)
  // score d; the scores and the other output transforms are dropped.
  void selectBestStages(QELAX_ENV_DECL);

  // The record and channel routines: the finished stages applied, then the
  // stage in training and its output transform while they scan.
  static void updateStages(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void updateStagesChannel(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                                  QELAX_ENV_DECL);

  // --- Accessors -------------------------------------------------------------------
  int32_t getLossId() const { return ivLossId; }
  QELAXFieldNameMap* getFieldNameMap() const { return ivFieldNameMapPtr; }
  int32_t getNumStages() const { return ivGradBoostVec.getSize(); }
  // Stage i, 1..getNumStages().
  QELAXGradBoostStage* getStage(int32_t i) const { return ivGradBoostVec[i].get(); }
  // Output transform i (null where there is none), 1..getNumOutputTransforms().
  int32_t getNumOutputTransforms() const { return ivOutputTransformVec.getSize(); }
  QELAXGradBoostStage* getOutputTransform(int32_t i) const { return ivOutputTransformVec[i].get(); }
  const QELAXArray<QELAXModelScore>& getStageScores() const { return ivStageScoreVec; }

 protected:
  // For code that sets a model's state directly (tests of the stopping
  // rules and the final selection).
  QELAXStageVec& stages() { return ivGradBoostVec; }
  QELAXStageVec& outputTransforms() { return ivOutputTransformVec; }
  QELAXArray<QELAXModelScore>& stageScores() { return ivStageScoreVec; }

 private:
  // The messages of a new stage that refuses its mode or its scan, by the
  // mode (all fatal).
  [[noreturn]] static void reportStageRefused(int32_t mode);
  // The last stage (null without stages).
  QELAXGradBoostStage* lastStage() const {
    const int32_t n = ivGradBoostVec.getSize();
    return n > 0 ? ivGradBoostVec[n].get() : nullptr;
  }
  // Output scans of stages 1 to n.
  void beginOutputScans(int32_t n, QELAX_ENV_DECL);
  void endOutputScans(int32_t n, QELAX_ENV_DECL);
  // Every stage and output transform freed (last to first), scores
  // dropped.
  void dropStages(QELAX_ENV_DECL);
  // The output transforms freed, last to first.
  void dropOutputTransforms(QELAX_ENV_DECL);
  // The checks of a model read from a stream.
  void checkStreamedModel() const;

  void copyFromPrimitive(const QELAXTransformRegression& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  // Takes the reader's map when none is set, then the checks.
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXStageVec ivGradBoostVec;
  QELAXArray<QELAXModelScore> ivStageScoreVec;
  QELAXStageVec ivOutputTransformVec;
  int32_t ivLossId;
  // Not serialized, not owned.
  QELAXFieldNameMap* ivFieldNameMapPtr;
};

#endif
