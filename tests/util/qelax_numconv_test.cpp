// The double to unsigned 64-bit rule shared by line numbers, row keys and
// node numbers: truncation toward zero, wrap modulo 2^64, 0 when not finite.
#include "qelax_numconv.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(QELAXNumConv, TruncatesAndWrapsEveryValue) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    uint64_t expected;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {7.9, 7},
      {-0.5, 0},
      {-1.0, UINT64_MAX},
      {-2.7, uint64_t(0) - 2},
      {5000000000.0, 5000000000ull},
      {9223372036854774784.0, 9223372036854774784ull},   // largest double below 2^63
      {9223372036854775808.0, 9223372036854775808ull},   // 2^63
      {-9223372036854775808.0, 9223372036854775808ull},  // -2^63 wraps to 2^63
      {18446744073709549568.0, 18446744073709549568ull}, // largest double below 2^64
      {18446744073709551616.0, 0},                       // 2^64 wraps to 0
      {36893488147419103232.0 + 4096.0 * 4096.0 * 4096.0, 68719476736ull},  // 2^65 + 2^36
      {-18446744073709551616.0, 0},
      {inf, 0},
      {-inf, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qelaxWrapToUInt64(c.value), c.expected) << c.value;
}

TEST(QELAXNumConv, NodeNumbersAreTheWholeNumbersBelowTwoTo64) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool node;
  } cases[] = {
      {0.0, true},
      {-0.0, true},
      {1.0, true},
      {0.5, false},
      {-1.0, false},
      {4503599627370495.5, false},  // 2^52 - 0.5, the last fraction
      {4503599627370495.0, true},
      {4503599627370496.0, true},   // 2^52: from here on every double is whole
      {9007199254740993.0, true},
      {9223372036854775808.0, true},   // 2^63
      {18446744073709549568.0, true},  // largest double below 2^64
      {18446744073709551616.0, false},  // 2^64
      {-99999.0, false},
      {inf, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(qelaxIsNodeNumber(c.value), c.node) << c.value;
}

}  // namespace
