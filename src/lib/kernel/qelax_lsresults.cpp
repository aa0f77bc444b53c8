// The least-squares results: candidates by rank, selection, and the stream
// form with its consistency check.
#include "qelax_lsresults.h"

#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXLSResults)
QELAX_DEFINE_MEMBER_KEY(QELAXLSResults, ivLSModels, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLSResults, ivSelectedLSModelPtr, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLSResults, ivSelectedLSModelPtr)

void QELAXLSResults::reset(QELAX_ENV_DECL) {
  ivLSModels.deleteMemory(QELAX_ENV);
  ivSelectedLSModelPtr.reset(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXLSResults::addModel(QELAXObjPtr<QELAXLSModel>& newlsmodelPtr, QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(newlsmodelPtr.get() != nullptr, "no model given to the least-squares results");
  QELAX_ASSERT(newlsmodelPtr->getModelRank() == ivLSModels.getSize());
  ivLSModels.transferAppend(newlsmodelPtr, QELAX_ENV);
}

void QELAXLSResults::selectModel(int32_t rank, QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(rank >= 0 && rank < ivLSModels.getSize(),
                     "model selection names a rank for which the least-squares results hold no "
                     "candidate model");
  ivSelectedLSModelPtr.transferFrom(ivLSModels[rank], QELAX_ENV);
  ivLSModels.deleteMemory(QELAX_ENV);
}

void QELAXLSResults::copyFromPrimitive(const QELAXLSResults& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  // Cell by cell as owned objects: same class copied in place, otherwise
  // cloned; surplus candidates released.
  ivLSModels.copyFrom(other.ivLSModels, QELAX_ENV);
  ivSelectedLSModelPtr.copyFrom(other.ivSelectedLSModelPtr, QELAX_ENV);
}

void QELAXLSResults::transferFromPrimitive(QELAXLSResults& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivLSModels.transferFrom(other.ivLSModels, QELAX_ENV);
  ivSelectedLSModelPtr.transferFrom(other.ivSelectedLSModelPtr, QELAX_ENV);
}

void QELAXLSResults::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivLSModelsKey(), ivLSModels, QELAX_ENV);
  qelaxRead(reader, ivSelectedLSModelPtrKey(), ivSelectedLSModelPtr, QELAX_ENV);
}

void QELAXLSResults::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  // Callers find the candidate of rank r in cell r.
  const int32_t n = ivLSModels.getSize();
  for (int32_t r = 0; r < n; ++r) {
    QELAX_ASSERT_CAUSE(ivLSModels[r].get() != nullptr && ivLSModels[r]->getModelRank() == r,
                       "least-squares results read from a stream: a cell does not hold the "
                       "candidate model of its own rank");
  }
}

void QELAXLSResults::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivLSModelsKey(), ivLSModels, QELAX_ENV);
  qelaxWrite(writer, ivSelectedLSModelPtrKey(), ivSelectedLSModelPtr, QELAX_ENV);
}
