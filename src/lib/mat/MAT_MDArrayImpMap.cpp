/*
 * Implements a multi-dimensional array that keeps its non-zero elements in an ordered map from
 * linear position (first index fastest) to value; a position without an entry reads as 0.0. Two
 * arrays of this class are combined entry by entry, while an operand of another class goes through
 * the generic routines. Shape changes, matrix products and reductions build a new map while the
 * old sizes and strides are still needed to decode positions, then put map and sizes in place
 * together through install. Results equal to zero are dropped, because counting and gap handling
 * take a missing entry to mean zero. The code also allows for entries at or past total(), which is
 * why many loops stop at inRangeEnd().
 */
#include "MAT_MDArrayImpMap.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "MAT_FunctionObjects.h"

namespace {
const char* const kThisFile = ".\\src\\lib\\mat\\MAT_MDArrayImpMap";

// The running fold of one group of a reduction. The entries of a group
// arrive in ascending position; the absent elements are folded in as one
// 0.0 where the first of them lies (further zeros change nothing that one
// zero has not changed already), so the result is the dense store's.
template <class T>
struct GroupFold {
  // Carries no meaning until started is set; the initial 0 must not be taken for a folded element.
  T value = T(0);
  uint32_t stored = 0;  // entries folded so far
  // Set by the first value folded, whether that is an entry or the 0.0 standing for the absent
  // elements.
  bool started = false;
  // Once set, neither foldEntry nor finishGroup adds another zero, so a group gets at most one.
  bool zeroFolded = false;
};

// The first value goes through firstReduction instead of f(0.0, x). Otherwise the initial 0 would
// take part in the result: a product would always be 0, and a maximum of negative numbers would
// come out as 0.
template <class T, class F>
void foldValue(GroupFold<T>& group, F f, const T& x) {
  if (group.started) {
    group.value = f(group.value, x);
  } else {
    group.value = firstReduction(f, x);
    group.started = true;
  }
}

// An entry of rank r (its place among the group's elements): when fewer
// entries came before it than its rank, an absent element precedes it.
template <class T, class F>
void foldEntry(GroupFold<T>& group, F f, uint32_t rank, const T& x) {
  // Ranks must arrive ascending and without repeats for this test to hold. With entries at ranks 0
  // and 2, the second arrives while stored is 1, so the gap at rank 1 is noticed and its 0.0 is
  // folded in before the entry.
  if (!group.zeroFolded && rank != group.stored) {
    foldValue(group, f, T(0));
    group.zeroFolded = true;
  }
  foldValue(group, f, x);
  ++group.stored;
}

// Covers absent elements that lie behind the last entry, which foldEntry cannot see. With a group
// size of 4 and entries at ranks 0 and 1, no gap showed up, but stored is 2 and so one 0.0 is
// still folded. A full group gets none.
template <class T, class F>
T finishGroup(GroupFold<T>& group, F f, uint32_t groupSize) {
  if (!group.zeroFolded && group.stored < groupSize) foldValue(group, f, T(0));
  return group.value;
}

// Decides what is stored at all. With floating-point values -0.0 compares equal to 0 and is
// therefore dropped, reading back as 0.0, while a NaN compares unequal and is kept as an entry.
template <class T>
bool isZero(const T& value) {
  return value == T(0);
}

// Compares positions alone and is not a stable sort, so the order of two equal positions would be
// unspecified. Callers pass positions that are distinct.
template <class T>
void sortByPosition(std::vector<std::pair<uint32_t, T>>& moved) {
  std::sort(moved.begin(), moved.end(),
            [](const std::pair<uint32_t, T>& a, const std::pair<uint32_t, T>& b) {
              return a.first < b.first;
            });
}
}  // namespace

// Has static lifetime because element() returns a reference, and an absent position needs an
// object to refer to.
template <class T>
const T MDArrayImpMap<T>::cvZero = T(0);

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

template <class T>
MDArrayImpMap<T>::MDArrayImpMap() : MDArrayImpBase() {}

// A non-zero fill makes an entry for each position, so the map is then as full as a dense store
// and costs more memory. Positions are produced in ascending order, which makes the hint at the
// end right each time and the insertion cheap.
template <class T>
MDArrayImpMap<T>::MDArrayImpMap(const DimensionSizes& initialSizes, const T& fill)
    : MDArrayImpBase(initialSizes) {
  if (isZero(fill)) return;
  const uint32_t n = this->total();
  for (uint32_t p = 0; p < n; ++p) entries.emplace_hint(entries.end(), p, fill);
}

template <class T>
MDArrayImpMap<T>::MDArrayImpMap(const std::vector<T>& values)
    : MDArrayImpBase(checkedLength(values.size())) {
  const uint32_t n = this->total();
  for (uint32_t p = 0; p < n; ++p) {
    if (!isZero(values[p])) entries.emplace_hint(entries.end(), p, values[p]);
  }
}

// Both base parts are named because a hand-written copy constructor would otherwise
// default-construct them and lose the sizes.
template <class T>
MDArrayImpMap<T>::MDArrayImpMap(const MDArrayImpMap& other)
    : MDArrayImpBase(other), MDArrayImpSparse<T>(other), entries(other.entries) {}

template <class T>
MDArrayImp<T>* MDArrayImpMap<T>::clone() const {
  return new MDArrayImpMap<T>(*this);
}

template <class T>
MDArrayImp<T>* MDArrayImpMap<T>::createEmpty() const {
  return new MDArrayImpMap<T>();
}

// Compares the exact dynamic type, so an object of a class derived from this one is refused as
// well. A null result tells the caller to take the generic path; otherwise the cast is valid and
// the other's entries can be read directly.
template <class T>
const MDArrayImpMap<T>* MDArrayImpMap<T>::sameClass(const MDArrayImp<T>& other) {
  if (typeid(other) != typeid(MDArrayImpMap<T>)) return nullptr;
  return static_cast<const MDArrayImpMap<T>*>(&other);
}

// Finds the end of the entries whose position is below total(). The largest key is checked first,
// so the usual case needs no search. With a total of 6 and keys 1, 4 and 8, the result points at
// key 8.
template <class T>
typename MDArrayImpMap<T>::ConstIterator MDArrayImpMap<T>::inRangeEnd() const {
  if (entries.empty() || entries.rbegin()->first < this->total()) return entries.end();
  return entries.lower_bound(this->total());
}

// The same search for loops that change or erase entries. The returned iterator stays valid while
// entries before it are erased, since erasing from a map invalidates just the erased element's
// iterators.
template <class T>
typename MDArrayImpMap<T>::Iterator MDArrayImpMap<T>::inRangeEnd() {
  if (entries.empty() || entries.rbegin()->first < this->total()) return entries.end();
  return entries.lower_bound(this->total());
}

// Counts in-range entries. The map's own size answers directly unless some key lies past the
// total; then the range has to be walked, which takes linear time.
template <class T>
uint32_t MDArrayImpMap<T>::storedCount() const {
  if (entries.empty() || entries.rbegin()->first < this->total()) {
    return static_cast<uint32_t>(entries.size());
  }
  return static_cast<uint32_t>(std::distance(entries.begin(), inRangeEnd()));
}

// Takes over newEntries by swapping, so the caller's map holds the old entries afterwards and
// frees them when it goes out of scope. Sizes are assigned first: if that throws, the old entries
// are still in place.
template <class T>
void MDArrayImpMap<T>::install(Entries& newEntries, const DimensionSizes& newSizes) {
  this->assignSizes(newSizes);
  entries.swap(newEntries);
}

// ---------------------------------------------------------------------------
// Elements and whole-array queries
// ---------------------------------------------------------------------------

template <class T>
const T& MDArrayImpMap<T>::element(uint32_t p) const {
  const ConstIterator it = entries.find(p);
  return it == entries.end() ? cvZero : it->second;
}

// Writing a zero removes the entry instead of storing it, which keeps count() and the gap
// detection right. Erasing a position that has no entry does nothing. The position is not compared
// with total() here.
template <class T>
void MDArrayImpMap<T>::setElement(uint32_t p, const T& value) {
  if (isZero(value)) {
    entries.erase(p);
    return;
  }
  entries[p] = value;
}

template <class T>
T MDArrayImpMap<T>::sum() const {
  // The absent zeros add nothing to a sum that starts from 0.0.
  T result = T(0);
  const ConstIterator end = inRangeEnd();
  for (ConstIterator it = entries.begin(); it != end; ++it) result += it->second;
  return result;
}

// An empty array yields 1, the neutral element. Otherwise the whole array is treated as one group
// of n elements, so a position serves directly as its rank in the fold.
template <class T>
T MDArrayImpMap<T>::product() const {
  // The absent elements take part as one 0.0 where the first of them lies,
  // as in a product over every element in linear order.
  const uint32_t n = this->total();
  if (n == 0) return T(1);
  GroupFold<T> fold;
  const ProductReduction<T> f;
  const ConstIterator end = inRangeEnd();
  for (ConstIterator it = entries.begin(); it != end; ++it) {
    foldEntry(fold, f, it->first, it->second);
  }
  return finishGroup(fold, f, n);
}

template <class T>
uint32_t MDArrayImpMap<T>::count(const T& value) const {
  const uint32_t n = this->total();
  // Zeros are found by subtraction, which is correct only as long as no zero is ever stored.
  if (isZero(value)) return n - storedCount();
  uint32_t result = 0;
  const ConstIterator end = inRangeEnd();
  for (ConstIterator it = entries.begin(); it != end; ++it) result += it->second == value ? 1 : 0;
  return result;
}

// Returns the indexes of the first maximum in linear order, with absent elements counting as 0.0.
// An empty array gives all-zero indexes.
template <class T>
void MDArrayImpMap<T>::maxPosition(Indexes& out) const {
  const uint32_t n = this->total();
  if (n == 0) {
    out.resize(this->getDimensionCount());
    out.fill(0);
    return;
  }
  const ConstIterator end = inRangeEnd();
  // Of the absent positions only the first can be the maximum: a later
  // zero is never strictly greater than the one before it.
  uint32_t firstAbsent = 0;
  // Keys are ascending, so the first one that differs from the running count marks the first gap.
  // Keys 0, 1 and 3 give firstAbsent 2.
  for (ConstIterator it = entries.begin(); it != end && it->first == firstAbsent; ++it) {
    ++firstAbsent;
  }
  bool absentPending = firstAbsent < n;
  bool started = false;
  T best = T(0);
  uint32_t bestPosition = 0;
  auto consider = [&](uint32_t p, const T& value) {
    // The strict comparison lets the earliest of several equal maxima win.
    if (!started || value > best) {
      best = value;
      bestPosition = p;
      started = true;
    }
  };
  for (ConstIterator it = entries.begin(); it != end; ++it) {
    // The gap must be offered at its place in linear order for ties to resolve correctly. With
    // values -1, -2 and -5 at 0, 1 and 3 in a total of 4, the 0.0 at position 2 is offered before
    // the entry at 3 and wins.
    if (absentPending && firstAbsent < it->first) {
      consider(firstAbsent, T(0));
      absentPending = false;
    }
    consider(it->first, it->second);
  }
  if (absentPending) consider(firstAbsent, T(0));
  this->indexesOf(bestPosition, out);
}

template <class T>
void MDArrayImpMap<T>::toVector(std::vector<T>& out) const {
  out.assign(this->total(), T(0));
  const ConstIterator end = inRangeEnd();
  for (ConstIterator it = entries.begin(); it != end; ++it) out[it->first] = it->second;
}

// In the sparse form the entry count precedes the position and value pairs. Count and loop both
// stop at the total, so the number written matches the pairs that follow. Values are widened or
// narrowed to double whatever T is.
template <class T>
void MDArrayImpMap<T>::save(BinaryStreamWriter& writer) const {
  if (!this->isSparse()) {
    MDArrayImp<T>::save(writer);
    return;
  }
  this->sizes.save(writer);
  writer << true << storedCount();
  const ConstIterator end = inRangeEnd();
  for (ConstIterator it = entries.begin(); it != end; ++it) {
    writer << it->first << static_cast<double>(it->second);
  }
}

// ---------------------------------------------------------------------------
// Shape changes
// ---------------------------------------------------------------------------

template <class T>
MDArrayImpMap<T>* MDArrayImpMap<T>::permuteMap(const Dimensions& order) const {
  const uint32_t dims = this->getDimensionCount();
  if (order.getSize() == dims && order.rangePrefixLength(0) == dims) {
    return new MDArrayImpMap<T>(*this);
  }
  DimensionSizes newSizes;
  newSizes.resize(order.getSize());
  for (uint32_t k = 0; k < order.getSize(); ++k) newSizes[k] = this->sizes[order[k]];
  std::unique_ptr<MDArrayImpMap<T>> result(new MDArrayImpMap<T>(newSizes, T(0)));
  std::vector<std::pair<uint32_t, T>> moved;
  moved.reserve(storedCount());
  const ConstIterator end = inRangeEnd();
  for (ConstIterator it = entries.begin(); it != end; ++it) {
    uint32_t p = 0;
    for (uint32_t k = 0; k < order.getSize(); ++k) {
      // For sizes 2 x 3 and order (1, 0), position 3 has indexes (1, 1) and the result is 3 x 2
      // with strides 1 and 3, so the entry moves to 1 * 1 + 1 * 3 = 4.
      p += this->indexAlong(it->first, order[k]) * result->getStride(k);
    }
    moved.emplace_back(p, it->second);
  }
  // Reordering dimensions breaks the ascending order of the positions; sorting first restores it,
  // so that each insertion below can be hinted at the end.
  sortByPosition(moved);
  for (const auto& entry : moved) {
    result->entries.emplace_hint(result->entries.end(), entry.first, entry.second);
  }
  return result.release();
}

template <class T>
MDArrayImp<T>* MDArrayImpMap<T>::permute(const Dimensions& order) const {
  return permuteMap(order);
}

// An empty size list leaves the array as it is. When the total does not change, only the shape is
// replaced and the entries keep their linear positions.
template <class T>
void MDArrayImpMap<T>::resize(const DimensionSizes& newSizes, const T& fill) {
  if (newSizes.empty()) return;
  const uint32_t n = this->total();
  const uint32_t newTotal = newSizes.total();
  if (newTotal == n) {
    this->assignSizes(newSizes);
    return;
  }
  PositiveArray newStrides;
  this->computeStrides(newSizes, newStrides);
  const uint32_t dims = this->getDimensionCount();
  const uint32_t newDims = newSizes.getSize();
  // Every element keeps its indexes. An element outside the new shape
  // (a caller asking for a smaller size) is dropped rather than let two
  // elements meet at one position.
  std::vector<std::pair<uint32_t, T>> kept;
  kept.reserve(storedCount());
  const ConstIterator end = inRangeEnd();
  for (ConstIterator it = entries.begin(); it != end; ++it) {
    uint32_t p = 0;
    bool inside = true;
    for (uint32_t d = 0; d < dims && inside; ++d) {
      const uint32_t index = this->indexAlong(it->first, d);
      if (d < newDims) {
        inside = index < newSizes[d];
        p += index * newStrides[d];
      } else {
        // A dimension that the new shape no longer has can keep only its index 0.
        inside = index == 0;
      }
    }
    // The positions in kept stay ascending, because the first index is fastest in both shapes and
    // the order of the remaining indexes is unchanged. The walk below and the hinted insertions
    // depend on this.
    if (inside) kept.emplace_back(p, it->second);
  }
  Entries result;
  if (isZero(fill)) {
    for (const auto& entry : kept) result.emplace_hint(result.end(), entry.first, entry.second);
    install(result, newSizes);
    return;
  }
  // Walk every new position in linear order with its indexes; a position
  // inside the old shape takes the old element (an old 0.0 stays absent),
  // every other one the fill. outside counts the dimensions whose index
  // lies past the old size.
  if (n == 0) {
    for (uint32_t p = 0; p < newTotal; ++p) result.emplace_hint(result.end(), p, fill);
    install(result, newSizes);
    return;
  }
  // Dimensions that are new count as having had size 1: old elements lie at index 0 there and
  // anything beyond takes the fill.
  std::vector<uint32_t> oldSize(newDims, 1);
  for (uint32_t d = 0; d < newDims && d < dims; ++d) oldSize[d] = this->sizes[d];
  std::vector<uint32_t> idx(newDims, 0);
  uint32_t outside = 0;
  size_t next = 0;  // next kept element, in ascending new position
  for (uint32_t p = 0; p < newTotal; ++p) {
    // Growing 2 x 2 to 3 x 2 with fill 9 puts 9 at new positions 2 and 5, whose first index is 2.
    // The old element at position 2, with indexes (0, 1), is found in kept at new position 3.
    if (outside > 0) {
      result.emplace_hint(result.end(), p, fill);
    } else if (next < kept.size() && kept[next].first == p) {
      result.emplace_hint(result.end(), p, kept[next].second);
      ++next;
    }
    // Advances the indexes like an odometer, the first dimension fastest. outside goes up when an
    // index reaches the old size and down when an index beyond it wraps to 0, so no position needs
    // a rescan of all its dimensions.
    for (uint32_t d = 0; d < newDims; ++d) {
      const bool wasOutside = idx[d] >= oldSize[d];
      if (++idx[d] < newSizes[d]) {
        if (!wasOutside && idx[d] >= oldSize[d]) ++outside;
        break;
      }
      if (wasOutside) --outside;
      idx[d] = 0;
    }
  }
  install(result, newSizes);
}

// Keeps the elements whose indexes all lie inside the new sizes. Cropping 3 x 3 to 2 x 2 moves
// position 4, indexes (1, 1), to 1 + 1 * 2 = 3 and drops position 2, whose first index is 2. A new
// total of 0 leaves the map empty.
template <class T>
void MDArrayImpMap<T>::crop(const DimensionSizes& newSizes) {
  const uint32_t n = this->total();
  const uint32_t newTotal = newSizes.total();
  if (newTotal == n) {
    this->assignSizes(newSizes);
    return;
  }
  PositiveArray newStrides;
  this->computeStrides(newSizes, newStrides);
  const uint32_t dims = this->getDimensionCount();
  const uint32_t newDims = newSizes.getSize();
  Entries result;
  if (newTotal > 0) {
    // Dropped trailing dimensions keep index 0: the positions below the
    // stride of the first of them.
    const uint32_t limit = newDims < dims ? this->strides[newDims] : n;
    const ConstIterator end = inRangeEnd();
    for (ConstIterator it = entries.begin(); it != end && it->first < limit; ++it) {
      uint32_t p = 0;
      bool inside = true;
      for (uint32_t d = 0; d < newDims && d < dims && inside; ++d) {
        const uint32_t index = this->indexAlong(it->first, d);
        inside = index < newSizes[d];
        p += index * newStrides[d];
      }
      // Dropping elements does not change the order of the remaining ones, so the positions ascend
      // and no sort is needed.
      if (inside) result.emplace_hint(result.end(), p, it->second);
    }
  }
  install(result, newSizes);
}

// Each old element is repeated for all index combinations of the inserted dimensions. If the total
// stays the same, the positions do too, and only the sizes are replaced.
template <class T>
void MDArrayImpMap<T>::insertDimensions(const Dimensions& positions,
                                        const DimensionSizes& newSizes) {
  if (positions.empty()) return;
  const uint32_t dims = this->getDimensionCount();
  const uint32_t n = this->total();
  bool appended = false;
  const DimensionSizes result = this->sizesWithInserted(positions, newSizes, appended);
  const uint32_t newTotal = result.total();
  if (newTotal == n) {
    this->assignSizes(result);
    return;
  }
  PositiveArray newStrides;
  this->computeStrides(result, newStrides);
  Entries spread;
  if (n == 0 || newTotal == 0) {
    install(spread, result);
    return;
  }
  const ConstIterator end = inRangeEnd();
  if (appended) {
    // The whole block of old positions, repeated behind itself.
    for (uint32_t base = 0; base < newTotal; base += n) {
      for (ConstIterator it = entries.begin(); it != end; ++it) {
        spread.emplace_hint(spread.end(), base + it->first, it->second);
      }
    }
    install(spread, result);
    return;
  }
  // The old dimensions in the result's numbering, and the new ones.
  const uint32_t newDims = result.getSize();
  std::vector<uint32_t> oldStride;  // result stride of old dimension d
  std::vector<uint32_t> addedStride;
  std::vector<uint32_t> addedSize;
  uint32_t next = 0;
  for (uint32_t d = 0; d < newDims; ++d) {
    // The single pass finds the inserted dimensions only when positions lists them in ascending
    // order.
    if (next < positions.getSize() && positions[next] == d) {
      addedStride.push_back(newStrides[d]);
      addedSize.push_back(result[d]);
      ++next;
    } else {
      oldStride.push_back(newStrides[d]);
    }
  }
  const uint32_t copies = newTotal / n;
  std::vector<std::pair<uint32_t, T>> moved;
  moved.reserve(size_t(storedCount()) * copies);
  std::vector<uint32_t> combination(addedSize.size(), 0);
  for (ConstIterator it = entries.begin(); it != end; ++it) {
    uint32_t base = 0;
    for (uint32_t d = 0; d < dims; ++d) base += this->indexAlong(it->first, d) * oldStride[d];
    // Every combination of the new dimensions' indexes, the first fastest.
    std::fill(combination.begin(), combination.end(), 0);
    uint32_t p = base;
    for (uint32_t c = 0; c < copies; ++c) {
      moved.emplace_back(p, it->second);
      for (size_t j = 0; j < combination.size(); ++j) {
        // Inserting a dimension of size 3 before a single dimension of size 2 gives added stride 1
        // and old stride 3. The entry at position 1 starts at base 3 and is copied to 3, 4 and 5;
        // the last step wraps p back to 3.
        p += addedStride[j];
        if (++combination[j] < addedSize[j]) break;
        p -= addedSize[j] * addedStride[j];
        combination[j] = 0;
      }
    }
  }
  sortByPosition(moved);
  for (const auto& entry : moved) spread.emplace_hint(spread.end(), entry.first, entry.second);
  install(spread, result);
}

// Keeps the slice in which each listed dimension has the index given at the same place in indexes.
// An empty list changes nothing.
template <class T>
void MDArrayImpMap<T>::fixDimensions(const Dimensions& dimensions, const Indexes& indexes) {
  if (dimensions.empty()) return;
  const uint32_t dims = this->getDimensionCount();
  Entries slice;
  // With all dimensions fixed a single element is left, held as an array of one dimension of size
  // 1. The value is copied before install replaces the entries.
  if (dimensions.getSize() == dims) {
    const T value = this->elementAt(indexes);
    if (!isZero(value)) slice.emplace(0, value);
    DimensionSizes one;
    one.pushBack(1);
    install(slice, one);
    return;
  }
  const DimensionSizes result = this->sizesWithout(dimensions);
  const uint32_t n = this->total();
  if (result.total() == n) {
    // Every fixed dimension has size 1: the positions stay.
    this->assignSizes(result);
    return;
  }
  PositiveArray newStrides;
  this->computeStrides(result, newStrides);
  // Per dimension: the index it must have (fixed), or its stride in the
  // result (kept).
  std::vector<bool> fixed(dims, false);
  std::vector<uint32_t> wanted(dims, 0);
  std::vector<uint32_t> stride(dims, 0);
  for (uint32_t k = 0; k < dimensions.getSize(); ++k) {
    if (dimensions[k] >= dims) continue;
    fixed[dimensions[k]] = true;
    wanted[dimensions[k]] = indexes[k];
  }
  uint32_t kept = 0;
  for (uint32_t d = 0; d < dims; ++d) {
    // Kept dimensions are renumbered without gaps, so the stride comes from the running count and
    // not from d.
    if (!fixed[d] && kept < newStrides.getSize()) stride[d] = newStrides[kept++];
  }
  const ConstIterator end = inRangeEnd();
  for (ConstIterator it = entries.begin(); it != end; ++it) {
    uint32_t p = 0;
    bool match = true;
    for (uint32_t d = 0; d < dims && match; ++d) {
      const uint32_t index = this->indexAlong(it->first, d);
      if (fixed[d]) {
        match = index == wanted[d];
      } else {
        p += index * stride[d];
      }
    }
    // In a 2 x 3 array with dimension 0 fixed at 1, position 3 has indexes (1, 1) and lands at 1,
    // while position 2 has first index 0 and is skipped. Among the matches the fixed indexes are
    // equal, so the new positions still ascend.
    if (match) slice.emplace_hint(slice.end(), p, it->second);
  }
  install(slice, result);
}

// ---------------------------------------------------------------------------
// Element-wise arithmetic
// ---------------------------------------------------------------------------

template <class T>
typename MDArrayImpMap<T>::Iterator MDArrayImpMap<T>::storeOrErase(Iterator at, const T& r) {
  if (isZero(r)) return entries.erase(at);
  at->second = r;
  return ++at;
}

template <class T>
template <class F>
void MDArrayImpMap<T>::mergeEntries(const MDArrayImpMap& other, F f) {
  // Merging a map with itself would erase entries that b still points at, so f is applied to each
  // value paired with itself.
  if (&other == this) {
    transformStored([f](const T& x) { return f(x, x); });
    return;
  }
  Iterator a = entries.begin();
  ConstIterator b = other.entries.begin();
  const ConstIterator otherEnd = other.entries.end();
  while (a != entries.end() || b != otherEnd) {
    if (b == otherEnd || (a != entries.end() && a->first < b->first)) {
      // Only this array holds the position.
      const T r = f(a->second, T(0));
      a = storeOrErase(a, r);
    } else if (a == entries.end() || b->first < a->first) {
      // Only the other holds it.
      const T r = f(T(0), b->second);
      // a already points at the first entry behind the new position, which makes it the exact
      // hint, and it stays valid after the insertion.
      if (!isZero(r)) entries.emplace_hint(a, b->first, r);
      ++b;
    } else {
      const T r = f(a->second, b->second);
      a = storeOrErase(a, r);
      ++b;
    }
  }
}

// Visits stored values only; it is right for the whole array when f maps 0.0 to 0.0.
template <class T>
template <class F>
void MDArrayImpMap<T>::transformStored(F f) {
  for (Iterator it = entries.begin(); it != entries.end();) {
    const T r = f(it->second);
    it = storeOrErase(it, r);
  }
}

// Calls f on 0.0 first to learn whether the absent elements change. If they do not, the cost
// depends on the entries alone; if they do, the map grows to nearly one entry per position.
template <class T>
template <class F>
void MDArrayImpMap<T>::transformEntries(F f) {
  const T atZero = f(T(0));
  if (isZero(atZero)) {
    transformStored(f);
    return;
  }
  // Every position becomes a stored value: the gaps take f(0.0).
  const uint32_t n = this->total();
  Entries result;
  // Wider than a position, so that adding 1 to the largest 32-bit key cannot wrap to 0.
  uint64_t next = 0;
  for (ConstIterator it = entries.begin(); it != entries.end(); ++it) {
    for (; next < it->first && next < n; ++next) {
      result.emplace_hint(result.end(), static_cast<uint32_t>(next), atZero);
    }
    const T r = f(it->second);
    // With 5 at position 1 of 4 and 2 added, the results are 2, 7, 2, 2. Had the entry been -2,
    // its sum would be zero and it would be left out.
    if (!isZero(r)) result.emplace_hint(result.end(), it->first, r);
    next = uint64_t(it->first) + 1;
  }
  for (; next < n; ++next) result.emplace_hint(result.end(), static_cast<uint32_t>(next), atZero);
  entries.swap(result);
}

template <class T>
void MDArrayImpMap<T>::add(const MDArrayImp<T>& other) {
  const MDArrayImpMap<T>* same = sameClass(other);
  if (same == nullptr) {
    this->applyGeneric(other, Plus<T>());
    return;
  }
  // The loop below may erase from entries while it reads the other's, so adding an array to itself
  // takes the merge, which handles that case.
  if (same == this) {
    mergeEntries(*same, Plus<T>());
    return;
  }
  // x + 0.0 is x: only the other's entries need a visit.
  const Plus<T> f;
  for (ConstIterator b = same->entries.begin(); b != same->entries.end(); ++b) {
    // One search serves both purposes: it finds an existing entry or gives the place where a new
    // one belongs.
    const Iterator hint = entries.lower_bound(b->first);
    if (hint != entries.end() && hint->first == b->first) {
      const T r = f(hint->second, b->second);
      if (isZero(r)) {
        entries.erase(hint);
      } else {
        hint->second = r;
      }
    } else if (!isZero(b->second)) {
      entries.emplace_hint(hint, b->first, f(T(0), b->second));
    }
  }
}

// Shared path of subtraction, multiplication and division. Unlike add, it uses the full merge,
// since f may change a value even where the other array has 0.0.
template <class T>
template <class F>
void MDArrayImpMap<T>::applyElementwise(const MDArrayImp<T>& other, F f) {
  const MDArrayImpMap<T>* same = sameClass(other);
  if (same == nullptr) {
    this->applyGeneric(other, f);
    return;
  }
  mergeEntries(*same, f);
}

template <class T>
void MDArrayImpMap<T>::subtract(const MDArrayImp<T>& other) {
  applyElementwise(other, Minus<T>());
}

template <class T>
void MDArrayImpMap<T>::multiply(const MDArrayImp<T>& other) {
  applyElementwise(other, Multiplies<T>());
}

template <class T>
void MDArrayImpMap<T>::divide(const MDArrayImp<T>& other) {
  applyElementwise(other, DividesZeroKept<T>());
}

template <class T>
void MDArrayImpMap<T>::addScalar(const T& value) {
  if (isZero(value)) return;
  transformEntries(AddConstant<T>(value));
}

// Factor 1 changes nothing, and factor 0 empties the map without looking at the values.
template <class T>
void MDArrayImpMap<T>::multiplyScalar(const T& value) {
  if (value == T(1)) return;
  if (isZero(value)) {
    entries.clear();
    return;
  }
  transformEntries(MultiplyConstant<T>(value));
}

template <class T>
void MDArrayImpMap<T>::divideScalar(const T& value) {
  if (value == T(1)) return;
  transformEntries(DivideConstant<T>(value));
}

template <class T>
void MDArrayImpMap<T>::power(const T& p) {
  // The power rule maps 0.0 to 0.0 unless the exponent is 0.
  if (p == T(1)) return;
  transformEntries(PowerOf<T>(p));
}

// The product is collected in a separate map and installed last, so the array can be multiplied by
// itself.
template <class T>
void MDArrayImpMap<T>::multiplyMatrix(const MDArrayImp<T>& other) {
  const auto shape = this->matrixProductShape(other);
  const uint32_t rows = shape.rows;
  const uint32_t otherRows = shape.otherRows;
  const uint32_t columns = shape.columns;
  const DimensionSizes resultSizes(rows, columns);
  resultSizes.total();  // a product shape that does not fit is refused here
  Entries result;
  const MDArrayImpMap<T>* same = sameClass(other);
  if (same == nullptr) {
    // Any other store: every result element from the elements.
    this->multiplyMatrixGeneric(other, shape, [&result](uint32_t p, const T& value) {
      if (!isZero(value)) result.emplace_hint(result.end(), p, value);
    });
    install(result, resultSizes);
    return;
  }
  // Both row counts are divisors below, so the loops are entered only when neither is 0; otherwise
  // the result has no entries.
  if (rows > 0 && otherRows > 0) {
    // The other's entries by row (k, then column j), so that each entry of
    // this array meets only the stored elements of its row k.
    struct Term {
      uint32_t row;
      uint32_t column;
      T value;
    };
    std::vector<Term> byRow;
    byRow.reserve(same->entries.size());
    for (ConstIterator it = same->entries.begin(); it != same->entries.end(); ++it) {
      const uint32_t column = it->first / otherRows;
      // Skips entries of the other array that lie beyond its last column.
      if (column < columns) byRow.push_back(Term{it->first % otherRows, column, it->second});
    }
    std::sort(byRow.begin(), byRow.end(), [](const Term& a, const Term& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    // This array's entries in ascending position meet, for each result
    // element, their terms in ascending inner index.
    const ConstIterator end = inRangeEnd();
    for (ConstIterator it = entries.begin(); it != end; ++it) {
      const uint32_t i = it->first % rows;
      const uint32_t k = it->first / rows;
      auto term = std::lower_bound(byRow.begin(), byRow.end(), k,
                                   [](const Term& t, uint32_t row) { return t.row < row; });
      for (; term != byRow.end() && term->row == k; ++term) {
        // With 2 rows, the entry at position 5 is row 1, column 2. It meets the other's stored
        // elements of row 2, and the one in column 1 contributes to result position 1 + 2 * 1 = 3.
        const uint32_t p = i + rows * term->column;
        auto cell = result.find(p);
        const T previous = cell == result.end() ? T(0) : cell->second;
        const T value = term->value * it->second + previous;
        // Terms can cancel during the summation; the cell is then removed, and a later term starts
        // again from 0.0.
        if (isZero(value)) {
          if (cell != result.end()) result.erase(cell);
        } else if (cell == result.end()) {
          result.emplace(p, value);
        } else {
          cell->second = value;
        }
      }
    }
  }
  install(result, resultSizes);
}

// ---------------------------------------------------------------------------
// Operations along dimensions
// ---------------------------------------------------------------------------

template <class T>
template <class F>
void MDArrayImpMap<T>::applyAlong(const Dimensions& dimensions, const MDArrayImpMap& other, F f,
                                  bool fillOnOne) {
  if (&other == this) {
    // The entries of other are read while this map is being changed, so an array combined with
    // itself works from a copy.
    const MDArrayImpMap<T> copy(other);
    applyAlong(dimensions, copy, f, fillOnOne);
    return;
  }
  const uint32_t n = this->total();
  const uint32_t m = other.total();
  if (n == 0 || m == 0) return;
  // One element y: every element meets it. The product fills the absent
  // positions when y x 0.0 is not 0.0; the quotient keeps them at 0.0.
  if (m == 1) {
    const T y = other.element(0);
    const auto withY = [f, y](const T& x) { return f(x, y); };
    if (fillOnOne) {
      transformEntries(withY);
    } else {
      transformStored(withY);
    }
    return;
  }
  if (dimensions.empty()) return;
  const uint32_t dims = this->getDimensionCount();
  const uint32_t listed = dimensions.getSize();
  // Every dimension in order: element by element.
  if (dimensions.isRange(0, dims - 1)) {
    mergeEntries(other, f);
    return;
  }
  // The trailing dimensions: position q lies in block q / b, which meets
  // the other's element of that number.
  if (listed < dims && dimensions.isRange(dims - listed, dims - 1) && n % m == 0) {
    const uint32_t block = n / m;
    ConstIterator b = other.entries.begin();
    const Iterator end = inRangeEnd();
    for (Iterator it = entries.begin(); it != end;) {
      const uint32_t j = it->first / block;
      while (b != other.entries.end() && b->first < j) ++b;
      const T y = b != other.entries.end() && b->first == j ? b->second : T(0);
      const T r = f(it->second, y);
      it = storeOrErase(it, r);
    }
    return;
  }
  // Any other list: each entry looks up the other's element at its indexes
  // along the listed dimensions.
  std::vector<uint32_t> stride(listed);
  std::vector<uint32_t> size(listed);
  std::vector<uint32_t> otherStride(listed, 0);
  for (uint32_t k = 0; k < listed; ++k) {
    stride[k] = this->strides[dimensions[k]];
    size[k] = this->sizes[dimensions[k]];
    if (k < other.getDimensionCount()) otherStride[k] = other.getStride(k);
  }
  const Iterator end = inRangeEnd();
  for (Iterator it = entries.begin(); it != end;) {
    uint32_t p = 0;
    // For sizes 2 x 3 x 4 and dimension 1 listed, position 9 gives 9 / 2 % 3 = 1, its index along
    // that dimension.
    for (uint32_t k = 0; k < listed; ++k) p += it->first / stride[k] % size[k] * otherStride[k];
    const T r = f(it->second, other.element(p));
    it = storeOrErase(it, r);
  }
}

template <class T>
void MDArrayImpMap<T>::multiplyAlong(const Dimensions& dimensions, const MDArrayImp<T>& other) {
  const MDArrayImpMap<T>* same = sameClass(other);
  if (same == nullptr) {
    this->applyAlongGeneric(dimensions, other, Multiplies<T>());
    return;
  }
  applyAlong(dimensions, *same, Multiplies<T>(), true);
}

template <class T>
void MDArrayImpMap<T>::divideAlong(const Dimensions& dimensions, const MDArrayImp<T>& other) {
  const MDArrayImpMap<T>* same = sameClass(other);
  if (same == nullptr) {
    this->applyAlongGeneric(dimensions, other, DividesZeroKept<T>());
    return;
  }
  applyAlong(dimensions, *same, DividesZeroKept<T>(), false);
}

// Divides each vector along dimension d by its sum. Dimension 0 is handled in place, because its
// vectors are contiguous runs of positions.
template <class T>
void MDArrayImpMap<T>::normalizeAlong(uint32_t d) {
  this->checkDimension(d, kThisFile, 810);
  const uint32_t dims = this->getDimensionCount();
  if (d == 0) {
    normalizeColumns();
    return;
  }
  if (this->total() == 0) return;
  // Dimension d to the front, its vectors normalised as columns, and back.
  Dimensions forward;
  forward.pushBack(d);
  for (uint32_t i = 0; i < dims; ++i) {
    if (i != d) forward.pushBack(i);
  }
  // The inverse of forward. For d = 2 of 4 dimensions, forward is (2, 0, 1, 3) and backward is (1,
  // 2, 0, 3), which returns each dimension to its old place.
  Dimensions backward;
  for (uint32_t i = 1; i <= d; ++i) backward.pushBack(i);
  backward.pushBack(0);
  for (uint32_t i = d + 1; i < dims; ++i) backward.pushBack(i);
  std::unique_ptr<MDArrayImpMap<T>> front(permuteMap(forward));
  front->normalizeColumns();
  std::unique_ptr<MDArrayImpMap<T>> back(front->permuteMap(backward));
  // The sizes end up as they were, so only the entries are taken over.
  entries.swap(back->entries);
}

template <class T>
void MDArrayImpMap<T>::normalizeColumns() {
  const uint32_t n = this->total();
  if (n == 0) return;
  const uint32_t length = this->sizes[0];
  const Iterator end = inRangeEnd();
  Iterator it = entries.begin();
  while (it != end) {
    const uint32_t run = it->first / length;
    const Iterator first = it;
    T sum = T(0);
    for (; it != end && it->first / length == run; ++it) sum += it->second;
    // A column whose stored values add up to 0 is left unchanged, which avoids dividing by zero.
    if (isZero(sum)) continue;
    // The second pass may erase quotients that come out as zero. it stays valid because it lies
    // behind the run being changed.
    for (Iterator x = first; x != it;) {
      const T r = x->second / sum;
      x = storeOrErase(x, r);
    }
  }
}

// ---------------------------------------------------------------------------
// Reductions
// ---------------------------------------------------------------------------

template <class T>
template <class F>
void MDArrayImpMap<T>::reduceAlong(const Dimensions& dimensions, F f) {
  if (dimensions.empty()) return;
  const uint32_t dims = this->getDimensionCount();
  const uint32_t n = this->total();
  const DimensionSizes newSizes = this->sizesWithout(dimensions);
  const uint32_t groups = newSizes.total();
  Entries result;
  if (groups == 0) {
    install(result, newSizes);
    return;
  }
  if (n == 0) {
    // A reduced dimension of size 0: every group is empty.
    const T value = emptyReduction<T, F>();
    if (!isZero(value)) {
      for (uint32_t g = 0; g < groups; ++g) result.emplace_hint(result.end(), g, value);
    }
    install(result, newSizes);
    return;
  }
  const uint32_t groupSize = n / groups;
  const ConstIterator end = inRangeEnd();
  if (dimensions.rangePrefixLength(0) == dimensions.getSize()) {
    // Leading dimensions: group g is the run of positions from g x size.
    ConstIterator it = entries.begin();
    while (it != end) {
      const uint32_t group = it->first / groupSize;
      const uint32_t first = group * groupSize;
      GroupFold<T> fold;
      for (; it != end && it->first / groupSize == group; ++it) {
        // Reducing dimension 0 of a 3 x 4 array gives groups of 3; position 7 belongs to group 2,
        // which starts at 6, and has rank 1.
        foldEntry(fold, f, it->first - first, it->second);
      }
      const T value = finishGroup(fold, f, groupSize);
      if (!isZero(value)) result.emplace_hint(result.end(), group, value);
    }
    install(result, newSizes);
    return;
  }
  // Any other list: an entry's kept indexes give its group, its reduced
  // indexes (the first listed fastest) its rank within the group.
  PositiveArray newStrides;
  this->computeStrides(newSizes, newStrides);
  std::vector<uint32_t> keptDim;
  std::vector<uint32_t> keptStride;
  std::vector<uint32_t> reducedDim;
  std::vector<uint32_t> reducedWeight;
  uint32_t next = 0;
  uint32_t weight = 1;
  for (uint32_t d = 0; d < dims; ++d) {
    // Matches the list in one pass, which requires the dimensions in ascending order.
    if (next < dimensions.getSize() && dimensions[next] == d) {
      reducedDim.push_back(d);
      reducedWeight.push_back(weight);
      weight *= this->sizes[d];
      ++next;
    } else {
      // The number of kept dimensions so far is this dimension's number in the result.
      keptStride.push_back(newStrides[static_cast<uint32_t>(keptDim.size())]);
      keptDim.push_back(d);
    }
  }
  // Groups are interleaved in linear order here, so each needs its own running fold. Within a
  // group the ranks still ascend, as foldEntry requires, and the map's key order lets the results
  // be appended.
  std::map<uint32_t, GroupFold<T>> folds;
  for (ConstIterator it = entries.begin(); it != end; ++it) {
    uint32_t p = 0;
    for (size_t i = 0; i < keptDim.size(); ++i) {
      p += this->indexAlong(it->first, keptDim[i]) * keptStride[i];
    }
    uint32_t rank = 0;
    for (size_t i = 0; i < reducedDim.size(); ++i) {
      rank += this->indexAlong(it->first, reducedDim[i]) * reducedWeight[i];
    }
    // Reducing dimension 1 of a 2 x 3 x 2 array, position 9 has indexes (1, 1, 1): its group is 1
    // + 1 * 2 = 3 and its rank is 1.
    foldEntry(folds[p], f, rank, it->second);
  }
  for (auto& group : folds) {
    const T value = finishGroup(group.second, f, groupSize);
    if (!isZero(value)) result.emplace_hint(result.end(), group.first, value);
  }
  install(result, newSizes);
}

template <class T>
void MDArrayImpMap<T>::sumAlong(const Dimensions& dimensions) {
  reduceAlong(dimensions, SumReduction<T>());
}

template <class T>
void MDArrayImpMap<T>::productAlong(const Dimensions& dimensions) {
  reduceAlong(dimensions, ProductReduction<T>());
}

template <class T>
void MDArrayImpMap<T>::maxAlong(const Dimensions& dimensions) {
  reduceAlong(dimensions, MaxReduction<T>());
}

template <class T>
void MDArrayImpMap<T>::minAlong(const Dimensions& dimensions) {
  reduceAlong(dimensions, MinReduction<T>());
}

// The member templates are defined in this source file, so another element type needs its own
// instantiation here to link.
template class MDArrayImpMap<double>;
