/*
 * Maps threads to their registered environments and frees the class objects an environment holds.
 * Environments enter the map through put, are looked up by find during resolution, and leave
 * through remove when destroyed. An environment's destructor empties its auxiliary record first,
 * so the record's own destructor then has nothing to free.
 */
#include "qelax_envtable.h"

#include <cstdlib>
#include <new>

#include "qelax_error.h"
#include "qelax_lock.h"

// ---------------------------------------------------------------------------
// The look-up table
// ---------------------------------------------------------------------------

namespace {

alignas(QELAXEnvLookUpTable) unsigned char gTableStorage[sizeof(QELAXEnvLookUpTable)];
QELAXEnvLookUpTable* gTable = nullptr;

void destroyTable() {
  if (gTable == nullptr) return;
  gTable->~QELAXEnvLookUpTable();
  gTable = nullptr;
}

[[maybe_unused]] QELAXEnvLookUpTable* const gTableInit = getEnvLookUpTable();

}  // namespace

QELAXEnvLookUpTable* getEnvLookUpTable() {
  if (gTable == nullptr) {
    gTable = new (gTableStorage) QELAXEnvLookUpTable();
    std::atexit(destroyTable);
  }
  return gTable;
}

QELAXEnvLookUpTable::~QELAXEnvLookUpTable() {
  // A null counter, here as in put, stands for the global byte count, so the storage is uncharged
  // where it was charged.
  int32_t* counter = nullptr;
  QELAXKeyValueXAshTable<int32_t, QELAXEnv*>::reset(0, counter);
}

void QELAXEnvLookUpTable::put(QELAXEnv* env) {
  if (env == nullptr || env == getDefaultEnv()) return;
  QELLockGuard guard(&qelaxEnvLookUpTableLock);
  int32_t* counter = nullptr;
  copyPut(env->ivThreadId, env, counter);
}

void QELAXEnvLookUpTable::remove(QELAXEnv* env) {
  if (env == nullptr) return;
  QELLockGuard guard(&qelaxEnvLookUpTableLock);
  if (keyCount() == 0) return;
  const int32_t id = env->ivThreadId;
  const uint32_t hash = qelaxXAshKeyHash(id);
  const int32_t s = findSlot(id, hash);
  if (s < 0) return;
  const int32_t index = slot(s).index;
  // Environments built by one thread share its id. If A registered first and activate then put B
  // in its place, destroying A finds B here and must leave the entry alone.
  if (index > ivValues.getSize() || ivValues[index] != env) return;
  QELAXKeyValueXAshTable<int32_t, QELAXEnv*>::remove(id, hash);
}

QELAXEnv* QELAXEnvLookUpTable::find(int32_t threadId) {
  QELLockGuard guard(&qelaxEnvLookUpTableLock);
  QELAXEnv* const* value = QELAXKeyValueXAshTable<int32_t, QELAXEnv*>::find(threadId);
  // The value is copied out while the lock is held, since a later put may move the cell.
  return value != nullptr ? *value : nullptr;
}

int64_t QELAXEnvLookUpTable::sumAllocatedBytes() const {
  int64_t sum = 0;
  const int32_t slots = slotCount();
  // Walks the used slots, each giving the index of its value; two environments with 100 and 250
  // bytes yield 350.
  for (int32_t s = firstUsedSlot(); s < slots; s = nextUsedSlot(s)) {
    const int32_t index = slot(s).index;
    if (index <= ivValues.getSize() && ivValues[index] != nullptr) {
      sum += ivValues[index]->ivAllocatedBytes;
    }
  }
  return sum;
}

// ---------------------------------------------------------------------------
// QELAXEnvAux
// ---------------------------------------------------------------------------

QELAXEnvAux::~QELAXEnvAux() {
  // Resolve an environment only when something is left to free: at exit
  // the default environment's record is destroyed with nothing in it.
  const bool tableHolds = ivHashTable.getSlotCount() > 0 || ivHashTable.getKeys().getCapacity() > 0 ||
                          ivHashTable.getValues().getCapacity() > 0;
  // Capacity is tested as well as slots, because a table without entries can still hold charged
  // storage.
  if (!tableHolds && ivClassVarsPtr.get() == nullptr) return;
  // Both calls share this variable, so an environment resolved by the first serves the second.
  QELAXEnv* env = nullptr;
  freeClassVars(env);
  emptyTable(env);
}

void QELAXEnvAux::reset(QELAX_ENV_DECL) {
  emptyTable(QELAX_ENV);
  freeClassVars(QELAX_ENV);
}

void QELAXEnvAux::emptyTable(QELAX_ENV_DECL) { ivHashTable.reset(0, QELAX_ENV); }

void QELAXEnvAux::freeClassVars(QELAX_ENV_DECL) { ivClassVarsPtr.reset(QELAX_ENV); }

const QELAXMemberKey& QELAXEnvAux::ivHashTableKey() {
  static const QELAXMemberKey key("ivHashTable", classLevel(), 1, parentLastMemberKey());
  return key;
}

// Builds the key during static initialisation instead of leaving it to the first stream operation.
[[maybe_unused]] static const QELAXMemberKey& qelaxKeyInit_QELAXEnvAux_ivHashTable =
    QELAXEnvAux::ivHashTableKey();
