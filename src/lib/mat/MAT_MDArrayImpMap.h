// The sparse element store of the multi-dimensional arrays: only the
// non-zero elements, in one ordered map from linear position to value.
//
// MDArrayImpMap<double> is what MDArray<double> (MAT_MDArray.h) holds when
// its constructor is asked for sparse storage; an array with few non-zero
// elements then costs memory and time in proportion to those elements, not
// to its shape. A stored value is never 0.0 (a result that becomes 0.0 or
// -0.0 is erased at once; NaN and the infinities are stored) and an absent
// position reads as 0.0. Every walk goes in ascending position, first index
// fastest, and results are built by appending in that order.
//
// Operations with another array take the map paths only when the other is
// exactly a MDArrayImpMap<double>; any other pair takes the generic paths
// of MAT_MDArrayImp.h. The element-wise operations of two maps, the scalar
// operations and power compute what the dense store computes: where a rule
// turns 0.0 into something else (adding a constant, multiplying by an
// infinity or NaN, dividing by 0.0 or NaN, raising to the power 0) every
// position becomes stored. The paths that visit the stored entries only
// treat an absent element as a structural zero: multiplyAlong and
// divideAlong along some of the dimensions (with an other of more than one
// element), multiplyMatrix, normalizeColumns and multiplying by 0.0 leave
// it 0.0 even where the dense store would compute NaN from an infinity or
// a NaN.
//
// Whole-array queries and reductions take the absent elements as 0.0 at
// their places in linear order (one 0.0 folded where the first of a
// group's absent elements lies): sum, product, count, maxPosition and the
// reductions along dimensions, over every dimension too, answer as a fold
// of every element in linear order does, NaN, infinities and overflow
// included.
//
// Positions given to setElement are not checked (a position past the
// element count is stored as a key); the walks that compute indexes, and
// save, only consider the positions below the element count.
// normalizeAlong with a dimension out of range is a failed check:
// "Dim <d> out of range 0..<dims - 1>" (MAT_MDArrayImpMap line 810),
// exit status 1.
//
// Only MDArrayImpMap<double> is instantiated.
#ifndef MAT_MDARRAYIMPMAP_H
#define MAT_MDARRAYIMPMAP_H

#include <map>
#include <memory>
#include <vector>

#include "MAT_MDArrayImp.h"

template <class T>
class MDArrayImpMap : public MDArrayImpSparse<T> {
 public:
  typedef std::map<uint32_t, T> Entries;

  // No dimensions, no entries.
  MDArrayImpMap();
  // Every position holds fill: nothing stored for a zero fill, every
  // position for any other.
  MDArrayImpMap(const DimensionSizes& initialSizes, const T& fill);
  // One dimension holding the values; the non-zero ones are stored.
  explicit MDArrayImpMap(const std::vector<T>& values);
  MDArrayImpMap(const MDArrayImpMap& other);
  MDArrayImpMap& operator=(const MDArrayImpMap& other) = delete;
  ~MDArrayImpMap() override = default;

  // The stored (non-zero) elements by linear position.
  const Entries& getEntries() const { return entries; }

  void setSizes(const DimensionSizes& newSizes) override { this->assignSizes(newSizes); }
  // Keeps the leading block of the new sizes (none larger than now).
  void crop(const DimensionSizes& newSizes) override;
  void insertDimensions(const Dimensions& positions, const DimensionSizes& newSizes) override;
  void fixDimensions(const Dimensions& dimensions, const Indexes& indexes) override;

  MDArrayImp<T>* clone() const override;
  MDArrayImp<T>* createEmpty() const override;
  // The stored value, or a shared constant 0.0 for an absent position.
  const T& element(uint32_t p) const override;
  T sum() const override;
  T product() const override;
  uint32_t count(const T& value) const override;
  // The first largest element in linear order, absent ones read as 0.0;
  // all-zero indexes for an array without elements.
  void maxPosition(Indexes& out) const override;
  void toVector(std::vector<T>& out) const override;
  MDArrayImp<T>* permute(const Dimensions& order) const override;
  // 0.0 erases; any other value is stored.
  void setElement(uint32_t p, const T& value) override;
  void add(const MDArrayImp<T>& other) override;
  void addScalar(const T& value) override;
  void subtract(const MDArrayImp<T>& other) override;
  void multiplyMatrix(const MDArrayImp<T>& other) override;
  // Multiplying by 0.0 erases every entry, NaN and infinities included.
  void multiplyScalar(const T& value) override;
  void power(const T& p) override;
  void multiply(const MDArrayImp<T>& other) override;
  void multiplyAlong(const Dimensions& dimensions, const MDArrayImp<T>& other) override;
  void divideScalar(const T& value) override;
  void divide(const MDArrayImp<T>& other) override;
  void divideAlong(const Dimensions& dimensions, const MDArrayImp<T>& other) override;
  void normalizeAlong(uint32_t d) override;
  // Grows the shape (same number of dimensions, no size smaller than now);
  // every element keeps its indexes, positions new to the shape hold fill.
  // The same element count only reshapes.
  void resize(const DimensionSizes& newSizes, const T& fill) override;
  void sumAlong(const Dimensions& dimensions) override;
  void productAlong(const Dimensions& dimensions) override;
  void maxAlong(const Dimensions& dimensions) override;
  void minAlong(const Dimensions& dimensions) override;
  // The bytes of the generic save (the sparse body), from the entries.
  void save(BinaryStreamWriter& writer) const override;
  // normalizeAlong(0): every run of size[0] consecutive positions (a
  // matrix column) divided by the sum of its stored values; a zero-sum run
  // stays, absent positions stay 0.0.
  virtual void normalizeColumns();

 private:
  typedef typename Entries::iterator Iterator;
  typedef typename Entries::const_iterator ConstIterator;

  // True when other is exactly this class.
  static const MDArrayImpMap* sameClass(const MDArrayImp<T>& other);
  // The end of the entries below the element count.
  ConstIterator inRangeEnd() const;
  Iterator inRangeEnd();
  // The number of entries below the element count.
  uint32_t storedCount() const;
  // The entry at `at` takes the value r, or is erased when r is 0.0;
  // returns the entry after it.
  Iterator storeOrErase(Iterator at, const T& r);
  // this[q] = f(this[q], other[q]) in one merge of both entry lists.
  template <class F>
  void mergeEntries(const MDArrayImpMap& other, F f);
  // mergeEntries when other is exactly this class, else the generic path.
  template <class F>
  void applyElementwise(const MDArrayImp<T>& other, F f);
  // this[q] = f(this[q]); every position when f(0.0) is not 0.0.
  template <class F>
  void transformEntries(F f);
  // f(entry) on the stored entries only, erasing the zeros.
  template <class F>
  void transformStored(F f);
  template <class F>
  void applyAlong(const Dimensions& dimensions, const MDArrayImpMap& other, F f, bool fillOnOne);
  template <class F>
  void reduceAlong(const Dimensions& dimensions, F f);
  MDArrayImpMap* permuteMap(const Dimensions& order) const;
  // The new entries and shape take over.
  void install(Entries& newEntries, const DimensionSizes& newSizes);

  static const T cvZero;

  Entries entries;
};

extern template class MDArrayImpMap<double>;

#endif
