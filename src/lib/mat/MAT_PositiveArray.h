// Small growable vectors of unsigned 32-bit values: the shapes, positions
// and dimension lists of the multi-dimensional arrays.
//
// PositiveArrayBase holds the values and every operation; the subclasses
// only name the roles:
//   DimensionSizes  the size of each dimension of an array, with the cached
//                   product of the sizes (the array's element count);
//   PositiveArray   a plain list (the arrays keep their strides in one);
//   Indexes         a position in an array, one index per dimension;
//   Dimensions      a list of dimension numbers.
// The array family (MAT_MDArrayImp*.h, MAT_MDArray.h) and the ranking of
// the graph library build them directly. A vector saves itself to the
// library's binary stream as its count and values, and loads back from it;
// saveIntegerRun and loadIntegerRun write and read a run of values without
// the count, for callers that know the count themselves.
//
// Values, sums and differences are unsigned 32-bit and wrap. An element
// count is different: DimensionSizes computes its product in 64 bits, and
// a shape whose element count (or whose strides) do not fit the 32-bit
// positions is refused with the library's report and exit status 1
// (refuseOversizedShape) before any buffer is allocated for it.
//
// Positions and indexes given to the operations are not checked against
// the size (the callers keep them in range); buffers only grow, and a
// failed allocation throws std::bad_alloc with the vector unchanged.
#ifndef MAT_POSITIVEARRAY_H
#define MAT_POSITIVEARRAY_H

#include <cstddef>
#include <cstdint>

#include "BASE_BinaryStream.h"
#include "MAT_Printable.h"

class PositiveArrayBase : public Printable, public Saveable {
 public:
  PositiveArrayBase();
  // [a, b] in a buffer of capacity 2.
  PositiveArrayBase(uint32_t a, uint32_t b);
  // The other's capacity, holding its values.
  PositiveArrayBase(const PositiveArrayBase& other);
  // The stored count and values; capacity = size = count. The values are
  // taken as they arrive, so a corrupt count allocates no more than the
  // values present; a stream that ends or fails before the last value is
  // refused with the library's user report "Index vector stream ended
  // before value <i> of <count>" (or "... before its count") and exit
  // status 1.
  explicit PositiveArrayBase(BinaryStreamReader& reader);
  ~PositiveArrayBase() override;

  // "[ ]" when empty, else "[ 3, 4 ]".
  std::ostream& print(std::ostream& out) const override;
  // The count, then every value.
  void save(BinaryStreamWriter& writer) const override;

  virtual void swap(PositiveArrayBase& other);
  // resize(count), then the values copied from the pointer.
  virtual void assign(const uint32_t* values, uint32_t count);
  // The other's values behind this vector's; the buffer grows to exactly
  // the new count.
  virtual PositiveArrayBase& append(const PositiveArrayBase& other);
  // Merges values into a buffer of exactly size + values.size: walking the
  // result positions i, the next value j is placed when i >= positions[j],
  // else the next old value.
  virtual void insertAt(const PositiveArrayBase& values, const PositiveArrayBase& positions);
  // resize(count); positions from the old size on receive fill.
  virtual void resize(uint32_t count, uint32_t fill);
  // Grows the buffer to exactly count when needed (new values left undefined).
  virtual void resize(uint32_t count);
  // Doubles the capacity when full (1 from 0).
  virtual void pushBack(uint32_t value);
  // Drops the last value when there is one; returns the new size.
  virtual uint32_t popBack();
  // Size 0; the buffer stays.
  virtual void clear();
  // Odometer step, first position fastest: returns the position that took
  // the carry, or the size when every position wrapped to 0.
  virtual uint32_t increment(const PositiveArrayBase& limits);
  // value[k] = old value[positions[k]].
  virtual void select(const PositiveArrayBase& positions);
  // first, first + 1, ..., last (empty when last + 1 == first).
  virtual void setRange(uint32_t first, uint32_t last);
  // Removes the values at the given ascending, distinct positions.
  virtual void removePositions(const PositiveArrayBase& positions);
  // Removes the values at positions first .. last.
  virtual void removeRange(uint32_t first, uint32_t last);
  // Every value becomes value; returns the size.
  virtual uint32_t fill(uint32_t value);

  // Copies the other's values (not its capacity) through assign.
  PositiveArrayBase& operator=(const PositiveArrayBase& other);
  bool operator==(const PositiveArrayBase& other) const;
  bool operator!=(const PositiveArrayBase& other) const { return !(*this == other); }
  // For vectors of equal size: this value minus the other's at the last
  // position where they differ, as a signed number; 0 when all are equal.
  int32_t compare(const PositiveArrayBase& other) const;
  // Sum of this[i] * other[i] over this vector's positions (wrapping).
  uint32_t dot(const PositiveArrayBase& other) const;
  // 0 for an empty vector.
  uint32_t maxValue() const;
  uint32_t minValue() const;
  // How many leading values are start, start + 1, ...
  uint32_t rangePrefixLength(uint32_t start) const;
  // True when the values are exactly a, a + 1, ..., b.
  bool isRange(uint32_t a, uint32_t b) const;
  // Every value below the other's at the same position.
  bool allBelow(const PositiveArrayBase& other) const;
  // value[i] == other[order[i]] for every position i.
  bool equalsThrough(const PositiveArrayBase& other, const PositiveArrayBase& order) const;
  void sort();

  uint32_t& operator[](uint32_t i) { return data[i]; }
  const uint32_t& operator[](uint32_t i) const { return data[i]; }
  uint32_t& back() { return data[size - 1]; }
  const uint32_t& back() const { return data[size - 1]; }
  uint32_t getSize() const { return size; }
  uint32_t getCapacity() const { return capacity; }
  bool empty() const { return size == 0; }
  const uint32_t* getData() const { return data; }

 protected:
  // Grows the buffer to exactly newCapacity, keeping the values.
  void reserveExactly(uint32_t newCapacity);

  uint32_t* data;
  uint32_t size;
  uint32_t capacity;
};

class DimensionSizes : public PositiveArrayBase {
 public:
  DimensionSizes() : product(0) {}
  // A matrix shape (rows, columns).
  DimensionSizes(uint32_t a, uint32_t b);
  DimensionSizes(const DimensionSizes& other) = default;
  // Loaded values; the product is computed on demand.
  explicit DimensionSizes(BinaryStreamReader& reader) : PositiveArrayBase(reader), product(0) {}
  ~DimensionSizes() override = default;

  DimensionSizes& operator=(const DimensionSizes& other);

  void swap(PositiveArrayBase& other) override;
  void assign(const uint32_t* values, uint32_t count) override;
  PositiveArrayBase& append(const PositiveArrayBase& other) override;
  void insertAt(const PositiveArrayBase& values, const PositiveArrayBase& positions) override;
  void resize(uint32_t count, uint32_t fill) override;
  void resize(uint32_t count) override;
  void pushBack(uint32_t value) override;
  uint32_t popBack() override;
  void clear() override;
  uint32_t increment(const PositiveArrayBase& limits) override;
  void select(const PositiveArrayBase& positions) override;
  void setRange(uint32_t first, uint32_t last) override;
  void removePositions(const PositiveArrayBase& positions) override;
  void removeRange(uint32_t first, uint32_t last) override;
  uint32_t fill(uint32_t value) override;

  // The element count: 0 without values, else the product of the values,
  // cached. A product past the 32-bit positions is refused (the library's
  // report, exit status 1).
  uint32_t total() const;
  // The product in 64 bits, never refused: 0 without values or with a
  // zero value; any product past 2^32 - 1 answers 2^32.
  uint64_t exactTotal() const;
  // True when the element count is 0.
  bool isEmpty() const { return total() == 0; }
  // The cached product, 0 while it has to be recomputed.
  uint32_t cachedProduct() const { return product; }

 private:
  // product * factor when both are known and the result fits, else 0
  // (cleared).
  static uint32_t scaledProduct(uint32_t product, uint64_t factor);

  mutable uint32_t product;
};

class PositiveArray : public PositiveArrayBase {
 public:
  PositiveArray() = default;
  PositiveArray(uint32_t a, uint32_t b) : PositiveArrayBase(a, b) {}
  PositiveArray(const PositiveArray& other) = default;
  PositiveArray& operator=(const PositiveArray& other) = default;
  ~PositiveArray() override = default;
};

class Indexes : public PositiveArray {
 public:
  Indexes() = default;
  // A matrix position (row, column).
  Indexes(uint32_t a, uint32_t b) : PositiveArray(a, b) {}
  Indexes(const Indexes& other) = default;
  Indexes& operator=(const Indexes& other) = default;
  ~Indexes() override = default;
};

class Dimensions : public PositiveArray {
 public:
  Dimensions() = default;
  Dimensions(uint32_t a, uint32_t b) : PositiveArray(a, b) {}
  Dimensions(const Dimensions& other) = default;
  Dimensions& operator=(const Dimensions& other) = default;
  ~Dimensions() override = default;
};

// A run of n values on the binary stream, without a count: each value as a
// 4-byte integer, as an index vector stores its values after its count.
// The caller knows n (and gives room for n values when loading). A stream
// that ends or fails before the last value is refused with the library's
// user report "Integer run stream ended before value <i> of <n>" and exit
// status 1.
void saveIntegerRun(BinaryStreamWriter& writer, const uint32_t* values, uint32_t n);
void loadIntegerRun(BinaryStreamReader& reader, uint32_t* values, uint32_t n);

// The end of an array operation asked for a shape whose element count or
// strides do not fit the 32-bit positions: the library's internal report
// "Array sizes [ ... ] do not fit 32-bit element positions" at
// MAT_PositiveArray line 48, then exit status 1.
[[noreturn]] void refuseOversizedShape(const PositiveArrayBase& sizes);
// The same for a one-dimensional array of the given length: "Array length
// <n> does not fit 32-bit element positions".
[[noreturn]] void refuseOversizedLength(uint64_t length);
// The length of a vector as an element count, refused as above when it
// does not fit.
uint32_t checkedLength(size_t length);

#endif
