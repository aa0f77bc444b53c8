/*
 * Changes and examines the graph through one adjacency store, whose directed flag is fixed at
 * construction. Pruning works on the caller's label vector instead of the graph, so a removed node
 * keeps its edges and is merely skipped when live neighbours are counted. Both searches follow the
 * neighbour sets, and the depth-first one threads a single clock through all its trees.
 */
#include "GL_GraphBase.h"

GraphBase::GraphBase(bool directed, uint32_t nodeCount, const EdgeList& edges)
    : adjacency(directed, nodeCount, edges) {}

GraphBase::~GraphBase() {}

void GraphBase::transpose() {
  // Every undirected edge would come back as itself.
  if (!adjacency.isDirected()) return;
  // The edges are read from a copy because the store is emptied before being refilled; edge 2->5
  // comes back as 5->2.
  const AdjacencyLists scratch(adjacency);
  adjacency.clearEdges();
  const uint32_t n = scratch.getNodeCount();
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t v : scratch.neighbours(j)) adjacency.addEdge(Edge(v, j));
  }
}

bool GraphBase::isComplete() const {
  // 64 bits are needed: from 65537 nodes on, n * (n - 1) no longer fits in 32.
  const uint64_t n = getNodeCount();
  const uint64_t ordered = n == 0 ? 0 : n * (n - 1);
  const uint64_t possible = isDirected() ? ordered : ordered / 2;
  return possible == getEdgeCount();
}

// Removing node 1 from labels 0 1 2 3 leaves 0 -1 1 2. The node must still be live, since a second
// removal would lower the later numbers again.
void GraphBase::removeNodeLabel(uint32_t node, std::vector<int32_t>& labels) const {
  checkNode(node);
  labels[node] = -1;
  const uint32_t n = getNodeCount();
  for (uint32_t i = node + 1; i < n; ++i) {
    if (labels[i] != -1) --labels[i];
  }
}

uint32_t GraphBase::countLabelledNeighbours(uint32_t node,
                                            const std::vector<int32_t>& labels) const {
  uint32_t count = 0;
  for (uint32_t v : neighbours(node)) {
    if (labels[v] != -1) ++count;
  }
  return count;
}

uint32_t GraphBase::pruneWeakNodes(uint32_t k, std::vector<int32_t>& labels) const {
  uint32_t removed = 0;
  const uint32_t n = getNodeCount();
  for (uint32_t i = 0; i < n; ++i) {
    // Earlier nodes are not looked at again, so a survivor may end the pass with fewer than k live
    // neighbours.
    if (labels[i] != -1 && countLabelledNeighbours(i, labels) < k) {
      removeNodeLabel(i, labels);
      ++removed;
    }
  }
  return removed;
}

void GraphBase::breadthFirstDistances(uint32_t source, std::vector<int32_t>& distances) const {
  checkNode(source);
  distances.assign(getNodeCount(), -1);
  distances[source] = 0;
  NodeList queue;
  queue.push_back(source);
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t u = queue[head];
    for (uint32_t v : neighbours(u)) {
      // The -1 doubles as the unvisited mark, so a node is queued once, at its shortest distance.
      if (distances[v] != -1) continue;
      distances[v] = distances[u] + 1;
      queue.push_back(v);
    }
  }
}

void GraphBase::depthFirstSearch(SearchTimes& times, NodeList& finishOrder) const {
  const uint32_t n = getNodeCount();
  times.assign(n, std::make_pair(0, 0));
  finishOrder.clear();
  finishOrder.reserve(n);
  std::vector<bool> visited(n, false);
  int32_t clock = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!visited[i]) dfsVisit(i, times, finishOrder, visited, clock);
  }
}

void GraphBase::dfsVisit(uint32_t node, SearchTimes& times, NodeList& finishOrder,
                         std::vector<bool>& visited, int32_t& clock) const {
  // With the single edge 0->1, node 0 gets times (1, 4) and node 1 gets (2, 3), so 1 finishes
  // first.
  depthFirstWalk(
      node, visited, [&](uint32_t v) { times[v].first = ++clock; },
      [&](uint32_t v) {
        times[v].second = ++clock;
        finishOrder.push_back(v);
      });
}
