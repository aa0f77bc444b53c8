// The arithmetic of the array operations: each function object's result,
// the start values of the reductions and the failed check of a reduction
// without one.
#include "MAT_FunctionObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MAT_testkit.h"
#include "qelax_childrun.h"

namespace {

// Builds each function object and calls it in a single expression, then compares the result
// exactly, which works because the operands and results are exact in binary. NaN equals nothing,
// itself included, so NaN results go through std::isnan. The call that ends the process runs in a
// child, and the parent compares its exit status and error text.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(FunctionObjectsTest, BinaryAndUnaryResults) {
  EXPECT_EQ(Plus<double>()(2, 3), 5);
  EXPECT_EQ(Minus<double>()(2, 3), -1);
  EXPECT_EQ(Multiplies<double>()(2, 3), 6);
  EXPECT_EQ(Divides<double>()(3, 2), 1.5);
  EXPECT_EQ(Divides<double>()(1, 0), kInf);
  EXPECT_TRUE(std::isnan(Divides<double>()(0, 0)));
  // A zero numerator gives zero whatever the divisor, so 0/0 is 0 here and not NaN; other
  // numerators divide as usual, so 3/0 is still infinite.
  EXPECT_EQ(DividesZeroKept<double>()(0, 0), 0.0);
  EXPECT_EQ(DividesZeroKept<double>()(-0.0, 5), 0.0);
  EXPECT_EQ(DividesZeroKept<double>()(3, 0), kInf);
  EXPECT_TRUE(std::isnan(DividesZeroKept<double>()(kNan, 1)));
  // 65536 * 65537 is 2^32 + 65536, and unsigned arithmetic drops the 2^32.
  EXPECT_EQ(MultipliesUnsigned()(65536u, 65537u), 65536u);  // wraps
  EXPECT_EQ(AddConstant<double>(2)(3), 5);
  EXPECT_EQ(MultiplyConstant<double>(2)(3), 6);
  EXPECT_EQ(DivideConstant<double>(2)(3), 1.5);
  EXPECT_TRUE(std::isnan(DivideConstant<double>(0)(0)));
  EXPECT_EQ(DivideConstantZeroKept<double>(0)(0), 0.0);
  EXPECT_EQ(DivideConstantZeroKept<double>(0)(2), kInf);
}

TEST(FunctionObjectsTest, PowerRule) {
  struct Case {
    double p, x, expected;
  };
  // Exponent 0 gives 1 even for a base of 0 or NaN. With any other exponent listed, a zero base
  // gives 0, where std::pow would give infinity for -1 and NaN for a NaN exponent.
  const Case cases[] = {
      {1, kNan, kNan}, {1, 0, 0},     {0, 0, 1},   {0, kNan, 1},  {0, kInf, 1},
      {2, 0, 0},       {-1, 0, 0},    {2, 3, 9},   {0.5, 4, 2},   {2, -3, 9},
      {kNan, 2, kNan}, {kNan, 0, 0},
  };
  for (const Case& c : cases) {
    const double got = PowerOf<double>(c.p)(c.x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.p << " " << c.x;
    } else {
      EXPECT_EQ(got, c.expected) << c.p << " " << c.x;
    }
  }
}

TEST(FunctionObjectsTest, Reductions) {
  EXPECT_TRUE(SumReduction<double>::hasStartValue);
  EXPECT_EQ(SumReduction<double>::startValue(), 0.0);
  EXPECT_EQ(ProductReduction<double>::startValue(), 1.0);
  EXPECT_FALSE(MaxReduction<double>::hasStartValue);
  EXPECT_FALSE(MinReduction<double>::hasStartValue);
  EXPECT_EQ(SumReduction<double>()(1, 2), 3);
  EXPECT_EQ(ProductReduction<double>()(3, 2), 6);
  EXPECT_EQ(MaxReduction<double>()(1, 2), 2);
  EXPECT_EQ(MaxReduction<double>()(2, 1), 2);
  // A comparison with NaN is false, so the second operand never replaces the first here. The
  // result thus depends on order: a leading NaN stays, a later one is ignored.
  EXPECT_TRUE(std::isnan(MaxReduction<double>()(kNan, 5)));  // the earlier value stays
  EXPECT_EQ(MaxReduction<double>()(5, kNan), 5);
  EXPECT_EQ(MinReduction<double>()(1, 2), 1);
  EXPECT_EQ(MinReduction<double>()(2, 1), 1);
  EXPECT_EQ(MinReduction<double>()(5, kNan), 5);
  // Equal values: the earlier one (here +0.0 before -0.0) stays.
  EXPECT_FALSE(std::signbit(MaxReduction<double>()(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(MinReduction<double>()(0.0, -0.0)));
}

TEST(FunctionObjectsTest, AStartValueAskedOfMaxOrMinEndsTheRun) {
  // Both reductions must produce this same report, character for character.
  const std::string report = matReport("no start value", ".\\src\\lib\\mat\\MAT_FunctionObjects", 80);
  QELAXChildResult run = qelaxRunInChild([] { MaxReduction<double>::startValue(); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error, report);
  run = qelaxRunInChild([] { MinReduction<double>::startValue(); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error, report);
}

}  // namespace
