// Shared pieces of the graph library's tests: the expected failure
// reports, neighbour sets as plain vectors, seeded random edge lists and
// long paths.
#ifndef GL_TESTKIT_H
#define GL_TESTKIT_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "GL_GraphBase.h"
#include "qelax_basereport.h"

// The report of a failed check at a source text and line of the library.
inline std::string glInternalReport(const std::string& message, const std::string& file,
                                    unsigned line) {
  return qelaxBaseInternalReport(message, file, line);
}

inline std::string glNodeReport(uint32_t node, uint32_t size) {
  return glInternalReport("Trying to access node " + std::to_string(node) + " in graph of size " +
                              std::to_string(size),
                          ".\\src\\lib\\gl\\GL_AdjacencyLists", 48);
}

inline std::vector<uint32_t> glSet(const GraphBase& g, uint32_t node) {
  const NeighbourSet& s = g.neighbours(node);
  return std::vector<uint32_t>(s.begin(), s.end());
}

// Every node's neighbours, in node order.
inline std::vector<std::vector<uint32_t>> glSets(const GraphBase& g) {
  std::vector<std::vector<uint32_t>> sets;
  for (uint32_t i = 0; i < g.getNodeCount(); ++i) sets.push_back(glSet(g, i));
  return sets;
}

// edges random edges over n nodes (repeats and self-loops included unless
// loops is false).
inline EdgeList glRandomEdges(std::mt19937& random, uint32_t n, size_t edges, bool loops = true) {
  std::uniform_int_distribution<uint32_t> node(0, n - 1);
  EdgeList list;
  while (list.size() < edges) {
    const Edge e(node(random), node(random));
    if (!loops && e.from == e.to) continue;
    list.push_back(e);
  }
  return list;
}

// The path 0 -> 1 -> ... -> n-1.
inline EdgeList glPathEdges(uint32_t n) {
  EdgeList list;
  list.reserve(n - 1);
  for (uint32_t i = 0; i + 1 < n; ++i) list.push_back({i, i + 1});
  return list;
}

#endif
