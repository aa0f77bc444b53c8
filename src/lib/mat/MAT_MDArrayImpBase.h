// The shape part of every multi-dimensional array implementation: sizes,
// strides and the index arithmetic.
//
// Elements are counted from 0 in every dimension and the first index
// varies fastest: stride[0] = 1, stride[i] = stride[i-1] * size[i-1], and
// the linear position of an Indexes is the sum of index times stride. A
// two-dimensional array is a matrix whose first index is the row (element
// (r, c) of an R x C matrix lies at r + c * R); one dimension of length n
// counts as an n x 1 column. An array without dimensions holds nothing.
//
// MDArrayImpBase is the virtual base of the implementations
// (MDArrayImp<double> in MAT_MDArrayImp.h and its storage classes); the
// storage classes walk their elements with walkStep, which carries a
// linear position along instead of recomputing it from indexes.
//
// Every shape installed here is checked: its element count and strides
// must fit the 32-bit positions (refuseOversizedShape in
// MAT_PositiveArray.h). Indexes, positions and dimension numbers are
// otherwise not checked.
#ifndef MAT_MDARRAYIMPBASE_H
#define MAT_MDARRAYIMPBASE_H

#include <cstdint>

#include "MAT_PositiveArray.h"
#include "MAT_Printable.h"

class MDArrayImpBase : public Printable {
 public:
  ~MDArrayImpBase() override = default;

  // Writes the elements as text (MDArrayImp<double>: one element a line for
  // one dimension, two-dimensional slices otherwise).
  std::ostream& print(std::ostream& out) const override = 0;
  virtual bool isSparse() const = 0;
  // Reshape: new sizes and strides, the elements kept in linear order. From
  // outside the new total must equal the old one; the storage classes also
  // call it to install the shape of a buffer they have just rebuilt.
  virtual void setSizes(const DimensionSizes& newSizes) = 0;
  // Keeps the leading block of the given sizes.
  virtual void crop(const DimensionSizes& newSizes) = 0;
  // New dimensions of the given sizes at the given (ascending, result)
  // positions; every element is repeated along them.
  virtual void insertDimensions(const Dimensions& positions, const DimensionSizes& newSizes) = 0;
  // The sub-array where each listed (ascending) dimension has the given
  // index, without those dimensions.
  virtual void fixDimensions(const Dimensions& dimensions, const Indexes& indexes) = 0;

  const DimensionSizes& getSizes() const { return sizes; }
  const PositiveArray& getStrides() const { return strides; }
  uint32_t getDimensionCount() const { return sizes.getSize(); }
  uint32_t getSize(uint32_t d) const { return sizes[d]; }
  uint32_t getStride(uint32_t d) const { return strides[d]; }
  // The element count (0 without dimensions).
  uint32_t total() const { return sizes.total(); }
  bool isEmpty() const { return total() == 0; }

  // The linear position of idx.
  uint32_t offset(const Indexes& idx) const;
  // out = the indexes of linear position p.
  void indexesOf(uint32_t p, Indexes& out) const;
  // The index along d of linear position p.
  uint32_t indexAlong(uint32_t p, uint32_t d) const { return p / strides[d] % sizes[d]; }
  // strides of any shape, by the rule above; refuses a shape whose strides
  // or element count do not fit the 32-bit positions.
  static void computeStrides(const DimensionSizes& shape, PositiveArray& out);
  // The largest and the smallest size; 0 without dimensions.
  uint32_t maxSize() const { return sizes.maxValue(); }
  uint32_t minSize() const { return sizes.minValue(); }
  // Both have one or two dimensions and this array's column count (1 for
  // one dimension) equals the other's first size.
  bool isMatrixCompatible(const MDArrayImpBase& other) const;
  // The operand sizes of the matrix product this x other: this array's
  // rows and columns (inner, 1 for one dimension), the other's rows and
  // columns (1 for one dimension); rows are 0 without dimensions. Nothing
  // compares inner with otherRows.
  struct MatrixProductShape {
    uint32_t rows;
    uint32_t inner;
    uint32_t otherRows;
    uint32_t columns;
  };
  MatrixProductShape matrixProductShape(const MDArrayImpBase& other) const;
  // The sizes without the listed (ascending) dimensions; [1] when none
  // remain.
  DimensionSizes sizesWithout(const Dimensions& dimensions) const;
  // The sizes with new dimensions of newSizes inserted at positions
  // (ascending, in the result's numbering); appended tells whether they
  // all follow the current dimensions.
  DimensionSizes sizesWithInserted(const Dimensions& positions, const DimensionSizes& newSizes,
                                   bool& appended) const;
  // Returns when d is one of the dimensions. Otherwise the library's
  // internal report "Dim <d> out of range 0..<dims - 1>" naming the
  // store's source and line, then exit status 1.
  void checkDimension(uint32_t d, const char* file, unsigned line) const;

  // One step of a walk over the dimensions in order, the first listed
  // fastest, carrying the linear position p and the indexes idx along.
  // From idx all zero (p = offset(idx)), as many steps as the product of
  // the listed sizes visit every combination once and return to the start;
  // dimensions not listed stay fixed. Nothing happens for an empty order.
  void walkStep(uint32_t& p, Indexes& idx, const Dimensions& order) const;
  // The same without indexes: each index is read back from p.
  void walkStep(uint32_t& p, const Dimensions& order) const;
  // The carry of a walk step, when idx[order[0]] is at its last index.
  void advance(uint32_t& p, Indexes& idx, const Dimensions& order) const;
  void advanceOffset(uint32_t& p, const Dimensions& order) const;
  // order = first, then every other dimension ascending.
  void walkOrder(const Dimensions& first, Dimensions& order) const;

 protected:
  MDArrayImpBase() = default;
  // One dimension of size n, or none when n is 0.
  explicit MDArrayImpBase(uint32_t n);
  explicit MDArrayImpBase(const DimensionSizes& initialSizes);
  // Loaded sizes (MAT_PositiveArray.h); a shape that does not fit is
  // refused.
  explicit MDArrayImpBase(BinaryStreamReader& reader);
  MDArrayImpBase(const MDArrayImpBase& other) = default;
  MDArrayImpBase& operator=(const MDArrayImpBase& other) = default;

  // The body behind every setSizes: copies the sizes (unless they are this
  // array's own) and recomputes the strides. The elements are not touched.
  void assignSizes(const DimensionSizes& newSizes);

  DimensionSizes sizes;
  PositiveArray strides;
};

#endif
