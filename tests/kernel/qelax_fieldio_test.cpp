// The field-name map (registration, removal, unique names) and field
// references written and read by name through a map registered in the
// reader.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "qelax_fieldio.h"
#include "qelax_scan_testkit.h"

namespace {

using FieldPtr = QELAXObjPtr<QELAXScanTestField>;

// Each test gets a fresh map and makes its own fields. The map finds fields by name and keeps
// plain pointers to them, so expectations compare addresses: two fields of the same name are still
// different objects.
class FieldNameMapTest : public QELAXScanEnvTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the map is created with the environment it sets up.
    QELAXScanEnvTest::SetUp();
    map = qelaxTestNew<QELAXFieldNameMap>(env);
  }
  void TearDown() override {
    // The map is released while the environment is still there, so this has to come before the
    // base class's TearDown.
    map.reset(env);
    QELAXScanEnvTest::TearDown();
  }
  FieldPtr field(const char* name) {
    return qelaxTestNew<QELAXScanTestField>(env, name, QELAXField::kNumeric, env);
  }
  std::string unique(const char* name, int32_t start) {
    // The text is copied into the returned string before the temporary symbol goes away.
    return map->makeUniqueName(QELAXSymbol(name), start, env).text.c_str();
  }

  QELAXObjPtr<QELAXFieldNameMap> map;
};

TEST_F(FieldNameMapTest, AddFindReplaceRemove) {
  FieldPtr a = field("a"), a2 = field("a"), b = field("b");
  map->addField(a.get(), env);
  map->addField(b.get(), env);
  EXPECT_EQ(map->getField(QELAXSymbol("a")), a.get());
  EXPECT_EQ(map->getField(QELAXSymbol("b")), b.get());
  EXPECT_EQ(map->getField(QELAXSymbol("c")), nullptr);
  // A second field of a present name replaces the first, same index.
  map->addField(a2.get(), env);
  EXPECT_EQ(map->getField(QELAXSymbol("a")), a2.get());
  // Replacing "a" adds no key, so the count stays at 2.
  EXPECT_EQ(map->ivFieldTable.getKeyCount(), 2);
  // Removing an absent name changes nothing; a present one frees it.
  FieldPtr c = field("c");
  map->removeField(c.get(), env);
  EXPECT_EQ(map->ivFieldTable.getKeyCount(), 2);
  // The map holds a2 under this name, yet passing the first field removes it: removal goes by the
  // field's name, not its address.
  map->removeField(a.get(), env);
  EXPECT_EQ(map->getField(QELAXSymbol("a")), nullptr);
  EXPECT_EQ(map->ivFieldTable.getKeyCount(), 1);
  // The slot of a removed field is set to null and is not closed up, so the other fields keep
  // their indexes.
  EXPECT_EQ(map->ivFieldPtrs[1], nullptr);
  EXPECT_EQ(map->getField(QELAXSymbol("b")), b.get());
  // A lookup symbol without a cached hash finds the name too.
  QELAXSymbol uncached("b");
  uncached.hashValid = 0;
  uncached.hash = 0;
  EXPECT_EQ(map->getField(uncached), b.get());
}

TEST_F(FieldNameMapTest, SetDataPointIndexesInOrder) {
  QELAXObjPtr<QELAXDataPoint> dp = qelaxTestNew<QELAXDataPoint>(env);
  // The names run against alphabetical order, so the indexes 1, 2, 3 below can come from the order
  // in the data point but not from sorting.
  for (const char* n : {"z", "y", "x"}) {
    QELAXObjPtr<QELAXField> f(field(n));
    dp->addField(f, env);
  }
  map->setDataPoint(dp.get(), env);
  EXPECT_EQ(map->getDataPoint(), dp.get());
  EXPECT_EQ(map->ivFieldTable.indexOf(QELAXSymbol("z")), 1);
  EXPECT_EQ(map->ivFieldTable.indexOf(QELAXSymbol("y")), 2);
  EXPECT_EQ(map->ivFieldTable.indexOf(QELAXSymbol("x")), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(map->ivFieldPtrs[i], dp->getField(i));

  // A copy refers to the same fields; a transfer empties the source.
  QELAXObjPtr<QELAXFieldNameMap> copy = qelaxTestNew<QELAXFieldNameMap>(env);
  copy->copyFrom(map.get(), env);
  EXPECT_EQ(copy->getField(QELAXSymbol("y")), dp->getField(2));
  EXPECT_EQ(copy->getDataPoint(), dp.get());
  QELAXObjPtr<QELAXFieldNameMap> moved = qelaxTestNew<QELAXFieldNameMap>(env);
  // The data point pointer moves together with the table, so the source is left with neither.
  moved->transferFrom(copy.get(), env);
  EXPECT_EQ(moved->getField(QELAXSymbol("x")), dp->getField(3));
  EXPECT_EQ(copy->getField(QELAXSymbol("x")), nullptr);
  EXPECT_EQ(copy->getDataPoint(), nullptr);

  // Written and read back, a map is empty.
  QELAXTestBinOut out(0);
  qelaxWrite(out.writer, map, env);
  QELAXTestBinIn in(out.bytes());
  QELAXObjPtr<QELAXFieldNameMap> read;
  qelaxRead(in.reader, read, env);
  ASSERT_NE(read.get(), nullptr);
  EXPECT_EQ(read->ivFieldTable.getKeyCount(), 0);
  EXPECT_EQ(read->getDataPoint(), nullptr);

  // A reset forgets the names and the data point, so the same map can be filled again.
  map->reset(env);
  EXPECT_EQ(map->getField(QELAXSymbol("z")), nullptr);
  EXPECT_EQ(map->getDataPoint(), nullptr);
}

TEST_F(FieldNameMapTest, UniqueNames) {
  FieldPtr x = field("x"), x1 = field("x_1"), x2 = field("x_2"), x5 = field("x_5");
  // A start of 0 tries the plain name first and then the suffixes from 1 upwards until one is
  // free.
  EXPECT_EQ(unique("x", 0), "x");
  // The returned symbol carries the same hash as a symbol made from the text, so it can be used
  // for lookups at once.
  EXPECT_EQ(map->makeUniqueName(QELAXSymbol("x"), 0, env).hash, QELAXSymbol("x").hash);
  map->addField(x.get(), env);
  EXPECT_EQ(unique("x", 0), "x_1");
  map->addField(x1.get(), env);
  map->addField(x2.get(), env);
  // With "x", "x_1" and "x_2" taken, the first free suffix is 3.
  EXPECT_EQ(unique("x", 0), "x_3");
  // A negative start acts like 0 and never yields a negative suffix.
  EXPECT_EQ(unique("x", -4), "x_3");
  // A start suffix of 1 or more never tries the plain name.
  EXPECT_EQ(unique("free", 5), "free_5");
  // The field "x_5" exists by now but is not in the map, and just names in the map count as taken.
  EXPECT_EQ(unique("x", 5), "x_5");
  map->addField(x5.get(), env);
  EXPECT_EQ(unique("x", 5), "x_6");
  const QELAXSymbol made = map->makeUniqueName(QELAXSymbol("x"), 5, env);
  EXPECT_EQ(made.hashValid, 1);
  EXPECT_EQ(made.hash, QELAXSymbol("x_6").hash);
  // A removed name is free again.
  map->removeField(x.get(), env);
  // The plain name is returned although "x_1", "x_2" and "x_5" are still taken, as each name is
  // tested on its own.
  EXPECT_EQ(unique("x", 0), "x");

  // 999999 is the highest suffix that can be given out. Once it is taken, the search would have to
  // go on to 1000000 and ends with the fatal error instead.
  EXPECT_EQ(unique("y", 999999), "y_999999");
  FieldPtr last = field("y_999999");
  map->addField(last.get(), env);
  EXPECT_QELAX_FATAL(unique("y", 999999), "Internal suffix limit exceeded in makeUniqueName");
  // A start beyond the limit is refused even though no name with "z" is in the map.
  EXPECT_QELAX_FATAL(unique("z", 1000000), "Internal suffix limit exceeded in makeUniqueName");
}

TEST_F(FieldNameMapTest, ReferencesResolveByNameInTheReader) {
  // The writer's fields.
  FieldPtr wx = field("x"), wy = field("y");
  QELAXArray<QELAXField*> refs;
  // Null sits between two fields, and "y" comes before "x", so the array must keep both its gaps
  // and its order when read back.
  refs.autoExtend(3, env);
  refs[1] = wy.get();
  refs[2] = nullptr;
  refs[3] = wx.get();
  QELAXTestBinOut out(0);
  // The single reference is written as a pointer to const and the next one as a plain pointer, so
  // both forms are used, here and in the reads.
  qelaxWrite(out.writer, static_cast<const QELAXField*>(wx.get()), env);
  qelaxWrite(out.writer, static_cast<QELAXField*>(nullptr), env);
  qelaxWrite(out.writer, refs, env);
  const std::string bytes = out.bytes();
  refs.reset(env);

  QELAXRecordingWriter rec(0);
  qelaxWrite(rec, static_cast<QELAXField*>(wy.get()), env);
  qelaxWrite(rec, static_cast<QELAXField*>(nullptr), env);
  // A reference is just the field's name in the stream, and a null pointer is the empty name.
  EXPECT_EQ(rec.items, (std::vector<std::string>{"S:y", "S:"}));

  // The reader's own fields of those names.
  FieldPtr rx = field("x"), ry = field("y");
  // These are other objects than the writer's, so a match below shows that the name was looked up
  // and no address was carried over.
  map->addField(rx.get(), env);
  map->addField(ry.get(), env);
  QELAXTestBinIn in(bytes);
  // The map must be registered in the reader before the first reference is read, since the read
  // finds it there.
  map->registerBackPtr(in.reader, env);
  EXPECT_EQ(QELAXFieldNameMap::getBackPtr(in.reader), map.get());
  const QELAXField* one = nullptr;
  // Starting from a non-null pointer shows that reading an empty name sets the pointer to null
  // rather than leaving it alone.
  QELAXField* none = wx.get();
  QELAXArray<QELAXField*> back;
  // The reads follow the order of the three writes: the single field, the null, then the array.
  qelaxRead(in.reader, one, env);
  qelaxRead(in.reader, none, env);
  qelaxRead(in.reader, back, env);
  EXPECT_EQ(one, rx.get());
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(back.getSize(), 3);
  EXPECT_EQ(back[1], ry.get());
  EXPECT_EQ(back[2], nullptr);
  EXPECT_EQ(back[3], rx.get());
  back.reset(env);
}

TEST_F(FieldNameMapTest, UnresolvableReferencesAreFatal) {
  FieldPtr x = field("x");
  QELAXTestBinOut out(0);
  qelaxWrite(out.writer, static_cast<QELAXField*>(x.get()), env);
  const std::string bytes = out.bytes();
  // Each call opens a new reader on the same bytes, so a registration made in one call does not
  // carry over to the next.
  auto readRef = [&](bool registered) {
    QELAXTestBinIn in(bytes);
    if (registered) map->registerBackPtr(in.reader, env);
    QELAXField* ref = nullptr;
    qelaxRead(in.reader, ref, env);
  };
  // Unknown name, removed name, and a reader without a map.
  EXPECT_QELAX_FATAL(readRef(true), "ptr != 0.*No field with specified name");
  map->addField(x.get(), env);
  // With the name in the map the same bytes are read without an error, so the failures around this
  // line come from the map's content.
  readRef(true);
  map->removeField(x.get(), env);
  EXPECT_QELAX_FATAL(readRef(true), "No field with specified name");
  map->addField(x.get(), env);
  // The field is back in the map here, so the missing registration alone causes the error.
  EXPECT_QELAX_FATAL(readRef(false), "No field with specified name");
}

}  // namespace
