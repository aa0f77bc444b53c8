/*
 * Keeps unsigned 32-bit values in one owned heap buffer described by data, size and capacity, and
 * adds a cached element count for shapes. Ordinary growth goes through reserveExactly, while
 * insertAt and select build a fresh buffer; all three allocate the new buffer before freeing the
 * old one. The shape overrides call the base version by qualified name and keep, update or zero
 * the cached product, where 0 makes total() compute it again. Streams that end early and shapes
 * that are too large finish in a report, while a value count past 32 bits throws std::bad_alloc.
 */
#include "MAT_PositiveArray.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "BASE_MlException.h"

namespace {
const char* const kThisFile = ".\\src\\lib\\mat\\MAT_PositiveArray";
// The reports carry these fixed numbers, whatever line the failing check stands on.
constexpr unsigned kOversizedShapeLine = 48;
constexpr unsigned kShortLoadLine = 66;

// Held in 64 bits so that comparisons, and kMaxPosition + 1 in exactTotal, do not wrap.
constexpr uint64_t kMaxPosition = std::numeric_limits<uint32_t>::max();

// A loaded vector reserves at most this many values ahead of those that
// arrived, so that a corrupt count allocates nothing large.
constexpr uint32_t kLoadPiece = 4096;

// A count of 0 gives a null buffer, which delete[] accepts; the copies guard against passing it to
// memcpy. The new values are uninitialized.
uint32_t* allocate(uint32_t count) { return count == 0 ? nullptr : new uint32_t[count]; }

// A stream that ends (or fails) inside a saved index vector or run of
// values: the library's user report, then exit status 1. Nothing of the
// vector is kept.
[[noreturn]] void refuseShortLoad(const std::string& missing, const char* what = "Index vector") {
  baseFailUser(std::string(what) + " stream ended before " + missing, kThisFile, kShortLoadLine);
}

// Turns a zero-based index into a one-based label: index 2 of 5 reads "value 3 of 5".
std::string valueOf(uint64_t index, uint32_t count) {
  return "value " + std::to_string(index + 1) + " of " + std::to_string(count);
}
}  // namespace

void refuseOversizedShape(const PositiveArrayBase& sizes) {
  std::ostringstream message;
  message << "Array sizes ";
  sizes.print(message);
  message << " do not fit 32-bit element positions";
  baseFailInternal(message.str(), kThisFile, kOversizedShapeLine);
}

void refuseOversizedLength(uint64_t length) {
  std::ostringstream message;
  message << "Array length " << length << " does not fit 32-bit element positions";
  baseFailInternal(message.str(), kThisFile, kOversizedShapeLine);
}

uint32_t checkedLength(size_t length) {
  // Must come before the cast, which would silently drop the high bits.
  if (length > kMaxPosition) refuseOversizedLength(length);
  return static_cast<uint32_t>(length);
}

// ---------------------------------------------------------------------------
// PositiveArrayBase
// ---------------------------------------------------------------------------

PositiveArrayBase::PositiveArrayBase() : data(nullptr), size(0), capacity(0) {}

PositiveArrayBase::PositiveArrayBase(uint32_t a, uint32_t b)
    : data(allocate(2)), size(2), capacity(2) {
  data[0] = a;
  data[1] = b;
}

PositiveArrayBase::PositiveArrayBase(const PositiveArrayBase& other)
    : Printable(other),
      Saveable(other),
      data(allocate(other.capacity)),
      size(other.size),
      capacity(other.capacity) {
  // Only the first size values are copied; the rest of the buffer stays uninitialized, as it may
  // be in the source.
  if (size > 0) std::memcpy(data, other.data, size * sizeof(uint32_t));
}

PositiveArrayBase::PositiveArrayBase(BinaryStreamReader& reader)
    : data(nullptr), size(0), capacity(0) {
  uint32_t count = 0;
  reader >> count;
  if (reader.failed()) refuseShortLoad("its count");
  // Values gather in a vector that grows with what arrives, and the exact buffer is allocated only
  // once all of them are there.
  std::vector<uint32_t> values;
  values.reserve(std::min(count, kLoadPiece));
  while (values.size() < count) {
    uint32_t value = 0;
    reader >> value;
    // Tested before the value is kept, so values.size() is still the zero-based index of the one
    // that is absent.
    if (reader.failed()) refuseShortLoad(valueOf(values.size(), count));
    values.push_back(value);
  }
  const uint32_t got = static_cast<uint32_t>(values.size());
  data = allocate(got);
  if (got > 0) std::memcpy(data, values.data(), got * sizeof(uint32_t));
  size = capacity = got;
}

PositiveArrayBase::~PositiveArrayBase() { delete[] data; }

std::ostream& PositiveArrayBase::print(std::ostream& out) const {
  if (size == 0) return out << "[ ]";
  out << "[ ";
  for (uint32_t i = 0; i < size; ++i) {
    if (i > 0) out << ", ";
    out << data[i];
  }
  return out << " ]";
}

void PositiveArrayBase::save(BinaryStreamWriter& writer) const {
  writer << size;
  saveIntegerRun(writer, data, size);
}

void saveIntegerRun(BinaryStreamWriter& writer, const uint32_t* values, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) writer << values[i];
}

void loadIntegerRun(BinaryStreamReader& reader, uint32_t* values, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    reader >> values[i];
    if (reader.failed()) refuseShortLoad(valueOf(i, n), "Integer run");
  }
}

// newCapacity must be at least size, since all current values are copied into the new buffer.
// Allocating first means a throw leaves the vector as it was.
void PositiveArrayBase::reserveExactly(uint32_t newCapacity) {
  uint32_t* grown = allocate(newCapacity);
  if (size > 0) std::memcpy(grown, data, size * sizeof(uint32_t));
  delete[] data;
  data = grown;
  capacity = newCapacity;
}

void PositiveArrayBase::swap(PositiveArrayBase& other) {
  if (&other == this) return;
  std::swap(data, other.data);
  std::swap(size, other.size);
  std::swap(capacity, other.capacity);
}

void PositiveArrayBase::assign(const uint32_t* values, uint32_t count) {
  // values may lie in this vector's own buffer, which then holds at least
  // count values and is not reallocated.
  PositiveArrayBase::resize(count);
  // The source may overlap the destination when it points into this buffer, hence memmove.
  if (count > 0 && values != data) std::memmove(data, values, count * sizeof(uint32_t));
}

PositiveArrayBase& PositiveArrayBase::append(const PositiveArrayBase& other) {
  if (other.size == 0) return *this;
  // Saved up front because size changes below. When other is this vector, other.data also follows
  // the reallocation, so [1, 2] appended to itself gives [1, 2, 1, 2].
  const uint32_t added = other.size;  // other may be this vector
  const uint64_t needed = uint64_t(size) + added;
  if (needed > kMaxPosition) throw std::bad_alloc();
  if (capacity < needed) reserveExactly(static_cast<uint32_t>(needed));
  std::memmove(data + size, other.data, added * sizeof(uint32_t));
  size += added;
  return *this;
}

// positions refer to the merged result, not to the old values, and should ascend. With old values
// [10, 20], values [5, 7] and positions [0, 2], the result is [5, 10, 7, 20]. There must be a
// position for each value.
void PositiveArrayBase::insertAt(const PositiveArrayBase& values,
                                 const PositiveArrayBase& positions) {
  if (values.size == 0) return;
  const uint64_t needed = uint64_t(size) + values.size;
  if (needed > kMaxPosition) throw std::bad_alloc();
  const uint32_t count = static_cast<uint32_t>(needed);
  uint32_t* merged = allocate(count);
  uint32_t j = 0;    // next value to place
  uint32_t old = 0;  // next old value
  for (uint32_t i = 0; i < count; ++i) {
    // Once the old values are used up, the remaining values follow them.
    const bool placeValue = j < values.size && (i >= positions.data[j] || old == size);
    merged[i] = placeValue ? values.data[j++] : data[old++];
  }
  delete[] data;
  data = merged;
  size = capacity = count;
}

void PositiveArrayBase::resize(uint32_t count, uint32_t fillValue) {
  // Taken before the resize overwrites size. When shrinking, old is at least count and the loop
  // does nothing.
  const uint32_t old = size;
  PositiveArrayBase::resize(count);
  for (uint32_t i = old; i < count; ++i) data[i] = fillValue;
}

void PositiveArrayBase::resize(uint32_t count) {
  if (capacity < count) reserveExactly(count);
  size = count;
}

void PositiveArrayBase::pushBack(uint32_t value) {
  // The 64-bit 1 keeps size + 1 from wrapping to 0 at the largest size.
  if (capacity < size + uint64_t(1)) {
    // Beyond half the range, doubling would wrap the 32-bit capacity to a small number.
    if (capacity > kMaxPosition / 2) throw std::bad_alloc();
    reserveExactly(capacity == 0 ? 1 : capacity * 2);
  }
  data[size++] = value;
}

uint32_t PositiveArrayBase::popBack() {
  if (size > 0) --size;
  return size;
}

void PositiveArrayBase::clear() { size = 0; }

// With limits [2, 3], [1, 0] becomes [0, 1] and returns 1, while [1, 2] wraps to [0, 0] and
// returns 2, the sign that the walk is over. limits needs at least as many values as this vector.
uint32_t PositiveArrayBase::increment(const PositiveArrayBase& limits) {
  for (uint32_t i = 0; i < size; ++i) {
    data[i] += 1;
    if (data[i] < limits.data[i]) return i;
    data[i] = 0;
  }
  return size;
}

void PositiveArrayBase::select(const PositiveArrayBase& positions) {
  const uint32_t count = positions.size;
  // The capacity never shrinks here, even when fewer values are chosen.
  const uint32_t newCapacity = std::max(capacity, count);
  uint32_t* chosen = allocate(newCapacity);
  // Reads the old buffer while writing another, so positions may repeat or come in any order: [10,
  // 20, 30] through [2, 0, 0] gives [30, 10, 10].
  for (uint32_t k = 0; k < count; ++k) chosen[k] = data[positions.data[k]];
  delete[] data;
  data = chosen;
  capacity = newCapacity;
  size = count;
}

void PositiveArrayBase::setRange(uint32_t first, uint32_t last) {
  // Unsigned arithmetic makes the count 0 when last + 1 equals first, also for first 0 and last
  // 2^32 - 1.
  const uint32_t count = last - first + 1;
  PositiveArrayBase::resize(count);
  for (uint32_t i = 0; i < count; ++i) data[i] = first + i;
}

// Compacts in place with write never ahead of read: [10, 20, 30, 40] without positions [1, 3]
// becomes [10, 30]. A position out of order or repeated would never match, and those after it
// would stay unremoved too.
void PositiveArrayBase::removePositions(const PositiveArrayBase& positions) {
  if (positions.size == 0) return;
  uint32_t write = 0;
  uint32_t next = 0;  // next position to remove
  for (uint32_t read = 0; read < size; ++read) {
    if (next < positions.size && positions.data[next] == read) {
      ++next;
      continue;
    }
    data[write++] = data[read];
  }
  size = write;
}

void PositiveArrayBase::removeRange(uint32_t first, uint32_t last) {
  const uint32_t removed = last - first + 1;
  // Moves the tail down in ascending order, so no value is overwritten before it is read. Removing
  // 1 .. 2 from [10, 20, 30, 40, 50] leaves [10, 40, 50].
  for (uint32_t i = last + 1; i < size; ++i) data[i - removed] = data[i];
  size -= removed;
}

uint32_t PositiveArrayBase::fill(uint32_t value) {
  for (uint32_t i = 0; i < size; ++i) data[i] = value;
  return size;
}

PositiveArrayBase& PositiveArrayBase::operator=(const PositiveArrayBase& other) {
  // Goes through the virtual assign, so a subclass override also runs.
  if (&other != this) assign(other.data, other.size);
  return *this;
}

bool PositiveArrayBase::operator==(const PositiveArrayBase& other) const {
  if (size != other.size) return false;
  for (uint32_t i = 0; i < size; ++i) {
    if (data[i] != other.data[i]) return false;
  }
  return true;
}

// The last position weighs most: [9, 1] against [0, 2] gives -1, whatever the first values are.
int32_t PositiveArrayBase::compare(const PositiveArrayBase& other) const {
  for (uint32_t i = size; i-- > 0;) {
    if (data[i] != other.data[i]) return static_cast<int32_t>(data[i] - other.data[i]);
  }
  return 0;
}

// With indexes [1, 2] and strides [1, 3] this gives 1 + 6 = 7, the linear position.
uint32_t PositiveArrayBase::dot(const PositiveArrayBase& other) const {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum += data[i] * other.data[i];
  return sum;
}

uint32_t PositiveArrayBase::maxValue() const {
  return size == 0 ? 0 : *std::max_element(data, data + size);
}

uint32_t PositiveArrayBase::minValue() const {
  return size == 0 ? 0 : *std::min_element(data, data + size);
}

// Starting at 0, [0, 1, 3] gives 2, because 3 breaks the run.
uint32_t PositiveArrayBase::rangePrefixLength(uint32_t start) const {
  uint32_t i = 0;
  while (i < size && data[i] == start + i) ++i;
  return i;
}

bool PositiveArrayBase::isRange(uint32_t a, uint32_t b) const {
  // The size test comes first and accepts an empty vector when b + 1 equals a.
  return size == b - a + 1 && rangePrefixLength(a) == size;
}

bool PositiveArrayBase::allBelow(const PositiveArrayBase& other) const {
  for (uint32_t i = 0; i < size; ++i) {
    if (!(data[i] < other.data[i])) return false;
  }
  return true;
}

// Holds when selecting order from other would give this vector's values. The size of other is not
// compared, and order needs a value for each position here.
bool PositiveArrayBase::equalsThrough(const PositiveArrayBase& other,
                                      const PositiveArrayBase& order) const {
  for (uint32_t i = 0; i < size; ++i) {
    if (data[i] != other.data[order.data[i]]) return false;
  }
  return true;
}

void PositiveArrayBase::sort() { std::sort(data, data + size); }

// ---------------------------------------------------------------------------
// DimensionSizes
// ---------------------------------------------------------------------------

uint32_t DimensionSizes::scaledProduct(uint32_t known, uint64_t factor) {
  // An unknown product stays unknown. A result too large for 32 bits also becomes 0, which leaves
  // the refusal to total().
  if (known == 0) return 0;
  const uint64_t scaled = uint64_t(known) * factor;
  return scaled > kMaxPosition ? 0 : static_cast<uint32_t>(scaled);
}

DimensionSizes::DimensionSizes(uint32_t a, uint32_t b)
    : PositiveArrayBase(a, b), product(scaledProduct(a, b)) {}

DimensionSizes& DimensionSizes::operator=(const DimensionSizes& other) {
  if (&other == this) return *this;
  assign(other.data, other.size);
  // Must follow assign, which zeroes the cached product.
  product = other.product;
  return *this;
}

void DimensionSizes::swap(PositiveArrayBase& other) {
  // Throws std::bad_cast for another kind of vector, before anything has been exchanged.
  DimensionSizes& sizes = dynamic_cast<DimensionSizes&>(other);
  if (&sizes == this) return;
  PositiveArrayBase::swap(sizes);
  std::swap(product, sizes.product);
}

void DimensionSizes::assign(const uint32_t* values, uint32_t count) {
  PositiveArrayBase::assign(values, count);
  product = 0;
}

PositiveArrayBase& DimensionSizes::append(const PositiveArrayBase& other) {
  if (product != 0 && other.getSize() > 0) {
    const DimensionSizes& sizes = dynamic_cast<const DimensionSizes&>(other);
    // Computed before the values are appended, since other may be this vector. Neither factor
    // exceeds 2^32, and the known one is below it, so the 64-bit multiplication cannot overflow.
    product = scaledProduct(product, sizes.exactTotal());
  }
  return PositiveArrayBase::append(other);
}

void DimensionSizes::insertAt(const PositiveArrayBase& values,
                              const PositiveArrayBase& positions) {
  PositiveArrayBase::insertAt(values, positions);
  product = 0;
}

void DimensionSizes::resize(uint32_t count, uint32_t fillValue) {
  if (count != size) product = 0;
  PositiveArrayBase::resize(count, fillValue);
}

void DimensionSizes::resize(uint32_t count) {
  if (count != size) product = 0;
  PositiveArrayBase::resize(count);
}

void DimensionSizes::pushBack(uint32_t value) {
  product = scaledProduct(product, value);
  PositiveArrayBase::pushBack(value);
}

uint32_t DimensionSizes::popBack() {
  if (size > 0 && product != 0) product /= data[size - 1];
  return PositiveArrayBase::popBack();
}

void DimensionSizes::clear() {
  PositiveArrayBase::clear();
  product = 0;
}

uint32_t DimensionSizes::increment(const PositiveArrayBase& limits) {
  product = 0;
  return PositiveArrayBase::increment(limits);
}

void DimensionSizes::select(const PositiveArrayBase& positions) {
  // An equal count is taken as a reordering, which leaves the product unchanged; positions of that
  // count must therefore not repeat.
  if (positions.getSize() != size) product = 0;
  PositiveArrayBase::select(positions);
}

void DimensionSizes::setRange(uint32_t first, uint32_t last) {
  PositiveArrayBase::setRange(first, last);
  product = 0;
}

void DimensionSizes::removePositions(const PositiveArrayBase& positions) {
  if (positions.getSize() > 0) product = 0;
  PositiveArrayBase::removePositions(positions);
}

void DimensionSizes::removeRange(uint32_t first, uint32_t last) {
  PositiveArrayBase::removeRange(first, last);
  product = 0;
}

uint32_t DimensionSizes::fill(uint32_t value) {
  product = 0;
  return PositiveArrayBase::fill(value);
}

uint64_t DimensionSizes::exactTotal() const {
  if (size == 0) return 0;
  uint64_t result = 1;
  bool over = false;
  for (uint32_t i = 0; i < size; ++i) {
    if (data[i] == 0) return 0;
    // Once over the limit, multiplying stops but the scan goes on, because a later zero still
    // makes the total 0: [65536, 65536] answers 2^32, while [65536, 65536, 0] answers 0.
    if (over) continue;
    result *= data[i];
    over = result > kMaxPosition;
  }
  return over ? kMaxPosition + 1 : result;
}

uint32_t DimensionSizes::total() const {
  // 0 means either unknown or truly zero, so a shape with a zero size is recomputed on each call.
  if (product != 0) return product;
  const uint64_t exact = exactTotal();
  if (exact > kMaxPosition) refuseOversizedShape(*this);
  product = static_cast<uint32_t>(exact);
  return product;
}
