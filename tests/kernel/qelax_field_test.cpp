// The field base: value states, per-channel values, the stream forms in
// request and result mode, the name guard on reading, and saving and
// restoring a value around a random draw.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include "qelax_field.h"
#include "qelax_scan_testkit.h"

namespace {

using FieldPtr = QELAXObjPtr<QELAXScanTestField>;

class FieldTest : public QELAXScanEnvTest {
 protected:
  // Builds a named test field in the fixture's env. The first env goes to the helper itself and
  // the rest belong to the field, which is why a nameless field further down is made with env
  // alone.
  FieldPtr field(const char* name, int32_t type) {
    return qelaxTestNew<QELAXScanTestField>(env, name, type, env);
  }
};

TEST_F(FieldTest, NewFieldIsUndefined) {
  FieldPtr num = field("age", QELAXField::kNumeric);
  EXPECT_FALSE(num->isDefined());
  EXPECT_FALSE(num->isMissing());
  EXPECT_FALSE(num->isComputed());
  // The value index doubles as a state marker: -2 while undefined, -1 while missing, and zero or
  // above in the cases here that hold a real value.
  EXPECT_EQ(num->getValueIndex(), -2);
  // With an actual channel count of 0, asking for channel 1 yields the field's single value, here
  // the -DBL_MAX that marks an undefined number.
  EXPECT_EQ(num->getValue(1), -DBL_MAX);
  EXPECT_EQ(num->getName().text, "age");
  EXPECT_EQ(num->getName().hash, QELAXSymbol("age").hash);
  EXPECT_EQ(num->getAlias().text, "age");
  EXPECT_EQ(num->getType(), 2);
  EXPECT_EQ(num->getPurpose(), 0);
  EXPECT_EQ(num->getActualChannelCount(), 0);
  EXPECT_EQ(num->getStringValue(1).text, "");

  // newInstance makes an empty object rather than a copy: type 2 and the name "age" do not carry
  // over. blank keeps ownership while b is only a typed view of it.
  QELAXObjPtr<QELAXObject> blank = num->newInstance(env);
  QELAXField* b = static_cast<QELAXField*>(blank.get());
  EXPECT_EQ(b->getType(), 0);
  EXPECT_EQ(b->getName().text, "");
  EXPECT_EQ(b->ivNumValue, -DBL_MAX);

  EXPECT_TRUE(num->isKindOf(QELAXField::classTypeName()));
  EXPECT_TRUE(num->isKindOf(QELAXDataScan::classTypeName()));
  EXPECT_TRUE(QELAXField::classTypeName().isAbstract());
  EXPECT_EQ(QELAXField::classLevel(), QELAXDataScan::classLevel() + 1);
  EXPECT_EQ(num->getRecordUpdateFunction(), nullptr);
  EXPECT_EQ(num->getChannelUpdateFunction(), nullptr);
}

TEST_F(FieldTest, ValueStateTransitions) {
  setGlobalNumChannels(4, env);
  FieldPtr f = field("x", QELAXField::kNumeric);
  f->setComputed(true);
  f->setupChannelValues(env);
  ASSERT_EQ(f->getActualChannelCount(), 4);
  ASSERT_EQ(f->ivChannelNumValues.getSize(), 4);
  // Undefining reaches the channel cells as well as the single value, so channels 1 to 4 each read
  // back -DBL_MAX.
  f->setDefined(false);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(f->getValue(c), -DBL_MAX);

  // Missing counts as a defined state. The call takes the field out of undefined, sets the index
  // to -1 and turns the channel cells from -DBL_MAX to 0.0.
  f->setMissing(true);
  EXPECT_TRUE(f->isDefined());
  EXPECT_TRUE(f->isMissing());
  EXPECT_EQ(f->getValueIndex(), -1);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(f->getValue(c), 0.0);
  // Clearing the missing flag does not go back to undefined. The field stays defined and keeps the
  // 0.0 that the missing state left behind.
  f->setMissing(false);
  EXPECT_TRUE(f->isDefined());
  EXPECT_FALSE(f->isMissing());
  EXPECT_EQ(f->ivNumValue, 0.0);

  // setDefined(true) on an undefined field touches nothing else.
  FieldPtr g = field("y", QELAXField::kNumeric);
  g->setDefined(true);
  EXPECT_TRUE(g->isDefined());
  EXPECT_EQ(g->ivNumValue, -DBL_MAX);
  EXPECT_EQ(g->getValueIndex(), -2);

  // Numbers leave the string alone; strings zero the number.
  g->ivStringValue = QELAXSymbol("keep");
  g->setValue(3.5);
  EXPECT_EQ(g->ivNumValue, 3.5);
  // The test field derives its index from the number by dropping the fraction, so 3.5 gives 3.
  EXPECT_EQ(g->getValueIndex(), 3);
  EXPECT_EQ(g->ivStringValue.text, "keep");
  FieldPtr c = field("colour", QELAXField::kCategorical);
  c->ivNumValue = 8.0;
  c->setValue(QELAXSymbol("red"));
  EXPECT_EQ(c->ivNumValue, 0.0);
  // For text the index matches the length: "red" gives 3 here, and "blue" gives 4 in the save and
  // restore test.
  EXPECT_EQ(c->getValueIndex(), 3);
  EXPECT_EQ(c->getStringValue(1).text, "red");
  EXPECT_EQ(c->getStringValue(1).hash, QELAXSymbol("red").hash);
  EXPECT_EQ(c->getValue(1), 0.0);  // categorical: always 0
  c->setMissing(true);
  EXPECT_EQ(c->getValue(1), 0.0);
  // A missing categorical field still answers getValue with 0.0, but asking for its text is fatal,
  // so callers have to test isMissing() first.
  EXPECT_QELAX_FATAL(c->getStringValue(1), "!isMissing\\(\\)");
  c->setDefined(false);
  EXPECT_EQ(c->ivStringValue.text, "");
  EXPECT_EQ(c->getValueIndex(), -2);
}

TEST_F(FieldTest, ChannelAccessStaysInsideTheCells) {
  FieldPtr f = field("x", QELAXField::kNumeric);
  f->ivActualChannelCount = 3;  // as a stream can claim without cells
  // Channel 1 does satisfy the part of the condition matched here, so the check has to fail on its
  // upper end: a count of 3 is claimed but no cell exists.
  EXPECT_QELAX_FATAL(f->getValue(1), "channel >= 1");
  setGlobalNumChannels(2, env);
  FieldPtr g = field("s", QELAXField::kCategorical);
  g->setupChannelValues(env);
  // Cells are indexed from 1, like the channel argument. The setValue that follows changes the
  // field's single value and leaves this cell alone, so channel 2 still reads "b".
  g->ivChannelStringValues[2] = QELAXSymbol("b");
  g->setValue(QELAXSymbol("a"));
  EXPECT_EQ(g->getStringValue(2).text, "b");
  // Two channels were set up, so 3 is the first number past the end.
  EXPECT_QELAX_FATAL(g->getStringValue(3), "channel >= 1");
}

TEST_F(FieldTest, StreamFormsByMode) {
  FieldPtr f = field("amount", QELAXField::kNumeric);
  f->setPurpose(2);
  f->setValue(7.0);
  QELAXRecordingWriter result(QELAXObjWriter::kModeScanResults);
  // Result mode writes just the merge target, the name and the subclass data. The target is 0
  // because this field was not read from a request and so has no original to merge into.
  f->write(result, env);
  EXPECT_EQ(result.items, (std::vector<std::string>{"K:mergeWithSerialNumber", "I:0", "K:ivName",
                                                     "S:amount", "K:ivUpdates", "I:0"}));
  for (int32_t mode : {0, 1}) {
    QELAXRecordingWriter request(mode);
    f->write(request, env);
    // A request carries the field's own serial number, which the reader keeps as its merge target.
    // The alias defaults to the name, and the value 7.0 set above has no entry.
    const std::vector<std::string> expected = {
        "K:mergeWithSerialNumber", "I:" + std::to_string(f->getSerialNumber()),
        "K:ivName", "S:amount", "K:ivPurpose", "I:2", "K:ivAlias", "S:amount",
        "K:ivFieldType", "I:2", "K:ivComputed", "I:0", "K:ivActualChannelCount", "I:0",
        "K:ivUpdates", "I:0"};
    EXPECT_EQ(request.items, expected) << mode;
  }
  // Keys: the field's members continue after the data scan's code 7.
  EXPECT_EQ(QELAXField::ivNameKey().code(), 8);
  // Codes follow the order of writing: purpose is 9, the alias, type and computed keys fill 10 to
  // 12, the channel count is 13, and the subclass goes on at 14.
  EXPECT_EQ(QELAXField::ivPurposeKey().code(), 9);
  EXPECT_EQ(QELAXField::ivActualChannelCountKey().code(), 13);
  EXPECT_EQ(QELAXScanTestField::ivUpdatesKey().code(), 14);
}

TEST_F(FieldTest, RoundTripThroughARequest) {
  FieldPtr f = field("amount", QELAXField::kNumeric);
  f->setPurpose(7);
  f->ivAlias = QELAXSymbol("other");
  f->setComputed(true);
  f->setValue(1.5);
  QELAXTestBinOut out(0);
  // qelaxWrite is given a pointer to the base type, so ownership moves from f to held. Use held
  // from here on, since f has been moved from.
  QELAXObjPtr<QELAXField> held(std::move(f));
  qelaxWrite(out.writer, held, env);
  QELAXTestBinIn in(out.bytes());
  QELAXObjPtr<QELAXField> copy;
  qelaxRead(in.reader, copy, env);
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(copy->getName().text, "amount");
  EXPECT_EQ(copy->getName().getHash(), QELAXSymbol("amount").hash);
  EXPECT_EQ(copy->getName().hashValid, 1);
  EXPECT_EQ(copy->getAlias().text, "other");
  EXPECT_EQ(copy->getAlias().hash, QELAXSymbol("other").hash);
  EXPECT_EQ(copy->getPurpose(), 7);
  EXPECT_EQ(copy->getType(), 2);
  EXPECT_TRUE(copy->isComputed());
  // This link lets a result find its way back: the copy remembers the sender's serial number as
  // its merge target but has a serial number of its own.
  EXPECT_EQ(copy->ivMergeWithSerialNumber, held->getSerialNumber());
  EXPECT_NE(copy->getSerialNumber(), held->getSerialNumber());
  EXPECT_FALSE(copy->isDefined());  // the value never travels
}

TEST_F(FieldTest, ReadingGuardsTheName) {
  FieldPtr b = field("b", QELAXField::kNumeric);
  QELAXTestBinOut out(0);
  {
    QELAXObjPtr<QELAXField> held(std::move(b));
    qelaxWrite(out.writer, held, env);
  }
  const std::string bytes = out.bytes();
  // Each call builds a new reader over the same bytes, so each target is read from the start of
  // the stream.
  auto readInto = [&](QELAXObjPtr<QELAXField>& target) {
    QELAXTestBinIn in(bytes);
    qelaxRead(in.reader, target, env);
  };
  // Into a field of the same type named a: reused object, different name.
  QELAXObjPtr<QELAXField> a(field("a", QELAXField::kNumeric));
  // The guard passes when the target has no name or has the name in the stream. Here "a" is
  // neither empty nor equal to "b", so both halves fail and reading stops.
  EXPECT_QELAX_FATAL(readInto(a),
                     "\\*\\*\\* ERROR a != b.*ivName.size\\(\\) <= 0 \\|\\| ivName == "
                     "tempName.*Attempt to overwrite an existing field object with a "
                     "different field");
  // Into a field already named b, and into one without a name: fine.
  QELAXObjPtr<QELAXField> same(field("b", QELAXField::kCategorical));
  // The type is cleared first, so the 2 seen after reading can only have come from the stream.
  same->ivFieldType = 0;
  QELAXField* sameObject = same.get();
  readInto(same);
  EXPECT_EQ(same.get(), sameObject);
  EXPECT_EQ(same->getType(), 2);
  QELAXObjPtr<QELAXField> unnamed(qelaxTestNew<QELAXScanTestField>(env));
  readInto(unnamed);
  EXPECT_EQ(unnamed->getName().text, "b");
}

TEST_F(FieldTest, ComputedChannelsAreSizedAfterReading) {
  setGlobalNumChannels(4, env);
  struct Case {
    int32_t type;
    int32_t computed;
    int32_t count;
    int32_t numCells;
    int32_t strCells;
  };
  // Cells appear only for a computed field with a count above 0: type 2 gets numeric cells and
  // type 1 gets string cells. The second row is not computed, so it keeps its count of 3 but gets
  // no cells.
  const Case cases[] = {{2, 1, 3, 3, 0}, {2, 0, 3, 0, 0}, {1, 1, 3, 0, 3}, {2, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    FieldPtr f = field("ch", c.type);
    // The members are set directly, without setupChannelValues, so the sender has a count but no
    // cells. Any cells in the copy were made while reading.
    f->ivComputed = c.computed;
    f->ivActualChannelCount = c.count;
    QELAXTestBinOut out(0);
    QELAXObjPtr<QELAXField> held(std::move(f));
    qelaxWrite(out.writer, held, env);
    QELAXTestBinIn in(out.bytes());
    QELAXObjPtr<QELAXField> copy;
    qelaxRead(in.reader, copy, env);
    EXPECT_EQ(copy->getActualChannelCount(), c.count);
    EXPECT_EQ(copy->ivChannelNumValues.getSize(), c.numCells);
    EXPECT_EQ(copy->ivChannelStringValues.getSize(), c.strCells);
    EXPECT_EQ(copy->ivChannelStringValues.getCapacity(), c.strCells);
  }
}

TEST_F(FieldTest, ChannelCountFromAStreamIsBounded) {
  // A computed field may not claim more channels than the data scans have:
  // the count from the stream is never trusted to allocate.
  setGlobalNumChannels(4, env);
  FieldPtr f = field("ch", QELAXField::kNumeric);
  f->ivComputed = 1;
  // Two billion still fits in an int32_t, so it arrives as a large positive count and is refused
  // for its size, not its sign.
  f->ivActualChannelCount = 2000000000;
  QELAXTestBinOut out(0);
  QELAXObjPtr<QELAXField> held(std::move(f));
  qelaxWrite(out.writer, held, env);
  const std::string bytes = out.bytes();
  EXPECT_QELAX_FATAL(
      {
        QELAXTestBinIn in(bytes);
        QELAXObjPtr<QELAXField> copy;
        qelaxRead(in.reader, copy, env);
      },
      "Invalid field channel count in input stream");
  // A field of no known type with channels cannot size them.
  held->ivActualChannelCount = 2;
  held->ivFieldType = 5;
  EXPECT_QELAX_FATAL(held->setupChannelValues(env), "Program control should never reach this point");
}

TEST_F(FieldTest, CopyTakesEveryMemberButTheSerialNumber) {
  setGlobalNumChannels(3, env);
  FieldPtr a = field("a", QELAXField::kNumeric);
  a->setupChannelValues(env);
  a->ivChannelNumValues[2] = 9.0;
  a->setValue(4.0);
  a->setPurpose(1);
  a->setComputed(true);
  FieldPtr b = field("b", QELAXField::kNumeric);
  // Unlike reading from a stream, copying has no name guard: b takes the name "a" along with the
  // value, state and channel cells. Only the serial number stays its own.
  b->copyFrom(a.get(), env);
  EXPECT_EQ(b->getName().text, "a");
  EXPECT_EQ(b->ivNumValue, 4.0);
  EXPECT_EQ(b->getValueIndex(), 4);
  EXPECT_TRUE(b->isDefined());
  EXPECT_TRUE(b->isComputed());
  EXPECT_EQ(b->getPurpose(), 1);
  EXPECT_EQ(b->ivChannelNumValues.getSize(), 3);
  EXPECT_EQ(b->getValue(2), 9.0);
  EXPECT_NE(b->getSerialNumber(), a->getSerialNumber());
  EXPECT_QELAX_FATAL(b->transferFrom(a.get(), env), "Program control should never reach this point");
}

TEST_F(FieldTest, ResetKeepsNameAndValue) {
  setGlobalNumChannels(2, env);
  FieldPtr f = field("r", QELAXField::kNumeric);
  f->setupChannelValues(env);
  f->setValue(2.0);
  // Reset releases the channel cells, down to a capacity of 0, and clears the serial number, while
  // the name and the single value survive.
  f->reset(env);
  EXPECT_EQ(f->getName().text, "r");
  EXPECT_EQ(f->ivNumValue, 2.0);
  EXPECT_EQ(f->ivChannelNumValues.getCapacity(), 0);
  EXPECT_EQ(f->ivChannelStringValues.getCapacity(), 0);
  EXPECT_EQ(f->getSerialNumber(), 0);
}

TEST_F(FieldTest, SaveRandomizeRestore) {
  QELAXSavedFieldValue saved;
  EXPECT_EQ(saved.ivFieldType, 0);
  EXPECT_EQ(saved.ivNumValue, -DBL_MAX);
  EXPECT_EQ(saved.ivValueIndex, -2);

  // Undefined: type and state recorded, nothing replaced, nothing reset.
  FieldPtr u = field("u", QELAXField::kNumeric);
  u->saveAndRandomizeValue(17, saved);
  EXPECT_EQ(saved.ivFieldType, 2);
  EXPECT_EQ(saved.ivDefined, 0);
  EXPECT_FALSE(u->isDefined());
  u->restoreValue(saved);
  EXPECT_FALSE(u->isDefined());
  EXPECT_EQ(saved.ivFieldType, 2);
  // Restoring an undefined field left the record filled, so it is cleared by hand before the next
  // save.
  saved.reset();

  // Numeric 2.0: replaced, then given back with its index recomputed.
  setGlobalNumChannels(2, env);
  FieldPtr n = field("n", QELAXField::kNumeric);
  n->setupChannelValues(env);
  n->setValue(2.0);
  // A deliberately wrong index. If restoring copied the saved index, 77 would come back;
  // recomputing it from 2.0 gives 2.
  n->ivValueIndex = 77;
  n->saveAndRandomizeValue(42, saved);
  // The test field's draw is predictable: the argument plus one half, so 42 becomes 42.5.
  EXPECT_EQ(n->ivNumValue, 42.5);
  EXPECT_EQ(saved.ivNumValue, 2.0);
  n->ivChannelNumValues[1] = 5.0;
  n->restoreValue(saved);
  EXPECT_EQ(n->ivNumValue, 2.0);
  EXPECT_EQ(n->getValueIndex(), 2);
  EXPECT_TRUE(n->isDefined());
  EXPECT_FALSE(n->isMissing());
  EXPECT_EQ(n->ivChannelNumValues[1], 5.0);  // channels are not restored
  EXPECT_EQ(saved.ivFieldType, 0);           // the record was reset

  // Missing: given back as missing.
  n->setMissing(true);
  n->saveAndRandomizeValue(3, saved);
  // The drawn value replaces the missing state too, so the field counts as present until
  // restoreValue puts the missing state back.
  EXPECT_FALSE(n->isMissing());
  n->restoreValue(saved);
  EXPECT_TRUE(n->isMissing());
  EXPECT_EQ(n->getValueIndex(), -1);

  // Categorical: the text comes back with its index.
  FieldPtr c = field("c", QELAXField::kCategorical);
  c->setValue(QELAXSymbol("blue"));
  c->saveAndRandomizeValue(1, saved);
  EXPECT_EQ(c->ivStringValue.text, "drawn");
  c->restoreValue(saved);
  EXPECT_EQ(c->ivStringValue.text, "blue");
  EXPECT_EQ(c->getValueIndex(), 4);

  // A record of another type.
  c->saveAndRandomizeValue(1, saved);
  // The record was just filled from the categorical field c, while n is numeric, so the type check
  // stops the restore.
  EXPECT_QELAX_FATAL(n->restoreValue(saved), "savedfieldval.ivFieldType == getType\\(\\)");
}

TEST_F(FieldTest, ResultsOfWorkersMergeIntoTheMastersField) {
  QELAXObjPtr<QELAXField> master(field("m", QELAXField::kNumeric));
  QELAXTestBinOut req(0);
  qelaxWrite(req.writer, master, env);
  const std::string request = req.bytes();
  // Plays one worker: it reads its own copy of the request, sets its update count and writes a
  // result that carries the master's serial number as merge target.
  auto workerResult = [&](int32_t updates) {
    QELAXTestBinIn in(request);
    QELAXObjPtr<QELAXField> w;
    qelaxRead(in.reader, w, env);
    static_cast<QELAXScanTestField*>(w.get())->ivUpdates = updates;
    QELAXTestBinOut out(QELAXObjWriter::kModeScanResults);
    w->writeScanResult(out.writer, QELAXDataScan::keyScanResult(), env);
    return out.bytes();
  };
  const std::string r1 = workerResult(2), r2 = workerResult(5);
  QELAXTestBinIn a(r1), b(r2);
  QELAXTestBinOut both(QELAXObjWriter::kModeScanResults);
  // Combines the two results into one stream before the master sees them; the counts 2 and 5 add
  // up to 7.
  mergeScanResultStreams(a.reader, b.reader, both.writer, QELAXDataScan::keyScanResult(), env);
  QELAXTestBinIn in(both.bytes());
  // No field is passed in. The master is found through the serial number in the stream, so it must
  // still be alive at this point.
  readMergeScanResults(in.reader, QELAXDataScan::keyScanResult(), env);
  EXPECT_EQ(static_cast<QELAXScanTestField*>(master.get())->ivUpdates, 7);
  EXPECT_EQ(master->getName().text, "m");
}

TEST_F(FieldTest, BaseOperationsWithoutOverride) {
  FieldPtr f = field("f", QELAXField::kNumeric);
  // The qualified name bypasses the test field's override and reaches the base version, which is
  // fatal when called.
  EXPECT_QELAX_FATAL(f->QELAXField::hasScanResult(), "Function/Feature not yet implemented");
  FieldPtr g = field("f", QELAXField::kNumeric);
  g->ivUpdates = 3;
  // Merging adds the other field's count to this one: 0 plus 3 gives 3.
  f->merge(g.get(), env);
  EXPECT_EQ(f->ivUpdates, 3);
}

}  // namespace
