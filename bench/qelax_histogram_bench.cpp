// Values per second of the online histogram once it is full (every new
// value merges the closest pair of bins first), next to the plain walk over
// all bins for that pair, on the same seeded streams.
//
//   qelax_histogram_bench [values (default 2000000)] [bins (default 1000)]
//
// The walk runs over a tenth of the values; both must end with the same
// bins on that part, which the program checks.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "qelax_bench_support.h"
#include "qelax_histogram_reference.h"
#include "qelax_online_histogram.h"

namespace {

std::vector<double> stream(int kind, size_t n) {
  std::mt19937_64 random(42 + kind);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> values(n);
  for (double& v : values) {
    // Kernel values: mostly distinct reals; the second stream repeats some.
    v = kind == 0 ? uniform(random) : std::round(normal(random) * 1e4) / 1e4;
  }
  return values;
}


}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  const int32_t bins = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (n < 10 || bins < 2) {
    std::fprintf(stderr, "usage: qelax_histogram_bench [values >= 10] [bins >= 2]\n");
    return 2;
  }
  QELAXEnv* env = nullptr;
  const char* const names[] = {"uniform reals", "normal, 4 decimals"};
  std::printf("online histogram, %d bins, %zu values per stream (after %d to fill it)\n", bins, n,
              bins);
  int status = 0;
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<double> fill = stream(kind + 10, size_t(bins));
    const std::vector<double> values = stream(kind, n);

    QELAXObjPtr<QELAXOnlineHistogramData> histogram = createOnlineHistogramData(env);
    histogram->setNumberOfBins(bins);
    for (double v : fill) histogram->addSample(v, env);
    auto start = std::chrono::steady_clock::now();
    for (double v : values) histogram->addSample(v, env);
    const double fast = qelaxSecondsSince(start);

    // The walk, and the engine's histogram again, over the first tenth.
    const size_t part = n / 10;
    QELAXReferenceHistogram reference(bins);
    for (double v : fill) reference.add(v);
    start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < part; ++i) reference.add(values[i]);
    const double walk = qelaxSecondsSince(start);
    QELAXObjPtr<QELAXOnlineHistogramData> again = createOnlineHistogramData(env);
    again->setNumberOfBins(bins);
    for (double v : fill) again->addSample(v, env);
    for (size_t i = 0; i < part; ++i) again->addSample(values[i], env);
    QELAXArray<double> locations;
    QELAXArray<int32_t> counts;
    again->getBins(locations, counts, env);
    bool same = locations.getSize() == int32_t(reference.bins().size());
    int32_t i = 1;
    for (const auto& bin : reference.bins()) {
      if (!same) break;
      same = locations[i] == bin.first && counts[i] == bin.second;
      ++i;
    }
    locations.reset(env);
    counts.reset(env);
    if (!same) status = 1;

    std::printf("  %-20s %12.0f values/s   walk over all bins %12.0f values/s   x %.1f%s\n",
                names[kind], double(n) / fast, double(part) / walk,
                (double(n) / fast) / (double(part) / walk), same ? "" : "   BINS DIFFER");
  }
  return status;
}
