// The vector kernels: strided BLAS-style loops and 1-based array operations.
#include "qelax_vectorkernels.h"

#include <cmath>
#include <cstring>

namespace {

// Offset of logical element 0 of a strided vector of n elements: a
// negative stride starts at the far end.
inline int64_t firstOffset(int32_t n, int32_t inc) {
  // With a negative stride, element 0 sits at the highest address and the walk runs back to offset
  // 0: n = 4 and inc = -2 give 3 * 2 = 6, then 4, 2, 0. Widening to 64 bits before negating and
  // multiplying keeps large lengths and strides from overflowing.
  return inc < 0 ? int64_t(n - 1) * -int64_t(inc) : 0;
}

// Just the first character counts and case matters: "u" selects upper storage, while "U" or null
// does not.
inline bool isUpperPacked(const char* uplo) { return uplo != nullptr && *uplo == 'u'; }

// A double moved as its bit pattern, so that no floating-point load can
// alter a NaN payload.
inline void copyBits(double* to, const double* from) { std::memcpy(to, from, sizeof(double)); }

}  // namespace

// ---------------------------------------------------------------------------
// Strided kernels
// ---------------------------------------------------------------------------

void axpy(int32_t n, double alpha, const double* x, int32_t incx, double* y, int32_t incy) {
  // A zero alpha leaves y untouched without reading x, so a NaN or infinity in x cannot reach y.
  if (n < 1 || alpha == 0.0) return;
  if (incx == 1 && incy == 1) {
    for (int32_t k = 0; k < n; ++k) y[k] = alpha * x[k] + y[k];
    return;
  }
  int64_t ix = firstOffset(n, incx);
  int64_t iy = firstOffset(n, incy);
  for (int32_t k = 0; k < n; ++k) {
    y[iy] = alpha * x[ix] + y[iy];
    ix += incx;
    iy += incy;
  }
}

double dot(int32_t n, const double* x, int32_t incx, const double* y, int32_t incy) {
  double sum = 0.0;
  if (n < 1) return sum;
  int64_t ix = firstOffset(n, incx);
  int64_t iy = firstOffset(n, incy);
  for (int32_t k = 0; k < n; ++k) {
    sum += x[ix] * y[iy];
    ix += incx;
    iy += incy;
  }
  return sum;
}

void copyStrided(int32_t n, const double* x, int32_t incx, double* y, int32_t incy) {
  if (n < 1) return;
  int64_t ix = firstOffset(n, incx);
  int64_t iy = firstOffset(n, incy);
  for (int32_t k = 0; k < n; ++k) {
    copyBits(y + iy, x + ix);
    ix += incx;
    iy += incy;
  }
}

void packedSymMatVec(const char* uplo, int32_t n, double alpha, const double* ap, const double* x,
                     int32_t incx, double beta, double* y, int32_t incy) {
  // A zero alpha alone does not end the call, because y must still be scaled by beta.
  if (n <= 0 || (alpha == 0.0 && beta == 1.0)) return;
  if (incy == 1) {
    // y is multiplied even when beta is 0, so it must hold initialized values on entry.
    for (int32_t i = 0; i < n; ++i) y[i] = beta * y[i];
  }
  if (!isUpperPacked(uplo) || incx != 1 || incy != 1) return;
  int64_t kk = 0;
  for (int32_t j = 0; j < n; ++j) {
    // Column j holds the j + 1 entries from row 0 down to the diagonal. Each entry above the
    // diagonal serves twice: t1 carries it into y[i], and t2 gathers its mirror image for y[j].
    // With ap = {1, 2, 3}, x = {1, 1}, alpha 1 and y zero, y becomes {1, 0}, then {3, 5}. x must
    // not overlap y, since x is still read after y has changed.
    const double t1 = alpha * x[j];
    double t2 = 0.0;
    const double* column = ap + kk;
    for (int32_t i = 0; i < j; ++i) {
      y[i] = t1 * column[i] + y[i];
      t2 = t2 + x[i] * column[i];
    }
    y[j] = (t1 * column[j] + alpha * t2) + y[j];
    // Column starts run 0, 1, 3, 6, as each column is one entry longer than the last.
    kk += j + 1;
  }
}

void packedRank1Update(const char* uplo, int32_t n, double alpha, const double* x, int32_t incx,
                       double* ap) {
  if (n <= 0 || alpha == 0.0 || !isUpperPacked(uplo) || incx != 1) return;
  int64_t kk = 0;
  for (int32_t j = 0; j < n; ++j) {
    const double t = alpha * x[j];
    double* column = ap + kk;
    // Adds alpha * x * x' to the stored triangle, diagonal included: x = {1, 2} with alpha 1 adds
    // {1, 2, 4} to ap.
    for (int32_t i = 0; i <= j; ++i) column[i] = t * x[i] + column[i];
    kk += j + 1;
  }
}

// ---------------------------------------------------------------------------
// Operations over 1-based arrays
// ---------------------------------------------------------------------------

double norm2(const QELAXArray<double>& v) {
  double sum = 0.0;
  const int32_t n = v.getSize();
  for (int32_t i = 1; i <= n; ++i) sum += v[i] * v[i];
  return std::sqrt(sum);
}

double dotDense(const QELAXArray<double>& a, const QELAXArray<double>& b) {
  double sum = 0.0;
  const int32_t n = a.getSize();
  // The length comes from a, so b needs at least as many elements.
  for (int32_t i = 1; i <= n; ++i) sum += a[i] * b[i];
  return sum;
}

void scaleInto(const QELAXArray<double>& v, double x, QELAXArray<double>& out) {
  const int32_t n = v.getSize();
  // out is not resized here and must already hold v's length.
  for (int32_t i = 1; i <= n; ++i) out[i] = x * v[i];
}

void addInto(const QELAXArray<double>& v, const QELAXArray<double>& a, QELAXArray<double>& out) {
  const int32_t n = v.getSize();
  for (int32_t i = 1; i <= n; ++i) out[i] = a[i] + v[i];
}

void copyInto(const QELAXArray<double>& v, QELAXArray<double>& out) {
  const int32_t n = v.getSize();
  for (int32_t i = 1; i <= n; ++i) copyBits(&out[i], &v[i]);
}

void divideBy(QELAXArray<double>& v, double x) {
  const int32_t n = v.getSize();
  for (int32_t i = 1; i <= n; ++i) v[i] = v[i] / x;
}

void fillValue(QELAXArray<double>& v, double x) {
  const int32_t n = v.getSize();
  for (int32_t i = 1; i <= n; ++i) v[i] = x;
}

void axpyInto(const QELAXArray<double>& v, double x, const QELAXArray<double>& a,
              QELAXArray<double>& out) {
  const int32_t n = v.getSize();
  for (int32_t i = 1; i <= n; ++i) out[i] = x * a[i] + v[i];
}

double sparseNorm2(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions) {
  double sum = 0.0;
  const int32_t m = positions.getSize();
  // The count comes from positions; unlisted elements are zeros and would add nothing to the norm.
  for (int32_t k = 1; k <= m; ++k) sum += values[k] * values[k];
  return std::sqrt(sum);
}

double sparseDot(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions,
                 const QELAXArray<double>& dense) {
  double sum = 0.0;
  const int32_t m = positions.getSize();
  for (int32_t k = 1; k <= m; ++k) sum += dense[positions[k]] * values[k];
  return sum;
}

void scatterScaled(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions, double x,
                   QELAXArray<double>& dense) {
  const int32_t m = positions.getSize();
  // Unlisted elements of dense keep their old values; if a position repeats, its last value wins.
  for (int32_t k = 1; k <= m; ++k) dense[positions[k]] = x * values[k];
}

void addSparse(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions,
               const QELAXArray<double>& in, QELAXArray<double>& out) {
  const int32_t n = in.getSize();
  const int32_t m = positions.getSize();
  int32_t p = 1;
  for (int32_t j = 1; j <= n; ++j) {
    // One forward pass merges both sequences, so positions must be strictly ascending: a repeated
    // or smaller position would hold p back and drop all later values. Positions {2, 4} with
    // values {5, 7} turn {1, 1, 1, 1} into {1, 6, 1, 8}. Testing p first avoids reading past the
    // end.
    if (p <= m && positions[p] == j) {
      out[j] = values[p] + in[j];
      ++p;
    } else {
      out[j] = in[j];
    }
  }
}

void sparseToDense(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions,
                   QELAXArray<double>& out) {
  // The caller sizes out beforehand; its size sets the dense length.
  const int32_t n = out.getSize();
  const int32_t m = positions.getSize();
  int32_t p = 1;
  for (int32_t j = 1; j <= n; ++j) {
    if (p <= m && positions[p] == j) {
      copyBits(&out[j], &values[p]);
      ++p;
    } else {
      // Unlike scatterScaled, this clears the gaps, so nothing of out's earlier content survives.
      out[j] = 0.0;
    }
  }
}
