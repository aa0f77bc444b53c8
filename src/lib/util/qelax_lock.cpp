/*
 * Keeps re-entrant locks in pointer-sized slots, worked by free functions and by a scope guard
 * built on them. A null slot pointer is first turned into the master slot, then the call works on
 * the section that slot holds. An empty slot gets its section on the first enter, under the master
 * lock; the four named locks get theirs from static initializers and lose them at exit. After a
 * destroy the slot is null again, so a later enter makes a fresh section.
 */
#include "qelax_lock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace {

// The master lock's section lives in static storage that is never
// destroyed, so locks may still be taken by exit-time destructors.
alignas(QELLockSection) unsigned char gMasterStorage[sizeof(QELLockSection)];

QELLock* resolve(QELLock* slot) { return slot == nullptr ? &qelMasterLock : slot; }

QELLockSection* makeSection(QELLock* slot) {
  if (slot == &qelMasterLock) {
    return new (gMasterStorage) QELLockSection();
  }
  return new QELLockSection();
}

}  // namespace

QELLock qelMasterLock = nullptr;

QELLock qelaxEnvTotalsLock = *qelLockInit(&qelaxEnvTotalsLock);
QELLock qelaxEnvLookUpTableLock = *qelLockInit(&qelaxEnvLookUpTableLock);
QELLock qelTraceLock = *qelLockInit(&qelTraceLock);
QELLock qelSupportLock = *qelLockInit(&qelSupportLock);

namespace {
// Exit-time destruction of the four static locks.
struct StaticLockCleanup {
  ~StaticLockCleanup() {
    qelLockDestroyVoid(&qelaxEnvTotalsLock);
    qelLockDestroyVoid(&qelaxEnvLookUpTableLock);
    qelLockDestroyVoid(&qelTraceLock);
    qelLockDestroyVoid(&qelSupportLock);
  }
} gStaticLockCleanup;
}  // namespace

// Overwrites the slot without looking at what it holds, so use it on an empty slot only;
// qelLockCreate keeps an existing section.
QELLock* qelLockInit(QELLock* slot) {
  slot = resolve(slot);
  *slot = makeSection(slot);
  return slot;
}

int qelLockCreate(QELLock* slot) {
  slot = resolve(slot);
  if (*slot == nullptr) *slot = makeSection(slot);
  return 0;
}

int qelLockDestroy(QELLock* slot) {
  slot = resolve(slot);
  QELLockSection* section = *slot;
  if (section == nullptr) return 0;
  if (slot == &qelMasterLock) {
    // The master section was placed in gMasterStorage, so only its destructor may run; delete
    // would try to free static memory.
    section->~QELLockSection();
  } else {
    delete section;
  }
  *slot = nullptr;
  return 0;
}

void qelLockDestroyVoid(QELLock* slot) { qelLockDestroy(slot); }

int qelLockEnter(QELLock* slot) {
  slot = resolve(slot);
  if (*slot == nullptr) {
    const bool master = (slot == &qelMasterLock);
    // Skipped for the master slot, whose own enter would otherwise recurse without end.
    if (!master) qelLockEnter(&qelMasterLock);
    // Looked at again under the master lock, as another thread may have filled the slot meanwhile.
    if (*slot == nullptr) *slot = makeSection(slot);
    if (!master) qelLockLeave(&qelMasterLock);
  }
  (*slot)->mutex.lock();
  return 0;
}

int qelLockLeave(QELLock* slot) {
  slot = resolve(slot);
  if (*slot != nullptr) (*slot)->mutex.unlock();
  return 0;
}

int32_t qelCurrentThreadId() {
  // The kernel's thread id is stable for the life of the thread and fits
  // in 32 bits on Linux.
  thread_local const int32_t id = static_cast<int32_t>(::syscall(SYS_gettid));
  return id;
}

QELLockGuard::QELLockGuard() : ivSlot(nullptr), ivHeld(0) { acquire(); }

QELLockGuard::QELLockGuard(QELLock* slot) : ivSlot(slot), ivHeld(0) { acquire(); }

QELLockGuard::QELLockGuard(QELLock* slot, int32_t acquireNow) : ivSlot(slot), ivHeld(0) {
  if (acquireNow == 1) acquire();
}

QELLockGuard::~QELLockGuard() { release(); }

int QELLockGuard::acquire() {
  if (ivHeld == 1) return 0;
  qelLockEnter(ivSlot);
  ivHeld = 1;
  return 0;
}

int QELLockGuard::release() {
  // Lets the destructor follow an early release without unlocking the mutex twice.
  if (ivHeld != 1) return 0;
  qelLockLeave(ivSlot);
  ivHeld = 0;
  return 0;
}
