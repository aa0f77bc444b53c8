// Transform regression: types and keys, a model without stages, the loss
// names, modes and the operations it does not support, the stage score by
// mode, the stage lag, the final selection, whole trainings (stages and
// output transforms, the flag, an untrained stage, the stage limit), the
// stream forms with their checks, and training split over one to three
// simulated processes with a squared and a logistic target.
#include "qelax_transreg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_ascstream.h"
#include "qelax_boost_testkit.h"
#include "qelax_featurexform.h"
#include "qelax_linregmodel.h"
#include "qelax_losses.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_streamtest.h"
#include "qelax_xmltag.h"

namespace {

typedef std::vector<std::pair<const char*, int32_t>> Inputs;

const int32_t kTarget = QELAXModelInput::kTarget;
const int32_t kX = QELAXModelInput::kExplanatory;
const int32_t kComputed = QELAXModelInput::kComputedExplanatory;
const int32_t kLine = QELAXModelInput::kLineNumber;

const std::string kNotImplemented = "Function/Feature not yet implemented";
const std::string kNeverReached = "Program control should never reach this point";

std::string nameOf(const QELAXField* f) { return f != nullptr ? f->getName().text.c_str() : ""; }

// Reaches the model's arrays, as the stopping rules and the final
// selection see them. Its type and stream form are the model's.
class QELAXTransRegProbe : public QELAXTransformRegression {
 public:
  using QELAXTransformRegression::outputTransforms;
  using QELAXTransformRegression::stages;
  using QELAXTransformRegression::stageScores;
};

QELAXModelScore score(double pts, double fit, double var) {
  QELAXModelScore s;
  s.ivPts = pts;
  s.ivFit = fit;
  s.ivVar = var;
  return s;
}

// The inputs of the transform regressions of these tests.
Inputs modelInputs(const char* target) {
  return {{target, kTarget}, {"x1", kX}, {"x2", kX}, {"x3", kX}, {"k", kX}, {"ln", kLine}};
}

// The shape of a trained model: per stage the kind of its residual model,
// the split fields of its transforms and their segment counts.
std::vector<std::string> shapeOf(const QELAXTransformRegression& m) {
  std::vector<std::string> out;
  for (int32_t i = 1; i <= m.getNumStages(); ++i) {
    const QELAXModel& residual = *m.getStage(i)->getResidualModel(1);
    std::string line = residual.typeName().name();
    if (residual.isKindOf(QELAXFeatureTransform::classTypeName())) {
      const QELAXFeatureTransform& t = static_cast<const QELAXFeatureTransform&>(residual);
      line += " " + nameOf(t.getSplitField()) + ":" + std::to_string(t.getNumSegmentModels());
    } else {
      const QELAXTransRegResidualModel& r =
          static_cast<const QELAXTransRegResidualModel&>(residual);
      for (int32_t k = 1; k <= r.getNumXformFeatures(); ++k) {
        const QELAXFeatureTransform& t = *r.getXformFeature(k).getTransform();
        line += " " + nameOf(t.getSplitField()) + ":" + std::to_string(t.getNumSegmentModels());
      }
    }
    out.push_back(line);
  }
  return out;
}

class TransformRegressionTest : public ::testing::Test {
 protected:
  static constexpr int32_t kChannels = 5;

  void SetUp() override {
    p.reset(new QELAXBoostProcess());
    p->build(kChannels);
    records = qelaxBoostRecords(41, 1500);
  }
  void TearDown() override { p->release(); }

  // A transform regression of the process (a probe of one), with the
  // inputs and the loss, in mining mode `mode`.
  QELAXTransRegProbe& makeModel(QELAXBoostProcess& at, const Inputs& inputs, const char* loss = "",
                                int32_t mode = 1) {
    at.enter();
    at.outputs.reset(at.env);
    at.model.reset(at.env);
    QELAXOwnPtr<QELAXTransRegProbe> site(at.env, __FILE__, __LINE__, "");
    at.model.reset(site.adoptNew(new (std::nothrow) QELAXTransRegProbe()).release());
    QELAXTransRegProbe& m = static_cast<QELAXTransRegProbe&>(*at.model);
    at.addInputs(m, inputs);
    m.parseLossFunction(loss);
    EXPECT_TRUE(m.setMiningMode(mode, at.env));
    return m;
  }
  QELAXTransRegProbe& model() const { return static_cast<QELAXTransRegProbe&>(*p->model); }

  int32_t train(const std::vector<QELAXBoostRecord>& rows, int32_t maxPasses = 40) {
    std::vector<std::unique_ptr<QELAXBoostProcess>> none;
    QELAXQuietStdout quiet;
    return qelaxBoostTrain(*p, none, rows, maxPasses);
  }

  std::unique_ptr<QELAXBoostProcess> p;
  std::vector<QELAXBoostRecord> records;
};

// ---------------------------------------------------------------------------
// Types, keys, a model without stages, the loss
// ---------------------------------------------------------------------------

TEST_F(TransformRegressionTest, TypesKeysAndAModelWithoutStages) {
  EXPECT_EQ(QELAXTransformRegression::classLevel(), QELAXModel::classLevel() + 1);
  const int32_t base = QELAXModel::ivModelStateKey().code();
  EXPECT_EQ(QELAXTransformRegression::ivGradBoostVecKey().code(), base + 1);
  EXPECT_EQ(QELAXTransformRegression::ivStageScoreVecKey().code(), base + 2);
  EXPECT_EQ(QELAXTransformRegression::ivOutputTransformVecKey().code(), base + 3);
  EXPECT_EQ(QELAXTransformRegression::ivLossIdKey().code(), base + 4);
  EXPECT_EQ(QELAXTransformRegression::cvMaxNumStages, 10);
  EXPECT_EQ(QELAXTransformRegression::cvStagePatience, 1);
  const QELAXTypeName* type = QELAXTypeName::find("QELAXTransformRegression");
  ASSERT_NE(type, nullptr);
  QELAXObjPtr<QELAXObject> made;
  type->createObject(made, p->env);
  ASSERT_TRUE(made->typeName().sameType(*type));
  made.reset(p->env);

  // Without stages: constant, no scores, no outputs, no crash.
  QELAXTransformRegression& m = makeModel(*p, modelInputs("y"));
  EXPECT_EQ(m.getNumStages(), 0);
  EXPECT_EQ(m.getLossId(), 1);
  EXPECT_EQ(m.getFieldNameMap(), p->map.get());
  EXPECT_TRUE(m.isConstantModel(p->env));
  QELAXArray<QELAXModelScores> scores;
  m.getModelScores(scores, p->env);
  EXPECT_EQ(scores.getSize(), 0);
  scores.deleteMemory(p->env);
  EXPECT_EQ(m.getScoreFit(1, p->env), 0.0);
  EXPECT_EQ(m.getScorePoints(0, p->env), 0.0);
  m.selectModelPrimitive(1, p->env);
  p->makeOutputs();
  EXPECT_EQ(p->outputs->getNumResultFields(), 0);
  QELAXExportedOutputs exported;
  m.exportOutputFieldsPrimitive(exported, p->env);
  EXPECT_EQ(exported.getNumResultFields(), 0);
  exported.reset(p->env);
  m.computeOutputs(p->env);
  QELAXModelFieldsUsed used;
  m.getFieldsUsed(used, p->env);
  EXPECT_EQ(used.getSize(), 0);
  used.reset(p->env);
  EXPECT_FALSE(m.hasScanResult());
  EXPECT_EQ(m.getRecordUpdateFunction(), nullptr);
  // A copy takes the loss id and shares the map.
  m.parseLossFunction(AX2AscString("Poisson"));
  QELAXTransformRegression copy;
  {
    QELAXQuietStdout quiet;
    copy.copyFrom(&m, p->env);
  }
  EXPECT_EQ(copy.getLossId(), 3);
  EXPECT_EQ(copy.getFieldNameMap(), p->map.get());
  EXPECT_EQ(copy.getNumStages(), 0);
  copy.reset(p->env);
  EXPECT_EQ(copy.getLossId(), 0);
  EXPECT_EQ(copy.getFieldNameMap(), nullptr);
  // Every input samples its values: stages split on them.
  for (const char* name : {"x1", "k", "ln", "y"}) {
    const QELAXField* f = p->field(name);
    const int32_t flag = f->getType() == QELAXField::kNumeric
                             ? static_cast<const QELAXNumField*>(f)->getSampleFlag()
                             : static_cast<const QELAXCatField*>(f)->getSampleFlag();
    EXPECT_EQ(flag, 1) << name;
  }
}

TEST_F(TransformRegressionTest, LossNames) {
  QELAXTransformRegression m;
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {{"Logistic", 2}, {"Poisson", 3},       {"SupportVector", 4}, {"logistic", 1},
               {"POISSON", 1},  {"supportVector", 1}, {"Logistic ", 1},     {" Poisson", 1},
               {"", 1},         {"Squared", 1},       {"Logistic2", 1},     {"Logis", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.parseLossFunction(AX2AscString("Poisson"));
    m.parseLossFunction(AX2AscString(c.name));
    EXPECT_EQ(m.getLossId(), c.id);
  }
  // From the parameter element: its child "LossFunction", or none.
  QELAXObjPtr<QELAXXMLHandler> xml;
  QELAX_NEW_OBJECT(QELAXXMLHandler, xml, p->env);
  std::istringstream in(
      "<NUVInput><AlgorithmName>DIF</AlgorithmName>"
      "<A><LossFunction>SupportVector</LossFunction></A>"
      "<B><LossFunction></LossFunction></B>"
      "<C><Other>Logistic</Other></C>"
      "<D><LossFunction>Logistic</LossFunction></D></NUVInput>\n");
  xml->initRoot(p->env);
  ASSERT_TRUE(xml->readXMLStream(in, p->env));
  QELAXXMLTag* input = xml->getTagByLongName(QELAXSymbol("NUVInput"), p->env);
  ASSERT_NE(input, nullptr);
  struct TagCase {
    const char* tag;
    int32_t id;
  } tags[] = {{"A", 4}, {"B", 1}, {"C", 1}, {"D", 2}};
  for (const TagCase& c : tags) {
    SCOPED_TRACE(c.tag);
    m.parseLossFunction(AX2AscString("Poisson"));
    m.readLossFunction(input->getChild(QELAXSymbol(c.tag)), p->env);
    EXPECT_EQ(m.getLossId(), c.id);
  }
  m.readLossFunction(nullptr, p->env);
  EXPECT_EQ(m.getLossId(), 1);
  xml.reset(p->env);
}

TEST_F(TransformRegressionTest, ModesAndUnsupportedOperations) {
  QELAXTransformRegression& m = makeModel(*p, modelInputs("y"));
  ASSERT_TRUE(m.setMiningMode(8, p->env));
  for (int32_t mode : {2, 5, 9, 10}) {
    SCOPED_TRACE(mode);
    const std::string out = qelaxExpectFatal([&] { m.setMiningMode(mode, p->env); });
    EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
    EXPECT_EQ(m.getModelState(), 8);
  }
  for (int32_t mode : {0, 11, -3}) {
    SCOPED_TRACE(mode);
    const std::string out = qelaxExpectFatal([&] { m.setMiningMode(mode, p->env); });
    EXPECT_NE(out.find("Invalid mining mode"), std::string::npos) << out;
    EXPECT_NE(out.find("qelax_transreg"), std::string::npos) << out;
  }
  std::string out = qelaxExpectFatal([&] { m.hasEnoughData(); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { m.getMaxDegreesOfFreedom(); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { m.mergeModelPrimitive(m, p->env); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { m.writeXMLOutput(nullptr, p->env); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
  out = qelaxExpectFatal([&] { m.merge(&m, p->env); });
  EXPECT_NE(out.find(kNeverReached), std::string::npos) << out;
  QELAXTransformRegression other;
  out = qelaxExpectFatal([&] { other.transferFrom(&m, p->env); });
  EXPECT_NE(out.find(kNeverReached), std::string::npos) << out;
  other.reset(p->env);
}

// ---------------------------------------------------------------------------
// Scores, the stage lag, the final selection
// ---------------------------------------------------------------------------

// The newest output transform's score: in mode 8 record 2 when it has
// points, else record 1 when it has points, else record 0.
TEST_F(TransformRegressionTest, TheStageScoreRecordDependsOnTheMode) {
  struct Case {
    int32_t mode;
    std::vector<double> records;  // pts, fit, var of records 0, 1, 2
    double fit;
  } cases[] = {
      {8, {10, 1, 0.1, 10, 2, 0.2, 10, 3, 0.3}, 3}, {8, {10, 1, 0.1, 10, 2, 0.2, 0, 0, 0}, 2},
      {8, {10, 1, 0.1, 0, 0, 0, 0, 0, 0}, 1},       {1, {10, 1, 0.1, 10, 2, 0.2, 10, 3, 0.3}, 2},
      {1, {10, 1, 0.1, 0, 0, 0, 10, 3, 0.3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fit);
    QELAXTransRegProbe& m = makeModel(*p, modelInputs("y"), "", c.mode);
    QELAXScriptedResidualModel::score() = c.records;
    // Stage 1 and an output transform beside stage 2.
    m.stages().setSize(2, p->env);
    m.outputTransforms().setSize(2, p->env);
    QELAX_NEW_OBJECT(QELAXGradBoostStage, m.stages()[1], p->env);
    QELAX_NEW_OBJECT(QELAXGradBoostStage, m.stages()[2], p->env);
    QELAX_NEW_OBJECT(QELAXGradBoostStage, m.outputTransforms()[2], p->env);
    QELAXGradBoostStage& transform = *m.outputTransforms()[2];
    p->addInputs(transform, {{"y", kTarget}, {"x1", kX}});
    transform.initWithLossId(p->map.get(), 1, QELAXScriptedResidualModel::classTypeName(), p->env);
    m.updateStageScore(p->env);
    ASSERT_EQ(m.getStageScores().getSize(), 2);
    EXPECT_EQ(m.getStageScores()[1].ivPts, 0.0);
    const size_t r = size_t(c.fit - 1);
    EXPECT_EQ(m.getStageScores()[2].ivPts, c.records[3 * r]);
    EXPECT_EQ(m.getStageScores()[2].ivFit, c.records[3 * r + 1]);
    EXPECT_EQ(m.getStageScores()[2].ivVar, c.records[3 * r + 2]);
    // Without an output transform in the last cell nothing changes.
    m.outputTransforms()[2].reset(p->env);
    m.stageScores()[2] = score(0, 0, 0);
    m.updateStageScore(p->env);
    EXPECT_EQ(m.getStageScores()[2].ivPts, 0.0);
  }
  QELAXScriptedResidualModel::score() = {0.0, 0.0, 0.0, 10.0, 5.0, 1.0, 0.0, 0.0, 0.0};
}

// The lag is how many scores back the newest one last beat an earlier one
// by a standard error of the difference of the means; N - 1 when it beat
// none. Training stops when it exceeds 2.
TEST_F(TransformRegressionTest, TheStageLag) {
  QELAXTransRegProbe& m = makeModel(*p, modelInputs("y"));
  // Means 5, 4, 3 with 100 points and little spread: clear improvements.
  const QELAXModelScore none = score(0, 0, 0);
  const QELAXModelScore five = score(100, 500, 10);
  const QELAXModelScore four = score(100, 400, 10);
  const QELAXModelScore three = score(100, 300, 10);
  // Mean 4.5 with a spread that hides the step from 5: the threshold
  // (1/100 + 1/100) * 3010 / 198 = 0.304 exceeds 0.5^2.
  const QELAXModelScore vague = score(100, 450, 3000);
  const QELAXModelScore tiny = score(1, 1, 0);
  struct Case {
    std::vector<QELAXModelScore> scores;
    int32_t lag;
  } cases[] = {
      {{}, 0},
      {{none}, 0},
      {{none, five}, 1},
      {{none, five, four}, 1},
      {{none, four, five}, 2},
      {{none, five, four, three}, 1},
      {{none, four, five, three}, 1},
      {{none, five, three, four}, 2},
      {{none, three, four, five}, 3},
      {{none, five, five, four, three, three}, 2},
      {{none, five, vague}, 2},
      {{none, five, four, tiny}, 3},
      {{none, five, tiny, three}, 3},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    m.stageScores().setSize(int32_t(c.scores.size()), p->env);
    for (size_t k = 0; k < c.scores.size(); ++k) m.stageScores()[int32_t(k + 1)] = c.scores[k];
    EXPECT_EQ(m.stageLag(), c.lag);
  }
  // A difference exactly at one standard error counts.
  m.stageScores().setSize(3, p->env);
  m.stageScores()[2] = score(2, 4, 0.5);
  m.stageScores()[3] = score(2, 2, 0.5);
  // d = -1, d^2 = 1 >= (1/2 + 1/2) * 1 / 2 = 0.5; then exactly 1 with var 1.
  EXPECT_EQ(m.stageLag(), 1);
  m.stageScores()[2] = score(2, 4, 1);
  m.stageScores()[3] = score(2, 2, 1);
  EXPECT_EQ(m.stageLag(), 1);
  m.stageScores()[3] = score(2, 2.0000001, 1);
  EXPECT_EQ(m.stageLag(), 2);
}

class TransformRegressionSelectionTest : public TransformRegressionTest {
 protected:
  // n stages and output transforms 2..n (marked by their loss ids) with
  // the scores.
  QELAXTransRegProbe& withStages(const std::vector<QELAXModelScore>& scores) {
    QELAXTransRegProbe& m = makeModel(*p, modelInputs("y"));
    const int32_t n = int32_t(scores.size());
    m.stages().setSize(n, p->env);
    m.outputTransforms().setSize(n, p->env);
    m.stageScores().setSize(n, p->env);
    stageObjects.clear();
    transformObjects.clear();
    for (int32_t i = 1; i <= n; ++i) {
      QELAX_NEW_OBJECT(QELAXGradBoostStage, m.stages()[i], p->env);
      stageObjects.push_back(m.stages()[i].get());
      if (i > 1) QELAX_NEW_OBJECT(QELAXGradBoostStage, m.outputTransforms()[i], p->env);
      transformObjects.push_back(m.outputTransforms()[i].get());
      m.stageScores()[i] = scores[size_t(i - 1)];
    }
    return m;
  }
  std::vector<const QELAXGradBoostStage*> kept(const QELAXTransformRegression& m) {
    std::vector<const QELAXGradBoostStage*> out;
    for (int32_t i = 1; i <= m.getNumStages(); ++i) out.push_back(m.getStage(i));
    return out;
  }
  std::vector<const QELAXGradBoostStage*> stageObjects;
  std::vector<const QELAXGradBoostStage*> transformObjects;
};

TEST_F(TransformRegressionSelectionTest, TheBestScoreKeepsItsStagesAndItsOutputTransform) {
  const QELAXModelScore none = score(0, 0, 0);
  // Best at 3: stages 1, 2 and output transform 3.
  QELAXTransRegProbe& m =
      withStages({none, score(10, 50, 1), score(10, 20, 1), score(10, 30, 1), score(10, 40, 1)});
  m.selectBestStages(p->env);
  std::vector<const QELAXGradBoostStage*> expected = {stageObjects[0], stageObjects[1],
                                                      transformObjects[2]};
  EXPECT_EQ(kept(m), expected);
  EXPECT_EQ(m.getStageScores().getSize(), 0);
  EXPECT_EQ(m.getNumOutputTransforms(), 0);
  EXPECT_EQ(m.getStageScores().getCapacity(), 0);

  // Equal best fits: the later stage wins (raw sums are compared).
  QELAXTransRegProbe& tie =
      withStages({none, score(10, 20, 1), score(20, 20, 1), score(10, 30, 1)});
  tie.selectBestStages(p->env);
  expected = {stageObjects[0], stageObjects[1], transformObjects[2]};
  EXPECT_EQ(kept(tie), expected);

  // Only score 2: stage 1 and output transform 2.
  QELAXTransRegProbe& two = withStages({none, score(10, 50, 1)});
  two.selectBestStages(p->env);
  expected = {stageObjects[0], transformObjects[1]};
  EXPECT_EQ(kept(two), expected);

  // Scores without points are passed over; with none at all every stage
  // stays and the output transforms go.
  QELAXTransRegProbe& empty = withStages({none, score(0, -5, 0), none});
  empty.selectBestStages(p->env);
  EXPECT_EQ(kept(empty), stageObjects);
  EXPECT_EQ(empty.getNumOutputTransforms(), 0);
  QELAXTransRegProbe& one = withStages({none});
  one.selectBestStages(p->env);
  EXPECT_EQ(kept(one), stageObjects);
  // One stage answers for the model; two or more are never constant, even
  // stages without anything trained.
  EXPECT_TRUE(one.getStage(1)->isConstantModel(p->env));
  EXPECT_TRUE(one.isConstantModel(p->env));
  QELAXTransRegProbe& pair = withStages({none, none});
  EXPECT_TRUE(pair.getStage(2)->isConstantModel(p->env));
  EXPECT_FALSE(pair.isConstantModel(p->env));
}

// ---------------------------------------------------------------------------
// Training
// ---------------------------------------------------------------------------

TEST_F(TransformRegressionTest, StagesAndOutputTransformsPassByPass) {
  QELAXTransRegProbe& m = makeModel(*p, modelInputs("y"));
  std::unique_ptr<QELAXQuietStdout> quiet(new QELAXQuietStdout());
  // Stage 1 begins before any field has bins.
  ASSERT_TRUE(m.beginDataScan(p->env));
  EXPECT_EQ(m.getModelState(), 101);
  EXPECT_EQ(m.getCachedRecordUpdateFunc(), &QELAXTransformRegression::updateStages);
  EXPECT_EQ(m.getCachedChannelUpdateFunc(), &QELAXTransformRegression::updateStagesChannel);
  ASSERT_EQ(m.getNumStages(), 1);
  ASSERT_EQ(m.getNumOutputTransforms(), 1);
  EXPECT_EQ(m.getOutputTransform(1), nullptr);
  const QELAXGradBoostStage& s1 = *m.getStage(1);
  EXPECT_EQ(s1.getLossId(), 1);
  EXPECT_TRUE(s1.getLossFunction()->typeName().sameType(QELAXSimpleSquaredLoss::classTypeName()));
  const auto& r1 = static_cast<const QELAXTransRegResidualModel&>(*s1.getResidualModel(1));
  EXPECT_EQ(r1.getNumXformFeatures(), 0);
  ASSERT_NE(r1.getFeatureRegression(), nullptr);
  EXPECT_EQ(r1.getModelState(), 101);

  // Pass 1 trains stage 1 (no line search); stage 2 begins with the earlier
  // stage's outputs as inputs, and transforms of the fields that now have
  // bins.
  p->pass(records, m);
  EXPECT_FALSE(m.endDataScan(0, p->env));
  ASSERT_EQ(m.getNumStages(), 2);
  EXPECT_EQ(s1.getModelState(), -1);
  EXPECT_EQ(s1.getLossState(), QELAXLossFunction::kOutputScan);
  const QELAXGradBoostStage& s2 = *m.getStage(2);
  EXPECT_EQ(s2.getModelState(), 101);
  std::map<std::string, int32_t> inputs;
  for (int32_t i = 1; i <= s2.getNumExplanatoryFields(); ++i)
    inputs[nameOf(s2.getExplanatoryField(i))] = s2.getExplanatoryUsage(i);
  const std::map<std::string, int32_t> expected = {{"x1", kX},
                                                   {"x2", kX},
                                                   {"x3", kX},
                                                   {"k", kX},
                                                   {"ln", kLine},
                                                   {"Predicted_Residual_y_1_1", kComputed},
                                                   {"UnnormalizedPredicted_y_1", kComputed}};
  EXPECT_EQ(inputs, expected);
  const auto& r2 = static_cast<const QELAXTransRegResidualModel&>(*s2.getResidualModel(1));
  EXPECT_EQ(r2.getResidState(), QELAXTransRegResidualModel::kTrainingTransforms);
  EXPECT_EQ(r2.getNumXformFeatures(), 4);
  EXPECT_EQ(m.getOutputTransform(2), nullptr);

  // Pass 2: the output transform beside stage 2 splits on stage 1's
  // accumulated prediction.
  p->pass(records, m);
  EXPECT_FALSE(m.endDataScan(0, p->env));
  const QELAXGradBoostStage* t2 = m.getOutputTransform(2);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->getModelState(), 101);
  const auto& ft = static_cast<const QELAXFeatureTransform&>(*t2->getResidualModel(1));
  EXPECT_EQ(nameOf(ft.getSplitField()), "UnnormalizedPredicted_y_1");
  EXPECT_GT(ft.getNumSegmentModels(), 1);
  inputs.clear();
  for (int32_t i = 1; i <= t2->getNumExplanatoryFields(); ++i)
    inputs[nameOf(t2->getExplanatoryField(i))] = t2->getExplanatoryUsage(i);
  const std::map<std::string, int32_t> transformInputs = {{"Predicted_Residual_y_1_1", kComputed},
                                                          {"UnnormalizedPredicted_y_1", kComputed}};
  EXPECT_EQ(inputs, transformInputs);
  EXPECT_EQ(m.getStageScores().getSize(), 0);

  // Pass 3 ends both residual steps, pass 4 both line searches: score 2,
  // stage 3.
  p->pass(records, m);
  EXPECT_FALSE(m.endDataScan(0, p->env));
  EXPECT_EQ(m.getNumStages(), 2);
  EXPECT_EQ(s2.getLossState(), QELAXLossFunction::kLineSearch);
  p->pass(records, m);
  EXPECT_FALSE(m.endDataScan(0, p->env));
  ASSERT_EQ(m.getNumStages(), 3);
  ASSERT_EQ(m.getStageScores().getSize(), 2);
  EXPECT_GT(m.getStageScores()[2].ivPts, 0.0);
  EXPECT_EQ(m.getStageScores()[2].ivPts, t2->getScorePoints(1, p->env));
  EXPECT_EQ(m.getStageScores()[2].ivFit, t2->getScoreFit(1, p->env));
  // The finished stage and its output transform released their training
  // data.
  EXPECT_EQ(ft.getRootModel(), nullptr);
  EXPECT_EQ(s2.getLossState(), QELAXLossFunction::kOutputScan);
  EXPECT_EQ(t2->getLossState(), QELAXLossFunction::kCurrentOutputsCreated);

  // On to the end.
  int32_t passes = 4;
  for (bool done = false; !done && passes < 40;) {
    p->pass(records, m);
    ++passes;
    done = m.endDataScan(0, p->env);
  }
  quiet.reset();
  // Every stage n >= 2 took three passes.
  EXPECT_EQ((passes - 1) % 3, 0) << passes;
  const int32_t d = m.getNumStages();
  EXPECT_GE(d, 3);
  EXPECT_LE(d, (passes - 1) / 3 + 1);
  EXPECT_EQ(m.getModelState(), -1);
  EXPECT_EQ(m.getStageScores().getSize(), 0);
  EXPECT_EQ(m.getNumOutputTransforms(), 0);
  EXPECT_FALSE(m.isConstantModel(p->env));
  // Stages 1 to d - 1 and output transform d.
  const std::vector<std::string> shape = shapeOf(m);
  EXPECT_EQ(shape[0], "QELAXTransRegResidualModel");
  for (int32_t i = 2; i < d; ++i) {
    EXPECT_EQ(shape[size_t(i - 1)].rfind("QELAXTransRegResidualModel ", 0), 0u)
        << shape[size_t(i - 1)];
  }
  const QELAXFeatureTransform& last =
      static_cast<const QELAXFeatureTransform&>(*m.getStage(d)->getResidualModel(1));
  EXPECT_EQ(last.getSplitField(),
            QELAXLossFunction::outputField(
                m.getStage(d - 1)->getLossFunction()->getCurrentUnnormalizedOutputs(), 1));

  // The model's outputs are the last stage's, and close to the truth.
  p->makeOutputs();
  EXPECT_NE(
      p->outputs->findResultField(p->field("y"), QELAXModelResultField::kPredicted, qelaxEmptyStr),
      nullptr);
  const std::vector<QELAXBoostRecord> probes = qelaxBoostRecords(42, 400);
  double sum = 0.0;
  for (const QELAXBoostRecord& r : probes) {
    const double truth = qelaxBoostSignal(r.x1, r.x2) + qelaxResidG(r.k);
    const double e = p->predict(r, "y") - truth;
    sum += e * e;
  }
  EXPECT_LT(std::sqrt(sum / double(probes.size())), 1.5);
  // The written model carries empty score and transform arrays.
  const std::string text = qelaxToAscii(p->model);
  const size_t scores = text.find("ivStageScoreVec");
  const size_t transforms = text.rfind("ivOutputTransformVec");
  ASSERT_NE(scores, std::string::npos);
  ASSERT_NE(transforms, std::string::npos);
  EXPECT_EQ(text.compare(text.find_first_not_of(" \n", scores + 15), 16, "BeginArraySize 0"), 0);
  EXPECT_EQ(text.compare(text.find_first_not_of(" \n", transforms + 20), 16, "BeginArraySize 0"),
            0);
}

TEST_F(TransformRegressionTest, AFlagAtTheEndOfStageOneKeepsOneStage) {
  QELAXTransRegProbe& m = makeModel(*p, modelInputs("y"));
  std::unique_ptr<QELAXQuietStdout> quiet(new QELAXQuietStdout());
  ASSERT_TRUE(m.beginDataScan(p->env));
  p->pass(records, m);
  EXPECT_TRUE(m.endDataScan(1, p->env));
  quiet.reset();
  ASSERT_EQ(m.getNumStages(), 1);
  EXPECT_EQ(m.getNumOutputTransforms(), 0);
  EXPECT_EQ(m.getStageScores().getSize(), 0);
  EXPECT_TRUE(
      m.getStage(1)->getResidualModel(1)->isKindOf(QELAXTransRegResidualModel::classTypeName()));
  // One stage answers for itself.
  EXPECT_EQ(m.isConstantModel(p->env), m.getStage(1)->isConstantModel(p->env));
  EXPECT_FALSE(m.isConstantModel(p->env));
  p->makeOutputs();
  EXPECT_TRUE(std::isfinite(p->predict(records[0], "y")));
}

// A target that stage 1 fits exactly leaves stage 2 nothing: it is
// untrained, and training ends with it and its output transform.
TEST_F(TransformRegressionTest, AnUntrainedSecondStageEndsTheTraining) {
  std::vector<QELAXBoostRecord> rows = records;
  for (QELAXBoostRecord& r : rows) r.y = 2.0 * r.x1 + 1.0;
  QELAXTransRegProbe& m = makeModel(*p, modelInputs("y"));
  EXPECT_EQ(train(rows), 4);
  ASSERT_EQ(m.getNumStages(), 2);
  EXPECT_TRUE(m.getStage(2)->getResidualModel(1)->isKindOf(QELAXFeatureTransform::classTypeName()));
  // From two stages on the model is never constant.
  EXPECT_FALSE(m.isConstantModel(p->env));
}

// The stage limit: earlier scores that every new one beats keep the lag at
// 1, and training ends with the tenth stage.
TEST_F(TransformRegressionTest, TrainingNeverGoesBeyondTenStages) {
  std::vector<QELAXBoostRecord> rows(records.begin(), records.begin() + 600);
  for (QELAXBoostRecord& r : rows) r.y = r.x1 * r.x2 * r.x3;
  QELAXTransRegProbe& m = makeModel(*p, modelInputs("y"));
  std::unique_ptr<QELAXQuietStdout> quiet(new QELAXQuietStdout());
  ASSERT_TRUE(m.beginDataScan(p->env));
  int32_t passes = 0;
  int32_t most = 0;
  for (bool done = false; !done && passes < 40;) {
    p->pass(rows, m);
    ++passes;
    done = m.endDataScan(0, p->env);
    if (!done) {
      most = std::max(most, m.getNumStages());
      for (int32_t i = 2; i <= m.getStageScores().getSize(); ++i)
        m.stageScores()[i] = score(1e9, 1e15, 0.0);
    }
  }
  quiet.reset();
  EXPECT_EQ(passes, 1 + 9 * 3);
  EXPECT_EQ(most, 10);
  // The tenth score, the only real one, is the best.
  EXPECT_EQ(m.getNumStages(), 10);
  EXPECT_TRUE(
      m.getStage(10)->getResidualModel(1)->isKindOf(QELAXFeatureTransform::classTypeName()));
}

// Mode 8 trains the stages in mode 1 and the output transforms in mode 8.
TEST_F(TransformRegressionTest, ModeEightTrainsOutputTransformsInModeEight) {
  QELAXTransRegProbe& m = makeModel(*p, modelInputs("y"), "", 8);
  std::unique_ptr<QELAXQuietStdout> quiet(new QELAXQuietStdout());
  ASSERT_TRUE(m.beginDataScan(p->env));
  EXPECT_EQ(m.getModelState(), 108);
  EXPECT_EQ(m.getStage(1)->getModelState(), 101);
  p->pass(records, m);
  EXPECT_FALSE(m.endDataScan(0, p->env));
  EXPECT_EQ(m.getStage(2)->getModelState(), 101);
  p->pass(records, m);
  EXPECT_FALSE(m.endDataScan(0, p->env));
  ASSERT_NE(m.getOutputTransform(2), nullptr);
  EXPECT_EQ(m.getOutputTransform(2)->getModelState(), 108);
  EXPECT_EQ(m.getOutputTransform(2)->getResidualModel(1)->getModelState(), 108);
  for (int32_t k = 0; k < 2; ++k) {
    p->pass(records, m);
    EXPECT_FALSE(m.endDataScan(0, p->env));
  }
  quiet.reset();
  // No record reaches the validation channel here: the transform's record
  // 2 has no points, and its score is record 1.
  ASSERT_EQ(m.getStageScores().getSize(), 2);
  QELAXArray<QELAXModelScores> scores;
  m.getOutputTransform(2)->getModelScores(scores, p->env);
  ASSERT_EQ(scores.getSize(), 1);
  EXPECT_EQ(scores[1].getPts(2), 0.0);
  EXPECT_GT(scores[1].getPts(1), 0.0);
  EXPECT_EQ(m.getStageScores()[2].ivPts, scores[1].getPts(1));
  EXPECT_EQ(m.getStageScores()[2].ivFit, scores[1].getFit(1));
  EXPECT_EQ(m.getStageScores()[2].ivVar, scores[1].getVar(1));
  scores.deleteMemory(p->env);
}

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

TEST_F(TransformRegressionTest, StreamsOfTrainedAndTrainingModels) {
  QELAXTransRegProbe& m = makeModel(*p, modelInputs("y"));
  std::unique_ptr<QELAXQuietStdout> quiet(new QELAXQuietStdout());
  ASSERT_TRUE(m.beginDataScan(p->env));
  for (int32_t k = 0; k < 2; ++k) {
    p->pass(records, m);
    EXPECT_FALSE(m.endDataScan(0, p->env));
  }
  quiet.reset();
  // Scan results carry none of the model's own members.
  const std::string whole = qelaxToAscii(p->model);
  const std::string merge = qelaxToAscii(p->model, QELAXObjWriter::kModeScanResults);
  for (const char* key :
       {"ivGradBoostVec", "ivStageScoreVec", "ivOutputTransformVec", "ivLossId"}) {
    EXPECT_NE(whole.find(key), std::string::npos) << key;
    EXPECT_EQ(merge.find(key), std::string::npos) << key;
  }
  EXPECT_LT(whole.find("ivModelState"), whole.find("ivGradBoostVec"));
  EXPECT_LT(whole.find("ivGradBoostVec"), whole.rfind("ivStageScoreVec"));
  EXPECT_LT(whole.rfind("ivStageScoreVec"), whole.rfind("ivOutputTransformVec"));
  EXPECT_LT(whole.rfind("ivOutputTransformVec"), whole.rfind("ivLossId"));

  // A model in training read by another process: the same stages, the same
  // routines.
  QELAXBoostProcess other;
  other.build(kChannels);
  auto read = [&](const std::string& text) {
    other.enter();
    other.model.reset(other.env);
    std::istringstream in(text);
    QELAXAsciiStreamReader reader(in);
    other.map->registerBackPtr(reader, other.env);
    qelaxRead(reader, other.model, other.env);
    return static_cast<QELAXTransformRegression*>(other.model.get());
  };
  QELAXTransformRegression* got = read(whole);
  EXPECT_EQ(got->getFieldNameMap(), other.map.get());
  EXPECT_EQ(got->getNumStages(), 2);
  EXPECT_EQ(got->getNumOutputTransforms(), 2);
  ASSERT_NE(got->getOutputTransform(2), nullptr);
  EXPECT_EQ(got->getCachedRecordUpdateFunc(), &QELAXTransformRegression::updateStages);
  EXPECT_EQ(got->getStage(2)->getCachedRecordUpdateFunc(),
            m.getStage(2)->getCachedRecordUpdateFunc());

  // What a stream brings is checked.
  QELAXObjPtr<QELAXGradBoostStage> none;
  const std::string null = qelaxToAscii(none) + "\n";
  struct Case {
    std::string text;
    const char* cause;
  } cases[3];
  {
    std::string edited = whole;
    const size_t at =
        edited.find('\n', edited.find("BeginArraySize", edited.find("ivGradBoostVec"))) + 1;
    edited.insert(at, null);
    cases[0] = {edited, "a stage is missing"};
  }
  {
    std::string edited = whole;
    const size_t at = edited.rfind("EndArray", edited.rfind("ivLossId"));
    edited.insert(at, null);
    cases[1] = {edited, "more scores or output transforms than stages"};
  }
  {
    QELAXTransRegProbe& fresh = makeModel(*p, modelInputs("y"));
    (void)fresh;
    std::string edited = qelaxToAscii(p->model);
    edited.replace(edited.find("ivModelState 1"), 14, "ivModelState 101");
    cases[2] = {edited, "a scanning model without its stage in training"};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const std::string out = qelaxExpectFatal([&] { read(c.text); });
    EXPECT_NE(out.find(c.cause), std::string::npos) << out;
  }
  other.release();
}

TEST_F(TransformRegressionTest, ATrainedModelStreamedToAnotherProcessPredictsTheSame) {
  makeModel(*p, modelInputs("y"));
  train(records);
  p->enter();
  std::stringstream request(std::ios::in | std::ios::out | std::ios::binary);
  QELAXScanRequest::write(request, *p->env, QELAXScanRequest::kTrainingPass, p->point, p->model,
                          p->evaluation(), p->env);
  p->makeOutputs();
  const std::vector<QELAXBoostRecord> probes = qelaxBoostRecords(43, 20);
  std::vector<double> expected;
  for (const QELAXBoostRecord& r : probes) expected.push_back(p->predict(r, "y", 3));

  QELAXBoostProcess other;
  other.enter();
  EXPECT_EQ(QELAXScanRequest::read(request, *other.env, other.point, other.map, other.model,
                                   other.evaluation(), other.env),
            QELAXScanRequest::kTrainingPass);
  ASSERT_TRUE(other.model->isKindOf(QELAXTransformRegression::classTypeName()));
  EXPECT_EQ(shapeOf(static_cast<QELAXTransformRegression&>(*other.model)), shapeOf(model()));
  other.makeOutputs();
  for (size_t i = 0; i < probes.size(); ++i)
    EXPECT_EQ(other.predict(probes[i], "y", 3), expected[i]);
  other.release();
  // A trained model cannot be copied: its stages' output fields hold value
  // distributions, which cannot. The model itself goes on.
  p->enter();
  QELAXObjPtr<QELAXModel> clone;
  const std::string out = qelaxExpectFatal([&] { clone = model().cloneModel(p->env); });
  EXPECT_NE(out.find(kNotImplemented), std::string::npos);
  EXPECT_EQ(clone.get(), nullptr);
  EXPECT_EQ(p->predict(probes[0], "y", 3), expected[0]);
}

// ---------------------------------------------------------------------------
// Several processes
// ---------------------------------------------------------------------------

// Training split over simulated processes: the workers keep their objects
// from pass to pass and read every request into them; the stages' parts
// merge by serial number in the order of the process tree. The stages,
// their transforms and segments and the predictions are those of one
// process.
class TransformRegressionProcessTest : public TransformRegressionTest {
 protected:
  std::unique_ptr<QELAXBoostProcess> run(int32_t processes, const char* target, const char* loss,
                                         int32_t& passes) {
    std::unique_ptr<QELAXBoostProcess> m(new QELAXBoostProcess());
    m->build(kChannels);
    makeModel(*m, modelInputs(target), loss);
    std::vector<std::unique_ptr<QELAXBoostProcess>> workers;
    for (int32_t rank = 1; rank < processes; ++rank) {
      workers.emplace_back(new QELAXBoostProcess());
    }
    {
      QELAXQuietStdout quiet;
      passes = qelaxBoostTrain(*m, workers, records, 40);
    }
    for (std::unique_ptr<QELAXBoostProcess>& w : workers) w->release();
    m->makeOutputs();
    return m;
  }

  void compare(const char* target, const char* loss) {
    int32_t passes = 0;
    std::unique_ptr<QELAXBoostProcess> one = run(1, target, loss, passes);
    const QELAXTransformRegression& reference = static_cast<QELAXTransformRegression&>(*one->model);
    const std::vector<std::string> shape = shapeOf(reference);
    EXPECT_GE(shape.size(), 2u);
    const std::vector<QELAXBoostRecord> probes = qelaxBoostRecords(44, 30);
    std::vector<double> expected;
    for (const QELAXBoostRecord& r : probes) {
      for (int32_t c = 1; c <= kChannels; ++c) expected.push_back(one->predict(r, target, c));
    }
    for (int32_t processes : {2, 3}) {
      SCOPED_TRACE(processes);
      int32_t split = 0;
      std::unique_ptr<QELAXBoostProcess> p = run(processes, target, loss, split);
      EXPECT_EQ(split, passes);
      const QELAXTransformRegression& m = static_cast<QELAXTransformRegression&>(*p->model);
      EXPECT_EQ(shapeOf(m), shape);
      EXPECT_EQ(m.getLossId(), reference.getLossId());
      size_t k = 0;
      for (const QELAXBoostRecord& r : probes) {
        for (int32_t c = 1; c <= kChannels; ++c, ++k) {
          const double got = p->predict(r, target, c);
          EXPECT_NEAR(got, expected[k], 1e-9 * std::max(1.0, std::fabs(expected[k])));
        }
      }
      p->release();
    }
    one->release();
  }
};

TEST_F(TransformRegressionProcessTest, SquaredLossOverOneTwoAndThreeProcesses) { compare("y", ""); }

TEST_F(TransformRegressionProcessTest, LogisticLossOverOneTwoAndThreeProcesses) {
  compare("b", "Logistic");
}

}  // namespace
