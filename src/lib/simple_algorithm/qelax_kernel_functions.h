// The kernel functions: similarity values between two samples (two rows of
// doubles) for the kernel data.
//
// QELAXKernelFunction is the base of eight registered classes: the base
// itself, whose kernel operations end the run ("Program control should
// never reach this point"); the Friends kernel, the signed mutual
// information of two nodes' friend sets, which is what the group analysis
// uses; the vector kernels Poly, RBF, Sigmoid, Cosine and Precomputed; and
// the Information kernel, the mutual information of two rows of bin
// numbers. Every kernel runs over the cells of its first vector x.
//
// The kernel data owns one kernel function, creates it by its KernelType,
// configures it with setParameters, ships it inside its own serialized form
// and calls ComputeKernel per pair of samples. Only the Friends kernel
// limits the pairs: once buildIndexMap has indexed the kernel data's own
// sample ids, getNeighbours lists the positions of those samples among a
// node's friends; the group analysis later uses the same two operations.
//
// The base declares the placeholder member ivDummy (never copied, read or
// written) so that the member codes of every kernel start at 8. The Friends
// index map is copied with the object but never serialized: a process that
// reads a kernel into the one it holds keeps its own index.
//
// Preconditions that the callers keep (y at least as long as x where a
// kernel reads y cell by cell, Precomputed's 1 <= yId <= size(x),
// Information's bins) are checked: a violation is a failed assertion naming
// the kernel, never a read outside an array.
#ifndef QELAX_KERNEL_FUNCTIONS_H
#define QELAX_KERNEL_FUNCTIONS_H

#include <cstdint>
#include <vector>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"

class QELAXXMLTag;
class QELAXObjReader;
class QELAXObjWriter;

// ---------------------------------------------------------------------------
// The base
// ---------------------------------------------------------------------------

class QELAXKernelFunction : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXKernelFunction, QELAXObject)

 public:
  // Key of the placeholder; the members of every kernel chain to it.
  QELAX_MEMBER_KEY(ivDummy)

  QELAXKernelFunction() : ivDummy(0.0) {}
  ~QELAXKernelFunction() override {}
  QELAXKernelFunction(const QELAXKernelFunction&) = delete;
  QELAXKernelFunction& operator=(const QELAXKernelFunction&) = delete;

  // The kernel value of samples x and y with ids xId and yId.
  virtual double ComputeKernel(const QELAXArray<double>& x, const QELAXArray<double>& y,
                               uint64_t xId, uint64_t yId) const;
  // Appends the leaf "KernelType" and one leaf per parameter to tag.
  virtual void writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const;
  // Indexes the sample ids by position (Friends); the others do nothing.
  virtual void buildIndexMap(const QELAXArray<uint64_t>& ids, QELAX_ENV_DECL);
  // Fills out with the indexed positions among x's friends and answers 2
  // when it found one, else 1 (Friends); the others answer 0 and leave out
  // alone.
  virtual int32_t getNeighbours(QELAXArray<int32_t>& out, const QELAXArray<double>& x,
                                QELAX_ENV_DECL) const;

 private:
  // Never copied, read or written.
  [[maybe_unused]] double ivDummy;
};

// The neighbour operations of every kernel but Friends, which limit no
// pairs: buildIndexMap keeps nothing, getNeighbours answers 0 and leaves
// out alone.
#define QELAX_KERNEL_ALL_PAIRS                                                  \
 public:                                                                        \
  void buildIndexMap(const QELAXArray<uint64_t>&, QELAX_ENV_DECL) override {    \
    (void)QELAX_ENV;                                                            \
  }                                                                             \
  int32_t getNeighbours(QELAXArray<int32_t>&, const QELAXArray<double>&,        \
                        QELAX_ENV_DECL) const override {                        \
    (void)QELAX_ENV;                                                            \
    return 0;                                                                   \
  }

// ---------------------------------------------------------------------------
// Friends
// ---------------------------------------------------------------------------

// The signed mutual information, in bits, of the 2x2 table of a population
// of N: c11 friends of both, c10 of x only, c01 of y only, c00 of neither.
// Terms whose probability or marginal is not above 0 are left out; the
// value is negative when c01 + c10 > c00 + c11 (a tie stays positive).
double signedMutualInformation(double N, double c00, double c01, double c10, double c11);

// Two forms of node vectors. List form (ivIsIndicesData != 0): the friend
// ids in ascending order, one per cell, counted once per occurrence. Dense
// form (0): cell i > 0 marks candidate node i as a friend, <= 0 as none.
// Cells equal to ivEmptyMarker carry nothing in either form.
class QELAXKernelFunctionFriends : public QELAXKernelFunction {
  QELAX_OBJECT_DECLARE(QELAXKernelFunctionFriends, QELAXKernelFunction)
  QELAX_CHAIN_COPY_TRANSFER(QELAXKernelFunctionFriends)
  QELAX_CHAIN_READ(QELAXKernelFunctionFriends)
  QELAX_CHAIN_WRITE(QELAXKernelFunctionFriends)

 public:
  // Written in the order ivIsIndicesData, ivEmptyMarker, ivNormalizingFactor
  // (codes 8, 10, 9).
  QELAX_MEMBER_KEY(ivIsIndicesData)
  QELAX_MEMBER_KEY(ivNormalizingFactor)
  QELAX_MEMBER_KEY(ivEmptyMarker)

  // One indexed sample id and its 1-based position.
  struct IndexEntry {
    uint64_t id;
    int32_t position;
  };

  QELAXKernelFunctionFriends()
      : ivIsIndicesData(0),
        ivEmptyMarker(0.0),
        ivNormalizingFactor(1.0),
        ivSeenStamp(0),
        ivFirstId(0) {}
  ~QELAXKernelFunctionFriends() override {}

  void setParameters(int32_t isIndicesData, double emptyMarker, double normalizingFactor);

  // The four counts of x and y, then signedMutualInformation. The list form
  // is one merge of the two lists; the dense form needs y at least as long
  // as x. The ids are not used.
  double ComputeKernel(const QELAXArray<double>& x, const QELAXArray<double>& y, uint64_t xId,
                       uint64_t yId) const override;
  // The list form's value from its three counts: c00 = N - c11 - c01 -
  // c10, then signedMutualInformation. ComputeKernel ends in it, so counts
  // found another way give the same value bit for bit.
  double listFormValue(int64_t c11, int64_t c10, int64_t c01) const;
  // "KernelType" = "Friends", "IsIndicesData", "EmptyMarker",
  // "NormalizingFactor".
  void writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const override;
  // Replaces the index: each distinct id with the position of its first
  // occurrence.
  void buildIndexMap(const QELAXArray<uint64_t>& ids, QELAX_ENV_DECL) override;
  // out gets size(x) cells: the positions found, each once, in the order of
  // x's cells, then -1s. A cell is looked up by its id (list form; a cell
  // that is negative, not finite or not below 2^64 names no sample) or by
  // its cell number (dense form); empty-marker cells are skipped.
  int32_t getNeighbours(QELAXArray<int32_t>& out, const QELAXArray<double>& x,
                        QELAX_ENV_DECL) const override;

  int32_t getIsIndicesData() const { return ivIsIndicesData; }
  double getEmptyMarker() const { return ivEmptyMarker; }
  double getNormalizingFactor() const { return ivNormalizingFactor; }
  // The index in ascending order of ids.
  const std::vector<IndexEntry>& getIndexMap() const { return ivIndexMap; }
  // The position of an indexed id, 0 when it is not indexed.
  int32_t findPosition(uint64_t id) const;

 private:
  void copyFromPrimitive(const QELAXKernelFunctionFriends& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXKernelFunctionFriends& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // After the index changed: the duplicate stamps, all unseen, and the
  // bits of the ids when they are dense enough for them.
  void indexLookups();
  // The entry of an indexed id by the bits (which must exist), else null.
  const IndexEntry* indexedEntry(uint64_t id) const;

  int32_t ivIsIndicesData;
  double ivEmptyMarker;
  double ivNormalizingFactor;

  // Not serialized. Sorted by id, so that the ascending ids of a list are
  // found in one forward walk.
  std::vector<IndexEntry> ivIndexMap;
  // getNeighbours' duplicate check without a set per call, needed only
  // once the keys of a list stop ascending: position k was output in the
  // current call when ivSeen[k] equals the call's stamp.
  mutable std::vector<uint32_t> ivSeen;
  mutable uint32_t ivSeenStamp;
  // When the indexed ids lie close enough together (within 64 times their
  // number, or 2^20): a bit per id from ivFirstId on, set for the indexed
  // ones, and per 64 ids the number of indexed ids before them, so that a
  // look-up is a bit and an indexed id's entry a count. Empty otherwise.
  std::vector<uint64_t> ivIndexedIds;
  std::vector<uint32_t> ivIndexedBefore;
  uint64_t ivFirstId;
};

// ---------------------------------------------------------------------------
// Vector kernels
// ---------------------------------------------------------------------------

// The sum of (x[xFirst + k] - y[yFirst + k])^2 for k = 0 .. count - 1,
// added in that order. Both vectors must hold the cells read.
double squaredDistance(const QELAXArray<double>& x, int32_t xFirst, int32_t count,
                       const QELAXArray<double>& y, int32_t yFirst);

// (dot(x, y) * ivMul + ivBias) ^ ivDeg. Every call also prints a line on
// standard output.
class QELAXKernelFunctionPoly : public QELAXKernelFunction {
  QELAX_OBJECT_DECLARE(QELAXKernelFunctionPoly, QELAXKernelFunction)
  QELAX_CHAIN_COPY_TRANSFER(QELAXKernelFunctionPoly)
  QELAX_CHAIN_READ(QELAXKernelFunctionPoly)
  QELAX_CHAIN_WRITE(QELAXKernelFunctionPoly)

 public:
  QELAX_MEMBER_KEY(ivMul)
  QELAX_MEMBER_KEY(ivDeg)
  QELAX_MEMBER_KEY(ivBias)

  QELAXKernelFunctionPoly() : ivMul(0.0), ivDeg(0), ivBias(0.0) {}
  ~QELAXKernelFunctionPoly() override {}

  void setParameters(int32_t degree, double multiplier, double bias);

  double ComputeKernel(const QELAXArray<double>& x, const QELAXArray<double>& y, uint64_t xId,
                       uint64_t yId) const override;
  // "KernelType" = "Poly", "Deg", "Bias", "Mul".
  void writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const override;
  QELAX_KERNEL_ALL_PAIRS

  double getMul() const { return ivMul; }
  int32_t getDeg() const { return ivDeg; }
  double getBias() const { return ivBias; }

 private:
  void copyFromPrimitive(const QELAXKernelFunctionPoly& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXKernelFunctionPoly& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  double ivMul;
  int32_t ivDeg;
  double ivBias;
};

// exp(-(squaredDistance(x, y) * ivGamma)).
class QELAXKernelFunctionRBF : public QELAXKernelFunction {
  QELAX_OBJECT_DECLARE(QELAXKernelFunctionRBF, QELAXKernelFunction)
  QELAX_CHAIN_COPY_TRANSFER(QELAXKernelFunctionRBF)
  QELAX_CHAIN_READ(QELAXKernelFunctionRBF)
  QELAX_CHAIN_WRITE(QELAXKernelFunctionRBF)

 public:
  QELAX_MEMBER_KEY(ivGamma)

  QELAXKernelFunctionRBF() : ivGamma(0.0) {}
  ~QELAXKernelFunctionRBF() override {}

  void setParameters(double gamma);

  double ComputeKernel(const QELAXArray<double>& x, const QELAXArray<double>& y, uint64_t xId,
                       uint64_t yId) const override;
  // "KernelType" = "RBF", "Gamma".
  void writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const override;
  QELAX_KERNEL_ALL_PAIRS

  double getGamma() const { return ivGamma; }

 private:
  void copyFromPrimitive(const QELAXKernelFunctionRBF& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXKernelFunctionRBF& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  double ivGamma;
};

// tanh(dot(x, y) * ivMul + ivBias).
class QELAXKernelFunctionSigmoid : public QELAXKernelFunction {
  QELAX_OBJECT_DECLARE(QELAXKernelFunctionSigmoid, QELAXKernelFunction)
  QELAX_CHAIN_COPY_TRANSFER(QELAXKernelFunctionSigmoid)
  QELAX_CHAIN_READ(QELAXKernelFunctionSigmoid)
  QELAX_CHAIN_WRITE(QELAXKernelFunctionSigmoid)

 public:
  QELAX_MEMBER_KEY(ivMul)
  QELAX_MEMBER_KEY(ivBias)

  QELAXKernelFunctionSigmoid() : ivMul(0.0), ivBias(0.0) {}
  ~QELAXKernelFunctionSigmoid() override {}

  void setParameters(double multiplier, double bias);

  double ComputeKernel(const QELAXArray<double>& x, const QELAXArray<double>& y, uint64_t xId,
                       uint64_t yId) const override;
  // "KernelType" = "Sigmoid", "Bias", "Mul".
  void writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const override;
  QELAX_KERNEL_ALL_PAIRS

  double getMul() const { return ivMul; }
  double getBias() const { return ivBias; }

 private:
  void copyFromPrimitive(const QELAXKernelFunctionSigmoid& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXKernelFunctionSigmoid& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  double ivMul;
  double ivBias;
};

// dot(x, y) / sqrt(dot(y, y) * dot(x, x)), or dot(x, y) itself when that
// root is not above 0. Reads y whole.
class QELAXKernelFunctionCosine : public QELAXKernelFunction {
  QELAX_OBJECT_DECLARE(QELAXKernelFunctionCosine, QELAXKernelFunction)

 public:
  QELAXKernelFunctionCosine() {}
  ~QELAXKernelFunctionCosine() override {}

  // No parameters.
  void setParameters(QELAX_ENV_DECL);

  double ComputeKernel(const QELAXArray<double>& x, const QELAXArray<double>& y, uint64_t xId,
                       uint64_t yId) const override;
  // "KernelType" = "Cosine".
  void writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const override;
  QELAX_KERNEL_ALL_PAIRS
};

// x is a row of precomputed kernel values indexed by the other sample's id:
// the value is x[yId], 1 <= yId <= size(x). y and xId are not used.
class QELAXKernelFunctionPrecomputed : public QELAXKernelFunction {
  QELAX_OBJECT_DECLARE(QELAXKernelFunctionPrecomputed, QELAXKernelFunction)

 public:
  QELAXKernelFunctionPrecomputed() {}
  ~QELAXKernelFunctionPrecomputed() override {}

  // No parameters.
  void setParameters(QELAX_ENV_DECL);

  double ComputeKernel(const QELAXArray<double>& x, const QELAXArray<double>& y, uint64_t xId,
                       uint64_t yId) const override;
  // "KernelType" = "Precomputed".
  void writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const override;
  QELAX_KERNEL_ALL_PAIRS
};

// ---------------------------------------------------------------------------
// Information
// ---------------------------------------------------------------------------

// The mutual information, in bits, between the bin of x and the bin of y
// over the cell positions of x: every cell of x and y is a bin number,
// truncated from a value in [1, ivNumberOfBins + 1).
class QELAXKernelFunctionInformation : public QELAXKernelFunction {
  QELAX_OBJECT_DECLARE(QELAXKernelFunctionInformation, QELAXKernelFunction)
  QELAX_CHAIN_COPY_TRANSFER(QELAXKernelFunctionInformation)
  QELAX_CHAIN_READ(QELAXKernelFunctionInformation)
  QELAX_CHAIN_WRITE(QELAXKernelFunctionInformation)

 public:
  QELAX_MEMBER_KEY(ivNumberOfBins)

  // 0 bins until set: a kernel used before setParameters or a read fails
  // its first ComputeKernel.
  QELAXKernelFunctionInformation() : ivNumberOfBins(0) {}
  ~QELAXKernelFunctionInformation() override {}

  void setParameters(int32_t numberOfBins);

  double ComputeKernel(const QELAXArray<double>& x, const QELAXArray<double>& y, uint64_t xId,
                       uint64_t yId) const override;
  // "KernelType" = "Information", "NumberOfBins".
  void writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const override;
  QELAX_KERNEL_ALL_PAIRS

  int32_t getNumberOfBins() const { return ivNumberOfBins; }

 private:
  void copyFromPrimitive(const QELAXKernelFunctionInformation& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXKernelFunctionInformation& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  int32_t ivNumberOfBins;
};

#endif
