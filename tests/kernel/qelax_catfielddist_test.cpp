// Tests of the categorical distribution: sampling and its merge, category
// building over the first two passes, counting, and stream input.
#include "qelax_catfielddist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qelax_catfield.h"
#include "qelax_dist_testkit.h"

namespace {

// Exercises the distribution behind a categorical field directly, without a field around it. In
// the first two passes it samples the records, keeping those with the largest hash priorities, and
// at the end of each it turns frequent sampled values into categories; afterwards it only counts.
// A value that is no category goes to the default count, so missing, default and category counts
// add up to the valid count. The tests also merge distributions that shared a pass, and check the
// byte stream, the memory balance and the refusal of bad input.
class CatFieldDistTest : public QELAXDistTest {
 protected:
  // One pass over the values (record hash = base + position; "?" stands
  // for a missing value).
  void pass(QELAXCatFieldDist& d, const std::vector<std::string>& values, uint32_t base = 1) {
    d.beginDataScan(env);
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i] == "?") {
        d.addMissing();
      } else {
        d.addValue(base + uint32_t(i), QELAXSymbol(values[i].c_str()), env);
      }
    }
    d.endDataScan(env);
  }
  std::vector<std::string> categories(const QELAXCatFieldDist& d) {
    std::vector<std::string> v;
    for (int32_t i = 1; i <= d.getNumCategories(); ++i)
      v.push_back(d.getCategory(i).getValue().text.c_str());
    return v;
  }
  void expectBalanced(const QELAXCatFieldDist& d) {
    double sum = d.getMissingCount() + d.getDefaultCount();
    for (int32_t i = 1; i <= d.getNumCategories(); ++i) sum += d.getCategory(i).getCount();
    EXPECT_EQ(d.getValidCount(), sum);
  }
  std::vector<std::string> sampled(const QELAXCatFieldDist& d) {
    std::vector<std::string> v;
    for (int32_t i = 1; i <= d.getSample().getSize(); ++i)
      v.push_back(d.getSample()[i].ivValue.text.c_str());
    // Sorted so that two samples compare by content, since the stored order may differ after a
    // merge.
    std::sort(v.begin(), v.end());
    return v;
  }
};

std::vector<std::string> repeat(const std::string& v, int n) {
  return std::vector<std::string>(size_t(n), v);
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(CatFieldDistTest, ValuesSampledOnceBecomeNoCategory) {
  QELAXCatFieldDist d;
  std::vector<std::string> rows;
  for (int i = 0; i < 50; ++i) rows.push_back("v" + std::to_string(i));
  // Every value occurs once, below the threshold of 2, so all 50 rows land in the default count.
  pass(d, rows);
  EXPECT_EQ(d.getNumCategories(), 0);
  EXPECT_EQ(d.getDefaultCount(), 50.0);
  EXPECT_EQ(d.getCatIndex(QELAXSymbol("v1")), 0);
  EXPECT_EQ(d.getSampleCapacity(), 3000);  // the second pass samples again
  d.reset(env);
}

TEST_F(CatFieldDistTest, TheMostFrequentValuesBecomeCategoriesUpToTheMaximum) {
  // Within the sample bound: every value is sampled.
  std::vector<std::string> rows = repeat("top", 40) + repeat("second", 30);
  // The two leaders and these 98 values fill the 100 places. The 50 values of the next line, with
  // 10 rows each, find no room and make up the default count of 500. All 2040 texts fit in the
  // sample of 3000, so the ranking is exact.
  for (int k = 0; k < 98; ++k) rows = rows + repeat("f" + std::to_string(k), 15);
  for (int k = 0; k < 50; ++k) rows = rows + repeat("r" + std::to_string(k), 10);
  rows = rows + repeat("?", 7);
  QELAXCatFieldDist d;
  pass(d, rows);
  ASSERT_EQ(d.getNumCategories(), 100);
  EXPECT_EQ(d.getCategory(1).getValue(), QELAXSymbol("top"));
  EXPECT_EQ(d.getCategory(2).getValue(), QELAXSymbol("second"));
  for (int32_t i = 3; i <= 100; ++i)
    EXPECT_EQ(d.getCategory(i).getValue().text.c_str()[0], 'f') << i;
  EXPECT_EQ(d.getCatIndex(QELAXSymbol("r3")), 0);
  EXPECT_EQ(d.getCatIndex(QELAXSymbol("top")), 1);
  // Built at the end of the pass: no counts of their own yet.
  EXPECT_EQ(d.getCategory(1).getCount(), 0.0);
  EXPECT_EQ(d.getMissingCount(), 7.0);
  expectBalanced(d);
  for (int p = 2; p <= 4; ++p) {
    pass(d, rows);
    EXPECT_EQ(d.getNumCategories(), 100);
    EXPECT_EQ(d.getCategory(1).getCount(), 40.0);
    EXPECT_EQ(d.getDefaultCount(), 500.0);
    EXPECT_EQ(d.getValidCount(), double(rows.size()));
    expectBalanced(d);
  }
  EXPECT_EQ(d.getSampleCapacity(), 0);
  EXPECT_EQ(d.getSample().getCapacity(), 0);
  d.reset(env);

  // 150 frequent values, more rows than the sample holds: exactly 100.
  std::vector<std::string> many;
  // 4500 rows against a sample of 3000, and 150 equally frequent values against 100 places: which
  // values win is left open, but the other 50, with 30 rows each, must give a default count of
  // 1500.
  for (int r = 0; r < 30; ++r)
    for (int k = 0; k < 150; ++k) many.push_back("c" + std::to_string(k));
  QELAXCatFieldDist e;
  pass(e, many);
  EXPECT_EQ(e.getNumCategories(), 100);
  pass(e, many);
  EXPECT_EQ(e.getNumCategories(), 100);
  pass(e, many);
  EXPECT_EQ(e.getDefaultCount(), 50.0 * 30.0);
  expectBalanced(e);
  e.reset(env);
}

TEST_F(CatFieldDistTest, ACategoryOfTheSecondPassCountsFromTheThird) {
  QELAXCatFieldDist d;
  pass(d, repeat("a", 5) + repeat("?", 2));
  EXPECT_EQ(categories(d), std::vector<std::string>{"a"});
  expectBalanced(d);
  const std::vector<std::string> rows = repeat("a", 5) + repeat("b", 4) + repeat("c", 1);
  // b becomes a category only when this pass ends, so its 4 rows were counted as default together
  // with the one of c, giving 5. In the next pass b has its own 4 and c alone remains as default.
  pass(d, rows, 100);
  EXPECT_EQ(categories(d), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.getCategory(1).getCount(), 5.0);
  EXPECT_EQ(d.getCategory(2).getCount(), 0.0);
  EXPECT_EQ(d.getDefaultCount(), 5.0);
  expectBalanced(d);
  pass(d, rows, 200);
  EXPECT_EQ(d.getCategory(2).getCount(), 4.0);
  EXPECT_EQ(d.getDefaultCount(), 1.0);
  expectBalanced(d);
  // No more sampling and no new categories.
  pass(d, repeat("c", 9), 300);
  EXPECT_EQ(d.getNumCategories(), 2);
  EXPECT_EQ(d.getSample().getSize(), 0);
  d.reset(env);
}

TEST_F(CatFieldDistTest, SampleKeepsTheLargestPrioritiesAcrossProcesses) {
  std::vector<std::string> rows;
  // Sixty values that all reach the threshold in the sample, so that the
  // categories do not depend on the order of equal sample counts.
  for (int i = 0; i < 5000; ++i) rows.push_back("v" + std::to_string(i % 60));
  // Predicts the sample independently: a distribution without an owner mixes the record hash with
  // 0 in place of a name hash, and the 3000 rows with the largest results should survive.
  std::vector<std::pair<uint32_t, std::string>> byPriority;
  for (size_t i = 0; i < rows.size(); ++i)
    byPriority.push_back({hashMix32x2(uint32_t(i + 1), 0u), rows[i]});
  std::sort(byPriority.rbegin(), byPriority.rend());
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) want.push_back(byPriority[size_t(i)].second);
  std::sort(want.begin(), want.end());

  std::vector<std::vector<std::string>> cats;
  for (int processes : {1, 4}) {
    std::vector<std::unique_ptr<QELAXCatFieldDist>> parts;
    for (int k = 0; k < processes; ++k) parts.emplace_back(new QELAXCatFieldDist());
    for (auto& p : parts) p->beginDataScan(env);
    // Rows are dealt out in turn, but each keeps the hash of its place in the whole list, so its
    // priority does not depend on how many parts there are.
    for (size_t i = 0; i < rows.size(); ++i)
      parts[i % size_t(processes)]->addValue(uint32_t(i + 1), QELAXSymbol(rows[i].c_str()), env);
    // Merging has to come before endDataScan, which builds the categories from the first part's
    // sample.
    for (int k = 1; k < processes; ++k) parts[0]->merge(*parts[size_t(k)], env);
    EXPECT_EQ(parts[0]->getCurrDefaultCount(), 5000.0);
    EXPECT_EQ(sampled(*parts[0]), want) << processes;
    parts[0]->endDataScan(env);
    std::vector<std::string> c = categories(*parts[0]);
    std::sort(c.begin(), c.end());
    cats.push_back(c);
    for (auto& p : parts) p->reset(env);
  }
  EXPECT_EQ(cats[0], cats[1]);
  EXPECT_EQ(cats[0].size(), 60u);
}

TEST_F(CatFieldDistTest, AnEqualPriorityIsNotKeptALargerOneReplacesTheTop) {
  QELAXCatFieldDist d;
  d.beginDataScan(env);
  for (uint32_t r = 1; r <= 3000; ++r) d.addValue(r, QELAXSymbol("x"), env);
  // Once the sample is full, its first element has the smallest priority kept, and a newcomer must
  // beat that to get in. The search for a record with the same priority ends by 3000 at the
  // latest, as the top came from one of those.
  const uint32_t top = d.getSample()[1].ivPriority;
  uint32_t topRecord = 1;
  while (hashMix32x2(topRecord, 0u) != top) ++topRecord;
  d.addValue(topRecord, QELAXSymbol("new"), env);
  const std::vector<std::string> before = sampled(d);
  EXPECT_EQ(std::count(before.begin(), before.end(), "new"), 0);
  uint32_t larger = 3001;
  while (hashMix32x2(larger, 0u) <= top) ++larger;
  d.addValue(larger, QELAXSymbol("new"), env);
  const std::vector<std::string> s = sampled(d);
  EXPECT_EQ(std::count(s.begin(), s.end(), "new"), 1);
  EXPECT_EQ(s.size(), 3000u);
  // Counting does not hang on sampling: 3000 rows, the refused one and the accepted one give 3002.
  EXPECT_EQ(d.getCurrDefaultCount(), 3002.0);
  d.reset(env);
}

TEST_F(CatFieldDistTest, TheEmptyTextIsIndexZeroUnlessItIsACategory) {
  QELAXCatFieldDist d;
  // Index 0 here means no category, the same answer as for an unknown text; in the pass below the
  // empty text has four rows and becomes category 1.
  EXPECT_EQ(d.getCatIndex(qelaxEmptyStr), 0);
  pass(d, repeat("", 4) + repeat("z", 3));
  EXPECT_EQ(d.getCatIndex(qelaxEmptyStr), 1);
  EXPECT_EQ(d.getCatIndex(QELAXSymbol("z")), 2);
  // The same after the stream: read texts are found by their hash.
  QELAXObjPtr<QELAXCatFieldDist> out;
  QELAX_NEW_OBJECT(QELAXCatFieldDist, out, env);
  pass(*out, repeat("", 4) + repeat("z", 3));
  QELAXObjPtr<QELAXCatFieldDist> in;
  fromBytes(toBytes(out), in);
  EXPECT_EQ(in->getCatIndex(qelaxEmptyStr), 1);
  EXPECT_EQ(in->getCatIndex(QELAXSymbol("z")), 2);
  QELAXSymbol unhashed("z");
  // Clears the stored hash, so the lookup has to work it out again instead of using the zero.
  unhashed.hashValid = 0;
  unhashed.hash = 0;
  EXPECT_EQ(in->getCatIndex(unhashed), 2);
  in.reset(env);
  out.reset(env);
  d.reset(env);
}

TEST_F(CatFieldDistTest, StreamFormCarriesSampleAndCategories) {
  QELAXObjPtr<QELAXCatFieldDist> d;
  QELAX_NEW_OBJECT(QELAXCatFieldDist, d, env);
  pass(*d, repeat("k", 3) + repeat("m", 2) + repeat("q", 1));
  d->beginDataScan(env);
  // The stream is taken in the middle of the second pass. Records 2, 4 and 6 count for k; records
  // 1, 3 and 5 carry n, which is no category, and go to the default. With one missing that makes 7
  // valid.
  for (uint32_t r = 1; r <= 6; ++r) d->addValue(r, QELAXSymbol(r % 2 ? "n" : "k"), env);
  d->addMissing();
  QELAXObjPtr<QELAXCatFieldDist> in;
  fromBytes(toBytes(d), in);
  ASSERT_NE(in.get(), nullptr);
  EXPECT_EQ(categories(*in), categories(*d));
  EXPECT_EQ(in->getCatIndex(QELAXSymbol("m")), d->getCatIndex(QELAXSymbol("m")));
  EXPECT_EQ(in->getSampleCapacity(), 3000);
  EXPECT_EQ(in->getSample().getCapacity(), 3000);
  EXPECT_EQ(sampled(*in), sampled(*d));
  for (int32_t i = 1; i <= in->getSample().getSize(); ++i)
    EXPECT_EQ(in->getSample()[i].ivValue.hashValid, 1);
  EXPECT_EQ(in->getCurrValidCount(), 7.0);
  EXPECT_EQ(in->getCurrDefaultCount(), 3.0);
  EXPECT_EQ(in->getScansDone(), 1);
  EXPECT_EQ(in->getMaxCatsAllowed(), 100);
  EXPECT_EQ(in->getMinCatOccuranceThreshold(), 2);
  // The master merges the worker's copy.
  d->merge(*in, env);
  EXPECT_EQ(d->getCurrValidCount(), 14.0);
  // The copy came with the running counts of d, so merging doubles them: 3 of k become 6, as 7
  // valid became 14.
  EXPECT_EQ(d->getCategory(1).getCurrCount(), 6.0);
  in.reset(env);
  d.reset(env);
}

TEST_F(CatFieldDistTest, MemoryIsChargedAndGivenBack) {
  const int64_t before = getAllocatedBytes(env);
  {
    QELAXObjPtr<QELAXCatFieldDist> d;
    QELAX_NEW_OBJECT(QELAXCatFieldDist, d, env);
    for (int p = 0; p < 3; ++p) {
      d->beginDataScan(env);
      // 4000 rows and 150 values overflow both the sample of 3000 and the 100 category places, so
      // the balance also covers replaced sample elements.
      for (uint32_t r = 1; r <= 4000; ++r)
        d->addValue(r, QELAXSymbol(std::to_string(r % 150).c_str()), env);
      QELAXObjPtr<QELAXCatFieldDist> copy;
      fromBytes(toBytes(d), copy);
      d->merge(*copy, env);
      copy.reset(env);
      d->endDataScan(env);
    }
    EXPECT_EQ(d->getNumCategories(), 100);
    d.reset(env);
  }
  EXPECT_EQ(getAllocatedBytes(env), before);
}

TEST_F(CatFieldDistTest, FatalMisuse) {
  QELAXCatFieldDist a, b;
  a.copyFrom(nullptr, env);
  a.transferFrom(nullptr, env);
  EXPECT_QELAX_FATAL(a.copyFrom(&b, env), "Function/Feature not yet implemented");
  EXPECT_QELAX_FATAL(a.transferFrom(&b, env), "Function/Feature not yet implemented");
  // This gives a one category while b has none, and a merge requires the same number in both.
  pass(a, repeat("a", 3));
  b.beginDataScan(env);
  EXPECT_QELAX_FATAL(a.merge(b, env), "ASSERTION FAILED.*different number of categories");
  a.reset(env);
  b.reset(env);
}

TEST_F(CatFieldDistTest, StreamInputIsChecked) {
  // Writes a stream by hand with just the sample, its capacity and the categories, so that a test
  // can break one rule at a time: 3 elements with capacity 0, or the value a listed twice. The
  // sample elements are left blank, since only their number matters here.
  auto body = [&](int32_t capacity, int sampleSize, std::vector<std::string> cats) {
    std::stringstream buf;
    QELStreamBlobWriter blob(buf);
    QELAXBinObjWriter w(0, blob);
    w.writeObjectType(AX2AscString("QELAXCatFieldDist"), env);
    QELAXArray<QELAXStringPQElement> sample;
    sample.setSize(sampleSize, env);
    qelaxWrite(w, QELAXCatFieldDist::ivSampleVecKey(), sample, env);
    qelaxWrite(w, QELAXCatFieldDist::ivSampleVecCapacityKey(), capacity, env);
    QELAXArray<QELAXCatFieldCat> list;
    for (size_t i = 0; i < cats.size(); ++i) {
      list.autoExtend(int32_t(i + 1), env);
      list[int32_t(i + 1)].setValue(QELAXSymbol(cats[i].c_str()));
    }
    qelaxWrite(w, QELAXCatFieldDist::ivCatsVecKey(), list, env);
    w.writeKeyword(QELAX_KWD(EndObject), env);
    w.flush(env);
    sample.reset(env);
    list.reset(env);
    return buf.str();
  };
  QELAXObjPtr<QELAXCatFieldDist> in;
  fromBytes(body(3000, 2, {"a", "b"}), in);
  EXPECT_EQ(in->getNumCategories(), 2);
  EXPECT_EQ(in->getSample().getSize(), 2);
  const std::string badCapacity = body(100000000, 0, {});
  const std::string overfull = body(0, 3, {});
  const std::string repeated = body(0, 0, {"a", "b", "a"});
  EXPECT_QELAX_FATAL(fromBytes(badCapacity, in), "Invalid sample capacity in input stream");
  EXPECT_QELAX_FATAL(fromBytes(overfull, in), "Sample larger than its capacity");
  EXPECT_QELAX_FATAL(fromBytes(repeated, in), "Repeated category value in input stream");
  in.reset(env);
}

}  // namespace
