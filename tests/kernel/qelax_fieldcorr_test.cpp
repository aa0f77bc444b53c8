// Tests of the field correlations: the packed index, names and their
// indexes, resetting, the conversion from a covariance, clearing, copy and
// transfer, and the stream form.
#include "qelax_fieldcorr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelax_dist_testkit.h"

namespace {

// The tests share three helpers that turn tables into plain lists, so a whole correlation table is
// compared in one expectation. Cells and field indexes count from 1 in the library's containers,
// while the vectors given to and taken from the helpers start at position 0, so vector position 0
// is cell 1.
class FieldCorrTest : public QELAXDistTest {
 protected:
  // Names get their indexes in list order, the first one 1, so the list position decides which row
  // of the triangle a field has.
  void addNames(QELAXFieldCorrelations& c, const std::vector<const char*>& names) {
    for (const char* n : names) c.addField(QELAXSymbol(n), env);
  }
  // Emptying the array before appending lets one array serve several cases in turn without cells
  // left from the case before.
  void fill(QELAXArray<double>& a, const std::vector<double>& cells) {
    a.setSize(0, env);
    for (double v : cells) a.append(v, env);
  }
  static std::vector<double> cellsOf(const QELAXFieldCorrelations& c) {
    return std::vector<double>(c.getCorrelations().begin(), c.getCorrelations().end());
  }
};

TEST_F(FieldCorrTest, PackedIndexAndSizes) {
  struct Case {
    int32_t i, j, cell;
  };
  // With hi the larger and lo the smaller index, the cell is hi * (hi - 1) / 2 + lo, so (3, 2) and
  // (2, 3) both give 3 + 2 = 5. The last case gives 65535 * 32768 = 2147450880, which still fits
  // in an int32_t; the same formula for 65536 would not.
  const Case cases[] = {{1, 1, 1}, {2, 1, 2}, {1, 2, 2}, {2, 2, 3}, {3, 1, 4},
                        {1, 3, 4}, {3, 2, 5}, {3, 3, 6}, {4, 1, 7}, {65535, 65535, 2147450880}};
  for (const Case& c : cases)
    EXPECT_EQ(QELAXFieldCorrelations::packedIndex(c.i, c.j), c.cell) << c.i << "," << c.j;
  EXPECT_EQ(QELAXFieldCorrelations::triangleSize(0), 0);
  EXPECT_EQ(QELAXFieldCorrelations::triangleSize(3), 6);
  // Three fields have 6 cells in the triangle; without the 3 on the diagonal, 3 pairs remain.
  EXPECT_EQ(QELAXFieldCorrelations::offDiagonalSize(3), 3);
  EXPECT_EQ(QELAXFieldCorrelations::offDiagonalSize(1), 0);
}

TEST_F(FieldCorrTest, NamesResetAndCells) {
  QELAXFieldCorrelations c;
  EXPECT_EQ(c.addField(QELAXSymbol("a"), env), 1);
  EXPECT_EQ(c.addField(QELAXSymbol("b"), env), 2);
  // Adding a present name returns its existing index and makes no new entry, which is why the next
  // new name gets 3.
  EXPECT_EQ(c.addField(QELAXSymbol("a"), env), 1);
  // A name without a cached hash finds the same entry.
  QELAXSymbol unhashed("c");
  unhashed.hashValid = 0;
  EXPECT_EQ(c.addField(unhashed, env), 3);
  EXPECT_EQ(c.getFieldIndex(QELAXSymbol("c")), 3);
  // Indexes start at 1, which leaves 0 free to mean that the name is absent.
  EXPECT_EQ(c.getFieldIndex(QELAXSymbol("zz")), 0);
  EXPECT_EQ(c.getNumFields(), 3);
  EXPECT_EQ(c.getFieldName(2), QELAXSymbol("b"));

  c.resetCorrelations(env);
  // Three fields need 6 cells, and a reset sets each of them, the diagonal included, to -99.
  EXPECT_EQ(cellsOf(c), std::vector<double>(6, -99.0));
  c.correlationAt(3, 1) = 0.25;
  EXPECT_EQ(c.correlationAt(1, 3), 0.25);
  // The pair (3, 1) is cell 3 + 1 = 4, and both orders of the indexes reach that one cell.
  EXPECT_EQ(c.getCorrelations()[4], 0.25);
  // Resetting overwrites whatever the cells held.
  c.resetCorrelations(env);
  EXPECT_EQ(c.correlationAt(1, 3), -99.0);
  EXPECT_QELAX_FATAL(c.correlationAt(4, 1), "Field index outside the correlation table");
  EXPECT_QELAX_FATAL(c.correlationAt(0, 1), "Field index outside the correlation table");
  // A name added after the reset has no cells yet.
  c.addField(QELAXSymbol("d"), env);
  // Index 4 now passes the range check that refused it above, because the range follows the number
  // of names. Cell (4, 4) would be the tenth, but the array still holds the 6 cells of the last
  // reset, so a second check has to stop the access.
  EXPECT_QELAX_FATAL(c.correlationAt(4, 4), "Correlation cells not set up");

  // Clearing drops the names as well as the cells and gives the cell storage back, hence the
  // capacity of 0. A reset of the correlations afterwards has no fields and so makes no cells.
  c.clear(env);
  EXPECT_EQ(c.getNumFields(), 0);
  EXPECT_EQ(c.getCorrelations().getCapacity(), 0);
  c.resetCorrelations(env);
  EXPECT_EQ(c.getCorrelations().getSize(), 0);
  EXPECT_EQ(c.getFieldIndex(QELAXSymbol("a")), 0);
  // Numbering starts over after a clear: "b" had index 2 before and now gets 1.
  EXPECT_EQ(c.addField(QELAXSymbol("b"), env), 1);
  c.reset(env);
}

TEST_F(FieldCorrTest, FromCovariance) {
  struct Case {
    double varA, varB, cov, want;
  };
  // The inputs are undivided co-moments: a product of variances of 1 or
  // less leaves the covariance as it is.
  const Case cases[] = {{4, 9, 3, 0.5}, {4, 9, -3, 0}, {4, 9, 12, 1},
                        {0.5, 0.5, 0.2, 0.2}, {1, 1, 0.7, 0.7}, {0, 9, 5, 1}};
  // One object serves all the cases: the covariance is divided by the root of the product of the
  // variances, and the result is held between 0 and 1. For variances 4 and 9 the root is 6, so 3
  // gives 0.5, -3 gives 0 and 12 gives 2, cut to 1. For 0.5 and 0.5 the product 0.25 is not above
  // 1, so 0.2 stays 0.2 rather than becoming 0.4.
  QELAXFieldCorrelations c;
  addNames(c, {"a", "b"});
  QELAXArray<double> cov;
  for (const Case& k : cases) {
    c.resetCorrelations(env);
    // The covariance uses the same packed order as the correlations: (1, 1), then (2, 1), then (2,
    // 2), so the covariance sits between the two variances.
    fill(cov, {k.varA, k.cov, k.varB});
    c.setFromCovariance(cov, env);
    EXPECT_DOUBLE_EQ(c.correlationAt(2, 1), k.want) << k.varA << " " << k.varB << " " << k.cov;
    // The diagonal is written as 1 whatever the variance, even for the case with a variance of 0.
    EXPECT_EQ(c.correlationAt(1, 1), 1.0);
    EXPECT_EQ(c.correlationAt(2, 2), 1.0);
  }

  // Three fields: every pair from its own cells.
  QELAXFieldCorrelations three;
  addNames(three, {"x", "y", "z"});
  three.resetCorrelations(env);
  // The variances are 4, 9 and 16 in cells 1, 3 and 6. The pairs give 3 / 6 = 0.5, 2 / 8 = 0.25
  // and 9 / 12 = 0.75, three different results, so a mixed-up cell would show.
  fill(cov, {4, 3, 9, 2, 9, 16});
  three.setFromCovariance(cov, env);
  EXPECT_EQ(cellsOf(three), (std::vector<double>{1, 0.5, 1, 0.25, 0.75, 1}));

  // Without a reset first the table still gets exactly one cell per pair.
  QELAXFieldCorrelations unset;
  addNames(unset, {"x", "y", "z"});
  unset.setFromCovariance(cov, env);
  EXPECT_EQ(cellsOf(unset), cellsOf(three));

  // No fields: nothing is written. A covariance too short for the fields
  // is refused before anything is read.
  QELAXFieldCorrelations none;
  // The covariance still holds 6 cells here, so having more cells than the fields need is
  // accepted.
  none.setFromCovariance(cov, env);
  EXPECT_EQ(none.getCorrelations().getSize(), 0);
  // Five cells are one short of the 6 that three fields need.
  fill(cov, {4, 3, 9, 2, 9});
  EXPECT_QELAX_FATAL(three.setFromCovariance(cov, env),
                     "Covariance has fewer cells than the correlation table");
  cov.reset(env);
  c.reset(env);
  three.reset(env);
  unset.reset(env);
}

TEST_F(FieldCorrTest, CopyTransferAndMemory) {
  // The count is taken before the first allocation, so the comparison at the end covers the names,
  // the cells and the objects themselves.
  const int64_t before = env->ivAllocatedBytes;
  QELAXObjPtr<QELAXFieldCorrelations> a;
  QELAX_NEW_OBJECT(QELAXFieldCorrelations, a, env);
  addNames(*a, {"p", "q"});
  a->resetCorrelations(env);
  a->correlationAt(2, 1) = 0.5;
  QELAXObjPtr<QELAXFieldCorrelations> b = cloneObject(*a, env);
  EXPECT_EQ(b->getFieldIndex(QELAXSymbol("q")), 2);
  // Just the pair (2, 1) was set, so the diagonal still has the reset value in the clone too.
  EXPECT_EQ(cellsOf(*b), (std::vector<double>{-99, 0.5, -99}));
  // Copying an object onto itself must leave it whole; a copy that emptied the target first would
  // lose the names.
  b->copyFrom(b.get(), env);
  EXPECT_EQ(b->getNumFields(), 2);
  QELAXFieldCorrelations c;
  // The transfer moves the names with their indexes and the cells, and leaves the source object
  // alive but empty.
  c.transferFrom(b.get(), env);
  EXPECT_EQ(c.getFieldIndex(QELAXSymbol("p")), 1);
  EXPECT_EQ(c.correlationAt(1, 2), 0.5);
  EXPECT_EQ(b->getNumFields(), 0);
  EXPECT_EQ(b->getCorrelations().getSize(), 0);
  c.reset(env);
  a.reset(env);
  b.reset(env);
  EXPECT_EQ(env->ivAllocatedBytes, before);
}

TEST_F(FieldCorrTest, StreamFormAndRoundTrip) {
  QELAXObjPtr<QELAXFieldCorrelations> c;
  QELAX_NEW_OBJECT(QELAXFieldCorrelations, c, env);
  addNames(*c, {"age", "income", "target"});
  c->resetCorrelations(env);
  // This is cell 2 and the next line sets cell 6, so in the expected items the two values stand at
  // the second and the last place among the six.
  c->correlationAt(2, 1) = 0.125;
  c->correlationAt(3, 3) = 1;

  QELAXRecordingWriter rec(0);
  c->write(rec, env);
  // The name table comes first, as a nested object holding the names in index order, followed by
  // the cells in packed order. A name's index is not written; its place in the array gives it.
  const std::vector<std::string> want = {
      "K:ivFieldNameTable", "B", "K:ivObjectTable", "A:3", "S:age", "S:income", "S:target",
      "K:EndArray", "K:EndObject", "K:ivCorrelationVec", "A:6", "R:-99.000000", "R:0.125000",
      "R:-99.000000", "R:-99.000000", "R:-99.000000", "R:1.000000", "K:EndArray"};
  EXPECT_EQ(rec.items, want);

  QELAXObjPtr<QELAXFieldCorrelations> back;
  fromBytes(toBytes(c), back);
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(back->getNumFields(), 3);
  EXPECT_EQ(back->getFieldIndex(QELAXSymbol("age")), 1);
  EXPECT_EQ(back->getFieldIndex(QELAXSymbol("income")), 2);
  EXPECT_EQ(back->getFieldIndex(QELAXSymbol("target")), 3);
  EXPECT_EQ(cellsOf(*back), cellsOf(*c));
  // New names continue after the ones read.
  EXPECT_EQ(back->addField(QELAXSymbol("extra"), env), 4);

  // A name twice in a stream would give one field two indexes.
  QELAXArray<QELAXSymbol> names;
  // The stream is put together by hand because addField would give the second "a" the index of the
  // first, so a table with a repeated name cannot be built through it.
  for (const char* n : {"a", "b", "a"}) names.append(QELAXSymbol(n), env);
  QELAXTestBinOut out(0);
  out.writer.incDepth();
  out.writer.writeObjectType(AX2AscString("QELAXFieldCorrelations"), env);
  out.writer.writeKeyword(QELAXFieldCorrelations::ivFieldNameTableKey(), env);
  out.writer.writeBeginObject(env);
  qelaxWrite(out.writer, QELAXHashTableKeys::ivObjectTableKey(), names, env);
  // The first end closes the nested name table and the second the whole object.
  out.writer.writeKeyword(QELAX_KWD(EndObject), env);
  out.writer.writeKeyword(QELAX_KWD(EndObject), env);
  out.writer.decDepth();
  const std::string dup = out.bytes();
  names.reset(env);
  EXPECT_QELAX_FATAL(fromBytes(dup, back), "Repeated field name in input stream");
  back.reset(env);
  c.reset(env);
}

}  // namespace
