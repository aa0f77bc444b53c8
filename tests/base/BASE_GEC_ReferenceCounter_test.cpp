// The reference-counted pointer and its pool of cells: counts, release,
// copy-on-write through makeUnique, reuse of released cells, a second
// block of cells at the 129th holder, requests for several cells served
// by the general heap and given back to it, and the report of an empty
// holder.
#include "BASE_GEC_ReferenceCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "qelax_basereport.h"
#include "qelax_childrun.h"

// The general heap's array allocations of this program, the runtime
// library's included, recorded: the last block handed out and the last
// one given back.
namespace {
void* gLastArrayNew = nullptr;
void* gLastArrayDelete = nullptr;
}  // namespace

void* operator new[](std::size_t bytes) {
  void* block = std::malloc(bytes != 0 ? bytes : 1);
  if (block == nullptr) throw std::bad_alloc();
  gLastArrayNew = block;
  return block;
}
void operator delete[](void* block) noexcept {
  if (block != nullptr) gLastArrayDelete = block;
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept { operator delete[](block); }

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

// One cell is the pool's; several come from the general heap and go back
// to it, leaving the pool's blocks and free list as they were.
TEST(ReferenceCounterTest, SeveralCellsComeFromTheHeapAndOneFromThePool) {
  int32_t* pooled = ReferenceCounterPool::acquire();
  ReferenceCounterPool::release(pooled);
  const size_t blocks = ReferenceCounterPool::blockCount();
  const size_t freeCells = ReferenceCounterPool::freeCellCount();

  int32_t* one = ReferenceCounterPool::acquire(1);
  EXPECT_EQ(one, pooled);
  EXPECT_EQ(*one, 1);
  EXPECT_EQ(ReferenceCounterPool::freeCellCount(), freeCells - 1);
  ReferenceCounterPool::release(one, 1);
  EXPECT_EQ(ReferenceCounterPool::freeCellCount(), freeCells);
  EXPECT_EQ(ReferenceCounterPool::acquire(), pooled);
  ReferenceCounterPool::release(pooled);

  // More cells than a block holds, and more than the free list has.
  for (size_t cells : {size_t(2), size_t(3), size_t(128), freeCells + 129}) {
    SCOPED_TRACE(cells);
    gLastArrayNew = nullptr;
    int32_t* counts = ReferenceCounterPool::acquire(cells);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(static_cast<void*>(counts), gLastArrayNew);
    EXPECT_EQ(std::count(counts, counts + cells, 1), std::ptrdiff_t(cells));
    counts[cells - 1] = 7;  // each count its own
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks);
    EXPECT_EQ(ReferenceCounterPool::freeCellCount(), freeCells);
    gLastArrayDelete = nullptr;
    ReferenceCounterPool::release(counts, cells);
    EXPECT_EQ(static_cast<void*>(counts), gLastArrayDelete);
    EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks);
    EXPECT_EQ(ReferenceCounterPool::freeCellCount(), freeCells);
    // The free list's head is the cell it was.
    EXPECT_EQ(ReferenceCounterPool::acquire(), pooled);
    ReferenceCounterPool::release(pooled);
  }

  EXPECT_EQ(ReferenceCounterPool::acquire(0), nullptr);
  ReferenceCounterPool::release(nullptr, 0);
  EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks);
  EXPECT_EQ(ReferenceCounterPool::freeCellCount(), freeCells);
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
