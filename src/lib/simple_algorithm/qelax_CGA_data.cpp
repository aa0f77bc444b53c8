// The group analysis: members, stream form by state, parameters, the kernel
// values file, the passes and their steps, the result files, the run
// summary and the trace output of QELAXCGAData.
#include "qelax_CGA_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "GL_Digraph.h"
#include "GL_Graph.h"
#include "qelax_algorithm_support.h"
#include "qelax_datascan.h"
#include "qelax_entry.h"
#include "qelax_error.h"
#include "qelax_inputrow.h"
#include "qelax_jobabort.h"
#include "qelax_kernel_data.h"
#include "qelax_multifileoutput.h"
#include "qelax_numconv.h"
#include "qelax_objrw.h"
#include "qelax_report.h"
#include "qelax_runfiles.h"
#include "qelax_simple_algorithm.h"
#include "qelax_sparse_to_dense.h"
#include "qelax_string_manip.h"
#include "qelax_xmltag.h"

namespace {

// Serves the state dump alone. The default matters because readPrimitive stores -1 for a state
// outside the int range, and a dump of such an object must still print.
const char* stateName(int32_t state) {
  switch (state) {
    case QELAXCGAData::BuildingKernel:
      return "BuildingKernel";
    case QELAXCGAData::CollectingKernelEdges:
      return "CollectingKernelEdges";
    case QELAXCGAData::ConnectingIsolatedNodes:
      return "ConnectingIsolatedNodes";
    case QELAXCGAData::CollectingClusterEdges:
      return "CollectingClusterEdges";
    case QELAXCGAData::CCAnalysis:
      return "CCAnalysis";
    case QELAXCGAData::AnalysisDone:
      return "AnalysisDone";
    case QELAXCGAData::StartFromKernel:
      return "StartFromKernel";
    default:
      return "Unknown";
  }
}

// The states in which the object is written and read.
bool travels(int32_t state) { return state >= 0 && state <= QELAXCGAData::CCAnalysis; }

// A terminating error of open or of the kernel values file: its report
// line, then the end of the process (and of the job) with status 1.
[[noreturn]] void stopRun(int32_t code, const char* message) {
  reportError(code, message, true);
  // reportError with terminate set does not return.
  QELAX_NEVER_REACHED();
}

// Blanks that may surround a node field of the kernel values file.
inline bool isFieldBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Item lines of the state dump: the pairs 1, 1 + s, 1 + 2s, ... (s = p / 3
// + 1) of a pair list, after its "contains" line.
void dumpPairs(std::ostringstream& text, const char* name, const QELAXArray<uint64_t>& pairs) {
  // Pair k of a list lies in cells 2k - 1 and 2k, the arrays counting from 1. The step keeps the
  // dump to three lines at most, however long the list is: 20 cells are 10 pairs, the step is 10 /
  // 3 + 1 = 4, and pairs 1, 5 and 9 are shown.
  const int32_t n = pairs.getSize();
  const int32_t p = n / 2;
  text << " <- " << name << " contains " << n << " elements (" << p << " pairs)\n";
  if (p <= 1) return;
  const int32_t step = p / 3 + 1;
  for (int32_t k = 1; k < p; k += step) {
    text << "  <- Edge " << k << ": " << pairs[2 * k - 1] << ", " << pairs[2 * k] << "\n";
  }
}

// The cells 1, 1 + s, ... (s = n / 3 + 1) of an array, after its
// "contains" line.
template <class T>
void dumpCells(std::ostringstream& text, const char* name, const QELAXArray<T>& cells) {
  // The same sampling as for pairs, by single cells: 12 cells give a step of 5 and show cells 1, 6
  // and 11. An array of one cell prints just its size.
  const int32_t n = cells.getSize();
  text << " <- " << name << " contains " << n << " elements\n";
  if (n <= 1) return;
  const int32_t step = n / 3 + 1;
  for (int32_t i = 1; i < n; i += step) text << "  <- Elm " << i << ": " << cells[i] << "\n";
}

// The "contains" line of a per-iteration count, then its last cell (the
// current iteration's) when it has one.
void dumpLastCell(std::ostringstream& text, const char* name, const QELAXArray<int32_t>& cells,
                  const char* what) {
  const int32_t n = cells.getSize();
  text << " <- " << name << " contains " << n << " elements\n";
  if (n > 0) text << "  <- Last iteration, total number of " << what << ": " << cells[n] << "\n";
}

// The value of cell i, or 0 when the array has no such cell.
int32_t cellOrZero(const QELAXArray<int32_t>& cells, int32_t i) {
  // Both ends are tested because cells count from 1 and a per-iteration array grows only when its
  // pass has run; the run summary can then ask for an iteration that has no cell yet.
  return i >= 1 && i <= cells.getSize() ? cells[i] : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Class registration, members, creation
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXCGAData)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivState, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivIterationCounter, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivKernelPtr, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivKernelEdges, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivRelevantKernelEdges, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNodeToCCMap, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNodesBuffer, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCBuffer, 8)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCoveredNodes, 9)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCoveredNodesBuffer, 10)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivClusterSizes, 11)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivSparseDataPtr, 12)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNodeToIterationConnectedMap, 13)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNodesToConnect, 14)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivClustersToConnectNodesTo, 15)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivConnectingNodesIterationCounter, 16)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCEdges, 17)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCEdgesNum, 18)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivPageRanks, 19)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivPageRanksTransposed, 20)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCNodesByPageRank, 21)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCNodesByPageRankTransposed, 22)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCNodesNum, 23)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCKernelDensities, 24)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCDensities, 25)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNumEdgesInGraph, 26)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNumCCInGraph, 27)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNodesInRelevantClusters, 28)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivMinClusterSize, 29)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivMaxClusterSize, 30)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNumIterations, 31)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNumIterationsConnectingNodes, 32)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivOutputFormat, 33)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivTagPrefix, 34)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivKernelFileName, 35)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivOutputFileName, 36)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivNumIterationsCollectingEdges, 37)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivIterationCounterCollectingEdges, 38)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivMinIndRelevantClusters, 39)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivMaxIndRelevantClusters, 40)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivMaxNodesCollectingEdges, 41)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivProgressReportCounter, 42)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivVerbosityLvl, 43)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivSampleTraceOn, 44)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivSampleTraceEventsCounter, 45)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivOutDegreesWeightedByPageRank, 46)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivInDegreesWeightedByPageRankTransposed, 47)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCOutDegrees, 48)
QELAX_DEFINE_MEMBER_KEY(QELAXCGAData, ivCCInDegrees, 49)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXCGAData, ivCCInDegrees)

QELAXCGAData::QELAXCGAData()
    : ivCheckingRows(false),
      ivRowsChecked(false),
      ivState(BuildingKernel),
      ivIterationCounter(1),
      ivProgressReportCounter(1),
      ivVerbosityLvl(1),
      ivSampleTraceOn(0),
      ivSampleTraceEventsCounter(0),
      ivConnectingNodesIterationCounter(0),
      ivMinClusterSize(1),
      ivMaxClusterSize(100),
      ivNumIterations(1),
      ivNumIterationsConnectingNodes(1),
      ivOutputFormat(kNormalFormat),
      ivNumIterationsCollectingEdges(1),
      ivIterationCounterCollectingEdges(1),
      ivMinIndRelevantClusters(1),
      ivMaxIndRelevantClusters(0),
      ivMaxNodesCollectingEdges(0) {}

QELAXCGAData::~QELAXCGAData() {}

QELAXObjPtr<QELAXCGAData> createCGAData(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXCGAData> result;
  QELAX_NEW_OBJECT(QELAXCGAData, result, QELAX_ENV);
  return result;
}

// For callers that hold a plain pointer: the smart pointer gives the object up on return, so from
// here on the caller has to dispose of it.
QELAXCGAData* createCGADataPointer(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXCGAData> made = createCGAData(QELAX_ENV);
  return made.release();
}

namespace {

// The opener of algorithm code 17 for the simple-algorithm model.
void openCGAData(QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& out, QELAXXMLTag* parameters,
                 QELAX_ENV_DECL) {
  // The object is opened before it is handed out. An illegal parameter ends the process inside
  // open, so the model receives an object whose parameters have all been checked, or none.
  QELAXObjPtr<QELAXCGAData> data = createCGAData(QELAX_ENV);
  data->open(parameters, QELAX_ENV);
  out = std::move(data);
}

// The constant exists for its initialisation: running it at program start enters the opener under
// kCGA, and after that nothing reads it, hence maybe_unused.
[[maybe_unused]] const QELAXAlgorithmDataOpener qelaxCGAOpenerInit =
    registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kCGA, &openCGAData);

}  // namespace

void QELAXCGAData::setKernel(bool present, QELAX_ENV_DECL) {
  // The old kernel goes in either case, so setKernel(true) starts with fresh kernel data instead
  // of keeping what was there.
  ivKernelPtr.reset(QELAX_ENV);
  if (present) ivKernelPtr = createKernelData(QELAX_ENV);
}

void QELAXCGAData::setSparseData(bool present, QELAX_ENV_DECL) {
  ivSparseDataPtr.reset(QELAX_ENV);
  if (present) QELAX_NEW_OBJECT(QELAXSparseToDenseData, ivSparseDataPtr, QELAX_ENV);
}

// The one list of the arrays that hold a cell per analysed node. It passes member pointers, so one
// callback can work on this object, on another one or on both, as merge does. Clearing between
// windows, merging and the length checks go through it; an array left out here would fall out of
// step unnoticed. The copy, transfer, read and write methods name the arrays themselves and need
// the same addition.
template <class Visit>
void QELAXCGAData::forEachPerNodeArray(Visit visit) {
  visit("ivPageRanks", &QELAXCGAData::ivPageRanks);
  visit("ivPageRanksTransposed", &QELAXCGAData::ivPageRanksTransposed);
  visit("ivCCNodesByPageRank", &QELAXCGAData::ivCCNodesByPageRank);
  visit("ivCCNodesByPageRankTransposed", &QELAXCGAData::ivCCNodesByPageRankTransposed);
  visit("ivOutDegreesWeightedByPageRank", &QELAXCGAData::ivOutDegreesWeightedByPageRank);
  visit("ivInDegreesWeightedByPageRankTransposed",
        &QELAXCGAData::ivInDegreesWeightedByPageRankTransposed);
  visit("ivCCOutDegrees", &QELAXCGAData::ivCCOutDegrees);
  visit("ivCCInDegrees", &QELAXCGAData::ivCCInDegrees);
}

// ---------------------------------------------------------------------------
// Object operations
// ---------------------------------------------------------------------------

void QELAXCGAData::clearArrays(QELAX_ENV_DECL) {
  // Frees the arrays only. The three node maps, the counters and the parameters keep their values,
  // so reset, which calls this, does not turn a used object back into a newly created one.
  ivKernelEdges.reset(QELAX_ENV);
  ivRelevantKernelEdges.reset(QELAX_ENV);
  ivNodesBuffer.reset(QELAX_ENV);
  ivCCBuffer.reset(QELAX_ENV);
  ivCoveredNodesBuffer.reset(QELAX_ENV);
  ivClusterSizes.reset(QELAX_ENV);
  ivNodesToConnect.reset(QELAX_ENV);
  ivClustersToConnectNodesTo.reset(QELAX_ENV);
  ivCCEdges.reset(QELAX_ENV);
  ivCCEdgesNum.reset(QELAX_ENV);
  ivPageRanks.reset(QELAX_ENV);
  ivPageRanksTransposed.reset(QELAX_ENV);
  ivCCNodesByPageRank.reset(QELAX_ENV);
  ivCCNodesByPageRankTransposed.reset(QELAX_ENV);
  ivOutDegreesWeightedByPageRank.reset(QELAX_ENV);
  ivInDegreesWeightedByPageRankTransposed.reset(QELAX_ENV);
  ivCCOutDegrees.reset(QELAX_ENV);
  ivCCInDegrees.reset(QELAX_ENV);
  ivCCNodesNum.reset(QELAX_ENV);
  ivCCKernelDensities.reset(QELAX_ENV);
  ivCCDensities.reset(QELAX_ENV);
  ivNumEdgesInGraph.reset(QELAX_ENV);
  ivNumCCInGraph.reset(QELAX_ENV);
  ivNodesInRelevantClusters.reset(QELAX_ENV);
}

void QELAXCGAData::reset(QELAX_ENV_DECL) {
  ivKernelPtr.reset(QELAX_ENV);
  ivSparseDataPtr.reset(QELAX_ENV);
  clearArrays(QELAX_ENV);
  ivPlainClosingRow.reset(QELAX_ENV);
  QELAXSimpleAlgorithmAbstractData::reset(QELAX_ENV);
}

void QELAXCGAData::copyFrom(const QELAXObject* other, QELAX_ENV_DECL) {
  // Into itself nothing changes, the base's placeholder included.
  if (other == nullptr || other == this) return;
  QELAXSimpleAlgorithmAbstractData::copyFrom(other, QELAX_ENV);
  copyFromPrimitive(static_cast<const QELAXCGAData&>(*other), QELAX_ENV);
}

void QELAXCGAData::transferFrom(QELAXObject* other, QELAX_ENV_DECL) {
  // Taking from itself would drop the owned objects it gives up.
  if (other == nullptr || other == this) return;
  QELAXSimpleAlgorithmAbstractData::transferFrom(other, QELAX_ENV);
  transferFromPrimitive(static_cast<QELAXCGAData&>(*other), QELAX_ENV);
}

// Both run in the declaration order of the members; the parameters
// ivNumIterations, ivOutputFormat, ivTagPrefix, ivKernelFileName,
// ivMaxNodesCollectingEdges and ivOutputNamespace are not carried.
void QELAXCGAData::copyFromPrimitive(const QELAXCGAData& other, QELAX_ENV_DECL) {
  // The state and the counters go along with the data, so the copy stands at the same point of the
  // run and takes the same branches as the source in the next call.
  ivState = other.ivState;
  ivIterationCounter = other.ivIterationCounter;
  ivProgressReportCounter = other.ivProgressReportCounter;
  ivVerbosityLvl = other.ivVerbosityLvl;
  ivSampleTraceOn = other.ivSampleTraceOn;
  ivSampleTraceEventsCounter = other.ivSampleTraceEventsCounter;
  ivKernelPtr.copyFrom(other.ivKernelPtr, QELAX_ENV);
  ivKernelEdges.copyFrom(other.ivKernelEdges, QELAX_ENV);
  ivRelevantKernelEdges.copyFrom(other.ivRelevantKernelEdges, QELAX_ENV);
  ivNodeToCCMap.copyFrom(other.ivNodeToCCMap, QELAX_ENV);
  ivNodesBuffer.copyFrom(other.ivNodesBuffer, QELAX_ENV);
  ivCCBuffer.copyFrom(other.ivCCBuffer, QELAX_ENV);
  ivCoveredNodes.copyFrom(other.ivCoveredNodes, QELAX_ENV);
  ivCoveredNodesBuffer.copyFrom(other.ivCoveredNodesBuffer, QELAX_ENV);
  ivClusterSizes.copyFrom(other.ivClusterSizes, QELAX_ENV);
  ivSparseDataPtr.copyFrom(other.ivSparseDataPtr, QELAX_ENV);
  ivNodeToIterationConnectedMap.copyFrom(other.ivNodeToIterationConnectedMap, QELAX_ENV);
  ivNodesToConnect.copyFrom(other.ivNodesToConnect, QELAX_ENV);
  ivClustersToConnectNodesTo.copyFrom(other.ivClustersToConnectNodesTo, QELAX_ENV);
  ivConnectingNodesIterationCounter = other.ivConnectingNodesIterationCounter;
  ivCCEdges.copyFrom(other.ivCCEdges, QELAX_ENV);
  ivCCEdgesNum.copyFrom(other.ivCCEdgesNum, QELAX_ENV);
  ivPageRanks.copyFrom(other.ivPageRanks, QELAX_ENV);
  ivPageRanksTransposed.copyFrom(other.ivPageRanksTransposed, QELAX_ENV);
  ivCCNodesByPageRank.copyFrom(other.ivCCNodesByPageRank, QELAX_ENV);
  ivCCNodesByPageRankTransposed.copyFrom(other.ivCCNodesByPageRankTransposed, QELAX_ENV);
  ivOutDegreesWeightedByPageRank.copyFrom(other.ivOutDegreesWeightedByPageRank, QELAX_ENV);
  ivInDegreesWeightedByPageRankTransposed.copyFrom(other.ivInDegreesWeightedByPageRankTransposed,
                                                   QELAX_ENV);
  ivCCOutDegrees.copyFrom(other.ivCCOutDegrees, QELAX_ENV);
  ivCCInDegrees.copyFrom(other.ivCCInDegrees, QELAX_ENV);
  ivCCNodesNum.copyFrom(other.ivCCNodesNum, QELAX_ENV);
  ivCCKernelDensities.copyFrom(other.ivCCKernelDensities, QELAX_ENV);
  ivCCDensities.copyFrom(other.ivCCDensities, QELAX_ENV);
  ivNumEdgesInGraph.copyFrom(other.ivNumEdgesInGraph, QELAX_ENV);
  ivNumCCInGraph.copyFrom(other.ivNumCCInGraph, QELAX_ENV);
  ivNodesInRelevantClusters.copyFrom(other.ivNodesInRelevantClusters, QELAX_ENV);
  copyCarriedParameters(other);
  traceEvent(40, "copyFromPrimitive finished", false);
}

void QELAXCGAData::transferFromPrimitive(QELAXCGAData& other, QELAX_ENV_DECL) {
  ivState = other.ivState;
  ivIterationCounter = other.ivIterationCounter;
  ivProgressReportCounter = other.ivProgressReportCounter;
  ivVerbosityLvl = other.ivVerbosityLvl;
  ivSampleTraceOn = other.ivSampleTraceOn;
  ivSampleTraceEventsCounter = other.ivSampleTraceEventsCounter;
  ivKernelPtr.transferFrom(other.ivKernelPtr, QELAX_ENV);
  ivKernelEdges.transferFrom(other.ivKernelEdges, QELAX_ENV);
  ivRelevantKernelEdges.transferFrom(other.ivRelevantKernelEdges, QELAX_ENV);
  // The maps and the set are copied: the source keeps its entries.
  ivNodeToCCMap.copyFrom(other.ivNodeToCCMap, QELAX_ENV);
  ivNodesBuffer.transferFrom(other.ivNodesBuffer, QELAX_ENV);
  ivCCBuffer.transferFrom(other.ivCCBuffer, QELAX_ENV);
  ivCoveredNodes.copyFrom(other.ivCoveredNodes, QELAX_ENV);
  ivCoveredNodesBuffer.transferFrom(other.ivCoveredNodesBuffer, QELAX_ENV);
  ivClusterSizes.transferFrom(other.ivClusterSizes, QELAX_ENV);
  ivSparseDataPtr.transferFrom(other.ivSparseDataPtr, QELAX_ENV);
  ivNodeToIterationConnectedMap.copyFrom(other.ivNodeToIterationConnectedMap, QELAX_ENV);
  ivNodesToConnect.transferFrom(other.ivNodesToConnect, QELAX_ENV);
  ivClustersToConnectNodesTo.transferFrom(other.ivClustersToConnectNodesTo, QELAX_ENV);
  ivConnectingNodesIterationCounter = other.ivConnectingNodesIterationCounter;
  ivCCEdges.transferFrom(other.ivCCEdges, QELAX_ENV);
  ivCCEdgesNum.transferFrom(other.ivCCEdgesNum, QELAX_ENV);
  ivPageRanks.transferFrom(other.ivPageRanks, QELAX_ENV);
  ivPageRanksTransposed.transferFrom(other.ivPageRanksTransposed, QELAX_ENV);
  ivCCNodesByPageRank.transferFrom(other.ivCCNodesByPageRank, QELAX_ENV);
  ivCCNodesByPageRankTransposed.transferFrom(other.ivCCNodesByPageRankTransposed, QELAX_ENV);
  ivOutDegreesWeightedByPageRank.transferFrom(other.ivOutDegreesWeightedByPageRank, QELAX_ENV);
  ivInDegreesWeightedByPageRankTransposed.transferFrom(
      other.ivInDegreesWeightedByPageRankTransposed, QELAX_ENV);
  ivCCOutDegrees.transferFrom(other.ivCCOutDegrees, QELAX_ENV);
  ivCCInDegrees.transferFrom(other.ivCCInDegrees, QELAX_ENV);
  ivCCNodesNum.transferFrom(other.ivCCNodesNum, QELAX_ENV);
  ivCCKernelDensities.transferFrom(other.ivCCKernelDensities, QELAX_ENV);
  ivCCDensities.transferFrom(other.ivCCDensities, QELAX_ENV);
  ivNumEdgesInGraph.transferFrom(other.ivNumEdgesInGraph, QELAX_ENV);
  ivNumCCInGraph.transferFrom(other.ivNumCCInGraph, QELAX_ENV);
  ivNodesInRelevantClusters.transferFrom(other.ivNodesInRelevantClusters, QELAX_ENV);
  copyCarriedParameters(other);
  traceEvent(40, "transferFromPrimitive finished", false);
}

// Shared by copy and transfer, so both carry the same set. The window's bounds and its counter
// belong together: update filters rows by the bounds, and the stream form decides by the counter
// whether the node buffers travel.
void QELAXCGAData::copyCarriedParameters(const QELAXCGAData& other) {
  ivMinClusterSize = other.ivMinClusterSize;
  ivMaxClusterSize = other.ivMaxClusterSize;
  ivNumIterationsConnectingNodes = other.ivNumIterationsConnectingNodes;
  ivOutputFileName = other.ivOutputFileName;
  ivNumIterationsCollectingEdges = other.ivNumIterationsCollectingEdges;
  ivIterationCounterCollectingEdges = other.ivIterationCounterCollectingEdges;
  ivMinIndRelevantClusters = other.ivMinIndRelevantClusters;
  ivMaxIndRelevantClusters = other.ivMaxIndRelevantClusters;
}

void QELAXCGAData::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // The state comes first so that the reader knows which members follow;
  // states 5 and 6 never leave the master.
  if (!travels(ivState)) QELAX_NEVER_REACHED();
  // Widened to 64 bits for the stream; readPrimitive narrows it again after a range check. The
  // covered nodes and the verbosity follow in every state, before the part that depends on the
  // state.
  qelaxWrite(writer, ivStateKey(), int64_t(ivState), QELAX_ENV);
  qelaxWrite(writer, ivCoveredNodesBufferKey(), ivCoveredNodesBuffer, QELAX_ENV);
  qelaxWrite(writer, ivVerbosityLvlKey(), ivVerbosityLvl, QELAX_ENV);
  // Each state sends what its pass needs and no more: the kernel and its edges, or the
  // node-to-cluster map as two buffers with the proposals, or the window with its pairs, or the
  // pairs with their ranks. The cluster sizes and both density arrays are not written, so a
  // receiving process must not rely on them. Whatever is added to a case here has to be read in
  // the same case of readPrimitive.
  switch (ivState) {
    case BuildingKernel:
    case CollectingKernelEdges:
      qelaxWrite(writer, ivKernelPtrKey(), ivKernelPtr, QELAX_ENV);
      qelaxWrite(writer, ivKernelEdgesKey(), ivKernelEdges, QELAX_ENV);
      break;
    case ConnectingIsolatedNodes:
      qelaxWrite(writer, ivNodesBufferKey(), ivNodesBuffer, QELAX_ENV);
      qelaxWrite(writer, ivCCBufferKey(), ivCCBuffer, QELAX_ENV);
      qelaxWrite(writer, ivNodesToConnectKey(), ivNodesToConnect, QELAX_ENV);
      qelaxWrite(writer, ivClustersToConnectNodesToKey(), ivClustersToConnectNodesTo, QELAX_ENV);
      break;
    case CollectingClusterEdges:
      qelaxWrite(writer, ivIterationCounterCollectingEdgesKey(), ivIterationCounterCollectingEdges,
                 QELAX_ENV);
      // Only the first window carries the node buffers: a worker keeps its
      // map from then on.
      if (ivIterationCounterCollectingEdges == 1) {
        qelaxWrite(writer, ivNodesBufferKey(), ivNodesBuffer, QELAX_ENV);
        qelaxWrite(writer, ivCCBufferKey(), ivCCBuffer, QELAX_ENV);
      }
      qelaxWrite(writer, ivMinIndRelevantClustersKey(), ivMinIndRelevantClusters, QELAX_ENV);
      qelaxWrite(writer, ivMaxIndRelevantClustersKey(), ivMaxIndRelevantClusters, QELAX_ENV);
      qelaxWrite(writer, ivCCEdgesKey(), ivCCEdges, QELAX_ENV);
      break;
    case CCAnalysis:
      qelaxWrite(writer, ivCCEdgesKey(), ivCCEdges, QELAX_ENV);
      qelaxWrite(writer, ivCCEdgesNumKey(), ivCCEdgesNum, QELAX_ENV);
      qelaxWrite(writer, ivPageRanksKey(), ivPageRanks, QELAX_ENV);
      qelaxWrite(writer, ivPageRanksTransposedKey(), ivPageRanksTransposed, QELAX_ENV);
      qelaxWrite(writer, ivCCNodesByPageRankKey(), ivCCNodesByPageRank, QELAX_ENV);
      qelaxWrite(writer, ivCCNodesByPageRankTransposedKey(), ivCCNodesByPageRankTransposed,
                 QELAX_ENV);
      qelaxWrite(writer, ivOutDegreesWeightedByPageRankKey(), ivOutDegreesWeightedByPageRank,
                 QELAX_ENV);
      qelaxWrite(writer, ivInDegreesWeightedByPageRankTransposedKey(),
                 ivInDegreesWeightedByPageRankTransposed, QELAX_ENV);
      qelaxWrite(writer, ivCCOutDegreesKey(), ivCCOutDegrees, QELAX_ENV);
      qelaxWrite(writer, ivCCInDegreesKey(), ivCCInDegrees, QELAX_ENV);
      qelaxWrite(writer, ivCCNodesNumKey(), ivCCNodesNum, QELAX_ENV);
      break;
    default:
      QELAX_NEVER_REACHED();
  }
  traceEvent(40, "writePrimitive finished", false);
}

void QELAXCGAData::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // Starts from the present state, so a stream without this member leaves it unchanged. It must be
  // known before anything else is read, because the switch below picks the members by it; a value
  // that names none of the five travelling states ends in the default branch.
  int64_t state = ivState;
  if (qelaxRead(reader, ivStateKey(), state, QELAX_ENV)) {
    // A value beyond the int range names no state.
    ivState = state >= std::numeric_limits<int32_t>::min() &&
                      state <= std::numeric_limits<int32_t>::max()
                  ? static_cast<int32_t>(state)
                  : -1;
  }
  qelaxRead(reader, ivCoveredNodesBufferKey(), ivCoveredNodesBuffer, QELAX_ENV);
  qelaxRead(reader, ivVerbosityLvlKey(), ivVerbosityLvl, QELAX_ENV);
  // The maps are rebuilt from their buffers once the whole object is read
  // (postReadPrimitive).
  switch (ivState) {
    case BuildingKernel:
    case CollectingKernelEdges:
      qelaxRead(reader, ivKernelPtrKey(), ivKernelPtr, QELAX_ENV);
      qelaxRead(reader, ivKernelEdgesKey(), ivKernelEdges, QELAX_ENV);
      break;
    case ConnectingIsolatedNodes:
      qelaxRead(reader, ivNodesBufferKey(), ivNodesBuffer, QELAX_ENV);
      qelaxRead(reader, ivCCBufferKey(), ivCCBuffer, QELAX_ENV);
      qelaxRead(reader, ivNodesToConnectKey(), ivNodesToConnect, QELAX_ENV);
      qelaxRead(reader, ivClustersToConnectNodesToKey(), ivClustersToConnectNodesTo, QELAX_ENV);
      break;
    case CollectingClusterEdges:
      qelaxRead(reader, ivIterationCounterCollectingEdgesKey(), ivIterationCounterCollectingEdges,
                QELAX_ENV);
      // Mirrors the writer: the counter has just been read, and only 1 means that the node buffers
      // follow.
      if (ivIterationCounterCollectingEdges == 1) {
        qelaxRead(reader, ivNodesBufferKey(), ivNodesBuffer, QELAX_ENV);
        qelaxRead(reader, ivCCBufferKey(), ivCCBuffer, QELAX_ENV);
      }
      qelaxRead(reader, ivMinIndRelevantClustersKey(), ivMinIndRelevantClusters, QELAX_ENV);
      qelaxRead(reader, ivMaxIndRelevantClustersKey(), ivMaxIndRelevantClusters, QELAX_ENV);
      qelaxRead(reader, ivCCEdgesKey(), ivCCEdges, QELAX_ENV);
      break;
    case CCAnalysis:
      qelaxRead(reader, ivCCEdgesKey(), ivCCEdges, QELAX_ENV);
      qelaxRead(reader, ivCCEdgesNumKey(), ivCCEdgesNum, QELAX_ENV);
      qelaxRead(reader, ivPageRanksKey(), ivPageRanks, QELAX_ENV);
      qelaxRead(reader, ivPageRanksTransposedKey(), ivPageRanksTransposed, QELAX_ENV);
      qelaxRead(reader, ivCCNodesByPageRankKey(), ivCCNodesByPageRank, QELAX_ENV);
      qelaxRead(reader, ivCCNodesByPageRankTransposedKey(), ivCCNodesByPageRankTransposed,
                QELAX_ENV);
      qelaxRead(reader, ivOutDegreesWeightedByPageRankKey(), ivOutDegreesWeightedByPageRank,
                QELAX_ENV);
      qelaxRead(reader, ivInDegreesWeightedByPageRankTransposedKey(),
                ivInDegreesWeightedByPageRankTransposed, QELAX_ENV);
      qelaxRead(reader, ivCCOutDegreesKey(), ivCCOutDegrees, QELAX_ENV);
      qelaxRead(reader, ivCCInDegreesKey(), ivCCInDegrees, QELAX_ENV);
      qelaxRead(reader, ivCCNodesNumKey(), ivCCNodesNum, QELAX_ENV);
      break;
    default:
      QELAX_NEVER_REACHED();
  }
  traceEvent(40, "readPrimitive finished", false);
}

void QELAXCGAData::postReadPrimitive(QELAXObjReader&, QELAX_ENV_DECL) {
  // The order counts: the maps are built from pairs of parallel arrays, so their lengths and
  // cluster numbers are checked first.
  checkReadArrays(QELAX_ENV);
  rebuildCoveredNodes(QELAX_ENV);
  // In a later collecting window the stream carries no node buffers: the
  // worker keeps the map of the first window.
  if (ivState == ConnectingIsolatedNodes ||
      (ivState == CollectingClusterEdges && ivIterationCounterCollectingEdges == 1)) {
    rebuildNodeToCCMap(QELAX_ENV);
  }
  traceEvent(40, "postReadPrimitive finished", false);
}

void QELAXCGAData::checkReadArrays(QELAX_ENV_DECL) const {
  // The object comes from another process; nothing after this may index
  // past one array by the length of another.
  std::ostringstream what;
  // The tests form one chain and the first mismatch is the one reported. Lists of pairs must be
  // even, since every reader steps through them two cells at a time and an odd one would shift
  // each later pair.
  if (ivNodesBuffer.getSize() != ivCCBuffer.getSize()) {
    what << "ivNodesBuffer holds " << ivNodesBuffer.getSize() << " nodes and ivCCBuffer "
         << ivCCBuffer.getSize() << " clusters";
  } else if (ivNodesToConnect.getSize() != ivClustersToConnectNodesTo.getSize()) {
    what << "ivNodesToConnect holds " << ivNodesToConnect.getSize()
         << " nodes and ivClustersToConnectNodesTo " << ivClustersToConnectNodesTo.getSize()
         << " clusters";
  } else if (ivKernelEdges.getSize() % 2 != 0) {
    what << "ivKernelEdges holds an odd number of nodes (" << ivKernelEdges.getSize() << ")";
  } else if (ivCCEdges.getSize() % 2 != 0) {
    what << "ivCCEdges holds an odd number of nodes (" << ivCCEdges.getSize() << ")";
  } else {
    // ivPageRanks gives the length that the other per-node arrays have to match. In the states
    // that send none of them they are normally all empty and agree at 0. After the first mismatch
    // the callback does nothing more, so the message names one array.
    const int32_t n = ivPageRanks.getSize();
    bool mismatch = false;
    forEachPerNodeArray([&](const char* name, auto member) {
      const int32_t size = (this->*member).getSize();
      if (mismatch || size == n) return;
      what << "ivPageRanks holds " << n << " nodes and " << name << " " << size;
      mismatch = true;
    });
    const struct {
      const char* name;
      const QELAXArray<int32_t>* clusters;
    } clusterLists[] = {{"ivCCBuffer", &ivCCBuffer},
                        {"ivClustersToConnectNodesTo", &ivClustersToConnectNodesTo}};
    // Only the lower bound can be tested here, since the number of clusters does not travel with
    // the object. The upper bound is checked by connectCollectedNodes, where ivClusterSizes is at
    // hand.
    for (const auto& list : clusterLists) {
      if (!what.str().empty()) break;
      for (int32_t i = 1; i <= list.clusters->getSize(); ++i) {
        if ((*list.clusters)[i] < 1) {
          what << list.name << " cell " << i << " holds the cluster number "
               << (*list.clusters)[i];
          break;
        }
      }
    }
  }
  // An empty text is the sign that nothing was found; otherwise the process ends with the message,
  // before any map is built from the arrays.
  const std::string text = what.str();
  if (text.empty()) return;
  reportError(cvProtocolErrorCode, std::string("QELAXCGAData::postRead"),
              "protocol error: " + text, QELAX_ENV, true);
}

void QELAXCGAData::rebuildNodeToCCMap(QELAX_ENV_DECL) {
  // The buffers stay as they came (they travel on with the object); the
  // map takes a copy in its sorted form, which is already sorted when the
  // master filled the buffers in ascending node order.
  QELAXArray<uint64_t> nodes;
  QELAXArray<int32_t> clusters;
  nodes.copyFrom(ivNodesBuffer, QELAX_ENV);
  clusters.copyFrom(ivCCBuffer, QELAX_ENV);
  ivNodeToCCMap.takeSorted(nodes, clusters, QELAX_ENV);
}

// ivCoveredNodes is a map used as a set: lookups ask only whether a node is present and never read
// its mark. The marks array exists because the map takes nodes and values of equal number.
void QELAXCGAData::rebuildCoveredNodes(QELAX_ENV_DECL) {
  const int32_t n = ivCoveredNodesBuffer.getSize();
  QELAXArray<uint64_t> nodes;
  QELAXArray<int32_t> marks;
  nodes.copyFrom(ivCoveredNodesBuffer, QELAX_ENV);
  marks.setSizeCapacity(n, n, QELAX_ENV);
  ivCoveredNodes.takeSorted(nodes, marks, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// The algorithm data operations
// ---------------------------------------------------------------------------

QELAXKernelData& QELAXCGAData::kernel() const {
  // Every kernel call of the state machine goes through here, so a state that needs the kernel but
  // has none stops with a clear cause rather than at a null pointer. After the kernel edges are
  // collected, finishIteration drops the kernel and this must not be called again.
  QELAX_ASSERT_CAUSE(ivKernelPtr.get() != nullptr,
                     "The group analysis holds no kernel data in a kernel state");
  return *ivKernelPtr;
}

void QELAXCGAData::refuseInputWidth(int32_t numInputs) {
  // Node rows are (index, value) with the node as line number; any other
  // layout would be read as empty rows and end in empty groups.
  qelaxRefuseInputWidth(
      "QELAXCGAData: the input needs exactly two explanatory columns (index, value)", numInputs);
}

void QELAXCGAData::protocolError(const char* where, const std::string& what, QELAX_ENV_DECL) {
  reportError(cvProtocolErrorCode, std::string(where), "protocol error: " + what, QELAX_ENV,
              true);
  QELAX_NEVER_REACHED();
}

// Serves the two states a run can begin in. BuildingKernel leaves the work to the kernel data.
// StartFromKernel takes the edges from the file, groups them and moves straight on to
// ConnectingIsolatedNodes, so neither kernel pass takes place. A call in any other state is a
// broken protocol.
bool QELAXCGAData::beginDataScan(int32_t numInputs, QELAX_ENV_DECL) {
  if (numInputs != 2) refuseInputWidth(numInputs);
  traceEvent(20, "Entering beginDataScan", true);
  switch (ivState) {
    case BuildingKernel:
      return kernel().beginDataScan(numInputs, QELAX_ENV);
    case StartFromKernel:
      readKernelValuesFile(QELAX_ENV);
      buildInitialClusters(QELAX_ENV);
      // NumIterationsConnectingNodes is at least 1.
      ivState = ConnectingIsolatedNodes;
      return false;
    default:
      QELAX_NEVER_REACHED();
  }
}

// The two states that answer 3 are the ones updateWithoutDataScan serves: their work comes from
// data already in memory and update refuses them. The answers have to stay in line with the
// switches of those two methods.
int32_t QELAXCGAData::getScanType() const {
  switch (ivState) {
    case BuildingKernel:
      return kernel().getScanType();
    case CollectingKernelEdges:
    case CCAnalysis:
      return 3;
    case ConnectingIsolatedNodes:
    case CollectingClusterEdges:
      // A node's rows must meet in one assembler: every process reads the
      // rows of the nodes whose number mod P is its rank.
      return 5;
    default:
      QELAX_NEVER_REACHED();
  }
}

bool QELAXCGAData::initIteration(QELAX_ENV_DECL) {
  traceEvent(20, "Entering initIteration", true);
  // The layout of the rows is checked in one pass only, the first that reads rows. finishIteration
  // sets ivRowsChecked, so the later passes skip the cost. The two states without a data scan do
  // not start the check, since no row would reach it.
  if (!ivRowsChecked && (ivState == BuildingKernel || ivState == ConnectingIsolatedNodes ||
                         ivState == CollectingClusterEdges)) {
    // The friends must ascend only where a kernel pass reads them; from a
    // kernel values file the first pass that reads rows is a group pass.
    const bool kernelPass = ivState == BuildingKernel;
    // The row assembler of the later passes sizes each node's row within
    // the environment's memory limit: a header that passes it is refused
    // here, at its row.
    ivRowCheck.start(kernelPass, getMemoryLimit(QELAX_ENV));
    // The second cell stays 0 for the whole pass; update fills in the first at each closing row.
    // Keeping one array for this saves an allocation per node.
    if (kernelPass && ivPlainClosingRow.getSize() != 2) {
      ivPlainClosingRow.setSize(2, QELAX_ENV);
      ivPlainClosingRow[2] = 0.0;
    }
    ivCheckingRows = true;
  }
  switch (ivState) {
    case BuildingKernel:
      return kernel().initIteration(QELAX_ENV);
    case CollectingKernelEdges:
    case CCAnalysis:
      return true;
    case ConnectingIsolatedNodes:
    case CollectingClusterEdges:
      // The kernel edges are used up once the initial clusters exist.
      ivKernelEdges.reset(QELAX_ENV);
      // From here on only the node-to-cluster map counts. An object opened with a kernel values
      // file also holds kernel data, created by open for its parameters, and it is emptied here as
      // well.
      if (ivKernelPtr.get() != nullptr) ivKernelPtr->resetKernelData(QELAX_ENV);
      resetSparseData(QELAX_ENV);
      // The partial result of a pass has to start empty: merge appends, so proposals or pairs left
      // from the previous pass would be handed in a second time. The assembler is new for the same
      // reason, as a half-built row must not run into this pass.
      ivNodesToConnect.setSize(0, QELAX_ENV);
      ivClustersToConnectNodesTo.setSize(0, QELAX_ENV);
      if (ivState == CollectingClusterEdges) ivCCEdges.setSize(0, QELAX_ENV);
      return true;
    default:
      QELAX_NEVER_REACHED();
  }
}

void QELAXCGAData::traceRow(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
                            uint64_t rowKey) const {
  qelaxTraceRow("QELAXCGAData::update, ivState", ivState, dataVec, targetVec, rowKey);
}

void QELAXCGAData::update(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
                          uint64_t rowKey, QELAX_ENV_DECL) {
  // Takes one row through fixed steps: trace, layout check, the filter for covered nodes, the
  // filter for the window, then the kernel or the row assembler. Where the assembler completes a
  // node, that node's whole row goes to checkConnectingNode or addEdges, depending on the state.
  const bool trace = sampleTraceEvent(5) != 0;
  if (trace) traceRow(dataVec, targetVec, rowKey);
  const QELAXArray<double>* row = &dataVec;
  // The check runs ahead of every filter, because it follows each node from its first row to its
  // closing row and would take a skipped row for a gap. The cells are read through a plain pointer
  // here and so count from 0: index, then value.
  if (ivCheckingRows && dataVec.getSize() == 2) {
    const double* cells = dataVec.getFirstElement();
    if (!ivRowCheck.row(rowKey, cells[0], cells[1], qelaxCurrentInputRow())) ivRowCheck.refuse();
    if (ivRowCheck.closedNode() && ivState == BuildingKernel) {
      // The kernel's own samples keep every row as a cell of the node's
      // list, the closing row too: its value, the row's target, would be a
      // friend there (and not in the list the assembler builds), its index
      // the list's length. They get it as the plain form writes it.
      ivPlainClosingRow[1] = ivRowCheck.plainClosingIndex();
      row = &ivPlainClosingRow;
    }
  }
  // A covered node's cluster is finished, so its rows take no further part. The size test spares
  // the lookup for each row as long as nothing is covered, as in the first window.
  if (ivCoveredNodes.size() > 0 && ivCoveredNodes.find(rowKey) != nullptr) {
    if (trace) std::cout << " skipping " << rowKey << " (aleardy covered)\n";
    return;
  }
  switch (ivState) {
    case BuildingKernel:
      kernel().update(*row, targetVec, rowKey, QELAX_ENV);
      return;
    case CollectingClusterEdges: {
      // Only nodes of the current window are assembled; the others have their turn in a later
      // window or had it in an earlier one. With a window of clusters 5 to 8, a row of a node in
      // cluster 3 ends here, and so does that of a node without a cluster.
      const int32_t* cluster = ivNodeToCCMap.find(rowKey);
      if (cluster == nullptr || *cluster < ivMinIndRelevantClusters ||
          *cluster > ivMaxIndRelevantClusters) {
        if (trace) std::cout << " skipping " << rowKey << " (not in relevant cluster)\n";
        return;
      }
      break;
    }
    case ConnectingIsolatedNodes:
      break;
    default:
      QELAX_NEVER_REACHED();
  }
  QELAX_ASSERT_CAUSE(ivSparseDataPtr.get() != nullptr,
                     "The group analysis reads node rows without a row assembler");
  QELAXSparseToDenseData& assembler = *ivSparseDataPtr;
  // The assembler gets the original row, not the rewritten closing row, which is meant for the
  // kernel's samples alone. It collects index and value pairs until the node is complete; until
  // then the method returns with nothing to evaluate.
  assembler.update(dataVec, targetVec, rowKey, QELAX_ENV);
  if (!assembler.isFinished()) return;
  // The row is read where the assembler built it, then handed back.
  const uint64_t node = assembler.getCurrentRow();
  if (ivState == ConnectingIsolatedNodes) {
    checkConnectingNode(node, assembler.getRowCells(), QELAX_ENV);
  } else {
    addEdges(node, assembler.getRowCells(), QELAX_ENV);
  }
  double target = 0.0;
  assembler.getRow(assembler.ownRow(), target, QELAX_ENV);
}

// The counterpart of update for the two passes without rows. Each call does the whole share of
// this process at once: the edges of its own kernel slice, or the clusters that fall to its rank.
bool QELAXCGAData::updateWithoutDataScan(QELAX_ENV_DECL) {
  traceEvent(30, "Entering updateWithoutDataScan", true);
  switch (ivState) {
    case CollectingKernelEdges:
      collectKernelEdges(QELAX_ENV);
      return true;
    case CCAnalysis:
      analyzeClusters(QELAX_ENV);
      return true;
    default:
      QELAX_NEVER_REACHED();
  }
}

bool QELAXCGAData::finishIteration(QELAX_ENV_DECL) {
  traceEvent(20, "Entering finishIteration", true);
  if (ivCheckingRows) {
    // A node still open has lost its closing row (or the rest of its rows).
    ivCheckingRows = false;
    if (!ivRowCheck.finish()) ivRowCheck.refuse();
    ivRowsChecked = true;
    ivPlainClosingRow.reset(QELAX_ENV);
  }
  // Rank 0 is the master, which keeps its map and buffers between passes; a worker drops what the
  // next request brings again.
  const bool worker = qelaxProcessRank() != 0;
  switch (ivState) {
    case BuildingKernel:
      return kernel().finishIteration(QELAX_ENV);
    case CollectingKernelEdges:
      reportProgress("Finished an iteration of kernel building and edge collection",
                     "finishIteration");
      // The edges are in ivKernelEdges by now, so the kernel, usually far larger, is freed and
      // does not travel back with the partial result.
      ivKernelPtr.reset(QELAX_ENV);
      return true;
    case ConnectingIsolatedNodes:
      // The master sends the map again with the next request.
      if (worker) {
        clearNodeBuffers(QELAX_ENV);
        ivNodeToCCMap.clear(QELAX_ENV);
      }
      reportProgress("Finished an iteration of issolated nodes connection", "finishIteration");
      return true;
    case CollectingClusterEdges:
      // A worker keeps the map of the first window for the later ones.
      if (ivIterationCounterCollectingEdges == 1 && worker) clearNodeBuffers(QELAX_ENV);
      reportProgress("Finished an iteration cluster edges collection", "finishIteration");
      return true;
    case CCAnalysis:
      // The pairs have been turned into ranks and degrees. Emptied here, they no longer take part
      // in an object written after this point, and merge leaves both arrays alone in this state.
      ivCCEdges.setSize(0, QELAX_ENV);
      ivCCEdgesNum.setSize(0, QELAX_ENV);
      reportProgress("Finished an iteration cluster analysis", "finishIteration");
      return true;
    case AnalysisDone:
    case StartFromKernel:
      return true;
    default:
      QELAX_NEVER_REACHED();
  }
}

// The only place, besides the start, where the run moves on. The path is BuildingKernel,
// CollectingKernelEdges, ConnectingIsolatedNodes once or several times, then
// CollectingClusterEdges and CCAnalysis in turn for every window of clusters, and last
// AnalysisDone. False asks for another pass; true is returned once, after the result files are
// committed.
bool QELAXCGAData::endDataScan(QELAX_ENV_DECL) {
  traceEvent(2, "Entering endDataScan", true);
  switch (ivState) {
    case BuildingKernel:
      // The kernel decides how many scans it needs. Until it reports that it is complete the state
      // stays as it is and the next pass feeds it again.
      if (kernel().endDataScan(QELAX_ENV)) {
        ivState = CollectingKernelEdges;
        reportProgress("Finished building kernel", "endDataScan");
      }
      return false;
    case CollectingKernelEdges:
      reportProgress("Finished collecting kernel edges", "endDataScan");
      // The processes' edges arrive in the tree's order, which changes with
      // the number of processes; the clusters must not.
      sortPairsByFirstNode(ivKernelEdges);
      buildInitialClusters(QELAX_ENV);
      // NumIterationsConnectingNodes is at least 1.
      ivState = ConnectingIsolatedNodes;
      reportProgress("Finished building initial clusters", "endDataScan");
      return false;
    case ConnectingIsolatedNodes: {
      // Counted up before the nodes are connected, because connectCollectedNodes stamps them with
      // this number. It has to be 1 or more there: 0 marks the nodes that came from the kernel.
      ++ivConnectingNodesIterationCounter;
      // A cluster takes nodes until it is full, first come first served, so the order of the
      // proposals decides who gets in. Sorted by node, the outcome does not depend on how many
      // processes made them.
      sortProposalsByNode(ivNodesToConnect, ivClustersToConnectNodesTo);
      const bool connected = connectCollectedNodes(QELAX_ENV);
      // A pass that connected nobody left the map unchanged, and the next one would propose the
      // same nodes again; the remaining passes are therefore skipped.
      if (!connected || ivConnectingNodesIterationCounter >= ivNumIterationsConnectingNodes) {
        ivState = CollectingClusterEdges;
        // Sets the first window, the collecting counter being 1 at this point. It has to follow
        // the last connection, since the window is laid out over the final cluster sizes.
        computeRelevantClusters();
      }
      reportProgress("Finished connecting isolated nodes", "endDataScan");
      return false;
    }
    case CollectingClusterEdges:
      // As the kernel edges: the order of a cluster's pairs numbers its
      // nodes in the analysis, and must not follow the tree's order.
      sortPairsByFirstNode(ivCCEdges);
      buildFinalClusters(QELAX_ENV);
      ivState = CCAnalysis;
      reportProgress("Final cluster edges connected", "endDataScan");
      return false;
    case CCAnalysis:
      printStatus();
      printAnalysisResults(QELAX_ENV);
      // Clusters beyond the window are still waiting. The counter goes up first, as
      // computeRelevantClusters reads it, and the arrays of the finished window are cleared since
      // its rows are already written. The cluster sizes, the kernel densities and the map stay,
      // because every window uses them.
      if (ivMaxIndRelevantClusters < ivClusterSizes.getSize()) {
        ++ivIterationCounterCollectingEdges;
        ivState = CollectingClusterEdges;
        computeRelevantClusters();
        ivCCEdges.reset(QELAX_ENV);
        ivCCEdgesNum.reset(QELAX_ENV);
        forEachPerNodeArray([&](const char*, auto member) { (this->*member).reset(QELAX_ENV); });
        ivCCNodesNum.reset(QELAX_ENV);
        return false;
      }
      // The results are complete: both files are put in place before the
      // run says so.
      commitResultFiles(QELAX_ENV);
      reportProgress("Final clusters built", "endDataScan");
      ivState = AnalysisDone;
      reportProgress("Analysis done", "endDataScan");
      reportCompletionLog(0, "CGA Terminated Successfully");
      std::cout.flush();
      return true;
    default:
      QELAX_NEVER_REACHED();
  }
}

// ---------------------------------------------------------------------------
// Helpers of the state machine
// ---------------------------------------------------------------------------

void QELAXCGAData::resetSparseData(QELAX_ENV_DECL) {
  ivSparseDataPtr.reset(QELAX_ENV);
  ivSparseDataPtr = createSparseToDenseData(QELAX_ENV);
  ivSparseDataPtr->restart(0);
}

void QELAXCGAData::clearNodeBuffers(QELAX_ENV_DECL) {
  ivNodesBuffer.reset(QELAX_ENV);
  ivCCBuffer.reset(QELAX_ENV);
}

// The buffers are the form in which the map travels. After each change of the map they have to be
// filled again, or the workers would go on with the old clusters.
void QELAXCGAData::fillNodeBuffers(QELAX_ENV_DECL) {
  ivNodeToCCMap.copyToArrays(ivNodesBuffer, ivCCBuffer, QELAX_ENV);
}

// Chooses the range of cluster numbers whose edges are collected together, so that one pass need
// not hold the edges of the whole graph. An empty range has the lower bound above the upper one,
// as with no clusters at all: first is 1 and last is 0.
void QELAXCGAData::computeRelevantClusters() {
  const int64_t n = ivClusterSizes.getSize();
  const int64_t k = ivIterationCounterCollectingEdges;
  int64_t first = 1;
  int64_t last = 0;
  // Windows of equal cluster count. With 10 clusters in 3 windows the width is ceil(3.33) = 4,
  // which gives 1 to 4, 5 to 8 and, through the rule for the last window, 9 to 10.
  if (ivMaxNodesCollectingEdges == 0) {
    const int64_t windows = ivNumIterationsCollectingEdges;
    const int64_t width = int64_t(std::ceil(double(n) / double(windows)));
    first = (k - 1) * width + 1;
    // The last window ends at the last cluster; an earlier one that would
    // reach past it (5 clusters in 4 windows: 1-2, 3-4, 5-6) ends there
    // too, and the run ends after it.
    last = k == windows ? n : std::min(k * width, n);
  } else {
    // Windows by node count, each beginning behind the previous one. With sizes 40, 30 and 50 and
    // a limit of 80, the first window takes clusters 1 and 2 (70 nodes; the third would make 120)
    // and the second takes cluster 3. A cluster above the limit gets a window of its own, so every
    // window moves the run forward.
    first = k == 1 ? 1 : int64_t(ivMaxIndRelevantClusters) + 1;
    last = first - 1;
    if (first <= n) {
      // The first cluster always; the next ones while the total fits.
      int64_t total = ivClusterSizes[int32_t(first)];
      last = first;
      while (last < n && total + ivClusterSizes[int32_t(last + 1)] <= ivMaxNodesCollectingEdges) {
        ++last;
        total += ivClusterSizes[int32_t(last)];
      }
    }
  }
  ivMinIndRelevantClusters = int32_t(std::min<int64_t>(first, INT32_MAX));
  ivMaxIndRelevantClusters = int32_t(std::max<int64_t>(last, 0));
}

// Orders pairs by their first node and leaves the pairs of one node in the order they came: (5,2)
// (3,9) (5,1) becomes (3,9) (5,2) (5,1). A list already in order is found by one walk and left
// alone, without the copy. An odd last cell would not be moved.
void QELAXCGAData::sortPairsByFirstNode(QELAXArray<uint64_t>& pairs) {
  const int32_t p = pairs.getSize() / 2;
  bool sorted = true;
  for (int32_t k = 2; k <= p && sorted; ++k) sorted = pairs[2 * k - 3] <= pairs[2 * k - 1];
  if (sorted) return;
  std::vector<std::pair<uint64_t, uint64_t>> cells(static_cast<size_t>(p));
  for (int32_t k = 1; k <= p; ++k) cells[size_t(k - 1)] = {pairs[2 * k - 1], pairs[2 * k]};
  std::stable_sort(cells.begin(), cells.end(),
                   [](const std::pair<uint64_t, uint64_t>& a,
                      const std::pair<uint64_t, uint64_t>& b) { return a.first < b.first; });
  for (int32_t k = 1; k <= p; ++k) {
    pairs[2 * k - 1] = cells[size_t(k - 1)].first;
    pairs[2 * k] = cells[size_t(k - 1)].second;
  }
}

// The same sort for proposals kept in two parallel arrays: a node and its cluster are moved
// together, so cell i of both still belongs to one proposal.
void QELAXCGAData::sortProposalsByNode(QELAXArray<uint64_t>& nodes,
                                       QELAXArray<int32_t>& clusters) {
  const int32_t n = std::min(nodes.getSize(), clusters.getSize());
  bool sorted = true;
  for (int32_t i = 2; i <= n && sorted; ++i) sorted = nodes[i - 1] <= nodes[i];
  if (sorted) return;
  std::vector<std::pair<uint64_t, int32_t>> cells(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) cells[size_t(i - 1)] = {nodes[i], clusters[i]};
  std::stable_sort(cells.begin(), cells.end(),
                   [](const std::pair<uint64_t, int32_t>& a,
                      const std::pair<uint64_t, int32_t>& b) { return a.first < b.first; });
  for (int32_t i = 1; i <= n; ++i) {
    nodes[i] = cells[size_t(i - 1)].first;
    clusters[i] = cells[size_t(i - 1)].second;
  }
}

// ---------------------------------------------------------------------------
// Merge
// ---------------------------------------------------------------------------

namespace {

// Appends source's cells to target's; a sum beyond one array's size is a
// protocol error rather than a wrapped size.
template <class T>
bool appendCells(QELAXArray<T>& target, const QELAXArray<T>& source, QELAX_ENV_DECL) {
  // The sum is formed in 64 bits, since two large partial results can pass the 32-bit size. On
  // false the target has not been touched.
  if (int64_t(target.getSize()) + source.getSize() > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  target.copyAppend(source, QELAX_ENV);
  return true;
}

}  // namespace

// Adds the partial result of another process to this one. The state of this object decides what is
// merged, and every list of the other object is checked before it is appended, for one odd or
// uneven list would put everything behind it out of step. Merging an object with itself does
// nothing.
void QELAXCGAData::merge(QELAXSimpleAlgorithmAbstractData* otherData, QELAX_ENV_DECL) {
  if (otherData == this) return;
  QELAX_ASSERT_CAUSE(otherData != nullptr &&
                         otherData->isKindOf(QELAXCGAData::classTypeName()),
                     "Partial result to merge is not a group-analysis object");
  QELAXCGAData& other = static_cast<QELAXCGAData&>(*otherData);
  const char* const where = "QELAXCGAData::merge";
  const char* const tooLong = "the merged partial results exceed the size of one array";
  bool fits = true;
  switch (ivState) {
    case BuildingKernel:
      if (ivKernelPtr.get() == nullptr || other.ivKernelPtr.get() == nullptr) {
        protocolError(where, "a partial result of the kernel has no kernel data", QELAX_ENV);
      }
      ivKernelPtr->merge(other.ivKernelPtr.get(), QELAX_ENV);
      break;
    case CollectingKernelEdges:
      // An odd list would shift the pairs of every later partial result by one cell and turn
      // second nodes into first ones.
      if (other.ivKernelEdges.getSize() % 2 != 0) {
        protocolError(where, "ivKernelEdges holds an odd number of nodes", QELAX_ENV);
      }
      fits = appendCells(ivKernelEdges, other.ivKernelEdges, QELAX_ENV);
      break;
    case ConnectingIsolatedNodes:
      // Both sides are compared: if this object's own lists already differed, appending two equal
      // ones would still pair nodes with the wrong clusters.
      if (other.ivNodesToConnect.getSize() != other.ivClustersToConnectNodesTo.getSize() ||
          ivNodesToConnect.getSize() != ivClustersToConnectNodesTo.getSize()) {
        protocolError(where,
                      "ivNodesToConnect and ivClustersToConnectNodesTo differ in length",
                      QELAX_ENV);
      }
      fits = appendCells(ivNodesToConnect, other.ivNodesToConnect, QELAX_ENV) &&
             appendCells(ivClustersToConnectNodesTo, other.ivClustersToConnectNodesTo, QELAX_ENV);
      break;
    case CollectingClusterEdges:
      if (other.ivCCEdges.getSize() % 2 != 0) {
        protocolError(where, "ivCCEdges holds an odd number of nodes", QELAX_ENV);
      }
      fits = appendCells(ivCCEdges, other.ivCCEdges, QELAX_ENV);
      break;
    case CCAnalysis:
      // ivCCEdges and ivCCEdgesNum came from the master: they stay.
      forEachPerNodeArray([&](const char*, auto member) {
        // Every per-node array grows by the other object's cells in the same merge, and
        // ivCCNodesNum by its run lengths just below. Run i therefore covers the same cells in all
        // of them, whatever order the partial results come in. Once one append fails, the rest are
        // skipped.
        fits = fits && appendCells(this->*member, other.*member, QELAX_ENV);
      });
      fits = fits && appendCells(ivCCNodesNum, other.ivCCNodesNum, QELAX_ENV);
      break;
    default:
      QELAX_NEVER_REACHED();
  }
  if (!fits) protocolError(where, tooLong, QELAX_ENV);
  traceEvent(40, "merge finished", false);
}

// ---------------------------------------------------------------------------
// Kernel edges and initial clusters
// ---------------------------------------------------------------------------

namespace {

// Dense 0-based indexes of node numbers in the order the nodes are first
// looked up, and the node of every index.
class NodeIndex {
 public:
  // Holds a reference to the caller's environment pointer, not a copy, so the index must not
  // outlive the function that made it.
  explicit NodeIndex(QELAXEnv*& env) : ivEnv(env) {}
  // The map needs the environment to be cleared, so this is done here while the pointer is still
  // at hand; without copying or assignment there is one owner who does it.
  ~NodeIndex() { ivSlots.clear(ivEnv); }
  NodeIndex(const NodeIndex&) = delete;
  NodeIndex& operator=(const NodeIndex&) = delete;

  // Node numbers can be any 64-bit value, while a graph wants indexes from 0 without gaps. Looking
  // up 70, 12 and 70 again gives 0, 1 and 0, and ivNodes then holds 70, 12 for the way back.
  uint32_t indexOf(uint64_t node) {
    // The map holds index + 1; a new node is created at 0.
    int32_t& slot = ivSlots.at(node, ivEnv);
    if (slot == 0) {
      // The slot stores index + 1 in 32 signed bits, so the number of nodes has to stay within
      // that range.
      QELAX_ASSERT_CAUSE(ivNodes.size() < size_t(std::numeric_limits<int32_t>::max()),
                         "Too many nodes for one graph");
      ivNodes.push_back(node);
      slot = int32_t(ivNodes.size());
    }
    return uint32_t(slot - 1);
  }
  // The node of every index, in index order.
  void copyNodes(std::vector<uint64_t>& nodes) const { nodes = ivNodes; }

 private:
  QELAXEnv*& ivEnv;
  QELAXDIFNodeMap<int32_t> ivSlots;
  std::vector<uint64_t> ivNodes;
};

}  // namespace

// Turns this process's slice of the sparse kernel into pairs of node numbers. Rows and columns are
// positions in the kernel's own and other samples, translated to nodes through getSampleId and
// getOtherSampleId. A stored cell counts as an edge by being there; its value is not used.
void QELAXCGAData::collectKernelEdges(QELAX_ENV_DECL) {
  QELAXKernelData& data = kernel();
  const int32_t rows = data.getKernelColSampleNumber().getSize();
  const int32_t columns = data.getOtherSamplesOrder().getSize();
  const bool anyCovered = ivCoveredNodes.size() > 0;
  for (const QELAXKernelSlice::Row row : data.getSparseKernelMatrix()) {
    QELAX_ASSERT_CAUSE(row.position >= 1 && row.position <= uint64_t(rows),
                       "Kernel row outside the kernel's own samples");
    const uint64_t first = data.getSampleId(int32_t(row.position));
    // A row of a covered node is left out as a whole, which saves looking at its cells; covered
    // second nodes are filtered one by one below.
    if (anyCovered && ivCoveredNodes.find(first) != nullptr) continue;
    for (const QELAXKernelSlice::Cell& cell : row) {
      QELAX_ASSERT_CAUSE(cell.first >= 1 && cell.first <= uint64_t(columns),
                         "Kernel column outside the kernel's other samples");
      const uint64_t second = data.getOtherSampleId(int32_t(cell.first));
      if (second == first) continue;
      if (anyCovered && ivCoveredNodes.find(second) != nullptr) continue;
      const int32_t at = ivKernelEdges.getSize();
      QELAX_ASSERT_CAUSE(at <= std::numeric_limits<int32_t>::max() - 2,
                         "Too many kernel edges for one array");
      // Two cells are added per pair and filled at once, so the list stays even at every step. The
      // check before it keeps at + 2 inside the 32-bit range.
      ivKernelEdges.autoExtend(at + 2, QELAX_ENV);
      ivKernelEdges[at + 1] = first;
      ivKernelEdges[at + 2] = second;
    }
  }
  // The matrix is no longer needed and is freed before the edges are sent, so the two do not have
  // to be held together for longer than this loop.
  data.resetKernelData(QELAX_ENV);
}

// Rewrites pairs of node numbers as pairs of dense indexes for the graph classes and returns the
// node behind every index. The indexes follow first appearance, so the order of the pairs matters.
// For (8,3) (8,5) the nodes become 3, 8, 5 and the edges (1,0) (1,2).
void QELAXCGAData::indexPairs(const QELAXArray<uint64_t>& pairs, std::vector<uint64_t>& nodes,
                              EdgeList& edges, QELAX_ENV_DECL) {
  NodeIndex index(QELAX_ENV);
  const int32_t n = pairs.getSize() / 2;
  edges.clear();
  edges.reserve(size_t(n));
  for (int32_t k = 1; k <= n; ++k) {
    // The second node of a pair is indexed before the first.
    const uint32_t second = index.indexOf(pairs[2 * k]);
    const uint32_t first = index.indexOf(pairs[2 * k - 1]);
    edges.emplace_back(first, second);
  }
  index.copyNodes(nodes);
}

// Groups the nodes that the kernel edges link and makes the first version of the node-to-cluster
// map. It is reached from both starts of a run, with ivKernelEdges filled either by the kernel
// passes or from the kernel values file. At the end the buffers are filled, so that the next
// request can carry the map.
void QELAXCGAData::buildInitialClusters(QELAX_ENV_DECL) {
  if (ivState != CollectingKernelEdges && ivState != StartFromKernel) QELAX_NEVER_REACHED();
  NodeLists clusters;
  std::vector<double> densities;
  std::vector<uint64_t> nodes;
  {
    // The block ends the life of the edge list and the graph before the maps grow; beyond it only
    // the clusters, their densities and the node numbers are needed.
    EdgeList edges;
    indexPairs(ivKernelEdges, nodes, edges, QELAX_ENV);
    const Graph graph(uint32_t(nodes.size()), edges);
    // The maximum size is applied while the clusters are formed. densities runs parallel to
    // clusters, one value each, and both count from 0, while cluster numbers count from 1.
    graph.clusterBySize(clusters, ivMaxClusterSize, densities);
  }
  const int32_t count = int32_t(clusters.size());
  ivNumCCInGraph.autoExtend(ivIterationCounter, QELAX_ENV);
  ivNumCCInGraph[ivIterationCounter] = count;
  ivClusterSizes.setSize(0, QELAX_ENV);
  ivClusterSizes.setSize(count, QELAX_ENV);
  ivCCKernelDensities.setSize(0, QELAX_ENV);
  ivCCKernelDensities.setSize(count, QELAX_ENV);
  // The map is not cleared: it may hold groups of an earlier iteration.
  ivNodeToCCMap.makeAccumulating(QELAX_ENV);
  ivNodeToIterationConnectedMap.makeAccumulating(QELAX_ENV);
  double totalNodes = 0.0;
  double totalDensity = 0.0;
  for (int32_t i = 1; i <= count; ++i) {
    const NodeList& members = clusters[size_t(i - 1)];
    for (uint32_t member : members) {
      const uint64_t node = nodes[member];
      // Numbers start at 1, which leaves 0 free to mean no cluster, as in checkConnectingNode and
      // in the pair list of buildFinalClusters.
      ivNodeToCCMap.at(node, QELAX_ENV) = i;
      // 0 marks a node that came from the kernel. Nodes connected later get the number of their
      // pass, 1 or more, and the result files tell core nodes from the others by this.
      ivNodeToIterationConnectedMap.at(node, QELAX_ENV) = 0;
    }
    ivClusterSizes[i] = int32_t(members.size());
    ivCCKernelDensities[i] = densities[size_t(i - 1)];
    totalNodes += double(members.size());
    totalDensity += densities[size_t(i - 1)];
  }
  std::cout << "buildInitialClusters: Found " << count << " initial clusters\n";
  std::cout << "buildInitialClusters: Found " << totalNodes << " kernel nodes\n";
  // Without clusters the averages would divide by zero, so the line is left out.
  if (count > 0) {
    std::cout << "buildInitialClusters: avg core cluster size = " << totalNodes / count
              << ", avg kernel density = " << totalDensity / count << "\n";
  }
  std::cout.flush();
  clusters.clear();
  nodes.clear();
  fillNodeBuffers(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Isolated-node connection
// ---------------------------------------------------------------------------

void QELAXCGAData::checkConnectingNode(uint64_t node, const QELAXArray<double>& row,
                                       QELAX_ENV_DECL) {
  // Proposes a cluster for one node that has none. The map itself is not changed: every process
  // votes on the map as it stood at the start of the pass, and the master applies the proposals in
  // endDataScan, so the result does not depend on which process read which node.
  if (ivNodeToCCMap.find(node) != nullptr) return;
  // The clusters of the neighbours, each with its position in the row.
  ivVotes.clear();
  const int32_t n = row.getSize();
  for (int32_t j = 1; j <= n; ++j) {
    uint64_t neighbour = 0;
    // The neighbours fill the front of the row; the first cell that is no node number ends them.
    if (!neighbourNumber(row[j], neighbour)) break;
    const int32_t* cluster = ivNodeToCCMap.find(neighbour);
    if (cluster != nullptr) {
      // One vote packs the cluster into the upper 32 bits and the position in the row into the
      // lower 32. A plain sort then brings the votes of a cluster together, with their positions
      // ascending.
      ivVotes.push_back((uint64_t(uint32_t(*cluster)) << 32) | uint32_t(j));
    }
  }
  // Counting vote by vote, a cluster becomes the best when its count passes
  // the best count: the winner has the most votes and, among equals, the
  // earliest last vote (the vote that brought it to the top count).
  int32_t best = 0;
  int64_t bestVotes = 0;
  uint32_t bestLast = 0;
  if (!ivVotes.empty()) {
    std::sort(ivVotes.begin(), ivVotes.end());
    size_t i = 0;
    while (i < ivVotes.size()) {
      const uint32_t cluster = uint32_t(ivVotes[i] >> 32);
      size_t j = i;
      while (j < ivVotes.size() && uint32_t(ivVotes[j] >> 32) == cluster) ++j;
      const int64_t votes = int64_t(j - i);
      // The sort left the group's largest position at its end, which is the cluster's last vote.
      const uint32_t last = uint32_t(ivVotes[j - 1]);
      // With neighbours in clusters 7, 4, 4, 7 both reach two votes. Cluster 4 had its last vote
      // at position 3, cluster 7 at position 4, so the node goes to cluster 4.
      if (votes > bestVotes || (votes == bestVotes && last < bestLast)) {
        best = int32_t(cluster);
        bestVotes = votes;
        bestLast = last;
      }
      i = j;
    }
  }
  // A node whose neighbours are all without a cluster proposes nothing. It is looked at again in
  // the next pass, when some of them may have been connected.
  if (best != 0) {
    ivNodesToConnect.append(node, QELAX_ENV);
    ivClustersToConnectNodesTo.append(best, QELAX_ENV);
  }
  if (ivSampleTraceOn != 0) {
    std::cout << "checkConnectingNode: node " << node;
    if (best != 0) {
      std::cout << " to be connected to cluster " << best << "\n";
    } else {
      std::cout << ", no connecting cluster was found \n";
    }
  }
}

// Applies the proposals in the order they stand, which endDataScan has sorted by node. Returns
// whether any node was taken in, and that decides whether another connecting pass is worth its
// cost.
bool QELAXCGAData::connectCollectedNodes(QELAX_ENV_DECL) {
  const char* const where = "QELAXCGAData::connectCollectedNodes";
  const int32_t n = ivNodesToConnect.getSize();
  const int32_t clusters = ivClusterSizes.getSize();
  // The proposals come from other processes: every cluster number is
  // checked before any is used as an index.
  if (ivClustersToConnectNodesTo.getSize() != n) {
    protocolError(where, "ivNodesToConnect holds " + std::to_string(n) +
                             " nodes and ivClustersToConnectNodesTo " +
                             std::to_string(ivClustersToConnectNodesTo.getSize()) + " clusters",
                  QELAX_ENV);
  }
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t c = ivClustersToConnectNodesTo[i];
    if (c < 1 || c > clusters) {
      protocolError(where, "ivClustersToConnectNodesTo cell " + std::to_string(i) +
                               " holds the cluster number " + std::to_string(c) + " of " +
                               std::to_string(clusters) + " clusters",
                    QELAX_ENV);
    }
  }
  ivNodeToCCMap.makeAccumulating(QELAX_ENV);
  ivNodeToIterationConnectedMap.makeAccumulating(QELAX_ENV);
  bool connected = false;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t c = ivClustersToConnectNodesTo[i];
    // A full cluster refuses, and the node stays without a cluster for now. With a maximum of 100
    // and a cluster of 99, proposals of nodes 5 and 9 end with 5 inside and 9 left out, as the
    // size is counted up at once.
    if (ivClusterSizes[c] >= ivMaxClusterSize) continue;
    const uint64_t node = ivNodesToConnect[i];
    ivNodeToCCMap.at(node, QELAX_ENV) = c;
    // The pass number tells later that this node was joined to the cluster and was not part of its
    // kernel.
    ivNodeToIterationConnectedMap.at(node, QELAX_ENV) = ivConnectingNodesIterationCounter;
    ++ivClusterSizes[c];
    connected = true;
  }
  // The map has changed, so the buffers are renewed before the next request takes them to the
  // workers.
  fillNodeBuffers(QELAX_ENV);
  return connected;
}

// ---------------------------------------------------------------------------
// Cluster edges, final clusters, analysis and result files
// ---------------------------------------------------------------------------

namespace {

// Text of the result files: integers in decimal, other numbers in the
// general form with six significant digits.
template <class T>
void appendInteger(std::string& out, T value) {
  // The longest 64-bit integer takes 20 characters, sign included, so the conversion fits. No NUL
  // is written; the end pointer gives the length.
  char digits[24];
  const char* const end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, size_t(end - digits));
}

void appendNumber(std::string& out, double value) {
  char digits[32];
  // Six significant digits, a sign and an exponent come to 13 characters at most, as in
  // -1.23457e-308, well within the buffer.
  const int n = std::snprintf(digits, sizeof(digits), "%g", value);
  out.append(digits, size_t(n));
}

// The ratio of the largest to the smallest rank of a cluster.
void appendRatio(std::string& out, double largest, double smallest) {
  // A smallest rank of exactly 0 would divide by zero, so the text is fixed here rather than left
  // to the platform's way of printing infinity.
  if (smallest == 0.0) {
    out += "Inf";
  } else {
    appendNumber(out, largest / smallest);
  }
}

// The divisor of a link density, s (s - 1), in 64 bits: a cluster of 46341
// nodes already passes the 32-bit range.
double orderedPairs(int32_t size) { return double(int64_t(size) * (int64_t(size) - 1)); }

// A count of 64 bits in a 32-bit cell of the run summary.
int32_t saturated(int64_t count) {
  // Caps the count at 2147483647 instead of letting it wrap into a negative number.
  return int32_t(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

// A result file's rows are written out in blocks of about this many bytes.
constexpr size_t kResultBlock = size_t(1) << 20;

}  // namespace

const char* const QELAXCGAData::cvClustersSuffix = ".clusters.csv";
const char* const QELAXCGAData::cvNodesSuffix = ".nodes.csv";
const char* const QELAXCGAData::cvClustersHeader =
    "GroupNumber,Size,Density,KernelDensity,CoreNodesFraction,"
    "MaxRankType1,MinRankType1,MaxMinRankRatioType1,MaxRankLinksType2,"
    "MinRankLinksType2,MaxMinRankRatioLinksType2";
const char* const QELAXCGAData::cvNodesHeader =
    "NodeNumber,GroupNumber,IsCoreNode,RankType1,RankOrderType1,"
    "RankType2,RankOrderType2,"
    "InDegree,OutDegree,WeightedInDegree,WeightedOutDegree,"
    "IsGroupLeaderType1,GroupLeaderType1Conf,IsGroupLeaderType2,GroupLeaderType2Conf";

// Adds a directed pair from this node to every neighbour in the same cluster. Links to other
// clusters, to nodes without a cluster and to the node itself are dropped, which
// buildFinalClusters relies on: it treats such a pair as a protocol error.
void QELAXCGAData::addEdges(uint64_t node, const QELAXArray<double>& row, QELAX_ENV_DECL) {
  const bool trace = ivSampleTraceOn != 0;
  if (trace) std::cout << "addEdges: statring node " << node << "\n";
  const int32_t* own = ivNodeToCCMap.find(node);
  if (own == nullptr) return;
  const int32_t cluster = *own;
  // The neighbours in the node's own cluster, in row order.
  ivRowNeighbours.clear();
  const int32_t n = row.getSize();
  for (int32_t j = 1; j <= n; ++j) {
    uint64_t neighbour = 0;
    if (!neighbourNumber(row[j], neighbour)) break;
    if (neighbour == node) continue;
    const int32_t* other = ivNodeToCCMap.find(neighbour);
    if (other != nullptr && *other == cluster) ivRowNeighbours.push_back(neighbour);
  }
  // A neighbour listed twice counts once, at its first place.
  const size_t m = ivRowNeighbours.size();
  bool repeated = false;
  // The sorted copy serves to find repeats; the pairs are still written in row order. For the row
  // 9, 4, 9 the distinct list is 4, 9, so repeated is set and one flag per distinct neighbour is
  // needed. Rows without repeats skip the flags and the searches.
  if (m > 1) {
    ivDistinctNeighbours.assign(ivRowNeighbours.begin(), ivRowNeighbours.end());
    std::sort(ivDistinctNeighbours.begin(), ivDistinctNeighbours.end());
    const auto last = std::unique(ivDistinctNeighbours.begin(), ivDistinctNeighbours.end());
    repeated = last != ivDistinctNeighbours.end();
    ivDistinctNeighbours.erase(last, ivDistinctNeighbours.end());
    if (repeated) ivNeighbourTaken.assign(ivDistinctNeighbours.size(), 0);
  }
  int32_t at = ivCCEdges.getSize();
  for (size_t k = 0; k < m; ++k) {
    const uint64_t neighbour = ivRowNeighbours[k];
    if (repeated) {
      const size_t slot = size_t(std::lower_bound(ivDistinctNeighbours.begin(),
                                                  ivDistinctNeighbours.end(), neighbour) -
                                 ivDistinctNeighbours.begin());
      // The flag of a neighbour is set at its first place, so 9, 4, 9 yields pairs to 9 and 4.
      // Counting the second 9 would push the link density above what s (s - 1) pairs allow.
      if (ivNeighbourTaken[slot] != 0) continue;
      ivNeighbourTaken[slot] = 1;
    }
    QELAX_ASSERT_CAUSE(at <= std::numeric_limits<int32_t>::max() - 2,
                       "Too many cluster edges for one array");
    ivCCEdges.autoExtend(at + 2, QELAX_ENV);
    ivCCEdges[at + 1] = node;
    ivCCEdges[at + 2] = neighbour;
    at += 2;
    if (trace) std::cout << "addEdges: added edge (" << node << ", " << neighbour << ")\n";
  }
  if (trace) std::cout << "addEdges: ending node " << node << "\n";
}

// Prepares the analysis of one window on the master: marks the window's nodes as covered, checks
// every collected pair, drops those of clusters outside the size limits and lays the rest out
// cluster by cluster. ivCCEdges then holds the runs one after another and ivCCEdgesNum the number
// of pairs in each, which is how analyzeClusters walks them.
void QELAXCGAData::buildFinalClusters(QELAX_ENV_DECL) {
  if (ivState != CollectingClusterEdges) QELAX_NEVER_REACHED();
  const char* const where = "QELAXCGAData::buildFinalClusters";
  // The clusters are those of ivClusterSizes (as many as ivNumCCInGraph
  // counts for the iteration).
  const int32_t n = ivClusterSizes.getSize();
  const int32_t lo = ivMinIndRelevantClusters;
  const int32_t hi = ivMaxIndRelevantClusters;
  // The bounds 1 and n are tested before ivClusterSizes is indexed, so the test can be asked about
  // any number. Besides the window, the cluster must keep to both size limits.
  const auto relevant = [&](int32_t c) {
    return c >= lo && c <= hi && c >= 1 && c <= n && ivClusterSizes[c] >= ivMinClusterSize &&
           ivClusterSizes[c] <= ivMaxClusterSize;
  };
  // 3. The nodes of the relevant clusters are done with.
  {
    QELAXArray<uint64_t> nodes;
    QELAXArray<int32_t> clusters;
    ivNodeToCCMap.copyToArrays(nodes, clusters, QELAX_ENV);
    ivCoveredNodes.makeAccumulating(QELAX_ENV);
    for (int32_t i = 1; i <= nodes.getSize(); ++i) {
      // Later passes skip the rows of these nodes in update. The stored value has no meaning;
      // being in the map is what counts.
      if (relevant(clusters[i])) ivCoveredNodes.at(nodes[i], QELAX_ENV) = 0;
    }
    nodes.reset(QELAX_ENV);
    clusters.reset(QELAX_ENV);
  }
  // 4. Every pair collected in the window, relevant or not.
  const int32_t pairs = ivCCEdges.getSize() / 2;
  ivNumEdgesInGraph.autoExtend(ivIterationCounter, QELAX_ENV);
  // Adds to what earlier windows counted, so after the last window the cell covers the whole
  // iteration. The sum is formed in 64 bits and capped.
  ivNumEdgesInGraph[ivIterationCounter] =
      saturated(int64_t(ivNumEdgesInGraph[ivIterationCounter]) + pairs);
  // 5. The cluster of every pair, checked: the pairs come from every
  // process, and only two distinct nodes of one cluster make one.
  std::vector<int32_t> pairCluster(size_t(pairs), 0);
  std::vector<int64_t> counts(size_t(n) + 1, 0);
  for (int32_t k = 1; k <= pairs; ++k) {
    const uint64_t from = ivCCEdges[2 * k - 1];
    const uint64_t to = ivCCEdges[2 * k];
    const int32_t* a = ivNodeToCCMap.find(from);
    const int32_t* b = ivNodeToCCMap.find(to);
    // The loop completes its checks before anything is laid out, so a foreign pair cannot reach
    // the density or the counts. A failure ends the run, since the master and a worker must then
    // have had different maps.
    if (a == nullptr || b == nullptr || *a != *b || from == to || *a < 1 || *a > n) {
      protocolError(where,
                    "ivCCEdges pair " + std::to_string(k) + " (" + std::to_string(from) + ", " +
                        std::to_string(to) + ") is no link inside one cluster",
                    QELAX_ENV);
    }
    if (!relevant(*a)) continue;
    pairCluster[size_t(k - 1)] = *a;
    ++counts[size_t(*a)];
  }
  // 6.
  int64_t kept = 0;
  int64_t relevantNodes = 0;
  int32_t relevantClusters = 0;
  for (int32_t c = 1; c <= n; ++c) {
    // A cluster in which no pair was found gets no run. It is not analysed and has no row in the
    // result files, though its nodes are covered if its size was within the limits.
    if (counts[size_t(c)] == 0) continue;
    kept += counts[size_t(c)];
    relevantNodes += ivClusterSizes[c];
    ++relevantClusters;
  }
  ivNodesInRelevantClusters.autoExtend(ivIterationCounter, QELAX_ENV);
  ivNodesInRelevantClusters[ivIterationCounter] = saturated(relevantNodes);
  // 7. - 8. The kept pairs cluster after cluster, each cluster's in their
  // order.
  if (ivIterationCounterCollectingEdges == 1 || ivCCDensities.getSize() != n) {
    // One cell per cluster of the whole run, so the cells can be indexed by cluster number. They
    // are made once, in the first window, and later windows fill in their own.
    ivCCDensities.setSize(0, QELAX_ENV);
    ivCCDensities.setSize(n, QELAX_ENV);
  }
  // A counting sort. next holds, for each cluster, the place of its next pair. With pair clusters
  // 2, 1, 2 the counts are 1 and 2, next starts at 0 and 1, and the pairs go to places 1, 0 and 2.
  // Pairs of one cluster keep their order, which later numbers the nodes.
  std::vector<int64_t> next(size_t(n) + 1, 0);
  QELAXArray<uint64_t> laid;
  laid.setSizeCapacity(int32_t(2 * kept), int32_t(2 * kept), QELAX_ENV);
  ivCCEdgesNum.setSize(0, QELAX_ENV);
  ivCCEdgesNum.setSizeCapacity(relevantClusters, relevantClusters, QELAX_ENV);
  int64_t offset = 0;
  int32_t cell = 0;
  for (int32_t c = 1; c <= n; ++c) {
    const int64_t count = counts[size_t(c)];
    if (count == 0) continue;
    next[size_t(c)] = offset;
    offset += count;
    ivCCEdgesNum[++cell] = int32_t(count);
    // The share of possible directed links that exist: 6 pairs in a cluster of 4 nodes give 6 / 12
    // = 0.5. The divisor is not 0, because a counted pair has two distinct nodes in this cluster.
    ivCCDensities[c] = double(count) / orderedPairs(ivClusterSizes[c]);
  }
  for (int32_t k = 1; k <= pairs; ++k) {
    const int32_t c = pairCluster[size_t(k - 1)];
    if (c == 0) continue;
    // Places count pairs, cells count nodes, hence the factor 2. The increment reserves the next
    // place for the cluster's following pair.
    const int32_t at = int32_t(2 * next[size_t(c)]++);
    laid[at + 1] = ivCCEdges[2 * k - 1];
    laid[at + 2] = ivCCEdges[2 * k];
  }
  // Replaces the collected list by the ordered one; from here on ivCCEdges has a meaning only
  // together with ivCCEdgesNum.
  ivCCEdges.transferFrom(laid, QELAX_ENV);
  // 9.
  const int64_t windowSize = int64_t(hi) - lo + 1;
  const int32_t rank = qelaxProcessRank();
  std::ostringstream text;
  text << "\n[Worker:" << rank << " >>> buildFinalClusters: going over cluster number " << lo
       << " to " << hi << " (total " << windowSize << ") ]\n"
       << "\n[Worker:" << rank << " >>> buildFinalClusters: done, " << relevantClusters
       << " clusters found relevant (out of " << windowSize << ") ]";
  reportLog(0, text.str());
}

// Sums the run lengths in 64 bits and refuses any below 1. An empty run would make two runs start
// at the same cell, and a negative one would lead the walk backwards.
int64_t QELAXCGAData::runTotal(const QELAXArray<int32_t>& counts, const char* name,
                               const char* unit, const char* where, QELAX_ENV_DECL) {
  int64_t total = 0;
  for (int32_t i = 1; i <= counts.getSize(); ++i) {
    if (counts[i] < 1) {
      protocolError(where,
                    std::string(name) + " cell " + std::to_string(i) + " holds " +
                        std::to_string(counts[i]) + " " + unit,
                    QELAX_ENV);
    }
    total += counts[i];
  }
  return total;
}

// The pairs the runs promise must be exactly the pairs present, two cells each. Only then does a
// walk over the runs stay within ivCCEdges and end at its last cell.
void QELAXCGAData::checkEdgeRuns(const char* where, QELAX_ENV_DECL) const {
  const int64_t total = runTotal(ivCCEdgesNum, "ivCCEdgesNum", "pairs", where, QELAX_ENV);
  if (2 * total != ivCCEdges.getSize()) {
    protocolError(where,
                  "ivCCEdgesNum counts " + std::to_string(total) + " pairs and ivCCEdges holds " +
                      std::to_string(ivCCEdges.getSize()) + " nodes",
                  QELAX_ENV);
  }
}

// The same for the analysis results: the total of the runs has to equal the length of every
// per-node array, since one start position is used in all of them.
void QELAXCGAData::checkNodeRuns(const char* where, QELAX_ENV_DECL) const {
  const int64_t total = runTotal(ivCCNodesNum, "ivCCNodesNum", "nodes", where, QELAX_ENV);
  forEachPerNodeArray([&](const char* name, auto member) {
    const int32_t size = (this->*member).getSize();
    if (size != total) {
      protocolError(where,
                    "ivCCNodesNum counts " + std::to_string(total) + " nodes and " + name +
                        " holds " + std::to_string(size),
                    QELAX_ENV);
    }
  });
}

void QELAXCGAData::rankClusterNodes(const GraphBase& graph, const std::vector<uint64_t>& nodes,
                                    QELAXArray<uint64_t>& order, QELAXArray<double>& ranks,
                                    QELAXArray<int32_t>& degrees, QELAXArray<double>& weighted,
                                    QELAX_ENV_DECL) {
  // Appends one cluster's nodes, by falling rank, to four parallel arrays: node, rank, number of
  // neighbours and the sum of the neighbours' ranks. Called once for the graph and once for its
  // transpose, it gives out-degrees the first time and in-degrees the second.
  std::vector<double> rank;
  graph.pageRank(rank, 10, 0.1, 0.15);
  const uint32_t m = graph.getNodeCount();
  // Indexes are sorted instead of the ranks, so each place still leads to its node, its neighbours
  // and its rank.
  std::vector<uint32_t> byRank(m);
  for (uint32_t i = 0; i < m; ++i) byRank[i] = i;
  // Descending rank; equal ranks keep ascending index (first appearance).
  std::stable_sort(byRank.begin(), byRank.end(),
                   [&rank](uint32_t a, uint32_t b) { return rank[a] > rank[b]; });
  // Whatever earlier clusters added stays in front; the run of this one begins at cell at + 1.
  const int32_t at = order.getSize();
  QELAX_ASSERT_CAUSE(int64_t(at) + m <= std::numeric_limits<int32_t>::max(),
                     "Too many analysed nodes for one array");
  const int32_t end = at + int32_t(m);
  order.autoExtend(end, QELAX_ENV);
  ranks.autoExtend(end, QELAX_ENV);
  degrees.autoExtend(end, QELAX_ENV);
  weighted.autoExtend(end, QELAX_ENV);
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t index = byRank[k];
    const NeighbourSet& targets = graph.neighbours(index);
    double sum = 0.0;
    // With neighbours of rank 0.2 and 0.3, the weighted degree is 0.5, while the plain degree is
    // 2.
    for (uint32_t target : targets) sum += rank[target];
    const int32_t cell = at + int32_t(k) + 1;
    order[cell] = nodes[index];
    ranks[cell] = rank[index];
    degrees[cell] = int32_t(targets.size());
    weighted[cell] = sum;
  }
}

// Ranks the nodes of the clusters that fall to this process. It walks the runs laid out by
// buildFinalClusters and, for each of its own, builds a graph, ranks it, reverses the edges and
// ranks it again. One entry of ivCCNodesNum per cluster records how many cells were added to each
// per-node array.
void QELAXCGAData::analyzeClusters(QELAX_ENV_DECL) {
  // 1.
  forEachPerNodeArray([&](const char*, auto member) { (this->*member).setSize(0, QELAX_ENV); });
  ivCCNodesNum.setSize(0, QELAX_ENV);
  // 2. - 3.
  const int32_t processes = qelaxProcessCount();
  const int32_t rank = qelaxProcessRank();
  const int32_t clusters = ivCCEdgesNum.getSize();
  std::ostringstream log;
  log << "\n[Worker:" << rank << " >>> analyzeClusters starts, numOfWorkers = " << processes
      << "nedges = " << clusters << ", as QELAXInt" << clusters << ",nedgel " << clusters << "\n";
  // The layout came from the master: it is walked only when it adds up.
  checkEdgeRuns("QELAXCGAData::analyzeClusters", QELAX_ENV);
  // 4.
  int32_t first = 1;
  int32_t analysed = 0;
  std::vector<uint64_t> nodes;
  EdgeList links;
  for (int32_t i = 1; i <= clusters; ++i) {
    const int32_t count = ivCCEdgesNum[i];
    // Clusters are dealt out in turn: with 3 processes, rank 1 takes 1, 4, 7, rank 2 takes 2, 5, 8
    // and rank 0 takes 3, 6, 9. A skipped run still has to move first past its cells, two per
    // pair, or the next run would be read from the wrong place.
    if (rank != i % processes) {
      first += 2 * count;
      continue;
    }
    links.clear();
    links.reserve(size_t(count));
    {
      // A new index for every cluster, so its nodes are numbered from 0 again. The block frees the
      // map before the graph is built.
      NodeIndex index(QELAX_ENV);
      for (int32_t k = 0; k < count; ++k, first += 2) {
        // Here the first node of a pair is indexed before the second, unlike in indexPairs. The
        // numbering decides the order of nodes with equal rank, so changing it can change the
        // result files.
        const uint32_t from = index.indexOf(ivCCEdges[first]);
        const uint32_t to = index.indexOf(ivCCEdges[first + 1]);
        links.emplace_back(from, to);
      }
      index.copyNodes(nodes);
    }
    Digraph graph(uint32_t(nodes.size()), links);
    // Counts the nodes that occur in at least one pair. A member of the cluster without a link
    // inside it is not among them, so this can be less than the cluster's entry in ivClusterSizes.
    ivCCNodesNum.append(int32_t(nodes.size()), QELAX_ENV);
    rankClusterNodes(graph, nodes, ivCCNodesByPageRank, ivPageRanks, ivCCOutDegrees,
                     ivOutDegreesWeightedByPageRank, QELAX_ENV);
    // Reversing the edges keeps the indexes, so nodes still fits, and both rank orders list the
    // same nodes. The out-degrees have to be taken before this point.
    graph.transpose();
    rankClusterNodes(graph, nodes, ivCCNodesByPageRankTransposed, ivPageRanksTransposed,
                     ivCCInDegrees, ivInDegreesWeightedByPageRankTransposed, QELAX_ENV);
    ++analysed;
  }
  // 5.
  log << "\n[Worker:" << rank << " >>> analyzeClusters completed, " << analysed
      << " clusters analyzed locally ]";
  reportLog(2, log.str());
}

// The output name net in iteration 1 gives net_1.clusters.csv and net_1.nodes.csv. Writing,
// committing and declaring the files all build the name here and so agree on it.
std::string QELAXCGAData::resultFileName(const char* suffix) const {
  return std::string(ivOutputFileName.text.c_str()) + "_" + std::to_string(ivIterationCounter) +
         suffix;
}

// Ends the process, with the file as the title of the report. An empty reason leaves out the
// brackets.
void QELAXCGAData::outputFileError(const std::string& fileName, const std::string& reason) {
  std::string text = "QELAXCGAData::printAnalysisResults: Unable to write output file";
  if (!reason.empty()) text += " (" + reason + ")";
  reportError(cvOutputFileErrorCode, fileName.c_str(), text.c_str(), true);
  QELAX_NEVER_REACHED();
}

// Writes the rows of one window's clusters on the master. The merged runs are checked, brought
// into cluster order and written, one row per cluster to one file and one per node to the other.
// The rows collect in two strings that are written out in blocks.
void QELAXCGAData::printAnalysisResults(QELAX_ENV_DECL) {
  // 1. - 2.
  if (ivState != CCAnalysis) QELAX_NEVER_REACHED();
  if (ivOutputFileName.text.length() == 0) return;
  const char* const where = "QELAXCGAData::printAnalysisResults";
  const std::string clustersName = resultFileName(cvClustersSuffix);
  const std::string nodesName = resultFileName(cvNodesSuffix);
  // 3. - 4. One temporary file per result file for the whole run, put in
  // place when the run completes (commitResultFiles).
  std::string reason;
  // The first window opens both files and writes the headers. Later windows go on in the same open
  // files and must find them open.
  if (ivIterationCounterCollectingEdges == 1) {
    if (!ivClustersFile.open(clustersName, reason)) outputFileError(clustersName, reason);
    if (!ivNodesFile.open(nodesName, reason)) outputFileError(nodesName, reason);
    if (!ivClustersFile.write(std::string(cvClustersHeader) + "\n")) {
      outputFileError(clustersName, ivClustersFile.writeError());
    }
    if (!ivNodesFile.write(std::string(cvNodesHeader) + "\n")) {
      outputFileError(nodesName, ivNodesFile.writeError());
    }
  } else if (!ivClustersFile.isOpen()) {
    outputFileError(clustersName, "");
  } else if (!ivNodesFile.isOpen()) {
    outputFileError(nodesName, "");
  }

  // The runs came from every process: they are walked only when they add
  // up, and each must name a cluster of this window's master.
  checkNodeRuns(where, QELAX_ENV);
  // checkNodeRuns has passed, so every run has at least one node and all per-node arrays are long
  // enough for the walk below.
  const int32_t n = ivClusterSizes.getSize();
  struct Run {
    int32_t cluster;
    int32_t start;
    int32_t size;
  };
  std::vector<Run> runs(size_t(ivCCNodesNum.getSize()));
  int32_t start = 1;
  for (int32_t i = 1; i <= ivCCNodesNum.getSize(); ++i) {
    // The workers do not send cluster numbers, only runs of nodes. The number is found from the
    // run's first node, since all nodes of a run belong to one cluster.
    const int32_t* cluster = ivNodeToCCMap.find(ivCCNodesByPageRank[start]);
    // The cluster number is used as an index into the densities below, so it is held against the
    // length of each of these arrays.
    if (cluster == nullptr || *cluster < 1 || *cluster > n || *cluster > ivCCDensities.getSize() ||
        *cluster > ivCCKernelDensities.getSize()) {
      protocolError(where,
                    "analysed cluster " + std::to_string(i) + " starts with node " +
                        std::to_string(ivCCNodesByPageRank[start]) + ", which is in no cluster",
                    QELAX_ENV);
    }
    runs[size_t(i - 1)] = {*cluster, start, ivCCNodesNum[i]};
    start += ivCCNodesNum[i];
  }
  // 5. In ascending cluster number, whatever order the processes' results
  // were merged in.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return a.cluster < b.cluster; });
  // After the sort, two runs of one cluster stand side by side, so comparing neighbours finds
  // every repeat.
  for (size_t i = 1; i < runs.size(); ++i) {
    if (runs[i].cluster == runs[i - 1].cluster) {
      protocolError(where, "cluster " + std::to_string(runs[i].cluster) + " was analysed twice",
                    QELAX_ENV);
    }
  }
  std::string clusterRows;
  std::string nodeRows;
  clusterRows.reserve(runs.size() * 128);
  nodeRows.reserve(std::min<size_t>(kResultBlock + 4096, size_t(ivPageRanks.getSize()) * 160));
  // Each run's nodes by node number, with their places in the two orders.
  std::vector<std::pair<uint64_t, int32_t>> byNode1;
  std::vector<std::pair<uint64_t, int32_t>> byNode2;
  int64_t nodesWritten = 0;
  for (const Run& run : runs) {
    const int32_t s = run.start;
    const int32_t m = run.size;
    const int32_t c = run.cluster;
    byNode1.resize(size_t(m));
    byNode2.resize(size_t(m));
    // The two rank orders list the nodes differently. Sorted by node, with the old place kept,
    // entry k of both lists is the same node. Orders 8, 3, 5 and 5, 8, 3 become (3,1) (5,2) (8,0)
    // and (3,2) (5,0) (8,1).
    for (int32_t k = 0; k < m; ++k) {
      byNode1[size_t(k)] = {ivCCNodesByPageRank[s + k], k};
      byNode2[size_t(k)] = {ivCCNodesByPageRankTransposed[s + k], k};
    }
    std::sort(byNode1.begin(), byNode1.end());
    std::sort(byNode2.begin(), byNode2.end());
    for (int32_t k = 0; k < m; ++k) {
      const bool distinct = k == 0 || byNode1[size_t(k)].first != byNode1[size_t(k - 1)].first;
      // Checks what the pairing rests on: no node twice, and the same node at the same place in
      // both lists. Otherwise a row would mix values of two nodes.
      if (!distinct || byNode1[size_t(k)].first != byNode2[size_t(k)].first) {
        protocolError(where,
                      "the two rank orders of cluster " + std::to_string(c) +
                          " do not list the same nodes once each",
                      QELAX_ENV);
      }
    }
    // Each run is sorted by falling rank, so its first cell holds the largest rank and its last
    // the smallest.
    const double max1 = ivPageRanks[s];
    const double min1 = ivPageRanks[s + m - 1];
    const double max2 = ivPageRanksTransposed[s];
    const double min2 = ivPageRanksTransposed[s + m - 1];
    int32_t core = 0;
    for (int32_t k = 0; k < m; ++k) {
      const int32_t* joined = ivNodeToIterationConnectedMap.find(ivCCNodesByPageRank[s + k]);
      // A node missing from the map counts as a core node, as does one stamped 0; the node rows
      // below use the same test.
      if (joined == nullptr || *joined == 0) ++core;
    }
    // The cluster's row.
    appendInteger(clusterRows, c);
    clusterRows += ',';
    appendInteger(clusterRows, m);
    clusterRows += ',';
    appendNumber(clusterRows, ivCCDensities[c]);
    clusterRows += ',';
    appendNumber(clusterRows, ivCCKernelDensities[c]);
    clusterRows += ',';
    // The share of the analysed nodes that were in the kernel: 3 of 4 gives 0.75. m is at least 1,
    // as the run check made sure.
    appendNumber(clusterRows, double(core) / double(m));
    clusterRows += ',';
    appendNumber(clusterRows, max1);
    clusterRows += ',';
    appendNumber(clusterRows, min1);
    clusterRows += ',';
    appendRatio(clusterRows, max1, min1);
    clusterRows += ',';
    appendNumber(clusterRows, max2);
    clusterRows += ',';
    appendNumber(clusterRows, min2);
    clusterRows += ',';
    appendRatio(clusterRows, max2, min2);
    clusterRows += '\n';
    // Its nodes' rows.
    for (int32_t k = 0; k < m; ++k) {
      const uint64_t node = byNode1[size_t(k)].first;
      // The node's cells in the two orders. Ranks and out-degrees of the graph are read at p1,
      // ranks and in-degrees of the transposed graph at p2; exchanging them would give another
      // node's values.
      const int32_t p1 = s + byNode1[size_t(k)].second;
      const int32_t p2 = s + byNode2[size_t(k)].second;
      const int32_t* joined = ivNodeToIterationConnectedMap.find(node);
      const bool isCore = joined == nullptr || *joined == 0;
      // The leader is the node at the head of a rank order, and each of the two orders has its
      // own.
      const bool leader1 = p1 == s;
      const bool leader2 = p2 == s;
      appendInteger(nodeRows, node);
      nodeRows += ',';
      appendInteger(nodeRows, c);
      nodeRows += isCore ? ",1," : ",0,";
      appendNumber(nodeRows, ivPageRanks[p1]);
      nodeRows += ',';
      // The place within the run, counted from 1, so the leader has order 1.
      appendInteger(nodeRows, p1 - s + 1);
      nodeRows += ',';
      appendNumber(nodeRows, ivPageRanksTransposed[p2]);
      nodeRows += ',';
      appendInteger(nodeRows, p2 - s + 1);
      nodeRows += ',';
      appendInteger(nodeRows, ivCCInDegrees[p2]);
      nodeRows += ',';
      appendInteger(nodeRows, ivCCOutDegrees[p1]);
      nodeRows += ',';
      appendNumber(nodeRows, ivInDegreesWeightedByPageRankTransposed[p2]);
      nodeRows += ',';
      appendNumber(nodeRows, ivOutDegreesWeightedByPageRank[p1]);
      nodeRows += leader1 ? ",1," : ",0,";
      // How far the leader stands above the lowest rank: 0.4 over 0.1 gives about 4. The small
      // addend keeps the quotient finite when the lowest rank is 0. Nodes that do not lead get 0.
      appendNumber(nodeRows, leader1 ? ivPageRanks[p1] / (min1 + 1e-7) : 0.0);
      nodeRows += leader2 ? ",1," : ",0,";
      appendNumber(nodeRows, leader2 ? ivPageRanksTransposed[p2] / (min2 + 1e-7) : 0.0);
      nodeRows += '\n';
    }
    nodesWritten += m;
    // Writing out after a whole cluster keeps the text in memory near one block instead of letting
    // it grow with the graph. The block can be passed by the rows of the last cluster.
    if (nodeRows.size() >= kResultBlock) {
      if (!ivNodesFile.write(nodeRows)) outputFileError(nodesName, ivNodesFile.writeError());
      nodeRows.clear();
    }
    if (clusterRows.size() >= kResultBlock) {
      if (!ivClustersFile.write(clusterRows)) {
        outputFileError(clustersName, ivClustersFile.writeError());
      }
      clusterRows.clear();
    }
  }
  // The rest below one block. Both writes belong to the window, so nothing is carried in memory to
  // the next one.
  if (!ivClustersFile.write(clusterRows)) {
    outputFileError(clustersName, ivClustersFile.writeError());
  }
  if (!ivNodesFile.write(nodeRows)) outputFileError(nodesName, ivNodesFile.writeError());
  // 6.
  std::ostringstream log;
  log << "printAnalysisResults: final network contains " << nodesWritten << " nodes and "
      << runs.size() << " clusters\n";
  reportLog(1, log.str());
}

void QELAXCGAData::commitResultFiles(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (ivOutputFileName.text.length() == 0) return;
  // Neither file may be missing at the end: both were started by the first
  // window. Both are synced before either is renamed (with the report,
  // when the run holds its results), so that a full disk or an I/O error
  // leaves both older files; the nodes file is renamed first.
  QELAXSafeFileWriter* const files[2] = {&ivNodesFile, &ivClustersFile};
  const char* const suffixes[2] = {cvNodesSuffix, cvClustersSuffix};
  // Both files are looked at before either is committed, so a missing one stops the run while the
  // older files are still in place.
  for (size_t i = 0; i < 2; ++i) {
    if (!files[i]->isOpen()) outputFileError(resultFileName(suffixes[i]), "");
  }
  QELAXResultCommit::holdForReport(
      files, 2, [this, suffixes](size_t failed, const std::string& reason) {
        // The lambda holds its own copy of the suffixes, as the local array is gone if the commit
        // is carried out after this method has returned. The index of the failed file picks the
        // matching name.
        outputFileError(resultFileName(suffixes[failed]), reason);
      });
}

std::ostream& QELAXCGAData::print(std::ostream& out) const {
  if (ivState == BuildingKernel && ivKernelPtr.get() != nullptr) ivKernelPtr->print(out);
  return out;
}

int32_t QELAXCGAData::getCellRule(int32_t cell, const char*& role) const {
  // The node is a whole number from 0: one that is not a number would
  // become node 0. The value (a friend count, a friend, the closing row's
  // target) is a number: a missing one would reach the rows as 0, which
  // the layout check cannot tell from a real 0, so the dataset refuses it
  // as it reads it, in every pass. That a friend count or a friend is a
  // whole number is the layout check's (a target may be any number), and
  // so is the index: the check admits only the indexes the layout allows.
  // The later passes read the values the check passed.
  switch (cell) {
    case 0:
      role = "node";
      return qelaxNodeValue;
    case 2:
      role = "value";
      return qelaxFiniteValue;
    default:
      role = "";
      return qelaxAnyValue;
  }
}

void QELAXCGAData::declareRunFiles(QELAXRunFiles& files) const {
  files.addInput("kernel values file", std::string(ivKernelFileName.text.c_str()));
  if (ivOutputFileName.text.length() > 0) {
    // The names come from resultFileName with the present iteration, so they are the names that
    // printAnalysisResults will open.
    files.addOutput("result file", resultFileName(cvClustersSuffix));
    files.addOutput("result file", resultFileName(cvNodesSuffix));
  }
  // Every process writes its slice of the kernel to a file of its own when
  // the kernel is built (not when the run starts from a kernel values file).
  const QELAXKernelData* kernelData = ivKernelPtr.get();
  if (ivState == BuildingKernel && kernelData != nullptr && kernelData->getIsSparseKernel() == 1 &&
      kernelData->getOutputFileName().text.length() > 0) {
    const std::string name(kernelData->getOutputFileName().text.c_str());
    const int32_t processes = qelaxProcessCount();
    // The master claims its own (a worker's may lie on its own host's
    // disk); a job on the same kernel name has a file of rank 0 too.
    for (int32_t r = 0; r < processes; ++r) {
      files.addOutput("kernel file", QELAXMultifileOutput::workerFileName(name, r), r == 0);
    }
  }
}

void QELAXCGAData::setRunFiles(QELAXRunFiles* files) {
  // The kernel data is the only part that receives the files object; a run without a kernel has
  // nothing to pass on.
  if (ivKernelPtr.get() != nullptr) ivKernelPtr->setRunFiles(files);
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

void QELAXCGAData::open(QELAXXMLTag* parameters, QELAX_ENV_DECL) {
  // 1.
  reportLog(0, "Starting reading parameter file.");
  // 2. The kernel data reads its own parameters first.
  ivKernelPtr.reset(QELAX_ENV);
  // The kernel data is created and opened even if a kernel values file turns up further down,
  // because the file's key is read last. Such a run leaves it unused until initIteration empties
  // it.
  ivKernelPtr = createKernelData(QELAX_ENV);
  ivKernelPtr->open(parameters, QELAX_ENV);

  // 3. The keys in order, each tested as it is taken.
  bool minGiven = false;
  // The pattern of the numeric keys: note that the key was given, then read and test it in one
  // condition, where an unreadable number and one out of range both end the run. The note is
  // needed later, when missing keys get their defaults and a line in the log.
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "MinClusterSize", QELAX_ENV)) {
    minGiven = true;
    if (!qelaxReadIntParameter(*tag, ivMinClusterSize) || ivMinClusterSize < 1) {
      stopRun(cvParameterErrorCode, "QELAXCGAData::open, illegal min cluster size");
    }
  }
  bool maxGiven = false;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "MaxClusterSize", QELAX_ENV)) {
    maxGiven = true;
    if (!qelaxReadIntParameter(*tag, ivMaxClusterSize) || ivMaxClusterSize < 1) {
      stopRun(cvParameterErrorCode, "QELAXCGAData::open, illegal max cluster size");
    }
  }
  bool iterationsGiven = false;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "NumIterations", QELAX_ENV)) {
    iterationsGiven = true;
    // Only 1 is accepted, and the default is 1 too, so a run has a single iteration and the
    // per-iteration arrays one cell.
    if (!qelaxReadIntParameter(*tag, ivNumIterations) || ivNumIterations != 1) {
      stopRun(cvUnsupportedParameterCode, "QELAXCGAData::open, number of iterations must be 1");
    }
  }
  bool collectingGiven = false;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "NumIterationsCollectingEdges", QELAX_ENV)) {
    collectingGiven = true;
    if (!qelaxReadIntParameter(*tag, ivNumIterationsCollectingEdges) ||
        ivNumIterationsCollectingEdges < 1) {
      stopRun(cvParameterErrorCode,
              "QELAXCGAData::open, illegal NumIterationsCollectingEdges value");
    }
  }
  bool maxNodesGiven = false;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "MaxNodesCollectingEdges", QELAX_ENV)) {
    maxNodesGiven = true;
    if (!qelaxReadIntParameter(*tag, ivMaxNodesCollectingEdges) || ivMaxNodesCollectingEdges < 1) {
      stopRun(cvParameterErrorCode, "QELAXCGAData::open, illegal MaxNodesCollectingEdges value");
    }
  }
  bool connectingGiven = false;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "NumIterationsConnectingNodes", QELAX_ENV)) {
    connectingGiven = true;
    if (!qelaxReadIntParameter(*tag, ivNumIterationsConnectingNodes) ||
        ivNumIterationsConnectingNodes < 1) {
      stopRun(cvParameterErrorCode,
              "QELAXCGAData::open, illegal NumIterationsConnectingNodes value");
    }
  }
  bool verbosityGiven = false;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "VerbosityLevel", QELAX_ENV)) {
    verbosityGiven = true;
    if (!qelaxReadIntParameter(*tag, ivVerbosityLvl) || ivVerbosityLvl < 0 || ivVerbosityLvl > 100) {
      stopRun(cvParameterErrorCode, "QELAXCGAData::open, illegal verbosity level");
    }
  }
  // Every run writes result files: a name is required.
  QELAXXMLTag* outputTag = qelaxParameterTag(parameters, "OutputFileName", QELAX_ENV);
  // A missing key and an empty value are treated alike, which is why printAnalysisResults finds a
  // name after a normal open.
  if (outputTag == nullptr || outputTag->getValue().text.length() == 0) {
    stopRun(cvParameterErrorCode, "QELAXCGAData::open, output file is illegal or not provided");
  }
  ivOutputFileName = outputTag->getValue();
  // Without the key the format is "Normal", which is refused below.
  ivOutputFormat = kNormalFormat;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "OutputFormat", QELAX_ENV)) {
    const AX2AscString& format = tag->getValue().text;
    if (format == AX2AscString("Compact")) {
      ivOutputFormat = kCompactFormat;
    } else if (format == AX2AscString("Normal")) {
      ivOutputFormat = kNormalFormat;
    } else if (format == AX2AscString("CSV")) {
      ivOutputFormat = kCSVFormat;
    } else {
      stopRun(cvParameterErrorCode, "QELAXCGAData::open, unknown format");
    }
  }
  // Compact and Normal are recognised as names but refused, so OutputFormat has to be given as
  // CSV. An unknown word stops earlier, with a different message.
  if (ivOutputFormat != kCSVFormat) {
    stopRun(cvUnsupportedParameterCode,
            "QELAXCGAData::open, only CSV format is supported in this version");
  }
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "TagPrefix", QELAX_ENV)) {
    ivTagPrefix = tag->getValue();
  }
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "OutputNamespace", QELAX_ENV)) {
    ivOutputNamespace = tag->getValue();
  }
  bool kernelFileGiven = false;
  if (QELAXXMLTag* tag = qelaxParameterTag(parameters, "KernelValuesFileName", QELAX_ENV)) {
    kernelFileGiven = true;
    ivKernelFileName = tag->getValue();
  }

  // 4.
  if (maxGiven && ivMaxClusterSize > cvLargeClusterSize) {
    // Only a warning: the run goes on with the size given. The default of 100 is not tested.
    const std::string size = std::to_string(ivMaxClusterSize);
    reportWarning(cvClusterSizeWarningCode, size,
                  "Warning: Cluster size maybe too high. " + size +
                      ". This might reflect on the performance of the algorithm");
  }
  // 5.
  std::ostringstream log;
  if (kernelFileGiven) {
    // This state makes beginDataScan read the file in place of building a kernel. It is set even
    // if the value is empty; the file then cannot be opened and the run stops there.
    ivState = StartFromKernel;
    log << "Starting from kernel values file\n";
  }
  // 6.
  if (!minGiven) {
    // The defaults are assigned again although the constructor has set them, so an object opened a
    // second time does not keep a value from the first time.
    ivMinClusterSize = 1;
    log << "Defaulting min cluster size to: " << ivMinClusterSize << "\n";
  }
  if (!maxGiven) {
    ivMaxClusterSize = 100;
    log << "Defaulting max cluster size to: " << ivMaxClusterSize << "\n";
  }
  if (!iterationsGiven) {
    ivNumIterations = 1;
    log << "Defaulting number iterations to: " << ivNumIterations << "\n";
  }
  if (!collectingGiven) {
    ivNumIterationsCollectingEdges = 1;
    log << "Defaulting number iterations for collecting edges: " << ivNumIterationsCollectingEdges
        << "\n";
  }
  if (!connectingGiven) {
    ivNumIterationsConnectingNodes = 1;
    log << "Defaulting number iterations for connecting nodes to: "
        << ivNumIterationsConnectingNodes << "\n";
  }
  if (!verbosityGiven) ivVerbosityLvl = 1;
  // 0 is the sign for computeRelevantClusters to divide the clusters by
  // NumIterationsCollectingEdges. A given limit is at least 1 and takes precedence over that
  // number.
  if (!maxNodesGiven) ivMaxNodesCollectingEdges = 0;
  log << (verbosityGiven ? "Verbosity level " : "Defaulting verbosity level to ")
      << ivVerbosityLvl;
  // 7.
  if (ivMaxClusterSize < ivMinClusterSize) {
    // Tested after the defaults are in, so a minimum alone can fail: MinClusterSize 200 without a
    // maximum meets the default of 100 and stops the run.
    stopRun(cvParameterErrorCode,
            "QELAXCGAData::open: Min cluster size is larger than max cluster size");
  }
  // 8.
  reportLog(1, log.str());
  reportLog(0, "Reading parameter file is done.");
}

// ---------------------------------------------------------------------------
// The kernel values file
// ---------------------------------------------------------------------------

bool QELAXCGAData::parseKernelValuesLine(const std::string& line, uint64_t& first,
                                         uint64_t& second) {
  // The line's own end, so that a NUL inside it ends no field.
  const char* const stop = line.c_str() + line.size();
  const char* at = line.c_str();
  const char* end = nullptr;
  // A line is two node numbers with a comma between them and, if there is more, another comma
  // behind. 12,7 ,0.5 gives 12 and 7; the blank is skipped and the third field is not looked at.
  // 12;7 fails at the separator and 12,7x behind the second number.
  if (!readNodeNumber(at, first, end)) return false;
  for (at = end; at < stop && isFieldBlank(*at); ++at) {
  }
  if (at == stop || *at != ',') return false;
  if (!readNodeNumber(at + 1, second, end)) return false;
  for (at = end; at < stop && isFieldBlank(*at); ++at) {
  }
  // The second number has to end its field, so trailing characters make the line invalid instead
  // of being cut off.
  return at == stop || *at == ',';
}

void QELAXCGAData::readKernelValuesFile(QELAX_ENV_DECL) {
  const char* const cannotRead =
      "QELAXCGAData::readKernelValuesFile: Unable to kernel values file";
  // Fills ivKernelEdges from a text file in place of the kernel passes, with the same layout of
  // two cells per pair. Bad lines are skipped with a warning; a file that cannot be read, or that
  // yields no edge, ends the run.
  ivKernelEdges.setSize(0, QELAX_ENV);
  const std::string name(ivKernelFileName.text.c_str());
  // Only a regular file is read: a directory opens but has no lines, and a
  // pipe would wait for a writer.
  std::error_code error;
  std::ifstream in;
  if (std::filesystem::is_regular_file(std::filesystem::status(name, error))) {
    in.open(name, std::ios::binary);
  }
  // Titled with the file, as the input's other file errors are.
  if (!in.is_open()) reportError(cvKernelFileErrorCode, name.c_str(), cannotRead, true);

  std::string line;
  int64_t lineIndex = 0;
  QELAXWarningCap badLines(cvKernelLineWarnings);
  int32_t pairs = 0;
  bool endMet = false;
  while (!endMet) {
    bool longer = false;
    // The line is read up to a limit, so a file without line ends cannot fill the memory. A read
    // error stops the run, for the edges collected so far would give groups from part of the file.
    if (!readBoundedLine(in, size_t(cvKernelLineLimit), line, longer, endMet)) {
      reportError(cvKernelFileErrorCode, name.c_str(), cannotRead, true);
    }
    // The end of the file right after a line end is no line of its own.
    if (endMet && line.empty() && !longer) break;
    uint64_t first = 0;
    uint64_t second = 0;
    // An over-long line is kept up to the limit: its node fields must lie
    // within that part, the third field may go on.
    if (!parseKernelValuesLine(line, first, second) ||
        (longer && line.find(',', line.find(',') + 1) == std::string::npos)) {
      // A file of another kind (binary, UTF-16) would print a warning for
      // every line it has.
      if (badLines.take()) {
        // Lines are counted from 0, bad ones included, so a warning for index 0 means the first
        // line of the file.
        const std::string index = std::to_string(lineIndex);
        reportWarning(cvKernelLineWarningCode, index,
                      "Warning: Ignoring empty line or invalid numeric value in line number " +
                          index);
      }
    } else if (first != second) {
      // A node is no neighbour of itself (the kernel's edges skip such
      // pairs too).
      const int32_t at = ivKernelEdges.getSize();
      // Ends the run before at + 2 could leave the 32-bit range. Truncating the list would
      // silently change the groups.
      if (at > std::numeric_limits<int32_t>::max() - 2) {
        stopRun(cvKernelFileErrorCode,
                "QELAXCGAData::readKernelValuesFile: the kernel values file holds more edges "
                "than one array can hold");
      }
      ivKernelEdges.autoExtend(at + 2, QELAX_ENV);
      ivKernelEdges[at + 1] = first;
      ivKernelEdges[at + 2] = second;
      ++pairs;
    }
    // Counted for every line, whether it gave an edge, a warning or, with two equal nodes,
    // neither.
    ++lineIndex;
  }
  // The warnings are capped, so the total is given once at the end.
  badLines.summary(cvKernelLineWarningCode, name,
                   "lines in all that are empty or hold an invalid numeric value");
  if (pairs == 0) {
    // No edge, no group: the run would end with empty result files.
    reportError(cvKernelFileErrorCode, name.c_str(),
                "QELAXCGAData::readKernelValuesFile: the kernel values file holds no kernel "
                "edge (a line with two different node numbers)",
                true);
  }
  std::cout << "Read " << pairs << " kernel values from file" << std::endl;
}

// ---------------------------------------------------------------------------
// The run summary
// ---------------------------------------------------------------------------

void QELAXCGAData::writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) {
  // Rebuilds the summary from nothing at each call: the tag is cleared first, so calling it twice
  // does not double the entries.
  if (parent == nullptr) return;
  parent->clear(QELAX_ENV);
  parent->addChild(QELAXSymbol("InputParameters"), QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("InputParameters/MinClusterSize"), QELAX_ENV)
      ->setValue(ivMinClusterSize, QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("InputParameters/MaxClusterSize"), QELAX_ENV)
      ->setValue(ivMaxClusterSize, QELAX_ENV);
  parent->addLeafByLongName(QELAXSymbol("InputParameters/NumIterationsConnectingNodes"), QELAX_ENV)
      ->setValue(ivNumIterationsConnectingNodes, QELAX_ENV);
  parent->addTagByLongName(QELAXSymbol("InputParameters/Kernel"), QELAX_ENV);
  parent->addChild(QELAXSymbol("RunParameters"), QELAX_ENV);
  for (int32_t i = 1; i <= ivIterationCounter; ++i) {
    // The path of one iteration's block; for iteration 1 the edges end up under
    // RunParameters/Iteration-1/NumEdgesInGraph.
    const std::string block = "RunParameters/Iteration-" + std::to_string(i) + "/";
    // Goes through cellOrZero because the three arrays grow in different passes. A summary written
    // before a pass has run shows 0 for it.
    parent->addLeafByLongName(QELAXSymbol((block + "NumEdgesInGraph").c_str()), QELAX_ENV)
        ->setValue(cellOrZero(ivNumEdgesInGraph, i), QELAX_ENV);
    parent->addLeafByLongName(QELAXSymbol((block + "NumClustersInGraph").c_str()), QELAX_ENV)
        ->setValue(cellOrZero(ivNumCCInGraph, i), QELAX_ENV);
    parent->addLeafByLongName(QELAXSymbol((block + "NumNodesInRelevantClusters").c_str()),
                              QELAX_ENV)
        ->setValue(cellOrZero(ivNodesInRelevantClusters, i), QELAX_ENV);
  }
}

// ---------------------------------------------------------------------------
// Trace output
// ---------------------------------------------------------------------------

void QELAXCGAData::traceEvent(int32_t level, const char* message, bool withDump) const {
  // The level is the verbosity needed: a message of level 20 appears from verbosity 20 upwards,
  // and at the default of 1 none of those used here does. Leaving early also spares the dump its
  // cost.
  if (ivVerbosityLvl < level) return;
  const int32_t rank = qelaxProcessRank();
  qelaxTraceEventStart(rank, message);
  if (withDump) printStatus();
  qelaxTraceEventEnd(rank);
}

void QELAXCGAData::reportProgress(const std::string& message, const std::string& methodName) {
  std::ostringstream text;
  text << "\n[Worker:" << qelaxProcessRank() << ", Iteration: " << ivIterationCounter
       << ", ProgressReport:" << ivProgressReportCounter << "]\n"
       << "Method name:" << methodName << ": " << message << "\n\n";
  reportLog(1, text.str());
  // Counted up after printing, so the first report of an object has number 1. Copies take the
  // count along and go on from it.
  ++ivProgressReportCounter;
}

int32_t QELAXCGAData::sampleTraceEvent(int32_t level) {
  // Lets a sample of the rows be traced. The flag and the counter are members because
  // checkConnectingNode and addEdges look at the flag again while the same row is being worked on.
  return qelaxSampleTrace(ivVerbosityLvl, level, ivSampleTraceEventsCounter, ivSampleTraceOn,
                          qelaxProcessRank());
}

void QELAXCGAData::printStatus() const {
  // Gathers the dump in one text and reports it in a single call at the end, so output of other
  // processes does not fall between its lines. It only reads; long arrays are shown by their size
  // and a few samples.
  const int32_t rank = qelaxProcessRank();
  std::ostringstream text;
  // 1. - 3.
  text << " <- Worker " << rank << " [CGADataObjectStarts]\n";
  text << " <- ivState = " << ivState << ": " << stateName(ivState) << "\n";
  text << " <- ivIterationCounter = " << ivIterationCounter << "\n";
  // 4. - 5.
  dumpPairs(text, "ivKernelEdges", ivKernelEdges);
  dumpPairs(text, "ivRelevantKernelEdges", ivRelevantKernelEdges);
  // 6. The largest nodes first.
  text << " <- ivNodeToCCMap contains " << ivNodeToCCMap.size() << " elements\n";
  uint64_t nodes[3];
  int32_t clusters[3];
  // Three entries at most, taken from the end of the map; the returned number says how many of the
  // two arrays' cells are filled.
  const int32_t shown = ivNodeToCCMap.lastEntries(3, nodes, clusters);
  for (int32_t i = 0; i < shown; ++i) {
    text << "  <- Node " << nodes[i] << " --> cluster: " << clusters[i] << "\n";
  }
  // 7. - 10.
  text << " <- ivNodesBuffer contains " << ivNodesBuffer.getSize() << " elements\n";
  text << " <- ivCCBuffer contains " << ivCCBuffer.getSize() << " elements\n";
  text << " <- ivCoveredNodes map contains " << ivCoveredNodes.size() << " elements\n";
  text << " <- ivCoveredNodesBuffer contains " << ivCoveredNodesBuffer.getSize() << " elements\n";
  // 11.
  dumpCells(text, "ivClusterSizes", ivClusterSizes);
  // 12. - 14.
  text << (ivSparseDataPtr.get() != nullptr ? " <- ivSparseDataPtr is non NULL\n"
                                            : " <- ivSparseDataPtr is NULL\n");
  text << " <- ivNodeToIterationConnectedMap map contains " << ivNodeToIterationConnectedMap.size()
       << " elements\n";
  const int32_t n = ivNodesToConnect.getSize();
  const int32_t m = ivClustersToConnectNodesTo.getSize();
  text << " <- ivNodesToConnect contains " << n << " elements\n";
  text << " <- ivClustersToConnectNodesTo contains " << m << " elements\n";
  // 15. The proposals go to standard output at once, ahead of the dump.
  if (n != m) {
    text << "WARNING: size mismathch between ivNodesToConnect and ivClustersToConnectNodesTo\n";
  } else if (n > 1) {
    // The sampling of dumpCells again: 7 proposals give a step of 3 and show 1 and 4. It runs only
    // if both arrays are equally long, since it reads them with one index.
    const int32_t step = n / 3 + 1;
    for (int32_t i = 1; i < n; i += step) {
      std::cout << "  <- Node " << ivNodesToConnect[i] << " --> connect to cluster  "
                << ivClustersToConnectNodesTo[i] << "\n";
    }
  }
  // 16. - 19.
  text << " <- ivConnectingNodesIterationCounter = " << ivConnectingNodesIterationCounter << "\n";
  dumpCells(text, "ivCCEdges", ivCCEdges);
  dumpPairs(text, "ivCCEdges", ivCCEdges);
  text << " <- skipping all property fields \n";
  // 20. - 22.
  dumpLastCell(text, "ivNumEdgesInGraph", ivNumEdgesInGraph, "edges");
  dumpLastCell(text, "ivNumCCInGraph", ivNumCCInGraph, "clusters");
  dumpLastCell(text, "ivNumNodesInRelevantClusters", ivNodesInRelevantClusters,
               "nodes in relevant clusters");
  // 23. - 25.
  text << "  <- ivCCNodesNum.getSize() = " << ivCCNodesNum.getSize() << " clusters\n";
  text << "  <- nRanks = " << ivPageRanks.getSize() << " nodes\n";
  text << "  <- ivCCKernelDensities.getSize() = " << ivCCKernelDensities.getSize()
       << " kernel clusters\n";
  // 26. - 27.
  text << " <- ivMinClusterSize = " << ivMinClusterSize << "\n";
  text << " <- ivMaxClusterSize = " << ivMaxClusterSize << "\n";
  text << " <- ivNumIterations = " << ivNumIterations << "\n";
  text << " <- ivNumIterationsConnectingNodes = " << ivNumIterationsConnectingNodes << "\n";
  text << " <- ivNumIterationsCollectingEdges = " << ivNumIterationsCollectingEdges << "\n";
  text << " <- ivIterationCounterCollectingEdges = " << ivIterationCounterCollectingEdges << "\n";
  text << " <- ivMinIndRelevantClusters = " << ivMinIndRelevantClusters << "\n";
  text << " <- ivMaxIndRelevantClusters = " << ivMaxIndRelevantClusters << "\n";
  text << " <- ivIterationCounterCollectingEdges = " << ivIterationCounterCollectingEdges << "\n";
  text << " <- ivMinIndRelevantClusters = " << ivMinIndRelevantClusters << "\n";
  text << " <- ivMaxNodesCollectingEdges = " << ivMaxNodesCollectingEdges << "\n";
  // 28. - 30.
  text << (ivKernelPtr.get() != nullptr ? " <- ivKernelPtr != NULL\n" : " <- ivKernelPtr = NULL\n");
  text << " <- ivState = " << ivState << ": " << stateName(ivState) << "\n";
  text << " <- Worker " << rank << " [CGADataObjectEnds]\n";
  reportLog(2, text.str());
}
