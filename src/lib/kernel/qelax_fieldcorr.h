// QELAXFieldCorrelations: a symmetric table of correlations between named
// fields.
//
// Each field name has a 1-based index (its position in the name table) and
// every unordered pair of indexes, the diagonal included, one cell of a
// packed lower triangle: the pair (i, j) with i >= j is cell i(i-1)/2 + j.
// A cell that was never computed holds cvNotComputed (-99).
//
// Filling it: add every name, then resetCorrelations, then either
// setFromCovariance (a linear regression's packed covariance over the same
// fields, in the same order) or cell by cell through correlationAt, finding
// each field's index by name. Users: the linear regression and the
// transform-regression residual model fill one; the model correlations
// keep one as their result.
#ifndef QELAX_FIELDCORR_H
#define QELAX_FIELDCORR_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"
#include "qelax_hashtable.h"
#include "qelax_object.h"
#include "qelax_vectorkernels.h"

class QELAXFieldCorrelations : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXFieldCorrelations, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXFieldCorrelations)
  QELAX_CHAIN_READ_WRITE(QELAXFieldCorrelations)

 public:
  QELAX_MEMBER_KEY(ivFieldNameTable)
  QELAX_MEMBER_KEY(ivCorrelationVec)

  // The value of a cell that was never computed.
  static constexpr double cvNotComputed = -99.0;

  // The cell of the pair (i, j), 1-based, in either order.
  static int32_t packedIndex(int32_t i, int32_t j) { return symmetricPackedCell(i, j); }
  // The number of cells of n fields, n(n+1)/2.
  static int32_t triangleSize(int32_t n) { return int32_t(int64_t(n) * (n + 1) / 2); }
  // The number of pairs of two different fields, n(n-1)/2.
  static int32_t offDiagonalSize(int32_t n) { return int32_t(int64_t(n) * (n - 1) / 2); }

  // No names, no cells.
  QELAXFieldCorrelations() {}
  ~QELAXFieldCorrelations() override;

  // clear.
  void reset(QELAX_ENV_DECL) override;

  // The name's index; a new name takes the next one. Add every name before
  // resetCorrelations.
  int32_t addField(const QELAXSymbol& name, QELAX_ENV_DECL);
  // The name's index, 0 when absent (the field has no cells).
  int32_t getFieldIndex(const QELAXSymbol& name) const {
    return ivFieldNameTable.indexOf(name, name.getHash());
  }
  int32_t getNumFields() const { return ivFieldNameTable.getKeyCount(); }
  // The name of index i, 1 to getNumFields().
  const QELAXSymbol& getFieldName(int32_t i) const { return ivFieldNameTable.keyAt(i); }
  const QELAXArray<double>& getCorrelations() const { return ivCorrelationVec; }

  // Empties the names and the cells (all storage freed).
  void clear(QELAX_ENV_DECL);
  // One cell per pair of the current names, each cvNotComputed.
  void resetCorrelations(QELAX_ENV_DECL);
  // Every cell from a packed covariance over the same names in the same
  // layout (its diagonal holds the variances): 1 on the diagonal; a pair's
  // covariance divided by the square root of the product of the two
  // variances when that product exceeds 1 (else left as it is), then
  // clamped to [0, 1]. The covariance must have a cell for every pair
  // (fatal otherwise).
  void setFromCovariance(const QELAXArray<double>& covariance, QELAX_ENV_DECL);

  // The cell of the pair (i, j); both must be field indexes with a cell
  // (fatal otherwise).
  double& correlationAt(int32_t i, int32_t j) { return ivCorrelationVec[checkedCell(i, j)]; }
  double correlationAt(int32_t i, int32_t j) const { return ivCorrelationVec[checkedCell(i, j)]; }

 private:
  int32_t checkedCell(int32_t i, int32_t j) const;
  void copyFromPrimitive(const QELAXFieldCorrelations& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXFieldCorrelations& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  // A name read twice would leave two indexes for one field: fatal.
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXHashTable<QELAXSymbol> ivFieldNameTable;
  QELAXArray<double> ivCorrelationVec;
};

#endif
