/*
 * Checks the re-entrant locks that are made on first use, and the scoped guard over them. A lock
 * slot is a pointer that starts null, is filled by create or by the first enter, and goes back to
 * null on destroy. Whether a lock is held is probed from a second thread, since the thread that
 * holds it could simply take it again.
 */
#include "qelax_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A null slot stands for the master lock. A lock that is obtained is released at once, so the
// probe leaves it as it was; the result is read after the join. The slot must already hold a lock,
// as it is dereferenced.
bool tryLockFromOtherThread(QELLock* slot) {
  std::atomic<bool> got{false};
  std::thread t([&] {
    QELLock* s = slot == nullptr ? &qelMasterLock : slot;
    if ((*s)->mutex.try_lock()) {
      got = true;
      (*s)->mutex.unlock();
    }
  });
  t.join();
  return got;
}

TEST(QELLock, StaticLocksAreMadeBeforeMain) {
  EXPECT_NE(qelaxEnvTotalsLock, nullptr);
  EXPECT_NE(qelaxEnvLookUpTableLock, nullptr);
  EXPECT_NE(qelTraceLock, nullptr);
  EXPECT_NE(qelSupportLock, nullptr);
}

TEST(QELLock, CreateKeepsAnExistingSection) {
  QELLock slot = nullptr;
  EXPECT_EQ(qelLockCreate(&slot), 0);
  QELLock first = slot;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(qelLockCreate(&slot), 0);
  EXPECT_EQ(slot, first);
  qelLockDestroy(&slot);
  EXPECT_EQ(slot, nullptr);
}

TEST(QELLock, DestroyAndLeaveOnEmptySlotDoNothing) {
  QELLock slot = nullptr;
  EXPECT_EQ(qelLockDestroy(&slot), 0);
  EXPECT_EQ(qelLockLeave(&slot), 0);
  EXPECT_EQ(slot, nullptr);
}

TEST(QELLock, EnterCreatesLazilyAndFreesTheMasterLock) {
  QELLock slot = nullptr;
  EXPECT_EQ(qelLockEnter(&slot), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(tryLockFromOtherThread(&slot));
  EXPECT_TRUE(tryLockFromOtherThread(nullptr)) << "master lock must be free again";
  qelLockLeave(&slot);
  EXPECT_TRUE(tryLockFromOtherThread(&slot));
  qelLockDestroy(&slot);
}

TEST(QELLock, IsReentrantAndMustBeLeftAsOftenAsEntered) {
  QELLock slot = nullptr;
  qelLockEnter(&slot);
  qelLockEnter(&slot);
  qelLockLeave(&slot);
  // Two enters less one leave still leave one hold.
  EXPECT_FALSE(tryLockFromOtherThread(&slot));
  qelLockLeave(&slot);
  EXPECT_TRUE(tryLockFromOtherThread(&slot));
  qelLockDestroy(&slot);
}

TEST(QELLock, GuardWithAcquireNowZeroHoldsNothing) {
  QELLock slot = nullptr;
  qelLockCreate(&slot);
  {
    QELLockGuard g(&slot, 0);
    EXPECT_FALSE(g.isHeld());
    EXPECT_TRUE(tryLockFromOtherThread(&slot));
    g.acquire();
    EXPECT_TRUE(g.isHeld());
    EXPECT_FALSE(tryLockFromOtherThread(&slot));
  }
  // The hold taken by acquire() ends with the guard's scope. A guard made with 2 holds nothing
  // either.
  EXPECT_TRUE(tryLockFromOtherThread(&slot));
  { QELLockGuard g(&slot, 2); EXPECT_FALSE(g.isHeld()); }
  qelLockDestroy(&slot);
}

TEST(QELLock, GuardReleasesWhenAnExceptionPasses) {
  QELLock slot = nullptr;
  try {
    // The slot is still null, so the guard also has to make the lock that is probed below.
    QELLockGuard g(&slot);
    throw 0;
  } catch (int) {
  }
  EXPECT_TRUE(tryLockFromOtherThread(&slot));
  qelLockDestroy(&slot);
}

TEST(QELLock, DefaultGuardTakesTheMasterLock) {
  {
    QELLockGuard g;
    EXPECT_TRUE(g.isHeld());
    EXPECT_FALSE(tryLockFromOtherThread(nullptr));
  }
  EXPECT_TRUE(tryLockFromOtherThread(nullptr));
}

TEST(QELLock, ThreadIdIsStablePerThreadAndDiffersBetweenThreads) {
  int32_t mine = qelCurrentThreadId();
  EXPECT_EQ(mine, qelCurrentThreadId());
  int32_t other = 0;
  std::thread t([&] { other = qelCurrentThreadId(); });
  t.join();
  EXPECT_NE(mine, other);
}

}  // namespace
