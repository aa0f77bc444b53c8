// The element interface of the multi-dimensional arrays of doubles.
//
// MDArrayImp<double> is the virtual interface every element store
// implements on top of its shape (MDArrayImpBase, a virtual base, so each
// implementation has exactly one). MDArrayImpDense<double> and
// MDArrayImpSparse<double> are the two abstract branches that mark the
// storage kind; the concrete stores derive from them: the contiguous
// MDArrayImpCArray<double> (MAT_MDArrayImpCArray.h) and the ordered-map
// MDArrayImpMap<double> (MAT_MDArrayImpMap.h). Users hold an implementation only through
// the reference-counted handle MDArray<double> (MAT_MDArray.h);
// clone, createEmpty and permute hand a new implementation to the caller,
// who owns it.
//
// This interface implements what is common to every store: the text form
// (one element a line for one dimension; two-dimensional slices with a
// "(:,:,h...)" header each for three or more), the power rule, setDiagonal,
// indexed access through offset, the byte form written by save, and the
// generic element-wise paths that combine any two stores through element
// and setElement. A store takes its own faster path only when the other
// operand's exact dynamic type is its own class.
//
// Operations with two arrays expect matching shapes (equal totals,
// matching matrix sizes, or the other's sizes equal to this array's at the
// listed dimensions); the callers keep to them.
//
// Only MDArrayImp<double> is instantiated.
#ifndef MAT_MDARRAYIMP_H
#define MAT_MDARRAYIMP_H

#include <cstdint>
#include <vector>

#include "BASE_BinaryStream.h"
#include "MAT_MDArrayImpBase.h"

template <class T>
class MDArrayImp : public virtual MDArrayImpBase {
 public:
  ~MDArrayImp() override = default;

  // Generic text form, read through element and elementAt; nothing for an
  // array without elements.
  std::ostream& print(std::ostream& out) const override;

  // Same class, shape and elements.
  virtual MDArrayImp* clone() const = 0;
  // Same class, no dimensions.
  virtual MDArrayImp* createEmpty() const = 0;
  // The element at a linear position (a sparse store answers a shared zero
  // for an absent element).
  virtual const T& element(uint32_t p) const = 0;
  virtual const T& elementAt(const Indexes& idx) const { return element(offset(idx)); }
  virtual T sum() const = 0;
  virtual T product() const = 0;
  // The number of elements equal to the value.
  virtual uint32_t count(const T& value) const = 0;
  // The indexes of the first largest element in linear order.
  virtual void maxPosition(Indexes& out) const = 0;
  // Every element in linear order.
  virtual void toVector(std::vector<T>& out) const = 0;
  // Dimension k of the result is dimension order[k] of this array.
  virtual MDArrayImp* permute(const Dimensions& order) const = 0;
  virtual void setElement(uint32_t p, const T& value) = 0;
  virtual void setElementAt(const Indexes& idx, const T& value) { setElement(offset(idx), value); }
  // The element (i, i, ..., i) for i below minSize becomes value.
  virtual void setDiagonal(const T& value);
  // this[i] += other[i].
  virtual void add(const MDArrayImp& other) = 0;
  virtual void addScalar(const T& value) = 0;
  virtual void subtract(const MDArrayImp& other) = 0;
  // this becomes the matrix product this x other (other may be a column).
  virtual void multiplyMatrix(const MDArrayImp& other) = 0;
  virtual void multiplyScalar(const T& value) = 0;
  // Every element x becomes the power rule of x and p (MAT_FunctionObjects.h).
  virtual void power(const T& p);
  virtual void multiply(const MDArrayImp& other) = 0;
  // Every element times the element of other at this element's indexes
  // along the listed dimensions (other's dimension k runs along
  // dimensions[k]).
  virtual void multiplyAlong(const Dimensions& dimensions, const MDArrayImp& other) = 0;
  virtual void divideScalar(const T& value) = 0;
  // this[i] / other[i], a 0.0 element staying 0.0.
  virtual void divide(const MDArrayImp& other) = 0;
  virtual void divideAlong(const Dimensions& dimensions, const MDArrayImp& other) = 0;
  // Every vector along dimension d divided by its sum; a zero-sum vector
  // stays. A dimension out of range is a failed check (exit status 1).
  virtual void normalizeAlong(uint32_t d) = 0;
  // Grows the shape; elements keep their indexes, new ones get fill.
  virtual void resize(const DimensionSizes& newSizes, const T& fill) = 0;
  // Sum (product, maximum, minimum) over the listed ascending dimensions,
  // which are removed.
  virtual void sumAlong(const Dimensions& dimensions) = 0;
  virtual void productAlong(const Dimensions& dimensions) = 0;
  virtual void maxAlong(const Dimensions& dimensions) = 0;
  virtual void minAlong(const Dimensions& dimensions) = 0;
  // The shape, the isSparse flag, then the dense body (every element) or
  // the sparse body (the count of non-zero elements, then position and
  // value of each).
  virtual void save(BinaryStreamWriter& writer) const;

  // Copies every element of an implementation with the same total,
  // position by position.
  void copyElementsFrom(const MDArrayImp& other);

 protected:
  MDArrayImp() = default;
  MDArrayImp(const MDArrayImp& other) = default;
  MDArrayImp& operator=(const MDArrayImp& other) = default;

  // Generic element-wise path: for every position in ascending order,
  // this[p] = f(this[p], other[p]).
  template <class F>
  void applyGeneric(const MDArrayImp& other, F f) {
    const uint32_t n = total();
    for (uint32_t p = 0; p < n; ++p) {
      const T x = element(p);
      const T y = other.element(p);
      setElement(p, f(x, y));
    }
  }

  // Generic unary path: this[p] = f(this[p]).
  template <class F>
  void transformGeneric(F f) {
    const uint32_t n = total();
    for (uint32_t p = 0; p < n; ++p) {
      const T x = element(p);
      setElement(p, f(x));
    }
  }

  // Generic matrix product this x other: every result element (r, c)
  // summed from 0.0 in ascending inner index, both operands read through
  // element, and handed to store(r + c * rows, value) in ascending
  // position.
  template <class S>
  void multiplyMatrixGeneric(const MDArrayImp& other, const MatrixProductShape& shape,
                             S store) const {
    for (uint32_t c = 0; c < shape.columns; ++c) {
      for (uint32_t r = 0; r < shape.rows; ++r) {
        T accumulator = T(0);
        for (uint32_t k = 0; k < shape.inner; ++k) {
          accumulator += element(r + k * shape.rows) * other.element(k + c * shape.otherRows);
        }
        store(r + c * shape.rows, accumulator);
      }
    }
  }

  // Generic broadcast along dimensions: this array is walked with the
  // listed dimensions fastest (dimensions[0] first), then the others
  // ascending, and meets other's elements in linear order, other's total at
  // a time. Nothing happens when other has no dimensions or no elements.
  template <class F>
  void applyAlongGeneric(const Dimensions& dimensions, const MDArrayImp& other, F f) {
    if (other.getDimensionCount() == 0) return;
    const uint32_t n = total();
    const uint32_t m = other.total();
    if (n == 0 || m == 0) return;
    Dimensions order;
    walkOrder(dimensions, order);
    Indexes idx;
    idx.resize(getDimensionCount(), 0);
    uint32_t p = 0;
    uint32_t j = 0;
    for (uint32_t visited = 0; visited < n; ++visited) {
      const T x = element(p);
      const T y = other.element(j);
      setElement(p, f(x, y));
      if (++j == m) j = 0;
      walkStep(p, idx, order);
    }
  }
};

// The dense branch: isSparse answers false.
template <class T>
class MDArrayImpDense : public MDArrayImp<T> {
 public:
  ~MDArrayImpDense() override = default;
  bool isSparse() const override { return false; }

 protected:
  MDArrayImpDense() = default;
  MDArrayImpDense(const MDArrayImpDense& other) = default;
  MDArrayImpDense& operator=(const MDArrayImpDense& other) = default;
};

// The sparse branch: isSparse answers true, so that save writes the sparse
// body.
template <class T>
class MDArrayImpSparse : public MDArrayImp<T> {
 public:
  ~MDArrayImpSparse() override = default;
  bool isSparse() const override { return true; }

 protected:
  MDArrayImpSparse() = default;
  MDArrayImpSparse(const MDArrayImpSparse& other) = default;
  MDArrayImpSparse& operator=(const MDArrayImpSparse& other) = default;
};

extern template class MDArrayImp<double>;

#endif
