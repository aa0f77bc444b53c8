#include "qelax_datapoint.h"

#include <cmath>

#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

uint32_t hashDouble(double x, uint32_t seed) {
  int e = 0;
  uint32_t k = 0;
  if (std::isfinite(x)) {
    const double m = std::frexp(x, &e);
    k = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(m * 2147483647.0)));
  }
  // Infinities and NaN split into nothing usable: they all hash as k = 0,
  // e = 0 (the truncation of a non-finite product is undefined).
  return 0x6252E503u + k * 0xAF490A95u - (seed + static_cast<uint32_t>(e)) * 0x556277A3u;
}

QELAX_OBJECT_IMPLEMENT(QELAXDataPoint)
QELAX_DEFINE_MEMBER_KEY(QELAXDataPoint, ivFields, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXDataPoint, ivFields)

QELAXDataPoint::~QELAXDataPoint() {}

void QELAXDataPoint::copyFromPrimitive(const QELAXDataPoint& other, QELAX_ENV_DECL) {
  ivNameTable.copyFrom(other.ivNameTable, QELAX_ENV);
  ivFields.copyFrom(other.ivFields, QELAX_ENV);
  ivIndexList.copyFrom(other.ivIndexList, QELAX_ENV);
  ivHashValid = other.ivHashValid;
  ivHashValue = other.ivHashValue;
}

void QELAXDataPoint::transferFromPrimitive(QELAXDataPoint& other, QELAX_ENV_DECL) {
  ivNameTable.transferFrom(other.ivNameTable, QELAX_ENV);
  ivFields.transferFrom(other.ivFields, QELAX_ENV);
  ivIndexList.transferFrom(other.ivIndexList, QELAX_ENV);
  ivHashValid = other.ivHashValid;
  ivHashValue = other.ivHashValue;
  other.ivHashValid = 0;
  other.ivHashValue = 0;
}

void QELAXDataPoint::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivFieldsKey(), ivFields, QELAX_ENV);
}

void QELAXDataPoint::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  ivHashValid = 0;
  ivHashValue = 0;
  // Built afresh so that a name's index is its field's position even when
  // the data point is read again with other fields.
  ivNameTable.reset(QELAX_ENV);
  const int32_t n = ivFields.getSize();
  for (int32_t i = 1; i <= n; ++i) {
    const QELAXField* field = ivFields[i].get();
    QELAX_ASSERT_CAUSE(field != nullptr, "Missing field object in input");
    const int32_t index = ivNameTable.findOrPut(field->ivName, field->ivName.getHash(), QELAX_ENV);
    QELAX_ASSERT_CAUSE(index == i, "Duplicate field name in input");
  }
}

void QELAXDataPoint::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivFieldsKey(), ivFields, QELAX_ENV);
}

void QELAXDataPoint::reset(QELAX_ENV_DECL) {
  ivNameTable.reset(QELAX_ENV);
  ivFields.reset(QELAX_ENV);
  ivIndexList.reset(QELAX_ENV);
  ivHashValid = 0;
  ivHashValue = 0;
  QELAXObject::reset(QELAX_ENV);
}

bool QELAXDataPoint::addField(QELAXObjPtr<QELAXField>& field, QELAX_ENV_DECL) {
  QELAX_ASSERT(field.get() != nullptr);
  const QELAXSymbol& name = field->ivName;
  const uint32_t hash = name.getHash();
  if (ivNameTable.findSlot(name, hash) >= 0) {
    field.reset(QELAX_ENV);
    return false;
  }
  ivNameTable.findOrPut(name, hash, QELAX_ENV);
  ivFields.transferAppend(field, QELAX_ENV);
  return true;
}

QELAXField* QELAXDataPoint::getFieldByName(const QELAXSymbol& name) const {
  const int32_t index = ivNameTable.indexOf(name, name.getHash());
  if (index <= 0 || index > ivFields.getSize()) return nullptr;
  return ivFields[index].get();
}

int32_t QELAXDataPoint::appendIndex(int32_t position, QELAX_ENV_DECL) {
  // Positions come from the input rows: only fields that exist are listed.
  QELAX_ASSERT_CAUSE(position >= 1 && position <= ivFields.getSize(),
                     "Field position out of range in sparse record");
  ivIndexList.append(position, QELAX_ENV);
  return 1;
}

void QELAXDataPoint::clearIndexList(QELAX_ENV_DECL) { ivIndexList.reset(QELAX_ENV); }

void QELAXDataPoint::resetListedValues() {
  const int32_t listed = ivIndexList.getSize();
  for (int32_t k = 1; k <= listed; ++k) resetFieldValue(*ivFields[ivIndexList[k]]);
}

namespace {
inline uint32_t hashFieldValue(const QELAXField& field, uint32_t h) {
  if (field.ivDefined == 0 || field.ivMissing != 0 || field.ivComputed != 0) return h;
  switch (field.ivFieldType) {
    case QELAXField::kCategorical: {
      const QELAXSymbol& value = field.getStringValue(1);
      return hashBytes(value.text.c_str(), value.text.length(), h);
    }
    case QELAXField::kNumeric:
      return hashDouble(field.getValue(1), h);
    default:
      QELAX_ASSERT_FAILED("0");
  }
}
}  // namespace

uint32_t QELAXDataPoint::hashValues() {
  if (ivHashValid != 0) return ivHashValue;
  uint32_t h = 0;
  const int32_t listed = ivIndexList.getSize();
  if (listed > 0) {
    for (int32_t k = 1; k <= listed; ++k) h = hashFieldValue(*ivFields[ivIndexList[k]], h);
  } else {
    const int32_t n = ivFields.getSize();
    for (int32_t i = 1; i <= n; ++i) h = hashFieldValue(*ivFields[i], h);
  }
  h = hashMix32(h);
  ivHashValue = h;
  ivHashValid = 1;
  return h;
}

// The record hash only drives the distributions' sampling, so it is
// computed (once, and cached as getHash would) only when a field that can
// sample is reached. A field that can count but not sample receives the
// hash when it is already known and 0 otherwise, which it does not look at.
void QELAXDataPoint::feedDistribution(QELAXField& field, QELAX_ENV_DECL) {
  uint32_t h = ivHashValid != 0 ? ivHashValue : 0u;
  if ((field.getRecordHooks() & QELAXField::kDistributionSamples) != 0 && ivHashValid == 0) {
    h = hashValues();
  }
  field.updateDistribution(h, QELAX_ENV);
}

void QELAXDataPoint::updateListedDistributions(QELAX_ENV_DECL) {
  const int32_t listed = ivIndexList.getSize();
  for (int32_t k = 1; k <= listed; ++k) updateFieldDistribution(*ivFields[ivIndexList[k]], QELAX_ENV);
}
