// The layout check of node rows, the input of the group analysis: every
// row as it arrives, a few compares, so that a careless converter's file is
// refused instead of giving other groups.
//
// Node rows (line number: the node; cells: index, value) come node by node:
//   header        (node, 0, n)        n: the friend count, 0 to 2147483646
//   friends       (node, j, f_j)      j = 1 .. n in order, f_j a whole
//                                     number of at least 1, f_1 <= f_2 <= ...
//                                     (a friend listed twice counts twice)
//   closing row   (node, n + 1, 0)    0: the kernel's EmptyMarker
// and a node's rows come once and together: on consecutive rows of the
// file, and no node a second time. The node numbers themselves are checked
// by the input dataset (the node column's value rule).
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
// is wrong; the tests.
#ifndef QELAX_NODE_ROWS_H
#define QELAX_NODE_ROWS_H

#include <cstdint>
#include <string>
#include <vector>

#include "qelax_node_map.h"
#include "qelax_numconv.h"

class QELAXNodeRowCheck {
 public:
  // The largest friend count: n + 1, the closing row's index, must be a
  // cell index of the row assembler (a 32-bit int).
  static constexpr double cvMaxFriendCount = 2147483646.0;

  QELAXNodeRowCheck();
  QELAXNodeRowCheck(const QELAXNodeRowCheck&) = delete;
  QELAXNodeRowCheck& operator=(const QELAXNodeRowCheck&) = delete;

  // A new pass: no node open, none seen.
  void start();
  // One row: its node, index and value, and its number among the input's
  // rows (0 when unknown: then the rows are taken as consecutive). False
  // when the row breaks the layout (problem() tells how). A friend row of
  // the open node takes the inline path.
  bool row(uint64_t node, double index, double value, int64_t inputRow) {
    if (ivOpen && node == ivNode && index == ivNextIndex && ivNextIndex <= ivCount &&
        value >= ivLastFriend && qelaxIsNodeNumber(value) &&
        (inputRow == 0 || inputRow == ivLastRow + 1)) {
      ivNextIndex += 1.0;
      ivLastFriend = value;
      ivLastRow = inputRow;
      return true;
    }
    return otherRow(node, index, value, inputRow);
  }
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
  bool otherRow(uint64_t node, double index, double value, int64_t inputRow);
  bool header(uint64_t node, double value, int64_t inputRow);
  // Records the problem of a row; answers false.
  bool fail(uint64_t node, int64_t inputRow, const std::string& what);
  // Whether node had rows before in this pass (and records it).
  bool seenBefore(uint64_t node);
  // "node <n>'s rows end after <j> of its <n> friends, without its closing
  // row (...)" for the open node.
  std::string unfinished() const;

  // The open node: its friend count, the index and the smallest friend the
  // next row may have, and the input row of its last row.
  bool ivOpen;
  uint64_t ivNode;
  double ivCount;
  double ivNextIndex;
  double ivLastFriend;
  int64_t ivLastRow;
  // Whether ivNode names the node whose closing row came last.
  bool ivClosed;
  // The nodes seen in this pass. While their headers come in ascending
  // order they are kept in that order (a repeat needs a binary search only
  // when a header is not above the last); the first header out of order
  // moves them into a hash table.
  std::vector<uint64_t> ivAscending;
  bool ivHashed;
  QELAXDIFNodeMap<int32_t> ivSeen;

  std::string ivProblem;
  int64_t ivProblemRow;
  uint64_t ivProblemNode;
};

#endif
