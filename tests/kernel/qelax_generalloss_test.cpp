// The general loss: bindings of targets and outputs, the prediction
// update, the Newton and grid line searches and the merging of their sums,
// the forwarding to the single residual model, and whole trainings split
// over one, two and three simulated processes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qelax_loss_testkit.h"
#include "qelax_numfielddist.h"
#include "qelax_streamtest.h"

namespace {

// The tests write the sums and steps straight through negGrad(), hessian(), alpha() and grid(), so
// the step rules are checked apart from the passes over records that normally fill them.
typedef QELAXLossProbe<QELAXSimpleSquaredLoss> SquaredProbe;

// The tables in these tests hold one entry per channel for four channels, so a change of kChannels
// means rewriting them.
class GeneralLossTest : public QELAXLossTest {
 protected:
  // Stage 1 selected (its current outputs made, nothing trained) and stage
  // 2 a probe with bound (untrained) residual models.
  SquaredProbe& probeSecondStage() {
    targets();
    p->addFirstStage<QELAXSimpleSquaredLoss>();
    // Stage 1 comes first because stage 2 adds its scaled residual prediction to stage 1's current
    // prediction; those fields must exist before stage 2 computes anything.
    p->stage(1).loss->selectModel(1, p->stage(1).models, p->env);
    QELAXLossStage& s = p->addNextStageAs<SquaredProbe>();
    s.loss->bindResidualModels(s.models, p->env);
    // The cast holds because addNextStageAs was asked for a SquaredProbe. The reference points at
    // the loss kept in the stage, so callers do not release it.
    return static_cast<SquaredProbe&>(*s.loss);
  }
  // Sets a field's value on every channel.
  static void setAll(QELAXField* field, double value) {
    // Channels are numbered from 1, so the loop runs up to and including kChannels.
    for (int32_t j = 1; j <= kChannels; ++j) field->setChannelValue(j, value);
  }
};

// ---------------------------------------------------------------------------
// Predictions
// ---------------------------------------------------------------------------

TEST_F(GeneralLossTest, AFirstStagePredictsItsResidualPredictionsUnscaled) {
  targets();
  QELAXLossStage& s = p->addFirstStage<QELAXSimpleSquaredLoss>();
  QELAXGeneralLoss& loss = s.general();
  loss.bindResidualModels(s.models, p->env);
  // A first stage has no earlier prediction to step from, so both entry points answer false: there
  // are no step lengths to search.
  EXPECT_FALSE(loss.beginLineSearch(p->env));
  EXPECT_FALSE(loss.startLineSearch(p->env));
  p->finishStage(s);
  ASSERT_EQ(loss.getFinalPredictedValues().getSize(), 1);
  // The final fields are named after the target alone, while the residual model's fields carry
  // extra numbers, which keeps the two kinds apart.
  EXPECT_EQ(loss.getFinalPredictedValues()[1]->getName().text, "Predicted_y");
  EXPECT_EQ(loss.getFinalStandardDeviations()[1]->getName().text, "StdDev_y");
  EXPECT_EQ(loss.getResidualStdDevs()[1]->getName().text, "StdDev_Residual_y_1_1");
  QELAXField* p1 = loss.getResidualPredictions()[1];
  QELAXField* s1 = loss.getResidualStdDevs()[1];
  for (int32_t j = 1; j <= kChannels; ++j) {
    // Each channel gets its own value, 10.5, 20.5, 30.5 and so on, so a mix-up of channels would
    // show. Halves are exact in binary, which allows the exact comparisons below.
    p1->setChannelValue(j, 10.0 * j + 0.5);
    s1->setChannelValue(j, 0.1 * j);
  }
  loss.computeCurrentOutputs(p->env);
  for (int32_t j = 1; j <= kChannels; ++j) {
    EXPECT_EQ(loss.getCurrentPredictedValues()[1]->getValue(j), 10.0 * j + 0.5) << j;
    EXPECT_EQ(loss.getFinalPredictedValues()[1]->getValue(j), 10.0 * j + 0.5) << j;
    EXPECT_EQ(loss.getFinalStandardDeviations()[1]->getValue(j), 0.1 * j) << j;
  }
  // One channel alone.
  p1->setChannelValue(3, -1.0);
  // Channel 2's input changes as well, but only channel 3 is updated. Channel 2 must therefore
  // still show 10 * 2 + 0.5 = 20.5 at the end, which proves that updatePrediction leaves the other
  // channels alone.
  p1->setChannelValue(2, -2.0);
  loss.updatePrediction(3, p->env);
  EXPECT_EQ(loss.getCurrentPredictedValues()[1]->getValue(3), -1.0);
  EXPECT_EQ(loss.getFinalPredictedValues()[1]->getValue(3), -1.0);
  EXPECT_EQ(loss.getCurrentPredictedValues()[1]->getValue(2), 20.5);
}

// The rule is prediction = step * residual prediction + previous prediction. Channel 2 gives 2.0 *
// 5 + 200 = 210, channel 3 gives -1.0 * 6 + 300 = 294, and channel 4 with step 0 keeps 400.
TEST_F(GeneralLossTest, ALaterStageStepsFromThePreviousPrediction) {
  SquaredProbe& loss = probeSecondStage();
  ASSERT_TRUE(loss.startLineSearch(p->env));
  // Entry 0 is a filler, since channels count from 1. The steps include a negative one and a zero.
  const double alpha[kChannels + 1] = {0.0, 0.5, 2.0, -1.0, 0.0};
  for (int32_t j = 1; j <= kChannels; ++j) {
    // The Newton step is g / h, so with h = 1 the wanted step goes in as the gradient. Channel 4
    // has g = 0 and h = 1, a real step of 0, not the fallback of 1 used for ratios that are not
    // finite.
    loss.negGrad()[j] = alpha[j];
    loss.hessian()[j] = 1.0;
  }
  ASSERT_TRUE(loss.finishLineSearch(0, p->env));
  p->finishStage(p->last());
  QELAXField* f0 = p->stage(1).general().getCurrentPredictedValues()[1];
  QELAXField* residual = loss.getResidualPredictions()[1];
  for (int32_t j = 1; j <= kChannels; ++j) {
    // The previous prediction is overwritten only after the search has been finished; the steps
    // stay as set above and only the fields they combine change.
    f0->setChannelValue(j, 100.0 * j);
    residual->setChannelValue(j, 3.0 + j);
  }
  loss.computeCurrentOutputs(p->env);
  for (int32_t j = 1; j <= kChannels; ++j) {
    EXPECT_EQ(loss.getCurrentPredictedValues()[1]->getValue(j), alpha[j] * (3.0 + j) + 100.0 * j)
        << j;
    EXPECT_EQ(loss.getFinalPredictedValues()[1]->getValue(j),
              loss.getCurrentPredictedValues()[1]->getValue(j));
  }
}

TEST_F(GeneralLossTest, AResidualModelWithoutStandardDeviationLeavesItMissing) {
  targets();
  p->addFirstStage<SquaredProbe>();
  QELAXLossStage& s = p->stage(1);
  SquaredProbe& loss = static_cast<SquaredProbe&>(*s.loss);
  // The binding is done here in separate steps instead of through bindResidualModels and
  // finishStage, so that the residual model offers a prediction but no standard deviation.
  loss.bindPredictionsOnly(p->env);
  loss.selectModel(1, s.models, p->env);
  loss.bindFinalOutputs(*s.outputs, p->env);
  ASSERT_EQ(loss.getResidualStdDevs().getSize(), 1);
  // The slot for the target stays in the array and holds null, so indexing by target keeps
  // working; code that reads these entries has to allow for null.
  EXPECT_EQ(loss.getResidualStdDevs()[1], nullptr);
  setAll(loss.getResidualPredictions()[1], 4.0);
  loss.computeCurrentOutputs(p->env);
  // The final standard deviation is marked missing, while the prediction is still passed on. The
  // same must hold after the update of a single channel below.
  EXPECT_TRUE(loss.getFinalStandardDeviations()[1]->isMissing());
  EXPECT_EQ(loss.getFinalPredictedValues()[1]->getValue(2), 4.0);
  loss.updatePrediction(2, p->env);
  EXPECT_TRUE(loss.getFinalStandardDeviations()[1]->isMissing());
}

TEST_F(GeneralLossTest, AResidualModelWithoutPredictionIsRefusedWhenUsed) {
  targets();
  p->addFirstStage<QELAXSimpleSquaredLoss>();
  QELAXLossStage& s = p->stage(1);
  QELAXGeneralLoss& loss = s.general();
  // Residual model outputs without any field.
  loss.bindResidualPredictions(p->env);
  ASSERT_EQ(loss.getResidualPredictions().getSize(), 1);
  EXPECT_EQ(loss.getResidualPredictions()[1], nullptr);
  loss.selectModel(1, s.models, p->env);
  const std::string out = qelaxExpectFatal([&] { loss.computeCurrentOutputs(p->env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: The residual model of a pseudo-residual created no "
                     "\"Predicted_\" field"),
            std::string::npos)
      << out;
}

TEST_F(GeneralLossTest, FinalOutputsAreListedLastTargetFirst) {
  // The flag adds the second target z, which also gives the stage a second residual model.
  targets(true);
  QELAXLossStage& s = p->addFirstStage<QELAXSimpleSquaredLoss>();
  QELAXGeneralLoss& loss = s.general();
  ASSERT_EQ(loss.getNumTargets(), 2);
  ASSERT_EQ(s.models.getSize(), 2);
  loss.bindResidualModels(s.models, p->env);
  p->finishStage(s);
  QELAXExportedOutputs exported;
  loss.exportFinalOutputs(exported, p->env);
  // Two fields per target: the prediction, then its standard deviation. The targets come in
  // reverse order, z before y, and the loop below checks this position by position.
  ASSERT_EQ(exported.getNumResultFields(), 4);
  const struct {
    const char* field;
    const char* target;
    int32_t feature;
  } expected[] = {
      {"Predicted_z", "z", 1}, {"StdDev_z", "z", 6}, {"Predicted_y", "y", 1}, {"StdDev_y", "y", 6}};
  for (int32_t i = 1; i <= 4; ++i) {
    const QELAXResultFieldExporter& e = exported.getResultField(i);
    EXPECT_EQ(e.getExportedField()->getName().text, expected[i - 1].field) << i;
    // This compares pointers, not names: the exporter must refer to the very field that the
    // process has mapped under that name.
    EXPECT_EQ(e.getExportedField(), p->mapped(expected[i - 1].field)) << i;
    EXPECT_EQ(e.getTargetField(), p->field(expected[i - 1].target)) << i;
    EXPECT_EQ(e.getFeature(), expected[i - 1].feature) << i;
  }
  // The exporters are emptied by hand because doing so takes the environment, which has to be
  // still in place.
  exported.reset(p->env);
}

TEST_F(GeneralLossTest, InverseVarianceWeightsGetAFieldPerTarget) {
  // This call brings in the weight columns that the checks below look up, w as the case weight and
  // v as the inverse variance weight.
  targets(false, true, true);
  QELAXLossStage& first = p->addFirstStage<QELAXSimpleSquaredLoss>();
  const QELAXGeneralLoss& l1 = first.general();
  // Two things are kept apart here: the weight input v itself, and the fields the loss makes from
  // it, one per target.
  EXPECT_EQ(l1.getInvVarPtr(), p->field("v"));
  ASSERT_EQ(l1.getInvVarFields().getSize(), 1);
  EXPECT_EQ(l1.getInvVarFields()[1]->getName().text, "InverseVarianceWeight_y_1");
  EXPECT_EQ(l1.getInverseVarianceWeights().getResultField(1).getFeature(), 5);
  // The residual models get the loss's weight field, not the stage's.
  EXPECT_EQ(first.model(1).getInvVarWeightField(), l1.getInvVarFields()[1]);
  // The case weight, unlike the inverse variance weight, reaches the residual model as the input
  // field itself.
  EXPECT_EQ(first.model(1).getCaseWeightField(), p->field("w"));
  // A model of stage 1 has to be selected before the next stage is added, as in probeSecondStage.
  first.loss->selectModel(1, first.models, p->env);
  QELAXLossStage& second = p->addNextStage();
  // Stage 2 again starts from the input v and not from the field stage 1 made. Its own field ends
  // in 2 where that of stage 1 ends in 1, so the names do not collide.
  EXPECT_EQ(second.general().getInvVarPtr(), p->field("v"));
  ASSERT_EQ(second.general().getInvVarFields().getSize(), 1);
  EXPECT_EQ(second.general().getInvVarFields()[1]->getName().text, "InverseVarianceWeight_y_2");

  // Without a weight input there are none.
  QELAXLossProcess other(kChannels);
  other.build(qelaxLossColumns());
  other.makeStageModel({{"y", QELAXModelInput::kTarget}, {"x1", QELAXModelInput::kExplanatory}});
  QELAXLossStage& plain = other.addFirstStage<QELAXSimpleSquaredLoss>();
  EXPECT_EQ(plain.general().getInvVarPtr(), nullptr);
  EXPECT_EQ(plain.general().getInvVarFields().getSize(), 0);
  EXPECT_EQ(plain.model(1).getInvVarWeightField(), nullptr);
  other.release();
  // Work on the second process has ended, so the fixture's process is entered again before control
  // returns to the fixture.
  p->enter();
}

TEST_F(GeneralLossTest, CategoricalTargetsAreRefused) {
  p->makeStageModel({{"k", QELAXModelInput::kTarget}, {"x1", QELAXModelInput::kExplanatory}});
  // The refusal comes while the stage is being added, before any record is read.
  const std::string out = qelaxExpectFatal([&] { p->addFirstStage<QELAXSimpleSquaredLoss>(); });
  EXPECT_NE(out.find("PROBABLE CAUSE: A loss needs numeric targets; the target field k is not "
                     "numeric"),
            std::string::npos)
      << out;
}

// ---------------------------------------------------------------------------
// Line searches
// ---------------------------------------------------------------------------

TEST_F(GeneralLossTest, NewtonStepsAreGradientOverCurvatureWhenThatIsFinite) {
  // The step is g / h when that ratio is finite and 1 otherwise. So 3 / 2 gives 1.5, while 0 / 0
  // gives no number and falls back to 1, the step that adds the residual prediction unscaled.
  SquaredProbe& loss = probeSecondStage();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Per channel: g, h and the step.
  const struct {
    double g, h, alpha;
  } rounds[][kChannels] = {
      {{3.0, 2.0, 1.5}, {0.0, 0.0, 1.0}, {0.0, 5.0, 0.0}, {-4.0, 8.0, -0.5}},
      // Steps without information: g != 0 with h = 0 (an underflow of
      // exp(F)), and ratios that are not numbers.
      {{2.0, 0.0, 1.0}, {-4.0, 0.0, 1.0}, {nan, 1.0, 1.0}, {inf, 1.0, 1.0}},
      {{1e-300, 1e300, 0.0}, {0.0, nan, 1.0}, {1.0, 4.0, 0.25}, {-0.0, 0.0, 1.0}},
  };
  for (const auto& round : rounds) {
    // Each round needs a new start, because finishing a search empties both sum vectors, as
    // checked below.
    ASSERT_TRUE(loss.startLineSearch(p->env));
    for (int32_t j = 1; j <= kChannels; ++j) {
      loss.negGrad()[j] = round[j - 1].g;
      loss.hessian()[j] = round[j - 1].h;
    }
    EXPECT_TRUE(loss.finishLineSearch(0, p->env));
    EXPECT_EQ(loss.getState(), QELAXLossFunction::kStepLengthsSettled);
    EXPECT_EQ(loss.getNegGradVector().getSize(), 0);
    EXPECT_EQ(loss.getHessianVector().getSize(), 0);
    for (int32_t j = 1; j <= kChannels; ++j) {
      EXPECT_EQ(loss.getAlpha(1, j), round[j - 1].alpha)
          << "g " << round[j - 1].g << " h " << round[j - 1].h;
    }
  }
}

TEST_F(GeneralLossTest, GridStepsTakeTheSmallestSumWithItsTieRules) {
  SquaredProbe& loss = probeSecondStage();
  loss.setLineSearchType(QELAXLossFunction::kGridLineSearch);
  ASSERT_TRUE(loss.beginLineSearch(p->env));
  // Row n of the grid stands for the step n * 0.5, so ten rows cover the steps 0.5 to 5.0. All
  // sums must start at zero because records are added to them.
  ASSERT_EQ(loss.getMultiAlpha().getSize(), 10);
  EXPECT_EQ(loss.getMultiAlphaStepSize(), 0.5);
  ASSERT_EQ(loss.getAlphaVector().getSize(), kChannels);
  for (int32_t n = 1; n <= 10; ++n) {
    ASSERT_EQ(loss.getMultiAlpha()[n].getSize(), kChannels);
    for (int32_t j = 1; j <= kChannels; ++j) EXPECT_EQ(loss.getMultiAlpha()[n][j], 0.0);
  }
  // Rows 1 to 10 per channel.
  const double rows[kChannels][10] = {
      // Row 3 smallest.
      {9, 8, 1, 7, 6, 5, 4, 3, 2, 2},
      // Rows 1 and 4 tied and smallest: row 1 wins.
      {1, 3, 3, 1, 3, 3, 3, 3, 3, 3},
      // Rows 2 to 10 all zero: step 1 even though row 1 is smallest.
      {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      // Rows 5 and 7 tied below row 1: the higher multiple wins.
      {4, 3, 3, 3, 2, 3, 2, 3, 3, 3},
  };
  for (int32_t n = 1; n <= 10; ++n) {
    // The table is written channel by channel from index 0, whereas the grid is indexed by row
    // first and from 1, hence the swapped and shifted indices.
    for (int32_t j = 1; j <= kChannels; ++j) loss.grid()[n][j] = rows[j - 1][n - 1];
  }
  EXPECT_TRUE(loss.endLineSearch(0, p->env));
  EXPECT_EQ(loss.getMultiAlpha().getSize(), 0);
  // Row n wins with step n * 0.5: row 3 gives 1.5, row 1 gives 0.5, and row 7 gives 3.5. Channel 3
  // gets 1.0 from the rule for zero rows and not from row 2.
  EXPECT_EQ(loss.getAlpha(1, 1), 1.5);
  EXPECT_EQ(loss.getAlpha(1, 2), 0.5);
  EXPECT_EQ(loss.getAlpha(1, 3), 1.0);
  EXPECT_EQ(loss.getAlpha(1, 4), 3.5);
  EXPECT_EQ(loss.getLineSearchType(), QELAXLossFunction::kGridLineSearch);
  // A type without a search: no search and step 1 on every channel.
  loss.setLineSearchType(5);
  EXPECT_FALSE(loss.beginLineSearch(p->env));
  EXPECT_TRUE(loss.endLineSearch(0, p->env));
  EXPECT_EQ(loss.getAlpha(1, 1), 1.0);
  loss.setLineSearchType(QELAXLossFunction::kNoLineSearch);
  EXPECT_EQ(loss.getAlpha(1, 4), 1.0);
}

TEST_F(GeneralLossTest, AlphaOutsideTheStepVectorIsOne) {
  SquaredProbe& loss = probeSecondStage();
  ASSERT_TRUE(loss.startLineSearch(p->env));
  for (int32_t j = 1; j <= kChannels; ++j) loss.alpha()[j] = 0.125 * j;
  for (int32_t type : {1, 2}) {
    loss.setLineSearchType(type);
    // Channels 0 and kChannels + 1 lie just outside the vector on either side and must yield 1
    // instead of reading beyond it.
    EXPECT_EQ(loss.getAlpha(1, 0), 1.0);
    EXPECT_EQ(loss.getAlpha(1, kChannels + 1), 1.0);
    // Channel 2 holds 0.125 * 2 = 0.25, and the 7 passed first does not change that answer.
    EXPECT_EQ(loss.getAlpha(7, 2), 0.25);
  }
  // With no steps stored, a channel that is otherwise valid falls back to 1 too.
  loss.alpha().setSize(0, p->env);
  EXPECT_EQ(loss.getAlpha(1, 1), 1.0);
}

TEST_F(GeneralLossTest, ChannelsTakeTheRecordsOfTheirRule) {
  // j <= 2: records of channels from j up; j >= 3: channels above j.
  const struct {
    int32_t channel, record;
    bool takes;
  } cases[] = {{1, 1, true},  {1, 4, true}, {2, 1, false}, {2, 2, true},  {2, 3, true},
               {3, 3, false}, {3, 4, true}, {4, 3, false}, {4, 4, false}, {4, 5, true}};
  for (const auto& c : cases) {
    // The rule changes between channels 2 and 3: channel 2 takes records of its own number,
    // channel 3 takes only those of higher numbers. The pairs {2, 2} and {3, 3} pin this down.
    EXPECT_EQ(QELAXGeneralLoss::channelTakesRecord(c.channel, c.record), c.takes)
        << c.channel << " " << c.record;
  }
  // Through the sums: one record of channel 4 reaches channels 1 to 3.
  SquaredProbe& loss = probeSecondStage();
  ASSERT_TRUE(loss.startLineSearch(p->env));
  // With target 5, previous prediction 1 and residual prediction 2, one record adds g = (5 - 1) *
  // 2 = 8 and h = 2 * 2 = 4, which makes the step 2.
  p->field("y")->setValue(5.0);
  setAll(p->stage(1).general().getCurrentPredictedValues()[1], 1.0);
  setAll(loss.getResidualPredictions()[1], 2.0);
  // Record 4 reaches channels 1 to 3. Record 3 reaches channels 1 and 2 only, because channel 3
  // wants numbers above 3.
  for (int32_t record : {4, 3}) {
    SCOPED_TRACE(record);
    ASSERT_TRUE(loss.startLineSearch(p->env));
    loss.updateLineSearch(record, p->env);
    for (int32_t j = 1; j <= kChannels; ++j) {
      const bool takes = QELAXGeneralLoss::channelTakesRecord(j, record);
      EXPECT_EQ(loss.getNegGradVector()[j], takes ? 8.0 : 0.0) << j;
      EXPECT_EQ(loss.getHessianVector()[j], takes ? 4.0 : 0.0) << j;
    }
    ASSERT_TRUE(loss.finishLineSearch(0, p->env));
    for (int32_t j = 1; j <= kChannels; ++j) {
      // A channel that took no record is left with 0 / 0 and so gets step 1, while the others get
      // 8 / 4 = 2.
      EXPECT_EQ(loss.getAlpha(1, j), QELAXGeneralLoss::channelTakesRecord(j, record) ? 2.0 : 1.0);
    }
  }
  // A pass in per-channel mode adds nothing.
  ASSERT_TRUE(loss.startLineSearch(p->env));
  // Channel 1 would take a record of channel 4 by the rule above, so a sum still at zero comes
  // from the mode and not from the record being left out.
  loss.updateChannelLineSearch(1, 4, p->env);
  EXPECT_EQ(loss.getNegGradVector()[1], 0.0);
}

TEST_F(GeneralLossTest, MergeAddsTheOtherProcessSums) {
  SquaredProbe& loss = probeSecondStage();
  ASSERT_TRUE(loss.startLineSearch(p->env));
  // This loss belongs to no stage; it stands in for the sums received from another process, and
  // only its vectors are filled.
  QELAXObjPtr<SquaredProbe> other = qelaxLossTestNew<SquaredProbe>(p->env);
  other->negGrad().setSize(kChannels, p->env);
  other->hessian().setSize(kChannels, p->env);
  for (int32_t j = 1; j <= kChannels; ++j) {
    loss.negGrad()[j] = j;
    loss.hessian()[j] = 10.0 * j;
    other->negGrad()[j] = 0.5;
    other->hessian()[j] = 0.25 * j;
  }
  loss.merge(other.get(), p->env);
  for (int32_t j = 1; j <= kChannels; ++j) {
    // Channel 2 ends with g = 2 + 0.5 = 2.5 and h = 20 + 0.5 = 20.5. All these values are exact in
    // binary, so equality can be tested directly.
    EXPECT_EQ(loss.getNegGradVector()[j], j + 0.5);
    EXPECT_EQ(loss.getHessianVector()[j], 10.25 * j);
  }
  // The grid: every row, cell by cell; the type is this loss's.
  loss.setLineSearchType(QELAXLossFunction::kGridLineSearch);
  ASSERT_TRUE(loss.beginLineSearch(p->env));
  other->grid().setSize(10, p->env);
  for (int32_t n = 1; n <= 10; ++n) {
    other->grid()[n].setSize(kChannels, p->env);
    for (int32_t j = 1; j <= kChannels; ++j) {
      // Row and channel weigh differently in the total, so row 3 of channel 2 must come out as 3 +
      // 200 = 203, and swapped indices would be noticed.
      loss.grid()[n][j] = n;
      other->grid()[n][j] = 100.0 * j;
    }
  }
  loss.merge(other.get(), p->env);
  for (int32_t n = 1; n <= 10; ++n) {
    for (int32_t j = 1; j <= kChannels; ++j) EXPECT_EQ(loss.getMultiAlpha()[n][j], n + 100.0 * j);
  }
  // Sums of another shape are an impossible message.
  other->grid()[4].setSize(kChannels - 1, p->env);
  std::string out = qelaxExpectFatal([&] { loss.merge(other.get(), p->env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: Merged loss holds grid sums of another shape"),
            std::string::npos)
      << out;
  loss.setLineSearchType(QELAXLossFunction::kNewtonLineSearch);
  loss.negGrad().setSize(kChannels, p->env);
  loss.hessian().setSize(kChannels, p->env);
  // The other loss's gradient vector still has the right length; a wrong curvature vector alone
  // must be enough for the refusal.
  other->hessian().setSize(kChannels - 1, p->env);
  out = qelaxExpectFatal([&] { loss.merge(other.get(), p->env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: Merged loss holds Newton sums of another channel count"),
            std::string::npos)
      << out;
  // Without a search nothing is added.
  loss.setLineSearchType(QELAXLossFunction::kNoLineSearch);
  // The other loss still holds 0.5 for this channel and a curvature vector of the wrong length.
  // Without a search, merging neither adds the one nor objects to the other.
  loss.negGrad()[1] = 3.0;
  loss.merge(other.get(), p->env);
  EXPECT_EQ(loss.getNegGradVector()[1], 3.0);
  other.reset(p->env);
}

TEST_F(GeneralLossTest, SearchSumsNotSizedForTheChannelsAreRefused) {
  SquaredProbe& loss = probeSecondStage();
  ASSERT_TRUE(loss.startLineSearch(p->env));
  // Only the step vector is shortened, while the gradient and curvature sums keep their right
  // size. The size check therefore covers the steps as well, both when a record is added and when
  // the search is finished.
  loss.alpha().setSize(kChannels - 1, p->env);
  std::string out = qelaxExpectFatal([&] { loss.updateLineSearch(3, p->env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: The loss's Newton sums are not sized for its channels"),
            std::string::npos)
      << out;
  out = qelaxExpectFatal([&] { loss.finishLineSearch(0, p->env); });
  EXPECT_NE(out.find("The loss's Newton sums are not sized for its channels"), std::string::npos);
  // Changing the type does not size the grid; beginLineSearch does that. Ending the search without
  // it must be refused instead of reading rows that do not exist.
  loss.setLineSearchType(QELAXLossFunction::kGridLineSearch);
  out = qelaxExpectFatal([&] { loss.endLineSearch(0, p->env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: The loss's grid sums are not sized for its channels"),
            std::string::npos)
      << out;
}

// ---------------------------------------------------------------------------
// The single residual model
// ---------------------------------------------------------------------------

TEST_F(GeneralLossTest, ScoresAndStatisticsAreThoseOfTheSingleResidualModel) {
  targets();
  const std::vector<QELAXLossRecord> records = qelaxLossRecords(7, 300, 0);
  p->addFirstStage<QELAXSimpleSquaredLoss>();
  // The residual model has to be trained first, since an untrained one might leave no scores to
  // compare; the check for a size above zero guards against an empty comparison.
  train(1, records);
  QELAXLossStage& s = p->stage(1);
  const QELAXGeneralLoss& loss = s.general();
  QELAXArray<QELAXModelScores> fromLoss;
  QELAXArray<QELAXModelScores> fromModel;
  loss.getResidualModelScores(fromLoss, s.models, p->env);
  s.model(1).getModelScores(fromModel, p->env);
  ASSERT_GT(fromModel.getSize(), 0);
  ASSERT_EQ(fromLoss.getSize(), fromModel.getSize());
  for (int32_t i = 1; i <= fromModel.getSize(); ++i) {
    for (int32_t r = 0; r <= 2; ++r) {
      EXPECT_EQ(fromLoss[i].getFit(r), fromModel[i].getFit(r));
      EXPECT_EQ(fromLoss[i].getPts(r), fromModel[i].getPts(r));
    }
  }
  for (int32_t k = 0; k <= 2; ++k) {
    // Both sides must be exactly equal, without a tolerance, because the loss passes the question
    // on to the model and computes nothing itself.
    EXPECT_EQ(loss.getResidualChannelStatistic(k, s.models, p->env),
              s.model(1).getScoreFit(k, p->env));
    EXPECT_EQ(loss.getResidualChannelPoints(k, s.models, p->env),
              s.model(1).getScorePoints(k, p->env));
  }
  fromLoss.deleteMemory(p->env);
  fromModel.deleteMemory(p->env);

  // More than one residual model, or another candidate, is not supported.
  QELAXResidualModelArray two;
  // The array only gets its size and no model is put in it, so the calls must refuse on the count
  // before they touch an entry.
  two.setSize(2, p->env);
  const std::string a =
      qelaxExpectFatal([&] { loss.getResidualModelScores(fromLoss, two, p->env); });
  const std::string b = qelaxExpectFatal([&] { loss.getResidualChannelStatistic(1, two, p->env); });
  const std::string c = qelaxExpectFatal([&] { loss.getResidualChannelPoints(0, two, p->env); });
  const std::string d = qelaxExpectFatal([&] { s.loss->requireSingleModel(2, s.models, p->env); });
  for (const std::string& out : {a, b, c, d}) {
    EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  }
  // This check concerns the candidate number only: candidate 1 passes even though the array has
  // two entries.
  s.loss->requireSingleModel(1, two, p->env);
  two.deleteMemory(p->env);
}

// ---------------------------------------------------------------------------
// Several processes
// ---------------------------------------------------------------------------

// Two stages of one loss class trained and applied in an output pass, every
// pass split over `processes` simulated processes.
template <class L>
std::unique_ptr<QELAXLossProcess> runSplit(int32_t processes,
                                           const std::vector<QELAXLossRecord>& records,
                                           int32_t channels) {
  std::unique_ptr<QELAXLossProcess> master(new QELAXLossProcess(channels));
  master->build(qelaxLossColumns());
  // Stage 1 sees x1 only, stage 2 also x2: what stage 1 leaves of y stays
  // predictable (a linear residual model on stage 1's own inputs would find
  // nothing in a squared loss's residuals).
  master->makeStageModel({{"y", QELAXModelInput::kTarget}, {"x1", QELAXModelInput::kExplanatory}});
  // The workers get the columns but no stage here; stages are added to the master alone, and each
  // pass brings the workers in through qelaxRunSplitPass.
  std::vector<std::unique_ptr<QELAXLossProcess>> workers;
  for (int32_t r = 1; r < processes; ++r) {
    workers.emplace_back(new QELAXLossProcess(channels));
    workers.back()->build(qelaxLossColumns());
  }
  const int32_t n = int32_t(records.size());
  auto load = [&](QELAXLossProcess& at, int32_t row) {
    // Rows count from 0 here, unlike channels and stages.
    qelaxLoadLossRecord(at, records[size_t(row)]);
  };
  auto channelOf = [&](int32_t row) { return qelaxLossRecordChannel(row, channels); };

  for (size_t k = 1; k <= 2; ++k) {
    if (k == 2) {
      // The inputs are replaced before stage 2 is added, so that the new stage sees x2 while stage
      // 1 keeps what it was made with.
      master->makeStageModel({{"y", QELAXModelInput::kTarget},
                              {"x1", QELAXModelInput::kExplanatory},
                              {"x2", QELAXModelInput::kExplanatory}});
    }
    QELAXLossStage& s = k == 1 ? master->addFirstStage<L>() : master->addNextStage();
    master->beginStage(s);
    int32_t passes = 0;
    // endPass answers true once the stage needs no more passes. The limit of five keeps a stage
    // that never settles from hanging the test; the pass count checked below then fails.
    do {
      qelaxRunSplitPass(*master, workers, k, n, load, channelOf);
      ++passes;
    } while (!master->endPass(s) && passes < 5);
    // A first stage trains its residual model only; a later one also
    // searches its steps.
    EXPECT_EQ(passes, k == 1 ? 1 : 2);
    master->finishStage(s);
  }
  // The output pass of stage 2 collects the distributions of its current
  // and residual predictions.
  QELAXGeneralLoss& loss = master->stage(2).general();
  // The flags are set before the output scan begins, so that the fields are already marked for
  // collection when it starts.
  loss.getCurrentPredictedValues()[1]->setSampleFlag(1);
  loss.getResidualPredictions()[1]->setSampleFlag(1);
  loss.beginOutputScan(master->env);
  qelaxRunSplitPass(*master, workers, 2, n, load, channelOf);
  // A split pass works in several processes, so the master is entered again before its loss is
  // used.
  master->enter();
  loss.endOutputScan(master->env);
  for (std::unique_ptr<QELAXLossProcess>& w : workers) w->release();
  master->enter();
  // The workers are already released, but the master is not: the caller still reads its loss and
  // has to release it.
  return master;
}

// The tolerance is relative for large values and absolute below 1: with 1e-9, values near 2000 may
// differ by 2e-6, values near 0.5 by 1e-9. A NaN on either side compares as not near.
bool near(double a, double b, double tol) {
  return std::fabs(a - b) <= tol * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

void expectSameDistribution(QELAXField* a, QELAXField* b) {
  const QELAXNumFieldDist* da = static_cast<QELAXNumField*>(a)->getNumFieldDist();
  const QELAXNumFieldDist* db = static_cast<QELAXNumField*>(b)->getNumFieldDist();
  // The reference needs more than one bin, or the comparison would pass without showing anything.
  // Equal bin counts are asserted because the loop runs over the bins of one and indexes the
  // other. A failed assertion leaves only this helper, and the caller goes on.
  ASSERT_GT(db->getNumBins(), 1) << a->getName().text;
  ASSERT_EQ(da->getNumBins(), db->getNumBins()) << a->getName().text;
  EXPECT_EQ(da->getValidCount(), db->getValidCount());
  for (int32_t i = 1; i <= da->getNumBins(); ++i) {
    // The values may differ in their last bits: the processes' sums reach
    // the fits in another order.
    EXPECT_TRUE(near(da->getBin(i).getLoEnd(), db->getBin(i).getLoEnd(), 1e-9)) << i;
    // Counts are compared exactly, so every record must land in the same bin however the records
    // were split.
    EXPECT_EQ(da->getBin(i).getCount(), db->getBin(i).getCount()) << i;
  }
}

// The run with one process is the reference, and the runs with two and three processes must match
// it in steps, distributions and final predictions.
template <class L>
void expectSplitRunsAgree(int32_t kind) {
  const int32_t channels = 5;
  const std::vector<QELAXLossRecord> records = qelaxLossRecords(11 + kind, 1500, kind);
  std::unique_ptr<QELAXLossProcess> one = runSplit<L>(1, records, channels);
  const QELAXGeneralLoss& reference = one->stage(2).general();
  ASSERT_EQ(reference.getState(), QELAXLossFunction::kOutputScanFinished);
  ASSERT_EQ(reference.getAlphaVector().getSize(), channels);
  // Channel 5 takes no fold's records: no information, step 1.
  EXPECT_EQ(reference.getAlpha(1, 5), 1.0);
  // A step of exactly 1 is also the fallback, so the channels that do have records must differ
  // from it to show that the search found something.
  for (int32_t j = 1; j <= 4; ++j) EXPECT_NE(reference.getAlpha(1, j), 1.0) << j;
  for (int32_t processes : {2, 3}) {
    SCOPED_TRACE(processes);
    std::unique_ptr<QELAXLossProcess> split = runSplit<L>(processes, records, channels);
    const QELAXGeneralLoss& loss = split->stage(2).general();
    EXPECT_EQ(loss.getState(), QELAXLossFunction::kOutputScanFinished);
    for (int32_t j = 1; j <= channels; ++j) {
      // A tolerance is needed because the sums are added up in a different order for each split,
      // and floating point addition depends on the order.
      EXPECT_TRUE(near(loss.getAlpha(1, j), reference.getAlpha(1, j), 1e-9))
          << j << ": " << loss.getAlpha(1, j) << " vs " << reference.getAlpha(1, j);
    }
    expectSameDistribution(loss.getCurrentPredictedValues()[1],
                           reference.getCurrentPredictedValues()[1]);
    expectSameDistribution(loss.getResidualPredictions()[1], reference.getResidualPredictions()[1]);
    // The same final predictions.
    for (int32_t row : {0, 77, 1234}) {
      for (QELAXLossProcess* at : {split.get(), one.get()}) {
        // Each process is entered before its record is loaded. The stages are then applied in
        // order, since stage 2 adds to the current prediction of stage 1.
        at->enter();
        qelaxLoadLossRecord(*at, records[size_t(row)]);
        at->apply(at->stage(1));
        at->apply(at->stage(2));
      }
      for (int32_t j = 1; j <= channels; ++j) {
        EXPECT_TRUE(near(loss.getFinalPredictedValues()[1]->getValue(j),
                         reference.getFinalPredictedValues()[1]->getValue(j), 1e-9))
            << row << " " << j;
      }
    }
    split->release();
  }
  // The reference is compared in both rounds above, so it is released only after the loop.
  one->release();
}

TEST(GeneralLossProcessTest, SquaredLossOverOneTwoAndThreeProcesses) {
  expectSplitRunsAgree<QELAXSimpleSquaredLoss>(0);
}

TEST(GeneralLossProcessTest, LogisticLossOverOneTwoAndThreeProcesses) {
  expectSplitRunsAgree<QELAXLogisticLoss>(1);
}

TEST(GeneralLossProcessTest, PoissonLossOverOneTwoAndThreeProcesses) {
  expectSplitRunsAgree<QELAXPoissonLoss>(2);
}

TEST(GeneralLossProcessTest, SupportVectorLossOverOneTwoAndThreeProcesses) {
  // The arguments match those of the logistic test, so both losses are trained on the same kind of
  // records.
  expectSplitRunsAgree<QELAXSupportVectorLoss>(1);
}

}  // namespace
