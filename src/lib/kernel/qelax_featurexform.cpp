// The feature transform: set-up of the root, split test and segment
// models, record routing, the end of the training pass, the model
// operations over the segment models, prediction, and the stream form with
// its checks. The segment merge tree is in qelax_segmentmergetree.cpp.
#include "qelax_featurexform.h"

#include <cfloat>

#include "qelax_catsplit.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_fieldsused.h"
#include "qelax_linregmodel.h"
#include "qelax_modelinput.h"
#include "qelax_modelscores.h"
#include "qelax_numsplit.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_splitest.h"

// Fits one regression per segment of a split field and predicts each channel with the model of the
// segment its value falls into. beginDataScanPrimitive builds and starts the sub-models, a static
// routing function then feeds each record to the root and to the chosen segment models, and
// endDataScanPrimitive closes the sub-scans and starts the merging of segments. What ties the
// parts together is the segment id: the split test answers it and it indexes ivSegmentModelVec
// from 1, so the two must be changed together. The split field has to be set before a scan begins.
QELAX_OBJECT_IMPLEMENT(QELAXFeatureTransform)
QELAX_DEFINE_MEMBER_KEY(QELAXFeatureTransform, ivSplitFieldPtr, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXFeatureTransform, ivSplitTestPtr, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXFeatureTransform, ivRootModelPtr, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXFeatureTransform, ivSegmentModelVec, 4)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXFeatureTransform, ivSegmentModelVec)

namespace {

// The cached routine of a scanning sub-model with one record channel.
inline void updateSubModel(QELAXModel* model, int32_t recordChannel, QELAX_ENV_DECL) {
  // A sub-model that is no longer scanning is passed over, so when endDataScanPrimitive answers
  // false because one sub-model needs another pass, the finished ones get no further records.
  if (model != nullptr && model->isScanning()) {
    model->runCachedRecordUpdate(recordChannel, QELAX_ENV);
  }
}

// The same for one channel of the record.
inline void updateSubModelChannel(QELAXModel* model, int32_t channel, int32_t recordChannel,
                                  QELAX_ENV_DECL) {
  if (model != nullptr && model->isScanning()) {
    model->runCachedChannelUpdate(channel, recordChannel, QELAX_ENV);
  }
}

}  // namespace

void qelaxCheckTransformMode(int32_t mode, const char* invalidMessage, const char* file,
                             int32_t line) {
  if (mode == 1 || mode == 8) return;
  // Mode 8 lies inside this range, so the return above has to come first. Mode 9 stops here as not
  // implemented, while 0 and 11 go on to the invalid report. Both reports are fatal, so a caller
  // that gets control back has mode 1 or 8.
  if (mode >= 2 && mode <= 10) qelaxReportNotImplemented(file, line);
  qelaxReportInvalid(invalidMessage, file, line);
}

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

QELAXFeatureTransform::QELAXFeatureTransform()
    : ivSplitFieldPtr(nullptr), ivFieldNameMapPtr(nullptr) {}

QELAXFeatureTransform::~QELAXFeatureTransform() {
  // Capacity is tested rather than size because an array set to size 0 keeps its memory. A
  // destructor takes no environment argument, hence the null one handed to deleteMemory.
  if (ivTreeNodeVec.getCapacity() != 0 || ivSegmentModelVec.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    ivTreeNodeVec.deleteMemory(env);
    ivSegmentModelVec.deleteMemory(env);
  }
}

void QELAXFeatureTransform::reset(QELAX_ENV_DECL) {
  ivSplitFieldPtr = nullptr;
  ivSplitTestPtr.reset(QELAX_ENV);
  ivRootModelPtr.reset(QELAX_ENV);
  ivSegmentModelVec.deleteMemory(QELAX_ENV);
  ivTreeNodeVec.deleteMemory(QELAX_ENV);
  ivFieldNameMapPtr = nullptr;
  QELAXModel::reset(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Data-scan operations
// ---------------------------------------------------------------------------

void QELAXFeatureTransform::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXModel::merge(other, QELAX_ENV);
  // The base merge is expected not to return; a base version that came back would run into this
  // marker.
  QELAX_NEVER_REACHED();
}

void QELAXFeatureTransform::writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                                                QELAX_ENV_DECL) const {
  QELAXModel::writeSubScanResults(writer, key, QELAX_ENV);
  if (ivRootModelPtr.get() != nullptr) ivRootModelPtr->writeScanResult(writer, key, QELAX_ENV);
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    // An empty slot sends nothing. Results are matched by serial number and not by position, so a
    // skipped slot does not shift the others.
    if (ivSegmentModelVec[k].get() != nullptr) {
      ivSegmentModelVec[k]->writeScanResult(writer, key, QELAX_ENV);
    }
  }
}

QELAXRecordUpdateFunc QELAXFeatureTransform::getRecordUpdateFunction() const {
  // States up to kScanningOffset mean that no scan is running; the scanning states are the offset
  // plus the mining mode, 1 or 8.
  if (ivModelState <= kScanningOffset) return nullptr;
  // A channel count of 0 means one value for the whole record, so a single lookup is enough and
  // routeRecord is chosen. With a count of 1 or more, channels of one record can belong to
  // different segments.
  if (ivSplitFieldPtr != nullptr && ivSplitFieldPtr->getActualChannelCount() >= 1) {
    return &QELAXFeatureTransform::routeRecordByChannel;
  }
  return &QELAXFeatureTransform::routeRecord;
}

QELAXChannelUpdateFunc QELAXFeatureTransform::getChannelUpdateFunction() const {
  if (ivModelState <= kScanningOffset) return nullptr;
  return &QELAXFeatureTransform::routeChannel;
}

void QELAXFeatureTransform::routeRecord(QELAXDataScan* scan, int32_t recordChannel,
                                        QELAX_ENV_DECL) {
  // The routing functions are static so that they can be handed out as plain function pointers.
  // The cast holds as long as scan is the transform whose getter returned the function.
  QELAXFeatureTransform& t = *static_cast<QELAXFeatureTransform*>(scan);
  updateSubModel(t.ivRootModelPtr.get(), recordChannel, QELAX_ENV);
  // One value per record: channel 1's segment takes the whole record.
  const int32_t s = t.ivSplitTestPtr->getSegment(1);
  // The id is used as a 1-based index without a range test, to keep the work per record small.
  // With three segments and id 2, the root and model 2 get the record and models 1 and 3 do not.
  updateSubModel(t.ivSegmentModelVec[s].get(), recordChannel, QELAX_ENV);
}

void QELAXFeatureTransform::routeRecordByChannel(QELAXDataScan* scan, int32_t recordChannel,
                                                 QELAX_ENV_DECL) {
  QELAXFeatureTransform& t = *static_cast<QELAXFeatureTransform*>(scan);
  // The root takes the record once as a whole, outside the channel loop; only the segment models
  // are fed channel by channel.
  updateSubModel(t.ivRootModelPtr.get(), recordChannel, QELAX_ENV);
  const QELAXSplitTest& split = *t.ivSplitTestPtr;
  for (int32_t j = channelUpperBound(recordChannel, QELAX_ENV); j >= 1; --j) {
    // If channels 1, 2 and 3 fall into segments 1, 2 and 2, model 2 gets the updates for channels
    // 3 and 2 and model 1 gets the one for channel 1.
    const int32_t s = split.getSegment(j);
    updateSubModelChannel(t.ivSegmentModelVec[s].get(), j, recordChannel, QELAX_ENV);
  }
}

void QELAXFeatureTransform::routeChannel(QELAXDataScan* scan, int32_t channel,
                                         int32_t recordChannel, QELAX_ENV_DECL) {
  QELAXFeatureTransform& t = *static_cast<QELAXFeatureTransform*>(scan);
  // The root is also updated for this one channel only, unlike in the record routines, since the
  // caller comes here once per channel.
  updateSubModelChannel(t.ivRootModelPtr.get(), channel, recordChannel, QELAX_ENV);
  const int32_t s = t.ivSplitTestPtr->getSegment(channel);
  updateSubModelChannel(t.ivSegmentModelVec[s].get(), channel, recordChannel, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Model operations
// ---------------------------------------------------------------------------

void QELAXFeatureTransform::createOutputFieldsPrimitive(QELAXModelOutputs& outputs,
                                                        QELAX_ENV_DECL) {
  QELAXModel::createOutputFieldsPrimitive(outputs, QELAX_ENV);
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    // There is no null test here or in the similar loops below. setUpSegmentModels fills every
    // slot and checkStreamedTransform refuses a stream with a gap; code that fills segmentModels()
    // directly has to keep to the same rule.
    ivSegmentModelVec[k]->createOutputFieldsPrimitive(outputs, QELAX_ENV);
  }
}

void QELAXFeatureTransform::exportOutputFieldsPrimitive(QELAXExportedOutputs& exported,
                                                        QELAX_ENV_DECL) {
  QELAXModel::exportOutputFieldsPrimitive(exported, QELAX_ENV);
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    ivSegmentModelVec[k]->exportOutputFieldsPrimitive(exported, QELAX_ENV);
  }
}

void QELAXFeatureTransform::clearInputFields(QELAX_ENV_DECL) {
  QELAXModel::clearInputFields(QELAX_ENV);
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    ivSegmentModelVec[k]->clearInputFields(QELAX_ENV);
  }
}

bool QELAXFeatureTransform::mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) {
  QELAXModel::mergeModelPrimitive(other, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXFeatureTransform::setFieldNameMap(QELAXFieldNameMap* fieldNameMap) {
  // An existing root is not told of the map. setUpSegmentModels reads this pointer when it builds
  // the root, so the map must be set before the scan begins to be used there.
  ivFieldNameMapPtr = fieldNameMap;
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    ivSegmentModelVec[k]->setFieldNameMap(fieldNameMap);
  }
}

bool QELAXFeatureTransform::setMiningModePrimitive(int32_t mode, QELAXModel*,
                                                   const QELAXModelInput*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // The reference model and the model input are ignored. A mode other than 1 or 8 does not get
  // past this check, so true is the only answer.
  QELAX_CHECK_TRANSFORM_MODE(mode, "Invalid mining mode");
  return true;
}

bool QELAXFeatureTransform::beginDataScanPrimitive(QELAX_ENV_DECL) {
  // Before the scan the state is the bare mining mode, 1 or 8. The switch in endDataScanPrimitive
  // sees the same mode with kScanningOffset added.
  QELAX_CHECK_TRANSFORM_MODE(ivModelState, "Invalid model state");
  // Every creator sets the split field first; without it there is
  // nothing to build the split test from.
  QELAX_ASSERT_CAUSE(ivSplitFieldPtr != nullptr,
                     "A feature transform's split field must be set before its scan begins");
  setUpSegmentModels(QELAX_ENV);
  // Modes 1 and 8 both train the segments for merging. In that mode false can only mean that the
  // split test gave no segments at all, because a segment that will not scan is reported inside
  // the call.
  if (!beginBottomUpTraining(TrainForMerging, QELAX_ENV)) {
    QELAX_ASSERT_FAILED("beginBottomUpTraining (TrainForMerging, QELAX_ENV)");
  }
  return true;
}

bool QELAXFeatureTransform::endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) {
  bool done = true;
  QELAXModel* root = ivRootModelPtr.get();
  if (root != nullptr && root->isScanning()) done = root->endDataScan(flag, QELAX_ENV);
  // Every scanning segment model is ended, whatever the earlier answers.
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    QELAXModel* segment = ivSegmentModelVec[k].get();
    if (segment != nullptr && segment->isScanning()) {
      // The call must stand to the left of &&. The other way round, a false answer from segment 5
      // would leave segments 4 to 1 without their endDataScan.
      done = segment->endDataScan(flag, QELAX_ENV) && done;
    }
  }
  // False asks for another pass. The tree must wait until every sub-model is done, because it
  // merges the trained segment models and replaces them with the final ones.
  if (!done) return false;
  switch (ivModelState) {
    case kScanningOffset + 1:
    case kScanningOffset + 8:
      buildSegmentTree(QELAX_ENV);
      return true;
    case kScanningOffset + 2:
    case kScanningOffset + 3:
    case kScanningOffset + 4:
    case kScanningOffset + 5:
    case kScanningOffset + 6:
    case kScanningOffset + 7:
    case kScanningOffset + 9:
    case kScanningOffset + 10:
      QELAX_NOT_IMPLEMENTED();
    default:
      QELAX_REPORT_INVALID("Invalid model state");
  }
}

bool QELAXFeatureTransform::hasEnoughData() const {
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    if (!modelHasEnoughData(*ivSegmentModelVec[k])) return false;
  }
  return true;
}

double QELAXFeatureTransform::getMaxDegreesOfFreedom() const {
  const int32_t n = ivSegmentModelVec.getSize();
  // Without this return a transform with no segments would answer the start value DBL_MAX.
  if (n == 0) return 0.0;
  double smallest = DBL_MAX;
  for (int32_t k = n; k >= 1; --k) {
    const double d = ivSegmentModelVec[k]->getMaxDegreesOfFreedom();
    if (d < smallest) smallest = d;
  }
  return smallest;
}

void QELAXFeatureTransform::getModelScores(QELAXArray<QELAXModelScores>& scores,
                                           QELAX_ENV_DECL) const {
  // One cleared entry; the capacity stays.
  scores.setSize(0, QELAX_ENV);
  scores.setSize(1, QELAX_ENV);
  QELAXArray<QELAXModelScores> segmentScores;
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    // The array is reused for each segment. Emptying it first keeps the previous segment's entry
    // from being merged a second time when a model adds none.
    segmentScores.setSize(0, QELAX_ENV);
    ivSegmentModelVec[k]->getModelScores(segmentScores, QELAX_ENV);
    if (segmentScores.getSize() > 0) scores[1].merge(segmentScores[1]);
  }
  segmentScores.deleteMemory(QELAX_ENV);
}

double QELAXFeatureTransform::getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const {
  double sum = 0.0;
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    // The parts can simply be added, because routing gives each record, or each channel of it, to
    // one segment model, so no training point is counted twice.
    sum += ivSegmentModelVec[k]->getScoreFit(scoreChannel, QELAX_ENV);
  }
  return sum;
}

double QELAXFeatureTransform::getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const {
  double sum = 0.0;
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    sum += ivSegmentModelVec[k]->getScorePoints(scoreChannel, QELAX_ENV);
  }
  return sum;
}

bool QELAXFeatureTransform::isConstantModel(QELAX_ENV_DECL) const {
  int32_t withPoints = 0;
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    const QELAXModel& segment = *ivSegmentModelVec[k];
    // Segments without points do not count. With points 0, 40 and 0 the answer depends on the
    // middle model alone; with 40 and 10 it is false; with no points anywhere it is true.
    if (segment.getScorePoints(0, QELAX_ENV) <= 0.0) continue;
    // Two segments with points predict differently, even when each is
    // constant.
    if (++withPoints > 1) return false;
    if (!segment.isConstantModel(QELAX_ENV)) return false;
  }
  return true;
}

// The candidate number is ignored: getModelScores offers a single entry, so there is nothing to
// choose between.
void QELAXFeatureTransform::selectModelPrimitive(int32_t, QELAX_ENV_DECL) { (void)QELAX_ENV; }

void QELAXFeatureTransform::releaseTrainingDataPrimitive(QELAX_ENV_DECL) {
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    ivSegmentModelVec[k]->releaseTrainingData(QELAX_ENV);
  }
  // The root goes last, so the segment models release their data while the reference model they
  // were given in beginBottomUpTraining still exists. From here on getRootModel answers null,
  // which pruneInputsPrimitive has to allow for.
  ivRootModelPtr.reset(QELAX_ENV);
}

void QELAXFeatureTransform::pruneInputsPrimitive(QELAX_ENV_DECL) {
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    ivSegmentModelVec[k]->pruneInputFields(QELAX_ENV);
  }
  if (ivRootModelPtr.get() != nullptr) ivRootModelPtr->pruneInputFields(QELAX_ENV);
}

void QELAXFeatureTransform::computeOutputs(QELAX_ENV_DECL) {
  const QELAXSplitTest& split = *ivSplitTestPtr;
  for (int32_t c = ivNumChannels; c >= 1; --c) {
    // Channels of one record may use different models: with ids 3 and 1 for channels 1 and 2,
    // model 3 computes channel 1 and model 1 computes channel 2. The split test and the models
    // must exist, which is not tested here.
    ivSegmentModelVec[split.getSegment(c)]->computeChannelOutput(c, QELAX_ENV);
  }
}

void QELAXFeatureTransform::computeChannelOutput(int32_t channel, QELAX_ENV_DECL) {
  ivSegmentModelVec[ivSplitTestPtr->getSegment(channel)]->computeChannelOutput(channel, QELAX_ENV);
}

void QELAXFeatureTransform::getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const {
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    ivSegmentModelVec[k]->getFieldsUsed(fieldsUsed, QELAX_ENV);
  }
  // The split field is reported in its own right, because it decides which segment model predicts
  // even when none of those models has it as an input.
  if (ivSplitFieldPtr == nullptr) return;
  // An index of 0 or below means that the split field is not among the explanatory inputs; it is
  // then reported with the plain explanatory usage.
  const int32_t i = getExplanatoryFieldIndex(ivSplitFieldPtr);
  fieldsUsed.addField(ivSplitFieldPtr,
                      i > 0 ? getExplanatoryUsage(i) : int32_t(QELAXModelInput::kExplanatory),
                      QELAX_ENV);
}

bool QELAXFeatureTransform::inputFieldAdded(QELAXField* field, int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (field != nullptr) field->setSampleFlag(1);
  return true;
}

// ---------------------------------------------------------------------------
// Training set-up
// ---------------------------------------------------------------------------

void QELAXFeatureTransform::setUpSegmentModels(QELAX_ENV_DECL) {
  // Everything is rebuilt from nothing, so a further scan on the same transform does not build on
  // segments left by an earlier one.
  ivSegmentModelVec.setSize(0, QELAX_ENV);
  ivRootModelPtr.reset(QELAX_ENV);
  ivSplitTestPtr.reset(QELAX_ENV);

  QELAX_NEW_OBJECT(QELAXLinRegModel, ivRootModelPtr, QELAX_ENV);
  QELAXModel& root = *ivRootModelPtr;
  // The inputs must be added before the cloning below, since the segment models get their fields
  // only by being copies of the root.
  root.addInputFieldsFrom(*this, ivFieldNameMapPtr, QELAX_ENV);

  // A segment of its own must hold twice the number of folds (channels 3
  // to G) in records.
  const int32_t channels = getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels;
  // With 12 global channels there are 10 folds, and the minimum segment size is 2.0 * 10 = 20
  // records.
  ivSplitTestPtr = QELAXSplitTest::createForField(ivSplitFieldPtr, 2.0 * (channels - 2), QELAX_ENV);

  const int32_t n = ivSplitTestPtr->getNumSegments();
  ivSegmentModelVec.setSize(n, QELAX_ENV);
  // One model is made for each id from 1 to n that the split test can answer; a shorter array
  // would make the routing index past its end.
  for (int32_t k = n; k >= 1; --k) {
    QELAXObjPtr<QELAXModel> segment = root.cloneModel(QELAX_ENV);
    ivSegmentModelVec[k].transferFrom(segment, QELAX_ENV);
  }
}

bool QELAXFeatureTransform::beginBottomUpTraining(int32_t mode, QELAX_ENV_DECL) {
  bool result = false;
  // The root may be null in modes other than TrainForMerging; the segments are then given a null
  // reference model.
  QELAXModel* root = ivRootModelPtr.get();
  if (mode == TrainForMerging) {
    QELAX_ASSERT_CAUSE(root != nullptr, "A feature transform trains without its root model");
    if (!root->setMiningMode(BestModelTrainDataOnly, QELAX_ENV)) {
      QELAX_ASSERT_FAILED_CAUSE(
          "ivRootModelPtr->setMiningMode (QELAXModel::BestModelTrainDataOnly, QELAX_ENV)",
          "Segment models must implement best model train data only");
    }
    // The root's scan starts before the loop, so the reference model handed to each segment is
    // already set up and scanning.
    if (!root->beginDataScan(QELAX_ENV)) {
      QELAX_ASSERT_FAILED_CAUSE("ivRootModelPtr->beginDataScan (QELAX_ENV)",
                                "Segment models must scan data in best-model-train-data-only "
                                "mode");
    }
  }
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    QELAXModel& segment = *ivSegmentModelVec[k];
    // Mode and reference model are set before the segment's beginDataScan, which starts the scan
    // in the mode chosen here.
    if (!segment.setMiningMode(mode, root, QELAX_ENV)) {
      QELAX_ASSERT_FAILED_CAUSE(
          "ivSegmentModelVec[k]->setMiningMode (mode, refModelPtr, QELAX_ENV)",
          "Segment models must implement training mode");
    }
    const bool scans = segment.beginDataScan(QELAX_ENV);
    if (mode == TrainForMerging) {
      if (!scans) {
        QELAX_ASSERT_FAILED_CAUSE("ivSegmentModelVec[k]->beginDataScan (QELAX_ENV)",
                                  "Segment models must scan data in train-for-merging mode");
      }
      // True needs at least one segment: with an empty array the loop does not run and the answer
      // stays false, which beginDataScanPrimitive treats as a failure.
      result = true;
    } else {
      // In other modes a single scanning segment is enough to ask for a pass. beginDataScan was
      // called above, outside this expression, so a result that is already true does not keep
      // later segments from starting.
      result = result || scans;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Copy and stream form
// ---------------------------------------------------------------------------

void QELAXFeatureTransform::copyFromPrimitive(const QELAXFeatureTransform& other, QELAX_ENV_DECL) {
  // On a self-copy the holders below would be source and target at once.
  if (&other == this) return;
  // The field and the name map are shared and not copied, so both must outlive the copy as well as
  // the original. The holders and arrays below are copied through their own copyFrom.
  ivSplitFieldPtr = other.ivSplitFieldPtr;
  ivFieldNameMapPtr = other.ivFieldNameMapPtr;
  ivSplitTestPtr.copyFrom(other.ivSplitTestPtr, QELAX_ENV);
  ivRootModelPtr.copyFrom(other.ivRootModelPtr, QELAX_ENV);
  ivSegmentModelVec.copyFrom(other.ivSegmentModelVec, QELAX_ENV);
  ivTreeNodeVec.copyFrom(other.ivTreeNodeVec, QELAX_ENV);
}

void QELAXFeatureTransform::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // The keys are read in the order in which writePrimitive writes them. A stream of scan results
  // ends after the split test and brings neither root nor segment models.
  qelaxRead(reader, ivSplitFieldPtrKey(), ivSplitFieldPtr, QELAX_ENV);
  qelaxRead(reader, ivSplitTestPtrKey(), ivSplitTestPtr, QELAX_ENV);
  qelaxRead(reader, ivRootModelPtrKey(), ivRootModelPtr, QELAX_ENV);
  qelaxRead(reader, ivSegmentModelVecKey(), ivSegmentModelVec, QELAX_ENV);
}

void QELAXFeatureTransform::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // A map that is already set is kept; only a transform without one takes the reader's.
  if (ivFieldNameMapPtr == nullptr) ivFieldNameMapPtr = QELAXFieldNameMap::getBackPtr(reader);
  for (int32_t k = ivSegmentModelVec.getSize(); k >= 1; --k) {
    // The null test is needed because checkStreamedTransform, which reports a missing model, runs
    // only after this loop. A transform written after its training data was released has no root,
    // and its segment models then get a null reference.
    if (ivSegmentModelVec[k].get() != nullptr)
      ivSegmentModelVec[k]->setRefModel(ivRootModelPtr.get());
  }
  checkStreamedTransform();
}

void QELAXFeatureTransform::checkStreamedTransform() const {
  // Records and outputs index the segment models by the split test's
  // segment ids: every id a stream brings must name a segment model.
  const int32_t numModels = ivSegmentModelVec.getSize();
  // A scanning transform routes the next record straight into the array, so having no models is an
  // error here. Without a running scan it is accepted, as for a transform that has not been
  // trained.
  if (ivModelState > kScanningOffset) {
    QELAX_ASSERT_CAUSE(numModels > 0,
                       "Feature transform read from a stream: a scanning transform without "
                       "segment models");
  }
  if (numModels == 0) return;
  for (int32_t k = 1; k <= numModels; ++k) {
    QELAX_ASSERT_CAUSE(ivSegmentModelVec[k].get() != nullptr,
                       "Feature transform read from a stream: a segment model is missing");
  }
  // The split test is needed as soon as there are models, because computeOutputs uses it without a
  // null test.
  const QELAXSplitTest* split = ivSplitTestPtr.get();
  QELAX_ASSERT_CAUSE(split != nullptr,
                     "Feature transform read from a stream: segment models without a split "
                     "test");
  const char* const cause =
      "Feature transform read from a stream: a segment id that names no segment model";
  const int32_t missing = split->getMissingSegment();
  // With three models the ids 1, 2 and 3 pass, and 0 and 4 are refused. The missing segment is
  // held apart from the segment lists and so needs its own check.
  QELAX_ASSERT_CAUSE(missing >= 1 && missing <= numModels, cause);
  // The kind is tested before the static_cast, which does no check of its own. A new kind of split
  // test needs a branch here, or its streams end in the failure below.
  if (split->isKindOf(QELAXCategoricalSplit::classTypeName())) {
    const QELAXCategoricalSplit& cat = static_cast<const QELAXCategoricalSplit&>(*split);
    // An empty list would pass the loop below without a single test, so it is refused separately.
    QELAX_ASSERT_CAUSE(cat.getSegmentList().getSize() > 0, cause);
    for (int32_t id : cat.getSegmentList()) QELAX_ASSERT_CAUSE(id >= 1 && id <= numModels, cause);
  } else if (split->isKindOf(QELAXNumericSplit::classTypeName())) {
    const QELAXNumericSplit& num = static_cast<const QELAXNumericSplit&>(*split);
    QELAX_ASSERT_CAUSE(num.getSegmentList().getSize() > 0, cause);
    for (int32_t id : num.getSegmentList()) QELAX_ASSERT_CAUSE(id >= 1 && id <= numModels, cause);
  } else {
    // No other kind exists; one would have to state its ids here.
    QELAX_ASSERT_FAILED_CAUSE("split->isKindOf (a known split test)",
                              "Feature transform read from a stream: a split test of an "
                              "unknown kind");
  }
}

void QELAXFeatureTransform::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  const QELAXField* split = ivSplitFieldPtr;
  qelaxWrite(writer, ivSplitFieldPtrKey(), split, QELAX_ENV);
  qelaxWrite(writer, ivSplitTestPtrKey(), ivSplitTestPtr, QELAX_ENV);
  // Scan results go back for merging: the sub-models send their own.
  if (writer.getMode() == QELAXObjWriter::kModeScanResults) return;
  // Only whole objects get this far. In scan-result mode the root and the segment models go out
  // through writeSubScanResults instead.
  qelaxWrite(writer, ivRootModelPtrKey(), ivRootModelPtr, QELAX_ENV);
  qelaxWrite(writer, ivSegmentModelVecKey(), ivSegmentModelVec, QELAX_ENV);
}
