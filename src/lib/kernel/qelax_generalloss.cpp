// The general loss: field bindings, the prediction update, the Newton and
// grid line searches with the merge of their sums, and the stream form
// with its checks.
#include "qelax_generalloss.h"

#include <string>

#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_model.h"
#include "qelax_modeloutput.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_resultfield.h"
#include "qelax_vectorkernels.h"

// Holds one array of field references per role, each with one entry per target and indexed from 1,
// and fills them step by step. A first stage binds its fields in initFromModel, a chained one in
// initFromPreviousLoss. Residual, current and final predictions are bound later, once the fields
// they refer to exist. An empty ivPreviousPredictedValues marks a first stage, which has no line
// search and takes the residual prediction as it is. A chained stage runs beginLineSearch, has its
// sums filled and merged, and gets one step length per channel from endLineSearch.
// updatePredictions then adds the scaled residual prediction to the previous one.
QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXGeneralLoss)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivTargets, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivPreviousPredictedValues, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivResiduals, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivInvVarFields, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivResidualPredictions, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivResidualStdDevs, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivCurrentPredictedValues, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivFinalPredictedValues, 8)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivFinalStandardDeviations, 9)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivInvVarPtr, 10)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivNegGradVector, 11)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivHessianVector, 12)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivAlphaVector, 13)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivMultiAlpha, 14)
QELAX_DEFINE_MEMBER_KEY(QELAXGeneralLoss, ivMultiAlphaStepSize, 15)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXGeneralLoss, ivMultiAlphaStepSize)

namespace {

// Lets the destructor release an array without an environment parameter of its own. An array
// without capacity holds nothing and is skipped.
template <class A>
void freeArray(A& array) {
  if (array.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    array.deleteMemory(env);
  }
}

// Whether every reference of an array is set.
bool allSet(const QELAXGeneralLoss::QELAXFieldRefArray& fields) {
  for (int32_t i = 1; i <= fields.getSize(); ++i) {
    if (fields[i] == nullptr) return false;
  }
  return true;
}

// An array of per-target references that is either empty or one per
// target.
bool emptyOrPerTarget(const QELAXGeneralLoss::QELAXFieldRefArray& fields, int32_t numTargets) {
  // Empty means that this binding step has not been reached or does not apply, for example
  // previous predictions in a first stage. A partly filled array would let a loop over the targets
  // index past its end.
  return fields.getSize() == 0 || fields.getSize() == numTargets;
}

// The stage's residual model: a loss supports exactly one.
QELAXModel& singleResidualModel(const QELAXResidualModelArray& residualModels) {
  // The score forwardings below have no way to combine several models, so zero models or more than
  // one stop here. The size test has to come first, because entry 1 is read right after it.
  if (residualModels.getSize() != 1) QELAX_NOT_IMPLEMENTED();
  QELAX_ASSERT_CAUSE(residualModels[1].get() != 0, "The stage has no residual model");
  return *residualModels[1];
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

QELAXGeneralLoss::QELAXGeneralLoss()
    : ivInvVarPtr(nullptr),
      ivMultiAlphaStepSize(0.0),
      ivIterationCounter(0),
      ivIterationLimit(0),
      ivTolerance(0.0) {}

// A destructor gets no environment, so it cannot simply call reset. An array member added to the
// class has to be released both here and in reset.
QELAXGeneralLoss::~QELAXGeneralLoss() {
  freeArray(ivMultiAlpha);
  freeArray(ivAlphaVector);
  freeArray(ivHessianVector);
  freeArray(ivNegGradVector);
  freeArray(ivFinalStandardDeviations);
  freeArray(ivFinalPredictedValues);
  freeArray(ivCurrentPredictedValues);
  freeArray(ivResidualStdDevs);
  freeArray(ivResidualPredictions);
  freeArray(ivInvVarFields);
  freeArray(ivResiduals);
  freeArray(ivPreviousPredictedValues);
  freeArray(ivTargets);
}

// Emptying the arrays also returns the loss to the unbound state that other methods detect by
// size: no previous predictions, no final outputs, no sums. The base part is reset last.
void QELAXGeneralLoss::reset(QELAX_ENV_DECL) {
  ivTargets.deleteMemory(QELAX_ENV);
  ivPreviousPredictedValues.deleteMemory(QELAX_ENV);
  ivResiduals.deleteMemory(QELAX_ENV);
  ivInvVarFields.deleteMemory(QELAX_ENV);
  ivResidualPredictions.deleteMemory(QELAX_ENV);
  ivResidualStdDevs.deleteMemory(QELAX_ENV);
  ivCurrentPredictedValues.deleteMemory(QELAX_ENV);
  ivFinalPredictedValues.deleteMemory(QELAX_ENV);
  ivFinalStandardDeviations.deleteMemory(QELAX_ENV);
  // The weight field belongs to the model it was taken from, so the pointer is only cleared.
  ivInvVarPtr = nullptr;
  ivNegGradVector.deleteMemory(QELAX_ENV);
  ivHessianVector.deleteMemory(QELAX_ENV);
  ivAlphaVector.deleteMemory(QELAX_ENV);
  ivMultiAlpha.deleteMemory(QELAX_ENV);
  ivMultiAlphaStepSize = 0.0;
  ivIterationCounter = 0;
  ivIterationLimit = 0;
  ivTolerance = 0.0;
  QELAXLossFunction::reset(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Data scan
// ---------------------------------------------------------------------------

bool QELAXGeneralLoss::hasScanResult() const { return ivState == kLineSearch; }

// Neither a record nor a channel routine is offered to a scan: the stage calls the loss directly
// for each record.
QELAXRecordUpdateFunc QELAXGeneralLoss::getRecordUpdateFunction() const { return nullptr; }

QELAXChannelUpdateFunc QELAXGeneralLoss::getChannelUpdateFunction() const { return nullptr; }

// Adds the line-search sums of a partial scan to this loss. They are plain totals over records, so
// element-wise addition gives what one scan over all the records would have collected, apart from
// rounding. Step lengths are not merged; endLineSearch derives them from the merged sums.
void QELAXGeneralLoss::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXLossFunction::merge(other, QELAX_ENV);
  // The base merge has already run at this point, so it sees a null other as well. Without another
  // loss there are no sums to add.
  if (other == nullptr) return;
  QELAX_ASSERT_CAUSE(other->isKindOf(QELAXGeneralLoss::classTypeName()),
                     "Scan result of another class merged into a loss");
  const QELAXGeneralLoss& o = *static_cast<const QELAXGeneralLoss*>(other);
  const int32_t numChannels = ivNumChannels;
  if (ivLineSearchType == kNewtonLineSearch) {
    // Both sides are checked against this loss's channel count before the loop, since the indices
    // below run up to that count on either array.
    checkLineSearchSums();
    QELAX_ASSERT_CAUSE(
        o.ivNegGradVector.getSize() == numChannels && o.ivHessianVector.getSize() == numChannels,
        "Merged loss holds Newton sums of another channel count");
    for (int32_t j = numChannels; j >= 1; --j) {
      ivNegGradVector[j] += o.ivNegGradVector[j];
      ivHessianVector[j] += o.ivHessianVector[j];
    }
  } else if (ivLineSearchType == kGridLineSearch) {
    checkLineSearchSums();
    // Row n belongs to the same trial step length, n times the step size, on both sides, so the
    // row counts have to agree before rows are added.
    const int32_t rows = ivMultiAlpha.getSize();
    QELAX_ASSERT_CAUSE(o.ivMultiAlpha.getSize() == rows,
                       "Merged loss holds grid sums of another shape");
    for (int32_t n = 1; n <= rows; ++n) {
      QELAXArray<double>& mine = ivMultiAlpha[n];
      const QELAXArray<double>& theirs = o.ivMultiAlpha[n];
      QELAX_ASSERT_CAUSE(theirs.getSize() == numChannels,
                         "Merged loss holds grid sums of another shape");
      for (int32_t j = numChannels; j >= 1; --j) mine[j] += theirs[j];
    }
  }
}

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

void QELAXGeneralLoss::requireNumericTarget(const QELAXField* target) {
  // The null test comes first because the type and the name are read from the field afterwards.
  QELAX_ASSERT_CAUSE(target != 0, "A loss target field is missing");
  if (target->getType() == QELAXField::kNumeric) return;
  // Its final "Predicted_" field would be categorical and could not hold
  // the numeric prediction update.
  const std::string cause = std::string("A loss needs numeric targets; the target field ") +
                            target->getName().text.c_str() + " is not numeric";
  // Called directly instead of through the assert macro, so that the message can include the name
  // of the target field.
  assertFailedWithCause("target->getType() == QELAXField::kNumeric", cause.c_str(), __FILE__,
                        __LINE__, "");
}

// Binds a first stage to the inputs of its model. The residual and weight fields are created here
// as result fields derived from each target, and entry i of every array filled here belongs to
// target i.
void QELAXGeneralLoss::initFromModel(const QELAXModel& model, QELAX_ENV_DECL) {
  const int32_t numTargets = model.getNumTargetFields();
  // All targets are checked before any array is sized or any result field is added, so a bad
  // target is reported before the binding starts.
  for (int32_t i = 1; i <= numTargets; ++i) requireNumericTarget(model.getTargetField(i));
  ivTargets.setSize(numTargets, QELAX_ENV);
  ivResiduals.setSize(numTargets, QELAX_ENV);
  // This empty array is what tells beginLineSearch and updateTargetPrediction that no earlier
  // stage exists.
  ivPreviousPredictedValues.setSize(0, QELAX_ENV);
  ivInvVarPtr = model.getInvVarWeightField();
  // Weight fields exist for all targets or for none. Without an inverse-variance input the array
  // stays empty, and the loop below creates no weight fields.
  ivInvVarFields.setSize(ivInvVarPtr != nullptr ? numTargets : 0, QELAX_ENV);
  for (int32_t i = 1; i <= numTargets; ++i) {
    QELAXField* target = model.getTargetField(i);
    ivTargets[i] = target;
    ivResiduals[i] = pseudoResiduals->addResultField(target, QELAXModelResultField::kResidual,
                                                     qelaxEmptyStr, QELAX_ENV);
    if (ivInvVarPtr != nullptr) {
      ivInvVarFields[i] = inverseVarianceWeights->addResultField(
          target, QELAXModelResultField::kInverseVarianceWeight, qelaxEmptyStr, QELAX_ENV);
    }
  }
}

// Binds a chained stage. Unlike initFromModel it does not create the pseudo-residual fields: they
// must already be in pseudoResiduals when this is called, and are only looked up. The
// inverse-variance result fields are still added here.
void QELAXGeneralLoss::initFromPreviousLoss(const QELAXLossFunction& previous, QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(previous.isKindOf(QELAXGeneralLoss::classTypeName()),
                     "A loss can only be chained to a general loss");
  const QELAXGeneralLoss& prev = static_cast<const QELAXGeneralLoss&>(previous);
  // The number of targets follows from the accumulated predictions of the previous loss, so that
  // loss must have bound its current predictions before a stage can be chained to it.
  const int32_t n = prev.getCurrentUnnormalizedOutputs().getNumResultFields();
  QELAX_ASSERT_CAUSE(prev.ivTargets.getSize() >= n &&
                         prev.ivCurrentPredictedValues.getSize() >= n &&
                         pseudoResiduals->getNumResultFields() >= n,
                     "The previous loss has fewer targets or bound predictions than current "
                     "outputs");
  for (int32_t i = 1; i <= n; ++i) requireNumericTarget(prev.ivTargets[i]);
  ivTargets.setSize(n, QELAX_ENV);
  ivPreviousPredictedValues.setSize(n, QELAX_ENV);
  ivResiduals.setSize(n, QELAX_ENV);
  ivInvVarPtr = prev.ivInvVarPtr;
  ivInvVarFields.setSize(ivInvVarPtr != nullptr ? n : 0, QELAX_ENV);
  for (int32_t i = 1; i <= n; ++i) {
    ivTargets[i] = prev.ivTargets[i];
    // This refers to the field the previous loss writes its accumulated prediction to. For each
    // record the previous stage therefore has to compute its outputs before this one reads them,
    // and its fields must live as long as this loss uses them.
    ivPreviousPredictedValues[i] = prev.ivCurrentPredictedValues[i];
    ivResiduals[i] = outputField(*pseudoResiduals, i);
    if (ivInvVarPtr != nullptr) {
      ivInvVarFields[i] = inverseVarianceWeights->addResultField(
          ivTargets[i], QELAXModelResultField::kInverseVarianceWeight, qelaxEmptyStr, QELAX_ENV);
    }
  }
}

// The general loss keeps no state of its own for the residual passes; the sums it owns belong to
// the line search.
void QELAXGeneralLoss::beginResidualScanPrimitive(QELAX_ENV_DECL) { (void)QELAX_ENV; }

void QELAXGeneralLoss::endResidualScanPrimitive(QELAX_ENV_DECL) { (void)QELAX_ENV; }

// Looks up, in the outputs of residual model i, the prediction made for pseudo-residual i. It can
// run only when the residual models' outputs exist. The result of the search is stored unchecked;
// residualPrediction asserts it before the prediction is used.
void QELAXGeneralLoss::bindResidualPredictions(QELAX_ENV_DECL) {
  const int32_t m = pseudoResiduals->getNumResultFields();
  QELAX_ASSERT_CAUSE(ivResidualModelOutputs.getSize() >= m && ivResiduals.getSize() >= m,
                     "A loss binds one residual model per pseudo-residual field");
  ivResidualPredictions.setSize(m, QELAX_ENV);
  for (int32_t i = m; i >= 1; --i) {
    ivResidualPredictions[i] = ivResidualModelOutputs[i].findResultField(
        ivResiduals[i], QELAXModelResultField::kPredicted, qelaxEmptyStr);
  }
}

// The fields must already have been created in currentUnnormalizedOutputs; this only collects
// them. A following stage takes its previous predictions from this array.
void QELAXGeneralLoss::bindCurrentPredictions(QELAX_ENV_DECL) {
  const int32_t m = pseudoResiduals->getNumResultFields();
  QELAX_ASSERT_CAUSE(currentUnnormalizedOutputs->getNumResultFields() >= m,
                     "A loss has one current prediction field per pseudo-residual field");
  ivCurrentPredictedValues.setSize(m, QELAX_ENV);
  for (int32_t i = 1; i <= m; ++i) {
    ivCurrentPredictedValues[i] = outputField(*currentUnnormalizedOutputs, i);
  }
}

// Creates the final fields for each target and finds the standard deviation that goes with them.
// Once ivFinalPredictedValues is not empty, the update methods fill the final fields too.
void QELAXGeneralLoss::bindFinalOutputs(QELAXModelOutputs& outputs, QELAX_ENV_DECL) {
  const int32_t n = currentUnnormalizedOutputs->getNumResultFields();
  QELAX_ASSERT_CAUSE(ivResidualModelOutputs.getSize() >= n && ivResiduals.getSize() >= n &&
                         ivTargets.getSize() >= n,
                     "A loss has one current prediction field per target");
  ivResidualStdDevs.setSize(n, QELAX_ENV);
  ivFinalPredictedValues.setSize(n, QELAX_ENV);
  ivFinalStandardDeviations.setSize(n, QELAX_ENV);
  for (int32_t i = 1; i <= n; ++i) {
    // May be null when the residual model gives no standard deviation. That is allowed: the final
    // field is still created, and the update methods mark it as missing.
    ivResidualStdDevs[i] = ivResidualModelOutputs[i].findResultField(
        ivResiduals[i], QELAXModelResultField::kStdDev, qelaxEmptyStr);
    ivFinalPredictedValues[i] = outputs.addResultField(
        ivTargets[i], QELAXModelResultField::kPredicted, qelaxEmptyStr, QELAX_ENV);
    ivFinalStandardDeviations[i] = outputs.addResultField(
        ivTargets[i], QELAXModelResultField::kStdDev, qelaxEmptyStr, QELAX_ENV);
  }
}

// Relies on the three final arrays having the same length, which bindFinalOutputs sets up. Before
// that binding the array is empty and nothing is exported.
void QELAXGeneralLoss::exportFinalOutputs(QELAXExportedOutputs& exported, QELAX_ENV_DECL) {
  for (int32_t i = ivFinalPredictedValues.getSize(); i >= 1; --i) {
    exported.addResultField(ivFinalPredictedValues[i], ivTargets[i],
                            QELAXModelResultField::kPredicted, qelaxEmptyStr, QELAX_ENV);
    exported.addResultField(ivFinalStandardDeviations[i], ivTargets[i],
                            QELAXModelResultField::kStdDev, qelaxEmptyStr, QELAX_ENV);
  }
}

// The general loss has nothing to prepare or finish around an output scan, and no inputs of its
// own to prune.
void QELAXGeneralLoss::beginOutputScanPrimitive(QELAX_ENV_DECL) { (void)QELAX_ENV; }

void QELAXGeneralLoss::endOutputScanPrimitive(QELAX_ENV_DECL) { (void)QELAX_ENV; }

void QELAXGeneralLoss::pruneInputsPrimitive(QELAX_ENV_DECL) { (void)QELAX_ENV; }

// ---------------------------------------------------------------------------
// Residual models
// ---------------------------------------------------------------------------

void QELAXGeneralLoss::getResidualModelScores(QELAXArray<QELAXModelScores>& scores,
                                              const QELAXResidualModelArray& residualModels,
                                              QELAX_ENV_DECL) const {
  // With exactly one residual model, its scores stand for the whole stage. The two methods below
  // forward in the same way, passing the score channel on unchanged.
  singleResidualModel(residualModels).getModelScores(scores, QELAX_ENV);
}

double QELAXGeneralLoss::getResidualChannelStatistic(int32_t scoreChannel,
                                                     const QELAXResidualModelArray& residualModels,
                                                     QELAX_ENV_DECL) const {
  return singleResidualModel(residualModels).getScoreFit(scoreChannel, QELAX_ENV);
}

double QELAXGeneralLoss::getResidualChannelPoints(int32_t scoreChannel,
                                                  const QELAXResidualModelArray& residualModels,
                                                  QELAX_ENV_DECL) const {
  return singleResidualModel(residualModels).getScorePoints(scoreChannel, QELAX_ENV);
}

void QELAXGeneralLoss::requireSingleModel(int32_t candidate,
                                          const QELAXResidualModelArray& residualModels,
                                          QELAX_ENV_DECL) {
  (void)residualModels;
  (void)QELAX_ENV;
  // Only the candidate number is tested; the residual models are not looked at. Any candidate
  // other than 1 is unsupported.
  if (candidate != 1) QELAX_NOT_IMPLEMENTED();
}

// ---------------------------------------------------------------------------
// Predictions
// ---------------------------------------------------------------------------

QELAXField* QELAXGeneralLoss::residualPrediction(int32_t i) const {
  // The check is made here and not at binding time, since findResultField may have left a null
  // entry. The update loops call this once per target, before updateTargetPrediction uses the
  // pointer without a test.
  QELAXField* field = ivResidualPredictions[i];
  QELAX_ASSERT_CAUSE(field != 0,
                     "The residual model of a pseudo-residual created no \"Predicted_\" field");
  return field;
}

void QELAXGeneralLoss::checkPredictionBindings(bool needCurrent) const {
  // The residual fields give the number of targets. Comparing sizes catches a call made before the
  // binding steps, when the arrays would still be empty. Callers that write no current prediction
  // can pass false.
  const int32_t numTargets = ivResiduals.getSize();
  QELAX_ASSERT_CAUSE(ivResidualPredictions.getSize() == numTargets,
                     "The loss's residual models are not bound");
  if (needCurrent) {
    QELAX_ASSERT_CAUSE(ivCurrentPredictedValues.getSize() == numTargets,
                       "The loss's current prediction fields are not bound");
  }
}

// Computes one channel of the accumulated prediction. With a previous value of 2.0, a residual
// prediction of 0.5 and a step length of 0.8, the result is 0.8 * 0.5 + 2.0 = 2.4. In a first
// stage it would be 0.5, as no step length is applied there. The caller must have checked the
// bindings.
void QELAXGeneralLoss::updateTargetPrediction(int32_t i, int32_t channel) {
  const double p = ivResidualPredictions[i]->getValue(channel);
  double value = p;
  if (ivPreviousPredictedValues.getSize() > 0) {
    value = stepLength(channel) * p + ivPreviousPredictedValues[i]->getValue(channel);
  }
  ivCurrentPredictedValues[i]->setChannelValue(channel, value);
}

// Works in two rounds: first the accumulated prediction of every target and channel, then the copy
// to the final fields. updatePrediction does the same for a single channel, so a change to one
// belongs in the other.
void QELAXGeneralLoss::updatePredictions(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  checkPredictionBindings(true);
  const int32_t numTargets = ivResiduals.getSize();
  const int32_t numChannels = ivNumChannels;
  for (int32_t i = 1; i <= numTargets; ++i) {
    residualPrediction(i);
    for (int32_t j = numChannels; j >= 1; --j) updateTargetPrediction(i, j);
  }
  // Until bindFinalOutputs has run there are no final fields, and the accumulated prediction is
  // all that is produced.
  if (ivFinalPredictedValues.getSize() == 0) return;
  for (int32_t i = 1; i <= numTargets; ++i) {
    QELAXField* current = ivCurrentPredictedValues[i];
    QELAXField* finalValue = ivFinalPredictedValues[i];
    QELAXField* finalStdDev = ivFinalStandardDeviations[i];
    const QELAXField* stdDev = ivResidualStdDevs[i];
    for (int32_t j = numChannels; j >= 1; --j) {
      finalValue->setChannelValue(j, current->getValue(j));
      // The standard deviation is passed on as the residual model gives it; the step length does
      // not scale it.
      if (stdDev != nullptr) finalStdDev->setChannelValue(j, stdDev->getValue(j));
    }
    // A residual model without a standard deviation leaves none to give.
    if (stdDev == nullptr) finalStdDev->setMissing(true);
  }
}

void QELAXGeneralLoss::updatePrediction(int32_t channel, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  checkPredictionBindings(true);
  const int32_t numTargets = ivResiduals.getSize();
  for (int32_t i = 1; i <= numTargets; ++i) {
    residualPrediction(i);
    updateTargetPrediction(i, channel);
  }
  if (ivFinalPredictedValues.getSize() == 0) return;
  for (int32_t i = 1; i <= numTargets; ++i) {
    ivFinalPredictedValues[i]->setChannelValue(channel,
                                               ivCurrentPredictedValues[i]->getValue(channel));
    const QELAXField* stdDev = ivResidualStdDevs[i];
    if (stdDev != nullptr) {
      ivFinalStandardDeviations[i]->setChannelValue(channel, stdDev->getValue(channel));
    } else {
      // The missing mark is set on the field as a whole, not on the channel, so each call for
      // another channel just sets it again.
      ivFinalStandardDeviations[i]->setMissing(true);
    }
  }
}

// ---------------------------------------------------------------------------
// Line searches
// ---------------------------------------------------------------------------

void QELAXGeneralLoss::checkLineSearchSums() const {
  // Guards the loops that index the sums by channel. It fails before beginLineSearch has sized the
  // arrays and again after endLineSearch has emptied them. With a line-search type other than
  // Newton or grid there are no sums, and nothing is checked.
  const int32_t numChannels = ivNumChannels;
  if (ivLineSearchType == kNewtonLineSearch) {
    QELAX_ASSERT_CAUSE(ivNegGradVector.getSize() == numChannels &&
                           ivHessianVector.getSize() == numChannels &&
                           ivAlphaVector.getSize() == numChannels,
                       "The loss's Newton sums are not sized for its channels");
  } else if (ivLineSearchType == kGridLineSearch) {
    QELAX_ASSERT_CAUSE(ivMultiAlpha.getSize() >= 1 && ivAlphaVector.getSize() == numChannels,
                       "The loss's grid sums are not sized for its channels");
    for (int32_t n = 1; n <= ivMultiAlpha.getSize(); ++n) {
      QELAX_ASSERT_CAUSE(ivMultiAlpha[n].getSize() == numChannels,
                         "The loss's grid sums are not sized for its channels");
    }
  }
}

// Answers whether a line-search pass over the records is needed. False means there is nothing to
// search, either because this is a first stage or because the loss has neither of the two search
// types.
bool QELAXGeneralLoss::beginLineSearch(QELAX_ENV_DECL) {
  if (ivPreviousPredictedValues.getSize() == 0) return false;
  const int32_t numChannels = ivNumChannels;
  ivAlphaVector.setSize(numChannels, QELAX_ENV);
  if (ivLineSearchType == kNewtonLineSearch) {
    ivNegGradVector.setSize(numChannels, QELAX_ENV);
    ivHessianVector.setSize(numChannels, QELAX_ENV);
    fillValue(ivNegGradVector, 0.0);
    fillValue(ivHessianVector, 0.0);
    // The Newton search starts from step length 0, and endLineSearch measures the first change
    // against it. The grid branch needs no start value, as endLineSearch overwrites every
    // channel's step length.
    fillValue(ivAlphaVector, 0.0);
    // Counts from 1 and is raised at the end of each pass, so after pass k it holds k + 1.
    ivIterationCounter = 1;
    ivIterationLimit = cvNewtonIterationLimit;
    ivTolerance = cvNewtonTolerance;
    return true;
  }
  if (ivLineSearchType == kGridLineSearch) {
    // Row n will collect the loss at step length n times the step size, so the smallest step tried
    // is one step size and not 0.
    ivMultiAlpha.setSize(cvGridRows, QELAX_ENV);
    ivMultiAlphaStepSize = cvGridStepSize;
    for (int32_t n = 1; n <= cvGridRows; ++n) {
      ivMultiAlpha[n].setSize(numChannels, QELAX_ENV);
      fillValue(ivMultiAlpha[n], 0.0);
    }
    return true;
  }
  return false;
}

// Turns the sums of a finished pass into step lengths. False asks for another pass, which only the
// Newton search can do; the grid search tries all its steps in one pass. Sums from other scans
// have to be merged before this call, as the sums are cleared or released here.
bool QELAXGeneralLoss::endLineSearch(int32_t flag, QELAX_ENV_DECL) {
  (void)flag;
  const int32_t numChannels = ivNumChannels;
  if (ivLineSearchType == kNewtonLineSearch) {
    checkLineSearchSums();
    ++ivIterationCounter;
    bool changed = false;
    for (int32_t j = numChannels; j >= 1; --j) {
      const double g = ivNegGradVector[j];
      const double h = ivHessianVector[j];
      double alpha = 1.0;
      // Two zero sums mean that no record contributed to the channel. It gets step length 1, and
      // since the change test is skipped, such a channel cannot force another pass by itself.
      if (!(g == 0.0 && h == 0.0)) {
        alpha = g / h;
        // An infinite or undefined step would poison every later
        // prediction of the channel: such a channel has no usable
        // information, like one that no record reached.
        if (!std::isfinite(alpha)) alpha = 1.0;
        // Must come before the new value is stored, as it compares with the step length of the
        // previous pass. Sums of 3 and 4 give 0.75; against a previous 0.70 and a tolerance of,
        // say, 0.01, the change of 0.05 asks for another pass. One such channel is enough to
        // repeat the pass for all.
        if (std::fabs(alpha - ivAlphaVector[j]) > ivTolerance) changed = true;
      }
      ivAlphaVector[j] = alpha;
      // The next pass must start from empty sums, or the records of this pass would be counted
      // twice.
      ivNegGradVector[j] = 0.0;
      ivHessianVector[j] = 0.0;
    }
    // The limit is the largest number of passes. With a limit of 3 the counter is 2, 3 and 4 after
    // the passes, and 3 >= 4 fails, so the third pass is the last even if the steps still change.
    if (changed && ivIterationLimit >= ivIterationCounter) return false;
    // The step lengths stay, but the sums are no longer needed and are not carried along in copies
    // or streams. Another line search has to start with beginLineSearch.
    ivNegGradVector.setSize(0, QELAX_ENV);
    ivHessianVector.setSize(0, QELAX_ENV);
    return true;
  }
  if (ivLineSearchType == kGridLineSearch) {
    checkLineSearchSums();
    const int32_t rows = ivMultiAlpha.getSize();
    // Picks the step with the smallest sum for each channel, starting with row 1 as the best. For
    // sums 5, 3, 4, 3 in rows 1 to 4 and step size s, row 4 beats 5 and sets 4s; row 3 is larger
    // and row 2 only equal, so 4s stays. On ties the larger step wins among rows 2 and up, but row
    // 1 is kept against an equal sum.
    for (int32_t j = numChannels; j >= 1; --j) {
      double best = ivMultiAlpha[1][j];
      double alpha = ivMultiAlphaStepSize;
      bool seen = false;
      for (int32_t n = rows; n >= 2; --n) {
        const double sum = ivMultiAlpha[n][j];
        if (sum != 0.0) seen = true;  // NaN included
        if (best > sum) {
          best = sum;
          alpha = n * ivMultiAlphaStepSize;
        }
      }
      // If rows 2 and up are all exactly zero, the channel is treated as one without records and
      // gets step length 1, like a Newton channel with two zero sums.
      ivAlphaVector[j] = seen ? alpha : 1.0;
    }
    ivMultiAlpha.setSize(0, QELAX_ENV);
    return true;
  }
  return true;
}

// Adds nothing to the sums. If no other code fills them, they stay zero and endLineSearch gives
// every channel step length 1.
void QELAXGeneralLoss::updateChannelLineSearch(int32_t channel, int32_t recordChannel,
                                               QELAX_ENV_DECL) {
  (void)channel;
  (void)recordChannel;
  (void)QELAX_ENV;
}

// ---------------------------------------------------------------------------
// Copy and stream form
// ---------------------------------------------------------------------------

void QELAXGeneralLoss::copyFromPrimitive(const QELAXGeneralLoss& other, QELAX_ENV_DECL) {
  // Copying an array onto itself could destroy its contents, so a self copy ends here.
  if (&other == this) return;
  ivTargets.copyFrom(other.ivTargets, QELAX_ENV);
  ivPreviousPredictedValues.copyFrom(other.ivPreviousPredictedValues, QELAX_ENV);
  ivResiduals.copyFrom(other.ivResiduals, QELAX_ENV);
  ivInvVarFields.copyFrom(other.ivInvVarFields, QELAX_ENV);
  ivResidualPredictions.copyFrom(other.ivResidualPredictions, QELAX_ENV);
  ivResidualStdDevs.copyFrom(other.ivResidualStdDevs, QELAX_ENV);
  ivCurrentPredictedValues.copyFrom(other.ivCurrentPredictedValues, QELAX_ENV);
  ivFinalPredictedValues.copyFrom(other.ivFinalPredictedValues, QELAX_ENV);
  ivFinalStandardDeviations.copyFrom(other.ivFinalStandardDeviations, QELAX_ENV);
  // The copy points to the same weight field as the other loss.
  ivInvVarPtr = other.ivInvVarPtr;
  ivNegGradVector.copyFrom(other.ivNegGradVector, QELAX_ENV);
  ivHessianVector.copyFrom(other.ivHessianVector, QELAX_ENV);
  ivAlphaVector.copyFrom(other.ivAlphaVector, QELAX_ENV);
  ivMultiAlpha.copyFrom(other.ivMultiAlpha, QELAX_ENV);
  ivMultiAlphaStepSize = other.ivMultiAlphaStepSize;
  // The state of a running Newton search is copied as well, so the copy goes on with the same pass
  // count, limit and tolerance.
  ivIterationCounter = other.ivIterationCounter;
  ivIterationLimit = other.ivIterationLimit;
  ivTolerance = other.ivTolerance;
}

// The keys are read in the order in which writePrimitive writes them; a new member needs a line in
// both. The iteration counter, limit and tolerance are not part of the stream. In this class only
// beginLineSearch and endLineSearch use them, apart from reset and copying.
void QELAXGeneralLoss::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivTargetsKey(), ivTargets, QELAX_ENV);
  qelaxRead(reader, ivPreviousPredictedValuesKey(), ivPreviousPredictedValues, QELAX_ENV);
  qelaxRead(reader, ivResidualsKey(), ivResiduals, QELAX_ENV);
  qelaxRead(reader, ivInvVarFieldsKey(), ivInvVarFields, QELAX_ENV);
  qelaxRead(reader, ivResidualPredictionsKey(), ivResidualPredictions, QELAX_ENV);
  qelaxRead(reader, ivResidualStdDevsKey(), ivResidualStdDevs, QELAX_ENV);
  qelaxRead(reader, ivCurrentPredictedValuesKey(), ivCurrentPredictedValues, QELAX_ENV);
  qelaxRead(reader, ivFinalPredictedValuesKey(), ivFinalPredictedValues, QELAX_ENV);
  qelaxRead(reader, ivFinalStandardDeviationsKey(), ivFinalStandardDeviations, QELAX_ENV);
  qelaxRead(reader, ivInvVarPtrKey(), ivInvVarPtr, QELAX_ENV);
  qelaxRead(reader, ivNegGradVectorKey(), ivNegGradVector, QELAX_ENV);
  qelaxRead(reader, ivHessianVectorKey(), ivHessianVector, QELAX_ENV);
  qelaxRead(reader, ivAlphaVectorKey(), ivAlphaVector, QELAX_ENV);
  qelaxRead(reader, ivMultiAlphaKey(), ivMultiAlpha, QELAX_ENV);
  qelaxRead(reader, ivMultiAlphaStepSizeKey(), ivMultiAlphaStepSize, QELAX_ENV);
}

void QELAXGeneralLoss::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  // Every request ships the loss and every result brings its sums: what
  // they hold is checked before a record indexes with it.
  const int32_t numTargets = ivResiduals.getSize();
  // Optional arrays may be empty, depending on how far the stage had come when it was written, but
  // none may be partly filled. The three final arrays must be equally long, because the update
  // methods test only the first for emptiness and then index all of them.
  QELAX_ASSERT_CAUSE(ivTargets.getSize() == numTargets &&
                         emptyOrPerTarget(ivPreviousPredictedValues, numTargets) &&
                         emptyOrPerTarget(ivInvVarFields, numTargets) &&
                         emptyOrPerTarget(ivResidualPredictions, numTargets) &&
                         emptyOrPerTarget(ivCurrentPredictedValues, numTargets) &&
                         emptyOrPerTarget(ivFinalPredictedValues, numTargets) &&
                         ivResidualStdDevs.getSize() == ivFinalPredictedValues.getSize() &&
                         ivFinalStandardDeviations.getSize() == ivFinalPredictedValues.getSize() &&
                         pseudoResiduals->getNumResultFields() == numTargets &&
                         (ivResidualModelOutputs.getSize() == 0 ||
                          ivResidualModelOutputs.getSize() == numTargets) &&
                         (currentUnnormalizedOutputs->getNumResultFields() == 0 ||
                          currentUnnormalizedOutputs->getNumResultFields() == numTargets),
                     "Loss read from a stream: its fields are not one per target");
  // The residual predictions and residual standard deviations are left out on purpose, because a
  // null entry can be valid there: residualPrediction reports a missing prediction when it is
  // needed, and a missing standard deviation is allowed.
  QELAX_ASSERT_CAUSE(allSet(ivTargets) && allSet(ivPreviousPredictedValues) &&
                         allSet(ivResiduals) && allSet(ivInvVarFields) &&
                         allSet(ivCurrentPredictedValues) && allSet(ivFinalPredictedValues) &&
                         allSet(ivFinalStandardDeviations),
                     "Loss read from a stream: a field of a target is missing");
  // The same rule that both init methods apply, repeated because a loss from a stream has not
  // passed through them.
  for (int32_t i = 1; i <= numTargets; ++i) requireNumericTarget(ivTargets[i]);
  const int32_t numChannels = ivNumChannels;
  // Empty sums are valid: they are the state before a line search starts and after it ends.
  // Otherwise each array, and below each grid row, needs exactly one entry per channel, since the
  // per-channel loops index up to that count.
  bool sumsFit = ivNegGradVector.getSize() == ivHessianVector.getSize() &&
                 (ivNegGradVector.getSize() == 0 || ivNegGradVector.getSize() == numChannels) &&
                 (ivAlphaVector.getSize() == 0 || ivAlphaVector.getSize() == numChannels);
  for (int32_t n = 1; n <= ivMultiAlpha.getSize(); ++n) {
    sumsFit = sumsFit && ivMultiAlpha[n].getSize() == numChannels;
  }
  QELAX_ASSERT_CAUSE(sumsFit,
                     "Loss read from a stream: its line-search sums are not one per "
                     "channel");
}

void QELAXGeneralLoss::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // A scan result carries only the line-search values. The receiving loss already has its field
  // bindings, and merge reads nothing but the sums from the other side.
  if (writer.getMode() != QELAXObjWriter::kModeScanResults) {
    qelaxWrite(writer, ivTargetsKey(), ivTargets, QELAX_ENV);
    qelaxWrite(writer, ivPreviousPredictedValuesKey(), ivPreviousPredictedValues, QELAX_ENV);
    qelaxWrite(writer, ivResidualsKey(), ivResiduals, QELAX_ENV);
    qelaxWrite(writer, ivInvVarFieldsKey(), ivInvVarFields, QELAX_ENV);
    qelaxWrite(writer, ivResidualPredictionsKey(), ivResidualPredictions, QELAX_ENV);
    qelaxWrite(writer, ivResidualStdDevsKey(), ivResidualStdDevs, QELAX_ENV);
    qelaxWrite(writer, ivCurrentPredictedValuesKey(), ivCurrentPredictedValues, QELAX_ENV);
    qelaxWrite(writer, ivFinalPredictedValuesKey(), ivFinalPredictedValues, QELAX_ENV);
    qelaxWrite(writer, ivFinalStandardDeviationsKey(), ivFinalStandardDeviations, QELAX_ENV);
    const QELAXField* invVar = ivInvVarPtr;
    qelaxWrite(writer, ivInvVarPtrKey(), invVar, QELAX_ENV);
  }
  // Written in every mode. Before and after a line search the sum arrays are simply empty, which
  // postReadPrimitive accepts.
  qelaxWrite(writer, ivNegGradVectorKey(), ivNegGradVector, QELAX_ENV);
  qelaxWrite(writer, ivHessianVectorKey(), ivHessianVector, QELAX_ENV);
  qelaxWrite(writer, ivAlphaVectorKey(), ivAlphaVector, QELAX_ENV);
  qelaxWrite(writer, ivMultiAlphaKey(), ivMultiAlpha, QELAX_ENV);
  qelaxWrite(writer, ivMultiAlphaStepSizeKey(), ivMultiAlphaStepSize, QELAX_ENV);
}
