// The group analysis's passes in one process: scan types and the start of
// the run, the routing of rows, the steps of every pass, the kernel edges
// and initial clusters, the connection of isolated nodes, the windows of
// clusters, merging, copying and transferring, and whole runs played as
// the master and its workers would play them with 1, 2 and 3 processes
// (the objects travel through the binary object stream as in the scan
// requests and results, and meet up the reduction tree).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_CGA_data.h"
#include "qelax_algorithmtest.h"
#include "qelax_cga_model.h"
#include "qelax_childrun.h"
#include "qelax_entry.h"
#include "qelax_kernel_data.h"
#include "qelax_netgen.h"
#include "qelax_pcontrol.h"
#include "qelax_runfiles.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"
#include "qelax_sparse_to_dense.h"
#include "qelax_streamtest.h"
#include "qelax_xmltag.h"

namespace {

// Used in two ways: as a neighbour or column value that is not a number, and as the default
// threshold of run(), meaning that the kernel keeps its own. NaN compares unequal to itself, so
// run() asks std::isnan instead of comparing with this constant.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// The text a fatal error carries when a method is called in a state it does not serve. The tests
// look for it as a substring of what qelaxExpectFatal returns, so the words around it may change
// without breaking them.
const char kNeverReached[] = "Program control should never reach this point";

using qelax_algorithm_test::entries;
using qelax_algorithm_test::mergeUpTree;
using qelax_algorithm_test::RankScope;
using qelax_algorithm_test::setCells;
using qelax_algorithm_test::text;
using qelax_algorithm_test::toBinary;

// One input row: (node, index, value).
struct Row {
  // The node number goes to update() as the sample number and not as one of the two columns. That
  // is why beginDataScan is told a width of 2 for rows of three fields.
  uint64_t key;
  double index;
  double value;
};

// Node rows: for every node in ascending order its header (0, n), its
// neighbours (j, neighbour_j) and the closing row (n + 1, 0).
std::vector<Row> nodeRows(const std::map<uint64_t, std::vector<double>>& neighbours) {
  // For example {7, {6}} gives (7, 0, 1), (7, 1, 6), (7, 2, 0). A node with an empty list still
  // gives two rows, its header (node, 0, 0) and its closing row (node, 1, 0). The map's key order
  // is what makes the nodes ascend.
  std::vector<Row> rows;
  for (const auto& node : neighbours) {
    const std::vector<double>& list = node.second;
    rows.push_back({node.first, 0.0, double(list.size())});
    for (size_t j = 0; j < list.size(); ++j) rows.push_back({node.first, double(j + 1), list[j]});
    rows.push_back({node.first, double(list.size() + 1), 0.0});
  }
  return rows;
}

// Gives each test a directory of its own and the tools to play a run. opened() makes an object
// from XML parameters, kernelFile() writes the optional kernel input, feed() and feedAll() hand
// over rows, and run() drives a master and its workers pass by pass. After run() the workers stay
// in ivProcesses, so a test can also look at what they kept.
class QELAXCGAPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run at the same time out of each
    // other's files. The directory is removed before it is made, so files left by an earlier
    // process with the same id cannot be taken for results.
    ivDir = ::testing::TempDir() + "qelax_cga_passes_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("rm -rf '" + ivDir + "' && mkdir -p '" + ivDir + "'").c_str()), 0);
    // A global that the library's messages use: the column-layout error names this input as
    // "net.bin.info". No file of this name is written here, since the rows come from feed().
    qelaxInputFileName = "net.bin";
  }
  void TearDown() override {
    // The name is a global pointer, so it goes back to null and does not carry over into the next
    // test. The worker objects are released before the directory that their files may lie in is
    // removed.
    qelaxInputFileName = nullptr;
    ivProcesses.clear();
    std::system(("rm -rf '" + ivDir + "'").c_str());
  }

  // A new object opened with the given group-analysis keys (valid kernel
  // parameters, output "out", format CSV); nothing printed is kept.
  QELAXObjPtr<QELAXCGAData> opened(const std::string& body) {
    const std::string path = ivDir + "/params.xml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the XML reader opens it. The keys in body come after the fixed ones and inside the
    // same root tag.
    std::ofstream(path) << "<NUVInput>\n<AlgorithmName>CGA</AlgorithmName>\n"
                        << "<KernelParams>\n<KernelType>Friends</KernelType>\n"
                        << "<FilterSimilarities>1</FilterSimilarities>\n"
                        << "<isSparseData>1</isSparseData>\n<IsSparseKernel>1</IsSparseKernel>\n"
                        << "<SparsityLevel>0.5</SparsityLevel>\n"
                        << "<NormalizingFactor>400</NormalizingFactor>\n</KernelParams>\n"
                        << "<OutputFileName>out</OutputFileName>\n"
                        << "<OutputFormat>CSV</OutputFormat>\n"
                        << body << "</NUVInput>\n";
    QELAXXMLHandler handler;
    handler.initRoot(ivEnv);
    EXPECT_TRUE(handler.readXMLFile(AX2AscString(path.c_str()), ivEnv));
    QELAXXMLTag* root = handler.getTagByLongName(QELAXSymbol("NUVInput"), ivEnv);
    QELAXObjPtr<QELAXCGAData> data = createCGAData(ivEnv);
    // open() may print, and a test that compares standard output word for word must not find that
    // text in its own capture. The capture therefore ends here, before the object is returned.
    testing::internal::CaptureStdout();
    data->open(root, ivEnv);
    testing::internal::GetCapturedStdout();
    // The tag tree is released only after open() has read its parameters from it, because root
    // points into the handler's tree.
    handler.reset(ivEnv);
    return data;
  }

  // Writes a kernel values file and returns its name.
  std::string kernelFile(const std::string& content) {
    // The name is the same for each call, so a second call within one test replaces the first
    // file. Binary mode writes the content byte for byte, and the temporary stream closes the file
    // before the name is returned.
    const std::string path = ivDir + "/kernel.txt";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  void feed(QELAXSimpleAlgorithmAbstractData& data, const Row& row) {
    // QELAXArray counts its cells from 1, so the index goes into cell 1 and the value into cell 2.
    // The target array stays empty because these rows have no target column.
    QELAXArray<double> v(2, ivEnv);
    QELAXArray<double> target;
    v[1] = row.index;
    v[2] = row.value;
    data.update(v, target, row.key, ivEnv);
    v.reset(ivEnv);
  }
  void feedAll(QELAXCGAData& data, const std::vector<Row>& rows) {
    for (const Row& row : rows) feed(data, row);
  }

  // Plays passes as the control does with `processes` processes until the
  // master leaves the states up to lastState (by default those before
  // CollectingClusterEdges; CCAnalysis: the whole run): the master's
  // object is written into each request and read into every worker's kept
  // object; each process, with its rank set, runs initIteration, the rows
  // of the pass's scan type (0: contiguous blocks, 5: node mod processes =
  // rank, 6: all, 3: none, then updateWithoutDataScan) and finishIteration; the workers'
  // objects come back in scan-result mode and meet up the binomial tree
  // (the received stream merging the receiver's own), and the master
  // merges the result and ends the pass. With a threshold the kernel's is
  // replaced after its first pass. Returns the master's standard output
  // (also in ivRunOutput, kept when a fatal error passes on).
  std::string run(QELAXCGAData& master, const std::vector<Row>& rows, int processes,
                  double threshold = kNaN,
                  int32_t lastState = QELAXCGAData::ConnectingIsolatedNodes) {
    // Drops the workers of an earlier run() in the same test, so each run starts with empty slots.
    // Slot 0 stays null for the whole run, because the master is the caller's object and is passed
    // on its own.
    ivProcesses.clear();
    ivProcesses.resize(size_t(processes));
    testing::internal::CaptureStdout();
    try {
      {
        RankScope rank(0, processes);
        // The start of the run belongs to the master alone. With a kernel values file this call
        // already builds the initial clusters, so the first pass of the loop may be a connecting
        // pass. The inner block ends the rank scope before the loop sets a rank for each process.
        master.beginDataScan(2, ivEnv);
      }
      // The test relies on the numeric order of the states: the loop stops as soon as the master's
      // state is greater than lastState. The limit of 400 passes turns a state machine that makes
      // no progress into a failed expectation instead of an endless test.
      for (int pass = 0; pass < 400 && master.getState() <= lastState; ++pass) {
        // The request is written once, before any process starts the pass, so all the workers read
        // the same master state. They read it into the objects they kept from the pass before,
        // which also tests that old contents do not disturb the new pass.
        const std::string request = toBinary(master, 0);
        for (int r = 1; r < processes; ++r) qelaxFromBinary(request, ivProcesses[size_t(r)]);
        // Taken before the master runs its own part. Each worker must derive the same scan type
        // from the request, which is checked below, or the processes would read different sets of
        // rows in one pass.
        const int32_t scanType = master.getScanType();
        // The workers run first and the master last, one after another in this process. They do
        // not wait for each other's results, since what they start from was fixed by the request
        // above.
        for (int r = processes - 1; r >= 0; --r) {
          RankScope rank(r, processes);
          QELAXSimpleAlgorithmAbstractData& p = r == 0 ? master : *ivProcesses[size_t(r)];
          EXPECT_EQ(p.getScanType(), scanType);
          p.initIteration(ivEnv);
          if (scanType == 3) {
            p.updateWithoutDataScan(ivEnv);
          } else {
            // 0: a contiguous block of rows per process; 5: the rows of
            // the nodes whose number mod processes is the rank; 6: all.
            const size_t n = rows.size();
            // With 10 rows and 3 processes, type 0 gives the rows 0-2, 3-5 and 6-9: the bounds are
            // 10 * r / 3 rounded down, so the blocks meet without a gap or an overlap. A block may
            // begin in the middle of a node's rows.
            for (size_t i = 0; i < n; ++i) {
              const Row& row = rows[i];
              if (scanType == 0 && (i < n * size_t(r) / size_t(processes) ||
                                    i >= n * size_t(r + 1) / size_t(processes))) {
                continue;
              }
              // Choosing by node number keeps the header, the neighbours and the closing row of a
              // node together on one process and in their order, which the assembly of a node's
              // list depends on.
              if (scanType == 5 && row.key % uint64_t(processes) != uint64_t(r)) continue;
              feed(p, row);
            }
          }
          p.finishIteration(ivEnv);
        }
        // Merges the workers only; the master's part is added in the next step under rank 0. With
        // one process there is nothing to merge, so the master skips it.
        QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> merged = mergeUpTree(ivProcesses, ivEnv);
        RankScope rank(0, processes);
        if (processes > 1) master.merge(merged.get(), ivEnv);
        // endDataScan may move the master to its next state, so the state of the pass just played
        // is remembered first. The two conditions below ask about that pass and not about the
        // coming one.
        const int32_t before = master.getState();
        if (master.endDataScan(ivEnv)) break;
        // The new threshold is set after endDataScan has finished the kernel pass and before the
        // next request is written. The null check is needed because the kernel data can already be
        // gone.
        if (before == QELAXCGAData::BuildingKernel && !std::isnan(threshold) &&
            master.getKernel() != nullptr && master.getKernel()->getDataStatus() == 2) {
          master.getKernel()->setSparsityThreshold(threshold);
        }
        if (before == QELAXCGAData::CollectingKernelEdges) {
          // Copied as text now, because the connecting pass that follows empties the kernel edges
          // in its initIteration. At the end of the run they could no longer be read from the
          // master.
          ivCollectedEdges = text(master.getKernelEdges());
        }
      }
    } catch (...) {
      // Google Test allows one capture of standard output at a time. Without ending it here, a
      // fatal error inside the run would leave it open and the next CaptureStdout would abort the
      // test program.
      ivRunOutput = testing::internal::GetCapturedStdout();
      throw;
    }
    return ivRunOutput = testing::internal::GetCapturedStdout();
  }

  // ivDir has no slash at its end, so file names are appended with one. ivRunOutput holds the
  // output of the last run(). ivCollectedEdges holds the kernel edges of the last run that passed
  // through CollectingKernelEdges and is not cleared by a run that skips that state.
  std::string ivDir, ivRunOutput, ivCollectedEdges;
  // Stays null: the tests run without an environment. It is a member because the called methods
  // take the pointer by reference and so need a variable.
  QELAXEnv* ivEnv = nullptr;
  // The index is the rank. The objects stay alive after run() so that a test can check what a
  // worker dropped or kept.
  std::vector<QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>> ivProcesses;
};

// ---------------------------------------------------------------------------
// The start of the run, scan types, the steps of a pass
// ---------------------------------------------------------------------------

TEST_F(QELAXCGAPassesTest, ScanTypesFollowTheState) {
  QELAXObjPtr<QELAXCGAData> d = opened("");
  // While the kernel is being built, the object has no scan type of its own and passes on that of
  // its kernel data, which depends on the kernel's own phase.
  EXPECT_EQ(d->getScanType(), d->getKernel()->getScanType());
  const std::pair<int32_t, int32_t> types[] = {{QELAXCGAData::CollectingKernelEdges, 3},
                                               {QELAXCGAData::ConnectingIsolatedNodes, 5},
                                               {QELAXCGAData::CollectingClusterEdges, 5},
                                               {QELAXCGAData::CCAnalysis, 3}};
  for (const auto& t : types) {
    d->setState(t.first);
    EXPECT_EQ(d->getScanType(), t.second) << t.first;
  }
  // These states belong to no pass: the run is over, it has not begun, or the number is no state
  // at all. Asking for a scan type or ending a pass must then be fatal, while isFinished still
  // answers and is true for AnalysisDone alone.
  for (int32_t state : {int32_t(QELAXCGAData::AnalysisDone),
                        int32_t(QELAXCGAData::StartFromKernel), -1}) {
    d->setState(state);
    EXPECT_NE(qelaxExpectFatal([&] { d->getScanType(); }).find(kNeverReached),
              std::string::npos);
    EXPECT_NE(qelaxExpectFatal([&] { d->endDataScan(ivEnv); }).find(kNeverReached),
              std::string::npos);
    EXPECT_EQ(d->isFinished(), state == QELAXCGAData::AnalysisDone);
  }
}

TEST_F(QELAXCGAPassesTest, BeginDataScanRefusesAnotherColumnLayoutInEveryStartState) {
  const std::string kernel = kernelFile("1,2\n");
  for (int32_t state : {int32_t(QELAXCGAData::BuildingKernel),
                        int32_t(QELAXCGAData::StartFromKernel)}) {
    // The widths on both sides of the only accepted one, 2.
    for (int32_t width : {1, 3}) {
      SCOPED_TRACE(std::to_string(state) + " " + std::to_string(width));
      // The refusal ends the process with status 1, so it has to happen in a child; in the test
      // program itself it would end all the tests.
      const QELAXChildResult r = qelaxRunInChild([&] {
        // Sends the child's standard output into its standard error, so r.error holds both.
        // Without this the check for "Read " below would pass without having looked at the stream
        // where that line is printed.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        QELAXObjPtr<QELAXCGAData> d = opened("");
        d->setState(state);
        d->setKernelFileName(QELAXSymbol(kernel.c_str()));
        d->beginDataScan(width, ivEnv);
      });
      EXPECT_EQ(r.status, 1) << r.error;
      EXPECT_NE(r.error.find("Error;|2306;|net.bin.info;|QELAXCGAData: the input needs exactly "
                             "two explanatory columns (index, value) besides the line-number "
                             "column; found " +
                             std::to_string(width) + ";|ErrorEnd\n"),
                std::string::npos)
          << r.error;
      // The line "Read ... kernel values from file" would show that the kernel file was read
      // first. Its absence proves that the layout is checked before any work is done, in both
      // start states.
      EXPECT_EQ(r.error.find("Read "), std::string::npos) << r.error;
    }
  }
}

TEST_F(QELAXCGAPassesTest, AKernelValuesFileGivesTheInitialClustersBeforeTheFirstPass) {
  // The links 1-2, 2-3 and 1-3 form a triangle and 4-5 a pair. That gives the sizes 3 and 2, an
  // average of 2.5, and a density of 1 for both, because each possible link inside the two
  // clusters is there.
  QELAXObjPtr<QELAXCGAData> d = opened("<KernelValuesFileName>" +
                                       kernelFile("1,2,0.5\n2,3,0.5\n1,3,0.5\n4,5,0.5\n") +
                                       "</KernelValuesFileName>\n");
  ASSERT_EQ(d->getState(), QELAXCGAData::StartFromKernel);
  testing::internal::CaptureStdout();
  // False means that the run goes on; the initial clusters are only its starting point.
  EXPECT_FALSE(d->beginDataScan(2, ivEnv));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Read 4 kernel values from file\n"
            "buildInitialClusters: Found 2 initial clusters\n"
            "buildInitialClusters: Found 5 kernel nodes\n"
            "buildInitialClusters: avg core cluster size = 2.5, avg kernel density = 1\n");
  // No kernel scan: the first pass connects isolated nodes.
  EXPECT_EQ(d->getState(), QELAXCGAData::ConnectingIsolatedNodes);
  EXPECT_EQ(d->getScanType(), 5);
  EXPECT_EQ(entries(d->getNodeToCCMap()), "1:1 2:1 3:1 4:2 5:2 ");
  // Pass 0 marks a node that was in a cluster from the start. Nodes that join in a connecting pass
  // get that pass's number, and the result files later tell core nodes from the others by it.
  EXPECT_EQ(entries(d->getNodeToIterationConnectedMap()), "1:0 2:0 3:0 4:0 5:0 ");
  EXPECT_EQ(text(d->getClusterSizes()), "3 2 ");
  EXPECT_EQ(text(d->getCCKernelDensities()), "1 1 ");
  EXPECT_EQ(text(d->getNumCCInGraph()), "2 ");
  // The two buffers are the node-to-cluster map laid out flat in ascending node order, cell by
  // cell aligned: node 4 in cell 4 goes with cluster 2 in cell 4.
  EXPECT_EQ(text(d->getNodesBuffer()), "1 2 3 4 5 ");
  EXPECT_EQ(text(d->getCCBuffer()), "1 1 1 2 2 ");
  // beginDataScan serves the two start states only.
  EXPECT_NE(qelaxExpectFatal([&] { d->beginDataScan(2, ivEnv); }).find(kNeverReached),
            std::string::npos);
}

TEST_F(QELAXCGAPassesTest, InitIterationStartsEveryNodeRowPassAfresh) {
  for (int32_t state : {int32_t(QELAXCGAData::ConnectingIsolatedNodes),
                        int32_t(QELAXCGAData::CollectingClusterEdges)}) {
    SCOPED_TRACE(state);
    QELAXObjPtr<QELAXCGAData> d = opened("");
    d->setState(state);
    // Leftovers of an earlier pass are put into each array first. The test then shows which ones
    // initIteration empties and which it must leave alone.
    setCells<uint64_t>(d->getKernelEdges(), {1, 2}, ivEnv);
    setCells<uint64_t>(d->getNodesToConnect(), {7}, ivEnv);
    setCells<int32_t>(d->getClustersToConnectNodesTo(), {1}, ivEnv);
    setCells<uint64_t>(d->getCCEdges(), {3, 4}, ivEnv);
    setCells<uint64_t>(d->getNodesBuffer(), {3}, ivEnv);
    setCells<int32_t>(d->getCCBuffer(), {1}, ivEnv);
    d->setSparseData(true, ivEnv);
    // One header row makes the kernel's input matrix non-empty, so that its clearing can be seen.
    feed(*d->getKernel(), {5, 0, 2});
    ASSERT_EQ(d->getKernel()->getSparseInputMatrix().size(), 1u);
    EXPECT_TRUE(d->initIteration(ivEnv));
    EXPECT_EQ(d->getKernelEdges().getSize(), 0);
    EXPECT_TRUE(d->getKernel()->getSparseInputMatrix().empty());
    ASSERT_NE(d->getSparseData(), nullptr);
    EXPECT_EQ(d->getSparseData()->getState(), QELAXSparseToDenseData::kWaitingForHeader);
    EXPECT_EQ(d->getSparseData()->getCurrentRow(), 0u);
    EXPECT_EQ(d->getNodesToConnect().getSize(), 0);
    EXPECT_EQ(d->getClustersToConnectNodesTo().getSize(), 0);
    // The cluster edges are the partial result of the collecting pass, so that pass starts without
    // any. A connecting pass does not produce them and leaves the two cells as they are.
    EXPECT_EQ(d->getCCEdges().getSize(), state == QELAXCGAData::CollectingClusterEdges ? 0 : 2);
    // The buffer holds the clusters that the pass works with, so clearing it would lose input and
    // not an old result.
    EXPECT_EQ(text(d->getNodesBuffer()), "3 ");
    // Without kernel data the pass starts all the same.
    d->setKernel(false, ivEnv);
    EXPECT_TRUE(d->initIteration(ivEnv));
  }
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  // These two states work on arrays instead of rows. The kernel edges must come through
  // initIteration unchanged here, unlike in the two node-row passes above.
  for (int32_t state : {int32_t(QELAXCGAData::CollectingKernelEdges),
                        int32_t(QELAXCGAData::CCAnalysis)}) {
    d->setState(state);
    setCells<uint64_t>(d->getKernelEdges(), {1, 2}, ivEnv);
    EXPECT_TRUE(d->initIteration(ivEnv));
    EXPECT_EQ(d->getKernelEdges().getSize(), 2);
  }
  for (int32_t state : {int32_t(QELAXCGAData::AnalysisDone),
                        int32_t(QELAXCGAData::StartFromKernel)}) {
    d->setState(state);
    EXPECT_NE(qelaxExpectFatal([&] { d->initIteration(ivEnv); }).find(kNeverReached),
              std::string::npos);
  }
}

TEST_F(QELAXCGAPassesTest, FinishIterationByStateAndRank) {
  const std::string progress = "Log;|1;|\n[Worker:";
  // Rank 0 is the master and keeps the clusters, since later requests are written from its object.
  // Rank 1 is a worker, which can drop what the next request brings again.
  for (int32_t rank : {0, 1}) {
    SCOPED_TRACE(rank);
    RankScope scope(rank, 2);
    QELAXObjPtr<QELAXCGAData> d = opened("");
    // The kernel data goes once its edges are taken.
    d->setState(QELAXCGAData::CollectingKernelEdges);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(d->finishIteration(ivEnv));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(d->getKernel(), nullptr);
    // The reports are numbered from 1 for each object. This is the first one, and the iteration
    // number beside it stays 1 because no pass is ended by endDataScan in this test.
    EXPECT_EQ(out, progress + std::to_string(rank) +
                       ", Iteration: 1, ProgressReport:1]\nMethod name:finishIteration: Finished "
                       "an iteration of kernel building and edge collection\n\n;|LogEnd\n");

    // A worker drops the map and the buffers after a connecting pass.
    d->setState(QELAXCGAData::ConnectingIsolatedNodes);
    d->getNodeToCCMap().at(3, ivEnv) = 1;
    setCells<uint64_t>(d->getNodesBuffer(), {3}, ivEnv);
    setCells<int32_t>(d->getCCBuffer(), {1}, ivEnv);
    setCells<uint64_t>(d->getNodesToConnect(), {4}, ivEnv);
    setCells<int32_t>(d->getClustersToConnectNodesTo(), {1}, ivEnv);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(d->finishIteration(ivEnv));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Method name:finishIteration: Finished an iteration of issolated nodes "
                       "connection\n"),
              std::string::npos);
    EXPECT_EQ(d->getNodeToCCMap().size(), rank == 0 ? 1 : 0);
    EXPECT_EQ(d->getNodesBuffer().getSize(), rank == 0 ? 1 : 0);
    EXPECT_EQ(d->getCCBuffer().getSize(), rank == 0 ? 1 : 0);
    // The proposals are what the worker sends back, so they must outlive the clean-up on both
    // ranks. Dropping them here would lose the whole result of the pass.
    EXPECT_EQ(text(d->getNodesToConnect()), "4 ");

    // After the first collecting window a worker keeps its map only.
    d->setState(QELAXCGAData::CollectingClusterEdges);
    // The buffers are filled again before each window. Only the worker's first window empties
    // them; in window 2 the worker keeps its cell as the master does, and the map stays in all
    // four combinations of rank and window.
    for (int32_t window : {2, 1}) {
      d->getNodeToCCMap().at(3, ivEnv) = 1;
      setCells<uint64_t>(d->getNodesBuffer(), {3}, ivEnv);
      setCells<int32_t>(d->getCCBuffer(), {1}, ivEnv);
      d->setIterationCounterCollectingEdges(window);
      testing::internal::CaptureStdout();
      EXPECT_TRUE(d->finishIteration(ivEnv));
      out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find("Method name:finishIteration: Finished an iteration cluster edges "
                         "collection\n"),
                std::string::npos);
      EXPECT_EQ(d->getNodeToCCMap().size(), 1);
      EXPECT_EQ(d->getNodesBuffer().getSize(), rank == 1 && window == 1 ? 0 : 1);
    }

    d->setState(QELAXCGAData::CCAnalysis);
    setCells<uint64_t>(d->getCCEdges(), {3, 4}, ivEnv);
    setCells<int32_t>(d->getCCEdgesNum(), {1}, ivEnv);
    setCells<int32_t>(d->getCCNodesNum(), {2}, ivEnv);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(d->finishIteration(ivEnv));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Method name:finishIteration: Finished an iteration cluster analysis\n"),
              std::string::npos);
    // The links and their counts were the input of the analysis and can go. The node counts belong
    // to the result that the master still has to merge, so they stay.
    EXPECT_EQ(d->getCCEdges().getSize(), 0);
    EXPECT_EQ(d->getCCEdgesNum().getSize(), 0);
    EXPECT_EQ(d->getCCNodesNum().getSize(), 1);
    // Five reports were printed: one for the kernel edges, one for connecting, two for the windows
    // and one for the analysis. The counter holds the number of the next report, hence 6.
    EXPECT_EQ(d->getProgressReportCounter(), 6);

    // Unlike initIteration, which is fatal in these two states, finishIteration returns true and
    // prints nothing, so the report counter is of no concern here.
    for (int32_t state : {int32_t(QELAXCGAData::AnalysisDone),
                          int32_t(QELAXCGAData::StartFromKernel)}) {
      d->setState(state);
      testing::internal::CaptureStdout();
      EXPECT_TRUE(d->finishIteration(ivEnv));
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
  }
}

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

TEST_F(QELAXCGAPassesTest, RowsOfCoveredNodesAndNodesOutsideTheWindowAreSkipped) {
  QELAXObjPtr<QELAXCGAData> d = opened("");
  // Being a key of this map is what makes a node covered; the value stored is 0.
  d->getCoveredNodes().at(7, ivEnv) = 0;
  // The kernel data sees every row but those of covered nodes.
  feed(*d, {7, 0, 1});
  feed(*d, {8, 0, 1});
  const auto& input = d->getKernel()->getSparseInputMatrix();
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input.begin()->first, 8u);

  // Connecting: a covered node proposes nothing.
  d->getNodeToCCMap().at(1, ivEnv) = 1;
  d->setState(QELAXCGAData::ConnectingIsolatedNodes);
  d->initIteration(ivEnv);
  // Both nodes list node 1, which is in cluster 1, and would propose that cluster. Only 9 does,
  // because the rows of the covered node 7 are dropped before a list is put together.
  feedAll(*d, nodeRows({{7, {1}}, {9, {1}}}));
  EXPECT_EQ(text(d->getNodesToConnect()), "9 ");
  // The pass ends; the layout of the rows is checked in the first pass
  // only, so the fragments below reach the routing.
  testing::internal::CaptureStdout();
  d->finishIteration(ivEnv);
  testing::internal::GetCapturedStdout();

  // Collecting: rows of nodes without a cluster or outside the window
  // never reach the assembler.
  d->getNodeToCCMap().at(4, ivEnv) = 3;
  d->setState(QELAXCGAData::CollectingClusterEdges);
  d->setWindow(1, 2);
  d->initIteration(ivEnv);
  for (uint64_t node : {7u, 9u, 4u}) {
    feed(*d, {node, 0, 1});
    // A header that got through would move the assembler on to expecting neighbours. Still waiting
    // for a header therefore proves that the row was dropped.
    EXPECT_EQ(d->getSparseData()->getState(), QELAXSparseToDenseData::kWaitingForHeader);
  }

  // With the row trace on, the rows and the skips are printed.
  d->setVerbosityLvl(100);
  QELAXArray<double> v(2, ivEnv);
  QELAXArray<double> t(1, ivEnv);
  // The trace prints the cells as whole numbers: -1 appears as 2^64 - 1, NaN as 0 and 2.9 as 2.
  // The odd values show that a row is printed as it came, before it is judged.
  v[1] = -1.0;
  v[2] = kNaN;
  t[1] = 2.9;
  testing::internal::CaptureStdout();
  d->update(v, t, 7, ivEnv);
  d->update(v, t, 4, ivEnv);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            ">>>>>> Worker 0[SampleTraceEventStarts]\n"
            " Entering QELAXCGAData::update, ivState = 3, sample num = 7\n"
            " -- dataVec size =  2\n"
            "  - Elm 1: 18446744073709551615\n"
            "  - Elm 2: 0\n"
            "-- targetVec size =  1\n"
            "  - Elm 1: 2\n"
            " skipping 7 (aleardy covered)\n"
            " Entering QELAXCGAData::update, ivState = 3, sample num = 4\n"
            " -- dataVec size =  2\n"
            "  - Elm 1: 18446744073709551615\n"
            "  - Elm 2: 0\n"
            "-- targetVec size =  1\n"
            "  - Elm 1: 2\n"
            " skipping 4 (not in relevant cluster)\n");
  v.reset(ivEnv);
  t.reset(ivEnv);

  for (int32_t state : {int32_t(QELAXCGAData::CollectingKernelEdges),
                        int32_t(QELAXCGAData::CCAnalysis), int32_t(QELAXCGAData::AnalysisDone)}) {
    d->setState(state);
    // Turns the row trace off again, so the three fatal calls below are tested without its output.
    d->setVerbosityLvl(1);
    EXPECT_NE(qelaxExpectFatal([&] { feed(*d, {5, 0, 1}); }).find(kNeverReached),
              std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Kernel edges and initial clusters
// ---------------------------------------------------------------------------

TEST_F(QELAXCGAPassesTest, NodesAreIndexedSecondNodeFirstInOrderOfAppearance) {
  QELAXArray<uint64_t> pairs;
  // The pairs are (5, 9) and (9, 7). In the first, 9 gets index 0 and then 5 gets 1; in the
  // second, 7 gets 2 and 9 is known already. The edges keep their direction, so they read (1, 0)
  // and (0, 2).
  setCells<uint64_t>(pairs, {5, 9, 9, 7}, ivEnv);
  std::vector<uint64_t> nodes;
  EdgeList edges;
  QELAXCGAData::indexPairs(pairs, nodes, edges, ivEnv);
  EXPECT_EQ(nodes, (std::vector<uint64_t>{9, 5, 7}));
  EXPECT_EQ(edges, (EdgeList{Edge(1, 0), Edge(0, 2)}));
  pairs.reset(ivEnv);
  // Without pairs both result vectors must come back empty. They still hold the first call's
  // entries here, so this also shows that indexPairs starts them afresh.
  QELAXCGAData::indexPairs(pairs, nodes, edges, ivEnv);
  EXPECT_TRUE(nodes.empty());
  EXPECT_TRUE(edges.empty());
}

TEST_F(QELAXCGAPassesTest, InitialClustersOfKernelEdges) {
  // Each case gives the edges as a flat list of pairs and the largest size allowed. For the star,
  // node 10 has four links and starts the cluster; the cut at 3 keeps two links of three possible
  // ones, hence the density 0.666667. Without edges there is no line of averages, as there is no
  // cluster to divide by.
  const struct {
    const char* name;
    std::vector<uint64_t> edges;
    int32_t maxSize;
    std::string map, sizes, densities, lines;
  } cases[] = {
      {"a pair", {8, 3}, 100, "3:1 8:1 ", "2 ", "1 ",
       "buildInitialClusters: Found 1 initial clusters\n"
       "buildInitialClusters: Found 2 kernel nodes\n"
       "buildInitialClusters: avg core cluster size = 2, avg kernel density = 1\n"},
      {"no edges", {}, 100, "", "", "",
       "buildInitialClusters: Found 0 initial clusters\n"
       "buildInitialClusters: Found 0 kernel nodes\n"},
      // A star around 10 cut at 3 nodes: 10 with 11 and 12; 13 and 14 are
      // left alone.
      {"a star", {10, 11, 10, 12, 10, 13, 14, 10}, 3, "10:1 11:1 12:1 ", "3 ", "0.66666666666666663 ",
       "buildInitialClusters: Found 1 initial clusters\n"
       "buildInitialClusters: Found 3 kernel nodes\n"
       "buildInitialClusters: avg core cluster size = 3, avg kernel density = 0.666667\n"},
      // Equal degrees: the node indexed first (the second of the first
      // pair) starts the first cluster.
      {"two pairs", {9, 5, 3, 4}, 100, "3:2 4:2 5:1 9:1 ", "2 2 ", "1 1 ",
       "buildInitialClusters: Found 2 initial clusters\n"
       "buildInitialClusters: Found 4 kernel nodes\n"
       "buildInitialClusters: avg core cluster size = 2, avg kernel density = 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
    d->setState(QELAXCGAData::CollectingKernelEdges);
    // Only the upper limit matters here. The lower one is 1, and the clusters it would sort out
    // are decided on later, in buildFinalClusters.
    d->setClusterSizeLimits(1, c.maxSize);
    setCells<uint64_t>(d->getKernelEdges(), c.edges, ivEnv);
    testing::internal::CaptureStdout();
    d->buildInitialClusters(ivEnv);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    EXPECT_EQ(entries(d->getNodeToCCMap()), c.map);
    EXPECT_EQ(text(d->getClusterSizes()), c.sizes);
    EXPECT_EQ(text(d->getCCKernelDensities()), c.densities);
    // The number of clusters is kept in cell 1 of an array of its own. It has to agree with the
    // size array, which has one cell for each cluster.
    EXPECT_EQ(d->getNumCCInGraph()[1], d->getClusterSizes().getSize());
    EXPECT_EQ(d->getNodesBuffer().getSize(), d->getNodeToCCMap().size());
  }
  // The map is not cleared first, and only the two edge states build.
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->setState(QELAXCGAData::CollectingKernelEdges);
  // Node 50 comes from before the call and names a cluster 4 that this call does not build. It
  // stays in the map and is laid out in the buffer with the new nodes, so a caller that wants a
  // fresh map must empty it first.
  d->getNodeToCCMap().at(50, ivEnv) = 4;
  setCells<uint64_t>(d->getKernelEdges(), {1, 2}, ivEnv);
  testing::internal::CaptureStdout();
  d->buildInitialClusters(ivEnv);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(entries(d->getNodeToCCMap()), "1:1 2:1 50:4 ");
  EXPECT_EQ(text(d->getNodesBuffer()), "1 2 50 ");
  d->setState(QELAXCGAData::ConnectingIsolatedNodes);
  EXPECT_NE(qelaxExpectFatal([&] { d->buildInitialClusters(ivEnv); }).find(kNeverReached),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Isolated-node connection
// ---------------------------------------------------------------------------

TEST_F(QELAXCGAPassesTest, ANodeProposesTheClusterOfMostNeighboursFirstToReachIt) {
  // Clusters are voted for by the listed neighbours. In {4, 7, 9} with clusters 2, 3, 3 cluster 3
  // wins by two to one. With clusters 2, 3 and none it is one to one, and the first to reach that
  // count wins: 2 in the order 4, 7, and 3 in the order 9, 7, 4.
  const struct {
    std::vector<double> row;
    std::vector<int32_t> clusters;  // of the nodes 4, 7, 9 (0: none)
    int32_t proposal;               // 0: none
  } cases[] = {
      {{4, 7, 9}, {2, 3, 3}, 3},
      {{4, 7, 9}, {2, 3, 2}, 2},
      {{4, 7, 9}, {2, 3, 0}, 2},
      {{9, 7, 4}, {2, 3, 0}, 3},
      {{4, 7, 9}, {0, 0, 0}, 0},
      // The list ends at the first value that is not a positive number
      // below 2^64.
      {{4, 0, 7, 7}, {2, 3, 0}, 2},
      {{4, -1, 7, 7}, {2, 3, 0}, 2},
      {{4, kNaN, 7, 7}, {2, 3, 0}, 2},
      {{4, kInf, 7, 7}, {2, 3, 0}, 2},
      {{4, 18446744073709551616.0, 7, 7}, {2, 3, 0}, 2},
      {{kNaN, 4}, {2, 3, 0}, 0},
      // Fractions are neighbours too: 7.5 is node 7.
      {{4, 7.5, 7.9}, {2, 3, 0}, 3},
  };
  for (const auto& c : cases) {
    std::ostringstream name;
    for (double v : c.row) name << v << " ";
    for (int32_t v : c.clusters) name << "/" << v;
    SCOPED_TRACE(name.str());
    QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
    const uint64_t nodes[] = {4, 7, 9};
    for (int i = 0; i < 3; ++i) {
      // A node without a cluster is left out of the map altogether. Writing a 0 for it would be an
      // entry with a cluster number that does not exist.
      if (c.clusters[size_t(i)] != 0) d->getNodeToCCMap().at(nodes[i], ivEnv) = c.clusters[size_t(i)];
    }
    QELAXArray<double> row;
    setCells<double>(row, c.row, ivEnv);
    d->checkConnectingNode(1, row, ivEnv);
    if (c.proposal == 0) {
      EXPECT_EQ(d->getNodesToConnect().getSize(), 0);
    } else {
      EXPECT_EQ(text(d->getNodesToConnect()), "1 ");
      EXPECT_EQ(text(d->getClustersToConnectNodesTo()), std::to_string(c.proposal) + " ");
    }
    // A node in a cluster proposes nothing.
    d->getNodeToCCMap().at(1, ivEnv) = 5;
    d->checkConnectingNode(1, row, ivEnv);
    EXPECT_EQ(d->getNodesToConnect().getSize(), c.proposal == 0 ? 0 : 1);
    row.reset(ivEnv);
  }
  // With the row trace on, each decision is printed.
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->getNodeToCCMap().at(4, ivEnv) = 2;
  d->setVerbosityLvl(100);
  testing::internal::CaptureStdout();
  // Opens the sampled trace, which prints the header line expected below. Verbosity 100 alone is
  // not what brings out the two decisions; they are printed while the sampled trace is on.
  d->sampleTraceEvent(5);
  QELAXArray<double> row;
  setCells<double>(row, {4}, ivEnv);
  d->checkConnectingNode(1, row, ivEnv);
  setCells<double>(row, {8}, ivEnv);
  d->checkConnectingNode(2, row, ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ">>>>>> Worker 0[SampleTraceEventStarts]\n"
            "checkConnectingNode: node 1 to be connected to cluster 2\n"
            "checkConnectingNode: node 2, no connecting cluster was found \n");
  row.reset(ivEnv);
}

TEST_F(QELAXCGAPassesTest, ProposalsJoinWhileTheirClusterHasRoom) {
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->setClusterSizeLimits(1, 3);
  // The sizes say 3 and 2, although the map holds a single node. Room is therefore judged by the
  // size array, which has to be kept in step with the map by whoever changes either.
  setCells<int32_t>(d->getClusterSizes(), {3, 2}, ivEnv);
  d->getNodeToCCMap().at(1, ivEnv) = 1;
  // Becomes the pass number stored for each node that joins, here 30:2.
  d->setConnectingNodesIterationCounter(2);
  // Cluster 1 is full; cluster 2 has one place, which the first proposal
  // takes.
  setCells<uint64_t>(d->getNodesToConnect(), {20, 30, 40}, ivEnv);
  setCells<int32_t>(d->getClustersToConnectNodesTo(), {1, 2, 2}, ivEnv);
  EXPECT_TRUE(d->connectCollectedNodes(ivEnv));
  EXPECT_EQ(entries(d->getNodeToCCMap()), "1:1 30:2 ");
  EXPECT_EQ(entries(d->getNodeToIterationConnectedMap()), "30:2 ");
  EXPECT_EQ(text(d->getClusterSizes()), "3 3 ");
  // The buffers are laid out anew after the connection, so the next request carries the joined
  // node to the workers as well.
  EXPECT_EQ(text(d->getNodesBuffer()), "1 30 ");
  EXPECT_EQ(text(d->getCCBuffer()), "1 2 ");
  // Nothing applied, or nothing proposed: false.
  EXPECT_FALSE(d->connectCollectedNodes(ivEnv));
  setCells<uint64_t>(d->getNodesToConnect(), {}, ivEnv);
  setCells<int32_t>(d->getClustersToConnectNodesTo(), {}, ivEnv);
  EXPECT_FALSE(d->connectCollectedNodes(ivEnv));

  // A map received in sorted form takes the connections too.
  QELAXObjPtr<QELAXCGAData> sorted = createCGAData(ivEnv);
  setCells<uint64_t>(sorted->getNodesBuffer(), {1, 2}, ivEnv);
  setCells<int32_t>(sorted->getCCBuffer(), {1, 1}, ivEnv);
  sorted->setState(QELAXCGAData::ConnectingIsolatedNodes);
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> read;
  // Reading the object back builds its map from the two buffers in sorted form. Node 9 is added to
  // exactly such a map below, as happens in an object that came through the stream.
  qelaxFromBinary(toBinary(*sorted, 0), read);
  QELAXCGAData& r = static_cast<QELAXCGAData&>(*read);
  ASSERT_TRUE(r.getNodeToCCMap().isSorted());
  setCells<int32_t>(r.getClusterSizes(), {2}, ivEnv);
  setCells<uint64_t>(r.getNodesToConnect(), {9}, ivEnv);
  setCells<int32_t>(r.getClustersToConnectNodesTo(), {1}, ivEnv);
  EXPECT_TRUE(r.connectCollectedNodes(ivEnv));
  EXPECT_EQ(entries(r.getNodeToCCMap()), "1:1 2:1 9:1 ");
}

TEST_F(QELAXCGAPassesTest, ProposalsNamingNoClusterAreProtocolErrorsBeforeAnyIsApplied) {
  // There are two clusters, so the valid numbers are 1 and 2; the cases try 3, 0 and -7, and a
  // list of clusters that is shorter than the list of nodes. Cells are counted from 1 in the
  // messages.
  const struct {
    std::vector<uint64_t> nodes;
    std::vector<int32_t> clusters;
    std::string message;
  } cases[] = {
      {{5, 6}, {1, 3}, "ivClustersToConnectNodesTo cell 2 holds the cluster number 3 of 2 clusters"},
      {{5, 6}, {1, 0}, "ivClustersToConnectNodesTo cell 2 holds the cluster number 0 of 2 clusters"},
      {{5, 6}, {-7, 1}, "ivClustersToConnectNodesTo cell 1 holds the cluster number -7 of 2 clusters"},
      {{5, 6}, {1}, "ivNodesToConnect holds 2 nodes and ivClustersToConnectNodesTo 1 clusters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
    setCells<int32_t>(d->getClusterSizes(), {1, 1}, ivEnv);
    setCells<uint64_t>(d->getNodesToConnect(), c.nodes, ivEnv);
    setCells<int32_t>(d->getClustersToConnectNodesTo(), c.clusters, ivEnv);
    const std::string out = qelaxExpectFatal([&] { d->connectCollectedNodes(ivEnv); });
    EXPECT_NE(out.find("Error;|2308;|QELAXCGAData::connectCollectedNodes;|protocol error: " +
                       c.message + ";|ErrorEnd\n"),
              std::string::npos)
        << out;
    // In the first two cases the proposal of node 5 is valid and comes first. The map is empty all
    // the same, which shows that the whole list is checked before the first node joins.
    EXPECT_EQ(d->getNodeToCCMap().size(), 0);
    EXPECT_EQ(text(d->getClusterSizes()), "1 1 ");
  }
}

TEST_F(QELAXCGAPassesTest, TheConnectingPhaseEndsAfterItsPassesOrAPassThatConnectsNothing) {
  // The size limit is 2. Cluster 1 holds node 1 and has one place; cluster 2 holds 2 and 3 and is
  // full. A pass that connects a node keeps the phase going until the counter reaches the number
  // of passes: 0 + 1 is below 3, while 1 + 1 reaches 2.
  const struct {
    const char* name;
    int32_t passes, counter;
    std::vector<uint64_t> nodes;
    std::vector<int32_t> clusters;
    int32_t state;
    std::string map;
  } cases[] = {
      {"room left", 3, 0, {9, 8}, {1, 1}, QELAXCGAData::ConnectingIsolatedNodes, "1:1 2:2 3:2 8:1 "},
      // Proposals are taken in node order: 8 before 9.
      {"last pass", 2, 1, {9, 8}, {1, 1}, QELAXCGAData::CollectingClusterEdges, "1:1 2:2 3:2 8:1 "},
      {"nothing proposed", 3, 0, {}, {}, QELAXCGAData::CollectingClusterEdges, "1:1 2:2 3:2 "},
      {"all dropped", 3, 0, {9}, {2}, QELAXCGAData::CollectingClusterEdges, "1:1 2:2 3:2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
    d->setState(QELAXCGAData::ConnectingIsolatedNodes);
    d->setClusterSizeLimits(1, 2);
    d->setNumIterationsConnectingNodes(c.passes);
    d->setConnectingNodesIterationCounter(c.counter);
    d->getNodeToCCMap().at(1, ivEnv) = 1;
    d->getNodeToCCMap().at(2, ivEnv) = 2;
    d->getNodeToCCMap().at(3, ivEnv) = 2;
    setCells<int32_t>(d->getClusterSizes(), {1, 2}, ivEnv);
    setCells<uint64_t>(d->getNodesToConnect(), c.nodes, ivEnv);
    setCells<int32_t>(d->getClustersToConnectNodesTo(), c.clusters, ivEnv);
    testing::internal::CaptureStdout();
    // False in each case: leaving the connecting phase leads on to the collecting one and does not
    // end the run.
    EXPECT_FALSE(d->endDataScan(ivEnv));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Log;|1;|\n[Worker:0, Iteration: 1, ProgressReport:1]\nMethod "
                   "name:endDataScan: Finished connecting isolated nodes\n\n;|LogEnd\n");
    EXPECT_EQ(d->getState(), c.state);
    EXPECT_EQ(d->getConnectingNodesIterationCounter(), c.counter + 1);
    EXPECT_EQ(entries(d->getNodeToCCMap()), c.map);
    // The window has to be set on entering the state, because the next request must already tell
    // the workers which clusters to collect for.
    if (c.state == QELAXCGAData::CollectingClusterEdges) {
      // The first window: both clusters.
      EXPECT_EQ(d->getMinIndRelevantClusters(), 1);
      EXPECT_EQ(d->getMaxIndRelevantClusters(), 2);
    }
  }
}

// ---------------------------------------------------------------------------
// Windows of clusters
// ---------------------------------------------------------------------------

TEST_F(QELAXCGAPassesTest, WindowsAreCutByCountOrByNodes) {
  // By count, a window holds the number of clusters divided by the number of windows, rounded up:
  // 10 / 3 gives 4 and 5 / 4 gives 2, so the latter case needs only three windows. By nodes,
  // clusters are added while the sum stays within the limit: with limit 5, 3 stands alone as 3 + 3
  // is too much, then 3 + 2 fits, and 7 gets a window of its own although it exceeds the limit.
  const struct {
    const char* name;
    std::vector<int32_t> sizes;
    int32_t windows, maxNodes;
    std::vector<std::pair<int32_t, int32_t>> expected;
  } cases[] = {
      {"10 clusters, 3 windows", std::vector<int32_t>(10, 2), 3, 0, {{1, 4}, {5, 8}, {9, 10}}},
      {"one window", std::vector<int32_t>(4, 2), 1, 0, {{1, 4}}},
      // The third window would reach past the last cluster; it ends there.
      {"5 clusters, 4 windows", std::vector<int32_t>(5, 2), 4, 0, {{1, 2}, {3, 4}, {5, 5}}},
      {"no clusters by count", {}, 2, 0, {{1, 0}}},
      {"by nodes", {3, 3, 2, 7}, 1, 5, {{1, 1}, {2, 3}, {4, 4}}},
      {"by nodes, all fit", {1, 1, 1}, 9, 5, {{1, 3}}},
      {"no clusters by nodes", {}, 1, 5, {{1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
    setCells<int32_t>(d->getClusterSizes(), c.sizes, ivEnv);
    d->setNumIterationsCollectingEdges(c.windows);
    // A node limit above 0 takes the place of the window count: the case with 9 windows and limit
    // 5 still gives a single window. 0 leaves the cut to the count.
    d->setMaxNodesCollectingEdges(c.maxNodes);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (int32_t k = 1;; ++k) {
      d->setIterationCounterCollectingEdges(k);
      d->computeRelevantClusters();
      got.emplace_back(d->getMinIndRelevantClusters(), d->getMaxIndRelevantClusters());
      // The state machine's test for another window.
      if (!(d->getMaxIndRelevantClusters() < d->getClusterSizes().getSize()) || k > 20) break;
    }
    EXPECT_EQ(got, c.expected);
  }
}

// ---------------------------------------------------------------------------
// Merge, copy and transfer
// ---------------------------------------------------------------------------

TEST_F(QELAXCGAPassesTest, MergeAppendsThePartialResultOfTheState) {
  // One master and one worker are taken through the states in turn, without being reset. What an
  // earlier section left in them is used by later ones, so the order of the sections matters.
  QELAXObjPtr<QELAXCGAData> master = createCGAData(ivEnv);
  QELAXObjPtr<QELAXCGAData> worker = createCGAData(ivEnv);

  // 1: kernel edges, the master's own first.
  master->setState(QELAXCGAData::CollectingKernelEdges);
  setCells<uint64_t>(master->getKernelEdges(), {1, 2, 3, 4, 5, 6}, ivEnv);
  setCells<uint64_t>(worker->getKernelEdges(), {7, 8, 9, 10}, ivEnv);
  master->merge(worker.get(), ivEnv);
  EXPECT_EQ(text(master->getKernelEdges()), "1 2 3 4 5 6 7 8 9 10 ");
  // merge copies from the other object and leaves it as it was, unlike transferFrom.
  EXPECT_EQ(text(worker->getKernelEdges()), "7 8 9 10 ");
  // Merging the object with itself changes nothing and prints nothing.
  master->setVerbosityLvl(40);
  testing::internal::CaptureStdout();
  master->merge(master.get(), ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(master->getKernelEdges().getSize(), 10);
  testing::internal::CaptureStdout();
  master->merge(worker.get(), ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "<<<<<< Worker 0 [TraceEventStarts]\n-- merge finished\n"
            ">>>>>> Worker 0 [TraceEventEnds]\n");
  master->setVerbosityLvl(1);

  // 2: the proposals, aligned.
  master->setState(QELAXCGAData::ConnectingIsolatedNodes);
  setCells<uint64_t>(master->getNodesToConnect(), {5}, ivEnv);
  setCells<int32_t>(master->getClustersToConnectNodesTo(), {1}, ivEnv);
  setCells<uint64_t>(worker->getNodesToConnect(), {3, 4}, ivEnv);
  setCells<int32_t>(worker->getClustersToConnectNodesTo(), {2, 1}, ivEnv);
  master->merge(worker.get(), ivEnv);
  // Both arrays grow in the same order, so cell k of one still belongs to cell k of the other:
  // node 3 goes with cluster 2 and node 4 with cluster 1.
  EXPECT_EQ(text(master->getNodesToConnect()), "5 3 4 ");
  EXPECT_EQ(text(master->getClustersToConnectNodesTo()), "1 2 1 ");

  // 3: the cluster edges; the node buffers and the window stay.
  master->setState(QELAXCGAData::CollectingClusterEdges);
  // The worker gets another window and filled node buffers. None of this may reach the master,
  // whose own window decides which clusters the pass was about.
  master->setWindow(2, 3);
  setCells<uint64_t>(master->getCCEdges(), {1, 2}, ivEnv);
  setCells<uint64_t>(worker->getCCEdges(), {3, 4}, ivEnv);
  setCells<uint64_t>(worker->getNodesBuffer(), {8}, ivEnv);
  setCells<int32_t>(worker->getCCBuffer(), {1}, ivEnv);
  worker->setWindow(1, 9);
  master->merge(worker.get(), ivEnv);
  EXPECT_EQ(text(master->getCCEdges()), "1 2 3 4 ");
  EXPECT_EQ(master->getNodesBuffer().getSize(), 0);
  EXPECT_EQ(master->getMinIndRelevantClusters(), 2);
  EXPECT_EQ(master->getMaxIndRelevantClusters(), 3);

  // 4: the analysis arrays; the cluster edges sent by the master stay.
  master->setState(QELAXCGAData::CCAnalysis);
  // Master and worker hold different counts, 2 and 7. The master's must remain alone, because each
  // worker got its links from the master and appending them would count the same links again.
  setCells<int32_t>(master->getCCEdgesNum(), {2}, ivEnv);
  setCells<double>(master->getPageRanks(), {0.5}, ivEnv);
  setCells<double>(worker->getPageRanks(), {0.25, 0.75}, ivEnv);
  setCells<double>(worker->getPageRanksTransposed(), {0.1, 0.9}, ivEnv);
  setCells<uint64_t>(worker->getCCNodesByPageRank(), {3, 4}, ivEnv);
  setCells<uint64_t>(worker->getCCNodesByPageRankTransposed(), {4, 3}, ivEnv);
  setCells<double>(worker->getOutDegreesWeightedByPageRank(), {1, 2}, ivEnv);
  setCells<double>(worker->getInDegreesWeightedByPageRankTransposed(), {3, 4}, ivEnv);
  setCells<int32_t>(worker->getCCOutDegrees(), {1, 0}, ivEnv);
  setCells<int32_t>(worker->getCCInDegrees(), {0, 1}, ivEnv);
  setCells<int32_t>(worker->getCCNodesNum(), {2}, ivEnv);
  setCells<int32_t>(worker->getCCEdgesNum(), {7}, ivEnv);
  master->merge(worker.get(), ivEnv);
  EXPECT_EQ(text(master->getPageRanks()), "0.5 0.25 0.75 ");
  // The helper prints doubles with 17 significant digits, so 0.1 shows as 0.10000000000000001.
  // This makes the text comparison exact.
  EXPECT_EQ(text(master->getPageRanksTransposed()), "0.10000000000000001 0.90000000000000002 ");
  EXPECT_EQ(text(master->getCCNodesByPageRank()), "3 4 ");
  EXPECT_EQ(text(master->getCCNodesByPageRankTransposed()), "4 3 ");
  EXPECT_EQ(text(master->getOutDegreesWeightedByPageRank()), "1 2 ");
  EXPECT_EQ(text(master->getInDegreesWeightedByPageRankTransposed()), "3 4 ");
  EXPECT_EQ(text(master->getCCOutDegrees()), "1 0 ");
  EXPECT_EQ(text(master->getCCInDegrees()), "0 1 ");
  EXPECT_EQ(text(master->getCCNodesNum()), "2 ");
  EXPECT_EQ(text(master->getCCEdges()), "1 2 3 4 ");
  EXPECT_EQ(text(master->getCCEdgesNum()), "2 ");

  // 0: the kernel data's own merge, which needs both kernels.
  master->setState(QELAXCGAData::BuildingKernel);
  master->setKernel(true, ivEnv);
  // The worker was created without kernel data, while the master has some. An absent partial
  // result is reported instead of being taken for an empty one; with a kernel on both sides the
  // merge goes through.
  std::string out = qelaxExpectFatal([&] { master->merge(worker.get(), ivEnv); });
  EXPECT_NE(out.find("Error;|2308;|QELAXCGAData::merge;|protocol error: a partial result of the "
                     "kernel has no kernel data;|ErrorEnd\n"),
            std::string::npos)
      << out;
  worker->setKernel(true, ivEnv);
  master->merge(worker.get(), ivEnv);

  // Misaligned proposals.
  master->setState(QELAXCGAData::ConnectingIsolatedNodes);
  // The worker still has the two nodes from section 2 and now one cluster. The master must keep
  // its three proposals, so the lengths are compared before anything is appended.
  setCells<int32_t>(worker->getClustersToConnectNodesTo(), {1}, ivEnv);
  out = qelaxExpectFatal([&] { master->merge(worker.get(), ivEnv); });
  EXPECT_NE(out.find("Error;|2308;|QELAXCGAData::merge;|protocol error: ivNodesToConnect and "
                     "ivClustersToConnectNodesTo differ in length;|ErrorEnd\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(master->getNodesToConnect().getSize(), 3);

  for (int32_t state : {int32_t(QELAXCGAData::AnalysisDone),
                        int32_t(QELAXCGAData::StartFromKernel), -2}) {
    master->setState(state);
    EXPECT_NE(qelaxExpectFatal([&] { master->merge(worker.get(), ivEnv); }).find(kNeverReached),
              std::string::npos);
  }
}

// Every array, map, owned object and counter of the object set.
void fillAll(QELAXCGAData& d, uint64_t base, QELAXEnv*& env) {
  // The values depend on base and differ from array to array, so a copy that mixes up two arrays
  // or leaves one out changes the text of carried(). The six parameters that copies do not carry
  // are left to the test.
  setCells<uint64_t>(d.getKernelEdges(), {base, base + 1}, env);
  setCells<uint64_t>(d.getRelevantKernelEdges(), {base + 2, base + 3}, env);
  setCells<uint64_t>(d.getNodesBuffer(), {base}, env);
  setCells<int32_t>(d.getCCBuffer(), {1}, env);
  setCells<uint64_t>(d.getCoveredNodesBuffer(), {base + 4}, env);
  setCells<int32_t>(d.getClusterSizes(), {2, 3, 4}, env);
  setCells<uint64_t>(d.getNodesToConnect(), {base + 5}, env);
  setCells<int32_t>(d.getClustersToConnectNodesTo(), {2}, env);
  setCells<uint64_t>(d.getCCEdges(), {base, base + 6}, env);
  setCells<int32_t>(d.getCCEdgesNum(), {1}, env);
  setCells<double>(d.getPageRanks(), {0.5, 0.5}, env);
  setCells<double>(d.getPageRanksTransposed(), {0.4, 0.6}, env);
  setCells<uint64_t>(d.getCCNodesByPageRank(), {base, base + 6}, env);
  setCells<uint64_t>(d.getCCNodesByPageRankTransposed(), {base + 6, base}, env);
  setCells<double>(d.getOutDegreesWeightedByPageRank(), {0.5, 0}, env);
  setCells<double>(d.getInDegreesWeightedByPageRankTransposed(), {0, 0.4}, env);
  setCells<int32_t>(d.getCCOutDegrees(), {1, 0}, env);
  setCells<int32_t>(d.getCCInDegrees(), {0, 1}, env);
  setCells<int32_t>(d.getCCNodesNum(), {2}, env);
  setCells<double>(d.getCCKernelDensities(), {1, 0.5}, env);
  setCells<double>(d.getCCDensities(), {0.25}, env);
  setCells<int32_t>(d.getNumEdgesInGraph(), {int32_t(base)}, env);
  setCells<int32_t>(d.getNumCCInGraph(), {3}, env);
  setCells<int32_t>(d.getNodesInRelevantClusters(), {9}, env);
  d.getNodeToCCMap().at(base, env) = 1;
  d.getNodeToIterationConnectedMap().at(base + 5, env) = 2;
  d.getCoveredNodes().at(base + 4, env) = 0;
  d.setState(QELAXCGAData::CollectingClusterEdges);
  d.setIterationCounter(1);
  d.setVerbosityLvl(3);
  d.setConnectingNodesIterationCounter(int32_t(base));
  d.setIterationCounterCollectingEdges(2);
  d.setWindow(2, 3);
  d.setClusterSizeLimits(2, int32_t(base) + 10);
  d.setNumIterationsConnectingNodes(4);
  d.setNumIterationsCollectingEdges(5);
  d.setOutputFileName(QELAXSymbol(("out" + std::to_string(base)).c_str()));
  d.setKernel(true, env);
  d.setSparseData(true, env);
}

// What copies carry: everything but the six parameters of the target.
std::string carried(const QELAXCGAData& d) {
  // One line of text for the whole object, so two objects can be compared at once and a difference
  // shows in the failure message. The kernel and the assembler count by presence only; whether
  // they are shared or moved is checked by their addresses in the test.
  std::ostringstream out;
  out << text(d.getKernelEdges()) << "|" << text(d.getRelevantKernelEdges()) << "|"
      << entries(d.getNodeToCCMap()) << "|" << text(d.getNodesBuffer()) << "|"
      << text(d.getCCBuffer()) << "|" << entries(d.getCoveredNodes()) << "|"
      << text(d.getCoveredNodesBuffer()) << "|" << text(d.getClusterSizes()) << "|"
      << entries(d.getNodeToIterationConnectedMap()) << "|" << text(d.getNodesToConnect())
      << "|" << text(d.getClustersToConnectNodesTo()) << "|" << text(d.getCCEdges()) << "|"
      << text(d.getCCEdgesNum()) << "|" << text(d.getPageRanks()) << "|"
      << text(d.getPageRanksTransposed()) << "|" << text(d.getCCNodesByPageRank()) << "|"
      << text(d.getCCNodesByPageRankTransposed()) << "|"
      << text(d.getOutDegreesWeightedByPageRank()) << "|"
      << text(d.getInDegreesWeightedByPageRankTransposed()) << "|" << text(d.getCCOutDegrees())
      << "|" << text(d.getCCInDegrees()) << "|" << text(d.getCCNodesNum()) << "|"
      << text(d.getCCKernelDensities()) << "|" << text(d.getCCDensities()) << "|"
      << text(d.getNumEdgesInGraph()) << "|" << text(d.getNumCCInGraph()) << "|"
      << text(d.getNodesInRelevantClusters()) << "|" << d.getState() << " "
      << d.getIterationCounter() << " " << d.getProgressReportCounter() << " "
      << d.getVerbosityLvl() << " " << d.getSampleTraceOn() << " "
      << d.getSampleTraceEventsCounter() << " " << d.getConnectingNodesIterationCounter() << " "
      << d.getMinClusterSize() << " " << d.getMaxClusterSize() << " "
      << d.getNumIterationsConnectingNodes() << " " << d.getNumIterationsCollectingEdges() << " "
      << d.getIterationCounterCollectingEdges() << " " << d.getMinIndRelevantClusters() << " "
      << d.getMaxIndRelevantClusters() << " " << d.getOutputFileName().text.c_str() << " "
      << (d.getKernel() != nullptr) << (d.getSparseData() != nullptr);
  return out.str();
}

std::string ownParameters(const QELAXCGAData& d) {
  // The counterpart of carried(): the six parameters that stay with the target in copyFrom and
  // transferFrom.
  return std::to_string(d.getNumIterations()) + " " + std::to_string(d.getOutputFormat()) + " " +
         d.getTagPrefix().text.c_str() + " " + d.getKernelFileName().text.c_str() + " " +
         std::to_string(d.getMaxNodesCollectingEdges()) + " " +
         d.getOutputNamespace().text.c_str();
}

TEST_F(QELAXCGAPassesTest, CopiesCarryAllButSixParametersAndTransfersEmptyTheSource) {
  QELAXObjPtr<QELAXCGAData> source = createCGAData(ivEnv);
  fillAll(*source, 100, ivEnv);
  source->sampleTraceEvent(0);
  // From here to setOutputNamespace the source gets its own values for the six parameters. Without
  // them source and target would agree anyway, and the comparison with targetOwn would prove
  // nothing.
  source->setNumIterations(7);
  source->setOutputFormat(QELAXCGAData::kCSVFormat);
  source->setTagPrefix(QELAXSymbol("tag"));
  source->setKernelFileName(QELAXSymbol("kernel.txt"));
  source->setMaxNodesCollectingEdges(50);
  source->setOutputNamespace(QELAXSymbol("ns"));
  const std::string sourceCarried = carried(*source);
  const std::string sourceOwn = ownParameters(*source);

  // A target with longer arrays keeps its capacity.
  QELAXObjPtr<QELAXCGAData> target = createCGAData(ivEnv);
  setCells<int32_t>(target->getClusterSizes(), {1, 1, 1, 1, 1, 1}, ivEnv);
  // An entry that the source does not have. It must be gone after the copy, so the map is replaced
  // and not merged.
  target->getNodeToCCMap().at(1, ivEnv) = 9;
  const std::string targetOwn = ownParameters(*target);
  target->copyFrom(source.get(), ivEnv);
  EXPECT_EQ(carried(*target), sourceCarried);
  EXPECT_EQ(ownParameters(*target), targetOwn);
  EXPECT_NE(targetOwn, sourceOwn);
  EXPECT_EQ(target->getClusterSizes().getCapacity(), 6);
  // The copy owns a kernel object of its own. A shared one would be changed, or released, through
  // either of the two.
  EXPECT_NE(target->getKernel(), source->getKernel());
  EXPECT_EQ(carried(*source), sourceCarried);

  // The transfer takes arrays and owned objects; the source keeps its maps,
  // set, counters and parameters.
  QELAXObjPtr<QELAXCGAData> taker = createCGAData(ivEnv);
  // The address is remembered to show that a transfer hands over the very same kernel object,
  // where copyFrom above made a second one.
  const QELAXKernelData* kernel = source->getKernel();
  taker->transferFrom(source.get(), ivEnv);
  EXPECT_EQ(carried(*taker), sourceCarried);
  EXPECT_EQ(taker->getKernel(), kernel);
  EXPECT_EQ(source->getKernel(), nullptr);
  EXPECT_EQ(source->getSparseData(), nullptr);
  for (const QELAXArray<uint64_t>* a :
       {&source->getKernelEdges(), &source->getNodesBuffer(), &source->getCCEdges(),
        &source->getNodesToConnect(), &source->getCCNodesByPageRank()}) {
    // The capacity is checked as well as the size: the storage itself went to the taker, so the
    // source holds no memory for these arrays any more.
    EXPECT_EQ(a->getSize(), 0);
    EXPECT_EQ(a->getCapacity(), 0);
  }
  EXPECT_EQ(source->getClusterSizes().getCapacity(), 0);
  EXPECT_EQ(source->getPageRanks().getCapacity(), 0);
  EXPECT_EQ(entries(source->getNodeToCCMap()), "100:1 ");
  EXPECT_EQ(entries(source->getCoveredNodes()), "104:0 ");
  EXPECT_EQ(entries(source->getNodeToIterationConnectedMap()), "105:2 ");
  EXPECT_EQ(source->getConnectingNodesIterationCounter(), 100);
  EXPECT_EQ(source->getMaxClusterSize(), 110);
  EXPECT_EQ(ownParameters(*source), sourceOwn);

  // Into itself, or from nothing, nothing changes.
  const std::string before = carried(*taker) + ownParameters(*taker);
  // Copying an object into itself could release its kernel and assembler before reading them.
  // Equal addresses afterwards show that they were not even replaced.
  const QELAXKernelData* held = taker->getKernel();
  const QELAXSparseToDenseData* assembler = taker->getSparseData();
  taker->copyFrom(taker.get(), ivEnv);
  taker->transferFrom(taker.get(), ivEnv);
  taker->copyFrom(nullptr, ivEnv);
  taker->transferFrom(nullptr, ivEnv);
  EXPECT_EQ(carried(*taker) + ownParameters(*taker), before);
  EXPECT_EQ(taker->getKernel(), held);
  EXPECT_EQ(taker->getSparseData(), assembler);

  // A clone is a new instance with a copy.
  QELAXObjPtr<QELAXObject> clone = taker->newInstance(ivEnv);
  clone->copyFrom(taker.get(), ivEnv);
  EXPECT_EQ(carried(static_cast<QELAXCGAData&>(*clone)), carried(*taker));
}

// ---------------------------------------------------------------------------
// Whole runs with 1, 2 and 3 processes
// ---------------------------------------------------------------------------

TEST_F(QELAXCGAPassesTest, KernelFileRunConnectsIsolatedNodesAlikeOnOneTwoAndThreeProcesses) {
  const std::string kernel = kernelFile("1,2,0.1\n2,3,0.1\n1,3,0.1\n4,5,0.1\n");
  // Clusters {1, 2, 3} and {4, 5} come from the file. In pass 1 node 6 joins cluster 1 by its
  // neighbours 1 and 2, while 7 lists only 6, which had no cluster when the pass began. In pass 2
  // node 7 follows 6 into cluster 1. Applying proposals at once instead of at the end of the pass
  // would make this depend on the order of rows.
  const std::vector<Row> rows = nodeRows(
      {{1, {2, 3, 6}}, {2, {1, 3}}, {3, {1}}, {4, {5}}, {5, {4}}, {6, {1, 2, 7}}, {7, {6}}});
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    QELAXObjPtr<QELAXCGAData> master =
        opened("<KernelValuesFileName>" + kernel + "</KernelValuesFileName>\n"
               "<NumIterationsConnectingNodes>2</NumIterationsConnectingNodes>\n");
    const std::string out = run(*master, rows, processes);
    EXPECT_EQ(master->getState(), QELAXCGAData::CollectingClusterEdges);
    EXPECT_EQ(master->getConnectingNodesIterationCounter(), 2);
    EXPECT_EQ(entries(master->getNodeToCCMap()), "1:1 2:1 3:1 4:2 5:2 6:1 7:1 ");
    EXPECT_EQ(entries(master->getNodeToIterationConnectedMap()), "1:0 2:0 3:0 4:0 5:0 6:1 7:2 ");
    EXPECT_EQ(text(master->getClusterSizes()), "5 2 ");
    EXPECT_EQ(text(master->getNodesBuffer()), "1 2 3 4 5 6 7 ");
    EXPECT_EQ(text(master->getCCBuffer()), "1 1 1 2 2 1 1 ");
    EXPECT_EQ(master->getMinIndRelevantClusters(), 1);
    EXPECT_EQ(master->getMaxIndRelevantClusters(), 2);
    EXPECT_NE(out.find("buildInitialClusters: Found 2 initial clusters\n"), std::string::npos);
    // Written by the master only, once for each pass, so the number does not grow with the
    // processes as the next one does.
    EXPECT_EQ(qelaxCountOccurrences(out, "Method name:endDataScan: Finished connecting isolated "
                                         "nodes\n"),
              2);
    // Every process ends each of the two passes.
    EXPECT_EQ(qelaxCountOccurrences(out, "Method name:finishIteration: Finished an iteration of "
                                         "issolated nodes connection\n"),
              2 * processes);
    // The workers dropped the map after their last pass.
    for (int r = 1; r < processes; ++r) {
      const QELAXCGAData& w = static_cast<const QELAXCGAData&>(*ivProcesses[size_t(r)]);
      EXPECT_EQ(w.getNodeToCCMap().size(), 0);
      EXPECT_EQ(w.getNodesBuffer().getSize(), 0);
    }
  }
}

TEST_F(QELAXCGAPassesTest, TheLastFreePlaceGoesToTheSameNodeWhateverTheProcessCount) {
  // Cluster {1, 2, 3} has one free place; 8 and 9 both propose it. With
  // three processes 9 is the master's own proposal and comes first in the
  // merged list; the master sorts the proposals by node first.
  const std::string kernel = kernelFile("1,2\n2,3\n");
  // The rows of 8 and 9 go to different processes when there are two or three: with three, 9 mod 3
  // = 0 and 8 mod 3 = 2. The limit of 4 nodes set below leaves one place in the cluster of three.
  const std::vector<Row> rows = nodeRows({{8, {1}}, {9, {1}}});
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    QELAXObjPtr<QELAXCGAData> master =
        opened("<KernelValuesFileName>" + kernel + "</KernelValuesFileName>\n"
               "<MaxClusterSize>4</MaxClusterSize>\n"
               "<NumIterationsConnectingNodes>3</NumIterationsConnectingNodes>\n");
    run(*master, rows, processes);
    EXPECT_EQ(entries(master->getNodeToCCMap()), "1:1 2:1 3:1 8:1 ");
    // The second pass connected nothing: the phase ended early.
    EXPECT_EQ(master->getConnectingNodesIterationCounter(), 2);
    EXPECT_EQ(master->getState(), QELAXCGAData::CollectingClusterEdges);
  }
}

TEST_F(QELAXCGAPassesTest, KernelRunTakesTheKernelEdgesAndGivesTheSameClustersOnEveryCount) {
  QELAXNetworkOptions options;
  options.rows = 400;
  options.nodes = 120;
  options.seed = 9;
  const std::vector<std::vector<int64_t>> friends = qelaxNetworkFriends(options);
  std::map<uint64_t, std::vector<double>> lists;
  for (size_t i = 0; i < friends.size(); ++i) {
    if (friends[i].empty()) continue;
    // Position i of the generated lists is node i + 1, so node 0 does not occur. Nodes without
    // friends are left out and send no rows at all, not even a header.
    lists[uint64_t(i + 1)] = std::vector<double>(friends[i].begin(), friends[i].end());
  }
  const std::vector<Row> rows = nodeRows(lists);
  std::string firstEdges, firstMap, firstSizes;
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    QELAXObjPtr<QELAXCGAData> master =
        opened("<MaxClusterSize>6</MaxClusterSize>\n"
               "<NumIterationsConnectingNodes>3</NumIterationsConnectingNodes>\n");
    // The low threshold replaces the one the kernel works out itself, so that enough pairs get
    // through to make several clusters. The size checks below make sure that this is the case and
    // the comparison is not one of empty results.
    const std::string out = run(*master, rows, processes, 0.001);
    EXPECT_EQ(master->getState(), QELAXCGAData::CollectingClusterEdges);
    EXPECT_NE(out.find("Method name:endDataScan: Finished building kernel\n"), std::string::npos);
    EXPECT_EQ(qelaxCountOccurrences(out, "Finished an iteration of kernel building and edge "
                                         "collection\n"),
              processes);
    // The kernel data is gone on every process once its edges are taken.
    EXPECT_EQ(master->getKernel(), nullptr);
    for (int r = 1; r < processes; ++r) {
      EXPECT_EQ(static_cast<const QELAXCGAData&>(*ivProcesses[size_t(r)]).getKernel(), nullptr);
    }
    // The edges as collected, sorted by their first node, without a node
    // paired with itself.
    std::istringstream cells(ivCollectedEdges);
    std::vector<uint64_t> edges;
    // Cells alternate between first and second node, so an edge starts at each even position. Only
    // the first nodes have to ascend; the order of edges with the same first node is covered by
    // the comparison with the one-process run.
    for (uint64_t v; cells >> v;) edges.push_back(v);
    ASSERT_GT(edges.size(), 40u);
    for (size_t k = 0; k + 1 < edges.size(); k += 2) {
      EXPECT_NE(edges[k], edges[k + 1]);
      if (k >= 2) {
        EXPECT_LE(edges[k - 2], edges[k]);
      }
    }
    EXPECT_GT(master->getClusterSizes().getSize(), 3);
    // The run with one process sets the reference, which is why 1 must come first in the list of
    // process counts.
    if (processes == 1) {
      firstEdges = ivCollectedEdges;
      firstMap = entries(master->getNodeToCCMap());
      firstSizes = text(master->getClusterSizes());
    } else {
      EXPECT_EQ(ivCollectedEdges, firstEdges);
      // Equality of the maps includes the cluster numbers, so the clusters have to be found in the
      // same order too and not just hold the same nodes.
      EXPECT_EQ(entries(master->getNodeToCCMap()), firstMap);
      EXPECT_EQ(text(master->getClusterSizes()), firstSizes);
    }
  }
}

TEST_F(QELAXCGAPassesTest, CoveredNodesGiveNoKernelEdges) {
  const std::vector<Row> rows = nodeRows({{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}, {4, {1, 2, 3}}});
  QELAXObjPtr<QELAXCGAData> master = opened("");
  QELAXObjPtr<QELAXCGAData> plain = opened("");
  // Set in one of two otherwise equal objects. The plain one shows what the same rows give without
  // a covered node.
  master->getCoveredNodes().at(3, ivEnv) = 0;
  // The steps are played by hand instead of through run(), because the test has to stop before
  // finishIteration of the edge pass. That step drops the kernel data, which is looked at below.
  for (QELAXCGAData* d : {master.get(), plain.get()}) {
    testing::internal::CaptureStdout();
    d->beginDataScan(2, ivEnv);
    for (int pass = 0; pass < 2; ++pass) {
      d->initIteration(ivEnv);
      feedAll(*d, rows);
      d->finishIteration(ivEnv);
      d->endDataScan(ivEnv);
      // No similarity lies below minus infinity, so no pair is lost to the threshold and the
      // missing edges of node 3 can only come from its being covered.
      if (pass == 0) d->getKernel()->setSparsityThreshold(-kInf);
    }
    ASSERT_EQ(d->getState(), QELAXCGAData::CollectingKernelEdges);
    d->initIteration(ivEnv);
    d->updateWithoutDataScan(ivEnv);
    testing::internal::GetCapturedStdout();
  }
  const QELAXArray<uint64_t>& all = plain->getKernelEdges();
  ASSERT_GT(all.getSize(), 0);
  // Makes sure that node 3 does have kernel edges when it is not covered. Otherwise its absence
  // from the other object would say nothing.
  bool touchesThree = false;
  for (int32_t i = 1; i <= all.getSize(); i += 2) {
    EXPECT_NE(all[i], all[i + 1]);
    touchesThree = touchesThree || all[i] == 3 || all[i + 1] == 3;
  }
  EXPECT_TRUE(touchesThree);
  const QELAXArray<uint64_t>& kept = master->getKernelEdges();
  ASSERT_GT(kept.getSize(), 0);
  for (int32_t i = 1; i <= kept.getSize(); ++i) EXPECT_NE(kept[i], 3u);
  // The kernel's contents are cleared once the edges are taken.
  EXPECT_TRUE(master->getKernel()->getSparseKernelMatrix().empty());
}

// ---------------------------------------------------------------------------
// Cluster edges, final clusters, analysis and result files
// ---------------------------------------------------------------------------

// An object whose clusters are given: node -> cluster, the cluster sizes
// and the nodes that joined in a connecting pass (all others initial).
QELAXObjPtr<QELAXCGAData> clustered(const std::map<uint64_t, int32_t>& clusters,
                                    const std::vector<int32_t>& sizes,
                                    const std::map<uint64_t, int32_t>& joined, QELAXEnv*& env) {
  QELAXObjPtr<QELAXCGAData> d = createCGAData(env);
  for (const auto& node : clusters) {
    d->getNodeToCCMap().at(node.first, env) = node.second;
    const auto pass = joined.find(node.first);
    // A node that is not in joined gets pass 0, the mark of an initial cluster's node.
    d->getNodeToIterationConnectedMap().at(node.first, env) = pass == joined.end() ? 0 : pass->second;
  }
  setCells(d->getClusterSizes(), sizes, env);
  // The number of clusters and the densities have to match the size array in length. The kernel
  // densities are all 1 unless the caller replaces them.
  setCells(d->getNumCCInGraph(), {int32_t(sizes.size())}, env);
  std::vector<double> kernelDensities(sizes.size(), 1.0);
  setCells(d->getCCKernelDensities(), kernelDensities, env);
  return d;
}

// access follows symbolic links, so a link whose target is absent counts as not existing.
bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

TEST_F(QELAXCGAPassesTest, AddEdgesTakesEachDistinctNeighbourOfItsOwnClusterOnce) {
  QELAXObjPtr<QELAXCGAData> d =
      clustered({{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}, {3, 2}, {}, ivEnv);
  d->setState(QELAXCGAData::CollectingClusterEdges);
  // For node 1 the row 2, 2, 4, 9, 1, 3, 3, 2 leaves the pairs (1, 2) and (1, 3): 4 is in cluster
  // 2, 9 in none, 1 is the node itself, and the rest are repeats. The value 1.9e19 lies above
  // 2^64, about 1.845e19, and so ends the list just as 0, -1 and NaN do.
  const struct {
    uint64_t node;
    std::vector<double> row;
    std::string pairs;
  } cases[] = {
      // A repeated neighbour, another cluster's node, a node without a
      // cluster and the node itself.
      {1, {2, 2, 4, 9, 1, 3, 3, 2}, "1 2 1 3 "},
      // The list ends at the first value that is not a positive number
      // below 2^64.
      {2, {3, 0, 1}, "2 3 "},
      {3, {1, -1, 2}, "3 1 "},
      {3, {kNaN, 1}, ""},
      {3, {2, 1.9e19, 1}, "3 2 "},
      {3, {2.0, kInf, 1}, "3 2 "},
      {4, {1, 2, 5, 5}, "4 5 "},
      // A node without a cluster takes nothing.
      {9, {1, 2}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    // addEdges appends to the links of the whole window, so the array has to be emptied between
    // the cases by hand.
    d->getCCEdges().setSize(0, ivEnv);
    QELAXArray<double> row;
    setCells(row, c.row, ivEnv);
    d->addEdges(c.node, row, ivEnv);
    EXPECT_EQ(text(d->getCCEdges()), c.pairs);
    row.reset(ivEnv);
  }
  // A link u -> v comes from u's row only: the rows of 1 and 2, each
  // listing the other, give both pairs.
  d->getCCEdges().setSize(0, ivEnv);
  QELAXArray<double> row;
  setCells(row, {2.0}, ivEnv);
  d->addEdges(1, row, ivEnv);
  setCells(row, {1.0}, ivEnv);
  d->addEdges(2, row, ivEnv);
  EXPECT_EQ(text(d->getCCEdges()), "1 2 2 1 ");
  // With the sampled trace on, every node and pair is shown.
  d->setVerbosityLvl(100);
  testing::internal::CaptureStdout();
  d->sampleTraceEvent(5);
  setCells(row, {3.0, 4.0, 2.0, 3.0}, ivEnv);
  d->addEdges(1, row, ivEnv);
  // Node 9 has no cluster: the trace shows its starting line and neither a pair nor an ending
  // line, as the method returns early.
  d->addEdges(9, row, ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ">>>>>> Worker 0[SampleTraceEventStarts]\n"
            "addEdges: statring node 1\n"
            "addEdges: added edge (1, 3)\n"
            "addEdges: added edge (1, 2)\n"
            "addEdges: ending node 1\n"
            "addEdges: statring node 9\n");
  row.reset(ivEnv);
}

TEST_F(QELAXCGAPassesTest, FinalClustersKeepTheRelevantClustersOfTheWindow) {
  // Clusters {1, 2, 3, 4}, {5, 6}, {7, 8, 9} and {10, 11, 12}; the first
  // window holds clusters 1 to 3, MinClusterSize is 3.
  std::map<uint64_t, int32_t> nodes;
  // Nodes 1-4 are in cluster 1, 5-6 in 2, 7-9 in 3 and 10-12 in 4. The sizes given below must say
  // the same, since relevance is decided by them.
  for (uint64_t n = 1; n <= 12; ++n) nodes[n] = n <= 4 ? 1 : n <= 6 ? 2 : n <= 9 ? 3 : 4;
  QELAXObjPtr<QELAXCGAData> d = clustered(nodes, {4, 2, 3, 3}, {}, ivEnv);
  d->setState(QELAXCGAData::CollectingClusterEdges);
  d->setClusterSizeLimits(3, 100);
  d->setWindow(1, 3);
  // Cluster 1: 6 pairs of its 4 nodes (1 and 2 both ways); cluster 2: a
  // pair both ways, but 2 nodes are too few; cluster 3: no pair at all.
  setCells<uint64_t>(d->getCCEdges(), {5, 6, 1, 2, 2, 1, 1, 3, 6, 5, 3, 4, 4, 1, 2, 4}, ivEnv);
  testing::internal::CaptureStdout();
  d->buildFinalClusters(ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Log;|0;|\n"
            "[Worker:0 >>> buildFinalClusters: going over cluster number 1 to 3 (total 3) ]\n"
            "\n"
            "[Worker:0 >>> buildFinalClusters: done, 1 clusters found relevant (out of 3) ]"
            ";|LogEnd\n");
  // The pairs of cluster 2 are gone and those of cluster 1 keep the order they came in. The links
  // are laid out cluster by cluster, and the count array tells where each cluster's part ends.
  EXPECT_EQ(text(d->getCCEdges()), "1 2 2 1 1 3 3 4 4 1 2 4 ");
  EXPECT_EQ(text(d->getCCEdgesNum()), "6 ");
  // 6 pairs among 4 nodes: 6 / (4 x 3).
  EXPECT_EQ(text(d->getCCDensities()), "0.5 0 0 0 ");
  // The relevant clusters' nodes are covered, the one without pairs too;
  // the cluster of 2 is not.
  EXPECT_EQ(entries(d->getCoveredNodes()), "1:0 2:0 3:0 4:0 7:0 8:0 9:0 ");
  // Counts all 8 pairs of the window, including the two of the cluster that was too small. The
  // nodes below count only cluster 1, because cluster 3 is large enough but has no links to
  // analyse.
  EXPECT_EQ(text(d->getNumEdgesInGraph()), "8 ");
  EXPECT_EQ(text(d->getNodesInRelevantClusters()), "4 ");

  // The next window: the edge count accumulates, the densities of the
  // first window stay.
  d->setIterationCounterCollectingEdges(2);
  d->setWindow(4, 4);
  setCells<uint64_t>(d->getCCEdges(), {10, 11, 11, 12}, ivEnv);
  testing::internal::CaptureStdout();
  d->buildFinalClusters(ivEnv);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "going over cluster number 4 to 4 (total 1) ]\n\n[Worker:0 >>> "
                "buildFinalClusters: done, 1 clusters found relevant (out of 1) ]"),
            std::string::npos);
  // The links are replaced by those of the new window, not added to the old ones, since each
  // window is analysed before the next is collected.
  EXPECT_EQ(text(d->getCCEdges()), "10 11 11 12 ");
  EXPECT_EQ(text(d->getCCEdgesNum()), "2 ");
  // Two links among three nodes give 2 / (3 x 2). Cluster 4 has a cell of its own in the array
  // over all clusters, so the 0.5 of cluster 1 is still there.
  EXPECT_EQ(text(d->getCCDensities()), "0.5 0 0 0.33333333333333331 ");
  EXPECT_EQ(text(d->getNumEdgesInGraph()), "10 ");
  EXPECT_EQ(text(d->getNodesInRelevantClusters()), "3 ");
  // Seven nodes from the first window and three from this one. Covered nodes add up over the
  // windows.
  EXPECT_EQ(d->getCoveredNodes().size(), 10);

  // A window without pairs: nothing laid out, nothing relevant with links.
  d->setIterationCounterCollectingEdges(3);
  d->setWindow(2, 2);
  d->getCCEdges().setSize(0, ivEnv);
  testing::internal::CaptureStdout();
  d->buildFinalClusters(ivEnv);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("done, 0 clusters found relevant (out of "
                                                        "1) ]"),
            std::string::npos);
  // The arrays of the window before must not survive, or its clusters would be analysed a second
  // time.
  EXPECT_EQ(d->getCCEdges().getSize(), 0);
  EXPECT_EQ(d->getCCEdgesNum().getSize(), 0);
  EXPECT_EQ(text(d->getNodesInRelevantClusters()), "0 ");

  d->setState(QELAXCGAData::CCAnalysis);
  EXPECT_NE(qelaxExpectFatal([&] { d->buildFinalClusters(ivEnv); }).find(kNeverReached),
            std::string::npos);
}

TEST_F(QELAXCGAPassesTest, DensitiesCountTheOrderedPairsOfLargeClustersIn64Bits) {
  // 50000 x 49999 is beyond the 32-bit range.
  QELAXObjPtr<QELAXCGAData> d = clustered({{1, 1}, {2, 1}}, {50000}, {}, ivEnv);
  d->setState(QELAXCGAData::CollectingClusterEdges);
  d->setClusterSizeLimits(1, 100000);
  d->setWindow(1, 1);
  setCells<uint64_t>(d->getCCEdges(), {1, 2}, ivEnv);
  testing::internal::CaptureStdout();
  d->buildFinalClusters(ivEnv);
  testing::internal::GetCapturedStdout();
  EXPECT_DOUBLE_EQ(d->getCCDensities()[1], 1.0 / 2499950000.0);
}

TEST_F(QELAXCGAPassesTest, ClusterEdgesThatAreNoLinkInsideOneClusterAreProtocolErrors) {
  // The four ways a received pair can be wrong: its nodes are in different clusters, both are the
  // same node, or the first or the second has no cluster. In the first case pair 1 is valid, so
  // the message has to name the right pair, counted from 1.
  const struct {
    std::vector<uint64_t> pairs;
    std::string message;
  } cases[] = {
      {{1, 2, 1, 5}, "ivCCEdges pair 2 (1, 5) is no link inside one cluster"},
      {{2, 2}, "ivCCEdges pair 1 (2, 2) is no link inside one cluster"},
      {{9, 1}, "ivCCEdges pair 1 (9, 1) is no link inside one cluster"},
      {{1, 9}, "ivCCEdges pair 1 (1, 9) is no link inside one cluster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    QELAXObjPtr<QELAXCGAData> d = clustered({{1, 1}, {2, 1}, {5, 2}, {6, 2}}, {2, 2}, {}, ivEnv);
    d->setState(QELAXCGAData::CollectingClusterEdges);
    d->setWindow(1, 2);
    setCells(d->getCCEdges(), c.pairs, ivEnv);
    const std::string out = qelaxExpectFatal([&] { d->buildFinalClusters(ivEnv); });
    EXPECT_NE(out.find("Error;|2308;|QELAXCGAData::buildFinalClusters;|protocol error: " +
                       c.message + ";|ErrorEnd\n"),
              std::string::npos)
        << out;
  }
}

TEST_F(QELAXCGAPassesTest, MergedClusterEdgesAreSortedByTheirFirstNodeBeforeTheFinalClusters) {
  QELAXObjPtr<QELAXCGAData> d = clustered({{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {4}, {}, ivEnv);
  d->setState(QELAXCGAData::CollectingClusterEdges);
  d->setWindow(1, 1);
  // A worker's pairs of node 3 arrive before the master's of node 1.
  setCells<uint64_t>(d->getCCEdges(), {3, 4, 3, 1, 1, 2, 1, 3, 2, 1}, ivEnv);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(d->endDataScan(ivEnv));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d->getState(), QELAXCGAData::CCAnalysis);
  EXPECT_EQ(text(d->getCCEdges()), "1 2 1 3 2 1 3 4 3 1 ");
}

TEST_F(QELAXCGAPassesTest, ClustersAreDealtOutRoundRobinByRank) {
  // Five clusters of one link each.
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->setState(QELAXCGAData::CCAnalysis);
  setCells<uint64_t>(d->getCCEdges(), {10, 11, 20, 21, 30, 31, 40, 41, 50, 51}, ivEnv);
  setCells<int32_t>(d->getCCEdgesNum(), {1, 1, 1, 1, 1}, ivEnv);
  // With 3 processes the cluster at place c in the list goes to the rank c mod 3, counting from 1:
  // rank 0 takes the third, rank 1 the first and fourth, rank 2 the second and fifth. In each pair
  // the target of the link comes first in rank order.
  const struct {
    int32_t rank;
    std::string nodes;
    int32_t analysed;
  } cases[] = {{0, "31 30 ", 1}, {1, "11 10 41 40 ", 2}, {2, "21 20 51 50 ", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rank);
    RankScope rank(c.rank, 3);
    testing::internal::CaptureStdout();
    d->analyzeClusters(ivEnv);
    const std::string r = std::to_string(c.rank);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Log;|2;|\n[Worker:" + r +
                  " >>> analyzeClusters starts, numOfWorkers = 3nedges = 5, as QELAXInt5,nedgel "
                  "5\n\n[Worker:" +
                  r + " >>> analyzeClusters completed, " + std::to_string(c.analysed) +
                  " clusters analyzed locally ];|LogEnd\n");
    // The same object plays all three ranks in turn. The results hold just the current rank's
    // clusters, so analyzeClusters starts its result arrays afresh on each call.
    EXPECT_EQ(text(d->getCCNodesByPageRank()), c.nodes);
    EXPECT_EQ(d->getCCNodesNum().getSize(), c.analysed);
    EXPECT_EQ(d->getPageRanks().getSize(), 2 * c.analysed);
    // The layout stays for the next process.
    EXPECT_EQ(d->getCCEdgesNum().getSize(), 5);
  }
}

TEST_F(QELAXCGAPassesTest, ASingleLinkRanksItsTargetFirstAlongAndItsSourceFirstAgainst) {
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->setState(QELAXCGAData::CCAnalysis);
  setCells<uint64_t>(d->getCCEdges(), {7, 9}, ivEnv);
  setCells<int32_t>(d->getCCEdgesNum(), {1}, ivEnv);
  testing::internal::CaptureStdout();
  d->analyzeClusters(ivEnv);
  testing::internal::GetCapturedStdout();
  // Three iterations: 0.5 / 0.5, 0.2875 / 0.7125, 0.3778125 / 0.6221875,
  // then 0.3394296875 / 0.6605703125 (change 0.0768 <= 0.1).
  EXPECT_EQ(text(d->getCCNodesNum()), "2 ");
  EXPECT_EQ(text(d->getCCNodesByPageRank()), "9 7 ");
  // The numbers follow from a damping of 0.85 with the rank of node 9, which links to nothing,
  // spread evenly over both nodes: the first step gives node 7 0.15 / 2 + 0.85 x 0.5 / 2 = 0.2875.
  // The second step still changes the ranks by 0.18 in sum, so a third is made.
  EXPECT_NEAR(d->getPageRanks()[1], 0.6605703125, 1e-15);
  EXPECT_NEAR(d->getPageRanks()[2], 0.3394296875, 1e-15);
  // The degrees are in rank order like the nodes, so cell 1 belongs to node 9, which has no
  // outgoing link, and cell 2 to node 7.
  EXPECT_EQ(text(d->getCCOutDegrees()), "0 1 ");
  EXPECT_EQ(d->getOutDegreesWeightedByPageRank()[1], 0.0);
  // A node's weighted out-degree sums the ranks of the nodes it links to. Node 7 links to 9 only,
  // so its value is exactly the rank of 9, without rounding.
  EXPECT_EQ(d->getOutDegreesWeightedByPageRank()[2], d->getPageRanks()[1]);
  EXPECT_EQ(text(d->getCCNodesByPageRankTransposed()), "7 9 ");
  EXPECT_NEAR(d->getPageRanksTransposed()[1], 0.6605703125, 1e-15);
  EXPECT_EQ(text(d->getCCInDegrees()), "0 1 ");
  EXPECT_EQ(d->getInDegreesWeightedByPageRankTransposed()[2], d->getPageRanksTransposed()[1]);
  // Equal ranks keep the order of first appearance in the links, whatever
  // the node numbers.
  setCells<uint64_t>(d->getCCEdges(), {9, 2, 2, 9, 8, 5, 5, 3, 3, 8}, ivEnv);
  setCells<int32_t>(d->getCCEdgesNum(), {2, 3}, ivEnv);
  testing::internal::CaptureStdout();
  d->analyzeClusters(ivEnv);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(text(d->getCCNodesNum()), "2 3 ");
  EXPECT_EQ(text(d->getCCNodesByPageRank()), "9 2 8 5 3 ");
  EXPECT_EQ(text(d->getCCNodesByPageRankTransposed()), "9 2 8 5 3 ");
}

TEST_F(QELAXCGAPassesTest, AnalysisRefusesLinkCountsThatDoNotFitTheLinks) {
  // One link is given, so the counts must be 1 in sum. {1, 0} and {-1, 2} have that sum and are
  // refused for the cell itself, because a cluster without links must not be in the list at all.
  const struct {
    std::vector<int32_t> counts;
    std::string message;
  } cases[] = {
      {{2}, "ivCCEdgesNum counts 2 pairs and ivCCEdges holds 2 nodes"},
      {{1, 1}, "ivCCEdgesNum counts 2 pairs and ivCCEdges holds 2 nodes"},
      {{1, 0}, "ivCCEdgesNum cell 2 holds 0 pairs"},
      {{-1, 2}, "ivCCEdgesNum cell 1 holds -1 pairs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
    d->setState(QELAXCGAData::CCAnalysis);
    setCells<uint64_t>(d->getCCEdges(), {7, 9}, ivEnv);
    setCells(d->getCCEdgesNum(), c.counts, ivEnv);
    const std::string out = qelaxExpectFatal([&] { d->analyzeClusters(ivEnv); });
    EXPECT_NE(out.find("Error;|2308;|QELAXCGAData::analyzeClusters;|protocol error: " + c.message +
                       ";|ErrorEnd\n"),
              std::string::npos)
        << out;
  }
}

// The analysis of clusters 2 ({7 -> 9}, node 9 joined in pass 1) and 5
// (four links among 20, 21 and 22) as a master with one worker holds it:
// its own cluster 5 first, then the worker's cluster 2.
QELAXObjPtr<QELAXCGAData> analysed(const std::string& output, QELAXEnv*& env) {
  // Clusters 1, 3 and 4 have sizes but no nodes here. They only make the numbers 2 and 5 differ
  // from the places 1 and 2 in the list of analysed clusters, so a mix-up of the two shows in the
  // result.
  QELAXObjPtr<QELAXCGAData> d = clustered({{7, 2}, {9, 2}, {20, 5}, {21, 5}, {22, 5}},
                                          {2, 2, 2, 2, 3}, {{9, 1}, {22, 2}}, env);
  QELAXObjPtr<QELAXCGAData> worker = createCGAData(env);
  // Both objects get the whole layout, as each process does in a run; the rank decides which part
  // it analyses.
  for (QELAXCGAData* p : {d.get(), worker.get()}) {
    p->setState(QELAXCGAData::CCAnalysis);
    setCells<uint64_t>(p->getCCEdges(), {7, 9, 20, 21, 21, 22, 22, 20, 20, 22}, env);
    setCells<int32_t>(p->getCCEdgesNum(), {1, 4}, env);
  }
  // The densities are indexed by cluster number: cell 2 is 1 link of 2 possible ones, cell 5 is 4
  // of 6.
  setCells<double>(d->getCCDensities(), {0, 0.5, 0, 0, 4.0 / 6.0}, env);
  setCells<double>(d->getCCKernelDensities(), {1, 1, 1, 1, 0.25}, env);
  d->setOutputFileName(QELAXSymbol(output.c_str()));
  testing::internal::CaptureStdout();
  {
    // With two processes the first listed cluster, number 2, falls to rank 1 and the second,
    // number 5, to rank 0. Merging appends the worker's part, so the master holds the nodes of
    // cluster 5 first.
    RankScope rank(1, 2);
    worker->analyzeClusters(env);
  }
  {
    RankScope rank(0, 2);
    d->analyzeClusters(env);
    d->merge(worker.get(), env);
  }
  testing::internal::GetCapturedStdout();
  return d;
}

TEST_F(QELAXCGAPassesTest, ResultFilesListTheClustersByTheirOwnNumberAndAppearWhenTheRunCompletes) {
  const std::string out = ivDir + "/res";
  QELAXObjPtr<QELAXCGAData> d = analysed(out, ivEnv);
  // Confirms the order that the test depends on: the 3 nodes of cluster 5 before the 2 of cluster
  // 2.
  ASSERT_EQ(text(d->getCCNodesNum()), "3 2 ");
  testing::internal::CaptureStdout();
  d->printAnalysisResults(ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Log;|1;|printAnalysisResults: final network contains 5 nodes and 2 clusters\n"
            ";|LogEnd\n");
  // Nothing is in place before the run completes.
  EXPECT_FALSE(exists(out + "_1.clusters.csv"));
  EXPECT_FALSE(exists(out + "_1.nodes.csv"));

  // A second window appends after the one header.
  d->setIterationCounterCollectingEdges(2);
  setCells<uint64_t>(d->getCCEdges(), {7, 9}, ivEnv);
  setCells<int32_t>(d->getCCEdgesNum(), {1}, ivEnv);
  testing::internal::CaptureStdout();
  d->analyzeClusters(ivEnv);
  d->printAnalysisResults(ivEnv);
  d->commitResultFiles(ivEnv);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "printAnalysisResults: final network contains 2 nodes and 1 clusters\n"),
            std::string::npos);
  const std::string clusters = qelaxReadTextFile(out + "_1.clusters.csv");
  const std::string nodes = qelaxReadTextFile(out + "_1.nodes.csv");
  // Cluster 2 before cluster 5 although it was merged after it; its number
  // is its own, not its place in the list. 9 joined in pass 1: half the
  // nodes are core nodes.
  const std::string cluster2 = "2,2,0.5,1,0.5,0.66057,0.33943,1.94612,0.66057,0.33943,1.94612\n";
  const std::string nodes2 =
      "7,2,1,0.33943,2,0.66057,1,0,1,0,0.66057,0,0,1,1.94612\n"
      "9,2,0,0.66057,1,0.33943,2,1,0,0.66057,0,1,1.94612,0,0\n";
  std::istringstream lines(clusters);
  std::string header, first, second, third, more;
  ASSERT_TRUE(std::getline(lines, header) && std::getline(lines, first) &&
              std::getline(lines, second) && std::getline(lines, third));
  EXPECT_FALSE(std::getline(lines, more));
  EXPECT_EQ(header + "\n", kQELAXCGAClustersHeader);
  EXPECT_EQ(first + "\n", cluster2);
  // Only the start of the row is compared: 3 nodes, 4 / 6 links, the kernel density 0.25 and 2 of
  // 3 core nodes, as 22 joined in pass 2.
  EXPECT_EQ(second.compare(0, 21, "5,3,0.666667,0.25,0.6"), 0) << second;
  EXPECT_EQ(third + "\n", cluster2);
  EXPECT_EQ(nodes.compare(0, sizeof(kQELAXCGANodesHeader) - 1, kQELAXCGANodesHeader), 0) << nodes;
  // sizeof counts the terminating zero of the header text as well, hence the - 1 to cut off
  // exactly the header.
  const std::string rows = nodes.substr(sizeof(kQELAXCGANodesHeader) - 1);
  EXPECT_EQ(rows.compare(0, nodes2.size(), nodes2), 0) << rows;
  // The last rows are those of the second window, which repeat the ones of cluster 2 at the
  // beginning.
  EXPECT_EQ(rows.compare(rows.size() - nodes2.size(), nodes2.size(), nodes2), 0) << rows;
  // Cluster 5's nodes in ascending node number, 22 not a core node, one
  // leader of each type.
  std::istringstream nodeLines(rows.substr(nodes2.size()));
  std::vector<std::string> five;
  for (std::string line; std::getline(nodeLines, line) && five.size() < 3;) five.push_back(line);
  ASSERT_EQ(five.size(), 3u);
  EXPECT_EQ(five[0].compare(0, 7, "20,5,1,"), 0);
  EXPECT_EQ(five[1].compare(0, 7, "21,5,1,"), 0);
  EXPECT_EQ(five[2].compare(0, 7, "22,5,0,"), 0);
  int leaders1 = 0, leaders2 = 0;
  for (const std::string& line : five) {
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 15u) << line;
    leaders1 += cells[11] == "1" ? 1 : 0;
    leaders2 += cells[13] == "1" ? 1 : 0;
    // Counting from 0, cells 4 and 6 hold the node's place in the two rank orders, and cells 11
    // and 13 tell whether it leads. A node leads exactly when its place is 1, and the sums below
    // show that each order has one leader.
    EXPECT_EQ(cells[11] == "1", cells[4] == "1") << line;
    EXPECT_EQ(cells[13] == "1", cells[6] == "1") << line;
  }
  EXPECT_EQ(leaders1, 1);
  EXPECT_EQ(leaders2, 1);
  // The two result files, and no temporary file beside them.
  EXPECT_EQ(qelaxSpawn("ls -A '" + ivDir + "'").output,
            "res_1.clusters.csv\nres_1.nodes.csv\n");
}

TEST_F(QELAXCGAPassesTest, AZeroMinimumRankGivesAnInfiniteRatioAndAFiniteConfidence) {
  QELAXObjPtr<QELAXCGAData> d = clustered({{7, 1}, {9, 1}}, {2}, {}, ivEnv);
  d->setState(QELAXCGAData::CCAnalysis);
  d->setOutputFileName(QELAXSymbol((ivDir + "/res").c_str()));
  setCells<double>(d->getCCDensities(), {0.5}, ivEnv);
  // The analysis arrays are filled by hand, because the ranks computed in analyzeClusters would
  // not give a smallest rank of 0. They have to agree with each other in length and nodes, or
  // printing would refuse them.
  setCells<int32_t>(d->getCCNodesNum(), {2}, ivEnv);
  setCells<uint64_t>(d->getCCNodesByPageRank(), {9, 7}, ivEnv);
  setCells<double>(d->getPageRanks(), {0.5, 0.0}, ivEnv);
  setCells<uint64_t>(d->getCCNodesByPageRankTransposed(), {7, 9}, ivEnv);
  setCells<double>(d->getPageRanksTransposed(), {0.75, 0.25}, ivEnv);
  setCells<int32_t>(d->getCCOutDegrees(), {0, 1}, ivEnv);
  setCells<int32_t>(d->getCCInDegrees(), {0, 1}, ivEnv);
  setCells<double>(d->getOutDegreesWeightedByPageRank(), {0, 0.5}, ivEnv);
  setCells<double>(d->getInDegreesWeightedByPageRankTransposed(), {0, 0.75}, ivEnv);
  testing::internal::CaptureStdout();
  d->printAnalysisResults(ivEnv);
  d->commitResultFiles(ivEnv);
  testing::internal::GetCapturedStdout();
  // Along the links 0.5 / 0 is written as Inf. Against them the ratio is 0.75 / 0.25 = 3. The core
  // share is 1 because both nodes were in the cluster from the start.
  EXPECT_EQ(qelaxReadTextFile(ivDir + "/res_1.clusters.csv"),
            std::string(kQELAXCGAClustersHeader) + "1,2,0.5,1,1,0.5,0,Inf,0.75,0.25,3\n");
  // The leader's confidence in the node file stays a finite number, 5e+06, where the cluster file
  // has Inf for the same ranks. The other direction shows the plain ratio, 3, for its leader 7.
  EXPECT_EQ(qelaxReadTextFile(ivDir + "/res_1.nodes.csv"),
            std::string(kQELAXCGANodesHeader) +
                "7,1,1,0,2,0.75,1,0,1,0,0.5,0,0,1,3\n"
                "9,1,1,0.5,1,0.25,2,1,0,0.75,0,1,5e+06,0,0\n");
}

TEST_F(QELAXCGAPassesTest, AnalysisRunsThatDoNotFitTheArraysAreProtocolErrors) {
  // Each case damages one array of a valid analysis. The runs are cells 1-3 for cluster 5 and 4-5
  // for cluster 2, with the nodes 9, 7 along and 7, 9 against the links. Putting 7 into cell 1
  // makes the first run claim cluster 2 as well, and 9 into cell 5 lists that node twice.
  const struct {
    const char* name;
    std::function<void(QELAXCGAData&)> spoil;
    std::string message;
  } cases[] = {
      {"counts", [&](QELAXCGAData& d) { d.getCCNodesNum()[1] = 4; },
       "ivCCNodesNum counts 6 nodes and ivPageRanks holds 5"},
      {"zero", [&](QELAXCGAData& d) { setCells<int32_t>(d.getCCNodesNum(), {5, 0}, ivEnv); },
       "ivCCNodesNum cell 2 holds 0 nodes"},
      {"short array",
       [&](QELAXCGAData& d) { d.getCCInDegrees().setSize(4, ivEnv); },
       "ivCCNodesNum counts 5 nodes and ivCCInDegrees holds 4"},
      {"no cluster", [&](QELAXCGAData& d) { d.getCCNodesByPageRank()[1] = 99; },
       "analysed cluster 1 starts with node 99, which is in no cluster"},
      {"cluster twice", [&](QELAXCGAData& d) { d.getCCNodesByPageRank()[1] = 7; },
       "cluster 2 was analysed twice"},
      {"node twice", [&](QELAXCGAData& d) { d.getCCNodesByPageRank()[5] = 9; },
       "the two rank orders of cluster 2 do not list the same nodes once each"},
      {"other nodes", [&](QELAXCGAData& d) { d.getCCNodesByPageRankTransposed()[5] = 20; },
       "the two rank orders of cluster 2 do not list the same nodes once each"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so the damage done by one does not reach the next.
    QELAXObjPtr<QELAXCGAData> d = analysed(ivDir + "/res", ivEnv);
    c.spoil(*d);
    const std::string out = qelaxExpectFatal([&] { d->printAnalysisResults(ivEnv); });
    EXPECT_NE(out.find("Error;|2308;|QELAXCGAData::printAnalysisResults;|protocol error: " +
                       c.message + ";|ErrorEnd\n"),
              std::string::npos)
        << out;
  }
}

TEST_F(QELAXCGAPassesTest, ResultFilesThatCannotBeWrittenEndTheRunWithError2302) {
  // The form without a reason in brackets. It applies where no system call failed, as with a later
  // window whose files were not begun.
  const std::string message = ";|QELAXCGAData::printAnalysisResults: Unable to write output file;|"
                              "ErrorEnd\n";
  // The report names the system's reason where there is one.
  auto because = [](const std::string& reason) {
    return ";|QELAXCGAData::printAnalysisResults: Unable to write output file (" + reason +
           ");|ErrorEnd\n";
  };
  // A folder that does not exist.
  const std::string missing = ivDir + "/none/res";
  // The error ends the process with status 1, so each of these runs takes place in a child.
  // Standard output is joined to standard error there to have all the output in r.error.
  QELAXChildResult r = qelaxRunInChild([&] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    QELAXObjPtr<QELAXCGAData> d = analysed(missing, ivEnv);
    d->printAnalysisResults(ivEnv);
  });
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_NE(r.error.find("Error;|2302;|" + missing + "_1.clusters.csv" +
                         because("its directory " + ivDir +
                                 "/none cannot take a new file (No such file or directory)")),
            std::string::npos)
      << r.error;
  // A file whose writes fail (a full device): found when the rows are
  // written out at the latest, nothing claims success.
  const std::string full = ivDir + "/full";
  // /dev/full accepts being opened and fails each write for lack of space. Only the node file is
  // led there, so the cluster file could be written; the listing at the end shows that it was not
  // put in place either.
  ASSERT_EQ(symlink("/dev/full", (full + "_1.nodes.csv").c_str()), 0);
  r = qelaxRunInChild([&] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    QELAXObjPtr<QELAXCGAData> d = analysed(full, ivEnv);
    d->printAnalysisResults(ivEnv);
    d->commitResultFiles(ivEnv);
    // Reached only if the failure went unnoticed by both calls before it. The check that this word
    // is absent shows that the run ended earlier.
    std::cout << "committed" << std::endl;
  });
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_NE(r.error.find("Error;|2302;|" + full + "_1.nodes.csv" +
                         because("No space left on device")),
            std::string::npos)
      << r.error;
  EXPECT_EQ(r.error.find("committed"), std::string::npos) << r.error;
  // A later window whose files were never started.
  r = qelaxRunInChild([&] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    QELAXObjPtr<QELAXCGAData> d = analysed(ivDir + "/late", ivEnv);
    // Window 2 expects the files begun by window 1. This object has not written a first window, so
    // there is nothing to add to.
    d->setIterationCounterCollectingEdges(2);
    d->printAnalysisResults(ivEnv);
  });
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_NE(r.error.find("Error;|2302;|" + ivDir + "/late_1.clusters.csv" + message),
            std::string::npos)
      << r.error;
  // An object released before the run completes leaves no file behind.
  {
    // The block releases the object after printing and before commitResultFiles, as when a run is
    // given up. The files it had begun must go with it.
    QELAXObjPtr<QELAXCGAData> d = analysed(ivDir + "/gone", ivEnv);
    testing::internal::CaptureStdout();
    d->printAnalysisResults(ivEnv);
    testing::internal::GetCapturedStdout();
  }
  EXPECT_FALSE(exists(ivDir + "/gone_1.clusters.csv"));
  EXPECT_FALSE(exists(ivDir + "/gone_1.nodes.csv"));
  // (The full device's run put neither file in place.)
  const std::string listing = qelaxSpawn("ls -A '" + ivDir + "'").output;
  // The one name left is the symbolic link made by the test itself. Neither a result nor a
  // temporary file of any of the runs above remains in the directory.
  EXPECT_EQ(listing, "full_1.nodes.csv\n") << listing;
  // Outside CCAnalysis nothing is written.
  QELAXObjPtr<QELAXCGAData> d = analysed(ivDir + "/state", ivEnv);
  d->setState(QELAXCGAData::CollectingClusterEdges);
  EXPECT_NE(qelaxExpectFatal([&] { d->printAnalysisResults(ivEnv); }).find(kNeverReached),
            std::string::npos);
}

TEST_F(QELAXCGAPassesTest, ResultFilesAreDeclaredAsOutputsWithTheKernelFileOfEveryProcess) {
  QELAXObjPtr<QELAXCGAData> d = opened("");
  d->setOutputFileName(QELAXSymbol("dir/res"));
  d->getKernel()->setOutputFileName(QELAXSymbol("k.csv"));
  for (int processes : {1, 3}) {
    SCOPED_TRACE(processes);
    RankScope rank(0, processes);
    QELAXRunFiles files;
    d->declareRunFiles(files);
    // The kernel values file (none given: ignored), two result files and
    // one kernel file per process.
    EXPECT_EQ(files.getNumFiles(), 2 + processes);
  }
  // A run from a kernel values file builds no kernel and writes no kernel
  // file.
  d->setState(QELAXCGAData::StartFromKernel);
  d->setKernelFileName(QELAXSymbol("kernel.txt"));
  QELAXRunFiles files;
  d->declareRunFiles(files);
  // The kernel values file now counts as an input beside the two result files. The kernel's own
  // output name is still set, but no file is declared for it in this state.
  EXPECT_EQ(files.getNumFiles(), 3);
}

TEST_F(QELAXCGAPassesTest, WholeRunsWriteTheModelsFilesWhateverTheProcessCountAndWindows) {
  QELAXNetworkOptions options;
  options.rows = 500;
  options.nodes = 150;
  options.seed = 3;
  QELAXCGAModel::Rows modelRows;
  QELAXCGAModel::Pairs kernelEdges;
  // Makes the node rows and the kernel edges from one generated network. The model and the object
  // get the same two inputs, so a difference in the files comes from the computation.
  QELAXCGAModel::fixture(qelaxNetworkFriends(options), modelRows, kernelEdges);
  std::map<uint64_t, std::vector<double>> lists;
  for (const auto& row : modelRows) {
    lists[row.first] = std::vector<double>(row.second.begin(), row.second.end());
  }
  std::string kernelText;
  for (const auto& e : kernelEdges) {
    // The third column is the same for all edges, so the clusters can depend on the links alone.
    kernelText += std::to_string(e.first) + "," + std::to_string(e.second) + ",0.5\n";
  }
  const std::string kernel = kernelFile(kernelText);
  const std::vector<Row> rows = nodeRows(lists);
  const struct {
    const char* name;
    std::string keys;
    // In the order of the model's parameters: smallest size 3, largest 8, 2 connecting passes,
    // number of windows, node limit for a window. The first three must match the keys written for
    // each run below, and the last two those in the case's own keys.
    QELAXCGAModelParams params;
  } cases[] = {
      {"one window", "", {3, 8, 2, 1, 0}},
      {"three windows", "<NumIterationsCollectingEdges>3</NumIterationsCollectingEdges>\n",
       {3, 8, 2, 3, 0}},
      {"windows of 20 nodes", "<MaxNodesCollectingEdges>20</MaxNodesCollectingEdges>\n",
       {3, 8, 2, 1, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QELAXCGAModel model(modelRows, kernelEdges, c.params);
    // The model has to give enough clusters for the windows to cut the list in several places.
    // With few or none the three cases would not differ, and equal files would prove little.
    ASSERT_GT(model.numClusters(), 5);
    EXPECT_GT(qelaxCountOccurrences(model.clustersFile(), "\n"), 5);
    for (int processes : {1, 2, 3}) {
      SCOPED_TRACE(processes);
      QELAXObjPtr<QELAXCGAData> master =
          opened("<KernelValuesFileName>" + kernel + "</KernelValuesFileName>\n"
                 "<MinClusterSize>3</MinClusterSize>\n<MaxClusterSize>8</MaxClusterSize>\n"
                 "<NumIterationsConnectingNodes>2</NumIterationsConnectingNodes>\n" +
                 c.keys);
      const std::string out = ivDir + "/out" + std::to_string(processes);
      master->setOutputFileName(QELAXSymbol(out.c_str()));
      // With CCAnalysis as the last state the loop goes on through the windows, each collected and
      // then analysed, until endDataScan returns true at the end of the run.
      const std::string log = run(*master, rows, processes, kNaN, QELAXCGAData::CCAnalysis);
      EXPECT_EQ(master->getState(), QELAXCGAData::AnalysisDone);
      // The number of windows is checked on its own, because equal files alone would not show that
      // the list of clusters was cut as asked.
      EXPECT_EQ(master->getIterationCounterCollectingEdges(), model.numWindows());
      // Once in the output of all the processes together, so the master alone reports the end of
      // the run.
      EXPECT_EQ(qelaxCountOccurrences(log, "Log;|0;|CGA Terminated Successfully;|LogEnd\n"), 1);
      EXPECT_EQ(qelaxReadTextFile(out + "_1.clusters.csv"), model.clustersFile());
      EXPECT_EQ(qelaxReadTextFile(out + "_1.nodes.csv"), model.nodesFile());
      EXPECT_EQ(text(master->getNumEdgesInGraph()), std::to_string(model.edgesInGraph()) + " ");
      EXPECT_EQ(text(master->getNodesInRelevantClusters()),
                std::to_string(model.nodesInRelevantClusters()) + " ");
    }
  }
}

}  // namespace
