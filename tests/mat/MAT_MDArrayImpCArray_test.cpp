// The dense store: construction, queries, shape changes, permutations,
// reductions, normalisation, matrix products and the operations along
// dimensions, each against the element the indexes name.
#include "MAT_MDArrayImpCArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "MAT_testkit.h"
#include "qelax_childrun.h"

namespace {

// Element lists are in storage order, the first dimension running fastest. The list 1 .. 6 for
// sizes 2 x 3 therefore holds the columns (1, 2), (3, 4) and (5, 6), and its rows are (1, 3, 5)
// and (2, 4, 6); the expected lists below follow from this.
typedef std::vector<double> Doubles;
typedef std::vector<uint32_t> Values;

TEST(MDArrayImpCArrayTest, ConstructionAndWholeArrayQueries) {
  const MDArrayImpCArray<double> filled(matSizes({2, 3}), 1.5);
  EXPECT_EQ(matElements(filled), Doubles(6, 1.5));
  EXPECT_EQ(filled.sum(), 9.0);
  EXPECT_EQ(filled.count(1.5), 6u);
  EXPECT_FALSE(filled.isSparse());
  // Two ways to hold no elements: a dimension of size 0, and no dimensions at all. Both leave a
  // null data pointer, so the queries must not read an element, and the folds answer with their
  // start values, 0.0 for the sum and 1.0 for the product.
  for (const DimensionSizes& sizes : {matSizes({0, 3}), DimensionSizes()}) {
    const MDArrayImpCArray<double> empty(sizes, 1.5);
    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(empty.sum(), 0.0);
    EXPECT_EQ(empty.product(), 1.0);
    EXPECT_EQ(empty.count(1.5), 0u);
    Indexes at;
    // An array without elements still yields one index per dimension, each 0: (0, 0) for sizes 0 x
    // 3 and an empty list without dimensions.
    empty.maxPosition(at);
    EXPECT_EQ(matValues(at), Values(sizes.getSize(), 0));
  }
  const MDArrayImpCArray<double> values(Doubles{1, 3, 3});
  Indexes at;
  values.maxPosition(at);
  EXPECT_EQ(matValues(at), Values({1}));
  EXPECT_EQ(values.product(), 9.0);
  Doubles out = {9, 9, 9, 9};
  values.toVector(out);
  EXPECT_EQ(out, Doubles({1, 3, 3}));

  std::unique_ptr<double[]> buffer(new double[2]{4, 5});
  // std::move hands the ownership of the buffer to the array, and buffer isn't touched after this.
  // A raw buffer carries no length, hence the count 2, which becomes the size of the single
  // dimension.
  MDArrayImpCArray<double> taken(std::move(buffer), 2);
  EXPECT_EQ(matValues(taken.getSizes()), Values({2}));
  EXPECT_EQ(matElements(taken), Doubles({4, 5}));
  const double replacement[] = {7, 8};
  taken.setElements(replacement);
  EXPECT_EQ(matElements(taken), Doubles({7, 8}));

  std::unique_ptr<MDArrayImp<double>> copy(taken.clone());
  // Writing to the source after clone shows that the copy has its own elements: with a shared
  // buffer copy would read 1, 8 here.
  taken.setElement(0, 1);
  EXPECT_EQ(matElements(*copy), Doubles({7, 8}));
  std::unique_ptr<MDArrayImp<double>> fresh(taken.createEmpty());
  EXPECT_EQ(fresh->getDimensionCount(), 0u);
  const MDArrayImp<double>& made = *fresh;
  EXPECT_EQ(typeid(made), typeid(MDArrayImpCArray<double>));
}

TEST(MDArrayImpCArrayTest, ResizeCropFixAndInsert) {
  struct Case {
    const char* name;
    DimensionSizes sizes;
    Doubles values;
    // A plain function pointer: the lambdas in the table convert to it because they capture
    // nothing. A case that needs a value has to write it inside its own lambda.
    void (*change)(MDArrayImpCArray<double>&);
    Values newSizes;
    Doubles expected;
  };
  // Growing keeps an element at its indexes, not at its position: from 2 x 2 to 3 x 3 the 3 at (0,
  // 1) goes from position 2 to 0 + 1 * 3 = 3, and new places take the fill. A crop to fewer
  // dimensions reads the dropped ones at index 0, so 2 x 2 x 2 cropped to 1 x 2 keeps (0, 0, 0) =
  // 1 and (0, 1, 0) = 3. Fixing every dimension leaves one dimension of size 1, not none: (1, 2)
  // is position 1 + 2 * 2 = 5, the value 6.
  const Case cases[] = {
      {"resize to 3 x 3", matSizes({2, 2}), {1, 2, 3, 4},
       [](MDArrayImpCArray<double>& a) { a.resize(matSizes({3, 3}), 0.0); }, {3, 3},
       {1, 2, 0, 3, 4, 0, 0, 0, 0}},
      {"resize to 2 x 2 x 2", matSizes({2, 2}), {1, 2, 3, 4},
       [](MDArrayImpCArray<double>& a) { a.resize(matSizes({2, 2, 2}), 9.0); }, {2, 2, 2},
       {1, 2, 3, 4, 9, 9, 9, 9}},
      {"resize to 2 x 2 x 1", matSizes({2, 2}), {1, 2, 3, 4},
       [](MDArrayImpCArray<double>& a) { a.resize(matSizes({2, 2, 1}), 9.0); }, {2, 2, 1},
       {1, 2, 3, 4}},
      {"resize to 3 x 2 x 2", matSizes({2, 1, 2}), {1, 2, 3, 4},
       [](MDArrayImpCArray<double>& a) { a.resize(matSizes({3, 2, 2}), 0.0); }, {3, 2, 2},
       {1, 2, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0}},
      {"resize of nothing", DimensionSizes(), {},
       [](MDArrayImpCArray<double>& a) { a.resize(matSizes({2}), 5.0); }, {2}, {5, 5}},
      {"crop 3 x 3 to 2 x 2", matSizes({3, 3}), matCount(9),
       [](MDArrayImpCArray<double>& a) { a.crop(matSizes({2, 2})); }, {2, 2}, {1, 2, 4, 5}},
      {"crop to fewer dimensions", matSizes({2, 2, 2}), matCount(8),
       [](MDArrayImpCArray<double>& a) { a.crop(matSizes({1, 2})); }, {1, 2}, {1, 3}},
      {"crop to nothing", matSizes({2, 2}), matCount(4),
       [](MDArrayImpCArray<double>& a) { a.crop(DimensionSizes()); }, {}, {}},
      {"fix dimension 1 at 2", matSizes({2, 3}), matCount(6),
       [](MDArrayImpCArray<double>& a) { a.fixDimensions(matDims({1}), matIdx({2})); }, {2},
       {5, 6}},
      {"fix dimension 0 at 1", matSizes({2, 3}), matCount(6),
       [](MDArrayImpCArray<double>& a) { a.fixDimensions(matDims({0}), matIdx({1})); }, {3},
       {2, 4, 6}},
      {"fix every dimension", matSizes({2, 3}), matCount(6),
       [](MDArrayImpCArray<double>& a) { a.fixDimensions(matDims({0, 1}), matIdx({1, 2})); },
       {1}, {6}},
      {"fix the middle of three", matSizes({2, 3, 2}), matCount(12),
       [](MDArrayImpCArray<double>& a) { a.fixDimensions(matDims({1}), matIdx({1})); }, {2, 2},
       {3, 4, 9, 10}},
      {"fix a dimension of size 1", matSizes({2, 1, 2}), matCount(4),
       [](MDArrayImpCArray<double>& a) { a.fixDimensions(matDims({1}), matIdx({0})); }, {2, 2},
       {1, 2, 3, 4}},
      {"insert before", matSizes({2}), {1, 2},
       [](MDArrayImpCArray<double>& a) { a.insertDimensions(matDims({0}), matSizes({3})); },
       {3, 2}, {1, 1, 1, 2, 2, 2}},
      {"insert after", matSizes({2}), {1, 2},
       [](MDArrayImpCArray<double>& a) { a.insertDimensions(matDims({1}), matSizes({3})); },
       {2, 3}, {1, 2, 1, 2, 1, 2}},
      {"insert between", matSizes({2, 2}), {1, 2, 3, 4},
       [](MDArrayImpCArray<double>& a) { a.insertDimensions(matDims({1}), matSizes({2})); },
       {2, 2, 2}, {1, 2, 1, 2, 3, 4, 3, 4}},
      {"insert two", matSizes({2}), {1, 2},
       [](MDArrayImpCArray<double>& a) {
         // Positions count in the new shape: 0 and 2 are the added dimensions and the old one
         // becomes dimension 1. Each old element is repeated along both, giving 1, 1, 2, 2 twice.
         a.insertDimensions(matDims({0, 2}), matSizes({2, 2}));
       },
       {2, 2, 2}, {1, 1, 2, 2, 1, 1, 2, 2}},
      {"insert size 1", matSizes({2}), {1, 2},
       [](MDArrayImpCArray<double>& a) { a.insertDimensions(matDims({0}), matSizes({1})); },
       {1, 2}, {1, 2}},
      {"insert nothing", matSizes({2}), {1, 2},
       [](MDArrayImpCArray<double>& a) { a.insertDimensions(Dimensions(), matSizes({3})); },
       {2}, {1, 2}},
      {"reshape", matSizes({2, 3}), matCount(6),
       [](MDArrayImpCArray<double>& a) { a.setSizes(matSizes({3, 2})); }, {3, 2}, matCount(6)},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MDArrayImpCArray<double>> a = matArray(c.sizes, c.values);
    c.change(*a);
    EXPECT_EQ(matValues(a->getSizes()), c.newSizes) << c.name;
    EXPECT_EQ(matElements(*a), c.expected) << c.name;
    // The strides follow the sizes.
    PositiveArray strides;
    // computeStrides derives the strides anew from the sizes, so a change that sets the sizes and
    // leaves the array's stored strides behind fails here even when its elements are right.
    MDArrayImpBase::computeStrides(a->getSizes(), strides);
    EXPECT_EQ(matValues(a->getStrides()), matValues(strides)) << c.name;
  }
}

// Element (j0, j1, ...) of a permuted array is element m of the source
// with m[order[k]] = jk.
TEST(MDArrayImpCArrayTest, PermuteMovesDimensions) {
  std::unique_ptr<MDArrayImpCArray<double>> m = matArray(matSizes({2, 3}), matCount(6));
  // Result position 1 has the indexes (1, 0), which is source element (0, 1) at position 0 + 1 * 2
  // = 2, the value 3; so the rows of the source come out as columns.
  std::unique_ptr<MDArrayImp<double>> t(m->permute(matDims({1, 0})));
  EXPECT_EQ(matValues(t->getSizes()), Values({3, 2}));
  EXPECT_EQ(matElements(*t), Doubles({1, 3, 5, 2, 4, 6}));
  std::unique_ptr<MDArrayImp<double>> same(m->permute(matDims({0, 1})));
  EXPECT_EQ(matElements(*same), matElements(*m));
  EXPECT_NE(same.get(), m.get());

  std::unique_ptr<MDArrayImpCArray<double>> cube = matArray(matSizes({2, 3, 4}), matCount(24));
  // These are the five orders of three dimensions that move something. (1, 2, 0) and (2, 0, 1) are
  // each other's inverse while the rest are their own, so code that applies the inverse order by
  // mistake fails on these two and passes the others.
  const Dimensions orders[] = {matDims({0, 2, 1}), matDims({2, 1, 0}), matDims({1, 2, 0}),
                               matDims({2, 0, 1}), matDims({1, 0, 2})};
  for (const Dimensions& order : orders) {
    std::unique_ptr<MDArrayImp<double>> p(cube->permute(order));
    Indexes j, source;
    // source gets its three places beforehand because the loop writes them at order[k], not in
    // turn. For the order (1, 2, 0) and j = (2, 3, 1) it becomes source[1] = 2, source[2] = 3,
    // source[0] = 1, the element (1, 2, 3).
    source.resize(3, 0);
    for (uint32_t q = 0; q < p->total(); ++q) {
      p->indexesOf(q, j);
      for (uint32_t k = 0; k < 3; ++k) source[order[k]] = j[k];
      EXPECT_EQ(p->element(q), cube->elementAt(source)) << matText(order) << " " << q;
    }
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(p->getSize(k), cube->getSize(order[k]));
  }
}

TEST(MDArrayImpCArrayTest, ReductionsAlongDimensions) {
  struct Case {
    const char* name;
    void (MDArrayImpCArray<double>::*reduce)(const Dimensions&);
    Dimensions along;
    Values newSizes;
    Doubles expected;
  };
  typedef MDArrayImpCArray<double> A;
  // The array has the rows (1, 3, 5) and (2, 4, 6). Along [1] each row folds to one value, 1 * 3 *
  // 5 = 15 and 2 * 4 * 6 = 48 for the product; listing both dimensions leaves the sizes {1}, and
  // an empty list leaves the array as it was.
  const Case cases[] = {
      {"sum [0]", &A::sumAlong, matDims({0}), {3}, {3, 7, 11}},
      {"sum [1]", &A::sumAlong, matDims({1}), {2}, {9, 12}},
      {"sum [0, 1]", &A::sumAlong, matDims({0, 1}), {1}, {21}},
      {"product [1]", &A::productAlong, matDims({1}), {2}, {15, 48}},
      {"product [0, 1]", &A::productAlong, matDims({0, 1}), {1}, {720}},
      {"max [1]", &A::maxAlong, matDims({1}), {2}, {5, 6}},
      {"max [0]", &A::maxAlong, matDims({0}), {3}, {2, 4, 6}},
      {"min [0]", &A::minAlong, matDims({0}), {3}, {1, 3, 5}},
      {"min [1]", &A::minAlong, matDims({1}), {2}, {1, 2}},
      {"none", &A::sumAlong, Dimensions(), {2, 3}, matCount(6)},
  };
  for (const Case& c : cases) {
    std::unique_ptr<A> a = matArray(matSizes({2, 3}), matCount(6));
    ((*a).*c.reduce)(c.along);
    EXPECT_EQ(matValues(a->getSizes()), c.newSizes) << c.name;
    EXPECT_EQ(matElements(*a), c.expected) << c.name;
  }

  // Every ascending list of a 2 x 3 x 4 array, against sums taken by
  // indexes (leading runs, leading then walked, walked only).
  std::unique_ptr<A> cube = matArray(matSizes({2, 3, 4}), matCount(24));
  const Dimensions lists[] = {matDims({0}),    matDims({1}),    matDims({2}),
                              matDims({0, 1}), matDims({0, 2}), matDims({1, 2}),
                              matDims({0, 1, 2})};
  for (const Dimensions& along : lists) {
    std::unique_ptr<MDArrayImp<double>> sums(cube->clone());
    sums->sumAlong(along);
    std::unique_ptr<MDArrayImp<double>> maxima(cube->clone());
    maxima->maxAlong(along);
    DimensionSizes kept(cube->getSizes());
    kept.removePositions(along);
    if (kept.empty()) kept.pushBack(1);
    EXPECT_EQ(sums->getSizes(), kept) << matText(along);
    Doubles expectedSums(kept.total(), 0.0);
    // -1.0 can stand as the start because the cube holds 1 .. 24, all of them larger. A cube with
    // values below -1.0 would need another start.
    Doubles expectedMaxima(kept.total(), -1.0);
    Indexes idx;
    for (uint32_t p = 0; p < cube->total(); ++p) {
      cube->indexesOf(p, idx);
      // Dropping the reduced places from the indexes gives the group: along [1], (1, 2, 3) becomes
      // (1, 3) in the kept shape 2 x 4, position 1 + 3 * 2 = 7. With every dimension reduced
      // nothing is left, the loop doesn't run and q stays 0.
      idx.removePositions(along);
      uint32_t q = 0, stride = 1;
      for (uint32_t k = 0; k < idx.getSize(); ++k) {
        q += idx[k] * stride;
        stride *= kept[k];
      }
      expectedSums[q] += cube->element(p);
      expectedMaxima[q] = std::max(expectedMaxima[q], cube->element(p));
    }
    EXPECT_EQ(matElements(*sums), expectedSums) << matText(along);
    EXPECT_EQ(matElements(*maxima), expectedMaxima) << matText(along);
  }

  // The first of equal or unordered elements stays; the sum starts from
  // +0.0, so -0.0 elements sum to +0.0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The columns are (NaN, 1, 2) and three times -0.0. Neither 1 nor 2 compares greater than NaN,
  // so a NaN in first place stays; a NaN later in a group is passed over for the same reason.
  std::unique_ptr<A> odd = matArray(matSizes({3, 2}), {nan, 1, 2, -0.0, -0.0, -0.0});
  odd->maxAlong(matDims({0}));
  EXPECT_TRUE(std::isnan(odd->element(0)));
  EXPECT_EQ(odd->element(1), -0.0);
  std::unique_ptr<A> zeros = matArray(matSizes({3}), {-0.0, -0.0, -0.0});
  zeros->sumAlong(matDims({0}));
  EXPECT_FALSE(std::signbit(zeros->element(0)));

  // A reduced dimension of size 0: groups without elements.
  std::unique_ptr<A> empty = matArray(matSizes({0, 3}), {});
  empty->sumAlong(matDims({0}));
  EXPECT_EQ(matElements(*empty), Doubles({0, 0, 0}));
  empty = matArray(matSizes({3, 0}), {});
  empty->productAlong(matDims({1}));
  EXPECT_EQ(matElements(*empty), Doubles({1, 1, 1}));
  empty = matArray(matSizes({0, 2}), {});
  // The minimum has no start value to fall back on, so a group without elements gives NaN, where
  // the sum gave 0 and the product 1.
  empty->minAlong(matDims({0}));
  EXPECT_EQ(empty->total(), 2u);
  EXPECT_TRUE(std::isnan(empty->element(0)));
  empty = matArray(matSizes({2, 0}), {});
  // Here the size 0 belongs to the kept dimension, so there isn't a single group and the result
  // has no elements, unlike 0 x 2, where two empty groups were left.
  empty->sumAlong(matDims({0}));
  EXPECT_EQ(matValues(empty->getSizes()), Values({0}));
  EXPECT_EQ(empty->getData(), nullptr);
}

TEST(MDArrayImpCArrayTest, Normalisation) {
  std::unique_ptr<MDArrayImpCArray<double>> a = matArray(matSizes({2, 2}), {1, 3, 0, 0});
  // Column 0 sums to 4 and gives 1 / 4 and 3 / 4. Column 1 sums to 0 and is left as it is, since
  // dividing would turn it into NaN.
  a->normalizeColumns();
  EXPECT_EQ(matElements(*a), Doubles({0.25, 0.75, 0, 0}));
  a = matArray(matSizes({2, 2}), {1, 3, 0, 0});
  a->normalizeAlong(0);
  EXPECT_EQ(matElements(*a), Doubles({0.25, 0.75, 0, 0}));
  a = matArray(matSizes({2, 2}), {1, 2, 3, 4});
  a->normalizeAlong(1);
  EXPECT_EQ(matElements(*a), Doubles({0.25, 2.0 / 6.0, 0.75, 4.0 / 6.0}));
  // Three dimensions: every vector along dimension 1 sums to 1.
  a = matArray(matSizes({2, 3, 2}), matCount(12));
  a->normalizeAlong(1);
  for (uint32_t i = 0; i < 2; ++i) {
    for (uint32_t k = 0; k < 2; ++k) {
      double sum = 0.0;
      for (uint32_t j = 0; j < 3; ++j) sum += a->elementAt(matIdx({i, j, k}));
      EXPECT_DOUBLE_EQ(sum, 1.0);
    }
  }
  EXPECT_DOUBLE_EQ(a->elementAt(matIdx({1, 2, 1})), 12.0 / (8 + 10 + 12));
  // A NaN sum is not 0: the vector becomes NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  a = matArray(matSizes({2, 1}), {nan, 1});
  a->normalizeColumns();
  EXPECT_TRUE(std::isnan(a->element(1)));
  MDArrayImpCArray<double> empty(matSizes({0, 2}), 0.0);
  empty.normalizeAlong(1);
  empty.normalizeColumns();
  EXPECT_EQ(empty.total(), 0u);
}

TEST(MDArrayImpCArrayTest, NormalizeAlongADimensionOutOfRangeEndsTheRun) {
  struct Case {
    DimensionSizes sizes;
    uint32_t d;
    std::string message;
  };
  // The upper bound is the dimension count minus 1 in 32-bit unsigned arithmetic. Without
  // dimensions 0 - 1 wraps to 4294967295, so the report shows that number although the array has
  // no valid dimension.
  const Case cases[] = {
      {matSizes({2, 2}), 2, "Dim 2 out of range 0..1"},
      {DimensionSizes(), 0, "Dim 0 out of range 0..4294967295"},
  };
  for (const Case& c : cases) {
    const QELAXChildResult run = qelaxRunInChild([&c] {
      MDArrayImpCArray<double> a(c.sizes, 1.0);
      a.normalizeAlong(c.d);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error, matReport(c.message, ".\\src\\lib\\mat\\MAT_MDArrayImpCArray", 751));
  }
}

TEST(MDArrayImpCArrayTest, MatrixProducts) {
  // Rows (1, 3) and (2, 4) times the column (1, 1).
  for (int generic = 0; generic < 2; ++generic) {
    std::unique_ptr<MDArrayImpCArray<double>> m = matArray(matSizes({2, 2}), {1, 2, 3, 4});
    std::unique_ptr<MDArrayImp<double>> v;
    if (generic) {
      v.reset(new MatDerivedArray(matSizes({2}), {1, 1}));
    } else {
      v = matArray(matSizes({2}), {1, 1});
    }
    m->multiplyMatrix(*v);
    EXPECT_EQ(matValues(m->getSizes()), Values({2, 1}));
    EXPECT_EQ(matElements(*m), Doubles({4, 6}));
  }
  // Random 3 x 4 by 4 x 5 against the sum by indexes, both paths the
  // same bit for bit.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Doubles left(12), right(20);
  for (double& x : left) x = value(random);
  for (double& x : right) x = value(random);
  std::unique_ptr<MDArrayImpCArray<double>> fast = matArray(matSizes({3, 4}), left);
  fast->multiplyMatrix(*matArray(matSizes({4, 5}), right));
  std::unique_ptr<MDArrayImpCArray<double>> slow = matArray(matSizes({3, 4}), left);
  slow->multiplyMatrix(MatDerivedArray(matSizes({4, 5}), right));
  EXPECT_EQ(matValues(fast->getSizes()), Values({3, 5}));
  EXPECT_EQ(matElements(*fast), matElements(*slow));
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 5; ++c) {
      double sum = 0.0;
      // The store must add the products in this order, k ascending from 0.0: the comparison below
      // has no tolerance, and another order of addition can round differently.
      for (uint32_t k = 0; k < 4; ++k) sum += left[r + 3 * k] * right[k + 4 * c];
      EXPECT_EQ(fast->elementAt(matIdx({r, c})), sum);
    }
  }
  // A matrix times itself.
  std::unique_ptr<MDArrayImpCArray<double>> square = matArray(matSizes({2, 2}), {1, 2, 3, 4});
  // The operand is the array being replaced, so the product has to be complete before the old
  // elements go: overwriting the first element with 7 would spoil 15 = 1 * 3 + 3 * 4.
  square->multiplyMatrix(*square);
  EXPECT_EQ(matElements(*square), Doubles({7, 10, 15, 22}));
}

TEST(MDArrayImpCArrayTest, ElementwiseAndScalarArithmetic) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    void (MDArrayImpCArray<double>::*op)(const MDArrayImp<double>&);
    Doubles expected;
  };
  typedef MDArrayImpCArray<double> A;
  const Doubles left = {1, 0, -2, 6};
  const Doubles right = {-1, 3, 0, 2};
  const Case cases[] = {
      {"add", &A::add, {0, 3, -2, 8}},
      {"subtract", &A::subtract, {2, -3, -2, 4}},
      {"multiply", &A::multiply, {-1, 0, -0.0, 12}},
      {"divide", &A::divide, {-1, 0, -inf, 3}},  // 0 / 3 stays 0
  };
  for (const Case& c : cases) {
    for (int generic = 0; generic < 2; ++generic) {
      std::unique_ptr<A> a = matArray(matSizes({2, 2}), left);
      if (generic) {
        ((*a).*c.op)(MatDerivedArray(matSizes({2, 2}), right));
      } else {
        ((*a).*c.op)(*matArray(matSizes({2, 2}), right));
      }
      EXPECT_EQ(matElements(*a), c.expected) << c.name << " " << generic;
    }
  }
  // 0 / 0 stays 0 in divide.
  std::unique_ptr<A> zero = matArray(matSizes({1}), {0});
  zero->divide(*matArray(matSizes({1}), {0}));
  EXPECT_EQ(zero->element(0), 0.0);

  std::unique_ptr<A> a = matArray(matSizes({3}), {1, -0.0, 4});
  // In floating point -0.0 + 0.0 is +0.0, so the sign survives only if the addition is left out.
  a->addScalar(0.0);  // nothing changes, -0.0 stays -0.0
  EXPECT_TRUE(std::signbit(a->element(1)));
  a->multiplyScalar(1.0);
  a->divideScalar(1.0);
  EXPECT_TRUE(std::signbit(a->element(1)));
  a->addScalar(0.5);
  EXPECT_EQ(matElements(*a), Doubles({1.5, 0.5, 4.5}));
  a->multiplyScalar(2.0);
  EXPECT_EQ(matElements(*a), Doubles({3, 1, 9}));
  a->divideScalar(4.0);
  EXPECT_EQ(matElements(*a), Doubles({0.75, 0.25, 2.25}));
  a->divideScalar(0.0);
  EXPECT_EQ(matElements(*a), Doubles({inf, inf, inf}));
}

// The element of other that element idx of this meets: other's dimension
// k runs along along[k].
double alongOperand(const MDArrayImp<double>& other, const Dimensions& along, const Indexes& idx) {
  // For along (2, 0) and idx (1, 2, 0) the operand is read at (0, 1). The index 2 of the unlisted
  // dimension isn't used, so the elements along it share one operand element.
  Indexes at;
  for (uint32_t k = 0; k < along.getSize(); ++k) at.pushBack(idx[along[k]]);
  return other.elementAt(at);
}

TEST(MDArrayImpCArrayTest, MultiplyAndDivideAlongDimensions) {
  // this is 2 x 3 x 2 holding 1 .. 12; each list names the other's shape.
  struct Case {
    Dimensions along;
    DimensionSizes otherSizes;
  };
  const Case cases[] = {
      {matDims({0}), matSizes({2})},             // leading
      {matDims({1}), matSizes({3})},             // a middle run
      {matDims({2}), matSizes({2})},             // trailing
      {matDims({1, 2}), matSizes({3, 2})},       // trailing run
      {matDims({0, 1}), matSizes({2, 3})},       // run before the last
      {matDims({0, 1, 2}), matSizes({2, 3, 2})},  // every dimension
      {matDims({0, 2}), matSizes({2, 2})},       // not a run
      {matDims({2, 0}), matSizes({2, 2})},       // not ascending
      {matDims({1, 0}), matSizes({3, 2})},
  };
  for (const Case& c : cases) {
    Doubles others;
    // The operand runs 2, 0, 4, 5, 0, 7 and so on, with a zero at every third place, and element 5
    // of the array is set to 0 below. That element is (1, 2, 0); along [0] it meets others[1] = 0,
    // which covers 0 / 0 as well as x / 0.
    for (uint32_t i = 0; i < c.otherSizes.total(); ++i) others.push_back(i % 3 == 1 ? 0 : i + 2);
    for (int divide = 0; divide < 2; ++divide) {
      for (int generic = 0; generic < 2; ++generic) {
        std::unique_ptr<MDArrayImpCArray<double>> a = matArray(matSizes({2, 3, 2}), matCount(12));
        a->setElement(5, 0.0);
        std::unique_ptr<MDArrayImp<double>> other;
        if (generic) {
          other.reset(new MatDerivedArray(c.otherSizes, others));
        } else {
          other = matArray(c.otherSizes, others);
        }
        std::unique_ptr<MDArrayImp<double>> before(a->clone());
        if (divide) {
          a->divideAlong(c.along, *other);
        } else {
          a->multiplyAlong(c.along, *other);
        }
        Indexes idx;
        for (uint32_t p = 0; p < a->total(); ++p) {
          a->indexesOf(p, idx);
          const double x = before->element(p);
          const double y = alongOperand(*other, c.along, idx);
          const double expected = divide ? (x == 0.0 ? 0.0 : x / y) : x * y;
          EXPECT_EQ(a->element(p), expected)
              << matText(c.along) << (divide ? " divide" : " multiply")
              << (generic ? " generic" : "") << " at " << p;
        }
      }
    }
  }
  // One element meets every element; an empty list changes nothing.
  std::unique_ptr<MDArrayImpCArray<double>> a = matArray(matSizes({2, 3}), matCount(6));
  a->multiplyAlong(matDims({1}), *matArray(matSizes({1}), {2}));
  EXPECT_EQ(matElements(*a), Doubles({2, 4, 6, 8, 10, 12}));
  a->multiplyAlong(Dimensions(), *matArray(matSizes({3}), {5, 5, 5}));
  EXPECT_EQ(matElements(*a), Doubles({2, 4, 6, 8, 10, 12}));
  // Rows by a 2-element array along dimension 0, columns along 1.
  a = matArray(matSizes({2, 3}), matCount(6));
  a->multiplyAlong(matDims({0}), *matArray(matSizes({2}), {10, 100}));
  EXPECT_EQ(matElements(*a), Doubles({10, 200, 30, 400, 50, 600}));
  a = matArray(matSizes({2, 3}), matCount(6));
  a->multiplyAlong(matDims({1}), *matArray(matSizes({3}), {1, 0, -1}));
  EXPECT_EQ(matElements(*a), Doubles({1, 2, 0, 0, -5, -6}));
  // The generic path with other without dimensions does nothing.
  a->multiplyAlong(matDims({1}), MatDerivedArray(DimensionSizes(), {}));
  EXPECT_EQ(matElements(*a), Doubles({1, 2, 0, 0, -5, -6}));
}

}  // namespace
