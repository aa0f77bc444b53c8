/*
 * Computes maximum flows and strongly connected components of a directed graph, with edge values
 * held in maps keyed by Edge. dinicMaxFlow starts from zero flow and repeats a round:
 * residualGraph turns flow and capacity into remaining room, levelGraph keeps the shortest
 * source-to-sink paths in it, maxFlow uses these up through findPath, and augmentFlow adds the
 * result to the flow. The rounds end when no path is left. maxFlow and findPath remove edges from
 * the graph they are called on, so they run on the temporary level graph.
 */
#include "GL_Digraph.h"

#include <limits>

#include "BASE_MlException.h"

namespace {
const char* const kThisFile = ".\\src\\lib\\gl\\GL_Digraph";

// The value of an edge that the checks guarantee to be present.
double valueOf(const EdgeValues& values, uint32_t from, uint32_t to) {
  return values.at(Edge(from, to));
}
}  // namespace

Digraph::Digraph(uint32_t nodeCount, const EdgeList& edges) : GraphBase(true, nodeCount, edges) {}

Digraph::~Digraph() {}

void Digraph::checkCapacity(const EdgeValues& capacity) const {
  const uint32_t n = getNodeCount();
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t a : neighbours(i)) {
      // Only the presence of a value is tested, not its sign; entries for pairs that are not edges
      // are ignored.
      if (capacity.find(Edge(i, a)) == capacity.end()) {
        baseFailInternal("Capacity not defined properly", kThisFile, 458);
      }
    }
  }
}

void Digraph::checkFlow(const EdgeValues& flow) const {
  const uint32_t n = getNodeCount();
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t a : neighbours(i)) {
      const auto forward = flow.find(Edge(i, a));
      if (forward == flow.end()) baseFailInternal("Flow not defined properly", kThisFile, 478);
      // Each anti-parallel pair once, from its higher-numbered end.
      if (a >= i || !hasEdge(Edge(a, i))) continue;
      const auto backward = flow.find(Edge(a, i));
      if (backward != flow.end() && forward->second > 0 && backward->second > 0) {
        baseFailInternal("Positive flow defined on anti-parallel edges", kThisFile, 489);
      }
    }
  }
}

void Digraph::zeroFlow(EdgeValues& flow) const {
  flow.clear();
  const uint32_t n = getNodeCount();
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t a : neighbours(i)) flow.emplace_hint(flow.end(), Edge(i, a), 0.0);
  }
}

double Digraph::flowValue(const EdgeValues& flow, uint32_t source) const {
  checkFlow(flow);
  double out = 0.0;
  for (uint32_t b : neighbours(source)) out += valueOf(flow, source, b);
  double in = 0.0;
  const uint32_t n = getNodeCount();
  for (uint32_t i = 0; i < n; ++i) {
    // The sets hold outgoing neighbours only, so incoming edges are found by asking each node. A
    // self-loop at the source is in both sums and cancels out.
    if (neighbours(i).contains(source)) in += valueOf(flow, i, source);
  }
  return out - in;
}

std::unique_ptr<Digraph> Digraph::residualGraph(EdgeValues& residual, const EdgeValues& flow,
                                                const EdgeValues& capacity) const {
  checkFlow(flow);
  checkCapacity(capacity);
  EdgeList edges;
  const uint32_t n = getNodeCount();
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t b : neighbours(i)) {
      const double d = valueOf(flow, i, b);
      const bool reverseIsEdge = neighbours(b).contains(i);
      // Room on i->b is its free capacity plus the opposite flow that can be cancelled: capacity
      // 5, flow 0 here and 2 on b->i give 5 + 2 - 0 = 7.
      double m = valueOf(capacity, i, b);
      if (reverseIsEdge) m += valueOf(flow, b, i);
      if (d < m) {
        edges.push_back(Edge(i, b));
        residual[Edge(i, b)] = m - d;
      }
      // Without an edge b->i, the flow on i->b can be undone only through an added edge back:
      // capacity 5 and flow 3 leave 2 forward and 3 back.
      if (!reverseIsEdge && d > 0) {
        edges.push_back(Edge(b, i));
        residual[Edge(b, i)] = d;
      }
    }
  }
  return std::unique_ptr<Digraph>(new Digraph(n, edges));
}

std::unique_ptr<Digraph> Digraph::levelGraph(uint32_t source, uint32_t sink) const {
  const uint32_t n = getNodeCount();
  std::vector<int32_t> fromSource;
  breadthFirstDistances(source, fromSource);
  std::vector<int32_t> toSink;
  {
    // Distances to the sink are distances from it in a transposed copy, which leaves this graph
    // unchanged.
    Digraph reversed(*this);
    reversed.transpose();
    reversed.breadthFirstDistances(sink, toSink);
  }
  EdgeList edges;
  const int32_t length = fromSource[sink];
  if (length != -1) {
    auto onShortestPath = [&](uint32_t v) {
      return fromSource[v] >= 0 && toSink[v] >= 0 && fromSource[v] + toSink[v] == length;
    };
    for (uint32_t i = 0; i < n; ++i) {
      if (!onShortestPath(i)) continue;
      for (uint32_t v : neighbours(i)) {
        // With length 3, a node at distance 1 from the source must be 2 from the sink. Each kept
        // edge raises the source distance by one, so the result has no cycle; findPath's descent
        // needs that to end.
        if (onShortestPath(v) && fromSource[v] == fromSource[i] + 1) edges.push_back(Edge(i, v));
      }
    }
  }
  return std::unique_ptr<Digraph>(new Digraph(n, edges));
}

bool Digraph::findPath(uint32_t node, uint32_t sink, const EdgeValues& residual, EdgeList& path,
                       double& bottleneck) {
  // The path itself is the stack of the depth-first search: its last edge
  // leads to the node being extended. Edges before `base` are the caller's.
  const size_t base = path.size();
  uint32_t u = node;
  for (;;) {
    if (u == sink) {
      bottleneck = std::numeric_limits<double>::max();
      for (size_t k = path.size(); k > base; --k) {
        const Edge& e = path[k - 1];
        const double r = valueOf(residual, e.from, e.to);
        if (r < bottleneck) bottleneck = r;
      }
      return true;
    }
    const NeighbourSet& set = neighbours(u);
    if (!set.empty()) {
      const uint32_t v = set.front();
      path.push_back(Edge(u, v));
      u = v;
      continue;
    }
    // A dead end: drop the edge that led here and try the next neighbour.
    if (path.size() == base) return false;
    const Edge deadEnd = path.back();
    path.pop_back();
    // Removal makes the next neighbour the front of the set and keeps later searches out of the
    // same dead end.
    removeEdge(deadEnd);
    u = deadEnd.from;
  }
}

void Digraph::maxFlow(uint32_t source, uint32_t sink, EdgeValues& residual,
                      EdgeValues& blocking) {
  if (source == sink) {
    baseFailInternal("Max flow called where source same as destination", kThisFile, 223);
  }
  checkCapacity(residual);
  blocking.clear();
  EdgeList path;
  double bottleneck = 0.0;
  while (findPath(source, sink, residual, path, bottleneck)) {
    for (const Edge& e : path) {
      blocking[e] += bottleneck;
      double& left = residual.at(e);
      left -= bottleneck;
      // The edge that set the bottleneck loses exactly its own value and reaches 0.0, so each path
      // removes at least one edge and the search runs out of paths.
      if (left == 0.0) removeEdge(e);
    }
    path.clear();
  }
}

void Digraph::augmentFlow(EdgeValues& flow, const EdgeValues& blocking) const {
  checkFlow(flow);
  for (const auto& entry : blocking) {
    const uint32_t u = entry.first.from;
    const uint32_t v = entry.first.to;
    double c = entry.second;
    // Flow sent against an edge of the graph first cancels that edge's flow.
    if (hasEdge(Edge(v, u))) {
      // With 2 on v->u and c = 5, the 2 are cancelled and the other 3 go to u->v, which keeps
      // checkFlow's rule against positive flow both ways.
      double& back = flow[Edge(v, u)];
      if (back >= c) {
        back -= c;
        continue;
      }
      c -= back;
      back = 0.0;
    }
    if (c > 0) flow[Edge(u, v)] += c;
  }
}

double Digraph::dinicMaxFlow(uint32_t source, uint32_t sink, const EdgeValues& capacity,
                             EdgeValues& flow) const {
  checkCapacity(capacity);
  zeroFlow(flow);
  if (source == sink) return 0.0;
  for (;;) {
    EdgeValues residual;
    EdgeValues blocking;
    {
      const std::unique_ptr<Digraph> residualDigraph = residualGraph(residual, flow, capacity);
      const std::unique_ptr<Digraph> level = residualDigraph->levelGraph(source, sink);
      level->maxFlow(source, sink, residual, blocking);
    }
    augmentFlow(flow, blocking);
    // An empty map means that maxFlow found no path from source to sink with room left, so the
    // flow cannot grow further.
    if (blocking.empty()) break;
  }
  checkFlow(flow);
  return flowValue(flow, source);
}

void Digraph::collectReachable(uint32_t node, std::vector<bool>& visited, NodeList& list) const {
  depthFirstWalk(
      node, visited, [&list](uint32_t v) { list.push_back(v); }, [](uint32_t) {});
}

void Digraph::stronglyConnectedComponents(NodeLists& components) const {
  SearchTimes times;
  NodeList finishOrder;
  depthFirstSearch(times, finishOrder);
  Digraph reversed(*this);
  reversed.transpose();
  components.clear();
  std::vector<bool> visited(getNodeCount(), false);
  // The walks share visited, so each node lands in one component. For 0->1, 1->0 and 1->2 the
  // finish order is 2, 1, 0: the reversed walk from 0 collects 0 and 1, then the one from 2 finds
  // only itself.
  for (size_t k = finishOrder.size(); k > 0; --k) {
    const uint32_t node = finishOrder[k - 1];
    if (visited[node]) continue;
    components.emplace_back();
    reversed.collectReachable(node, visited, components.back());
  }
}
