// Model outputs, exported outputs and the model output pair: names of the
// output fields, finding and removing entries, copies and transfers (a
// copy never unregisters the source's fields), and the stream forms, in
// which a pair's output fields are registered before its model is read.
#include "qelax_modeloutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelax_linearmodel.h"
#include "qelax_output_testkit.h"

namespace {

// A null field yields the text "<null>", so an expectation on a missing output field fails with a
// readable message instead of dereferencing the pointer.
std::string nameOf(const QELAXField* field) {
  return field != nullptr ? std::string(field->getName().text.c_str()) : std::string("<null>");
}

// Fixture with three input columns in the master process: numeric Y and X and a categorical C. The
// output list starts out attached to the same name map, so new output fields compete for names
// with these columns.
class ModelOutputTest : public QELAXOutputTest {
 protected:
  // The base set-up runs first because the columns and the map used below belong to its master
  // process and environment.
  void SetUp() override {
    QELAXOutputTest::SetUp();
    y = master.add("Y", QELAXField::kNumeric, env);
    c = master.add("C", QELAXField::kCategorical, env);
    x = master.add("X", QELAXField::kNumeric, env);
    outputs.setFieldNameMap(&master.map);
  }
  // The list is emptied before the base tears down, because resetting it unregisters its output
  // names from the master's map, which must still exist then.
  void TearDown() override {
    outputs.reset(env);
    QELAXOutputTest::TearDown();
  }

  // Makes the process's output fields lose their distributions, which
  // cannot be copied.
  static void dropDistributions(QELAXModelOutputs& list) {
    QELAXEnv* e = nullptr;
    for (int32_t i = 1; i <= list.getNumResultFields(); ++i) {
      QELAXField* f = list.getResultField(i).getOutputField();
      // The field's type tag decides the cast: the numeric and the categorical class keep their
      // distribution in different members, so a wrong branch would reset the wrong one.
      if (f->getType() == QELAXField::kNumeric)
        static_cast<QELAXNumField*>(f)->ivNumFieldDistPtr.reset(e);
      else
        static_cast<QELAXCatField*>(f)->ivCatFieldDistPtr.reset(e);
    }
  }

  QELAXField* y = nullptr;
  QELAXField* c = nullptr;
  QELAXField* x = nullptr;
  // The list under test. Its entries hold pointers to the target fields above and own the output
  // fields made for them.
  QELAXModelOutputs outputs;
};

// Pins down the member codes and the prefix table. The codes identify members in a stream, so
// renumbering one would change what writer and reader agree on.
TEST_F(ModelOutputTest, KeysAndPrefixes) {
  EXPECT_EQ(QELAXModelOutputs::classLevel(), 2);
  EXPECT_EQ(QELAXModelOutputs::ivResultFieldVecKey().code(), 7);
  EXPECT_EQ(QELAXModelOutputs::ivStartingSuffixKey().code(), 8);
  EXPECT_EQ(QELAXExportedOutputs::ivResultFieldVecKey().code(), 7);
  EXPECT_EQ(QELAXModelOutputPair::outputsKey().code(), 7);
  EXPECT_EQ(std::string(QELAXModelOutputPair::outputsKey().nameText()), "outputs");
  EXPECT_EQ(QELAXModelOutputPair::ivModelPtrKey().code(), 8);
  EXPECT_EQ(&QELAXModelOutputPair::lastMemberKey(), &QELAXModelOutputPair::ivModelPtrKey());

  // Position 0 of this array belongs to feature 1, hence the index feature - 1 in the loop.
  const char* prefixes[] = {"Predicted_",      "PredictedDisplay_",   "UnnormalizedPredicted_",
                            "IncrementalPredicted_", "InverseVarianceWeight_", "StdDev_",
                            "UnnormalizedStdDev_",   "Probability_",           "Residual_",
                            "ResidualStdDev_",       "Warning_"};
  // 0 and 12 lie just outside the valid features 1 to 11; the lookup answers them with null,
  // whereas adding an entry with such a feature is fatal.
  EXPECT_EQ(QELAXModelOutputs::featurePrefix(0), nullptr);
  EXPECT_EQ(QELAXModelOutputs::featurePrefix(12), nullptr);
  for (int32_t feature = 1; feature <= 11; ++feature) {
    SCOPED_TRACE(feature);
    EXPECT_STREQ(QELAXModelOutputs::featurePrefix(feature), prefixes[feature - 1]);
    // Each feature of a numeric target names a numeric output field.
    QELAXField* out = outputs.addResultField(y, feature, qelaxEmptyStr, env);
    EXPECT_EQ(nameOf(out), std::string(prefixes[feature - 1]) + "Y");
    EXPECT_EQ(out->getType(), QELAXField::kNumeric);
    // Creating an entry also registers its field, so the name map finds the very same object by
    // name.
    EXPECT_EQ(master.map.getField(out->getName()), out);
    EXPECT_EQ(out->getAlias(), out->getName());
  }
  EXPECT_EQ(outputs.getNumResultFields(), 11);
}

TEST_F(ModelOutputTest, NamesOfOutputFields) {
  // Target Y, feature 1: Predicted_Y; taken by an input column: _1.
  QELAXField* pred = outputs.addResultField(y, 1, qelaxEmptyStr, env);
  EXPECT_EQ(nameOf(pred), "Predicted_Y");
  // The name is taken before the output field is requested, which forces the numbered form
  // Predicted_X_1 on the next line.
  master.add("Predicted_X", QELAXField::kNumeric, env);
  EXPECT_EQ(nameOf(outputs.addResultField(x, 1, qelaxEmptyStr, env)), "Predicted_X_1");
  // A value is appended after "_".
  EXPECT_EQ(nameOf(outputs.addResultField(y, 6, QELAXSymbol("v1"), env)), "StdDev_Y_v1");

  // A categorical output only for a categorical target with feature 1 or 2.
  EXPECT_EQ(outputs.addResultField(c, 1, qelaxEmptyStr, env)->getType(), QELAXField::kCategorical);
  EXPECT_EQ(outputs.addResultField(c, 2, qelaxEmptyStr, env)->getType(), QELAXField::kCategorical);
  // Feature 6 on the same categorical target turns numeric: the output type depends on target and
  // feature together.
  EXPECT_EQ(outputs.addResultField(c, 6, qelaxEmptyStr, env)->getType(), QELAXField::kNumeric);

  // Entries in order of creation.
  ASSERT_EQ(outputs.getNumResultFields(), 6);
  EXPECT_EQ(outputs.getResultField(1).getOutputField(), pred);
  EXPECT_EQ(outputs.getResultField(1).getTargetField(), y);
  // Entries count from 1, so the third is StdDev_Y_v1, added after Predicted_Y and Predicted_X_1.
  EXPECT_EQ(outputs.getResultField(3).getFeature(), 6);
  EXPECT_EQ(std::string(outputs.getResultField(3).getValue().text.c_str()), "v1");
}

// A starting suffix makes numbering begin at that number even when the plain name is free. The
// test builds the stream by hand to get a list with a suffix other than 0.
TEST_F(ModelOutputTest, StartingSuffixFromAStream) {
  // The suffix changes only by copying, transferring and reading: read a
  // list body holding suffix 3.
  QELAXTestBinOut out(0);
  // The body holds the suffix and its end keyword but no entry vector; the list read from it
  // therefore has a suffix and no entries. No opening mark is written because the body reader is
  // called directly.
  qelaxWrite(out.writer, QELAXModelOutputs::ivStartingSuffixKey(), int32_t(3), env);
  out.writer.writeKeyword(QELAX_KWD(EndObject), env);
  QELAXTestBinIn in(out.bytes());
  // The map is handed to the reader before the body is read, as the list picks up its name map
  // from there and could not name new fields without it.
  master.map.registerBackPtr(in.reader, env);
  QELAXModelOutputs fresh;
  qelaxReadObjectBody(in.reader, fresh, env);
  EXPECT_EQ(fresh.getStartingSuffix(), 3);
  EXPECT_EQ(fresh.getFieldNameMap(), &master.map);  // taken from the reader
  // Predicted_Y is free, yet numbered from 3.
  EXPECT_EQ(nameOf(fresh.addResultField(y, 1, qelaxEmptyStr, env)), "Predicted_Y_3");
  // The second field also gets 3, not 4: the suffix is a starting point for each name and does not
  // advance from one entry to the next.
  EXPECT_EQ(nameOf(fresh.addResultField(y, 6, qelaxEmptyStr, env)), "StdDev_Y_3");
  fresh.reset(env);
  EXPECT_EQ(fresh.getStartingSuffix(), 0);
}

// An entry is identified by target, feature and value. Adding an existing triple returns its field
// and leaves the count at 1, so repeated requests create no numbered duplicates.
TEST_F(ModelOutputTest, SameTripleGivesOneEntry) {
  QELAXField* first = outputs.addResultField(y, 1, qelaxEmptyStr, env);
  EXPECT_EQ(outputs.addResultField(y, 1, QELAXSymbol(""), env), first);
  EXPECT_EQ(outputs.getNumResultFields(), 1);
  EXPECT_EQ(outputs.findResultField(y, 1, qelaxEmptyStr), first);
  // Another feature is another entry.
  QELAXField* second = outputs.addResultField(y, 6, qelaxEmptyStr, env);
  EXPECT_NE(second, first);
  EXPECT_EQ(outputs.getNumResultFields(), 2);
  EXPECT_EQ(outputs.findResultField(y, 6, qelaxEmptyStr), second);
  // The lookup creates nothing: a feature not yet added for Y, or a target without entries, gives
  // null.
  EXPECT_EQ(outputs.findResultField(y, 9, qelaxEmptyStr), nullptr);
  EXPECT_EQ(outputs.findResultField(c, 1, qelaxEmptyStr), nullptr);
}

// Targets match by address, not by name. Two distinct fields both called Y thus get separate
// entries, and the second output name has to be numbered.
TEST_F(ModelOutputTest, TargetsAreToldApartByObjectAndValuesByCase) {
  // A second target object of the same name (another model's view of Y).
  QELAXNumField otherY(QELAXSymbol("Y"), QELAXSymbol("Y"), env);
  QELAXField* a = outputs.addResultField(y, 1, qelaxEmptyStr, env);
  QELAXField* b = outputs.addResultField(&otherY, 1, qelaxEmptyStr, env);
  EXPECT_NE(a, b);
  EXPECT_EQ(nameOf(a), "Predicted_Y");
  EXPECT_EQ(nameOf(b), "Predicted_Y_1");
  EXPECT_EQ(outputs.findResultField(y, 1, qelaxEmptyStr), a);
  EXPECT_EQ(outputs.findResultField(&otherY, 1, qelaxEmptyStr), b);

  // Values compare as text, case included.
  QELAXField* lower = outputs.addResultField(y, 8, QELAXSymbol("a"), env);
  QELAXField* upper = outputs.addResultField(y, 8, QELAXSymbol("A"), env);
  EXPECT_NE(lower, upper);
  EXPECT_EQ(nameOf(lower), "Probability_Y_a");
  EXPECT_EQ(nameOf(upper), "Probability_Y_A");
  EXPECT_EQ(outputs.findResultField(y, 8, QELAXSymbol("A")), upper);
  // A symbol whose cached hash is stale still matches by its text.
  QELAXSymbol stale("a");
  // Flipping the lowest bit guarantees a cached hash different from that of the stored value, so
  // the lookup below can succeed only by comparing text.
  stale.hash ^= 1u;
  EXPECT_EQ(outputs.findResultField(y, 8, stale), lower);
  EXPECT_EQ(outputs.getNumResultFields(), 4);
  // One entry points at otherY, a local object. The list is emptied here, while that target is
  // still alive, instead of being left to TearDown.
  outputs.reset(env);
  otherY.reset(env);
}

TEST_F(ModelOutputTest, InvalidFeaturesAddNothing) {
  // One valid entry exists beforehand, so the count of 1 checked after each failure shows that
  // nothing was added and nothing was lost.
  outputs.addResultField(y, 1, qelaxEmptyStr, env);
  // 0 and 12 are the nearest values on either side of the valid range 1 to 11; -1 covers negative
  // input.
  for (int32_t feature : {0, 12, -1}) {
    SCOPED_TRACE(feature);
    const std::string out =
        qelaxExpectFatal([&] { outputs.addResultField(y, feature, qelaxEmptyStr, env); });
    EXPECT_NE(out.find("Invalid feature specified"), std::string::npos) << out;
    EXPECT_EQ(outputs.getNumResultFields(), 1);
  }
}

// A list needs a name map before its first entry, since the new field must be given a free name
// and registered. Without one the call stops with an assertion and the list stays empty.
TEST_F(ModelOutputTest, AddingWithoutMapIsAnAssertion) {
  QELAXModelOutputs unmapped;
  const std::string out =
      qelaxExpectFatal([&] { unmapped.addResultField(y, 1, qelaxEmptyStr, env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: No field-name map for the model's output fields"),
            std::string::npos)
      << out;
  EXPECT_EQ(unmapped.getNumResultFields(), 0);
}

// Removing the entries also detaches the list from its map and clears the suffix. A caller that
// wants to go on using the list must set a map again, as the end of this test does.
TEST_F(ModelOutputTest, RemoveLeavesNoNameBehind) {
  outputs.addResultField(y, 1, qelaxEmptyStr, env);
  outputs.addResultField(y, 6, qelaxEmptyStr, env);
  outputs.addResultField(c, 1, QELAXSymbol("v"), env);
  // Taken while three output fields exist, to show further down that removal gives back memory as
  // well as names.
  const int64_t withFields = env->ivAllocatedBytes;
  outputs.removeResultFields(env);
  EXPECT_EQ(outputs.getNumResultFields(), 0);
  EXPECT_EQ(outputs.getFieldNameMap(), nullptr);
  EXPECT_EQ(outputs.getStartingSuffix(), 0);
  for (const char* name : {"Predicted_Y", "StdDev_Y", "Predicted_C_v"})
    EXPECT_EQ(master.map.getField(QELAXSymbol(name)), nullptr) << name;
  EXPECT_EQ(master.map.getField(QELAXSymbol("Y")), y);  // input columns stay
  EXPECT_LT(env->ivAllocatedBytes, withFields);
  // Ready for a new map and new entries.
  outputs.setFieldNameMap(&master.map);
  // The plain name without _1 proves that the earlier Predicted_Y is no longer registered.
  EXPECT_EQ(nameOf(outputs.addResultField(y, 1, qelaxEmptyStr, env)), "Predicted_Y");
}

TEST_F(ModelOutputTest, RemovingACopyKeepsTheSourcesNames) {
  QELAXField* pred = outputs.addResultField(y, 1, qelaxEmptyStr, env);
  QELAXField* sd = outputs.addResultField(y, 6, qelaxEmptyStr, env);
  // Copying the list copies its output fields, so their distributions have to go first.
  dropDistributions(outputs);
  QELAXModelOutputs copy;
  copy.copyFrom(&outputs, env);
  ASSERT_EQ(copy.getNumResultFields(), 2);
  EXPECT_EQ(copy.getFieldNameMap(), &master.map);
  // The copy gets its own output field objects under the same names but keeps the source's target
  // pointers, because targets are input columns that the list does not own.
  EXPECT_NE(copy.getResultField(1).getOutputField(), pred);
  EXPECT_EQ(nameOf(copy.getResultField(1).getOutputField()), "Predicted_Y");
  EXPECT_EQ(copy.getResultField(1).getTargetField(), y);
  // The copies are registered nowhere: the map keeps the source's fields.
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), pred);

  // Removing the copy's entries leaves the source's live fields registered.
  copy.removeResultFields(env);
  // Copy and source share their names, so a removal by name alone would take the source's fields
  // out of the map. The entry may go only if the map holds the very field being removed.
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), pred);
  EXPECT_EQ(master.map.getField(QELAXSymbol("StdDev_Y")), sd);
  EXPECT_EQ(outputs.findResultField(y, 1, qelaxEmptyStr), pred);

  // Copying over a list that has entries removes its own names first.
  QELAXModelOutputs other;
  other.setFieldNameMap(&master.map);
  QELAXField* own = other.addResultField(x, 9, qelaxEmptyStr, env);
  dropDistributions(other);
  EXPECT_EQ(master.map.getField(QELAXSymbol("Residual_X")), own);
  // The target list held Residual_X, registered by itself. That name must leave the map together
  // with its field, or the map would keep pointing to a field the list has dropped.
  other.copyFrom(&outputs, env);
  EXPECT_EQ(master.map.getField(QELAXSymbol("Residual_X")), nullptr);
  EXPECT_EQ(other.getNumResultFields(), 2);
  // The list now holds unregistered copies, so resetting it leaves the source's Predicted_Y in the
  // map.
  other.reset(env);
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), pred);
}

// Both operations clear the receiving list first. Applied to the list itself that would destroy
// the entries before they were read, so the call must return early and keep the same field object
// and map.
TEST_F(ModelOutputTest, CopyAndTransferOntoThemselvesChangeNothing) {
  QELAXField* pred = outputs.addResultField(y, 1, qelaxEmptyStr, env);
  outputs.copyFrom(&outputs, env);
  outputs.transferFrom(&outputs, env);
  ASSERT_EQ(outputs.getNumResultFields(), 1);
  EXPECT_EQ(outputs.getResultField(1).getOutputField(), pred);
  EXPECT_EQ(outputs.getFieldNameMap(), &master.map);
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), pred);
  // Null sources do nothing either.
  outputs.copyFrom(nullptr, env);
  outputs.transferFrom(nullptr, env);
  EXPECT_EQ(outputs.getNumResultFields(), 1);
}

// Unlike a copy, a transfer hands over the field objects themselves. The registration in the map
// stays valid because the pointer it holds does not change.
TEST_F(ModelOutputTest, TransferMovesEntriesAndMap) {
  QELAXField* pred = outputs.addResultField(y, 1, qelaxEmptyStr, env);
  QELAXModelOutputs moved;
  moved.transferFrom(&outputs, env);
  EXPECT_EQ(outputs.getNumResultFields(), 0);
  // The source loses its map too and needs a new one before it can take entries.
  EXPECT_EQ(outputs.getFieldNameMap(), nullptr);
  ASSERT_EQ(moved.getNumResultFields(), 1);
  EXPECT_EQ(moved.getResultField(1).getOutputField(), pred);
  EXPECT_EQ(moved.getFieldNameMap(), &master.map);
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), pred);
  // The receiver has taken over the registration along with the field, so its reset is what
  // removes the name.
  moved.reset(env);
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), nullptr);
}

// Targets travel by name and are looked up in the reading process, while output fields are created
// there and registered in its map.
TEST_F(ModelOutputTest, StreamRoundTripIntoAnotherProcess) {
  // The worker's columns must exist before anything is read, since the entries' targets are
  // resolved against them.
  QELAXField* wy = worker.add("Y", QELAXField::kNumeric, env);
  QELAXField* wc = worker.add("C", QELAXField::kCategorical, env);
  outputs.addResultField(y, 1, qelaxEmptyStr, env);
  outputs.addResultField(c, 1, QELAXSymbol("b"), env);
  for (QELAXOutputForm form : {QELAXOutputForm::kBinary, QELAXOutputForm::kAscii}) {
    SCOPED_TRACE(qelaxOutputFormName(form));
    const std::string data = write(form, outputs);
    QELAXModelOutputs back;
    read(form, data, back, &worker.map);
    EXPECT_EQ(back.getFieldNameMap(), &worker.map);
    EXPECT_EQ(back.getStartingSuffix(), 0);
    ASSERT_EQ(back.getNumResultFields(), 2);
    const QELAXResultFieldOwner& e1 = back.getResultField(1);
    const QELAXResultFieldOwner& e2 = back.getResultField(2);
    // The target is the worker's own Y, a different object from the master's field of that name.
    EXPECT_EQ(e1.getTargetField(), wy);
    EXPECT_EQ(e1.getFeature(), 1);
    EXPECT_EQ(nameOf(e1.getOutputField()), "Predicted_Y");
    EXPECT_EQ(e1.getOutputField()->getType(), QELAXField::kNumeric);
    EXPECT_EQ(e2.getTargetField(), wc);
    EXPECT_EQ(std::string(e2.getValue().text.c_str()), "b");
    EXPECT_EQ(nameOf(e2.getOutputField()), "Predicted_C_b");
    EXPECT_EQ(e2.getOutputField()->getType(), QELAXField::kCategorical);
    EXPECT_EQ(worker.map.getField(QELAXSymbol("Predicted_Y")), e1.getOutputField());
    EXPECT_EQ(worker.map.getField(QELAXSymbol("Predicted_C_b")), e2.getOutputField());
    EXPECT_EQ(back.findResultField(wc, 1, QELAXSymbol("b")), e2.getOutputField());
    // Frees the output names in the worker's map, so the second stream form starts from the same
    // state as the first.
    back.reset(env);
    EXPECT_EQ(worker.map.getField(QELAXSymbol("Predicted_Y")), nullptr);
  }
  // The master's fields are untouched.
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), outputs.getResultField(1).getOutputField());
}

TEST_F(ModelOutputTest, ReadingOverAListLeavesNoStaleName) {
  worker.add("Y", QELAXField::kNumeric, env);
  outputs.addResultField(y, 1, qelaxEmptyStr, env);
  outputs.addResultField(y, 6, qelaxEmptyStr, env);
  const std::string both = write(QELAXOutputForm::kBinary, outputs);
  outputs.removeResultFields(env);
  // The removal above cleared the map, so it is set again before the next entry is added.
  outputs.setFieldNameMap(&master.map);
  outputs.addResultField(y, 1, qelaxEmptyStr, env);
  // The two streams differ by the StdDev_Y entry: the first holds features 1 and 6 of Y, this one
  // feature 1 alone.
  const std::string one = write(QELAXOutputForm::kBinary, outputs);

  QELAXModelOutputs kept;
  read(QELAXOutputForm::kBinary, both, kept, &worker.map);
  ASSERT_EQ(kept.getNumResultFields(), 2);
  // Remembered to show that the second read reuses this field object rather than replacing it.
  QELAXField* pred = kept.getResultField(1).getOutputField();
  // The next request holds one entry: the dropped field's name goes with
  // it; the other is read in place and stays registered.
  read(QELAXOutputForm::kBinary, one, kept, &worker.map);
  ASSERT_EQ(kept.getNumResultFields(), 1);
  EXPECT_EQ(kept.getResultField(1).getOutputField(), pred);
  EXPECT_EQ(worker.map.getField(QELAXSymbol("Predicted_Y")), pred);
  EXPECT_EQ(worker.map.getField(QELAXSymbol("StdDev_Y")), nullptr);
  kept.reset(env);
}

// Fixes the order in the stream: the entry vector first, the starting suffix last. Only the two
// ends are compared, because the middle holds the contents of the output field.
TEST_F(ModelOutputTest, StreamLayoutOfAList) {
  outputs.addResultField(y, 6, qelaxEmptyStr, env);
  QELAXRecordingWriter writer(0);
  qelaxWrite(writer, outputs, env);
  // Guards the iterator arithmetic below, which takes five items from each end.
  ASSERT_GE(writer.items.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(writer.items.begin(), writer.items.begin() + 5),
            (std::vector<std::string>{"B", "K:ivResultFieldVec", "A:1", "B", "K:ivTargetFieldPtr"}));
  const size_t n = writer.items.size();
  // Read from the back: the list's own end, the suffix value and its key, the end of the array,
  // and the end of its single entry.
  EXPECT_EQ(std::vector<std::string>(writer.items.begin() + long(n) - 5, writer.items.end()),
            (std::vector<std::string>{"K:EndObject", "K:EndArray", "K:ivStartingSuffix", "I:0",
                                      "K:EndObject"}));
}

// ---------------------------------------------------------------------------
// Exported outputs
// ---------------------------------------------------------------------------

TEST_F(ModelOutputTest, ExportedOutputsKeepTheirFirstField) {
  QELAXField* pred = outputs.addResultField(y, 1, qelaxEmptyStr, env);
  QELAXField* sd = outputs.addResultField(y, 6, qelaxEmptyStr, env);
  // An exported list refers to output fields that exist already; the caller passes the field in,
  // and none is created or registered here.
  QELAXExportedOutputs exported;
  exported.addResultField(pred, y, 1, qelaxEmptyStr, env);
  exported.addResultField(sd, y, 1, qelaxEmptyStr, env);  // present: keeps pred
  exported.addResultField(sd, y, 6, qelaxEmptyStr, env);
  ASSERT_EQ(exported.getNumResultFields(), 2);
  EXPECT_EQ(exported.findResultField(y, 1, qelaxEmptyStr), pred);
  EXPECT_EQ(exported.findResultField(y, 6, qelaxEmptyStr), sd);
  EXPECT_EQ(exported.findResultField(c, 6, qelaxEmptyStr), nullptr);
  EXPECT_EQ(exported.getResultField(2).getExportedField(), sd);

  // Copies share the references; a transfer leaves the source empty.
  QELAXExportedOutputs copy, moved;
  copy.copyFrom(&exported, env);
  EXPECT_EQ(copy.findResultField(y, 6, qelaxEmptyStr), sd);
  moved.transferFrom(&copy, env);
  EXPECT_EQ(copy.getNumResultFields(), 0);
  EXPECT_EQ(moved.findResultField(y, 1, qelaxEmptyStr), pred);

  // A stream read in another process refers to the fields of those names.
  worker.add("Y", QELAXField::kNumeric, env);
  // The worker's output fields have to be read first. The exported list stores references by name,
  // and these can be resolved only once Predicted_Y and StdDev_Y are in the worker's map.
  QELAXModelOutputs workerOutputs;
  read(QELAXOutputForm::kBinary, write(QELAXOutputForm::kBinary, outputs), workerOutputs,
       &worker.map);
  QELAXExportedOutputs back;
  read(QELAXOutputForm::kAscii, write(QELAXOutputForm::kAscii, exported), back, &worker.map);
  ASSERT_EQ(back.getNumResultFields(), 2);
  EXPECT_EQ(back.findResultField(worker.field("Y"), 6, qelaxEmptyStr),
            workerOutputs.getResultField(2).getOutputField());
  // The references are dropped before the list that owns the fields is reset, so no exported entry
  // outlives its field.
  back.reset(env);
  EXPECT_EQ(back.getNumResultFields(), 0);
  workerOutputs.reset(env);
  moved.reset(env);
  exported.reset(env);
}

// ---------------------------------------------------------------------------
// Model output pair
// ---------------------------------------------------------------------------

class ModelOutputPairTest : public ModelOutputTest {
 protected:
  // Builds a model that predicts Y as intercept + 2 * X with a standard deviation of 0.5. The
  // intercept is a parameter so that a test can tell two models apart.
  QELAXObjPtr<QELAXModel> linearModel(double intercept = 1.0) {
    return qelaxMakeLinearTestModel(y, {{x, 2.0, 2}}, intercept, 0.5, &master.map, env);
  }
};

// The pair takes the model out of the caller's pointer, which is null afterwards, and deletes the
// model it held before.
TEST_F(ModelOutputPairTest, SetModelTakesOwnership) {
  QELAXModelOutputPair pair;
  QELAXObjPtr<QELAXModel> first = linearModel();
  QELAXModel* firstModel = first.get();
  pair.setModelPtr(first, env);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(pair.getModel(), firstModel);
  const int64_t withFirst = env->ivAllocatedBytes;

  QELAXObjPtr<QELAXModel> second = linearModel();
  QELAXModel* secondModel = second.get();
  // Measured while both models are alive. After the replacement the total must fall by at least
  // the size of one model object, which shows that the first was freed and not just forgotten.
  const int64_t withBoth = env->ivAllocatedBytes;
  pair.setModelPtr(second, env);  // the first model is deleted
  EXPECT_EQ(second.get(), nullptr);
  EXPECT_EQ(pair.getModel(), secondModel);
  EXPECT_LT(env->ivAllocatedBytes, withBoth);
  EXPECT_GE(withBoth - env->ivAllocatedBytes, int64_t(sizeof(QELAXLinearTestModel)));
  (void)withFirst;
  pair.reset(env);
}

TEST_F(ModelOutputPairTest, CreateOutputFieldsAndApplyTheModel) {
  QELAXModelOutputPair pair;
  // The map has to be in place before the output fields are created; the pair passes none of its
  // own.
  pair.getOutputs().setFieldNameMap(&master.map);
  QELAXObjPtr<QELAXModel> model = linearModel(1.0);
  pair.setModelPtr(model, env);
  // The model decides which fields it needs. This one asks for two on target Y: the prediction
  // (feature 1) and its standard deviation (feature 6).
  pair.createOutputFields(env);
  QELAXModelOutputs& outs = pair.getOutputs();
  ASSERT_EQ(outs.getNumResultFields(), 2);
  QELAXField* pred = outs.findResultField(y, 1, qelaxEmptyStr);
  QELAXField* sd = outs.findResultField(y, 6, qelaxEmptyStr);
  EXPECT_EQ(nameOf(pred), "Predicted_Y");
  EXPECT_EQ(nameOf(sd), "StdDev_Y");
  // With X = 3 the prediction is 1 + 2 * 3 = 7. The model reads X and writes its results through
  // the fields directly, so the values are checked on the output fields.
  x->setValue(3.0);
  pair.getModel()->computeOutputs(env);
  EXPECT_DOUBLE_EQ(pred->getValue(1), 7.0);
  EXPECT_DOUBLE_EQ(sd->getValue(1), 0.5);

  // One reset deletes the model, removes the entries and takes both output names out of the map.
  pair.reset(env);
  EXPECT_EQ(pair.getModel(), nullptr);
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), nullptr);
  EXPECT_EQ(master.map.getField(QELAXSymbol("StdDev_Y")), nullptr);
  EXPECT_EQ(pair.getOutputs().getNumResultFields(), 0);
}

TEST_F(ModelOutputPairTest, CreateOutputFieldsNeedsModelAndMap) {
  QELAXModelOutputPair pair;
  // This pair has a map but no model, the next one a model but no map, so each failure can be put
  // down to one missing precondition.
  pair.getOutputs().setFieldNameMap(&master.map);
  std::string out = qelaxExpectFatal([&] { pair.createOutputFields(env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: The model output pair holds no model"), std::string::npos)
      << out;
  QELAXModelOutputPair unmapped;
  QELAXObjPtr<QELAXModel> model = linearModel();
  unmapped.setModelPtr(model, env);
  out = qelaxExpectFatal([&] { unmapped.createOutputFields(env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: No field-name map for the model's output fields"),
            std::string::npos)
      << out;
  // The missing map is noticed before an entry is made, so the list is still empty after the
  // failure.
  EXPECT_EQ(unmapped.getOutputs().getNumResultFields(), 0);
  unmapped.reset(env);
}

TEST_F(ModelOutputPairTest, OutputFieldsAreRegisteredBeforeTheModelIsRead) {
  // Written through an owning pointer, as in a scan request.
  QELAXObjPtr<QELAXModelOutputPair> pair;
  QELAX_NEW_OBJECT(QELAXModelOutputPair, pair, env);
  pair->getOutputs().setFieldNameMap(&master.map);
  QELAXObjPtr<QELAXModel> model = linearModel(1.0);
  pair->setModelPtr(model, env);
  pair->createOutputFields(env);

  // Only the input columns are added to the worker. The output names must come from the stream
  // itself, which is what makes the reading order matter.
  QELAXField* wy = worker.add("Y", QELAXField::kNumeric, env);
  QELAXField* wx = worker.add("X", QELAXField::kNumeric, env);
  for (QELAXOutputForm form : {QELAXOutputForm::kBinary, QELAXOutputForm::kAscii}) {
    SCOPED_TRACE(qelaxOutputFormName(form));
    const std::string data = write(form, pair);

    QELAXObjPtr<QELAXModelOutputPair> back;
    read(form, data, back, &worker.map);
    ASSERT_NE(back.get(), nullptr);
    QELAXModelOutputs& outs = back->getOutputs();
    EXPECT_EQ(outs.getFieldNameMap(), &worker.map);
    ASSERT_EQ(outs.getNumResultFields(), 2);
    QELAXField* pred = outs.findResultField(wy, 1, qelaxEmptyStr);
    QELAXField* sd = outs.findResultField(wy, 6, qelaxEmptyStr);
    ASSERT_NE(pred, nullptr);
    EXPECT_EQ(worker.map.getField(QELAXSymbol("Predicted_Y")), pred);
    EXPECT_EQ(worker.map.getField(QELAXSymbol("StdDev_Y")), sd);

    // The model refers to the worker's fields, its outputs included.
    auto* m = static_cast<QELAXLinearTestModel*>(back->getModel());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getTargetField(1), wy);
    EXPECT_EQ(m->getInputField(1), wx);
    // The model finds its output fields by name while it is read. Had the pair's list been read
    // after it, these names would not have been in the worker's map yet.
    EXPECT_EQ(m->getPredValField(), pred);
    EXPECT_EQ(m->getPredValStdDevField(), sd);
    // X = -1 gives 1 + 2 * (-1) = -1, so the restored model computes with the worker's column and
    // writes to the worker's output field.
    wx->setValue(-1.0);
    m->computeOutputs(env);
    EXPECT_DOUBLE_EQ(pred->getValue(1), -1.0);

    // Removes the output names from the worker's map before the next form registers them again.
    back->reset(env);
    back.reset(env);
    EXPECT_EQ(worker.map.getField(QELAXSymbol("Predicted_Y")), nullptr);
  }
  pair.reset(env);
  EXPECT_EQ(master.map.getField(QELAXSymbol("Predicted_Y")), nullptr);
}

TEST_F(ModelOutputPairTest, APairWithoutModel) {
  QELAXModelOutputPair pair;
  QELAXRecordingWriter writer(0);
  pair.write(writer, env);
  // The pair writes its members without an enclosing object mark: the outputs first, then the
  // model pointer. A missing model appears as an empty type after its key.
  EXPECT_EQ(writer.items,
            (std::vector<std::string>{"K:outputs", "B", "K:ivResultFieldVec", "A:0", "K:EndArray",
                                      "K:ivStartingSuffix", "I:0", "K:EndObject", "K:ivModelPtr",
                                      "T:"}));
  // A model held by the reading pair is replaced by none.
  QELAXModelOutputPair back;
  QELAXObjPtr<QELAXModel> model = linearModel();
  back.setModelPtr(model, env);
  read(QELAXOutputForm::kBinary, write(QELAXOutputForm::kBinary, pair), back, &master.map);
  EXPECT_EQ(back.getModel(), nullptr);
  EXPECT_EQ(back.getOutputs().getNumResultFields(), 0);
  // This pair had no map of its own; it was given the worker-side one by the read, even though no
  // entries came with it.
  EXPECT_EQ(back.getOutputs().getFieldNameMap(), &master.map);
}

TEST_F(ModelOutputPairTest, CopyIntoTheHeldModelOfTheSameType) {
  QELAXModelOutputPair source;
  QELAXObjPtr<QELAXModel> model = linearModel(4.0);
  source.setModelPtr(model, env);
  QELAXModelOutputPair copy;
  // The intercepts 4 and -9 differ, so the value found after the copy shows which model it came
  // from.
  QELAXObjPtr<QELAXModel> held = linearModel(-9.0);
  QELAXModel* heldModel = held.get();
  copy.setModelPtr(held, env);
  copy.copyFrom(&source, env);
  // Same object, new contents: a held model of the same type is overwritten in place, so pointers
  // to it stay usable.
  EXPECT_EQ(copy.getModel(), heldModel);
  EXPECT_EQ(static_cast<QELAXLinearTestModel*>(copy.getModel())->getIntercept(), 4.0);
  EXPECT_NE(copy.getModel(), source.getModel());

  // A pair onto itself changes nothing; a null model source deletes the held
  // one.
  copy.copyFrom(&copy, env);
  EXPECT_EQ(copy.getModel(), heldModel);
  QELAXModelOutputPair empty;
  copy.copyFrom(&empty, env);
  EXPECT_EQ(copy.getModel(), nullptr);

  // A transfer takes the model and leaves the source without one.
  copy.transferFrom(&source, env);
  // The pair held no model just before, so this one can only have come from the source.
  EXPECT_NE(copy.getModel(), nullptr);
  EXPECT_EQ(source.getModel(), nullptr);
  copy.reset(env);
}

// Runs a model through its whole training sequence: declare fields, set the mode, begin the scan,
// feed records, end the scan. The later steps depend on the earlier ones having succeeded, hence
// the assertions.
TEST_F(ModelOutputPairTest, TrainedThroughTheFramework) {
  // y = 1 + 2 x exactly over a few records: mode 1, one pass.
  QELAXObjPtr<QELAXLinearTestModel> model;
  QELAX_NEW_OBJECT(QELAXLinearTestModel, model, env);
  model->addInputField(y, 1, &master.map, env);
  model->addInputField(x, 2, &master.map, env);
  ASSERT_TRUE(model->setMiningMode(QELAXModel::BestModelTrainDataOnly, env));
  ASSERT_TRUE(model->beginDataScan(env));
  // The update function is fetched after the scan has begun and then called directly for each
  // record.
  QELAXRecordUpdateFunc update = model->getCachedRecordUpdateFunc();
  ASSERT_NE(update, nullptr);
  for (int i = 0; i < 6; ++i) {
    x->setValue(double(i));
    // The model sees a record through the current values of its fields, so both are set before the
    // update. The six records have X from 0 to 5 and Y = 1, 3, 5, 7, 9, 11.
    y->setValue(1.0 + 2.0 * i);
    update(model.get(), 1, env);
  }
  EXPECT_TRUE(model->endDataScan(0, env));
  EXPECT_EQ(model->getNumRecords(), 6.0);
  EXPECT_NEAR(model->getIntercept(), 1.0, 1e-9);
  EXPECT_NEAR(model->getCoefficient(1), 2.0, 1e-9);
  // An exact line leaves no residuals. The tolerance is wider than for the coefficients because a
  // square root enlarges rounding: a variance of 1e-12 is already a deviation of 1e-6.
  EXPECT_NEAR(model->getModelStdDev(), 0.0, 1e-6);
  QELAXXMLTag tag;
  model->writeXMLOutput(&tag, env);
  QELAXXMLTag* output = tag.getChild(QELAXSymbol("AlgorithmOutput"));
  ASSERT_NE(output, nullptr);
  EXPECT_NE(output->getChild(QELAXSymbol("CoefftInOrder")), nullptr);
  EXPECT_NE(output->getChild(QELAXSymbol("Intercept")), nullptr);
  tag.reset(env);
  model.reset(env);
}

}  // namespace
