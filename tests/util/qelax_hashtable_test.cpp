// Tests of the framework hash table and its keyed form: numbering, sizing,
// search walk, removal and reuse of deleted slots, doubling, accounting.
#include "qelax_hashtable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_ascstream.h"
#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_env.h"
#include "qelax_error.h"
#include "qelax_hash.h"
#include "qelax_object.h"
#include "qelax_objrw.h"
#include "qelax_ownptr.h"
#include "qelax_typename.h"

namespace {

// Gives each test its own environment and measures memory against it. charged() is the growth
// since SetUp, so bytes the environment counted earlier drop out, and a test that has reset its
// tables expects exactly 0.
class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override { start = env.ivAllocatedBytes; }
  int64_t charged() const { return env.ivAllocatedBytes - start; }

  QELAXEnv env;
  QELAXEnv* e = &env;
  int64_t start = 0;
};

// Every live slot's index is that of its key, every key is live exactly
// once, and every key is found within the longest search.
template <class K>
void expectConsistent(const QELAXHashTable<K>& t) {
  // A slot's index is positive for a live key, 0 for a never used slot and negative for a deleted
  // one. Indexes start at 1, which is why seen has one cell more than the key array. The array may
  // be longer than getKeyCount(), since removed keys leave their cells behind. A failed ASSERT
  // leaves only this helper, not the calling test.
  int32_t live = 0;
  std::vector<int32_t> seen(size_t(t.getKeys().getSize()) + 1, 0);
  for (int32_t s = 0; s < t.getSlotCount(); ++s) {
    const QELAXHashEntry& en = t.slotAt(s);
    if (en.index > 0) {
      ++live;
      ASSERT_LE(en.index, t.getKeys().getSize());
      ASSERT_EQ(seen[size_t(en.index)], 0) << "index " << en.index << " stored twice";
      seen[size_t(en.index)] = 1;
      // The slot keeps a copy of the key's hash, which must stay equal to what hashOf gives for
      // the key now in that cell.
      ASSERT_EQ(en.hash, t.hashOf(t.keyAt(en.index)));
      ASSERT_EQ(t.indexOf(t.keyAt(en.index)), en.index);
    }
  }
  EXPECT_EQ(live, t.getKeyCount());
}

// Integer keys whose walk starts at the same slot of a table of 2^m slots.
std::vector<int32_t> keysWithStartSlot(uint32_t slot, int m, int count) {
  // The start slot is the top m bits of the hash, so m must be at least 1 and slot below 2^m, or
  // no key would match. For slot 5 and m = 3 the keys are 10, 13 and 29: 10 hashes to 0xAAA760BB,
  // whose top three bits are 101.
  std::vector<int32_t> keys;
  for (int32_t k = 1; int(keys.size()) < count; ++k)
    if ((hashIntKey(uint32_t(k)) >> (32 - m)) == slot) keys.push_back(k);
  return keys;
}

TEST_F(HashTableTest, SymbolsAreNumberedInInsertionOrder) {
  QELAXHashTable<QELAXSymbol> t;
  // A lookup must work before there are any slots; 0 means "not found", which is free for that use
  // because indexes start at 1.
  EXPECT_EQ(t.indexOf(QELAXSymbol("a")), 0);
  EXPECT_EQ(t.findOrPut(QELAXSymbol("red"), e), 1);
  EXPECT_EQ(t.getSlotCount(), 2);
  EXPECT_EQ(t.findOrPut(QELAXSymbol("green"), e), 2);
  EXPECT_EQ(t.getSlotCount(), 2);
  EXPECT_EQ(t.findOrPut(QELAXSymbol("blue"), e), 3);
  EXPECT_EQ(t.getSlotCount(), 4);
  EXPECT_EQ(t.findOrPut(QELAXSymbol("red"), e), 1);
  EXPECT_EQ(t.getKeyCount(), 3);
  EXPECT_EQ(t.indexOf(QELAXSymbol("black")), 0);
  EXPECT_EQ(t.keyAt(2).text, "green");

  // A symbol whose hash was invalidated is found under its computed hash.
  QELAXSymbol stale("blue");
  stale.hashValid = 0;
  stale.hash = 0;
  EXPECT_EQ(t.indexOf(stale), 3);
  expectConsistent(t);
  t.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HashTableTest, TwoSlotsAreVisitedInTurnAndAFullTableDoubles) {
  QELAXHashTable<int32_t> t;
  // Both 10 (0xAAA760BB) and 20 (0x8381CA8D) have the top bit set and so start at slot 1 of two.
  // The second must move on to slot 0, which leaves no empty slot to end a search.
  EXPECT_EQ(t.findOrPut(10, e), 1);
  EXPECT_EQ(t.findOrPut(20, e), 2);
  EXPECT_EQ(t.getSlotCount(), 2);
  EXPECT_EQ(t.getKeyCount(), 2);
  EXPECT_NE(t.slotAt(0).index, 0);
  EXPECT_NE(t.slotAt(1).index, 0);
  EXPECT_EQ(t.findOrPut(30, e), 3);  // full: doubles first
  EXPECT_EQ(t.getSlotCount(), 4);
  EXPECT_EQ(t.indexOf(10), 1);
  EXPECT_EQ(t.indexOf(20), 2);
  EXPECT_EQ(t.indexOf(30), 3);
  expectConsistent(t);
  t.reset(e);
}

TEST_F(HashTableTest, IntegerHash) {
  EXPECT_EQ(QELAXHashTable<int32_t>::hashOf(0), 0xD1CCF6E9u);
  EXPECT_EQ(QELAXHashTable<int32_t>::hashOf(1), 0x8116017Eu);
  EXPECT_EQ(QELAXHashTable<int32_t>::hashOf(5), 0x3E3A2BD2u);
}

TEST_F(HashTableTest, ResetSizes) {
  QELAXHashTable<int32_t> t;
  struct Case {
    int32_t n, slots;
  };
  // The slot count becomes the smallest power of two that holds n keys, but at least 2: 5 gives 8,
  // 4 stays 4 and 1 gives 2. The key 7 is put in before each reset to show that old keys are
  // dropped.
  for (Case c : {Case{3, 4}, Case{4, 4}, Case{5, 8}, Case{1, 2}, Case{2, 2}, Case{17, 32}}) {
    t.findOrPut(7, e);
    t.reset(c.n, e);
    EXPECT_EQ(t.getSlotCount(), c.slots) << c.n;
    EXPECT_EQ(t.getKeyCount(), 0);
    EXPECT_EQ(t.getKeys().getSize(), 0);
    EXPECT_GE(t.getKeys().getCapacity(), c.n);
    EXPECT_EQ(t.indexOf(7), 0);
  }
  // Zero is the exception to the minimum of two slots: it gives back all memory, as the charge of
  // 0 shows.
  t.reset(0, e);
  EXPECT_EQ(t.getSlotCount(), 0);
  EXPECT_EQ(t.getKeys().getCapacity(), 0);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HashTableTest, RemovedPositionsAreReusedOnlyAtTheirSlot) {
  QELAXHashTable<int32_t> t;
  t.reset(8, e);
  // These three keys, 10, 13 and 29, all start at slot 5, so they are forced onto one common walk.
  const std::vector<int32_t> same = keysWithStartSlot(5, 3, 3);
  EXPECT_EQ(t.findOrPut(same[0], e), 1);
  EXPECT_EQ(t.findOrPut(same[1], e), 2);  // one step further along
  uint32_t freeSlot = 0;
  while (freeSlot == 5 || t.slotAt(int32_t(freeSlot)).index != 0) ++freeSlot;
  // This key starts on a slot that is still empty, so its walk ends there and does not come across
  // the slot deleted below.
  const std::vector<int32_t> other = keysWithStartSlot(freeSlot, 3, 1);
  // remove returns -1 whether or not it found a live key, as the repeated call shows; the key
  // count is what tells the two cases apart.
  EXPECT_EQ(t.remove(1, e), -1);
  EXPECT_EQ(t.indexOf(same[0]), 0);
  EXPECT_EQ(t.getKeyCount(), 1);
  EXPECT_EQ(t.remove(1, e), -1);  // no live key of index 1 any more
  EXPECT_EQ(t.getKeyCount(), 1);

  // The key behind the deleted slot is still found and not stored again.
  EXPECT_EQ(t.findOrPut(same[1], e), 2);
  EXPECT_EQ(t.getKeyCount(), 1);
  // A new key that lands elsewhere takes the next position.
  EXPECT_EQ(t.findOrPut(other[0], e), 3);
  // A new key whose walk meets the deleted slot takes its freed position.
  EXPECT_EQ(t.findOrPut(same[2], e), 1);
  EXPECT_EQ(t.keyAt(1), same[2]);
  expectConsistent(t);

  // Unlike remove, removeKey reports the outcome: the index the key had, or 0 if it was not in the
  // table.
  EXPECT_EQ(t.removeKey(same[1], e), 2);
  EXPECT_EQ(t.removeKey(same[1], e), 0);
  expectConsistent(t);
  t.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HashTableTest, DoublingKeepsIndexesAndDeletedSlots) {
  QELAXHashTable<int32_t> t;
  // Key 7 * k gets index k, so the removals below take out 14 and 35.
  for (int32_t k = 1; k <= 6; ++k) t.findOrPut(k * 7, e);
  t.remove(2, e);
  t.remove(5, e);
  auto deletedCount = [&t]() {
    int n = 0;
    for (int32_t s = 0; s < t.getSlotCount(); ++s) n += t.slotAt(s).index < 0;
    return n;
  };
  EXPECT_EQ(deletedCount(), 2);
  const int32_t slots = t.getSlotCount();
  t.reHash(e);
  EXPECT_EQ(t.getSlotCount(), 2 * slots);
  // Deleted slots are carried over to the larger table, because they hold the freed positions that
  // later insertions can reuse.
  EXPECT_EQ(deletedCount(), 2);
  for (int32_t k : {1, 3, 4, 6}) EXPECT_EQ(t.indexOf(k * 7), k);
  EXPECT_EQ(t.indexOf(14), 0);
  expectConsistent(t);
  t.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HashTableTest, RandomInsertRemoveAgainstAModel) {
  QELAXHashTable<int32_t> t;
  std::map<int32_t, int32_t> model;  // key -> index
  std::vector<int32_t> freed;
  // The fixed seed makes the run repeatable. Keys come from 0 to 2999, so in 20000 steps they
  // return often, and about one step in three is a removal.
  std::mt19937 rng(12345);
  for (int step = 0; step < 20000; ++step) {
    int32_t key = int32_t(rng() % 3000);
    if (rng() % 3 == 0) {
      auto it = model.find(key);
      int32_t removed = t.removeKey(key, e);
      if (it == model.end()) {
        ASSERT_EQ(removed, 0);
      } else {
        ASSERT_EQ(removed, it->second);
        model.erase(it);
      }
    } else {
      int32_t index = t.findOrPut(key, e);
      auto it = model.find(key);
      if (it != model.end()) {
        ASSERT_EQ(index, it->second) << "key " << key << " stored twice";
      } else {
        // The index of a new key cannot be predicted here, since it may be a reused position. The
        // model records it, and each later hit, removal and the final pass must agree with it.
        model[key] = index;
      }
    }
    ASSERT_EQ(t.getKeyCount(), int32_t(model.size()));
  }
  for (const auto& kv : model) ASSERT_EQ(t.indexOf(kv.first), kv.second);
  expectConsistent(t);
  // Lookups stay short.
  EXPECT_LE(t.getLongestSearch(), uint32_t(t.getSlotCount()));
  t.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HashTableTest, IterationCopyTransferAndRebuild) {
  QELAXHashTable<QELAXSymbol> t;
  const char* names[] = {"x", "y", "z", "w", "v"};
  for (const char* n : names) t.findOrPut(QELAXSymbol(n), e);
  int visited = 0;
  // Stepping on from the last slot gives the slot count plus 1, not the slot count. A loop must
  // therefore test with < and not with !=.
  for (int32_t s = t.firstUsedSlot(); s < t.getSlotCount(); s = t.nextUsedSlot(s)) ++visited;
  EXPECT_EQ(visited, 5);
  EXPECT_EQ(t.nextUsedSlot(t.getSlotCount() - 1), t.getSlotCount() + 1);

  QELAXHashTable<QELAXSymbol> c;
  c.copyFrom(t, e);
  // Copying a table onto itself must leave its contents intact, as the lookups that follow check.
  c.copyFrom(c, e);
  for (int32_t i = 1; i <= 5; ++i) EXPECT_EQ(c.indexOf(QELAXSymbol(names[i - 1])), i);

  QELAXHashTable<QELAXSymbol> m;
  // The transfer hands c's memory to m and leaves c without slots, so c needs no reset at the end
  // for the charge to return to 0.
  m.transferFrom(c, e);
  EXPECT_EQ(c.getSlotCount(), 0);
  EXPECT_EQ(c.getKeyCount(), 0);
  EXPECT_EQ(c.indexOf(QELAXSymbol("x")), 0);
  EXPECT_EQ(m.indexOf(QELAXSymbol("w")), 4);

  // The reader's path: keys appended in order, then the slots rebuilt.
  QELAXHashTable<QELAXSymbol> r;
  // appendKey fills only the key array in order; rebuildIndex then makes the slots, and the five
  // keys end up in 8 of them.
  for (const char* n : names) r.appendKey(QELAXSymbol(n), e);
  r.rebuildIndex(e);
  for (int32_t i = 1; i <= 5; ++i) EXPECT_EQ(r.indexOf(QELAXSymbol(names[i - 1])), i);
  EXPECT_EQ(r.getSlotCount(), 8);
  expectConsistent(r);

  t.reset(e);
  m.reset(e);
  r.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HashTableTest, KeyedTableOfOwnedObjects) {
  // The values are owning pointers, so the table has to free, move or deep-copy an object whenever
  // its cell changes. The charge is compared in units of objSize to prove that at each step.
  typedef QELAXKeyValueHashTable<QELAXObjectSymbol, QELAXObjPtr<QELAXObject>> Table;
  const int64_t objSize = int64_t(sizeof(QELAXObject));
  int64_t tableBytes = 0;
  {
    Table t;
    QELAXObjectSymbol k1("QELAXFoo::cvObjectSymbol"), k2("QELAXBar::cvObjectSymbol");
    EXPECT_EQ(t.find(k1), nullptr);
    QELAXObjPtr<QELAXObject> p;
    QELAX_NEW_OBJECT(QELAXObject, p, e);
    QELAXObject* first = p.get();
    // The object moves into the table and p is left null, which lets p be used again for the next
    // object.
    EXPECT_EQ(t.transferPut(k1, p, e), 1);
    EXPECT_EQ(p.get(), nullptr);
    ASSERT_NE(t.find(k1), nullptr);
    EXPECT_EQ(t.find(k1)->get(), first);

    QELAX_NEW_OBJECT(QELAXObject, p, e);
    EXPECT_EQ(t.transferPut(k2, p, e), 2);
    // Replacing a value frees the earlier object.
    QELAX_NEW_OBJECT(QELAXObject, p, e);
    t.transferPut(k1, p, e);
    // Two objects are alive at this point, as the replaced one is gone; what remains of the charge
    // is the table's own arrays.
    tableBytes = charged() - 2 * objSize;

    Table c;
    c.copyFrom(t, e);  // deep copy of the objects
    EXPECT_NE(c.find(k2)->get(), t.find(k2)->get());
    c.reset(e);
    EXPECT_EQ(charged(), tableBytes + 2 * objSize);

    EXPECT_EQ(t.removeKey(k1, e), 1);
    EXPECT_EQ(t.find(k1), nullptr);
    // Removing a key frees its object at once but keeps the cell, so the charge falls by exactly
    // one object and the arrays stay as they were.
    EXPECT_EQ(t.valueAt(1).get(), nullptr);
    EXPECT_EQ(charged(), tableBytes + objSize);

    QELAXObjectSymbol k3("QELAXBaz::cvObjectSymbol");
    // A key put in without a value still gets a value cell, here a null pointer. Its index may be
    // new or the freed 1, so the test does not fix it.
    int32_t i3 = t.findOrPut(k3, e);
    EXPECT_GE(t.getValues().getSize(), i3);
    EXPECT_EQ(t.valueAt(i3).get(), nullptr);
    t.reset(e);
    EXPECT_EQ(charged(), 0);
  }
  EXPECT_GT(tableBytes, 0);
}

TEST_F(HashTableTest, KeyedTableOfPlainPointers) {
  QELAXKeyValueHashTable<int32_t, void*> t;
  int a = 0, b = 0;
  t.copyPut(3, &a, e);
  t.copyPut(4, &b, e);
  t.copyPut(3, &b, e);
  EXPECT_EQ(*t.find(3), &b);
  EXPECT_EQ(t.getKeyCount(), 2);
  // reset with a count drops keys and values but keeps room for that many, while reset(e) gives
  // everything back.
  t.reset(4, e);
  EXPECT_EQ(t.find(3), nullptr);
  EXPECT_EQ(t.getValues().getSize(), 0);
  EXPECT_GE(t.getValues().getCapacity(), 4);
  t.reset(e);
  EXPECT_EQ(charged(), 0);
}

// A table written as a member and read back into another (which held other
// keys) has the same keys at the same indexes, removed cells included.
TEST_F(HashTableTest, WriteAndReadBackKeepsIndexes) {
  QELAXHashTable<QELAXSymbol> t;
  const char* names[] = {"age", "income", "region", "zip", "score", "flag"};
  for (const char* n : names) t.findOrPut(QELAXSymbol(n), e);
  // "zip" has index 4, so the written table has a gap between live keys.
  t.removeKey(QELAXSymbol("zip"), e);

  // Pass 0 uses the binary format and pass 1 the text format; both must restore the same table.
  for (int format = 0; format < 2; ++format) {
    std::stringstream bytes;
    {
      QELStreamBlobWriter blob(bytes);
      std::unique_ptr<QELAXObjWriter> w;
      if (format == 0) {
        w.reset(new QELAXBinObjWriter(0, blob));
      } else {
        w.reset(new QELAXAsciiStreamWriter(bytes, 0));
      }
      qelaxWrite(*w, QELAXHashTableKeys::ivObjectTableKey(), t, e);
      // The writer is flushed and its scope closed before the reader opens the same stream. A
      // depth of 0 shows that what was begun has also been ended.
      w->flush(e);
      EXPECT_EQ(w->getDepth(), 0);
    }
    QELAXHashTable<QELAXSymbol> r;
    r.findOrPut(QELAXSymbol("stale"), e);
    {
      QELStreamBlobReader blob(bytes);
      std::unique_ptr<QELAXObjReader> rd;
      if (format == 0) {
        rd.reset(new QELAXBinObjReader(blob));
      } else {
        rd.reset(new QELAXAsciiStreamReader(bytes));
      }
      EXPECT_TRUE(qelaxRead(*rd, QELAXHashTableKeys::ivObjectTableKey(), r, e)) << format;
      EXPECT_EQ(rd->getDepth(), 0);
    }
    EXPECT_EQ(r.indexOf(QELAXSymbol("stale")), 0);
    // Six cells come back for five live keys. The emptied cell has to travel too, or "score" and
    // "flag" would move down to 4 and 5.
    ASSERT_EQ(r.getKeys().getSize(), 6) << format;
    for (int32_t i = 1; i <= 6; ++i) {
      if (i == 4) continue;
      EXPECT_EQ(r.indexOf(QELAXSymbol(names[i - 1])), i) << format;
    }
    EXPECT_EQ(r.indexOf(QELAXSymbol("zip")), 0);
    // New keys go on after the last position.
    EXPECT_EQ(r.findOrPut(QELAXSymbol("new"), e), 7);
    expectConsistent(r);
    r.reset(e);
  }
  t.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HashTableTest, ArgumentsMayBeCellsOfTheTable) {
  QELAXKeyValueHashTable<int32_t, double> t;
  t.copyPut(1, 1.5, e);
  // The value passed in comes from the table that is being changed. Each value is taken from the
  // previous key, so one bad read while an array grows would spread to all later keys.
  for (int32_t k = 2; k <= 40; ++k) t.copyPut(k, t.valueAt(k - 1), e);  // the arrays move
  for (int32_t k = 1; k <= 40; ++k) ASSERT_EQ(*t.find(k), 1.5) << k;

  QELAXHashTable<QELAXSymbol> s;
  s.findOrPut(QELAXSymbol("a"), e);
  s.findOrPut(QELAXSymbol("b"), e);
  s.remove(1, e);
  // Removal has emptied cell 1, so the key passed is the empty text, which counts as an ordinary
  // key. Storing it may write to the very cell it came from.
  int32_t i = s.findOrPut(s.keyAt(1), e);  // the emptied cell, as a key
  EXPECT_EQ(s.keyAt(i).text, "");
  EXPECT_EQ(s.indexOf(QELAXSymbol("")), i);
  expectConsistent(s);
  t.reset(e);
  s.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST(HashTableFailure, TooLargeIsAnAssertion) {
  // The assertion text goes to standard output and the failure is thrown as an int, so capturing
  // has to begin before the call.
  testing::internal::CaptureStdout();
  EXPECT_THROW(qelaxHashTableTooLarge(), int);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ASSERTION FAILED (oldHTable.getSize() < 0x40000000L)"), std::string::npos)
      << out;
}

TEST(HashTableKeys, SerializationKeys) {
  EXPECT_EQ(QELAXHashTableKeys::ivObjectTableKey().code(), 7);
  EXPECT_EQ(QELAXHashTableKeys::ivObjectTableKey().classLevel(), 1);
  EXPECT_TRUE(QELAXHashTableKeys::keyKey().nameEquals("key"));
  // This code is also 7, like that of ivObjectTableKey, so a code alone does not identify a key.
  EXPECT_EQ(QELAXHashTableKeys::keyKey().code(), 7);
  EXPECT_TRUE(QELAXHashTableKeys::valueKey().nameEquals("value"));
  EXPECT_EQ(QELAXHashTableKeys::valueKey().code(), 8);
  EXPECT_EQ(QELAXHashTableKeys::valueKey().memberIndex(), 2);
}

}  // namespace
