// Lift data: record statistics, the merge of partial results, the model
// and lift qualities, the curves' set-up, the stream forms in each writer
// mode, the operations that need curves, and one evaluation pass split
// over 1, 2 and 3 simulated processes whose results travel as scan-result
// streams.
#include "qelax_liftdata.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "qelax_modeltest.h"
#include "qelax_numfielddist.h"
#include "qelax_scan_testkit.h"
#include "qelax_tracetest.h"

namespace {

using DataPtr = QELAXObjPtr<QELAXLiftData>;

// The tests search captured output for this exact text, so it has to match the written warning
// byte for byte, run-together words included.
const std::string kModelWarning =
    "WARNING: The model variance this data set isworse than the trivial univariate reponse "
    "variancein getModelQuality()";

// One input record: actual value, predicted value and predicted standard deviation, in the
// argument order of updateLiftData.
struct Rec {
  double a, p, s;
};

class LiftDataTest : public QELAXScanEnvTest {
 protected:
  // The object starts with no curves. Until boundaries are added or initLiftCurves runs,
  // updateLiftData and beginDataScan are fatal on it.
  DataPtr newData() { return qelaxTestNew<QELAXLiftData>(env, 0, QELAXSymbol("Target")); }

  // Lift data with a model curve (boundary 5) and an optimum curve
  // (boundary 0.5), fed with the records.
  DataPtr fed(const std::vector<Rec>& recs) {
    // The boundaries come before the records because updateLiftData refuses to run unless both
    // curves exist. One boundary makes two bins: bin 1 takes values from the boundary upwards, bin
    // 2 the rest. An empty record list gives an object with both curves and zero statistics.
    DataPtr d = newData();
    d->addModelBinBoundary(5.0, env);
    d->addOptimumBinBoundary(0.5, env);
    for (const Rec& r : recs) d->updateLiftData(r.a, r.p, r.s, env);
    return d;
  }

  // Runs a complete scan over the values, numbering the records from 1. A distribution that has
  // not been through such a pass has no bins, and initLiftCurves refuses it.
  void samplePass(QELAXNumFieldDist& d, const std::vector<double>& values) {
    d.beginDataScan(env);
    for (size_t i = 0; i < values.size(); ++i) d.addValue(uint32_t(i + 1), values[i], env);
    d.endDataScan(env);
  }

  // One object written as a scan-result entry in the given writer mode
  // (mode 0: the form of the scan request).
  std::string entry(const QELAXDataScan& scan, int32_t mode) {
    // Builds the entry by hand: keyword, type name, body, end marker. The type name precedes the
    // body so that a reader can create the right class before filling it. Unlike writeScanResult,
    // this puts out a single entry; in mode 0 the curves travel inside the lift data's own body.
    QELAXTestBinOut out(mode);
    out.writer.writeKeyword(QELAXDataScan::keyScanResult(), env);
    out.writer.incDepth();
    out.writer.writeObjectType(scan.typeName().nameSymbol().text, env);
    scan.write(out.writer, env);
    out.writer.writeKeyword(QELAX_KWD(EndObject), env);
    out.writer.decDepth();
    return out.bytes();
  }

  // The entries of a stream.
  std::vector<QELAXObjPtr<QELAXDataScan>> entries(const std::string& bytes) {
    QELAXTestBinIn in(bytes);
    std::vector<QELAXObjPtr<QELAXDataScan>> result;
    // The stream holds no entry count, so reading goes on until qelaxRead finds no further entry.
    // The pointer is declared inside the loop so that each read starts from null and yields its
    // own object.
    for (;;) {
      QELAXObjPtr<QELAXDataScan> p;
      if (!qelaxRead(in.reader, QELAXDataScan::keyScanResult(), p, env)) break;
      result.push_back(std::move(p));
    }
    return result;
  }

  // A process's result stream (mode 2).
  std::string results(const QELAXDataScan& scan) {
    // For lift data this gives separate entries for the object and its two curves, since its own
    // body leaves the curves out in this mode. Both curves must exist, or the write is fatal.
    QELAXTestBinOut out(QELAXObjWriter::kModeScanResults);
    scan.writeScanResult(out.writer, QELAXDataScan::keyScanResult(), env);
    return out.bytes();
  }

  // Combines two result streams into one of the same form, so the output can be passed in again as
  // an input. That is how more than two partial results are folded together.
  std::string merged(const std::string& a, const std::string& b) {
    QELAXTestBinIn inA(a), inB(b);
    QELAXTestBinOut out(QELAXObjWriter::kModeScanResults);
    mergeScanResultStreams(inA.reader, inB.reader, out.writer, QELAXDataScan::keyScanResult(), env);
    return out.bytes();
  }

  // Adds the partial results to live objects known to env. Entries name their target by negated
  // serial number, so the master and its curves must still exist when this runs.
  void readMerge(const std::string& bytes) {
    QELAXTestBinIn in(bytes);
    readMergeScanResults(in.reader, QELAXDataScan::keyScanResult(), env);
  }
};

// ---------------------------------------------------------------------------
// Statistics and qualities
// ---------------------------------------------------------------------------

TEST_F(LiftDataTest, TypeKeysAndConstruction) {
  // Member keys continue the numbering of the base class without a gap, so a member added to the
  // base moves the keys checked here.
  EXPECT_EQ(QELAXLiftData::classLevel(), QELAXMultiScan::classLevel() + 1);
  EXPECT_EQ(QELAXLiftData::ivDataUsageValueKey().code(),
            QELAXMultiScan::lastMemberKey().code() + 1);
  EXPECT_EQ(QELAXLiftData::ivModelVarKey().memberIndex(), 8);
  DataPtr plain = qelaxTestNew<QELAXLiftData>(env);
  // Default construction leaves the usage value at -1, while the constructor with a target sets it
  // to 0. With no curves the lift quality is -DBL_MAX, which is distinct from the 0 reported for
  // curves that exist but show no lift.
  EXPECT_EQ(plain->getDataUsageValue(), -1);
  EXPECT_EQ(plain->getTargetFieldName().text.length(), 0);
  EXPECT_EQ(plain->getModelLiftCurve(), nullptr);
  EXPECT_EQ(plain->getLiftQuality(), -DBL_MAX);
  DataPtr d = newData();
  EXPECT_EQ(d->getDataUsageValue(), 0);
  EXPECT_EQ(std::string(d->getTargetFieldName().text.c_str()), "Target");
  EXPECT_TRUE(d->hasScanResult());
}

TEST_F(LiftDataTest, RecordStatisticsAndModelQuality) {
  // With one record the mean equals the actual value, so the trivial variance is 0, and the model
  // variance is (3 - 5)^2 = 4. The prediction 5 lies exactly on the model boundary and still
  // counts in bin 1, so a boundary belongs to the bin above it.
  DataPtr first = fed({{3, 5, 0}});
  EXPECT_EQ(first->getWts(), 1.0);
  EXPECT_EQ(first->getSumActVal(), 3.0);
  EXPECT_EQ(first->getTrivialVar(), 0.0);
  EXPECT_EQ(first->getModelVar(), 4.0);
  // Both curves took the record: the model curve by prediction, the
  // optimum curve by actual value with standard deviation 0.
  EXPECT_EQ(first->getModelLiftCurve()->binAt(1).getNumRecords(), 1.0);
  // The optimum curve gets the actual value in place of the prediction: the error is 0 and the
  // predicted sum is 3, not 5.
  EXPECT_EQ(first->getOptimumLiftCurve()->binAt(1).getSumPredErr(), 0.0);
  EXPECT_EQ(first->getOptimumLiftCurve()->binAt(1).getSumPredVal(), 3.0);

  QELAXTraceLevelScope trace(QELTRC_BASIC);  // the warnings are written
  struct Case {
    double predicted;
    double modelVar, quality;
    bool warns;
  };
  // A negative prediction is a marker for "predict the actual value". For actuals 1, 2, 3 the
  // constant 2 gives errors 1 + 0 + 1 = 2, equal to the trivial variance: quality 0 without a
  // warning. The constant 5 gives 16 + 9 + 4 = 29, which is worse than trivial: quality is held at
  // 0 and the warning appears.
  const Case cases[] = {{-1, 0, 1, false}, {2, 2, 0, false}, {5, 29, 0, true}};
  for (const Case& c : cases) {
    std::vector<Rec> recs;
    for (double a : {1.0, 2.0, 3.0}) recs.push_back({a, c.predicted < 0 ? a : c.predicted, 0.0});
    DataPtr d = fed(recs);
    // Both variances are plain sums of squared deviations, not divided by the record count: (1 -
    // 2)^2 + 0 + (3 - 2)^2 = 2.
    EXPECT_DOUBLE_EQ(d->getTrivialVar(), 2.0);
    EXPECT_DOUBLE_EQ(d->getModelVar(), c.modelVar);
    // Starting from -1, which is none of the expected values, shows that the captured call really
    // set the result.
    double q = -1;
    const std::string out = qelaxCaptureStdout([&] { q = d->getModelQuality(); });
    EXPECT_EQ(q, c.quality) << c.predicted;
    EXPECT_EQ(out.find(kModelWarning) != std::string::npos, c.warns) << out;
  }
  // All actual values equal, some error: 0.
  DataPtr same = fed({{4, 4, 0}, {4, 5, 0}});
  EXPECT_EQ(same->getTrivialVar(), 0.0);
  // The trivial variance is the divisor in the quality, so the value 0 needs a case of its own;
  // the model variance here is 1.
  EXPECT_EQ(same->getModelQuality(), 0.0);
  // Part of the variance explained.
  DataPtr part = fed({{1, 1.5, 0}, {2, 2, 0}, {3, 2.5, 0}});
  // The errors are 0.25 + 0 + 0.25 = 0.5 against a trivial variance of 2, so the quality is 0.75.
  EXPECT_DOUBLE_EQ(part->getModelQuality(), 1.0 - 0.5 / 2.0);
}

TEST_F(LiftDataTest, MergeOfPartialStatistics) {
  DataPtr master = fed({{1, 1, 0}, {2, 3, 0}});
  DataPtr other = fed({{3, 1, 0}});
  DataPtr idle = fed({});
  // Merging an object without records must change nothing; its mean is undefined and must not
  // enter the result.
  master->merge(idle.get(), env);
  EXPECT_EQ(master->getWts(), 2.0);
  EXPECT_EQ(master->getTrivialVar(), 0.5);
  master->merge(other.get(), env);
  EXPECT_EQ(master->getWts(), 3.0);
  EXPECT_EQ(master->getSumActVal(), 6.0);
  // Variances around different means cannot just be added. The means are 1.5 over two records and
  // 3 over one, so the sum is 0.5 + 0 + (2 * 1 / 3) * (3 - 1.5)^2 = 2. The model variance needs no
  // such term: 1 + 4 = 5.
  EXPECT_DOUBLE_EQ(master->getTrivialVar(), 2.0);
  EXPECT_EQ(master->getModelVar(), 5.0);
  // The curves are not merged here.
  EXPECT_EQ(master->getModelLiftCurve()->getPts(), 2.0);
  // Into an object without records: the four statistics are taken.
  idle->merge(master.get(), env);
  EXPECT_EQ(idle->getWts(), 3.0);
  EXPECT_EQ(idle->getSumActVal(), 6.0);
  EXPECT_EQ(idle->getTrivialVar(), master->getTrivialVar());
  EXPECT_EQ(idle->getModelVar(), 5.0);
}

TEST_F(LiftDataTest, LiftQuality) {
  // Optimum curve bins at 0.5 (actual 1 above, 0 below).
  struct Case {
    std::vector<Rec> recs;
    double modelBoundary;
    double want;
  };
  // The quality is the model curve's area above the random line divided by the optimum's, held
  // between 0 and 1. The optimum separates ones from zeros in each case, so only the model's
  // placement of the ones changes the outcome.
  const Case cases[] = {
      // Model puts the ones in bin 1: the optimum's area, 1.
      {{{1, 6, 0}, {1, 6, 0}, {0, 0, 0}, {0, 0, 0}}, 5.0, 1.0},
      // Model puts the ones in bin 2: negative area, 0.
      {{{1, 0, 0}, {1, 0, 0}, {0, 6, 0}, {0, 6, 0}}, 5.0, 0.0},
      // Half of the ones in each model bin: area 0.
      {{{1, 6, 0}, {1, 0, 0}, {0, 6, 0}, {0, 0, 0}}, 5.0, 0.0},
  };
  for (const Case& c : cases) {
    DataPtr d = fed(c.recs);
    // The areas are only available from finalized curves. No scan was begun here, so the test
    // finalizes each curve itself, a step that endDataScan otherwise takes care of.
    ASSERT_TRUE(d->getModelLiftCurve()->finalizeStats(env));
    ASSERT_TRUE(d->getOptimumLiftCurve()->finalizeStats(env));
    EXPECT_DOUBLE_EQ(d->getLiftQuality(), c.want);
  }
  // The model's finer bins beat the optimum's two: the ratio 5 / 3 is
  // capped at 1.
  DataPtr finer = newData();
  // For actuals 0 to 3 the mean is 1.5. With one record per bin the running excess over the random
  // line is 1.5, 2, 1.5, 0, which gives an area of 5 by trapezoids. The optimum's single boundary
  // at 2.5 keeps only the first point, 1.5, giving 0.75 + 2.25 = 3.
  for (double b : {2.5, 1.5, 0.5}) finer->addModelBinBoundary(b, env);
  finer->addOptimumBinBoundary(2.5, env);
  for (double a : {0.0, 1.0, 2.0, 3.0}) finer->updateLiftData(a, a, 0.0, env);
  ASSERT_TRUE(finer->getModelLiftCurve()->finalizeStats(env));
  ASSERT_TRUE(finer->getOptimumLiftCurve()->finalizeStats(env));
  EXPECT_DOUBLE_EQ(finer->getModelLiftCurve()->getAreaAboveRandom(), 5.0);
  EXPECT_DOUBLE_EQ(finer->getOptimumLiftCurve()->getAreaAboveRandom(), 3.0);
  EXPECT_EQ(finer->getLiftQuality(), 1.0);
  // The optimum's area 0 (all records in one bin): 0.
  DataPtr flat = newData();
  flat->addModelBinBoundary(0.5, env);
  // No record reaches 100, so they all land in the last bin and the curve follows the random line.
  // The resulting area 0 would be the divisor, hence the fixed result 0 although the model itself
  // has lift.
  flat->addOptimumBinBoundary(100.0, env);
  for (double a : {0.0, 1.0}) flat->updateLiftData(a, a, 0.0, env);
  ASSERT_TRUE(flat->getModelLiftCurve()->finalizeStats(env));
  ASSERT_TRUE(flat->getOptimumLiftCurve()->finalizeStats(env));
  EXPECT_EQ(flat->getLiftQuality(), 0.0);

  // Unfinalized curves: both warnings, then 0.
  QELAXTraceLevelScope trace(QELTRC_BASIC);  // the warnings are written
  DataPtr raw = fed({{1, 6, 0}, {0, 0, 0}});
  double q = -1;
  const std::string out = qelaxCaptureStdout([&] { q = raw->getLiftQuality(); });
  EXPECT_EQ(q, 0.0);
  const std::string warning =
      "WARNING: QELAXLiftCurve not initialized in function getAreaAboveRandom()";
  const size_t at = out.find(warning);
  ASSERT_NE(at, std::string::npos) << out;
  // Searching again from just after the first hit proves that the warning came twice, once for
  // each curve.
  EXPECT_NE(out.find(warning, at + 1), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Curves
// ---------------------------------------------------------------------------

TEST_F(LiftDataTest, InitLiftCurvesFromDistributions) {
  QELAXNumFieldDist predicted, target;
  // A single distinct value gives one boundary plus the catch-all bin at the bottom, hence the 2
  // model bins expected below.
  samplePass(predicted, {7.0});
  samplePass(target, {0.0, 1000.0});
  DataPtr d = newData();
  d->initLiftCurves(predicted, target, env);
  ASSERT_NE(d->getModelLiftCurve(), nullptr);
  EXPECT_EQ(d->getModelLiftCurve()->getUsageValue(), 0);
  EXPECT_EQ(d->getOptimumLiftCurve()->getUsageValue(), 1);
  EXPECT_EQ(d->getModelLiftCurve()->getNumBins(), 2);
  EXPECT_EQ(d->getOptimumLiftCurve()->getNumBins(), 121);

  // Both curves there: kept, the boundaries added.
  QELAXLiftCurve* model = d->getModelLiftCurve();
  d->initLiftCurves(target, target, env);
  EXPECT_EQ(d->getModelLiftCurve(), model);
  // The model curve had 1 boundary and gains the target's 120; with the one catch-all bin that
  // makes 122.
  EXPECT_EQ(model->getNumBins(), 122);

  // Only a model curve: both replaced.
  DataPtr half = newData();
  half->addModelBinBoundary(3.0, env);
  // The record marks the old curve, so a count of 0 after the call shows that the curve was
  // replaced and not merely extended.
  half->getModelLiftCurve()->updateLiftCurveStats(1.0, 1.0, 0.0, env);
  // Serial numbers are compared instead of pointers because a new curve may be allocated at the
  // address of the deleted one.
  const int32_t oldSerial = half->getModelLiftCurve()->getSerialNumber();
  half->initLiftCurves(predicted, target, env);
  EXPECT_NE(half->getModelLiftCurve()->getSerialNumber(), oldSerial);
  EXPECT_EQ(half->getModelLiftCurve()->getPts(), 0.0);
  EXPECT_EQ(half->getModelLiftCurve()->getNumBins(), 2);
  EXPECT_EQ(half->getOptimumLiftCurve()->getUsageValue(), 1);
  // The old curve left the scan table with its deletion.
  EXPECT_EQ(getDataScanGlobalVars(env)->findScan(oldSerial), nullptr);

  // Single boundaries create their curve when needed.
  DataPtr single = newData();
  single->addOptimumBinBoundary(2.0, env);
  EXPECT_EQ(single->getModelLiftCurve(), nullptr);
  EXPECT_EQ(single->getOptimumLiftCurve()->getUsageValue(), 1);
  single->addModelBinBoundary(2.0, env);
  EXPECT_EQ(single->getModelLiftCurve()->getUsageValue(), 0);

  // A distribution without bins is refused.
  QELAXNumFieldDist none;
  const std::string out = qelaxExpectFatal([&] { single->initLiftCurves(none, target, env); });
  EXPECT_NE(out.find("Numeric distribution without bins"), std::string::npos) << out;
  predicted.reset(env);
  target.reset(env);
}

TEST_F(LiftDataTest, ScanBeginsAndEndsBothCurves) {
  DataPtr d = fed({{1, 6, 0}, {0, 0, 0}});
  ASSERT_TRUE(d->beginDataScan(env));
  // Statistics reset; the curves keep theirs (their begin resets nothing).
  EXPECT_EQ(d->getWts(), 0.0);
  EXPECT_EQ(d->getModelVar(), 0.0);
  EXPECT_EQ(d->getModelLiftCurve()->getPts(), 2.0);
  EXPECT_TRUE(d->getModelLiftCurve()->isScanInProgress());
  EXPECT_TRUE(d->getOptimumLiftCurve()->isScanInProgress());
  // Odd records have actual 1 and prediction 6, even ones 0 and 0, so the model separates them as
  // well as the optimum does. The curves still hold the two earlier records, which split the same
  // way, so the quality is 1 although the weight counts only these 8.
  for (int i = 0; i < 8; ++i) d->updateLiftData(i % 2, 6.0 * (i % 2), 0.0, env);
  ASSERT_TRUE(d->endDataScan(0, env));
  EXPECT_FALSE(d->getModelLiftCurve()->isScanInProgress());
  EXPECT_TRUE(d->getModelLiftCurve()->isStatsFinalized());
  EXPECT_TRUE(d->getOptimumLiftCurve()->isStatsFinalized());
  EXPECT_EQ(d->getWts(), 8.0);
  EXPECT_EQ(d->getLiftQuality(), 1.0);

  // While scanning, the data-scan routines are fatal; idle, there are none.
  EXPECT_EQ(d->getCachedRecordUpdateFunc(), nullptr);
  EXPECT_EQ(d->getChannelUpdateFunction(), nullptr);
  ASSERT_TRUE(d->beginDataScan(env));
  const std::string never = "Program control should never reach this point";
  // These pointers are fetched while the scan is running, since an idle object returns null.
  // Calling them is fatal: lift data is fed through updateLiftData, not by the general record or
  // channel scan.
  QELAXRecordUpdateFunc record = d->getCachedRecordUpdateFunc();
  QELAXChannelUpdateFunc channel = d->getCachedChannelUpdateFunc();
  ASSERT_NE(record, nullptr);
  ASSERT_NE(channel, nullptr);
  EXPECT_NE(qelaxExpectFatal([&] { record(d.get(), 1, env); }).find(never), std::string::npos);
  EXPECT_NE(qelaxExpectFatal([&] { channel(d.get(), 3, 3, env); }).find(never), std::string::npos);
  DataPtr other = newData();
  EXPECT_NE(qelaxExpectFatal([&] { other->transferFrom(d.get(), env); }).find(never),
            std::string::npos);

  // A curve without bins cannot begin its scan.
  DataPtr noBins = newData();
  noBins->addModelBinBoundary(1.0, env);
  noBins->addOptimumBinBoundary(1.0, env);
  // The curve object remains but has no bins, so the check for missing curves passes and the
  // curve's own bin assertion stops the scan.
  noBins->getOptimumLiftCurve()->clearBins(env);
  const std::string out = qelaxExpectFatal([&] { noBins->beginDataScan(env); });
  EXPECT_NE(out.find("ASSERTION FAILED (numbins >= 1)"), std::string::npos) << out;
}

TEST_F(LiftDataTest, OperationsThatNeedCurvesAreRefusedWithoutThem) {
  DataPtr d = newData();
  const std::string cause = "Lift data without its lift curves in ";
  std::string out = qelaxExpectFatal([&] { d->updateLiftData(1, 1, 0, env); });
  EXPECT_NE(out.find(cause + "updateLiftData"), std::string::npos) << out;
  // A weight still at 0 shows that the refusal comes before any statistic is touched.
  EXPECT_EQ(d->getWts(), 0.0);
  out = qelaxExpectFatal([&] { d->beginDataScan(env); });
  EXPECT_NE(out.find(cause + "beginDataScan"), std::string::npos) << out;
  EXPECT_FALSE(d->isScanInProgress());
  // One curve is not enough. The model curve's count must stay 0 after the refused update,
  // otherwise the two curves would hold different records.
  d->addModelBinBoundary(1.0, env);
  out = qelaxExpectFatal([&] { d->updateLiftData(1, 1, 0, env); });
  EXPECT_NE(out.find(cause + "updateLiftData"), std::string::npos) << out;
  EXPECT_EQ(d->getModelLiftCurve()->getPts(), 0.0);
  out = qelaxExpectFatal([&] { (void)results(*d); });
  EXPECT_NE(out.find(cause + "writeSubScanResults"), std::string::npos) << out;

  // A scanning lift data read from a result stream has no curves: ending
  // its scan is refused as well.
  DataPtr scanning = fed({});
  ASSERT_TRUE(scanning->beginDataScan(env));
  // The scan state is part of the result form but the curves are not, so the object read back is
  // scanning and has none.
  const std::string bytes = qelaxToBinary(scanning, QELAXObjWriter::kModeScanResults);
  DataPtr copy;
  qelaxFromBinary(bytes, copy);
  ASSERT_NE(copy.get(), nullptr);
  ASSERT_TRUE(copy->isScanInProgress());
  out = qelaxExpectFatal([&] { copy->endDataScan(0, env); });
  EXPECT_NE(out.find(cause + "endDataScan"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

TEST_F(LiftDataTest, ResultFormCarriesNoCurves) {
  DataPtr d = fed({{1, 6, 0.5}, {0, 0, 0.5}, {2, 7, 0.5}});
  QELAXRecordingWriter request(0), result(QELAXObjWriter::kModeScanResults);
  d->write(request, env);
  d->write(result, env);
  auto has = [](const std::vector<std::string>& items, const std::string& item) {
    for (const std::string& s : items)
      if (s == item) return true;
    return false;
  };
  EXPECT_TRUE(has(request.items, "K:ivModelLiftCurvePtr"));
  EXPECT_TRUE(has(request.items, "K:ivOptimumLiftCurvePtr"));
  EXPECT_TRUE(has(request.items, "K:ivLiftCurveBin"));
  EXPECT_FALSE(has(result.items, "K:ivModelLiftCurvePtr"));
  EXPECT_FALSE(has(result.items, "K:ivOptimumLiftCurvePtr"));
  EXPECT_FALSE(has(result.items, "K:ivLiftCurveBin"));
  EXPECT_TRUE(has(result.items, "S:Target"));
  EXPECT_TRUE(has(result.items, "I:0"));
  EXPECT_TRUE(has(result.items, "K:ivModelVar"));

  // Read into an object with curves: they stay; the statistics are read.
  DataPtr target = fed({{5, 5, 0}});
  QELAXLiftCurve* model = target->getModelLiftCurve();
  const std::string bytes = qelaxToBinary(d, QELAXObjWriter::kModeScanResults);
  qelaxFromBinary(bytes, target);
  EXPECT_EQ(target->getModelLiftCurve(), model);
  // The count 1 is the target's own earlier record, while its weight has been overwritten with 3.
  // Result streams therefore replace the statistics here but leave existing curves alone.
  EXPECT_EQ(model->getPts(), 1.0);
  EXPECT_EQ(target->getWts(), 3.0);
  EXPECT_EQ(target->getSumActVal(), 3.0);
  EXPECT_EQ(target->getModelVar(), d->getModelVar());
}

// Repeats the fixture's tests declared with TEST_P once per stream form, binary and ASCII.
class LiftDataStreamTest : public LiftDataTest,
                           public testing::WithParamInterface<QELAXTestForm> {};

TEST_P(LiftDataStreamTest, RequestFormCarriesBothCurves) {
  DataPtr d = fed({{1, 6, 0.5}, {0, 0, 0.5}, {2, 7, 0.5}});
  // Bins are kept in descending order of boundary, so -3 goes between 5 and the catch-all bin and
  // becomes bin 2 of 3.
  d->getModelLiftCurve()->addBinBoundary(-3.0, env);
  const std::string data = qelaxWriteForm(GetParam(), d);
  DataPtr back;
  qelaxReadForm(GetParam(), data, back, nullptr);
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(back->getDataUsageValue(), 0);
  EXPECT_EQ(std::string(back->getTargetFieldName().text.c_str()), "Target");
  // The hash is compared as well as the text, because a symbol read from a stream must match one
  // built directly.
  EXPECT_EQ(back->getTargetFieldName().getHash(), QELAXSymbol("Target").getHash());
  EXPECT_EQ(back->getWts(), 3.0);
  EXPECT_EQ(back->getTrivialVar(), d->getTrivialVar());
  ASSERT_NE(back->getModelLiftCurve(), nullptr);
  ASSERT_NE(back->getOptimumLiftCurve(), nullptr);
  EXPECT_EQ(back->getModelLiftCurve()->getNumBins(), 3);
  EXPECT_EQ(back->getModelLiftCurve()->binAt(2).getBinBoundaryValue(), -3.0);
  EXPECT_EQ(back->getOptimumLiftCurve()->getUsageValue(), 1);
  // Predictions 6 and 7 fall in bin 1, each with standard deviation 0.5: 0.25 + 0.25 = 0.5.
  EXPECT_EQ(back->getModelLiftCurve()->binAt(1).getSumSqrPredStdDev(), 0.5);
  // A copy by copyFrom is deep as well.
  DataPtr copy = newData();
  copy->copyFrom(back.get(), env);
  EXPECT_NE(copy->getModelLiftCurve(), back->getModelLiftCurve());
  EXPECT_EQ(copy->getModelLiftCurve()->getNumBins(), 3);
  // Copying from an object without curves has to drop the ones the target already holds, not keep
  // them.
  copy->copyFrom(newData().get(), env);
  EXPECT_EQ(copy->getModelLiftCurve(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothForms, LiftDataStreamTest,
                         testing::Values(QELAXTestForm::kBinary, QELAXTestForm::kAscii),
                         [](const testing::TestParamInfo<QELAXTestForm>& info) {
                           return std::string(qelaxFormName(info.param));
                         });

// ---------------------------------------------------------------------------
// One pass over several simulated processes
// ---------------------------------------------------------------------------

TEST_F(LiftDataTest, PartialResultsOfSeveralProcessesGiveTheOneProcessResult) {
  // 600 records: actual values spread over [0, 100), predictions that
  // roughly follow them, and predicted standard deviations.
  std::vector<Rec> recs;
  // A fixed seed makes the same records on every run, so a failure can be repeated.
  uint32_t h = 12345u;
  for (int i = 0; i < 600; ++i) {
    h = hashMix32(h + uint32_t(i));
    const double a = double(h % 10000) / 100.0;
    // The remainder 0 to 2000 is made signed before 1000 is subtracted, as unsigned arithmetic
    // would wrap below zero. The noise thus lies between -20 and 20.
    const double noise = double(int32_t(hashMix32(h) % 2001) - 1000) / 50.0;
    recs.push_back({a, a + noise, 1.0 + double(i % 7)});
  }
  std::vector<double> actual, predicted;
  for (const Rec& r : recs) {
    actual.push_back(r.a);
    predicted.push_back(r.p);
  }
  QELAXNumFieldDist predDist, targetDist;
  samplePass(predDist, predicted);
  samplePass(targetDist, actual);

  // The master's object of a pass: curves from the distributions, scan begun.
  auto masterObject = [&]() {
    DataPtr d = newData();
    d->initLiftCurves(predDist, targetDist, env);
    EXPECT_TRUE(d->beginDataScan(env));
    return d;
  };

  // One process reading everything.
  DataPtr single = masterObject();
  for (const Rec& r : recs) single->updateLiftData(r.a, r.p, r.s, env);
  ASSERT_TRUE(single->endDataScan(0, env));
  ASSERT_TRUE(single->getModelLiftCurve()->isStatsFinalized());
  // With only a few bins the comparison of partial and single results would show little, so a
  // minimum is required.
  ASSERT_GE(single->getModelLiftCurve()->getNumBins(), 20);

  for (int processes = 1; processes <= 3; ++processes) {
    SCOPED_TRACE(processes);
    DataPtr master = masterObject();
    // Written after the scan has begun, so that each copy read from it is already scanning and can
    // take records at once.
    const std::string request = entry(*master, 0);

    // Every process reads the request and takes its share of the records.
    std::vector<std::string> streams;
    for (int rank = 0; rank < processes; ++rank) {
      auto objs = entries(request);
      ASSERT_EQ(objs.size(), 1u);
      // The entry vector keeps ownership; this pointer is valid only while objs lives, which is
      // until the end of this rank's turn.
      QELAXLiftData* copy = static_cast<QELAXLiftData*>(objs[0].get());
      ASSERT_TRUE(copy->isScanInProgress());
      ASSERT_NE(copy->getModelLiftCurve(), nullptr);
      EXPECT_EQ(copy->getModelLiftCurve()->ivMergeWithSerialNumber,
                master->getModelLiftCurve()->getSerialNumber());
      // Records are dealt out in turn: with 3 processes, rank 1 takes indexes 1, 4, 7 and so on,
      // 200 in all. Each record goes to exactly one process, which the equality with the single
      // pass depends on.
      for (size_t i = size_t(rank); i < recs.size(); i += size_t(processes))
        copy->updateLiftData(recs[i].a, recs[i].p, recs[i].s, env);
      streams.push_back(results(*copy));

      // Three entries: the lift data without curves, the model curve, the
      // optimum curve, each under minus its master's serial number.
      auto back = entries(streams.back());
      ASSERT_EQ(back.size(), 3u);
      EXPECT_TRUE(back[0]->typeName().sameType(QELAXLiftData::classTypeName()));
      EXPECT_EQ(static_cast<QELAXLiftData*>(back[0].get())->getModelLiftCurve(), nullptr);
      EXPECT_TRUE(back[1]->typeName().sameType(QELAXLiftCurve::classTypeName()));
      EXPECT_TRUE(back[2]->typeName().sameType(QELAXLiftCurve::classTypeName()));
      // The request carries the master's serial number as it is, while results carry it negated,
      // so the two directions can be told apart.
      EXPECT_EQ(back[0]->ivMergeWithSerialNumber, -master->getSerialNumber());
      EXPECT_EQ(back[1]->ivMergeWithSerialNumber, -master->getModelLiftCurve()->getSerialNumber());
      EXPECT_EQ(back[2]->ivMergeWithSerialNumber,
                -master->getOptimumLiftCurve()->getSerialNumber());
    }
    // Up the tree pairwise, then into the master's objects.
    std::string combined = streams[0];
    // With one process the loop does nothing and its stream goes straight to the master; with
    // three, the first two are merged and the third joins that result.
    for (size_t k = 1; k < streams.size(); ++k) combined = merged(combined, streams[k]);
    readMerge(combined);
    // The scan may end only after the partial results are in, because ending it finalizes the
    // curves from whatever records they hold by then.
    ASSERT_TRUE(master->endDataScan(0, env));

    // Sums formed in a different order differ in their last bits, so they get a tolerance of 1e-9,
    // relative for large values and absolute near 0. Record counts and bin boundaries are not
    // subject to this and are compared exactly.
    auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * (1.0 + std::fabs(y)); };
    EXPECT_EQ(master->getWts(), single->getWts());
    EXPECT_TRUE(near(master->getSumActVal(), single->getSumActVal()));
    EXPECT_TRUE(near(master->getTrivialVar(), single->getTrivialVar()));
    EXPECT_TRUE(near(master->getModelVar(), single->getModelVar()));
    EXPECT_TRUE(near(master->getModelQuality(), single->getModelQuality()));
    EXPECT_TRUE(near(master->getLiftQuality(), single->getLiftQuality()));
    // Guards against an empty agreement in which both sides report 0.
    EXPECT_GT(master->getLiftQuality(), 0.5);
    for (int c = 0; c < 2; ++c) {
      const QELAXLiftCurve& m =
          c == 0 ? *master->getModelLiftCurve() : *master->getOptimumLiftCurve();
      const QELAXLiftCurve& s =
          c == 0 ? *single->getModelLiftCurve() : *single->getOptimumLiftCurve();
      ASSERT_TRUE(m.isStatsFinalized());
      EXPECT_EQ(m.getPts(), s.getPts());
      EXPECT_TRUE(near(m.getVarActVal(), s.getVarActVal()));
      ASSERT_EQ(m.getNumBins(), s.getNumBins());
      for (int32_t i = 1; i <= m.getNumBins(); ++i) {
        EXPECT_EQ(m.binAt(i).getBinBoundaryValue(), s.binAt(i).getBinBoundaryValue());
        EXPECT_EQ(m.binAt(i).getNumRecords(), s.binAt(i).getNumRecords()) << i;
        EXPECT_TRUE(near(m.binAt(i).getSumPredErr(), s.binAt(i).getSumPredErr())) << i;
        EXPECT_TRUE(near(m.binAt(i).getSumSqrDev(), s.binAt(i).getSumSqrDev())) << i;
        EXPECT_TRUE(near(m.binAt(i).getSumSqrPredStdDev(), s.binAt(i).getSumSqrPredStdDev()));
        EXPECT_TRUE(near(m.binAt(i).getRelChiSqr(), s.binAt(i).getRelChiSqr())) << i;
      }
      EXPECT_TRUE(near(m.getRMSE(), s.getRMSE()));
      EXPECT_TRUE(near(m.getRSquared(), s.getRSquared()));
      EXPECT_TRUE(near(m.getStdDevRSquared(), s.getStdDevRSquared()));
      EXPECT_TRUE(near(m.getAccuracyQuality(), s.getAccuracyQuality()));
      EXPECT_TRUE(near(m.getAreaAboveRandom(), s.getAreaAboveRandom()));
    }
  }
  predDist.reset(env);
  targetDist.reset(env);
}

TEST_F(LiftDataTest, APartialCurveWithOtherBinsIsNotMerged) {
  DataPtr master = fed({});
  ASSERT_TRUE(master->beginDataScan(env));
  auto objs = entries(entry(*master, 0));
  ASSERT_EQ(objs.size(), 1u);
  QELAXLiftData* copy = static_cast<QELAXLiftData*>(objs[0].get());
  // The worker's model curve lost a bin on the way.
  copy->getModelLiftCurve()->clearBins(env);
  // The copy now has a single bin that takes any prediction, against two in the master. One bin
  // has to be there for the copy to go on taking records.
  copy->getModelLiftCurve()->addBinBoundary(-DBL_MAX, env);
  copy->updateLiftData(1.0, 1.0, 0.0, env);
  const std::string stream = results(*copy);
  // The copy can still write its results; the mismatch is caught when they are read into the
  // master. Bins are merged by position, so unequal counts would add records to the wrong bins.
  const std::string out = qelaxExpectFatal([&] { readMerge(stream); });
  EXPECT_NE(out.find("Partial lift curve has a different number of bins"), std::string::npos)
      << out;
}

}  // namespace
