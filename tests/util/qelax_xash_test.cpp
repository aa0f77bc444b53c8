// XAsh tables: indexes, sizing, doubling, removal with reuse of deleted
// slots, and a key that lies beyond a deleted slot being found, not
// entered a second time.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "qelax_env.h"
#include "qelax_xash.h"

namespace {

typedef QELAXObjectIndexXAshTable<int32_t> IntTable;

int32_t put(IntTable& t, int32_t key) {
  int32_t* c = nullptr;
  return t.copyPut(key, c);
}

// Live keys found by walking the slots must be exactly the keys stored,
// each once.
void expectConsistent(const IntTable& t, const std::map<int32_t, int32_t>& model) {
  std::map<int32_t, int> seen;
  for (int32_t s = t.firstUsedSlot(); s < t.slotCount(); s = t.nextUsedSlot(s)) {
    ++seen[t.keyAt(t.slot(s).index)];
  }
  ASSERT_EQ(seen.size(), model.size());
  for (const auto& kv : model) {
    EXPECT_EQ(seen[kv.first], 1) << "key " << kv.first;
    EXPECT_EQ(t.getIndex(kv.first), kv.second) << "key " << kv.first;
  }
  EXPECT_EQ(t.keyCount(), int32_t(model.size()));
}

TEST(QELAXXAshTableTest, IntegerKeyHash) {
  EXPECT_EQ(qelaxXAshKeyHash(0), 0xD1CCF6E9u);
  EXPECT_EQ(qelaxXAshKeyHash(1), 0x8116017Eu);
}

TEST(QELAXXAshTableTest, IndexesInOrderOfFirstInsertion) {
  IntTable t;
  EXPECT_EQ(t.slotCount(), 0);
  EXPECT_EQ(put(t, 100), 1);
  EXPECT_EQ(t.slotCount(), 2);
  EXPECT_EQ(put(t, 200), 2);
  EXPECT_EQ(put(t, 100), 1);
  EXPECT_EQ(t.keyCount(), 2);
  EXPECT_EQ(t.getIndex(300), 0);
  // A full table doubles on the next new key.
  ASSERT_EQ(t.keyCount(), t.slotCount());
  EXPECT_EQ(put(t, 300), 3);
  EXPECT_EQ(t.slotCount(), 4);
  EXPECT_EQ(t.getIndex(100), 1);
  EXPECT_EQ(t.getIndex(200), 2);
  int32_t* c = nullptr;
  t.reset(0, c);
}

TEST(QELAXXAshTableTest, ResetSizes) {
  struct Case {
    int32_t n;
    int32_t slots;
  } cases[] = {{1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}};
  const int32_t before = qelaxGlobalAllocatedBytes;
  for (const Case& k : cases) {
    IntTable t;
    int32_t* c = nullptr;
    t.reset(k.n, c);
    EXPECT_EQ(t.slotCount(), k.slots) << k.n;
    t.reset(0, c);
    EXPECT_EQ(t.slotCount(), 0);
  }
  EXPECT_EQ(qelaxGlobalAllocatedBytes, before);
}

TEST(QELAXXAshTableTest, RemoveReusesTheDeletedPosition) {
  IntTable t;
  for (int32_t k = 1; k <= 3; ++k) put(t, k);
  EXPECT_LT(t.remove(1), 0);
  EXPECT_EQ(t.getIndex(1), 0);
  EXPECT_EQ(t.keyCount(), 2);
  // Putting the removed key back lands on its own deleted slot.
  EXPECT_EQ(put(t, 1), 1);
  EXPECT_EQ(t.keyCount(), 3);
  EXPECT_LT(t.remove(99), 0);
  int32_t* c = nullptr;
  t.reset(0, c);
}

// A removed position holds the initial key 0; removing that position again
// must not remove the live key 0 stored at another index.
TEST(QELAXXAshTableTest, RemovingAPositionTwiceLeavesAnEqualLiveKey) {
  IntTable t;
  EXPECT_EQ(put(t, 5), 1);
  EXPECT_EQ(put(t, 0), 2);
  EXPECT_LT(t.remove(1), 0);
  EXPECT_LT(t.remove(1), 0);
  EXPECT_EQ(t.getIndex(0), 2);
  EXPECT_EQ(t.keyCount(), 1);
  int32_t* c = nullptr;
  t.reset(0, c);
}

TEST(QELAXXAshTableTest, DoublingKeepsIndexesAndDeletedSlots) {
  IntTable t;
  std::map<int32_t, int32_t> model;
  for (int32_t k = 0; k < 40; ++k) model[k * 7919] = put(t, k * 7919);
  ASSERT_LT(t.remove(model[7919 * 5]), 0);
  model.erase(7919 * 5);
  const int32_t slotsBefore = t.slotCount();
  for (int32_t k = 40; k < 200; ++k) model[k * 7919] = put(t, k * 7919);
  EXPECT_GT(t.slotCount(), slotsBefore);
  expectConsistent(t, model);
  int32_t* c = nullptr;
  t.reset(0, c);
}

// The key lies beyond a deleted slot of its walk: putting it again must
// find it, not enter it a second time at the deleted slot.
TEST(QELAXXAshTableTest, KeyBeyondADeletedSlotIsNotEnteredTwice) {
  IntTable t;
  int32_t* c = nullptr;
  t.reset(64, c);
  // Find two keys with the same start slot, enter both, remove the first.
  std::map<uint32_t, int32_t> firstAtSlot;
  int32_t a = -1, b = -1;
  const uint32_t shift = 32 - 6;
  for (int32_t k = 0; k < 100000 && a < 0; ++k) {
    const uint32_t start = (qelaxXAshKeyHash(k) >> shift) & 63u;
    auto it = firstAtSlot.find(start);
    if (it == firstAtSlot.end()) {
      firstAtSlot[start] = k;
    } else {
      a = it->second;
      b = k;
    }
  }
  ASSERT_GE(a, 0);
  const int32_t ia = t.copyPut(a, c);
  const int32_t ib = t.copyPut(b, c);
  ASSERT_LT(t.remove(ia), 0);
  EXPECT_EQ(t.copyPut(b, c), ib);
  EXPECT_EQ(t.keyCount(), 1);
  std::map<int32_t, int32_t> model{{b, ib}};
  expectConsistent(t, model);
  // The deleted slot is still reused for an absent key.
  EXPECT_EQ(t.copyPut(a, c), ia);
  t.reset(0, c);
}

TEST(QELAXXAshTableTest, RandomPutsAndRemovesMatchAModel) {
  IntTable t;
  std::map<int32_t, int32_t> model;
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int32_t> keyDist(0, 300);
  for (int round = 0; round < 20000; ++round) {
    const int32_t key = keyDist(rng);
    if (rng() % 3 == 0) {
      auto it = model.find(key);
      if (it != model.end()) {
        ASSERT_LT(t.remove(it->second), 0);
        model.erase(it);
      }
    } else {
      const int32_t index = put(t, key);
      auto it = model.find(key);
      if (it != model.end()) {
        ASSERT_EQ(index, it->second) << "key " << key;
      } else {
        model[key] = index;
      }
    }
  }
  expectConsistent(t, model);
  int32_t* c = nullptr;
  t.reset(0, c);
}

TEST(QELAXXAshTableTest, KeyValueTable) {
  QELAXKeyValueXAshTable<int32_t, const char*> t;
  int32_t* c = nullptr;
  t.copyPut(7, "seven", c);
  t.copyPut(8, "eight", c);
  t.copyPut(7, "SEVEN", c);
  ASSERT_NE(t.find(7), nullptr);
  EXPECT_STREQ(*t.find(7), "SEVEN");
  EXPECT_EQ(t.find(9), nullptr);
  t.remove(7);
  EXPECT_EQ(t.find(7), nullptr);
  EXPECT_EQ(t.valueAt(1), nullptr);
  t.reset(4, c);
  EXPECT_EQ(t.keyCount(), 0);
  EXPECT_EQ(t.slotCount(), 4);
  EXPECT_GE(t.values().getCapacity(), 4);
  t.reset(0, c);
  EXPECT_EQ(t.values().getCapacity(), 0);
}

}  // namespace
