// Tests of the numeric bin: the running statistics, their merge across
// processes, storing a pass, moving, and the stream form.
#include "qelax_numfieldbin.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <initializer_list>

#include "qelax_dist_testkit.h"

namespace {

class NumFieldBinTest : public QELAXDistTest {};

// Fills only the running set of statistics; the stored count, mean and variance keep their fresh
// values until storeCurrent is called.
QELAXNumFieldBin binOf(std::initializer_list<double> values) {
  QELAXNumFieldBin b;
  for (double x : values) b.addValue(x);
  return b;
}

// The maximum starts at the lowest double and the minimum at the highest, so the first value added
// replaces both. Also used to check that a bin whose content was moved away is like new.
void expectFresh(const QELAXNumFieldBin& b) {
  EXPECT_EQ(b.getLoEnd(), -DBL_MAX);
  EXPECT_EQ(b.getHiEnd(), DBL_MAX);
  EXPECT_EQ(b.getIncLoEnd(), 1);
  EXPECT_EQ(b.getIncHiEnd(), 1);
  EXPECT_EQ(b.getCount(), 0);
  EXPECT_EQ(b.getMean(), 0.0);
  EXPECT_EQ(b.getVariance(), 0.0);
  EXPECT_EQ(b.getMaxValue(), -DBL_MAX);
  EXPECT_EQ(b.getMinValue(), DBL_MAX);
  EXPECT_EQ(b.getCurrCount(), 0);
  EXPECT_EQ(b.getCurrSum(), 0.0);
  EXPECT_EQ(b.getCurrVariance(), 0.0);
  EXPECT_EQ(b.getCurrMaxValue(), -DBL_MAX);
  EXPECT_EQ(b.getCurrMinValue(), DBL_MAX);
}

TEST_F(NumFieldBinTest, FreshBinCoversTheRealLineWithEmptyStatistics) {
  QELAXNumFieldBin b;
  expectFresh(b);
  EXPECT_EQ(QELAXNumFieldBin::ivLoEndKey().code(), 7);
  EXPECT_EQ(QELAXNumFieldBin::ivCurrMinValueKey().code(), 20);
}

TEST_F(NumFieldBinTest, AddValueAndStoreCurrent) {
  QELAXNumFieldBin b = binOf({2, 4, 9});
  EXPECT_EQ(b.getCurrCount(), 3);
  EXPECT_DOUBLE_EQ(b.getCurrSum(), 15.0);
  // Despite its name this is the sum of squared deviations, not yet divided by the count: around
  // the mean 5 the values 2, 4 and 9 give 9 + 1 + 16 = 26. storeCurrent divides by 3 and stores 26
  // / 3.
  EXPECT_DOUBLE_EQ(b.getCurrVariance(), 26.0);
  EXPECT_EQ(b.getCurrMaxValue(), 9.0);
  EXPECT_EQ(b.getCurrMinValue(), 2.0);
  b.storeCurrent();
  EXPECT_EQ(b.getCount(), 3);
  EXPECT_DOUBLE_EQ(b.getMean(), 5.0);
  EXPECT_DOUBLE_EQ(b.getVariance(), 26.0 / 3.0);
  EXPECT_EQ(b.getMaxValue(), 9.0);
  EXPECT_EQ(b.getMinValue(), 2.0);
  // Storing also empties the running set, ready for the next pass.
  EXPECT_EQ(b.getCurrCount(), 0);
  EXPECT_EQ(b.getCurrSum(), 0.0);
  EXPECT_EQ(b.getCurrMaxValue(), -DBL_MAX);

  // An empty pass stores the middle of the interval as its mean.
  QELAXNumFieldBin e;
  e.setLoEnd(1.0);
  e.setHiEnd(3.0);
  e.setIncHiEnd(0);
  // Without values there is no sum to divide by a count, so the mean comes from the ends: (1 + 3)
  // / 2 = 2. The extremes keep their empty marks.
  e.storeCurrent();
  EXPECT_EQ(e.getCount(), 0);
  EXPECT_EQ(e.getMean(), 2.0);
  EXPECT_EQ(e.getVariance(), 0.0);
  EXPECT_EQ(e.getMaxValue(), -DBL_MAX);
  EXPECT_EQ(e.getMinValue(), DBL_MAX);

  e.addValue(2.5);
  e.storeCurrent();
  // resetAll clears the statistics, here those of 2.5, but leaves the interval alone: the ends and
  // their inclusion flags belong to the bin, not to a pass.
  e.resetAll();
  EXPECT_EQ(e.getCount(), 0);
  EXPECT_EQ(e.getMean(), 0.0);
  EXPECT_EQ(e.getLoEnd(), 1.0);
  EXPECT_EQ(e.getIncHiEnd(), 0);
}

TEST_F(NumFieldBinTest, MergePoolsTheStatisticsOfTwoProcesses) {
  struct Case {
    std::initializer_list<double> mine, theirs;
    int32_t count;
    double sum, sq, max, min;
  };
  // Expected squares follow from pooling. In the first case {1, 5} has mean 3 and squares 8, {2,
  // 4, 9} has mean 5 and squares 26; the gap of 2 between the means adds 2 * 2 * (2 * 3) / 5 =
  // 4.8, in total 38.8. Leaving that term out would pass only where the means agree. With both
  // sides empty the combined count is 0 and must not be divided by.
  const Case cases[] = {
      {{1, 5}, {2, 4, 9}, 5, 21.0, 38.8, 9, 1},
      {{1, 2, 3}, {7}, 4, 13.0, 20.75, 7, 1},
      {{1, 2, 3}, {}, 3, 6.0, 2.0, 3, 1},   // an empty partial changes nothing
      {{}, {2, 4, 9}, 3, 15.0, 26.0, 9, 2},  // into an empty bin: taken over
      {{}, {}, 0, 0.0, 0.0, -DBL_MAX, DBL_MAX},
  };
  for (const Case& c : cases) {
    QELAXNumFieldBin a = binOf(c.mine);
    const QELAXNumFieldBin b = binOf(c.theirs);
    a.merge(b);
    EXPECT_EQ(a.getCurrCount(), c.count);
    EXPECT_NEAR(a.getCurrSum(), c.sum, 1e-12);
    EXPECT_NEAR(a.getCurrVariance(), c.sq, 1e-12);
    EXPECT_EQ(a.getCurrMaxValue(), c.max);
    EXPECT_EQ(a.getCurrMinValue(), c.min);
    // The stored set is not touched.
    EXPECT_EQ(a.getCount(), 0);
  }
  // The same as adding all values to one bin.
  QELAXNumFieldBin all = binOf({1, 5, 2, 4, 9});
  EXPECT_NEAR(all.getCurrVariance(), 38.8, 1e-12);
}

TEST_F(NumFieldBinTest, CopyAndTransfer) {
  // The source gets a stored set {3, 4} and a different running set {8}, so a copy that carried
  // only one of them would show.
  QELAXNumFieldBin src = binOf({3, 4});
  src.setLoEnd(1.0);
  src.setIncLoEnd(0);
  src.storeCurrent();
  src.addValue(8);
  QELAXNumFieldBin copy;
  copy.copyFrom(&src, env);
  EXPECT_EQ(copy.getLoEnd(), 1.0);
  EXPECT_EQ(copy.getIncLoEnd(), 0);
  EXPECT_EQ(copy.getCount(), 2);
  EXPECT_EQ(copy.getCurrSum(), 8.0);
  // A null source is ignored: the earlier copy stays as it was.
  copy.copyFrom(nullptr, env);
  EXPECT_EQ(copy.getCount(), 2);

  QELAXNumFieldBin moved;
  moved.transferFrom(&src, env);
  EXPECT_EQ(moved.getMean(), 3.5);
  EXPECT_EQ(moved.getCurrCount(), 1);
  // Moving resets the source entirely, its lower end and inclusion flag included.
  expectFresh(src);
}

TEST_F(NumFieldBinTest, StreamFormKeepsAllMembersAndAbsentOnesStay) {
  QELAXNumFieldBin b = binOf({2, 4, 9});
  b.setLoEnd(-1.5);
  b.setHiEnd(10.0);
  b.setIncHiEnd(0);
  b.storeCurrent();
  b.addValue(3.0);
  QELAXObjPtr<QELAXNumFieldBin> in;
  QELAX_NEW_OBJECT(QELAXNumFieldBin, in, env);
  QELAXObjPtr<QELAXNumFieldBin> out;
  QELAX_NEW_OBJECT(QELAXNumFieldBin, out, env);
  out->copyFrom(&b, env);
  // The target already exists, so the stream is read into it. Stored and running sets differ
  // again, 3 values against 1, to tell the two apart.
  fromBytes(toBytes(out), in);
  ASSERT_NE(in.get(), nullptr);
  EXPECT_EQ(in->getLoEnd(), -1.5);
  EXPECT_EQ(in->getHiEnd(), 10.0);
  EXPECT_EQ(in->getIncHiEnd(), 0);
  EXPECT_EQ(in->getCount(), 3);
  EXPECT_DOUBLE_EQ(in->getVariance(), 26.0 / 3.0);
  EXPECT_EQ(in->getMaxValue(), 9.0);
  EXPECT_EQ(in->getCurrCount(), 1);
  EXPECT_EQ(in->getCurrMinValue(), 3.0);

  // A body with only the upper end changes nothing else.
  std::stringstream buf;
  {
    QELStreamBlobWriter blob(buf);
    QELAXBinObjWriter w(0, blob);
    // A hand-made body: type name, one key with its value, then the end mark. The object keeps
    // what the read before gave it, so members that the body lacks must keep those values and not
    // go back to defaults.
    w.writeObjectType(AX2AscString("QELAXNumFieldBin"), env);
    w.writeKeyword(QELAXNumFieldBin::ivHiEndKey(), env);
    w.write(42.0, env);
    w.writeKeyword(QELAX_KWD(EndObject), env);
    // The writer must be flushed before buf is read, or the last bytes may still be held back.
    w.flush(env);
  }
  fromBytes(buf.str(), in);
  EXPECT_EQ(in->getHiEnd(), 42.0);
  EXPECT_EQ(in->getLoEnd(), -1.5);
  EXPECT_EQ(in->getCount(), 3);
  in.reset(env);
  out.reset(env);
}

}  // namespace
