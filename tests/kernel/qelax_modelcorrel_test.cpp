// Model correlations: type and keys, the pass counter with and without the
// two distribution passes, the correlations filled from the trained
// residual model (the same as the model's own), a filled object that
// starts nothing, the operations it refuses, copies, streams and the
// forwarding of the model's scan results.
#include "qelax_modelcorrel.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_ascstream.h"
#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_splitest.h"
#include "qelax_streamtest.h"
#include "qelax_tregresid_testkit.h"

namespace {

const int32_t kX = QELAXModelInput::kExplanatory;

// Field indices run from 1. The names keep the object's own order, so comparing two results also
// compares the order of their fields.
std::vector<std::string> namesOf(const QELAXFieldCorrelations& c) {
  std::vector<std::string> out;
  for (int32_t i = 1; i <= c.getNumFields(); ++i) out.push_back(c.getFieldName(i).text.c_str());
  return out;
}
// Copies the flat cells so that EXPECT_EQ can compare whole vectors. The doubles are compared
// exactly, without a tolerance, so both sides must come from the same records in the same order.
std::vector<double> cellsOf(const QELAXFieldCorrelations& c) {
  return std::vector<double>(c.getCorrelations().begin(), c.getCorrelations().end());
}

// The bytes a scan writes as its scan result (binary, merge mode).
std::string scanResultBytes(const QELAXDataScan& scan, QELAXEnv*& env) {
  std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
  {
    QELStreamBlobWriter blob(out);
    QELAXBinObjWriter writer(QELAXObjWriter::kModeScanResults, blob);
    scan.writeScanResult(writer, QELAXDataScan::keyScanResult(), env);
    writer.flush(env);
  }
  // Read only after the flush and after the block has destroyed the writer and the blob, so
  // nothing is still held back when the bytes are taken.
  return out.str();
}

// Each test gets its own process p, the same generated records and an empty object mc made in p's
// environment. The tests feed mc through p->pass, which also brings the fields' distributions up
// to date, and then call mc->endDataScan themselves.
class ModelCorrelationsTest : public ::testing::Test {
 protected:
  static constexpr int32_t kChannels = 5;

  void SetUp() override {
    p.reset(new QELAXResidProcess());
    p->build(kChannels);
    records = qelaxResidRecords(7, 1200);
    QELAX_NEW_OBJECT(QELAXModelCorrelations, mc, p->env);
  }
  void TearDown() override {
    p->enter();
    // The object goes before its process: its model refers to p's fields and field name map, and
    // the reset needs p->env.
    mc.reset(p->env);
    p->release();
  }

  // The inputs of the tests: target y, explanatory x1, x3 and k.
  void addInputs() {
    mc->addInputField(p->field("y"), QELAXModelInput::kTarget, p->map.get(), p->env);
    for (const char* name : {"x1", "x3", "k"})
      mc->addInputField(p->field(name), kX, p->map.get(), p->env);
  }
  // Passes until endDataScan reports the end; the counter after each.
  std::vector<int32_t> passes() {
    // Call after beginDataScan. The counter is read after each end, so the last entry is the
    // negative final one: a scan that begins at 3 gives 4, then -5. The limit of 10 turns a
    // counter that does not finish into a test failure instead of an endless loop.
    std::vector<int32_t> counts;
    for (int32_t n = 0; n < 10; ++n) {
      p->pass(records, *mc);
      const bool done = mc->endDataScan(0, p->env);
      counts.push_back(mc->getScanCount());
      if (done) return counts;
    }
    ADD_FAILURE() << "the model correlations did not finish";
    return counts;
  }
  // The correlations of the same residual model trained directly, after
  // two distribution passes of its own.
  void directCorrelations(QELAXFieldCorrelations& out) {
    // A second process with its own fields and environment, so the reference result owes nothing
    // to what p or mc have learned. The inputs, channels and records match those of addInputs and
    // SetUp, which is what makes an exact comparison possible.
    QELAXResidProcess q;
    q.build(kChannels);
    QELAXTransRegResidualModel& m = q.makeModel("y", {{"x1", kX}, {"x3", kX}, {"k", kX}});
    // These passes come before beginDataScan: the model is not scanning yet, and only the fields'
    // distributions grow. Training needs them to be there.
    for (int32_t k = 0; k < 2; ++k) q.pass(records, m);
    EXPECT_TRUE(m.beginDataScan(q.env));
    for (int32_t n = 0; n < 10; ++n) {
      q.pass(records, m);
      if (m.endDataScan(0, q.env)) break;
    }
    m.fillFieldCorrelations(out, q.env);
    q.release();
    // Building q made another process the current one. The callers go on with p->env, so p is
    // entered again before returning.
    p->enter();
  }
  // The state after the last pass: the result is filled, the model is gone, the counter is
  // negative and no update function is left that could forward records to the released model.
  void expectFinished() {
    EXPECT_EQ(mc->getModel(), nullptr);
    EXPECT_FALSE(mc->isScanInProgress());
    EXPECT_LT(mc->getScanCount(), 0);
    EXPECT_EQ(mc->getCachedRecordUpdateFunc(), nullptr);
    EXPECT_EQ(mc->getCachedChannelUpdateFunc(), nullptr);
    EXPECT_EQ(mc->getRecordUpdateFunction(), nullptr);
    // Three names remain of the four inputs: x1 and k among the explanatory ones, and the target,
    // which comes last.
    EXPECT_EQ(mc->getChannelUpdateFunction(), nullptr);
    // x3 has no effect on y: its transform is untrained and left out.
    EXPECT_EQ(namesOf(mc->getCorrelations()).size(), 3u);
    EXPECT_EQ(namesOf(mc->getCorrelations()).back(), "y");
  }

  std::unique_ptr<QELAXResidProcess> p;
  std::vector<QELAXResidRecord> records;
  QELAXObjPtr<QELAXModelCorrelations> mc;
};

TEST_F(ModelCorrelationsTest, TypeKeysAndAnEmptyObject) {
  // The class sits one level below QELAXMultiScan, and its three member codes follow directly on
  // that class's last one. A member added to the base class or put between these would shift the
  // codes checked here.
  EXPECT_EQ(QELAXModelCorrelations::classLevel(), QELAXMultiScan::classLevel() + 1);
  const int32_t base = QELAXMultiScan::ivScanInProgressKey().code();
  EXPECT_EQ(QELAXModelCorrelations::ivTregResidPtrKey().code(), base + 1);
  EXPECT_EQ(QELAXModelCorrelations::correlationsKey().code(), base + 2);
  EXPECT_STREQ(QELAXModelCorrelations::correlationsKey().name().text.c_str(), "correlations");
  EXPECT_EQ(QELAXModelCorrelations::ivScanCountKey().code(), base + 3);
  const QELAXTypeName* type = QELAXTypeName::find("QELAXModelCorrelations");
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(mc->typeName().sameType(*type));
  EXPECT_EQ(mc->getModel(), nullptr);
  // Zero means that no scan has begun. The counter is positive while passes run and negative once
  // the correlations are filled.
  EXPECT_EQ(mc->getScanCount(), 0);
  EXPECT_EQ(mc->getCorrelations().getNumFields(), 0);
  EXPECT_FALSE(mc->hasScanResult());
  EXPECT_EQ(mc->getRecordUpdateFunction(), nullptr);
  EXPECT_EQ(mc->getChannelUpdateFunction(), nullptr);
  // The first input makes the model; the inputs go to it.
  addInputs();
  ASSERT_NE(mc->getModel(), nullptr);
  EXPECT_EQ(mc->getModel()->getNumExplanatoryFields(), 3);
  EXPECT_EQ(mc->getModel()->getNumTargetFields(), 1);
  EXPECT_EQ(mc->getModel()->getFieldNameMap(), p->map.get());
  // Before a scan there is still nothing to forward to.
  EXPECT_EQ(mc->getRecordUpdateFunction(), nullptr);
}

TEST_F(ModelCorrelationsTest, WithEveryFieldSplittableTheFirstPassTrainsTheModel) {
  addInputs();
  // The fields' own passes build their distributions beforehand.
  for (int32_t k = 0; k < 2; ++k) p->pass(records, *mc);
  // A precondition of this test: with a field that cannot be split the counter would begin at 1,
  // and the checks below would fail for a less obvious reason.
  for (const char* name : {"x1", "x3", "k"})
    ASSERT_TRUE(QELAXSplitTest::isSplittable(p->field(name))) << name;
  ASSERT_TRUE(mc->beginDataScan(p->env));
  // The counter begins at 3 because steps 1 and 2 are the distribution passes, which are not
  // needed here. The model is therefore started by beginDataScan itself.
  EXPECT_EQ(mc->getScanCount(), 3);
  EXPECT_TRUE(mc->getModel()->isScanning());
  EXPECT_EQ(mc->getModel()->getMiningMode(), 1);
  EXPECT_EQ(mc->getCachedRecordUpdateFunc(), &QELAXModelCorrelations::forwardRecord);
  EXPECT_EQ(mc->getCachedChannelUpdateFunc(), &QELAXModelCorrelations::forwardChannel);
  // Two training passes: the end of the first moves 3 to 4, and the end of the second reaches 5
  // and stores it negated as the mark of a finished object.
  EXPECT_EQ(passes(), (std::vector<int32_t>{4, -5}));
  expectFinished();
  QELAXLocal<QELAXFieldCorrelations> direct;
  directCorrelations(*direct);
  EXPECT_EQ(namesOf(mc->getCorrelations()), namesOf(*direct));
  EXPECT_EQ(cellsOf(mc->getCorrelations()), cellsOf(*direct));
  direct.reset(p->env);
}

TEST_F(ModelCorrelationsTest, AFieldThatCannotBeSplitGivesTwoDistributionPassesFirst) {
  addInputs();
  // No pass has run yet, so x1 has no distribution to split on. This is the only difference from
  // the test above.
  ASSERT_FALSE(QELAXSplitTest::isSplittable(p->field("x1")));
  ASSERT_TRUE(mc->beginDataScan(p->env));
  EXPECT_EQ(mc->getScanCount(), 1);
  // During a distribution pass the records matter to the fields alone, so the cached functions
  // drop them instead of forwarding them to a model that has not started.
  EXPECT_EQ(mc->getCachedRecordUpdateFunc(), &QELAXModelCorrelations::ignoreRecord);
  EXPECT_EQ(mc->getCachedChannelUpdateFunc(), &QELAXModelCorrelations::ignoreChannel);
  // The model waits, without a mode, through both distribution passes.
  for (int32_t expected : {2, 3}) {
    // Checked before each pass, so the second turn shows that the end of the first pass, with the
    // counter at 2, has not started the model.
    EXPECT_EQ(mc->getModel()->getModelState(), 0);
    EXPECT_EQ(mc->getModel()->getNumXformFeatures(), 0);
    p->pass(records, *mc);
    EXPECT_FALSE(mc->endDataScan(0, p->env));
    EXPECT_EQ(mc->getScanCount(), expected);
  }
  // The end of the second one started the model.
  EXPECT_TRUE(mc->getModel()->isScanning());
  // One feature for each explanatory input. They could not exist earlier, because they are made
  // from the distributions that the two passes have just built.
  EXPECT_EQ(mc->getModel()->getNumXformFeatures(), 3);
  EXPECT_EQ(mc->getCachedRecordUpdateFunc(), &QELAXModelCorrelations::forwardRecord);
  EXPECT_EQ(passes(), (std::vector<int32_t>{4, -5}));
  expectFinished();
  QELAXLocal<QELAXFieldCorrelations> direct;
  directCorrelations(*direct);
  EXPECT_EQ(namesOf(mc->getCorrelations()), namesOf(*direct));
  // Equal to the last bit to the direct training: the passes dropped by mc did the same work as
  // the two that directCorrelations runs before its own beginDataScan.
  EXPECT_EQ(cellsOf(mc->getCorrelations()), cellsOf(*direct));
  direct.reset(p->env);
}

TEST_F(ModelCorrelationsTest, AFilledObjectStartsNothingAndAnEmptyOneIsRefused) {
  // Without a model there is nothing to train.
  std::string out = qelaxExpectFatal([&] { mc->beginDataScan(p->env); });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos) << out;
  EXPECT_FALSE(mc->isScanInProgress());

  addInputs();
  ASSERT_TRUE(mc->beginDataScan(p->env));
  // The object is still usable after the refusal above. The fields have seen no records, so this
  // runs both distribution passes and both training passes.
  passes();
  const std::vector<double> cells = cellsOf(mc->getCorrelations());
  const int32_t count = mc->getScanCount();
  // False means that no pass is wanted. The counter keeps its negative value rather than starting
  // again at 1, and the cells stay as they were.
  EXPECT_FALSE(mc->beginDataScan(p->env));
  EXPECT_FALSE(mc->isScanInProgress());
  EXPECT_EQ(mc->getScanCount(), count);
  EXPECT_EQ(cellsOf(mc->getCorrelations()), cells);
  EXPECT_EQ(mc->getCachedRecordUpdateFunc(), nullptr);
  // An end without a scan changes nothing.
  EXPECT_TRUE(mc->endDataScan(0, p->env));
  EXPECT_EQ(mc->getScanCount(), count);
}

TEST_F(ModelCorrelationsTest, MergeAndTransferAreRefused) {
  addInputs();
  QELAXObjPtr<QELAXModelCorrelations> other;
  QELAX_NEW_OBJECT(QELAXModelCorrelations, other, p->env);
  const char* never = "Program control should never reach this point";
  std::string out = qelaxExpectFatal([&] { mc->merge(other.get(), p->env); });
  EXPECT_NE(out.find(never), std::string::npos) << out;
  out = qelaxExpectFatal([&] { other->transferFrom(mc.get(), p->env); });
  EXPECT_NE(out.find(never), std::string::npos) << out;
  // The refused transfer has taken nothing: the source still owns its model.
  EXPECT_NE(mc->getModel(), nullptr);
  other.reset(p->env);
}

TEST_F(ModelCorrelationsTest, CopiesCloneTheModelAndTakeTheResult) {
  addInputs();
  QELAXObjPtr<QELAXModelCorrelations> copy;
  QELAX_NEW_OBJECT(QELAXModelCorrelations, copy, p->env);
  copy->copyFrom(mc.get(), p->env);
  ASSERT_NE(copy->getModel(), nullptr);
  // A clone, not a shared pointer: the two objects can be trained and released independently, yet
  // the copy has the same three explanatory inputs.
  EXPECT_NE(copy->getModel(), mc->getModel());
  EXPECT_EQ(copy->getModel()->getNumExplanatoryFields(), 3);
  // A model of the same type is copied in place.
  const QELAXTransRegResidualModel* held = copy->getModel();
  // The address must stay the same, since the copy already holds a model of the right type and
  // only its contents are replaced.
  copy->copyFrom(mc.get(), p->env);
  EXPECT_EQ(copy->getModel(), held);

  ASSERT_TRUE(mc->beginDataScan(p->env));
  passes();
  // The finished object has no model: the copy's is released.
  copy->copyFrom(mc.get(), p->env);
  EXPECT_EQ(copy->getModel(), nullptr);
  EXPECT_EQ(copy->getScanCount(), mc->getScanCount());
  EXPECT_EQ(namesOf(copy->getCorrelations()), namesOf(mc->getCorrelations()));
  EXPECT_EQ(cellsOf(copy->getCorrelations()), cellsOf(mc->getCorrelations()));
  // A null source is ignored: the copy keeps the counter it took from mc.
  copy->copyFrom(nullptr, p->env);
  EXPECT_EQ(copy->getScanCount(), mc->getScanCount());
  copy.reset(p->env);
}

TEST_F(ModelCorrelationsTest, StreamsCarryTheModelTheResultAndTheCounter) {
  addInputs();
  auto readBack = [&](const std::string& text) {
    QELAXObjPtr<QELAXModelCorrelations> got;
    std::istringstream in(text);
    QELAXAsciiStreamReader reader(in);
    // The model's inputs are written as field names, so the map must be registered before reading
    // to turn them back into p's fields. The caller owns the returned object and resets it with
    // p->env.
    p->map->registerBackPtr(reader, p->env);
    qelaxRead(reader, got, p->env);
    return got;
  };
  // With the model and its inputs.
  {
    const std::string text = qelaxToAscii(mc);
    EXPECT_LT(text.find("ivScanInProgress"), text.find("ivTregResidPtr"));
    EXPECT_LT(text.find("ivTregResidPtr"), text.find("correlations"));
    // The last occurrence is taken because the objects nested before it may write a member of the
    // same name. This object's own counter comes at the end.
    EXPECT_LT(text.find("correlations"), text.rfind("ivScanCount"));
    QELAXObjPtr<QELAXModelCorrelations> got = readBack(text);
    ASSERT_NE(got->getModel(), nullptr);
    EXPECT_EQ(got->getModel()->getNumExplanatoryFields(), 3);
    // Indices start at 1, so a positive one means found. Looking up p's own x1 shows that the name
    // was resolved through the registered map.
    EXPECT_EQ(got->getModel()->getExplanatoryFieldIndex(p->field("x1")) > 0, true);
    got.reset(p->env);
  }
  ASSERT_TRUE(mc->beginDataScan(p->env));
  passes();
  const std::string text = qelaxToAscii(mc);
  EXPECT_NE(text.find("ivTregResidPtr NULLPTR"), std::string::npos) << text;
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    QELAXObjPtr<QELAXModelCorrelations> got;
    if (binary) {
      // No field name map is registered on this path. A finished object has no model and so no
      // inputs to resolve.
      qelaxFromBinary(qelaxToBinary(mc), got);
    } else {
      got = readBack(text);
    }
    EXPECT_EQ(got->getModel(), nullptr);
    EXPECT_EQ(got->getScanCount(), mc->getScanCount());
    EXPECT_EQ(namesOf(got->getCorrelations()), namesOf(mc->getCorrelations()));
    EXPECT_EQ(cellsOf(got->getCorrelations()), cellsOf(mc->getCorrelations()));
    EXPECT_EQ(got->getRecordUpdateFunction(), nullptr);
    got.reset(p->env);
  }
  // A member the correlations do not take.
  std::string edited = text;
  const size_t at = edited.find("ivCorrelationVec");
  // Needed before the replace, which would throw for a position of npos. The 16 below is the
  // length of the member name being replaced.
  ASSERT_NE(at, std::string::npos) << text;
  edited.replace(at, 16, "ivScanCount");
  // The new keyword is a real member of the outer object but not of the correlations, so the
  // reader must check it against the object it is currently reading.
  const std::string out = qelaxExpectFatal([&] { readBack(edited); });
  EXPECT_NE(out.find("Input keyword does not match expected keyword(s)"), std::string::npos)
      << out;
}

TEST_F(ModelCorrelationsTest, ScanResultsAreTheModels) {
  addInputs();
  // Pending: the model sends nothing.
  EXPECT_EQ(scanResultBytes(*mc, p->env), scanResultBytes(*mc->getModel(), p->env));
  for (int32_t k = 0; k < 2; ++k) p->pass(records, *mc);
  ASSERT_TRUE(mc->beginDataScan(p->env));
  p->pass(records, *mc);
  // Training: exactly the model's sub-models' statistics.
  const std::string model = scanResultBytes(*mc->getModel(), p->env);
  // Guards the comparison below, which would also hold if both sides wrote next to nothing.
  EXPECT_GT(model.size(), 100u);
  EXPECT_EQ(scanResultBytes(*mc, p->env), model);
  EXPECT_FALSE(mc->endDataScan(0, p->env));
  // The second training pass. Its end fills the correlations and releases the model, so the scan
  // result has to be compared with the model's before this point.
  p->pass(records, *mc);
  EXPECT_TRUE(mc->endDataScan(0, p->env));
  // Finished: nothing, as an empty object.
  EXPECT_EQ(mc->getModel(), nullptr);
  QELAXModelCorrelations fresh;
  EXPECT_EQ(scanResultBytes(*mc, p->env), scanResultBytes(fresh, p->env));
  fresh.reset(p->env);
}

}  // namespace
