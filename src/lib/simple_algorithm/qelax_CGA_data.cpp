// The group analysis: members, stream form by state, parameters, the kernel
// values file, the run summary and the trace output of QELAXCGAData.
#include "qelax_CGA_data.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_kernel_data.h"
#include "qelax_objrw.h"
#include "qelax_pcontrol.h"
#include "qelax_report.h"
#include "qelax_runfiles.h"
#include "qelax_simple_algorithm.h"
#include "qelax_sparse_to_dense.h"
#include "qelax_string_manip.h"
#include "qelax_xmltag.h"

namespace {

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

QELAXXMLTag* parameterTag(QELAXXMLTag* parameters, const char* key, QELAX_ENV_DECL) {
  if (parameters == nullptr) return nullptr;
  const QELAXSymbol name(key);
  if (!parameters->findTagByLongName(name, QELAX_ENV)) return nullptr;
  return parameters->getTagByLongName(name, QELAX_ENV);
}

// A terminating error of open or of the kernel values file: its report
// line, then the end of the process (and of the job) with status 1.
[[noreturn]] void stopRun(int32_t code, const char* message) {
  reportError(code, message, true);
  // reportError with terminate set does not return.
  QELAX_NEVER_REACHED();
}

// An integer key's value: the int check (which prints its notice for a
// text that is no decimal 32-bit integer), then the decimal read.
bool readIntegerValue(const QELAXXMLTag& tag, int32_t& value) {
  const AX2AscString& text = tag.getValue().text;
  if (!TestInputStringType(text, "int")) return false;
  value = stringToLong(text);
  return true;
}

// Blanks that may surround a node field of the kernel values file.
inline bool isFieldBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Item lines of the state dump: the pairs 1, 1 + s, 1 + 2s, ... (s = p / 3
// + 1) of a pair list, after its "contains" line.
void dumpPairs(std::ostringstream& text, const char* name, const QELAXArray<uint64_t>& pairs) {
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
  const int32_t n = cells.getSize();
  text << " <- " << name << " contains " << n << " elements\n";
  if (n <= 1) return;
  const int32_t step = n / 3 + 1;
  for (int32_t i = 1; i < n; i += step) text << "  <- Elm " << i << ": " << cells[i] << "\n";
}

// The value of cell i, or 0 when the array has no such cell.
int32_t cellOrZero(const QELAXArray<int32_t>& cells, int32_t i) {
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
    : ivState(BuildingKernel),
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

QELAXCGAData* createCGADataPointer(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXCGAData> made = createCGAData(QELAX_ENV);
  return made.release();
}

namespace {

// The opener of algorithm code 17 for the simple-algorithm model.
void openCGAData(QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& out, QELAXXMLTag* parameters,
                 QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXCGAData> data = createCGAData(QELAX_ENV);
  data->open(parameters, QELAX_ENV);
  out = std::move(data);
}

[[maybe_unused]] const QELAXAlgorithmDataOpener qelaxCGAOpenerInit =
    registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kCGA, &openCGAData);

}  // namespace

int32_t QELAXCGAData::processRank() { return qelaxPControl != nullptr ? qelaxPControl->rank : 0; }

void QELAXCGAData::setKernel(bool present, QELAX_ENV_DECL) {
  ivKernelPtr.reset(QELAX_ENV);
  if (present) ivKernelPtr = createKernelData(QELAX_ENV);
}

void QELAXCGAData::setSparseData(bool present, QELAX_ENV_DECL) {
  ivSparseDataPtr.reset(QELAX_ENV);
  if (present) QELAX_NEW_OBJECT(QELAXSparseToDenseData, ivSparseDataPtr, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Object operations
// ---------------------------------------------------------------------------

void QELAXCGAData::clearArrays(QELAX_ENV_DECL) {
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
  QELAXSimpleAlgorithmAbstractData::reset(QELAX_ENV);
}

void QELAXCGAData::copyFromPrimitive(const QELAXCGAData&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

void QELAXCGAData::transferFromPrimitive(QELAXCGAData&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

void QELAXCGAData::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // The state comes first so that the reader knows which members follow;
  // states 5 and 6 never leave the master.
  if (!travels(ivState)) QELAX_NEVER_REACHED();
  qelaxWrite(writer, ivStateKey(), int64_t(ivState), QELAX_ENV);
  qelaxWrite(writer, ivCoveredNodesBufferKey(), ivCoveredNodesBuffer, QELAX_ENV);
  qelaxWrite(writer, ivVerbosityLvlKey(), ivVerbosityLvl, QELAX_ENV);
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
    const int32_t n = ivPageRanks.getSize();
    const struct {
      const char* name;
      int32_t size;
    } perNode[] = {
        {"ivPageRanksTransposed", ivPageRanksTransposed.getSize()},
        {"ivCCNodesByPageRank", ivCCNodesByPageRank.getSize()},
        {"ivCCNodesByPageRankTransposed", ivCCNodesByPageRankTransposed.getSize()},
        {"ivOutDegreesWeightedByPageRank", ivOutDegreesWeightedByPageRank.getSize()},
        {"ivInDegreesWeightedByPageRankTransposed",
         ivInDegreesWeightedByPageRankTransposed.getSize()},
        {"ivCCOutDegrees", ivCCOutDegrees.getSize()},
        {"ivCCInDegrees", ivCCInDegrees.getSize()},
    };
    for (const auto& array : perNode) {
      if (array.size != n) {
        what << "ivPageRanks holds " << n << " nodes and " << array.name << " " << array.size;
        break;
      }
    }
    const struct {
      const char* name;
      const QELAXArray<int32_t>* clusters;
    } clusterLists[] = {{"ivCCBuffer", &ivCCBuffer},
                        {"ivClustersToConnectNodesTo", &ivClustersToConnectNodesTo}};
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

bool QELAXCGAData::beginDataScan(int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

void QELAXCGAData::update(const QELAXArray<double>&, const QELAXArray<double>&, uint64_t,
                          QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

bool QELAXCGAData::endDataScan(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

bool QELAXCGAData::updateWithoutDataScan(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

bool QELAXCGAData::initIteration(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

bool QELAXCGAData::finishIteration(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

void QELAXCGAData::merge(QELAXSimpleAlgorithmAbstractData*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

int32_t QELAXCGAData::getScanType() const { QELAX_NOT_IMPLEMENTED(); }

std::ostream& QELAXCGAData::print(std::ostream& out) const {
  if (ivState == BuildingKernel && ivKernelPtr.get() != nullptr) ivKernelPtr->print(out);
  return out;
}

void QELAXCGAData::declareRunFiles(QELAXRunFiles& files) const {
  files.addInput("kernel values file", std::string(ivKernelFileName.text.c_str()));
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

void QELAXCGAData::open(QELAXXMLTag* parameters, QELAX_ENV_DECL) {
  // 1.
  reportLog(0, "Starting reading parameter file.");
  // 2. The kernel data reads its own parameters first.
  ivKernelPtr.reset(QELAX_ENV);
  ivKernelPtr = createKernelData(QELAX_ENV);
  ivKernelPtr->open(parameters, QELAX_ENV);

  // 3. The keys in order, each tested as it is taken.
  bool minGiven = false;
  if (QELAXXMLTag* tag = parameterTag(parameters, "MinClusterSize", QELAX_ENV)) {
    minGiven = true;
    if (!readIntegerValue(*tag, ivMinClusterSize) || ivMinClusterSize < 1) {
      stopRun(cvParameterErrorCode, "QELAXCGAData::open, illegal min cluster size");
    }
  }
  bool maxGiven = false;
  if (QELAXXMLTag* tag = parameterTag(parameters, "MaxClusterSize", QELAX_ENV)) {
    maxGiven = true;
    if (!readIntegerValue(*tag, ivMaxClusterSize) || ivMaxClusterSize < 1) {
      stopRun(cvParameterErrorCode, "QELAXCGAData::open, illegal max cluster size");
    }
  }
  bool iterationsGiven = false;
  if (QELAXXMLTag* tag = parameterTag(parameters, "NumIterations", QELAX_ENV)) {
    iterationsGiven = true;
    if (!readIntegerValue(*tag, ivNumIterations) || ivNumIterations != 1) {
      stopRun(cvUnsupportedParameterCode,
                      "QELAXCGAData::open, number of iterations must be 1");
    }
  }
  bool collectingGiven = false;
  if (QELAXXMLTag* tag = parameterTag(parameters, "NumIterationsCollectingEdges", QELAX_ENV)) {
    collectingGiven = true;
    if (!readIntegerValue(*tag, ivNumIterationsCollectingEdges) ||
        ivNumIterationsCollectingEdges < 1) {
      stopRun(cvParameterErrorCode,
                      "QELAXCGAData::open, illegal NumIterationsCollectingEdges value");
    }
  }
  bool maxNodesGiven = false;
  if (QELAXXMLTag* tag = parameterTag(parameters, "MaxNodesCollectingEdges", QELAX_ENV)) {
    maxNodesGiven = true;
    if (!readIntegerValue(*tag, ivMaxNodesCollectingEdges) || ivMaxNodesCollectingEdges < 1) {
      stopRun(cvParameterErrorCode,
                      "QELAXCGAData::open, illegal MaxNodesCollectingEdges value");
    }
  }
  bool connectingGiven = false;
  if (QELAXXMLTag* tag = parameterTag(parameters, "NumIterationsConnectingNodes", QELAX_ENV)) {
    connectingGiven = true;
    if (!readIntegerValue(*tag, ivNumIterationsConnectingNodes) ||
        ivNumIterationsConnectingNodes < 1) {
      stopRun(cvParameterErrorCode,
                      "QELAXCGAData::open, illegal NumIterationsConnectingNodes value");
    }
  }
  bool verbosityGiven = false;
  if (QELAXXMLTag* tag = parameterTag(parameters, "VerbosityLevel", QELAX_ENV)) {
    verbosityGiven = true;
    if (!readIntegerValue(*tag, ivVerbosityLvl) || ivVerbosityLvl < 0 || ivVerbosityLvl > 100) {
      stopRun(cvParameterErrorCode, "QELAXCGAData::open, illegal verbosity level");
    }
  }
  // Every run writes result files: a name is required.
  QELAXXMLTag* outputTag = parameterTag(parameters, "OutputFileName", QELAX_ENV);
  if (outputTag == nullptr || outputTag->getValue().text.length() == 0) {
    stopRun(cvParameterErrorCode,
                    "QELAXCGAData::open, output file is illegal or not provided");
  }
  ivOutputFileName = outputTag->getValue();
  // Without the key the format is "Normal", which is refused below.
  ivOutputFormat = kNormalFormat;
  if (QELAXXMLTag* tag = parameterTag(parameters, "OutputFormat", QELAX_ENV)) {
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
  if (ivOutputFormat != kCSVFormat) {
    stopRun(cvUnsupportedParameterCode,
                    "QELAXCGAData::open, only CSV format is supported in this version");
  }
  if (QELAXXMLTag* tag = parameterTag(parameters, "TagPrefix", QELAX_ENV)) {
    ivTagPrefix = tag->getValue();
  }
  if (QELAXXMLTag* tag = parameterTag(parameters, "OutputNamespace", QELAX_ENV)) {
    ivOutputNamespace = tag->getValue();
  }
  bool kernelFileGiven = false;
  if (QELAXXMLTag* tag = parameterTag(parameters, "KernelValuesFileName", QELAX_ENV)) {
    kernelFileGiven = true;
    ivKernelFileName = tag->getValue();
  }

  // 4.
  if (maxGiven && ivMaxClusterSize > cvLargeClusterSize) {
    const std::string size = std::to_string(ivMaxClusterSize);
    reportWarning(cvClusterSizeWarningCode, size,
                  "Warning: Cluster size maybe too high. " + size +
                      ". This might reflect on the performance of the algorithm");
  }
  // 5.
  std::ostringstream log;
  if (kernelFileGiven) {
    ivState = StartFromKernel;
    log << "Starting from kernel values file\n";
  }
  // 6.
  if (!minGiven) {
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
  if (!maxNodesGiven) ivMaxNodesCollectingEdges = 0;
  log << (verbosityGiven ? "Verbosity level " : "Defaulting verbosity level to ")
      << ivVerbosityLvl;
  // 7.
  if (ivMaxClusterSize < ivMinClusterSize) {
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
  if (!readNodeNumber(at, first, end)) return false;
  for (at = end; at < stop && isFieldBlank(*at); ++at) {
  }
  if (at == stop || *at != ',') return false;
  if (!readNodeNumber(at + 1, second, end)) return false;
  for (at = end; at < stop && isFieldBlank(*at); ++at) {
  }
  return at == stop || *at == ',';
}

void QELAXCGAData::readKernelValuesFile(QELAX_ENV_DECL) {
  const char* const cannotRead =
      "QELAXCGAData::readKernelValuesFile: Unable to kernel values file";
  ivKernelEdges.setSize(0, QELAX_ENV);
  const std::string name(ivKernelFileName.text.c_str());
  // Only a regular file is read: a directory opens but has no lines, and a
  // pipe would wait for a writer.
  std::error_code error;
  std::ifstream in;
  if (std::filesystem::is_regular_file(std::filesystem::status(name, error))) {
    in.open(name, std::ios::binary);
  }
  if (!in.is_open()) stopRun(cvKernelFileErrorCode, cannotRead);

  std::string line;
  int64_t lineIndex = 0;
  int32_t pairs = 0;
  bool endMet = false;
  while (!endMet) {
    bool longer = false;
    if (!readBoundedLine(in, size_t(cvKernelLineLimit), line, longer, endMet)) {
      stopRun(cvKernelFileErrorCode, cannotRead);
    }
    // The end of the file right after a line end is no line of its own.
    if (endMet && line.empty() && !longer) break;
    uint64_t first = 0;
    uint64_t second = 0;
    // An over-long line is kept up to the limit: its node fields must lie
    // within that part, the third field may go on.
    if (!parseKernelValuesLine(line, first, second) ||
        (longer && line.find(',', line.find(',') + 1) == std::string::npos)) {
      const std::string index = std::to_string(lineIndex);
      reportWarning(cvKernelLineWarningCode, index,
                    "Warning: Ignoring empty line or invalid numeric value in line number " +
                        index);
    } else if (first != second) {
      // A node is no neighbour of itself (the kernel's edges skip such
      // pairs too).
      const int32_t at = ivKernelEdges.getSize();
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
    ++lineIndex;
  }
  std::cout << "Read " << pairs << " kernel values from file" << std::endl;
}

// ---------------------------------------------------------------------------
// The run summary
// ---------------------------------------------------------------------------

void QELAXCGAData::writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) {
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
    const std::string block = "RunParameters/Iteration-" + std::to_string(i) + "/";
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
  if (ivVerbosityLvl < level) return;
  const int32_t rank = processRank();
  std::cout << "<<<<<< Worker " << rank << " [TraceEventStarts]\n";
  if (message != nullptr) std::cout << "-- " << message << "\n";
  if (withDump) printStatus();
  std::cout << ">>>>>> Worker " << rank << " [TraceEventEnds]\n";
}

void QELAXCGAData::reportProgress(const std::string& message, const std::string& methodName) {
  std::ostringstream text;
  text << "\n[Worker:" << processRank() << ", Iteration: " << ivIterationCounter
       << ", ProgressReport:" << ivProgressReportCounter << "]\n"
       << "Method name:" << methodName << ": " << message << "\n\n";
  reportLog(1, text.str());
  ++ivProgressReportCounter;
}

int32_t QELAXCGAData::sampleTraceEvent(int32_t level) {
  bool wanted = false;
  if (ivVerbosityLvl == 100) {
    wanted = true;
  } else if (level < ivVerbosityLvl) {
    // The first 9 rows, then 5 in every 1000000.
    const int64_t n = ++ivSampleTraceEventsCounter;
    wanted = n <= 9 || n % 1000000 < 5;
  }
  if (wanted) {
    if (ivSampleTraceOn == 0) {
      std::cout << ">>>>>> Worker " << processRank() << "[SampleTraceEventStarts]\n";
      ivSampleTraceOn = 1;
    }
  } else if (ivSampleTraceOn == 1) {
    std::cout << ">>>>>> Worker " << processRank() << "[SampleTraceEventEnds]\n";
    ivSampleTraceOn = 0;
  }
  return ivSampleTraceOn;
}

void QELAXCGAData::printStatus() const {
  const int32_t rank = processRank();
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
  const int32_t edges = ivNumEdgesInGraph.getSize();
  text << " <- ivNumEdgesInGraph contains " << edges << " elements\n";
  if (edges > 0) {
    text << "  <- Last iteration, total number of edges: " << ivNumEdgesInGraph[edges] << "\n";
  }
  const int32_t groups = ivNumCCInGraph.getSize();
  text << " <- ivNumCCInGraph contains " << groups << " elements\n";
  if (groups > 0) {
    text << "  <- Last iteration, total number of clusters: " << ivNumCCInGraph[groups] << "\n";
  }
  const int32_t relevant = ivNodesInRelevantClusters.getSize();
  text << " <- ivNumNodesInRelevantClusters contains " << relevant << " elements\n";
  if (relevant > 0) {
    text << "  <- Last iteration, total number of nodes in relevant clusters: "
         << ivNodesInRelevantClusters[relevant] << "\n";
  }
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
