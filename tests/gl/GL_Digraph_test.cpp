// Max flow with Dinic's method, the checks of its capacity and flow maps,
// and the strongly connected components.
#include "GL_Digraph.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <set>

#include "GL_testkit.h"
#include "qelax_childrun.h"

namespace {

// Checks Digraph's maximum flow and its strongly connected components on small worked cases,
// seeded random graphs and million-node paths. A flow test passes a capacity map to dinicMaxFlow,
// which fills a second map with one entry per graph edge, zero where nothing flows. The steps
// beneath it (residual graph, level graph, blocking flow, path search, augmentation) are also
// called on their own; maxFlow and findPath take edges out of the graph they run on. Random
// results are held to a recursive search, a cut or mutual reachability, and calls expected to end
// the process run in a child.
typedef std::vector<uint32_t> Nodes;

// Reports are compared as whole strings, so this text must match the one in the report to the
// character.
const char* const kDigraphFile = ".\\src\\lib\\gl\\GL_Digraph";

struct Capacity {
  uint32_t from;
  uint32_t to;
  double value;
};

// Edges and capacities are built from the same list, so no graph edge lacks a capacity, which
// would end the process.
EdgeList edgesOf(const std::vector<Capacity>& list) {
  EdgeList edges;
  for (const Capacity& c : list) edges.push_back({c.from, c.to});
  return edges;
}

EdgeValues valuesOf(const std::vector<Capacity>& list) {
  EdgeValues values;
  for (const Capacity& c : list) values[Edge(c.from, c.to)] = c.value;
  return values;
}

TEST(MaxFlowTest, TwoParallelPathsInOnePhase) {
  const std::vector<Capacity> caps = {{0, 1, 1}, {1, 3, 1}, {0, 2, 2}, {2, 3, 2}};
  const Digraph d(4, edgesOf(caps));
  // The stale entry for 3->3 must be gone afterwards: dinicMaxFlow replaces the map's contents
  // instead of adding to them.
  EdgeValues flow = {{Edge(3, 3), 9.0}};
  EXPECT_EQ(d.dinicMaxFlow(0, 3, valuesOf(caps), flow), 3.0);
  EXPECT_EQ(flow, valuesOf(caps));  // every edge full, nothing else

  // The first phase already blocks everything.
  EdgeValues zero;
  d.zeroFlow(zero);
  EdgeValues residual;
  // Under a zero flow each edge's residual capacity is its full capacity, so the level graph is
  // built as in the first phase.
  const std::unique_ptr<Digraph> r = d.residualGraph(residual, zero, valuesOf(caps));
  const std::unique_ptr<Digraph> level = r->levelGraph(0, 3);
  EdgeValues blocking;
  // maxFlow lowers residual while it fills blocking, and drops an edge once nothing is left on it.
  // Pushing 1 along 0->1->3 and 2 along 0->2->3 uses up all four edges.
  level->maxFlow(0, 3, residual, blocking);
  EXPECT_EQ(blocking, valuesOf(caps));
  EXPECT_EQ(level->getEdgeCount(), 0u);  // all saturated and removed
}

TEST(MaxFlowTest, DiamondLeavesTheCrossEdgeEmpty) {
  const std::vector<Capacity> caps = {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}, {1, 3, 1}, {2, 3, 1}};
  const Digraph d(4, edgesOf(caps));
  EdgeValues flow;
  // Nodes 1 and 2 are both one step from the source, so 1->2 joins nodes of the same level and the
  // two shortest paths carry 1 each. The unused edge still gets its zero entry, hence five
  // entries.
  EXPECT_EQ(d.dinicMaxFlow(0, 3, valuesOf(caps), flow), 2.0);
  EXPECT_EQ(flow.at(Edge(1, 2)), 0.0);
  EXPECT_EQ(flow.size(), 5u);
}

TEST(MaxFlowTest, UnreachableSinkAndEqualEnds) {
  const std::vector<Capacity> caps = {{0, 1, 4}, {2, 3, 4}, {3, 2, 1}};
  const Digraph d(4, edgesOf(caps));
  EdgeValues flow;
  EXPECT_EQ(d.dinicMaxFlow(0, 3, valuesOf(caps), flow), 0.0);
  EXPECT_EQ(flow.size(), 3u);
  for (const auto& entry : flow) EXPECT_EQ(entry.second, 0.0);
  flow[Edge(7, 7)] = 1.0;
  // Equal ends give 0 here, while maxFlow itself ends the process on them. The flow map is still
  // reset, so the entry for 7->7 disappears.
  EXPECT_EQ(d.dinicMaxFlow(2, 2, valuesOf(caps), flow), 0.0);
  EXPECT_EQ(flow.size(), 3u);
}

TEST(MaxFlowTest, FlowAgainstAnEdgeCancelsItsFlowFirst) {
  // 0->1->2->3 and 0->2, 1->3 with 2->1 present too: augmenting along
  // 2->1 must cancel flow on 1->2, never leave flow both ways.
  const std::vector<Capacity> caps = {{0, 1, 1}, {1, 2, 1}, {2, 1, 1}, {2, 3, 1},
                                      {0, 2, 1}, {1, 3, 1}};
  const Digraph d(4, edgesOf(caps));
  EdgeValues flow;
  EXPECT_EQ(d.dinicMaxFlow(0, 3, valuesOf(caps), flow), 2.0);
  EXPECT_FALSE(flow.at(Edge(1, 2)) > 0 && flow.at(Edge(2, 1)) > 0);

  EdgeValues f = {{Edge(0, 1), 0}, {Edge(1, 2), 3}, {Edge(2, 1), 0}, {Edge(2, 3), 0},
                  {Edge(0, 2), 0}, {Edge(1, 3), 0}};
  // Pushing 2 along 2->1 meets 3 already flowing on 1->2, so it only cancels: 3 - 2 = 1 remains
  // and 2->1 stays at 0.
  d.augmentFlow(f, {{Edge(2, 1), 2.0}});
  EXPECT_EQ(f.at(Edge(1, 2)), 1.0);
  EXPECT_EQ(f.at(Edge(2, 1)), 0.0);
  // Pushing 4 first cancels the remaining 1 on 1->2, and the other 3 become flow on 2->1.
  d.augmentFlow(f, {{Edge(2, 1), 4.0}});
  EXPECT_EQ(f.at(Edge(1, 2)), 0.0);
  EXPECT_EQ(f.at(Edge(2, 1)), 3.0);
}

TEST(MaxFlowTest, ValueIsOutMinusIn) {
  const Digraph d(3, {{0, 1}, {1, 0}, {0, 2}});
  const EdgeValues flow = {{Edge(0, 1), 2.5}, {Edge(1, 0), 0.0}, {Edge(0, 2), 1.0}};
  // Node 0 sends 2.5 + 1.0 and receives 0.0, which gives 3.5. A node that only receives has a
  // negative value, and the three values sum to zero.
  EXPECT_EQ(d.flowValue(flow, 0), 3.5);
  EXPECT_EQ(d.flowValue(flow, 1), -2.5);
  EXPECT_EQ(d.flowValue(flow, 2), -1.0);
}

TEST(MaxFlowTest, BadMapsEndTheProcess) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, so each case has to build
    // its graph and maps inside the call.
    void (*call)();
    std::string expected;
  };
  const Case cases[] = {
      {"missing capacity",
       [] {
         // The edge 0->2 is in the graph but has no entry in the capacity map passed below.
         const Digraph d(3, {{0, 1}, {1, 2}, {0, 2}});
         EdgeValues flow;
         d.dinicMaxFlow(0, 2, {{Edge(0, 1), 1}, {Edge(1, 2), 1}}, flow);
       },
       glInternalReport("Capacity not defined properly", kDigraphFile, 458)},
      {"missing flow",
       [] { Digraph(3, {{0, 1}, {1, 2}}).checkFlow({{Edge(0, 1), 1}}); },
       glInternalReport("Flow not defined properly", kDigraphFile, 478)},
      {"anti-parallel flows",
       [] {
         const Digraph d(6, {{2, 5}, {5, 2}});
         d.checkFlow({{Edge(2, 5), 1.0}, {Edge(5, 2), 1.0}});
       },
       glInternalReport("Positive flow defined on anti-parallel edges", kDigraphFile, 489)},
      {"blocking flow from a node to itself",
       [] {
         // Not const, because maxFlow removes edges from the graph it is called on.
         Digraph d(2, {{0, 1}});
         EdgeValues residual = {{Edge(0, 1), 1}};
         EdgeValues blocking;
         d.maxFlow(1, 1, residual, blocking);
       },
       glInternalReport("Max flow called where source same as destination", kDigraphFile, 223)},
      {"source out of range",
       [] {
         // Node 5 does not exist in a graph of two nodes; the report comes from the node access,
         // not from a check of the flow maps.
         const Digraph d(2, {{0, 1}});
         EdgeValues flow;
         d.dinicMaxFlow(5, 1, {{Edge(0, 1), 1}}, flow);
       },
       glNodeReport(5, 2)},
  };
  for (const Case& c : cases) {
    // The failing call ends its process, so it runs in a child and the test compares the exit
    // status and error text.
    const QELAXChildResult run = qelaxRunInChild(c.call);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.error, c.expected) << c.name;
  }
  // Accepted: one direction positive, or a missing reverse entry of an
  // edge that is not in the graph.
  const Digraph d(6, {{2, 5}, {5, 2}});
  d.checkFlow({{Edge(2, 5), 1.0}, {Edge(5, 2), 0.0}});
  // Both directions are positive in the map, but 5->2 is not an edge of this graph, so the pair
  // does not count as anti-parallel.
  Digraph(6, {{2, 5}}).checkFlow({{Edge(2, 5), 1.0}, {Edge(5, 2), 1.0}});
}

// The blocking-flow search as a recursion, to hold the explicit stack to
// the same paths and the same removed edges.
bool recursivePath(Digraph& g, uint32_t u, uint32_t sink, const EdgeValues& residual,
                   EdgeList& path, double& bottleneck) {
  // The largest double is the neutral start for the minimum taken while the calls return.
  if (u == sink) {
    bottleneck = DBL_MAX;
    return true;
  }
  // A failed neighbour is removed below, so the front is the next one to try, and the loop ends
  // when a path is found or none is left.
  while (!g.neighbours(u).empty()) {
    const uint32_t v = g.neighbours(u).front();
    path.push_back({u, v});
    if (recursivePath(g, v, sink, residual, path, bottleneck)) {
      // Each returning call lowers the bottleneck to its own edge's residual, so the source ends
      // up with the minimum over the path.
      if (residual.at(Edge(u, v)) < bottleneck) bottleneck = residual.at(Edge(u, v));
      return true;
    }
    path.pop_back();
    // An edge into a dead end is removed for good, so later searches on the same graph do not walk
    // it again.
    g.removeEdge({u, v});
  }
  return false;
}

TEST(MaxFlowTest, PathSearchFollowsTheRecursion) {
  std::mt19937 random(99);
  for (int round = 0; round < 40; ++round) {
    // At least two nodes: with one, source and sink would coincide, and an edge list without
    // self-loops could never be filled.
    const uint32_t n = 2 + random() % 20;
    // Acyclic: edges only upwards.
    EdgeList edges;
    EdgeValues residual;
    for (const Edge& e : glRandomEdges(random, n, random() % (3 * n), false)) {
      // Turning 7->3 into 3->7 rules out cycles. The recursion keeps no visited marks and would
      // not return from one.
      const Edge up(std::min(e.from, e.to), std::max(e.from, e.to));
      edges.push_back(up);
      residual[up] = 1 + random() % 4;
    }
    // Each search removes edges from its own copy, so the removals can be compared after every
    // round.
    Digraph mine(n, edges);
    Digraph plain(n, edges);
    EdgeValues left = residual;
    for (;;) {
      EdgeList a;
      EdgeList b;
      double bottleneckA = -1;
      double bottleneckB = -1;
      const bool foundA = mine.findPath(0, n - 1, left, a, bottleneckA);
      const bool foundB = recursivePath(plain, 0, n - 1, left, b, bottleneckB);
      ASSERT_EQ(foundA, foundB);
      EXPECT_EQ(a, b);
      EXPECT_EQ(glSets(mine), glSets(plain));
      // This exit is reached because each path found saturates its bottleneck edge, which is then
      // removed from both graphs.
      if (!foundA) break;
      EXPECT_EQ(bottleneckA, bottleneckB);
      for (const Edge& e : a) {
        left[e] -= bottleneckA;
        // The residuals are small whole numbers, which doubles subtract exactly, so comparing with
        // zero is reliable.
        if (left[e] == 0.0) {
          mine.removeEdge(e);
          plain.removeEdge(e);
        }
      }
    }
  }
}

TEST(MaxFlowTest, RandomFlowsAreFeasibleAndMatchACut) {
  std::mt19937 random(1234);
  for (int round = 0; round < 80; ++round) {
    const uint32_t n = 2 + random() % 14;
    const Digraph d(n, glRandomEdges(random, n, random() % (4 * n)));
    EdgeValues capacity;
    for (uint32_t i = 0; i < n; ++i) {
      // Reading the neighbour sets gives each distinct edge one capacity from 0 to 4, even if the
      // random list repeats it.
      for (uint32_t v : d.neighbours(i)) capacity[Edge(i, v)] = random() % 5;
    }
    const uint32_t source = random() % n;
    // The offset from the source is 1 to n - 1, so the sink differs from it: n = 5, source 3 and
    // offset 4 give 7 % 5 = 2.
    const uint32_t sink = (source + 1 + random() % (n - 1)) % n;
    EdgeValues flow;
    const double value = d.dinicMaxFlow(source, sink, capacity, flow);

    ASSERT_EQ(flow.size(), capacity.size());
    std::vector<double> balance(n, 0.0);
    for (const auto& entry : flow) {
      const Edge& e = entry.first;
      EXPECT_GE(entry.second, 0.0);
      EXPECT_LE(entry.second, capacity.at(e));
      balance[e.from] -= entry.second;
      balance[e.to] += entry.second;
      const auto back = flow.find(Edge(e.to, e.from));
      // A self-loop is its own reverse and would otherwise be reported as flow in both directions.
      if (e.from != e.to && back != flow.end()) {
        EXPECT_FALSE(entry.second > 0 && back->second > 0);
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (i != source && i != sink) {
        EXPECT_EQ(balance[i], 0.0) << i;
      }
    }
    // The balance is inflow minus outflow, so the source holds the negated value and the sink the
    // value itself.
    EXPECT_EQ(-balance[source], value);
    EXPECT_EQ(balance[sink], value);

    // The nodes the residual graph still reaches form a cut of capacity
    // equal to the value, and the sink is not among them.
    std::vector<bool> reached(n, false);
    NodeList stack = {source};
    reached[source] = true;
    while (!stack.empty()) {
      const uint32_t u = stack.back();
      stack.pop_back();
      for (const auto& entry : flow) {
        const Edge& e = entry.first;
        // n stands for no step. An edge can be followed forwards while it has spare capacity, and
        // backwards while it carries flow that could be cancelled.
        uint32_t next = n;
        if (e.from == u && entry.second < capacity.at(e)) next = e.to;
        if (e.to == u && entry.second > 0) next = e.from;
        if (next < n && !reached[next]) {
          reached[next] = true;
          stack.push_back(next);
        }
      }
    }
    EXPECT_FALSE(reached[sink]);
    double cut = 0.0;
    for (const auto& entry : capacity) {
      if (reached[entry.first.from] && !reached[entry.first.to]) cut += entry.second;
    }
    // No flow can exceed the capacity of a cut between source and sink, so equality shows that the
    // value is the maximum.
    EXPECT_EQ(cut, value) << "round " << round;
  }
}

TEST(MaxFlowTest, AMillionNodePathIsSearchedWithoutRecursion) {
  const uint32_t n = 1000000;
  const EdgeList edges = glPathEdges(n);
  EdgeValues residual;
  // Only the edge 500000->500001 has 0.5, so it limits the whole path and is the single edge
  // saturated.
  for (const Edge& e : edges) residual.emplace_hint(residual.end(), e, e.from == n / 2 ? 0.5 : 1.0);
  Digraph level(n, edges);
  EdgeValues blocking;
  level.maxFlow(0, n - 1, residual, blocking);
  EXPECT_EQ(blocking.size(), size_t(n - 1));
  EXPECT_EQ(blocking.at(Edge(0, 1)), 0.5);
  EXPECT_EQ(residual.at(Edge(0, 1)), 0.5);
  // The saturated edge left the graph, and so did every edge before it
  // once the second search found them leading to a dead end.
  EXPECT_FALSE(level.hasEdge({n / 2, n / 2 + 1}));
  // Edges 0->1 up to 500000->500001 are gone, 500001 of them, which leaves 999999 - 500001 =
  // 499998.
  EXPECT_EQ(level.getEdgeCount(), n - 1 - (n / 2 + 1));
  EXPECT_TRUE(level.hasEdge({n / 2 + 1, n / 2 + 2}));
}

TEST(ComponentsTest, AMillionNodePathIsCollectedWithoutRecursion) {
  const uint32_t n = 1000000;
  const Digraph path(n, glPathEdges(n));
  std::vector<bool> visited(n, false);
  NodeList reached;
  path.collectReachable(0, visited, reached);
  EXPECT_EQ(reached.size(), size_t(n));
  EXPECT_EQ(reached.back(), n - 1);
  NodeLists components;
  path.stronglyConnectedComponents(components);
  ASSERT_EQ(components.size(), size_t(n));
  // Node 0 finishes last in the depth-first search, so its component comes first and the order
  // follows the path.
  EXPECT_EQ(components.front(), Nodes({0}));
  EXPECT_EQ(components.back(), Nodes({n - 1}));
}

TEST(ComponentsTest, StronglyConnectedComponentsInFinishOrder) {
  NodeLists components = {{9}};
  // The finish order is 2, 1, 0. From 0 the reversed edges reach 1, and 2 is left alone. The old
  // content {9} is replaced.
  Digraph(3, {{0, 1}, {1, 0}, {1, 2}}).stronglyConnectedComponents(components);
  EXPECT_EQ(components, NodeLists({{0, 1}, {2}}));
  Digraph(4, {{1, 2}, {2, 3}, {3, 1}, {0, 3}}).stronglyConnectedComponents(components);
  // Finish order 2, 1, 3, 0: node 0 first; then 3 on the reversed edges.
  EXPECT_EQ(components, NodeLists({{0}, {3, 2, 1}}));
  Digraph(0).stronglyConnectedComponents(components);
  EXPECT_TRUE(components.empty());
}

TEST(ComponentsTest, CollectReachableInPreorder) {
  const Digraph d(6, {{0, 2}, {0, 1}, {2, 3}, {1, 3}, {3, 0}, {4, 5}});
  std::vector<bool> visited(6, false);
  visited[3] = true;
  NodeList list = {8};
  // Node 3 is marked beforehand, so it is neither listed nor passed through. The list is appended
  // to, keeping the 8, and 1 comes before 2 although 0->2 was given first.
  d.collectReachable(0, visited, list);
  EXPECT_EQ(list, Nodes({8, 0, 1, 2}));
  EXPECT_EQ(visited, std::vector<bool>({true, true, true, true, false, false}));
}

TEST(ComponentsTest, ComponentsPartitionRandomGraphsByMutualReach) {
  std::mt19937 random(5);
  for (int round = 0; round < 40; ++round) {
    const uint32_t n = 1 + random() % 30;
    const Digraph d(n, glRandomEdges(random, n, random() % (3 * n)));
    NodeLists components;
    d.stronglyConnectedComponents(components);
    std::vector<std::vector<int32_t>> distances(n);
    for (uint32_t i = 0; i < n; ++i) d.breadthFirstDistances(i, distances[i]);
    // -1 means not yet placed, which exposes both a node listed twice and a node left out.
    std::vector<int> componentOf(n, -1);
    for (size_t k = 0; k < components.size(); ++k) {
      for (uint32_t u : components[k]) {
        EXPECT_EQ(componentOf[u], -1) << "node " << u << " twice";
        componentOf[u] = int(k);
      }
    }
    for (uint32_t u = 0; u < n; ++u) {
      ASSERT_NE(componentOf[u], -1) << "node " << u << " missing";
      for (uint32_t v = 0; v < n; ++v) {
        const bool mutual = distances[u][v] >= 0 && distances[v][u] >= 0;
        // The equality works both ways: it fails if a component is split as well as if two are
        // merged.
        EXPECT_EQ(componentOf[u] == componentOf[v], mutual) << u << " " << v;
      }
    }
  }
}

}  // namespace
