// The dense element store of the multi-dimensional arrays: every element
// of the shape in one contiguous buffer, first index fastest.
//
// MDArrayImpCArray<double> is what a non-sparse MDArray<double> holds
// (MAT_MDArray.h); the ranking of the graph library keeps its transition
// matrix and rank vectors in it. Its buffer holds exactly the element
// count (none for an empty shape), and every change of shape replaces the
// buffer by one of the new count, or keeps it when the count stays.
//
// Operations with another array take the contiguous paths when the other
// is exactly a MDArrayImpCArray<double> (a derived class takes the generic
// path of MAT_MDArrayImp.h). Scalar operations that change nothing (adding
// 0, multiplying, dividing or raising to 1) return at once. Permutations
// keep the leading dimensions that stay in place as contiguous runs;
// reductions of leading dimensions fold contiguous blocks; every other
// walk carries its linear position along.
//
// Reductions: sum from 0.0, product from 1.0, maximum and minimum from the
// group's first element; a group without elements (a reduced dimension of
// size 0) gives the start value, or NaN for the maximum and minimum.
// normalizeAlong with a dimension out of range is a failed check:
// "Dim <d> out of range 0..<dims - 1>" (MAT_MDArrayImpCArray line 751),
// exit status 1.
//
// Only MDArrayImpCArray<double> is instantiated.
#ifndef MAT_MDARRAYIMPCARRAY_H
#define MAT_MDARRAYIMPCARRAY_H

#include <memory>
#include <vector>

#include "MAT_MDArrayImp.h"

template <class T>
class MDArrayImpCArray : public MDArrayImpDense<T> {
 public:
  // No dimensions, no buffer.
  MDArrayImpCArray();
  // Every element fill; no buffer when the element count is 0.
  MDArrayImpCArray(const DimensionSizes& initialSizes, const T& fill);
  // Takes over a buffer of count elements: one dimension of size count.
  MDArrayImpCArray(std::unique_ptr<T[]> buffer, uint32_t count);
  // One dimension holding the values.
  explicit MDArrayImpCArray(const std::vector<T>& values);
  MDArrayImpCArray(const MDArrayImpCArray& other);
  MDArrayImpCArray& operator=(const MDArrayImpCArray& other) = delete;
  ~MDArrayImpCArray() override = default;

  // Overwrites the whole buffer from total() values.
  void setElements(const T* values);
  // The buffer (null for an empty shape).
  T* getData() { return data.get(); }
  const T* getData() const { return data.get(); }

  void setSizes(const DimensionSizes& newSizes) override { this->assignSizes(newSizes); }
  // Every new size at most the current one; the leading block is kept.
  void crop(const DimensionSizes& newSizes) override;
  void insertDimensions(const Dimensions& positions, const DimensionSizes& newSizes) override;
  void fixDimensions(const Dimensions& dimensions, const Indexes& indexes) override;

  MDArrayImp<T>* clone() const override;
  MDArrayImp<T>* createEmpty() const override;
  const T& element(uint32_t p) const override { return data[p]; }
  const T& elementAt(const Indexes& idx) const override { return data[this->offset(idx)]; }
  T sum() const override;
  T product() const override;
  uint32_t count(const T& value) const override;
  // The first largest element; all-zero indexes for an empty array.
  void maxPosition(Indexes& out) const override;
  void toVector(std::vector<T>& out) const override;
  MDArrayImp<T>* permute(const Dimensions& order) const override;
  void setElement(uint32_t p, const T& value) override { data[p] = value; }
  void setElementAt(const Indexes& idx, const T& value) override {
    data[this->offset(idx)] = value;
  }
  void add(const MDArrayImp<T>& other) override;
  void addScalar(const T& value) override;
  void subtract(const MDArrayImp<T>& other) override;
  void multiplyMatrix(const MDArrayImp<T>& other) override;
  void multiplyScalar(const T& value) override;
  void power(const T& p) override;
  void multiply(const MDArrayImp<T>& other) override;
  void multiplyAlong(const Dimensions& dimensions, const MDArrayImp<T>& other) override;
  void divideScalar(const T& value) override;
  void divide(const MDArrayImp<T>& other) override;
  void divideAlong(const Dimensions& dimensions, const MDArrayImp<T>& other) override;
  void normalizeAlong(uint32_t d) override;
  // New sizes with at least the current dimensions, none smaller than now.
  void resize(const DimensionSizes& newSizes, const T& fill) override;
  void sumAlong(const Dimensions& dimensions) override;
  void productAlong(const Dimensions& dimensions) override;
  void maxAlong(const Dimensions& dimensions) override;
  void minAlong(const Dimensions& dimensions) override;
  // normalizeAlong(0): every run of size[0] consecutive elements (a matrix
  // column) divided by its sum; a zero-sum run stays.
  virtual void normalizeColumns();

 private:
  // True when other is exactly this class.
  static const MDArrayImpCArray* sameClass(const MDArrayImp<T>& other);
  // Every element x becomes f(x).
  template <class F>
  void transformElements(F f);
  // Every element x becomes f(x, y), y the element of others (total()
  // values) at the same position.
  template <class F>
  void combineElements(const T* others, F f);
  template <class F>
  void applyElementwise(const MDArrayImp<T>& other, F f);
  template <class F>
  void applyAlong(const Dimensions& dimensions, const MDArrayImp<T>& other, F f);
  template <class F>
  void applyBlocks(const T* values, uint32_t count, F f);
  template <class F>
  void reduceAlong(const Dimensions& dimensions, F f);
  template <class F>
  void reduceLeading(uint32_t k, F f);
  template <class F>
  void reduceWalk(const Dimensions& dimensions, F f);
  // The body of resize and crop: a buffer of the new shape in which every
  // element whose indexes lie inside both shapes keeps its value and every
  // other one holds fill; the same element count only reshapes.
  void reshapeKeeping(const DimensionSizes& newSizes, const T& fill);
  // The buffer takes the new shape's elements: newData, newSizes.
  void install(std::unique_ptr<T[]> newData, const DimensionSizes& newSizes);

  std::unique_ptr<T[]> data;
};

extern template class MDArrayImpCArray<double>;

#endif
