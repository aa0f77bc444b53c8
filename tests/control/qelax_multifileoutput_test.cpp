// Per-worker file output: the name rule, the row format, the operations the
// class refuses, real files written through MPI-IO in this process (a
// one-process MPI job started by the test itself) and by every process of
// a job under mpiexec, and the sweep beside the file with the run's record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_env.h"
#include "qelax_hiddenfiletest.h"
#include "qelax_mpitest.h"
#include "qelax_multifileoutput.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"

namespace {

std::string rowText(const std::vector<double>& values) {
  QELAXEnv* env = nullptr;
  QELAXArray<double> array;
  for (double v : values) array.append(v, env);
  std::string out;
  QELAXMultifileOutput::formatNumberRow(array, out);
  array.reset(env);
  return out;
}

TEST(QELAXMultifileOutputName, RankGoesBeforeTheExtensionOfTheFileName) {
  struct Case {
    const char* name;
    int32_t rank;
    const char* expected;
  };
  const Case cases[] = {
      {"kernel.csv", 3, "kernel_worker_3.csv"},
      {"results.out", 0, "results_worker_0.out"},
      {"results", 12, "results_worker_12"},
      {"a.b.c", 2, "a.b_worker_2.c"},
      // A dotted folder stays as it is.
      {"dir.old/out", 1, "dir.old/out_worker_1"},
      {"dir.old/out.csv", 1, "dir.old/out_worker_1.csv"},
      {"/tmp/x.d/y/z", 4, "/tmp/x.d/y/z_worker_4"},
      {"", 0, "_worker_0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QELAXMultifileOutput::workerFileName(c.name, c.rank), c.expected) << c.name;
  }
}

TEST(QELAXMultifileOutputName, IntermediateReportNames) {
  EXPECT_EQ(qelaxInsertBeforeExtension("report.xml", "_intermediate_3"),
            "report_intermediate_3.xml");
  EXPECT_EQ(qelaxInsertBeforeExtension("report", "_intermediate_3"), "report_intermediate_3");
  EXPECT_EQ(qelaxInsertBeforeExtension("run.d/report", "_intermediate_3"),
            "run.d/report_intermediate_3");
}

TEST(QELAXMultifileOutputRow, ValuesInFifteenCharactersSeparatedByCommaAndTab) {
  EXPECT_EQ(rowText({12, 3, 0.25}),
            std::string(13, ' ') + "12,\t" + std::string(14, ' ') + "3,\t" +
                std::string(7, ' ') + "0.250000\n");
  EXPECT_EQ(rowText({7}), std::string(14, ' ') + "7\n");
  EXPECT_EQ(rowText({-0.5}), std::string(6, ' ') + "-0.500000\n");
  EXPECT_EQ(rowText({-3}), std::string(13, ' ') + "-3\n");
  EXPECT_EQ(rowText({}), "");
}

TEST(QELAXMultifileOutputRow, ExtremeValuesAreWrittenWhole) {
  const std::string big = rowText({1e300});
  EXPECT_EQ(big.size(), 302u);  // 301 digits and the line feed
  EXPECT_EQ(big.substr(0, 2), "10");
  const std::string nan = rowText({std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(nan.size(), 16u);
  EXPECT_NE(nan.find("nan"), std::string::npos);
  EXPECT_EQ(rowText({1e9 + 0.125}), "1000000000.125000\n");
}

TEST(QELAXMultifileOutputRow, IdsAreExactUnsignedIntegersInTheSameField) {
  QELAXEnv* env = nullptr;
  auto text = [&](const std::vector<uint64_t>& idList, const std::vector<double>& valueList) {
    QELAXArray<uint64_t> ids;
    QELAXArray<double> values;
    for (uint64_t id : idList) ids.append(id, env);
    for (double v : valueList) values.append(v, env);
    std::string out;
    QELAXMultifileOutput::formatIdValueRow(ids, values, out);
    ids.reset(env);
    values.reset(env);
    return out;
  };
  // 2^53 + 1 has no double; 2^64 - 1 has 20 digits and widens the field.
  EXPECT_EQ(text({9007199254740993ull, 7}, {0.25}),
            "9007199254740993,\t" + std::string(14, ' ') + "7,\t" + std::string(7, ' ') +
                "0.250000\n");
  EXPECT_EQ(text({18446744073709551615ull}, {2}),
            "18446744073709551615,\t" + std::string(14, ' ') + "2\n");
  EXPECT_EQ(text({12, 3}, {}), std::string(13, ' ') + "12,\t" + std::string(14, ' ') + "3\n");
  EXPECT_EQ(text({}, {-0.5}), std::string(6, ' ') + "-0.500000\n");
  EXPECT_EQ(text({}, {}), "");
}

TEST(QELAXMultifileOutputObject, RegisteredAndCharged) {
  QELAXEnv* env = nullptr;
  const int64_t before = getAllocatedBytes(env);
  {
    QELAXObjPtr<QELAXMultifileOutput> out = createMultifileOutput(env);
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(getAllocatedBytes(env) - before, static_cast<int64_t>(out->objectSize()));
    EXPECT_TRUE(out->isKindOf(QELAXMultifileOutput::classTypeName()));
    EXPECT_TRUE(out->isKindOf(QELAXObject::classTypeName()));
  }
  EXPECT_EQ(getAllocatedBytes(env), before);
  const QELAXTypeName* type = QELAXTypeName::find(AX2AscString("QELAXMultifileOutput"));
  ASSERT_NE(type, nullptr);
  QELAXObjPtr<QELAXObject> made;
  type->createObject(made, env);
  ASSERT_NE(made.get(), nullptr);
  EXPECT_TRUE(made->typeName().sameType(QELAXMultifileOutput::classTypeName()));
}

TEST(QELAXMultifileOutputObject, CannotBeCopiedOrTransferred) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXMultifileOutput> a = createMultifileOutput(env);
  QELAXObjPtr<QELAXMultifileOutput> b = createMultifileOutput(env);
  testing::internal::CaptureStdout();
  EXPECT_THROW(a->copyFrom(b.get(), env), int);
  EXPECT_THROW(a->transferFrom(b.get(), env), int);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(qelaxCountOccurrences(printed, "Function/Feature not yet implemented"), 2) << printed;
  // Without another object there is nothing to do.
  a->copyFrom(nullptr, env);
  a->transferFrom(nullptr, env);
}

class QELAXMultifileOutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_multifileoutput_test_" + std::to_string(getpid()) + ".d";
    ASSERT_EQ(std::system(("mkdir -p " + ivDir).c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf " + ivDir).c_str()); }
  std::string ivDir;
};

TEST_F(QELAXMultifileOutputFile, WritesRowsAndTruncatesOldContent) {
  QELAXEnv* env = nullptr;
  const std::string path = ivDir + "/kernel_worker_0.csv";
  std::ofstream(path) << std::string(500, 'x');

  QELAXObjPtr<QELAXMultifileOutput> out = createMultifileOutput(env);
  EXPECT_EQ(out->openWorkerFile((ivDir + "/kernel.csv").c_str(), env), 1);
  EXPECT_EQ(out->fileName(), path);
  QELAXArray<double> row;
  row.append(12, env);
  row.append(3, env);
  row.append(0.25, env);
  EXPECT_EQ(out->writeNumberRow(row, env), 1);
  QELAXArray<double> empty;
  EXPECT_EQ(out->writeNumberRow(empty, env), 1);
  row.reset(env);
  row.append(-0.5, env);
  EXPECT_EQ(out->writeNumberRow(row, env), 1);
  EXPECT_EQ(out->closeFile(env), 1);
  row.reset(env);

  EXPECT_EQ(qelaxReadTextFile(path), std::string(13, ' ') + "12,\t" + std::string(14, ' ') + "3,\t" +
                                std::string(7, ' ') + "0.250000\n" + std::string(6, ' ') +
                                "-0.500000\n");
}

TEST_F(QELAXMultifileOutputFile, IdRowsGoToTheFileWhole) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXMultifileOutput> out = createMultifileOutput(env);
  QELAXArray<uint64_t> ids;
  QELAXArray<double> values;
  // Writing before the file is open is refused like any file failure.
  ids.append(1, env);
  testing::internal::CaptureStdout();
  EXPECT_THROW(out->writeIdValueRow(ids, values, env), int);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error;|2301;|"), std::string::npos);
  ASSERT_EQ(out->openWorkerFile((ivDir + "/ids.csv").c_str(), env), 1);
  ids.append(18446744073709551615ull, env);
  values.append(0.5, env);
  EXPECT_EQ(out->writeIdValueRow(ids, values, env), 1);
  QELAXArray<uint64_t> noIds;
  QELAXArray<double> noValues;
  EXPECT_EQ(out->writeIdValueRow(noIds, noValues, env), 1);
  EXPECT_EQ(out->closeFile(env), 1);
  ids.reset(env);
  values.reset(env);
  EXPECT_EQ(qelaxReadTextFile(ivDir + "/ids_worker_0.csv"),
            std::string(14, ' ') + "1,\t18446744073709551615,\t" + std::string(7, ' ') +
                "0.500000\n");
}

TEST_F(QELAXMultifileOutputFile, FileThatCannotBeOpenedIsATerminatingError) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXMultifileOutput> out = createMultifileOutput(env);
  const std::string name = ivDir + "/no/such/folder/kernel.csv";
  testing::internal::CaptureStdout();
  EXPECT_THROW(out->openWorkerFile(name.c_str(), env), int);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Error;|2301;|" + ivDir + "/no/such/folder/kernel_worker_0.csv;|"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Terminating VORN"), std::string::npos) << printed;
  EXPECT_FALSE(out->isOpen());
}

// Counts the blocks that reach the file (the safe writer's progress hook).
int gBlocksWritten = 0;
void countBlock(const std::string&, uint64_t) { ++gBlocksWritten; }

TEST_F(QELAXMultifileOutputFile, RowsGoOutABlockAtATimeAsTheSameBytes) {
  QELAXEnv* env = nullptr;
  QELAXArray<uint64_t> ids(2, env);
  QELAXArray<double> values(1, env);
  const QELAXSafeFileWriter::ProgressHook savedHook =
      QELAXSafeFileWriter::setProgressHook(&countBlock);
  // A block of 100 bytes holds about two rows; 0 is the default block.
  for (size_t block : {size_t(100), size_t(0)}) {
    SCOPED_TRACE(block);
    const size_t savedBlock = QELAXMultifileOutput::setBlockBytes(block);
    gBlocksWritten = 0;
    QELAXObjPtr<QELAXMultifileOutput> out = createMultifileOutput(env);
    ASSERT_EQ(out->openWorkerFile((ivDir + "/blocks.csv").c_str(), env), 1);
    std::string expected;
    for (int k = 0; k < 500; ++k) {
      ids[1] = uint64_t(k) * 7919u;
      ids[2] = 18446744073709551615ull - uint64_t(k);
      values[1] = k % 3 == 0 ? double(k) : -1.0 / double(k + 1);
      EXPECT_EQ(out->writeIdValueRow(ids, values, env), 1);
      QELAXMultifileOutput::formatIdValueRow(ids, values, expected);
      if (k % 50 == 0) {
        EXPECT_EQ(out->writeNumberRow(values, env), 1);
        QELAXMultifileOutput::formatNumberRow(values, expected);
      }
    }
    EXPECT_EQ(out->closeFile(env), 1);
    EXPECT_EQ(qelaxReadTextFile(ivDir + "/blocks_worker_0.csv"), expected);
    if (block == 0) {
      EXPECT_EQ(gBlocksWritten, 1);
    } else {
      // One write per full block and one for the rest.
      EXPECT_GE(gBlocksWritten, int(expected.size() / 200));
      EXPECT_LE(gBlocksWritten, int(expected.size() / 100) + 1);
    }
    QELAXMultifileOutput::setBlockBytes(savedBlock);
  }
  QELAXSafeFileWriter::setProgressHook(savedHook);
  ids.reset(env);
  values.reset(env);
}

TEST_F(QELAXMultifileOutputFile, ABlockThatCannotBeWrittenIsError2301WithItsReason) {
  // The file is a link to a device that is always full: the rows wait in
  // the block, whose write fails at the row that fills it or at closeFile.
  ASSERT_EQ(symlink("/dev/full", (ivDir + "/full_worker_0.csv").c_str()), 0);
  QELAXEnv* env = nullptr;
  QELAXArray<double> row;
  row.append(0.5, env);
  for (size_t block : {size_t(0), size_t(40)}) {
    SCOPED_TRACE(block);
    const size_t savedBlock = QELAXMultifileOutput::setBlockBytes(block);
    QELAXObjPtr<QELAXMultifileOutput> out = createMultifileOutput(env);
    ASSERT_EQ(out->openWorkerFile((ivDir + "/full.csv").c_str(), env), 1);
    testing::internal::CaptureStdout();
    bool failed = false;
    try {
      for (int k = 0; k < 5; ++k) out->writeNumberRow(row, env);
      // The default block holds every row: they reach the file here.
      EXPECT_EQ(block, 0u);
      out->closeFile(env);
    } catch (int) {
      failed = true;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(failed);
    EXPECT_NE(printed.find("Error;|2301;|" + ivDir +
                           "/full_worker_0.csv;|Could not write output file (No space left on "
                           "device);|ErrorEnd"),
              std::string::npos)
        << printed;
    EXPECT_FALSE(out->isOpen());
    QELAXMultifileOutput::setBlockBytes(savedBlock);
  }
  row.reset(env);
}

// Beside its file the output sweeps with the run's record where it is
// given one (the master's, whose check swept beside every kernel file):
// the folder is not read again, and a new empty file that the run's sweep
// left is looked at once the file is in place, and taken, two seconds old
// by then. Without it, the output sweeps beside its file itself, reading
// the folder once more, and looks at what it left.
TEST_F(QELAXMultifileOutputFile, BesideAFileTheRunSweptTheFolderIsNotReadAgain) {
  QELAXEnv* env = nullptr;
  const std::string left = ivDir + "/.kernel_worker_0.csv.nuvexec-new123";
  std::map<bool, int> reads;
  for (bool withRun : {true, false}) {
    SCOPED_TRACE(withRun ? "the run's record" : "a record of its own");
    std::ofstream(left).close();
    qelaxMakeNew(left);
    QELAXRunFiles run;
    run.addOutput("kernel file", ivDir + "/kernel_worker_0.csv");
    run.removeAbandonedFiles([](std::string) {});
    QELAXObjPtr<QELAXMultifileOutput> out = createMultifileOutput(env);
    if (withRun) out->setRunFiles(&run);
    QELAXOpenCounter counter(ivDir);
    ASSERT_EQ(out->openWorkerFile((ivDir + "/kernel.csv").c_str(), env), 1);
    reads[withRun] = counter.opens()[""];
    qelaxSetFileTime(left, -3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(out->closeFile(env), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(qelaxCountOccurrences(printed, "Log;|0;|Removed " + left + " (0 bytes)"), 1)
        << printed;
    EXPECT_FALSE(std::filesystem::exists(left));
    out.reset(env);
  }
  EXPECT_EQ(reads[false], reads[true] + 1);
}

// The kernel file's close looks with the run's record at every new empty
// file that the run's sweep left, also beside the run's other outputs; one
// still younger than two seconds there stays in the record, so that the
// run's last look, once the report is in place, takes it when it has aged.
TEST_F(QELAXMultifileOutputFile, AFileTooYoungAtTheKernelCloseIsTakenAtTheRunsEnd) {
  QELAXEnv* env = nullptr;
  const std::string left = ivDir + "/.out.csv.nuvexec-new123";
  std::ofstream(left).close();
  qelaxMakeNew(left);
  QELAXRunFiles run;
  run.addOutput("result file", ivDir + "/out.csv");
  run.addOutput("kernel file", ivDir + "/kernel_worker_0.csv");
  std::vector<std::string> lines;
  const QELAXRunFiles::Say say = [&](std::string line) { lines.push_back(std::move(line)); };
  run.removeAbandonedFiles(say);
  QELAXObjPtr<QELAXMultifileOutput> out = createMultifileOutput(env);
  out->setRunFiles(&run);
  ASSERT_EQ(out->openWorkerFile((ivDir + "/kernel.csv").c_str(), env), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(out->closeFile(env), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("Removed "), std::string::npos) << printed;
  EXPECT_TRUE(std::filesystem::exists(left));
  out.reset(env);
  qelaxSetFileTime(left, -3);
  run.removeNewFilesLeft(say);
  EXPECT_EQ(lines, std::vector<std::string>{"Removed " + left +
                                            " (0 bytes): a temporary file left by a run that was "
                                            "ended without its cleanup"});
  EXPECT_FALSE(std::filesystem::exists(left));
}

TEST_F(QELAXMultifileOutputFile, EveryProcessOfAJobWritesItsOwnFile) {
  const std::string name = ivDir + "/rows.csv";
  for (int r = 0; r < 3; ++r) {
    std::ofstream(ivDir + "/rows_worker_" + std::to_string(r) + ".csv") << std::string(900, 'x');
  }
  QELAXSpawnResult run = qelaxSpawn(std::string(NUV_MPIEXEC) + " -n 3 " + NUV_MPI_DRIVER +
                                    " workerfile " + name);
  ASSERT_EQ(run.status, 0) << run.output;
  for (int r = 0; r < 3; ++r) {
    // Rank r writes the row (r, r + 0.5).
    EXPECT_EQ(qelaxReadTextFile(ivDir + "/rows_worker_" + std::to_string(r) + ".csv"),
              std::string(14, ' ') + std::to_string(r) + ",\t" + std::string(7, ' ') +
                  std::to_string(r) + ".500000\n")
        << r;
  }
}

}  // namespace
