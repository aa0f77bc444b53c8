// The loss-function base: output collections and their names, the state
// machine the stage drives, the output pass and the stream form.
#include "qelax_lossfunction.h"

#include <cmath>

#include "qelax_datapoint.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_model.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_resultfield.h"

// Carries a boosting stage's loss from its field set-up to its output passes and leaves the
// arithmetic of a concrete loss to virtual calls. Pseudo-residual fields come from the model or
// from the previous loss's current outputs. Residual models then put their result fields into one
// collection per pseudo-residual, and the current outputs are derived from the pseudo-residuals
// once a model is selected. The collections correspond by 1-based position, so position i means
// the same target and statistic in each. ivState decides which calls act and which return at once,
// and it travels with copies and streams.
QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXLossFunction)
QELAX_DEFINE_MEMBER_KEY(QELAXLossFunction, pseudoResiduals, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLossFunction, inverseVarianceWeights, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXLossFunction, ivResidualModelOutputs, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXLossFunction, currentUnnormalizedOutputs, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXLossFunction, ivState, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXLossFunction, ivLineSearchType, 6)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLossFunction, ivLineSearchType)

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

QELAXLossFunction::QELAXLossFunction()
    : ivState(kOutputsSetUp), ivLineSearchType(kNoLineSearch), ivFieldNameMap(nullptr) {}

// Capacity is tested so that a loss whose array memory is already gone skips the release. A
// destructor receives no environment, hence the null one passed on.
QELAXLossFunction::~QELAXLossFunction() {
  // The embedded collections are released by their holders; their fields'
  // names were taken out of the map by reset.
  if (ivResidualModelOutputs.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    ivResidualModelOutputs.deleteMemory(env);
  }
}

// The three embedded collections are given up here, while resetOutputs dereferences them to empty
// them for reuse. Use resetOutputs to start over with the same loss.
void QELAXLossFunction::reset(QELAX_ENV_DECL) {
  pseudoResiduals.reset(QELAX_ENV);
  inverseVarianceWeights.reset(QELAX_ENV);
  currentUnnormalizedOutputs.reset(QELAX_ENV);
  ivResidualModelOutputs.deleteMemory(QELAX_ENV);
  ivFieldNameMap = nullptr;
  ivState = kOutputsSetUp;
  ivLineSearchType = kNoLineSearch;
  QELAXDataScan::reset(QELAX_ENV);
}

QELAXRecordUpdateFunc QELAXLossFunction::getRecordUpdateFunction() const { QELAX_NEVER_REACHED(); }

QELAXChannelUpdateFunc QELAXLossFunction::getChannelUpdateFunction() const {
  QELAX_NEVER_REACHED();
}

// ---------------------------------------------------------------------------
// Set-up and chaining
// ---------------------------------------------------------------------------

void QELAXLossFunction::initialize(const QELAXModel& model, QELAXFieldNameMap* fieldNameMap,
                                   QELAX_ENV_DECL) {
  // The map must be in place before resetOutputs, which hands ivFieldNameMap to the collections.
  ivFieldNameMap = fieldNameMap;
  resetOutputs(1, QELAX_ENV);
  initFromModel(model, QELAX_ENV);
  // The count of pseudo-residuals is known only after initFromModel has created them, so the
  // sizing comes last.
  sizeResidualModelOutputs(QELAX_ENV);
}

// The previous loss must already have its current outputs, since one pseudo-residual is made from
// each; with none the loop adds nothing. If the previous outputs start at suffix 1, this loss
// starts at 2, which keeps the names of chained stages apart in the shared map.
void QELAXLossFunction::initializeFromPrevious(const QELAXLossFunction& previous, QELAX_ENV_DECL) {
  const QELAXModelOutputs& previousCurrent = *previous.currentUnnormalizedOutputs;
  ivFieldNameMap = previousCurrent.getFieldNameMap();
  resetOutputs(previousCurrent.getStartingSuffix() + 1, QELAX_ENV);
  const int32_t n = previousCurrent.getNumResultFields();
  for (int32_t i = 1; i <= n; ++i) {
    const QELAXResultFieldOwner& entry = previousCurrent.getResultField(i);
    const int32_t feature = entry.getFeature() == QELAXModelResultField::kUnnormalizedStdDev
                                ? QELAXModelResultField::kResidualStdDev
                                : QELAXModelResultField::kResidual;
    pseudoResiduals->addResultField(entry.getTargetField(), feature, entry.getValue(), QELAX_ENV);
  }
  initFromPreviousLoss(previous, QELAX_ENV);
  sizeResidualModelOutputs(QELAX_ENV);
}

void QELAXLossFunction::resetOutputs(int32_t startingSuffix, QELAX_ENV_DECL) {
  QELAXModelOutputs* collections[3] = {pseudoResiduals.get(), inverseVarianceWeights.get(),
                                       currentUnnormalizedOutputs.get()};
  for (QELAXModelOutputs* outputs : collections) {
    outputs->removeResultFields(QELAX_ENV);
    outputs->setFieldNameMap(ivFieldNameMap);
    outputs->setStartingSuffix(startingSuffix);
  }
  // Old per-model collections are dropped here because their number depends on pseudo-residuals
  // that do not exist yet. sizeResidualModelOutputs brings them back once the set-up has added
  // those fields.
  ivResidualModelOutputs.setSize(0, QELAX_ENV);
  ivState = kOutputsSetUp;
}

void QELAXLossFunction::sizeResidualModelOutputs(QELAX_ENV_DECL) {
  const int32_t n = pseudoResiduals->getNumResultFields();
  ivResidualModelOutputs.setSize(n, QELAX_ENV);
  for (int32_t i = 1; i <= n; ++i) {
    QELAXModelOutputs& outputs = ivResidualModelOutputs[i];
    outputs.removeResultFields(QELAX_ENV);
    outputs.setFieldNameMap(ivFieldNameMap);
    outputs.setStartingSuffix(pseudoResiduals->getStartingSuffix());
  }
}

// ---------------------------------------------------------------------------
// Training steps
// ---------------------------------------------------------------------------

void QELAXLossFunction::beginResidualScan(QELAX_ENV_DECL) {
  // A repeated call within the residual passes returns here, so beginResidualScanPrimitive does
  // not run again until another state has been entered.
  if (ivState == kResidualScan) return;
  beginResidualScanPrimitive(QELAX_ENV);
  ivState = kResidualScan;
}

// The state stays at kResidualScan, so several residual passes can follow one another under a
// single beginResidualScanPrimitive.
void QELAXLossFunction::endResidualScan(QELAX_ENV_DECL) { endResidualScanPrimitive(QELAX_ENV); }

void QELAXLossFunction::bindResidualModels(const QELAXResidualModelArray& residualModels,
                                           QELAX_ENV_DECL) {
  const int32_t n = pseudoResiduals->getNumResultFields();
  // Both arrays are indexed up to n below. A residual model array longer than n is accepted, and
  // its surplus models are not bound.
  QELAX_ASSERT_CAUSE(residualModels.getSize() >= n && ivResidualModelOutputs.getSize() >= n,
                     "A loss binds one residual model per pseudo-residual field");
  for (int32_t i = 1; i <= n; ++i) {
    QELAX_ASSERT_CAUSE(residualModels[i].get() != nullptr,
                       "A loss binds one residual model per pseudo-residual field");
    residualModels[i]->createOutputFieldsPrimitive(ivResidualModelOutputs[i], QELAX_ENV);
  }
  // The models have to create their result fields first, because this call looks for the
  // prediction fields among them.
  bindResidualPredictions(QELAX_ENV);
  ivState = kResidualModelsBound;
}

bool QELAXLossFunction::startLineSearch(QELAX_ENV_DECL) {
  // While a search is running the sums are left as they are, so asking again before a further pass
  // does not restart it.
  if (ivState == kLineSearch) return true;
  ivLineSearchType = kNewtonLineSearch;
  if (beginLineSearch(QELAX_ENV)) {
    ivState = kLineSearch;
    return true;
  }
  ivState = kStepLengthsSettled;
  return false;
}

bool QELAXLossFunction::finishLineSearch(int32_t flag, QELAX_ENV_DECL) {
  // An unfinished search leaves the state at kLineSearch. The next startLineSearch then returns
  // true at once, and the stage makes another pass.
  if (!endLineSearch(flag, QELAX_ENV)) return false;
  ivState = kStepLengthsSettled;
  return true;
}

void QELAXLossFunction::selectModel(int32_t candidate,
                                    const QELAXResidualModelArray& residualModels, QELAX_ENV_DECL) {
  // From kCurrentOutputsCreated on, a second selection would add the current output fields again,
  // so it is ignored.
  if (ivState < kOutputsSetUp || ivState > kStepLengthsSettled) return;
  requireSingleModel(candidate, residualModels, QELAX_ENV);
  ivState = kCurrentOutputsCreated;
  createCurrentOutputs(QELAX_ENV);
}

void QELAXLossFunction::createCurrentOutputs(QELAX_ENV_DECL) {
  const int32_t n = pseudoResiduals->getNumResultFields();
  for (int32_t i = 1; i <= n; ++i) {
    const QELAXResultFieldOwner& entry = pseudoResiduals->getResultField(i);
    // This is the reverse of the mapping in initializeFromPrevious: a residual standard deviation
    // becomes an unnormalized one here and turns back into a residual one in the next stage.
    // Target and value pass through unchanged.
    const int32_t feature = entry.getFeature() == QELAXModelResultField::kResidualStdDev
                                ? QELAXModelResultField::kUnnormalizedStdDev
                                : QELAXModelResultField::kUnnormalizedPredicted;
    currentUnnormalizedOutputs->addResultField(entry.getTargetField(), feature, entry.getValue(),
                                               QELAX_ENV);
  }
  bindCurrentPredictions(QELAX_ENV);
}

bool QELAXLossFunction::residualModelsUntrained(const QELAXResidualModelArray& residualModels,
                                                QELAX_ENV_DECL) const {
  // A missing model, a zero step length on channel 1 or a constant model does not count as
  // trained. With two models, the first constant and the second with step length 0, the result is
  // true; an empty array gives true as well.
  for (int32_t i = residualModels.getSize(); i >= 1; --i) {
    const QELAXModel* model = residualModels[i].get();
    if (model == nullptr) continue;
    if (std::fabs(getAlpha(i, 1)) > 0.0 && !model->isConstantModel(QELAX_ENV)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Output pass
// ---------------------------------------------------------------------------

int32_t QELAXLossFunction::numOutputPositions() const {
  // With 3 current outputs and 2 collections the result is 2, so the third output is still visited
  // by forEachOutputField but without residual predictions. Before the current outputs exist the
  // result is 0.
  const int32_t n = currentUnnormalizedOutputs->getNumResultFields();
  const int32_t m = ivResidualModelOutputs.getSize();
  return n < m ? n : m;
}

void QELAXLossFunction::beginOutputScan(QELAX_ENV_DECL) {
  // A second call during the pass must not begin the distributions again, as they already hold
  // data of the records seen.
  if (ivState == kOutputScan) return;
  forEachOutputField([&](QELAXField* f) { f->beginDataScan(QELAX_ENV); });
  beginOutputScanPrimitive(QELAX_ENV);
  // This state switches on the per-record resets, the feeding of the distributions and the writing
  // of their partial results.
  ivState = kOutputScan;
}

void QELAXLossFunction::endOutputScan(QELAX_ENV_DECL) {
  forEachOutputField([&](QELAXField* f) { f->endDataScan(QELAX_ENV); });
  endOutputScanPrimitive(QELAX_ENV);
  // From here on writeSubScanResults adds no field results, so partial results have to be written
  // before the pass is ended. Leaving kOutputScan also lets the next beginOutputScan start a new
  // pass.
  ivState = kOutputScanFinished;
}

void QELAXLossFunction::resetResidualOutputs(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // The reset keeps a prediction of the former record from standing in for one that the current
  // record does not produce.
  if (ivState != kOutputScan) return;
  const int32_t positions = numOutputPositions();
  for (int32_t k = 1; k <= positions; ++k) {
    forEachResidualPrediction(k, [](QELAXField* f) { f->resetValue(); });
  }
}

void QELAXLossFunction::computeCurrentOutputs(QELAX_ENV_DECL) {
  // The current fields are cleared before updatePredictions fills them, and the distributions are
  // fed after it, so they see this record's values. Outside an output pass just the predictions
  // are updated.
  const bool scanning = ivState == kOutputScan;
  const int32_t n = currentUnnormalizedOutputs->getNumResultFields();
  if (scanning) {
    for (int32_t k = 1; k <= n; ++k) {
      QELAXField* current = outputField(*currentUnnormalizedOutputs, k);
      if (current != nullptr) current->resetValue();
    }
  }
  updatePredictions(QELAX_ENV);
  if (!scanning) return;
  // One hash per record decides the sampling of every output field alike.
  QELAXDataPoint* dataPoint = ivFieldNameMap != nullptr ? ivFieldNameMap->getDataPoint() : nullptr;
  // The hash is taken from the map's data point, so an output pass needs a loss with a map that
  // has one. Plain prediction returns earlier and does without.
  QELAX_ASSERT_CAUSE(dataPoint != 0,
                     "The loss's field-name map has no data point whose record it could hash");
  const uint32_t hash = dataPoint->getHash();
  forEachOutputField([&](QELAXField* f) { f->updateDistribution(hash, QELAX_ENV); });
}

void QELAXLossFunction::writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                                            QELAX_ENV_DECL) const {
  QELAXDataScan::writeSubScanResults(writer, key, QELAX_ENV);
  if (ivState != kOutputScan) return;
  // Fields are written in the order of forEachOutputField, the same walk that begins, feeds and
  // ends their distributions.
  forEachOutputField([&](QELAXField* f) { f->writeScanResult(writer, key, QELAX_ENV); });
}

// ---------------------------------------------------------------------------
// Copy and stream form
// ---------------------------------------------------------------------------

void QELAXLossFunction::copyFromPrimitive(const QELAXLossFunction& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  pseudoResiduals->copyFrom(other.pseudoResiduals.get(), QELAX_ENV);
  inverseVarianceWeights->copyFrom(other.inverseVarianceWeights.get(), QELAX_ENV);
  ivResidualModelOutputs.copyFrom(other.ivResidualModelOutputs, QELAX_ENV);
  currentUnnormalizedOutputs->copyFrom(other.currentUnnormalizedOutputs.get(), QELAX_ENV);
  // The pointer is shared, not the map: both losses refer to the same one, which must outlive its
  // use by either.
  ivFieldNameMap = other.ivFieldNameMap;
  ivState = other.ivState;
  ivLineSearchType = other.ivLineSearchType;
}

void QELAXLossFunction::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // A map set beforehand wins over the one the reader offers.
  if (ivFieldNameMap == nullptr) ivFieldNameMap = QELAXFieldNameMap::getBackPtr(reader);
  qelaxRead(reader, pseudoResidualsKey(), *pseudoResiduals, QELAX_ENV);
  qelaxRead(reader, inverseVarianceWeightsKey(), *inverseVarianceWeights, QELAX_ENV);
  qelaxRead(reader, ivResidualModelOutputsKey(), ivResidualModelOutputs, QELAX_ENV);
  qelaxRead(reader, currentUnnormalizedOutputsKey(), *currentUnnormalizedOutputs, QELAX_ENV);
  // The state is read in 64 bits so that the range is tested before narrowing. A stream value of
  // 4294967300 would become a plausible 4 in 32 bits; here it becomes -1. Without the key in the
  // stream the present state stays.
  int64_t state = ivState;
  if (qelaxRead(reader, ivStateKey(), state, QELAX_ENV)) {
    // Out of range values are refused after the object is read.
    ivState = state >= 0 && state <= kOutputScanFinished ? int32_t(state) : -1;
  }
  qelaxRead(reader, ivLineSearchTypeKey(), ivLineSearchType, QELAX_ENV);
}

void QELAXLossFunction::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  // The -1 that readPrimitive stores for an out of range state is refused here.
  QELAX_ASSERT_CAUSE(ivState >= kOutputsSetUp && ivState <= kOutputScanFinished,
                     "Loss read from a stream: its state lies outside 0 to 7");
}

void QELAXLossFunction::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // Scan results carry the state and the search type without the field collections.
  if (writer.getMode() != QELAXObjWriter::kModeScanResults) {
    qelaxWrite(writer, pseudoResidualsKey(), *pseudoResiduals, QELAX_ENV);
    qelaxWrite(writer, inverseVarianceWeightsKey(), *inverseVarianceWeights, QELAX_ENV);
    qelaxWrite(writer, ivResidualModelOutputsKey(), ivResidualModelOutputs, QELAX_ENV);
    qelaxWrite(writer, currentUnnormalizedOutputsKey(), *currentUnnormalizedOutputs, QELAX_ENV);
  }
  // Written as 64 bits to match the variable that readPrimitive reads it into.
  qelaxWrite(writer, ivStateKey(), int64_t(ivState), QELAX_ENV);
  qelaxWrite(writer, ivLineSearchTypeKey(), ivLineSearchType, QELAX_ENV);
}
