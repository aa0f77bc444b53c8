// The numeric bin: statistics updates, merging and its stream form.
#include "qelax_numfieldbin.h"

#include "qelax_objio.h"
#include "qelax_objrw.h"

// Keeps one bin's running statistics and turns them into the stored statistics of a finished pass.
// Values and merged partial results change the current set; storeCurrent derives mean and variance
// from it, publishes them and clears the set for the next pass. The current variance is a sum of
// squared deviations, not yet divided by the count, which is what lets two partial sets be pooled
// exactly up to rounding. The interval ends take no part in updates or merging, so the caller must
// have chosen the right bin beforehand.
QELAX_OBJECT_IMPLEMENT(QELAXNumFieldBin)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivLoEnd, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivHiEnd, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivIncLoEnd, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivIncHiEnd, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivCount, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivMean, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivVariance, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivMaxValue, 8)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivMinValue, 9)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivCurrCount, 10)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivCurrSum, 11)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivCurrVariance, 12)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivCurrMaxValue, 13)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldBin, ivCurrMinValue, 14)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXNumFieldBin, ivCurrMinValue)

void QELAXNumFieldBin::setDefaults() {
  // The default interval spans all finite doubles with both ends included, so a bin whose ends are
  // never set excludes no finite value.
  ivLoEnd = -DBL_MAX;
  ivHiEnd = DBL_MAX;
  ivIncLoEnd = 1;
  ivIncHiEnd = 1;
  ivCount = 0;
  ivMean = 0.0;
  ivVariance = 0.0;
  // The extremes start inverted, maximum at the bottom and minimum at the top, so that the first
  // value within the range replaces both without a test for an empty bin.
  ivMaxValue = -DBL_MAX;
  ivMinValue = DBL_MAX;
  resetCurrent();
}

// Clears neither the ends nor the statistics itself; resetAll does that for the statistics and
// setDefaults for the ends as well.
void QELAXNumFieldBin::reset(QELAX_ENV_DECL) { QELAXObject::reset(QELAX_ENV); }

void QELAXNumFieldBin::merge(const QELAXNumFieldBin& other) {
  const int32_t a = other.ivCurrCount;
  const int32_t b = ivCurrCount;
  // An empty partial set adds nothing, and skipping it avoids dividing by its zero count below. If
  // only this side is empty, the other set is taken over as it is, since b would be a divisor too.
  if (a >= 1) {
    if (b < 1) {
      ivCurrCount = other.ivCurrCount;
      ivCurrSum = other.ivCurrSum;
      ivCurrVariance = other.ivCurrVariance;
    } else {
      // Counts are added in 64 bits: two counts near the 32-bit limit must
      // not wrap into a negative count.
      const int64_t n64 = int64_t(a) + int64_t(b);
      // The mean and the variance term use the full total, even where the stored count is capped
      // just below.
      const double n = double(n64);
      const double so = other.ivCurrSum;
      ivCurrCount = n64 > INT32_MAX ? INT32_MAX : int32_t(n64);
      // The sum must be updated before d is computed, because d is the pooled mean minus the other
      // set's mean.
      ivCurrSum = ivCurrSum + so;
      // With this set {1, 3} (sum 4, squared deviations 2) and the other {5}, the pooled mean is 9
      // / 3 = 3 and d = 3 - 5 = -2. The added term is 4 * (3 / 2) * 1 = 6, giving 8, which equals
      // 4 + 0 + 4 for the values 1, 3, 5 around 3.
      const double d = ivCurrSum / n - so / double(a);
      ivCurrVariance = d * ((n / double(b)) * double(a)) * d + other.ivCurrVariance + ivCurrVariance;
    }
  }
  // This needs no count test: an empty set carries the inverted start values, which can never win
  // either comparison.
  if (other.ivCurrMaxValue > ivCurrMaxValue) ivCurrMaxValue = other.ivCurrMaxValue;
  if (other.ivCurrMinValue < ivCurrMinValue) ivCurrMinValue = other.ivCurrMinValue;
}

void QELAXNumFieldBin::resetAll() {
  ivCount = 0;
  ivMean = 0.0;
  ivVariance = 0.0;
  ivMaxValue = -DBL_MAX;
  ivMinValue = DBL_MAX;
  resetCurrent();
}

void QELAXNumFieldBin::storeCurrent() {
  ivMaxValue = ivCurrMaxValue;
  ivMinValue = ivCurrMinValue;
  ivCount = ivCurrCount;
  // Dividing by the count, not by the count less one, gives the population variance: the values 1,
  // 3, 5 store mean 3 and variance 8 / 3.
  if (ivCurrCount >= 1) {
    ivMean = ivCurrSum / double(ivCurrCount);
    ivVariance = ivCurrVariance / double(ivCurrCount);
  } else {
    // An empty bin still gets a mean inside its interval, the midpoint, so [2, 4) stores 3. Its
    // count of 0 and its inverted extremes show that no value was seen.
    ivMean = (ivHiEnd + ivLoEnd) * 0.5;
    ivVariance = 0.0;
  }
  resetCurrent();
}

// Every data member is copied by hand, so a new member needs a line here as well as in
// setDefaults, readPrimitive and writePrimitive.
void QELAXNumFieldBin::copyFromPrimitive(const QELAXNumFieldBin& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  ivLoEnd = other.ivLoEnd;
  ivHiEnd = other.ivHiEnd;
  ivIncLoEnd = other.ivIncLoEnd;
  ivIncHiEnd = other.ivIncHiEnd;
  ivCount = other.ivCount;
  ivMean = other.ivMean;
  ivVariance = other.ivVariance;
  ivMaxValue = other.ivMaxValue;
  ivMinValue = other.ivMinValue;
  ivCurrCount = other.ivCurrCount;
  ivCurrSum = other.ivCurrSum;
  ivCurrVariance = other.ivCurrVariance;
  ivCurrMaxValue = other.ivCurrMaxValue;
  ivCurrMinValue = other.ivCurrMinValue;
}

void QELAXNumFieldBin::transferFromPrimitive(QELAXNumFieldBin& other, QELAX_ENV_DECL) {
  // Without this test a transfer onto itself would go on to wipe the bin, since the copy returns
  // early but the reset below would still run.
  if (&other == this) return;
  copyFromPrimitive(other, QELAX_ENV);
  other.setDefaults();
}

// Both sets travel, so a partial result carries its running statistics to the process that merges
// it. Keep the order and keys in step with writePrimitive.
void QELAXNumFieldBin::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivLoEndKey(), ivLoEnd, QELAX_ENV);
  qelaxRead(reader, ivHiEndKey(), ivHiEnd, QELAX_ENV);
  qelaxRead(reader, ivIncLoEndKey(), ivIncLoEnd, QELAX_ENV);
  qelaxRead(reader, ivIncHiEndKey(), ivIncHiEnd, QELAX_ENV);
  qelaxRead(reader, ivCountKey(), ivCount, QELAX_ENV);
  qelaxRead(reader, ivMeanKey(), ivMean, QELAX_ENV);
  qelaxRead(reader, ivVarianceKey(), ivVariance, QELAX_ENV);
  qelaxRead(reader, ivMaxValueKey(), ivMaxValue, QELAX_ENV);
  qelaxRead(reader, ivMinValueKey(), ivMinValue, QELAX_ENV);
  qelaxRead(reader, ivCurrCountKey(), ivCurrCount, QELAX_ENV);
  qelaxRead(reader, ivCurrSumKey(), ivCurrSum, QELAX_ENV);
  qelaxRead(reader, ivCurrVarianceKey(), ivCurrVariance, QELAX_ENV);
  qelaxRead(reader, ivCurrMaxValueKey(), ivCurrMaxValue, QELAX_ENV);
  qelaxRead(reader, ivCurrMinValueKey(), ivCurrMinValue, QELAX_ENV);
}

void QELAXNumFieldBin::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
}

void QELAXNumFieldBin::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivLoEndKey(), ivLoEnd, QELAX_ENV);
  qelaxWrite(writer, ivHiEndKey(), ivHiEnd, QELAX_ENV);
  qelaxWrite(writer, ivIncLoEndKey(), ivIncLoEnd, QELAX_ENV);
  qelaxWrite(writer, ivIncHiEndKey(), ivIncHiEnd, QELAX_ENV);
  qelaxWrite(writer, ivCountKey(), ivCount, QELAX_ENV);
  qelaxWrite(writer, ivMeanKey(), ivMean, QELAX_ENV);
  qelaxWrite(writer, ivVarianceKey(), ivVariance, QELAX_ENV);
  qelaxWrite(writer, ivMaxValueKey(), ivMaxValue, QELAX_ENV);
  qelaxWrite(writer, ivMinValueKey(), ivMinValue, QELAX_ENV);
  qelaxWrite(writer, ivCurrCountKey(), ivCurrCount, QELAX_ENV);
  qelaxWrite(writer, ivCurrSumKey(), ivCurrSum, QELAX_ENV);
  qelaxWrite(writer, ivCurrVarianceKey(), ivCurrVariance, QELAX_ENV);
  qelaxWrite(writer, ivCurrMaxValueKey(), ivCurrMaxValue, QELAX_ENV);
  qelaxWrite(writer, ivCurrMinValueKey(), ivCurrMinValue, QELAX_ENV);
}
