// The group analysis (algorithm "CGA", code 17): QELAXCGAData, the
// algorithm data object that builds a similarity kernel between the nodes
// of a network, grows groups of mutually similar nodes, connects isolated
// nodes to them and ranks and measures every group.
//
// The simple-algorithm model creates it through the opener registered for
// code 17 (on the master, with the NUVInput element of the parameter file):
// open reads the kernel parameters (the child "KernelParams", through the
// kernel data it creates) and then the group-analysis keys, and chooses the
// start state: building the kernel over the input rows, or reading
// prepared kernel edges from a kernel values file. The run summary goes
// into the report (writeXMLOutput); the result files are CSV only: the
// master writes "<OutputFileName>_1.clusters.csv" and "..._1.nodes.csv"
// window by window into one temporary file each and puts both in place
// when the run completes, with the report in a command-line run
// (QELAXResultCommit: all synced before any is renamed), so a run that
// fails leaves no partial result and a failing write leaves the older
// files. Their names, the kernel
// values file and the kernel data's per-process kernel files are declared
// to the run's file check (declareRunFiles) before the first pass.
//
// Every row of the first pass that reads rows on a process goes through
// the layout check of node rows (qelax_node_rows.h) before anything else
// sees it; a broken row is error 2305. The node column must hold whole
// numbers from 0 and the value column finite numbers other than the
// missing-value mark (the input dataset's value rules, in every pass).
//
// The object travels in every scan request and worker result, so it writes
// only what its state needs: the state, the covered-node buffer and the
// verbosity, then the members of the state (writePrimitive). The node-to-
// cluster map and the covered-node set travel as flat arrays and are
// rebuilt once per object read (postRead), after the stream's arrays have
// been checked against each other: a stream whose paired arrays disagree in
// length, whose pair lists are odd or whose cluster numbers are below 1 is
// a protocol error (2308).
//
// Trace output (traceEvent, printStatus, reportProgress, sampleTraceEvent)
// goes to standard output of the process that runs the object, master or
// worker, governed by the verbosity that travels with it; the rank comes
// from the parallel-control record.
//
// Users: the simple-algorithm model (through the opener), the worker loop
// (by type name "QELAXCGAData"), the tests.
#ifndef QELAX_CGA_DATA_H
#define QELAX_CGA_DATA_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "GL_AdjacencyLists.h"
#include "qelax_array.h"
#include "qelax_ascstring.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"
#include "qelax_node_map.h"
#include "qelax_node_rows.h"
#include "qelax_object.h"
#include "qelax_safefile.h"
#include "qelax_simple_algorithm_data.h"

class GraphBase;
class QELAXXMLTag;
class QELAXKernelData;
class QELAXObjReader;
class QELAXObjWriter;
class QELAXRunFiles;
class QELAXSparseToDenseData;

class QELAXCGAData : public QELAXSimpleAlgorithmAbstractData {
  QELAX_OBJECT_DECLARE(QELAXCGAData, QELAXSimpleAlgorithmAbstractData)
  QELAX_CHAIN_READ_WRITE(QELAXCGAData)

 public:
  // Member keys, in the order of their member indexes (1 to 49).
  QELAX_MEMBER_KEY(ivState)
  QELAX_MEMBER_KEY(ivIterationCounter)
  QELAX_MEMBER_KEY(ivKernelPtr)
  QELAX_MEMBER_KEY(ivKernelEdges)
  QELAX_MEMBER_KEY(ivRelevantKernelEdges)
  QELAX_MEMBER_KEY(ivNodeToCCMap)
  QELAX_MEMBER_KEY(ivNodesBuffer)
  QELAX_MEMBER_KEY(ivCCBuffer)
  QELAX_MEMBER_KEY(ivCoveredNodes)
  QELAX_MEMBER_KEY(ivCoveredNodesBuffer)
  QELAX_MEMBER_KEY(ivClusterSizes)
  QELAX_MEMBER_KEY(ivSparseDataPtr)
  QELAX_MEMBER_KEY(ivNodeToIterationConnectedMap)
  QELAX_MEMBER_KEY(ivNodesToConnect)
  QELAX_MEMBER_KEY(ivClustersToConnectNodesTo)
  QELAX_MEMBER_KEY(ivConnectingNodesIterationCounter)
  QELAX_MEMBER_KEY(ivCCEdges)
  QELAX_MEMBER_KEY(ivCCEdgesNum)
  QELAX_MEMBER_KEY(ivPageRanks)
  QELAX_MEMBER_KEY(ivPageRanksTransposed)
  QELAX_MEMBER_KEY(ivCCNodesByPageRank)
  QELAX_MEMBER_KEY(ivCCNodesByPageRankTransposed)
  QELAX_MEMBER_KEY(ivCCNodesNum)
  QELAX_MEMBER_KEY(ivCCKernelDensities)
  QELAX_MEMBER_KEY(ivCCDensities)
  QELAX_MEMBER_KEY(ivNumEdgesInGraph)
  QELAX_MEMBER_KEY(ivNumCCInGraph)
  QELAX_MEMBER_KEY(ivNodesInRelevantClusters)
  QELAX_MEMBER_KEY(ivMinClusterSize)
  QELAX_MEMBER_KEY(ivMaxClusterSize)
  QELAX_MEMBER_KEY(ivNumIterations)
  QELAX_MEMBER_KEY(ivNumIterationsConnectingNodes)
  QELAX_MEMBER_KEY(ivOutputFormat)
  QELAX_MEMBER_KEY(ivTagPrefix)
  QELAX_MEMBER_KEY(ivKernelFileName)
  QELAX_MEMBER_KEY(ivOutputFileName)
  QELAX_MEMBER_KEY(ivNumIterationsCollectingEdges)
  QELAX_MEMBER_KEY(ivIterationCounterCollectingEdges)
  QELAX_MEMBER_KEY(ivMinIndRelevantClusters)
  QELAX_MEMBER_KEY(ivMaxIndRelevantClusters)
  QELAX_MEMBER_KEY(ivMaxNodesCollectingEdges)
  QELAX_MEMBER_KEY(ivProgressReportCounter)
  QELAX_MEMBER_KEY(ivVerbosityLvl)
  QELAX_MEMBER_KEY(ivSampleTraceOn)
  QELAX_MEMBER_KEY(ivSampleTraceEventsCounter)
  QELAX_MEMBER_KEY(ivOutDegreesWeightedByPageRank)
  QELAX_MEMBER_KEY(ivInDegreesWeightedByPageRankTransposed)
  QELAX_MEMBER_KEY(ivCCOutDegrees)
  QELAX_MEMBER_KEY(ivCCInDegrees)

  // States (ivState).
  enum {
    BuildingKernel = 0,
    CollectingKernelEdges = 1,
    ConnectingIsolatedNodes = 2,
    CollectingClusterEdges = 3,
    CCAnalysis = 4,
    AnalysisDone = 5,
    StartFromKernel = 6
  };
  // Codes of ivOutputFormat.
  enum { kCompactFormat = 0, kNormalFormat = 1, kCSVFormat = 2 };
  // A cluster size above this one gets warning 5002.
  static constexpr int32_t cvLargeClusterSize = 800;
  // Characters of a kernel values line that are kept: both node fields
  // must end within them; the rest of a longer line (the third field) is
  // skipped unread.
  static constexpr int32_t cvKernelLineLimit = 4096;
  // Bad kernel values lines that get a warning of their own; the rest are
  // counted in one line at the end.
  static constexpr int64_t cvKernelLineWarnings = 100;
  // Error and warning codes.
  static constexpr int32_t cvParameterErrorCode = 2202;
  static constexpr int32_t cvUnsupportedParameterCode = 2204;
  static constexpr int32_t cvKernelFileErrorCode = 2304;
  static constexpr int32_t cvProtocolErrorCode = 2308;
  static constexpr int32_t cvOutputFileErrorCode = 2302;
  static constexpr int32_t cvColumnFileErrorCode = 2306;
  static constexpr int32_t cvKernelLineWarningCode = 5001;
  static constexpr int32_t cvClusterSizeWarningCode = 5002;

  // The parameters and the window bounds start at the defaults of open
  // (MinClusterSize 1, MaxClusterSize 100, one iteration of everything,
  // the format "Normal") and with an empty window (1 to 0).
  QELAXCGAData();
  ~QELAXCGAData() override;
  QELAXCGAData(const QELAXCGAData&) = delete;
  QELAXCGAData& operator=(const QELAXCGAData&) = delete;

  // Releases the kernel data and the row assembler and empties every array
  // to capacity 0; the maps, the set, the counters, the parameters and the
  // texts keep their values. Then the base's reset.
  void reset(QELAX_ENV_DECL) override;
  // The base's step, then the members of the object (the parameters
  // ivNumIterations, ivOutputFormat, ivTagPrefix, ivKernelFileName,
  // ivMaxNodesCollectingEdges and ivOutputNamespace stay the target's own).
  // copyFrom copies the owned objects and the arrays; transferFrom takes
  // them, leaving the source's arrays empty (capacity 0) and its owned
  // objects null. The maps and the set are copied by both; the result files
  // being written stay with their object. A null source, or the object
  // itself, changes nothing.
  void copyFrom(const QELAXObject* other, QELAX_ENV_DECL) override;
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override;

  // --- The algorithm data operations ----------------------------------------------
  // The state machine. Every process runs initIteration, its rows (update)
  // or updateWithoutDataScan, and finishIteration in every pass; the master
  // merges the workers' objects and decides the next state in endDataScan:
  //   BuildingKernel (the kernel data's passes) -> CollectingKernelEdges
  //   (one pass, no rows) -> ConnectingIsolatedNodes (at most
  //   NumIterationsConnectingNodes passes, fewer when a pass connects
  //   nothing) -> CollectingClusterEdges and CCAnalysis, one pair of passes
  //   per window of clusters -> AnalysisDone;
  //   StartFromKernel (a kernel values file) -> ConnectingIsolatedNodes in
  //   beginDataScan, before the first pass.
  // The passes over node rows ask for scan type 5: all rows of a node lie
  // on the process of rank node mod P, where the node's row assembles.
  // An operation in a state it does not serve reports "Program control
  // should never reach this point" (fatal).
  //
  // Once, on the master. An input with other than two explanatory columns
  // (index, value) ends the run with error 2306 (titled "<input>.info",
  // exit status 1), whatever the start state. BuildingKernel: the kernel
  // data's answer. StartFromKernel: reads the kernel values file, builds
  // the initial clusters and moves on to ConnectingIsolatedNodes; false.
  bool beginDataScan(int32_t numInputs, QELAX_ENV_DECL) override;
  // One input row (index, value) of node rowKey. Rows of covered nodes are
  // skipped in every state, and in CollectingClusterEdges the rows of nodes
  // outside the window of clusters. BuildingKernel: to the kernel data.
  // ConnectingIsolatedNodes and CollectingClusterEdges: to the row
  // assembler; a completed node row goes to checkConnectingNode or addEdges.
  void update(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
              uint64_t rowKey, QELAX_ENV_DECL) override;
  // Master, after the merge: the transition of the state (with its progress
  // reports); true once, when the analysis is done (the result files are
  // then in place). The merged kernel edges, proposals and cluster edges
  // are sorted stably by their first node before they are used, so that
  // the clusters and the result files do not depend on the number of
  // processes.
  bool endDataScan(QELAX_ENV_DECL) override;
  // CollectingKernelEdges: collectKernelEdges; CCAnalysis: analyzeClusters.
  bool updateWithoutDataScan(QELAX_ENV_DECL) override;
  bool initIteration(QELAX_ENV_DECL) override;
  // Ends the local pass: releases the kernel data after its edges were
  // taken; a worker drops the node buffers (and the map after a connecting
  // pass), which the master sends again when they are needed.
  bool finishIteration(QELAX_ENV_DECL) override;
  // Whether the analysis is done (state AnalysisDone).
  bool isFinished() const override { return ivState == AnalysisDone; }
  // Appends the other object's partial result of this object's state:
  // BuildingKernel the kernel data's merge; CollectingKernelEdges the
  // kernel edges; ConnectingIsolatedNodes the proposals;
  // CollectingClusterEdges the cluster edges; CCAnalysis the analysis
  // arrays. Nothing is summed or deduplicated. A missing kernel data, an
  // odd pair list or proposals whose two lists differ in length is a
  // protocol error (2308). Merging the object with itself changes nothing.
  void merge(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL) override;
  // In state BuildingKernel the kernel data's print (which prints
  // nothing); otherwise nothing.
  std::ostream& print(std::ostream& out) const override;
  // The run summary: InputParameters (MinClusterSize, MaxClusterSize,
  // NumIterationsConnectingNodes, an empty Kernel element) and, for every
  // outer iteration i, RunParameters/Iteration-i with the edge, cluster
  // and node counts of that iteration (0 for a count not computed).
  void writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) override;
  // BuildingKernel the kernel data's; CollectingKernelEdges and CCAnalysis
  // 3 (no rows); ConnectingIsolatedNodes and CollectingClusterEdges 5.
  int32_t getScanType() const override;
  // Always true: every pass that reads no rows calls updateWithoutDataScan,
  // and a worker keeps its object from one request to the next.
  bool needsUpdateWithoutDataScan() const override { return true; }
  // The files of the run: the kernel values file (an input), the two
  // result files (outputs) and, when the kernel is built with a
  // KernelParams/OutputFileName, the kernel file of every process (outputs,
  // "_worker_<rank>" inserted before the extension).
  void declareRunFiles(QELAXRunFiles& files) const override;
  // Hands the list to the kernel data, which writes the kernel files.
  void setRunFiles(QELAXRunFiles* files) override;
  // The node column (the line number) holds node numbers, the value column
  // finite numbers other than the missing-value mark (the layout check
  // takes the friend counts and friends as whole numbers).
  int32_t getCellRule(int32_t cell, const char*& role) const override;

  // --- Parameters and the kernel values file (master) -----------------------
  // Creates and opens the kernel data with the same element, then reads,
  // checks and logs the group-analysis keys and chooses the start state
  // (StartFromKernel when KernelValuesFileName is given). An illegal value
  // ends the process with error 2202 or 2204, exit status 1.
  void open(QELAXXMLTag* parameters, QELAX_ENV_DECL);
  // Replaces ivKernelEdges by the edges of the kernel values file, then
  // prints "Read <n> kernel values from file". One edge a line,
  // "first,second[,anything]", the node numbers read by readNodeNumber
  // (qelax_string_manip.h); a line that holds no such pair (an empty one
  // included, or one whose node fields do not end within cvKernelLineLimit
  // characters) gets warning 5001 with its 0-based index and is skipped
  // (the first cvKernelLineWarnings such lines; beyond them one warning
  // 5001 at the end counts them all); an edge from a node to itself is
  // dropped; the end of the file right after a line end is no line. A file
  // that cannot be opened or read, or that holds no edge, is error 2304,
  // exit status 1.
  void readKernelValuesFile(QELAX_ENV_DECL);
  // The two node numbers of one line of the kernel values file (its line
  // feed removed): each field read whole, blanks, tabs and a carriage
  // return allowed around it; the third field, after a second comma, is
  // not read. False for any other line.
  static bool parseKernelValuesLine(const std::string& line, uint64_t& first, uint64_t& second);

  // --- Kernel edges and initial clusters ------------------------------------------
  // Every process, CollectingKernelEdges: appends the pairs (row node,
  // column node) of this process's kernel slice to ivKernelEdges, rows and
  // columns ascending; pairs of a node with itself or touching a covered
  // node are left out. Then the kernel data is emptied (resetKernelData).
  void collectKernelEdges(QELAX_ENV_DECL);
  // Master, CollectingKernelEdges or StartFromKernel: indexes the nodes of
  // ivKernelEdges (second node first), cuts their undirected graph into
  // clusters of at most ivMaxClusterSize nodes (GraphBase::clusterBySize),
  // numbers the clusters from 1 in the order found and records every
  // member's cluster (ivNodeToCCMap, connecting iteration 0), the sizes,
  // the kernel densities and the number of clusters of the iteration;
  // prints the three "buildInitialClusters:" lines and fills the node
  // buffers.
  void buildInitialClusters(QELAX_ENV_DECL);
  // The node index of buildInitialClusters: nodes gets the pairs' nodes
  // numbered 0, 1, ... in the order first met, the second node of each
  // pair before its first; edges one (first, second) index pair per pair.
  static void indexPairs(const QELAXArray<uint64_t>& pairs, std::vector<uint64_t>& nodes,
                         EdgeList& edges, QELAX_ENV_DECL);

  // --- Isolated-node connection -------------------------------------------------------
  // Every process, ConnectingIsolatedNodes: a node without a cluster whose
  // neighbours (the row's values up to the first that is not a positive
  // number below 2^64) include clustered nodes proposes the cluster with
  // the most of them (ties: the cluster that reached the count first).
  void checkConnectingNode(uint64_t node, const QELAXArray<double>& row, QELAX_ENV_DECL);
  // Master, after a connecting pass: applies the proposals in order while
  // their cluster has fewer than ivMaxClusterSize nodes, recording the
  // connecting iteration, and refills the node buffers; true when a node
  // joined. A proposal naming no existing cluster, or proposal lists of
  // different lengths, is a protocol error (2308), checked before any
  // proposal is applied.
  bool connectCollectedNodes(QELAX_ENV_DECL);
  // The neighbour that a node-row value names: false (the list ends) for a
  // value that is not a positive finite number below 2^64; else node is
  // its integer part.
  static bool neighbourNumber(double value, uint64_t& node) {
    if (!(value > 0.0 && value < 18446744073709551616.0)) return false;
    node = static_cast<uint64_t>(value);
    return true;
  }

  // --- Cluster edges, final clusters, analysis, result files ----------------------------
  // Every process, CollectingClusterEdges: appends to ivCCEdges the pair
  // (node, neighbour) for every distinct neighbour of the row (values up to
  // the first that is not a positive number below 2^64) that is another
  // node of the node's own cluster, in row order. A node without a cluster
  // adds nothing.
  void addEdges(uint64_t node, const QELAXArray<double>& row, QELAX_ENV_DECL);
  // Master, end of CollectingClusterEdges (the merged pairs sorted stably by
  // their first node first): the relevant clusters of the window are those
  // whose size lies within [ivMinClusterSize, ivMaxClusterSize]; their
  // nodes are covered, their pairs laid out cluster after cluster in
  // ascending cluster number (ivCCEdges, counts in ivCCEdgesNum; clusters
  // without pairs are left out) and their link densities (pairs over
  // s(s - 1), in 64 bits) stored by cluster number; the edge count and the
  // node count of the relevant clusters go to the run summary; one log
  // line reports the window. A pair whose two nodes are not distinct nodes
  // of one cluster is a protocol error (2308).
  void buildFinalClusters(QELAX_ENV_DECL);
  // Every process, CCAnalysis: analyses cluster i of ivCCEdgesNum when
  // i mod P is its rank (P and the rank from the parallel-control record):
  // numbers the cluster's nodes in order of appearance in its pairs, ranks
  // its directed graph and the reversed graph (rankClusterNodes) and
  // appends the node count and the two runs of per-node results. Counts in
  // ivCCEdgesNum that do not add up to ivCCEdges are a protocol error
  // (2308). Logs the start and the number of clusters analysed (code 2).
  void analyzeClusters(QELAX_ENV_DECL);
  // Appends one run per node of the graph, nodes by descending rank (equal
  // ranks by ascending index): node number (nodes[index]), rank (10
  // iterations, tolerance 0.1, teleport share 0.15), degree (distinct
  // targets) and weighted degree (the sum of the targets' ranks).
  static void rankClusterNodes(const GraphBase& graph, const std::vector<uint64_t>& nodes,
                               QELAXArray<uint64_t>& order, QELAXArray<double>& ranks,
                               QELAXArray<int32_t>& degrees, QELAXArray<double>& weighted,
                               QELAX_ENV_DECL);
  // Master, end of CCAnalysis: one row per analysed cluster to the clusters
  // file and one per node (ascending node number) to the nodes file, the
  // clusters in ascending cluster number; the first window starts both
  // files with their headers. The group number is the cluster's own number
  // (that of its first node in ivNodeToCCMap). Runs that do not fit the
  // per-node arrays, or name no cluster of the master, are a protocol
  // error (2308); a file that cannot be started or written is error 2302
  // with the file's name as title, exit status 1. Logs the rows written
  // (code 1).
  void printAnalysisResults(QELAX_ENV_DECL);
  // Master, when the analysis is done: puts both result files in place,
  // the nodes file first (error 2302 as above when one cannot be).
  void commitResultFiles(QELAX_ENV_DECL);
  // "<OutputFileName>_<ivIterationCounter><suffix>".
  std::string resultFileName(const char* suffix) const;
  // The two file suffixes and header lines.
  static const char* const cvClustersSuffix;
  static const char* const cvNodesSuffix;
  static const char* const cvClustersHeader;
  static const char* const cvNodesHeader;

  // --- Helpers of the state machine ------------------------------------------------------
  // A new row assembler in place of the held one, restarted at row 0.
  void resetSparseData(QELAX_ENV_DECL);
  // Empties (and frees) ivNodesBuffer and ivCCBuffer.
  void clearNodeBuffers(QELAX_ENV_DECL);
  // ivNodesBuffer and ivCCBuffer from ivNodeToCCMap, nodes ascending; the
  // map keeps its entries.
  void fillNodeBuffers(QELAX_ENV_DECL);
  // The window of clusters of collecting iteration
  // ivIterationCounterCollectingEdges (ivMinIndRelevantClusters to
  // ivMaxIndRelevantClusters): ivNumIterationsCollectingEdges windows of
  // equal count when ivMaxNodesCollectingEdges is 0, else windows of at
  // most that many nodes (a larger cluster alone). A window never reaches
  // past the last cluster; without clusters it is empty (first above
  // last).
  void computeRelevantClusters();
  // Sorts a pair list stably by the first node of each pair.
  static void sortPairsByFirstNode(QELAXArray<uint64_t>& pairs);
  // Sorts the proposals stably by node, keeping each node with its cluster.
  static void sortProposalsByNode(QELAXArray<uint64_t>& nodes, QELAXArray<int32_t>& clusters);

  // --- Trace output ----------------------------------------------------------------
  // One trace event: nothing when the verbosity is below level; otherwise
  // the start marker, "-- " and the message (when given), the member dump
  // (withDump) and the end marker.
  void traceEvent(int32_t level, const char* message, bool withDump) const;
  // The member dump: one log line with code 2 (the sampled node lines of
  // the proposals go to standard output first).
  void printStatus() const;
  // One numbered progress report: a log line with code 1.
  void reportProgress(const std::string& message, const std::string& methodName);
  // Whether the per-row trace is on for the current row (counting the rows
  // that the verbosity admits), with a marker when it turns on or off.
  int32_t sampleTraceEvent(int32_t level);

  // --- Accessors (the state machine, tests, the state dump) -----------------------
  // The non-const forms are test hooks: they stand for the passes and the
  // scan requests that fill the members.
  int32_t getState() const { return ivState; }
  int32_t getIterationCounter() const { return ivIterationCounter; }
  int32_t getProgressReportCounter() const { return ivProgressReportCounter; }
  int32_t getVerbosityLvl() const { return ivVerbosityLvl; }
  int32_t getSampleTraceOn() const { return ivSampleTraceOn; }
  int64_t getSampleTraceEventsCounter() const { return ivSampleTraceEventsCounter; }
  int32_t getMinClusterSize() const { return ivMinClusterSize; }
  int32_t getMaxClusterSize() const { return ivMaxClusterSize; }
  int32_t getNumIterations() const { return ivNumIterations; }
  int32_t getNumIterationsConnectingNodes() const { return ivNumIterationsConnectingNodes; }
  int32_t getOutputFormat() const { return ivOutputFormat; }
  const QELAXSymbol& getOutputFileName() const { return ivOutputFileName; }
  const QELAXSymbol& getTagPrefix() const { return ivTagPrefix; }
  const QELAXSymbol& getOutputNamespace() const { return ivOutputNamespace; }
  const QELAXSymbol& getKernelFileName() const { return ivKernelFileName; }
  int32_t getNumIterationsCollectingEdges() const { return ivNumIterationsCollectingEdges; }
  int32_t getIterationCounterCollectingEdges() const { return ivIterationCounterCollectingEdges; }
  int32_t getMinIndRelevantClusters() const { return ivMinIndRelevantClusters; }
  int32_t getMaxIndRelevantClusters() const { return ivMaxIndRelevantClusters; }
  int32_t getMaxNodesCollectingEdges() const { return ivMaxNodesCollectingEdges; }
  int32_t getConnectingNodesIterationCounter() const { return ivConnectingNodesIterationCounter; }
  const QELAXKernelData* getKernel() const { return ivKernelPtr.get(); }
  QELAXKernelData* getKernel() { return ivKernelPtr.get(); }
  const QELAXSparseToDenseData* getSparseData() const { return ivSparseDataPtr.get(); }

#define QELAX_CGA_MEMBER_ACCESS(Type, Name, member)          \
  const Type& get##Name() const { return member; }           \
  Type& get##Name() { return member; }
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<uint64_t>, KernelEdges, ivKernelEdges)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<uint64_t>, RelevantKernelEdges, ivRelevantKernelEdges)
  QELAX_CGA_MEMBER_ACCESS(QELAXDIFNodeMap<int32_t>, NodeToCCMap, ivNodeToCCMap)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<uint64_t>, NodesBuffer, ivNodesBuffer)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, CCBuffer, ivCCBuffer)
  QELAX_CGA_MEMBER_ACCESS(QELAXDIFNodeMap<int32_t>, CoveredNodes, ivCoveredNodes)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<uint64_t>, CoveredNodesBuffer, ivCoveredNodesBuffer)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, ClusterSizes, ivClusterSizes)
  QELAX_CGA_MEMBER_ACCESS(QELAXDIFNodeMap<int32_t>, NodeToIterationConnectedMap,
                          ivNodeToIterationConnectedMap)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<uint64_t>, NodesToConnect, ivNodesToConnect)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, ClustersToConnectNodesTo,
                          ivClustersToConnectNodesTo)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<uint64_t>, CCEdges, ivCCEdges)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, CCEdgesNum, ivCCEdgesNum)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<double>, PageRanks, ivPageRanks)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<double>, PageRanksTransposed, ivPageRanksTransposed)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<uint64_t>, CCNodesByPageRank, ivCCNodesByPageRank)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<uint64_t>, CCNodesByPageRankTransposed,
                          ivCCNodesByPageRankTransposed)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<double>, OutDegreesWeightedByPageRank,
                          ivOutDegreesWeightedByPageRank)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<double>, InDegreesWeightedByPageRankTransposed,
                          ivInDegreesWeightedByPageRankTransposed)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, CCOutDegrees, ivCCOutDegrees)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, CCInDegrees, ivCCInDegrees)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, CCNodesNum, ivCCNodesNum)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<double>, CCKernelDensities, ivCCKernelDensities)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<double>, CCDensities, ivCCDensities)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, NumEdgesInGraph, ivNumEdgesInGraph)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, NumCCInGraph, ivNumCCInGraph)
  QELAX_CGA_MEMBER_ACCESS(QELAXArray<int32_t>, NodesInRelevantClusters, ivNodesInRelevantClusters)
#undef QELAX_CGA_MEMBER_ACCESS

  // Test hooks: members that open, the passes and the scan requests set.
  void setState(int32_t state) { ivState = state; }
  void setIterationCounter(int32_t counter) { ivIterationCounter = counter; }
  void setVerbosityLvl(int32_t level) { ivVerbosityLvl = level; }
  void setConnectingNodesIterationCounter(int32_t counter) {
    ivConnectingNodesIterationCounter = counter;
  }
  void setIterationCounterCollectingEdges(int32_t counter) {
    ivIterationCounterCollectingEdges = counter;
  }
  void setWindow(int32_t first, int32_t last) {
    ivMinIndRelevantClusters = first;
    ivMaxIndRelevantClusters = last;
  }
  void setKernelFileName(const QELAXSymbol& name) { ivKernelFileName = name; }
  void setClusterSizeLimits(int32_t minSize, int32_t maxSize) {
    ivMinClusterSize = minSize;
    ivMaxClusterSize = maxSize;
  }
  void setNumIterations(int32_t n) { ivNumIterations = n; }
  void setNumIterationsConnectingNodes(int32_t n) { ivNumIterationsConnectingNodes = n; }
  void setNumIterationsCollectingEdges(int32_t n) { ivNumIterationsCollectingEdges = n; }
  void setMaxNodesCollectingEdges(int32_t n) { ivMaxNodesCollectingEdges = n; }
  void setOutputFormat(int32_t format) { ivOutputFormat = format; }
  void setTagPrefix(const QELAXSymbol& prefix) { ivTagPrefix = prefix; }
  void setOutputNamespace(const QELAXSymbol& space) { ivOutputNamespace = space; }
  void setOutputFileName(const QELAXSymbol& name) { ivOutputFileName = name; }
  // Holds a new kernel data object (opened with no parameters) or none.
  void setKernel(bool present, QELAX_ENV_DECL);
  // Holds a new row assembler or none.
  void setSparseData(bool present, QELAX_ENV_DECL);

 private:
  void copyFromPrimitive(const QELAXCGAData& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXCGAData& other, QELAX_ENV_DECL);
  // The last step of both: the parameters and window members that copies
  // and transfers carry.
  void copyCarriedParameters(const QELAXCGAData& other);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // Rebuilds ivNodeToCCMap from ivNodesBuffer and ivCCBuffer (a node
  // listed twice keeps the cluster of its last cell).
  void rebuildNodeToCCMap(QELAX_ENV_DECL);
  // Rebuilds ivCoveredNodes from ivCoveredNodesBuffer.
  void rebuildCoveredNodes(QELAX_ENV_DECL);
  // Error 2308 unless the arrays that a stream brought fit together: paired
  // arrays of equal length, pair lists of even length, cluster numbers of
  // at least 1.
  void checkReadArrays(QELAX_ENV_DECL) const;
  // Every array to size 0 and capacity 0.
  void clearArrays(QELAX_ENV_DECL);
  // Calls visit(name, member) for every array of the cluster analysis that
  // holds one cell per analysed node, ivPageRanks first: the one list that
  // the size checks, the merge and the clearing of the analysis walk.
  // member points to the member, so that a visitor reaches it in any object.
  template <class Visit>
  static void forEachPerNodeArray(Visit visit);
  // The kernel data, which the kernel states need (fatal when none is held).
  QELAXKernelData& kernel() const;
  // Error 2306 (exit status 1): rows of another width than (index, value).
  static void refuseInputWidth(int32_t numInputs);
  // The terminating protocol error 2308 of operation `where`.
  [[noreturn]] static void protocolError(const char* where, const std::string& what,
                                         QELAX_ENV_DECL);
  // The per-row trace of update.
  void traceRow(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
                uint64_t rowKey) const;
  // Working storage of checkConnectingNode (never copied or serialized):
  // the clusters of one row's neighbours, as (cluster, position) keys.
  std::vector<uint64_t> ivVotes;
  // Working storage of addEdges: the in-cluster neighbours of one row, and
  // their sorted distinct values with a mark per value.
  std::vector<uint64_t> ivRowNeighbours;
  std::vector<uint64_t> ivDistinctNeighbours;
  std::vector<char> ivNeighbourTaken;
  // The layout check of the node rows (never copied or serialized): it
  // sees every row of the first pass that reads rows on this process (the
  // kernel's own samples, or the first connecting pass), which are all the
  // rows of this process's nodes; later passes read the same rows again.
  QELAXNodeRowCheck ivRowCheck;
  bool ivCheckingRows;
  bool ivRowsChecked;
  // The closing row that the kernel's first pass gets in place of a node's
  // own: (friends named + 1, the empty marker 0).
  QELAXArray<double> ivPlainClosingRow;
  // The result files, open from the first window until the run completes
  // (master only; never copied or serialized).
  QELAXSafeFileWriter ivClustersFile;
  QELAXSafeFileWriter ivNodesFile;
  // Error 2302 for a result file, with the system's reason when there is
  // one, and the end of the process (status 1).
  [[noreturn]] static void outputFileError(const std::string& fileName, const std::string& reason);
  // The sum of a run-length array (name, counting unit): error 2308 of
  // `where` at the first cell that counts fewer than 1.
  static int64_t runTotal(const QELAXArray<int32_t>& counts, const char* name, const char* unit,
                          const char* where, QELAX_ENV_DECL);
  // Error 2308 unless ivCCEdgesNum's counts (each at least 1) add up to
  // the pairs of ivCCEdges.
  void checkEdgeRuns(const char* where, QELAX_ENV_DECL) const;
  // Error 2308 unless ivCCNodesNum's counts (each at least 1) add up to the
  // length of every per-node array.
  void checkNodeRuns(const char* where, QELAX_ENV_DECL) const;

  // Members in declaration order (not the key order).
  int32_t ivState;
  int32_t ivIterationCounter;
  int32_t ivProgressReportCounter;
  int32_t ivVerbosityLvl;
  int32_t ivSampleTraceOn;
  int64_t ivSampleTraceEventsCounter;
  QELAXObjPtr<QELAXKernelData> ivKernelPtr;
  QELAXArray<uint64_t> ivKernelEdges;
  QELAXArray<uint64_t> ivRelevantKernelEdges;
  // Node -> cluster number (from 1).
  QELAXDIFNodeMap<int32_t> ivNodeToCCMap;
  QELAXArray<uint64_t> ivNodesBuffer;
  QELAXArray<int32_t> ivCCBuffer;
  // A set of nodes: a node is in it when it has an entry (value 0).
  QELAXDIFNodeMap<int32_t> ivCoveredNodes;
  QELAXArray<uint64_t> ivCoveredNodesBuffer;
  QELAXArray<int32_t> ivClusterSizes;
  QELAXObjPtr<QELAXSparseToDenseData> ivSparseDataPtr;
  // Node -> connecting iteration in which it joined its cluster (0 for the
  // initial clusters).
  QELAXDIFNodeMap<int32_t> ivNodeToIterationConnectedMap;
  QELAXArray<uint64_t> ivNodesToConnect;
  QELAXArray<int32_t> ivClustersToConnectNodesTo;
  int32_t ivConnectingNodesIterationCounter;
  QELAXArray<uint64_t> ivCCEdges;
  QELAXArray<int32_t> ivCCEdgesNum;
  QELAXArray<double> ivPageRanks;
  QELAXArray<double> ivPageRanksTransposed;
  QELAXArray<uint64_t> ivCCNodesByPageRank;
  QELAXArray<uint64_t> ivCCNodesByPageRankTransposed;
  QELAXArray<double> ivOutDegreesWeightedByPageRank;
  QELAXArray<double> ivInDegreesWeightedByPageRankTransposed;
  QELAXArray<int32_t> ivCCOutDegrees;
  QELAXArray<int32_t> ivCCInDegrees;
  QELAXArray<int32_t> ivCCNodesNum;
  QELAXArray<double> ivCCKernelDensities;
  QELAXArray<double> ivCCDensities;
  QELAXArray<int32_t> ivNumEdgesInGraph;
  QELAXArray<int32_t> ivNumCCInGraph;
  QELAXArray<int32_t> ivNodesInRelevantClusters;
  int32_t ivMinClusterSize;
  int32_t ivMaxClusterSize;
  int32_t ivNumIterations;
  int32_t ivNumIterationsConnectingNodes;
  int32_t ivOutputFormat;
  QELAXSymbol ivOutputFileName;
  QELAXSymbol ivTagPrefix;
  QELAXSymbol ivOutputNamespace;
  QELAXSymbol ivKernelFileName;
  int32_t ivNumIterationsCollectingEdges;
  int32_t ivIterationCounterCollectingEdges;
  int32_t ivMinIndRelevantClusters;
  int32_t ivMaxIndRelevantClusters;
  int32_t ivMaxNodesCollectingEdges;
};

// Creates a QELAXCGAData through an allocation holder and returns it; the
// plain form hands the new object to the caller, who releases it.
QELAXObjPtr<QELAXCGAData> createCGAData(QELAX_ENV_DECL);
QELAXCGAData* createCGADataPointer(QELAX_ENV_DECL);

#endif
