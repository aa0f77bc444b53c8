// The layout check of node rows on the power-law node-row network of the
// test-data writer: rows per second of the plain form (every friend on the
// inline path) and of the friends in reverse index order (every friend
// kept and placed by the closing row).
//
//   qelax_node_rows_bench [rows (default 2000000)] [nodes (default 300000)] [runs (default 5)]
//
// Prints per form the rows, the best and the median time of a pass over
// them (start, every row, finish) and the nanoseconds a row.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qelax_bench_support.h"
#include "qelax_netgen.h"
#include "qelax_node_rows.h"

namespace {

struct Row {
  uint64_t node;
  double index;
  double value;
};


// Every node with friends: header, friends (in index order or reversed),
// closing row.
std::vector<Row> nodeRows(const std::vector<std::vector<int64_t>>& friends, bool reversed) {
  std::vector<Row> rows;
  for (size_t i = 0; i < friends.size(); ++i) {
    const std::vector<int64_t>& list = friends[i];
    if (list.empty()) continue;
    const uint64_t node = uint64_t(i + 1);
    const size_t n = list.size();
    rows.push_back({node, 0.0, double(n)});
    for (size_t k = 0; k < n; ++k) {
      const size_t j = reversed ? n - 1 - k : k;
      rows.push_back({node, double(j + 1), double(list[j])});
    }
    rows.push_back({node, double(n + 1), 0.0});
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  QELAXNetworkOptions options;
  int runs = 0;
  if (!qelaxNetworkBenchArguments(argc, argv, "qelax_node_rows_bench", 5, options, runs)) return 2;
  const std::vector<std::vector<int64_t>> friends = qelaxNetworkFriends(options);
  QELAXNodeRowCheck check;
  for (bool reversed : {false, true}) {
    const std::vector<Row> rows = nodeRows(friends, reversed);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      check.start(true);
      int64_t at = 1;
      for (const Row& r : rows) {
        if (!check.row(r.node, r.index, r.value, at++)) {
          std::fprintf(stderr, "refused: %s\n", check.problem().c_str());
          return 1;
        }
      }
      if (!check.finish()) {
        std::fprintf(stderr, "refused: %s\n", check.problem().c_str());
        return 1;
      }
      times.push_back(qelaxSecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-28s %10zu rows  best %.4f s  median %.4f s  %.2f ns/row\n",
                reversed ? "friends in reverse order" : "plain form", rows.size(), times[0],
                median, times[0] * 1e9 / double(rows.size()));
  }
  return 0;
}
