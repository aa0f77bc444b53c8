// The numeric field: its distribution's life cycle, per-record counting,
// random draws and its stream form; and the abstract value producer.
#include "qelax_numfield.h"

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

// ---------------------------------------------------------------------------
// QELAXNumValueProducer
// ---------------------------------------------------------------------------

QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXNumValueProducer)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXNumValueProducer)

void QELAXNumValueProducer::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // The abstract producer has no stream form: reading, post-reading and writing each run the base
  // step and then end in the not-implemented macro.
  QELAXObject::read(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXNumValueProducer::postRead(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::postRead(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXNumValueProducer::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  QELAXObject::write(writer, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

// ---------------------------------------------------------------------------
// QELAXNumField
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXNumField)
QELAX_DEFINE_MEMBER_KEY(QELAXNumField, ivSampleFlag, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXNumField, ivNumFieldDistPtr, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXNumField, ivNumFieldDistPtr)

QELAXNumField::QELAXNumField() : ivSampleFlag(0), ivValueProducer(nullptr) {
  refreshRecordHooks();
}

QELAXNumField::QELAXNumField(const QELAXSymbol& name, const QELAXSymbol& alias, QELAX_ENV_DECL)
    : QELAXField(name, alias, kNumeric, QELAX_ENV), ivSampleFlag(0), ivValueProducer(nullptr) {
  QELAXOwnPtr<QELAXNumFieldDist> site(QELAX_ENV, __FILE__, __LINE__, "");
  // The distribution is given this field at construction; one that comes from a stream gets its
  // owner in postReadPrimitive instead.
  ivNumFieldDistPtr.reset(
      site.adoptNew(new (std::nothrow) QELAXNumFieldDist(this, QELAX_ENV)).release());
  refreshRecordHooks();
}

QELAXNumField::~QELAXNumField() {}

void QELAXNumField::reset(QELAX_ENV_DECL) {
  ivNumFieldDistPtr.reset(QELAX_ENV);
  refreshRecordHooks();
  QELAXField::reset(QELAX_ENV);
}

// Derives the hooks from the sample flag, the distribution, its pass count and its bins, so it has
// to run again whenever one of these changes. A sampling field before its first pass and without
// bins gets all three hooks; after a pass that produced bins only kDistributionCounts remains.
void QELAXNumField::refreshRecordHooks() {
  const QELAXNumFieldDist* dist = ivNumFieldDistPtr.get();
  int32_t hooks = 0;
  if (ivSampleFlag != 0 && dist != nullptr) {
    hooks = kDistributionCounts;
    // Sampling needs no bins and no pass done; the pass count alone is
    // enough to rule it out for good.
    if (dist->getScansDone() <= 0) hooks |= kDistributionSamples;
  }
  if (dist == nullptr || dist->getNumBins() == 0) hooks |= kBinIndexZero;
  setRecordHooks(hooks);
}

void QELAXNumField::copyFromPrimitive(const QELAXNumField& other, QELAX_ENV_DECL) {
  // The copy uses the same producer object as its source.
  ivValueProducer = other.ivValueProducer;
  // A distribution cannot be copied: a source with one ends here.
  ivNumFieldDistPtr.copyFrom(other.ivNumFieldDistPtr, QELAX_ENV);
  refreshRecordHooks();
}

void QELAXNumField::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXField::merge(other, QELAX_ENV);
  if (other == nullptr) return;
  // Must precede the cast below, which relies on the class.
  QELAX_ASSERT_CAUSE(other->isKindOf(QELAXNumField::classTypeName()),
                     "Scan result of another class merged into a numeric field");
  const QELAXNumField* field = static_cast<const QELAXNumField*>(other);
  QELAXNumFieldDist* mine = ivNumFieldDistPtr.get();
  const QELAXNumFieldDist* theirs = field->ivNumFieldDistPtr.get();
  // Counts are joined only when both fields hold a distribution; one held by the other field alone
  // is not taken over.
  if (mine != nullptr && theirs != nullptr) mine->merge(*theirs, QELAX_ENV);
}

int32_t QELAXNumField::getDistributionSize() const {
  const QELAXNumFieldDist* dist = ivNumFieldDistPtr.get();
  return dist != nullptr ? dist->getNumBins() : 0;
}

bool QELAXNumField::computeValue() {
  // Without a producer the field keeps the value it has.
  if (ivValueProducer == nullptr) return true;
  double x = 0.0;
  int32_t missing = 0;
  int32_t defined = 0;
  ivValueProducer->produceValue(x, missing, defined);
  // Undefined takes precedence over missing, and x is used only when neither applies. As defined
  // starts at 0, a producer that sets nothing leaves the field undefined.
  if (defined == 0) {
    setDefined(false);
  } else if (missing != 0) {
    setMissing(true);
  } else {
    setValue(x);
  }
  return true;
}

void QELAXNumField::updateDistribution(uint32_t recordHash, QELAX_ENV_DECL) {
  if (ivSampleFlag == 0) return;
  // A computed field without a defined value is not counted at all, not even as missing.
  if (ivComputed != 0 && ivDefined == 0) return;
  QELAXNumFieldDist* dist = ivNumFieldDistPtr.get();
  if (dist == nullptr) return;
  // A missing record counts once, whatever its number of channels.
  if (ivMissing != 0) {
    dist->addMissing();
    return;
  }
  // With no channel count the field has one value for the record; otherwise each channel adds its
  // own, so a record with 3 channels adds three values under the same hash.
  const int32_t n = ivActualChannelCount;
  if (n <= 0) {
    dist->addValue(recordHash, getValue(1), QELAX_ENV);
    return;
  }
  // Per-channel cells exist only when the field set them up.
  QELAX_ASSERT_CAUSE(n <= ivChannelNumValues.getSize(),
                     "Per-channel values of the field are not set up");
  for (int32_t channel = 1; channel <= n; ++channel)
    dist->addValue(recordHash, ivChannelNumValues[channel], QELAX_ENV);
}

void QELAXNumField::beginDataScan(QELAX_ENV_DECL) {
  if (ivSampleFlag == 0) return;
  QELAXNumFieldDist* dist = getNumFieldDist();
  if (dist != nullptr) dist->beginDataScan(QELAX_ENV);
  // The distribution's bins and pass count may have changed, and the hooks depend on both.
  refreshRecordHooks();
}

void QELAXNumField::endDataScan(QELAX_ENV_DECL) {
  if (ivSampleFlag == 0) return;
  QELAXNumFieldDist* dist = getNumFieldDist();
  if (dist != nullptr) dist->endDataScan(QELAX_ENV);
  refreshRecordHooks();
}

int32_t QELAXNumField::getCatIndex(const QELAXSymbol& value) const {
  (void)value;
  // Numeric fields offer no category look-up; a call here is a programming error.
  QELAX_ASSERT_FAILED("0");
}

const QELAXSymbol& QELAXNumField::getCategoryValue(int32_t i) const {
  (void)i;
  QELAX_NEVER_REACHED();
}

void QELAXNumField::setRandomValue(uint32_t seed) {
  const QELAXNumFieldDist* dist = ivNumFieldDistPtr.get();
  if (dist == nullptr) return;
  // Mixing in the field name gives fields with the same seed different draws, while the same seed
  // and name repeat the same draw.
  const uint32_t h = hashMix32x2(seed, hashBytes(ivName.text.c_str(), ivName.text.length(), 0));
  const double total = dist->getValidCount();
  // Maps the hash linearly onto 0 to total, both ends included.
  const double u = double(h) * total / 4294967295.0;
  // The missing count comes first on the cumulative scale, then the bins. With total 100, missing
  // count 10 and bin counts 30 and 60, u = 50 passes 10 and 40 and stops at 100, in the second
  // bin. An empty bin does not raise c and so is never chosen.
  double c = dist->getMissingCount();
  if (c > u) {
    setMissing(true);
    return;
  }
  const int32_t nb = dist->getNumBins();
  int32_t chosen = 0;
  for (int32_t i = 1; i <= nb; ++i) {
    c = c + double(dist->getBin(i).getCount());
    if (c > u) {
      chosen = i;
      break;
    }
  }
  // If the cumulative count never exceeds u, as without any bins, the field keeps its current
  // value.
  if (chosen == 0) return;
  // Three points lo, m and hi weighted so that they have the bin's count,
  // mean and variance.
  const QELAXNumFieldBin& bin = dist->getBin(chosen);
  const double t = double(bin.getCount());
  const double m = bin.getMean();
  const double lo = bin.getMinValue();
  const double hi = bin.getMaxValue();
  double x = hi;
  // With lo == hi the weights are undefined and every test fails: the
  // value is hi.
  if (hi != lo) {
    const double a = bin.getVariance() * t;
    // lo - m is negative, hence the leading minus. For lo 0, m 4, hi 10, count 10 and variance 12,
    // a is 120 and the weights are wMin 3, wMax 2 and wMean 5: their mean is (0 + 20 + 20) / 10 =
    // 4 and their variance (48 + 72) / 10 = 12.
    const double wMin = -(a / (lo - m) / (hi - lo));
    const double wMax = a / (hi - m) / (hi - lo);
    const double wMean = t - (wMax + wMin);
    // A second hash is needed because h has already decided the bin. In the example above, v below
    // 3 gives lo, from 3 to below 8 gives m, and from 8 on gives hi.
    const double v = double(hashMix32(h)) * t / 4294967295.0;
    if (wMin > v) {
      x = lo;
    } else if (wMin + wMean > v) {
      x = m;
    }
  }
  setValue(x);
}

void QELAXNumField::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivSampleFlagKey(), ivSampleFlag, QELAX_ENV);
  // The field holds exactly the distribution of the stream, always as a
  // new object.
  ivNumFieldDistPtr.reset(QELAX_ENV);
  qelaxRead(reader, ivNumFieldDistPtrKey(), ivNumFieldDistPtr, QELAX_ENV);
  refreshRecordHooks();
}

void QELAXNumField::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  // The owner link is set here to this field, the object that now holds the distribution.
  if (ivNumFieldDistPtr.get() != nullptr) ivNumFieldDistPtr->setOwner(this);
  refreshRecordHooks();
}

void QELAXNumField::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivSampleFlagKey(), ivSampleFlag, QELAX_ENV);
  qelaxWrite(writer, ivNumFieldDistPtrKey(), ivNumFieldDistPtr, QELAX_ENV);
}
