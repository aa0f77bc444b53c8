// The control's whole run, end to end: the control driver (the program with
// the test-only count-and-sum algorithm) under mpiexec with 1, 2 and 3
// processes must write the same report and results; the run's switches,
// intermediate reports and the worker's model keeping; every set-up error
// with its own lines and exit status; the report file names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_control.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"

namespace {

const char kFinalLine[] = "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n";
const char kIllTermination[] = "Log;|0;|Ill termination of nuvexec;|LogEnd\n";

// The default parameters of the test algorithm for these runs: three
// passes of scan types 0 (a block per process), 5 (rows by caller) and 3
// (no rows), and a CSV of the per-pass totals.
std::string algorithmParams(const std::string& csv) {
  return "<TestPasses>3</TestPasses>\n<TestScanTypes>0 5 3</TestScanTypes>\n"
         "<TestOutputFile>" + csv + "</TestOutputFile>\n";
}

// The totals the algorithm must find in a pass that reads every row.
struct Totals {
  double data = 0.0, keys = 0.0, targets = 0.0;
};
Totals expectedTotals() {
  Totals t;
  for (const QELAXRunTestRow& r : qelaxRunTestRows()) {
    // The categorical column contributes 0.0 to the data vector.
    t.data += r.callee + r.weight;
    t.keys += r.caller;
    t.targets += r.label;
  }
  return t;
}

std::string number(double x) {
  std::ostringstream out;
  out << x;
  return out.str();
}

// The report without its date line, which differs from run to run.
std::string withoutDate(const std::string& report) {
  return std::regex_replace(report, std::regex("<Date>[^<]*</Date>"), "<Date/>");
}

class QELAXControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_control_test_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf " + ivDir + " && mkdir -p " + ivDir).c_str()), 0);
    ivInput = ivDir + "/net.bin";
    qelaxWriteRunTestInput(ivInput);
  }
  void TearDown() override { std::system(("rm -rf " + ivDir).c_str()); }

  // Runs the driver: directly for 0 processes, else under mpiexec.
  QELAXSpawnResult run(int processes, const std::string& params, const std::string& input,
                       const std::string& report) {
    const std::string program =
        std::string(NUV_CONTROL_DRIVER) + " " + params + " " + input + " " + report;
    if (processes == 0) return qelaxSpawn(program);
    return qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                      program);
  }

  std::string path(const std::string& name) const { return ivDir + "/" + name; }

  std::string ivDir;
  std::string ivInput;
};

TEST_F(QELAXControlTest, ReportAndResultsAreTheSameForOneTwoAndThreeProcesses) {
  const Totals t = expectedTotals();
  std::string firstReport;
  std::string firstCsv;
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const std::string params = path("params" + std::to_string(np) + ".xml");
    const std::string report = path("report" + std::to_string(np) + ".xml");
    const std::string csv = path("totals" + std::to_string(np) + ".csv");
    qelaxWriteRunTestParams(params, "DIF", algorithmParams(csv));
    QELAXSpawnResult job = run(np, params, ivInput, report);
    ASSERT_EQ(job.status, 0) << job.output;
    EXPECT_EQ(qelaxCountOccurrences(job.output, kFinalLine), np) << job.output;
    EXPECT_EQ(qelaxCountOccurrences(job.output, "Algorithm: DIF\n"), np);
    EXPECT_EQ(qelaxCountOccurrences(job.output, "processors for this job"), 1);
    // Four phase lines per pass, from the master only.
    EXPECT_EQ(qelaxCountOccurrences(job.output, "Log;|2;|Time spent ["), 12) << job.output;
    for (const char* phase : {"distribute", "computation", "collect", "end scan"}) {
      EXPECT_EQ(qelaxCountOccurrences(job.output, std::string("s] doing ") + phase + " ;|LogEnd"),
                3);
    }

    const std::string text = qelaxReadTextFile(report);
    // The report's structure and element names, in order.
    const std::vector<std::string> parts = {
        "<NUVReport>", "<NUVInput>",
        "<InputParametersFileName>" + params + "</InputParametersFileName>",
        "<InputDataFileName>" + ivInput + "</InputDataFileName>", "<Date>", "</NUVInput>",
        "<ModelOutput>", "<CountSumTest>", "<Passes>3</Passes>",
        "<RowCounts>40 40 0</RowCounts>",
        "<DataSums>" + number(t.data) + " " + number(t.data) + " 0</DataSums>",
        "<KeySums>" + number(t.keys) + " " + number(t.keys) + " 0</KeySums>",
        "<TargetSums>" + number(t.targets) + " " + number(t.targets) + " 0</TargetSums>",
        // The pass of scan type 3 asked every process for updateWithoutDataScan.
        "<NoRowPasses>1</NoRowPasses>",
        // Workers kept their model (and its unserialized member) between requests.
        "<KeptModelMismatches>0</KeptModelMismatches>", "</ModelOutput>", "</NUVReport>"};
    size_t at = 0;
    for (const std::string& part : parts) {
      const size_t found = text.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << "\n" << text;
      at = found + part.size();
    }
    EXPECT_EQ(text.find("ValidationResults"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        text, std::regex("<Date>[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                         "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}</Date>")))
        << text;

    // Names differ per run only in the file names given.
    std::string normalized = withoutDate(text);
    normalized = std::regex_replace(normalized, std::regex(params), "PARAMS");
    const std::string csvText = qelaxReadTextFile(csv);
    EXPECT_EQ(csvText, "pass,rows,datasum,keysum,targetsum\n1,40," + number(t.data) + "," +
                           number(t.keys) + "," + number(t.targets) + "\n2,40," +
                           number(t.data) + "," + number(t.keys) + "," + number(t.targets) +
                           "\n3,0,0,0,0\n");
    if (np == 1) {
      firstReport = normalized;
      firstCsv = csvText;
    } else {
      EXPECT_EQ(normalized, firstReport);
      EXPECT_EQ(csvText, firstCsv);
    }
  }
}

TEST_F(QELAXControlTest, CgaNameRunsTheSameLoop) {
  const std::string params = path("cga.xml");
  qelaxWriteRunTestParams(params, "CGA", algorithmParams(path("cga.csv")));
  QELAXSpawnResult job = run(2, params, ivInput, path("cga_report.xml"));
  ASSERT_EQ(job.status, 0) << job.output;
  EXPECT_EQ(qelaxCountOccurrences(job.output, "Algorithm: CGA\n"), 2);
  EXPECT_NE(qelaxReadTextFile(path("cga_report.xml")).find("<RowCounts>40 40 0</RowCounts>"),
            std::string::npos);
}

TEST_F(QELAXControlTest, WorkersRebuildAModelThatDoesNotAskToBeKept) {
  const std::string params = path("rebuild.xml");
  qelaxWriteRunTestParams(params, "DIF",
                          algorithmParams(path("rebuild.csv")) + "<TestKeepModel>0</TestKeepModel>\n");
  QELAXSpawnResult job = run(3, params, ivInput, path("rebuild_report.xml"));
  ASSERT_EQ(job.status, 0) << job.output;
  const std::string text = qelaxReadTextFile(path("rebuild_report.xml"));
  // Each of the two workers starts passes 2 and 3 with a fresh model.
  EXPECT_NE(text.find("<KeptModelMismatches>4</KeptModelMismatches>"), std::string::npos)
      << text;
  // A model that does not ask for it gets no updateWithoutDataScan in the
  // pass without rows.
  EXPECT_NE(text.find("<NoRowPasses>0</NoRowPasses>"), std::string::npos) << text;
  EXPECT_NE(text.find("<RowCounts>40 40 0</RowCounts>"), std::string::npos) << text;
}

TEST_F(QELAXControlTest, IntermediateReportsFollowEveryPassThatDoesNotEndTraining) {
  const std::string params = path("print.xml");
  qelaxWriteRunTestParams(params, "DIF",
                          algorithmParams(path("print.csv")) +
                              "<PrintModelDuringTraining>1</PrintModelDuringTraining>\n");
  // What a run killed outright left beside the second report goes as it
  // is written.
  const std::string left = path(".print.xml_intermediate_2.out.nuvexec-left12");
  std::ofstream(left) << "partial report\n";
  QELAXSpawnResult job = run(2, params, ivInput, path("print.xml.out"));
  ASSERT_EQ(job.status, 0) << job.output;
  EXPECT_EQ(access(left.c_str(), F_OK), -1);
  EXPECT_EQ(qelaxCountOccurrences(job.output, "Log;|0;|Removed " + left +
                                                  " (15 bytes): a temporary file left by a run "
                                                  "that was ended without its cleanup;|LogEnd\n"),
            1)
      << job.output;
  // Read by rank 0 only.
  EXPECT_EQ(qelaxCountOccurrences(job.output, "Print model during training\n"), 1);
  const std::string first = qelaxReadTextFile(path("print.xml_intermediate_1.out"));
  const std::string second = qelaxReadTextFile(path("print.xml_intermediate_2.out"));
  EXPECT_NE(first.find("<Passes>1</Passes>"), std::string::npos) << first;
  EXPECT_NE(second.find("<Passes>2</Passes>"), std::string::npos) << second;
  EXPECT_EQ(access(path("print.xml_intermediate_3.out").c_str(), F_OK), -1);
  EXPECT_NE(qelaxReadTextFile(path("print.xml.out")).find("<Passes>3</Passes>"),
            std::string::npos);

  // Training that ends after its first pass writes no intermediate report,
  // and a value that is not a non-zero integer leaves the reports off.
  for (const char* print : {"1", "0", "yes"}) {
    SCOPED_TRACE(print);
    const std::string dir = path(std::string("one_") + print);
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    const std::string p = dir + "/p.xml";
    qelaxWriteRunTestParams(p, "DIF",
                            "<TestPasses>" + std::string(print[0] == '1' ? "1" : "2") +
                                "</TestPasses><PrintModelDuringTraining>" + print +
                                "</PrintModelDuringTraining>\n");
    QELAXSpawnResult one = run(0, p, ivInput, dir + "/r.xml");
    ASSERT_EQ(one.status, 0) << one.output;
    EXPECT_EQ(access((dir + "/r_intermediate_1.xml").c_str(), F_OK), -1);
    EXPECT_EQ(one.output.find("Print model during training") != std::string::npos,
              print[0] == '1');
  }
}

TEST_F(QELAXControlTest, RunSwitchesOfTheParameterFile) {
  // Partitioned input is read only for exactly "True".
  qelaxWriteRunTestRows(ivInput + ".0", 0, 15);
  qelaxWriteRunTestRows(ivInput + ".1", 15, 40);
  // An empty validation file name sets no validation, even with one
  // target field, and MultipleTestFiles alone changes nothing in training.
  for (const char* more : {"<ValidationFile></ValidationFile>",
                           "<ValidationFile/><MultipleTestFiles>True</MultipleTestFiles>"}) {
    SCOPED_TRACE(more);
    const std::string params = path("switch.xml");
    qelaxWriteRunTestParams(params, "DIF", algorithmParams(path("switch.csv")) + more);
    QELAXSpawnResult job = run(2, params, ivInput, path("switch_report.xml"));
    EXPECT_EQ(job.status, 0) << job.output;
    EXPECT_NE(qelaxReadTextFile(path("switch_report.xml")).find("<RowCounts>40 40 0</RowCounts>"),
              std::string::npos);
  }
  // Without the plain file only partitioned reading finds the data.
  ASSERT_EQ(std::remove(ivInput.c_str()), 0);
  const std::string params = path("parts.xml");
  qelaxWriteRunTestParams(params, "DIF",
                          algorithmParams(path("parts.csv")) +
                              "<MultipleTrainFiles>True</MultipleTrainFiles>");
  QELAXSpawnResult parts = run(3, params, ivInput, path("parts_report.xml"));
  ASSERT_EQ(parts.status, 0) << parts.output;
  EXPECT_NE(qelaxReadTextFile(path("parts_report.xml")).find("<RowCounts>40 40 0</RowCounts>"),
            std::string::npos);
  qelaxWriteRunTestParams(params, "DIF",
                          algorithmParams(path("parts.csv")) +
                              "<MultipleTrainFiles>true</MultipleTrainFiles>");
  QELAXSpawnResult plain = run(0, params, ivInput, path("parts_report.xml"));
  EXPECT_NE(plain.status, 0);
  EXPECT_NE(plain.output.find("Error;|2305;|" + ivInput), std::string::npos) << plain.output;
}

// Every refusal of the set-up: its lines, in order, and its exit status,
// alone and in a job of two processes.
TEST_F(QELAXControlTest, SetUpErrorsEndTheRunWithTheirOwnLines) {
  const std::string good = path("good.xml");
  qelaxWriteRunTestParams(good, "DIF", algorithmParams(path("e.csv")));
  const std::string wrongName = path("wrongname.xml");
  qelaxWriteRunTestParams(wrongName, "cga", "");
  const std::string noInput = path("noinput.xml");
  std::ofstream(noInput) << "<Params><AlgorithmName>DIF</AlgorithmName></Params>\n";
  const std::string noName = path("noname.xml");
  std::ofstream(noName) << "<NUVInput><Algorithm>DIF</Algorithm></NUVInput>\n";
  const std::string emptyXml = path("empty.xml");
  std::ofstream(emptyXml) << "\n  \n";
  const std::string badXml = path("bad.xml");
  std::ofstream(badXml) << "<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n</Seed>\n"
                        << "<Seed>s</Seed>\n</NUVInput>\n";
  const std::string openTag = path("open.xml");
  std::ofstream(openTag) << "<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n<Seed>s</Seed>\n\n";
  const std::string validation = path("validation.xml");
  qelaxWriteRunTestParams(validation, "DIF",
                          algorithmParams(path("v.csv")) + "<ValidationFile>" + ivInput +
                              "</ValidationFile>");
  const std::string badScan = path("badscan.xml");
  qelaxWriteRunTestParams(badScan, "DIF", "<TestScanTypes>0 9</TestScanTypes>\n");
  const std::string noLine = path("noline.bin");
  qelaxWriteRunTestInput(noLine, false);
  const std::string noInfo = path("noinfo.bin");
  qelaxWriteRunTestRows(noInfo, 0, 40);

  struct Case {
    const char* name;
    std::string params;
    std::string input;
    std::string report;
    std::vector<std::string> lines;
    int status;
    // Whether the run gets as far as a pass.
    bool passes = false;
  } cases[] = {
      {"missing parameter file", path("missing.xml"), ivInput, path("r.xml"),
       {"Error;|2303;|" + path("missing.xml") + ";|Could not open parameters file;|ErrorEnd\n",
        "Terminating VORN\n", "QELAX Terminating", kIllTermination},
       99},
      {"unreadable parameter file", ivDir, ivInput, path("r.xml"),
       {"Error;|2303;|" + ivDir + ";|Could not open parameters file;|ErrorEnd\n", kIllTermination},
       99},
      {"parameter file that does not parse", badXml, ivInput, path("r.xml"),
       {"Closing tag [Seed] does not match opening tag [NUVInput]\n", "XML Parse error.\n",
        "ERROR ecnountered while reading XML file\n",
        "Error;|2303;|" + badXml +
            ";|Could not parse parameters file, reading stopped at line 3;|ErrorEnd\n",
        "Terminating VORN\n", kIllTermination},
       99},
      {"parameter file with a tag left open", openTag, ivInput, path("r.xml"),
       {"XML Parse error.\n",
        "Error;|2303;|" + openTag +
            ";|Could not parse parameters file, reading stopped at line 4;|ErrorEnd\n",
        kIllTermination},
       99},
      // A file without tags reads as an empty document, which has no
      // NUVInput.
      {"empty parameter file", emptyXml, ivInput, path("r.xml"),
       {"ASSERTION FAILED", "PROBABLE CAUSE: Parameters file must include an <NUVInput>",
        kIllTermination},
       99},
      {"no NUVInput", noInput, ivInput, path("r.xml"),
       {"ASSERTION FAILED", "modelParametersXML_root.findTagByLongName(QELAXTEXT(\"NUVInput\"), QELAX_ENV)",
        "PROBABLE CAUSE: Parameters file must include an <NUVInput>name</NUVInput> tag at the "
        "first level of the XML structure",
        kIllTermination},
       99},
      {"no AlgorithmName", noName, ivInput, path("r.xml"),
       {"ASSERTION FAILED",
        "PROBABLE CAUSE: Parameters file must include an <AlgorithmName>name</AlgorithmName> tag "
        "at the second level of the XML structure",
        kIllTermination},
       99},
      {"unknown algorithm", wrongName, ivInput, path("r.xml"),
       {"Algorithm: cga\n", "Algorithm cga is not implemented\n",
        "Error;|2202;|QELAXControl::execute: wrong algorithm name. Must be CGA or DIF ;|ErrorEnd\n",
        "Terminating VORN\n", kIllTermination},
       99},
      {"missing input", good, path("absent.bin"), path("r.xml"),
       {"Algorithm: DIF\n", "Error;|2305;|" + path("absent.bin") +
                                ";|Failed to open input data file !!;|ErrorEnd\n"},
       1},
      {"missing column file", good, noInfo, path("r.xml"),
       {"Error;|2306;|" + noInfo + ".info;|Failed to open input data file info !!;|ErrorEnd\n"},
       1},
      {"no line-number column", good, noLine, path("r.xml"),
       {"Error;|2306;|QELAXSimpleAlgorithmModel::open;|The input data has no LineNumber "
        "column;|ErrorEnd\n",
        "Terminating VORN\n", kIllTermination},
       99},
      {"scan type outside 0 to 8", badScan, ivInput, path("r.xml"),
       {"doing end scan", "Function/Feature not yet implemented", kIllTermination},
       99, true},
      // Found at set-up: the simple-algorithm model cannot be validated.
      {"validation with one target", validation, ivInput, path("v_report.xml"),
       {"Function/Feature not yet implemented", kIllTermination},
       99},
      // Found at set-up, before the first pass (not after the last).
      {"report not writable", good, ivInput, ivDir + "/nodir/r.xml",
       {"Error;|2302;|" + ivDir + "/nodir/r.xml;|QELAXControl::execute: the report " + ivDir +
        "/nodir/r.xml cannot be written: its directory " + ivDir +
        "/nodir cannot take a new file (No such file or directory); nothing was written;|ErrorEnd\n"},
       1},
  };
  for (const Case& c : cases) {
    for (int np : {0, 2}) {
      SCOPED_TRACE(std::string(c.name) + " np " + std::to_string(np));
      QELAXSpawnResult job = run(np, c.params, c.input, c.report);
      if (np == 0) {
        EXPECT_EQ(job.status, c.status) << job.output;
      } else {
        EXPECT_NE(job.status, 0) << job.output;
      }
      size_t at = 0;
      for (const std::string& line : c.lines) {
        const size_t found = job.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << job.output;
        at = found + line.size();
      }
      EXPECT_EQ(job.output.find(kFinalLine), std::string::npos) << job.output;
      EXPECT_EQ(job.output.find("Time spent [") != std::string::npos, c.passes) << job.output;
    }
  }
  // The validation run ends before anything is written.
  EXPECT_EQ(access(path("v_report.xml").c_str(), F_OK), -1);
  EXPECT_EQ(access(path("v.csv").c_str(), F_OK), -1);
}

TEST(QELAXControlReportName, IntermediateCountGoesBeforeTheExtensionOfTheFileName) {
  EXPECT_EQ(QELAXControl::reportFileName("report.xml", 3), "report_intermediate_3.xml");
  EXPECT_EQ(QELAXControl::reportFileName("report", 3), "report_intermediate_3");
  // The name goes before the dot of the file-name part only, never into a
  // dotted folder name.
  EXPECT_EQ(QELAXControl::reportFileName("run.d/report", 3), "run.d/report_intermediate_3");
  EXPECT_EQ(QELAXControl::reportFileName("run.d/report.xml", 3), "run.d/report_intermediate_3.xml");
  EXPECT_EQ(QELAXControl::reportFileName("a.b.xml", 12), "a.b_intermediate_12.xml");
  EXPECT_EQ(QELAXControl::reportFileName("report.xml", -1), "report.xml");
}

}  // namespace
