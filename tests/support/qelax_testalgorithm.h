// A test-only algorithm data object that proves the master/worker loop
// without a real network algorithm: per pass it counts the rows it is fed,
// sums their data cells, row keys and target cells, and merges partial
// results by adding them; the master keeps the per-pass totals and ends
// training after a set number of passes.
//
// Parameters (children of NUVInput, all optional):
//   TestPasses      number of passes (default 3)
//   TestScanTypes   blank-separated scan types used pass after pass,
//                   cycling (default "0")
//   TestKeepModel   "0" makes needsUpdateWithoutDataScan false, so workers
//                   rebuild their model from every request (default kept)
//   TestOutputFile  a CSV of the per-pass totals written by the master when
//                   training ends (none when absent)
//
// It also checks the workers' model keeping: a member that is never
// serialized counts the passes an object has seen; at every pass an object
// whose count differs from the master's pass number adds one to the pass's
// "kept model mismatches". Everything in the report and the CSV is the
// same for any number of processes.
//
// Include in exactly one source file of a program: it defines the class's
// type record. qelaxRegisterTestAlgorithm installs its opener for the
// algorithm codes of "DIF" (24) and "CGA" (17).
#ifndef QELAX_TESTALGORITHM_H
#define QELAX_TESTALGORITHM_H

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "qelax_array.h"
#include "qelax_objrw.h"
#include "qelax_simple_algorithm.h"
#include "qelax_simple_algorithm_data.h"
#include "qelax_xmltag.h"

// Counts and sums the rows of each pass and keeps one total per pass, so that a run's result can
// be checked against known data. initIteration clears the partial sums, update adds rows to them,
// and merge adds the partial sums of another object. endDataScan then closes the pass: it appends
// the sums to the per-pass arrays, raises ivPass and tells whether training is over, so merging
// has to come before it. Nearly all the state is serialized; the one exception, ivLocalPasses, is
// compared with ivPass to see whether an object was kept between passes.
class QELAXCountSumTestData : public QELAXSimpleAlgorithmAbstractData {
  QELAX_OBJECT_DECLARE(QELAXCountSumTestData, QELAXSimpleAlgorithmAbstractData)
  QELAX_CHAIN_COPY(QELAXCountSumTestData)
  QELAX_CHAIN_READ(QELAXCountSumTestData)
  QELAX_CHAIN_WRITE(QELAXCountSumTestData)

 public:
  QELAX_MEMBER_KEY(ivPassLimit)
  QELAX_MEMBER_KEY(ivPass)
  QELAX_MEMBER_KEY(ivNumInputs)
  QELAX_MEMBER_KEY(ivScanTypes)
  QELAX_MEMBER_KEY(ivKeepModel)
  QELAX_MEMBER_KEY(ivOutputFile)
  QELAX_MEMBER_KEY(ivRowCount)
  QELAX_MEMBER_KEY(ivDataSum)
  QELAX_MEMBER_KEY(ivKeySum)
  QELAX_MEMBER_KEY(ivTargetSum)
  QELAX_MEMBER_KEY(ivNoRowUpdate)
  QELAX_MEMBER_KEY(ivMismatch)
  QELAX_MEMBER_KEY(ivRowCounts)
  QELAX_MEMBER_KEY(ivDataSums)
  QELAX_MEMBER_KEY(ivKeySums)
  QELAX_MEMBER_KEY(ivTargetSums)
  QELAX_MEMBER_KEY(ivNoRowPasses)
  QELAX_MEMBER_KEY(ivMismatches)

  QELAXCountSumTestData() {}

  // Only the arrays are reset here; the counters, limits and sums keep their values.
  void reset(QELAX_ENV_DECL) override {
    ivScanTypes.reset(QELAX_ENV);
    ivRowCounts.reset(QELAX_ENV);
    ivDataSums.reset(QELAX_ENV);
    ivKeySums.reset(QELAX_ENV);
    ivTargetSums.reset(QELAX_ENV);
    QELAXSimpleAlgorithmAbstractData::reset(QELAX_ENV);
  }

  // Each parameter that is absent leaves its member at the default. The scan types are emptied
  // before the null check, so the list is empty even without parameters.
  void open(QELAXXMLTag* parameters, QELAX_ENV_DECL) {
    ivScanTypes.setSize(0, QELAX_ENV);
    if (parameters == nullptr) return;
    std::string text;
    // std::stoi throws when the text does not begin with a number.
    if (value(parameters, "TestPasses", text, QELAX_ENV)) ivPassLimit = std::stoi(text);
    // Only the exact text 0 switches this off; any other text, such as false, leaves it on.
    if (value(parameters, "TestKeepModel", text, QELAX_ENV)) ivKeepModel = text != "0";
    if (value(parameters, "TestOutputFile", text, QELAX_ENV)) ivOutputFile = QELAXSymbol(text.c_str());
    if (value(parameters, "TestScanTypes", text, QELAX_ENV)) {
      // Reading stops at the first word that is not an integer: "0 2 1" gives three types, "0 x 1"
      // only the first.
      std::istringstream in(text);
      int32_t type = 0;
      while (in >> type) ivScanTypes.append(type, QELAX_ENV);
    }
  }

  bool beginDataScan(int32_t numInputs, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // Kept so that update can compare the length of each row with it; it has to be set before rows
    // arrive.
    ivNumInputs = numInputs;
    return true;
  }

  void update(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
              uint64_t rowKey, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // A row of the wrong length goes into the same counter as an object that was not kept, and its
    // cells are still summed.
    if (dataVec.getSize() != ivNumInputs) ++ivMismatch;
    ivRowCount += 1.0;
    for (int32_t k = 1; k <= dataVec.getSize(); ++k) ivDataSum += dataVec[k];
    for (int32_t k = 1; k <= targetVec.getSize(); ++k) ivTargetSum += targetVec[k];
    // Whole numbers add exactly in a double up to 2^53, so up to there the sum does not depend on
    // how the rows are divided among objects or in which order they are merged.
    ivKeySum += static_cast<double>(rowKey);
  }

  bool initIteration(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // The partial sums must start from zero, since endDataScan leaves them as they are and the
    // next pass would otherwise include the last one.
    ivRowCount = ivDataSum = ivKeySum = ivTargetSum = 0.0;
    ivNoRowUpdate = 0;
    // Compare first, count after. At the third pass ivPass is 2: an object that has been kept has
    // seen 2 passes and gives 0, while one newly built from a request starts at 0 and gives 1. In
    // the first pass both numbers are 0, so a new object is no mismatch there.
    ivMismatch = ivLocalPasses != ivPass ? 1 : 0;
    ++ivLocalPasses;
    return true;
  }
  bool finishIteration(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    return true;
  }
  bool updateWithoutDataScan(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // A flag, not a count, so repeated calls within a pass still give 1.
    ivNoRowUpdate = 1;
    return true;
  }

  void merge(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // The cast is unchecked: other must point to an object of this same class.
    const QELAXCountSumTestData& o = *static_cast<QELAXCountSumTestData*>(other);
    ivRowCount += o.ivRowCount;
    ivDataSum += o.ivDataSum;
    ivKeySum += o.ivKeySum;
    ivTargetSum += o.ivTargetSum;
    // Takes the larger flag instead of adding: three objects that each report 1 still give 1, so
    // the result does not vary with the number of processes. The mismatches below are added, as
    // each one should show.
    if (o.ivNoRowUpdate > ivNoRowUpdate) ivNoRowUpdate = o.ivNoRowUpdate;
    ivMismatch += o.ivMismatch;
  }

  bool endDataScan(QELAX_ENV_DECL) override {
    // One entry is appended to each array per pass, so all four have the same length and the index
    // is the pass number, counted from 1.
    ivRowCounts.append(ivRowCount, QELAX_ENV);
    ivDataSums.append(ivDataSum, QELAX_ENV);
    ivKeySums.append(ivKeySum, QELAX_ENV);
    ivTargetSums.append(ivTargetSum, QELAX_ENV);
    ivNoRowPasses += ivNoRowUpdate;
    ivMismatches += ivMismatch;
    // Raised before the comparison: with a limit of 3 the third call makes ivPass 3 and returns
    // true. A limit of 0 or less still lets one pass run, because the test comes at its end.
    ++ivPass;
    const bool done = ivPass >= ivPassLimit;
    // The file is written once, after the last pass, from the stored totals. The stream keeps its
    // default format of six significant digits, so 1234567 appears as 1.23457e+06.
    if (done && ivOutputFile.text.length() > 0) {
      std::ofstream csv(ivOutputFile.text.c_str());
      csv << "pass,rows,datasum,keysum,targetsum\n";
      for (int32_t i = 1; i <= ivRowCounts.getSize(); ++i) {
        csv << i << ',' << ivRowCounts[i] << ',' << ivDataSums[i] << ',' << ivKeySums[i] << ','
            << ivTargetSums[i] << '\n';
      }
    }
    return done;
  }

  void writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) override {
    // All results hang below this one tag. The four arrays are written as whole values of a leaf,
    // the counters as single ones.
    QELAXXMLTag* tag = parent->addChild(QELAXSymbol("CountSumTest"), QELAX_ENV);
    tag->addLeaf(QELAXSymbol("Passes"), QELAX_ENV)->setValue(ivPass, QELAX_ENV);
    tag->addLeaf(QELAXSymbol("RowCounts"), QELAX_ENV)->setTagValue(ivRowCounts, QELAX_ENV);
    tag->addLeaf(QELAXSymbol("DataSums"), QELAX_ENV)->setTagValue(ivDataSums, QELAX_ENV);
    tag->addLeaf(QELAXSymbol("KeySums"), QELAX_ENV)->setTagValue(ivKeySums, QELAX_ENV);
    tag->addLeaf(QELAXSymbol("TargetSums"), QELAX_ENV)->setTagValue(ivTargetSums, QELAX_ENV);
    tag->addLeaf(QELAXSymbol("NoRowPasses"), QELAX_ENV)->setValue(ivNoRowPasses, QELAX_ENV);
    // Also includes the rows whose length differed from the announced number of inputs, since both
    // cases share ivMismatch.
    tag->addLeaf(QELAXSymbol("KeptModelMismatches"), QELAX_ENV)
        ->setValue(ivMismatches, QELAX_ENV);
  }

  int32_t getScanType() const override {
    const int32_t n = ivScanTypes.getSize();
    // With the types 0 and 2, passes 0, 1 and 2 pick the entries 1, 2 and 1, that is 0, 2 and 0.
    // The added 1 fits the array's indexing, and an empty list is caught first because the
    // remainder by 0 is undefined.
    return n > 0 ? ivScanTypes[1 + ivPass % n] : 0;
  }
  double getSamplingRate() const override { return 1.0; }
  bool needsUpdateWithoutDataScan() const override { return ivKeepModel != 0; }
  // The end of training is told by the return value of endDataScan, not here.
  bool isFinished() const override { return false; }
  std::ostream& print(std::ostream& out) const override {
    return out << "CountSumTestData pass " << ivPass << '\n';
  }

  int32_t ivPassLimit = 3;
  // The number of passes completed, so during a pass it is that pass's number counted from 0. It
  // is serialized, which lets a receiving object compare its own count with it.
  int32_t ivPass = 0;
  int32_t ivNumInputs = 0;
  QELAXArray<int32_t> ivScanTypes;
  int32_t ivKeepModel = 1;
  QELAXSymbol ivOutputFile;
  // This and the next three hold the current pass only; the arrays further down hold the finished
  // passes.
  double ivRowCount = 0.0;
  double ivDataSum = 0.0;
  double ivKeySum = 0.0;
  double ivTargetSum = 0.0;
  int32_t ivNoRowUpdate = 0;
  int32_t ivMismatch = 0;
  QELAXArray<double> ivRowCounts;
  QELAXArray<double> ivDataSums;
  QELAXArray<double> ivKeySums;
  QELAXArray<double> ivTargetSums;
  int32_t ivNoRowPasses = 0;
  int32_t ivMismatches = 0;
  // Never serialized: survives only in an object that is kept.
  int32_t ivLocalPasses = 0;

 private:
  static bool value(QELAXXMLTag* parameters, const char* name, std::string& text,
                    QELAX_ENV_DECL) {
    // The lookup comes first because the result of the second one is used without a null check.
    // When the tag is absent, text keeps what an earlier call put there, so callers may use it
    // only after true.
    if (!parameters->findTagByLongName(QELAXSymbol(name), QELAX_ENV)) return false;
    text = parameters->getTagByLongName(QELAXSymbol(name), QELAX_ENV)->getValue().text.c_str();
    return true;
  }

  // ivLocalPasses is left out on purpose of the check: a copy that took it over would pass for an
  // object that had lived through the earlier passes.
  void copyFromPrimitive(const QELAXCountSumTestData& o, QELAX_ENV_DECL) {
    ivPassLimit = o.ivPassLimit;
    ivPass = o.ivPass;
    ivNumInputs = o.ivNumInputs;
    ivScanTypes.copyFrom(o.ivScanTypes, QELAX_ENV);
    ivKeepModel = o.ivKeepModel;
    ivOutputFile = o.ivOutputFile;
    ivRowCount = o.ivRowCount;
    ivDataSum = o.ivDataSum;
    ivKeySum = o.ivKeySum;
    ivTargetSum = o.ivTargetSum;
    ivNoRowUpdate = o.ivNoRowUpdate;
    ivMismatch = o.ivMismatch;
    ivRowCounts.copyFrom(o.ivRowCounts, QELAX_ENV);
    ivDataSums.copyFrom(o.ivDataSums, QELAX_ENV);
    ivKeySums.copyFrom(o.ivKeySums, QELAX_ENV);
    ivTargetSums.copyFrom(o.ivTargetSums, QELAX_ENV);
    ivNoRowPasses = o.ivNoRowPasses;
    ivMismatches = o.ivMismatches;
  }

  // Restores the parameters, the partial sums and the finished totals alike, in the order in which
  // writePrimitive writes them. ivLocalPasses is not touched, so an object that reads into itself
  // keeps its own count.
  void readPrimitive(QELAXObjReader& r, QELAX_ENV_DECL) {
    qelaxRead(r, ivPassLimitKey(), ivPassLimit, QELAX_ENV);
    qelaxRead(r, ivPassKey(), ivPass, QELAX_ENV);
    qelaxRead(r, ivNumInputsKey(), ivNumInputs, QELAX_ENV);
    qelaxRead(r, ivScanTypesKey(), ivScanTypes, QELAX_ENV);
    qelaxRead(r, ivKeepModelKey(), ivKeepModel, QELAX_ENV);
    qelaxRead(r, ivOutputFileKey(), ivOutputFile, QELAX_ENV);
    qelaxRead(r, ivRowCountKey(), ivRowCount, QELAX_ENV);
    qelaxRead(r, ivDataSumKey(), ivDataSum, QELAX_ENV);
    qelaxRead(r, ivKeySumKey(), ivKeySum, QELAX_ENV);
    qelaxRead(r, ivTargetSumKey(), ivTargetSum, QELAX_ENV);
    qelaxRead(r, ivNoRowUpdateKey(), ivNoRowUpdate, QELAX_ENV);
    qelaxRead(r, ivMismatchKey(), ivMismatch, QELAX_ENV);
    qelaxRead(r, ivRowCountsKey(), ivRowCounts, QELAX_ENV);
    qelaxRead(r, ivDataSumsKey(), ivDataSums, QELAX_ENV);
    qelaxRead(r, ivKeySumsKey(), ivKeySums, QELAX_ENV);
    qelaxRead(r, ivTargetSumsKey(), ivTargetSums, QELAX_ENV);
    qelaxRead(r, ivNoRowPassesKey(), ivNoRowPasses, QELAX_ENV);
    qelaxRead(r, ivMismatchesKey(), ivMismatches, QELAX_ENV);
  }

  // Must stay without ivLocalPasses, or a rebuilt object would receive a matching count and the
  // mismatch check could no longer detect it.
  void writePrimitive(QELAXObjWriter& w, QELAX_ENV_DECL) const {
    qelaxWrite(w, ivPassLimitKey(), ivPassLimit, QELAX_ENV);
    qelaxWrite(w, ivPassKey(), ivPass, QELAX_ENV);
    qelaxWrite(w, ivNumInputsKey(), ivNumInputs, QELAX_ENV);
    qelaxWrite(w, ivScanTypesKey(), ivScanTypes, QELAX_ENV);
    qelaxWrite(w, ivKeepModelKey(), ivKeepModel, QELAX_ENV);
    qelaxWrite(w, ivOutputFileKey(), ivOutputFile, QELAX_ENV);
    qelaxWrite(w, ivRowCountKey(), ivRowCount, QELAX_ENV);
    qelaxWrite(w, ivDataSumKey(), ivDataSum, QELAX_ENV);
    qelaxWrite(w, ivKeySumKey(), ivKeySum, QELAX_ENV);
    qelaxWrite(w, ivTargetSumKey(), ivTargetSum, QELAX_ENV);
    qelaxWrite(w, ivNoRowUpdateKey(), ivNoRowUpdate, QELAX_ENV);
    qelaxWrite(w, ivMismatchKey(), ivMismatch, QELAX_ENV);
    qelaxWrite(w, ivRowCountsKey(), ivRowCounts, QELAX_ENV);
    qelaxWrite(w, ivDataSumsKey(), ivDataSums, QELAX_ENV);
    qelaxWrite(w, ivKeySumsKey(), ivKeySums, QELAX_ENV);
    qelaxWrite(w, ivTargetSumsKey(), ivTargetSums, QELAX_ENV);
    qelaxWrite(w, ivNoRowPassesKey(), ivNoRowPasses, QELAX_ENV);
    qelaxWrite(w, ivMismatchesKey(), ivMismatches, QELAX_ENV);
  }
};

// The numbers run from 1 to 18 in the order of the read and write lists. A member added at the end
// takes the next number and the last-key line.
QELAX_OBJECT_IMPLEMENT(QELAXCountSumTestData)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivPassLimit, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivPass, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivNumInputs, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivScanTypes, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivKeepModel, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivOutputFile, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivRowCount, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivDataSum, 8)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivKeySum, 9)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivTargetSum, 10)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivNoRowUpdate, 11)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivMismatch, 12)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivRowCounts, 13)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivDataSums, 14)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivKeySums, 15)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivTargetSums, 16)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivNoRowPasses, 17)
QELAX_DEFINE_MEMBER_KEY(QELAXCountSumTestData, ivMismatches, 18)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXCountSumTestData, ivMismatches)

inline void qelaxOpenCountSumTestData(QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& out,
                                      QELAXXMLTag* parameters, QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXCountSumTestData, out, QELAX_ENV);
  // The cast holds because the line above has just put an object of this class into out; open is
  // not part of the abstract interface as used here, hence the need for it.
  static_cast<QELAXCountSumTestData*>(out.get())->open(parameters, QELAX_ENV);
}

inline void qelaxRegisterTestAlgorithm() {
  // Both codes get the same opener, so a model of either kind runs the counting object.
  registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kDIF, &qelaxOpenCountSumTestData);
  registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kCGA, &qelaxOpenCountSumTestData);
}

#endif
