// The list of fields a model uses: usage of computed per-channel fields,
// sorted insertion, lookup, copy / transfer and the stream form.
#include "qelax_fieldsused.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelax_modeltest.h"

// Usage can differ from what the caller asked for. A field that is computed and has channels is
// stored with usage 4 although 2 was passed; with one of the two conditions missing, the passed
// usage is kept.
TEST(QELAXModelFieldsUsedTest, UsageOfComputedChannelFields) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXField> computed = qelaxMakeTestField("Predicted_y", env);
  QELAXObjPtr<QELAXField> scalar = qelaxMakeTestField("computedScalar", env);
  QELAXObjPtr<QELAXField> plain = qelaxMakeTestField("plainChannels", env);
  computed->setComputed(true);
  computed->ivActualChannelCount = 4;
  scalar->setComputed(true);
  scalar->ivActualChannelCount = 0;
  plain->ivActualChannelCount = 4;  // channels but not computed

  QELAXModelFieldsUsed used;
  used.addField(computed.get(), 2, env);
  used.addField(scalar.get(), 2, env);
  used.addField(plain.get(), 3, env);
  ASSERT_EQ(used.getSize(), 3);
  // Positions follow the sort order of the keys and not the order of adding, so each field's
  // position is looked up before its usage is read.
  EXPECT_EQ(used.getUsage(used.indexOf(computed.get())), 4);
  EXPECT_EQ(used.getUsage(used.indexOf(scalar.get())), 2);
  EXPECT_EQ(used.getUsage(used.indexOf(plain.get())), 3);

  // Adding a present field again changes nothing, whatever the usage.
  used.addField(scalar.get(), 1, env);
  EXPECT_EQ(used.getSize(), 3);
  EXPECT_EQ(used.getUsage(used.indexOf(scalar.get())), 2);
  used.reset(env);
  EXPECT_EQ(used.getSize(), 0);
  // A reset gives the storage back as well as removing the entries.
  EXPECT_EQ(used.getFieldsUsed().getCapacity(), 0);
}

TEST(QELAXModelFieldsUsedTest, OrderAndIndexOf) {
  QELAXEnv* env = nullptr;
  const char* names[] = {"w", "v", "u", "t", "s"};
  std::vector<QELAXObjPtr<QELAXField>> fields;
  for (const char* n : names) fields.push_back(qelaxMakeTestField(n, env));
  QELAXModelFieldsUsed forward, backward;
  // Both lists get the same five fields, one from the first to the last and the other from the
  // last to the first. Equal lists afterwards show that the order of adding has no influence.
  for (size_t i = 0; i < fields.size(); ++i) {
    forward.addField(fields[i].get(), 2, env);
    backward.addField(fields[fields.size() - 1 - i].get(), 2, env);
  }
  ASSERT_EQ(forward.getSize(), 5);
  for (int32_t k = 1; k <= forward.getSize(); ++k) {
    EXPECT_EQ(forward.getField(k), backward.getField(k));
    // Position and lookup are inverse to each other, which a lookup relying on sorted keys gives
    // only if insertion keeps the order.
    EXPECT_EQ(forward.indexOf(forward.getField(k)), k);
    if (k > 1) {
      EXPECT_LE(forward.getFieldsUsed()[k - 1].getKey(), forward.getFieldsUsed()[k].getKey());
    }
  }
  QELAXObjPtr<QELAXField> absent = qelaxMakeTestField("absent", env);
  // Positions start at 1, so 0 means absent, for an empty list too.
  EXPECT_EQ(forward.indexOf(absent.get()), 0);
  QELAXModelFieldsUsed empty;
  EXPECT_EQ(empty.indexOf(absent.get()), 0);

  QELAXModelFieldsUsed copy;
  copy.copyFrom(&forward, env);
  ASSERT_EQ(copy.getSize(), 5);
  EXPECT_EQ(copy.getField(3), forward.getField(3));
  QELAXModelFieldsUsed taken;
  taken.transferFrom(&copy, env);
  EXPECT_EQ(taken.getSize(), 5);
  EXPECT_EQ(copy.getSize(), 0);
  // A transfer empties its source, so without a special case for itself the list would lose its
  // own entries here.
  taken.transferFrom(&taken, env);  // onto itself: unchanged
  EXPECT_EQ(taken.getSize(), 5);
  forward.reset(env);
  backward.reset(env);
  taken.reset(env);
}

class QELAXModelFieldsUsedStreamTest : public testing::TestWithParam<QELAXTestForm> {};

// Entries refer to fields by name in the stream, so the reader needs a map that knows both names.
// That map holds the very fields used for writing, which is why the list read back can be searched
// with the same pointers.
TEST_P(QELAXModelFieldsUsedStreamTest, RoundTrip) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXField> a = qelaxMakeTestField("first", env);
  QELAXObjPtr<QELAXField> b = qelaxMakeTestField("second", env);
  QELAXFieldNameMap map;
  map.addField(a.get(), env);
  map.addField(b.get(), env);

  QELAXObjPtr<QELAXModelFieldsUsed> used;
  QELAX_NEW_OBJECT(QELAXModelFieldsUsed, used, env);
  // The empty list is written before any field is added and kept for the last part of the test.
  const std::string emptyData = qelaxWriteForm(GetParam(), used);
  // Keywords can be searched for as text in the ASCII form, so the binary form skips this. An
  // empty list still writes its keyword and the end of its array.
  if (GetParam() == QELAXTestForm::kAscii) {
    EXPECT_NE(emptyData.find("ivFieldsUsed"), std::string::npos);
    EXPECT_NE(emptyData.find("EndArray"), std::string::npos);
  }
  used->addField(a.get(), 1, env);
  used->addField(b.get(), 2, env);
  QELAXObjPtr<QELAXModelFieldsUsed> back;
  qelaxReadForm(GetParam(), qelaxWriteForm(GetParam(), used), back, &map);
  ASSERT_NE(back.get(), nullptr);
  ASSERT_EQ(back->getSize(), 2);
  EXPECT_EQ(back->indexOf(a.get()), used->indexOf(a.get()));
  EXPECT_EQ(back->getUsage(back->indexOf(a.get())), 1);
  EXPECT_EQ(back->getUsage(back->indexOf(b.get())), 2);

  // Read into a list that holds entries: the stream's empty list wins.
  qelaxReadForm(GetParam(), emptyData, back, &map);
  ASSERT_NE(back.get(), nullptr);
  // The two entries from the read before must be gone; a read that appended to the list would
  // leave 2.
  EXPECT_EQ(back->getSize(), 0);
  map.reset(env);
}

INSTANTIATE_TEST_SUITE_P(BothForms, QELAXModelFieldsUsedStreamTest,
                         testing::Values(QELAXTestForm::kBinary, QELAXTestForm::kAscii),
                         [](const testing::TestParamInfo<QELAXTestForm>& info) {
                           // The form's name becomes part of the test's name, so it must differ
                           // between the two forms.
                           return std::string(qelaxFormName(info.param));
                         });
