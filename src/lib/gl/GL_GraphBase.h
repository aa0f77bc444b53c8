// The abstract graph of the graph library and the algorithms that work on
// both kinds: transpose, completeness, label pruning, ranking, clustering
// by size, breadth-first distances and depth-first search.
//
// GraphBase owns one AdjacencyLists; Digraph (GL_Digraph.h, directed, with
// max flow and strongly connected components) and Graph (GL_Graph.h,
// undirected) are its two kinds. Graphs are plain values: copying one
// copies every set. The group analysis builds a Graph of its kernel edges
// and cuts it with clusterBySize, and a Digraph per group that it ranks
// and transposes. Nodes and neighbours are always visited in ascending
// number. No operation recurses per node: deep searches keep their own
// stacks.
#ifndef GL_GRAPHBASE_H
#define GL_GRAPHBASE_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "GL_AdjacencyLists.h"

// (discovery, finish) time of every node of a depth-first search.
typedef std::vector<std::pair<int32_t, int32_t>> SearchTimes;

class GraphBase {
 public:
  GraphBase(bool directed, uint32_t nodeCount, const EdgeList& edges = EdgeList());
  GraphBase(const GraphBase& other) = default;
  GraphBase& operator=(const GraphBase& other) = default;
  // Pure: only Digraph and Graph are made.
  virtual ~GraphBase() = 0;

  void checkNode(uint32_t node) const { adjacency.checkNode(node); }
  bool hasEdge(const Edge& edge) const { return adjacency.hasEdge(edge); }
  void addEdge(const Edge& edge) { adjacency.addEdge(edge); }
  void removeEdge(const Edge& edge) { adjacency.removeEdge(edge); }
  const NeighbourSet& neighbours(uint32_t node) const { return adjacency.neighbours(node); }
  uint32_t getNodeCount() const { return adjacency.getNodeCount(); }
  uint32_t getEdgeCount() const { return adjacency.getEdgeCount(); }
  bool isDirected() const { return adjacency.isDirected(); }
  const AdjacencyLists& getAdjacency() const { return adjacency; }

  // Reverses every edge in place. Keeps the edge count; an undirected graph
  // stays as it is.
  void transpose();

  // True when every possible edge is present: n(n-1) edges in a directed
  // graph, n(n-1)/2 in an undirected one (self-loops count as edges too).
  bool isComplete() const;

  // Label bookkeeping for pruning. labels holds one entry per node: -1 for
  // a removed node, else the node's compact number (the caller fills it,
  // for instance with 0 .. n-1). The graph is not changed.
  //
  // Marks node removed and lowers the compact numbers of the live nodes
  // after it.
  void removeNodeLabel(uint32_t node, std::vector<int32_t>& labels) const;
  // The neighbours of node that are not removed.
  uint32_t countLabelledNeighbours(uint32_t node, const std::vector<int32_t>& labels) const;
  // One pass over the nodes in ascending order: every live node with fewer
  // than k live neighbours is removed (so a removal lowers the counts of
  // later nodes in the same pass). Returns the number removed.
  uint32_t pruneWeakNodes(uint32_t k, std::vector<int32_t>& labels) const;

  // Ranks every node by a PageRank-style power iteration: ranks[i] is the
  // rank of node i (n values; whatever ranks held is discarded). Each
  // iteration gives node i
  //   (1 - teleport) * (sum over the edges j->i of r(j) / deg(j)) + (1 - S) / n,
  // S being the sum over all nodes of the first term, so the rank of nodes
  // without neighbours and the teleport share are spread evenly and the
  // ranks keep summing to 1. The first iteration always runs; iterations
  // go on while the summed absolute change is above the tolerance and,
  // counting the one done, fewer than maxIterations have run (compared
  // unsigned, so a negative limit leaves the tolerance alone to decide).
  // In a Graph every edge counts in both directions. An empty graph gives
  // no ranks.
  //
  // The transition matrix is a dense n x n array (MAT_MDArray.h). A graph
  // whose matrix would hold more than kPageRankDenseCells cells runs the
  // same iteration from the neighbour sets instead, with the same numbers
  // bit for bit (each node's incoming terms summed from 0.0 in ascending
  // source order, as the dense product does).
  void pageRank(std::vector<double>& ranks, int32_t maxIterations, double tolerance,
                double teleport) const;
  // The two ways of computing the ranks, whatever the size.
  void pageRankDense(std::vector<double>& ranks, int32_t maxIterations, double tolerance,
                     double teleport) const;
  void pageRankFromNeighbours(std::vector<double>& ranks, int32_t maxIterations,
                              double tolerance, double teleport) const;
  // The largest dense transition matrix, in cells (2048 x 2048 nodes: 32 MB,
  // twice that while an iteration multiplies its private copy).
  static constexpr uint64_t kPageRankDenseCells = uint64_t(1) << 22;

  // Cuts the graph into groups of at most maxSize nodes (a negative size
  // means the node count), each grown breadth-first from the free node of
  // highest degree (ties: lowest number); appends every group of two or
  // more nodes to clusters, its nodes in joining order, and its density
  // (ordered neighbour pairs inside the group over size x (size - 1)) to
  // densities. Nodes left alone belong to no group.
  void clusterBySize(NodeLists& clusters, int32_t maxSize, std::vector<double>& densities) const;

  // distances[i] = the number of edges on a shortest path from source to i,
  // or -1 when i cannot be reached; n values.
  void breadthFirstDistances(uint32_t source, std::vector<int32_t>& distances) const;

  // Depth-first search from every unvisited node in ascending order: times
  // (discovery, finish, from 1 to 2n) for every node and the nodes in the
  // order they finished.
  void depthFirstSearch(SearchTimes& times, NodeList& finishOrder) const;
  // The search from one node: times and visited hold n entries each; clock
  // is the last time given.
  void dfsVisit(uint32_t node, SearchTimes& times, NodeList& finishOrder,
                std::vector<bool>& visited, int32_t& clock) const;

 protected:
  // The depth-first walk behind dfsVisit and Digraph::collectReachable,
  // with its own stack instead of recursion: from node (checked) over the
  // nodes not yet visited, neighbours in ascending order. Each node is
  // marked in visited (n entries) and handed to discovered when reached,
  // and to finished once every neighbour is done.
  template <class Discovered, class Finished>
  void depthFirstWalk(uint32_t node, std::vector<bool>& visited, Discovered discovered,
                      Finished finished) const {
    struct Frame {
      uint32_t node;
      size_t next;  // position of the next neighbour to look at
    };
    checkNode(node);
    std::vector<Frame> stack;
    visited[node] = true;
    discovered(node);
    stack.push_back(Frame{node, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const NeighbourSet& set = neighbours(top.node);
      while (top.next < set.size() && visited[set[top.next]]) ++top.next;
      if (top.next < set.size()) {
        const uint32_t v = set[top.next++];
        visited[v] = true;
        discovered(v);
        stack.push_back(Frame{v, 0});
      } else {
        finished(top.node);
        stack.pop_back();
      }
    }
  }

  AdjacencyLists adjacency;
};

#endif
