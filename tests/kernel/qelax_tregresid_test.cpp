// The transform-regression residual model and its transform pairs: types
// and keys, modes and the operations it does not support, which inputs get
// transforms, the batch pass and the feature regression, batches under an
// exceeded memory limit, pruning, field correlations, copies and streams
// with their checks, and training split over simulated processes.
#include "qelax_tregresid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_ascstream.h"
#include "qelax_featurexform.h"
#include "qelax_fieldcorr.h"
#include "qelax_fieldsused.h"
#include "qelax_linregmodel.h"
#include "qelax_splitest.h"
#include "qelax_streamtest.h"
#include "qelax_tregresid_testkit.h"

namespace {

// Pairs of field name and usage code in the order in which makeModel receives them, so one list
// can build the same model in two processes.
typedef std::vector<std::pair<const char*, int32_t>> Inputs;

// Usage codes under short names. The comments below speak of them by number: kX is 2, kXOther is 3
// and kComputed is 4.
const int32_t kX = QELAXModelInput::kExplanatory;
const int32_t kXOther = QELAXModelInput::kExplanatoryOther;
const int32_t kComputed = QELAXModelInput::kComputedExplanatory;
const int32_t kLine = QELAXModelInput::kLineNumber;

// A null field gives an empty string, so a missing field shows up as a failed comparison instead
// of a crash. The text is copied into the std::string, so the result does not depend on how long
// the field lives.
std::string nameOf(const QELAXField* f) { return f != nullptr ? f->getName().text.c_str() : ""; }

// The split fields of the pairs, in pair order.
std::vector<std::string> splitFields(const QELAXTransRegResidualModel& m) {
  // Pairs count from 1. Each one must hold a transform, because the pointer is used without a
  // check.
  std::vector<std::string> out;
  for (int32_t i = 1; i <= m.getNumXformFeatures(); ++i)
    out.push_back(nameOf(m.getXformFeature(i).getTransform()->getSplitField()));
  return out;
}

// The explanatory inputs of a model as name -> usage.
std::map<std::string, int32_t> inputsOf(const QELAXModel& m) {
  // Being a map, the result is sorted by name and independent of the model's input order. An input
  // listed twice would collapse into one entry with the later usage, so equality here does not
  // rule out duplicates.
  std::map<std::string, int32_t> out;
  for (int32_t i = 1; i <= m.getNumExplanatoryFields(); ++i)
    out[nameOf(m.getExplanatoryField(i))] = m.getExplanatoryUsage(i);
  return out;
}

// Each test starts with a newly built process and the same 1200 training records. The tests that
// need probes draw them with another first argument to qelaxResidRecords, so the probes are not
// the training records.
class TransRegResidualTest : public ::testing::Test {
 protected:
  // Handed to build for each process that builds its own data. The tests that ask for single
  // channels use numbers from 1 to 5.
  static constexpr int32_t kChannels = 5;

  void SetUp() override {
    master.reset(new QELAXResidProcess());
    master->build(kChannels);
    records = qelaxResidRecords(7, 1200);
  }
  // The simulated process is released by hand before the unique_ptr deletes it. Tests that create
  // further processes do the same for those.
  void TearDown() override { master->release(); }

  // The two passes in which the fields build their value distributions
  // before the model begins (its routines are none while it is pending).
  void distributionPasses(QELAXResidProcess& p) {
    // Must run before beginDataScan. Skipping it raises no error: the model then finds nothing to
    // split, trains the regression on the raw inputs at once and needs one pass instead of two.
    for (int32_t k = 0; k < 2; ++k) p.pass(records, *p.model);
  }
  // Trains the model pass after pass; the number of passes it took.
  int32_t train(QELAXResidProcess& p) {
    // Returns 1 when the regression trains straight away and 2 when a single batch of transforms
    // comes first. EXPECT and ADD_FAILURE are used because the ASSERT macros return without a
    // value, which a function returning int32_t does not allow.
    QELAXTransRegResidualModel& m = p.residual();
    EXPECT_TRUE(m.beginDataScan(p.env));
    // endDataScan answers true when no further pass is needed. The bound of 20 turns a model that
    // never finishes into a test failure instead of an endless loop.
    for (int32_t n = 1; n <= 20; ++n) {
      p.pass(records, m);
      if (m.endDataScan(0, p.env)) return n;
    }
    ADD_FAILURE() << "the residual model did not finish";
    return -1;
  }
  // The model of y on x1, x2 (usage 3), x3, k, trained.
  QELAXTransRegResidualModel& trainFourInputs() {
    // The reference points into master's model and is good only as long as master keeps that
    // model. The two passes expected below are one batch with all four transforms and then the
    // regression.
    QELAXTransRegResidualModel& m =
        master->makeModel("y", {{"x1", kX}, {"x2", kXOther}, {"x3", kX}, {"k", kX}});
    distributionPasses(*master);
    EXPECT_EQ(train(*master), 2);
    return m;
  }

  // The process owns the environment, the fields, the map and the model under test. Tests bind env
  // as a reference to the pointer in it, so both names stay the same pointer.
  std::unique_ptr<QELAXResidProcess> master;
  std::vector<QELAXResidRecord> records;
};

// ---------------------------------------------------------------------------
// Types, keys, modes
// ---------------------------------------------------------------------------

TEST_F(TransRegResidualTest, TypesKeysAndAnEmptyModel) {
  // The member keys carry on from the last key of the base model, ivModelState, without a gap: the
  // six members take base + 1 to base + 6. The same order shows up in the streams, so inserting a
  // member in the middle would shift the codes after it.
  EXPECT_EQ(QELAXTransRegResidualModel::classLevel(), QELAXModel::classLevel() + 1);
  const int32_t base = QELAXModel::ivModelStateKey().code();
  EXPECT_EQ(QELAXTransRegResidualModel::ivXformFeatureVecKey().code(), base + 1);
  EXPECT_EQ(QELAXTransRegResidualModel::ivFeatureRegressionPtrKey().code(), base + 2);
  EXPECT_EQ(QELAXTransRegResidualModel::invVarWeightOutputKey().code(), base + 3);
  EXPECT_STREQ(QELAXTransRegResidualModel::invVarWeightOutputKey().name().text.c_str(),
               "invVarWeightOutput");
  EXPECT_EQ(QELAXTransRegResidualModel::ivStartingSuffixKey().code(), base + 4);
  EXPECT_EQ(QELAXTransRegResidualModel::ivLastExplanatoryKey().code(), base + 5);
  EXPECT_EQ(QELAXTransRegResidualModel::ivResidStateKey().code(), base + 6);
  // The pair's single new key follows directly on the last key of its base, the model pointer.
  EXPECT_EQ(QELAXXformModelOutputPair::classLevel(), QELAXModelOutputPair::classLevel() + 1);
  EXPECT_EQ(QELAXXformModelOutputPair::ivRankingScoreKey().code(),
            QELAXModelOutputPair::ivModelPtrKey().code() + 1);

  QELAXEnv*& env = master->env;
  for (const char* name : {"QELAXTransRegResidualModel", "QELAXXformModelOutputPair"}) {
    // The types are looked up by their registered names and created without naming the class in
    // code. The ASSERT keeps a missing registration from being dereferenced.
    const QELAXTypeName* type = QELAXTypeName::find(name);
    ASSERT_NE(type, nullptr) << name;
    QELAXObjPtr<QELAXObject> made;
    type->createObject(made, env);
    EXPECT_TRUE(made->typeName().sameType(*type));
    made.reset(env);
  }
  // A default-constructed model is idle and has neither pairs nor regression. The queries that
  // otherwise go to the regression must still answer: a fit of 0.0, and constant.
  QELAXTransRegResidualModel m;
  EXPECT_EQ(m.getNumXformFeatures(), 0);
  EXPECT_EQ(m.getFeatureRegression(), nullptr);
  EXPECT_EQ(m.getResidState(), QELAXTransRegResidualModel::kIdle);
  EXPECT_EQ(m.getModelState(), 0);
  EXPECT_FALSE(m.hasScanResult());
  EXPECT_EQ(m.getRecordUpdateFunction(), nullptr);
  EXPECT_EQ(m.getChannelUpdateFunction(), nullptr);
  EXPECT_EQ(m.getScoreFit(1, env), 0.0);
  EXPECT_TRUE(m.isConstantModel(env));
  // The starting suffix is the model parameter.
  m.setModelParameter(4);
  EXPECT_EQ(m.getStartingSuffix(), 4);
  // A null source must leave the model as it is, which the suffix of 4 set just before makes
  // visible.
  m.copyFrom(nullptr, env);
  EXPECT_EQ(m.getStartingSuffix(), 4);
  // Without a regression there is nothing to prune or report.
  QELAXModelFieldsUsed used;
  m.getFieldsUsed(used, env);
  EXPECT_EQ(used.getSize(), 0);
  m.reset(env);
  used.reset(env);
}

TEST_F(TransRegResidualTest, PairsKeepTheirScoreThroughCopyTransferResetAndStreams) {
  QELAXEnv*& env = master->env;
  QELAXXformModelOutputPair a;
  // The score must differ from 0.0, the value a reset leaves behind, or the checks below could not
  // tell a kept score from a lost one.
  a.setRankingScore(2.5);
  QELAXObjPtr<QELAXModel> t;
  QELAX_NEW_OBJECT(QELAXFeatureTransform, t, env);
  a.setModelPtr(t, env);

  QELAXXformModelOutputPair b;
  // The copy is deep: the pair gets a transform of its own, at another address but of the same
  // type.
  b.copyFrom(&a, env);
  EXPECT_EQ(b.getRankingScore(), 2.5);
  ASSERT_NE(b.getModel(), nullptr);
  EXPECT_NE(b.getModel(), a.getModel());
  EXPECT_TRUE(b.getModel()->isKindOf(QELAXFeatureTransform::classTypeName()));

  QELAXXformModelOutputPair c;
  // A transfer moves instead of copying: c ends up with score and model, and b falls back to 0.0
  // and no model.
  c.transferFrom(&b, env);
  EXPECT_EQ(c.getRankingScore(), 2.5);
  EXPECT_EQ(b.getRankingScore(), 0.0);
  EXPECT_EQ(b.getModel(), nullptr);
  ASSERT_NE(c.getModel(), nullptr);

  // The order is strict.
  b.setRankingScore(1.0);
  // With b at 1.0 and a at 2.5 only b comes before a. With both at 2.5 neither may come first,
  // since a comparison that calls equal elements smaller breaks the rules of std::sort.
  EXPECT_TRUE(QELAXXformModelOutputPair::lessByRankingScore(b, a));
  EXPECT_FALSE(QELAXXformModelOutputPair::lessByRankingScore(a, b));
  b.setRankingScore(2.5);
  EXPECT_FALSE(QELAXXformModelOutputPair::lessByRankingScore(a, b));
  EXPECT_FALSE(QELAXXformModelOutputPair::lessByRankingScore(b, a));

  // The score follows the pair's members in a stream, in both forms.
  c.setRankingScore(-0.125);
  // The value -0.125 is a power of two with a sign, so it has an exact binary form and a short
  // exact decimal one. That allows EXPECT_EQ after the text round trip as well.
  for (bool ascii : {false, true}) {
    SCOPED_TRACE(ascii);
    QELAXXformModelOutputPair back;
    if (ascii) {
      qelaxFromAscii(qelaxToAscii(c), back);
    } else {
      qelaxFromBinary(qelaxToBinary(c), back);
    }
    EXPECT_EQ(back.getRankingScore(), -0.125);
    ASSERT_NE(back.getModel(), nullptr);
    EXPECT_TRUE(back.getModel()->isKindOf(QELAXFeatureTransform::classTypeName()));
    back.reset(env);
  }
  const std::string text = qelaxToAscii(c);
  // The member of the base class is written ahead of the one the derived pair adds, in line with
  // the key codes.
  EXPECT_LT(text.find("ivModelPtr"), text.find("ivRankingScore")) << text;

  c.reset(env);
  EXPECT_EQ(c.getRankingScore(), 0.0);
  EXPECT_EQ(c.getModel(), nullptr);
  a.reset(env);
  b.reset(env);
}

TEST_F(TransRegResidualTest, OnlyModesOneAndEightAreSupported) {
  QELAXTransRegResidualModel& m = master->makeModel("y", {{"x1", kX}});
  QELAXEnv*& env = master->env;
  // The mode is set while the model is still pending, and its state is then the mode itself. A
  // scanning model shows 100 plus the mode and a trained one the negative mode, so mode 8 goes
  // through 8, 108 and -8.
  EXPECT_TRUE(m.setMiningMode(8, env));
  EXPECT_EQ(m.getModelState(), 8);
  EXPECT_EQ(m.getResidState(), QELAXTransRegResidualModel::kIdle);
  // Two kinds of refusal are told apart by their messages: 2, 5, 9 and 10 are modes this model
  // does not implement, while 0, 11 and -3 are no modes at all.
  struct Case {
    int32_t mode;
    const char* message;
  } cases[] = {{2, "Function/Feature not yet implemented"},
               {5, "Function/Feature not yet implemented"},
               {9, "Function/Feature not yet implemented"},
               {10, "Function/Feature not yet implemented"},
               {0, "Invalid mining mode"},
               {11, "Invalid mining mode"},
               {-3, "Invalid mining mode"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string out = qelaxExpectFatal([&] { m.setMiningMode(c.mode, env); });
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // A refused mode must not leave a trace: the state is still the 8 set above.
    EXPECT_EQ(m.getModelState(), 8);
  }
  // What the model never does.
  const std::string notImplemented = "Function/Feature not yet implemented";
  const std::string neverReached = "Program control should never reach this point";
  // Two different reports are expected. merge and transferFrom count as points that are never
  // reached, the other four calls as features that are not implemented. A change that swaps one
  // message for the other fails here.
  std::string out = qelaxExpectFatal([&] { m.hasEnoughData(); });
  EXPECT_NE(out.find(notImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { m.getMaxDegreesOfFreedom(); });
  EXPECT_NE(out.find(notImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { m.mergeModelPrimitive(m, env); });
  EXPECT_NE(out.find(notImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { m.merge(&m, env); });
  EXPECT_NE(out.find(neverReached), std::string::npos) << out;
  QELAXTransRegResidualModel other;
  out = qelaxExpectFatal([&] { other.transferFrom(&m, env); });
  EXPECT_NE(out.find(neverReached), std::string::npos) << out;
  out = qelaxExpectFatal([&] { m.clearInputFields(env); });
  EXPECT_NE(out.find(notImplemented), std::string::npos) << out;
  other.reset(env);
}

// ---------------------------------------------------------------------------
// Training
// ---------------------------------------------------------------------------

TEST_F(TransRegResidualTest, WithoutSplittableInputsTheRegressionTakesTheRawInputs) {
  QELAXEnv*& env = master->env;
  // No pass has built a distribution: nothing can be split.
  QELAXTransRegResidualModel& m =
      master->makeModel("y", {{"x1", kX}, {"x2", kXOther}, {"ln", kLine}});
  master->field("ln")->setSampleFlag(0);
  // With no splittable input the model skips the transform step, so the regression already exists
  // and scans when beginDataScan returns.
  ASSERT_TRUE(m.beginDataScan(env));
  EXPECT_EQ(m.getNumXformFeatures(), 0);
  EXPECT_EQ(m.getResidState(), QELAXTransRegResidualModel::kTrainingRegression);
  // The cached routines follow the training step: the regression routines here, the transform
  // routines during a batch, null once trained.
  EXPECT_EQ(m.getCachedRecordUpdateFunc(), &QELAXTransRegResidualModel::updateRegression);
  EXPECT_EQ(m.getCachedChannelUpdateFunc(), &QELAXTransRegResidualModel::updateRegressionChannel);
  // This reference is used again after endDataScan, so it also relies on the model finishing the
  // same regression object and not replacing it.
  const QELAXModel& regression = *m.getFeatureRegression();
  EXPECT_TRUE(regression.isKindOf(QELAXLinRegModel::classTypeName()));
  EXPECT_TRUE(regression.isScanning());
  // The raw inputs reach the regression with their usages unchanged, including the line number,
  // which would get no transform even if it could be split.
  const std::map<std::string, int32_t> expected = {{"x1", kX}, {"x2", kXOther}, {"ln", kLine}};
  EXPECT_EQ(inputsOf(regression), expected);
  EXPECT_EQ(nameOf(regression.getTargetField(1)), "y");

  master->pass(records, m);
  // One pass is enough because no batch came before it. The state goes from 101 to -1, the trained
  // form of mode 1.
  EXPECT_TRUE(m.endDataScan(0, env));
  EXPECT_EQ(m.getResidState(), QELAXTransRegResidualModel::kTrained);
  EXPECT_EQ(m.getModelState(), -1);
  EXPECT_EQ(m.getCachedRecordUpdateFunc(), nullptr);
  // The model's answers are the regression's.
  EXPECT_EQ(m.getScoreFit(1, env), regression.getScoreFit(1, env));
  EXPECT_EQ(m.getScorePoints(0, env), regression.getScorePoints(0, env));
  EXPECT_FALSE(m.isConstantModel(env));
  // A linear fit of the piecewise truth: the x2 slope is found.
  master->makeOutputs();
  // The cast rests on the type check made above, before the pass.
  const QELAXLinRegModel& linreg = static_cast<const QELAXLinRegModel&>(regression);
  // Guards the loop below, which would check nothing if the regression had no input fields.
  ASSERT_GT(linreg.getNumInputFields(), 0);
  for (int32_t i = 1; i <= linreg.getNumInputFields(); ++i) {
    if (nameOf(linreg.getInputField(i)) == "x2") {
      // The truth contains 3.0 * x2, so the slope should come out near 3. The tolerance of 0.5
      // leaves room for the parts of the truth that a straight line cannot follow.
      EXPECT_NEAR(linreg.getChannelCoefficient(1, i), 3.0, 0.5);
    }
  }
  const double predicted = master->predict(records[3], "y");
  // The regression's field holds the value for the record just predicted, so it has to be read
  // before another record goes through.
  EXPECT_EQ(predicted, linreg.getPredValField()->getValue(1));
}

TEST_F(TransRegResidualTest, UsagesDecideWhichInputsGetTransforms) {
  QELAXEnv*& env = master->env;
  QELAXTransRegResidualModel& m = master->makeModel(
      "y", {{"x1", kX}, {"x2", kXOther}, {"k", kX}, {"c", kComputed}, {"ln", kLine}});
  distributionPasses(*master);
  // Shows that the line number could be split. Its absence from the pairs below is therefore due
  // to its usage and not to a missing distribution.
  ASSERT_TRUE(QELAXSplitTest::isSplittable(master->field("ln")));
  ASSERT_TRUE(m.beginDataScan(env));
  EXPECT_EQ(m.getResidState(), QELAXTransRegResidualModel::kTrainingTransforms);
  EXPECT_EQ(m.getCachedRecordUpdateFunc(), &QELAXTransRegResidualModel::updateTransforms);
  EXPECT_EQ(m.getCachedChannelUpdateFunc(), &QELAXTransRegResidualModel::updateTransformsChannel);
  EXPECT_EQ(m.getFeatureRegression(), nullptr);
  // One batch: every splittable input of usage 2, 3 or 4; the line number
  // gets none. All inputs are handled.
  std::vector<std::string> split = splitFields(m);
  // Sorted because this test is about which inputs get a transform, not about the order of the
  // pairs.
  std::sort(split.begin(), split.end());
  EXPECT_EQ(split, (std::vector<std::string>{"c", "k", "x1", "x2"}));
  // One past the last input means that none is left for another batch. With the five inputs here
  // that is 6.
  EXPECT_EQ(m.getLastExplanatory(), m.getNumExplanatoryFields() + 1);
  for (int32_t i = 1; i <= m.getNumXformFeatures(); ++i) {
    const QELAXFeatureTransform& t = *m.getXformFeature(i).getTransform();
    const std::string s = nameOf(t.getSplitField());
    SCOPED_TRACE(s);
    EXPECT_TRUE(t.isScanning());
    EXPECT_EQ(t.getMiningMode(), 1);
    EXPECT_EQ(nameOf(t.getTargetField(1)), "y");
    // Its own field with its usage, and the computed input with usage 4.
    std::map<std::string, int32_t> expected = {{"c", kComputed}};
    // The transform that splits on c has c as its only input. The one for x2, for example, has
    // two: c with usage 4 and x2 with usage 3.
    if (s != "c") expected[s] = s == "x2" ? kXOther : kX;
    EXPECT_EQ(inputsOf(t), expected);
  }
  // False, because the regression still has to be trained after the batch. The model is then
  // dropped in mid-training.
  EXPECT_FALSE(m.endDataScan(0, env));
  m.reset(env);
}

TEST_F(TransRegResidualTest, ABatchPassRanksTheTransformsAndTheRegressionFollows) {
  QELAXEnv*& env = master->env;
  QELAXTransRegResidualModel& m =
      master->makeModel("y", {{"x1", kX}, {"x2", kXOther}, {"x3", kX}, {"k", kX}});
  distributionPasses(*master);
  ASSERT_TRUE(m.beginDataScan(env));
  ASSERT_EQ(m.getNumXformFeatures(), 4);
  master->pass(records, m);
  // False asks for another pass: ending the batch has scored the transforms and set up the
  // regression, which has not seen a record yet.
  EXPECT_FALSE(m.endDataScan(0, env));

  // The batch is trained and scored; the regression takes its predictions.
  EXPECT_EQ(m.getResidState(), QELAXTransRegResidualModel::kTrainingRegression);
  EXPECT_EQ(m.getCachedRecordUpdateFunc(), &QELAXTransRegResidualModel::updateRegression);
  // Safe to hold through the next pass and endDataScan only as long as the model keeps the
  // regression it created at the end of the batch.
  const QELAXModel& regression = *m.getFeatureRegression();
  EXPECT_TRUE(regression.isScanning());
  std::map<std::string, int32_t> expectedInputs;
  std::map<std::string, double> score;
  for (int32_t i = 1; i <= 4; ++i) {
    const QELAXXformModelOutputPair& pair = m.getXformFeature(i);
    const QELAXFeatureTransform& t = *pair.getTransform();
    SCOPED_TRACE(i);
    EXPECT_EQ(t.getModelState(), -1);
    // The ranking score is the transform's own fit taken over unchanged, hence the exact
    // comparison. Lower is better.
    EXPECT_EQ(pair.getRankingScore(), t.getScoreFit(1, env));
    EXPECT_GT(pair.getRankingScore(), 0.0);
    score[nameOf(t.getSplitField())] = pair.getRankingScore();
    // Pair i's outputs: the model's map, starting suffix i.
    EXPECT_EQ(pair.getOutputs().getFieldNameMap(), master->map.get());
    EXPECT_EQ(pair.getOutputs().getStartingSuffix(), i);
    const QELAXField* prediction = pair.getPredictionField(master->field("y"));
    ASSERT_NE(prediction, nullptr);
    // The starting suffix keeps the names apart, since all the transforms predict the same target.
    // Pair 3, for example, writes Predicted_y_3.
    EXPECT_EQ(nameOf(prediction), "Predicted_y_" + std::to_string(i));
    // The map must lead to the very field the pair writes, not merely to one of the same name, as
    // the regression finds its input there.
    EXPECT_EQ(master->mapped(nameOf(prediction)), prediction);
    // Predictions enter the regression as computed inputs, whatever the usage of the raw input
    // they were made from.
    expectedInputs[nameOf(prediction)] = kComputed;
  }
  EXPECT_EQ(inputsOf(regression), expectedInputs);
  // The strong piecewise input ranks best, the input without effect worst.
  EXPECT_LT(score["x1"], score["k"]);
  EXPECT_LT(score["k"], score["x2"]);
  EXPECT_LT(score["x2"], score["x3"]);

  master->pass(records, m);
  EXPECT_TRUE(m.endDataScan(0, env));
  EXPECT_EQ(m.getResidState(), QELAXTransRegResidualModel::kTrained);
  EXPECT_EQ(m.getModelState(), -1);
  EXPECT_EQ(m.getCachedRecordUpdateFunc(), nullptr);
  EXPECT_EQ(m.getCachedChannelUpdateFunc(), nullptr);

  // The prediction recovers the truth closely on new records.
  master->makeOutputs();
  // Root mean square error against the formula the data follow, not against the recorded y. With
  // 200 probes a limit of 2.0 means that the squared errors may add up to less than 800.
  double sum = 0.0;
  const std::vector<QELAXResidRecord> probes = qelaxResidRecords(8, 200);
  for (const QELAXResidRecord& r : probes) {
    const double truth = qelaxResidF1(r.x1) + 3.0 * r.x2 + qelaxResidG(r.k);
    const double d = master->predict(r, "y") - truth;
    sum += d * d;
  }
  // (A linear fit of the raw inputs misses by about 7.)
  EXPECT_LT(std::sqrt(sum / double(probes.size())), 2.0);
  // Per channel the predictions of the same record agree closely too.
  const double p1 = master->predict(probes[0], "y", 1);
  // The truth above depends on x1, x2 and k but not on the channel, so two channels should give
  // nearly the same prediction for one record.
  const double p3 = master->predict(probes[0], "y", 3);
  EXPECT_NEAR(p1, p3, 0.5);
}

TEST_F(TransRegResidualTest, ModeEightTrainsAsModeOne) {
  QELAXEnv*& env = master->env;
  QELAXTransRegResidualModel& m = master->makeModel("y", {{"x1", kX}, {"k", kX}});
  distributionPasses(*master);
  ASSERT_TRUE(m.setMiningMode(8, env));
  ASSERT_TRUE(m.beginDataScan(env));
  // Scanning in mode 8 gives 100 + 8. The transforms below show 101 at the same time, because they
  // do not take over the mode of the model that holds them.
  EXPECT_EQ(m.getModelState(), 108);
  EXPECT_EQ(m.getNumXformFeatures(), 2);
  // The transforms train in mode 1, the regression in the model's mode.
  for (int32_t i = 1; i <= 2; ++i)
    EXPECT_EQ(m.getXformFeature(i).getTransform()->getModelState(), 101);
  master->pass(records, m);
  EXPECT_FALSE(m.endDataScan(0, env));
  // The regression is created only when the batch ends, so its mode cannot be checked any earlier.
  EXPECT_EQ(m.getFeatureRegression()->getModelState(), 108);
  master->pass(records, m);
  EXPECT_TRUE(m.endDataScan(0, env));
  EXPECT_EQ(m.getModelState(), -8);
  EXPECT_EQ(m.getResidState(), QELAXTransRegResidualModel::kTrained);
}

// Every batch holds one transform when memory is short; the earlier pairs
// are sorted by score and cut to max(1, (K + 1) / 2), the worst first.
TEST_F(TransRegResidualTest, AnExceededMemoryLimitTrainsOneTransformPerBatch) {
  QELAXEnv*& env = master->env;
  QELAXTransRegResidualModel& m =
      master->makeModel("y", {{"x1", kX}, {"x2", kX}, {"x3", kX}, {"k", kX}});
  distributionPasses(*master);
  // The ranks of the inputs' transforms, as the batch pass above finds
  // them (lower is better).
  const std::map<std::string, int32_t> rank = {{"x1", 1}, {"k", 2}, {"x2", 3}, {"x3", 4}};
  const int64_t limit = master->env->ivMemoryLimit;
  // With a limit of 0 the memory in use is over the limit from the start. A batch must still take
  // one transform, or training would never move on.
  master->env->ivMemoryLimit = 0;

  ASSERT_TRUE(m.beginDataScan(env));
  // The model's own simulation of the batches: the inputs in the order of
  // its explanatory list.
  std::vector<std::string> expected = {nameOf(m.getExplanatoryField(1))};
  EXPECT_EQ(splitFields(m), expected);
  // The position names the last input that has been given a transform. It moves up by one with
  // each batch and jumps past the end when all are done.
  EXPECT_EQ(m.getLastExplanatory(), 1);
  int32_t passes = 0;
  // Each round ends one batch and checks the next. The pair count goes from 1 to 2 and stays
  // there: of 1 earlier pair max(1, 2 / 2) = 1 is kept, of 2 earlier pairs 3 / 2 = 1, and the new
  // one is added. Were the inputs in the order x1, x2, x3, k, the pairs would be x1; x1, x2; x1,
  // x3; x1, k.
  for (int32_t next = 2; next <= 4; ++next) {
    SCOPED_TRACE(next);
    master->pass(records, m);
    ++passes;
    EXPECT_FALSE(m.endDataScan(0, env));
    // The sort has to come before the resize, which cuts from the end and so drops the highest
    // scores.
    std::sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
      return rank.at(a) < rank.at(b);
    });
    const size_t earlier = expected.size();
    const size_t keep = std::max<size_t>(1, (earlier + 1) / 2);
    expected.resize(keep);
    // The new transform goes behind the sorted ones because it is untrained and has no score to
    // sort by.
    expected.push_back(nameOf(m.getExplanatoryField(next)));
    EXPECT_EQ(splitFields(m), expected);
    EXPECT_EQ(m.getLastExplanatory(), next);
    // The trained pairs are in score order; only the last one scans.
    for (int32_t i = 1; i < m.getNumXformFeatures(); ++i) {
      EXPECT_FALSE(m.getXformFeature(i).getTransform()->isScanning());
      // The first pair has no predecessor to compare with, and the scanning last pair lies outside
      // the loop since its score is not yet known.
      if (i > 1) {
        EXPECT_LE(m.getXformFeature(i - 1).getRankingScore(),
                  m.getXformFeature(i).getRankingScore());
      }
    }
    EXPECT_TRUE(m.getXformFeature(m.getNumXformFeatures()).getTransform()->isScanning());
  }
  // The last batch, then the regression.
  master->pass(records, m);
  EXPECT_FALSE(m.endDataScan(0, env));
  EXPECT_EQ(m.getResidState(), QELAXTransRegResidualModel::kTrainingRegression);
  EXPECT_EQ(int32_t(splitFields(m).size()), m.getNumXformFeatures());
  master->pass(records, m);
  EXPECT_TRUE(m.endDataScan(0, env));
  // Three passes in the loop, one for the fourth batch and one for the regression: one pass per
  // input plus one.
  EXPECT_EQ(passes + 2, 5);
  master->env->ivMemoryLimit = limit;
}

TEST_F(TransRegResidualTest, TheRankingIsTheTransformsEvaluationFit) {
  // The ranks the memory test relies on, from one batch of all four.
  QELAXTransRegResidualModel& m = trainFourInputs();
  // All four transforms share one batch here, so none is dropped before the scores are compared.
  // The scores are still on the pairs after the regression has been trained. If this order
  // changes, the rank table of the memory test has to change with it.
  std::map<std::string, double> score;
  for (int32_t i = 1; i <= m.getNumXformFeatures(); ++i)
    score[nameOf(m.getXformFeature(i).getTransform()->getSplitField())] =
        m.getXformFeature(i).getRankingScore();
  EXPECT_LT(score["x1"], score["k"]);
  EXPECT_LT(score["k"], score["x2"]);
  EXPECT_LT(score["x2"], score["x3"]);
}

// ---------------------------------------------------------------------------
// Pruning, fields used, field correlations
// ---------------------------------------------------------------------------

TEST_F(TransRegResidualTest, PruningDropsThePairsWhosePredictionIsNotUsed) {
  QELAXEnv*& env = master->env;
  QELAXTransRegResidualModel& m = trainFourInputs();
  ASSERT_EQ(m.getNumXformFeatures(), 4);
  const QELAXField* y = master->field("y");
  // The transform of x3 (no effect) is constant; the regression does not
  // use its prediction.
  std::string x3Prediction;
  // Which pair belongs to x3 depends on the input order, so it is searched for by its split field
  // and the name of its prediction is kept for later.
  for (int32_t i = 1; i <= 4; ++i) {
    const QELAXXformModelOutputPair& pair = m.getXformFeature(i);
    if (nameOf(pair.getTransform()->getSplitField()) == "x3") {
      EXPECT_TRUE(pair.getTransform()->isConstantModel(env));
      x3Prediction = nameOf(pair.getPredictionField(y));
    }
  }
  // Stops the test if no pair for x3 was found. The next check makes sure that the name is mapped
  // now, so that its absence after pruning proves a removal.
  ASSERT_FALSE(x3Prediction.empty());
  ASSERT_NE(master->mapped(x3Prediction), nullptr);
  master->makeOutputs();
  const std::vector<QELAXResidRecord> probes = qelaxResidRecords(9, 20);
  std::vector<double> before;
  // Taken before pruning, with the outputs already made. They are not made again afterwards, so
  // the pruning must also leave them working.
  for (const QELAXResidRecord& r : probes) before.push_back(master->predict(r, "y", 2));

  QELAXLocal<QELAXModelFieldsUsed> used;
  m.getFieldsUsed(*used, env);
  // Index 0 means not contained, positions count from 1. The model reports the split fields behind
  // the predictions the regression uses, so x3 is missing although it was a training input.
  EXPECT_EQ(used->indexOf(master->field("x3")), 0);
  EXPECT_GT(used->indexOf(master->field("x1")), 0);
  EXPECT_GT(used->indexOf(master->field("k")), 0);
  used.reset(env);

  m.pruneInputFields(env);
  std::vector<std::string> split = splitFields(m);
  std::sort(split.begin(), split.end());
  EXPECT_EQ(split, (std::vector<std::string>{"k", "x1", "x2"}));
  // The dropped pair's outputs left the map; the model lost the input.
  EXPECT_EQ(master->mapped(x3Prediction), nullptr);
  EXPECT_EQ(m.getExplanatoryFieldIndex(master->field("x3")), 0);
  EXPECT_GT(m.getExplanatoryFieldIndex(master->field("x1")), 0);
  // No tolerance is needed: the regression did not use the dropped prediction, so removing it must
  // not change a single bit.
  for (size_t i = 0; i < probes.size(); ++i)
    EXPECT_EQ(master->predict(probes[i], "y", 2), before[i]);
}

// Every input was handled, and still is after the pruning: the pruned model
// goes to another process and predicts the same there.
TEST_F(TransRegResidualTest, APrunedModelStreamsToAnotherProcess) {
  QELAXTransRegResidualModel& m = trainFourInputs();
  m.pruneInputFields(master->env);
  ASSERT_EQ(m.getNumXformFeatures(), 3);
  // The position has to shrink with the input list. Four inputs gave 5, the three left after
  // pruning give 4. The reader refuses positions outside the inputs, so a stale value could make
  // the stream unreadable.
  EXPECT_EQ(m.getLastExplanatory(), m.getNumExplanatoryFields() + 1);
  master->enter();
  // One buffer is written by the first process and read by the second. The binary flag keeps
  // newline translation away from the data.
  std::stringstream request(std::ios::in | std::ios::out | std::ios::binary);
  QELAXScanRequest::write(request, *master->env, QELAXScanRequest::kTrainingPass, master->point,
                          master->model, master->evaluation(), master->env);
  // Called only after the request is written, so the stream does not contain the result fields of
  // the model.
  master->makeOutputs();
  const std::vector<QELAXResidRecord> probes = qelaxResidRecords(14, 10);
  std::vector<double> expected;
  for (const QELAXResidRecord& r : probes) expected.push_back(master->predict(r, "y", 2));

  // The second process is not built: point, map, model and evaluation all come from the request.
  QELAXResidProcess other;
  other.enter();
  EXPECT_EQ(QELAXScanRequest::read(request, *other.env, other.point, other.map, other.model,
                                   other.evaluation(), other.env),
            QELAXScanRequest::kTrainingPass);
  EXPECT_EQ(other.residual().getNumXformFeatures(), 3);
  EXPECT_EQ(other.residual().getLastExplanatory(), m.getLastExplanatory());
  other.makeOutputs();
  // Compared exactly, so the binary stream has to carry the values without rounding.
  for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(other.predict(probes[i], "y", 2), expected[i]);
  other.release();
}

TEST_F(TransRegResidualTest, PruningWithoutAnyUsedPredictionKeepsOnlyTheRegression) {
  QELAXEnv*& env = master->env;
  // z is constant: every transform is, and the regression uses none.
  QELAXTransRegResidualModel& m = master->makeModel("z", {{"x1", kX}, {"x3", kX}});
  distributionPasses(*master);
  EXPECT_EQ(train(*master), 2);
  ASSERT_EQ(m.getNumXformFeatures(), 2);
  EXPECT_TRUE(m.isConstantModel(env));
  m.pruneInputFields(env);
  // Pruning removes both pairs and both inputs but must keep the regression, since the model's
  // predictions now rest on it alone.
  EXPECT_EQ(m.getNumXformFeatures(), 0);
  EXPECT_NE(m.getFeatureRegression(), nullptr);
  EXPECT_EQ(m.getNumExplanatoryFields(), 0);
  EXPECT_EQ(master->mapped("Predicted_z_1"), nullptr);
  EXPECT_EQ(master->mapped("Predicted_z_2"), nullptr);
  // It still predicts: the regression's constant.
  master->makeOutputs();
  // No input is left, so any record gives the same answer, which is the constant value 2.5 of z.
  EXPECT_NEAR(master->predict(records[0], "z"), 2.5, 1e-9);
}

TEST_F(TransRegResidualTest, FieldCorrelationsNameTheSplitFieldsOfTrainedTransforms) {
  QELAXEnv*& env = master->env;
  QELAXLocal<QELAXFieldCorrelations> c;
  // Without a regression: emptied.
  {
    // The table is given old contents first. Otherwise it would be empty to begin with, and the
    // check could not show that the call empties it.
    c->addField(QELAXSymbol("old"), env);
    c->resetCorrelations(env);
    QELAXTransRegResidualModel empty;
    empty.fillFieldCorrelations(*c, env);
    EXPECT_EQ(c->getNumFields(), 0);
    EXPECT_EQ(c->getCorrelations().getSize(), 0);
    empty.reset(env);
  }
  QELAXTransRegResidualModel& m = trainFourInputs();
  m.fillFieldCorrelations(*c, env);
  // x3's transform is untrained and left out; the target comes last.
  std::vector<std::string> names;
  for (int32_t i = 1; i <= c->getNumFields(); ++i) names.push_back(c->getFieldName(i).text.c_str());
  // Four names: the split fields x1, x2 and k, and the target. The ASSERT also protects the
  // indexing up to 4 below.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names.back(), "y");
  // The target is left out by its place at the end, and the rest is sorted because the order of
  // the split fields is not what is tested.
  std::vector<std::string> sorted(names.begin(), names.end() - 1);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"k", "x1", "x2"}));
  // Every cell is the regression's cell of the corresponding predictions.
  QELAXLocal<QELAXFieldCorrelations> t;
  static_cast<const QELAXLinRegModel&>(*m.getFeatureRegression()).fillFieldCorrelations(*t, env);
  // Leads from a name in the model's table to the name in the regression's table. The target
  // stands under its own name in both. x3 gets an entry too, but it is not among the names looked
  // up.
  std::map<std::string, std::string> predictionOf = {{"y", "y"}};
  for (int32_t i = 1; i <= m.getNumXformFeatures(); ++i) {
    const QELAXXformModelOutputPair& pair = m.getXformFeature(i);
    predictionOf[nameOf(pair.getTransform()->getSplitField())] =
        nameOf(pair.getPredictionField(master->field("y")));
  }
  for (int32_t a = 1; a <= 4; ++a) {
    // A field correlates fully with itself, and the value is expected to be exactly 1.0, not just
    // close to it.
    EXPECT_EQ(c->correlationAt(a, a), 1.0);
    for (int32_t b = 1; b <= 4; ++b) {
      // Table positions count from 1 and the vector from 0, hence the a - 1. The two tables may
      // order their fields differently, so the cell is found by name.
      const int32_t ta = t->getFieldIndex(QELAXSymbol(predictionOf[names[size_t(a - 1)]].c_str()));
      const int32_t tb = t->getFieldIndex(QELAXSymbol(predictionOf[names[size_t(b - 1)]].c_str()));
      // Index 0 would mean that the prediction is missing from the regression's table, and there
      // would be no cell to compare.
      ASSERT_GT(ta, 0);
      ASSERT_GT(tb, 0);
      EXPECT_EQ(c->correlationAt(a, b), t->correlationAt(ta, tb)) << a << " " << b;
    }
  }
  // x1's transform follows y closely.
  EXPECT_GT(c->correlationAt(c->getFieldIndex(QELAXSymbol("x1")), 4), 0.5);
  t.reset(env);
  c.reset(env);
}

TEST_F(TransRegResidualTest, FieldCorrelationsWithoutPairsAreTheRegressionsOwn) {
  QELAXEnv*& env = master->env;
  QELAXTransRegResidualModel& m = master->makeModel("y", {{"x1", kX}, {"x2", kX}});
  // No distribution passes are run here, so there is no batch and the regression trains in a
  // single pass.
  EXPECT_EQ(train(*master), 1);
  ASSERT_EQ(m.getNumXformFeatures(), 0);
  QELAXLocal<QELAXFieldCorrelations> c;
  QELAXLocal<QELAXFieldCorrelations> t;
  m.fillFieldCorrelations(*c, env);
  static_cast<const QELAXLinRegModel&>(*m.getFeatureRegression()).fillFieldCorrelations(*t, env);
  ASSERT_EQ(c->getNumFields(), 3);
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(c->getFieldName(i), t->getFieldName(i));
  // The whole matrix is compared in stored order and without tolerance, which is possible because
  // the field order was found equal just above.
  EXPECT_EQ(std::vector<double>(c->getCorrelations().begin(), c->getCorrelations().end()),
            std::vector<double>(t->getCorrelations().begin(), t->getCorrelations().end()));
  t.reset(env);
  c.reset(env);
}

// ---------------------------------------------------------------------------
// Copies and streams
// ---------------------------------------------------------------------------

// A copy in the middle of a batch carries deep copies of the transforms
// and the counters (once the pairs' outputs are bound, their result fields'
// distributions cannot be copied).
TEST_F(TransRegResidualTest, ACloneCarriesTheBatchAndTheCounters) {
  QELAXEnv*& env = master->env;
  QELAXTransRegResidualModel& m =
      master->makeModel("y", {{"x1", kX}, {"x2", kXOther}, {"x3", kX}, {"k", kX}});
  distributionPasses(*master);
  // Set before training to a value other than the default so that the copy's starting suffix
  // proves something.
  m.setModelParameter(3);
  ASSERT_TRUE(m.beginDataScan(env));
  // Cloned after beginDataScan and before any record: the transforms exist and scan, but their
  // outputs are not yet bound.
  QELAXObjPtr<QELAXModel> clone = m.cloneModel(env);
  ASSERT_TRUE(clone->typeName().sameType(QELAXTransRegResidualModel::classTypeName()));
  const QELAXTransRegResidualModel& copy = static_cast<QELAXTransRegResidualModel&>(*clone);
  EXPECT_EQ(copy.getStartingSuffix(), 3);
  EXPECT_EQ(copy.getResidState(), QELAXTransRegResidualModel::kTrainingTransforms);
  EXPECT_EQ(copy.getLastExplanatory(), m.getLastExplanatory());
  EXPECT_EQ(copy.getModelState(), m.getModelState());
  // The map is shared with the original and not copied, in contrast to the transforms checked
  // below.
  EXPECT_EQ(copy.getFieldNameMap(), master->map.get());
  EXPECT_EQ(copy.getCachedRecordUpdateFunc(), &QELAXTransRegResidualModel::updateTransforms);
  ASSERT_EQ(copy.getNumXformFeatures(), 4);
  EXPECT_EQ(splitFields(copy), splitFields(m));
  for (int32_t i = 1; i <= 4; ++i) {
    const QELAXFeatureTransform& t = *copy.getXformFeature(i).getTransform();
    // A different address proves that the transform was copied. Sharing it would let the release
    // of the clone below damage the original.
    EXPECT_NE(&t, m.getXformFeature(i).getTransform());
    EXPECT_TRUE(t.isScanning());
    EXPECT_EQ(t.getNumSegmentModels(), m.getXformFeature(i).getTransform()->getNumSegmentModels());
  }
  clone.reset(env);
  // The original trains on.
  master->pass(records, m);
  // The original needs its usual two passes, so neither making nor releasing the clone has
  // disturbed it.
  EXPECT_FALSE(m.endDataScan(0, env));
  master->pass(records, m);
  EXPECT_TRUE(m.endDataScan(0, env));
}

TEST_F(TransRegResidualTest, AReleasedModelPredictsTheSame) {
  QELAXTransRegResidualModel& m = trainFourInputs();
  master->makeOutputs();
  const std::vector<QELAXResidRecord> probes = qelaxResidRecords(10, 10);
  std::vector<double> expected;
  for (const QELAXResidRecord& r : probes) expected.push_back(master->predict(r, "y", 4));
  // Drops what only training needs. The outputs were made before this and are used again
  // afterwards, so they must not depend on the released parts.
  m.releaseTrainingData(master->env);
  for (int32_t i = 1; i <= m.getNumXformFeatures(); ++i)
    EXPECT_EQ(m.getXformFeature(i).getTransform()->getRootModel(), nullptr);
  for (size_t i = 0; i < probes.size(); ++i)
    EXPECT_EQ(master->predict(probes[i], "y", 4), expected[i]);
}

TEST_F(TransRegResidualTest, TheMergeModeWriteCarriesOnlyTheCounters) {
  QELAXTransRegResidualModel& m = trainFourInputs();
  m.setModelParameter(2);
  // The same model is written twice, in full and in the mode for scan results. The merge form
  // keeps the three counters and leaves out the pairs and the regression.
  const std::string whole = qelaxToAscii(m);
  const std::string merge = qelaxToAscii(m, QELAXObjWriter::kModeScanResults);
  for (const char* key : {"ivStartingSuffix", "ivLastExplanatory", "ivResidState"}) {
    EXPECT_NE(whole.find(key), std::string::npos) << key;
    EXPECT_NE(merge.find(key), std::string::npos) << key;
  }
  for (const char* key : {"ivXformFeatureVec", "ivFeatureRegressionPtr"}) {
    EXPECT_NE(whole.find(key), std::string::npos) << key;
    EXPECT_EQ(merge.find(key), std::string::npos) << key;
  }
  // The reserved outputs have a key but are not written in either form. A reader still accepts
  // them when they are present, as a later test shows.
  EXPECT_EQ(whole.find("invVarWeightOutput"), std::string::npos);
  EXPECT_EQ(merge.find("invVarWeightOutput"), std::string::npos);
  // The order of the members.
  EXPECT_LT(whole.find("ivModelState"), whole.find("ivXformFeatureVec"));
  EXPECT_LT(whole.find("ivXformFeatureVec"), whole.find("ivFeatureRegressionPtr"));
  EXPECT_LT(whole.find("ivFeatureRegressionPtr"), whole.rfind("ivStartingSuffix"));
  EXPECT_LT(whole.rfind("ivStartingSuffix"), whole.rfind("ivLastExplanatory"));
  EXPECT_LT(whole.rfind("ivLastExplanatory"), whole.rfind("ivResidState"));
  // The model has no scan result of its own; it sends its sub-models'.
  EXPECT_FALSE(m.hasScanResult());
}

// A trained model shipped to another process with the data point (as a
// request carries them) predicts the same there; what a stream brings is
// checked.
TEST_F(TransRegResidualTest, AStreamedModelPredictsTheSameAndIsChecked) {
  trainFourInputs();
  // Written before the model's own result fields exist anywhere.
  master->enter();
  // The text form is kept as the base for the edited streams further down, while the request
  // carries the same model in binary.
  const std::string text = qelaxToAscii(master->model);
  std::stringstream request(std::ios::in | std::ios::out | std::ios::binary);
  QELAXScanRequest::write(request, *master->env, QELAXScanRequest::kTrainingPass, master->point,
                          master->model, master->evaluation(), master->env);
  master->makeOutputs();
  const std::vector<QELAXResidRecord> probes = qelaxResidRecords(11, 10);
  std::vector<double> expected;
  for (const QELAXResidRecord& r : probes) expected.push_back(master->predict(r, "y", 3));

  QELAXResidProcess other;
  other.enter();
  EXPECT_EQ(QELAXScanRequest::read(request, *other.env, other.point, other.map, other.model,
                                   other.evaluation(), other.env),
            QELAXScanRequest::kTrainingPass);
  ASSERT_TRUE(other.model->isKindOf(QELAXTransRegResidualModel::classTypeName()));
  // After reading, the model must point to the map of the process it was read into, not to that of
  // the sender.
  EXPECT_EQ(other.residual().getFieldNameMap(), other.map.get());
  EXPECT_EQ(other.residual().getNumXformFeatures(), 4);
  EXPECT_EQ(other.residual().getResidState(), QELAXTransRegResidualModel::kTrained);
  other.makeOutputs();
  for (size_t i = 0; i < probes.size(); ++i)
    EXPECT_EQ(other.predict(probes[i], "y", 3), expected[i]);

  // Replaces the model in the second process by the one in the text. The old outputs go first,
  // then the old model, and the map is registered with the reader before the model is read. The
  // resets also clear whatever an earlier refused stream left behind.
  auto readInto = [&](const std::string& stream) {
    other.enter();
    other.outputs.reset(other.env);
    other.model.reset(other.env);
    std::istringstream in(stream);
    QELAXAsciiStreamReader reader(in);
    other.map->registerBackPtr(reader, other.env);
    qelaxRead(reader, other.model, other.env);
  };
  // A stream may bring the reserved outputs.
  {
    const std::string key = "ivStartingSuffix";
    std::string edited = text;
    // The last occurrence is the model's own suffix. Inserting in front of it puts the reserved
    // outputs between the regression and the counters, where their key code, base + 3, belongs.
    const size_t at = edited.rfind(key);
    ASSERT_NE(at, std::string::npos);
    QELAXModelOutputs reserved;
    reserved.setStartingSuffix(7);
    edited.insert(at, "invVarWeightOutput " + qelaxToAscii(reserved) + " ");
    readInto(edited);
    EXPECT_EQ(other.residual().getInvVarWeightOutput().getStartingSuffix(), 7);
    // The members around the inserted one must still be read correctly.
    EXPECT_EQ(other.residual().getNumXformFeatures(), 4);
  }
  // Corrupt steps and positions are refused.
  struct Case {
    // The from texts are what the trained model writes: step 3 is the trained one, and position 5
    // is four inputs plus one. A 7 names no step, and -2 and 9 lie outside the positions that four
    // inputs allow.
    const char* from;
    const char* to;
    const char* cause;
  } cases[] = {
      {"ivResidState 3", "ivResidState 7", "an unknown training step"},
      {"ivLastExplanatory 5", "ivLastExplanatory -2", "a batch position outside the inputs"},
      {"ivLastExplanatory 5", "ivLastExplanatory 9", "a batch position outside the inputs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    std::string edited = text;
    // Searched from the end so that the model's own counter is changed and not one in a nested
    // object.
    const size_t at = edited.rfind(c.from);
    // On failure the last 200 characters are shown, which is where the counters stand.
    ASSERT_NE(at, std::string::npos) << text.substr(text.size() - 200);
    edited.replace(at, std::string(c.from).size(), c.to);
    const std::string out = qelaxExpectFatal([&] { readInto(edited); });
    EXPECT_NE(out.find(c.cause), std::string::npos) << out;
  }
  other.release();
}

// Streams spelled by hand: a pair must hold a feature transform, and a
// scanning model in a step without a pass ends in the fatal report.
TEST_F(TransRegResidualTest, StreamsOfPairsAndStepsAreChecked) {
  QELAXEnv*& env = master->env;
  QELAXObjPtr<QELAXModel> blank;
  QELAX_NEW_OBJECT(QELAXTransRegResidualModel, blank, env);
  // The text of an empty model serves as the template for all the streams below. They are made by
  // replacing parts of it, not by training.
  const std::string text = qelaxToAscii(blank);
  blank.reset(env);
  // Line breaks and indentation belong to the search text, so it matches only the exact layout of
  // the writer. The ASSERT that follows reports a changed layout before any edit is tried.
  const std::string emptyPairs = "ivXformFeatureVec\n      BeginArraySize 0\n      EndArray";
  ASSERT_NE(text.find(emptyPairs), std::string::npos) << text;
  // Puts an array of one pair in place of the empty one. A null model leaves the pair without any
  // model, which is one of the cases to be refused.
  auto withPair = [&](QELAXObjPtr<QELAXModel>& model) {
    QELAXXformModelOutputPair pair;
    if (model.get() != nullptr) pair.setModelPtr(model, env);
    std::string edited = text;
    edited.replace(edited.find(emptyPairs), emptyPairs.size(),
                   "ivXformFeatureVec BeginArraySize 1 " + qelaxToAscii(pair) + " EndArray");
    pair.reset(env);
    return edited;
  };
  // Reads a model and returns its number of pairs. When the read fails, the partly read model is
  // released first and the exception is passed on, so that qelaxExpectFatal still sees it.
  auto read = [&](const std::string& stream) {
    QELAXObjPtr<QELAXModel> got;
    std::istringstream in(stream);
    QELAXAsciiStreamReader reader(in);
    master->map->registerBackPtr(reader, env);
    try {
      qelaxRead(reader, got, env);
    } catch (...) {
      got.reset(env);
      throw;
    }
    // Counted before the reset, which would take the pairs away.
    const int32_t pairs = static_cast<QELAXTransRegResidualModel&>(*got).getNumXformFeatures();
    got.reset(env);
    return pairs;
  };
  // A feature transform is taken.
  {
    QELAXObjPtr<QELAXModel> t;
    QELAX_NEW_OBJECT(QELAXFeatureTransform, t, env);
    EXPECT_EQ(read(withPair(t)), 1);
  }
  const char* cause = "a pair without a feature transform";
  {
    QELAXObjPtr<QELAXModel> linreg;
    QELAX_NEW_OBJECT(QELAXLinRegModel, linreg, env);
    // Built outside the lambda, so an error in making the text cannot pass for the refusal that is
    // expected from reading it.
    const std::string edited = withPair(linreg);
    const std::string out = qelaxExpectFatal([&] { read(edited); });
    EXPECT_NE(out.find(cause), std::string::npos) << out;
  }
  {
    QELAXObjPtr<QELAXModel> none;
    const std::string edited = withPair(none);
    const std::string out = qelaxExpectFatal([&] { read(edited); });
    EXPECT_NE(out.find(cause), std::string::npos) << out;
  }
  // Scanning without transforms or without the regression.
  struct Case {
    // State 101 means scanning in mode 1. Step 1 then needs pairs and step 2 the regression, and
    // the empty template has neither.
    const char* state;
    const char* step;
    const char* cause;
  } cases[] = {{"ivModelState 101", "ivResidState 1", "a batch without transforms"},
               {"ivModelState 101", "ivResidState 2", "a regression step without the regression"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::string edited = text;
    // Both search texts are 14 characters long. The replacement is longer than that, so the second
    // position is looked up only after the first edit.
    edited.replace(edited.find("ivModelState 0"), 14, c.state);
    edited.replace(edited.find("ivResidState 0"), 14, c.step);
    const std::string out = qelaxExpectFatal([&] { read(edited); });
    EXPECT_NE(out.find(c.cause), std::string::npos) << out;
  }
  // A pass cannot end in the idle or the trained step.
  for (const char* step : {"ivResidState 0", "ivResidState 3"}) {
    SCOPED_TRACE(step);
    std::string edited = text;
    edited.replace(edited.find("ivModelState 0"), 14, "ivModelState 101");
    edited.replace(edited.find("ivResidState 0"), 14, step);
    QELAXObjPtr<QELAXModel> got;
    std::istringstream in(edited);
    QELAXAsciiStreamReader reader(in);
    master->map->registerBackPtr(reader, env);
    // Here the reading succeeds: the steps 0 and 3 are known and need no pairs. The contradiction
    // with the scanning state comes out only when the pass is ended.
    qelaxRead(reader, got, env);
    EXPECT_TRUE(got->isScanning());
    // Neither step has an update routine, so such a model cannot take records either.
    EXPECT_EQ(got->getCachedRecordUpdateFunc(), nullptr);
    const std::string out = qelaxExpectFatal([&] { got->endDataScan(0, env); });
    EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos) << out;
    got.reset(env);
  }
}

// ---------------------------------------------------------------------------
// Channel routines and several processes
// ---------------------------------------------------------------------------

// Records fed channel by channel (as a boosting stage feeds its residual
// models) train the same model as whole records.
TEST_F(TransRegResidualTest, ChannelRoutinesTrainAsRecordRoutines) {
  // Used for both models, so that they differ only in how the records are fed to them.
  const Inputs inputs = {{"x1", kX}, {"k", kX}, {"c", kComputed}};
  master->makeModel("y", inputs);
  distributionPasses(*master);
  EXPECT_EQ(train(*master), 2);
  master->makeOutputs();
  const std::vector<QELAXResidRecord> probes = qelaxResidRecords(12, 10);
  std::vector<double> expected;
  for (const QELAXResidRecord& r : probes) expected.push_back(master->predict(r, "y", 3));

  // A separate process with its own fields and model, so nothing is shared with the reference
  // trained above.
  QELAXResidProcess p;
  p.build(kChannels);
  QELAXTransRegResidualModel& m = p.makeModel("y", inputs);
  distributionPasses(p);
  ASSERT_TRUE(m.beginDataScan(p.env));
  int32_t passes = 0;
  // The counter goes up after the finishing pass too, before done is tested, so it equals the
  // number of passes run. The limit of 5 ends the loop if the model never finishes.
  for (bool done = false; !done && passes < 5; ++passes) {
    // The loop body spells out one pass: open the field scans, feed all records, close the scans
    // and then end the model's pass.
    p.beginFieldScans();
    for (int32_t row = 0; row < int32_t(records.size()); ++row) {
      p.load(records[size_t(row)]);
      // The distributions are updated once per record, ahead of the channel loop, and not once per
      // channel.
      p.point->updateDistributions(p.env);
      const int32_t c = qelaxResidRecordChannel(row, kChannels);
      // Fetched anew instead of once at the start because it changes between the passes: the
      // transform routine in the first, the regression routine in the second.
      QELAXChannelUpdateFunc update = m.getCachedChannelUpdateFunc();
      ASSERT_NE(update, nullptr);
      // Each record leads to one call for every j from the upper bound of its channel down to 1.
      // The routine gets both j and the record's own channel c.
      for (int32_t j = QELAXDataScan::channelUpperBound(c, p.env); j >= 1; --j)
        update(&m, j, c, p.env);
    }
    p.endFieldScans();
    done = m.endDataScan(0, p.env);
  }
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(splitFields(m), splitFields(master->residual()));
  p.makeOutputs();
  for (size_t i = 0; i < probes.size(); ++i) {
    const double got = p.predict(probes[i], "y", 3);
    // The sums may be added up in another order and so round differently, which rules out exact
    // equality. The tolerance is relative but not below 1e-9: an expected value of 50 allows 5e-8,
    // one of 0.2 allows 1e-9.
    EXPECT_NEAR(got, expected[i], 1e-9 * std::max(1.0, std::fabs(expected[i])));
  }
  p.release();
}

// The distribution passes and the training split over simulated
// processes: the workers keep their objects from pass to pass and read
// every request into them; the sub-models' results merge by serial number
// in the order of the process tree.
class TransRegResidualProcessTest : public TransRegResidualTest {
 protected:
  // Trains the five-input model from scratch with the given number of processes and hands the
  // master process to the caller, who has to release it. With one process the list of workers
  // stays empty.
  std::unique_ptr<QELAXResidProcess> run(int32_t processes, bool memoryShort) {
    std::unique_ptr<QELAXResidProcess> m(new QELAXResidProcess());
    m->build(kChannels);
    QELAXTransRegResidualModel& model = m->makeModel(
        "y", {{"x1", kX}, {"x2", kXOther}, {"x3", kX}, {"k", kX}, {"c", kComputed}});
    std::vector<std::unique_ptr<QELAXResidProcess>> workers;
    // Ranks start at 1 because the master is the first process, so three processes mean two
    // workers. The workers are not built, as their data arrive with the requests.
    for (int32_t rank = 1; rank < processes; ++rank) workers.emplace_back(new QELAXResidProcess());
    for (int32_t k = 0; k < 2; ++k) qelaxResidSplitPass(*m, workers, records);
    // Lowered only after the distribution passes and right before beginDataScan, so the shortage
    // affects the forming of the batches.
    if (memoryShort) m->env->ivMemoryLimit = 0;
    m->enter();
    EXPECT_TRUE(model.beginDataScan(m->env));
    int32_t passes = 1;
    // The break skips the increment, so passes is the number of passes run. Normally that is one
    // batch plus the regression, 2. Under a limit of 0 the five inputs need five batches, which
    // gives 6. The check against 10 ends a training that does not finish.
    for (;; ++passes) {
      qelaxResidSplitPass(*m, workers, records);
      // The master is entered again before its model is touched, since the split pass also works
      // in the other processes.
      m->enter();
      if (model.endDataScan(0, m->env) || passes > 10) break;
    }
    EXPECT_EQ(passes, memoryShort ? 6 : 2);
    for (std::unique_ptr<QELAXResidProcess>& w : workers) w->release();
    // The normal limit is restored before the outputs are made and the process goes to the caller.
    m->env->ivMemoryLimit = qelaxDefaultMemoryLimit;
    m->makeOutputs();
    return m;
  }

  // Trains with one process as the reference and then with two and three, and compares structure,
  // scores and predictions.
  void compare(bool memoryShort) {
    std::unique_ptr<QELAXResidProcess> one = run(1, memoryShort);
    const QELAXTransRegResidualModel& reference = one->residual();
    const std::vector<QELAXResidRecord> probes = qelaxResidRecords(13, 30);
    std::vector<double> expected;
    for (const QELAXResidRecord& r : probes) {
      // The values are stored record by record and channel by channel, 30 * 5 = 150 in all. The
      // comparison loop below has to walk them in the same order.
      for (int32_t c = 1; c <= kChannels; ++c) expected.push_back(one->predict(r, "y", c));
    }
    for (int32_t processes : {2, 3}) {
      SCOPED_TRACE(processes);
      std::unique_ptr<QELAXResidProcess> p = run(processes, memoryShort);
      const QELAXTransRegResidualModel& m = p->residual();
      // Order counts here: the pairs are compared by position afterwards, and the same input must
      // stand at the same place.
      ASSERT_EQ(splitFields(m), splitFields(reference));
      for (int32_t i = 1; i <= m.getNumXformFeatures(); ++i) {
        const double want = reference.getXformFeature(i).getRankingScore();
        // Only rounding from a different order of merging is allowed for, relative to the score
        // itself. The number of segments, in contrast, must agree exactly.
        EXPECT_NEAR(m.getXformFeature(i).getRankingScore(), want, 1e-9 * std::fabs(want));
        EXPECT_EQ(m.getXformFeature(i).getTransform()->getNumSegmentModels(),
                  reference.getXformFeature(i).getTransform()->getNumSegmentModels());
      }
      EXPECT_EQ(m.getScorePoints(0, p->env), reference.getScorePoints(0, one->env));
      // Runs along with both loops: the value for the third record and channel 2 is at 2 * 5 + 1 =
      // 11.
      size_t k = 0;
      for (const QELAXResidRecord& r : probes) {
        for (int32_t c = 1; c <= kChannels; ++c, ++k) {
          const double got = p->predict(r, "y", c);
          EXPECT_NEAR(got, expected[k], 1e-9 * std::max(1.0, std::fabs(expected[k])));
        }
      }
      p->release();
    }
    // Released last because reference points into this process and is used in both rounds of the
    // loop.
    one->release();
  }
};

TEST_F(TransRegResidualProcessTest, OneTwoAndThreeProcessesGiveTheSameModel) { compare(false); }

// Under the limit of 0 the transforms are ranked and cut after each batch, so a difference in
// scores between the runs could change which pairs survive, not just their values.
TEST_F(TransRegResidualProcessTest, OneTwoAndThreeProcessesAgreeUnderMemoryPressure) {
  compare(true);
}

}  // namespace
