// The layout check of node rows: valid layouts pass (friends listed twice,
// nodes without friends, nodes out of order, the shares of a process with
// rows of other nodes left out, rows of unknown number), and a table of
// broken rows, each refused at its row with what is wrong; the refusal is
// error 2305 with exit status 1.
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

Outcome check(const std::vector<NodeRow>& rows) {
  QELAXNodeRowCheck check;
  check.start();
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

TEST(QELAXNodeRowCheckTest, ValidLayoutsPass) {
  std::vector<NodeRow> share = node(7, {3, 9});
  for (NodeRow& r : share) r.inputRow = 4 + int64_t(r.index);
  for (NodeRow r : node(9, {1})) {
    r.inputRow = 20 + int64_t(r.index);
    share.push_back(r);
  }
  std::vector<NodeRow> unknown = join({node(5, {1, 2}), node(6, {5})});
  for (NodeRow& r : unknown) r.inputRow = 0;
  const struct {
    const char* name;
    std::vector<NodeRow> rows;
  } cases[] = {
      {"two nodes", join({node(7, {3, 9}), node(9, {1, 7})})},
      {"a friend listed twice", node(7, {3, 3, 8})},
      {"no friends", join({node(7, {}), node(8, {7})})},
      {"node numbers 0 and 2^64 - 1", join({node(0, {5}), node(18446744073709551615u, {1})})},
      {"the largest friend", node(4, {18446744073709549568.0})},
      {"nodes out of order", join({node(9, {1}), node(7, {1}), node(8, {1}), node(3, {1})})},
      {"a process's share: other nodes' rows left out", share},
      {"rows of unknown number", unknown},
      {"no rows", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.rows).problem, "");
  }
}

TEST(QELAXNodeRowCheckTest, BrokenRowsAreRefusedAtTheirRow) {
  const std::string ascending = "; friends come in ascending order";
  const std::string whole = "; a friend is a whole number of at least 1";
  const std::string count = " friends; a friend count is a whole number from 0 to 2147483646";
  std::vector<NodeRow> apart = node(7, {3, 5});
  apart[2].inputRow = 9;  // friend 2 of node 7 after rows of other nodes
  const struct {
    const char* name;
    std::vector<NodeRow> rows;
    int64_t row;
    uint64_t node;
    std::string problem;
  } cases[] = {
      {"friends descending", node(7, {9, 3}), 3, 7,
       "friend 2 of node 7 is 3, below friend 1 (9)" + ascending},
      {"rows in two runs", join({node(7, {3}), node(9, {1}), node(7, {4})}), 7, 7,
       "the rows of node 7 come a second time; a node's rows must come once and together"},
      {"rows in two runs, nodes out of order",
       join({node(9, {1}), node(7, {3}), node(8, {1}), node(7, {4})}), 10, 7,
       "the rows of node 7 come a second time; a node's rows must come once and together"},
      {"the same node's rows twice in a row", join({node(7, {3}), node(7, {3})}), 4, 7,
       "the rows of node 7 come a second time; a node's rows must come once and together"},
      {"another node's rows inside", join({{{7, 0, 2, -1}, {7, 1, 3, -1}}, node(9, {1})}), 3, 9,
       "node 7's rows end after 1 of its 2 friends, without its closing row (7, 3, 0)"},
      {"rows of other nodes between a node's rows", apart, 9, 7,
       "the rows of node 7 are not together: rows of other nodes come between its row of index "
       "1 and this one"},
      {"more friends than the header announces",
       {{7, 0, 1, -1}, {7, 1, 3, -1}, {7, 2, 5, -1}, {7, 3, 0, -1}}, 3, 7,
       "the closing row of node 7 (index 2) holds 5 instead of 0; does its header (7, 0, 1) "
       "announce fewer friends than follow?"},
      {"fewer friends than the header announces",
       {{7, 0, 3, -1}, {7, 1, 3, -1}, {7, 2, 5, -1}, {7, 3, 0, -1}}, 4, 7,
       "friend 3 of node 7 is 0" + whole +
           "; is it the closing row, after 2 of the 3 friends its header announces?"},
      {"the closing row too early", {{7, 0, 3, -1}, {7, 1, 3, -1}, {7, 4, 0, -1}}, 3, 7,
       "the closing row of node 7 comes after 1 of the 3 friends its header announces"},
      {"a friend missing", {{7, 0, 1, -1}, {7, 1, -99999, -1}}, 2, 7,
       "friend 1 of node 7 is -99999 (the missing-value mark)" + whole},
      {"a friend not a number", {{7, 0, 2, -1}, {7, 1, 2, -1}, {7, 2, kNaN, -1}}, 3, 7,
       "friend 2 of node 7 is nan" + whole},
      {"a fractional friend", {{7, 0, 1, -1}, {7, 1, 2.5, -1}}, 2, 7,
       "friend 1 of node 7 is 2.5" + whole},
      {"a negative friend", {{7, 0, 1, -1}, {7, 1, -3, -1}}, 2, 7,
       "friend 1 of node 7 is -3" + whole},
      {"a friend beyond 2^64", {{7, 0, 1, -1}, {7, 1, 18446744073709551616.0, -1}}, 2, 7,
       "friend 1 of node 7 is 1.84467e+19" + whole},
      {"a negative count", {{7, 0, -1, -1}}, 1, 7, "the header of node 7 announces -1" + count},
      {"a fractional count", {{7, 0, 2.5, -1}}, 1, 7,
       "the header of node 7 announces 2.5" + count},
      {"a count not a number", {{7, 0, kNaN, -1}}, 1, 7,
       "the header of node 7 announces nan" + count},
      {"a count beyond 2^31 - 2", {{7, 0, 2147483647.0, -1}}, 1, 7,
       "the header of node 7 announces 2147483647" + count},
      {"no header", {{7, 1, 3, -1}, {7, 2, 0, -1}}, 1, 7,
       "the first row of node 7 has index 1; a node's rows start with its header (7, 0, n)"},
      {"a row after the closing row", {{7, 0, 1, -1}, {7, 1, 3, -1}, {7, 2, 0, -1}, {7, 3, 0, -1}},
       4, 7, "a row of index 3 after the closing row of node 7; a node's rows end with its closing "
             "row"},
      {"a second header inside", {{7, 0, 2, -1}, {7, 1, 3, -1}, {7, 0, 2, -1}}, 3, 7,
       "a second header of node 7 after 1 of its 2 friends"},
      {"an index not a number", {{7, 0, 2, -1}, {7, kNaN, 3, -1}}, 2, 7,
       "a row of node 7 has index nan where 1 is due, after 0 of its 2 friends"},
      {"a row beyond the closing row's index", {{7, 0, 1, -1}, {7, 1, 3, -1}, {7, 5, 0, -1}}, 3, 7,
       "a row of node 7 has index 5 where 2 (its closing row) is due, after 1 of its 1 friends"},
      {"the diffusion's caller blocks",
       {{5, 0, 2, -1}, {5, 6, 1.5, -1}, {5, 7, 2.5, -1}, {5, 0, 7788, -1}}, 2, 5,
       "a row of node 5 has index 6 where 1 is due, after 0 of its 2 friends"},
      {"the rows end inside a node", {{7, 0, 2, -1}, {7, 1, 3, -1}}, 2, 7,
       "node 7's rows end after 1 of its 2 friends, without its closing row (7, 3, 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = check(c.rows);
    EXPECT_EQ(out.problem, c.problem);
    EXPECT_EQ(out.row, c.row);
    EXPECT_EQ(out.node, c.node);
  }
}

TEST(QELAXNodeRowCheckTest, ANewPassForgetsTheNodesSeen) {
  QELAXNodeRowCheck check;
  for (int pass = 0; pass < 2; ++pass) {
    check.start();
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
    check.start();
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
