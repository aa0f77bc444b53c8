// Unweighted graphs over the nodes 0 .. n-1, stored as one ordered set of
// neighbours per node.
//
// AdjacencyLists is the store under GraphBase, Digraph and Graph
// (GL_GraphBase.h): a directed store keeps the edge from->to in the set of
// `from` only, an undirected one in both sets. Every algorithm of the graph
// library, and the group analysis when it sums over neighbours, walks
// nodes and neighbours in ascending number; their results depend on it.
// A node number that is not below the node count is a failed check: the
// library's report "Trying to access node <i> in graph of size <n>" on the
// standard error stream and the end of the process with status 1.
//
// Capacities, flows and transition values are never stored here; the
// algorithms keep them in structures of their own.
#ifndef GL_ADJACENCYLISTS_H
#define GL_ADJACENCYLISTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// An edge from one node to another; ordered by `from`, then `to`.
struct Edge {
  uint32_t from = 0;
  uint32_t to = 0;

  Edge() = default;
  Edge(uint32_t fromNode, uint32_t toNode) : from(fromNode), to(toNode) {}

  bool operator<(const Edge& other) const {
    return from != other.from ? from < other.from : to < other.to;
  }
  bool operator==(const Edge& other) const { return from == other.from && to == other.to; }
  bool operator!=(const Edge& other) const { return !(*this == other); }
};

typedef std::vector<Edge> EdgeList;
// Node numbers, for groups, components, orders and search lists.
typedef std::vector<uint32_t> NodeList;
typedef std::vector<NodeList> NodeLists;

// The neighbours of one node: distinct node numbers in ascending order,
// kept in a sorted array (compact, fast to walk; membership by binary
// search). Only the store changes it.
class NeighbourSet {
 public:
  typedef std::vector<uint32_t>::const_iterator const_iterator;

  const_iterator begin() const { return nodes.begin(); }
  const_iterator end() const { return nodes.end(); }
  size_t size() const { return nodes.size(); }
  bool empty() const { return nodes.empty(); }
  // The neighbour at a position of the ascending order.
  uint32_t operator[](size_t position) const { return nodes[position]; }
  // The smallest neighbour; the set must not be empty.
  uint32_t front() const { return nodes.front(); }
  bool contains(uint32_t node) const;
  size_t count(uint32_t node) const { return contains(node) ? 1 : 0; }

 private:
  friend class AdjacencyLists;
  // Both answer whether the set changed.
  bool insert(uint32_t node);
  bool erase(uint32_t node);

  std::vector<uint32_t> nodes;
};

class AdjacencyLists {
 public:
  // n empty sets, then every edge of the list added in list order (each
  // distinct edge once). The nodes of every edge are checked.
  AdjacencyLists(bool directed, uint32_t nodeCount, const EdgeList& edges = EdgeList());

  // Returns when node < n; otherwise reports and ends the process.
  void checkNode(uint32_t node) const;

  bool hasEdge(const Edge& edge) const;
  // Adds an absent edge (both sets when undirected) and counts it; an edge
  // already present changes nothing.
  void addEdge(const Edge& edge);
  // Removes a present edge and uncounts it; an absent edge changes nothing.
  void removeEdge(const Edge& edge);
  // Empties every set; the node count stays.
  void clearEdges();

  const NeighbourSet& neighbours(uint32_t node) const;

  uint32_t getNodeCount() const { return static_cast<uint32_t>(neighbourSets.size()); }
  // Distinct edges; an undirected edge, and a self-loop, count once.
  uint32_t getEdgeCount() const { return edgeCount; }
  bool isDirected() const { return directed; }

 private:
  bool directed;
  std::vector<NeighbourSet> neighbourSets;
  uint32_t edgeCount;
};

#endif
