// The environment look-up table and the auxiliary record.
#include <gtest/gtest.h>

#include "qelax_env.h"
#include "qelax_envtable.h"
#include "qelax_lock.h"
#include "qelax_object.h"

namespace {

TEST(QELAXEnvLookUpTableTest, PutFindRemoveByThread) {
  QELAXEnvLookUpTable table;
  QELAXEnv a;  // registers itself in the process table; this one is separate
  QELAXEnv b;
  const int32_t tid = qelCurrentThreadId();
  EXPECT_EQ(table.find(tid), nullptr);
  table.put(nullptr);
  table.put(getDefaultEnv());
  EXPECT_EQ(table.keyCount(), 0);
  table.put(&a);
  EXPECT_EQ(table.find(tid), &a);
  // Both environments carry this thread's id, so the second put replaces the entry instead of
  // adding one, and the key count stays at 1.
  table.put(&b);
  EXPECT_EQ(table.keyCount(), 1);
  EXPECT_EQ(table.find(tid), &b);
  table.remove(&a);  // maps to b: stays
  EXPECT_EQ(table.find(tid), &b);
  a.ivAllocatedBytes = 5;
  b.ivAllocatedBytes = 11;
  // Only the mapped environment is summed: b's 11, not 16, because a lost its entry when b was
  // put.
  EXPECT_EQ(table.sumAllocatedBytes(), 11);
  table.remove(&b);
  EXPECT_EQ(table.find(tid), nullptr);
  table.remove(nullptr);
  // A destroyed environment passes its remaining byte count to the default environment, so the
  // made-up 5 and 11 are cleared first.
  a.ivAllocatedBytes = 0;
  b.ivAllocatedBytes = 0;
}

TEST(QELAXEnvLookUpTableTest, ManyThreadIdsSurviveGrowthAndRemoval) {
  QELAXEnvLookUpTable table;
  QELAXEnv envs[50];
  for (int32_t i = 0; i < 50; ++i) {
    // Made-up ids 1000 to 1049 let one thread fill fifty separate keys.
    envs[i].ivThreadId = 1000 + i;
    table.put(&envs[i]);
  }
  for (int32_t i = 0; i < 50; i += 2) table.remove(&envs[i]);
  for (int32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(table.find(1000 + i), i % 2 == 0 ? nullptr : &envs[i]) << i;
  }
  for (int32_t i = 0; i < 50; i += 2) table.put(&envs[i]);
  for (int32_t i = 0; i < 50; ++i) EXPECT_EQ(table.find(1000 + i), &envs[i]);
  EXPECT_EQ(table.keyCount(), 50);
  // Construction registers under the real thread id, and removal goes by ivThreadId, so the ids
  // are put back before the destructors run.
  for (QELAXEnv& e : envs) e.ivThreadId = qelCurrentThreadId();
}

TEST(QELAXEnvAuxTest, KeyOfTheRecord) {
  EXPECT_EQ(QELAXEnvAux::ivHashTableKey().code(), 7);
  EXPECT_EQ(QELAXEnvAux::ivHashTableKey().classLevel(), 1);
  EXPECT_EQ(QELAXEnv::ivAuxPtrKey().code(), 7);
  EXPECT_EQ(QELAXEnv::classLevel(), 1);
}

}  // namespace
