// The online histogram in its plainest form, for the tests and the
// micro-benchmark to hold the engine's histogram against: an ordered map of
// bins and, when the histogram is full, a walk over all adjacent pairs for
// the smallest gap (a later pair wins only with a strictly smaller gap, so
// the leftmost of equal gaps is merged), with the engine's rule for a mean
// that is not a number.
#ifndef QELAX_HISTOGRAM_REFERENCE_H
#define QELAX_HISTOGRAM_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

class QELAXReferenceHistogram {
 public:
  typedef std::map<double, int64_t> Bins;

  explicit QELAXReferenceHistogram(int32_t numberOfBins) : ivNumberOfBins(numberOfBins) {}

  void add(double value) {
    Bins::iterator it = ivBins.find(value);
    if (it != ivBins.end()) {
      ++it->second;
      return;
    }
    if (static_cast<int64_t>(ivBins.size()) >= ivNumberOfBins) mergeClosest();
    ivBins[value] += 1;  // the merged bin may have landed on the value
  }

  void mergeClosest() {
    Bins::iterator best = ivBins.begin();
    double bestGap = std::next(best)->first - best->first;
    for (Bins::iterator p = std::next(ivBins.begin()), q = std::next(p); q != ivBins.end();
         ++p, ++q) {
      const double gap = q->first - p->first;
      if (gap < bestGap) {
        bestGap = gap;
        best = p;
      }
    }
    const Bins::iterator q = std::next(best);
    const int64_t count = best->second + q->second;
    double mean =
        (double(q->second) * q->first + double(best->second) * best->first) / double(count);
    // A weighted sum that is not a number (infinite locations, overflow):
    // the midpoint, or 0 between the two infinities.
    if (std::isnan(mean)) mean = 0.5 * best->first + 0.5 * q->first;
    if (std::isnan(mean)) mean = 0.0;
    ivBins.erase(q);
    ivBins.erase(best);
    ivBins[mean] += count;
  }

  // The bins of a (a repeated location keeps its later count) and b (added
  // at equal locations), merged down to the number of bins.
  void mergeBins(const std::vector<std::pair<double, int32_t>>& a,
                 const std::vector<std::pair<double, int32_t>>& b) {
    ivBins.clear();
    for (const auto& bin : a) ivBins[bin.first] = bin.second;
    for (const auto& bin : b) ivBins[bin.first] += bin.second;
    while (static_cast<int64_t>(ivBins.size()) > ivNumberOfBins) mergeClosest();
  }

  const Bins& bins() const { return ivBins; }

 private:
  int32_t ivNumberOfBins;
  Bins ivBins;
};

#endif
