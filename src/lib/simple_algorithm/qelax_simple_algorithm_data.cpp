// The algorithm data base: the placeholder member and the reporting
// defaults of the fifteen algorithm operations.
#include "qelax_simple_algorithm_data.h"

#include <ostream>

#include "qelax_datascan.h"
#include "qelax_numconv.h"
#include "qelax_objrw.h"

// Supplies the common base level of the algorithm data objects: object plumbing for one
// placeholder member, and a default body for each operation that the model forwards. Copy,
// transfer and reset run the QELAXObject step first and then deal with this level's member. The
// defaults for scanning, iterating, merging and reporting end in QELAX_NEVER_REACHED, so a missing
// override shows up when the operation is called, not at compile time. The cell rule and run file
// defaults are harmless instead, so an algorithm without such needs can leave them alone.
QELAX_OBJECT_IMPLEMENT(QELAXSimpleAlgorithmAbstractData)
QELAX_DEFINE_MEMBER_KEY(QELAXSimpleAlgorithmAbstractData, ivDummy, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXSimpleAlgorithmAbstractData, ivDummy)

void QELAXSimpleAlgorithmAbstractData::copyFrom(const QELAXObject* other, QELAX_ENV_DECL) {
  QELAXObject::copyFrom(other, QELAX_ENV);
  // This level has nothing worth copying: the placeholder starts over.
  if (other != nullptr) ivDummy = 0.0;
}

// Unlike copyFrom, this takes over the placeholder's value: a source holding 3.0 gives 3.0 here
// but 0.0 after a copy. A null source leaves the member as it is.
void QELAXSimpleAlgorithmAbstractData::transferFrom(QELAXObject* other, QELAX_ENV_DECL) {
  QELAXObject::transferFrom(other, QELAX_ENV);
  if (other != nullptr) {
    // The cast is unchecked, so the caller must pass an object of this class or one derived from
    // it.
    ivDummy = static_cast<QELAXSimpleAlgorithmAbstractData*>(other)->ivDummy;
  }
}

// The placeholder keeps its value, as only the base step runs.
void QELAXSimpleAlgorithmAbstractData::reset(QELAX_ENV_DECL) { QELAXObject::reset(QELAX_ENV); }

void QELAXSimpleAlgorithmAbstractData::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivDummyKey(), ivDummy, QELAX_ENV);
}

void QELAXSimpleAlgorithmAbstractData::writePrimitive(QELAXObjWriter& writer,
                                                      QELAX_ENV_DECL) const {
  // Must use the same key as readPrimitive, or the value is not found again on reading.
  qelaxWrite(writer, ivDummyKey(), ivDummy, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Algorithm operations: a class that is driven through one overrides it.
// ---------------------------------------------------------------------------

bool QELAXSimpleAlgorithmAbstractData::unusedQuery() const { QELAX_NEVER_REACHED(); }

// The body has no return statement, so it relies on the macro not coming back; the same holds for
// the other non-void defaults.
bool QELAXSimpleAlgorithmAbstractData::beginDataScan(int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

// The arguments are one row's data vector, target vector and row key.
void QELAXSimpleAlgorithmAbstractData::update(const QELAXArray<double>&,
                                              const QELAXArray<double>&, uint64_t,
                                              QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

bool QELAXSimpleAlgorithmAbstractData::endDataScan(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

bool QELAXSimpleAlgorithmAbstractData::updateWithoutDataScan(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

bool QELAXSimpleAlgorithmAbstractData::initIteration(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

bool QELAXSimpleAlgorithmAbstractData::finishIteration(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

bool QELAXSimpleAlgorithmAbstractData::isFinished() const { QELAX_NEVER_REACHED(); }

void QELAXSimpleAlgorithmAbstractData::merge(QELAXSimpleAlgorithmAbstractData*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

std::ostream& QELAXSimpleAlgorithmAbstractData::print(std::ostream&) const {
  QELAX_NEVER_REACHED();
}

void QELAXSimpleAlgorithmAbstractData::unusedAction(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

void QELAXSimpleAlgorithmAbstractData::writeXMLOutput(QELAXXMLTag*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

int32_t QELAXSimpleAlgorithmAbstractData::getScanType() const { QELAX_NEVER_REACHED(); }

double QELAXSimpleAlgorithmAbstractData::getSamplingRate() const { QELAX_NEVER_REACHED(); }

bool QELAXSimpleAlgorithmAbstractData::needsUpdateWithoutDataScan() const {
  QELAX_NEVER_REACHED();
}

int32_t QELAXSimpleAlgorithmAbstractData::getCellRule(int32_t, const char*& role) const {
  // Set even though there is no rule, so the caller's pointer is never left uninitialised.
  role = "";
  return qelaxAnyValue;
}

void QELAXSimpleAlgorithmAbstractData::declareRunFiles(QELAXRunFiles&) const {}

// The list is ignored and no pointer to it is kept; an algorithm that works with run files
// overrides this together with declareRunFiles.
void QELAXSimpleAlgorithmAbstractData::setRunFiles(QELAXRunFiles*) {}
