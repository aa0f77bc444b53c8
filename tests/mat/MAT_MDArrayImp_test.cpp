// What the array interface implements for every store: the text form, the
// power rule, setDiagonal, indexed access and the byte form.
#include "MAT_MDArrayImp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include "MAT_testkit.h"

namespace {

TEST(MDArrayImpTest, PrintsLinesAndSlices) {
  struct Case {
    const char* name;
    DimensionSizes sizes;
    std::vector<double> values;
    std::string text;
  };
  // Values are listed in linear order with the first index running fastest, so {1, 2, 3, 4} in a 2
  // x 2 shape has 1 and 2 in its first column and prints as "1 3" over "2 4".
  const Case cases[] = {
      {"2 x 2", matSizes({2, 2}), {1, 2, 3, 4}, "1 3\n2 4\n"},
      {"2 x 1 x 2", matSizes({2, 1, 2}), {1, 2, 3, 4}, "(:,:,0)\n1\n2\n\n(:,:,1)\n3\n4\n"},
      {"one dimension", matSizes({2}), {0.5, 2}, "0.5\n2\n"},
      {"2 x 3", matSizes({2, 3}), {1, 2, 3, 4, 5, 6}, "1 3 5\n2 4 6\n"},
      {"1 x 1 x 2 x 2", matSizes({1, 1, 2, 2}), {1, 2, 3, 4},
       "(:,:,0,0)\n1\n\n(:,:,1,0)\n2\n\n(:,:,0,1)\n3\n\n(:,:,1,1)\n4\n"},
      {"no elements", matSizes({2, 0}), {}, ""},
      {"no dimensions", DimensionSizes(), {}, ""},
      // Six significant digits by default.
      {"digits", matSizes({1}), {1.0 / 3.0}, "0.333333\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matText(*matArray(c.sizes, c.values)), c.text) << c.name;
  }
  // The stream's own formatting is used.
  std::ostringstream out;
  out << std::fixed << std::setprecision(2);
  matArray(matSizes({2}), {0.5, 2})->print(out);
  EXPECT_EQ(out.str(), "0.50\n2.00\n");
}

TEST(MDArrayImpTest, PowerRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values = {0.0, 3.0, -2.0, nan, 0.25};
  struct Case {
    double p;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {1.0, {0.0, 3.0, -2.0, nan, 0.25}},  // unchanged, NaN included
      {0.0, {1.0, 1.0, 1.0, 1.0, 1.0}},     // zeros and NaN included
      {2.0, {0.0, 9.0, 4.0, nan, 0.0625}},
      {-1.0, {0.0, 1.0 / 3.0, -0.5, nan, 4.0}},  // a zero stays 0, not infinity
      {0.5, {0.0, std::sqrt(3.0), nan, nan, 0.5}},
  };
  for (const Case& c : cases) {
    // The contiguous store and the interface's generic body agree.
    for (int generic = 0; generic < 2; ++generic) {
      std::unique_ptr<MDArrayImpCArray<double>> a = matArray(matSizes({5}), values);
      if (generic) {
        // The qualified name calls the interface's own body even where the store has one of its
        // own, so both are held to the same table.
        a->MDArrayImp<double>::power(c.p);
      } else {
        a->power(c.p);
      }
      for (uint32_t i = 0; i < values.size(); ++i) {
        // NaN compares unequal even to itself, so it needs a test of its own.
        if (std::isnan(c.expected[i])) {
          EXPECT_TRUE(std::isnan(a->element(i))) << c.p << " " << i;
        } else {
          EXPECT_DOUBLE_EQ(a->element(i), c.expected[i]) << c.p << " " << i;
        }
      }
    }
  }
}

TEST(MDArrayImpTest, SetDiagonalAndIndexedAccess) {
  std::unique_ptr<MDArrayImpCArray<double>> a = matArray(matSizes({2, 3}), {});
  a->setDiagonal(7.0);
  // The diagonal of a 2 x 3 array is at linear positions 0 and 1 + 1 * 2 = 3.
  EXPECT_EQ(matElements(*a), std::vector<double>({7, 0, 0, 7, 0, 0}));
  std::unique_ptr<MDArrayImpCArray<double>> cube = matArray(matSizes({2, 2, 2}), {});
  cube->MDArrayImp<double>::setDiagonal(1.0);
  // With three dimensions the diagonal is where all the indexes are equal: (1,1,1) is at 1 + 2 + 4
  // = 7.
  EXPECT_EQ(matElements(*cube), std::vector<double>({1, 0, 0, 0, 0, 0, 0, 1}));
  MDArrayImpCArray<double> none;
  none.setDiagonal(7.0);
  EXPECT_EQ(none.total(), 0u);

  // In sizes {2, 3} the index {1, 2} is linear position 1 + 2 * 2 = 5, which the next line reads
  // directly.
  a->MDArrayImp<double>::setElementAt(matIdx({1, 2}), 5.0);
  EXPECT_EQ(a->element(5), 5.0);
  EXPECT_EQ(a->MDArrayImp<double>::elementAt(matIdx({1, 2})), 5.0);
  EXPECT_EQ(a->elementAt(matIdx({1, 1})), 7.0);

  // The shapes differ but both have six elements: they are copied by linear position, not by
  // index.
  MDArrayImpCArray<double> copy(matSizes({3, 2}), 0.0);
  copy.copyElementsFrom(*a);
  EXPECT_EQ(matElements(copy), matElements(*a));
}

TEST(MDArrayImpTest, SavesShapeFlagAndElements) {
  // Big-endian: the dimension count 2, the sizes 2 and 1, one zero byte, then two doubles, 12 + 1
  // + 16 = 29 bytes. The length is passed because the text contains zero bytes.
  const std::string expected("\0\0\0\2\0\0\0\2\0\0\0\1"
                             "\0"
                             "\x3f\xf0\0\0\0\0\0\0"
                             "\x40\0\0\0\0\0\0\0",
                             29);
  EXPECT_EQ(matSaved(*matArray(matSizes({2, 1}), {1.0, 2.0})), expected);
  // Without dimensions, the zero count and the single byte after it remain.
  EXPECT_EQ(matSaved(MDArrayImpCArray<double>()), std::string("\0\0\0\0\0", 5));
}

}  // namespace
