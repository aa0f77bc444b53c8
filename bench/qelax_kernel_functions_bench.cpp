// Friends kernel values per second for friend lists of 10, 100 and 1000
// ids, and neighbour queries per second against an index of 100000
// samples, on seeded random lists.
//
//   qelax_kernel_functions_bench [pairs per size (default 2000000)]
//
// Each pair is two lists drawn from a population of ten times the list
// length, so the merge meets both shared and separate ids; the number of
// pairs for a size is scaled down by the list length over 10.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "qelax_kernel_functions.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A sorted list of `length` distinct ids below `population`.
void randomList(std::mt19937_64& random, int32_t length, uint64_t population,
                QELAXArray<double>& out, QELAXEnv*& env) {
  std::uniform_int_distribution<uint64_t> pick(0, population - 1);
  std::vector<uint64_t> ids;
  while (int32_t(ids.size()) < length) {
    while (int32_t(ids.size()) < length) ids.push_back(pick(random));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  out.setSize(length, env);
  for (int32_t i = 0; i < length; ++i) out[i + 1] = double(ids[size_t(i)]);
}

}  // namespace

int main(int argc, char** argv) {
  const long long pairsArg = argc > 1 ? std::atoll(argv[1]) : 2000000;
  if (pairsArg < 10) {
    std::fprintf(stderr, "usage: qelax_kernel_functions_bench [pairs per size >= 10]\n");
    return 2;
  }
  QELAXEnv* env = nullptr;
  std::mt19937_64 random(42);
  const int32_t kLists = 256;
  double sink = 0.0;

  std::printf("Friends kernel, list form\n");
  for (int32_t length : {10, 100, 1000}) {
    const uint64_t population = uint64_t(length) * 10;
    QELAXObjPtr<QELAXKernelFunctionFriends> kernel;
    QELAX_NEW_OBJECT(QELAXKernelFunctionFriends, kernel, env);
    kernel->setParameters(1, -1.0, double(population));
    std::vector<QELAXArray<double>> lists(kLists);
    for (QELAXArray<double>& list : lists) randomList(random, length, population, list, env);

    const long long pairs = std::max(10LL, pairsArg * 10 / length);
    const auto start = std::chrono::steady_clock::now();
    for (long long p = 0; p < pairs; ++p) {
      const QELAXArray<double>& x = lists[size_t(p % kLists)];
      const QELAXArray<double>& y = lists[size_t((p * 7 + 1) % kLists)];
      sink += kernel->ComputeKernel(x, y, 0, 0);
    }
    const double elapsed = seconds(start);
    std::printf("  %5d ids per list  %12.0f values/s  (%.1f ns per id)\n", length,
                double(pairs) / elapsed, elapsed * 1e9 / (double(pairs) * 2.0 * length));
    for (QELAXArray<double>& list : lists) list.reset(env);
  }

  std::printf("Friends kernel, neighbours among 100000 indexed samples\n");
  const int32_t kSamples = 100000;
  QELAXObjPtr<QELAXKernelFunctionFriends> kernel;
  QELAX_NEW_OBJECT(QELAXKernelFunctionFriends, kernel, env);
  kernel->setParameters(1, -1.0, 1e6);
  QELAXArray<uint64_t> sampleIds(kSamples, env);
  for (int32_t k = 1; k <= kSamples; ++k) sampleIds[k] = uint64_t(k) * 5;  // every fifth id
  kernel->buildIndexMap(sampleIds, env);
  QELAXArray<int32_t> out;
  for (int32_t length : {10, 100, 1000}) {
    std::vector<QELAXArray<double>> lists(kLists);
    for (QELAXArray<double>& list : lists) randomList(random, length, 500000, list, env);
    const long long calls = std::max(10LL, pairsArg * 10 / length);
    long long found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long long c = 0; c < calls; ++c) {
      if (kernel->getNeighbours(out, lists[size_t(c % kLists)], env) == 2) found += out[1];
    }
    const double elapsed = seconds(start);
    std::printf("  %5d ids per list  %12.0f queries/s (%.1f ns per id)\n", length,
                double(calls) / elapsed, elapsed * 1e9 / (double(calls) * length));
    sink += double(found);
    for (QELAXArray<double>& list : lists) list.reset(env);
  }
  out.reset(env);
  sampleIds.reset(env);
  // Keeps the work from being optimised away.
  return sink == 0.123456789 ? 1 : 0;
}
