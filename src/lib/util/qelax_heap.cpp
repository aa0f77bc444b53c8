// The priority-queue elements of the heaps and the heap's assertion.
#include "qelax_heap.h"

#include "qelax_error.h"
#include "qelax_memberkey.h"
#include "qelax_objio.h"

// Keys of level 1 chained after EndArray; each built on first use (and by
// a static initialiser) and destroyed at exit.
#define QELAX_LEVEL1_KEY(Holder, accessor, text, index)                                   \
  const QELAXMemberKey& Holder::accessor() {                                              \
    static const QELAXMemberKey key(text, QELAXMemberKey::rootClassLevel() + 1, index,    \
                                    QELAXMemberKey::rootLastMemberKey());                 \
    return key;                                                                           \
  }                                                                                       \
  [[maybe_unused]] static const QELAXMemberKey& qelaxKeyInit_##Holder##_##accessor =      \
      Holder::accessor();

// Both element classes forward their key accessors to this one pair, so changing a text or index
// here changes what either class reads and writes. The index starts again at 1 for the next
// holder.
QELAX_LEVEL1_KEY(QELAXPQElementKeys, ivValueKey, "ivValue", 1)
QELAX_LEVEL1_KEY(QELAXPQElementKeys, ivPriorityKey, "ivPriority", 2)
QELAX_LEVEL1_KEY(QELAXHeapSampleKeys, ivSampleHeapVecKey, "ivSampleHeapVec", 1)
QELAX_LEVEL1_KEY(QELAXHeapSampleKeys, ivSampleCapacityKey, "ivSampleCapacity", 2)
QELAX_LEVEL1_KEY(QELAXHeapSampleKeys, ivCryptographicKeyKey, "ivCryptographicKey", 3)

void qelaxHeapEmptyAssertion() {
  qelaxSimulatedErrorFlag = false;
  // The function is declared [[noreturn]], so this call must not come back: replaceTop has no
  // other guard before it sifts into cell 1.
  assertFailed("len > 0", "src/lib/util/qelax_heap", 120, "");
}

namespace {
// Reads one keyed member if the reader is at its keyword. Otherwise the value keeps what it held
// and the reader's state is not set here, so a caller can try its keys one after another.
template <class V>
void readMember(QELAXObjReader& reader, const QELAXMemberKey& key, V& value, QELAX_ENV_DECL) {
  if (reader.keywordMatches(key, QELAX_ENV)) {
    reader.read(value, QELAX_ENV);
    // Reached only after the value was read without an exception; it tells the reader that no
    // token is pending.
    reader.setState(QELAXObjReader::kNoToken);
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// QELAXRealPQElement
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXRealPQElement)

const QELAXMemberKey& QELAXRealPQElement::lastMemberKey() { return ivPriorityKey(); }

// Restores the default constructor's values. Priority 0 is the smallest unsigned value, so in a
// heap nothing belongs above such an element.
void QELAXRealPQElement::reset(QELAX_ENV_DECL) {
  ivValue = 0.0;
  ivPriority = 0;
  QELAXObject::reset(QELAX_ENV);
}

void QELAXRealPQElement::copyFromPrimitive(const QELAXRealPQElement& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivValue = other.ivValue;
  ivPriority = other.ivPriority;
}

// A plain copy is enough for two numbers, and the source keeps its old values. The sift therefore
// treats a vacated cell as a hole to be filled, whatever it still shows.
void QELAXRealPQElement::transferFromPrimitive(QELAXRealPQElement& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivValue = other.ivValue;
  ivPriority = other.ivPriority;
}

// Tries the keys in the order writePrimitive emits them; keep the two in step.
void QELAXRealPQElement::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  readMember(reader, ivValueKey(), ivValue, QELAX_ENV);
  readMember(reader, ivPriorityKey(), ivPriority, QELAX_ENV);
}

void QELAXRealPQElement::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
}

// Both members are written even when they hold their defaults.
void QELAXRealPQElement::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  writer.writeKeyword(ivValueKey(), QELAX_ENV);
  writer.write(ivValue, QELAX_ENV);
  writer.writeKeyword(ivPriorityKey(), QELAX_ENV);
  writer.write(ivPriority, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXStringPQElement
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXStringPQElement)

const QELAXMemberKey& QELAXStringPQElement::lastMemberKey() { return ivPriorityKey(); }

void QELAXStringPQElement::reset(QELAX_ENV_DECL) {
  ivValue.text.release();
  // The cached hash must change together with the text; transferFromPrimitive leaves its source's
  // symbol in this same state.
  ivValue.hashValid = 1;
  ivValue.hash = 0;
  ivPriority = 0;
  QELAXObject::reset(QELAX_ENV);
}

void QELAXStringPQElement::copyFromPrimitive(const QELAXStringPQElement& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivValue = other.ivValue;
  ivPriority = other.ivPriority;
}

void QELAXStringPQElement::transferFromPrimitive(QELAXStringPQElement& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // Without this return, a transfer to itself would go on to release its own text and lose the
  // value.
  if (&other == this) return;
  ivValue = other.ivValue;
  ivPriority = other.ivPriority;
  // Released only after the assignment above has taken the value. The source's priority is not
  // cleared: moving an element with priority 5 leaves an empty symbol that still shows 5.
  other.ivValue.text.release();
  other.ivValue.hashValid = 1;
  other.ivValue.hash = 0;
}

void QELAXStringPQElement::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  readMember(reader, ivValueKey(), ivValue, QELAX_ENV);
  readMember(reader, ivPriorityKey(), ivPriority, QELAX_ENV);
}

// Neither member is derived from the other, so nothing is rebuilt after a read.
void QELAXStringPQElement::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
}

void QELAXStringPQElement::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  writer.writeKeyword(ivValueKey(), QELAX_ENV);
  writer.write(ivValue, QELAX_ENV);
  writer.writeKeyword(ivPriorityKey(), QELAX_ENV);
  writer.write(ivPriority, QELAX_ENV);
}
