// The reference-counted pointer and its pool of cells: counts, release,
// copy-on-write through makeUnique, reuse of released cells, a second
// block of cells at the 129th holder, and the report of an empty holder.
#include "BASE_GEC_ReferenceCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "qelax_basereport.h"
#include "qelax_childrun.h"

namespace {

struct Thing {
  static int alive;
  int value;
  explicit Thing(int v) : value(v) { ++alive; }
  virtual ~Thing() { --alive; }
  virtual Thing* clone() const { return new Thing(value); }
};
int Thing::alive = 0;

typedef BASE_GEC_ReferenceCounter<Thing> Counter;

TEST(ReferenceCounterTest, CountsShareAndRelease) {
  {
    Counter a(new Thing(1));
    EXPECT_EQ(a.useCount(), 1);
    EXPECT_TRUE(a.isUnique());
    Counter b(a);
    EXPECT_EQ(a.useCount(), 2);
    EXPECT_EQ(b.get(), a.get());
    EXPECT_EQ(b.getCell(), a.getCell());
    EXPECT_FALSE(a.isUnique());
    Counter c;
    c = b;
    EXPECT_EQ(a.useCount(), 3);
    const Counter& same = c;
    c = same;  // the same object and cell: nothing
    EXPECT_EQ(a.useCount(), 3);
    c.release();
    EXPECT_TRUE(c.isNull());
    EXPECT_EQ(c.useCount(), 0);
    EXPECT_EQ(a.useCount(), 2);
    EXPECT_EQ(Thing::alive, 1);

    // makeUnique on a shared holder: a private copy, one count less for
    // the others.
    Thing* shared = a.get();
    Thing* own = b.makeUnique();
    EXPECT_NE(own, shared);
    EXPECT_EQ(own->value, 1);
    EXPECT_EQ(a.useCount(), 1);
    EXPECT_EQ(b.useCount(), 1);
    EXPECT_EQ(Thing::alive, 2);
    // Unique already: the same object.
    EXPECT_EQ(b.makeUnique(), own);
    EXPECT_EQ(Thing::alive, 2);

    // Assigning over the last holder destroys its object.
    b = a;
    EXPECT_EQ(Thing::alive, 1);
    EXPECT_EQ(a.useCount(), 2);
  }
  EXPECT_EQ(Thing::alive, 0);
  Counter none(nullptr);
  EXPECT_TRUE(none.isNull());
  EXPECT_EQ(none.getCell(), nullptr);
  none.release();  // nothing to do
  EXPECT_FALSE(none.isUnique());
}

TEST(ReferenceCounterTest, ReleasedCellsComeBackFirst) {
  const int32_t* cell = nullptr;
  {
    Counter a(new Thing(1));
    cell = a.getCell();
  }
  Counter b(new Thing(2));
  EXPECT_EQ(b.getCell(), cell);
  const size_t freeCells = ReferenceCounterPool::freeCellCount();
  Counter c(b);  // a copy takes no cell
  EXPECT_EQ(ReferenceCounterPool::freeCellCount(), freeCells);
}

TEST(ReferenceCounterTest, BlocksOf128CellsFreedOnlyAtTheEnd) {
  const size_t blocks = ReferenceCounterPool::blockCount();
  const size_t freeCells = ReferenceCounterPool::freeCellCount();
  std::vector<std::unique_ptr<Counter>> holders;
  for (size_t i = 0; i < freeCells; ++i) holders.emplace_back(new Counter(new Thing(0)));
  EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks);
  EXPECT_EQ(ReferenceCounterPool::freeCellCount(), 0u);
  // From an empty pool: 128 holders fill the first block, the 129th
  // needs a second.
  for (int i = 0; i < 128; ++i) holders.emplace_back(new Counter(new Thing(0)));
  EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks + 1);
  EXPECT_EQ(ReferenceCounterPool::freeCellCount(), 0u);
  holders.emplace_back(new Counter(new Thing(0)));
  EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks + 2);
  EXPECT_EQ(ReferenceCounterPool::freeCellCount(), 127u);
  // Distinct cells for distinct objects.
  std::vector<const int32_t*> cells;
  for (const auto& h : holders) cells.push_back(h->getCell());
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(std::unique(cells.begin(), cells.end()), cells.end());
  holders.clear();
  EXPECT_EQ(Thing::alive, 0);
  EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks + 2);
  EXPECT_EQ(ReferenceCounterPool::freeCellCount(), freeCells + 256);
}

TEST(ReferenceCounterTest, AnEmptyHolderEndsTheRun) {
  const std::string report = qelaxBaseInternalReport(
      "No object exist", ".\\src\\lib\\base\\BASE_GEC_ReferenceCounter", 114);
  QELAXChildResult run = qelaxRunInChild([] { Counter().get(); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error, report);
  run = qelaxRunInChild([] { Counter().makeUnique(); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error, report);
}

}  // namespace
