// The four concrete losses: their scalar functions and the shared
// per-record bodies of the general loss built from them.
#include "qelax_losses.h"

#include <cmath>

#include "qelax_error.h"
#include "qelax_field.h"

// Turns four pairs of loss formulas and derivatives into the per-record work of gradient boosting.
// Each loss supplies a stateless struct of scalar functions, and three template bodies of the
// general loss take that struct as a parameter, so the loops over targets and channels exist once.
// The residual bodies write what the next stage is to fit; the line-search body adds a record's
// contribution to per-channel sums held in the general loss. An empty array of previous
// predictions marks the first stage, which has residuals but cannot run a line search.
QELAX_OBJECT_IMPLEMENT(QELAXLogisticLoss)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXLogisticLoss)
QELAX_OBJECT_IMPLEMENT(QELAXPoissonLoss)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXPoissonLoss)
QELAX_OBJECT_IMPLEMENT(QELAXSimpleSquaredLoss)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXSimpleSquaredLoss)
QELAX_OBJECT_IMPLEMENT(QELAXSupportVectorLoss)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXSupportVectorLoss)

namespace {

// The label of the logistic and support-vector losses.
inline double label(double y) { return y == 0.0 ? -1.0 : y; }

// All three functions map the label first, so y = 0 acts as -1. With y = 0 and f = 0, e is 1,
// which gives a loss of log 2 (about 0.693), a negative gradient of -1 and a second derivative of
// 1.
struct LogisticTerms {
  static double lossValue(double y, double f) {
    const double yl = label(y);
    return std::log(std::exp(-2.0 * yl * f) + 1.0);
  }
  static double negativeGradient(double y, double f) {
    const double yl = label(y);
    const double e = std::exp(-2.0 * yl * f);
    return 2.0 * yl * e / (1.0 + e);
  }
  static double hessian(double y, double f) {
    const double yl = label(y);
    const double e = std::exp(-2.0 * yl * f);
    return 4.0 * yl * yl * e / ((1.0 + e) * (1.0 + e));
  }
};

// The prediction is on the log scale: the gradient vanishes where exp(f) equals y, and the loss
// leaves out the term that depends on y alone.
struct PoissonTerms {
  static double lossValue(double y, double f) { return std::exp(f) - y * f; }
  static double negativeGradient(double y, double f) { return y - std::exp(f); }
  static double hessian(double y, double f) {
    (void)y;
    return std::exp(f);
  }
};

struct SimpleSquaredTerms {
  static double lossValue(double y, double f) {
    const double d = y - f;
    return 0.5 * d * d;
  }
  static double negativeGradient(double y, double f) { return y - f; }
  static double hessian(double y, double f) {
    (void)y;
    (void)f;
    return 1.0;
  }
};

// A margin y' F that meets NaN fails the test and falls on the flat side.
struct SupportVectorTerms {
  static double lossValue(double y, double f) {
    const double m = label(y) * f;
    // A margin of exactly 1 gives loss 0 here but still counts as inside the margin for
    // negativeGradient, which then returns the label.
    return m <= 1.0 ? 1.0 - m : 0.0;
  }
  static double negativeGradient(double y, double f) {
    const double yl = label(y);
    return yl * f <= 1.0 ? yl : 0.0;
  }
  static double hessian(double y, double f) {
    (void)y;
    (void)f;
    // The hinge is piecewise linear, so its true curvature is 0; the constant 1 makes the Newton
    // denominator a plain sum of p * p.
    return 1.0;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The shared bodies
// ---------------------------------------------------------------------------

template <class L>
void QELAXGeneralLoss::computeResidualsWith(QELAX_ENV_DECL) {
  resetResidualOutputs(QELAX_ENV);
  const int32_t numTargets = ivResiduals.getSize();
  const int32_t numChannels = ivNumChannels;
  const bool firstStage = ivPreviousPredictedValues.getSize() == 0;
  for (int32_t i = 1; i <= numTargets; ++i) {
    const QELAXField* y = ivTargets[i];
    QELAXField* r = ivResiduals[i];
    if (y->isMissing()) {
      // The flag covers the whole field, so no channel of this target is computed.
      r->setMissing(true);
      continue;
    }
    if (firstStage) {
      for (int32_t j = numChannels; j >= 1; --j) r->setChannelValue(j, y->getValue(j));
    } else {
      const QELAXField* f0 = ivPreviousPredictedValues[i];
      for (int32_t j = numChannels; j >= 1; --j) {
        r->setChannelValue(j, L::negativeGradient(y->getValue(j), f0->getValue(j)));
      }
    }
  }
}

// Same rule as computeResidualsWith for a single channel, but without the call to
// resetResidualOutputs; a missing target still flags the whole residual field.
template <class L>
void QELAXGeneralLoss::computeResidualWith(int32_t channel, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const int32_t numTargets = ivResiduals.getSize();
  const bool firstStage = ivPreviousPredictedValues.getSize() == 0;
  for (int32_t i = 1; i <= numTargets; ++i) {
    const QELAXField* y = ivTargets[i];
    QELAXField* r = ivResiduals[i];
    if (y->isMissing()) {
      r->setMissing(true);
      continue;
    }
    const double target = y->getValue(channel);
    r->setChannelValue(
        channel,
        firstStage ? target
                   : L::negativeGradient(target, ivPreviousPredictedValues[i]->getValue(channel)));
  }
}

template <class L>
void QELAXGeneralLoss::updateLineSearchWith(int32_t recordChannel, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const bool newton = ivLineSearchType == kNewtonLineSearch;
  // Any other search type leaves before the checks, so it needs neither sums nor bound
  // predictions.
  if (!newton && ivLineSearchType != kGridLineSearch) return;
  checkLineSearchSums();
  checkPredictionBindings(false);
  const int32_t numTargets = ivResiduals.getSize();
  QELAX_ASSERT_CAUSE(ivPreviousPredictedValues.getSize() == numTargets,
                     "A line search needs the previous stage's predictions");
  const int32_t numChannels = ivNumChannels;
  const int32_t rows = ivMultiAlpha.getSize();
  for (int32_t i = 1; i <= numTargets; ++i) {
    const QELAXField* target = ivTargets[i];
    const QELAXField* previous = ivPreviousPredictedValues[i];
    const QELAXField* residual = residualPrediction(i);
    for (int32_t j = numChannels; j >= 1; --j) {
      if (!channelTakesRecord(j, recordChannel)) continue;
      const double y = target->getValue(j);
      const double f0 = previous->getValue(j);
      const double p = residual->getValue(j);
      if (newton) {
        // The sums are indexed by channel, not target, so all targets share one step. Squared loss
        // with y = 5, f0 = 2, p = 1.5 and alpha 1 gives f = 3.5 and adds 2.25 to both sums; their
        // ratio 1 is the missing step, as alpha 2 reaches 5.
        const double f = p * ivAlphaVector[j] + f0;
        ivNegGradVector[j] += p * L::negativeGradient(y, f);
        ivHessianVector[j] += p * p * L::hessian(y, f);
      } else {
        for (int32_t n = rows; n >= 1; --n) {
          // Row n stands for the trial step n * ivMultiAlphaStepSize, so with 0.5 row 3 tries 1.5;
          // a step of 0 has no row.
          const double f = (n * ivMultiAlphaStepSize) * p + f0;
          ivMultiAlpha[n][j] += L::lossValue(y, f);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The four classes
// ---------------------------------------------------------------------------

#define QELAX_CONCRETE_LOSS_IMPLEMENT_(Self, Terms)                                       \
  void Self::updateLineSearch(int32_t recordChannel, QELAX_ENV_DECL) {                    \
    updateLineSearchWith<Terms>(recordChannel, QELAX_ENV);                                \
  }                                                                                       \
  void Self::computeResiduals(QELAX_ENV_DECL) { computeResidualsWith<Terms>(QELAX_ENV); } \
  void Self::computeResidual(int32_t channel, QELAX_ENV_DECL) {                           \
    computeResidualWith<Terms>(channel, QELAX_ENV);                                       \
  }

// Each line instantiates the three bodies for one struct, so the scalar functions are bound at
// compile time and only the outer call is virtual.
QELAX_CONCRETE_LOSS_IMPLEMENT_(QELAXLogisticLoss, LogisticTerms)
QELAX_CONCRETE_LOSS_IMPLEMENT_(QELAXPoissonLoss, PoissonTerms)
QELAX_CONCRETE_LOSS_IMPLEMENT_(QELAXSimpleSquaredLoss, SimpleSquaredTerms)
QELAX_CONCRETE_LOSS_IMPLEMENT_(QELAXSupportVectorLoss, SupportVectorTerms)

#undef QELAX_CONCRETE_LOSS_IMPLEMENT_
