// Node maps: the node-keyed maps of the network algorithms, accumulated
// in a hash table during a pass and handed over between processes as a
// pair of arrays sorted by node number.
//
// QELAXDIFNodeMap keeps a map from node number to a value in one of three
// forms (see the class); qelaxDIFSortUnique and the helpers of
// qelax_node_arrays sort and check the node/value array pairs in which the
// maps travel. Users: the diffusion analysis (its degree, row-sum and
// energy maps), the group analysis (its node-to-cluster maps, rebuilt from
// the arrays that come with a scan request), the tests.
#ifndef QELAX_NODE_MAP_H
#define QELAX_NODE_MAP_H

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_error.h"

// One cell of a node map's hash table: a node and its value side by side,
// so that a lookup touches one cache line. Free cells hold the node
// 2^64 - 1 (that node itself is kept outside the table).
template <class V>
struct QELAXDIFNodeSlot {
  typedef QELAXArrayEmptyRecordKind QELAXArrayElementKind;
  static QELAXDIFNodeSlot emptyValue() { return QELAXDIFNodeSlot{~uint64_t(0), V(0)}; }
  uint64_t node;
  V value;
};

// A map from node number to V in one of three forms:
//   - accumulating: an open-addressing hash table (linear probing, at most
//     three quarters full) that rows add into during a pass (at / find);
//     the probe is inline, and a batch of nodes can be given room first
//     (reserveMore) so that their cells are fetched ahead and none moves;
//   - sorted: a pair of 1-based arrays sorted by ascending node number,
//     taken over from shipped arrays (takeSorted) and read by find, which
//     resumes from the last hit so that callers visited in ascending order
//     cost O(1) each;
//   - packed: the sorted form of a map that is only read in node order from
//     then on (pack), as variable-length numbers: each node as its
//     difference from the one before, and its value; a couple of bytes per
//     node rather than 12 to 16. Read by a Reader (the sorted form too).
// The move operations write either form as sorted arrays and empty the
// map. V is double, int32_t or int64_t.
template <class V>
class QELAXDIFNodeMap {
 public:
  QELAXDIFNodeMap();
  ~QELAXDIFNodeMap();
  QELAXDIFNodeMap(const QELAXDIFNodeMap&) = delete;
  QELAXDIFNodeMap& operator=(const QELAXDIFNodeMap&) = delete;

  // Empties the map and frees its storage.
  void clear(QELAX_ENV_DECL);
  int32_t size() const;
  // True for the sorted and the packed form.
  bool isSorted() const { return ivSorted; }
  bool isPacked() const { return ivPacked; }

  // The value of node, created at 0 when absent (accumulating form; an
  // empty sorted map becomes accumulating). The reference stays valid
  // until the next insertion of another node.
  V& at(uint64_t node, QELAX_ENV_DECL) {
    if (ivSorted || node == cvFreeKey || 4 * int64_t(ivUsed + 1) > 3 * int64_t(ivTable.getSize())) {
      return atSlow(node, QELAX_ENV);
    }
    return probe(node);
  }
  // Makes room for n more nodes at once (the table grows now, if at all),
  // so that the next n insertions through atReserved move no cell.
  void reserveMore(int32_t n, QELAX_ENV_DECL);
  // The value of node, created at 0 when absent, after reserveMore.
  V& atReserved(uint64_t node) {
    if (node == cvFreeKey) return freeKeyCell();
    return probe(node);
  }
  // As atReserved; added tells whether the node was absent.
  V& atReserved(uint64_t node, bool& added) {
    if (node == cvFreeKey) {
      added = !ivHasFreeKey;
      return freeKeyCell();
    }
    const int32_t used = ivUsed;
    V& value = probe(node);
    added = ivUsed != used;
    return value;
  }

  // The value of node, or null when absent (either form).
  const V* find(uint64_t node) const;

  // Empties the map, then takes the arrays' storage as its sorted form;
  // both arrays are left empty. Unsorted input is sorted first, a node
  // listed twice keeping its last value.
  void takeSorted(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, QELAX_ENV_DECL);
  // Hands the sorted form's storage to the arrays (the map is left empty);
  // an accumulating map is written as moveToArrays does.
  void giveSorted(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, QELAX_ENV_DECL);
  // Sets both arrays to the map's size and fills them in ascending node
  // order, each value multiplied by factor (factor x value) in the scaled
  // form; the map is left empty.
  void moveToArrays(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, QELAX_ENV_DECL);
  void moveToScaledArrays(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, V factor,
                          QELAX_ENV_DECL);

  // Turns a sorted or packed map into the accumulating form with the same
  // entries, so that at may add to it again (a sorted map is read-only); an
  // accumulating map is left as it is. For owners that receive a map in
  // sorted form and then insert into it (the group analysis's master).
  void makeAccumulating(QELAX_ENV_DECL);
  // Makes this map hold exactly other's entries, in other's form; other is
  // unchanged.
  void copyFrom(const QELAXDIFNodeMap& other, QELAX_ENV_DECL);
  // Sets both arrays to the map's size and fills them in ascending node
  // order, like moveToArrays, but the map keeps its entries and its form.
  void copyToArrays(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, QELAX_ENV_DECL) const;
  // Cells of the accumulating form's table (0 when there is none).
  int32_t tableCapacity() const { return ivTable.getSize(); }

  // Sorted form only: the arrays (1-based).
  const QELAXArray<uint64_t>& sortedNodes() const { return ivNodes; }
  const QELAXArray<V>& sortedValues() const { return ivValues; }

  // Packs the sorted form (an accumulating map is sorted first); the map
  // is read-only from then on. Its bytes are charged to the environment.
  void pack(QELAX_ENV_DECL);

  // The entries of a sorted or packed map in ascending node order.
  class Reader {
   public:
    explicit Reader(const QELAXDIFNodeMap& map) : ivMap(map), ivAt(0), ivIndex(0), ivNode(0) {}
    // The next entry; false after the last.
    bool next(uint64_t& node, V& value);

   private:
    const QELAXDIFNodeMap& ivMap;
    size_t ivAt;       // packed: the next byte
    int32_t ivIndex;   // entries read
    uint64_t ivNode;   // packed: the last node
  };

  // A hint that node's cell is needed soon (accumulating form).
  void prefetch(uint64_t node) const {
    if (ivTable.getSize() > 0) __builtin_prefetch(ivTable.begin() + slotOf(node), 1);
  }

  // Up to the first `count` entries in ascending node order (for the state
  // dump); returns how many were found.
  int32_t firstEntries(int32_t count, uint64_t* nodes, V* values) const;
  // Up to the last `count` entries, the largest node first (for the state
  // dump); returns how many were found.
  int32_t lastEntries(int32_t count, uint64_t* nodes, V* values) const;

 private:
  typedef QELAXDIFNodeSlot<V> Slot;
  static constexpr uint64_t cvFreeKey = ~uint64_t(0);
  // Fibonacci hashing: consecutive node numbers spread over the table.
  uint32_t slotOf(uint64_t node) const {
    return static_cast<uint32_t>((node * 0x9E3779B97F4A7C15ULL) >> ivShift);
  }
  // Grows the table (doubling) until it has room for `room` nodes.
  void grow(int64_t room, QELAX_ENV_DECL);
  V& atSlow(uint64_t node, QELAX_ENV_DECL);
  V& freeKeyCell() {
    if (!ivHasFreeKey) {
      ivHasFreeKey = true;
      ivFreeKeyValue = V(0);
    }
    return ivFreeKeyValue;
  }
  // Linear probing from the node's slot; inserts at the first free cell.
  // The table has room.
  V& probe(uint64_t node) {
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
  void sortPairs(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, bool scale, V factor,
                 QELAX_ENV_DECL);
  // The entries of the accumulating form that come first by before(a, b)
  // (a < b: the smallest nodes, a > b: the largest), up to count, in that
  // order; returns how many were found.
  template <class Before>
  int32_t tableEntries(int32_t count, uint64_t* nodes, V* values, Before before) const;

  // Accumulating form: 0-based table, capacity a power of two.
  QELAXArray<Slot, 0> ivTable;
  int32_t ivUsed;
  int32_t ivShift;
  bool ivHasFreeKey;
  V ivFreeKeyValue;

  // Sorted form.
  bool ivSorted;
  QELAXArray<uint64_t> ivNodes;
  QELAXArray<V> ivValues;
  mutable int32_t ivCursor;

  // Packed form (ivSorted is set too).
  bool ivPacked;
  int32_t ivPackedCount;
  QELAXArray<uint8_t, 0> ivPackedBytes;
};

// Sorts a pair of 1-based node/value arrays by ascending node, keeping for
// a node listed twice its last value; nothing moves when the arrays are
// already strictly ascending.
template <class V>
void qelaxDIFSortUnique(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, QELAX_ENV_DECL);

// Checks and conversions of node/value array pairs, shared by the map and
// by the merges of the algorithms that ship such pairs.
namespace qelax_node_arrays {

inline bool strictlyAscending(const QELAXArray<uint64_t>& nodes) {
  const int32_t n = nodes.getSize();
  for (int32_t i = 2; i <= n; ++i) {
    if (!(nodes[i - 1] < nodes[i])) return false;
  }
  return true;
}

// Ascending with a node allowed more than once (pairs whose cells of one
// node add up).
inline bool ascending(const QELAXArray<uint64_t>& nodes) {
  const int32_t n = nodes.getSize();
  for (int32_t i = 2; i <= n; ++i) {
    if (nodes[i] < nodes[i - 1]) return false;
  }
  return true;
}

// Node and value arrays travel as pairs; a pair read from a stream could
// disagree in length, which no operation may index past.
template <class V>
void checkPair(const QELAXArray<uint64_t>& nodes, const QELAXArray<V>& values) {
  QELAX_ASSERT_CAUSE(nodes.getSize() == values.getSize(),
                     "Node and value arrays of a diffusion quantity differ in length");
}

// Writes sorted (node, value) pairs into a pair of arrays of exactly their
// size.
template <class V>
void pairsToArrays(const std::vector<std::pair<uint64_t, V>>& pairs, QELAXArray<uint64_t>& nodes,
                   QELAXArray<V>& values, QELAX_ENV_DECL) {
  const int32_t n = static_cast<int32_t>(pairs.size());
  nodes.setSizeCapacity(n, n, QELAX_ENV);
  values.setSizeCapacity(n, n, QELAX_ENV);
  for (int32_t i = 0; i < n; ++i) {
    nodes[i + 1] = pairs[size_t(i)].first;
    values[i + 1] = pairs[size_t(i)].second;
  }
}

// Sorts (node, value) pairs by node, the cells of one node in the order
// they had.
template <class V>
void sortPairsByNode(std::vector<std::pair<uint64_t, V>>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const std::pair<uint64_t, V>& a, const std::pair<uint64_t, V>& b) {
                     return a.first < b.first;
                   });
}

// The cells of a pair of arrays as (node, value) pairs sorted stably by
// node.
template <class V>
std::vector<std::pair<uint64_t, V>> sortedPairs(const QELAXArray<uint64_t>& nodes,
                                                const QELAXArray<V>& values) {
  std::vector<std::pair<uint64_t, V>> pairs;
  pairs.reserve(size_t(nodes.getSize()));
  for (int32_t i = 1; i <= nodes.getSize(); ++i) pairs.emplace_back(nodes[i], values[i]);
  sortPairsByNode(pairs);
  return pairs;
}

// The cells of a pair of arrays as (node, value) pairs sorted stably by
// node, the cells of one node folded into one at the place of its first:
// its value becomes combine(later value, value so far).
template <class V, class Combine>
std::vector<std::pair<uint64_t, V>> foldedPairs(const QELAXArray<uint64_t>& nodes,
                                                const QELAXArray<V>& values, Combine combine) {
  std::vector<std::pair<uint64_t, V>> pairs = sortedPairs(nodes, values);
  size_t out = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (out > 0 && pairs[out - 1].first == pairs[i].first) {
      pairs[out - 1].second = combine(pairs[i].second, pairs[out - 1].second);
    } else {
      pairs[out++] = pairs[i];
    }
  }
  pairs.resize(out);
  return pairs;
}

}  // namespace qelax_node_arrays

#endif
