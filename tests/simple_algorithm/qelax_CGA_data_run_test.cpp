// The group analysis as whole programs: nuvexec under mpiexec with
// parameter files naming "CGA", each illegal value ending the run with its
// report line and exit status 1 (the whole job with two processes), the
// legal ones reaching the end of open with their log lines, the kernel
// values file checked as an input of the run, an input of another column
// layout refused before the first pass, and the initial clusters and the
// connecting passes alike on 1, 2 and 3 processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_netgen.h"
#include "qelax_spawn.h"

namespace {

const char kOpenStarts[] = "Log;|0;|Starting reading parameter file.;|LogEnd\n";
const char kOpenDone[] = "Log;|0;|Reading parameter file is done.;|LogEnd\n";

std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class QELAXCGARunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_cga_run_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("rm -rf '" + ivDir + "' && mkdir -p '" + ivDir + "'").c_str()), 0);
    QELAXNetworkOptions options;
    options.rows = 300;
    options.nodes = 60;
    options.seed = 5;
    std::string error;
    ASSERT_TRUE(qelaxWriteNodeRowNetwork(ivDir + "/nodes.bin", options, error)) << error;
  }
  void TearDown() override { std::system(("rm -rf '" + ivDir + "'").c_str()); }

  // A parameter file with valid kernel parameters and the given lines.
  void writeParams(const std::string& body) {
    std::ofstream(ivDir + "/params.xml")
        << "<NUVInput>\n<AlgorithmName>CGA</AlgorithmName>\n"
        << "<KernelParams>\n<KernelType>Friends</KernelType>\n"
        << "<FilterSimilarities>1</FilterSimilarities>\n<isSparseData>1</isSparseData>\n"
        << "<IsSparseKernel>1</IsSparseKernel>\n<SparsityLevel>0.5</SparsityLevel>\n"
        << "</KernelParams>\n"
        << body << "</NUVInput>\n";
  }
  QELAXSpawnResult run(int processes, const std::string& report = "") {
    return qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                          NUV_NUVEXEC + " '" + ivDir + "/params.xml' '" + ivDir +
                          "/nodes.bin' '" + (report.empty() ? ivDir + "/report.xml" : report) +
                          "'",
                      120);
  }
  std::string output() const { return "<OutputFileName>" + ivDir + "/results</OutputFileName>\n"; }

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
  r = run(1, kernel);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Error;|2302;|" + kernel + ";|QELAXControl::execute: "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("kernel values file"), std::string::npos) << r.output;
  EXPECT_EQ(readFile(kernel), "1,2,0.5\n2,3,0.5\n");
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
// the groups, and the initial clusters' lines. The sampled proposals are
// left out: the dump shows them as merged, in the order of the tree.
std::string groupLines(const std::string& output) {
  std::istringstream in(output);
  std::string line, lines;
  while (std::getline(in, line)) {
    if (line.find("--> connect to cluster") != std::string::npos) continue;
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
      const QELAXSpawnResult r =
          qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                         NUV_NUVEXEC + " '" + ivDir + "/params.xml' '" + ivDir + "/wide.bin' '" +
                         ivDir + "/report.xml'",
                     120);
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
    const QELAXSpawnResult r =
        qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                       NUV_NUVEXEC + " '" + ivDir + "/params.xml' '" + ivDir + "/net.bin' '" +
                       ivDir + "/report.xml'",
                   120);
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

}  // namespace
