// The sparse-to-dense row assembler, QELAXSparseToDenseData: turns a run of
// sparse input records that share one row key into one dense row.
//
// Every record is a data vector of two cells (index j, value v):
//   - a header (0, n) with n > 0 starts a row of n cells, all 0;
//   - an entry (j, v) with 1 <= j <= n stores v into cell j;
//   - an entry (j, t) with j > n completes the row; t is its target.
// The owner hands every record to update and, as soon as isFinished is
// true, takes the row out with getRow before the next record. A header for
// another row key while a row is being filled replaces the unfinished row
// (its cells are kept as far as they fit). Records that fit no state are
// ignored without a message.
//
// The header length and every entry index come from the input file: one
// that is not a finite number within the 32-bit range, or a row whose cells
// alone would pass the environment's memory limit, ends the run with error
// 2305 (titled with the input file name, naming the row key, status 1)
// before anything is allocated.
//
// Owners: the kernel data in its sparse data mode and the group-analysis
// data while it connects isolated nodes and collects cluster edges; both
// make a fresh assembler at the start of every pass and restart it at 0.
// It is an algorithm data object only so that it can be created, copied
// and serialized like one: the model never drives it, and every algorithm
// operation but beginDataScan, update, isFinished and
// needsUpdateWithoutDataScan reports "Program control should never reach
// this point".
#ifndef QELAX_SPARSE_TO_DENSE_H
#define QELAX_SPARSE_TO_DENSE_H

#include <cstdint>
#include <iosfwd>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"
#include "qelax_simple_algorithm_data.h"

class QELAXSparseToDenseData : public QELAXSimpleAlgorithmAbstractData {
  QELAX_OBJECT_DECLARE(QELAXSparseToDenseData, QELAXSimpleAlgorithmAbstractData)
  QELAX_CHAIN_COPY_TRANSFER(QELAXSparseToDenseData)
  QELAX_CHAIN_READ(QELAXSparseToDenseData)
  QELAX_CHAIN_WRITE(QELAXSparseToDenseData)

 public:
  QELAX_MEMBER_KEY(ivRow)
  QELAX_MEMBER_KEY(ivTarget)
  QELAX_MEMBER_KEY(ivCurrentRow)
  QELAX_MEMBER_KEY(ivState)

  // ivState
  enum { kWaitingForHeader = 0, kFilling = 1, kComplete = 2 };

  // Bad row layout in the input data.
  static constexpr int32_t cvDataFileErrorCode = 2305;

  QELAXSparseToDenseData() : ivTarget(0.0), ivCurrentRow(0), ivState(kWaitingForHeader) {}
  ~QELAXSparseToDenseData() override {}
  QELAXSparseToDenseData(const QELAXSparseToDenseData&) = delete;
  QELAXSparseToDenseData& operator=(const QELAXSparseToDenseData&) = delete;

  // Frees the row, then the base's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- algorithm operations --------------------------------------------------
  bool unusedQuery() const override;
  // Back to waiting for a header (target 0, row key 0); true.
  bool beginDataScan(int32_t numInputs, QELAX_ENV_DECL) override;
  // One record of the row being assembled; the target vector is not used.
  void update(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
              uint64_t rowKey, QELAX_ENV_DECL) override;
  bool endDataScan(QELAX_ENV_DECL) override;
  bool updateWithoutDataScan(QELAX_ENV_DECL) override;
  bool initIteration(QELAX_ENV_DECL) override;
  bool finishIteration(QELAX_ENV_DECL) override;
  // True while a complete row waits to be taken.
  bool isFinished() const override { return ivState == kComplete; }
  void merge(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL) override;
  std::ostream& print(std::ostream& out) const override;
  void unusedAction(QELAX_ENV_DECL) override;
  void writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) override;
  int32_t getScanType() const override;
  double getSamplingRate() const override;
  bool needsUpdateWithoutDataScan() const override { return false; }

  // Hands the row out: row becomes a copy of it (unless row is the
  // assembler's own row), target its target; the assembler's row is freed
  // and it waits for the next header. Returns the row's key.
  virtual uint64_t getRow(QELAXArray<double>& row, double& target, QELAX_ENV_DECL);

  // Waits for a header again; the row key becomes rowKey widened with its
  // sign. The owners pass 0.
  void restart(int32_t rowKey);

  int32_t getState() const { return ivState; }
  double getTarget() const { return ivTarget; }
  uint64_t getCurrentRow() const { return ivCurrentRow; }
  const QELAXArray<double>& getRowCells() const { return ivRow; }
  // The assembler's own row, for owners that take it out in place
  // (getRow(assembler.ownRow(), ...)).
  QELAXArray<double>& ownRow() { return ivRow; }

 private:
  void copyFromPrimitive(const QELAXSparseToDenseData& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXSparseToDenseData& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // A length or index of the input as an int; error 2305 unless it is a
  // finite number whose truncation lies within the 32-bit range.
  static int32_t truncatedOrFail(double value, uint64_t rowKey, const char* what);
  // Sizes the row to n cells (kept cells stay, new ones are 0); error 2305
  // when n cells alone would pass the memory limit.
  void sizeRow(int32_t n, uint64_t rowKey, QELAX_ENV_DECL);

  // The dense row being assembled (1-based); its size is the header's length.
  QELAXArray<double> ivRow;
  double ivTarget;
  // Row key of the row being assembled.
  uint64_t ivCurrentRow;
  int32_t ivState;
};

// A new assembler, charged to the environment.
QELAXObjPtr<QELAXSparseToDenseData> createSparseToDenseData(QELAX_ENV_DECL);

#endif
