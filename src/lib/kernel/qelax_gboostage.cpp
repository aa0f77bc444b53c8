// The gradient-boosting stage: loss and residual-model set-up, the
// training steps by loss state, the per-record routines, the model
// operations that forward to the loss and the residual models, and the
// stream form with its checks.
#include "qelax_gboostage.h"

#include "qelax_error.h"
#include "qelax_featurexform.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_generalloss.h"
#include "qelax_losses.h"
#include "qelax_modelinput.h"
#include "qelax_modeloutput.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXGradBoostStage)
QELAX_DEFINE_MEMBER_KEY(QELAXGradBoostStage, ivLossFuncPtr, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXGradBoostStage, ivResidualModelVec, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXGradBoostStage, ivLossId, 3)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXGradBoostStage, ivLossId)

namespace {

// The line comes in as a parameter so that the message points at the caller; __LINE__ used in here
// would give the same line for each call.
void printInvalid(const char* message, int32_t line) {
  printLocatedMessage(message, __FILE__, line, "");
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

QELAXGradBoostStage::QELAXGradBoostStage() : ivLossId(0) {}

QELAXGradBoostStage::~QELAXGradBoostStage() {
  // After reset the vector has no capacity left and nothing remains to free. The null environment
  // stands in because a destructor receives none.
  if (ivResidualModelVec.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    ivResidualModelVec.deleteMemory(env);
  }
}

void QELAXGradBoostStage::reset(QELAX_ENV_DECL) {
  // The residual models name their inputs by the loss's fields: they go
  // first.
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i)
    ivResidualModelVec[i].reset(QELAX_ENV);
  ivResidualModelVec.deleteMemory(QELAX_ENV);
  ivLossFuncPtr.reset(QELAX_ENV);
  ivLossId = 0;
  QELAXModel::reset(QELAX_ENV);
}

// Gives the loss with its general-loss interface. It is the entry check of the operations that
// cannot work without a loss: they fail here with a clear cause and not on a null pointer.
// Operations that must also work on an empty stage, such as isConstantModel, test ivLossFuncPtr
// themselves.
QELAXGeneralLoss& QELAXGradBoostStage::generalLoss() const {
  QELAX_ASSERT_CAUSE(ivLossFuncPtr.get() != 0, "A boosting stage is used before it has a loss");
  // Every loss a stage takes is a general loss (setLoss and the stream
  // checks make sure).
  return static_cast<QELAXGeneralLoss&>(*ivLossFuncPtr);
}

// ---------------------------------------------------------------------------
// Data-scan operations
// ---------------------------------------------------------------------------

void QELAXGradBoostStage::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXModel::merge(other, QELAX_ENV);
  QELAX_NEVER_REACHED();
}

void QELAXGradBoostStage::writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                                              QELAX_ENV_DECL) const {
  QELAXModel::writeSubScanResults(writer, key, QELAX_ENV);
  // The stage adds nothing of its own between the base part and its parts: the loss goes first,
  // then the residual models from the last to the first. A missing loss or model is skipped and
  // leaves no mark, so both ends of the stream must have the same set-up.
  if (ivLossFuncPtr.get() != nullptr) ivLossFuncPtr->writeScanResult(writer, key, QELAX_ENV);
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    const QELAXModel* model = ivResidualModelVec[i].get();
    if (model != nullptr) model->writeScanResult(writer, key, QELAX_ENV);
  }
}

// Picks the per-record routine from the loss's state, which serves as the stage's phase: residual
// step, line search or output. The choice holds for one pass only, because endDataScanPrimitive
// can move the loss on to the next phase; the routine must then be fetched again. Outside a scan,
// and in an unexpected loss state, the result is null.
QELAXRecordUpdateFunc QELAXGradBoostStage::getRecordUpdateFunction() const {
  if (ivModelState <= kScanningOffset) return nullptr;
  switch (getLossState()) {
    case QELAXLossFunction::kResidualScan:
      return &QELAXGradBoostStage::updateResidualStep;
    case QELAXLossFunction::kLineSearch:
      return &QELAXGradBoostStage::updateLineSearchStep;
    case QELAXLossFunction::kOutputScan:
    case QELAXLossFunction::kOutputScanFinished:
      return &QELAXGradBoostStage::updateOutputStep;
    default:
      printInvalid("Invalid loss function state", __LINE__);
      return nullptr;
  }
}

// The per-channel counterpart of getRecordUpdateFunction. Its cases must stay the same as there,
// or a pass by channels would run another phase than a pass by records.
QELAXChannelUpdateFunc QELAXGradBoostStage::getChannelUpdateFunction() const {
  if (ivModelState <= kScanningOffset) return nullptr;
  switch (getLossState()) {
    case QELAXLossFunction::kResidualScan:
      return &QELAXGradBoostStage::updateResidualStepChannel;
    case QELAXLossFunction::kLineSearch:
      return &QELAXGradBoostStage::updateLineSearchStepChannel;
    case QELAXLossFunction::kOutputScan:
    case QELAXLossFunction::kOutputScanFinished:
      return &QELAXGradBoostStage::updateOutputStepChannel;
    default:
      printInvalid("Invalid loss function state", __LINE__);
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------

void QELAXGradBoostStage::updateResidualStep(QELAXDataScan* scan, int32_t recordChannel,
                                             QELAX_ENV_DECL) {
  QELAXGradBoostStage& s = *static_cast<QELAXGradBoostStage*>(scan);
  // The residuals come first: the models take the pseudo-residual fields as their targets and
  // would otherwise train on the values of the record before.
  s.generalLoss().computeResiduals(QELAX_ENV);
  for (int32_t i = s.ivResidualModelVec.getSize(); i >= 1; --i) {
    QELAXModel* model = s.ivResidualModelVec[i].get();
    // Residual models can finish in different passes. One that is no longer scanning has no update
    // to run and is left out.
    if (model->isScanning()) model->runCachedRecordUpdate(recordChannel, QELAX_ENV);
  }
}

void QELAXGradBoostStage::updateResidualStepChannel(QELAXDataScan* scan, int32_t channel,
                                                    int32_t recordChannel, QELAX_ENV_DECL) {
  QELAXGradBoostStage& s = *static_cast<QELAXGradBoostStage*>(scan);
  // Same order as in the record version, but only this channel's residual is computed before the
  // models see the channel.
  s.generalLoss().computeResidual(channel, QELAX_ENV);
  for (int32_t i = s.ivResidualModelVec.getSize(); i >= 1; --i) {
    QELAXModel* model = s.ivResidualModelVec[i].get();
    if (model->isScanning()) model->runCachedChannelUpdate(channel, recordChannel, QELAX_ENV);
  }
}

// In this phase the residual models no longer learn; they predict. Each record runs through three
// steps that build on each other: the loss computes the residuals, the models compute their
// outputs, and the loss takes the record into its line search. There is no isScanning test here,
// because every model's output is needed, whether or not its own training came to an end.
void QELAXGradBoostStage::updateLineSearchStep(QELAXDataScan* scan, int32_t recordChannel,
                                               QELAX_ENV_DECL) {
  QELAXGradBoostStage& s = *static_cast<QELAXGradBoostStage*>(scan);
  QELAXGeneralLoss& loss = s.generalLoss();
  loss.computeResiduals(QELAX_ENV);
  for (int32_t i = s.ivResidualModelVec.getSize(); i >= 1; --i) {
    s.ivResidualModelVec[i]->computeOutputs(QELAX_ENV);
  }
  loss.updateLineSearch(recordChannel, QELAX_ENV);
}

void QELAXGradBoostStage::updateLineSearchStepChannel(QELAXDataScan* scan, int32_t channel,
                                                      int32_t recordChannel, QELAX_ENV_DECL) {
  QELAXGradBoostStage& s = *static_cast<QELAXGradBoostStage*>(scan);
  QELAXGeneralLoss& loss = s.generalLoss();
  loss.computeResidual(channel, QELAX_ENV);
  for (int32_t i = s.ivResidualModelVec.getSize(); i >= 1; --i) {
    s.ivResidualModelVec[i]->computeChannelOutput(channel, QELAX_ENV);
  }
  // Must follow the loop, since the line search works on the outputs that the models have just
  // computed for this channel.
  loss.updateChannelLineSearch(channel, recordChannel, QELAX_ENV);
}

// An output pass trains nothing: each record just gets the stage's outputs, by the same route as
// in scoring. The record channel is therefore not used.
void QELAXGradBoostStage::updateOutputStep(QELAXDataScan* scan, int32_t, QELAX_ENV_DECL) {
  static_cast<QELAXGradBoostStage*>(scan)->computeOutputs(QELAX_ENV);
}

void QELAXGradBoostStage::updateOutputStepChannel(QELAXDataScan* scan, int32_t channel, int32_t,
                                                  QELAX_ENV_DECL) {
  static_cast<QELAXGradBoostStage*>(scan)->computeChannelOutput(channel, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Model operations
// ---------------------------------------------------------------------------

void QELAXGradBoostStage::createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) {
  QELAXModel::createOutputFieldsPrimitive(outputs, QELAX_ENV);
  // The base class creates the output fields first; only then can the loss bind its final outputs
  // to them.
  generalLoss().bindFinalOutputs(outputs, QELAX_ENV);
}

void QELAXGradBoostStage::exportOutputFieldsPrimitive(QELAXExportedOutputs& exported,
                                                      QELAX_ENV_DECL) {
  QELAXModel::exportOutputFieldsPrimitive(exported, QELAX_ENV);
  generalLoss().exportFinalOutputs(exported, QELAX_ENV);
}

void QELAXGradBoostStage::clearInputFields(QELAX_ENV_DECL) {
  QELAXModel::clearInputFields(QELAX_ENV);
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    if (ivResidualModelVec[i].get() != nullptr) ivResidualModelVec[i]->clearInputFields(QELAX_ENV);
  }
}

bool QELAXGradBoostStage::mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) {
  QELAXModel::mergeModelPrimitive(other, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

// Ignores the map on purpose of its interface: the stage keeps none itself. The map reaches the
// loss in initWithLossId or initWithLossType, and createResidualModels asks the loss for it.
void QELAXGradBoostStage::setFieldNameMap(QELAXFieldNameMap*) {}

bool QELAXGradBoostStage::setMiningModePrimitive(int32_t mode, QELAXModel* refModel,
                                                 const QELAXModelInput* modelInput,
                                                 QELAX_ENV_DECL) {
  QELAX_CHECK_TRANSFORM_MODE(mode, "Invalid mining mode");
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    QELAXModel* model = ivResidualModelVec[i].get();
    // A missing model or one that refuses the mode is fatal, so the stage cannot end up with
    // residual models in different modes and still report success.
    if (model == nullptr || !model->setMiningMode(mode, refModel, modelInput, QELAX_ENV)) {
      QELAX_NEVER_REACHED();
    }
  }
  return true;
}

bool QELAXGradBoostStage::beginDataScanPrimitive(QELAX_ENV_DECL) {
  QELAX_CHECK_TRANSFORM_MODE(ivModelState, "Invalid mining mode");
  // The residual step ends when a residual model is done: without one it
  // would never end.
  QELAX_ASSERT_CAUSE(ivResidualModelVec.getSize() > 0,
                     "A boosting stage without a target has no residual model to train");
  // The loss enters its residual phase before the models begin their scans, because its state
  // decides which update routine a pass gets and which branch endDataScanPrimitive takes.
  generalLoss().beginResidualScan(QELAX_ENV);
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    if (!ivResidualModelVec[i]->beginDataScan(QELAX_ENV)) QELAX_NEVER_REACHED();
  }
  return true;
}

// Ends one pass and returns true when the stage needs no further one. An example with two residual
// models: after pass 1 neither is done, so the result is false and the residual step goes on.
// After pass 2 one is done; the models are bound to the loss and the line search starts, which
// again gives false. Pass 3 is the line search, and finishLineSearch decides whether the stage is
// finished.
bool QELAXGradBoostStage::endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) {
  QELAX_CHECK_TRANSFORM_MODE(getMiningMode(), "Invalid mining mode");
  QELAXLossFunction& loss = generalLoss();
  switch (loss.getState()) {
    case QELAXLossFunction::kResidualScan: {
      loss.endResidualScan(QELAX_ENV);
      // Every scanning residual model ends its pass; one that is done ends
      // the residual step.
      bool oneDone = false;
      for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
        QELAXModel* model = ivResidualModelVec[i].get();
        if (model->isScanning() && model->endDataScan(flag, QELAX_ENV)) oneDone = true;
      }
      if (!oneDone) return false;
      // Reached as soon as a single model is done. The others stay as trained so far, since the
      // line search only uses their outputs. The loss must know the models before it can start the
      // search over them.
      loss.bindResidualModels(ivResidualModelVec, QELAX_ENV);
      // The sense is turned round: a line search that starts needs another pass, so the stage is
      // not done; if none starts, training ends here.
      return !loss.startLineSearch(QELAX_ENV);
    }
    case QELAXLossFunction::kLineSearch:
      return loss.finishLineSearch(flag, QELAX_ENV);
    default:
      // Passes are only handed out in states 1 and 3: a pass that ends in
      // another state has lost its way, and must not pass for a trained
      // stage.
      QELAX_REPORT_INVALID("Invalid loss function state");
  }
}

bool QELAXGradBoostStage::hasEnoughData() const { QELAX_NOT_IMPLEMENTED(); }

double QELAXGradBoostStage::getMaxDegreesOfFreedom() const { QELAX_NOT_IMPLEMENTED(); }

void QELAXGradBoostStage::getModelScores(QELAXArray<QELAXModelScores>& scores,
                                         QELAX_ENV_DECL) const {
  // The loss does not own the residual models, so they are handed over with each call. It is the
  // loss that turns their separate scores into the scores of the stage; getScoreFit and
  // getScorePoints work the same way for one channel.
  generalLoss().getResidualModelScores(scores, ivResidualModelVec, QELAX_ENV);
}

double QELAXGradBoostStage::getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const {
  return generalLoss().getResidualChannelStatistic(scoreChannel, ivResidualModelVec, QELAX_ENV);
}

double QELAXGradBoostStage::getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const {
  return generalLoss().getResidualChannelPoints(scoreChannel, ivResidualModelVec, QELAX_ENV);
}

bool QELAXGradBoostStage::isConstantModel(QELAX_ENV_DECL) const {
  // A stage without a loss cannot predict anything but a constant. Answering here keeps the
  // question open to a stage that is not set up yet, where generalLoss would be fatal.
  if (ivLossFuncPtr.get() == nullptr) return true;
  return ivLossFuncPtr->residualModelsUntrained(ivResidualModelVec, QELAX_ENV);
}

void QELAXGradBoostStage::selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) {
  generalLoss().selectModel(candidate, ivResidualModelVec, QELAX_ENV);
}

void QELAXGradBoostStage::releaseTrainingDataPrimitive(QELAX_ENV_DECL) {
  // The loss has inputs of its own, and this is where they are pruned; pruneInputsPrimitive below
  // only reaches the residual models.
  if (ivLossFuncPtr.get() != nullptr) ivLossFuncPtr->pruneInputsPrimitive(QELAX_ENV);
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    ivResidualModelVec[i]->releaseTrainingData(QELAX_ENV);
  }
}

void QELAXGradBoostStage::pruneInputsPrimitive(QELAX_ENV_DECL) {
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    ivResidualModelVec[i]->pruneInputFields(QELAX_ENV);
  }
}

// Scores one record. The order is fixed: the residuals first, then the model outputs, and last the
// loss, which combines those outputs into the stage's current ones. The first two steps are those
// of updateLineSearchStep; only the last differs, as nothing is gathered for training here.
void QELAXGradBoostStage::computeOutputs(QELAX_ENV_DECL) {
  QELAXGeneralLoss& loss = generalLoss();
  loss.computeResiduals(QELAX_ENV);
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    ivResidualModelVec[i]->computeOutputs(QELAX_ENV);
  }
  loss.computeCurrentOutputs(QELAX_ENV);
}

void QELAXGradBoostStage::computeChannelOutput(int32_t channel, QELAX_ENV_DECL) {
  QELAXGeneralLoss& loss = generalLoss();
  loss.computeResidual(channel, QELAX_ENV);
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    ivResidualModelVec[i]->computeChannelOutput(channel, QELAX_ENV);
  }
  // The channel route ends in updatePrediction, where the record route calls
  // computeCurrentOutputs.
  loss.updatePrediction(channel, QELAX_ENV);
}

// All models add to the same list, so the result is the union of their fields. A field that
// several models use appears once, as QELAXModelFieldsUsed keeps the first entry; with the loop
// running downwards, that is the one from the model with the highest index.
void QELAXGradBoostStage::getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const {
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    ivResidualModelVec[i]->getFieldsUsed(fieldsUsed, QELAX_ENV);
  }
}

bool QELAXGradBoostStage::inputFieldAdded(QELAXField* field, int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (field != nullptr) field->setSampleFlag(1);
  return true;
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

void QELAXGradBoostStage::setLoss(QELAXObjPtr<QELAXObject>& loss, QELAX_ENV_DECL) {
  // The null test must stand before isKindOf, which is called through the pointer. The kind test
  // is what allows the unchecked cast in generalLoss.
  QELAX_ASSERT_CAUSE(loss.get() != 0 && loss->isKindOf(QELAXGeneralLoss::classTypeName()),
                     "A boosting stage's loss must be a general loss");
  ivLossFuncPtr.reset(QELAX_ENV);
  // Ownership moves from the caller's pointer to the stage.
  ivLossFuncPtr.reset(static_cast<QELAXLossFunction*>(loss.release()));
}

void QELAXGradBoostStage::createLossById(QELAX_ENV_DECL) {
  ivLossFuncPtr.reset(QELAX_ENV);
  switch (ivLossId) {
    case kLogisticLoss:
      QELAX_NEW_OBJECT(QELAXLogisticLoss, ivLossFuncPtr, QELAX_ENV);
      break;
    case kPoissonLoss:
      QELAX_NEW_OBJECT(QELAXPoissonLoss, ivLossFuncPtr, QELAX_ENV);
      break;
    case kSupportVectorLoss:
      QELAX_NEW_OBJECT(QELAXSupportVectorLoss, ivLossFuncPtr, QELAX_ENV);
      break;
    // An id that matches none of the three cases is not an error: it gives the simple squared
    // loss, and ivLossId keeps the id as it was passed.
    default:
      QELAX_NEW_OBJECT(QELAXSimpleSquaredLoss, ivLossFuncPtr, QELAX_ENV);
      break;
  }
}

// Builds one residual model per pseudo-residual field of the loss. With 3 such fields there are 3
// models, and model 2 gets pseudo-residual 2 as its target, inverse-variance weight 2 if the loss
// has weights, and all explanatory fields of the stage. The loss must be initialized before,
// because the number of fields and the name map come from it.
void QELAXGradBoostStage::createResidualModels(const QELAXTypeName& residualModelType,
                                               QELAX_ENV_DECL) {
  const QELAXLossFunction& loss = generalLoss();
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i)
    ivResidualModelVec[i].reset(QELAX_ENV);
  ivResidualModelVec.setSize(0, QELAX_ENV);
  const QELAXModelOutputs& pseudo = loss.getPseudoResiduals();
  const QELAXModelOutputs& invVar = loss.getInverseVarianceWeights();
  QELAXFieldNameMap* map = loss.getFieldNameMap();
  const int32_t n = pseudo.getNumResultFields();
  ivResidualModelVec.setSize(n, QELAX_ENV);
  for (int32_t i = n; i >= 1; --i) {
    QELAXObjPtr<QELAXObject> made;
    residualModelType.createObject(made, QELAX_ENV);
    // createObject can make an object of any class, so its kind is checked before the cast to
    // QELAXModel.
    QELAX_ASSERT_CAUSE(made.get() != 0 && made->isKindOf(QELAXModel::classTypeName()),
                       "A boosting stage's residual model type must be a model");
    ivResidualModelVec[i].reset(static_cast<QELAXModel*>(made.release()));
    QELAXModel& model = *ivResidualModelVec[i];
    model.addInputField(QELAXLossFunction::outputField(pseudo, i), QELAXModelInput::kTarget, map,
                        QELAX_ENV);
    // The weights are optional. A loss that has them must have one for each pseudo-residual, since
    // both are read at the same index i.
    if (invVar.getNumResultFields() > 0) {
      model.addInputField(QELAXLossFunction::outputField(invVar, i), QELAXModelInput::kInvVarWeight,
                          map, QELAX_ENV);
    }
    // The inputs are handed on as they stand now. A field added to the stage later does not reach
    // the models, as inputFieldAdded does not forward it.
    for (int32_t e = ivExplanatoryFields.getSize(); e >= 1; --e) {
      model.addInputField(ivExplanatoryFields[e].getField(), ivExplanatoryFields[e].getUsage(), map,
                          QELAX_ENV);
    }
    if (ivCaseWeightFieldPtr != nullptr) {
      model.addInputField(ivCaseWeightFieldPtr, QELAXModelInput::kCaseWeight, map, QELAX_ENV);
    }
  }
}

// The steps depend on each other: the loss is created, then initialized from this stage, then
// asked for the pseudo-residuals that the models are built on. The stage's explanatory fields and
// case weight must be in place before the call.
void QELAXGradBoostStage::initWithLossId(QELAXFieldNameMap* fieldNameMap, int32_t lossId,
                                         const QELAXTypeName& residualModelType, QELAX_ENV_DECL) {
  ivLossId = lossId;
  createLossById(QELAX_ENV);
  ivLossFuncPtr->initialize(*this, fieldNameMap, QELAX_ENV);
  createResidualModels(residualModelType, QELAX_ENV);
}

void QELAXGradBoostStage::initWithLossType(QELAXFieldNameMap* fieldNameMap,
                                           const QELAXTypeName& lossType,
                                           const QELAXTypeName& residualModelType, QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXObject> made;
  lossType.createObject(made, QELAX_ENV);
  // ivLossId is left alone here, so after this set-up the loss object tells the kind of loss, not
  // the id.
  setLoss(made, QELAX_ENV);
  ivLossFuncPtr->initialize(*this, fieldNameMap, QELAX_ENV);
  createResidualModels(residualModelType, QELAX_ENV);
}

void QELAXGradBoostStage::initFromPreviousStage(const QELAXGradBoostStage& previous,
                                                const QELAXTypeName& residualModelType,
                                                QELAX_ENV_DECL) {
  const QELAXLossFunction& previousLoss = previous.generalLoss();
  // A fresh loss of the same class: nothing of the previous loss's state
  // carries over but what initializeFromPrevious takes.
  QELAXObjPtr<QELAXObject> made = previousLoss.newInstance(QELAX_ENV);
  ivLossId = previous.ivLossId;
  setLoss(made, QELAX_ENV);
  // Must run before createResidualModels, which reads the pseudo-residuals, weights and name map
  // of the new loss.
  ivLossFuncPtr->initializeFromPrevious(previousLoss, QELAX_ENV);
  createResidualModels(residualModelType, QELAX_ENV);
  // An output transform models the pseudo-residual as a function of the
  // previous accumulated prediction.
  const QELAXModelOutputs& previousCurrent = previousLoss.getCurrentUnnormalizedOutputs();
  for (int32_t i = ivResidualModelVec.getSize(); i >= 1; --i) {
    QELAXModel* model = ivResidualModelVec[i].get();
    if (!model->isKindOf(QELAXFeatureTransform::classTypeName())) continue;
    // The pairing is by index: transform 2 is split on accumulated output 2 of the previous stage.
    // With fewer outputs than transforms there would be no field to split on, which is fatal.
    QELAX_ASSERT_CAUSE(i <= previousCurrent.getNumResultFields(),
                       "An output transform needs the previous stage's accumulated prediction");
    static_cast<QELAXFeatureTransform*>(model)->setSplitField(
        QELAXLossFunction::outputField(previousCurrent, i));
  }
}

void QELAXGradBoostStage::beginOutputScan(QELAX_ENV_DECL) {
  // The stage keeps no flag of its own for the output phase; the loss's state alone makes the
  // update function getters return the output routines.
  generalLoss().beginOutputScan(QELAX_ENV);
}

void QELAXGradBoostStage::endOutputScan(QELAX_ENV_DECL) { generalLoss().endOutputScan(QELAX_ENV); }

// ---------------------------------------------------------------------------
// Copy and stream form
// ---------------------------------------------------------------------------

void QELAXGradBoostStage::copyFromPrimitive(const QELAXGradBoostStage& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivLossFuncPtr.copyFrom(other.ivLossFuncPtr, QELAX_ENV);
  ivResidualModelVec.copyFrom(other.ivResidualModelVec, QELAX_ENV);
  ivLossId = other.ivLossId;
}

void QELAXGradBoostStage::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivLossFuncPtrKey(), ivLossFuncPtr, QELAX_ENV);
  qelaxRead(reader, ivResidualModelVecKey(), ivResidualModelVec, QELAX_ENV);
  qelaxRead(reader, ivLossIdKey(), ivLossId, QELAX_ENV);
}

void QELAXGradBoostStage::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  checkStreamedStage();
}

// Establishes for a stage from a stream what the set-up methods establish otherwise. Without a
// scan in progress an empty stage passes, and so does a loss without models; but 2 models for 3
// pseudo-residuals are fatal, since model i belongs to pseudo-residual i.
void QELAXGradBoostStage::checkStreamedStage() const {
  const QELAXLossFunction* loss = ivLossFuncPtr.get();
  QELAX_ASSERT_CAUSE(loss == 0 || loss->isKindOf(QELAXGeneralLoss::classTypeName()),
                     "Boosting stage read from a stream: a loss that is not a general loss");
  const int32_t n = ivResidualModelVec.getSize();
  for (int32_t i = 1; i <= n; ++i) {
    // Most loops over the models, such as the one in computeOutputs, call through the pointer
    // without a null test and rely on this.
    QELAX_ASSERT_CAUSE(ivResidualModelVec[i].get() != 0,
                       "Boosting stage read from a stream: a residual model is missing");
  }
  if (loss != nullptr && n > 0) {
    QELAX_ASSERT_CAUSE(n == loss->getPseudoResiduals().getNumResultFields(),
                       "Boosting stage read from a stream: residual models and pseudo-residuals "
                       "do not pair up");
  }
  // A scan that was under way can only go on with both: the loss's state selects the routines, and
  // the residual step waits for a model to be done.
  if (ivModelState > kScanningOffset) {
    QELAX_ASSERT_CAUSE(loss != 0 && n > 0,
                       "Boosting stage read from a stream: a scanning stage without its loss and "
                       "residual models");
  }
}

void QELAXGradBoostStage::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // Scan results carry none of the stage's own members: its loss and
  // residual models send their own.
  if (writer.getMode() == QELAXObjWriter::kModeScanResults) return;
  // The same three members in the same order as in readPrimitive; a change to one needs the same
  // change to the other.
  qelaxWrite(writer, ivLossFuncPtrKey(), ivLossFuncPtr, QELAX_ENV);
  qelaxWrite(writer, ivResidualModelVecKey(), ivResidualModelVec, QELAX_ENV);
  qelaxWrite(writer, ivLossIdKey(), ivLossId, QELAX_ENV);
}
