/*
 * Gathers count, sum and summed squared deviation of loss values without keeping the values
 * themselves. Single values enter through addValue and whole sets through merge, and both may be
 * mixed on one record in any order. QELAXModelScores holds one such record per channel and
 * forwards to it after scoreAt has checked the channel number, while its own merge also adds up
 * the parameter counts.
 */
#include "qelax_modelscores.h"

#include <utility>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_DEFINE_MEMBER_KEY(QELAXModelScore, ivPts, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXModelScore, ivFit, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXModelScore, ivVar, 3)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModelScore, ivVar)

QELAX_OBJECT_IMPLEMENT(QELAXModelScores)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXModelScores)

// ---------------------------------------------------------------------------
// QELAXModelScore
// ---------------------------------------------------------------------------

void QELAXModelScore::merge(double nB, double sB, double mB) {
  // A NaN count is not "below 1.0" and is pooled, as the formula gives.
  if (nB < 1.0) return;
  // An empty record takes the other set directly, because the formula below divides by this
  // record's count.
  if (ivPts < 1.0) {
    ivPts = nB;
    ivFit = sB;
    ivVar = mB;
    return;
  }
  // The operation order is fixed so that every process pools to the same
  // bits: var += nA*nB/n * (meanA - meanB)^2, written with f = n*nB/nA and
  // d = pooled mean - mean of B.
  const double nA = ivPts;
  // Example: {1, 3} has count 2, sum 4, deviation 2; {5} has 1, 5, 0. Then n = 3, f = 3 * 1 / 2 =
  // 1.5, s = 9 and d = 3 - 5 = -2, so the deviation becomes 6 + 0 + 2 = 8, the same as for {1, 3,
  // 5} around their mean 3.
  const double n = nA + nB;
  ivPts = n;
  const double f = (n * nB) / nA;
  const double s = sB + ivFit;
  ivFit = s;
  const double d = s / n - sB / nB;
  ivVar = ((d * f) * d + mB) + ivVar;
}

void QELAXModelScore::addValue(double v) {
  // The first value starts the record afresh, which also avoids dividing by a zero count.
  if (ivPts < 1.0) {
    ivPts = 1.0;
    ivFit = v;
    ivVar = 0.0;
    return;
  }
  // The old mean has to be taken before the sum and count change, since the update needs both
  // means. Adding 3 to a record of {1} gives means 1 and 2, and the deviation grows by (3 - 2) *
  // (3 - 1) = 2.
  const double meanOld = ivFit / ivPts;
  ivFit = ivFit + v;
  ivPts = ivPts + 1.0;
  const double meanNew = ivFit / ivPts;
  ivVar = (v - meanNew) * (v - meanOld) + ivVar;
}

void QELAXModelScore::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivPtsKey(), ivPts, QELAX_ENV);
  qelaxWrite(writer, ivFitKey(), ivFit, QELAX_ENV);
  qelaxWrite(writer, ivVarKey(), ivVar, QELAX_ENV);
}

void QELAXModelScore::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivPtsKey(), ivPts, QELAX_ENV);
  qelaxRead(reader, ivFitKey(), ivFit, QELAX_ENV);
  qelaxRead(reader, ivVarKey(), ivVar, QELAX_ENV);
}

// The three members are the whole state, so nothing has to be recomputed after reading.
void QELAXModelScore::postRead(QELAXObjReader&, QELAX_ENV_DECL) { (void)QELAX_ENV; }

// ---------------------------------------------------------------------------
// QELAXModelScores
// ---------------------------------------------------------------------------

QELAXModelScores::QELAXModelScores() : ivNumParameters(0) {}

void QELAXModelScores::copyFromPrimitive(const QELAXModelScores& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  ivNumParameters = other.ivNumParameters;
  for (int32_t c = 0; c < kNumScoreChannels; ++c) ivScores[c] = other.ivScores[c];
}

void QELAXModelScores::transferFromPrimitive(QELAXModelScores& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  ivNumParameters = other.ivNumParameters;
  other.ivNumParameters = 0;
  // The move assignment sets each source record to zero, so together with the cleared parameter
  // count the source ends up empty.
  for (int32_t c = 0; c < kNumScoreChannels; ++c) ivScores[c] = std::move(other.ivScores[c]);
}

void QELAXModelScores::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::read(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXModelScores::postRead(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::postRead(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXModelScores::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  QELAXObject::write(writer, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

// The parameter count and the channel records keep their values through a reset.
void QELAXModelScores::reset(QELAX_ENV_DECL) { QELAXObject::reset(QELAX_ENV); }

const QELAXModelScore& QELAXModelScores::scoreAt(int32_t channel) const {
  QELAX_ASSERT(channel >= 0 && channel < kNumScoreChannels);
  return ivScores[channel];
}

QELAXModelScore& QELAXModelScores::scoreAt(int32_t channel) {
  QELAX_ASSERT(channel >= 0 && channel < kNumScoreChannels);
  return ivScores[channel];
}

void QELAXModelScores::update(int32_t channel, double points, double fit, double var) {
  // Goes through the pooling step, so a set with fewer than 1.0 points leaves the channel as it
  // was.
  scoreAt(channel).merge(points, fit, var);
}

void QELAXModelScores::addValue(int32_t channel, double value) { scoreAt(channel).addValue(value); }

void QELAXModelScores::merge(const QELAXModelScores& other) {
  // Parameter counts first, then the channels in order; reading other's
  // values into locals keeps merging an object into itself well defined.
  const int32_t otherParameters = other.ivNumParameters;
  ivNumParameters += otherParameters;
  for (int32_t c = 0; c < kNumScoreChannels; ++c) {
    const QELAXModelScore theirs = other.ivScores[c];
    // Merging an object into itself doubles count, sum and deviation: a channel holding {1, 3}
    // goes from 2, 4, 2 to 4, 8, 4, as the means are equal and d is 0.
    ivScores[c].merge(theirs);
  }
}
