// The node map's own operations beyond those of the diffusion analysis's
// tests (qelax_DIF_test.cpp): the largest entries that the group analysis's
// state dump shows, in every form of the map, the checks of node/value
// array pairs, and the copies and the conversion back to the accumulating
// form that the group analysis needs (of the packed form too).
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

// The entries of a map in ascending order, through copyToArrays.
std::map<uint64_t, int32_t> contents(const QELAXDIFNodeMap<int32_t>& map, QELAXEnv*& env) {
  QELAXArray<uint64_t> nodes;
  QELAXArray<int32_t> values;
  map.copyToArrays(nodes, values, env);
  std::map<uint64_t, int32_t> out;
  EXPECT_EQ(nodes.getSize(), map.size());
  for (int32_t i = 1; i <= nodes.getSize(); ++i) {
    if (i > 1) {
      EXPECT_LT(nodes[i - 1], nodes[i]);
    }
    out[nodes[i]] = values[i];
  }
  nodes.reset(env);
  values.reset(env);
  return out;
}

TEST(QELAXNodeMapTest, CopiesKeepTheSourceAndASortedMapTakesInsertionsAfterConversion) {
  QELAXEnv* env = nullptr;
  std::map<uint64_t, int32_t> expected;
  QELAXDIFNodeMap<int32_t> accumulating;
  std::mt19937_64 random(11);
  for (int i = 0; i < 3000; ++i) {
    const uint64_t node = i % 7 == 0 ? random() : random() % 5000;
    accumulating.at(node, env) = i;
    expected[node] = i;
  }
  accumulating.at(kMax64, env) = -5;
  expected[kMax64] = -5;
  // Arrays from either form, the map left as it was.
  EXPECT_EQ(contents(accumulating, env), expected);
  EXPECT_FALSE(accumulating.isSorted());
  EXPECT_EQ(contents(accumulating, env), expected);

  // A copy of each form holds the same entries in the same form.
  QELAXDIFNodeMap<int32_t> copy;
  copy.at(1, env) = 1;
  copy.copyFrom(accumulating, env);
  EXPECT_FALSE(copy.isSorted());
  EXPECT_EQ(contents(copy, env), expected);
  ASSERT_NE(copy.find(kMax64), nullptr);
  copy.at(123456789, env) = 9;
  EXPECT_EQ(accumulating.find(123456789) == nullptr, expected.count(123456789) == 0);

  QELAXArray<uint64_t> nodes;
  QELAXArray<int32_t> values;
  accumulating.copyToArrays(nodes, values, env);
  QELAXDIFNodeMap<int32_t> sorted;
  sorted.takeSorted(nodes, values, env);
  ASSERT_TRUE(sorted.isSorted());
  copy.copyFrom(sorted, env);
  EXPECT_TRUE(copy.isSorted());
  EXPECT_EQ(contents(copy, env), expected);
  copy.copyFrom(copy, env);
  EXPECT_EQ(contents(copy, env), expected);

  // A sorted map refuses insertions until it is made accumulating; then it
  // keeps its entries and takes new ones.
  sorted.makeAccumulating(env);
  EXPECT_FALSE(sorted.isSorted());
  EXPECT_EQ(contents(sorted, env), expected);
  sorted.at(4, env) = 44;
  sorted.at(kMax64, env) = 7;
  expected[4] = 44;
  expected[kMax64] = 7;
  EXPECT_EQ(contents(sorted, env), expected);
  sorted.makeAccumulating(env);
  EXPECT_EQ(contents(sorted, env), expected);

  // Empty maps.
  QELAXDIFNodeMap<int32_t> empty;
  EXPECT_TRUE(contents(empty, env).empty());
  copy.copyFrom(empty, env);
  EXPECT_EQ(copy.size(), 0);
  empty.makeAccumulating(env);
  EXPECT_EQ(empty.size(), 0);

  accumulating.clear(env);
  copy.clear(env);
  sorted.clear(env);
}

// The packed form (which the diffusion analysis keeps its degrees in) under
// the operations the group analysis added: copies, arrays, the largest
// entries and the way back to insertions.
TEST(QELAXNodeMapTest, PackedMapsCopyListAndTakeInsertionsAgain) {
  QELAXEnv* env = nullptr;
  std::map<uint64_t, int32_t> expected;
  QELAXDIFNodeMap<int32_t> packed;
  std::mt19937_64 random(29);
  for (int i = 0; i < 2000; ++i) {
    const uint64_t node = i % 5 == 0 ? random() : random() % 4000;
    const int32_t value = int32_t(random() % 2001) - 1000;
    packed.at(node, env) = value;
    expected[node] = value;
  }
  packed.at(kMax64, env) = std::numeric_limits<int32_t>::min();
  expected[kMax64] = std::numeric_limits<int32_t>::min();
  packed.pack(env);
  ASSERT_TRUE(packed.isPacked());
  EXPECT_EQ(contents(packed, env), expected);
  EXPECT_TRUE(packed.isPacked());

  uint64_t nodes[3];
  int32_t values[3];
  ASSERT_EQ(packed.lastEntries(3, nodes, values), 3);
  auto it = expected.rbegin();
  for (int i = 0; i < 3; ++i, ++it) {
    EXPECT_EQ(nodes[i], it->first);
    EXPECT_EQ(values[i], it->second);
  }

  QELAXDIFNodeMap<int32_t> copy;
  copy.at(1, env) = 1;
  copy.copyFrom(packed, env);
  EXPECT_TRUE(copy.isPacked());
  EXPECT_EQ(contents(copy, env), expected);

  // Made accumulating, the copy takes insertions; the source is untouched.
  copy.makeAccumulating(env);
  EXPECT_FALSE(copy.isSorted());
  EXPECT_FALSE(copy.isPacked());
  copy.at(4, env) += 5;
  std::map<uint64_t, int32_t> grown = expected;
  grown[4] += 5;
  EXPECT_EQ(contents(copy, env), grown);
  EXPECT_EQ(contents(packed, env), expected);

  // A packed map of one entry, and an empty one.
  QELAXDIFNodeMap<int32_t> small;
  small.at(9, env) = -3;
  small.pack(env);
  ASSERT_EQ(small.lastEntries(3, nodes, values), 1);
  EXPECT_EQ(nodes[0], 9u);
  EXPECT_EQ(values[0], -3);
  QELAXDIFNodeMap<int32_t> empty;
  empty.pack(env);
  EXPECT_EQ(empty.lastEntries(3, nodes, values), 0);
  EXPECT_TRUE(contents(empty, env).empty());
  empty.makeAccumulating(env);
  EXPECT_EQ(empty.size(), 0);

  packed.clear(env);
  copy.clear(env);
  small.clear(env);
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
