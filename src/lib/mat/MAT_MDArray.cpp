/*
 * Changing operations go through makeUnique before they touch the implementation, so other handles
 * sharing it keep their values, while reads use get. createImp picks the storage kind at
 * construction, and later calls are dispatched virtually to that store.
 */
#include "MAT_MDArray.h"

#include "MAT_MDArrayImpCArray.h"
#include "MAT_MDArrayImpMap.h"

template <class T>
MDArrayImp<T>* MDArray<T>::createImp(bool sparse, const DimensionSizes& sizes, const T& fill) {
  if (sparse) return new MDArrayImpMap<T>(sizes, fill);
  return new MDArrayImpCArray<T>(sizes, fill);
}

template <class T>
MDArrayImp<T>* MDArray<T>::createImp(bool sparse, const std::vector<T>& values) {
  if (sparse) return new MDArrayImpMap<T>(values);
  return new MDArrayImpCArray<T>(values);
}

template <class T>
MDArray<T>::MDArray(bool sparse, const DimensionSizes& sizes, const T& fill)
    : imp(createImp(sparse, sizes, fill)) {}

template <class T>
MDArray<T>::MDArray(bool sparse, const std::vector<T>& values) : imp(createImp(sparse, values)) {}

template <class T>
MDArray<T>::MDArray(const MDArray& a, const MDArray& b) : imp(a.imp) {
  // At this point a still shares the implementation, so makeUnique gives this handle its own copy
  // and the product overwrites only that.
  imp.makeUnique()->multiplyMatrix(*b.imp.get());
}

template <class T>
void MDArray<T>::setAt(const Indexes& idx, const T& value) {
  // A stored NaN compares unequal even to NaN, so writing one over another still unshares.
  if (!imp.isUnique() && imp.get()->elementAt(idx) == value) return;
  imp.makeUnique()->setElementAt(idx, value);
}

template <class T>
MDArray<T>& MDArray<T>::operator+=(const MDArray& other) {
  imp.makeUnique()->add(*other.imp.get());
  return *this;
}

template <class T>
MDArray<T>& MDArray<T>::operator*=(const MDArray& other) {
  imp.makeUnique()->multiplyMatrix(*other.imp.get());
  return *this;
}

template <class T>
void MDArray<T>::setSizes(const DimensionSizes& sizes) {
  if (!imp.isUnique() && imp.get()->getSizes() == sizes) return;
  imp.makeUnique()->setSizes(sizes);
}

template <class T>
void MDArray<T>::save(BinaryStreamWriter& writer) const {
  const MDArrayImp<T>* array = imp.get();
  // The generic MDArrayImp save writes this flag again after the sizes, so it then occurs twice in
  // the stream.
  writer << array->isSparse();
  array->save(writer);
}

template class MDArray<double>;
