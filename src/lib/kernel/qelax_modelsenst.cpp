/*
 * Measures how far the first target's prediction moves when one explanatory field at a time is
 * replaced by a random value. beginDataScanPrimitive builds three parallel 1-based arrays (field,
 * mean squared change, record count), updateRecord adds one sample per field for a record, merge
 * joins the arrays of two parts, and endDataScanPrimitive turns the means into shares of their
 * sum. Merging therefore has to come before the end of the scan, while the values are still raw
 * means. Streams carry the arrays but not the links to output pair and data point.
 */
#include "qelax_modelsenst.h"

#include <sstream>

#include "qelax_datapoint.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_fieldsused.h"
#include "qelax_model.h"
#include "qelax_modelinput.h"
#include "qelax_modeloutput.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_trace.h"
#include "qelax_tracecontext.h"

QELAX_OBJECT_IMPLEMENT(QELAXModelSensitivity)
QELAX_DEFINE_MEMBER_KEY(QELAXModelSensitivity, ivSenstFields, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXModelSensitivity, ivSenstValVec, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXModelSensitivity, ivSenstPoints, 3)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModelSensitivity, ivSenstPoints)

namespace {

// One trace record at the given level, prefixed by this unit's location
// when the trace prints source lines.
void traceRecord(int32_t line, int32_t level, const std::string& text) {
  // The level test precedes the formatting, so a suppressed record costs no stream work here. The
  // text argument is already built by then, which is why endDataScanPrimitive tests the level
  // itself before formatting its sum.
  if (!isTraceEnabled() || traceLevel() < level) return;
  std::ostringstream out;
  if (traceSourceLines()) out << qelaxBaseFileName(__FILE__) << ":" << line << ": ";
  out << text;
  traceStream(out, level);
}

}  // namespace

QELAXModelSensitivity::QELAXModelSensitivity()
    : ivOutputPairPtr(nullptr), ivDataPointPtr(nullptr) {}

QELAXModelSensitivity::~QELAXModelSensitivity() {
  QELAXEnv* env = nullptr;
  // Arrays without capacity own no memory and are skipped. A destructor has no environment
  // argument, so a null one is passed on.
  if (ivSenstFields.getCapacity() != 0) ivSenstFields.deleteMemory(env);
  if (ivSenstValVec.getCapacity() != 0) ivSenstValVec.deleteMemory(env);
  if (ivSenstPoints.getCapacity() != 0) ivSenstPoints.deleteMemory(env);
}

void QELAXModelSensitivity::reset(QELAX_ENV_DECL) {
  // After a reset both links must be set again before a new scan, because beginDataScanPrimitive
  // asserts them.
  ivOutputPairPtr = nullptr;
  ivDataPointPtr = nullptr;
  ivSenstFields.reset(QELAX_ENV);
  ivSenstValVec.reset(QELAX_ENV);
  ivSenstPoints.reset(QELAX_ENV);
  QELAXMultiScan::reset(QELAX_ENV);
}

QELAXModel* QELAXModelSensitivity::getModel() const {
  return ivOutputPairPtr != nullptr ? ivOutputPairPtr->getModel() : nullptr;
}

// ---------------------------------------------------------------------------
// Copy, transfer, streams
// ---------------------------------------------------------------------------

void QELAXModelSensitivity::copyFromPrimitive(const QELAXModelSensitivity& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  // The copy points at the same output pair and data point as its source. The scan flag is copied
  // by QELAXMultiScan::copyFromPrimitive, not here.
  ivOutputPairPtr = other.ivOutputPairPtr;
  ivDataPointPtr = other.ivDataPointPtr;
  ivSenstFields.copyFrom(other.ivSenstFields, QELAX_ENV);
  ivSenstValVec.copyFrom(other.ivSenstValVec, QELAX_ENV);
  ivSenstPoints.copyFrom(other.ivSenstPoints, QELAX_ENV);
}

// Not reached: the data-scan base refuses every transfer first.
void QELAXModelSensitivity::transferFromPrimitive(QELAXModelSensitivity& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivOutputPairPtr = other.ivOutputPairPtr;
  ivDataPointPtr = other.ivDataPointPtr;
  other.ivOutputPairPtr = nullptr;
  other.ivDataPointPtr = nullptr;
  ivSenstFields.transferFrom(other.ivSenstFields, QELAX_ENV);
  ivSenstValVec.transferFrom(other.ivSenstValVec, QELAX_ENV);
  ivSenstPoints.transferFrom(other.ivSenstPoints, QELAX_ENV);
}

void QELAXModelSensitivity::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // Same keys and order as writePrimitive. The links are not in the stream, so the receiver has to
  // set them before updateRecord runs with a non-empty field list.
  qelaxRead(reader, ivSenstFieldsKey(), ivSenstFields, QELAX_ENV);
  qelaxRead(reader, ivSenstValVecKey(), ivSenstValVec, QELAX_ENV);
  qelaxRead(reader, ivSenstPointsKey(), ivSenstPoints, QELAX_ENV);
}

void QELAXModelSensitivity::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  // The record update and the merge index all three arrays by field.
  QELAX_ASSERT_CAUSE(ivSenstValVec.getSize() == ivSenstFields.getSize() &&
                         ivSenstPoints.getSize() == ivSenstFields.getSize(),
                     "Model sensitivity arrays of different lengths in the input stream");
}

void QELAXModelSensitivity::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivSenstFieldsKey(), ivSenstFields, QELAX_ENV);
  qelaxWrite(writer, ivSenstValVecKey(), ivSenstValVec, QELAX_ENV);
  qelaxWrite(writer, ivSenstPointsKey(), ivSenstPoints, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Data scan
// ---------------------------------------------------------------------------

void QELAXModelSensitivity::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXMultiScan::merge(other, QELAX_ENV);
  // The cast requires other to be a QELAXModelSensitivity.
  const QELAXModelSensitivity& part = *static_cast<const QELAXModelSensitivity*>(other);
  const int32_t n = ivSenstFields.getSize();
  // Means are joined by position, so equal lengths are necessary but not sufficient: index i must
  // stand for the same field in both parts.
  QELAX_ASSERT_CAUSE(part.ivSenstFields.getSize() == n &&
                         part.ivSenstValVec.getSize() == n && part.ivSenstPoints.getSize() == n &&
                         ivSenstValVec.getSize() == n && ivSenstPoints.getSize() == n,
                     "Merged model sensitivities measure different numbers of fields");
  for (int32_t i = 1; i <= n; ++i) {
    const double count = ivSenstPoints[i];
    const double partCount = part.ivSenstPoints[i];
    const double total = count + partCount;
    if (total == 0.0) {
      // Neither part has seen a record of the field: no mean to form.
      ivSenstValVec[i] = 0.0;
    } else if (partCount != 0.0) {
      // Example: 3 records with mean 2.0 and a part of 1 record with mean 6.0 give (3 * 2.0 + 1 *
      // 6.0) / 4 = 3.0. A part without records skips this step and leaves the mean untouched.
      ivSenstValVec[i] = (count * ivSenstValVec[i] + partCount * part.ivSenstValVec[i]) / total;
    }
    // The count is stored last because the weighting above needs the old one; it becomes the
    // weight in the next merge.
    ivSenstPoints[i] = total;
  }
}

QELAXRecordUpdateFunc QELAXModelSensitivity::getRecordUpdateFunction() const {
  // The answer changes with the scan flag, so a cached copy is valid only until the flag changes;
  // beginDataScan and endDataScan refresh it.
  return ivScanInProgress != 0 ? &QELAXModelSensitivity::updateRecord : nullptr;
}

QELAXChannelUpdateFunc QELAXModelSensitivity::getChannelUpdateFunction() const {
  return ivScanInProgress != 0 ? &QELAXDataScan::unsupportedChannelUpdate : nullptr;
}

// ---------------------------------------------------------------------------
// The pass
// ---------------------------------------------------------------------------

bool QELAXModelSensitivity::beginDataScanPrimitive(QELAX_ENV_DECL) {
  // Both links are needed here: the pair leads to the model's used fields, the data point to the
  // record's fields of the same names.
  QELAX_ASSERT_CAUSE(ivOutputPairPtr != 0 && ivDataPointPtr != 0,
                     "Model sensitivity is not linked to a model output pair and a data point");
  QELAXModel* model = getModel();
  QELAX_ASSERT_CAUSE(model != 0, "The model output pair holds no model");
  QELAXLocal<QELAXModelFieldsUsed> used;
  model->getFieldsUsed(*used, QELAX_ENV);
  const int32_t n = used->getSize();
  // Entries are appended without clearing, so the arrays are expected to be empty, as after reset.
  // A used field of another usage, or one the record lacks, gets no entry: of 5 used fields with 3
  // explanatory ones, one of them absent from the record, 2 are measured.
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t usage = used->getUsage(i);
    if (usage != QELAXModelInput::kExplanatory && usage != QELAXModelInput::kExplanatoryOther)
      continue;
    const QELAXField* usedField = used->getField(i);
    if (usedField == nullptr) continue;
    // The record's own field of that name is the one the pass changes.
    QELAXField* field = ivDataPointPtr->getFieldByName(usedField->getName());
    if (field == nullptr) continue;
    // The three appends belong together; every later loop takes one index for all three arrays.
    ivSenstFields.append(field, QELAX_ENV);
    ivSenstValVec.append(0.0, QELAX_ENV);
    ivSenstPoints.append(0.0, QELAX_ENV);
  }
  used.reset(QELAX_ENV);
  return true;
}

void QELAXModelSensitivity::updateRecord(QELAXDataScan* scan, int32_t channel, QELAX_ENV_DECL) {
  (void)channel;  // the measure works on channel 1 only
  QELAXModelSensitivity& self = *static_cast<QELAXModelSensitivity*>(scan);
  const int32_t n = self.ivSenstFields.getSize();
  // With nothing to measure the model is not evaluated, and the links may be unset.
  if (n == 0) return;
  QELAX_ASSERT_CAUSE(self.ivOutputPairPtr != 0 && self.ivDataPointPtr != 0,
                     "Model sensitivity is not linked to a model output pair and a data point");
  QELAXModel* model = self.ivOutputPairPtr->getModel();
  QELAX_ASSERT_CAUSE(model != 0, "The model output pair holds no model");
  QELAX_ASSERT_CAUSE(model->getNumTargetFields() > 0, "The model has no target field");
  QELAXField* out = self.ivOutputPairPtr->getOutputs().findResultField(
      model->getTargetField(1), QELAXModelResultField::kPredicted, qelaxEmptyStr);
  QELAX_ASSERT_CAUSE(out != 0, "No Predicted_ output field for the model's first target");

  model->computeChannelOutput(1, QELAX_ENV);
  // The baseline must be read into a local before any field changes, since each later evaluation
  // writes its prediction to the same output field.
  const double baseline = out->getValue(1);
  // Taken once, while the record still has its original values, so that all fields of the record
  // are drawn with one seed.
  const uint32_t seed = self.ivDataPointPtr->getHash();
  QELAXSavedFieldValue saved;
  for (int32_t i = 1; i <= n; ++i) {
    QELAXField* field = self.ivSenstFields[i];
    // Only field i differs from the record during the evaluation. Its old value is kept in saved,
    // which is reused for each field and so must be restored before the next turn.
    field->saveAndRandomizeValue(seed, saved);
    model->computeChannelOutput(1, QELAX_ENV);
    const double change = out->getValue(1) - baseline;
    // Squaring keeps rises and falls from cancelling: changes of +2 and -2 average to 4, not 0.
    self.addSquaredChange(i, change * change);
    // Without this the next field would be measured with this one still randomized, and the record
    // would leave the pass altered.
    field->restoreValue(saved);
  }
}

bool QELAXModelSensitivity::endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) {
  (void)flag;
  (void)QELAX_ENV;
  traceRecord(__LINE__, QELTRC_ALL, "entering QELAXModelSensitivity::endDataScanPrimitive");
  const int32_t n = ivSenstValVec.getSize();
  double sum = 0.0;
  for (int32_t i = 1; i <= n; ++i) sum += ivSenstValVec[i];
  // Avoids formatting the text when the record would be dropped anyway.
  if (traceLevel() >= QELTRC_ALL) {
    std::ostringstream text;
    text << " numSenstFields=" << n << ", sumSensitivities=" << sum;
    traceRecord(__LINE__, QELTRC_ALL, text.str());
  }
  // Raw means 0.5 and 1.5 have the sum 2.0 and become 0.25 and 0.75. The sum is 0 when there are
  // no fields or no prediction moved, and a not-a-number sum fails the test too; the values then
  // stay as they are.
  if (sum > 0.0) {
    for (int32_t i = 1; i <= n; ++i) ivSenstValVec[i] = ivSenstValVec[i] / sum;
    traceRecord(__LINE__, QELTRC_ALL, "end of QELAXModelSensitivity::endDataScanPrimitive");
  } else {
    traceRecord(__LINE__, QELTRC_BASIC, "Error in QELAXModelSensitivity::endDataScanPrimitive: ");
    traceRecord(__LINE__, QELTRC_BASIC,
                "  cannot normalize: sum over all sensitivites is <= 0.");
  }
  // True marks the scan as finished after a single pass, so endDataScan clears the flag.
  return true;
}
