// The layout check of node rows, the input of the group analysis: every
// row as it arrives, a few compares, so that a careless converter's file is
// refused instead of giving other groups.
//
// Node rows (line number: the node; cells: index, value) come node by node:
//   header        (node, 0, n)        n: the positions of the node's row,
//                                     0 to 2147483646
//   friends       (node, j, f_j)      j from 1 to n, each index once, in any
//                                     order; f_j a whole number of at least 1
//   closing row   (node, c, t)        any index c above n (up to 2147483647,
//                                     the row assembler's largest); t, the
//                                     row's target, is not used
// and a node's rows come once and together: on consecutive rows of the
// file, and no node a second time. The indexes named are 1 .. m for some
// m <= n: the positions m + 1 .. n stay 0, the empty marker, which the
// kernel skips and at which the group passes stop, so both see friends
// 1 .. m; a gap would hide the friends after it from the group passes.
// When a kernel pass reads the rows, the friends must not descend in the
// order of their indexes (the Friends kernel merges sorted lists; a friend
// listed twice counts twice); from a kernel values file their order is
// free. The node numbers and values themselves are checked by the input
// dataset (the columns' value rules).
//
// Friends in the order of their indexes take an inline path and cost a
// few compares. Once a node's friends leave that order, each later friend
// row is kept (index, value, row: one store), and the closing row places
// them by index into an array of as many cells as friend rows were kept,
// where a repeated index, a gap and a descending friend show: amortised a
// few operations per row, and no index ever sizes anything.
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

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qelax_node_map.h"
#include "qelax_numconv.h"

class QELAXNodeRowCheck {
 public:
  // The largest friend count: n + 1, the plain closing row's index, must be
  // a cell index of the row assembler (a 32-bit int).
  static constexpr double cvMaxFriendCount = 2147483646.0;
  // The largest index of any row, the assembler's largest.
  static constexpr double cvMaxIndex = 2147483647.0;

  QELAXNodeRowCheck();
  QELAXNodeRowCheck(const QELAXNodeRowCheck&) = delete;
  QELAXNodeRowCheck& operator=(const QELAXNodeRowCheck&) = delete;

  // A new pass: no node open, none seen. friendsAscending: a kernel pass
  // reads the rows, so each node's friends must not descend in the order
  // of their indexes.
  void start(bool friendsAscending);
  // One row: its node, index and value, and its number among the input's
  // rows (0 when unknown: then the rows are taken as consecutive). False
  // when the row breaks the layout (problem() tells how). A friend row of
  // the open node at the index after the last takes the inline path.
  bool row(uint64_t node, double index, double value, int64_t inputRow) {
    if (ivOpen && node == ivNode && index == ivNextIndex && ivNextIndex <= ivCount &&
        value >= ivFloor && qelaxIsNodeNumber(value) &&
        (inputRow == 0 || inputRow == ivLastRow + 1)) {
      ivNextIndex += 1.0;
      ivFloor = ivAscending ? value : 1.0;
      ivLastRow = inputRow;
      return true;
    }
    return otherRow(node, index, value, inputRow);
  }
  // After a row that passed: whether it was a node's closing row, and the
  // index that closing row has in the plain form (the friends named plus 1).
  bool closedNode() const { return !ivOpen && ivClosed; }
  double plainClosingIndex() const { return ivNamed + 1.0; }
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
  // A friend row kept once the open node's friends left index order.
  struct Kept {
    double index;
    double value;
    int64_t inputRow;
  };

  bool otherRow(uint64_t node, double index, double value, int64_t inputRow);
  bool header(uint64_t node, double value, int64_t inputRow);
  bool friendRow(double index, double value, int64_t inputRow);
  bool closingRow(double index, int64_t inputRow);
  // Faults: a row of a node that is not open (after its closing row, or
  // before its header); a friend below the one at the index before; an
  // index named again.
  bool outsideNode(uint64_t node, double index, int64_t inputRow);
  bool descending(double index, double value, double before, int64_t inputRow);
  bool namedTwice(double index, double value, int64_t inputRow);
  // The kept friends by index after the in-order ones: true when they are
  // the indexes right after those, each once, ascending when required.
  bool placeKept();
  // The first fault among the kept friends in index order (after
  // placeKept failed).
  bool keptFault();
  // Records the problem of a row; answers false.
  bool fail(uint64_t node, int64_t inputRow, const std::string& what);
  // Whether node had rows before in this pass (and records it).
  bool seenBefore(uint64_t node);
  // Whether the open node's friends have all come in index order so far
  // (the inline path's next index is still set).
  bool inIndexOrder() const { return !std::isnan(ivNextIndex); }
  // The open node's friend rows so far, and the index of its last row.
  double friendRows() const;
  double lastIndex() const;
  // "node <n>'s rows end after <k> of the <n> friends its header announces,
  // without a closing row (...)" for the open node.
  std::string unfinished() const;
  // Empties the per-node stores, keeping their room for the next node.
  void clearKept();

  // Friends must ascend by index (a kernel pass reads the rows).
  bool ivAscending;
  // The open node: its friend count, the next index of the inline path
  // (NaN once its friends left index order: then ivInOrder indexes came in
  // order before the others, which are in ivKept), the smallest value the
  // next friend may have (1, or the last friend when they must ascend), and
  // the input row of its last row.
  bool ivOpen;
  uint64_t ivNode;
  double ivCount;
  double ivNextIndex;
  double ivInOrder;
  double ivFloor;
  int64_t ivLastRow;
  std::vector<Kept> ivKept;
  std::vector<double> ivPlaced;
  // Whether ivNode names the node whose closing row came last; that row's
  // index and the friends the node named.
  bool ivClosed;
  double ivClosingIndex;
  double ivNamed;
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
