// The categorical split: building the segment list from a distribution,
// renumbering, and the stream form.
#include "qelax_catsplit.h"

#include "qelax_catfielddist.h"
#include "qelax_error.h"
#include "qelax_fieldio.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

// Maps the category indexes of a field to segment numbers through a 0-based list: entry k is the
// segment of category k, and entry 0 serves the values without an entry. The segment for missing
// values is kept outside the list. initFromField derives the numbers from the counts of the last
// finished pass, setSegments takes them ready-made, and remapSegments renumbers them and shortens
// the list. ivNumExternalSegments is the bound against which numbers from a stream are checked.
QELAX_OBJECT_IMPLEMENT(QELAXCategoricalSplit)
QELAX_DEFINE_MEMBER_KEY(QELAXCategoricalSplit, ivCatFieldPtr, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXCategoricalSplit, ivExternalSegIDs, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXCategoricalSplit, ivMissingSegID, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXCategoricalSplit, ivNumExternalSegments, 4)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXCategoricalSplit, ivNumExternalSegments)

QELAXCategoricalSplit::~QELAXCategoricalSplit() {
  if (ivExternalSegIDs.getCapacity() != 0) {
    // A destructor receives no environment, so a null one is passed on.
    QELAXEnv* env = nullptr;
    ivExternalSegIDs.deleteMemory(env);
  }
}

void QELAXCategoricalSplit::reset(QELAX_ENV_DECL) {
  ivCatFieldPtr = nullptr;
  ivExternalSegIDs.reset(QELAX_ENV);
  ivMissingSegID = 0;
  ivNumExternalSegments = 0;
  QELAXSplitTest::reset(QELAX_ENV);
}

void QELAXCategoricalSplit::copyFromPrimitive(const QELAXCategoricalSplit& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivCatFieldPtr = other.ivCatFieldPtr;
  ivExternalSegIDs.copyFrom(other.ivExternalSegIDs, QELAX_ENV);
  ivMissingSegID = other.ivMissingSegID;
  ivNumExternalSegments = other.ivNumExternalSegments;
}

void QELAXCategoricalSplit::transferFromPrimitive(QELAXCategoricalSplit& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivCatFieldPtr = other.ivCatFieldPtr;
  ivExternalSegIDs.transferFrom(other.ivExternalSegIDs, QELAX_ENV);
  ivMissingSegID = other.ivMissingSegID;
  ivNumExternalSegments = other.ivNumExternalSegments;
  other.ivCatFieldPtr = nullptr;
  other.ivMissingSegID = 0;
  other.ivNumExternalSegments = 0;
}

void QELAXCategoricalSplit::initFromField(QELAXCatField* field, double minCount, QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(field != nullptr && field->getCatFieldDist() != nullptr,
                     "Split field without a value distribution");
  ivCatFieldPtr = field;
  const QELAXCatFieldDist& dist = *field->getCatFieldDist();
  const int32_t n = dist.getNumCategories();

  // The last category frequent enough; the list need not go further.
  int32_t last = 0;
  // The categories come from the samples of two passes, so their order need not follow the counts,
  // and the search starts at the end. With minCount 10 and counts 50, 4, 12, 3, last becomes 3;
  // category 4 then has no entry and falls to entry 0.
  for (int32_t k = n; k >= 1; --k) {
    if (dist.getCategory(k).getCount() >= minCount) {
      last = k;
      break;
    }
  }
  ivExternalSegIDs.setSize(last + 1, QELAX_ENV);
  // The value -1 marks entries that still need the shared segment, whose number is known only
  // after the frequent categories are numbered.
  for (int32_t k = 0; k <= last; ++k) ivExternalSegIDs[k] = -1;
  int32_t frequent = 0;
  for (int32_t k = 1; k <= last; ++k) {
    if (dist.getCategory(k).getCount() >= minCount) ivExternalSegIDs[k] = ++frequent;
  }
  // In the example categories 1 and 3 get segments 1 and 2, and the shared segment is 3, so the
  // list becomes 3, 1, 3, 2. Without any frequent category it is the single entry 1.
  const int32_t shared = frequent + 1;
  for (int32_t k = 0; k <= last; ++k) {
    if (ivExternalSegIDs[k] < 1) ivExternalSegIDs[k] = shared;
  }
  // Missing values get their own segment only if they are frequent enough: with 15 of them it is 4
  // in the example, with 5 they join segment 3. Either way this is the largest number in use, so
  // it is also the segment count.
  ivMissingSegID = dist.getMissingCount() >= minCount ? shared + 1 : shared;
  ivNumExternalSegments = ivMissingSegID;
}

void QELAXCategoricalSplit::setSegments(const QELAXArray<int32_t, 0>& segments,
                                        int32_t missingSegment, QELAX_ENV_DECL) {
  ivExternalSegIDs.copyFrom(segments, QELAX_ENV);
  ivMissingSegID = missingSegment;
  // The missing segment may lie above every entry: the list 2, 1 with missing segment 3 gives 3
  // segments. The field link is not touched here.
  const int32_t largest = qelaxIntArrayMax(ivExternalSegIDs);
  ivNumExternalSegments = largest > missingSegment ? largest : missingSegment;
}

void QELAXCategoricalSplit::remapSegments(const QELAXArray<int32_t>& map, QELAX_ENV_DECL) {
  // Everything is checked before anything changes.
  const int32_t mapSize = map.getSize();
  // The current segment numbers serve as indexes into the 1-based map, so the map needs a cell for
  // each of them.
  checkMapCell(ivMissingSegID, mapSize);
  for (int32_t e : ivExternalSegIDs) checkMapCell(e, mapSize);

  ivMissingSegID = map[ivMissingSegID];
  const int32_t lastIndex = ivExternalSegIDs.getLastIndex();
  for (int32_t k = lastIndex; k >= 0; --k) ivExternalSegIDs[k] = map[ivExternalSegIDs[k]];
  // Taken over the whole map, so the count also covers new numbers that this split does not use
  // itself.
  ivNumExternalSegments = qelaxIntArrayMax(map);

  // Indexes past the end fall to entry 0, so a trailing run equal to it
  // can go; a list whose entries all equal entry 0 keeps its length.
  int32_t keep = lastIndex;
  while (keep >= 1 && ivExternalSegIDs[keep] == ivExternalSegIDs[0]) --keep;
  // With the map 1, 2, 2, 1 the list 3, 1, 3, 2 becomes 2, 1, 2, 2; its last two entries equal
  // entry 0, so 2, 1 remains.
  if (keep >= 1) ivExternalSegIDs.setSize(keep + 1, QELAX_ENV);
}

void QELAXCategoricalSplit::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXField* field = ivCatFieldPtr;
  if (qelaxRead(reader, ivCatFieldPtrKey(), field, QELAX_ENV)) {
    // The link is read as a base pointer and static_cast does not check the type, so the kind is
    // tested first. A null field passes here and is left to postReadPrimitive.
    QELAX_ASSERT_CAUSE(field == nullptr || field->isKindOf(QELAXCatField::classTypeName()),
                       "Categorical split of a field that is not categorical in input stream");
    ivCatFieldPtr = static_cast<QELAXCatField*>(field);
  }
  qelaxRead(reader, ivExternalSegIDsKey(), ivExternalSegIDs, QELAX_ENV);
  qelaxRead(reader, ivMissingSegIDKey(), ivMissingSegID, QELAX_ENV);
  qelaxRead(reader, ivNumExternalSegmentsKey(), ivNumExternalSegments, QELAX_ENV);
}

void QELAXCategoricalSplit::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
  // The segment numbers index the renumbering map and the users' segment
  // arrays: only numbers the split can have are accepted. A split without
  // segments is the empty one of a new object.
  if (ivNumExternalSegments == 0 && ivMissingSegID == 0 && ivExternalSegIDs.getSize() == 0) return;
  // One nonzero member is enough to get here, so a partly filled split must have both its field
  // and its list.
  QELAX_ASSERT_CAUSE(ivCatFieldPtr != nullptr && ivExternalSegIDs.getSize() > 0,
                     "Categorical split without field or segment list in input stream");
  checkStreamSegment(ivMissingSegID, ivNumExternalSegments);
  for (int32_t e : ivExternalSegIDs) checkStreamSegment(e, ivNumExternalSegments);
}

void QELAXCategoricalSplit::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // Written through the base type, to match the pointer type that readPrimitive uses.
  const QELAXField* field = ivCatFieldPtr;
  qelaxWrite(writer, ivCatFieldPtrKey(), field, QELAX_ENV);
  qelaxWrite(writer, ivExternalSegIDsKey(), ivExternalSegIDs, QELAX_ENV);
  qelaxWrite(writer, ivMissingSegIDKey(), ivMissingSegID, QELAX_ENV);
  qelaxWrite(writer, ivNumExternalSegmentsKey(), ivNumExternalSegments, QELAX_ENV);
}
