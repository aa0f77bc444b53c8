// The directed graph of the graph library, with maximum flow (Dinic's
// method) and strongly connected components (Kosaraju's method).
//
// Capacities and flows live in EdgeValues maps beside the graph. A
// capacity map must hold every edge of the graph (values are not examined;
// negative capacities simply carry nothing), and a flow map every edge
// with no two anti-parallel edges both carrying positive flow; a map that
// breaks this, or a blocking flow asked from a node to itself, is a failed
// check: the library's report on the standard error stream and the end of
// the process with status 1.
//
// dinicMaxFlow is the whole computation; residualGraph, levelGraph,
// maxFlow (one blocking-flow phase, which removes saturated and dead-end
// edges from the level graph it runs on), findPath and augmentFlow are its
// steps. Nothing in a run of the engine calls them; the group analysis
// uses Digraph for its per-group ranking only.
#ifndef GL_DIGRAPH_H
#define GL_DIGRAPH_H

#include <map>
#include <memory>

#include "GL_GraphBase.h"

// A value per edge (capacity, flow, residual capacity, blocking flow).
typedef std::map<Edge, double> EdgeValues;

class Digraph : public GraphBase {
 public:
  explicit Digraph(uint32_t nodeCount, const EdgeList& edges = EdgeList());
  Digraph(const Digraph& other) = default;
  Digraph& operator=(const Digraph& other) = default;
  ~Digraph() override;

  // Every edge has a capacity entry.
  void checkCapacity(const EdgeValues& capacity) const;
  // Every edge has a flow entry and no anti-parallel pair carries positive
  // flow both ways.
  void checkFlow(const EdgeValues& flow) const;
  // flow becomes 0.0 on every edge and nothing else.
  void zeroFlow(EdgeValues& flow) const;
  // The flow out of source minus the flow into it.
  double flowValue(const EdgeValues& flow, uint32_t source) const;

  // The residual graph of flow under capacity; residual (given empty)
  // receives its capacities.
  std::unique_ptr<Digraph> residualGraph(EdgeValues& residual, const EdgeValues& flow,
                                         const EdgeValues& capacity) const;
  // Of a residual graph: exactly its edges that lie on shortest paths from
  // source to sink (none when sink cannot be reached).
  std::unique_ptr<Digraph> levelGraph(uint32_t source, uint32_t sink) const;
  // Of an acyclic graph (a level graph): a path from node to sink along the
  // smallest neighbours, removing the edges that lead to dead ends. On
  // success the path's edges are appended to path and bottleneck is the
  // smallest residual capacity on them.
  bool findPath(uint32_t node, uint32_t sink, const EdgeValues& residual, EdgeList& path,
                double& bottleneck);
  // One blocking-flow phase on a level graph: blocking receives the flow
  // sent per edge; residual is lowered, and edges that become saturated are
  // removed from this graph.
  void maxFlow(uint32_t source, uint32_t sink, EdgeValues& residual, EdgeValues& blocking);
  // Adds a blocking flow (of a level graph of this graph's residual graph)
  // to flow, cancelling flow on reversed edges first.
  void augmentFlow(EdgeValues& flow, const EdgeValues& blocking) const;
  // A maximum flow from source to sink under capacity, into flow; returns
  // its value.
  double dinicMaxFlow(uint32_t source, uint32_t sink, const EdgeValues& capacity,
                      EdgeValues& flow) const;

  // Marks node and every unmarked node reachable from it, appending them to
  // list in preorder (neighbours ascending). visited holds n entries.
  void collectReachable(uint32_t node, std::vector<bool>& visited, NodeList& list) const;
  // The strongly connected components, in decreasing finish time of their
  // first node; each in preorder of the search on the transposed graph.
  void stronglyConnectedComponents(NodeLists& components) const;
};

#endif
