// Node maps: the hash table, the sorted form and the sorting of node/value
// array pairs.
#include "qelax_node_map.h"

#include <algorithm>
#include <utility>
#include <vector>

using qelax_node_arrays::checkPair;
using qelax_node_arrays::pairsToArrays;
using qelax_node_arrays::strictlyAscending;

// ---------------------------------------------------------------------------
// Sorting pairs of node/value arrays
// ---------------------------------------------------------------------------

namespace {

// Sorts n cells by node into the node and value arrays (0-based pointers):
// a least-significant-digit radix sort of 11-bit digits that moves the
// cells back and forth between the cells and the arrays, skipping the
// digits in which all nodes agree (node numbers below 2^22 need two
// passes). Stable; the cells are used as scratch.
template <class V>
void radixSortInto(QELAXDIFNodeSlot<V>* cells, int32_t n, uint64_t* nodes, V* values) {
  constexpr int kBits = 11;
  constexpr int kDigits = 6;
  constexpr uint32_t kBuckets = 1u << kBits;
  constexpr uint64_t kMask = kBuckets - 1;
  uint64_t varying = 0;
  const uint64_t first = cells[0].node;
  for (int32_t i = 0; i < n; ++i) varying |= cells[i].node ^ first;
  int digits[kDigits];
  int passes = 0;
  for (int d = 0; d < kDigits; ++d) {
    if (((varying >> (d * kBits)) & kMask) != 0) digits[passes++] = d;
  }
  std::vector<uint32_t> counts(size_t(passes) * kBuckets, 0);
  for (int32_t i = 0; i < n; ++i) {
    const uint64_t node = cells[i].node;
    for (int p = 0; p < passes; ++p) {
      ++counts[size_t(p) * kBuckets + ((node >> (digits[p] * kBits)) & kMask)];
    }
  }
  bool inCells = true;
  for (int p = 0; p < passes; ++p) {
    uint32_t* offset = counts.data() + size_t(p) * kBuckets;
    uint32_t sum = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
      const uint32_t c = offset[b];
      offset[b] = sum;
      sum += c;
    }
    const int shift = digits[p] * kBits;
    if (inCells) {
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t at = offset[(cells[i].node >> shift) & kMask]++;
        nodes[at] = cells[i].node;
        values[at] = cells[i].value;
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t at = offset[(nodes[i] >> shift) & kMask]++;
        cells[at].node = nodes[i];
        cells[at].value = values[i];
      }
    }
    inCells = !inCells;
  }
  if (inCells) {
    for (int32_t i = 0; i < n; ++i) {
      nodes[i] = cells[i].node;
      values[i] = cells[i].value;
    }
  }
}

}  // namespace

template <class V>
void qelaxDIFSortUnique(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, QELAX_ENV_DECL) {
  checkPair(nodes, values);
  if (strictlyAscending(nodes)) return;
  const int32_t n = nodes.getSize();
  std::vector<std::pair<uint64_t, V>> pairs;
  pairs.reserve(size_t(n));
  for (int32_t i = 1; i <= n; ++i) pairs.emplace_back(nodes[i], values[i]);
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const std::pair<uint64_t, V>& a, const std::pair<uint64_t, V>& b) {
                     return a.first < b.first;
                   });
  // Keep the last of equal nodes.
  size_t out = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (out > 0 && pairs[out - 1].first == pairs[i].first) {
      pairs[out - 1] = pairs[i];
    } else {
      pairs[out++] = pairs[i];
    }
  }
  pairs.resize(out);
  pairsToArrays(pairs, nodes, values, QELAX_ENV);
}

template void qelaxDIFSortUnique<double>(QELAXArray<uint64_t>&, QELAXArray<double>&, QELAX_ENV_DECL);
template void qelaxDIFSortUnique<int32_t>(QELAXArray<uint64_t>&, QELAXArray<int32_t>&,
                                          QELAX_ENV_DECL);
template void qelaxDIFSortUnique<int64_t>(QELAXArray<uint64_t>&, QELAXArray<int64_t>&,
                                          QELAX_ENV_DECL);

// ---------------------------------------------------------------------------
// QELAXDIFNodeMap
// ---------------------------------------------------------------------------

template <class V>
QELAXDIFNodeMap<V>::QELAXDIFNodeMap()
    : ivUsed(0),
      ivShift(64),
      ivHasFreeKey(false),
      ivFreeKeyValue(0),
      ivSorted(false),
      ivCursor(1) {}

template <class V>
QELAXDIFNodeMap<V>::~QELAXDIFNodeMap() {}

template <class V>
void QELAXDIFNodeMap<V>::clear(QELAX_ENV_DECL) {
  ivTable.reset(QELAX_ENV);
  ivUsed = 0;
  ivShift = 64;
  ivHasFreeKey = false;
  ivFreeKeyValue = V(0);
  ivSorted = false;
  ivNodes.reset(QELAX_ENV);
  ivValues.reset(QELAX_ENV);
  ivCursor = 1;
}

template <class V>
int32_t QELAXDIFNodeMap<V>::size() const {
  if (ivSorted) return ivNodes.getSize();
  return ivUsed + (ivHasFreeKey ? 1 : 0);
}

template <class V>
void QELAXDIFNodeMap<V>::grow(QELAX_ENV_DECL) {
  const int32_t oldCapacity = ivTable.getSize();
  QELAX_ASSERT_CAUSE(oldCapacity < (1 << 30), "Too many nodes for one node map");
  const int32_t capacity = oldCapacity == 0 ? 16 : oldCapacity * 2;
  QELAXArray<Slot, 0> table;
  table.setSizeCapacity(capacity, capacity, QELAX_ENV);  // every cell free
  int32_t bits = 0;
  while ((1 << bits) < capacity) ++bits;
  ivShift = 64 - bits;
  const uint32_t mask = static_cast<uint32_t>(capacity - 1);
  Slot* cells = table.begin();
  for (const Slot& old : ivTable) {
    if (old.node == cvFreeKey) continue;
    uint32_t s = slotOf(old.node);
    while (cells[s].node != cvFreeKey) s = (s + 1) & mask;
    cells[s] = old;
  }
  ivTable.transferFrom(table, QELAX_ENV);
}

template <class V>
V& QELAXDIFNodeMap<V>::at(uint64_t node, QELAX_ENV_DECL) {
  if (ivSorted) {
    QELAX_ASSERT_CAUSE(ivNodes.getSize() == 0, "A sorted node map is read-only");
    ivSorted = false;
  }
  if (node == cvFreeKey) {
    if (!ivHasFreeKey) {
      ivHasFreeKey = true;
      ivFreeKeyValue = V(0);
    }
    return ivFreeKeyValue;
  }
  // Keep the table at most three quarters full.
  if (4 * int64_t(ivUsed + 1) > 3 * int64_t(ivTable.getSize())) grow(QELAX_ENV);
  const uint32_t mask = static_cast<uint32_t>(ivTable.getSize() - 1);
  Slot* cells = ivTable.begin();
  uint32_t s = slotOf(node);
  for (;;) {
    Slot& cell = cells[s];
    if (cell.node == node) return cell.value;
    if (cell.node == cvFreeKey) {
      cell.node = node;
      cell.value = V(0);
      ++ivUsed;
      return cell.value;
    }
    s = (s + 1) & mask;
  }
}

template <class V>
const V* QELAXDIFNodeMap<V>::find(uint64_t node) const {
  if (ivSorted) {
    const int32_t n = ivNodes.getSize();
    if (n == 0) return nullptr;
    const uint64_t* first = ivNodes.begin();
    int32_t lo = 0;
    int32_t hi = n;
    const int32_t c = ivCursor - 1;
    if (c >= 0 && c < n) {
      if (first[c] == node) return &ivValues.begin()[c];
      if (first[c] < node) {
        // Gallop forward from the last hit: callers come mostly in
        // ascending order.
        lo = c + 1;
        int32_t step = 1;
        while (lo + step < n && first[lo + step] < node) {
          lo += step;
          step *= 2;
        }
        hi = std::min(n, lo + step + 1);
      }
    }
    const uint64_t* at = std::lower_bound(first + lo, first + hi, node);
    if (at == first + n || *at != node) return nullptr;
    const int32_t k = int32_t(at - first);
    ivCursor = k + 1;
    return &ivValues.begin()[k];
  }
  if (node == cvFreeKey) return ivHasFreeKey ? &ivFreeKeyValue : nullptr;
  const int32_t capacity = ivTable.getSize();
  if (capacity == 0) return nullptr;
  const uint32_t mask = static_cast<uint32_t>(capacity - 1);
  const Slot* cells = ivTable.begin();
  uint32_t s = slotOf(node);
  for (;;) {
    const Slot& cell = cells[s];
    if (cell.node == node) return &cell.value;
    if (cell.node == cvFreeKey) return nullptr;
    s = (s + 1) & mask;
  }
}

template <class V>
void QELAXDIFNodeMap<V>::takeSorted(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values,
                                    QELAX_ENV_DECL) {
  clear(QELAX_ENV);
  qelaxDIFSortUnique(nodes, values, QELAX_ENV);
  ivNodes.transferFrom(nodes, QELAX_ENV);
  ivValues.transferFrom(values, QELAX_ENV);
  ivSorted = true;
  ivCursor = 1;
}

template <class V>
void QELAXDIFNodeMap<V>::giveSorted(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values,
                                    QELAX_ENV_DECL) {
  if (!ivSorted) {
    moveToArrays(nodes, values, QELAX_ENV);
    return;
  }
  nodes.transferFrom(ivNodes, QELAX_ENV);
  values.transferFrom(ivValues, QELAX_ENV);
  clear(QELAX_ENV);
}

template <class V>
void QELAXDIFNodeMap<V>::sortPairs(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, bool scale,
                                   V factor, QELAX_ENV_DECL) {
  if (ivSorted) {
    nodes.transferFrom(ivNodes, QELAX_ENV);
    values.transferFrom(ivValues, QELAX_ENV);
    if (scale) {
      for (V& v : values) v = factor * v;
    }
    clear(QELAX_ENV);
    return;
  }
  // The table's cells are (node, value) pairs already: gather the used ones
  // at its front and sort them from there into the arrays.
  Slot* cells = ivTable.begin();
  int32_t n = 0;
  for (int32_t i = 0; i < ivTable.getSize(); ++i) {
    if (cells[i].node != cvFreeKey) cells[n++] = cells[i];
  }
  const int32_t total = n + (ivHasFreeKey ? 1 : 0);
  nodes.setSizeCapacity(total, total, QELAX_ENV);
  values.setSizeCapacity(total, total, QELAX_ENV);
  if (n > 0) radixSortInto(cells, n, &nodes[1], &values[1]);
  if (scale) {
    for (int32_t i = 1; i <= n; ++i) values[i] = factor * values[i];
  }
  if (ivHasFreeKey) {
    nodes[total] = cvFreeKey;
    values[total] = scale ? factor * ivFreeKeyValue : ivFreeKeyValue;
  }
  clear(QELAX_ENV);
}

template <class V>
void QELAXDIFNodeMap<V>::moveToArrays(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values,
                                      QELAX_ENV_DECL) {
  sortPairs(nodes, values, false, V(0), QELAX_ENV);
}

template <class V>
void QELAXDIFNodeMap<V>::moveToScaledArrays(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values,
                                            V factor, QELAX_ENV_DECL) {
  sortPairs(nodes, values, true, factor, QELAX_ENV);
}

template <class V>
void QELAXDIFNodeMap<V>::makeAccumulating(QELAX_ENV_DECL) {
  if (!ivSorted) return;
  QELAXArray<uint64_t> nodes;
  QELAXArray<V> values;
  nodes.transferFrom(ivNodes, QELAX_ENV);
  values.transferFrom(ivValues, QELAX_ENV);
  clear(QELAX_ENV);
  // The sorted arrays hold every node once, so each cell is one insertion.
  const int32_t n = nodes.getSize();
  for (int32_t i = 1; i <= n; ++i) at(nodes[i], QELAX_ENV) = values[i];
  nodes.reset(QELAX_ENV);
  values.reset(QELAX_ENV);
}

template <class V>
void QELAXDIFNodeMap<V>::copyFrom(const QELAXDIFNodeMap& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  clear(QELAX_ENV);
  if (other.ivSorted) {
    ivNodes.copyFrom(other.ivNodes, QELAX_ENV);
    ivValues.copyFrom(other.ivValues, QELAX_ENV);
    ivSorted = true;
    return;
  }
  // The table is copied cell for cell: same capacity, same slots.
  ivTable.copyFrom(other.ivTable, QELAX_ENV);
  ivUsed = other.ivUsed;
  ivShift = other.ivShift;
  ivHasFreeKey = other.ivHasFreeKey;
  ivFreeKeyValue = other.ivFreeKeyValue;
}

template <class V>
void QELAXDIFNodeMap<V>::copyToArrays(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values,
                                      QELAX_ENV_DECL) const {
  if (ivSorted) {
    nodes.copyFrom(ivNodes, QELAX_ENV);
    values.copyFrom(ivValues, QELAX_ENV);
    return;
  }
  // The used cells go to a scratch table that the sort may overwrite.
  QELAXArray<Slot, 0> cells;
  cells.setSizeCapacity(ivUsed, ivUsed, QELAX_ENV);
  int32_t n = 0;
  for (const Slot& cell : ivTable) {
    if (cell.node != cvFreeKey) cells[n++] = cell;
  }
  const int32_t total = n + (ivHasFreeKey ? 1 : 0);
  nodes.setSize(total, QELAX_ENV);
  values.setSize(total, QELAX_ENV);
  if (n > 0) radixSortInto(cells.begin(), n, &nodes[1], &values[1]);
  if (ivHasFreeKey) {
    nodes[total] = cvFreeKey;
    values[total] = ivFreeKeyValue;
  }
  cells.reset(QELAX_ENV);
}

template <class V>
int32_t QELAXDIFNodeMap<V>::firstEntries(int32_t count, uint64_t* nodes, V* values) const {
  if (ivSorted) {
    const int32_t n = std::min(count, ivNodes.getSize());
    for (int32_t i = 0; i < n; ++i) {
      nodes[i] = ivNodes[i + 1];
      values[i] = ivValues[i + 1];
    }
    return n;
  }
  int32_t found = 0;
  auto offer = [&](uint64_t key, V value) {
    int32_t k = found < count ? found++ : count;
    if (k == count) {
      if (count == 0 || !(key < nodes[count - 1])) return;
      k = count - 1;
    }
    while (k > 0 && key < nodes[k - 1]) {
      nodes[k] = nodes[k - 1];
      values[k] = values[k - 1];
      --k;
    }
    nodes[k] = key;
    values[k] = value;
  };
  for (const Slot& cell : ivTable) {
    if (cell.node != cvFreeKey) offer(cell.node, cell.value);
  }
  if (ivHasFreeKey) offer(cvFreeKey, ivFreeKeyValue);
  return found;
}

template <class V>
int32_t QELAXDIFNodeMap<V>::lastEntries(int32_t count, uint64_t* nodes, V* values) const {
  if (ivSorted) {
    const int32_t size = ivNodes.getSize();
    const int32_t n = std::min(count, size);
    for (int32_t i = 0; i < n; ++i) {
      nodes[i] = ivNodes[size - i];
      values[i] = ivValues[size - i];
    }
    return n;
  }
  // The largest `count` keys of the table, kept in descending order.
  int32_t found = 0;
  auto offer = [&](uint64_t key, V value) {
    int32_t k = found < count ? found++ : count;
    if (k == count) {
      if (count == 0 || !(nodes[count - 1] < key)) return;
      k = count - 1;
    }
    while (k > 0 && nodes[k - 1] < key) {
      nodes[k] = nodes[k - 1];
      values[k] = values[k - 1];
      --k;
    }
    nodes[k] = key;
    values[k] = value;
  };
  for (const Slot& cell : ivTable) {
    if (cell.node != cvFreeKey) offer(cell.node, cell.value);
  }
  if (ivHasFreeKey) offer(cvFreeKey, ivFreeKeyValue);
  return found;
}

template class QELAXDIFNodeMap<double>;
template class QELAXDIFNodeMap<int32_t>;
template class QELAXDIFNodeMap<int64_t>;
