/*
 * Implements the dense store of a multi-dimensional array, where one buffer of total() elements is
 * read through the sizes and strides inherited from the shape base. Shape changes, matrix products
 * and reductions follow one pattern: build a second buffer while the old shape still describes the
 * old data, then hand both to install. When the element count stays the same, the shape operations
 * skip the copy and only call assignSizes. Arithmetic with another array first asks sameClass
 * whether the other buffer can be read directly and otherwise goes to the generic routines of the
 * base. Walks that are not contiguous rely on walkStep, which uses this array's current sizes and
 * strides, so the moment at which a new shape is assigned matters.
 */
#include "MAT_MDArrayImpCArray.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "MAT_FunctionObjects.h"

namespace {
// Passed to checkDimension as the source name for its report, so changing this text changes the
// message.
const char* const kThisFile = ".\\src\\lib\\mat\\MAT_MDArrayImpCArray";

// The elements of a new buffer are uninitialised for double, so every caller has to write all
// count of them before the buffer is read. A count of 0 gives a null pointer instead of a
// zero-length allocation.
template <class T>
std::unique_ptr<T[]> allocate(uint32_t count) {
  return count == 0 ? std::unique_ptr<T[]>() : std::unique_ptr<T[]>(new T[count]);
}

// Copies every element whose indexes lie inside both shapes (dimensions
// beyond a shape's count taken at index 0) from src to dst, in runs along
// dimension 0.
template <class T>
void copyOverlap(const T* src, const DimensionSizes& srcSizes, const PositiveArray& srcStrides,
                 T* dst, const DimensionSizes& dstSizes, const PositiveArray& dstStrides) {
  // For a 3 x 2 source and a 2 x 4 destination the extents are 2 and 2. The first run copies
  // positions 0-1 to 0-1; then the source moves by its stride 3 and the destination by its stride
  // 2, so positions 3-4 go to 2-3.
  const uint32_t srcDims = srcSizes.getSize();
  const uint32_t dstDims = dstSizes.getSize();
  if (srcDims == 0 || dstDims == 0) return;
  const uint32_t dims = std::max(srcDims, dstDims);
  std::vector<uint32_t> extent(dims);
  for (uint32_t i = 0; i < dims; ++i) {
    const uint32_t a = i < srcDims ? srcSizes[i] : 1;
    const uint32_t b = i < dstDims ? dstSizes[i] : 1;
    extent[i] = std::min(a, b);
    // An extent of 0 means the shapes share no element. Leaving here also guarantees that the
    // do-first loop below has at least one valid run to copy.
    if (extent[i] == 0) return;
  }
  std::vector<uint32_t> idx(dims, 0);
  uint32_t from = 0;
  uint32_t to = 0;
  for (;;) {
    std::copy(src + from, src + from + extent[0], dst + to);
    uint32_t i = 1;
    for (; i < dims; ++i) {
      // A dimension that one shape lacks has extent 1, so it is never stepped along; the stride 0
      // only avoids reading past the end of that shape's strides.
      const uint32_t fromStride = i < srcDims ? srcStrides[i] : 0;
      const uint32_t toStride = i < dstDims ? dstStrides[i] : 0;
      if (++idx[i] < extent[i]) {
        from += fromStride;
        to += toStride;
        break;
      }
      // Dimension i is exhausted: both positions go back to its index 0 and the carry moves to the
      // next dimension. When the carry passes the last one, every run has been copied.
      from -= (extent[i] - 1) * fromStride;
      to -= (extent[i] - 1) * toStride;
      idx[i] = 0;
    }
    if (i == dims) return;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

template <class T>
MDArrayImpCArray<T>::MDArrayImpCArray() : MDArrayImpBase() {}

// The base is constructed before data, so total() already describes the new shape when the buffer
// is allocated.
template <class T>
MDArrayImpCArray<T>::MDArrayImpCArray(const DimensionSizes& initialSizes, const T& fill)
    : MDArrayImpBase(initialSizes), data(allocate<T>(this->total())) {
  std::fill_n(data.get(), this->total(), fill);
}

// count must be the real length of buffer, which cannot be checked here. A count of 0 leaves an
// array without dimensions, as permute uses for empty results before it sets the sizes.
template <class T>
MDArrayImpCArray<T>::MDArrayImpCArray(std::unique_ptr<T[]> buffer, uint32_t count)
    : MDArrayImpBase(count), data(std::move(buffer)) {}

template <class T>
MDArrayImpCArray<T>::MDArrayImpCArray(const std::vector<T>& values)
    : MDArrayImpBase(checkedLength(values.size())), data(allocate<T>(this->total())) {
  std::copy(values.begin(), values.end(), data.get());
}

// MDArrayImpBase has to be named here: as a virtual base it is initialised by the most derived
// class, and without this entry the copy would start with no dimensions. The elements are copied
// into a buffer of their own.
template <class T>
MDArrayImpCArray<T>::MDArrayImpCArray(const MDArrayImpCArray& other)
    : MDArrayImpBase(other), MDArrayImpDense<T>(other), data(allocate<T>(other.total())) {
  std::copy(other.data.get(), other.data.get() + other.total(), data.get());
}

template <class T>
void MDArrayImpCArray<T>::setElements(const T* values) {
  std::copy(values, values + this->total(), data.get());
}

// newData must hold exactly newSizes.total() elements; nothing compares them. The old buffer is
// freed by the move, so callers must have finished reading data, and pointers obtained from
// getData() no longer hold afterwards.
template <class T>
void MDArrayImpCArray<T>::install(std::unique_ptr<T[]> newData, const DimensionSizes& newSizes) {
  data = std::move(newData);
  this->assignSizes(newSizes);
}

// typeid of the reference gives the dynamic type, so a derived class yields null just like another
// storage. A non-null result lets the caller read the other array's data member directly.
template <class T>
const MDArrayImpCArray<T>* MDArrayImpCArray<T>::sameClass(const MDArrayImp<T>& other) {
  if (typeid(other) != typeid(MDArrayImpCArray<T>)) return nullptr;
  return static_cast<const MDArrayImpCArray<T>*>(&other);
}

// The caller owns the returned object; the same holds for createEmpty and permute.
template <class T>
MDArrayImp<T>* MDArrayImpCArray<T>::clone() const {
  return new MDArrayImpCArray<T>(*this);
}

template <class T>
MDArrayImp<T>* MDArrayImpCArray<T>::createEmpty() const {
  return new MDArrayImpCArray<T>();
}

// ---------------------------------------------------------------------------
// Whole-array queries
// ---------------------------------------------------------------------------

template <class T>
T MDArrayImpCArray<T>::sum() const {
  T result = T(0);
  const uint32_t n = this->total();
  for (uint32_t i = 0; i < n; ++i) result += data[i];
  return result;
}

template <class T>
T MDArrayImpCArray<T>::product() const {
  T result = T(1);
  const uint32_t n = this->total();
  for (uint32_t i = 0; i < n; ++i) result *= data[i];
  return result;
}

// Elements are compared with ==, so counting NaN gives 0, and 0.0 and -0.0 count as the same
// value.
template <class T>
uint32_t MDArrayImpCArray<T>::count(const T& value) const {
  uint32_t result = 0;
  const uint32_t n = this->total();
  for (uint32_t i = 0; i < n; ++i) result += data[i] == value ? 1 : 0;
  return result;
}

template <class T>
void MDArrayImpCArray<T>::maxPosition(Indexes& out) const {
  const uint32_t n = this->total();
  if (n == 0) {
    // Nothing to find (and no position to read indexes from).
    out.resize(this->getDimensionCount());
    out.fill(0);
    return;
  }
  // The strict comparison keeps the earliest of equal maxima: for 3, 7, 7 the position is 1.
  uint32_t best = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (data[i] > data[best]) best = i;
  }
  this->indexesOf(best, out);
}

template <class T>
void MDArrayImpCArray<T>::toVector(std::vector<T>& out) const {
  out.assign(data.get(), data.get() + this->total());
}

// ---------------------------------------------------------------------------
// Shape changes
// ---------------------------------------------------------------------------

template <class T>
MDArrayImp<T>* MDArrayImpCArray<T>::permute(const Dimensions& order) const {
  // Dimension k of the result is dimension order[k] of this array, so order has to list each
  // dimension exactly once; otherwise the n gathered elements would not match the new sizes. An
  // order that changes nothing is answered with a plain copy.
  const uint32_t dims = this->getDimensionCount();
  if (order.getSize() == dims && order.rangePrefixLength(0) == dims) return clone();
  DimensionSizes newSizes;
  newSizes.resize(order.getSize());
  for (uint32_t k = 0; k < order.getSize(); ++k) newSizes[k] = this->sizes[order[k]];
  const uint32_t n = this->total();
  std::unique_ptr<T[]> gathered = allocate<T>(n);
  if (n > 0) {
    Indexes idx;
    idx.resize(dims, 0);
    uint32_t p = 0;
    // For sizes 2 x 3 x 4 and order (0, 2, 1), dimension 0 stays in place, so runs of strides[1] =
    // 2 elements are copied while the walk covers (2, 1). The runs start at 0, 6, 12, 18, then 2,
    // 8 and so on, filling a 2 x 4 x 3 result front to back.
    const uint32_t kept = order.rangePrefixLength(0);
    if (kept > 0) {
      // The leading dimensions that stay in place are runs of this length.
      const uint32_t run = kept < dims ? this->strides[kept] : n;
      Dimensions rest;
      rest.assign(order.getData() + kept, order.getSize() - kept);
      for (uint32_t q = 0; q < n; q += run) {
        std::copy(data.get() + p, data.get() + p + run, gathered.get() + q);
        this->walkStep(p, idx, rest);
      }
    } else {
      for (uint32_t q = 0; q < n; ++q) {
        gathered[q] = data[p];
        this->walkStep(p, idx, order);
      }
    }
  }
  // The result starts as one dimension of n elements, and setSizes then gives it the permuted
  // shape over the same linear order. The unique_ptr owns it until release passes it to the
  // caller.
  std::unique_ptr<MDArrayImpCArray<T>> result(new MDArrayImpCArray<T>(std::move(gathered), n));
  result->setSizes(newSizes);
  return result.release();
}

template <class T>
void MDArrayImpCArray<T>::reshapeKeeping(const DimensionSizes& newSizes, const T& fill) {
  const uint32_t newTotal = newSizes.total();
  // Equal counts keep the linear order, not the index positions, so going from 2 x 3 to 3 x 2
  // would move elements to other indexes. Since crop never enlarges a size and resize never
  // shrinks one, equal non-zero counts differ at most by dimensions of size 1, where both views
  // agree.
  if (newTotal == this->total()) {
    this->assignSizes(newSizes);
    return;
  }
  std::unique_ptr<T[]> rebuilt = allocate<T>(newTotal);
  // Filled completely first, because copyOverlap writes just the elements common to both shapes.
  std::fill_n(rebuilt.get(), newTotal, fill);
  // The new strides go into a local array: the member sizes and strides must keep describing data
  // until the copy is done.
  PositiveArray newStrides;
  this->computeStrides(newSizes, newStrides);
  if (this->total() > 0) {
    copyOverlap(data.get(), this->sizes, this->strides, rebuilt.get(), newSizes, newStrides);
  }
  install(std::move(rebuilt), newSizes);
}

template <class T>
void MDArrayImpCArray<T>::resize(const DimensionSizes& newSizes, const T& fill) {
  reshapeKeeping(newSizes, fill);
}

template <class T>
void MDArrayImpCArray<T>::crop(const DimensionSizes& newSizes) {
  // A size larger than the current one is never asked for: such elements
  // do not exist and read as 0.
  reshapeKeeping(newSizes, T(0));
}

template <class T>
void MDArrayImpCArray<T>::insertDimensions(const Dimensions& positions,
                                           const DimensionSizes& newSizes) {
  if (positions.empty()) return;
  const uint32_t n = this->total();
  bool appended = false;
  const DimensionSizes result = this->sizesWithInserted(positions, newSizes, appended);
  const uint32_t newTotal = result.total();
  // Inserting dimensions of size 1 leaves every element at its linear position, so the shape alone
  // changes. An array that stays empty also ends here.
  if (newTotal == n) {
    this->assignSizes(result);
    return;
  }
  std::unique_ptr<T[]> spread = allocate<T>(newTotal);
  // An array without dimensions can get here: its total is 0, while the inserted sizes alone may
  // multiply to a positive count.
  if (n == 0) {
    // A size 0 became non-zero: the repeated elements do not exist.
    std::fill_n(spread.get(), newTotal, T(0));
    install(std::move(spread), result);
    return;
  }
  // New dimensions behind the old ones are the slowest, so the result is the whole buffer
  // repeated. With 6 elements and an appended size of 4, the copies start at 0, 6, 12 and 18. An
  // inserted size of 0 gives no copies and an empty buffer.
  if (appended) {
    for (uint32_t q = 0; q < newTotal; q += n) std::copy(data.get(), data.get() + n, spread.get() + q);
    install(std::move(spread), result);
    return;
  }
  // Walk the result with its old dimensions fastest (in their order), then
  // the new ones, reading the old elements in linear order each time.
  std::unique_ptr<T[]> old = std::move(data);
  // Has to come before the walk, because walkStep must step by the sizes and strides of the
  // result. From here until the final move, data is null and the elements live in old.
  this->assignSizes(result);
  const uint32_t newDims = result.getSize();
  Dimensions order;
  Dimensions inserted;
  uint32_t next = 0;
  // A single cursor runs through positions, which is why they must be ascending.
  for (uint32_t d = 0; d < newDims; ++d) {
    if (next < positions.getSize() && positions[next] == d) {
      inserted.pushBack(d);
      ++next;
    } else {
      order.pushBack(d);
    }
  }
  order.append(inserted);
  Indexes idx;
  idx.resize(newDims, 0);
  // Inserting size 2 at position 1 of a 2 x 3 array gives 2 x 2 x 3 with strides 1, 2, 4 and the
  // order (0, 2, 1). The six old elements go to 0, 1, 4, 5, 8, 9 in the first pass and to 2, 3, 6,
  // 7, 10, 11 in the second.
  uint32_t p = 0;
  for (uint32_t copies = newTotal / n; copies > 0; --copies) {
    for (uint32_t q = 0; q < n; ++q) {
      spread[p] = old[q];
      this->walkStep(p, idx, order);
    }
  }
  data = std::move(spread);
}

template <class T>
void MDArrayImpCArray<T>::fixDimensions(const Dimensions& dimensions, const Indexes& indexes) {
  const DimensionSizes result = this->sizesWithout(dimensions);
  const uint32_t n = this->total();
  const uint32_t newTotal = result.total();
  if (newTotal == n) {
    // Every fixed dimension has size 1: the buffer stays.
    this->assignSizes(result);
    return;
  }
  std::unique_ptr<T[]> slice = allocate<T>(newTotal);
  if (n == 0) {
    // A fixed dimension of size 0 has no index to take; nothing to copy.
    std::fill_n(slice.get(), newTotal, T(0));
    install(std::move(slice), result);
    return;
  }
  // Collects the dimensions that remain, again with one cursor, so the fixed ones must be listed
  // in ascending order.
  Dimensions order;
  uint32_t next = 0;
  for (uint32_t d = 0; d < this->getDimensionCount(); ++d) {
    if (next < dimensions.getSize() && dimensions[next] == d) {
      ++next;
    } else {
      order.pushBack(d);
    }
  }
  Indexes idx;
  idx.resize(this->getDimensionCount(), 0);
  // The walk starts at the given indexes, and the fixed dimensions are absent from order, so they
  // keep them. Fixing dimension 0 of a 3 x 4 array at 1 reads positions 1, 4, 7, 10. With every
  // dimension fixed, order is empty and the single element is copied.
  for (uint32_t k = 0; k < dimensions.getSize(); ++k) idx[dimensions[k]] = indexes[k];
  uint32_t p = this->offset(idx);
  for (uint32_t q = 0; q < newTotal; ++q) {
    slice[q] = data[p];
    this->walkStep(p, idx, order);
  }
  install(std::move(slice), result);
}

// ---------------------------------------------------------------------------
// Element-wise arithmetic
// ---------------------------------------------------------------------------

template <class T>
template <class F>
void MDArrayImpCArray<T>::transformElements(F f) {
  T* values = data.get();
  const uint32_t n = this->total();
  for (uint32_t i = 0; i < n; ++i) values[i] = f(values[i]);
}

// others may be this array's own buffer, as when an array is added to itself: position i is read
// before it is written and is not needed again.
template <class T>
template <class F>
void MDArrayImpCArray<T>::combineElements(const T* others, F f) {
  T* values = data.get();
  const uint32_t n = this->total();
  for (uint32_t i = 0; i < n; ++i) values[i] = f(values[i], others[i]);
}

// The shapes are not compared here; other has to hold at least total() elements, matched by linear
// position.
template <class T>
template <class F>
void MDArrayImpCArray<T>::applyElementwise(const MDArrayImp<T>& other, F f) {
  const MDArrayImpCArray<T>* same = sameClass(other);
  if (same == nullptr) {
    this->applyGeneric(other, f);
    return;
  }
  combineElements(same->data.get(), f);
}

template <class T>
void MDArrayImpCArray<T>::add(const MDArrayImp<T>& other) {
  applyElementwise(other, Plus<T>());
}

template <class T>
void MDArrayImpCArray<T>::subtract(const MDArrayImp<T>& other) {
  applyElementwise(other, Minus<T>());
}

template <class T>
void MDArrayImpCArray<T>::multiply(const MDArrayImp<T>& other) {
  applyElementwise(other, Multiplies<T>());
}

// Shares its functor with divideAlong, so both treat a given pair of elements alike, while
// divideScalar goes through DivideConstant.
template <class T>
void MDArrayImpCArray<T>::divide(const MDArrayImp<T>& other) {
  applyElementwise(other, DividesZeroKept<T>());
}

template <class T>
void MDArrayImpCArray<T>::addScalar(const T& value) {
  // Taken for 0.0 and -0.0 alike. A stored -0.0 therefore keeps its sign, whereas adding 0.0 would
  // turn it into +0.0.
  if (value == T(0)) return;
  transformElements(AddConstant<T>(value));
}

template <class T>
void MDArrayImpCArray<T>::multiplyScalar(const T& value) {
  if (value == T(1)) return;
  transformElements(MultiplyConstant<T>(value));
}

template <class T>
void MDArrayImpCArray<T>::divideScalar(const T& value) {
  if (value == T(1)) return;
  transformElements(DivideConstant<T>(value));
}

template <class T>
void MDArrayImpCArray<T>::power(const T& p) {
  if (p == T(1)) return;
  transformElements(PowerOf<T>(p));
}

// The product is built in a separate buffer and installed last, since both operands are read
// throughout and other may be this very array. The result has two dimensions even when an operand
// has one. inner is expected to equal the other's row count, which isMatrixCompatible can tell
// beforehand.
template <class T>
void MDArrayImpCArray<T>::multiplyMatrix(const MDArrayImp<T>& other) {
  const auto shape = this->matrixProductShape(other);
  const uint32_t rows = shape.rows;
  const uint32_t columns = shape.columns;
  const DimensionSizes resultSizes(rows, columns);
  const uint32_t cells = resultSizes.total();
  std::unique_ptr<T[]> result = allocate<T>(cells);
  const MDArrayImpCArray<T>* same = sameClass(other);
  if (same == nullptr) {
    T* out = result.get();
    // The buffer is not filled beforehand on this path, so it depends on multiplyMatrixGeneric
    // calling the lambda for every cell.
    this->multiplyMatrixGeneric(other, shape, [out](uint32_t p, const T& value) { out[p] = value; });
    install(std::move(result), resultSizes);
    return;
  }
  // Each result element accumulates its terms from 0.0 in ascending inner
  // index; the loops run down the columns so that both operands are read
  // contiguously.
  std::fill_n(result.get(), cells, T(0));
  const T* a = data.get();
  const T* b = same->data.get();
  // With columns (1, 2) and (3, 4) times the vector (5, 6), k = 0 leaves out at (5, 10) and k = 1
  // adds (18, 24), giving (23, 34). An inner size of 0 leaves every cell at 0.
  for (uint32_t c = 0; c < columns; ++c) {
    T* out = result.get() + uint64_t(c) * rows;
    for (uint32_t k = 0; k < shape.inner; ++k) {
      const T factor = b[k + uint64_t(c) * shape.otherRows];
      const T* column = a + uint64_t(k) * rows;
      for (uint32_t r = 0; r < rows; ++r) out[r] += column[r] * factor;
    }
  }
  install(std::move(result), resultSizes);
}

// ---------------------------------------------------------------------------
// Operations along dimensions
// ---------------------------------------------------------------------------

template <class T>
template <class F>
void MDArrayImpCArray<T>::applyBlocks(const T* values, uint32_t count, F f) {
  const uint32_t block = this->total() / count;
  T* element = data.get();
  for (uint32_t j = 0; j < count; ++j) {
    const T y = values[j];
    for (uint32_t e = 0; e < block; ++e, ++element) *element = f(*element, y);
  }
}

// Chooses the most contiguous way to pair the elements with those of other, whose elements run
// along the listed dimensions in linear order. The walk at the end is the general rule; the
// earlier branches cover layouts where whole blocks or equal positions give the same pairing.
template <class T>
template <class F>
void MDArrayImpCArray<T>::applyAlong(const Dimensions& dimensions, const MDArrayImp<T>& other,
                                     F f) {
  const MDArrayImpCArray<T>* same = sameClass(other);
  if (same == nullptr) {
    this->applyAlongGeneric(dimensions, other, f);
    return;
  }
  const uint32_t n = this->total();
  const uint32_t m = same->total();
  // Past this point the array has at least one dimension, because without any the total is 0; dims
  // - 1 below therefore cannot wrap around.
  if (n == 0 || m == 0) return;
  const T* others = same->data.get();
  // One element: every element meets it.
  if (m == 1) {
    const T y = others[0];
    transformElements([f, y](const T& x) { return f(x, y); });
    return;
  }
  // Without listed dimensions a larger other changes nothing. This also guards the reads of
  // dimensions[0] and back() that follow.
  if (dimensions.empty()) return;
  const uint32_t dims = this->getDimensionCount();
  const uint32_t listed = dimensions.getSize();
  // Every dimension in order: element by element.
  if (m == n && dimensions.isRange(0, dims - 1)) {
    combineElements(others, f);
    return;
  }
  const bool run = dimensions.isRange(dimensions[0], dimensions[0] + listed - 1);
  // The trailing dimensions: block j of n / m elements meets element j.
  if (run && dimensions.back() == dims - 1 && n % m == 0) {
    applyBlocks(others, m, f);
    return;
  }
  // A run that stops before the last dimension: spread other over the
  // dimensions after it, then combine by blocks.
  if (run && dimensions.back() < dims - 1) {
    MDArrayImpCArray<T> spread(*same);
    Dimensions positions;
    DimensionSizes added;
    for (uint32_t d = dimensions.back() + 1; d < dims; ++d) {
      positions.pushBack(spread.getDimensionCount() + d - dimensions.back() - 1);
      added.pushBack(this->sizes[d]);
    }
    spread.insertDimensions(positions, added);
    const uint32_t spreadTotal = spread.total();
    if (spreadTotal > 0 && n % spreadTotal == 0) {
      applyBlocks(spread.data.get(), spreadTotal, f);
      return;
    }
  }
  // Any other list: walk with the listed dimensions fastest and meet
  // other's elements in linear order, m at a time.
  Dimensions order;
  this->walkOrder(dimensions, order);
  Indexes idx;
  idx.resize(dims, 0);
  uint32_t p = 0;
  uint32_t j = 0;
  for (uint32_t visited = 0; visited < n; ++visited) {
    data[p] = f(data[p], others[j]);
    if (++j == m) j = 0;
    this->walkStep(p, idx, order);
  }
}

template <class T>
void MDArrayImpCArray<T>::multiplyAlong(const Dimensions& dimensions, const MDArrayImp<T>& other) {
  applyAlong(dimensions, other, Multiplies<T>());
}

template <class T>
void MDArrayImpCArray<T>::divideAlong(const Dimensions& dimensions, const MDArrayImp<T>& other) {
  applyAlong(dimensions, other, DividesZeroKept<T>());
}

template <class T>
void MDArrayImpCArray<T>::normalizeAlong(uint32_t d) {
  // Comes before the test for an empty array, so a dimension out of range is reported there too,
  // and before sizes[d] and strides[d] are read.
  this->checkDimension(d, kThisFile, 751);
  // Dimension 0 goes through the virtual normalizeColumns, so a derived class that overrides it
  // also changes this call.
  if (d == 0) {
    normalizeColumns();
    return;
  }
  const uint32_t n = this->total();
  if (n == 0) return;
  // The vectors along d start at every position whose index along d is 0;
  // those of one block (the dimensions below d) are summed side by side,
  // each in ascending order along d.
  const uint32_t length = this->sizes[d];
  const uint32_t gap = this->strides[d];
  const uint32_t blockSize = length * gap;
  std::vector<T> sums(gap);
  for (uint32_t start = 0; start < n; start += blockSize) {
    T* block = data.get() + start;
    std::fill(sums.begin(), sums.end(), T(0));
    for (uint32_t e = 0; e < length; ++e) {
      const T* row = block + uint64_t(e) * gap;
      for (uint32_t i = 0; i < gap; ++i) sums[i] += row[i];
    }
    for (uint32_t e = 0; e < length; ++e) {
      T* row = block + uint64_t(e) * gap;
      for (uint32_t i = 0; i < gap; ++i) {
        // Vectors that sum to zero stay as they are, including ones like 1, -1. A NaN sum is not
        // equal to zero, so it is divided by and makes its whole vector NaN.
        if (!(sums[i] == T(0))) row[i] /= sums[i];
      }
    }
  }
}

// A 2 x 2 buffer of 1, 3, 0, 0 becomes 0.25, 0.75, 0, 0. Returning early for an empty array also
// keeps sizes[0] from being read when there are no dimensions.
template <class T>
void MDArrayImpCArray<T>::normalizeColumns() {
  const uint32_t n = this->total();
  if (n == 0) return;
  const uint32_t length = this->sizes[0];
  for (uint32_t start = 0; start < n; start += length) {
    T* run = data.get() + start;
    T sum = T(0);
    for (uint32_t e = 0; e < length; ++e) sum += run[e];
    if (sum == T(0)) continue;
    for (uint32_t e = 0; e < length; ++e) run[e] /= sum;
  }
}

// ---------------------------------------------------------------------------
// Reductions
// ---------------------------------------------------------------------------

template <class T>
template <class F>
void MDArrayImpCArray<T>::reduceLeading(uint32_t k, F f) {
  const uint32_t dims = this->getDimensionCount();
  DimensionSizes result;
  if (k < dims) result.assign(this->sizes.getData() + k, dims - k);
  if (result.empty()) result.pushBack(1);
  const uint32_t groups = result.total();
  const uint32_t n = this->total();
  std::unique_ptr<T[]> folded = allocate<T>(groups);
  // A remaining dimension of size 0 gives no groups; the test avoids dividing by zero and the loop
  // is skipped. Groups that exist but have no elements get groupSize 0 and the value of
  // emptyReduction.
  const uint32_t groupSize = groups == 0 ? 0 : n / groups;
  for (uint32_t j = 0; j < groups; ++j) {
    if (groupSize == 0) {
      folded[j] = emptyReduction<T, F>();
      continue;
    }
    const T* group = data.get() + uint64_t(j) * groupSize;
    T accumulator = firstReduction(f, group[0]);
    for (uint32_t e = 1; e < groupSize; ++e) accumulator = f(accumulator, group[e]);
    folded[j] = accumulator;
  }
  install(std::move(folded), result);
}

// The reduced dimensions are walked fastest, so the elements of one group follow each other. For a
// 2 x 3 array reduced along dimension 1, the positions are 0, 2, 4 for the first group and 1, 3, 5
// for the second.
template <class T>
template <class F>
void MDArrayImpCArray<T>::reduceWalk(const Dimensions& dimensions, F f) {
  const DimensionSizes result = this->sizesWithout(dimensions);
  const uint32_t groups = result.total();
  const uint32_t n = this->total();
  std::unique_ptr<T[]> folded = allocate<T>(groups);
  const uint32_t groupSize = groups == 0 ? 0 : n / groups;
  Dimensions order;
  this->walkOrder(dimensions, order);
  Indexes idx;
  idx.resize(this->getDimensionCount(), 0);
  uint32_t p = 0;
  for (uint32_t j = 0; j < groups; ++j) {
    if (groupSize == 0) {
      folded[j] = emptyReduction<T, F>();
      continue;
    }
    T accumulator = firstReduction(f, data[p]);
    // The step after a group's last element leads to the first element of the next group, so p is
    // never reset. The walk needs the old sizes and strides, which is why install comes last.
    this->walkStep(p, idx, order);
    for (uint32_t e = 1; e < groupSize; ++e) {
      accumulator = f(accumulator, data[p]);
      this->walkStep(p, idx, order);
    }
    folded[j] = accumulator;
  }
  install(std::move(folded), result);
}

template <class T>
template <class F>
void MDArrayImpCArray<T>::reduceAlong(const Dimensions& dimensions, F f) {
  if (dimensions.empty()) return;
  // Leading dimensions are folded first because that needs no walk and shrinks the array for the
  // second stage. For 2 x 3 x 4 and dimensions (0, 2), reduceLeading leaves 3 x 4; the old
  // dimension 2 is now 2 - 1 = 1, and reduceWalk along it leaves 3 elements.
  const uint32_t k = dimensions.rangePrefixLength(0);
  if (k > 0) reduceLeading(k, f);
  if (k == dimensions.getSize()) return;
  Dimensions rest;
  for (uint32_t i = k; i < dimensions.getSize(); ++i) rest.pushBack(dimensions[i] - k);
  reduceWalk(rest, f);
}

// The four public reductions differ just in their functor type, which also selects the first value
// and the value of an empty group.
template <class T>
void MDArrayImpCArray<T>::sumAlong(const Dimensions& dimensions) {
  reduceAlong(dimensions, SumReduction<T>());
}

template <class T>
void MDArrayImpCArray<T>::productAlong(const Dimensions& dimensions) {
  reduceAlong(dimensions, ProductReduction<T>());
}

template <class T>
void MDArrayImpCArray<T>::maxAlong(const Dimensions& dimensions) {
  reduceAlong(dimensions, MaxReduction<T>());
}

template <class T>
void MDArrayImpCArray<T>::minAlong(const Dimensions& dimensions) {
  reduceAlong(dimensions, MinReduction<T>());
}

// The member bodies are defined in this source file and the header declares this instantiation
// extern, so another element type needs its own line here to link.
template class MDArrayImpCArray<double>;
