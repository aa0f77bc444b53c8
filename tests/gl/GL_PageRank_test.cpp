// Ranking: the small cases worked by hand, the iteration limit, the output
// size, agreement with the power iteration written from its formula, and
// the neighbour-set path giving the dense path's numbers bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "GL_Digraph.h"
#include "GL_Graph.h"
#include "GL_testkit.h"

namespace {

typedef std::vector<double> Ranks;

// iterations steps of r(i) = (1 - d) * (sum over j->i of r(j) / deg(j))
// + (1 - S) / n from r = 1/n, S the sum of the first terms.
Ranks formulaRanks(const GraphBase& g, uint32_t iterations, double d) {
  const uint32_t n = g.getNodeCount();
  Ranks r(n, 1.0 / n);
  for (uint32_t it = 0; it < iterations; ++it) {
    Ranks flow(n, 0.0);
    for (uint32_t j = 0; j < n; ++j) {
      const NeighbourSet& out = g.neighbours(j);
      for (uint32_t i : out) flow[i] += r[j] / out.size();
    }
    double s = 0.0;
    for (double& f : flow) {
      f *= 1.0 - d;
      s += f;
    }
    for (uint32_t i = 0; i < n; ++i) r[i] = flow[i] + (1.0 - s) / n;
  }
  return r;
}

double maxDifference(const Ranks& a, const Ranks& b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Equal bit for bit, any NaN matching any NaN.
bool sameBits(const Ranks& a, const Ranks& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  }
  return true;
}

TEST(PageRankTest, TwoNodeCycleStaysEven) {
  const Digraph d(2, {{0, 1}, {1, 0}});
  Ranks ranks;
  d.pageRank(ranks, 10, 0.1, 0.15);
  EXPECT_EQ(ranks, Ranks({0.5, 0.5}));
  // An undirected edge flows both ways.
  Graph g(2, {{0, 1}});
  g.pageRank(ranks, 10, 0.1, 0.15);
  EXPECT_EQ(ranks, Ranks({0.5, 0.5}));
}

TEST(PageRankTest, OneEdgeByHand) {
  // 0 -> 1, node 1 dangling: three iterations until the change
  // 0.076834375 is below 0.1; the target ranks above the source.
  const Digraph d(2, {{0, 1}});
  Ranks ranks;
  d.pageRank(ranks, 10, 0.1, 0.15);
  ASSERT_EQ(ranks.size(), 2u);
  EXPECT_NEAR(ranks[0], 0.3394296875, 1e-15);
  EXPECT_NEAR(ranks[1], 0.6605703125, 1e-15);
  EXPECT_GT(ranks[1], ranks[0]);
  EXPECT_NEAR(ranks[0] + ranks[1], 1.0, 1e-15);
  EXPECT_EQ(ranks, formulaRanks(d, 3, 0.15));
}

TEST(PageRankTest, StarLeavesRankEquallyAboveTheCentre) {
  const Digraph star(4, {{0, 1}, {0, 2}, {0, 3}});
  Ranks ranks;
  star.pageRank(ranks, 10, 0.1, 0.15);
  ASSERT_EQ(ranks.size(), 4u);
  EXPECT_EQ(ranks[1], ranks[2]);
  EXPECT_EQ(ranks[2], ranks[3]);
  EXPECT_GT(ranks[1], ranks[0]);
  // Undirected, the centre collects from every leaf.
  const Graph g(4, {{0, 1}, {0, 2}, {0, 3}});
  g.pageRank(ranks, 10, 0.1, 0.15);
  EXPECT_EQ(ranks[1], ranks[3]);
  EXPECT_GT(ranks[0], ranks[1]);
}

TEST(PageRankTest, IterationLimit) {
  // From 0 -> 1 the ranks move by a factor 0.425 each iteration, so the
  // iterates 9, 10 and 11 are far apart compared with rounding.
  const Digraph d(2, {{0, 1}});
  Ranks ranks;
  d.pageRank(ranks, 10, -1.0, 0.15);  // a tolerance never met
  EXPECT_LT(maxDifference(ranks, formulaRanks(d, 10, 0.15)), 1e-15);
  EXPECT_GT(maxDifference(ranks, formulaRanks(d, 9, 0.15)), 1e-5);
  EXPECT_GT(maxDifference(ranks, formulaRanks(d, 11, 0.15)), 1e-5);
  // 0 and 1 still run one iteration.
  for (int32_t limit : {0, 1}) {
    d.pageRank(ranks, limit, -1.0, 0.15);
    EXPECT_LT(maxDifference(ranks, formulaRanks(d, 1, 0.15)), 1e-15) << limit;
  }
  // A negative limit leaves the tolerance to decide: the fixed point
  // r0 = 1 / 2.85.
  d.pageRank(ranks, -1, 1e-13, 0.15);
  EXPECT_NEAR(ranks[0], 1.0 / 2.85, 1e-12);
  // A change equal to the tolerance stops (the first change, computed as
  // the ranking sums it).
  Ranks one;
  d.pageRank(one, 1, -1.0, 0.15);
  const double firstChange = std::fabs(one[0] - 0.5) + std::fabs(one[1] - 0.5);
  d.pageRank(ranks, 10, firstChange, 0.15);
  EXPECT_EQ(ranks, one);
  // A NaN change (here from a NaN teleport share) stops too.
  d.pageRank(ranks, 10, -1.0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(ranks[0]));
}

TEST(PageRankTest, RanksReplaceTheOldValues) {
  const Digraph d(3, {{0, 1}, {1, 2}});
  Ranks ranks = {9, 9, 9, 9, 9};
  d.pageRank(ranks, 10, 0.1, 0.15);
  EXPECT_EQ(ranks.size(), 3u);
  Digraph empty(0);
  empty.pageRank(ranks, 10, 0.1, 0.15);
  EXPECT_TRUE(ranks.empty());
  ranks = {1, 2};
  empty.pageRankFromNeighbours(ranks, 10, 0.1, 0.15);
  EXPECT_TRUE(ranks.empty());
  // The graph is not changed.
  EXPECT_EQ(glSets(d), std::vector<std::vector<uint32_t>>({{1}, {2}, {}}));
}

TEST(PageRankTest, AgreesWithTheFormulaAndSumsToOne) {
  std::mt19937 random(19);
  for (uint32_t n : {50u, 300u, 400u}) {
    for (int directed = 0; directed < 2; ++directed) {
      const EdgeList edges = glRandomEdges(random, n, n * 3);
      std::unique_ptr<GraphBase> g;
      if (directed) {
        g.reset(new Digraph(n, edges));
      } else {
        g.reset(new Graph(n, edges));
      }
      Ranks ranks;
      g->pageRank(ranks, 10, -1.0, 0.15);
      EXPECT_LT(maxDifference(ranks, formulaRanks(*g, 10, 0.15)), 1e-14) << n;
      EXPECT_NEAR(std::accumulate(ranks.begin(), ranks.end(), 0.0), 1.0, 1e-12) << n;
      // The group analysis's values converge within the limit.
      g->pageRank(ranks, 10, 0.1, 0.15);
      EXPECT_NEAR(std::accumulate(ranks.begin(), ranks.end(), 0.0), 1.0, 1e-12) << n;
    }
  }
}

TEST(PageRankTest, NeighbourSetsGiveTheDenseNumbersBitForBit) {
  std::mt19937 random(23);
  const double teleports[] = {0.15, 0.0, 1.0, 0.5, 1.5, -3.0, 1e300, -1e300,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
  int compared = 0;
  for (uint32_t n : {1u, 2u, 7u, 60u, 250u}) {
    for (size_t density : {size_t(0), size_t(1), size_t(4)}) {
      for (int directed = 0; directed < 2; ++directed) {
        const EdgeList edges = glRandomEdges(random, n, n * density);
        std::unique_ptr<GraphBase> g;
        if (directed) {
          g.reset(new Digraph(n, edges));
        } else {
          g.reset(new Graph(n, edges));
        }
        for (double teleport : teleports) {
          for (int32_t limit : {10, 3}) {
            Ranks dense, sparse;
            g->pageRankDense(dense, limit, -1.0, teleport);
            g->pageRankFromNeighbours(sparse, limit, -1.0, teleport);
            EXPECT_TRUE(sameBits(dense, sparse))
                << "n " << n << " density " << density << " directed " << directed
                << " teleport " << teleport << " limit " << limit;
            Ranks chosen;
            g->pageRank(chosen, limit, -1.0, teleport);
            EXPECT_TRUE(sameBits(chosen, dense));
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 5 * 3 * 2 * 10 * 2);
}

TEST(PageRankTest, GraphsPastTheDenseBoundAreRankedFromTheirNeighbours) {
  // 70000^2 cells lie past the 32-bit positions.
  const uint32_t n = 70000;
  std::mt19937 random(5);
  const Digraph d(n, glRandomEdges(random, n, 3 * n));
  Ranks ranks;
  d.pageRank(ranks, 10, 0.1, 0.15);
  ASSERT_EQ(ranks.size(), n);
  EXPECT_NEAR(std::accumulate(ranks.begin(), ranks.end(), 0.0), 1.0, 1e-9);
  Ranks neighbours;
  d.pageRankFromNeighbours(neighbours, 10, 0.1, 0.15);
  EXPECT_TRUE(sameBits(ranks, neighbours));
  EXPECT_GT(uint64_t(n) * n, GraphBase::kPageRankDenseCells);
}

}  // namespace
