// The layout check of node rows: the rows that leave the inline path
// (headers, friends out of index order, closing rows, faults), the record
// of the nodes seen, and the texts of the faults.
#include "qelax_node_rows.h"

#include <algorithm>

#include "qelax_algorithm_support.h"
#include "qelax_datascan.h"

namespace {

// A whole number from 0 that a double holds exactly (below 2^53), which
// the texts below write in full (2^31 - 1 is no "2.14748e+09").
bool exactWhole(double value) {
  return value >= 0.0 && value < 9007199254740992.0 && value == double(int64_t(value));
}

// A value as the file writes it: whole numbers in full, anything else as a
// number.
std::string countText(double value) {
  return exactWhole(value) ? std::to_string(int64_t(value)) : qelaxNumberText(value);
}

// A count or index of the layout.
std::string countText(int64_t value) { return std::to_string(value); }

// An index as the file writes it, whole or not, in full (2147483648.5 is
// no "2.14748e+09").
std::string indexText(double value) {
  return exactWhole(value) ? std::to_string(int64_t(value)) : qelaxShortestNumberText(value);
}

// A friend or node value as text, the missing-value mark named.
std::string valueText(double value) {
  std::string text = countText(value);
  if (value == qelaxMissingValueMark) text += " (the missing-value mark)";
  return text;
}

// The bytes of a position of a node's row.
constexpr int64_t kPositionBytes = int64_t(sizeof(double));

}  // namespace

int64_t QELAXNodeRowCheck::maxFriendCount(int64_t memoryLimit) {
  const int64_t cells = memoryLimit / kPositionBytes;
  return std::max<int64_t>(0, std::min<int64_t>(cells - 1, cvMaxIndex - 1));
}

QELAXNodeRowCheck::QELAXNodeRowCheck()
    : ivAscending(true),
      ivMaxCount(maxFriendCount(qelaxDefaultMemoryLimit)),
      ivMemoryLimit(qelaxDefaultMemoryLimit),
      ivOpen(false),
      ivNode(0),
      ivCount(0),
      ivNextIndex(0),
      ivInOrder(0),
      ivFloor(1.0),
      ivLastRow(0),
      ivClosed(false),
      ivClosingIndex(0.0),
      ivNamed(0),
      ivHashed(false),
      ivProblemRow(0),
      ivProblemNode(0) {}

void QELAXNodeRowCheck::start(bool friendsAscending, int64_t memoryLimit) {
  ivAscending = friendsAscending;
  ivMemoryLimit = memoryLimit;
  ivMaxCount = maxFriendCount(memoryLimit);
  ivOpen = false;
  ivClosed = false;
  ivNode = 0;
  ivLastRow = 0;
  clearKept();
  std::vector<uint64_t>().swap(ivAscendingNodes);
  ivHashed = false;
  QELAXEnv* env = nullptr;
  ivSeen.clear(env);
  ivProblem.clear();
}

bool QELAXNodeRowCheck::finish() {
  const bool open = ivOpen;
  if (open) fail(ivNode, ivLastRow, unfinished());
  std::vector<uint64_t>().swap(ivAscendingNodes);
  std::vector<Kept>().swap(ivKept);
  std::vector<size_t>().swap(ivPlaced);
  QELAXEnv* env = nullptr;
  ivSeen.clear(env);
  ivHashed = false;
  ivOpen = false;
  return !open;
}

void QELAXNodeRowCheck::clearKept() {
  ivKept.clear();
  ivPlaced.clear();
}

bool QELAXNodeRowCheck::fail(uint64_t node, int64_t inputRow, const std::string& what) {
  ivProblem = what;
  ivProblemRow = inputRow;
  ivProblemNode = node;
  return false;
}

void QELAXNodeRowCheck::refuse() const {
  qelaxRefuseInputRow("QELAXCGAData", ivProblemRow, "node " + std::to_string(ivProblemNode),
                      ivProblem);
}

int64_t QELAXNodeRowCheck::friendRows() const {
  return inIndexOrder() ? ivNextIndex - 1 : ivInOrder + int64_t(ivKept.size());
}

int64_t QELAXNodeRowCheck::lastIndex() const {
  return ivKept.empty() ? ivNextIndex - 1 : ivKept.back().index;
}

std::string QELAXNodeRowCheck::unfinished() const {
  const std::string node = std::to_string(ivNode);
  return "node " + node + "'s rows end after " + countText(friendRows()) + " of the " +
         countText(ivCount) + " friends its header announces, without a closing row (an index " +
         "above " + countText(ivCount) + ", such as (" + node + ", " + countText(ivCount + 1) +
         ", 0))";
}

bool QELAXNodeRowCheck::seenBefore(uint64_t node) {
  QELAXEnv* env = nullptr;
  if (!ivHashed) {
    if (ivAscendingNodes.empty() || node > ivAscendingNodes.back()) {
      ivAscendingNodes.push_back(node);
      return false;
    }
    if (std::binary_search(ivAscendingNodes.begin(), ivAscendingNodes.end(), node)) return true;
    // Out of order: from here on the nodes are looked up by hash.
    ivSeen.reserveMore(int32_t(ivAscendingNodes.size()) + 1, env);
    for (uint64_t seen : ivAscendingNodes) ivSeen.atReserved(seen);
    std::vector<uint64_t>().swap(ivAscendingNodes);
    ivHashed = true;
  }
  ivSeen.reserveMore(1, env);
  bool added = false;
  ivSeen.atReserved(node, added);
  return !added;
}

bool QELAXNodeRowCheck::header(uint64_t node, double value, int64_t inputRow) {
  const std::string name = std::to_string(node);
  if (!qelaxIsNodeNumber(value)) {
    return fail(node, inputRow,
                "the header of node " + name + " announces " + valueText(value) +
                    " friends; a friend count is a whole number from 0 to " +
                    countText(ivMaxCount));
  }
  if (value > double(ivMaxCount)) {
    // The row assembler of the later passes would refuse the row's
    // allocation, at its node but not at its row of the file.
    const std::string why =
        ivMaxCount == cvMaxIndex - 1
            ? "the closing row's index after them is a 32-bit int"
            : "a row takes " + countText(kPositionBytes) + " bytes a position, and its " +
                  "positions and one for the closing row stay within the memory limit of " +
                  countText(ivMemoryLimit) + " bytes";
    return fail(node, inputRow,
                "the header of node " + name + " announces " + valueText(value) +
                    " friends, more than a row can hold: at most " + countText(ivMaxCount) +
                    " (" + why + ")");
  }
  if (seenBefore(node)) {
    return fail(node, inputRow,
                "the rows of node " + name +
                    " come a second time; a node's rows must come once and together");
  }
  ivOpen = true;
  ivClosed = false;
  ivNode = node;
  ivCount = int64_t(value);
  ivNextIndex = 1;
  ivInOrder = 0;
  ivFloor = 1.0;
  ivLastRow = inputRow;
  clearKept();
  return true;
}

bool QELAXNodeRowCheck::otherRow(uint64_t node, double index, double value, int64_t inputRow) {
  if (!ivOpen) {
    if (index == 0.0) return header(node, value, inputRow);
    return outsideNode(node, index, inputRow);
  }
  if (node != ivNode) return fail(node, inputRow, unfinished());
  if (inputRow != 0 && inputRow != ivLastRow + 1) {
    return fail(node, inputRow,
                "the rows of node " + std::to_string(node) +
                    " are not together: rows of other nodes come between its row of index " +
                    countText(lastIndex()) + " and this one");
  }
  // A whole index up to the count names the header (0) or a friend; the
  // row assembler cuts the closing row's index to an int, so any index
  // below 2^31 whose whole part is above the count closes the row.
  if (index >= 0.0 && index <= double(ivCount) && index == double(int64_t(index))) {
    const int64_t j = int64_t(index);
    if (j == 0) {
      return fail(node, inputRow,
                  "a second header of node " + std::to_string(node) + " after " +
                      countText(friendRows()) + " of its " + countText(ivCount) + " friends");
    }
    return friendRow(j, value, inputRow);
  }
  if (index >= double(ivCount + 1) && index < double(cvMaxIndex + 1)) {
    return closingRow(index, inputRow);
  }
  return badIndex(index, inputRow);
}

bool QELAXNodeRowCheck::badIndex(double index, int64_t inputRow) {
  const std::string friends = ivCount >= 1 ? "a whole number from 1 to " + countText(ivCount) +
                                                 " for a friend, "
                                           : std::string();
  return fail(ivNode, inputRow,
              "a row of node " + std::to_string(ivNode) + " has index " + indexText(index) +
                  "; an index is 0 for the header, " + friends + "and from " +
                  countText(ivCount + 1) + " to " + countText(cvMaxIndex) +
                  " for the closing row (with any fraction cut off)");
}

bool QELAXNodeRowCheck::outsideNode(uint64_t node, double index, int64_t inputRow) {
  const std::string name = std::to_string(node);
  if (ivClosed && node == ivNode) {
    // Most likely a header that announces too few friends: the friend
    // after them closed the row.
    return fail(node, inputRow,
                "a row of index " + indexText(index) + " after the closing row of node " + name +
                    " (index " + indexText(ivClosingIndex) +
                    "); a node's rows end with its closing row: does its header (" + name +
                    ", 0, " + countText(ivCount) + ") announce fewer friends than follow?");
  }
  return fail(node, inputRow,
              "the first row of node " + name + " has index " + indexText(index) +
                  "; a node's rows start with its header (" + name + ", 0, n)");
}

bool QELAXNodeRowCheck::friendRow(int64_t index, double value, int64_t inputRow) {
  if (!(qelaxIsNodeNumber(value) && value >= 1.0)) {
    // A 0 where a friend stands is most likely the closing row of a header
    // that announces more friends than follow.
    const std::string closing =
        value == 0.0 ? "; is it the closing row, after " + countText(friendRows()) + " of the " +
                           countText(ivCount) + " friends its header announces? (a closing " +
                           "row's index is above " + countText(ivCount) + ")"
                     : "";
    return fail(ivNode, inputRow,
                "friend " + countText(index) + " of node " + std::to_string(ivNode) + " is " +
                    valueText(value) + "; a friend is a whole number of at least 1" + closing);
  }
  const bool inOrder = inIndexOrder();
  // The inline path refused a friend at the next index: it is below the
  // friend before.
  if (inOrder && index == ivNextIndex) return descending(index, value, ivFloor, inputRow);
  if (index < (inOrder ? ivNextIndex : ivInOrder + 1)) return namedTwice(index, value, inputRow);
  if (inOrder) {
    // The friends leave index order: the rest are kept until the closing row.
    ivInOrder = ivNextIndex - 1;
    ivNextIndex = cvOutOfOrder;
  }
  ivKept.push_back(Kept{index, value, inputRow});
  ivLastRow = inputRow;
  // Every kept index lies among the positions after the in-order ones: a
  // kept row beyond their number makes an index named twice certain. The
  // placement names it now (or a fault before it in index order), so that
  // a node keeps no more rows than its header announces, however many
  // follow.
  if (int64_t(ivKept.size()) > ivCount - ivInOrder) {
    placeKept();
    return false;
  }
  return true;
}

bool QELAXNodeRowCheck::descending(int64_t index, double value, double before, int64_t inputRow) {
  return fail(ivNode, inputRow,
              "friend " + countText(index) + " of node " + std::to_string(ivNode) + " is " +
                  valueText(value) + ", below friend " + countText(index - 1) + " (" +
                  valueText(before) + "); friends come in ascending order");
}

bool QELAXNodeRowCheck::namedTwice(int64_t index, double value, int64_t inputRow) {
  return fail(ivNode, inputRow,
              "index " + countText(index) + " of node " + std::to_string(ivNode) +
                  " comes a second time (friend " + valueText(value) + "); each index from 1 to " +
                  countText(ivCount) + " names one friend, and a second would replace the first");
}

bool QELAXNodeRowCheck::gapBefore(int64_t unnamed, const Kept& named) {
  return fail(ivNode, named.inputRow,
              "index " + countText(unnamed) + " of node " + std::to_string(ivNode) +
                  " names no friend, but index " + countText(named.index) + " does (friend " +
                  valueText(named.value) + "); the friends fill the indexes from 1 on without "
                  "a gap (the group passes stop at the first index without a friend)");
}

bool QELAXNodeRowCheck::closingRow(double index, int64_t inputRow) {
  if (!ivKept.empty() && !placeKept()) return false;
  ivNamed = friendRows();
  ivOpen = false;
  ivClosed = true;
  ivClosingIndex = index;
  ivLastRow = inputRow;
  clearKept();
  return true;
}

bool QELAXNodeRowCheck::placeKept() {
  // Valid kept friends name exactly the indexes after the in-order ones,
  // each once: cell i of ivPlaced is index first + i, as many cells as
  // kept rows. The placement keeps each cell's first row (rows of one
  // index are taken in the order they came), the second row of the
  // smallest index named twice, and the first row of the smallest index
  // past the cells.
  const size_t count = ivKept.size();
  ivPlaced.assign(count, cvNone);
  const int64_t first = ivInOrder + 1;
  size_t repeated = cvNone;
  size_t beyond = cvNone;
  for (size_t k = 0; k < count; ++k) {
    const int64_t index = ivKept[k].index;
    // Kept indexes are above the in-order ones.
    const uint64_t cell = uint64_t(index - first);
    if (cell >= count) {
      if (beyond == cvNone || index < ivKept[beyond].index) beyond = k;
      continue;
    }
    size_t& at = ivPlaced[size_t(cell)];
    if (at == cvNone) {
      at = k;
    } else if (repeated == cvNone || index < ivKept[repeated].index) {
      repeated = k;
    }
  }
  // The cells in index order; at each index a gap before it, then a
  // descending friend, then the index named again.
  double floor = ivFloor;
  size_t unnamed = cvNone;
  for (size_t cell = 0; cell < count; ++cell) {
    const size_t k = ivPlaced[cell];
    if (k == cvNone) {
      if (unnamed == cvNone) unnamed = cell;
      continue;
    }
    const Kept& kept = ivKept[k];
    if (unnamed != cvNone) return gapBefore(first + int64_t(unnamed), kept);
    if (ivAscending && kept.value < floor) {
      return descending(kept.index, kept.value, floor, kept.inputRow);
    }
    if (repeated != cvNone && ivKept[repeated].index == kept.index) {
      const Kept& again = ivKept[repeated];
      return namedTwice(again.index, again.value, again.inputRow);
    }
    floor = kept.value;
  }
  // The walk met every index named twice (at its cell, or at the gap that
  // a repeat leaves before a later cell). Without a row past the cells, as
  // many rows as cells, none repeated, fill every cell; a row past them
  // leaves a cell empty before it.
  if (beyond == cvNone) return true;
  return gapBefore(first + int64_t(unnamed != cvNone ? unnamed : count), ivKept[beyond]);
}
