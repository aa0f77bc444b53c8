/*
 * Implements printing, diagonal filling, powers, saving and copying on top of the virtual element
 * access alone, so the same code serves dense and sparse stores. The loops over linear positions
 * ascend from 0 to total, and that order fixes the layout of the saved body.
 */
#include "MAT_MDArrayImp.h"

#include <ostream>

#include "MAT_FunctionObjects.h"

template <class T>
std::ostream& MDArrayImp<T>::print(std::ostream& out) const {
  const uint32_t n = total();
  if (n == 0) return out;
  const uint32_t dims = getDimensionCount();
  if (dims == 1) {
    for (uint32_t p = 0; p < n; ++p) out << element(p) << std::endl;
    return out;
  }
  const uint32_t rows = sizes[0];
  const uint32_t columns = sizes[1];
  // The higher dimensions number the two-dimensional slices, the first
  // higher dimension fastest.
  DimensionSizes higherSizes;
  higherSizes.assign(sizes.getData() + 2, dims - 2);
  Indexes higher;
  higher.resize(dims - 2, 0);
  Indexes idx;
  idx.resize(dims, 0);
  // Sizes 2, 3, 4 hold 24 elements in slices of 6, which gives 4 slices; the early return for n ==
  // 0 keeps the divisor from being 0.
  const uint32_t slices = n / (rows * columns);
  for (uint32_t k = 0; k < slices; ++k) {
    for (uint32_t i = 2; i < dims; ++i) idx[i] = higher[i - 2];
    if (dims >= 3) {
      out << "(:,:";
      for (uint32_t i = 0; i < higher.getSize(); ++i) out << "," << higher[i];
      out << ")" << std::endl;
    }
    for (uint32_t r = 0; r < rows; ++r) {
      idx[0] = r;
      for (uint32_t c = 0; c < columns; ++c) {
        idx[1] = c;
        if (c > 0) out << " ";
        out << elementAt(idx);
      }
      out << std::endl;
    }
    if (k + 1 < slices) out << std::endl;
    higher.increment(higherSizes);
  }
  return out;
}

template <class T>
void MDArrayImp<T>::setDiagonal(const T& value) {
  const uint32_t n = minSize();
  Indexes idx;
  for (uint32_t i = 0; i < n; ++i) {
    idx.resize(getDimensionCount(), i);
    idx.fill(i);
    setElementAt(idx, value);
  }
}

template <class T>
void MDArrayImp<T>::power(const T& p) {
  // The exponent 0 turns zeros into ones, so the absent elements of a sparse store must be visited
  // too.
  transformGeneric(PowerOf<T>(p));
}

template <class T>
void MDArrayImp<T>::save(BinaryStreamWriter& writer) const {
  sizes.save(writer);
  const bool sparse = isSparse();
  writer << sparse;
  const uint32_t n = total();
  if (!sparse) {
    for (uint32_t p = 0; p < n; ++p) writer << static_cast<double>(element(p));
    return;
  }
  // The count must match the pairs that follow, and both tests compare with 0.0: a negative zero
  // is left out and a NaN is written. Elements 0, 5, 0, 7 give the count 2, then 1 and 5, 3 and 7.
  writer << static_cast<uint32_t>(n - count(T(0)));
  for (uint32_t p = 0; p < n; ++p) {
    const T& value = element(p);
    if (value == T(0)) continue;
    writer << p << static_cast<double>(value);
  }
}

template <class T>
void MDArrayImp<T>::copyElementsFrom(const MDArrayImp& other) {
  // This array's total bounds the loop, so other needs at least as many elements.
  const uint32_t n = total();
  for (uint32_t p = 0; p < n; ++p) {
    const T value = other.element(p);
    setElement(p, value);
  }
}

template class MDArrayImp<double>;
