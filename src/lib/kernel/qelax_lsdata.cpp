// The least-squares statistics: record updates, pooling, the residual and
// score computations, and the stream form with its consistency check.
#include "qelax_lsdata.h"

#include <cmath>

#include "qelax_env.h"
#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_vectorkernels.h"

// Condenses weighted records into counts, weight sums, means and a packed co-moment matrix, from
// which residual sums, variances and scores of linear models are computed without going back to
// the records. An object is first sized and bound by initialize, then fed record by record with
// update or pooled with mergeLSData. Both of these write their mean differences into one scratch
// vector shared through the environment and then apply them as a rank-one update of the matrix.
// The scoring methods are const and do not touch that vector. The binding is not part of the
// stream form, so it is made anew after reading.
QELAX_OBJECT_IMPLEMENT(QELAXLSEnvGlobalVector)
QELAX_DEFINE_MEMBER_KEY(QELAXLSEnvGlobalVector, ivDeltaVector, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLSEnvGlobalVector, ivDeltaVector)

QELAX_OBJECT_IMPLEMENT(QELAXLSData)
QELAX_DEFINE_MEMBER_KEY(QELAXLSData, ivNumDataPoints, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLSData, ivSumCaseWeights, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXLSData, ivSumCaseWeights2, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXLSData, ivSumCaseXInvVarWeights, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXLSData, ivSumCaseXLogInvVarWeights, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXLSData, ivDataMean, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXLSData, ivDataCov, 7)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLSData, ivDataCov)

const QELAXObjectSymbol QELAXLSData::cvLSEnvGlobVec("QELAXLSDATA::cvLSEnvGlobVec");
const double QELAXLSData::cvPi = 4.0 * std::atan(1.0);

namespace {
// The packed storage flag of the kernels: upper triangle.
const char kUpper[] = "u";
}  // namespace

// ---------------------------------------------------------------------------
// QELAXLSEnvGlobalVector
// ---------------------------------------------------------------------------

void QELAXLSEnvGlobalVector::reset(QELAX_ENV_DECL) {
  ivDeltaVector.deleteMemory(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXLSEnvGlobalVector::copyFromPrimitive(const QELAXLSEnvGlobalVector& other,
                                               QELAX_ENV_DECL) {
  ivDeltaVector.copyFrom(other.ivDeltaVector, QELAX_ENV);
}

void QELAXLSEnvGlobalVector::transferFromPrimitive(QELAXLSEnvGlobalVector& other,
                                                   QELAX_ENV_DECL) {
  ivDeltaVector.transferFrom(other.ivDeltaVector, QELAX_ENV);
}

void QELAXLSEnvGlobalVector::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivDeltaVectorKey(), ivDeltaVector, QELAX_ENV);
}

void QELAXLSEnvGlobalVector::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivDeltaVectorKey(), ivDeltaVector, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXLSData: life cycle
// ---------------------------------------------------------------------------

QELAXLSData::QELAXLSData()
    : ivNumDataPoints(0.0),
      ivSumCaseWeights(0.0),
      ivSumCaseWeights2(0.0),
      ivSumCaseXInvVarWeights(0.0),
      ivSumCaseXLogInvVarWeights(0.0),
      ivEnvGlobalVectorPtr(nullptr) {}

void QELAXLSData::reset(QELAX_ENV_DECL) {
  // The field count is the size of the mean, so it drops to 0 here; initialize must run before the
  // object can take records with fields again.
  ivDataMean.deleteMemory(QELAX_ENV);
  ivDataCov.deleteMemory(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXLSData::createLSEnvGlobalVector(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXLSEnvGlobalVector, out, QELAX_ENV);
}

QELAXObjPtr<QELAXLSData> QELAXLSData::createLSData(bool flagA, bool flagB, bool flagC,
                                                   QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXLSData> result;
  if (!flagA && flagB && flagC) QELAX_NEW_OBJECT(QELAXLSData, result, QELAX_ENV);
  return result;
}

void QELAXLSData::bindEnvGlobalVector(int32_t n, QELAX_ENV_DECL) {
  QELAXObject* object = getClassAuxObject(cvLSEnvGlobVec, &createLSEnvGlobalVector, QELAX_ENV);
  // The cast relies on the object under this class key having been made by
  // createLSEnvGlobalVector.
  ivEnvGlobalVectorPtr = static_cast<QELAXLSEnvGlobalVector*>(object);
  // The vector only grows, so objects with more fields that are already bound keep enough room.
  // They hold a pointer to the vector object and fetch its array at each use, so resizing leaves
  // their binding valid.
  if (n >= 0) ivEnvGlobalVectorPtr->ensureSize(n, QELAX_ENV);
}

void QELAXLSData::initialize(int32_t n, QELAX_ENV_DECL) {
  // Computed in 64 bits so that the limit can be tested before narrowing to int32_t: n = 65535
  // needs 2147450880 cells and fits, n = 65536 needs 2147516416 and does not.
  const int64_t cells = packedCells(n);
  if (n >= 0) {
    // The co-moment matrix must fit a framework array.
    QELAX_ASSERT_CAUSE(packedCells(n) <= INT32_MAX,
                       "too many fields for the packed co-moment matrix of least-squares data");
    ivDataMean.setSize(n, QELAX_ENV);
    ivDataCov.setSize(int32_t(cells), QELAX_ENV);
  }
  // Binding must come before the clearing below, which writes the first n cells of the shared
  // vector.
  bindEnvGlobalVector(n, QELAX_ENV);
  ivNumDataPoints = 0.0;
  ivSumCaseWeights = 0.0;
  ivSumCaseWeights2 = 0.0;
  ivSumCaseXInvVarWeights = 0.0;
  ivSumCaseXLogInvVarWeights = 0.0;
  if (n > 0) {
    fillValue(ivDataMean, 0.0);
    fillValue(ivDataCov, 0.0);
    QELAXArray<double>& delta = ivEnvGlobalVectorPtr->getDeltaVector();
    for (int32_t i = 1; i <= n; ++i) delta[i] = 0.0;
  }
}

// ---------------------------------------------------------------------------
// Accumulation
// ---------------------------------------------------------------------------

void QELAXLSData::update(const QELAXArray<double>& values, double w, double v) {
  // N is raised before the weight test, so it includes records that add nothing to the sums; the
  // variance floor and the score variance use this N.
  ivNumDataPoints += 1.0;
  if (w <= 0.0 || v <= 0.0) return;
  const double wv = w * v;
  // The weight before this record is kept because both the mean update and the matrix factor h
  // need the old and the new total.
  const double wOld = ivSumCaseXInvVarWeights;
  ivSumCaseWeights += w;
  ivSumCaseWeights2 += w * w;
  const double wNew = wOld + wv;
  ivSumCaseXInvVarWeights = wNew;
  // ln 1 is 0, so the logarithm is skipped for the unit weight.
  if (v != 1.0) ivSumCaseXLogInvVarWeights += w * std::log(v);
  double f = 0.0;
  double g = 0.0;
  // The product w v can underflow to 0 even though both factors are positive; the test then avoids
  // dividing by a zero total.
  if (wNew > 0.0) {
    f = wOld / wNew;
    g = wv / wNew;
  }
  const int32_t n = ivDataMean.getSize();
  double* mean = ivDataMean.getFirstElement();
  double* delta = n > 0 ? ivEnvGlobalVectorPtr->getDeltaVector().getFirstElement() : nullptr;
  const double* x = values.getFirstElement();
  for (int32_t i = 0; i < n; ++i) {
    mean[i] = g * x[i] + f * mean[i];
    // The deviation is taken from the mean just updated, which is what the factor h below expects;
    // swapping the two statements would give wrong co-moments.
    delta[i] = x[i] - mean[i];
  }
  // x - m_old = (W_new / W_old) (x - m_new): scaling the new deviations by
  // w v W_new / W_old adds w v (x - m_old)(x - m_new)^T.
  const double h = wOld > 0.0 ? wv * wNew / wOld : 0.0;
  packedRank1Update(kUpper, n, h, delta, 1, ivDataCov.getFirstElement());
}

void QELAXLSData::mergeLSData(const QELAXLSData& source, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // The loops below take their length from this object and read the source's arrays to the same
  // length, so the counts must agree.
  QELAX_ASSERT(getNumFields() == source.getNumFields());
  QELAX_ASSERT(this != &source);
  const double w1 = ivSumCaseXInvVarWeights;
  const double w2 = source.ivSumCaseXInvVarWeights;
  // a is this object's share of the pooled weight. When it has no weight, a is 0 and the source's
  // means are taken over unchanged.
  const double a = (w1 + w2) > 0.0 ? w1 / (w1 + w2) : 0.0;
  const int32_t n = getNumFields();
  double* mean = ivDataMean.getFirstElement();
  const double* mean2 = source.ivDataMean.getFirstElement();
  double* delta = n > 0 ? ivEnvGlobalVectorPtr->getDeltaVector().getFirstElement() : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    mean[i] = (1.0 - a) * mean2[i] + a * mean[i];
    delta[i] = mean[i] - mean2[i];
  }
  axpy(ivDataCov.getSize(), 1.0, source.ivDataCov.getFirstElement(), 1,
       ivDataCov.getFirstElement(), 1);
  // delta = a (m1 - m2); the correction W1 W2 / (W1 + W2) (m1 - m2)(m1 - m2)^T.
  const double d = w1 > 0.0 ? (w1 + w2) * w2 / w1 : 0.0;
  packedRank1Update(kUpper, n, d, delta, 1, ivDataCov.getFirstElement());
  ivNumDataPoints += source.ivNumDataPoints;
  ivSumCaseWeights += source.ivSumCaseWeights;
  ivSumCaseWeights2 += source.ivSumCaseWeights2;
  ivSumCaseXInvVarWeights += source.ivSumCaseXInvVarWeights;
  ivSumCaseXLogInvVarWeights += source.ivSumCaseXLogInvVarWeights;
}

// ---------------------------------------------------------------------------
// Residuals and scores
// ---------------------------------------------------------------------------

double QELAXLSData::computeResidSSQ(const QELAXArray<double>& refMeans,
                                    const QELAXArray<int32_t>& fieldList,
                                    const QELAXArray<double>& coefficients, int32_t k) const {
  // Expands the squared residual into b'Cb - 2 b'c + C(n, n) around this object's own means, then
  // adds the shift to the reference means. n is the target field.
  const int32_t n = getNumFields();
  double q = 0.0;
  for (int32_t p = 1; p <= k; ++p) {
    const int32_t fp = fieldList[p];
    for (int32_t r = 1; r <= k; ++r) {
      const int32_t fr = fieldList[r];
      // The double loop visits (p, r) and (r, p), so each off-diagonal co-moment counts twice, as
      // the quadratic form requires.
      q += coefficients[fp] * getCovariance(fp, fr) * coefficients[fr];
    }
  }
  double cross = 0.0;
  for (int32_t p = 1; p <= k; ++p) {
    const int32_t fp = fieldList[p];
    cross += 2.0 * coefficients[fp] * getCovariance(fp, n);
  }
  q = q - cross;
  // c becomes the mean residual of these records. It is 0 when refMeans are this object's own
  // means; on held-out data it generally is not, and W c^2 adds that offset to the sum. With k = 0
  // the result is C(n, n) + W (mean[n] - refMeans[n])^2.
  double c = ivDataMean[n] - refMeans[n];
  for (int32_t p = 1; p <= k; ++p) {
    const int32_t fp = fieldList[p];
    c += (refMeans[fp] - ivDataMean[fp]) * coefficients[fp];
  }
  return q + getCovariance(n, n) + c * ivSumCaseXInvVarWeights * c;
}

double QELAXLSData::estimateVariance(double residSSQ, double minResidSSQ,
                                     double floorFactor) const {
  const double w = ivSumCaseXInvVarWeights;
  double s = residSSQ > minResidSSQ ? residSSQ : minResidSSQ;
  double t = floorFactor / (ivNumDataPoints + 1.0);
  // Scaling the floor by W cancels the division at the end, so the variance itself is at least
  // floorFactor / (N + 1). Example: residSSQ = minResidSSQ = 0, floorFactor = 0.1, N = 9 and W = 5
  // give t = 0.05 and a variance of 0.01.
  if (w > 0.0) t *= w;
  if (t > s) s = t;
  return w > 0.0 ? s / w : s;
}

double QELAXLSData::computeScore(double residSSQ, double variance) const {
  // variance must be positive, as it is both divided by and passed to the logarithm. L is
  // subtracted because a record with inverse-variance weight v has variance variance / v. Lower
  // scores mean a better fit.
  return 0.5 * (ivSumCaseWeights * std::log(2.0 * cvPi * variance) - ivSumCaseXLogInvVarWeights +
                residSSQ / variance);
}

double QELAXLSData::computeScoreVariance(double residSSQ, double variance, double minResidSSQ,
                                         double floorFactor) const {
  const double e = estimateVariance(residSSQ, minResidSSQ, floorFactor);
  // The ratio is 1 when variance is this object's own estimate for the same arguments; it grows
  // when a model's variance is too small for these records. With N = 4, Sw2 = 4 and a ratio of 2
  // the result is 32.
  const double ratio = e / variance;
  return 0.5 * ivNumDataPoints * ivSumCaseWeights2 * (ratio * ratio);
}

double QELAXLSData::getSumSquaresTolerance(int32_t j) const {
  const double mu = ivDataMean[j];
  const double cjj = getCovariance(j, j);
  // Rounding can leave a diagonal cell slightly negative; it then counts as 0 so that it cannot
  // lower the tolerance.
  const double c = cjj > 0.0 ? cjj : 0.0;
  const double eps = relativePrecision;
  // The mean term keeps the tolerance above 0 for a constant field with a nonzero mean: C = 0, mu
  // = 1000 and W = 100 give about 2.8e-6.
  return (2.0 * mu * mu * ivSumCaseXInvVarWeights + c) * (eps * eps) + eps * c;
}

// ---------------------------------------------------------------------------
// Copy, transfer, stream form
// ---------------------------------------------------------------------------

void QELAXLSData::copyFromPrimitive(const QELAXLSData& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivNumDataPoints = other.ivNumDataPoints;
  ivSumCaseWeights = other.ivSumCaseWeights;
  ivSumCaseWeights2 = other.ivSumCaseWeights2;
  ivSumCaseXInvVarWeights = other.ivSumCaseXInvVarWeights;
  ivSumCaseXLogInvVarWeights = other.ivSumCaseXLogInvVarWeights;
  ivDataMean.copyFrom(other.ivDataMean, QELAX_ENV);
  ivDataCov.copyFrom(other.ivDataCov, QELAX_ENV);
  // Only the pointer is copied, so both objects then share the same scratch vector.
  ivEnvGlobalVectorPtr = other.ivEnvGlobalVectorPtr;
}

void QELAXLSData::transferFromPrimitive(QELAXLSData& other, QELAX_ENV_DECL) {
  // Without this test a self-transfer would clear its own sums and binding below.
  if (&other == this) return;
  ivNumDataPoints = other.ivNumDataPoints;
  ivSumCaseWeights = other.ivSumCaseWeights;
  ivSumCaseWeights2 = other.ivSumCaseWeights2;
  ivSumCaseXInvVarWeights = other.ivSumCaseXInvVarWeights;
  ivSumCaseXLogInvVarWeights = other.ivSumCaseXLogInvVarWeights;
  ivDataMean.transferFrom(other.ivDataMean, QELAX_ENV);
  ivDataCov.transferFrom(other.ivDataCov, QELAX_ENV);
  ivEnvGlobalVectorPtr = other.ivEnvGlobalVectorPtr;
  other.ivNumDataPoints = 0.0;
  other.ivSumCaseWeights = 0.0;
  other.ivSumCaseWeights2 = 0.0;
  other.ivSumCaseXInvVarWeights = 0.0;
  other.ivSumCaseXLogInvVarWeights = 0.0;
  // The emptied source is unbound and must be initialized again before it can take records with
  // fields.
  other.ivEnvGlobalVectorPtr = nullptr;
}

void QELAXLSData::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivNumDataPointsKey(), ivNumDataPoints, QELAX_ENV);
  qelaxRead(reader, ivSumCaseWeightsKey(), ivSumCaseWeights, QELAX_ENV);
  qelaxRead(reader, ivSumCaseWeights2Key(), ivSumCaseWeights2, QELAX_ENV);
  qelaxRead(reader, ivSumCaseXInvVarWeightsKey(), ivSumCaseXInvVarWeights, QELAX_ENV);
  qelaxRead(reader, ivSumCaseXLogInvVarWeightsKey(), ivSumCaseXLogInvVarWeights, QELAX_ENV);
  qelaxRead(reader, ivDataMeanKey(), ivDataMean, QELAX_ENV);
  qelaxRead(reader, ivDataCovKey(), ivDataCov, QELAX_ENV);
}

void QELAXLSData::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  // Pooling walks n (n + 1) / 2 co-moment cells for the n fields of the
  // mean: statistics from a stream must hold exactly that many.
  QELAX_ASSERT_CAUSE(int64_t(ivDataCov.getSize()) == packedCells(getNumFields()),
                     "least-squares data read from a stream: the co-moment matrix does not "
                     "hold n(n+1)/2 cells for the n fields of the mean");
  // The pointer is not in the stream, and the reading environment's vector may still be too small,
  // so binding here also raises its size to the field count just read.
  bindEnvGlobalVector(getNumFields(), QELAX_ENV);
}

void QELAXLSData::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivNumDataPointsKey(), ivNumDataPoints, QELAX_ENV);
  qelaxWrite(writer, ivSumCaseWeightsKey(), ivSumCaseWeights, QELAX_ENV);
  qelaxWrite(writer, ivSumCaseWeights2Key(), ivSumCaseWeights2, QELAX_ENV);
  qelaxWrite(writer, ivSumCaseXInvVarWeightsKey(), ivSumCaseXInvVarWeights, QELAX_ENV);
  qelaxWrite(writer, ivSumCaseXLogInvVarWeightsKey(), ivSumCaseXLogInvVarWeights, QELAX_ENV);
  qelaxWrite(writer, ivDataMeanKey(), ivDataMean, QELAX_ENV);
  qelaxWrite(writer, ivDataCovKey(), ivDataCov, QELAX_ENV);
}
