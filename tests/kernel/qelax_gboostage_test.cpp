// The gradient-boosting stage: types and keys, the loss by id and by type,
// the residual models' inputs, linking to a previous stage, the training
// steps by loss state (first stages without a line search, linked ones
// with one, several residual models, a zero step), a pass that ends in a
// loss state without a pass, modes and unsupported operations, copies, and
// the stream forms with their checks.
#include "qelax_gboostage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_ascstream.h"
#include "qelax_boost_testkit.h"
#include "qelax_featurexform.h"
#include "qelax_fieldsused.h"
#include "qelax_generalloss.h"
#include "qelax_linregmodel.h"
#include "qelax_losses.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_resultfield.h"
#include "qelax_streamtest.h"

namespace {

typedef std::vector<std::pair<const char*, int32_t>> Inputs;

const int32_t kTarget = QELAXModelInput::kTarget;
const int32_t kX = QELAXModelInput::kExplanatory;
const int32_t kXOther = QELAXModelInput::kExplanatoryOther;
const int32_t kLine = QELAXModelInput::kLineNumber;
const int32_t kCase = QELAXModelInput::kCaseWeight;
const int32_t kInvVar = QELAXModelInput::kInvVarWeight;

const std::string kNotImplemented = "Function/Feature not yet implemented";
const std::string kNeverReached = "Program control should never reach this point";

std::string nameOf(const QELAXField* f) { return f != nullptr ? f->getName().text.c_str() : ""; }

std::map<std::string, int32_t> inputsOf(const QELAXModel& m) {
  std::map<std::string, int32_t> out;
  for (int32_t i = 1; i <= m.getNumExplanatoryFields(); ++i)
    out[nameOf(m.getExplanatoryField(i))] = m.getExplanatoryUsage(i);
  return out;
}

const QELAXTypeName& linReg() { return QELAXLinRegModel::classTypeName(); }
const QELAXTypeName& scripted() { return QELAXScriptedResidualModel::classTypeName(); }

class GradBoostStageTest : public ::testing::Test {
 protected:
  static constexpr int32_t kChannels = 4;

  void SetUp() override {
    p.reset(new QELAXBoostProcess());
    p->build(kChannels);
    records = qelaxBoostRecords(31, 600);
    QELAXScriptedResidualModel::passes().clear();
    QELAXScriptedResidualModel::constant() = false;
    QELAXScriptedResidualModel::score() = {0.0, 0.0, 0.0, 10.0, 5.0, 1.0, 0.0, 0.0, 0.0};
  }
  void TearDown() override {
    for (size_t k = stages.size(); k > 0; --k) stages[k - 1].reset(p->env);
    stages.clear();
    p->release();
  }

  // A new stage of this process with the inputs registered.
  QELAXGradBoostStage& newStage(const Inputs& inputs) {
    p->enter();
    stages.emplace_back();
    QELAX_NEW_OBJECT(QELAXGradBoostStage, stages.back(), p->env);
    p->addInputs(*stages.back(), inputs);
    return *stages.back();
  }
  QELAXGradBoostStage& stage(size_t k) { return *stages[k - 1]; }

  // Trains stage k (after the stages before it, applied per record as
  // transform regression applies them) pass after pass; the passes.
  int32_t train(size_t k, const std::vector<QELAXBoostRecord>& rows, int32_t mode = 1) {
    QELAXGradBoostStage& s = stage(k);
    EXPECT_TRUE(s.setMiningMode(mode, p->env));
    EXPECT_TRUE(s.beginDataScan(p->env));
    for (int32_t n = 1; n <= 6; ++n) {
      p->beginFieldScans();
      for (int32_t row = 0; row < int32_t(rows.size()); ++row) {
        p->load(rows[size_t(row)]);
        p->point->updateDistributions(p->env);
        for (size_t b = 1; b < k; ++b) stage(b).computeOutputs(p->env);
        QELAXRecordUpdateFunc update = s.getCachedRecordUpdateFunc();
        EXPECT_NE(update, nullptr);
        if (update != nullptr) update(&s, qelaxResidRecordChannel(row, kChannels), p->env);
      }
      p->endFieldScans();
      if (s.endDataScan(0, p->env)) return n;
    }
    ADD_FAILURE() << "stage " << k << " did not finish";
    return -1;
  }

  const QELAXGeneralLoss& loss(size_t k) {
    return static_cast<const QELAXGeneralLoss&>(*stage(k).getLossFunction());
  }

  std::unique_ptr<QELAXBoostProcess> p;
  std::vector<QELAXObjPtr<QELAXGradBoostStage>> stages;
  std::vector<QELAXBoostRecord> records;
};

// ---------------------------------------------------------------------------
// Types, keys, the loss
// ---------------------------------------------------------------------------

TEST_F(GradBoostStageTest, TypesKeysAndAnEmptyStage) {
  EXPECT_EQ(QELAXGradBoostStage::classLevel(), QELAXModel::classLevel() + 1);
  const int32_t base = QELAXModel::ivModelStateKey().code();
  EXPECT_EQ(QELAXGradBoostStage::ivLossFuncPtrKey().code(), base + 1);
  EXPECT_EQ(QELAXGradBoostStage::ivResidualModelVecKey().code(), base + 2);
  EXPECT_EQ(QELAXGradBoostStage::ivLossIdKey().code(), base + 3);
  const QELAXTypeName* type = QELAXTypeName::find("QELAXGradBoostStage");
  ASSERT_NE(type, nullptr);
  QELAXObjPtr<QELAXObject> made;
  type->createObject(made, p->env);
  ASSERT_TRUE(made->typeName().sameType(*type));
  const QELAXGradBoostStage& empty = static_cast<QELAXGradBoostStage&>(*made);
  EXPECT_EQ(empty.getLossFunction(), nullptr);
  EXPECT_EQ(empty.getNumResidualModels(), 0);
  EXPECT_EQ(empty.getLossId(), 0);
  EXPECT_EQ(empty.getLossState(), -1);
  EXPECT_TRUE(empty.isConstantModel(p->env));
  EXPECT_FALSE(empty.hasScanResult());
  EXPECT_EQ(empty.getRecordUpdateFunction(), nullptr);
  EXPECT_EQ(empty.getChannelUpdateFunction(), nullptr);
  made.reset(p->env);

  // Inputs switch their fields' sampling on, whatever the usage.
  p->field("x1")->setSampleFlag(0);
  p->field("w")->setSampleFlag(0);
  QELAXGradBoostStage& s = newStage({{"y", kTarget}, {"x1", kX}, {"w", kCase}});
  EXPECT_EQ(static_cast<QELAXNumField*>(p->field("x1"))->getSampleFlag(), 1);
  EXPECT_EQ(static_cast<QELAXNumField*>(p->field("w"))->getSampleFlag(), 1);
  // The stage keeps no map of its own; its loss names the fields.
  s.setFieldNameMap(nullptr);
  s.initWithLossId(p->map.get(), 3, linReg(), p->env);
  EXPECT_EQ(s.getLossFunction()->getFieldNameMap(), p->map.get());
  ASSERT_NE(p->mapped("Residual_y_1"), nullptr);
  // Reset deletes the loss and the residual models; their fields leave the
  // map.
  s.reset(p->env);
  EXPECT_EQ(s.getLossFunction(), nullptr);
  EXPECT_EQ(s.getNumResidualModels(), 0);
  EXPECT_EQ(s.getLossId(), 0);
  EXPECT_EQ(p->mapped("Residual_y_1"), nullptr);
}

TEST_F(GradBoostStageTest, TheLossIdChoosesTheLossClass) {
  struct Case {
    int32_t id;
    const QELAXTypeName& type;
  } cases[] = {
      {2, QELAXLogisticLoss::classTypeName()},      {3, QELAXPoissonLoss::classTypeName()},
      {4, QELAXSupportVectorLoss::classTypeName()}, {0, QELAXSimpleSquaredLoss::classTypeName()},
      {1, QELAXSimpleSquaredLoss::classTypeName()}, {5, QELAXSimpleSquaredLoss::classTypeName()},
      {-3, QELAXSimpleSquaredLoss::classTypeName()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    QELAXGradBoostStage& s = newStage({{"b", kTarget}, {"x1", kX}});
    s.initWithLossId(p->map.get(), c.id, linReg(), p->env);
    EXPECT_EQ(s.getLossId(), c.id);
    ASSERT_NE(s.getLossFunction(), nullptr);
    EXPECT_TRUE(s.getLossFunction()->typeName().sameType(c.type));
    EXPECT_EQ(s.getLossState(), QELAXLossFunction::kOutputsSetUp);
    // One residual model per pseudo-residual, trained on it.
    ASSERT_EQ(s.getNumResidualModels(), 1);
    EXPECT_EQ(nameOf(s.getResidualModel(1)->getTargetField(1)), "Residual_b_1");
    EXPECT_TRUE(s.getResidualModel(1)->typeName().sameType(linReg()));
    // The loss made anew replaces the old one (with its fields).
    s.createLossById(p->env);
    EXPECT_TRUE(s.getLossFunction()->typeName().sameType(c.type));
    EXPECT_EQ(s.getLossFunction()->getPseudoResiduals().getNumResultFields(), 0);
    EXPECT_EQ(p->mapped("Residual_b_1"), nullptr);
    s.reset(p->env);
  }
}

TEST_F(GradBoostStageTest, ALossByTypeKeepsTheLossId) {
  QELAXGradBoostStage& fresh = newStage({{"b", kTarget}, {"x1", kX}});
  fresh.initWithLossType(p->map.get(), QELAXLogisticLoss::classTypeName(), linReg(), p->env);
  EXPECT_TRUE(fresh.getLossFunction()->typeName().sameType(QELAXLogisticLoss::classTypeName()));
  EXPECT_EQ(fresh.getLossId(), 0);
  EXPECT_EQ(fresh.getNumResidualModels(), 1);

  QELAXGradBoostStage& s = newStage({{"y", kTarget}, {"x1", kX}});
  s.initWithLossId(p->map.get(), 4, linReg(), p->env);
  s.initWithLossType(p->map.get(), QELAXPoissonLoss::classTypeName(), linReg(), p->env);
  EXPECT_TRUE(s.getLossFunction()->typeName().sameType(QELAXPoissonLoss::classTypeName()));
  EXPECT_EQ(s.getLossId(), 4);
  ASSERT_EQ(s.getNumResidualModels(), 1);
  EXPECT_EQ(nameOf(s.getResidualModel(1)->getTargetField(1)), "Residual_y_1");

  // A type that is no loss, or no model for the residual models, is
  // refused.
  QELAXGradBoostStage& bad = newStage({{"y", kTarget}, {"x1", kX}});
  std::string out =
      qelaxExpectFatal([&] { bad.initWithLossType(p->map.get(), linReg(), linReg(), p->env); });
  EXPECT_NE(out.find("must be a general loss"), std::string::npos) << out;
  EXPECT_EQ(bad.getLossFunction(), nullptr);
  out = qelaxExpectFatal([&] {
    bad.initWithLossId(p->map.get(), 1, QELAXSimpleSquaredLoss::classTypeName(), p->env);
  });
  EXPECT_NE(out.find("must be a model"), std::string::npos) << out;
}

TEST_F(GradBoostStageTest, ResidualModelsGetTheLossWeightsAndTheCaseWeight) {
  QELAXGradBoostStage& s = newStage({{"y", kTarget},
                                     {"x1", kX},
                                     {"x2", kXOther},
                                     {"k", kX},
                                     {"ln", kLine},
                                     {"w", kCase},
                                     {"v", kInvVar}});
  s.initWithLossId(p->map.get(), 1, linReg(), p->env);
  const QELAXLossFunction& l = *s.getLossFunction();
  ASSERT_EQ(l.getInverseVarianceWeights().getNumResultFields(), 1);
  const QELAXModel& m = *s.getResidualModel(1);
  EXPECT_EQ(m.getTargetField(1), QELAXLossFunction::outputField(l.getPseudoResiduals(), 1));
  // The loss's weight field, not the stage's own.
  EXPECT_EQ(m.getInvVarWeightField(),
            QELAXLossFunction::outputField(l.getInverseVarianceWeights(), 1));
  EXPECT_NE(m.getInvVarWeightField(), p->field("v"));
  EXPECT_EQ(m.getCaseWeightField(), p->field("w"));
  const std::map<std::string, int32_t> expected = {
      {"x1", kX}, {"x2", kXOther}, {"k", kX}, {"ln", kLine}};
  EXPECT_EQ(inputsOf(m), expected);

  // Without an inverse-variance weight the residual models get none.
  QELAXGradBoostStage& plain = newStage({{"y", kTarget}, {"x1", kX}, {"w", kCase}});
  plain.initWithLossId(p->map.get(), 1, linReg(), p->env);
  EXPECT_EQ(plain.getLossFunction()->getInverseVarianceWeights().getNumResultFields(), 0);
  EXPECT_EQ(plain.getResidualModel(1)->getInvVarWeightField(), nullptr);
  EXPECT_EQ(plain.getResidualModel(1)->getCaseWeightField(), p->field("w"));
}

// ---------------------------------------------------------------------------
// Training steps
// ---------------------------------------------------------------------------

TEST_F(GradBoostStageTest, AFirstStageEndsWithoutALineSearchALinkedOneSearchesItsStep) {
  QELAXGradBoostStage& s1 = newStage({{"y", kTarget}, {"x1", kX}});
  s1.initWithLossId(p->map.get(), 1, linReg(), p->env);
  ASSERT_TRUE(s1.setMiningMode(1, p->env));
  ASSERT_TRUE(s1.beginDataScan(p->env));
  EXPECT_EQ(s1.getLossState(), QELAXLossFunction::kResidualScan);
  EXPECT_EQ(s1.getCachedRecordUpdateFunc(), &QELAXGradBoostStage::updateResidualStep);
  EXPECT_EQ(s1.getCachedChannelUpdateFunc(), &QELAXGradBoostStage::updateResidualStepChannel);
  EXPECT_TRUE(s1.getResidualModel(1)->isScanning());
  p->pass(records, s1);
  EXPECT_TRUE(s1.endDataScan(0, p->env));
  // Done: selected, with its accumulated prediction.
  EXPECT_EQ(s1.getModelState(), -1);
  EXPECT_EQ(s1.getLossState(), QELAXLossFunction::kCurrentOutputsCreated);
  EXPECT_EQ(s1.getCachedRecordUpdateFunc(), nullptr);
  const QELAXModelOutputs& current = s1.getLossFunction()->getCurrentUnnormalizedOutputs();
  ASSERT_EQ(current.getNumResultFields(), 1);
  EXPECT_EQ(nameOf(QELAXLossFunction::outputField(current, 1)), "UnnormalizedPredicted_y_1");
  EXPECT_FALSE(s1.isConstantModel(p->env));

  QELAXGradBoostStage& s2 = newStage({{"y", kTarget}, {"x1", kX}, {"x2", kX}});
  s2.initFromPreviousStage(s1, linReg(), p->env);
  EXPECT_EQ(train(2, records), 2);
  EXPECT_EQ(s2.getLossState(), QELAXLossFunction::kCurrentOutputsCreated);
  // An exact least-squares residual fit needs no shrinking: the Newton step
  // of the squared loss is 1.
  EXPECT_NEAR(s2.getLossFunction()->getAlpha(1, 1), 1.0, 1e-9);
  // The stage's scores are its residual model's.
  EXPECT_EQ(s2.getScoreFit(1, p->env), s2.getResidualModel(1)->getScoreFit(1, p->env));
  EXPECT_EQ(s2.getScorePoints(0, p->env), s2.getResidualModel(1)->getScorePoints(0, p->env));

  // The accumulated prediction: the previous one plus the step times the
  // residual prediction.
  p->enter();
  p->load(records[7]);
  s1.computeOutputs(p->env);
  s2.computeOutputs(p->env);
  const double f1 = p->mapped("UnnormalizedPredicted_y_1")->getValue(1);
  const double r2 = p->mapped("Predicted_Residual_y_2_2")->getValue(1);
  const double f2 = p->mapped("UnnormalizedPredicted_y_2")->getValue(1);
  EXPECT_NEAR(f2, f1 + s2.getLossFunction()->getAlpha(1, 1) * r2, 1e-12 * std::fabs(f2));
}

TEST_F(GradBoostStageTest, ALinkedStageGetsAFreshLossOfThePreviousClass) {
  QELAXGradBoostStage& s1 = newStage({{"b", kTarget}, {"x1", kX}, {"x2", kX}});
  s1.initWithLossId(p->map.get(), 2, linReg(), p->env);
  EXPECT_EQ(train(1, records), 1);
  QELAXGradBoostStage& s2 = newStage({{"b", kTarget}, {"x1", kX}, {"x2", kX}});
  s2.initFromPreviousStage(s1, linReg(), p->env);
  EXPECT_EQ(train(2, records), 2);
  const QELAXLossFunction& l1 = *s1.getLossFunction();

  // Linked to a trained stage: a new loss, not a copy of its state.
  QELAXGradBoostStage& s3 = newStage({{"b", kTarget}, {"x1", kX}, {"w", kCase}});
  s3.initFromPreviousStage(s2, linReg(), p->env);
  const QELAXLossFunction& l3 = *s3.getLossFunction();
  EXPECT_NE(&l3, s2.getLossFunction());
  EXPECT_TRUE(l3.typeName().sameType(QELAXLogisticLoss::classTypeName()));
  EXPECT_EQ(s3.getLossId(), 2);
  EXPECT_EQ(l3.getState(), QELAXLossFunction::kOutputsSetUp);
  EXPECT_EQ(l3.getLineSearchType(), QELAXLossFunction::kNoLineSearch);
  EXPECT_EQ(s2.getLossFunction()->getLineSearchType(), QELAXLossFunction::kNewtonLineSearch);
  // Its fields are numbered one higher than the previous stage's.
  EXPECT_EQ(l1.getPseudoResiduals().getStartingSuffix(), 1);
  EXPECT_EQ(l3.getPseudoResiduals().getStartingSuffix(), 3);
  EXPECT_EQ(nameOf(QELAXLossFunction::outputField(l3.getPseudoResiduals(), 1)), "Residual_b_3");
  // Its previous prediction is stage 2's accumulated prediction.
  const QELAXGeneralLoss& g3 = static_cast<const QELAXGeneralLoss&>(l3);
  ASSERT_EQ(g3.getPreviousPredictedValues().getSize(), 1);
  EXPECT_EQ(nameOf(g3.getPreviousPredictedValues()[1]), "UnnormalizedPredicted_b_2");
  // Its residual models have the stage's inputs and case weight.
  const std::map<std::string, int32_t> expected = {{"x1", kX}};
  EXPECT_EQ(inputsOf(*s3.getResidualModel(1)), expected);
  EXPECT_EQ(s3.getResidualModel(1)->getCaseWeightField(), p->field("w"));
  EXPECT_EQ(s3.getResidualModel(1)->getInvVarWeightField(), nullptr);

  // Feature transforms split on the previous accumulated prediction.
  QELAXGradBoostStage& ot = newStage({{"b", kTarget}});
  p->enter();
  ot.addInputField(p->mapped("UnnormalizedPredicted_b_2"), QELAXModelInput::kComputedExplanatory,
                   p->map.get(), p->env);
  ot.initFromPreviousStage(s2, QELAXFeatureTransform::classTypeName(), p->env);
  ASSERT_EQ(ot.getNumResidualModels(), 1);
  const QELAXFeatureTransform& transform =
      static_cast<const QELAXFeatureTransform&>(*ot.getResidualModel(1));
  EXPECT_EQ(transform.getSplitField(), p->mapped("UnnormalizedPredicted_b_2"));
}

TEST_F(GradBoostStageTest, WithTwoResidualModelsTheResidualStepEndsWhenEitherIsDone) {
  for (bool firstFast : {true, false}) {
    SCOPED_TRACE(firstFast);
    QELAXScriptedResidualModel::passes() = {{"Residual_y_1", firstFast ? 1 : 3},
                                            {"Residual_b_1", firstFast ? 3 : 1}};
    QELAXGradBoostStage& s = newStage({{"y", kTarget}, {"b", kTarget}, {"x1", kX}});
    s.initWithLossId(p->map.get(), 1, scripted(), p->env);
    ASSERT_EQ(s.getNumResidualModels(), 2);
    ASSERT_TRUE(s.setMiningMode(1, p->env));
    ASSERT_TRUE(s.beginDataScan(p->env));
    p->pass(records, s);
    // The pass ends the residual step: a first stage needs no line search.
    EXPECT_TRUE(s.endDataScanPrimitive(0, p->env));
    EXPECT_EQ(s.getLossState(), QELAXLossFunction::kStepLengthsSettled);
    int32_t scanning = 0;
    for (int32_t i = 1; i <= 2; ++i) {
      const auto& m = static_cast<const QELAXScriptedResidualModel&>(*s.getResidualModel(i));
      EXPECT_EQ(m.ivRecords, int32_t(records.size()));
      EXPECT_EQ(m.ivPassesDone, 1);
      if (m.isScanning()) ++scanning;
    }
    EXPECT_EQ(scanning, 1);
    // The score forwardings take exactly one residual model.
    QELAXArray<QELAXModelScores> scores;
    const std::string out = qelaxExpectFatal([&] { s.getModelScores(scores, p->env); });
    EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
    scores.deleteMemory(p->env);
    stages.back().reset(p->env);
    stages.pop_back();
  }
  // Two slow models: another pass.
  QELAXScriptedResidualModel::passes() = {{"Residual_y_1", 2}, {"Residual_b_1", 2}};
  QELAXGradBoostStage& s = newStage({{"y", kTarget}, {"b", kTarget}, {"x1", kX}});
  s.initWithLossId(p->map.get(), 1, scripted(), p->env);
  ASSERT_TRUE(s.setMiningMode(1, p->env));
  ASSERT_TRUE(s.beginDataScan(p->env));
  p->pass(records, s);
  EXPECT_FALSE(s.endDataScan(0, p->env));
  EXPECT_EQ(s.getLossState(), QELAXLossFunction::kResidualScan);
  EXPECT_EQ(s.getModelState(), 101);
}

// A residual model contributes to a trained stage only with a non-zero
// step: with the residual constant and the prediction alternating in sign
// the Newton step on channel 1 is exactly 0.
TEST_F(GradBoostStageTest, AZeroStepNeverCountsAsTrained) {
  for (bool zero : {true, false}) {
    SCOPED_TRACE(zero);
    std::vector<QELAXBoostRecord> rows = records;
    // Stage 1 predicts s; the residual left is 1 (zero step) or s.
    for (QELAXBoostRecord& r : rows) r.y = zero ? r.s + 1.0 : 2.0 * r.s;
    QELAXGradBoostStage& s1 = newStage({{"y", kTarget}, {"s", kX}});
    s1.initWithLossId(p->map.get(), 1, scripted(), p->env);
    EXPECT_EQ(train(stages.size(), rows), 1);
    EXPECT_FALSE(s1.isConstantModel(p->env));
    QELAXGradBoostStage& s2 = newStage({{"y", kTarget}, {"s", kX}});
    s2.initFromPreviousStage(s1, scripted(), p->env);
    EXPECT_EQ(train(stages.size(), rows), 2);
    EXPECT_FALSE(s2.getResidualModel(1)->isConstantModel(p->env));
    EXPECT_EQ(s2.getLossFunction()->getAlpha(1, 1), zero ? 0.0 : 1.0);
    EXPECT_EQ(s2.isConstantModel(p->env), zero);
    // A constant residual model never counts either.
    QELAXScriptedResidualModel::constant() = true;
    EXPECT_TRUE(s1.isConstantModel(p->env));
    EXPECT_TRUE(s2.isConstantModel(p->env));
    QELAXScriptedResidualModel::constant() = false;
    for (int k = 0; k < 2; ++k) {
      stages.back().reset(p->env);
      stages.pop_back();
    }
  }
}

// A pass can only end in the residual step or the line search: a stage
// whose loss is anywhere else has broken its own sequence. It is not done.
TEST_F(GradBoostStageTest, APassEndingInAnotherLossStateIsFatal) {
  QELAXGradBoostStage& s = newStage({{"y", kTarget}, {"x1", kX}});
  s.initWithLossId(p->map.get(), 1, linReg(), p->env);
  ASSERT_TRUE(s.setMiningMode(1, p->env));
  ASSERT_TRUE(s.beginDataScan(p->env));
  p->pass(records, s);
  // The loss leaves the residual step behind the stage's back (a first
  // stage settles its steps at once).
  ASSERT_FALSE(s.getLossFunction()->startLineSearch(p->env));
  ASSERT_EQ(s.getLossState(), QELAXLossFunction::kStepLengthsSettled);
  // Asked for a routine in that state the stage has none, and says so.
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.getRecordUpdateFunction(), nullptr);
  EXPECT_EQ(s.getChannelUpdateFunction(), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid loss function state"), std::string::npos) << out;
  EXPECT_NE(out.find("qelax_gboostage"), std::string::npos) << out;
  // The end of the pass does not pass for a trained stage.
  out = qelaxExpectFatal([&] { s.endDataScan(0, p->env); });
  EXPECT_NE(out.find("Invalid loss function state"), std::string::npos) << out;
  EXPECT_EQ(s.getModelState(), 101);
}

TEST_F(GradBoostStageTest, ModesAndUnsupportedOperations) {
  QELAXGradBoostStage& s = newStage({{"y", kTarget}, {"x1", kX}});
  s.initWithLossId(p->map.get(), 1, linReg(), p->env);
  // Mode 8 reaches the residual models and trains as mode 1.
  ASSERT_TRUE(s.setMiningMode(8, p->env));
  EXPECT_EQ(s.getResidualModel(1)->getModelState(), 8);
  struct Case {
    int32_t mode;
    const std::string& message;
  } cases[] = {
      {2, kNotImplemented}, {5, kNotImplemented}, {9, kNotImplemented}, {10, kNotImplemented}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string out = qelaxExpectFatal([&] { s.setMiningMode(c.mode, p->env); });
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(s.getModelState(), 8);
  }
  for (int32_t mode : {0, 11, -3}) {
    SCOPED_TRACE(mode);
    const std::string out = qelaxExpectFatal([&] { s.setMiningMode(mode, p->env); });
    EXPECT_NE(out.find("Invalid mining mode"), std::string::npos) << out;
  }
  ASSERT_TRUE(s.beginDataScan(p->env));
  EXPECT_EQ(s.getResidualModel(1)->getModelState(), 108);
  p->pass(records, s);
  EXPECT_TRUE(s.endDataScan(0, p->env));
  EXPECT_EQ(s.getModelState(), -8);

  std::string out = qelaxExpectFatal([&] { s.hasEnoughData(); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { s.getMaxDegreesOfFreedom(); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { s.mergeModelPrimitive(s, p->env); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { s.merge(&s, p->env); });
  EXPECT_NE(out.find(kNeverReached), std::string::npos) << out;
  QELAXGradBoostStage other;
  out = qelaxExpectFatal([&] { other.transferFrom(&s, p->env); });
  EXPECT_NE(out.find(kNeverReached), std::string::npos) << out;
  // A stage without a target has nothing to train: its residual step could
  // never end.
  QELAXGradBoostStage& none = newStage({{"x1", kX}});
  none.initWithLossId(p->map.get(), 1, linReg(), p->env);
  ASSERT_TRUE(none.setMiningMode(1, p->env));
  out = qelaxExpectFatal([&] { none.beginDataScan(p->env); });
  EXPECT_NE(out.find("without a target"), std::string::npos) << out;
  // Candidates other than 1 are not supported by the loss.
  QELAXGradBoostStage& fresh = newStage({{"y", kTarget}, {"x1", kX}});
  fresh.initWithLossId(p->map.get(), 1, linReg(), p->env);
  out = qelaxExpectFatal([&] { fresh.selectModelPrimitive(2, p->env); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  other.reset(p->env);
}

// ---------------------------------------------------------------------------
// Copies and streams
// ---------------------------------------------------------------------------

TEST_F(GradBoostStageTest, CopiesTakeTheLossAndTheResidualModels) {
  // A stage whose loss owns output fields cannot be copied: their value
  // distributions cannot.
  QELAXGradBoostStage& trained = newStage({{"y", kTarget}, {"x1", kX}});
  trained.initWithLossId(p->map.get(), 1, linReg(), p->env);
  EXPECT_EQ(train(1, records), 1);
  QELAXGradBoostStage target;
  std::string out = qelaxExpectFatal([&] { target.copyFrom(&trained, p->env); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  target.reset(p->env);
  QELAXObjPtr<QELAXModel> clone;
  out = qelaxExpectFatal([&] { clone = trained.cloneModel(p->env); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  EXPECT_EQ(clone.get(), nullptr);
  // The trained stage goes on as before.
  p->enter();
  p->load(records[3]);
  trained.computeOutputs(p->env);
  EXPECT_TRUE(std::isfinite(p->mapped("UnnormalizedPredicted_y_1")->getValue(1)));

  // Stages without targets have losses without output fields.
  QELAXGradBoostStage& logistic = newStage({{"x1", kX}});
  logistic.initWithLossId(p->map.get(), 2, linReg(), p->env);
  QELAXGradBoostStage& poisson = newStage({{"x1", kX}});
  poisson.initWithLossId(p->map.get(), 3, linReg(), p->env);
  poisson.copyFrom(&logistic, p->env);
  EXPECT_EQ(poisson.getLossId(), 2);
  ASSERT_NE(poisson.getLossFunction(), nullptr);
  EXPECT_TRUE(poisson.getLossFunction()->typeName().sameType(QELAXLogisticLoss::classTypeName()));
  EXPECT_NE(poisson.getLossFunction(), logistic.getLossFunction());
  // From a stage without a loss: none.
  QELAXGradBoostStage empty;
  poisson.copyFrom(&empty, p->env);
  EXPECT_EQ(poisson.getLossFunction(), nullptr);
  EXPECT_EQ(poisson.getLossId(), 0);
  poisson.copyFrom(nullptr, p->env);
  EXPECT_EQ(poisson.getLossFunction(), nullptr);
  empty.reset(p->env);
}

// A stage's stream form: whole objects carry the loss, the residual
// models and the loss id after the model members; scan results carry the
// model members only.
TEST_F(GradBoostStageTest, TheMergeModeWriteCarriesOnlyTheModelMembers) {
  newStage({{"y", kTarget}, {"x1", kX}}).initWithLossId(p->map.get(), 3, linReg(), p->env);
  const std::string whole = qelaxToAscii(stages.back());
  const std::string merge = qelaxToAscii(stages.back(), QELAXObjWriter::kModeScanResults);
  for (const char* key : {"ivLossFuncPtr", "ivResidualModelVec", "ivLossId 3"}) {
    EXPECT_NE(whole.find(key), std::string::npos) << key;
    EXPECT_EQ(merge.find(key), std::string::npos) << key;
  }
  EXPECT_NE(merge.find("ivModelState"), std::string::npos);
  EXPECT_LT(whole.find("ivModelState"), whole.find("ivLossFuncPtr"));
  EXPECT_LT(whole.find("ivLossFuncPtr"), whole.find("ivResidualModelVec"));
  EXPECT_LT(whole.find("ivResidualModelVec"), whole.rfind("ivLossId"));
}

// Two trained stages shipped to another process (whose map holds the same
// input fields) predict the same there.
TEST_F(GradBoostStageTest, StreamedStagesPredictTheSame) {
  newStage({{"y", kTarget}, {"x1", kX}}).initWithLossId(p->map.get(), 1, linReg(), p->env);
  EXPECT_EQ(train(1, records), 1);
  newStage({{"y", kTarget}, {"x1", kX}, {"x2", kX}})
      .initFromPreviousStage(stage(1), linReg(), p->env);
  EXPECT_EQ(train(2, records), 2);
  const std::string text1 = qelaxToAscii(stages[0]);
  const std::string text2 = qelaxToAscii(stages[1]);

  QELAXBoostProcess other;
  other.build(kChannels);
  std::vector<QELAXObjPtr<QELAXGradBoostStage>> read(2);
  for (size_t k = 0; k < 2; ++k) {
    std::istringstream in(k == 0 ? text1 : text2);
    QELAXAsciiStreamReader reader(in);
    other.map->registerBackPtr(reader, other.env);
    qelaxRead(reader, read[k], other.env);
    ASSERT_NE(read[k].get(), nullptr);
  }
  EXPECT_EQ(read[1]->getLossId(), 1);
  EXPECT_EQ(read[1]->getLossState(), QELAXLossFunction::kCurrentOutputsCreated);
  EXPECT_EQ(read[1]->getLossFunction()->getFieldNameMap(), other.map.get());
  EXPECT_EQ(read[1]->getLossFunction()->getAlpha(1, 1), stage(2).getLossFunction()->getAlpha(1, 1));
  const std::vector<QELAXBoostRecord> probes = qelaxBoostRecords(32, 10);
  for (const QELAXBoostRecord& r : probes) {
    for (int32_t c = 1; c <= kChannels; ++c) {
      p->enter();
      p->load(r);
      stage(1).computeOutputs(p->env);
      stage(2).computeOutputs(p->env);
      const double want = p->mapped("UnnormalizedPredicted_y_2")->getValue(c);
      other.enter();
      other.load(r);
      read[0]->computeOutputs(other.env);
      read[1]->computeOutputs(other.env);
      EXPECT_EQ(other.mapped("UnnormalizedPredicted_y_2")->getValue(c), want);
    }
  }
  other.enter();
  for (size_t k = 2; k > 0; --k) read[k - 1].reset(other.env);
  other.release();
}

// What a stream brings is checked before a record reaches it.
TEST_F(GradBoostStageTest, StreamedStagesAreChecked) {
  newStage({{"y", kTarget}, {"x1", kX}}).initWithLossId(p->map.get(), 1, scripted(), p->env);
  const std::string text = qelaxToAscii(stages.back());
  QELAXObjPtr<QELAXModel> none;
  QELAXObjPtr<QELAXModel> lone;
  QELAX_NEW_OBJECT(QELAXScriptedResidualModel, lone, p->env);
  const std::string loneText = qelaxToAscii(lone);
  lone.reset(p->env);
  const size_t from = text.find("ivResidualModelVec");
  const size_t to = text.rfind("ivLossId");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  auto withModels = [&](const std::string& models, bool scanning) {
    std::string edited =
        text.substr(0, from) + "ivResidualModelVec " + models + " " + text.substr(to);
    if (scanning) edited.replace(edited.find("ivModelState 0"), 14, "ivModelState 101");
    return edited;
  };
  QELAXBoostProcess other;
  other.build(kChannels);
  auto read = [&](const std::string& stream) {
    other.enter();
    QELAXObjPtr<QELAXGradBoostStage> got;
    std::istringstream in(stream);
    QELAXAsciiStreamReader reader(in);
    other.map->registerBackPtr(reader, other.env);
    try {
      qelaxRead(reader, got, other.env);
    } catch (...) {
      got.reset(other.env);
      throw;
    }
    const int32_t n = got->getNumResidualModels();
    got.reset(other.env);
    return n;
  };
  EXPECT_EQ(read(text), 1);
  struct Case {
    std::string models;
    bool scanning;
    const char* cause;
  } cases[] = {
      {"BeginArraySize 1 " + qelaxToAscii(none) + " EndArray", false,
       "a residual model is missing"},
      {"BeginArraySize 2 " + loneText + " " + loneText + " EndArray", false, "do not pair up"},
      {"BeginArraySize 0 EndArray", true, "a scanning stage without its loss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const std::string edited = withModels(c.models, c.scanning);
    const std::string out = qelaxExpectFatal([&] { read(edited); });
    EXPECT_NE(out.find(c.cause), std::string::npos) << out;
  }
  // Without residual models and not scanning a stage is only incomplete.
  EXPECT_EQ(read(withModels("BeginArraySize 0 EndArray", false)), 0);
  other.release();
}

}  // namespace
