/*
 * Decides which environment an operation works on, and carries byte counts over when an
 * environment is destroyed. A null or inactive pointer goes through getCurrentEnv to the calling
 * thread's table entry, then to the default environment; the class-object getters start from that
 * result and build their object in its auxiliary record on first request. A new environment starts
 * inactive, so it must pass through activate before resolution picks it. The default environment
 * stays out of the table, so the total adds it separately.
 */
#include "qelax_env.h"

#include <cstdlib>
#include <new>

#include "qelax_envtable.h"
#include "qelax_error.h"
#include "qelax_lock.h"
#include "qelax_memberkey.h"
#include "qelax_object.h"
#include "qelax_objio.h"
#include "qelax_ownptr.h"

int32_t qelaxGlobalAllocatedBytes = 0;

const int64_t qelaxDefaultMemoryLimit = 0x0FFFFFFF;

// ---------------------------------------------------------------------------
// The default environment
// ---------------------------------------------------------------------------
//
// It lives in static storage, built by this file's static initialiser or by
// its first use, and is destroyed by an exit handler registered when it is
// built, so objects built after it are gone before it. Its pointer is set
// before it is constructed: the constructor recognises the default
// environment by comparing with it.

namespace {

alignas(QELAXEnv) unsigned char gDefaultEnvStorage[sizeof(QELAXEnv)];
QELAXEnv* gDefaultEnv = nullptr;

void destroyDefaultEnv() {
  if (gDefaultEnv == nullptr) return;
  // The pointer is cleared only after the destructor has run, because the destructor compares
  // against it: cleared earlier, the default environment would be handled as an ordinary one and
  // try to move its leftover bytes into itself.
  gDefaultEnv->~QELAXEnv();
  gDefaultEnv = nullptr;
}

[[maybe_unused]] QELAXEnv* const gDefaultEnvInit = getDefaultEnv();

}  // namespace

QELAXEnv* getDefaultEnv() {
  if (gDefaultEnv == nullptr) {
    gDefaultEnv = reinterpret_cast<QELAXEnv*>(gDefaultEnvStorage);
    try {
      new (gDefaultEnvStorage) QELAXEnv();
    } catch (...) {
      // Without this a later call would return storage that holds no constructed object; with it,
      // the next call tries again.
      gDefaultEnv = nullptr;
      throw;
    }
    std::atexit(destroyDefaultEnv);
  }
  return gDefaultEnv;
}

// ---------------------------------------------------------------------------
// QELAXEnvAux's owning pointer
// ---------------------------------------------------------------------------

void QELAXObjPtr<QELAXEnvAux>::reset(QELAXEnvAux* p) {
  if (ivPtr != nullptr && ivPtr != p) delete ivPtr;
  ivPtr = p;
}

// ---------------------------------------------------------------------------
// QELAXEnv
// ---------------------------------------------------------------------------

QELAXEnv::QELAXEnv()
    : ivAllocatedBytes(0),
      ivMemoryLimit(qelaxDefaultMemoryLimit),
      ivThreadId(qelCurrentThreadId()),
      ivActive(0) {
  ivAuxPtr.reset(new QELAXEnvAux());
  qelaxGlobalAllocatedBytes += static_cast<int32_t>(sizeof(QELAXEnvAux));
  if (getDefaultEnv() == this) return;
  try {
    QELAXEnvLookUpTable* table = getEnvLookUpTable();
    // Only a thread without an entry gets one here; a further environment of the same thread stays
    // unregistered until activate replaces the entry.
    if (table->find(ivThreadId) == nullptr) table->put(this);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the record's charge is taken back
    // by hand.
    qelaxGlobalAllocatedBytes -= static_cast<int32_t>(sizeof(QELAXEnvAux));
    ivAuxPtr.reset();
    throw;
  }
}

QELAXEnv::~QELAXEnv() {
  const bool isDefault = (this == gDefaultEnv);
  if (!isDefault) getEnvLookUpTable()->remove(this);
  QELAXEnv* self = this;
  if (ivAuxPtr.get() != nullptr) {
    // These frees are accounted on this environment, so they come before the remainder is moved:
    // with 1000 bytes counted and 600 freed here, 400 go to the default environment.
    ivAuxPtr->emptyTable(self);
    ivAuxPtr->freeClassVars(self);
    qelaxGlobalAllocatedBytes -= static_cast<int32_t>(sizeof(QELAXEnvAux));
    ivAuxPtr.reset();
  }
  if (!isDefault && ivAllocatedBytes != 0) {
    // What this environment's objects still hold stays counted, in the
    // default environment.
    QELLockGuard guard(&qelaxEnvTotalsLock);
    getDefaultEnv()->ivAllocatedBytes += ivAllocatedBytes;
    ivAllocatedBytes = 0;
  }
}

bool QELAXEnv::isDefaultEnv() const { return this == gDefaultEnv; }

QELAXEnv* QELAXEnv::activate(QELAXEnv* env) {
  if (env == nullptr || env == getDefaultEnv()) return env;
  // The entry is made under the thread that built env, which need not be the caller. It comes
  // before the flag, so a put that throws does not leave env newly marked active.
  getEnvLookUpTable()->put(env);
  env->ivActive = 1;
  return env;
}

QELAXEnv* QELAXEnv::deactivate(QELAXEnv* env) {
  if (env == nullptr || env == getDefaultEnv()) return env;
  // If env holds its thread's entry, null pointers on that thread now resolve to the default
  // environment, while env's bytes stay in the total.
  env->ivActive = 0;
  return env;
}

int32_t QELAXEnv::classLevel() {
  static const int32_t level = QELAXMemberKey::rootClassLevel() + 1;
  return level;
}

const QELAXMemberKey& QELAXEnv::parentLastMemberKey() { return QELAXMemberKey::rootLastMemberKey(); }

const QELAXMemberKey& QELAXEnv::ivAuxPtrKey() {
  static const QELAXMemberKey key("ivAuxPtr", classLevel(), 1, parentLastMemberKey());
  return key;
}

void QELAXEnv::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // Only the auxiliary record is streamed; the byte count, limit, thread id and active flag stay
  // out.
  writer.writeKeyword(ivAuxPtrKey(), QELAX_ENV);
  qelaxWrite(writer, ivAuxPtr, QELAX_ENV);
}

void QELAXEnv::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  if (reader.keywordMatches(ivAuxPtrKey(), QELAX_ENV)) {
    qelaxRead(reader, ivAuxPtr, QELAX_ENV);
    reader.setState(QELAXObjReader::kNoToken);
  }
}

void QELAXEnv::postRead(QELAXObjReader&, QELAX_ENV_DECL) { (void)QELAX_ENV; }

// ---------------------------------------------------------------------------
// Resolution
// ---------------------------------------------------------------------------

QELAXEnv* getCurrentEnv(QELAX_ENV_DECL) {
  if (QELAX_ENV != nullptr && QELAX_ENV->ivActive != 0) return QELAX_ENV;
  QELAXEnv* registered = getEnvLookUpTable()->find(qelCurrentThreadId());
  if (registered != nullptr && registered->ivActive != 0) {
    QELAX_ENV = registered;
    return registered;
  }
  QELAX_ENV = getDefaultEnv();
  return QELAX_ENV;
}

bool isCurrentEnv(QELAX_ENV_DECL) {
  if (QELAX_ENV == nullptr) return false;
  QELAXEnv* registered = getEnvLookUpTable()->find(qelCurrentThreadId());
  if (registered != nullptr) return registered->ivActive != 0 && registered == QELAX_ENV;
  return QELAX_ENV == getDefaultEnv();
}

int64_t getTotalAllocatedBytes() {
  QELAXEnv* defaultEnv = getDefaultEnv();
  return getEnvLookUpTable()->sumAllocatedBytes() + defaultEnv->ivAllocatedBytes;
}

// ---------------------------------------------------------------------------
// Per-environment class objects
// ---------------------------------------------------------------------------

QELAXObject* getEnvClassVars(QELAXFactoryFunc factory, QELAX_ENV_DECL) {
  // From here on QELAX_ENV equals E, since getCurrentEnv writes its result back, so the factory is
  // handed the environment whose record will hold the object.
  QELAXEnv* E = (QELAX_ENV != nullptr && QELAX_ENV->ivActive != 0) ? QELAX_ENV : getCurrentEnv(QELAX_ENV);
  QELAXObjPtr<QELAXObject>& slot = E->ivAuxPtr->ivClassVarsPtr;
  if (slot.get() != nullptr) return slot.get();
  factory(slot, QELAX_ENV);
  if (slot.get() == nullptr) {
    qelaxSimulatedErrorFlag = false;
    assertFailed("cvPtr != 0", "src/lib/util/qelax_env", 393, "");
  }
  return slot.get();
}

QELAXObject* getClassAuxObject(const QELAXObjectSymbol& classKey, QELAXFactoryFunc factory,
                               QELAX_ENV_DECL) {
  QELAXEnv* E = (QELAX_ENV != nullptr && QELAX_ENV->ivActive != 0) ? QELAX_ENV : getCurrentEnv(QELAX_ENV);
  QELAXEnvClassTable& table = E->ivAuxPtr->ivHashTable;
  if (QELAXObjPtr<QELAXObject>* cell = table.find(classKey)) {
    // A key read from a stream with a null value counts as absent.
    if (cell->get() != nullptr) return cell->get();
  }
  // Built outside the table, so a factory that throws leaves no new entry, and one that itself
  // requests class objects cannot disturb a cell held here.
  QELAXObjPtr<QELAXObject> newPtr;
  factory(newPtr, QELAX_ENV);
  if (newPtr.get() == nullptr) {
    qelaxSimulatedErrorFlag = false;
    assertFailed("newPtr != 0", "src/lib/util/qelax_env", 357, "");
  }
  // Also finds the existing cell of a key whose value was null, which is then filled instead of
  // adding a second entry.
  const int32_t index = table.findOrPut(classKey, QELAX_ENV);
  QELAXObjPtr<QELAXObject>& cell = table.valueAt(index);
  cell.transferFrom(newPtr, QELAX_ENV);
  return table.valueAt(table.indexOf(classKey)).get();
}

// ---------------------------------------------------------------------------
// QELAXEnvOwner
// ---------------------------------------------------------------------------

QELAXEnvOwner::~QELAXEnvOwner() {
  delete ivEnv;
  ivEnv = nullptr;
}

QELAXEnvOwner& QELAXEnvOwner::operator=(QELAXEnvOwner& other) {
  if (&other != this) {
    // Ownership moves: other is emptied first, so the two owners never delete the same
    // environment.
    QELAXEnv* env = other.ivEnv;
    other.ivEnv = nullptr;
    reset(env);
  }
  return *this;
}

QELAXEnv* QELAXEnvOwner::renew() {
  // Built before the held one is deleted, so a constructor that throws leaves the owner unchanged.
  // If the held one still has the thread's entry, the new one is registered only by activate.
  QELAXEnv* fresh = new QELAXEnv();
  reset(fresh);
  return fresh;
}

void QELAXEnvOwner::reset(QELAXEnv* env) {
  if (ivEnv != env) delete ivEnv;
  ivEnv = env;
}
