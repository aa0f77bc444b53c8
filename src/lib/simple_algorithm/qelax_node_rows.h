// The layout check of node rows, the input of the group analysis: every
// row as it arrives, a few compares, so that a careless converter's file is
// refused instead of giving other groups.
//
// Node rows (line number: the node; cells: index, value) come node by node:
//   header        (node, 0, n)        n: the positions of the node's row, a
//                                     whole number from 0 to the largest
//                                     the memory limit lets a row hold
//                                     (maxFriendCount: 33554430 under the
//                                     default limit)
//   friends       (node, j, f_j)      j from 1 to n, each index once, in any
//                                     order; f_j a whole number of at least 1
//   closing row   (node, c, t)        any index c that the row assembler,
//                                     cutting off its fraction, takes as
//                                     one above n (c below 2^31, the
//                                     assembler's int); t, the row's
//                                     target, is not used: any value
// and a node's rows come once and together: on consecutive rows of the
// file, and no node a second time. The indexes named are 1 .. m for some
// m <= n: the positions m + 1 .. n stay 0, the empty marker, which the
// kernel skips and at which the group passes stop, so both see friends
// 1 .. m; a gap would hide the friends after it from the group passes.
// When a kernel pass reads the rows, the friends must not descend in the
// order of their indexes (the Friends kernel merges sorted lists; a friend
// listed twice counts twice); from a kernel values file their order is
// free. The header's count and the friends are checked here; the node
// numbers, and that a value is a finite number other than the
// missing-value mark (which reaches the rows as 0), are checked by the
// input dataset in every pass (the columns' value rules), so that the
// later passes read the values this check passed.
//
// Friends in the order of their indexes take an inline path and cost a
// few compares. Once a node's friends leave that order, each later friend
// row is kept (index, value, row: one store), and the closing row places
// them by index into an array of as many cells as friend rows were kept
// and walks the cells once in index order, where a gap, a descending
// friend and a repeated index show; the first of them in index order is
// the one named: amortised a few operations per row, and no index ever
// sizes anything. The kept indexes lie among the positions the header
// leaves after the in-order friends, so a kept row beyond the number of
// those positions makes a repeated index certain: that row places the
// kept ones at once and the node is refused there, naming the first fault
// in index order among its rows so far. A node thus keeps at most as many
// rows as its header announces (plus one), whatever follows them. Counts
// and indexes are whole numbers (int64_t).
//
// A process sees only its share of the rows: under scan type 5 the rows of
// the nodes whose number modulo the job size is its rank, in file order,
// the rows of other nodes left out. Every check above concerns the rows of
// one node, which all reach the node's process, so each process checks its
// own nodes completely: "together" is judged by the rows' numbers in the
// file (qelax_inputrow.h), not by what the process saw before. A valid
// input passes on every process count; an invalid one is refused on every
// process count, by the process of a node whose rows break the layout
// (which fault is reported first can depend on the process count when a
// file has several).
//
// Users: the group analysis, which runs every row of the first pass that
// reads rows on its process through the check before anything else sees
// it (the kernel data's own samples or the connecting pass) and refuses a
// broken row with error 2305 naming the file, the row, the node and what
// is wrong, and which hands the kernel's first pass each closing row in
// the plain form (closedNode, plainClosingIndex); the tests.
#ifndef QELAX_NODE_ROWS_H
#define QELAX_NODE_ROWS_H

#include <cstdint>
#include <string>
#include <vector>

#include "qelax_env.h"
#include "qelax_node_map.h"
#include "qelax_numconv.h"

class QELAXNodeRowCheck {
 public:
  // The largest index of any row: the row assembler takes an index as a
  // 32-bit int, the closing row's with its fraction cut off.
  static constexpr int64_t cvMaxIndex = 2147483647;
  // The largest friend count a header may announce under a memory limit
  // of memoryLimit bytes. The row assembler of the later passes refuses a
  // row of n positions whose n * 8 bytes pass the limit, and the kernel's
  // first pass keeps the plain closing row as a cell at the index after
  // the friends named (up to n + 1) under the same limit: n + 1 cells of
  // 8 bytes must fit (and n + 1 must be an index).
  static int64_t maxFriendCount(int64_t memoryLimit);

  QELAXNodeRowCheck();
  QELAXNodeRowCheck(const QELAXNodeRowCheck&) = delete;
  QELAXNodeRowCheck& operator=(const QELAXNodeRowCheck&) = delete;

  // A new pass: no node open, none seen. friendsAscending: a kernel pass
  // reads the rows, so each node's friends must not descend in the order
  // of their indexes. memoryLimit: the bytes the passes' rows may take
  // (the environment's limit, which the row assembler applies).
  void start(bool friendsAscending, int64_t memoryLimit = qelaxDefaultMemoryLimit);
  // One row: its node, index and value, and its number among the input's
  // rows (0 when unknown: then the rows are taken as consecutive). False
  // when the row breaks the layout (problem() tells how). A friend row of
  // the open node at the index after the last takes the inline path (out
  // of index order ivNextIndex is past every count, so it never matches).
  bool row(uint64_t node, double index, double value, int64_t inputRow) {
    if (ivOpen && node == ivNode && index == double(ivNextIndex) && ivNextIndex <= ivCount &&
        value >= ivFloor && qelaxIsNodeNumber(value) &&
        (inputRow == 0 || inputRow == ivLastRow + 1)) {
      ++ivNextIndex;
      ivFloor = ivAscending ? value : 1.0;
      ivLastRow = inputRow;
      return true;
    }
    return otherRow(node, index, value, inputRow);
  }
  // After a row that passed: whether it was a node's closing row, and the
  // index that closing row has in the plain form (the friends named plus 1).
  bool closedNode() const { return !ivOpen && ivClosed; }
  double plainClosingIndex() const { return double(ivNamed + 1); }
  // The end of the pass's rows: false when a node is still open.
  bool finish();
  // What is wrong, the row that shows it (its input row number) and that
  // row's node, after a false answer.
  const std::string& problem() const { return ivProblem; }
  int64_t problemRow() const { return ivProblemRow; }
  uint64_t problemNode() const { return ivProblemNode; }
  // Error 2305 for the problem, naming the file, the row, the node and what
  // is wrong (qelaxRefuseInputRow); ends the process.
  [[noreturn]] void refuse() const;

 private:
  // The inline path's next index once the open node's friends left index
  // order: above every count, so no row matches it.
  static constexpr int64_t cvOutOfOrder = INT64_MAX;
  // A cell of ivPlaced that no kept friend names.
  static constexpr size_t cvNone = SIZE_MAX;

  // A friend row kept once the open node's friends left index order.
  struct Kept {
    int64_t index;
    double value;
    int64_t inputRow;
  };

  bool otherRow(uint64_t node, double index, double value, int64_t inputRow);
  bool header(uint64_t node, double value, int64_t inputRow);
  bool friendRow(int64_t index, double value, int64_t inputRow);
  bool closingRow(double index, int64_t inputRow);
  // Faults: a row of a node that is not open (after its closing row, or
  // before its header); an index the layout has no place for; a friend
  // below the one at the index before; an index named again; an index
  // without a friend before one with a friend.
  bool outsideNode(uint64_t node, double index, int64_t inputRow);
  bool badIndex(double index, int64_t inputRow);
  bool descending(int64_t index, double value, double before, int64_t inputRow);
  bool namedTwice(int64_t index, double value, int64_t inputRow);
  bool gapBefore(int64_t unnamed, const Kept& named);
  // The kept friends by index after the in-order ones: true when they are
  // the indexes right after those, each once, ascending when required;
  // otherwise the first fault in index order is recorded (always so when
  // more rows are kept than the header leaves positions for them).
  bool placeKept();
  // Records the problem of a row; answers false.
  bool fail(uint64_t node, int64_t inputRow, const std::string& what);
  // Whether node had rows before in this pass (and records it).
  bool seenBefore(uint64_t node);
  // Whether the open node's friends have all come in index order so far.
  bool inIndexOrder() const { return ivNextIndex != cvOutOfOrder; }
  // The open node's friend rows so far, and the index of its last row.
  int64_t friendRows() const;
  int64_t lastIndex() const;
  // "node <n>'s rows end after <k> of the <n> friends its header announces,
  // without a closing row (...)" for the open node.
  std::string unfinished() const;
  // Empties the per-node stores, keeping their room for the next node.
  void clearKept();

  // Friends must ascend by index (a kernel pass reads the rows).
  bool ivAscending;
  // The largest friend count (maxFriendCount) and the limit it comes from.
  int64_t ivMaxCount;
  int64_t ivMemoryLimit;
  // The open node: its friend count, the next index of the inline path
  // (cvOutOfOrder once its friends left index order: then ivInOrder
  // indexes came in order before the others, which are in ivKept), the
  // smallest value the next friend may have (1, or the last friend when
  // they must ascend), and the input row of its last row.
  bool ivOpen;
  uint64_t ivNode;
  int64_t ivCount;
  int64_t ivNextIndex;
  int64_t ivInOrder;
  double ivFloor;
  int64_t ivLastRow;
  std::vector<Kept> ivKept;
  // Per index after the in-order ones, the kept friend that names it
  // first (a position in ivKept, or cvNone).
  std::vector<size_t> ivPlaced;
  // Whether ivNode names the node whose closing row came last; that row's
  // index as the file writes it (for messages) and the friends the node
  // named.
  bool ivClosed;
  double ivClosingIndex;
  int64_t ivNamed;
  // The nodes seen in this pass. While their headers come in ascending
  // order they are kept in that order (a repeat needs a binary search only
  // when a header is not above the last); the first header out of order
  // moves them into a hash table.
  std::vector<uint64_t> ivAscendingNodes;
  bool ivHashed;
  QELAXDIFNodeMap<int32_t> ivSeen;

  std::string ivProblem;
  int64_t ivProblemRow;
  uint64_t ivProblemNode;
};

#endif
