/*
 * Ties a field pointer to a usage code and keeps arrays of such entries ordered by the hash of the
 * field's name, with the name itself deciding between equal hashes. Insertion and lookup build a
 * temporary entry, find its position with lowerBound and then compare field pointers. The key is
 * derived: set and updateKey compute it, copying carries it along, and reading recomputes it
 * afterwards. Fields are only pointed at and not freed here. append and insertAt do not check the
 * order, so the caller must supply a position that keeps it.
 */
#include "qelax_modelinput.h"

#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXModelInput)
QELAX_DEFINE_MEMBER_KEY(QELAXModelInput, ivFieldPtr, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXModelInput, ivUsage, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModelInput, ivUsage)

namespace {

// The key of a field: the hash of its name (the cached one when valid).
inline uint32_t keyOfField(const QELAXField* field) {
  // An entry without a field gets key 0, the smallest possible, and so sorts to the front.
  return field != nullptr ? field->getName().getHash() : 0u;
}

// C-string order of two names as unsigned bytes; a missing name is empty.
inline bool nameLess(const QELAXField* a, const QELAXField* b) {
  const unsigned char* x =
      reinterpret_cast<const unsigned char*>(a != nullptr ? a->getName().text.c_str() : "");
  const unsigned char* y =
      reinterpret_cast<const unsigned char*>(b != nullptr ? b->getName().text.c_str() : "");
  // Testing x for its end is enough, since a y that ends first already differs. For "ab" and "abc"
  // the loop stops at 0 against 'c' and the answer is true.
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return *x < *y;
}

}  // namespace

QELAXModelInput::QELAXModelInput() : ivFieldPtr(nullptr), ivKey(0), ivUsage(0) {}

void QELAXModelInput::reset(QELAX_ENV_DECL) {
  ivFieldPtr = nullptr;
  ivKey = 0;
  ivUsage = 0;
  QELAXObject::reset(QELAX_ENV);
}

void QELAXModelInput::copyFromPrimitive(const QELAXModelInput& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivFieldPtr = other.ivFieldPtr;
  ivKey = other.ivKey;
  ivUsage = other.ivUsage;
}

void QELAXModelInput::transferFromPrimitive(QELAXModelInput& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // Without this test a transfer to itself would clear the entry below.
  if (&other == this) return;
  ivFieldPtr = other.ivFieldPtr;
  ivKey = other.ivKey;
  ivUsage = other.ivUsage;
  other.ivFieldPtr = nullptr;
  other.ivKey = 0;
  other.ivUsage = 0;
}

void QELAXModelInput::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivFieldPtrKey(), ivFieldPtr, QELAX_ENV);
  qelaxRead(reader, ivUsageKey(), ivUsage, QELAX_ENV);
}

void QELAXModelInput::postReadPrimitive(QELAXObjReader&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // The key is not written: the name may have resolved to another process's
  // field, whose cached hash is the one to order by.
  updateKey();
}

void QELAXModelInput::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  const QELAXField* field = ivFieldPtr;
  qelaxWrite(writer, ivFieldPtrKey(), field, QELAX_ENV);
  qelaxWrite(writer, ivUsageKey(), ivUsage, QELAX_ENV);
}

void QELAXModelInput::set(QELAXField* field, int32_t usage) {
  ivFieldPtr = field;
  ivUsage = usage;
  // The key is a snapshot of the name's hash; a later renaming reaches it only through updateKey.
  ivKey = keyOfField(field);
}

void QELAXModelInput::updateKey() { ivKey = keyOfField(ivFieldPtr); }

bool QELAXModelInput::isLess(const QELAXModelInput& other) const {
  // The order is by hash, not alphabetical. Two different fields with equal names are not less
  // than each other either way.
  if (ivKey != other.ivKey) return ivKey < other.ivKey;
  if (ivFieldPtr == other.ivFieldPtr) return false;
  return nameLess(ivFieldPtr, other.ivFieldPtr);
}

int32_t QELAXModelInput::lowerBound(const QELAXModelInputArray& array,
                                    const QELAXModelInput& entry) {
  return array.lowerBound(entry);
}

// Registering a field that is found again does not change its usage: the new code is dropped.
void QELAXModelInput::insertModelInput(QELAXModelInputArray& array, QELAXField* field,
                                       int32_t usage, QELAX_ENV_DECL) {
  QELAXModelInput local;
  local.set(field, usage);
  const int32_t p = lowerBound(array, local);
  // Positions start at 1, so in an array of three a result of 4 means behind all entries, and
  // array[p] may not be read.
  if (p > array.getSize()) {
    append(array, local, QELAX_ENV);
  } else if (array[p].ivFieldPtr != field) {
    insertAt(array, p, local, QELAX_ENV);
  }
  // Otherwise the array holds this very field already and keeps its entry.
  local.reset(QELAX_ENV);
}

void QELAXModelInput::append(QELAXModelInputArray& array, QELAXModelInput& entry,
                             QELAX_ENV_DECL) {
  array.insertTransfer(array.getSize() + 1, entry, QELAX_ENV);
}

void QELAXModelInput::insertAt(QELAXModelInputArray& array, int32_t position,
                               QELAXModelInput& entry, QELAX_ENV_DECL) {
  array.insertTransfer(position, entry, QELAX_ENV);
}

void QELAXModelInput::removeAt(QELAXModelInputArray& array, int32_t position, QELAX_ENV_DECL) {
  array.remove(position, QELAX_ENV);
}

int32_t QELAXModelInput::indexOfField(const QELAXModelInputArray& array, QELAXField* field,
                                      int32_t probeUsage) {
  // The usage has no influence on isLess, so probeUsage does not affect the match.
  QELAXModelInput probe;
  probe.set(field, probeUsage);
  const int32_t p = lowerBound(array, probe);
  if (p > array.getSize() || array[p].ivFieldPtr != field) return 0;
  return p;
}
