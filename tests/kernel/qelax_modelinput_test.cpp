// Model inputs: the order of the sorted arrays, sorted insertion and
// lookup, the element operations, and the stream form with field
// references resolved in the reading process.
#include "qelax_modelinput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelax_modeltest.h"

namespace {

// Gives a field's name a chosen cached hash, to make keys collide.
void forceHash(QELAXField& field, uint32_t hash) {
  // Sets the cached value and marks it valid, so the name is not hashed again. An input takes the
  // hash when it is set, so force it before set, or call updateKey afterwards.
  field.ivName.hash = hash;
  field.ivName.hashValid = 1;
}

std::vector<std::string> namesOf(const QELAXModelInputArray& array) {
  std::vector<std::string> names;
  for (int32_t i = 1; i <= array.getSize(); ++i)
    names.push_back(array[i].getField() != nullptr ? array[i].getField()->getName().text.c_str()
                                                   : "<null>");
  return names;
}

// Compares neighbours only, which is enough for a consistent order. Equal neighbours pass, as two
// fields of the same name are neither less nor greater; arrays of no or one entry count as sorted.
bool isSorted(const QELAXModelInputArray& array) {
  for (int32_t i = 2; i <= array.getSize(); ++i)
    if (array[i].isLess(array[i - 1])) return false;
  return true;
}

}  // namespace

TEST(QELAXModelInputTest, KeysAndMemberCodes) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXField> f = qelaxMakeTestField("caller", env);
  QELAXModelInput input;
  EXPECT_EQ(input.getField(), nullptr);
  EXPECT_EQ(input.getKey(), 0u);
  EXPECT_EQ(input.getUsage(), 0);
  input.set(f.get(), 7);
  EXPECT_EQ(input.getKey(), f->getName().getHash());
  // The 6 is the length of the text without its terminating zero.
  EXPECT_EQ(input.getKey(), hashBytes("caller", 6, 0));
  EXPECT_EQ(input.getUsage(), 7);
  // The key follows the field's cached hash, not the text.
  forceHash(*f, 12345u);
  // The input holds its own copy of the hash. After the field's hash changes, the copy stays stale
  // until updateKey fetches it again, and an array sorted by the old key would no longer be in
  // order.
  input.updateKey();
  EXPECT_EQ(input.getKey(), 12345u);
  input.reset(env);
  EXPECT_EQ(input.getField(), nullptr);
  EXPECT_EQ(input.getKey(), 0u);

  EXPECT_EQ(QELAXModelInput::ivFieldPtrKey().code(), 7);
  EXPECT_EQ(QELAXModelInput::ivUsageKey().code(), 8);
  EXPECT_EQ(QELAXModelInput::classLevel(), QELAXObject::classLevel() + 1);
}

TEST(QELAXModelInputTest, OrderByKeyThenNameBytes) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXField> ab = qelaxMakeTestField("ab", env);
  QELAXObjPtr<QELAXField> abc = qelaxMakeTestField("abc", env);
  QELAXObjPtr<QELAXField> hi = qelaxMakeTestField("\xe9", env);  // a byte above 0x7f
  QELAXObjPtr<QELAXField> low = qelaxMakeTestField("z", env);
  QELAXObjPtr<QELAXField> twin = qelaxMakeTestField("ab", env);
  // Four fields share the key 50, so only their names can decide between them. The fifth gets 10
  // while its name, z, would come after ab and abc, which shows that the key is compared first.
  forceHash(*ab, 50);
  forceHash(*abc, 50);
  forceHash(*hi, 50);
  forceHash(*twin, 50);
  forceHash(*low, 10);
  QELAXModelInput a, b, c, d, t;
  a.set(ab.get(), 2);
  b.set(abc.get(), 2);
  c.set(hi.get(), 2);
  d.set(low.get(), 2);
  t.set(twin.get(), 2);
  EXPECT_TRUE(d.isLess(a));  // smaller key first, whatever the names
  EXPECT_FALSE(a.isLess(d));
  EXPECT_TRUE(a.isLess(b));  // a prefix comes first
  EXPECT_FALSE(b.isLess(a));
  // The first bytes are 0x61 and 0xe9. As signed characters the second would be -23 and come
  // first; unsigned it is 233 and comes last.
  EXPECT_TRUE(b.isLess(c));  // bytes compared unsigned
  EXPECT_FALSE(c.isLess(b));
  EXPECT_FALSE(a.isLess(a));  // same field
  // The field pointer takes no part in the order. Such entries are equivalent, and the insertion
  // has to tell them apart by other means.
  EXPECT_FALSE(a.isLess(t));  // same name, other field: neither is less
  EXPECT_FALSE(t.isLess(a));
  // Keys compare unsigned.
  forceHash(*low, 0x80000000u);
  d.updateKey();
  EXPECT_TRUE(a.isLess(d));
}

TEST(QELAXModelInputTest, SortedInsertionAndLowerBound) {
  QELAXEnv* env = nullptr;
  const char* names[] = {"weight", "caller", "callee", "line", "x", "y", "z", "target"};
  std::vector<QELAXObjPtr<QELAXField>> fields;
  for (const char* n : names) fields.push_back(qelaxMakeTestField(n, env));

  QELAXModelInputArray forward, backward;
  for (size_t i = 0; i < fields.size(); ++i) {
    QELAXModelInput::insertModelInput(forward, fields[i].get(), 2, env);
    // Inserts the same fields from last to first, so the two arrays agree only if the position
    // depends on the entry and not on the time of insertion.
    QELAXModelInput::insertModelInput(backward, fields[fields.size() - 1 - i].get(), 2, env);
  }
  EXPECT_EQ(forward.getSize(), 8);
  EXPECT_TRUE(isSorted(forward));
  EXPECT_EQ(namesOf(forward), namesOf(backward));  // the order depends on names only

  // Inserting a present field again, with another usage, changes nothing.
  const int32_t p = QELAXModelInput::indexOfField(forward, fields[1].get(), 2);
  ASSERT_GT(p, 0);
  // The entry is recognised by its field, so no second one is made and the first usage, 2, stays
  // in place of the 7 given here.
  QELAXModelInput::insertModelInput(forward, fields[1].get(), 7, env);
  EXPECT_EQ(forward.getSize(), 8);
  EXPECT_EQ(forward[p].getUsage(), 2);

  // lowerBound: below all 1, above all size + 1, every element its own place.
  QELAXModelInput probe;
  for (int32_t i = 1; i <= forward.getSize(); ++i) {
    // The probe has usage 1 while the stored entries have 2. It still finds each place, so the
    // usage is not part of the order.
    probe.set(forward[i].getField(), 1);
    EXPECT_EQ(QELAXModelInput::lowerBound(forward, probe), i);
  }
  QELAXObjPtr<QELAXField> first = qelaxMakeTestField("first", env);
  QELAXObjPtr<QELAXField> last = qelaxMakeTestField("last", env);
  // The two ends of the unsigned 32-bit range, so that the probes fall before and after the stored
  // entries whatever their names hash to. The hashes are forced before probe.set takes them.
  forceHash(*first, 0);
  forceHash(*last, 0xffffffffu);
  probe.set(first.get(), 2);
  EXPECT_EQ(QELAXModelInput::lowerBound(forward, probe), 1);
  probe.set(last.get(), 2);
  // Eight entries, so the place after the last is 9. It is a valid place to insert but not to
  // read.
  EXPECT_EQ(QELAXModelInput::lowerBound(forward, probe), 9);
  QELAXModelInputArray empty;
  EXPECT_EQ(QELAXModelInput::lowerBound(empty, probe), 1);
  // Unlike lowerBound, which gives the place where an entry would go, this answers 0 for a field
  // that is not there, also in an empty array.
  EXPECT_EQ(QELAXModelInput::indexOfField(forward, last.get(), 2), 0);
  EXPECT_EQ(QELAXModelInput::indexOfField(empty, last.get(), 2), 0);

  // removeAt moves the later entries down and keeps the capacity.
  const int32_t capacity = forward.getCapacity();
  // Both fields are noted before the removal, because afterwards position 3 holds what was at 4,
  // and the removed one can only be looked for by its pointer.
  QELAXField* third = forward[3].getField();
  QELAXField* fourth = forward[4].getField();
  QELAXModelInput::removeAt(forward, 3, env);
  EXPECT_EQ(forward.getSize(), 7);
  EXPECT_EQ(forward.getCapacity(), capacity);
  EXPECT_EQ(forward[3].getField(), fourth);
  EXPECT_EQ(QELAXModelInput::indexOfField(forward, third, 2), 0);
  EXPECT_TRUE(isSorted(forward));
  forward.reset(env);
  backward.reset(env);
}

TEST(QELAXModelInputTest, SameNameSecondFieldGoesFirst) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXField> one = qelaxMakeTestField("same", env);
  QELAXObjPtr<QELAXField> two = qelaxMakeTestField("same", env);
  QELAXModelInputArray array;
  QELAXModelInput::insertModelInput(array, one.get(), 2, env);
  // A different field with the same name is not a duplicate, so it is added. It goes to the first
  // place whose entry is not less than it, which is in front of its equal: two at 1, one at 2.
  // Each keeps its own usage.
  QELAXModelInput::insertModelInput(array, two.get(), 3, env);
  ASSERT_EQ(array.getSize(), 2);
  EXPECT_EQ(array[1].getField(), two.get());
  EXPECT_EQ(array[1].getUsage(), 3);
  EXPECT_EQ(array[2].getField(), one.get());
  array.reset(env);
}

TEST(QELAXModelInputTest, AppendInsertAtMoveTheEntry) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXField> a = qelaxMakeTestField("a", env);
  QELAXObjPtr<QELAXField> b = qelaxMakeTestField("b", env);
  QELAXModelInputArray array;
  QELAXModelInput entry;
  entry.set(a.get(), 5);
  // Adds at the end without looking at the order. A caller that needs a sorted array must have
  // chosen the place itself or use insertModelInput.
  QELAXModelInput::append(array, entry, env);
  EXPECT_EQ(entry.getField(), nullptr);  // moved out
  EXPECT_EQ(entry.getUsage(), 0);
  entry.set(b.get(), 6);
  // The emptied entry can be set and used again. Place 1 is in front of the present entry, which
  // moves to 2 with its key and usage.
  QELAXModelInput::insertAt(array, 1, entry, env);
  ASSERT_EQ(array.getSize(), 2);
  EXPECT_EQ(array[1].getField(), b.get());
  EXPECT_EQ(array[1].getUsage(), 6);
  EXPECT_EQ(array[2].getField(), a.get());
  EXPECT_EQ(array[2].getKey(), a->getName().getHash());

  QELAXModelInput copy;
  // A copy, in contrast to the moves above: the source is still read two checks further on and
  // must have kept its key.
  copy.copyFrom(&array[2], env);
  EXPECT_EQ(copy.getField(), a.get());
  EXPECT_EQ(copy.getUsage(), 5);
  EXPECT_EQ(copy.getKey(), array[2].getKey());
  array.reset(env);
}

class QELAXModelInputStreamTest : public testing::TestWithParam<QELAXTestForm> {};

TEST_P(QELAXModelInputStreamTest, ArrayRoundTripResolvesNamesInTheReader) {
  QELAXEnv* env = nullptr;
  const char* names[] = {"alpha", "beta", "gamma", "delta"};
  // Two sets of fields with equal names stand for the writing and the reading process. Only the
  // reader's set goes into the map, so a resolved pointer shows which side it came from.
  std::vector<QELAXObjPtr<QELAXField>> mine, theirs;
  QELAXFieldNameMap map;
  for (const char* n : names) {
    mine.push_back(qelaxMakeTestField(n, env));
    theirs.push_back(qelaxMakeTestField(n, env));
    map.addField(theirs.back().get(), env);
  }
  QELAXModelInputArray array;
  // Usages 1 to 4, one for each field, so that an entry paired with the wrong field would be
  // noticed. The array is sorted by key, so these usages need not appear in rising order.
  for (size_t i = 0; i < mine.size(); ++i)
    QELAXModelInput::insertModelInput(array, mine[i].get(), int32_t(i) + 1, env);

  const std::string data = qelaxWriteForm(GetParam(), array);
  QELAXModelInputArray back;
  qelaxReadForm(GetParam(), data, back, &map);
  ASSERT_EQ(back.getSize(), array.getSize());
  for (int32_t i = 1; i <= back.getSize(); ++i) {
    SCOPED_TRACE(i);
    QELAXField* f = back[i].getField();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(map.getField(f->getName()), f);  // the reader's field, not the writer's
    EXPECT_NE(f, array[i].getField());
    EXPECT_EQ(f->getName(), array[i].getField()->getName());
    EXPECT_EQ(back[i].getUsage(), array[i].getUsage());
    EXPECT_EQ(back[i].getKey(), array[i].getKey());  // recomputed after reading
  }
  // The names, and with them the recomputed keys, are the same on both sides, so the order written
  // is still the sorted order for the reader.
  EXPECT_TRUE(isSorted(back));

  // A null field is an empty name and reads back as null; an empty array is
  // a count of 0.
  QELAXModelInputArray nulls;
  QELAXModelInput::insertModelInput(nulls, nullptr, 2, env);
  QELAXModelInputArray nullsBack;
  qelaxReadForm(GetParam(), qelaxWriteForm(GetParam(), nulls), nullsBack, &map);
  ASSERT_EQ(nullsBack.getSize(), 1);
  EXPECT_EQ(nullsBack[1].getField(), nullptr);
  EXPECT_EQ(nullsBack[1].getKey(), 0u);
  QELAXModelInputArray empty;
  // Read into the array that still holds the four entries from before: reading replaces the
  // contents and does not add to them.
  qelaxReadForm(GetParam(), qelaxWriteForm(GetParam(), empty), back, &map);
  EXPECT_EQ(back.getSize(), 0);

  // A name the reader's map does not hold is fatal.
  map.removeField(theirs[2].get(), env);
  QELAXModelInputArray failed;
  const std::string out = qelaxExpectFatal([&] { qelaxReadForm(GetParam(), data, failed, &map); });
  EXPECT_NE(out.find("No field with specified name"), std::string::npos);
  // The read was broken off partway, so the array may already hold something and is reset like the
  // others.
  failed.reset(env);
  array.reset(env);
  back.reset(env);
  nulls.reset(env);
  nullsBack.reset(env);
  map.reset(env);
}

TEST_P(QELAXModelInputStreamTest, WrittenMembers) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXField> f = qelaxMakeTestField("callee", env);
  QELAXModelInput input;
  input.set(f.get(), 7);
  const std::string data = qelaxWriteForm(GetParam(), input);
  // Member names and their order are looked for in the text form only. The round trip below covers
  // both forms.
  if (GetParam() == QELAXTestForm::kAscii) {
    EXPECT_NE(data.find("ivFieldPtr"), std::string::npos);
    EXPECT_NE(data.find("callee"), std::string::npos);
    EXPECT_NE(data.find("ivUsage"), std::string::npos);
    EXPECT_LT(data.find("ivFieldPtr"), data.find("ivUsage"));
  }
  QELAXFieldNameMap map;
  // Here the map holds the written field itself, so the name resolves to the very same pointer,
  // unlike in the round trip above.
  map.addField(f.get(), env);
  QELAXModelInput back;
  qelaxReadForm(GetParam(), data, back, &map);
  EXPECT_EQ(back.getField(), f.get());
  EXPECT_EQ(back.getUsage(), 7);
  EXPECT_EQ(back.getKey(), input.getKey());
  map.reset(env);
}

INSTANTIATE_TEST_SUITE_P(BothForms, QELAXModelInputStreamTest,
                         testing::Values(QELAXTestForm::kBinary, QELAXTestForm::kAscii),
                         [](const testing::TestParamInfo<QELAXTestForm>& info) {
                           // Names each instance after its form, so that a failure shows whether
                           // the binary or the ASCII run broke.
                           return std::string(qelaxFormName(info.param));
                         });
