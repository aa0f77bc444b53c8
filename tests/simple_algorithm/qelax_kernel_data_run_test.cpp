// The kernel data with real files and real jobs: its per-worker kernel file
// written in this process (a one-process MPI job started by the test), and
// whole runs of the control's master and worker loops under mpiexec with
// 1, 2 and 3 processes (the kernel driver: the program with the kernel
// data as the algorithm of "CGA"), held against a model of the processes'
// split: the merged histogram bin by bin and the union of the kernel files
// line by line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_kernel_data.h"
#include "qelax_kernel_model.h"
#include "qelax_mpitest.h"
#include "qelax_netgen.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const size_t stop = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, stop - start));
    start = stop;
  }
  return lines;
}

// A cell of the kernel file: right-aligned in 15 characters, longer texts
// whole.
std::string field(const std::string& text) {
  return text.size() >= 15 ? text : std::string(15 - text.size(), ' ') + text;
}

class QELAXKernelDataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_kernel_data_run_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("rm -rf '" + ivDir + "' && mkdir -p '" + ivDir + "'").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + ivDir + "'").c_str()); }
  std::string ivDir;
  QELAXEnv* ivEnv = nullptr;
};

// A kernel data on dense rows with the Friends kernel, the given file
// name and a sparse kernel; open's settings without a parameter file.
QELAXObjPtr<QELAXKernelData> denseKernelData(const std::string& file, QELAXEnv*& env) {
  QELAXObjPtr<QELAXKernelData> data = createKernelData(env);
  QELAXObjPtr<QELAXKernelFunction> kernel;
  QELAX_NEW_OBJECT(QELAXKernelFunctionFriends, kernel, env);
  data->setKernelParameters(QELAXKernelData::KernelMode, kernel, 0, 1, 0.5, 1,
                            QELAXSymbol(file.c_str()), 0, 1, env);
  return data;
}

// Feeds one dense row (a, b) with the given key.
void feed(QELAXKernelData& data, uint64_t key, QELAXEnv*& env) {
  QELAXArray<double> row(2, env);
  QELAXArray<double> target;
  row[1] = 1.0;
  row[2] = 2.0;
  data.update(row, target, key, env);
  row.reset(env);
}

// ---------------------------------------------------------------------------
// The kernel file of one process
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelDataFileTest, SliceGoesOutInRowAndColumnOrderWithExactIds) {
  const uint64_t big = 9007199254740993ull;  // 2^53 + 1: no double has it
  const uint64_t last = 18446744073709551615ull;
  QELAXObjPtr<QELAXKernelData> data = denseKernelData(ivDir + "/kernel.csv", ivEnv);
  // Own samples 11 and 2^53 + 1 (kernel rows 1 and 2), then the other
  // samples 21, 22, 23 and 2^64 - 1 (columns 1 to 4), none of whose values
  // reaches an infinite threshold; the slice is then set by hand.
  data->initIteration(ivEnv);
  feed(*data, 11, ivEnv);
  feed(*data, big, ivEnv);
  data->setDataStatus(QELAXKernelData::InputOtherSamples);
  data->setSparsityThreshold(std::numeric_limits<double>::infinity());
  data->initIteration(ivEnv);
  for (uint64_t id : {uint64_t(21), uint64_t(22), uint64_t(23), last}) feed(*data, id, ivEnv);
  EXPECT_TRUE(data->getSparseKernelMatrix().empty());
  data->insertKernelValue(2, 4, 0.5);
  data->insertKernelValue(1, 4, 2.0);
  data->insertKernelValue(2, 1, 0.125);

  testing::internal::CaptureStdout();
  EXPECT_TRUE(data->finishIteration(ivEnv));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sparse kernel size: 2\n");
  EXPECT_EQ(data->getSampleId(2), big);
  EXPECT_EQ(data->getOtherSampleId(4), last);
  EXPECT_EQ(qelaxReadTextFile(ivDir + "/kernel_worker_0.csv"),
            field("11") + ",\t" + field("18446744073709551615") + ",\t" + field("2") + "\n" +
                field("9007199254740993") + ",\t" + field("21") + ",\t" + field("0.125000") +
                "\n" + field("9007199254740993") + ",\t" + field("18446744073709551615") +
                ",\t" + field("0.500000") + "\n");
}

TEST_F(QELAXKernelDataFileTest, AKernelFileOfManyBlocksHasTheBytesOfOne) {
  // Both passes in this process over a network whose kernel file is more
  // than 300 blocks of 100 bytes, and again with the default block (one).
  QELAXNetworkOptions options;
  options.rows = 800;
  options.nodes = 300;
  options.seed = 4;
  std::vector<double> rows;
  const std::vector<std::vector<int64_t>> friends = qelaxNetworkFriends(options);
  for (size_t i = 0; i < friends.size(); ++i) {
    if (friends[i].empty()) continue;
    const double node = double(i + 1);
    rows.insert(rows.end(), {node, 0.0, double(friends[i].size())});
    for (size_t j = 0; j < friends[i].size(); ++j) {
      rows.insert(rows.end(), {node, double(j + 1), double(friends[i][j])});
    }
    rows.insert(rows.end(), {node, double(friends[i].size() + 1), 0.0});
  }
  std::string files[2];
  double threshold = 0.0;
  for (int k = 0; k < 2; ++k) {
    const size_t saved = QELAXMultifileOutput::setBlockBytes(k == 0 ? 100 : 0);
    QELAXObjPtr<QELAXKernelData> data = createKernelData(ivEnv);
    QELAXObjPtr<QELAXKernelFunctionFriends> friendsKernel;
    QELAX_NEW_OBJECT(QELAXKernelFunctionFriends, friendsKernel, ivEnv);
    friendsKernel->setParameters(1, 0.0, 300.0);
    QELAXObjPtr<QELAXKernelFunction> kernel = std::move(friendsKernel);
    data->setKernelParameters(QELAXKernelData::KernelMode, kernel, 1, 1, 0.5, 1,
                              QELAXSymbol((ivDir + "/blocks.csv").c_str()), 1, 1, ivEnv);
    testing::internal::CaptureStdout();
    for (int pass = 0; pass < 2; ++pass) {
      data->initIteration(ivEnv);
      QELAXArray<double> row(2, ivEnv);
      QELAXArray<double> target;
      for (size_t r = 0; r < rows.size(); r += 3) {
        row[1] = rows[r + 1];
        row[2] = rows[r + 2];
        data->update(row, target, uint64_t(rows[r]), ivEnv);
      }
      row.reset(ivEnv);
      data->finishIteration(ivEnv);
      data->endDataScan(ivEnv);
    }
    testing::internal::GetCapturedStdout();
    QELAXMultifileOutput::setBlockBytes(saved);
    threshold = data->getSparsityThreshold();
    files[k] = qelaxReadTextFile(ivDir + "/blocks_worker_0.csv");
    std::remove((ivDir + "/blocks_worker_0.csv").c_str());
  }
  EXPECT_GT(files[0].size(), 200u * 100u);
  EXPECT_TRUE(files[0] == files[1]);
  // And the lines are the model's for the run's threshold.
  const QELAXKernelModel model(friends, 300.0);
  std::vector<std::string> lines = linesOf(files[0]);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, model.kernelLines(threshold));
}

TEST_F(QELAXKernelDataFileTest, EmptySliceWritesAnEmptyFile) {
  QELAXObjPtr<QELAXKernelData> data = denseKernelData(ivDir + "/empty.csv", ivEnv);
  std::ofstream(ivDir + "/empty_worker_0.csv") << "old content\n";
  data->setDataStatus(QELAXKernelData::InputOtherSamples);
  testing::internal::CaptureStdout();
  data->finishIteration(ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sparse kernel size: 0\n");
  EXPECT_EQ(qelaxReadTextFile(ivDir + "/empty_worker_0.csv"), "");
}

TEST_F(QELAXKernelDataFileTest, FileThatCannotBeWrittenIsError2301) {
  QELAXObjPtr<QELAXKernelData> data = denseKernelData(ivDir + "/no/such/dir/k.csv", ivEnv);
  data->setDataStatus(QELAXKernelData::ReadyForQuery);
  testing::internal::CaptureStdout();
  EXPECT_THROW(data->finishIteration(ivEnv), int);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error;|2301;|" + ivDir + "/no/such/dir/k_worker_0.csv;|"),
            std::string::npos)
      << out;
}

// ---------------------------------------------------------------------------
// Whole runs under mpiexec
// ---------------------------------------------------------------------------

class QELAXKernelDataRunTest : public QELAXKernelDataFileTest {
 protected:
  void writeInput(const QELAXNetworkOptions& options) {
    std::string error;
    ASSERT_TRUE(qelaxWriteNodeRowNetwork(ivDir + "/nodes.bin", options, error)) << error;
  }
  void writeParams(const std::string& name, const std::string& kernelParams) {
    std::ofstream(ivDir + "/" + name) << "<NUVInput>\n<AlgorithmName>CGA</AlgorithmName>\n"
                                      << "<KernelParams>\n" << kernelParams
                                      << "</KernelParams>\n</NUVInput>\n";
  }
  // params.xml for neighbour pairs at the given level and population,
  // with the kernel files of the given name (none when empty).
  void writeRunParams(const std::string& level, const std::string& factor,
                      const std::string& kernelFile) {
    writeParams("params.xml",
                "<KernelType>Friends</KernelType>\n<FilterSimilarities>1</FilterSimilarities>\n"
                "<isSparseData>1</isSparseData>\n<IsSparseKernel>1</IsSparseKernel>\n"
                "<SparsityLevel>" + level + "</SparsityLevel>\n<NormalizingFactor>" + factor +
                    "</NormalizingFactor>\n" +
                    (kernelFile.empty() ? std::string()
                                        : "<OutputFileName>" + ivDir + "/" + kernelFile +
                                              "</OutputFileName>\n"));
  }
  QELAXSpawnResult run(int processes, const std::string& params) {
    return qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                          NUV_KERNEL_DRIVER + " '" + ivDir + "/" + params + "' '" + ivDir +
                          "/nodes.bin' '" + ivDir + "/report.xml'");
  }
};

// The probe's lines: the merged bins and the threshold.
void parseProbe(const std::string& output, QELAXKernelModel::Bins& bins, double& threshold,
                bool& sawThreshold) {
  std::istringstream in(output);
  std::string line;
  sawThreshold = false;
  while (std::getline(in, line)) {
    char location[64] = {0};
    int count = 0;
    if (std::sscanf(line.c_str(), "KERNELPROBE BIN %63s %d", location, &count) == 2) {
      bins.emplace_back(std::strtod(location, nullptr), count);
    } else if (std::sscanf(line.c_str(), "KERNELPROBE THRESHOLD %63s", location) == 1) {
      threshold = std::strtod(location, nullptr);
      sawThreshold = true;
    }
  }
}

TEST_F(QELAXKernelDataRunTest, MergedHistogramAndKernelFilesMatchTheModelOnOneTwoAndThree) {
  QELAXNetworkOptions options;
  options.rows = 9000;
  options.nodes = 1500;
  options.seed = 11;
  writeInput(options);
  const QELAXKernelModel model(qelaxNetworkFriends(options), 1500.0);
  writeRunParams("0.8", "1500", "kernel.csv");
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    std::system(("rm -f '" + ivDir + "'/kernel_worker_*").c_str());
    const QELAXSpawnResult result = run(processes, "params.xml");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("Error;|"), std::string::npos) << result.output;

    QELAXKernelModel::Bins bins;
    double threshold = 0.0;
    bool sawThreshold = false;
    parseProbe(result.output, bins, threshold, sawThreshold);
    const QELAXKernelModel::Bins expected = model.mergedBins(processes);
    // More distinct values than bins: the grouping of the merges shows.
    ASSERT_EQ(expected.size(), 1000u);
    ASSERT_EQ(bins.size(), expected.size());
    for (size_t i = 0; i < bins.size(); ++i) {
      ASSERT_EQ(bins[i].first, expected[i].first) << "bin " << i;
      ASSERT_EQ(bins[i].second, expected[i].second) << "bin " << i;
    }
    ASSERT_TRUE(sawThreshold) << result.output;

    std::vector<std::string> lines;
    for (int r = 0; r < processes; ++r) {
      const std::string path = ivDir + "/kernel_worker_" + std::to_string(r) + ".csv";
      ASSERT_EQ(access(path.c_str(), F_OK), 0) << path;
      for (const std::string& line : linesOf(qelaxReadTextFile(path))) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> expectedLines = model.kernelLines(threshold);
    EXPECT_GT(expectedLines.size(), 1000u);
    EXPECT_EQ(lines, expectedLines);
    // The values kept are about the share the level asks for.
    EXPECT_EQ(result.output.find("Warning;|5008;|"), std::string::npos) << result.output;
  }
}

TEST_F(QELAXKernelDataRunTest, TiesThatKeepTooManyValuesAreOneWarningWithTheJobsCounts) {
  // Every node has 6 friends, and most pairs of friends share none: their
  // values tie, and with a population of 30 (below 6 x 6 friends) the tie
  // is the largest value, on which the 0.9 quantile falls; so all the tied
  // values are kept, about 0.96 of them instead of 0.1.
  QELAXNetworkOptions options;
  options.nodes = 600;
  options.regular = 6;
  options.seed = 3;
  writeInput(options);
  const QELAXKernelModel model(qelaxNetworkFriends(options), 30.0);
  writeRunParams("0.9", "30", "");
  std::string warningOnOne;
  for (int processes : {1, 3}) {
    SCOPED_TRACE(processes);
    const QELAXSpawnResult result = run(processes, "params.xml");
    ASSERT_EQ(result.status, 0) << result.output;
    QELAXKernelModel::Bins bins;
    double threshold = 0.0;
    bool sawThreshold = false;
    parseProbe(result.output, bins, threshold, sawThreshold);
    ASSERT_TRUE(sawThreshold) << result.output;
    // Pass 2 computes the value of every node with each of its friends.
    const size_t kept = model.kernelLines(threshold).size();
    const std::string counts = std::to_string(kept) + " of 3600 kernel values were kept (";
    EXPECT_GT(kept, 3000u);
    EXPECT_LT(kept, 3600u);
    const std::string start = "Warning;|5008;|QELAXKernelData: ";
    const size_t at = result.output.find(start);
    ASSERT_NE(at, std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(start, at + 1), std::string::npos) << result.output;
    const std::string line = result.output.substr(at, result.output.find('\n', at) - at);
    EXPECT_EQ(line.find(start + counts), 0u) << line;
    EXPECT_NE(line.find("more than twice the 10 % that SparsityLevel 0.9 keeps: "), std::string::npos)
        << line;
    EXPECT_NE(line.find("every value at or above the threshold is kept, values that tie with "
                        "it included;"),
              std::string::npos)
        << line;
    // The job's totals: the same line whatever the number of processes.
    if (processes == 1) warningOnOne = line;
    EXPECT_EQ(line, warningOnOne);
  }
}

TEST_F(QELAXKernelDataRunTest, ProcessesWithoutRowsInPassOneDoNotStopTheRun) {
  // Only nodes that are odd and no multiple of 3 have rows: with two or
  // three processes the master reads none in pass 1 and takes over the
  // status and histogram of the workers.
  QELAXNetSpec spec;
  spec.columns = qelaxNodeRowColumns();
  std::vector<int64_t> nodes;
  for (int64_t u = 1; u < 60; ++u) {
    if (u % 2 == 1 && u % 3 != 0) nodes.push_back(u);
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    // A ring with chords: each node's friends are its neighbours at
    // distances 1 and 2 along the list.
    std::vector<int64_t> friends;
    const int64_t n = int64_t(nodes.size());
    for (int64_t step : {-2, -1, 1, 2}) {
      friends.push_back(nodes[size_t((int64_t(i) + n + step) % n)]);
    }
    std::sort(friends.begin(), friends.end());
    const double u = double(nodes[i]);
    spec.values.insert(spec.values.end(), {u, 0.0, double(friends.size())});
    for (size_t j = 0; j < friends.size(); ++j) {
      spec.values.insert(spec.values.end(), {u, double(j + 1), double(friends[j])});
    }
    spec.values.insert(spec.values.end(), {u, double(friends.size() + 1), 0.0});
  }
  std::string error;
  ASSERT_TRUE(qelaxWriteNetSpec(ivDir + "/nodes.bin", spec, error)) << error;
  writeRunParams("0.5", "100", "ring.csv");
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    const QELAXSpawnResult result = run(processes, "params.xml");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("Error;|"), std::string::npos) << result.output;
    std::vector<std::string> lines;
    for (int r = 0; r < processes; ++r) {
      for (const std::string& line :
           linesOf(qelaxReadTextFile(ivDir + "/ring_worker_" + std::to_string(r) + ".csv"))) {
        lines.push_back(line);
      }
    }
    EXPECT_FALSE(lines.empty());
    EXPECT_NE(result.output.find("cutoff threshold="), std::string::npos);
  }
}

TEST_F(QELAXKernelDataRunTest, FailuresEndTheJobWithTheirCodeAndStatus) {
  const std::string valid =
      "<KernelType>Friends</KernelType>\n<FilterSimilarities>1</FilterSimilarities>\n"
      "<isSparseData>1</isSparseData>\n<IsSparseKernel>1</IsSparseKernel>\n";
  auto writeRows = [&](const std::vector<QELAXNetColumn>& columns,
                       const std::vector<double>& values) {
    std::string error;
    ASSERT_TRUE(qelaxWriteRows(ivDir + "/nodes.bin", columns, values, error)) << error;
  };
  const std::vector<QELAXNetColumn> nodeColumns = qelaxNodeRowColumns();
  // Nodes 1 and 2 are friends, 3 and 4 too: on two processes no process
  // has a pair of own friends, so no kernel value reaches the histogram.
  const std::vector<double> pairs = {1, 0, 1, 1, 1, 2, 1, 2, 0,  //
                                     2, 0, 1, 2, 1, 1, 2, 2, 0,  //
                                     3, 0, 1, 3, 1, 4, 3, 2, 0,  //
                                     4, 0, 1, 4, 1, 3, 4, 2, 0};
  const struct {
    const char* name;
    std::vector<QELAXNetColumn> columns;
    std::vector<double> values;
    std::string params;
    int processes;
    std::string error;
    int status;
  } cases[] = {
      {"sparsity level", nodeColumns, pairs, valid + "<SparsityLevel>1</SparsityLevel>\n", 2,
       "Error;|2203;|QELAXCGAData::readKernelValuesFile: sparsity level must stricltly greater "
       "than 0 and strictly less than 1;|ErrorEnd",
       99},
      {"no kernel value", nodeColumns, pairs, valid + "<SparsityLevel>0.5</SparsityLevel>\n", 2,
       "Error;|3503;|buildSelfKernelValuesHistogram:Could not find any samples", 99},
      {"three columns",
       {{"node", "Numeric", "LineNumber"},
        {"a", "Numeric", "Explanatory"},
        {"b", "Numeric", "Explanatory"},
        {"c", "Numeric", "Explanatory"}},
       {1, 0, 1, 0, 1, 1, 2, 0},
       valid + "<SparsityLevel>0.5</SparsityLevel>\n",
       2,
       "Error;|2306;|" + ivDir + "/nodes.bin.info;|",
       1},
      {"column not a number", nodeColumns, {1, 0, 1, 1, std::nan(""), 2},
       valid + "<SparsityLevel>0.5</SparsityLevel>\n", 2,
       "Error;|2305;|" + ivDir + "/nodes.bin;|QELAXKernelData: row 1: column index nan", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeRows(c.columns, c.values);
    writeParams("params.xml", c.params);
    const QELAXSpawnResult result = run(c.processes, "params.xml");
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.error), std::string::npos) << result.output;
  }
}

}  // namespace
