// The shape part of the arrays: strides, positions and indexes, walks
// over chosen dimensions, matrix compatibility, and the refusal of shapes
// past the 32-bit positions before anything is allocated.
#include "MAT_MDArrayImpBase.h"

#include <gtest/gtest.h>

#include "MAT_testkit.h"
#include "qelax_childrun.h"

namespace {

// Checks the index arithmetic on small arrays whose positions can be worked out by hand. Sizes,
// strides and indexes are converted to this plain vector type so that whole lists compare in one
// expectation. A position is the sum of index times stride, and the walks must keep to that sum
// while they step. Shapes that are refused end the process, so those cases run in a child.
typedef std::vector<uint32_t> Values;

TEST(MDArrayImpBaseTest, StridesOffsetsAndIndexes) {
  const MDArrayImpCArray<double> a(matSizes({2, 3, 4}), 0.0);
  // The first dimension varies fastest: each stride is the product of the sizes before it, here 1,
  // 2 and 2 * 3 = 6.
  EXPECT_EQ(matValues(a.getStrides()), Values({1, 2, 6}));
  EXPECT_EQ(a.total(), 24u);
  EXPECT_EQ(a.getDimensionCount(), 3u);
  // 1 * 1 + 2 * 2 + 3 * 6 = 23, the last of the 24 positions.
  EXPECT_EQ(a.offset(matIdx({1, 2, 3})), 23u);
  Indexes idx;
  a.indexesOf(23, idx);
  EXPECT_EQ(matValues(idx), Values({1, 2, 3}));
  EXPECT_EQ(a.indexAlong(23, 2), 3u);
  // 23 / 2 = 11, and 11 mod 3 = 2.
  EXPECT_EQ(a.indexAlong(23, 1), 2u);
  EXPECT_EQ(a.maxSize(), 4u);
  EXPECT_EQ(a.minSize(), 2u);
  // Every position and its indexes agree.
  for (uint32_t p = 0; p < a.total(); ++p) {
    a.indexesOf(p, idx);
    EXPECT_EQ(a.offset(idx), p);
  }

  const MDArrayImpCArray<double> none;
  EXPECT_EQ(none.getDimensionCount(), 0u);
  // Without dimensions the total is 0, not the 1 that an empty product would give.
  EXPECT_EQ(none.total(), 0u);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.maxSize(), 0u);
  EXPECT_EQ(none.minSize(), 0u);
  const MDArrayImpCArray<double> line(std::vector<double>{1, 2, 3});
  EXPECT_EQ(matValues(line.getSizes()), Values({3}));
  EXPECT_EQ(matValues(line.getStrides()), Values({1}));
  // An empty vector gives an array of no dimensions, not one dimension of size 0.
  const MDArrayImpCArray<double> nothing(std::vector<double>{});
  EXPECT_EQ(nothing.getDimensionCount(), 0u);
}

TEST(MDArrayImpBaseTest, WalksVisitTheListedDimensionsOnly) {
  const MDArrayImpCArray<double> a(matSizes({2, 3, 4}), 0.0);
  // The dimension listed first moves fastest. Dimension 1 is not listed, so its index stays at the
  // 1 it starts with.
  const Dimensions order = matDims({2, 0});
  Indexes idx = matIdx({0, 1, 0});
  uint32_t p = a.offset(idx);
  uint32_t q = p;  // the same walk without indexes
  std::vector<Values> seen;
  // Eight steps are the 4 * 2 combinations of the listed dimensions. The position runs 2, 8, 14,
  // 20; then dimension 2 wraps and dimension 0 advances, which gives 20 - 18 + 1 = 3.
  for (int step = 0; step < 8; ++step) {
    seen.push_back(matValues(idx));
    EXPECT_EQ(p, a.offset(idx));
    EXPECT_EQ(q, p);
    a.walkStep(p, idx, order);
    a.walkStep(q, order);
  }
  EXPECT_EQ(seen, std::vector<Values>({{0, 1, 0},
                                       {0, 1, 1},
                                       {0, 1, 2},
                                       {0, 1, 3},
                                       {1, 1, 0},
                                       {1, 1, 1},
                                       {1, 1, 2},
                                       {1, 1, 3}}));
  // Back at the start.
  EXPECT_EQ(matValues(idx), Values({0, 1, 0}));
  EXPECT_EQ(p, a.offset(idx));
  EXPECT_EQ(q, p);

  // A walk over every dimension in any order visits every position once.
  const Dimensions orders[] = {matDims({0, 1, 2}), matDims({2, 1, 0}), matDims({1, 2, 0})};
  for (const Dimensions& all : orders) {
    std::vector<int> visits(a.total(), 0);
    idx = matIdx({0, 0, 0});
    p = 0;
    q = 0;
    for (uint32_t step = 0; step < a.total(); ++step) {
      // Counted before the step, so that the starting position is included and the final return to
      // 0 is not.
      ++visits[p];
      a.walkStep(p, idx, all);
      a.walkStep(q, all);
      EXPECT_EQ(q, p);
    }
    EXPECT_EQ(visits, std::vector<int>(a.total(), 1));
    EXPECT_EQ(p, 0u);
  }
  Dimensions listed;
  // The given dimensions come first and the remaining ones follow, so a walk in this order covers
  // the whole array.
  a.walkOrder(matDims({2}), listed);
  EXPECT_EQ(matValues(listed), Values({2, 0, 1}));
  // An empty order changes nothing.
  idx = matIdx({1, 1, 1});
  // 1 * 1 + 1 * 2 + 1 * 6 = 9, which the step must leave as it is.
  p = a.offset(idx);
  a.walkStep(p, idx, Dimensions());
  EXPECT_EQ(p, 9u);
}

TEST(MDArrayImpBaseTest, MatrixCompatibility) {
  const MDArrayImpCArray<double> m23(matSizes({2, 3}), 0.0);
  const MDArrayImpCArray<double> v3(matSizes({3}), 0.0);
  const MDArrayImpCArray<double> v2(matSizes({2}), 0.0);
  const MDArrayImpCArray<double> m312(matSizes({3, 1, 2}), 0.0);
  // The columns of the left operand must equal the rows of the right one: 3 and 3 here, but 3 and
  // 2 in the next check.
  EXPECT_TRUE(m23.isMatrixCompatible(v3));
  EXPECT_FALSE(m23.isMatrixCompatible(m23));
  // The first size, 3, would match the 3 columns; the third dimension is what rules this array
  // out.
  EXPECT_FALSE(m23.isMatrixCompatible(m312));
  EXPECT_FALSE(m312.isMatrixCompatible(v3));
  // A one-dimensional array is a column: one column.
  EXPECT_FALSE(v3.isMatrixCompatible(v3));
  // A 2 x 1 column times a 1 x 4 matrix: the inner sizes are both 1.
  EXPECT_TRUE(v2.isMatrixCompatible(MDArrayImpCArray<double>(matSizes({1, 4}), 0.0)));
}

TEST(MDArrayImpBaseTest, ShapesPastThirtyTwoBitPositionsAreRefusedBeforeAllocating) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*make)();
    std::string sizes;
  };
  // 65536 * 65536 and 1024 * 1024 * 4096 are both 2^32, one more than a 32-bit number can hold;
  // unchecked, the product would wrap to 0.
  const Case cases[] = {
      {"65536 x 65536", [] { MDArrayImpCArray<double>(DimensionSizes(65536, 65536), 0.0); },
       "[ 65536, 65536 ]"},
      {"three dimensions",
       [] { MDArrayImpCArray<double>(matSizes({1024, 1024, 4096}), 0.0); },
       "[ 1024, 1024, 4096 ]"},
      // No elements, but a stride that does not fit.
      {"stride", [] { MDArrayImpCArray<double>(matSizes({65536, 65536, 0}), 0.0); },
       "[ 65536, 65536, 0 ]"},
      {"resize",
       [] {
         // Starts from a valid shape, so the refusal can only come from the resize.
         MDArrayImpCArray<double> a(matSizes({2, 2}), 1.0);
         a.resize(DimensionSizes(65536, 65536), 0.0);
       },
       "[ 65536, 65536 ]"},
      {"insertDimensions",
       [] {
         // One dimension of 65536 fits; inserting a second one of the same size brings the total
         // to 2^32.
         MDArrayImpCArray<double> a(matSizes({65536}), 1.0);
         a.insertDimensions(matDims({1}), matSizes({65536}));
       },
       "[ 65536, 65536 ]"},
  };
  for (const Case& c : cases) {
    const QELAXChildResult run = qelaxRunInChild(c.make);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.error, matReport("Array sizes " + c.sizes + " do not fit 32-bit element positions",
                                   ".\\src\\lib\\mat\\MAT_PositiveArray", 48))
        << c.name;
  }
  // The largest element count that fits is accepted as a shape.
  DimensionSizes largest(65537, 65535);
  EXPECT_EQ(largest.total(), 4294967295u);
}

}  // namespace
