// The shared-friend counts of the kernel data's fast pairs against the
// Friends kernel's merge, on the power-law node-row network of the
// test-data writer (every node with friends its own sample, as one process
// sees them).
//
//   qelax_friend_sets_bench [rows (default 2000000)] [nodes (default 300000)] [runs (default 3)]
//
// Prints the time to index the lists, and per run the time of one pass
// over every linked pair (each node marked, each friend's list counted
// against it, the value taken) and the ids read; then the merge's time over
// a sample of the pairs, scaled to all of them, and a check that both give
// the same value bit for bit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qelax_bench_support.h"
#include "qelax_friend_sets.h"
#include "qelax_kernel_functions.h"
#include "qelax_netgen.h"

int main(int argc, char** argv) {
  QELAXNetworkOptions options;
  int runs = 0;
  if (!qelaxNetworkBenchArguments(argc, argv, "qelax_friend_sets_bench", 3, options, runs)) {
    return 2;
  }
  QELAXEnv* env = nullptr;
  const std::vector<std::vector<int64_t>> friends = qelaxNetworkFriends(options);
  // The own vectors as the kernel data builds them: the friends, then the
  // closing row's empty marker.
  std::vector<int32_t> sampleOf(friends.size(), 0);
  std::vector<int64_t> nodeOf;
  std::vector<QELAXArray<double>> lists;
  int64_t cells = 0;
  for (size_t i = 0; i < friends.size(); ++i) {
    if (friends[i].empty()) continue;
    lists.emplace_back();
    QELAXArray<double>& list = lists.back();
    list.setSize(int32_t(friends[i].size()) + 1, env);
    for (size_t k = 0; k < friends[i].size(); ++k) list[int32_t(k) + 1] = double(friends[i][k]);
    list[list.getSize()] = 0.0;
    nodeOf.push_back(int64_t(i));
    sampleOf[i] = int32_t(lists.size());
    cells += int64_t(friends[i].size());
  }
  const int32_t n = int32_t(lists.size());
  int64_t pairs = 0;
  for (const auto& f : friends) pairs += int64_t(f.size());
  std::printf("network of %lld links among %lld nodes: %d lists, %lld ids, %lld linked pairs\n",
              (long long)options.rows, (long long)options.nodes, n, (long long)cells,
              (long long)pairs);

  QELAXKernelFunctionFriends kernel;
  kernel.setParameters(1, 0.0, double(options.nodes));
  QELAXFriendSets sets;
  auto start = std::chrono::steady_clock::now();
  sets.index(n, 0.0, [&](int32_t i) -> const QELAXArray<double>& { return lists[size_t(i - 1)]; });
  std::printf("index: %.3f s (%s)\n", qelaxSecondsSince(start),
              sets.usesIdPositions() ? "ids as positions" : "ranked ids");

  // Each node's friends as own list positions, as the kernel data's
  // candidates.
  std::vector<std::vector<int32_t>> candidates(size_t(n) + 1);
  for (int32_t j = 1; j <= n; ++j) {
    for (int64_t f : friends[size_t(nodeOf[size_t(j - 1)])]) {
      candidates[size_t(j)].push_back(sampleOf[size_t(f - 1)]);
    }
  }
  double sink = 0.0;
  for (int run = 1; run <= runs; ++run) {
    start = std::chrono::steady_clock::now();
    for (int32_t j = 1; j <= n; ++j) {
      sets.markOwn(j);
      const std::vector<int32_t>& list = candidates[size_t(j)];
      const int32_t size = int32_t(list.size());
      for (int32_t c = 0; c < size; ++c) {
        sets.lookAhead(list.data(), size, c);
        int64_t c11, cells;
        sets.shared(list[size_t(c)], c11, cells);
        sink += kernel.listFormValue(c11, sets.markedCount() - c11, cells - c11);
      }
    }
    std::printf("run %d: all pairs counted in %.3f s\n", run, qelaxSecondsSince(start));
  }

  // The merge over every 50th node's pairs, with a check of the values.
  const int32_t stride = 50;
  int64_t sampled = 0;
  int64_t differ = 0;
  start = std::chrono::steady_clock::now();
  for (int32_t j = 1; j <= n; j += stride) {
    for (int64_t f : friends[size_t(nodeOf[size_t(j - 1)])]) {
      const int32_t e = sampleOf[size_t(f - 1)];
      sink += kernel.ComputeKernel(lists[size_t(j - 1)], lists[size_t(e - 1)], 0, 0);
      ++sampled;
    }
  }
  const double merge = qelaxSecondsSince(start);
  for (int32_t j = 1; j <= n; j += stride) {
    sets.markOwn(j);
    for (int64_t f : friends[size_t(nodeOf[size_t(j - 1)])]) {
      const int32_t e = sampleOf[size_t(f - 1)];
      int64_t c11, cells;
      sets.shared(e, c11, cells);
      const double fast = kernel.listFormValue(c11, sets.markedCount() - c11, cells - c11);
      const double slow = kernel.ComputeKernel(lists[size_t(j - 1)], lists[size_t(e - 1)], 0, 0);
      if (std::memcmp(&fast, &slow, sizeof fast) != 0) ++differ;
    }
  }
  const double all = merge * double(pairs) / double(std::max<int64_t>(sampled, 1));
  std::printf("merge: %lld pairs in %.3f s, about %.1f s for all; %lld values differ\n",
              (long long)sampled, merge, all, (long long)differ);
  for (QELAXArray<double>& list : lists) list.reset(env);
  return sink == 12345.678 ? 1 : (differ > 0 ? 1 : 0);
}
