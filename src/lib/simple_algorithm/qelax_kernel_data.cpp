// The kernel data: parameters, rows and passes, histogram and threshold,
// the sparse kernel and its per-worker file.
#include "qelax_kernel_data.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qelax_algorithm_support.h"
#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_kernel_functions.h"
#include "qelax_labeled_matrix.h"
#include "qelax_multifileoutput.h"
#include "qelax_numconv.h"
#include "qelax_objrw.h"
#include "qelax_online_histogram.h"
#include "qelax_report.h"
#include "qelax_simple_algorithm.h"
#include "qelax_sparse_to_dense.h"
#include "qelax_string_manip.h"
#include "qelax_xmltag.h"

namespace {

// Every text that noHistogramSamplesText builds starts with these words, whatever the reason it
// goes on to give.
const char kNoHistogramSamples[] =
    "buildSelfKernelValuesHistogram:Could not find any samples for the histogram.";

// Why the merged histogram is empty, and what to do: without rows there is
// no node; on one process no node has a friend with rows of its own; on
// several, each process pairs only its own nodes (node mod P = rank), and
// a network can have friends but none on one process (two triangles on
// three processes). The advice for several processes holds whether or not
// one process would find a value, which the failed run cannot tell: one
// process pairs every node with every friend, so fewer processes help
// exactly when a node has a friend with rows of its own.
std::string noHistogramSamplesText(bool anyRows, int32_t processes) {
  // The tests run from the broadest reason to the narrowest: with no rows at all the advice about
  // friends or processes would mislead, so that case returns first, whatever the number of
  // processes.
  std::string text = kNoHistogramSamples;
  if (!anyRows) return text + " No process read a node row: the input holds none.";
  if (processes <= 1) {
    return text + " No node of the input has a friend that has node rows of its own, so the "
                  "kernel has no value to place its threshold by.";
  }
  const std::string p = std::to_string(processes);
  // An example of the case described above: nodes 1, 2, 3 and nodes 4, 5, 6 form the two
  // triangles. Modulo 3, rank 0 holds 3 and 6, rank 1 holds 1 and 4, and rank 2 holds 2 and 5, so
  // no process holds two friends.
  return text + " With " + p + " processes each process pairs only its own nodes (the node "
                "number modulo " + p + " is its rank), and no process holds a node together "
                "with one of its friends, so no process found a kernel value to place the "
                "threshold by. Fewer processes help only if some node of the input has a "
                "friend that has node rows of its own: then a run with one process finds "
                "kernel values, and its kernel file (KernelParams/OutputFileName), given as "
                "the kernel values file (KernelValuesFileName), serves runs with any number of "
                "processes. If no node has such a friend, no number of processes finds a "
                "kernel value.";
}

// Column indices of pass 1 must truncate to a cell number of a 32-bit
// vector.
constexpr double kTwoTo31 = 2147483648.0;

// Serves the state dump only. A number that is no status gives "Unknown" instead of an error here,
// so that printStatus can still show the damaged object; endDataScan is where such a status is
// refused.
const char* statusName(int64_t status) {
  switch (status) {
    case QELAXKernelData::InitKernelObject:
      return "InitKernelObject";
    case QELAXKernelData::InputMySamples:
      return "InputMySamples";
    case QELAXKernelData::InputOtherSamples:
      return "InputOtherSamples";
    case QELAXKernelData::ReadyForQuery:
      return "ReadyForQuery";
    default:
      return "Unknown";
  }
}

const char* modeName(int64_t mode) {
  switch (mode) {
    case QELAXKernelData::KernelMode:
      return "KernelMode";
    case QELAXKernelData::BufferMode:
      return "BufferMode";
    default:
      return "Unknown";
  }
}

// A stored column as a cell number of a dense vector: its truncation,
// 0 for a column that names no cell (below 1).
inline int32_t cellOf(double column) {
  // The range is tested before the cast because converting a double outside the int range is
  // undefined in C++. A value that is not a number fails the first comparison and gives 0 as well.
  // Thus 2.9 names cell 2, while 0.5 and -3 name none.
  return column >= 1.0 && column < kTwoTo31 ? static_cast<int32_t>(column) : 0;
}

// Writes the values of an input row into the cells of out that its columns
// name; columns below 1 (headers, negative indices) or beyond out name none.
void scatterCells(const QELAXKernelInputRow& row, QELAXArray<double>& out) {
  // The caller fills out with zeros first, since cells without a column are not touched here.
  // Cells are numbered from 1. When two columns truncate to the same number, such as 2.1 and 2.7,
  // both write cell 2 and the later one in the row stays.
  for (const auto& cell : row) {
    const int32_t c = cellOf(cell.first);
    if (c >= 1 && c <= out.getSize()) out[c] = cell.second;
  }
}

// A count of vector cells as an int: truncation toward zero, clamped to
// the int range, 0 for a value that is not a number.
int32_t cellCount(double value) {
  // Only a value that is not a number differs from itself, which is what this test uses. The two
  // range tests must come before the cast, which is undefined for a double beyond the int range.
  // So 7.9 gives 7 and 1e12 gives the largest int.
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Stores (replaces) the value at `column` of an input row sorted by
// column. The columns of a row mostly come in ascending order, which only
// appends.
void storeCell(QELAXKernelInputRow& cells, double column, double value) {
  // With the columns 2 and 5 stored, column 7 is appended here without a search, column 5 gets a
  // new value below, and column 3 is inserted between them.
  if (cells.empty() || cells.back().first < column) {
    cells.emplace_back(column, value);
    return;
  }
  // The last column is not below `column` at this point, so the search in a sorted row cannot end
  // past the last cell, and reading through `at` needs no check.
  const auto at = std::lower_bound(
      cells.begin(), cells.end(), column,
      [](const std::pair<double, double>& cell, double c) { return cell.first < c; });
  if (at->first == column) {
    at->second = value;
  } else {
    cells.insert(at, std::make_pair(column, value));
  }
}

template <class V>
void dumpArray(std::ostream& out, const char* name, const QELAXArray<V>& values) {
  out << " <- " << name << " contains " << values.getSize() << " elements" << std::endl;
  for (int32_t i = 1; i <= std::min(3, values.getSize()); ++i) {
    out << "  <- Elm " << i << ": " << values[i] << std::endl;
  }
}

// One row of a nested store as the state dump shows it: its key, then at
// most 5 of its (column, value) cells.
template <class Cells>
void dumpNestedRow(std::ostream& out, const char* name, uint64_t key, const Cells& cells) {
  out << "  <- " << name << "[" << key << "] : " << std::endl;
  // Counts by hand because the cells come from different containers: the vector of an input row or
  // a row of the kernel slice. Both need only support a range loop over pairs.
  int32_t j = 0;
  for (const auto& cell : cells) {
    if (j == 5) break;
    ++j;
    out << "    <- Elm " << j << ": " << cell.first << ", " << cell.second << std::endl;
  }
}

template <class Row>
void dumpNestedMap(std::ostream& out, const char* name, const std::map<uint64_t, Row>& map) {
  out << " <- " << name << " contains " << map.size() << std::endl;
  int32_t shown = 0;
  for (const auto& entry : map) {
    if (shown++ == 3) break;
    dumpNestedRow(out, name, entry.first, entry.second);
  }
}

// The sparse kernel is a slice and not a std::map, so this overload takes it. It shows the same
// first three rows in the same layout, with a row's position in place of the map key.
void dumpNestedMap(std::ostream& out, const char* name, const QELAXKernelSlice& slice) {
  out << " <- " << name << " contains " << slice.rowCount() << std::endl;
  for (size_t k = 0; k < std::min<size_t>(3, slice.rowCount()); ++k) {
    const QELAXKernelSlice::Row row = slice.row(k);
    dumpNestedRow(out, name, row.position, row);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

double QELAXKernelDataParameters::normalizingFactorFloor() {
  // A friend count is an int, so the largest possible count divided by this floor is the square
  // root of the largest double, and two such quotients multiplied just reach the largest double.
  // In numbers: 2147483647 / 1.34e154 is about 1.6e-145. A factor above it keeps that product
  // finite for every count.
  return double(std::numeric_limits<int32_t>::max()) /
         std::sqrt(std::numeric_limits<double>::max());
}

// Works through the keys in a fixed order and fills record. The tags of keys that have a default
// are kept in variables, because step 15 decides by whether the key was present and not by its
// value: an IndicesData of 0 is refused, while a missing one becomes 1. A null element acts like
// one without keys, since qelaxParameterTag then finds nothing.
void QELAXKernelDataParameters::readParameters(QELAXKernelDataParameters& record,
                                               QELAXXMLTag* element, QELAX_ENV_DECL) {
  // 1.
  reportLog(0, "Starting reading kernel params");
  // Collects the notes on the settings, so that they reach the log as one entry after the last
  // check.
  std::ostringstream summary;
  // Every field holds a defined value from here on, given or not.
  record.Degree = 0;
  record.Multiplier = 0.0;
  record.Bias = 0.0;
  record.Gamma = 0.0;
  record.IsSparseKernel = 0;
  record.SparsityLevel = 0.0;
  record.IndicesData = 0;
  record.EmptyMarker = 0.0;
  record.NormalizingFactor = 0.0;
  record.NumberOfBins = 0;
  record.IsSparseData = 0.0;
  record.FilterSimilarities = 0;
  // Already the one legal value, so a run without the key passes the check in step 6.
  record.NumberOfComputeIterations = 1;
  // 2. KernelVerbosity
  record.KernelVerbosity = 1;
  const QELAXXMLTag* verbosityTag = qelaxParameterTag(element, "KernelVerbosity", QELAX_ENV);
  if (verbosityTag != nullptr) {
    const AX2AscString& text = verbosityTag->getValue().text;
    record.KernelVerbosity = stringToLong(text);
    // Both ends of the range are legal. 100 is more than the highest level: traceSampleEvent then
    // traces every row instead of a sample of them.
    if (!TestInputStringType(text, "int") || record.KernelVerbosity < 0 ||
        record.KernelVerbosity > 100) {
      reportError(cvVerbosityErrorCode, "QELAXKernelData:, illegal verbosity level", QELAX_ENV,
                  true);
    }
  }
  // 3. KernelType
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "KernelType", QELAX_ENV)) {
    record.KernelType = tag->getValue();
  }
  // Since nothing but Friends gets past this test, a record filled here leads createKernelFunction
  // into its Friends branch only.
  if (!(record.KernelType.text == "Friends")) {
    reportError(cvParameterErrorCode,
                "ELAXKernelDataParameters::readParameters: only Friends Kernel is supported",
                QELAX_ENV, true);
  }
  // 4. OutputFileName
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "OutputFileName", QELAX_ENV)) {
    record.OutputFileName = tag->getValue();
  }
  // 5. FilterSimilarities: 1 (kernel values between friends) or 0 (all
  // pairs); no other value, and no text, selects either.
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "FilterSimilarities", QELAX_ENV)) {
    if (!qelaxReadDecimalIntParameter(*tag, record.FilterSimilarities) ||
        (record.FilterSimilarities != 0 && record.FilterSimilarities != 1)) {
      reportError(cvParameterErrorCode,
                  "ELAXKernelDataParameters::readParameters: filter similarities must be 0 or 1",
                  QELAX_ENV, true);
    }
  } else {
    reportError(cvParameterErrorCode,
                "ELAXKernelDataParameters::readParameters: filter similarities must me true",
                QELAX_ENV, true);
  }
  // 6. NumberOfComputeIterations
  bool iterationsRead = true;
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "NumberOfComputeIterations", QELAX_ENV)) {
    // The result must be remembered: a failed read leaves the field at its default of 1, and the
    // test of the value alone would then accept a malformed text.
    iterationsRead = qelaxReadDecimalIntParameter(*tag, record.NumberOfComputeIterations);
  }
  if (!iterationsRead || record.NumberOfComputeIterations != 1) {
    reportError(cvParameterErrorCode,
                "ELAXKernelDataParameters::readParameters: number of computing iterations must "
                "be 1",
                QELAX_ENV, true);
  }
  // 7. isSparseData: the input is node rows of sparse entries; the dense
  // path (0) would read them as vectors.
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "isSparseData", QELAX_ENV)) {
    int32_t sparse = 0;
    if (!qelaxReadDecimalIntParameter(*tag, sparse) || sparse != 1) {
      reportError(cvParameterErrorCode,
                  "ELAXKernelDataParameters::readParameters: isSparseData must be 1 (the data "
                  "must be sparse)",
                  QELAX_ENV, true);
    }
    record.IsSparseData = double(sparse);
    if (record.IsSparseData != 0.0) {
      summary << "Reading sparse mode data : " << record.IsSparseData << "\n";
    }
  } else {
    reportError(cvParameterErrorCode,
                "ELAXKernelDataParameters::readParameters: data must be sparse", QELAX_ENV, true);
  }
  // 8. IsSparseKernel (checked with SparsityLevel in 13.)
  const QELAXXMLTag* sparseKernelTag = qelaxParameterTag(element, "IsSparseKernel", QELAX_ENV);
  bool sparseKernelRead = false;
  if (sparseKernelTag != nullptr) {
    // A text that is no plain decimal is read a second time by stringToLong, so the field gets
    // some value for the tests in step 14, while sparseKernelRead keeps the failure. That way a 0
    // gets the message that the kernel must be sparse, and a 2 or a malformed text that does not
    // read as 0 gets the message that the value must be 1.
    sparseKernelRead = qelaxReadDecimalIntParameter(*sparseKernelTag, record.IsSparseKernel);
    if (!sparseKernelRead) record.IsSparseKernel = stringToLong(sparseKernelTag->getValue().text);
    if (record.IsSparseKernel != 0) summary << "Sparsifying kernel: " << "\n";
  }
  // 9. SparsityLevel (a text that is no number is no level: checked in 14.)
  const QELAXXMLTag* levelTag = qelaxParameterTag(element, "SparsityLevel", QELAX_ENV);
  if (levelTag != nullptr && !qelaxReadRealParameter(*levelTag, record.SparsityLevel)) {
    record.SparsityLevel = std::numeric_limits<double>::quiet_NaN();
  }
  // 10. Parameters of the other kernel types.
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "Degree", QELAX_ENV)) {
    // This key and the three after it are read without a check of their text. The Friends branch
    // of createKernelFunction passes none of them to its kernel.
    record.Degree = stringToLong(tag->getValue().text);
  }
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "Bias", QELAX_ENV)) {
    record.Bias = stringToDouble(tag->getValue().text);
  }
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "Multiplier", QELAX_ENV)) {
    record.Multiplier = stringToDouble(tag->getValue().text);
  }
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "Gamma", QELAX_ENV)) {
    record.Gamma = stringToDouble(tag->getValue().text);
  }
  // 11. IndicesData
  const QELAXXMLTag* indicesTag = qelaxParameterTag(element, "IndicesData", QELAX_ENV);
  if (indicesTag != nullptr) {
    // A malformed text is turned into 0, so the single test below refuses it together with the
    // wrong numbers.
    if (!qelaxReadDecimalIntParameter(*indicesTag, record.IndicesData)) record.IndicesData = 0;
    if (record.IndicesData != 1) {
      reportError(cvParameterErrorCode, "Indeces data must be 1", QELAX_ENV, true);
    }
  }
  // 12. EmptyMarker, NormalizingFactor, NumberOfBins. The marker is the
  // value of a node's closing row, which the layout of the node rows fixes
  // at 0: any other marker would read that 0 as a friend. The factor is the
  // population of every probability: 0, a negative or a non-finite one
  // turns every kernel value into 0 or nonsense, one at or below
  // normalizingFactorFloor makes kernel values infinite, and beyond 2^53
  // the population minus the counts is no longer exact.
  const QELAXXMLTag* markerTag = qelaxParameterTag(element, "EmptyMarker", QELAX_ENV);
  if (markerTag != nullptr) {
    if (!qelaxReadRealParameter(*markerTag, record.EmptyMarker) || record.EmptyMarker != 0.0) {
      reportError(cvParameterErrorCode,
                  "ELAXKernelDataParameters::readParameters: the empty marker must be 0 (the "
                  "value of a node's closing row)",
                  QELAX_ENV, true);
    }
  }
  const QELAXXMLTag* factorTag = qelaxParameterTag(element, "NormalizingFactor", QELAX_ENV);
  if (factorTag != nullptr) {
    // Written as a negated range so that a value that is not a number, for which both comparisons
    // are false, is refused too. Infinity fails the upper bound.
    if (!qelaxReadRealParameter(*factorTag, record.NormalizingFactor) ||
        !(record.NormalizingFactor > 0.0 &&
          record.NormalizingFactor <= cvLargestNormalizingFactor)) {
      reportError(cvParameterErrorCode,
                  "ELAXKernelDataParameters::readParameters: the normalizing factor must be a "
                  "number above 0 and at most 9007199254740992 (about the number of nodes)",
                  QELAX_ENV, true);
    }
    // A test of its own, after the range check, because these values are positive and would look
    // legal: only the friend counts divided by them overflow. The message therefore explains the
    // reason and names the smallest usable size.
    if (record.NormalizingFactor <= normalizingFactorFloor()) {
      reportError(cvParameterErrorCode,
                  "ELAXKernelDataParameters::readParameters: the normalizing factor " +
                      qelaxShortestNumberText(record.NormalizingFactor) +
                      " is too small: with it two nodes that have a friend in common and enough "
                      "friends get a kernel value that is not finite (their friend counts "
                      "divided by the factor, multiplied together, pass the largest double); it "
                      "must be above " + qelaxShortestNumberText(normalizingFactorFloor()) +
                      " and should be about the number of nodes",
                  QELAX_ENV, true);
    }
  }
  if (QELAXXMLTag* tag = qelaxParameterTag(element, "NumberOfBins", QELAX_ENV)) {
    // Goes to the Information kernel only. The histogram that places the threshold uses
    // cvHistogramBins instead, so this key does not change it.
    record.NumberOfBins = stringToLong(tag->getValue().text);
  }
  // 13. / 14. The kernel must be sparse, at a level strictly inside (0, 1)
  // (a level that is not a number is no such level either).
  if (sparseKernelTag == nullptr || record.IsSparseKernel == 0 || levelTag == nullptr) {
    // The presence of both keys is tested before their values, because neither has a usable
    // default: the fields start at 0, which is no legal setting for either.
    reportError(cvSparsityErrorCode,
                "QELAXCGAData::readKernelValuesFile: kernel must be sparse and sparsity level must "
                "be provided",
                QELAX_ENV, true);
  }
  // Only 1 builds the histogram and keeps the values above the threshold.
  if (!sparseKernelRead || record.IsSparseKernel != 1) {
    reportError(cvSparsityErrorCode, "QELAXCGAData::readKernelValuesFile: IsSparseKernel must be 1",
                QELAX_ENV, true);
  }
  // The negated form also catches the quiet NaN that step 9 stores for a malformed text. The level
  // is the share of kernel values to drop: 0.99 aims at keeping about the highest hundredth,
  // whereas 0 and 1 would ask to keep everything or nothing.
  if (!(record.SparsityLevel > 0.0 && record.SparsityLevel < 1.0)) {
    reportError(cvSparsityErrorCode,
                "QELAXCGAData::readKernelValuesFile: sparsity level must stricltly greater than 0 "
                "and strictly less than 1",
                QELAX_ENV, true);
  }
  // 15. Defaults of the Friends kernel.
  if (indicesTag == nullptr) {
    std::cout << "Defaulting data mode to sparse vector mode." << std::endl;
    record.IndicesData = 1;
  }
  if (markerTag == nullptr) {
    std::cout << "Defaulting empty space marker to zero" << std::endl;
    record.EmptyMarker = 0.0;
  }
  if (factorTag == nullptr) {
    std::cout << "Defaulting normalizing factor to 50000000. In general, this must be in the "
                 "order of the population size, otherwise results might get skewed!"
              << std::endl;
    // Needs no check of its own: it lies far above normalizingFactorFloor and far below 2^53.
    record.NormalizingFactor = 50000000.0;
  }
  // 16. / 17.
  record.ivDataReady = 1;
  if (verbosityTag != nullptr) {
    summary << "Verbosity level " << record.KernelVerbosity << "\n";
  } else {
    summary << "Defaulting verbosity level to " << record.KernelVerbosity << "\n";
  }
  reportLog(1, summary.str());
  reportLog(0, "Reading kernel params is done.");
}

namespace {

template <class K>
QELAXObjPtr<K> newKernel(QELAX_ENV_DECL) {
  QELAXObjPtr<K> kernel;
  QELAX_NEW_OBJECT(K, kernel, QELAX_ENV);
  return kernel;
}

}  // namespace

// Builds the kernel that the record names, gives it only the settings its type needs, and then
// hands it to data with the settings that hold for the whole object. The branches other than
// Friends are reached only with a record that readParameters did not fill, as that reader refuses
// the other types.
void createKernelFunction(QELAXKernelData& data, const QELAXKernelDataParameters& record,
                          QELAX_ENV_DECL) {
  const AX2AscString& type = record.KernelType.text;
  QELAXObjPtr<QELAXKernelFunction> kernel;
  if (type == "Poly") {
    QELAXObjPtr<QELAXKernelFunctionPoly> k = newKernel<QELAXKernelFunctionPoly>(QELAX_ENV);
    k->setParameters(record.Degree, record.Multiplier, record.Bias);
    kernel = std::move(k);
  } else if (type == "RBF") {
    QELAXObjPtr<QELAXKernelFunctionRBF> k = newKernel<QELAXKernelFunctionRBF>(QELAX_ENV);
    k->setParameters(record.Gamma);
    kernel = std::move(k);
  } else if (type == "Sigmoid") {
    QELAXObjPtr<QELAXKernelFunctionSigmoid> k = newKernel<QELAXKernelFunctionSigmoid>(QELAX_ENV);
    k->setParameters(record.Multiplier, record.Bias);
    kernel = std::move(k);
  } else if (type == "Cosine") {
    QELAXObjPtr<QELAXKernelFunctionCosine> k = newKernel<QELAXKernelFunctionCosine>(QELAX_ENV);
    k->setParameters(QELAX_ENV);
    kernel = std::move(k);
  } else if (type == "Precomputed") {
    QELAXObjPtr<QELAXKernelFunctionPrecomputed> k =
        newKernel<QELAXKernelFunctionPrecomputed>(QELAX_ENV);
    k->setParameters(QELAX_ENV);
    kernel = std::move(k);
  } else if (type == "Friends") {
    QELAXObjPtr<QELAXKernelFunctionFriends> k = newKernel<QELAXKernelFunctionFriends>(QELAX_ENV);
    k->setParameters(record.IndicesData, record.EmptyMarker, record.NormalizingFactor);
    kernel = std::move(k);
  } else if (type == "Information") {
    QELAXObjPtr<QELAXKernelFunctionInformation> k =
        newKernel<QELAXKernelFunctionInformation>(QELAX_ENV);
    k->setParameters(record.NumberOfBins);
    kernel = std::move(k);
  } else {
    QELAX_NEVER_REACHED();
  }
  // KernelMode makes endDataScan go on to the second pass, in which the kernel is computed;
  // BufferMode would end the run of passes after the first. The sparse-data flag was read as a
  // double and becomes an int again here.
  data.setKernelParameters(QELAXKernelData::KernelMode, kernel,
                           static_cast<int32_t>(record.IsSparseData), record.IsSparseKernel,
                           record.SparsityLevel, record.KernelVerbosity, record.OutputFileName,
                           record.FilterSimilarities, record.NumberOfComputeIterations, QELAX_ENV);
  // setKernelParameters took the kernel; a holder left with it frees it.
  kernel.reset(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Class registration, members, creation
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXKernelData)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivMyInputMatrixPtr, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivMyTargetMatrixPtr, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivOtherTargetMatrixPtr, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivKernelMatrixPtr, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivKernelFunctionPtr, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivSamplesOrder, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivOtherSamplesOrder, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivKernelMode, 8)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivSamplesNum, 9)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivAllSamplesNum, 10)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivIsSparseKernel, 11)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivSparsityLevel, 12)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivKernelHistogramLocations, 13)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivKernelHistogramCounts, 14)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivSparsityThreshold, 15)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivColumnNum, 16)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivSparseInputMatrix, 17)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivSparseKernelMatrix, 18)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivIsSparseData, 19)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivSparseDataPtr, 20)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivOutputFileName, 21)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivFilterSimilarities, 22)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivNumberOfComputeIterations, 23)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivCurComputeIteration, 24)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivKernelColSampleNumber, 25)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivFirstKernelCol, 26)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivSamplesCounter, 27)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivOtherSamplesMap, 28)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivDataStatus, 29)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivKernelVerbosityLvl, 30)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivKernelSampleTraceOn, 31)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelData, ivSampleTraceKernelEventsCounter, 32)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXKernelData, ivSampleTraceKernelEventsCounter)

QELAXKernelData::QELAXKernelData()
    : ivKernelMode(KernelMode),
      ivSamplesNum(0),
      ivAllSamplesNum(0),
      ivIsSparseKernel(0),
      ivSparsityLevel(1.0),
      ivSparsityThreshold(0.0),
      ivColumnNum(0.0),
      ivIsSparseData(0),
      ivFilterSimilarities(0),
      ivNumberOfComputeIterations(1),
      ivCurComputeIteration(1),
      ivFirstKernelCol(0),
      ivSamplesCounter(0),
      ivDataStatus(InitKernelObject),
      ivKernelVerbosityLvl(1),
      ivKernelSampleTraceOn(0),
      ivSampleTraceKernelEventsCounter(0),
      ivLastInputRow(nullptr),
      ivLastInputSample(0),
      ivLastInputRowUnsorted(false) {}

QELAXKernelData::~QELAXKernelData() {}

QELAXObjPtr<QELAXKernelData> createKernelData(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXKernelData> result;
  QELAX_NEW_OBJECT(QELAXKernelData, result, QELAX_ENV);
  return result;
}

namespace {

// The opener of algorithm code 8 for the simple-algorithm model.
void openKernelData(QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& out, QELAXXMLTag* parameters,
                    QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXKernelData> data = createKernelData(QELAX_ENV);
  // The object is handed to out only after open has returned, so the caller's holder does not get
  // one that has not been set up.
  data->open(parameters, QELAX_ENV);
  out = std::move(data);
}

// Nobody reads this constant. It exists for its initializer, which registers the opener while the
// program's static objects are set up; the attribute keeps compilers from warning about the unused
// name.
[[maybe_unused]] const QELAXAlgorithmDataOpener qelaxKernelDataOpenerInit =
    registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kKernelData, &openKernelData);

}  // namespace

// ---------------------------------------------------------------------------
// Object operations
// ---------------------------------------------------------------------------

void QELAXKernelData::copyScalars(const QELAXKernelData& other) {
  // Copying and transferring share this list of plain fields. The largest column, the current
  // iteration, the input rows, the sparse kernel with its row ids, and the counts of computed and
  // kept values are neither here nor in the two callers, so the target keeps its own. A new field
  // has to be considered here as well as in the read and write methods.
  ivKernelMode = other.ivKernelMode;
  ivDataStatus = other.ivDataStatus;
  ivSamplesNum = other.ivSamplesNum;
  ivAllSamplesNum = other.ivAllSamplesNum;
  ivFirstKernelCol = other.ivFirstKernelCol;
  ivIsSparseKernel = other.ivIsSparseKernel;
  ivSparsityLevel = other.ivSparsityLevel;
  ivSparsityThreshold = other.ivSparsityThreshold;
  ivIsSparseData = other.ivIsSparseData;
  ivOutputFileName = other.ivOutputFileName;
  ivFilterSimilarities = other.ivFilterSimilarities;
  ivNumberOfComputeIterations = other.ivNumberOfComputeIterations;
  ivSamplesCounter = other.ivSamplesCounter;
  ivKernelVerbosityLvl = other.ivKernelVerbosityLvl;
  ivKernelSampleTraceOn = other.ivKernelSampleTraceOn;
  ivSampleTraceKernelEventsCounter = other.ivSampleTraceKernelEventsCounter;
}

void QELAXKernelData::copyFromPrimitive(const QELAXKernelData& other, QELAX_ENV_DECL) {
  // A copy onto itself must change nothing; without the test it would also throw away the cached
  // vectors and the friend index for no reason.
  if (&other != this) {
    ivMyInputMatrixPtr.copyFrom(other.ivMyInputMatrixPtr, QELAX_ENV);
    ivMyTargetMatrixPtr.copyFrom(other.ivMyTargetMatrixPtr, QELAX_ENV);
    ivOtherTargetMatrixPtr.copyFrom(other.ivOtherTargetMatrixPtr, QELAX_ENV);
    ivKernelMatrixPtr.copyFrom(other.ivKernelMatrixPtr, QELAX_ENV);
    ivKernelFunctionPtr.copyFrom(other.ivKernelFunctionPtr, QELAX_ENV);
    ivSparseDataPtr.copyFrom(other.ivSparseDataPtr, QELAX_ENV);
    ivSamplesOrder.copyFrom(other.ivSamplesOrder, QELAX_ENV);
    ivOtherSamplesOrder.copyFrom(other.ivOtherSamplesOrder, QELAX_ENV);
    ivKernelHistogramLocations.copyFrom(other.ivKernelHistogramLocations, QELAX_ENV);
    ivKernelHistogramCounts.copyFrom(other.ivKernelHistogramCounts, QELAX_ENV);
    copyScalars(other);
    // The sample order may have changed under the own vectors.
    dropOwnLists(QELAX_ENV);
  }
  traceKernelEvent(40, "QELAXKernelData::copyFromPrimitive finished", false);
}

void QELAXKernelData::transferFromPrimitive(QELAXKernelData& other, QELAX_ENV_DECL) {
  if (&other != this) {
    ivMyInputMatrixPtr.transferFrom(other.ivMyInputMatrixPtr, QELAX_ENV);
    ivMyTargetMatrixPtr.transferFrom(other.ivMyTargetMatrixPtr, QELAX_ENV);
    ivOtherTargetMatrixPtr.transferFrom(other.ivOtherTargetMatrixPtr, QELAX_ENV);
    ivKernelMatrixPtr.transferFrom(other.ivKernelMatrixPtr, QELAX_ENV);
    ivKernelFunctionPtr.transferFrom(other.ivKernelFunctionPtr, QELAX_ENV);
    ivSparseDataPtr.transferFrom(other.ivSparseDataPtr, QELAX_ENV);
    ivSamplesOrder.transferFrom(other.ivSamplesOrder, QELAX_ENV);
    ivOtherSamplesOrder.transferFrom(other.ivOtherSamplesOrder, QELAX_ENV);
    ivKernelHistogramLocations.transferFrom(other.ivKernelHistogramLocations, QELAX_ENV);
    ivKernelHistogramCounts.transferFrom(other.ivKernelHistogramCounts, QELAX_ENV);
    copyScalars(other);
    // Both sides lose what was derived from their samples: this object because its sample order
    // and kernel were replaced, the other one because it gave them away. An index kept on either
    // side would describe lists that are no longer there.
    dropOwnLists(QELAX_ENV);
    other.dropOwnLists(QELAX_ENV);
  }
  traceKernelEvent(40, "QELAXKernelData::transferFromPrimitive finished", false);
}

// Reads in exactly the order in which writePrimitive writes, so a member added to one must be
// added at the same place in the other. The status comes first because it decides whether the
// second block is in the stream at all.
void QELAXKernelData::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivDataStatusKey(), ivDataStatus, QELAX_ENV);
  qelaxRead(reader, ivKernelVerbosityLvlKey(), ivKernelVerbosityLvl, QELAX_ENV);
  qelaxRead(reader, ivKernelModeKey(), ivKernelMode, QELAX_ENV);
  qelaxRead(reader, ivIsSparseKernelKey(), ivIsSparseKernel, QELAX_ENV);
  qelaxRead(reader, ivSparsityLevelKey(), ivSparsityLevel, QELAX_ENV);
  qelaxRead(reader, ivKernelHistogramLocationsKey(), ivKernelHistogramLocations, QELAX_ENV);
  qelaxRead(reader, ivKernelHistogramCountsKey(), ivKernelHistogramCounts, QELAX_ENV);
  qelaxRead(reader, ivSparsityThresholdKey(), ivSparsityThreshold, QELAX_ENV);
  qelaxRead(reader, ivIsSparseDataKey(), ivIsSparseData, QELAX_ENV);
  qelaxRead(reader, ivSparseDataPtrKey(), ivSparseDataPtr, QELAX_ENV);
  qelaxRead(reader, ivOutputFileNameKey(), ivOutputFileName, QELAX_ENV);
  qelaxRead(reader, ivFilterSimilaritiesKey(), ivFilterSimilarities, QELAX_ENV);
  qelaxRead(reader, ivNumberOfComputeIterationsKey(), ivNumberOfComputeIterations, QELAX_ENV);
  qelaxRead(reader, ivCurComputeIterationKey(), ivCurComputeIteration, QELAX_ENV);
  // At any later status the stream carries just the settings, the histogram, the threshold and the
  // iteration. A receiver then takes over the status and threshold but keeps its own samples,
  // kernel function and matrices, which is what lets each process go into the second pass with the
  // rows it read in the first.
  if (ivDataStatus == InitKernelObject) {
    qelaxRead(reader, ivSamplesNumKey(), ivSamplesNum, QELAX_ENV);
    qelaxRead(reader, ivAllSamplesNumKey(), ivAllSamplesNum, QELAX_ENV);
    qelaxRead(reader, ivFirstKernelColKey(), ivFirstKernelCol, QELAX_ENV);
    qelaxRead(reader, ivKernelFunctionPtrKey(), ivKernelFunctionPtr, QELAX_ENV);
    qelaxRead(reader, ivSamplesOrderKey(), ivSamplesOrder, QELAX_ENV);
    qelaxRead(reader, ivOtherSamplesOrderKey(), ivOtherSamplesOrder, QELAX_ENV);
    qelaxRead(reader, ivMyInputMatrixPtrKey(), ivMyInputMatrixPtr, QELAX_ENV);
    qelaxRead(reader, ivMyTargetMatrixPtrKey(), ivMyTargetMatrixPtr, QELAX_ENV);
    qelaxRead(reader, ivOtherTargetMatrixPtrKey(), ivOtherTargetMatrixPtr, QELAX_ENV);
    qelaxRead(reader, ivKernelMatrixPtrKey(), ivKernelMatrixPtr, QELAX_ENV);
    qelaxRead(reader, ivSamplesCounterKey(), ivSamplesCounter, QELAX_ENV);
  }
  traceKernelEvent(40, "QELAXKernelData::readPrimitive finished", false);
}

void QELAXKernelData::postReadPrimitive(QELAXObjReader&, QELAX_ENV_DECL) {
  // A status-0 object may have read another sample order and kernel; a
  // later status reads neither, and the index of the own lists stays.
  if (ivDataStatus == InitKernelObject) {
    dropOwnLists(QELAX_ENV);
  } else {
    dropOwnVectors(QELAX_ENV);
  }
  traceKernelEvent(40, "QELAXKernelData::postReadPrimitive finished", false);
}

// The counterpart of readPrimitive, with the same condition on the status. The sparse input rows,
// the sparse kernel and the ids of its rows are not written at any status: they stay with the
// process that built them.
void QELAXKernelData::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivDataStatusKey(), ivDataStatus, QELAX_ENV);
  qelaxWrite(writer, ivKernelVerbosityLvlKey(), ivKernelVerbosityLvl, QELAX_ENV);
  qelaxWrite(writer, ivKernelModeKey(), ivKernelMode, QELAX_ENV);
  qelaxWrite(writer, ivIsSparseKernelKey(), ivIsSparseKernel, QELAX_ENV);
  qelaxWrite(writer, ivSparsityLevelKey(), ivSparsityLevel, QELAX_ENV);
  qelaxWrite(writer, ivKernelHistogramLocationsKey(), ivKernelHistogramLocations, QELAX_ENV);
  qelaxWrite(writer, ivKernelHistogramCountsKey(), ivKernelHistogramCounts, QELAX_ENV);
  qelaxWrite(writer, ivSparsityThresholdKey(), ivSparsityThreshold, QELAX_ENV);
  qelaxWrite(writer, ivIsSparseDataKey(), ivIsSparseData, QELAX_ENV);
  qelaxWrite(writer, ivSparseDataPtrKey(), ivSparseDataPtr, QELAX_ENV);
  qelaxWrite(writer, ivOutputFileNameKey(), ivOutputFileName, QELAX_ENV);
  qelaxWrite(writer, ivFilterSimilaritiesKey(), ivFilterSimilarities, QELAX_ENV);
  qelaxWrite(writer, ivNumberOfComputeIterationsKey(), ivNumberOfComputeIterations, QELAX_ENV);
  qelaxWrite(writer, ivCurComputeIterationKey(), ivCurComputeIteration, QELAX_ENV);
  if (ivDataStatus == InitKernelObject) {
    qelaxWrite(writer, ivSamplesNumKey(), ivSamplesNum, QELAX_ENV);
    qelaxWrite(writer, ivAllSamplesNumKey(), ivAllSamplesNum, QELAX_ENV);
    qelaxWrite(writer, ivFirstKernelColKey(), ivFirstKernelCol, QELAX_ENV);
    qelaxWrite(writer, ivKernelFunctionPtrKey(), ivKernelFunctionPtr, QELAX_ENV);
    qelaxWrite(writer, ivSamplesOrderKey(), ivSamplesOrder, QELAX_ENV);
    qelaxWrite(writer, ivOtherSamplesOrderKey(), ivOtherSamplesOrder, QELAX_ENV);
    qelaxWrite(writer, ivMyInputMatrixPtrKey(), ivMyInputMatrixPtr, QELAX_ENV);
    qelaxWrite(writer, ivMyTargetMatrixPtrKey(), ivMyTargetMatrixPtr, QELAX_ENV);
    qelaxWrite(writer, ivOtherTargetMatrixPtrKey(), ivOtherTargetMatrixPtr, QELAX_ENV);
    qelaxWrite(writer, ivKernelMatrixPtrKey(), ivKernelMatrixPtr, QELAX_ENV);
    qelaxWrite(writer, ivSamplesCounterKey(), ivSamplesCounter, QELAX_ENV);
  }
  traceKernelEvent(40, "QELAXKernelData::writePrimitive finished", false);
}

void QELAXKernelData::dropOwnVectors(QELAX_ENV_DECL) {
  // The vectors and their flags go together, because a flag that outlived its vector would make
  // ownVector return an empty one as built. Swapping with an empty vector gives the memory back,
  // which clear() need not do.
  ivOwnVectors.reset(QELAX_ENV);
  std::vector<uint8_t>().swap(ivOwnVectorBuilt);
}

void QELAXKernelData::dropOwnLists(QELAX_ENV_DECL) {
  // The index in ivFriendSets is made from the own vectors and names them by position, so it
  // cannot outlive a change of the samples. The reverse does not hold: dropOwnVectors alone leaves
  // the index usable.
  dropOwnVectors(QELAX_ENV);
  ivFriendSets.clear();
}

// Gives up everything that belongs to the samples of a run, including the kernel values computed
// from them. The sample counts and ivColumnNum are left as they are; initializeKernelData and
// resetKernelData set them to 0 after the call.
void QELAXKernelData::dropSamples(QELAX_ENV_DECL) {
  ivSamplesOrder.reset(QELAX_ENV);
  ivOtherSamplesOrder.reset(QELAX_ENV);
  ivKernelColSampleNumber.reset(QELAX_ENV);
  SparseInputMatrix().swap(ivSparseInputMatrix);
  ivSparseKernelMatrix.clear();
  ivValuesComputed = 0;
  ivValuesKept = 0;
  std::map<uint64_t, int32_t>().swap(ivOtherSamplesMap);
  // It pointed into the input rows.
  ivLastInputRow = nullptr;
  ivLastInputRowUnsorted = false;
  dropOwnLists(QELAX_ENV);
}

void QELAXKernelData::reset(QELAX_ENV_DECL) {
  ivMyInputMatrixPtr.reset(QELAX_ENV);
  ivMyTargetMatrixPtr.reset(QELAX_ENV);
  ivOtherTargetMatrixPtr.reset(QELAX_ENV);
  ivKernelMatrixPtr.reset(QELAX_ENV);
  ivKernelFunctionPtr.reset(QELAX_ENV);
  ivSparseDataPtr.reset(QELAX_ENV);
  ivKernelHistogramLocations.reset(QELAX_ENV);
  ivKernelHistogramCounts.reset(QELAX_ENV);
  dropSamples(QELAX_ENV);
  ivWorkVector.reset(QELAX_ENV);
  ivNeighbours.reset(QELAX_ENV);
  QELAXSimpleAlgorithmAbstractData::reset(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Parameters and set-up
// ---------------------------------------------------------------------------

void QELAXKernelData::open(QELAXXMLTag* parameters, QELAX_ENV_DECL) {
  QELAXKernelDataParameters record;
  const QELAXSymbol name("KernelParams");
  if (parameters != nullptr && parameters->findTagByLongName(name, QELAX_ENV)) {
    QELAXKernelDataParameters::readParameters(record, parameters->getTagByLongName(name, QELAX_ENV),
                                              QELAX_ENV);
  } else {
    // Every key is absent: the reader stops at the kernel type.
    QELAXObjPtr<QELAXXMLTag> empty;
    QELAX_NEW_OBJECT(QELAXXMLTag, empty, QELAX_ENV);
    QELAXKernelDataParameters::readParameters(record, empty.get(), QELAX_ENV);
    empty.reset(QELAX_ENV);
  }
  createKernelFunction(*this, record, QELAX_ENV);
}

// Replaces each of the four matrices by a new one without rows or columns, so no holder is null
// afterwards. After reset they are null instead, and matrixOf creates one when it is needed.
void QELAXKernelData::renewMatrices(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXLabeledMatrix>* const matrices[] = {&ivMyInputMatrixPtr, &ivMyTargetMatrixPtr,
                                                       &ivOtherTargetMatrixPtr, &ivKernelMatrixPtr};
  for (QELAXObjPtr<QELAXLabeledMatrix>* m : matrices) {
    QELAXObjPtr<QELAXLabeledMatrix> fresh = createLabeledMatrix(QELAX_ENV);
    fresh->initialize(0, 0, 0.0, QELAX_ENV);
    m->transferFrom(fresh, QELAX_ENV);
  }
}

// Returns the object to the state before any sample, with a dense kernel and no threshold. It
// leaves ivDataStatus alone, and also the verbosity, the filter and the iteration numbers, which
// setKernelParameters writes right after the call.
void QELAXKernelData::initializeKernelData(int32_t kernelMode, QELAX_ENV_DECL) {
  renewMatrices(QELAX_ENV);
  ivKernelFunctionPtr.reset(QELAX_ENV);
  ivSparseDataPtr.reset(QELAX_ENV);
  ivKernelMode = kernelMode;
  ivKernelHistogramLocations.reset(QELAX_ENV);
  ivKernelHistogramCounts.reset(QELAX_ENV);
  dropSamples(QELAX_ENV);
  ivSamplesNum = 0;
  ivAllSamplesNum = 0;
  ivIsSparseKernel = 0;
  ivIsSparseData = 0;
  ivFirstKernelCol = 0;
  ivSamplesCounter = 0;
  ivSparsityLevel = 1.0;
  ivSparsityThreshold = 0.0;
  ivColumnNum = 0.0;
  ivOutputFileName = QELAXSymbol();
}

void QELAXKernelData::setKernelParameters(int32_t kernelMode,
                                          QELAXObjPtr<QELAXKernelFunction>& kernelFunction,
                                          int32_t isSparseData, int32_t isSparseKernel,
                                          double sparsityLevel, int32_t verbosity,
                                          const QELAXSymbol& outputFileName,
                                          int32_t filterSimilarities,
                                          int32_t numberOfComputeIterations, QELAX_ENV_DECL) {
  // Must come first: it frees the held kernel and sets the fields back to their defaults, so run
  // after the lines below it would undo them. For the same reason the kernelFunction passed in
  // must not be this object's own holder.
  initializeKernelData(kernelMode, QELAX_ENV);
  ivKernelFunctionPtr.transferFrom(kernelFunction, QELAX_ENV);
  ivIsSparseKernel = isSparseKernel;
  ivSparsityLevel = sparsityLevel;
  ivIsSparseData = isSparseData;
  ivOutputFileName = outputFileName;
  ivFilterSimilarities = filterSimilarities;
  ivNumberOfComputeIterations = numberOfComputeIterations;
  ivKernelVerbosityLvl = verbosity;
  ivCurComputeIteration = 1;
}

void QELAXKernelData::setHistogram(const QELAXArray<double>& locations,
                                   const QELAXArray<int32_t>& counts, QELAX_ENV_DECL) {
  // The two arrays describe the same bins and must be equally long; computeSparsityThreshold
  // asserts that before it uses them.
  ivKernelHistogramLocations.copyFrom(locations, QELAX_ENV);
  ivKernelHistogramCounts.copyFrom(counts, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Input errors
// ---------------------------------------------------------------------------

void QELAXKernelData::refuseInputWidth(int32_t numInputs) {
  // Sparse rows are (index, value) with the sample as line number; any
  // other layout would be read past its end or misread.
  qelaxRefuseInputWidth(
      "QELAXKernelData: sparse input needs exactly two explanatory columns (index, value)",
      numInputs);
}

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

namespace {

QELAXLabeledMatrix& matrixOf(QELAXObjPtr<QELAXLabeledMatrix>& matrix, QELAX_ENV_DECL) {
  // Lets the callers add rows without asking whether a matrix exists, as after reset there is
  // none.
  if (matrix.get() == nullptr) matrix = createLabeledMatrix(QELAX_ENV);
  return *matrix;
}

}  // namespace

bool QELAXKernelData::beginDataScan(int32_t numInputs, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // The width is tested once before any row is read, so a wrong layout stops the run at the start
  // of the scan. Dense rows may have any width.
  if (ivIsSparseData != 0 && numInputs != 2) refuseInputWidth(numInputs);
  traceKernelEvent(20, "Entering QELAXKernelData::beginDataScan", true);
  return ivDataStatus != ReadyForQuery;
}

bool QELAXKernelData::initIteration(QELAX_ENV_DECL) {
  traceKernelEvent(20, "Entering QELAXKernelData::initIteration", true);
  // Each pass gets a new assembler, so rows of a node that the last pass left incomplete cannot
  // run into the first node of this one.
  ivSparseDataPtr.reset(QELAX_ENV);
  ivSparseDataPtr = createSparseToDenseData(QELAX_ENV);
  ivSparseDataPtr->restart(0);
  // Only the vectors go, not ivFriendSets: the second pass uses the index and the counts that the
  // first one kept. The two counters below start again at 0, since finishIteration adds them up
  // over the job as the counts of a single pass.
  dropOwnVectors(QELAX_ENV);
  ivValuesComputed = 0;
  ivValuesKept = 0;
  return true;
}

// Keeps one (column, value) row of an own sample in ivSparseInputMatrix after checking the column.
// The dense vector is not built here but when ownVector is first asked for it, once all rows of
// the sample are in.
void QELAXKernelData::storeOwnRow(const QELAXArray<double>& row, uint64_t rowKey,
                                  QELAX_ENV_DECL) {
  const double column = row[1];
  const double value = row[2];
  // A column that is not a number or is infinite also fails here. Zero and negative columns pass
  // on purpose: they are stored with the row, and cellOf later gives them no cell in the vector.
  if (!(std::isfinite(column) && column < kTwoTo31)) {
    std::ostringstream what;
    what << "column index " << column << " is not a finite number below 2^31";
    qelaxRefuseRowData("QELAXKernelData", rowKey, what.str());
  }
  // The memory check runs only when a column is larger than all before it, so it costs nothing on
  // most rows. A column of 1000000 stands for 8000000 bytes per vector. The product cannot
  // overflow, because the column is already known to be below 2^31.
  if (column > ivColumnNum) {
    // Every sample vector gets this many cells.
    const int64_t bytes = int64_t(column) * int64_t(sizeof(double));
    const int64_t limit = getMemoryLimit(QELAX_ENV);
    if (bytes > limit) {
      qelaxRefuseRowData("QELAXKernelData", rowKey,
                         "column index " + std::to_string(int64_t(column)) + " needs " +
                             std::to_string(bytes) +
                             " bytes per sample vector, more than the memory limit of " +
                             std::to_string(limit) + " bytes");
    }
  }
  // Consecutive rows of one sample reuse the pointer and skip the search in the map. The test for
  // null is needed besides the key: ivLastInputSample starts at 0, which could be the key of a
  // real sample.
  if (ivLastInputRow == nullptr || ivLastInputSample != rowKey) {
    // Only the last row can be marked as unsorted, so it has to be put in order before another one
    // takes its place.
    settleInputRow();
    // The pointer stays good while other samples are added, because a std::map does not move its
    // entries. It ends with the map in dropSamples.
    ivLastInputRow = &ivSparseInputMatrix[rowKey];
    ivLastInputSample = rowKey;
  }
  QELAXKernelInputRow& cells = *ivLastInputRow;
  if (!cells.empty() && column < cells.back().first) {
    // Placed when the row is next read or left: an insertion per column
    // would cost the row's length each, and a sample's columns may come in
    // any order.
    cells.emplace_back(column, value);
    ivLastInputRowUnsorted = true;
  } else {
    storeCell(cells, column, value);
  }
  if (column > ivColumnNum) ivColumnNum = column;
}

// Has to run before the input rows are read: ownVector, getSampleVector, printStatus and
// finishIteration do so. It is const because the state dump needs it too, and it changes only the
// order and duplicates of stored cells. When the flag is set, ivLastInputRow points to a row,
// since dropSamples clears both together.
void QELAXKernelData::settleInputRow() const {
  if (!ivLastInputRowUnsorted) return;
  ivLastInputRowUnsorted = false;
  QELAXKernelInputRow& cells = *ivLastInputRow;
  // Of the values of one column the last stays.
  const std::pair<double, double>* end =
      qelaxSortCellsKeepingLast(cells.data(), cells.data() + cells.size());
  cells.resize(size_t(end - cells.data()));
}

// Gives own sample i, counted from 1, as a dense vector. Dense input returns the stored row;
// sparse input builds the vector on the first request and keeps it, so later calls cost only the
// checks. The reference is good until the cache is dropped, which no step within the computation
// of a pair does.
const QELAXArray<double>& QELAXKernelData::ownVector(int32_t i, QELAX_ENV_DECL) {
  if (ivIsSparseData == 0) {
    const QELAXLabeledMatrix& input = matrixOf(ivMyInputMatrixPtr, QELAX_ENV);
    QELAX_ASSERT_CAUSE(i >= 1 && i <= input.getRows().getSize(),
                       "QELAXKernelData: an own sample has no input row");
    return input.getRow(i);
  }
  QELAX_ASSERT_CAUSE(i >= 1 && i <= ivSamplesOrder.getSize(),
                     "QELAXKernelData: own sample position out of range");
  // Changes nothing while the cache has the right size. This matters to pairValue, which holds a
  // reference to one own vector while it asks for another.
  prepareOwnVectors(QELAX_ENV);
  QELAXArray<double>& vector = ivOwnVectors[i];
  if (ivOwnVectorBuilt[size_t(i - 1)] == 0) {
    settleInputRow();
    const SparseInputMatrix::const_iterator found = ivSparseInputMatrix.find(ivSamplesOrder[i]);
    // The length is the sample's own largest cell number, not ivColumnNum. A sample with the
    // columns 0, 1 and 3 gets three cells, of which the second stays 0. A sample without input
    // rows, or with only columns below 1, gets an empty vector.
    int32_t length = 0;
    if (found != ivSparseInputMatrix.end()) {
      for (const auto& cell : found->second) length = std::max(length, cellOf(cell.first));
    }
    vector.setSize(length, QELAX_ENV);
    fillArray(vector.begin(), 0.0, length);
    if (found != ivSparseInputMatrix.end()) scatterCells(found->second, vector);
    ivOwnVectorBuilt[size_t(i - 1)] = 1;
  }
  return vector;
}

void QELAXKernelData::prepareOwnVectors(QELAX_ENV_DECL) {
  if (ivIsSparseData == 0) return;
  const int32_t n = ivSamplesOrder.getSize();
  // Compares sizes only, so a change of the order that leaves the number of samples the same goes
  // unnoticed here. Whoever changes ivSamplesOrder in that way must drop the own lists, as copying
  // and transferring do.
  if (ivOwnVectors.getSize() != n || ivOwnVectorBuilt.size() != size_t(n)) {
    dropOwnVectors(QELAX_ENV);
    ivOwnVectors.setSize(n, QELAX_ENV);
    ivOwnVectorBuilt.assign(size_t(n), 0);
  }
}

const QELAXKernelFunctionFriends* QELAXKernelData::countingKernel() const {
  const QELAXKernelFunction* kernel = ivKernelFunctionPtr.get();
  // Exactly Friends: a class derived from it may compute its values
  // otherwise.
  if (kernel == nullptr ||
      !kernel->typeName().sameType(QELAXKernelFunctionFriends::classTypeName())) {
    return nullptr;
  }
  const QELAXKernelFunctionFriends* friends =
      static_cast<const QELAXKernelFunctionFriends*>(kernel);
  // Shared-id counts stand for the kernel's list form, in which a vector is a list of ids. Without
  // that form the caller gets null and goes through ComputeKernel.
  return friends->getIsIndicesData() != 0 ? friends : nullptr;
}

QELAXFriendSets* QELAXKernelData::friendSets(QELAX_ENV_DECL) {
  const QELAXKernelFunctionFriends* friends = countingKernel();
  if (friends == nullptr) return nullptr;
  // The index of pass 1 serves pass 2 as well: nothing changes the own
  // samples in between (what does drops the index).
  if (!ivFriendSets.isIndexed() || ivFriendSets.listCount() != ivSamplesOrder.getSize() ||
      !(ivFriendSets.emptyMarker() == friends->getEmptyMarker())) {
    // Settle the cache first: indexing reads every own vector.
    prepareOwnVectors(QELAX_ENV);
    ivFriendSets.index(ivSamplesOrder.getSize(), friends->getEmptyMarker(),
                       [&](int32_t i) -> const QELAXArray<double>& {
                         // The return type is spelled out because a lambda would otherwise return
                         // by value and copy every vector, twice per sample, as the index asks for
                         // each list two times.
                         return ownVector(i, QELAX_ENV);
                       });
  }
  return &ivFriendSets;
}

// Takes one complete sample of the second pass, gives it the next column number p, and computes
// its kernel value with the own samples: all of them, or only the neighbours that the kernel
// names. Values that reach the threshold go into the sparse kernel at the row of the own sample
// and column p.
void QELAXKernelData::addOtherSample(const QELAXArray<double>& r, const QELAXArray<double>& t,
                                     uint64_t k, QELAX_ENV_DECL) {
  const int32_t p = ivOtherSamplesOrder.getSize() + 1;
  ivOtherSamplesOrder.autoExtend(p, QELAX_ENV);
  // writeSparseKernel turns column p back into the sample's id through this entry, so the order is
  // extended for each sample, even one that gives no value.
  ivOtherSamplesOrder[p] = k;
  if (t.getSize() > 0) {
    // Row p holds the target of other sample p (rows of samples without
    // a target stay empty).
    QELAXLabeledMatrix& targets = matrixOf(ivOtherTargetMatrixPtr, QELAX_ENV);
    if (targets.getRows().getSize() == p - 1) {
      targets.addRow(t, QELAX_ENV);
    } else {
      // Samples without a target add no row, so the matrix can be behind. If samples 1 and 2 had
      // none and sample 3 has one, the matrix has 0 rows instead of 2; it is extended to 3 and the
      // target goes into row 3.
      targets.extendSize(p, targets.getColumnNum(), QELAX_ENV);
      targets.setRow(p, t, QELAX_ENV);
    }
  }
  if (ivIsSparseData != 0 && double(r.getSize()) > ivColumnNum) ivColumnNum = r.getSize();
  ivAllSamplesNum = p;

  QELAXKernelFunction* kernel = ivKernelFunctionPtr.get();
  QELAX_ASSERT_CAUSE(kernel != nullptr, "QELAXKernelData: no kernel function (not opened)");
  const int32_t n = ivSamplesOrder.getSize();
  // A process without own samples has no pair to compute, but the sample has already been recorded
  // above.
  if (n == 0) return;
  // With the Friends kernel, r's friends are marked once and each plain
  // own list costs about the shorter of the two lists. Pair (i, r) is
  // ComputeKernel(x_i, r): r's list is y.
  PairWalk walk = {kernel, countingKernel(), nullptr, false, false, 0, &r, k};
  // A count known from pass 1 (or -1).
  auto consider = [&](int32_t i, int64_t known) {
    // pairValue writes through its count argument, so it gets a copy of the known value.
    int64_t c11 = known;
    const double value = pairValue(walk, i, c11, QELAX_ENV);
    ++ivValuesComputed;
    // A value that is not a number never reaches the threshold.
    if (value >= ivSparsityThreshold) {
      ++ivValuesKept;
      // Rows are numbered on from the own samples of earlier iterations: with ivFirstKernelCol at
      // 100, own sample 3 is row 103. finishIteration appends the ids to ivKernelColSampleNumber
      // in the same order, which is how the row finds its id again.
      insertKernelValue(uint64_t(int64_t(i) + ivFirstKernelCol), uint64_t(p), value);
    }
  };
  auto markOther = [&]() {
    // Indexes the own lists if that has not been done and marks r. When r is not plain, markList
    // refuses it, counting stays false, and every pair of this sample goes through ComputeKernel.
    walk.sets = walk.friends != nullptr ? friendSets(QELAX_ENV) : nullptr;
    walk.counting = walk.sets != nullptr && walk.sets->markList(r);
  };
  if (ivFilterSimilarities == 0) {
    markOther();
    for (int32_t i = 1; i <= n; ++i) consider(i, -1);
    return;
  }
  // Any other answer than 2 means that ivNeighbours is not used. The test stands before the
  // marking, so a sample without candidates costs neither that nor the building of the index.
  if (kernel->getNeighbours(ivNeighbours, r, QELAX_ENV) != 2) return;
  markOther();
  const int32_t* candidates = ivNeighbours.begin();
  const int32_t size = ivNeighbours.getSize();
  // When r is an own sample with the same ids, pass 1 counted its pairs
  // with these very candidates, in this order.
  const int32_t* known = nullptr;
  if (walk.counting) {
    // Looks up whether sample k is also an own sample. Even then its list could differ from the
    // own one, so keptCounts compares the marked ids with those of the own list and answers null
    // when they are not the same.
    const int32_t own = walk.friends->findPosition(k);
    int32_t number = 0;
    if (own > 0 && own <= n) known = walk.sets->keptCounts(own, number);
    int32_t valid = 0;
    // The first pass kept one count for each candidate from 1 to n, so the numbers must agree
    // before counts are matched by place. With n = 8 the candidates 5, 0 and 9 make one valid
    // entry. If the numbers differ, nothing kept is used and each pair is counted anew.
    for (int32_t c = 0; c < size; ++c) valid += candidates[c] > 0 && candidates[c] <= n;
    if (number != valid) known = nullptr;
  }
  int32_t valid = 0;
  for (int32_t c = 0; c < size; ++c) {
    const int32_t e = candidates[c];
    if (e <= 0 || e > n) continue;
    if (known != nullptr) {
      // The index moves on only for candidates that passed the range test, as the first pass did
      // when it kept them. An entry of -1 is a pair that could not be counted then; consider
      // passes it on and pairValue works the pair out itself.
      consider(e, known[valid++]);
    } else {
      if (walk.counting) walk.sets->lookAhead(candidates, size, c);
      consider(e, -1);
    }
  }
}

// Computes the value of one pair in one of two ways: from the number of shared ids when the walk's
// list is marked and the own list is plain, else through ComputeKernel. On entry c11 is a known
// count or -1; on return it is the count used, or -1 when the kernel function did the work.
double QELAXKernelData::pairValue(const PairWalk& walk, int32_t own, int64_t& c11,
                                  QELAX_ENV_DECL) {
  if (walk.counting) {
    int64_t ownCells = 0;
    if (c11 >= 0) {
      // A count known from the first pass spares the intersection, and only the length of the own
      // list is still needed. Such a count exists only if the own list was plain, which cellCount
      // requires.
      ownCells = walk.sets->cellCount(own);
    } else if (!walk.sets->shared(own, c11, ownCells)) {
      c11 = -1;
    }
    if (c11 >= 0) {
      // The merge's counts: c10 is x's cells less the shared ones, c01 y's.
      const int64_t listCells = walk.sets->markedCount();
      // The roles decide which count is c10 and which c01. Let the own list have 5 ids, the marked
      // one 3, and let 2 be shared. With the own list as x the call gets (2, 3, 1); with the
      // marked list as x it gets (2, 1, 3).
      const int64_t xCells = walk.listIsX ? listCells : ownCells;
      const int64_t yCells = walk.listIsX ? ownCells : listCells;
      return walk.friends->listFormValue(c11, xCells - c11, yCells - c11);
    }
  }
  // Reached when one of the lists is not plain or the kernel cannot be counted. The -1 tells the
  // first pass to keep this pair as not counted, so that the second pass does not take an old
  // number for it.
  c11 = -1;
  const QELAXArray<double>& ownList = ownVector(own, QELAX_ENV);
  const QELAXArray<double>& list =
      walk.listOwn > 0 ? ownVector(walk.listOwn, QELAX_ENV) : *walk.list;
  const uint64_t listId = walk.listOwn > 0 ? ivSamplesOrder[walk.listOwn] : walk.listId;
  // The ids travel with their vectors, so both change places together. The first pass over
  // neighbours has the walk's list as x; the other walks have it as y.
  return walk.listIsX ? walk.kernel->ComputeKernel(list, ownList, listId, ivSamplesOrder[own])
                      : walk.kernel->ComputeKernel(ownList, list, ivSamplesOrder[own], listId);
}

// Receives every row of every pass and acts by status. In the first pass a sparse row goes
// straight to the stored own samples. In later ones the rows of a node are first gathered into a
// whole vector, and only the row that completes it leads to work.
void QELAXKernelData::update(const QELAXArray<double>& dataVec,
                             const QELAXArray<double>& targetVec, uint64_t rowKey,
                             QELAX_ENV_DECL) {
  // Keeps the cost of tracing off the normal path. The second condition lets traceSampleEvent be
  // called while the trace is on, so that it can print its end marker.
  if (ivKernelVerbosityLvl > 30 || ivKernelSampleTraceOn != 0) {
    if (traceSampleEvent(30)) {
      qelaxTraceRow("QELAXKernelData::update, ivDataStatus", ivDataStatus, dataVec, targetVec,
                    rowKey);
    }
  }
  const bool sparse = ivIsSparseData != 0;
  if (sparse && dataVec.getSize() != 2) refuseInputWidth(dataVec.getSize());
  const QELAXArray<double>* r = &dataVec;
  uint64_t k = rowKey;
  if (sparse && ivDataStatus != InitKernelObject && ivDataStatus != InputMySamples) {
    if (ivSparseDataPtr.get() == nullptr) {
      ivSparseDataPtr = createSparseToDenseData(QELAX_ENV);
      ivSparseDataPtr->restart(0);
    }
    ivSparseDataPtr->update(dataVec, targetVec, rowKey, QELAX_ENV);
    if (!ivSparseDataPtr->isFinished()) return;
    double target = 0.0;
    // From here on the row stands for the whole node: k becomes the key of the finished node and r
    // its vector. ivWorkVector is used again for the next node, so nothing may hold on to it
    // beyond this call.
    k = ivSparseDataPtr->getRow(ivWorkVector, target, QELAX_ENV);
    r = &ivWorkVector;
  }
  switch (ivDataStatus) {
    case InitKernelObject:
      // The first row moves the status on. A process that gets no row stays at InitKernelObject,
      // and merge and endDataScan rely on that to tell whether there were rows at all.
      ivDataStatus = InputMySamples;
      [[fallthrough]];
    case InputMySamples: {
      // Every own row changes the own lists.
      if (ivFriendSets.isIndexed()) dropOwnLists(QELAX_ENV);
      // Consecutive rows of one sample make one sample on sparse input; on
      // dense input every row is a sample.
      const int32_t last = ivSamplesOrder.getSize();
      // Only the last sample is compared, so all rows of a node must come together. The keys 4, 4,
      // 9 give the samples 4 and 9, but 4, 9, 4 would give three positions.
      if (!(sparse && ivSamplesNum != 0 && last > 0 && ivSamplesOrder[last] == k)) {
        ivSamplesOrder.autoExtend(last + 1, QELAX_ENV);
        ivSamplesOrder[last + 1] = k;
        ivSamplesNum = ivSamplesOrder.getSize();
        if (ivOwnVectors.getSize() != 0) dropOwnVectors(QELAX_ENV);
      }
      if (targetVec.getSize() > 0) {
        matrixOf(ivMyTargetMatrixPtr, QELAX_ENV).addRow(targetVec, QELAX_ENV);
      }
      if (!sparse) {
        matrixOf(ivMyInputMatrixPtr, QELAX_ENV).addRow(*r, QELAX_ENV);
      } else {
        storeOwnRow(*r, k, QELAX_ENV);
      }
      break;
    }
    case InputOtherSamples:
      addOtherSample(*r, targetVec, k, QELAX_ENV);
      break;
    case ReadyForQuery:
      // Replaces the stored input row of a known sample; rows of unknown samples are ignored, and
      // only the first match is used. Samples are still listed here only in BufferMode, since
      // finishIteration empties the order at the end of the second pass. On sparse input the
      // matrix has no rows, so no input row is replaced.
      for (int32_t i = 1; i <= ivSamplesOrder.getSize(); ++i) {
        if (ivSamplesOrder[i] != k) continue;
        QELAXLabeledMatrix& input = matrixOf(ivMyInputMatrixPtr, QELAX_ENV);
        if (i <= input.getRows().getSize()) {
          input.setRow(i, *r, QELAX_ENV);
          // Dense input: the row is own vector i.
          if (ivFriendSets.isIndexed()) dropOwnLists(QELAX_ENV);
        }
        if (targetVec.getSize() > 0) {
          QELAXLabeledMatrix& targets = matrixOf(ivOtherTargetMatrixPtr, QELAX_ENV);
          if (i <= targets.getRows().getSize()) targets.setRow(i, targetVec, QELAX_ENV);
        }
        break;
      }
      break;
    default:
      break;
  }
}

bool QELAXKernelData::finishIteration(QELAX_ENV_DECL) {
  settleInputRow();
  traceKernelEvent(20, "Entering QELAXKernelData::finishIteration", true);
  if (ivDataStatus == InputMySamples && ivKernelFunctionPtr.get() != nullptr) {
    // Must precede the histogram below, because building it asks the kernel for neighbours, and
    // those are given as positions in this very order.
    ivKernelFunctionPtr->buildIndexMap(ivSamplesOrder, QELAX_ENV);
  }
  if (ivDataStatus == InputOtherSamples) {
    // Every process adds its counts of pass 2, so that the master's
    // endDataScan sees the job's.
    int64_t counts[2] = {ivValuesKept, ivValuesComputed};
    // Stands before the returns further down, so no process in the second pass can leave without
    // taking part; the others would wait for it.
    qelaxSumOverJob(counts, 2);
    ivValuesKept = counts[0];
    ivValuesComputed = counts[1];
    // The own samples become the kernel's rows.
    ivFirstKernelCol += ivSamplesOrder.getSize();
    // Appending in sample order makes own sample i the entry at the old ivFirstKernelCol plus i,
    // the row number that addOtherSample used. writeSparseKernel below depends on this having been
    // done. The own samples are then dropped, as the stored kernel refers to their ids through
    // this array only.
    ivKernelColSampleNumber.copyAppend(ivSamplesOrder, QELAX_ENV);
    ivSamplesNum = 0;
    ivSamplesOrder.reset(QELAX_ENV);
    dropOwnLists(QELAX_ENV);
  }
  if (ivIsSparseKernel != 1) return true;
  if (ivDataStatus == InputMySamples) {
    buildSelfKernelValuesHistogram(QELAX_ENV);
  } else if (ivOutputFileName.text.length() > 0) {
    // Each process writes the rows of its own samples. Without an output name the kernel stays in
    // memory.
    writeSparseKernel(QELAX_ENV);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Histogram and threshold
// ---------------------------------------------------------------------------

double QELAXKernelData::randomStrideFactor(int32_t n) {
  // The factor grows with the square of n, as the number of pairs does, so the number of sampled
  // pairs stays about the same: n = 140 has 19600 pairs and a factor of 4, n = 700 has 490000
  // pairs and a factor of 100. Both come to roughly 5000 steps.
  if (n <= 70) return 1.0;
  const double r = double(n) / 70.0;
  return r * r;
}

// Computes kernel values among the own samples and condenses them into at most a histogram's worth
// of bins, which merge joins across the processes and computeSparsityThreshold reads on the
// master. The pairs are those with neighbours when FilterSimilarities is set, otherwise a random
// sample, matching the choice that addOtherSample makes in the second pass.
void QELAXKernelData::buildSelfKernelValuesHistogram(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXOnlineHistogramData> histogram = createOnlineHistogramData(QELAX_ENV);
  histogram->setNumberOfBins(cvHistogramBins);
  const int32_t n = ivSamplesOrder.getSize();
  const bool sparse = ivIsSparseData != 0;
  QELAXKernelFunction* kernel = ivKernelFunctionPtr.get();
  if (n > 0) {
    QELAX_ASSERT_CAUSE(kernel != nullptr, "QELAXKernelData: no kernel function (not opened)");
  }
  // With the Friends kernel the values of two plain lists come from their
  // shared-friend count; the others (and other kernels) from ComputeKernel.
  const QELAXKernelFunctionFriends* friends = countingKernel();
  QELAXFriendSets* sets = friends != nullptr && n > 0 ? friendSets(QELAX_ENV) : nullptr;
  if (ivFilterSimilarities != 0) {
    // Neighbour sampling. A process whose own samples give no value
    // contributes an empty histogram; only an empty merged histogram on
    // the master is an error.
    int64_t count = 0;
    if (sets != nullptr) sets->forgetCounts();
    PairWalk walk = {kernel, friends, sets, false, true, 0, nullptr, 0};
    for (int32_t j = 1; j <= n; ++j) {
      const QELAXArray<double>& xj = ownVector(j, QELAX_ENV);
      // A sample without any cell has no friends to look for. No counts are started for it, so
      // keptCounts answers null for it in the second pass.
      if (sparse && xj.getSize() == 0) continue;
      if (kernel->getNeighbours(ivNeighbours, xj, QELAX_ENV) != 2) continue;
      // j's list is x, each candidate's y.
      walk.listOwn = j;
      walk.counting = sets != nullptr && sets->isPlain(j);
      if (walk.counting) {
        sets->markOwn(j);
        // Pass 2 meets j's list again and takes these counts.
        sets->keepCountsOf(j);
      }
      const int32_t* candidates = ivNeighbours.begin();
      const int32_t size = ivNeighbours.getSize();
      for (int32_t c = 0; c < size; ++c) {
        if (walk.counting) sets->lookAhead(candidates, size, c);
        const int32_t e = candidates[c];
        // The same range test as in addOtherSample, and it has to stay the same: both passes must
        // agree on which candidates own a kept count.
        if (e <= 0 || e > n) continue;
        ++count;
        int64_t c11 = -1;
        const double value = pairValue(walk, e, c11, QELAX_ENV);
        // Called for each candidate within range, also when the pair was not counted and c11 is
        // -1. Leaving those out would shift all later counts of this sample by one place.
        if (walk.counting) sets->keepCount(c11);
        histogram->addSample(value, QELAX_ENV);
      }
    }
    if (count > 0) {
      reportLog(1, "Added " + std::to_string(count) + " samples to the histogram\n");
    }
  } else {
    // Random pair sampling: row-major positions over n x n, strides of
    // trunc(u * 2f) with u uniform in [0, 1) from the C library's rand()
    // (whatever its range), so about 2n^2 values for n up to 70 and 4,900
    // to 9,800 above.
    const double f = randomStrideFactor(n);
    // 64 bits are needed: 100000 samples make 10000000000 pairs, more than 32 bits hold.
    const uint64_t total = uint64_t(n) * uint64_t(n);
    // Adding 1 to RAND_MAX as a double avoids an int overflow where it is the largest int, and
    // keeps the product with rand() below 1.
    const double scale = 1.0 / (double(RAND_MAX) + 1.0);
    uint64_t s = 0;
    // Pair (i, j) is ComputeKernel(x_i, x_j): j's list is y, marked once
    // for the run of pairs that share it (j moves slowest).
    PairWalk walk = {kernel, friends, sets, false, false, 0, nullptr, 0};
    while (s < total) {
      // Turns the position into a pair, with i moving fastest. For n = 100 position 250 gives i =
      // 51 and j = 3.
      const int32_t i = int32_t(s % uint64_t(n)) + 1;
      const int32_t j = int32_t(s / uint64_t(n)) + 1;
      // listOwn starts at 0, which is no sample, so the first pair always sets the walk up. After
      // that the list is marked again only when j changes.
      if (walk.listOwn != j) {
        walk.listOwn = j;
        walk.counting = sets != nullptr && sets->isPlain(j);
        if (walk.counting) sets->markOwn(j);
      }
      int64_t c11 = -1;
      histogram->addSample(pairValue(walk, i, c11, QELAX_ENV), QELAX_ENV);
      // The step can be 0, in which case the same pair is added once more. With a factor of 1 it
      // is 0 or 1; with 100 it lies between 0 and 199.
      s += uint64_t(double(std::rand()) * scale * 2.0 * f);
    }
  }
  histogram->getBins(ivKernelHistogramLocations, ivKernelHistogramCounts, QELAX_ENV);
  // The vectors have done their work in the histogram and may be large. The friend index stays,
  // with the kept counts, for the second pass.
  dropOwnVectors(QELAX_ENV);
  histogram.reset(QELAX_ENV);
}

// Finds the value below which about the share sparsityLevel of all counted values lies. Take the
// locations 1, 2, 4 with the counts 50, 30, 20 and the level 0.9: the total is 100 and d is 90.
// The counts add up to 80 at the second bin and 100 at the third, so the threshold is (30 * 2 + 20
// * 4) / 50 = 2.8.
double QELAXKernelData::sparsityThreshold(const QELAXArray<double>& locations,
                                          const QELAXArray<int32_t>& counts,
                                          double sparsityLevel) {
  const int32_t m = locations.getSize();
  QELAX_ASSERT_CAUSE(m >= 1 && counts.getSize() == m,
                     "QELAXKernelData: the threshold needs a histogram of at least one bin");
  // 64-bit sums: the merged counts of all processes can pass 2^31.
  int64_t total = 0;
  for (int32_t k = 1; k <= m; ++k) total += counts[k];
  const int64_t d = static_cast<int64_t>(double(total) * sparsityLevel);
  const int64_t c = counts[1];
  double threshold = locations[1];
  // This case comes first because the formula of the next one reads the second location.
  if (m < 2) {
    std::cout << "A single kernel value was found" << std::endl;
    // Set slightly below the only location, so that the value it stands for passes the test of
    // being at or above the threshold: 2.5 gives 2.49999.
    threshold = locations[1] - 0.00001;
  } else if (d < c) {
    // The target lies inside the first bin, which has no left neighbour to average with, so the
    // threshold moves around its location in proportion. With the counts and locations above and
    // the level 0.1, d is 10 and the result is (10 / 50 - 0.5) * 1.5 + 1 = 0.55. At half the bin
    // it is the location itself. The division is defined, because c is greater than d, which is
    // not negative.
    threshold =
        (double(d) / double(c) - 0.5) * ((locations[1] + locations[2]) * 0.5) + locations[1];
    std::cout << "First bin is full enough for threshold" << std::endl;
  } else {
    int64_t accumulated = c;
    for (int32_t k = 2; k <= m; ++k) {
      accumulated += counts[k];
      if (accumulated >= d) {
        // The mean of the bin that reaches the target and the one before it, weighted by their
        // counts, so it falls between the two locations. The sum in the divisor is formed in 64
        // bits, as two merged counts can pass the int range.
        threshold = (double(counts[k - 1]) * locations[k - 1] + double(counts[k]) * locations[k]) /
                    double(int64_t(counts[k - 1]) + counts[k]);
        break;
      }
    }
  }
  std::cout << "cutoff threshold=" << threshold << std::endl;
  return threshold;
}

// Called by endDataScan on the merged histogram. A single process may well contribute no value, so
// an empty histogram is an error only here, once all of them have been joined.
void QELAXKernelData::computeSparsityThreshold(QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(ivKernelHistogramLocations.getSize() == ivKernelHistogramCounts.getSize(),
                     "Histogram location and count arrays differ in length");
  if (ivKernelHistogramLocations.getSize() == 0) {
    // The status tells whether there were rows anywhere: merge moves it on as soon as one process
    // had some, so InitKernelObject at this point means that none did.
    reportError(cvNoHistogramSamplesCode,
                noHistogramSamplesText(ivDataStatus != InitKernelObject, qelaxProcessCount()),
                QELAX_ENV, true);
  }
  ivSparsityThreshold =
      sparsityThreshold(ivKernelHistogramLocations, ivKernelHistogramCounts, ivSparsityLevel);
}

// ---------------------------------------------------------------------------
// Passes, merging, report
// ---------------------------------------------------------------------------

void QELAXKernelData::warnOfTiedValues() const {
  const int64_t kept = ivValuesKept;
  const int64_t computed = ivValuesComputed;
  const double share = 1.0 - ivSparsityLevel;
  // Some excess is normal, since the threshold comes from binned values, so the warning waits for
  // twice the intended share. At level 0.9 and 1000 computed values, 150 kept ones pass quietly
  // and 250 give the warning. The test for no computed value also protects the division in the
  // message.
  if (computed <= 0 || !(double(kept) > 2.0 * share * double(computed))) return;
  reportWarning(cvTiedValuesWarningCode,
                "QELAXKernelData: " + std::to_string(kept) + " of " + std::to_string(computed) +
                    " kernel values were kept (" +
                    qelaxNumberText(100.0 * double(kept) / double(computed)) +
                    " %), more than twice the " + qelaxNumberText(100.0 * share) +
                    " % that SparsityLevel " + qelaxNumberText(ivSparsityLevel) +
                    " keeps: every value at or above the threshold is kept, values that tie "
                    "with it included");
}

// Moves the object from one pass to the next and returns true once no pass is left. The usual
// course is the first pass, the threshold, the second pass, and then ReadyForQuery. Merging has to
// be finished before the call, because the threshold is computed from the histogram as it stands.
bool QELAXKernelData::endDataScan(QELAX_ENV_DECL) {
  traceKernelEvent(2, "Entering QELAXKernelData::endDataScan", true);
  switch (ivDataStatus) {
    case InitKernelObject:
      // No process had rows in pass 1 (a master without rows has taken
      // over the status of any worker that had some): the pass ends as
      // status 1 would.
    case InputMySamples:
      if (ivIsSparseKernel == 1 && ivNumberOfComputeIterations == 1) {
        computeSparsityThreshold(QELAX_ENV);
      }
      // In BufferMode the stored samples are the result, so there is no second pass.
      ivDataStatus = ivKernelMode == BufferMode ? ReadyForQuery : InputOtherSamples;
      break;
    case InputOtherSamples:
      if (ivIsSparseKernel == 1) warnOfTiedValues();
      ivDataStatus = ReadyForQuery;
      break;
    case ReadyForQuery:
      break;
    default: {
      std::cout << "Current status is " << ivDataStatus << std::endl;
      reportError(cvInvalidStateCode, std::to_string(ivDataStatus),
                  std::string("Invalid state for QELAXKernelData::ivDataStatus"), QELAX_ENV, true);
      break;
    }
  }
  return ivDataStatus == ReadyForQuery;
}

// Joins the results of the first pass from another process into this one. Only histograms are
// combined; the other's samples stay where they are. Nothing is joined for the second pass: its
// counts are summed in finishIteration, and the kernel rows remain with the process that computed
// them.
void QELAXKernelData::merge(QELAXSimpleAlgorithmAbstractData* otherData, QELAX_ENV_DECL) {
  if (otherData == nullptr) return;
  // Merging the object with itself would count its own histogram twice.
  if (otherData == this && ivIsSparseKernel == 1) return;
  QELAX_ASSERT_CAUSE(otherData->isKindOf(QELAXKernelData::classTypeName()),
                     "Kernel data can only merge kernel data");
  const QELAXKernelData& other = static_cast<const QELAXKernelData&>(*otherData);
  if (&other != this && ivIsSparseKernel == 1 &&
      (ivDataStatus == InitKernelObject || ivDataStatus == InputMySamples)) {
    // Pass 1: both histograms count, whichever side had rows.
    QELAXObjPtr<QELAXOnlineHistogramData> histogram = createOnlineHistogramData(QELAX_ENV);
    histogram->setNumberOfBins(cvHistogramBins);
    histogram->mergeBins(ivKernelHistogramLocations, ivKernelHistogramCounts,
                         other.ivKernelHistogramLocations, other.ivKernelHistogramCounts,
                         QELAX_ENV);
    histogram.reset(QELAX_ENV);
    // Takes over that rows were seen, even when this object had none. endDataScan needs it to
    // choose the right message if the histogram is empty.
    if (ivDataStatus == InitKernelObject && other.ivDataStatus == InputMySamples) {
      ivDataStatus = InputMySamples;
    }
  }
  traceKernelEvent(40, "QELAXKernelData::merge finished", false);
}

std::ostream& QELAXKernelData::print(std::ostream& out) const { return out; }

void QELAXKernelData::writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) {
  if (parent == nullptr) return;
  // Whatever the element held before is removed, also when there is no kernel function to write
  // afterwards.
  parent->clear(QELAX_ENV);
  if (ivKernelFunctionPtr.get() != nullptr) ivKernelFunctionPtr->writeParameters(parent, QELAX_ENV);
}

// The first two statuses answer alike because they belong to the same pass: the status changes
// with the first row, and a process without rows must not ask for another kind of scan.
int32_t QELAXKernelData::getScanType() const {
  const bool sparse = ivIsSparseData != 0;
  switch (ivDataStatus) {
    case InitKernelObject:
    case InputMySamples:
      return sparse ? 5 : 0;
    case InputOtherSamples:
      return sparse ? 6 : 2;
    case ReadyForQuery:
      return 3;
    default:
      QELAX_NOT_IMPLEMENTED();
  }
}

// ---------------------------------------------------------------------------
// The sparse kernel
// ---------------------------------------------------------------------------

void QELAXKernelData::insertKernelValue(uint64_t row, uint64_t column, double value) {
  ivSparseKernelMatrix.insert(row, column, value);
}

double QELAXKernelData::getSparseKernelValue(uint64_t row, uint64_t column) const {
  return ivSparseKernelMatrix.value(row, column);
}

// Gives a sample as a vector of ivColumnNum cells, the same length for every sample, unlike
// ownVector, which stops at the sample's last cell. A sample that is not stored gives a vector of
// zeros.
void QELAXKernelData::getSampleVector(uint64_t sampleId, QELAXArray<double>& out,
                                      QELAX_ENV_DECL) {
  const int32_t n = cellCount(ivColumnNum);
  // An array that already has the right length is used again; its old contents are overwritten by
  // the fill below.
  if (out.getSize() != n && n >= 0) out.setSize(n, QELAX_ENV);
  fillArray(out.begin(), 0.0, out.getSize());
  settleInputRow();
  const SparseInputMatrix::const_iterator found = ivSparseInputMatrix.find(sampleId);
  if (found != ivSparseInputMatrix.end()) scatterCells(found->second, out);
}

// Writes one row per kept value: the id of the own sample, the id of the other sample, and the
// value. The slice knows only positions, so they are translated back through the two order arrays,
// and a position outside them stops the run instead of reading past their end.
void QELAXKernelData::writeSparseKernel(QELAX_ENV_DECL) {
  std::cout << "Sparse kernel size: " << uint64_t(ivSparseKernelMatrix.rowCount()) << std::endl;
  QELAXObjPtr<QELAXMultifileOutput> output = createMultifileOutput(QELAX_ENV);
  output->setRunFiles(ivRunFiles);
  output->openWorkerFile(ivOutputFileName.text.c_str(), QELAX_ENV);
  QELAXArray<uint64_t> ids(2, QELAX_ENV);
  QELAXArray<double> value(1, QELAX_ENV);
  const int32_t rows = ivKernelColSampleNumber.getSize();
  const int32_t columns = ivOtherSamplesOrder.getSize();
  for (const QELAXKernelSlice::Row row : ivSparseKernelMatrix) {
    QELAX_ASSERT_CAUSE(row.position >= 1 && row.position <= uint64_t(rows),
                       "QELAXKernelData: a kernel row has no sample");
    ids[1] = ivKernelColSampleNumber[int32_t(row.position)];
    for (const QELAXKernelSlice::Cell& cell : row) {
      QELAX_ASSERT_CAUSE(cell.first >= 1 && cell.first <= uint64_t(columns),
                         "QELAXKernelData: a kernel column has no sample");
      ids[2] = ivOtherSamplesOrder[int32_t(cell.first)];
      value[1] = cell.second;
      output->writeIdValueRow(ids, value, QELAX_ENV);
    }
  }
  output->closeFile(QELAX_ENV);
  output.reset(QELAX_ENV);
  ids.reset(QELAX_ENV);
  value.reset(QELAX_ENV);
}

// Clears the samples and their results but keeps the kernel function, the histogram and the
// sparsity level. The status becomes InputMySamples, not InitKernelObject, so the object counts as
// having seen rows. With the output name gone, finishIteration writes no kernel file.
void QELAXKernelData::resetKernelData(QELAX_ENV_DECL) {
  renewMatrices(QELAX_ENV);
  dropSamples(QELAX_ENV);
  ivSamplesNum = 0;
  ivAllSamplesNum = 0;
  ivSparsityThreshold = 0.0;
  ivColumnNum = 0.0;
  ivFirstKernelCol = 0;
  ivOutputFileName = QELAXSymbol();
  ivFilterSimilarities = 0;
  ivDataStatus = InputMySamples;
}

// ---------------------------------------------------------------------------
// Tracing
// ---------------------------------------------------------------------------

void QELAXKernelData::traceKernelEvent(int32_t level, const char* message,
                                       bool withStatus) const {
  // Prints at a verbosity equal to the level or above, whereas traceSampleEvent needs one strictly
  // above its level. At the default verbosity of 1 the events of this class, from level 2 upward,
  // stay silent.
  if (ivKernelVerbosityLvl < level) return;
  const int32_t rank = qelaxProcessRank();
  std::cout << "<<<<<< Worker " << rank << " [TraceKernelEventStarts]" << std::endl;
  if (message != nullptr) std::cout << "-- " << message << std::endl;
  if (withStatus) printStatus();
  std::cout << ">>>>>> Worker " << rank << " [TraceKernelEventEnds]" << std::endl;
}

// Decides for each row whether it is traced and prints a marker only when the answer changes. The
// counter moves only below verbosity 100, where the sampling needs it.
bool QELAXKernelData::traceSampleEvent(int32_t level) {
  bool on = false;
  if (ivKernelVerbosityLvl == 100) {
    on = true;
  } else if (level < ivKernelVerbosityLvl) {
    ++ivSampleTraceKernelEventsCounter;
    // Traces rows 1 to 9, then none until row 1000000, where five follow, up to 1000004, and so on
    // for each further million. Row 10 thus prints the end marker.
    on = ivSampleTraceKernelEventsCounter < 10 || ivSampleTraceKernelEventsCounter % 1000000 < 5;
  }
  if (on && ivKernelSampleTraceOn == 0) {
    std::cout << ">>>>>> Worker " << qelaxProcessRank() << "[SampleTraceKernelEventStarts]" << std::endl;
    ivKernelSampleTraceOn = 1;
  } else if (!on && ivKernelSampleTraceOn != 0) {
    std::cout << ">>>>>> Worker " << qelaxProcessRank() << "[SampleTraceKernelEventEnds]" << std::endl;
    ivKernelSampleTraceOn = 0;
  }
  return on;
}

void QELAXKernelData::printStatus() const {
  // The dump reads the input rows, so the last one has to be in order first; traces can come in
  // the middle of a pass.
  settleInputRow();
  std::ostream& out = std::cout;
  const int32_t rank = qelaxProcessRank();
  out << " <- Worker " << rank << " [KernelDataObjectStarts]" << std::endl;
  out << "The following should be const during runtime: " << std::endl;
  out << " <- ivIsSparseData = " << ivIsSparseData << std::endl;
  out << " <- ivIsSparseKernel = " << ivIsSparseKernel << std::endl;
  out << " <- ivFilterSimilarities = " << ivFilterSimilarities << std::endl;
  out << " <- ivNumberOfComputeIterations = " << ivNumberOfComputeIterations << std::endl;
  out << " <- ivSparsityLevel = " << ivSparsityLevel << std::endl;
  out << " <- ivKernelMode = " << ivKernelMode << ": " << modeName(ivKernelMode) << std::endl;
  out << "The following should change during runtime: " << std::endl;
  out << " <- ivAllSamplesNum = " << ivAllSamplesNum << std::endl;
  out << " <- ivColumnNum = " << ivColumnNum << std::endl;
  out << " <- ivCurComputeIteration = " << ivCurComputeIteration << std::endl;
  out << " <- ivDataStatus = " << ivDataStatus << ": " << statusName(ivDataStatus) << std::endl;
  out << " <- ivFirstKernelCol = " << ivFirstKernelCol << std::endl;
  out << " <- ivSamplesCounter = " << ivSamplesCounter << std::endl;
  out << " <- ivSamplesNum = " << ivSamplesNum << std::endl;
  out << " <- ivSparsityThreshold = " << ivSparsityThreshold << std::endl;
  out << (ivKernelFunctionPtr.get() != nullptr ? "ivKernelFunctionPtr != NULL "
                                               : "ivKernelFunctionPtr == NULL ")
      << std::endl;
  out << (ivSparseDataPtr.get() != nullptr ? "ivSparseDataPtr != NULL "
                                           : "ivSparseDataPtr == NULL ")
      << std::endl;
  dumpArray(out, "ivSamplesOrder", ivSamplesOrder);
  dumpArray(out, "ivOtherSamplesOrder", ivOtherSamplesOrder);
  dumpArray(out, "ivKernelHistogramLocations", ivKernelHistogramLocations);
  dumpArray(out, "ivKernelHistogramCounts", ivKernelHistogramCounts);
  dumpArray(out, "ivKernelColSampleNumber", ivKernelColSampleNumber);
  dumpNestedMap(out, "ivSparseInputMatrix", ivSparseInputMatrix);
  dumpNestedMap(out, "ivSparseKernelMatrix", ivSparseKernelMatrix);
  out << " <- ivOtherSamplesMap contains " << ivOtherSamplesMap.size() << std::endl;
  int32_t shown = 0;
  for (const auto& entry : ivOtherSamplesMap) {
    if (shown++ == 3) break;
    out << "  <- ivOtherSamplesMap[" << entry.first << "] : " << entry.second << std::endl;
  }
  out << " <- Worker " << rank << " [KernelDataObjectEnds]" << std::endl;
}
