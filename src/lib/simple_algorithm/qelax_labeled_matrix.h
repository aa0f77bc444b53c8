// The labeled matrix, QELAXLabeledMatrix: a serializable matrix of doubles
// kept as a list of rows, with one numeric label per row; and the small
// helpers on 1-based double vectors that go with it (vectorDot and friends,
// printVector).
//
// ivRowNum and ivColumnNum are the matrix's own bookkeeping: the sizing
// operations keep them in step with the arrays, but addRow does not extend
// the labels, setRow may give one row another length, and reset empties the
// arrays while both counts stay. The walks of this unit therefore go over
// the rows that are there within ivRowNum (the text dump and the XML value
// print each such row whole), and the arithmetic over the cells that are
// there within ivColumnNum: a row, label or cell that the arrays lack counts
// as 0 and is never read.
//
// Users: the kernel data keeps its input rows, target rows and kernel
// values in four matrices and ships them between processes inside its own
// serialized form; the vector kernels compute their dot products with
// vectorDot; QELAXXMLTag::setTagValue writes a matrix as one leaf per row.
#ifndef QELAX_LABELED_MATRIX_H
#define QELAX_LABELED_MATRIX_H

#include <cstdint>
#include <iosfwd>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"

class QELAXLabeledMatrix : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXLabeledMatrix, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXLabeledMatrix)
  QELAX_CHAIN_READ(QELAXLabeledMatrix)
  QELAX_CHAIN_WRITE(QELAXLabeledMatrix)

 public:
  QELAX_MEMBER_KEY(ivRows)
  QELAX_MEMBER_KEY(ivLabels)
  QELAX_MEMBER_KEY(ivRowNum)
  QELAX_MEMBER_KEY(ivColumnNum)

  QELAXLabeledMatrix() : ivRowNum(0), ivColumnNum(0) {}
  ~QELAXLabeledMatrix() override {}
  QELAXLabeledMatrix(const QELAXLabeledMatrix&) = delete;
  QELAXLabeledMatrix& operator=(const QELAXLabeledMatrix&) = delete;

  // Frees both arrays; ivRowNum and ivColumnNum stay.
  void reset(QELAX_ENV_DECL) override;

  // The text dump (slot 12): the header "% Matrix <rows>x<columns>:", with
  // labels the line "% first column is label", then one line per row (its
  // label and a blank first when withLabels; the row's own values as
  // printVector writes them).
  virtual std::ostream& writeMatrixAscii(std::ostream& out, bool withLabels,
                                         bool highPrecision) const;

  // --- sizing ----------------------------------------------------------------
  // ivRowNum := rows, ivColumnNum := columns; rows >= 0 sizes the labels and
  // the rows to rows; columns >= 0 sizes every row to columns. Contents
  // survive where they fit, new cells are 0.
  int32_t setSize(int32_t rows, int32_t columns, QELAX_ENV_DECL);
  // setSize, then every label 0 and every element fill.
  int32_t initialize(int32_t rows, int32_t columns, double fill, QELAX_ENV_DECL);
  // Grows only, to at least rows x columns (geometric array growth); new
  // cells are 0.
  int32_t extendSize(int32_t rows, int32_t columns, QELAX_ENV_DECL);
  // Row `row` (1 .. number of rows held) becomes a copy of values, with its
  // length; the counts and the label stay.
  int32_t setRow(int32_t row, const QELAXArray<double>& values, QELAX_ENV_DECL);
  // Appends a copy of values as the last row; ivRowNum + 1, and the first
  // row of an empty matrix sets ivColumnNum. The labels are not extended.
  int32_t addRow(const QELAXArray<double>& values, QELAX_ENV_DECL);

  int32_t getRowNum() const { return ivRowNum; }
  int32_t getColumnNum() const { return ivColumnNum; }
  // Row i (1 .. getRows().getSize()).
  const QELAXArray<double>& getRow(int32_t i) const { return ivRows[i]; }
  QELAXArray<double>& getRow(int32_t i) { return ivRows[i]; }
  const QELAXArray<QELAXArray<double>>& getRows() const { return ivRows; }
  const QELAXArray<double>& getLabels() const { return ivLabels; }
  QELAXArray<double>& getLabels() { return ivLabels; }

  // --- arithmetic (no caller in the engine) --------------------------------------
  // this := this x other (ivRowNum x other's ivColumnNum; labels 0).
  int32_t multiply(const QELAXLabeledMatrix& other, QELAX_ENV_DECL);
  // y := ivRowNum values, y[i] = vectorDot(row i, x).
  int32_t multiplyVector(const QELAXArray<double>& x, QELAXArray<double>& y, QELAX_ENV_DECL) const;
  int32_t scale(double factor);
  int32_t add(const QELAXLabeledMatrix& other);
  int32_t subtract(const QELAXLabeledMatrix& other);
  double frobeniusNorm() const;
  // row[j] += factor * x[j] for every cell j of the row.
  int32_t addScaledToRow(int32_t row, const QELAXArray<double>& x, double factor);
  int32_t scaleRow(int32_t row, double factor);
  // m := x.size x y.size, m[j][k] = x[j] * y[k].
  static int32_t outerProduct(const QELAXArray<double>& x, const QELAXArray<double>& y,
                              QELAXLabeledMatrix& m, QELAX_ENV_DECL);

 private:
  void copyFromPrimitive(const QELAXLabeledMatrix& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXLabeledMatrix& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // The rows held within ivRowNum, and the cells of row i held within
  // ivColumnNum.
  int32_t heldRows() const;
  int32_t heldCells(int32_t i) const;
  // Element (i, j), 0 where the arrays lack it.
  double element(int32_t i, int32_t j) const;

  QELAXArray<QELAXArray<double>> ivRows;
  QELAXArray<double> ivLabels;
  int32_t ivRowNum;
  int32_t ivColumnNum;
};

// A new empty matrix, charged to the environment.
QELAXObjPtr<QELAXLabeledMatrix> createLabeledMatrix(QELAX_ENV_DECL);

// ---------------------------------------------------------------------------
// 1-based double vectors
// ---------------------------------------------------------------------------

// result := the sum of y[j] * x[j] for j = 1 .. size of x, added strictly in
// ascending j (result = y[j] * x[j] + result). y must have at least x's
// size. Returns qelaxTrue.
int32_t vectorDot(const QELAXArray<double>& x, const QELAXArray<double>& y, double& result);
// The values separated by single blanks; with highPrecision the stream's
// precision becomes 16 (and stays so).
std::ostream& printVector(std::ostream& out, const QELAXArray<double>& x, bool highPrecision);
std::ostream& printIntVector(std::ostream& out, const QELAXArray<int32_t>& x);
double vectorSum(const QELAXArray<double>& x);
double vectorMean(const QELAXArray<double>& x);
// Every value divided by vectorSum.
void normalizeVector(QELAXArray<double>& x);
// Every value to the power (squared when the power is within 2^-52 of 2).
void powerVector(QELAXArray<double>& x, double power);
void scaleVector(QELAXArray<double>& x, double factor);
// x[j] += y[j] (or -=) for j = 1 .. size of x; y must have at least x's
// size. Return qelaxTrue.
int32_t vectorAdd(QELAXArray<double>& x, const QELAXArray<double>& y);
int32_t vectorSubtract(QELAXArray<double>& x, const QELAXArray<double>& y);

#endif
