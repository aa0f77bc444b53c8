// Tests of the split-test base: which fields are splittable, the factory by
// field type, clone, and the integer-array helpers.
#include "qelax_splitest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "qelax_split_testkit.h"

namespace {

// The fixture adds nothing of its own. The setCategories and setBins helpers of its base write a
// distribution to a stream and read it back into the field, so the tests split on a field in the
// state it has after being read in.
class SplitTestTest : public QELAXSplitTestBase {};

TEST_F(SplitTestTest, SplittableNeedsACategoryOrABin) {
  QELAXCatField cat(QELAXSymbol("c"), QELAXSymbol("c"), env);
  QELAXNumField num(QELAXSymbol("n"), QELAXSymbol("n"), env);
  // A new field already has a distribution, but one without entries, and that is not enough to
  // split on. A single category or a single bin is enough, as the second pair of checks shows.
  EXPECT_FALSE(QELAXSplitTest::isSplittable(&cat));
  EXPECT_FALSE(QELAXSplitTest::isSplittable(&num));
  setCategories(cat, {{"a", 1}}, 0);
  setBins(num, {{DBL_MAX, 3}});
  EXPECT_TRUE(QELAXSplitTest::isSplittable(&cat));
  EXPECT_TRUE(QELAXSplitTest::isSplittable(&num));
  // Without a distribution, or without a field.
  cat.ivCatFieldDistPtr.reset(env);
  num.ivNumFieldDistPtr.reset(env);
  EXPECT_FALSE(QELAXSplitTest::isSplittable(&cat));
  EXPECT_FALSE(QELAXSplitTest::isSplittable(&num));
  EXPECT_FALSE(QELAXSplitTest::isSplittable(nullptr));

  QELAXScanTestField other("o", 3, env);
  // A missing distribution or a null field is answered with false, but a field of a type other
  // than categorical or numeric is a fatal error.
  EXPECT_QELAX_FATAL(QELAXSplitTest::isSplittable(&other), "Invalid field type");
  other.reset(env);
  cat.reset(env);
  num.reset(env);
}

TEST_F(SplitTestTest, CreateForFieldBuildsTheKindOfTheFieldType) {
  QELAXCatField cat(QELAXSymbol("c"), QELAXSymbol("c"), env);
  QELAXNumField num(QELAXSymbol("n"), QELAXSymbol("n"), env);
  // Taken after both fields exist and while they stay alive, so the comparison at the end of the
  // block measures the two splits alone: the count must rise while they live and return to this
  // value after their resets.
  const int64_t withFields = env->ivAllocatedBytes;
  {
    // Empty distributions still give a split: one segment for all values,
    // one more for missing values where the kind gives them their own.
    QELAXObjPtr<QELAXSplitTest> c = QELAXSplitTest::createForField(&cat, 2.0, env);
    QELAXObjPtr<QELAXSplitTest> n = QELAXSplitTest::createForField(&num, 2.0, env);
    ASSERT_TRUE(c->isKindOf(QELAXCategoricalSplit::classTypeName()));
    ASSERT_TRUE(n->isKindOf(QELAXNumericSplit::classTypeName()));
    EXPECT_TRUE(c->isKindOf(QELAXSplitTest::classTypeName()));
    EXPECT_EQ(static_cast<QELAXCategoricalSplit&>(*c).getField(), &cat);
    EXPECT_EQ(static_cast<QELAXNumericSplit&>(*n).getField(), &num);
    // The categorical split puts missing values into its only segment, so both numbers are 1. The
    // numeric split gives them a segment of their own after the one for values, so both numbers
    // are 2.
    EXPECT_EQ(c->getNumSegments(), 1);
    EXPECT_EQ(c->getMissingSegment(), 1);
    EXPECT_EQ(n->getNumSegments(), 2);
    EXPECT_EQ(n->getMissingSegment(), 2);
    EXPECT_GT(env->ivAllocatedBytes, withFields);
    c.reset(env);
    n.reset(env);
    EXPECT_EQ(env->ivAllocatedBytes, withFields);
  }

  QELAXScanTestField other("o", 3, env);
  EXPECT_QELAX_FATAL(QELAXSplitTest::createForField(&other, 2.0, env), "Invalid field type");
  // This field reports the categorical type code without being a QELAXCatField. The factory
  // accepts the code, and an assertion then stops it from using the object as the wrong class.
  QELAXScanTestField fakeCat("f", QELAXField::kCategorical, env);
  EXPECT_QELAX_FATAL(QELAXSplitTest::createForField(&fakeCat, 2.0, env), "ASSERTION FAILED");
  cat.ivCatFieldDistPtr.reset(env);
  num.ivNumFieldDistPtr.reset(env);
  // The factory is stricter than isSplittable, which answers false for the same two fields: here a
  // missing distribution is fatal. Callers that can meet such fields have to ask isSplittable
  // first.
  EXPECT_QELAX_FATAL(QELAXSplitTest::createForField(&cat, 2.0, env),
                     "Split field without a value distribution");
  EXPECT_QELAX_FATAL(QELAXSplitTest::createForField(&num, 2.0, env),
                     "Split field without a value distribution");
  EXPECT_QELAX_FATAL(QELAXSplitTest::createFromDescription(env),
                     "Function/Feature not yet implemented");
  other.reset(env);
  fakeCat.reset(env);
  cat.reset(env);
  num.reset(env);
}

TEST_F(SplitTestTest, CloneKeepsTheKindAndEveryMember) {
  QELAXCatField cat(QELAXSymbol("c"), QELAXSymbol("c"), env);
  QELAXNumField num(QELAXSymbol("n"), QELAXSymbol("n"), env);
  setCategories(cat, {{"a", 5}, {"b", 1}, {"c", 4}}, 3);
  setBins(num, {{1, 4}, {2, 4}, {3, 4}, {DBL_MAX, 4}});
  QELAXObjPtr<QELAXSplitTest> c = QELAXSplitTest::createForField(&cat, 2.0, env);
  QELAXObjPtr<QELAXSplitTest> n = QELAXSplitTest::createForField(&num, 2.0, env);
  QELAXObjPtr<QELAXSplitTest> c2 = c->clone(env);
  QELAXObjPtr<QELAXSplitTest> n2 = n->clone(env);
  // Compares the exact type, where isKindOf would also accept a base class. The static casts below
  // depend on it, which is why these are ASSERT checks.
  ASSERT_TRUE(c2->typeName().sameType(QELAXCategoricalSplit::classTypeName()));
  ASSERT_TRUE(n2->typeName().sameType(QELAXNumericSplit::classTypeName()));
  const auto& ca = static_cast<const QELAXCategoricalSplit&>(*c);
  const auto& cb = static_cast<const QELAXCategoricalSplit&>(*c2);
  EXPECT_EQ(cb.getField(), &cat);
  EXPECT_EQ(listOf(cb.getSegmentList()), listOf(ca.getSegmentList()));
  EXPECT_EQ(cb.getMissingSegment(), ca.getMissingSegment());
  EXPECT_EQ(cb.getNumSegments(), ca.getNumSegments());
  const auto& na = static_cast<const QELAXNumericSplit&>(*n);
  const auto& nb = static_cast<const QELAXNumericSplit&>(*n2);
  EXPECT_EQ(nb.getField(), &num);
  EXPECT_EQ(listOf(nb.getBoundaries()), listOf(na.getBoundaries()));
  EXPECT_EQ(listOf(nb.getSegmentList()), listOf(na.getSegmentList()));
  EXPECT_EQ(nb.getMissingSegment(), na.getMissingSegment());
  EXPECT_EQ(nb.getNumSegments(), na.getNumSegments());
  // The copies are independent of the originals.
  QELAXArray<int32_t> map;
  // A map of ones sends the segments of both copies to segment 1. The originals must still report
  // their 4 segments afterwards, which a clone sharing its state with them could break.
  fillMap(map, {1, 1, 1, 1, 1});
  c2->remapSegments(map, env);
  n2->remapSegments(map, env);
  EXPECT_EQ(c->getNumSegments(), 4);
  EXPECT_EQ(n->getNumSegments(), 4);
  map.reset(env);
  c.reset(env);
  n.reset(env);
  c2.reset(env);
  n2.reset(env);
  cat.reset(env);
  num.reset(env);
}

TEST_F(SplitTestTest, IntegerArrayHelpers) {
  QELAXArray<int32_t> a;
  // An empty array yields the neutral start values of a maximum and a minimum search, so callers
  // must not take them for real cells. It also passes as one-to-max, since no number is left out.
  EXPECT_EQ(qelaxIntArrayMax(a), INT32_MIN);
  EXPECT_EQ(qelaxIntArrayMin(a), INT32_MAX);
  EXPECT_TRUE(qelaxIntArrayIsOneToMax(a, env));
  fillMap(a, {3, -7, 12, 0});
  EXPECT_EQ(qelaxIntArrayMax(a), 12);
  EXPECT_EQ(qelaxIntArrayMin(a), -7);

  // Heap sort against the library's sort, over sizes 0 to 40 with repeats
  // and extreme values.
  uint32_t seed = 12345;
  for (int n = 0; n <= 40; ++n) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i) {
      // The fixed seed makes each run sort the same arrays. Unsigned arithmetic wraps around
      // without undefined behaviour, and the upper bits are used because the low bits of such a
      // generator repeat quickly. The pick is 0 to 8: 0 and 8 become the extreme values, and 1 to
      // 7 become -3 to 3.
      seed = seed * 1103515245u + 12345u;
      const int32_t pick = int32_t((seed >> 16) % 9);
      v.push_back(pick == 0 ? INT32_MIN : pick == 8 ? INT32_MAX : pick - 4);
    }
    fillMap(a, v);
    qelaxIntArrayHeapSort(a);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(listOf(a), v) << "size " << n;
  }

  struct Case {
    std::vector<int32_t> cells;
    bool oneToMax;
  };
  // The rule is that each number from 1 to the maximum occurs, in any order and with repeats. So
  // {3, 1, 2, 2} passes, {1, 3} lacks 2, {2} lacks 1, and {0, 1} has a cell below 1. With
  // INT32_MAX as a cell, the maximum plus one would overflow.
  const Case cases[] = {{{1}, true},          {{2}, false},           {{1, 1, 2, 3, 3}, true},
                        {{3, 1, 2, 2}, true}, {{1, 3}, false},        {{0, 1}, false},
                        {{1, 2, 2, 4}, false}, {{INT32_MAX, 1}, false}, {{-1, 1}, false}};
  for (const Case& c : cases) {
    fillMap(a, c.cells);
    EXPECT_EQ(qelaxIntArrayIsOneToMax(a, env), c.oneToMax) << ::testing::PrintToString(c.cells);
    // The check sorts a copy.
    EXPECT_EQ(listOf(a), c.cells);
  }
  a.reset(env);
}

}  // namespace
