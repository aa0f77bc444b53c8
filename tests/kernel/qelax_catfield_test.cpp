// Tests of the categorical field: sampling on and off, missing and
// per-channel values, category indexes, computed values, random draws, the
// pass protocol across processes, and its stream form.
#include "qelax_catfield.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qelax_dist_testkit.h"

namespace {

// Drives a categorical field the way a training pass does: begin a scan, set a value or the
// missing mark, update the distribution with a record hash, end the scan. What a pass has learned
// shows afterwards as category indexes, counts and weighted random draws, so the tests run passes
// first and ask next. The position of a text in its list gives the record hash. The last test
// sends the field through byte streams to two workers and expects the categories and counts of a
// single process.
class CatFieldTest : public QELAXDistTest {
 protected:
  // One pass over the values (record hash = base + position; "?" is a
  // missing value).
  void pass(QELAXCatField& f, const std::vector<std::string>& values, uint32_t base = 1) {
    f.beginDataScan(env);
    for (size_t i = 0; i < values.size(); ++i) {
      // Each row starts undefined, so neither the value nor the missing mark of the row before can
      // carry over.
      f.setDefined(false);
      if (values[i] == "?") {
        f.setMissing(true);
      } else {
        f.setValue(QELAXSymbol(values[i].c_str()));
      }
      f.updateDistribution(base + uint32_t(i), env);
    }
    f.endDataScan(env);
  }
  // The first seed whose draw over total counts falls below limit.
  static uint32_t seedBelow(const char* name, double total, double limit) {
    // Repeats the scaling of the draw: the hash of seed and field name, stretched to 0 .. total.
    // With total 12 and limit 2 about one seed in six qualifies. The limit must be above zero, or
    // the loop does not end.
    const uint32_t nameHash = QELAXSymbol(name).getHash();
    uint32_t seed = 0;
    while (double(hashMix32x2(seed, nameHash)) * total / 4294967295.0 >= limit) ++seed;
    return seed;
  }
};

std::vector<std::string> repeat(const std::string& v, int n) {
  return std::vector<std::string>(size_t(n), v);
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hands out whatever text and flags its public members hold at the time of the call, so a test can
// switch one producer from a value to missing to undefined.
class FixedCatProducer : public QELAXCatValueProducer {
 public:
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return QELAXObjPtr<QELAXObject>();
  }
  void produceValue(QELAXSymbol& value, int32_t& missing, int32_t& defined) override {
    value = QELAXSymbol(ivText.c_str());
    missing = ivMissingFlag;
    defined = ivDefinedFlag;
  }
  std::string ivText;
  int32_t ivMissingFlag = 0;
  int32_t ivDefinedFlag = 1;
};

TEST_F(CatFieldTest, NewFieldsSamplingOffAndIndexes) {
  QELAXCatField f(QELAXSymbol("color"), QELAXSymbol("colour"), env);
  EXPECT_EQ(f.getType(), QELAXField::kCategorical);
  ASSERT_NE(f.getCatFieldDist(), nullptr);
  EXPECT_EQ(f.getCatFieldDist()->getOwner(), &f);
  EXPECT_EQ(f.getMaxCatsAllowed(), 100);
  EXPECT_EQ(f.getMinCatOccuranceThreshold(), 2);
  EXPECT_TRUE(f.hasScanResult());

  f.setSampleFlag(0);
  for (int p = 0; p < 3; ++p) pass(f, repeat("red", 4) + repeat("?", 1));
  EXPECT_EQ(f.getCatFieldDist()->getScansDone(), 0);
  EXPECT_EQ(f.getCatFieldDist()->getValidCount(), 0.0);
  EXPECT_EQ(f.getDistributionSize(), 0);

  f.setSampleFlag(1);
  pass(f, repeat("red", 4) + repeat("blue", 2) + repeat("?", 1));
  ASSERT_EQ(f.getDistributionSize(), 2);
  EXPECT_EQ(f.getCategoryValue(1), QELAXSymbol("red"));
  f.setValue(QELAXSymbol("blue"));
  EXPECT_EQ(f.getValueIndex(), 2);
  // Categories are numbered from 1; 0 stands for a value that is no category, -1 for a missing one
  // and -2 for an undefined field.
  f.setValue(QELAXSymbol("green"));
  EXPECT_EQ(f.getValueIndex(), 0);
  // The state of the field goes before the argument: red is category 1, yet its lookup answers -1
  // while the field is missing.
  f.setMissing(true);
  EXPECT_EQ(f.getCatIndex(QELAXSymbol("red")), -1);
  EXPECT_QELAX_FATAL(f.getBinIndex(1.0), "Program control should never reach this point");
  EXPECT_QELAX_FATAL(f.getCategoryValue(3), "ASSERTION FAILED");

  FixedCatProducer producer;
  f.setValueProducer(&producer);
  EXPECT_TRUE(f.isComputed());
  producer.ivText = "red";
  f.computeValue();
  EXPECT_EQ(f.getValueIndex(), 1);
  producer.ivMissingFlag = 1;
  f.computeValue();
  EXPECT_TRUE(f.isMissing());
  // The missing flag is still 1 here, so this also shows that undefined wins over missing.
  producer.ivDefinedFlag = 0;
  f.computeValue();
  EXPECT_FALSE(f.isDefined());
  EXPECT_EQ(f.getValueIndex(), -2);
  // The producer is a local declared after f and destroyed before it; detaching leaves the field
  // without a pointer to a dead object.
  f.detachValueProducer();
  EXPECT_FALSE(f.hasValueProducer());
  f.reset(env);
}

TEST_F(CatFieldTest, MissingCountsOnceAndChannelsCountEach) {
  setGlobalNumChannels(3, env);
  QELAXCatField f(QELAXSymbol("out"), QELAXSymbol("out"), env);
  f.detachValueProducer();
  f.setupChannelValues(env);
  f.setSampleFlag(1);
  QELAXCatFieldDist& d = *f.getCatFieldDist();
  f.beginDataScan(env);
  f.setMissing(true);
  f.updateDistribution(5, env);
  EXPECT_EQ(d.getCurrMissingCount(), 1.0);
  EXPECT_EQ(d.getCurrValidCount(), 1.0);
  f.setMissing(false);
  f.ivChannelStringValues[1] = QELAXSymbol("a");
  f.ivChannelStringValues[2] = QELAXSymbol("b");
  f.ivChannelStringValues[3] = QELAXSymbol("a");
  // The missing record added 1 to the valid count, not 3; now each channel adds its own, giving 4.
  // No category exists yet, so all three values go to the default count.
  f.updateDistribution(6, env);
  EXPECT_EQ(d.getCurrValidCount(), 4.0);
  EXPECT_EQ(d.getCurrDefaultCount(), 3.0);
  ASSERT_EQ(d.getSample().getSize(), 3);
  EXPECT_EQ(d.getSample()[1].ivPriority, d.getSample()[3].ivPriority);
  // The priority mixes the record hash with the hash of the owner's name.
  EXPECT_EQ(d.getSample()[2].ivPriority, hashMix32x2(6, QELAXSymbol("out").getHash()));
  f.setDefined(false);  // a computed field without a value is not counted
  f.updateDistribution(7, env);
  EXPECT_EQ(d.getCurrValidCount(), 4.0);
  f.reset(env);
}

TEST_F(CatFieldTest, RandomDrawsFollowTheLastPass) {
  QELAXCatField f(QELAXSymbol("shape"), QELAXSymbol("shape"), env);
  f.setSampleFlag(1);
  f.setValue(QELAXSymbol("before"));
  f.setRandomValue(99);  // nothing counted: unchanged
  EXPECT_EQ(f.getStringValue(1), QELAXSymbol("before"));

  const std::vector<std::string> rows = repeat("sq", 6) + repeat("tri", 3) + repeat("odd", 1);
  // Two passes are needed: the first finds the categories sq and tri, whose counts start at zero,
  // and the second counts them. odd occurs once, stays below the threshold of 2 and falls to the
  // default count.
  pass(f, rows);
  pass(f, rows + repeat("?", 2));  // 12 values: 2 missing, 1 default, 6 + 3
  // Draws below 2 are missing, below 3 the default, below 9 "sq", else "tri".
  f.setRandomValue(seedBelow("shape", 12, 2));
  EXPECT_TRUE(f.isMissing());
  std::set<std::string> seen;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    // Works out the expected outcome without the field. A draw of 5.5, for example, passes the 2
    // missing and the 1 default and lands 2.5 into the 6 of sq.
    const double x = double(hashMix32x2(seed, QELAXSymbol("shape").getHash())) * 12.0 / 4294967295.0;
    f.setDefined(false);
    f.setRandomValue(seed);
    const std::string want = x < 2 ? "?" : x < 3 ? "" : x < 9 ? "sq" : "tri";
    const std::string got = f.isMissing() ? "?" : f.getStringValue(1).text.c_str();
    EXPECT_EQ(got, want) << seed;
    if (want == "sq") {
      EXPECT_EQ(f.getValueIndex(), 1);
    }
    if (want.empty()) {
      EXPECT_EQ(f.getValueIndex(), 0);
    }
    seen.insert(want);
  }
  EXPECT_EQ(seen.size(), 4u);

  // Without missing and default values the smallest draw is the first
  // category with a count.
  pass(f, repeat("tri", 4));
  // sq is still category 1 but has count 0 in this pass, so the draw has to step over it to tri,
  // which holds all 4.
  f.setRandomValue(seedBelow("shape", 4, 1));
  EXPECT_EQ(f.getStringValue(1), QELAXSymbol("tri"));
  f.reset(env);

  // The default value must not be a category when it is drawn.
  QELAXCatField g(QELAXSymbol("g"), QELAXSymbol("g"), env);
  g.setSampleFlag(1);
  // The empty text occurs five times and becomes category 1, while u stays a default value. A draw
  // below 1 of the 6 counts then picks the default, whose empty text would be read as that
  // category, so the field stops instead.
  pass(g, repeat("", 5) + repeat("u", 1));
  pass(g, repeat("", 5) + repeat("u", 1));
  EXPECT_QELAX_FATAL(g.setRandomValue(seedBelow("g", 6, 1)),
                    "fieldDistPtr->getCatIndex\\(qelaxEmptyStr\\) == QELAXField::DefaultValueIndex");
  g.reset(env);
}

TEST_F(CatFieldTest, CopyTransferAndStreamForm) {
  QELAXCatField bare;
  QELAXCatField named(QELAXSymbol("n"), QELAXSymbol("m"), env);
  QELAXCatField target;
  target.copyFrom(&bare, env);
  EXPECT_EQ(target.getCatFieldDist(), nullptr);
  EXPECT_QELAX_FATAL(target.copyFrom(&named, env), "Function/Feature not yet implemented");
  EXPECT_QELAX_FATAL(target.transferFrom(&bare, env),
                    "Program control should never reach this point");
  named.reset(env);

  QELAXObjPtr<QELAXField> out;
  out.reset(new QELAXCatField(QELAXSymbol("c"), QELAXSymbol("c"), env));
  addAllocatedBytes(sizeof(QELAXCatField), env);
  out->setSampleFlag(1);
  pass(static_cast<QELAXCatField&>(*out), repeat("x", 3) + repeat("y", 2));
  QELAXObjPtr<QELAXField> in;
  fromBytes(toBytes(out), in);
  QELAXCatField& copy = static_cast<QELAXCatField&>(*in);
  EXPECT_EQ(copy.getSampleFlag(), 1);
  ASSERT_NE(copy.getCatFieldDist(), nullptr);
  // The owner has to be the field just read, not the one written, since the sampling priority uses
  // the owner's name.
  EXPECT_EQ(copy.getCatFieldDist()->getOwner(), &copy);
  copy.setValue(QELAXSymbol("y"));
  EXPECT_EQ(copy.getValueIndex(), 2);

  // A stream without a distribution leaves the field without one.
  QELAXObjPtr<QELAXField> none;
  none.reset(new QELAXCatField());
  addAllocatedBytes(sizeof(QELAXCatField), env);
  none->ivName = QELAXSymbol("c");
  fromBytes(toBytes(none), in);
  // Reading into a pointer that already holds a field refills that object, so the reference copy
  // stays valid.
  ASSERT_EQ(in.get(), &copy);
  EXPECT_EQ(copy.getCatFieldDist(), nullptr);
  EXPECT_EQ(copy.getCatIndex(QELAXSymbol("y")), 0);

  // Channel counts outside 0 .. the global count are refused.
  out->ivActualChannelCount = -3;
  const std::string bad = toBytes(out);
  EXPECT_QELAX_FATAL(fromBytes(bad, in), "Invalid field channel count in input stream");
  in.reset(env);
  none.reset(env);
  out.reset(env);
}

// Master and two workers through the request and result streams give the
// categories and counts of one process reading every row.
TEST_F(CatFieldTest, PassesAcrossProcessesMatchOneProcess) {
  std::vector<std::string> rows;
  // The squares modulo 37 take 19 values and the offset doubles them to 38, below the maximum of
  // 100: row 7 gives v12, row 6 gives v76. Offset rows are those with i % 3 == 0, the master's
  // share, so the other 19 values reach the master only through the workers' results.
  for (int i = 0; i < 6000; ++i)
    rows.push_back(i % 11 == 0 ? "?" : "v" + std::to_string((i * i) % 37 + (i % 3 == 0 ? 40 : 0)));
  auto runRows = [&](QELAXCatField& f, int share, int shares) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (int(i % size_t(shares)) != share) continue;
      f.setDefined(false);
      if (rows[i] == "?") {
        f.setMissing(true);
      } else {
        f.setValue(QELAXSymbol(rows[i].c_str()));
      }
      // The hash comes from the row number in the whole data, not in the share, so a row has the
      // same sampling priority in whichever process reads it.
      f.updateDistribution(hashMix32(uint32_t(i)), env);
    }
  };
  QELAXCatField single(QELAXSymbol("k"), QELAXSymbol("k"), env);
  single.setSampleFlag(1);
  QELAXObjPtr<QELAXField> masterPtr;
  masterPtr.reset(new QELAXCatField(QELAXSymbol("k"), QELAXSymbol("k"), env));
  addAllocatedBytes(sizeof(QELAXCatField), env);
  QELAXCatField& master = static_cast<QELAXCatField&>(*masterPtr);
  master.setSampleFlag(1);
  for (int p = 0; p < 3; ++p) {
    single.beginDataScan(env);
    runRows(single, 0, 1);
    single.endDataScan(env);

    master.beginDataScan(env);
    // Taken after the scan has begun and before the master counts its own rows; any later, the
    // workers would send the master's counts back to be added again.
    const std::string request = toBytes(masterPtr);
    std::stringstream results[2];
    for (int w = 0; w < 2; ++w) {
      QELAXObjPtr<QELAXField> worker;
      fromBytes(request, worker);
      runRows(static_cast<QELAXCatField&>(*worker), w + 1, 3);
      QELStreamBlobWriter blob(results[w]);
      QELAXBinObjWriter writer(2, blob);
      worker->writeScanResult(writer, QELAXDataScan::keyScanResult(), env);
      writer.flush(env);
      worker.reset(env);
    }
    runRows(master, 0, 3);
    for (int w = 0; w < 2; ++w) {
      QELStreamBlobReader blob(results[w]);
      QELAXBinObjReader reader(blob);
      readMergeScanResults(reader, QELAXDataScan::keyScanResult(), env);
    }
    // Ending the scan commits the counts and builds categories, so both results must be merged
    // before it.
    master.endDataScan(env);

    const QELAXCatFieldDist& a = *single.getCatFieldDist();
    const QELAXCatFieldDist& b = *master.getCatFieldDist();
    EXPECT_EQ(a.getValidCount(), b.getValidCount());
    EXPECT_EQ(a.getMissingCount(), b.getMissingCount());
    EXPECT_EQ(a.getDefaultCount(), b.getDefaultCount());
    ASSERT_EQ(a.getNumCategories(), b.getNumCategories());
    // Texts are compared as sets and counts looked up by value, so the order of the categories
    // does not matter.
    std::set<std::string> ca, cb;
    for (int32_t i = 1; i <= a.getNumCategories(); ++i) {
      ca.insert(a.getCategory(i).getValue().text.c_str());
      cb.insert(b.getCategory(i).getValue().text.c_str());
      const QELAXSymbol& v = a.getCategory(i).getValue();
      EXPECT_EQ(a.getCategory(i).getCount(), b.getCategory(b.getCatIndex(v)).getCount());
    }
    EXPECT_EQ(ca, cb);
  }
  EXPECT_GT(single.getDistributionSize(), 30);
  single.reset(env);
  masterPtr.reset(env);
}

}  // namespace
