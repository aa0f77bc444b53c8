// Lift data: record updates, the merge of partial statistics, the two
// quality measures, the curves' set-up and the stream forms.
#include "qelax_liftdata.h"

#include <cfloat>
#include <new>
#include <string>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_numfielddist.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

// Keeps the totals of a validation pass and drives two lift curves, one binned by the predicted
// values and one by the target's, to answer two quality figures. Both curves must exist before a
// scan begins, made by initLiftCurves or by the two boundary methods. beginDataScanPrimitive then
// zeroes the totals and starts the curves, merge pools the totals of partial scans, and
// endDataScanPrimitive finalizes the curves. Model quality is computed from the totals alone,
// while lift quality needs the finalized curves.
QELAX_OBJECT_IMPLEMENT(QELAXLiftData)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftData, ivDataUsageValue, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftData, ivTargetFieldName, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftData, ivModelLiftCurvePtr, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftData, ivOptimumLiftCurvePtr, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftData, ivWts, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftData, ivSumActVal, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftData, ivTrivialVar, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftData, ivModelVar, 8)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLiftData, ivModelVar)

namespace {

const char* const kThisUnit = "src/lib/kernel/qelax_liftdata";

// The routines handed out while the lift data scans: the run control
// updates it with updateLiftData, so reaching one of them is a programming
// error.
void liftDataRecordUpdate(QELAXDataScan* scan, int32_t channel, QELAX_ENV_DECL) {
  (void)scan;
  (void)channel;
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

void liftDataChannelUpdate(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                           QELAX_ENV_DECL) {
  (void)scan;
  (void)channel;
  (void)recordChannel;
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

}  // namespace

QELAXLiftData::QELAXLiftData() : QELAXLiftData(-1, QELAXSymbol()) {}

// The curve pointers are left to their default construction, so a new object cannot begin a scan
// until its curves have been set up.
QELAXLiftData::QELAXLiftData(int32_t dataUsageValue, const QELAXSymbol& targetFieldName)
    : ivDataUsageValue(dataUsageValue),
      ivTargetFieldName(targetFieldName),
      ivWts(0.0),
      ivSumActVal(0.0),
      ivTrivialVar(0.0),
      ivModelVar(0.0) {}

QELAXLiftData::~QELAXLiftData() {}

// Drops both curves but leaves the four totals as they are; those are cleared by
// beginDataScanPrimitive. New curves have to be made before the next scan.
void QELAXLiftData::reset(QELAX_ENV_DECL) {
  ivModelLiftCurvePtr.reset(QELAX_ENV);
  ivOptimumLiftCurvePtr.reset(QELAX_ENV);
  QELAXMultiScan::reset(QELAX_ENV);
}

void QELAXLiftData::copyFromPrimitive(const QELAXLiftData& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivDataUsageValue = other.ivDataUsageValue;
  ivTargetFieldName = other.ivTargetFieldName;
  ivModelLiftCurvePtr.copyFrom(other.ivModelLiftCurvePtr, QELAX_ENV);
  ivOptimumLiftCurvePtr.copyFrom(other.ivOptimumLiftCurvePtr, QELAX_ENV);
  ivWts = other.ivWts;
  ivSumActVal = other.ivSumActVal;
  ivTrivialVar = other.ivTrivialVar;
  ivModelVar = other.ivModelVar;
}

void QELAXLiftData::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  int64_t usage = 0;
  if (qelaxRead(reader, ivDataUsageValueKey(), usage, QELAX_ENV)) {
    // The stream holds a 64-bit value of which the low 32 bits are kept. The default -1 survives
    // the round trip, and 4294967295 would also read back as -1.
    ivDataUsageValue = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(usage)));
  }
  qelaxRead(reader, ivTargetFieldNameKey(), ivTargetFieldName, QELAX_ENV);
  qelaxRead(reader, ivModelLiftCurvePtrKey(), ivModelLiftCurvePtr, QELAX_ENV);
  qelaxRead(reader, ivOptimumLiftCurvePtrKey(), ivOptimumLiftCurvePtr, QELAX_ENV);
  qelaxRead(reader, ivWtsKey(), ivWts, QELAX_ENV);
  qelaxRead(reader, ivSumActValKey(), ivSumActVal, QELAX_ENV);
  qelaxRead(reader, ivTrivialVarKey(), ivTrivialVar, QELAX_ENV);
  qelaxRead(reader, ivModelVarKey(), ivModelVar, QELAX_ENV);
}

void QELAXLiftData::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivDataUsageValueKey(), static_cast<int64_t>(ivDataUsageValue), QELAX_ENV);
  qelaxWrite(writer, ivTargetFieldNameKey(), ivTargetFieldName, QELAX_ENV);
  // In a result stream the curves travel as entries of their own.
  if (writer.getMode() != QELAXObjWriter::kModeScanResults) {
    qelaxWrite(writer, ivModelLiftCurvePtrKey(), ivModelLiftCurvePtr, QELAX_ENV);
    qelaxWrite(writer, ivOptimumLiftCurvePtrKey(), ivOptimumLiftCurvePtr, QELAX_ENV);
  }
  qelaxWrite(writer, ivWtsKey(), ivWts, QELAX_ENV);
  qelaxWrite(writer, ivSumActValKey(), ivSumActVal, QELAX_ENV);
  qelaxWrite(writer, ivTrivialVarKey(), ivTrivialVar, QELAX_ENV);
  qelaxWrite(writer, ivModelVarKey(), ivModelVar, QELAX_ENV);
}

// The operation name goes into the cause so that the failed assertion tells which phase was
// entered too early, for example "in endDataScan".
void QELAXLiftData::missingCurves(const char* operation) {
  const std::string cause = std::string("Lift data without its lift curves in ") + operation +
                            " (initLiftCurves not called)";
  QELAX_ASSERT_FAILED_CAUSE("ivModelLiftCurvePtr != 0 && ivOptimumLiftCurvePtr != 0",
                            cause.c_str());
}

// ---------------------------------------------------------------------------
// The data scan
// ---------------------------------------------------------------------------

bool QELAXLiftData::hasScanResult() const { return true; }

void QELAXLiftData::writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                                        QELAX_ENV_DECL) const {
  QELAXMultiScan::writeSubScanResults(writer, key, QELAX_ENV);
  requireCurves("writeSubScanResults");
  // Both curves go out under the caller's key, the model curve first, because writePrimitive omits
  // them in this mode.
  ivModelLiftCurvePtr->writeScanResult(writer, key, QELAX_ENV);
  ivOptimumLiftCurvePtr->writeScanResult(writer, key, QELAX_ENV);
}

QELAXRecordUpdateFunc QELAXLiftData::getRecordUpdateFunction() const {
  // Answers a routine only during a scan, and that routine stops the run if it is called.
  return isScanInProgress() ? &liftDataRecordUpdate : nullptr;
}

QELAXChannelUpdateFunc QELAXLiftData::getChannelUpdateFunction() const {
  return isScanInProgress() ? &liftDataChannelUpdate : nullptr;
}

bool QELAXLiftData::beginDataScanPrimitive(QELAX_ENV_DECL) {
  requireCurves("beginDataScan");
  // Totals start from zero in each pass, so merge can recognise a partial result without records
  // by its zero weight.
  ivWts = 0.0;
  ivSumActVal = 0.0;
  ivTrivialVar = 0.0;
  ivModelVar = 0.0;
  // If the model curve refuses to begin, the optimum curve is not started.
  if (!ivModelLiftCurvePtr->beginDataScan(QELAX_ENV)) return false;
  return ivOptimumLiftCurvePtr->beginDataScan(QELAX_ENV);
}

bool QELAXLiftData::endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) {
  (void)flag;
  requireCurves("endDataScan");
  // Ending a curve joins its small bins and builds the cumulative arrays that getAreaAboveRandom
  // depends on. The curves get 0 whatever flag the caller passed.
  if (!ivModelLiftCurvePtr->endDataScan(0, QELAX_ENV)) return false;
  return ivOptimumLiftCurvePtr->endDataScan(0, QELAX_ENV);
}

void QELAXLiftData::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXMultiScan::merge(other, QELAX_ENV);
  if (other == nullptr) return;
  // The cast is unchecked, so the caller must pass another QELAXLiftData.
  const QELAXLiftData& o = static_cast<const QELAXLiftData&>(*other);
  // pooledSqrDev divides by both weights, so an empty side is handled before it: an empty other
  // adds nothing, and an empty target takes over the other's totals.
  if (o.ivWts <= 0.0) return;
  if (ivWts <= 0.0) {
    ivWts = o.ivWts;
    ivSumActVal = o.ivSumActVal;
    ivTrivialVar = o.ivTrivialVar;
    ivModelVar = o.ivModelVar;
    return;
  }
  // Must run before ivWts and ivSumActVal change, since the formula needs this side's old values.
  // Values 1, 3 (weight 2, sum 4, deviation 2) pooled with 5, 7 (2, 12, 2) give d = 4 - 6 = -2 and
  // 2 + 2 + 4 * 4 * 2 / 2 = 20.
  ivTrivialVar = pooledSqrDev(ivWts, ivSumActVal, ivTrivialVar, o.ivWts, o.ivSumActVal,
                              o.ivTrivialVar);
  ivWts += o.ivWts;
  ivSumActVal += o.ivSumActVal;
  // Added plainly, with no correction for a shift between the two means as ivTrivialVar needs.
  ivModelVar += o.ivModelVar;
}

// ---------------------------------------------------------------------------
// Curves
// ---------------------------------------------------------------------------

void QELAXLiftData::makeCurve(QELAXObjPtr<QELAXLiftCurve>& curve, int32_t usage, QELAX_ENV_DECL) {
  curve.reset(QELAX_ENV);
  // The owner pointer holds the new curve until release hands it to the member.
  QELAXOwnPtr<QELAXLiftCurve> site(QELAX_ENV, __FILE__, __LINE__, "");
  curve.reset(site.adoptNew(new (std::nothrow) QELAXLiftCurve(usage)).release());
}

void QELAXLiftData::initLiftCurves(const QELAXNumFieldDist& predicted,
                                   const QELAXNumFieldDist& target, QELAX_ENV_DECL) {
  QELAXSourceLocation scope(__FILE__, __LINE__, "initLiftCurves", qelaxCurrentLocation);
  // If just one curve exists, both are made anew, so boundaries added earlier to that one are
  // lost.
  if (!hasCurves()) {
    makeCurve(ivModelLiftCurvePtr, QELAXLiftCurve::kModelCurve, QELAX_ENV);
    makeCurve(ivOptimumLiftCurvePtr, QELAXLiftCurve::kOptimumCurve, QELAX_ENV);
  }
  ivModelLiftCurvePtr->setBinsFromDistribution(predicted, QELAX_ENV);
  ivOptimumLiftCurvePtr->setBinsFromDistribution(target, QELAX_ENV);
}

void QELAXLiftData::addModelBinBoundary(double boundary, QELAX_ENV_DECL) {
  // Creates the model curve alone on first use; the optimum curve needs its own call before a scan
  // can begin.
  if (ivModelLiftCurvePtr.get() == nullptr) {
    makeCurve(ivModelLiftCurvePtr, QELAXLiftCurve::kModelCurve, QELAX_ENV);
  }
  ivModelLiftCurvePtr->addBinBoundary(boundary, QELAX_ENV);
}

void QELAXLiftData::addOptimumBinBoundary(double boundary, QELAX_ENV_DECL) {
  if (ivOptimumLiftCurvePtr.get() == nullptr) {
    makeCurve(ivOptimumLiftCurvePtr, QELAXLiftCurve::kOptimumCurve, QELAX_ENV);
  }
  ivOptimumLiftCurvePtr->addBinBoundary(boundary, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Measures
// ---------------------------------------------------------------------------

double QELAXLiftData::getModelQuality() const {
  // Tested before the trivial variance, so a perfect model on a constant target, where both are 0,
  // scores 1 and not 0. Data without records also scores 1.
  if (ivModelVar <= 0.0) return 1.0;
  if (ivTrivialVar <= 0.0) return 0.0;
  if (ivModelVar > ivTrivialVar) {
    qelaxTraceKernelWarning(kThisUnit, __LINE__, "WARNING: The model variance this data set is",
                            "worse than the trivial univariate reponse variance",
                            "in getModelQuality()");
  }
  // With a trivial variance of 20 and a model variance of 5 this gives 0.75. A model variance of
  // 30 gives -0.5, which is answered as 0 after the warning above.
  const double q = 1.0 - ivModelVar / ivTrivialVar;
  if (q < 0.0) return 0.0;
  if (q > 1.0) return 1.0;
  return q;
}

double QELAXLiftData::getLiftQuality() const {
  // -DBL_MAX marks missing curves and lies outside the 0 to 1 range of the ratio answered below.
  if (!hasCurves()) return -DBL_MAX;
  const double am = ivModelLiftCurvePtr->getAreaAboveRandom();
  const double ao = ivOptimumLiftCurvePtr->getAreaAboveRandom();
  // Guards the division: an optimum curve with no area above random leaves nothing to compare
  // with. Otherwise areas of 0.3 and 0.4 give 0.75, and a negative ratio is answered as 0.
  if (ao == 0.0) return 0.0;
  const double r = am / ao;
  if (r > 1.0) return 1.0;
  if (r < 0.0) return 0.0;
  return r;
}
