// XaRay arrays: growth by the factor 1.4142135623731, sizing rules, plain
// and class cells, and the byte counter.
#include <gtest/gtest.h>

#include <vector>

#include "qelax_env.h"
#include "qelax_typename.h"
#include "qelax_xaray.h"

namespace {

// Exercises a growable array whose second template argument is the index of its first cell. Calls
// given a counter pointer charge their bytes to that counter, the others to the global one; a
// balance back at its starting value shows that each block was released. The tests go from growth
// and explicit sizing to copying, transfer and class cells, and end with the function that moves
// cells within a block.
TEST(QELAXXaRayTest, AppendsGrowByTheFactorWithACeiling) {
  int32_t counter = 0;
  int32_t* c = &counter;
  QELAXXaRay<int32_t, 1> a;
  std::vector<int32_t> caps;
  for (int32_t i = 1; i <= 60; ++i) {
    a.copyAppend(i * 10, c);
    if (caps.empty() || caps.back() != a.getCapacity()) caps.push_back(a.getCapacity());
  }
  // The factor is a hair above the square root of 2, so two steps from 1 give just over 2, rounded
  // up to 3. After that one step is enough each time: 3 * 1.414 = 4.24 gives 5, and 51 * 1.414 =
  // 72.1 gives 73.
  EXPECT_EQ(caps, (std::vector<int32_t>{1, 3, 5, 8, 12, 17, 25, 36, 51, 73}));
  for (int32_t i = 1; i <= 60; ++i) EXPECT_EQ(a[i], i * 10);
  EXPECT_EQ(a.lastIndex(), 60);
  // The counter follows the capacity, not the size: 73 cells of 4 bytes, though 60 are in use.
  EXPECT_EQ(counter, 73 * 4);
  a.reset(c);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(a.data(), nullptr);
}

TEST(QELAXXaRayTest, AutoExtendFromEmptyOrSmall) {
  struct Case {
    int32_t startCapacity;
    int32_t index;
    // The factor is applied until the index fits, and the result is rounded up once. From 1, 14
    // steps give just over 128, hence 129 for index 100; 20 steps give just over 1024, hence 1025.
    int32_t capacity;
  } cases[] = {{0, 10, 12}, {0, 100, 129}, {1, 1000, 1025}, {1, 2, 3}};
  for (const Case& t : cases) {
    QELAXXaRay<int32_t, 1> a;
    if (t.startCapacity > 0) a.setCapacity(t.startCapacity);
    a.autoExtend(t.index);
    EXPECT_EQ(a.getSize(), t.index);
    EXPECT_EQ(a.getCapacity(), t.capacity) << t.startCapacity << " -> " << t.index;
    EXPECT_EQ(a[t.index], 0);
  }
  QELAXXaRay<char, 0> z;
  z.autoExtend(0);
  EXPECT_EQ(z.getSize(), 1);
  EXPECT_EQ(z.getCapacity(), 1);
  QELAXXaRay<int32_t, 1> one;
  // Index 0 lies below the first cell of a 1-based array, so nothing is allocated.
  one.autoExtend(0);
  EXPECT_EQ(one.getSize(), 0);
  EXPECT_EQ(one.getCapacity(), 0);
  one.autoExtend(1);
  EXPECT_EQ(one.getSize(), 1);
  EXPECT_EQ(one.getCapacity(), 1);
}

TEST(QELAXXaRayTest, SizingKeepsOrClearsCells) {
  const int32_t before = qelaxGlobalAllocatedBytes;
  {
    QELAXXaRay<int32_t, 1> a;
    a.setSize(5);
    for (int32_t i = 1; i <= 5; ++i) a[i] = i;
    EXPECT_EQ(qelaxGlobalAllocatedBytes - before, 5 * 4);
    // Shrinking keeps the block and zeroes the dropped cells.
    a.setSize(2);
    EXPECT_EQ(a.getCapacity(), 5);
    a.setSize(5);
    EXPECT_EQ(a[2], 2);
    EXPECT_EQ(a[3], 0);
    EXPECT_EQ(a[5], 0);
    // A capacity below the size keeps the elements.
    a.setCapacity(0);
    EXPECT_EQ(a.getCapacity(), 5);
    EXPECT_EQ(a.getSize(), 5);
    a.setCapacity(9);
    EXPECT_EQ(a.getCapacity(), 9);
    EXPECT_EQ(a[2], 2);
    // Negative arguments are ignored: size 5 and capacity 9 stay.
    a.setSize(-1);
    a.setCapacity(-3);
    EXPECT_EQ(a.getSize(), 5);
    EXPECT_EQ(a.getCapacity(), 9);
  }
  EXPECT_EQ(qelaxGlobalAllocatedBytes, before);
}

TEST(QELAXXaRayTest, CopyAndTransfer) {
  int32_t counter = 0;
  int32_t* c = &counter;
  QELAXXaRay<int32_t, 0> big, small, target;
  for (int32_t i = 0; i < 7; ++i) big.copyAppend(i, c);
  small.copyAppend(42, c);
  target.copyFrom(big, c);
  EXPECT_EQ(target.getCapacity(), 7);  // exactly the room needed
  EXPECT_EQ(target[6], 6);
  target.copyFrom(small, c);
  EXPECT_EQ(target.getCapacity(), 7);  // the block stays
  EXPECT_EQ(target.getSize(), 1);
  EXPECT_EQ(target[0], 42);
  // Transferring an array to itself must not release its only block.
  target.transferFrom(target, c);
  EXPECT_EQ(target.getSize(), 1);
  target.transferFrom(big, c);
  EXPECT_EQ(target.getSize(), 7);
  EXPECT_EQ(big.getSize(), 0);
  EXPECT_EQ(big.getCapacity(), 0);
  EXPECT_EQ(big.data(), nullptr);
  target.reset(c);
  small.reset(c);
  // big needs no reset, since the transfer left it without a block.
  EXPECT_EQ(counter, 0);
}

TEST(QELAXXaRayTest, ClassCellsAreConstructedMovedAndDestroyed) {
  const int32_t before = qelaxGlobalAllocatedBytes;
  {
    QELAXXaRay<QELAXTypeNameString, 1> names;
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
    for (const char* w : words) {
      // s dies at the end of each round, so the array must hold its own copy of the text.
      QELAXTypeNameString s(w);
      names.copyAppend(s);
    }
    ASSERT_EQ(names.getSize(), 5);
    for (int32_t i = 1; i <= 5; ++i) EXPECT_STREQ(names[i].chars(), words[i - 1]);
    names.setSize(2);
    names.setSize(4);
    EXPECT_EQ(names[3].chars(), nullptr);  // a new, empty cell
    QELAXXaRay<QELAXTypeNameString, 1> copy;
    copy.copyFrom(names);
    EXPECT_STREQ(copy[2].chars(), "beta");
    EXPECT_NE(copy[2].chars(), names[2].chars());
  }
  EXPECT_EQ(qelaxGlobalAllocatedBytes, before);
}

TEST(QELAXXaRayTest, CellMoveZeroesTheVacatedSource) {
  int32_t cells[6] = {1, 2, 3, 4, 0, 0};
  // Source cells 0 to 3 overlap target cells 2 to 5. Cells 2 and 3 must be read before they are
  // overwritten; the result is 0, 0, 1, 2, 3, 4.
  qelaxXaRayXfer(cells + 2, cells, 4);  // overlapping, upwards
  EXPECT_EQ(cells[0], 0);
  EXPECT_EQ(cells[1], 0);
  EXPECT_EQ(cells[2], 1);
  EXPECT_EQ(cells[5], 4);
  qelaxXaRayXfer(cells + 1, cells + 2, 4);  // downwards
  EXPECT_EQ(cells[1], 1);
  EXPECT_EQ(cells[4], 4);
  EXPECT_EQ(cells[5], 0);
}

}  // namespace
