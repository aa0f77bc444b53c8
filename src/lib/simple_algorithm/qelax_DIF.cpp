// The diffusion analysis: parameters and seed file, row protocol, passes,
// merging, the diffusion step and the outputs of QELAXDIFData.
#include "qelax_DIF.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qelax_algorithm_support.h"
#include "qelax_datascan.h"
#include "qelax_entry.h"
#include "qelax_error.h"
#include "qelax_inputrow.h"
#include "qelax_objrw.h"
#include "qelax_numconv.h"
#include "qelax_report.h"
#include "qelax_runfiles.h"
#include "qelax_safefile.h"
#include "qelax_simple_algorithm.h"
#include "qelax_string_manip.h"
#include "qelax_xmltag.h"

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

uint64_t qelaxDIFNodeNumber(double value) { return qelaxWrapToUInt64(value); }

int64_t qelaxDIFDegreeWeight(double weight) { return qelaxInt64WholePart(weight); }

std::string qelaxDIFWideText(QELAXDIFWideSum value) {
  // Digits from the lowest, each taken from a magnitude that cannot
  // overflow (the lowest value has no positive counterpart).
  char digits[48];
  size_t n = 0;
  const bool negative = value < 0;
  do {
    const int remainder = int(value % 10);
    digits[n++] = char('0' + (remainder < 0 ? -remainder : remainder));
    value /= 10;
  } while (value != 0);
  std::string text = negative ? "-" : "";
  while (n > 0) text += digits[--n];
  return text;
}

namespace {

using qelax_node_arrays::ascending;
using qelax_node_arrays::checkPair;
using qelax_node_arrays::foldedPairs;
using qelax_node_arrays::pairsToArrays;
using qelax_node_arrays::sortedPairs;
using qelax_node_arrays::sortPairsByNode;
using qelax_node_arrays::strictlyAscending;

}  // namespace

// ---------------------------------------------------------------------------
// Merging sorted runs
// ---------------------------------------------------------------------------

namespace {

inline double addValue(double other, double own) { return other + own; }
inline int32_t addValue(int32_t other, int32_t own) { return qelaxDIFAddDegree(other, own); }

// Adds the other pair of arrays to this pair by node: this pair ends sorted
// by node and holds the sum of both per node. This pair is taken as a map
// (a node listed twice keeps its last value), every cell of the other is
// added.
template <class V>
void mergeAdd(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values,
              const QELAXArray<uint64_t>& otherNodes, const QELAXArray<V>& otherValues,
              QELAX_ENV_DECL) {
  checkPair(otherNodes, otherValues);
  qelaxDIFSortUnique(nodes, values, QELAX_ENV);
  const QELAXArray<uint64_t>* on = &otherNodes;
  const QELAXArray<V>* ov = &otherValues;
  QELAXArray<uint64_t> sortedNodes;
  QELAXArray<V> sortedValues;
  if (!strictlyAscending(otherNodes)) {
    // Sum the other's repeated nodes first, then merge as usual.
    const std::vector<std::pair<uint64_t, V>> pairs = foldedPairs(
        otherNodes, otherValues, [](V later, V sum) { return addValue(later, sum); });
    pairsToArrays(pairs, sortedNodes, sortedValues, QELAX_ENV);
    on = &sortedNodes;
    ov = &sortedValues;
  }
  const int32_t n = nodes.getSize();
  const int32_t m = on->getSize();
  if (m == 0) return;
  int32_t count = 0;
  for (int32_t i = 1, j = 1; i <= n || j <= m; ++count) {
    if (j > m || (i <= n && nodes[i] < (*on)[j])) {
      ++i;
    } else if (i > n || (*on)[j] < nodes[i]) {
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  QELAXArray<uint64_t> mergedNodes;
  QELAXArray<V> mergedValues;
  mergedNodes.setSizeCapacity(count, count, QELAX_ENV);
  mergedValues.setSizeCapacity(count, count, QELAX_ENV);
  int32_t k = 1;
  for (int32_t i = 1, j = 1; i <= n || j <= m; ++k) {
    if (j > m || (i <= n && nodes[i] < (*on)[j])) {
      mergedNodes[k] = nodes[i];
      mergedValues[k] = values[i];
      ++i;
    } else if (i > n || (*on)[j] < nodes[i]) {
      mergedNodes[k] = (*on)[j];
      mergedValues[k] = addValue((*ov)[j], V(0));
      ++j;
    } else {
      mergedNodes[k] = nodes[i];
      mergedValues[k] = addValue((*ov)[j], values[i]);
      ++i;
      ++j;
    }
  }
  nodes.transferFrom(mergedNodes, QELAX_ENV);
  values.transferFrom(mergedValues, QELAX_ENV);
  sortedNodes.reset(QELAX_ENV);
  sortedValues.reset(QELAX_ENV);
}

// Weighted degrees travel as pairs of arrays sorted by node in which a
// node whose exact sum leaves the signed 64-bit range is listed more than
// once: its cells, each in range, add up to the exact sum. Every other
// node has one cell, as any other quantity.
const QELAXDIFWideSum kWholeMax = std::numeric_limits<int64_t>::max();
const QELAXDIFWideSum kWholeMin = std::numeric_limits<int64_t>::min();

inline bool fitsWhole(QELAXDIFWideSum sum) { return sum >= kWholeMin && sum <= kWholeMax; }

// The cells of an exact sum: the largest or lowest 64-bit value as often
// as needed, then the rest. emit(value) for each; returns their number.
template <class Emit>
int32_t splitWhole(QELAXDIFWideSum sum, Emit emit) {
  int32_t cells = 1;
  for (; sum > kWholeMax; ++cells, sum -= kWholeMax) emit(int64_t(kWholeMax));
  for (; sum < kWholeMin; ++cells, sum -= kWholeMin) emit(int64_t(kWholeMin));
  emit(int64_t(sum));
  return cells;
}

// Sorts a pair by node, keeping every cell (a stream could carry it in
// another order).
void sortCells(QELAXArray<uint64_t>& nodes, QELAXArray<int64_t>& values, QELAX_ENV_DECL) {
  checkPair(nodes, values);
  if (ascending(nodes)) return;
  pairsToArrays(sortedPairs(nodes, values), nodes, values, QELAX_ENV);
}

// Walks the nodes of sorted pairs (one or two; every cell of a node in
// either adds to its sum) in ascending order: visit(node, exact sum).
template <class Visit>
void walkExactSums(const QELAXArray<uint64_t>& nodes, const QELAXArray<int64_t>& values,
                   const QELAXArray<uint64_t>* otherNodes, const QELAXArray<int64_t>* otherValues,
                   Visit visit) {
  const int32_t n = nodes.getSize();
  const int32_t m = otherNodes != nullptr ? otherNodes->getSize() : 0;
  for (int32_t i = 1, j = 1; i <= n || j <= m;) {
    uint64_t node = i <= n ? nodes[i] : (*otherNodes)[j];
    if (j <= m && (*otherNodes)[j] < node) node = (*otherNodes)[j];
    QELAXDIFWideSum sum = 0;
    for (; i <= n && nodes[i] == node; ++i) sum += values[i];
    for (; j <= m && (*otherNodes)[j] == node; ++j) sum += (*otherValues)[j];
    visit(node, sum);
  }
}

// Sets the pair to the exact sums of its cells and those of the other
// pair (null: the pair's own cells alone), by node in ascending order.
void sumWholeCells(QELAXArray<uint64_t>& nodes, QELAXArray<int64_t>& values,
                   const QELAXArray<uint64_t>* otherNodes, const QELAXArray<int64_t>* otherValues,
                   QELAX_ENV_DECL) {
  int32_t count = 0;
  walkExactSums(nodes, values, otherNodes, otherValues,
                [&](uint64_t, QELAXDIFWideSum sum) { count += splitWhole(sum, [](int64_t) {}); });
  QELAXArray<uint64_t> sumNodes;
  QELAXArray<int64_t> sums;
  sumNodes.setSizeCapacity(count, count, QELAX_ENV);
  sums.setSizeCapacity(count, count, QELAX_ENV);
  int32_t k = 1;
  walkExactSums(nodes, values, otherNodes, otherValues, [&](uint64_t node, QELAXDIFWideSum sum) {
    splitWhole(sum, [&](int64_t cell) {
      sumNodes[k] = node;
      sums[k++] = cell;
    });
  });
  nodes.transferFrom(sumNodes, QELAX_ENV);
  values.transferFrom(sums, QELAX_ENV);
}

// Adds the other pair's weighted degrees to this pair's, as exact sums:
// partial sums that fit can add up to one that does not, and partial sums
// that do not fit to one that does.
void mergeWholeCells(QELAXArray<uint64_t>& nodes, QELAXArray<int64_t>& values,
                     const QELAXArray<uint64_t>& otherNodes,
                     const QELAXArray<int64_t>& otherValues, QELAX_ENV_DECL) {
  checkPair(otherNodes, otherValues);
  sortCells(nodes, values, QELAX_ENV);
  if (otherNodes.getSize() == 0) return;
  if (ascending(otherNodes)) {
    sumWholeCells(nodes, values, &otherNodes, &otherValues, QELAX_ENV);
    return;
  }
  QELAXArray<uint64_t> sortedNodes;
  QELAXArray<int64_t> sortedValues;
  sortedNodes.copyFrom(otherNodes, QELAX_ENV);
  sortedValues.copyFrom(otherValues, QELAX_ENV);
  sortCells(sortedNodes, sortedValues, QELAX_ENV);
  sumWholeCells(nodes, values, &sortedNodes, &sortedValues, QELAX_ENV);
  sortedNodes.reset(QELAX_ENV);
  sortedValues.reset(QELAX_ENV);
}

// Makes a node map's content available in sorted form.
template <class V>
void ensureSorted(QELAXDIFNodeMap<V>& map, QELAX_ENV_DECL) {
  if (map.isSorted() || map.size() == 0) return;
  QELAXArray<uint64_t> nodes;
  QELAXArray<V> values;
  map.moveToArrays(nodes, values, QELAX_ENV);
  map.takeSorted(nodes, values, QELAX_ENV);
}

template <class T>
std::string decimalText(T value) {
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, r.ptr);
}

// A 32-bit integer parameter as C reads it with base detection ("0x10" is
// 16, "010" is 8); out-of-range values become the nearest 32-bit bound, so
// 2147483647 also marks an overflow. False when the text holds no number
// or anything after it.
bool parseIntParameter(const char* text, int32_t& value) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 0);
  if (end == text || *end != '\0') return false;
  if (v > std::numeric_limits<int32_t>::max()) {
    value = std::numeric_limits<int32_t>::max();
  } else if (v < std::numeric_limits<int32_t>::min()) {
    value = std::numeric_limits<int32_t>::min();
  } else {
    value = static_cast<int32_t>(v);
  }
  return true;
}

// A real parameter read from the whole text; false when the text holds no
// number or anything after it.
bool parseRealParameter(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

const char* stateName(int32_t state) {
  switch (state) {
    case QELAXDIFData::kComputeNormalizer:
      return "ComputeNormalizer";
    case QELAXDIFData::kComputeWeightedInOutDeg:
      return "ComputeWeightedInOutDeg";
    case QELAXDIFData::kDiffusionIterationModel1:
      return "DiffusionIterationModel1";
    default:
      return "Unknown";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Class registration, members, creation
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXDIFData)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivState, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivMatState, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivOutputFileName, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1TotalEnergies, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1TotalEnergiesSamples, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1TotalEnergiesOld, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1TotalEnergiesSamplesOld, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1FreshEnergies, 8)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1FreshEnergiesSamples, 9)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1FreshEnergiesOld, 10)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1FreshEnergiesSamplesOld, 11)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1Num2TotalEnergyMap, 12)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1Num2FreshEnergyMap, 13)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1Num2MultResMap, 14)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivModel1NumIterations, 15)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivSpreadCoefficient, 16)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivMaxCallees, 17)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivRowsCounter, 18)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivCalleesCounter, 19)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivCurrentCaller, 20)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivNum2RowSumMap, 21)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivRowSumSamples, 22)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivRowSum, 23)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivDiffVal, 24)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivIsSparse, 25)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivTagPrefix, 26)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivOutputNamespace, 27)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivOutputFormat, 28)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivInDegree, 29)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivInDegreeSamples, 30)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivNum2InDegreeMap, 31)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivOutDegree, 32)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivOutDegreeSamples, 33)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivNum2OutDegreeMap, 34)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivMaxNumIterations, 35)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivWeightedInDegree, 36)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivWeightedInDegreeSamples, 37)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivNum2WeightedInDegreeMap, 38)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivWeightedOutDegree, 39)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivWeightedOutDegreeSamples, 40)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivNum2WeightedOutDegreeMap, 41)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivEpsilon, 42)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivIterationCounter, 43)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivProgressReportCounter, 44)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivVerbosityLvl, 45)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivSampleTraceOn, 46)
QELAX_DEFINE_MEMBER_KEY(QELAXDIFData, ivSampleTraceEventsCounter, 47)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXDIFData, ivSampleTraceEventsCounter)

QELAXDIFData::QELAXDIFData()
    : ivState(0),
      ivMatState(0),
      ivModel1NumIterations(0),
      ivSpreadCoefficient(0.0),
      ivMaxCallees(0),
      ivRowsCounter(0),
      ivCalleesCounter(0),
      ivCurrentCaller(0),
      ivDiffVal(0.0),
      ivIsSparse(0),
      ivOutputFormat(0),
      ivMaxNumIterations(0),
      ivEpsilon(0.0),
      ivProgressReportCounter(1),
      ivVerbosityLvl(1),
      ivSampleTraceOn(0),
      ivSampleTraceEventsCounter(0),
      ivLinkCount(0),
      ivCallerCount(0),
      ivBlockSum(0.0),
      ivBlockLinks(0),
      ivBlockWhole(0),
      ivBlockWholeCarry(0),
      ivBlockRowSumValue(0.0),
      ivBlockFresh(0.0),
      ivBlockPassesEnergy(false),
      ivBlockChecked(false),
      ivBlockNegativeReported(false),
      ivBlockZeroReported(false),
      ivBlockHeaderRow(0),
      ivLastCalleeCount(0),
      ivLastCallerCount(0) {}

QELAXDIFData::~QELAXDIFData() {}

QELAXObjPtr<QELAXDIFData> createDIFData(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXDIFData> result;
  QELAX_NEW_OBJECT(QELAXDIFData, result, QELAX_ENV);
  return result;
}

namespace {

// The opener of algorithm code 24 for the simple-algorithm model.
void openDIFData(QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& out, QELAXXMLTag* parameters,
                 QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXDIFData> data = createDIFData(QELAX_ENV);
  data->open(parameters, QELAX_ENV);
  out = std::move(data);
}

[[maybe_unused]] const QELAXAlgorithmDataOpener qelaxDIFOpenerInit =
    registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kDIF, &openDIFData);

}  // namespace

void QELAXDIFData::setParameters(double spreadCoefficient, double epsilon,
                                 int32_t maxNumIterations) {
  ivSpreadCoefficient = spreadCoefficient;
  ivEpsilon = epsilon;
  ivMaxNumIterations = maxNumIterations;
}

// ---------------------------------------------------------------------------
// Object operations
// ---------------------------------------------------------------------------

void QELAXDIFData::copyFromPrimitive(const QELAXDIFData& other, QELAX_ENV_DECL) {
  ivIsSparse = other.ivIsSparse;
  ivState = other.ivState;
  ivMatState = other.ivMatState;
  ivSpreadCoefficient = other.ivSpreadCoefficient;
  ivDiffVal = other.ivDiffVal;
  ivOutputFileName = other.ivOutputFileName;
  ivProgressReportCounter = other.ivProgressReportCounter;
  ivVerbosityLvl = other.ivVerbosityLvl;
  ivSampleTraceOn = other.ivSampleTraceOn;
  ivSampleTraceEventsCounter = other.ivSampleTraceEventsCounter;
  if (&other != this) {
    ivInDegree.copyFrom(other.ivInDegree, QELAX_ENV);
    ivInDegreeSamples.copyFrom(other.ivInDegreeSamples, QELAX_ENV);
    ivOutDegree.copyFrom(other.ivOutDegree, QELAX_ENV);
    ivOutDegreeSamples.copyFrom(other.ivOutDegreeSamples, QELAX_ENV);
    ivWeightedInDegree.copyFrom(other.ivWeightedInDegree, QELAX_ENV);
    ivWeightedInDegreeSamples.copyFrom(other.ivWeightedInDegreeSamples, QELAX_ENV);
    ivWeightedOutDegree.copyFrom(other.ivWeightedOutDegree, QELAX_ENV);
    ivWeightedOutDegreeSamples.copyFrom(other.ivWeightedOutDegreeSamples, QELAX_ENV);
    ivModel1TotalEnergies.copyFrom(other.ivModel1TotalEnergies, QELAX_ENV);
    ivModel1TotalEnergiesSamples.copyFrom(other.ivModel1TotalEnergiesSamples, QELAX_ENV);
    ivModel1TotalEnergiesOld.copyFrom(other.ivModel1TotalEnergiesOld, QELAX_ENV);
    ivModel1TotalEnergiesSamplesOld.copyFrom(other.ivModel1TotalEnergiesSamplesOld, QELAX_ENV);
    ivModel1FreshEnergies.copyFrom(other.ivModel1FreshEnergies, QELAX_ENV);
    ivModel1FreshEnergiesSamples.copyFrom(other.ivModel1FreshEnergiesSamples, QELAX_ENV);
    ivModel1FreshEnergiesOld.copyFrom(other.ivModel1FreshEnergiesOld, QELAX_ENV);
    ivModel1FreshEnergiesSamplesOld.copyFrom(other.ivModel1FreshEnergiesSamplesOld, QELAX_ENV);
    ivModel1NumIterations = other.ivModel1NumIterations;
    ivRowSumSamples.copyFrom(other.ivRowSumSamples, QELAX_ENV);
    ivRowSum.copyFrom(other.ivRowSum, QELAX_ENV);
  }
  traceEvent(40, "copyFromPrimitive finished", false);
}

void QELAXDIFData::transferFromPrimitive(QELAXDIFData& other, QELAX_ENV_DECL) {
  ivIsSparse = other.ivIsSparse;
  ivState = other.ivState;
  ivMatState = other.ivMatState;
  ivSpreadCoefficient = other.ivSpreadCoefficient;
  ivDiffVal = other.ivDiffVal;
  ivOutputFileName = other.ivOutputFileName;
  ivProgressReportCounter = other.ivProgressReportCounter;
  ivVerbosityLvl = other.ivVerbosityLvl;
  ivSampleTraceOn = other.ivSampleTraceOn;
  ivSampleTraceEventsCounter = other.ivSampleTraceEventsCounter;
  if (&other != this) {
    ivInDegree.transferFrom(other.ivInDegree, QELAX_ENV);
    ivInDegreeSamples.transferFrom(other.ivInDegreeSamples, QELAX_ENV);
    ivOutDegree.transferFrom(other.ivOutDegree, QELAX_ENV);
    ivOutDegreeSamples.transferFrom(other.ivOutDegreeSamples, QELAX_ENV);
    ivWeightedInDegree.transferFrom(other.ivWeightedInDegree, QELAX_ENV);
    ivWeightedInDegreeSamples.transferFrom(other.ivWeightedInDegreeSamples, QELAX_ENV);
    ivWeightedOutDegree.transferFrom(other.ivWeightedOutDegree, QELAX_ENV);
    ivWeightedOutDegreeSamples.transferFrom(other.ivWeightedOutDegreeSamples, QELAX_ENV);
    ivModel1TotalEnergies.transferFrom(other.ivModel1TotalEnergies, QELAX_ENV);
    ivModel1TotalEnergiesSamples.transferFrom(other.ivModel1TotalEnergiesSamples, QELAX_ENV);
    ivModel1TotalEnergiesOld.transferFrom(other.ivModel1TotalEnergiesOld, QELAX_ENV);
    ivModel1TotalEnergiesSamplesOld.transferFrom(other.ivModel1TotalEnergiesSamplesOld,
                                                 QELAX_ENV);
    ivModel1FreshEnergies.transferFrom(other.ivModel1FreshEnergies, QELAX_ENV);
    ivModel1FreshEnergiesSamples.transferFrom(other.ivModel1FreshEnergiesSamples, QELAX_ENV);
    ivModel1FreshEnergiesOld.transferFrom(other.ivModel1FreshEnergiesOld, QELAX_ENV);
    ivModel1FreshEnergiesSamplesOld.transferFrom(other.ivModel1FreshEnergiesSamplesOld,
                                                 QELAX_ENV);
    ivModel1NumIterations = other.ivModel1NumIterations;
    ivRowSum.transferFrom(other.ivRowSum, QELAX_ENV);
    ivRowSumSamples.transferFrom(other.ivRowSumSamples, QELAX_ENV);
  }
  traceEvent(40, "transferFromPrimitive finished", false);
}

void QELAXDIFData::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivIsSparseKey(), ivIsSparse, QELAX_ENV);
  qelaxRead(reader, ivVerbosityLvlKey(), ivVerbosityLvl, QELAX_ENV);
  qelaxRead(reader, ivStateKey(), ivState, QELAX_ENV);
  qelaxRead(reader, ivMatStateKey(), ivMatState, QELAX_ENV);
  qelaxRead(reader, ivRowSumKey(), ivRowSum, QELAX_ENV);
  qelaxRead(reader, ivRowSumSamplesKey(), ivRowSumSamples, QELAX_ENV);
  qelaxRead(reader, ivSpreadCoefficientKey(), ivSpreadCoefficient, QELAX_ENV);
  qelaxRead(reader, ivDiffValKey(), ivDiffVal, QELAX_ENV);
  if (ivState == kComputeNormalizer) {
    qelaxRead(reader, ivInDegreeKey(), ivInDegree, QELAX_ENV);
    qelaxRead(reader, ivInDegreeSamplesKey(), ivInDegreeSamples, QELAX_ENV);
    qelaxRead(reader, ivOutDegreeKey(), ivOutDegree, QELAX_ENV);
    qelaxRead(reader, ivOutDegreeSamplesKey(), ivOutDegreeSamples, QELAX_ENV);
  } else if (ivState == kComputeWeightedInOutDeg) {
    qelaxRead(reader, ivWeightedInDegreeKey(), ivWeightedInDegree, QELAX_ENV);
    qelaxRead(reader, ivWeightedInDegreeSamplesKey(), ivWeightedInDegreeSamples, QELAX_ENV);
    qelaxRead(reader, ivWeightedOutDegreeKey(), ivWeightedOutDegree, QELAX_ENV);
    qelaxRead(reader, ivWeightedOutDegreeSamplesKey(), ivWeightedOutDegreeSamples, QELAX_ENV);
  } else if (ivState == kDiffusionIterationModel1) {
    qelaxRead(reader, ivModel1FreshEnergiesKey(), ivModel1FreshEnergies, QELAX_ENV);
    qelaxRead(reader, ivModel1FreshEnergiesSamplesKey(), ivModel1FreshEnergiesSamples, QELAX_ENV);
  }
  traceEvent(40, "readPrimitive finished", false);
}

void QELAXDIFData::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivIsSparseKey(), ivIsSparse, QELAX_ENV);
  qelaxWrite(writer, ivVerbosityLvlKey(), ivVerbosityLvl, QELAX_ENV);
  qelaxWrite(writer, ivStateKey(), ivState, QELAX_ENV);
  qelaxWrite(writer, ivMatStateKey(), ivMatState, QELAX_ENV);
  qelaxWrite(writer, ivRowSumKey(), ivRowSum, QELAX_ENV);
  qelaxWrite(writer, ivRowSumSamplesKey(), ivRowSumSamples, QELAX_ENV);
  qelaxWrite(writer, ivSpreadCoefficientKey(), ivSpreadCoefficient, QELAX_ENV);
  qelaxWrite(writer, ivDiffValKey(), ivDiffVal, QELAX_ENV);
  if (ivState == kComputeNormalizer) {
    qelaxWrite(writer, ivInDegreeKey(), ivInDegree, QELAX_ENV);
    qelaxWrite(writer, ivInDegreeSamplesKey(), ivInDegreeSamples, QELAX_ENV);
    qelaxWrite(writer, ivOutDegreeKey(), ivOutDegree, QELAX_ENV);
    qelaxWrite(writer, ivOutDegreeSamplesKey(), ivOutDegreeSamples, QELAX_ENV);
  } else if (ivState == kComputeWeightedInOutDeg) {
    qelaxWrite(writer, ivWeightedInDegreeKey(), ivWeightedInDegree, QELAX_ENV);
    qelaxWrite(writer, ivWeightedInDegreeSamplesKey(), ivWeightedInDegreeSamples, QELAX_ENV);
    qelaxWrite(writer, ivWeightedOutDegreeKey(), ivWeightedOutDegree, QELAX_ENV);
    qelaxWrite(writer, ivWeightedOutDegreeSamplesKey(), ivWeightedOutDegreeSamples, QELAX_ENV);
  } else if (ivState == kDiffusionIterationModel1) {
    qelaxWrite(writer, ivModel1FreshEnergiesKey(), ivModel1FreshEnergies, QELAX_ENV);
    qelaxWrite(writer, ivModel1FreshEnergiesSamplesKey(), ivModel1FreshEnergiesSamples,
               QELAX_ENV);
  }
  traceEvent(40, "writePrimitive finished", false);
}

void QELAXDIFData::clearArrays(QELAX_ENV_DECL) {
  ivInDegree.reset(QELAX_ENV);
  ivInDegreeSamples.reset(QELAX_ENV);
  ivOutDegree.reset(QELAX_ENV);
  ivOutDegreeSamples.reset(QELAX_ENV);
  ivWeightedInDegree.reset(QELAX_ENV);
  ivWeightedInDegreeSamples.reset(QELAX_ENV);
  ivWeightedOutDegree.reset(QELAX_ENV);
  ivWeightedOutDegreeSamples.reset(QELAX_ENV);
  ivModel1TotalEnergies.reset(QELAX_ENV);
  ivModel1TotalEnergiesSamples.reset(QELAX_ENV);
  ivModel1TotalEnergiesOld.reset(QELAX_ENV);
  ivModel1TotalEnergiesSamplesOld.reset(QELAX_ENV);
  ivModel1FreshEnergies.reset(QELAX_ENV);
  ivModel1FreshEnergiesSamples.reset(QELAX_ENV);
  ivModel1FreshEnergiesOld.reset(QELAX_ENV);
  ivModel1FreshEnergiesSamplesOld.reset(QELAX_ENV);
  ivRowSumSamples.reset(QELAX_ENV);
  ivRowSum.reset(QELAX_ENV);
}

void QELAXDIFData::clearMaps(QELAX_ENV_DECL) {
  ivModel1Num2FreshEnergyMap.clear(QELAX_ENV);
  ivModel1Num2MultResMap.clear(QELAX_ENV);
  ivNum2RowSumMap.clear(QELAX_ENV);
  ivNum2InDegreeMap.clear(QELAX_ENV);
  ivNum2OutDegreeMap.clear(QELAX_ENV);
  ivNum2WeightedInDegreeMap.clear(QELAX_ENV);
  ivNum2WeightedOutDegreeMap.clear(QELAX_ENV);
  forgetBlock();
  std::vector<QELAXDIFLink>().swap(ivLinks);
  std::vector<QELAXDIFCallerSums>().swap(ivCallers);
  std::vector<std::pair<uint64_t, int64_t>>().swap(ivWeightedInCarries);
  std::vector<std::pair<uint64_t, int64_t>>().swap(ivWeightedOutCarries);
  ivLastCalleeCount = 0;
  ivLastCallerCount = 0;
}

void QELAXDIFData::reset(QELAX_ENV_DECL) {
  clearArrays(QELAX_ENV);
  // The maps hold framework arrays too: give their storage back to this
  // environment before the object goes.
  clearMaps(QELAX_ENV);
  QELAXSimpleAlgorithmAbstractData::reset(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Parameters and the seed file
// ---------------------------------------------------------------------------

void QELAXDIFData::open(QELAXXMLTag* parameters, QELAX_ENV_DECL) {
  const char* illegalSparse = "QELAXDIFData::open: illegal value: isSparseData flag must be 0 or 1 ";
  // 1. isSparseData
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "isSparseData", QELAX_ENV)) {
    int32_t flag = 0;
    if (!parseIntParameter(tag->getValue().text.c_str(), flag) || (flag != 0 && flag != 1)) {
      reportError(cvParameterErrorCode, illegalSparse, QELAX_ENV, true);
    }
    if (flag == 0) {
      reportError(cvParameterErrorCode, "QELAXDIFData::open: Data must be sparse!", QELAX_ENV,
                  true);
    }
    std::cout << "Using sparse data - flag set to 1\n";
  } else {
    std::cout << "Using default sparse data flag\n";
  }
  // 2. VerbosityLevel (its line comes last)
  int32_t verbosity = 1;
  const QELAXXMLTag* verbosityTag = qelaxParameterTag(parameters, "VerbosityLevel", QELAX_ENV);
  const bool verbosityGiven = verbosityTag != nullptr;
  if (verbosityGiven) {
    if (!qelaxReadIntParameter(*verbosityTag, verbosity) || verbosity < 0 || verbosity > 100) {
      reportError(cvParameterErrorCode, "QELAXCGAData::open, illegal verbosity level", QELAX_ENV,
                  true);
    }
  }
  // 3. SpreadCoefficient
  double spread = 0.5;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "SpreadCoefficient", QELAX_ENV)) {
    if (!parseRealParameter(tag->getValue().text.c_str(), spread) ||
        !(spread > 0.0 && spread < 1.0)) {
      reportError(cvParameterErrorCode,
                  "QELAXDIFData::open: Illegal value. Spreading coefficient must be in the range "
                  "(0,1)",
                  QELAX_ENV, true);
    }
    std::cout << "Using spreading coefficient: " << spread << "\n";
  } else {
    std::cout << "Using default spreading coeeficient value of 0.5 \n";
  }
  // 4. Seed
  QELAXSymbol seedName;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "Seed", QELAX_ENV)) {
    seedName = tag->getValue();
    std::cout << "Seed file: " << seedName << "\n";
    std::cout << " modelParameters file = "
              << (qelaxParamFileName != nullptr ? qelaxParamFileName : "") << "\n";
  } else {
    reportError(cvParameterErrorCode, "QELAXDIFData::open: No seed file specified", QELAX_ENV,
                true);
  }
  // 5. OutputFileName
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "OutputFileName", QELAX_ENV)) {
    ivOutputFileName = tag->getValue();
    std::cout << "Output file: " << ivOutputFileName << "\n";
  } else {
    reportError(cvParameterErrorCode, "QELAXDIFData::open: No output file name specified",
                QELAX_ENV, true);
  }
  // 6. OutputFormat
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "OutputFormat", QELAX_ENV)) {
    if (!(tag->getValue().text == AX2AscString("CSV"))) {
      reportError(cvParameterErrorCode, "QELAXDIFData::open: Data format must be CSV", QELAX_ENV,
                  true);
    }
    std::cout << "Output format set to CSV\n";
  } else {
    std::cout << "Using default output format - CSV \n";
  }
  ivOutputFormat = 1;
  // 7. TagPrefix
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "TagPrefix", QELAX_ENV)) {
    ivTagPrefix = tag->getValue();
    std::cout << "Using tagprefix: " << ivTagPrefix << "\n";
  }
  // 8. EndConditionValue
  double epsilon = 0.01;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "EndConditionValue", QELAX_ENV)) {
    if (!parseRealParameter(tag->getValue().text.c_str(), epsilon) || !(epsilon > 0.0)) {
      reportError(cvParameterErrorCode,
                  "QELAXDIFData::open: Illegal value. End condition value must be positive",
                  QELAX_ENV, true);
    }
    std::cout << "Using EndConditionValue of " << epsilon << "\n";
  } else {
    std::cout << "Using default end condition value of 0.01\n";
  }
  // 9. MaxNumIterations
  int32_t maxIterations = 100;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "MaxNumIterations", QELAX_ENV)) {
    if (!parseIntParameter(tag->getValue().text.c_str(), maxIterations) || maxIterations < 1 ||
        maxIterations == std::numeric_limits<int32_t>::max()) {
      reportError(cvParameterErrorCode,
                  "QELAXDIFData::open: Illegal value. Maximal number of iterations must be a "
                  "positive integer",
                  QELAX_ENV, true);
    }
    std::cout << "Maximal number of iterations set to " << maxIterations << "\n";
  } else {
    std::cout << "Using default maximal number of iterations value of 100\n";
  }
  // 10. The verbosity line, then the members and the seeds.
  if (verbosityGiven) {
    std::cout << "Verbosity level " << verbosity << "\n";
  } else {
    std::cout << "Defaulting verbosity level to " << 1 << "\n";
  }
  ivVerbosityLvl = verbosity;
  initialize(spread, epsilon, maxIterations, seedName, QELAX_ENV);
}

void QELAXDIFData::initialize(double spreadCoefficient, double epsilon, int32_t maxNumIterations,
                              const QELAXSymbol& seedName, QELAX_ENV_DECL) {
  ivIsSparse = 1;
  ivState = kComputeNormalizer;
  ivMatState = kExpectHeader;
  ivRowsCounter = 0;
  ivSpreadCoefficient = spreadCoefficient;
  ivEpsilon = epsilon;
  ivMaxNumIterations = maxNumIterations;
  ivDiffVal = 100000.0;
  readSeedFile(seedName, QELAX_ENV);
}

bool QELAXDIFData::hasNonNumericCharacter(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == ' ' || c == '\r' || c == '\n')) return true;
  }
  return false;
}

std::string QELAXDIFData::seedFileNameOf(const QELAXSymbol& value) {
  const std::string text(value.text.c_str(), size_t(value.text.length()));
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

uint64_t QELAXDIFData::parseSeedLine(const std::string& line) {
  if (line.size() > 10) {
    // A long line: digits, blanks and carriage returns only; its number is
    // its one run of digits, in decimal.
    if (hasNonNumericCharacter(line)) return 0;
    size_t at = line.find_first_of("0123456789");
    if (at == std::string::npos) return 0;
    uint64_t value = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
      const uint64_t digit = uint64_t(line[at] - '0');
      if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
      value = value * 10 + digit;
    }
    // A second number on the line ("12 34567890") is no seed either.
    if (line.find_first_of("0123456789", at) != std::string::npos) return 0;
    return value;
  }
  // A short line: an unsigned number with C base detection, signs other
  // than '+' refused. Only blanks may follow it: "1.5", "1e3" or "12abc"
  // would otherwise seed node 1, 1 or 12.
  uint64_t value = 0;
  const char* end = nullptr;
  if (!readNodeNumber(line.c_str(), value, end)) return 0;
  const size_t after = size_t(end - line.c_str());
  return line.find_first_not_of(" \t\r\n\v\f", after) == std::string::npos ? value : 0;
}

void QELAXDIFData::readSeedFile(const QELAXSymbol& name, QELAX_ENV_DECL) {
  // The name is the Seed element's, decoded as every value of the file: a
  // text scan of the file would find a "<Seed>" inside another element or
  // an attribute first, and miss an element with an attribute or over
  // several lines.
  const std::string seedFileName = seedFileNameOf(name);
  if (seedFileName.empty()) {
    const std::string paramFile(qelaxParamFileName != nullptr ? qelaxParamFileName : "");
    reportError(cvSeedFileErrorCode, paramFile,
                "QELAXDIFData::readSeedFile: Unable to open seed file (visual version) ", QELAX_ENV,
                true);
  }
  std::cout << "find seed file: [" << seedFileName << "]\n";
  ivSeedFileName = seedFileName;
  // Only a regular file is read: a directory opens but has no lines, and a
  // pipe would wait for a writer. The name must fit the file interface's
  // name buffer.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(seedFileName, error);
  std::ifstream in;
  if (seedFileName.size() < 2048 && std::filesystem::is_regular_file(status)) {
    in.open(seedFileName, std::ios::binary);
  }
  if (!in.is_open()) {
    reportError(cvSeedFileErrorCode, seedFileName,
                "QELAXDIFData::readSeedFile: Unable to open seed file", QELAX_ENV, true);
  }
  ivModel1TotalEnergiesOld.reset(QELAX_ENV);
  ivModel1TotalEnergiesSamplesOld.reset(QELAX_ENV);
  std::unordered_set<uint64_t> seen;
  QELAXWarningCap skipped(cvSeedLineWarnings);
  std::string line;
  int64_t lineNumber = 0;
  bool endMet = false;
  while (!endMet) {
    bool longer = false;
    if (!readBoundedLine(in, 79, line, longer, endMet)) break;
    // The end of the file right after a line end is no line of its own.
    if (endMet && line.empty() && !longer) break;
    ++lineNumber;
    const uint64_t node = longer ? 0 : parseSeedLine(line);
    if (node == 0) {
      if (skipped.take()) {
        const std::string number = decimalText(lineNumber);
        reportWarning(cvSeedLineWarningCode, number,
                      "Warning: ignoring empty line or invalid numeric value - " + number + " ");
      }
      continue;
    }
    if (!seen.insert(node).second) {
      // A seed listed twice would count twice in the first change.
      if (skipped.take()) {
        const std::string number = decimalText(lineNumber);
        reportWarning(cvSeedLineWarningCode, number,
                      "Warning: ignoring repeated seed " + decimalText(node) + " - " + number +
                          " ");
      }
      continue;
    }
    const int32_t i = ivModel1TotalEnergiesOld.getSize() + 1;
    ivModel1TotalEnergiesOld.autoExtend(i, QELAX_ENV);
    ivModel1TotalEnergiesSamplesOld.autoExtend(i, QELAX_ENV);
    ivModel1TotalEnergiesOld[i] = 1.0;
    ivModel1TotalEnergiesSamplesOld[i] = node;
  }
  in.close();
  skipped.summary(cvSeedLineWarningCode, seedFileName,
                  "seed lines in all that are empty, hold an invalid numeric value or repeat a "
                  "seed");
  if (ivModel1TotalEnergiesOld.getSize() == 0) {
    // Not an error (the run goes on), but every energy will stay 0.
    reportWarning(cvSeedLineWarningCode, seedFileName,
                  "Warning: the seed file holds no usable seed; every energy stays 0");
  }
  ivModel1FreshEnergies.copyFrom(ivModel1TotalEnergiesOld, QELAX_ENV);
  ivModel1FreshEnergiesSamples.copyFrom(ivModel1TotalEnergiesSamplesOld, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Row protocol and rows
// ---------------------------------------------------------------------------

void QELAXDIFData::printRowError(uint64_t rowKey, double callee, double weight) const {
  // One write, so that the line stays whole where output streams meet.
  std::ostringstream line;
  line << "worker: " << qelaxProcessRank() << " ERROR in row " << ivRowsCounter << ", caller: " << rowKey
       << ", callee: " << callee << ", weight: " << weight << "\n";
  std::cerr << line.str();
  std::cerr.flush();
}

int32_t QELAXDIFData::checkMatStateValidity(const QELAXArray<double>& dataVec, uint64_t rowKey,
                                            QELAX_ENV_DECL) {
  ++ivRowsCounter;
  const double callee = dataVec[1];
  const double weight = dataVec[2];
  if (ivMatState == kExpectHeader) {
    if (!(callee == 0.0)) {
      printRowError(rowKey, callee, weight);
      reportError(cvExpectedHeaderCode, decimalText(ivRowsCounter).c_str(),
                  "QELAXDIFData::checkMatStateValidity: Expected to see header", true);
    }
    // The link count must be a count: a negative, fractional or infinite
    // one would bound the block wrongly or not at all.
    if (!(weight >= 0.0) || !std::isfinite(weight) || weight != std::trunc(weight)) {
      printRowError(rowKey, callee, weight);
      const std::string text = "QELAXDIFData::checkMatStateValidity: the header of caller " +
                               decimalText(rowKey) + " announces " + qelaxNumberText(weight) +
                               " links; a link count must be a whole number of at least 0";
      reportError(cvInputDataErrorCode, inputFileName().c_str(), text.c_str(), true);
    }
    ivMaxCallees = weight < 18446744073709551616.0 ? static_cast<uint64_t>(weight)
                                                   : std::numeric_limits<uint64_t>::max();
    ivCalleesCounter = 0;
    ivCurrentCaller = rowKey;
    ivMatState = kInBlock;
    return 0;
  }
  if (rowKey == ivCurrentCaller && callee == 0.0 && weight == cvFooterWeight) {
    ivMatState = kExpectHeader;
    return 1;
  }
  if (rowKey != ivCurrentCaller) {
    printRowError(rowKey, callee, weight);
    reportError(cvCallerChangedCode, decimalText(ivRowsCounter).c_str(),
                "QELAXDIFData::checkMatStateValidity: Caller changed without proper footer", true);
  }
  ++ivCalleesCounter;
  if (ivCalleesCounter > ivMaxCallees) {
    printRowError(rowKey, callee, weight);
    std::cerr << "Expected " + decimalText(ivMaxCallees) + " callees\n";
    std::cerr.flush();
    reportError(cvTooManyCalleesCode,
                "QELAXDIFData::checkMatStateValidity: number of callees exceeded bound", QELAX_ENV,
                true);
  }
  return 1;
}

bool QELAXDIFData::passesEnergy(double rowSum) { return rowSum != 0.0 && std::isfinite(rowSum); }

void QELAXDIFData::traceRow(const QELAXArray<double>& dataVec,
                            const QELAXArray<double>& targetVec, uint64_t rowKey) {
  if (isSampleTraceOn(30) == 0) return;
  qelaxTraceRow("QELAXDIFData::update, ivState", ivState, dataVec, targetVec, rowKey);
}

void QELAXDIFData::update(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
                          uint64_t rowKey, QELAX_ENV_DECL) {
  if (ivVerbosityLvl > 30 || ivSampleTraceOn != 0) traceRow(dataVec, targetVec, rowKey);
  if (dataVec.getSize() != 2) refuseInputWidth(dataVec.getSize());
  const double* cells = dataVec.getFirstElement();
  const double calleeValue = cells[0];
  const double weight = cells[1];
  // The rows of a sound block pass the row protocol here, as
  // checkMatStateValidity would pass them: a link of the current block, its
  // footer, a header with a count below 2^52. Every other row (a row with
  // callee 0 inside a block, a violation) takes checkMatStateValidity.
  if (ivMatState == kInBlock) {
    if (rowKey == ivCurrentCaller) {
      if (!(calleeValue == 0.0)) {
        if (ivCalleesCounter < ivMaxCallees) {
          ++ivRowsCounter;
          ++ivCalleesCounter;
          addLink(rowKey, calleeValue, weight, QELAX_ENV);
          return;
        }
      } else if (weight == cvFooterWeight) {
        ++ivRowsCounter;
        ivMatState = kExpectHeader;
        endBlock(rowKey, QELAX_ENV);
        return;
      }
    }
  } else if (calleeValue == 0.0 && weight >= 0.0 && weight < 4503599627370496.0 &&
             static_cast<double>(static_cast<int64_t>(weight)) == weight) {
    ++ivRowsCounter;
    ivMaxCallees = static_cast<uint64_t>(weight);
    ivCalleesCounter = 0;
    ivCurrentCaller = rowKey;
    ivMatState = kInBlock;
    beginBlock(rowKey, QELAX_ENV);
    return;
  }
  const int32_t kind = checkMatStateValidity(dataVec, rowKey, QELAX_ENV);
  if (kind == 0) {
    beginBlock(rowKey, QELAX_ENV);
    return;
  }
  if (ivMatState == kExpectHeader) {
    endBlock(rowKey, QELAX_ENV);
    return;
  }
  // Rows with callee 0 (the footer among them) contribute nothing; a link
  // to node 0 is counted as a link all the same.
  if (calleeValue == 0.0) {
    if (ivState == kComputeNormalizer && !ivBlockZeroReported) reportZeroCallee(rowKey, weight);
    return;
  }
  addLink(rowKey, calleeValue, weight, QELAX_ENV);
}

inline void QELAXDIFData::addLink(uint64_t caller, double calleeValue, double weight,
                                  QELAX_ENV_DECL) {
  const uint64_t callee = qelaxDIFNodeNumber(calleeValue);
  if (ivLinks.size() != cvLinkBuffer) ivLinks.assign(cvLinkBuffer, QELAXDIFLink{0, {0.0}});
  // The caller's side is done at once (its cells are at hand); the callee's
  // side waits in the link buffer.
  QELAXDIFLink& link = ivLinks[ivLinkCount];
  link.callee = callee;
  switch (ivState) {
    case kComputeNormalizer:
      if (weight < 0.0 && !ivBlockNegativeReported) reportNegativeWeight(caller, callee, weight);
      // Added in row order from 0, as into the caller's cell.
      ivBlockSum += weight;
      ++ivBlockLinks;
      link.whole = 1;
      break;
    case kComputeWeightedInOutDeg: {
      const int64_t iw = qelaxDIFDegreeWeight(weight);
      ivBlockWholeCarry += qelaxDIFAddWhole(ivBlockWhole, iw);
      ++ivBlockLinks;
      link.whole = iw;
      break;
    }
    case kDiffusionIterationModel1:
      if (!ivBlockChecked) checkBlockCaller(caller);
      if (!ivBlockPassesEnergy) return;
      // What the callee receives: (w / r) x F, added to its cell at the
      // flush as q x F + received.
      link.energy = (weight / ivBlockRowSumValue) * ivBlockFresh;
      break;
    default:
      QELAX_NOT_IMPLEMENTED();
  }
  if (++ivLinkCount == cvLinkBuffer) flushLinks(QELAX_ENV);
}

inline void QELAXDIFData::beginBlock(uint64_t caller, QELAX_ENV_DECL) {
  (void)caller;
  (void)QELAX_ENV;
  ivBlockNegativeReported = false;
  ivBlockSum = 0.0;
  ivBlockLinks = 0;
  ivBlockWhole = 0;
  ivBlockWholeCarry = 0;
  switch (ivState) {
    case kComputeNormalizer:
      ivBlockZeroReported = false;
      ivBlockHeaderRow = qelaxCurrentInputRow();
      break;
    case kComputeWeightedInOutDeg:
      break;
    case kDiffusionIterationModel1:
      ivBlockChecked = false;
      break;
    default:
      QELAX_NOT_IMPLEMENTED();
  }
}

void QELAXDIFData::endBlock(uint64_t caller, QELAX_ENV_DECL) {
  if (ivState == kDiffusionIterationModel1) return;
  if (ivCallers.size() != cvCallerBuffer) ivCallers.assign(cvCallerBuffer, QELAXDIFCallerSums{});
  ivCallers[ivCallerCount] = QELAXDIFCallerSums{
      caller, ivBlockSum, ivBlockWhole, ivBlockWholeCarry, ivBlockLinks, ivBlockHeaderRow};
  if (++ivCallerCount == cvCallerBuffer) flushCallers(QELAX_ENV);
}

// The waiting blocks' sums into their callers' cells, in row order (room
// first, cells fetched ahead, as for the links).
void QELAXDIFData::flushCallers(QELAX_ENV_DECL) {
  const size_t n = ivCallerCount;
  if (n == 0) return;
  const QELAXDIFCallerSums* blocks = ivCallers.data();
  const size_t ahead = cvPrefetchCallers;
  switch (ivState) {
    case kComputeNormalizer: {
      QELAXDIFNodeMap<double>& rowSums = ivNum2RowSumMap;
      QELAXDIFNodeMap<int32_t>& outDegrees = ivNum2OutDegreeMap;
      rowSums.reserveMore(static_cast<int32_t>(n), QELAX_ENV);
      outDegrees.reserveMore(static_cast<int32_t>(n), QELAX_ENV);
      for (size_t i = 0; i < n && i < ahead; ++i) {
        rowSums.prefetch(blocks[i].caller);
        outDegrees.prefetch(blocks[i].caller);
      }
      for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n) {
          rowSums.prefetch(blocks[i + ahead].caller);
          outDegrees.prefetch(blocks[i + ahead].caller);
        }
        const QELAXDIFCallerSums& block = blocks[i];
        // A header sets the caller's row sum, so a caller's links must all
        // be in one block: a second one would replace the row sum that the
        // first block's links are shared by.
        bool added = false;
        rowSums.atReserved(block.caller, added) = block.sum;
        if (!added) refuseSecondBlock(block);
        if (block.links > 0) {
          int32_t& out = outDegrees.atReserved(block.caller);
          out = qelaxDIFAddDegree(out, static_cast<int32_t>(block.links));
        }
      }
      break;
    }
    case kComputeWeightedInOutDeg: {
      QELAXDIFNodeMap<int64_t>& outDegrees = ivNum2WeightedOutDegreeMap;
      outDegrees.reserveMore(static_cast<int32_t>(n), QELAX_ENV);
      for (size_t i = 0; i < n && i < ahead; ++i) outDegrees.prefetch(blocks[i].caller);
      for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n) outDegrees.prefetch(blocks[i + ahead].caller);
        if (blocks[i].links > 0) {
          int64_t& out = outDegrees.atReserved(blocks[i].caller);
          const int64_t carry = blocks[i].wholeCarry + qelaxDIFAddWhole(out, blocks[i].whole);
          if (carry != 0) ivWeightedOutCarries.emplace_back(blocks[i].caller, carry);
        }
      }
      break;
    }
    default:
      break;
  }
  ivCallerCount = 0;
}

void QELAXDIFData::checkBlockCaller(uint64_t caller) {
  // The caller's row sum and fresh energy serve its whole block.
  const double* rowSum = ivNum2RowSumMap.find(caller);
  const double* fresh = ivModel1Num2FreshEnergyMap.find(caller);
  ivBlockRowSumValue = rowSum != nullptr ? *rowSum : 0.0;
  ivBlockFresh = fresh != nullptr ? *fresh : 0.0;
  ivBlockPassesEnergy = passesEnergy(ivBlockRowSumValue);
  ivBlockChecked = true;
  if (!ivBlockPassesEnergy && ivModel1NumIterations == 1) {
    // Its shares would be infinite or not a number: the caller keeps its
    // energy (endDataScan agrees). Said once per caller.
    reportWarning(cvRowSumWarningCode, "Warning: Row sum of caller " + decimalText(caller) +
                                           " is " + qelaxNumberText(ivBlockRowSumValue) +
                                           ", the caller passes no energy");
  }
}

void QELAXDIFData::reportNegativeWeight(uint64_t caller, uint64_t callee, double weight) {
  // Energy shares follow the weights as they are (a negative share takes
  // energy away), so the user hears of it once per caller.
  reportWarning(cvNegativeWeightWarningCode,
                "Warning: Caller " + decimalText(caller) + " has a negative link weight " +
                    qelaxNumberText(weight) + " (callee " + decimalText(callee) +
                    "); its shares follow the weights as they are, so energies may become "
                    "negative");
  ivBlockNegativeReported = true;
}

void QELAXDIFData::reportZeroCallee(uint64_t caller, double weight) {
  // Node 0 marks headers and footers, so such a row is counted against the
  // header's count and carries nothing; an edge list numbered from 0 would
  // lose every link to its first node unheard.
  reportWarning(cvZeroCalleeWarningCode,
                "Warning: Caller " + decimalText(caller) + " has a link to node 0 (weight " +
                    qelaxNumberText(weight) +
                    "); node 0 marks headers and footers, so the link counts toward the "
                    "header's link count and carries nothing (callee numbers start at 1)");
  ivBlockZeroReported = true;
}

void QELAXDIFData::refuseSecondBlock(const QELAXDIFCallerSums& block) const {
  const std::string caller = decimalText(block.caller);
  qelaxRefuseInputRow("QELAXDIFData", block.headerRow, "caller " + caller,
                      "a second block of caller " + caller +
                          " in the input; all links of a caller must be in one block (header, "
                          "links, footer)");
}

void QELAXDIFData::reportSeedsInNoRow() const {
  // After the first pass the master holds every caller (the merged row
  // sums, one for every caller's block, sorted by node) and every callee
  // (the in-degrees). A seed that is neither, a 0-based number or a typo,
  // would only show as a line of energy 1 in the results.
  const QELAXArray<uint64_t>& seeds = ivModel1TotalEnergiesSamplesOld;
  const int32_t nCallers = ivRowSumSamples.getSize();
  const uint64_t* callers = nCallers > 0 ? &ivRowSumSamples[1] : nullptr;
  int64_t count = 0;
  std::string listed;
  for (int32_t i = 1; i <= seeds.getSize(); ++i) {
    const uint64_t seed = seeds[i];
    if (std::binary_search(callers, callers + nCallers, seed) ||
        ivNum2InDegreeMap.find(seed) != nullptr) {
      continue;
    }
    if (++count <= cvSeedsListed) listed += (count > 1 ? ", " : "") + decimalText(seed);
  }
  if (count == 0) return;
  std::string text = "Warning: " + decimalText(count) +
                     (count == 1 ? " seed is" : " seeds are") +
                     " in no row of the input (no caller or callee has that number): " + listed;
  if (count > cvSeedsListed) text += " ... (the first " + decimalText(cvSeedsListed) + ")";
  text += count == 1 ? "; it keeps its energy 1 and passes none on"
                     : "; they keep their energy 1 and pass none on";
  reportWarning(cvSeedInNoRowWarningCode, ivSeedFileName, text);
}

void QELAXDIFData::spreadCarries(QELAX_ENV_DECL) {
  auto spread = [&](std::vector<std::pair<uint64_t, int64_t>>& carries,
                    QELAXArray<uint64_t>& nodes, QELAXArray<int64_t>& values) {
    if (carries.empty()) return;
    // Each node's carries in all, as cells that add up to that many times
    // 2^64; added to the node's cell, they give its exact sum.
    sortPairsByNode(carries);
    std::vector<std::pair<uint64_t, int64_t>> cells;
    for (size_t i = 0; i < carries.size();) {
      const uint64_t node = carries[i].first;
      QELAXDIFWideSum carry = 0;
      for (; i < carries.size() && carries[i].first == node; ++i) carry += carries[i].second;
      const QELAXDIFWideSum wrap = QELAXDIFWideSum(1) << 64;
      splitWhole(carry * wrap, [&](int64_t cell) { cells.emplace_back(node, cell); });
    }
    QELAXArray<uint64_t> carryNodes;
    QELAXArray<int64_t> carryValues;
    pairsToArrays(cells, carryNodes, carryValues, QELAX_ENV);
    sumWholeCells(nodes, values, &carryNodes, &carryValues, QELAX_ENV);
    carryNodes.reset(QELAX_ENV);
    carryValues.reset(QELAX_ENV);
    std::vector<std::pair<uint64_t, int64_t>>().swap(carries);
  };
  spread(ivWeightedInCarries, ivWeightedInDegreeSamples, ivWeightedInDegree);
  spread(ivWeightedOutCarries, ivWeightedOutDegreeSamples, ivWeightedOutDegree);
}

void QELAXDIFData::settleWeightedDegrees(QELAX_ENV_DECL) {
  const struct {
    QELAXArray<uint64_t>* nodes;
    QELAXArray<int64_t>* values;
    const char* degree;
    const char* links;
  } degrees[] = {
      {&ivWeightedInDegreeSamples, &ivWeightedInDegree, "in-degree", "incoming"},
      {&ivWeightedOutDegreeSamples, &ivWeightedOutDegree, "out-degree", "outgoing"},
  };
  for (const auto& d : degrees) {
    sortCells(*d.nodes, *d.values, QELAX_ENV);
    // A node listed once holds its sum; more cells add up to it.
    if (strictlyAscending(*d.nodes)) continue;
    bool found = false;
    uint64_t node = 0;
    QELAXDIFWideSum sum = 0;
    walkExactSums(*d.nodes, *d.values, nullptr, nullptr, [&](uint64_t n, QELAXDIFWideSum s) {
      if (found || fitsWhole(s)) return;
      found = true;
      node = n;
      sum = s;
    });
    if (found) {
      // The result file could only show it wrapped around (a negative sum
      // of positive weights).
      const std::string text = "QELAXDIFData::endDataScan: node " + decimalText(node) +
                               " has the weighted " + d.degree + " " + qelaxDIFWideText(sum) +
                               " (the sum of the integer parts of its " + d.links +
                               " link weights), which does not fit a signed 64-bit integer";
      reportError(cvInputDataErrorCode, inputFileName().c_str(), text.c_str(), true);
    }
    sumWholeCells(*d.nodes, *d.values, nullptr, nullptr, QELAX_ENV);
  }
}

void QELAXDIFData::forgetBlock() {
  ivBlockNegativeReported = false;
  ivBlockZeroReported = false;
  ivLinkCount = 0;
  ivCallerCount = 0;
  ivBlockSum = 0.0;
  ivBlockLinks = 0;
  ivBlockWhole = 0;
  ivBlockWholeCarry = 0;
  ivBlockChecked = false;
}

namespace {

// Applies links to the callees' cells of a map in row order: room for all
// of them first, so that no cell moves while the cells of the links
// `ahead` places on are fetched.
template <class V, class Apply>
void applyLinks(QELAXDIFNodeMap<V>& map, const QELAXDIFLink* links, size_t n, size_t ahead,
                Apply apply, QELAX_ENV_DECL) {
  map.reserveMore(static_cast<int32_t>(n), QELAX_ENV);
  for (size_t i = 0; i < n && i < ahead; ++i) map.prefetch(links[i].callee);
  for (size_t i = 0; i < n; ++i) {
    if (i + ahead < n) map.prefetch(links[i + ahead].callee);
    apply(map.atReserved(links[i].callee), links[i]);
  }
}

}  // namespace

// Applies the waiting links to the callees' cells in row order.
void QELAXDIFData::flushLinks(QELAX_ENV_DECL) {
  const size_t n = ivLinkCount;
  if (n == 0) return;
  const QELAXDIFLink* links = ivLinks.data();
  switch (ivState) {
    case kComputeNormalizer:
      applyLinks(ivNum2InDegreeMap, links, n, cvPrefetchLinks,
                 [](int32_t& in, const QELAXDIFLink&) { in = qelaxDIFAddDegree(in, 1); },
                 QELAX_ENV);
      break;
    case kComputeWeightedInOutDeg:
      applyLinks(ivNum2WeightedInDegreeMap, links, n, cvPrefetchLinks,
                 [this](int64_t& in, const QELAXDIFLink& link) {
                   if (const int32_t carry = qelaxDIFAddWhole(in, link.whole)) {
                     ivWeightedInCarries.emplace_back(link.callee, carry);
                   }
                 },
                 QELAX_ENV);
      break;
    case kDiffusionIterationModel1:
      applyLinks(ivModel1Num2MultResMap, links, n, cvPrefetchLinks,
                 [](double& received, const QELAXDIFLink& link) {
                   received = link.energy + received;
                 },
                 QELAX_ENV);
      break;
    default:
      QELAX_NOT_IMPLEMENTED();
  }
  ivLinkCount = 0;
}

// ---------------------------------------------------------------------------
// Passes
// ---------------------------------------------------------------------------

bool QELAXDIFData::unusedQuery() const { QELAX_NOT_IMPLEMENTED(); }

void QELAXDIFData::refuseInputWidth(int32_t numInputs) {
  // Rows are (callee, weight) with the caller as line number; any other
  // layout would be read past its end or misread.
  qelaxRefuseInputWidth(
      "QELAXDIFData: the input needs exactly two explanatory columns (callee, weight)", numInputs);
}

std::string QELAXDIFData::inputFileName() {
  return std::string(qelaxInputFileName != nullptr ? qelaxInputFileName : "");
}

int32_t QELAXDIFData::getCellRule(int32_t cell, const char*& role) const {
  switch (cell) {
    case 0:
      role = "caller";
      return qelaxNodeValue;
    case 1:
      role = "callee";
      return qelaxNodeValue;
    case 2:
      role = "weight";
      return qelaxWholePartValue;
    default:
      role = "";
      return qelaxAnyValue;
  }
}

void QELAXDIFData::declareRunFiles(QELAXRunFiles& files) const {
  files.addInput("seed file", ivSeedFileName);
  files.addOutput("result file", std::string(ivOutputFileName.text.c_str()));
}

bool QELAXDIFData::beginDataScan(int32_t numInputs, QELAX_ENV_DECL) {
  if (numInputs != 2) refuseInputWidth(numInputs);
  traceEvent(20, "Entering beginDataScan", true);
  (void)QELAX_ENV;
  return true;
}

bool QELAXDIFData::initIteration(QELAX_ENV_DECL) {
  traceEvent(20, "Entering initIteration", true);
  ivMatState = kExpectHeader;
  ivCurrentCaller = 0;
  ivRowsCounter = 0;
  forgetBlock();
  switch (ivState) {
    case kComputeNormalizer:
      ivNum2RowSumMap.clear(QELAX_ENV);
      ivNum2InDegreeMap.clear(QELAX_ENV);
      ivNum2OutDegreeMap.clear(QELAX_ENV);
      break;
    case kComputeWeightedInOutDeg:
      if (qelaxProcessRank() != 0 && ivVerbosityLvl < 20) {
        // A worker's degrees of the first pass went back with its results;
        // only its state dump (from verbosity 20 on) would read them again.
        ivInDegree.reset(QELAX_ENV);
        ivInDegreeSamples.reset(QELAX_ENV);
        ivOutDegree.reset(QELAX_ENV);
        ivOutDegreeSamples.reset(QELAX_ENV);
      }
      // The nodes are those of the previous pass's degrees.
      ivNum2WeightedInDegreeMap.clear(QELAX_ENV);
      ivNum2WeightedOutDegreeMap.clear(QELAX_ENV);
      ivWeightedInCarries.clear();
      ivWeightedOutCarries.clear();
      ivNum2WeightedInDegreeMap.reserveMore(ivLastCalleeCount, QELAX_ENV);
      ivNum2WeightedOutDegreeMap.reserveMore(ivLastCallerCount, QELAX_ENV);
      break;
    case kDiffusionIterationModel1:
      if (ivModel1NumIterations == 0) {
        ivInDegree.reset(QELAX_ENV);
        ivInDegreeSamples.reset(QELAX_ENV);
        ivOutDegree.reset(QELAX_ENV);
        ivOutDegreeSamples.reset(QELAX_ENV);
        ivWeightedInDegree.reset(QELAX_ENV);
        ivWeightedInDegreeSamples.reset(QELAX_ENV);
        ivWeightedOutDegree.reset(QELAX_ENV);
        ivWeightedOutDegreeSamples.reset(QELAX_ENV);
        // The merged row sums serve every later iteration of this process.
        ivNum2RowSumMap.takeSorted(ivRowSumSamples, ivRowSum, QELAX_ENV);
      }
      ++ivModel1NumIterations;
      // The table is made at once for the callees the previous pass reached
      // (at first: the callees of the degrees), so that it never grows.
      ivModel1Num2MultResMap.clear(QELAX_ENV);
      ivModel1Num2MultResMap.reserveMore(ivLastCalleeCount, QELAX_ENV);
      // The fresh energies F(k-1) are looked up in sorted form during the
      // pass and become the previous fresh energies at its end, so they
      // are held once.
      ivModel1FreshEnergiesOld.reset(QELAX_ENV);
      ivModel1FreshEnergiesSamplesOld.reset(QELAX_ENV);
      ivModel1Num2FreshEnergyMap.takeSorted(ivModel1FreshEnergiesSamples, ivModel1FreshEnergies,
                                            QELAX_ENV);
      break;
    default:
      QELAX_NOT_IMPLEMENTED();
  }
  return true;
}

bool QELAXDIFData::finishIteration(QELAX_ENV_DECL) {
  // The state dump shows the callers' cells whole, and the callees' cells
  // without the links still waiting in the buffer.
  flushCallers(QELAX_ENV);
  traceEvent(20, "Entering finishIteration", true);
  if (ivMatState == kInBlock) {
    // The rows ended inside a block: a file cut short must not pass for a
    // whole one.
    const std::string text = "QELAXDIFData::finishIteration: the input ends inside the block of "
                             "caller " + decimalText(ivCurrentCaller) +
                             ": no footer (callee 0, weight 7788) after its last link";
    reportError(cvInputDataErrorCode, inputFileName().c_str(), text.c_str(), true);
  }
  flushLinks(QELAX_ENV);
  forgetBlock();
  switch (ivState) {
    case kComputeNormalizer:
      ivLastCalleeCount = ivNum2InDegreeMap.size();
      ivLastCallerCount = ivNum2OutDegreeMap.size();
      ivNum2RowSumMap.moveToArrays(ivRowSumSamples, ivRowSum, QELAX_ENV);
      ivNum2InDegreeMap.moveToArrays(ivInDegreeSamples, ivInDegree, QELAX_ENV);
      ivNum2OutDegreeMap.moveToArrays(ivOutDegreeSamples, ivOutDegree, QELAX_ENV);
      reportProgress("Finished an iteration of computing normalizer", "finishIteration");
      break;
    case kComputeWeightedInOutDeg:
      ivNum2WeightedInDegreeMap.moveToArrays(ivWeightedInDegreeSamples, ivWeightedInDegree,
                                             QELAX_ENV);
      ivNum2WeightedOutDegreeMap.moveToArrays(ivWeightedOutDegreeSamples, ivWeightedOutDegree,
                                              QELAX_ENV);
      spreadCarries(QELAX_ENV);
      reportProgress("Finished an iteration of computing weighted in/out degree",
                     "finishIteration");
      break;
    case kDiffusionIterationModel1:
      ivLastCalleeCount = ivModel1Num2MultResMap.size();
      ivModel1Num2MultResMap.moveToScaledArrays(ivModel1FreshEnergiesSamples,
                                                ivModel1FreshEnergies, ivSpreadCoefficient,
                                                QELAX_ENV);
      if (qelaxProcessRank() == 0) {
        ivModel1Num2FreshEnergyMap.giveSorted(ivModel1FreshEnergiesSamplesOld,
                                              ivModel1FreshEnergiesOld, QELAX_ENV);
      } else {
        // Only the master's diffusion step reads the previous fresh
        // energies; a worker's memory goes to merging results instead.
        ivModel1Num2FreshEnergyMap.clear(QELAX_ENV);
      }
      reportProgress("Finished an iteration of diffusion model 1", "finishIteration");
      break;
    default:
      QELAX_NOT_IMPLEMENTED();
  }
  return true;
}

void QELAXDIFData::merge(QELAXSimpleAlgorithmAbstractData* otherData, QELAX_ENV_DECL) {
  if (otherData == nullptr || otherData == this) return;
  QELAX_ASSERT_CAUSE(otherData->isKindOf(QELAXDIFData::classTypeName()),
                     "A diffusion result can only merge another diffusion result");
  const QELAXDIFData& other = static_cast<const QELAXDIFData&>(*otherData);
  switch (ivState) {
    case kComputeNormalizer:
      mergeAdd(ivRowSumSamples, ivRowSum, other.ivRowSumSamples, other.ivRowSum, QELAX_ENV);
      mergeAdd(ivInDegreeSamples, ivInDegree, other.ivInDegreeSamples, other.ivInDegree,
               QELAX_ENV);
      mergeAdd(ivOutDegreeSamples, ivOutDegree, other.ivOutDegreeSamples, other.ivOutDegree,
               QELAX_ENV);
      break;
    case kComputeWeightedInOutDeg:
      mergeWholeCells(ivWeightedInDegreeSamples, ivWeightedInDegree,
                      other.ivWeightedInDegreeSamples, other.ivWeightedInDegree, QELAX_ENV);
      mergeWholeCells(ivWeightedOutDegreeSamples, ivWeightedOutDegree,
                      other.ivWeightedOutDegreeSamples, other.ivWeightedOutDegree, QELAX_ENV);
      break;
    case kDiffusionIterationModel1:
      mergeAdd(ivModel1FreshEnergiesSamples, ivModel1FreshEnergies,
               other.ivModel1FreshEnergiesSamples, other.ivModel1FreshEnergies, QELAX_ENV);
      break;
    default:
      QELAX_NOT_IMPLEMENTED();
  }
  traceEvent(40, "merge finished", false);
}

bool QELAXDIFData::isDone() const {
  // The change starts at a mark (100000), not at a change: before the
  // first diffusion iteration no end condition, however large, may end
  // the run, which would leave every energy and weighted degree 0.
  if (ivModel1NumIterations < 1) return false;
  // A change that is not a number compares false: never converged.
  return ivEpsilon >= ivDiffVal || ivModel1NumIterations >= ivMaxNumIterations;
}

bool QELAXDIFData::isFinished() const { return isDone(); }

void QELAXDIFData::diffusionStep(QELAX_ENV_DECL) {
  const int32_t k = ivModel1NumIterations;
  const double s = ivSpreadCoefficient;
  // The previous totals (T), the merged fresh energies (F) and the previous
  // fresh energies (D), each sorted by node.
  QELAXArray<uint64_t>& oldNodes = ivModel1TotalEnergiesSamplesOld;
  QELAXArray<double>& oldValues = ivModel1TotalEnergiesOld;
  qelaxDIFSortUnique(oldNodes, oldValues, QELAX_ENV);
  qelaxDIFSortUnique(ivModel1FreshEnergiesSamples, ivModel1FreshEnergies, QELAX_ENV);
  qelaxDIFSortUnique(ivModel1FreshEnergiesSamplesOld, ivModel1FreshEnergiesOld, QELAX_ENV);
  ensureSorted(ivNum2OutDegreeMap, QELAX_ENV);
  const QELAXArray<uint64_t>& freshNodes = ivModel1FreshEnergiesSamples;
  const QELAXArray<double>& fresh = ivModel1FreshEnergies;
  const QELAXArray<uint64_t>& prevNodes = ivModel1FreshEnergiesSamplesOld;
  const QELAXArray<double>& prev = ivModel1FreshEnergiesOld;

  // The new totals replace the current ones, which equal the previous.
  ivModel1TotalEnergies.reset(QELAX_ENV);
  ivModel1TotalEnergiesSamples.reset(QELAX_ENV);

  const int32_t nOld = oldNodes.getSize();
  const int32_t nFresh = freshNodes.getSize();
  const int32_t nPrev = prevNodes.getSize();
  // Walks the union of the previous totals, the fresh energies and the
  // callers with out-degree > 0 in ascending node order.
  struct Callers {
    explicit Callers(const QELAXDIFNodeMap<int32_t>& map) : reader(map), has(false), node(0) {
      advance();
    }
    void advance() {
      int32_t degree = 0;
      while ((has = reader.next(node, degree)) && degree <= 0) {
      }
    }
    QELAXDIFNodeMap<int32_t>::Reader reader;
    bool has;
    uint64_t node;
  };
  // visit(node, its index in the previous totals or 0, its index in the
  // fresh energies or 0, whether it is such a caller) for every node of
  // the union.
  auto walkNodes = [&](auto&& visit) {
    int32_t i = 1, j = 1;
    Callers out(ivNum2OutDegreeMap);
    while (i <= nOld || j <= nFresh || out.has) {
      uint64_t key = std::numeric_limits<uint64_t>::max();
      bool any = false;
      if (i <= nOld) { key = oldNodes[i]; any = true; }
      if (j <= nFresh && (!any || freshNodes[j] < key)) { key = freshNodes[j]; any = true; }
      if (out.has && (!any || out.node < key)) key = out.node;
      const int32_t atOld = (i <= nOld && oldNodes[i] == key) ? i++ : 0;
      const int32_t atFresh = (j <= nFresh && freshNodes[j] == key) ? j++ : 0;
      const bool caller = out.has && out.node == key;
      visit(key, atOld, atFresh, caller);
      if (caller) out.advance();
    }
  };
  int32_t count = 0;
  walkNodes([&](uint64_t, int32_t, int32_t, bool) { ++count; });
  QELAXArray<uint64_t> nodes;
  QELAXArray<double> totals;
  nodes.setSizeCapacity(count, count, QELAX_ENV);
  totals.setSizeCapacity(count, count, QELAX_ENV);
  double largest = 0.0;
  bool notANumber = false;
  int32_t p = 1;
  int32_t c = 1;
  walkNodes([&](uint64_t key, int32_t atOld, int32_t atFresh, bool caller) {
    double total = 0.0;
    double before = 0.0;
    if (atOld > 0) {
      total = oldValues[atOld];
      before = total;
    }
    if (atFresh > 0) total = fresh[atFresh] + total;
    if (caller) {
      // A caller hands on the spread share of the fresh energy it held,
      // unless its shares could not be formed (then it kept it).
      const double* rowSum = ivNum2RowSumMap.find(key);
      if (passesEnergy(rowSum != nullptr ? *rowSum : 0.0)) {
        while (p <= nPrev && prevNodes[p] < key) ++p;
        const double held = (p <= nPrev && prevNodes[p] == key) ? prev[p] : 0.0;
        total = total - held * s;
      }
    }
    nodes[c] = key;
    totals[c] = total;
    ++c;
    const double change = std::fabs(total - before);
    if (std::isnan(change)) {
      notANumber = true;
    } else if (change > largest) {
      largest = change;
    }
  });
  ivModel1TotalEnergiesSamples.transferFrom(nodes, QELAX_ENV);
  ivModel1TotalEnergies.transferFrom(totals, QELAX_ENV);
  ivDiffVal = notANumber ? std::numeric_limits<double>::quiet_NaN() : largest;

  std::ostringstream line;
  line << "Diffusion Model 1, Iteration " << k << " diffVal = " << ivDiffVal << "\n";
  reportLog(1, line.str());
  if (!isDone()) {
    if (ivVerbosityLvl < 2) {
      // Until the next step builds them anew only the state dump (from
      // verbosity 2 on) would read the current totals: they are kept once,
      // as the previous ones.
      ivModel1TotalEnergiesOld.transferFrom(ivModel1TotalEnergies, QELAX_ENV);
      ivModel1TotalEnergiesSamplesOld.transferFrom(ivModel1TotalEnergiesSamples, QELAX_ENV);
    } else {
      ivModel1TotalEnergiesOld.copyFrom(ivModel1TotalEnergies, QELAX_ENV);
      ivModel1TotalEnergiesSamplesOld.copyFrom(ivModel1TotalEnergiesSamples, QELAX_ENV);
    }
    reportProgress("Finished an iteration of diffusion model 1", "endDataScan");
  } else {
    reportProgress("Finished diffusion iteration model 1", "endDataScan");
  }
}

bool QELAXDIFData::endDataScan(QELAX_ENV_DECL) {
  traceEvent(2, "Entering endDataScan", true);
  switch (ivState) {
    case kComputeNormalizer:
      ivState = kComputeWeightedInOutDeg;
      // The degrees are read in node order from now on (the diffusion
      // step, the result file): they are kept packed.
      ivNum2OutDegreeMap.takeSorted(ivOutDegreeSamples, ivOutDegree, QELAX_ENV);
      ivNum2InDegreeMap.takeSorted(ivInDegreeSamples, ivInDegree, QELAX_ENV);
      reportSeedsInNoRow();
      ivNum2OutDegreeMap.pack(QELAX_ENV);
      ivNum2InDegreeMap.pack(QELAX_ENV);
      reportProgress("Finished computing normalizer", "endDataScan");
      break;
    case kComputeWeightedInOutDeg:
      ivState = kDiffusionIterationModel1;
      settleWeightedDegrees(QELAX_ENV);
      ivNum2WeightedOutDegreeMap.takeSorted(ivWeightedOutDegreeSamples, ivWeightedOutDegree,
                                            QELAX_ENV);
      ivNum2WeightedInDegreeMap.takeSorted(ivWeightedInDegreeSamples, ivWeightedInDegree,
                                           QELAX_ENV);
      ivNum2WeightedOutDegreeMap.pack(QELAX_ENV);
      ivNum2WeightedInDegreeMap.pack(QELAX_ENV);
      reportProgress("Finished computing weighted in/out degree", "endDataScan");
      break;
    case kDiffusionIterationModel1:
      diffusionStep(QELAX_ENV);
      break;
    default:
      QELAX_NOT_IMPLEMENTED();
  }
  const bool done = isDone();
  if (done) {
    writeDataOutputFile(QELAX_ENV);
    reportCompletionLog(0, "DIF Terminated Successfully");
    std::cout.flush();
    std::fflush(stdout);
  }
  return done;
}

// ---------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------

void QELAXDIFData::writeDataOutputFile(QELAX_ENV_DECL) {
  const char* fileName = ivOutputFileName.text.c_str();
  // The file replaces the one of that name only when it is complete (and
  // the report with it): a run that ends while writing leaves no partial
  // result behind.
  QELAXSafeFileWriter& out = ivResultFile;
  std::string reason;
  if (!out.open(fileName, reason)) {
    reportError(cvOutputFileErrorCode, fileName,
                ("QELAXDIFData::writeDataOutputFile: Unable to open output file (" + reason + ")")
                    .c_str(),
                true);
  }
  // One record per node of the totals and the four degree maps, in
  // ascending node order: a merge of five sorted runs.
  qelaxDIFSortUnique(ivModel1TotalEnergiesSamples, ivModel1TotalEnergies, QELAX_ENV);
  ensureSorted(ivNum2InDegreeMap, QELAX_ENV);
  ensureSorted(ivNum2OutDegreeMap, QELAX_ENV);
  ensureSorted(ivNum2WeightedInDegreeMap, QELAX_ENV);
  ensureSorted(ivNum2WeightedOutDegreeMap, QELAX_ENV);
  // The degrees in 32 bits (runs 0 and 1) and 64 bits (2 and 3), each run
  // read in node order; at[r] is its next entry when has[r].
  typedef QELAXDIFNodeMap<int32_t>::Reader CountReader;
  typedef QELAXDIFNodeMap<int64_t>::Reader WeightReader;
  CountReader counts[2] = {CountReader(ivNum2InDegreeMap), CountReader(ivNum2OutDegreeMap)};
  WeightReader weights[2] = {WeightReader(ivNum2WeightedInDegreeMap),
                             WeightReader(ivNum2WeightedOutDegreeMap)};
  bool has[4];
  uint64_t at[4];
  int64_t value[4];
  auto advance = [&](int r) {
    if (r < 2) {
      int32_t v = 0;
      has[r] = counts[r].next(at[r], v);
      value[r] = v;
    } else {
      has[r] = weights[r - 2].next(at[r], value[r]);
    }
  };
  for (int r = 0; r < 4; ++r) advance(r);
  int32_t e = 1;
  const int32_t nEnergies = ivModel1TotalEnergiesSamples.getSize();

  // Lines are formatted into a block and written a block at a time; a
  // number takes the text printf would give it (the energy in "%g", six
  // significant digits), made by std::to_chars.
  constexpr size_t kBlock = 1 << 20;
  constexpr size_t kLineRoom = 256;  // a line: 20 + 1 + 13 + 4 x 21 characters at most
  std::vector<char> block(kBlock + kLineRoom);
  char* const first = block.data();
  char* const full = first + kBlock;
  static const char kHeader[] =
      "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n";
  std::memcpy(first, kHeader, sizeof(kHeader) - 1);
  char* p = first + sizeof(kHeader) - 1;
  for (;;) {
    bool any = false;
    uint64_t node = 0;
    if (e <= nEnergies) {
      node = ivModel1TotalEnergiesSamples[e];
      any = true;
    }
    for (int r = 0; r < 4; ++r) {
      if (has[r] && (!any || at[r] < node)) {
        node = at[r];
        any = true;
      }
    }
    if (!any) break;
    double energy = 0.0;
    if (e <= nEnergies && ivModel1TotalEnergiesSamples[e] == node) energy = ivModel1TotalEnergies[e++];
    int64_t degrees[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r) {
      if (has[r] && at[r] == node) {
        degrees[r] = value[r];
        advance(r);
      }
    }
    char* const end = p + kLineRoom;
    p = std::to_chars(p, end, node).ptr;
    *p++ = ',';
    p = std::to_chars(p, end, energy, std::chars_format::general, 6).ptr;
    for (int r = 0; r < 4; ++r) {
      *p++ = ',';
      p = std::to_chars(p, end, degrees[r]).ptr;
    }
    *p++ = '\n';
    if (p >= full) {
      out.write(first, size_t(p - first));
      p = first;
    }
  }
  out.write(first, size_t(p - first));
  // A short or failed write must not pass for a result.
  QELAXSafeFileWriter* const files[1] = {&out};
  const std::string name(fileName);
  QELAXResultCommit::holdForReport(files, 1, [name](size_t, const std::string& why) {
    reportError(cvOutputFileErrorCode, name.c_str(),
                ("QELAXDIFData::writeDataOutputFile: Error while writing output file (" + why + ")")
                    .c_str(),
                true);
  });
}

void QELAXDIFData::writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) {
  if (parent == nullptr) return;
  parent->clear(QELAX_ENV);
  parent->addChild(QELAXSymbol("InputParameters"), QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("InputParameters/Spreading Coefficient"), QELAX_ENV)
      ->setValue(ivSpreadCoefficient, QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("InputParameters/End Condition Value"), QELAX_ENV)
      ->setValue(ivEpsilon, QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("InputParameters/Max Number of Iterations"), QELAX_ENV)
      ->setValue(ivMaxNumIterations, QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("InputParameters/IsSparse"), QELAX_ENV)
      ->setValue(ivIsSparse != 0, QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("InputParameters/OutputFormat"), QELAX_ENV)
      ->setValue("CSV", QELAX_ENV);
  parent->addChild(QELAXSymbol("RunParameters"), QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("RunParameters/Model 1 iterations"), QELAX_ENV)
      ->setValue(ivModel1NumIterations, QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("RunParameters/Model 1 Diff Val at Convergence"),
                            QELAX_ENV)
      ->setValue(ivDiffVal, QELAX_ENV);
}

std::ostream& QELAXDIFData::print(std::ostream& out) const { return out; }

void QELAXDIFData::reportProgress(const std::string& message, const std::string& methodName) {
  std::ostringstream text;
  text << "\n[Worker:" << qelaxProcessRank() << ", ProgressReport:" << ivProgressReportCounter << "]\n"
       << "Method name:" << methodName << ": " << message << "\n\n";
  reportLog(1, text.str());
  ++ivProgressReportCounter;
}

void QELAXDIFData::traceEvent(int32_t level, const char* message, bool withDump) const {
  if (ivVerbosityLvl < level) return;
  const int32_t rank = qelaxProcessRank();
  qelaxTraceEventStart(rank, message);
  if (withDump) printStatus();
  qelaxTraceEventEnd(rank);
}

int32_t QELAXDIFData::isSampleTraceOn(int32_t level) {
  return qelaxSampleTrace(ivVerbosityLvl, level, ivSampleTraceEventsCounter, ivSampleTraceOn,
                          qelaxProcessRank());
}

namespace {

template <class V>
void dumpArray(std::ostringstream& text, const char* name, const QELAXArray<V>& values,
               bool samples) {
  text << " <- " << name << " contains " << values.getSize() << (samples ? " elements" : " elements ")
       << "\n";
  for (int32_t i = 1; i <= std::min(3, values.getSize()); ++i) {
    text << "  <- Elm " << i << ": " << values[i] << "\n";
  }
}

template <class V>
void dumpMap(std::ostringstream& text, const char* name, const QELAXDIFNodeMap<V>* map) {
  const int32_t size = map != nullptr ? map->size() : 0;
  text << " <- " << name << " contains " << size << " elements\n";
  if (map == nullptr) return;
  uint64_t nodes[3];
  V values[3];
  const int32_t n = map->firstEntries(3, nodes, values);
  for (int32_t i = 0; i < n; ++i) {
    text << "  <- [" << (i + 1) << "] : " << nodes[i] << ", " << values[i] << "\n";
  }
}

}  // namespace

void QELAXDIFData::printStatus() const {
  std::ostringstream text;
  text << " <- Worker " << qelaxProcessRank() << " [CGADataObjectStarts]\n";
  text << " <- ivState = " << ivState << ": " << stateName(ivState) << "\n";
  text << " <- ivIsSparse = " << ivIsSparse << "\n";
  text << " <- ivSpreadCoefficient = " << ivSpreadCoefficient << "\n";
  text << " <- ivModel1NumIterations = " << ivModel1NumIterations << "\n";
  text << " <- ivDiffVal = " << ivDiffVal << "\n";
  text << " <- ivMaxNumIterations = " << ivMaxNumIterations << "\n";
  text << " <- ivEpsilon = " << ivEpsilon << "\n";
  dumpArray(text, "ivInDegree", ivInDegree, false);
  dumpArray(text, "ivInDegreeSamples", ivInDegreeSamples, true);
  dumpArray(text, "ivOutDegree", ivOutDegree, false);
  dumpArray(text, "ivOutDegreeSamples", ivOutDegreeSamples, true);
  dumpArray(text, "ivWeightedInDegree", ivWeightedInDegree, false);
  dumpArray(text, "ivWeightedInDegreeSamples", ivWeightedInDegreeSamples, true);
  dumpArray(text, "ivWeightedOutDegree", ivWeightedOutDegree, false);
  dumpArray(text, "ivWeightedOutDegreeSamples", ivWeightedOutDegreeSamples, true);
  dumpArray(text, "ivModel1TotalEnergies", ivModel1TotalEnergies, false);
  dumpArray(text, "ivModel1TotalEnergiesSamples", ivModel1TotalEnergiesSamples, true);
  dumpArray(text, "ivRowSum", ivRowSum, false);
  dumpArray(text, "ivRowSumSamples", ivRowSumSamples, true);
  dumpMap(text, "ivNum2InDegreeMap", &ivNum2InDegreeMap);
  dumpMap(text, "ivNum2OutDegreeMap", &ivNum2OutDegreeMap);
  dumpMap(text, "ivNum2WeightedInDegreeMap", &ivNum2WeightedInDegreeMap);
  dumpMap(text, "ivNum2WeightedOutDegreeMap", &ivNum2WeightedOutDegreeMap);
  // The totals are never kept as a map between calls.
  dumpMap<double>(text, "ivModel1Num2TotalEnergyMap", nullptr);
  dumpMap(text, "ivNum2RowSumMap", &ivNum2RowSumMap);
  reportLog(2, text.str());
}
