// The linear regression model: per-channel statistics, the fit over all
// channels, selection and scores, outputs, report, merging and the stream
// form with its checks.
#include "qelax_linregmodel.h"

#include <cfloat>

#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_fieldcorr.h"
#include "qelax_fieldio.h"
#include "qelax_fieldsused.h"
#include "qelax_lscholeskimethod.h"
#include "qelax_lscholeskimodel.h"
#include "qelax_lsmodel.h"
#include "qelax_modelinput.h"
#include "qelax_modeloutput.h"
#include "qelax_modelscores.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_resultfield.h"
#include "qelax_xmltag.h"

// Gathers least-squares statistics channel by channel while records are scanned, fits them in one
// step and predicts from the fitted models. beginDataScanPrimitive sets up one training and one
// evaluation object per channel, updateRecord or updateChannel fills them through the shared
// ivRecordVector, and endDataScanPrimitive calls solve, which turns them into ivResultsChannels.
// selectModelPrimitive then keeps one candidate rank in all channels and fills ivInputFields,
// which the outputs, the pruning and the list of used fields read. Statistics can be merged before
// a fit and released after it, but a refit or a further merge needs them. Channels, fields and
// coefficients count from 1.
QELAX_OBJECT_IMPLEMENT(QELAXLinRegModel)
QELAX_DEFINE_MEMBER_KEY(QELAXLinRegModel, ivEvalChannels, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLinRegModel, ivTrnChannels, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXLinRegModel, ivResultsChannels, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXLinRegModel, ivInputFields, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXLinRegModel, ivPredValFieldPtr, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXLinRegModel, ivPredValStdDevFieldPtr, 6)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLinRegModel, ivPredValStdDevFieldPtr)

namespace {

// A field's value for channel c: a numeric field's channel value (its
// single value without channels), 0 for any other field.
inline double channelValue(const QELAXField& field, int32_t channel) {
  return field.getValue(channel);
}

// Stores a result on channel c of an output field, when the model has it.
void setOutputValue(QELAXField* field, int32_t channel, double value) {
  if (field != nullptr) field->setChannelValue(channel, value);
}

// Serves the destructor, which is handed no environment and so passes a null one on. An array with
// capacity 0 is left alone.
template <class A>
void freeArray(A& array) {
  if (array.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    array.deleteMemory(env);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

QELAXLinRegModel::QELAXLinRegModel()
    : ivPredValFieldPtr(nullptr), ivPredValStdDevFieldPtr(nullptr) {}

QELAXLinRegModel::~QELAXLinRegModel() {
  freeArray(ivInputFields);
  freeArray(ivResultsChannels);
  freeArray(ivTrnChannels);
  freeArray(ivEvalChannels);
  freeArray(ivRecordVector);
}

// Drops this class's own arrays before the base's state. The two output pointers are only cleared,
// not deleted, because the fields behind them were made by the outputs object in
// createOutputFieldsPrimitive; once null, setOutputValue skips them.
void QELAXLinRegModel::reset(QELAX_ENV_DECL) {
  ivInputFields.deleteMemory(QELAX_ENV);
  ivResultsChannels.deleteMemory(QELAX_ENV);
  ivTrnChannels.deleteMemory(QELAX_ENV);
  ivEvalChannels.deleteMemory(QELAX_ENV);
  ivRecordVector.deleteMemory(QELAX_ENV);
  ivPredValFieldPtr = nullptr;
  ivPredValStdDevFieldPtr = nullptr;
  QELAXModel::reset(QELAX_ENV);
}

// Size 0 is what the rest of the class reads as "no data": getKeptModel then returns null for any
// channel, hasEnoughData returns false and getModelScores gives an empty vector.
void QELAXLinRegModel::emptyChannelArrays(QELAX_ENV_DECL) {
  ivEvalChannels.setSize(0, QELAX_ENV);
  ivTrnChannels.setSize(0, QELAX_ENV);
  ivResultsChannels.setSize(0, QELAX_ENV);
}

// The record vector and the statistics are laid out with one cell per explanatory input plus the
// target, and fitted models name their fields by position. None of them fits a changed input list,
// so they go together with it.
void QELAXLinRegModel::clearInputFields(QELAX_ENV_DECL) {
  QELAXModel::clearInputFields(QELAX_ENV);
  ivRecordVector.setSize(0, QELAX_ENV);
  emptyChannelArrays(QELAX_ENV);
}

// Keeps the results, the input fields and the output pointers, which is enough to compute outputs
// and reports. Afterwards hasEnoughData returns false, getMaxDegreesOfFreedom returns 0 and the
// correlations can no longer be filled from the statistics.
void QELAXLinRegModel::releaseTrainingDataPrimitive(QELAX_ENV_DECL) {
  ivRecordVector.deleteMemory(QELAX_ENV);
  ivTrnChannels.deleteMemory(QELAX_ENV);
  ivEvalChannels.deleteMemory(QELAX_ENV);
}

// The statistics go first because their cells follow the old input positions. The renumbering has
// to run while ivExplanatoryFields still holds the full list, since it maps old positions to new
// ones.
void QELAXLinRegModel::pruneInputsPrimitive(QELAX_ENV_DECL) {
  releaseTrainingDataPrimitive(QELAX_ENV);
  renumberKeptFields(QELAX_ENV);
}

void QELAXLinRegModel::renumberKeptFields(QELAX_ENV_DECL) {
  // The model base next drops every explanatory input that getFieldsUsed
  // does not name, that is every one that is not a kept input field. The
  // kept models name their fields by position among the explanatory
  // inputs: without the new positions a pruned model could not be read
  // back from a stream (positions are checked against the inputs).
  const int32_t numChannels = ivResultsChannels.getSize();
  // Without a kept model in the last channel there are no positions to carry over. One channel is
  // enough to ask, because selectModelPrimitive selects in all channels in one loop.
  if (numChannels == 0 || ivResultsChannels[numChannels].get() == nullptr ||
      ivResultsChannels[numChannels]->getSelectedLSModel() == nullptr) {
    return;
  }
  const int32_t n = ivExplanatoryFields.getSize();
  QELAXArray<int32_t> newPosition;
  newPosition.setSize(n, QELAX_ENV);
  int32_t kept = 0;
  // Builds the map from old to new position, with 0 for an input that is dropped. If the second
  // and the fifth of 5 inputs are kept, newPosition becomes 0, 1, 0, 0, 2. The kept inputs retain
  // their relative order, so the new numbers match the list after the others are removed.
  for (int32_t j = 1; j <= n; ++j) {
    const QELAXField* field = ivExplanatoryFields[j].getField();
    bool used = false;
    for (int32_t i = ivInputFields.getSize(); i >= 1 && !used; --i) used = ivInputFields[i] == field;
    newPosition[j] = used ? ++kept : 0;
  }
  // The same map is applied to the kept model of each channel, as each one stores its own field
  // positions. The class test guards the cast: renumberFields is called on Choleski models, and a
  // kept model of another class is left as it is.
  for (int32_t c = 1; c <= numChannels; ++c) {
    QELAXLSResults* results = ivResultsChannels[c].get();
    QELAXLSModel* model = results != nullptr ? results->getSelectedLSModel() : nullptr;
    if (model != nullptr && model->isKindOf(QELAXLSCholeskiModel::classTypeName())) {
      static_cast<QELAXLSCholeskiModel*>(model)->renumberFields(newPosition);
    }
  }
  newPosition.deleteMemory(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

bool QELAXLinRegModel::fillRecordVector(int32_t channel, double& caseWeight,
                                        double& invVarWeight) {
  // Writes through a plain zero-based pointer without a size check, so the vector must already
  // hold all inputs and the target. beginDataScanPrimitive and postReadPrimitive give it that
  // size.
  double* x = ivRecordVector.getFirstElement();
  const int32_t n = ivExplanatoryFields.getSize();
  int32_t perChannel = 0;
  for (int32_t j = 1; j <= n; ++j) {
    const QELAXModelInput& input = ivExplanatoryFields[j];
    if (QELAXModelInput::isExplanatoryUsage(input.getUsage())) {
      const QELAXField& field = *input.getField();
      perChannel |= field.ivActualChannelCount;
      x[j - 1] = channelValue(field, channel);
    } else {
      // An input with a non-explanatory usage keeps its cell, filled with 0. Leaving the cell out
      // would shift the later inputs, and the field indexes of the fitted models would no longer
      // match the positions in ivExplanatoryFields.
      x[j - 1] = 0.0;
    }
  }
  const QELAXField& target = *ivTargetFields[1].getField();
  perChannel |= target.ivActualChannelCount;
  // The target takes the cell after the last input. With 3 inputs they fill x[0] to x[2] and the
  // target goes to x[3], which is cell 4 when counted from 1.
  x[n] = channelValue(target, channel);
  // A missing weight field counts as weight 1, so an unweighted model takes each record in full.
  caseWeight = 1.0;
  invVarWeight = 1.0;
  if (ivCaseWeightFieldPtr != nullptr) {
    perChannel |= ivCaseWeightFieldPtr->ivActualChannelCount;
    caseWeight = channelValue(*ivCaseWeightFieldPtr, channel);
  }
  if (ivInvVarWeightFieldPtr != nullptr) {
    perChannel |= ivInvVarWeightFieldPtr->ivActualChannelCount;
    invVarWeight = channelValue(*ivInvVarWeightFieldPtr, channel);
  }
  // Channel counts below 1 mean one value per record.
  return perChannel > 0;
}

// Sends one record to the channels it concerns: its own channel takes it as evaluation data,
// others as training data. With 5 channels, a record of channel 1 only evaluates channel 1; one of
// channel 2 trains channel 1 and evaluates channel 2; one of channel 4 trains channels 1, 2, 3 and
// 5 and evaluates channel 4. Channel 2 therefore trains on the records of channels 3 and up, and
// each later channel on those same records without its own, which keeps the evaluation data out of
// each channel's training.
void QELAXLinRegModel::updateRecord(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAXLinRegModel& m = *static_cast<QELAXLinRegModel*>(scan);
  const int32_t r = recordChannel;
  const int32_t numChannels = m.ivTrnChannels.getSize();
  // The vector is built once unless some field holds channel values.
  int32_t builtFor = 0;
  bool perChannel = false;
  double w = 1.0;
  double v = 1.0;
  for (int32_t c = 1; c <= numChannels; ++c) {
    QELAXLSData* target;
    if (c == r) {
      target = m.ivEvalChannels[c].get();
    } else if (c == 1) {
      target = m.ivTrnChannels[1].get();
    } else if (r == 1 || (c >= 3 && r == 2)) {
      // A record of channel 1 trains nothing; one of channel 2 only
      // channel 1.
      continue;
    } else {
      target = m.ivTrnChannels[c].get();
    }
    // The first channel that is not skipped builds the vector. The weights w and v come from the
    // same call, so they have to be refreshed together with it and reused together with it.
    if (builtFor == 0 || perChannel) {
      perChannel = m.fillRecordVector(c, w, v);
      builtFor = c;
    }
    target->update(m.ivRecordVector, w, v);
  }
}

// Handles a single channel chosen by the caller, so the vector is built for that channel on each
// call. The record evaluates the channel when it belongs to it and trains it otherwise.
void QELAXLinRegModel::updateChannel(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                                     QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAXLinRegModel& m = *static_cast<QELAXLinRegModel*>(scan);
  QELAX_ASSERT_CAUSE(channel >= 1 && channel <= m.ivTrnChannels.getSize(),
                     "Linear regression: a channel update for a channel the model has no "
                     "statistics of");
  double w = 1.0;
  double v = 1.0;
  m.fillRecordVector(channel, w, v);
  QELAXLSData& target =
      channel == recordChannel ? *m.ivEvalChannels[channel] : *m.ivTrnChannels[channel];
  target.update(m.ivRecordVector, w, v);
}

// The routine is offered for the offsets 1, 2, 4, 5, 8 and 9 above kScanningOffset, the same set
// that endDataScanPrimitive accepts. The two lists must change together: a state in only one of
// them would either collect records that are never fitted or end a scan that got none. A state
// above offset 10 is reported as invalid.
QELAXRecordUpdateFunc QELAXLinRegModel::getRecordUpdateFunction() const {
  const int32_t s = ivModelState;
  if (s <= kScanningOffset) return nullptr;
  if (s > kScanningOffset + 10) QELAX_REPORT_INVALID("Invalid model state");
  const int32_t k = s - kScanningOffset;
  if (k == 3 || k == 6 || k == 7 || k == 10) return nullptr;
  return &QELAXLinRegModel::updateRecord;
}

QELAXChannelUpdateFunc QELAXLinRegModel::getChannelUpdateFunction() const {
  // Offered in exactly the states of the record routine.
  return getRecordUpdateFunction() != nullptr ? &QELAXLinRegModel::updateChannel : nullptr;
}

// While scanning, the statistics themselves are the result to hand back, so the answer is true
// whatever the base class says. Outside a scan the base class decides.
bool QELAXLinRegModel::hasScanResult() const {
  return ivModelState > kScanningOffset ? true : QELAXModel::hasScanResult();
}

// ---------------------------------------------------------------------------
// Modes and scans
// ---------------------------------------------------------------------------

bool QELAXLinRegModel::setMiningModePrimitive(int32_t mode, QELAXModel*, const QELAXModelInput*,
                                              QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (mode < 1 || mode > 9) QELAX_REPORT_INVALID("Invalid Model State");
  return true;
}

// Runs while the state is still the plain mode 1 to 9, without kScanningOffset. Modes 3 and 6 set
// nothing up and return false. Mode 7 fits again from the statistics already held and returns
// false as well, so these must not have been released before. The other modes go on to prepare
// empty statistics for a pass over the records.
bool QELAXLinRegModel::beginDataScanPrimitive(QELAX_ENV_DECL) {
  const int32_t k = ivModelState;
  if (k < 1 || k > 9) QELAX_REPORT_INVALID("Invalid Model State");
  if (k == 3 || k == 6) return false;
  if (k == 7) {
    solve(QELAX_ENV);
    return false;
  }
  // The statistics hold the explanatory inputs and one target, the last
  // cell; the cells of a second target would never be filled.
  QELAX_ASSERT_CAUSE(ivTargetFields.getSize() == 1,
                     "A linear regression model needs exactly one target field");
  const int32_t numChannels = ivNumChannels;
  // The record vector and the statistics objects get the same size, because each update hands the
  // whole vector to one of them. With 4 explanatory inputs and the one target that makes 5 cells.
  const int32_t numFields = ivExplanatoryFields.getSize() + ivTargetFields.getSize();
  ivRecordVector.setSize(numFields, QELAX_ENV);
  ivEvalChannels.setSize(numChannels, QELAX_ENV);
  ivTrnChannels.setSize(numChannels, QELAX_ENV);
  // Both arrays get an object for each channel, even where one of them may stay without records:
  // updateRecord and the merging dereference the entries without a null test.
  for (int32_t c = 1; c <= numChannels; ++c) {
    QELAXObjPtr<QELAXLSData> eval;
    QELAX_NEW_OBJECT(QELAXLSData, eval, QELAX_ENV);
    eval->initialize(numFields, QELAX_ENV);
    ivEvalChannels[c].transferFrom(eval, QELAX_ENV);
    QELAXObjPtr<QELAXLSData> trn;
    QELAX_NEW_OBJECT(QELAXLSData, trn, QELAX_ENV);
    trn->initialize(numFields, QELAX_ENV);
    ivTrnChannels[c].transferFrom(trn, QELAX_ENV);
  }
  // Results of an earlier fit do not belong to the statistics now being collected. Removing them
  // also removes the kept models, so a selection is possible again after the next fit.
  ivResultsChannels.setSize(0, QELAX_ENV);
  return true;
}

// The state still carries kScanningOffset here, unlike in beginDataScanPrimitive, so the offset is
// taken off before the mode is compared. The offsets 3, 6, 7 and 10 count as invalid because no
// records are collected for them.
bool QELAXLinRegModel::endDataScanPrimitive(int32_t, QELAX_ENV_DECL) {
  switch (ivModelState - kScanningOffset) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 8:
    case 9:
      solve(QELAX_ENV);
      return true;
    default:
      QELAX_REPORT_INVALID("Invalid Model State");
  }
}

// Fits all channels in one call, from the training and evaluation statistics together. The old
// results are emptied first, and any kept model goes with them, so scores read after a refit are
// not those of the earlier selection. Besides the end of a scan, mode 7 and mergeModelPrimitive
// come here.
void QELAXLinRegModel::solve(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXLSCholeskiMethod> method;
  QELAX_NEW_OBJECT(QELAXLSCholeskiMethod, method, QELAX_ENV);
  ivResultsChannels.setSize(0, QELAX_ENV);
  method->solveChannels(ivTrnChannels, ivEvalChannels, ivResultsChannels, cvVarianceFloorFactor,
                        QELAX_ENV);
  method.reset(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Scores and selection
// ---------------------------------------------------------------------------

const QELAXLSModel* QELAXLinRegModel::getKeptModel(int32_t channel) const {
  if (channel < 1 || channel > ivResultsChannels.getSize()) return nullptr;
  const QELAXLSResults* results = ivResultsChannels[channel].get();
  return results != nullptr ? results->getSelectedLSModel() : nullptr;
}

// Once a model is kept there is one entry, for that model. Before that there is one entry per
// candidate rank, which the selection later names by its position. Within an entry, kind 0
// collects the training scores of channels 3 and up, kind 1 their evaluation scores and kind 2 the
// evaluation score of channel 2. Channel 1 adds nothing.
void QELAXLinRegModel::getModelScores(QELAXArray<QELAXModelScores>& scores,
                                      QELAX_ENV_DECL) const {
  scores.setSize(0, QELAX_ENV);
  const int32_t numChannels = ivResultsChannels.getSize();
  // Without results there is nothing to score: the framework's check of
  // the empty vector reports it.
  if (numChannels < 2) return;
  const QELAXLSResults& last = *ivResultsChannels[numChannels];
  if (last.getSelectedLSModel() != nullptr) {
    scores.setSize(1, QELAX_ENV);
    QELAXModelScores& entry = scores[1];
    // The intercept counts as a parameter, hence the rank plus 1.
    entry.setNumParameters(last.getSelectedLSModel()->getModelRank() + 1);
    // Only the last channel was tested for a kept model, yet the selected model of the others is
    // dereferenced. This rests on the rule that the channels hold a kept model either all together
    // or not at all, which selectModelPrimitive establishes and checkStreamedModel enforces after
    // reading.
    for (int32_t c = 3; c <= numChannels; ++c) {
      const QELAXLSModel& m = *ivResultsChannels[c]->getSelectedLSModel();
      entry.update(0, m.getTrnPts(), m.getTrnScore(), m.getTrnScoreVariance());
      entry.update(1, m.getEvalPts(), m.getEvalScore(), m.getEvalScoreVariance());
    }
    const QELAXLSModel& h = *ivResultsChannels[2]->getSelectedLSModel();
    entry.update(2, h.getEvalPts(), h.getEvalScore(), h.getEvalScoreVariance());
    return;
  }
  // Ranks start at 0, the model with the intercept alone. A maximum rank of 3 gives 4 entries:
  // entry 1 for rank 0 with 1 parameter, up to entry 4 for rank 3 with 4 parameters.
  const int32_t numCandidates = last.getMaxRank() + 1;
  scores.setSize(numCandidates, QELAX_ENV);
  for (int32_t r = 0; r < numCandidates; ++r) {
    QELAXModelScores& entry = scores[r + 1];
    entry.setNumParameters(r + 1);
    for (int32_t c = 3; c <= numChannels; ++c) {
      const QELAXLSModel& m = *ivResultsChannels[c]->getLSModel(r);
      entry.update(0, m.getTrnPts(), m.getTrnScore(), m.getTrnScoreVariance());
      entry.update(1, m.getEvalPts(), m.getEvalScore(), m.getEvalScoreVariance());
    }
    const QELAXLSModel& h = *ivResultsChannels[2]->getLSModel(r);
    entry.update(2, h.getEvalPts(), h.getEvalScore(), h.getEvalScoreVariance());
  }
}

namespace {
// The summed figure of the kept models: kind 0 the folds' training, kind
// 1 their evaluation, any other channel 2's evaluation; points or score.
double keptModelSum(const QELAXLinRegModel& model, int32_t kind, bool points, QELAX_ENV_DECL) {
  // The results must match the run's global channel count, as the sum below runs up to that count.
  // With 5 channels the kinds 0 and 1 add up channels 3, 4 and 5.
  const int32_t numChannels = getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels;
  const QELAXLinRegModel::QELAXLSResultsArray& results = model.getResultsChannels();
  if (results.getSize() != numChannels) {
    QELAX_ASSERT_FAILED("ivResultsChannels.getSize() == numChannels");
  }
  if (kind != 0 && kind != 1) {
    const QELAXLSModel* m = model.getKeptModel(2);
    QELAX_ASSERT_CAUSE(m != nullptr, "Linear regression: no model is kept yet");
    return points ? m->getEvalPts() : m->getEvalScore();
  }
  double sum = 0.0;
  for (int32_t c = 3; c <= numChannels; ++c) {
    const QELAXLSModel* m = model.getKeptModel(c);
    QELAX_ASSERT_CAUSE(m != nullptr, "Linear regression: no model is kept yet");
    if (kind == 0) {
      sum += points ? m->getTrnPts() : m->getTrnScore();
    } else {
      sum += points ? m->getEvalPts() : m->getEvalScore();
    }
  }
  return sum;
}
}  // namespace

// Shares keptModelSum with getScorePoints, so that the score and the points for one scoreChannel
// are taken over the same channels.
double QELAXLinRegModel::getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const {
  return keptModelSum(*this, scoreChannel, false, QELAX_ENV);
}

double QELAXLinRegModel::getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const {
  return keptModelSum(*this, scoreChannel, true, QELAX_ENV);
}

// A kept model of rank 0 has no input fields and predicts its intercept alone. The list is filled
// by the selection, so it is also empty in a model that has never had one; the answer has meaning
// only after a model is kept.
bool QELAXLinRegModel::isConstantModel(QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  return ivInputFields.getSize() == 0;
}

// Keeps the candidate in all channels at once. The candidate number is the position in the vector
// from getModelScores and lies one above the rank: candidate 3 keeps the models of rank 2 and
// gives two input fields.
void QELAXLinRegModel::selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) {
  const int32_t numChannels = ivResultsChannels.getSize();
  QELAX_ASSERT_CAUSE(numChannels > 0 && numChannels == ivNumChannels,
                     "Linear regression: a model is selected before the channels were fitted");
  const QELAXLSResults& last = *ivResultsChannels[numChannels];
  // A selection stands until a new fit replaces the results. After it getModelScores returns a
  // single entry, so a candidate number would no longer stand for a rank.
  if (last.getSelectedLSModel() != nullptr) return;
  for (int32_t c = 1; c <= numChannels; ++c) {
    ivResultsChannels[c]->selectModel(candidate - 1, QELAX_ENV);
  }
  const QELAXLSModel& kept = *last.getSelectedLSModel();
  const int32_t rank = kept.getModelRank();
  ivInputFields.setSize(0, QELAX_ENV);
  ivInputFields.setSize(rank, QELAX_ENV);
  // The field list comes from the last channel's model, but computeChannelOutput uses it for all
  // channels. The code thus relies on coefficient i belonging to the same input in the kept model
  // of each channel.
  for (int32_t i = 1; i <= rank; ++i) {
    ivInputFields[i] = getExplanatoryField(kept.getFieldIndex(i));
  }
}

// Reads the rank from channel 1, while ivInputFields is sized from the last channel. The two agree
// because the selection keeps the same rank everywhere. The result is 0 before a selection.
int32_t QELAXLinRegModel::getNumInputFields() const {
  const QELAXLSModel* kept = getKeptModel(1);
  return kept != nullptr ? kept->getModelRank() : 0;
}

double QELAXLinRegModel::getIntercept(int32_t channel) const {
  const QELAXLSModel* kept = getKeptModel(channel);
  QELAX_ASSERT_CAUSE(kept != nullptr, "Linear regression: the channel has no kept model");
  return kept->getIntercept();
}

// Coefficient i belongs to the field ivInputFields[i]. The intercept is not among the
// coefficients, so i starts at 1 and a model of rank 0 has none.
double QELAXLinRegModel::getChannelCoefficient(int32_t channel, int32_t i) const {
  const QELAXLSModel* kept = getKeptModel(channel);
  QELAX_ASSERT_CAUSE(kept != nullptr && i >= 1 && i <= kept->getModelRank(),
                     "Linear regression: the channel's kept model has no such coefficient");
  return kept->getCoefficient(i);
}

double QELAXLinRegModel::getStdDev(int32_t channel) const {
  const QELAXLSModel* kept = getKeptModel(channel);
  QELAX_ASSERT_CAUSE(kept != nullptr, "Linear regression: the channel has no kept model");
  return kept->getModelStdDev();
}

double QELAXLinRegModel::getVariance(int32_t channel) const {
  const double s = getStdDev(channel);
  return s * s;
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

bool QELAXLinRegModel::hasEnoughData() const {
  const int32_t numChannels = ivTrnChannels.getSize();
  if (ivEvalChannels.getSize() == 0 || numChannels == 0) return false;
  for (int32_t c = 3; c <= ivEvalChannels.getSize(); ++c) {
    if (ivEvalChannels[c]->getNumDataPoints() < 1.0) return false;
  }
  for (int32_t c = 1; c <= numChannels; ++c) {
    if (ivTrnChannels[c]->getNumDataPoints() < 5.0) return false;
  }
  return true;
}

// Takes the smallest of half the evaluation points of channels 3 and up and a tenth of the
// training points of each channel. Say channels 3, 4 and 5 hold 40 points each and channels 1 and
// 2 none: evaluation allows 20, training allows 12 in channels 1 and 2 (120 points) and 8 in the
// others (80 points), so the result is 8. Since at least one training channel exists past the
// first line, the starting DBL_MAX is always replaced.
double QELAXLinRegModel::getMaxDegreesOfFreedom() const {
  if (ivEvalChannels.getSize() == 0 || ivTrnChannels.getSize() == 0) return 0.0;
  double most = DBL_MAX;
  for (int32_t c = 3; c <= ivEvalChannels.getSize(); ++c) {
    const double d = 0.5 * ivEvalChannels[c]->getNumDataPoints();
    if (d < most) most = d;
  }
  for (int32_t c = 1; c <= ivTrnChannels.getSize(); ++c) {
    const double d = 0.1 * ivTrnChannels[c]->getNumDataPoints();
    if (d < most) most = d;
  }
  return most;
}

// ---------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------

void QELAXLinRegModel::createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) {
  QELAXModel::createOutputFieldsPrimitive(outputs, QELAX_ENV);
  QELAX_ASSERT_CAUSE(ivTargetFields.getSize() > 0,
                     "A linear regression model without a target field has no outputs");
  QELAXField* target = getTargetField();
  ivPredValFieldPtr =
      outputs.addResultField(target, QELAXModelResultField::kPredicted, qelaxEmptyStr, QELAX_ENV);
  ivPredValStdDevFieldPtr =
      outputs.addResultField(target, QELAXModelResultField::kStdDev, qelaxEmptyStr, QELAX_ENV);
  // Prepares both fields for values per channel, because computeChannelOutput stores a separate
  // prediction and deviation for each channel.
  ivPredValFieldPtr->setupChannelValues(QELAX_ENV);
  ivPredValStdDevFieldPtr->setupChannelValues(QELAX_ENV);
}

void QELAXLinRegModel::exportOutputFieldsPrimitive(QELAXExportedOutputs& exported,
                                                   QELAX_ENV_DECL) {
  QELAXModel::exportOutputFieldsPrimitive(exported, QELAX_ENV);
  // Exports the fields already created and makes no new ones. A model without a target, or one
  // whose output fields were never created, exports nothing beyond what the base class does.
  if (ivTargetFields.getSize() == 0) return;
  QELAXField* target = getTargetField();
  if (ivPredValFieldPtr != nullptr) {
    exported.addResultField(ivPredValFieldPtr, target, QELAXModelResultField::kPredicted,
                            qelaxEmptyStr, QELAX_ENV);
  }
  if (ivPredValStdDevFieldPtr != nullptr) {
    exported.addResultField(ivPredValStdDevFieldPtr, target, QELAXModelResultField::kStdDev,
                            qelaxEmptyStr, QELAX_ENV);
  }
}

// Adds the products of coefficient and input value to the intercept. With intercept 2,
// coefficients 0.5 and -1 and values 4 and 3, the prediction is 2 + 2 - 3 = 1. The deviation
// stored beside it belongs to the channel's model and does not vary with the record.
void QELAXLinRegModel::computeChannelOutput(int32_t channel, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const QELAXLSModel* kept = getKeptModel(channel);
  QELAX_ASSERT_CAUSE(kept != nullptr,
                     "Linear regression: outputs asked for a channel without a kept model");
  const int32_t rank = kept->getModelRank();
  double predicted = kept->getIntercept();
  for (int32_t i = 1; i <= rank; ++i) {
    predicted += kept->getCoefficient(i) * channelValue(*ivInputFields[i], channel);
  }
  setOutputValue(ivPredValFieldPtr, channel, predicted);
  setOutputValue(ivPredValStdDevFieldPtr, channel, kept->getModelStdDev());
}

// Runs through all channels of the model, so each of them needs a kept model before outputs are
// computed.
void QELAXLinRegModel::computeOutputs(QELAX_ENV_DECL) {
  for (int32_t c = 1; c <= ivNumChannels; ++c) computeChannelOutput(c, QELAX_ENV);
}

// Names the inputs of the kept model together with the target and the weight fields that are set.
// Pruning depends on this list agreeing with renumberKeptFields; both work from ivInputFields.
// Before a selection the rank is 0 and no explanatory input is named.
void QELAXLinRegModel::getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const {
  const int32_t rank = getNumInputFields();
  for (int32_t i = 1; i <= rank; ++i) {
    QELAXField* field = ivInputFields[i];
    const int32_t k = getExplanatoryFieldIndex(field);
    // The index is not positive for a field that is not found among the explanatory inputs; it is
    // then reported with the plain explanatory usage.
    fieldsUsed.addField(field, k > 0 ? getExplanatoryUsage(k) : QELAXModelInput::kExplanatory,
                        QELAX_ENV);
  }
  if (ivTargetFields.getSize() > 0) {
    fieldsUsed.addField(getTargetField(), QELAXModelInput::kTarget, QELAX_ENV);
  }
  if (ivCaseWeightFieldPtr != nullptr) {
    fieldsUsed.addField(ivCaseWeightFieldPtr, QELAXModelInput::kCaseWeight, QELAX_ENV);
  }
  if (ivInvVarWeightFieldPtr != nullptr) {
    fieldsUsed.addField(ivInvVarWeightFieldPtr, QELAXModelInput::kInvVarWeight, QELAX_ENV);
  }
}

bool QELAXLinRegModel::inputFieldAdded(QELAXField* field, int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (field != nullptr) field->setSampleFlag(1);
  return true;
}

// The names must be added in the cell order of the statistics, the explanatory inputs first and
// the target last, because the covariance matrix carries no names of its own. The figures come
// from the training data of channel 1, which takes the records of all other channels. Without
// statistics the correlations stay as resetCorrelations leaves them.
void QELAXLinRegModel::fillFieldCorrelations(QELAXFieldCorrelations& correlations,
                                             QELAX_ENV_DECL) const {
  correlations.clear(QELAX_ENV);
  for (int32_t j = 1; j <= ivExplanatoryFields.getSize(); ++j) {
    correlations.addField(ivExplanatoryFields[j].getField()->getName(), QELAX_ENV);
  }
  if (ivTargetFields.getSize() > 0) correlations.addField(getTargetField()->getName(), QELAX_ENV);
  correlations.resetCorrelations(QELAX_ENV);
  if (ivTrnChannels.getSize() > 0) {
    correlations.setFromCovariance(ivTrnChannels[1]->getDataCov(), QELAX_ENV);
  }
}

// ---------------------------------------------------------------------------
// Report
// ---------------------------------------------------------------------------

void QELAXLinRegModel::writeXMLOutputPrimitive(QELAXXMLTag* parent, QELAX_ENV_DECL) {
  if (parent == nullptr) return;
  parent->clear(QELAX_ENV);
  parent->addChild(QELAXSymbol("InputParameters"), QELAX_ENV);
  parent->addChild(QELAXSymbol("RunParameters"), QELAX_ENV);
  parent->addChild(QELAXSymbol("AlgorithmOutput"), QELAX_ENV);
  // A model that kept nothing yet (a report during training) has no
  // figures to give.
  const QELAXLSModel* kept = getKeptModel(1);
  if (kept == nullptr) return;
  parent->addLeafByLongName(QELAXSymbol("AlgorithmOutput/Intercept"), QELAX_ENV)
      ->setValue(kept->getIntercept(), QELAX_ENV);
  QELAXArray<double> coefficients;
  const int32_t rank = kept->getModelRank();
  coefficients.setSize(rank, QELAX_ENV);
  // The order is that of ivInputFields, so the report's coefficient i goes with input field i. A
  // rank of 0 gives an empty array.
  for (int32_t i = 1; i <= rank; ++i) coefficients[i] = kept->getCoefficient(i);
  parent->addLeafByLongName(QELAXSymbol("AlgorithmOutput/CoefftInOrder"), QELAX_ENV)
      ->setTagValue(coefficients, QELAX_ENV);
  coefficients.deleteMemory(QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("AlgorithmOutput/ModelStdDev"), QELAX_ENV)
      ->setValue(kept->getModelStdDev(), QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Merging
// ---------------------------------------------------------------------------

void QELAXLinRegModel::mergeStatistics(const QELAXLinRegModel& other, QELAX_ENV_DECL) {
  const int32_t numChannels = ivTrnChannels.getSize();
  QELAX_ASSERT_CAUSE(other.ivTrnChannels.getSize() == numChannels &&
                         other.ivEvalChannels.getSize() == numChannels &&
                         ivEvalChannels.getSize() == numChannels,
                     "Merged linear regression models hold statistics of different channel "
                     "counts");
  for (int32_t c = 1; c <= numChannels; ++c) {
    ivTrnChannels[c]->mergeLSData(*other.ivTrnChannels[c], QELAX_ENV);
  }
  for (int32_t c = 1; c <= numChannels; ++c) {
    ivEvalChannels[c]->mergeLSData(*other.ivEvalChannels[c], QELAX_ENV);
  }
}

// Joins a partial result of the same pass. No fit is made here, since more parts may follow;
// endDataScanPrimitive solves once over the merged statistics. The other scan has to be a linear
// regression model, which the cast takes as given.
void QELAXLinRegModel::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXModel::merge(other, QELAX_ENV);
  mergeStatistics(*static_cast<const QELAXLinRegModel*>(other), QELAX_ENV);
}

bool QELAXLinRegModel::mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) {
  const bool merged = QELAXModel::mergeModelPrimitive(other, QELAX_ENV);
  QELAX_ASSERT_CAUSE(other.isKindOf(classTypeName()),
                     "A linear regression model can only merge another linear regression model");
  mergeStatistics(static_cast<const QELAXLinRegModel&>(other), QELAX_ENV);
  // Here no scan end follows that would fit the joined statistics, so the fit is made at once. It
  // replaces the results, and a model has to be selected again.
  solve(QELAX_ENV);
  return merged;
}

// ---------------------------------------------------------------------------
// Copy and stream form
// ---------------------------------------------------------------------------

void QELAXLinRegModel::copyFromPrimitive(const QELAXLinRegModel& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivRecordVector.copyFrom(other.ivRecordVector, QELAX_ENV);
  ivEvalChannels.copyFrom(other.ivEvalChannels, QELAX_ENV);
  ivTrnChannels.copyFrom(other.ivTrnChannels, QELAX_ENV);
  ivResultsChannels.copyFrom(other.ivResultsChannels, QELAX_ENV);
  ivInputFields.copyFrom(other.ivInputFields, QELAX_ENV);
  ivPredValFieldPtr = other.ivPredValFieldPtr;
  ivPredValStdDevFieldPtr = other.ivPredValStdDevFieldPtr;
}

// A stream written in scan-result mode ends after the two statistics arrays, so it has no entries
// for the four later members.
void QELAXLinRegModel::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivEvalChannelsKey(), ivEvalChannels, QELAX_ENV);
  qelaxRead(reader, ivTrnChannelsKey(), ivTrnChannels, QELAX_ENV);
  qelaxRead(reader, ivResultsChannelsKey(), ivResultsChannels, QELAX_ENV);
  qelaxRead(reader, ivInputFieldsKey(), ivInputFields, QELAX_ENV);
  qelaxRead(reader, ivPredValFieldPtrKey(), ivPredValFieldPtr, QELAX_ENV);
  qelaxRead(reader, ivPredValStdDevFieldPtrKey(), ivPredValStdDevFieldPtr, QELAX_ENV);
}

// The check comes first, because the sizes used afterwards and the later indexing depend on it.
// The record vector is not part of the stream, yet fillRecordVector writes into it without a size
// test, so it must be sized here before a shipped model gets its first record.
void QELAXLinRegModel::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  checkStreamedModel();
  ivRecordVector.setSize(ivExplanatoryFields.getSize() + ivTargetFields.getSize(), QELAX_ENV);
}

void QELAXLinRegModel::checkStreamedModel() const {
  // Every request ships the model: what it brings is checked before a
  // record update, a selection or an output indexes with it.
  const int32_t numChannels = ivNumChannels;
  const int32_t n = ivExplanatoryFields.getSize();
  // The sum is formed in 64 bits so that two large counts cannot overflow before the comparison.
  const int64_t numFields = int64_t(n) + ivTargetFields.getSize();
  const QELAXLSDataArray* statistics[2] = {&ivEvalChannels, &ivTrnChannels};
  for (const QELAXLSDataArray* array : statistics) {
    // Empty statistics are allowed: a model that has released its training data is still complete
    // for outputs.
    QELAX_ASSERT_CAUSE(array->getSize() == 0 || array->getSize() == numChannels,
                       "Linear regression model read from a stream: its statistics are not one "
                       "per channel");
    for (int32_t c = 1; c <= array->getSize(); ++c) {
      QELAX_ASSERT_CAUSE((*array)[c].get() != nullptr &&
                             (*array)[c]->getNumFields() == numFields,
                         "Linear regression model read from a stream: channel statistics that "
                         "do not hold one cell per explanatory and target field");
    }
  }
  // Asks the routine lookup instead of listing the states again, so the stricter demand applies in
  // just the states where records arrive. updateRecord dereferences both statistics of a channel,
  // and the vector has room for one target.
  if (getRecordUpdateFunction() != nullptr) {
    QELAX_ASSERT_CAUSE(ivTrnChannels.getSize() == numChannels &&
                           ivEvalChannels.getSize() == numChannels &&
                           ivTargetFields.getSize() == 1,
                       "Linear regression model read from a stream: a scanning model without "
                       "channel statistics or without exactly one target field");
  }

  const int32_t numResults = ivResultsChannels.getSize();
  QELAX_ASSERT_CAUSE(numResults == 0 || numResults == numChannels,
                     "Linear regression model read from a stream: its results are not one per "
                     "channel");
  if (numResults == 0) return;
  const QELAXLSResults* last = ivResultsChannels[numResults].get();
  QELAX_ASSERT_CAUSE(last != nullptr,
                     "Linear regression model read from a stream: a channel without results");
  const int32_t numCandidates = last->getMaxRank() + 1;
  const QELAXLSModel* lastKept = last->getSelectedLSModel();
  for (int32_t c = 1; c <= numResults; ++c) {
    const QELAXLSResults* results = ivResultsChannels[c].get();
    // The last channel sets the pattern for the others, since scores and selection take the
    // candidate count and the presence of a kept model from it.
    QELAX_ASSERT_CAUSE(results != nullptr && results->getMaxRank() + 1 == numCandidates &&
                           (results->getSelectedLSModel() == nullptr) == (lastKept == nullptr),
                       "Linear regression model read from a stream: the channels' results do "
                       "not hold the same candidates");
    // Round -1 looks at the kept model and the rounds from 0 at the candidates by rank. With a
    // maximum rank of 2 the rounds are -1, 0, 1 and 2. A candidate that is not there is passed
    // over.
    for (int32_t r = -1; r < numCandidates; ++r) {
      const QELAXLSModel* m = r < 0 ? results->getSelectedLSModel() : results->getLSModel(r);
      if (m == nullptr) continue;
      const int32_t rank = m->getModelRank();
      // A candidate in place r must have rank r, since the selection and the scores use the place
      // as the rank. The kept model must have the rank of the last channel's kept model; lastKept
      // cannot be null there, because the check above demands that the channels agree on having
      // one.
      QELAX_ASSERT_CAUSE(rank >= 0 && rank <= n && (r < 0 || rank == r) &&
                             (r >= 0 || rank == lastKept->getModelRank()),
                         "Linear regression model read from a stream: a fitted model's rank "
                         "does not fit its channel or the explanatory inputs");
      // The selection passes these indexes to getExplanatoryField, and the renumbering starts from
      // the same positions, so they must lie between 1 and n.
      for (int32_t i = 1; i <= rank; ++i) {
        const int32_t field = m->getFieldIndex(i);
        QELAX_ASSERT_CAUSE(field >= 1 && field <= n,
                           "Linear regression model read from a stream: a fitted model's field "
                           "index lies outside the explanatory inputs");
      }
    }
  }
  // computeChannelOutput reads ivInputFields up to the model's rank and dereferences each entry,
  // so the list must have that length and hold no null.
  if (lastKept != nullptr) {
    QELAX_ASSERT_CAUSE(ivInputFields.getSize() == lastKept->getModelRank(),
                       "Linear regression model read from a stream: the kept model's input "
                       "fields do not match its rank");
    for (int32_t i = 1; i <= ivInputFields.getSize(); ++i) {
      QELAX_ASSERT_CAUSE(ivInputFields[i] != nullptr,
                         "Linear regression model read from a stream: a kept model's input "
                         "field is missing");
    }
  }
}

void QELAXLinRegModel::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivEvalChannelsKey(), ivEvalChannels, QELAX_ENV);
  qelaxWrite(writer, ivTrnChannelsKey(), ivTrnChannels, QELAX_ENV);
  // A partial result needs no more than the statistics, because merge reads nothing else of this
  // class and the fit is made after the merging.
  if (writer.getMode() == QELAXObjWriter::kModeScanResults) return;
  qelaxWrite(writer, ivResultsChannelsKey(), ivResultsChannels, QELAX_ENV);
  qelaxWrite(writer, ivInputFieldsKey(), ivInputFields, QELAX_ENV);
  const QELAXField* predicted = ivPredValFieldPtr;
  const QELAXField* stdDev = ivPredValStdDevFieldPtr;
  qelaxWrite(writer, ivPredValFieldPtrKey(), predicted, QELAX_ENV);
  qelaxWrite(writer, ivPredValStdDevFieldPtrKey(), stdDev, QELAX_ENV);
}
