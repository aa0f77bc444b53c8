/*
 * Ends the virtual chains of the framework classes: the root has no members, so its copy,
 * transfer, read, write and reset steps do nothing, and its type test is the last one tried. Its
 * type-name record, tied to a factory, is built on first use. Separately, a debug base allocates a
 * record on construction, moves it through numbered states and gives it up on destruction.
 */
#include "qelax_object.h"

#include <new>

#include "qelax_error.h"
#include "qelax_support.h"

// ---------------------------------------------------------------------------
// QELAXObjectDebugCode
// ---------------------------------------------------------------------------

QELAXObjectDebugCode::QELAXObjectDebugCode() : ivDebug(nullptr) {
  // The non-throwing new returns null on failure, so the message is printed before
  // QELMemoryException is thrown.
  QELAXObjectDebugRecord* record = new (std::nothrow) QELAXObjectDebugRecord{nullptr, 0, 0, "", 0, ""};
  if (record == nullptr) {
    printLocatedMessage("Cannot allocate object memory", "src/lib/util/qelax_object", 58, "");
    throw QELMemoryException();
  }
  qelaxGlobalAllocatedBytes += static_cast<int32_t>(sizeof(QELAXObjectDebugRecord));
  ivDebug = record;
  // The count goes from 0 to 1 here, so the destructor's decrement brings it back to 0 and frees
  // the record.
  ivDebug->addRef();
  ivDebug->setState(1);
}

QELAXObjectDebugCode::~QELAXObjectDebugCode() {
  if (ivDebug == nullptr) return;
  ivDebug->setState(6);
  if (--ivDebug->ivRefCount <= 0) {
    // Must subtract the same size the constructor added, or the global total drifts.
    qelaxGlobalAllocatedBytes -= static_cast<int32_t>(sizeof(QELAXObjectDebugRecord));
    delete ivDebug;
  }
  ivDebug = nullptr;
}

void QELAXObjectDebugCode::markDebugState() {
  if (ivDebug != nullptr) ivDebug->setState(5);
}

void QELAXObjectDebugCode::checkDebugState() {
  if (ivDebug == nullptr) return;
  // A second call does nothing, because the first leaves state 5.
  if (ivDebug->state() == 1) {
    ivDebug->setState(4);
    ivDebug->setLocation("src/lib/util/qelax_object", 127, "");
    ivDebug->setState(5);
  }
}

// ---------------------------------------------------------------------------
// QELAXObject
// ---------------------------------------------------------------------------

uint32_t QELAXObject::objectSize() const { return static_cast<uint32_t>(sizeof(QELAXObject)); }

void QELAXObject::copyFrom(const QELAXObject*, QELAX_ENV_DECL) { (void)QELAX_ENV; }

void QELAXObject::transferFrom(QELAXObject*, QELAX_ENV_DECL) { (void)QELAX_ENV; }

const QELAXTypeName& QELAXObject::typeName() const { return classTypeName(); }

// Stops the recursion of the subclass overrides, which try their own type and then the parent's.
bool QELAXObject::isKindOf(const QELAXTypeName& type) const {
  return type.sameType(classTypeName());
}

void QELAXObject::read(QELAXObjReader&, QELAX_ENV_DECL) { (void)QELAX_ENV; }

void QELAXObject::postRead(QELAXObjReader&, QELAX_ENV_DECL) { (void)QELAX_ENV; }

void QELAXObject::write(QELAXObjWriter&, QELAX_ENV_DECL) const { (void)QELAX_ENV; }

void QELAXObject::reset(QELAX_ENV_DECL) { (void)QELAX_ENV; }

QELAXObjPtr<QELAXObject> QELAXObject::newInstance(QELAX_ENV_DECL) const {
  QELAXObjPtr<QELAXObject> result;
  QELAXOwnPtr<QELAXObject> site(QELAX_ENV, "src/lib/util/qelax_object", 162, "");
  result.reset(site.adoptNew(qelaxNewObject<QELAXObject>()).release());
  return result;
}

int32_t QELAXObject::classLevel() {
  static const int32_t level = rootClassLevel() + 1;
  return level;
}

const QELAXTypeName& QELAXObject::classTypeName() {
  static QELAXTypeName record("QELAXObject", &QELAXObject::factory);
  return record;
}

void QELAXObject::factory(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXObject, out, QELAX_ENV);
}

// Forces the record to be built during static initialisation, even if nothing else asks for it.
[[maybe_unused]] static const QELAXTypeName& qelaxTypeNameInit_QELAXObject =
    QELAXObject::classTypeName();
