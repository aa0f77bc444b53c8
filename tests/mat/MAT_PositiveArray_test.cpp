// Index vectors: printing, growth, the odometer step, merging, removing,
// selecting, ranges, comparisons, the cached product of DimensionSizes,
// the byte form and the refusal of element counts past 32-bit positions.
#include "MAT_PositiveArray.h"

#include <gtest/gtest.h>

#include <sstream>
#include <typeinfo>

#include "MAT_testkit.h"
#include "qelax_childrun.h"

namespace {

typedef std::vector<uint32_t> Values;

TEST(PositiveArrayTest, Printing) {
  EXPECT_EQ(matText(PositiveArray()), "[ ]");
  EXPECT_EQ(matText(matVec<PositiveArray>({7})), "[ 7 ]");
  EXPECT_EQ(matText(matSizes({3, 4})), "[ 3, 4 ]");
  EXPECT_EQ(matText(matIdx({4294967295u, 0})), "[ 4294967295, 0 ]");
}

TEST(PositiveArrayTest, CapacitiesDoubleOrGrowExactlyAndNeverShrink) {
  PositiveArray v;
  EXPECT_EQ(v.getCapacity(), 0u);
  EXPECT_EQ(v.getData(), nullptr);
  std::vector<uint32_t> capacities;
  for (uint32_t i = 0; i < 5; ++i) {
    v.pushBack(i);
    capacities.push_back(v.getCapacity());
  }
  // The capacity doubles only when the vector is full: 1, 2, 4, still 4 for the fourth value, then
  // 8 for the fifth.
  EXPECT_EQ(capacities, Values({1, 2, 4, 4, 8}));

  // Two arguments are two values, 1 and 2, not a count and a fill value.
  PositiveArray two(1, 2);
  EXPECT_EQ(two.getCapacity(), 2u);
  two.append(matVec<PositiveArray>({3, 4, 5}));
  // Appending a vector grows to exactly what is needed, 2 + 3 = 5, where doubling would have given
  // 8.
  EXPECT_EQ(two.getCapacity(), 5u);
  EXPECT_EQ(matValues(two), Values({1, 2, 3, 4, 5}));
  two.append(PositiveArray());
  EXPECT_EQ(two.getCapacity(), 5u);
  two.append(two);  // appending itself doubles the values
  EXPECT_EQ(matValues(two), Values({1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
  // The buffer was full with 5 values, so it had to grow while the argument was the vector itself;
  // its values must still be read correctly.
  EXPECT_EQ(two.getCapacity(), 10u);

  two.clear();
  EXPECT_TRUE(two.empty());
  EXPECT_EQ(two.getCapacity(), 10u);
  // The second argument fills only the positions that are added; after clear() that is all three.
  two.resize(3, 9);
  EXPECT_EQ(matValues(two), Values({9, 9, 9}));
  EXPECT_EQ(two.getCapacity(), 10u);
  two.resize(12, 1);
  EXPECT_EQ(two.getCapacity(), 12u);
  // popBack() returns the number of values left, here 11 of 12, and the buffer keeps its size.
  EXPECT_EQ(two.popBack(), 11u);

  // The copy has the capacity, an assignment only the values.
  PositiveArray copy(two);
  EXPECT_EQ(copy.getCapacity(), 12u);
  PositiveArray assigned;
  assigned = two;
  EXPECT_EQ(assigned.getCapacity(), 11u);
  EXPECT_EQ(assigned, two);
  const PositiveArray& same = assigned;
  // Self-assignment must not lose the values.
  assigned = same;
  EXPECT_EQ(assigned, two);
  PositiveArray empty;
  // On an empty vector popBack() does nothing and returns 0, with no wrap below zero.
  EXPECT_EQ(empty.popBack(), 0u);
}

TEST(PositiveArrayTest, IncrementIsAnOdometerFirstPositionFastest) {
  struct Case {
    Values start;
    Values after;
    uint32_t returned;
  };
  const Values limits = {2, 3};
  // The result is the number of positions that wrapped to 0. In the second case 1 becomes 2,
  // reaches the limit 2, is set to 0 and carries into the next position, so 1 is returned. When
  // every position wraps, the result equals the vector's length.
  const Case cases[] = {
      {{0, 2}, {1, 2}, 0},
      {{1, 0}, {0, 1}, 1},
      {{1, 2}, {0, 0}, 2},
  };
  for (const Case& c : cases) {
    PositiveArray v;
    v.assign(c.start.data(), 2);
    PositiveArray l;
    l.assign(limits.data(), 2);
    EXPECT_EQ(v.increment(l), c.returned);
    EXPECT_EQ(matValues(v), c.after);
  }
  // Six steps visit every position of [2, 3] in linear order.
  PositiveArray v(0, 0);
  const PositiveArray l(2, 3);
  std::vector<Values> seen;
  for (int i = 0; i < 6; ++i) {
    seen.push_back(matValues(v));
    v.increment(l);
  }
  EXPECT_EQ(seen, std::vector<Values>({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}));
  // The sixth step carries out of the last position, so the walk ends where it began. A loop can
  // tell the end by the returned count.
  EXPECT_EQ(matValues(v), Values({0, 0}));
}

TEST(PositiveArrayTest, InsertRemoveSelectAndRanges) {
  const uint32_t a = 10, b = 11, c = 12, d = 13, e = 14, x = 20, y = 21;
  PositiveArray v = matVec<PositiveArray>({a, b, c});
  // The positions are those in the finished vector: x ends up at 0 and y at 3. Counted in the old
  // vector, 3 would have put y after c.
  v.insertAt(matVec<PositiveArray>({x, y}), matVec<PositiveArray>({0, 3}));
  EXPECT_EQ(matValues(v), Values({x, a, b, y, c}));
  EXPECT_EQ(v.getCapacity(), 5u);
  // Positions past the old values append.
  v = matVec<PositiveArray>({a});
  v.insertAt(matVec<PositiveArray>({x, y}), matVec<PositiveArray>({2, 7}));
  EXPECT_EQ(matValues(v), Values({a, x, y}));
  // With no values to insert, the position given is ignored.
  v.insertAt(PositiveArray(), matVec<PositiveArray>({0}));
  EXPECT_EQ(matValues(v), Values({a, x, y}));

  v = matVec<PositiveArray>({a, b, c, d, e});
  // All positions refer to the vector before the call. Removing one after the other would shift
  // the rest and drop e instead of d.
  v.removePositions(matVec<PositiveArray>({1, 3}));
  EXPECT_EQ(matValues(v), Values({a, c, e}));
  v.removePositions(PositiveArray());
  EXPECT_EQ(matValues(v), Values({a, c, e}));
  v = matVec<PositiveArray>({a, b, c, d});
  // Both ends belong to the range, so positions 1 and 2 go.
  v.removeRange(1, 2);
  EXPECT_EQ(matValues(v), Values({a, d}));

  v = matVec<PositiveArray>({a, b, c});
  // The order of the positions decides the order of the result, so a selection can also permute.
  v.select(matVec<PositiveArray>({2, 0}));
  EXPECT_EQ(matValues(v), Values({c, a}));
  EXPECT_EQ(v.getCapacity(), 5u);  // kept from the vector assigned over

  v.setRange(2, 4);
  EXPECT_EQ(matValues(v), Values({2, 3, 4}));
  EXPECT_TRUE(v.isRange(2, 4));
  EXPECT_FALSE(v.isRange(2, 5));
  EXPECT_EQ(v.rangePrefixLength(2), 3u);
  // A first value above the last gives an empty range instead of counting down.
  v.setRange(3, 2);
  EXPECT_TRUE(v.empty());

  v = matVec<PositiveArray>({0, 1, 3, 2});
  // The values are compared with 0, 1, 2 and so on; the third is 3, not 2, so the prefix has
  // length 2. Starting from 1, the very first value already differs.
  EXPECT_EQ(v.rangePrefixLength(0), 2u);
  EXPECT_EQ(v.rangePrefixLength(1), 0u);
  // fill() changes the values, not the size, and returns the size.
  EXPECT_EQ(v.fill(6), 4u);
  EXPECT_EQ(matValues(v), Values({6, 6, 6, 6}));
}

TEST(PositiveArrayTest, ComparisonsAndQueries) {
  // Vectors of different lengths are unequal even when one begins with the other.
  EXPECT_FALSE(matVec<PositiveArray>({1, 2}) == matVec<PositiveArray>({1, 2, 0}));
  EXPECT_TRUE(matVec<PositiveArray>({1, 2}) != matVec<PositiveArray>({1, 2, 0}));
  EXPECT_TRUE(matIdx({1, 2}) == matIdx({1, 2}));
  // The result is the difference at the deciding position, 1 - 3 = -2. In the next line the last
  // positions are equal, so the first decides: 5 - 2 = 3.
  EXPECT_EQ(matIdx({5, 1}).compare(matIdx({2, 3})), -2);  // the last position decides
  EXPECT_EQ(matIdx({5, 3}).compare(matIdx({2, 3})), 3);
  EXPECT_EQ(matIdx({5, 3}).compare(matIdx({5, 3})), 0);
  // The product runs over the shorter length, 4 + 10 + 18 = 32, and the extra 7 is left out.
  EXPECT_EQ(matIdx({1, 2, 3}).dot(matIdx({4, 5, 6, 7})), 32u);
  EXPECT_EQ(matIdx({4, 9, 2}).maxValue(), 9u);
  EXPECT_EQ(matIdx({4, 9, 2}).minValue(), 2u);
  EXPECT_EQ(Indexes().maxValue(), 0u);
  EXPECT_EQ(Indexes().minValue(), 0u);
  EXPECT_TRUE(matIdx({1, 2}).allBelow(matSizes({2, 3})));
  // Each value must be strictly less than its limit, so 3 against 3 fails.
  EXPECT_FALSE(matIdx({1, 3}).allBelow(matSizes({2, 3})));
  EXPECT_TRUE(Indexes().allBelow(Indexes()));
  // Value i on the left is compared with the other vector's value at the i-th given position: 7
  // with position 2 and 5 with position 0. With the positions exchanged, 7 meets 5 and the test
  // fails.
  EXPECT_TRUE(matIdx({7, 5}).equalsThrough(matIdx({5, 0, 7}), matDims({2, 0})));
  EXPECT_FALSE(matIdx({7, 5}).equalsThrough(matIdx({5, 0, 7}), matDims({0, 2})));
  Indexes s = matIdx({3, 1, 2});
  s.sort();
  EXPECT_EQ(matValues(s), Values({1, 2, 3}));
  PositiveArray p = matVec<PositiveArray>({1});
  PositiveArray q = matVec<PositiveArray>({2, 3});
  p.swap(q);
  EXPECT_EQ(matValues(p), Values({2, 3}));
  EXPECT_EQ(matValues(q), Values({1}));
}

TEST(PositiveArrayTest, DimensionSizesKeepTheirProductOrClearIt) {
  DimensionSizes s(2, 3);
  EXPECT_EQ(s.cachedProduct(), 6u);
  EXPECT_EQ(s.total(), 6u);
  s.pushBack(4);
  EXPECT_EQ(s.cachedProduct(), 24u);
  s.popBack();
  // The cached product follows single changes at the end: 6 * 4 = 24, then back to 6.
  EXPECT_EQ(s.cachedProduct(), 6u);
  s.clear();
  EXPECT_EQ(s.cachedProduct(), 0u);
  // Without dimensions the total is 0, not the empty product 1.
  EXPECT_EQ(s.total(), 0u);
  EXPECT_TRUE(s.isEmpty());

  // A zero size: the total is 0 and recomputed every time.
  DimensionSizes z = matSizes({2, 0, 3});
  EXPECT_EQ(z.total(), 0u);
  // A cached 0 also means "not known", which is why a shape with a zero size is worked out anew on
  // each call.
  EXPECT_EQ(z.cachedProduct(), 0u);
  EXPECT_EQ(z.total(), 0u);

  // Every change either keeps the product exact or clears it; total() is
  // right after each.
  struct Step {
    const char* name;
    void (*change)(DimensionSizes&);
    Values after;
  };
  // Each change starts from {2, 3} with the product 6 cached. A change that left the 6 in place
  // would show in total(): after "append" it must be 30.
  const Step steps[] = {
      {"append", [](DimensionSizes& d) { d.append(matSizes({5})); }, {2, 3, 5}},
      {"insertAt", [](DimensionSizes& d) { d.insertAt(matSizes({5}), matSizes({0})); }, {5, 2, 3}},
      {"resize", [](DimensionSizes& d) { d.resize(3, 7); }, {2, 3, 7}},
      {"resize same", [](DimensionSizes& d) { d.resize(2); }, {2, 3}},
      {"increment", [](DimensionSizes& d) { d.increment(matSizes({9, 9})); }, {3, 3}},
      {"select", [](DimensionSizes& d) { d.select(matSizes({1})); }, {3}},
      {"permute", [](DimensionSizes& d) { d.select(matSizes({1, 0})); }, {3, 2}},
      {"setRange", [](DimensionSizes& d) { d.setRange(4, 5); }, {4, 5}},
      {"removePositions", [](DimensionSizes& d) { d.removePositions(matSizes({0})); }, {3}},
      {"removeRange", [](DimensionSizes& d) { d.removeRange(1, 1); }, {2}},
      {"fill", [](DimensionSizes& d) { d.fill(5); }, {5, 5}},
      {"assign", [](DimensionSizes& d) { d = matSizes({7, 1}); }, {7, 1}},
  };
  for (const Step& step : steps) {
    DimensionSizes d(2, 3);
    step.change(d);
    EXPECT_EQ(matValues(d), step.after) << step.name;
    uint64_t expected = 1;
    for (uint32_t v : step.after) expected *= v;
    EXPECT_EQ(d.total(), expected) << step.name;
    // 0 stands for a cleared product; any other value must be the exact one.
    EXPECT_TRUE(d.cachedProduct() == 0 || d.cachedProduct() == expected) << step.name;
  }

  // A product that no longer fits is cleared, not wrapped.
  DimensionSizes big(65536, 65535);
  EXPECT_EQ(big.cachedProduct(), 65536u * 65535u);
  big.pushBack(2);
  EXPECT_EQ(big.cachedProduct(), 0u);
  EXPECT_EQ(big.exactTotal(), uint64_t(1) << 32);
  EXPECT_EQ(DimensionSizes(65536, 65536).cachedProduct(), 0u);
  // The zero size comes last, after the first two alone have passed 32 bits, and the total must
  // still be 0 and not be refused.
  EXPECT_EQ(matSizes({65536, 65536, 0}).exactTotal(), 0u);
  EXPECT_EQ(matSizes({65536, 65536, 0}).total(), 0u);
}

TEST(PositiveArrayTest, DimensionSizesTakeOnlyDimensionSizes) {
  DimensionSizes s(2, 3);
  PositiveArray p(1, 1);
  // Both calls throw because p is not a DimensionSizes, so it has no product that could be taken
  // over or multiplied in.
  EXPECT_THROW(s.swap(p), std::bad_cast);
  EXPECT_THROW(s.append(p), std::bad_cast);
  DimensionSizes t = matSizes({4});
  s.swap(t);
  EXPECT_EQ(s.total(), 4u);
  // The cached products change places with the values, so both totals are right after the swap.
  EXPECT_EQ(t.total(), 6u);
  // With its product cleared the argument is read as a plain vector.
  DimensionSizes cleared = matSizes({2, 0});
  cleared.append(p);
  EXPECT_EQ(matValues(cleared), Values({2, 0, 1, 1}));
}

TEST(PositiveArrayTest, ElementCountsPastThirtyTwoBitsAreRefused) {
  const std::string report =
      matReport("Array sizes [ 65536, 65536 ] do not fit 32-bit element positions",
                ".\\src\\lib\\mat\\MAT_PositiveArray", 48);
  QELAXChildResult run = qelaxRunInChild([] { DimensionSizes(65536, 65536).total(); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error, report);
  // 65536 x 65535 still fits.
  EXPECT_EQ(DimensionSizes(65536, 65535).total(), 4294901760u);
  run = qelaxRunInChild([] {
    // 3 * 1431655766 is 4294967298, or 2^32 + 2. Cut to 32 bits it would look like a harmless 2,
    // so the check has to work on the full product.
    DimensionSizes s = matSizes({3, 1431655766});
    s.total();
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.error.find("[ 3, 1431655766 ]"), std::string::npos);
}

TEST(PositiveArrayTest, SavedAsCountAndValuesAndLoadedBack) {
  std::ostringstream bytes;
  BinaryStreamWriter writer(bytes);
  writer << matSizes({3, 4}) << PositiveArray();
  // Big-endian 32-bit numbers: the count 2, the values 3 and 4, then a single 0 as the count of
  // the empty vector.
  EXPECT_EQ(bytes.str(), std::string("\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0\0", 16));

  std::istringstream in(bytes.str());
  BinaryStreamReader reader(in);
  DimensionSizes loaded(reader);
  EXPECT_EQ(matValues(loaded), Values({3, 4}));
  EXPECT_EQ(loaded.getCapacity(), 2u);
  // Loading does not work out the product; the first call of total() does.
  EXPECT_EQ(loaded.cachedProduct(), 0u);
  EXPECT_EQ(loaded.total(), 12u);
  PositiveArrayBase empty(reader);
  EXPECT_TRUE(empty.empty());
  // A count of 0 allocates nothing, so there is no buffer.
  EXPECT_EQ(empty.getData(), nullptr);
  // Reading up to the last byte is not a failure; only a read past the end is.
  EXPECT_FALSE(reader.failed());

  // The values follow one another on the stream.
  std::ostringstream two;
  BinaryStreamWriter twoWriter(two);
  // The bytes do not say which vector class wrote them: the Indexes saved here load below as a
  // plain base vector.
  twoWriter << matVec<Indexes>({7}) << matSizes({1, 2, 3});
  std::istringstream twoIn(two.str());
  BinaryStreamReader twoReader(twoIn);
  PositiveArrayBase first(twoReader);
  DimensionSizes second(twoReader);
  EXPECT_EQ(matValues(first), Values({7}));
  EXPECT_EQ(matValues(second), Values({1, 2, 3}));
  EXPECT_EQ(second.total(), 6u);
  EXPECT_TRUE(twoReader.atEnd());
}

TEST(PositiveArrayTest, AStreamEndingInsideAVectorIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // The position in a message is that of the first incomplete value, counted from 1. In "corrupt
  // count" one whole value follows the count 0xfffffff0, so the second is missing; in "short
  // value" the second has two of its four bytes.
  const Case cases[] = {
      // A count far beyond the bytes present: refused at the first missing
      // value, without an allocation sized by the count.
      {"corrupt count", std::string("\xff\xff\xff\xf0\0\0\0\5", 8),
       "Index vector stream ended before value 2 of 4294967280"},
      {"short value", std::string("\0\0\0\2\0\0\0\3\0\0", 10),
       "Index vector stream ended before value 2 of 2"},
      {"no values", std::string("\0\0\0\1", 4), "Index vector stream ended before value 1 of 1"},
      {"short count", std::string("\0\0", 2), "Index vector stream ended before its count"},
      {"empty stream", std::string(), "Index vector stream ended before its count"},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.bytes;
    // The load ends the process, so each case runs in a child and gets its own copy of the bytes.
    const QELAXChildResult run = qelaxRunInChild([bytes] {
      std::istringstream in(bytes);
      BinaryStreamReader reader(in);
      DimensionSizes loaded(reader);
    });
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.error, qelaxBaseUserReport(c.message)) << c.name;
  }
}

}  // namespace
