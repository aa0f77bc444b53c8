// Model sensitivity: which fields are measured, the per-record measure
// against a linear model whose answer is known, merging of partial results
// (through real scan-result streams for one, two and three simulated
// processes), normalisation and its trace records, streams and the fatal
// paths.
#include "qelax_modelsenst.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "qelax_linearmodel.h"
#include "qelax_output_testkit.h"
#include "qelax_trace.h"

namespace {

using SenstPtr = QELAXObjPtr<QELAXModelSensitivity>;

// 60 divides evenly by 2 and by 3, so shares are equal: 30 records for two processes, 20 for
// three. MergeOfEmptyPartsKeepsValues relies on this when it takes a plain average of two parts.
const int32_t kRecords = 60;

// The trace level for one scope.
class TraceLevelScope {
 public:
  // The old level is read in the initialiser, before the body sets the new one; the other way
  // round the destructor would restore the wrong level.
  explicit TraceLevelScope(int32_t level) : ivOld(QELTrace::instance().getTraceLevel()) {
    EXPECT_EQ(0, QELTrace::instance().setTraceLevel(level));
  }
  // Runs on an early return from a failed ASSERT as well, so a changed level does not leak into
  // later tests.
  ~TraceLevelScope() { QELTrace::instance().setTraceLevel(ivOld); }

 private:
  int32_t ivOld;
};

// The sensitivities under test hold plain pointers to this fixture's pair and to master.dataPoint.
// All simulated processes share these two objects, so they have to run one after another.
class SensitivityTest : public QELAXOutputTest {
 protected:
  void SetUp() override {
    QELAXOutputTest::SetUp();
    for (const char* name : {"line", "x1", "x2", "x3", "w", "y"})
      master.add(name, QELAXField::kNumeric, env);
  }
  // The pair goes first, while env and the master's fields from the base fixture are still in
  // place.
  void TearDown() override {
    pair.reset(env);
    QELAXOutputTest::TearDown();
  }

  QELAXField* f(const char* name) { return master.field(name); }

  // Record r of the validation data.
  void load(int32_t r) {
    // The same r must give the same values each time: expected() loads the records again and takes
    // its seed from their hash. For r = 2 the values are x1 = 0.5 (14 % 13 = 1), x2 = 7 (10 % 11 -
    // 3), x3 = 2 and y = 2.
    master.dataPoint.resetValues();
    f("line")->setValue(double(r));
    f("x1")->setValue(0.5 * double((r * 7) % 13));
    f("x2")->setValue(double((r * 5) % 11) - 3.0);
    f("x3")->setValue(double(r % 4));
    f("w")->setValue(1.0);
    f("y")->setValue(double(r % 9));
  }

  // Two passes over all records: bins, then counts in them, so that every
  // field can draw random values.
  void learnDistributions() {
    QELAXDataPoint& dp = master.dataPoint;
    for (int32_t i = 1; i <= dp.getNumFields(); ++i) dp.getField(i)->setSampleFlag(1);
    for (int pass = 0; pass < 2; ++pass) {
      // All fields are opened before the first record and closed after the last, because
      // updateDistributions() works on the whole data point at once.
      for (int32_t i = 1; i <= dp.getNumFields(); ++i) dp.getField(i)->beginDataScan(env);
      for (int32_t r = 0; r < kRecords; ++r) {
        load(r);
        dp.updateDistributions(env);
      }
      for (int32_t i = 1; i <= dp.getNumFields(); ++i) dp.getField(i)->endDataScan(env);
    }
  }

  // The pair of the model 0.5 + c1 x1 + c2 x2 + c3 x3 (x2 with usage 3),
  // with a line number and a case weight, and its output fields.
  void makePair(double c1 = 2.0, double c2 = -1.5, double c3 = 0.0) {
    QELAXObjPtr<QELAXModel> model = qelaxMakeLinearTestModel(
        f("y"), {{f("x1"), c1, 2}, {f("x2"), c2, 3}, {f("x3"), c3, 2}}, 0.5, 1.0, &master.map,
        env);
    // These two are model inputs that the measure must leave out: with them the model has five
    // inputs, but the tests expect three measured fields.
    model->addInputField(f("line"), QELAXModelInput::kLineNumber, &master.map, env);
    model->addInputField(f("w"), QELAXModelInput::kCaseWeight, &master.map, env);
    pair.getOutputs().setFieldNameMap(&master.map);
    pair.setModelPtr(model, env);
    // Creates the Predicted_ field that updateRecord needs; a pair without this step ends in the
    // fatal path tested in UpdateWithoutTargetOrPredictionIsAnAssertion. It comes after
    // setModelPtr() because the output fields belong to that model.
    pair.createOutputFields(env);
  }

  // Sets both links but does not begin a scan. Without the output pair, beginDataScan() and
  // updateRecord() are fatal. Callers release the returned handle themselves with reset(env).
  SenstPtr newSensitivity() {
    SenstPtr s = qelaxTestNew<QELAXModelSensitivity>(env);
    s->setOutputPair(&pair);
    s->setDataPoint(&master.dataPoint);
    return s;
  }

  // The records of one share, each with the model's outputs computed first
  // as the run control does.
  void scan(QELAXModelSensitivity& s, int32_t share, int32_t processes, int32_t channel = 1) {
    // The routine is cached by beginDataScan(), or restored when a scanning object is read, so one
    // of these must come first. A failed ASSERT leaves scan() only; the calling test goes on.
    QELAXRecordUpdateFunc update = s.getCachedRecordUpdateFunc();
    ASSERT_EQ(update, &QELAXModelSensitivity::updateRecord);
    // Shares are interleaved: share 1 of 3 takes records 1, 4, 7 up to 58. With processes equal to
    // kRecords, a single record is visited.
    for (int32_t r = share; r < kRecords; r += processes) {
      load(r);
      pair.getModel()->computeOutputs(env);
      update(&s, channel, env);
    }
  }

  // The measure computed independently: the mean over all records of
  // (coefficient x (draw - value))^2, the draw seeded by the record's hash.
  double expected(const char* name, double coefficient) {
    // In a linear model the intercept and the other terms cancel out, so the prediction changes by
    // coefficient x (draw - value). With coefficient 2, value 1.5 and draw 4 the change is 5,
    // which adds 25 to the sum.
    QELAXField* field = f(name);
    double sum = 0.0;
    for (int32_t r = 0; r < kRecords; ++r) {
      load(r);
      // Value and hash are both taken before setRandomValue() overwrites the field. The seed must
      // come from the unchanged record, or the draws would not match those of the measure.
      const double value = field->getValue(1);
      const uint32_t seed = master.dataPoint.getHash();
      field->setRandomValue(seed);
      const double d = coefficient * (field->getValue(1) - value);
      sum += d * d;
    }
    // The field is left holding the random value of the last record; load a record again before
    // relying on the data point.
    return sum / kRecords;
  }

  // Sensitivities are numbered from 1, the vector from 0: field i is found at index i - 1.
  std::vector<double> values(const QELAXModelSensitivity& s) {
    std::vector<double> v;
    for (int32_t i = 1; i <= s.getNumSenstFields(); ++i) v.push_back(s.getSensitivity(i));
    return v;
  }

  // The sensitivity of field name in s (-1 when not measured).
  double valueOf(const QELAXModelSensitivity& s, const char* name) {
    // Fields are compared by address, so a field object of the worker with the same name would not
    // match. The -1 cannot be mistaken for a result, as a mean of squares is not negative.
    for (int32_t i = 1; i <= s.getNumSenstFields(); ++i) {
      if (s.getSenstField(i) == f(name)) return s.getSensitivity(i);
    }
    return -1.0;
  }

  // One pass over the records by `processes` simulated processes: the
  // master's object goes out in a request, every worker reads its copy,
  // scans its share and sends its scan result; the workers' results are
  // merged pairwise and then into the master's object, as up the tree.
  SenstPtr simulatePass(int32_t processes) {
    SenstPtr s = newSensitivity();
    // Must come before the object is written: the workers do not call beginDataScan() themselves
    // but take the field list and the scanning state from the stream.
    EXPECT_TRUE(s->beginDataScan(env));
    QELAXTestBinOut request(0);
    qelaxWrite(request.writer, s, env);
    const std::string requestBytes = request.bytes();

    std::vector<std::string> results;
    for (int32_t rank = 1; rank < processes; ++rank) {
      QELAXTestBinIn in(requestBytes);
      // Registered before reading, so that the field references in the stream resolve to the
      // master's own field objects.
      master.map.registerBackPtr(in.reader, env);
      SenstPtr w;
      qelaxRead(in.reader, w, env);
      // The copy remembers which object it came from; its scan result has to find the way back to
      // s by this.
      EXPECT_EQ(w->getMergeWithSerialNumber(), s->getSerialNumber());
      // The links do not travel in the stream, so a worker's copy has to be linked again before it
      // can scan.
      w->setOutputPair(&pair);
      w->setDataPoint(&master.dataPoint);
      scan(*w, rank, processes);
      QELAXTestBinOut out(QELAXObjWriter::kModeScanResults);
      w->writeScanResult(out.writer, QELAXDataScan::keyScanResult(), env);
      results.push_back(out.bytes());
      w.reset(env);
    }
    // The master takes share 0 itself. With one process this is the whole pass, and no result
    // stream exists.
    scan(*s, 0, processes);
    // Three processes give two worker results, which are merged here into one. With two processes
    // the single result skips the loop and goes straight to the master.
    while (results.size() > 1) {
      QELAXTestBinIn a(results[0]), b(results[1]);
      master.map.registerBackPtr(a.reader, env);
      master.map.registerBackPtr(b.reader, env);
      QELAXTestBinOut out(QELAXObjWriter::kModeScanResults);
      mergeScanResultStreams(a.reader, b.reader, out.writer, QELAXDataScan::keyScanResult(), env);
      results.erase(results.begin(), results.begin() + 2);
      // The merged result takes the place of the two it came from, at the front, so the list
      // shrinks by one per round and the loop ends.
      results.insert(results.begin(), out.bytes());
    }
    if (!results.empty()) {
      QELAXTestBinIn in(results[0]);
      master.map.registerBackPtr(in.reader, env);
      // s is not passed here; the stream itself has to identify the object it is merged into.
      readMergeScanResults(in.reader, QELAXDataScan::keyScanResult(), env);
    }
    return s;
  }

  // Holds the model and its output fields. Tests may exchange the model while a sensitivity is
  // linked, since the link is to the pair.
  QELAXModelOutputPair pair;
};

TEST_F(SensitivityTest, TypeAndKeys) {
  EXPECT_EQ(QELAXModelSensitivity::classLevel(), QELAXMultiScan::classLevel() + 1);
  const int32_t base = QELAXMultiScan::ivScanInProgressKey().code();
  // The codes run on from the parent's last key, so adding or reordering members on either level
  // shows up here.
  EXPECT_EQ(QELAXModelSensitivity::ivSenstFieldsKey().code(), base + 1);
  EXPECT_EQ(QELAXModelSensitivity::ivSenstValVecKey().code(), base + 2);
  EXPECT_EQ(QELAXModelSensitivity::ivSenstPointsKey().code(), base + 3);
  QELAXModelSensitivity s;
  EXPECT_TRUE(s.isKindOf(QELAXMultiScan::classTypeName()));
  EXPECT_TRUE(s.hasScanResult());
  // Before a scan has begun both routines are null, and getModel() must cope with a missing pair.
  EXPECT_EQ(s.getRecordUpdateFunction(), nullptr);
  EXPECT_EQ(s.getChannelUpdateFunction(), nullptr);
  EXPECT_EQ(s.getNumSenstFields(), 0);
  EXPECT_EQ(s.getModel(), nullptr);
}

TEST_F(SensitivityTest, MeasuresUsagesTwoAndThreeWithTheDataPointsFields) {
  // The model works on its own field objects (as a worker's model read
  // from a stream would), one of them unknown to the data point.
  QELAXField* wy = worker.add("y", QELAXField::kNumeric, env);
  QELAXField* wx1 = worker.add("x1", QELAXField::kNumeric, env);
  QELAXField* wx2 = worker.add("x2", QELAXField::kNumeric, env);
  QELAXField* ghost = worker.add("ghost", QELAXField::kNumeric, env);
  QELAXField* wline = worker.add("line", QELAXField::kNumeric, env);
  QELAXField* ww = worker.add("w", QELAXField::kNumeric, env);
  QELAXField* wx3 = worker.add("x3", QELAXField::kNumeric, env);
  // One input per case: usages 2 and 3 are measured, ghost has no counterpart in the data point,
  // and usage 4 is left out. The line number, case weight and target are left out too.
  QELAXObjPtr<QELAXModel> model = qelaxMakeLinearTestModel(
      wy, {{wx1, 1.0, 2}, {wx2, 1.0, 3}, {ghost, 1.0, 2}, {wx3, 1.0, 4}}, 0.0, 1.0, &worker.map,
      env);
  model->addInputField(wline, QELAXModelInput::kLineNumber, &worker.map, env);
  model->addInputField(ww, QELAXModelInput::kCaseWeight, &worker.map, env);
  pair.setModelPtr(model, env);

  SenstPtr s = newSensitivity();
  EXPECT_TRUE(s->beginDataScan(env));
  EXPECT_TRUE(s->isScanInProgress());
  std::set<QELAXField*> measured;
  for (int32_t i = 1; i <= s->getNumSenstFields(); ++i) {
    measured.insert(s->getSenstField(i));
    EXPECT_EQ(s->getSensitivity(i), 0.0);
    EXPECT_EQ(s->getSenstPoints(i), 0.0);
  }
  // The expected pointers are the master's fields, not wx1 and wx2: the measure must change the
  // objects that hold the record's values. A set is used because the order of the fields does not
  // matter here.
  EXPECT_EQ(measured, (std::set<QELAXField*>{f("x1"), f("x2")}));
  EXPECT_EQ(s->getCachedRecordUpdateFunc(), &QELAXModelSensitivity::updateRecord);
  EXPECT_EQ(s->getCachedChannelUpdateFunc(), &QELAXDataScan::unsupportedChannelUpdate);
  // Released inside the test, while env and the pair it points to still exist.
  s.reset(env);
}

TEST_F(SensitivityTest, ValuesAreMeansOfSquaredChangesOfThePrediction) {
  learnDistributions();
  makePair(2.0, -1.5, 0.0);
  SenstPtr s = newSensitivity();
  ASSERT_TRUE(s->beginDataScan(env));
  ASSERT_EQ(s->getNumSenstFields(), 3);
  scan(*s, 0, 1);

  const double e1 = expected("x1", 2.0);
  const double e2 = expected("x2", -1.5);
  EXPECT_GT(e1, 0.0);
  EXPECT_GT(e2, 0.0);
  // The tolerance is relative to the expected value. Such close agreement is possible only if the
  // measure draws the same random values as expected().
  EXPECT_NEAR(valueOf(*s, "x1"), e1, 1e-12 * e1);
  EXPECT_NEAR(valueOf(*s, "x2"), e2, 1e-12 * e2);
  // A field that never moves the prediction stays exactly 0.
  EXPECT_EQ(valueOf(*s, "x3"), 0.0);
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(s->getSenstPoints(i), double(kRecords));

  // Every field got its own value back.
  load(kRecords - 1);
  const double x1 = f("x1")->getValue(1);
  // Visits record 59 alone, where x1 is 5.0 (413 % 13 = 10, halved). No load() follows the update,
  // so x1 still holds 5.0 only if the update put it back.
  scan(*s, kRecords - 1, kRecords);
  EXPECT_EQ(f("x1")->getValue(1), x1);

  // Normalised, the values add up to 1; the counts stay.
  EXPECT_TRUE(s->endDataScan(0, env));
  EXPECT_FALSE(s->isScanInProgress());
  EXPECT_EQ(s->getCachedRecordUpdateFunc(), nullptr);
  double sum = 0.0;
  for (double v : values(*s)) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(valueOf(*s, "x3"), 0.0);
  // 60 records of the full scan plus the single one scanned again.
  EXPECT_EQ(s->getSenstPoints(1), double(kRecords + 1));
  s.reset(env);
}

TEST_F(SensitivityTest, ChannelArgumentHasNoEffectAndRepeatedPassesAgree) {
  // Must precede makePair(), since the output fields take their number of channels when they are
  // created; the ASSERT below confirms that they have 4.
  setGlobalNumChannels(4, env);  // output fields with one value per channel
  learnDistributions();
  makePair(2.0, -1.5, 0.5);
  ASSERT_EQ(pair.getOutputs().getResultField(1).getOutputField()->getActualChannelCount(), 4);
  SenstPtr first = newSensitivity(), second = newSensitivity(), third = newSensitivity();
  // Plain pointers in the list avoid copying the handles.
  for (QELAXModelSensitivity* s : {first.get(), second.get(), third.get()}) s->beginDataScan(env);
  scan(*first, 0, 1, 1);
  scan(*second, 0, 1, 3);
  scan(*third, 0, 1, 1);
  // Exact equality, without a tolerance: the draws depend on the record's hash and not on a
  // running generator, so the same records in the same order give the same sums.
  EXPECT_EQ(values(*first), values(*second));
  EXPECT_EQ(values(*first), values(*third));
  EXPECT_NEAR(valueOf(*first, "x3"), expected("x3", 0.5), 1e-12);
  first.reset(env);
  second.reset(env);
  third.reset(env);
}

TEST_F(SensitivityTest, OneTwoAndThreeProcessesGiveTheSameValues) {
  learnDistributions();
  makePair(2.0, -1.5, 0.25);
  // This object is not ended until the test is over, so the reference values stay raw means and
  // are not normalised.
  SenstPtr one = simulatePass(1);
  const std::vector<double> reference = values(*one);
  ASSERT_EQ(reference.size(), 3u);
  for (int32_t processes : {2, 3}) {
    SCOPED_TRACE(processes);
    SenstPtr s = simulatePass(processes);
    ASSERT_EQ(s->getNumSenstFields(), 3);
    for (int32_t i = 1; i <= 3; ++i) {
      // Merging adds the records up in a different order, so the last digits may differ. The
      // counts are whole numbers and have to agree exactly: 20 + 20 + 20 = 60.
      EXPECT_NEAR(s->getSensitivity(i), reference[size_t(i - 1)], 1e-12 * reference[size_t(i - 1)]);
      EXPECT_EQ(s->getSenstPoints(i), double(kRecords));
      EXPECT_EQ(s->getSenstField(i), one->getSenstField(i));
    }
    // Ended after the comparison, because normalising would change the values that were just
    // checked against the reference.
    EXPECT_TRUE(s->endDataScan(0, env));
    double sum = 0.0;
    for (double v : values(*s)) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    s.reset(env);
  }
  one.reset(env);
}

TEST_F(SensitivityTest, MergeOfEmptyPartsKeepsValues) {
  learnDistributions();
  makePair();
  SenstPtr a = newSensitivity(), empty = newSensitivity(), alsoEmpty = newSensitivity();
  for (QELAXModelSensitivity* s : {a.get(), empty.get(), alsoEmpty.get()}) s->beginDataScan(env);
  scan(*a, 0, 3);
  const std::vector<double> before = values(*a);
  // A part that counted nothing changes no value.
  a->merge(empty.get(), env);
  // Compared exactly: merging a part with 0 records must not change even the last bit through
  // rounding.
  EXPECT_EQ(values(*a), before);
  EXPECT_EQ(a->getSenstPoints(1), double(kRecords / 3));
  // Two parts that counted nothing give 0, not 0/0.
  empty->merge(alsoEmpty.get(), env);
  for (double v : values(*empty)) {
    EXPECT_FALSE(std::isnan(v));
    EXPECT_EQ(v, 0.0);
  }
  // The count-weighted mean of two parts.
  SenstPtr b = newSensitivity();
  b->beginDataScan(env);
  scan(*b, 1, 3);
  // Both are copied before the merge, which overwrites the values in a.
  const std::vector<double> va = values(*a), vb = values(*b);
  a->merge(b.get(), env);
  // Both parts counted 20 records, so the weighted mean (20 va + 20 vb) / 40 is the plain average.
  // With unequal shares this check would need the counts.
  for (size_t i = 0; i < va.size(); ++i)
    EXPECT_NEAR(values(*a)[i], (va[i] + vb[i]) / 2.0, 1e-12 * (va[i] + vb[i]));
  EXPECT_EQ(a->getSenstPoints(2), double(2 * (kRecords / 3)));
  a.reset(env);
  b.reset(env);
  empty.reset(env);
  alsoEmpty.reset(env);
}

TEST_F(SensitivityTest, MergingDifferentFieldCountsIsAnAssertion) {
  learnDistributions();
  makePair();
  // "none" is neither linked nor begun, so it has 0 fields against the 3 of the other object.
  SenstPtr three = newSensitivity(), none = qelaxTestNew<QELAXModelSensitivity>(env);
  three->beginDataScan(env);
  // qelaxExpectFatal() hands back the report and lets the test go on, so the object can be
  // examined after the failure.
  const std::string out = qelaxExpectFatal([&] { three->merge(none.get(), env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: Merged model sensitivities measure different numbers of fields"),
            std::string::npos)
      << out;
  EXPECT_EQ(three->getSenstPoints(1), 0.0);
  three.reset(env);
  none.reset(env);
}

TEST_F(SensitivityTest, NormalisationTraces) {
  learnDistributions();
  makePair(2.0, -1.5, 0.0);
  SenstPtr s = newSensitivity();
  s->beginDataScan(env);
  scan(*s, 0, 1);
  std::string out;
  {
    // The level covers just the end of the pass and is restored at the closing brace, before the
    // output is checked.
    TraceLevelScope level(QELTRC_ALL);
    testing::internal::CaptureStdout();
    s->endDataScan(0, env);
    out = testing::internal::GetCapturedStdout();
  }
  // The search text starts at the closing bracket, which leaves out the part of the record before
  // it.
  EXPECT_NE(out.find(") entering QELAXModelSensitivity::endDataScanPrimitive\n"), std::string::npos)
      << out;
  // The sum itself is not compared, as it depends on the random draws.
  EXPECT_NE(out.find(")  numSenstFields=3, sumSensitivities="), std::string::npos) << out;
  EXPECT_NE(out.find(") end of QELAXModelSensitivity::endDataScanPrimitive\n"), std::string::npos);
  EXPECT_EQ(out.find("Error in"), std::string::npos);
  s.reset(env);

  // Below level ALL nothing of a normal end is traced.
  SenstPtr quiet = newSensitivity();
  quiet->beginDataScan(env);
  scan(*quiet, 0, 1);
  {
    TraceLevelScope level(QELTRC_BASIC);
    testing::internal::CaptureStdout();
    quiet->endDataScan(0, env);
    out = testing::internal::GetCapturedStdout();
  }
  // The class name occurs in the entering, end and error records, so its absence rules out all
  // three.
  EXPECT_EQ(out.find("QELAXModelSensitivity"), std::string::npos) << out;
  quiet.reset(env);
}

TEST_F(SensitivityTest, ZeroSumLeavesValuesAndTracesTwoBasicRecords) {
  learnDistributions();
  makePair(0.0, 0.0, 0.0);  // nothing moves the prediction
  SenstPtr s = newSensitivity();
  s->beginDataScan(env);
  scan(*s, 0, 1);
  std::string out;
  {
    TraceLevelScope level(QELTRC_BASIC);
    testing::internal::CaptureStdout();
    // A sum of 0 is traced but is no failure: the pass still ends, the values stay 0 instead of
    // becoming 0/0, and the counts are kept.
    EXPECT_TRUE(s->endDataScan(0, env));
    out = testing::internal::GetCapturedStdout();
  }
  EXPECT_NE(out.find(") Error in QELAXModelSensitivity::endDataScanPrimitive: \n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(")   cannot normalize: sum over all sensitivites is <= 0.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("entering"), std::string::npos);
  for (double v : values(*s)) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(s->getSenstPoints(1), double(kRecords));
  EXPECT_FALSE(s->isScanInProgress());
  s.reset(env);
}

TEST_F(SensitivityTest, NothingToMeasure) {
  // Only a line number and a weight besides the target: an empty list; the
  // update does nothing (the pair has no output fields even) and the pass
  // ends normally.
  QELAXObjPtr<QELAXModel> model = qelaxMakeLinearTestModel(
      f("y"), {{f("line"), 1.0, QELAXModelInput::kLineNumber}}, 0.0, 1.0, &master.map, env);
  model->addInputField(f("w"), QELAXModelInput::kCaseWeight, &master.map, env);
  pair.setModelPtr(model, env);
  SenstPtr s = newSensitivity();
  EXPECT_TRUE(s->beginDataScan(env));
  EXPECT_EQ(s->getNumSenstFields(), 0);
  // scan() also asserts that an update routine is cached, so an empty field list still counts as a
  // scan in progress.
  scan(*s, 0, 1);
  std::string out;
  {
    TraceLevelScope level(QELTRC_BASIC);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(s->endDataScan(0, env));
    out = testing::internal::GetCapturedStdout();
  }
  // The sum over no fields is 0, which gives the same message as fields that are all 0.
  EXPECT_NE(out.find("cannot normalize"), std::string::npos) << out;
  s.reset(env);
}

TEST_F(SensitivityTest, UpdateWithoutTargetOrPredictionIsAnAssertion) {
  learnDistributions();
  // No output fields created: no Predicted_ field.
  QELAXObjPtr<QELAXModel> model =
      qelaxMakeLinearTestModel(f("y"), {{f("x1"), 1.0, 2}}, 0.0, 1.0, &master.map, env);
  pair.setModelPtr(model, env);
  SenstPtr s = newSensitivity();
  s->beginDataScan(env);
  load(0);
  // The routine is called directly, without scan(), because one record is enough to reach the
  // check.
  std::string out = qelaxExpectFatal([&] { QELAXModelSensitivity::updateRecord(s.get(), 1, env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: No Predicted_ output field for the model's first target"),
            std::string::npos)
      << out;
  EXPECT_EQ(s->getSenstPoints(1), 0.0);

  // No target at all.
  QELAXObjPtr<QELAXModel> untargeted =
      qelaxMakeLinearTestModel(nullptr, {{f("x1"), 1.0, 2}}, 0.0, 1.0, &master.map, env);
  // Changes the model during the scan. s keeps the one field it found at the beginning, so the
  // update has something to measure and gets as far as looking for the target.
  pair.setModelPtr(untargeted, env);
  out = qelaxExpectFatal([&] { QELAXModelSensitivity::updateRecord(s.get(), 1, env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: The model has no target field"), std::string::npos) << out;

  // No links.
  s->setOutputPair(nullptr);
  out = qelaxExpectFatal([&] { QELAXModelSensitivity::updateRecord(s.get(), 1, env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: Model sensitivity is not linked"), std::string::npos) << out;
  SenstPtr unlinked = qelaxTestNew<QELAXModelSensitivity>(env);
  // The link is already checked when a scan begins, not just at the first record.
  out = qelaxExpectFatal([&] { unlinked->beginDataScan(env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: Model sensitivity is not linked"), std::string::npos) << out;
  unlinked.reset(env);
  s.reset(env);
}

TEST_F(SensitivityTest, UnsupportedOperationsAreFatal) {
  learnDistributions();
  makePair();
  SenstPtr s = newSensitivity(), other = newSensitivity();
  s->beginDataScan(env);
  std::string out = qelaxExpectFatal([&] {
    // During a scan the cached channel routine is a real function that stops the program, not
    // null, so calling it by mistake is reported.
    s->getCachedChannelUpdateFunc()(s.get(), 1, 3, env);
  });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos);
  out = qelaxExpectFatal([&] { s->transferFrom(other.get(), env); });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos);
  EXPECT_EQ(s->getNumSenstFields(), 3);
  s.reset(env);
  other.reset(env);
}

TEST_F(SensitivityTest, CopyAndStreamRoundTrip) {
  learnDistributions();
  makePair();
  SenstPtr s = newSensitivity();
  s->beginDataScan(env);
  // Scanning half of the records gives counts of 30 and measured values, so the comparisons below
  // do not merely compare zeros.
  scan(*s, 0, 2);

  SenstPtr copy = qelaxTestNew<QELAXModelSensitivity>(env);
  copy->copyFrom(s.get(), env);
  // A copy keeps its links to the pair and data point, whereas an object read from a stream has
  // none.
  EXPECT_EQ(copy->getOutputPair(), &pair);
  EXPECT_EQ(copy->getDataPoint(), &master.dataPoint);
  EXPECT_EQ(values(*copy), values(*s));
  EXPECT_TRUE(copy->isScanInProgress());
  EXPECT_NE(copy->getSerialNumber(), s->getSerialNumber());

  for (QELAXOutputForm form : {QELAXOutputForm::kBinary, QELAXOutputForm::kAscii}) {
    SCOPED_TRACE(qelaxOutputFormName(form));
    SenstPtr back;
    read(form, write(form, s), back, &master.map);
    ASSERT_NE(back.get(), nullptr);
    ASSERT_EQ(back->getNumSenstFields(), 3);
    for (int32_t i = 1; i <= 3; ++i) {
      EXPECT_EQ(back->getSenstField(i), s->getSenstField(i));
      // Exact in the ASCII form as well, so the text must carry enough digits to restore the same
      // double.
      EXPECT_EQ(back->getSensitivity(i), s->getSensitivity(i));
      EXPECT_EQ(back->getSenstPoints(i), s->getSenstPoints(i));
    }
    // Scanning travels along: the read object hands out its update.
    EXPECT_EQ(back->getCachedRecordUpdateFunc(), &QELAXModelSensitivity::updateRecord);
    EXPECT_EQ(back->getOutputPair(), nullptr);
    back.reset(env);
  }
  // The arrow resets the object and keeps it alive for the checks below; copy.reset(env) further
  // down releases the handle.
  copy->reset(env);
  EXPECT_EQ(copy->getOutputPair(), nullptr);
  EXPECT_EQ(copy->getNumSenstFields(), 0);
  EXPECT_FALSE(copy->isScanInProgress());
  copy.reset(env);
  s.reset(env);
}

TEST_F(SensitivityTest, ArraysOfDifferentLengthsInAStreamAreRefused) {
  // Two fields, one value and two counts: only the values array is too short, so a check of fields
  // against counts alone would miss it.
  QELAXArray<QELAXField*> fields;
  fields.append(f("x1"), env);
  fields.append(f("x2"), env);
  QELAXArray<double> vals, points;
  vals.append(0.5, env);
  points.append(1.0, env);
  points.append(1.0, env);
  QELAXTestBinOut out(0);
  // The object is written by hand, since a sensitivity that begins its scan normally keeps its
  // arrays equally long. Type name, members in key order and the closing keyword follow the form
  // the reader expects.
  out.writer.writeObjectType(QELAXModelSensitivity::classTypeName().nameSymbol().text, env);
  qelaxWrite(out.writer, QELAXModelSensitivity::ivSenstFieldsKey(), fields, env);
  qelaxWrite(out.writer, QELAXModelSensitivity::ivSenstValVecKey(), vals, env);
  qelaxWrite(out.writer, QELAXModelSensitivity::ivSenstPointsKey(), points, env);
  out.writer.writeKeyword(QELAX_KWD(EndObject), env);
  const std::string bytes = out.bytes();
  SenstPtr back;
  const std::string report = qelaxExpectFatal([&] {
    QELAXTestBinIn in(bytes);
    master.map.registerBackPtr(in.reader, env);
    qelaxRead(in.reader, back, env);
  });
  EXPECT_NE(report.find("PROBABLE CAUSE: Model sensitivity arrays of different lengths"),
            std::string::npos)
      << report;
  fields.reset(env);
  vals.reset(env);
  points.reset(env);
}

}  // namespace
