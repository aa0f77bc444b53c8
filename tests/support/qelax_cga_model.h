// A model of a whole group analysis that starts from kernel edges (the
// kernel values file route), written from the description of the steps
// rather than from the engine's code, for the tests to hold the engine's
// result files against: the initial clusters (breadth-first growth from
// the free node of highest degree, clusters of one node dropped), the
// connecting passes, the windows of clusters, the links inside the
// clusters of each window, the relevant clusters and their densities, the
// two rankings of every cluster and the rows of both result files.
//
// Everything works on plain standard containers; the ranking repeats the
// arithmetic of the documented iteration term by term (incoming shares
// summed in ascending source order), so that the numbers agree to the last
// bit and the files byte for byte.
#ifndef QELAX_CGA_MODEL_H
#define QELAX_CGA_MODEL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The header lines of the two result files.
inline constexpr char kQELAXCGAClustersHeader[] =
    "GroupNumber,Size,Density,KernelDensity,CoreNodesFraction,MaxRankType1,MinRankType1,"
    "MaxMinRankRatioType1,MaxRankLinksType2,MinRankLinksType2,MaxMinRankRatioLinksType2\n";
inline constexpr char kQELAXCGANodesHeader[] =
    "NodeNumber,GroupNumber,IsCoreNode,RankType1,RankOrderType1,RankType2,RankOrderType2,"
    "InDegree,OutDegree,WeightedInDegree,WeightedOutDegree,IsGroupLeaderType1,"
    "GroupLeaderType1Conf,IsGroupLeaderType2,GroupLeaderType2Conf\n";

struct QELAXCGAModelParams {
  int32_t minClusterSize = 1;
  int32_t maxClusterSize = 100;
  int32_t connectingPasses = 1;
  // Windows cut by count (maxNodesCollectingEdges 0) or by node count.
  int32_t windows = 1;
  int32_t maxNodesCollectingEdges = 0;
};

class QELAXCGAModel {
 public:
  typedef std::map<uint64_t, std::vector<uint64_t>> Rows;
  typedef std::vector<std::pair<uint64_t, uint64_t>> Pairs;

  // rows: every node's neighbour list as its row holds it (the list ends at
  // a 0); kernelEdges: the kernel values file's pairs in file order (pairs
  // of a node with itself already left out).
  QELAXCGAModel(const Rows& rows, const Pairs& kernelEdges, const QELAXCGAModelParams& params)
      : ivParams(params) {
    initialClusters(kernelEdges);
    for (int32_t pass = 1; pass <= params.connectingPasses; ++pass) {
      if (!connect(rows, pass)) break;
    }
    const int32_t n = int32_t(ivSizes.size());
    ivClustersFile = kQELAXCGAClustersHeader;
    ivNodesFile = kQELAXCGANodesHeader;
    int32_t last = 0;
    for (int32_t k = 1;; ++k) {
      int32_t first = 0;
      window(k, last, first, last);
      analyseWindow(rows, first, last);
      ++ivWindows;
      if (last >= n) break;
    }
  }

  const std::string& clustersFile() const { return ivClustersFile; }
  const std::string& nodesFile() const { return ivNodesFile; }
  int32_t numClusters() const { return int32_t(ivSizes.size()); }
  int32_t clusterSize(int32_t c) const { return ivSizes[size_t(c - 1)]; }
  int32_t numWindows() const { return ivWindows; }
  // Pairs collected over all windows, and the nodes of the last window's
  // relevant clusters with links (the run summary's counts).
  int64_t edgesInGraph() const { return ivEdgesInGraph; }
  int64_t nodesInRelevantClusters() const { return ivNodesInRelevant; }
  const std::map<uint64_t, int32_t>& clusterOf() const { return ivCluster; }

  // The documented ranking: every node starts at 1/n; each iteration gives
  // node i the shares (1 - d) x rank(j) / degree(j) of the nodes j linking
  // to it, then adds (1 - S) / n, S the sum of the shares; it stops after
  // the iteration whose summed absolute change is at most the tolerance, or
  // after maxIterations.
  static std::vector<double> rank(const std::vector<std::set<uint32_t>>& out, int32_t maxIterations,
                                  double tolerance, double teleport) {
    const size_t n = out.size();
    std::vector<double> r(n, 1.0 / double(n));
    for (int32_t done = 1;; ++done) {
      std::vector<double> next(n, 0.0);
      for (size_t j = 0; j < n; ++j) {
        if (out[j].empty()) continue;
        const double w = (1.0 / double(out[j].size())) * (1.0 - teleport);
        for (uint32_t i : out[j]) next[i] += w * r[j];
      }
      double flowed = 0.0;
      for (size_t i = 0; i < n; ++i) flowed += next[i];
      const double spread = (1.0 - flowed) / double(n);
      double diff = 0.0;
      for (size_t i = 0; i < n; ++i) {
        next[i] += spread;
        diff += std::fabs(next[i] - r[i]);
      }
      r = next;
      if (!(diff > tolerance && done < maxIterations)) break;
    }
    return r;
  }

  // Rows and kernel edges for the model and the engine from a network's
  // friend lists (friends[i]: those of node i + 1, ascending): each row
  // drops some of its node's friends so that links are not all mutual and
  // lists its first friend twice (the input's layout keeps friends in
  // ascending order, a friend listed twice next to itself) when the node is
  // a multiple of 4; the kernel edges are the links (i, f), i < f, with
  // i + f a multiple of 3, in ascending order.
  static void fixture(const std::vector<std::vector<int64_t>>& friends, Rows& rows,
                      Pairs& kernelEdges) {
    for (size_t i = 0; i < friends.size(); ++i) {
      if (friends[i].empty()) continue;
      const uint64_t node = uint64_t(i + 1);
      std::vector<uint64_t> row;
      for (int64_t f : friends[i]) {
        if ((node * 7 + uint64_t(f)) % 5 != 0) row.push_back(uint64_t(f));
        if (uint64_t(f) > node && (node + uint64_t(f)) % 3 == 0) {
          kernelEdges.emplace_back(node, uint64_t(f));
        }
      }
      if (row.empty()) row.push_back(uint64_t(friends[i].front()));
      if (node % 4 == 0) row.insert(row.begin(), row.front());
      rows[node] = row;
    }
  }

  static std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", v);
    return text;
  }

 private:
  // Dense indexes of node numbers in the order the nodes are first met.
  struct Numbering {
    std::map<uint64_t, uint32_t> index;
    std::vector<uint64_t> nodes;
    uint32_t operator()(uint64_t node) {
      const auto found = index.find(node);
      if (found != index.end()) return found->second;
      nodes.push_back(node);
      return index[node] = uint32_t(nodes.size() - 1);
    }
  };

  void initialClusters(const Pairs& edges) {
    Numbering indexOf;
    const std::vector<uint64_t>& nodes = indexOf.nodes;
    std::vector<std::pair<uint32_t, uint32_t>> links;
    for (const auto& e : edges) {
      const uint32_t second = indexOf(e.second);
      links.emplace_back(indexOf(e.first), second);
    }
    const size_t n = nodes.size();
    std::vector<std::set<uint32_t>> adjacent(n);
    for (const auto& l : links) {
      adjacent[l.first].insert(l.second);
      adjacent[l.second].insert(l.first);
    }
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return adjacent[a].size() > adjacent[b].size();
    });
    const size_t largest = size_t(ivParams.maxClusterSize);
    std::vector<bool> taken(n, false);
    for (uint32_t start : order) {
      if (taken[start]) continue;
      std::deque<uint32_t> queue{start};
      std::set<uint32_t> queued{start};
      std::vector<uint32_t> members;
      while (!queue.empty() && members.size() < largest) {
        const uint32_t u = queue.front();
        queue.pop_front();
        members.push_back(u);
        taken[u] = true;
        for (uint32_t v : adjacent[u]) {
          if (queue.size() + members.size() >= largest) break;
          if (!taken[v] && queued.insert(v).second) queue.push_back(v);
        }
      }
      if (members.size() < 2) continue;
      const int32_t c = int32_t(ivSizes.size()) + 1;
      std::set<uint32_t> inside(members.begin(), members.end());
      int64_t pairs = 0;
      for (uint32_t u : members) {
        for (uint32_t v : adjacent[u]) pairs += inside.count(v);
      }
      const double s = double(members.size());
      ivSizes.push_back(int32_t(members.size()));
      ivKernelDensities.push_back(double(pairs) / (s * (s - 1)));
      for (uint32_t u : members) {
        ivCluster[nodes[u]] = c;
        ivJoined[nodes[u]] = 0;
      }
    }
  }

  bool connect(const Rows& rows, int32_t pass) {
    std::vector<std::pair<uint64_t, int32_t>> proposals;
    for (const auto& row : rows) {
      if (ivCluster.count(row.first) != 0) continue;
      std::map<int32_t, int32_t> votes;
      int32_t best = 0, bestVotes = 0;
      for (uint64_t v : row.second) {
        if (v == 0) break;
        const auto c = ivCluster.find(v);
        if (c == ivCluster.end()) continue;
        if (++votes[c->second] > bestVotes) {
          bestVotes = votes[c->second];
          best = c->second;
        }
      }
      if (best != 0) proposals.emplace_back(row.first, best);
    }
    bool any = false;
    for (const auto& p : proposals) {
      if (ivSizes[size_t(p.second - 1)] >= ivParams.maxClusterSize) continue;
      ivCluster[p.first] = p.second;
      ivJoined[p.first] = pass;
      ++ivSizes[size_t(p.second - 1)];
      any = true;
    }
    return any;
  }

  void window(int32_t k, int32_t previousLast, int32_t& first, int32_t& last) const {
    const int32_t n = int32_t(ivSizes.size());
    if (ivParams.maxNodesCollectingEdges == 0) {
      const int32_t w = int32_t(std::ceil(double(n) / double(ivParams.windows)));
      first = (k - 1) * w + 1;
      last = k == ivParams.windows ? n : std::min(k * w, n);
      return;
    }
    first = previousLast + 1;
    last = first - 1;
    if (first > n) return;
    int64_t total = ivSizes[size_t(first - 1)];
    last = first;
    while (last < n && total + ivSizes[size_t(last)] <= ivParams.maxNodesCollectingEdges) {
      total += ivSizes[size_t(last)];
      ++last;
    }
  }

  void analyseWindow(const Rows& rows, int32_t first, int32_t last) {
    // The links of every cluster of the window, from its nodes' own rows.
    std::map<int32_t, Pairs> links;
    int64_t collected = 0;
    for (const auto& row : rows) {
      const auto own = ivCluster.find(row.first);
      if (own == ivCluster.end() || own->second < first || own->second > last) continue;
      std::set<uint64_t> seen;
      for (uint64_t v : row.second) {
        if (v == 0) break;
        if (!seen.insert(v).second || v == row.first) continue;
        const auto c = ivCluster.find(v);
        if (c == ivCluster.end() || c->second != own->second) continue;
        links[own->second].emplace_back(row.first, v);
        ++collected;
      }
    }
    ivEdgesInGraph += collected;
    ivNodesInRelevant = 0;
    for (const auto& cluster : links) {
      const int32_t c = cluster.first;
      const int32_t size = ivSizes[size_t(c - 1)];
      if (size < ivParams.minClusterSize || size > ivParams.maxClusterSize) continue;
      ivNodesInRelevant += size;
      writeCluster(c, cluster.second, double(cluster.second.size()) / (double(size) * (size - 1)));
    }
  }

  struct Ranked {
    std::vector<uint32_t> order;  // indexes by descending rank
    std::vector<double> ranks;
    std::vector<int32_t> degree;
    std::vector<double> weighted;
  };

  static Ranked rankGraph(const std::vector<std::set<uint32_t>>& out) {
    Ranked r;
    r.ranks = rank(out, 10, 0.1, 0.15);
    const size_t m = out.size();
    r.order.resize(m);
    r.degree.resize(m);
    r.weighted.resize(m);
    for (uint32_t i = 0; i < m; ++i) {
      r.order[i] = i;
      r.degree[i] = int32_t(out[i].size());
      double sum = 0.0;
      for (uint32_t t : out[i]) sum += r.ranks[t];
      r.weighted[i] = sum;
    }
    std::stable_sort(r.order.begin(), r.order.end(),
                     [&](uint32_t a, uint32_t b) { return r.ranks[a] > r.ranks[b]; });
    return r;
  }

  void writeCluster(int32_t c, const Pairs& pairs, double density) {
    Numbering indexOf;
    const std::map<uint64_t, uint32_t>& index = indexOf.index;
    const std::vector<uint64_t>& nodes = indexOf.nodes;
    std::vector<std::pair<uint32_t, uint32_t>> links;
    for (const auto& p : pairs) {
      const uint32_t from = indexOf(p.first);
      links.emplace_back(from, indexOf(p.second));
    }
    const size_t m = nodes.size();
    std::vector<std::set<uint32_t>> out(m), in(m);
    for (const auto& l : links) {
      out[l.first].insert(l.second);
      in[l.second].insert(l.first);
    }
    const Ranked t1 = rankGraph(out);
    const Ranked t2 = rankGraph(in);
    std::vector<int32_t> place1(m), place2(m);
    for (size_t k = 0; k < m; ++k) {
      place1[t1.order[k]] = int32_t(k) + 1;
      place2[t2.order[k]] = int32_t(k) + 1;
    }
    int32_t core = 0;
    for (uint64_t node : nodes) core += ivJoined.at(node) == 0 ? 1 : 0;
    const double max1 = t1.ranks[t1.order.front()], min1 = t1.ranks[t1.order.back()];
    const double max2 = t2.ranks[t2.order.front()], min2 = t2.ranks[t2.order.back()];
    const auto ratio = [](double a, double b) { return b == 0.0 ? std::string("Inf") : number(a / b); };
    ivClustersFile += std::to_string(c) + "," + std::to_string(m) + "," + number(density) + "," +
                      number(ivKernelDensities[size_t(c - 1)]) + "," +
                      number(double(core) / double(m)) + "," + number(max1) + "," + number(min1) +
                      "," + ratio(max1, min1) + "," + number(max2) + "," + number(min2) + "," +
                      ratio(max2, min2) + "\n";
    for (const auto& entry : index) {
      const uint32_t i = entry.second;
      const bool lead1 = place1[i] == 1, lead2 = place2[i] == 1;
      ivNodesFile += std::to_string(entry.first) + "," + std::to_string(c) + "," +
                     (ivJoined.at(entry.first) == 0 ? "1" : "0") + "," + number(t1.ranks[i]) +
                     "," + std::to_string(place1[i]) + "," + number(t2.ranks[i]) + "," +
                     std::to_string(place2[i]) + "," + std::to_string(t2.degree[i]) + "," +
                     std::to_string(t1.degree[i]) + "," + number(t2.weighted[i]) + "," +
                     number(t1.weighted[i]) + "," + (lead1 ? "1," : "0,") +
                     number(lead1 ? t1.ranks[i] / (min1 + 1e-7) : 0.0) + "," +
                     (lead2 ? "1," : "0,") + number(lead2 ? t2.ranks[i] / (min2 + 1e-7) : 0.0) +
                     "\n";
    }
  }

  QELAXCGAModelParams ivParams;
  std::map<uint64_t, int32_t> ivCluster;  // node -> cluster (from 1)
  std::map<uint64_t, int32_t> ivJoined;   // node -> connecting pass (0: initial)
  std::vector<int32_t> ivSizes;
  std::vector<double> ivKernelDensities;
  std::string ivClustersFile;
  std::string ivNodesFile;
  int32_t ivWindows = 0;
  int64_t ivEdgesInGraph = 0;
  int64_t ivNodesInRelevant = 0;
};

#endif
