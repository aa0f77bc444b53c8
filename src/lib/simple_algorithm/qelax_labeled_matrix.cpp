// The labeled matrix and the vector helpers; also the XML value of a
// matrix (QELAXXMLTag::setTagValue), which follows the matrix's row layout.
#include "qelax_labeled_matrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ostream>
#include <string>

#include "qelax_error.h"
#include "qelax_objrw.h"
#include "qelax_support.h"
#include "qelax_xmltag.h"

// Implements a matrix as an array of row arrays whose lengths may differ from the separately kept
// counts, together with its saving, printing, arithmetic and XML form. Whole-matrix arithmetic
// bounds its walks with heldRows and heldCells or reads through element, so operands of unequal
// shape can be combined. The single-row operations go by the rows and cells the arrays hold
// instead of the counts. The vector helpers at the end work on whole arrays, and multiplyVector,
// scaleRow and the text dump build on them.
QELAX_OBJECT_IMPLEMENT(QELAXLabeledMatrix)
QELAX_DEFINE_MEMBER_KEY(QELAXLabeledMatrix, ivRows, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLabeledMatrix, ivLabels, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXLabeledMatrix, ivRowNum, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXLabeledMatrix, ivColumnNum, 4)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLabeledMatrix, ivColumnNum)

QELAXObjPtr<QELAXLabeledMatrix> createLabeledMatrix(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXLabeledMatrix> result;
  QELAX_NEW_OBJECT(QELAXLabeledMatrix, result, QELAX_ENV);
  return result;
}

// ---------------------------------------------------------------------------
// Object operations
// ---------------------------------------------------------------------------

void QELAXLabeledMatrix::copyFromPrimitive(const QELAXLabeledMatrix& other, QELAX_ENV_DECL) {
  ivRows.copyFrom(other.ivRows, QELAX_ENV);
  ivLabels.copyFrom(other.ivLabels, QELAX_ENV);
  ivRowNum = other.ivRowNum;
  ivColumnNum = other.ivColumnNum;
}

void QELAXLabeledMatrix::transferFromPrimitive(QELAXLabeledMatrix& other, QELAX_ENV_DECL) {
  ivRows.transferFrom(other.ivRows, QELAX_ENV);
  ivLabels.transferFrom(other.ivLabels, QELAX_ENV);
  ivRowNum = other.ivRowNum;
  ivColumnNum = other.ivColumnNum;
  // With its counts at 0 the source reads as an empty matrix, and its next addRow sets the column
  // count anew. reset, in contrast, leaves the counts alone.
  other.ivRowNum = 0;
  other.ivColumnNum = 0;
}

// After this heldRows gives 0, since the row array is empty, while getRowNum still returns the old
// count. A caller that needs counts of 0 as well can follow with setSize(0, 0).
void QELAXLabeledMatrix::reset(QELAX_ENV_DECL) {
  ivRows.reset(QELAX_ENV);
  ivLabels.reset(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

// Uses the same four keys, in the same order, as writePrimitive; a new member needs a key and a
// line in both, and in the copy and transfer methods.
void QELAXLabeledMatrix::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivRowsKey(), ivRows, QELAX_ENV);
  qelaxRead(reader, ivLabelsKey(), ivLabels, QELAX_ENV);
  qelaxRead(reader, ivRowNumKey(), ivRowNum, QELAX_ENV);
  qelaxRead(reader, ivColumnNumKey(), ivColumnNum, QELAX_ENV);
}

void QELAXLabeledMatrix::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivRowsKey(), ivRows, QELAX_ENV);
  qelaxWrite(writer, ivLabelsKey(), ivLabels, QELAX_ENV);
  qelaxWrite(writer, ivRowNumKey(), ivRowNum, QELAX_ENV);
  qelaxWrite(writer, ivColumnNumKey(), ivColumnNum, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Walks within the counts
// ---------------------------------------------------------------------------

int32_t QELAXLabeledMatrix::heldRows() const {
  // The lower bound matters because setSize also stores negative counts: ivRowNum 5 with 3 rows
  // held gives 3, and ivRowNum -1 gives 0.
  return std::max(0, std::min(ivRowNum, ivRows.getSize()));
}

int32_t QELAXLabeledMatrix::heldCells(int32_t i) const {
  // Indexes row i directly, so i must lie within the rows held.
  return std::max(0, std::min(ivColumnNum, ivRows[i].getSize()));
}

double QELAXLabeledMatrix::element(int32_t i, int32_t j) const {
  // The row test has to come before heldCells(i), which would otherwise index a row that is not
  // there.
  if (i < 1 || i > heldRows() || j < 1 || j > heldCells(i)) return 0.0;
  return ivRows[i][j];
}

// ---------------------------------------------------------------------------
// Sizing
// ---------------------------------------------------------------------------

int32_t QELAXLabeledMatrix::setSize(int32_t rows, int32_t columns, QELAX_ENV_DECL) {
  // The counts are stored even when negative, and a negative one leaves its dimension of the
  // arrays untouched. setSize(3, -1) makes the list 3 rows long, keeps the length of the rows that
  // stay, and lets heldCells give 0.
  ivColumnNum = columns;
  ivRowNum = rows;
  if (rows >= 0) {
    ivLabels.setSize(rows, QELAX_ENV);
    ivRows.setSize(rows, QELAX_ENV);
  }
  if (columns >= 0) {
    for (int32_t i = 1; i <= rows; ++i) ivRows[i].setSize(columns, QELAX_ENV);
  }
  return qelaxTrue;
}

int32_t QELAXLabeledMatrix::initialize(int32_t rows, int32_t columns, double fill,
                                       QELAX_ENV_DECL) {
  setSize(rows, columns, QELAX_ENV);
  for (int32_t i = 1; i <= rows; ++i) {
    ivLabels[i] = 0.0;
    // The fill covers the length the row really has, which for negative columns is the one it had
    // before.
    fillArray(ivRows[i].begin(), fill, ivRows[i].getSize());
  }
  return qelaxTrue;
}

int32_t QELAXLabeledMatrix::extendSize(int32_t rows, int32_t columns, QELAX_ENV_DECL) {
  // Taking the larger count first means a smaller request shrinks nothing: a 2x5 matrix extended
  // to (4, 3) becomes 4x5. Labels that addRow left behind are caught up here too.
  ivRowNum = std::max(rows, ivRowNum);
  ivRows.autoExtend(ivRowNum, QELAX_ENV);
  ivLabels.autoExtend(ivRowNum, QELAX_ENV);
  ivColumnNum = std::max(columns, ivColumnNum);
  for (int32_t i = 1; i <= ivRowNum; ++i) ivRows[i].autoExtend(ivColumnNum, QELAX_ENV);
  return qelaxTrue;
}

int32_t QELAXLabeledMatrix::setRow(int32_t row, const QELAXArray<double>& values,
                                   QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(row >= 1 && row <= ivRows.getSize(), "Matrix row index out of range");
  // The row may now be longer than ivColumnNum. With 3 columns and 5 values, the dump prints all
  // five while scale changes only the first three.
  ivRows[row].copyFrom(values, QELAX_ENV);
  return qelaxTrue;
}

int32_t QELAXLabeledMatrix::addRow(const QELAXArray<double>& values, QELAX_ENV_DECL) {
  // values may be a row of this matrix, which the growth below can move.
  const int32_t alias = ivRows.aliasOffset(&values);
  // Read before the growth, after which values may no longer refer to a live row.
  const int32_t columns = values.getSize();
  const int32_t i = ivRows.getSize() + 1;
  ivRows.autoExtend(i, QELAX_ENV);
  // The offset counts from 0 and the rows from 1: if values was row 3, alias is 2 and the row is
  // found again as ivRows[3].
  ivRows[i].copyFrom(alias >= 0 ? ivRows[alias + 1] : values, QELAX_ENV);
  // Tested before the increment, while 0 still marks the first row. Later rows of another length
  // leave ivColumnNum as it is.
  if (ivRowNum == 0) ivColumnNum = columns;
  ++ivRowNum;
  return qelaxTrue;
}

// ---------------------------------------------------------------------------
// Text dump
// ---------------------------------------------------------------------------

std::ostream& QELAXLabeledMatrix::writeMatrixAscii(std::ostream& out, bool withLabels,
                                                   bool highPrecision) const {
  // The header states the counts, so it can announce more rows than the lines that follow when the
  // array holds fewer.
  out << "% Matrix " << ivRowNum << "x" << ivColumnNum << ":" << '\n';
  if (withLabels) out << "% first column is label" << '\n';
  const int32_t rows = heldRows();
  for (int32_t i = 1; i <= rows; ++i) {
    if (withLabels) out << (i <= ivLabels.getSize() ? ivLabels[i] : 0.0) << " ";
    printVector(out, ivRows[i], highPrecision);
    out << '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

int32_t QELAXLabeledMatrix::multiply(const QELAXLabeledMatrix& other, QELAX_ENV_DECL) {
  const int32_t rows = ivRowNum;
  const int32_t columns = other.ivColumnNum;
  // Only the positions both operands have are summed: 2x3 times 4x5 gives inner 3 and a 2x5
  // product.
  const int32_t inner = std::min(ivColumnNum, other.ivRowNum);
  // The product is built apart because the cells of this matrix are read until the last sum is
  // done; other may even be this matrix.
  QELAXLabeledMatrix product;
  product.initialize(rows, columns, 0.0, QELAX_ENV);
  for (int32_t i = 1; i <= rows; ++i) {
    for (int32_t k = 1; k <= columns; ++k) {
      double sum = 0.0;
      for (int32_t l = 1; l <= inner; ++l) sum = sum + other.element(l, k) * element(i, l);
      product.ivRows[i][k] = sum;
    }
  }
  copyFrom(&product, QELAX_ENV);
  product.reset(QELAX_ENV);
  return qelaxTrue;
}

int32_t QELAXLabeledMatrix::multiplyVector(const QELAXArray<double>& x, QELAXArray<double>& y,
                                           QELAX_ENV_DECL) const {
  const int32_t rows = std::max(0, ivRowNum);
  // y is resized and written while x is still being read, so the two must be different arrays.
  y.setSize(rows, QELAX_ENV);
  const int32_t held = heldRows();
  for (int32_t i = 1; i <= rows; ++i) {
    if (i <= held) {
      // The dot product runs over the full length of the row, not ivColumnNum, so x needs at least
      // as many values as the longest row held.
      vectorDot(ivRows[i], x, y[i]);
    } else {
      y[i] = 0.0;
    }
  }
  return qelaxTrue;
}

int32_t QELAXLabeledMatrix::scale(double factor) {
  const int32_t rows = heldRows();
  for (int32_t i = 1; i <= rows; ++i) {
    const int32_t cells = heldCells(i);
    for (int32_t j = 1; j <= cells; ++j) ivRows[i][j] *= factor;
  }
  return qelaxTrue;
}

// The shape of this matrix stays. Cells that other lacks add 0, and cells only other has are
// ignored. Adding a matrix to itself doubles it, since each cell is read before it is written.
int32_t QELAXLabeledMatrix::add(const QELAXLabeledMatrix& other) {
  const int32_t rows = heldRows();
  for (int32_t i = 1; i <= rows; ++i) {
    const int32_t cells = heldCells(i);
    for (int32_t j = 1; j <= cells; ++j) ivRows[i][j] += other.element(i, j);
  }
  return qelaxTrue;
}

int32_t QELAXLabeledMatrix::subtract(const QELAXLabeledMatrix& other) {
  const int32_t rows = heldRows();
  for (int32_t i = 1; i <= rows; ++i) {
    const int32_t cells = heldCells(i);
    for (int32_t j = 1; j <= cells; ++j) ivRows[i][j] -= other.element(i, j);
  }
  return qelaxTrue;
}

// Sums the squares unscaled and takes the root at the end: cells 3 and 4 give 25, then 5. No held
// cells give 0.
double QELAXLabeledMatrix::frobeniusNorm() const {
  double sum = 0.0;
  const int32_t rows = heldRows();
  for (int32_t i = 1; i <= rows; ++i) {
    const int32_t cells = heldCells(i);
    for (int32_t j = 1; j <= cells; ++j) sum += ivRows[i][j] * ivRows[i][j];
  }
  return std::sqrt(sum);
}

int32_t QELAXLabeledMatrix::addScaledToRow(int32_t row, const QELAXArray<double>& x,
                                           double factor) {
  QELAX_ASSERT_CAUSE(row >= 1 && row <= ivRows.getSize(), "Matrix row index out of range");
  QELAXArray<double>& cells = ivRows[row];
  // The shorter length decides: a row of 4 cells and an x of 2 values change the first two cells
  // only. Cells past ivColumnNum take part if the row holds them.
  const int32_t n = std::min(cells.getSize(), x.getSize());
  for (int32_t j = 1; j <= n; ++j) cells[j] += factor * x[j];
  return qelaxTrue;
}

int32_t QELAXLabeledMatrix::scaleRow(int32_t row, double factor) {
  QELAX_ASSERT_CAUSE(row >= 1 && row <= ivRows.getSize(), "Matrix row index out of range");
  // Scales the whole row, including cells past ivColumnNum, which scale would leave alone.
  scaleVector(ivRows[row], factor);
  return qelaxTrue;
}

int32_t QELAXLabeledMatrix::outerProduct(const QELAXArray<double>& x, const QELAXArray<double>& y,
                                         QELAXLabeledMatrix& m, QELAX_ENV_DECL) {
  const int32_t rows = x.getSize();
  const int32_t columns = y.getSize();
  // Sizing is enough because every cell is written below; the labels are not set to 0. x and y
  // must not be rows or labels of m, which this call may resize. x = (1, 2) and y = (3, 4, 5) give
  // rows (3, 4, 5) and (6, 8, 10).
  m.setSize(rows, columns, QELAX_ENV);
  for (int32_t j = 1; j <= rows; ++j) {
    for (int32_t k = 1; k <= columns; ++k) m.ivRows[j][k] = x[j] * y[k];
  }
  return qelaxTrue;
}

// ---------------------------------------------------------------------------
// Vectors
// ---------------------------------------------------------------------------

int32_t vectorDot(const QELAXArray<double>& x, const QELAXArray<double>& y, double& result) {
  const int32_t n = x.getSize();
  // The raw pointers count from 0, unlike the 1-based index of the arrays. For n = 10 the unrolled
  // loop covers 0 to 7 and the plain one 8 and 9.
  const double* xs = x.begin();
  const double* ys = y.begin();
  // Unrolled by four; the additions stay one after another in ascending
  // order, so the sum is bit for bit that of the plain loop.
  double sum = 0.0;
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    sum = ys[j] * xs[j] + sum;
    sum = ys[j + 1] * xs[j + 1] + sum;
    sum = ys[j + 2] * xs[j + 2] + sum;
    sum = ys[j + 3] * xs[j + 3] + sum;
  }
  for (; j < n; ++j) sum = ys[j] * xs[j] + sum;
  // Written once, after the last read, so result may itself be a cell of x or y. An empty x gives
  // 0.
  result = sum;
  return qelaxTrue;
}

std::ostream& printVector(std::ostream& out, const QELAXArray<double>& x, bool highPrecision) {
  for (int32_t j = 1; j <= x.getSize(); ++j) {
    if (j > 1) out << ' ';
    // Set on the caller's stream, so it also applies to what is printed next, such as the labels
    // of the following rows.
    if (highPrecision) out.precision(16);
    out << x[j];
  }
  return out;
}

std::ostream& printIntVector(std::ostream& out, const QELAXArray<int32_t>& x) {
  for (int32_t j = 1; j <= x.getSize(); ++j) {
    if (j > 1) out << ' ';
    out << x[j];
  }
  return out;
}

double vectorSum(const QELAXArray<double>& x) {
  const int32_t n = x.getSize();
  const double* xs = x.begin();
  double sum = 0.0;
  int32_t j = 0;
  // Each group of four is added up before it joins the sum, so the rounding can differ from a
  // plain loop; regrouping may change the last bits of results.
  for (; j + 4 <= n; j += 4) sum += xs[j] + xs[j + 1] + xs[j + 2] + xs[j + 3];
  for (; j < n; ++j) sum += xs[j];
  return sum;
}

// x needs at least one value, as an empty vector gives 0.0 / 0, a NaN.
double vectorMean(const QELAXArray<double>& x) { return vectorSum(x) / x.getSize(); }

void normalizeVector(QELAXArray<double>& x) {
  // Taken before any value changes: (1, 3) sums to 4 and becomes (0.25, 0.75). The sum must not be
  // 0.
  const double sum = vectorSum(x);
  for (double& value : x) value /= sum;
}

void powerVector(QELAXArray<double>& x, double power) {
  // Squares by a plain product and spares the call of pow for each value.
  if (std::fabs(power - 2.0) <= DBL_EPSILON) {
    for (double& value : x) value = value * value;
    return;
  }
  for (double& value : x) value = std::pow(value, power);
}

void scaleVector(QELAXArray<double>& x, double factor) {
  for (double& value : x) value *= factor;
}

int32_t vectorAdd(QELAXArray<double>& x, const QELAXArray<double>& y) {
  // The length of x decides, and further values of y are ignored. x and y may be the same array,
  // which doubles it.
  for (int32_t j = 1; j <= x.getSize(); ++j) x[j] += y[j];
  return qelaxTrue;
}

int32_t vectorSubtract(QELAXArray<double>& x, const QELAXArray<double>& y) {
  for (int32_t j = 1; j <= x.getSize(); ++j) x[j] -= y[j];
  return qelaxTrue;
}

// ---------------------------------------------------------------------------
// The XML value of a matrix
// ---------------------------------------------------------------------------

void QELAXXMLTag::setTagValue(const QELAXLabeledMatrix& matrix, QELAX_ENV_DECL) {
  clear(QELAX_ENV);
  clearLeafFlag();
  // The same bound as heldRows, which is private to the matrix, formed from its public getters.
  // Without held rows no leaf is added.
  const int32_t rows = std::max(0, std::min(matrix.getRowNum(), matrix.getRows().getSize()));
  for (int32_t r = 1; r <= rows; ++r) {
    // Leaves are named from 1, so row 1 becomes v1 and row 12 becomes v12.
    const std::string name = "v" + std::to_string(r);
    addLeaf(QELAXSymbol(name.c_str()), QELAX_ENV)->setTagValue(matrix.getRow(r), QELAX_ENV);
  }
}
