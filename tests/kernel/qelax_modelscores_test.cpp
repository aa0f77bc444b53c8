// Score records and candidate scores: pooling, running updates, the
// parameter count, the record's stream form, and the scores' refusal to be
// serialized.
#include "qelax_modelscores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "qelax_array.h"
#include "qelax_streamtest.h"

namespace {

// Compares count, sum and summed squared deviations. The last is not divided by the count: the
// values 2 and 4 have mean 3 and give 1 + 1 = 2.
void expectRecord(const QELAXModelScore& r, double pts, double fit, double var) {
  EXPECT_DOUBLE_EQ(r.getPts(), pts);
  EXPECT_DOUBLE_EQ(r.getFit(), fit);
  EXPECT_DOUBLE_EQ(r.getVar(), var);
}

// Sets the members directly, so a test can start from states that adding values would not produce,
// such as a count of 0.5.
QELAXModelScore record(double pts, double fit, double var) {
  QELAXModelScore r;
  r.ivPts = pts;
  r.ivFit = fit;
  r.ivVar = var;
  return r;
}

}  // namespace

// A count below 1 is treated as empty on either side: such a receiver is overwritten, and such an
// argument is ignored.
TEST(QELAXModelScoreTest, MergeCases) {
  struct Case {
    const char* name;
    QELAXModelScore into;
    // Count, sum and summed squared deviations of the group being merged in.
    double nB, sB, mB;
    double pts, fit, var;
  };
  const Case cases[] = {
      {"into empty", record(0, 0, 0), 2, 6, 2, 2, 6, 2},
      {"into a record below one point", record(0.5, 100, 7), 2, 6, 2, 2, 6, 2},
      {"fewer than one point changes nothing", record(2, 6, 2), 0.5, 9, 9, 2, 6, 2},
      {"zero points change nothing", record(2, 6, 2), 0, 9, 9, 2, 6, 2},
      // Values 2, 4 pooled with 1, 1: mean 2, deviations 0 + 4 + 1 + 1.
      {"pooled exactly", record(2, 6, 2), 2, 2, 0, 4, 8, 6},
      // Values 1, 2, 3 pooled with 10: mean 4, deviations 9+4+1+36.
      {"unequal sizes", record(3, 6, 2), 1, 10, 0, 4, 16, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QELAXModelScore r = c.into;
    // The deviations add up, plus the squared distance of the means times nA * nB / (nA + nB). For
    // the unequal sizes the means are 2 and 10, so 2 + 0 + 64 * 3 / 4 = 50.
    r.merge(c.nB, c.sB, c.mB);
    expectRecord(r, c.pts, c.fit, c.var);
  }
}

// A comparison with NaN is false, so a NaN count does not pass as "below one" and is not skipped;
// it spreads into the result, where it can be noticed.
TEST(QELAXModelScoreTest, NaNCountIsPooled) {
  QELAXModelScore r = record(2, 6, 2);
  r.merge(std::numeric_limits<double>::quiet_NaN(), 1, 1);
  EXPECT_TRUE(std::isnan(r.getPts()));
}

TEST(QELAXModelScoreTest, AddValueMatchesPooling) {
  QELAXModelScore r;
  r.addValue(2);
  expectRecord(r, 1, 2, 0);
  r.addValue(4);
  expectRecord(r, 2, 6, 2);
  // Running values equal the pooled statistics of the same values.
  QELAXModelScore a, b;
  const double values[] = {1.5, -2.0, 7.25, 3.0, 3.0, 0.5};
  // The first two values go to one record and the other four to the second, so the merge joins
  // groups of different size and mean.
  for (int i = 0; i < 6; ++i) (i < 2 ? a : b).addValue(values[i]);
  QELAXModelScore all;
  for (double v : values) all.addValue(v);
  a.merge(b);
  EXPECT_DOUBLE_EQ(a.getPts(), all.getPts());
  EXPECT_DOUBLE_EQ(a.getFit(), all.getFit());
  // Updating one value at a time and pooling two groups round differently, so the deviations are
  // compared with a tolerance, unlike count and sum.
  EXPECT_NEAR(a.getVar(), all.getVar(), 1e-12);
}

TEST(QELAXModelScoreTest, MoveEmptiesTheSource) {
  QELAXModelScore a = record(2, 6, 2);
  QELAXModelScore b(std::move(a));
  expectRecord(b, 2, 6, 2);
  // Reading the moved-from record is intended here: the class promises that a move leaves zeros
  // behind, by construction and by assignment alike.
  expectRecord(a, 0, 0, 0);
  QELAXModelScore c;
  c = std::move(b);
  expectRecord(c, 2, 6, 2);
  expectRecord(b, 0, 0, 0);
}

TEST(QELAXModelScoreTest, KeysAndArrayRoundTripInBothForms) {
  EXPECT_EQ(QELAXModelScore::ivPtsKey().code(), 7);
  EXPECT_EQ(QELAXModelScore::ivFitKey().code(), 8);
  EXPECT_EQ(QELAXModelScore::ivVarKey().code(), 9);
  EXPECT_EQ(QELAXModelScore::ivPtsKey().classLevel(), 1);

  QELAXEnv* env = nullptr;
  QELAXArray<QELAXModelScore> scores(2, env);
  scores[1] = record(2, 6, 2);
  // -0.1 has no exact binary form and 1e-300 is extremely small, so the text form must keep enough
  // digits and the exponent to restore them.
  scores[2] = record(4, -0.1, 1e-300);
  {
    QELAXArray<QELAXModelScore> back;
    qelaxFromBinary(qelaxToBinary(scores), back);
    ASSERT_EQ(back.getSize(), 2);
    expectRecord(back[2], 4, -0.1, 1e-300);
    back.reset(env);
  }
  {
    const std::string text = qelaxToAscii(scores);
    EXPECT_NE(text.find("ivFit"), std::string::npos);
    QELAXArray<QELAXModelScore> back;
    qelaxFromAscii(text, back);
    ASSERT_EQ(back.getSize(), 2);
    expectRecord(back[1], 2, 6, 2);
    expectRecord(back[2], 4, -0.1, 1e-300);
    back.reset(env);
  }
  scores.reset(env);
}

TEST(QELAXModelScoreTest, AbsentMembersKeepTheirValues) {
  // An object body holding ivFit only.
  std::ostringstream out;
  // 17 significant digits are enough to restore a double from its text.
  out.precision(17);
  {
    QELAXAsciiStreamWriter writer(out, 0);
    QELAXEnv* env = nullptr;
    writer.writeBeginObject(env);
    qelaxWrite(writer, QELAXModelScore::ivFitKey(), 5.5, env);
    writer.writeKeyword(QELAX_KWD(EndObject), env);
  }
  QELAXModelScore r = record(3, 1, 2);
  qelaxFromAscii(out.str(), r);
  // Only the sum changes, from 1 to 5.5. Count and deviations keep the values they had before the
  // read, so a reader who expects defaults must reset the record first.
  expectRecord(r, 3, 5.5, 2);
}

// The scores hold three channels, numbered from 0, and a parameter count. A merge works channel by
// channel and adds the counts.
TEST(QELAXModelScoresTest, UpdateAddValueAndMergeByChannel) {
  QELAXModelScores a;
  EXPECT_EQ(a.getNumParameters(), 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(a.getPts(c), 0.0);
    EXPECT_EQ(a.getFit(c), 0.0);
  }
  a.setNumParameters(4);
  a.addValue(1, 2);
  a.addValue(1, 4);
  a.update(2, 2, 6, 2);

  QELAXModelScores b;
  b.setNumParameters(3);
  b.update(0, 1, 5, 0);
  b.update(1, 2, 2, 0);
  b.update(2, 0.5, 100, 100);  // below one point: leaves a's channel 2 alone

  // Channel 0 was empty and takes over b's values; channel 1 pools 2, 4 with 1, 1 into (4, 8, 6);
  // the parameters become 4 + 3 = 7.
  a.merge(b);
  EXPECT_EQ(a.getNumParameters(), 7);
  expectRecord(a.getScore(0), 1, 5, 0);
  expectRecord(a.getScore(1), 4, 8, 6);
  expectRecord(a.getScore(2), 2, 6, 2);

  // Merging into itself doubles counts and sums and keeps the deviations.
  a.merge(a);
  EXPECT_EQ(a.getNumParameters(), 14);
  // Both sides have the same mean, so no distance term arises and the summed deviations simply
  // double from 6 to 12.
  expectRecord(a.getScore(1), 8, 16, 12);
}

TEST(QELAXModelScoresTest, CopyAndTransfer) {
  QELAXEnv* env = nullptr;
  QELAXModelScores a;
  a.setNumParameters(4);
  a.update(0, 2, 6, 2);
  a.update(2, 1, -1, 0);
  QELAXModelScores b;
  b.copyFrom(&a, env);
  EXPECT_EQ(b.getNumParameters(), 4);
  expectRecord(b.getScore(0), 2, 6, 2);
  expectRecord(b.getScore(2), 1, -1, 0);
  QELAXModelScores c;
  c.transferFrom(&b, env);
  EXPECT_EQ(c.getNumParameters(), 4);
  expectRecord(c.getScore(0), 2, 6, 2);
  // The transfer empties the source completely, parameter count included, whereas the copy above
  // left its source intact.
  EXPECT_EQ(b.getNumParameters(), 0);
  expectRecord(b.getScore(0), 0, 0, 0);
  expectRecord(b.getScore(2), 0, 0, 0);
  c.copyFrom(nullptr, env);  // nothing
  EXPECT_EQ(c.getNumParameters(), 4);

  // A vector of scores moves its cells by transfer when it grows.
  QELAXArray<QELAXModelScores> vector;
  vector.autoExtend(1, env);
  vector[1].copyFrom(&a, env);
  // Growing from one cell to five moves the first to new storage; its contents must survive that.
  vector.autoExtend(5, env);
  EXPECT_EQ(vector[1].getNumParameters(), 4);
  expectRecord(vector[1].getScore(0), 2, 6, 2);
  vector.reset(env);
}

TEST(QELAXModelScoresTest, StreamsAndBadChannelsAreFatal) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXModelScores> scores;
  QELAX_NEW_OBJECT(QELAXModelScores, scores, env);
  const std::string written = qelaxExpectFatal([&] { qelaxToBinary(scores); });
  EXPECT_NE(written.find("Function/Feature not yet implemented"), std::string::npos);

  // An object body of scores, read: read (or postRead) stops the run.
  std::ostringstream out;
  {
    QELAXAsciiStreamWriter writer(out, 0);
    // Names the type so that the reader can create the object, then ends the body at once; the
    // refusal therefore does not depend on any member being present.
    writer.writeObjectType(AX2AscString("QELAXModelScores"), env);
    writer.writeKeyword(QELAX_KWD(EndObject), env);
  }
  QELAXObjPtr<QELAXModelScores> back;
  const std::string read = qelaxExpectFatal([&] { qelaxFromAscii(out.str(), back); });
  EXPECT_NE(read.find("Function/Feature not yet implemented"), std::string::npos);

  // Valid channels are 0 to 2, so 3 is the first one past the end.
  const std::string bad = qelaxExpectFatal([&] { scores->addValue(3, 1.0); });
  EXPECT_NE(bad.find("ASSERTION FAILED"), std::string::npos);
  scores.reset(env);
}
