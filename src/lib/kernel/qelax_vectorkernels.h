// Double-precision vector kernels of the least-squares code, in the manner
// of the BLAS level-1 and level-2 routines, and element-wise operations
// over the framework's 1-based double arrays and sparse vectors.
//
// The least-squares statistics (qelax_lsdata.h) accumulate their packed
// co-moment matrix with packedRank1Update and pool two of them with axpy;
// the Cholesky selection state copies a packed matrix with copyStrided.
// The remaining kernels complete the set.
//
// Strided kernels work on raw, 0-based storage: n elements per vector and
// a stride per vector. With inc >= 0, logical element k lies at k * inc (a
// stride of 0 repeats the first element); with inc < 0 the vector is walked
// from its far end, element k lying at (n - 1 - k) * |inc|. A packed
// symmetric matrix keeps its upper triangle column after column: element
// (i, j), 0 <= i <= j < n, at j (j + 1) / 2 + i (1-based: cell
// i + j (j - 1) / 2). Only the storage flag "u" (lower case) selects that
// storage; any other flag makes the packed kernels skip the matrix work.
//
// Results are fixed bit for bit: every element is formed in the stated
// order, and the reductions add one term at a time in ascending index
// order. None of the kernels allocates or resizes; outputs must already
// be long enough, and an output may be one of the inputs.
#ifndef QELAX_VECTORKERNELS_H
#define QELAX_VECTORKERNELS_H

#include <cstdint>

#include "qelax_array.h"

// The 1-based cell of element (i, j), 1 <= i <= j, of a packed symmetric
// matrix.
inline int32_t packedCell(int32_t i, int32_t j) { return i + int32_t(int64_t(j) * (j - 1) / 2); }
// The same for (i, j) in either order.
inline int32_t symmetricPackedCell(int32_t i, int32_t j) {
  return i <= j ? packedCell(i, j) : packedCell(j, i);
}

// ---------------------------------------------------------------------------
// Strided kernels
// ---------------------------------------------------------------------------

// y := alpha x + y. Nothing for n < 1 or alpha == 0 (y keeps its bits even
// where x holds NaN or infinities).
void axpy(int32_t n, double alpha, const double* x, int32_t incx, double* y, int32_t incy);

// The sum of x[k] y[k], k ascending; 0 for n < 1.
double dot(int32_t n, const double* x, int32_t incx, const double* y, int32_t incy);

// y := x element by element, as 64-bit patterns (NaN payloads and signed
// zeros survive).
void copyStrided(int32_t n, const double* x, int32_t incx, double* y, int32_t incy);

// y := alpha A x + beta y with A symmetric in packed storage ap. y is
// scaled by beta only when incy is 1; the product is added only for the
// flag "u" with unit strides. Nothing for n <= 0, or for alpha 0 and beta 1.
void packedSymMatVec(const char* uplo, int32_t n, double alpha, const double* ap, const double* x,
                     int32_t incx, double beta, double* y, int32_t incy);

// A := alpha x x^T + A on packed storage ap. Nothing for n <= 0, alpha 0,
// a flag other than "u", or incx other than 1.
void packedRank1Update(const char* uplo, int32_t n, double alpha, const double* x, int32_t incx,
                       double* ap);

// ---------------------------------------------------------------------------
// Operations over 1-based arrays
// ---------------------------------------------------------------------------
// A sparse vector is a pair (values, positions) of equal size m: dense cell
// positions[k] holds values[k]; positions are 1-based and strictly
// ascending.

// sqrt of the sum of v[i]^2, i = 1 .. v.size.
double norm2(const QELAXArray<double>& v);
// The sum of a[i] b[i], i = 1 .. a.size.
double dotDense(const QELAXArray<double>& a, const QELAXArray<double>& b);
// out[i] := x v[i], i = 1 .. v.size.
void scaleInto(const QELAXArray<double>& v, double x, QELAXArray<double>& out);
// out[i] := a[i] + v[i], i = 1 .. v.size.
void addInto(const QELAXArray<double>& v, const QELAXArray<double>& a, QELAXArray<double>& out);
// out[i] := v[i] as a 64-bit pattern, i = 1 .. v.size.
void copyInto(const QELAXArray<double>& v, QELAXArray<double>& out);
// v[i] := v[i] / x.
void divideBy(QELAXArray<double>& v, double x);
// v[i] := x.
void fillValue(QELAXArray<double>& v, double x);
// out[i] := x a[i] + v[i], i = 1 .. v.size.
void axpyInto(const QELAXArray<double>& v, double x, const QELAXArray<double>& a,
              QELAXArray<double>& out);

// sqrt of the sum of values[k]^2, k = 1 .. positions.size.
double sparseNorm2(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions);
// The sum of dense[positions[k]] values[k], k = 1 .. positions.size.
double sparseDot(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions,
                 const QELAXArray<double>& dense);
// dense[positions[k]] := x values[k]; other cells untouched.
void scatterScaled(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions, double x,
                   QELAXArray<double>& dense);
// out[j] := values[p] + in[j] where the sparse vector has position j, else
// in[j]; j = 1 .. in.size.
void addSparse(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions,
               const QELAXArray<double>& in, QELAXArray<double>& out);
// out[j] := the sparse value at j, or +0; j = 1 .. out.size.
void sparseToDense(const QELAXArray<double>& values, const QELAXArray<int32_t>& positions,
                   QELAXArray<double>& out);

#endif
