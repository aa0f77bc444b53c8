// The kernel data without MPI: its parameters and their errors, the
// states, scan types and rows, the histogram and the threshold, merging
// and the serialized form by status, the sparse-kernel store and the
// sample vectors, the input refusals, and whole builds run in one process
// as the master and workers would run them with 1, 2 and 3 processes (the
// objects go through the binary object stream as in the scan requests and
// results), the fast pairs of the Friends kernel against its merge. The
// per-worker files and real jobs are in qelax_kernel_data_run_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "qelax_algorithmtest.h"
#include "qelax_entry.h"
#include "qelax_kernel_data.h"
#include "qelax_kernel_functions.h"
#include "qelax_kernel_model.h"
#include "qelax_labeled_matrix.h"
#include "qelax_netgen.h"
#include "qelax_simple_algorithm.h"
#include "qelax_spawn.h"
#include "qelax_sparse_to_dense.h"
#include "qelax_streamtest.h"
#include "qelax_xmltag.h"

// The Friends kernel under another name: the kernel data takes the fast
// pairs for exactly the Friends kernel only, so with this one it computes
// every value by the merge.
class QELAXMergingFriends : public QELAXKernelFunctionFriends {
  // Nothing is overridden in the body, so both kernels compute a value with the same inherited
  // formula. A difference between their results therefore comes from the path the kernel data
  // chose by the type.
  QELAX_OBJECT_DECLARE(QELAXMergingFriends, QELAXKernelFunctionFriends)
};

QELAX_OBJECT_IMPLEMENT(QELAXMergingFriends)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXMergingFriends)

namespace {

// Doubles as "no fixed threshold" in run, which tests it with std::isnan, since a NaN compares
// unequal even to itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Negated, it is a threshold that every finite value reaches, so tests use it to keep all the
// computed values of pass 2.
const double kInf = std::numeric_limits<double>::infinity();

// One input row: (key, index or callee, value).
struct Row {
  // The sample's id. Under scan type 5 its remainder by the number of processes names the rank
  // that reads the row.
  uint64_t key;
  // For a node with n friends, 0 marks the header, 1 to n the friends and n + 1 the closing row.
  // The type is double because tests also feed negative, fractional and NaN columns.
  double index;
  // Depends on the index: the number of friends in the header, a friend's node number in the rows
  // after it, and the empty marker in the closing row.
  double value;
};

// The node rows of a network: header, friends, closing row (empty marker
// 0), nodes ascending, nodes without friends left out.
std::vector<Row> nodeRows(const std::vector<std::vector<int64_t>>& friends) {
  std::vector<Row> rows;
  for (size_t i = 0; i < friends.size(); ++i) {
    const std::vector<int64_t>& list = friends[i];
    // Skipping an empty list does not shift the numbering, because the node number comes from the
    // position i and not from the rows made so far.
    if (list.empty()) continue;
    // Lists are counted from 0 and nodes from 1. For example friends[0] = {2, 3} becomes the rows
    // (1, 0, 2), (1, 1, 2), (1, 2, 3) and (1, 3, 0).
    const uint64_t node = uint64_t(i + 1);
    rows.push_back({node, 0.0, double(list.size())});
    for (size_t j = 0; j < list.size(); ++j) rows.push_back({node, double(j + 1), double(list[j])});
    rows.push_back({node, double(list.size() + 1), 0.0});
  }
  return rows;
}

// Friend lists from undirected links between nodes 1 .. n.
std::vector<std::vector<int64_t>> friendsOf(int64_t n,
                                            const std::vector<std::pair<int64_t, int64_t>>& links) {
  // Both ends of a link must lie in 1 .. n, because they index this vector directly. A node that
  // no link names keeps an empty list and so gets no rows from nodeRows.
  std::vector<std::vector<int64_t>> friends(static_cast<size_t>(n));
  for (const auto& l : links) {
    // Entering the link on both sides makes friendship symmetric. The links 1-2, 2-3, 3-4 and 1-3
    // give the lists {2, 3}, {1, 3}, {1, 2, 4} and {3}.
    friends[size_t(l.first - 1)].push_back(l.second);
    friends[size_t(l.second - 1)].push_back(l.first);
  }
  for (auto& list : friends) {
    // The sort has to come first: std::unique drops only neighbouring repeats, and a link given
    // twice may leave its copies apart. It also gives the ascending friend order of regular node
    // rows.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return friends;
}

// A tuple of row id, column id and value. Its built-in ordering compares the ids first, which lets
// slices sort and compare whole kernels directly.
typedef QELAXKernelModel::Entry KernelEntry;

// Gives each test its own directory, builders for kernel data with or without a parameter file,
// and run, which plays the master and the workers in this process. State that a test may inspect
// after a call, such as printed output and the workers' objects, stays in the members.
class QELAXKernelDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs that run at the same time from sharing
    // a directory, which TearDown removes as a whole.
    ivDir = ::testing::TempDir() + "qelax_kernel_data_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("mkdir -p '" + ivDir + "'").c_str()), 0);
    // Input errors print this global name, so the expected messages contain net.bin or
    // net.bin.info. TearDown sets it back to null so that the name does not leak into later tests
    // of the same program.
    qelaxInputFileName = "net.bin";
  }
  void TearDown() override {
    qelaxInputFileName = nullptr;
    std::system(("rm -rf '" + ivDir + "'").c_str());
  }

  // Opens a new object with a parameter file whose NUVInput holds the
  // given lines; returns what open printed. Fatal errors pass on, with the
  // output in ivOpenOutput.
  std::string open(const std::string& body, QELAXObjPtr<QELAXKernelData>& data) {
    const std::string path = ivDir + "/params.xml";
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before openWithParams reads it.
    std::ofstream(path) << "<NUVInput>\n<AlgorithmName>CGA</AlgorithmName>\n" << body
                        << "</NUVInput>\n";
    // A new object replaces the one held by data, so a test can call open repeatedly with the same
    // pointer without settings carrying over from the call before.
    data = createKernelData(ivEnv);
    // The output goes into the member as well as into the result, because a fatal error leaves by
    // an exception and then there is no returned string to look at.
    return qelax_algorithm_test::openWithParams(path, *data, ivOpenOutput, ivEnv);
  }

  // The KernelParams element of the given keys and values.
  static std::string kernelParams(const std::map<std::string, std::string>& keys) {
    // The map writes the keys in byte order, capitals first: FilterSimilarities, IsSparseKernel,
    // KernelType, SparsityLevel, isSparseData. The order in the file is thus unrelated to the
    // order in which the parameters are checked. Values go in unescaped, so they must not contain
    // markup.
    std::string text = "<KernelParams>\n";
    for (const auto& k : keys) text += "<" + k.first + ">" + k.second + "</" + k.first + ">\n";
    return text + "</KernelParams>\n";
  }
  static std::map<std::string, std::string> validKeys() {
    // These five keys are the required ones: the error test removes each in turn and expects a
    // failure. The other keys have defaults, so a test copies this map and changes just what it is
    // about.
    return {{"KernelType", "Friends"},
            {"FilterSimilarities", "1"},
            {"isSparseData", "1"},
            {"IsSparseKernel", "1"},
            {"SparsityLevel", "0.9"}};
  }

  // A kernel data as open leaves it, without a parameter file.
  QELAXObjPtr<QELAXKernelData> kernelData(int32_t sparseData, int32_t filter,
                                          double normalizingFactor = 1000.0,
                                          int32_t mode = QELAXKernelData::KernelMode,
                                          bool merging = false, double emptyMarker = 0.0) {
    // The settings go straight into the object, so the range checks of the parameter reader are
    // not passed. That is how tests reach combinations such as dense data or an empty marker of 7,
    // which a parameter file may not ask for.
    QELAXObjPtr<QELAXKernelData> data = createKernelData(ivEnv);
    QELAXObjPtr<QELAXKernelFunctionFriends> friends;
    if (merging) {
      // Both branches fill the same pointer and share all the code after them, so the two variants
      // differ in nothing but the type of the kernel object.
      QELAX_NEW_OBJECT(QELAXMergingFriends, friends, ivEnv);
    } else {
      QELAX_NEW_OBJECT(QELAXKernelFunctionFriends, friends, ivEnv);
    }
    friends->setParameters(1, emptyMarker, normalizingFactor);
    // setKernelParameters wants a pointer to the base class, so the ownership moves over here. The
    // friends pointer must not be used after this line.
    QELAXObjPtr<QELAXKernelFunction> kernel = std::move(friends);
    // The level 0.5 is fixed for all objects built here, and tests that read getSparsityLevel back
    // after a reset or a transfer count on it.
    data->setKernelParameters(mode, kernel, sparseData, 1, 0.5, 1, QELAXSymbol(), filter, 1,
                              ivEnv);
    return data;
  }

  // Takes the abstract type so that run can feed the master and the workers alike, the latter
  // being held by base-class pointers.
  void feed(QELAXSimpleAlgorithmAbstractData& data, const Row& row) {
    // QELAXArray counts from 1: the index column goes to element 1 and the value to element 2. The
    // target stays empty, as these rows have none, and the row array is reset once update has
    // taken what it needs.
    QELAXArray<double> v(2, ivEnv);
    QELAXArray<double> target;
    v[1] = row.index;
    v[2] = row.value;
    data.update(v, target, row.key, ivEnv);
    v.reset(ivEnv);
  }

  // Runs whole builds as the control does with `processes` processes: the
  // master's object is written into each request and read into every
  // worker's kept object; each process reads the rows of the pass's scan
  // type (5: key mod processes = rank, 6: all, 3: none); the workers'
  // objects come back in scan-result mode and meet up the binomial tree
  // (the received stream merging the receiver's own), and the master
  // merges the result. With a fixed threshold the master's threshold is
  // replaced after pass 1. Returns the master's standard output; the
  // processes' objects stay in ivProcesses (rank 0 is the master).
  std::string run(QELAXObjPtr<QELAXKernelData>& master, const std::vector<Row>& rows,
                  int processes, double fixedThreshold = kNaN) {
    // Clearing before resizing drops the objects of an earlier run. Resizing alone would leave
    // them in place, and the first request would be read into a worker that still holds old
    // samples.
    ivProcesses.clear();
    ivProcesses.resize(size_t(processes));
    // The capture must be taken back on every way out of this method. GoogleTest allows one stdout
    // capture at a time, so the catch block below collects the text before it passes the error on.
    testing::internal::CaptureStdout();
    try {
      // A normal build needs two passes: the first ends with the threshold and the second with the
      // finished slices, where endDataScan answers true. The limit of 4 keeps a build that does
      // not finish from looping for ever.
      for (int pass = 0; pass < 4; ++pass) {
        QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> request;
        // The request borrows the master just long enough to be written. The release afterwards
        // gives the object up again; otherwise both pointers would own and delete it.
        request.reset(master.get());
        const std::string bytes = qelaxToBinary(request, 0);
        request.release();
        // In the first pass the slot is empty and reading creates the worker's object. Later
        // passes read into the object kept there, so the worker's own samples survive while its
        // settings and threshold follow the master.
        for (int r = 1; r < processes; ++r) qelaxFromBinary(bytes, ivProcesses[size_t(r)]);
        // Taken once from the master before initIteration. The check in the loop makes sure that
        // each process still has the same scan type afterwards, since a process in another state
        // would read the wrong rows of this pass.
        const int32_t scanType = master->getScanType();
        for (int r = 0; r < processes; ++r) {
          QELAXSimpleAlgorithmAbstractData& p = r == 0 ? *master : *ivProcesses[size_t(r)];
          p.initIteration(ivEnv);
          EXPECT_EQ(p.getScanType(), scanType);
          for (const Row& row : rows) {
            // Scan type 3 reads nothing, yet initIteration and finishIteration still run for the
            // process.
            if (scanType == 3) break;
            // With three processes key 7 belongs to rank 1, because 7 % 3 = 1. With one process
            // the remainder is 0 for every key, so rank 0 reads all rows.
            if (scanType == 5 && row.key % uint64_t(processes) != uint64_t(r)) continue;
            feed(p, row);
          }
          p.finishIteration(ivEnv);
        }
        // The merge comes after the loop, when all processes have finished the pass, because
        // finishIteration is what fills the histograms that are combined here.
        QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> merged =
            qelax_algorithm_test::mergeUpTree(ivProcesses, ivEnv);
        // With one process there is no worker result, and the master already holds everything.
        if (processes > 1) master->merge(merged.get(), ivEnv);
        if (master->endDataScan(ivEnv)) break;
        // The replacement must follow endDataScan, which computes a threshold of its own from the
        // histogram and would overwrite an earlier one. The next pass then carries the new value
        // to the workers in the request.
        if (pass == 0 && !std::isnan(fixedThreshold)) master->setSparsityThreshold(fixedThreshold);
      }
    } catch (...) {
      ivRunOutput = testing::internal::GetCapturedStdout();
      throw;
    }
    return ivRunOutput = testing::internal::GetCapturedStdout();
  }

  // The slices of all processes of the last run: (row id, column id,
  // value), sorted.
  std::vector<KernelEntry> slices(QELAXKernelData& master) {
    std::vector<KernelEntry> entries;
    for (size_t r = 0; r < ivProcesses.size(); ++r) {
      // The master is not in the vector but belongs to the caller, so rank 0 is read from the
      // argument. The cast relies on run having been given a QELAXKernelData, which makes the
      // workers' objects the same type.
      const QELAXKernelData& p =
          r == 0 ? master : static_cast<const QELAXKernelData&>(*ivProcesses[r]);
      for (const QELAXKernelSlice::Row row : p.getSparseKernelMatrix()) {
        for (const QELAXKernelSlice::Cell& cell : row) {
          // A slice stores positions that count from 1 within its own process. The same position
          // means another node on another rank, so both are turned into sample ids before slices
          // are put together.
          entries.emplace_back(p.getSampleId(int32_t(row.position)),
                               p.getOtherSampleId(int32_t(cell.first)), cell.second);
        }
      }
    }
    // The order in which entries are collected depends on how the nodes were split over the
    // processes. Sorting removes that, so the results for different numbers of processes can be
    // compared with ==.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  QELAXEnv* ivEnv = nullptr;
  std::string ivDir, ivOpenOutput, ivRunOutput;
  // Indexed by rank. The workers' objects must live from pass to pass, because the samples
  // collected in pass 1 are the kernel rows of pass 2.
  std::vector<QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>> ivProcesses;
};

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelDataTest, ParametersAreReadInStepOrderWithDefaultsAndSummary) {
  QELAXObjPtr<QELAXKernelData> data;
  std::map<std::string, std::string> keys = validKeys();
  keys["OutputFileName"] = "kernel.csv";
  const std::string out = open(kernelParams(keys), data);
  // The output is compared as a whole, so this also fixes the order in which the parameters are
  // read and the defaults reported. A new default or a moved step changes this text.
  EXPECT_EQ(out,
            "Log;|0;|Starting reading kernel params;|LogEnd\n"
            "Defaulting data mode to sparse vector mode.\n"
            "Defaulting empty space marker to zero\n"
            "Defaulting normalizing factor to 50000000. In general, this must be in the order of "
            "the population size, otherwise results might get skewed!\n"
            "Log;|1;|Reading sparse mode data : 1\nSparsifying kernel: \n"
            "Defaulting verbosity level to 1\n;|LogEnd\n"
            "Log;|0;|Reading kernel params is done.;|LogEnd\n");
  EXPECT_EQ(data->getDataStatus(), QELAXKernelData::InitKernelObject);
  EXPECT_EQ(data->getKernelMode(), QELAXKernelData::KernelMode);
  EXPECT_EQ(data->getIsSparseData(), 1);
  EXPECT_EQ(data->getIsSparseKernel(), 1);
  EXPECT_EQ(data->getSparsityLevel(), 0.9);
  EXPECT_EQ(data->getFilterSimilarities(), 1);
  EXPECT_EQ(data->getNumberOfComputeIterations(), 1);
  EXPECT_EQ(data->getCurComputeIteration(), 1);
  EXPECT_EQ(data->getKernelVerbosityLvl(), 1);
  EXPECT_EQ(data->getOutputFileName(), QELAXSymbol("kernel.csv"));
  EXPECT_EQ(data->getSparsityThreshold(), 0.0);
  ASSERT_NE(data->getMyInputMatrix(), nullptr);
  EXPECT_EQ(data->getMyInputMatrix()->getRowNum(), 0);
  ASSERT_NE(data->getKernelFunction(), nullptr);
  ASSERT_TRUE(data->getKernelFunction()->isKindOf(QELAXKernelFunctionFriends::classTypeName()));
  const auto* friends = static_cast<const QELAXKernelFunctionFriends*>(data->getKernelFunction());
  // Neither the indices flag, the marker nor the factor was in the parameter file, so these three
  // checks cover the defaults that reached the kernel function.
  EXPECT_EQ(friends->getIsIndicesData(), 1);
  EXPECT_EQ(friends->getEmptyMarker(), 0.0);
  EXPECT_EQ(friends->getNormalizingFactor(), 50000000.0);

  // Given values, the other kernels' keys read and unused, and the
  // verbosity line of a given level.
  keys = validKeys();
  keys["KernelVerbosity"] = "0";
  keys["IndicesData"] = "1";
  keys["EmptyMarker"] = "0";
  keys["NormalizingFactor"] = "1234";
  keys["Degree"] = "3";
  keys["Gamma"] = "0.5";
  keys["NumberOfBins"] = "7";
  keys["FilterSimilarities"] = "0";
  keys["NumberOfComputeIterations"] = "1";
  // This call reuses data, and open replaces the object it held. The friends pointer from above
  // dangles from here on, which is why it is fetched again before the next use.
  const std::string given = open(kernelParams(keys), data);
  EXPECT_EQ(given,
            "Log;|0;|Starting reading kernel params;|LogEnd\n"
            "Log;|1;|Reading sparse mode data : 1\nSparsifying kernel: \nVerbosity level 0\n;"
            "|LogEnd\n"
            "Log;|0;|Reading kernel params is done.;|LogEnd\n");
  friends = static_cast<const QELAXKernelFunctionFriends*>(data->getKernelFunction());
  EXPECT_EQ(friends->getEmptyMarker(), 0.0);
  EXPECT_EQ(friends->getNormalizingFactor(), 1234.0);
  EXPECT_EQ(data->getIsSparseData(), 1);
  EXPECT_EQ(data->getFilterSimilarities(), 0);
  EXPECT_EQ(data->getKernelVerbosityLvl(), 0);
  EXPECT_TRUE(data->getOutputFileName().text.length() == 0);

  // 100 is the top of the verbosity range; the next test expects 101 to be refused.
  keys = validKeys();
  keys["KernelVerbosity"] = "100";
  open(kernelParams(keys), data);
  EXPECT_EQ(data->getKernelVerbosityLvl(), 100);

  // The normalizing factor's bounds: above the floor (the first double
  // past it is taken, and any larger factor that worked before), at most
  // 2^53.
  for (const char* factor : {"1.601666475400647e-145", "1e-100", "0.5", "9007199254740992"}) {
    SCOPED_TRACE(factor);
    keys = validKeys();
    keys["NormalizingFactor"] = factor;
    open(kernelParams(keys), data);
    friends = static_cast<const QELAXKernelFunctionFriends*>(data->getKernelFunction());
    // strtod yields the double nearest to the text, so the exact comparison would notice a factor
    // that lost digits on its way through the reader.
    EXPECT_EQ(friends->getNormalizingFactor(), std::strtod(factor, nullptr));
  }
}

TEST_F(QELAXKernelDataTest, IllegalParametersEndTheRunWithTheirCodes) {
  const std::string friendsOnly =
      "ELAXKernelDataParameters::readParameters: only Friends Kernel is supported";
  const std::string mustBeSparse =
      "QELAXCGAData::readKernelValuesFile: kernel must be sparse and sparsity level must be "
      "provided";
  const std::string strictly =
      "QELAXCGAData::readKernelValuesFile: sparsity level must stricltly greater than 0 and "
      "strictly less than 1";
  const std::string filter01 =
      "ELAXKernelDataParameters::readParameters: filter similarities must be 0 or 1";
  const std::string sparseData =
      "ELAXKernelDataParameters::readParameters: isSparseData must be 1 (the data must be "
      "sparse)";
  const std::string sparseKernel1 = "QELAXCGAData::readKernelValuesFile: IsSparseKernel must be 1";
  const std::string marker =
      "ELAXKernelDataParameters::readParameters: the empty marker must be 0 (the value of a "
      "node's closing row)";
  const std::string factor =
      "ELAXKernelDataParameters::readParameters: the normalizing factor must be a number above 0 "
      "and at most 9007199254740992 (about the number of nodes)";
  // The message shows the number in the shortest form that still reads back as the same double,
  // and not the text that was typed. That is why the case with 4.9e-324 below expects 5e-324: both
  // texts name the smallest positive double.
  auto tooSmall = [](const std::string& value) {
    return "ELAXKernelDataParameters::readParameters: the normalizing factor " + value +
           " is too small: with it two nodes that have a friend in common and enough friends get "
           "a kernel value that is not finite (their friend counts divided by the factor, "
           "multiplied together, pass the largest double); it must be above "
           "1.6016664754006468e-145 and should be about the number of nodes";
  };
  // Each case changes one key of a valid set, so the expected error can come from that key alone.
  // The code and the message are both checked because many of the cases share a code.
  const struct {
    std::string key;
    std::string value;  // "-" removes the key
    int code;
    std::string message;
  } cases[] = {
      {"KernelType", "friends", 2204, friendsOnly},
      {"KernelType", "-", 2204, friendsOnly},
      {"KernelVerbosity", "101", 2202, "QELAXKernelData:, illegal verbosity level"},
      {"KernelVerbosity", "-1", 2202, "QELAXKernelData:, illegal verbosity level"},
      {"KernelVerbosity", "abc", 2202, "QELAXKernelData:, illegal verbosity level"},
      {"FilterSimilarities", "-", 2204,
       "ELAXKernelDataParameters::readParameters: filter similarities must me true"},
      {"NumberOfComputeIterations", "2", 2204,
       "ELAXKernelDataParameters::readParameters: number of computing iterations must be 1"},
      {"isSparseData", "-", 2204, "ELAXKernelDataParameters::readParameters: data must be sparse"},
      {"IndicesData", "2", 2204, "Indeces data must be 1"},
      {"IsSparseKernel", "-", 2203, mustBeSparse},
      {"IsSparseKernel", "0", 2203, mustBeSparse},
      {"SparsityLevel", "-", 2203, mustBeSparse},
      {"SparsityLevel", "0", 2203, strictly},
      {"SparsityLevel", "1", 2203, strictly},
      {"SparsityLevel", "-0.5", 2203, strictly},
      // Every key to its legal values, text refused.
      {"FilterSimilarities", "2", 2204, filter01},
      {"FilterSimilarities", "-1", 2204, filter01},
      {"FilterSimilarities", "abc", 2204, filter01},
      {"FilterSimilarities", "1x", 2204, filter01},
      // Forms the int check lets pass but that read as another number (0x1
      // as 0, the all-pairs mode).
      {"FilterSimilarities", "0x1", 2204, filter01},
      {"FilterSimilarities", "01x", 2204, filter01},
      {"isSparseData", "0x1", 2204, sparseData},
      {"IndicesData", "0x1", 2204, "Indeces data must be 1"},
      {"NumberOfComputeIterations", "0x1", 2204,
       "ELAXKernelDataParameters::readParameters: number of computing iterations must be 1"},
      {"NumberOfComputeIterations", "1x", 2204,
       "ELAXKernelDataParameters::readParameters: number of computing iterations must be 1"},
      {"isSparseData", "0", 2204, sparseData},
      {"isSparseData", "2", 2204, sparseData},
      {"isSparseData", "abc", 2204, sparseData},
      {"IsSparseKernel", "2", 2203, sparseKernel1},
      {"IsSparseKernel", "1x", 2203, sparseKernel1},
      {"IsSparseKernel", "abc", 2203, mustBeSparse},
      {"SparsityLevel", "0.9x", 2203, strictly},
      {"SparsityLevel", "nan", 2203, strictly},
      {"SparsityLevel", "", 2203, strictly},
      {"IndicesData", "1x", 2204, "Indeces data must be 1"},
      {"EmptyMarker", "-1", 2204, marker},
      {"EmptyMarker", "abc", 2204, marker},
      {"EmptyMarker", "nan", 2204, marker},
      {"NormalizingFactor", "0", 2204, factor},
      {"NormalizingFactor", "-5", 2204, factor},
      {"NormalizingFactor", "nan", 2204, factor},
      {"NormalizingFactor", "inf", 2204, factor},
      {"NormalizingFactor", "1e308", 2204, factor},
      {"NormalizingFactor", "1e16", 2204, factor},
      {"NormalizingFactor", "abc", 2204, factor},
      {"NormalizingFactor", "1000x", 2204, factor},
      {"NormalizingFactor", "1e-300", 2204, tooSmall("1e-300")},
      {"NormalizingFactor", "4.9e-324", 2204, tooSmall("5e-324")},
      {"NormalizingFactor", "1.6016664754006468e-145", 2204,
       tooSmall("1.6016664754006468e-145")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    std::map<std::string, std::string> keys = validKeys();
    if (c.value == "-") {
      keys.erase(c.key);
    } else {
      keys[c.key] = c.value;
    }
    QELAXObjPtr<QELAXKernelData> data;
    // A fatal error shows up here as a thrown int instead of the end of the process, so one test
    // can go through the whole table.
    EXPECT_THROW(open(kernelParams(keys), data), int);
    // Searched for and not compared as a whole, because notices about defaults and earlier steps
    // can stand before the error. The part with the terminating line shows that the error also
    // ended the run.
    EXPECT_NE(ivOpenOutput.find("Error;|" + std::to_string(c.code) + ";|" + c.message +
                                ";|ErrorEnd\nTerminating VORN\n"),
              std::string::npos)
        << ivOpenOutput;
  }
  // The verbosity text check prints its own notice first.
  std::map<std::string, std::string> keys = validKeys();
  keys["KernelVerbosity"] = "abc";
  QELAXObjPtr<QELAXKernelData> data;
  EXPECT_THROW(open(kernelParams(keys), data), int);
  // A missing notice fails as well: find then gives npos, the largest value of its type, which is
  // not less than any position.
  EXPECT_LT(ivOpenOutput.find("TestInputStringType, illegal int value found: abc"),
            ivOpenOutput.find("Error;|2202"));
  // The first failing step decides: a wrong kernel type before a missing
  // isSparseData.
  keys = validKeys();
  // Both mistakes have the code 2204, so the message is what tells which step failed first.
  keys["KernelType"] = "RBF";
  keys.erase("isSparseData");
  EXPECT_THROW(open(kernelParams(keys), data), int);
  EXPECT_NE(ivOpenOutput.find("Error;|2204;|" + friendsOnly), std::string::npos);
  // No KernelParams at all.
  EXPECT_THROW(open("", data), int);
  EXPECT_NE(ivOpenOutput.find("Log;|0;|Starting reading kernel params;|LogEnd\nError;|2204;|" +
                              friendsOnly),
            std::string::npos)
      << ivOpenOutput;
}

// The floor of the normalizing factor is where the Friends kernel's values
// stop being finite for the friend lists a node can have (up to 2^31 - 1
// friends): at the floor two such lists give an infinite value, just above
// it every shape of the longest lists gives a finite one, and the factors
// seen to break a run (1e-300, the smallest double) break one shared
// friend.
TEST(QELAXKernelFactorFloor, IsWhereKernelValuesOfTheLongestListsStopBeingFinite) {
  // The floor follows from the longest list. 2147483647 divided by 1.6016664754006468e-145 is
  // about 1.34e154, and the square of that is about 1.80e308, the limit of a double.
  const double floor = QELAXKernelDataParameters::normalizingFactorFloor();
  EXPECT_EQ(floor, 1.6016664754006468e-145);
  // c11 shared friends, c10 of x only, c01 of y only, as the list form
  // counts them.
  auto value = [](double N, int64_t c11, int64_t c10, int64_t c01) {
    // The four cells of the table add up to N. With N = 10, 3 shared friends, 2 of x only and 1 of
    // y only, the arguments after N are 4, 1, 2 and 3. For a tiny factor the first of these turns
    // negative, which the finite cases have to survive as well.
    return signedMutualInformation(N, N - double(c11) - double(c01) - double(c10), double(c01),
                                   double(c10), double(c11));
  };
  // Lists are limited by the largest 32-bit count, so no sum of shared and single friends may pass
  // it. The loops below skip the combinations that would.
  const int64_t most = std::numeric_limits<int32_t>::max();
  // Two lists of full length that differ in one friend each overflow at the floor itself, while
  // identical lists are tried one double lower. Together with the loop just above the floor this
  // pins the limit to a single double.
  EXPECT_FALSE(std::isfinite(value(floor, most - 1, 1, 1)));
  EXPECT_FALSE(std::isfinite(value(std::nextafter(floor, 0.0), most, 0, 0)));
  const double above = std::nextafter(floor, 1.0);
  for (int64_t shared : {int64_t(1), int64_t(2), most / 2, most - 1, most}) {
    for (int64_t onlyX : {int64_t(0), int64_t(1), most - shared}) {
      for (int64_t onlyY : {int64_t(0), int64_t(1), most - shared}) {
        if (shared + onlyX > most || shared + onlyY > most) continue;
        EXPECT_TRUE(std::isfinite(value(above, shared, onlyX, onlyY)))
            << shared << " " << onlyX << " " << onlyY;
      }
    }
  }
  // One shared friend is enough here: 1 / 1e-300 is 1e300, whose square is far beyond a double,
  // and 1 / 4.9e-324 is already infinite before any product.
  for (double tiny : {1e-300, 4.9e-324}) {
    EXPECT_FALSE(std::isfinite(value(tiny, 1, 0, 0))) << tiny;
  }
}

TEST_F(QELAXKernelDataTest, CodeEightOpensTheKernelDataAndItsReportHoldsTheKernel) {
  // Goes through the table of openers by the model's code, as a run would, so this also covers the
  // registration of the kernel data and not just its class.
  QELAXAlgorithmDataOpener opener = findAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kKernelData);
  ASSERT_NE(opener, nullptr);
  QELAXXMLTag element;
  QELAXXMLTag* params = element.addChild(QELAXSymbol("KernelParams"), ivEnv);
  for (const auto& k : validKeys()) {
    params->addLeaf(QELAXSymbol(k.first.c_str()), ivEnv)->setValue(k.second.c_str(), ivEnv);
  }
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> made;
  // The opener prints the log of the parameter reader. It is captured to keep the test's own
  // output short, and its text is not checked here.
  testing::internal::CaptureStdout();
  opener(made, &element, ivEnv);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(made.get(), nullptr);
  ASSERT_TRUE(made->isKindOf(QELAXKernelData::classTypeName()));
  EXPECT_EQ(static_cast<QELAXKernelData&>(*made).getSparsityLevel(), 0.9);
  EXPECT_TRUE(made->needsUpdateWithoutDataScan());
  EXPECT_TRUE(made->isKindOf(QELAXSimpleAlgorithmAbstractData::classTypeName()));

  // The report element is cleared and gets the kernel's parameters.
  QELAXXMLTag report;
  // The Old leaf is planted so that the later check can tell clearing the element from merely
  // adding to it.
  report.addChild(QELAXSymbol("ModelOutput"), ivEnv)->addLeaf(QELAXSymbol("Old"), ivEnv);
  QELAXXMLTag* output = report.getChild(QELAXSymbol("ModelOutput"));
  made->writeXMLOutput(output, ivEnv);
  ASSERT_NE(output->getChild(QELAXSymbol("KernelType")), nullptr);
  EXPECT_EQ(output->getChild(QELAXSymbol("KernelType"))->getValue(), QELAXSymbol("Friends"));
  EXPECT_EQ(output->getChild(QELAXSymbol("Old")), nullptr);
  EXPECT_NE(output->getChild(QELAXSymbol("NormalizingFactor")), nullptr);
  std::ostringstream printed;
  made->print(printed);
  EXPECT_EQ(printed.str(), "");
  element.reset(ivEnv);
  report.reset(ivEnv);
}

// ---------------------------------------------------------------------------
// States, scan types and rows
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelDataTest, ScanTypesFollowTheStatusAndTheDataMode) {
  QELAXObjPtr<QELAXKernelData> sparse = kernelData(1, 1);
  QELAXObjPtr<QELAXKernelData> dense = kernelData(0, 1);
  // Indexed by the status. Statuses 0 and 1 share a type, so a process whose first row moves it
  // from 0 to 1 keeps reading the same kind of scan. On sparse input pass 1 is split by key (5)
  // and pass 2 reads all rows (6).
  const int32_t expectedSparse[] = {5, 5, 6, 3};
  const int32_t expectedDense[] = {0, 0, 2, 3};
  for (int32_t status = 0; status <= 3; ++status) {
    sparse->setDataStatus(status);
    dense->setDataStatus(status);
    EXPECT_EQ(sparse->getScanType(), expectedSparse[status]) << status;
    EXPECT_EQ(dense->getScanType(), expectedDense[status]) << status;
    EXPECT_EQ(sparse->isFinished(), status == 3);
  }
  // 7 is no state, and an unknown state must end the run instead of falling back to some scan.
  sparse->setDataStatus(7);
  const std::string out = qelaxExpectFatal([&] { sparse->getScanType(); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
}

TEST_F(QELAXKernelDataTest, EndDataScanMovesThroughTheStates) {
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  QELAXArray<double> locations(1, ivEnv);
  QELAXArray<int32_t> counts(1, ivEnv);
  locations[1] = 0.7;
  counts[1] = 3;
  data->setHistogram(locations, counts, ivEnv);
  // Set by hand in place of reading rows, so the state change is tested with a histogram whose
  // threshold is known.
  data->setDataStatus(1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(data->endDataScan(ivEnv));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "A single kernel value was found\ncutoff threshold=0.69999\n");
  EXPECT_EQ(data->getDataStatus(), 2);
  // With a single location the threshold lies 0.00001 below it, 0.7 becoming 0.69999, so that the
  // value itself still reaches the threshold and is kept.
  EXPECT_DOUBLE_EQ(data->getSparsityThreshold(), 0.69999);
  // After the second pass the run is over. Asking again in the finished state changes nothing and
  // repeats the answer, and beginDataScan then refuses another scan.
  EXPECT_TRUE(data->endDataScan(ivEnv));
  EXPECT_EQ(data->getDataStatus(), 3);
  EXPECT_TRUE(data->endDataScan(ivEnv));
  EXPECT_EQ(data->getDataStatus(), 3);
  EXPECT_FALSE(data->beginDataScan(2, ivEnv));

  data->setDataStatus(7);
  const std::string out = qelaxExpectFatal([&] { data->endDataScan(ivEnv); });
  EXPECT_NE(out.find("Current status is 7\nError;|3502;|7;|Invalid state for "
                     "QELAXKernelData::ivDataStatus;|ErrorEnd\nTerminating VORN\n"),
            std::string::npos)
      << out;

  // Buffer mode skips the pass over the other samples.
  QELAXObjPtr<QELAXKernelData> buffered = kernelData(1, 1, 1000.0, QELAXKernelData::BufferMode);
  // The same two arrays fill the second object, so they may be reset only at the end of the test.
  buffered->setHistogram(locations, counts, ivEnv);
  buffered->setDataStatus(1);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(buffered->endDataScan(ivEnv));
  testing::internal::GetCapturedStdout();
  locations.reset(ivEnv);
  counts.reset(ivEnv);
}

TEST_F(QELAXKernelDataTest, ConsecutiveRowsOfOneSampleMakeOneSampleOnSparseInput) {
  // Sample 7 has two friends and sample 9 has one, both without their closing rows. Storing rows
  // in pass 1 therefore does not wait for a sample to be complete.
  const std::vector<Row> rows = {{7, 0, 2}, {7, 1, 3}, {7, 2, 9}, {9, 0, 1}, {9, 1, 7}};
  QELAXObjPtr<QELAXKernelData> sparse = kernelData(1, 1);
  QELAXObjPtr<QELAXKernelData> dense = kernelData(0, 1);
  EXPECT_TRUE(sparse->beginDataScan(2, ivEnv));
  sparse->initIteration(ivEnv);
  dense->initIteration(ivEnv);
  feed(*sparse, rows[0]);
  EXPECT_EQ(sparse->getDataStatus(), 1);
  for (size_t i = 1; i < rows.size(); ++i) feed(*sparse, rows[i]);
  for (const Row& row : rows) feed(*dense, row);
  ASSERT_EQ(sparse->getSamplesOrder().getSize(), 2);
  EXPECT_EQ(sparse->getSamplesOrder()[1], 7u);
  EXPECT_EQ(sparse->getSamplesOrder()[2], 9u);
  EXPECT_EQ(sparse->getSamplesNum(), 2);
  // The largest index seen in any row, here 2 from the last row of sample 7. The length of the
  // sample vectors follows it.
  EXPECT_EQ(sparse->getColumnNum(), 2.0);
  // The rows as they came, headers included, one entry per column.
  const auto& input = sparse->getSparseInputMatrix();
  ASSERT_EQ(input.size(), 2u);
  EXPECT_EQ(input.at(7), (QELAXKernelInputRow{{0, 2}, {1, 3}, {2, 9}}));
  EXPECT_EQ(input.at(9), (QELAXKernelInputRow{{0, 1}, {1, 7}}));
  // In dense mode every row is a sample of its own, even when the key repeats: three rows with key
  // 7 and two with key 9 make five.
  EXPECT_EQ(dense->getSamplesOrder().getSize(), 5);
  EXPECT_EQ(dense->getSamplesNum(), 5);
  EXPECT_EQ(dense->getMyInputMatrix()->getRowNum(), 5);
  // A later row of a column replaces its value.
  feed(*sparse, {9, 1, 8});
  // The replaced value must not add a sample either: the row with key 9 continues the sample that
  // is already the last one.
  EXPECT_EQ(sparse->getSparseInputMatrix().at(9), (QELAXKernelInputRow{{0, 1}, {1, 8}}));
  EXPECT_EQ(sparse->getSamplesOrder().getSize(), 2);
}

// A sample's columns in any order (a node's friend rows out of index
// order) are stored as in column order, a later value of a column
// replacing an earlier one; the sample vectors are those of the rows in
// order.
TEST_F(QELAXKernelDataTest, ColumnsOutOfOrderAreStoredInColumnOrder) {
  QELAXObjPtr<QELAXKernelData> inOrder = kernelData(1, 1);
  QELAXObjPtr<QELAXKernelData> outOfOrder = kernelData(1, 1);
  const std::vector<Row> rows = {{7, 0, 4}, {7, 1, 3}, {7, 2, 5}, {7, 3, 8}, {7, 4, 9}, {7, 5, 0},
                                 {9, 0, 2}, {9, 1, 7}, {9, 2, 8}, {9, 3, 0}};
  // Column 4 of sample 7 comes twice, first with 6 and later with 9. The result must hold the 9,
  // as in the ordered rows, although column 2 arrived in between.
  const std::vector<Row> shuffled = {{7, 0, 4}, {7, 4, 6}, {7, 2, 5}, {7, 4, 9}, {7, 1, 3},
                                     {7, 3, 8}, {7, 5, 0}, {9, 0, 2}, {9, 2, 8}, {9, 1, 7},
                                     {9, 3, 0}};
  for (const Row& row : rows) feed(*inOrder, row);
  for (const Row& row : shuffled) feed(*outOfOrder, row);
  EXPECT_EQ(outOfOrder->getSparseInputMatrix(), inOrder->getSparseInputMatrix());
  EXPECT_EQ(outOfOrder->getSparseInputMatrix().at(9),
            (QELAXKernelInputRow{{0, 2}, {1, 7}, {2, 8}, {3, 0}}));
  for (uint64_t sample : {7u, 9u}) {
    QELAXArray<double> a;
    QELAXArray<double> b;
    inOrder->getSampleVector(sample, a, ivEnv);
    outOfOrder->getSampleVector(sample, b, ivEnv);
    // Asserted before the loop because the loop reads both vectors by the length of the first.
    ASSERT_EQ(a.getSize(), b.getSize());
    for (int32_t i = 1; i <= a.getSize(); ++i) EXPECT_EQ(a[i], b[i]) << sample << " " << i;
    a.reset(ivEnv);
    b.reset(ivEnv);
  }
}

TEST_F(QELAXKernelDataTest, SampleVectorsHoldTheStoredColumnsFromOne) {
  // Of the five columns fed here just 2 and 5 show up in the vector. The header at 0, the negative
  // column and the fraction 0.5 are stored with the sample but have no place in a vector that
  // begins at 1.
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  for (const Row& row : std::vector<Row>{{4, 0, 9.0}, {4, 2, 1.5}, {4, 5, 2.5}, {4, -3, 4.0},
                                         {4, 0.5, 6.0}}) {
    feed(*data, row);
  }
  // Raised above the largest stored column, 5, to show that the length comes from the column
  // number and that the end is filled with zeros.
  data->setColumnNum(6.0);
  QELAXArray<double> v;
  data->getSampleVector(4, v, ivEnv);
  ASSERT_EQ(v.getSize(), 6);
  const double expected[] = {0, 1.5, 0, 0, 2.5, 0};
  for (int32_t i = 1; i <= 6; ++i) EXPECT_EQ(v[i], expected[i - 1]) << i;
  // An id that is not stored: zeros of the same length.
  v[3] = 8.0;
  // The vector is used again on purpose: the 8.0 planted in it must be gone, so getSampleVector
  // has to clear what it is given and not just write the stored cells.
  data->getSampleVector(99, v, ivEnv);
  ASSERT_EQ(v.getSize(), 6);
  for (int32_t i = 1; i <= 6; ++i) EXPECT_EQ(v[i], 0.0);
  v.reset(ivEnv);
}

TEST_F(QELAXKernelDataTest, BadColumnIndicesOfPassOneAreError2305) {
  const struct {
    double column;
    // Part of a regular expression, so the plus sign of the exponent is escaped.
    const char* text;
  } cases[] = {{kNaN, "nan"}, {kInf, "inf"}, {2147483648.0, "2.14748e\\+09"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The statement runs in a child process because this error ends the program with exit code 1.
    // The child first joins its standard output to standard error, as GoogleTest matches the
    // pattern against standard error alone.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
          feed(*data, {77, c.column, 1.0});
        },
        ::testing::ExitedWithCode(1),
        std::string("Error;\\|2305;\\|net.bin;\\|QELAXKernelData: row 77: column index ") + c.text +
            " is not a finite number below 2\\^31 !!;\\|ErrorEnd");
  }
  // A column whose vectors would pass the memory limit is refused before
  // any vector is made.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        setMemoryLimit(4096, ivEnv);
        QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
        feed(*data, {5, 3, 1.0});
        feed(*data, {5, 1000, 1.0});
      },
      ::testing::ExitedWithCode(1),
      "Error;\\|2305;\\|net.bin;\\|QELAXKernelData: row 5: column index 1000 needs 8000 bytes per "
      "sample vector, more than the memory limit of 4096 bytes !!");
  // Negative and large legal columns are stored.
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  // The memory limit of the case above was set in the child process and does not hold here, so a
  // column that needs about 8 MB per vector is accepted. There is no lower bound on a column, only
  // finiteness and the limit of 2^31 above.
  feed(*data, {5, -1e300, 1.0});
  feed(*data, {5, 1000000.5, 1.0});
  EXPECT_EQ(data->getSparseInputMatrix().at(5).size(), 2u);
  // The column number keeps the fraction of the largest column, and the hugely negative one does
  // not affect it.
  EXPECT_EQ(data->getColumnNum(), 1000000.5);
}

TEST_F(QELAXKernelDataTest, SparseInputNeedsIndexAndValueColumns) {
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  EXPECT_TRUE(data->beginDataScan(2, ivEnv));
  EXPECT_EXIT(
      {
        dup2(2, 1);
        data->beginDataScan(3, ivEnv);
      },
      ::testing::ExitedWithCode(1),
      "Error;\\|2306;\\|net.bin.info;\\|QELAXKernelData: sparse input needs exactly two "
      "explanatory columns \\(index, value\\) besides the line-number column; found 3;\\|ErrorEnd");
  // The width is checked for each row as well as at the start of the scan, so update refuses a
  // one-column row even though beginDataScan had accepted two columns.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        QELAXArray<double> v(1, ivEnv);
        QELAXArray<double> t;
        data->update(v, t, 5, ivEnv);
      },
      ::testing::ExitedWithCode(1), "Error;\\|2306;\\|net.bin.info;\\|.*; found 1;\\|ErrorEnd");
  // Dense rows may have any width.
  QELAXObjPtr<QELAXKernelData> dense = kernelData(0, 1);
  EXPECT_TRUE(dense->beginDataScan(3, ivEnv));
}

TEST_F(QELAXKernelDataTest, RowTraceShowsCellsAsNodeNumbers) {
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  // At level 100 every row is traced, at level 20 the passes are, and at level 1 neither is, as
  // the three parts of this test show.
  data->setKernelVerbosityLvl(100);
  QELAXArray<double> v(2, ivEnv);
  QELAXArray<double> t(1, ivEnv);
  // The values are chosen for their conversion to node numbers: -1 appears as 2^64 - 1, NaN as 0,
  // and the target 2.9 is cut to 2.
  v[1] = -1.0;
  v[2] = kNaN;
  t[1] = 2.9;
  testing::internal::CaptureStdout();
  data->update(v, t, 12, ivEnv);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(">>>>>> Worker 0[SampleTraceKernelEventStarts]\n"
                     " Entering QELAXKernelData::update, ivDataStatus = 0, sample num = 12\n"
                     " -- dataVec size =  2\n"
                     "  - Elm 1: 18446744073709551615\n"
                     "  - Elm 2: 0\n"
                     "-- targetVec size =  1\n"
                     "  - Elm 1: 2\n"),
            std::string::npos)
      << out;
  v.reset(ivEnv);
  t.reset(ivEnv);
  // Traces of the passes follow the verbosity: level 20 and below print.
  data->setKernelVerbosityLvl(20);
  testing::internal::CaptureStdout();
  data->initIteration(ivEnv);
  const std::string init = testing::internal::GetCapturedStdout();
  EXPECT_EQ(init.find("<<<<<< Worker 0 [TraceKernelEventStarts]\n"
                      "-- Entering QELAXKernelData::initIteration\n"
                      " <- Worker 0 [KernelDataObjectStarts]\n"),
            0u)
      << init;
  EXPECT_NE(init.find(" <- ivDataStatus = 1: InputMySamples\n"), std::string::npos);
  // Unlike the row trace, the dump of the stored samples shows the cells as they are, -1 and nan,
  // so the conversion belongs to the printing and does not alter the data.
  EXPECT_NE(init.find(" <- ivSparseInputMatrix contains 1\n  <- ivSparseInputMatrix[12] : \n"
                      "    <- Elm 1: -1, nan\n"),
            std::string::npos)
      << init;
  data->setKernelVerbosityLvl(1);
  testing::internal::CaptureStdout();
  data->initIteration(ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------------------
// Histogram and threshold
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelDataTest, ThresholdExamples) {
  auto threshold = [&](const std::vector<double>& locs, const std::vector<int32_t>& cnts,
                       double level, std::string& out) {
    // The arrays grow from empty by append and need a reset with the environment afterwards, which
    // is why the result is held in t until both are released.
    QELAXArray<double> l;
    QELAXArray<int32_t> c;
    for (double x : locs) l.append(x, ivEnv);
    for (int32_t x : cnts) c.append(x, ivEnv);
    testing::internal::CaptureStdout();
    const double t = QELAXKernelData::sparsityThreshold(l, c, level);
    out = testing::internal::GetCapturedStdout();
    l.reset(ivEnv);
    c.reset(ivEnv);
    return t;
  };
  std::string out;
  // The counts add up to 5, 15 and 100, so the middle of the 100 values falls into the third bin.
  // The expected 44.5 / 95 equals the mean of 0.2 and 0.5 weighted by their counts 10 and 85: (2 +
  // 42.5) / 95.
  EXPECT_NEAR(threshold({0.1, 0.2, 0.5}, {5, 10, 85}, 0.5, out), 44.5 / 95.0, 1e-15);
  EXPECT_EQ(out, "cutoff threshold=0.468421\n");
  // The first bin already holds 80 of the 100 values, more than the half asked for. There is no
  // bin before it, so the threshold is placed between the first two locations.
  EXPECT_NEAR(threshold({0.1, 0.3}, {80, 20}, 0.5, out), 0.125, 1e-15);
  EXPECT_EQ(out, "First bin is full enough for threshold\ncutoff threshold=0.125\n");
  EXPECT_NEAR(threshold({0.7}, {4}, 0.5, out), 0.69999, 1e-15);
  EXPECT_EQ(out, "A single kernel value was found\ncutoff threshold=0.69999\n");
  // A last bin holding most values: between the last two locations.
  const double last = threshold({0.1, 0.2, 0.9}, {1, 1, 998}, 0.999, out);
  // 998 of the 1000 values sit in the last bin and so does the 0.999 quantile. The threshold must
  // stay below the last location, or none of the values in that bin would be kept.
  EXPECT_GT(last, 0.2);
  EXPECT_LT(last, 0.9);
  // Counts beyond 2^31 in total are summed in 64 bits.
  EXPECT_EQ(threshold({1.0, 3.0}, {2000000000, 2000000000}, 0.5, out), 2.0);
  EXPECT_EQ(out, "cutoff threshold=2\n");
}

TEST_F(QELAXKernelDataTest, RandomStrideFactor) {
  // The factor is 1 up to 70 and (n / 70) squared from there on: 140 gives 2 x 2 = 4, and 71 shows
  // that it grows without a jump.
  EXPECT_EQ(QELAXKernelData::randomStrideFactor(0), 1.0);
  EXPECT_EQ(QELAXKernelData::randomStrideFactor(70), 1.0);
  EXPECT_EQ(QELAXKernelData::randomStrideFactor(140), 4.0);
  EXPECT_DOUBLE_EQ(QELAXKernelData::randomStrideFactor(71), (71.0 / 70.0) * (71.0 / 70.0));
}

TEST_F(QELAXKernelDataTest, HistogramsOfNeighbourAndRandomPairSampling) {
  // A chain 1 - 2 - 3 - 4 with 1 - 3: every own pair of friends adds its
  // value, each in both directions.
  const auto friends = friendsOf(4, {{1, 2}, {2, 3}, {3, 4}, {1, 3}});
  const QELAXKernelModel model(friends, 1000.0);
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  data->initIteration(ivEnv);
  for (const Row& row : nodeRows(friends)) feed(*data, row);
  testing::internal::CaptureStdout();
  data->finishIteration(ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Log;|1;|Added 8 samples to the histogram\n;|LogEnd\n");
  QELAXKernelModel::Bins expected = model.processBins(1, 0);
  ASSERT_EQ(data->getKernelHistogramLocations().getSize(), int32_t(expected.size()));
  // The bins are compared exactly and in order. The array counts from 1 and the model's vector
  // from 0, hence the shifted index.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(data->getKernelHistogramLocations()[int32_t(i + 1)], expected[i].first);
    EXPECT_EQ(data->getKernelHistogramCounts()[int32_t(i + 1)], expected[i].second);
  }

  // Random pair sampling over 4 samples: pairs of the 4 x 4 grid, i = j
  // included, about 2 n^2 of them.
  QELAXObjPtr<QELAXKernelData> random = kernelData(1, 0);
  random->initIteration(ivEnv);
  for (const Row& row : nodeRows(friends)) feed(*random, row);
  random->finishIteration(ivEnv);
  std::vector<double> possible;
  // The sampling is random, so the test cannot name the exact bins. It checks that each location
  // is one of the 16 values the grid can give, and that the total lies in a wide band around the
  // expected 2 x 4 x 4 = 32.
  for (int64_t a = 1; a <= 4; ++a) {
    for (int64_t b = 1; b <= 4; ++b) possible.push_back(model.selfValue(a, b));
  }
  int64_t total = 0;
  for (int32_t i = 1; i <= random->getKernelHistogramLocations().getSize(); ++i) {
    const double l = random->getKernelHistogramLocations()[i];
    EXPECT_NE(std::find(possible.begin(), possible.end(), l), possible.end()) << l;
    total += random->getKernelHistogramCounts()[i];
  }
  EXPECT_GT(total, 8);
  EXPECT_LT(total, 100);

  // No own samples: nothing added, no error.
  QELAXObjPtr<QELAXKernelData> none = kernelData(1, 0);
  none->setDataStatus(1);
  none->finishIteration(ivEnv);
  EXPECT_EQ(none->getKernelHistogramLocations().getSize(), 0);
}

TEST_F(QELAXKernelDataTest, OwnSamplesWithoutCandidatesContributeAnEmptyHistogram) {
  // Nodes 2 and 4 are friends of 1 and 3 only: on rank 0 of 2 no own
  // sample is a friend of another.
  const auto friends = friendsOf(5, {{1, 3}, {3, 5}, {2, 1}, {4, 3}});
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  data->initIteration(ivEnv);
  for (const Row& row : nodeRows(friends)) {
    // Picks the rows that rank 0 of 2 would read. That leaves node 2 with its friend 1 and node 4
    // with its friend 3, and neither friend is an own sample.
    if (row.key % 2 == 0) feed(*data, row);
  }
  testing::internal::CaptureStdout();
  data->finishIteration(ivEnv);
  // Neither an error nor the line about added samples is printed. A single process cannot know
  // whether another one found values, so that decision waits until the histograms are merged.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(data->getKernelHistogramLocations().getSize(), 0);
  EXPECT_EQ(data->getDataStatus(), 1);
}

// ---------------------------------------------------------------------------
// Merging and the serialized form
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelDataTest, MergeCombinesHistogramsInPassOneOnly) {
  auto withHistogram = [&](int32_t status, std::vector<std::pair<double, int32_t>> bins) {
    QELAXObjPtr<QELAXKernelData> d = kernelData(1, 1);
    QELAXArray<double> l;
    QELAXArray<int32_t> c;
    for (const auto& b : bins) {
      l.append(b.first, ivEnv);
      c.append(b.second, ivEnv);
    }
    // The object keeps the bins although both arrays are reset a few lines later. The status is
    // set separately because it decides how merge treats this side.
    d->setHistogram(l, c, ivEnv);
    d->setDataStatus(status);
    l.reset(ivEnv);
    c.reset(ivEnv);
    return d;
  };
  auto bins = [](const QELAXKernelData& d) {
    std::vector<std::pair<double, int32_t>> b;
    for (int32_t i = 1; i <= d.getKernelHistogramLocations().getSize(); ++i) {
      b.emplace_back(d.getKernelHistogramLocations()[i], d.getKernelHistogramCounts()[i]);
    }
    return b;
  };
  // A side without rows takes over the other's histogram and status.
  QELAXObjPtr<QELAXKernelData> empty = withHistogram(0, {});
  QELAXObjPtr<QELAXKernelData> full = withHistogram(1, {{0.5, 2}, {0.75, 1}});
  empty->merge(full.get(), ivEnv);
  EXPECT_EQ(empty->getDataStatus(), 1);
  // The receiver now has to look as if it had read the rows itself, status included, since the
  // master goes on from its own status in endDataScan.
  EXPECT_EQ(bins(*empty), bins(*full));
  // Equal locations add up; a side without rows adds nothing.
  QELAXObjPtr<QELAXKernelData> other = withHistogram(1, {{0.5, 3}, {0.9, 1}});
  full->merge(other.get(), ivEnv);
  // The shared location 0.5 gets 2 + 3 = 5, while 0.75 and 0.9 are taken over with their single
  // counts, and the locations stay ascending.
  EXPECT_EQ(bins(*full), (std::vector<std::pair<double, int32_t>>{{0.5, 5}, {0.75, 1}, {0.9, 1}}));
  QELAXObjPtr<QELAXKernelData> nothing = withHistogram(0, {});
  full->merge(nothing.get(), ivEnv);
  EXPECT_EQ(full->getDataStatus(), 1);
  EXPECT_EQ(bins(*full).size(), 3u);
  // Itself, and outside pass 1: nothing.
  full->merge(full.get(), ivEnv);
  EXPECT_EQ(bins(*full).size(), 3u);
  QELAXObjPtr<QELAXKernelData> second = withHistogram(2, {{0.1, 1}});
  second->merge(other.get(), ivEnv);
  // In pass 2 the threshold has already been derived, so the other side's histogram is ignored
  // even though that side is in status 1.
  EXPECT_EQ(bins(*second).size(), 1u);
}

TEST_F(QELAXKernelDataTest, StatusZeroTravelsWholeLaterStatusesOnlyTheirSettings) {
  // Dense mode puts the rows into the input matrix, whose row count then shows on the other side
  // whether the samples travelled along.
  QELAXObjPtr<QELAXKernelData> master = kernelData(0, 1);
  master->setOutputFileName(QELAXSymbol("k.csv"));
  master->initIteration(ivEnv);
  feed(*master, {3, 1, 2});
  feed(*master, {4, 5, 6});
  // Set by hand after the rows were fed, because only in status 0 are the samples written together
  // with the settings.
  master->setDataStatus(0);
  // Status 0: every member of both groups.
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> copy;
  {
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> request;
    // Lends the master to a base-class pointer for writing, and the release below takes it back
    // before the pointer is destroyed.
    request.reset(master.get());
    const std::string bytes = qelaxToBinary(request, 0);
    request.release();
    qelaxFromBinary(bytes, copy);
  }
  ASSERT_NE(copy.get(), nullptr);
  const QELAXKernelData& c = static_cast<const QELAXKernelData&>(*copy);
  EXPECT_EQ(c.getSamplesOrder().getSize(), 2);
  EXPECT_EQ(c.getSamplesNum(), 2);
  EXPECT_EQ(c.getMyInputMatrix()->getRowNum(), 2);
  ASSERT_NE(c.getKernelFunction(), nullptr);
  EXPECT_EQ(static_cast<const QELAXKernelFunctionFriends*>(c.getKernelFunction())
                ->getNormalizingFactor(),
            1000.0);
  EXPECT_EQ(c.getOutputFileName(), QELAXSymbol("k.csv"));
  EXPECT_EQ(c.getSparsityLevel(), 0.5);
  EXPECT_EQ(c.getIsSparseKernel(), 1);
  EXPECT_NE(c.getSparseData(), nullptr);

  // Status 2 read into a kept object: only the settings change.
  QELAXObjPtr<QELAXKernelData> worker = kernelData(1, 1);
  // The worker gets a sample, an input row and a kernel value of its own. All three must survive
  // the reading below, because pass 2 works with what pass 1 left in the worker.
  worker->initIteration(ivEnv);
  feed(*worker, {8, 1, 9});
  worker->insertKernelValue(1, 1, 0.25);
  // The plain pointer serves to prove later that reading filled the existing object and did not
  // put a new one in its place. It stays valid because the ownership just moves on to held.
  QELAXKernelData* kept = worker.get();
  master->setDataStatus(2);
  master->setSparsityThreshold(0.375);
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> held(std::move(worker));
  {
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> request;
    request.reset(master.get());
    const std::string bytes = qelaxToBinary(request, 0);
    request.release();
    qelaxFromBinary(bytes, held);
  }
  ASSERT_EQ(held.get(), kept);
  EXPECT_EQ(kept->getDataStatus(), 2);
  EXPECT_EQ(kept->getSparsityThreshold(), 0.375);
  // The data mode is one of the settings, so the worker's 1 gives way to the master's 0, while its
  // samples and kernel value stay untouched.
  EXPECT_EQ(kept->getIsSparseData(), 0);
  EXPECT_EQ(kept->getSamplesOrder().getSize(), 1);
  EXPECT_EQ(kept->getSamplesOrder()[1], 8u);
  EXPECT_EQ(kept->getSparseInputMatrix().size(), 1u);
  EXPECT_EQ(kept->getSparseKernelValue(1, 1), 0.25);
  // The master holds two input rows at this point. None of them may arrive, since in status 2 only
  // the settings are sent.
  EXPECT_EQ(kept->getMyInputMatrix()->getRowNum(), 0);
}

TEST_F(QELAXKernelDataTest, CopiesCarryTheObjectButNotTheSlice) {
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  data->initIteration(ivEnv);
  feed(*data, {8, 1, 9});
  data->insertKernelValue(1, 1, 0.25);
  QELAXObjPtr<QELAXKernelData> copy = cloneObject(*data, ivEnv);
  EXPECT_EQ(copy->getSamplesOrder().getSize(), 1);
  EXPECT_EQ(copy->getDataStatus(), 1);
  EXPECT_NE(copy->getKernelFunction(), nullptr);
  // The copy needs a kernel function of its own, because each object owns the one it points to.
  EXPECT_NE(copy->getKernelFunction(), data->getKernelFunction());
  EXPECT_TRUE(copy->getSparseKernelMatrix().empty());
  EXPECT_TRUE(copy->getSparseInputMatrix().empty());
  QELAXObjPtr<QELAXKernelData> moved = createKernelData(ivEnv);
  moved->transferFrom(data.get(), ivEnv);
  EXPECT_EQ(moved->getSamplesOrder().getSize(), 1);
  // A transfer empties the source: the samples and the kernel function now belong to the receiver,
  // and the source is left with a null kernel function.
  EXPECT_EQ(data->getSamplesOrder().getSize(), 0);
  EXPECT_EQ(data->getKernelFunction(), nullptr);
}

// ---------------------------------------------------------------------------
// The sparse kernel
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelDataTest, KernelStoreReplacesAndAnswersZeroWhereEmpty) {
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  data->insertKernelValue(3, 7, 0.5);
  data->insertKernelValue(3, 7, 0.8);
  data->insertKernelValue(3, 2, 0.1);
  EXPECT_EQ(data->getSparseKernelValue(3, 7), 0.8);
  EXPECT_EQ(data->getSparseKernelValue(3, 8), 0.0);
  EXPECT_EQ(data->getSparseKernelValue(4, 7), 0.0);
  // Rows are stored without gaps, so the only row has the storage index 0 while its position is 3.
  // The reads of absent cells above must not have created any rows.
  ASSERT_EQ(data->getSparseKernelMatrix().rowCount(), 1u);
  const QELAXKernelSlice::Row row = data->getSparseKernelMatrix().row(0);
  EXPECT_EQ(row.position, 3u);
  // The cells come back in column order although column 7 was inserted first, and the second
  // insert at column 7 replaced 0.5 instead of adding a cell.
  EXPECT_EQ(std::vector<QELAXKernelSlice::Cell>(row.begin(), row.end()),
            (std::vector<QELAXKernelSlice::Cell>{{2, 0.1}, {7, 0.8}}));
}

TEST_F(QELAXKernelDataTest, ResetKeepsKernelFunctionHistogramAndSettings) {
  const auto friends = friendsOf(4, {{1, 2}, {2, 3}, {3, 4}, {1, 3}});
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 1);
  // A complete run fills everything the reset has to clear. The two assertions after it make sure
  // that the later checks for emptiness are not true from the start.
  run(data, nodeRows(friends), 1);
  ASSERT_EQ(data->getDataStatus(), 3);
  ASSERT_FALSE(data->getSparseKernelMatrix().empty());
  const int32_t bins = data->getKernelHistogramLocations().getSize();
  ASSERT_GT(bins, 0);
  const QELAXKernelFunction* kernel = data->getKernelFunction();
  data->resetKernelData(ivEnv);
  // The object returns to status 1 and not to 0, so from here it would travel with its settings
  // alone.
  EXPECT_EQ(data->getDataStatus(), 1);
  EXPECT_TRUE(data->getSparseKernelMatrix().empty());
  EXPECT_TRUE(data->getSparseInputMatrix().empty());
  EXPECT_EQ(data->getSamplesOrder().getSize(), 0);
  EXPECT_EQ(data->getOtherSamplesOrder().getSize(), 0);
  EXPECT_EQ(data->getKernelColSampleNumber().getSize(), 0);
  EXPECT_EQ(data->getFirstKernelCol(), 0);
  EXPECT_EQ(data->getSparsityThreshold(), 0.0);
  EXPECT_EQ(data->getColumnNum(), 0.0);
  // The filter is cleared to 0 along with the data, unlike the sparsity level and the data mode.
  // Code that uses the object again after a reset has to set it anew.
  EXPECT_EQ(data->getFilterSimilarities(), 0);
  EXPECT_EQ(data->getSparseKernelValue(1, 1), 0.0);
  EXPECT_EQ(data->getKernelHistogramLocations().getSize(), bins);
  // The pointers are compared, so the kernel function has to be the same object and not an equal
  // copy.
  EXPECT_EQ(data->getKernelFunction(), kernel);
  EXPECT_EQ(data->getSparsityLevel(), 0.5);
  EXPECT_EQ(data->getIsSparseData(), 1);
}

// ---------------------------------------------------------------------------
// Whole builds in one process
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelDataTest, OneTwoAndThreeProcessesGiveTheSameKernelForAFixedThreshold) {
  QELAXNetworkOptions options;
  options.rows = 1500;
  options.nodes = 400;
  options.seed = 5;
  const auto friends = qelaxNetworkFriends(options);
  const std::vector<Row> rows = nodeRows(friends);
  const QELAXKernelModel model(friends, 400.0);
  // A threshold from the histogram depends on the number of processes, as each process pairs just
  // its own nodes in pass 1. With a fixed one the kernels must agree whatever the split.
  const double threshold = 0.001;
  std::vector<KernelEntry> first;
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(processes);
    QELAXObjPtr<QELAXKernelData> master = kernelData(1, 1, 400.0);
    const std::string out = run(master, rows, processes, threshold);
    EXPECT_EQ(master->getDataStatus(), 3);
    EXPECT_NE(out.find("cutoff threshold="), std::string::npos);
    const std::vector<KernelEntry> entries = slices(*master);
    EXPECT_GT(entries.size(), 500u);
    if (processes == 1) {
      first = entries;
      // The result of one process is held against the model and the others against that result, so
      // all of them are tied to the model.
      EXPECT_EQ(QELAXKernelModel::linesOf(entries), model.kernelLines(threshold));
    } else {
      EXPECT_EQ(entries, first);
    }
    // Every process's kernel rows are its own samples.
    for (int r = 1; r < processes; ++r) {
      const auto& p = static_cast<const QELAXKernelData&>(*ivProcesses[size_t(r)]);
      // The ids of the kernel rows are the samples read in pass 1. A wrong remainder would mean
      // that a row was computed by a process that does not own it.
      for (int32_t i = 1; i <= p.getKernelColSampleNumber().getSize(); ++i) {
        EXPECT_EQ(p.getKernelColSampleNumber()[i] % uint64_t(processes), uint64_t(r));
      }
    }
  }
}

TEST_F(QELAXKernelDataTest, AValueEqualToTheThresholdIsKept) {
  const auto friends = friendsOf(4, {{1, 2}, {2, 3}, {3, 4}, {1, 3}});
  const QELAXKernelModel model(friends, 1000.0);
  const double v = model.otherValue(1, 3);
  // The value itself and the very next double above it: the entry is present for the first and
  // gone for the second, so the comparison is "at or above" down to the last bit.
  for (double threshold : {v, std::nextafter(v, kInf)}) {
    QELAXObjPtr<QELAXKernelData> master = kernelData(1, 1);
    run(master, nodeRows(friends), 1, threshold);
    const std::vector<KernelEntry> entries = slices(*master);
    const bool kept =
        std::find(entries.begin(), entries.end(), KernelEntry(1, 3, v)) != entries.end();
    EXPECT_EQ(kept, threshold == v);
  }
}

TEST_F(QELAXKernelDataTest, IncompleteSamplesOfPassTwoAddNoColumn) {
  // Without the filter every pair is computed and not just friends, and the threshold of minus
  // infinity then keeps the result. A missing entry can thus only mean a missing column.
  QELAXObjPtr<QELAXKernelData> data = kernelData(1, 0);
  data->initIteration(ivEnv);
  for (const Row& row : std::vector<Row>{{1, 0, 1}, {1, 1, 2}, {1, 2, 0}}) feed(*data, row);
  data->finishIteration(ivEnv);
  data->setDataStatus(2);
  data->setSparsityThreshold(-kInf);
  data->initIteration(ivEnv);
  // Node 2's closing row is missing; node 3 is complete.
  for (const Row& row : std::vector<Row>{{2, 0, 2}, {2, 1, 1}, {3, 0, 1}, {3, 1, 1}, {3, 2, 0}}) {
    feed(*data, row);
  }
  ASSERT_EQ(data->getOtherSamplesOrder().getSize(), 1);
  // Node 2's header announces two friends but its rows stop after the first, so it is dropped when
  // node 3 begins and takes no position.
  EXPECT_EQ(data->getOtherSamplesOrder()[1], 3u);
  EXPECT_EQ(data->getAllSamplesNum(), 1);
  EXPECT_EQ(data->getColumnNum(), 2.0);
  // Column 1 is node 3, because the columns are numbered by the complete samples alone.
  EXPECT_NE(data->getSparseKernelValue(1, 1), 0.0);
}

TEST_F(QELAXKernelDataTest, TargetsOfOtherSamplesStayInTheRowOfTheirSample) {
  // Row p of the other samples' targets belongs to other sample p, also
  // when the first sample with a target is not the first sample: taking
  // that target in as the matrix's first row would give it to sample 1.
  QELAXObjPtr<QELAXKernelData> data = kernelData(0, 0);
  // The test starts right in pass 2 without any own samples, as the targets are stored whether or
  // not there is something to pair them with.
  data->setDataStatus(2);
  data->setSparsityThreshold(-kInf);
  data->initIteration(ivEnv);
  QELAXArray<double> v(2, ivEnv);
  v[1] = 1;
  v[2] = 2;
  QELAXArray<double> none;
  QELAXArray<double> target(1, ivEnv);
  const struct {
    uint64_t key;
    // A zero makes the loop pass an empty target array instead of a target with the value 0.
    double target;  // 0: none
  } samples[] = {{11, 0}, {12, 0}, {13, 7.5}, {14, 0}, {15, 8.5}};
  for (const auto& sample : samples) {
    target[1] = sample.target;
    data->update(v, sample.target != 0 ? target : none, sample.key, ivEnv);
  }
  ASSERT_EQ(data->getOtherSamplesOrder().getSize(), 5);
  const QELAXLabeledMatrix* targets = data->getOtherTargetMatrix();
  ASSERT_NE(targets, nullptr);
  ASSERT_EQ(targets->getRows().getSize(), 5);
  // Samples without a target may have an empty row or one filled with zeros. The loop accepts both
  // and fails just when a value from a neighbour shows up.
  for (int32_t p : {1, 2, 4}) {
    for (int32_t c = 1; c <= targets->getRow(p).getSize(); ++c) {
      EXPECT_EQ(targets->getRow(p)[c], 0.0) << p;
    }
  }
  ASSERT_EQ(targets->getRow(3).getSize(), 1);
  EXPECT_EQ(targets->getRow(3)[1], 7.5);
  ASSERT_EQ(targets->getRow(5).getSize(), 1);
  EXPECT_EQ(targets->getRow(5)[1], 8.5);
  v.reset(ivEnv);
  target.reset(ivEnv);
}

TEST_F(QELAXKernelDataTest, AMasterWithoutRowsStillEndsTheRun) {
  // Only odd nodes have rows: with two processes the master reads none in
  // pass 1 and takes over the worker's status and histogram.
  const auto friends = friendsOf(9, {{1, 3}, {3, 5}, {5, 7}, {7, 9}, {1, 9}});
  QELAXObjPtr<QELAXKernelData> master = kernelData(1, 1);
  run(master, nodeRows(friends), 2);
  EXPECT_EQ(master->getDataStatus(), 3);
  // The master has no kernel rows of its own, so all the entries found below come from the worker.
  // The master still had to place the threshold and see the run through.
  EXPECT_EQ(master->getKernelColSampleNumber().getSize(), 0);
  EXPECT_FALSE(slices(*master).empty());
  EXPECT_NE(ivRunOutput.find("cutoff threshold="), std::string::npos);
}

TEST_F(QELAXKernelDataTest, AProcessWithoutValuesDoesNotEndARunThatHasSome) {
  // On rank 0 of 2 (nodes 2 and 4) no own sample has an own friend; rank 1
  // has values.
  const auto friends = friendsOf(5, {{1, 3}, {3, 5}, {2, 1}, {4, 3}});
  QELAXObjPtr<QELAXKernelData> master = kernelData(1, 1);
  // Rank 1 owns nodes 1, 3 and 5 with the links 1-3 and 3-5, which are enough for the threshold.
  // The empty histogram of rank 0 must not turn into error 3503.
  run(master, nodeRows(friends), 2);
  EXPECT_EQ(master->getDataStatus(), 3);
  EXPECT_EQ(ivRunOutput.find("Error;|"), std::string::npos) << ivRunOutput;
}

TEST_F(QELAXKernelDataTest, NoValueOnAnyProcessIsError3503OnTheMaster) {
  // Odd nodes are friends of even nodes only: on two processes no process
  // holds a node with a friend. The message says so and what to do.
  const auto friends = friendsOf(4, {{1, 2}, {3, 4}, {1, 4}});
  QELAXObjPtr<QELAXKernelData> master = kernelData(1, 1);
  {
    // Makes the code see itself as rank 0 of 2, since the message names the number of processes.
    // The scope ends before the runs with one process below, whose messages are different.
    qelax_algorithm_test::RankScope job(0, 2);
    EXPECT_THROW(run(master, nodeRows(friends), 2), int);
  }
  EXPECT_NE(ivRunOutput.find(
                "Error;|3503;|buildSelfKernelValuesHistogram:Could not find any samples for the "
                "histogram. With 2 processes each process pairs only its own nodes (the node "
                "number modulo 2 is its rank), and no process holds a node together with one of "
                "its friends, so no process found a kernel value to place the threshold by. Fewer "
                "processes help only if some node of the input has a friend that has node rows "
                "of its own: then a run with one process finds kernel values, and its kernel "
                "file (KernelParams/OutputFileName), given as the kernel values file "
                "(KernelValuesFileName), serves runs with any number of processes. If no node "
                "has such a friend, no number of processes finds a kernel value.;|ErrorEnd\n"),
            std::string::npos)
      << ivRunOutput;
  // The process without values prints no error of its own. The one report comes from the master,
  // which is the first to see the merged result.
  EXPECT_EQ(qelaxCountOccurrences(ivRunOutput, "Error;|"), 1);
  // On one process: no node has a friend with rows of its own.
  master = kernelData(1, 1);
  // Node 1 has the friend 5 and node 2 the friend 6, and neither friend has rows. There are
  // samples but no pairs, so even one process finds no value.
  EXPECT_THROW(run(master, nodeRows({{5}, {6}}), 1), int);
  EXPECT_NE(ivRunOutput.find("Error;|3503;|buildSelfKernelValuesHistogram:Could not find any "
                             "samples for the histogram. No node of the input has a friend that "
                             "has node rows of its own, so the kernel has no value to place its "
                             "threshold by.;|ErrorEnd\n"),
            std::string::npos)
      << ivRunOutput;
  // No rows at all.
  master = kernelData(1, 1);
  EXPECT_THROW(run(master, {}, 1), int);
  EXPECT_NE(ivRunOutput.find("Error;|3503;|buildSelfKernelValuesHistogram:Could not find any "
                             "samples for the histogram. No process read a node row: the input "
                             "holds none.;|ErrorEnd\n"),
            std::string::npos)
      << ivRunOutput;
}

// ---------------------------------------------------------------------------
// Fast pairs
// ---------------------------------------------------------------------------

// Node rows from cells: (index, value) pairs after the header, the closing
// row (n + 1, closing) after the largest index.
std::vector<Row> rowsOfCells(uint64_t node, const std::vector<std::pair<double, double>>& cells,
                             double closing) {
  // The header takes the largest index and not the number of cells, so that lists with gaps count
  // as complete. Cells at 2, 4 and 6 give the header value 6 and a closing row at 7.
  double n = 0.0;
  for (const auto& c : cells) n = std::max(n, c.first);
  std::vector<Row> rows{{node, 0.0, n}};
  for (const auto& c : cells) rows.push_back({node, c.first, c.second});
  rows.push_back({node, n + 1.0, closing});
  return rows;
}

TEST_F(QELAXKernelDataTest, FastPairsGiveTheMergesHistogramsAndKernelBitForBit) {
  // A power-law network with hubs, and nodes whose lists the merge counts
  // its own way or whose ids are no dense whole numbers, or whose list in
  // pass 2 is not the one of pass 1 (a closing value that is no marker is
  // a friend in pass 1 only).
  QELAXNetworkOptions options;
  options.rows = 4000;
  options.nodes = 500;
  options.seed = 3;
  // Gives eight of every ten nodes an unusual list, chosen by the last digit of the node number,
  // while those ending in 0 or 9 stay regular. Regular and irregular lists therefore meet in many
  // pairs of the same run.
  auto build = [&](double marker) {
    auto friends = qelaxNetworkFriends(options);
    std::vector<Row> rows;
    for (size_t i = 0; i < friends.size(); ++i) {
      const uint64_t node = uint64_t(i + 1);
      std::vector<std::pair<double, double>> cells;
      for (size_t j = 0; j < friends[i].size(); ++j) {
        cells.push_back({double(j + 1), double(friends[i][j])});
      }
      if (cells.empty()) continue;
      // Taken before the switch, because the cases below append to or swap the cells.
      const double last = cells.back().second;
      const size_t n = cells.size();
      double closing = marker;
      switch (node % 10) {
        case 1: std::swap(cells[0].second, cells[n - 1].second); break;  // not ascending
        case 2: cells.push_back({double(n + 1), last}); break;          // a repeat
        case 3: cells[0].second = marker; break;                        // a marker inside
        case 4: cells.push_back({double(n + 1), last + 0.5}); break;    // a fraction
        case 5: cells.push_back({double(n + 1), 1e15}); break;          // a far id
        case 6:                                                         // gaps of 0.0
          // Three friends move to the indices 2, 4 and 6. The columns 1, 3 and 5 between them have
          // no row and read as 0.0 in a sample vector, which is the marker in one build and an
          // ordinary value in the other.
          for (auto& c : cells) c.first *= 2;
          break;
        case 7: cells[0].second = -0.0; break;
        case 8: closing = double(friends.size() + 5); break;
        default: break;
      }
      for (const Row& r : rowsOfCells(node, cells, closing)) rows.push_back(r);
    }
    return rows;
  };
  struct Histogram {
    std::vector<double> locations;
    std::vector<int32_t> counts;
    bool operator==(const Histogram& o) const {
      // The locations are compared as bytes, so 0.0 and -0.0 count as different and even the last
      // bit matters. The sizes are compared first because memcmp reads as many bytes as the left
      // side has.
      return counts == o.counts && locations.size() == o.locations.size() &&
             std::memcmp(locations.data(), o.locations.data(),
                         locations.size() * sizeof(double)) == 0;
    }
  };
  auto histogramOf = [](const QELAXKernelData& d) {
    Histogram h;
    const auto& l = d.getKernelHistogramLocations();
    const auto& c = d.getKernelHistogramCounts();
    h.locations.assign(l.begin(), l.end());
    h.counts.assign(c.begin(), c.end());
    return h;
  };
  // With 0 the marker is no node number, while 7 is also the number of a possible friend, so the
  // marker then turns up within lists as well.
  for (double marker : {0.0, 7.0}) {
    const std::vector<Row> rows = build(marker);
    for (int32_t filter : {1, 0}) {
      for (int processes : {1, 2, 3}) {
        // NaN leaves the threshold to the histogram. Minus infinity keeps every value of pass 2,
        // so small and negative ones are compared too.
        for (double threshold : {kNaN, -kInf}) {
          SCOPED_TRACE(::testing::Message() << "marker " << marker << " filter " << filter
                                            << " processes " << processes << " threshold "
                                            << threshold);
          std::vector<Histogram> histograms[2];
          std::vector<KernelEntry> entries[2];
          std::string out[2];
          for (int merging = 0; merging < 2; ++merging) {
            // Both runs start from the same seed, so that pair sampling that draws from std::rand
            // picks the same pairs for both kernels when the filter is off.
            std::srand(1);
            QELAXObjPtr<QELAXKernelData> master = kernelData(
                1, filter, 500.0, QELAXKernelData::KernelMode, merging == 1, marker);
            out[merging] = run(master, rows, processes, threshold);
            // The master's histogram is the merged one and the others are those the workers are
            // left with, so a difference that cancels out in the merge is still found.
            histograms[merging].push_back(histogramOf(*master));
            for (int r = 1; r < processes; ++r) {
              histograms[merging].push_back(
                  histogramOf(static_cast<const QELAXKernelData&>(*ivProcesses[size_t(r)])));
            }
            entries[merging] = slices(*master);
          }
          EXPECT_EQ(out[0], out[1]);
          EXPECT_TRUE(histograms[0] == histograms[1]);
          // Guards against a comparison that holds because both sides are almost empty, as does
          // the lower bound on the entries below.
          EXPECT_GT(histograms[0][0].locations.size(), 10u);
          ASSERT_EQ(entries[0].size(), entries[1].size());
          EXPECT_GT(entries[0].size(), 200u);
          for (size_t k = 0; k < entries[0].size(); ++k) {
            const KernelEntry& a = entries[0][k];
            const KernelEntry& b = entries[1][k];
            ASSERT_EQ(std::get<0>(a), std::get<0>(b));
            ASSERT_EQ(std::get<1>(a), std::get<1>(b));
            const double va = std::get<2>(a), vb = std::get<2>(b);
            // Compares the bytes of the two values, for even a difference in the last bit could
            // move a value across the threshold.
            ASSERT_EQ(std::memcmp(&va, &vb, sizeof va), 0) << va << " " << vb;
          }
        }
      }
    }
  }
}

TEST_F(QELAXKernelDataTest, TheIndexOfTheOwnListsFollowsEveryChangeOfTheOwnSamples) {
  // The index built at the end of a pass serves the next one; own rows
  // that arrive after it (here a last friend of the last node, which adds
  // no sample) must count as they would have in one pass.
  const auto friends = friendsOf(6, {{1, 2}, {2, 3}, {3, 4}, {1, 3}, {4, 5}, {5, 6}, {3, 6}});
  const std::vector<Row> rows = nodeRows(friends);
  auto histogramOf = [](const QELAXKernelData& d) {
    std::vector<std::pair<double, int32_t>> bins;
    for (int32_t i = 1; i <= d.getKernelHistogramLocations().getSize(); ++i) {
      bins.push_back({d.getKernelHistogramLocations()[i], d.getKernelHistogramCounts()[i]});
    }
    return bins;
  };
  QELAXObjPtr<QELAXKernelData> whole = kernelData(1, 1);
  whole->initIteration(ivEnv);
  for (const Row& row : rows) feed(*whole, row);
  testing::internal::CaptureStdout();
  whole->finishIteration(ivEnv);

  // Node 6's rows are the last ones: its friends 3 and 5, then the closing
  // row. The closing row and friend 5 come after the first finish.
  QELAXObjPtr<QELAXKernelData> split = kernelData(1, 1);
  // Stops two rows before the end. Node 6 has then delivered its header (6, 0, 2) and its friend
  // 3, while the rows (6, 2, 5) and (6, 3, 0) are still to come.
  split->initIteration(ivEnv);
  for (size_t k = 0; k + 2 < rows.size(); ++k) feed(*split, rows[k]);
  split->finishIteration(ivEnv);
  const auto before = histogramOf(*split);
  split->initIteration(ivEnv);
  // These rows extend a sample that is already there, so the number of samples stays the same. An
  // index that is renewed only when that number changes would miss friend 5.
  for (size_t k = rows.size() - 2; k < rows.size(); ++k) feed(*split, rows[k]);
  split->finishIteration(ivEnv);
  testing::internal::GetCapturedStdout();
  // Shows that the late rows do change the histogram. Without this check the equality below could
  // hold even if they had been ignored.
  EXPECT_NE(before, histogramOf(*whole));
  // The second finish has to replace the first histogram, because adding to it would count the
  // early pairs twice.
  EXPECT_EQ(histogramOf(*split), histogramOf(*whole));
}

}  // namespace
