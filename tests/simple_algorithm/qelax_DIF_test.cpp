// The diffusion data object on hand-made rows, without MPI: conversions,
// node maps, parameters and seed file, the row protocol, the passes with
// their merging as the master and workers would run them (the objects go
// through the binary object stream as in the scan requests and results),
// exact weighted degrees, the energies against the formulas, and the
// outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_algorithmtest.h"
#include "qelax_DIF.h"
#include "qelax_entry.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"
#include "qelax_streamtest.h"
#include "qelax_string_manip.h"
#include "qelax_xmltag.h"

namespace {

// Checks the diffusion data object from the outside, feeding it small hand-made networks and
// comparing files, messages and getters with values worked out here. A network starts as blocks,
// rowsOf turns them into the header, link and footer rows the object expects, and the fixture's
// run pushes those rows through as many passes as the object asks for, with the other processes
// played by copies that went through the binary stream. The finished run leaves a CSV file, which
// tests compare as text or through parseCsv. An independent map-based version of the formulas
// serves as the yardstick for random networks. Errors that end the process are checked in child
// processes, other fatal errors in place.
const uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// ---------------------------------------------------------------------------
// Networks and a whole run in one process
// ---------------------------------------------------------------------------

struct Link {
  // Held as a double because the rows carry doubles; the object turns it into a node number
  // itself. A link whose callee is 0.0 still takes a row but is no link for the energies or
  // degrees.
  double callee;
  double weight;
};
// One caller with its outgoing links. The rows of a block have to stay together and in order,
// which is why a network is built from blocks and not from loose rows.
struct Block {
  uint64_t caller;
  std::vector<Link> links;
};
// One call of update: the caller is passed as the sample number, callee and weight as the two data
// elements.
struct Row {
  uint64_t caller;
  double callee;
  double weight;
};

// Header, callee rows, footer for every block.
std::vector<Row> rowsOf(const std::vector<Block>& blocks) {
  std::vector<Row> rows;
  for (const Block& b : blocks) {
    // The header has callee 0 and carries the number of links as its weight. Caller 5 with links
    // (7, 3) and (8, -1) becomes the rows (5, 0, 2), (5, 7, 3), (5, 8, -1), (5, 0, 7788).
    rows.push_back({b.caller, 0.0, double(b.links.size())});
    for (const Link& l : b.links) rows.push_back({b.caller, l.callee, l.weight});
    // The footer is known by callee 0 together with weight 7788. Inside a block a callee-0 row
    // with another weight is taken as a callee row, so this value must stay as the object expects
    // it.
    rows.push_back({b.caller, 0.0, 7788.0});
  }
  return rows;
}

struct CsvLine {
  double energy;
  int in, out, win, wout;
};

// Reads the result file back into a map by node, after checking the heading. The expectations here
// do not stop the test, so a malformed line is reported with its text and still entered; a node
// listed twice would keep only its last line.
std::map<uint64_t, CsvLine> parseCsv(const std::string& text) {
  std::map<uint64_t, CsvLine> lines;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree");
  while (std::getline(in, line)) {
    uint64_t node = 0;
    // Zeroed first, so a line that sscanf cannot read completely leaves defined values behind.
    CsvLine c{};
    char e[64] = {0};
    // The energy is read as text up to the comma, at most 63 characters to leave room for the
    // ending NUL in the 64-byte buffer, and converted afterwards. Six converted fields mean a
    // complete line.
    EXPECT_EQ(std::sscanf(line.c_str(), "%lu,%63[^,],%d,%d,%d,%d", &node, e, &c.in, &c.out, &c.win,
                          &c.wout),
              6)
        << line;
    c.energy = std::strtod(e, nullptr);
    lines[node] = c;
  }
  return lines;
}

// Gives each test its own directory with parameter, seed and result file, a way to make a master
// object, and a way to run it to the end. master must come before run, since run only continues
// the state that initialize left.
class QELAXDIFTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name together keep tests that run at the same time from sharing
    // files.
    ivDir = ::testing::TempDir() + "qelax_dif_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("mkdir -p '" + ivDir + "'").c_str()), 0);
    ivParams = ivDir + "/params.xml";
    ivSeeds = ivDir + "/seeds.txt";
    ivCsv = ivDir + "/out.csv";
    writeParams("<Seed> " + ivSeeds + " </Seed>\n");
    // The global points into the buffer of ivParams, so that string must not change while a test
    // runs. writeParams rewrites the file's content only and leaves the pointer good.
    qelaxParamFileName = ivParams.c_str();
  }
  void TearDown() override {
    // Cleared before the fixture's strings are destroyed, or the global would point to freed
    // memory in the next test.
    qelaxParamFileName = nullptr;
    std::system(("rm -rf '" + ivDir + "'").c_str());
  }

  // A parameter file holding the given lines inside NUVInput.
  void writeParams(const std::string& body) {
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the next statement can read it.
    std::ofstream(ivParams) << "<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n" << body
                            << "</NUVInput>\n";
  }
  // Binary mode keeps line ends and odd bytes exactly as the test gives them.
  void writeSeeds(const std::string& text) { std::ofstream(ivSeeds, std::ios::binary) << text; }

  // A master object as open leaves it: parameters, seeds, output name.
  QELAXObjPtr<QELAXDIFData> master(double s, double eps, int32_t max, const std::string& seeds) {
    // The seed file has to be written first because initialize reads it; its content replaces that
    // of an earlier call in the same test.
    writeSeeds(seeds);
    QELAXObjPtr<QELAXDIFData> m = createDIFData(ivEnv);
    m->setOutputFileName(QELAXSymbol(ivCsv.c_str()));
    // Warnings about seed lines are printed during initialize. They are kept in ivSeedOutput, and
    // the capture ends here because gtest allows only one capture of standard output at a time and
    // run starts its own.
    testing::internal::CaptureStdout();
    m->initialize(s, eps, max, QELAXSymbol(ivSeeds.c_str()), ivEnv);
    ivSeedOutput = testing::internal::GetCapturedStdout();
    return m;
  }

  // Runs the passes as the control does with `processes` processes: the
  // master's object is written into each request and read into every
  // worker's kept object; rows go to the process of caller mod processes;
  // the workers' objects come back in scan-result mode and are merged (for
  // four processes rank 3 merges into rank 2 first, as the tree does).
  // Returns the master's standard output (or nothing, when it is not to
  // be captured).
  std::string run(QELAXDIFData& m, const std::vector<Row>& rows, int processes,
                  int passLimit = 1000, bool capture = true) {
    // Indexed by rank. Slot 0 stays empty since rank 0 is the master itself; the others keep their
    // object from pass to pass, so reading a new request into an already used object is tested as
    // well.
    std::vector<QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>> workers;
    workers.resize(size_t(processes));
    // The two elements are callee and weight. These arrays count from 1, so they are data[1] and
    // data[2].
    QELAXArray<double> data(2, ivEnv);
    QELAXArray<double> target;
    if (capture) testing::internal::CaptureStdout();
    for (int pass = 0; pass < passLimit; ++pass) {
      QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> request;
      // The stream functions take an owning pointer, so the master is lent to one for the writing
      // only. It must be released again below, or the pointer would delete an object that the
      // caller still owns.
      request.reset(&m);
      const std::string bytes = qelaxToBinary(request, 0);
      request.release();
      // The workers get their copies before the master starts its own pass, so they see the state
      // exactly as the last endDataScan left it.
      for (int r = 1; r < processes; ++r) qelaxFromBinary(bytes, workers[size_t(r)]);
      for (int r = 0; r < processes; ++r) {
        QELAXSimpleAlgorithmAbstractData& p = r == 0 ? m : *workers[size_t(r)];
        p.initIteration(ivEnv);
        for (const Row& row : rows) {
          // Sharing out by caller keeps a whole block on one process and in order, as the row
          // protocol needs. With three processes the rows of caller 5 go to rank 2 and those of
          // caller 6 to rank 0.
          if (row.caller % uint64_t(processes) != uint64_t(r)) continue;
          data[1] = row.callee;
          data[2] = row.weight;
          p.update(data, target, row.caller, ivEnv);
        }
        p.finishIteration(ivEnv);
      }
      // A worker's object is never handed to merge directly: the copy that comes out of the stream
      // shows whether the scan-result form carries what merging needs.
      auto result = [&](int r) {
        QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> got;
        qelaxFromBinary(qelaxToBinary(workers[size_t(r)], 2), got);
        return got;
      };
      // Rank 3 goes into rank 2 before rank 2 is written out, so the master receives both in one
      // result. This tests merging into an object that already holds a share of its own.
      if (processes == 4) {
        QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> three = result(3);
        workers[2]->merge(three.get(), ivEnv);
      }
      for (int r = processes - 1; r >= 1; --r) {
        // Already contained in rank 2's result; merging it again would count its rows twice.
        if (processes == 4 && r == 3) continue;
        QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> got = result(r);
        m.merge(got.get(), ivEnv);
      }
      // True once the run is finished. The first pass computes the row sums, the second the
      // weighted degrees, and each later one a diffusion iteration, so a passLimit of 1 or 2 stops
      // a test just before the next stage.
      if (m.endDataScan(ivEnv)) break;
    }
    data.reset(ivEnv);
    return capture ? testing::internal::GetCapturedStdout() : std::string();
  }

  QELAXEnv* ivEnv = nullptr;
  // ivSeedOutput holds what the latest call of master printed; a second call in the same test
  // overwrites it.
  std::string ivDir, ivParams, ivSeeds, ivCsv, ivSeedOutput;
};

// The diffusion formulas, for comparison: row sums, F_k and T_k by node,
// callers whose row sum is 0 or not finite passing nothing.
struct Reference {
  // Holds the seeds, the callees of callers that pass energy, and those callers themselves, also
  // where the energy is 0. The random test compares the number of entries, so these zero entries
  // count.
  std::map<uint64_t, double> totals;
  int iterations = 0;
};

// Works the diffusion out directly with ordered maps, one iteration at a time over the whole
// network, sharing nothing with the tested object but the conversion of callees to node numbers.
Reference formulas(const std::vector<Block>& blocks, const std::vector<uint64_t>& seeds, double s,
                   double eps, int max) {
  std::map<uint64_t, double> rowSum;
  for (const Block& b : blocks) {
    double w = 0.0;
    // Callee-0 rows are left out of the row sum, or the shares of the real links would not add up
    // to the spread part of the energy.
    for (const Link& l : b.links) w += l.callee != 0.0 ? l.weight : 0.0;
    rowSum[b.caller] = w;
  }
  auto passes = [&](uint64_t u) { return rowSum[u] != 0.0 && std::isfinite(rowSum[u]); };
  std::map<uint64_t, double> fresh, total;
  // Each seed starts with energy 1, which is both its total and the fresh energy it can hand on in
  // the first iteration.
  for (uint64_t n : seeds) fresh[n] = total[n] = 1.0;
  Reference ref;
  for (int k = 1;; ++k) {
    std::map<uint64_t, double> next;
    for (const Block& b : blocks) {
      if (!passes(b.caller)) continue;
      for (const Link& l : b.links) {
        if (l.callee == 0.0) continue;
        // Only energy that arrived in the previous iteration is handed on, split by weight over
        // row sum. With s = 0.5 and weights 3, -1 and -0.5 the row sum is 1.5, so a fresh energy
        // of 1 gives the first callee 0.5 * 3 / 1.5 = 1.
        next[qelaxDIFNodeNumber(l.callee)] += s * (l.weight / rowSum[b.caller]) * fresh[b.caller];
      }
    }
    // Worked out beside the old totals, because the end condition needs both to find the largest
    // change.
    std::map<uint64_t, double> newTotal = total;
    for (auto& [n, f] : next) newTotal[n] += f;
    for (const Block& b : blocks) {
      bool linked = false;
      for (const Link& l : b.links) linked = linked || l.callee != 0.0;
      // The caller loses what its links handed on. One that passes nothing must keep its energy,
      // or the energy would vanish without reaching a callee.
      if (linked && passes(b.caller)) newTotal[b.caller] -= s * fresh[b.caller];
    }
    double change = 0.0;
    // A node reached for the first time has no old total; the map supplies 0, so its whole new
    // energy counts as change.
    for (auto& [n, t] : newTotal) change = std::max(change, std::fabs(t - total[n]));
    total = newTotal;
    fresh = next;
    ref.iterations = k;
    // Tested after the iteration, so at least one always runs, however large eps is.
    if (change <= eps || k >= max) break;
  }
  ref.totals = total;
  return ref;
}

// ---------------------------------------------------------------------------
// Conversions and node maps
// ---------------------------------------------------------------------------

TEST(QELAXDIFConversionTest, NodeNumbersTruncateAndWrap) {
  // 2^64, the first value past the unsigned range. Doubles from there on are 4096 apart, so the
  // offset 4096 * 2 used in the table is represented exactly and the wrapped result 8192 is exact
  // too.
  const double two64 = 18446744073709551616.0;
  const struct {
    double value;
    uint64_t node;
  } cases[] = {
      {0.0, 0},
      {3.9, 3},
      {42.0, 42},
      {5000000000.0, 5000000000ULL},
      {9223372036854775808.0, 9223372036854775808ULL},
      {-1.0, kMax64},
      {-2.5, kMax64 - 1},
      {-99999.0, kMax64 - 99998},
      {two64, 0},
      {two64 + 4096.0 * 2, 8192},
      {-two64 - 8192.0, kMax64 - 8191},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  // The fraction is cut toward zero before wrapping: -2.5 becomes -2 and then 2^64 - 2, which is
  // kMax64 - 1. NaN and both infinities give node 0.
  for (const auto& c : cases) EXPECT_EQ(qelaxDIFNodeNumber(c.value), c.node) << c.value;
}

TEST(QELAXDIFConversionTest, DegreeWeightsAreIntegerPartsIn64Bits) {
  EXPECT_EQ(qelaxDIFDegreeWeight(2.9), 2);
  // Cut toward zero, not rounded down, so weights of opposite sign cancel exactly in a weighted
  // degree.
  EXPECT_EQ(qelaxDIFDegreeWeight(-2.9), -2);
  EXPECT_EQ(qelaxDIFDegreeWeight(7788.0), 7788);
  EXPECT_EQ(qelaxDIFDegreeWeight(0.99), 0);
  // Beyond 32 bits the integer part stays whole (no wrap to 5 or to a
  // negative degree).
  EXPECT_EQ(qelaxDIFDegreeWeight(4294967301.0), 4294967301LL);
  EXPECT_EQ(qelaxDIFDegreeWeight(3000000000.0), 3000000000LL);
  // -2^63 is a double and the lowest 64-bit value, so it has to pass unchanged and not be treated
  // as out of range.
  EXPECT_EQ(qelaxDIFDegreeWeight(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  // What the dataset refuses gives a bound here, never undefined behaviour.
  EXPECT_EQ(qelaxDIFDegreeWeight(1e30), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(qelaxDIFDegreeWeight(-1e30), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(qelaxDIFDegreeWeight(std::nan("")), 0);
  // Degrees that count rows have 32 bits and wrap from the largest to the smallest value.
  EXPECT_EQ(qelaxDIFAddDegree(std::numeric_limits<int32_t>::max(), 1),
            std::numeric_limits<int32_t>::min());
  // Weighted degrees: the carry tells how the 64-bit sum wrapped.
  int64_t sum = 3000000000LL;
  EXPECT_EQ(qelaxDIFAddWhole(sum, 3000000000LL), 0);
  EXPECT_EQ(sum, 6000000000LL);
  // 6e18 + 6e18 = 12e18 is beyond 2^63 - 1, so the sum becomes 12e18 - 2^64 = -6446744073709551616
  // with carry 1. Adding -6e18 wraps back to 6e18 with carry -1. The carries add up to 0, which
  // shows that the final sum is the true one.
  sum = 6000000000000000000LL;
  EXPECT_EQ(qelaxDIFAddWhole(sum, 6000000000000000000LL), 1);
  EXPECT_EQ(sum, -6446744073709551616LL);
  EXPECT_EQ(qelaxDIFAddWhole(sum, -6000000000000000000LL), -1);
  EXPECT_EQ(sum, 6000000000000000000LL);
  // The other end of the range: one below the minimum comes out as the maximum, with carry -1.
  sum = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(qelaxDIFAddWhole(sum, -1), -1);
  EXPECT_EQ(sum, std::numeric_limits<int64_t>::max());
}

// Drives the map and a std::map with the same 20000 additions, then checks size, lookups, the
// smallest entries and the sorted arrays against it.
TEST(QELAXDIFNodeMapTest, AccumulatesAndGivesSortedArrays) {
  QELAXEnv* env = nullptr;
  QELAXDIFNodeMap<double> map;
  std::map<uint64_t, double> expected;
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // A third of the nodes are drawn from the whole 64-bit range, the rest from 0 to 4999, so
    // there are both widely scattered nodes and many repeated ones that must add up in one cell.
    const uint64_t node = (i % 3 == 0) ? random() : random() % 5000;
    map.at(node, env) += 1.5;
    expected[node] += 1.5;
  }
  map.at(kMax64, env) = 9.0;  // the table's free marker is a node too
  expected[kMax64] = 9.0;
  map.at(0, env) += 2.0;
  expected[0] += 2.0;
  ASSERT_EQ(map.size(), int32_t(expected.size()));
  for (const auto& [node, value] : expected) {
    ASSERT_NE(map.find(node), nullptr);
    EXPECT_EQ(*map.find(node), value);
  }
  // The small draws stop at 4999, so 5001 was not entered; looking a node up must not create it.
  EXPECT_EQ(map.find(5001), nullptr);
  uint64_t first[3];
  double firstValues[3];
  // firstEntries gives the smallest nodes in ascending order although the map has not been sorted
  // yet, which is the order in which the std::map is walked.
  ASSERT_EQ(map.firstEntries(3, first, firstValues), 3);
  auto it = expected.begin();
  for (int i = 0; i < 3; ++i, ++it) EXPECT_EQ(first[i], it->first);

  QELAXArray<uint64_t> nodes;
  QELAXArray<double> values;
  // Empties the map into two parallel arrays sorted by node, with each value multiplied by the
  // factor. Doubling is exact in binary, so the values can be compared without a tolerance.
  map.moveToScaledArrays(nodes, values, 2.0, env);
  EXPECT_EQ(map.size(), 0);
  ASSERT_EQ(nodes.getSize(), int32_t(expected.size()));
  int32_t i = 1;
  for (const auto& [node, value] : expected) {
    EXPECT_EQ(nodes[i], node);
    EXPECT_EQ(values[i], 2.0 * value);
    ++i;
  }
  nodes.reset(env);
  values.reset(env);
}

TEST(QELAXDIFNodeMapTest, ReservedRoomKeepsEveryCellInPlace) {
  // Room made once for a batch: the batch's cells do not move while it is
  // added, and the result is the map's whatever the batch sizes.
  QELAXEnv* env = nullptr;
  QELAXDIFNodeMap<int64_t> batched;
  QELAXDIFNodeMap<int64_t> single;
  std::mt19937_64 random(11);
  for (int batch = 0; batch < 40; ++batch) {
    const int32_t n = 1 + int32_t(random() % 700);
    // Has to come before the atReserved calls of the batch: atReserved gets no environment and
    // relies on the room made here. n counts additions, so repeated nodes only leave room unused.
    batched.reserveMore(n, env);
    const int32_t capacity = batched.tableCapacity();
    std::vector<int64_t*> cells;
    for (int32_t i = 0; i < n; ++i) {
      // Unsigned addition wraps: the term kMax64 - 1 acts as -2. A draw of 0 gives kMax64 - 1, a
      // draw of 1 gives kMax64, the free marker itself, and a draw of 5 gives node 3.
      const uint64_t node = random() % 9000 + (i % 50 == 0 ? kMax64 - 1 : 0);
      int64_t& cell = batched.atReserved(node);
      cell += i;
      // The addresses are kept and read again once the batch is complete. Had the table been
      // rebuilt in between, they would point to old memory.
      cells.push_back(&cell);
      single.at(node, env) += i;
    }
    EXPECT_EQ(batched.tableCapacity(), capacity);
    // The additions are never negative, so neither is a cell that is still in place.
    for (int32_t i = 0; i < n; ++i) EXPECT_GE(*cells[size_t(i)], 0);
    // At most three quarters full.
    EXPECT_LE(4 * int64_t(batched.size()), 3 * int64_t(batched.tableCapacity()));
  }
  batched.atReserved(kMax64) = 5;  // the free marker, outside the table
  single.at(kMax64, env) = 5;
  QELAXArray<uint64_t> nodes[2];
  QELAXArray<int64_t> values[2];
  // Both maps give arrays sorted by node, so equal content means equal arrays whatever the
  // insertion order or table size was.
  batched.moveToArrays(nodes[0], values[0], env);
  single.moveToArrays(nodes[1], values[1], env);
  ASSERT_EQ(nodes[0].getSize(), nodes[1].getSize());
  for (int32_t i = 1; i <= nodes[0].getSize(); ++i) {
    EXPECT_EQ(nodes[0][i], nodes[1][i]);
    EXPECT_EQ(values[0][i], values[1][i]);
  }
  for (int k = 0; k < 2; ++k) {
    nodes[k].reset(env);
    values[k].reset(env);
  }
}

// Packs a map, reads it back entry by entry, and turns it into plain arrays again. The nodes were
// chosen for their gaps: neighbours, a jump to 2^63, and the two topmost numbers; the values
// include both ends of the 64-bit range.
TEST(QELAXDIFNodeMapTest, PackedFormReadsBackInNodeOrder) {
  QELAXEnv* env = nullptr;
  // Counts and 64-bit sums of either sign, nodes close together, far apart
  // and at the top of the range.
  std::map<uint64_t, int64_t> expected = {{0, 3},
                                          {1, -1},
                                          {2, INT64_MIN},
                                          {1000, INT64_MAX},
                                          {1001, 0},
                                          {uint64_t(1) << 63, 77},
                                          {kMax64 - 1, -123456789012LL},
                                          {kMax64, 42}};
  QELAXDIFNodeMap<int64_t> map;
  for (const auto& [node, value] : expected) map.at(node, env) = value;
  map.pack(env);
  ASSERT_TRUE(map.isPacked());
  // A packed map counts as sorted as well, so isSorted alone does not tell the two forms apart.
  ASSERT_TRUE(map.isSorted());
  EXPECT_EQ(map.size(), int32_t(expected.size()));
  QELAXDIFNodeMap<int64_t>::Reader reader(map);
  uint64_t node = 0;
  int64_t value = 0;
  for (const auto& [n, v] : expected) {
    ASSERT_TRUE(reader.next(node, value));
    EXPECT_EQ(node, n);
    EXPECT_EQ(value, v);
  }
  // After the last entry the reader answers false, which is how a loop over it ends.
  EXPECT_FALSE(reader.next(node, value));
  uint64_t first[2];
  int64_t firstValues[2];
  ASSERT_EQ(map.firstEntries(2, first, firstValues), 2);
  EXPECT_EQ(first[1], 1u);
  EXPECT_EQ(firstValues[1], -1);
  // Back to arrays, and empty maps.
  QELAXArray<uint64_t> nodes;
  QELAXArray<int64_t> values;
  // Taking the arrays out also ends the packed form. Entry 3 is node 2 because the arrays count
  // from 1 and node 0 is an entry like any other.
  map.moveToArrays(nodes, values, env);
  EXPECT_FALSE(map.isPacked());
  ASSERT_EQ(nodes.getSize(), int32_t(expected.size()));
  EXPECT_EQ(nodes[3], 2u);
  EXPECT_EQ(values[3], INT64_MIN);
  nodes.reset(env);
  values.reset(env);
  // An empty map can be packed too, and its reader ends at the first call.
  QELAXDIFNodeMap<int32_t> empty;
  empty.pack(env);
  QELAXDIFNodeMap<int32_t>::Reader none(empty);
  int32_t count = 0;
  EXPECT_FALSE(none.next(node, count));
  EXPECT_EQ(empty.size(), 0);
}

TEST(QELAXDIFNodeMapTest, SortedFormFindsInAnyOrderAndKeepsLastOfRepeatedNodes) {
  QELAXEnv* env = nullptr;
  QELAXArray<uint64_t> nodes;
  QELAXArray<int32_t> values;
  // Out of order on purpose, with node 3 twice: first with 30, then with 31. Six pairs go in, five
  // entries must remain, and the later value 31 wins.
  const uint64_t n[] = {9, 3, 7, 3, 1000000000000ULL, 1};
  const int32_t v[] = {90, 30, 70, 31, 12, 10};
  for (int i = 0; i < 6; ++i) {
    nodes.append(n[i], env);
    values.append(v[i], env);
  }
  QELAXDIFNodeMap<int32_t> map;
  // The map takes the arrays over and leaves the caller's empty; giveSorted at the end hands the
  // sorted ones back and leaves the map empty.
  map.takeSorted(nodes, values, env);
  EXPECT_EQ(nodes.getSize(), 0);
  ASSERT_TRUE(map.isSorted());
  ASSERT_EQ(map.size(), 5);
  const uint64_t order[] = {1, 3, 7, 9, 1000000000000ULL};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(map.sortedNodes()[i + 1], order[i]);
  EXPECT_EQ(*map.find(3), 31);
  // Ascending, descending, repeated and missing lookups.
  for (uint64_t k : {1ULL, 3ULL, 7ULL, 9ULL, 1000000000000ULL, 9ULL, 1ULL, 1ULL, 7ULL}) EXPECT_NE(map.find(k), nullptr) << k;
  // Misses below the smallest node (0), in gaps (2, 8 and 10) and above the largest (kMax64).
  for (uint64_t k : {uint64_t(0), uint64_t(2), uint64_t(8), uint64_t(10), kMax64}) EXPECT_EQ(map.find(k), nullptr) << k;
  map.giveSorted(nodes, values, env);
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(nodes.getSize(), 5);
  nodes.reset(env);
  values.reset(env);
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

class QELAXDIFOpenTest : public QELAXDIFTest {
 protected:
  // Opens a new object with the parameter file's NUVInput element; returns
  // what open printed. Fatal errors pass on.
  std::string open(const std::string& body, QELAXObjPtr<QELAXDIFData>& data) {
    // Each call replaces the parameter file and the object, so no value from an earlier call in
    // the same test is left over. The output goes to ivOpenOutput as well, because a call that
    // throws returns no string.
    writeParams(body);
    data = createDIFData(ivEnv);
    return qelax_algorithm_test::openWithParams(ivParams, *data, ivOpenOutput, ivEnv);
  }
  // The two elements open cannot do without. Tests add these to their own elements, so that an
  // error can come only from the value under test.
  std::string seedAndOutput() {
    return "<Seed> " + ivSeeds + " </Seed>\n<OutputFileName>" + ivCsv + "</OutputFileName>\n";
  }
  std::string ivOpenOutput;
};

TEST_F(QELAXDIFOpenTest, DefaultsArePrintedInOrderWithTheVerbosityLineLast) {
  // The last line has no line end and must still be read as a seed, so two seeds are expected
  // below.
  writeSeeds("1\n2");
  QELAXObjPtr<QELAXDIFData> data;
  const std::string out = open(seedAndOutput(), data);
  const std::string expected =
      "Using default sparse data flag\n"
      "Using default spreading coeeficient value of 0.5 \n"
      "Seed file: " + ivSeeds + "\n"
      " modelParameters file = " + ivParams + "\n"
      "Output file: " + ivCsv + "\n"
      "Using default output format - CSV \n"
      "Using default end condition value of 0.01\n"
      "Using default maximal number of iterations value of 100\n"
      "Defaulting verbosity level to 1\n"
      "find seed file: [" + ivSeeds + "]\n";
  // Comparing the whole text fixes the order of the lines too. The seed file is looked up only
  // after the parameters have been reported.
  EXPECT_EQ(out, expected);
  EXPECT_EQ(data->getSpreadCoefficient(), 0.5);
  EXPECT_EQ(data->getEpsilon(), 0.01);
  EXPECT_EQ(data->getMaxNumIterations(), 100);
  EXPECT_EQ(data->getVerbosityLvl(), 1);
  EXPECT_EQ(data->getIsSparse(), 1);
  EXPECT_EQ(data->getOutputFormat(), 1);
  // A starting mark, not a measured change; the first iteration replaces it.
  EXPECT_EQ(data->getDiffVal(), 100000.0);
  EXPECT_EQ(data->getState(), 0);
  EXPECT_EQ(data->getTotalEnergiesSamplesOld().getSize(), 2);
}

TEST_F(QELAXDIFOpenTest, GivenParametersArePrintedAndKept) {
  writeSeeds("7\n");
  QELAXObjPtr<QELAXDIFData> data;
  const std::string out = open(
      "<isSparseData>1</isSparseData>\n<VerbosityLevel>0</VerbosityLevel>\n"
      "<SpreadCoefficient>0.999</SpreadCoefficient>\n" +
          seedAndOutput() +
          "<OutputFormat>CSV</OutputFormat>\n<TagPrefix>abc</TagPrefix>\n"
          "<EndConditionValue>1e-6</EndConditionValue>\n<MaxNumIterations>0x10</MaxNumIterations>\n",
      data);
  EXPECT_NE(out.find("Using sparse data - flag set to 1\nUsing spreading coefficient: 0.999\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Output format set to CSV\nUsing tagprefix: abc\n"
                     "Using EndConditionValue of 1e-06\nMaximal number of iterations set to 16\n"
                     "Verbosity level 0\n"),
            std::string::npos)
      << out;
  // Written as 0x10 in the file: the prefix selects the base, and a leading 0 means octal, so 010
  // further down gives 8.
  EXPECT_EQ(data->getMaxNumIterations(), 16);
  EXPECT_EQ(data->getVerbosityLvl(), 0);
  EXPECT_EQ(data->getEpsilon(), 1e-6);
  EXPECT_EQ(data->getTagPrefix(), QELAXSymbol("abc"));

  open(seedAndOutput() + "<MaxNumIterations>010</MaxNumIterations>\n", data);
  EXPECT_EQ(data->getMaxNumIterations(), 8);

  // The verbosity text passes the integer check of the report layer (which
  // knows 0x) and is then read as a decimal number: 0x10 gives level 0.
  const std::string hex = open(seedAndOutput() + "<VerbosityLevel>0x10</VerbosityLevel>\n", data);
  EXPECT_EQ(data->getVerbosityLvl(), 0);
  EXPECT_NE(hex.find("Verbosity level 0\n"), std::string::npos) << hex;
  EXPECT_EQ(hex.find("TestInputStringType"), std::string::npos) << hex;
}

TEST_F(QELAXDIFOpenTest, IllegalValuesEndTheRunWithError2202) {
  writeSeeds("7\n");
  // Each element is paired with the text it must end in. Besides values out of range there are
  // words, trailing letters and NaN, which must not slip through a range check. 2147483647 would
  // fit 32 bits and is refused all the same.
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"<isSparseData>0</isSparseData>", "QELAXDIFData::open: Data must be sparse!"},
      {"<isSparseData>2</isSparseData>",
       "QELAXDIFData::open: illegal value: isSparseData flag must be 0 or 1 "},
      {"<isSparseData>1x</isSparseData>",
       "QELAXDIFData::open: illegal value: isSparseData flag must be 0 or 1 "},
      {"<VerbosityLevel>101</VerbosityLevel>", "QELAXCGAData::open, illegal verbosity level"},
      {"<VerbosityLevel>-1</VerbosityLevel>", "QELAXCGAData::open, illegal verbosity level"},
      {"<VerbosityLevel>abc</VerbosityLevel>", "QELAXCGAData::open, illegal verbosity level"},
      {"<VerbosityLevel>99999999999</VerbosityLevel>",
       "QELAXCGAData::open, illegal verbosity level"},
      {"<SpreadCoefficient>1</SpreadCoefficient>",
       "QELAXDIFData::open: Illegal value. Spreading coefficient must be in the range (0,1)"},
      {"<SpreadCoefficient>0</SpreadCoefficient>",
       "QELAXDIFData::open: Illegal value. Spreading coefficient must be in the range (0,1)"},
      {"<SpreadCoefficient>abc</SpreadCoefficient>",
       "QELAXDIFData::open: Illegal value. Spreading coefficient must be in the range (0,1)"},
      {"<SpreadCoefficient>nan</SpreadCoefficient>",
       "QELAXDIFData::open: Illegal value. Spreading coefficient must be in the range (0,1)"},
      {"<OutputFormat>csv</OutputFormat>", "QELAXDIFData::open: Data format must be CSV"},
      {"<EndConditionValue>0</EndConditionValue>",
       "QELAXDIFData::open: Illegal value. End condition value must be positive"},
      {"<EndConditionValue>nan</EndConditionValue>",
       "QELAXDIFData::open: Illegal value. End condition value must be positive"},
      {"<MaxNumIterations>0</MaxNumIterations>",
       "QELAXDIFData::open: Illegal value. Maximal number of iterations must be a positive "
       "integer"},
      {"<MaxNumIterations>2147483647</MaxNumIterations>",
       "QELAXDIFData::open: Illegal value. Maximal number of iterations must be a positive "
       "integer"},
      {"<MaxNumIterations>99999999999</MaxNumIterations>",
       "QELAXDIFData::open: Illegal value. Maximal number of iterations must be a positive "
       "integer"},
      {"<MaxNumIterations>12a</MaxNumIterations>",
       "QELAXDIFData::open: Illegal value. Maximal number of iterations must be a positive "
       "integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    QELAXObjPtr<QELAXDIFData> data;
    // Under the test helper a fatal error arrives as a thrown int, so many cases can run in one
    // process.
    EXPECT_THROW(open(c.body + "\n" + seedAndOutput(), data), int);
    EXPECT_NE(ivOpenOutput.find("Error;|2202;|" + c.message + ";|ErrorEnd\nTerminating VORN\n"),
              std::string::npos)
        << ivOpenOutput;
  }
  QELAXObjPtr<QELAXDIFData> data;
  EXPECT_THROW(open("<OutputFileName>x</OutputFileName>\n", data), int);
  EXPECT_NE(ivOpenOutput.find("Error;|2202;|QELAXDIFData::open: No seed file specified;|ErrorEnd"),
            std::string::npos);
  // No file x was made, yet the missing output name is the reported error: both names are checked
  // for presence before the seed file is opened.
  EXPECT_THROW(open("<Seed>x</Seed>\n", data), int);
  EXPECT_NE(
      ivOpenOutput.find("Error;|2202;|QELAXDIFData::open: No output file name specified;|ErrorEnd"),
      std::string::npos);
}

// ---------------------------------------------------------------------------
// Seed file
// ---------------------------------------------------------------------------

// The seed file is the one the top-level Seed element names, its value
// decoded as every value of the file; a "<Seed>" text elsewhere is no
// seed element.
TEST_F(QELAXDIFOpenTest, SeedFileIsTheOneTheSeedElementNames) {
  const std::string d = ivDir;
  // right.txt holds seed 7 and wrong.txt seed 8, so the seed found afterwards tells which file was
  // really read.
  std::ofstream(d + "/right.txt") << "7\n";
  std::ofstream(d + "/wrong.txt") << "8\n";
  std::ofstream(d + "/it's.txt") << "7\n";
  std::ofstream(d + "/a&b.txt") << "7\n";
  const std::string right = d + "/right.txt";
  // Covers blanks, tabs and line ends around the name, character references (&#0046; is the dot),
  // an attribute on the element, and a Seed text nested in another element or inside an attribute
  // value, which must not be taken.
  const struct {
    std::string body;
    std::string name;
  } cases[] = {
      {"<Seed>   " + right + "\t </Seed>", right},
      {"<Seed>&#09;" + d + "/right&#0046;txt&#32;</Seed>", right},
      {"<Seed>" + d + "/it&apos;s.txt</Seed>", d + "/it's.txt"},
      {"<Seed>" + d + "/a&amp;b.txt</Seed>", d + "/a&b.txt"},
      {"<Seed kind=\"file\">" + right + "</Seed>", right},
      {"<Seed>\n" + right + "\n</Seed>", right},
      {"<Other><Seed>" + d + "/wrong.txt</Seed></Other>\n<Seed>" + right + "</Seed>", right},
      {"<Other note=\"<Seed>" + d + "/wrong.txt</Seed>\"/>\n<Seed>" + right + "</Seed>", right},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    QELAXObjPtr<QELAXDIFData> data;
    const std::string out =
        open(c.body + "\n<OutputFileName>" + ivCsv + "</OutputFileName>\n", data);
    EXPECT_NE(out.find("find seed file: [" + c.name + "]\n"), std::string::npos) << out;
    ASSERT_EQ(data->getTotalEnergiesSamplesOld().getSize(), 1) << out;
    EXPECT_EQ(data->getTotalEnergiesSamplesOld()[1], 7u);
  }
  // An element without a name: 2307, titled with the parameter file.
  for (const std::string& body : {std::string("<Seed></Seed>"), std::string("<Seed/>"),
                                  std::string("<Seed> </Seed>"),
                                  std::string("<Seed><Name>x</Name></Seed>")}) {
    SCOPED_TRACE(body);
    QELAXObjPtr<QELAXDIFData> data;
    EXPECT_THROW(open(body + "\n<OutputFileName>" + ivCsv + "</OutputFileName>\n", data), int);
    // There is no seed file name to report, so the error carries the name of the parameter file in
    // its place.
    EXPECT_NE(ivOpenOutput.find("Error;|2307;|" + ivParams +
                                ";|QELAXDIFData::readSeedFile: Unable to open seed file (visual "
                                "version) ;|ErrorEnd"),
              std::string::npos)
        << ivOpenOutput;
  }
}

TEST(QELAXDIFSeedLineTest, SeedLinesAreUnsigned64BitNumbers) {
  // 0 is the answer for a refused line and is itself no usable seed. The number must fill the line
  // apart from surrounding blanks: 42abc and 12 34567890 are refused, not cut short. 0x and a
  // leading 0 select base 16 and 8, so 052 is 42. The decimal limit is 2^64 - 1; the table also
  // has 0xFFFFFFFFF refused.
  const struct {
    const char* line;
    uint64_t node;
  } cases[] = {
      {"42", 42},
      {"0x2A", 42},
      {"052", 42},
      {"007", 7},
      {" 42 x", 0},
      {"42abc", 0},
      {"12abc", 0},
      {"1.5", 0},
      {"1e3", 0},
      {"0x1g", 0},
      {"42 ", 42},
      {" 42\t\r", 42},
      {"+5", 5},
      {"5000000000", 5000000000ULL},
      {"4294967295", 4294967295ULL},
      {"12345678901", 12345678901ULL},
      {"18446744073709551615", kMax64},
      {" 123456789012 \r", 123456789012ULL},
      {"000", 0},
      {"", 0},
      {"abc", 0},
      {"0", 0},
      {"-5", 0},
      {" -1", 0},
      {"18446744073709551616", 0},
      {"99999999999999999999", 0},
      {"1234567890a", 0},
      {"1.500000000", 0},
      {"12 34567890", 0},
      {" 12345678901 ", 12345678901ULL},
      {"0xFFFFFFFF", 4294967295ULL},
      {"0xFFFFFFFFF", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(QELAXDIFData::parseSeedLine(c.line), c.node) << c.line;
  // The line's own end counts, not a NUL inside it.
  EXPECT_EQ(QELAXDIFData::parseSeedLine(std::string("4\0x", 3)), 0u);
}

TEST_F(QELAXDIFTest, SeedFileWarnsForRefusedAndRepeatedLines) {
  // 85 digits, far more than a 64-bit number can have, so the line is refused as a whole and not
  // read in pieces.
  const std::string longLine(85, '1');
  QELAXObjPtr<QELAXDIFData> m =
      master(0.5, 0.01, 10, "42\n0x2A\n5000000000\n0\n\n-3\n" + longLine + "\n9\n");
  const QELAXArray<uint64_t>& seeds = m->getTotalEnergiesSamplesOld();
  ASSERT_EQ(seeds.getSize(), 3);
  EXPECT_EQ(seeds[1], 42u);
  EXPECT_EQ(seeds[2], 5000000000ULL);
  EXPECT_EQ(seeds[3], 9u);
  EXPECT_EQ(m->getTotalEnergiesOld()[1], 1.0);
  // The seeds start out as fresh energy as well as totals, or the first iteration would have
  // nothing to hand on.
  EXPECT_EQ(m->getFreshEnergiesSamples().getSize(), 3);
  EXPECT_NE(ivSeedOutput.find("Warning;|5003;|2;|Warning: ignoring repeated seed 42 - 2 ;|WarningEnd"),
            std::string::npos)
      << ivSeedOutput;
  for (int line : {4, 5, 6, 7}) {
    const std::string n = std::to_string(line);
    EXPECT_NE(ivSeedOutput.find("Warning;|5003;|" + n +
                                ";|Warning: ignoring empty line or invalid numeric value - " + n +
                                " ;|WarningEnd"),
              std::string::npos)
        << line << ivSeedOutput;
  }
  // The file's final line end is no line of its own: no warning for a
  // line 9 (the file has 8).
  EXPECT_EQ(ivSeedOutput.find("Warning;|5003;|9;|"), std::string::npos) << ivSeedOutput;
  EXPECT_EQ(qelaxCountOccurrences(ivSeedOutput, "Warning;|5003;|"), 5);
}

TEST_F(QELAXDIFTest, SeedFileWithoutUsableSeedIsNamedInAWarning) {
  for (const char* seeds : {"", "\n", "0\nabc\n"}) {
    SCOPED_TRACE(seeds);
    master(0.5, 0.01, 10, seeds);
    // This warning is about the file as a whole, so it is titled with the file name where the
    // others have a line number.
    EXPECT_NE(ivSeedOutput.find("Warning;|5003;|" + ivSeeds +
                                ";|Warning: the seed file holds no usable seed; every energy "
                                "stays 0;|WarningEnd"),
              std::string::npos)
        << ivSeedOutput;
  }
  // An empty file has no line at all; a lone line end is one empty line.
  master(0.5, 0.01, 10, "");
  EXPECT_EQ(qelaxCountOccurrences(ivSeedOutput, "Warning;|5003;|"), 1) << ivSeedOutput;
  master(0.5, 0.01, 10, "\n");
  EXPECT_EQ(qelaxCountOccurrences(ivSeedOutput, "Warning;|5003;|1;|"), 1) << ivSeedOutput;
  EXPECT_EQ(qelaxCountOccurrences(ivSeedOutput, "Warning;|5003;|"), 2) << ivSeedOutput;
}

TEST_F(QELAXDIFTest, SeedLineWarningsStopAfterAHundredAndCountTheRest) {
  // 250 lines to ignore: the second 7 and 249 times x. The good seed 8 comes after the limit of
  // listed warnings and must still be read, hence two seeds.
  std::string seeds = "7\n7\n";
  for (int i = 0; i < 249; ++i) seeds += "x\n";
  seeds += "8\n";
  QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 10, seeds);
  EXPECT_EQ(m->getTotalEnergiesSamplesOld().getSize(), 2);
  // Lines 2 (the repeated seed) to 101 one by one, then the count of all.
  EXPECT_EQ(qelaxCountOccurrences(ivSeedOutput, "Warning;|5003;|"), 101) << ivSeedOutput;
  EXPECT_NE(ivSeedOutput.find("Warning;|5003;|101;|"), std::string::npos);
  EXPECT_EQ(ivSeedOutput.find("Warning;|5003;|102;|"), std::string::npos);
  EXPECT_NE(ivSeedOutput.find("Warning;|5003;|" + ivSeeds +
                              ";|Warning: Ignored 250 seed lines in all that are empty, hold an "
                              "invalid numeric value or repeat a seed; the first 100 are listed "
                              "above;|WarningEnd\n"),
            std::string::npos)
      << ivSeedOutput;
  // Exactly 100: no count.
  seeds = "7\n";
  // At the limit itself the individual warnings already say everything, so the summary line must
  // not appear.
  for (int i = 0; i < 100; ++i) seeds += "x\n";
  master(0.5, 0.01, 10, seeds);
  EXPECT_EQ(qelaxCountOccurrences(ivSeedOutput, "Warning;|5003;|"), 100) << ivSeedOutput;
  EXPECT_EQ(ivSeedOutput.find("Ignored"), std::string::npos);
}

TEST_F(QELAXDIFTest, SeedElementWithoutANameOrUnreadableSeedFileIsError2307) {
  QELAXObjPtr<QELAXDIFData> m = createDIFData(ivEnv);
  // No name: titled with the parameter file.
  for (const char* name : {"", " \t "}) {
    // Calls readSeedFile directly, without open. A name of blanks only counts as no name, and the
    // search message is not printed then.
    const std::string out = qelaxExpectFatal([&] { m->readSeedFile(QELAXSymbol(name), ivEnv); });
    EXPECT_NE(out.find("Error;|2307;|" + ivParams +
                       ";|QELAXDIFData::readSeedFile: Unable to open seed file (visual "
                       "version) ;|ErrorEnd"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("find seed file"), std::string::npos) << out;
  }
  // A file that cannot be read: titled with its name. A directory or a
  // pipe is no seed file (a pipe would wait for a writer).
  ASSERT_EQ(mkfifo((ivDir + "/fifo").c_str(), 0600), 0);
  for (const std::string& name : {ivDir + "/missing.txt", ivDir, ivDir + "/fifo"}) {
    // The blanks put around the name must be gone in both the message and the error title.
    const std::string out = qelaxExpectFatal(
        [&] { m->readSeedFile(QELAXSymbol((" " + name + " ").c_str()), ivEnv); });
    EXPECT_NE(out.find("find seed file: [" + name + "]\nError;|2307;|" + name +
                       ";|QELAXDIFData::readSeedFile: Unable to open seed file;|ErrorEnd"),
              std::string::npos)
        << out;
  }
}

// ---------------------------------------------------------------------------
// Row protocol
// ---------------------------------------------------------------------------

class QELAXDIFRowTest : public QELAXDIFTest {
 protected:
  // Feeds a single row to the protocol check, without the energy computation. The result is 0 for
  // a header and 1 for the other rows of a block.
  int32_t row(QELAXDIFData& d, uint64_t caller, double callee, double weight) {
    QELAXArray<double> v(2, ivEnv);
    v[1] = callee;
    v[2] = weight;
    const int32_t r = d.checkMatStateValidity(v, caller, ivEnv);
    v.reset(ivEnv);
    return r;
  }
};

TEST_F(QELAXDIFRowTest, BlocksOfHeaderCalleesAndFooterPass) {
  QELAXObjPtr<QELAXDIFData> d = createDIFData(ivEnv);
  EXPECT_EQ(row(*d, 5, 0.0, 3.0), 0);
  EXPECT_EQ(d->getMaxCallees(), 3u);
  EXPECT_EQ(row(*d, 5, 6.0, 1.0), 1);
  EXPECT_EQ(row(*d, 5, 0.0, 2.0), 1);  // counted as a callee row
  EXPECT_EQ(row(*d, 5, 7.0, 1.0), 1);
  // Only weight 7788 ends the block and sets the state back to 0, so that the next row must be a
  // header again.
  EXPECT_EQ(row(*d, 5, 0.0, 7788.0), 1);
  EXPECT_EQ(d->getMatState(), 0);
  EXPECT_EQ(row(*d, 8, 0.0, 2.0), 0);
  EXPECT_EQ(d->getMaxCallees(), 2u);
  // The announced number is an upper bound: caller 8 announces two callees and has none.
  EXPECT_EQ(row(*d, 8, 0.0, 7788.0), 1);  // fewer callees than announced
  EXPECT_EQ(row(*d, 9, 0.0, 0.0), 0);
  // Negative zero compares equal to 0, so it ends a block like any other zero callee.
  EXPECT_EQ(row(*d, 9, -0.0, 7788.0), 1);
  EXPECT_EQ(d->getRowsCounter(), 9u);
}

TEST_F(QELAXDIFRowTest, ProtocolViolationsEndTheProcess) {
  // A link as the very first row, with no header before it. EXPECT_EXIT runs the block in a child
  // process and matches what that writes to standard error.
  EXPECT_EXIT(
      {
        QELAXObjPtr<QELAXDIFData> d = createDIFData(ivEnv);
        row(*d, 5, 6.0, 1.0);
      },
      ::testing::ExitedWithCode(1), "worker: 0 ERROR in row 1, caller: 5, callee: 6, weight: 1\n");
  // The caller changes while block 5 is still open; each block must be closed by its own footer.
  EXPECT_EXIT(
      {
        QELAXObjPtr<QELAXDIFData> d = createDIFData(ivEnv);
        row(*d, 5, 0.0, 2.0);
        row(*d, 5, 6.0, 1.0);
        row(*d, 6, 7.0, 1.0);
      },
      ::testing::ExitedWithCode(1), "worker: 0 ERROR in row 3, caller: 6, callee: 7, weight: 1\n");
  // After the footer of block 5 the next caller starts with a link, where only a header is
  // allowed.
  EXPECT_EXIT(
      {
        QELAXObjPtr<QELAXDIFData> d = createDIFData(ivEnv);
        row(*d, 5, 0.0, 2.0);
        row(*d, 5, 6.0, 1.0);
        row(*d, 5, 0.0, 7788.0);
        row(*d, 7, 8.0, 1.0);
      },
      ::testing::ExitedWithCode(1), "ERROR in row 4, caller: 7, callee: 8");
  QELAXObjPtr<QELAXDIFData> d = createDIFData(ivEnv);
  row(*d, 5, 0.0, 3.0);
  // Callees 6, 7 and 8 use up the three announced links; the fourth row below is the one too many.
  for (int i = 0; i < 3; ++i) row(*d, 5, 6.0 + i, 1.0);
  // The row report goes to standard error and the fatal error to standard output, so the two are
  // caught separately.
  testing::internal::CaptureStderr();
  const std::string out = qelaxExpectFatal([&] { row(*d, 5, 9.0, 1.0); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "worker: 0 ERROR in row 5, caller: 5, callee: 9, weight: 1\nExpected 3 callees\n");
  EXPECT_NE(out.find("Error;|4604;|QELAXDIFData::checkMatStateValidity: number of callees exceeded "
                     "bound;|ErrorEnd\nTerminating VORN\n"),
            std::string::npos)
      << out;
}

TEST_F(QELAXDIFRowTest, LinkCountsThatAreNoCountsAreError2305NamingTheCaller) {
  // Negative, fractional or not finite: the block's bound would be wrong
  // (-1 allowed any number of links, 2.7 cut to 2, NaN refused every link).
  const struct {
    double count;
    const char* text;
  } cases[] = {{-1.0, "-1"},
               {2.7, "2.7"},
               {std::nan(""), "nan"},
               {std::numeric_limits<double>::infinity(), "inf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The error text goes to standard output, but EXPECT_EXIT matches standard error only, so the
    // child first joins the two. The complete block of caller 4 puts the bad header in row 3 and
    // shows that a good one passes before it.
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          QELAXObjPtr<QELAXDIFData> d = createDIFData(ivEnv);
          row(*d, 4, 0.0, 1.0);
          row(*d, 4, 0.0, 7788.0);
          row(*d, 5, 0.0, c.count);
        },
        ::testing::ExitedWithCode(1),
        std::string("worker: 0 ERROR in row 3, caller: 5, callee: 0, weight: ") + c.text +
            "\nError;\\|2305;\\|;\\|QELAXDIFData::checkMatStateValidity: the header of caller 5 "
            "announces " + c.text + " links; a link count must be a whole number of at least 0");
  }
  // Whole counts pass, also one beyond 2^64 (no bound then).
  QELAXObjPtr<QELAXDIFData> d = createDIFData(ivEnv);
  EXPECT_EQ(row(*d, 5, 0.0, 1e30), 0);
  // A count beyond the unsigned range is held at the largest value, which works as no bound at
  // all.
  EXPECT_EQ(d->getMaxCallees(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(row(*d, 5, 0.0, 7788.0), 1);
  EXPECT_EQ(row(*d, 6, -0.0, 0.0), 0);
  EXPECT_EQ(d->getMaxCallees(), 0u);
}

TEST_F(QELAXDIFTest, InputEndingInsideABlockIsError2305NamingTheCaller) {
  // One process's pass over rows that stop inside a block.
  auto pass = [&](const std::vector<Row>& rows) {
    QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 10, "3\n");
    // Joins standard output to standard error, so that the error text reaches the pattern of
    // EXPECT_EXIT. The lambda is therefore called only inside a child process.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    QELAXArray<double> data(2, ivEnv);
    QELAXArray<double> target;
    m->initIteration(ivEnv);
    for (const Row& row : rows) {
      data[1] = row.callee;
      data[2] = row.weight;
      m->update(data, target, row.caller, ivEnv);
    }
    m->finishIteration(ivEnv);
  };
  // The file was cut after a link: no footer.
  std::vector<Row> rows = rowsOf({{3, {{4, 1.0}}}, {5, {{6, 1.0}, {7, 1.0}}}});
  // Takes away caller 5's footer. No later row can reveal the gap, so it has to be noticed in
  // finishIteration.
  rows.pop_back();
  EXPECT_EXIT(pass(rows), ::testing::ExitedWithCode(1),
              "Error;\\|2305;\\|;\\|QELAXDIFData::finishIteration: the input ends inside the "
              "block of caller 5: no footer \\(callee 0, weight 7788\\) after its last "
              "link;\\|ErrorEnd");
  // A header alone at the end is cut short too.
  rows = rowsOf({{3, {{4, 1.0}}}});
  // Caller 8 announces one link and then nothing follows.
  rows.push_back({8, 0.0, 1.0});
  EXPECT_EXIT(pass(rows), ::testing::ExitedWithCode(1),
              "the input ends inside the block of caller 8");
}

TEST_F(QELAXDIFTest, NegativeWeightsAreUsedAndReportedOncePerCaller) {
  // Caller 5's weights 3, -1 and -0.5 (row sum 1.5) hand on shares 2, -2/3
  // and -1/3 of the spread part of its energy; one warning for caller 5.
  const std::vector<Block> blocks = {{5, {{7, 3.0}, {8, -1.0}, {9, -0.5}}}, {6, {{7, 1.0}}}};
  // With two processes caller 5 is handled by the worker, so the warning has to travel to the
  // master and still appear once. It names the first negative weight, -1 for callee 8, and not the
  // later -0.5.
  for (int processes : {1, 2}) {
    QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 1, "5\n");
    const std::string out = run(*m, rowsOf(blocks), processes);
    EXPECT_EQ(qelaxCountOccurrences(out, "Warning;|5005;|"), 1) << out;
    EXPECT_NE(out.find("Warning;|5005;|Warning: Caller 5 has a negative link weight -1 (callee "
                       "8); its shares follow the weights as they are, so energies may become "
                       "negative;|WarningEnd"),
              std::string::npos)
        << out;
    const auto csv = parseCsv(qelaxReadTextFile(ivCsv));
    // Row sum 1.5: 7 gets 0.5 * 3 / 1.5 = 1, 8 gets -1/3, 9 gets -1/6.
    EXPECT_DOUBLE_EQ(csv.at(7).energy, 1.0);
    EXPECT_NEAR(csv.at(8).energy, -1.0 / 3.0, 1e-6);
    // Integer parts keep their sign, so a weighted degree can be negative as well.
    EXPECT_EQ(csv.at(8).win, -1);
  }
}

TEST_F(QELAXDIFTest, WeightedDegreesAreSummedIn64Bits) {
  // 3e9 twice into one callee: 6000000000, not a wrapped 32-bit sum.
  const std::vector<Block> blocks = {{5, {{7, 3e9}}}, {6, {{7, 3e9}, {8, 2.5}}}};
  for (int processes : {1, 2, 3}) {
    QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 3, "5\n");
    run(*m, rowsOf(blocks), processes);
    const std::string csv = qelaxReadTextFile(ivCsv);
    // The sums are looked for as text because they are larger than the int fields parseCsv fills.
    // Caller 6 has 3000000000 plus the integer part 2 of weight 2.5.
    EXPECT_NE(csv.find("\n5,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",0,1,0,3000000000\n"), std::string::npos) << csv;  // 5
    EXPECT_NE(csv.find(",0,2,0,3000000002\n"), std::string::npos) << csv;  // 6
    EXPECT_NE(csv.find(",2,0,6000000000,0\n"), std::string::npos) << csv;  // 7
  }
}

// Sums of 64-bit integer parts are exact: partial sums (of a block, of a
// process, of a merge) may leave the 64-bit range as long as the end
// result fits; an end result that does not fit is error 2305 naming the
// node, never a wrapped (negative) sum.
TEST_F(QELAXDIFTest, WeightedDegreesAreExactOrError2305) {
  // One such weight fits a signed 64-bit integer, two of the same sign do not. 6e18 is exactly
  // representable as a double, so the results can be given to the last digit.
  const double big = 6e18;
  // Node 9 receives +big from callers 1, 4 and 7 and -big from 2 and 3; caller
  // 10's block adds +big, +big and -big; -2^63 itself fits.
  const std::vector<Block> fits = {{1, {{9, big}}},       {2, {{9, -big}}},
                                   {3, {{9, -big}}},      {4, {{9, big}}},
                                   {7, {{9, big}}},       {10, {{11, big}, {12, big}, {13, -big}}},
                                   {14, {{15, -9223372036854775808.0}}}};
  // Three processes put callers 1, 4 and 7 on rank 1, whose partial sum for node 9 is 18e18 and
  // out of range. Ranks 2 and 0 add -6e18 each, and the true sum of 6e18 must come out.
  for (int processes : {1, 2, 3, 4}) {
    SCOPED_TRACE(processes);
    QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 2, "1\n");
    run(*m, rowsOf(fits), processes);
    const std::string csv = qelaxReadTextFile(ivCsv);
    EXPECT_NE(csv.find("\n9,0.5,5,0,6000000000000000000,0\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n10,0,0,3,0,6000000000000000000\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n15,0,1,0,-9223372036854775808,0\n"), std::string::npos) << csv;
  }
  // The sum leaves the range in the in-degree upward, in the in-degree downward, and in the
  // out-degree inside a single block. The message has to show the true sum, which takes more than
  // 64 bits.
  const struct {
    std::vector<Block> blocks;
    std::string message;
  } cases[] = {
      {{{1, {{7, big}}}, {2, {{7, big}}}},
       "node 7 has the weighted in-degree 12000000000000000000 (the sum of the integer parts of "
       "its incoming link weights), which does not fit a signed 64-bit integer"},
      {{{1, {{7, -big}}}, {2, {{8, 1.0}}}, {3, {{7, -big}}}},
       "node 7 has the weighted in-degree -12000000000000000000"},
      {{{5, {{6, big}, {7, big}, {8, big}}}},
       "node 5 has the weighted out-degree 18000000000000000000 (the sum of the integer parts "
       "of its outgoing link weights)"},
  };
  // The messages contain brackets, which would be groups in the pattern of EXPECT_EXIT, so these
  // are escaped.
  auto escaped = [](const std::string& text) {
    std::string regex;
    for (char ch : text) {
      if (ch == '(' || ch == ')') regex += '\\';
      regex += ch;
    }
    return regex;
  };
  for (const auto& c : cases) {
    for (int processes : {1, 2, 3}) {
      SCOPED_TRACE(c.message + ", processes " + std::to_string(processes));
      // run is told not to capture here: a capture would redirect standard output to a file, and
      // the message would not reach the joined standard error.
      EXPECT_EXIT(
          {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 2, "1\n");
            run(*m, rowsOf(c.blocks), processes, 1000, false);
          },
          ::testing::ExitedWithCode(1),
          "Error;\\|2305;\\|;\\|QELAXDIFData::endDataScan: " + escaped(c.message));
    }
  }
  // The lowest 64-bit value times 4 is -2^65. It is written as -9223372036854775807 - 1 because
  // 9223372036854775808 does not fit a signed literal.
  EXPECT_EQ(qelaxDIFWideText(QELAXDIFWideSum(-9223372036854775807LL - 1) * 4),
            "-36893488147419103232");
  EXPECT_EQ(qelaxDIFWideText(0), "0");
}

TEST_F(QELAXDIFRowTest, RowsOfAnotherWidthAreRefused) {
  QELAXObjPtr<QELAXDIFData> d = createDIFData(ivEnv);
  EXPECT_TRUE(d->beginDataScan(2, ivEnv));
  // A row must consist of exactly callee and weight. The width is refused both when the scan is
  // announced and, below, when a narrower row reaches update.
  EXPECT_EXIT(d->beginDataScan(3, ivEnv), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        QELAXArray<double> v(1, ivEnv);
        QELAXArray<double> t;
        d->update(v, t, 5, ivEnv);
      },
      ::testing::ExitedWithCode(1), "");
}

// ---------------------------------------------------------------------------
// Passes, merging and energies
// ---------------------------------------------------------------------------

TEST_F(QELAXDIFTest, ChainStarAndSeedsGiveTheEnergiesOfTheFormulas) {
  // Chain 1 -> 2 -> 3 with seeds 1 and 3 (3 has no out-links), a star
  // 10 -> 11, 12, 13 with weights 1, 2, 1 seeded at 10, a seed 99 in no row.
  const std::vector<Block> blocks = {
      {1, {{2, 1.0}}}, {2, {{3, 1.0}}}, {10, {{11, 1.0}, {12, 2.0}, {13, 1.0}}}};
  // The result must not depend on the number of processes; with four, the merging of rank 3 into
  // rank 2 takes part too.
  for (int processes : {1, 2, 3, 4}) {
    SCOPED_TRACE(processes);
    QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 100, "1\n3\n10\n99\n");
    const std::string out = run(*m, rowsOf(blocks), processes);
    EXPECT_NE(out.find("Log;|0;|DIF Terminated Successfully;|LogEnd"), std::string::npos);
    const std::string csv = qelaxReadTextFile(ivCsv);
    // Node 1 hands 0.5 to node 2, which hands half of that on in the next iteration: 2 keeps 0.25
    // and 3 ends at 1 + 0.25. In the star, node 12 gets 0.5 * 2 / 4 = 0.25.
    EXPECT_EQ(csv,
              "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n"
              "1,0.5,0,1,0,1\n"
              "2,0.25,1,1,1,1\n"
              "3,1.25,1,0,1,0\n"
              "10,0.5,0,3,0,4\n"
              "11,0.125,1,0,1,0\n"
              "12,0.25,1,0,2,0\n"
              "13,0.125,1,0,1,0\n"
              "99,1,0,0,0,0\n");
    // Seed 99 is no caller and no callee: said once, whatever the number
    // of processes. Seed 3, a callee only, is in a row.
    EXPECT_EQ(qelaxCountOccurrences(out, "Warning;|5007;|"), 1) << out;
    EXPECT_NE(out.find("Warning;|5007;|" + ivSeeds +
                       ";|Warning: 1 seed is in no row of the input (no caller or callee has "
                       "that number): 99; it keeps its energy 1 and passes none on;|WarningEnd"),
              std::string::npos)
        << out;
    // In iteration 3 only node 3 still has fresh energy, and it has no links, so nothing changes
    // and the run ends.
    EXPECT_EQ(m->getNumIterations(), 3);
    EXPECT_EQ(m->getDiffVal(), 0.0);
    EXPECT_NE(out.find("Log;|1;|Diffusion Model 1, Iteration 1 diffVal = 0.5\n;|LogEnd"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Log;|1;|Diffusion Model 1, Iteration 2 diffVal = 0.25\n;|LogEnd"),
              std::string::npos);
    EXPECT_NE(out.find("Log;|1;|Diffusion Model 1, Iteration 3 diffVal = 0\n;|LogEnd"),
              std::string::npos);
  }
}

TEST_F(QELAXDIFTest, RandomNetworksMatchTheFormulasOnEveryProcessCount) {
  // A fixed start value makes the same networks in each run, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  for (int trial = 0; trial < 4; ++trial) {
    std::vector<Block> blocks;
    const int callers = 30 + trial * 20;
    for (int c = 1; c <= callers; ++c) {
      Block b{uint64_t(c * 7 % 101 + 1), {}};
      // About a fifth of the callers get numbers beyond 32 bits, which shows if a node number is
      // cut anywhere on the way.
      if (random() % 5 == 0) b.caller += 5000000000ULL;
      const int n = int(random() % 6);
      for (int i = 0; i < n; ++i) {
        b.links.push_back({double(random() % 120 + 1), double(random() % 50 + 1) / 10.0});
      }
      // A caller may have one block only, so a number that is already in use is not added again.
      bool known = false;
      for (const Block& o : blocks) known = known || o.caller == b.caller;
      if (!known) blocks.push_back(b);
    }
    // Two callers, and 117: small caller numbers end at 101 while callees go up to 120, so this
    // seed can receive energy but has none to hand on.
    const std::vector<uint64_t> seeds = {blocks[0].caller, blocks[1].caller, 117};
    std::string seedText;
    for (uint64_t s : seeds) seedText += std::to_string(s) + "\n";
    const Reference ref = formulas(blocks, seeds, 0.7, 1e-4, 60);
    std::string first;
    for (int processes : {1, 2, 3, 4}) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << ", processes " << processes);
      QELAXObjPtr<QELAXDIFData> m = master(0.7, 1e-4, 60, seedText);
      run(*m, rowsOf(blocks), processes);
      EXPECT_EQ(m->getNumIterations(), ref.iterations);
      const QELAXArray<uint64_t>& nodes = m->getTotalEnergiesSamples();
      const QELAXArray<double>& totals = m->getTotalEnergies();
      ASSERT_EQ(nodes.getSize(), int32_t(ref.totals.size()));
      int32_t i = 1;
      for (const auto& [node, total] : ref.totals) {
        EXPECT_EQ(nodes[i], node);
        // Each number of processes adds the shares in another order, so the last bits may differ.
        // The CSV text, with its shorter numbers, must still be identical.
        EXPECT_NEAR(totals[i], total, 1e-12) << node;
        ++i;
      }
      const std::string csv = qelaxReadTextFile(ivCsv);
      if (processes == 1) {
        first = csv;
      } else {
        EXPECT_EQ(csv, first);
      }
    }
  }
}

TEST_F(QELAXDIFTest, DegreesCountRowsAndIntegerPartsOfWeights) {
  // Caller 4 names 6 twice; weights 2.9 and -2.9; callers on other
  // processes share the callee 6; a caller without callee rows is not
  // listed.
  const std::vector<Block> blocks = {
      {4, {{6, 2.9}, {6, -2.9}, {7, 1.0}}}, {5, {{6, 1.5}}}, {3, {}}, {8, {{0.0, 5.0}}}};
  for (int processes : {1, 3}) {
    // There are no seeds, and the end condition is so large that one iteration is enough; this
    // test is about the degree columns.
    QELAXObjPtr<QELAXDIFData> m = master(0.5, 1e6, 10, "");
    run(*m, rowsOf(blocks), processes);
    EXPECT_EQ(m->getNumIterations(), 1);  // the end condition is met after iteration 1
    // Node 6 has three incoming rows, two from caller 4 and one from caller 5, with integer parts
    // 2 - 2 + 1 = 1. Caller 3 has no links and caller 8 only a callee 0, so neither is listed.
    EXPECT_EQ(qelaxReadTextFile(ivCsv),
              "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n"
              "4,0,0,3,0,1\n"
              "5,0,0,1,0,1\n"
              "6,0,3,0,1,0\n"
              "7,0,1,0,1,0\n");
    EXPECT_EQ(m->getState(), 2);
  }
  QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 1, "4\n");
  run(*m, rowsOf(blocks), 2);
  EXPECT_EQ(m->getNumIterations(), 1);
  const auto csv = parseCsv(qelaxReadTextFile(ivCsv));
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(csv.at(4).wout, 1);  // 2 - 2 + 1
  EXPECT_EQ(csv.at(6).win, 1);   // 2 - 2 + 1
  EXPECT_EQ(csv.at(5).wout, 1);
  EXPECT_EQ(csv.at(7).win, 1);
  // Iteration limit 1: the totals are those of iteration 1 and the
  // previous totals stay the seeds.
  EXPECT_EQ(csv.at(4).energy, 0.5);
  EXPECT_EQ(m->getTotalEnergiesSamplesOld().getSize(), 1);
  EXPECT_EQ(m->getTotalEnergiesOld()[1], 1.0);
}

TEST_F(QELAXDIFTest, ManyBlocksAndLinksPassThroughTheBuffers) {
  // Hundreds of blocks and over a thousand links pass through the buffers
  // of links and blocks more than once; caller 5's block comes in the
  // middle. (A second block of a caller is refused: the run tests.)
  std::vector<Block> blocks;
  // Starts with what caller 5 adds and is then counted up along with the generated blocks. The
  // integer parts of 1.5, 2.5 and 4.0 are 1, 2 and 4.
  std::map<uint64_t, int> in = {{6, 1}, {7, 1}, {8, 1}};
  std::map<uint64_t, int> win = {{6, 1}, {7, 2}, {8, 4}};  // integer parts
  for (int i = 0; i < 400; ++i) {
    Block b{uint64_t(100 + i), {}};
    for (int k = 0; k < 3; ++k) {
      // Three different callees per block, spread over 1000 to 1049 and so apart from the callers
      // 100 to 499. Block 7 has 1049, 1000 and 1001.
      const uint64_t callee = 1000 + uint64_t((7 * i + k) % 50);
      b.links.push_back({double(callee), 1.25});
      ++in[callee];
      ++win[callee];
    }
    blocks.push_back(b);
    if (i == 200) blocks.push_back({5, {{6, 1.5}, {7, 2.5}, {8, 4.0}}});
  }
  for (int processes : {1, 3}) {
    SCOPED_TRACE(processes);
    QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 1, "5\n");
    run(*m, rowsOf(blocks), processes);
    const auto csv = parseCsv(qelaxReadTextFile(ivCsv));
    EXPECT_EQ(csv.at(5).out, 3);
    EXPECT_EQ(csv.at(5).wout, 1 + 2 + 4);
    for (const auto& [node, count] : in) {
      EXPECT_EQ(csv.at(node).in, count) << node;
      EXPECT_EQ(csv.at(node).win, win.at(node)) << node;
    }
    for (int i = 0; i < 400; ++i) {
      EXPECT_EQ(csv.at(uint64_t(100 + i)).out, 3);
      EXPECT_EQ(csv.at(uint64_t(100 + i)).wout, 3);
    }
    // Seed 5 hands on half its energy by its row sum, 8: weights 1.5, 2.5
    // and 4 give 3/32, 5/32 and 8/32.
    EXPECT_EQ(csv.at(6).energy, 0.5 * 1.5 / 8.0);
    EXPECT_EQ(csv.at(7).energy, 0.5 * 2.5 / 8.0);
    EXPECT_EQ(csv.at(8).energy, 0.5 * 4.0 / 8.0);
    EXPECT_EQ(csv.at(5).energy, 0.5);
  }
}

TEST_F(QELAXDIFTest, CallersWithZeroOrInfiniteRowSumsPassNoEnergy) {
  // Caller 5's weights cancel (row sum 0); caller 6's overflow to infinity
  // (their integer parts, taken at the 64-bit bounds, still add up to a
  // weighted out-degree that fits).
  const std::vector<Block> blocks = {{5, {{7, 1.0}, {8, -1.0}}},
                                     {6, {{11, 1.7e308}, {12, 1.7e308}, {13, -1.7e308}}},
                                     {9, {{5, 1.0}}}};
  // With two processes callers 5 and 9 are on the worker and caller 6 is on the master, so the
  // warnings come from both sides.
  QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 50, "5\n6\n9\n");
  const std::string out = run(*m, rowsOf(blocks), 2);
  EXPECT_EQ(qelaxCountOccurrences(out, "Warning;|5004;|"), 2) << out;
  EXPECT_NE(out.find("Warning;|5004;|Warning: Row sum of caller 5 is 0, the caller passes no "
                     "energy;|WarningEnd"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Row sum of caller 6 is inf"), std::string::npos);
  const auto csv = parseCsv(qelaxReadTextFile(ivCsv));
  EXPECT_EQ(csv.at(5).energy, 1.5);  // kept its own and got 9's share
  EXPECT_EQ(csv.at(6).energy, 1.0);
  EXPECT_EQ(csv.at(7).energy, 0.0);
  EXPECT_EQ(csv.at(8).energy, 0.0);
  EXPECT_EQ(csv.at(9).energy, 0.5);
  // The infinite row sum must not leak into an energy, as infinity divided by infinity would be
  // NaN and would spread along the links.
  for (const auto& [node, line] : csv) EXPECT_TRUE(std::isfinite(line.energy)) << node;
}

TEST_F(QELAXDIFTest, AChangeThatIsNotANumberNeverCountsAsConverged) {
  // Weights that pass the row-sum check but whose shares overflow: the
  // callee 7 receives +inf and -inf, a change that is not a number.
  const std::vector<Block> blocks = {{5, {{7, 1.7e308}, {7, -1.7e308}, {8, 1e-300}}}};
  // The two large weights cancel and leave a row sum of 1e-300, neither 0 nor infinite, so the
  // caller does pass energy. 1.7e308 / 1e-300 then overflows.
  QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 4, "5\n");
  const std::string out = run(*m, rowsOf(blocks), 1);
  // Comparisons with NaN are false, so the end condition is not met and only the iteration limit
  // of 4 ends the run, in the normal way.
  EXPECT_EQ(m->getNumIterations(), 4);
  EXPECT_TRUE(std::isnan(m->getDiffVal()));
  EXPECT_NE(out.find("Diffusion Model 1, Iteration 2 diffVal = nan"), std::string::npos) << out;
  EXPECT_NE(out.find("DIF Terminated Successfully"), std::string::npos);
}

TEST_F(QELAXDIFTest, AHugeEndConditionStillRunsTheWeightedDegreesAndOneIteration) {
  // The starting change (100000) is a mark: the first iteration always
  // runs, and then the change is at most the end condition.
  for (double eps : {100000.0, 1e6, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(eps);
    QELAXObjPtr<QELAXDIFData> m = master(0.5, eps, 10, "1\n");
    // Even an end condition above the starting mark must not make a new object count as finished,
    // or neither degrees nor energies would be computed.
    EXPECT_FALSE(m->isFinished());
    const std::string out = run(*m, rowsOf({{1, {{2, 3.0}}}}), 1);
    EXPECT_EQ(m->getState(), 2);
    EXPECT_EQ(m->getNumIterations(), 1);
    EXPECT_TRUE(m->isFinished());
    EXPECT_NE(out.find("Diffusion Model 1, Iteration 1 diffVal = 0.5\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("DIF Terminated Successfully"), std::string::npos);
    EXPECT_EQ(qelaxReadTextFile(ivCsv),
              "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n"
              "1,0.5,0,1,0,3\n2,0.5,1,0,3,0\n");
  }
}

TEST_F(QELAXDIFTest, SeedFileWithoutSeedsStopsAfterTheFirstIteration) {
  QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 10, "abc\n");
  run(*m, rowsOf({{1, {{2, 1.0}}}}), 2);
  EXPECT_EQ(m->getNumIterations(), 1);
  // Without seeds no energy moves, so the change is 0 after one iteration. Callers and callees are
  // still listed, with energy 0.
  EXPECT_EQ(m->getDiffVal(), 0.0);
  const auto csv = parseCsv(qelaxReadTextFile(ivCsv));
  EXPECT_EQ(csv.at(1).energy, 0.0);
  EXPECT_EQ(csv.at(2).energy, 0.0);
}

// ---------------------------------------------------------------------------
// Serialization, copying, merging in place
// ---------------------------------------------------------------------------

TEST_F(QELAXDIFTest, OnlyTheCurrentStatesArraysTravel) {
  QELAXObjPtr<QELAXDIFData> m = master(0.25, 0.01, 10, "3\n");
  // Stops after the row sums, in state 1, so the copy below carries what the workers need for the
  // weighted degrees.
  run(*m, rowsOf({{1, {{2, 1.0}}}, {2, {{3, 2.0}}}}), 2, 1);  // pass 1 only
  ASSERT_EQ(m->getState(), 1);
  ASSERT_EQ(m->getRowSum().getSize(), 2);
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> copy;
  {
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> held;
    held.reset(m.get());
    const std::string bytes = qelaxToBinary(held, 0);
    // The master still belongs to m; without this release it would be deleted twice.
    held.release();
    qelaxFromBinary(bytes, copy);
  }
  QELAXDIFData& c = static_cast<QELAXDIFData&>(*copy);
  EXPECT_EQ(c.getState(), 1);
  EXPECT_EQ(c.getSpreadCoefficient(), 0.25);
  EXPECT_EQ(c.getDiffVal(), 100000.0);
  EXPECT_EQ(c.getRowSum().getSize(), 2);
  EXPECT_EQ(c.getRowSumSamples()[2], 2u);
  EXPECT_EQ(c.getFreshEnergies().getSize(), 0);  // state 2 only
  // The output name and the iteration limit are not part of the stream. Writing the file and
  // ending the run are the master's work, so code that runs on a worker cannot rely on them.
  EXPECT_EQ(c.getOutputFileName(), QELAXSymbol(""));
  EXPECT_EQ(c.getMaxNumIterations(), 0);

  // copyFrom takes the arrays and scalars, not the maps or end condition;
  // transferFrom empties the source's arrays.
  QELAXObjPtr<QELAXDIFData> other = createDIFData(ivEnv);
  other->copyFrom(m.get(), ivEnv);
  EXPECT_EQ(other->getRowSum().getSize(), 2);
  EXPECT_EQ(other->getTotalEnergiesOld().getSize(), 1);
  EXPECT_EQ(other->getInDegreeMap().size(), 0);
  EXPECT_EQ(other->getEpsilon(), 0.0);
  EXPECT_EQ(other->getOutputFileName(), m->getOutputFileName());
  QELAXObjPtr<QELAXDIFData> moved = createDIFData(ivEnv);
  // Moves the arrays where copyFrom duplicates them, so the source must not be used for further
  // passes afterwards.
  moved->transferFrom(other.get(), ivEnv);
  EXPECT_EQ(moved->getRowSum().getSize(), 2);
  EXPECT_EQ(other->getRowSum().getSize(), 0);
  EXPECT_EQ(other->getTotalEnergiesOld().getSize(), 0);
}

TEST_F(QELAXDIFTest, WritingAndReportOfTheRun) {
  // The second callee is 2^64 - 2048, the largest double below 2^64 and so the highest node number
  // a callee in a row can have. Its line shows that numbers above 2^63 are written without a sign.
  const std::vector<Block> blocks = {{3, {{5, 1.0}, {18446744073709549568.0, 2.0}}}};
  QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 100, "3\n");
  run(*m, rowsOf(blocks), 1);
  EXPECT_EQ(qelaxReadTextFile(ivCsv),
            "Number,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree\n"
            "3,0.5,0,2,0,3\n"
            "5,0.166667,1,0,1,0\n"
            "18446744073709549568,0.333333,1,0,2,0\n");
  QELAXXMLTag parent;
  parent.clearLeafFlag();
  m->writeXMLOutput(&parent, ivEnv);
  const struct {
    const char* path;
    const char* value;
  } leaves[] = {{"InputParameters/SpreadingCoefficient", "0.5"},
                {"InputParameters/EndConditionValue", "0.01"},
                {"InputParameters/MaxNumberofIterations", "100"},
                {"InputParameters/IsSparse", "True"},
                {"InputParameters/OutputFormat", "CSV"},
                {"RunParameters/Model1iterations", "2"},
                {"RunParameters/Model1DiffValatConvergence", "0"}};
  // The values are compared as the text that goes into the report. Two iterations: the first moves
  // 0.5, and the second changes nothing because neither callee has links.
  for (const auto& leaf : leaves) {
    ASSERT_TRUE(parent.findTagByLongName(QELAXSymbol(leaf.path), ivEnv)) << leaf.path;
    EXPECT_EQ(parent.getTagByLongName(QELAXSymbol(leaf.path), ivEnv)->getValue(),
              QELAXSymbol(leaf.value))
        << leaf.path;
  }
  EXPECT_EQ(parent.getChildCount(), 2);
  parent.reset(ivEnv);
}

TEST_F(QELAXDIFTest, ResultFileThatCannotBeWrittenIsError2302) {
  // The run ends in the writing: "DIF Terminated Successfully" never comes.
  // Two passes here; the last iteration's pass in the child.
  QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 1, "1\n");
  // Two passes end in state 2, just before the only iteration. What follows ends the process, so
  // it runs in child processes, and the same prepared object serves both cases.
  run(*m, rowsOf({{1, {{2, 1.0}}}}), 1, 2);
  ASSERT_EQ(m->getState(), 2);
  auto lastPass = [&] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // A pass without rows is enough here: with a limit of one iteration, endDataScan goes on to
    // write the result.
    m->initIteration(ivEnv);
    m->finishIteration(ivEnv);
    m->endDataScan(ivEnv);
  };
  // This Linux device can be opened but refuses the data with "no space left", so the error shows
  // up in the writing and not in the opening.
  m->setOutputFileName(QELAXSymbol("/dev/full"));
  EXPECT_EXIT(lastPass(), ::testing::ExitedWithCode(1),
              "Log;\\|1;\\|.*Finished diffusion iteration model 1.*"
              "Error;\\|2302;\\|/dev/full;\\|QELAXDIFData::writeDataOutputFile: Error while "
              "writing output file \\(No space left on device\\);\\|ErrorEnd");
  // Here the opening itself fails, and the message has to name the directory that is the cause.
  m->setOutputFileName(QELAXSymbol((ivDir + "/no/such/dir/out.csv").c_str()));
  EXPECT_EXIT(lastPass(), ::testing::ExitedWithCode(1),
              "Unable to open output file \\(its directory .*/no/such/dir cannot take a new file "
              "\\(No such file or directory\\)\\);\\|ErrorEnd");
}

TEST_F(QELAXDIFTest, TracesFollowTheVerbosity) {
  QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 10, "1\n");
  m->setVerbosityLvl(35);
  int on = 0;
  testing::internal::CaptureStdout();
  // Level 35 against a threshold of 30 traces a part of the calls: nine of the twelve are on,
  // while the start and end marks are printed once each.
  for (int i = 0; i < 12; ++i) on += m->isSampleTraceOn(30);
  const std::string sampled = testing::internal::GetCapturedStdout();
  EXPECT_EQ(on, 9);
  EXPECT_EQ(sampled, ">>>>>> Worker 0[SampleTraceEventStarts]\n>>>>>> Worker 0[SampleTraceEventEnds]\n");
  // At level 2 the end of the scan is traced and the start of an iteration is not.
  m->setVerbosityLvl(2);
  testing::internal::CaptureStdout();
  m->initIteration(ivEnv);
  m->finishIteration(ivEnv);
  m->endDataScan(ivEnv);
  const std::string traced = testing::internal::GetCapturedStdout();
  EXPECT_EQ(traced.find("Entering initIteration"), std::string::npos);
  EXPECT_NE(traced.find("<<<<<< Worker 0 [TraceEventStarts]\n-- Entering endDataScan\n"),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find(" <- ivState = 0: ComputeNormalizer\n"), std::string::npos);
  EXPECT_NE(traced.find("[Worker:0, ProgressReport:1]\nMethod name:finishIteration: Finished an "
                        "iteration of computing normalizer\n\n;|LogEnd"),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("[Worker:0, ProgressReport:2]\nMethod name:endDataScan: Finished "
                        "computing normalizer"),
            std::string::npos);
}

TEST_F(QELAXDIFTest, RowTraceAndStateDumpShowRowsArraysAndMaps) {
  QELAXObjPtr<QELAXDIFData> m = master(0.5, 0.01, 10, "1\n");
  m->setVerbosityLvl(100);  // every row traced
  QELAXArray<double> data(2, ivEnv);
  QELAXArray<double> target;
  // One block of caller 5 with a fractional callee, 7.9, and a fractional weight, 1.5, to tell the
  // traced values from the computed ones.
  const double rows[][2] = {{0.0, 2.0}, {7.9, 1.5}, {3.0, 1.0}, {0.0, 7788.0}};
  testing::internal::CaptureStdout();
  m->initIteration(ivEnv);
  for (const auto& r : rows) {
    data[1] = r[0];
    data[2] = r[1];
    m->update(data, target, 5, ivEnv);
  }
  m->finishIteration(ivEnv);
  m->endDataScan(ivEnv);   // its dump shows the arrays of pass 1
  m->initIteration(ivEnv);  // and this one the degree maps the master kept
  const std::string out = testing::internal::GetCapturedStdout();
  data.reset(ivEnv);
  EXPECT_NE(out.find(">>>>>> Worker 0[SampleTraceEventStarts]\n"
                     " Entering QELAXDIFData::update, ivState = 0, sample num = 5\n"
                     " -- dataVec size =  2\n  - Elm 1: 0\n  - Elm 2: 2\n"),
            std::string::npos)
      << out;
  // The row trace shows integer parts, so 7.9 and 1.5 appear as 7 and 1. The row sum in the dump
  // below is 2.5, which shows that the full weights were added.
  EXPECT_NE(out.find(" -- dataVec size =  2\n  - Elm 1: 7\n  - Elm 2: 1\n"), std::string::npos);
  EXPECT_EQ(qelaxCountOccurrences(out, " Entering QELAXDIFData::update"), 4);
  EXPECT_NE(out.find("<<<<<< Worker 0 [TraceEventStarts]\n-- Entering endDataScan\n"),
            std::string::npos);
  EXPECT_NE(out.find(" <- ivInDegree contains 2 elements \n  <- Elm 1: 1\n  <- Elm 2: 1\n"
                     " <- ivInDegreeSamples contains 2 elements\n  <- Elm 1: 3\n  <- Elm 2: 7\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" <- ivRowSum contains 1 elements \n  <- Elm 1: 2.5\n"
                     " <- ivRowSumSamples contains 1 elements\n  <- Elm 1: 5\n"),
            std::string::npos);
  EXPECT_NE(out.find(" <- ivState = 1: ComputeWeightedInOutDeg\n"), std::string::npos);
  // In this dump the map lines give position, node and count: nodes 3 and 7 with one incoming row
  // each, caller 5 with two outgoing ones.
  EXPECT_NE(out.find(" <- ivNum2InDegreeMap contains 2 elements\n  <- [1] : 3, 1\n  <- [2] : 7, 1\n"
                     " <- ivNum2OutDegreeMap contains 1 elements\n  <- [1] : 5, 2\n"),
            std::string::npos)
      << out;
}

}  // namespace
