// Time of the node ranking (GraphBase::pageRank) on both of its paths:
// the dense n x n transition matrix and the neighbour sets.
//
//     build/bench/qelax_pagerank_bench [n ...]      (default 100 800 5000)
//
// For each n a seeded random digraph with 10 out-edges per node is ranked
// with 10 iterations (a tolerance never met, so every run does all ten)
// and the teleport share 0.15; each path runs until a second has passed
// (at least once) and the fastest run counts. The dense path at n = 5000
// holds 200 MB for its matrix and as much again for the copy that every
// iteration multiplies. The last column says whether both paths gave the
// same ranks bit for bit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "GL_Digraph.h"

namespace {

typedef void (GraphBase::*RankPath)(std::vector<double>&, int32_t, double, double) const;

// The fastest of the runs made within about a second, in seconds.
double timeRuns(const Digraph& graph, RankPath path, std::vector<double>& ranks) {
  typedef std::chrono::steady_clock Clock;
  const Clock::time_point begin = Clock::now();
  double best = 1e300;
  do {
    const Clock::time_point start = Clock::now();
    (graph.*path)(ranks, 10, -1.0, 0.15);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < best) best = seconds;
  } while (std::chrono::duration<double>(Clock::now() - begin).count() < 1.0);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {100, 800, 5000};

  std::printf("%8s %10s %14s %14s %14s %14s %6s\n", "nodes", "edges", "dense (s)",
              "dense/iter", "neighbours (s)", "neighb./iter", "same");
  for (uint32_t n : sizes) {
    if (n == 0) continue;
    std::mt19937 random(n);
    std::uniform_int_distribution<uint32_t> node(0, n - 1);
    EdgeList edges;
    for (uint32_t from = 0; from < n; ++from) {
      for (int k = 0; k < 10; ++k) edges.push_back(Edge(from, node(random)));
    }
    const Digraph graph(n, edges);
    std::vector<double> dense, neighbours;
    const double denseSeconds = timeRuns(graph, &GraphBase::pageRankDense, dense);
    const double neighbourSeconds =
        timeRuns(graph, &GraphBase::pageRankFromNeighbours, neighbours);
    const bool same = dense.size() == neighbours.size() &&
                      std::memcmp(dense.data(), neighbours.data(), dense.size() * sizeof(double)) == 0;
    std::printf("%8u %10u %14.6f %14.6f %14.6f %14.6f %6s\n", n, graph.getEdgeCount(),
                denseSeconds, denseSeconds / 10, neighbourSeconds, neighbourSeconds / 10,
                same ? "yes" : "NO");
  }
  return 0;
}
