// The group-analysis data object in one process: creation and reset, the
// stream form of every state in both formats (the members each state
// carries, the maps rebuilt on reading, the checks of a stream from another
// process), the parameters that open accepts, the kernel values file, the
// run summary and the trace output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_CGA_data.h"
#include "qelax_algorithmtest.h"
#include "qelax_childrun.h"
#include "qelax_spawn.h"
#include "qelax_kernel_data.h"
#include "qelax_runfiles.h"
#include "qelax_sparse_to_dense.h"
#include "qelax_streamtest.h"
#include "qelax_xmltag.h"

namespace {

using qelax_algorithm_test::entries;
using qelax_algorithm_test::setCells;
using qelax_algorithm_test::text;
using qelax_algorithm_test::toAscii;
using qelax_algorithm_test::toBinary;

// The names of the members written at the top level of an ASCII object
// (the lines indented by four blanks), in order.
std::vector<std::string> topLevelMembers(const std::string& ascii) {
  std::vector<std::string> names;
  std::istringstream in(ascii);
  std::string line;
  while (std::getline(in, line)) {
    // Nested members are indented deeper and so have a blank at index 4, which leaves them out.
    // The size test comes first because it guards the read of line[4].
    if (line.size() > 4 && line.compare(0, 4, "    ") == 0 && line[4] != ' ') {
      // The name runs from column 4 to the next blank. In "    ivState 4" the blank is at 11, so
      // 11 - 4 = 7 characters give "ivState". A line with no further blank gives a huge count,
      // which substr cuts at the end of the line.
      names.push_back(line.substr(4, line.find(' ', 4) - 4));
    }
  }
  return names;
}

// Gives each test a scratch directory of its own and the helpers that fill an object, open a
// parameter file or read a kernel values file. gtest builds a new fixture object for every test,
// so nothing in it passes from one test to the next.
class QELAXCGADataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep apart the directories of tests that run at
    // the same time, in one binary started several times or in several shards.
    ivDir = ::testing::TempDir() + "qelax_cga_data_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The directory is removed before it is made, since process ids are reused and an earlier run
    // that crashed may have left one of the same name. A fatal failure in SetUp makes gtest skip
    // the test body, so no test runs without its directory.
    ASSERT_EQ(std::system(("rm -rf '" + ivDir + "' && mkdir -p '" + ivDir + "'").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + ivDir + "'").c_str()); }

  // Every array of the object filled, consistently: pair lists even,
  // paired arrays of equal length, cluster numbers from 1; every map and
  // counter set.
  void fill(QELAXCGAData& d) {
    // The last node is 2^64 - 1, the largest uint64_t. A stream form that passed nodes through a
    // signed or a floating-point value would change it, and the comparisons after reading would
    // show that.
    setCells<uint64_t>(d.getKernelEdges(), {1, 2, 3, 18446744073709551615ull}, ivEnv);
    setCells<uint64_t>(d.getRelevantKernelEdges(), {4, 5}, ivEnv);
    // This array and the next two belong together: nodes 2, 3 and 9 lie in clusters 1, 1 and 2, so
    // cluster 1 has two nodes and cluster 2 has one, which are the sizes {2, 1} set below.
    setCells<uint64_t>(d.getNodesBuffer(), {2, 3, 9}, ivEnv);
    setCells<int32_t>(d.getCCBuffer(), {1, 1, 2}, ivEnv);
    setCells<uint64_t>(d.getCoveredNodesBuffer(), {40, 30}, ivEnv);
    setCells<int32_t>(d.getClusterSizes(), {2, 1}, ivEnv);
    setCells<uint64_t>(d.getNodesToConnect(), {7, 8}, ivEnv);
    setCells<int32_t>(d.getClustersToConnectNodesTo(), {2, 1}, ivEnv);
    // Two directed edges, 2 to 3 and 3 to 2, stored as four cells, hence the edge count 2 in the
    // next array. The per-node analysis arrays that follow describe this one cluster of two nodes
    // and so have two cells each. A reader refuses a state 4 stream whose page rank arrays differ
    // in length.
    setCells<uint64_t>(d.getCCEdges(), {2, 3, 3, 2}, ivEnv);
    setCells<int32_t>(d.getCCEdgesNum(), {2}, ivEnv);
    setCells<double>(d.getPageRanks(), {0.6, 0.4}, ivEnv);
    setCells<double>(d.getPageRanksTransposed(), {0.55, 0.45}, ivEnv);
    setCells<uint64_t>(d.getCCNodesByPageRank(), {3, 2}, ivEnv);
    setCells<uint64_t>(d.getCCNodesByPageRankTransposed(), {2, 3}, ivEnv);
    setCells<double>(d.getOutDegreesWeightedByPageRank(), {0.4, 0.6}, ivEnv);
    setCells<double>(d.getInDegreesWeightedByPageRankTransposed(), {0.45, 0.55}, ivEnv);
    setCells<int32_t>(d.getCCOutDegrees(), {1, 1}, ivEnv);
    setCells<int32_t>(d.getCCInDegrees(), {1, 1}, ivEnv);
    setCells<int32_t>(d.getCCNodesNum(), {2}, ivEnv);
    setCells<double>(d.getCCKernelDensities(), {1.0, 0.5}, ivEnv);
    setCells<double>(d.getCCDensities(), {1.0}, ivEnv);
    setCells<int32_t>(d.getNumEdgesInGraph(), {2}, ivEnv);
    setCells<int32_t>(d.getNumCCInGraph(), {2}, ivEnv);
    setCells<int32_t>(d.getNodesInRelevantClusters(), {2}, ivEnv);
    d.getNodeToCCMap().at(2, ivEnv) = 1;
    d.getNodeToIterationConnectedMap().at(9, ivEnv) = 1;
    // Node 50 is in the covered map but not in the buffer, which holds 40 and 30. Map and buffer
    // can therefore be told apart in what a test finds later.
    d.getCoveredNodes().at(50, ivEnv) = 0;
    d.setVerbosityLvl(3);
    // Counter 1 is the first window, the one in which state 3 also carries the node buffers.
    // EachStateWritesExactlyItsMembersInBothFormats overrides it to get the second window.
    d.setIterationCounterCollectingEdges(1);
    d.setWindow(1, 2);
    d.setConnectingNodesIterationCounter(4);
    // The kernel and the sparse data are objects that this one owns, and reset has to release
    // them. Their presence is what snapshot reports as "kernel" and "assembler".
    d.setKernel(true, ivEnv);
    d.setSparseData(true, ivEnv);
  }

  // A parameter file whose NUVInput holds the valid KernelParams and the
  // given lines, opened into a new object; returns what open printed after
  // the kernel data's lines (nothing is captured with capture false).
  std::string open(const std::string& body, QELAXObjPtr<QELAXCGAData>& data,
                   bool capture = true) {
    const std::string path = ivDir + "/params.xml";
    // The stream is a temporary that dies at the end of this statement, so the file is flushed and
    // closed before the handler reads it. A named stream would still hold the text in its buffer
    // at that point.
    std::ofstream(path) << "<NUVInput>\n<AlgorithmName>CGA</AlgorithmName>\n"
                        << "<KernelParams>\n<KernelType>Friends</KernelType>\n"
                        << "<FilterSimilarities>1</FilterSimilarities>\n"
                        << "<isSparseData>1</isSparseData>\n<IsSparseKernel>1</IsSparseKernel>\n"
                        << "<SparsityLevel>0.5</SparsityLevel>\n</KernelParams>\n"
                        << body << "</NUVInput>\n";
    QELAXXMLHandler handler;
    handler.initRoot(ivEnv);
    EXPECT_TRUE(handler.readXMLFile(AX2AscString(path.c_str()), ivEnv));
    QELAXXMLTag* root = handler.getTagByLongName(QELAXSymbol("NUVInput"), ivEnv);
    // The object that data held before is replaced, so a test can call open twice with the same
    // pointer and find nothing of the first file in the second result.
    data = createCGAData(ivEnv);
    if (!capture) {
      // Used in a child process, where a failing open ends the process. A capture sends standard
      // output to a temporary file, so the lines printed before the exit would not reach the
      // parent.
      data->open(root, ivEnv);
      handler.reset(ivEnv);
      return std::string();
    }
    testing::internal::CaptureStdout();
    data->open(root, ivEnv);
    // The root tag was taken from the handler, so the handler is reset after open has finished
    // reading the tag, not before.
    handler.reset(ivEnv);
    const std::string out = testing::internal::GetCapturedStdout();
    // The group analysis's own lines start where the kernel data's end.
    const size_t at = out.find("Log;|0;|Reading kernel params is done.;|LogEnd\n");
    // A non-fatal check, because gtest's ASSERT macros need a function that returns void. If the
    // line is missing, the whole output is returned below, so the caller's own comparison shows it
    // too.
    EXPECT_NE(at, std::string::npos) << out;
    // 47 is the length of the line searched for: 8 characters for "Log;|0;|", 30 for the sentence,
    // 8 for ";|LogEnd" and 1 for the line end. If the text of that line changes, this number has
    // to change with it.
    return at == std::string::npos ? out : out.substr(at + 47);
  }

  // Runs the kernel values file reader on the given content in a new
  // object; returns what it printed.
  std::string readKernelFile(const std::string& content, QELAXObjPtr<QELAXCGAData>& data) {
    const std::string path = ivDir + "/kernel.txt";
    // Binary mode writes the bytes as given, including the carriage returns, NULs and missing last
    // line ends that the tests put in. The temporary stream is closed at the end of the statement,
    // before the reader opens the file.
    std::ofstream(path, std::ios::binary) << content;
    data = createCGAData(ivEnv);
    data->setKernelFileName(QELAXSymbol(path.c_str()));
    testing::internal::CaptureStdout();
    data->readKernelValuesFile(ivEnv);
    return testing::internal::GetCapturedStdout();
  }

  // Reads the kernel values file of that name in a child process that
  // ends the run on an error: its status, and its output (standard output
  // joined to the standard error).
  QELAXChildResult readKernelFileInChild(const std::string& name) {
    // The error path ends the process, so it runs in a child and the test goes on with the child's
    // status. The object is created inside the child as well, so the parent holds nothing that the
    // child has changed.
    return qelaxRunInChild([&] {
      // Standard output is pointed at the standard error, so that warnings and errors both arrive
      // in the result's error text.
      dup2(STDERR_FILENO, STDOUT_FILENO);
      QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
      d->setKernelFileName(QELAXSymbol(name.c_str()));
      d->readKernelValuesFile(ivEnv);
    });
  }

  std::string ivDir;
  // Passed by reference to the calls that take an environment. It stays null in these tests except
  // while the reset test fills its object, when it points to that test's own environment.
  QELAXEnv* ivEnv = nullptr;
};

// ---------------------------------------------------------------------------
// Creation and reset
// ---------------------------------------------------------------------------

TEST_F(QELAXCGADataTest, CreatedByTypeNameAndByItsCreationFunctionsWithTheDefaults) {
  QELAXObjPtr<QELAXObject> byName;
  const QELAXTypeName* type = QELAXTypeName::find("QELAXCGAData");
  ASSERT_NE(type, nullptr);
  type->createObject(byName, ivEnv);
  ASSERT_NE(byName.get(), nullptr);
  EXPECT_TRUE(byName->isKindOf(QELAXSimpleAlgorithmAbstractData::classTypeName()));
  EXPECT_TRUE(byName->isKindOf(QELAXCGAData::classTypeName()));
  // The object holds a kernel data object but is not one itself. Its base is the abstract
  // algorithm data, one class level up, as the next check shows.
  EXPECT_FALSE(byName->isKindOf(QELAXKernelData::classTypeName()));
  EXPECT_EQ(QELAXCGAData::classLevel(), QELAXSimpleAlgorithmAbstractData::classLevel() + 1);
  // Member codes follow ivDummy's: 8 for ivState, 56 for ivCCInDegrees.
  EXPECT_EQ(QELAXCGAData::ivStateKey().code(), 8);
  EXPECT_EQ(QELAXCGAData::ivCCInDegreesKey().code(), 56);

  QELAXObjPtr<QELAXCGAData> made = createCGAData(ivEnv);
  const QELAXCGAData& d = *made;
  EXPECT_EQ(d.getState(), QELAXCGAData::BuildingKernel);
  EXPECT_EQ(d.getIterationCounter(), 1);
  EXPECT_EQ(d.getProgressReportCounter(), 1);
  EXPECT_EQ(d.getVerbosityLvl(), 1);
  EXPECT_EQ(d.getSampleTraceOn(), 0);
  EXPECT_EQ(d.getSampleTraceEventsCounter(), 0);
  EXPECT_EQ(d.getIterationCounterCollectingEdges(), 1);
  EXPECT_EQ(d.getConnectingNodesIterationCounter(), 0);
  EXPECT_EQ(d.getMaxNodesCollectingEdges(), 0);
  // The parameters' defaults and an empty window.
  EXPECT_EQ(d.getMinClusterSize(), 1);
  EXPECT_EQ(d.getMaxClusterSize(), 100);
  EXPECT_EQ(d.getNumIterations(), 1);
  EXPECT_EQ(d.getNumIterationsConnectingNodes(), 1);
  EXPECT_EQ(d.getNumIterationsCollectingEdges(), 1);
  EXPECT_EQ(d.getOutputFormat(), QELAXCGAData::kNormalFormat);
  // With the minimum 1 above the maximum 0 no cluster index lies in the window, so a new object
  // selects no cluster before setWindow is called.
  EXPECT_EQ(d.getMinIndRelevantClusters(), 1);
  EXPECT_EQ(d.getMaxIndRelevantClusters(), 0);
  EXPECT_EQ(d.getKernel(), nullptr);
  EXPECT_EQ(d.getSparseData(), nullptr);
  EXPECT_FALSE(d.isFinished());
  EXPECT_TRUE(d.needsUpdateWithoutDataScan());

  // A new instance is empty, not a copy.
  made->setState(QELAXCGAData::CCAnalysis);
  // The state was changed just before. A copy would therefore show CCAnalysis here, while an
  // instance made from scratch shows BuildingKernel.
  QELAXObjPtr<QELAXObject> fresh = made->newInstance(ivEnv);
  EXPECT_EQ(static_cast<QELAXCGAData&>(*fresh).getState(), QELAXCGAData::BuildingKernel);

  // This function hands out a plain pointer that no smart pointer watches, so the caller has to
  // release it. qelaxReleaseObject also sets the caller's pointer to null, which guards against a
  // second release.
  QELAXCGAData* plain = createCGADataPointer(ivEnv);
  ASSERT_NE(plain, nullptr);
  qelaxReleaseObject(plain, ivEnv);
  EXPECT_EQ(plain, nullptr);
}

// Fixes what reset drops and what it keeps. All 24 arrays lose their storage and the two owned
// objects go, while the three maps, the state, the counters and the parameters stay. Code that
// resets an object between passes relies on the kept part, and must clear the maps itself if it
// wants them empty.
TEST_F(QELAXCGADataTest, ResetEmptiesArraysAndReleasesOwnedObjectsButKeepsMapsCountersParameters) {
  // An environment of its own makes the byte counter meaningful: it starts with this test and
  // counts just what the object allocates and frees here.
  QELAXEnv env;
  QELAXEnv::activate(&env);
  QELAXEnv* e = &env;
  {
    // The object lives in this inner block so that it is destroyed before the byte count is
    // compared with 0 below.
    QELAXObjPtr<QELAXCGAData> made = createCGAData(e);
    QELAXCGAData& d = *made;
    QELAXEnv* saved = ivEnv;
    // fill allocates through the fixture's ivEnv, so this test's environment is put in its place
    // for the call. Otherwise the arrays would not be charged to env and the comparison of bytes
    // would say nothing about them. The old pointer is put back at once.
    ivEnv = e;
    fill(d);
    ivEnv = saved;
    d.setState(QELAXCGAData::CCAnalysis);
    d.setIterationCounter(1);
    d.setOutputFileName(QELAXSymbol("out"));
    const int64_t before = env.ivAllocatedBytes;
    d.reset(e);
    // Fewer bytes, not zero: the entries of the maps survive reset and still take up memory. The
    // count reaches 0 after the object itself is gone.
    EXPECT_LT(env.ivAllocatedBytes, before);
    EXPECT_EQ(d.getKernel(), nullptr);
    EXPECT_EQ(d.getSparseData(), nullptr);
    for (const QELAXArray<uint64_t>* a :
         {&d.getKernelEdges(), &d.getRelevantKernelEdges(), &d.getNodesBuffer(),
          &d.getCoveredNodesBuffer(), &d.getNodesToConnect(), &d.getCCEdges(),
          &d.getCCNodesByPageRank(), &d.getCCNodesByPageRankTransposed()}) {
      EXPECT_EQ(a->getSize(), 0);
      // Size 0 alone could mean that the cells were only marked unused. Capacity 0 shows that the
      // storage was given back.
      EXPECT_EQ(a->getCapacity(), 0);
    }
    for (const QELAXArray<int32_t>* a :
         {&d.getCCBuffer(), &d.getClusterSizes(), &d.getClustersToConnectNodesTo(),
          &d.getCCEdgesNum(), &d.getCCOutDegrees(), &d.getCCInDegrees(), &d.getCCNodesNum(),
          &d.getNumEdgesInGraph(), &d.getNumCCInGraph(), &d.getNodesInRelevantClusters()}) {
      EXPECT_EQ(a->getSize(), 0);
      EXPECT_EQ(a->getCapacity(), 0);
    }
    for (const QELAXArray<double>* a :
         {&d.getPageRanks(), &d.getPageRanksTransposed(), &d.getOutDegreesWeightedByPageRank(),
          &d.getInDegreesWeightedByPageRankTransposed(), &d.getCCKernelDensities(),
          &d.getCCDensities()}) {
      EXPECT_EQ(a->getSize(), 0);
      EXPECT_EQ(a->getCapacity(), 0);
    }
    EXPECT_EQ(entries(d.getNodeToCCMap()), "2:1 ");
    EXPECT_EQ(entries(d.getNodeToIterationConnectedMap()), "9:1 ");
    EXPECT_EQ(entries(d.getCoveredNodes()), "50:0 ");
    EXPECT_EQ(d.getState(), QELAXCGAData::CCAnalysis);
    EXPECT_EQ(d.getVerbosityLvl(), 3);
    EXPECT_EQ(d.getConnectingNodesIterationCounter(), 4);
    EXPECT_EQ(d.getMaxIndRelevantClusters(), 2);
    EXPECT_EQ(d.getOutputFileName(), QELAXSymbol("out"));
  }
  // Releasing the object gives back every byte, the maps' included.
  EXPECT_EQ(env.ivAllocatedBytes, 0);
  // The environment is a local variable, so it has to be deactivated before the function returns.
  // The byte check stands ahead of this clean-up, so that the clean-up cannot hide bytes the
  // object failed to give back.
  env.ivAuxPtr->reset(e);
  QELAXEnv::deactivate(&env);
}

// ---------------------------------------------------------------------------
// The stream form
// ---------------------------------------------------------------------------

// Every member that a test compares, as text.
std::map<std::string, std::string> snapshot(const QELAXCGAData& d) {
  // The keys are the names the members have in the stream, so a test can look up a name from its
  // list of carried members directly. ivNodeToCCMap and ivCoveredNodes are left out because a
  // reader rebuilds them from buffers; StateTwoReadRebuildsTheMapAndTheCoveredSet checks them.
  std::map<std::string, std::string> s;
  s["ivState"] = std::to_string(d.getState());
  s["ivVerbosityLvl"] = std::to_string(d.getVerbosityLvl());
  s["ivIterationCounterCollectingEdges"] = std::to_string(d.getIterationCounterCollectingEdges());
  s["ivMinIndRelevantClusters"] = std::to_string(d.getMinIndRelevantClusters());
  s["ivMaxIndRelevantClusters"] = std::to_string(d.getMaxIndRelevantClusters());
  s["ivConnectingNodesIterationCounter"] = std::to_string(d.getConnectingNodesIterationCounter());
  // Two objects never share an address, so the pointers are compared by whether they are set, not
  // by value.
  s["ivKernelPtr"] = d.getKernel() != nullptr ? "kernel" : "null";
  s["ivSparseDataPtr"] = d.getSparseData() != nullptr ? "assembler" : "null";
  s["ivKernelEdges"] = text(d.getKernelEdges());
  s["ivRelevantKernelEdges"] = text(d.getRelevantKernelEdges());
  s["ivNodesBuffer"] = text(d.getNodesBuffer());
  s["ivCCBuffer"] = text(d.getCCBuffer());
  s["ivCoveredNodesBuffer"] = text(d.getCoveredNodesBuffer());
  s["ivClusterSizes"] = text(d.getClusterSizes());
  s["ivNodesToConnect"] = text(d.getNodesToConnect());
  s["ivClustersToConnectNodesTo"] = text(d.getClustersToConnectNodesTo());
  s["ivCCEdges"] = text(d.getCCEdges());
  s["ivCCEdgesNum"] = text(d.getCCEdgesNum());
  s["ivPageRanks"] = text(d.getPageRanks());
  s["ivPageRanksTransposed"] = text(d.getPageRanksTransposed());
  s["ivCCNodesByPageRank"] = text(d.getCCNodesByPageRank());
  s["ivCCNodesByPageRankTransposed"] = text(d.getCCNodesByPageRankTransposed());
  s["ivOutDegreesWeightedByPageRank"] = text(d.getOutDegreesWeightedByPageRank());
  s["ivInDegreesWeightedByPageRankTransposed"] =
      text(d.getInDegreesWeightedByPageRankTransposed());
  s["ivCCOutDegrees"] = text(d.getCCOutDegrees());
  s["ivCCInDegrees"] = text(d.getCCInDegrees());
  s["ivCCNodesNum"] = text(d.getCCNodesNum());
  s["ivCCKernelDensities"] = text(d.getCCKernelDensities());
  s["ivCCDensities"] = text(d.getCCDensities());
  s["ivNumEdgesInGraph"] = text(d.getNumEdgesInGraph());
  s["ivNumCCInGraph"] = text(d.getNumCCInGraph());
  s["ivNodesInRelevantClusters"] = text(d.getNodesInRelevantClusters());
  // None of the states carries this map, so a reader is expected to show it empty although fill
  // gives the source an entry for node 9.
  s["ivNodeToIterationConnectedMap"] = entries(d.getNodeToIterationConnectedMap());
  return s;
}

// Writes a fully filled object in each state and checks two things: the names in the ASCII form,
// in order, and the values after reading in both formats. Since every member of the source is
// filled, one that is written by mistake shows up in the reader. A member added to the stream has
// to be added to these lists at its place in the order.
TEST_F(QELAXCGADataTest, EachStateWritesExactlyItsMembersInBothFormats) {
  // These four open the stream in each of the states tested, before the members of the state
  // itself. ivDummy does not occur in snapshot, so only its name and place are checked.
  const std::vector<std::string> head = {"ivDummy", "ivState", "ivCoveredNodesBuffer",
                                         "ivVerbosityLvl"};
  const std::vector<std::string> kernel = {"ivKernelPtr", "ivKernelEdges"};
  const std::vector<std::string> analysis = {
      "ivCCEdges",          "ivCCEdgesNum",        "ivPageRanks",
      "ivPageRanksTransposed", "ivCCNodesByPageRank", "ivCCNodesByPageRankTransposed",
      "ivOutDegreesWeightedByPageRank", "ivInDegreesWeightedByPageRankTransposed",
      "ivCCOutDegrees",     "ivCCInDegrees",       "ivCCNodesNum"};
  // The window is the value of ivIterationCounterCollectingEdges. It matters in state 3 alone,
  // hence the two rows: window 1 brings the node buffers, window 2 leaves them out and carries the
  // rest unchanged.
  const struct {
    int32_t state;
    int32_t window;
    std::vector<std::string> members;
  } cases[] = {
      {0, 1, kernel},
      {1, 1, kernel},
      {2, 1, {"ivNodesBuffer", "ivCCBuffer", "ivNodesToConnect", "ivClustersToConnectNodesTo"}},
      {3, 1,
       {"ivIterationCounterCollectingEdges", "ivNodesBuffer", "ivCCBuffer",
        "ivMinIndRelevantClusters", "ivMaxIndRelevantClusters", "ivCCEdges"}},
      {3, 2,
       {"ivIterationCounterCollectingEdges", "ivMinIndRelevantClusters",
        "ivMaxIndRelevantClusters", "ivCCEdges"}},
      {4, 1, analysis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + " window " + std::to_string(c.window));
    QELAXObjPtr<QELAXCGAData> source = createCGAData(ivEnv);
    fill(*source);
    source->setState(c.state);
    source->setIterationCounterCollectingEdges(c.window);
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.members.begin(), c.members.end());
    const std::string ascii = toAscii(*source);
    EXPECT_EQ(topLevelMembers(ascii), expected) << ascii;

    const std::map<std::string, std::string> sent = snapshot(*source);
    QELAXObjPtr<QELAXCGAData> empty = createCGAData(ivEnv);
    // The values of a new object, which are what a reader must show for each member that did not
    // travel.
    const std::map<std::string, std::string> untouched = snapshot(*empty);
    for (int format = 0; format < 2; ++format) {
      SCOPED_TRACE(format == 0 ? "binary" : "ascii");
      // A new null pointer for each format makes the reader create the object. Reading into the
      // object of the first format could hide a member that the second one fails to carry.
      QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> got;
      if (format == 0) {
        qelaxFromBinary(toBinary(*source), got);
      } else {
        qelaxFromAscii(ascii, got);
      }
      ASSERT_NE(got.get(), nullptr);
      // The type is checked with a fatal assertion because the static_cast below has no check of
      // its own and would be undefined for another type.
      ASSERT_TRUE(got->isKindOf(QELAXCGAData::classTypeName()));
      const std::map<std::string, std::string> read = snapshot(static_cast<QELAXCGAData&>(*got));
      for (const auto& [name, value] : read) {
        // A member is expected to have travelled if it is one of the three common ones or is
        // listed for the state. In state 3, window 2, ivNodesBuffer is in neither group, so the
        // reader must show it empty although the source held 2, 3 and 9. ivCCEdges is listed and
        // must read "2 3 3 2 ".
        bool carried = name == "ivState" || name == "ivVerbosityLvl" ||
                       name == "ivCoveredNodesBuffer";
        for (const std::string& m : c.members) carried = carried || m == name;
        EXPECT_EQ(value, carried ? sent.at(name) : untouched.at(name)) << name;
      }
    }
  }
}

// In state 2 the buffers are what travels, and the reader derives its lookup structures from them:
// ivNodeToCCMap from the node and cluster buffers taken cell by cell, ivCoveredNodes from the
// covered buffer.
TEST_F(QELAXCGADataTest, StateTwoReadRebuildsTheMapAndTheCoveredSet) {
  QELAXObjPtr<QELAXCGAData> source = createCGAData(ivEnv);
  source->setState(QELAXCGAData::ConnectingIsolatedNodes);
  // Node 9 twice: its last cell's cluster wins.
  setCells<uint64_t>(source->getNodesBuffer(), {9, 4, 9, 18446744073709551615ull}, ivEnv);
  setCells<int32_t>(source->getCCBuffer(), {1, 2, 3, 4}, ivEnv);
  // Node 30 comes twice and must give a single entry, since the covered nodes form a set. Its
  // entries carry the value 0.
  setCells<uint64_t>(source->getCoveredNodesBuffer(), {30, 10, 30}, ivEnv);
  for (int format = 0; format < 2; ++format) {
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> got;
    if (format == 0) {
      qelaxFromBinary(toBinary(*source), got);
    } else {
      qelaxFromAscii(toAscii(*source), got);
    }
    const QELAXCGAData& d = static_cast<QELAXCGAData&>(*got);
    // The pairs are 9 to 1, 4 to 2, 9 to 3 and 2^64 - 1 to 4. The third overwrites the first, so
    // three entries remain from four cells.
    EXPECT_EQ(entries(d.getNodeToCCMap()), "4:2 9:3 18446744073709551615:4 ");
    EXPECT_EQ(entries(d.getCoveredNodes()), "10:0 30:0 ");
    // The buffers stay as they came.
    EXPECT_EQ(text(d.getNodesBuffer()), "9 4 9 18446744073709551615 ");
    EXPECT_NE(d.getNodeToCCMap().find(4), nullptr);
    // find returns null for a node without a cluster and does not add it, unlike at, through which
    // the tests insert entries.
    EXPECT_EQ(d.getNodeToCCMap().find(5), nullptr);
  }
}

// The reader's map must outlive the windows, because the node buffers come with the first one
// alone. If reading a later request cleared or rebuilt the map, the worker would have lost the
// cluster of every node.
TEST_F(QELAXCGADataTest, LaterWindowsCarryNoNodeBuffersAndTheReaderKeepsItsMap) {
  // A worker's object as the first window left it: map and buffers.
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> worker;
  QELAXObjPtr<QELAXCGAData> first = createCGAData(ivEnv);
  first->setState(QELAXCGAData::CollectingClusterEdges);
  setCells<uint64_t>(first->getNodesBuffer(), {2, 5}, ivEnv);
  setCells<int32_t>(first->getCCBuffer(), {1, 2}, ivEnv);
  first->setWindow(1, 1);
  // The worker pointer is still null, so this read creates the object. The reference w is bound to
  // it and stays in use during the second read.
  qelaxFromBinary(toBinary(*first), worker);
  QELAXCGAData& w = static_cast<QELAXCGAData&>(*worker);
  ASSERT_EQ(entries(w.getNodeToCCMap()), "2:1 5:2 ");
  // The worker drops its buffers after the pass; the second window's
  // request, read into the same object, brings none and leaves the map.
  w.getNodesBuffer().reset(ivEnv);
  w.getCCBuffer().reset(ivEnv);
  QELAXObjPtr<QELAXCGAData> second = createCGAData(ivEnv);
  second->setState(QELAXCGAData::CollectingClusterEdges);
  second->setIterationCounterCollectingEdges(2);
  // The second request is given a node that would be easy to see: if the buffers were written
  // after all, the worker would end up with 7:3 in its map.
  setCells<uint64_t>(second->getNodesBuffer(), {7}, ivEnv);
  setCells<int32_t>(second->getCCBuffer(), {3}, ivEnv);
  second->setWindow(2, 2);
  const std::string bytes = toBinary(*second);
  EXPECT_EQ(toAscii(*second).find("ivNodesBuffer"), std::string::npos);
  qelaxFromBinary(bytes, worker);
  // A read into a pointer that already holds an object of the type must fill that object. Were it
  // replaced, the map would be lost and w would refer to freed memory, so the test stops here if
  // the addresses differ.
  ASSERT_EQ(worker.get(), &w);
  EXPECT_EQ(entries(w.getNodeToCCMap()), "2:1 5:2 ");
  EXPECT_EQ(w.getNodesBuffer().getSize(), 0);
  EXPECT_EQ(w.getIterationCounterCollectingEdges(), 2);
  EXPECT_EQ(w.getMinIndRelevantClusters(), 2);
}

// Covers the three ways a kernel pointer can change in a reader: a null source clears a kernel
// that is there, and a set source fills a reader that has none. The edges beside it arrive in
// either case.
TEST_F(QELAXCGADataTest, NullKernelTravelsAsAnEmptyTypeName) {
  QELAXObjPtr<QELAXCGAData> source = createCGAData(ivEnv);
  source->setState(QELAXCGAData::CollectingKernelEdges);
  setCells<uint64_t>(source->getKernelEdges(), {1, 2}, ivEnv);
  EXPECT_NE(toAscii(*source).find("    ivKernelPtr NULLPTR\n"), std::string::npos)
      << toAscii(*source);
  // A reader that holds a kernel data object releases it.
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> reader;
  QELAXObjPtr<QELAXCGAData> held = createCGAData(ivEnv);
  held->setKernel(true, ivEnv);
  // The object is moved into a pointer to the base type, since the stream functions read through
  // the abstract class.
  reader = std::move(held);
  qelaxFromBinary(toBinary(*source), reader);
  const QELAXCGAData& d = static_cast<QELAXCGAData&>(*reader);
  EXPECT_EQ(d.getKernel(), nullptr);
  EXPECT_EQ(text(d.getKernelEdges()), "1 2 ");
  // And a kernel that is there is read into the reader's, by type.
  source->setKernel(true, ivEnv);
  qelaxFromBinary(toBinary(*source), reader);
  EXPECT_NE(static_cast<QELAXCGAData&>(*reader).getKernel(), nullptr);
}

TEST_F(QELAXCGADataTest, StatesFiveAndSixAreNeverWrittenOrRead) {
  // AnalysisDone and StartFromKernel are states 5 and 6, which exist inside one process but have
  // no stream form. The numbers -1 and 7 lie outside the known states and must end in the same
  // way. The casts give the list one element type.
  for (int32_t state : {int32_t(QELAXCGAData::AnalysisDone), int32_t(QELAXCGAData::StartFromKernel), -1, 7}) {
    SCOPED_TRACE(state);
    QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
    d->setState(state);
    const std::string out = qelaxExpectFatal([&] { toBinary(*d); });
    EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos)
        << out;
    EXPECT_NE(out.find("qelax_CGA_data.cpp"), std::string::npos) << out;
  }
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->setState(QELAXCGAData::CCAnalysis);
  // Writing refuses these states, so a stream that holds one cannot be made directly. A valid
  // state 4 stream is taken instead and its number replaced in the text.
  std::string ascii = toAscii(*d);
  // 4294967296 is 2^32, whose lower 32 bits are 0. If the reader cut it to int32_t without a range
  // check, it would pass as state 0, BuildingKernel, and the rest of the stream would be taken for
  // the wrong members.
  for (const char* state : {"5", "6", "4294967296"}) {
    SCOPED_TRACE(state);
    std::string changed = ascii;
    // The 9 characters replaced are "ivState 4" as a whole, so the longer number fits in without
    // leaving any digit of the old one behind.
    changed.replace(changed.find("ivState 4"), 9, std::string("ivState ") + state);
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> got;
    const std::string out = qelaxExpectFatal([&] { qelaxFromAscii(changed, got); });
    EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos)
        << out;
  }
}

// The checks are made by postRead, on the receiving side. Writing does not look at the arrays, so
// each case can build a bad stream with an ordinary object. Without these checks the reader would
// walk two arrays by the length of one of them.
TEST_F(QELAXCGADataTest, StreamsWhoseArraysDoNotFitTogetherAreProtocolErrors) {
  const struct {
    const char* name;
    int32_t state;
    // Changes one thing in an otherwise empty object. The environment is passed in because the
    // lambdas capture nothing and the setters take it by reference.
    std::function<void(QELAXCGAData&, QELAXEnv*&)> spoil;
    std::string message;
  } cases[] = {
      {"node buffers", 2,
       [](QELAXCGAData& d, QELAXEnv*& env) {
         setCells<uint64_t>(d.getNodesBuffer(), {1, 2, 3}, env);
         setCells<int32_t>(d.getCCBuffer(), {1, 1}, env);
       },
       "ivNodesBuffer holds 3 nodes and ivCCBuffer 2 clusters"},
      {"node buffers of the first window", 3,
       [](QELAXCGAData& d, QELAXEnv*& env) {
         // A new object has the window counter 1, so state 3 carries both node buffers here. The
         // cluster buffer is left empty, and 1 node against 0 clusters is refused.
         setCells<uint64_t>(d.getNodesBuffer(), {1}, env);
       },
       "ivNodesBuffer holds 1 nodes and ivCCBuffer 0 clusters"},
      {"proposals", 2,
       [](QELAXCGAData& d, QELAXEnv*& env) {
         setCells<int32_t>(d.getClustersToConnectNodesTo(), {1}, env);
       },
       "ivNodesToConnect holds 0 nodes and ivClustersToConnectNodesTo 1 clusters"},
      {"kernel edges", 1,
       [](QELAXCGAData& d, QELAXEnv*& env) {
         // Edges are stored as two cells each, so three cells leave the last node without a
         // partner.
         setCells<uint64_t>(d.getKernelEdges(), {1, 2, 3}, env);
       },
       "ivKernelEdges holds an odd number of nodes (3)"},
      {"cluster edges", 3,
       [](QELAXCGAData& d, QELAXEnv*& env) { setCells<uint64_t>(d.getCCEdges(), {1}, env); },
       "ivCCEdges holds an odd number of nodes (1)"},
      {"analysis arrays", 4,
       [](QELAXCGAData& d, QELAXEnv*& env) {
         // The node list gets the same two cells as the page ranks, so the first disagreement is
         // with the transposed page ranks, which stay empty.
         setCells<double>(d.getPageRanks(), {0.5, 0.5}, env);
         setCells<uint64_t>(d.getCCNodesByPageRank(), {1, 2}, env);
       },
       "ivPageRanks holds 2 nodes and ivPageRanksTransposed 0"},
      {"cluster number 0", 2,
       [](QELAXCGAData& d, QELAXEnv*& env) {
         // The lengths agree, so the length check passes and the check of the values is reached.
         // Cluster numbers start at 1, which makes 0 illegal, and the message counts cells from 1:
         // the second cell is "cell 2".
         setCells<uint64_t>(d.getNodesBuffer(), {1, 2}, env);
         setCells<int32_t>(d.getCCBuffer(), {1, 0}, env);
       },
       "ivCCBuffer cell 2 holds the cluster number 0"},
      {"negative proposal", 2,
       [](QELAXCGAData& d, QELAXEnv*& env) {
         setCells<uint64_t>(d.getNodesToConnect(), {1}, env);
         setCells<int32_t>(d.getClustersToConnectNodesTo(), {-3}, env);
       },
       "ivClustersToConnectNodesTo cell 1 holds the cluster number -3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELAXObjPtr<QELAXCGAData> source = createCGAData(ivEnv);
    source->setState(c.state);
    c.spoil(*source, ivEnv);
    // Stands outside the fatal check, so a failure to write would not be mistaken for the refusal
    // expected of the reader.
    const std::string bytes = toBinary(*source);
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> got;
    const std::string out = qelaxExpectFatal([&] { qelaxFromBinary(bytes, got); });
    EXPECT_NE(out.find("Error;|2308;|QELAXCGAData::postRead;|protocol error: " + c.message +
                       ";|ErrorEnd\n"),
              std::string::npos)
        << out;
  }
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

TEST_F(QELAXCGADataTest, OpenWithOutputOnlyTakesTheDefaultsAndLogsThemInOrder) {
  QELAXObjPtr<QELAXCGAData> d;
  const std::string out =
      open("<OutputFileName>results</OutputFileName>\n<OutputFormat>CSV</OutputFormat>\n", d);
  // The default lines are gathered into one log record and not written one by one, so the whole
  // text is compared, with its order. The line for collecting edges comes before the one for
  // connecting nodes.
  EXPECT_EQ(out,
            "Log;|1;|Defaulting min cluster size to: 1\n"
            "Defaulting max cluster size to: 100\n"
            "Defaulting number iterations to: 1\n"
            "Defaulting number iterations for collecting edges: 1\n"
            "Defaulting number iterations for connecting nodes to: 1\n"
            "Defaulting verbosity level to 1;|LogEnd\n"
            "Log;|0;|Reading parameter file is done.;|LogEnd\n");
  EXPECT_EQ(d->getState(), QELAXCGAData::BuildingKernel);
  EXPECT_EQ(d->getMinClusterSize(), 1);
  EXPECT_EQ(d->getMaxClusterSize(), 100);
  EXPECT_EQ(d->getNumIterations(), 1);
  EXPECT_EQ(d->getNumIterationsCollectingEdges(), 1);
  EXPECT_EQ(d->getNumIterationsConnectingNodes(), 1);
  // 0 stands for a limit that was not given. It has no default line in the log, and a file cannot
  // ask for it, because open refuses a given value of 0.
  EXPECT_EQ(d->getMaxNodesCollectingEdges(), 0);
  EXPECT_EQ(d->getVerbosityLvl(), 1);
  EXPECT_EQ(d->getOutputFormat(), QELAXCGAData::kCSVFormat);
  EXPECT_EQ(d->getOutputFileName(), QELAXSymbol("results"));
  ASSERT_NE(d->getKernel(), nullptr);
  // Exact comparison of doubles is sound here because 0.5 has an exact binary form.
  EXPECT_EQ(d->getKernel()->getSparsityLevel(), 0.5);
}

// With each optional value given, no "Defaulting" line appears, and the verbosity is logged as
// given. NumIterations has to be 1, the value open insists on.
TEST_F(QELAXCGADataTest, OpenKeepsGivenValuesAndStartsFromAKernelValuesFile) {
  QELAXObjPtr<QELAXCGAData> d;
  const std::string out = open(
      "<MinClusterSize>3</MinClusterSize>\n<MaxClusterSize>801</MaxClusterSize>\n"
      "<NumIterations>1</NumIterations>\n"
      "<NumIterationsCollectingEdges>4</NumIterationsCollectingEdges>\n"
      "<MaxNodesCollectingEdges>500</MaxNodesCollectingEdges>\n"
      "<NumIterationsConnectingNodes>2</NumIterationsConnectingNodes>\n"
      "<VerbosityLevel>0</VerbosityLevel>\n<OutputFileName>out</OutputFileName>\n"
      "<OutputFormat>CSV</OutputFormat>\n<TagPrefix>tp</TagPrefix>\n"
      "<OutputNamespace>ns</OutputNamespace>\n"
      "<KernelValuesFileName>kernel.txt</KernelValuesFileName>\n",
      d);
  EXPECT_EQ(out,
            "Warning;|5002;|801;|Warning: Cluster size maybe too high. 801. This might reflect "
            "on the performance of the algorithm;|WarningEnd\n"
            "Log;|1;|Starting from kernel values file\n"
            "Verbosity level 0;|LogEnd\n"
            "Log;|0;|Reading parameter file is done.;|LogEnd\n");
  // The name of a kernel values file is enough to choose this state. The test writes no such file,
  // so open records the name and leaves the reading to readKernelValuesFile.
  EXPECT_EQ(d->getState(), QELAXCGAData::StartFromKernel);
  EXPECT_EQ(d->getMinClusterSize(), 3);
  EXPECT_EQ(d->getMaxClusterSize(), 801);
  EXPECT_EQ(d->getNumIterationsCollectingEdges(), 4);
  EXPECT_EQ(d->getMaxNodesCollectingEdges(), 500);
  EXPECT_EQ(d->getNumIterationsConnectingNodes(), 2);
  EXPECT_EQ(d->getVerbosityLvl(), 0);
  EXPECT_EQ(d->getTagPrefix(), QELAXSymbol("tp"));
  EXPECT_EQ(d->getOutputNamespace(), QELAXSymbol("ns"));
  EXPECT_EQ(d->getKernelFileName(), QELAXSymbol("kernel.txt"));

  // 800 is no warning; 100 is the highest verbosity.
  const std::string quiet =
      open("<MaxClusterSize>800</MaxClusterSize>\n<VerbosityLevel>100</VerbosityLevel>\n"
           "<OutputFileName>out</OutputFileName>\n<OutputFormat>CSV</OutputFormat>\n",
           d);
  // Together with the 801 above, this fixes the boundary of the warning: it starts above 800.
  EXPECT_EQ(quiet.find("Warning;|"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("Verbosity level 100;|LogEnd\n"), std::string::npos) << quiet;
  EXPECT_EQ(d->getVerbosityLvl(), 100);
}

// The failing checks of open, each in a process of its own: the report line
// and exit status 1. (The same cases run as whole programs in the run test.)
TEST_F(QELAXCGADataTest, IllegalParametersEndTheProcessWithStatusOne) {
  // body is the parameter under test and lines is what must be printed for it. Where the text is
  // not an integer at all, a line that quotes it comes first; a number out of range gives the
  // error alone.
  const struct {
    std::string body;
    std::string lines;
  } cases[] = {
      {"<MinClusterSize>0</MinClusterSize>",
       "Error;|2202;|QELAXCGAData::open, illegal min cluster size;|ErrorEnd\n"},
      {"<MaxClusterSize>x</MaxClusterSize>",
       "TestInputStringType, illegal int value found: x\n"
       "Error;|2202;|QELAXCGAData::open, illegal max cluster size;|ErrorEnd\n"},
      {"<NumIterations>1a</NumIterations>",
       "TestInputStringType, illegal int value found: 1a\n"
       "Error;|2204;|QELAXCGAData::open, number of iterations must be 1;|ErrorEnd\n"},
      {"<NumIterationsCollectingEdges>0</NumIterationsCollectingEdges>",
       "Error;|2202;|QELAXCGAData::open, illegal NumIterationsCollectingEdges value;|ErrorEnd\n"},
      {"<MaxNodesCollectingEdges>0</MaxNodesCollectingEdges>",
       "Error;|2202;|QELAXCGAData::open, illegal MaxNodesCollectingEdges value;|ErrorEnd\n"},
      // A hexadecimal text passes the integer check but reads as 0.
      {"<NumIterationsConnectingNodes>0x10</NumIterationsConnectingNodes>",
       "Error;|2202;|QELAXCGAData::open, illegal NumIterationsConnectingNodes value;|ErrorEnd\n"},
      {"<NumIterationsConnectingNodes>1.5</NumIterationsConnectingNodes>",
       "TestInputStringType, illegal int value found: 1.5\n"
       "Error;|2202;|QELAXCGAData::open, illegal NumIterationsConnectingNodes value;|ErrorEnd\n"},
      {"<OutputFileName></OutputFileName>",
       "Error;|2202;|QELAXCGAData::open, output file is illegal or not provided;|ErrorEnd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The last case brings its own, empty output file name. The others get a valid one, so the
    // parameter under test is the only thing wrong with the file.
    const bool hasOutput = c.body.find("OutputFileName") != std::string::npos;
    const std::string body = c.body + "\n" +
                             (hasOutput ? "" : "<OutputFileName>out</OutputFileName>\n") +
                             "<OutputFormat>CSV</OutputFormat>\n";
    const QELAXChildResult r = qelaxRunInChild([&] {
      dup2(STDERR_FILENO, STDOUT_FILENO);
      QELAXObjPtr<QELAXCGAData> d;
      open(body, d, false);
    });
    EXPECT_EQ(r.status, 1) << r.error;
    // Searched as one text with the kernel data's last line, so the report must follow it directly
    // and no other message can stand between.
    EXPECT_NE(r.error.find("Log;|0;|Reading kernel params is done.;|LogEnd\n" + c.lines),
              std::string::npos)
        << r.error;
    // The closing line must be missing, which shows that open stopped at the error and did not run
    // to its end.
    EXPECT_EQ(r.error.find("Reading parameter file is done."), std::string::npos) << r.error;
  }
}

// ---------------------------------------------------------------------------
// The kernel values file
// ---------------------------------------------------------------------------

TEST_F(QELAXCGADataTest, KernelValuesLinesAreTwoWholeNodeFieldsAndAnIgnoredRest) {
  const uint64_t kMax = 18446744073709551615ull;
  // The fields follow C's rules for bases: 0x1F is 31, 010 is octal 8, and the long run of zeros
  // before 12 is octal too, giving 10. For the same reason 09 fails, as 9 is no octal digit.
  // Blanks and tabs around a field are allowed, but not inside it. 18446744073709551616 is 2^64,
  // one more than fits. The last row has an explicit length of 6, which keeps the NUL in the
  // string; it must not end the field quietly.
  const struct {
    std::string line;
    bool ok;
    uint64_t first, second;
  } cases[] = {
      {"12,0x1F,0.5", true, 12, 31},
      {"010,0X10,x", true, 8, 16},
      {" 5 ,\t6\t,anything, more", true, 5, 6},
      {"5,6", true, 5, 6},
      {"5,6\r", true, 5, 6},
      {"+5,6,1", true, 5, 6},
      {"0,18446744073709551615,1", true, 0, kMax},
      {"000000000000000000000000000000000012,7,1", true, 10, 7},
      {"", false, 0, 0},
      {"\r", false, 0, 0},
      {"5", false, 0, 0},
      {"5,", false, 0, 0},
      {",5,1", false, 0, 0},
      {"-5,6,1", false, 0, 0},
      {"5,-6,1", false, 0, 0},
      {"5,6x,1", false, 0, 0},
      {"5x,6,1", false, 0, 0},
      {"5;6;1", false, 0, 0},
      {"09,1,1", false, 0, 0},
      {"0x,1,1", false, 0, 0},
      {"18446744073709551616,1,1", false, 0, 0},
      {"5 6,7,1", false, 0, 0},
      {std::string("5,6\0,1", 6), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Start values that differ from every expected node, so a result that was not written is
    // noticed. After a refused line the two variables are not checked, and a caller should not use
    // them.
    uint64_t first = 99;
    uint64_t second = 99;
    EXPECT_EQ(QELAXCGAData::parseKernelValuesLine(c.line, first, second), c.ok);
    if (c.ok) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
    }
  }
}

TEST_F(QELAXCGADataTest, KernelValuesFileSkipsBadLinesAndSelfPairsWithWarnings) {
  QELAXObjPtr<QELAXCGAData> d;
  // Lines 0 to 7: an edge, an empty line, a self pair, a negative node, an
  // edge with blanks, an octal node, an overflow, a last line without a
  // line end.
  const std::string out = readKernelFile(
      "12,0x1F,0.5\n\n7,7,1\n-3,4,1\n5, 6 ,x\n010,2\n99999999999999999999,1\n1,2", d);
  EXPECT_EQ(out,
            "Warning;|5001;|1;|Warning: Ignoring empty line or invalid numeric value in line "
            "number 1;|WarningEnd\n"
            "Warning;|5001;|3;|Warning: Ignoring empty line or invalid numeric value in line "
            "number 3;|WarningEnd\n"
            "Warning;|5001;|6;|Warning: Ignoring empty line or invalid numeric value in line "
            "number 6;|WarningEnd\n"
            "Read 4 kernel values from file\n");
  EXPECT_EQ(text(d->getKernelEdges()), "12 31 5 6 8 2 1 2 ");

  // A final line end is no line; the file replaces what the array held.
  setCells<uint64_t>(d->getKernelEdges(), {100, 200}, ivEnv);
  // Opening the file for output again empties it first, so the second read finds this one line.
  // The same object is used, and the pair 100, 200 set just before must be gone afterwards.
  std::ofstream(ivDir + "/kernel.txt", std::ios::binary) << "3,4,0.25\n";
  testing::internal::CaptureStdout();
  d->readKernelValuesFile(ivEnv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read 1 kernel values from file\n");
  EXPECT_EQ(text(d->getKernelEdges()), "3 4 ");
}

TEST_F(QELAXCGADataTest, ThousandsOfBadKernelValuesLinesGetAHundredWarningsAndACount) {
  std::string content;
  for (int i = 0; i < 2500; ++i) content += "x\n";
  content += "4,5\n";
  QELAXObjPtr<QELAXCGAData> d;
  const std::string out = readKernelFile(content, d);
  // 100 single warnings and one that sums up. The last line listed is number 99, since counting
  // starts at 0, and the sum names all 2500, not just the 2400 left out.
  EXPECT_EQ(qelaxCountOccurrences(out, "Warning;|5001;|"), 101) << out;
  EXPECT_NE(out.find("Warning;|5001;|99;|Warning: Ignoring empty line or invalid numeric value "
                     "in line number 99;|WarningEnd\n"
                     "Warning;|5001;|" + ivDir + "/kernel.txt;|Warning: Ignored 2500 lines in all "
                     "that are empty or hold an invalid numeric value; the first 100 are listed "
                     "above;|WarningEnd\n"
                     "Read 1 kernel values from file\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(text(d->getKernelEdges()), "4 5 ");
  // Exactly 100 bad lines need no count.
  content = "4,5\n";
  for (int i = 0; i < 100; ++i) content += "\n";
  // The sum is written when lines were left out of the list, so the boundary is at 100: that many
  // bad lines are all listed and the count of warnings stays 100.
  EXPECT_EQ(qelaxCountOccurrences(readKernelFile(content + "1,2\n", d), "Warning;|5001;|"), 100);
}

TEST_F(QELAXCGADataTest, KernelValuesLinesBeyondTheLimitKeepTheirNodeFieldsOrAreRefused) {
  const size_t limit = size_t(QELAXCGAData::cvKernelLineLimit);
  QELAXObjPtr<QELAXCGAData> d;
  // A third field of any length is skipped; a node field that runs past
  // the kept part of its line is refused.
  const std::string out =
      readKernelFile("1,2," + std::string(3 * limit, '7') + "\n3," + std::string(limit, '0') +
                         "4,1\n5,6\n",
                     d);
  EXPECT_EQ(out,
            "Warning;|5001;|1;|Warning: Ignoring empty line or invalid numeric value in line "
            "number 1;|WarningEnd\n"
            "Read 2 kernel values from file\n");
  // The pair 5, 6 also shows that the reader found the next line end after each long line. A
  // leftover piece read as a line of its own would have added an edge or a warning.
  EXPECT_EQ(text(d->getKernelEdges()), "1 2 5 6 ");
}

TEST_F(QELAXCGADataTest, KernelValuesFileThatCannotBeReadIsError2304WithStatusOne) {
  // The second name is a directory. On Linux a directory can be opened for reading and fails at
  // the first read, so a test of the opening alone would take it for an empty file.
  for (const std::string& name : {ivDir + "/missing.txt", ivDir}) {
    SCOPED_TRACE(name);
    const QELAXChildResult r = readKernelFileInChild(name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, "Error;|2304;|" + name +
                           ";|QELAXCGAData::readKernelValuesFile: Unable to kernel values "
                           "file;|ErrorEnd\n");
  }
}

// A readable file can still yield no edge, and the run must then stop, as there is nothing to
// analyse. The error is the same whatever the cause, and the warnings ahead of it tell which lines
// were bad.
TEST_F(QELAXCGADataTest, KernelValuesFileWithoutAnEdgeIsError2304NamingIt) {
  const std::string name = ivDir + "/kernel.txt";
  const std::string noEdge = "Error;|2304;|" + name +
                             ";|QELAXCGAData::readKernelValuesFile: the kernel values file holds "
                             "no kernel edge (a line with two different node numbers);|ErrorEnd\n";
  std::string utf16;
  // Each character is followed by a NUL byte, the little-endian UTF-16 form of plain ASCII text.
  // Splitting at the line end byte leaves its NUL behind as a second line.
  for (char c : std::string("1,2,0.5\n")) utf16 += std::string(1, c) + '\0';
  // What the file holds and how many of its lines are bad (each a warning
  // before the error).
  const struct {
    // Self pairs are well-formed lines, so that row expects no warning although nothing is left of
    // the file. The binary row holds no line end and therefore counts as one bad line.
    const char* what;
    std::string content;
    int warnings;
  } cases[] = {
      {"empty", "", 0},
      {"self pairs only", "3,3,1\n7,7\n", 0},
      {"UTF-16", utf16, 2},  // "1,2,0.5" and the NUL after its line end
      {"binary", std::string("\x01\x00\xf0?\x00\x00\x00@", 8), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(name, std::ios::binary) << c.content;
    const QELAXChildResult r = readKernelFileInChild(name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(qelaxCountOccurrences(r.error, "Warning;|5001;|"), c.warnings) << r.error;
    // Compares everything from the first error to the end of the output, so the error must occur
    // once and be the last thing printed.
    EXPECT_EQ(r.error.substr(r.error.find("Error;|")), noEdge);
  }
}

TEST_F(QELAXCGADataTest, KernelValuesFileIsAnInputOfTheRun) {
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  const std::string kernel = ivDir + "/kernel.txt";
  std::ofstream(kernel) << "1,2,3\n";
  d->setKernelFileName(QELAXSymbol(kernel.c_str()));
  QELAXRunFiles files;
  d->declareRunFiles(files);
  EXPECT_EQ(files.getNumFiles(), 1);
  // The report is given the path of the kernel values file. check must refuse this, since writing
  // the report would destroy the input, and its text names the file that is in the way.
  files.addOutput("report", kernel);
  std::string title;
  std::string what;
  EXPECT_FALSE(files.check(title, what));
  EXPECT_NE(what.find("kernel values file"), std::string::npos) << what;
  // Without a file nothing is declared.
  QELAXRunFiles none;
  createCGAData(ivEnv)->declareRunFiles(none);
  EXPECT_EQ(none.getNumFiles(), 0);
}

// ---------------------------------------------------------------------------
// The run summary
// ---------------------------------------------------------------------------

TEST_F(QELAXCGADataTest, RunSummaryHoldsTheParametersAndTheCountsOfTheIteration) {
  // The object is set up by open, so the parameters in the summary are those read from a file. The
  // three counts are set by hand, with one cell for the one iteration.
  QELAXObjPtr<QELAXCGAData> d;
  open("<MinClusterSize>2</MinClusterSize>\n<MaxClusterSize>50</MaxClusterSize>\n"
       "<NumIterationsConnectingNodes>3</NumIterationsConnectingNodes>\n"
       "<OutputFileName>out</OutputFileName>\n<OutputFormat>CSV</OutputFormat>\n",
       d);
  setCells<int32_t>(d->getNumEdgesInGraph(), {12}, ivEnv);
  setCells<int32_t>(d->getNumCCInGraph(), {4}, ivEnv);
  setCells<int32_t>(d->getNodesInRelevantClusters(), {9}, ivEnv);
  QELAXObjPtr<QELAXXMLTag> tag;
  QELAX_NEW_OBJECT(QELAXXMLTag, tag, ivEnv);
  tag->setName(QELAXSymbol("ModelOutput"), ivEnv);
  tag->setIsLeaf(0);  // an element, as the report hands it over
  // A leaf left over in the tag. It does not occur in the expected text, which shows that
  // writeXMLOutput replaces the tag's content and does not add to it.
  tag->addLeaf(QELAXSymbol("Stale"), ivEnv)->setValue("x", ivEnv);
  d->writeXMLOutput(tag.get(), ivEnv);
  std::ostringstream xml;
  tag->writeXML(xml, 0, ivEnv);
  EXPECT_EQ(xml.str(),
            "<ModelOutput>\n"
            "  <InputParameters>\n"
            "    <MinClusterSize>2</MinClusterSize>\n"
            "    <MaxClusterSize>50</MaxClusterSize>\n"
            "    <NumIterationsConnectingNodes>3</NumIterationsConnectingNodes>\n"
            "    <Kernel>\n"
            "    </Kernel>\n"
            "  </InputParameters>\n"
            "  <RunParameters>\n"
            "    <Iteration-1>\n"
            "      <NumEdgesInGraph>12</NumEdgesInGraph>\n"
            "      <NumClustersInGraph>4</NumClustersInGraph>\n"
            "      <NumNodesInRelevantClusters>9</NumNodesInRelevantClusters>\n"
            "    </Iteration-1>\n"
            "  </RunParameters>\n"
            "</ModelOutput>\n");
  // Counts that were never computed read 0.
  d->getNodesInRelevantClusters().reset(ivEnv);
  // The tag still holds the first summary. Its content must be replaced again, or the lookup below
  // could find the old 9 in place of the 0.
  d->writeXMLOutput(tag.get(), ivEnv);
  // The names are joined by slashes and start below the tag itself. The tag must exist before its
  // value is read through the returned pointer, hence the fatal assertion.
  ASSERT_TRUE(tag->findTagByLongName(
      QELAXSymbol("RunParameters/Iteration-1/NumNodesInRelevantClusters"), ivEnv));
  EXPECT_EQ(tag->getTagByLongName(
                   QELAXSymbol("RunParameters/Iteration-1/NumNodesInRelevantClusters"), ivEnv)
                ->getValue(),
            QELAXSymbol("0"));
  tag.reset(ivEnv);
}

// ---------------------------------------------------------------------------
// Trace output
// ---------------------------------------------------------------------------

TEST_F(QELAXCGADataTest, MemberDumpLineForLine) {
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->setState(QELAXCGAData::ConnectingIsolatedNodes);
  // Ten pairs of the form k, 100 + k, so a printed edge can be checked by eye. The dump shows a
  // sample of them: edges 1, 5 and 9.
  std::vector<uint64_t> pairs;
  for (uint64_t k = 1; k <= 10; ++k) {
    pairs.push_back(k);
    pairs.push_back(100 + k);
  }
  setCells<uint64_t>(d->getKernelEdges(), pairs, ivEnv);
  setCells<uint64_t>(d->getRelevantKernelEdges(), {1, 2, 3, 4, 5, 6}, ivEnv);
  // The clusters are the remainders by 4: nodes 5 and 9 get 1, nodes 7 and 11 get 3. The dump
  // lists three of the four entries, from the highest node down, so node 5 does not appear.
  for (uint64_t node : {5, 9, 7, 11}) d->getNodeToCCMap().at(node, ivEnv) = int32_t(node % 4);
  setCells<uint64_t>(d->getNodesBuffer(), {5, 7, 9, 11}, ivEnv);
  setCells<int32_t>(d->getCCBuffer(), {1, 3, 1, 3}, ivEnv);
  setCells<int32_t>(d->getClusterSizes(), {3, 2, 1, 4}, ivEnv);
  d->getNodeToIterationConnectedMap().at(5, ivEnv) = 0;
  // Of four proposals the first and third are printed, and these lines come ahead of the log
  // record, not inside it.
  setCells<uint64_t>(d->getNodesToConnect(), {21, 22, 23, 24}, ivEnv);
  setCells<int32_t>(d->getClustersToConnectNodesTo(), {1, 2, 3, 4}, ivEnv);
  d->setConnectingNodesIterationCounter(1);
  setCells<uint64_t>(d->getCCEdges(), {5, 7, 7, 5, 9, 11}, ivEnv);
  // Two cells, as after two iterations. The dump reports the last one, 7, as the total. An array
  // without cells, such as the nodes in relevant clusters here, gets its size line and no total.
  setCells<int32_t>(d->getNumEdgesInGraph(), {6, 7}, ivEnv);
  setCells<int32_t>(d->getNumCCInGraph(), {2}, ivEnv);
  // Two clusters of 2 and 3 nodes, which together match the five page ranks set next; the dump
  // prints the two sizes as 2 clusters and 5 nodes.
  setCells<int32_t>(d->getCCNodesNum(), {2, 3}, ivEnv);
  setCells<double>(d->getPageRanks(), {0.1, 0.2, 0.3, 0.4, 0.5}, ivEnv);
  setCells<double>(d->getCCKernelDensities(), {1.0}, ivEnv);
  d->setWindow(2, 3);
  d->setSparseData(true, ivEnv);
  testing::internal::CaptureStdout();
  d->printStatus();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  <- Node 21 --> connect to cluster  1\n"
            "  <- Node 23 --> connect to cluster  3\n"
            "Log;|2;| <- Worker 0 [CGADataObjectStarts]\n"
            " <- ivState = 2: ConnectingIsolatedNodes\n"
            " <- ivIterationCounter = 1\n"
            " <- ivKernelEdges contains 20 elements (10 pairs)\n"
            "  <- Edge 1: 1, 101\n"
            "  <- Edge 5: 5, 105\n"
            "  <- Edge 9: 9, 109\n"
            " <- ivRelevantKernelEdges contains 6 elements (3 pairs)\n"
            "  <- Edge 1: 1, 2\n"
            " <- ivNodeToCCMap contains 4 elements\n"
            "  <- Node 11 --> cluster: 3\n"
            "  <- Node 9 --> cluster: 1\n"
            "  <- Node 7 --> cluster: 3\n"
            " <- ivNodesBuffer contains 4 elements\n"
            " <- ivCCBuffer contains 4 elements\n"
            " <- ivCoveredNodes map contains 0 elements\n"
            " <- ivCoveredNodesBuffer contains 0 elements\n"
            " <- ivClusterSizes contains 4 elements\n"
            "  <- Elm 1: 3\n"
            "  <- Elm 3: 1\n"
            " <- ivSparseDataPtr is non NULL\n"
            " <- ivNodeToIterationConnectedMap map contains 1 elements\n"
            " <- ivNodesToConnect contains 4 elements\n"
            " <- ivClustersToConnectNodesTo contains 4 elements\n"
            " <- ivConnectingNodesIterationCounter = 1\n"
            " <- ivCCEdges contains 6 elements\n"
            "  <- Elm 1: 5\n"
            "  <- Elm 4: 5\n"
            " <- ivCCEdges contains 6 elements (3 pairs)\n"
            "  <- Edge 1: 5, 7\n"
            " <- skipping all property fields \n"
            " <- ivNumEdgesInGraph contains 2 elements\n"
            "  <- Last iteration, total number of edges: 7\n"
            " <- ivNumCCInGraph contains 1 elements\n"
            "  <- Last iteration, total number of clusters: 2\n"
            " <- ivNumNodesInRelevantClusters contains 0 elements\n"
            "  <- ivCCNodesNum.getSize() = 2 clusters\n"
            "  <- nRanks = 5 nodes\n"
            "  <- ivCCKernelDensities.getSize() = 1 kernel clusters\n"
            " <- ivMinClusterSize = 1\n"
            " <- ivMaxClusterSize = 100\n"
            " <- ivNumIterations = 1\n"
            " <- ivNumIterationsConnectingNodes = 1\n"
            " <- ivNumIterationsCollectingEdges = 1\n"
            " <- ivIterationCounterCollectingEdges = 1\n"
            " <- ivMinIndRelevantClusters = 2\n"
            " <- ivMaxIndRelevantClusters = 3\n"
            " <- ivIterationCounterCollectingEdges = 1\n"
            " <- ivMinIndRelevantClusters = 2\n"
            " <- ivMaxNodesCollectingEdges = 0\n"
            " <- ivKernelPtr = NULL\n"
            " <- ivState = 2: ConnectingIsolatedNodes\n"
            " <- Worker 0 [CGADataObjectEnds]\n"
            ";|LogEnd\n");
}

TEST_F(QELAXCGADataTest, DumpSamplesSmallArraysAndWarnsOfMisalignedProposals) {
  // The smallest cases of the sampling: no pair and one pair print no edge, two and three pairs
  // print the first. The map differs, as its single entry is printed.
  const struct {
    int32_t pairs;
    std::string edgeLines;
  } cases[] = {{0, ""}, {1, ""}, {2, "  <- Edge 1: 1, 2\n"}, {3, "  <- Edge 1: 1, 2\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairs);
    QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
    std::vector<uint64_t> cells;
    for (int32_t i = 1; i <= 2 * c.pairs; ++i) cells.push_back(uint64_t(i));
    setCells<uint64_t>(d->getKernelEdges(), cells, ivEnv);
    // One map entry; one proposal without its cluster.
    d->getNodeToCCMap().at(8, ivEnv) = 2;
    // Three nodes against two clusters. The dump must not walk them as pairs, so it prints a
    // warning in place of the node lines that otherwise come first.
    setCells<uint64_t>(d->getNodesToConnect(), {1, 2, 3}, ivEnv);
    setCells<int32_t>(d->getClustersToConnectNodesTo(), {1, 2}, ivEnv);
    testing::internal::CaptureStdout();
    d->printStatus();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.compare(0, 8, "Log;|2;|"), 0) << out;  // no node line ahead
    EXPECT_NE(out.find(" <- ivKernelEdges contains " + std::to_string(2 * c.pairs) +
                       " elements (" + std::to_string(c.pairs) + " pairs)\n" + c.edgeLines +
                       " <- ivRelevantKernelEdges contains 0 elements (0 pairs)\n"
                       " <- ivNodeToCCMap contains 1 elements\n"
                       "  <- Node 8 --> cluster: 2\n <- ivNodesBuffer"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" <- ivClustersToConnectNodesTo contains 2 elements\n"
                       "WARNING: size mismathch between ivNodesToConnect and "
                       "ivClustersToConnectNodesTo\n"
                       " <- ivConnectingNodesIterationCounter = 0\n"),
              std::string::npos)
        << out;
  }
}

// An event is printed if its level is not above the verbosity. At verbosity 20, level 21 is silent
// and level 20 is printed. A null message leaves the two markers with nothing between them.
TEST_F(QELAXCGADataTest, TraceEventsFollowTheVerbosity) {
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->setVerbosityLvl(20);
  testing::internal::CaptureStdout();
  d->traceEvent(21, "Entering updateWithoutDataScan", true);
  d->traceEvent(20, "Entering initIteration", false);
  d->traceEvent(2, nullptr, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "<<<<<< Worker 0 [TraceEventStarts]\n"
            "-- Entering initIteration\n"
            ">>>>>> Worker 0 [TraceEventEnds]\n"
            "<<<<<< Worker 0 [TraceEventStarts]\n"
            ">>>>>> Worker 0 [TraceEventEnds]\n");
  // With the dump between message and end marker.
  testing::internal::CaptureStdout();
  d->traceEvent(20, "Entering beginDataScan", true);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string start = "<<<<<< Worker 0 [TraceEventStarts]\n-- Entering beginDataScan\n";
  EXPECT_EQ(out.compare(0, start.size(), start), 0) << out;
  EXPECT_NE(out.find("\nLog;|2;| <- Worker 0 [CGADataObjectStarts]\n"), std::string::npos);
  EXPECT_NE(out.find(" <- Worker 0 [CGADataObjectEnds]\n;|LogEnd\n>>>>>> Worker 0 "
                     "[TraceEventEnds]\n"),
            std::string::npos)
      << out;
  // Serialization events need level 40; verbosity 1 shows none at all.
  d->setState(QELAXCGAData::CCAnalysis);
  testing::internal::CaptureStdout();
  // The verbosity is still 20 here, so this first write prints nothing. The one event expected
  // below comes from the second write, at 40.
  toBinary(*d);
  d->setVerbosityLvl(40);
  toBinary(*d);
  d->setVerbosityLvl(1);
  d->traceEvent(2, "Entering endDataScan", true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "<<<<<< Worker 0 [TraceEventStarts]\n"
            "-- writePrimitive finished\n"
            ">>>>>> Worker 0 [TraceEventEnds]\n");
}

TEST_F(QELAXCGADataTest, ProgressReportsAreNumberedLogLines) {
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  // Even at verbosity 0 both reports appear: progress is logged whatever the verbosity is.
  d->setVerbosityLvl(0);
  testing::internal::CaptureStdout();
  d->reportProgress("Finished building kernel", "endDataScan");
  d->reportProgress("Finished an iteration cluster analysis", "finishIteration");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Log;|1;|\n[Worker:0, Iteration: 1, ProgressReport:1]\n"
            "Method name:endDataScan: Finished building kernel\n\n;|LogEnd\n"
            "Log;|1;|\n[Worker:0, Iteration: 1, ProgressReport:2]\n"
            "Method name:finishIteration: Finished an iteration cluster analysis\n\n;|LogEnd\n");
  // The counter holds the number of the next report. It starts at 1 and is raised after each one,
  // so two reports leave it at 3.
  EXPECT_EQ(d->getProgressReportCounter(), 3);
}

// The result tells the caller whether to trace the current row. It is 1 for rows 1 to 9, then 0,
// and 1 again for the five rows from 1000000 to 1000004. A marker is printed when the sampling
// switches on and another when it switches off, not once for each row.
TEST_F(QELAXCGADataTest, SampledRowTraceTakesNineRowsThenFiveInAMillion) {
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->setVerbosityLvl(6);
  std::string on;
  testing::internal::CaptureStdout();
  for (int n = 1; n <= 1000006; ++n) {
    const int32_t result = d->sampleTraceEvent(5);
    // Results are kept for the rows around the two switches. A further switch in the rows between
    // would still be noticed, as it would add markers to the captured output.
    if (n <= 12 || n >= 999999) on += std::to_string(n) + ":" + std::to_string(result) + " ";
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ">>>>>> Worker 0[SampleTraceEventStarts]\n"
            ">>>>>> Worker 0[SampleTraceEventEnds]\n"
            ">>>>>> Worker 0[SampleTraceEventStarts]\n"
            ">>>>>> Worker 0[SampleTraceEventEnds]\n");
  EXPECT_EQ(on,
            "1:1 2:1 3:1 4:1 5:1 6:1 7:1 8:1 9:1 10:0 11:0 12:0 999999:0 1000000:1 1000001:1 "
            "1000002:1 1000003:1 1000004:1 1000005:0 1000006:0 ");
  // Every call is counted, those that returned 0 included, since the position in the million
  // depends on it.
  EXPECT_EQ(d->getSampleTraceEventsCounter(), 1000006);

  // Verbosity 100 traces every row without counting; 5 and less none.
  QELAXObjPtr<QELAXCGAData> all = createCGAData(ivEnv);
  all->setVerbosityLvl(100);
  QELAXObjPtr<QELAXCGAData> none = createCGAData(ivEnv);
  none->setVerbosityLvl(5);
  testing::internal::CaptureStdout();
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(all->sampleTraceEvent(5), 1);
    EXPECT_EQ(none->sampleTraceEvent(5), 0);
  }
  // One start marker for all 20 rows of the first object and no end marker, as its sampling does
  // not switch off. The second object prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ">>>>>> Worker 0[SampleTraceEventStarts]\n");
  EXPECT_EQ(all->getSampleTraceEventsCounter(), 0);
  EXPECT_EQ(none->getSampleTraceEventsCounter(), 0);
}

TEST_F(QELAXCGADataTest, PrintWritesNothing) {
  QELAXObjPtr<QELAXCGAData> d = createCGAData(ivEnv);
  d->setKernel(true, ivEnv);
  std::ostringstream out;
  // print must return the stream it was given, so that calls can be chained. The object holds a
  // kernel here, and even so nothing is written.
  EXPECT_EQ(&d->print(out), &out);
  d->setState(QELAXCGAData::CCAnalysis);
  d->print(out);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
