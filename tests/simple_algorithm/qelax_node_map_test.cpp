// The node map's own operations beyond those of the diffusion analysis's
// tests (qelax_DIF_test.cpp): the largest entries that the group analysis's
// state dump shows, in both forms of the map, and the checks of node/value
// array pairs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>

#include "qelax_node_map.h"

namespace {

const uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

TEST(QELAXNodeMapTest, LastEntriesAreTheLargestNodesFirstInBothForms) {
  QELAXEnv* env = nullptr;
  QELAXDIFNodeMap<int32_t> map;
  uint64_t nodes[4];
  int32_t values[4];
  EXPECT_EQ(map.lastEntries(3, nodes, values), 0);
  std::map<uint64_t, int32_t> expected;
  std::mt19937_64 random(3);
  for (int i = 0; i < 5000; ++i) {
    const uint64_t node = random() % 100000;
    map.at(node, env) = i;
    expected[node] = i;
  }
  // The table's free marker is a node too, and the largest one.
  map.at(kMax64, env) = -1;
  expected[kMax64] = -1;
  ASSERT_EQ(map.lastEntries(3, nodes, values), 3);
  auto it = expected.rbegin();
  for (int i = 0; i < 3; ++i, ++it) {
    EXPECT_EQ(nodes[i], it->first);
    EXPECT_EQ(values[i], it->second);
  }
  EXPECT_EQ(map.lastEntries(0, nodes, values), 0);

  QELAXArray<uint64_t> keys;
  QELAXArray<int32_t> cells;
  map.moveToArrays(keys, cells, env);
  map.takeSorted(keys, cells, env);
  ASSERT_TRUE(map.isSorted());
  ASSERT_EQ(map.lastEntries(3, nodes, values), 3);
  it = expected.rbegin();
  for (int i = 0; i < 3; ++i, ++it) {
    EXPECT_EQ(nodes[i], it->first);
    EXPECT_EQ(values[i], it->second);
  }
  map.clear(env);

  // Fewer entries than asked for.
  map.at(7, env) = 70;
  map.at(3, env) = 30;
  ASSERT_EQ(map.lastEntries(4, nodes, values), 2);
  EXPECT_EQ(nodes[0], 7u);
  EXPECT_EQ(values[0], 70);
  EXPECT_EQ(nodes[1], 3u);
  map.clear(env);
}

TEST(QELAXNodeMapTest, ArrayPairHelpers) {
  QELAXEnv* env = nullptr;
  QELAXArray<uint64_t> nodes;
  EXPECT_TRUE(qelax_node_arrays::strictlyAscending(nodes));
  for (uint64_t n : {1u, 2u, 2u}) nodes.append(n, env);
  EXPECT_FALSE(qelax_node_arrays::strictlyAscending(nodes));
  nodes[3] = 5;
  EXPECT_TRUE(qelax_node_arrays::strictlyAscending(nodes));
  QELAXArray<double> values;
  qelax_node_arrays::pairsToArrays<double>({{4, 0.5}, {9, 1.5}}, nodes, values, env);
  ASSERT_EQ(nodes.getSize(), 2);
  EXPECT_EQ(nodes.getCapacity(), 2);
  EXPECT_EQ(nodes[2], 9u);
  EXPECT_EQ(values[1], 0.5);
  nodes.reset(env);
  values.reset(env);
}

}  // namespace
