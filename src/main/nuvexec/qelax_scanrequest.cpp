/*
 * Encodes the scan request that the master sends before a pass and the scan results that come back
 * after it, using string streams as transport buffers. The request writer and reader walk the same
 * item order, and the scan purpose, sent early, decides which items follow. Results travel as a
 * run of entries under one key, so streams can be merged on the way up without knowing the
 * purpose. The QELAXPControl methods at the end bundle the caller's holders by reference and drive
 * the exchange: broadcastScanRequest comes before a pass and collectScanResults after it.
 */
#include "qelax_scanrequest.h"

#include <sstream>
#include <string>

#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_control.h"
#include "qelax_datapoint.h"
#include "qelax_datascan.h"
#include "qelax_env.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_liftdata.h"
#include "qelax_model.h"
#include "qelax_modeloutput.h"
#include "qelax_modelsenst.h"
#include "qelax_pcontrol.h"
#include "qelax_objrw.h"
#include "qelax_report.h"

namespace {

const char kReadOperation[] = "QELAXScanRequest::read";

// A request that this program's master cannot have written.
[[noreturn]] void requestProtocolError(const std::string& what, QELAX_ENV_DECL) {
  // The last argument asks for a terminating report. The callers rely on not coming back from
  // here, because read uses the items it has just checked without testing them again.
  reportError(QELAXPControl::cvProtocolErrorCode, std::string(kReadOperation),
              "protocol error: " + what, QELAX_ENV, true);
  // A terminating report raises; this line is never reached.
  QELAX_NEVER_REACHED();
}

// The results of every data-point field, in field order.
void writeFieldResults(QELAXObjWriter& writer, const QELAXDataPoint* dataPoint,
                       QELAX_ENV_DECL) {
  // Without a data point no field entries are written, and the stream starts with the entries
  // chosen by the purpose.
  if (dataPoint == nullptr) return;
  const int32_t n = dataPoint->getNumFields();
  // Fields are numbered from 1, so the loop includes n: with three fields it asks for 1, 2 and 3.
  // A null field leaves no placeholder in the stream.
  for (int32_t i = 1; i <= n; ++i) {
    const QELAXField* field = dataPoint->getField(i);
    if (field != nullptr) field->writeScanResult(writer, QELAXDataScan::keyScanResult(), QELAX_ENV);
  }
}

// Rewinds a stream for reading and writing from its start.
void rewind(std::stringstream& stream) {
  // The state is cleared first because a seek on a stream with its fail bit set does nothing. A
  // string stream has separate read and write positions, so both are moved.
  stream.clear();
  stream.seekg(0, std::ios::beg);
  stream.seekp(0, std::ios::beg);
}

// Empties a stream and gives its storage back.
void release(std::stringstream& stream) {
  // The swap hands the old buffer to the local stream, whose destruction frees it. Setting an
  // empty string instead could keep the capacity. The error state is swapped as well, so the
  // stream comes back usable.
  std::stringstream empty(std::ios::in | std::ios::out | std::ios::binary);
  stream.swap(empty);
}

}  // namespace

// The static is built on the first call and returned by reference. Writer and reader both take
// their key from this accessor, so the item's name is spelt in one place.
const QELAXMemberKey& QELAXScanRequest::keyEnvPtr() {
  static const QELAXMemberKey key("EnvPtr");
  return key;
}
const QELAXMemberKey& QELAXScanRequest::keyScanPurpose() {
  static const QELAXMemberKey key("ScanPurpose");
  return key;
}
const QELAXMemberKey& QELAXScanRequest::keyDatapointPtr() {
  static const QELAXMemberKey key("DatapointPtr");
  return key;
}
// Used in training passes only. In the evaluation passes the model arrives inside the output pair,
// from which read fetches it.
const QELAXMemberKey& QELAXScanRequest::keyModel() {
  static const QELAXMemberKey key("Model");
  return key;
}
const QELAXMemberKey& QELAXScanRequest::keyModelOutputPairPtr() {
  static const QELAXMemberKey key("ModelOutputPairPtr");
  return key;
}
// This item is written in output passes too, where the object may be null. The reader tells a
// missing item from a null object and accepts only the latter there.
const QELAXMemberKey& QELAXScanRequest::keyModelSenstPtr() {
  static const QELAXMemberKey key("ModelSenstPtr");
  return key;
}
const QELAXMemberKey& QELAXScanRequest::keyLiftDataPtr() {
  static const QELAXMemberKey key("LiftDataPtr");
  return key;
}

namespace {
// Built before main, so the keys are never made concurrently.
[[maybe_unused]] const QELAXMemberKey& qelaxKeyInitEnvPtr = QELAXScanRequest::keyEnvPtr();
// Only the initialisation matters: binding the reference calls the accessor, which constructs its
// static key.
[[maybe_unused]] const QELAXMemberKey& qelaxKeyInitScanPurpose = QELAXScanRequest::keyScanPurpose();
[[maybe_unused]] const QELAXMemberKey& qelaxKeyInitDatapointPtr =
    QELAXScanRequest::keyDatapointPtr();
[[maybe_unused]] const QELAXMemberKey& qelaxKeyInitModel = QELAXScanRequest::keyModel();
[[maybe_unused]] const QELAXMemberKey& qelaxKeyInitModelOutputPairPtr =
    QELAXScanRequest::keyModelOutputPairPtr();
[[maybe_unused]] const QELAXMemberKey& qelaxKeyInitModelSenstPtr =
    QELAXScanRequest::keyModelSenstPtr();
[[maybe_unused]] const QELAXMemberKey& qelaxKeyInitLiftDataPtr = QELAXScanRequest::keyLiftDataPtr();
}  // namespace

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

void QELAXScanRequest::write(std::ostream& stream, QELAXEnv& runEnv, int32_t scanPurpose,
                             QELAXObjPtr<QELAXDataPoint>& dataPoint,
                             QELAXObjPtr<QELAXModel>& model, const EvaluationHolders& evaluation,
                             QELAX_ENV_DECL) {
  // Tested before any writer is attached to the stream. The range test relies on the purposes
  // being consecutive, 0 to 2, so -1 and 3 both fail.
  QELAX_ASSERT_CAUSE(scanPurpose >= kTrainingPass && scanPurpose <= kLiftSensitivityPass,
                     "A scan request is for a training, output or lift and sensitivity pass");
  {
    // The inner scope destroys the writer first and then the blob it writes to, both before the
    // stream itself is flushed.
    QELStreamBlobWriter blob(stream);
    QELAXBinObjWriter writer(QELAXObjWriter::kModeWholeObjects, blob);
    writeItems(writer, runEnv, scanPurpose, dataPoint, model, evaluation, QELAX_ENV);
  }
  stream.flush();
}

void QELAXScanRequest::writeItems(QELAXObjWriter& writer, QELAXEnv& runEnv, int32_t scanPurpose,
                                  QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                  QELAXObjPtr<QELAXModel>& model,
                                  const EvaluationHolders& evaluation, QELAX_ENV_DECL) {
  // Repeated from write because broadcastScanRequest calls this method directly with a writer of
  // its own.
  QELAX_ASSERT_CAUSE(scanPurpose >= kTrainingPass && scanPurpose <= kLiftSensitivityPass,
                     "A scan request is for a training, output or lift and sensitivity pass");
  // The order is a contract with read, which asks for the same keys in the same sequence. The
  // purpose precedes the items that depend on it, and the data point precedes the objects that
  // read links to it. A new item has to be added at the same place in both methods.
  qelaxWrite(writer, keyEnvPtr(), runEnv, QELAX_ENV);
  qelaxWrite(writer, keyScanPurpose(), scanPurpose, QELAX_ENV);
  qelaxWrite(writer, keyDatapointPtr(), dataPoint, QELAX_ENV);
  if (scanPurpose == kTrainingPass) {
    qelaxWrite(writer, keyModel(), model, QELAX_ENV);
  } else {
    // All three items are written for both evaluation purposes, even when a holder is empty.
    // Leaving one out in an output pass would make read report a protocol error.
    qelaxWrite(writer, keyModelOutputPairPtr(), evaluation.outputPair, QELAX_ENV);
    qelaxWrite(writer, keyModelSenstPtr(), evaluation.sensitivity, QELAX_ENV);
    qelaxWrite(writer, keyLiftDataPtr(), evaluation.liftData, QELAX_ENV);
  }
  writer.flush(QELAX_ENV);
}

int32_t QELAXScanRequest::read(std::istream& stream, QELAXEnv& runEnv,
                               QELAXObjPtr<QELAXDataPoint>& dataPoint,
                               QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap,
                               QELAXObjPtr<QELAXModel>& model,
                               const EvaluationHolders& evaluation, QELAX_ENV_DECL) {
  // The request is expected at position 0 whatever was done with the stream before, and the state
  // has to be cleared for the seek to work after an earlier failed read.
  stream.clear();
  stream.seekg(0, std::ios::beg);
  QELStreamBlobReader blob(stream);
  QELAXBinObjReader reader(blob);

  // The map is made at most once per holder. Later requests reuse the same object, which is reset
  // below.
  if (fieldNameMap.get() == nullptr) QELAX_NEW_OBJECT(QELAXFieldNameMap, fieldNameMap, QELAX_ENV);

  if (!qelaxRead(reader, keyEnvPtr(), runEnv, QELAX_ENV)) {
    requestProtocolError("scan request without environment", QELAX_ENV);
  }
  // The start value lies outside 0 to 2, so a purpose left unassigned cannot pass for a training
  // pass.
  int32_t scanPurpose = -1;
  if (!qelaxRead(reader, keyScanPurpose(), scanPurpose, QELAX_ENV)) {
    requestProtocolError("scan request without scan purpose", QELAX_ENV);
  }
  // Once this check has passed, anything other than kTrainingPass must be 1 or 2, which the
  // branches below take for granted.
  if (scanPurpose < kTrainingPass || scanPurpose > kLiftSensitivityPass) {
    requestProtocolError("scan request with unknown scan purpose " + std::to_string(scanPurpose),
                         QELAX_ENV);
  }
  // The item may be absent, or present but null. Both are rejected here because the data point is
  // linked into the map and the model further down.
  if (!qelaxRead(reader, keyDatapointPtr(), dataPoint, QELAX_ENV) || dataPoint.get() == nullptr) {
    requestProtocolError("scan request without data point", QELAX_ENV);
  }

  // The map is rebuilt over the data point just read, so that no name
  // resolves to a field of an earlier request's data point.
  fieldNameMap->reset(QELAX_ENV);
  fieldNameMap->setDataPoint(dataPoint.get(), QELAX_ENV);
  // The map is registered with this particular reader before the model or output pair is decoded
  // through it. The result readers below keep the same order.
  fieldNameMap->registerBackPtr(reader, QELAX_ENV);

  // A training request ends in this branch, so the evaluation holders keep whatever they held
  // before.
  if (scanPurpose == kTrainingPass) {
    if (!qelaxRead(reader, keyModel(), model, QELAX_ENV) || model.get() == nullptr) {
      requestProtocolError("training scan request without model", QELAX_ENV);
    }
    // The model gets a plain pointer, and the data point stays owned by its holder. The link is
    // renewed for each request because the holder may now contain another object.
    model->setDataPoint(dataPoint.get());
    return scanPurpose;
  }

  // The pair of an earlier request goes first: its output fields' names
  // must not stand in the map beside the new pair's. (The map was rebuilt
  // above, so the old pair takes no name of the new one away.)
  evaluation.outputPair.reset(QELAX_ENV);
  // The conditions are tested left to right, so getModel is called only on a pair that exists. The
  // lines below use both the pair and its model unguarded.
  if (!qelaxRead(reader, keyModelOutputPairPtr(), evaluation.outputPair, QELAX_ENV) ||
      evaluation.outputPair.get() == nullptr || evaluation.outputPair->getModel() == nullptr) {
    requestProtocolError("evaluation scan request without output pair and model", QELAX_ENV);
  }
  QELAXModelOutputPair& pair = *evaluation.outputPair;
  pair.getOutputs().setFieldNameMap(fieldNameMap.get());
  pair.getModel()->setDataPoint(dataPoint.get());

  // Decides whether a null object is acceptable in the next two items: with purpose 1 a null
  // sensitivity passes, with purpose 2 it is a protocol error. A missing item fails for both.
  const bool liftPass = scanPurpose == kLiftSensitivityPass;
  if (!qelaxRead(reader, keyModelSenstPtr(), evaluation.sensitivity, QELAX_ENV) ||
      (liftPass && evaluation.sensitivity.get() == nullptr)) {
    requestProtocolError("evaluation scan request without sensitivity", QELAX_ENV);
  }
  // The object can still be null here in an output pass. Otherwise it must be pointed at the new
  // pair, since the pair of the previous request was dropped above.
  if (evaluation.sensitivity.get() != nullptr) {
    evaluation.sensitivity->setOutputPair(&pair);
    evaluation.sensitivity->setDataPoint(dataPoint.get());
  }
  // Checked like the sensitivity, but the lift data is given no links to the pair or the data
  // point here.
  if (!qelaxRead(reader, keyLiftDataPtr(), evaluation.liftData, QELAX_ENV) ||
      (liftPass && evaluation.liftData.get() == nullptr)) {
    requestProtocolError("evaluation scan request without lift data", QELAX_ENV);
  }
  return scanPurpose;
}

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

void QELAXScanRequest::writeResults(std::ostream& stream, int32_t scanPurpose,
                                    QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                    QELAXObjPtr<QELAXModel>& model,
                                    const EvaluationHolders& evaluation, QELAX_ENV_DECL) {
  {
    QELStreamBlobWriter blob(stream);
    // This is the mode mergeResults writes in too, so a merged stream can itself be merged again
    // further up.
    QELAXBinObjWriter writer(QELAXObjWriter::kModeScanResults, blob);
    // Every entry goes under this one key. That is why the merging and reading methods need no
    // purpose argument.
    const QELAXMemberKey& key = QELAXDataScan::keyScanResult();
    writeFieldResults(writer, dataPoint.get(), QELAX_ENV);
    // Null objects are skipped here and in the other branches. A pass that has nothing to report
    // besides its fields still gives a readable stream.
    if (scanPurpose == kTrainingPass) {
      if (model.get() != nullptr) model->writeScanResult(writer, key, QELAX_ENV);
    } else if (scanPurpose == kOutputPass) {
      if (evaluation.outputPair.get() != nullptr) {
        const QELAXModelOutputs& outputs = evaluation.outputPair->getOutputs();
        const int32_t n = outputs.getNumResultFields();
        // Result fields are numbered from 1 like the data-point fields, and those without an
        // output field contribute no entry.
        for (int32_t i = 1; i <= n; ++i) {
          const QELAXField* field = outputs.getResultField(i).getOutputField();
          if (field != nullptr) field->writeScanResult(writer, key, QELAX_ENV);
        }
      }
    } else {
      if (evaluation.sensitivity.get() != nullptr) {
        evaluation.sensitivity->writeScanResult(writer, key, QELAX_ENV);
      }
      if (evaluation.liftData.get() != nullptr) {
        evaluation.liftData->writeScanResult(writer, key, QELAX_ENV);
      }
    }
    writer.flush(QELAX_ENV);
  }
  stream.flush();
}

void QELAXScanRequest::mergeResults(std::stringstream& received, std::stringstream& own,
                                    QELAXFieldNameMap* fieldNameMap, QELAX_ENV_DECL) {
  // The length is measured by seeking to the end, which needs a cleared state and leaves the read
  // position there, hence the rewind that follows.
  own.clear();
  own.seekg(0, std::ios::end);
  const std::streamoff ownLength = own.tellg();
  rewind(own);
  rewind(received);
  // An empty stream gives 0 and a failed position query gives -1, so both take this path. In
  // collectScanResults a tracing master starts with an empty stream and comes here for the first
  // one it receives, without decoding it.
  if (ownLength <= 0) {
    // The received bytes become the own stream as they are (no copy).
    own.swap(received);
    rewind(own);
    rewind(received);
    return;
  }
  // The merge of the two streams entry by entry (mergeScanResultStreams:
  // the received object takes the own one in and is written), with both
  // streams decoded first and their bytes given up before the merged
  // stream is written, so that no stream that was read is held meanwhile.
  QELAXHeldScanResults held;
  // The own entries have to be held first, with first set to true. The received ones are then
  // merged into them by the second call, and exchanging the calls would reverse which object takes
  // in the other.
  holdResults(own, held, true, fieldNameMap, QELAX_ENV);
  // The own stream's storage takes the merged stream.
  own.str(std::string());
  holdResults(received, held, false, fieldNameMap, QELAX_ENV);
  release(received);
  rewind(own);
  {
    QELStreamBlobWriter mergedBlob(own);
    QELAXBinObjWriter writer(QELAXObjWriter::kModeScanResults, mergedBlob);
    for (QELAXObjPtr<QELAXDataScan>& entry : held) {
      // The keyword is repeated before every entry, as the decoding methods look for it each time.
      writer.writeKeyword(QELAXDataScan::keyScanResult(), QELAX_ENV);
      qelaxWrite(writer, entry, QELAX_ENV);
      // Each decoded object is let go as soon as it is written, so the held memory shrinks while
      // the merged stream grows.
      entry.reset(QELAX_ENV);
    }
    writer.flush(QELAX_ENV);
  }
  rewind(own);
  rewind(received);
}

void QELAXScanRequest::holdResults(std::stringstream& stream, QELAXHeldScanResults& held,
                                   bool first, QELAXFieldNameMap* fieldNameMap, QELAX_ENV_DECL) {
  // Decoding starts at byte 0 regardless of the position the caller left. The caller must pass
  // first as true for the first stream put into held and false for the later ones.
  rewind(stream);
  {
    QELStreamBlobReader blob(stream);
    QELAXBinObjReader reader(blob);
    if (fieldNameMap != nullptr) fieldNameMap->registerBackPtr(reader, QELAX_ENV);
    if (first) {
      holdScanResults(reader, held, QELAXDataScan::keyScanResult(), QELAX_ENV);
    } else {
      mergeScanResultsIntoHeld(reader, held, QELAXDataScan::keyScanResult(), QELAX_ENV);
    }
  }
  rewind(stream);
}

void QELAXScanRequest::readResults(std::istream& stream, QELAXFieldNameMap* fieldNameMap,
                                   QELAX_ENV_DECL) {
  stream.clear();
  stream.seekg(0, std::ios::beg);
  QELStreamBlobReader blob(stream);
  QELAXBinObjReader reader(blob);
  if (fieldNameMap != nullptr) fieldNameMap->registerBackPtr(reader, QELAX_ENV);
  // The entries go straight into this process's data scans, with no held list in between.
  readMergeScanResults(reader, QELAXDataScan::keyScanResult(), QELAX_ENV);
}

// ---------------------------------------------------------------------------
// The MPI layer's scan-request operations
// ---------------------------------------------------------------------------

void QELAXPControl::serializeScanRequest(QELAXObjPtr<QELAXModel>& model,
                                         QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                         std::ostream& stream, QELAXControl& control,
                                         QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                                         QELAXObjPtr<QELAXLiftData>& liftData,
                                         QELAXObjPtr<QELAXModelSensitivity>& sensitivity,
                                         int32_t scanPurpose, QELAX_ENV_DECL) {
  // The environment is passed on by reference, so a null pointer must be caught before it is
  // dereferenced.
  QELAXEnv* runEnv = control.getEnv();
  QELAX_ASSERT_CAUSE(runEnv != nullptr, "The control has no run environment");
  // The braces fill EvaluationHolders in its declaration order, which puts the lift data before
  // the sensitivity, unlike the order on the stream.
  QELAXScanRequest::write(stream, *runEnv, scanPurpose, dataPoint, model,
                          {outputPair, liftData, sensitivity}, QELAX_ENV);
}

void QELAXPControl::deserializeScanRequest(QELAXObjPtr<QELAXModel>& model,
                                           QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                           QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap,
                                           std::istream& stream, QELAXControl& control,
                                           QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                                           QELAXObjPtr<QELAXLiftData>& liftData,
                                           QELAXObjPtr<QELAXModelSensitivity>& sensitivity,
                                           int32_t& scanPurpose, QELAX_ENV_DECL) {
  QELAXEnv* runEnv = control.getEnv();
  QELAX_ASSERT_CAUSE(runEnv != nullptr, "The control has no run environment");
  // The braced holders are references, so the objects read end up in the caller's own holders. The
  // purpose is assigned only when read returns normally.
  scanPurpose = QELAXScanRequest::read(stream, *runEnv, dataPoint, fieldNameMap, model,
                                       {outputPair, liftData, sensitivity}, QELAX_ENV);
}

void QELAXPControl::writeScanResults(QELAXObjPtr<QELAXModel>& model,
                                     QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                     std::ostream& stream,
                                     QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                                     QELAXObjPtr<QELAXLiftData>& liftData,
                                     QELAXObjPtr<QELAXModelSensitivity>& sensitivity,
                                     int32_t scanPurpose, QELAX_ENV_DECL) {
  QELAXScanRequest::writeResults(stream, scanPurpose, dataPoint, model,
                                 {outputPair, liftData, sensitivity}, QELAX_ENV);
}

void QELAXPControl::mergeScanResults(std::stringstream& received, std::stringstream& own,
                                     QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap,
                                     QELAX_ENV_DECL) {
  QELAXScanRequest::mergeResults(received, own, fieldNameMap.get(), QELAX_ENV);
}

// The model parameter has no name because the entries find their target objects without it.
void QELAXPControl::readScanResults(QELAXObjPtr<QELAXModel>&,
                                    QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap,
                                    std::istream& stream, QELAX_ENV_DECL) {
  QELAXScanRequest::readResults(stream, fieldNameMap.get(), QELAX_ENV);
}

// On the master scanPurpose is an input, while on a worker it is set from the request. A false
// result means that no request arrived, and a worker's holders are then left as they were.
bool QELAXPControl::broadcastScanRequest(QELAXObjPtr<QELAXModel>& model,
                                         QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                         QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap,
                                         QELAXControl& control,
                                         QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                                         QELAXObjPtr<QELAXLiftData>& liftData,
                                         QELAXObjPtr<QELAXModelSensitivity>& sensitivity,
                                         int32_t& scanPurpose, QELAX_ENV_DECL) {
  if (isMaster() && size <= 1 && !tracesStreams()) {
    // No process receives the request.
    QELAXEnv* runEnv = control.getEnv();
    QELAX_ASSERT_CAUSE(runEnv != nullptr, "The control has no run environment");
    // The mode is the one write uses, so the objects see the same kind of writing as in a real
    // request.
    QELAXNullObjWriter writer(QELAXObjWriter::kModeWholeObjects);
    QELAXScanRequest::writeItems(writer, *runEnv, scanPurpose, dataPoint, model,
                                 {outputPair, liftData, sensitivity}, QELAX_ENV);
    return true;
  }
  std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
  // A worker enters the broadcast with an empty stream, which the broadcast fills.
  if (isMaster()) {
    serializeScanRequest(model, dataPoint, stream, control, outputPair, liftData, sensitivity,
                         scanPurpose, QELAX_ENV);
  }
  const bool hasRequest = broadcastStream(stream);
  // The master skips the decoding because its holders already contain the originals that the
  // request was made from.
  if (hasRequest && !isMaster()) {
    deserializeScanRequest(model, dataPoint, fieldNameMap, stream, control, outputPair, liftData,
                           sensitivity, scanPurpose, QELAX_ENV);
  }
  return hasRequest;
}

bool QELAXPControl::collectScanResults(QELAXObjPtr<QELAXModel>& model,
                                       QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                       QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap,
                                       QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                                       QELAXObjPtr<QELAXLiftData>& liftData,
                                       QELAXObjPtr<QELAXModelSensitivity>& sensitivity,
                                       int32_t scanPurpose, QELAX_ENV_DECL) {
  std::stringstream own(std::ios::in | std::ios::out | std::ios::binary);
  // The model whose trace of its reads and writes would show the merges:
  // the trained one, or in an evaluation pass the pair's.
  QELAXModel* traced = scanPurpose == QELAXScanRequest::kTrainingPass || outputPair.get() == nullptr
                           ? model.get()
                           : outputPair->getModel();
  // Workers merge encoded streams because they have to pass the outcome on. The master takes this
  // path only when its model traces reads and writes.
  if (!isMaster() || (traced != nullptr && traced->tracesReadWrite())) {
    // The master adds no entries of its own, so its stream stays empty until the first received
    // one replaces it.
    if (!isMaster()) {
      writeScanResults(model, dataPoint, own, outputPair, liftData, sensitivity, scanPurpose,
                       QELAX_ENV);
    }
    reduceStreams(own, [&](std::stringstream& received, std::stringstream& mine) {
      mergeScanResults(received, mine, fieldNameMap, QELAX_ENV);
    });
    // With a single process nothing was received and the stream is empty, so there is nothing to
    // read.
    if (isMaster() && size > 1) readScanResults(model, fieldNameMap, own, QELAX_ENV);
    return true;
  }
  // The master merges the streams it receives as the reduction would merge
  // them into its own stream, but keeps the merged entries decoded and
  // merges them into its objects at the end: its merges are never encoded
  // again (unless the model's trace would show them).
  QELAXHeldScanResults held;
  bool first = true;
  // If streams A, B and C arrive, A is held as decoded, then B and C are merged into it in turn.
  // The own stream is not used on this path, so its parameter is unnamed.
  reduceStreams(own, [&](std::stringstream& received, std::stringstream&) {
    QELAXScanRequest::holdResults(received, held, first, fieldNameMap.get(), QELAX_ENV);
    // The encoded bytes are given up as soon as they are decoded, so they do not pile up during
    // the reduction.
    release(received);
    first = false;
  });
  // The master's own objects are changed only here, after the whole reduction has finished.
  mergeHeldScanResults(held, QELAX_ENV);
  return true;
}
