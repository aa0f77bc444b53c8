// The base of the data scans that may need several passes over the data
// before their result is complete: lift curves, lift data, model
// correlations and model sensitivity.
//
// A QELAXMultiScan keeps one flag, whether a scan is in progress, and
// offers beginDataScan / endDataScan, which ask the subclass whether a pass
// is to start and, after each pass, whether the scan is finished. Both
// refresh the cached update routines of the data scan, because the
// routines a subclass hands out depend on whether it is scanning. The flag
// travels with the object, so a worker's copy read from a scan request is
// scanning exactly when the master's was.
#ifndef QELAX_MULTISCAN_H
#define QELAX_MULTISCAN_H

#include <cstdint>

#include "qelax_datascan.h"

class QELAXMultiScan : public QELAXDataScan {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXMultiScan, QELAXDataScan)
  QELAX_CHAIN_COPY(QELAXMultiScan)
  QELAX_CHAIN_READ(QELAXMultiScan)
  QELAX_CHAIN_WRITE(QELAXMultiScan)

 public:
  QELAX_MEMBER_KEY(ivScanInProgress)

  QELAXMultiScan() : ivScanInProgress(0) {}
  ~QELAXMultiScan() override {}

  // Not scanning, then the data-scan reset.
  void reset(QELAX_ENV_DECL) override;
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // Fatal ("Program control should never reach this point"): every
  // concrete multi-pass scan hands out its own routines.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // Prepares a pass; true when a pass is to run.
  virtual bool beginDataScanPrimitive(QELAX_ENV_DECL) = 0;
  // After a pass: true when the scan is finished, false when another pass
  // is needed. flag comes unchanged from endDataScan.
  virtual bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) = 0;

  // Starts a scan unless one is running; answers whether one runs now.
  bool beginDataScan(QELAX_ENV_DECL);
  // Ends a pass of a running scan; answers whether the scan is finished
  // (also when none was running).
  bool endDataScan(int32_t flag, QELAX_ENV_DECL);

  bool isScanInProgress() const { return ivScanInProgress != 0; }

 protected:
  // The member only (subclasses' copy, read and write run through the
  // chained operations, which call these).
  void copyFromPrimitive(const QELAXMultiScan& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  int32_t ivScanInProgress;
};

#endif
