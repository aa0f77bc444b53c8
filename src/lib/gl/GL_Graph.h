// The undirected graph of the graph library: every edge joins both of its
// nodes. The group analysis builds one over its kernel edges and cuts it
// into groups with clusterBySize (GL_GraphBase.h).
#ifndef GL_GRAPH_H
#define GL_GRAPH_H

#include "GL_GraphBase.h"

class Graph : public GraphBase {
 public:
  explicit Graph(uint32_t nodeCount, const EdgeList& edges = EdgeList());
  Graph(const Graph& other) = default;
  Graph& operator=(const Graph& other) = default;
  ~Graph() override;
};

#endif
