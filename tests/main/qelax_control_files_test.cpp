// The run's files as a whole program (nuvexec with the diffusion analysis,
// with and without mpiexec): outputs named by a standard stream are
// written where the stream stands, never renamed over the file behind it;
// other descriptors are refused before the first pass; a data file that
// another job replaces or writes while the run reads it ends the run with
// 2305 on any process that sees it; file names that XML cannot carry
// leave a report that is well-formed; and a full device under the result
// or the report is reported with the system's reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qelax_netgen.h"
#include "qelax_runcases.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"

namespace {

namespace fs = std::filesystem;

const char kDifDone[] = "Log;|0;|DIF Terminated Successfully;|LogEnd\n";
const char kRunDone[] = "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n";

class QELAXControlFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_control_files_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(ivDir);
    fs::create_directories(ivDir + "/new");
  }
  void TearDown() override { fs::remove_all(ivDir); }

  // Ten callers of two links each; with weightFactor 2 the same network
  // with other weights (a file of the same size, as valid as the first).
  void writeNetwork(const std::string& name, double weightFactor = 1.0,
                    std::vector<int64_t> partRows = {}) {
    QELAXNetSpec table;
    table.columns = {{"caller", "Numeric", "LineNumber"},
                     {"callee", "Numeric", "Explanatory"},
                     {"weight", "Numeric", "Explanatory"}};
    for (double caller = 1; caller <= 10; ++caller) {
      table.values.insert(table.values.end(), {caller, 0.0, 2.0});
      table.values.insert(table.values.end(), {caller, caller + 1, 1.0 * weightFactor});
      table.values.insert(table.values.end(), {caller, caller + 2, 3.0 * weightFactor});
      table.values.insert(table.values.end(), {caller, 0.0, 7788.0});
    }
    table.partRows = std::move(partRows);
    std::string error;
    ASSERT_TRUE(qelaxWriteNetSpec(name, table, error)) << error;
  }
  // The parameter file: seed 1, a result file, enough iterations for
  // several passes.
  void writeParams(const std::string& result, const std::string& extra = "") {
    std::ofstream(ivDir + "/seeds.txt") << "1\n";
    std::ofstream(ivDir + "/params.xml")
        << "<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n"
        << "<Seed> " << ivDir << "/seeds.txt </Seed>\n"
        << "<OutputFileName>" << result << "</OutputFileName>\n"
        << "<EndConditionValue>0.000001</EndConditionValue>\n" << extra << "</NUVInput>\n";
  }
  // nuvexec's command line: under mpiexec with `processes`, or alone (0).
  std::string command(int processes, const std::string& program, const std::string& params,
                      const std::string& data, const std::string& report) const {
    const std::string run =
        program + " '" + params + "' '" + data + "' '" + report + "'";
    if (processes == 0) return run;
    return std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " + run;
  }
  std::string nuvexec(int processes, const std::string& report) const {
    return command(processes, NUV_NUVEXEC, ivDir + "/params.xml", ivDir + "/net.bin", report);
  }
  // The names in the folder that are not the given ones (hidden temporary
  // files included).
  std::set<std::string> namesBesides(const std::set<std::string>& known) const {
    std::set<std::string> others;
    for (const auto& entry : fs::directory_iterator(ivDir)) {
      const std::string name = entry.path().filename().string();
      if (known.count(name) == 0) others.insert(name);
    }
    return others;
  }

  std::string ivDir;
};

// The report of a DIF run on the test network, as the output holds it.
void expectOneReport(const std::string& text) {
  EXPECT_EQ(qelaxCountOccurrences(text, "<NUVReport>\n"), 1) << text;
  EXPECT_EQ(qelaxCountOccurrences(text, "</NUVReport>\n"), 1) << text;
  qelaxExpectLinesInOrder(text, {"<NUVReport>\n", "  <NUVInput>\n", "<InputDataFileName>",
                                 "<ModelOutput>\n", "<Model1iterations>", "</NUVReport>\n"});
}

TEST_F(QELAXControlFilesTest, StandardStreamsTakeOutputsWhereTheyStand) {
  writeNetwork(ivDir + "/net.bin");
  writeParams(ivDir + "/out.csv");
  const std::set<std::string> inputs = {"new", "net.bin", "net.bin.info", "params.xml",
                                        "seeds.txt"};
  // Without mpiexec, standard output a log file: the log keeps every line
  // and gets the report after the lines before it, where it stands; the
  // success lines, which wait for the report, follow it.
  for (const std::string report : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(report);
    fs::remove(ivDir + "/out.csv");
    const std::string log = ivDir + "/log.txt";
    const QELAXSpawnResult r =
        qelaxSpawn("sh -c \"" + nuvexec(0, report) + " > '" + log + "'\"");
    ASSERT_EQ(r.status, 0) << r.output << qelaxReadTextFile(log);
    const std::string text = qelaxReadTextFile(log);
    EXPECT_EQ(text.rfind("Log;|0;|nuvexec version is ", 0), 0u) << text;
    expectOneReport(text);
    qelaxExpectLinesInOrder(text, {"There are 1 processors for this job", "<NUVReport>\n",
                                   "</NUVReport>\n", kDifDone, kRunDone});
    EXPECT_TRUE(fs::is_regular_file(log));
    EXPECT_EQ(namesBesides(inputs), (std::set<std::string>{"log.txt", "out.csv"}));
    fs::remove(log);
  }
  // Standard error, a file of its own.
  {
    const QELAXSpawnResult r = qelaxSpawn("sh -c \"" + nuvexec(0, "/dev/stderr") + " > '" +
                                          ivDir + "/out.log' 2> '" + ivDir + "/err.log'\"");
    ASSERT_EQ(r.status, 0) << r.output;
    expectOneReport(qelaxReadTextFile(ivDir + "/err.log"));
    EXPECT_NE(qelaxReadTextFile(ivDir + "/out.log").find(kRunDone), std::string::npos);
    EXPECT_EQ(qelaxReadTextFile(ivDir + "/out.log").find("<NUVReport>"), std::string::npos);
  }
  // Under mpiexec standard output is a pipe: the job's output shows the
  // report once; the result file can go there too.
  writeParams("/dev/stdout");
  for (int processes : {1, 3}) {
    SCOPED_TRACE("-n " + std::to_string(processes));
    const QELAXSpawnResult r = qelaxSpawn(nuvexec(processes, "/dev/stdout"));
    ASSERT_EQ(r.status, 0) << r.output;
    expectOneReport(r.output);
    EXPECT_EQ(qelaxCountOccurrences(
                  r.output,
                  "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n"
                  "1,"),
              1)
        << r.output;
    EXPECT_EQ(qelaxCountOccurrences(r.output, kRunDone), processes) << r.output;
  }
}

TEST_F(QELAXControlFilesTest, OtherDescriptorsAreRefusedBeforeTheFirstPass) {
  struct Case {
    std::string name;
    std::string report;
    std::string reason;
  };
  const std::string test = "/proc/" + std::to_string(getpid()) + "/fd/1";
  const std::vector<Case> cases = {
      {"standard input", "/dev/stdin", "descriptor 0 of this process is not open for writing"},
      {"a descriptor of MPI", "/dev/fd/7",
       "descriptor 7 of this process may belong to MPI: only standard output and standard error "
       "(descriptors 1 and 2, and 0 where it is open for writing) are written in place"},
      {"another process", test,
       "it is a descriptor of another process (" + test + "), which only that process can write "
       "to"},
      {"no descriptor", "/proc/self/fd/x", "it names no descriptor of this process (/proc/"},
  };
  qelaxForEachCaseRun(cases, ivDir, [&](const Case& c, int processes) {
    writeNetwork(ivDir + "/net.bin");
    writeParams(ivDir + "/out.csv");
    const std::map<std::string, std::string> before = qelaxSnapshot(ivDir);
    const QELAXSpawnResult r =
        qelaxSpawn(nuvexec(processes, c.report) + " < /dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error;|2302;|" + c.report + ";|QELAXControl::execute: the report " +
                            c.report + " cannot be written: " + c.reason),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Diffusion Model 1"), std::string::npos) << r.output;
    qelaxExpectOnlyAdded(before, qelaxSnapshot(ivDir), {});
  });
}

TEST_F(QELAXControlFilesTest, ADataFileChangedDuringTheRunEndsIt) {
  // Which process changes which file at which of its refills (on this
  // network every process reads every row, a block per file, and a
  // worker once a pass): the master in its first pass, before it reads; a
  // worker in its second pass, after its dataset measured the file; the
  // second part of a split input, read second in the first pass by the
  // master and by the last of three processes.
  struct Case {
    std::string name;
    int processes;
    int rank;
    int refill;
    bool parts;
  };
  const std::vector<Case> cases = {
      {"master, pass 1", 1, 0, 1, false},
      {"worker, pass 2", 3, 1, 2, false},
      {"second part, master", 1, 0, 2, true},
      {"second part, last worker", 3, 2, 2, true},
  };
  for (const Case& c : cases) {
    for (const std::string mode : {"replace", "write", "none"}) {
      SCOPED_TRACE(c.name + ", " + mode);
      fs::remove_all(ivDir);
      fs::create_directories(ivDir + "/new");
      const std::vector<int64_t> parts = c.parts ? std::vector<int64_t>{20, 20}
                                                 : std::vector<int64_t>{};
      writeNetwork(ivDir + "/net.bin", 1.0, parts);
      writeNetwork(ivDir + "/new/net.bin", 2.0, parts);
      writeParams(ivDir + "/out.csv",
                  c.parts ? "<MultipleTrainFiles>True</MultipleTrainFiles>\n" : "");
      const std::string changed = ivDir + (c.parts ? "/net.bin.1" : "/net.bin");
      const std::string driver = std::string(NUV_DATACHANGE_DRIVER) + " " + mode + " " +
                                 std::to_string(c.rank) + " " + std::to_string(c.refill) +
                                 " '" + ivDir + "/new'";
      const QELAXSpawnResult r =
          qelaxSpawn(command(c.processes, driver, ivDir + "/params.xml", ivDir + "/net.bin",
                             ivDir + "/report.xml"));
      if (std::string(mode) == "none") {
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(fs::exists(ivDir + "/report.xml"));
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("Error;|2305;|" + changed +
                              ";|Input data file changed during the run (replaced or written "
                              "to) !!;|ErrorEnd"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(r.output.find(kDifDone), std::string::npos) << r.output;
      EXPECT_FALSE(fs::exists(ivDir + "/out.csv"));
      EXPECT_FALSE(fs::exists(ivDir + "/report.xml"));
      EXPECT_EQ(qelaxReadTextFile(changed), qelaxReadTextFile(ivDir + "/new/" +
                                                              fs::path(changed).filename().string()));
    }
  }
}

// True when every byte of the text can stand in an XML 1.0 document:
// valid UTF-8 without control characters other than tab and line breaks.
bool xmlCarries(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST_F(QELAXControlFilesTest, NamesThatXMLCannotCarryLeaveAWellFormedReport) {
  // A data file whose name holds a control byte and a stray byte 0xff, a
  // parameter file whose name holds a tab and an accented letter (both
  // written as they are).
  const std::string data = ivDir + "/net\x01\x1b" "a\xff.bin";
  const std::string params = ivDir + "/para\tm\xc3\xa9.xml";
  for (int processes : {1, 3}) {
    SCOPED_TRACE("-n " + std::to_string(processes));
    writeNetwork(data);
    writeParams(ivDir + "/out.csv");
    fs::rename(ivDir + "/params.xml", params);
    const std::map<std::string, std::string> before = qelaxSnapshot(ivDir);
    const QELAXSpawnResult r = qelaxSpawn(
        command(processes, NUV_NUVEXEC, params, data, ivDir + "/report.xml"));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string report = qelaxReadTextFile(ivDir + "/report.xml");
    EXPECT_TRUE(xmlCarries(report)) << report;
    EXPECT_NE(report.find("<InputDataFileName>" + ivDir +
                          "/net\\x01\\x1ba\\xff.bin</InputDataFileName>\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("<InputParametersFileName>" + params + "</InputParametersFileName>\n"),
              std::string::npos)
        << report;
    qelaxExpectOnlyAdded(before, qelaxSnapshot(ivDir),
                         {ivDir + "/out.csv", ivDir + "/report.xml"});
    fs::remove(ivDir + "/out.csv");
    fs::remove(ivDir + "/report.xml");
  }
}

TEST_F(QELAXControlFilesTest, AFullDeviceIsReportedWithTheSystemsReason) {
  writeNetwork(ivDir + "/net.bin");
  for (int processes : {1, 3}) {
    SCOPED_TRACE("-n " + std::to_string(processes));
    writeParams("/dev/full");
    QELAXSpawnResult r = qelaxSpawn(nuvexec(processes, ivDir + "/report.xml"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error;|2302;|/dev/full;|QELAXDIFData::writeDataOutputFile: Error "
                            "while writing output file (No space left on device);|ErrorEnd"),
              std::string::npos)
        << r.output;
    writeParams(ivDir + "/out.csv");
    r = qelaxSpawn(nuvexec(processes, "/dev/full"));
    EXPECT_EQ(r.status, 99) << r.output;
    EXPECT_NE(r.output.find("Error;|2301;|/dev/full;|Could not write output file (No space left "
                            "on device);|ErrorEnd"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(kRunDone), std::string::npos) << r.output;
  }
}

}  // namespace
