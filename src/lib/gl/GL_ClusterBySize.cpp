// GraphBase::clusterBySize.
//
// Groups are grown one at a time, so a graph of many small groups must not
// pay per group for the whole node range: a node's group and the group that
// queued it are kept as group stamps in two arrays made once, which
// answers both "assigned?" and "seen by this group?" without clearing, and
// the density count tests membership by stamp instead of searching the
// group's list.
#include <limits>

#include "GL_GraphBase.h"

namespace {
constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();

// Every node once: by degree descending, equal degrees by ascending number.
NodeList degreeOrder(const GraphBase& graph) {
  const uint32_t n = graph.getNodeCount();
  std::vector<uint32_t> degree(n);
  size_t maxDegree = 0;
  for (uint32_t i = 0; i < n; ++i) {
    degree[i] = static_cast<uint32_t>(graph.neighbours(i).size());
    if (degree[i] > maxDegree) maxDegree = degree[i];
  }
  // Counting sort: first[d] becomes the first position of degree d.
  std::vector<size_t> first(maxDegree + 2, 0);
  for (uint32_t i = 0; i < n; ++i) ++first[maxDegree - degree[i] + 1];
  for (size_t d = 1; d < first.size(); ++d) first[d] += first[d - 1];
  NodeList order(n);
  for (uint32_t i = 0; i < n; ++i) order[first[maxDegree - degree[i]]++] = i;
  return order;
}
}  // namespace

void GraphBase::clusterBySize(NodeLists& clusters, int32_t maxSize,
                              std::vector<double>& densities) const {
  const uint32_t n = getNodeCount();
  if (n == 0) return;
  const uint64_t limit = maxSize < 0 ? uint64_t(n) : uint64_t(maxSize);

  const NodeList order = degreeOrder(*this);
  std::vector<uint32_t> groupOf(n, kNoGroup);  // the group a node joined
  std::vector<uint32_t> seenBy(n, kNoGroup);   // the last group that queued it
  NodeList queue;
  NodeList members;
  uint32_t group = 0;

  for (size_t p = 0;; ++group) {
    while (p < n && groupOf[order[p]] != kNoGroup) ++p;
    if (p == n) break;
    const uint32_t start = order[p];

    queue.clear();
    members.clear();
    size_t head = 0;
    queue.push_back(start);
    seenBy[start] = group;
    do {
      const uint32_t u = queue[head++];
      groupOf[u] = group;
      members.push_back(u);
      const uint64_t waiting = queue.size() - head;
      // Expands only while the group and its queue are below the limit,
      // but then queues every free neighbour.
      if (members.size() + waiting < limit) {
        for (uint32_t v : neighbours(u)) {
          if (groupOf[v] != kNoGroup || seenBy[v] == group) continue;
          queue.push_back(v);
          seenBy[v] = group;
        }
      }
    } while (head < queue.size() && members.size() < limit);
    // Nodes still queued stay free for later groups.

    if (members.size() < 2) continue;
    uint64_t innerPairs = 0;
    for (uint32_t u : members) {
      for (uint32_t v : neighbours(u)) {
        if (groupOf[v] == group) ++innerPairs;
      }
    }
    const uint64_t size = members.size();
    densities.push_back(double(innerPairs) / double(size * (size - 1)));
    clusters.push_back(members);
  }
}
