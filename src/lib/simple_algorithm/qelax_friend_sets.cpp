// Shared-friend counts at the cost of the shorter friend list.
#include "qelax_friend_sets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Whole-number ids are their own positions while their span stays within a
// few times the cells indexed (so the bitmaps over the positions stay
// small), and always within 65536. Positions are 32-bit.
constexpr double kSpanPerCell = 4.0;
constexpr double kSpanFloor = 65536.0;
constexpr double kSpanLimit = 2147483647.0;
// The longest own lists also get a bitmap over the positions, so that a
// shorter marked list is looked up in constant time per id: as many as fit
// in the bytes of the positions themselves, each for a list of at least
// this many ids.
constexpr int32_t kBitmapMinimum = 64;
// An own list up to this many times longer than the marked list is read
// whole against the marked bits; a longer one without a bitmap is searched.
constexpr size_t kScanRatio = 8;

// 0 and -0 are one id to the kernel's comparisons.
inline double idKey(double id) { return id == 0.0 ? 0.0 : id; }

inline void setBit(uint64_t* bits, uint32_t p) { bits[p >> 6] |= uint64_t(1) << (p & 63); }
inline uint64_t bitOf(const uint64_t* bits, uint32_t p) { return (bits[p >> 6] >> (p & 63)) & 1; }

// Calls f(id) for the list's cells that are not the empty marker, in order,
// while the list is plain; false at the first cell that shows it is not
// (NaN, a repeat or a step down: the merge counts such a list its own way).
template <class F>
bool forEachPlainId(const QELAXArray<double>& list, double emptyMarker, F f) {
  const double* cells = list.begin();
  const int32_t n = list.getSize();
  bool first = true;
  double previous = 0.0;
  for (int32_t k = 0; k < n; ++k) {
    const double id = cells[k];
    if (id == emptyMarker) continue;
    if (!(id == id) || (!first && !(previous < id))) return false;
    previous = id;
    first = false;
    f(id);
  }
  return true;
}

}  // namespace

void QELAXFriendSets::clear() {
  ivIndexed = false;
  std::vector<size_t>().swap(ivFirst);
  std::vector<uint32_t>().swap(ivLists);
  std::vector<int32_t>().swap(ivCounts);
  std::vector<double>().swap(ivIds);
  std::vector<double>().swap(ivListedIds);
  std::vector<uint64_t>().swap(ivBitmaps);
  std::vector<uint64_t>().swap(ivMarkedBits);
  std::vector<uint32_t>().swap(ivMarkedScratch);
  forgetCounts();
  ivBitmapWords = 0;
  ivMarked = nullptr;
  ivMarkedSize = 0;
  ivMarkedCount = -1;
  ivPositionCount = 0;
}

void QELAXFriendSets::beginIndex(int32_t n, double emptyMarker) {
  clear();
  ivEmptyMarker = emptyMarker;
  ivCounts.assign(size_t(std::max(n, 0)), -1);
  ivFirst.assign(size_t(std::max(n, 0)), 0);
  ivAllWhole = true;
  ivLowest = std::numeric_limits<double>::infinity();
  ivHighest = -std::numeric_limits<double>::infinity();
  ivCells = 0;
}

void QELAXFriendSets::scanList(int32_t i, const QELAXArray<double>& list) {
  int32_t count = 0;
  double first = 0.0;
  double last = 0.0;
  bool whole = true;
  const bool plain = forEachPlainId(list, ivEmptyMarker, [&](double id) {
    if (count == 0) first = id;
    whole = whole && std::floor(id) == id;
    last = id;
    ++count;
  });
  if (!plain) return;
  ivCounts[size_t(i - 1)] = count;
  if (count == 0) return;
  ivCells += size_t(count);
  ivAllWhole = ivAllWhole && whole;
  ivLowest = std::min(ivLowest, first);
  ivHighest = std::max(ivHighest, last);
}

void QELAXFriendSets::choosePositions() {
  ivLists.reserve(ivCells + 2 * ivCounts.size());
  if (ivCells == 0) {
    ivDirect = true;
    ivLowest = 0.0;
    ivHighest = -1.0;
    return;
  }
  const double span = ivHighest - ivLowest;
  const double room =
      std::min(kSpanLimit - 1.0, std::max(kSpanFloor, kSpanPerCell * double(ivCells)));
  ivDirect = ivAllWhole && span <= room;
  if (ivDirect) {
    ivPositionCount = size_t(span) + 1;
  } else {
    ivListedIds.reserve(ivCells);
  }
}

void QELAXFriendSets::placeList(int32_t i, const QELAXArray<double>& list) {
  const int32_t count = ivCounts[size_t(i - 1)];
  ivFirst[size_t(i - 1)] = ivLists.size();
  ivLists.push_back(count < 0 ? kNotPlain : uint32_t(count));
  ivLists.push_back(0);
  if (count <= 0) return;
  const double E = ivEmptyMarker;
  const double* cells = list.begin();
  const int32_t n = list.getSize();
  for (int32_t k = 0; k < n; ++k) {
    const double id = cells[k];
    if (id == E) continue;
    if (ivDirect) {
      // Both whole and at most the span apart: the difference is exact.
      ivLists.push_back(uint32_t(id - ivLowest));
    } else {
      // Its rank comes when all ids are known.
      ivLists.push_back(0);
      ivListedIds.push_back(idKey(id));
    }
  }
}

void QELAXFriendSets::finishIndex() {
  if (!ivDirect) {
    // The ids in list order become their ranks among the distinct ids.
    ivIds = ivListedIds;
    std::sort(ivIds.begin(), ivIds.end());
    ivIds.erase(std::unique(ivIds.begin(), ivIds.end()), ivIds.end());
    ivIds.shrink_to_fit();
    size_t listed = 0;
    for (size_t i = 0; i < ivCounts.size(); ++i) {
      uint32_t* positions = ivLists.data() + ivFirst[i] + 2;
      for (int32_t k = 0; k < ivCounts[i]; ++k, ++listed) {
        positions[k] = uint32_t(std::lower_bound(ivIds.begin(), ivIds.end(), ivListedIds[listed]) -
                                ivIds.begin());
      }
    }
    std::vector<double>().swap(ivListedIds);
    ivPositionCount = ivIds.size();
  }
  ivMarkedBits.assign((ivPositionCount + 63) / 64, 0);
  chooseBitmaps();
  std::vector<int32_t>().swap(ivCounts);
  ivIndexed = true;
}

void QELAXFriendSets::chooseBitmaps() {
  ivBitmapWords = (ivPositionCount + 63) / 64;
  if (ivBitmapWords == 0) return;
  std::vector<int32_t> longest;
  for (size_t i = 0; i < ivCounts.size(); ++i) {
    if (ivCounts[i] >= kBitmapMinimum) longest.push_back(int32_t(i));
  }
  std::sort(longest.begin(), longest.end(), [&](int32_t a, int32_t b) {
    return ivCounts[size_t(a)] > ivCounts[size_t(b)] ||
           (ivCounts[size_t(a)] == ivCounts[size_t(b)] && a < b);
  });
  const size_t budget = ivCells * sizeof(uint32_t);
  const size_t bytes = ivBitmapWords * sizeof(uint64_t);
  const size_t lists = std::min(longest.size(), budget / bytes);
  ivBitmaps.assign(lists * ivBitmapWords, 0);
  for (size_t b = 0; b < lists; ++b) {
    const size_t i = size_t(longest[b]);
    uint32_t* header = ivLists.data() + ivFirst[i];
    header[1] = uint32_t(b + 1);
    uint64_t* bits = ivBitmaps.data() + b * ivBitmapWords;
    for (uint32_t k = 0; k < header[0]; ++k) setBit(bits, header[2 + k]);
  }
}

bool QELAXFriendSets::positionOf(double id, uint32_t& position) const {
  if (ivDirect) {
    if (!(id >= ivLowest && id <= ivHighest) || std::floor(id) != id) return false;
    position = uint32_t(id - ivLowest);
    return true;
  }
  const double key = idKey(id);
  const auto at = std::lower_bound(ivIds.begin(), ivIds.end(), key);
  if (at == ivIds.end() || *at != key) return false;
  position = uint32_t(at - ivIds.begin());
  return true;
}

void QELAXFriendSets::unmark() {
  uint64_t* bits = ivMarkedBits.data();
  for (size_t k = 0; k < ivMarkedSize; ++k) {
    const uint32_t p = ivMarked[k];
    bits[p >> 6] &= ~(uint64_t(1) << (p & 63));
  }
  ivMarked = nullptr;
  ivMarkedSize = 0;
  ivMarkedCount = -1;
}

void QELAXFriendSets::markOwn(int32_t j) {
  unmark();
  const uint32_t* header = ivLists.data() + ivFirst[size_t(j - 1)];
  const uint32_t count = header[0] == kNotPlain ? 0 : header[0];
  uint64_t* bits = ivMarkedBits.data();
  for (uint32_t k = 0; k < count; ++k) setBit(bits, header[2 + k]);
  ivMarked = header + 2;
  ivMarkedSize = count;
  ivMarkedCount = header[0] == kNotPlain ? -1 : int64_t(count);
}

bool QELAXFriendSets::markList(const QELAXArray<double>& y) {
  unmark();
  ivMarkedScratch.clear();
  uint64_t* bits = ivMarkedBits.data();
  int64_t count = 0;
  const bool plain = forEachPlainId(y, ivEmptyMarker, [&](double id) {
    ++count;
    uint32_t position;
    if (positionOf(id, position)) {
      setBit(bits, position);
      ivMarkedScratch.push_back(position);
    }
  });
  ivMarked = ivMarkedScratch.data();
  ivMarkedSize = ivMarkedScratch.size();
  if (!plain) {
    // The bits set so far go again.
    unmark();
    return false;
  }
  ivMarkedCount = count;
  return true;
}

bool QELAXFriendSets::shared(int32_t i, int64_t& both, int64_t& cells) const {
  const uint32_t* header = ivLists.data() + ivFirst[size_t(i - 1)];
  if (header[0] == kNotPlain) return false;
  const size_t n = header[0];
  cells = int64_t(n);
  const uint32_t* own = header + 2;
  const uint32_t* marked = ivMarked;
  const size_t m = ivMarkedSize;
  int64_t count = 0;
  if (header[1] != 0 && m < n) {
    // A long own list with a bitmap: each marked position is one bit.
    const uint64_t* bits = ivBitmaps.data() + size_t(header[1] - 1) * ivBitmapWords;
    for (size_t k = 0; k < m; ++k) count += int64_t(bitOf(bits, marked[k]));
    both = count;
    return true;
  }
  if (n <= kScanRatio * m) {
    // The own positions against the marked bits: about the shorter list.
    const uint64_t* bits = ivMarkedBits.data();
    for (size_t k = 0; k < n; ++k) count += int64_t(bitOf(bits, own[k]));
    both = count;
    return true;
  }
  // A much longer own list without a bitmap: each marked position is
  // searched for from where the previous one was found, in steps that
  // double.
  size_t at = 0;
  for (size_t k = 0; k < m && at < n; ++k) {
    const uint32_t p = marked[k];
    if (own[at] < p) {
      size_t low = at;
      size_t step = 1;
      size_t high = at + 1;
      while (high < n && own[high] < p) {
        low = high;
        step *= 2;
        high = low + step;
      }
      at = size_t(std::lower_bound(own + low + 1, own + std::min(high, n), p) - own);
      if (at == n) break;
    }
    if (own[at] == p) {
      ++count;
      ++at;
    }
  }
  both = count;
  return true;
}

void QELAXFriendSets::forgetCounts() {
  std::vector<size_t>().swap(ivKeptFirst);
  std::vector<int32_t>().swap(ivKeptNumber);
  std::vector<int32_t>().swap(ivKept);
  ivKeeping = 0;
}

void QELAXFriendSets::keepCountsOf(int32_t j) {
  if (ivKeptNumber.empty()) {
    ivKeptFirst.assign(ivFirst.size(), 0);
    ivKeptNumber.assign(ivFirst.size(), -1);
    // A list's candidates are some of its cells: no regrowth.
    ivKept.reserve(ivCells);
  }
  ivKeptFirst[size_t(j - 1)] = ivKept.size();
  ivKeptNumber[size_t(j - 1)] = 0;
  ivKeeping = j;
}

void QELAXFriendSets::keepCount(int64_t both) {
  // A count never passes its list's length, an int.
  ivKept.push_back(int32_t(both));
  ++ivKeptNumber[size_t(ivKeeping - 1)];
}

const int32_t* QELAXFriendSets::keptCounts(int32_t j, int32_t& number) const {
  if (ivKeptNumber.empty() || ivKeptNumber[size_t(j - 1)] < 0) return nullptr;
  // The marked list must hold j's ids: the same count and, since an id's
  // position is its own, the same positions.
  const uint32_t* header = ivLists.data() + ivFirst[size_t(j - 1)];
  if (header[0] == kNotPlain || ivMarkedCount != int64_t(header[0]) ||
      ivMarkedSize != size_t(header[0]) ||
      !std::equal(ivMarked, ivMarked + ivMarkedSize, header + 2)) {
    return nullptr;
  }
  number = ivKeptNumber[size_t(j - 1)];
  return ivKept.data() + ivKeptFirst[size_t(j - 1)];
}
