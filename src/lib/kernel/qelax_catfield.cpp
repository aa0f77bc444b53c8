// The categorical field: its distribution's life cycle, per-record
// counting, random draws and its stream form; and the abstract value
// producer.
#include "qelax_catfield.h"

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

// ---------------------------------------------------------------------------
// QELAXCatValueProducer
// ---------------------------------------------------------------------------

QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXCatValueProducer)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXCatValueProducer)

void QELAXCatValueProducer::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::read(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXCatValueProducer::postRead(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::postRead(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXCatValueProducer::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  QELAXObject::write(writer, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

// ---------------------------------------------------------------------------
// QELAXCatField
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXCatField)
QELAX_DEFINE_MEMBER_KEY(QELAXCatField, ivSampleFlag, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXCatField, ivCatFieldDistPtr, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXCatField, ivCatFieldDistPtr)

QELAXCatField::QELAXCatField() : ivSampleFlag(0), ivValueProducer(nullptr) {
  refreshRecordHooks();
}

QELAXCatField::QELAXCatField(const QELAXSymbol& name, const QELAXSymbol& alias, QELAX_ENV_DECL)
    : QELAXField(name, alias, kCategorical, QELAX_ENV), ivSampleFlag(0), ivValueProducer(nullptr) {
  // The local owner holds the new distribution until release hands it to the member. The
  // distribution is given this field as its owner.
  QELAXOwnPtr<QELAXCatFieldDist> site(QELAX_ENV, __FILE__, __LINE__, "");
  ivCatFieldDistPtr.reset(
      site.adoptNew(new (std::nothrow) QELAXCatFieldDist(this, QELAX_ENV)).release());
  refreshRecordHooks();
}

QELAXCatField::~QELAXCatField() {}

void QELAXCatField::reset(QELAX_ENV_DECL) {
  // Dropping the distribution before the refresh makes the hooks come out as 0, whatever the
  // sample flag says.
  ivCatFieldDistPtr.reset(QELAX_ENV);
  refreshRecordHooks();
  QELAXField::reset(QELAX_ENV);
}

// Works the hooks out afresh from the sample flag, the distribution and its number of finished
// scans. The methods here that replace the distribution or begin or end a scan call it afterwards;
// otherwise the hooks would still describe the earlier state.
void QELAXCatField::refreshRecordHooks() {
  const QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
  int32_t hooks = 0;
  if (ivSampleFlag != 0 && dist != nullptr) {
    hooks = kDistributionCounts;
    // Values that are no category are sampled during the first two passes.
    if (dist->getScansDone() < 2) hooks |= kDistributionSamples;
  }
  setRecordHooks(hooks);
}

void QELAXCatField::copyFromPrimitive(const QELAXCatField& other, QELAX_ENV_DECL) {
  // Only the pointer is taken over, so both fields then draw on the same producer, which has to
  // outlive their use of it.
  ivValueProducer = other.ivValueProducer;
  // A distribution cannot be copied: a source with one ends here.
  ivCatFieldDistPtr.copyFrom(other.ivCatFieldDistPtr, QELAX_ENV);
  refreshRecordHooks();
}

void QELAXCatField::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  QELAXField::merge(other, QELAX_ENV);
  if (other == nullptr) return;
  // The class check has to come before the static_cast, which examines nothing itself. If either
  // field has no distribution, this one's counts stay as they are.
  QELAX_ASSERT_CAUSE(other->isKindOf(QELAXCatField::classTypeName()),
                     "Scan result of another class merged into a categorical field");
  const QELAXCatField* field = static_cast<const QELAXCatField*>(other);
  QELAXCatFieldDist* mine = ivCatFieldDistPtr.get();
  const QELAXCatFieldDist* theirs = field->ivCatFieldDistPtr.get();
  if (mine != nullptr && theirs != nullptr) mine->merge(*theirs, QELAX_ENV);
}

int32_t QELAXCatField::getDistributionSize() const {
  const QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
  return dist != nullptr ? dist->getNumCategories() : 0;
}

int32_t QELAXCatField::getMaxCatsAllowed() const {
  const QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
  // Without a distribution the field answers with fixed fallbacks: 100 here, 2 for the occurrence
  // threshold and 0 for the size.
  return dist != nullptr ? dist->getMaxCatsAllowed() : 100;
}

int32_t QELAXCatField::getMinCatOccuranceThreshold() const {
  const QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
  return dist != nullptr ? dist->getMinCatOccuranceThreshold() : 2;
}

bool QELAXCatField::computeValue() {
  if (ivValueProducer == nullptr) return true;
  QELAXSymbol value;
  // Both flags start at 0, so a producer that sets neither leaves the field undefined. Undefined
  // is tested first and wins over missing when both would apply.
  int32_t missing = 0;
  int32_t defined = 0;
  ivValueProducer->produceValue(value, missing, defined);
  if (defined == 0) {
    setDefined(false);
  } else if (missing != 0) {
    setMissing(true);
  } else {
    setValue(value);
  }
  return true;
}

void QELAXCatField::updateDistribution(uint32_t recordHash, QELAX_ENV_DECL) {
  if (ivSampleFlag == 0) return;
  // A computed field without a defined value adds nothing to the distribution, not even to the
  // missing count.
  if (ivComputed != 0 && ivDefined == 0) return;
  QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
  if (dist == nullptr) return;
  // A missing record counts once, however many channels the field has.
  if (ivMissing != 0) {
    dist->addMissing();
    return;
  }
  // Channels are numbered from 1. A channel count of 0 is treated as 1, so a present value is
  // still counted.
  const int32_t n = ivActualChannelCount > 0 ? ivActualChannelCount : 1;
  for (int32_t channel = 1; channel <= n; ++channel)
    dist->addValue(recordHash, getStringValue(channel), QELAX_ENV);
}

void QELAXCatField::beginDataScan(QELAX_ENV_DECL) {
  if (ivSampleFlag == 0) return;
  QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
  if (dist != nullptr) dist->beginDataScan(QELAX_ENV);
  // The hooks depend on the number of scans done, so they are worked out after the distribution
  // has handled the call. Once two scans are done, the sampling hook is dropped and only counting
  // remains.
  refreshRecordHooks();
}

void QELAXCatField::endDataScan(QELAX_ENV_DECL) {
  if (ivSampleFlag == 0) return;
  QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
  if (dist != nullptr) dist->endDataScan(QELAX_ENV);
  refreshRecordHooks();
}

int32_t QELAXCatField::getBinIndex(double value) const {
  (void)value;
  QELAX_NEVER_REACHED();
}

const QELAXSymbol& QELAXCatField::getCategoryValue(int32_t i) const {
  const QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
  // Categories are numbered from 1 to the category count, and asking without a distribution fails
  // the assertion.
  QELAX_ASSERT(dist != nullptr && i >= 1 && i <= dist->getNumCategories());
  return dist->getCategory(i).getValue();
}

// Draws a value in proportion to the counts: x is a point between 0 and total, and the running sum
// c passes over missing, default and then the categories until it exceeds x. With no missing
// records, a default count of 1 and categories counting 3 and 4, x = 2.5 lies beyond the default's
// 1 and picks the first category, where c reaches 4. A distribution with no counts leaves the
// value unchanged.
void QELAXCatField::setRandomValue(uint32_t seed) {
  const QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
  if (dist == nullptr) return;
  const double total = dist->getValidCount();
  // Mixing in the name's hash lets fields that share a seed draw differently, while the same seed
  // and name repeat the same u.
  const uint32_t u = hashMix32x2(seed, ivName.getHash());
  const double x = double(u) * total / 4294967295.0;
  double c = dist->getMissingCount();
  if (c > x) {
    setMissing(true);
    return;
  }
  c = c + dist->getDefaultCount();
  if (c > x) {
    const QELAXCatFieldDist* fieldDistPtr = dist;
    // The value set for a default draw must be one the distribution itself files under the default
    // index, or the draw would stand for another category.
    QELAX_ASSERT(fieldDistPtr->getCatIndex(qelaxEmptyStr) == QELAXField::DefaultValueIndex);
    setValue(qelaxEmptyStr);
    return;
  }
  const int32_t n = dist->getNumCategories();
  for (int32_t i = 1; i <= n; ++i) {
    c = c + dist->getCategory(i).getCount();
    // The strict comparison means a category with count 0 is not chosen, since it leaves c where
    // the previous test already failed.
    if (c > x) {
      setValue(dist->getCategory(i).getValue());
      return;
    }
  }
}

void QELAXCatField::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // The flag is read before the distribution, the order in which writePrimitive writes them.
  qelaxRead(reader, ivSampleFlagKey(), ivSampleFlag, QELAX_ENV);
  // The field holds exactly the distribution of the stream, always as a
  // new object.
  ivCatFieldDistPtr.reset(QELAX_ENV);
  qelaxRead(reader, ivCatFieldDistPtrKey(), ivCatFieldDistPtr, QELAX_ENV);
  refreshRecordHooks();
}

void QELAXCatField::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  // A distribution that came from the stream is tied to this field here, as the constructor does
  // for one it makes itself.
  if (ivCatFieldDistPtr.get() != nullptr) ivCatFieldDistPtr->setOwner(this);
  refreshRecordHooks();
}

void QELAXCatField::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivSampleFlagKey(), ivSampleFlag, QELAX_ENV);
  qelaxWrite(writer, ivCatFieldDistPtrKey(), ivCatFieldDistPtr, QELAX_ENV);
}
