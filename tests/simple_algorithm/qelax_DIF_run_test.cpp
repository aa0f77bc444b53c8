// The diffusion analysis as a whole program: nuvexec under mpiexec with 1,
// 2 and 3 processes on small networks whose energies can be checked by
// hand (a chain, a star, a node without out-links, a seed in no row), the
// run summary in the report, and the ends of a run that fails: protocol
// errors, a wrong column layout, a result file that cannot be written and
// an illegal parameter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_netgen.h"
#include "qelax_spawn.h"

namespace {

const char kTerminated[] = "Log;|0;|DIF Terminated Successfully;|LogEnd\n";

std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class QELAXDIFRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_dif_run_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("mkdir -p '" + ivDir + "'").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + ivDir + "'").c_str()); }

  // Writes the network: every caller's block of (callee, weight) links as
  // header, links, footer; extra columns are appended as zeros.
  void writeNetwork(const std::vector<std::pair<double, std::vector<std::pair<double, double>>>>&
                        blocks,
                    int extraColumns = 0) {
    QELAXNetSpec spec;
    spec.columns = {{"caller", "Numeric", "LineNumber"},
                    {"callee", "Numeric", "Explanatory"},
                    {"weight", "Numeric", "Explanatory"}};
    for (int i = 0; i < extraColumns; ++i) spec.columns.push_back({"extra", "Numeric", "Explanatory"});
    auto row = [&](double a, double b, double c) {
      spec.values.insert(spec.values.end(), {a, b, c});
      for (int i = 0; i < extraColumns; ++i) spec.values.push_back(0.0);
    };
    for (const auto& block : blocks) {
      row(block.first, 0.0, double(block.second.size()));
      for (const auto& link : block.second) row(block.first, link.first, link.second);
      row(block.first, 0.0, 7788.0);
    }
    std::string error;
    ASSERT_TRUE(qelaxWriteNetSpec(ivDir + "/net.bin", spec, error)) << error;
  }
  void writeRawRows(const std::vector<double>& values) {
    QELAXNetSpec spec;
    spec.columns = {{"caller", "Numeric", "LineNumber"},
                    {"callee", "Numeric", "Explanatory"},
                    {"weight", "Numeric", "Explanatory"}};
    spec.values = values;
    std::string error;
    ASSERT_TRUE(qelaxWriteNetSpec(ivDir + "/net.bin", spec, error)) << error;
  }
  void writeParams(const std::string& seeds, const std::string& extra = "",
                   const std::string& output = "") {
    std::ofstream(ivDir + "/seeds.txt") << seeds;
    std::ofstream(ivDir + "/params.xml")
        << "<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n"
        << "<Seed> " << ivDir << "/seeds.txt </Seed>\n"
        << "<OutputFileName>" << (output.empty() ? ivDir + "/out.csv" : output)
        << "</OutputFileName>\n"
        << extra << "</NUVInput>\n";
  }
  QELAXSpawnResult run(int processes) {
    std::remove((ivDir + "/out.csv").c_str());
    return qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                          NUV_NUVEXEC + " " + ivDir + "/params.xml " + ivDir + "/net.bin " +
                          ivDir + "/report.xml",
                      120);
  }

  std::string ivDir;
};

TEST_F(QELAXDIFRunTest, HandCheckedNetworksGiveTheSameResultOnOneTwoAndThreeProcesses) {
  // Chain 1 -> 2 -> 3 seeded at 1 and at 3 (no out-links: it keeps its
  // energy and collects 2's share); star 10 -> 11, 12, 13 with weights 1, 2,
  // 1 seeded at 10; seed 99 occurs in no row; 5 is a caller whose block has
  // no links (not listed).
  writeNetwork({{1, {{2, 1.0}}},
                {2, {{3, 1.0}}},
                {5, {}},
                {10, {{11, 1.0}, {12, 2.0}, {13, 1.0}}}});
  writeParams("1\n3\n10\n99\n1\n");
  const std::string expected =
      "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n"
      "1,0.5,0,1,0,1\n"
      "2,0.25,1,1,1,1\n"
      "3,1.25,1,0,1,0\n"
      "10,0.5,0,3,0,4\n"
      "11,0.125,1,0,1,0\n"
      "12,0.25,1,0,2,0\n"
      "13,0.125,1,0,1,0\n"
      "99,1,0,0,0,0\n";
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    const QELAXSpawnResult r = run(processes);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(ivDir + "/out.csv"), expected);
    EXPECT_EQ(qelaxCountOccurrences(r.output, kTerminated), 1);
    EXPECT_EQ(qelaxCountOccurrences(r.output, "Log;|0;|nuvexec Terminated Successfully;|LogEnd"),
              processes);
    // The seed listed twice is dropped with a warning.
    EXPECT_NE(r.output.find("Warning;|5003;|5;|Warning: ignoring repeated seed 1 - 5 ;|WarningEnd"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Log;|1;|Diffusion Model 1, Iteration 1 diffVal = 0.5\n;|LogEnd"),
              std::string::npos);
    const std::string report = readFile(ivDir + "/report.xml");
    EXPECT_NE(report.find("<SpreadingCoefficient>0.5</SpreadingCoefficient>"), std::string::npos)
        << report;
    EXPECT_NE(report.find("<EndConditionValue>0.01</EndConditionValue>"), std::string::npos);
    EXPECT_NE(report.find("<MaxNumberofIterations>100</MaxNumberofIterations>"), std::string::npos);
    EXPECT_NE(report.find("<IsSparse>True</IsSparse>"), std::string::npos);
    EXPECT_NE(report.find("<OutputFormat>CSV</OutputFormat>"), std::string::npos);
    EXPECT_NE(report.find("<Model1iterations>3</Model1iterations>"), std::string::npos);
    EXPECT_NE(report.find("<Model1DiffValatConvergence>0</Model1DiffValatConvergence>"),
              std::string::npos);
  }
}

TEST_F(QELAXDIFRunTest, IterationLimitAndLargeNodeNumbers) {
  // A cycle 5000000000 <-> 7 never settles within two iterations.
  writeNetwork({{7, {{5000000000.0, 1.0}}}, {5000000000.0, {{7, 1.0}}}});
  writeParams("5000000000\n", "<MaxNumIterations>2</MaxNumIterations>\n");
  for (int processes : {1, 3}) {
    const QELAXSpawnResult r = run(processes);
    ASSERT_EQ(r.status, 0) << r.output;
    // F1(7) = 0.5, F2(5000000000) = 0.25: T2 = 0.75 and 0.25.
    EXPECT_EQ(readFile(ivDir + "/out.csv"),
              "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n"
              "7,0.25,1,1,1,1\n"
              "5000000000,0.75,1,1,1,1\n");
    EXPECT_NE(readFile(ivDir + "/report.xml").find("<Model1iterations>2</Model1iterations>"),
              std::string::npos);
  }
}

TEST_F(QELAXDIFRunTest, ProtocolErrorsEndTheRun) {
  writeParams("1\n");
  // No header before the first link: 4602, exit status 1, on every job size.
  writeRawRows({2, 3, 1.0, 2, 0, 7788});
  for (int processes : {1, 2}) {
    const QELAXSpawnResult r = run(processes);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("worker: 0 ERROR in row 1, caller: 2, callee: 3, weight: 1\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Error;|4602;|1;|QELAXDIFData::checkMatStateValidity: Expected to see "
                            "header;|ErrorEnd"),
              std::string::npos);
    EXPECT_EQ(r.output.find(kTerminated), std::string::npos);
  }
  // Another caller inside a block: 4603, exit status 1.
  writeRawRows({1, 0, 2, 1, 2, 1.0, 3, 4, 1.0});
  QELAXSpawnResult r = run(1);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Error;|4603;|3;|QELAXDIFData::checkMatStateValidity: Caller changed "
                          "without proper footer;|ErrorEnd"),
            std::string::npos)
      << r.output;
  // More links than the header announced: 4604, the fatal end (status 99).
  writeRawRows({1, 0, 1, 1, 2, 1.0, 1, 3, 1.0, 1, 0, 7788});
  r = run(1);
  EXPECT_EQ(r.status, 99) << r.output;
  EXPECT_NE(r.output.find("Expected 1 callees\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Error;|4604;|QELAXDIFData::checkMatStateValidity: number of callees "
                          "exceeded bound;|ErrorEnd"),
            std::string::npos);
}

TEST_F(QELAXDIFRunTest, ColumnLayoutOtherThanCalleeAndWeightIsRefused) {
  writeNetwork({{1, {{2, 1.0}}}}, 1);
  writeParams("1\n");
  const QELAXSpawnResult r = run(2);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Error;|2306;|" + ivDir + "/net.bin.info;|QELAXDIFData: the input needs "
                          "exactly two explanatory columns"),
            std::string::npos)
      << r.output;
}

TEST_F(QELAXDIFRunTest, ResultFileThatCannotBeWrittenEndsTheRun) {
  writeNetwork({{1, {{2, 1.0}}}});
  writeParams("1\n", "", "/dev/full");
  QELAXSpawnResult r = run(2);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Error;|2302;|/dev/full;|QELAXDIFData::writeDataOutputFile: Error while "
                          "writing output file;|ErrorEnd"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find(kTerminated), std::string::npos);
  // A result file in a missing directory is refused before the first pass.
  writeParams("1\n", "", ivDir + "/missing/out.csv");
  r = run(1);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Error;|2302;|" + ivDir + "/missing/out.csv;|QELAXControl::execute: the "
                          "result file " + ivDir + "/missing/out.csv cannot be written"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Diffusion Model 1"), std::string::npos) << r.output;
}

TEST_F(QELAXDIFRunTest, IllegalParameterEndsTheRunWithError2202) {
  writeNetwork({{1, {{2, 1.0}}}});
  writeParams("1\n", "<SpreadCoefficient>1</SpreadCoefficient>\n");
  const QELAXSpawnResult r = run(2);
  EXPECT_EQ(r.status, 99) << r.output;
  EXPECT_NE(r.output.find("Error;|2202;|QELAXDIFData::open: Illegal value. Spreading coefficient "
                          "must be in the range (0,1);|ErrorEnd"),
            std::string::npos)
      << r.output;
}

}  // namespace
