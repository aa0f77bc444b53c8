// Node maps: the node-keyed maps of the network algorithms, accumulated
// in a hash table during a pass and handed over between processes as a
// pair of arrays sorted by node number.
//
// QELAXDIFNodeMap keeps a map from node number to a value in one of two
// forms (see the class); qelaxDIFSortUnique and the helpers of
// qelax_node_arrays sort and check the node/value array pairs in which the
// maps travel. Users: the diffusion analysis (its degree, row-sum and
// energy maps), the group analysis (its node-to-cluster maps, rebuilt from
// the arrays that come with a scan request), the tests.
#ifndef QELAX_NODE_MAP_H
#define QELAX_NODE_MAP_H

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

// A map from node number to V in one of two forms:
//   - accumulating: an open-addressing hash table (linear probing, at most
//     three quarters full) that rows add into during a pass (at / find);
//   - sorted: a pair of 1-based arrays sorted by ascending node number,
//     taken over from shipped arrays (takeSorted) and read by find, which
//     resumes from the last hit so that callers visited in ascending order
//     cost O(1) each.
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
  bool isSorted() const { return ivSorted; }

  // The value of node, created at 0 when absent (accumulating form; an
  // empty sorted map becomes accumulating). The reference stays valid
  // until the next insertion of another node.
  V& at(uint64_t node, QELAX_ENV_DECL);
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

  // Turns a sorted map into the accumulating form with the same entries,
  // so that at may add to it again (a sorted map is read-only); an
  // accumulating map is left as it is. For owners that receive a map in
  // sorted form and then insert into it (the group analysis's master).
  void makeAccumulating(QELAX_ENV_DECL);
  // Makes this map hold exactly other's entries, in other's form; other is
  // unchanged.
  void copyFrom(const QELAXDIFNodeMap& other, QELAX_ENV_DECL);
  // Sets both arrays to the map's size and fills them in ascending node
  // order, like moveToArrays, but the map keeps its entries and its form.
  void copyToArrays(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, QELAX_ENV_DECL) const;

  // Sorted form only: the arrays (1-based).
  const QELAXArray<uint64_t>& sortedNodes() const { return ivNodes; }
  const QELAXArray<V>& sortedValues() const { return ivValues; }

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
  void grow(QELAX_ENV_DECL);
  void sortPairs(QELAXArray<uint64_t>& nodes, QELAXArray<V>& values, bool scale, V factor,
                 QELAX_ENV_DECL);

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

}  // namespace qelax_node_arrays

#endif
