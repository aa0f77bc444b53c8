// What the benchmark programs share: the seconds since a moment, and the
// command line of the benchmarks over the test-data writer's power-law
// node-row network ([rows] [nodes] [runs]).
#ifndef QELAX_BENCH_SUPPORT_H
#define QELAX_BENCH_SUPPORT_H

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "qelax_netgen.h"

inline double qelaxSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads [rows (default 2000000)] [nodes (default 300000)] [runs]; prints
// the usage of `program` and gives false when they make no network.
inline bool qelaxNetworkBenchArguments(int argc, char** argv, const char* program,
                                       int defaultRuns, QELAXNetworkOptions& options,
                                       int& runs) {
  options.rows = argc > 1 ? std::atoll(argv[1]) : 2000000;
  options.nodes = argc > 2 ? std::atoll(argv[2]) : 300000;
  runs = argc > 3 ? std::atoi(argv[3]) : defaultRuns;
  if (options.rows < 1 || options.nodes < 2 || runs < 1) {
    std::fprintf(stderr, "usage: %s [rows] [nodes] [runs]\n", program);
    return false;
  }
  return true;
}

#endif
