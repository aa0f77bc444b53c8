/*
 * Ties field names to field pointers: the table gives a name an index, and the pointer array holds
 * the field at that index. setDataPoint and addField fill both together, getField and removeField
 * go through the index, and makeUniqueName probes the same table for a free name. The stream
 * functions write a field as its name and look that name up again on reading, so the map must be
 * filled and registered in the reader beforehand.
 */
#include "qelax_fieldio.h"

#include "qelax_ascstring.h"
#include "qelax_datapoint.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_objio.h"

QELAX_OBJECT_IMPLEMENT(QELAXFieldNameMap)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXFieldNameMap)

const QELAXObjectSymbol QELAXFieldNameMap::cvBackPtrName("QELAXFieldNameMap::cvBackPtrName");

QELAXFieldNameMap::~QELAXFieldNameMap() {}

void QELAXFieldNameMap::copyFromPrimitive(const QELAXFieldNameMap& other, QELAX_ENV_DECL) {
  ivFieldTable.copyFrom(other.ivFieldTable, QELAX_ENV);
  // Only the pointers are copied, so both maps then refer to the same fields.
  ivFieldPtrs.copyFrom(other.ivFieldPtrs, QELAX_ENV);
  ivDataPointPtr = other.ivDataPointPtr;
}

void QELAXFieldNameMap::transferFromPrimitive(QELAXFieldNameMap& other, QELAX_ENV_DECL) {
  ivFieldTable.transferFrom(other.ivFieldTable, QELAX_ENV);
  ivFieldPtrs.transferFrom(other.ivFieldPtrs, QELAX_ENV);
  ivDataPointPtr = other.ivDataPointPtr;
  other.ivDataPointPtr = nullptr;
}

void QELAXFieldNameMap::reset(QELAX_ENV_DECL) {
  ivFieldTable.reset(QELAX_ENV);
  ivFieldPtrs.reset(QELAX_ENV);
  ivDataPointPtr = nullptr;
  QELAXObject::reset(QELAX_ENV);
}

void QELAXFieldNameMap::setDataPoint(QELAXDataPoint* dataPoint, QELAX_ENV_DECL) {
  ivDataPointPtr = dataPoint;
  // Null only forgets the data point: names entered earlier stay, as they do when another data
  // point is set without a reset.
  if (dataPoint == nullptr) return;
  const int32_t n = dataPoint->getNumFields();
  for (int32_t i = 1; i <= n; ++i) {
    QELAXField* field = dataPoint->getField(i);
    if (field != nullptr) addField(field, QELAX_ENV);
  }
}

void QELAXFieldNameMap::addField(QELAXField* field, QELAX_ENV_DECL) {
  QELAX_ASSERT(field != nullptr);
  const QELAXSymbol& name = field->ivName;
  const int32_t index = ivFieldTable.findOrPut(name, name.getHash(), QELAX_ENV);
  // A new name can get an index past the array's end, such as 4 with 3 cells, so the array must
  // grow before the store.
  if (index > ivFieldPtrs.getSize()) ivFieldPtrs.autoExtend(index, QELAX_ENV);
  ivFieldPtrs[index] = field;
}

void QELAXFieldNameMap::removeField(const QELAXField* field, QELAX_ENV_DECL) {
  if (field == nullptr) return;
  const int32_t index = ivFieldTable.removeKey(field->ivName, QELAX_ENV);
  // The cell is nulled and not closed up, since cells are matched to table keys by index.
  if (index > 0 && index <= ivFieldPtrs.getSize()) ivFieldPtrs[index] = nullptr;
}

bool QELAXFieldNameMap::isPresent(const QELAXSymbol& name) const {
  return ivFieldTable.indexOf(name, name.getHash()) > 0;
}

QELAXField* QELAXFieldNameMap::getField(const QELAXSymbol& name) const {
  const int32_t index = ivFieldTable.indexOf(name, name.getHash());
  if (index <= 0 || index > ivFieldPtrs.getSize()) return nullptr;
  return ivFieldPtrs[index];
}

QELAXSymbol QELAXFieldNameMap::makeUniqueName(const QELAXSymbol& name, int32_t startSuffix,
                                              QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  if (startSuffix < 1) {
    if (!isPresent(name)) {
      QELAXSymbol result(name);
      if (result.hashValid == 0) result.rehash();
      return result;
    }
    // A taken name goes on with suffix 1: with income and income_1 present, the result is
    // income_2.
    startSuffix = 1;
  }
  const int32_t suffixLimit = 1000000;
  for (int32_t suffix = startSuffix; suffix < suffixLimit; ++suffix) {
    AX2AscString text(name.text);
    text += "_";
    text += toAscString(suffix);
    QELAXSymbol candidate(text);
    // Since the result is not entered, a second call gives the same name unless a field is added
    // under it first.
    if (!isPresent(candidate)) return candidate;
  }
  printLocatedMessage("Internal suffix limit exceeded in makeUniqueName", __FILE__, __LINE__, "");
  raiseFatalError(__FILE__, __LINE__, "");
}

void QELAXFieldNameMap::registerBackPtr(QELAXObjReader& reader, QELAX_ENV_DECL) {
  reader.setBackPtr(cvBackPtrName, this, QELAX_ENV);
}

QELAXFieldNameMap* QELAXFieldNameMap::getBackPtr(const QELAXObjReader& reader) {
  return static_cast<QELAXFieldNameMap*>(reader.getBackPtr(cvBackPtrName));
}

// ---------------------------------------------------------------------------
// Field references
// ---------------------------------------------------------------------------

void qelaxWrite(QELAXObjWriter& writer, const QELAXField* field, QELAX_ENV_DECL) {
  writer.writeString(field != nullptr ? field->ivName.text : qelaxEmptyStr.text, QELAX_ENV);
}

void qelaxWrite(QELAXObjWriter& writer, QELAXField* field, QELAX_ENV_DECL) {
  // The cast selects the const overload; without it the function would call itself.
  qelaxWrite(writer, static_cast<const QELAXField*>(field), QELAX_ENV);
}

void qelaxRead(QELAXObjReader& reader, QELAXField*& field, QELAX_ENV_DECL) {
  QELAXSymbol name;
  reader.readString(name, QELAX_ENV);
  // A null reference returns before the lookup, so it needs no registered map.
  if (name.text.length() == 0) {
    field = nullptr;
    return;
  }
  // Only the text was read, and the lookup in the map also goes by the hash.
  name.rehash();
  // Without a registered map no name can be resolved: the same failure as
  // an unknown name.
  const QELAXFieldNameMap* map = QELAXFieldNameMap::getBackPtr(reader);
  QELAXField* ptr = map != nullptr ? map->getField(name) : nullptr;
  QELAX_ASSERT_CAUSE(ptr != 0, "No field with specified name");
  field = ptr;
}

void qelaxRead(QELAXObjReader& reader, const QELAXField*& field, QELAX_ENV_DECL) {
  // The other overload's QELAXField*& parameter cannot bind to a const QELAXField*, hence the
  // temporary.
  QELAXField* ptr = nullptr;
  qelaxRead(reader, ptr, QELAX_ENV);
  field = ptr;
}
