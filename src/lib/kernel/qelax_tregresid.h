// The transform-regression residual model, QELAXTransRegResidualModel, and
// the pair in which it keeps each of its feature transforms,
// QELAXXformModelOutputPair.
//
// The residual model fits its target in two steps. First it trains one
// feature transform (qelax_featurexform.h) per splittable explanatory input
// (usages 2, 3 and 4; line numbers never): a segment-wise linear model of
// the target on that input. Then it trains one linear regression
// (qelax_linregmodel.h), the feature regression, on the transforms'
// predictions; its prediction is the model's. Without any splittable input
// the regression is fitted on the raw explanatory inputs. An input of usage
// 4 gets a transform of its own and is also an extra input of every
// transform.
//
// Transforms are trained in batches, one pass over the data per batch, as
// many per batch as the environment's memory limit allows: the first
// transform of a batch is always made; once the limit is exceeded the
// worst-ranked transforms of the earlier batches are given up (at least
// half of them, at least one, stay) and the batch stops. Each pair keeps
// its transform's evaluation fit after its pass as ranking score (lower is
// better), and the pairs are sorted by it before the next batch.
//
// Users: the gradient-boosting stages of transform regression (as their
// residual model) and the model correlations (qelax_modelcorrel.h), which
// train one and read its field correlations (fillFieldCorrelations). They
// register the inputs (target 1, explanatory 2/3/4/7, case weight 5,
// inverse-variance weight 6), set mining mode 1 or 8 (the only ones, and
// alike), and drive beginDataScan, the record or channel routine per record
// and endDataScan after each pass until it answers true; afterwards
// computeOutputs / computeChannelOutput per record.
//
// The model sends no scan result of its own and never merges: the
// transforms' sub-models and the regression send theirs and are merged by
// serial number. Per record, a batch pass costs each scanning transform's
// routing; a regression pass costs every transform's prediction and one
// regression update.
//
// Streams: the model base's members, then (not in scan results) the pairs
// and the regression, then the starting suffix, the batch position and the
// training step. What a stream brings is checked before anything routes or
// indexes by it.
#ifndef QELAX_TREGRESID_H
#define QELAX_TREGRESID_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_field.h"
#include "qelax_model.h"
#include "qelax_modeloutput.h"
#include "qelax_object.h"

class QELAXFieldCorrelations;
class QELAXFieldNameMap;
class QELAXFeatureTransform;

// A model output pair whose model is a feature transform, with the
// transform's ranking score.
class QELAXXformModelOutputPair : public QELAXModelOutputPair {
  QELAX_OBJECT_DECLARE(QELAXXformModelOutputPair, QELAXModelOutputPair)
  QELAX_CHAIN_COPY_TRANSFER(QELAXXformModelOutputPair)
  QELAX_CHAIN_READ(QELAXXformModelOutputPair)
  QELAX_CHAIN_WRITE(QELAXXformModelOutputPair)

 public:
  QELAX_MEMBER_KEY(ivRankingScore)

  // Empty outputs, no model, score 0.
  QELAXXformModelOutputPair() : ivRankingScore(0.0) {}
  ~QELAXXformModelOutputPair() override {}

  // Score 0, then the pair's reset.
  void reset(QELAX_ENV_DECL) override;

  void setRankingScore(double score) { ivRankingScore = score; }
  double getRankingScore() const { return ivRankingScore; }
  // The order of the pairs: a before b when a's score is strictly lower.
  static bool lessByRankingScore(const QELAXXformModelOutputPair& a,
                                 const QELAXXformModelOutputPair& b) {
    return a.ivRankingScore < b.ivRankingScore;
  }

  // The pair's transform (null without a model).
  QELAXFeatureTransform* getTransform() const;
  // The pair's prediction of target: its "Predicted_" output with the empty
  // suffix; null before the outputs are created.
  QELAXField* getPredictionField(const QELAXField* target) const;

 private:
  // Copy takes the score; transfer takes it and leaves the source 0.
  void copyFromPrimitive(const QELAXXformModelOutputPair& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXXformModelOutputPair& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  double ivRankingScore;
};

class QELAXTransRegResidualModel : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXTransRegResidualModel, QELAXModel)
  QELAX_CHAIN_COPY(QELAXTransRegResidualModel)
  QELAX_CHAIN_READ_WRITE(QELAXTransRegResidualModel)

 public:
  QELAX_MEMBER_KEY(ivXformFeatureVec)
  QELAX_MEMBER_KEY(ivFeatureRegressionPtr)
  // The key is the plain word "invVarWeightOutput".
  QELAX_MEMBER_KEY(invVarWeightOutput)
  QELAX_MEMBER_KEY(ivStartingSuffix)
  QELAX_MEMBER_KEY(ivLastExplanatory)
  QELAX_MEMBER_KEY(ivResidState)

  typedef QELAXArray<QELAXXformModelOutputPair> QELAXXformPairVec;

  // The training steps (ivResidState).
  enum { kIdle = 0, kTrainingTransforms = 1, kTrainingRegression = 2, kTrained = 3 };

  // No pairs, no regression, empty outputs, counters 0.
  QELAXTransRegResidualModel();
  // Frees what reset has not: the pairs (the regression and the outputs
  // free themselves).
  ~QELAXTransRegResidualModel() override;

  // --- QELAXObject -------------------------------------------------------------
  // Pairs emptied, regression deleted, the reserved outputs emptied, map,
  // counters and step 0; then the model base's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- QELAXDataScan -----------------------------------------------------------
  // The model never combines scan results (its sub-models do): fatal.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  // Every pair's transform's scan result, last to first, then the
  // regression's.
  void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                           QELAX_ENV_DECL) const override;
  // Step 1: updateTransforms(Channel); step 2: updateRegression(Channel);
  // otherwise none.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- QELAXModel ----------------------------------------------------------------
  // Kept as the starting suffix.
  void setModelParameter(int32_t parameter) override;
  // The model's result fields are the feature regression's (which must
  // exist).
  void createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) override;
  void exportOutputFieldsPrimitive(QELAXExportedOutputs& exported, QELAX_ENV_DECL) override;
  // Not supported (fatal) after the base's clearing.
  void clearInputFields(QELAX_ENV_DECL) override;
  // Merging two trained residual models is not supported: fatal.
  bool mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) override;
  // Kept for the transforms, the regression and the pairs' outputs.
  void setFieldNameMap(QELAXFieldNameMap* fieldNameMap) override;
  // 1 and 8: accepted, step 0; 2..7, 9, 10 not supported; anything else
  // invalid (both fatal).
  bool setMiningModePrimitive(int32_t mode, QELAXModel* refModel, const QELAXModelInput* modelInput,
                              QELAX_ENV_DECL) override;
  // Modes 1 and 8: drops earlier pairs and regression and starts the
  // first batch of transforms, or the regression when no input is
  // splittable; a pass is needed.
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  // Ends a batch (ranks it, starts the next batch or the regression) or
  // the regression (step 3, done).
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;
  // Not supported: fatal.
  bool hasEnoughData() const override;
  double getMaxDegreesOfFreedom() const override;
  // The feature regression's answers (none, 0, 0 and true without one).
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override;
  double getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  double getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  bool isConstantModel(QELAX_ENV_DECL) const override;
  // The regression's selectModel.
  void selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) override;
  // The regression's training data, then every transform's, released.
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override;
  // Prunes the regression, then drops every pair whose prediction the
  // regression no longer uses and prunes the transforms of the others.
  void pruneInputsPrimitive(QELAX_ENV_DECL) override;
  // Every transform's prediction, last to first, then the regression's.
  void computeOutputs(QELAX_ENV_DECL) override;
  void computeChannelOutput(int32_t channel, QELAX_ENV_DECL) override;
  // The regression's fields, then the fields of every transform whose
  // prediction it uses.
  void getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const override;
  // Switches the field's sampling on (transforms split on its
  // distribution) and answers true.
  bool inputFieldAdded(QELAXField* field, int32_t usage, QELAX_ENV_DECL) override;

  // --- Training ------------------------------------------------------------------
  // Starts transforms on the explanatory inputs after the batch position,
  // as many as memory allows (see the header comment); true when one was
  // started (a pass is needed).
  bool addTransformBatch(QELAX_ENV_DECL);
  // Binds the pairs' outputs and starts a new feature regression on their
  // predictions (on the raw inputs without pairs); true when it needs a
  // pass.
  bool buildFeatureRegression(QELAX_ENV_DECL);
  // Pair i's outputs get the map and the starting suffix i, and the pair's
  // transform creates its result fields in them.
  void bindFeatureOutputs(QELAX_ENV_DECL);

  // The record and channel routines: the scanning transforms of the batch
  // (step 1), respectively every transform's prediction and then the
  // regression (step 2).
  static void updateTransforms(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void updateTransformsChannel(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                                      QELAX_ENV_DECL);
  static void updateRegression(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void updateRegressionChannel(QELAXDataScan* scan, int32_t channel,
                                      int32_t recordChannel, QELAX_ENV_DECL);

  // The correlations among the explanatory fields themselves (not their
  // transforms) and the target, measured on the transformed values: the
  // regression's correlations with every prediction field renamed to its
  // transform's split field. Empty without a linear feature regression;
  // untrained transforms contribute no field.
  void fillFieldCorrelations(QELAXFieldCorrelations& correlations, QELAX_ENV_DECL) const;

  // --- Accessors -------------------------------------------------------------------
  int32_t getNumXformFeatures() const { return ivXformFeatureVec.getSize(); }
  // Pair i, 1..getNumXformFeatures().
  const QELAXXformModelOutputPair& getXformFeature(int32_t i) const {
    return ivXformFeatureVec[i];
  }
  QELAXModel* getFeatureRegression() const { return ivFeatureRegressionPtr.get(); }
  const QELAXModelOutputs& getInvVarWeightOutput() const { return *invVarWeightOutput; }
  int32_t getStartingSuffix() const { return ivStartingSuffix; }
  int32_t getLastExplanatory() const { return ivLastExplanatory; }
  int32_t getResidState() const { return ivResidState; }
  QELAXFieldNameMap* getFieldNameMap() const { return ivFieldNameMapPtr; }

 private:
  // Registers an input with a new sub-model through the model's map.
  void addSubModelInput(QELAXModel& model, QELAXField* field, int32_t usage, QELAX_ENV_DECL) const;
  // Registers the first target (1) and the weights (5, 6) with a sub-model.
  void addTargetAndWeights(QELAXModel& model, QELAX_ENV_DECL) const;
  // The first target (null without one).
  QELAXField* firstTarget() const {
    return ivTargetFields.getSize() > 0 ? ivTargetFields[1].getField() : nullptr;
  }
  // The checks of a model read from a stream.
  void checkStreamedModel() const;

  void copyFromPrimitive(const QELAXTransRegResidualModel& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  // Takes the reader's map when none is set, then the checks.
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXXformPairVec ivXformFeatureVec;
  QELAXObjPtr<QELAXModel> ivFeatureRegressionPtr;
  // Reserved for inverse-variance weight outputs: stays empty and is never
  // written; a stream may bring it.
  QELAXLocal<QELAXModelOutputs> invVarWeightOutput;
  int32_t ivStartingSuffix;
  int32_t ivLastExplanatory;
  int32_t ivResidState;
  // Not serialized, not owned.
  QELAXFieldNameMap* ivFieldNameMapPtr;
};

#endif
