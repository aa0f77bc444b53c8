/*
 * Drives a scan through passes with one flag: beginDataScan sets it when the subclass's primitive
 * agrees to a pass, and endDataScan clears it when the primitive reports completion. Calls that do
 * not fit the state, a second begin or an end without a scan, change nothing and return true.
 */
#include "qelax_multiscan.h"

#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXMultiScan)
QELAX_DEFINE_MEMBER_KEY(QELAXMultiScan, ivScanInProgress, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXMultiScan, ivScanInProgress)

void QELAXMultiScan::reset(QELAX_ENV_DECL) {
  ivScanInProgress = 0;
  QELAXDataScan::reset(QELAX_ENV);
}

QELAXRecordUpdateFunc QELAXMultiScan::getRecordUpdateFunction() const { QELAX_NEVER_REACHED(); }

QELAXChannelUpdateFunc QELAXMultiScan::getChannelUpdateFunction() const { QELAX_NEVER_REACHED(); }

void QELAXMultiScan::copyFromPrimitive(const QELAXMultiScan& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivScanInProgress = other.ivScanInProgress;
}

void QELAXMultiScan::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivScanInProgressKey(), ivScanInProgress, QELAX_ENV);
}

void QELAXMultiScan::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivScanInProgressKey(), ivScanInProgress, QELAX_ENV);
}

bool QELAXMultiScan::beginDataScan(QELAX_ENV_DECL) {
  if (ivScanInProgress != 0) return true;
  // The flag must change before the routines are cached, because subclasses choose them by it.
  if (beginDataScanPrimitive(QELAX_ENV)) ivScanInProgress = 1;
  // The routines a subclass hands out depend on whether it scans.
  cacheUpdateFunctions();
  return ivScanInProgress != 0;
}

bool QELAXMultiScan::endDataScan(int32_t flag, QELAX_ENV_DECL) {
  if (ivScanInProgress == 0) return true;
  // A false answer leaves the flag set, so the next pass needs no new beginDataScan.
  if (endDataScanPrimitive(flag, QELAX_ENV)) ivScanInProgress = 0;
  cacheUpdateFunctions();
  return ivScanInProgress == 0;
}
