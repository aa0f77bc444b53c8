// Operations of both kinds of graph: transpose, completeness, label
// pruning, breadth-first distances and depth-first search.
#include "GL_GraphBase.h"

#include <gtest/gtest.h>

#include "GL_Digraph.h"
#include "GL_Graph.h"
#include "GL_testkit.h"
#include "qelax_childrun.h"

namespace {

// Checks the operations that Digraph and Graph share through GraphBase, using small graphs with
// known answers, seeded random graphs and a million-node path. Label vectors map each node to a
// consecutive number, or -1 once it is removed, and pruning updates them while the graph stays
// const. The searches replace whatever their output vectors held. Depth-first search is also
// compared with a recursive version, for both kinds of graph.
typedef std::vector<uint32_t> Nodes;

TEST(GraphBaseTest, TransposeReversesDigraphsAndKeepsGraphs) {
  std::mt19937 random(7);
  const EdgeList edges = glRandomEdges(random, 12, 40);
  Digraph d(12, edges);
  const auto before = glSets(d);
  const uint32_t count = d.getEdgeCount();
  d.transpose();
  EXPECT_EQ(d.getEdgeCount(), count);
  // The list may hold repeats and self-loops; each edge must still be found reversed, and a
  // self-loop is its own reverse.
  for (const Edge& e : edges) EXPECT_TRUE(d.hasEdge({e.to, e.from}));
  d.transpose();
  EXPECT_EQ(glSets(d), before);

  Graph g(12, edges);
  const auto undirected = glSets(g);
  g.transpose();
  EXPECT_EQ(glSets(g), undirected);
  EXPECT_EQ(g.getEdgeCount(), Graph(12, edges).getEdgeCount());

  Digraph path(3, {{0, 1}, {1, 2}});
  path.transpose();
  // After the reversal node 0 has no outgoing edge, 1 points to 0 and 2 points to 1.
  EXPECT_EQ(glSets(path), std::vector<Nodes>({{}, {0}, {1}}));
}

TEST(GraphBaseTest, CompleteMeansEveryPossibleEdge) {
  // With no or one node there is no pair to connect, so a graph without edges counts as complete.
  EXPECT_TRUE(Graph(0).isComplete());
  EXPECT_TRUE(Digraph(0).isComplete());
  EXPECT_TRUE(Graph(1).isComplete());
  EXPECT_TRUE(Digraph(1).isComplete());
  EXPECT_TRUE(Graph(3, {{0, 1}, {1, 2}, {2, 0}}).isComplete());
  EXPECT_FALSE(Graph(3, {{0, 1}, {1, 2}}).isComplete());
  // A directed graph needs both directions of every pair.
  EXPECT_FALSE(Digraph(3, {{0, 1}, {1, 2}, {2, 0}}).isComplete());
  EXPECT_TRUE(Digraph(3, {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2}}).isComplete());
  // n(n-1) wraps in 32 bits from n = 65537 to 65536; half of it is 32768.
  EdgeList few;
  for (uint32_t i = 0; i < 32768; ++i) few.push_back({i, i + 1});
  // The 32768 edges equal the wrapped and halved count, so a 32-bit product would call this graph
  // complete; it really needs 2147516416 edges.
  EXPECT_FALSE(Graph(65537, few).isComplete());
  EXPECT_FALSE(Digraph(65537, few).isComplete());
}

TEST(GraphBaseTest, LabelsRenumberTheLiveNodes) {
  const Graph g(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  std::vector<int32_t> labels = {0, 1, 2, 3, 4};
  // Node 1 gets -1 and each label above its old one drops by one, so the live labels stay
  // consecutive from 0.
  g.removeNodeLabel(1, labels);
  EXPECT_EQ(labels, std::vector<int32_t>({0, -1, 1, 2, 3}));
  // Node 2 has neighbours 1 and 3, but 1 has lost its label and is not counted.
  EXPECT_EQ(g.countLabelledNeighbours(2, labels), 1u);
  EXPECT_EQ(g.countLabelledNeighbours(0, labels), 0u);
  // The argument is a node, not a label: node 3 carried label 2, so only node 4 moves down, from 3
  // to 2.
  g.removeNodeLabel(3, labels);
  EXPECT_EQ(labels, std::vector<int32_t>({0, -1, 1, -1, 2}));
}

TEST(GraphBaseTest, PruningTakesOnePassInNodeOrder) {
  const Graph path(3, {{0, 1}, {1, 2}});
  std::vector<int32_t> labels = {0, 1, 2};
  // A removal counts at once for the nodes after it. Node 0 has one neighbour and goes, which
  // leaves node 1 with only node 2, and then node 2 with none.
  EXPECT_EQ(path.pruneWeakNodes(2, labels), 3u);
  EXPECT_EQ(labels, std::vector<int32_t>({-1, -1, -1}));

  // A triangle with a tail 3-4: node 4 goes, then 3 is not visited again
  // in the same pass, so it needs a second one.
  const Graph tail(5, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}});
  labels = {0, 1, 2, 3, 4};
  // Node 3 still sees 2 and 4 when its turn comes, so it stays; node 4 has a single neighbour and
  // goes.
  EXPECT_EQ(tail.pruneWeakNodes(2, labels), 1u);
  EXPECT_EQ(labels, std::vector<int32_t>({0, 1, 2, 3, -1}));
  EXPECT_EQ(tail.pruneWeakNodes(2, labels), 1u);
  EXPECT_EQ(labels, std::vector<int32_t>({0, 1, 2, -1, -1}));
  // Each triangle node keeps two labelled neighbours, and nodes already at -1 are not counted
  // again. A result of 0 shows that further passes would change nothing.
  EXPECT_EQ(tail.pruneWeakNodes(2, labels), 0u);
  EXPECT_EQ(tail.pruneWeakNodes(0, labels), 0u);
}

TEST(GraphBaseTest, BreadthFirstDistances) {
  const Digraph d(4, {{0, 1}, {1, 2}});
  std::vector<int32_t> distances = {9, 9, 9, 9, 9, 9};
  d.breadthFirstDistances(0, distances);
  // The vector shrinks from six entries to one per node, and -1 marks node 3, which cannot be
  // reached.
  EXPECT_EQ(distances, std::vector<int32_t>({0, 1, 2, -1}));
  d.breadthFirstDistances(2, distances);
  EXPECT_EQ(distances, std::vector<int32_t>({-1, -1, 0, -1}));
  const Graph g(4, {{0, 1}, {1, 2}});
  g.breadthFirstDistances(2, distances);
  // Undirected edges are walked both ways, so node 2 now reaches 1 and 0, unlike in the directed
  // graph.
  EXPECT_EQ(distances, std::vector<int32_t>({2, 1, 0, -1}));

  const QELAXChildResult run = qelaxRunInChild([] {
    std::vector<int32_t> out;
    // Nodes run from 0 to 3, so 4 is the first start node out of range.
    Digraph(4).breadthFirstDistances(4, out);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error, glNodeReport(4, 4));
}

TEST(GraphBaseTest, DepthFirstTimesAndFinishOrder) {
  const Digraph path(3, {{0, 1}, {1, 2}});
  SearchTimes times;
  NodeList finish = {7, 7};
  path.depthFirstSearch(times, finish);
  // One clock ticks on entering and on finishing a node: 0, 1, 2 enter at 1, 2, 3, then 2, 1, 0
  // finish at 4, 5, 6.
  EXPECT_EQ(times, SearchTimes({{1, 6}, {2, 5}, {3, 4}}));
  EXPECT_EQ(finish, Nodes({2, 1, 0}));

  // Restarts from the lowest unvisited node.
  const Digraph two(4, {{2, 0}, {3, 1}});
  two.depthFirstSearch(times, finish);
  // The edges of 2 and 3 lead to nodes already visited, so each node is a search of its own, and
  // the clock runs on between them.
  EXPECT_EQ(times, SearchTimes({{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
  EXPECT_EQ(finish, Nodes({0, 1, 2, 3}));

  Digraph(0).depthFirstSearch(times, finish);
  EXPECT_TRUE(times.empty());
  EXPECT_TRUE(finish.empty());
}

// The search as a recursion, to hold the explicit stack to the same order.
void recursiveVisit(const GraphBase& g, uint32_t u, SearchTimes& times, NodeList& finish,
                    std::vector<bool>& visited, int32_t& clock) {
  times[u].first = ++clock;
  // Marked before its neighbours are looked at, so a cycle or self-loop does not enter the node
  // again.
  visited[u] = true;
  for (uint32_t v : g.neighbours(u)) {
    if (!visited[v]) recursiveVisit(g, v, times, finish, visited, clock);
  }
  times[u].second = ++clock;
  finish.push_back(u);
}

TEST(GraphBaseTest, DepthFirstSearchVisitsAsTheRecursionWould) {
  std::mt19937 random(42);
  for (int round = 0; round < 30; ++round) {
    const uint32_t n = 1 + random() % 40;
    const EdgeList edges = glRandomEdges(random, n, random() % (3 * n));
    const Digraph d(n, edges);
    const Graph g(n, edges);
    // The casts give both pointers the one type that the braced list needs.
    for (const GraphBase* graph : {static_cast<const GraphBase*>(&d),
                                   static_cast<const GraphBase*>(&g)}) {
      SearchTimes times;
      NodeList finish;
      graph->depthFirstSearch(times, finish);
      // Sized beforehand because recursiveVisit writes the times by node index.
      SearchTimes expectedTimes(n, {0, 0});
      NodeList expectedFinish;
      std::vector<bool> visited(n, false);
      int32_t clock = 0;
      for (uint32_t i = 0; i < n; ++i) {
        if (!visited[i]) recursiveVisit(*graph, i, expectedTimes, expectedFinish, visited, clock);
      }
      EXPECT_EQ(times, expectedTimes);
      EXPECT_EQ(finish, expectedFinish);
    }
  }
}

TEST(GraphBaseTest, AMillionNodePathIsSearchedWithoutRecursion) {
  const uint32_t n = 1000000;
  const Digraph path(n, glPathEdges(n));
  SearchTimes times;
  NodeList finish;
  path.depthFirstSearch(times, finish);
  // Node 0 is entered at 1 and finished at the last of the 2n ticks, while the end node is entered
  // at n and finished at once, at n + 1.
  EXPECT_EQ(times[0], std::make_pair(1, int32_t(2 * n)));
  EXPECT_EQ(times[n - 1], std::make_pair(int32_t(n), int32_t(n + 1)));
  EXPECT_EQ(finish.front(), n - 1);
  EXPECT_EQ(finish.back(), 0u);
  std::vector<int32_t> distances;
  path.breadthFirstDistances(0, distances);
  EXPECT_EQ(distances[n - 1], int32_t(n - 1));
}

}  // namespace
