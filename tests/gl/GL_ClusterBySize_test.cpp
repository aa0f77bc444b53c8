// Clustering by size: the growth rule, the start order, the densities,
// agreement with a plain rendering of the rule, and large inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <set>

#include "GL_Digraph.h"
#include "GL_Graph.h"
#include "GL_testkit.h"

namespace {

// Runs clusterBySize on small graphs with results worked out by hand, on random graphs and on two
// large ones. The random results must equal those of plainCluster, a slow reference that orders
// nodes by falling degree, grows groups breadth first up to the limit, drops groups of one and
// computes densities. The same results are then checked without the reference, by recounting inner
// pairs from the edge list. The large graphs guard the arithmetic of the density and the running
// time.
typedef std::vector<uint32_t> Nodes;

// densities[k] belongs to clusters[k], so both lists must have the same length.
struct Clustering {
  NodeLists clusters;
  std::vector<double> densities;
};

// clusterBySize appends to its output lists, so a fresh Clustering is needed to see the result of
// one call alone.
Clustering cluster(const GraphBase& g, int32_t maxSize) {
  Clustering c;
  g.clusterBySize(c.clusters, maxSize, c.densities);
  return c;
}

// The rule as plainly as it can be written: degree map, fresh flags per
// group, members found by searching the group's list.
Clustering plainCluster(const GraphBase& g, int32_t maxSize) {
  Clustering c;
  const uint32_t n = g.getNodeCount();
  if (n == 0) return c;
  const int64_t limit = maxSize < 0 ? int64_t(n) : int64_t(maxSize);
  std::map<uint32_t, Nodes> byDegree;
  Nodes degrees;
  for (uint32_t i = 0; i < n; ++i) {
    // The degree is the number of distinct neighbours. In a digraph that means outgoing edges
    // only, and a self-loop counts once.
    const uint32_t d = static_cast<uint32_t>(g.neighbours(i).size());
    byDegree[d].push_back(i);
    degrees.push_back(d);
  }
  std::sort(degrees.begin(), degrees.end());
  std::reverse(degrees.begin(), degrees.end());
  Nodes order;
  // Each step appends all nodes of one degree and skips as many positions, so no degree is handled
  // twice. The path 0-1-2-3 has sorted degrees 2, 2, 1, 1 and gives the order 1, 2, 0, 3.
  for (size_t pos = 0; pos < n;) {
    const Nodes& list = byDegree[degrees[pos]];
    order.insert(order.end(), list.begin(), list.end());
    pos += list.size();
  }
  std::vector<bool> assigned(n, false);
  // Assigned nodes are never released, so p only moves forward through the order.
  size_t p = 0;
  uint32_t start = order[0];
  for (;;) {
    c.clusters.emplace_back();
    Nodes& group = c.clusters.back();
    // These flags last for one group only. A node that was queued but not taken before the limit
    // stays unassigned, and a later group may still take it.
    std::vector<bool> seen(n, false);
    std::deque<uint32_t> queue = {start};
    seen[start] = true;
    int64_t m = 0;
    // The start node is taken before the limit is tested, so even a limit of 0 assigns one node
    // per round and the outer loop ends.
    do {
      const uint32_t u = queue.front();
      queue.pop_front();
      assigned[u] = true;
      ++m;
      group.push_back(u);
      // The test comes before the whole neighbour list is queued, so the queue may overshoot the
      // limit; the loop condition makes the cut. On the path with limit 2, node 1 queues 0 and 2,
      // takes 0 and leaves 2 to start the next group.
      if (m + int64_t(queue.size()) < limit) {
        for (uint32_t v : g.neighbours(u)) {
          if (assigned[v] || seen[v]) continue;
          queue.push_back(v);
          seen[v] = true;
        }
      }
    } while (!queue.empty() && m < limit);
    while (p < n && assigned[order[p]]) ++p;
    if (p == n) break;
    start = order[p];
  }
  for (auto it = c.clusters.begin(); it != c.clusters.end();) {
    // Ordered pairs are counted: an undirected edge between two members is met from both ends and
    // adds 2, a directed one adds 1, and a self-loop adds 1.
    int64_t count = 0;
    for (uint32_t u : *it) {
      for (uint32_t v : g.neighbours(u)) {
        if (std::find(it->begin(), it->end(), v) != it->end()) ++count;
      }
    }
    // Groups of one go before the division below, where s * (s - 1) would be 0.
    if (it->size() == 1) {
      it = c.clusters.erase(it);
      continue;
    }
    const int64_t s = int64_t(it->size());
    c.densities.push_back(double(count) / double(s * (s - 1)));
    ++it;
  }
  return c;
}

TEST(ClusterBySizeTest, AStarIsCutInBreadthFirstOrder) {
  // Node 0 has the highest degree and takes 1 and 2. Nodes 3, 4 and 5 are then left as single
  // groups and dropped. The two inner edges count as 4 of 6 ordered pairs.
  const Graph star(6, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}});
  const Clustering c = cluster(star, 3);
  EXPECT_EQ(c.clusters, NodeLists({{0, 1, 2}}));
  ASSERT_EQ(c.densities.size(), 1u);
  EXPECT_DOUBLE_EQ(c.densities[0], 4.0 / 6.0);
}

TEST(ClusterBySizeTest, SeparateTrianglesAreTwoFullGroups) {
  const Graph g(6, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}});
  const Clustering c = cluster(g, 10);
  EXPECT_EQ(c.clusters, NodeLists({{0, 1, 2}, {3, 4, 5}}));
  EXPECT_EQ(c.densities, std::vector<double>({1.0, 1.0}));
}

TEST(ClusterBySizeTest, TheBestConnectedLowestNodeStarts) {
  const Graph path(4, {{0, 1}, {1, 2}, {2, 3}});
  Clustering c = cluster(path, 2);
  EXPECT_EQ(c.clusters, NodeLists({{1, 0}, {2, 3}}));
  EXPECT_EQ(c.densities, std::vector<double>({1.0, 1.0}));
  // A negative size means the node count: one group per component.
  c = cluster(path, -1);
  EXPECT_EQ(c.clusters, NodeLists({{1, 0, 2, 3}}));
  // Three edges give 6 of the 4 * 3 = 12 ordered pairs.
  EXPECT_EQ(c.densities, std::vector<double>({0.5}));
  // Nodes 4, 5 and 6 have degree 2 and come before 0 and 1, despite their higher numbers. Nodes 2
  // and 3 have no edges and leave no group.
  const Graph apart(7, {{0, 1}, {5, 4}, {4, 6}, {6, 5}});
  c = cluster(apart, -7);
  EXPECT_EQ(c.clusters, NodeLists({{4, 5, 6}, {0, 1}}));
}

TEST(ClusterBySizeTest, SizesBelowTwoLeaveNoGroups) {
  const Graph g(6, {{0, 1}, {1, 2}, {2, 0}, {3, 4}});
  for (int32_t maxSize : {0, 1}) {
    const Clustering c = cluster(g, maxSize);
    EXPECT_TRUE(c.clusters.empty()) << maxSize;
    EXPECT_TRUE(c.densities.empty()) << maxSize;
  }
}

TEST(ClusterBySizeTest, ResultsAreAppended) {
  // The group {7} was there before the call and must survive, although a new group of one would be
  // dropped.
  NodeLists clusters = {{7}, {8, 9}};
  std::vector<double> densities = {0.25};
  Graph(0).clusterBySize(clusters, 5, densities);
  EXPECT_EQ(clusters, NodeLists({{7}, {8, 9}}));
  EXPECT_EQ(densities, std::vector<double>({0.25}));

  Graph(3, {{0, 1}}).clusterBySize(clusters, 5, densities);
  EXPECT_EQ(clusters, NodeLists({{7}, {8, 9}, {0, 1}}));
  EXPECT_EQ(densities, std::vector<double>({0.25, 1.0}));
}

TEST(ClusterBySizeTest, DirectedDensityCountsInnerEdges) {
  // Three directed edges fill 3 of the 6 ordered pairs.
  const Digraph cycle(3, {{0, 1}, {1, 2}, {2, 0}});
  const Clustering c = cluster(cycle, 10);
  EXPECT_EQ(c.clusters, NodeLists({{0, 1, 2}}));
  EXPECT_EQ(c.densities, std::vector<double>({0.5}));
}

TEST(ClusterBySizeTest, DensitiesOfLargeGroupsDoNotOverflow) {
  // s(s-1) leaves the signed 32-bit range from s = 46342.
  const uint32_t leaves = 46341;
  EdgeList edges;
  for (uint32_t i = 1; i <= leaves; ++i) edges.push_back({0, i});
  // The star forms one group of 46342 nodes, for which s(s-1) is 2147534622, just above the signed
  // maximum of 2147483647.
  const Clustering c = cluster(Graph(leaves + 1, edges), -1);
  ASSERT_EQ(c.clusters.size(), 1u);
  EXPECT_EQ(c.clusters[0].size(), size_t(leaves) + 1);
  EXPECT_DOUBLE_EQ(c.densities[0], (2.0 * leaves) / (46342.0 * 46341.0));
}

TEST(ClusterBySizeTest, GroupsFollowTheRuleOnRandomGraphs) {
  std::mt19937 random(2024);
  for (int round = 0; round < 60; ++round) {
    const uint32_t n = 1 + random() % 50;
    const EdgeList edges = glRandomEdges(random, n, random() % (2 * n + 1));
    // Gives sizes from -2 to 6, which covers the unlimited case, the sizes that leave no groups
    // and real cuts.
    const int32_t maxSize = int32_t(random() % 9) - 2;
    const Graph g(n, edges);
    const Digraph d(n, edges);
    for (const GraphBase* graph : {static_cast<const GraphBase*>(&g),
                                   static_cast<const GraphBase*>(&d)}) {
      const Clustering c = cluster(*graph, maxSize);
      const Clustering plain = plainCluster(*graph, maxSize);
      EXPECT_EQ(c.clusters, plain.clusters);
      EXPECT_EQ(c.densities, plain.densities);

      ASSERT_EQ(c.clusters.size(), c.densities.size());
      std::set<uint32_t> used;
      for (size_t k = 0; k < c.clusters.size(); ++k) {
        const Nodes& group = c.clusters[k];
        EXPECT_GE(group.size(), 2u);
        // For sizes 0 and 1 this contradicts the check above for at least two members, so any
        // group at all fails the test.
        if (maxSize >= 0) {
          EXPECT_LE(group.size(), size_t(maxSize));
        }
        const std::set<uint32_t> members(group.begin(), group.end());
        for (uint32_t u : group) {
          EXPECT_TRUE(used.insert(u).second) << "node " << u << " in two groups";
        }
        // Recount the inner pairs from the edge list (each distinct pair once).
        std::set<std::pair<uint32_t, uint32_t>> inner;
        for (const Edge& e : edges) {
          if (!members.count(e.from) || !members.count(e.to)) continue;
          inner.insert({e.from, e.to});
          // A self-loop inserts the same pair twice and so counts once, as in the reference.
          if (!graph->isDirected()) inner.insert({e.to, e.from});
        }
        const double s = double(group.size());
        EXPECT_DOUBLE_EQ(c.densities[k], double(inner.size()) / (s * (s - 1))) << k;
      }
    }
  }
}

TEST(ClusterBySizeTest, AMillionNodesOfSmallComponentsTakeLittleTime) {
  // Triangles, pairs and isolated nodes: some 600,000 groups.
  const uint32_t n = 1000000;
  EdgeList edges;
  uint32_t i = 0;
  for (; i + 3 <= n / 2; i += 3) {
    edges.push_back({i, i + 1});
    edges.push_back({i + 1, i + 2});
    edges.push_back({i + 2, i});
  }
  // Pairs start at node 499998, after 166666 triangles, and stop at 999000, which leaves the last
  // 1000 nodes without edges.
  for (; i + 2 <= n - 1000; i += 2) edges.push_back({i, i + 1});
  const Graph g(n, edges);
  // The processor time the test takes, which a busy machine does not
  // stretch as it stretches the wall time.
  const std::clock_t start = std::clock();
  const Clustering c = cluster(g, 10);
  const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
  // Generous: a cost per group over all nodes would take hours.
  EXPECT_LT(seconds, 30.0);
  const size_t triangles = (n / 2) / 3;
  const size_t pairs = (n - 1000 - 3 * triangles) / 2;
  EXPECT_EQ(c.clusters.size(), triangles + pairs);
  // Triangle nodes have degree 2 and start first, pairs follow with degree 1, and the isolated
  // nodes at the end are dropped, so the last group is a pair.
  EXPECT_EQ(c.clusters.front(), Nodes({0, 1, 2}));
  EXPECT_EQ(c.clusters.back().size(), 2u);
  // ASSERT stops at the first wrong density instead of reporting several hundred thousand.
  for (double density : c.densities) ASSERT_EQ(density, 1.0);
}

}  // namespace
