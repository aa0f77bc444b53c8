// Ranking of the nodes of a graph (GraphBase::pageRank, GL_GraphBase.h).
#include <algorithm>
#include <cmath>
#include <limits>

#include "GL_GraphBase.h"
#include "MAT_MDArray.h"

namespace {
// The share of node j's rank that each of its neighbours receives; nodes
// without neighbours pass nothing on (their rank comes back through the
// even spread).
double transitionWeight(size_t degree, double teleport) {
  return (1.0 / static_cast<double>(degree)) * (1.0 - teleport);
}

// True while the iteration goes on after `done` iterations with the given
// change.
bool iterateAgain(double diff, double tolerance, uint32_t done, int32_t maxIterations) {
  return diff > tolerance && done < static_cast<uint32_t>(maxIterations);
}
}  // namespace

void GraphBase::pageRank(std::vector<double>& ranks, int32_t maxIterations, double tolerance,
                         double teleport) const {
  const uint64_t n = getNodeCount();
  if (n * n <= kPageRankDenseCells) {
    pageRankDense(ranks, maxIterations, tolerance, teleport);
  } else {
    pageRankFromNeighbours(ranks, maxIterations, tolerance, teleport);
  }
}

void GraphBase::pageRankDense(std::vector<double>& ranks, int32_t maxIterations,
                              double tolerance, double teleport) const {
  const uint32_t n = getNodeCount();
  ranks.clear();
  if (n == 0) return;
  // Column j spreads the rank of node j over its neighbours (the rows).
  MDArray<double> transitions(false, DimensionSizes(n, n), 0.0);
  Indexes at(0, 0);
  for (uint32_t j = 0; j < n; ++j) {
    checkNode(j);
    const NeighbourSet& out = neighbours(j);
    if (out.empty()) continue;
    const double w = transitionWeight(out.size(), teleport);
    at[1] = j;
    for (uint32_t i : out) {
      at[0] = i;
      transitions.setAt(at, w);
    }
  }
  const double share = 1.0 / static_cast<double>(n);
  MDArray<double> r(false, std::vector<double>(n, share));
  const DimensionSizes column(n, 1);
  uint32_t done = 0;
  for (;;) {
    const MDArray<double> previous(r);
    r = MDArray<double>(transitions, r);
    const double flowed = r.sum();
    MDArray<double> spread(false, std::vector<double>(n, (1.0 - flowed) / static_cast<double>(n)));
    spread.setSizes(column);
    r += spread;
    double diff = 0.0;
    for (uint32_t j = 0; j < n; ++j) diff += std::fabs(r.element(j) - previous.element(j));
    ++done;
    if (!iterateAgain(diff, tolerance, done, maxIterations)) break;
  }
  ranks.resize(n, 0.0);
  for (uint32_t j = 0; j < n; ++j) ranks[j] = r.element(j);
}

void GraphBase::pageRankFromNeighbours(std::vector<double>& ranks, int32_t maxIterations,
                                       double tolerance, double teleport) const {
  const uint32_t n = getNodeCount();
  ranks.clear();
  if (n == 0) return;
  std::vector<double> weights(n, 0.0);
  for (uint32_t j = 0; j < n; ++j) {
    checkNode(j);
    const size_t degree = neighbours(j).size();
    if (degree > 0) weights[j] = transitionWeight(degree, teleport);
  }
  std::vector<double> r(n, 1.0 / static_cast<double>(n));
  std::vector<double> next(n);
  // Per node, the incoming terms from ranks that are not finite.
  std::vector<uint32_t> nonFiniteIn;
  uint32_t done = 0;
  for (;;) {
    std::fill(next.begin(), next.end(), 0.0);
    uint32_t nonFinite = 0;
    for (uint32_t k = 0; k < n; ++k) nonFinite += std::isfinite(r[k]) ? 0 : 1;
    if (nonFinite > 0) nonFiniteIn.assign(n, 0);
    // Source by source in ascending order: every node's incoming terms
    // are added in the order of the dense product's inner loop.
    for (uint32_t j = 0; j < n; ++j) {
      const NeighbourSet& out = neighbours(j);
      if (out.empty()) continue;
      const double w = weights[j];
      const double rank = r[j];
      for (uint32_t i : out) next[i] += w * rank;
      if (nonFinite > 0 && !std::isfinite(rank)) {
        for (uint32_t i : out) ++nonFiniteIn[i];
      }
    }
    // The dense product also multiplies every zero of the matrix: a rank
    // that is not finite makes 0 x rank a NaN in every row it has no edge
    // into.
    if (nonFinite > 0) {
      for (uint32_t i = 0; i < n; ++i) {
        if (nonFiniteIn[i] < nonFinite) next[i] = std::numeric_limits<double>::quiet_NaN();
      }
    }
    double flowed = 0.0;
    for (uint32_t i = 0; i < n; ++i) flowed += next[i];
    const double spread = (1.0 - flowed) / static_cast<double>(n);
    for (uint32_t i = 0; i < n; ++i) next[i] = next[i] + spread;
    double diff = 0.0;
    for (uint32_t j = 0; j < n; ++j) diff += std::fabs(next[j] - r[j]);
    r.swap(next);
    ++done;
    if (!iterateAgain(diff, tolerance, done, maxIterations)) break;
  }
  ranks.resize(n, 0.0);
  for (uint32_t j = 0; j < n; ++j) ranks[j] = r[j];
}
