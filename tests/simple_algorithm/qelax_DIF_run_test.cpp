// The diffusion analysis as a whole program: nuvexec under mpiexec with 1,
// 2 and 3 processes on small networks whose energies can be checked by
// hand (a chain, a star, a node without out-links, a seed in no row), the
// run summary in the report, the report lines of four processes read by
// their framing, and the ends of a run that fails: protocol
// errors, a wrong column layout, a result file that cannot be written and
// an illegal parameter.
//
// Run safety, as tables of whole runs under -n 1 and -n 3, each case with
// its line and exit status and every input file checked byte for byte
// afterwards: outputs that name an input or another output (also through
// links and other spellings), outputs that cannot be written, bad node
// numbers, link counts and weights, cut input, inputs that are no regular
// files, missing parts, seed files, outputs that are named pipes or name a
// validation part file, names of 255 bytes and names with colons, a
// validation file that cannot be used (found before the first pass); the
// Seed element as the reader parses it, seed lines, seeds in no row, the
// cap on the seed lines' warnings, weighted degrees beyond 64 bits and end
// conditions that could only be met before the first iteration; a worker
// killed while the master writes a large CSV, which leaves no file or the
// complete one; a job ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT while the
// master writes, which ends with 128 + the signal and leaves the older files,
// and one sent to a worker alone, which leaves no claim of the master and
// none of its files put in place, also beside a second job on the same
// outputs, a word of which the master takes from its own job alone;
// writes over the file-size limit, which fail with "File too large"; a job
// whose process manager's proxy is killed, which leaves no process
// running; a signal as MPI stops, which ends the job at once, its files in
// place, and an MPI_Finalize that does not return, which ends the job at
// its bound with every process's last line, a stop after it leaving the
// job the run's status (jobs on two host names, also confined as a default
// container and over TCP alone, end without it); SIGHUP to a worker at
// each instant of its start, which ends the job; the
// temporary file and the claims of a job killed outright, which the next
// run removes, its claims also where it writes another report (but not a
// user's file that only bears a claim's name); a job at
// work on the same result or report, which refuses
// another job before it writes or removes anything; a stop at any moment of a job's
// start, and one that reaches mpiexec before its proxy starts the
// processes (also for a user in many groups), which end the job within
// seconds; a run without mpiexec, which goes on when the shell that
// started it ends; and a run started with SIGHUP ignored, which goes on
// past one at any moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qelax_hiddenfiletest.h"
#include "qelax_netgen.h"
#include "qelax_otheruser.h"
#include "qelax_procwatch.h"
#include "qelax_reporttest.h"
#include "qelax_runcases.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"
#include "qelax_string_manip.h"

namespace {

// The next run's log names each file `left` (path: bytes) as removed, a
// claim as a claim, and no other.
void expectLeftoversRemoved(const std::string& output,
                            const std::map<std::string, uintmax_t>& left) {
  EXPECT_EQ(qelaxCountOccurrences(output, "Log;|0;|Removed "), int(left.size())) << output;
  for (const auto& [name, bytes] : left) {
    const bool claim = name.find(".nuvexec-job-") != std::string::npos;
    EXPECT_NE(output.find("Log;|0;|Removed " + name + " (" + std::to_string(bytes) +
                          " bytes): " + (claim ? "a claim" : "a temporary file") +
                          " left by a run that was ended without its cleanup;|LogEnd\n"),
              std::string::npos)
        << output;
  }
}

const char kTerminated[] = "Log;|0;|DIF Terminated Successfully;|LogEnd\n";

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
    std::string error;
    ASSERT_TRUE(qelaxWriteRows(ivDir + "/net.bin",
                               {{"caller", "Numeric", "LineNumber"},
                                {"callee", "Numeric", "Explanatory"},
                                {"weight", "Numeric", "Explanatory"}},
                               values, error))
        << error;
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
                          ivDir + "/report.xml");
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
    EXPECT_EQ(qelaxReadTextFile(ivDir + "/out.csv"), expected);
    EXPECT_EQ(qelaxCountOccurrences(r.output, kTerminated), 1);
    EXPECT_EQ(qelaxCountOccurrences(r.output, "Log;|0;|nuvexec Terminated Successfully;|LogEnd"),
              processes);
    // The seed listed twice is dropped with a warning.
    EXPECT_NE(r.output.find("Warning;|5003;|5;|Warning: ignoring repeated seed 1 - 5 ;|WarningEnd"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Log;|1;|Diffusion Model 1, Iteration 1 diffVal = 0.5\n;|LogEnd"),
              std::string::npos);
    const std::string report = qelaxReadTextFile(ivDir + "/report.xml");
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
    EXPECT_EQ(qelaxReadTextFile(ivDir + "/out.csv"),
              "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n"
              "7,0.25,1,1,1,1\n"
              "5000000000,0.75,1,1,1,1\n");
    EXPECT_NE(qelaxReadTextFile(ivDir + "/report.xml").find("<Model1iterations>2</Model1iterations>"),
              std::string::npos);
  }
}

TEST_F(QELAXDIFRunTest, ReportLinesOfFourProcessesKeepTheirFraming) {
  // Every process prints a progress report of several lines at the end of
  // each pass, all at about the same moment; under mpiexec their outputs
  // meet in one stream. Each report line must arrive whole: read by its
  // framing, the output gives every process's reports complete and in
  // their order.
  ASSERT_EQ(qelaxSpawn(std::string(NUV_DIFNET) + " network " + ivDir +
                           "/net.bin --rows 3000 --nodes 400 --seed 3")
                .status,
            0);
  writeParams("1\n2\n3\n", "<MaxNumIterations>25</MaxNumIterations>\n"
                            "<EndConditionValue>1e-30</EndConditionValue>\n");
  const QELAXSpawnResult r = run(4);
  ASSERT_EQ(r.status, 0) << r.output;
  std::string fault;
  const std::vector<std::string> records = qelax_report_test::records(r.output, fault);
  EXPECT_EQ(fault, "");
  // Passes: the normalizer, the weighted degrees and 25 diffusion passes.
  const int passes = 2 + 25;
  std::map<int, int> reports;  // rank -> number of its last progress report
  int iterations = 0;
  for (const std::string& record : records) {
    const size_t at = record.find("[Worker:");
    if (record.compare(0, 8, "Log;|1;|") == 0 && at != std::string::npos) {
      const int rank = std::stoi(record.substr(at + 8));
      const size_t number = record.find("ProgressReport:", at);
      ASSERT_NE(number, std::string::npos) << record;
      EXPECT_EQ(std::stoi(record.substr(number + 15)), reports[rank] + 1) << record;
      reports[rank] = std::stoi(record.substr(number + 15));
      EXPECT_NE(record.find("\nMethod name:"), std::string::npos) << record;
      EXPECT_EQ(record.substr(record.size() - 11), "\n\n;|LogEnd\n") << record;
    }
    if (record.find("Log;|1;|Diffusion Model 1, Iteration ") == 0) ++iterations;
  }
  // Every process reports each of its passes; the master also each end of
  // a pass.
  ASSERT_EQ(reports.size(), 4u) << r.output;
  EXPECT_EQ(reports[0], 2 * passes);
  for (int rank = 1; rank < 4; ++rank) EXPECT_EQ(reports[rank], passes) << rank;
  EXPECT_EQ(iterations, 25);
  EXPECT_EQ(qelaxCountOccurrences(r.output, "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n"),
            4);
}

TEST_F(QELAXDIFRunTest, TracedReadsAndWritesOfTheDataAreThoseOfEveryRequestAndMerge) {
  // From verbosity 40 on, every write and read of the data object is
  // traced: a job of one process writes each pass's request although no
  // process receives it, and the master of three merges and reads through
  // streams (rank 2 merges into rank 0 after rank 1's copy).
  writeNetwork({{1, {{2, 1.0}}}, {2, {{3, 2.0}}}, {3, {{1, 1.0}}}});
  writeParams("1\n",
              "<MaxNumIterations>2</MaxNumIterations>\n<VerbosityLevel>40</VerbosityLevel>\n");
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const QELAXSpawnResult one = run(1);
  ASSERT_EQ(one.status, 0) << one.output;
  EXPECT_EQ(count(one.output, "-- writePrimitive finished"), 4);  // four passes
  EXPECT_EQ(count(one.output, "-- readPrimitive finished"), 0);
  const QELAXSpawnResult three = run(3);
  ASSERT_EQ(three.status, 0) << three.output;
  // Per pass: the request on rank 0 (1), read on 2 workers (2); results
  // written on 2 workers (2); rank 0 copies rank 1's, merges rank 2's
  // (two reads, one write) and reads the merge (one read).
  EXPECT_EQ(count(three.output, "-- writePrimitive finished"), 4 * (1 + 2 + 1));
  EXPECT_EQ(count(three.output, "-- readPrimitive finished"), 4 * (2 + 2 + 1));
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
                          "writing output file (No space left on device);|ErrorEnd"),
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

// ---------------------------------------------------------------------------
// Run safety
// ---------------------------------------------------------------------------

class QELAXDIFSafetyTest : public QELAXDIFRunTest {
 protected:
  // However a test ends (an assertion may leave before the test ends its
  // endless runs), no process of its runs outlives it: those whose command
  // line names the test's own folder are ended.
  void TearDown() override {
    for (pid_t left : qelaxLiveProcessesNamed(ivDir + "/")) kill(left, SIGKILL);
    qelaxClearFileFlags(ivDir);
    QELAXDIFRunTest::TearDown();
  }
  // A run that goes on until it is ended: energy passed around a cycle and
  // kept at 0.999999 in every iteration fades below the end condition only
  // after hundreds of millions of iterations.
  void writeEndlessRun() { writeCycleRun(2000000000); }
  // The same cycle for the given number of iterations, each of which
  // reports its progress.
  void writeCycleRun(int iterations) {
    writeNetwork({{1, {{2, 1.0}}}, {2, {{3, 1.0}}}, {3, {{1, 1.0}}}});
    writeParams("1\n", "<SpreadCoefficient>0.999999</SpreadCoefficient>\n"
                "<EndConditionValue>1e-300</EndConditionValue>\n"
                "<MaxNumIterations>" + std::to_string(iterations) + "</MaxNumIterations>\n");
  }
  // The command of a job of `processes` run by the slow driver (markers in
  // `markers`) on the folder's params.xml and net.bin, writing report.xml,
  // its output into `log`.
  std::string slowJob(int processes, const std::string& markers, const std::string& log) const {
    return "exec " + std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
           NUV_SLOW_DRIVER + " " + markers + " " + ivDir + "/params.xml " + ivDir + "/net.bin " +
           ivDir + "/report.xml > " + log + " 2>&1";
  }
  // A run whose result, about 70000 nodes, is a CSV of almost 2 MB,
  // written in blocks of 1 MB: net.bin and params.xml.
  void writeTwoMegabyteRun() {
    ASSERT_EQ(qelaxSpawn(std::string(NUV_DIFNET) + " network " + ivDir +
                         "/net.bin --rows 300000 --nodes 200000 --seed 5")
                  .status,
              0);
    writeParams("1\n2\n3\n", "<MaxNumIterations>2</MaxNumIterations>\n");
  }
  // Waits until the log holds the step's text (false past the wait limit).
  bool waitForStep(const std::string& log, const std::string& step) {
    return qelaxWaitFor(
        [&] { return qelaxReadTextFile(log).find(step) != std::string::npos; });
  }

  // One case: what it changes in the default run (a three-caller network
  // net.bin, seeds.txt, params.xml with the result out.csv, the report
  // report.xml), its exit status, its lines (in this order) and, for a
  // run that succeeds, a check of its result (or a further check of the
  // output of a run that fails).
  struct Case {
    Case(std::string n, std::function<void()> p, int st, std::vector<std::string> l,
         std::function<void(const QELAXSpawnResult&)> c = nullptr)
        : name(std::move(n)), prepare(std::move(p)), status(st), lines(std::move(l)),
          check(std::move(c)) {}
    std::string name;
    std::function<void()> prepare;
    int status;
    std::vector<std::string> lines;
    std::function<void(const QELAXSpawnResult&)> check;
  };

  void defaults() {
    ivParamArg = ivDir + "/params.xml";
    ivDataArg = ivDir + "/net.bin";
    ivReportArg = ivDir + "/report.xml";
    ivResultArg = ivDir + "/out.csv";
    writeNetwork({{1, {{2, 1.0}, {3, 2.0}}}, {2, {{3, 1.0}}}, {4, {{1, 0.5}}}});
    writeParams("1\n");
  }

  QELAXSpawnResult runArgs(int processes) {
    return qelaxSpawn(ivLauncher + std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) +
                          " " + ivProgram + " '" + ivParamArg + "' '" + ivDataArg + "' '" +
                          ivReportArg + "'");
  }

  // Runs every case with 1 and 3 processes in a fresh folder: the status,
  // the lines in order, the inputs byte for byte, and that a failed run
  // writes nothing at all (no result, no report, no temporary file) while
  // a successful one adds exactly its result file and its report.
  void runCases(const std::vector<Case>& cases) {
    qelaxForEachCaseRun(cases, ivDir, [&](const Case& c, int processes) {
      defaults();
      ivAlsoWritten.clear();
      ivLauncher.clear();
      ivProgram = NUV_NUVEXEC;
      c.prepare();
      const std::map<std::string, std::string> before = qelaxSnapshot(ivDir);
      const QELAXSpawnResult r = runArgs(processes);
      EXPECT_EQ(r.status, c.status) << r.output;
      qelaxExpectLinesInOrder(r.output, c.lines);
      if (::testing::Test::HasFatalFailure()) return;
      std::map<std::string, std::string> after = qelaxSnapshot(ivDir);
      std::set<std::string> added;
      if (c.status == 0) {
        EXPECT_EQ(qelaxCountOccurrences(r.output, kTerminated), 1) << r.output;
        for (const std::string& output : {ivResultArg, ivReportArg}) {
          // (A device outside the folder is written in place.)
          if (output.rfind(ivDir + "/", 0) == 0) added.insert(output);
        }
        for (const std::string& output : ivAlsoWritten) after[output] = before.at(output);
      } else {
        EXPECT_EQ(r.output.find("Terminated Successfully"), std::string::npos) << r.output;
      }
      if (c.check) c.check(r);
      // Nothing else appeared, nothing changed.
      qelaxExpectOnlyAdded(before, after, added);
    });
  }

  std::string clash(const std::string& what, const std::string& output, const std::string& role,
                    const std::string& other) {
    return "Error;|2302;|" + output + ";|QELAXControl::execute: the " + what + " " + output +
           " is the same file as the " + role + " " + other + "; nothing was written;|ErrorEnd";
  }
  void writeParamsText(const std::string& body) { std::ofstream(ivDir + "/params.xml") << body; }
  std::string paramsWith(const std::string& output, const std::string& extra = "") {
    return "<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n<Seed> " + ivDir +
           "/seeds.txt </Seed>\n<OutputFileName>" + output + "</OutputFileName>\n" + extra +
           "</NUVInput>\n";
  }
  // Rows of three columns, with the column file's types.
  void writeRows(const std::vector<double>& values, const char* calleeType = "Numeric",
                 const char* weightType = "Numeric", std::vector<int64_t> parts = {}) {
    QELAXNetSpec spec;
    spec.columns = {{"caller", "Numeric", "LineNumber"},
                    {"callee", calleeType, "Explanatory"},
                    {"weight", weightType, "Explanatory"}};
    spec.values = values;
    spec.partRows = parts;
    std::string error;
    ASSERT_TRUE(qelaxWriteNetSpec(ivDir + "/net.bin", spec, error)) << error;
  }

  std::string ivParamArg, ivDataArg, ivReportArg;
  // What the job is started under (another user, a session of its own):
  // a command ending in a blank, or nothing.
  std::string ivLauncher;
  // The program the job runs: the build's, or a copy that the job's user
  // can reach.
  std::string ivProgram = NUV_NUVEXEC;
  // The result file that a successful case adds (the parameter file's).
  std::string ivResultArg;
  // Files that a successful case writes besides out.csv and the report
  // named on the command line (the file a link names).
  std::vector<std::string> ivAlsoWritten;
};

// The good rows of the default network, for cases that add bad ones.
const std::vector<double> kGoodRows = {1, 0, 2, 1, 2, 1.0, 1, 3, 2.0, 1, 0, 7788,
                                       2, 0, 1, 2, 3, 1.0, 2, 0, 7788};

std::vector<double> withRows(std::vector<double> rows, const std::vector<double>& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

TEST_F(QELAXDIFSafetyTest, NoOutputOverwritesAnInputOrAnotherOutput) {
  const std::string d = ivDir;
  const std::vector<Case> cases = {
      {"report names the data file", [&] { ivReportArg = d + "/net.bin"; }, 1,
       {clash("report", d + "/net.bin", "data file", d + "/net.bin")}},
      {"report names the data file spelled with ./", [&] { ivReportArg = d + "/./net.bin"; }, 1,
       {clash("report", d + "/./net.bin", "data file", d + "/net.bin")}},
      {"report names the parameter file through a link",
       [&] { std::filesystem::create_symlink(d + "/params.xml", d + "/link.xml");
             ivReportArg = d + "/link.xml"; },
       1, {clash("report", d + "/link.xml", "parameter file", d + "/params.xml")}},
      {"report names the column file", [&] { ivReportArg = d + "/net.bin.info"; }, 1,
       {clash("report", d + "/net.bin.info", "column file", d + "/net.bin.info")}},
      {"report names the seed file", [&] { ivReportArg = d + "/seeds.txt"; }, 1,
       {clash("report", d + "/seeds.txt", "seed file", d + "/seeds.txt")}},
      {"result file names the data file", [&] { writeParamsText(paramsWith(d + "/net.bin")); }, 1,
       {clash("result file", d + "/net.bin", "data file", d + "/net.bin")}},
      {"result file names the parameter file",
       [&] { writeParamsText(paramsWith(d + "/params.xml")); }, 1,
       {clash("result file", d + "/params.xml", "parameter file", d + "/params.xml")}},
      {"result file names the seed file", [&] { writeParamsText(paramsWith(d + "/seeds.txt")); },
       1, {clash("result file", d + "/seeds.txt", "seed file", d + "/seeds.txt")}},
      {"result file names the column file",
       [&] { writeParamsText(paramsWith(d + "/net.bin.info")); }, 1,
       {clash("result file", d + "/net.bin.info", "column file", d + "/net.bin.info")}},
      {"result file is a hard link of the data file",
       [&] { std::filesystem::create_hard_link(d + "/net.bin", d + "/hard.csv");
             writeParamsText(paramsWith(d + "/hard.csv")); },
       1, {clash("result file", d + "/hard.csv", "data file", d + "/net.bin")}},
      {"result file names a data file part",
       [&] { writeRows(kGoodRows, "Numeric", "Numeric", {3, 4});
             writeParamsText(paramsWith(d + "/net.bin.1",
                                        "<MultipleTrainFiles>True</MultipleTrainFiles>\n")); },
       1, {clash("result file", d + "/net.bin.1", "data file part", d + "/net.bin.1")}},
      {"report names the result file", [&] { ivReportArg = d + "/out.csv"; }, 1,
       {clash("report", d + "/out.csv", "result file", d + "/out.csv")}},
      {"result file in a missing directory",
       [&] { writeParamsText(paramsWith(d + "/missing/out.csv")); }, 1,
       {"Error;|2302;|" + d + "/missing/out.csv;|QELAXControl::execute: the result file " + d +
        "/missing/out.csv cannot be written: its directory " + d +
        "/missing cannot take a new file (No such file or directory); nothing was "
        "written;|ErrorEnd"}},
      {"report in a missing directory", [&] { ivReportArg = d + "/missing/report.xml"; }, 1,
       {"Error;|2302;|" + d + "/missing/report.xml;|QELAXControl::execute: the report " + d +
        "/missing/report.xml cannot be written"}},
      {"report is a directory",
       [&] { std::filesystem::create_directory(d + "/r.d"); ivReportArg = d + "/r.d"; }, 1,
       {"Error;|2302;|" + d + "/r.d;|QELAXControl::execute: the report " + d +
        "/r.d cannot be written: it is a directory; nothing was written;|ErrorEnd"}},
      // Writes through a link replace the file the link names, not the link.
      {"report through a link to an older report",
       [&] { std::ofstream(d + "/old.xml") << "old\n";
             std::filesystem::create_symlink(d + "/old.xml", d + "/rl.xml");
             ivReportArg = d + "/rl.xml";
             ivAlsoWritten.push_back(d + "/old.xml"); },
       0, {kTerminated},
       [&](const QELAXSpawnResult&) {
         EXPECT_TRUE(std::filesystem::is_symlink(d + "/rl.xml"));
         EXPECT_NE(qelaxReadTextFile(d + "/old.xml").find("<NUVReport>"), std::string::npos);
       }},
  };
  runCases(cases);
}

// The report can still fail after the last pass (a full device passes the
// set-up check): the run does not claim success, and the result file,
// which is put in place with the report, stays the older one.
TEST_F(QELAXDIFSafetyTest, AReportFailingAfterTheLastPassLeavesTheOlderResult) {
  const std::string d = ivDir;
  const std::vector<Case> cases = {
      {"report on a full device",
       [&] { std::ofstream(d + "/out.csv") << "older result\n"; ivReportArg = "/dev/full"; }, 99,
       {"Error: Could not write output file /dev/full\n",
        "Error;|2301;|/dev/full;|Could not write output file (No space left on device);|ErrorEnd"}},
  };
  runCases(cases);
}

// Outputs that can be written but not replaced (or not opened), refused
// before the first pass: nothing is written (no hidden temporary file
// either: runCases compares every file of the folder), no pass runs. The
// cases need device nodes, file flags, mount namespaces and another user,
// as root has them; elsewhere the test is skipped. The case of another
// user runs a copy of the program from a folder that user can enter; where
// the user cannot reach the test folder, that case is left out and the
// test ends skipped with the reason, after the other cases.
TEST_F(QELAXDIFSafetyTest, OutputsThatCannotBeReplacedAreRefusedBeforeTheFirstPass) {
  const std::string d = ivDir;
  const std::string probe = d + "/probe";
  std::ofstream(probe) << "x";
  if (getuid() != 0 || !qelaxChangeFileFlags(probe, FS_APPEND_FL, true) ||
      mknod((d + "/disk").c_str(), S_IFBLK | 0600, makedev(240, 0)) != 0 ||
      qelaxSpawn("unshare -m true").status != 0) {
    qelaxClearFileFlags(d);
    GTEST_SKIP() << "needs root with device nodes, file flags and mount namespaces";
  }
  // The case makes the test folder one that every user may enter; its
  // parent must be one already.
  QELAXOtherUserPlace otherUser;
  std::string otherUserMissing;
  const bool asOtherUser =
      otherUser.prepare({NUV_NUVEXEC}, {std::filesystem::path(d).parent_path().string()},
                        otherUserMissing);
  const std::string otherUserCase = "result file of another user in a shared folder";
  auto refused = [](const std::string& what, const std::string& name, const std::string& why) {
    return "Error;|2302;|" + name + ";|QELAXControl::execute: the " + what + " " + name +
           " cannot be written: " + why + "; nothing was written;|ErrorEnd";
  };
  auto noPass = [](const QELAXSpawnResult& r) {
    EXPECT_EQ(r.output.find("Time spent ["), std::string::npos) << r.output;
  };
  auto device = [&](const std::string& name, mode_t kind) {
    ASSERT_EQ(mknod((d + "/" + name).c_str(), kind | 0600, makedev(240, 0)), 0);
  };
  auto flagged = [&](const std::string& name, int flag) {
    std::ofstream(d + "/" + name) << "older\n";
    ASSERT_TRUE(qelaxChangeFileFlags(d + "/" + name, flag, true));
  };
  auto appendOnlyFolder = [&](const std::string& name) {
    std::filesystem::create_directory(d + "/" + name);
    ASSERT_TRUE(qelaxChangeFileFlags(d + "/" + name, FS_APPEND_FL, true));
  };
  auto newInAppendOnly = [&](const std::string& name) {
    return "its directory " + d + "/" + name +
           " is append-only (chattr +a), so no new file can be put in place in it";
  };
  const std::string blockDevice = "it is a block device, which would be written over from its start";
  const std::vector<Case> cases = {
      {"result file is a block device",
       [&] { device("disk", S_IFBLK); writeParamsText(paramsWith(d + "/disk")); }, 1,
       {refused("result file", d + "/disk", blockDevice)}, noPass},
      {"report is a block device", [&] { device("disk", S_IFBLK); ivReportArg = d + "/disk"; }, 1,
       {refused("report", d + "/disk", blockDevice)}, noPass},
      {"result file is a device without a driver",
       [&] { device("tty", S_IFCHR); writeParamsText(paramsWith(d + "/tty")); }, 1,
       {refused("result file", d + "/tty",
                "it cannot be opened for writing (No such device or address)")},
       noPass},
      {"report is the terminal of a job without one",
       [&] { ivLauncher = "setsid -w "; ivReportArg = "/dev/tty"; }, 1,
       {refused("report", "/dev/tty", "it cannot be opened for writing (No such device or address)")},
       noPass},
      {"report is append-only", [&] { flagged("report.xml", FS_APPEND_FL); }, 1,
       {refused("report", d + "/report.xml", "it is append-only (chattr +a), so it cannot be replaced")},
       noPass},
      {"result file is immutable", [&] { flagged("out.csv", FS_IMMUTABLE_FL); }, 1,
       {refused("result file", d + "/out.csv",
                "it is immutable (chattr +i), so it cannot be replaced")},
       noPass},
      // A new name there could be written but never renamed into place.
      {"new result file in an append-only folder",
       [&] { appendOnlyFolder("ao"); writeParamsText(paramsWith(d + "/ao/out.csv")); }, 1,
       {refused("result file", d + "/ao/out.csv", newInAppendOnly("ao"))}, noPass},
      {"new report in an append-only folder",
       [&] { appendOnlyFolder("ao"); ivReportArg = d + "/ao/report.xml"; }, 1,
       {refused("report", d + "/ao/report.xml", newInAppendOnly("ao"))}, noPass},
      {"result file in an append-only folder",
       [&] { std::filesystem::create_directory(d + "/log");
             std::ofstream(d + "/log/out.csv") << "older\n";
             ASSERT_TRUE(qelaxChangeFileFlags(d + "/log", FS_APPEND_FL, true));
             writeParamsText(paramsWith(d + "/log/out.csv")); },
       1,
       {refused("result file", d + "/log/out.csv",
                "its directory " + d + "/log is append-only (chattr +a), so no file in it can be "
                "replaced")},
       noPass},
      {"result file is a mount point",
       [&] { std::ofstream(d + "/out.csv") << "older\n";
             std::ofstream(d + "/over.csv") << "mounted\n";
             ivLauncher = "unshare -m --propagation private sh -c 'mount --bind " + d +
                          "/over.csv " + d + "/out.csv && exec \"$0\" \"$@\"' "; },
       1,
       {refused("result file", d + "/out.csv",
                "a file is mounted on it (a mount point), so it cannot be replaced")},
       noPass},
      {otherUserCase,
       [&] { std::filesystem::create_directory(d + "/shared");
             ASSERT_EQ(chmod((d + "/shared").c_str(), 01777), 0);
             std::ofstream(d + "/shared/out.csv") << "theirs\n";
             ASSERT_EQ(chmod((d + "/shared/out.csv").c_str(), 0666), 0);
             ASSERT_EQ(chown((d + "/shared/out.csv").c_str(), 12345, 12345), 0);
             ASSERT_EQ(chmod(d.c_str(), 0755), 0);
             writeParamsText(paramsWith(d + "/shared/out.csv"));
             ivReportArg = d + "/shared/report.xml";
             ivLauncher = otherUser.launcher();
             ivProgram = otherUser.copyOf(NUV_NUVEXEC); },
       1,
       {refused("result file", d + "/shared/out.csv",
                "it belongs to another user (uid 12345) in the shared directory " + d +
                    "/shared (sticky bit), where only the file's or the directory's owner can "
                    "replace it")},
       noPass},
  };
  std::vector<Case> runnable;
  std::copy_if(cases.begin(), cases.end(), std::back_inserter(runnable),
               [&](const Case& c) { return asOtherUser || c.name != otherUserCase; });
  runCases(runnable);
  if (!asOtherUser) {
    GTEST_SKIP() << "the case \"" << otherUserCase << "\" was left out: " << otherUserMissing;
  }
}

TEST_F(QELAXDIFSafetyTest, BadInputValuesEndTheRunNamingRowAndValue) {
  const std::string d = ivDir;
  const std::string data = "Error;|2305;|" + d + "/net.bin;|";
  const std::vector<Case> cases = {
      {"categorical callee", [&] { writeRows(kGoodRows, "Categorical"); }, 1,
       {"Error;|2306;|" + d + "/net.bin.info;|QELAXDIFData: the callee column callee is "
        "Categorical; it must be Numeric;|ErrorEnd"}},
      {"categorical weight", [&] { writeRows(kGoodRows, "Numeric", "Categorical"); }, 1,
       {"Error;|2306;|" + d + "/net.bin.info;|QELAXDIFData: the weight column weight is "
        "Categorical; it must be Numeric;|ErrorEnd"}},
      {"missing caller", [&] { writeRows(withRows(kGoodRows, {-99999, 0, 1, -99999, 4, 1.0})); },
       1, {data + "Row 8 at byte offset 168: the caller column caller holds -99999 (the "
           "missing-value mark), which is not a node number"}},
      {"negative caller", [&] { writeRows(withRows(kGoodRows, {-5, 0, 1, -5, 4, 1.0})); }, 1,
       {data + "Row 8 at byte offset 168: the caller column caller holds -5, which is not a "
               "node number"}},
      {"fractional callee", [&] { writeRows(withRows(kGoodRows, {5, 0, 1, 5, 2.5, 1.0, 5, 0, 7788})); },
       1, {data + "Row 9 at byte offset 192 (caller 5): the callee column callee holds 2.5, "
                  "which is not a node number"}},
      {"callee 2^64 - 1", [&] { writeRows(withRows(kGoodRows, {5, 0, 1, 5, 18446744073709551615.0, 1.0, 5, 0, 7788})); },
       1, {data + "Row 9 at byte offset 192 (caller 5): the callee column callee holds "
                  "18446744073709551616, which is not a node number"}},
      {"callee not a number", [&] { writeRows(withRows(kGoodRows, {5, 0, 1, 5, std::nan(""), 1.0, 5, 0, 7788})); },
       1, {data + "Row 9 at byte offset 192 (caller 5): the callee column callee holds nan"}},
      {"link count -1 with two links",
       [&] { writeRows(withRows(kGoodRows, {5, 0, -1, 5, 6, 1.0, 5, 7, 1.0, 5, 0, 7788})); }, 1,
       {data + "QELAXDIFData::checkMatStateValidity: the header of caller 5 announces -1 links; "
               "a link count must be a whole number of at least 0;|ErrorEnd"}},
      {"fractional link count",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 1.5, 5, 6, 1.0, 5, 0, 7788})); }, 1,
       {data + "QELAXDIFData::checkMatStateValidity: the header of caller 5 announces 1.5 links"}},
      {"link count not a number",
       [&] { writeRows(withRows(kGoodRows, {5, 0, std::nan(""), 5, 6, 1.0, 5, 0, 7788})); }, 1,
       {data + "Row 8 at byte offset 168 (caller 5): the weight column weight holds nan, whose "
               "integer part does not fit a signed 64-bit integer !!;|ErrorEnd"}},
      {"input ending inside a block",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 2, 5, 6, 1.0})); }, 1,
       {data + "QELAXDIFData::finishIteration: the input ends inside the block of caller 5: no "
               "footer (callee 0, weight 7788) after its last link;|ErrorEnd"}},
      {"weight beyond 64 bits",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 1, 5, 6, 1e19, 5, 0, 7788})); }, 1,
       {data + "Row 9 at byte offset 192 (caller 5): the weight column weight holds 1e+19, "
               "whose integer part does not fit a signed 64-bit integer !!;|ErrorEnd"}},
      {"negative weight is used and reported once per caller",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 3, 5, 6, -1.0, 5, 7, -2.0, 5, 8, 4.0, 5, 0, 7788})); },
       0, {"Warning;|5005;|Warning: Caller 5 has a negative link weight -1 (callee 6); its "
           "shares follow the weights as they are, so energies may become negative;|WarningEnd"},
       [&](const QELAXSpawnResult& r) {
         EXPECT_EQ(qelaxCountOccurrences(r.output, "Warning;|5005;|"), 1) << r.output;
       }},
      // A caller's links in two blocks would share the row sum of the last.
      {"a caller in two blocks",
       [&] { writeRows(withRows(kGoodRows, {1, 0, 1, 1, 4, 1.0, 1, 0, 7788})); }, 1,
       {data + "QELAXDIFData: Row 8 at byte offset 168 (caller 1): a second block of caller 1 "
               "in the input; all links of a caller must be in one block (header, links, "
               "footer) !!;|ErrorEnd"}},
      {"a caller in two blocks, the second in a part",
       [&] { writeRows(withRows(kGoodRows, {1, 0, 1, 1, 4, 1.0, 1, 0, 7788}), "Numeric", "Numeric",
                       {5, 5});
             writeParamsText(paramsWith(d + "/out.csv",
                                        "<MultipleTrainFiles>True</MultipleTrainFiles>\n")); },
       1, {"Error;|2305;|" + d + "/net.bin.1;|QELAXDIFData: Row 3 at byte offset 48 (caller 1): "
           "a second block of caller 1"}},
      // A link to node 0 counts as a link and carries nothing: said once
      // per caller. (The warning is no line to expect before the success
      // line: under -n 3 a worker says it and the master the success, and
      // mpiexec passes on the lines of different processes in no set
      // order; the success line is counted for every case that succeeds.)
      {"links to node 0",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 3, 5, 0, 2.0, 5, 0, 3.0, 5, 6, 1.0, 5, 0, 7788,
                                            6, 0, 1, 6, 0, 4.0, 6, 0, 7788})); },
       0, {"Warning;|5006;|Warning: Caller 5 has a link to node 0 (weight 2); node 0 marks headers "
           "and footers, so the link counts toward the header's link count and carries nothing "
           "(callee numbers start at 1);|WarningEnd"},
       [&](const QELAXSpawnResult& r) {
         // The callers' processes warn in no set order.
         EXPECT_EQ(qelaxCountOccurrences(r.output, "Warning;|5006;|"), 2) << r.output;
         EXPECT_NE(r.output.find("Warning;|5006;|Warning: Caller 6 has a link to node 0 (weight "
                                 "4)"),
                   std::string::npos);
         const std::string csv = qelaxReadTextFile(d + "/out.csv");
         EXPECT_NE(csv.find("\n5,0,0,1,0,1\n6,0,1,0,1,0\n"), std::string::npos) << csv;
       }},
      // Weighted degrees are exact sums; one that does not fit 64 bits is
      // refused, also when every process's part of it fits.
      {"weighted in-degree beyond 64 bits",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 1, 5, 9, 6e18, 5, 0, 7788,
                                            6, 0, 1, 6, 9, 6e18, 6, 0, 7788})); },
       1, {data + "QELAXDIFData::endDataScan: node 9 has the weighted in-degree "
                  "12000000000000000000 (the sum of the integer parts of its incoming link "
                  "weights), which does not fit a signed 64-bit integer;|ErrorEnd"}},
      {"weighted out-degree below -2^63",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 2, 5, 6, -6e18, 5, 7, -6e18, 5, 0, 7788})); },
       1, {data + "QELAXDIFData::endDataScan: node 5 has the weighted out-degree "
                  "-12000000000000000000 (the sum of the integer parts of its outgoing link "
                  "weights), which does not fit a signed 64-bit integer;|ErrorEnd"}},
      {"weighted degrees beyond 64 bits on the way and within at the end",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 1, 5, 9, 6e18, 5, 0, 7788,
                                            6, 0, 1, 6, 9, 6e18, 6, 0, 7788,
                                            7, 0, 1, 7, 9, -6e18, 7, 0, 7788,
                                            8, 0, 3, 8, 10, 6e18, 8, 11, 6e18, 8, 12, -6e18,
                                            8, 0, 7788})); },
       0, {kTerminated},
       [&](const QELAXSpawnResult&) {
         const std::string csv = qelaxReadTextFile(d + "/out.csv");
         EXPECT_NE(csv.find("\n8,0,0,3,0,6000000000000000000\n9,0,3,0,6000000000000000000,0\n"),
                   std::string::npos)
             << csv;
       }},
      {"weights summed in 64 bits",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 2, 5, 3, 3e9, 5, 3, 3e9, 5, 0, 7788})); }, 0,
       {kTerminated},
       [&](const QELAXSpawnResult&) {
         const std::string csv = qelaxReadTextFile(d + "/out.csv");
         EXPECT_NE(csv.find("\n3,"), std::string::npos) << csv;
         EXPECT_NE(csv.find(",4,0,6000000003,0\n"), std::string::npos) << csv;  // node 3
         EXPECT_NE(csv.find("\n5,0,0,2,0,6000000000\n"), std::string::npos) << csv;
       }},
  };
  runCases(cases);
}

TEST_F(QELAXDIFSafetyTest, InputFilesMustBeRegularAndPartsWithoutGaps) {
  const std::string d = ivDir;
  const std::vector<Case> cases = {
      {"data file is a directory",
       [&] { std::filesystem::create_directory(d + "/dir.bin");
             std::ofstream(d + "/dir.bin.info") << "caller Numeric LineNumber\n";
             ivDataArg = d + "/dir.bin"; },
       1, {"Error;|2305;|" + d + "/dir.bin;|Input data file is a directory, not a regular file "
           "!!;|ErrorEnd"}},
      {"data file is a pipe",
       [&] { ASSERT_EQ(mkfifo((d + "/pipe.bin").c_str(), 0600), 0);
             ivDataArg = d + "/pipe.bin"; },
       1, {"Error;|2305;|" + d + "/pipe.bin;|Input data file is a named pipe (FIFO), not a "
           "regular file !!;|ErrorEnd"}},
      {"part 2 missing while part 3 exists",
       [&] { writeRows(withRows(kGoodRows, {5, 0, 1, 5, 6, 1.0, 5, 0, 7788}), "Numeric", "Numeric",
                       {3, 4, 1, 2});
             std::filesystem::remove(d + "/net.bin.2");
             writeParamsText(paramsWith(d + "/out.csv",
                                        "<MultipleTrainFiles>True</MultipleTrainFiles>\n")); },
       1, {"Error;|2305;|" + d + "/net.bin.2;|Input data file part " + d +
           "/net.bin.2 is missing, but part " + d + "/net.bin.3 exists !!;|ErrorEnd"}},
      {"part is a directory",
       [&] { writeRows(kGoodRows, "Numeric", "Numeric", {3, 4});
             std::filesystem::remove(d + "/net.bin.1");
             std::filesystem::create_directory(d + "/net.bin.1");
             writeParamsText(paramsWith(d + "/out.csv",
                                        "<MultipleTrainFiles>True</MultipleTrainFiles>\n")); },
       1, {"Error;|2305;|" + d + "/net.bin.1;|Input data file is a directory, not a regular file "
           "!!;|ErrorEnd"}},
      {"parts without a gap",
       [&] { writeRows(kGoodRows, "Numeric", "Numeric", {3, 4});
             writeParamsText(paramsWith(d + "/out.csv",
                                        "<MultipleTrainFiles>True</MultipleTrainFiles>\n")); },
       0, {kTerminated}},
  };
  runCases(cases);
}

TEST_F(QELAXDIFSafetyTest, SeedAndParameterFiles) {
  const std::string d = ivDir;
  const std::vector<Case> cases = {
      {"seed file is a directory",
       [&] { std::filesystem::create_directory(d + "/seeddir");
             writeParamsText("<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n<Seed> " + d +
                             "/seeddir </Seed>\n<OutputFileName>" + d +
                             "/out.csv</OutputFileName>\n</NUVInput>\n"); },
       99, {"Error;|2307;|" + d + "/seeddir;|QELAXDIFData::readSeedFile: Unable to open seed "
            "file;|ErrorEnd", "Ill termination of nuvexec"}},
      // The element is read as the XML reader reads every element.
      {"Seed element over three lines",
       [&] { writeParamsText("<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n<Seed>\n" + d +
                             "/seeds.txt\n</Seed>\n<OutputFileName>" + d +
                             "/out.csv</OutputFileName>\n</NUVInput>\n"); },
       0, {"find seed file: [" + d + "/seeds.txt]\n", kTerminated}},
      {"Seed element without a name",
       [&] { writeParamsText("<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n<Seed> </Seed>\n"
                             "<OutputFileName>" + d + "/out.csv</OutputFileName>\n</NUVInput>\n"); },
       99, {"Error;|2307;|" + d + "/params.xml;|QELAXDIFData::readSeedFile: Unable to open seed "
            "file (visual version) ;|ErrorEnd"}},
      {"final line end of the seed file is no line",
       [&] { std::ofstream(d + "/seeds.txt") << "1\n2\n"; }, 0, {kTerminated},
       [&](const QELAXSpawnResult& r) {
         EXPECT_EQ(r.output.find("Warning;|5003;|"), std::string::npos) << r.output;
       }},
      {"seed file without a usable seed",
       [&] { std::ofstream(d + "/seeds.txt") << "0\n"; }, 0,
       {"Warning;|5003;|1;|", "Warning;|5003;|" + d + "/seeds.txt;|Warning: the seed file holds "
        "no usable seed; every energy stays 0;|WarningEnd", kTerminated}},
      {"a 100 KB line before the seed line",
       [&] { writeParamsText(paramsWith(d + "/out.csv", "<TagPrefix>" + std::string(100000, 'p') +
                                                           "</TagPrefix>\n")); },
       0, {"find seed file: [" + d + "/seeds.txt]", kTerminated}},
  };
  runCases(cases);
}

// The seed file is the one the top-level Seed element names; seed lines
// are whole numbers with nothing but blanks after them; seeds in no row of
// the input are named once; the run always goes through the weighted
// degrees and one iteration, whatever the end condition.
TEST_F(QELAXDIFSafetyTest, SeedElementSeedLinesAndTheEndCondition) {
  const std::string d = ivDir;
  const std::string header =
      "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n";
  // The default network seeded at 1, after one iteration and after two
  // (the second changes nothing), and seeded at 2.
  const std::string seededAt1 =
      header + "1,0.5,1,2,0,3\n2,0.166667,1,1,1,1\n3,0.333333,2,0,3,0\n4,0,0,1,0,0\n";
  const std::string seededAt1Twice =
      header + "1,0.5,1,2,0,3\n2,0.0833333,1,1,1,1\n3,0.416667,2,0,3,0\n4,0,0,1,0,0\n";
  const std::string seededAt2 =
      header + "1,0,1,2,0,3\n2,0.5,1,1,1,1\n3,0.5,2,0,3,0\n4,0,0,1,0,0\n";
  auto csvIs = [&](const std::string& expected) {
    return [&, expected](const QELAXSpawnResult&) {
      EXPECT_EQ(qelaxReadTextFile(d + "/out.csv"), expected);
    };
  };
  auto seedElement = [&](const std::string& before, const std::string& element) {
    std::ofstream(d + "/wrong.txt") << "2\n";
    writeParamsText("<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n" + before + element +
                    "\n<OutputFileName>" + d + "/out.csv</OutputFileName>\n</NUVInput>\n");
  };
  auto oneIteration = [&](const std::string& extra) {
    return [&, extra] { writeParamsText(paramsWith(d + "/out.csv", extra)); };
  };
  auto iterationLines = [&](int count) {
    return [&, count](const QELAXSpawnResult& r) {
      EXPECT_EQ(qelaxCountOccurrences(r.output, "Diffusion Model 1, Iteration "), count)
          << r.output;
      EXPECT_EQ(qelaxReadTextFile(d + "/out.csv"), count == 1 ? seededAt1 : seededAt1Twice);
    };
  };
  std::string manyBad;
  for (int i = 0; i < 1000; ++i) manyBad += "x\n";
  const std::vector<Case> cases = {
      {"a <Seed> inside another element and in an attribute above the real one",
       [&] { seedElement("<Other><Seed>" + d + "/wrong.txt</Seed></Other>\n<Note text=\"<Seed>" +
                             d + "/wrong.txt</Seed>\"/>\n",
                         "<Seed>" + d + "/seeds.txt</Seed>"); },
       0, {"Seed file: " + d + "/seeds.txt\n", "find seed file: [" + d + "/seeds.txt]\n",
           kTerminated},
       csvIs(seededAt1Twice)},
      {"Seed element with an attribute",
       [&] { seedElement("", "<Seed kind=\"file\">" + d + "/seeds.txt</Seed>"); }, 0,
       {"find seed file: [" + d + "/seeds.txt]\n", kTerminated}, csvIs(seededAt1Twice)},
      {"entities in the seed file's name",
       [&] { std::ofstream(d + "/it's.txt") << "1\n";
             seedElement("", "<Seed> " + d + "/it&apos;s&#0046;txt </Seed>"); },
       0, {"find seed file: [" + d + "/it's.txt]\n", kTerminated}, csvIs(seededAt1Twice)},
      {"seed lines with something after the number",
       [&] { std::ofstream(d + "/seeds.txt") << "1.5\n1e3\n12abc\n2 \n"; }, 0,
       {"Warning;|5003;|1;|Warning: ignoring empty line or invalid numeric value - 1 ;|WarningEnd",
        "Warning;|5003;|2;|", "Warning;|5003;|3;|", kTerminated},
       [&](const QELAXSpawnResult& r) {
         EXPECT_EQ(qelaxCountOccurrences(r.output, "Warning;|5003;|"), 3) << r.output;
         EXPECT_EQ(qelaxReadTextFile(d + "/out.csv"), seededAt2);
       }},
      {"a thousand bad seed lines",
       [&] { std::ofstream(d + "/seeds.txt") << manyBad << "1\n"; }, 0,
       {"Warning;|5003;|100;|", "Warning;|5003;|" + d + "/seeds.txt;|Warning: Ignored 1000 seed "
        "lines in all that are empty, hold an invalid numeric value or repeat a seed; the first "
        "100 are listed above;|WarningEnd", kTerminated},
       [&](const QELAXSpawnResult& r) {
         EXPECT_EQ(qelaxCountOccurrences(r.output, "Warning;|5003;|"), 101) << r.output;
         EXPECT_EQ(qelaxReadTextFile(d + "/out.csv"), seededAt1Twice);
       }},
      // Once, on the master, after the rows of every process are merged.
      {"seeds in no row of the input",
       [&] { std::ofstream(d + "/seeds.txt") << "1\n0x10\n3\n99\n5\n"; }, 0,
       {"Warning;|5007;|" + d + "/seeds.txt;|Warning: 3 seeds are in no row of the input (no "
        "caller or callee has that number): 16, 99, 5; they keep their energy 1 and pass none "
        "on;|WarningEnd", kTerminated},
       [&](const QELAXSpawnResult& r) {
         EXPECT_EQ(qelaxCountOccurrences(r.output, "Warning;|5007;|"), 1) << r.output;
         EXPECT_NE(qelaxReadTextFile(d + "/out.csv").find("\n5,1,0,0,0,0\n16,1,0,0,0,0\n99,1,"),
                   std::string::npos);
       }},
      {"twelve seeds in no row",
       [&] { std::ofstream out(d + "/seeds.txt");
             for (int n = 112; n > 100; --n) out << n << "\n"; },
       0, {"Warning;|5007;|" + d + "/seeds.txt;|Warning: 12 seeds are in no row of the input (no "
           "caller or callee has that number): 112, 111, 110, 109, 108, 107, 106, 105, 104, 103 "
           "... (the first 10); they keep their energy 1 and pass none on;|WarningEnd",
           kTerminated}},
      {"no warning when every seed is a caller or a callee",
       [&] { std::ofstream(d + "/seeds.txt") << "1\n2\n3\n4\n"; }, 0, {kTerminated},
       [&](const QELAXSpawnResult& r) {
         EXPECT_EQ(r.output.find("Warning;|5007;|"), std::string::npos) << r.output;
       }},
      // The end condition is compared with the change of an iteration only.
      {"EndConditionValue 100000",
       oneIteration("<EndConditionValue>100000</EndConditionValue>\n"), 0,
       {"Diffusion Model 1, Iteration 1 diffVal = 0.5\n", kTerminated}, iterationLines(1)},
      {"EndConditionValue 1e6", oneIteration("<EndConditionValue>1e6</EndConditionValue>\n"), 0,
       {"Diffusion Model 1, Iteration 1 diffVal = 0.5\n", kTerminated}, iterationLines(1)},
      {"EndConditionValue inf", oneIteration("<EndConditionValue>inf</EndConditionValue>\n"), 0,
       {"Using EndConditionValue of inf\n", "Diffusion Model 1, Iteration 1 diffVal = 0.5\n",
        kTerminated},
       iterationLines(1)},
      {"MaxNumIterations 1", oneIteration("<MaxNumIterations>1</MaxNumIterations>\n"), 0,
       {"Diffusion Model 1, Iteration 1 diffVal = 0.5\n", kTerminated}, iterationLines(1)},
      {"EndConditionValue 0.3", oneIteration("<EndConditionValue>0.3</EndConditionValue>\n"), 0,
       {"Diffusion Model 1, Iteration 2 diffVal = 0.0833333\n", kTerminated}, iterationLines(2)},
  };
  runCases(cases);
}

TEST_F(QELAXDIFSafetyTest, AParameterLineBeyondTheBoundIsRefusedByTheReader) {
  // Was a crash for lines of 2 GiB and more; now one bound for every line.
  const std::string d = ivDir;
  const std::vector<Case> cases = {
      {"line beyond the bound",
       [&] { writeParamsText(paramsWith(d + "/out.csv", "<TagPrefix>" +
                                        std::string(size_t(qelaxMaxLineLength), 'p') +
                                        "</TagPrefix>\n")); },
       99, {"Line 5 is longer than 67108864 characters\n", "XML Parse error.",
            "Error;|2303;|" + d +
                "/params.xml;|Could not parse parameters file, reading stopped at line 5;|ErrorEnd"}},
  };
  runCases(cases);
}

// The caller blocks of the default network with a fourth column.
void writeTargetRows(const std::string& path, const char* target) {
  QELAXNetSpec spec;
  spec.columns = {{"caller", "Numeric", "LineNumber"},
                  {"callee", "Numeric", "Explanatory"},
                  {"weight", "Numeric", "Explanatory"},
                  {target, "Numeric", "Target"}};
  for (size_t i = 0; i < kGoodRows.size(); i += 3) {
    spec.values.insert(spec.values.end(), {kGoodRows[i], kGoodRows[i + 1], kGoodRows[i + 2], 0.0});
  }
  std::string error;
  ASSERT_TRUE(qelaxWriteNetSpec(path, spec, error)) << error;
}

TEST_F(QELAXDIFSafetyTest, PipesValidationPartsAndNamesOfEveryLengthAndSpelling) {
  const std::string d = ivDir;
  const std::string parts = "<ValidationFile>" + d + "/val.bin</ValidationFile>\n"
                            "<MultipleTestFiles>True</MultipleTestFiles>\n";
  auto writeParts = [&] {
    std::filesystem::copy_file(d + "/net.bin", d + "/val.bin.0");
    std::filesystem::copy_file(d + "/net.bin", d + "/val.bin.1");
    std::filesystem::copy_file(d + "/net.bin.info", d + "/val.bin.info");
  };
  auto pipeRefused = [&](const std::string& what, const std::string& name) {
    return "Error;|2302;|" + name + ";|QELAXControl::execute: the " + what + " " + name +
           " cannot be written: it is a named pipe (FIFO): opening it for writing would wait "
           "until something reads it; nothing was written;|ErrorEnd";
  };
  // Nothing of the run got as far as a pass.
  auto noPass = [](const QELAXSpawnResult& r) {
    EXPECT_EQ(r.output.find("Time spent ["), std::string::npos) << r.output;
  };
  const std::string name255 = d + "/" + std::string(251, 'r') + ".csv";
  const std::string report255 = d + "/" + std::string(251, 'p') + ".xml";
  const std::string name256 = d + "/" + std::string(252, 'r') + ".csv";
  const std::vector<Case> cases = {
      {"report named like a validation part",
       [&] { writeParts(); writeParamsText(paramsWith(d + "/out.csv", parts));
             ivReportArg = d + "/val.bin.0"; },
       1, {clash("report", d + "/val.bin.0", "validation file part", d + "/val.bin.0")}},
      {"result file named like a validation part",
       [&] { writeParts(); writeParamsText(paramsWith(d + "/val.bin.1", parts)); }, 1,
       {clash("result file", d + "/val.bin.1", "validation file part", d + "/val.bin.1")}},
      // A part after a gap is refused only when the validation data opens,
      // after the passes: until then it is an input all the same.
      {"result file named like a validation part after a gap",
       [&] { writeParts(); std::filesystem::rename(d + "/val.bin.1", d + "/val.bin.3");
             writeParamsText(paramsWith(d + "/val.bin.3", parts)); }, 1,
       {clash("result file", d + "/val.bin.3", "validation file part", d + "/val.bin.3")}},
      {"report is a named pipe",
       [&] { ASSERT_EQ(mkfifo((d + "/pipe.xml").c_str(), 0600), 0); ivReportArg = d + "/pipe.xml"; },
       1, {pipeRefused("report", d + "/pipe.xml")}},
      {"result file is a named pipe",
       [&] { ASSERT_EQ(mkfifo((d + "/pipe.csv").c_str(), 0600), 0);
             writeParamsText(paramsWith(d + "/pipe.csv")); },
       1, {pipeRefused("result file", d + "/pipe.csv")}},
      // The temporary files' names do not grow with the names of 255 bytes.
      {"result file and report named with 255 bytes",
       [&] { writeParamsText(paramsWith(name255));
             ivResultArg = name255;
             ivReportArg = report255; },
       0, {kTerminated},
       [&](const QELAXSpawnResult&) {
         EXPECT_EQ(qelaxReadTextFile(name255).rfind("Number,DA_DiffusedEnergy,", 0), 0u);
         EXPECT_NE(qelaxReadTextFile(report255).find("<NUVReport>"), std::string::npos);
       }},
      {"result file and report are /dev/null",
       [&] { writeParamsText(paramsWith("/dev/null")); ivResultArg = ivReportArg = "/dev/null"; },
       0, {kTerminated}},
      {"result file named with 256 bytes", [&] { writeParamsText(paramsWith(name256)); }, 1,
       {"Error;|2302;|" + name256 + ";|QELAXControl::execute: the result file " + name256 +
        " cannot be written: File name too long; nothing was written;|ErrorEnd"}},
      // MPI-IO reads the data file named with colons as it stands.
      {"data file and report named with colons",
       [&] { std::filesystem::copy_file(d + "/net.bin", d + "/run:1.bin");
             std::filesystem::copy_file(d + "/net.bin.info", d + "/run:1.bin.info");
             ivDataArg = d + "/run:1.bin";
             ivReportArg = d + "/ufs:report.xml"; },
       0, {kTerminated},
       [&](const QELAXSpawnResult&) {
         EXPECT_EQ(qelaxReadTextFile(d + "/out.csv"),
                   "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,"
                   "WeightedOutDegree\n1,0.5,1,2,0,3\n2,0.0833333,1,1,1,1\n3,0.416667,2,0,3,"
                   "0\n4,0,0,1,0,0\n");
       }},
      // An input with one Target column cannot be validated: found at
      // set-up, after the validation column file's check.
      {"validation with one target column",
       [&] { writeTargetRows(d + "/net.bin", "label");
             writeParamsText(paramsWith(d + "/out.csv", "<ValidationFile>" + d +
                                                            "/net.bin</ValidationFile>\n")); },
       99, {"Function/Feature not yet implemented", "Ill termination of nuvexec"}, noPass},
      {"validation column file of other columns",
       [&] { writeTargetRows(d + "/net.bin", "label");
             writeTargetRows(d + "/val.bin", "other");
             writeParamsText(paramsWith(d + "/out.csv", "<ValidationFile>" + d +
                                                            "/val.bin</ValidationFile>\n")); },
       1, {"Error;|2306;|" + d + "/val.bin.info;|Validation data file info does not describe the "
           "columns of the input data file !!;|ErrorEnd"},
       noPass},
      {"validation file missing",
       [&] { writeTargetRows(d + "/net.bin", "label");
             writeParamsText(paramsWith(d + "/out.csv", "<ValidationFile>" + d +
                                                            "/none.bin</ValidationFile>\n")); },
       1, {"Error;|2305;|" + d + "/none.bin;|Failed to open input data file !!;|ErrorEnd"},
       noPass},
  };
  runCases(cases);
}

// A worker killed while the master writes a large CSV: the job ends, and
// the result file is either absent or the complete file of an earlier run.
// The launcher kills the master outright, which leaves its claims on the
// result and the report: the next run removes them, each with its line.
TEST_F(QELAXDIFSafetyTest, AWorkerKilledWhileTheMasterWritesLeavesNoPartialResult) {
  const std::string d = ivDir;
  ASSERT_NO_FATAL_FAILURE(writeTwoMegabyteRun());
  const std::string csv = d + "/out.csv";
  auto killedRun = [&]() {
    const std::string markers = d + "/markers";
    const std::string command = slowJob(2, markers, d + "/killed.log");
    // The master is inside the CSV: the other process is killed.
    qelaxKillWhileWriting(command, markers, d + "/killed.log",
                          [](pid_t, const std::string& folder) { return qelaxAWorkerOf(folder); });
  };
  // The hidden files left, by their paths and sizes.
  auto leftovers = [&]() {
    std::map<std::string, uintmax_t> left;
    for (const auto& entry : std::filesystem::directory_iterator(d)) {
      if (entry.path().filename().string().find(".nuvexec-") != std::string::npos) {
        left[entry.path().string()] = entry.file_size();
      }
    }
    return left;
  };
  // The master's claims alone are left: one on the result, one on the
  // report.
  auto onlyClaims = [&](const std::map<std::string, uintmax_t>& left) {
    std::set<std::string> stems;
    for (const auto& [name, bytes] : left) {
      const size_t mark = name.find(".nuvexec-job-");
      EXPECT_NE(mark, std::string::npos) << name;
      if (mark != std::string::npos) stems.insert(name.substr(0, mark));
    }
    EXPECT_EQ(stems, (std::set<std::string>{d + "/.out.csv", d + "/.report.xml"}));
  };
  auto runAfter = [&](const std::map<std::string, uintmax_t>& left) {
    const QELAXSpawnResult next = qelaxSpawn(std::string(NUV_MPIEXEC) + " -n 2 " + NUV_NUVEXEC +
                                                 " " + d + "/params.xml " + d + "/net.bin " + d +
                                                 "/report.xml");
    ASSERT_EQ(next.status, 0) << next.output;
    expectLeftoversRemoved(next.output, left);
    EXPECT_TRUE(leftovers().empty());
  };

  // No earlier result: no file at all.
  killedRun();
  EXPECT_FALSE(std::filesystem::exists(csv)) << qelaxReadTextFile(d + "/killed.log");
  std::map<std::string, uintmax_t> left = leftovers();
  onlyClaims(left);

  // An earlier complete result stays as it was.
  ASSERT_NO_FATAL_FAILURE(runAfter(left));
  const std::string complete = qelaxReadTextFile(csv);
  ASSERT_GT(complete.size(), size_t(1) << 20);
  killedRun();
  EXPECT_TRUE(qelaxReadTextFile(csv) == complete) << "the complete result was changed";
  left = leftovers();
  onlyClaims(left);
  runAfter(left);
}

// The folder's files by their names relative to it, without the slow
// driver's markers and the job's log.
std::map<std::string, std::string> filesBeside(const std::string& dir) {
  std::map<std::string, std::string> files = qelaxSnapshot(dir, true);
  for (auto it = files.begin(); it != files.end();) {
    const bool aside = it->first.rfind("markers", 0) == 0 || it->first == "job.log";
    it = aside ? files.erase(it) : std::next(it);
  }
  return files;
}

// The threads of a process, its main thread left out, that do not block
// SIGTERM, SIGINT, SIGHUP and SIGQUIT, by their names (/proc shows each
// thread's blocked signals as a hexadecimal mask).
std::vector<std::string> threadsTakingTerminationSignals(pid_t pid) {
  std::vector<std::string> taking;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    const std::string status = qelaxReadTextFile(task.path().string() + "/status");
    const size_t at = status.find("SigBlk:");
    if (at == std::string::npos) continue;
    const unsigned long long blocked = std::stoull(status.substr(at + 7), nullptr, 16);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      if ((blocked & (1ull << (signal - 1))) == 0) {
        std::string name = qelaxReadTextFile(task.path().string() + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        taking.push_back(name);
        break;
      }
    }
  }
  return taking;
}

// A job ended from outside by SIGTERM, SIGINT, SIGHUP or SIGQUIT while the
// master writes the CSV, the signal sent to mpiexec (which passes it on to
// every process) or to the master alone: the job ends with the status 128 +
// the signal, never 0, and the ended processes say so (every process when the
// signal went to mpiexec, the master alone otherwise); no temporary file is
// left and the older result and report are as they were. The temporary files
// are named ones (as on NFS), on disk until the master removes them, and the
// master takes its time to remove them (a slow file system): sent to every
// process, the signal must not let another process end the job before the
// master is done. The threads that MPI starts in every process never take the
// signals, so the master's cleanup never runs beside its own work. SIGTERM to
// mpiexec is played several times: MPICH's launcher can lose the status of
// the process it reaps last and then ends the job with 0, unless every
// process has told it its status before ending; the repeats give that race
// room to show.
TEST_F(QELAXDIFSafetyTest, AJobEndedBySignalEndsWithItsOwnStatusAndLeavesTheOlderFiles) {
  const std::string d = ivDir;
  ASSERT_NO_FATAL_FAILURE(writeTwoMegabyteRun());
  std::ofstream(d + "/out.csv") << "older result\n";
  std::ofstream(d + "/report.xml") << "older report\n";
  const std::map<std::string, std::string> before = filesBeside(d);
  const struct {
    const char* name;
    int signal;
    bool toMpiexec;
    int processes;
    int times;
  } cases[] = {{"SIGTERM", SIGTERM, true, 2, 4},
               {"SIGINT", SIGINT, true, 3, 1},
               {"SIGTERM", SIGTERM, false, 1, 1},
               {"SIGINT", SIGINT, false, 2, 1},
               {"SIGHUP", SIGHUP, false, 3, 1},
               {"SIGQUIT", SIGQUIT, true, 2, 1},
               {"SIGQUIT", SIGQUIT, false, 1, 1}};
  const std::string markers = d + "/markers";
  const std::string log = d + "/job.log";
  auto hiddenFiles = [&]() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(d)) {
      if (entry.path().filename().string().find(".nuvexec-") != std::string::npos) ++count;
    }
    return count;
  };
  for (const auto& c : cases) {
    for (int time = 0; time < c.times; ++time) {
      SCOPED_TRACE(std::string(c.name) + (c.toMpiexec ? " to mpiexec" : " to the master") +
                   ", -n " + std::to_string(c.processes) + ", run " + std::to_string(time));
      std::filesystem::remove_all(markers);
      std::filesystem::create_directories(markers);
      std::ofstream(markers + "/named");
      std::ofstream(markers + "/slow-cleanup") << "1000\n";
      const pid_t job = qelaxStartCommand(slowJob(c.processes, markers, log));
      ASSERT_GT(job, 0);
      ASSERT_TRUE(qelaxAwaitWriting(job, markers, log));
      // The master is inside the CSV, its temporary file on disk beside
      // its claims on the result and the report.
      EXPECT_EQ(hiddenFiles(), 3);
      for (const auto& entry : std::filesystem::directory_iterator(markers + "/pids")) {
        const pid_t pid = pid_t(std::stol(entry.path().filename().string()));
        EXPECT_EQ(threadsTakingTerminationSignals(pid), std::vector<std::string>{}) << pid;
      }
      const pid_t master = pid_t(std::stol(qelaxReadTextFile(markers + "/writing")));
      ASSERT_EQ(kill(c.toMpiexec ? job : master, c.signal), 0);
      const int status = qelaxWaitCommand(job, kQELAXWaitLimitSeconds);
      EXPECT_TRUE(qelaxEndedBySignal(status, qelaxReadTextFile(log), c.name, c.signal,
                                     c.toMpiexec ? c.processes : 1));
      EXPECT_EQ(hiddenFiles(), 0);
      EXPECT_TRUE(qelaxSameFiles(filesBeside(d), before));
    }
  }
  std::filesystem::remove_all(markers);
}

// A stop sent to one worker alone (a user's kill, a batch system's signal
// to one process) while the master writes the CSV: the worker says so,
// leaves the master its time and ends the job with its own status, and the
// launcher kills the master outright, which can then remove nothing. The
// master, told by the worker on its host that the job ends, gives up its
// claims on the result and the report at once, and, released then, puts
// none of its files in place: nothing hidden is left, and the older result
// and report are as they were. A second job started on the same outputs
// once the claims are gone, while the first one's master still writes,
// runs alone, and its files stay as it put them. On 2 and 3 processes.
TEST_F(QELAXDIFSafetyTest, AStopToOneWorkerLeavesNoClaimOfTheMaster) {
  const std::string d = ivDir;
  ASSERT_NO_FATAL_FAILURE(writeTwoMegabyteRun());
  std::ofstream(d + "/out.csv") << "older result\n";
  std::ofstream(d + "/report.xml") << "older report\n";
  // The second job's parameters: the same outputs, other energies.
  std::ofstream(d + "/params_second.xml")
      << "<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n<Seed> " << d
      << "/seeds.txt </Seed>\n<OutputFileName>" << d
      << "/out.csv</OutputFileName>\n<SpreadCoefficient>0.73</SpreadCoefficient>\n"
      << "<MaxNumIterations>2</MaxNumIterations>\n</NUVInput>\n";
  const std::map<std::string, std::string> before = filesBeside(d);
  const struct {
    const char* name;
    int signal;
    int processes;
    bool second;  // a second job runs on the same outputs after the stop
  } cases[] = {{"SIGTERM", SIGTERM, 2, false},
               {"SIGINT", SIGINT, 3, false},
               {"SIGHUP", SIGHUP, 3, false},
               {"SIGTERM", SIGTERM, 3, true}};
  const std::string markers = d + "/markers";
  const std::string log = d + "/job.log";
  auto hiddenFiles = [&](const std::string& kind) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(d)) {
      if (entry.path().filename().string().find(kind) != std::string::npos) ++count;
    }
    return count;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " to a worker, -n " + std::to_string(c.processes) +
                 (c.second ? ", a second job after it" : ""));
    std::filesystem::remove_all(markers);
    std::filesystem::create_directories(markers);
    const pid_t job = qelaxStartCommand(slowJob(c.processes, markers, log));
    ASSERT_GT(job, 0);
    ASSERT_TRUE(qelaxAwaitWriting(job, markers, log));
    EXPECT_EQ(hiddenFiles(".nuvexec-job-"), 2);
    ASSERT_TRUE(qelaxStopAWorkerUntilClaimsGo(job, markers, d, c.signal, log));
    std::map<std::string, std::string> expected = before;
    if (c.second) {
      const QELAXSpawnResult second =
          qelaxSpawn(std::string(NUV_MPIEXEC) + " -n 2 " + NUV_NUVEXEC + " " + d +
                         "/params_second.xml " + d + "/net.bin " + d + "/report.xml");
      EXPECT_EQ(second.status, 0) << second.output;
      EXPECT_EQ(qelaxCountOccurrences(second.output, "nuvexec Terminated Successfully"), 2)
          << second.output;
      expected = filesBeside(d);
      EXPECT_NE(expected.at("out.csv"), before.at("out.csv"));
    }
    std::ofstream(markers + "/release");
    const int status = qelaxWaitCommand(job, kQELAXWaitLimitSeconds);
    EXPECT_TRUE(qelaxEndedBySignal(status, qelaxReadTextFile(log), c.name, c.signal, 1));
    EXPECT_EQ(hiddenFiles(".nuvexec-"), 0);
    EXPECT_TRUE(qelaxSameFiles(filesBeside(d), expected));
  }
  std::filesystem::remove_all(markers);
}

// The master listens for a worker's word that the job ends on an abstract
// address named by a token of 32 random hexadecimal digits, which no
// other job or user can name beforehand, and takes the word only from a
// process of its job: the same word from another process of the same user
// that names the address (this test) is read and left, the master keeps
// listening and keeps its claims, and its job, released, completes and
// puts its files in place. Each moment is the kernel's: the word waiting
// unread on the master's socket, then read. Where the kernel does not show
// a socket's unread bytes, the test is skipped with the reason.
TEST_F(QELAXDIFSafetyTest, AWordThatTheJobEndsIsTakenOnlyFromAProcessOfTheJob) {
  std::string missing;
  if (!qelaxSocketQueuesShown(missing)) GTEST_SKIP() << missing;
  const std::string d = ivDir;
  ASSERT_NO_FATAL_FAILURE(writeTwoMegabyteRun());
  const std::string markers = d + "/markers";
  const std::string log = d + "/job.log";
  std::filesystem::create_directories(markers);
  const pid_t job = qelaxStartCommand(slowJob(2, markers, log));
  ASSERT_GT(job, 0);
  ASSERT_TRUE(qelaxAwaitWriting(job, markers, log));
  const pid_t master = pid_t(std::stol(qelaxReadTextFile(markers + "/writing")));
  std::map<unsigned long, std::string> bound;
  const bool shown = qelaxAbstractSocketsOf(master, bound, missing);
  if (!shown) qelaxEndTimedOutCommand(job);
  if (!shown) GTEST_SKIP() << missing;
  unsigned long inode = 0;
  std::string name;
  for (const auto& [socket, address] : bound) {
    if (address.rfind("@nuvexec-job-end-", 0) == 0) {
      inode = socket;
      name = address.substr(1);
    }
  }
  const std::regex token("nuvexec-job-end-[0-9a-f]{32}");
  const bool listening = inode != 0 && std::regex_match(name, token);
  if (!listening) qelaxEndTimedOutCommand(job);
  ASSERT_TRUE(listening) << "the master listens on no job-end address: " << name;
  auto claims = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(d)) {
      if (entry.path().filename().string().find(".nuvexec-job-") != std::string::npos) ++count;
    }
    return count;
  };
  EXPECT_EQ(claims(), 2);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Twice: a master that took the first word would listen no longer, and
  // leave the second unread.
  for (int word = 0; word < 2; ++word) {
    const unsigned char status = 143;
    EXPECT_EQ(sendto(fd, &status, 1, 0, reinterpret_cast<const sockaddr*>(&address), length), 1)
        << std::strerror(errno);
    const bool read = qelaxWaitFor([&] { return qelaxUnixSocketUnreadBytes(inode) == 0; });
    EXPECT_TRUE(read) << "the master did not read word " << word;
    if (!read) break;
  }
  close(fd);
  EXPECT_EQ(claims(), 2);
  std::ofstream(markers + "/release");
  const int status = qelaxWaitCommand(job, kQELAXWaitLimitSeconds);
  const std::string output = qelaxReadTextFile(log);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(qelaxCountOccurrences(output, "nuvexec Terminated Successfully"), 2) << output;
  EXPECT_GT(qelaxReadTextFile(d + "/out.csv").size(), size_t(1) << 20);
  EXPECT_EQ(claims(), 0);
  std::filesystem::remove_all(markers);
}

// What a job's processes said of a stop that came as the job started, and
// whether mpiexec's status agrees: the stop's own line (status 128 + the
// signal); the line of a process whose proxy no longer served the start
// (status 143: mpiexec's proxy stops serving a job that a stop reaches
// before the proxy has started its processes, and passes the signal on to
// none; or 128 + the signal where mpiexec itself ended by it); every
// process's last line (the run completed, status 0: mpiexec
// lost the stop, which reached a process before it ran the program); or
// none of these (the stop came before the program ran, while the system
// loaded it, and ended the process as it ends any program: mpiexec tells
// that as it does, by the signal or with 0). A process ended so, before
// the program ran, makes mpiexec kill the others at once, also one that
// has said its line and not yet told mpiexec its status: its status then
// stands where not every process said its line. Empty where they agree.
std::string startStopDisagreement(int signal, const char* name, int processes, int status,
                                  const std::string& output) {
  const int stopped = qelaxCountOccurrences(
      output, std::string("nuvexec: ended by ") + name + " (status " +
                  std::to_string(128 + signal) + "); the run did not complete\n");
  const int unserved =
      qelaxCountOccurrences(output, "nuvexec: mpiexec's proxy stopped serving the job");
  const int completed = qelaxCountOccurrences(output, "nuvexec Terminated Successfully");
  if (completed == processes && stopped + unserved == 0) {
    return status == 0 ? "" : "a complete run ended with status " + std::to_string(status);
  }
  if (completed > 0) return "a stopped run printed a success line";
  if (stopped == processes && status != 128 + signal) {
    return "stopped by the signal, status " + std::to_string(status);
  }
  if (unserved > 0 && stopped == 0 && status != 143 && status != 128 + signal) {
    return "its proxy stopped serving, status " + std::to_string(status);
  }
  return "";
}

// How a job ended: its status as a shell gives it (128 + the signal of an
// mpiexec that a signal ended before it set its handlers; kQELAXTimedOutStatus
// for a job that hung), the seconds it took to end from now, and its log.
struct JobEnd {
  int status;
  double seconds;
  std::string output;
};
JobEnd jobEnd(pid_t job, const std::string& log) {
  const auto from = std::chrono::steady_clock::now();
  int raw = 0;
  const int status =
      !qelaxWaitUntil(job, from + std::chrono::seconds(kQELAXWaitLimitSeconds), raw)
          ? qelaxEndTimedOutCommand(job)
          : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : qelaxExitStatus(raw);
  return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count(),
          qelaxReadTextFile(log)};
}

// A stop at any moment of a job's start ends it within seconds: SIGTERM,
// SIGINT or SIGQUIT sent to mpiexec 0 to 49 ms after it started, with 1 to
// 3 processes, as a time limit or Ctrl-C meets a job that has just started
// (the program is loaded, sets its handlers, starts MPI in that time). No
// job may hang, none may leave a process behind, and mpiexec's status must
// agree with what the processes said (startStopDisagreement).
TEST_F(QELAXDIFSafetyTest, AStopAtAnyMomentOfAJobsStartEndsIt) {
  ASSERT_NO_FATAL_FAILURE(writeCycleRun(100));
  const std::string log = ivDir + "/job.log";
  const struct {
    const char* name;
    int signal;
  } stops[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT}};
  int trial = 0;
  for (const auto& stop : stops) {
    for (int processes = 1; processes <= 3; ++processes) {
      for (int step = 0; step < 8; ++step, ++trial) {
        // 0 to 49 ms, every trial at another moment.
        const int delayMicroseconds = (step * 7000 + trial * 311) % 50000;
        SCOPED_TRACE(std::string(stop.name) + ", -n " + std::to_string(processes) + ", " +
                     std::to_string(delayMicroseconds) + " us");
        // A stop before the shell has opened the log leaves the log as it
        // was: the trial before's output must not be read as this job's.
        std::filesystem::remove(log);
        const pid_t job = qelaxStartCommand("exec " + std::string(NUV_MPIEXEC) + " -n " +
                                            std::to_string(processes) + " " + NUV_NUVEXEC + " " +
                                            ivDir + "/params.xml " + ivDir + "/net.bin " + ivDir +
                                            "/report.xml > " + log + " 2>&1");
        ASSERT_GT(job, 0);
        usleep(delayMicroseconds);
        ASSERT_EQ(kill(job, stop.signal), 0);
        const auto [status, seconds, output] = jobEnd(job, log);
        ASSERT_NE(status, kQELAXTimedOutStatus) << "the job hung\n" << output;
        if (output.find("nuvexec Terminated Successfully") == std::string::npos) {
          EXPECT_LT(seconds, 30.0) << output;
        }
        EXPECT_EQ(startStopDisagreement(stop.signal, stop.name, processes, status, output), "")
            << output;
        EXPECT_TRUE(qelaxWaitFor([&] { return qelaxLiveProcessesNamed(ivDir + "/").empty(); }))
            << output;
      }
    }
  }
}

// The pid of a child of `parent` whose command name is `name`; 0 when none.
pid_t childNamed(pid_t parent, const std::string& name) {
  const std::string id = std::to_string(parent);
  std::istringstream children(qelaxReadTextFile("/proc/" + id + "/task/" + id + "/children"));
  for (pid_t child; children >> child;) {
    if (qelaxReadTextFile("/proc/" + std::to_string(child) + "/comm") == name + "\n") return child;
  }
  return 0;
}

// The state letter of a process as /proc shows it ('T' stopped); '?' once
// it is gone.
char processState(pid_t pid) {
  const std::string stat = qelaxReadTextFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold blanks and parentheses itself.
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The descriptor of a proxy's connection to mpiexec, which hydra names in
// the proxy's environment where it starts the proxy itself (a socket
// pair); -1 without one.
int controlConnection(pid_t proxy) {
  const std::string name = "HYDI_CONTROL_FD=";
  std::istringstream environment(
      qelaxReadTextFile("/proc/" + std::to_string(proxy) + "/environ"));
  for (std::string variable; std::getline(environment, variable, '\0');) {
    if (variable.rfind(name, 0) == 0) return std::atoi(variable.c_str() + name.size());
  }
  return -1;
}

// A stop that reaches mpiexec once it has started its proxy, before the
// proxy starts the processes: the proxy passes it on to none, starts them
// and no longer serves them, so that each would wait in MPI's start for
// ever. Each process sees its proxy waiting for it to end, says so and
// ends the job with 143, within seconds, whatever the signal (SIGINT
// here). Also for a user in 2000 supplementary groups (as directory
// services give many): the proxy's caught signals then stand pages down
// in its status, and the process must still find them to wake the proxy,
// or its line and status would be lost (needs root, to set the groups).
//
// The moment is made, not waited for: hydra starts the proxy found beside
// mpiexec's own name, so the job's mpiexec is a link in a folder whose
// hydra_pmi_proxy stops itself before it runs the real proxy. With the
// proxy held there, the stop goes to mpiexec, which passes it on to the
// proxy's connection (a socket pair that hydra names to the proxy in
// HYDI_CONTROL_FD); once the stop waits there, unread, the proxy goes on,
// reads the stop before the processes it is to start (mpiexec sends them
// only once the proxy has said who it is), and starts them unserved.
//
// Every sign of that moment is read without privilege, as a default
// container allows: the stop waiting unread by the kernel's socket
// diagnostics, mpiexec's wait in poll by its wait channel; the held folder
// lies in the build tree, as the temporary folder may forbid running
// programs. Where the machine cannot show one of them, the test is skipped
// with the reason, found before the job starts (or, for the connection
// that hydra names to its proxy, as soon as the proxy is held).
TEST_F(QELAXDIFSafetyTest, AStopBeforeTheProxyStartsTheProcessesEndsTheJob) {
  std::string missing;
  if (!qelaxSocketQueuesShown(missing) || !qelaxWaitChannelsShown(missing)) {
    GTEST_SKIP() << missing;
  }
  QELAXRunnableFolder folder;
  if (!folder.prepare("qelax_held_proxy", missing)) GTEST_SKIP() << missing;
  ASSERT_NO_FATAL_FAILURE(writeCycleRun(100));
  const std::string log = ivDir + "/job.log";
  const std::string held = folder.path();
  const std::filesystem::path mpiexec = std::filesystem::canonical(NUV_MPIEXEC);
  const std::filesystem::path proxy = mpiexec.parent_path() / "hydra_pmi_proxy";
  ASSERT_TRUE(std::filesystem::exists(proxy)) << proxy;
  std::filesystem::create_symlink(mpiexec, held + "/mpiexec");
  std::ofstream(held + "/hydra_pmi_proxy")
      << "#!/bin/sh\nkill -STOP $$\nexec '" << proxy.string() << "' \"$@\"\n";
  std::filesystem::permissions(held + "/hydra_pmi_proxy", std::filesystem::perms::owner_all);
  std::string manyGroups = "setpriv --groups ";
  for (int g = 1; g <= 2000; ++g) manyGroups += (g > 1 ? "," : "") + std::to_string(100000 + g);
  const struct {
    const char* user;
    std::string launcher;
  } users[] = {{"a user in no other group", ""},
               {"a user in 2000 supplementary groups", manyGroups + " "}};
  for (const auto& u : users) {
    SCOPED_TRACE(u.user);
    if (!u.launcher.empty() && geteuid() != 0) continue;
    const pid_t job = qelaxStartCommand("exec " + u.launcher + held + "/mpiexec -n 2 " +
                                        NUV_NUVEXEC + " " + ivDir + "/params.xml " + ivDir +
                                        "/net.bin " + ivDir + "/report.xml > " + log + " 2>&1");
    ASSERT_GT(job, 0);
    pid_t holding = 0;
    const bool stopped = qelaxWaitFor([&] {
      holding = childNamed(job, "hydra_pmi_proxy");
      return holding != 0 && processState(holding) == 'T';
    });
    if (!stopped) qelaxEndTimedOutCommand(job);
    ASSERT_TRUE(stopped) << "mpiexec started no proxy that stopped itself\n"
                         << qelaxReadTextFile(log);
    // Another process manager may connect its proxy otherwise.
    const int connection = controlConnection(holding);
    if (connection < 0 || qelaxUnreadSocketBytes(holding, connection) < 0) {
      qelaxEndTimedOutCommand(job);
      GTEST_SKIP() << "this mpiexec gives its proxy no connection that can be watched: "
                   << (connection < 0 ? "no HYDI_CONTROL_FD in the proxy's environment"
                                      : "its HYDI_CONTROL_FD " + std::to_string(connection) +
                                            " is no Unix socket that the kernel shows");
    }
    // The stop comes as mpiexec waits for its proxy (asleep in poll), where
    // a Ctrl-C almost always finds it: hydra 4.0's handler of the stop
    // writes its notice with stdio, which corrupts mpiexec's heap where the
    // stop comes while mpiexec allocates (it then aborts, 134).
    const bool waiting = qelaxWaitFor([&] {
      return qelaxReadTextFile("/proc/" + std::to_string(job) + "/wchan").find("poll") !=
             std::string::npos;
    });
    if (!waiting) qelaxEndTimedOutCommand(job);
    ASSERT_TRUE(waiting) << "mpiexec did not wait for its proxy";
    ASSERT_EQ(kill(job, SIGINT), 0);
    const bool passedOn =
        qelaxWaitFor([&] { return qelaxUnreadSocketBytes(holding, connection) > 0; });
    if (!passedOn) qelaxEndTimedOutCommand(job);
    ASSERT_TRUE(passedOn) << "mpiexec did not pass the stop on to its proxy\n"
                          << qelaxReadTextFile(log);
    ASSERT_EQ(kill(holding, SIGCONT), 0);
    const auto [status, seconds, output] = jobEnd(job, log);
    ASSERT_NE(status, kQELAXTimedOutStatus) << "the job hung\n" << output;
    EXPECT_LT(seconds, 30.0) << output;
    EXPECT_NE(output.find("nuvexec: mpiexec's proxy stopped serving the job before MPI started "
                          "(as it does when mpiexec is stopped as it starts the job): ended "
                          "with status 143; the run did not complete\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(status, 143) << output;
    EXPECT_EQ(output.find("nuvexec Terminated Successfully"), std::string::npos) << output;
    EXPECT_EQ(output.find("nuvexec: ended by"), std::string::npos) << output;
    EXPECT_TRUE(qelaxWaitFor([&] {
      return qelaxLiveProcessesNamed(ivDir + "/").empty() &&
             qelaxLiveProcessesNamed(held + "/").empty();
    })) << output;
  }
}

// A job whose processes mpiexec starts through a program that waits for
// them (a user's wrapper script, time, strace) completes: the watch of
// MPI's start looks at the proxy that serves the process, not at its
// parent, which waits for it from the start.
TEST_F(QELAXDIFSafetyTest, AJobStartedThroughAWrapperCompletes) {
  ASSERT_NO_FATAL_FAILURE(writeCycleRun(100));
  const QELAXSpawnResult run =
      qelaxSpawn(std::string(NUV_MPIEXEC) + " -n 2 sh -c '" + NUV_NUVEXEC + " " + ivDir +
                 "/params.xml " + ivDir + "/net.bin " + ivDir + "/report.xml; true'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(qelaxCountOccurrences(run.output, "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n"),
            2)
      << run.output;
}

// Jobs on two host names of this one machine (two launcher proxies, so
// that no process counts another as on its host) end by themselves, eight
// side by side: MPI_Finalize returns, and a job waits for its bound at the
// most three times in sixteen (its net for a stop that does not return;
// here jobs whose processes reach each other over TCP waited for it about
// every other time). Of two and of four processes, also where the system
// refuses cross-memory attach, as a default container does (a CTest entry
// runs this test confined so; UCX then sends the large messages between
// the processes over TCP), and where every process reaches every other
// over TCP alone, as on several machines. Each job's stop is timed, from
// the master's last line of its run to the job's end; each job ends with
// status 0 and every process's last line, and says the bound's line at
// most once.
TEST_F(QELAXDIFSafetyTest, JobsOnTwoHostNamesEnd) {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || std::string(name).empty() ||
      std::string(name) == "localhost") {
    GTEST_SKIP() << "this machine has no host name of its own beside localhost";
  }
  const std::string hosts = " -hosts " + std::string(name) + ",localhost -n ";
  // Where every process of a proxy ends before mpiexec (hydra 4.0) has
  // told that proxy all it tells, mpiexec writes to a proxy that has gone
  // and dies of SIGPIPE: `true` ends at once, and on two busy cores it did
  // so a few times in a hundred. A probe that a signal ended says nothing
  // of the host names and is made again.
  QELAXSpawnResult probe;
  for (int attempt = 0; attempt < 5; ++attempt) {
    probe = qelaxSpawn("exec " + std::string(NUV_MPIEXEC) + hosts + "2 true", 60);
    if (probe.status != -1) break;
  }
  if (probe.status != 0) {
    GTEST_SKIP() << "mpiexec cannot start processes on " << name << " and localhost here (status "
                 << probe.status << "):\n"
                 << probe.output;
  }
  ASSERT_NO_FATAL_FAILURE(writeTwoMegabyteRun());
  const struct {
    int processes;
    const char* transports;  // UCX_TLS for the job; empty: UCX's own choice
  } cases[] = {{2, ""}, {4, ""}, {4, "tcp,self"}};
  const int kJobs = 8;
  const int kRounds = 2;
  const std::string bound = "nuvexec: MPI_Finalize had not returned";
  for (const auto& c : cases) {
    const bool chosen = *c.transports != '\0';
    SCOPED_TRACE("-n " + std::to_string(c.processes) +
                 (chosen ? std::string(", UCX_TLS=") + c.transports : ""));
    const std::string setting = chosen ? std::string("env UCX_TLS=") + c.transports + " " : "";
    int atTheBound = 0;
    std::string stops;  // each job's stop, in seconds
    for (int round = 0; round < kRounds; ++round) {
      pid_t jobs[kJobs];
      std::string logs[kJobs];
      for (int k = 0; k < kJobs; ++k) {
        const std::string job = ivDir + "/" + std::to_string(k);
        logs[k] = job + ".log";
        std::ofstream(job + ".xml") << "<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n<Seed> "
                                    << ivDir << "/seeds.txt </Seed>\n<OutputFileName>" << job
                                    << ".csv</OutputFileName>\n"
                                    << "<MaxNumIterations>2</MaxNumIterations>\n</NUVInput>\n";
        std::filesystem::remove(job + ".csv");
        // The job's shell empties its log only once it runs, which on a busy
        // machine can come after the first look below: the log of the round
        // before would show its run's last line, and the whole of this job
        // would be timed as its stop.
        std::filesystem::remove(logs[k]);
        jobs[k] = qelaxStartCommand("exec " + setting + NUV_MPIEXEC + hosts +
                                    std::to_string(c.processes) + " " + NUV_NUVEXEC + " " + job +
                                    ".xml " + ivDir + "/net.bin " + job + "_report.xml > " +
                                    logs[k] + " 2>&1");
        EXPECT_GT(jobs[k], 0);
      }
      // Every job is watched until it ends, whatever another did: the
      // instant its master's run ends (its last line of the run) and the
      // instant the job ends.
      using Clock = std::chrono::steady_clock;
      std::vector<Clock::time_point> runEnded(kJobs), jobEnded(kJobs);
      std::vector<bool> runEnd(kJobs, false), ended(kJobs, false);
      std::vector<int> status(kJobs, -1);
      const bool all = qelaxWaitFor([&] {
        bool done = true;
        for (int k = 0; k < kJobs; ++k) {
          if (jobs[k] <= 0 || ended[k]) continue;
          int raw = 0;
          if (waitpid(jobs[k], &raw, WNOHANG) == jobs[k]) {
            ended[k] = true;
            jobEnded[k] = Clock::now();
            status[k] = qelaxExitStatus(raw);
            continue;
          }
          done = false;
          if (!runEnd[k] &&
              qelaxReadTextFile(logs[k]).find("DIF Terminated Successfully") != std::string::npos) {
            runEnd[k] = true;
            runEnded[k] = Clock::now();
          }
        }
        return done;
      });
      for (int k = 0; k < kJobs; ++k) {
        SCOPED_TRACE("round " + std::to_string(round) + ", job " + std::to_string(k));
        if (jobs[k] <= 0) continue;
        if (!ended[k]) status[k] = qelaxEndTimedOutCommand(jobs[k]);
        const std::string log = qelaxReadTextFile(logs[k]);
        EXPECT_TRUE(all) << "the job hung\n" << log;
        EXPECT_EQ(status[k], 0) << log;
        EXPECT_EQ(qelaxCountOccurrences(log, "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n"),
                  c.processes)
            << log;
        EXPECT_NE(qelaxReadTextFile(ivDir + "/" + std::to_string(k) + ".csv").find("Number,"),
                  std::string::npos)
            << log;
        EXPECT_LE(qelaxCountOccurrences(log, bound), 1) << log;
        const double stop =
            runEnd[k] && ended[k] ? std::chrono::duration<double>(jobEnded[k] - runEnded[k]).count()
                                  : -1.0;
        stops += " " + std::to_string(stop);
        if (log.find(bound) != std::string::npos || stop >= 10.0) ++atTheBound;
      }
      if (HasFailure()) return;
    }
    // A busy machine meets the net now and then (2 of 16 under the
    // sanitizers beside a build).
    EXPECT_LE(atTheBound, 3) << atTheBound << " of " << kRounds * kJobs
                             << " jobs waited for the bound; their stops took (s):" << stops;
  }
}

// SIGHUP (a closed terminal) to one worker in its first instants ends the
// job as SIGINT and SIGTERM do, at every instant from the moment MPI's
// transport library (UCX, which sets a SIGHUP handler of its own as it
// loads) is in the process until the job is under way: the worker is held
// (SIGSTOP) a step later each time (2 ms steps for 60 ms, then each 15%
// longer than the one before), sent SIGHUP and let go. The job never
// completes, the older result stays, and UCX never takes the signal (its
// debug lines); where the program took it, mpiexec ends with 129. A
// signal that comes while the system still loads the program ends it as
// it ends any program.
TEST_F(QELAXDIFSafetyTest, ASIGHUPToOneWorkerInItsFirstInstantsEndsTheJob) {
  writeCycleRun(20000);
  const std::string d = ivDir;
  const std::string log = d + "/job.log";
  // The worker is looked for among this job's processes only: one of the
  // job before may still be ending after its mpiexec has returned.
  auto workerWithUcx = [&](pid_t job) -> pid_t {
    const pid_t proxy = childNamed(job, "hydra_pmi_proxy");
    if (proxy == 0) return 0;
    const std::string id = std::to_string(proxy);
    std::istringstream children(qelaxReadTextFile("/proc/" + id + "/task/" + id + "/children"));
    for (pid_t pid; children >> pid;) {
      if (qelaxCommandLineOf(pid).rfind(std::string(NUV_NUVEXEC) + '\0', 0) != 0) continue;
      const std::string proc = "/proc/" + std::to_string(pid);
      if (qelaxReadTextFile(proc + "/environ").find(std::string("PMI_RANK=1") + '\0') ==
          std::string::npos) {
        continue;
      }
      if (qelaxReadTextFile(proc + "/maps").find("libucs") != std::string::npos) return pid;
    }
    return 0;
  };
  bool underWay = false;
  double after = 0;
  for (; !underWay && after < 5000; after = after < 60 ? after + 2 : after * 1.15) {
    SCOPED_TRACE("held " + std::to_string(int(after)) + " ms after UCX is in the worker");
    std::ofstream(d + "/out.csv") << "older result\n";
    const pid_t job = qelaxStartCommand("exec " + std::string(NUV_MPIEXEC) + " -n 2 " +
                                        NUV_NUVEXEC + " " + d + "/params.xml " + d + "/net.bin " +
                                        d + "/report.xml > " + log + " 2>&1");
    ASSERT_GT(job, 0);
    pid_t worker = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((worker = workerWithUcx(job)) == 0 && std::chrono::steady_clock::now() < limit) {
      usleep(100);
    }
    if (worker == 0) qelaxEndTimedOutCommand(job);
    ASSERT_GT(worker, 0) << qelaxReadTextFile(log);
    usleep(useconds_t(after * 1000));
    kill(worker, SIGSTOP);
    underWay = qelaxReadTextFile(log).find("There are 2 processors") != std::string::npos;
    kill(worker, SIGHUP);
    kill(worker, SIGCONT);
    const int status = qelaxWaitCommand(job, kQELAXWaitLimitSeconds);
    const std::string output = qelaxReadTextFile(log);
    EXPECT_NE(status, kQELAXTimedOutStatus) << output;
    EXPECT_EQ(output.find("Terminated Successfully"), std::string::npos) << output;
    EXPECT_EQ(output.find("UCX"), std::string::npos) << output;
    if (output.find("nuvexec: ended by SIGHUP (status 129)") != std::string::npos) {
      EXPECT_EQ(status, 129) << output;
    }
    EXPECT_EQ(qelaxReadTextFile(d + "/out.csv"), "older result\n");
    EXPECT_TRUE(qelaxWaitFor([&] { return qelaxLiveProcessesNamed(d + "/params.xml").empty(); }))
        << output;
    if (HasFailure()) return;
  }
  EXPECT_TRUE(underWay) << "the job was not under way " << int(after) << " ms after UCX";
}

// The markers of the slow driver that hold a job's processes as MPI stops
// (every process has reached the stop, the files are in place), as a
// process whose MPI_Finalize does not return waits there: the rank `held`,
// or every rank (-1). Then, once the job has started, the ids of the
// `count` processes held, once all are there; empty, the job ended, where
// they are not within the wait limit.
void holdAsMPIStops(const std::string& markers, int held) {
  std::filesystem::remove_all(markers);
  std::filesystem::create_directories(markers);
  std::ofstream(markers + "/after-stop") << (held < 0 ? std::string() : std::to_string(held));
  std::ofstream(markers + "/release");
}
std::vector<pid_t> heldAsMPIStops(pid_t job, const std::string& markers, int count,
                                  const std::string& log) {
  std::vector<pid_t> stopped;
  const bool there = qelaxWaitFor([&] {
    stopped.clear();
    for (const auto& entry : std::filesystem::directory_iterator(markers)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("stopped.", 0) == 0) stopped.push_back(pid_t(std::stol(name.substr(8))));
    }
    return int(stopped.size()) == count;
  });
  if (there) return stopped;
  qelaxEndTimedOutCommand(job);
  ADD_FAILURE() << "not held as MPI stops:\n" << qelaxReadTextFile(log);
  return {};
}

// A signal that comes as MPI stops (every process of the job has reached
// the stop, the run's files are in place, MPI_Finalize under way) ends the
// job at once, with the signal's status, and no process claims success:
// each process that takes it says that the run had completed and its
// files are in place. Not the bound of MPI's stop: the job ends well
// before it. The files are the run's.
TEST_F(QELAXDIFSafetyTest, ASignalAsMPIStopsEndsTheJobAtOnceItsFilesInPlace) {
  const std::string d = ivDir;
  writeNetwork({{1, {{2, 1.0}, {3, 2.0}}}, {2, {{3, 1.0}}}, {4, {{1, 0.5}}}});
  writeParams("1\n");
  const struct {
    const char* name;
    int signal;
    bool toMpiexec;
    int processes;
  } cases[] = {{"SIGTERM", SIGTERM, true, 2}, {"SIGINT", SIGINT, true, 3},
               {"SIGHUP", SIGHUP, false, 1}, {"SIGQUIT", SIGQUIT, true, 2},
               {"SIGTERM", SIGTERM, false, 3}};
  const std::string markers = d + "/markers";
  const std::string log = d + "/job.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.toMpiexec ? " to mpiexec" : " to a process") +
                 ", -n " + std::to_string(c.processes));
    std::filesystem::remove(d + "/out.csv");
    std::filesystem::remove(d + "/report.xml");
    holdAsMPIStops(markers, -1);
    const pid_t job = qelaxStartCommand(slowJob(c.processes, markers, log));
    ASSERT_GT(job, 0);
    const std::vector<pid_t> held = heldAsMPIStops(job, markers, c.processes, log);
    ASSERT_FALSE(held.empty());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(c.toMpiexec ? job : held.back(), c.signal), 0);
    const int status = qelaxWaitCommand(job, kQELAXWaitLimitSeconds);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const std::string output = qelaxReadTextFile(log);
    const std::string line = std::string("nuvexec: ended by ") + c.name + " (status " +
                             std::to_string(128 + c.signal) +
                             ") as MPI stopped; the run had completed and its files are in place\n";
    EXPECT_EQ(status, 128 + c.signal) << output;
    EXPECT_GE(qelaxCountOccurrences(output, line), 1) << output;
    EXPECT_EQ(output.find("nuvexec Terminated Successfully"), std::string::npos) << output;
    EXPECT_EQ(output.find("the run did not complete"), std::string::npos) << output;
    EXPECT_EQ(output.find("MPI_Finalize had not returned"), std::string::npos) << output;
    EXPECT_LT(took, 9.0) << output;
    EXPECT_NE(qelaxReadTextFile(d + "/out.csv").find("Number,"), std::string::npos);
    EXPECT_NE(qelaxReadTextFile(d + "/report.xml").find("</"), std::string::npos);
  }
  std::filesystem::remove_all(markers);
}

// A job whose MPI_Finalize does not return in a process (MPICH over UCX can
// leave one spinning where the processes reach each other over TCP) ends
// once it has waited ten seconds after every process reached the stop:
// every process prints its last line and ends with the run's status, the
// job says once why, and mpiexec ends with 0; the files are the run's. One
// process held there while the others wait for it inside MPI_Finalize, and
// every process held.
TEST_F(QELAXDIFSafetyTest, AJobWhoseMPIStopDoesNotReturnEndsAtItsBoundWithItsLastLines) {
  const std::string d = ivDir;
  writeNetwork({{1, {{2, 1.0}, {3, 2.0}}}, {2, {{3, 1.0}}}, {4, {{1, 0.5}}}});
  writeParams("1\n");
  const struct {
    int processes;
    int held;
  } cases[] = {{2, 1}, {3, -1}};
  const std::string markers = d + "/markers";
  const std::string log = d + "/job.log";
  for (const auto& c : cases) {
    SCOPED_TRACE("-n " + std::to_string(c.processes) + ", held: " +
                 (c.held < 0 ? std::string("every process") : "rank " + std::to_string(c.held)));
    std::filesystem::remove(d + "/out.csv");
    std::filesystem::remove(d + "/report.xml");
    holdAsMPIStops(markers, c.held);
    const pid_t job = qelaxStartCommand(slowJob(c.processes, markers, log));
    ASSERT_GT(job, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(heldAsMPIStops(job, markers, c.held < 0 ? c.processes : 1, log).empty());
    const int status = qelaxWaitCommand(job, kQELAXWaitLimitSeconds);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string output = qelaxReadTextFile(log);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(qelaxCountOccurrences(output, "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n"),
              c.processes)
        << output;
    EXPECT_EQ(qelaxCountOccurrences(
                  output,
                  "nuvexec: MPI_Finalize had not returned 10 s after every process of the job "
                  "reached it: ended without it, with the run's status 0\n"),
              1)
        << output;
    EXPECT_GE(took, 10.0);
    EXPECT_NE(qelaxReadTextFile(d + "/out.csv").find("Number,"), std::string::npos);
    EXPECT_NE(qelaxReadTextFile(d + "/report.xml").find("</"), std::string::npos);
  }
  std::filesystem::remove_all(markers);
}

// A stop that comes once MPI's stop has reached its bound (every process
// held there has printed its last line, the run is complete and its files
// are in place) leaves the job's end to the bound: mpiexec ends with the
// run's status 0, which the bound's line says once for the job, and no
// process says that a signal ended it. Sent to mpiexec, which passes it on
// to every process, and to a worker alone.
TEST_F(QELAXDIFSafetyTest, AStopOnceMPIsStopHasReachedItsBoundLeavesTheJobTheRunsStatus) {
  const std::string d = ivDir;
  writeNetwork({{1, {{2, 1.0}, {3, 2.0}}}, {2, {{3, 1.0}}}, {4, {{1, 0.5}}}});
  writeParams("1\n");
  const struct {
    const char* name;
    int signal;
    bool toMpiexec;
    int processes;
  } cases[] = {{"SIGTERM", SIGTERM, true, 2}, {"SIGINT", SIGINT, true, 3},
               {"SIGHUP", SIGHUP, false, 2}};
  const std::string markers = d + "/markers";
  const std::string log = d + "/job.log";
  const std::string lastLine = "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.toMpiexec ? " to mpiexec" : " to a worker") + ", -n " +
                 std::to_string(c.processes));
    std::filesystem::remove(d + "/out.csv");
    std::filesystem::remove(d + "/report.xml");
    holdAsMPIStops(markers, -1);
    const pid_t job = qelaxStartCommand(slowJob(c.processes, markers, log));
    ASSERT_GT(job, 0);
    ASSERT_FALSE(heldAsMPIStops(job, markers, c.processes, log).empty());
    // Each process prints its last line as its bound comes, and the job
    // ends two seconds after the master's at the earliest.
    const bool atTheBound = qelaxWaitFor(
        [&] { return qelaxCountOccurrences(qelaxReadTextFile(log), lastLine) == c.processes; });
    if (!atTheBound) qelaxEndTimedOutCommand(job);
    ASSERT_TRUE(atTheBound) << qelaxReadTextFile(log);
    int raw = 0;
    ASSERT_EQ(waitpid(job, &raw, WNOHANG), 0) << "the job ended before the stop\n"
                                              << qelaxReadTextFile(log);
    ASSERT_EQ(kill(c.toMpiexec ? job : qelaxAWorkerOf(markers), c.signal), 0);
    const int status = qelaxWaitCommand(job, kQELAXWaitLimitSeconds);
    const std::string output = qelaxReadTextFile(log);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(qelaxCountOccurrences(output, lastLine), c.processes) << output;
    EXPECT_EQ(qelaxCountOccurrences(
                  output,
                  "nuvexec: MPI_Finalize had not returned 10 s after every process of the job "
                  "reached it: ended without it, with the run's status 0\n"),
              1)
        << output;
    EXPECT_EQ(output.find("nuvexec: ended by"), std::string::npos) << output;
    EXPECT_NE(qelaxReadTextFile(d + "/out.csv").find("Number,"), std::string::npos);
    EXPECT_NE(qelaxReadTextFile(d + "/report.xml").find("</"), std::string::npos);
  }
  std::filesystem::remove_all(markers);
}

// A job killed outright runs no cleanup (SIGKILL; a closed terminal's
// SIGHUP ends mpiexec, whose proxies kill the processes; the
// out-of-memory killer): its claims on the result and the report stay,
// and where temporary files are named ones (NFS and the like) the master's
// partial result too. The next run in that folder removes them, and says
// so for each, a claim as a claim: the claim on the report also where that
// run writes another report (one that no later run writes would otherwise
// stay for ever). A user's file that only bears a claim's name stays.
TEST_F(QELAXDIFSafetyTest, HiddenFilesOfAJobKilledOutrightGoAtTheNextRun) {
  const std::string d = ivDir;
  ASSERT_NO_FATAL_FAILURE(writeTwoMegabyteRun());
  auto hidden = [&]() {
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : std::filesystem::directory_iterator(d)) {
      if (entry.path().filename().string().find(".nuvexec-") != std::string::npos) {
        files[entry.path().string()] = entry.file_size();
      }
    }
    return files;
  };
  const std::string markers = d + "/markers";
  qelaxKillWhileWriting(slowJob(2, markers, markers + ".log"),
                        markers, markers + ".log",
                        [](pid_t writer, const std::string&) { return writer; }, {"named"});
  const std::map<std::string, uintmax_t> left = hidden();
  std::set<std::string> kinds;
  for (const auto& [name, bytes] : left) {
    const bool claim = name.find(".nuvexec-job-") != std::string::npos;
    kinds.insert(name.substr(0, name.find(".nuvexec-")) + (claim ? " claim" : " partial"));
    EXPECT_GT(bytes, 0u) << name;
  }
  EXPECT_EQ(kinds, (std::set<std::string>{d + "/.out.csv claim", d + "/.out.csv partial",
                                          d + "/.report.xml claim"}));
  const std::string notes = d + "/.notes.nuvexec-job-mine01";
  std::ofstream(notes) << "target: notes of mine\n";

  const QELAXSpawnResult next =
      qelaxSpawn(std::string(NUV_MPIEXEC) + " -n 3 " + NUV_NUVEXEC + " " + d + "/params.xml " + d +
                     "/net.bin " + d + "/other_report.xml");
  EXPECT_EQ(next.status, 0) << next.output;
  expectLeftoversRemoved(next.output, left);
  EXPECT_EQ(hidden(), (std::map<std::string, uintmax_t>{{notes, 22u}}));
  EXPECT_GT(qelaxReadTextFile(d + "/out.csv").size(), size_t(1) << 20);
  EXPECT_FALSE(std::filesystem::exists(d + "/report.xml"));
}

// One job at a time writes a result or a report. A job (A, held in the
// writing of its result, its named temporary file on disk) claims its
// outputs at its start; another job (B) that writes the same result, or
// the same report alone, ends before its first pass with one line, error
// 2302 and status 1, naming the output and A as A's claim names it
// (process, host, start, working folder, parameter file, report), on 1,
// 2 and 3 processes, every process ended. B removes nothing (A's claims
// and temporary file stay) and writes nothing; A goes on and puts its own
// set in place; once A ended, B runs.
TEST_F(QELAXDIFSafetyTest, AJobAtWorkOnTheSameOutputsRefusesAnotherBeforeItWritesAnything) {
  const std::string d = ivDir;
  defaults();
  writeParams("1\n");
  std::ofstream(d + "/seedsB.txt") << "2\n";
  // A's result and report, from a run of A alone.
  const QELAXSpawnResult alone = run(2);
  ASSERT_EQ(alone.status, 0) << alone.output;
  const std::string resultA = qelaxReadTextFile(d + "/out.csv");
  std::filesystem::remove(d + "/out.csv");
  std::filesystem::remove(d + "/report.xml");
  char host[256] = "";
  gethostname(host, sizeof(host) - 1);
  char cwd[PATH_MAX] = "";
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  const struct {
    std::string name;
    std::string resultB;  // B's result file; its seeds differ from A's
    std::string reportB;
    std::string refused;  // the output B is refused, as the line names it
  } cases[] = {
      {"the result file", d + "/out.csv", d + "/reportB.xml", "the result file " + d + "/out.csv"},
      {"the report alone", d + "/outB.csv", d + "/report.xml", "the report " + d + "/report.xml"},
  };
  const std::string markers = d + "/markers";
  const std::string logA = d + "/jobA.log";
  auto besideTheJobs = [&]() {
    std::map<std::string, std::string> files = qelaxSnapshot(d, true);
    for (auto it = files.begin(); it != files.end();) {
      const bool aside = it->first.rfind("markers", 0) == 0 || it->first == "jobA.log";
      it = aside ? files.erase(it) : std::next(it);
    }
    return files;
  };
  for (const auto& c : cases) {
    std::ofstream(d + "/paramsB.xml")
        << "<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n<Seed> " << d
        << "/seedsB.txt </Seed>\n<OutputFileName>" << c.resultB << "</OutputFileName>\n"
        << "</NUVInput>\n";
    const std::string jobB = std::string(NUV_MPIEXEC) + " -n %N " + NUV_NUVEXEC + " " + d +
                             "/paramsB.xml " + d + "/net.bin " + c.reportB;
    for (int processes : {1, 2, 3}) {
      SCOPED_TRACE(c.name + ", B on -n " + std::to_string(processes));
      std::string commandB = jobB;
      commandB.replace(commandB.find("%N"), 2, std::to_string(processes));
      std::filesystem::remove_all(markers);
      std::filesystem::create_directories(markers);
      std::ofstream(markers + "/named");
      const pid_t jobA = qelaxStartCommand(slowJob(2, markers, logA));
      ASSERT_GT(jobA, 0);
      ASSERT_TRUE(qelaxAwaitWriting(jobA, markers, logA));
      const std::string master = qelaxReadTextFile(markers + "/writing");
      const std::string started = qelaxClaimLine(qelaxClaimOf(d, "report.xml"), "started");
      if (started.empty()) qelaxEndTimedOutCommand(jobA);
      ASSERT_FALSE(started.empty());
      const std::map<std::string, std::string> before = besideTheJobs();

      const QELAXSpawnResult refused = qelaxSpawn(commandB);
      qelaxExpectRefusedByJobAtWork(refused, c.refused,
                                    "process " + master.substr(0, master.find('\n')) +
                                        " on host " + host + ", started " + started +
                                        ", working folder " + cwd + ", parameter file " + d +
                                        "/params.xml, report " + d + "/report.xml",
                                    d + "/paramsB.xml");
      EXPECT_EQ(refused.output.find("Diffusion Model 1"), std::string::npos) << refused.output;
      EXPECT_TRUE(qelaxSameFiles(besideTheJobs(), before));

      std::ofstream(markers + "/release");
      EXPECT_EQ(qelaxWaitCommand(jobA, kQELAXWaitLimitSeconds), 0) << qelaxReadTextFile(logA);
      EXPECT_TRUE(qelaxReadTextFile(d + "/out.csv") == resultA);
      EXPECT_NE(qelaxReadTextFile(d + "/report.xml")
                    .find("<InputParametersFileName>" + d +
                          "/params.xml</InputParametersFileName>"),
                std::string::npos);
      // Besides A's set nothing appeared, and A's hidden files are gone.
      std::map<std::string, std::string> after = besideTheJobs();
      for (const char* name : {"out.csv", "report.xml"}) {
        EXPECT_EQ(after.erase(name), 1u) << name;
      }
      std::map<std::string, std::string> expected = before;
      for (auto it = expected.begin(); it != expected.end();) {
        it = it->first.find(".nuvexec-") != std::string::npos ? expected.erase(it) : std::next(it);
      }
      EXPECT_TRUE(after == expected);

      // A has ended: B runs.
      const QELAXSpawnResult next = qelaxSpawn(commandB);
      EXPECT_EQ(next.status, 0) << next.output;
      for (const std::string& name :
           {d + "/out.csv", d + "/outB.csv", d + "/report.xml", d + "/reportB.xml"}) {
        std::filesystem::remove(name);
      }
    }
  }
}

// A job killed the moment it made its named temporary file leaves it
// empty, and too new for the next run's start to take it (a writer makes
// its file, then locks it): that run looks again once its own files are in
// place, and removes it, with its line, when it is two seconds old by then
// (as it is after a run of that length), so that no later run finds it.
// One still younger stays for a later run (its writer may be slow to lock
// it). The file is left by a job whose master kills itself (SIGKILL) right
// after making it, before locking it. Its age is set rather than waited
// for: an hour ahead once it is made, so that it is young however long the
// next run takes to start; two seconds back while that run is held in the
// writing of its result, after its start looked at the file. The killed
// job's claims, which are not empty, go at that run's start.
TEST_F(QELAXDIFSafetyTest, AnEmptyHiddenFileOfAJobKilledAsItMadeItGoesAtTheNextRunsEnd) {
  const std::string d = ivDir;
  writeNetwork({{1, {{2, 1.0}, {3, 2.0}}}, {2, {{3, 1.0}}}, {4, {{1, 0.5}}}});
  writeParams("1\n");
  const std::string markers = d + "/markers";
  const std::string log = d + "/job.log";
  // The hidden files: the temporary ones, or the claims.
  auto hidden = [&](bool claims = false) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(d)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".nuvexec-") != std::string::npos &&
          (name.find(".nuvexec-job-") != std::string::npos) == claims) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  };
  for (int processes : {1, 2}) {
    SCOPED_TRACE("-n " + std::to_string(processes));
    std::filesystem::remove_all(markers);
    std::filesystem::create_directories(markers);
    std::ofstream(markers + "/killed-unlocked");
    const QELAXSpawnResult killed = qelaxSpawn(slowJob(processes, markers, log));
    EXPECT_NE(killed.status, 0);
    const std::vector<std::string> made = hidden();
    ASSERT_EQ(made.size(), 1u) << qelaxReadTextFile(log);
    const std::string left = made.front();
    EXPECT_EQ(left.rfind(d + "/.out.csv.nuvexec-", 0), 0u) << left;
    EXPECT_EQ(std::filesystem::file_size(left), 0u);
    // Its claims on the result and the report stay too, and go at the
    // next run's start.
    std::vector<std::string> claims = hidden(true);
    EXPECT_EQ(claims.size(), 2u);
    qelaxMakeNew(left);
    for (bool aged : {false, true}) {
      SCOPED_TRACE(aged ? "aged during the run" : "still young at the end");
      std::filesystem::remove_all(markers);
      std::filesystem::create_directories(markers);
      const pid_t run = qelaxStartCommand(slowJob(processes, markers, log));
      ASSERT_GT(run, 0);
      ASSERT_TRUE(qelaxAwaitWriting(run, markers, log));
      EXPECT_TRUE(std::filesystem::exists(left));
      if (aged) qelaxSetFileTime(left, -2);
      std::ofstream(markers + "/release");
      EXPECT_EQ(qelaxWaitCommand(run, kQELAXWaitLimitSeconds), 0) << qelaxReadTextFile(log);
      const std::string output = qelaxReadTextFile(log);
      EXPECT_EQ(std::filesystem::exists(left), !aged);
      EXPECT_EQ(qelaxCountOccurrences(output, "Log;|0;|Removed "),
                (aged ? 1 : 0) + int(claims.size()))
          << output;
      for (const std::string& claim : claims) {
        EXPECT_NE(output.find("Log;|0;|Removed " + claim + " ("), std::string::npos) << output;
      }
      claims.clear();
      EXPECT_TRUE(hidden(true).empty());
      if (aged) {
        EXPECT_NE(output.find("Log;|0;|Removed " + left + " (0 bytes): a temporary file left by "
                              "a run that was ended without its cleanup;|LogEnd\n"),
                  std::string::npos)
            << output;
      }
      EXPECT_NE(qelaxReadTextFile(d + "/out.csv").find("Number,"), std::string::npos);
    }
  }
  std::filesystem::remove_all(markers);
}

// Writes over the file-size limit fail with the system's "File too large"
// and the run's own errors, instead of the writing process being ended by
// SIGXFSZ (status 25, no error line): the result 2302 (status 1), the
// report 2301 (status 99); the older files stay and no temporary file is
// left. The limit is set for the whole job before it starts (prlimit, as
// `ulimit -f` does: MPI itself needs some megabytes of file size to
// start), or by the master on itself once the first block of the result
// reached the disk (as prlimit on the running process does).
TEST_F(QELAXDIFSafetyTest, WritesOverTheFileSizeLimitFailWithFileTooLarge) {
  const std::string d = ivDir;
  const std::string resultError = "Error;|2302;|" + d +
                                  "/out.csv;|QELAXDIFData::writeDataOutputFile: Error while "
                                  "writing output file (File too large);|ErrorEnd\n";
  const struct {
    const char* name;
    const char* network;   // the generator's options, or the default network
    const char* jobLimit;  // prlimit's option for the whole job
    bool masterLimit;      // the master's limit at the first block of the CSV
    int status;
    std::string line;
  } cases[] = {
      // About 460000 nodes, most of them in one link each (a flat
      // popularity): a CSV of 8 MB from a light job.
      {"the result, the whole job limited",
       "--rows 250000 --nodes 5000000 --exponent 0.5 --seed 5",
       "--fsize=6000000", false, 1, resultError},
      {"the result, the master limited", "--rows 300000 --nodes 200000 --seed 5", "", true, 1,
       resultError},
      // A small result is written out when it is committed with the
      // report, just before the report's bytes: neither is replaced.
      {"the report", "", "", true, 99,
       "Error;|2301;|" + d +
           "/report.xml;|Could not write output file (File too large);|ErrorEnd\n"},
  };
  const std::string markers = d + "/markers";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    if (*c.network != '\0') {
      ASSERT_EQ(
          qelaxSpawn(std::string(NUV_DIFNET) + " network " + d + "/net.bin " + c.network).status,
          0);
    } else {
      writeNetwork({{1, {{2, 1.0}, {3, 2.0}}}, {2, {{3, 1.0}}}, {4, {{1, 0.5}}}});
    }
    writeParams("1\n2\n3\n", "<MaxNumIterations>2</MaxNumIterations>\n");
    for (int processes : {1, 3}) {
      SCOPED_TRACE(processes);
      std::ofstream(d + "/out.csv") << "older result\n";
      std::ofstream(d + "/report.xml") << "older report\n";
      const std::map<std::string, std::string> before = filesBeside(d);
      std::filesystem::remove_all(markers);
      std::filesystem::create_directories(markers);
      if (c.masterLimit) std::ofstream(markers + "/fsize-limit") << "0\n";
      const std::string program =
          c.masterLimit ? std::string(NUV_SLOW_DRIVER) + " " + markers : std::string(NUV_NUVEXEC);
      const QELAXSpawnResult r = qelaxSpawn(
          (*c.jobLimit != '\0' ? std::string("prlimit ") + c.jobLimit + " " : std::string()) +
              NUV_MPIEXEC + " -n " + std::to_string(processes) + " " + program + " " + d +
              "/params.xml " + d + "/net.bin " + d + "/report.xml");
      EXPECT_EQ(r.status, c.status) << r.output;
      EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("Terminated Successfully"), std::string::npos) << r.output;
      EXPECT_TRUE(qelaxSameFiles(filesBeside(d), before));
    }
  }
  std::filesystem::remove_all(markers);
}

// A job whose process manager's proxy is killed: both processes end with
// it, instead of a worker waiting for ever for a master that is gone.
TEST_F(QELAXDIFSafetyTest, EveryProcessOfAJobEndsWithItsProxy) {
  writeEndlessRun();
  const std::string params = ivDir + "/params.xml";
  const std::string log = ivDir + "/job.log";
  const pid_t job = qelaxStartCommand("exec " + std::string(NUV_MPIEXEC) + " -n 2 " +
                                      NUV_NUVEXEC + " " + params + " " + ivDir + "/net.bin " +
                                      ivDir + "/report.xml > " + log + " 2>&1");
  ASSERT_GT(job, 0);
  // The job's processes: those with the parameter file in their command
  // line, mpiexec itself (the job) left out.
  auto engines = [&]() {
    std::vector<pid_t> found = qelaxLiveProcessesNamed(params);
    found.erase(std::remove(found.begin(), found.end(), job), found.end());
    return found;
  };
  // Both processes are in the iterations when the worker has reported its
  // tenth step.
  EXPECT_TRUE(waitForStep(log, "[Worker:1, ProgressReport:10]"));
  EXPECT_EQ(engines().size(), 2u);
  pid_t proxy = 0;
  for (const QELAXProcessEntry& p : qelaxProcessTable()) {
    if (p.parent == job && p.state != 'Z') proxy = p.pid;
  }
  ASSERT_GT(proxy, 0);
  ASSERT_NE(qelaxReadTextFile("/proc/" + std::to_string(proxy) + "/cmdline").find("proxy"),
            std::string::npos);
  ASSERT_EQ(kill(proxy, SIGKILL), 0);
  // They notice it when next they run, which on a busy machine may take a
  // while; a process that waits for ever stays past the wait limit.
  EXPECT_TRUE(qelaxWaitFor([&] { return engines().empty(); }))
      << engines().size() << " processes left";
  EXPECT_NE(qelaxWaitCommand(job, kQELAXWaitLimitSeconds), 0);
  for (pid_t left : engines()) kill(left, SIGKILL);
}

// A run without mpiexec is not tied to the process that started it: started
// in the background by a shell that ends at once, it goes on.
TEST_F(QELAXDIFSafetyTest, ARunWithoutMpiexecOutlivesItsParent) {
  writeEndlessRun();
  const std::string log = ivDir + "/run.log";
  const QELAXSpawnResult started =
      qelaxSpawn(std::string(NUV_NUVEXEC) + " " + ivDir + "/params.xml " + ivDir + "/net.bin " +
                     ivDir + "/report.xml > " + log + " 2>&1 < /dev/null & echo $!");
  ASSERT_EQ(started.status, 0) << started.output;
  const pid_t run = pid_t(std::stol(started.output));
  EXPECT_TRUE(waitForStep(log, "[Worker:0, ProgressReport:10]"));
  // The shell has ended (the runner has reaped it): a step that the run
  // reports after this one shows that it goes on without it.
  auto steps = [&] { return qelaxCountOccurrences(qelaxReadTextFile(log), "ProgressReport:"); };
  const int seen = steps();
  EXPECT_TRUE(qelaxWaitFor([&] { return steps() > seen; })) << qelaxReadTextFile(log);
  const std::vector<pid_t> alive = qelaxLiveProcessesNamed(ivDir + "/params.xml");
  EXPECT_EQ(alive, std::vector<pid_t>{run});
  kill(run, SIGKILL);
  qelaxWaitFor([&] { return qelaxLiveProcessesNamed(ivDir + "/params.xml").empty(); });
}

// A run started with SIGHUP ignored (setsid nohup: a job left to run after
// its terminal closes) goes on past a SIGHUP and completes, although a
// library it loads sets a SIGHUP handler of its own before the program
// starts. Its standard output is a pipe that the test leaves unread until
// the signal is sent: the run writes far more than the pipe holds, so it
// is under way (past its first iterations) and cannot have ended when the
// signal comes.
TEST_F(QELAXDIFSafetyTest, ARunStartedWithSIGHUPIgnoredGoesOnPastSIGHUP) {
  writeCycleRun(5000);
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  const long capacity = fcntl(output[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string params = ivDir + "/params.xml";
  const pid_t job = qelaxStartCommand("exec setsid -w nohup " + std::string(NUV_NUVEXEC) + " " +
                                          params + " " + ivDir + "/net.bin " + ivDir +
                                          "/report.xml",
                                      output[1]);
  close(output[1]);
  ASSERT_GT(job, 0);
  auto pending = [&] {
    int bytes = 0;
    return ioctl(output[0], FIONREAD, &bytes) == 0 ? long(bytes) : 0L;
  };
  const bool underWay = qelaxWaitFor([&] { return pending() >= capacity / 2; });
  std::vector<pid_t> runs;
  for (pid_t pid : qelaxLiveProcessesNamed(params)) {
    if (qelaxCommandLineOf(pid).rfind(std::string(NUV_NUVEXEC) + '\0', 0) == 0) runs.push_back(pid);
  }
  EXPECT_TRUE(underWay);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(kill(runs[0], SIGHUP), 0);
  std::string log;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(output[0], buffer, sizeof(buffer));
    if (n > 0) {
      log.append(buffer, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(output[0]);
  EXPECT_EQ(qelaxWaitCommand(job, kQELAXWaitLimitSeconds), 0)
      << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_EQ(log.find("ended by SIGHUP"), std::string::npos);
  EXPECT_EQ(qelaxCountOccurrences(log, "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n"), 1);
}

// A run started with SIGHUP ignored takes no SIGHUP at any moment, from its
// start (its libraries loaded, MPI started) to its end: SIGHUP sent to
// each of its processes again and again while it lives, alone and under
// mpiexec; the run completes.
TEST_F(QELAXDIFSafetyTest, ARunStartedWithSIGHUPIgnoredTakesNoneFromItsStart) {
  ASSERT_NO_FATAL_FAILURE(writeCycleRun(300));
  const std::string params = ivDir + "/params.xml";
  const std::string log = ivDir + "/job.log";
  for (const std::string& launcher : {std::string(""), std::string(NUV_MPIEXEC) + " -n 2 "}) {
    SCOPED_TRACE(launcher.empty() ? "alone" : launcher);
    const pid_t job = qelaxStartCommand("exec setsid -w nohup " + launcher + NUV_NUVEXEC + " " +
                                        params + " " + ivDir + "/net.bin " + ivDir +
                                        "/report.xml > " + log + " 2>&1");
    ASSERT_GT(job, 0);
    int raw = 0;
    int sent = 0;
    while (!qelaxWaitUntil(job, std::chrono::steady_clock::now(), raw)) {
      for (pid_t pid : qelaxLiveProcessesNamed(params)) {
        if (qelaxCommandLineOf(pid).rfind(std::string(NUV_NUVEXEC) + '\0', 0) == 0 &&
            kill(pid, SIGHUP) == 0) {
          ++sent;
        }
      }
      usleep(1000);
    }
    const std::string output = qelaxReadTextFile(log);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(qelaxExitStatus(raw), 0) << output;
    EXPECT_EQ(output.find("ended by SIGHUP"), std::string::npos) << output;
    EXPECT_EQ(qelaxCountOccurrences(output, "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n"),
              launcher.empty() ? 1 : 2)
        << output;
  }
}

}  // namespace
