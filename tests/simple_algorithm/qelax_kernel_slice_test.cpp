// The kernel slice: values stored in any order come out row by row in
// ascending order of row and column, a value stored again at a place
// replaces the earlier one (also across reads), and the store agrees with
// an ordered map of ordered maps on random stores, whatever the positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "qelax_kernel_slice.h"

namespace {

typedef std::tuple<uint64_t, uint64_t, double> Value;

// The slice's rows as (row, column, value) in the order it gives them.
std::vector<Value> contents(const QELAXKernelSlice& slice) {
  std::vector<Value> out;
  for (const QELAXKernelSlice::Row row : slice) {
    EXPECT_GT(row.size(), 0u);
    for (const QELAXKernelSlice::Cell& cell : row) {
      out.emplace_back(row.position, cell.first, cell.second);
    }
  }
  return out;
}

TEST(QELAXKernelSliceTest, StoresComeOutInRowAndColumnOrderTheLastOfAPlaceKept) {
  const struct {
    const char* name;
    std::vector<Value> stored;
    std::vector<Value> expected;
  } cases[] = {
      {"nothing", {}, {}},
      {"columns of pass 2: ascending per row, rows in no order",
       {{3, 1, 0.5}, {1, 1, 0.25}, {3, 2, 0.75}, {2, 4, 1.0}, {1, 5, 2.0}},
       {{1, 1, 0.25}, {1, 5, 2.0}, {2, 4, 1.0}, {3, 1, 0.5}, {3, 2, 0.75}}},
      {"columns out of order", {{7, 9, 1.0}, {7, 2, 2.0}, {7, 5, 3.0}},
       {{7, 2, 2.0}, {7, 5, 3.0}, {7, 9, 1.0}}},
      {"a place stored again", {{3, 7, 0.5}, {3, 7, 0.8}, {3, 2, 0.1}, {3, 7, 0.9}},
       {{3, 2, 0.1}, {3, 7, 0.9}}},
      {"positions 0 and the largest", {{4294967295u, 4294967295u, 1.0}, {0, 0, 2.0}},
       {{0, 0, 2.0}, {4294967295u, 4294967295u, 1.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QELAXKernelSlice slice;
    for (const Value& v : c.stored) slice.insert(std::get<0>(v), std::get<1>(v), std::get<2>(v));
    EXPECT_EQ(contents(slice), c.expected);
    EXPECT_EQ(slice.valueCount(), c.expected.size());
    EXPECT_EQ(slice.empty(), c.expected.empty());
    for (const Value& v : c.expected) {
      EXPECT_EQ(slice.value(std::get<0>(v), std::get<1>(v)), std::get<2>(v));
    }
    EXPECT_EQ(slice.value(5, 5), 0.0);
  }
}

TEST(QELAXKernelSliceTest, StoresAfterAReadJoinTheRowsAndReplaceWhatWasRead) {
  QELAXKernelSlice slice;
  slice.insert(2, 3, 1.0);
  slice.insert(1, 4, 2.0);
  EXPECT_EQ(slice.rowCount(), 2u);
  slice.insert(2, 3, 5.0);
  slice.insert(2, 1, 6.0);
  slice.insert(9, 1, 7.0);
  EXPECT_EQ(contents(slice),
            (std::vector<Value>{{1, 4, 2.0}, {2, 1, 6.0}, {2, 3, 5.0}, {9, 1, 7.0}}));
  slice.clear();
  EXPECT_TRUE(slice.empty());
  EXPECT_EQ(slice.value(2, 3), 0.0);
}

TEST(QELAXKernelSliceTest, AgreesWithNestedOrderedMapsOnRandomStores) {
  std::mt19937_64 random(5);
  // Dense rows (the kernel's own samples), rows far apart, and enough
  // values to fill several blocks of the store.
  const struct {
    uint64_t rows;
    uint64_t columns;
    size_t values;
  } shapes[] = {{50, 40, 300}, {4000000000u, 1000, 2000}, {3000, 5000, 3 * 65536 + 17}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.rows);
    QELAXKernelSlice slice;
    std::map<uint64_t, std::map<uint64_t, double>> model;
    for (size_t k = 0; k < shape.values; ++k) {
      const uint64_t row = random() % shape.rows;
      const uint64_t column = random() % shape.columns;
      const double value = double(k);
      slice.insert(row, column, value);
      model[row][column] = value;
      // A read now and then settles what was stored so far.
      if (k % 10007 == 0) {
        EXPECT_EQ(slice.value(row, column), value);
      }
    }
    std::vector<Value> expected;
    for (const auto& row : model) {
      for (const auto& cell : row.second) expected.emplace_back(row.first, cell.first, cell.second);
    }
    EXPECT_EQ(contents(slice), expected);
    EXPECT_EQ(slice.rowCount(), model.size());
  }
}

}  // namespace
