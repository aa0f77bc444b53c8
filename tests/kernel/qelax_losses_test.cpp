// The concrete losses: their pseudo-residuals, Newton terms and grid terms
// for one record, label mapping, missing targets, one-channel residuals,
// and the Newton step of an underflowing Poisson curvature.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "qelax_loss_testkit.h"
#include "qelax_streamtest.h"

namespace {

// Compares the logistic, Poisson, squared and support vector losses with formulas written out
// here, one record at a time. A fixture builds a two-stage chain of one loss kind, then writes a
// target, a previous prediction and a residual prediction into fields that the stages own, so the
// stages must exist before a record is set. The tests then call the residual and line-search
// methods of stage 2 directly and read back its residuals, sums and steps. Stage 1 supplies the
// previous prediction and also serves to check what a first stage does. Tests that run a table of
// cases rebuild the whole process for each case.
enum LossKind { kLogistic, kPoisson, kSquared, kSupportVector };

const char* kindName(LossKind kind) {
  switch (kind) {
    case kLogistic:
      return "logistic";
    case kPoisson:
      return "Poisson";
    case kSquared:
      return "squared";
    default:
      return "support vector";
  }
}

// The three functions of each loss, written out independently.
double label(double y) { return y == 0.0 ? -1.0 : y; }

// The label mapping applies to the logistic and support vector losses; Poisson and squared take y
// as it is. For the squared loss with y = 5 and f = 2 the result is 0.5 * 3 * 3 = 4.5.
double expectedLoss(LossKind kind, double y, double f) {
  switch (kind) {
    case kLogistic:
      return std::log(1.0 + std::exp(-2.0 * label(y) * f));
    case kPoisson:
      return std::exp(f) - y * f;
    case kSquared:
      return 0.5 * (y - f) * (y - f);
    default:
      return label(y) * f <= 1.0 ? 1.0 - label(y) * f : 0.0;
  }
}

// This is the derivative by f with its sign turned, so a positive value means that f should grow.
// Logistic with y = 0 and f = 0 has label -1 and e = 1, which gives 2 * -1 * 1 / 2 = -1.
double expectedGradient(LossKind kind, double y, double f) {
  switch (kind) {
    case kLogistic: {
      const double e = std::exp(-2.0 * label(y) * f);
      return 2.0 * label(y) * e / (1.0 + e);
    }
    case kPoisson:
      return y - std::exp(f);
    case kSquared:
      return y - f;
    default:
      return label(y) * f <= 1.0 ? label(y) : 0.0;
  }
}

double expectedHessian(LossKind kind, double y, double f) {
  switch (kind) {
    case kLogistic: {
      const double e = std::exp(-2.0 * label(y) * f);
      return 4.0 * label(y) * label(y) * e / ((1.0 + e) * (1.0 + e));
    }
    case kPoisson:
      return std::exp(f);
    default:
      return 1.0;
  }
}

// The tolerance is relative above magnitude 1 and absolute below it: values near 1000 may differ
// by 1e-9, values near 0 by 1e-12. A NaN on either side makes the comparison false, so it fails
// the test.
bool near(double a, double b) {
  return std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

class LossesTest : public QELAXLossTest {
 protected:
  // Stage 1 of the kind selected (current outputs made, nothing trained),
  // stage 2 a probe of the same kind with bound residual models.
  QELAXGeneralLoss& secondStage(LossKind kind) {
    targets();
    switch (kind) {
      case kLogistic:
        build<QELAXLogisticLoss>();
        break;
      case kPoisson:
        build<QELAXPoissonLoss>();
        break;
      case kSquared:
        build<QELAXSimpleSquaredLoss>();
        break;
      default:
        build<QELAXSupportVectorLoss>();
    }
    return p->stage(2).general();
  }
  // The first selection creates the current output of stage 1, which stage 2 takes as its previous
  // prediction, so it has to come before the second stage is added. Stage 2 is a probe because the
  // line-search type is set through the probe's own setter.
  template <class L>
  void build() {
    p->addFirstStage<L>();
    p->stage(1).loss->selectModel(1, p->stage(1).models, p->env);
    QELAXLossStage& s = p->addNextStageAs<QELAXLossProbe<L>>();
    s.loss->bindResidualModels(s.models, p->env);
    // The cast needs L, which the tests do not know, so the setter is wrapped here. The lambda
    // refers to the stage just added and is valid until the process is rebuilt; the next build
    // replaces it.
    setLineSearchType = [&s](int32_t type) {
      static_cast<QELAXLossProbe<L>&>(*s.loss).setLineSearchType(type);
    };
  }
  // One record: target y, previous prediction F0 and residual prediction p
  // on every channel.
  void record(double y, double f0, double pr) {
    // The reset comes before the writes so that it cannot undo them. A missing mark that a test
    // has put on y is gone again after this method.
    p->point->resetValues();
    p->field("y")->setValue(y);
    for (int32_t j = 1; j <= kChannels; ++j) {
      p->stage(1).general().getCurrentPredictedValues()[1]->setChannelValue(j, f0);
      p->stage(2).general().getResidualPredictions()[1]->setChannelValue(j, pr);
    }
  }
  // Stages and targets both count from 1; element 1 belongs to the single target y.
  QELAXField* residual(size_t k) const { return p->stage(k).general().getResiduals()[1]; }

  std::function<void(int32_t)> setLineSearchType;
};

// ---------------------------------------------------------------------------
// Pseudo-residuals
// ---------------------------------------------------------------------------

TEST_F(LossesTest, PseudoResidualsAreTheNegativeGradientAtThePreviousPrediction) {
  // Each case is checked against a literal and against the formula above, so a mistake shared by
  // the loss and the formula still shows. For Poisson with y = 0 and F0 = log 2 the residual is 0
  // - 2 = -2.
  const struct {
    LossKind kind;
    double y, f0, residual;
  } cases[] = {
      {kLogistic, 0.0, 0.0, -1.0},
      {kLogistic, 1.0, 0.0, 1.0},
      // 0.5 is no label: 2 * 0.5 * e / (1 + e) with e = exp(-0.3).
      {kLogistic, 0.5, 0.3, std::exp(-0.3) / (1.0 + std::exp(-0.3))},
      {kLogistic, 1.0, 2.0, 2.0 * std::exp(-4.0) / (1.0 + std::exp(-4.0))},
      {kPoisson, 3.0, 0.0, 2.0},
      {kPoisson, 0.0, std::log(2.0), -2.0},
      {kSquared, 5.0, 1.0, 4.0},
      {kSquared, -1.0, 2.5, -3.5},
      // The margin test is <= 1: exactly 1 still has the gradient.
      {kSupportVector, 1.0, 1.0, 1.0},
      {kSupportVector, 1.0, 1.0000001, 0.0},
      {kSupportVector, 0.0, -1.0, -1.0},
      {kSupportVector, 0.0, -1.0000001, 0.0},
      {kSupportVector, 2.0, 0.25, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.kind)) + " y " + std::to_string(c.y) + " F0 " +
                 std::to_string(c.f0));
    // The loss type is fixed when the stages are built, so each case needs a new process.
    p.reset(new QELAXLossProcess(kChannels));
    p->build(qelaxLossColumns());
    QELAXGeneralLoss& loss = secondStage(c.kind);
    record(c.y, c.f0, 1.0);
    loss.computeResiduals(p->env);
    for (int32_t j = 1; j <= kChannels; ++j) {
      EXPECT_TRUE(near(residual(2)->getValue(j), c.residual))
          << residual(2)->getValue(j) << " vs " << c.residual;
      EXPECT_TRUE(near(residual(2)->getValue(j), expectedGradient(c.kind, c.y, c.f0)));
    }
    EXPECT_FALSE(residual(2)->isMissing());
    // A first stage takes the raw target: no label mapping.
    p->stage(1).general().computeResiduals(p->env);
    // In the logistic cases with y = 0 this is 0, although stage 2 works with the label -1 for the
    // same record.
    EXPECT_EQ(residual(1)->getValue(2), c.y);
    p->release();
  }
}

// The squared loss makes the numbers easy to follow: the present target gives 5 - 1 = 4 before the
// mark is set.
TEST_F(LossesTest, AMissingTargetGivesAMissingResidualButEntersTheSums) {
  QELAXGeneralLoss& loss = secondStage(kSquared);
  record(5.0, 1.0, 2.0);
  loss.computeResiduals(p->env);
  EXPECT_EQ(residual(2)->getValue(3), 4.0);
  p->field("y")->setMissing(true);
  loss.computeResiduals(p->env);
  EXPECT_TRUE(residual(2)->isMissing());
  // The zeros matter because the same field held 4.0 from the record before; without clearing,
  // that value would stay behind the missing mark.
  for (int32_t j = 1; j <= kChannels; ++j) EXPECT_EQ(residual(2)->getValue(j), 0.0);
  p->stage(1).general().computeResiduals(p->env);
  EXPECT_TRUE(residual(1)->isMissing());
  // The sums take the missing target's value (0) as it is: g = 2 (0 - 1).
  ASSERT_TRUE(loss.startLineSearch(p->env));
  loss.updateLineSearch(kChannels, p->env);
  EXPECT_EQ(loss.getNegGradVector()[1], -2.0);
  // h = p * p = 4 for the squared loss, whatever the target is.
  EXPECT_EQ(loss.getHessianVector()[1], 4.0);
  // The next record's residual is present again.
  record(5.0, 1.0, 2.0);
  loss.computeResiduals(p->env);
  EXPECT_FALSE(residual(2)->isMissing());
}

TEST_F(LossesTest, AOneChannelResidualWritesThatChannelOnly) {
  QELAXGeneralLoss& loss = secondStage(kLogistic);
  QELAXField* f0 = p->stage(1).general().getCurrentPredictedValues()[1];
  record(1.0, 0.0, 1.0);
  // The markers 101, 102 and so on reveal a write to a channel that was not asked for.
  for (int32_t j = 1; j <= kChannels; ++j) residual(2)->setChannelValue(j, 100.0 + j);
  // Channel 3 gets a previous prediction of its own. Its residual is about 0.036, while reading F0
  // = 0 from another channel would give 1.
  f0->setChannelValue(3, 2.0);
  loss.computeResidual(3, p->env);
  for (int32_t j = 1; j <= kChannels; ++j) {
    const double expected = j == 3 ? expectedGradient(kLogistic, 1.0, 2.0) : 100.0 + j;
    EXPECT_TRUE(near(residual(2)->getValue(j), expected)) << j;
  }
  p->stage(1).general().computeResidual(2, p->env);
  EXPECT_EQ(residual(1)->getValue(2), 1.0);
  // A missing target still clears every channel.
  p->field("y")->setMissing(true);
  loss.computeResidual(3, p->env);
  EXPECT_TRUE(residual(2)->isMissing());
  EXPECT_EQ(residual(2)->getValue(1), 0.0);
}

// ---------------------------------------------------------------------------
// Line-search terms
// ---------------------------------------------------------------------------

TEST_F(LossesTest, NewtonTermsAndStepsOfOneRecord) {
  // The sums are g = p * gradient and h = p * p * curvature, and the step is g / h. Squared with p
  // = 2, y = 5 and F0 = 1 gives g = 8, h = 4 and step 2. The last case lies beyond the margin, so
  // g and the step are 0.
  const struct {
    LossKind kind;
    double p, y, f0;
    double alpha;  // 0: only compared with the formulas
  } cases[] = {
      {kPoisson, 1.0, 3.0, 0.0, 2.0},       {kSquared, 2.0, 5.0, 1.0, 2.0},
      {kLogistic, 1.5, 0.0, 0.4, 0.0},      {kLogistic, -0.5, 1.0, -0.2, 0.0},
      {kSupportVector, 2.0, 1.0, 0.5, 0.5}, {kSupportVector, 2.0, 1.0, 1.5, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.kind)) + " p " + std::to_string(c.p));
    p.reset(new QELAXLossProcess(kChannels));
    p->build(qelaxLossColumns());
    QELAXGeneralLoss& loss = secondStage(c.kind);
    record(c.y, c.f0, c.p);
    ASSERT_TRUE(loss.startLineSearch(p->env));
    // A record of the last fold reaches channels 1 to C - 1; the search
    // evaluates at alpha = 0, F = F0.
    loss.computeResiduals(p->env);
    loss.updateLineSearch(kChannels, p->env);
    const double g = c.p * expectedGradient(c.kind, c.y, c.f0);
    const double h = c.p * c.p * expectedHessian(c.kind, c.y, c.f0);
    for (int32_t j = 1; j < kChannels; ++j) {
      EXPECT_TRUE(near(loss.getNegGradVector()[j], g)) << loss.getNegGradVector()[j] << " " << g;
      EXPECT_TRUE(near(loss.getHessianVector()[j], h)) << loss.getHessianVector()[j] << " " << h;
    }
    EXPECT_EQ(loss.getNegGradVector()[kChannels], 0.0);
    // The sums have to be read before this call, which turns them into steps and empties the
    // gradient vector.
    ASSERT_TRUE(loss.finishLineSearch(0, p->env));
    for (int32_t j = 1; j < kChannels; ++j) {
      EXPECT_TRUE(near(loss.getAlpha(1, j), g / h));
      if (c.alpha != 0.0) {
        EXPECT_TRUE(near(loss.getAlpha(1, j), c.alpha));
      }
    }
    // No record reached channel C, so its curvature is 0 and the step falls back to 1.
    EXPECT_EQ(loss.getAlpha(1, kChannels), 1.0);
    p->release();
  }
}

TEST_F(LossesTest, AnUnderflowingPoissonCurvatureGivesStepOne) {
  QELAXGeneralLoss& loss = secondStage(kPoisson);
  // exp(-800) is 0: h = 0 while g = p y.
  record(3.0, -800.0, 1.0);
  // Checks the premise of the test: if the platform's exp did not return 0 here, the checks below
  // would show nothing about a zero curvature.
  ASSERT_EQ(std::exp(-800.0), 0.0);
  ASSERT_TRUE(loss.startLineSearch(p->env));
  loss.updateLineSearch(kChannels, p->env);
  EXPECT_EQ(loss.getNegGradVector()[1], 3.0);
  EXPECT_EQ(loss.getHessianVector()[1], 0.0);
  ASSERT_TRUE(loss.finishLineSearch(0, p->env));
  // Channel 1 has g = 3 over h = 0, which would be an infinite step; channel C has no sums at all.
  // Both end at 1.
  for (int32_t j = 1; j <= kChannels; ++j) EXPECT_EQ(loss.getAlpha(1, j), 1.0) << j;
  // The predictions of the channel stay finite.
  p->finishStage(p->stage(2));
  loss.computeCurrentOutputs(p->env);
  // The new prediction is F0 + step * p = -800 + 1 * 1 = -799.
  EXPECT_EQ(loss.getCurrentPredictedValues()[1]->getValue(1), -799.0);
}

// Row n holds the loss at F0 + 0.5 * n * p, for steps 0.5 to 5. Squared with p = 2, y = 5 and F0 =
// 1 gives 4.5, 2, 0.5 and 0 in rows 1 to 4, so row 4 wins with step 2.
TEST_F(LossesTest, GridTermsAreTheLossAtEveryStepMultiple) {
  const struct {
    LossKind kind;
    double p, y, f0;
  } cases[] = {
      {kSquared, 2.0, 5.0, 1.0},        {kPoisson, 0.5, 2.0, 0.1},
      {kLogistic, 1.0, 0.0, -0.3},      {kLogistic, -2.0, 1.0, 0.2},
      {kSupportVector, 0.4, 1.0, -0.5}, {kSupportVector, 1.0, 0.0, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.kind)) + " p " + std::to_string(c.p));
    p.reset(new QELAXLossProcess(kChannels));
    p->build(qelaxLossColumns());
    QELAXGeneralLoss& loss = secondStage(c.kind);
    record(c.y, c.f0, c.p);
    ASSERT_TRUE(loss.startLineSearch(p->env));
    // The grid type is set after startLineSearch because that call puts the Newton type in place;
    // beginLineSearch then prepares the search for the type found.
    setLineSearchType(QELAXLossFunction::kGridLineSearch);
    ASSERT_TRUE(loss.beginLineSearch(p->env));
    loss.updateLineSearch(kChannels, p->env);
    double rows[11];
    for (int32_t n = 1; n <= 10; ++n) {
      rows[n] = expectedLoss(c.kind, c.y, (n * 0.5) * c.p + c.f0);
      EXPECT_TRUE(near(loss.getMultiAlpha()[n][1], rows[n])) << n;
      EXPECT_EQ(loss.getMultiAlpha()[n][kChannels], 0.0) << n;
    }
    // Row 1 wins its ties, the higher multiple those among rows 2 to 10.
    int32_t best = 1;
    bool flat = true;
    // Going down with a strict comparison keeps the higher row on a tie, and starting from row 1
    // keeps that row unless another is truly smaller.
    for (int32_t n = 10; n >= 2; --n) {
      if (rows[n] != 0.0) flat = false;
      if (rows[best] > rows[n]) best = n;
    }
    ASSERT_TRUE(loss.endLineSearch(0, p->env));
    EXPECT_EQ(loss.getAlpha(1, 1), flat ? 1.0 : best * 0.5);
    EXPECT_EQ(loss.getAlpha(1, kChannels), 1.0);
    p->release();
  }
}

// Row 2 has a smaller loss than row 1, yet a table that is 0 from row 2 on says nothing about
// which step is best. The search then takes step 1 and not the multiple of a tied row.
TEST_F(LossesTest, SupportVectorGridAddsNothingBeyondTheMargin) {
  QELAXGeneralLoss& loss = secondStage(kSupportVector);
  // y' F_n = 0.25 + 0.5 n: only row 1 lies within the margin.
  record(1.0, 0.25, 1.0);
  ASSERT_TRUE(loss.startLineSearch(p->env));
  setLineSearchType(QELAXLossFunction::kGridLineSearch);
  ASSERT_TRUE(loss.beginLineSearch(p->env));
  loss.updateLineSearch(kChannels, p->env);
  EXPECT_EQ(loss.getMultiAlpha()[1][1], 0.25);
  EXPECT_EQ(loss.getMultiAlpha()[2][1], 0.0);
  for (int32_t n = 3; n <= 10; ++n) EXPECT_EQ(loss.getMultiAlpha()[n][1], 0.0) << n;
  // Rows 2 to 10 all 0: step 1.
  ASSERT_TRUE(loss.endLineSearch(0, p->env));
  EXPECT_EQ(loss.getAlpha(1, 1), 1.0);
}

}  // namespace
