// Shared-friend counts for the Friends kernel at the cost of the shorter
// friend list: QELAXFriendSets.
//
// The Friends kernel's list form merges two friend lists into its 2x2
// table, a cost of both lengths per pair. When both lists are plain (the
// cells that are not the empty marker strictly ascend, so none repeats and
// none is NaN), that merge counts exactly c11 = the ids both lists hold,
// c10 = |x| - c11 and c01 = |y| - c11, |x| being x's cells that are not the
// empty marker; QELAXKernelFunctionFriends::listFormValue turns those
// counts into the very value ComputeKernel gives. This class finds c11 for
// such pairs without the merge:
//   - index: the own lists (fixed for a pass) become ascending arrays of
//     dense positions, one per id, each behind a short header in one
//     array (a pair's look-up touches one place). Whole-number ids within
//     a span of a few times the number of cells are their own position
//     (minus the smallest); otherwise the distinct ids are ranked. Either
//     way an id's position keeps the ids' order, and equal ids (0 and -0
//     included) share one position;
//   - mark: the list streamed against the own lists (one own list, or an
//     assembled vector) is marked once in a bitmap over the positions
//     (small enough to stay in the cache);
//   - shared: an own list up to a few times longer than the marked one
//     reads the marked bits of its positions; the longest own lists have
//     bitmaps of their own (as many as fit in the bytes of the positions),
//     in which the marked positions are looked up; any other much longer
//     own list is searched for the marked positions (galloping). So a
//     pair costs about the shorter list, a hub paired with a short list
//     the short one.
// Lists that are not plain are not indexed; the caller computes their
// pairs through ComputeKernel.
//
// User: the kernel data, in both passes and both pair choices (neighbours
// and all pairs). Working storage only: never copied or serialized.
#ifndef QELAX_FRIEND_SETS_H
#define QELAX_FRIEND_SETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qelax_array.h"

class QELAXFriendSets {
 public:
  QELAXFriendSets() {}

  // Indexes the own lists 1 .. n: vectorOf(i) gives list i (a const
  // QELAXArray<double>&, asked twice per list), emptyMarker the cells
  // that carry nothing.
  template <class VectorOf>
  void index(int32_t n, double emptyMarker, VectorOf vectorOf) {
    beginIndex(n, emptyMarker);
    for (int32_t i = 1; i <= n; ++i) scanList(i, vectorOf(i));
    choosePositions();
    for (int32_t i = 1; i <= n; ++i) placeList(i, vectorOf(i));
    finishIndex();
  }
  bool isIndexed() const { return ivIndexed; }
  // The lists indexed and their empty marker.
  int32_t listCount() const { return int32_t(ivFirst.size()); }
  double emptyMarker() const { return ivEmptyMarker; }
  // Forgets the index and frees its storage.
  void clear();

  // Own list i is plain (and indexed).
  bool isPlain(int32_t i) const { return ivLists[ivFirst[size_t(i - 1)]] != kNotPlain; }
  // The cells of plain own list i that are not the empty marker.
  int64_t cellCount(int32_t i) const { return ivLists[ivFirst[size_t(i - 1)]]; }

  // Marks plain own list j for the next counts.
  void markOwn(int32_t j);
  // Marks any list y; false (nothing marked) when y is not plain.
  bool markList(const QELAXArray<double>& y);
  // The cells of the marked list that are not the empty marker; -1 when
  // nothing is marked.
  int64_t markedCount() const { return ivMarkedCount; }
  // Own list i against the marked list: false when i is not plain, else
  // the ids both hold and i's cells that are not the empty marker.
  bool shared(int32_t i, int64_t& both, int64_t& cells) const;
  // Counts kept from one walk for a later one: pass 1 counts own list j
  // against its candidates, pass 2 meets j's list again as another sample
  // and needs the same counts (an intersection is the same both ways).
  // forgetCounts empties the store; keepCountsOf(j) starts j's counts,
  // keepCount adds the next (-1 for a pair not counted here).
  void forgetCounts();
  void keepCountsOf(int32_t j);
  void keepCount(int64_t both);
  // The counts kept for own list j when the marked list holds exactly j's
  // ids, else null; number gets how many there are.
  const int32_t* keptCounts(int32_t j, int32_t& number) const;

  // Own lists come in no order, and each costs two reads from memory
  // before its ids (where it lies, then its header): a walk over own lists
  // positions[0 .. count) calls this before counting positions[k], so that
  // the memory fetches those of the lists a few steps ahead meanwhile.
  // Entries that name no own list are passed over, as the walk skips them.
  void lookAhead(const int32_t* positions, int32_t count, int32_t k) const {
    const int32_t n = int32_t(ivFirst.size());
    if (k + kFar < count && positions[k + kFar] > 0 && positions[k + kFar] <= n) {
      __builtin_prefetch(&ivFirst[size_t(positions[k + kFar] - 1)]);
    }
    if (k + kNear < count && positions[k + kNear] > 0 && positions[k + kNear] <= n) {
      __builtin_prefetch(ivLists.data() + ivFirst[size_t(positions[k + kNear] - 1)]);
    }
  }

  // Whole-number ids are their own positions (else ranked); the tests ask.
  bool usesIdPositions() const { return ivDirect; }

 private:
  // The header word of a list that is not plain.
  static constexpr uint32_t kNotPlain = 0xffffffffu;
  // lookAhead's distances: where a list lies, then its header.
  static constexpr int32_t kFar = 8;
  static constexpr int32_t kNear = 4;

  void beginIndex(int32_t n, double emptyMarker);
  // First look: plain or not, cell count, the range of the ids.
  void scanList(int32_t i, const QELAXArray<double>& list);
  // Direct positions when the ids allow them, else the ranked ids.
  void choosePositions();
  // Second look: the header and positions of a list (or its ids, to be
  // ranked).
  void placeList(int32_t i, const QELAXArray<double>& list);
  // Ranks the ids when needed; the marked bits for the positions.
  void finishIndex();
  // Bitmaps for the longest lists.
  void chooseBitmaps();
  // The position of an id, or false when no own list holds a position for
  // it (an id no indexed list can hold).
  bool positionOf(double id, uint32_t& position) const;
  // Clears the marked list's bits.
  void unmark();

  bool ivIndexed = false;
  double ivEmptyMarker = 0.0;
  // Per own list i, from ivLists[ivFirst[i - 1]]: its cells that are not
  // the empty marker (kNotPlain when it is not plain), the number of its
  // bitmap plus 1 (0: none), then its positions (plain lists only).
  std::vector<size_t> ivFirst;
  std::vector<uint32_t> ivLists;
  // While indexing: per list its cell count, -1 when not plain.
  std::vector<int32_t> ivCounts;
  // Positions: id - ivLowest for whole-number ids (ivDirect), else the
  // index in ivIds (ascending, distinct, no -0).
  bool ivDirect = true;
  bool ivAllWhole = true;
  double ivLowest = 0.0;
  double ivHighest = -1.0;
  size_t ivCells = 0;
  std::vector<double> ivIds;
  // The ids of the plain lists in list order while they are ranked.
  std::vector<double> ivListedIds;
  size_t ivPositionCount = 0;
  // The bitmaps, each ivBitmapWords words (a bit per position).
  std::vector<uint64_t> ivBitmaps;
  size_t ivBitmapWords = 0;
  // Kept counts: per own list where they start in ivKept and how many
  // (-1: none), and the list they are being kept for.
  std::vector<size_t> ivKeptFirst;
  std::vector<int32_t> ivKeptNumber;
  std::vector<int32_t> ivKept;
  int32_t ivKeeping = 0;
  // The marked list: a bit per position, and the marked positions
  // ascending (an own list's are read in place).
  std::vector<uint64_t> ivMarkedBits;
  std::vector<uint32_t> ivMarkedScratch;
  const uint32_t* ivMarked = nullptr;
  size_t ivMarkedSize = 0;
  int64_t ivMarkedCount = -1;
};

#endif
