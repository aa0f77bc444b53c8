// Tests of the vector kernels: the packed rank-1 update and matrix-vector
// product, strides (negative and zero), the early returns that leave the
// output bit for bit unchanged, the fixed summation order, and the dense
// and sparse array operations.
#include "qelax_vectorkernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "qelax_ls_testkit.h"

namespace {

// Checks the vector kernels by running each on small operands whose results can be worked out by
// hand. The strided and packed kernels take raw pointers with a length and strides, so they run on
// plain arrays; the dense and sparse operations run on the fixture's 1-based arrays. Where a call
// must leave its output alone despite NaN or -0.0 cells, the cells are compared as bit patterns,
// because == finds NaN unequal to itself and -0.0 equal to 0.0. The table-driven tests give each
// case a fresh output, so no case depends on the one before it.
uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Copies the bytes, since reading the integer through a cast pointer would break the aliasing
// rules. It lets a test choose the payload of a NaN, which quiet_NaN() does not.
double fromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Comparing the patterns lets a vector that holds a NaN equal its own earlier copy.
std::vector<uint64_t> bitsOf(const std::vector<double>& v) {
  std::vector<uint64_t> out;
  for (double x : v) out.push_back(bitsOf(x));
  return out;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The least-squares fixture: an environment per test and 1-based arrays
// from lists (dense, ints, values).
class VectorKernelsTest : public QELAXLSTest {};

// ---------------------------------------------------------------------------
// Packed symmetric kernels
// ---------------------------------------------------------------------------

TEST(VectorKernelsPacked, RankOneUpdateOfTheExample) {
  std::vector<double> ap(6, 0.0);
  const double x[] = {1, 2, 3};
  packedRank1Update("u", 3, 2.0, x, 1, ap.data());
  // The upper triangle is packed column by column, each cell holding 2 * x[i] * x[j]: 2, then 4
  // and 8, then 6, 12 and 18.
  EXPECT_EQ(ap, (std::vector<double>{2, 4, 8, 6, 12, 18}));
  // Accumulates: a second update adds the same again, zero entries included.
  const double y[] = {0, 1, 0};
  packedRank1Update("u", 3, 1.0, y, 1, ap.data());
  // With y = (0, 1, 0) the sole nonzero product is on the second diagonal cell, so 8 becomes 9.
  EXPECT_EQ(ap, (std::vector<double>{2, 4, 9, 6, 12, 18}));
}

TEST(VectorKernelsPacked, RankOneUpdateSkipsItsWork) {
  // Three entries are enough because the incx 2 case must return before it reads x; walking x with
  // that stride would run past its end.
  const double x[] = {1, 2, 3};
  struct Case {
    const char* what;
    const char* flag;
    int32_t n;
    double alpha;
    int32_t incx;
  };
  // Each case changes one argument of the working call. Just the lowercase "u" with unit stride, a
  // nonzero alpha and a positive n does any work.
  const Case cases[] = {
      {"flag U", "U", 3, 2.0, 1},   {"flag l", "l", 3, 2.0, 1},   {"null flag", nullptr, 3, 2.0, 1},
      {"incx 2", "u", 3, 2.0, 2},   {"incx -1", "u", 3, 2.0, -1}, {"alpha 0", "u", 3, 0.0, 1},
      {"n 0", "u", 0, 2.0, 1},      {"n -1", "u", -1, 2.0, 1},
  };
  for (const Case& c : cases) {
    // The -0.0 cell exposes an update that merely adds zero: -0.0 + 0.0 is +0.0, which == would
    // accept but the bit comparison does not.
    std::vector<double> ap = {kNaN, -0.0, 1, 2, 3, 4};
    const std::vector<uint64_t> before = bitsOf(ap);
    packedRank1Update(c.flag, c.n, c.alpha, x, c.incx, ap.data());
    EXPECT_EQ(bitsOf(ap), before) << c.what;
  }
}

TEST(VectorKernelsPacked, SymMatVecAddsTheProductAndScales) {
  // A = [[1 2 4] [2 3 5] [4 5 6]] packed as 1, 2, 3, 4, 5, 6.
  const double ap[] = {1, 2, 3, 4, 5, 6};
  const double x[] = {1, -1, 2};
  // The rows of A times x give 7, 9 and 11. The lower triangle is not stored, so the kernel has to
  // use each off-diagonal cell for two rows.
  const double ax[] = {1 - 2 + 8, 2 - 3 + 10, 4 - 5 + 12};
  {
    std::vector<double> y = {10, 20, 30};
    packedSymMatVec("u", 3, 1.0, ap, x, 1, 1.0, y.data(), 1);
    EXPECT_EQ(y, (std::vector<double>{10 + ax[0], 20 + ax[1], 30 + ax[2]}));
  }
  {
    std::vector<double> y = {10, 20, 30};
    packedSymMatVec("u", 3, 2.0, ap, x, 1, -1.0, y.data(), 1);
    // y becomes alpha * A * x + beta * y: 14 - 10 = 4, 18 - 20 = -2 and 22 - 30 = -8.
    EXPECT_EQ(y, (std::vector<double>{2 * ax[0] - 10, 2 * ax[1] - 20, 2 * ax[2] - 30}));
  }
  {
    // beta 0 is a plain multiplication: a NaN in y stays NaN.
    std::vector<double> y = {kNaN, 1, 1};
    packedSymMatVec("u", 3, 1.0, ap, x, 1, 0.0, y.data(), 1);
    EXPECT_TRUE(std::isnan(y[0]));
    EXPECT_EQ(y[1], ax[1]);
    EXPECT_EQ(y[2], ax[2]);
  }
  {
    std::vector<double> y = {1, 2, 3};
    // Alpha 0 drops the product but not the scaling of y by beta.
    packedSymMatVec("u", 3, 0.0, ap, x, 1, 2.0, y.data(), 1);
    EXPECT_EQ(y, (std::vector<double>{2, 4, 6}));
  }
}

TEST(VectorKernelsPacked, SymMatVecWithoutTheMatrixPart) {
  const double ap[] = {1, 2, 3, 4, 5, 6};
  // Six entries keep a walk with stride 2 inside the array, so a kernel that wrongly used it would
  // fail on the values and not on a stray read.
  const double x[] = {1, -1, 2, 7, 7, 7};
  struct Case {
    const char* what;
    const char* flag;
    int32_t n;
    double alpha, beta;
    int32_t incx, incy;
    std::vector<double> want;
  };
  const std::vector<double> y0 = {1, 2, 3, 4, 5, 6};
  // The scaling does not depend on the flag or on incx: those cases still multiply the first three
  // cells by 3 and leave the rest. A stride of y other than 1, or n of 0 or less, prevents the
  // scaling as well.
  const Case cases[] = {
      {"flag U only scales", "U", 3, 1.0, 3.0, 1, 1, {3, 6, 9, 4, 5, 6}},
      {"incx 2 only scales", "u", 3, 1.0, 3.0, 2, 1, {3, 6, 9, 4, 5, 6}},
      {"incy 2 leaves y", "u", 3, 1.0, 3.0, 1, 2, y0},
      {"alpha 0 beta 1 returns", "u", 3, 0.0, 1.0, 1, 1, y0},
      {"n 0", "u", 0, 1.0, 3.0, 1, 1, y0},
      {"n -2", "u", -2, 1.0, 3.0, 1, 1, y0},
  };
  for (const Case& c : cases) {
    std::vector<double> y = y0;
    packedSymMatVec(c.flag, c.n, c.alpha, ap, x, c.incx, c.beta, y.data(), c.incy);
    EXPECT_EQ(y, c.want) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Strided kernels
// ---------------------------------------------------------------------------

TEST(VectorKernelsStrided, AxpyWalksStridesBothWays) {
  const double x[] = {1, 2, 3, 4, 5, 6};
  // A negative stride starts at the far end of its operand. With n 3 and x stride -2 the entries
  // are read as 5, 3, 1, so y gains 10, 6, 2. Reversing one operand mirrors the pairing, and
  // reversing both restores it, which is why that case gives the same first three cells as unit
  // strides.
  struct Case {
    const char* what;
    int32_t n, incx, incy;
    std::vector<double> want;
  };
  // y starts as 100, 200, ... ; alpha 2.
  const Case cases[] = {
      {"unit strides", 5, 1, 1, {102, 204, 306, 408, 510, 600}},
      {"x backwards", 3, -1, 1, {106, 204, 302, 400, 500, 600}},
      {"y backwards", 3, 1, -1, {106, 204, 302, 400, 500, 600}},
      {"both backwards", 3, -1, -1, {102, 204, 306, 400, 500, 600}},
      {"x stride 2", 3, 2, 1, {102, 206, 310, 400, 500, 600}},
      {"x stride -2", 3, -2, 1, {110, 206, 302, 400, 500, 600}},
      {"y stride 2", 3, 1, 2, {102, 200, 304, 400, 506, 600}},
      {"x stride 0 repeats", 3, 0, 1, {102, 202, 302, 400, 500, 600}},
      {"n 0", 0, 1, 1, {100, 200, 300, 400, 500, 600}},
      {"n -3", -3, 1, 1, {100, 200, 300, 400, 500, 600}},
  };
  for (const Case& c : cases) {
    std::vector<double> y = {100, 200, 300, 400, 500, 600};
    axpy(c.n, 2.0, x, c.incx, y.data(), c.incy);
    EXPECT_EQ(y, c.want) << c.what;
  }
}

TEST(VectorKernelsStrided, AxpyWithAlphaZeroLeavesEveryBit) {
  // Zero times NaN or infinity is NaN, so a loop that ran with alpha 0 would spoil y. These values
  // make the early return visible.
  const double x[] = {kNaN, kInf, -kInf, 1};
  std::vector<double> y = {fromBits(0x7ff8000000000123ull), -0.0, 5, kInf};
  const std::vector<uint64_t> before = bitsOf(y);
  axpy(4, 0.0, x, 1, y.data(), 1);
  axpy(4, -0.0, x, -1, y.data(), 1);
  EXPECT_EQ(bitsOf(y), before);
  // A NaN alpha is not zero: the loop runs.
  axpy(1, kNaN, x + 3, 1, y.data() + 2, 1);
  // The offsets pick x[3] = 1 and y[2] = 5, both finite, so the NaN can only come from alpha.
  EXPECT_TRUE(std::isnan(y[2]));
}

TEST(VectorKernelsStrided, DotAddsInAscendingOrder) {
  // Sequentially 1e16 + 1 rounds back to 1e16, then -1e16 gives 0 and the
  // last term 1; a pairwise sum would give 0.
  const double x[] = {1e16, 1, -1e16, 1};
  // Multiplying by ones turns the dot product into a plain sum, leaving just the order of the
  // additions to matter.
  const double ones[] = {1, 1, 1, 1};
  // Doubles near 1e16 are 2 apart, so adding 1 falls halfway and rounds to the even neighbour,
  // 1e16 itself.
  EXPECT_EQ(dot(4, x, 1, ones, 1), 1.0);
  // Backwards: 1 - 1e16 rounds to -1e16, + 1 again, + 1e16 gives 0.
  EXPECT_EQ(dot(4, x, -1, ones, 1), 0.0);
  const double a[] = {1, 2, 3, 4, 5, 6};
  const double b[] = {1, 10, 100};
  // Stride 2 takes 1, 3, 5 from a; the next line pairs 1, 2, 3 with b reversed, and stride 0 uses
  // a[0] for all three terms.
  EXPECT_EQ(dot(3, a, 2, b, 1), 1 + 30 + 500);
  EXPECT_EQ(dot(3, a, 1, b, -1), 100 + 20 + 3);
  EXPECT_EQ(dot(3, a, 0, b, 1), 111);
  EXPECT_EQ(dot(0, a, 1, b, 1), 0.0);
  EXPECT_EQ(dot(-1, a, 1, b, 1), 0.0);
}

TEST(VectorKernelsStrided, CopyKeepsBitPatterns) {
  // Arithmetic on a signaling NaN normally sets its quiet bit, so a copy that computed with the
  // value would change the pattern.
  const double payload = fromBits(0x7ff4000000000abcull);  // a signaling NaN
  const double x[] = {payload, -0.0, 3, 4};
  std::vector<double> y(4, 9.0);
  copyStrided(4, x, 1, y.data(), 1);
  EXPECT_EQ(bitsOf(y), bitsOf(std::vector<double>(x, x + 4)));
  std::vector<double> r(4, 9.0);
  copyStrided(4, x, -1, r.data(), 1);
  EXPECT_EQ(r[0], 4.0);
  EXPECT_EQ(r[1], 3.0);
  EXPECT_EQ(bitsOf(r[2]), bitsOf(-0.0));
  EXPECT_EQ(bitsOf(r[3]), bitsOf(payload));
  std::vector<double> s(6, 9.0);
  // Starting at x + 1, the values -0.0, 3 and 4 land in cells 0, 2 and 4. The cells between them
  // must keep their 9.
  copyStrided(3, x + 1, 1, s.data(), 2);
  EXPECT_EQ(s[2], 3.0);
  EXPECT_EQ(s[4], 4.0);
  EXPECT_EQ(s[1], 9.0);
  const std::vector<uint64_t> before = bitsOf(s);
  copyStrided(0, x, 1, s.data(), 1);
  copyStrided(-4, x, 1, s.data(), 1);
  EXPECT_EQ(bitsOf(s), before);
}

// ---------------------------------------------------------------------------
// Array operations
// ---------------------------------------------------------------------------

TEST_F(VectorKernelsTest, DenseOperations) {
  QELAXArray<double> v = dense({3, 4, -1});
  QELAXArray<double> a = dense({1, 2, 10});
  QELAXArray<double> out = dense({0, 0, 0, 77});  // longer than used
  EXPECT_EQ(norm2(dense({3, 4})), 5.0);
  EXPECT_EQ(norm2(dense({})), 0.0);
  EXPECT_EQ(dotDense(v, a), 3 + 8 - 10);
  // The length is a's: the extra cell of the longer operand is not used.
  EXPECT_EQ(dotDense(dense({1, 1}), v), 7.0);

  // These operations replace the cells of out and do not add to them, so the results of one call
  // do not show in the next. The 77 in the fourth cell shows that the count does not come from the
  // longer output.
  scaleInto(v, 2.0, out);
  EXPECT_EQ(values(out), (std::vector<double>{6, 8, -2, 77}));
  addInto(v, a, out);
  EXPECT_EQ(values(out), (std::vector<double>{4, 6, 9, 77}));
  axpyInto(v, 3.0, a, out);
  EXPECT_EQ(values(out), (std::vector<double>{6, 10, 29, 77}));
  copyInto(v, out);
  EXPECT_EQ(values(out), (std::vector<double>{3, 4, -1, 77}));

  // The output may be an input.
  QELAXArray<double> w = dense({1, 2, 3});
  // w is both inputs and the output, giving 1 + 2 * 1 = 3 in the first cell. Clearing the output
  // before reading the inputs would break this.
  axpyInto(w, 2.0, w, w);
  EXPECT_EQ(values(w), (std::vector<double>{3, 6, 9}));
  divideBy(w, 3.0);
  EXPECT_EQ(values(w), (std::vector<double>{1, 2, 3}));
  fillValue(w, -0.5);
  EXPECT_EQ(values(w), (std::vector<double>{-0.5, -0.5, -0.5}));
  addInto(w, w, w);
  EXPECT_EQ(values(w), (std::vector<double>{-1, -1, -1}));
}

TEST_F(VectorKernelsTest, SparseOperations) {
  const QELAXArray<double> vals = dense({7, 9});
  // Positions are 1-based: 7 belongs in cell 2 and 9 in cell 5.
  const QELAXArray<int32_t> pos = ints({2, 5});

  // Starting from ones shows that sparseToDense clears the cells that pos does not name.
  QELAXArray<double> out = dense({1, 1, 1, 1, 1, 1});
  sparseToDense(vals, pos, out);
  EXPECT_EQ(values(out), (std::vector<double>{0, 7, 0, 0, 9, 0}));
  EXPECT_EQ(bitsOf(out[1]), bitsOf(0.0));  // +0

  const QELAXArray<double> in = dense({1, 2, 3, 4, 5, 6});
  // out still holds the densified vector here, and must be overwritten with in plus the sparse
  // entries: 2 + 7 = 9 and 5 + 9 = 14.
  addSparse(vals, pos, in, out);
  EXPECT_EQ(values(out), (std::vector<double>{1, 9, 3, 4, 14, 6}));
  // In place.
  QELAXArray<double> acc = dense({1, 2, 3, 4, 5, 6});
  addSparse(vals, pos, acc, acc);
  EXPECT_EQ(values(acc), (std::vector<double>{1, 9, 3, 4, 14, 6}));

  EXPECT_EQ(sparseDot(vals, pos, in), 7 * 2 + 9 * 5);
  EXPECT_EQ(sparseNorm2(dense({3, 4}), ints({1, 6})), 5.0);

  QELAXArray<double> d = dense({1, 1, 1, 1, 1, 1});
  // Scattering assigns 2 * 7 = 14 and 2 * 9 = 18; adding would give 15 and 19. Unlike
  // sparseToDense it leaves the other cells as they were.
  scatterScaled(vals, pos, 2.0, d);
  EXPECT_EQ(values(d), (std::vector<double>{1, 14, 1, 1, 18, 1}));

  // An empty sparse vector: sums are 0 and nothing is written; densifying
  // it clears the output.
  const QELAXArray<double> noVals;
  const QELAXArray<int32_t> noPos;
  EXPECT_EQ(sparseDot(noVals, noPos, in), 0.0);
  EXPECT_EQ(sparseNorm2(noVals, noPos), 0.0);
  scatterScaled(noVals, noPos, 2.0, d);
  EXPECT_EQ(values(d), (std::vector<double>{1, 14, 1, 1, 18, 1}));
  addSparse(noVals, noPos, in, out);
  EXPECT_EQ(values(out), values(in));
  sparseToDense(noVals, noPos, d);
  EXPECT_EQ(values(d), (std::vector<double>(6, 0.0)));
}

}  // namespace
