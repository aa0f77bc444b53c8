// The input dataset interface: how the run control reads input records.
//
// An input dataset opens an input for one process of the job, delivers that
// process's share of the rows one record at a time into a data point, and
// starts over for every pass. It lives in one process only: it is never
// copied between processes or written to a stream, so serializing one is a
// fatal error. QELAXBinaryInputDataset (qelax_binaryindataset.h) is the one
// implementation; the run control is the user.
//
// Calling order: construct, setPartitionedFiles, initialize; then for every
// pass restartScan, the pass's scan type (implementation), and
// getNextRecord until it answers -1.
#ifndef QELAX_INDATASET_H
#define QELAX_INDATASET_H

#include <cstdint>

#include "qelax_datapoint.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"

class QELAXInputDataset : public QELAXObject {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXInputDataset, QELAXObject)

 public:
  QELAXInputDataset() {}
  ~QELAXInputDataset() override {}

  // An input dataset is never serialized: after the root's step each
  // reports "Function/Feature not yet implemented" and raises the fatal
  // error.
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;
  // Nothing of the interface's own to reset.
  void reset(QELAX_ENV_DECL) override;
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // Opens the input (null name: the empty name), establishes its columns
  // and total size and, on the master, fills the data point with one field
  // per column. 1 on success, 0 on failure. Once per object, after
  // setPartitionedFiles.
  virtual int32_t initialize(const char* fileName, QELAXObjPtr<QELAXDataPoint>& dataPoint,
                             int32_t rank, int32_t numProcs, QELAX_ENV_DECL) = 0;
  // True when records can be read.
  virtual bool isReady() const = 0;
  // Back to this process's first record of the current scan type.
  virtual bool restartScan() = 0;
  // Fills the data point with the next record of this process's share;
  // its 0-based row number, or -1 when the share is exhausted.
  virtual int32_t getNextRecord(QELAXObjPtr<QELAXDataPoint>& dataPoint, QELAX_ENV_DECL) = 0;
  // A new empty data point into out.
  virtual void createDataPoint(QELAXObjPtr<QELAXDataPoint>& out, QELAX_ENV_DECL) = 0;
  // Set: the input is split over the parts named by the input file name
  // followed by ".0", ".1", ...
  virtual void setPartitionedFiles(bool flag) = 0;
};

#endif
