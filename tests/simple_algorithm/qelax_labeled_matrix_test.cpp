// The labeled matrix: sizing and its bookkeeping counts, copy, transfer and
// reset, both stream forms, the text dump, the XML value of a matrix, the
// arithmetic, and the vector helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_labeled_matrix.h"
#include "qelax_modeltest.h"
#include "qelax_xmltag.h"

namespace {

// Fixture whose two scratch vectors the tests refill through vec() before nearly every call. The
// row() and dump() helpers turn a matrix into plain vectors and text that can be compared whole,
// so a wrong length fails as well as a wrong value.
class QELAXLabeledMatrixTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // vec() gives these arrays their storage. Releasing it here also covers a test that an ASSERT
    // ended early.
    for (QELAXArray<double>* v : {&ivX, &ivY}) v->reset(ivEnv);
  }

  // Returns the array passed in, not a copy, so the result holds only until the next vec() on the
  // same array. A call that needs two vectors at once must use both ivX and ivY. QELAXArray counts
  // from 1, hence the i + 1.
  QELAXArray<double>& vec(QELAXArray<double>& v, const std::vector<double>& values) {
    v.setSize(int32_t(values.size()), ivEnv);
    for (size_t i = 0; i < values.size(); ++i) v[int32_t(i) + 1] = values[i];
    return v;
  }

  // i counts from 1, but the returned copy counts from 0: getRow(1)[1] is row(m, 1)[0].
  static std::vector<double> row(const QELAXLabeledMatrix& m, int32_t i) {
    return std::vector<double>(m.getRow(i).begin(), m.getRow(i).end());
  }

  // Each dump gets its own stream, because a high precision dump leaves its precision set on the
  // stream it wrote to.
  static std::string dump(const QELAXLabeledMatrix& m, bool labels, bool high) {
    std::ostringstream out;
    m.writeMatrixAscii(out, labels, high);
    return out.str();
  }

  QELAXEnv* ivEnv = nullptr;
  QELAXArray<double> ivX;
  QELAXArray<double> ivY;
};

// Inside the EXPECT macros a Row{...} needs parentheses around it, or the preprocessor splits it
// at its commas.
typedef std::vector<double> Row;

}  // namespace

TEST_F(QELAXLabeledMatrixTest, AddRowCountsRowsAndTakesTheFirstRowsWidth) {
  EXPECT_EQ(QELAXLabeledMatrix::classLevel(), QELAXObject::classLevel() + 1);
  EXPECT_EQ(QELAXLabeledMatrix::ivRowsKey().code(), 7);
  EXPECT_EQ(QELAXLabeledMatrix::ivColumnNumKey().code(), 10);

  QELAXObjPtr<QELAXLabeledMatrix> m = createLabeledMatrix(ivEnv);
  m->addRow(vec(ivX, {1, 2, 3, 4}), ivEnv);
  EXPECT_EQ(m->getRowNum(), 1);
  EXPECT_EQ(m->getColumnNum(), 4);
  // Six values after a first row of four: the row keeps all six while the column count stays 4, so
  // getColumnNum() is no bound for walking a row.
  m->addRow(vec(ivX, {1, 2, 3, 4, 5, 6}), ivEnv);
  EXPECT_EQ(m->getRowNum(), 2);
  EXPECT_EQ(m->getColumnNum(), 4);
  EXPECT_EQ(row(*m, 2), (Row{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m->getLabels().getSize(), 0);
  // A row of the matrix itself can be appended.
  m->addRow(m->getRow(1), ivEnv);
  EXPECT_EQ(row(*m, 3), (Row{1, 2, 3, 4}));

  // setRow gives the row the vector's length; the counts stay.
  EXPECT_EQ(m->setRow(2, vec(ivX, {9}), ivEnv), qelaxTrue);
  EXPECT_EQ(row(*m, 2), (Row{9}));
  EXPECT_EQ(m->getRowNum(), 3);
  // With three rows, 4 is the first index past the end. setRow stops with a fatal error there
  // instead of growing the matrix.
  EXPECT_NE(qelaxExpectFatal([&] { m->setRow(4, ivX, ivEnv); }).find("out of range"),
            std::string::npos);
}

TEST_F(QELAXLabeledMatrixTest, SizingKeepsWhatFitsAndExtendingNeverShrinks) {
  QELAXObjPtr<QELAXLabeledMatrix> m = createLabeledMatrix(ivEnv);
  // Unlike addRow, which leaves the labels empty, initialize also creates one label per row, set
  // to 0.
  m->initialize(2, 3, 7.5, ivEnv);
  EXPECT_EQ(m->getRowNum(), 2);
  EXPECT_EQ(m->getColumnNum(), 3);
  EXPECT_EQ(std::vector<double>(m->getLabels().begin(), m->getLabels().end()), (Row{0.0, 0.0}));
  EXPECT_EQ(row(*m, 1), (Row{7.5, 7.5, 7.5}));
  EXPECT_EQ(row(*m, 2), (Row{7.5, 7.5, 7.5}));

  // 3 x 5 with distinct values.
  m->setSize(3, 5, ivEnv);
  // Each value names its own place, 31 being row 3, column 1, so a value that moves during
  // resizing shows up.
  for (int32_t i = 1; i <= 3; ++i) {
    for (int32_t j = 1; j <= 5; ++j) m->getRow(i)[j] = 10 * i + j;
  }
  EXPECT_EQ(row(*m, 1), (Row{11, 12, 13, 14, 15}));  // the 7.5s that fit were overwritten
  // Both sizes are below 3 x 5, so nothing may change.
  m->extendSize(2, 2, ivEnv);
  EXPECT_EQ(m->getRowNum(), 3);
  EXPECT_EQ(m->getColumnNum(), 5);
  EXPECT_EQ(m->getRows().getSize(), 3);
  EXPECT_EQ(row(*m, 3), (Row{31, 32, 33, 34, 35}));
  // Growth fills with zeros: row 2 gets a sixth value of 0 and row 4 is all zeros.
  m->extendSize(4, 6, ivEnv);
  EXPECT_EQ(m->getRowNum(), 4);
  EXPECT_EQ(m->getColumnNum(), 6);
  EXPECT_EQ(row(*m, 2), (Row{21, 22, 23, 24, 25, 0}));
  EXPECT_EQ(row(*m, 4), (Row{0, 0, 0, 0, 0, 0}));
  EXPECT_GE(m->getLabels().getSize(), 4);

  // Shrinking by setSize keeps the values that fit.
  m->setSize(2, 2, ivEnv);
  EXPECT_EQ(m->getRows().getSize(), 2);
  EXPECT_EQ(row(*m, 2), (Row{21, 22}));

  // reset frees the arrays and keeps both counts; the walks then stay
  // within the arrays.
  m->reset(ivEnv);
  EXPECT_EQ(m->getRows().getCapacity(), 0);
  EXPECT_EQ(m->getLabels().getCapacity(), 0);
  EXPECT_EQ(m->getRowNum(), 2);
  EXPECT_EQ(m->getColumnNum(), 2);
  EXPECT_EQ(dump(*m, true, false), "% Matrix 2x2:\n% first column is label\n");
  EXPECT_EQ(m->frobeniusNorm(), 0.0);
  // The request is smaller than the 2 x 2 counts that outlived the reset, so the counts decide:
  // two rows of two zeros come back.
  m->extendSize(1, 1, ivEnv);
  EXPECT_EQ(m->getRows().getSize(), 2);
  EXPECT_EQ(row(*m, 1), (Row{0, 0}));
}

TEST_F(QELAXLabeledMatrixTest, CopyTransferAndBothStreamsKeepRowsLabelsAndCounts) {
  QELAXObjPtr<QELAXLabeledMatrix> m = createLabeledMatrix(ivEnv);
  m->initialize(2, 3, 0.0, ivEnv);
  // 1e-300 survives the text form only if exponent and digits are written in full. Row 2 is
  // shorter than the column count of 3, so its own length has to travel with it.
  m->setRow(1, vec(ivX, {1.5, -2.25, 1e-300}), ivEnv);
  m->setRow(2, vec(ivX, {4, 5}), ivEnv);
  m->getLabels()[1] = 1.0;
  m->getLabels()[2] = -7.0;
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    SCOPED_TRACE(qelaxFormName(form));
    QELAXObjPtr<QELAXLabeledMatrix> back;
    qelaxReadForm(form, qelaxWriteForm(form, m), back, nullptr);
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back->getRowNum(), 2);
    EXPECT_EQ(back->getColumnNum(), 3);
    EXPECT_EQ(row(*back, 1), (Row{1.5, -2.25, 1e-300}));
    EXPECT_EQ(row(*back, 2), (Row{4, 5}));
    EXPECT_EQ(std::vector<double>(back->getLabels().begin(), back->getLabels().end()),
              (Row{1.0, -7.0}));
  }

  QELAXObjPtr<QELAXLabeledMatrix> copy = cloneObject(*m, ivEnv);
  // Writing to the clone must leave m at 1.5, which shows that the two share no row storage.
  copy->getRow(1)[1] = 99.0;
  EXPECT_EQ(row(*m, 1)[0], 1.5);
  EXPECT_EQ(row(*copy, 2), (Row{4, 5}));
  QELAXObjPtr<QELAXLabeledMatrix> moved = createLabeledMatrix(ivEnv);
  // The target starts with a row of its own, so a transfer that appended would give three rows
  // instead of two.
  moved->addRow(vec(ivX, {3}), ivEnv);
  moved->transferFrom(copy.get(), ivEnv);
  EXPECT_EQ(moved->getRowNum(), 2);
  EXPECT_EQ(row(*moved, 1), (Row{99.0, -2.25, 1e-300}));
  // A transfer sets the source's counts to 0, whereas reset keeps them.
  EXPECT_EQ(copy->getRowNum(), 0);
  EXPECT_EQ(copy->getColumnNum(), 0);
  EXPECT_EQ(copy->getRows().getSize(), 0);
}

TEST_F(QELAXLabeledMatrixTest, TextDumpPrintsTheHeaderThenEachRowWithItsOwnLength) {
  QELAXObjPtr<QELAXLabeledMatrix> m = createLabeledMatrix(ivEnv);
  EXPECT_EQ(dump(*m, false, false), "% Matrix 0x0:\n");
  m->initialize(2, 3, 0.5, ivEnv);
  m->getLabels()[1] = 1.0;
  m->getLabels()[2] = 2.0;
  m->setRow(2, vec(ivX, {1.0 / 3.0, 2}), ivEnv);
  // Default stream precision is six significant digits, so 1/3 prints as 0.333333. Row 2 prints
  // its two values although the header says three columns.
  EXPECT_EQ(dump(*m, true, false),
            "% Matrix 2x3:\n% first column is label\n1 0.5 0.5 0.5\n2 0.333333 2\n");
  // High precision stays set on the stream, so the label of row 2 uses it.
  std::ostringstream out;
  m->writeMatrixAscii(out, true, true);
  EXPECT_EQ(out.str(),
            "% Matrix 2x3:\n% first column is label\n1 0.5 0.5 0.5\n2 0.3333333333333333 2\n");
  EXPECT_EQ(out.precision(), 16);
  // Rows added without labels print label 0.
  m->addRow(vec(ivX, {8}), ivEnv);
  EXPECT_EQ(dump(*m, true, false),
            "% Matrix 3x3:\n% first column is label\n1 0.5 0.5 0.5\n2 0.333333 2\n0 8\n");
  EXPECT_EQ(dump(*m, false, false), "% Matrix 3x3:\n0.5 0.5 0.5\n0.333333 2\n8\n");
}

TEST_F(QELAXLabeledMatrixTest, XmlValueIsOneLeafPerRow) {
  QELAXObjPtr<QELAXLabeledMatrix> m = createLabeledMatrix(ivEnv);
  m->addRow(vec(ivX, {1.5, 2, 3.25}), ivEnv);
  m->addRow(vec(ivX, {}), ivEnv);
  m->addRow(vec(ivX, {1e7}), ivEnv);
  QELAXXMLTag tag;
  tag.setName(QELAXSymbol("Kernel"), ivEnv);
  tag.clearLeafFlag();
  // An old leaf and an attribute are put in first: setTagValue must drop both, leaving three
  // children rather than four.
  tag.addLeaf(QELAXSymbol("old"), ivEnv);
  tag.addAttribute(QELAXSymbol("a"), QELAXSymbol("b"), ivEnv);
  tag.setTagValue(*m, ivEnv);
  EXPECT_EQ(tag.getIsLeaf(), 0);
  EXPECT_EQ(tag.getAttributeNames().getSize(), 0);
  ASSERT_EQ(tag.getChildCount(), 3);
  const char* const names[] = {"v1", "v2", "v3"};
  // An empty row still gets a leaf, with empty text. 1e7 needs more than six significant digits,
  // so it prints in exponent form.
  const char* const values[] = {"1.5 2 3.25", "", "1e+07"};
  for (int32_t i = 1; i <= 3; ++i) {
    const QELAXXMLTag& leaf = tag.getChildren()[i];
    EXPECT_EQ(leaf.getIsLeaf(), 1);
    EXPECT_EQ(std::string(leaf.getName().text.c_str()), names[i - 1]);
    EXPECT_EQ(std::string(leaf.getValue().text.c_str()), values[i - 1]);
  }
  // After a reset the counts outlive the rows: no leaf for a missing row.
  m->reset(ivEnv);
  tag.setTagValue(*m, ivEnv);
  EXPECT_EQ(tag.getChildCount(), 0);
  tag.reset(ivEnv);
}

TEST_F(QELAXLabeledMatrixTest, ArithmeticWorksElementByElement) {
  QELAXObjPtr<QELAXLabeledMatrix> a = createLabeledMatrix(ivEnv);
  a->addRow(vec(ivX, {1, 2}), ivEnv);
  a->addRow(vec(ivX, {3, 4}), ivEnv);
  QELAXObjPtr<QELAXLabeledMatrix> b = createLabeledMatrix(ivEnv);
  b->addRow(vec(ivX, {5, 6, 7}), ivEnv);
  b->addRow(vec(ivX, {8, 9, 10}), ivEnv);
  QELAXObjPtr<QELAXLabeledMatrix> product = cloneObject(*a, ivEnv);
  // The product replaces the left operand, whose width goes from 2 to 3. Row 1 starts with 1*5 +
  // 2*8 = 21.
  product->multiply(*b, ivEnv);
  EXPECT_EQ(product->getRowNum(), 2);
  EXPECT_EQ(product->getColumnNum(), 3);
  EXPECT_EQ(row(*product, 1), (Row{21, 24, 27}));
  EXPECT_EQ(row(*product, 2), (Row{47, 54, 61}));

  a->multiplyVector(vec(ivX, {1, -1}), ivY, ivEnv);
  EXPECT_EQ(std::vector<double>(ivY.begin(), ivY.end()), (Row{-1, -1}));
  QELAXObjPtr<QELAXLabeledMatrix> c = cloneObject(*a, ivEnv);
  c->add(*a);
  EXPECT_EQ(row(*c, 2), (Row{6, 8}));
  // Subtracting a undoes the add, so scaling by 2 gives twice a: {2, 4} and {6, 8}, the values the
  // row operations below start from.
  c->subtract(*a);
  c->scale(2.0);
  EXPECT_EQ(row(*c, 1), (Row{2, 4}));
  EXPECT_DOUBLE_EQ(a->frobeniusNorm(), std::sqrt(30.0));
  c->addScaledToRow(1, vec(ivX, {1, 1}), 0.5);
  c->scaleRow(2, -1.0);
  EXPECT_EQ(row(*c, 1), (Row{2.5, 4.5}));
  EXPECT_EQ(row(*c, 2), (Row{-6, -8}));
  QELAXLabeledMatrix outer;
  // Row 2 is the second value of the left vector times the right one: 2 * {3, 4, 5}.
  QELAXLabeledMatrix::outerProduct(vec(ivX, {1, 2}), vec(ivY, {3, 4, 5}), outer, ivEnv);
  EXPECT_EQ(outer.getRowNum(), 2);
  EXPECT_EQ(outer.getColumnNum(), 3);
  EXPECT_EQ(row(outer, 2), (Row{6, 8, 10}));
  outer.reset(ivEnv);
}

TEST_F(QELAXLabeledMatrixTest, VectorHelpers) {
  double dot = -1.0;
  EXPECT_EQ(vectorDot(vec(ivX, {1, 2, 3, 4, 5}), vec(ivY, {5, 4, 3, 2, 1}), dot), qelaxTrue);
  EXPECT_EQ(dot, 35.0);
  QELAXArray<double> empty;
  // The length comes from the first vector: ivY still holds five values, yet the result is 0, and
  // the earlier 35 is overwritten.
  EXPECT_EQ(vectorDot(empty, ivY, dot), qelaxTrue);
  EXPECT_EQ(dot, 0.0);

  // Added one after another in ascending order: the unrolled loop must give
  // exactly the plain loop's rounding, for every length around the unroll.
  std::vector<double> xs, ys;
  // Magnitudes run from about 1e-8 to 1e7 with alternating signs, so adding in another order would
  // round differently.
  for (int i = 0; i < 11; ++i) {
    xs.push_back(std::pow(10.0, (i * 7) % 17 - 8) * (i % 2 ? -1.0 : 1.0) + 0.1 * i);
    ys.push_back(1.0 / (i + 3.0));
  }
  for (size_t n = 0; n <= xs.size(); ++n) {
    double plain = 0.0;
    for (size_t j = 0; j < n; ++j) plain = ys[j] * xs[j] + plain;
    vectorDot(vec(ivX, std::vector<double>(xs.begin(), xs.begin() + n)), vec(ivY, ys), dot);
    // Exact comparison is intended; a tolerance would hide a changed order of additions.
    EXPECT_EQ(dot, plain) << n;
  }

  std::ostringstream out;
  printVector(out, vec(ivX, {1.0 / 3.0, 2}), false);
  out << "|";
  printVector(out, ivX, true);
  out << "|";
  printVector(out, empty, false);
  EXPECT_EQ(out.str(), "0.333333 2|0.3333333333333333 2|");
  std::ostringstream ints;
  QELAXArray<int32_t> counts(3, ivEnv);
  // Element 2 is never assigned and prints as 0, so a newly sized array starts at zero.
  counts[1] = 4;
  counts[3] = -1;
  printIntVector(ints, counts);
  EXPECT_EQ(ints.str(), "4 0 -1");
  counts.reset(ivEnv);

  vec(ivX, {1, 2, 3, 4, 6});
  EXPECT_EQ(vectorSum(ivX), 16.0);
  EXPECT_EQ(vectorMean(ivX), 3.2);
  // Divides by the sum, 16, in place, so the last value becomes 6/16.
  normalizeVector(ivX);
  EXPECT_EQ(ivX[5], 6.0 / 16.0);
  vec(ivX, {3, -2});
  // Squaring loses the sign of -2, so the square root below gives 2.
  powerVector(ivX, 2.0);
  EXPECT_EQ(std::vector<double>(ivX.begin(), ivX.end()), (Row{9, 4}));
  powerVector(ivX, 0.5);
  EXPECT_EQ(std::vector<double>(ivX.begin(), ivX.end()), (Row{3, 2}));
  scaleVector(ivX, 2.0);
  // ivX is {6, 4} here. The third value of ivY has no partner and is ignored: the call still
  // succeeds and ivX keeps its length.
  EXPECT_EQ(vectorAdd(ivX, vec(ivY, {1, 1, 100})), qelaxTrue);
  EXPECT_EQ(std::vector<double>(ivX.begin(), ivX.end()), (Row{7, 5}));
  EXPECT_EQ(vectorSubtract(ivX, ivY), qelaxTrue);
  EXPECT_EQ(std::vector<double>(ivX.begin(), ivX.end()), (Row{6, 4}));
}
