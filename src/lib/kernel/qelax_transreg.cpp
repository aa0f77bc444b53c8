// Transform regression: the loss configuration, stage creation and wiring,
// the per-record routines, the stage loop with its scores, stopping rules
// and final selection, the model operations that forward to the stages,
// and the stream form with its checks.
#include "qelax_transreg.h"

#include <cfloat>
#include <cstring>

#include "qelax_ascstring.h"
#include "qelax_error.h"
#include "qelax_featurexform.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_lossfunction.h"
#include "qelax_modelinput.h"
#include "qelax_modeloutput.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_resultfield.h"
#include "qelax_tregresid.h"
#include "qelax_xmltag.h"

// The keys below are the ones readPrimitive and writePrimitive use. ivFieldNameMapPtr has none
// because the map is not streamed with the model; it is looked up through the reader instead.
QELAX_OBJECT_IMPLEMENT(QELAXTransformRegression)
QELAX_DEFINE_MEMBER_KEY(QELAXTransformRegression, ivGradBoostVec, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXTransformRegression, ivStageScoreVec, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXTransformRegression, ivOutputTransformVec, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXTransformRegression, ivLossId, 4)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXTransformRegression, ivLossId)

constexpr int32_t QELAXTransformRegression::cvMaxNumStages;
// The class holds the values; these definitions give the constants storage, which C++ before C++17
// needs wherever one is bound to a reference.
constexpr int32_t QELAXTransformRegression::cvStagePatience;

namespace {

// The cached routine of a scanning stage.
inline void updateScanningStage(QELAXGradBoostStage* stage, int32_t recordChannel, QELAX_ENV_DECL) {
  // Both tests are needed: an output transform's cell is empty during the first pass of its stage,
  // and of a stage and its transform one may finish passes earlier than the other.
  if (stage != nullptr && stage->isScanning()) {
    stage->runCachedRecordUpdate(recordChannel, QELAX_ENV);
  }
}

inline void updateScanningStageChannel(QELAXGradBoostStage* stage, int32_t channel,
                                       int32_t recordChannel, QELAX_ENV_DECL) {
  if (stage != nullptr && stage->isScanning()) {
    stage->runCachedChannelUpdate(channel, recordChannel, QELAX_ENV);
  }
}

// The whole string is the text (an embedded NUL does not end it early).
bool isWholeText(const AX2AscString& name, const char* text) {
  return name.length() == std::strlen(text) && name == text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

QELAXTransformRegression::QELAXTransformRegression() : ivLossId(0), ivFieldNameMapPtr(nullptr) {}

QELAXTransformRegression::~QELAXTransformRegression() {
  if (ivGradBoostVec.getCapacity() != 0 || ivOutputTransformVec.getCapacity() != 0 ||
      ivStageScoreVec.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    // The output transforms go before the stages, as in dropStages, because their inputs are the
    // stages' output fields. A destructor gets no environment from its caller, hence the null one.
    ivOutputTransformVec.deleteMemory(env);
    ivGradBoostVec.deleteMemory(env);
    ivStageScoreVec.deleteMemory(env);
  }
}

void QELAXTransformRegression::dropOutputTransforms(QELAX_ENV_DECL) {
  for (int32_t i = ivOutputTransformVec.getSize(); i >= 1; --i) {
    // Cells may be empty here: the first is never filled, since stage 1 gets no output transform.
    ivOutputTransformVec[i].reset(QELAX_ENV);
  }
  ivOutputTransformVec.deleteMemory(QELAX_ENV);
}

void QELAXTransformRegression::dropStages(QELAX_ENV_DECL) {
  // Later stages and the output transforms take earlier stages' output
  // fields as inputs: they go first.
  dropOutputTransforms(QELAX_ENV);
  for (int32_t i = ivGradBoostVec.getSize(); i >= 1; --i) ivGradBoostVec[i].reset(QELAX_ENV);
  ivGradBoostVec.deleteMemory(QELAX_ENV);
  ivStageScoreVec.deleteMemory(QELAX_ENV);
}

void QELAXTransformRegression::reset(QELAX_ENV_DECL) {
  // The stages were built on the target and explanatory fields and on the field name map, so they
  // go before the model lets go of those.
  dropStages(QELAX_ENV);
  ivFieldNameMapPtr = nullptr;
  ivLossId = 0;
  QELAXModel::reset(QELAX_ENV);
}

void QELAXTransformRegression::reportStageRefused(int32_t mode) {
  QELAX_CHECK_TRANSFORM_MODE(mode, "Invalid mining mode");
  // Stages accept both modes that pass the check.
  QELAX_NEVER_REACHED();
}

// ---------------------------------------------------------------------------
// Loss configuration
// ---------------------------------------------------------------------------

void QELAXTransformRegression::readLossFunction(QELAXXMLTag* parameters, QELAX_ENV_DECL) {
  // The name stays empty when there are no parameters or no such tag, and parseLossFunction then
  // picks its default.
  AX2AscString name;
  const QELAXSymbol path("LossFunction");
  if (parameters != nullptr && parameters->findTagByLongName(path, QELAX_ENV)) {
    const QELAXXMLTag* tag = parameters->getTagByLongName(path, QELAX_ENV);
    if (tag != nullptr) name = tag->getValue().text;
  }
  parseLossFunction(name);
}

void QELAXTransformRegression::parseLossFunction(const AX2AscString& name) {
  if (isWholeText(name, "Logistic")) {
    ivLossId = QELAXGradBoostStage::kLogisticLoss;
  } else if (isWholeText(name, "Poisson")) {
    ivLossId = QELAXGradBoostStage::kPoissonLoss;
  } else if (isWholeText(name, "SupportVector")) {
    ivLossId = QELAXGradBoostStage::kSupportVectorLoss;
  } else {
    // Any unrecognised text ends up here without a message, so a misspelt loss name trains with
    // loss id 1.
    ivLossId = 1;
  }
}

// ---------------------------------------------------------------------------
// Data-scan operations
// ---------------------------------------------------------------------------

void QELAXTransformRegression::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXModel::merge(other, QELAX_ENV);
  QELAX_NEVER_REACHED();
}

void QELAXTransformRegression::writeSubScanResults(QELAXObjWriter& writer,
                                                   const QELAXMemberKey& key,
                                                   QELAX_ENV_DECL) const {
  QELAXModel::writeSubScanResults(writer, key, QELAX_ENV);
  // Earlier stages are visited as well as the one in training, because they run output scans
  // during the same pass. A stage cell is expected to be filled, while a transform cell may be
  // empty and is tested below.
  for (int32_t i = ivGradBoostVec.getSize(); i >= 1; --i) {
    ivGradBoostVec[i]->writeScanResult(writer, key, QELAX_ENV);
  }
  for (int32_t i = ivOutputTransformVec.getSize(); i >= 1; --i) {
    const QELAXGradBoostStage* transform = ivOutputTransformVec[i].get();
    if (transform != nullptr) transform->writeScanResult(writer, key, QELAX_ENV);
  }
}

QELAXRecordUpdateFunc QELAXTransformRegression::getRecordUpdateFunction() const {
  // A state above kScanningOffset means that a data scan is running. Outside a scan there is no
  // routine to hand out, so callers have to expect null.
  if (ivModelState <= kScanningOffset) return nullptr;
  QELAX_CHECK_TRANSFORM_MODE(getMiningMode(), "Invalid mining mode");
  return &QELAXTransformRegression::updateStages;
}

QELAXChannelUpdateFunc QELAXTransformRegression::getChannelUpdateFunction() const {
  if (ivModelState <= kScanningOffset) return nullptr;
  QELAX_CHECK_TRANSFORM_MODE(getMiningMode(), "Invalid mining mode");
  return &QELAXTransformRegression::updateStagesChannel;
}

void QELAXTransformRegression::updateStages(QELAXDataScan* scan, int32_t recordChannel,
                                            QELAX_ENV_DECL) {
  // The cast holds because this routine is handed out by this class's getRecordUpdateFunction, for
  // a scan object of this class.
  QELAXTransformRegression& m = *static_cast<QELAXTransformRegression*>(scan);
  const int32_t n = m.ivGradBoostVec.getSize();
  if (n < 1) return;
  // Each finished stage reads the accumulated prediction of the one before.
  for (int32_t i = 1; i < n; ++i) m.ivGradBoostVec[i]->computeOutputs(QELAX_ENV);
  // With n = 3, stages 1 and 2 have just computed their outputs in that order, and only now can
  // stage 3 learn from the record. Its output transform follows, fed by the outputs of stages 1
  // and 2 and not by those of stage 3.
  updateScanningStage(m.ivGradBoostVec[n].get(), recordChannel, QELAX_ENV);
  if (n <= m.ivOutputTransformVec.getSize()) {
    updateScanningStage(m.ivOutputTransformVec[n].get(), recordChannel, QELAX_ENV);
  }
}

void QELAXTransformRegression::updateStagesChannel(QELAXDataScan* scan, int32_t channel,
                                                   int32_t recordChannel, QELAX_ENV_DECL) {
  QELAXTransformRegression& m = *static_cast<QELAXTransformRegression*>(scan);
  const int32_t n = m.ivGradBoostVec.getSize();
  if (n < 1) return;
  // The same path as in updateStages, limited to one channel; the ascending order matters here for
  // the same reason.
  for (int32_t i = 1; i < n; ++i) m.ivGradBoostVec[i]->computeChannelOutput(channel, QELAX_ENV);
  updateScanningStageChannel(m.ivGradBoostVec[n].get(), channel, recordChannel, QELAX_ENV);
  if (n <= m.ivOutputTransformVec.getSize()) {
    updateScanningStageChannel(m.ivOutputTransformVec[n].get(), channel, recordChannel, QELAX_ENV);
  }
}

// ---------------------------------------------------------------------------
// Model operations
// ---------------------------------------------------------------------------

void QELAXTransformRegression::createOutputFieldsPrimitive(QELAXModelOutputs& outputs,
                                                           QELAX_ENV_DECL) {
  QELAXModel::createOutputFieldsPrimitive(outputs, QELAX_ENV);
  // The last stage carries the accumulated prediction of the whole chain, so its output fields
  // stand for the model's. Without stages only the base class adds its part.
  QELAXGradBoostStage* last = lastStage();
  if (last != nullptr) last->createOutputFieldsPrimitive(outputs, QELAX_ENV);
}

void QELAXTransformRegression::exportOutputFieldsPrimitive(QELAXExportedOutputs& exported,
                                                           QELAX_ENV_DECL) {
  QELAXModel::exportOutputFieldsPrimitive(exported, QELAX_ENV);
  QELAXGradBoostStage* last = lastStage();
  if (last != nullptr) last->exportOutputFieldsPrimitive(exported, QELAX_ENV);
}

void QELAXTransformRegression::clearInputFields(QELAX_ENV_DECL) {
  QELAXModel::clearInputFields(QELAX_ENV);
  dropStages(QELAX_ENV);
}

bool QELAXTransformRegression::mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) {
  QELAXModel::mergeModelPrimitive(other, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXTransformRegression::setFieldNameMap(QELAXFieldNameMap* fieldNameMap) {
  // Only the pointer is kept and nothing here deletes the map, so it must outlive its use by the
  // model. It should be set before a data scan begins, because createStage passes it on with every
  // input field.
  ivFieldNameMapPtr = fieldNameMap;
}

bool QELAXTransformRegression::setMiningModePrimitive(int32_t mode, QELAXModel*,
                                                      const QELAXModelInput*, QELAX_ENV_DECL) {
  QELAX_CHECK_TRANSFORM_MODE(mode, "Invalid mining mode");
  // Existing stages were trained under the previous mode, so changing it discards them and
  // training starts afresh.
  dropStages(QELAX_ENV);
  return true;
}

bool QELAXTransformRegression::beginDataScanPrimitive(QELAX_ENV_DECL) {
  QELAX_CHECK_TRANSFORM_MODE(ivModelState, "Invalid mining mode");
  dropStages(QELAX_ENV);
  // The cells must exist before createStage runs, which takes the vector's size as the number of
  // the stage being made. Size 1 means no earlier stages and a start from the loss id. Transform
  // cell 1 stays empty for the whole training.
  ivGradBoostVec.setSize(1, QELAX_ENV);
  ivOutputTransformVec.setSize(1, QELAX_ENV);
  // Regular stages always train in mode 1; the model's mode decides only
  // how the output transforms are scored.
  QELAXObjPtr<QELAXGradBoostStage> first =
      createStage(QELAXTransRegResidualModel::classTypeName(), BestModelTrainDataOnly, QELAX_ENV);
  ivGradBoostVec[1].transferFrom(first, QELAX_ENV);
  return true;
}

bool QELAXTransformRegression::endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) {
  // Called at the end of every pass; false asks for another one. Stage 1 trains alone. From stage
  // 2 on, the end of the first pass adds an output transform, passes go on until stage and
  // transform are both done, and then the stage is scored and either a new stage is started or the
  // best one selected.
  const int32_t mode = getMiningMode();
  QELAX_CHECK_TRANSFORM_MODE(mode, "Invalid mining mode");
  const int32_t n = ivGradBoostVec.getSize();
  QELAXGradBoostStage& stage = *ivGradBoostVec[n];

  // The earlier stages close their output scans first, because the transform made below may split
  // on the distribution that this pass gathered for stage n - 1. With n = 1 there is nothing to
  // close.
  endOutputScans(n - 1, QELAX_ENV);
  bool done = true;
  if (stage.isScanning()) done = stage.endDataScan(flag, QELAX_ENV);
  QELAXGradBoostStage* transform = ivOutputTransformVec[n].get();
  if (transform != nullptr) {
    if (transform->isScanning()) {
      // Called in a statement of its own: inside the && expression it would be skipped whenever
      // the stage itself is not done, and the transform's pass would never be closed.
      const bool transformDone = transform->endDataScan(flag, QELAX_ENV);
      done = done && transformDone;
    }
  } else if (n > 1) {
    // The previous stage's accumulated prediction has its distribution
    // from the pass just made: the output transform can split on it.
    QELAXObjPtr<QELAXGradBoostStage> made =
        createStage(QELAXFeatureTransform::classTypeName(), mode, QELAX_ENV);
    ivOutputTransformVec[n].transferFrom(made, QELAX_ENV);
    // The new transform has not seen a record yet, so another pass is needed even if the stage is
    // finished; the isScanning tests keep a finished stage out of it. The local transform pointer
    // is still null, which is harmless only because this path returns below.
    done = false;
  }
  if (!done) {
    beginOutputScans(n - 1, QELAX_ENV);
    return false;
  }

  // Has to come before the stopping rules and selectBestStages, which read the scores. For stage 1
  // it stores nothing, as there is no transform to score.
  updateStageScore(QELAX_ENV);
  // The flag stops the adding of stages, but only at this point, once the current stage and its
  // transform have finished their passes.
  bool stop = flag != 0;
  // A constant stage found nothing left to explain. Stage 1 is exempt, so a constant first stage
  // is still followed by a second one, whose transform gives the first score.
  if (n >= 2 && stage.isConstantModel(QELAX_ENV)) stop = true;
  if (n >= cvMaxNumStages) stop = true;
  // With a patience of P, training stops once the newest stage is no clear improvement on any of
  // the P + 1 stages before it. As stageLag never exceeds n - 1, this cannot happen before stage P
  // + 3.
  if (stageLag() > cvStagePatience + 1) stop = true;

  if (transform != nullptr) {
    transform->releaseTrainingData(QELAX_ENV);
    transform->pruneInputFields(QELAX_ENV);
  }
  // The finished stage itself must stay, since updateStages calls its computeOutputs for every
  // record of the later passes; only its training data and unneeded inputs are given up.
  stage.releaseTrainingData(QELAX_ENV);
  stage.pruneInputFields(QELAX_ENV);

  if (stop) {
    selectBestStages(QELAX_ENV);
    return true;
  }
  // Both vectors grow before createStage, which counts the still empty last cell as the stage
  // being made. The new transform cell stays empty until the first pass of stage n + 1 has ended.
  ivGradBoostVec.setSize(n + 1, QELAX_ENV);
  ivOutputTransformVec.setSize(n + 1, QELAX_ENV);
  QELAXObjPtr<QELAXGradBoostStage> next =
      createStage(QELAXTransRegResidualModel::classTypeName(), BestModelTrainDataOnly, QELAX_ENV);
  ivGradBoostVec[n + 1].transferFrom(next, QELAX_ENV);
  // Stage n now counts among the earlier stages, so its output scan is opened with the others.
  beginOutputScans(n, QELAX_ENV);
  return false;
}

void QELAXTransformRegression::beginOutputScans(int32_t n, QELAX_ENV_DECL) {
  // Every range opened here is closed by endOutputScans at the next pass end. After a new stage
  // the vector has n + 1 cells, so the call there with size - 1 covers the same n stages.
  for (int32_t i = 1; i <= n; ++i) ivGradBoostVec[i]->beginOutputScan(QELAX_ENV);
}

void QELAXTransformRegression::endOutputScans(int32_t n, QELAX_ENV_DECL) {
  for (int32_t i = 1; i <= n; ++i) ivGradBoostVec[i]->endOutputScan(QELAX_ENV);
}

void QELAXTransformRegression::writeXMLOutputPrimitive(QELAXXMLTag*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

bool QELAXTransformRegression::hasEnoughData() const { QELAX_NOT_IMPLEMENTED(); }

double QELAXTransformRegression::getMaxDegreesOfFreedom() const { QELAX_NOT_IMPLEMENTED(); }

void QELAXTransformRegression::getModelScores(QELAXArray<QELAXModelScores>& scores,
                                              QELAX_ENV_DECL) const {
  const QELAXGradBoostStage* last = lastStage();
  if (last != nullptr) last->getModelScores(scores, QELAX_ENV);
}

double QELAXTransformRegression::getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const {
  const QELAXGradBoostStage* last = lastStage();
  // Zero is also what a model without stages reports, so it does not by itself mean a perfect fit.
  return last != nullptr ? last->getScoreFit(scoreChannel, QELAX_ENV) : 0.0;
}

double QELAXTransformRegression::getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const {
  const QELAXGradBoostStage* last = lastStage();
  return last != nullptr ? last->getScorePoints(scoreChannel, QELAX_ENV) : 0.0;
}

bool QELAXTransformRegression::isConstantModel(QELAX_ENV_DECL) const {
  const int32_t n = ivGradBoostVec.getSize();
  // Two or more stages count as not constant without being asked, and a model without any stage
  // counts as constant.
  if (n >= 2) return false;
  return n == 1 ? ivGradBoostVec[1]->isConstantModel(QELAX_ENV) : true;
}

void QELAXTransformRegression::selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) {
  QELAXGradBoostStage* last = lastStage();
  if (last != nullptr) last->selectModel(candidate, QELAX_ENV);
}

void QELAXTransformRegression::releaseTrainingDataPrimitive(QELAX_ENV_DECL) {
  for (int32_t i = ivGradBoostVec.getSize(); i >= 1; --i) {
    ivGradBoostVec[i]->releaseTrainingData(QELAX_ENV);
  }
  // From here on the model can only predict: the scores and output transforms that
  // endDataScanPrimitive and selectBestStages work from are gone, while the stages stay for
  // computeOutputs.
  ivStageScoreVec.deleteMemory(QELAX_ENV);
  dropOutputTransforms(QELAX_ENV);
}

void QELAXTransformRegression::pruneInputsPrimitive(QELAX_ENV_DECL) {
  for (int32_t i = ivGradBoostVec.getSize(); i >= 1; --i) {
    ivGradBoostVec[i]->pruneInputFields(QELAX_ENV);
  }
}

void QELAXTransformRegression::computeOutputs(QELAX_ENV_DECL) {
  const int32_t n = ivGradBoostVec.getSize();
  // All n stages run here, unlike in updateStages, where the last one is still in training. The
  // order must ascend, since each stage reads output fields that earlier ones have just filled.
  for (int32_t i = 1; i <= n; ++i) ivGradBoostVec[i]->computeOutputs(QELAX_ENV);
}

void QELAXTransformRegression::computeChannelOutput(int32_t channel, QELAX_ENV_DECL) {
  const int32_t n = ivGradBoostVec.getSize();
  for (int32_t i = 1; i <= n; ++i) ivGradBoostVec[i]->computeChannelOutput(channel, QELAX_ENV);
}

void QELAXTransformRegression::getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed,
                                             QELAX_ENV_DECL) const {
  for (int32_t i = ivGradBoostVec.getSize(); i >= 1; --i) {
    ivGradBoostVec[i]->getFieldsUsed(fieldsUsed, QELAX_ENV);
  }
}

bool QELAXTransformRegression::inputFieldAdded(QELAXField* field, int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (field != nullptr) field->setSampleFlag(1);
  return true;
}

// ---------------------------------------------------------------------------
// Stages
// ---------------------------------------------------------------------------

QELAXObjPtr<QELAXGradBoostStage> QELAXTransformRegression::createStage(
    const QELAXTypeName& residualModelType, int32_t mode, QELAX_ENV_DECL) {
  // The stages before the last cell are the earlier ones: for a new stage
  // the last cell is still empty, for an output transform it holds the
  // stage in training.
  const int32_t n = ivGradBoostVec.getSize();
  // With n = 4 the earlier stages are 1 to 3: the new object gets the residual predictions of all
  // three but the accumulated predictions of stages 3 and 2 only. With n = 1 both loops over
  // earlier stages are empty.
  QELAXObjPtr<QELAXGradBoostStage> made;
  QELAX_NEW_OBJECT(QELAXGradBoostStage, made, QELAX_ENV);
  QELAXGradBoostStage& stage = *made;
  QELAXFieldNameMap* map = ivFieldNameMapPtr;

  for (int32_t i = ivTargetFields.getSize(); i >= 1; --i) {
    stage.addInputField(ivTargetFields[i].getField(), QELAXModelInput::kTarget, map, QELAX_ENV);
  }
  // An output transform sees only the earlier stages' outputs.
  if (!residualModelType.sameType(QELAXFeatureTransform::classTypeName())) {
    for (int32_t i = ivExplanatoryFields.getSize(); i >= 1; --i) {
      stage.addInputField(ivExplanatoryFields[i].getField(), ivExplanatoryFields[i].getUsage(), map,
                          QELAX_ENV);
    }
  }
  // The residual predictions of every earlier stage: per output set its
  // last "Predicted_" field.
  for (int32_t i = n - 1; i >= 1; --i) {
    const QELAXLossFunction* loss = ivGradBoostVec[i]->getLossFunction();
    if (loss == nullptr) continue;
    for (int32_t k = loss->getNumResidualModelOutputs(); k >= 1; --k) {
      const QELAXModelOutputs& outputs = loss->getResidualModelOutputs(k);
      for (int32_t e = outputs.getNumResultFields(); e >= 1; --e) {
        const QELAXResultFieldOwner& entry = outputs.getResultField(e);
        // The search runs from the end, so the first match is the set's last prediction. The break
        // below applies even when that entry has no field; an earlier prediction of the same set
        // is not taken in its place.
        if (entry.getFeature() != QELAXModelResultField::kPredicted) continue;
        if (entry.getOutputField() != nullptr) {
          stage.addInputField(entry.getOutputField(), QELAXModelInput::kComputedExplanatory, map,
                              QELAX_ENV);
        }
        break;
      }
    }
  }
  // The accumulated predictions of the two newest earlier stages.
  for (int32_t i = n - 1; i >= 1 && i >= n - 2; --i) {
    // With n = 2 only stage 1 qualifies. Older accumulated predictions are left out, although the
    // residual predictions of those stages were added above.
    const QELAXLossFunction* loss = ivGradBoostVec[i]->getLossFunction();
    if (loss == nullptr) continue;
    const QELAXModelOutputs& current = loss->getCurrentUnnormalizedOutputs();
    for (int32_t e = current.getNumResultFields(); e >= 1; --e) {
      QELAXField* field = QELAXLossFunction::outputField(current, e);
      if (field != nullptr) {
        stage.addInputField(field, QELAXModelInput::kComputedExplanatory, map, QELAX_ENV);
      }
    }
  }
  if (ivCaseWeightFieldPtr != nullptr) {
    stage.addInputField(ivCaseWeightFieldPtr, QELAXModelInput::kCaseWeight, map, QELAX_ENV);
  }
  if (ivInvVarWeightFieldPtr != nullptr) {
    stage.addInputField(ivInvVarWeightFieldPtr, QELAXModelInput::kInvVarWeight, map, QELAX_ENV);
  }

  // Only the first stage starts from the loss id. Stage n and its output transform are both
  // initialised from stage n - 1, which makes the transform an alternative to stage n rather than
  // a successor.
  if (n <= 1) {
    stage.initWithLossId(map, ivLossId, residualModelType, QELAX_ENV);
  } else {
    stage.initFromPreviousStage(*ivGradBoostVec[n - 1], residualModelType, QELAX_ENV);
  }
  if (!stage.setMiningMode(mode, QELAX_ENV)) reportStageRefused(mode);
  // The stage is handed back already scanning, so the caller only has to put it into its cell
  // before the next pass.
  if (!stage.beginDataScan(QELAX_ENV)) reportStageRefused(mode);
  return made;
}

void QELAXTransformRegression::updateStageScore(QELAX_ENV_DECL) {
  const int32_t m = ivOutputTransformVec.getSize();
  if (m < 1 || ivOutputTransformVec[m].get() == nullptr) return;
  // The first growth is to size 2 and also creates cell 1, which never receives a score. That is
  // why stageLag and selectBestStages stop at 2.
  if (ivStageScoreVec.getSize() < m) ivStageScoreVec.setSize(m, QELAX_ENV);
  QELAXArray<QELAXModelScores> scores;
  ivOutputTransformVec[m]->getModelScores(scores, QELAX_ENV);
  if (scores.getSize() > 0) {
    const QELAXModelScores& first = scores[1];
    int32_t record = 0;
    // In mode 8 with 0 points in record 2 and 500 in record 1, record 1 is used. Other modes never
    // look at record 2, and record 0 remains when neither has points.
    if (getMiningMode() == 8 && first.getPts(2) > 0.0) {
      record = 2;
    } else if (first.getPts(1) > 0.0) {
      record = 1;
    }
    ivStageScoreVec[m] = first.getScore(record);
  }
  scores.deleteMemory(QELAX_ENV);
}

int32_t QELAXTransformRegression::stageLag() const {
  // Tells how many stages back the newest score is a clear improvement. If stage 6 clearly beats
  // stage 3 but neither 5 nor 4, the result is 3; a small value means that recent stages still
  // help.
  const int32_t n = ivStageScoreVec.getSize();
  if (n < 1) return n;
  const QELAXModelScore& newest = ivStageScoreVec[n];
  for (int32_t k = n - 1; k >= 2; --k) {
    const QELAXModelScore& earlier = ivStageScoreVec[k];
    // Two points on each side keep the divisor of the variance below at 2 or more. With fewer
    // points the comparison ends and the largest lag is returned.
    if (newest.ivPts < 2.0 || earlier.ivPts < 2.0) break;
    // Scores are compared per point and lower is better, so a negative d means that the newest
    // stage improved.
    const double d = newest.ivFit / newest.ivPts - earlier.ivFit / earlier.ivPts;
    // The pooled variance of a difference of two means. With 100 points each, ivFit 80 against 100
    // and ivVar 50 each, d is -0.2 and the variance 0.02 * 100 / 198, about 0.0101; d * d is 0.04,
    // so the gain exceeds one standard error and counts.
    const double variance = (1.0 / earlier.ivPts + 1.0 / newest.ivPts) *
                            (earlier.ivVar + newest.ivVar) / (earlier.ivPts + newest.ivPts - 2.0);
    if (d < 0.0 && d * d >= variance) return n - k;
  }
  // No earlier stage was clearly beaten, or there was none to compare with, as with n = 2, where
  // the loop does not run and the result is 1.
  return n - 1;
}

void QELAXTransformRegression::selectBestStages(QELAX_ENV_DECL) {
  const int32_t n = ivStageScoreVec.getSize();
  double best = DBL_MAX;
  // Stays 0 when no stage from 2 on has a score with points; the stages are then all kept as they
  // are.
  int32_t d = 0;
  // Raw sums, from the newest down: an equal sum keeps the later stage.
  for (int32_t i = n; i >= 2; --i) {
    const QELAXModelScore& score = ivStageScoreVec[i];
    // For sums of 120, 95 and 95 at stages 2, 3 and 4, stage 4 is taken first and stage 3 does not
    // replace it, because the comparison is strict.
    if (score.ivPts > 0.0 && best > score.ivFit) {
      best = score.ivFit;
      d = i;
    }
  }
  if (d > 1 && d <= ivGradBoostVec.getSize() && d <= ivOutputTransformVec.getSize() &&
      ivOutputTransformVec[d].get() != nullptr) {
    QELAXObjPtr<QELAXGradBoostStage> chosen;
    // Moved out first, since dropOutputTransforms would destroy it with the rest.
    chosen.transferFrom(ivOutputTransformVec[d], QELAX_ENV);
    dropOutputTransforms(QELAX_ENV);
    // Later stages take earlier ones' fields as inputs: the newest goes
    // first.
    for (int32_t i = ivGradBoostVec.getSize(); i >= d; --i) ivGradBoostVec[i].reset(QELAX_ENV);
    // With five stages and d = 3, stages 5, 4 and 3 have been reset and cells 1 to 3 remain, the
    // last one empty.
    ivGradBoostVec.setSize(d, QELAX_ENV);
    // The output transform takes the place of stage d. This works because it reads the outputs of
    // stages 1 to d - 1 only, and all of those are still there. Being the last stage, it now
    // supplies the model's outputs and scores.
    ivGradBoostVec[d].transferFrom(chosen, QELAX_ENV);
  }
  ivStageScoreVec.deleteMemory(QELAX_ENV);
  dropOutputTransforms(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Copy and stream form
// ---------------------------------------------------------------------------

void QELAXTransformRegression::copyFromPrimitive(const QELAXTransformRegression& other,
                                                 QELAX_ENV_DECL) {
  if (&other == this) return;
  ivGradBoostVec.copyFrom(other.ivGradBoostVec, QELAX_ENV);
  ivOutputTransformVec.copyFrom(other.ivOutputTransformVec, QELAX_ENV);
  ivStageScoreVec.copyFrom(other.ivStageScoreVec, QELAX_ENV);
  // The copy shares the other model's map rather than getting one of its own.
  ivFieldNameMapPtr = other.ivFieldNameMapPtr;
  ivLossId = other.ivLossId;
}

void QELAXTransformRegression::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // A map that was set before reading takes precedence over the one the reader offers.
  if (ivFieldNameMapPtr == nullptr) ivFieldNameMapPtr = QELAXFieldNameMap::getBackPtr(reader);
  // The members are read with the same keys and in the same sequence as writePrimitive writes
  // them; the two methods have to change together.
  qelaxRead(reader, ivGradBoostVecKey(), ivGradBoostVec, QELAX_ENV);
  qelaxRead(reader, ivStageScoreVecKey(), ivStageScoreVec, QELAX_ENV);
  qelaxRead(reader, ivOutputTransformVecKey(), ivOutputTransformVec, QELAX_ENV);
  qelaxRead(reader, ivLossIdKey(), ivLossId, QELAX_ENV);
}

void QELAXTransformRegression::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // Second attempt, for a reader that could not supply the map while the members were being read.
  if (ivFieldNameMapPtr == nullptr) ivFieldNameMapPtr = QELAXFieldNameMap::getBackPtr(reader);
  checkStreamedModel();
}

void QELAXTransformRegression::checkStreamedModel() const {
  const int32_t n = ivGradBoostVec.getSize();
  for (int32_t i = 1; i <= n; ++i) {
    // The record routines, computeOutputs and endDataScanPrimitive dereference every stage without
    // a null test, so an empty cell has to be caught here.
    QELAX_ASSERT_CAUSE(ivGradBoostVec[i].get() != 0,
                       "Transform regression read from a stream: a stage is missing");
  }
  QELAX_ASSERT_CAUSE(ivOutputTransformVec.getSize() <= n && ivStageScoreVec.getSize() <= n,
                     "Transform regression read from a stream: more scores or output transforms "
                     "than stages");
  if (ivModelState > kScanningOffset) {
    // endDataScanPrimitive indexes both vectors with the stage count and makes no size test of its
    // own. The last transform cell may still be empty, as it is during the first pass of a stage.
    QELAX_ASSERT_CAUSE(n > 0 && ivOutputTransformVec.getSize() == n,
                       "Transform regression read from a stream: a scanning model without its "
                       "stage in training");
  }
}

void QELAXTransformRegression::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // Scan results carry none of the model's own members: the stages' parts
  // send their own.
  if (writer.getMode() == QELAXObjWriter::kModeScanResults) return;
  qelaxWrite(writer, ivGradBoostVecKey(), ivGradBoostVec, QELAX_ENV);
  qelaxWrite(writer, ivStageScoreVecKey(), ivStageScoreVec, QELAX_ENV);
  qelaxWrite(writer, ivOutputTransformVecKey(), ivOutputTransformVec, QELAX_ENV);
  qelaxWrite(writer, ivLossIdKey(), ivLossId, QELAX_ENV);
}
