// Result fields: the description of one model output, the owner that makes,
// names and registers its output field, the exporter that only refers to
// one; their keys, copies, transfers and stream forms.
#include "qelax_resultfield.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelax_output_testkit.h"

namespace {

// Follows an output field through its life: made and named by an owner, registered in a map,
// copied, moved, streamed and deleted. The fixture puts a numeric and a categorical target into
// master only; worker starts empty, so a test that reads a stream adds the fields its reader
// should know. The map merely points to an output field while the owner deletes it, so the tests
// take the field out of the map before resetting its owner.
class ResultFieldTest : public QELAXOutputTest {
 protected:
  void SetUp() override {
    QELAXOutputTest::SetUp();
    // The data point of master owns both targets and the base TearDown resets it, so this class
    // needs no cleanup of its own.
    y = master.add("Y", QELAXField::kNumeric, env);
    c = master.add("C", QELAXField::kCategorical, env);
  }

  // A fresh owner's output field for target, feature and starting suffix.
  void create(QELAXResultFieldOwner& owner, QELAXField* target, int32_t feature,
              int32_t suffix = 0, const char* base = "Predicted_Y") {
    // The new field is entered in master.map, so a caller must remove it there before the owner is
    // reset or receives another field.
    owner.createOutputField(QELAXSymbol(base), suffix, target, feature, qelaxEmptyStr, &master.map,
                            env);
  }

  QELAXField* y = nullptr;
  QELAXField* c = nullptr;
};

TEST_F(ResultFieldTest, TypesLevelsAndKeys) {
  EXPECT_EQ(QELAXModelResultField::classLevel(), 2);
  EXPECT_EQ(QELAXResultFieldOwner::classLevel(), 3);
  EXPECT_EQ(QELAXResultFieldExporter::classLevel(), 3);
  // The base class uses codes 7 to 9 and both derived classes go on with 10. They can share it
  // because an owner is not an exporter, so the two keys do not meet in one object.
  EXPECT_EQ(QELAXModelResultField::ivTargetFieldPtrKey().code(), 7);
  EXPECT_EQ(QELAXModelResultField::ivFeatureKey().code(), 8);
  EXPECT_EQ(QELAXModelResultField::ivValueKey().code(), 9);
  EXPECT_EQ(QELAXResultFieldOwner::ivOwnedOutputFieldPtrKey().code(), 10);
  EXPECT_EQ(QELAXResultFieldExporter::ivExportedOutputFieldPtrKey().code(), 10);
  EXPECT_EQ(QELAXResultFieldOwner::ivOwnedOutputFieldPtrKey().classLevel(), 3);

  QELAXResultFieldOwner owner;
  QELAXResultFieldExporter exporter;
  EXPECT_TRUE(owner.isKindOf(QELAXModelResultField::classTypeName()));
  EXPECT_TRUE(exporter.isKindOf(QELAXModelResultField::classTypeName()));
  EXPECT_FALSE(owner.isKindOf(QELAXResultFieldExporter::classTypeName()));
  EXPECT_EQ(owner.getTargetField(), nullptr);
  EXPECT_EQ(owner.getFeature(), 0);
  EXPECT_EQ(std::string(owner.getValue().text.c_str()), "");
  // The stored hash and its valid flag are compared as well as the text, so a fresh value must
  // match the shared empty symbol in its whole state.
  EXPECT_EQ(owner.getValue().hashValid, qelaxEmptyStr.hashValid);
  EXPECT_EQ(owner.getValue().hash, qelaxEmptyStr.hash);
  EXPECT_EQ(owner.getOutputField(), nullptr);
  EXPECT_EQ(exporter.getExportedField(), nullptr);
}

// Two conditions must hold together: the target is categorical and the feature is 1 or 2. So c
// with feature 6 gives a numeric field, and y gives one even with feature 1. The static rule is
// checked first, then the type of the fields really made.
TEST_F(ResultFieldTest, CategoricalOutputOnlyForCategoricalTargetsWithFeatureOneOrTwo) {
  for (int32_t feature = 0; feature <= 12; ++feature) {
    EXPECT_EQ(QELAXModelResultField::isCategoricalOutput(c, feature), feature == 1 || feature == 2)
        << feature;
    EXPECT_FALSE(QELAXModelResultField::isCategoricalOutput(y, feature)) << feature;
  }
  struct Case {
    QELAXField* target;
    int32_t feature;
    int32_t type;
  } cases[] = {{c, 1, QELAXField::kCategorical}, {c, 2, QELAXField::kCategorical},
               {c, 6, QELAXField::kNumeric},     {y, 1, QELAXField::kNumeric},
               {y, 2, QELAXField::kNumeric},     {y, 6, QELAXField::kNumeric}};
  for (const Case& k : cases) {
    QELAXResultFieldOwner owner;
    create(owner, k.target, k.feature, 0, "Out");
    ASSERT_NE(owner.getOutputField(), nullptr);
    EXPECT_EQ(owner.getOutputField()->getType(), k.type) << k.feature;
    EXPECT_EQ(owner.getOutputField()->isKindOf(QELAXCatField::classTypeName()),
              k.type == QELAXField::kCategorical);
    // Without this the map would keep a pointer to a deleted field, and the next round would find
    // the name Out already taken.
    master.map.removeField(owner.getOutputField(), env);
    owner.reset(env);
  }
}

// With starting suffix 0 the base name is tried as it is, and a number is added only if the map
// already has that name: the second Predicted_Y becomes Predicted_Y_1.
TEST_F(ResultFieldTest, NamesAreMadeUniqueInTheMap) {
  QELAXResultFieldOwner first, second, third;
  create(first, y, 1);
  EXPECT_EQ(std::string(first.getOutputField()->getName().text.c_str()), "Predicted_Y");
  create(second, y, 1);  // the name is taken now
  EXPECT_EQ(std::string(second.getOutputField()->getName().text.c_str()), "Predicted_Y_1");
  // From starting suffix 3 on, always numbered, even for a free base name.
  create(third, y, 1, 3, "Predicted_Z");
  EXPECT_EQ(std::string(third.getOutputField()->getName().text.c_str()), "Predicted_Z_3");

  for (QELAXResultFieldOwner* owner : {&first, &second, &third}) {
    QELAXField* out = owner->getOutputField();
    // Name and alias must both carry the final name, including any number that was added.
    EXPECT_EQ(out->getName(), out->getAlias());
    EXPECT_EQ(master.map.getField(out->getName()), out);
    EXPECT_TRUE(out->isComputed());
    // The field is marked as computed from the start, but making it does not attach anything that
    // produces its value.
    EXPECT_FALSE(out->hasValueProducer());
    EXPECT_EQ(owner->getTargetField(), y);
    EXPECT_EQ(owner->getFeature(), 1);
    master.map.removeField(out, env);
    owner->reset(env);
  }
}

// The channel count must be in force when the output field is made: with 4 channels the field
// comes with four numeric slots, without a separate setup call.
TEST_F(ResultFieldTest, OutputFieldsGetOneValueSlotPerChannel) {
  setGlobalNumChannels(4, env);
  QELAXResultFieldOwner owner;
  create(owner, y, 1);  // the field is made after the count is set
  QELAXField* out = owner.getOutputField();
  EXPECT_EQ(out->getActualChannelCount(), 4);
  EXPECT_EQ(out->ivChannelNumValues.getSize(), 4);
  master.map.removeField(out, env);
  owner.reset(env);
}

// Both refusals must come before anything is made or registered. That is why the owner still has
// no field afterwards, the map does not know Predicted_Y, and the test has nothing to clean up.
TEST_F(ResultFieldTest, CreatingWithoutMapOrTargetIsAnAssertion) {
  QELAXResultFieldOwner owner;
  std::string out = qelaxExpectFatal([&] {
    owner.createOutputField(QELAXSymbol("Predicted_Y"), 0, y, 1, qelaxEmptyStr, nullptr, env);
  });
  EXPECT_NE(out.find("PROBABLE CAUSE: No field-name map for the model's output fields"),
            std::string::npos)
      << out;
  out = qelaxExpectFatal([&] {
    owner.createOutputField(QELAXSymbol("Predicted_"), 0, nullptr, 1, qelaxEmptyStr, &master.map,
                            env);
  });
  EXPECT_NE(out.find("PROBABLE CAUSE: Model output without a target field"), std::string::npos);
  EXPECT_EQ(owner.getOutputField(), nullptr);
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), nullptr);
}

// A copy makes its own field object under the source's name but does not enter it in the map,
// where the name keeps leading to the source's field. Copying again reuses the field already held,
// so pointers to it stay valid.
TEST_F(ResultFieldTest, CopyGivesADistinctUnregisteredFieldOfTheSameName) {
  QELAXResultFieldOwner source, copy;
  source.createOutputField(QELAXSymbol("StdDev_Y"), 0, y, 6, QELAXSymbol("v"), &master.map, env);
  // A field with a distribution cannot be copied (the distribution refuses).
  const std::string out = qelaxExpectFatal([&] { copy.copyFrom(&source, env); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  // The refused copy may have left part of its work behind, so the target is emptied before the
  // next attempt.
  copy.reset(env);
  // The cast holds because a numeric target gives a numeric output field. Once the distribution is
  // gone, the same copy succeeds.
  static_cast<QELAXNumField*>(source.getOutputField())->ivNumFieldDistPtr.reset(env);
  copy.copyFrom(&source, env);
  ASSERT_NE(copy.getOutputField(), nullptr);
  EXPECT_NE(copy.getOutputField(), source.getOutputField());
  EXPECT_EQ(copy.getOutputField()->getName(), source.getOutputField()->getName());
  EXPECT_EQ(master.map.getField(QELAXSymbol("StdDev_Y")), source.getOutputField());
  EXPECT_EQ(copy.getTargetField(), y);
  EXPECT_EQ(copy.getFeature(), 6);
  EXPECT_EQ(std::string(copy.getValue().text.c_str()), "v");

  // A second copy is made into the field the copy holds.
  QELAXField* held = copy.getOutputField();
  copy.copyFrom(&source, env);
  EXPECT_EQ(copy.getOutputField(), held);
  // Onto itself: nothing changes.
  copy.copyFrom(&copy, env);
  EXPECT_EQ(copy.getOutputField(), held);
  EXPECT_EQ(copy.getFeature(), 6);

  // Only the source's field was ever registered, so the copy needs no removal from the map.
  master.map.removeField(source.getOutputField(), env);
  copy.reset(env);
  source.reset(env);
}

// A transfer moves the field itself: the pointer is the same afterwards, so its entry in the map
// stays good. The source falls back to no target, feature 0 and an empty value.
TEST_F(ResultFieldTest, TransferLeavesTheSourceEmpty) {
  QELAXResultFieldOwner source, target;
  create(source, y, 1);
  QELAXField* field = source.getOutputField();
  create(target, c, 6, 0, "Other");  // its own field is deleted by the transfer
  // The transfer deletes this field, so it has to leave the map beforehand.
  master.map.removeField(target.getOutputField(), env);
  target.transferFrom(&source, env);
  EXPECT_EQ(target.getOutputField(), field);
  EXPECT_EQ(target.getTargetField(), y);
  EXPECT_EQ(target.getFeature(), 1);
  EXPECT_EQ(source.getOutputField(), nullptr);
  EXPECT_EQ(source.getTargetField(), nullptr);
  EXPECT_EQ(source.getFeature(), 0);
  EXPECT_EQ(source.getValue().text.length(), 0u);

  // An exporter only refers to the field, so moving one exporter to another changes no ownership;
  // target remains the one that deletes it.
  QELAXResultFieldExporter from, to;
  from.setExportedField(field, y, 1, QELAXSymbol("x"));
  to.transferFrom(&from, env);
  EXPECT_EQ(to.getExportedField(), field);
  EXPECT_EQ(std::string(to.getValue().text.c_str()), "x");
  EXPECT_EQ(from.getExportedField(), nullptr);
  EXPECT_EQ(from.getTargetField(), nullptr);

  // The entry dates from the creation through source, but target now owns the field and deletes it
  // in the reset that follows.
  master.map.removeField(field, env);
  target.reset(env);
}

TEST_F(ResultFieldTest, ResetDeletesTheFieldWithAccounting) {
  QELAXResultFieldOwner owner;
  create(owner, y, 1);
  const int64_t withField = env->ivAllocatedBytes;
  // The size has to be read now, since the field no longer exists after the reset.
  const int64_t fieldSize = owner.getOutputField()->objectSize();
  master.map.removeField(owner.getOutputField(), env);
  owner.reset(env);
  EXPECT_EQ(owner.getOutputField(), nullptr);
  EXPECT_EQ(owner.getTargetField(), nullptr);
  EXPECT_EQ(owner.getFeature(), 0);
  // The field and its distribution are uncharged.
  EXPECT_GT(withField - env->ivAllocatedBytes, fieldSize);
}

// An owner writes its field as a whole object, type name first, while an exporter writes just the
// field's name. Both begin with the same three members: the target by name, the feature and the
// value.
TEST_F(ResultFieldTest, StreamFormOfAnOwnerAndAnExporter) {
  QELAXResultFieldOwner owner;
  create(owner, y, 6, 0, "StdDev_Y");
  QELAXRecordingWriter writer(0);
  owner.write(writer, env);
  const std::vector<std::string> head = {"K:ivTargetFieldPtr", "S:Y",       "K:ivFeature",
                                         "I:6",                "K:ivValue", "S:",
                                         "K:ivOwnedOutputFieldPtr", "T:QELAXNumField"};
  // Asserting the length first keeps the iterator range below inside the recorded items. Only the
  // head and the end are compared, as the items between them belong to the numeric field's own
  // form.
  ASSERT_GE(writer.items.size(), head.size() + 1);
  EXPECT_EQ(std::vector<std::string>(writer.items.begin(), writer.items.begin() + head.size()), head);
  EXPECT_EQ(writer.items.back(), "K:EndObject");

  QELAXResultFieldExporter exporter;
  exporter.setExportedField(owner.getOutputField(), y, 6, qelaxEmptyStr);
  QELAXRecordingWriter writer2(0);
  exporter.write(writer2, env);
  EXPECT_EQ(writer2.items,
            (std::vector<std::string>{"K:ivTargetFieldPtr", "S:Y", "K:ivFeature", "I:6",
                                      "K:ivValue", "S:", "K:ivExportedOutputFieldPtr",
                                      "S:StdDev_Y"}));

  // Null references and fields: empty names and an empty type name.
  QELAXResultFieldOwner empty;
  QELAXRecordingWriter writer3(0);
  empty.write(writer3, env);
  EXPECT_EQ(writer3.items, (std::vector<std::string>{"K:ivTargetFieldPtr", "S:", "K:ivFeature",
                                                     "I:0", "K:ivValue", "S:",
                                                     "K:ivOwnedOutputFieldPtr", "T:"}));
  master.map.removeField(owner.getOutputField(), env);
  owner.reset(env);
}

// The target is found by name in the reader's map, so back points to worker's C and not to
// master's. The output field is a new object made from the stream, and reading also registers it
// in worker.map.
TEST_F(ResultFieldTest, ReadingBackRegistersTheOwnedFieldInTheReadersMap) {
  worker.add("Y", QELAXField::kNumeric, env);
  worker.add("C", QELAXField::kCategorical, env);
  for (QELAXOutputForm form : {QELAXOutputForm::kBinary, QELAXOutputForm::kAscii}) {
    SCOPED_TRACE(qelaxOutputFormName(form));
    QELAXResultFieldOwner owner;
    owner.createOutputField(QELAXSymbol("Predicted_C"), 0, c, 1, QELAXSymbol("Ab"), &master.map,
                            env);
    const std::string data = write(form, owner);

    QELAXResultFieldOwner back;
    read(form, data, back, &worker.map);
    EXPECT_EQ(back.getTargetField(), worker.field("C"));
    EXPECT_EQ(back.getFeature(), 1);
    EXPECT_EQ(std::string(back.getValue().text.c_str()), "Ab");
    // getHash is compared rather than the stored number, so the check does not depend on whether
    // the hash has been worked out yet.
    EXPECT_EQ(back.getValue().getHash(), QELAXSymbol("Ab").getHash());
    ASSERT_NE(back.getOutputField(), nullptr);
    EXPECT_EQ(back.getOutputField()->getType(), QELAXField::kCategorical);
    EXPECT_EQ(std::string(back.getOutputField()->getName().text.c_str()), "Predicted_C");
    EXPECT_EQ(worker.map.getField(QELAXSymbol("Predicted_C")), back.getOutputField());

    // An exporter read back refers to the field of that name in the reader's
    // map.
    QELAXResultFieldExporter exporter;
    exporter.setExportedField(owner.getOutputField(), c, 1, qelaxEmptyStr);
    QELAXResultFieldExporter exporterBack;
    // This read must follow the owner's, because only that one entered Predicted_C in worker.map
    // for the exporter to find.
    read(form, write(form, exporter), exporterBack, &worker.map);
    EXPECT_EQ(exporterBack.getExportedField(), back.getOutputField());
    EXPECT_EQ(exporterBack.getTargetField(), worker.field("C"));

    // Both maps must forget the field before the second form runs. Otherwise master would name the
    // next one Predicted_C_1 and the name check above would fail.
    worker.map.removeField(back.getOutputField(), env);
    master.map.removeField(owner.getOutputField(), env);
    back.reset(env);
    owner.reset(env);
  }
}

// Two different lookups can fail: the target's name may be unknown to the map, or there may be no
// map at all in which to register the owned field.
TEST_F(ResultFieldTest, UnknownNamesAndMissingMapsAreFatalWhenRead) {
  QELAXResultFieldOwner owner;
  create(owner, y, 1);
  const std::string data = write(QELAXOutputForm::kBinary, owner);
  // The worker's map does not know Y.
  QELAXResultFieldOwner back;
  std::string out = qelaxExpectFatal([&] { read(QELAXOutputForm::kBinary, data, back, &worker.map); });
  EXPECT_NE(out.find("No field with specified name"), std::string::npos) << out;

  // An owner without a target still needs a map for its field.
  owner.setResultField(nullptr, 1, qelaxEmptyStr);
  const std::string data2 = write(QELAXOutputForm::kBinary, owner);
  QELAXResultFieldOwner back2;
  out = qelaxExpectFatal([&] { read(QELAXOutputForm::kBinary, data2, back2, nullptr); });
  EXPECT_NE(out.find("PROBABLE CAUSE: No field-name map registered in the reader"),
            std::string::npos)
      << out;
  // A failed read may leave its object partly filled, so both are reset. Neither field needs
  // removing from a map, unlike the one owner still has in master.
  back2.reset(env);
  back.reset(env);
  master.map.removeField(owner.getOutputField(), env);
  owner.reset(env);
}

}  // namespace
