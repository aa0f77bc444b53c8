// The program entry, run as a whole program: the command-line check before
// MPI starts, the version, processor and final lines, the catch-all end
// with status 99, alone and under mpiexec, and a run whose standard output
// cannot take its lines, which never ends with status 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "qelax_runtest.h"
#include "qelax_spawn.h"

namespace {

const char kVersionLine[] = "Log;|0;|nuvexec version is 2.0.6;|LogEnd\n";
const char kUsageLine[] =
    "Main: usage: nuvexec <param-file> <input-file (loader output) <model-output-file-name>\n";
const char kArgumentError[] = "Error;|2201;|main: wrong number of parameters;|ErrorEnd\n";
const char kIllTermination[] = "Log;|0;|Ill termination of nuvexec;|LogEnd\n";
const char kFinalLine[] = "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n";

std::string nuvexec(const std::string& args) { return std::string(NUV_NUVEXEC) + " " + args; }

std::string underMpi(int processes, const std::string& args) {
  return std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " + nuvexec(args);
}

class QELAXMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_main_test_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + ivDir).c_str()), 0);
    ivParams = ivDir + "/params.xml";
    ivInput = ivDir + "/net.bin";
    // A whole run of one pass with the control driver's test algorithm.
    qelaxWriteRunTestParams(ivParams, "DIF", "<TestPasses>1</TestPasses>\n");
    qelaxWriteRunTestInput(ivInput);
  }
  void TearDown() override { std::system(("rm -rf " + ivDir).c_str()); }

  std::string ivDir;
  std::string ivParams;
  std::string ivInput;
};

// The program as the control driver runs it: the same entry with a test
// algorithm installed for "DIF".
std::string driver(const std::string& args) {
  return std::string(NUV_CONTROL_DRIVER) + " " + args;
}

TEST_F(QELAXMainTest, WrongArgumentCountEndsWithStatusOneBeforeMpi) {
  for (const char* args : {"", "a", "a b", "a b c d"}) {
    SCOPED_TRACE(args);
    QELAXSpawnResult run = qelaxSpawn(nuvexec(args));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, std::string(kVersionLine) + kUsageLine + kArgumentError);
  }
}

TEST_F(QELAXMainTest, UnreadableParameterFileEndsWithIllTermination) {
  const std::string args = ivDir + "/missing.xml in out.xml";
  QELAXSpawnResult run = qelaxSpawn(nuvexec(args));
  EXPECT_EQ(run.status, 99) << run.output;
  const size_t version = run.output.find(kVersionLine);
  const size_t processors = run.output.find("There are 1 processors for this job\n");
  const size_t error = run.output.find("Error;|2303;|" + ivDir +
                                       "/missing.xml;|Could not open parameters file;|ErrorEnd\n");
  const size_t terminating = run.output.find("Terminating VORN\n");
  const size_t ill = run.output.find(kIllTermination);
  ASSERT_NE(ill, std::string::npos) << run.output;
  EXPECT_LT(version, processors);
  EXPECT_LT(processors, error);
  EXPECT_LT(error, terminating);
  EXPECT_LT(terminating, ill);
  EXPECT_EQ(run.output.find(kFinalLine), std::string::npos);

  QELAXSpawnResult job = qelaxSpawn(underMpi(3, args));
  EXPECT_EQ(job.status, 99) << job.output;
  EXPECT_GE(qelaxCountOccurrences(job.output, kIllTermination), 1) << job.output;
}

// Two whole runs through the program entry (the driver's, which is
// nuvexec's with a test algorithm): the entry's own lines around the run.
TEST_F(QELAXMainTest, SuccessfulRunPrintsItsLines) {
  const std::string args = ivParams + " " + ivInput + " " + ivDir + "/out.xml";
  QELAXSpawnResult run = qelaxSpawn(driver(args));
  ASSERT_EQ(run.status, 0) << run.output;
  const size_t version = run.output.find(kVersionLine);
  const size_t processors = run.output.find("There are 1 processors for this job\n");
  const size_t final = run.output.find(kFinalLine);
  EXPECT_EQ(version, 0u) << run.output;
  EXPECT_LT(version, processors);
  EXPECT_LT(processors, final);
  EXPECT_NE(final, std::string::npos);
}

TEST_F(QELAXMainTest, EveryProcessPrintsVersionAndFinalLineOnlyRankZeroTheCount) {
  const std::string args = ivParams + " " + ivInput + " " + ivDir + "/out.xml";
  QELAXSpawnResult run =
      qelaxSpawn(std::string(NUV_MPIEXEC) + " -n 3 " + driver(args));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(qelaxCountOccurrences(run.output, kVersionLine), 3) << run.output;
  EXPECT_EQ(qelaxCountOccurrences(run.output, kFinalLine), 3) << run.output;
  EXPECT_EQ(qelaxCountOccurrences(run.output, "There are 3 processors for this job\n"), 1)
      << run.output;
  EXPECT_EQ(qelaxCountOccurrences(run.output, "There are"), 1) << run.output;
}

// Standard output on a full disk (/dev/full): the run's lines, the last
// one among them, are lost, so it does not end with status 0. Alone the
// run completes, puts its report in place, says on standard error what
// was lost and ends with status 74; under mpiexec, which writes the job's
// output itself, mpiexec fails.
TEST_F(QELAXMainTest, LinesThatStandardOutputCannotTakeEndTheRunWithoutStatusZero) {
  const std::string args = ivParams + " " + ivInput + " " + ivDir + "/out.xml";
  const struct {
    const char* name;
    std::string command;
    int status;  // -1: any but 0
    const char* line;
  } cases[] = {
      {"alone", driver(args) + " > /dev/full", 74,
       "nuvexec: standard output lost lines of the run (No space left on device); its files are "
       "in place, but a run without all its lines ends with status 74\n"},
      {"mpiexec -n 2", std::string(NUV_MPIEXEC) + " -n 2 " + driver(args) + " > /dev/full", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((ivDir + "/out.xml").c_str());
    const QELAXSpawnResult run = qelaxSpawn(c.command);
    if (c.status >= 0) {
      EXPECT_EQ(run.status, c.status) << run.output;
      EXPECT_EQ(run.output, c.line);
      EXPECT_NE(qelaxReadTextFile(ivDir + "/out.xml").find("</"), std::string::npos);
    } else {
      EXPECT_NE(run.status, 0) << run.output;
    }
  }
}

}  // namespace
