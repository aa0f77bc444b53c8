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
// The bins and their closest gaps
// ---------------------------------------------------------------------------
//
// The bins lie in blocks of at most kBlockBins, in ascending order of
// location within and across blocks. Every gap (q - p of adjacent bins p,
// q: the same double difference a walk over the bins computes) belongs to
// the block of its left bin, and each block keeps its smallest gap, the
// leftmost of equal ones. The pair to merge is the block minimum that no
// block to its left beats (strictly smaller), exactly the walk's choice.
// A change of a block's bins updates its own minimum and its left
// neighbour's (whose last gap reaches into it).

bool QELAXOnlineHistogramData::findBin(double location, BinAt& at) const {
  // The first block whose last bin is not before the location.
  size_t low = 0;
  size_t high = ivHistogram.size();
  while (low < high) {
    const size_t middle = (low + high) / 2;
    const BinBlock& block = ivHistogram[middle];
    if (block.locations[block.size - 1] < location) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == ivHistogram.size()) {
    // After every bin: the end of the last block.
    at.block = low == 0 ? 0 : low - 1;
    at.index = low == 0 ? 0 : ivHistogram[low - 1].size;
    return false;
  }
  const BinBlock& block = ivHistogram[low];
  at.block = low;
  at.index = int32_t(std::lower_bound(block.locations, block.locations + block.size, location) -
                     block.locations);
  return !(location < block.locations[at.index]);
}

void QELAXOnlineHistogramData::updateClosest(size_t b) {
  BinBlock& block = ivHistogram[b];
  int32_t closest = -1;
  double gap = 0.0;
  for (int32_t k = 0; k + 1 < block.size; ++k) {
    const double g = block.locations[k + 1] - block.locations[k];
    if (closest < 0 || g < gap) {
      closest = k;
      gap = g;
    }
  }
  if (b + 1 < ivHistogram.size() && block.size > 0) {
    const double g = ivHistogram[b + 1].locations[0] - block.locations[block.size - 1];
    if (closest < 0 || g < gap) {
      closest = block.size - 1;
      gap = g;
    }
  }
  ivClosest[b] = closest;
  ivClosestGap[b] = gap;
}

void QELAXOnlineHistogramData::updateAround(size_t b) {
  if (b < ivHistogram.size()) updateClosest(b);
  if (b > 0 && b - 1 < ivHistogram.size()) updateClosest(b - 1);
}

namespace {

// A gap that may become a block's smallest: a smaller one, or an equal one
// further left.
inline void offerGap(int32_t& closest, double& closestGap, int32_t at, double gap) {
  if (closest < 0 || gap < closestGap || (gap == closestGap && at < closest)) {
    closest = at;
    closestGap = gap;
  }
}

}  // namespace

void QELAXOnlineHistogramData::insertBin(BinAt at, double location, int32_t count) {
  if (ivHistogram.empty()) addBlock(0);
  const size_t lower = at.block;
  bool split = false;
  if (ivHistogram[at.block].size == kBlockBins) {
    // A full block gives its upper half to a new block after it.
    addBlock(at.block + 1);
    BinBlock& full = ivHistogram[at.block];
    BinBlock& upper = ivHistogram[at.block + 1];
    const int32_t half = kBlockBins / 2;
    upper.size = kBlockBins - half;
    std::copy(full.locations + half, full.locations + kBlockBins, upper.locations);
    std::copy(full.counts + half, full.counts + kBlockBins, upper.counts);
    full.size = half;
    if (at.index > half) {
      at.block += 1;
      at.index -= half;
    }
    split = true;
  }
  BinBlock& block = ivHistogram[at.block];
  const int32_t k = at.index;
  std::copy_backward(block.locations + k, block.locations + block.size,
                     block.locations + block.size + 1);
  std::copy_backward(block.counts + k, block.counts + block.size, block.counts + block.size + 1);
  block.locations[k] = location;
  block.counts[k] = count;
  ++block.size;
  ++ivBinCount;
  if (split) {
    // Both halves and the block before them.
    for (size_t b = lower > 0 ? lower - 1 : 0; b <= lower + 1; ++b) updateClosest(b);
    return;
  }
  // The new bin cuts the gap it falls into in two no wider ones: the gap
  // before it and its own. Gaps further right move one place.
  const bool hasNext = k + 1 < block.size || at.block + 1 < ivHistogram.size();
  double own = 0.0;
  if (hasNext) {
    own = (k + 1 < block.size ? block.locations[k + 1] : ivHistogram[at.block + 1].locations[0]) -
          location;
  }
  if (k > 0) {
    const double before = location - block.locations[k - 1];
    int32_t& closest = ivClosest[at.block];
    double& closestGap = ivClosestGap[at.block];
    if (closest == k - 1) {
      // The cut gap was the smallest, strictly smaller than every gap to
      // its left: the smaller of its parts (the left one on a tie) is now.
      if (before <= own) {
        closestGap = before;
      } else {
        closest = k;
        closestGap = own;
      }
      return;
    }
    if (closest >= k) ++closest;
    offerGap(closest, closestGap, k - 1, before);
    if (hasNext) offerGap(closest, closestGap, k, own);
    return;
  }
  if (ivClosest[at.block] >= 0) ++ivClosest[at.block];
  if (hasNext) offerGap(ivClosest[at.block], ivClosestGap[at.block], 0, own);
  if (at.block > 0) {
    // The last gap of the block before now ends at the new bin, no wider
    // than before: it stays the smallest there if it was (the rightmost
    // gap, so every other one is wider), else it may become it.
    const BinBlock& previous = ivHistogram[at.block - 1];
    const int32_t last = previous.size - 1;
    const double gap = location - previous.locations[last];
    if (ivClosest[at.block - 1] == last) {
      ivClosestGap[at.block - 1] = gap;
    } else {
      offerGap(ivClosest[at.block - 1], ivClosestGap[at.block - 1], last, gap);
    }
  }
}

void QELAXOnlineHistogramData::removeBin(BinAt at) {
  BinBlock& block = ivHistogram[at.block];
  std::copy(block.locations + at.index + 1, block.locations + block.size,
            block.locations + at.index);
  std::copy(block.counts + at.index + 1, block.counts + block.size, block.counts + at.index);
  --block.size;
  --ivBinCount;
  if (block.size == 0) {
    dropBlock(at.block);
    return;
  }
  // A small block takes in the next one when both fit, so that the blocks
  // stay few.
  if (block.size < kBlockBins / 4 && at.block + 1 < ivHistogram.size() &&
      block.size + ivHistogram[at.block + 1].size <= kBlockBins) {
    const BinBlock& next = ivHistogram[at.block + 1];
    std::copy(next.locations, next.locations + next.size, block.locations + block.size);
    std::copy(next.counts, next.counts + next.size, block.counts + block.size);
    block.size += next.size;
    dropBlock(at.block + 1);
  }
}

void QELAXOnlineHistogramData::eraseBin(BinAt at) {
  removeBin(at);
  // The block (or the one that took its place) and the one before it.
  updateAround(at.block);
}

void QELAXOnlineHistogramData::addToBin(double location, int32_t count) {
  BinAt at;
  if (findBin(location, at)) {
    int32_t& bin = ivHistogram[at.block].counts[at.index];
    bin = checkedCount(int64_t(bin) + count);
    return;
  }
  insertBin(at, location, count);
}

void QELAXOnlineHistogramData::putBins(std::map<double, int32_t>& bins,
                                       const QELAXArray<double>& locations,
                                       const QELAXArray<int32_t>& counts, bool add) {
  for (int32_t i = 1; i <= locations.getSize(); ++i) {
    if (std::isnan(locations[i])) continue;
    // Sorted input (the usual case) inserts at the end in constant time.
    const size_t before = bins.size();
    const auto it = bins.try_emplace(bins.end(), locations[i], counts[i]);
    if (bins.size() == before) {
      it->second = add ? checkedCount(int64_t(it->second) + counts[i]) : counts[i];
    }
  }
}

void QELAXOnlineHistogramData::loadBins(const std::map<double, int32_t>& bins) {
  clearBins();
  // Half-full blocks leave room for the values to come.
  const int32_t fill = kBlockBins / 2;
  for (const auto& bin : bins) {
    if (ivHistogram.empty() || ivHistogram.back().size == fill) addBlock(ivHistogram.size());
    BinBlock& block = ivHistogram.back();
    block.locations[block.size] = bin.first;
    block.counts[block.size] = bin.second;
    ++block.size;
  }
  ivBinCount = int64_t(bins.size());
  for (size_t b = 0; b < ivHistogram.size(); ++b) updateClosest(b);
}

void QELAXOnlineHistogramData::clearBins() {
  ivHistogram.clear();
  ivClosest.clear();
  ivClosestGap.clear();
  ivBinCount = 0;
}

void QELAXOnlineHistogramData::addBlock(size_t b) {
  ivHistogram.insert(ivHistogram.begin() + std::ptrdiff_t(b), BinBlock());
  ivClosest.insert(ivClosest.begin() + std::ptrdiff_t(b), -1);
  ivClosestGap.insert(ivClosestGap.begin() + std::ptrdiff_t(b), 0.0);
}

void QELAXOnlineHistogramData::dropBlock(size_t b) {
  ivHistogram.erase(ivHistogram.begin() + std::ptrdiff_t(b));
  ivClosest.erase(ivClosest.begin() + std::ptrdiff_t(b));
  ivClosestGap.erase(ivClosestGap.begin() + std::ptrdiff_t(b));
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
  BinAt at;
  if (findBin(value, at)) {
    int32_t& bin = ivHistogram[at.block].counts[at.index];
    bin = checkedCount(int64_t(bin) + 1);
    return;
  }
  if (ivBinCount >= ivNumberOfBins) {
    mergeClosestBins(QELAX_ENV);
    // The merged bin may land on the value itself, which then counts in it.
    addToBin(value, 1);
    return;
  }
  insertBin(at, value, 1);
}

void QELAXOnlineHistogramData::mergeClosestBins(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_ASSERT_CAUSE(ivBinCount >= 2, kTooFewBins);
  // The leftmost of the smallest block minima.
  const size_t blocks = ivHistogram.size();
  const int32_t* closest = ivClosest.data();
  const double* closestGap = ivClosestGap.data();
  size_t chosen = blocks;
  double smallest = 0.0;
  for (size_t b = 0; b < blocks; ++b) {
    if (closest[b] >= 0 && (chosen == blocks || closestGap[b] < smallest)) {
      chosen = b;
      smallest = closestGap[b];
    }
  }
  const BinAt p = {chosen, closest[chosen]};
  BinAt q = p;
  if (++q.index == ivHistogram[q.block].size) {
    ++q.block;
    q.index = 0;
  }
  const double pLocation = ivHistogram[p.block].locations[p.index];
  const double qLocation = ivHistogram[q.block].locations[q.index];
  const int32_t pCount = ivHistogram[p.block].counts[p.index];
  const int32_t qCount = ivHistogram[q.block].counts[q.index];
  const int32_t count = checkedCount(int64_t(pCount) + qCount);
  double mean = (double(qCount) * qLocation + double(pCount) * pLocation) / double(count);
  if (std::isnan(mean)) {
    // No weight (counts from a stream that sum to 0) or products that
    // overflowed: the midpoint keeps the bin within the pair.
    mean = 0.5 * pLocation + 0.5 * qLocation;
    if (std::isnan(mean)) mean = 0.0;  // bins at both infinities
  }

  // The bins beside the pair.
  const bool hasPrevious = p.index > 0 || p.block > 0;
  double previous = 0.0;
  if (p.index > 0) {
    previous = ivHistogram[p.block].locations[p.index - 1];
  } else if (hasPrevious) {
    const BinBlock& before = ivHistogram[p.block - 1];
    previous = before.locations[before.size - 1];
  }
  const bool nextInBlock = q.index + 1 < ivHistogram[q.block].size;
  const bool hasNext = nextInBlock || q.block + 1 < ivHistogram.size();
  double next = 0.0;
  if (nextInBlock) {
    next = ivHistogram[q.block].locations[q.index + 1];
  } else if (hasNext) {
    next = ivHistogram[q.block + 1].locations[0];
  }
  if ((!hasPrevious || previous < mean) && (!hasNext || mean < next)) {
    // The usual case: the mean lies between the pair's neighbours, so it
    // takes p's place and q goes (which leaves p where it is).
    removeBin(q);
    ivHistogram[p.block].locations[p.index] = mean;
    ivHistogram[p.block].counts[p.index] = count;
    // p's block lost its smallest gap. q's block, when another, lost its
    // first bin and its first gap. The gap into p from the block before
    // (that block's last) moved with p: the mean is p's location or above
    // it, but the weighted sum can also round it an ulp or so below.
    updateClosest(p.block);
    if (q.block != p.block && q.block < ivHistogram.size()) updateClosest(q.block);
    if (p.index == 0 && p.block > 0) {
      const size_t b = p.block - 1;
      const int32_t last = ivHistogram[b].size - 1;
      const double gap = mean - previous;
      if (ivClosest[b] != last) {
        // A narrower gap may now be the smallest there (being the block's
        // last, only when strictly smaller); a wider one cannot.
        offerGap(ivClosest[b], ivClosestGap[b], last, gap);
      } else if (mean <= pLocation) {
        // The smallest, and every other gap there strictly wider: it stays.
        ivClosestGap[b] = gap;
      } else {
        updateClosest(b);
      }
    }
    return;
  }
  // Rounding or overflow put the mean beside or onto a neighbour.
  eraseBin(q);
  eraseBin(p);
  addToBin(mean, count);
}

void QELAXOnlineHistogramData::mergeBins(QELAXArray<double>& locationsA,
                                         QELAXArray<int32_t>& countsA,
                                         const QELAXArray<double>& locationsB,
                                         const QELAXArray<int32_t>& countsB, QELAX_ENV_DECL) {
  checkPair(locationsA, countsA);
  checkPair(locationsB, countsB);
  // Both pairs are read in full before A is written (B may be A).
  std::map<double, int32_t> bins;
  putBins(bins, locationsA, countsA, false);
  putBins(bins, locationsB, countsB, true);
  loadBins(bins);
  while (ivBinCount > ivNumberOfBins) mergeClosestBins(QELAX_ENV);
  getBins(locationsA, countsA, QELAX_ENV);
}

void QELAXOnlineHistogramData::getBins(QELAXArray<double>& locations, QELAXArray<int32_t>& counts,
                                       QELAX_ENV_DECL) const {
  const int32_t n = static_cast<int32_t>(ivBinCount);
  locations.setSize(n, QELAX_ENV);
  counts.setSize(n, QELAX_ENV);
  int32_t i = 1;
  for (const BinBlock& block : ivHistogram) {
    for (int32_t k = 0; k < block.size; ++k, ++i) {
      locations[i] = block.locations[k];
      counts[i] = block.counts[k];
    }
  }
}

void QELAXOnlineHistogramData::reduceBins(QELAX_ENV_DECL) {
  while (ivBinCount > ivNumberOfBins) mergeClosestBins(QELAX_ENV);
  getBins(ivBinLocations, ivBinCounts, QELAX_ENV);
}

void QELAXOnlineHistogramData::mergeBinSets(const QELAXArray<QELAXArray<double>>& locationSets,
                                            const QELAXArray<QELAXArray<int32_t>>& countSets,
                                            QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(locationSets.getSize() == countSets.getSize(),
                     "Histogram location and count sets differ in number");
  std::map<double, int32_t> bins;
  for (int32_t i = 1; i <= locationSets.getSize(); ++i) {
    checkPair(locationSets[i], countSets[i]);
    putBins(bins, locationSets[i], countSets[i], true);
  }
  loadBins(bins);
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
  for (const BinBlock& block : ivHistogram) {
    for (int32_t k = 0; k < block.size; ++k) {
      const double x = block.locations[k];
      if (x < a) continue;
      if (!(x < b)) break;
      sum += static_cast<uint64_t>(static_cast<int64_t>(block.counts[k]));
    }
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
  for (const BinBlock& block : ivHistogram) {
    for (int32_t k = 0; k < block.size; ++k) sum += block.counts[k];
  }
  QELAX_ASSERT_CAUSE(sum >= 0 && sum <= int64_t(std::numeric_limits<uint32_t>::max()),
                     "A histogram count sum would pass 4294967295 values");
  return static_cast<uint32_t>(sum);
}

void QELAXOnlineHistogramData::uniformBoundaries(QELAXArray<double>& out, QELAX_ENV_DECL) const {
  const QELAXArray<double>& L = ivBinLocations;
  const QELAXArray<int32_t>& C = ivBinCounts;
  const int32_t n = static_cast<int32_t>(ivBinCount);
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
