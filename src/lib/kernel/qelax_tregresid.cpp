// The transform-regression residual model and its transform pairs: the
// batches of feature transforms under the memory budget, the feature
// regression on their predictions, the model operations that forward to
// the regression, pruning, field correlations, and the stream forms with
// their checks.
#include "qelax_tregresid.h"

#include "qelax_error.h"
#include "qelax_featurexform.h"
#include "qelax_field.h"
#include "qelax_fieldcorr.h"
#include "qelax_fieldio.h"
#include "qelax_fieldsused.h"
#include "qelax_heap.h"
#include "qelax_linregmodel.h"
#include "qelax_modelinput.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_resultfield.h"
#include "qelax_splitest.h"

QELAX_OBJECT_IMPLEMENT(QELAXXformModelOutputPair)
QELAX_DEFINE_MEMBER_KEY(QELAXXformModelOutputPair, ivRankingScore, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXXformModelOutputPair, ivRankingScore)

QELAX_OBJECT_IMPLEMENT(QELAXTransRegResidualModel)
QELAX_DEFINE_MEMBER_KEY(QELAXTransRegResidualModel, ivXformFeatureVec, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXTransRegResidualModel, ivFeatureRegressionPtr, 2)
QELAX_DEFINE_NAMED_MEMBER_KEY(QELAXTransRegResidualModel, invVarWeightOutput,
                              "invVarWeightOutput", 3)
QELAX_DEFINE_MEMBER_KEY(QELAXTransRegResidualModel, ivStartingSuffix, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXTransRegResidualModel, ivLastExplanatory, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXTransRegResidualModel, ivResidState, 6)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXTransRegResidualModel, ivResidState)

// ---------------------------------------------------------------------------
// QELAXXformModelOutputPair
// ---------------------------------------------------------------------------

void QELAXXformModelOutputPair::reset(QELAX_ENV_DECL) {
  ivRankingScore = 0.0;
  QELAXModelOutputPair::reset(QELAX_ENV);
}

QELAXFeatureTransform* QELAXXformModelOutputPair::getTransform() const {
  // Every pair's model is a transform: the residual model makes them so and
  // checks the ones a stream brings.
  return static_cast<QELAXFeatureTransform*>(getModel());
}

QELAXField* QELAXXformModelOutputPair::getPredictionField(const QELAXField* target) const {
  return getOutputs().findResultField(target, QELAXModelResultField::kPredicted, qelaxEmptyStr);
}

void QELAXXformModelOutputPair::copyFromPrimitive(const QELAXXformModelOutputPair& other,
                                                  QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivRankingScore = other.ivRankingScore;
}

void QELAXXformModelOutputPair::transferFromPrimitive(QELAXXformModelOutputPair& other,
                                                      QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  ivRankingScore = other.ivRankingScore;
  other.ivRankingScore = 0.0;
}

void QELAXXformModelOutputPair::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivRankingScoreKey(), ivRankingScore, QELAX_ENV);
}

void QELAXXformModelOutputPair::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivRankingScoreKey(), ivRankingScore, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXTransRegResidualModel: life cycle
// ---------------------------------------------------------------------------

QELAXTransRegResidualModel::QELAXTransRegResidualModel()
    : ivStartingSuffix(0), ivLastExplanatory(0), ivResidState(kIdle), ivFieldNameMapPtr(nullptr) {}

QELAXTransRegResidualModel::~QELAXTransRegResidualModel() {
  if (ivXformFeatureVec.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    ivXformFeatureVec.deleteMemory(env);
  }
}

void QELAXTransRegResidualModel::reset(QELAX_ENV_DECL) {
  ivXformFeatureVec.deleteMemory(QELAX_ENV);
  ivFeatureRegressionPtr.reset(QELAX_ENV);
  // Emptied rather than destroyed in place, so that a model used after its
  // reset still finds valid outputs.
  invVarWeightOutput->reset(QELAX_ENV);
  ivFieldNameMapPtr = nullptr;
  ivStartingSuffix = 0;
  ivLastExplanatory = 0;
  ivResidState = kIdle;
  QELAXModel::reset(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Data-scan operations
// ---------------------------------------------------------------------------

void QELAXTransRegResidualModel::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXModel::merge(other, QELAX_ENV);
  QELAX_NEVER_REACHED();
}

void QELAXTransRegResidualModel::writeSubScanResults(QELAXObjWriter& writer,
                                                     const QELAXMemberKey& key,
                                                     QELAX_ENV_DECL) const {
  QELAXModel::writeSubScanResults(writer, key, QELAX_ENV);
  for (int32_t i = ivXformFeatureVec.getSize(); i >= 1; --i) {
    const QELAXModel* transform = ivXformFeatureVec[i].getModel();
    if (transform != nullptr) transform->writeScanResult(writer, key, QELAX_ENV);
  }
  if (ivFeatureRegressionPtr.get() != nullptr) {
    ivFeatureRegressionPtr->writeScanResult(writer, key, QELAX_ENV);
  }
}

QELAXRecordUpdateFunc QELAXTransRegResidualModel::getRecordUpdateFunction() const {
  switch (ivResidState) {
    case kTrainingTransforms:
      return &QELAXTransRegResidualModel::updateTransforms;
    case kTrainingRegression:
      return &QELAXTransRegResidualModel::updateRegression;
    default:
      return nullptr;
  }
}

QELAXChannelUpdateFunc QELAXTransRegResidualModel::getChannelUpdateFunction() const {
  switch (ivResidState) {
    case kTrainingTransforms:
      return &QELAXTransRegResidualModel::updateTransformsChannel;
    case kTrainingRegression:
      return &QELAXTransRegResidualModel::updateRegressionChannel;
    default:
      return nullptr;
  }
}

void QELAXTransRegResidualModel::updateTransforms(QELAXDataScan* scan, int32_t recordChannel,
                                                  QELAX_ENV_DECL) {
  QELAXTransRegResidualModel& m = *static_cast<QELAXTransRegResidualModel*>(scan);
  // The batch in training is the last pairs; the walk stops at the first
  // trained one.
  for (int32_t i = m.ivXformFeatureVec.getSize(); i >= 1; --i) {
    QELAXModel* transform = m.ivXformFeatureVec[i].getModel();
    if (!transform->isScanning()) break;
    transform->runCachedRecordUpdate(recordChannel, QELAX_ENV);
  }
}

void QELAXTransRegResidualModel::updateTransformsChannel(QELAXDataScan* scan, int32_t channel,
                                                         int32_t recordChannel, QELAX_ENV_DECL) {
  QELAXTransRegResidualModel& m = *static_cast<QELAXTransRegResidualModel*>(scan);
  for (int32_t i = m.ivXformFeatureVec.getSize(); i >= 1; --i) {
    QELAXModel* transform = m.ivXformFeatureVec[i].getModel();
    if (!transform->isScanning()) break;
    transform->runCachedChannelUpdate(channel, recordChannel, QELAX_ENV);
  }
}

void QELAXTransRegResidualModel::updateRegression(QELAXDataScan* scan, int32_t recordChannel,
                                                  QELAX_ENV_DECL) {
  QELAXTransRegResidualModel& m = *static_cast<QELAXTransRegResidualModel*>(scan);
  // The prediction fields first hold the record's transformed values.
  for (int32_t i = m.ivXformFeatureVec.getSize(); i >= 1; --i) {
    m.ivXformFeatureVec[i].getModel()->computeOutputs(QELAX_ENV);
  }
  m.ivFeatureRegressionPtr->runCachedRecordUpdate(recordChannel, QELAX_ENV);
}

void QELAXTransRegResidualModel::updateRegressionChannel(QELAXDataScan* scan, int32_t channel,
                                                         int32_t recordChannel, QELAX_ENV_DECL) {
  QELAXTransRegResidualModel& m = *static_cast<QELAXTransRegResidualModel*>(scan);
  for (int32_t i = m.ivXformFeatureVec.getSize(); i >= 1; --i) {
    m.ivXformFeatureVec[i].getModel()->computeChannelOutput(channel, QELAX_ENV);
  }
  m.ivFeatureRegressionPtr->runCachedChannelUpdate(channel, recordChannel, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Model operations
// ---------------------------------------------------------------------------

void QELAXTransRegResidualModel::setModelParameter(int32_t parameter) {
  QELAXModel::setModelParameter(parameter);
  ivStartingSuffix = parameter;
}

void QELAXTransRegResidualModel::createOutputFieldsPrimitive(QELAXModelOutputs& outputs,
                                                             QELAX_ENV_DECL) {
  QELAXModel::createOutputFieldsPrimitive(outputs, QELAX_ENV);
  QELAX_ASSERT_CAUSE(ivFeatureRegressionPtr.get() != 0,
                     "A residual model without its feature regression has no outputs");
  ivFeatureRegressionPtr->createOutputFieldsPrimitive(outputs, QELAX_ENV);
}

void QELAXTransRegResidualModel::exportOutputFieldsPrimitive(QELAXExportedOutputs& exported,
                                                             QELAX_ENV_DECL) {
  QELAXModel::exportOutputFieldsPrimitive(exported, QELAX_ENV);
  QELAX_ASSERT_CAUSE(ivFeatureRegressionPtr.get() != 0,
                     "A residual model without its feature regression has no outputs");
  ivFeatureRegressionPtr->exportOutputFieldsPrimitive(exported, QELAX_ENV);
}

void QELAXTransRegResidualModel::clearInputFields(QELAX_ENV_DECL) {
  QELAXModel::clearInputFields(QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

bool QELAXTransRegResidualModel::mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) {
  QELAXModel::mergeModelPrimitive(other, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXTransRegResidualModel::setFieldNameMap(QELAXFieldNameMap* fieldNameMap) {
  ivFieldNameMapPtr = fieldNameMap;
  invVarWeightOutput->setFieldNameMap(fieldNameMap);
}

bool QELAXTransRegResidualModel::setMiningModePrimitive(int32_t mode, QELAXModel*,
                                                        const QELAXModelInput*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_CHECK_TRANSFORM_MODE(mode, "Invalid mining mode");
  ivResidState = kIdle;
  return true;
}

bool QELAXTransRegResidualModel::hasEnoughData() const { QELAX_NOT_IMPLEMENTED(); }

double QELAXTransRegResidualModel::getMaxDegreesOfFreedom() const { QELAX_NOT_IMPLEMENTED(); }

void QELAXTransRegResidualModel::getModelScores(QELAXArray<QELAXModelScores>& scores,
                                                QELAX_ENV_DECL) const {
  if (ivFeatureRegressionPtr.get() != nullptr)
    ivFeatureRegressionPtr->getModelScores(scores, QELAX_ENV);
}

double QELAXTransRegResidualModel::getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const {
  const QELAXModel* regression = ivFeatureRegressionPtr.get();
  return regression != nullptr ? regression->getScoreFit(scoreChannel, QELAX_ENV) : 0.0;
}

double QELAXTransRegResidualModel::getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const {
  const QELAXModel* regression = ivFeatureRegressionPtr.get();
  return regression != nullptr ? regression->getScorePoints(scoreChannel, QELAX_ENV) : 0.0;
}

bool QELAXTransRegResidualModel::isConstantModel(QELAX_ENV_DECL) const {
  const QELAXModel* regression = ivFeatureRegressionPtr.get();
  return regression == nullptr || regression->isConstantModel(QELAX_ENV);
}

void QELAXTransRegResidualModel::selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) {
  if (ivFeatureRegressionPtr.get() != nullptr)
    ivFeatureRegressionPtr->selectModel(candidate, QELAX_ENV);
}

void QELAXTransRegResidualModel::releaseTrainingDataPrimitive(QELAX_ENV_DECL) {
  if (ivFeatureRegressionPtr.get() != nullptr)
    ivFeatureRegressionPtr->releaseTrainingData(QELAX_ENV);
  for (int32_t i = ivXformFeatureVec.getSize(); i >= 1; --i) {
    ivXformFeatureVec[i].getModel()->releaseTrainingData(QELAX_ENV);
  }
}

void QELAXTransRegResidualModel::pruneInputsPrimitive(QELAX_ENV_DECL) {
  QELAXModel* regression = ivFeatureRegressionPtr.get();
  // Without a regression nothing tells which transforms are used.
  if (regression == nullptr) return;
  regression->pruneInputFields(QELAX_ENV);
  QELAXLocal<QELAXModelFieldsUsed> used;
  regression->getFieldsUsed(*used, QELAX_ENV);
  const QELAXField* target = firstTarget();
  for (int32_t i = ivXformFeatureVec.getSize(); i >= 1; --i) {
    QELAXXformModelOutputPair& pair = ivXformFeatureVec[i];
    QELAXField* prediction = pair.getPredictionField(target);
    if (prediction != nullptr && used->indexOf(prediction) > 0) {
      pair.getModel()->pruneInputFields(QELAX_ENV);
    } else {
      // The pair's outputs leave the map with it.
      ivXformFeatureVec.remove(i, QELAX_ENV);
    }
  }
  used.reset(QELAX_ENV);
  // The model base drops the explanatory inputs the model no longer uses
  // next. A batch position past all inputs must stay past the ones kept, or
  // the pruned model could not be read back from a stream (the batch
  // position of a stream is checked against the inputs).
  QELAXLocal<QELAXModelFieldsUsed> kept;
  getFieldsUsed(*kept, QELAX_ENV);
  int32_t numKept = 0;
  for (int32_t i = ivExplanatoryFields.getSize(); i >= 1; --i) {
    if (kept->indexOf(ivExplanatoryFields[i].getField()) > 0) ++numKept;
  }
  kept.reset(QELAX_ENV);
  if (ivLastExplanatory > numKept + 1) ivLastExplanatory = numKept + 1;
}

void QELAXTransRegResidualModel::computeOutputs(QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(ivFeatureRegressionPtr.get() != 0,
                     "A residual model without its feature regression has no outputs");
  for (int32_t i = ivXformFeatureVec.getSize(); i >= 1; --i) {
    ivXformFeatureVec[i].getModel()->computeOutputs(QELAX_ENV);
  }
  ivFeatureRegressionPtr->computeOutputs(QELAX_ENV);
}

void QELAXTransRegResidualModel::computeChannelOutput(int32_t channel, QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(ivFeatureRegressionPtr.get() != 0,
                     "A residual model without its feature regression has no outputs");
  for (int32_t i = ivXformFeatureVec.getSize(); i >= 1; --i) {
    ivXformFeatureVec[i].getModel()->computeChannelOutput(channel, QELAX_ENV);
  }
  ivFeatureRegressionPtr->computeChannelOutput(channel, QELAX_ENV);
}

void QELAXTransRegResidualModel::getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed,
                                               QELAX_ENV_DECL) const {
  const QELAXModel* regression = ivFeatureRegressionPtr.get();
  if (regression == nullptr) return;
  regression->getFieldsUsed(fieldsUsed, QELAX_ENV);
  const QELAXField* target = firstTarget();
  for (int32_t i = ivXformFeatureVec.getSize(); i >= 1; --i) {
    const QELAXXformModelOutputPair& pair = ivXformFeatureVec[i];
    QELAXField* prediction = pair.getPredictionField(target);
    if (prediction != nullptr && fieldsUsed.indexOf(prediction) > 0) {
      pair.getModel()->getFieldsUsed(fieldsUsed, QELAX_ENV);
    }
  }
}

bool QELAXTransRegResidualModel::inputFieldAdded(QELAXField* field, int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (field != nullptr) field->setSampleFlag(1);
  return true;
}

// ---------------------------------------------------------------------------
// Training
// ---------------------------------------------------------------------------

void QELAXTransRegResidualModel::addSubModelInput(QELAXModel& model, QELAXField* field,
                                                  int32_t usage, QELAX_ENV_DECL) const {
  model.addInputField(field, usage, ivFieldNameMapPtr, QELAX_ENV);
}

void QELAXTransRegResidualModel::addTargetAndWeights(QELAXModel& model, QELAX_ENV_DECL) const {
  addSubModelInput(model, firstTarget(), QELAXModelInput::kTarget, QELAX_ENV);
  if (ivCaseWeightFieldPtr != nullptr)
    addSubModelInput(model, ivCaseWeightFieldPtr, QELAXModelInput::kCaseWeight, QELAX_ENV);
  if (ivInvVarWeightFieldPtr != nullptr)
    addSubModelInput(model, ivInvVarWeightFieldPtr, QELAXModelInput::kInvVarWeight, QELAX_ENV);
}

bool QELAXTransRegResidualModel::beginDataScanPrimitive(QELAX_ENV_DECL) {
  QELAX_CHECK_TRANSFORM_MODE(ivModelState, "Invalid model state");
  // Every sub-model is fitted to the first target.
  QELAX_ASSERT_CAUSE(ivTargetFields.getSize() > 0,
                     "A residual model needs a target field before its scan begins");
  ivXformFeatureVec.setSize(0, QELAX_ENV);
  ivFeatureRegressionPtr.reset(QELAX_ENV);
  ivLastExplanatory = 0;
  ivResidState = kTrainingTransforms;
  if (addTransformBatch(QELAX_ENV)) return true;
  // No splittable input: the regression on the raw inputs is all.
  ivResidState = kTrainingRegression;
  if (!buildFeatureRegression(QELAX_ENV)) QELAX_NEVER_REACHED();
  return true;
}

bool QELAXTransRegResidualModel::addTransformBatch(QELAX_ENV_DECL) {
  QELAX_CHECK_TRANSFORM_MODE(getMiningMode(), "Invalid model state");
  const int32_t numInputs = ivExplanatoryFields.getSize();
  if (ivLastExplanatory >= numInputs) return false;

  // Best (lowest) score first, so that memory pressure drops the worst.
  if (ivXformFeatureVec.getSize() > 1) {
    // With the pairs' order as heap order the largest score rises to the
    // top and goes to the end: the sort ends ascending.
    QELAXHeap<QELAXXformModelOutputPair>::heapSort(
        ivXformFeatureVec, &QELAXXformModelOutputPair::lessByRankingScore, QELAX_ENV);
  }
  int32_t earlier = ivXformFeatureVec.getSize();
  const int32_t keep = (earlier + 1) / 2 > 1 ? (earlier + 1) / 2 : 1;

  bool started = false;
  for (++ivLastExplanatory; ivLastExplanatory <= numInputs; ++ivLastExplanatory) {
    QELAXField* field = ivExplanatoryFields[ivLastExplanatory].getField();
    const int32_t usage = ivExplanatoryFields[ivLastExplanatory].getUsage();
    if (!QELAXModelInput::isExplanatoryUsage(usage) || !QELAXSplitTest::isSplittable(field)) continue;

    QELAXObjPtr<QELAXModel> made;
    QELAX_NEW_OBJECT(QELAXFeatureTransform, made, QELAX_ENV);
    QELAXFeatureTransform& transform = static_cast<QELAXFeatureTransform&>(*made);
    transform.setSplitField(field);
    // A computed input comes in with the extra inputs below.
    if (usage != QELAXModelInput::kComputedExplanatory) {
      addSubModelInput(transform, field, usage, QELAX_ENV);
    }
    for (int32_t j = 1; j <= numInputs; ++j) {
      if (ivExplanatoryFields[j].getUsage() == QELAXModelInput::kComputedExplanatory) {
        addSubModelInput(transform, ivExplanatoryFields[j].getField(),
                         QELAXModelInput::kComputedExplanatory, QELAX_ENV);
      }
    }
    addTargetAndWeights(transform, QELAX_ENV);
    if (!transform.setMiningMode(BestModelTrainDataOnly, QELAX_ENV)) QELAX_NEVER_REACHED();
    if (!transform.beginDataScan(QELAX_ENV)) QELAX_NEVER_REACHED();

    const int32_t i = ivXformFeatureVec.getSize() + 1;
    ivXformFeatureVec.autoExtend(i, QELAX_ENV);
    ivXformFeatureVec[i].setModelPtr(made, QELAX_ENV);
    started = true;

    if (isMemoryLimitExceeded(QELAX_ENV)) {
      // The worst of the earlier batches go first; the running batch
      // stays whole.
      while (earlier > keep) {
        ivXformFeatureVec.remove(earlier, QELAX_ENV);
        --earlier;
        if (!isMemoryLimitExceeded(QELAX_ENV)) break;
      }
      // Still over the limit: the batch ends at this input.
      if (isMemoryLimitExceeded(QELAX_ENV)) return started;
    }
  }
  return started;
}

bool QELAXTransRegResidualModel::endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) {
  switch (ivResidState) {
    case kTrainingTransforms: {
      bool finished = true;
      for (int32_t i = ivXformFeatureVec.getSize(); i >= 1; --i) {
        QELAXXformModelOutputPair& pair = ivXformFeatureVec[i];
        QELAXModel* transform = pair.getModel();
        if (!transform->isScanning()) continue;
        if (transform->endDataScan(flag, QELAX_ENV)) {
          pair.setRankingScore(transform->getScoreFit(1, QELAX_ENV));
        } else {
          finished = false;
        }
      }
      if (!finished) return false;
      if (addTransformBatch(QELAX_ENV)) return false;
      ivResidState = kTrainingRegression;
      return !buildFeatureRegression(QELAX_ENV);
    }
    case kTrainingRegression:
      if (!ivFeatureRegressionPtr->endDataScan(flag, QELAX_ENV)) return false;
      ivResidState = kTrained;
      return true;
    default:
      QELAX_NEVER_REACHED();
  }
}

void QELAXTransRegResidualModel::bindFeatureOutputs(QELAX_ENV_DECL) {
  const int32_t n = ivXformFeatureVec.getSize();
  for (int32_t i = 1; i <= n; ++i) {
    QELAXXformModelOutputPair& pair = ivXformFeatureVec[i];
    pair.getOutputs().setFieldNameMap(ivFieldNameMapPtr);
    pair.getOutputs().setStartingSuffix(i);
    pair.createOutputFields(QELAX_ENV);
  }
}

bool QELAXTransRegResidualModel::buildFeatureRegression(QELAX_ENV_DECL) {
  QELAX_CHECK_TRANSFORM_MODE(getMiningMode(), "Invalid model state");
  bindFeatureOutputs(QELAX_ENV);
  ivFeatureRegressionPtr.reset(QELAX_ENV);
  QELAX_NEW_OBJECT(QELAXLinRegModel, ivFeatureRegressionPtr, QELAX_ENV);
  QELAXModel& regression = *ivFeatureRegressionPtr;
  const int32_t n = ivXformFeatureVec.getSize();
  if (n > 0) {
    const QELAXField* target = firstTarget();
    for (int32_t i = n; i >= 1; --i) {
      QELAXField* prediction = ivXformFeatureVec[i].getPredictionField(target);
      QELAX_ASSERT_CAUSE(prediction != 0, "A feature transform made no prediction field");
      addSubModelInput(regression, prediction, QELAXModelInput::kComputedExplanatory, QELAX_ENV);
    }
  } else {
    for (int32_t i = ivExplanatoryFields.getSize(); i >= 1; --i) {
      addSubModelInput(regression, ivExplanatoryFields[i].getField(),
                       ivExplanatoryFields[i].getUsage(), QELAX_ENV);
    }
  }
  addTargetAndWeights(regression, QELAX_ENV);
  if (!regression.setMiningMode(getMiningMode(), QELAX_ENV)) QELAX_NEVER_REACHED();
  return regression.beginDataScan(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Field correlations
// ---------------------------------------------------------------------------

void QELAXTransRegResidualModel::fillFieldCorrelations(QELAXFieldCorrelations& correlations,
                                                       QELAX_ENV_DECL) const {
  correlations.clear(QELAX_ENV);
  const QELAXModel* regression = ivFeatureRegressionPtr.get();
  if (regression == nullptr || !regression->isKindOf(QELAXLinRegModel::classTypeName())) return;
  const QELAXLinRegModel& linreg = static_cast<const QELAXLinRegModel&>(*regression);
  const int32_t n = ivXformFeatureVec.getSize();
  if (n == 0) {
    linreg.fillFieldCorrelations(correlations, QELAX_ENV);
    return;
  }

  // The regression's correlations over the prediction fields and the
  // target; each prediction field is then named by its split field.
  QELAXLocal<QELAXFieldCorrelations> transformed;
  linreg.fillFieldCorrelations(*transformed, QELAX_ENV);
  const int32_t last = transformed->getNumFields();
  if (last == 0) {
    transformed.reset(QELAX_ENV);
    return;
  }
  // position[p]: the position in transformed of the field at position p.
  QELAXArray<int32_t> position;
  const QELAXField* target = firstTarget();
  for (int32_t i = n; i >= 1; --i) {
    const QELAXXformModelOutputPair& pair = ivXformFeatureVec[i];
    const QELAXField* prediction = pair.getPredictionField(target);
    if (prediction == nullptr) continue;
    const int32_t from = transformed->getFieldIndex(prediction->getName());
    if (from == 0) continue;
    const QELAXFeatureTransform* transform = pair.getTransform();
    if (transform->getSplitField() == nullptr || transform->isConstantModel(QELAX_ENV)) continue;
    const int32_t p = correlations.addField(transform->getSplitField()->getName(), QELAX_ENV);
    if (p > position.getSize()) position.setSize(p, QELAX_ENV);
    position[p] = from;
  }
  const int32_t p = correlations.addField(transformed->getFieldName(last), QELAX_ENV);
  if (p > position.getSize()) position.setSize(p, QELAX_ENV);
  position[p] = last;

  correlations.resetCorrelations(QELAX_ENV);
  const int32_t m = correlations.getNumFields();
  for (int32_t a = 1; a <= m; ++a) {
    for (int32_t b = 1; b <= a; ++b) {
      correlations.correlationAt(a, b) = transformed->correlationAt(position[a], position[b]);
    }
  }
  position.deleteMemory(QELAX_ENV);
  transformed.reset(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Copy and stream form
// ---------------------------------------------------------------------------

void QELAXTransRegResidualModel::copyFromPrimitive(const QELAXTransRegResidualModel& other,
                                                   QELAX_ENV_DECL) {
  if (&other == this) return;
  ivXformFeatureVec.copyFrom(other.ivXformFeatureVec, QELAX_ENV);
  ivFeatureRegressionPtr.copyFrom(other.ivFeatureRegressionPtr, QELAX_ENV);
  invVarWeightOutput->copyFrom(other.invVarWeightOutput.get(), QELAX_ENV);
  ivFieldNameMapPtr = other.ivFieldNameMapPtr;
  ivStartingSuffix = other.ivStartingSuffix;
  ivLastExplanatory = other.ivLastExplanatory;
  ivResidState = other.ivResidState;
}

void QELAXTransRegResidualModel::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivXformFeatureVecKey(), ivXformFeatureVec, QELAX_ENV);
  qelaxRead(reader, ivFeatureRegressionPtrKey(), ivFeatureRegressionPtr, QELAX_ENV);
  qelaxRead(reader, invVarWeightOutputKey(), *invVarWeightOutput, QELAX_ENV);
  qelaxRead(reader, ivStartingSuffixKey(), ivStartingSuffix, QELAX_ENV);
  qelaxRead(reader, ivLastExplanatoryKey(), ivLastExplanatory, QELAX_ENV);
  qelaxRead(reader, ivResidStateKey(), ivResidState, QELAX_ENV);
}

void QELAXTransRegResidualModel::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (ivFieldNameMapPtr == nullptr) ivFieldNameMapPtr = QELAXFieldNameMap::getBackPtr(reader);
  checkStreamedModel();
}

void QELAXTransRegResidualModel::checkStreamedModel() const {
  QELAX_ASSERT_CAUSE(ivResidState >= kIdle && ivResidState <= kTrained,
                     "Residual model read from a stream: an unknown training step");
  QELAX_ASSERT_CAUSE(ivLastExplanatory >= 0 &&
                         ivLastExplanatory <= ivExplanatoryFields.getSize() + 1,
                     "Residual model read from a stream: a batch position outside the inputs");
  // The routines and predictions use every pair's model as a transform.
  for (int32_t i = 1; i <= ivXformFeatureVec.getSize(); ++i) {
    const QELAXModel* model = ivXformFeatureVec[i].getModel();
    QELAX_ASSERT_CAUSE(model != 0 && model->isKindOf(QELAXFeatureTransform::classTypeName()),
                       "Residual model read from a stream: a pair without a feature transform");
  }
  if (!isScanning()) return;
  if (ivResidState == kTrainingTransforms) {
    QELAX_ASSERT_CAUSE(ivXformFeatureVec.getSize() > 0,
                       "Residual model read from a stream: a batch without transforms");
  } else if (ivResidState == kTrainingRegression) {
    QELAX_ASSERT_CAUSE(ivFeatureRegressionPtr.get() != 0,
                       "Residual model read from a stream: a regression step without the "
                       "regression");
    // Every transform predicts for the regression's records.
    for (int32_t i = 1; i <= ivXformFeatureVec.getSize(); ++i) {
      const QELAXFeatureTransform* transform = ivXformFeatureVec[i].getTransform();
      QELAX_ASSERT_CAUSE(transform->getNumSegmentModels() > 0,
                         "Residual model read from a stream: a transform without segments");
    }
  }
}

void QELAXTransRegResidualModel::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // Scan results carry no sub-models: they send their own.
  if (writer.getMode() != QELAXObjWriter::kModeScanResults) {
    qelaxWrite(writer, ivXformFeatureVecKey(), ivXformFeatureVec, QELAX_ENV);
    qelaxWrite(writer, ivFeatureRegressionPtrKey(), ivFeatureRegressionPtr, QELAX_ENV);
  }
  qelaxWrite(writer, ivStartingSuffixKey(), ivStartingSuffix, QELAX_ENV);
  qelaxWrite(writer, ivLastExplanatoryKey(), ivLastExplanatory, QELAX_ENV);
  qelaxWrite(writer, ivResidStateKey(), ivResidState, QELAX_ENV);
}
