// Lift curves: bins and their statistics, bin boundaries from a
// distribution, the merge of partial curves, the joining of small bins at
// the end of a pass, the measures and the stream forms.
#include "qelax_liftcurve.h"

#include <cmath>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_numfielddist.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_support.h"
#include "qelax_tracecontext.h"

// Collects prediction-error statistics in bins ordered by boundary value and turns them into
// quality measures. Boundaries must be in place before a pass begins; partial curves of the same
// shape are then merged bin by bin. The end of the pass joins bins with too few records and builds
// cumulative sums, which sets the finalized flag that the measures and the bin getters test. A
// curve read from a stream has that flag cleared and answers no measure until it is finalized
// again.
QELAX_OBJECT_IMPLEMENT(QELAXLiftCurveBin)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurveBin, ivBinBoundaryValue, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurveBin, ivNumRecords, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurveBin, ivSumPredVal, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurveBin, ivSumPredErr, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurveBin, ivSumSqrDev, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurveBin, ivSumSqrPredStdDev, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurveBin, ivRelChiSqr, 7)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLiftCurveBin, ivRelChiSqr)

QELAX_OBJECT_IMPLEMENT(QELAXLiftCurve)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurve, ivPts, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurve, ivSumActVal, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurve, ivVarActVal, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurve, ivUsageValue, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXLiftCurve, ivLiftCurveBin, 5)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLiftCurve, ivLiftCurveBin)

namespace {

// The name under which this unit's warnings give their position.
const char* const kThisUnit = "src/lib/kernel/qelax_liftcurve";

const char* const kNotInitialized = "WARNING: QELAXLiftCurve not initialized in function ";

// Message numbers of the end of a pass: no record in any bin, and fewer
// than two bins left to finalize.
const int32_t kMsgNoRecordsInBins = 3416;
const int32_t kMsgNoBinsToFinalize = 3417;

// The routines handed out while a curve scans: its owner updates it
// directly, so reaching one of them is a programming error.
void liftCurveRecordUpdate(QELAXDataScan* scan, int32_t channel, QELAX_ENV_DECL) {
  (void)scan;
  (void)channel;
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

void liftCurveChannelUpdate(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                            QELAX_ENV_DECL) {
  (void)scan;
  (void)channel;
  (void)recordChannel;
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

}  // namespace

// ---------------------------------------------------------------------------
// QELAXLiftCurveBin
// ---------------------------------------------------------------------------

QELAXLiftCurveBin::QELAXLiftCurveBin() { setDefaults(-DBL_MAX); }

QELAXLiftCurveBin::QELAXLiftCurveBin(double boundary) { setDefaults(boundary); }

void QELAXLiftCurveBin::setDefaults(double boundary) {
  ivBinBoundaryValue = boundary;
  ivNumRecords = 0.0;
  ivSumPredVal = 0.0;
  ivSumPredErr = 0.0;
  ivSumSqrDev = 0.0;
  ivSumSqrPredStdDev = 0.0;
  ivRelChiSqr = 0.0;
}

// The boundary and the sums keep their values here; setDefaults is what clears them.
void QELAXLiftCurveBin::reset(QELAX_ENV_DECL) { QELAXObject::reset(QELAX_ENV); }

// Adds the other bin's statistics but never its boundary. A caller that joins neighbouring bins
// must set the boundary itself, as mergeSmallBins does, while merge relies on this bin keeping its
// own.
void QELAXLiftCurveBin::mergeBin(const QELAXLiftCurveBin& other) {
  const double nO = other.ivNumRecords;
  // Counts are doubles, and anything below 1 is treated as an empty bin, here and for this bin
  // below.
  if (nO < 1.0) return;
  const double nT = ivNumRecords;
  // An empty bin takes over the other's sums as they are, so the pooling below only runs with at
  // least one record on both sides.
  if (nT < 1.0) {
    ivNumRecords = other.ivNumRecords;
    ivSumPredVal = other.ivSumPredVal;
    ivSumPredErr = other.ivSumPredErr;
    ivSumSqrDev = other.ivSumSqrDev;
    ivSumSqrPredStdDev = other.ivSumSqrPredStdDev;
    ivRelChiSqr = other.ivRelChiSqr;
    return;
  }
  const double sT = ivSumPredErr;
  const double sO = other.ivSumPredErr;
  // Must come before the counts and error sums are updated, because pooling needs both sides' old
  // values: the two groups have different mean errors, so simply adding their squared deviations
  // would lose the spread between the means.
  ivSumSqrDev = pooledSqrDev(nT, sT, ivSumSqrDev, nO, sO, other.ivSumSqrDev);
  ivNumRecords = nT + nO;
  ivSumPredVal += other.ivSumPredVal;
  ivSumPredErr = sT + sO;
  ivSumSqrPredStdDev += other.ivSumSqrPredStdDev;
  ivRelChiSqr += other.ivRelChiSqr;
}

void QELAXLiftCurveBin::copyFromPrimitive(const QELAXLiftCurveBin& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  ivBinBoundaryValue = other.ivBinBoundaryValue;
  ivNumRecords = other.ivNumRecords;
  ivSumPredVal = other.ivSumPredVal;
  ivSumPredErr = other.ivSumPredErr;
  ivSumSqrDev = other.ivSumSqrDev;
  ivSumSqrPredStdDev = other.ivSumSqrPredStdDev;
  ivRelChiSqr = other.ivRelChiSqr;
}

void QELAXLiftCurveBin::transferFromPrimitive(QELAXLiftCurveBin& other, QELAX_ENV_DECL) {
  // Without this test a transfer from itself would wipe the bin: the copy would do nothing and
  // setDefaults would then clear the only data.
  if (&other == this) return;
  copyFromPrimitive(other, QELAX_ENV);
  other.setDefaults(-DBL_MAX);
}

void QELAXLiftCurveBin::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivBinBoundaryValueKey(), ivBinBoundaryValue, QELAX_ENV);
  qelaxRead(reader, ivNumRecordsKey(), ivNumRecords, QELAX_ENV);
  qelaxRead(reader, ivSumPredValKey(), ivSumPredVal, QELAX_ENV);
  qelaxRead(reader, ivSumPredErrKey(), ivSumPredErr, QELAX_ENV);
  qelaxRead(reader, ivSumSqrDevKey(), ivSumSqrDev, QELAX_ENV);
  qelaxRead(reader, ivSumSqrPredStdDevKey(), ivSumSqrPredStdDev, QELAX_ENV);
  qelaxRead(reader, ivRelChiSqrKey(), ivRelChiSqr, QELAX_ENV);
}

void QELAXLiftCurveBin::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivBinBoundaryValueKey(), ivBinBoundaryValue, QELAX_ENV);
  qelaxWrite(writer, ivNumRecordsKey(), ivNumRecords, QELAX_ENV);
  qelaxWrite(writer, ivSumPredValKey(), ivSumPredVal, QELAX_ENV);
  qelaxWrite(writer, ivSumPredErrKey(), ivSumPredErr, QELAX_ENV);
  qelaxWrite(writer, ivSumSqrDevKey(), ivSumSqrDev, QELAX_ENV);
  qelaxWrite(writer, ivSumSqrPredStdDevKey(), ivSumSqrPredStdDev, QELAX_ENV);
  qelaxWrite(writer, ivRelChiSqrKey(), ivRelChiSqr, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXLiftCurve: life cycle, copy, streams
// ---------------------------------------------------------------------------

QELAXLiftCurve::QELAXLiftCurve() : QELAXLiftCurve(-1) {}

QELAXLiftCurve::QELAXLiftCurve(int32_t usage)
    : ivPts(0.0), ivSumActVal(0.0), ivVarActVal(0.0), ivUsageValue(usage), ivStatsFinalized(0) {}

QELAXLiftCurve::~QELAXLiftCurve() {}

void QELAXLiftCurve::reset(QELAX_ENV_DECL) {
  clearBins(QELAX_ENV);
  QELAXMultiScan::reset(QELAX_ENV);
}

// Empties the bins together with the cumulative arrays that are indexed like them. The record
// totals and the finalized flag are left alone.
void QELAXLiftCurve::clearBins(QELAX_ENV_DECL) {
  ivLiftCurveBin.reset(QELAX_ENV);
  ivCumNumRecords.reset(QELAX_ENV);
  ivCumSumActVal.reset(QELAX_ENV);
}

// Unlike the stream form, a copy takes the cumulative arrays and the finalized flag along, so the
// copy of a finalized curve can answer the measures at once.
void QELAXLiftCurve::copyFromPrimitive(const QELAXLiftCurve& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivPts = other.ivPts;
  ivSumActVal = other.ivSumActVal;
  ivVarActVal = other.ivVarActVal;
  ivUsageValue = other.ivUsageValue;
  ivLiftCurveBin.copyFrom(other.ivLiftCurveBin, QELAX_ENV);
  ivCumNumRecords.copyFrom(other.ivCumNumRecords, QELAX_ENV);
  ivCumSumActVal.copyFrom(other.ivCumSumActVal, QELAX_ENV);
  ivStatsFinalized = other.ivStatsFinalized;
}

void QELAXLiftCurve::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivPtsKey(), ivPts, QELAX_ENV);
  qelaxRead(reader, ivSumActValKey(), ivSumActVal, QELAX_ENV);
  qelaxRead(reader, ivVarActValKey(), ivVarActVal, QELAX_ENV);
  // The usage travels as a 64-bit integer and is cut to its low 32 bits through unsigned types, so
  // a negative value survives: -1 is written as 64 one bits, the low 32 are again all ones, and
  // the result is -1. If the read reports false, the member keeps its value.
  int64_t usage = 0;
  if (qelaxRead(reader, ivUsageValueKey(), usage, QELAX_ENV)) {
    ivUsageValue = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(usage)));
  }
  qelaxRead(reader, ivLiftCurveBinKey(), ivLiftCurveBin, QELAX_ENV);
}

void QELAXLiftCurve::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  const int32_t n = ivLiftCurveBin.getSize();
  for (int32_t i = 1; i <= n; ++i) {
    // The merge, the joining of bins and the measures dereference each bin without a test, so a
    // null entry has to be stopped here.
    QELAX_ASSERT_CAUSE(ivLiftCurveBin[i].get() != nullptr,
                       "Missing lift curve bin object in input");
  }
  // The cumulative arrays do not travel: whatever the object held before
  // no longer belongs to these bins.
  ivStatsFinalized = 0;
}

void QELAXLiftCurve::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivPtsKey(), ivPts, QELAX_ENV);
  qelaxWrite(writer, ivSumActValKey(), ivSumActVal, QELAX_ENV);
  qelaxWrite(writer, ivVarActValKey(), ivVarActVal, QELAX_ENV);
  qelaxWrite(writer, ivUsageValueKey(), static_cast<int64_t>(ivUsageValue), QELAX_ENV);
  qelaxWrite(writer, ivLiftCurveBinKey(), ivLiftCurveBin, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXLiftCurve: the data scan
// ---------------------------------------------------------------------------

bool QELAXLiftCurve::hasScanResult() const { return true; }

QELAXRecordUpdateFunc QELAXLiftCurve::getRecordUpdateFunction() const {
  return isScanInProgress() ? &liftCurveRecordUpdate : nullptr;
}

QELAXChannelUpdateFunc QELAXLiftCurve::getChannelUpdateFunction() const {
  return isScanInProgress() ? &liftCurveChannelUpdate : nullptr;
}

// A pass needs at least one bin, so the boundaries have to be added before the scan begins.
bool QELAXLiftCurve::beginDataScanPrimitive(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const int32_t numbins = ivLiftCurveBin.getSize();
  QELAX_ASSERT(numbins >= 1);
  return true;
}

bool QELAXLiftCurve::endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) {
  (void)flag;
  double inBins = 0.0;
  const int32_t n = ivLiftCurveBin.getSize();
  for (int32_t i = 1; i <= n; ++i) inBins += ivLiftCurveBin[i]->getNumRecords();
  // A pass without records only warns; the two steps below still run and the method still returns
  // true.
  if (inBins <= 0.0) traceMessageIfEnabled(QEL_SEVERITY_WARNING, 3, kMsgNoRecordsInBins);
  // Joining must precede finalizing, because the cumulative arrays have one entry per remaining
  // bin and would no longer match if bins were joined afterwards.
  mergeSmallBins(QELAX_ENV);
  finalizeStats(QELAX_ENV);
  return true;
}

void QELAXLiftCurve::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  // The base's merge runs even for a null other; only the curve's own part is skipped then.
  QELAXMultiScan::merge(other, QELAX_ENV);
  if (other == nullptr) return;
  // The cast is unchecked: the caller must pass another lift curve.
  const QELAXLiftCurve& o = static_cast<const QELAXLiftCurve&>(*other);
  // Bins are merged by position; a partial curve from another process with
  // other bins would be merged into the wrong bins or read past its own.
  QELAX_ASSERT_CAUSE(o.ivLiftCurveBin.getSize() == ivLiftCurveBin.getSize(),
                     "Partial lift curve has a different number of bins");
  // Totals follow the same rule as the bins: a side with fewer than one record adds nothing, and
  // an empty side takes over the other's values unchanged.
  if (o.ivPts >= 1.0) {
    if (ivPts < 1.0) {
      ivPts = o.ivPts;
      ivSumActVal = o.ivSumActVal;
      ivVarActVal = o.ivVarActVal;
    } else {
      // ivVarActVal holds a sum of squared deviations of the actual values, not a variance divided
      // by the count. It is pooled before ivPts and ivSumActVal change, since it needs their old
      // values.
      ivVarActVal =
          pooledSqrDev(ivPts, ivSumActVal, ivVarActVal, o.ivPts, o.ivSumActVal, o.ivVarActVal);
      ivPts += o.ivPts;
      ivSumActVal += o.ivSumActVal;
    }
  }
  const int32_t n = ivLiftCurveBin.getSize();
  for (int32_t i = 1; i <= n; ++i) ivLiftCurveBin[i]->mergeBin(*o.ivLiftCurveBin[i]);
}

// ---------------------------------------------------------------------------
// QELAXLiftCurve: bins
// ---------------------------------------------------------------------------

void QELAXLiftCurve::addBinBoundary(double boundary, QELAX_ENV_DECL) {
  QELAXSourceLocation scope(__FILE__, __LINE__, "addBinBoundary", qelaxCurrentLocation);
  // The first call also creates a bin with the default boundary -DBL_MAX, so the lowest bin is
  // never one of the caller's. Adding 5 to an empty curve gives the boundaries -DBL_MAX and 5.
  if (ivLiftCurveBin.getSize() == 0) {
    QELAXObjPtr<QELAXLiftCurveBin> sentinel;
    QELAX_NEW_OBJECT(QELAXLiftCurveBin, sentinel, QELAX_ENV);
    ivLiftCurveBin.transferAppend(sentinel, QELAX_ENV);
  }
  const int32_t n = ivLiftCurveBin.getSize();
  const int32_t pos = findBinPosition(boundary);
  // An exact duplicate adds no bin. Repeated quantiles of a distribution with many equal values
  // therefore collapse into one, and the curve can end up with fewer bins than boundaries
  // requested.
  if (pos <= n && ivLiftCurveBin[pos]->getBinBoundaryValue() == boundary) return;
  QELAXObjPtr<QELAXLiftCurveBin> bin;
  QELAX_NEW_OBJECT(QELAXLiftCurveBin, bin, QELAX_ENV);
  bin->setBinBoundaryValue(boundary);
  // Inserting at the found position keeps the boundaries ascending: after 5, adding 3 gives
  // -DBL_MAX, 3, 5.
  if (pos > n) {
    ivLiftCurveBin.transferAppend(bin, QELAX_ENV);
  } else {
    ivLiftCurveBin.insertTransfer(pos, bin, QELAX_ENV);
  }
}

// Places the boundaries at quantiles of the distribution, interpolating inside its bins. They are
// added to whatever bins the curve already holds, as nothing is cleared first.
void QELAXLiftCurve::setBinsFromDistribution(const QELAXNumFieldDist& dist, QELAX_ENV_DECL) {
  QELAXSourceLocation scope(__FILE__, __LINE__, "setBinsFromDistribution", qelaxCurrentLocation);
  const int32_t m = dist.getNumBins();
  QELAX_ASSERT_CAUSE(m >= 1, "Numeric distribution without bins for the lift curve bins");
  // cum[k]: the records in distribution bins 1 to k.
  QELAXArray<double> cum(m, QELAX_ENV);
  double running = 0.0;
  for (int32_t k = 1; k <= m; ++k) {
    running += double(dist.getBin(k).getCount());
    cum[k] = running;
  }
  const double total = cum[m];
  // k is never set back, because the fractions grow with j; one walk over the distribution's bins
  // serves all quantiles.
  int32_t k = 1;
  for (int32_t j = 1; j <= cvNumQuantiles; ++j) {
    // The quantiles are finer in both tails: steps of 0.005 up to 0.1 (j = 20), steps of 0.01 up
    // to 0.9 (j = 100), and 0.005 again above. The pieces join without a gap: j = 21 gives 0.11
    // and j = 101 gives 0.905.
    double fraction;
    if (j <= 20) {
      fraction = j * 0.005;
    } else if (j <= 100) {
      fraction = (j - 20) * 0.01 + 0.1;
    } else {
      fraction = (j - 100) * 0.005 + 0.9;
    }
    const double t = fraction * total;
    while (k < m && cum[k] < t) ++k;
    const double before = k > 1 ? cum[k - 1] : 0.0;
    const double width = cum[k] - before;
    const QELAXNumFieldBin& bin = dist.getBin(k);
    const double lo = bin.getMinValue();
    // Records are taken as evenly spread inside a distribution bin. With counts 10 and 30 and a
    // second bin from 5 to 8, j = 60 gives fraction 0.5 and t = 20, so k = 2, before = 10, width =
    // 30 and the boundary is 5 + 3 * 10 / 30 = 6. A bin without records gives its lower end, which
    // avoids dividing by zero.
    const double boundary = width > 0.0 ? lo + (bin.getMaxValue() - lo) * (t - before) / width : lo;
    addBinBoundary(boundary, QELAX_ENV);
  }
  cum.reset(QELAX_ENV);
}

// Walks the bins once from low to high with one bin carried along, which either absorbs its right
// neighbour or is emitted. With whole record counts each resulting bin reaches cvMinBinRecords,
// unless the whole curve falls short; then a single bin remains.
void QELAXLiftCurve::mergeSmallBins(QELAX_ENV_DECL) {
  QELAXSourceLocation scope(__FILE__, __LINE__, "mergeSmallBins", qelaxCurrentLocation);
  const int32_t n = ivLiftCurveBin.getSize();
  if (n < 1) return;
  QELAXArray<QELAXObjPtr<QELAXLiftCurveBin>> emitted;
  emitted.setCapacity(n, QELAX_ENV);
  // The bins are taken out of the old array one by one; bin i + 1 is still
  // as it was when bin i is looked at.
  QELAXObjPtr<QELAXLiftCurveBin> carried;
  carried.transferFrom(ivLiftCurveBin[1], QELAX_ENV);
  for (int32_t i = 2; i <= n; ++i) {
    QELAXObjPtr<QELAXLiftCurveBin> x;
    x.transferFrom(ivLiftCurveBin[i], QELAX_ENV);
    QELAXLiftCurveBin& c = *carried;
    // A carried bin that is still too small absorbs the next one whatever its size. A boundary is
    // the upper end of its bin, so the joined bin takes the right neighbour's.
    if (c.getNumRecords() < cvMinBinRecords) {
      c.setBinBoundaryValue(x->getBinBoundaryValue());
      c.mergeBin(*x);
    } else if (x->getNumRecords() >= cvMinBinRecords) {
      emitted.transferAppend(carried, QELAX_ENV);
      // The last bin has no later turn in which it could be emitted, so it follows the carried bin
      // at once.
      if (i == n) {
        emitted.transferAppend(x, QELAX_ENV);
      } else {
        carried.transferFrom(x, QELAX_ENV);
      }
    } else if (i == n) {
      // A small last bin has no right neighbour to join and goes into the carried bin.
      c.setBinBoundaryValue(x->getBinBoundaryValue());
      c.mergeBin(*x);
      emitted.transferAppend(carried, QELAX_ENV);
    } else {
      // A small bin in the middle goes left if the next bin has more records than the carried one,
      // or if joining the next would still not reach the minimum. Otherwise it becomes the carried
      // bin and absorbs the next in the following turn. With a minimum of 30, a carried bin of 50
      // and a small one of 10, a next bin of 40 draws it right and one of 60 sends it left.
      const double y = ivLiftCurveBin[i + 1]->getNumRecords();
      if (y > c.getNumRecords() || y + x->getNumRecords() < cvMinBinRecords) {
        c.setBinBoundaryValue(x->getBinBoundaryValue());
        c.mergeBin(*x);
      } else {
        emitted.transferAppend(carried, QELAX_ENV);
        carried.transferFrom(x, QELAX_ENV);
      }
    }
    x.reset(QELAX_ENV);
  }
  // Still set when the last turn absorbed its bin into a small carried one, or when there was only
  // one bin; without this its records would be lost.
  if (carried.get() != nullptr) emitted.transferAppend(carried, QELAX_ENV);
  ivLiftCurveBin.transferFrom(emitted, QELAX_ENV);
}

bool QELAXLiftCurve::finalizeStats(QELAX_ENV_DECL) {
  const int32_t n = ivLiftCurveBin.getSize();
  ivCumNumRecords.setSize(n, QELAX_ENV);
  ivCumSumActVal.setSize(n, QELAX_ENV);
  // One bin is not enough: the measures need at least two, so the flag is not set.
  if (n < 2) {
    qelaxTraceKernelWarning(kThisUnit, __LINE__,
                            "Warning: no bins found in QELAXLiftCurve::finalizeStats");
    traceMessageIfEnabled(QEL_SEVERITY_WARNING, 3, kMsgNoBinsToFinalize);
    return false;
  }
  const QELAXLiftCurveBin& first = *ivLiftCurveBin[1];
  ivCumNumRecords[1] = first.getNumRecords();
  // The error is actual minus predicted, so the sum of predictions plus the sum of errors gives
  // the sum of actual values, which is not stored per bin.
  ivCumSumActVal[1] = first.getSumPredErr() + first.getSumPredVal();
  for (int32_t i = 2; i <= n; ++i) {
    const QELAXLiftCurveBin& bin = *ivLiftCurveBin[i];
    ivCumNumRecords[i] = bin.getNumRecords() + ivCumNumRecords[i - 1];
    ivCumSumActVal[i] = ivCumSumActVal[i - 1] + (bin.getSumPredVal() + bin.getSumPredErr());
  }
  ivStatsFinalized = 1;
  return true;
}

void QELAXLiftCurve::warnNoBin() const {
  qelaxTraceKernelWarning(kThisUnit, __LINE__, kNotInitialized, "updateLiftCurveStats()");
}

// ---------------------------------------------------------------------------
// QELAXLiftCurve: measures
// ---------------------------------------------------------------------------

bool QELAXLiftCurve::checkFinalized(const char* measure) const {
  // The bin count is tested besides the flag because clearBins empties the arrays without
  // resetting it.
  if (ivStatsFinalized != 0 && ivLiftCurveBin.getSize() >= 2) return true;
  qelaxTraceKernelWarning(kThisUnit, __LINE__, kNotInitialized, measure);
  return false;
}

// Answers 0.0 for a curve that is not finalized but -DBL_MAX for one without records, so 0.0 alone
// does not prove a perfect fit.
double QELAXLiftCurve::getRMSE() const {
  if (!checkFinalized("getRMSE()")) return 0.0;
  double records = 0.0, sse = 0.0;
  const int32_t n = ivLiftCurveBin.getSize();
  for (int32_t i = 1; i <= n; ++i) {
    const QELAXLiftCurveBin& bin = *ivLiftCurveBin[i];
    const double ni = bin.getNumRecords();
    records += ni;
    // Rebuilds the sum of squared errors from the bin's sum and its deviations about the mean.
    // Errors 1 and 3 have sum 4 and squared deviations 2, so 16 / 2 + 2 = 10 = 1 + 9. Empty bins
    // are skipped to avoid dividing by zero.
    if (ni > 0.0) sse += bin.getSumPredErr() * bin.getSumPredErr() / ni + bin.getSumSqrDev();
  }
  if (sse >= 0.0 && records >= 1.0) return std::sqrt(sse / records);
  return -DBL_MAX;
}

double QELAXLiftCurve::getRSquared() const {
  if (!checkFinalized("getRSquared()")) return -DBL_MAX;
  const double r = getRMSE();
  // Passes on the -DBL_MAX of a curve without records; a real RMSE is never negative.
  if (r < 0.0) return r;
  // Actual values without variation would make the division below impossible; the answer is then
  // 1.0.
  if (ivVarActVal <= 0.0) return 1.0;
  // Turns the RMSE back into a sum so that it compares with ivVarActVal: RMSE 2 over 100 records
  // gives 400, and against 1600 the result is 0.75. An error at or above the total variation gives
  // 0 rather than a negative value.
  const double sse = r * r * ivPts;
  if (sse >= ivVarActVal) return 0.0;
  return 1.0 - sse / ivVarActVal;
}

double QELAXLiftCurve::getStdDevRSquared() const {
  if (!checkFinalized("getRSquared()")) return -DBL_MAX;
  if (ivUsageValue == kPlainRSquared) return getRSquared();
  double records = 0.0, sse = 0.0, var = 0.0;
  const int32_t n = ivLiftCurveBin.getSize();
  for (int32_t i = 1; i <= n; ++i) {
    const QELAXLiftCurveBin& bin = *ivLiftCurveBin[i];
    const double ni = bin.getNumRecords();
    records += ni;
    if (ni > 0.0) {
      sse += bin.getSumPredErr() * bin.getSumPredErr() / ni + bin.getSumSqrDev();
      var += bin.getSumSqrPredStdDev();
    }
  }
  if (records < 1.0 || var <= 0.0) return -DBL_MAX;
  // Observed squared error relative to the squared predicted standard deviations: 1 means the
  // predicted spread matches the errors, above 1 that it is too small.
  const double q = sse / var;
  const double c = 6.23;
  // Maps q to a score that falls as q grows: q = 0 gives c / c = 1, q = 1 about 0.9, q = 2 about
  // 0.5, and large q about 1 / q. From roughly q = 114 the inner exp overflows to infinity, and
  // the score becomes 0.
  const double l = std::log(std::exp(c * q) - 1.0 + std::exp(c));
  if (l > 0.0) return c / l;
  return -DBL_MAX;
}

// Measures how far the mean errors of neighbouring bins are unrelated, as 1 minus the absolute
// normalized sum of their products. Mean errors 1, 0, 1 give 1; 1, 1, 1 and also 1, -1, 1 give 0,
// as the sign is dropped. With just two bins, both with nonzero mean errors, the result is 0 apart
// from rounding.
double QELAXLiftCurve::getAccuracyQuality() const {
  if (!checkFinalized("getAccuracyQuality()")) return -DBL_MAX;
  const int32_t n = ivLiftCurveBin.getSize();
  double c = 0.0, a = 0.0, b = 0.0;
  auto meanError = [this](int32_t i) {
    const QELAXLiftCurveBin& bin = *ivLiftCurveBin[i];
    return bin.getNumRecords() > 0.0 ? bin.getSumPredErr() / bin.getNumRecords() : 0.0;
  };
  double mi = meanError(1);
  for (int32_t i = 1; i < n; ++i) {
    const double next = meanError(i + 1);
    c += mi * next;
    a += mi * mi;
    b += next * next;
    mi = next;
  }
  // Happens for instance when all mean errors are 0; no ratio can be formed then.
  if (a <= 0.0 || b <= 0.0) return -DBL_MAX;
  return 1.0 - std::fabs(c / std::sqrt(b * a));
}

double QELAXLiftCurve::getAreaAboveRandom() const {
  if (!checkFinalized("getAreaAboveRandom()")) return 0.0;
  const int32_t n = ivLiftCurveBin.getSize();
  // Bins added after the curve was finalized have no cumulative values
  // yet; the curve then counts as not finalized.
  if (ivCumNumRecords.getSize() != n || ivCumSumActVal.getSize() != n ||
      !(ivCumNumRecords[n] > 0.0)) {
    qelaxTraceKernelWarning(kThisUnit, __LINE__, kNotInitialized, "getAreaAboveRandom()");
    return 0.0;
  }
  // The overall mean actual value, which is the slope of the straight line the cumulative curve is
  // compared with.
  const double rho = ivCumSumActVal[n] / ivCumNumRecords[n];
  double area = 0.0, prevN = 0.0, prevS = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    const double ni = ivCumNumRecords[i];
    const double si = ivCumSumActVal[i];
    // Trapezoid between the cumulative curve and that line. For cumulative records 10, 20 and sums
    // 2, 10, rho is 0.5 and each step adds -15, giving -30: accumulating from the low bins, actual
    // values that rise with the bins yield a negative area.
    area += ((si + prevS) / 2.0 - rho * (ni + prevN) / 2.0) * (ni - prevN);
    prevN = ni;
    prevS = si;
  }
  return area;
}

// Indexes start at 1, and no index is valid before the curve is finalized. The getters below then
// answer null or -DBL_MAX, so callers must test for these before using a result.
bool QELAXLiftCurve::validBinIndex(int32_t i) const {
  return ivStatsFinalized != 0 && i >= 1 && i <= ivLiftCurveBin.getSize();
}

// The curve keeps ownership of the bin; the pointer must not be used after the bins are cleared or
// joined.
const QELAXLiftCurveBin* QELAXLiftCurve::getBin(int32_t i) const {
  return validBinIndex(i) ? ivLiftCurveBin[i].get() : nullptr;
}

double QELAXLiftCurve::getBinNumRecords(int32_t i) const {
  return validBinIndex(i) ? ivLiftCurveBin[i]->getNumRecords() : -DBL_MAX;
}

double QELAXLiftCurve::getBinSumPredErr(int32_t i) const {
  return validBinIndex(i) ? ivLiftCurveBin[i]->getSumPredErr() : -DBL_MAX;
}

double QELAXLiftCurve::getBinSumSqrDev(int32_t i) const {
  return validBinIndex(i) ? ivLiftCurveBin[i]->getSumSqrDev() : -DBL_MAX;
}

double QELAXLiftCurve::getBinSumSqrPredStdDev(int32_t i) const {
  return validBinIndex(i) ? ivLiftCurveBin[i]->getSumSqrPredStdDev() : -DBL_MAX;
}
