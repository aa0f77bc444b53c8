// The online histogram.
#include "qelax_online_histogram.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <limits>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXOnlineHistogramData)
QELAX_DEFINE_MEMBER_KEY(QELAXOnlineHistogramData, ivNumberOfBins, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXOnlineHistogramData, ivBinLocations, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXOnlineHistogramData, ivBinCounts, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXOnlineHistogramData, ivHistogram, 4)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXOnlineHistogramData, ivHistogram)

QELAXObjPtr<QELAXOnlineHistogramData> createOnlineHistogramData(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXOnlineHistogramData> result;
  QELAX_NEW_OBJECT(QELAXOnlineHistogramData, result, QELAX_ENV);
  return result;
}

namespace {

const char kTooFewBins[] =
    "A histogram needs at least 2 bins (setNumberOfBins) before values are added: with fewer "
    "no pair of bins can merge";

// A bin's count as a 32-bit integer; never wraps.
int32_t checkedCount(int64_t count) {
  QELAX_ASSERT_CAUSE(count <= std::numeric_limits<int32_t>::max() &&
                         count >= std::numeric_limits<int32_t>::min(),
                     "A histogram bin would count more than 2147483647 values");
  return static_cast<int32_t>(count);
}

// Locations and counts travel as pairs; a pair read from a stream could
// disagree in length, which no operation may index past.
void checkPair(const QELAXArray<double>& locations, const QELAXArray<int32_t>& counts) {
  QELAX_ASSERT_CAUSE(locations.getSize() == counts.getSize(),
                     "Histogram location and count arrays differ in length");
}

}  // namespace

// ---------------------------------------------------------------------------
// Object operations
// ---------------------------------------------------------------------------

void QELAXOnlineHistogramData::copyFromPrimitive(const QELAXOnlineHistogramData& other,
                                                 QELAX_ENV_DECL) {
  ivBinLocations.copyFrom(other.ivBinLocations, QELAX_ENV);
  ivBinCounts.copyFrom(other.ivBinCounts, QELAX_ENV);
  ivNumberOfBins = other.ivNumberOfBins;
}

void QELAXOnlineHistogramData::transferFromPrimitive(QELAXOnlineHistogramData& other,
                                                     QELAX_ENV_DECL) {
  ivBinLocations.transferFrom(other.ivBinLocations, QELAX_ENV);
  ivBinCounts.transferFrom(other.ivBinCounts, QELAX_ENV);
  ivNumberOfBins = other.ivNumberOfBins;
}

void QELAXOnlineHistogramData::reset(QELAX_ENV_DECL) {
  ivBinLocations.reset(QELAX_ENV);
  ivBinCounts.reset(QELAX_ENV);
  QELAXSimpleAlgorithmAbstractData::reset(QELAX_ENV);
}

void QELAXOnlineHistogramData::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivBinLocationsKey(), ivBinLocations, QELAX_ENV);
  qelaxRead(reader, ivBinCountsKey(), ivBinCounts, QELAX_ENV);
  qelaxRead(reader, ivNumberOfBinsKey(), ivNumberOfBins, QELAX_ENV);
}

void QELAXOnlineHistogramData::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivBinLocationsKey(), ivBinLocations, QELAX_ENV);
  qelaxWrite(writer, ivBinCountsKey(), ivBinCounts, QELAX_ENV);
  qelaxWrite(writer, ivNumberOfBinsKey(), ivNumberOfBins, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Algorithm operations
// ---------------------------------------------------------------------------

bool QELAXOnlineHistogramData::finishIteration(QELAX_ENV_DECL) {
  getBins(ivBinLocations, ivBinCounts, QELAX_ENV);
  return true;
}

void QELAXOnlineHistogramData::merge(QELAXSimpleAlgorithmAbstractData* otherData,
                                     QELAX_ENV_DECL) {
  if (otherData == nullptr || otherData == this) return;
  QELAX_ASSERT_CAUSE(otherData->isKindOf(QELAXOnlineHistogramData::classTypeName()),
                     "A histogram can only merge another histogram");
  const QELAXOnlineHistogramData& other = static_cast<const QELAXOnlineHistogramData&>(*otherData);
  mergeBins(ivBinLocations, ivBinCounts, other.ivBinLocations, other.ivBinCounts, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// The bin map and its gap index
// ---------------------------------------------------------------------------
//
// Every pair of adjacent bins (p, q) has the entry (q - p, p) in ivGaps, so
// the set's first entry is the pair with the smallest gap and, among equal
// gaps, the one with the smallest location: the leftmost. The gap is the
// same double difference a walk over the bins would compute, so the choice
// is exactly the walk's. Every change of the map updates the entries of the
// pairs it makes and breaks.

void QELAXOnlineHistogramData::addGap(double left, double right) {
  const Gap gap(right - left, left);
  if (ivSpareGaps.empty()) {
    ivGaps.insert(gap);
    return;
  }
  GapSet::node_type node = std::move(ivSpareGaps.back());
  ivSpareGaps.pop_back();
  node.value() = gap;
  ivGaps.insert(std::move(node));
}

void QELAXOnlineHistogramData::eraseGap(double left, double right) {
  GapSet::node_type node = ivGaps.extract(Gap(right - left, left));
  if (!node.empty()) ivSpareGaps.push_back(std::move(node));
}

QELAXOnlineHistogramData::BinMap::iterator QELAXOnlineHistogramData::insertBin(
    BinMap::iterator hint, double location, int32_t count) {
  BinMap::iterator it;
  if (ivSpareBins.empty()) {
    it = ivHistogram.emplace_hint(hint, location, count);
  } else {
    BinMap::node_type node = std::move(ivSpareBins.back());
    ivSpareBins.pop_back();
    node.key() = location;
    node.mapped() = count;
    it = ivHistogram.insert(hint, std::move(node));
  }
  const BinMap::iterator next = std::next(it);
  const bool hasNext = next != ivHistogram.end();
  if (it != ivHistogram.begin()) {
    const double previous = std::prev(it)->first;
    if (hasNext) eraseGap(previous, next->first);
    addGap(previous, location);
  }
  if (hasNext) addGap(location, next->first);
  return it;
}

void QELAXOnlineHistogramData::addToBin(double location, int32_t count) {
  const BinMap::iterator it = ivHistogram.lower_bound(location);
  if (it != ivHistogram.end() && !(location < it->first)) {
    it->second = checkedCount(int64_t(it->second) + count);
    return;
  }
  insertBin(it, location, count);
}

void QELAXOnlineHistogramData::putBin(double location, int32_t count, bool add) {
  // Sorted input (the usual case) inserts at the end in constant time.
  const size_t before = ivHistogram.size();
  const BinMap::iterator it = ivHistogram.try_emplace(ivHistogram.end(), location, count);
  if (ivHistogram.size() == before) {
    it->second = add ? checkedCount(int64_t(it->second) + count) : count;
  }
}

void QELAXOnlineHistogramData::putBins(const QELAXArray<double>& locations,
                                       const QELAXArray<int32_t>& counts, bool add) {
  for (int32_t i = 1; i <= locations.getSize(); ++i) {
    if (!std::isnan(locations[i])) putBin(locations[i], counts[i], add);
  }
}

void QELAXOnlineHistogramData::rebuildGaps() {
  ivGaps.clear();
  ivSpareGaps.clear();
  if (ivHistogram.empty()) return;
  BinMap::const_iterator left = ivHistogram.begin();
  for (BinMap::const_iterator right = std::next(left); right != ivHistogram.end();
       left = right++) {
    ivGaps.insert(Gap(right->first - left->first, left->first));
  }
}

void QELAXOnlineHistogramData::clearBins() {
  ivHistogram.clear();
  ivGaps.clear();
  ivSpareBins.clear();
  ivSpareGaps.clear();
}

// ---------------------------------------------------------------------------
// Own operations
// ---------------------------------------------------------------------------

void QELAXOnlineHistogramData::setNumberOfBins(int32_t n) {
  QELAX_ASSERT_CAUSE(n >= 2, kTooFewBins);
  ivNumberOfBins = n;
  clearBins();
}

void QELAXOnlineHistogramData::addSample(double value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // Not a number: it would break the order of the bins.
  if (std::isnan(value)) return;
  const BinMap::iterator it = ivHistogram.lower_bound(value);
  if (it != ivHistogram.end() && !(value < it->first)) {
    it->second = checkedCount(int64_t(it->second) + 1);
    return;
  }
  if (static_cast<int64_t>(ivHistogram.size()) >= ivNumberOfBins) {
    mergeClosestBins(QELAX_ENV);
    // The merged bin may land on the value itself, which then counts in it.
    addToBin(value, 1);
    return;
  }
  insertBin(it, value, 1);
}

void QELAXOnlineHistogramData::mergeClosestBins(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_ASSERT_CAUSE(ivHistogram.size() >= 2, kTooFewBins);
  const GapSet::iterator closest = ivGaps.begin();
  const BinMap::iterator p = ivHistogram.find(closest->second);
  const BinMap::iterator q = std::next(p);
  const int32_t count = checkedCount(int64_t(p->second) + q->second);
  double mean = (double(q->second) * q->first + double(p->second) * p->first) / double(count);
  if (std::isnan(mean)) {
    // No weight (counts from a stream that sum to 0) or products that
    // overflowed: the midpoint keeps the bin within the pair.
    mean = 0.5 * p->first + 0.5 * q->first;
    if (std::isnan(mean)) mean = 0.0;  // bins at both infinities
  }

  // Take both bins and their gaps out.
  const bool hasPrevious = p != ivHistogram.begin();
  const double previous = hasPrevious ? std::prev(p)->first : 0.0;
  const BinMap::iterator next = std::next(q);
  const bool hasNext = next != ivHistogram.end();
  ivSpareGaps.push_back(ivGaps.extract(closest));
  if (hasPrevious) eraseGap(previous, p->first);
  if (hasNext) eraseGap(q->first, next->first);
  ivSpareBins.push_back(ivHistogram.extract(p));
  ivSpareBins.push_back(ivHistogram.extract(q));

  if ((!hasPrevious || previous < mean) && (!hasNext || mean < next->first)) {
    // The usual case: the mean lies between the pair's neighbours, so it
    // only makes the gaps to them.
    BinMap::node_type node = std::move(ivSpareBins.back());
    ivSpareBins.pop_back();
    node.key() = mean;
    node.mapped() = count;
    ivHistogram.insert(next, std::move(node));
    if (hasPrevious) addGap(previous, mean);
    if (hasNext) addGap(mean, next->first);
    return;
  }
  // Rounding or overflow put the mean beside or onto a neighbour.
  if (hasPrevious && hasNext) addGap(previous, next->first);
  addToBin(mean, count);
}

void QELAXOnlineHistogramData::mergeBins(QELAXArray<double>& locationsA,
                                         QELAXArray<int32_t>& countsA,
                                         const QELAXArray<double>& locationsB,
                                         const QELAXArray<int32_t>& countsB, QELAX_ENV_DECL) {
  checkPair(locationsA, countsA);
  checkPair(locationsB, countsB);
  // Both pairs are read in full before A is written (B may be A).
  clearBins();
  putBins(locationsA, countsA, false);
  putBins(locationsB, countsB, true);
  rebuildGaps();
  while (static_cast<int64_t>(ivHistogram.size()) > ivNumberOfBins) mergeClosestBins(QELAX_ENV);
  getBins(locationsA, countsA, QELAX_ENV);
}

void QELAXOnlineHistogramData::getBins(QELAXArray<double>& locations, QELAXArray<int32_t>& counts,
                                       QELAX_ENV_DECL) const {
  const int32_t n = static_cast<int32_t>(ivHistogram.size());
  locations.setSize(n, QELAX_ENV);
  counts.setSize(n, QELAX_ENV);
  int32_t i = 1;
  for (const BinMap::value_type& bin : ivHistogram) {
    locations[i] = bin.first;
    counts[i] = bin.second;
    ++i;
  }
}

void QELAXOnlineHistogramData::reduceBins(QELAX_ENV_DECL) {
  while (static_cast<int64_t>(ivHistogram.size()) > ivNumberOfBins) mergeClosestBins(QELAX_ENV);
  getBins(ivBinLocations, ivBinCounts, QELAX_ENV);
}

void QELAXOnlineHistogramData::mergeBinSets(const QELAXArray<QELAXArray<double>>& locationSets,
                                            const QELAXArray<QELAXArray<int32_t>>& countSets,
                                            QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(locationSets.getSize() == countSets.getSize(),
                     "Histogram location and count sets differ in number");
  clearBins();
  for (int32_t i = 1; i <= locationSets.getSize(); ++i) {
    checkPair(locationSets[i], countSets[i]);
    putBins(locationSets[i], countSets[i], true);
  }
  rebuildGaps();
  getBins(ivBinLocations, ivBinCounts, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Estimates
// ---------------------------------------------------------------------------

double QELAXOnlineHistogramData::estimatedCountBetween(double a, double b) const {
  const QELAXArray<double>& L = ivBinLocations;
  const QELAXArray<int32_t>& C = ivBinCounts;
  checkPair(L, C);
  const int32_t n = L.getSize();
  // Written so that a bound that is not a number also answers 0.
  if (n == 0 || !(a < L[n]) || !(b > L[1]) || a > b) return 0.0;
  // i: the first location >= a; j: the last location <= b.
  const int32_t i = static_cast<int32_t>(std::lower_bound(L.begin(), L.end(), a) - L.begin()) + 1;
  const int32_t j = static_cast<int32_t>(std::upper_bound(L.begin(), L.end(), b) - L.begin());
  if (i > n || j < 1) return 0.0;  // locations out of order (a corrupt stream)
  if (j == i - 1) {
    // No location within [a, b]: a slice of the trapezoid between j and i.
    const double w = L[i] - L[j];
    const double d = double(C[i]) - double(C[j]);
    const double s = (b - a) / w;
    const double t = (a - L[j]) / w;
    return 0.5 * s * (2.0 * C[j] + 2.0 * d * t + d * s);
  }
  double left;
  if (i == 1) {
    left = C[1] / 2.0;
  } else {
    const double f = (L[i] - a) / (L[i] - L[i - 1]);
    left = (C[i] - (double(C[i]) - double(C[i - 1])) * f / 2.0) * f;
  }
  double right;
  if (j == n) {
    right = C[n] / 2.0;
  } else {
    const double f = (b - L[j]) / (L[j + 1] - L[j]);
    right = (C[j] + (double(C[j + 1]) - double(C[j])) * f / 2.0) * f;
  }
  double inner = 0.0;
  for (int32_t k = i + 1; k < j; ++k) inner += C[k];
  double result = left + right + inner;
  if (i < j) result += C[i] / 2.0 + C[j] / 2.0;
  return result;
}

uint32_t QELAXOnlineHistogramData::countInRange(double a, double b) const {
  if (std::isnan(a)) return 0;
  uint64_t sum = 0;
  for (BinMap::const_iterator it = ivHistogram.lower_bound(a);
       it != ivHistogram.end() && it->first < b; ++it) {
    sum += static_cast<uint64_t>(static_cast<int64_t>(it->second));
  }
  QELAX_ASSERT_CAUSE(sum <= std::numeric_limits<uint32_t>::max(),
                     "A histogram count sum would pass 4294967295 values");
  return static_cast<uint32_t>(sum);
}

int32_t QELAXOnlineHistogramData::countBins(int32_t first, int32_t last) const {
  if (last < first) return 0;
  QELAX_ASSERT_CAUSE(first >= 1 && last <= ivBinCounts.getSize(),
                     "Histogram bin range beyond the bin counts");
  int64_t sum = 0;
  for (int32_t k = first; k <= last; ++k) sum += ivBinCounts[k];
  return checkedCount(sum);
}

uint32_t QELAXOnlineHistogramData::totalCount() const {
  int64_t sum = 0;
  for (const BinMap::value_type& bin : ivHistogram) sum += bin.second;
  QELAX_ASSERT_CAUSE(sum >= 0 && sum <= int64_t(std::numeric_limits<uint32_t>::max()),
                     "A histogram count sum would pass 4294967295 values");
  return static_cast<uint32_t>(sum);
}

void QELAXOnlineHistogramData::uniformBoundaries(QELAXArray<double>& out, QELAX_ENV_DECL) const {
  const QELAXArray<double>& L = ivBinLocations;
  const QELAXArray<int32_t>& C = ivBinCounts;
  const int32_t n = static_cast<int32_t>(ivHistogram.size());
  QELAX_ASSERT_CAUSE(n >= 1, "uniformBoundaries needs a histogram with at least one bin");
  QELAX_ASSERT_CAUSE(L.getSize() >= n && C.getSize() >= n,
                     "uniformBoundaries needs the bins copied into the arrays (finishIteration "
                     "or reduceBins)");
  const int32_t boundaries = ivNumberOfBins;
  if (boundaries >= 0) out.setSize(boundaries, QELAX_ENV);
  if (boundaries < 1) return;

  const double total = countBins(1, n);
  const double firstCount = C[1];
  const double lastCount = C[n];
  int32_t first = 1;
  int32_t last = boundaries;
  double step = total / (boundaries + 1);
  // Both ends pinned leave boundaries - 1 steps between them.
  const double innerStep =
      boundaries > 1 ? (total - firstCount / 2.0 - lastCount / 2.0) / (boundaries - 1) : 0.0;
  if (2.0 * step <= firstCount || 2.0 * step <= lastCount) {
    if (firstCount < lastCount) {
      out[boundaries] = L[n];
      last = boundaries - 1;
      const double s1 = (total - lastCount / 2.0) / boundaries;
      if (2.0 * s1 <= firstCount) {
        out[1] = L[1];
        first = 2;
        step = innerStep;
      } else {
        step = s1;
      }
    } else {
      out[1] = L[1];
      first = 2;
      const double s2 = (total - firstCount / 2.0) / boundaries;
      if (2.0 * s2 <= lastCount) {
        out[boundaries] = L[n];
        last = boundaries - 1;
        step = innerStep;
      } else {
        step = s2;
      }
    }
  }

  // Walk the trapezoids from (x, y): x a location, y the interpolated count
  // there, k the bin at or before x.
  double x = L[1];
  double y = C[1];
  int32_t k = 1;
  for (int32_t i = first; i <= last; ++i) {
    double acc = i == 1 ? C[1] / 2.0 : 0.0;
    for (;;) {
      if (k >= n) {
        // Rounding left a step above what remains: the last location.
        out[i] = L[n];
        x = L[n];
        y = C[n];
        break;
      }
      const double width = L[k + 1] - L[k];
      const double area = L[k] == L[k + 1] ? (C[k + 1] + y) / 2.0
                                           : (C[k + 1] + y) / 2.0 * (L[k + 1] - x) / width;
      if (step <= acc + area) {
        const double d = double(C[k + 1]) - double(C[k]);
        const double rest = step - acc;
        double z;
        if (d == 0.0) {
          z = rest / y;
        } else {
          // Never below 0 but through rounding.
          const double discriminant = std::max(0.0, (2.0 * y) * (2.0 * y) + 8.0 * d * rest);
          z = (std::sqrt(discriminant) - 2.0 * y) / (2.0 * d);
        }
        out[i] = x + z * width;
        x = out[i];
        y = y + z * d;
        break;
      }
      acc += area;
      ++k;
      x = L[k];
      y = C[k];
    }
  }
}

// ---------------------------------------------------------------------------
// Debug output
// ---------------------------------------------------------------------------

namespace {

void printArrays(const QELAXArray<double>& locations, const QELAXArray<int32_t>& counts) {
  for (int32_t i = 1; i <= locations.getSize(); ++i) std::cout << locations[i] << "    ";
  std::cout << std::endl;
  for (int32_t i = 1; i <= counts.getSize(); ++i) std::cout << counts[i] << "    ";
  std::cout << std::endl;
}

}  // namespace

void QELAXOnlineHistogramData::printBins(QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  printArrays(ivBinLocations, ivBinCounts);
}

void QELAXOnlineHistogramData::printHistogram(QELAX_ENV_DECL) const {
  QELAXArray<double> locations;
  QELAXArray<int32_t> counts;
  getBins(locations, counts, QELAX_ENV);
  printArrays(locations, counts);
  locations.reset(QELAX_ENV);
  counts.reset(QELAX_ENV);
}
