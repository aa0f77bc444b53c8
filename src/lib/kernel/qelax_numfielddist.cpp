// The numeric distribution: the sampling reservoir, bin building, per-value
// binning, merging across processes, and its stream form.
#include "qelax_numfielddist.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_numfield.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_report.h"

// Learns a field's bins from a sample in the first pass and then collects statistics per bin in
// the later ones. beginDataScan opens the reservoir, addSample fills it from rows and from merged
// partial results, and endDataScan has buildBins cut it, then publishes the running counts and bin
// statistics as those of the finished pass. The pass count, the reservoir bound and the bin array
// together decide whether a value is sampled, binned or only counted. The order must be begin,
// then values or merges, then end. Cells are numbered from 1, so bin index 0 means that there are
// no bins.
QELAX_OBJECT_IMPLEMENT(QELAXNumFieldDist)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldDist, ivSampleSortVec, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldDist, ivSampleSortVecCapacity, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldDist, ivScansDone, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldDist, ivPotBinsVec, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldDist, ivMissingCount, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldDist, ivValidCount, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldDist, ivCurrMissingCount, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXNumFieldDist, ivCurrValidCount, 8)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXNumFieldDist, ivCurrValidCount)

namespace {

typedef QELAXArray<QELAXRealPQElement> SampleArray;

// The order of the value sort: a belongs below b when its value is
// smaller, so the heap has the largest value on top and the sort ends
// ascending.
struct ValueLess {
  bool operator()(const QELAXRealPQElement& a, const QELAXRealPQElement& b) const {
    return a.ivValue < b.ivValue;
  }
};

}  // namespace

void QELAXNumFieldDist::initDefaults() {
  // A bound of 0 means the reservoir is closed: addSample drops everything until beginDataScan or
  // setSampleCapacity raises it.
  ivSampleSortVecCapacity = 0;
  ivScansDone = 0;
  ivMissingCount = 0.0;
  ivCurrMissingCount = 0.0;
  ivValidCount = 0.0;
  ivCurrValidCount = 0.0;
}

QELAXNumFieldDist::QELAXNumFieldDist() : ivOwnerField(nullptr) { initDefaults(); }

QELAXNumFieldDist::QELAXNumFieldDist(QELAXNumField* field, QELAX_ENV_DECL) : ivOwnerField(field) {
  (void)QELAX_ENV;
  initDefaults();
}

QELAXNumFieldDist::~QELAXNumFieldDist() {}

void QELAXNumFieldDist::copyFrom(const QELAXObject* other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (other != nullptr) QELAX_NOT_IMPLEMENTED();
}

void QELAXNumFieldDist::transferFrom(QELAXObject* other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (other != nullptr) QELAX_NOT_IMPLEMENTED();
}

void QELAXNumFieldDist::reset(QELAX_ENV_DECL) {
  ivSampleSortVec.reset(QELAX_ENV);
  ivPotBinsVec.reset(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXNumFieldDist::setSampleCapacity(int32_t n, QELAX_ENV_DECL) {
  if (n >= 0) {
    const int32_t size = ivSampleSortVec.getSize();
    // The capacity is never set below the number of values already held, so lowering the bound
    // does not cut the sample.
    ivSampleSortVec.setCapacity(n > size ? n : size, QELAX_ENV);
  }
  ivSampleSortVecCapacity = n;
}

// The priority depends only on the record and the field's name, not on arrival order or process,
// which is what makes merged reservoirs agree with a single one. The owner must therefore be set
// before sampling; without one the name part is 0.
uint32_t QELAXNumFieldDist::samplePriority(uint32_t recordHash) const {
  const uint32_t nameHash = ivOwnerField != nullptr ? ivOwnerField->getName().getHash() : 0u;
  return hashMix32x2(recordHash, nameHash);
}

void QELAXNumFieldDist::reportInvalidValue(double x) const {
  char text[64];
  // Seventeen significant digits identify a double uniquely, so the message shows the exact value.
  std::snprintf(text, sizeof(text), "%.17g", x);
  const std::string name = ivOwnerField != nullptr ? ivOwnerField->getName().text.c_str() : "";
  QELAXEnv* env = nullptr;
  reportError(QELAX_ERROR_INVALID_NUMERIC_VALUE, name,
              std::string("Invalid numeric value ") + text + " in field " + name, env, true);
  // The terminating report does not return; should it ever, stop anyway.
  raiseFatalError(__FILE__, __LINE__, "");
}

void QELAXNumFieldDist::addSample(uint32_t priority, double x, QELAX_ENV_DECL) {
  // A reservoir without a bound (no pass begun) keeps nothing.
  const int32_t capacity = ivSampleSortVecCapacity;
  if (capacity <= 0) return;
  const int32_t size = ivSampleSortVec.getSize();
  if (size < capacity) {
    ivSampleSortVec.autoExtend(size + 1, QELAX_ENV);
    QELAXRealPQElement& cell = ivSampleSortVec[size + 1];
    cell.ivValue = x;
    cell.ivPriority = priority;
    // While it fills, the reservoir is a plain unordered array. It becomes a heap once, when the
    // last free cell is taken, and from then on the smallest kept priority sits in cell 1.
    if (size + 1 == capacity) {
      QELAXHeap<QELAXRealPQElement>::heapify(ivSampleSortVec, size + 1, QELAX_ENV);
    }
    return;
  }
  // A full reservoir admits a value only if it beats the smallest kept priority. The newcomer then
  // takes the place of that root and sinks to its position, so the size stays at the bound.
  if (size < 1 || !(ivSampleSortVec[1].ivPriority < priority)) return;
  QELAXRealPQElement e(x, priority);
  QELAXHeap<QELAXRealPQElement>::siftDown(ivSampleSortVec, 1, size, e, QELAX_ENV);
}

int32_t QELAXNumFieldDist::findBinIndex(double x) const {
  const int32_t m = ivPotBinsVec.getSize();
  if (m == 0) return 0;
  // The first cell whose upper end is not below x.
  int32_t j;
  // Values beyond either outer end are settled first, so the search can rely on x lying above the
  // end of lo and not above the end of hi. Not a number fails both comparisons and starts at cell
  // 1.
  if (x > ivPotBinsVec[m].getHiEnd()) {
    j = m + 1;
  } else if (!(x > ivPotBinsVec[1].getHiEnd())) {
    j = 1;
  } else {
    int32_t lo = 1, hi = m;
    while (hi - lo > 1) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (x > ivPotBinsVec[mid].getHiEnd()) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    j = hi;
  }
  // The search ignores the end flags, so a bin that excludes its upper end may have to be stepped
  // over. With bins up to 5 exclusive, [5, 5] and above 5, x = 5 stops at cell 1, is refused there
  // and lands in cell 2.
  for (; j <= m; ++j) {
    const QELAXNumFieldBin& bin = ivPotBinsVec[j];
    if (bin.getIncHiEnd() != 0 ? x <= bin.getHiEnd() : x < bin.getHiEnd()) return j;
  }
  // Not a number, +infinity and the largest double come here, because buildBins makes the last bin
  // exclude its end, DBL_MAX.
  if (!isValidValue(x)) reportInvalidValue(x);
  QELAX_NEVER_REACHED();
}

void QELAXNumFieldDist::merge(const QELAXNumFieldDist& other, QELAX_ENV_DECL) {
  // Bins are merged by position: a partial result built on other bins
  // cannot be merged.
  QELAX_ASSERT_CAUSE(other.ivPotBinsVec.getSize() == ivPotBinsVec.getSize(),
                     "Partial numeric distribution has a different number of bins");
  // The running counts are added up, so each partial result must be merged exactly once and before
  // endDataScan.
  ivCurrValidCount += other.ivCurrValidCount;
  ivCurrMissingCount += other.ivCurrMissingCount;
  const int32_t ns = other.ivSampleSortVec.getSize();
  // Samples go through the same admission as fresh values, with their original priorities. This
  // reservoir must already be open, or they would be dropped.
  for (int32_t i = 1; i <= ns; ++i) {
    const QELAXRealPQElement& e = other.ivSampleSortVec[i];
    addSample(e.ivPriority, e.ivValue, QELAX_ENV);
  }
  const int32_t nb = ivPotBinsVec.getSize();
  for (int32_t i = 1; i <= nb; ++i) ivPotBinsVec[i].merge(other.ivPotBinsVec[i]);
}

void QELAXNumFieldDist::beginDataScan(QELAX_ENV_DECL) {
  ivCurrMissingCount = 0.0;
  ivCurrValidCount = 0.0;
  const int32_t nb = ivPotBinsVec.getSize();
  // The reservoir opens just once in the distribution's life: not after a finished pass, not when
  // bins exist, and a bound already set is kept.
  if (nb == 0 && ivScansDone == 0 && ivSampleSortVecCapacity <= 0) {
    const int32_t size = ivSampleSortVec.getSize();
    ivSampleSortVec.setCapacity(size > cvSampleCapacity ? size : cvSampleCapacity, QELAX_ENV);
    ivSampleSortVecCapacity = cvSampleCapacity;
  }
  for (int32_t i = 1; i <= nb; ++i) ivPotBinsVec[i].resetCurrent();
}

void QELAXNumFieldDist::endDataScan(QELAX_ENV_DECL) {
  // The pass is counted first, so the value 1 below marks the end of the first pass.
  ivScansDone += 1;
  ivMissingCount = ivCurrMissingCount;
  ivValidCount = ivCurrValidCount;
  ivCurrMissingCount = 0.0;
  ivCurrValidCount = 0.0;
  // If the first pass sampled nothing, no bins arise, and later passes only count their values
  // because the pass count has moved on.
  if (ivPotBinsVec.getSize() == 0 && ivScansDone == 1) {
    buildBins(QELAX_ENV);
    // Sample and bound are cleared together: the bins replace the sample, and postReadPrimitive
    // rejects a sample larger than its bound.
    ivSampleSortVec.reset(QELAX_ENV);
    ivSampleSortVecCapacity = 0;
  }
  const int32_t nb = ivPotBinsVec.getSize();
  // Bins built just now hold the statistics of the sample alone, while the valid count covers all
  // values of the pass. From the next pass on, the bins cover every value too.
  for (int32_t i = 1; i <= nb; ++i) ivPotBinsVec[i].storeCurrent();
  // The owner skips the bin search while there are no bins.
  if (ivOwnerField != nullptr) ivOwnerField->distributionChanged();
}

void QELAXNumFieldDist::buildBins(QELAX_ENV_DECL) {
  const int32_t n = ivSampleSortVec.getSize();
  if (n == 0) return;
  // The sort is by value and destroys the priority heap, so no value may be offered to this
  // reservoir afterwards; endDataScan empties it next.
  QELAXHeap<QELAXRealPQElement>::heapSort(ivSampleSortVec, n, ValueLess(), QELAX_ENV);
  const SampleArray& v = ivSampleSortVec;

  // A full sample of 3000 gives b = 54 and a step of 55. Since b is at least 1 and at most n, the
  // step is never 0.
  int32_t b = int32_t(std::sqrt(double(n)));
  if (b > 100) b = 100;
  const int32_t step = n / b;
  ivPotBinsVec.setSizeCapacity(2 * b + 2, 2 * b + 2, QELAX_ENV);
  int32_t made = 0;
  // Appends the bin [lo, hi] with the given end flags.
  auto makeBin = [&](double lo, double hi, int32_t incLo, int32_t incHi) {
    ++made;
    // The cuts never make more than 2b + 2 bins; growing keeps any other
    // outcome safe.
    if (made > ivPotBinsVec.getSize()) ivPotBinsVec.autoExtend(made, QELAX_ENV);
    QELAXNumFieldBin& bin = ivPotBinsVec[made];
    bin.setLoEnd(lo);
    bin.setHiEnd(hi);
    bin.setIncLoEnd(incLo);
    bin.setIncHiEnd(incHi);
  };

  int32_t p = 1;
  double lo = -DBL_MAX;
  int32_t loInc = 1;
  for (;;) {
    p += step;
    // The last bin takes whatever remains, so it can hold more than a step. For the values 1 to 10
    // the step is 3 and the cuts fall at 4 and 7, giving bins of 3, 3 and 4 values.
    if (p >= n) {
      makeBin(lo, DBL_MAX, loInc, 0);
      break;
    }
    // Looks for the first value above the current lower end; where it is found decides between an
    // ordinary cut and a point bin.
    int32_t k = p;
    while (k < n && !(v[k].ivValue > lo)) ++k;
    if (k == n) {
      // No value from p to n - 1 lies above lo.
      p = n;
      // For 1, 2, six times 5, and 9, the step is 3 and the first cut is at 5. The next cell still
      // holds 5, so [5, 5] becomes a point bin, and the final bin starts above 5 and holds the 9.
      makeBin(lo, lo, 1, 1);
      loInc = 0;
    } else if (k == p) {
      const double f = v[k].ivValue;
      // The cut moves back to the first copy of f, so equal values are never split between two
      // bins. As f is above lo, that cell lies past the previous cut, and the loop always
      // advances.
      int32_t r = k;
      while (r > 1 && !(v[r - 1].ivValue < f)) --r;
      p = r;
      makeBin(lo, f, loInc, 0);
      lo = f;
      loInc = 1;
    } else {
      // The values from p up to k - 1 equal lo.
      p = k;
      makeBin(lo, lo, 1, 1);
      // The point bin owns lo, so the following bin must exclude it.
      loInc = 0;
    }
  }
  // Drops the unused cells; left in place, their default ends would break the ascending order
  // findBinIndex searches by.
  ivPotBinsVec.setSize(made, QELAX_ENV);

  // Filling through findBinIndex puts sampled values into the same bins that later passes will
  // choose for them.
  for (int32_t i = 1; i <= n; ++i) {
    const double x = v[i].ivValue;
    ivPotBinsVec[findBinIndex(x)].addValue(x);
  }
}

// The owner is not part of the stream and has to be set by the field. The bins are read before the
// pass count although their key is higher, in the same order as writePrimitive.
void QELAXNumFieldDist::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivSampleSortVecKey(), ivSampleSortVec, QELAX_ENV);
  qelaxRead(reader, ivSampleSortVecCapacityKey(), ivSampleSortVecCapacity, QELAX_ENV);
  qelaxRead(reader, ivPotBinsVecKey(), ivPotBinsVec, QELAX_ENV);
  qelaxRead(reader, ivScansDoneKey(), ivScansDone, QELAX_ENV);
  qelaxRead(reader, ivMissingCountKey(), ivMissingCount, QELAX_ENV);
  qelaxRead(reader, ivValidCountKey(), ivValidCount, QELAX_ENV);
  qelaxRead(reader, ivCurrMissingCountKey(), ivCurrMissingCount, QELAX_ENV);
  qelaxRead(reader, ivCurrValidCountKey(), ivCurrValidCount, QELAX_ENV);
}

void QELAXNumFieldDist::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  // The bound sizes the reservoir and the reservoir is filled up to it:
  // only the two bounds of the pass protocol are accepted.
  QELAX_ASSERT_CAUSE(ivSampleSortVecCapacity == 0 || ivSampleSortVecCapacity == cvSampleCapacity,
                     "Invalid sample capacity in input stream");
  QELAX_ASSERT_CAUSE(ivSampleSortVec.getSize() <= ivSampleSortVecCapacity,
                     "Sample larger than its capacity in input stream");
  ivSampleSortVec.setCapacity(ivSampleSortVecCapacity, QELAX_ENV);
  // Bins may have arrived with the stream, so the owner must work out again which per-record steps
  // it can skip.
  if (ivOwnerField != nullptr) ivOwnerField->distributionChanged();
}

void QELAXNumFieldDist::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivSampleSortVecKey(), ivSampleSortVec, QELAX_ENV);
  qelaxWrite(writer, ivSampleSortVecCapacityKey(), ivSampleSortVecCapacity, QELAX_ENV);
  qelaxWrite(writer, ivPotBinsVecKey(), ivPotBinsVec, QELAX_ENV);
  qelaxWrite(writer, ivScansDoneKey(), ivScansDone, QELAX_ENV);
  qelaxWrite(writer, ivMissingCountKey(), ivMissingCount, QELAX_ENV);
  qelaxWrite(writer, ivValidCountKey(), ivValidCount, QELAX_ENV);
  qelaxWrite(writer, ivCurrMissingCountKey(), ivCurrMissingCount, QELAX_ENV);
  qelaxWrite(writer, ivCurrValidCountKey(), ivCurrValidCount, QELAX_ENV);
}
