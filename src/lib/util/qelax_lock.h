// Process-wide locks and the calling thread's id.
//
// A QELLock is a pointer-sized slot that is empty or holds one re-entrant
// section. The environment totals and the environment look-up table are
// guarded by these locks; the trace prints the thread id in its records.
// The program runs one thread per process, so the locks are never
// contended; they exist so that the environment code stays correct when a
// caller does use threads.
#ifndef QELAX_LOCK_H
#define QELAX_LOCK_H

#include <cstdint>
#include <mutex>

// One re-entrant critical section of the platform.
struct QELLockSection {
  std::recursive_mutex mutex;
};

// The slot: null, or the section it holds.
typedef QELLockSection* QELLock;

// The master lock's slot; a null slot pointer given to any operation means
// this slot. Its section is a static object, made on first use.
extern QELLock qelMasterLock;

// The locks of the system, made by static initializers.
extern QELLock qelaxEnvTotalsLock;
extern QELLock qelaxEnvLookUpTableLock;
extern QELLock qelTraceLock;
extern QELLock qelSupportLock;

QELLock* qelLockInit(QELLock* slot);
int qelLockCreate(QELLock* slot);
int qelLockDestroy(QELLock* slot);
void qelLockDestroyVoid(QELLock* slot);
int qelLockEnter(QELLock* slot);
int qelLockLeave(QELLock* slot);

// The operating system's id of the calling thread, as a stable 32-bit
// number for the life of the thread.
int32_t qelCurrentThreadId();

// Takes a lock for the length of a scope; also released when an exception
// passes.
class QELLockGuard {
 public:
  QELLockGuard();
  explicit QELLockGuard(QELLock* slot);
  QELLockGuard(QELLock* slot, int32_t acquireNow);
  ~QELLockGuard();
  QELLockGuard(const QELLockGuard&) = delete;
  QELLockGuard& operator=(const QELLockGuard&) = delete;

  int acquire();
  int release();
  bool isHeld() const { return ivHeld == 1; }

 private:
  QELLock* ivSlot;  // null: the master lock
  int32_t ivHeld;
};

#endif
