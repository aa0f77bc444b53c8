// The multi-dimensional array of doubles as code outside the array family
// holds it: a small handle that shares one implementation among all its
// copies.
//
// MDArray<double> keeps its implementation (MAT_MDArrayImp.h) in a
// BASE_GEC_ReferenceCounter (BASE_GEC_ReferenceCounter.h): copying and
// passing arrays by value costs a count update, and a handle gets its own
// copy of the implementation only when it is about to change a shared one
// (copy-on-write). Reads never unshare; setAt with the value already
// stored and setSizes with the current sizes keep a shared implementation
// shared.
//
// The constructors make dense storage (MDArrayImpCArray<double>,
// MAT_MDArrayImpCArray.h), or the sparse map store (MDArrayImpMap<double>,
// MAT_MDArrayImpMap.h) when the sparse flag is set. The ranking of the
// graph library (GL_GraphBase.h) builds its transition matrix, rank vector
// and products with this handle. Code that needs an operation the handle
// does not forward calls makeUnique (to change) or get (to read) and uses
// the implementation directly.
//
// Any use of an empty handle other than isNull and releasing it ends the
// process with the report "No object exist" and exit status 1.
//
// Only MDArray<double> is instantiated.
#ifndef MAT_MDARRAY_H
#define MAT_MDARRAY_H

#include <vector>

#include "BASE_BinaryStream.h"
#include "BASE_GEC_ReferenceCounter.h"
#include "MAT_MDArrayImp.h"
#include "MAT_Printable.h"

template <class T>
class MDArray : public Printable, public Saveable {
 public:
  typedef BASE_GEC_ReferenceCounter<MDArrayImp<T>> Counter;

  // An empty handle.
  MDArray() = default;
  // Holds a newly created implementation (count 1).
  explicit MDArray(MDArrayImp<T>* created) : imp(created) {}
  // An array of those sizes with every element fill.
  MDArray(bool sparse, const DimensionSizes& sizes, const T& fill);
  // A one-dimensional array of the values.
  MDArray(bool sparse, const std::vector<T>& values);
  // Shares the other's implementation.
  MDArray(const MDArray& other) = default;
  // The matrix product a x b (b may be one-dimensional, a column); both
  // operands are left unchanged.
  MDArray(const MDArray& a, const MDArray& b);
  MDArray& operator=(const MDArray& other) = default;
  ~MDArray() override = default;

  // Read access; never unshares.
  const T& element(uint32_t p) const { return imp.get()->element(p); }
  const T& elementAt(const Indexes& idx) const { return imp.get()->elementAt(idx); }
  T sum() const { return imp.get()->sum(); }
  const DimensionSizes& getSizes() const { return imp.get()->getSizes(); }
  bool isSparse() const { return imp.get()->isSparse(); }
  bool isNull() const { return imp.isNull(); }

  // Stores value at idx; a shared implementation that already holds the
  // value there stays shared.
  void setAt(const Indexes& idx, const T& value);
  // Element by element this + other.
  MDArray& operator+=(const MDArray& other);
  // The matrix product this x other.
  MDArray& operator*=(const MDArray& other);
  // Reshape (same element count); the current sizes keep a shared
  // implementation shared.
  void setSizes(const DimensionSizes& sizes);

  std::ostream& print(std::ostream& out) const override { return imp.get()->print(out); }
  // The isSparse flag, then the implementation's byte form.
  void save(BinaryStreamWriter& writer) const override;

  // The implementation, to read; and to change, first made private.
  MDArrayImp<T>& get() const { return *imp.get(); }
  MDArrayImp<T>& makeUnique() { return *imp.makeUnique(); }
  bool isUnique() const { return imp.isUnique(); }
  const Counter& getCounter() const { return imp; }

 private:
  static MDArrayImp<T>* createImp(bool sparse, const DimensionSizes& sizes, const T& fill);
  static MDArrayImp<T>* createImp(bool sparse, const std::vector<T>& values);

  Counter imp;
};

extern template class MDArray<double>;

#endif
