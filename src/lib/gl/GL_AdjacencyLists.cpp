/*
 * Keeps each node's neighbours as a sorted array of distinct numbers, with the count of distinct
 * edges beside them. The constructor fills the arrays in bulk; later changes go through the sets'
 * insert and erase, whose result tells whether the edge count must move. Node numbers pass
 * checkNode before they index the sets. In an undirected store the sets of both ends change
 * together, which is why hasEdge needs to look in only one.
 */
#include "GL_AdjacencyLists.h"

#include <algorithm>
#include <sstream>

#include "BASE_MlException.h"

namespace {
const char* const kThisFile = ".\\src\\lib\\gl\\GL_AdjacencyLists";
}

// ---------------------------------------------------------------------------
// NeighbourSet
// ---------------------------------------------------------------------------

bool NeighbourSet::contains(uint32_t node) const {
  return std::binary_search(nodes.begin(), nodes.end(), node);
}

bool NeighbourSet::insert(uint32_t node) {
  // Edges mostly arrive in ascending order (construction, transpose).
  if (nodes.empty() || nodes.back() < node) {
    nodes.push_back(node);
    return true;
  }
  // Reached only when the node is not above the last one, so an element is found. In {2, 5, 9},
  // inserting 5 stops at 5 and changes nothing, while 6 stops at 9 and goes in before it.
  const auto at = std::lower_bound(nodes.begin(), nodes.end(), node);
  if (at != nodes.end() && *at == node) return false;
  nodes.insert(at, node);
  return true;
}

bool NeighbourSet::erase(uint32_t node) {
  const auto at = std::lower_bound(nodes.begin(), nodes.end(), node);
  // The search stops at the first number not below the node, which may be a larger one, so the
  // values are compared before erasing.
  if (at == nodes.end() || *at != node) return false;
  nodes.erase(at);
  return true;
}

// ---------------------------------------------------------------------------
// AdjacencyLists
// ---------------------------------------------------------------------------

AdjacencyLists::AdjacencyLists(bool isDirected, uint32_t nodeCount, const EdgeList& edges)
    : directed(isDirected), neighbourSets(nodeCount), edgeCount(0) {
  if (edges.empty()) return;
  // Adding the edges one by one would insert into the middle of large sets;
  // the sets are filled in bulk instead, sorted and made distinct, which
  // gives the same sets and count. The checks come first, in list order.
  std::vector<uint32_t> sizes(nodeCount, 0);
  for (const Edge& e : edges) {
    checkNode(e.from);
    checkNode(e.to);
    ++sizes[e.from];
    // An undirected self-loop is entered once, here and in the fill below, so the reserved sizes
    // match the pushes, duplicates included.
    if (!directed && e.from != e.to) ++sizes[e.to];
  }
  for (uint32_t i = 0; i < nodeCount; ++i) neighbourSets[i].nodes.reserve(sizes[i]);
  for (const Edge& e : edges) {
    neighbourSets[e.from].nodes.push_back(e.to);
    if (!directed && e.from != e.to) neighbourSets[e.to].nodes.push_back(e.from);
  }
  // Undirected edges 0-1, 1-0 and 2-2 give the sets {1}, {0} and {2}: three entries and one
  // self-loop, hence (3 + 1) / 2 = 2 edges.
  uint64_t entries = 0;
  uint64_t selfLoops = 0;
  for (uint32_t i = 0; i < nodeCount; ++i) {
    std::vector<uint32_t>& set = neighbourSets[i].nodes;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    set.shrink_to_fit();
    entries += set.size();
    if (std::binary_search(set.begin(), set.end(), i)) ++selfLoops;
  }
  // Undirected: every edge between two nodes is in two sets, a self-loop
  // in one.
  edgeCount = static_cast<uint32_t>(directed ? entries : (entries + selfLoops) / 2);
}

void AdjacencyLists::checkNode(uint32_t node) const {
  if (node < neighbourSets.size()) return;
  std::ostringstream message;
  message << "Trying to access node " << node << " in graph of size " << neighbourSets.size();
  baseFailInternal(message.str(), kThisFile, 48);
}

bool AdjacencyLists::hasEdge(const Edge& edge) const {
  checkNode(edge.from);
  checkNode(edge.to);
  return neighbourSets[edge.from].contains(edge.to);
}

void AdjacencyLists::addEdge(const Edge& edge) {
  checkNode(edge.from);
  checkNode(edge.to);
  if (!neighbourSets[edge.from].insert(edge.to)) return;
  // The first insert decides for both sets. For an undirected self-loop this second one finds the
  // node already there, and the edge still counts once.
  if (!directed) neighbourSets[edge.to].insert(edge.from);
  ++edgeCount;
}

void AdjacencyLists::removeEdge(const Edge& edge) {
  checkNode(edge.from);
  checkNode(edge.to);
  if (!neighbourSets[edge.from].erase(edge.to)) return;
  if (!directed) neighbourSets[edge.to].erase(edge.from);
  --edgeCount;
}

void AdjacencyLists::clearEdges() {
  for (NeighbourSet& set : neighbourSets) set.nodes.clear();
  edgeCount = 0;
}

const NeighbourSet& AdjacencyLists::neighbours(uint32_t node) const {
  checkNode(node);
  return neighbourSets[node];
}
