// The neighbour store: distinct edges, both directions of undirected
// edges, self-loops, node checks and bulk construction.
#include "GL_AdjacencyLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "GL_Digraph.h"
#include "GL_Graph.h"
#include "GL_testkit.h"
#include "qelax_childrun.h"

namespace {

// Checks the edge store both directly, as AdjacencyLists with its directed flag, and through Graph
// (undirected) and Digraph (directed). The cases follow edges from the constructor's list or
// addEdge into the neighbour sets, then compare those sets, getEdgeCount and hasEdge, which must
// agree after each change. A randomised case measures both ways of building against a std::set of
// distinct pairs. Calls with bad node numbers run in a child process, because they are expected to
// end it with status 1.
typedef std::vector<uint32_t> Nodes;

TEST(AdjacencyListsTest, RepeatedAndAbsentEdgesChangeNothing) {
  for (bool directed : {true, false}) {
    AdjacencyLists a(directed, 4, {{0, 1}, {1, 2}, {0, 1}, {1, 2}, {0, 1}});
    EXPECT_EQ(a.getEdgeCount(), 2u);
    EXPECT_EQ(a.neighbours(0).size(), 1u);
    a.addEdge({0, 1});
    // Undirected, this repeats {1, 2} and the count stays 2; directed, 2 to 1 is a new edge and
    // makes 3.
    a.addEdge({2, 1});  // the same undirected edge as {1, 2}
    EXPECT_EQ(a.getEdgeCount(), directed ? 3u : 2u);
    a.removeEdge({3, 0});
    a.removeEdge({0, 3});
    EXPECT_EQ(a.getEdgeCount(), directed ? 3u : 2u);
    // Only the reverse of this edge was ever added. The directed store therefore finds nothing to
    // remove and keeps 3, while the undirected one loses {0, 1} and drops from 2 to 1.
    a.removeEdge({1, 0});
    EXPECT_EQ(a.getEdgeCount(), directed ? 3u : 1u);
    EXPECT_EQ(a.hasEdge({0, 1}), directed);
  }
}

TEST(AdjacencyListsTest, UndirectedEdgesJoinBothNodes) {
  Graph g(6);
  g.addEdge({3, 5});
  EXPECT_EQ(glSet(g, 3), Nodes({5}));
  EXPECT_EQ(glSet(g, 5), Nodes({3}));
  EXPECT_EQ(g.getEdgeCount(), 1u);
  EXPECT_TRUE(g.hasEdge({5, 3}));
  g.removeEdge({5, 3});
  EXPECT_TRUE(g.neighbours(3).empty());
  EXPECT_TRUE(g.neighbours(5).empty());
  EXPECT_EQ(g.getEdgeCount(), 0u);

  Digraph d(6);
  d.addEdge({3, 5});
  EXPECT_EQ(glSet(d, 3), Nodes({5}));
  EXPECT_TRUE(d.neighbours(5).empty());
  EXPECT_FALSE(d.hasEdge({5, 3}));
  EXPECT_EQ(d.getEdgeCount(), 1u);
}

TEST(AdjacencyListsTest, ASelfLoopIsOneEntryAndOneEdge) {
  // The loop is listed twice and must be stored once: node 2 sees itself and 0, and the count is
  // 2.
  Graph built(3, {{2, 2}, {2, 2}, {0, 2}});
  Graph added(3);
  added.addEdge({2, 2});
  added.addEdge({2, 2});
  added.addEdge({0, 2});
  for (const Graph* g : {&built, &added}) {
    EXPECT_EQ(glSet(*g, 2), Nodes({0, 2}));
    EXPECT_EQ(g->getEdgeCount(), 2u);
  }
  added.removeEdge({2, 2});
  EXPECT_EQ(glSet(added, 2), Nodes({0}));
  EXPECT_EQ(added.getEdgeCount(), 1u);
}

TEST(AdjacencyListsTest, ClearEdgesKeepsTheNodes) {
  Digraph d(3, {{0, 1}, {1, 2}});
  AdjacencyLists copy(d.getAdjacency());
  copy.clearEdges();
  EXPECT_EQ(copy.getNodeCount(), 3u);
  EXPECT_EQ(copy.getEdgeCount(), 0u);
  EXPECT_TRUE(copy.neighbours(1).empty());
  EXPECT_EQ(d.getEdgeCount(), 2u);  // the copy is a copy
}

TEST(AdjacencyListsTest, BuildingFromAListEqualsAddingEdgeByEdge) {
  // The fixed seed makes each run draw the same graphs, so a failing round can be repeated.
  std::mt19937 random(18);
  for (int round = 0; round < 20; ++round) {
    const uint32_t n = 1 + random() % 30;
    const EdgeList edges = glRandomEdges(random, n, random() % 120);
    for (bool directed : {true, false}) {
      const AdjacencyLists built(directed, n, edges);
      AdjacencyLists added(directed, n);
      std::set<std::pair<uint32_t, uint32_t>> distinct;
      for (const Edge& e : edges) {
        added.addEdge(e);
        // Ordering an undirected pair as (min, max) makes {4, 2} and {2, 4} one entry, so the
        // set's size is the expected edge count.
        distinct.insert(directed ? std::make_pair(e.from, e.to)
                                 : std::make_pair(std::min(e.from, e.to), std::max(e.from, e.to)));
      }
      EXPECT_EQ(built.getEdgeCount(), distinct.size());
      EXPECT_EQ(added.getEdgeCount(), distinct.size());
      for (uint32_t i = 0; i < n; ++i) {
        const NeighbourSet& a = built.neighbours(i);
        const NeighbourSet& b = added.neighbours(i);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << i;
        // Sorted and without equal neighbours side by side means strictly ascending, so no node is
        // listed twice.
        EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
        EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
      }
    }
  }
}

TEST(AdjacencyListsTest, NodeNumbersMustBeBelowTheNodeCount) {
  Digraph d(5);
  d.checkNode(4);
  d.addEdge({4, 4});
  EXPECT_TRUE(d.hasEdge({4, 4}));

  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so each case builds its own
    // graph inside the call.
    void (*call)();
    uint32_t node;
    uint32_t size;
  };
  // The constructor case holds two bad edges, {1, 4} and {9, 0}, and expects node 4 in the report.
  // With no nodes at all, even node 0 is out of range.
  const Case cases[] = {
      {"checkNode", [] { Digraph(5).checkNode(5); }, 5, 5},
      {"neighbours", [] { Graph(5).neighbours(7); }, 7, 5},
      {"addEdge to", [] { Digraph(5).addEdge({0, 5}); }, 5, 5},
      {"hasEdge from", [] { Graph(5).hasEdge({4294967295u, 0}); }, 4294967295u, 5},
      {"removeEdge", [] { Digraph(2).removeEdge({2, 0}); }, 2, 2},
      {"constructor, first bad edge in list order",
       [] { Graph(3, {{0, 1}, {1, 4}, {9, 0}}); }, 4, 3},
      {"empty graph", [] { Digraph(0).neighbours(0); }, 0, 0},
  };
  for (const Case& c : cases) {
    const QELAXChildResult run = qelaxRunInChild(c.call);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.error, glNodeReport(c.node, c.size)) << c.name;
  }
}

}  // namespace
