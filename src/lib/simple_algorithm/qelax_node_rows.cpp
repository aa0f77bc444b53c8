// The layout check of node rows: the rows that leave the inline path
// (headers, closing rows, faults), the record of the nodes seen, and the
// texts of the faults.
#include "qelax_node_rows.h"

#include <algorithm>
#include <sstream>

#include "qelax_algorithm_support.h"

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
    : ivOpen(false),
      ivNode(0),
      ivCount(0.0),
      ivNextIndex(0.0),
      ivLastFriend(1.0),
      ivLastRow(0),
      ivClosed(false),
      ivHashed(false),
      ivProblemRow(0),
      ivProblemNode(0) {}

void QELAXNodeRowCheck::start() {
  ivOpen = false;
  ivClosed = false;
  ivNode = 0;
  ivLastRow = 0;
  std::vector<uint64_t>().swap(ivAscending);
  ivHashed = false;
  QELAXEnv* env = nullptr;
  ivSeen.clear(env);
  ivProblem.clear();
}

bool QELAXNodeRowCheck::finish() {
  const bool open = ivOpen;
  if (open) fail(ivNode, ivLastRow, unfinished());
  std::vector<uint64_t>().swap(ivAscending);
  QELAXEnv* env = nullptr;
  ivSeen.clear(env);
  ivHashed = false;
  ivOpen = false;
  return !open;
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

std::string QELAXNodeRowCheck::unfinished() const {
  const std::string node = std::to_string(ivNode);
  return "node " + node + "'s rows end after " + countText(ivNextIndex - 1.0) + " of its " +
         countText(ivCount) + " friends, without its closing row (" + node + ", " +
         countText(ivCount + 1.0) + ", 0)";
}

bool QELAXNodeRowCheck::seenBefore(uint64_t node) {
  QELAXEnv* env = nullptr;
  if (!ivHashed) {
    if (ivAscending.empty() || node > ivAscending.back()) {
      ivAscending.push_back(node);
      return false;
    }
    if (std::binary_search(ivAscending.begin(), ivAscending.end(), node)) return true;
    // Out of order: from here on the nodes are looked up by hash.
    ivSeen.reserveMore(int32_t(ivAscending.size()) + 1, env);
    for (uint64_t seen : ivAscending) ivSeen.atReserved(seen);
    std::vector<uint64_t>().swap(ivAscending);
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
  ivLastFriend = 1.0;
  ivLastRow = inputRow;
  return true;
}

bool QELAXNodeRowCheck::otherRow(uint64_t node, double index, double value, int64_t inputRow) {
  if (!ivOpen && index == 0.0) return header(node, value, inputRow);
  if (ivOpen && node == ivNode && index == ivCount + 1.0 && ivNextIndex == index &&
      value == 0.0 && (inputRow == 0 || inputRow == ivLastRow + 1)) {
    // The closing row.
    ivOpen = false;
    ivClosed = true;
    ivLastRow = inputRow;
    return true;
  }
  // A fault: what follows only words it.
  const std::string name = std::to_string(node);
  if (!ivOpen) {
    if (ivClosed && node == ivNode) {
      return fail(node, inputRow,
                  "a row of index " + countText(index) + " after the closing row of node " +
                      name + "; a node's rows end with its closing row");
    }
    return fail(node, inputRow,
                "the first row of node " + name + " has index " + countText(index) +
                    "; a node's rows start with its header (" + name + ", 0, n)");
  }
  if (node != ivNode) return fail(node, inputRow, unfinished());
  if (inputRow != 0 && inputRow != ivLastRow + 1) {
    return fail(node, inputRow,
                "the rows of node " + name +
                    " are not together: rows of other nodes come between its row of index " +
                    countText(ivNextIndex - 1.0) + " and this one");
  }
  const std::string done = countText(ivNextIndex - 1.0);
  if (index == ivNextIndex && ivNextIndex <= ivCount) {
    const std::string j = countText(index);
    if (!(qelaxIsNodeNumber(value) && value >= 1.0)) {
      // A 0 where a friend is due is most likely the closing row of a
      // header that announces more friends than follow.
      const std::string closing =
          value == 0.0 ? "; is it the closing row, after " + done + " of the " +
                             countText(ivCount) + " friends its header announces?"
                       : "";
      return fail(node, inputRow,
                  "friend " + j + " of node " + name + " is " + valueText(value) +
                      "; a friend is a whole number of at least 1" + closing);
    }
    return fail(node, inputRow,
                "friend " + j + " of node " + name + " is " + valueText(value) +
                    ", below friend " + done + " (" + valueText(ivLastFriend) +
                    "); friends come in ascending order");
  }
  if (index == ivCount + 1.0 && ivNextIndex == index) {
    return fail(node, inputRow,
                "the closing row of node " + name + " (index " + countText(index) + ") holds " +
                    valueText(value) + " instead of 0; does its header (" + name + ", 0, " +
                    countText(ivCount) + ") announce fewer friends than follow?");
  }
  if (index == 0.0) {
    return fail(node, inputRow,
                "a second header of node " + name + " after " + done + " of its " +
                    countText(ivCount) + " friends");
  }
  if (index == ivCount + 1.0) {
    return fail(node, inputRow,
                "the closing row of node " + name + " comes after " + done + " of the " +
                    countText(ivCount) + " friends its header announces");
  }
  const std::string expected = ivNextIndex <= ivCount
                                   ? countText(ivNextIndex)
                                   : countText(ivNextIndex) + " (its closing row)";
  return fail(node, inputRow,
              "a row of node " + name + " has index " + countText(index) + " where " + expected +
                  " is due, after " + done + " of its " + countText(ivCount) + " friends");
}
