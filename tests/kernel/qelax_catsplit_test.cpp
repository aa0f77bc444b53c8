// Tests of the categorical split: building the segment list from the
// distribution's counts, lookups by category index, renumbering with the
// trimming of the list, setSegments, copy and transfer, and the stream form
// with its checks.
#include "qelax_catsplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelax_split_testkit.h"

namespace {

// Takes a categorical split through its life over one shared field: built from category counts,
// renumbered, filled by hand, copied, moved and streamed. Entry 0 of the segment list holds the
// segment for categories the list does not reach, entry i that of category i, while missing and
// undefined values share a separately stored number. The tests set the field's counts before
// building, because the split is derived from them, then compare list, missing segment and segment
// count. Lookups go through segmentOf, which puts a value into the shared field before asking the
// split, so each lookup overwrites what the field held.
class CatSplitTest : public QELAXSplitTestBase {
 protected:
  void SetUp() override {
    QELAXSplitTestBase::SetUp();
    field = new QELAXCatField(QELAXSymbol("color"), QELAXSymbol("color"), env);
  }
  // The field's reset takes env, so the field is reset and deleted before the base class tears
  // down its part.
  void TearDown() override {
    field->reset(env);
    delete field;
    QELAXSplitTestBase::TearDown();
  }
  // The segment of a value: a text, "?" for missing, "" for undefined.
  int32_t segmentOf(const QELAXSplitTest& split, const std::string& value) {
    // Clearing first drops the value of the previous lookup; for the undefined case this is all
    // that has to happen.
    field->setDefined(false);
    if (value == "?") {
      field->setMissing(true);
    } else if (!value.empty()) {
      field->setValue(QELAXSymbol(value.c_str()));
    }
    return split.getSegment(1);
  }
  QELAXCatField* field = nullptr;
};

// One expected lookup, its value written in the notation that segmentOf takes.
struct Lookup {
  std::string value;
  int32_t segment;
};

// A category whose count is at least m gets a segment of its own, numbered from 1 in category
// order. The others share the next number, which is entry 0. Missing values join that shared
// segment unless their own count reaches m; then they take one number more.
TEST_F(CatSplitTest, SegmentsFromTheDistribution) {
  struct Case {
    const char* what;
    std::vector<QELAXTestCat> cats;
    double missing;
    double minCount;
    std::vector<int32_t> list;
    int32_t missingSegment;
    int32_t count;
    std::vector<Lookup> lookups;
  };
  // In the third case m is 2: a (2) gets 1, b (1) is rare and c (5) gets 2, so the shared segment
  // is 3 and the list is {3, 1, 3, 2}. The list stops at c, the last frequent category, so d and e
  // fall back to entry 0. In the fourth case 7 missing values reach m and move from 3 to 4. With m
  // at 2.5, a count of 3 is enough and 2 is not.
  const Case cases[] = {
      {"no category reaches m",
       {{"a", 1}, {"b", 1}},
       1,
       2,
       {1},
       1,
       1,
       {{"a", 1}, {"b", 1}, {"zzz", 1}, {"?", 1}, {"", 1}}},
      {"no category reaches m, missing does",
       {{"a", 1}, {"b", 1}},
       2,
       2,
       {1},
       2,
       2,
       {{"a", 1}, {"zzz", 1}, {"?", 2}, {"", 2}}},
      {"a count equal to m; categories after the last frequent one",
       {{"a", 2}, {"b", 1}, {"c", 5}, {"d", 1}, {"e", 0}},
       1,
       2,
       {3, 1, 3, 2},
       3,
       3,
       {{"a", 1}, {"b", 3}, {"c", 2}, {"d", 3}, {"e", 3}, {"zzz", 3}, {"?", 3}, {"", 3}}},
      {"frequent missing values get the last segment",
       {{"a", 2}, {"b", 1}, {"c", 5}},
       7,
       2,
       {3, 1, 3, 2},
       4,
       4,
       {{"a", 1}, {"b", 3}, {"c", 2}, {"zzz", 3}, {"?", 4}, {"", 4}}},
      {"a fractional m",
       {{"a", 3}, {"b", 2}},
       0,
       2.5,
       {2, 1},
       2,
       2,
       {{"a", 1}, {"b", 2}, {"?", 2}}},
      {"no categories at all", {}, 0, 2, {1}, 1, 1, {{"zzz", 1}, {"?", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCategories(*field, c.cats, c.missing);
    QELAXObjPtr<QELAXSplitTest> split = QELAXSplitTest::createForField(field, c.minCount, env);
    // createForField hands back the base type; the cast relies on a categorical field yielding a
    // categorical split.
    const auto& s = static_cast<const QELAXCategoricalSplit&>(*split);
    EXPECT_EQ(listOf(s.getSegmentList()), c.list);
    EXPECT_EQ(s.getMissingSegment(), c.missingSegment);
    EXPECT_EQ(s.getNumSegments(), c.count);
    for (const Lookup& l : c.lookups) EXPECT_EQ(segmentOf(s, l.value), l.segment) << l.value;
    split.reset(env);
  }
}

// Three frequent categories need four entries, counting entry 0, and the second build needs just
// two. initFromField replaces the contents but keeps room for four; reset gives the storage up and
// also clears the field, the count and the missing segment.
TEST_F(CatSplitTest, InitKeepsALargerListCapacity) {
  setCategories(*field, {{"a", 4}, {"b", 4}, {"c", 4}}, 0);
  QELAXCategoricalSplit s;
  s.initFromField(field, 2, env);
  EXPECT_EQ(listOf(s.getSegmentList()), (std::vector<int32_t>{4, 1, 2, 3}));
  setCategories(*field, {{"a", 4}}, 0);
  s.initFromField(field, 2, env);
  EXPECT_EQ(listOf(s.getSegmentList()), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(s.getSegmentList().getCapacity(), 4);
  s.reset(env);
  EXPECT_EQ(s.getSegmentList().getCapacity(), 0);
  EXPECT_EQ(s.getField(), nullptr);
  EXPECT_EQ(s.getNumSegments(), 0);
  EXPECT_EQ(s.getMissingSegment(), 0);
}

TEST_F(CatSplitTest, RemapRenumbersAndTrimsTheList) {
  // List {3, 1, 3, 2}, missing 4, count 4.
  setCategories(*field, {{"a", 2}, {"b", 1}, {"c", 5}, {"d", 1}}, 7);
  const std::vector<std::string> values = {"a", "b", "c", "d", "zzz", "?", ""};
  struct Case {
    const char* what;
    std::vector<int32_t> map;
    std::vector<int32_t> list;
    int32_t missingSegment;
    int32_t count;
  };
  // The third map sends 1 to 1, 2 and 3 to 3, and 4 to 2, so {3, 1, 3, 2} becomes {3, 1, 3, 3}.
  // The last two entries say the same as entry 0 and are cut, leaving {3, 1}. A list whose entries
  // are all equal is left at full length. The count is the largest number in the map, used or not:
  // the fifth cell's 9 makes it 9 although no segment 5 exists.
  const Case cases[] = {
      {"everything to 1 keeps the length", {1, 1, 1, 1}, {1, 1, 1, 1}, 1, 1},
      {"identity", {1, 2, 3, 4}, {3, 1, 3, 2}, 4, 4},
      {"trailing entries equal to entry 0 go", {1, 3, 3, 2}, {3, 1}, 2, 3},
      {"a longer map sets the count", {2, 1, 1, 1, 9}, {1, 2}, 1, 9},
  };
  QELAXArray<int32_t> map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QELAXObjPtr<QELAXSplitTest> split = QELAXSplitTest::createForField(field, 2, env);
    std::vector<int32_t> before;
    // Remapping changes the split in place, so the old segments have to be collected beforehand.
    for (const std::string& v : values) before.push_back(segmentOf(*split, v));
    fillMap(map, c.map);
    split->remapSegments(map, env);
    const auto& s = static_cast<const QELAXCategoricalSplit&>(*split);
    EXPECT_EQ(listOf(s.getSegmentList()), c.list);
    EXPECT_EQ(s.getMissingSegment(), c.missingSegment);
    EXPECT_EQ(s.getNumSegments(), c.count);
    // Trimming must not change any lookup. Segments count from 1 and the vector from 0, hence the
    // minus 1: b was in 3 and must now be in c.map[2].
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(segmentOf(s, values[i]), c.map[size_t(before[i] - 1)]) << values[i];
    split.reset(env);
  }
  map.reset(env);
}

TEST_F(CatSplitTest, RemapWithoutACellForASegmentInUseIsFatal) {
  setCategories(*field, {{"a", 2}, {"b", 1}, {"c", 5}}, 7);
  QELAXObjPtr<QELAXSplitTest> split = QELAXSplitTest::createForField(field, 2, env);
  QELAXArray<int32_t> map;
  // The list uses 1 to 3, but the missing segment is 4, so three cells are one too few.
  fillMap(map, {1, 2, 3});
  EXPECT_QELAX_FATAL(split->remapSegments(map, env),
                     "Segment map has no entry for a segment in use");
  // A map that sent a segment nowhere leaves a number no map has a cell for.
  fillMap(map, {1, 0, 2, 3});
  // This map turns {3, 1, 3, 2} into {2, 1, 2, 0} and missing 4 into 3. The call itself succeeds;
  // the 0 left in the list is what makes the next remap fail.
  split->remapSegments(map, env);
  EXPECT_QELAX_FATAL(split->remapSegments(map, env),
                     "Segment map has no entry for a segment in use");
  // An empty split has no segments to renumber.
  QELAXCategoricalSplit empty;
  EXPECT_QELAX_FATAL(empty.remapSegments(map, env), "Segment map has no entry");
  map.reset(env);
  split.reset(env);
}

// The count is the maximum over the list and the missing segment: 5 from missing at first, then 3
// from the list once missing is 1.
TEST_F(CatSplitTest, SetSegmentsCountsTheLargestSegment) {
  QELAXCategoricalSplit s;
  QELAXArray<int32_t, 0> list;
  for (int32_t v : {2, 1, 3}) list.append(v, env);
  s.setSegments(list, 5, env);
  EXPECT_EQ(listOf(s.getSegmentList()), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(s.getMissingSegment(), 5);
  EXPECT_EQ(s.getNumSegments(), 5);
  // The split is handed its own list here, so setSegments must not clear its storage before
  // reading the argument.
  s.setSegments(s.getSegmentList(), 1, env);
  EXPECT_EQ(listOf(s.getSegmentList()), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(s.getNumSegments(), 3);
  list.reset(env);
  s.reset(env);
}

// A copy points to the same field object as its source and holds an equal list. A transfer hands
// everything over and leaves the source as empty as after a reset.
TEST_F(CatSplitTest, CopyAndTransfer) {
  setCategories(*field, {{"a", 2}, {"b", 1}, {"c", 5}}, 7);
  QELAXCategoricalSplit a;
  a.initFromField(field, 2, env);
  QELAXCategoricalSplit b;
  b.copyFrom(&a, env);
  EXPECT_EQ(b.getField(), field);
  EXPECT_EQ(listOf(b.getSegmentList()), listOf(a.getSegmentList()));
  EXPECT_EQ(b.getMissingSegment(), 4);
  EXPECT_EQ(b.getNumSegments(), 4);
  // Copying from itself must leave the split as it was.
  b.copyFrom(&b, env);
  EXPECT_EQ(b.getNumSegments(), 4);
  QELAXCategoricalSplit c;
  c.transferFrom(&a, env);
  // The comparison is with b, because a has already been emptied by the transfer.
  EXPECT_EQ(listOf(c.getSegmentList()), listOf(b.getSegmentList()));
  EXPECT_EQ(c.getField(), field);
  EXPECT_EQ(c.getNumSegments(), 4);
  EXPECT_EQ(a.getField(), nullptr);
  EXPECT_EQ(a.getSegmentList().getCapacity(), 0);
  EXPECT_EQ(a.getMissingSegment(), 0);
  EXPECT_EQ(a.getNumSegments(), 0);
  b.reset(env);
  c.reset(env);
}

// The field travels by name: the reader looks it up among the fields it is given, so the split
// read back points to the reader's object and not to the writer's.
TEST_F(CatSplitTest, StreamRoundTripResolvesTheFieldByName) {
  setCategories(*field, {{"a", 2}, {"b", 1}, {"c", 5}}, 7);
  QELAXObjPtr<QELAXSplitTest> split = QELAXSplitTest::createForField(field, 2, env);
  const std::string bytes = splitBytes(split);
  // The reading process has a field of its own under that name.
  QELAXCatField theirs(QELAXSymbol("color"), QELAXSymbol("color"), env);
  QELAXObjPtr<QELAXSplitTest> back;
  readSplit(bytes, {&theirs}, back);
  // An ASSERT, since the static_cast below is valid for this type alone.
  ASSERT_TRUE(back->typeName().sameType(QELAXCategoricalSplit::classTypeName()));
  const auto& s = static_cast<const QELAXCategoricalSplit&>(*back);
  EXPECT_EQ(s.getField(), &theirs);
  EXPECT_EQ(listOf(s.getSegmentList()), (std::vector<int32_t>{3, 1, 3, 2}));
  EXPECT_EQ(s.getMissingSegment(), 4);
  EXPECT_EQ(s.getNumSegments(), 4);
  // A new split, written before it is built, reads back empty.
  QELAXObjPtr<QELAXSplitTest> fresh;
  QELAX_NEW_OBJECT(QELAXCategoricalSplit, fresh, env);
  readSplit(splitBytes(fresh), {}, back);
  EXPECT_EQ(back->getNumSegments(), 0);
  EXPECT_EQ(static_cast<const QELAXCategoricalSplit&>(*back).getField(), nullptr);
  fresh.reset(env);
  back.reset(env);
  split.reset(env);
  theirs.reset(env);
}

TEST_F(CatSplitTest, StreamsWithSegmentsTheSplitCannotHaveAreFatal) {
  QELAXNumField numeric(QELAXSymbol("size"), QELAXSymbol("size"), env);
  // Both fields are on offer in every case, so the numeric one is refused for its type and not
  // because its name is unknown.
  const std::vector<QELAXField*> fields = {field, &numeric};
  struct Case {
    const char* what;
    const char* fieldName;
    std::vector<int32_t> list;
    int32_t missing;
    int32_t count;
    const char* failure;
  };
  // The allowed range is 1 to count, for list entries and the missing segment alike. With count 2,
  // an entry of 0 or 3 fails, as does a missing segment of 3 or -1.
  const Case cases[] = {
      {"entry below 1", "color", {0, 1}, 2, 2, "Invalid segment number in input stream"},
      {"entry above the count", "color", {3, 1}, 2, 2, "Invalid segment number in input stream"},
      {"missing above the count", "color", {1, 2}, 3, 2, "Invalid segment number in input stream"},
      {"missing below 1", "color", {1, 2}, -1, 2, "Invalid segment number in input stream"},
      {"segments without a list", "color", {}, 1, 1, "without field or segment list"},
      {"segments without a field", "", {1}, 1, 1, "without field or segment list"},
      {"a numeric field", "size", {1}, 1, 1, "field that is not categorical"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bytes are put together member by member, which lets them carry numbers that building
    // from a field would not produce.
    const std::string bytes =
        QELAXSplitStream("QELAXCategoricalSplit", c.fieldName, env)
            .ints<0>(QELAXCategoricalSplit::ivExternalSegIDsKey(), c.list)
            .member(QELAXCategoricalSplit::ivMissingSegIDKey(), c.missing)
            .member(QELAXCategoricalSplit::ivNumExternalSegmentsKey(), c.count)
            .bytes();
    QELAXObjPtr<QELAXSplitTest> back;
    EXPECT_QELAX_FATAL(readSplit(bytes, fields, back), c.failure);
  }
  // The same stream with consistent numbers reads.
  const std::string good = QELAXSplitStream("QELAXCategoricalSplit", "color", env)
                               .ints<0>(QELAXCategoricalSplit::ivExternalSegIDsKey(), {2, 1})
                               .member(QELAXCategoricalSplit::ivMissingSegIDKey(), int32_t(2))
                               .member(QELAXCategoricalSplit::ivNumExternalSegmentsKey(), int32_t(2))
                               .bytes();
  QELAXObjPtr<QELAXSplitTest> back;
  readSplit(good, fields, back);
  // The value zzz is no listed category, so it takes entry 0, which is 2.
  EXPECT_EQ(segmentOf(*back, "zzz"), 2);
  back.reset(env);
  numeric.reset(env);
}

}  // namespace
