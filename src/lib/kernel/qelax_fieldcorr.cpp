// Field correlations: the name table, the packed triangle, its conversion
// from a covariance and its stream form.
#include "qelax_fieldcorr.h"

#include <cmath>

#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXFieldCorrelations)
QELAX_DEFINE_MEMBER_KEY(QELAXFieldCorrelations, ivFieldNameTable, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXFieldCorrelations, ivCorrelationVec, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXFieldCorrelations, ivCorrelationVec)

namespace {

// The largest n whose triangle n(n+1)/2 still counts in 32 bits.
constexpr int32_t kMaxFields = 65535;

}  // namespace

QELAXFieldCorrelations::~QELAXFieldCorrelations() {
  QELAXEnv* env = nullptr;
  // An array that never got memory has nothing to free, so the capacity is tested first.
  if (ivCorrelationVec.getCapacity() != 0) ivCorrelationVec.deleteMemory(env);
  ivFieldNameTable.reset(env);
}

void QELAXFieldCorrelations::reset(QELAX_ENV_DECL) {
  clear(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXFieldCorrelations::clear(QELAX_ENV_DECL) {
  ivFieldNameTable.reset(QELAX_ENV);
  ivCorrelationVec.reset(QELAX_ENV);
}

// Returns the field's index, the existing one if the name is already in the table. The cells do
// not grow with it: resetCorrelations or setFromCovariance must run after the last field is added.
int32_t QELAXFieldCorrelations::addField(const QELAXSymbol& name, QELAX_ENV_DECL) {
  return ivFieldNameTable.findOrPut(name, name.getHash(), QELAX_ENV);
}

void QELAXFieldCorrelations::resetCorrelations(QELAX_ENV_DECL) {
  const int32_t n = getNumFields();
  // At the limit, 65535 fields need 65535 * 65536 / 2 = 2147450880 cells, which fits in int32_t;
  // 65536 fields would need 2147516416, which does not.
  QELAX_ASSERT_CAUSE(n <= kMaxFields, "Too many fields for a correlation table");
  const int32_t cells = triangleSize(n);
  ivCorrelationVec.setSize(cells, QELAX_ENV);
  // Marks the whole triangle, diagonal included, so earlier correlations are lost.
  for (int32_t k = 1; k <= cells; ++k) ivCorrelationVec[k] = cvNotComputed;
}

// The covariance must be packed in the same field order as the name table. It may have more cells
// than needed, and the extra ones are ignored.
void QELAXFieldCorrelations::setFromCovariance(const QELAXArray<double>& covariance,
                                               QELAX_ENV_DECL) {
  const int32_t n = getNumFields();
  if (n == 0) return;
  QELAX_ASSERT_CAUSE(n <= kMaxFields, "Too many fields for a correlation table");
  const int32_t cells = triangleSize(n);
  QELAX_ASSERT_CAUSE(covariance.getSize() >= cells,
                     "Covariance has fewer cells than the correlation table");
  // Every cell is written below: the table gets exactly one per pair.
  ivCorrelationVec.setSize(cells, QELAX_ENV);
  for (int32_t a = n; a >= 1; --a) {
    ivCorrelationVec[packedIndex(a, a)] = 1.0;
    // Row a of the triangle ends with its diagonal, so triangleSize(a) is the cell of the field's
    // own variance: 1, 3, 6 for fields 1, 2, 3.
    const double va = covariance[triangleSize(a)];
    for (int32_t b = a - 1; b >= 1; --b) {
      double c = covariance[packedIndex(a, b)];
      // The inputs are undivided co-moments: only a product above 1 scales.
      const double p = va * covariance[triangleSize(b)];
      // With diagonals 4 and 9 and a shared cell of 3, p is 36 and the result is 3 / 6 = 0.5. The
      // two limits below then keep each stored value between 0 and 1, so a negative covariance is
      // stored as 0.
      if (p > 1.0) c = c / std::sqrt(p);
      if (c > 1.0) c = 1.0;
      if (c < 0.0) c = 0.0;
      ivCorrelationVec[packedIndex(a, b)] = c;
    }
  }
}

int32_t QELAXFieldCorrelations::checkedCell(int32_t i, int32_t j) const {
  const int32_t n = getNumFields();
  QELAX_ASSERT_CAUSE(i >= 1 && i <= n && j >= 1 && j <= n, "Field index outside the correlation table");
  const int32_t cell = packedIndex(i, j);
  // Catches fields added after the cells were set up: 3 fields have 6 cells, and once a fourth is
  // added its diagonal would be cell 10.
  QELAX_ASSERT_CAUSE(cell <= ivCorrelationVec.getSize(),
                     "Correlation cells not set up for the current fields");
  return cell;
}

void QELAXFieldCorrelations::copyFromPrimitive(const QELAXFieldCorrelations& other,
                                               QELAX_ENV_DECL) {
  if (&other == this) return;
  ivFieldNameTable.copyFrom(other.ivFieldNameTable, QELAX_ENV);
  ivCorrelationVec.copyFrom(other.ivCorrelationVec, QELAX_ENV);
}

void QELAXFieldCorrelations::transferFromPrimitive(QELAXFieldCorrelations& other,
                                                   QELAX_ENV_DECL) {
  // Transferring a table to itself is a no-op, so its contents are not taken from under it.
  if (&other == this) return;
  ivFieldNameTable.transferFrom(other.ivFieldNameTable, QELAX_ENV);
  ivCorrelationVec.transferFrom(other.ivCorrelationVec, QELAX_ENV);
}

void QELAXFieldCorrelations::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivFieldNameTableKey(), ivFieldNameTable, QELAX_ENV);
  qelaxRead(reader, ivCorrelationVecKey(), ivCorrelationVec, QELAX_ENV);
}

void QELAXFieldCorrelations::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  const int32_t n = getNumFields();
  for (int32_t i = 1; i <= n; ++i) {
    // Looking a name up gives one index, so if fields 1 and 3 had the same name, at least one of
    // them would not find itself. Later lookups by name rely on this one-to-one match.
    QELAX_ASSERT_CAUSE(getFieldIndex(getFieldName(i)) == i, "Repeated field name in input stream");
  }
}

void QELAXFieldCorrelations::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivFieldNameTableKey(), ivFieldNameTable, QELAX_ENV);
  qelaxWrite(writer, ivCorrelationVecKey(), ivCorrelationVec, QELAX_ENV);
}
