/*
 * Converts between indexes and linear positions, with the first dimension fastest, and steps
 * through positions in a chosen dimension order. The strides are derived from the sizes by
 * computeStrides, and offset, indexesOf and the walks rely on the two agreeing, so a change of
 * sizes must be followed by new strides, as in assignSizes. For a walk, walkOrder completes the
 * dimension list and walkStep moves on after each element, leaving carries to advance or
 * advanceOffset.
 */
#include "MAT_MDArrayImpBase.h"

#include <limits>
#include <sstream>

#include "BASE_MlException.h"

namespace {
constexpr uint64_t kMaxPosition = std::numeric_limits<uint32_t>::max();
}  // namespace

MDArrayImpBase::MDArrayImpBase(uint32_t n) {
  // A count of 0 gives an array without dimensions, not one dimension of size 0.
  if (n == 0) return;
  sizes.pushBack(n);
  strides.pushBack(1);
}

MDArrayImpBase::MDArrayImpBase(const DimensionSizes& initialSizes) : sizes(initialSizes) {
  computeStrides(sizes, strides);
}

MDArrayImpBase::MDArrayImpBase(BinaryStreamReader& reader) : sizes(reader) {
  computeStrides(sizes, strides);
}

void MDArrayImpBase::computeStrides(const DimensionSizes& shape, PositiveArray& out) {
  const uint32_t dims = shape.getSize();
  out.resize(dims);
  uint64_t stride = 1;
  for (uint32_t i = 0; i < dims; ++i) {
    // Testing before the multiplication keeps stride within 32 bits, so its product with a 32-bit
    // size fits in 64. Sizes 65536, 65536, 2 are refused at i = 2, where stride has reached 2^32.
    if (stride > kMaxPosition) refuseOversizedShape(shape);
    out[i] = static_cast<uint32_t>(stride);
    stride *= shape[i];
  }
  // The element count is the last product; total() refuses it when it is
  // too large and caches it otherwise.
  shape.total();
}

void MDArrayImpBase::assignSizes(const DimensionSizes& newSizes) {
  // A caller may pass sizes itself after changing it in place; then only the strides are
  // recomputed.
  if (&newSizes != &sizes) sizes.assign(newSizes.getData(), newSizes.getSize());
  computeStrides(sizes, strides);
}

uint32_t MDArrayImpBase::offset(const Indexes& idx) const {
  uint32_t p = 0;
  const uint32_t n = idx.getSize();
  // Trailing dimensions missing from idx count as index 0. Indexes must be in range: with sizes 2
  // and 3, (2, 0) would give position 2, which belongs to (0, 1).
  for (uint32_t i = 0; i < n; ++i) p += idx[i] * strides[i];
  return p;
}

void MDArrayImpBase::indexesOf(uint32_t p, Indexes& out) const {
  const uint32_t dims = getDimensionCount();
  out.resize(dims);
  // Sizes 2, 3, 4 have strides 1, 2, 6, so position 17 yields 17 % 2 = 1, 17 / 2 % 3 = 2 and 17 /
  // 6 % 4 = 2.
  for (uint32_t i = 0; i < dims; ++i) out[i] = p / strides[i] % sizes[i];
}

bool MDArrayImpBase::isMatrixCompatible(const MDArrayImpBase& other) const {
  const uint32_t dims = getDimensionCount();
  const uint32_t otherDims = other.getDimensionCount();
  if (dims < 1 || dims > 2 || otherDims < 1 || otherDims > 2) return false;
  // A one-dimensional array counts as a single column, so on the left it needs an other whose
  // first size is 1.
  const uint32_t columns = dims == 2 ? sizes[1] : 1;
  return columns == other.sizes[0];
}

MDArrayImpBase::MatrixProductShape MDArrayImpBase::matrixProductShape(
    const MDArrayImpBase& other) const {
  const uint32_t dims = getDimensionCount();
  const uint32_t otherDims = other.getDimensionCount();
  MatrixProductShape shape;
  shape.rows = dims > 0 ? sizes[0] : 0;
  // Taken from this array alone; whether it equals otherRows is for isMatrixCompatible to decide.
  shape.inner = dims >= 2 ? sizes[1] : 1;
  shape.otherRows = otherDims > 0 ? other.sizes[0] : 0;
  shape.columns = otherDims >= 2 ? other.sizes[1] : 1;
  return shape;
}

DimensionSizes MDArrayImpBase::sizesWithout(const Dimensions& dimensions) const {
  DimensionSizes result(sizes);
  result.removePositions(dimensions);
  // Removing every dimension leaves one element, which needs the shape 1.
  if (result.empty()) result.pushBack(1);
  return result;
}

DimensionSizes MDArrayImpBase::sizesWithInserted(const Dimensions& positions,
                                                 const DimensionSizes& newSizes,
                                                 bool& appended) const {
  const uint32_t dims = getDimensionCount();
  DimensionSizes result(sizes);
  // Dimensions added at the end leave the existing strides as they were, and appended tells the
  // caller so.
  appended = positions.isRange(dims, dims + positions.getSize() - 1);
  if (appended) {
    result.append(newSizes);
  } else {
    result.insertAt(newSizes, positions);
  }
  return result;
}

void MDArrayImpBase::checkDimension(uint32_t d, const char* file, unsigned line) const {
  const uint32_t dims = getDimensionCount();
  if (d < dims) return;
  std::ostringstream message;
  message << "Dim " << d << " out of range 0.." << dims - 1;
  baseFailInternal(message.str(), file, line);
}

// Precondition: idx[order[0]] is at its last index. That dimension is rewound and the next one in
// order with room moves up; if none has room, p and idx are back at the start. With sizes 2, 3 and
// order 1, 0, position 4 at (0, 2) goes back to 0, then on to 1 at (1, 0).
void MDArrayImpBase::advance(uint32_t& p, Indexes& idx, const Dimensions& order) const {
  const uint32_t d0 = order[0];
  p -= (sizes[d0] - 1) * strides[d0];
  idx[d0] = 0;
  const uint32_t n = order.getSize();
  for (uint32_t k = 1; k < n; ++k) {
    const uint32_t d = order[k];
    p += strides[d];
    if (++idx[d] < sizes[d]) return;
    // The addition above may wrap past 32 bits; unsigned arithmetic makes this subtraction undo it
    // exactly.
    p -= sizes[d] * strides[d];
    idx[d] = 0;
  }
}

void MDArrayImpBase::advanceOffset(uint32_t& p, const Dimensions& order) const {
  const uint32_t d0 = order[0];
  p -= (sizes[d0] - 1) * strides[d0];
  const uint32_t n = order.getSize();
  for (uint32_t k = 1; k < n; ++k) {
    const uint32_t d = order[k];
    // Read back in 64 bits: the position one past the last index of d may
    // lie beyond the 32-bit positions.
    const uint64_t next = uint64_t(p) + strides[d];
    // Index 0 after the step means d was at its last index and must carry. With sizes 2, 3, 2 in
    // natural order, position 5 is rewound to 4; dimension 1 gives 6 / 2 % 3 = 0 and falls back to
    // 0; dimension 2 gives 6 / 6 % 2 = 1, so p becomes 6.
    if (next / strides[d] % sizes[d] != 0) {
      p = static_cast<uint32_t>(next);
      return;
    }
    p = static_cast<uint32_t>(next - uint64_t(sizes[d]) * strides[d]);
  }
}

void MDArrayImpBase::walkStep(uint32_t& p, Indexes& idx, const Dimensions& order) const {
  if (order.empty()) return;
  const uint32_t d0 = order[0];
  if (idx[d0] + 1 < sizes[d0]) {
    p += strides[d0];
    ++idx[d0];
    return;
  }
  advance(p, idx, order);
}

void MDArrayImpBase::walkStep(uint32_t& p, const Dimensions& order) const {
  // Without dimensions there is no order[0] to read.
  if (order.empty()) return;
  const uint32_t d0 = order[0];
  if (indexAlong(p, d0) + 1 < sizes[d0]) {
    p += strides[d0];
    return;
  }
  advanceOffset(p, order);
}

void MDArrayImpBase::walkOrder(const Dimensions& first, Dimensions& order) const {
  // The listed dimensions keep their given order and come first: with three dimensions, a list of
  // just 2 becomes 2, 0, 1. A dimension listed twice would stay twice, so the list must hold no
  // duplicates.
  order = first;
  const uint32_t dims = getDimensionCount();
  const uint32_t listed = first.getSize();
  for (uint32_t d = 0; d < dims; ++d) {
    bool inFirst = false;
    for (uint32_t k = 0; k < listed && !inFirst; ++k) inFirst = first[k] == d;
    if (!inFirst) order.pushBack(d);
  }
}
