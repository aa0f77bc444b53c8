// The categorical distribution: sampling, category building, counting and
// merging across processes, and its stream form.
#include "qelax_catfielddist.h"

#include "qelax_catfield.h"
#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

// Learns the categories of a text field during the first two data passes and counts its values in
// every pass. beginDataScan clears the running counts and the sample, addValue and addMissing
// tally records, merge adds a partial result, and endDataScan commits the counts and turns
// frequent sampled values into categories. ivCatsVec and ivCatHashTable must grow in step, because
// the index the table gives a text is also its cell in the vector. The vector is streamed and the
// table is not, so the table is rebuilt after reading.
QELAX_OBJECT_IMPLEMENT(QELAXCatFieldDist)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivSampleVec, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivSampleVecCapacity, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivCatsVec, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivMaxCatsAllowed, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivMinCatOccuranceThreshold, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivScansDone, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivValidCount, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivMissingCount, 8)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivDefaultCount, 9)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivCurrValidCount, 10)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivCurrMissingCount, 11)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldDist, ivCurrDefaultCount, 12)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXCatFieldDist, ivCurrDefaultCount)

namespace {

// The order of the category heap sort: a belongs below b when a's count
// is larger, so the sort puts the largest count first.
struct CatCountGreater {
  bool operator()(const QELAXCatFieldCat& a, const QELAXCatFieldCat& b) const {
    return a.getCount() > b.getCount();
  }
};

}  // namespace

void QELAXCatFieldDist::initDefaults() {
  ivSampleVecCapacity = 0;
  ivMaxCatsAllowed = 100;
  ivMinCatOccuranceThreshold = 2;
  ivScansDone = 0;
  ivValidCount = 0.0;
  ivMissingCount = 0.0;
  ivDefaultCount = 0.0;
  ivCurrValidCount = 0.0;
  ivCurrMissingCount = 0.0;
  ivCurrDefaultCount = 0.0;
}

QELAXCatFieldDist::QELAXCatFieldDist() : ivOwnerField(nullptr) { initDefaults(); }

QELAXCatFieldDist::QELAXCatFieldDist(QELAXCatField* owner, QELAX_ENV_DECL) : ivOwnerField(owner) {
  (void)QELAX_ENV;
  initDefaults();
}

QELAXCatFieldDist::~QELAXCatFieldDist() {}

void QELAXCatFieldDist::copyFrom(const QELAXObject* other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (other != nullptr) QELAX_NOT_IMPLEMENTED();
}

void QELAXCatFieldDist::transferFrom(QELAXObject* other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (other != nullptr) QELAX_NOT_IMPLEMENTED();
}

void QELAXCatFieldDist::reset(QELAX_ENV_DECL) {
  ivSampleVec.reset(QELAX_ENV);
  ivCatHashTable.reset(QELAX_ENV);
  ivCatsVec.reset(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

uint32_t QELAXCatFieldDist::nameHash() const {
  // Mixing in the name lets two fields draw different samples from the same records. Without an
  // owner the hash is 0, so the priorities then differ from those of a copy that has its owner
  // set.
  return ivOwnerField != nullptr ? ivOwnerField->getName().getHash() : 0u;
}

int32_t QELAXCatFieldDist::addValue(uint32_t recordHash, const QELAXSymbol& value,
                                    QELAX_ENV_DECL) {
  const int32_t index = getCatIndex(value);
  if (index > 0) {
    // The valid count covers missing values as well, since addMissing raises it too: 5 category
    // values, 3 default values and 2 missing ones give 10.
    ivCurrValidCount += 1.0;
    ivCatsVec[index].incrementCurrCount();
    return index;
  }
  ivCurrDefaultCount += 1.0;
  ivCurrValidCount += 1.0;
  // ivScansDone counts finished passes, so it is 0 and 1 during the two sampling passes.
  if (ivScansDone >= 2) return 0;
  addSample(hashMix32x2(recordHash, nameHash()), value, QELAX_ENV);
  return 0;
}

void QELAXCatFieldDist::addSample(uint32_t priority, const QELAXSymbol& value, QELAX_ENV_DECL) {
  // A sample without capacity (no pass begun) keeps nothing.
  const int32_t capacity = ivSampleVecCapacity;
  if (capacity <= 0) return;
  const int32_t size = ivSampleVec.getSize();
  if (size < capacity) {
    // Below capacity the cells are simply appended without any heap order. The order is made once,
    // when the last free cell is filled; from then on cell 1 holds the smallest kept priority.
    ivSampleVec.autoExtend(size + 1, QELAX_ENV);
    QELAXStringPQElement& cell = ivSampleVec[size + 1];
    cell.ivValue = value;
    cell.ivPriority = priority;
    if (size + 1 == capacity) {
      QELAXHeap<QELAXStringPQElement>::heapify(ivSampleVec, size + 1, QELAX_ENV);
    }
    return;
  }
  // A new value must beat the smallest kept priority: with 40 in cell 1, a priority of 40 is
  // dropped and 41 replaces it.
  if (size < 1 || !(ivSampleVec[1].ivPriority < priority)) return;
  QELAXLocal<QELAXStringPQElement> e;
  e->ivValue = value;
  e->ivPriority = priority;
  try {
    // Puts the new element in place of the smallest one and restores the heap order, so the size
    // stays at the capacity.
    QELAXHeap<QELAXStringPQElement>::siftDown(ivSampleVec, 1, size, *e, QELAX_ENV);
  } catch (...) {
    e.reset(QELAX_ENV);
    throw;
  }
  e.reset(QELAX_ENV);
}

void QELAXCatFieldDist::merge(const QELAXCatFieldDist& other, QELAX_ENV_DECL) {
  // Categories are merged by position: a partial result built on another
  // category list cannot be merged.
  QELAX_ASSERT_CAUSE(other.ivCatsVec.getSize() == ivCatsVec.getSize(),
                     "Partial categorical distribution has a different number of categories");
  // Only the running counts are added, so merge belongs between beginDataScan and endDataScan; the
  // committed counts of the other side are ignored.
  ivCurrValidCount += other.ivCurrValidCount;
  ivCurrMissingCount += other.ivCurrMissingCount;
  ivCurrDefaultCount += other.ivCurrDefaultCount;
  const int32_t ns = other.ivSampleVec.getSize();
  // The stored priorities are reused, so a value competes here exactly as it did in its own
  // process. Of two partial samples with 2000 values each, the first 3000 values fill the cells
  // and the last 1000 compete by priority.
  for (int32_t i = 1; i <= ns; ++i) {
    const QELAXStringPQElement& e = other.ivSampleVec[i];
    addSample(e.ivPriority, e.ivValue, QELAX_ENV);
  }
  const int32_t nc = ivCatsVec.getSize();
  for (int32_t i = 1; i <= nc; ++i) ivCatsVec[i].addCurrCount(other.ivCatsVec[i]);
}

void QELAXCatFieldDist::beginDataScan(QELAX_ENV_DECL) {
  ivCurrValidCount = 0.0;
  ivCurrMissingCount = 0.0;
  ivCurrDefaultCount = 0.0;
  // After reset the storage is gone while ivSampleVecCapacity may still say 3000, hence the test
  // of both. From the third pass on no capacity is set, so nothing is sampled.
  if (ivScansDone < 2 && (ivSampleVecCapacity <= 0 || ivSampleVec.getCapacity() <= 0)) {
    ivSampleVec.setCapacity(cvSampleCapacity, QELAX_ENV);
    ivSampleVecCapacity = cvSampleCapacity;
  }
  // The second pass samples afresh, so values that became categories after the first pass no
  // longer take up cells.
  ivSampleVec.setSize(0, QELAX_ENV);
  const int32_t nc = ivCatsVec.getSize();
  for (int32_t i = 1; i <= nc; ++i) ivCatsVec[i].resetCurrCount();
}

void QELAXCatFieldDist::endDataScan(QELAX_ENV_DECL) {
  ivValidCount = ivCurrValidCount;
  ivMissingCount = ivCurrMissingCount;
  ivDefaultCount = ivCurrDefaultCount;
  ivCurrValidCount = 0.0;
  ivCurrMissingCount = 0.0;
  ivCurrDefaultCount = 0.0;
  const int32_t nc = ivCatsVec.getSize();
  // Runs before new categories are appended below; those keep a count of 0 until the next pass has
  // ended.
  for (int32_t i = 1; i <= nc; ++i) ivCatsVec[i].commitCurrCount();
  ivScansDone += 1;
  // After the second pass both this test and the next one hold, so the categories must be built
  // before the sample is freed.
  if (ivScansDone <= 2) buildCategories(QELAX_ENV);
  if (ivScansDone >= 2) {
    ivSampleVec.reset(QELAX_ENV);
    ivSampleVecCapacity = 0;
  }
}

void QELAXCatFieldDist::buildCategories(QELAX_ENV_DECL) {
  const int32_t ns = ivSampleVec.getSize();
  // The sample is empty when, for instance, every value was missing or already a category; the
  // category list then stays as it is.
  if (ns < 1) return;
  // The distinct sampled values with their sample counts, in order of
  // first appearance.
  QELAXHashTable<QELAXSymbol> seen;
  QELAXArray<QELAXCatFieldCat> list;
  try {
    for (int32_t i = 1; i <= ns; ++i) {
      const QELAXSymbol& v = ivSampleVec[i].ivValue;
      // Indexes are handed out from 1 in order of first appearance, so an index above the list
      // size means a new text. The sample a, b, a gives the indexes 1, 2, 1 and the counts 2 and
      // 1.
      const int32_t k = seen.findOrPut(v, symbolHash(v), QELAX_ENV);
      if (k > list.getSize()) {
        list.autoExtend(k, QELAX_ENV);
        list[k].setValue(v);
      }
      list[k].incrementCurrCount();
    }
    const int32_t nd = list.getSize();
    // The sort and the threshold test read getCount, so the tallies have to be committed first.
    for (int32_t k = 1; k <= nd; ++k) list[k].commitCurrCount();
    // The exact procedure matters: among equal counts it fixes which values
    // become categories when the maximum falls between them.
    QELAXHeap<QELAXCatFieldCat>::heapSort(list, nd, CatCountGreater(), QELAX_ENV);

    const int32_t maxCats =
        ivOwnerField != nullptr ? ivOwnerField->getMaxCatsAllowed() : ivMaxCatsAllowed;
    const int32_t threshold = ivOwnerField != nullptr
                                  ? ivOwnerField->getMinCatOccuranceThreshold()
                                  : ivMinCatOccuranceThreshold;
    for (int32_t k = 1; k <= nd; ++k) {
      const QELAXCatFieldCat& entry = list[k];
      const QELAXSymbol& v = entry.getValue();
      const uint32_t h = symbolHash(v);
      // An existing category is passed over before the limits are tested, so it cannot end the
      // loop early or get a second cell.
      if (ivCatHashTable.indexOf(v, h) > 0) continue;
      // The counts only fall from here on, so the first one below the threshold ends the loop:
      // with threshold 2, the counts 5, 3, 1 give at most two new categories.
      if (double(threshold) > entry.getCount()) break;
      // The maximum covers the categories of both passes: with 98 present and a maximum of 100, at
      // most two more are added.
      if (ivCatsVec.getSize() >= maxCats) break;
      // The new index is the vector size plus one as long as table and vector agree. Only the text
      // is taken over, because the count in the list is a sample count and not a count of the
      // pass.
      const int32_t index = ivCatHashTable.findOrPut(v, h, QELAX_ENV);
      ivCatsVec.autoExtend(index, QELAX_ENV);
      ivCatsVec[index].setValue(v);
    }
  } catch (...) {
    list.reset(QELAX_ENV);
    seen.reset(QELAX_ENV);
    throw;
  }
  list.reset(QELAX_ENV);
  seen.reset(QELAX_ENV);
}

// Only fills the members; the checks, the text hashes and the look-up table are left to
// postReadPrimitive. The owner has no key in the stream, so it is not restored here.
void QELAXCatFieldDist::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivSampleVecKey(), ivSampleVec, QELAX_ENV);
  qelaxRead(reader, ivSampleVecCapacityKey(), ivSampleVecCapacity, QELAX_ENV);
  qelaxRead(reader, ivCatsVecKey(), ivCatsVec, QELAX_ENV);
  qelaxRead(reader, ivMaxCatsAllowedKey(), ivMaxCatsAllowed, QELAX_ENV);
  qelaxRead(reader, ivMinCatOccuranceThresholdKey(), ivMinCatOccuranceThreshold, QELAX_ENV);
  qelaxRead(reader, ivScansDoneKey(), ivScansDone, QELAX_ENV);
  qelaxRead(reader, ivValidCountKey(), ivValidCount, QELAX_ENV);
  qelaxRead(reader, ivMissingCountKey(), ivMissingCount, QELAX_ENV);
  qelaxRead(reader, ivDefaultCountKey(), ivDefaultCount, QELAX_ENV);
  qelaxRead(reader, ivCurrValidCountKey(), ivCurrValidCount, QELAX_ENV);
  qelaxRead(reader, ivCurrMissingCountKey(), ivCurrMissingCount, QELAX_ENV);
  qelaxRead(reader, ivCurrDefaultCountKey(), ivCurrDefaultCount, QELAX_ENV);
}

void QELAXCatFieldDist::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  // The capacity sizes the sample and the sample is filled up to it: only
  // the two capacities the pass protocol uses are accepted.
  QELAX_ASSERT_CAUSE(ivSampleVecCapacity == 0 || ivSampleVecCapacity == cvSampleCapacity,
                     "Invalid sample capacity in input stream");
  QELAX_ASSERT_CAUSE(ivSampleVec.getSize() <= ivSampleVecCapacity,
                     "Sample larger than its capacity in input stream");
  // Comes after both checks, so the new capacity is either 0 or 3000 and is large enough for the
  // sample that was read.
  ivSampleVec.setCapacity(ivSampleVecCapacity, QELAX_ENV);
  // Sampled texts come back unhashed; they are compared by hash later.
  const int32_t ns = ivSampleVec.getSize();
  for (int32_t i = 1; i <= ns; ++i) ivSampleVec[i].ivValue.rehash();
  // Category i must get index i: a repeated text would break that.
  ivCatHashTable.reset(QELAX_ENV);
  const int32_t nc = ivCatsVec.getSize();
  for (int32_t i = 1; i <= nc; ++i) {
    const QELAXSymbol& v = ivCatsVec[i].getValue();
    // For the texts a, b, a the third call returns 1 instead of 3, and the assertion below stops
    // the load.
    const int32_t index = ivCatHashTable.findOrPut(v, symbolHash(v), QELAX_ENV);
    QELAX_ASSERT_CAUSE(index == i, "Repeated category value in input stream");
  }
}

void QELAXCatFieldDist::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // The sample and the running counts are written along with the committed ones, because merge
  // needs them from a partial result.
  qelaxWrite(writer, ivSampleVecKey(), ivSampleVec, QELAX_ENV);
  qelaxWrite(writer, ivSampleVecCapacityKey(), ivSampleVecCapacity, QELAX_ENV);
  qelaxWrite(writer, ivCatsVecKey(), ivCatsVec, QELAX_ENV);
  qelaxWrite(writer, ivMaxCatsAllowedKey(), ivMaxCatsAllowed, QELAX_ENV);
  qelaxWrite(writer, ivMinCatOccuranceThresholdKey(), ivMinCatOccuranceThreshold, QELAX_ENV);
  qelaxWrite(writer, ivScansDoneKey(), ivScansDone, QELAX_ENV);
  qelaxWrite(writer, ivValidCountKey(), ivValidCount, QELAX_ENV);
  qelaxWrite(writer, ivMissingCountKey(), ivMissingCount, QELAX_ENV);
  qelaxWrite(writer, ivDefaultCountKey(), ivDefaultCount, QELAX_ENV);
  qelaxWrite(writer, ivCurrValidCountKey(), ivCurrValidCount, QELAX_ENV);
  qelaxWrite(writer, ivCurrMissingCountKey(), ivCurrMissingCount, QELAX_ENV);
  qelaxWrite(writer, ivCurrDefaultCountKey(), ivCurrDefaultCount, QELAX_ENV);
}
