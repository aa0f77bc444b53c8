// Tests of the numeric split: choosing boundaries from the bins, lookups
// at and between boundaries and per channel, renumbering with the joining
// of intervals, copy and transfer, and the stream form with its checks.
#include "qelax_numsplit.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "qelax_split_testkit.h"

namespace {

// Checks a numeric split against hand-worked tables, from the bins of a field through lookups,
// renumbering, copies and the stream form. The fixture keeps one numeric field per test; the
// lookup helpers change that field's state and then ask the split for channel 1, so they only work
// for a split that refers to this very field. With n boundaries there are n + 1 intervals; a split
// fresh from the bins numbers them from 1 and gives missing values segment n + 2.
class NumSplitTest : public QELAXSplitTestBase {
 protected:
  void SetUp() override {
    // The base class runs first here and last in TearDown, because making and resetting the field
    // both use env.
    QELAXSplitTestBase::SetUp();
    field = new QELAXNumField(QELAXSymbol("size"), QELAXSymbol("size"), env);
  }
  void TearDown() override {
    field->reset(env);
    delete field;
    QELAXSplitTestBase::TearDown();
  }
  int32_t segmentOf(const QELAXSplitTest& split, double x) {
    // An earlier lookup may have left the field marked missing, so its state is cleared before the
    // new value goes in.
    field->setDefined(false);
    field->setValue(x);
    return split.getSegment(1);
  }
  int32_t missingSegmentOf(const QELAXSplitTest& split) {
    field->setDefined(false);
    field->setMissing(true);
    return split.getSegment(1);
  }
  int32_t undefinedSegmentOf(const QELAXSplitTest& split) {
    // Nothing is set after the clearing, so the split meets a field without a value; the tests
    // expect the missing segment for it too.
    field->setDefined(false);
    return split.getSegment(1);
  }
  QELAXNumField* field = nullptr;
};

// Counts are added up bin by bin until they reach minCount; that bin's upper end becomes a
// boundary and counting starts again. The last bin is left out, and a remainder below minCount
// takes the last boundary away. In the accumulating row with m = 2, boundaries come at 2 and 4,
// the bin ending at 5 leaves 1, and 4 is dropped, so {2} remains.
TEST_F(NumSplitTest, BoundariesFromTheBins) {
  struct Case {
    const char* what;
    std::vector<QELAXTestBin> bins;
    double minCount;
    std::vector<double> boundaries;
  };
  // The last two tail rows differ only in the second count: behind boundary 1 there remain 3 or 2
  // against m = 3, so the boundary stays in one and goes in the other.
  const Case cases[] = {
      {"no bin", {}, 2, {}},
      {"a single bin", {{DBL_MAX, 100}}, 2, {}},
      {"every bin large enough; the top one joins below", {{1, 3}, {2, 3}, {3, 3}, {DBL_MAX, 3}}, 3,
       {1, 2}},
      {"counts accumulate", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {DBL_MAX, 9}}, 2, {2}},
      {"equal upper ends get no boundary",
       {{5, 4}, {7, 4}, {7, 4}, {9, 4}, {DBL_MAX, 100}},
       4,
       {5, 7}},
      {"a tail below m drops the last boundary", {{1, 5}, {2, 3}, {3, 1}, {DBL_MAX, 9}}, 3, {1}},
      {"a tail of exactly m keeps it", {{1, 5}, {2, 3}, {2, 0}}, 3, {1}},
      {"a tail of less than m drops it", {{1, 5}, {2, 2}, {2, 0}}, 3, {}},
      {"the last bin is never counted", {{1, 1}, {DBL_MAX, 1000}}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setBins(*field, c.bins);
    QELAXObjPtr<QELAXSplitTest> split = QELAXSplitTest::createForField(field, c.minCount, env);
    const auto& s = static_cast<const QELAXNumericSplit&>(*split);
    EXPECT_EQ(listOf(s.getBoundaries()), c.boundaries);
    // No spare capacity may be left, even where a boundary was dropped again.
    EXPECT_EQ(s.getBoundaries().getCapacity(), s.getBoundaries().getSize());
    const int32_t n = int32_t(c.boundaries.size());
    std::vector<int32_t> segments;
    for (int32_t k = 1; k <= n + 1; ++k) segments.push_back(k);
    EXPECT_EQ(listOf(s.getSegmentList()), segments);
    // For boundaries {1, 2}, segments 1 to 3 are the intervals and 4 is the missing segment, which
    // is included in the total.
    EXPECT_EQ(s.getMissingSegment(), n + 2);
    EXPECT_EQ(s.getNumSegments(), n + 2);
    split.reset(env);
  }
}

// An interval includes its upper boundary: 1 gives segment 1, the next double above 1 gives 2, and
// whatever lies above 4 gives 5.
TEST_F(NumSplitTest, ValuesAtABoundaryGoBelowIt) {
  // A boundary at 5 would have nothing counted behind it, so six bins give only four boundaries.
  setBins(*field, {{1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {DBL_MAX, 3}});
  QELAXObjPtr<QELAXSplitTest> split = QELAXSplitTest::createForField(field, 3, env);
  ASSERT_EQ(listOf(static_cast<const QELAXNumericSplit&>(*split).getBoundaries()),
            (std::vector<double>{1, 2, 3, 4}));
  struct Lookup {
    double x;
    int32_t segment;
  };
  const Lookup lookups[] = {{-DBL_MAX, 1}, {0.5, 1}, {1, 1}, {std::nextafter(1.0, 2.0), 2},
                            {2, 2},        {2.5, 3}, {3, 3}, {3.5, 4},
                            {4, 4},        {4.001, 5}, {1e300, 5}};
  for (const Lookup& l : lookups) EXPECT_EQ(segmentOf(*split, l.x), l.segment) << l.x;
  EXPECT_EQ(missingSegmentOf(*split), 6);
  EXPECT_EQ(undefinedSegmentOf(*split), 6);
  split.reset(env);

  // No boundaries: every defined value gives s1.
  setBins(*field, {{DBL_MAX, 3}});
  split = QELAXSplitTest::createForField(field, 3, env);
  EXPECT_EQ(segmentOf(*split, -5), 1);
  EXPECT_EQ(segmentOf(*split, 1e300), 1);
  EXPECT_EQ(missingSegmentOf(*split), 2);
  split.reset(env);
}

// With channel values, each bin's 8 counts as 8 / 4 = 2. For m = 2.5 two bins make 4 and give
// boundary 2, the third leaves 2, which is too few, and the boundary is dropped again. The scalar
// field compares the full 8 and keeps {1, 2}.
TEST_F(NumSplitTest, PerChannelCountsAreDividedByTheChannelCount) {
  // The count is set before the channel values are set up, so that slots 1 to 4 exist when they
  // are filled below.
  setGlobalNumChannels(4, env);
  QELAXNumField channels(QELAXSymbol("out"), QELAXSymbol("out"), env);
  channels.setupChannelValues(env);
  const std::vector<QELAXTestBin> bins = {{1, 8}, {2, 8}, {3, 8}, {DBL_MAX, 8}};
  setBins(channels, bins);
  setBins(*field, bins);
  struct Case {
    double minCount;
    std::vector<double> perChannel;
    std::vector<double> scalar;
  };
  const Case cases[] = {{2, {1, 2}, {1, 2}}, {2.5, {}, {1, 2}}};
  for (const Case& c : cases) {
    QELAXNumericSplit a, b;
    a.initFromField(&channels, c.minCount, env);
    b.initFromField(field, c.minCount, env);
    EXPECT_EQ(listOf(a.getBoundaries()), c.perChannel) << c.minCount;
    EXPECT_EQ(listOf(b.getBoundaries()), c.scalar) << c.minCount;
    a.reset(env);
    b.reset(env);
  }
  // The channel chooses the value that is tested.
  QELAXNumericSplit s;
  s.initFromField(&channels, 2, env);
  // The field's own value is 0, which would give segment 1 for every channel if it were tested in
  // place of the channel's.
  channels.setValue(0.0);
  const double values[] = {0.5, 1.5, 2.5, 9};
  for (int32_t c = 1; c <= 4; ++c) channels.ivChannelNumValues[c] = values[c - 1];
  for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(s.getSegment(c), c == 4 ? 3 : c) << c;
  // Channel 2 still holds 1.5, yet the missing mark on the field decides and gives 2 + 2 = 4.
  channels.setMissing(true);
  EXPECT_EQ(s.getSegment(2), 4);
  s.reset(env);
  channels.reset(env);
}

// Entry k of the map is the new number of segment k, and neighbouring intervals that become equal
// lose the boundary between them. With {1, 1, 2, 2, 3}, boundaries 1 and 3 go, 2 stays, and the
// missing segment turns from 5 into 3. The count becomes the highest number in the map, even one
// that no interval uses, such as 7 in the last row.
TEST_F(NumSplitTest, RemapJoinsIntervalsWithTheSameSegment) {
  // Boundaries {1, 2, 3}, segments {1, 2, 3, 4}, missing 5.
  setBins(*field, {{1, 3}, {2, 3}, {3, 3}, {4, 3}, {DBL_MAX, 9}});
  struct Case {
    const char* what;
    std::vector<int32_t> map;
    std::vector<double> boundaries;
    std::vector<int32_t> segments;
    int32_t missingSegment;
    int32_t count;
  };
  const Case cases[] = {
      {"everything to 1", {1, 1, 1, 1, 1}, {}, {1}, 1, 1},
      {"identity", {1, 2, 3, 4, 5}, {1, 2, 3}, {1, 2, 3, 4}, 5, 5},
      {"neighbours joined", {1, 1, 2, 2, 3}, {2}, {1, 2}, 3, 3},
      {"equal segments apart stay apart", {2, 1, 2, 2, 3}, {1, 2}, {2, 1, 2}, 3, 3},
      {"a longer map sets the count", {3, 2, 1, 1, 2, 7}, {1, 2}, {3, 2, 1}, 2, 7},
  };
  // The points cover the inside of each interval and each boundary itself, since joining must not
  // move a value that sits on one.
  const double xs[] = {0, 1, 1.5, 2, 2.5, 3, 3.5, 1e300};
  QELAXArray<int32_t> map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QELAXObjPtr<QELAXSplitTest> split = QELAXSplitTest::createForField(field, 3, env);
    ASSERT_EQ(split->getNumSegments(), 5);
    // The old segments are recorded first, because the remap changes the split in place.
    std::vector<int32_t> before;
    for (double x : xs) before.push_back(segmentOf(*split, x));
    fillMap(map, c.map);
    split->remapSegments(map, env);
    const auto& s = static_cast<const QELAXNumericSplit&>(*split);
    EXPECT_EQ(listOf(s.getBoundaries()), c.boundaries);
    EXPECT_EQ(listOf(s.getSegmentList()), c.segments);
    EXPECT_EQ(s.getMissingSegment(), c.missingSegment);
    EXPECT_EQ(s.getNumSegments(), c.count);
    // The identity map keeps all three boundaries; only the rows that shrink the arrays are
    // checked for leftover capacity.
    if (c.boundaries.size() < 3) {
      EXPECT_EQ(s.getBoundaries().getCapacity(), s.getBoundaries().getSize());
      EXPECT_EQ(s.getSegmentList().getCapacity(), s.getSegmentList().getSize());
    }
    // Segments count from 1 and the vector from 0, hence the - 1. For x = 3 the old segment is 3,
    // and in the row of joined neighbours c.map[2] gives 2.
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(segmentOf(s, xs[i]), c.map[size_t(before[i] - 1)]) << xs[i];
    EXPECT_EQ(missingSegmentOf(s), c.missingSegment);
    split.reset(env);
  }

  QELAXObjPtr<QELAXSplitTest> split = QELAXSplitTest::createForField(field, 3, env);
  // Four entries cover the intervals but not the missing segment 5, which needs one as well.
  fillMap(map, {1, 2, 3, 4});
  EXPECT_QELAX_FATAL(split->remapSegments(map, env),
                     "Segment map has no entry for a segment in use");
  // A split that was never filled is refused too, rather than quietly left as it is.
  QELAXNumericSplit empty;
  EXPECT_QELAX_FATAL(empty.remapSegments(map, env), "Segment map has no entry");
  map.reset(env);
  split.reset(env);
}

// The count follows from the highest number among the interval segments and the missing segment:
// {2, 1, 2} with 3 gives 3, {2, 7, 2} with 3 gives 7. A copy leaves its source usable, while a
// transfer empties it down to its array capacity.
TEST_F(NumSplitTest, SetSegmentsCopyAndTransfer) {
  QELAXArray<double> bounds;
  QELAXArray<int32_t> segs;
  for (double b : {1.0, 5.0}) bounds.append(b, env);
  for (int32_t s : {2, 1, 2}) segs.append(s, env);
  QELAXNumericSplit a;
  a.setSegments(bounds, segs, 3, env);
  EXPECT_EQ(a.getNumSegments(), 3);
  segs.append(9, env);
  EXPECT_QELAX_FATAL(a.setSegments(bounds, segs, 3, env), "one segment per interval");
  // QELAXArray counts from 1, so this drops the entry just appended, and the next line changes the
  // middle one.
  segs.remove(4, env);
  segs[2] = 7;
  // The split's own boundaries are passed in, so they must survive being source and destination at
  // once. They also show that the refused call left {1, 5} in place.
  a.setSegments(a.getBoundaries(), segs, 3, env);
  EXPECT_EQ(listOf(a.getBoundaries()), (std::vector<double>{1, 5}));
  EXPECT_EQ(listOf(a.getSegmentList()), (std::vector<int32_t>{2, 7, 2}));
  EXPECT_EQ(a.getNumSegments(), 7);

  setBins(*field, {{1, 3}, {2, 3}, {DBL_MAX, 9}});
  // Filling from the bins replaces what was set by hand, and the count falls from 7 to 3.
  a.initFromField(field, 3, env);
  QELAXNumericSplit b;
  b.copyFrom(&a, env);
  EXPECT_EQ(b.getField(), field);
  EXPECT_EQ(listOf(b.getBoundaries()), (std::vector<double>{1}));
  EXPECT_EQ(listOf(b.getSegmentList()), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(b.getMissingSegment(), 3);
  EXPECT_EQ(b.getNumSegments(), 3);
  QELAXNumericSplit c;
  c.transferFrom(&a, env);
  EXPECT_EQ(c.getField(), field);
  EXPECT_EQ(listOf(c.getBoundaries()), (std::vector<double>{1}));
  EXPECT_EQ(c.getNumSegments(), 3);
  EXPECT_EQ(a.getField(), nullptr);
  EXPECT_EQ(a.getBoundaries().getCapacity(), 0);
  EXPECT_EQ(a.getSegmentList().getCapacity(), 0);
  EXPECT_EQ(a.getMissingSegment(), 0);
  EXPECT_EQ(a.getNumSegments(), 0);
  bounds.reset(env);
  segs.reset(env);
  // Only b and c are reset, as the transfer has already emptied a.
  b.reset(env);
  c.reset(env);
}

// The stream refers to the field by name, so the split read back is bound to the reader's field
// called size, which is theirs and not the one it was written with.
TEST_F(NumSplitTest, StreamRoundTripAndItsChecks) {
  setBins(*field, {{1, 3}, {2, 3}, {3, 3}, {DBL_MAX, 3}});
  QELAXObjPtr<QELAXSplitTest> split = QELAXSplitTest::createForField(field, 3, env);
  QELAXNumField theirs(QELAXSymbol("size"), QELAXSymbol("size"), env);
  QELAXCatField color(QELAXSymbol("color"), QELAXSymbol("color"), env);
  QELAXObjPtr<QELAXSplitTest> back;
  readSplit(splitBytes(split), {&theirs}, back);
  ASSERT_TRUE(back->typeName().sameType(QELAXNumericSplit::classTypeName()));
  const auto& s = static_cast<const QELAXNumericSplit&>(*back);
  EXPECT_EQ(s.getField(), &theirs);
  EXPECT_EQ(listOf(s.getBoundaries()), (std::vector<double>{1, 2}));
  EXPECT_EQ(listOf(s.getSegmentList()), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(s.getMissingSegment(), 4);
  EXPECT_EQ(s.getNumSegments(), 4);
  QELAXObjPtr<QELAXSplitTest> fresh;
  QELAX_NEW_OBJECT(QELAXNumericSplit, fresh, env);
  // back still holds the first split and is replaced by this read. The fresh split has no field,
  // so an empty field list is enough.
  readSplit(splitBytes(fresh), {}, back);
  EXPECT_EQ(back->getNumSegments(), 0);

  const std::vector<QELAXField*> fields = {field, &color};
  struct Case {
    const char* what;
    const char* fieldName;
    std::vector<double> boundaries;
    std::vector<int32_t> segments;
    int32_t missing;
    int32_t count;
    const char* failure;
  };
  // Each row breaks one rule and keeps its other numbers valid, so the failure text shows which
  // check fired. For example, {1, 3} fits one boundary, but 3 exceeds the count of 2.
  const Case cases[] = {
      {"a segment too many", "size", {1}, {1, 2, 3}, 3, 3, "one segment per interval"},
      {"a segment too few", "size", {1, 2}, {1, 2}, 3, 3, "one segment per interval"},
      {"segments without a field", "", {}, {1}, 2, 2, "without field"},
      {"segment above the count", "size", {1}, {1, 3}, 2, 2, "Invalid segment number"},
      {"segment below 1", "size", {1}, {0, 1}, 2, 2, "Invalid segment number"},
      {"missing above the count", "size", {1}, {1, 2}, 3, 2, "Invalid segment number"},
      {"a categorical field", "color", {}, {1}, 2, 2, "field that is not numeric"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QELAXArray<double> bounds;
    for (double b : c.boundaries) bounds.append(b, env);
    // The stream is put together member by member, because setSegments refuses a wrong number of
    // segments and works out the count itself.
    const std::string bytes = QELAXSplitStream("QELAXNumericSplit", c.fieldName, env)
                                  .member(QELAXNumericSplit::ivBoundariesKey(), bounds)
                                  .ints<1>(QELAXNumericSplit::ivExternalSegIDsKey(), c.segments)
                                  .member(QELAXNumericSplit::ivMissingSegIDKey(), c.missing)
                                  .member(QELAXNumericSplit::ivNumExternalSegmentsKey(), c.count)
                                  .bytes();
    bounds.reset(env);
    QELAXObjPtr<QELAXSplitTest> bad;
    EXPECT_QELAX_FATAL(readSplit(bytes, fields, bad), c.failure);
  }
  fresh.reset(env);
  back.reset(env);
  split.reset(env);
  theirs.reset(env);
  color.reset(env);
}

}  // namespace
