// Node maps: the hash table, the sorted form and the sorting of node/value
// array pairs.
#include "qelax_node_map.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "qelax_binstream.h"

using qelax_node_arrays::checkPair;
using qelax_node_arrays::foldedPairs;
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
// passes). varying has the bits in which some node differs from the first
// (the caller gathers it with the cells). Stable; the cells are used as
// scratch.
template <class V>
void radixSortInto(QELAXDIFNodeSlot<V>* cells, int32_t n, uint64_t varying, uint64_t* nodes,
                   V* values) {
  constexpr int kBits = 11;
  // Six digits of 11 bits span 66 bits, so the top digit, at shift 55, holds only the 9 bits left
  // of a 64-bit node.
  constexpr int kDigits = 6;
  constexpr uint32_t kBuckets = 1u << kBits;
  constexpr uint64_t kMask = kBuckets - 1;
  int digits[kDigits];
  int passes = 0;
  for (int d = 0; d < kDigits; ++d) {
    // A pass over a digit that is the same in all nodes would only copy the cells in the order
    // they have. Example: 5 ^ 2053 = 2048, so digit 0 is skipped and digit 1 alone decides the
    // order.
    if (((varying >> (d * kBits)) & kMask) != 0) digits[passes++] = d;
  }
  // All histograms are gathered in one sweep; a digit's counts do not depend on the order of the
  // cells, so they still hold after the earlier passes have moved them.
  std::vector<uint32_t> counts(size_t(passes) * kBuckets, 0);
  for (int32_t i = 0; i < n; ++i) {
    const uint64_t node = cells[i].node;
    for (int p = 0; p < passes; ++p) {
      ++counts[size_t(p) * kBuckets + ((node >> (digits[p] * kBits)) & kMask)];
    }
  }
  bool inCells = true;
  for (int p = 0; p < passes; ++p) {
    // Turns the counts into the first output position of each bucket: counts 2, 0, 3 become 0, 2,
    // 2. The scatter below then advances each position by one per cell, which keeps equal digits
    // in their current order; the later passes rely on that.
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
  // After an even number of passes the result lies in the cells and must still reach the arrays.
  // This includes zero passes, as with a single cell.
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
  // Comes before the early return, because strictlyAscending looks at the nodes alone and would
  // let a pair of unequal lengths through.
  checkPair(nodes, values);
  // The test is strict, so sorted arrays that list a node twice still go through the fold.
  // Example: nodes 7, 3, 7 with values 1, 2, 5 become 3, 7 with 2, 5.
  if (strictlyAscending(nodes)) return;
  // Keep the last of equal nodes.
  const std::vector<std::pair<uint64_t, V>> pairs =
      foldedPairs(nodes, values, [](V later, V) { return later; });
  pairsToArrays(pairs, nodes, values, QELAX_ENV);
}

// The template's body is in this .cpp, so other translation units can link only against the value
// types instantiated here.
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
      ivCursor(1),
      ivPacked(false),
      ivPackedCount(0) {}

template <class V>
QELAXDIFNodeMap<V>::~QELAXDIFNodeMap() {}

template <class V>
void QELAXDIFNodeMap<V>::clear(QELAX_ENV_DECL) {
  ivTable.reset(QELAX_ENV);
  ivUsed = 0;
  // 64 marks "no table": slotOf would shift a 64-bit number by 64, which C++ leaves undefined.
  // Every path to slotOf must therefore first see that the table has cells.
  ivShift = 64;
  ivHasFreeKey = false;
  ivFreeKeyValue = V(0);
  ivSorted = false;
  ivNodes.reset(QELAX_ENV);
  ivValues.reset(QELAX_ENV);
  ivCursor = 1;
  ivPacked = false;
  ivPackedCount = 0;
  ivPackedBytes.reset(QELAX_ENV);
}

template <class V>
int32_t QELAXDIFNodeMap<V>::size() const {
  // The packed test comes first because a packed map has ivSorted set as well, while its ivNodes
  // is empty.
  if (ivPacked) return ivPackedCount;
  if (ivSorted) return ivNodes.getSize();
  return ivUsed + (ivHasFreeKey ? 1 : 0);
}

template <class V>
void QELAXDIFNodeMap<V>::grow(int64_t room, QELAX_ENV_DECL) {
  const int32_t oldCapacity = ivTable.getSize();
  // Always at least one doubling, from a minimum of 16. Example: room 100 on an empty table passes
  // 16, 32, 64 and 128 (400 > 384) and stops at 256.
  int64_t capacity = oldCapacity == 0 ? 16 : int64_t(oldCapacity) * 2;
  // At most three quarters full.
  while (4 * room > 3 * capacity) capacity *= 2;
  // Checked before the casts to int32_t below; the next power of two, 2^31, would not fit.
  QELAX_ASSERT_CAUSE(capacity <= (int64_t(1) << 30), "Too many nodes for one node map");
  QELAXArray<Slot, 0> table;
  table.setSizeCapacity(int32_t(capacity), int32_t(capacity), QELAX_ENV);  // every cell free
  int32_t bits = 0;
  while ((int64_t(1) << bits) < capacity) ++bits;
  // Keeps the top bits of the hash product: 16 cells give bits = 4 and a shift of 60, so slots 0
  // to 15. It has to be set before the loop below, whose slotOf calls must yield slots of the new
  // table.
  ivShift = 64 - bits;
  const uint32_t mask = static_cast<uint32_t>(capacity - 1);
  Slot* cells = table.begin();
  // The old cells in table order; each one's new cell is fetched a few
  // cells ahead, so that the scattered writes overlap.
  constexpr int32_t kAhead = 16;
  const Slot* old = ivTable.begin();
  const int32_t n = ivTable.getSize();
  for (int32_t i = 0; i < n; ++i) {
    // Only a hint: the slot fetched is where probing starts, and the cell may end up a little
    // further on.
    if (i + kAhead < n && old[i + kAhead].node != cvFreeKey) {
      __builtin_prefetch(cells + slotOf(old[i + kAhead].node), 1);
    }
    if (old[i].node == cvFreeKey) continue;
    // The old cells hold distinct nodes, so the search looks for a free cell only and compares no
    // keys. ivUsed stays as it is, since no entry is added or lost.
    uint32_t s = slotOf(old[i].node);
    while (cells[s].node != cvFreeKey) s = (s + 1) & mask;
    cells[s] = old[i];
  }
  ivTable.transferFrom(table, QELAX_ENV);
}

template <class V>
V& QELAXDIFNodeMap<V>::atSlow(uint64_t node, QELAX_ENV_DECL) {
  if (ivSorted) {
    // The emptiness test on ivNodes is not enough: a packed map keeps its entries in ivPackedBytes
    // and has empty arrays too.
    QELAX_ASSERT_CAUSE(ivNodes.getSize() == 0 && !ivPacked, "A sorted node map is read-only");
    ivSorted = false;
  }
  if (node == cvFreeKey) return freeKeyCell();
  // Keep the table at most three quarters full.
  if (4 * int64_t(ivUsed + 1) > 3 * int64_t(ivTable.getSize())) {
    // With 16 cells the 12th node still fits (48 is not above 48) and the 13th makes the table
    // grow (52 > 48).
    grow(int64_t(ivUsed) + 1, QELAX_ENV);
  }
  // The free cells kept by the load limit are what ends the loop in probe when the node is absent.
  return probe(node);
}

template <class V>
void QELAXDIFNodeMap<V>::reserveMore(int32_t n, QELAX_ENV_DECL) {
  if (ivSorted) {
    QELAX_ASSERT_CAUSE(ivNodes.getSize() == 0 && !ivPacked, "A sorted node map is read-only");
    ivSorted = false;
  }
  // Counts all n nodes as new, so nodes already present only make the room larger than needed.
  // atReserved checks neither the room nor the form, hence this call must come before it.
  const int64_t room = int64_t(ivUsed) + n;
  if (4 * room > 3 * int64_t(ivTable.getSize())) grow(room, QELAX_ENV);
}

template <class V>
const V* QELAXDIFNodeMap<V>::find(uint64_t node) const {
  QELAX_ASSERT_CAUSE(!ivPacked, "A packed node map is read in node order only");
  if (ivSorted) {
    const int32_t n = ivNodes.getSize();
    if (n == 0) return nullptr;
    const uint64_t* first = ivNodes.begin();
    int32_t lo = 0;
    int32_t hi = n;
    // ivCursor is the 1-based position of the last hit, c the same position 0-based. The range
    // check also covers arrays shorter than the cursor.
    const int32_t c = ivCursor - 1;
    if (c >= 0 && c < n) {
      if (first[c] == node) return &ivValues.begin()[c];
      if (first[c] < node) {
        // Gallop forward from the last hit: callers come mostly in
        // ascending order.
        lo = c + 1;
        int32_t step = 1;
        // Example: nodes 10, 20, ..., 100 with the last hit at index 0, looking for 80. The steps
        // 1 and 2 move lo from 1 to 2 and 4; index 8 holds 90, so the gallop stops and the search
        // covers indexes 4 to 8.
        while (lo + step < n && first[lo + step] < node) {
          lo += step;
          step *= 2;
        }
        // hi is exclusive, and the cell at lo + step may itself be the hit, hence the + 1.
        hi = std::min(n, lo + step + 1);
      }
    }
    // A node below the last hit leaves lo and hi at the whole array, so going backwards costs a
    // full binary search.
    const uint64_t* at = std::lower_bound(first + lo, first + hi, node);
    if (at == first + n || *at != node) return nullptr;
    const int32_t k = int32_t(at - first);
    // Moves on a hit only; a miss keeps the old position. find is const but writes this field, so
    // threads may not call it on the same sorted map at once.
    ivCursor = k + 1;
    return &ivValues.begin()[k];
  }
  // Must come before the probe: a free cell holds this very key and would be taken for a hit.
  if (node == cvFreeKey) return ivHasFreeKey ? &ivFreeKeyValue : nullptr;
  const int32_t capacity = ivTable.getSize();
  if (capacity == 0) return nullptr;
  const uint32_t mask = static_cast<uint32_t>(capacity - 1);
  const Slot* cells = ivTable.begin();
  uint32_t s = slotOf(node);
  for (;;) {
    const Slot& cell = cells[s];
    if (cell.node == node) return &cell.value;
    // Cells are never freed one by one, so the first free cell of the run proves that the node is
    // absent.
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
  // Set even for empty arrays; at or reserveMore then turns such a map back into an accumulating
  // one.
  ivSorted = true;
  ivCursor = 1;
}

template <class V>
void QELAXDIFNodeMap<V>::giveSorted(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values,
                                    QELAX_ENV_DECL) {
  // A packed map is sorted too, but its arrays are empty, so its entries have to be decoded rather
  // than handed over.
  if (!ivSorted || ivPacked) {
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
  if (ivPacked) {
    const int32_t n = ivPackedCount;
    nodes.setSizeCapacity(n, n, QELAX_ENV);
    values.setSizeCapacity(n, n, QELAX_ENV);
    // The reader works on this map's own bytes, so clear may only follow the loop.
    Reader reader(*this);
    for (int32_t i = 1; i <= n; ++i) {
      reader.next(nodes[i], values[i]);
      if (scale) values[i] = factor * values[i];
    }
    clear(QELAX_ENV);
    return;
  }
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
  uint64_t first = cvFreeKey;
  uint64_t varying = 0;
  for (int32_t i = 0; i < ivTable.getSize(); ++i) {
    const uint64_t node = cells[i].node;
    if (node == cvFreeKey) continue;
    if (n == 0) first = node;
    // Example: nodes 4, 6, 12 give 4 ^ 6 = 2 and 4 ^ 12 = 8, so varying is 10 and one pass on the
    // lowest digit is enough.
    varying |= node ^ first;
    // n never exceeds i, so no unread cell is overwritten. From here on the cells no longer sit in
    // their probe order and the table cannot be searched; the clear at the end drops it.
    cells[n++] = cells[i];
  }
  const int32_t total = n + (ivHasFreeKey ? 1 : 0);
  nodes.setSizeCapacity(total, total, QELAX_ENV);
  values.setSizeCapacity(total, total, QELAX_ENV);
  // With no used cell, element 1 is either missing or the place of the free key, and there is
  // nothing to sort.
  if (n > 0) radixSortInto(cells, n, varying, &nodes[1], &values[1]);
  if (scale) {
    for (int32_t i = 1; i <= n; ++i) values[i] = factor * values[i];
  }
  if (ivHasFreeKey) {
    // 2^64 - 1 is the largest node number, so it goes last without taking part in the sort.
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
  // Either sorted form leaves the map empty here, its entries in the arrays.
  moveToArrays(nodes, values, QELAX_ENV);
  // The sorted arrays hold every node once, so each cell is one insertion.
  const int32_t n = nodes.getSize();
  // moveToArrays has cleared ivSorted, so at inserts into a fresh table that grows as needed.
  for (int32_t i = 1; i <= n; ++i) at(nodes[i], QELAX_ENV) = values[i];
  nodes.reset(QELAX_ENV);
  values.reset(QELAX_ENV);
}

template <class V>
void QELAXDIFNodeMap<V>::copyFrom(const QELAXDIFNodeMap& other, QELAX_ENV_DECL) {
  // Without this, clear would destroy the entries about to be copied.
  if (&other == this) return;
  clear(QELAX_ENV);
  if (other.ivPacked) {
    ivPackedBytes.copyFrom(other.ivPackedBytes, QELAX_ENV);
    ivPackedCount = other.ivPackedCount;
    ivPacked = true;
    ivSorted = true;
    return;
  }
  if (other.ivSorted) {
    ivNodes.copyFrom(other.ivNodes, QELAX_ENV);
    ivValues.copyFrom(other.ivValues, QELAX_ENV);
    ivSorted = true;
    return;
  }
  // The table is copied cell for cell: same capacity, same slots.
  ivTable.copyFrom(other.ivTable, QELAX_ENV);
  ivUsed = other.ivUsed;
  // The shift belongs to the capacity; with another one slotOf would miss the copied cells.
  ivShift = other.ivShift;
  ivHasFreeKey = other.ivHasFreeKey;
  ivFreeKeyValue = other.ivFreeKeyValue;
}

template <class V>
void QELAXDIFNodeMap<V>::copyToArrays(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values,
                                      QELAX_ENV_DECL) const {
  if (ivPacked) {
    nodes.setSize(ivPackedCount, QELAX_ENV);
    values.setSize(ivPackedCount, QELAX_ENV);
    Reader reader(*this);
    for (int32_t i = 1; i <= ivPackedCount; ++i) reader.next(nodes[i], values[i]);
    return;
  }
  if (ivSorted) {
    nodes.copyFrom(ivNodes, QELAX_ENV);
    values.copyFrom(ivValues, QELAX_ENV);
    return;
  }
  // The used cells go to a scratch table that the sort may overwrite.
  QELAXArray<Slot, 0> cells;
  // ivUsed counts the table's cells without the free key, which is exactly the number of cells
  // gathered below.
  cells.setSizeCapacity(ivUsed, ivUsed, QELAX_ENV);
  int32_t n = 0;
  uint64_t first = cvFreeKey;
  uint64_t varying = 0;
  for (const Slot& cell : ivTable) {
    if (cell.node == cvFreeKey) continue;
    if (n == 0) first = cell.node;
    varying |= cell.node ^ first;
    cells[n++] = cell;
  }
  const int32_t total = n + (ivHasFreeKey ? 1 : 0);
  nodes.setSize(total, QELAX_ENV);
  values.setSize(total, QELAX_ENV);
  if (n > 0) radixSortInto(cells.begin(), n, varying, &nodes[1], &values[1]);
  if (ivHasFreeKey) {
    nodes[total] = cvFreeKey;
    values[total] = ivFreeKeyValue;
  }
  cells.reset(QELAX_ENV);
}

namespace {

// Packed values: integers zigzag-mapped (small magnitudes of either sign
// take few bytes), reals as their eight bytes.
template <class V>
int packValue(V value, unsigned char* out) {
  if constexpr (std::is_floating_point<V>::value) {
    // The exact bits in the machine's byte order, so a real comes back unchanged.
    std::memcpy(out, &value, sizeof value);
    return int(sizeof value);
  } else {
    const uint64_t u = uint64_t(int64_t(value));
    // The right-hand term is all ones for a negative value and 0 otherwise: 3 becomes 6, -3
    // becomes 5 and -1 becomes 1.
    return encodeUnsignedVarint((u << 1) ^ (0 - (u >> 63)), out);
  }
}

// The bytes are the map's own (pack wrote them), so they hold whole numbers.
inline uint64_t unpackVarint(const uint8_t* bytes, size_t size, size_t& at) {
  uint64_t u = 0;
  // The decoder's result is the number of bytes it used, which moves the position to the next
  // number.
  at += size_t(decodeUnsignedVarint(bytes + at, size - at, u));
  return u;
}

template <class V>
V unpackValue(const uint8_t* bytes, size_t size, size_t& at) {
  if constexpr (std::is_floating_point<V>::value) {
    (void)size;
    V value;
    std::memcpy(&value, bytes + at, sizeof value);
    at += sizeof value;
    return value;
  } else {
    const uint64_t z = unpackVarint(bytes, size, at);
    // Undoes the zigzag: 5 gives 2 ^ all ones = -3, and 6 gives 3 ^ 0 = 3.
    return V(int64_t((z >> 1) ^ (0 - (z & 1))));
  }
}

}  // namespace

template <class V>
void QELAXDIFNodeMap<V>::pack(QELAX_ENV_DECL) {
  if (ivPacked) return;
  if (!ivSorted) {
    QELAXArray<uint64_t> nodes;
    QELAXArray<V> values;
    moveToArrays(nodes, values, QELAX_ENV);
    // The arrays come back already strictly ascending, so takeSorted only checks them and takes
    // them over.
    takeSorted(nodes, values, QELAX_ENV);
  }
  const int32_t n = ivNodes.getSize();
  // A first pass for the size, a second for the bytes.
  unsigned char scratch[2 * QELAX_VARINT_MAX_BYTES];
  size_t bytes = 0;
  uint64_t previous = 0;
  for (int32_t i = 1; i <= n; ++i) {
    // Nodes 100, 103, 110 are stored as 100, 3, 7. Strict ascent keeps each difference from
    // wrapping.
    bytes += size_t(encodeUnsignedVarint(ivNodes[i] - previous, scratch));
    bytes += size_t(packValue(ivValues[i], scratch));
    previous = ivNodes[i];
  }
  QELAX_ASSERT_CAUSE(bytes <= size_t(INT32_MAX), "A node map too large to pack");
  QELAXArray<uint8_t, 0> packed;
  packed.setSizeCapacity(int32_t(bytes), int32_t(bytes), QELAX_ENV);
  unsigned char* out = packed.begin();
  // Both passes must start from 0 and encode the same numbers, or the bytes written would not
  // match the size computed.
  previous = 0;
  for (int32_t i = 1; i <= n; ++i) {
    out += encodeUnsignedVarint(ivNodes[i] - previous, out);
    out += packValue(ivValues[i], out);
    previous = ivNodes[i];
  }
  // Frees the sorted arrays and resets the flags, so it has to come after the last read of ivNodes
  // and before the packed fields are set.
  clear(QELAX_ENV);
  ivPackedBytes.transferFrom(packed, QELAX_ENV);
  ivPackedCount = n;
  ivPacked = true;
  // Sends at to atSlow, whose assertion refuses insertions into a packed map.
  ivSorted = true;
}

template <class V>
bool QELAXDIFNodeMap<V>::Reader::next(uint64_t& node, V& value) {
  const QELAXDIFNodeMap& map = ivMap;
  if (map.ivPacked) {
    if (ivIndex >= map.ivPackedCount) return false;
    const uint8_t* bytes = map.ivPackedBytes.begin();
    const size_t size = size_t(map.ivPackedBytes.getSize());
    // Adds the stored difference to the last node. Node and value must be read in the order pack
    // wrote them, as ivAt is the only position kept.
    ivNode += unpackVarint(bytes, size, ivAt);
    node = ivNode;
    value = unpackValue<V>(bytes, size, ivAt);
    ++ivIndex;
    return true;
  }
  // An empty accumulating map is let through: its ivNodes is empty, so the next test returns
  // false.
  QELAX_ASSERT_CAUSE(map.ivSorted || map.size() == 0, "Only a sorted node map is read in order");
  if (ivIndex >= map.ivNodes.getSize()) return false;
  ++ivIndex;
  node = map.ivNodes[ivIndex];
  value = map.ivValues[ivIndex];
  return true;
}

template <class V>
int32_t QELAXDIFNodeMap<V>::firstEntries(int32_t count, uint64_t* nodes, V* values) const {
  if (ivPacked) {
    Reader reader(*this);
    int32_t n = 0;
    while (n < count && reader.next(nodes[n], values[n])) ++n;
    return n;
  }
  if (ivSorted) {
    const int32_t n = std::min(count, ivNodes.getSize());
    for (int32_t i = 0; i < n; ++i) {
      nodes[i] = ivNodes[i + 1];
      values[i] = ivValues[i + 1];
    }
    return n;
  }
  return tableEntries(count, nodes, values, [](uint64_t a, uint64_t b) { return a < b; });
}

template <class V>
int32_t QELAXDIFNodeMap<V>::lastEntries(int32_t count, uint64_t* nodes, V* values) const {
  if (ivPacked) {
    // The packed form is read forward only: skip to the last `count`
    // entries and store them from the back.
    const int32_t n = std::max(0, std::min(count, ivPackedCount));
    Reader reader(*this);
    uint64_t node = 0;
    V value = V(0);
    // The skipped entries must be decoded as well, since their lengths vary and each node builds
    // on the one before. With 5 entries and a count of 2, three are skipped, the fourth goes to
    // index 1 and the fifth to index 0.
    for (int32_t i = 0; i < ivPackedCount - n; ++i) reader.next(node, value);
    for (int32_t i = n - 1; i >= 0; --i) reader.next(nodes[i], values[i]);
    return n;
  }
  if (ivSorted) {
    const int32_t size = ivNodes.getSize();
    const int32_t n = std::min(count, size);
    for (int32_t i = 0; i < n; ++i) {
      nodes[i] = ivNodes[size - i];
      values[i] = ivValues[size - i];
    }
    return n;
  }
  return tableEntries(count, nodes, values, [](uint64_t a, uint64_t b) { return a > b; });
}

template <class V>
template <class Before>
int32_t QELAXDIFNodeMap<V>::tableEntries(int32_t count, uint64_t* nodes, V* values,
                                         Before before) const {
  // The table is unordered: every entry is offered to the kept ones, which
  // stay in order.
  int32_t found = 0;
  auto offer = [&](uint64_t key, V value) {
    // While there is room the new entry takes the next free place; once full, k == count says that
    // it must displace the last one kept.
    int32_t k = found < count ? found++ : count;
    if (k == count) {
      // The count == 0 test also keeps nodes[count - 1] from being read before the start of the
      // array.
      if (count == 0 || !before(key, nodes[count - 1])) return;
      k = count - 1;
    }
    // Shifts later entries back by one until the key fits. Example for the smallest two of 9, 4,
    // 6: 9, then 4 9, then 6 replaces 9 and stays behind 4.
    while (k > 0 && before(key, nodes[k - 1])) {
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
