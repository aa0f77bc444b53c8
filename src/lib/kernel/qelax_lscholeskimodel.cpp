// The Cholesky least-squares model: compact coefficients, prediction,
// look-ups and the stream form with its consistency check.
#include "qelax_lscholeskimodel.h"

#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

// Keeps a fitted linear model as two parallel arrays, field index and coefficient, in selection
// order, and evaluates it together with an intercept. setCoefficients fills the arrays from
// field-indexed fit results; prediction and look-ups then walk them by position. The rank comes
// from the base and must equal the size of both arrays, which is checked again after a model is
// read from a stream.
QELAX_OBJECT_IMPLEMENT(QELAXLSCholeskiModel)
QELAX_DEFINE_MEMBER_KEY(QELAXLSCholeskiModel, ivCmprPerm, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLSCholeskiModel, ivCmprCoeffts, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLSCholeskiModel, ivCmprCoeffts)

void QELAXLSCholeskiModel::reset(QELAX_ENV_DECL) {
  ivCmprPerm.deleteMemory(QELAX_ENV);
  ivCmprCoeffts.deleteMemory(QELAX_ENV);
  QELAXLSModel::reset(QELAX_ENV);
}

void QELAXLSCholeskiModel::setCoefficients(double intercept, const QELAXArray<double>& coef,
                                           const QELAXArray<int32_t>& perm, QELAX_ENV_DECL) {
  const int32_t numFields = perm.getSize();
  // The rank must be set before this call, because it alone decides how many cells are kept.
  // Staying below n also keeps perm[j] within bounds for each j up to the rank.
  QELAX_ASSERT(getModelRank() >= 0 && getModelRank() < numFields);
  const int32_t r = getModelRank();
  ivCmprPerm.setSize(r, QELAX_ENV);
  ivCmprCoeffts.setSize(r, QELAX_ENV);
  ivIntercept = intercept;
  for (int32_t j = 1; j <= r; ++j) {
    ivCmprPerm[j] = perm[j];
    // coef is addressed by field, the compact array by position: with rank 2 and perm = 3, 1, 2, 4
    // the cells receive coef[3] and coef[1].
    ivCmprCoeffts[j] = coef[perm[j]];
  }
}

void QELAXLSCholeskiModel::renumberFields(const QELAXArray<int32_t>& newPosition) {
  const int32_t k = ivCmprPerm.getSize();
  for (int32_t j = 1; j <= k; ++j) {
    const int32_t field = ivCmprPerm[j];
    // An index that is out of range or mapped to 0 stays as it is. Each cell is translated once
    // from its old value, so moves do not chain: with newPosition = 1, 0, 2 field 3 becomes 2 and
    // is not looked up again.
    if (field >= 1 && field <= newPosition.getSize() && newPosition[field] > 0) {
      ivCmprPerm[j] = newPosition[field];
    }
  }
}

double QELAXLSCholeskiModel::predict(const QELAXArray<double>& values) const {
  double sum = ivIntercept;
  const int32_t k = ivCmprPerm.getSize();
  // At rank 0 the loop does not run and the prediction is the intercept.
  for (int32_t j = 1; j <= k; ++j) sum += values[ivCmprPerm[j]] * ivCmprCoeffts[j];
  return sum;
}

double QELAXLSCholeskiModel::getCoefficientOfField(int32_t field) const {
  const int32_t k = ivCmprPerm.getSize();
  for (int32_t j = 1; j <= k; ++j) {
    if (ivCmprPerm[j] == field) return ivCmprCoeffts[j];
  }
  // An unselected field adds nothing to the prediction, hence 0; containsField tells it apart from
  // a selected field whose coefficient is 0.
  return 0.0;
}

bool QELAXLSCholeskiModel::containsField(int32_t field) const {
  const int32_t k = ivCmprPerm.getSize();
  for (int32_t j = 1; j <= k; ++j) {
    if (ivCmprPerm[j] == field) return true;
  }
  return false;
}

void QELAXLSCholeskiModel::copyFromPrimitive(const QELAXLSCholeskiModel& other,
                                             QELAX_ENV_DECL) {
  if (&other == this) return;
  ivCmprPerm.copyFrom(other.ivCmprPerm, QELAX_ENV);
  ivCmprCoeffts.copyFrom(other.ivCmprCoeffts, QELAX_ENV);
}

void QELAXLSCholeskiModel::transferFromPrimitive(QELAXLSCholeskiModel& other, QELAX_ENV_DECL) {
  ivCmprPerm.transferFrom(other.ivCmprPerm, QELAX_ENV);
  ivCmprCoeffts.transferFrom(other.ivCmprCoeffts, QELAX_ENV);
}

void QELAXLSCholeskiModel::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivCmprPermKey(), ivCmprPerm, QELAX_ENV);
  qelaxRead(reader, ivCmprCoefftsKey(), ivCmprCoeffts, QELAX_ENV);
}

void QELAXLSCholeskiModel::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  // Users index both arrays by position up to the rank and values by the
  // stored field index: a model from a stream must be consistent.
  QELAX_ASSERT_CAUSE(getModelRank() >= 0 && ivCmprPerm.getSize() == getModelRank() &&
                         ivCmprCoeffts.getSize() == getModelRank(),
                     "least-squares model read from a stream: its field and coefficient arrays "
                     "do not both hold as many cells as its rank");
  const int32_t k = ivCmprPerm.getSize();
  for (int32_t j = 1; j <= k; ++j) {
    QELAX_ASSERT_CAUSE(ivCmprPerm[j] >= 1,
                       "least-squares model read from a stream: a field index below 1");
  }
}

void QELAXLSCholeskiModel::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivCmprPermKey(), ivCmprPerm, QELAX_ENV);
  qelaxWrite(writer, ivCmprCoefftsKey(), ivCmprCoeffts, QELAX_ENV);
}
