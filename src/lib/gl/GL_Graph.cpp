/*
 * Builds an undirected graph by handing GraphBase false for directed.
 */
#include "GL_Graph.h"

Graph::Graph(uint32_t nodeCount, const EdgeList& edges) : GraphBase(false, nodeCount, edges) {}

Graph::~Graph() {}
