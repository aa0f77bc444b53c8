// Model correlations: the pass counter, the distribution passes, the
// residual model's training and the copy of its field correlations, and
// the stream form.
#include "qelax_modelcorrel.h"

#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_splitest.h"

QELAX_OBJECT_IMPLEMENT(QELAXModelCorrelations)
QELAX_DEFINE_MEMBER_KEY(QELAXModelCorrelations, ivTregResidPtr, 1)
QELAX_DEFINE_NAMED_MEMBER_KEY(QELAXModelCorrelations, correlations, "correlations", 2)
QELAX_DEFINE_MEMBER_KEY(QELAXModelCorrelations, ivScanCount, 3)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModelCorrelations, ivScanCount)

QELAXModelCorrelations::QELAXModelCorrelations() : ivScanCount(0) {}

// The residual model is dropped and the counter zeroed together, so afterwards the update lookups
// answer null and beginDataScanPrimitive needs addInputField to make a model again.
void QELAXModelCorrelations::reset(QELAX_ENV_DECL) {
  ivTregResidPtr.reset(QELAX_ENV);
  // Emptied rather than destroyed in place, so that an object used after
  // its reset still finds valid (empty) correlations.
  correlations->reset(QELAX_ENV);
  ivScanCount = 0;
  QELAXMultiScan::reset(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Data-scan operations
// ---------------------------------------------------------------------------

void QELAXModelCorrelations::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXMultiScan::merge(other, QELAX_ENV);
  QELAX_NEVER_REACHED();
}

// The multi-scan's own sub-scans are written first, then the model's result under the same key.
// Once endDataScanPrimitive has released the model there is nothing of it left to write.
void QELAXModelCorrelations::writeSubScanResults(QELAXObjWriter& writer,
                                                 const QELAXMemberKey& key,
                                                 QELAX_ENV_DECL) const {
  QELAXMultiScan::writeSubScanResults(writer, key, QELAX_ENV);
  if (ivTregResidPtr.get() != nullptr) ivTregResidPtr->writeScanResult(writer, key, QELAX_ENV);
}

// The counter decides before the model is looked at: 0 is not started, a negative value is
// finished, 1 and 2 discard records, and from 3 on the model is fed. The thresholds must stay the
// same as in getChannelUpdateFunction, or records and channels would disagree about the pass.
QELAXRecordUpdateFunc QELAXModelCorrelations::getRecordUpdateFunction() const {
  if (ivScanCount <= 0 || ivTregResidPtr.get() == nullptr) return nullptr;
  if (ivScanCount <= 2) return &QELAXModelCorrelations::ignoreRecord;
  return &QELAXModelCorrelations::forwardRecord;
}

QELAXChannelUpdateFunc QELAXModelCorrelations::getChannelUpdateFunction() const {
  if (ivScanCount <= 0 || ivTregResidPtr.get() == nullptr) return nullptr;
  if (ivScanCount <= 2) return &QELAXModelCorrelations::ignoreChannel;
  return &QELAXModelCorrelations::forwardChannel;
}

void QELAXModelCorrelations::ignoreRecord(QELAXDataScan*, int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
}

void QELAXModelCorrelations::ignoreChannel(QELAXDataScan*, int32_t, int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
}

void QELAXModelCorrelations::forwardRecord(QELAXDataScan* scan, int32_t recordChannel,
                                           QELAX_ENV_DECL) {
  // Being static, the routine receives its object as scan. The cast holds only when scan really is
  // a QELAXModelCorrelations, as it is when the routine was obtained from getRecordUpdateFunction.
  QELAXModel* model = static_cast<QELAXModelCorrelations*>(scan)->ivTregResidPtr.get();
  if (model != nullptr) model->runCachedRecordUpdate(recordChannel, QELAX_ENV);
}

void QELAXModelCorrelations::forwardChannel(QELAXDataScan* scan, int32_t channel,
                                            int32_t recordChannel, QELAX_ENV_DECL) {
  QELAXModel* model = static_cast<QELAXModelCorrelations*>(scan)->ivTregResidPtr.get();
  if (model != nullptr) model->runCachedChannelUpdate(channel, recordChannel, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// The passes
// ---------------------------------------------------------------------------

void QELAXModelCorrelations::addInputField(QELAXField* field, int32_t usage,
                                           QELAXFieldNameMap* fieldNameMap, QELAX_ENV_DECL) {
  // The model is made on demand, so at least one field must be added before the scan begins;
  // without a model and with empty correlations beginDataScanPrimitive is fatal.
  if (ivTregResidPtr.get() == nullptr) {
    QELAX_NEW_OBJECT(QELAXTransRegResidualModel, ivTregResidPtr, QELAX_ENV);
  }
  ivTregResidPtr->addInputField(field, usage, fieldNameMap, QELAX_ENV);
}

// The mode has to be set first, because beginDataScan acts on the pending mode. On return the
// model is scanning, and endDataScanPrimitive relies on that to tell model passes from
// distribution passes.
void QELAXModelCorrelations::startModel(QELAX_ENV_DECL) {
  QELAXTransRegResidualModel& model = *ivTregResidPtr;
  if (!model.setMiningMode(QELAXModel::BestModelTrainDataOnly, QELAX_ENV)) QELAX_NEVER_REACHED();
  if (!model.beginDataScan(QELAX_ENV)) QELAX_NEVER_REACHED();
}

bool QELAXModelCorrelations::beginDataScanPrimitive(QELAX_ENV_DECL) {
  // Correlations that are already filled block a new start and leave the counter as it was; reset
  // empties them and allows another run.
  if (correlations->getNumFields() > 0) return false;
  if (ivTregResidPtr.get() == nullptr) QELAX_NEVER_REACHED();
  const QELAXTransRegResidualModel& model = *ivTregResidPtr;
  ivScanCount = 3;
  // A single explanatory field that cannot be split sends the whole scan through the two
  // distribution passes, so the search stops at the first one. Target fields are not tested.
  for (int32_t i = model.getNumExplanatoryFields(); i >= 1; --i) {
    if (!QELAXSplitTest::isSplittable(model.getExplanatoryField(i))) {
      ivScanCount = 1;
      break;
    }
  }
  // The distribution passes feed nothing to the model.
  if (ivScanCount == 1) return true;
  startModel(QELAX_ENV);
  return true;
}

bool QELAXModelCorrelations::endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) {
  // A finished scan must not be counted further: incrementing -4 would give -3 and lose the
  // recorded count.
  if (ivScanCount <= 0) return true;
  // The counter moves on before it is tested, so it names the pass about to come. Started at 1, it
  // goes to 2 (another distribution pass), then 3 (the model starts below), then 4 when the
  // model's first pass ends. Started at 3, that same first model pass also ends at 4.
  ++ivScanCount;
  if (ivScanCount <= 2) return false;
  QELAX_ASSERT_CAUSE(ivTregResidPtr.get() != 0, "Model correlations lost their model in a scan");
  QELAXTransRegResidualModel& model = *ivTregResidPtr;
  if (model.isScanning()) {
    // While the model wants more passes the counter keeps rising through 4, 5 and so on, with the
    // model still scanning.
    if (!model.endDataScan(flag, QELAX_ENV)) return false;
    // The sign marks the end and the size keeps the count: a model that needed two passes leaves
    // -5, with or without distribution passes before it.
    ivScanCount = -ivScanCount;
    // The correlations are taken out of the model, so this has to come before the model is
    // released.
    model.fillFieldCorrelations(*correlations, QELAX_ENV);
    ivTregResidPtr.reset(QELAX_ENV);
    return true;
  }
  // The end of the second distribution pass: the fields can be split now.
  startModel(QELAX_ENV);
  return false;
}

// ---------------------------------------------------------------------------
// Copy, transfer and stream form
// ---------------------------------------------------------------------------

void QELAXModelCorrelations::copyFromPrimitive(const QELAXModelCorrelations& other,
                                               QELAX_ENV_DECL) {
  if (&other == this) return;
  const QELAXTransRegResidualModel* source = other.ivTregResidPtr.get();
  QELAXTransRegResidualModel* own = ivTregResidPtr.get();
  // An existing model is reused only when its class is exactly that of the source. Otherwise a
  // clone replaces it, so the copy has the source's class and not just the declared one.
  if (source != nullptr && own != nullptr && own->typeName().sameType(source->typeName())) {
    own->copyFrom(source, QELAX_ENV);
  } else {
    ivTregResidPtr.reset(QELAX_ENV);
    if (source != nullptr) {
      QELAXObjPtr<QELAXModel> clone = source->cloneModel(QELAX_ENV);
      // The cast relies on cloneModel making an object of the source's own class; release hands
      // ownership over to ivTregResidPtr.
      ivTregResidPtr.reset(static_cast<QELAXTransRegResidualModel*>(clone.release()));
    }
  }
  correlations->copyFrom(other.correlations.get(), QELAX_ENV);
  ivScanCount = other.ivScanCount;
}

void QELAXModelCorrelations::transferFromPrimitive(QELAXModelCorrelations& other,
                                                   QELAX_ENV_DECL) {
  if (&other == this) return;
  ivTregResidPtr.transferFrom(other.ivTregResidPtr, QELAX_ENV);
  correlations->transferFrom(other.correlations.get(), QELAX_ENV);
  ivScanCount = other.ivScanCount;
  // At counter 0 the source offers no update routines, and its endDataScanPrimitive answers true
  // at once.
  other.ivScanCount = 0;
}

// The counter travels with the model and the correlations, because the three together describe the
// pass. The order of the calls matches writePrimitive.
void QELAXModelCorrelations::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivTregResidPtrKey(), ivTregResidPtr, QELAX_ENV);
  qelaxRead(reader, correlationsKey(), *correlations, QELAX_ENV);
  qelaxRead(reader, ivScanCountKey(), ivScanCount, QELAX_ENV);
}

void QELAXModelCorrelations::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivTregResidPtrKey(), ivTregResidPtr, QELAX_ENV);
  qelaxWrite(writer, correlationsKey(), *correlations, QELAX_ENV);
  qelaxWrite(writer, ivScanCountKey(), ivScanCount, QELAX_ENV);
}
