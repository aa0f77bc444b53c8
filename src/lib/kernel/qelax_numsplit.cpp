// The numeric split: choosing boundaries from the bins of a distribution,
// renumbering with the joining of intervals, and the stream form.
#include "qelax_numsplit.h"

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_fieldio.h"
#include "qelax_numfielddist.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXNumericSplit)
QELAX_DEFINE_MEMBER_KEY(QELAXNumericSplit, ivNumFieldPtr, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXNumericSplit, ivBoundaries, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXNumericSplit, ivExternalSegIDs, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXNumericSplit, ivMissingSegID, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXNumericSplit, ivNumExternalSegments, 5)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXNumericSplit, ivNumExternalSegments)

QELAXNumericSplit::~QELAXNumericSplit() {
  QELAXEnv* env = nullptr;
  if (ivBoundaries.getCapacity() != 0) ivBoundaries.deleteMemory(env);
  if (ivExternalSegIDs.getCapacity() != 0) ivExternalSegIDs.deleteMemory(env);
}

void QELAXNumericSplit::reset(QELAX_ENV_DECL) {
  ivNumFieldPtr = nullptr;
  ivBoundaries.reset(QELAX_ENV);
  ivExternalSegIDs.reset(QELAX_ENV);
  ivMissingSegID = 0;
  ivNumExternalSegments = 0;
  QELAXSplitTest::reset(QELAX_ENV);
}

void QELAXNumericSplit::copyFromPrimitive(const QELAXNumericSplit& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivNumFieldPtr = other.ivNumFieldPtr;
  ivBoundaries.copyFrom(other.ivBoundaries, QELAX_ENV);
  ivExternalSegIDs.copyFrom(other.ivExternalSegIDs, QELAX_ENV);
  ivMissingSegID = other.ivMissingSegID;
  ivNumExternalSegments = other.ivNumExternalSegments;
}

void QELAXNumericSplit::transferFromPrimitive(QELAXNumericSplit& other, QELAX_ENV_DECL) {
  // Without this return a self-transfer would clear the field pointer and both numbers in the
  // lines at the end.
  if (&other == this) return;
  ivNumFieldPtr = other.ivNumFieldPtr;
  ivBoundaries.transferFrom(other.ivBoundaries, QELAX_ENV);
  ivExternalSegIDs.transferFrom(other.ivExternalSegIDs, QELAX_ENV);
  ivMissingSegID = other.ivMissingSegID;
  ivNumExternalSegments = other.ivNumExternalSegments;
  other.ivNumFieldPtr = nullptr;
  other.ivMissingSegID = 0;
  other.ivNumExternalSegments = 0;
}

// Walks the bins upwards once, closing an interval whenever enough records have gathered, then
// numbers the intervals from 1 in value order with the missing segment last. An earlier boundary
// list is discarded.
void QELAXNumericSplit::initFromField(QELAXNumField* field, double minCount, QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(field != nullptr && field->ivNumFieldDistPtr.get() != nullptr,
                     "Split field without a value distribution");
  ivNumFieldPtr = field;
  const QELAXNumFieldDist& dist = *field->ivNumFieldDistPtr;
  const int32_t bins = dist.getNumBins();

  // A per-channel field counted each record once per channel.
  double scale = 1.0;
  // For 3 channels the factor is 1/3, so a summed count of 12 is compared with minCount as 4.
  if (field->getActualChannelCount() > 0)
    scale = 1.0 / double(getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels);

  ivBoundaries.setSize(0, QELAX_ENV);
  double sum = 0.0;
  // The last bin is never looked at: a boundary at its upper end would
  // leave nothing above it.
  for (int32_t j = 1; j < bins; ++j) {
    const QELAXNumFieldBin& bin = dist.getBin(j);
    sum += double(bin.getCount());
    // Bins with the same upper end must not give the same boundary twice, so the sum runs on into
    // the next bin. Example with minCount 6, distinct upper ends and counts 4, 3, 5: bin 1 leaves
    // 4, bin 2 reaches 7 and sets a boundary, and bin 3 starts again with 5.
    if (bin.getHiEnd() != dist.getBin(j + 1).getHiEnd() && sum * scale >= minCount) {
      ivBoundaries.append(bin.getHiEnd(), QELAX_ENV);
      sum = 0.0;
    }
  }
  // A top part smaller than minCount joins the interval below it.
  int32_t n = ivBoundaries.getSize();
  if (minCount > sum * scale && n > 0) --n;
  ivBoundaries.setSizeCapacity(n, n, QELAX_ENV);

  // With n = 2 the intervals get segments 1, 2, 3 and missing values get 4, which is also the
  // count. With n = 0 the single interval takes segment 1 and missing values get 2.
  ivExternalSegIDs.setSize(n + 1, QELAX_ENV);
  for (int32_t k = 1; k <= n + 1; ++k) ivExternalSegIDs[k] = k;
  // Missing values always have a segment of their own.
  ivMissingSegID = n + 2;
  ivNumExternalSegments = n + 2;
}

void QELAXNumericSplit::setSegments(const QELAXArray<double>& boundaries,
                                    const QELAXArray<int32_t>& segments, int32_t missingSegment,
                                    QELAX_ENV_DECL) {
  // getSegment returns entry n + 1 for a value above the last boundary, so the list must be one
  // longer than the boundaries.
  QELAX_ASSERT_CAUSE(segments.getSize() == boundaries.getSize() + 1,
                     "Numeric split needs one segment per interval");
  // The boundaries are taken as given, without sorting: the binary search in getSegment relies on
  // the caller passing them in ascending order.
  ivBoundaries.copyFrom(boundaries, QELAX_ENV);
  ivExternalSegIDs.copyFrom(segments, QELAX_ENV);
  ivMissingSegID = missingSegment;
  // Segments 1, 4 with missing segment 2 give a count of 4; segments 1, 2 with missing segment 3
  // give 3.
  const int32_t largest = qelaxIntArrayMax(ivExternalSegIDs);
  ivNumExternalSegments = largest > missingSegment ? largest : missingSegment;
}

void QELAXNumericSplit::remapSegments(const QELAXArray<int32_t>& map, QELAX_ENV_DECL) {
  // Everything is checked before anything changes.
  const int32_t mapSize = map.getSize();
  checkMapCell(ivMissingSegID, mapSize);
  for (int32_t s : ivExternalSegIDs) checkMapCell(s, mapSize);
  const int32_t n = ivBoundaries.getSize();
  QELAX_ASSERT_CAUSE(ivExternalSegIDs.getSize() == n + 1,
                     "Numeric split needs one segment per interval");

  ivMissingSegID = map[ivMissingSegID];
  for (int32_t k = n + 1; k >= 1; --k) ivExternalSegIDs[k] = map[ivExternalSegIDs[k]];
  // The new count is the largest number in the whole map. Joining intervals below removes list
  // entries but no segment number, so the count stays right.
  ivNumExternalSegments = qelaxIntArrayMax(map);

  // Boundary i separates intervals i and i + 1; it goes when both have the
  // same segment.
  bool removed = false;
  // f holds the segment of the nearest interval above i that is still listed. Going downwards, a
  // removal shifts only entries already visited. Removing boundary i and entry i lets the interval
  // above reach down over interval i. Example: boundaries 10, 20 with segments 1, 1, 2 keep
  // boundary 20 and segments 1, 2.
  int32_t f = ivExternalSegIDs[n + 1];
  for (int32_t i = n; i >= 1; --i) {
    if (ivExternalSegIDs[i] != f) {
      f = ivExternalSegIDs[i];
    } else {
      ivBoundaries.remove(i, QELAX_ENV);
      ivExternalSegIDs.remove(i, QELAX_ENV);
      removed = true;
    }
  }
  if (removed) {
    ivBoundaries.setCapacity(ivBoundaries.getSize(), QELAX_ENV);
    ivExternalSegIDs.setCapacity(ivExternalSegIDs.getSize(), QELAX_ENV);
  }
}

void QELAXNumericSplit::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // Read through the base type, since the stream may name a field of another type; the kind check
  // must come before the static_cast, which tests nothing itself. A null field passes here and is
  // judged in postReadPrimitive.
  QELAXField* field = ivNumFieldPtr;
  if (qelaxRead(reader, ivNumFieldPtrKey(), field, QELAX_ENV)) {
    QELAX_ASSERT_CAUSE(field == nullptr || field->isKindOf(QELAXNumField::classTypeName()),
                       "Numeric split of a field that is not numeric in input stream");
    ivNumFieldPtr = static_cast<QELAXNumField*>(field);
  }
  qelaxRead(reader, ivBoundariesKey(), ivBoundaries, QELAX_ENV);
  qelaxRead(reader, ivExternalSegIDsKey(), ivExternalSegIDs, QELAX_ENV);
  qelaxRead(reader, ivMissingSegIDKey(), ivMissingSegID, QELAX_ENV);
  qelaxRead(reader, ivNumExternalSegmentsKey(), ivNumExternalSegments, QELAX_ENV);
}

void QELAXNumericSplit::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  // The segment numbers index the renumbering map and the users' segment
  // arrays, and getSegment indexes the segment list by interval: only a
  // consistent split is accepted. A split without segments is the empty
  // one of a new object.
  if (ivNumExternalSegments == 0 && ivMissingSegID == 0 && ivBoundaries.getSize() == 0 &&
      ivExternalSegIDs.getSize() == 0)
    return;
  QELAX_ASSERT_CAUSE(ivNumFieldPtr != nullptr &&
                         ivExternalSegIDs.getSize() == ivBoundaries.getSize() + 1,
                     "Numeric split without field or one segment per interval in input stream");
  checkStreamSegment(ivMissingSegID, ivNumExternalSegments);
  for (int32_t s : ivExternalSegIDs) checkStreamSegment(s, ivNumExternalSegments);
}

void QELAXNumericSplit::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  const QELAXField* field = ivNumFieldPtr;
  qelaxWrite(writer, ivNumFieldPtrKey(), field, QELAX_ENV);
  qelaxWrite(writer, ivBoundariesKey(), ivBoundaries, QELAX_ENV);
  qelaxWrite(writer, ivExternalSegIDsKey(), ivExternalSegIDs, QELAX_ENV);
  qelaxWrite(writer, ivMissingSegIDKey(), ivMissingSegID, QELAX_ENV);
  qelaxWrite(writer, ivNumExternalSegmentsKey(), ivNumExternalSegments, QELAX_ENV);
}
