// The arithmetic of the array operations, written once as small function
// objects that the storage classes apply element by element.
//
// Binary objects combine an element x of the array operated on with an
// element y of the other operand; unary ones carry their constant. The
// "zero kept" divisions leave an element that is 0.0 at 0.0 (a NaN is not
// 0.0), so that dividing never fills the zeros of a sparse array. The
// reductions fold the elements of a group: the sum starts from 0.0, the
// product from 1.0, the maximum and minimum from the group's first element
// (an equal or unordered later element never replaces the earlier one).
// Asking a reduction without a start value for it is a failed check: the
// library's report "no start value" (MAT_FunctionObjects line 80) and exit
// status 1.
//
// Used by the storage classes (MAT_MDArrayImpCArray.h, MAT_MDArrayImpMap.h)
// and the generic paths of MDArrayImp<double> (MAT_MDArrayImp.h).
#ifndef MAT_FUNCTIONOBJECTS_H
#define MAT_FUNCTIONOBJECTS_H

#include <cmath>
#include <cstdint>
#include <limits>

template <class T>
struct Plus {
  T operator()(const T& x, const T& y) const { return x + y; }
};

template <class T>
struct Minus {
  T operator()(const T& x, const T& y) const { return x - y; }
};

template <class T>
struct Multiplies {
  T operator()(const T& x, const T& y) const { return x * y; }
};

template <class T>
struct Divides {
  T operator()(const T& x, const T& y) const { return x / y; }
};

template <class T>
struct DividesZeroKept {
  T operator()(const T& x, const T& y) const { return x == T(0) ? T(0) : x / y; }
};

// Products of unsigned 32-bit integers, wrapping.
struct MultipliesUnsigned {
  uint32_t operator()(uint32_t x, uint32_t y) const { return x * y; }
};

template <class T>
struct AddConstant {
  T c;
  explicit AddConstant(const T& constant) : c(constant) {}
  T operator()(const T& x) const { return c + x; }
};

template <class T>
struct MultiplyConstant {
  T c;
  explicit MultiplyConstant(const T& constant) : c(constant) {}
  T operator()(const T& x) const { return c * x; }
};

template <class T>
struct DivideConstant {
  T c;
  explicit DivideConstant(const T& constant) : c(constant) {}
  T operator()(const T& x) const { return x / c; }
};

template <class T>
struct DivideConstantZeroKept {
  T c;
  explicit DivideConstantZeroKept(const T& constant) : c(constant) {}
  T operator()(const T& x) const { return x == T(0) ? T(0) : x / c; }
};

// The power rule: x for the exponent 1, else 1 for the exponent 0 (zeros
// included), else 0 for a zero, else pow(x, p). Comparisons are exact.
template <class T>
struct PowerOf {
  T p;
  explicit PowerOf(const T& exponent) : p(exponent) {}
  T operator()(const T& x) const {
    if (p == T(1)) return x;
    if (p == T(0)) return T(1);
    if (x == T(0)) return T(0);
    return std::pow(x, p);
  }
};

// The failed check of a start value asked from a reduction that has none.
[[noreturn]] void reportNoStartValue();

template <class T>
struct SumReduction {
  static constexpr bool hasStartValue = true;
  static T startValue() { return T(0); }
  T operator()(const T& accumulator, const T& x) const { return accumulator + x; }
};

template <class T>
struct ProductReduction {
  static constexpr bool hasStartValue = true;
  static T startValue() { return T(1); }
  T operator()(const T& accumulator, const T& x) const { return accumulator * x; }
};

template <class T>
struct MaxReduction {
  static constexpr bool hasStartValue = false;
  static T startValue() { reportNoStartValue(); }
  T operator()(const T& accumulator, const T& x) const { return accumulator < x ? x : accumulator; }
};

template <class T>
struct MinReduction {
  static constexpr bool hasStartValue = false;
  static T startValue() { reportNoStartValue(); }
  T operator()(const T& accumulator, const T& x) const { return accumulator > x ? x : accumulator; }
};

// The fold of a group without elements: the reduction's start value, or
// NaN for a reduction that has none.
template <class T, class F>
T emptyReduction() {
  if constexpr (F::hasStartValue) {
    return F::startValue();
  } else {
    return std::numeric_limits<T>::quiet_NaN();
  }
}

// The fold of a group's first element: from the start value, or the
// element itself for a reduction without one.
template <class T, class F>
T firstReduction(F f, const T& first) {
  if constexpr (F::hasStartValue) {
    return f(F::startValue(), first);
  } else {
    return first;
  }
}

#endif
