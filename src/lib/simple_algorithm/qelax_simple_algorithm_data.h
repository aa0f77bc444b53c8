// The algorithm data interface: the base class of every object that holds
// one network algorithm's state (the diffusion data, the kernel data, the
// group-analysis data) and of the tools those objects own (the sparse-to-
// dense row assembler, the online histogram).
//
// The simple-algorithm model (qelax_simple_algorithm.h) owns one such object
// and drives it pass by pass:
//   - beginDataScan once on the master when training starts;
//   - every pass, on every process: initIteration, getScanType (and
//     getSamplingRate for types 4 and 7), update for every row of the
//     process's share, updateWithoutDataScan in a pass of scan type 3 when
//     needsUpdateWithoutDataScan asks for it, finishIteration;
//   - merge wherever two processes' partial results meet;
//   - endDataScan on the master after each pass (true ends training) and
//     writeXMLOutput when the master writes the report.
// The whole object travels to the workers in every scan request, so its
// serialized members hold the master's values when a worker's pass starts;
// members it does not serialize survive only on a worker that kept its
// model (needsUpdateWithoutDataScan true).
//
// Every one of the fifteen algorithm operations reports "Program control
// should never reach this point" and raises the fatal error unless a class
// overrides it. The base class is registered with a factory, so a bare base
// object can be made by type name and serialized; it fails at its first
// algorithm operation.
//
// Two more operations, not serialized and with defaults that ask for
// nothing, tell the run what the algorithm needs checked before its first
// pass (the run control asks the model, which asks its data object):
// getCellRule, which kind of value each row cell must hold, so that the
// input dataset refuses a bad value as it reads it instead of the
// algorithm taking it wrapped or truncated; declareRunFiles, which files the
// algorithm reads and writes, so that no output overwrites an input.
//
// Subclasses chain their first member key to ivDummyKey() (the default
// through QELAX_OBJECT_DECLARE(Self, QELAXSimpleAlgorithmAbstractData)), so
// their member codes start at 8.
#ifndef QELAX_SIMPLE_ALGORITHM_DATA_H
#define QELAX_SIMPLE_ALGORITHM_DATA_H

#include <cstdint>
#include <iosfwd>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"

class QELAXXMLTag;
class QELAXObjReader;
class QELAXRunFiles;
class QELAXObjWriter;

class QELAXSimpleAlgorithmAbstractData : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXSimpleAlgorithmAbstractData, QELAXObject)
  QELAX_CHAIN_READ(QELAXSimpleAlgorithmAbstractData)
  QELAX_CHAIN_WRITE(QELAXSimpleAlgorithmAbstractData)

 public:
  QELAX_MEMBER_KEY(ivDummy)

  QELAXSimpleAlgorithmAbstractData() : ivDummy(0.0) {}
  ~QELAXSimpleAlgorithmAbstractData() override {}

  // --- QELAXObject ------------------------------------------------------------
  // Copies nothing of this level: a non-null other sets ivDummy to 0.
  void copyFrom(const QELAXObject* other, QELAX_ENV_DECL) override;
  // Takes the other's ivDummy.
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override;
  // Nothing to free at this level; subclasses call it last.
  void reset(QELAX_ENV_DECL) override;

  // --- The fifteen algorithm operations, in slot order ---------------------------
  // 1. Called by nobody.
  virtual bool unusedQuery() const;
  // 2. Training starts (master, once); numInputs is the size of the data
  //    vector of every row.
  virtual bool beginDataScan(int32_t numInputs, QELAX_ENV_DECL);
  // 3. One row: the data vector (explanatory columns in column order, the
  //    line-number column left out, 1-based), the target vector and the
  //    row key (the line number truncated to an unsigned 64-bit integer).
  //    Both vectors belong to the caller and change with the next row.
  virtual void update(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
                      uint64_t rowKey, QELAX_ENV_DECL);
  // 4. After every pass on the master, once the partial results are
  //    merged: true ends training.
  virtual bool endDataScan(QELAX_ENV_DECL);
  // 5. In a pass of scan type 3, after the empty row loop, when
  //    needsUpdateWithoutDataScan is true.
  virtual bool updateWithoutDataScan(QELAX_ENV_DECL);
  // 6. / 7. Before the first and after the last row of every pass, on every
  //    process.
  virtual bool initIteration(QELAX_ENV_DECL);
  virtual bool finishIteration(QELAX_ENV_DECL);
  // 8. Whether an owned tool has a complete result (the row assembler).
  virtual bool isFinished() const;
  // 9. Folds another process's partial result (same class) into this one.
  virtual void merge(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL);
  // 10. Debug output; returns the stream.
  virtual std::ostream& print(std::ostream& out) const;
  // 11. Called by nobody.
  virtual void unusedAction(QELAX_ENV_DECL);
  // 12. Adds the algorithm's summary under parent (the report's
  //     "ModelOutput" element).
  virtual void writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL);
  // 13. Which rows the next pass reads (input dataset scan types 0 to 8; 3
  //     reads none).
  virtual int32_t getScanType() const;
  //     Whether getScanType answers the same throughout a pass (the row
  //     loop then asks it once). Default false.
  virtual bool scanTypeStandsForPass() const { return false; }
  //     Whether reading or writing the object prints trace output.
  //     Default false.
  virtual bool tracesReadWrite() const { return false; }
  // 14. Asked only for scan types 4 and 7.
  virtual double getSamplingRate() const;
  // 15. Whether a pass of scan type 3 still calls updateWithoutDataScan;
  //     true also keeps a worker's model from one request to the next.
  virtual bool needsUpdateWithoutDataScan() const;

  // --- What the run checks for the algorithm -------------------------------------
  // The value rule of row cell `cell` (0: the row key, 1 to n: the data
  // vector; qelax_numconv.h: qelaxAnyValue, qelaxNodeValue,
  // qelaxWholePartValue, qelaxFiniteValue) and, for messages, the cell's
  // role ("caller").
  // A cell with a rule other than qelaxAnyValue must come from a Numeric
  // column. Default: no rule.
  virtual int32_t getCellRule(int32_t cell, const char*& role) const;
  // Adds the files the algorithm reads and writes (its result files, its
  // own input files) to the run's list. Default: none.
  virtual void declareRunFiles(QELAXRunFiles& files) const;
  // The run's list once its check has passed and it has swept beside the
  // outputs (the master's), for the files the algorithm writes through
  // writers of its own (a kernel file): a sweep beside one of them uses it
  // (qelax_runfiles.h). It must outlive the run's passes. Default: unused.
  virtual void setRunFiles(QELAXRunFiles* files);

  double getDummy() const { return ivDummy; }

 protected:
  // The placeholder member: 0 unless read from a stream.
  double ivDummy;

 private:
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

#endif
