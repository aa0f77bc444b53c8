// The layout check of node rows: valid layouts pass (friends listed twice,
// nodes without friends, nodes out of order, the shares of a process with
// rows of other nodes left out, rows of unknown number, friends in any
// order of their indexes, indexes left unnamed at the end, any closing
// index whose whole part is above the header's count and any closing
// value; friends that descend only without a kernel pass), the plain
// closing row the kernel gets in place of a node's own, and a table of
// broken rows, each refused at its row with what is wrong, with a kernel
// pass and without one alike (a descending friend only with one); the
// largest friend count follows the memory limit; of several faults among
// friends out of index order the first in index order is named; an index
// repeated past the positions left is refused at the row that makes it
// certain; the refusal is error 2305 with exit status 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qelax_childrun.h"
#include "qelax_node_rows.h"

namespace {

const double kNaN = std::nan("");

struct NodeRow {
  uint64_t node;
  double index;
  double value;
  int64_t inputRow;  // -1: the row after the previous one (the first: 1)
};

// Feeds the rows and ends the pass; the problem (empty when the layout
// holds), its row and its node.
struct Outcome {
  std::string problem;
  int64_t row = 0;
  uint64_t node = 0;
};

// kernelPass: the friends must ascend by index.
Outcome check(const std::vector<NodeRow>& rows, bool kernelPass = true,
              int64_t memoryLimit = qelaxDefaultMemoryLimit) {
  QELAXNodeRowCheck check;
  check.start(kernelPass, memoryLimit);
  int64_t next = 1;
  Outcome out;
  for (const NodeRow& r : rows) {
    const int64_t at = r.inputRow < 0 ? next : r.inputRow;
    next = at + 1;
    if (!check.row(r.node, r.index, r.value, at)) {
      out.problem = check.problem();
      out.row = check.problemRow();
      out.node = check.problemNode();
      return out;
    }
  }
  if (!check.finish()) {
    out.problem = check.problem();
    out.row = check.problemRow();
    out.node = check.problemNode();
  }
  return out;
}

// The rows of one node: header, friends, closing row.
std::vector<NodeRow> node(uint64_t id, const std::vector<double>& friends) {
  std::vector<NodeRow> rows = {{id, 0.0, double(friends.size()), -1}};
  for (size_t j = 0; j < friends.size(); ++j) rows.push_back({id, double(j + 1), friends[j], -1});
  rows.push_back({id, double(friends.size() + 1), 0.0, -1});
  return rows;
}

std::vector<NodeRow> join(std::vector<std::vector<NodeRow>> parts) {
  std::vector<NodeRow> rows;
  for (const auto& p : parts) rows.insert(rows.end(), p.begin(), p.end());
  return rows;
}

// The rows of one node as written: header (0, n), the friend rows (index,
// friend) in the order given, the closing row (index, value).
std::vector<NodeRow> rowsOf(uint64_t id, double n, const std::vector<std::pair<double, double>>& friends,
                            double closingIndex, double closingValue) {
  std::vector<NodeRow> rows = {{id, 0.0, n, -1}};
  for (const auto& f : friends) rows.push_back({id, f.first, f.second, -1});
  rows.push_back({id, closingIndex, closingValue, -1});
  return rows;
}

// The ends of the refusals' texts that several tests expect.
const std::string ascending = "; friends come in ascending order";
const std::string twice = " names one friend, and a second would replace the first";
const std::string gap =
    "; the friends fill the indexes from 1 on without a gap (the group passes stop at the "
    "first index without a friend)";

TEST(QELAXNodeRowCheckTest, ValidLayoutsPass) {
  std::vector<NodeRow> share = node(7, {3, 9});
  for (NodeRow& r : share) r.inputRow = 4 + int64_t(r.index);
  for (NodeRow r : node(9, {1})) {
    r.inputRow = 20 + int64_t(r.index);
    share.push_back(r);
  }
  std::vector<NodeRow> unknown = join({node(5, {1, 2}), node(6, {5})});
  for (NodeRow& r : unknown) r.inputRow = 0;
  // kernelPass: valid with a kernel pass too (every layout valid with one
  // is valid without).
  const struct {
    const char* name;
    std::vector<NodeRow> rows;
    bool kernelPass;
  } cases[] = {
      {"two nodes", join({node(7, {3, 9}), node(9, {1, 7})}), true},
      {"a friend listed twice", node(7, {3, 3, 8}), true},
      {"no friends", join({node(7, {}), node(8, {7})}), true},
      {"node numbers 0 and 2^64 - 1", join({node(0, {5}), node(18446744073709551615u, {1})}),
       true},
      {"the largest friend", node(4, {18446744073709549568.0}), true},
      {"nodes out of order", join({node(9, {1}), node(7, {1}), node(8, {1}), node(3, {1})}), true},
      {"a process's share: other nodes' rows left out", share, true},
      {"rows of unknown number", unknown, true},
      {"no rows", {}, true},
      {"friends in reverse index order", rowsOf(7, 3, {{3, 9}, {2, 5}, {1, 3}}, 4, 0), true},
      {"friends leaving index order after two",
       rowsOf(7, 5, {{1, 2}, {2, 3}, {5, 9}, {3, 4}, {4, 6}}, 6, 0), true},
      {"a friend listed twice, out of index order",
       rowsOf(7, 3, {{3, 8}, {1, 3}, {2, 3}}, 4, 0), true},
      {"indexes unnamed at the end", rowsOf(7, 5, {{1, 3}, {2, 8}}, 6, 0), true},
      {"indexes unnamed at the end, out of order", rowsOf(7, 5, {{2, 8}, {1, 3}}, 6, 0), true},
      {"only unnamed indexes", rowsOf(7, 4, {}, 5, 0), true},
      {"a closing index above n + 1", rowsOf(7, 3, {{1, 3}}, 4000, 0), true},
      {"the largest closing index", rowsOf(7, 2, {{1, 3}, {2, 8}}, 2147483647.0, 0), true},
      {"a closing value that is not 0", rowsOf(7, 2, {{1, 3}, {2, 8}}, 3, 42), true},
      {"a closing value that is no number", rowsOf(7, 2, {{1, 3}, {2, 8}}, 3, kNaN), true},
      {"closing values that are no node", join({rowsOf(7, 2, {{1, 3}, {2, 8}}, 3, 2.5),
                                                rowsOf(8, 1, {{1, 7}}, 2, -1),
                                                rowsOf(9, 0, {}, 1, 0.5),
                                                rowsOf(10, 1, {{1, 7}}, 2, -1e300)}),
       true},
      // The row assembler cuts the closing index to an int: 4.5 is 4.
      {"a closing index with a fraction", rowsOf(7, 3, {{1, 3}, {2, 5}, {3, 8}}, 4.5, 0), true},
      {"a closing index with a fraction, friends out of order",
       rowsOf(7, 3, {{3, 8}, {1, 3}, {2, 5}}, 4.999, 2.5), true},
      {"no friends, a closing index below 1 cut", rowsOf(7, 0, {}, 1.25, 0), true},
      {"the largest closing index with a fraction",
       rowsOf(7, 2, {{1, 3}, {2, 8}}, 2147483647.75, 0), true},
      {"the largest friend count", rowsOf(7, 33554430, {{1, 3}, {2, 8}}, 33554431.5, 0), true},
      {"no friends, any closing row", join({rowsOf(7, 0, {}, 5, 9), node(8, {7})}), true},
      {"friends descending by arrival, ascending by index",
       rowsOf(7, 3, {{3, 9}, {1, 3}, {2, 5}}, 4, 0), true},
      {"friends descending", join({node(7, {9, 3}), node(8, {7})}), false},
      {"friends descending by index, out of index order",
       rowsOf(7, 3, {{2, 1}, {1, 9}, {3, 5}}, 4, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.rows, false).problem, "");
    if (c.kernelPass) {
      EXPECT_EQ(check(c.rows, true).problem, "");
    }
  }
}

TEST(QELAXNodeRowCheckTest, TheKernelGetsThePlainClosingRowOfTheFriendsNamed) {
  QELAXNodeRowCheck check;
  check.start(true);
  const std::vector<NodeRow> rows =
      join({rowsOf(7, 5, {{2, 8}, {1, 3}}, 900, 4), node(8, {1, 2, 3}), rowsOf(9, 0, {}, 3, 1),
            rowsOf(10, 3, {{1, 4}, {2, 9}}, 4.5, -2.5)});
  std::vector<double> closedAt;
  for (const NodeRow& r : rows) {
    ASSERT_TRUE(check.row(r.node, r.index, r.value, 0));
    if (check.closedNode()) closedAt.push_back(check.plainClosingIndex());
  }
  EXPECT_TRUE(check.finish());
  EXPECT_EQ(closedAt, (std::vector<double>{3, 4, 1, 3}));
}

TEST(QELAXNodeRowCheckTest, BrokenRowsAreRefusedAtTheirRow) {
  const std::string whole = "; a friend is a whole number of at least 1";
  const std::string count = " friends; a friend count is a whole number from 0 to 33554430";
  const std::string over =
      " friends, more than a row can hold: at most 33554430 (a row takes 8 bytes a position, "
      "and its positions and one for the closing row stay within the memory limit of 268435455 "
      "bytes)";
  const std::string cut = " for the closing row (with any fraction cut off)";
  const std::string fewer = "; a node's rows end with its closing row: does its header (7, 0, 1) "
                            "announce fewer friends than follow?";
  std::vector<NodeRow> apart = node(7, {3, 5});
  apart[2].inputRow = 9;  // friend 2 of node 7 after rows of other nodes
  // kernelOnly: refused only with a kernel pass (valid without one).
  const struct {
    const char* name;
    std::vector<NodeRow> rows;
    int64_t row;
    uint64_t node;
    std::string problem;
    bool kernelOnly;
  } cases[] = {
      {"friends descending", node(7, {9, 3}), 3, 7,
       "friend 2 of node 7 is 3, below friend 1 (9)" + ascending, true},
      {"friends descending by index, ascending by arrival",
       rowsOf(7, 2, {{2, 3}, {1, 5}}, 3, 0), 2, 7,
       "friend 2 of node 7 is 3, below friend 1 (5)" + ascending, true},
      {"friends descending after two in index order",
       rowsOf(7, 4, {{1, 4}, {2, 6}, {4, 9}, {3, 5}}, 5, 0), 5, 7,
       "friend 3 of node 7 is 5, below friend 2 (6)" + ascending, true},
      {"rows in two runs", join({node(7, {3}), node(9, {1}), node(7, {4})}), 7, 7,
       "the rows of node 7 come a second time; a node's rows must come once and together", false},
      {"rows in two runs, nodes out of order",
       join({node(9, {1}), node(7, {3}), node(8, {1}), node(7, {4})}), 10, 7,
       "the rows of node 7 come a second time; a node's rows must come once and together", false},
      {"the same node's rows twice in a row", join({node(7, {3}), node(7, {3})}), 4, 7,
       "the rows of node 7 come a second time; a node's rows must come once and together", false},
      {"another node's rows inside", join({{{7, 0, 2, -1}, {7, 1, 3, -1}}, node(9, {1})}), 3, 9,
       "node 7's rows end after 1 of the 2 friends its header announces, without a closing row "
       "(an index above 2, such as (7, 3, 0))",
       false},
      {"another node's header before an index above n",
       join({{{7, 0, 3, -1}, {7, 2, 5, -1}, {7, 1, 3, -1}}, node(8, {1})}), 4, 8,
       "node 7's rows end after 2 of the 3 friends its header announces, without a closing row "
       "(an index above 3, such as (7, 4, 0))",
       false},
      {"rows of other nodes between a node's rows", apart, 9, 7,
       "the rows of node 7 are not together: rows of other nodes come between its row of index "
       "1 and this one",
       false},
      {"more friends than the header announces",
       {{7, 0, 1, -1}, {7, 1, 3, -1}, {7, 2, 5, -1}, {7, 3, 0, -1}}, 4, 7,
       "a row of index 3 after the closing row of node 7 (index 2)" + fewer, false},
      {"a row after the closing row", {{7, 0, 1, -1}, {7, 1, 3, -1}, {7, 2, 0, -1}, {7, 3, 0, -1}},
       4, 7, "a row of index 3 after the closing row of node 7 (index 2)" + fewer, false},
      {"fewer friends than the header announces",
       {{7, 0, 3, -1}, {7, 1, 3, -1}, {7, 2, 5, -1}, {7, 3, 0, -1}}, 4, 7,
       "friend 3 of node 7 is 0" + whole +
           "; is it the closing row, after 2 of the 3 friends its header announces? (a closing "
           "row's index is above 3)",
       false},
      {"an index named again after the in-order friends",
       {{7, 0, 3, -1}, {7, 1, 3, -1}, {7, 2, 5, -1}, {7, 1, 4, -1}}, 4, 7,
       "index 1 of node 7 comes a second time (friend 4); each index from 1 to 3" + twice, false},
      {"an index named twice out of index order",
       rowsOf(7, 3, {{3, 8}, {1, 2}, {3, 9}, {2, 5}}, 4, 0), 4, 7,
       "index 3 of node 7 comes a second time (friend 9); each index from 1 to 3" + twice, false},
      {"an unnamed index followed by named ones", rowsOf(7, 4, {{1, 3}, {3, 8}, {4, 9}}, 5, 0), 3,
       7, "index 2 of node 7 names no friend, but index 3 does (friend 8)" + gap, false},
      {"index 1 unnamed", rowsOf(7, 2, {{2, 5}}, 3, 0), 2, 7,
       "index 1 of node 7 names no friend, but index 2 does (friend 5)" + gap, false},
      // Nothing is sized by the index: one kept friend, one cell.
      {"a friend at the largest index alone", rowsOf(7, 33554430, {{33554430, 5}}, 2147483647.0, 0),
       2, 7, "index 1 of node 7 names no friend, but index 33554430 does (friend 5)" + gap,
       false},
      {"a gap before a repeated index", rowsOf(7, 4, {{4, 9}, {2, 3}, {4, 8}}, 5, 0), 3, 7,
       "index 1 of node 7 names no friend, but index 2 does (friend 3)" + gap, false},
      {"a friend missing", {{7, 0, 1, -1}, {7, 1, -99999, -1}}, 2, 7,
       "friend 1 of node 7 is -99999 (the missing-value mark)" + whole, false},
      {"a friend not a number", {{7, 0, 2, -1}, {7, 1, 2, -1}, {7, 2, kNaN, -1}}, 3, 7,
       "friend 2 of node 7 is nan" + whole, false},
      {"a fractional friend", {{7, 0, 1, -1}, {7, 1, 2.5, -1}}, 2, 7,
       "friend 1 of node 7 is 2.5" + whole, false},
      {"a negative friend out of index order", {{7, 0, 2, -1}, {7, 2, -3, -1}}, 2, 7,
       "friend 2 of node 7 is -3" + whole, false},
      {"a friend beyond 2^64", {{7, 0, 1, -1}, {7, 1, 18446744073709551616.0, -1}}, 2, 7,
       "friend 1 of node 7 is 1.84467e+19" + whole, false},
      {"a negative count", {{7, 0, -1, -1}}, 1, 7, "the header of node 7 announces -1" + count,
       false},
      {"a fractional count", {{7, 0, 2.5, -1}}, 1, 7,
       "the header of node 7 announces 2.5" + count, false},
      {"a count not a number", {{7, 0, kNaN, -1}}, 1, 7,
       "the header of node 7 announces nan" + count, false},
      {"a count beyond 2^31 - 2", {{7, 0, 2147483647.0, -1}}, 1, 7,
       "the header of node 7 announces 2147483647" + over, false},
      // The row assembler would refuse the row of the later passes.
      {"a count beyond the memory limit",
       rowsOf(7, 40000000, {{1, 1}, {2, 2}, {3, 3}}, 40000001, 0), 1, 7,
       "the header of node 7 announces 40000000" + over, false},
      {"a count just beyond the memory limit", {{7, 0, 33554431, -1}}, 1, 7,
       "the header of node 7 announces 33554431" + over, false},
      {"a count beyond 2^64", {{7, 0, 18446744073709551616.0, -1}}, 1, 7,
       "the header of node 7 announces 1.84467e+19" + count, false},
      {"a count that is the missing-value mark", {{7, 0, -99999, -1}}, 1, 7,
       "the header of node 7 announces -99999 (the missing-value mark)" + count, false},
      {"no header", {{7, 1, 3, -1}, {7, 2, 0, -1}}, 1, 7,
       "the first row of node 7 has index 1; a node's rows start with its header (7, 0, n)",
       false},
      {"a second header inside", {{7, 0, 2, -1}, {7, 1, 3, -1}, {7, 0, 2, -1}}, 3, 7,
       "a second header of node 7 after 1 of its 2 friends", false},
      {"an index not a number", {{7, 0, 2, -1}, {7, kNaN, 3, -1}}, 2, 7,
       "a row of node 7 has index nan; an index is 0 for the header, a whole number from 1 to 2 "
       "for a friend, and from 3 to 2147483647" + cut,
       false},
      // Only the closing row's index is cut: 1.5 is no friend's.
      {"a fractional index", {{7, 0, 2, -1}, {7, 1, 3, -1}, {7, 1.5, 0, -1}}, 3, 7,
       "a row of node 7 has index 1.5; an index is 0 for the header, a whole number from 1 to 2 "
       "for a friend, and from 3 to 2147483647" + cut,
       false},
      {"a fractional index cut to the count", {{7, 0, 2, -1}, {7, 1, 3, -1}, {7, 2.5, 0, -1}}, 3,
       7,
       "a row of node 7 has index 2.5; an index is 0 for the header, a whole number from 1 to 2 "
       "for a friend, and from 3 to 2147483647" + cut,
       false},
      {"a fractional index cut to 0", {{7, 0, 2, -1}, {7, 0.5, 3, -1}}, 2, 7,
       "a row of node 7 has index 0.5; an index is 0 for the header, a whole number from 1 to 2 "
       "for a friend, and from 3 to 2147483647" + cut,
       false},
      {"a negative index", {{7, 0, 0, -1}, {7, -1, 0, -1}}, 2, 7,
       "a row of node 7 has index -1; an index is 0 for the header, and from 1 to 2147483647" +
           cut,
       false},
      {"an index beyond 2^31 - 1", {{7, 0, 1, -1}, {7, 1, 3, -1}, {7, 2147483648.0, 0, -1}}, 3, 7,
       "a row of node 7 has index 2147483648; an index is 0 for the header, a whole number from "
       "1 to 1 for a friend, and from 2 to 2147483647" + cut,
       false},
      {"an index cut to 2^31", {{7, 0, 1, -1}, {7, 1, 3, -1}, {7, 2147483648.5, 0, -1}}, 3, 7,
       "a row of node 7 has index 2147483648.5; an index is 0 for the header, a whole number "
       "from 1 to 1 for a friend, and from 2 to 2147483647" + cut,
       false},
      {"the diffusion's caller blocks",
       {{5, 0, 2, -1}, {5, 6, 1.5, -1}, {5, 7, 2.5, -1}, {5, 0, 7788, -1}}, 3, 5,
       "a row of index 7 after the closing row of node 5 (index 6); a node's rows end with its "
       "closing row: does its header (5, 0, 2) announce fewer friends than follow?",
       false},
      {"the rows end inside a node", {{7, 0, 2, -1}, {7, 1, 3, -1}}, 2, 7,
       "node 7's rows end after 1 of the 2 friends its header announces, without a closing row "
       "(an index above 2, such as (7, 3, 0))",
       false},
      {"the rows end inside a node, out of index order", {{7, 0, 3, -1}, {7, 3, 3, -1}}, 2, 7,
       "node 7's rows end after 1 of the 3 friends its header announces, without a closing row "
       "(an index above 3, such as (7, 4, 0))",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = check(c.rows, true);
    EXPECT_EQ(out.problem, c.problem);
    EXPECT_EQ(out.row, c.row);
    EXPECT_EQ(out.node, c.node);
    const Outcome without = check(c.rows, false);
    if (c.kernelOnly) {
      EXPECT_EQ(without.problem, "");
    } else {
      EXPECT_EQ(without.problem, c.problem);
      EXPECT_EQ(without.row, c.row);
    }
  }
}

// Of several faults among friends out of index order, the one named is
// the first in index order: at an index, a gap before it, then a friend
// below the one before, then the index named a second time.
TEST(QELAXNodeRowCheckTest, OfSeveralFaultsTheFirstInIndexOrderIsNamed) {
  // With a kernel pass and without one (empty: the same).
  const struct {
    const char* name;
    std::vector<NodeRow> rows;
    int64_t row;
    std::string problem;
    int64_t rowWithout;
    std::string problemWithout;
  } cases[] = {
      {"a gap before a friend that descends and is named again",
       rowsOf(7, 5, {{1, 5}, {4, 9}, {3, 2}, {3, 7}}, 6, 0), 4,
       "index 2 of node 7 names no friend, but index 3 does (friend 2)" + gap, 0, ""},
      {"a descending friend named again",
       rowsOf(7, 4, {{2, 1}, {1, 5}, {2, 7}, {3, 8}, {4, 9}}, 5, 0), 2,
       "friend 2 of node 7 is 1, below friend 1 (5)" + ascending, 4,
       "index 2 of node 7 comes a second time (friend 7); each index from 1 to 4" + twice},
      {"a descending friend before an index named again",
       rowsOf(7, 4, {{2, 3}, {1, 5}, {3, 4}, {3, 6}, {4, 9}}, 5, 0), 2,
       "friend 2 of node 7 is 3, below friend 1 (5)" + ascending, 5,
       "index 3 of node 7 comes a second time (friend 6); each index from 1 to 4" + twice},
      {"an index named again before a descending friend",
       rowsOf(7, 4, {{3, 1}, {1, 2}, {1, 4}, {2, 5}}, 5, 0), 4,
       "index 1 of node 7 comes a second time (friend 4); each index from 1 to 4" + twice, 0, ""},
      {"an index named a third time: the second is named",
       rowsOf(7, 3, {{2, 5}, {1, 3}, {2, 6}, {2, 7}, {3, 8}}, 4, 0), 4,
       "index 2 of node 7 comes a second time (friend 6); each index from 1 to 3" + twice, 0, ""},
      {"an index named again before a gap",
       rowsOf(7, 6, {{1, 2}, {3, 5}, {2, 3}, {3, 5}, {6, 9}}, 7, 0), 5,
       "index 3 of node 7 comes a second time (friend 5); each index from 1 to 6" + twice, 0, ""},
      // Past the cells of the kept rows: the first index after the gap, its
      // first row.
      {"a gap before an index named twice past the kept rows",
       rowsOf(7, 9, {{1, 3}, {9, 4}, {8, 6}, {8, 5}}, 10, 0), 4,
       "index 2 of node 7 names no friend, but index 8 does (friend 6)" + gap, 0, ""},
      {"a gap within the kept rows' cells", rowsOf(7, 4, {{1, 2}, {3, 5}, {4, 7}}, 5, 0), 3,
       "index 2 of node 7 names no friend, but index 3 does (friend 5)" + gap, 0, ""},
      {"kept rows filling their cells, one past them",
       rowsOf(7, 6, {{1, 2}, {3, 5}, {2, 3}, {6, 9}}, 7, 0), 5,
       "index 4 of node 7 names no friend, but index 6 does (friend 9)" + gap, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = check(c.rows, true);
    EXPECT_EQ(out.problem, c.problem);
    EXPECT_EQ(out.row, c.row);
    EXPECT_EQ(out.node, 7u);
    const Outcome without = check(c.rows, false);
    EXPECT_EQ(without.problem, c.problemWithout.empty() ? c.problem : c.problemWithout);
    EXPECT_EQ(without.row, c.problemWithout.empty() ? c.row : c.rowWithout);
  }
}

// Friend rows out of index order that name one index again and again are
// refused at the first row beyond the positions the header leaves for
// them, however many follow: a node keeps at most that many rows. The
// fault named is the first in index order among the rows so far.
TEST(QELAXNodeRowCheckTest, ARepeatedIndexIsRefusedOnceMoreRowsCameThanPositionsLeft) {
  // The header (row 1) announces count friends; the rows before are rows
  // 2, 3, ...; the repeated row follows up to a million times, then the
  // closing row.
  const struct {
    const char* name;
    double count;
    std::vector<std::pair<double, double>> before;
    std::pair<double, double> repeated;
    int64_t refusedAt;
    int64_t row;
    std::string problem;
  } cases[] = {
      {"1, 3, 3, 3, ...", 3, {{1, 2}}, {3, 5}, 5, 3,
       "index 2 of node 7 names no friend, but index 3 does (friend 5)" + gap},
      {"2, 2, 2, ...", 4, {}, {2, 5}, 6, 2,
       "index 1 of node 7 names no friend, but index 2 does (friend 5)" + gap},
      {"every index named, then one again", 3, {{3, 8}, {1, 2}, {2, 5}}, {3, 8}, 5, 5,
       "index 3 of node 7 comes a second time (friend 8); each index from 1 to 3" + twice},
      {"the largest index again and again", 1000, {{1000, 9}}, {1000, 9}, 1002, 2,
       "index 1 of node 7 names no friend, but index 1000 does (friend 9)" + gap},
  };
  for (const auto& c : cases) {
    for (bool kernelPass : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (kernelPass ? ", kernel pass" : ""));
      QELAXNodeRowCheck check;
      check.start(kernelPass);
      int64_t at = 1;
      ASSERT_TRUE(check.row(7, 0, c.count, at));
      for (const auto& f : c.before) ASSERT_TRUE(check.row(7, f.first, f.second, ++at));
      int64_t refusedAt = 0;
      for (int repeat = 0; repeat < 1000000 && refusedAt == 0; ++repeat) {
        if (!check.row(7, c.repeated.first, c.repeated.second, ++at)) refusedAt = at;
      }
      if (refusedAt == 0 && !check.row(7, c.count + 1, 0, ++at)) refusedAt = at;
      EXPECT_EQ(refusedAt, c.refusedAt);
      EXPECT_EQ(check.problemRow(), c.row);
      EXPECT_EQ(check.problemNode(), 7u);
      EXPECT_EQ(check.problem(), c.problem);
    }
  }
}

// The largest friend count: n + 1 positions of 8 bytes within the memory
// limit (the row assembler's n and the kernel's closing cell after the
// friends), at most 2^31 - 2.
TEST(QELAXNodeRowCheckTest, TheLargestFriendCountFollowsTheMemoryLimit) {
  EXPECT_EQ(QELAXNodeRowCheck::maxFriendCount(qelaxDefaultMemoryLimit), 33554430);
  EXPECT_EQ(QELAXNodeRowCheck::maxFriendCount(80), 9);
  EXPECT_EQ(QELAXNodeRowCheck::maxFriendCount(87), 9);
  EXPECT_EQ(QELAXNodeRowCheck::maxFriendCount(7), 0);
  EXPECT_EQ(QELAXNodeRowCheck::maxFriendCount(INT64_MAX), 2147483646);
  EXPECT_EQ(check(node(7, {1, 2, 3, 4, 5, 6, 7, 8, 9}), true, 80).problem, "");
  const Outcome out = check(node(7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), true, 80);
  EXPECT_EQ(out.problem,
            "the header of node 7 announces 10 friends, more than a row can hold: at most 9 (a "
            "row takes 8 bytes a position, and its positions and one for the closing row stay "
            "within the memory limit of 80 bytes)");
  EXPECT_EQ(out.row, 1);
  // Without a limit on memory, the assembler's int is the limit; one kept
  // friend at the largest index takes one cell.
  EXPECT_EQ(check(rowsOf(7, 2147483646.0, {{1, 3}}, 2147483647.5, 0), true, INT64_MAX).problem,
            "");
  const Outcome alone =
      check(rowsOf(7, 2147483646.0, {{2147483646.0, 5}}, 2147483647.0, 0), true, INT64_MAX);
  EXPECT_EQ(alone.problem,
            "index 1 of node 7 names no friend, but index 2147483646 does (friend 5); the "
            "friends fill the indexes from 1 on without a gap (the group passes stop at the "
            "first index without a friend)");
  EXPECT_EQ(check({{7, 0, 2147483647.0, -1}}, true, INT64_MAX).problem,
            "the header of node 7 announces 2147483647 friends, more than a row can hold: at "
            "most 2147483646 (the closing row's index after them is a 32-bit int)");
}

TEST(QELAXNodeRowCheckTest, ANewPassForgetsTheNodesSeen) {
  QELAXNodeRowCheck check;
  for (int pass = 0; pass < 2; ++pass) {
    check.start(pass == 0);
    int64_t row = 1;
    for (const NodeRow& r : join({node(9, {1}), node(7, {2})})) {
      EXPECT_TRUE(check.row(r.node, r.index, r.value, row++)) << pass;
    }
    EXPECT_TRUE(check.finish());
  }
}

TEST(QELAXNodeRowCheckTest, TheRefusalIsError2305WithStatusOne) {
  const QELAXChildResult r = qelaxRunInChild([] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    QELAXNodeRowCheck check;
    check.start(true);
    if (!check.row(7, 0, 1, 4)) return;
    if (!check.row(7, 1, -2, 5)) check.refuse();
  });
  EXPECT_EQ(r.status, 1);
  // Without an input dataset the row is named by its number alone.
  EXPECT_NE(r.error.find("Error;|2305;|"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(";|QELAXCGAData: row 5 (node 7): friend 1 of node 7 is -2; a friend is a "
                         "whole number of at least 1 !!;|ErrorEnd\n"),
            std::string::npos)
      << r.error;
}

}  // namespace
