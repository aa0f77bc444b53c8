// The layout check of node rows: the rows that leave the inline path
// (headers, friends out of index order, closing rows, faults), the record
// of the nodes seen, and the texts of the faults.
#include "qelax_node_rows.h"

#include <algorithm>
#include <limits>

#include "qelax_algorithm_support.h"
#include "qelax_datascan.h"

namespace {

// A count or index of the layout as text: whole numbers in full (2^31 - 1
// is no "2.14748e+09"), anything else as a number.
std::string countText(double value) {
  if (value >= 0.0 && value < 9007199254740992.0 && value == double(int64_t(value))) {
    return std::to_string(int64_t(value));
  }
  return qelaxNumberText(value);
}

// A friend or node value as text, the missing-value mark named.
std::string valueText(double value) {
  std::string text = countText(value);
  if (value == qelaxMissingValueMark) text += " (the missing-value mark)";
  return text;
}

}  // namespace

QELAXNodeRowCheck::QELAXNodeRowCheck()
    : ivAscending(true),
      ivOpen(false),
      ivNode(0),
      ivCount(0.0),
      ivNextIndex(0.0),
      ivInOrder(0.0),
      ivFloor(1.0),
      ivLastRow(0),
      ivClosed(false),
      ivClosingIndex(0.0),
      ivNamed(0.0),
      ivHashed(false),
      ivProblemRow(0),
      ivProblemNode(0) {}

void QELAXNodeRowCheck::start(bool friendsAscending) {
  ivAscending = friendsAscending;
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
  std::vector<double>().swap(ivPlaced);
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

double QELAXNodeRowCheck::friendRows() const {
  return inIndexOrder() ? ivNextIndex - 1.0 : ivInOrder + double(ivKept.size());
}

double QELAXNodeRowCheck::lastIndex() const {
  return ivKept.empty() ? ivNextIndex - 1.0 : ivKept.back().index;
}

std::string QELAXNodeRowCheck::unfinished() const {
  const std::string node = std::to_string(ivNode);
  return "node " + node + "'s rows end after " + countText(friendRows()) + " of the " +
         countText(ivCount) + " friends its header announces, without a closing row (an index " +
         "above " + countText(ivCount) + ", such as (" + node + ", " + countText(ivCount + 1.0) +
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
  if (!(qelaxIsNodeNumber(value) && value <= cvMaxFriendCount)) {
    return fail(node, inputRow,
                "the header of node " + std::to_string(node) + " announces " + valueText(value) +
                    " friends; a friend count is a whole number from 0 to 2147483646");
  }
  if (seenBefore(node)) {
    return fail(node, inputRow,
                "the rows of node " + std::to_string(node) +
                    " come a second time; a node's rows must come once and together");
  }
  ivOpen = true;
  ivClosed = false;
  ivNode = node;
  ivCount = value;
  ivNextIndex = 1.0;
  ivInOrder = 0.0;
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
  if (!(qelaxIsNodeNumber(index) && index <= cvMaxIndex)) {
    const std::string friends =
        ivCount >= 1.0 ? "1 to " + countText(ivCount) + " for friends, " : std::string();
    return fail(node, inputRow,
                "a row of node " + std::to_string(node) + " has index " + countText(index) +
                    "; an index is a whole number: 0 for the header, " + friends +
                    countText(ivCount + 1.0) + " to 2147483647 for the closing row");
  }
  if (index == 0.0) {
    return fail(node, inputRow,
                "a second header of node " + std::to_string(node) + " after " +
                    countText(friendRows()) + " of its " + countText(ivCount) + " friends");
  }
  if (index > ivCount) return closingRow(index, inputRow);
  return friendRow(index, value, inputRow);
}

bool QELAXNodeRowCheck::outsideNode(uint64_t node, double index, int64_t inputRow) {
  const std::string name = std::to_string(node);
  if (ivClosed && node == ivNode) {
    // Most likely a header that announces too few friends: the friend
    // after them closed the row.
    return fail(node, inputRow,
                "a row of index " + countText(index) + " after the closing row of node " + name +
                    " (index " + countText(ivClosingIndex) +
                    "); a node's rows end with its closing row: does its header (" + name +
                    ", 0, " + countText(ivCount) + ") announce fewer friends than follow?");
  }
  return fail(node, inputRow,
              "the first row of node " + name + " has index " + countText(index) +
                  "; a node's rows start with its header (" + name + ", 0, n)");
}

bool QELAXNodeRowCheck::friendRow(double index, double value, int64_t inputRow) {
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
  if (index < (inOrder ? ivNextIndex : ivInOrder + 1.0)) return namedTwice(index, value, inputRow);
  if (inOrder) {
    // The friends leave index order: the rest are kept until the closing row.
    ivInOrder = ivNextIndex - 1.0;
    ivNextIndex = std::numeric_limits<double>::quiet_NaN();
  }
  ivKept.push_back(Kept{index, value, inputRow});
  ivLastRow = inputRow;
  return true;
}

bool QELAXNodeRowCheck::descending(double index, double value, double before, int64_t inputRow) {
  return fail(ivNode, inputRow,
              "friend " + countText(index) + " of node " + std::to_string(ivNode) + " is " +
                  valueText(value) + ", below friend " + countText(index - 1.0) + " (" +
                  valueText(before) + "); friends come in ascending order");
}

bool QELAXNodeRowCheck::namedTwice(double index, double value, int64_t inputRow) {
  return fail(ivNode, inputRow,
              "index " + countText(index) + " of node " + std::to_string(ivNode) +
                  " comes a second time (friend " + valueText(value) + "); each index from 1 to " +
                  countText(ivCount) + " names one friend, and a second would replace the first");
}

bool QELAXNodeRowCheck::closingRow(double index, int64_t inputRow) {
  if (!ivKept.empty() && !placeKept()) return keptFault();
  ivNamed = friendRows();
  ivOpen = false;
  ivClosed = true;
  ivClosingIndex = index;
  ivLastRow = inputRow;
  clearKept();
  return true;
}

bool QELAXNodeRowCheck::placeKept() {
  // Valid kept friends name exactly the indexes after the in-order ones:
  // cell i of ivPlaced is index ivInOrder + 1 + i. Friends are at least 1,
  // so 0 marks a cell not yet named.
  const size_t count = ivKept.size();
  ivPlaced.assign(count, 0.0);
  const double first = ivInOrder + 1.0;
  for (const Kept& kept : ivKept) {
    const double cell = kept.index - first;
    if (cell >= double(count)) return false;
    double& at = ivPlaced[size_t(cell)];
    if (at != 0.0) return false;
    at = kept.value;
  }
  if (!ivAscending) return true;
  double floor = ivFloor;
  for (double value : ivPlaced) {
    if (value < floor) return false;
    floor = value;
  }
  return true;
}

bool QELAXNodeRowCheck::keptFault() {
  // The kept rows in index order (rows of one index in the order they
  // came); the first fault on that walk is the one named.
  std::stable_sort(ivKept.begin(), ivKept.end(),
                   [](const Kept& a, const Kept& b) { return a.index < b.index; });
  double before = ivInOrder;
  double floor = ivFloor;
  for (const Kept& kept : ivKept) {
    if (kept.index == before) return namedTwice(kept.index, kept.value, kept.inputRow);
    if (kept.index > before + 1.0) {
      return fail(ivNode, kept.inputRow,
                  "index " + countText(before + 1.0) + " of node " + std::to_string(ivNode) +
                      " names no friend, but index " + countText(kept.index) + " does (friend " +
                      valueText(kept.value) + "); the friends fill the indexes from 1 on without "
                      "a gap (the group passes stop at the first index without a friend)");
    }
    if (ivAscending && kept.value < floor) {
      return descending(kept.index, kept.value, floor, kept.inputRow);
    }
    before = kept.index;
    floor = kept.value;
  }
  QELAX_NEVER_REACHED();
}
