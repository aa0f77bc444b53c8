// Shared pieces of the array library's tests: index vectors, dense and
// map arrays from literal lists, an array's elements as a plain vector,
// saved bytes, the library's reports, and a dense store of a derived class,
// which takes the generic paths.
#ifndef MAT_TESTKIT_H
#define MAT_TESTKIT_H

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MAT_MDArrayImpCArray.h"
#include "MAT_MDArrayImpMap.h"
#include "MAT_PositiveArray.h"
#include "qelax_basereport.h"

template <class V>
V matVec(std::initializer_list<uint32_t> values) {
  V v;
  for (uint32_t x : values) v.pushBack(x);
  return v;
}

inline DimensionSizes matSizes(std::initializer_list<uint32_t> values) {
  return matVec<DimensionSizes>(values);
}
inline Indexes matIdx(std::initializer_list<uint32_t> values) { return matVec<Indexes>(values); }
inline Dimensions matDims(std::initializer_list<uint32_t> values) {
  return matVec<Dimensions>(values);
}

inline std::vector<uint32_t> matValues(const PositiveArrayBase& v) {
  return std::vector<uint32_t>(v.getData(), v.getData() + v.getSize());
}

inline std::string matText(const Printable& p) {
  std::ostringstream out;
  p.print(out);
  return out.str();
}

// A dense array of the given sizes holding the values in linear order.
inline std::unique_ptr<MDArrayImpCArray<double>> matArray(const DimensionSizes& sizes,
                                                          const std::vector<double>& values) {
  std::unique_ptr<MDArrayImpCArray<double>> a(new MDArrayImpCArray<double>(sizes, 0.0));
  for (uint32_t p = 0; p < values.size() && p < a->total(); ++p) a->setElement(p, values[p]);
  return a;
}

// A map array of the given sizes holding the values in linear order (the
// zeros absent).
inline std::unique_ptr<MDArrayImpMap<double>> matMap(const DimensionSizes& sizes,
                                                     const std::vector<double>& values) {
  std::unique_ptr<MDArrayImpMap<double>> a(new MDArrayImpMap<double>(sizes, 0.0));
  for (uint32_t p = 0; p < values.size() && p < a->total(); ++p) a->setElement(p, values[p]);
  return a;
}

// Every element in linear order.
inline std::vector<double> matElements(const MDArrayImp<double>& a) {
  std::vector<double> out;
  for (uint32_t p = 0; p < a.total(); ++p) out.push_back(a.element(p));
  return out;
}

// 1, 2, ..., n.
inline std::vector<double> matCount(uint32_t n) {
  std::vector<double> out;
  for (uint32_t i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

// A dense store whose dynamic type is not MDArrayImpCArray<double>: every
// operation with another array takes the generic path.
class MatDerivedArray : public MDArrayImpCArray<double> {
 public:
  MatDerivedArray(const DimensionSizes& sizes, const std::vector<double>& values)
      : MDArrayImpBase(sizes), MDArrayImpCArray<double>(sizes, 0.0) {
    for (uint32_t p = 0; p < values.size() && p < total(); ++p) setElement(p, values[p]);
  }
};

// The bytes that write puts on a BinaryStreamWriter.
template <class F>
std::string matBytes(F write) {
  std::ostringstream bytes;
  BinaryStreamWriter writer(bytes);
  write(writer);
  return bytes.str();
}

// The bytes of an object's save (an index vector, an array implementation
// or a handle).
template <class S>
std::string matSaved(const S& object) {
  return matBytes([&object](BinaryStreamWriter& writer) { object.save(writer); });
}

inline std::string matReport(const std::string& message, const std::string& source,
                             unsigned line) {
  return qelaxBaseInternalReport(message, source, line);
}

#endif
