// The group analysis as whole programs: nuvexec under mpiexec with
// parameter files naming "CGA", each illegal value ending the run with its
// report line and exit status 1 (the whole job with two processes), the
// legal ones reaching the end of open with their log lines, the kernel
// values file checked as an input of the run, an input of another column
// layout refused before the first pass, the initial clusters and the
// connecting passes alike on 1, 2 and 3 processes, and complete runs: from
// a kernel values file the result files are those of the reference model
// (qelax_cga_model.h) and, like the run summary, the same byte for byte on
// 1, 2 and 3 processes, with one window and with three; the kernel route
// completes with well-formed files and a kernel file per process; result
// and kernel files that would replace an input, or cannot be written (a
// named pipe among them), end the run before its first pass.
//
// Run safety of the files, under -n 1 and -n 3 with every input checked
// byte for byte: names with colons are the files they name (MPI-IO would
// read "ufs:" or "run:" as a file-system prefix), names of 255 bytes are
// written; a process killed while it writes its kernel file, or the master
// while it writes the result files, leaves the older complete files; the
// master's kernel file is closed with the run's record, whose new empty
// files it looks at again; a full disk leaves both older result files (or
// the older kernel file) and the error names its reason; so does a write
// over the file-size limit ("File too large"); a job at work on the same
// result pair, report or kernel file refuses another before it writes or
// removes anything; a stop to one worker leaves no claim of the master,
// nor any of its files put in place.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_cga_model.h"
#include "qelax_hiddenfiletest.h"
#include "qelax_netgen.h"
#include "qelax_runcases.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"

namespace {

const char kOpenStarts[] = "Log;|0;|Starting reading parameter file.;|LogEnd\n";
const char kOpenDone[] = "Log;|0;|Reading parameter file is done.;|LogEnd\n";

class QELAXCGARunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_cga_run_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("rm -rf '" + ivDir + "' && mkdir -p '" + ivDir + "'").c_str()), 0);
    writeNetwork();
  }
  // The fixture's network of 60 nodes as nodes.bin.
  void writeNetwork() {
    QELAXNetworkOptions options;
    options.rows = 300;
    options.nodes = 60;
    options.seed = 5;
    std::string error;
    ASSERT_TRUE(qelaxWriteNodeRowNetwork(ivDir + "/nodes.bin", options, error)) << error;
  }
  void TearDown() override {
    qelaxClearFileFlags(ivDir);
    std::system(("rm -rf '" + ivDir + "'").c_str());
  }

  // A parameter file with valid kernel parameters and the given lines.
  void writeParams(const std::string& body) {
    qelaxWriteRunTestParams(ivDir + "/params.xml", "CGA",
                            "<KernelParams>\n<KernelType>Friends</KernelType>\n"
                            "<FilterSimilarities>1</FilterSimilarities>\n"
                            "<isSparseData>1</isSparseData>\n"
                            "<IsSparseKernel>1</IsSparseKernel>\n"
                            "<SparsityLevel>0.5</SparsityLevel>\n"
                            "</KernelParams>\n" +
                                body);
  }
  // nuvexec under mpiexec on files of the test's folder.
  QELAXSpawnResult run(int processes, const std::string& data = "nodes.bin",
                       const std::string& report = "report.xml",
                       const std::string& params = "params.xml") {
    return qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                          NUV_NUVEXEC + " '" + ivDir + "/" + params + "' '" + ivDir + "/" + data +
                          "' '" + ivDir + "/" + report + "'");
  }
  std::string output() const { return "<OutputFileName>" + ivDir + "/results</OutputFileName>\n"; }
  // Adds a line to the KernelParams element of params.xml.
  void addKernelParam(const std::string& line) {
    std::string params = qelaxReadTextFile(ivDir + "/params.xml");
    params.insert(params.find("</KernelParams>"), line);
    std::ofstream(ivDir + "/params.xml") << params;
  }
  // A generated network from a kernel values file, one window or three:
  // the model's files on every process count. anyOrder: each node's
  // friends in another order of value (reversed or rotated).
  void runGeneratedNetwork(int windows, bool anyOrder = false);
  // The generated network of that run (1500 links between 400 nodes) as
  // node rows in net.bin, its kernel edges in kernel.txt.
  void writeGeneratedNetwork(QELAXCGAModel::Rows& rows, QELAXCGAModel::Pairs& kernelEdges);

  std::string ivDir;
};

TEST_F(QELAXCGARunTest, IllegalParametersEndTheRunWithTheirLineAndStatusOne) {
  const std::string csv = "<OutputFormat>CSV</OutputFormat>\n";
  const struct {
    std::string body;
    std::string lines;
  } cases[] = {
      {output(),
       "Error;|2204;|QELAXCGAData::open, only CSV format is supported in this version;|ErrorEnd\n"},
      {output() + "<OutputFormat>Normal</OutputFormat>\n",
       "Error;|2204;|QELAXCGAData::open, only CSV format is supported in this version;|ErrorEnd\n"},
      {output() + "<OutputFormat>Compact</OutputFormat>\n",
       "Error;|2204;|QELAXCGAData::open, only CSV format is supported in this version;|ErrorEnd\n"},
      {output() + "<OutputFormat>csv</OutputFormat>\n",
       "Error;|2202;|QELAXCGAData::open, unknown format;|ErrorEnd\n"},
      {output() + csv + "<NumIterations>2</NumIterations>\n",
       "Error;|2204;|QELAXCGAData::open, number of iterations must be 1;|ErrorEnd\n"},
      {output() + csv + "<MinClusterSize>5</MinClusterSize>\n<MaxClusterSize>4</MaxClusterSize>\n",
       "Error;|2202;|QELAXCGAData::open: Min cluster size is larger than max cluster "
       "size;|ErrorEnd\n"},
      {output() + csv + "<VerbosityLevel>101</VerbosityLevel>\n",
       "Error;|2202;|QELAXCGAData::open, illegal verbosity level;|ErrorEnd\n"},
      {output() + csv + "<VerbosityLevel>-1</VerbosityLevel>\n",
       "Error;|2202;|QELAXCGAData::open, illegal verbosity level;|ErrorEnd\n"},
      {output() + csv + "<MinClusterSize>3a</MinClusterSize>\n",
       "TestInputStringType, illegal int value found: 3a\n"
       "Error;|2202;|QELAXCGAData::open, illegal min cluster size;|ErrorEnd\n"},
      {csv, "Error;|2202;|QELAXCGAData::open, output file is illegal or not provided;|ErrorEnd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    writeParams(c.body);
    const QELAXSpawnResult r = run(1);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Log;|0;|Reading kernel params is done.;|LogEnd\n" + c.lines),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(kOpenStarts), std::string::npos);
    EXPECT_EQ(qelaxCountOccurrences(r.output, "Error;|"), 1) << r.output;
    EXPECT_EQ(r.output.find(kOpenDone), std::string::npos);
    EXPECT_NE(access((ivDir + "/report.xml").c_str(), F_OK), 0);
  }
  // With two processes the whole job ends with the master's status.
  writeParams(output() + "<OutputFormat>csv</OutputFormat>\n");
  const QELAXSpawnResult r = run(2);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Error;|2202;|QELAXCGAData::open, unknown format;|ErrorEnd\n"),
            std::string::npos)
      << r.output;
}

TEST_F(QELAXCGARunTest, LegalParametersPassOpenWithTheirLogLines) {
  const std::string csv = "<OutputFormat>CSV</OutputFormat>\n";
  // The defaults.
  writeParams(output() + csv);
  QELAXSpawnResult r = run(1);
  EXPECT_NE(r.output.find("Log;|1;|Defaulting min cluster size to: 1\n"
                          "Defaulting max cluster size to: 100\n"
                          "Defaulting number iterations to: 1\n"
                          "Defaulting number iterations for collecting edges: 1\n"
                          "Defaulting number iterations for connecting nodes to: 1\n"
                          "Defaulting verbosity level to 1;|LogEnd\n" +
                          std::string(kOpenDone)),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Error;|22"), std::string::npos) << r.output;
  // The verbosity's bounds, and a large cluster size that only warns.
  for (const char* level : {"0", "100"}) {
    SCOPED_TRACE(level);
    writeParams(output() + csv + "<VerbosityLevel>" + level + "</VerbosityLevel>\n");
    r = run(1);
    EXPECT_NE(r.output.find(std::string("Verbosity level ") + level + ";|LogEnd\n" + kOpenDone),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Error;|22"), std::string::npos) << r.output;
  }
  writeParams(output() + csv + "<MaxClusterSize>801</MaxClusterSize>\n");
  r = run(1);
  EXPECT_NE(r.output.find("Log;|0;|Reading kernel params is done.;|LogEnd\n"
                          "Warning;|5002;|801;|Warning: Cluster size maybe too high. 801. This "
                          "might reflect on the performance of the algorithm;|WarningEnd\n"
                          "Log;|1;|Defaulting min cluster size to: 1\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(kOpenDone), std::string::npos) << r.output;
}

// Jobs of four processes on one host end, also four side by side, and
// where the system refuses cross-memory attach, as a default container does
// (a CTest entry runs this test confined so): there MPI over TCP between
// the local processes could leave a process spinning in MPI's end.
TEST_F(QELAXCGARunTest, JobsOfFourProcessesSideBySideEnd) {
  const int kJobs = 4;
  for (int k = 0; k < kJobs; ++k) {
    writeParams("<OutputFileName>" + ivDir + "/results" + std::to_string(k) +
                "</OutputFileName>\n<OutputFormat>CSV</OutputFormat>\n");
    std::filesystem::rename(ivDir + "/params.xml", ivDir + "/params" + std::to_string(k) + ".xml");
  }
  for (int round = 0; round < 6; ++round) {
    pid_t jobs[kJobs];
    for (int k = 0; k < kJobs; ++k) {
      const std::string job = ivDir + "/" + std::to_string(k);
      jobs[k] = qelaxStartCommand("exec " + std::string(NUV_MPIEXEC) + " -n 4 " + NUV_NUVEXEC +
                                  " " + ivDir + "/params" + std::to_string(k) + ".xml " + ivDir +
                                  "/nodes.bin " + job + "_report.xml > " + job + ".log 2>&1");
      EXPECT_GT(jobs[k], 0);
    }
    // Every job is waited for (a hung one ended at the bound), whatever another did.
    for (int k = 0; k < kJobs; ++k) {
      SCOPED_TRACE("round " + std::to_string(round) + ", job " + std::to_string(k));
      if (jobs[k] <= 0) continue;
      const int status = qelaxWaitCommand(jobs[k], kQELAXWaitLimitSeconds);
      const std::string log = qelaxReadTextFile(ivDir + "/" + std::to_string(k) + ".log");
      EXPECT_NE(status, kQELAXTimedOutStatus) << "the job hung\n" << log;
      EXPECT_EQ(status, 0) << log;
      EXPECT_EQ(qelaxCountOccurrences(log, "nuvexec Terminated Successfully"), 4) << log;
    }
    if (HasFailure()) return;
  }
}

TEST_F(QELAXCGARunTest, KernelValuesFileIsAnInputThatNoOutputMayReplace) {
  const std::string kernel = ivDir + "/kernel.txt";
  std::ofstream(kernel) << "1,2,0.5\n2,3,0.5\n";
  writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n<KernelValuesFileName>" + kernel +
              "</KernelValuesFileName>\n");
  QELAXSpawnResult r = run(1);
  EXPECT_NE(r.output.find("Log;|1;|Starting from kernel values file\n"
                          "Defaulting min cluster size to: 1\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(kOpenDone), std::string::npos);
  // The report named like the kernel values file: refused before the first
  // pass, the file left as it was.
  r = run(1, "nodes.bin", "kernel.txt");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Error;|2302;|" + kernel + ";|QELAXControl::execute: "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("kernel values file"), std::string::npos) << r.output;
  EXPECT_EQ(qelaxReadTextFile(kernel), "1,2,0.5\n2,3,0.5\n");
}

// The node rows of a small network as a data set "<dir>/<name>" written by
// the test-data writer: columns node (LineNumber), index and value.
void writeNodeRows(const std::string& path, const std::map<int, std::vector<int>>& neighbours,
                   const std::string& extraColumn = "") {
  std::ostringstream text;
  text << "column node Numeric LineNumber\ncolumn index Numeric Explanatory\n"
       << "column value Numeric Explanatory\n";
  if (!extraColumn.empty()) text << "column " << extraColumn << " Numeric Explanatory\n";
  const char* extra = extraColumn.empty() ? "" : " 0";
  for (const auto& node : neighbours) {
    const size_t n = node.second.size();
    text << "row " << node.first << " 0 " << n << extra << "\n";
    for (size_t j = 0; j < n; ++j) {
      text << "row " << node.first << " " << j + 1 << " " << node.second[j] << extra << "\n";
    }
    text << "row " << node.first << " " << n + 1 << " 0" << extra << "\n";
  }
  QELAXNetSpec spec;
  std::string error;
  ASSERT_TRUE(qelaxParseNetText(text.str(), spec, error)) << error;
  ASSERT_TRUE(qelaxWriteNetSpec(path, spec, error)) << error;
}

// The lines of the master's state dumps at the end of every pass that show
// the groups, and the initial clusters' lines. The sampled proposals and
// cluster edges are left out: the dump shows them as merged, in the order
// of the tree.
std::string groupLines(const std::string& output) {
  std::istringstream in(output);
  std::string line, lines;
  bool clusterSizes = false;
  while (std::getline(in, line)) {
    if (line.find("--> connect to cluster") != std::string::npos) continue;
    const bool cell = line.compare(0, 9, "  <- Elm ") == 0;
    if (!cell) clusterSizes = line.compare(0, 28, " <- ivClusterSizes contains ") == 0;
    if (cell && !clusterSizes) continue;
    for (const char* start : {"buildInitialClusters:", " <- ivNodeToCCMap contains ",
                              "  <- Node ", " <- ivClusterSizes contains ", "  <- Elm ",
                              " <- ivConnectingNodesIterationCounter = ", " <- ivState = "}) {
      if (line.compare(0, std::strlen(start), start) == 0) {
        lines += line + "\n";
        break;
      }
    }
  }
  return lines;
}

TEST_F(QELAXCGARunTest, AnInputOfAnotherColumnLayoutIsRefusedBeforeThePasses) {
  writeNodeRows(ivDir + "/wide.bin", {{1, {2}}, {2, {1}}}, "extra");
  const std::string kernel = ivDir + "/kernel.txt";
  std::ofstream(kernel) << "1,2\n";
  for (const bool fromKernel : {false, true}) {
    for (int processes : {1, 2}) {
      SCOPED_TRACE(std::to_string(fromKernel) + " " + std::to_string(processes));
      writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n" +
                  (fromKernel ? "<KernelValuesFileName>" + kernel + "</KernelValuesFileName>\n"
                              : ""));
      const QELAXSpawnResult r = run(processes, "wide.bin");
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("Error;|2306;|" + ivDir +
                              "/wide.bin.info;|QELAXCGAData: the input needs exactly two "
                              "explanatory columns (index, value) besides the line-number "
                              "column; found 3;|ErrorEnd\n"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(r.output.find("Read 1 kernel values"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("Method name:"), std::string::npos) << r.output;
    }
  }
}

TEST_F(QELAXCGARunTest, InitialClustersAndConnectionsAreAlikeOnOneTwoAndThreeProcesses) {
  // Clusters {1, 2, 3} and {4, 5}; 6 joins the first in pass 1, 7 through
  // 6 in pass 2; 8 proposes the first cluster in pass 2 too, which is full
  // by then with MaxClusterSize 5.
  writeNodeRows(ivDir + "/net.bin", {{1, {2, 3, 6}},
                                     {2, {1, 3}},
                                     {3, {1}},
                                     {4, {5}},
                                     {5, {4}},
                                     {6, {1, 2, 7}},
                                     {7, {6}},
                                     {8, {6, 7}}});
  const std::string kernel = ivDir + "/kernel.txt";
  std::ofstream(kernel) << "1,2,0.5\n2,3,0.5\n1,3,0.5\n4,5,0.5\n";
  writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n<KernelValuesFileName>" + kernel +
              "</KernelValuesFileName>\n<MaxClusterSize>5</MaxClusterSize>\n"
              "<NumIterationsConnectingNodes>4</NumIterationsConnectingNodes>\n"
              "<VerbosityLevel>2</VerbosityLevel>\n");
  std::string first;
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    const QELAXSpawnResult r = run(processes, "net.bin");
    const std::string lines = groupLines(r.output);
    EXPECT_NE(lines.find("buildInitialClusters: Found 2 initial clusters\n"
                         "buildInitialClusters: Found 5 kernel nodes\n"
                         "buildInitialClusters: avg core cluster size = 2.5, avg kernel "
                         "density = 1\n"),
              std::string::npos)
        << r.output;
    // After the third pass, which connects nothing, the phase is over.
    EXPECT_NE(lines.find(" <- ivNodeToCCMap contains 7 elements\n"
                         "  <- Node 7 --> cluster: 1\n"
                         "  <- Node 6 --> cluster: 1\n"
                         "  <- Node 5 --> cluster: 2\n"),
              std::string::npos)
        << r.output;
    // Each pass's dump is taken before the pass is counted.
    EXPECT_NE(lines.find(" <- ivConnectingNodesIterationCounter = 2\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(qelaxCountOccurrences(r.output, "Method name:endDataScan: Finished connecting "
                                              "isolated nodes\n"),
              3)
        << r.output;
    EXPECT_EQ(qelaxCountOccurrences(r.output, "Method name:finishIteration: Finished an iteration "
                                              "of issolated nodes connection\n"),
              3 * processes)
        << r.output;
    EXPECT_EQ(r.output.find("Error;|"), std::string::npos) << r.output;
    if (processes == 1) {
      first = lines;
    } else {
      EXPECT_EQ(lines, first);
    }
  }
}

// The report without its date line.
std::string undated(const std::string& report) {
  std::istringstream in(report);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (line.find("<Date>") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// The node rows of the model's rows (every neighbour list as it is).
void writeModelRows(const std::string& path, const QELAXCGAModel::Rows& rows) {
  std::map<int, std::vector<int>> lists;
  for (const auto& row : rows) lists[int(row.first)] = std::vector<int>(row.second.begin(), row.second.end());
  writeNodeRows(path, lists);
}

// The comma-separated cells of each line of a text.
std::vector<std::vector<std::string>> csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Checks the shape of a pair of result files: the headers; clusters in
// ascending number with 11 cells; each cluster's nodes right after the
// previous cluster's, as many as its size, in ascending node number, with
// both rank orders running through 1 .. size and one leader of each type.
// Returns the number of clusters.
int checkWellFormed(const std::string& clusters, const std::string& nodes) {
  const auto c = csv(clusters);
  const auto n = csv(nodes);
  EXPECT_EQ(clusters.compare(0, sizeof(kQELAXCGAClustersHeader) - 1, kQELAXCGAClustersHeader), 0);
  EXPECT_EQ(nodes.compare(0, sizeof(kQELAXCGANodesHeader) - 1, kQELAXCGANodesHeader), 0);
  if (c.empty() || n.empty()) return 0;
  size_t next = 1;
  long previous = 0;
  for (size_t i = 1; i < c.size(); ++i) {
    SCOPED_TRACE("cluster row " + std::to_string(i));
    if (c[i].size() != 11u) {
      ADD_FAILURE() << c[i].size() << " cells";
      return 0;
    }
    const long group = std::stol(c[i][0]);
    const size_t size = std::stoul(c[i][1]);
    EXPECT_GT(group, previous);
    previous = group;
    EXPECT_GE(size, 2u);
    if (next + size > n.size()) {
      ADD_FAILURE() << "the nodes file ends early";
      return 0;
    }
    std::set<std::string> orders1, orders2;
    int leaders1 = 0, leaders2 = 0;
    unsigned long long last = 0;
    for (size_t k = next; k < next + size; ++k) {
      if (n[k].size() != 15u) {
        ADD_FAILURE() << n[k].size() << " cells in node row " << k;
        return 0;
      }
      EXPECT_EQ(n[k][1], c[i][0]);
      const unsigned long long node = std::stoull(n[k][0]);
      EXPECT_TRUE(k == next || node > last) << node;
      last = node;
      orders1.insert(n[k][4]);
      orders2.insert(n[k][6]);
      leaders1 += n[k][11] == "1" ? 1 : 0;
      leaders2 += n[k][13] == "1" ? 1 : 0;
      EXPECT_EQ(n[k][11] == "1", n[k][4] == "1");
      EXPECT_EQ(n[k][13] == "1", n[k][6] == "1");
    }
    EXPECT_EQ(orders1.size(), size);
    EXPECT_EQ(orders2.size(), size);
    EXPECT_EQ(*orders1.begin(), "1");
    EXPECT_EQ(leaders1, 1);
    EXPECT_EQ(leaders2, 1);
    next += size;
  }
  EXPECT_EQ(next, n.size());
  return int(c.size()) - 1;
}

TEST_F(QELAXCGARunTest, TheFixtureOfTheConnectingPassesEndsWithTheModelsFiles) {
  const QELAXCGAModel::Rows rows = {{1, {2, 3, 6}}, {2, {1, 3}}, {3, {1}}, {4, {5}},
                                    {5, {4}},       {6, {1, 2, 7}}, {7, {6}}, {8, {6, 7}}};
  writeModelRows(ivDir + "/net.bin", rows);
  const std::string kernel = ivDir + "/kernel.txt";
  std::ofstream(kernel) << "1,2,0.5\n2,3,0.5\n1,3,0.5\n4,5,0.5\n";
  QELAXCGAModelParams params;
  params.maxClusterSize = 5;
  params.connectingPasses = 4;
  const QELAXCGAModel model(rows, {{1, 2}, {2, 3}, {1, 3}, {4, 5}}, params);
  writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n<KernelValuesFileName>" + kernel +
              "</KernelValuesFileName>\n<MaxClusterSize>5</MaxClusterSize>\n"
              "<NumIterationsConnectingNodes>4</NumIterationsConnectingNodes>\n");
  std::string firstReport;
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    const QELAXSpawnResult r = run(processes, "net.bin");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string clusters = qelaxReadTextFile(ivDir + "/results_1.clusters.csv");
    EXPECT_EQ(clusters, model.clustersFile());
    EXPECT_EQ(qelaxReadTextFile(ivDir + "/results_1.nodes.csv"), model.nodesFile());
    // Cluster 1 of 5 nodes with 10 links, cluster 2 of 2 with both links.
    EXPECT_EQ(clusters.compare(sizeof(kQELAXCGAClustersHeader) - 1, 10, "1,5,0.5,1,"), 0)
        << clusters;
    EXPECT_NE(clusters.find("\n2,2,1,1,1,"), std::string::npos) << clusters;
    EXPECT_NE(r.output.find("Log;|1;|printAnalysisResults: final network contains 7 nodes and 2 "
                            "clusters\n;|LogEnd\n"),
              std::string::npos)
        << r.output;
    // The success line follows the files.
    const size_t done = r.output.find("Log;|0;|CGA Terminated Successfully;|LogEnd\n");
    EXPECT_NE(done, std::string::npos) << r.output;
    EXPECT_LT(r.output.find("Method name:endDataScan: Analysis done"), done);
    const std::string report = undated(qelaxReadTextFile(ivDir + "/report.xml"));
    EXPECT_NE(report.find("<NumEdgesInGraph>12</NumEdgesInGraph>\n"), std::string::npos) << report;
    EXPECT_NE(report.find("<NumClustersInGraph>2</NumClustersInGraph>\n"), std::string::npos);
    EXPECT_NE(report.find("<NumNodesInRelevantClusters>7</NumNodesInRelevantClusters>\n"),
              std::string::npos);
    if (processes == 1) {
      firstReport = report;
    } else {
      EXPECT_EQ(report, firstReport);
    }
  }
}

void QELAXCGARunTest::writeGeneratedNetwork(QELAXCGAModel::Rows& rows,
                                            QELAXCGAModel::Pairs& kernelEdges) {
  QELAXNetworkOptions options;
  options.rows = 1500;
  options.nodes = 400;
  options.seed = 8;
  QELAXCGAModel::fixture(qelaxNetworkFriends(options), rows, kernelEdges);
  writeModelRows(ivDir + "/net.bin", rows);
  std::ofstream kernel(ivDir + "/kernel.txt");
  for (const auto& e : kernelEdges) kernel << e.first << "," << e.second << ",0.25\n";
}

void QELAXCGARunTest::runGeneratedNetwork(int windows, bool anyOrder) {
  QELAXCGAModel::Rows rows;
  QELAXCGAModel::Pairs kernelEdges;
  writeGeneratedNetwork(rows, kernelEdges);
  if (anyOrder) {
    for (auto& [node, list] : rows) {
      if (node % 2 == 0) {
        std::reverse(list.begin(), list.end());
      } else {
        std::rotate(list.begin(), list.begin() + std::ptrdiff_t(node % list.size()), list.end());
      }
    }
    writeModelRows(ivDir + "/net.bin", rows);
  }
  QELAXCGAModelParams params;
  params.minClusterSize = 3;
  params.maxClusterSize = 10;
  params.connectingPasses = 3;
  params.windows = windows;
  const QELAXCGAModel model(rows, kernelEdges, params);
  ASSERT_GT(model.numClusters(), 10);
  ASSERT_EQ(model.numWindows(), windows);
  writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n<KernelValuesFileName>" + ivDir +
              "/kernel.txt</KernelValuesFileName>\n<MinClusterSize>3</MinClusterSize>\n"
              "<MaxClusterSize>10</MaxClusterSize>\n"
              "<NumIterationsConnectingNodes>3</NumIterationsConnectingNodes>\n"
              "<NumIterationsCollectingEdges>" +
              std::to_string(windows) + "</NumIterationsCollectingEdges>\n");
  std::string firstReport;
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    const QELAXSpawnResult r = run(processes, "net.bin");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(qelaxCountOccurrences(r.output, "printAnalysisResults: final network contains "),
              windows);
    const std::string clusters = qelaxReadTextFile(ivDir + "/results_1.clusters.csv");
    const std::string nodes = qelaxReadTextFile(ivDir + "/results_1.nodes.csv");
    EXPECT_EQ(clusters, model.clustersFile());
    EXPECT_EQ(nodes, model.nodesFile());
    EXPECT_GT(checkWellFormed(clusters, nodes), 5);
    const std::string report = undated(qelaxReadTextFile(ivDir + "/report.xml"));
    EXPECT_NE(report.find("<NumEdgesInGraph>" + std::to_string(model.edgesInGraph()) +
                          "</NumEdgesInGraph>\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("<NumNodesInRelevantClusters>" +
                          std::to_string(model.nodesInRelevantClusters()) +
                          "</NumNodesInRelevantClusters>\n"),
              std::string::npos)
        << report;
    if (processes == 1) {
      firstReport = report;
    } else {
      EXPECT_EQ(report, firstReport);
    }
  }
}

TEST_F(QELAXCGARunTest, FromAKernelValuesFileEveryProcessCountWritesTheSameFilesInOneWindow) {
  runGeneratedNetwork(1);
}

TEST_F(QELAXCGARunTest, FromAKernelValuesFileEveryProcessCountWritesTheSameFilesInThreeWindows) {
  runGeneratedNetwork(3);
}

// Without a kernel pass nothing needs the friends ascending: in any order
// of value the run is the model's for the rows as they stand (the
// connecting passes and the links read them in the order of their
// indexes).
TEST_F(QELAXCGARunTest, FromAKernelValuesFileFriendsInAnyOrderGiveTheModelsFiles) {
  runGeneratedNetwork(3, true);
}

TEST_F(QELAXCGARunTest, TheKernelRouteCompletesWithAKernelFilePerProcess) {
  writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n<MinClusterSize>3</MinClusterSize>\n"
                         "<MaxClusterSize>12</MaxClusterSize>\n"
                         "<NumIterationsConnectingNodes>2</NumIterationsConnectingNodes>\n"
                         "<NumIterationsCollectingEdges>2</NumIterationsCollectingEdges>\n");
  // The kernel's own output file, in the KernelParams element.
  addKernelParam("<OutputFileName>" + ivDir + "/kernel.csv</OutputFileName>\n");
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    std::system(("rm -f '" + ivDir + "'/kernel_worker_*").c_str());
    const QELAXSpawnResult r = run(processes);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Log;|0;|CGA Terminated Successfully;|LogEnd\n"), std::string::npos)
        << r.output;
    EXPECT_GT(checkWellFormed(qelaxReadTextFile(ivDir + "/results_1.clusters.csv"),
                              qelaxReadTextFile(ivDir + "/results_1.nodes.csv")),
              0)
        << r.output;
    for (int rank = 0; rank < 4; ++rank) {
      const std::string name = ivDir + "/kernel_worker_" + std::to_string(rank) + ".csv";
      EXPECT_EQ(access(name.c_str(), F_OK) == 0, rank < processes) << name;
    }
  }
}

TEST_F(QELAXCGARunTest, OutputsThatWouldReplaceAnInputOrCannotBeWrittenEndTheRunBeforeItsPasses) {
  ASSERT_EQ(mkfifo((ivDir + "/pipe_worker_1.csv").c_str(), 0600), 0);
  const std::string kernel = ivDir + "/kernel.txt";
  std::ofstream(kernel) << "1,2,0.5\n";
  const std::string csv = "<OutputFormat>CSV</OutputFormat>\n";
  const struct {
    const char* name;
    std::string body;
    std::string kernelParam;
    std::string title;
    std::string role;
  } cases[] = {
      // A result file named like the kernel values file.
      {"result file", "<OutputFileName>" + ivDir + "/k</OutputFileName>\n" + csv +
                          "<KernelValuesFileName>" + ivDir +
                          "/k_1.nodes.csv</KernelValuesFileName>\n",
       "", ivDir + "/k_1.nodes.csv", "kernel values file"},
      // The kernel file of process 1 named like the parameter file.
      {"kernel file", output() + csv, "<OutputFileName>" + ivDir + "/p.xml</OutputFileName>\n",
       ivDir + "/p_worker_1.xml", "kernel file"},
      // A result file in a folder that does not exist.
      {"missing folder", "<OutputFileName>" + ivDir + "/none/r</OutputFileName>\n" + csv, "",
       ivDir + "/none/r_1.clusters.csv", "result file"},
      // The kernel file of process 1 is a named pipe: writing it would
      // wait for a reader.
      {"kernel file is a pipe", output() + csv,
       "<OutputFileName>" + ivDir + "/pipe.csv</OutputFileName>\n", ivDir + "/pipe_worker_1.csv",
       "it is a named pipe (FIFO): opening it for writing would wait until something reads it"},
  };
  std::ofstream(ivDir + "/k_1.nodes.csv") << "1,2\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeParams(c.body);
    std::string params = qelaxReadTextFile(ivDir + "/params.xml");
    if (!c.kernelParam.empty()) params.insert(params.find("</KernelParams>"), c.kernelParam);
    std::ofstream(ivDir + "/p_worker_1.xml") << params;
    const QELAXSpawnResult r = run(2, "nodes.bin", "report.xml", "p_worker_1.xml");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error;|2302;|" + c.title + ";|QELAXControl::execute: "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(c.role), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Method name:"), std::string::npos) << r.output;
    // The parameter file that the kernel file would have replaced is intact.
    EXPECT_EQ(qelaxReadTextFile(ivDir + "/p_worker_1.xml"), params);
  }
  EXPECT_EQ(qelaxReadTextFile(ivDir + "/k_1.nodes.csv"), "1,2\n");
}

// Outputs that can be written but not replaced: refused before the first
// pass, whichever process would write them, with nothing added to the
// folder (no hidden temporary file either); and a report that fails only
// when it is written leaves the older result pair.
TEST_F(QELAXCGARunTest, OutputsThatCannotBeReplacedEndTheRunBeforeItsPasses) {
  const std::string csv = "<OutputFormat>CSV</OutputFormat>\n";
  const std::string kernel = "<OutputFileName>" + ivDir + "/kernel.csv</OutputFileName>\n";
  const std::string clusters = ivDir + "/results_1.clusters.csv";
  const std::string nodes = ivDir + "/results_1.nodes.csv";
  const std::string worker1 = ivDir + "/kernel_worker_1.csv";
  std::ofstream(clusters) << "older clusters\n";
  std::ofstream(nodes) << "older nodes\n";
  writeParams(output() + csv);
  addKernelParam(kernel);
  for (int processes : {1, 2}) {
    SCOPED_TRACE("report on a full device, -n " + std::to_string(processes));
    const QELAXSpawnResult r =
        qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                       NUV_NUVEXEC + " '" + ivDir + "/params.xml' '" + ivDir +
                       "/nodes.bin' /dev/full");
    EXPECT_EQ(r.status, 99) << r.output;
    EXPECT_NE(r.output.find("Error;|2301;|/dev/full;|Could not write output file (No space left "
                            "on device);|ErrorEnd"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Terminated Successfully"), std::string::npos) << r.output;
    EXPECT_EQ(qelaxReadTextFile(clusters), "older clusters\n");
    EXPECT_EQ(qelaxReadTextFile(nodes), "older nodes\n");
  }
  std::ofstream(worker1) << "older kernel\n";
  const std::string fixed = ivDir + "/fixed_1.clusters.csv";
  std::ofstream(fixed) << "older clusters\n";
  // A folder that takes new files but lets none go: the kernel files,
  // new there, could be written but never renamed into place (process 0's
  // is checked first).
  std::filesystem::create_directory(ivDir + "/ao");
  const bool flagged = qelaxChangeFileFlags(worker1, FS_APPEND_FL, true) &&
                       qelaxChangeFileFlags(fixed, FS_IMMUTABLE_FL, true) &&
                       qelaxChangeFileFlags(ivDir + "/ao", FS_APPEND_FL, true);
  const bool devices =
      mknod((ivDir + "/disk_1.clusters.csv").c_str(), S_IFBLK | 0600, makedev(240, 0)) == 0;
  if (!flagged || !devices) {
    qelaxClearFileFlags(ivDir);
    GTEST_SKIP() << "needs device nodes and file flags";
  }
  const std::string aoKernel = ivDir + "/ao/kernel_worker_0.csv";
  const struct {
    const char* name;
    std::string body;
    std::string kernel;
    std::string title;
    std::string reason;
  } cases[] = {
      {"kernel file of process 1 append-only", output() + csv, kernel, worker1,
       "the kernel file " + worker1 +
           " cannot be written: it is append-only (chattr +a), so it cannot be replaced"},
      {"clusters file a block device", "<OutputFileName>" + ivDir + "/disk</OutputFileName>\n" + csv,
       kernel, ivDir + "/disk_1.clusters.csv",
       "the result file " + ivDir +
           "/disk_1.clusters.csv cannot be written: it is a block device, which would be "
           "written over from its start"},
      {"clusters file immutable", "<OutputFileName>" + ivDir + "/fixed</OutputFileName>\n" + csv,
       kernel, fixed,
       "the result file " + fixed + " cannot be written: it is immutable (chattr +i), so it "
       "cannot be replaced"},
      {"new kernel files in an append-only folder", output() + csv,
       "<OutputFileName>" + ivDir + "/ao/kernel.csv</OutputFileName>\n", aoKernel,
       "the kernel file " + aoKernel + " cannot be written: its directory " + ivDir +
           "/ao is append-only (chattr +a), so no new file can be put in place in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeParams(c.body);
    addKernelParam(c.kernel);
    const std::map<std::string, std::string> before = qelaxSnapshot(ivDir);
    const QELAXSpawnResult r = run(2);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error;|2302;|" + c.title + ";|QELAXControl::execute: " + c.reason +
                            "; nothing was written;|ErrorEnd"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Method name:"), std::string::npos) << r.output;
    qelaxExpectOnlyAdded(before, qelaxSnapshot(ivDir), {});
  }
  qelaxClearFileFlags(ivDir);
}

// ---------------------------------------------------------------------------
// Run safety of the inputs
// ---------------------------------------------------------------------------

const char kCGADone[] = "Log;|0;|CGA Terminated Successfully;|LogEnd\n";

// The node rows of two triangles, {1, 2, 3} and {4, 5, 6}: 24 rows.
const std::vector<double> kTriangles = {
    1, 0, 2, 1, 1, 2, 1, 2, 3, 1, 3, 0,  2, 0, 2, 2, 1, 1, 2, 2, 3, 2, 3, 0,
    3, 0, 2, 3, 1, 1, 3, 2, 2, 3, 3, 0,  4, 0, 2, 4, 1, 5, 4, 2, 6, 4, 3, 0,
    5, 0, 2, 5, 1, 4, 5, 2, 6, 5, 3, 0,  6, 0, 2, 6, 1, 4, 6, 2, 5, 6, 3, 0};

std::vector<double> triangles(const std::vector<double>& more) {
  std::vector<double> rows = kTriangles;
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

class QELAXCGAInputTest : public QELAXCGARunTest {
 protected:
  // One case: what it changes in the default run (the network nodes.bin of
  // the fixture, params.xml with valid kernel parameters, the kernel route,
  // results and report.xml in the folder), its exit status and its lines in
  // this order, on one and on three processes (lines3 when they differ).
  struct Case {
    std::string name;
    std::function<void()> prepare;
    int status;
    std::vector<std::string> lines;
    std::vector<std::string> lines3 = {};
  };

  // Rows of node, index and value, as nodes.bin.
  void writeRows(const std::vector<double>& values) {
    std::string error;
    ASSERT_TRUE(qelaxWriteRows(ivDir + "/nodes.bin", qelaxNodeRowColumns(), values, error))
        << error;
  }
  // The parameters of a run from a kernel values file holding `kernel`.
  void fromKernelFile(const std::string& kernel) {
    std::ofstream(ivDir + "/kernel.txt", std::ios::binary) << kernel;
    writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n<KernelValuesFileName>" + ivDir +
                "/kernel.txt</KernelValuesFileName>\n");
  }
  // The default parameters with one kernel key set to a value.
  void kernelKey(const std::string& key, const std::string& value) {
    writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n");
    std::string params = qelaxReadTextFile(ivDir + "/params.xml");
    const size_t at = params.find("<" + key + ">");
    if (at != std::string::npos) params.erase(at, params.find('\n', at) + 1 - at);
    std::ofstream(ivDir + "/params.xml") << params;
    addKernelParam("<" + key + ">" + value + "</" + key + ">\n");
  }

  // Every case on one and three processes in a fresh folder: the status,
  // the lines, the inputs byte for byte; a failed run writes nothing, a
  // successful one its two result files and the report.
  void runCases(const std::vector<Case>& cases) {
    qelaxForEachCaseRun(cases, ivDir, [&](const Case& c, int processes) {
      writeNetwork();
      writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n");
      c.prepare();
      const std::map<std::string, std::string> before = qelaxSnapshot(ivDir);
      const QELAXSpawnResult r = run(processes);
      EXPECT_EQ(r.status, c.status) << r.output;
      qelaxExpectLinesInOrder(r.output, processes == 3 && !c.lines3.empty() ? c.lines3 : c.lines);
      if (::testing::Test::HasFatalFailure()) return;
      std::set<std::string> added;
      if (c.status == 0) {
        EXPECT_EQ(qelaxCountOccurrences(r.output, kCGADone), 1) << r.output;
        added = {ivDir + "/results_1.clusters.csv", ivDir + "/results_1.nodes.csv",
                 ivDir + "/report.xml"};
      } else {
        EXPECT_EQ(r.output.find("Terminated Successfully"), std::string::npos) << r.output;
      }
      qelaxExpectOnlyAdded(before, qelaxSnapshot(ivDir), added);
    });
  }
};

TEST_F(QELAXCGAInputTest, NodeRowsThatBreakTheLayoutAreRefusedNamingRowAndNode) {
  const std::string d = ivDir;
  const std::string data = "Error;|2305;|" + d + "/nodes.bin;|QELAXCGAData: ";
  const std::string twoRuns = data + "Row 32 at byte offset 744 (node 7): the rows of node 7 come "
                                     "a second time; a node's rows must come once and together "
                                     "!!;|ErrorEnd";
  const std::string descending = data + "Row 27 at byte offset 624 (node 7): friend 2 of node 7 "
                                        "is 3, below friend 1 (5); friends come in ascending "
                                        "order !!;|ErrorEnd";
  const std::string twice = data + "Row 28 at byte offset 648 (node 7): index 2 of node 7 comes "
                                   "a second time (friend 6); each index from 1 to 2 names one "
                                   "friend, and a second would replace the first !!;|ErrorEnd";
  const std::string tooLong =
      data + "Row 25 at byte offset 576 (node 7): the header of node 7 announces 40000000 "
             "friends, more than a row can hold: at most 33554430 (a row takes 8 bytes a "
             "position, and its positions and one for the closing row stay within the memory "
             "limit of 268435455 bytes) !!;|ErrorEnd";
  const std::string gap = data + "Row 27 at byte offset 624 (node 7): index 2 of node 7 names no "
                                 "friend, but index 3 does (friend 2); the friends fill the "
                                 "indexes from 1 on without a gap (the group passes stop at the "
                                 "first index without a friend) !!;|ErrorEnd";
  const std::vector<Case> cases = {
      {"valid", [] {}, 0, {kCGADone}},
      {"friends descending", [&] { writeRows(triangles({7, 0, 2, 7, 1, 5, 7, 2, 3, 7, 3, 0})); },
       1, {descending}},
      // Without a kernel pass the friends' order is free.
      {"friends descending, from a kernel values file",
       [&] { writeRows(triangles({7, 0, 2, 7, 1, 5, 7, 2, 3, 7, 3, 0}));
             fromKernelFile("1,2\n4,5\n"); },
       0, {"Read 2 kernel values from file\n", kCGADone}},
      {"friends descending by index, arriving ascending",
       [&] { writeRows(triangles({7, 0, 2, 7, 2, 1, 7, 1, 5, 7, 3, 0})); },
       1, {data + "Row 26 at byte offset 600 (node 7): friend 2 of node 7 is 1, below friend 1 "
                  "(5); friends come in ascending order !!;|ErrorEnd"}},
      {"an index named twice",
       [&] { writeRows(triangles({7, 0, 2, 7, 2, 5, 7, 1, 3, 7, 2, 6, 7, 3, 0})); }, 1,
       {twice}},
      {"an index named twice, from a kernel values file",
       [&] { writeRows(triangles({7, 0, 2, 7, 2, 5, 7, 1, 3, 7, 2, 6, 7, 3, 0}));
             fromKernelFile("1,2\n4,5\n"); },
       1, {"Read 2 kernel values from file\n", twice}},
      {"an unnamed index before a named one",
       [&] { writeRows(triangles({7, 0, 3, 7, 1, 1, 7, 3, 2, 7, 4, 0})); }, 1, {gap}},
      {"an unnamed index before a named one, from a kernel values file",
       [&] { writeRows(triangles({7, 0, 3, 7, 1, 1, 7, 3, 2, 7, 4, 0}));
             fromKernelFile("1,2\n4,5\n"); },
       1, {"Read 2 kernel values from file\n", gap}},
      // The third row of index 3 has no position left: refused there, before
      // the rows end without a closing row.
      {"an index repeated past the positions the header leaves",
       [&] { writeRows(triangles({7, 0, 3, 7, 1, 1, 7, 3, 2, 7, 3, 2, 7, 3, 2})); }, 1, {gap}},
      {"a node's rows in two runs",
       [&] { writeRows(triangles({7, 0, 2, 7, 1, 1, 7, 2, 2, 7, 3, 0, 8, 0, 1, 8, 1, 1, 8, 2, 0,
                                  7, 0, 1, 7, 1, 3, 7, 2, 0})); },
       1, {twoRuns}},
      {"a node's rows in two runs, from a kernel values file",
       [&] { writeRows(triangles({7, 0, 2, 7, 1, 1, 7, 2, 2, 7, 3, 0, 8, 0, 1, 8, 1, 1, 8, 2, 0,
                                  7, 0, 1, 7, 1, 3, 7, 2, 0}));
             fromKernelFile("1,2\n4,5\n"); },
       1, {twoRuns}},
      // The process of node 7 sees its rows apart in the file; on one
      // process the rows of node 8 end node 7's first.
      {"another node's rows inside a node's",
       [&] { writeRows(triangles({7, 0, 2, 7, 1, 1, 8, 0, 1, 8, 1, 1, 8, 2, 0, 7, 2, 3, 7, 3, 0})); },
       1, {data + "Row 27 at byte offset 624 (node 8): node 7's rows end after 1 of the 2 "
                  "friends its header announces, without a closing row (an index above 2, such "
                  "as (7, 3, 0)) !!;|ErrorEnd"},
       {data + "Row 30 at byte offset 696 (node 7): the rows of node 7 are not together: rows of "
               "other nodes come between its row of index 1 and this one !!;|ErrorEnd"}},
      // The friend after the one announced closes the row; the old closing
      // row follows it.
      {"a header that announces too few friends",
       [&] { writeRows(triangles({7, 0, 1, 7, 1, 2, 7, 2, 3, 7, 3, 0})); }, 1,
       {data + "Row 28 at byte offset 648 (node 7): a row of index 3 after the closing row of "
               "node 7 (index 2); a node's rows end with its closing row: does its header (7, 0, "
               "1) announce fewer friends than follow? !!;|ErrorEnd"}},
      {"a header that announces too many friends",
       [&] { writeRows(triangles({7, 0, 3, 7, 1, 2, 7, 2, 3, 7, 3, 0})); }, 1,
       {data + "Row 28 at byte offset 648 (node 7): friend 3 of node 7 is 0; a friend is a whole "
               "number of at least 1; is it the closing row, after 2 of the 3 friends its header "
               "announces? (a closing row's index is above 3) !!;|ErrorEnd"}},
      {"a header that announces more friends than come, without a closing row",
       [&] { writeRows(triangles({7, 0, 3, 7, 2, 3, 7, 1, 2, 8, 0, 1, 8, 1, 7, 8, 2, 0})); }, 1,
       {data + "Row 28 at byte offset 648 (node 8): node 7's rows end after 2 of the 3 friends "
               "its header announces, without a closing row (an index above 3, such as (7, 4, "
               "0)) !!;|ErrorEnd"},
       {data + "Row 27 at byte offset 624 (node 7): node 7's rows end after 2 of the 3 friends "
               "its header announces, without a closing row (an index above 3, such as (7, 4, "
               "0)) !!;|ErrorEnd"}},
      // The input dataset refuses a value that is missing or not finite, in
      // any row (a missing value would reach the rows as 0).
      {"a missing friend", [&] { writeRows(triangles({7, 0, 1, 7, 1, -99999, 7, 2, 0})); }, 1,
       {"Error;|2305;|" + d + "/nodes.bin;|Row 26 at byte offset 600 (node 7): the value column "
        "value holds -99999 (the missing-value mark), but the column needs a finite number in "
        "every row !!;|ErrorEnd"}},
      {"a missing friend count", [&] { writeRows(triangles({7, 0, -99999, 7, 1, 0})); }, 1,
       {"Error;|2305;|" + d + "/nodes.bin;|Row 25 at byte offset 576 (node 7): the value column "
        "value holds -99999 (the missing-value mark), but the column needs a finite number in "
        "every row !!;|ErrorEnd"}},
      {"a friend that is not a number",
       [&] { writeRows(triangles({7, 0, 1, 7, 1, std::nan(""), 7, 2, 0})); }, 1,
       {"Error;|2305;|" + d + "/nodes.bin;|Row 26 at byte offset 600 (node 7): the value column "
        "value holds nan, but the column needs a finite number in every row !!;|ErrorEnd"}},
      {"a closing value that is not finite",
       [&] { writeRows(triangles({7, 0, 1, 7, 1, 1, 7, 2, HUGE_VAL})); }, 1,
       {"Error;|2305;|" + d + "/nodes.bin;|Row 27 at byte offset 624 (node 7): the value column "
        "value holds inf, but the column needs a finite number in every row !!;|ErrorEnd"}},
      // The layout check refuses a friend or friend count that is no whole
      // number (a closing row's target may be any finite number).
      {"a fractional friend", [&] { writeRows(triangles({7, 0, 1, 7, 1, 2.5, 7, 2, 0})); }, 1,
       {data + "Row 26 at byte offset 600 (node 7): friend 1 of node 7 is 2.5; a friend is a "
               "whole number of at least 1 !!;|ErrorEnd"}},
      {"a negative friend count", [&] { writeRows(triangles({7, 0, -1, 7, 1, 0})); }, 1,
       {data + "Row 25 at byte offset 576 (node 7): the header of node 7 announces -1 friends; a "
               "friend count is a whole number from 0 to 33554430 !!;|ErrorEnd"}},
      {"a fractional friend count, from a kernel values file",
       [&] { writeRows(triangles({7, 0, 1.5, 7, 1, 1, 7, 2, 0}));
             fromKernelFile("1,2\n4,5\n"); },
       1, {"Read 2 kernel values from file\n",
           data + "Row 25 at byte offset 576 (node 7): the header of node 7 announces 1.5 friends; "
                  "a friend count is a whole number from 0 to 33554430 !!;|ErrorEnd"}},
      // Only the closing row's index is cut to a whole number: 1.5 is 1.
      {"a fractional index", [&] { writeRows(triangles({7, 0, 1, 7, 1.5, 2, 7, 2, 0})); }, 1,
       {data + "Row 26 at byte offset 600 (node 7): a row of node 7 has index 1.5; an index is 0 "
               "for the header, a whole number from 1 to 1 for a friend, and from 2 to "
               "2147483647 for the closing row (with any fraction cut off) !!;|ErrorEnd"}},
      // More positions than the row assembler of the later passes can
      // allocate within the memory limit: refused in the first pass, at its
      // row, not by the kernel's second pass at its node.
      {"a header that announces more positions than a row holds",
       [&] { writeRows(triangles({7, 0, 40000000, 7, 1, 1, 7, 2, 2, 7, 3, 3, 7, 40000001, 0})); },
       1, {tooLong}},
      {"a header that announces more positions than a row holds, from a kernel values file",
       [&] { writeRows(triangles({7, 0, 40000000, 7, 1, 1, 7, 2, 2, 7, 3, 3, 7, 40000001, 0}));
             fromKernelFile("1,2\n4,5\n"); },
       1, {"Read 2 kernel values from file\n", tooLong}},
      {"a friend 0", [&] { writeRows(triangles({7, 0, 2, 7, 1, 3, 7, 2, 0, 7, 3, 0})); }, 1,
       {data + "Row 27 at byte offset 624 (node 7): friend 2 of node 7 is 0; a friend is a whole "
               "number of at least 1; is it the closing row, after 1 of the 2 friends its header "
               "announces? (a closing row's index is above 2) !!;|ErrorEnd"}},
      {"a node that is not a number",
       [&] { writeRows(triangles({std::nan(""), 0, 1, std::nan(""), 1, 2, std::nan(""), 2, 0})); },
       1, {"Error;|2305;|" + d + "/nodes.bin;|Row 25 at byte offset 576: the node column node "
           "holds nan, which is not a node number"}},
      {"the rows end inside a node", [&] { writeRows(triangles({7, 0, 2, 7, 1, 1})); }, 1,
       {data + "Row 26 at byte offset 600 (node 7): node 7's rows end after 1 of the 2 friends "
               "its header announces, without a closing row (an index above 2, such as (7, 3, "
               "0)) !!;|ErrorEnd"}},
      // Callers 1, 4 and 7 share a process at -n 3, so that one process
      // meets every fault and the first is the one named. Callee 4 is an
      // index above the header's 2: the closing row.
      {"a network in the diffusion's caller blocks",
       [&] { writeRows({1, 0, 2, 1, 4, 1.0, 1, 7, 1.0, 1, 0, 7788, 4, 0, 1, 4, 7, 1.0, 4, 0, 7788,
                        7, 0, 1, 7, 1, 1.0, 7, 0, 7788}); },
       1, {data + "Row 3 at byte offset 48 (node 1): a row of index 7 after the closing row of "
                  "node 1 (index 4); a node's rows end with its closing row: does its header (1, "
                  "0, 2) announce fewer friends than follow? !!;|ErrorEnd"}},
  };
  runCases(cases);
}

TEST_F(QELAXCGAInputTest, KernelParametersAreCheckedAgainstTheirLegalValues) {
  const std::string factor =
      "Error;|2204;|ELAXKernelDataParameters::readParameters: the normalizing factor must be a "
      "number above 0 and at most 9007199254740992 (about the number of nodes);|ErrorEnd";
  std::vector<Case> cases;
  for (const char* value : {"0", "nan", "inf", "1e308", "abc", "-50"}) {
    cases.push_back({std::string("NormalizingFactor ") + value,
                     [this, value] { kernelKey("NormalizingFactor", value); }, 99, {factor}});
  }
  // Factors so small that kernel values are not finite (1e-300 gave an
  // infinite threshold, the smallest double kept every friend pair), up to
  // the floor itself; the first double above the floor and a factor of
  // 1e-100 still run.
  for (const auto& [value, named] : std::vector<std::pair<std::string, std::string>>{
           {"1e-300", "1e-300"},
           {"4.9e-324", "5e-324"},
           {"1.6016664754006468e-145", "1.6016664754006468e-145"}}) {
    cases.push_back(
        {"NormalizingFactor " + value,
         [this, value = value] { kernelKey("NormalizingFactor", value); }, 99,
         {"Error;|2204;|ELAXKernelDataParameters::readParameters: the normalizing factor " +
          named +
          " is too small: with it two nodes that have a friend in common and enough friends get a "
          "kernel value that is not finite (their friend counts divided by the factor, multiplied "
          "together, pass the largest double); it must be above 1.6016664754006468e-145 and "
          "should be about the number of nodes;|ErrorEnd"}});
  }
  for (const char* value : {"1.601666475400647e-145", "1e-100"}) {
    cases.push_back({std::string("NormalizingFactor ") + value,
                     [this, value] { kernelKey("NormalizingFactor", value); }, 0, {kCGADone}});
  }
  cases.push_back({"IsSparseKernel 2", [this] { kernelKey("IsSparseKernel", "2"); }, 99,
                   {"Error;|2203;|QELAXCGAData::readKernelValuesFile: IsSparseKernel must be "
                    "1;|ErrorEnd"}});
  cases.push_back({"isSparseData 0", [this] { kernelKey("isSparseData", "0"); }, 99,
                   {"Error;|2204;|ELAXKernelDataParameters::readParameters: isSparseData must be "
                    "1 (the data must be sparse);|ErrorEnd"}});
  cases.push_back({"FilterSimilarities abc", [this] { kernelKey("FilterSimilarities", "abc"); }, 99,
                   {"Error;|2204;|ELAXKernelDataParameters::readParameters: filter similarities "
                    "must be 0 or 1;|ErrorEnd"}});
  cases.push_back({"EmptyMarker -1", [this] { kernelKey("EmptyMarker", "-1"); }, 99,
                   {"Error;|2204;|ELAXKernelDataParameters::readParameters: the empty marker must "
                    "be 0 (the value of a node's closing row);|ErrorEnd"}});
  cases.push_back({"NormalizingFactor 60", [this] { kernelKey("NormalizingFactor", "60"); }, 0,
                   {kCGADone}});
  runCases(cases);
}

TEST_F(QELAXCGAInputTest, AKernelValuesFileWithoutAnEdgeIsError2304) {
  const std::string d = ivDir;
  auto noEdge = [&](const std::string& file) {
    return "Error;|2304;|" + file + ";|QELAXCGAData::readKernelValuesFile: the kernel values file "
           "holds no kernel edge (a line with two different node numbers);|ErrorEnd";
  };
  std::string utf16;
  for (char c : std::string("1,2,0.5\n2,3,0.5\n")) utf16 += std::string(1, c) + '\0';
  std::string bytes;
  // No comma, so no line holds two fields.
  for (int i = 0; i < 4000; ++i) {
    const char c = char((i * 7919 + 13) % 251);
    bytes += c == ',' ? ';' : c;
  }
  std::string bad;
  for (int i = 0; i < 1000; ++i) bad += "1;2\n";
  const std::vector<Case> cases = {
      {"empty", [&] { fromKernelFile(""); }, 1, {noEdge(d + "/kernel.txt")}},
      {"self pairs only", [&] { fromKernelFile("1,1,0.5\n2,2\n"); }, 1,
       {noEdge(d + "/kernel.txt")}},
      {"random bytes", [&] { fromKernelFile(bytes); }, 1, {noEdge(d + "/kernel.txt")}},
      {"UTF-16", [&] { fromKernelFile(utf16); }, 1,
       {"Warning;|5001;|0;|", noEdge(d + "/kernel.txt")}},
      {"the binary data file",
       [&] { writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n<KernelValuesFileName>" +
                         d + "/nodes.bin</KernelValuesFileName>\n"); },
       1, {noEdge(d + "/nodes.bin")}},
      {"a thousand bad lines", [&] { fromKernelFile(bad + "1,2\n4,5\n"); }, 0,
       {"Warning;|5001;|99;|",
        "Warning;|5001;|" + d + "/kernel.txt;|Warning: Ignored 1000 lines in all that are empty "
        "or hold an invalid numeric value; the first 100 are listed above;|WarningEnd\n",
        "Read 2 kernel values from file\n", kCGADone}},
  };
  runCases(cases);
  // A hundred warnings, not a thousand.
  fromKernelFile(bad + "1,2\n");
  const QELAXSpawnResult r = run(1);
  EXPECT_EQ(qelaxCountOccurrences(r.output, "Warning;|5001;|"), 101) << r.output;
}

TEST_F(QELAXCGAInputTest, TwoTrianglesOnThreeProcessesSayWhatHappenedAndWhatToDo) {
  // On three processes no process holds two nodes that are friends.
  writeRows(kTriangles);
  writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n");
  addKernelParam("<OutputFileName>" + ivDir + "/kernel.csv</OutputFileName>\n");
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    const QELAXSpawnResult r = run(processes);
    if (processes < 3) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find(kCGADone), std::string::npos) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 99) << r.output;
    EXPECT_NE(r.output.find(
                  "Error;|3503;|buildSelfKernelValuesHistogram:Could not find any samples for "
                  "the histogram. With 3 processes each process pairs only its own nodes (the "
                  "node number modulo 3 is its rank), and no process holds a node together with "
                  "one of its friends, so no process found a kernel value to place the threshold "
                  "by. Fewer processes help only if some node of the input has a friend that "
                  "has node rows of its own: then a run with one process finds kernel values, "
                  "and its kernel file (KernelParams/OutputFileName), given as the kernel values "
                  "file (KernelValuesFileName), serves runs with any number of processes. If no "
                  "node has such a friend, no number of processes finds a kernel value.;|ErrorEnd"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("corrupt"), std::string::npos) << r.output;
  }
  // What the message advises: the kernel file of a run on one process
  // serves three.
  run(1);
  const std::string groups = qelaxReadTextFile(ivDir + "/results_1.clusters.csv");
  std::filesystem::rename(ivDir + "/kernel_worker_0.csv", ivDir + "/kernel.txt");
  writeParams(output() + "<OutputFormat>CSV</OutputFormat>\n<KernelValuesFileName>" + ivDir +
              "/kernel.txt</KernelValuesFileName>\n");
  const QELAXSpawnResult r = run(3);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(qelaxReadTextFile(ivDir + "/results_1.clusters.csv"), groups);
}

TEST_F(QELAXCGAInputTest, NoNodeWithAFriendOfItsOwnFailsOnOneProcessAndOnThree) {
  // Nodes 1 and 2 each have one friend (5 and 6) without node rows: no
  // process count finds a kernel value, and the advice of the message on
  // three processes does not promise that fewer would.
  const std::string why =
      "Error;|3503;|buildSelfKernelValuesHistogram:Could not find any samples for the histogram. ";
  const std::vector<Case> cases = {
      {"friends without rows",
       [&] { writeRows({1, 0, 1, 1, 1, 5, 1, 2, 0, 2, 0, 1, 2, 1, 6, 2, 2, 0}); },
       99,
       {why + "No node of the input has a friend that has node rows of its own, so the kernel "
              "has no value to place its threshold by.;|ErrorEnd"},
       {why + "With 3 processes each process pairs only its own nodes (the node number modulo 3 "
              "is its rank), and no process holds a node together with one of its friends, so "
              "no process found a kernel value to place the threshold by. Fewer processes help "
              "only if some node of the input has a friend that has node rows of its own: then a "
              "run with one process finds kernel values, and its kernel file "
              "(KernelParams/OutputFileName), given as the kernel values file "
              "(KernelValuesFileName), serves runs with any number of processes. If no node has "
              "such a friend, no number of processes finds a kernel value.;|ErrorEnd"}},
  };
  runCases(cases);
}

// ---------------------------------------------------------------------------
// Node rows in every form the row assembler takes
// ---------------------------------------------------------------------------

// How a form writes a node's rows where the plain form (header (0, n),
// friends 1 .. n in order, closing row (n + 1, 0)) has one way.
struct NodeRowForm {
  const char* name;
  bool permuted;    // the friend rows in another order of their indexes
  bool unnamed;     // the header announces indexes that no row names
  bool anyClosing;  // the closing row's index above n + 1, its value a node
  bool targets;     // the closing row's index with a fraction (cut off by
                    // the assembler), its value a target that is no node
};

// The node rows of `rows` (nodes ascending) in a form, as cells of rows.
std::vector<double> nodeRowsInForm(const QELAXCGAModel::Rows& rows, const NodeRowForm& form) {
  std::vector<double> cells;
  for (const auto& [node, list] : rows) {
    const size_t m = list.size();
    const double id = double(node);
    const double n = double(m) + (form.unnamed ? double(1 + node % 4) : 0.0);
    cells.insert(cells.end(), {id, 0.0, n});
    std::vector<size_t> order(m);
    std::iota(order.begin(), order.end(), size_t(0));
    if (form.permuted && m > 1) {
      if (node % 3 == 0) {
        std::reverse(order.begin(), order.end());
      } else if (node % 3 == 1) {
        std::rotate(order.begin(), order.begin() + std::ptrdiff_t(1 + node % (m - 1)), order.end());
      } else {
        std::stable_partition(order.begin(), order.end(), [](size_t j) { return j % 2 == 1; });
      }
    }
    for (size_t j : order) cells.insert(cells.end(), {id, double(j + 1), double(list[j])});
    double closingIndex = n + 1.0;
    double closingValue = 0.0;
    if (form.anyClosing) {
      closingIndex = node % 5 == 0 ? 2147483647.0 : n + 1.0 + double(node % 7) * 1000.0;
      // Mostly a node of the network, often one of the node's friends.
      closingValue = node % 2 == 0 ? double(list[0]) : double((node * 37) % 401);
    }
    if (form.targets) {
      const double fractions[] = {0.5, 0.25, 0.999, 0.001};
      const double values[] = {2.5, -1.0, 0.5, -1e300, 1e300, -0.0};
      closingIndex = node % 7 == 0 ? 2147483647.5 : closingIndex + fractions[node % 4];
      closingValue = values[node % 6];
    }
    cells.insert(cells.end(), {id, closingIndex, closingValue});
  }
  return cells;
}

// What a run gives that a user sees: its status, result files, report
// (without its date) and kernel files, and each process's standard output
// with the timings taken out.
std::map<std::string, std::string> runPrint(const std::string& dir, int processes) {
  std::system(("rm -f '" + dir + "'/kernel_worker_* '" + dir + "'/results_1.* '" + dir +
               "'/report.xml")
                  .c_str());
  const QELAXSpawnResult r =
      qelaxSpawn(std::string(NUV_MPIEXEC) + " -l -n " + std::to_string(processes) + " " +
                     NUV_NUVEXEC + " '" + dir + "/params.xml' '" + dir + "/nodes.bin' '" + dir +
                     "/report.xml'");
  std::map<std::string, std::string> print;
  print["status"] = std::to_string(r.status);
  const std::regex timing("Time spent \\[[0-9.]+s\\]");
  const std::regex label("^\\[([0-9]+)\\] ?(.*)$");
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    const std::string stream = std::regex_match(line, m, label) ? "stdout " + m[1].str() : "other";
    const std::string body = stream == "other" ? line : m[2].str();
    print[stream] += std::regex_replace(body, timing, "Time spent [t]") + "\n";
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kernel_worker_", 0) == 0 || name.rfind("results_1.", 0) == 0) {
      print[name] = qelaxReadTextFile(entry.path().string());
    }
  }
  print["report.xml"] = undated(qelaxReadTextFile(dir + "/report.xml"));
  return print;
}

// Every form of the same network gives the plain form's run byte for byte,
// with a kernel pass (and its kernel files) and from a kernel values file,
// on one process and on three. The closing values are mostly friends of
// their nodes, or numbers that no node has: the kernel's first pass, which
// keeps every row of its own nodes, must not read them as friends.
TEST_F(QELAXCGAInputTest, NodeRowsInEveryFormTheAssemblerTakesGiveThePlainFormsRun) {
  QELAXCGAModel::Rows rows;
  QELAXCGAModel::Pairs kernelEdges;
  writeGeneratedNetwork(rows, kernelEdges);
  const NodeRowForm forms[] = {
      {"plain", false, false, false, false},
      {"friends in another order of their indexes", true, false, false, false},
      {"indexes unnamed at the end", false, true, false, false},
      {"closing rows of any index and value", false, false, true, false},
      {"closing indexes with a fraction, targets that are no node", false, false, false, true},
      {"all four", true, true, true, true}};
  const std::string group = "<OutputFormat>CSV</OutputFormat>\n<MinClusterSize>3</MinClusterSize>\n"
                            "<MaxClusterSize>10</MaxClusterSize>\n"
                            "<NumIterationsConnectingNodes>3</NumIterationsConnectingNodes>\n"
                            "<NumIterationsCollectingEdges>2</NumIterationsCollectingEdges>\n";
  for (bool kernelPass : {true, false}) {
    SCOPED_TRACE(kernelPass ? "a kernel pass" : "a kernel values file");
    if (kernelPass) {
      writeParams(output() + group);
      addKernelParam("<OutputFileName>" + ivDir + "/kernel.csv</OutputFileName>\n");
    } else {
      writeParams(output() + group + "<KernelValuesFileName>" + ivDir +
                  "/kernel.txt</KernelValuesFileName>\n");
    }
    for (int processes : {1, 3}) {
      SCOPED_TRACE(processes);
      std::map<std::string, std::string> plain;
      for (const NodeRowForm& form : forms) {
        SCOPED_TRACE(form.name);
        writeRows(nodeRowsInForm(rows, form));
        const std::string data = qelaxReadTextFile(ivDir + "/nodes.bin");
        const std::map<std::string, std::string> print = runPrint(ivDir, processes);
        EXPECT_EQ(qelaxReadTextFile(ivDir + "/nodes.bin"), data);
        if (plain.empty()) {
          plain = print;
          ASSERT_EQ(print.at("status"), "0") << print.at("stdout 0");
          ASSERT_NE(print.at("stdout 0").find(kCGADone), std::string::npos);
          ASSERT_GT(checkWellFormed(print.at("results_1.clusters.csv"),
                                    print.at("results_1.nodes.csv")),
                    5);
          EXPECT_EQ(print.count("kernel_worker_" + std::to_string(processes - 1) + ".csv"),
                    kernelPass ? 1u : 0u);
          continue;
        }
        EXPECT_EQ(print.size(), plain.size());
        for (const auto& [what, text] : plain) {
          SCOPED_TRACE(what);
          EXPECT_TRUE(print.count(what) == 1 && print.at(what) == text)
              << (print.count(what) == 1 ? print.at(what) : std::string("(none)"));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Run safety of the files
// ---------------------------------------------------------------------------

// Every file below the folder by its name relative to the folder.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  return qelaxSnapshot(dir, true);
}

// The snapshot without the claims that a job killed outright leaves (its
// master's, one per output it claimed, which the next run removes); with
// `claimed`, those claims must be of these outputs.
std::map<std::string, std::string> withoutClaims(std::map<std::string, std::string> files,
                                                 const std::set<std::string>* claimed = nullptr) {
  std::set<std::string> of;
  for (auto it = files.begin(); it != files.end();) {
    const size_t mark = it->first.find(".nuvexec-job-");
    if (mark == std::string::npos) {
      ++it;
      continue;
    }
    of.insert(it->first.substr(1, mark - 1));
    it = files.erase(it);
  }
  if (claimed != nullptr) {
    EXPECT_EQ(of, *claimed);
  }
  return files;
}

// Whether every line of a kernel file is whole: own node, other node and
// value in 15-character fields separated by ",\t".
bool wholeKernelFile(const std::string& text) {
  if (text.empty() || text.back() != '\n') return false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() != 15 * 3 + 4 || line.compare(15, 2, ",\t") != 0 ||
        line.compare(32, 2, ",\t") != 0) {
      return false;
    }
  }
  return true;
}

class QELAXCGAFileSafetyTest : public QELAXCGARunTest {
 protected:
  // The parameter file: the kernel route (with the kernel's own output
  // file when kernelOutput is not empty) or, with kernelValues, the route
  // from a kernel values file; names relative to the test's folder.
  void writeRunParams(const std::string& results, const std::string& kernelOutput,
                      const std::string& kernelValues = "") {
    writeParams("<OutputFileName>" + results + "</OutputFileName>\n"
                "<OutputFormat>CSV</OutputFormat>\n<MinClusterSize>3</MinClusterSize>\n" +
                (kernelValues.empty() ? ""
                                      : "<KernelValuesFileName>" + kernelValues +
                                            "</KernelValuesFileName>\n"));
    if (kernelOutput.empty()) return;
    addKernelParam("<OutputFileName>" + kernelOutput + "</OutputFileName>\n");
  }
  // nuvexec run in the test's folder on names as given (relative ones
  // stay relative).
  QELAXSpawnResult runHere(int processes, const std::string& data, const std::string& report) {
    return qelaxSpawn("sh -c \"cd '" + ivDir + "' && exec " + NUV_MPIEXEC + " -n " +
                          std::to_string(processes) + " " + NUV_NUVEXEC + " params.xml '" + data +
                          "' '" + report + "'\"");
  }
  // The generated network whose route from its kernel values file writes
  // result files of some pages.
  void writeKernelValuesNetwork() {
    QELAXCGAModel::Rows rows;
    QELAXCGAModel::Pairs kernelEdges;
    writeGeneratedNetwork(rows, kernelEdges);
  }
  // Runs the slow driver in the background and kills the process that
  // writes the first ".csv" block; waits for the job and returns its
  // output.
  std::string killWhileWriting(int processes, const std::string& data,
                               const std::vector<std::string>& settings = {});
  // Runs the command in a mount namespace of its own with a tmpfs of the
  // given bytes on <folder>/full, filled first by the files given; what
  // the tmpfs holds afterwards (hidden files too) is copied to
  // <folder>/after. False (the test is skipped) where no tmpfs can be
  // mounted.
  bool runOnSmallDisk(size_t bytes, const std::map<std::string, std::string>& files,
                      const std::string& command, QELAXSpawnResult& result);
};

std::string QELAXCGAFileSafetyTest::killWhileWriting(int processes, const std::string& data,
                                                     const std::vector<std::string>& settings) {
  const std::string log = ivDir + "/../" + std::filesystem::path(ivDir).filename().string() +
                          ".killed.log";
  const std::string markers = ivDir + "/markers";
  const std::string command = "cd '" + ivDir + "' && exec " +
                              std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) +
                              " " + NUV_SLOW_DRIVER + " '" + markers + "' params.xml '" + data +
                              "' report.xml > '" + log + "' 2>&1";
  // The process that writes is the one killed.
  const std::string output =
      qelaxKillWhileWriting(
          command, markers, log, [](pid_t writer, const std::string&) { return writer; },
          settings);
  std::filesystem::remove(log);
  return output;
}

bool QELAXCGAFileSafetyTest::runOnSmallDisk(size_t bytes,
                                            const std::map<std::string, std::string>& files,
                                            const std::string& command,
                                            QELAXSpawnResult& result) {
  if (qelaxSpawn("unshare -m --propagation private sh -c 'mount -t tmpfs -o size=4096 tmpfs " +
                     ivDir + "'")
          .status != 0) {
    return false;
  }
  const std::string full = ivDir + "/full";
  const std::string after = ivDir + "/after";
  std::filesystem::remove_all(full);
  std::filesystem::remove_all(after);
  std::filesystem::create_directories(full);
  std::filesystem::create_directories(after);
  std::string fill;
  for (const auto& [name, content] : files) {
    fill += "printf '%s' '" + content + "' > '" + full + "/" + name + "' && ";
  }
  const std::string script = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs '" +
                             full + "' && " + fill + "cd '" + ivDir + "' && " + command +
                             "; s=$?; cp -a '" + full + "/.' '" + after + "/'; exit $s";
  std::ofstream(ivDir + "/small_disk.sh") << script << "\n";
  result = qelaxSpawn("unshare -m --propagation private sh '" + ivDir + "/small_disk.sh'");
  std::filesystem::remove(ivDir + "/small_disk.sh");
  std::filesystem::remove(full);
  return true;
}

TEST_F(QELAXCGAFileSafetyTest, NamesWithColonsAreTheFilesTheyName) {
  // The data file is named like the kernel file of process 0 that a
  // stripped "ufs:" would give; run:1.bin would be an unknown driver.
  std::filesystem::copy_file(ivDir + "/nodes.bin", ivDir + "/net_worker_0.bin");
  std::filesystem::copy_file(ivDir + "/nodes.bin.info", ivDir + "/net_worker_0.bin.info");
  std::filesystem::rename(ivDir + "/nodes.bin", ivDir + "/run:1.bin");
  std::filesystem::rename(ivDir + "/nodes.bin.info", ivDir + "/run:1.bin.info");
  const struct {
    std::string data, kernel, kernelFile, results, report;
  } cases[] = {
      {"net_worker_0.bin", "ufs:net.bin", "ufs:net_worker_R.bin", "nfs:res", "testfs:report.xml"},
      {"run:1.bin", "testfs:k.csv", "testfs:k_worker_R.csv", "a:b", "ufs:ufs:r.xml"},
  };
  for (const auto& c : cases) {
    for (int processes : {1, 3}) {
      SCOPED_TRACE(c.data + " -n " + std::to_string(processes));
      writeRunParams(c.results, c.kernel);
      const std::map<std::string, std::string> before = snapshot(ivDir);
      const QELAXSpawnResult r = runHere(processes, c.data, c.report);
      EXPECT_EQ(r.status, 0) << r.output;
      std::map<std::string, std::string> after = snapshot(ivDir);
      // The outputs, each under its own name.
      std::vector<std::string> outputs = {c.report, c.results + "_1.clusters.csv",
                                          c.results + "_1.nodes.csv"};
      for (int rank = 0; rank < processes; ++rank) {
        std::string name = c.kernelFile;
        name.replace(name.find('R'), 1, std::to_string(rank));
        outputs.push_back(name);
        EXPECT_TRUE(wholeKernelFile(after[name])) << name;
      }
      EXPECT_GT(checkWellFormed(after[c.results + "_1.clusters.csv"],
                                after[c.results + "_1.nodes.csv"]),
                0);
      for (const std::string& name : outputs) {
        EXPECT_EQ(after.count(name), 1u) << name;
        after.erase(name);
        std::filesystem::remove(ivDir + "/" + name);
      }
      // Nothing else was written, every input is as it was.
      EXPECT_TRUE(qelaxSameFiles(after, before));
    }
  }
}

TEST_F(QELAXCGAFileSafetyTest, NamesOf255BytesAreWritten) {
  // The results' and the kernel files' names fill the 255 bytes a name can
  // have; the temporary files beside them must still fit.
  const std::string results = std::string(255 - std::strlen("_1.clusters.csv"), 'r');
  const std::string kernelStem(255 - std::strlen("_worker_2.csv"), 'k');
  const std::string kernel = kernelStem + ".csv";
  writeRunParams(results, kernel);
  const std::map<std::string, std::string> before = snapshot(ivDir);
  const QELAXSpawnResult r = runHere(3, "nodes.bin", "report.xml");
  EXPECT_EQ(r.status, 0) << r.output;
  std::map<std::string, std::string> after = snapshot(ivDir);
  EXPECT_GT(checkWellFormed(after[results + "_1.clusters.csv"], after[results + "_1.nodes.csv"]),
            0);
  std::vector<std::string> outputs = {"report.xml", results + "_1.clusters.csv",
                                      results + "_1.nodes.csv"};
  for (int rank = 0; rank < 3; ++rank) {
    const std::string name = kernelStem + "_worker_" + std::to_string(rank) + ".csv";
    EXPECT_EQ(name.size(), 255u);
    EXPECT_TRUE(wholeKernelFile(after[name])) << rank;
    outputs.push_back(name);
  }
  for (const std::string& name : outputs) {
    EXPECT_EQ(after.count(name), 1u) << name;
    after.erase(name);
  }
  EXPECT_TRUE(qelaxSameFiles(after, before));
}

TEST_F(QELAXCGAFileSafetyTest, AProcessKilledWhileItWritesItsKernelFileLeavesTheOlderFiles) {
  writeRunParams("res", "kernel.csv");
  for (int rank = 0; rank < 3; ++rank) {
    std::ofstream(ivDir + "/kernel_worker_" + std::to_string(rank) + ".csv")
        << "older kernel file " << rank << "\n";
  }
  // The master's claims, which a job killed outright leaves.
  const std::set<std::string> claimed = {"report.xml", "res_1.clusters.csv", "res_1.nodes.csv",
                                         "kernel_worker_0.csv"};
  for (int processes : {1, 3}) {
    SCOPED_TRACE(processes);
    const std::map<std::string, std::string> before = withoutClaims(snapshot(ivDir));
    killWhileWriting(processes, "nodes.bin");
    // Every kernel file is the older complete one; no temporary file is
    // left, no result and no report appeared, the inputs are as they were.
    EXPECT_TRUE(qelaxSameFiles(withoutClaims(snapshot(ivDir), &claimed), before));
  }
  // Where temporary files are named ones (NFS), the killed process's
  // partial kernel file stays under its hidden name.
  killWhileWriting(3, "nodes.bin", {"named"});
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(ivDir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".nuvexec-") == std::string::npos) continue;
    left.push_back(name);
    // Left a while ago: an empty file counts as new for a moment.
    std::filesystem::last_write_time(entry.path(), std::filesystem::file_time_type::clock::now() -
                                                       std::chrono::hours(1));
  }
  EXPECT_FALSE(left.empty());
  // A run that completes replaces them with whole files, and removes what
  // the killed job left, saying so.
  const QELAXSpawnResult r = runHere(3, "nodes.bin", "report.xml");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(qelaxCountOccurrences(r.output, "Log;|0;|Removed "), int(left.size())) << r.output;
  for (const std::string& name : left) {
    EXPECT_NE(r.output.find("Log;|0;|Removed " + name + " ("), std::string::npos)
        << name << "\n" << r.output;
    EXPECT_FALSE(std::filesystem::exists(ivDir + "/" + name)) << name;
  }
  for (int rank = 0; rank < 3; ++rank) {
    EXPECT_TRUE(wholeKernelFile(qelaxReadTextFile(ivDir + "/kernel_worker_" + std::to_string(rank) +
                                                  ".csv")))
        << rank;
  }
}

// The run's record goes down to the master's kernel file (the control,
// the model, the group analysis data, the kernel data, the kernel file's
// output): the kernel file's close looks again, with that record, at a new
// empty file that the run's start left beside the report, and takes it,
// two seconds old by then, before the run goes on; a record of the
// output's own would know nothing of it, and leave it to the run's end.
// The run is held while it writes its kernel file, after its start looked
// at the file, and the file's time is set back there.
TEST_F(QELAXCGAFileSafetyTest, TheMastersKernelFileIsClosedWithTheRunsRecord) {
  writeRunParams("res", "kernel.csv");
  const std::string left = ivDir + "/.report.xml.nuvexec-young1";
  std::ofstream(left).close();
  qelaxMakeNew(left);
  const std::string markers = ivDir + "/markers";
  const std::string log = ivDir + "/job.log";
  std::filesystem::create_directories(markers);
  const pid_t job = qelaxStartCommand("cd '" + ivDir + "' && exec " + NUV_MPIEXEC + " -n 1 " +
                                      NUV_SLOW_DRIVER + " '" + markers +
                                      "' params.xml nodes.bin '" + ivDir + "/report.xml' > '" +
                                      log + "' 2>&1");
  ASSERT_GT(job, 0);
  ASSERT_TRUE(qelaxAwaitWriting(job, markers, log));
  EXPECT_TRUE(std::filesystem::exists(left));
  qelaxSetFileTime(left, -2);
  std::ofstream(markers + "/release");
  EXPECT_EQ(qelaxWaitCommand(job, kQELAXWaitLimitSeconds), 0) << qelaxReadTextFile(log);
  const std::string output = qelaxReadTextFile(log);
  EXPECT_EQ(qelaxCountOccurrences(output, "Log;|0;|Removed "), 1) << output;
  qelaxExpectLinesInOrder(output, {"Sparse kernel size: ",
                                   "Log;|0;|Removed " + left +
                                       " (0 bytes): a temporary file left by a run that was ended "
                                       "without its cleanup;|LogEnd\n",
                                   "Method name:endDataScan: Finished building kernel\n",
                                   "Log;|0;|CGA Terminated Successfully;|LogEnd\n"});
  EXPECT_FALSE(std::filesystem::exists(left));
}

// One job at a time writes a result pair, a report or a kernel file. A
// job (A, held in the writing of its first ".csv" file: its clusters and
// nodes files, or its kernel file) claims its outputs at its start;
// another job (B) that writes the same result pair, the same report alone,
// or the same kernel file ends before its first pass with one line, error
// 2302 and status 1, naming the output and A as A's claim names it, on 1,
// 2 and 3 processes, every process ended, with nothing removed or written.
// A then puts its own pair in place, as a run of A alone writes it; once A
// ended, B runs.
TEST_F(QELAXCGAFileSafetyTest, AJobAtWorkOnTheSameOutputsRefusesAnotherBeforeItWritesAnything) {
  writeKernelValuesNetwork();
  char host[256] = "";
  gethostname(host, sizeof(host) - 1);
  const struct {
    std::string name;
    std::string data;        // A's and B's input
    std::string resultsA, kernelA, valuesA;  // A's parameters (B's values file too)
    std::string resultsB, kernelB, reportB;  // B's
    std::string refused;     // the output B is refused, as the line names it
  } cases[] = {
      {"the result pair", "net.bin", "res", "", "kernel.txt", "res", "", "reportB.xml",
       "the result file res_1.clusters.csv"},
      {"the report alone", "net.bin", "res", "", "kernel.txt", "resB", "", "report.xml",
       "the report report.xml"},
      {"the kernel file", "nodes.bin", "res", "kernel.csv", "", "resB", "kernel.csv",
       "reportB.xml", "the kernel file kernel_worker_0.csv"},
  };
  const std::string markers = ivDir + "/markers";
  const std::string logA = ivDir + "/../" + std::filesystem::path(ivDir).filename().string() +
                           ".a.log";
  auto besideTheJobs = [&]() {
    std::map<std::string, std::string> files = snapshot(ivDir);
    for (auto it = files.begin(); it != files.end();) {
      it = it->first.rfind("markers", 0) == 0 ? files.erase(it) : std::next(it);
    }
    return files;
  };
  for (const auto& c : cases) {
    writeRunParams(c.resultsB, c.kernelB, c.valuesA);
    std::filesystem::rename(ivDir + "/params.xml", ivDir + "/paramsB.xml");
    writeRunParams(c.resultsA, c.kernelA, c.valuesA);
    // A's pair, from a run of A alone.
    ASSERT_EQ(runHere(2, c.data, "report.xml").status, 0);
    const std::string clustersA = qelaxReadTextFile(ivDir + "/res_1.clusters.csv");
    const std::string nodesA = qelaxReadTextFile(ivDir + "/res_1.nodes.csv");
    for (const auto& entry : snapshot(ivDir)) {
      if (entry.first.rfind("res_1.", 0) == 0 || entry.first.rfind("kernel_worker_", 0) == 0 ||
          entry.first == "report.xml") {
        std::filesystem::remove(ivDir + "/" + entry.first);
      }
    }
    for (int processes : {1, 2, 3}) {
      SCOPED_TRACE(c.name + ", B on -n " + std::to_string(processes));
      const std::string commandB = "cd '" + ivDir + "' && exec " + NUV_MPIEXEC + " -n " +
                                   std::to_string(processes) + " " + NUV_NUVEXEC + " '" +
                                   ivDir + "/paramsB.xml' " + c.data + " " + c.reportB;
      std::filesystem::remove_all(markers);
      std::filesystem::create_directories(markers);
      const pid_t jobA = qelaxStartCommand("cd '" + ivDir + "' && exec " + NUV_MPIEXEC +
                                           " -n 2 " + NUV_SLOW_DRIVER + " '" + markers +
                                           "' params.xml " + c.data + " report.xml > '" + logA +
                                           "' 2>&1");
      ASSERT_GT(jobA, 0);
      ASSERT_TRUE(qelaxAwaitWriting(jobA, markers, logA));
      // A's master: the process of A's whose claim on its report names it.
      const std::string claim = qelaxClaimOf(ivDir, "report.xml");
      auto value = [&](const std::string& key) { return qelaxClaimLine(claim, key); };
      if (claim.empty()) qelaxEndTimedOutCommand(jobA);
      ASSERT_FALSE(claim.empty());
      EXPECT_TRUE(std::filesystem::exists(markers + "/pids/" + value("process")));
      const std::map<std::string, std::string> before = besideTheJobs();

      qelaxExpectRefusedByJobAtWork(qelaxSpawn(commandB), c.refused,
                                    "process " + value("process") + " on host " + host +
                                        ", started " + value("started") + ", working folder " +
                                        ivDir + ", parameter file params.xml, report report.xml",
                                    ivDir + "/paramsB.xml");
      EXPECT_TRUE(qelaxSameFiles(besideTheJobs(), before));

      std::ofstream(markers + "/release");
      EXPECT_EQ(qelaxWaitCommand(jobA, kQELAXWaitLimitSeconds), 0) << qelaxReadTextFile(logA);
      EXPECT_TRUE(qelaxReadTextFile(ivDir + "/res_1.clusters.csv") == clustersA);
      EXPECT_TRUE(qelaxReadTextFile(ivDir + "/res_1.nodes.csv") == nodesA);
      for (const auto& entry : besideTheJobs()) {
        EXPECT_EQ(entry.first.find(".nuvexec-"), std::string::npos) << entry.first;
      }

      // A has ended: B runs.
      const QELAXSpawnResult next = qelaxSpawn(commandB);
      EXPECT_EQ(next.status, 0) << next.output;
      for (const auto& entry : snapshot(ivDir)) {
        if (entry.first.rfind("res", 0) == 0 || entry.first.rfind("kernel_worker_", 0) == 0 ||
            entry.first.rfind("report", 0) == 0) {
          std::filesystem::remove(ivDir + "/" + entry.first);
        }
      }
    }
  }
  std::filesystem::remove_all(markers);
  std::filesystem::remove(logA);
}

TEST_F(QELAXCGAFileSafetyTest, TheMasterKilledWhileItWritesTheResultsLeavesTheOlderPair) {
  writeKernelValuesNetwork();
  writeRunParams("res", "", "kernel.txt");
  // The master's claims, which a job killed outright leaves.
  const std::set<std::string> claimed = {"report.xml", "res_1.clusters.csv", "res_1.nodes.csv"};
  for (int processes : {1, 3}) {
    SCOPED_TRACE(processes);
    // No older pair: none appears.
    std::map<std::string, std::string> before = withoutClaims(snapshot(ivDir));
    killWhileWriting(processes, "net.bin");
    EXPECT_TRUE(qelaxSameFiles(withoutClaims(snapshot(ivDir), &claimed), before));
    // An older pair stays as it was.
    std::ofstream(ivDir + "/res_1.clusters.csv") << "older clusters\n";
    std::ofstream(ivDir + "/res_1.nodes.csv") << "older nodes\n";
    before = withoutClaims(snapshot(ivDir));
    killWhileWriting(processes, "net.bin");
    EXPECT_TRUE(qelaxSameFiles(withoutClaims(snapshot(ivDir), &claimed), before));
    std::filesystem::remove(ivDir + "/res_1.clusters.csv");
    std::filesystem::remove(ivDir + "/res_1.nodes.csv");
  }
}

// A stop sent to one worker alone while the master writes the result pair:
// the worker says so and ends the job with its own status after leaving
// the master its time, and the launcher kills the master outright. The
// master, told by the worker on its host that the job ends, gives up its
// claims on the pair and the report at once, and, released then, puts
// neither file of the pair nor the report in place: nothing hidden is
// left, and the older pair is as it was. On 2 and 3 processes.
TEST_F(QELAXCGAFileSafetyTest, AStopToOneWorkerLeavesNoClaimOfTheMaster) {
  writeKernelValuesNetwork();
  writeRunParams("res", "", "kernel.txt");
  std::ofstream(ivDir + "/res_1.clusters.csv") << "older clusters\n";
  std::ofstream(ivDir + "/res_1.nodes.csv") << "older nodes\n";
  const std::string markers = ivDir + "/markers";
  // Beside the markers, and left out with them.
  const std::string log = markers + ".log";
  auto besideTheJob = [&]() {
    std::map<std::string, std::string> files = snapshot(ivDir);
    for (auto it = files.begin(); it != files.end();) {
      it = it->first.rfind("markers", 0) == 0 ? files.erase(it) : std::next(it);
    }
    return files;
  };
  const std::map<std::string, std::string> before = besideTheJob();
  const struct {
    const char* name;
    int signal;
    int processes;
  } cases[] = {{"SIGINT", SIGINT, 2}, {"SIGTERM", SIGTERM, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " to a worker, -n " + std::to_string(c.processes));
    std::filesystem::remove_all(markers);
    std::filesystem::create_directories(markers);
    const pid_t job = qelaxStartCommand("cd '" + ivDir + "' && exec " + NUV_MPIEXEC + " -n " +
                                        std::to_string(c.processes) + " " + NUV_SLOW_DRIVER +
                                        " '" + markers + "' params.xml net.bin report.xml > '" +
                                        log + "' 2>&1");
    ASSERT_GT(job, 0);
    ASSERT_TRUE(qelaxAwaitWriting(job, markers, log));
    // The master's claims, which it holds while it writes.
    const std::set<std::string> claimed = {"report.xml", "res_1.clusters.csv", "res_1.nodes.csv"};
    withoutClaims(besideTheJob(), &claimed);
    ASSERT_TRUE(qelaxStopAWorkerUntilClaimsGo(job, markers, ivDir, c.signal, log));
    std::ofstream(markers + "/release");
    const int status = qelaxWaitCommand(job, kQELAXWaitLimitSeconds);
    EXPECT_TRUE(qelaxEndedBySignal(status, qelaxReadTextFile(log), c.name, c.signal, 1));
    EXPECT_TRUE(qelaxSameFiles(besideTheJob(), before));
  }
  std::filesystem::remove_all(markers);
  std::filesystem::remove(log);
}

TEST_F(QELAXCGAFileSafetyTest, AFullDiskLeavesBothOlderResultFilesAndNamesItsReason) {
  writeKernelValuesNetwork();
  // The sizes of the new pair, from a run on an ordinary folder.
  writeRunParams("res", "", "kernel.txt");
  QELAXSpawnResult r = runHere(1, "net.bin", "report.xml");
  ASSERT_EQ(r.status, 0) << r.output;
  const size_t page = 4096;
  auto pages = [&](const std::string& name) {
    return (std::filesystem::file_size(ivDir + "/" + name) + page - 1) / page;
  };
  const size_t nodesPages = pages("res_1.nodes.csv");
  ASSERT_GE(nodesPages, 2u);
  std::filesystem::remove(ivDir + "/res_1.clusters.csv");
  std::filesystem::remove(ivDir + "/res_1.nodes.csv");
  std::filesystem::remove(ivDir + "/report.xml");

  const std::map<std::string, std::string> older = {{"res_1.clusters.csv", "older clusters\n"},
                                                    {"res_1.nodes.csv", "older nodes\n"}};
  // The older pair takes two pages, the run's claims on the pair (a page
  // each) two more. Room for the new nodes file alone (the
  // clusters file fails when it is synced, after the nodes file was), or
  // for half of it.
  const struct {
    size_t bytes;
    const char* failing;
  } cases[] = {{(2 + 2 + nodesPages) * page, "res_1.clusters.csv"},
               {(2 + 2 + nodesPages / 2) * page, "res_1.nodes.csv"}};
  writeRunParams("full/res", "", "kernel.txt");
  for (const auto& c : cases) {
    for (int processes : {1, 3}) {
      SCOPED_TRACE(std::string(c.failing) + " -n " + std::to_string(processes));
      const std::map<std::string, std::string> before = snapshot(ivDir);
      if (!runOnSmallDisk(c.bytes, older,
                          std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                              NUV_NUVEXEC + " params.xml net.bin report.xml",
                          r)) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
      }
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("Error;|2302;|full/" + std::string(c.failing) +
                              ";|QELAXCGAData::printAnalysisResults: Unable to write output file "
                              "(No space left on device);|ErrorEnd\n"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(r.output.find("Terminated Successfully"), std::string::npos) << r.output;
      // The disk holds the older pair and nothing else.
      std::map<std::string, std::string> after = snapshot(ivDir + "/after");
      EXPECT_TRUE(after == older) << after.size();
      std::filesystem::remove_all(ivDir + "/after");
      EXPECT_TRUE(qelaxSameFiles(snapshot(ivDir), before));
    }
  }
}

TEST_F(QELAXCGAFileSafetyTest, AFullDiskLeavesTheOlderKernelFileAndNamesItsReason) {
  writeRunParams("res", "full/kernel.csv");
  const std::map<std::string, std::string> older = {{"kernel_worker_0.csv", "older kernel\n"}};
  for (int processes : {1, 3}) {
    SCOPED_TRACE(processes);
    const std::map<std::string, std::string> before = snapshot(ivDir);
    QELAXSpawnResult r;
    // The older file fills the disk.
    if (!runOnSmallDisk(4096, older,
                        std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                            NUV_NUVEXEC + " params.xml nodes.bin report.xml",
                        r)) {
      GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(";|Could not write output file (No space left on device);|ErrorEnd\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Terminated Successfully"), std::string::npos) << r.output;
    // The older kernel file of process 0 is whole, and no temporary file
    // stays: only a process whose file had no line could complete it.
    std::map<std::string, std::string> after = snapshot(ivDir + "/after");
    EXPECT_EQ(after["kernel_worker_0.csv"], "older kernel\n");
    for (const auto& [name, content] : after) {
      if (name == "kernel_worker_0.csv") continue;
      EXPECT_EQ(name.rfind("kernel_worker_", 0), 0u) << name;
      EXPECT_EQ(content, "") << name;
    }
    std::filesystem::remove_all(ivDir + "/after");
    EXPECT_TRUE(qelaxSameFiles(snapshot(ivDir), before));
  }
}

// Writes over the file-size limit, the limit set by each process on
// itself once the first block of a ".csv" file it writes reached the disk
// (as prlimit on the running process does): the write fails with the
// system's "File too large" and the run's own error, instead of the
// process being ended by SIGXFSZ (status 25, no error line). The result
// pair is 2302 (status 1), a kernel file 2301 (status 99); every older
// file stays, no temporary file is left, nothing else is written.
TEST_F(QELAXCGAFileSafetyTest, WritesOverTheFileSizeLimitLeaveTheOlderFilesAndSayFileTooLarge) {
  const struct {
    const char* name;
    bool kernelFiles;
    int status;
    std::string line;
  } cases[] = {
      {"the result pair", false, 1,
       ";|QELAXCGAData::printAnalysisResults: Unable to write output file (File too large);|"
       "ErrorEnd\n"},
      {"the kernel files", true, 99, ";|Could not write output file (File too large);|ErrorEnd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = "nodes.bin";
    if (c.kernelFiles) {
      writeRunParams("res", "kernel.csv");
      for (int rank = 0; rank < 3; ++rank) {
        std::ofstream(ivDir + "/kernel_worker_" + std::to_string(rank) + ".csv")
            << "older kernel file " << rank << "\n";
      }
    } else {
      writeKernelValuesNetwork();
      writeRunParams("res", "", "kernel.txt");
      data = "net.bin";
      std::ofstream(ivDir + "/res_1.clusters.csv") << "older clusters\n";
      std::ofstream(ivDir + "/res_1.nodes.csv") << "older nodes\n";
    }
    std::ofstream(ivDir + "/report.xml") << "older report\n";
    const std::string markers =
        ivDir + "/../" + std::filesystem::path(ivDir).filename().string() + ".markers";
    for (int processes : {1, 3}) {
      SCOPED_TRACE(processes);
      const std::map<std::string, std::string> before = snapshot(ivDir);
      std::filesystem::remove_all(markers);
      std::filesystem::create_directories(markers);
      std::ofstream(markers + "/fsize-limit") << "0\n";
      // Kernel files of many blocks: the limit comes between two of them.
      std::ofstream(markers + "/kernel-block") << "100\n";
      const QELAXSpawnResult r =
          qelaxSpawn("cd '" + ivDir + "' && exec " + std::string(NUV_MPIEXEC) + " -n " +
                         std::to_string(processes) + " " + NUV_SLOW_DRIVER + " '" + markers +
                         "' params.xml " + data + " report.xml");
      EXPECT_EQ(r.status, c.status) << r.output;
      const size_t error =
          r.output.find(std::string("Error;|") + (c.kernelFiles ? "2301" : "2302"));
      EXPECT_NE(error, std::string::npos) << r.output;
      EXPECT_NE(r.output.find(c.line, error), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("Terminated Successfully"), std::string::npos) << r.output;
      EXPECT_TRUE(qelaxSameFiles(snapshot(ivDir), before));
    }
    std::filesystem::remove_all(markers);
  }
}

}  // namespace
