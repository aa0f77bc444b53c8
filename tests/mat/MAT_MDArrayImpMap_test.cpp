// The map store: construction and queries with absent zeros, shape
// changes, matrix products, normalisation, the element-wise map paths with
// their fills, the operations along dimensions, the reductions, the byte
// form, and a seeded comparison with the dense store over every operation.
#include "MAT_MDArrayImpMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include "MAT_MDArray.h"
#include "MAT_testkit.h"
#include "qelax_childrun.h"

namespace {

typedef std::vector<double> Doubles;
typedef std::vector<uint32_t> Values;
typedef MDArrayImpMap<double> Map;
typedef MDArrayImpCArray<double> Dense;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The stored positions in order.
Values positionsOf(const Map& a) {
  // An entry is a pair of position and value, and the container hands them out by ascending
  // position, so the lists can be compared without sorting. A position missing from the list
  // stands for 0.0.
  Values out;
  for (const auto& entry : a.getEntries()) out.push_back(entry.first);
  return out;
}

// Equal values, NaN equal to NaN (and 0.0 to -0.0).
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

::testing::AssertionResult sameElements(const MDArrayImp<double>& a, const MDArrayImp<double>& b) {
  // The sizes go first: with equal sizes the loop can read both arrays at the same positions.
  // Elements come through element(), so a map's absent position compares as 0.0 and the two stores
  // can be mixed.
  if (a.getSizes() != b.getSizes()) {
    return ::testing::AssertionFailure() << "sizes " << matText(a.getSizes()) << " and "
                                         << matText(b.getSizes());
  }
  for (uint32_t p = 0; p < a.total(); ++p) {
    if (!sameValue(a.element(p), b.element(p))) {
      return ::testing::AssertionFailure() << "position " << p << ": " << a.element(p) << " and "
                                           << b.element(p);
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameElements(const MDArrayImp<double>& a, const Doubles& values) {
  // A list has no shape, so only the number of elements is compared; 2 x 3 and 3 x 2 with the same
  // values both pass. Callers that care about the shape compare getSizes() as well.
  if (a.total() != values.size()) {
    return ::testing::AssertionFailure() << a.total() << " elements, expected " << values.size();
  }
  for (uint32_t p = 0; p < a.total(); ++p) {
    if (!sameValue(a.element(p), values[p])) {
      return ::testing::AssertionFailure() << "position " << p << ": " << a.element(p)
                                           << ", expected " << values[p];
    }
  }
  return ::testing::AssertionSuccess();
}

// No stored 0.0 and no position past the element count.
::testing::AssertionResult clean(const Map& a) {
  // A stored 0.0 would be a second way to write what absence already says, and counts taken from
  // the number of entries would go wrong. -0.0 is caught too, as it equals 0.0; NaN and infinities
  // are proper entries and pass.
  for (const auto& entry : a.getEntries()) {
    if (entry.second == 0.0 || entry.first >= a.total()) {
      return ::testing::AssertionFailure() << "entry " << entry.first << " = " << entry.second;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(MDArrayImpMapTest, ConstructionElementsAndCopies) {
  const Map zeros(matSizes({2, 3}), 0.0);
  EXPECT_TRUE(zeros.getEntries().empty());
  EXPECT_EQ(zeros.count(0.0), 6u);
  EXPECT_TRUE(sameElements(zeros, Doubles(6, 0.0)));
  EXPECT_TRUE(zeros.isSparse());
  // Every absent position reads the one shared zero.
  EXPECT_EQ(&zeros.element(0), &zeros.element(5));

  Map fives(matSizes({2, 3}), 5.0);
  EXPECT_EQ(positionsOf(fives), Values({0, 1, 2, 3, 4, 5}));
  // The indexes (1, 1) name position 1 + 1 * 2 = 3. Setting 0.0 there takes the entry out instead
  // of storing a zero, so the count of zeros goes from 0 to 1.
  fives.setElementAt(Indexes(1, 1), 0.0);
  EXPECT_EQ(fives.getEntries().size(), 5u);
  EXPECT_EQ(fives.count(0.0), 1u);
  fives.setElement(3, -0.0);  // -0.0 is 0.0: absent already
  fives.setElement(0, kNaN);  // NaN and infinities are stored
  fives.setElement(1, kInf);
  EXPECT_EQ(positionsOf(fives), Values({0, 1, 2, 4, 5}));
  EXPECT_EQ(fives.count(0.0), 1u);

  const Map fromVector(Doubles{0, 2, 0, 3});
  EXPECT_EQ(matValues(fromVector.getSizes()), Values({4}));
  EXPECT_EQ(positionsOf(fromVector), Values({1, 3}));
  EXPECT_EQ(fromVector.element(3), 3.0);
  EXPECT_EQ(Map(Doubles()).getDimensionCount(), 0u);
  EXPECT_EQ(Map().getDimensionCount(), 0u);

  std::unique_ptr<MDArrayImp<double>> copy(fromVector.clone());
  const MDArrayImp<double>& copied = *copy;
  EXPECT_EQ(typeid(copied), typeid(Map));
  copy->setElement(1, 7.0);
  EXPECT_TRUE(sameElements(fromVector, Doubles({0, 2, 0, 3})));
  EXPECT_TRUE(sameElements(*copy, Doubles({0, 7, 0, 3})));
  std::unique_ptr<MDArrayImp<double>> fresh(fromVector.createEmpty());
  const MDArrayImp<double>& made = *fresh;
  EXPECT_EQ(typeid(made), typeid(Map));
  EXPECT_EQ(fresh->getDimensionCount(), 0u);

  Doubles out = {9};
  fromVector.toVector(out);
  EXPECT_EQ(out, Doubles({0, 2, 0, 3}));

  // The interface's generic bodies through the map's element access.
  Map square(DimensionSizes(2, 3), 0.0);
  square.setDiagonal(7.0);
  EXPECT_EQ(positionsOf(square), Values({0, 3}));
  EXPECT_EQ(matText(square), "7 0 0\n0 7 0\n");
}

// sum, product, count and maxPosition take the absent positions as 0.0:
// the dense store's answers for the same elements.
TEST(MDArrayImpMapTest, WholeArrayQueriesCountTheAbsentZeros) {
  struct Case {
    const char* name;
    DimensionSizes sizes;
    Doubles values;
    double sum;
    double product;
    Values maxAt;
  };
  // The place of an absent zero decides some answers. In 1e200, 0, 1e200 the product reaches 0
  // before the last factor and stays 0; multiplying the stored entries first would overflow to
  // infinity, and infinity times 0 is NaN. The largest of -1, -2, 0, -3 is the absent 0 at
  // position 2, and a NaN in first place stays the largest, because no later element compares
  // greater than it.
  const Case cases[] = {
      {"one absent", matSizes({1, 3}), {2, 0, 3}, 5, 0, {0, 2}},
      {"all stored", matSizes({3}), {2, 3, 4}, 9, 24, {2}},
      {"none stored", matSizes({2, 2}), {0, 0, 0, 0}, 0, 0, {0, 0}},
      {"negatives before a zero", matSizes({4}), {-1, -2, 0, -3}, -6, 0, {2}},
      {"negatives, zero last", matSizes({3}), {-1, -2, 0}, -3, 0, {2}},
      {"first largest", matSizes({4}), {1, 5, 0, 5}, 11, 0, {1}},
      // 0 x inf is NaN wherever the zero lies.
      {"zero and infinity", matSizes({3}), {kInf, 0, 2}, kInf, kNaN, {0}},
      // The zero comes before the overflow: the dense product stays 0.
      {"zero before overflow", matSizes({3}), {1e200, 0, 1e200}, 2e200, 0, {0}},
      {"NaN first", matSizes({3}), {kNaN, 0, 4}, kNaN, kNaN, {0}},
      {"no elements", matSizes({2, 0}), {}, 0, 1, {0, 0}},
      {"no dimensions", DimensionSizes(), {}, 0, 1, {}},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<Map> map = matMap(c.sizes, c.values);
    const std::unique_ptr<Dense> dense = matArray(c.sizes, c.values);
    EXPECT_TRUE(sameValue(map->sum(), c.sum)) << c.name << ": " << map->sum();
    EXPECT_TRUE(sameValue(map->product(), c.product)) << c.name << ": " << map->product();
    EXPECT_TRUE(sameValue(dense->sum(), c.sum)) << c.name;
    EXPECT_TRUE(sameValue(dense->product(), c.product)) << c.name;
    Indexes at;
    map->maxPosition(at);
    EXPECT_EQ(matValues(at), c.maxAt) << c.name;
    Indexes denseAt;
    dense->maxPosition(denseAt);
    EXPECT_EQ(matValues(at), matValues(denseAt)) << c.name;
    for (double v : {0.0, 2.0, 5.0, -1.0, kInf, kNaN}) {
      EXPECT_EQ(map->count(v), dense->count(v)) << c.name << " count " << v;
    }
  }
  // The counts themselves.
  const std::unique_ptr<Map> map = matMap(matSizes({5}), {1, 0, 1, 2, 0});
  EXPECT_EQ(map->count(1.0), 2u);
  EXPECT_EQ(map->count(0.0), 2u);
  // -0.0 equals 0.0, so it must lead to the absent positions just as 0.0 does.
  EXPECT_EQ(map->count(-0.0), 2u);
  EXPECT_EQ(map->count(7.0), 0u);
}

TEST(MDArrayImpMapTest, PermuteResizeCropFixAndInsert) {
  // permute (1, 0): element (j, i) of the result is element (i, j).
  const std::unique_ptr<Map> m = matMap(matSizes({2, 3}), {1, 0, 0, 4, 5, 0});
  // The entries at (0, 0), (1, 1) and (0, 2) move to (0, 0), (1, 1) and (2, 0) of a 3 x 2 array,
  // positions 0, 1 + 1 * 3 = 4 and 2. The order of the entries changes with it: 5 now precedes 4.
  std::unique_ptr<MDArrayImp<double>> t(m->permute(matDims({1, 0})));
  EXPECT_EQ(matValues(t->getSizes()), Values({3, 2}));
  EXPECT_TRUE(sameElements(*t, Doubles({1, 0, 5, 0, 4, 0})));
  std::unique_ptr<MDArrayImp<double>> same(m->permute(matDims({0, 1})));
  EXPECT_NE(same.get(), m.get());
  EXPECT_TRUE(sameElements(*same, *m));

  struct Case {
    const char* name;
    DimensionSizes sizes;
    Doubles values;
    // The change takes the interface, so the same lambda runs on the map and then on the dense
    // array.
    std::function<void(MDArrayImp<double>&)> change;
    Values newSizes;
    Doubles expected;
  };
  // Resizing with a fill other than 0 has to tell an old zero from a new place: (1, 0) of the 2 x
  // 2 array is absent and stays 0, while the new (2, 0) becomes 7. From 2 x 3 to 3 x 2 the number
  // of elements stays 6, the values keep their positions, not their indexes, and the fill isn't
  // used. In the crop to {1} the dropped dimension is read at index 0, leaving (0, 0) = 1.
  const Case cases[] = {
      {"resize 2x2 to 3x3, fill 7", matSizes({2, 2}), {1, 0, 3, 4},
       [](MDArrayImp<double>& a) { a.resize(matSizes({3, 3}), 7.0); }, {3, 3},
       {1, 0, 7, 3, 4, 7, 7, 7, 7}},
      {"resize 2x2 to 3x3, fill 0", matSizes({2, 2}), {1, 0, 3, 4},
       [](MDArrayImp<double>& a) { a.resize(matSizes({3, 3}), 0.0); }, {3, 3},
       {1, 0, 0, 3, 4, 0, 0, 0, 0}},
      {"resize 2x2 to 2x2x2, fill 9", matSizes({2, 2}), {1, 2, 3, 4},
       [](MDArrayImp<double>& a) { a.resize(matSizes({2, 2, 2}), 9.0); }, {2, 2, 2},
       {1, 2, 3, 4, 9, 9, 9, 9}},
      {"resize 2x3 to 3x2 reshapes", matSizes({2, 3}), {1, 2, 0, 4, 5, 6},
       [](MDArrayImp<double>& a) { a.resize(matSizes({3, 2}), 9.0); }, {3, 2},
       {1, 2, 0, 4, 5, 6}},
      {"resize from no elements", matSizes({0, 2}), {},
       [](MDArrayImp<double>& a) { a.resize(matSizes({1, 2}), 3.0); }, {1, 2}, {3, 3}},
      {"crop 3x3 to 2x2", matSizes({3, 3}), {1, 2, 3, 4, 0, 6, 7, 8, 9},
       [](MDArrayImp<double>& a) { a.crop(matSizes({2, 2})); }, {2, 2}, {1, 2, 4, 0}},
      {"crop 2x3 to 2", matSizes({2, 3}), {1, 2, 3, 4, 5, 6},
       [](MDArrayImp<double>& a) { a.crop(matSizes({1})); }, {1}, {1}},
      {"crop to no dimensions", matSizes({2, 2}), {1, 2, 3, 4},
       [](MDArrayImp<double>& a) { a.crop(DimensionSizes()); }, {}, {}},
      {"fix column 2", matSizes({2, 3}), {1, 2, 3, 4, 5, 6},
       [](MDArrayImp<double>& a) { a.fixDimensions(matDims({1}), matIdx({2})); }, {2}, {5, 6}},
      {"fix row 1", matSizes({2, 3}), {1, 2, 3, 0, 5, 6},
       [](MDArrayImp<double>& a) { a.fixDimensions(matDims({0}), matIdx({1})); }, {3}, {2, 0, 6}},
      {"fix both", matSizes({2, 3}), {1, 2, 3, 4, 5, 6},
       [](MDArrayImp<double>& a) { a.fixDimensions(matDims({0, 1}), matIdx({1, 2})); }, {1},
       {6}},
      {"fix a size-1 dimension", matSizes({2, 1, 2}), {1, 0, 3, 4},
       [](MDArrayImp<double>& a) { a.fixDimensions(matDims({1}), matIdx({0})); }, {2, 2},
       {1, 0, 3, 4}},
      {"fix nothing", matSizes({2}), {1, 2},
       [](MDArrayImp<double>& a) { a.fixDimensions(Dimensions(), Indexes()); }, {2}, {1, 2}},
      {"insert at 1", matSizes({2}), {1, 2},
       [](MDArrayImp<double>& a) { a.insertDimensions(matDims({1}), matSizes({3})); }, {2, 3},
       {1, 2, 1, 2, 1, 2}},
      {"insert at 0", matSizes({2}), {1, 2},
       [](MDArrayImp<double>& a) { a.insertDimensions(matDims({0}), matSizes({3})); }, {3, 2},
       {1, 1, 1, 2, 2, 2}},
      {"insert between", matSizes({2, 2}), {1, 0, 0, 4},
       [](MDArrayImp<double>& a) { a.insertDimensions(matDims({1}), matSizes({2})); },
       {2, 2, 2}, {1, 0, 1, 0, 0, 4, 0, 4}},
      {"insert two", matSizes({2}), {0, 2},
       [](MDArrayImp<double>& a) { a.insertDimensions(matDims({0, 2}), matSizes({2, 2})); },
       {2, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2}},
      {"insert nothing", matSizes({2}), {1, 2},
       [](MDArrayImp<double>& a) { a.insertDimensions(Dimensions(), DimensionSizes()); }, {2},
       {1, 2}},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<Map> map = matMap(c.sizes, c.values);
    c.change(*map);
    EXPECT_EQ(matValues(map->getSizes()), c.newSizes) << c.name;
    EXPECT_TRUE(sameElements(*map, c.expected)) << c.name;
    // A changed shape renumbers the positions, and an entry left under an old number could lie
    // past the new element count. Reads within the array wouldn't show that, so the entries
    // themselves are looked at.
    EXPECT_TRUE(clean(*map)) << c.name;
    const std::unique_ptr<Dense> dense = matArray(c.sizes, c.values);
    c.change(*dense);
    EXPECT_TRUE(sameElements(*map, *dense)) << c.name;
  }
}

TEST(MDArrayImpMapTest, MatrixProducts) {
  // Rows (1, 0, 2) and (0, 3, 0) times (1, 1, 1).
  const Doubles matrix = {1, 0, 0, 3, 2, 0};
  std::unique_ptr<Map> a = matMap(matSizes({2, 3}), matrix);
  a->multiplyMatrix(*matMap(matSizes({3}), {1, 1, 1}));
  EXPECT_EQ(matValues(a->getSizes()), Values({2, 1}));
  EXPECT_TRUE(sameElements(*a, Doubles({3, 3})));

  // A sum that cancels to 0.0 leaves no entry.
  a = matMap(matSizes({2, 3}), matrix);
  // Row (1, 0, 2) gives 1 * 1 + 2 * -0.5 = 0 and row (0, 3, 0) gives 3 * 0 = 0, so both sums end
  // as 0.0 although stored entries took part.
  a->multiplyMatrix(*matMap(matSizes({3}), {1, 0, -0.5}));
  EXPECT_TRUE(sameElements(*a, Doubles({0, 0})));
  EXPECT_TRUE(a->getEntries().empty());

  // Matrix by matrix, on every pairing of the stores.
  const Doubles left = {1, 2, 0, 4};  // rows (1, 0) and (2, 4)
  const Doubles right = {0, 5, 6, 0};
  const Doubles product = {0, 20, 6, 12};
  a = matMap(matSizes({2, 2}), left);
  a->multiplyMatrix(*matMap(matSizes({2, 2}), right));
  EXPECT_TRUE(sameElements(*a, product));
  a = matMap(matSizes({2, 2}), left);
  a->multiplyMatrix(*matArray(matSizes({2, 2}), right));
  EXPECT_TRUE(sameElements(*a, product));
  EXPECT_TRUE(clean(*a));
  std::unique_ptr<Dense> d = matArray(matSizes({2, 2}), left);
  d->multiplyMatrix(*matMap(matSizes({2, 2}), right));
  EXPECT_TRUE(sameElements(*d, product));
  // With itself.
  a = matMap(matSizes({2, 2}), left);
  // The operand is the map being rewritten: 10 = 2 * 1 + 4 * 2 needs the old 2 and 1, so the old
  // entries have to last until the product is complete.
  a->multiplyMatrix(*a);
  EXPECT_TRUE(sameElements(*a, Doubles({1, 10, 0, 16})));
}

TEST(MDArrayImpMapTest, Normalisation) {
  std::unique_ptr<Map> a = matMap(matSizes({2, 2}), {1, 3, 0, 0});
  a->normalizeColumns();
  EXPECT_TRUE(sameElements(*a, Doubles({0.25, 0.75, 0, 0})));
  a = matMap(matSizes({2, 2}), {1, 3, 0, 0});
  a->normalizeAlong(0);
  EXPECT_TRUE(sameElements(*a, Doubles({0.25, 0.75, 0, 0})));
  // Along the rows; a row summing to 0 stays.
  a = matMap(matSizes({2, 2}), {1, 2, 3, -2});
  a->normalizeAlong(1);
  EXPECT_TRUE(sameElements(*a, Doubles({0.25, 2, 0.75, -2})));
  // Along a middle dimension, against the dense store.
  const Doubles values = {1, 0, 2, 3, 0, 0, 4, 5, 6, 0, 7, 1};
  a = matMap(matSizes({2, 3, 2}), values);
  std::unique_ptr<Dense> d = matArray(matSizes({2, 3, 2}), values);
  // The three passes work on the same two arrays, each from the result of the one before, so the
  // order of the dimensions matters to the values. The comparison is exact, which holds only while
  // both stores add a vector's elements in a way that rounds alike.
  for (uint32_t dim : {1u, 2u, 0u}) {
    a->normalizeAlong(dim);
    d->normalizeAlong(dim);
    EXPECT_TRUE(sameElements(*a, *d)) << dim;
    EXPECT_TRUE(clean(*a));
  }
}

TEST(MDArrayImpMapTest, NormalizeAlongADimensionOutOfRangeEndsTheRun) {
  struct Case {
    DimensionSizes sizes;
    uint32_t d;
    std::string message;
  };
  const Case cases[] = {
      {matSizes({2, 2}), 2, "Dim 2 out of range 0..1"},
      {DimensionSizes(), 0, "Dim 0 out of range 0..4294967295"},
  };
  for (const Case& c : cases) {
    // The call is expected to end its process, so it runs in a child, and the parent compares the
    // status and the error text that came back.
    const QELAXChildResult run = qelaxRunInChild([&c] {
      Map a(c.sizes, 1.0);
      a.normalizeAlong(c.d);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error, matReport(c.message, ".\\src\\lib\\mat\\MAT_MDArrayImpMap", 810));
  }
}

TEST(MDArrayImpMapTest, ElementwiseArithmeticOfTwoMaps) {
  struct Case {
    const char* name;
    void (MDArrayImp<double>::*op)(const MDArrayImp<double>&);
    Doubles x;
    Doubles y;
    Doubles expected;
    Values stored;
  };
  typedef MDArrayImp<double> I;
  // The last column lists the positions that must have an entry afterwards. 1 + -1 cancels, so 0
  // is not in the list for add. In divide a zero dividend stays 0.0 whatever the divisor, NaN and
  // 0 included, so only 4 / NaN is stored. In multiply an absent element can't be passed over when
  // the other side holds an infinity: 0 * infinity is NaN and has to be stored.
  const Case cases[] = {
      {"add", &I::add, {1, 0, 0, 2}, {-1, 3, 0, 0}, {0, 3, 0, 2}, {1, 3}},
      {"multiply", &I::multiply, {1, 0, 0, 2}, {-1, 3, 0, 0}, {-1, 0, 0, 0}, {0}},
      {"subtract", &I::subtract, {1, 0, 0, 2}, {1, 3, 0, 0}, {0, -3, 0, 2}, {1, 3}},
      {"divide", &I::divide, {0, 4}, {2, 0}, {0, kInf}, {1}},
      {"divide by NaN", &I::divide, {0, 4, 0}, {kNaN, kNaN, 0}, {0, kNaN, 0}, {1}},
      // Where one side holds NaN or an infinity, the map computes what the
      // dense store computes.
      {"multiply by infinity", &I::multiply, {0, 2, kInf}, {kInf, 0, 0}, {kNaN, 0, kNaN}, {0, 2}},
      {"add infinities", &I::add, {kInf, 1}, {-kInf, 0}, {kNaN, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    const DimensionSizes sizes = matSizes({static_cast<uint32_t>(c.x.size())});
    const std::unique_ptr<Map> map = matMap(sizes, c.x);
    ((*map).*c.op)(*matMap(sizes, c.y));
    EXPECT_TRUE(sameElements(*map, c.expected)) << c.name;
    EXPECT_EQ(positionsOf(*map), c.stored) << c.name;
    // The generic path with a dense operand, and the dense store.
    const std::unique_ptr<Map> mixed = matMap(sizes, c.x);
    ((*mixed).*c.op)(*matArray(sizes, c.y));
    EXPECT_TRUE(sameElements(*mixed, c.expected)) << c.name;
    EXPECT_TRUE(clean(*mixed)) << c.name;
    const std::unique_ptr<Dense> dense = matArray(sizes, c.x);
    ((*dense).*c.op)(*matMap(sizes, c.y));
    EXPECT_TRUE(sameElements(*dense, c.expected)) << c.name;
  }
  // An array with itself.
  std::unique_ptr<Map> a = matMap(matSizes({3}), {1, 0, -2});
  // The operand is the map under change, so its entries are read while the same container is being
  // updated. subtract is the hard case, as each difference is 0 and each entry has to go without
  // upsetting the walk over the rest.
  a->add(*a);
  EXPECT_TRUE(sameElements(*a, Doubles({2, 0, -4})));
  a->subtract(*a);
  EXPECT_TRUE(a->getEntries().empty());
  a = matMap(matSizes({3}), {1, 0, -2});
  a->multiply(*a);
  EXPECT_TRUE(sameElements(*a, Doubles({1, 0, 4})));
  a->divide(*a);
  EXPECT_TRUE(sameElements(*a, Doubles({1, 0, 1})));
}

// The scalar operations visit the stored entries only, unless 0.0 turns
// into something else: then every position is stored.
TEST(MDArrayImpMapTest, ScalarOperationsAndTheirFills) {
  Map a(matSizes({2, 3}), 0.0);
  a.addScalar(0.5);
  EXPECT_EQ(positionsOf(a), Values({0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(sameElements(a, Doubles(6, 0.5)));
  a.multiplyScalar(0.0);
  EXPECT_TRUE(a.getEntries().empty());

  struct Case {
    const char* name;
    std::function<void(MDArrayImp<double>&)> op;
    Doubles x;
    Doubles expected;
    Values stored;
  };
  // What counts is the value that 0.0 itself turns into. divideScalar lacks the zero-dividend rule
  // of divide: 0 / 0 is NaN and the absent places get filled. power(0) makes each 0 a 1, but
  // power(-1) leaves 0 at 0. Adding -2 does two things at once, filling places 0 and 2 with -2 and
  // erasing the stored 2 at place 1. 1e-300 * 1e-300 is too small for a double, becomes 0 and is
  // erased.
  const Case cases[] = {
      {"divide by 0", [](MDArrayImp<double>& m) { m.divideScalar(0.0); }, {0, 2, 0},
       {kNaN, kInf, kNaN}, {0, 1, 2}},
      {"divide by 2", [](MDArrayImp<double>& m) { m.divideScalar(2.0); }, {0, 2, 0}, {0, 1, 0},
       {1}},
      {"divide by NaN", [](MDArrayImp<double>& m) { m.divideScalar(kNaN); }, {0, 2},
       {kNaN, kNaN}, {0, 1}},
      {"add -2 cancels", [](MDArrayImp<double>& m) { m.addScalar(-2.0); }, {0, 2, 0, 3},
       {-2, 0, -2, 1}, {0, 2, 3}},
      {"add 0", [](MDArrayImp<double>& m) { m.addScalar(0.0); }, {0, 2}, {0, 2}, {1}},
      {"multiply by infinity", [](MDArrayImp<double>& m) { m.multiplyScalar(kInf); }, {0, -2},
       {kNaN, -kInf}, {0, 1}},
      {"multiply by NaN", [](MDArrayImp<double>& m) { m.multiplyScalar(kNaN); }, {0, 1},
       {kNaN, kNaN}, {0, 1}},
      {"multiply by 3", [](MDArrayImp<double>& m) { m.multiplyScalar(3.0); }, {0, 1}, {0, 3},
       {1}},
      {"multiply by 1", [](MDArrayImp<double>& m) { m.multiplyScalar(1.0); }, {0, kNaN},
       {0, kNaN}, {1}},
      {"underflow erases", [](MDArrayImp<double>& m) { m.multiplyScalar(1e-300); },
       {1e-300, 1}, {0, 1e-300}, {1}},
      {"power 0", [](MDArrayImp<double>& m) { m.power(0.0); }, {0, 3, 0}, {1, 1, 1}, {0, 1, 2}},
      {"power 2", [](MDArrayImp<double>& m) { m.power(2.0); }, {0, 3, 0}, {0, 9, 0}, {1}},
      {"power 1", [](MDArrayImp<double>& m) { m.power(1.0); }, {0, kNaN}, {0, kNaN}, {1}},
      {"power -1", [](MDArrayImp<double>& m) { m.power(-1.0); }, {0, 4}, {0, 0.25}, {1}},
  };
  for (const Case& c : cases) {
    const DimensionSizes sizes = matSizes({static_cast<uint32_t>(c.x.size())});
    const std::unique_ptr<Map> map = matMap(sizes, c.x);
    c.op(*map);
    EXPECT_TRUE(sameElements(*map, c.expected)) << c.name;
    EXPECT_EQ(positionsOf(*map), c.stored) << c.name;
    const std::unique_ptr<Dense> dense = matArray(sizes, c.x);
    c.op(*dense);
    EXPECT_TRUE(sameElements(*dense, c.expected)) << c.name;
  }

  // Multiplying by 0.0 erases NaN and infinities too; the dense store
  // keeps NaN there.
  const std::unique_ptr<Map> map = matMap(matSizes({3}), {kNaN, kInf, 2});
  map->multiplyScalar(0.0);
  EXPECT_TRUE(map->getEntries().empty());
  const std::unique_ptr<Dense> dense = matArray(matSizes({3}), {kNaN, kInf, 2});
  dense->multiplyScalar(0.0);
  EXPECT_TRUE(sameElements(*dense, Doubles({kNaN, kNaN, 0})));
}

TEST(MDArrayImpMapTest, MultiplyAndDivideAlongDimensions) {
  const Doubles matrix = {1, 2, 0, 4, 5, 0};  // rows (1, 0, 5) and (2, 4, 0)
  struct Case {
    const char* name;
    bool divide;
    Dimensions along;
    DimensionSizes otherSizes;
    Doubles other;
    Doubles expected;
  };
  // In the transposed case the other is 3 x 2: element (1, 1) = 4 meets its (1, 1) at position 1 +
  // 1 * 3 = 4, the value 3, giving 12, and element (0, 2) = 5 meets (2, 0) at position 2, the
  // value 2, giving 10. In the divisions a stored element over an absent one gives infinity, while
  // an absent element stays 0.0 even there: in "divide by absent" (1, 1) becomes infinite and (0,
  // 1) stays 0.
  const Case cases[] = {
      {"columns", false, matDims({1}), matSizes({3}), {1, 10, 100}, {1, 2, 0, 40, 500, 0}},
      {"rows", false, matDims({0}), matSizes({2}), {10, 100}, {10, 200, 0, 400, 50, 0}},
      {"element-wise", false, matDims({0, 1}), matSizes({2, 3}), {1, 0, 3, 1, 2, 2},
       {1, 0, 0, 4, 10, 0}},
      // Element (r, c) meets the other's element (c, r).
      {"transposed", false, matDims({1, 0}), matSizes({3, 2}), {1, 0, 2, 1, 3, 5},
       {1, 2, 0, 12, 10, 0}},
      {"one element", false, matDims({1}), matSizes({1}), {3}, {3, 6, 0, 12, 15, 0}},
      {"absent column", false, matDims({1}), matSizes({3}), {1, 0, 2}, {1, 2, 0, 0, 10, 0}},
      {"divide columns", true, matDims({1}), matSizes({3}), {2, 4, 5}, {0.5, 1, 0, 1, 1, 0}},
      {"divide by absent", true, matDims({1}), matSizes({3}), {1, 0, 2},
       {1, 2, 0, kInf, 2.5, 0}},
      {"divide rows", true, matDims({0}), matSizes({2}), {2, 0}, {0.5, kInf, 0, kInf, 2.5, 0}},
      // One element 0.0: the stored entries become infinite, the absent
      // ones stay 0.0.
      {"divide by one zero", true, matDims({0}), matSizes({1}), {0},
       {kInf, kInf, 0, kInf, kInf, 0}},
  };
  for (const Case& c : cases) {
    for (int kind = 0; kind < 3; ++kind) {
      // Map by map, map by dense (generic path), dense by map.
      std::unique_ptr<MDArrayImp<double>> a;
      std::unique_ptr<MDArrayImp<double>> other;
      if (kind == 2) {
        a = matArray(matSizes({2, 3}), matrix);
      } else {
        a = matMap(matSizes({2, 3}), matrix);
      }
      if (kind == 0) {
        other = matMap(c.otherSizes, c.other);
      } else if (kind == 1) {
        other = matArray(c.otherSizes, c.other);
      } else {
        other = matMap(c.otherSizes, c.other);
      }
      if (c.divide) {
        a->divideAlong(c.along, *other);
      } else {
        a->multiplyAlong(c.along, *other);
      }
      EXPECT_TRUE(sameElements(*a, c.expected)) << c.name << " kind " << kind;
      if (kind < 2) {
        // The cast is valid since kinds 0 and 1 made a with matMap; kind 2 holds a dense array,
        // which has no entries to look at.
        EXPECT_TRUE(clean(static_cast<const Map&>(*a))) << c.name << " kind " << kind;
      }
    }
  }

  // The 2 x 2 map with entries in both columns divided by (4, 0) along the
  // columns: the first column by 4, the second infinite.
  std::unique_ptr<Map> a = matMap(matSizes({2, 2}), {1, 2, 3, -4});
  a->divideAlong(matDims({1}), *matMap(matSizes({2}), {4, 0}));
  EXPECT_TRUE(sameElements(*a, Doubles({0.25, 0.5, kInf, -kInf})));

  // One infinite element: every position, absent ones included, meets it.
  a = matMap(matSizes({3}), {0, 2, 0});
  a->multiplyAlong(matDims({0}), *matMap(matSizes({1}), {kInf}));
  EXPECT_TRUE(sameElements(*a, Doubles({kNaN, kInf, kNaN})));
  EXPECT_EQ(positionsOf(*a), Values({0, 1, 2}));

  // A list that is neither leading, trailing nor complete: (0, 2) of a
  // 2 x 2 x 2 array, against the dense store.
  const Doubles cube = {1, 0, 3, 4, 0, 6, 7, 0};
  const Doubles factors = {2, 0, 5, 10};
  a = matMap(matSizes({2, 2, 2}), cube);
  // Factor (i, k) applies to both elements (i, 0, k) and (i, 1, k). Position 5, (1, 0, 1), holds 6
  // and meets factor (1, 1) = 10; position 3, (1, 1, 0), holds 4 and meets the absent factor (1,
  // 0), so its entry goes.
  a->multiplyAlong(matDims({0, 2}), *matMap(matSizes({2, 2}), factors));
  std::unique_ptr<Dense> d = matArray(matSizes({2, 2, 2}), cube);
  d->multiplyAlong(matDims({0, 2}), *matArray(matSizes({2, 2}), factors));
  EXPECT_TRUE(sameElements(*a, *d));
  EXPECT_TRUE(sameElements(*a, Doubles({2, 0, 6, 0, 0, 60, 35, 0})));

  // No dimensions listed: two maps change nothing; the generic path of a
  // mixed pair has no such case and meets the other's elements cyclically.
  a = matMap(matSizes({2, 3}), matrix);
  a->multiplyAlong(Dimensions(), *matMap(matSizes({2}), {5, 5}));
  EXPECT_TRUE(sameElements(*a, matrix));
  // The two factors alternate by position, 5 for even positions and -1 for odd ones, so the 2 at
  // position 1 becomes -2 and the 5 at position 4 becomes 25.
  a->multiplyAlong(Dimensions(), *matArray(matSizes({2}), {5, -1}));
  EXPECT_TRUE(sameElements(*a, Doubles({5, -2, 0, -4, 25, 0})));

  // With itself along every dimension.
  a = matMap(matSizes({2}), {3, 0});
  a->multiplyAlong(matDims({0}), *a);
  EXPECT_TRUE(sameElements(*a, Doubles({9, 0})));

  // No elements on either side: nothing happens.
  a = matMap(matSizes({2}), {3, 0});
  a->multiplyAlong(matDims({0}), Map());
  EXPECT_TRUE(sameElements(*a, Doubles({3, 0})));
}

TEST(MDArrayImpMapTest, ReductionsTakeTheAbsentZerosOnce) {
  struct Case {
    const char* name;
    void (MDArrayImp<double>::*reduce)(const Dimensions&);
    DimensionSizes sizes;
    Doubles values;
    Dimensions along;
    Values newSizes;
    Doubles expected;
    Values stored;
  };
  typedef MDArrayImp<double> I;
  // A group can have fewer entries than elements, and the gap counts as 0.0: the largest of -3 and
  // an absent element is 0, which then isn't stored, whereas the full column (-3, -1) gives -1.
  // Where the zero lies matters as well: in 0, NaN, 5 the NaN doesn't replace the 0 and 5 does,
  // while in NaN, 0, 5 the first NaN stays. The product over no elements is 1 and has to be
  // stored, unlike the sum's 0.
  const Case cases[] = {
      {"sum [0]", &I::sumAlong, matSizes({2, 3}), {1, 2, 0, 4, 5, 6}, matDims({0}), {3},
       {3, 4, 11}, {0, 1, 2}},
      {"sum [1]", &I::sumAlong, matSizes({2, 3}), {1, 2, 0, 4, 5, 6}, matDims({1}), {2},
       {6, 12}, {0, 1}},
      {"sum cancels", &I::sumAlong, matSizes({2, 2}), {1, -1, 2, 0}, matDims({0}), {2}, {0, 2},
       {1}},
      // Column 0 holds (1, 2), column 1 one entry 5.
      {"product [0]", &I::productAlong, matSizes({2, 2}), {1, 2, 5, 0}, matDims({0}), {2},
       {2, 0}, {0}},
      {"max with an absent zero", &I::maxAlong, matSizes({2, 1}), {-3, 0}, matDims({0}), {1},
       {0}, {}},
      {"min with an absent zero", &I::minAlong, matSizes({2, 1}), {-3, 0}, matDims({0}), {1},
       {-3}, {0}},
      {"max of a full group", &I::maxAlong, matSizes({2, 2}), {-3, -1, 0, 0}, matDims({0}),
       {2}, {-1, 0}, {0}},
      {"none listed", &I::sumAlong, matSizes({2, 2}), {1, 0, 3, 4}, Dimensions(), {2, 2},
       {1, 0, 3, 4}, {0, 2, 3}},
      // Every dimension: the true value.
      {"sum of all", &I::sumAlong, matSizes({2, 3}), {1, 2, 0, 4, 5, 6}, matDims({0, 1}), {1},
       {18}, {0}},
      {"product of all, one absent", &I::productAlong, matSizes({2, 2}), {1, 2, 0, 4},
       matDims({0, 1}), {1}, {0}, {}},
      {"product of all stored", &I::productAlong, matSizes({2, 2}), {1, 2, 3, 4},
       matDims({0, 1}), {1}, {24}, {0}},
      {"max of all negatives", &I::maxAlong, matSizes({3}), {-1, -2, -3}, matDims({0}), {1},
       {-1}, {0}},
      {"max of all, absent zero", &I::maxAlong, matSizes({3}), {-1, 0, -3}, matDims({0}), {1},
       {0}, {}},
      {"min of all", &I::minAlong, matSizes({3}), {1, 0, 3}, matDims({0}), {1}, {0}, {}},
      // A walked list: the middle dimension of 2 x 2 x 2.
      {"sum [1] of a cube", &I::sumAlong, matSizes({2, 2, 2}), {1, 0, 3, 4, 0, 0, 7, 8},
       matDims({1}), {2, 2}, {4, 4, 7, 8}, {0, 1, 2, 3}},
      {"product [1] of a cube", &I::productAlong, matSizes({2, 2, 2}), {1, 0, 3, 4, 2, 2, 7, 8},
       matDims({1}), {2, 2}, {3, 0, 14, 16}, {0, 2, 3}},
      {"max [0, 2] of a cube", &I::maxAlong, matSizes({2, 2, 2}), {-1, -2, -3, -4, -5, 0, -7, -8},
       matDims({0, 2}), {2}, {0, -3}, {1}},
      {"min [1, 2] of a cube", &I::minAlong, matSizes({2, 2, 2}), {1, 2, 3, 4, 5, 6, 7, 0},
       matDims({1, 2}), {2}, {1, 0}, {0}},
      // The absent zero is folded in where it lies, as in the dense fold.
      {"zero before overflow", &I::productAlong, matSizes({3, 1}), {1e200, 0, 1e200},
       matDims({0}), {1}, {0}, {}},
      {"zero before NaN", &I::maxAlong, matSizes({1, 3}), {0, kNaN, 5}, matDims({1}), {1}, {5},
       {0}},
      {"NaN before zero", &I::maxAlong, matSizes({1, 3}), {kNaN, 0, 5}, matDims({1}), {1},
       {kNaN}, {0}},
      {"NaN in a walked group", &I::minAlong, matSizes({2, 3}), {0, 1, kNaN, -1, -5, 2},
       matDims({1}), {2}, {-5, -1}, {0, 1}},
      // A reduced dimension of size 0: the start value (NaN without one).
      {"sum over nothing", &I::sumAlong, matSizes({0, 2}), {}, matDims({0}), {2}, {0, 0}, {}},
      {"product over nothing", &I::productAlong, matSizes({0, 2}), {}, matDims({0}), {2},
       {1, 1}, {0, 1}},
      {"max over nothing", &I::maxAlong, matSizes({0, 2}), {}, matDims({0}), {2},
       {kNaN, kNaN}, {0, 1}},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<Map> map = matMap(c.sizes, c.values);
    ((*map).*c.reduce)(c.along);
    EXPECT_EQ(matValues(map->getSizes()), c.newSizes) << c.name;
    EXPECT_TRUE(sameElements(*map, c.expected)) << c.name;
    EXPECT_EQ(positionsOf(*map), c.stored) << c.name;
    const std::unique_ptr<Dense> dense = matArray(c.sizes, c.values);
    ((*dense).*c.reduce)(c.along);
    EXPECT_TRUE(sameElements(*map, *dense)) << c.name;
  }
}

TEST(MDArrayImpMapTest, SavedInTheSparseForm) {
  // The sizes [3], the flag, the count 1, then position 1 and 5.0.
  const std::unique_ptr<Map> map = matMap(matSizes({3}), {0, 5, 0});
  const std::string bytes = matSaved(MDArray<double>(map->clone()));
  // By bytes: 1 for the sparse store, 4 for the dimension count 1, 4 for the size 3, 1 for the
  // flag, 4 for the entry count, 4 for the position and 8 for the double, 26 in all, with the high
  // byte first. The length has to be passed because the text has zero bytes and would otherwise
  // end at the first of them.
  EXPECT_EQ(bytes, std::string("\1"
                               "\0\0\0\1\0\0\0\3"
                               "\1"
                               "\0\0\0\1"
                               "\0\0\0\1"
                               "\x40\x14\0\0\0\0\0\0",
                               26));
  // Without dimensions: the count 0, the flag and a count 0.
  EXPECT_EQ(matSaved(MDArray<double>(new Map())), std::string("\1\0\0\0\0\1\0\0\0\0", 10));
  EXPECT_EQ(matSaved(MDArray<double>(false, DimensionSizes(), 0.0)),
            std::string("\0\0\0\0\0\0", 6));

  // The map writes what the interface's generic body writes, NaN included.
  const std::unique_ptr<Map> mixed =
      matMap(matSizes({2, 3}), {0, kNaN, -2.5, 0, kInf, 1e-300});
  const std::string own = matSaved(*mixed);
  // The qualified name MDArrayImp<double>::save switches virtual dispatch off, so the interface's
  // body runs on the map; a plain save call would run the map's own body and compare it with
  // itself.
  const std::string generic =
      matBytes([&mixed](BinaryStreamWriter& w) { mixed->MDArrayImp<double>::save(w); });
  EXPECT_EQ(own, generic);
  // Four bytes for the dimension count, eight for two sizes, one for the flag, four for the entry
  // count, then four entries of a 4-byte position and an 8-byte double: 65. The two zeros aren't
  // written.
  EXPECT_EQ(own.size(), 4u + 8u + 1u + 4u + 4u * 12u);

  // A position set past the element count is kept as a key but not saved.
  Map outside(matSizes({2}), 0.0);
  outside.setElement(1, 3.0);
  // setElement doesn't hold the position against the element count. Position 9 lies outside, so
  // count sees one zero, at position 0, and the sum leaves the 4 out; code that derives counts
  // from the number of entries has to allow for such keys.
  outside.setElement(9, 4.0);
  EXPECT_EQ(outside.getEntries().size(), 2u);
  EXPECT_EQ(outside.count(0.0), 1u);
  EXPECT_EQ(outside.sum(), 3.0);
  EXPECT_EQ(matSaved(outside), matSaved(*matMap(matSizes({2}), {0, 3})));
}

// ---------------------------------------------------------------------------
// Dense and map stores give the same elements for every operation where
// both are defined: finite values (the map treats an absent element as a
// structural zero, so 0 x infinity differs on purpose) and small integers
// and halves, so that sums in different groupings are exact.
// ---------------------------------------------------------------------------

class StorePair {
 public:
  // Both arrays come from one list, so they start equal. The operations change them in place, so a
  // test block makes a new pair unless it means to go on from the last result.
  StorePair(const DimensionSizes& sizes, const Doubles& values)
      : dense(matArray(sizes, values)), map(matMap(sizes, values)) {}
  std::unique_ptr<Dense> dense;
  std::unique_ptr<Map> map;
};

// Draws the shapes, values and lists of the seeded test from one random engine. Each draw moves
// the engine on, so an added, removed or reordered call changes the cases of the later trials.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random(seed) {}

  // The bounds of the distribution are inclusive, hence n - 1. n must be at least 1: for 0 the
  // unsigned subtraction would wrap and the result could be any 32-bit number.
  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); }

  double value() {
    // Four of the twelve values are 0, so about one element in three is absent in the map, and the
    // opposite signs let sums cancel. The values are multiples of a quarter, exact in binary,
    // which is what permits an exact comparison of sums.
    static const double kValues[] = {0, 0, 0, 0, 1, -1, 2, -2, 3, 0.5, -0.25, 4};
    return kValues[below(sizeof(kValues) / sizeof(kValues[0]))];
  }

  DimensionSizes sizes(uint32_t minDims) {
    DimensionSizes s;
    // This gives minDims to 3 dimensions, since below(4 - minDims) ends at 3 - minDims; minDims
    // must therefore be less than 4. Each size is 1 to 3, so an array has at most 27 elements and
    // no dimension of size 0.
    const uint32_t dims = minDims + below(4 - minDims);
    for (uint32_t d = 0; d < dims; ++d) s.pushBack(1 + below(3));
    return s;
  }

  Doubles values(uint32_t n) {
    Doubles v(n);
    for (double& x : v) x = value();
    return v;
  }

  // An ascending list of some of the dimensions.
  Dimensions ascending(uint32_t dims) {
    Dimensions list;
    for (uint32_t d = 0; d < dims; ++d) {
      if (below(2) == 1) list.pushBack(d);
    }
    return list;
  }

  // Some of the dimensions in any order.
  Dimensions shuffled(uint32_t dims) {
    Dimensions list = ascending(dims);
    // The list goes through a std::vector, which gives std::shuffle its random access iterators,
    // and is then written back; as a reordered ascending list it has no dimension twice.
    std::vector<uint32_t> v(list.getData(), list.getData() + list.getSize());
    std::shuffle(v.begin(), v.end(), random);
    list.assign(v.data(), static_cast<uint32_t>(v.size()));
    return list;
  }

  std::mt19937 random;
};

TEST(MDArrayImpMapTest, DenseAndMapStoresAgreeOnSeededArrays) {
  // A fixed seed repeats the same 400 trials on each run with one standard library. The C++
  // standard doesn't fix the algorithms of the distribution and of std::shuffle, so another
  // library may draw other cases from the same seed.
  Generator gen(20240527);
  typedef MDArrayImp<double> I;
  for (int trial = 0; trial < 400; ++trial) {
    const DimensionSizes sizes = gen.sizes(1);
    const uint32_t dims = sizes.getSize();
    const Doubles values = gen.values(sizes.total());
    std::ostringstream name;
    name << "trial " << trial << " sizes " << matText(sizes);

    // Whole-array queries.
    {
      StorePair s(sizes, values);
      EXPECT_EQ(s.map->sum(), s.dense->sum()) << name.str();
      EXPECT_EQ(s.map->product(), s.dense->product()) << name.str();
      for (double v : {0.0, 1.0, -2.0}) EXPECT_EQ(s.map->count(v), s.dense->count(v));
      Indexes a;
      Indexes b;
      s.map->maxPosition(a);
      s.dense->maxPosition(b);
      EXPECT_EQ(a, b) << name.str();
      Doubles va;
      Doubles vb;
      s.map->toVector(va);
      s.dense->toVector(vb);
      EXPECT_EQ(va, vb) << name.str();
      EXPECT_EQ(matText(*s.map), matText(*s.dense)) << name.str();
    }

    // Arithmetic with an array of the same shape, for each pairing: both
    // operands of the store's own kind, and the map with a dense operand.
    void (I::*const binary[])(const I&) = {&I::add, &I::subtract, &I::multiply, &I::divide};
    for (auto op : binary) {
      // New operands for each operation, held in one list so that the dense, map and mixed runs
      // get equal ones. Zeros in it lead divide to x / 0 and 0 / 0.
      const Doubles others = gen.values(sizes.total());
      StorePair s(sizes, values);
      ((*s.dense).*op)(*matArray(sizes, others));
      ((*s.map).*op)(*matMap(sizes, others));
      EXPECT_TRUE(sameElements(*s.map, *s.dense)) << name.str();
      EXPECT_TRUE(clean(*s.map)) << name.str();
      const std::unique_ptr<Map> mixed = matMap(sizes, values);
      ((*mixed).*op)(*matArray(sizes, others));
      EXPECT_TRUE(sameElements(*mixed, *s.dense)) << name.str();
    }

    // Scalars (0.0 and 1.0 included) and powers.
    const double scalars[] = {0.0, 1.0, -2.0, 0.5, gen.value()};
    for (double c : scalars) {
      const std::function<void(I&)> ops[] = {
          [c](I& a) { a.addScalar(c); },    [c](I& a) { a.multiplyScalar(c); },
          [c](I& a) { a.divideScalar(c); }, [c](I& a) { a.power(c); },
          [c](I& a) { a.setDiagonal(c); },
      };
      for (const auto& op : ops) {
        StorePair s(sizes, values);
        op(*s.dense);
        op(*s.map);
        EXPECT_TRUE(sameElements(*s.map, *s.dense)) << name.str() << " scalar " << c;
        EXPECT_TRUE(clean(*s.map));
      }
    }

    // Along dimensions, in any order, other shaped by the listed sizes.
    for (int k = 0; k < 3; ++k) {
      const Dimensions along = gen.shuffled(dims);
      DimensionSizes otherSizes;
      // Dimension i of the operand has the size of dimension along[i]: for sizes 2 x 3 and the
      // list (1, 0) it is 3 x 2.
      for (uint32_t i = 0; i < along.getSize(); ++i) otherSizes.pushBack(sizes[along[i]]);
      if (otherSizes.empty()) otherSizes.pushBack(1 + gen.below(2));
      const Doubles others = gen.values(otherSizes.total());
      for (bool divide : {false, true}) {
        StorePair s(sizes, values);
        const std::unique_ptr<Dense> od = matArray(otherSizes, others);
        const std::unique_ptr<Map> om = matMap(otherSizes, others);
        if (divide) {
          s.dense->divideAlong(along, *od);
          s.map->divideAlong(along, *om);
        } else {
          s.dense->multiplyAlong(along, *od);
          s.map->multiplyAlong(along, *om);
        }
        EXPECT_TRUE(sameElements(*s.map, *s.dense))
            << name.str() << " along " << matText(along) << (divide ? " divide" : " multiply");
        EXPECT_TRUE(clean(*s.map));
      }
    }

    // Reductions over ascending lists.
    void (I::*const reductions[])(const Dimensions&) = {&I::sumAlong, &I::productAlong,
                                                        &I::maxAlong, &I::minAlong};
    for (auto reduce : reductions) {
      const Dimensions along = gen.ascending(dims);
      StorePair s(sizes, values);
      ((*s.dense).*reduce)(along);
      ((*s.map).*reduce)(along);
      EXPECT_TRUE(sameElements(*s.map, *s.dense)) << name.str() << " along " << matText(along);
      EXPECT_TRUE(clean(*s.map));
    }

    // Shape changes.
    {
      std::vector<uint32_t> order(dims);
      for (uint32_t d = 0; d < dims; ++d) order[d] = d;
      std::shuffle(order.begin(), order.end(), gen.random);
      Dimensions permutation;
      permutation.assign(order.data(), dims);
      StorePair s(sizes, values);
      std::unique_ptr<I> pd(s.dense->permute(permutation));
      std::unique_ptr<I> pm(s.map->permute(permutation));
      EXPECT_TRUE(sameElements(*pm, *pd)) << name.str() << " permute " << matText(permutation);

      const uint32_t d = gen.below(dims);
      // permute returned new arrays and left the pair as it was, so normalising starts from the
      // drawn values. Sums of these values are exact, so both stores divide by the same number
      // whatever order they add in.
      s.dense->normalizeAlong(d);
      s.map->normalizeAlong(d);
      EXPECT_TRUE(sameElements(*s.map, *s.dense)) << name.str() << " normalize " << d;
      EXPECT_TRUE(clean(*s.map));
    }
    {
      DimensionSizes grown;
      // Each size grows by 0 or 1, so a resize to the old shape can occur as well. The crop below
      // starts from the grown arrays, whose fill may have stored entries at the new places.
      for (uint32_t d = 0; d < dims; ++d) grown.pushBack(sizes[d] + gen.below(2));
      const double fill = gen.value();
      StorePair s(sizes, values);
      s.dense->resize(grown, fill);
      s.map->resize(grown, fill);
      EXPECT_TRUE(sameElements(*s.map, *s.dense)) << name.str() << " resize " << matText(grown);
      DimensionSizes cropped;
      // The condition tosses a coin on each check. Before the last dimension d + 1 is still less
      // than the count, so the loop goes on either way; at the last one the coin decides. cropped
      // thus has as many dimensions as grown or one fewer, and for a one-dimensional array it can
      // be empty. Each size lies between 1 and the grown one, so the crop doesn't ask for more
      // than is there.
      for (uint32_t d = 0; d + gen.below(2) < grown.getSize(); ++d) {
        cropped.pushBack(1 + gen.below(grown[d]));
      }
      s.dense->crop(cropped);
      s.map->crop(cropped);
      EXPECT_TRUE(sameElements(*s.map, *s.dense)) << name.str() << " crop " << matText(cropped);
      EXPECT_TRUE(clean(*s.map));
    }
    {
      const Dimensions fixed = gen.ascending(dims);
      Indexes at;
      for (uint32_t i = 0; i < fixed.getSize(); ++i) at.pushBack(gen.below(sizes[fixed[i]]));
      StorePair s(sizes, values);
      s.dense->fixDimensions(fixed, at);
      s.map->fixDimensions(fixed, at);
      EXPECT_TRUE(sameElements(*s.map, *s.dense)) << name.str() << " fix " << matText(fixed);

      Dimensions positions;
      DimensionSizes added;
      const uint32_t count = 1 + gen.below(2);
      // The step of 1 or 2 keeps the positions ascending. They count in the new shape, so entry j
      // may be at most the present count plus j, and larger ones are cut down: with one dimension,
      // a start of 1 and a step of 2 the second position 3 becomes 1 + 1 = 2, giving (1, 2). A cut
      // position still exceeds the one before, whose limit was one lower.
      for (uint32_t j = 0, p = gen.below(2); j < count; ++j, p += 1 + gen.below(2)) {
        if (p > s.map->getDimensionCount() + j) p = s.map->getDimensionCount() + j;
        positions.pushBack(p);
        added.pushBack(1 + gen.below(3));
      }
      s.dense->insertDimensions(positions, added);
      s.map->insertDimensions(positions, added);
      EXPECT_TRUE(sameElements(*s.map, *s.dense))
          << name.str() << " insert " << matText(positions) << " " << matText(added);
      EXPECT_TRUE(clean(*s.map));
    }

    // Matrix products of a matrix (or column) by a matrix or column.
    {
      const uint32_t rows = 1 + gen.below(3);
      const uint32_t inner = 1 + gen.below(3);
      const uint32_t columns = 1 + gen.below(3);
      // && tosses the coin only for a width of 1. Then the left operand is either a
      // one-dimensional array of rows elements or a rows x 1 matrix, and both must act as the same
      // column.
      const DimensionSizes left = inner == 1 && gen.below(2) == 0 ? matSizes({rows})
                                                                  : DimensionSizes(rows, inner);
      const DimensionSizes right =
          columns == 1 && gen.below(2) == 0 ? matSizes({inner}) : DimensionSizes(inner, columns);
      const Doubles a = gen.values(left.total());
      const Doubles b = gen.values(right.total());
      std::unique_ptr<Dense> dd = matArray(left, a);
      dd->multiplyMatrix(*matArray(right, b));
      std::unique_ptr<Map> mm = matMap(left, a);
      mm->multiplyMatrix(*matMap(right, b));
      EXPECT_TRUE(sameElements(*mm, *dd)) << name.str() << " product";
      EXPECT_TRUE(clean(*mm));
      std::unique_ptr<Map> md = matMap(left, a);
      md->multiplyMatrix(*matArray(right, b));
      EXPECT_TRUE(sameElements(*md, *dd)) << name.str() << " product with dense";
      std::unique_ptr<Dense> dm = matArray(left, a);
      dm->multiplyMatrix(*matMap(right, b));
      EXPECT_TRUE(sameElements(*dm, *dd)) << name.str() << " dense with map";
    }

    // The byte form: the same shape and elements, each in its own body.
    {
      StorePair s(sizes, values);
      const std::string generic =
          matBytes([&s](BinaryStreamWriter& w) { s.map->MDArrayImp<double>::save(w); });
      EXPECT_EQ(matSaved(*s.map), generic) << name.str();
    }
  }
}

}  // namespace
