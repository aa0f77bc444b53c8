// The kernel functions: the base's fatal defaults, the Friends kernel with
// its index of sample ids, the vector kernels and the Information kernel.
#include "qelax_kernel_functions.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_labeled_matrix.h"
#include "qelax_objrw.h"
#include "qelax_xmltag.h"

// Scores how alike two samples are, given their vectors x and y, with one class per kernel
// formula, and keeps for the Friends kernel the index that names a vector's neighbour candidates.
// Each kernel takes its settings through setParameters before ComputeKernel is called, and
// writeParameters puts them out as XML leaves under a KernelType leaf. The Friends kernel also
// needs buildIndexMap to run first over the sample ids, since getNeighbours and findPosition
// answer from that index. The index and its lookup tables are one state: whenever the entries
// change, indexLookups must rebuild the tables.
QELAX_OBJECT_IMPLEMENT(QELAXKernelFunction)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunction, ivDummy, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXKernelFunction, ivDummy)

QELAX_OBJECT_IMPLEMENT(QELAXKernelFunctionFriends)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionFriends, ivIsIndicesData, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionFriends, ivNormalizingFactor, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionFriends, ivEmptyMarker, 3)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXKernelFunctionFriends, ivEmptyMarker)

QELAX_OBJECT_IMPLEMENT(QELAXKernelFunctionPoly)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionPoly, ivMul, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionPoly, ivDeg, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionPoly, ivBias, 3)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXKernelFunctionPoly, ivBias)

QELAX_OBJECT_IMPLEMENT(QELAXKernelFunctionRBF)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionRBF, ivGamma, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXKernelFunctionRBF, ivGamma)

QELAX_OBJECT_IMPLEMENT(QELAXKernelFunctionSigmoid)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionSigmoid, ivMul, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionSigmoid, ivBias, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXKernelFunctionSigmoid, ivBias)

QELAX_OBJECT_IMPLEMENT(QELAXKernelFunctionCosine)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXKernelFunctionCosine)

QELAX_OBJECT_IMPLEMENT(QELAXKernelFunctionPrecomputed)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXKernelFunctionPrecomputed)

QELAX_OBJECT_IMPLEMENT(QELAXKernelFunctionInformation)
QELAX_DEFINE_MEMBER_KEY(QELAXKernelFunctionInformation, ivNumberOfBins, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXKernelFunctionInformation, ivNumberOfBins)

namespace {

// Appends the leaf name = value to tag (the leaf is filled at once: a later
// child may move it).
template <class V>
void addParameterLeaf(QELAXXMLTag* tag, const char* name, V value, QELAX_ENV_DECL) {
  tag->addLeaf(QELAXSymbol(name), QELAX_ENV)->setValue(value, QELAX_ENV);
}

// The vector kernels read y cell by cell over x's cells.
void checkLengths(const QELAXArray<double>& x, const QELAXArray<double>& y, const char* cause) {
  // The length of x decides how many cells count, so y may be longer but not shorter.
  QELAX_ASSERT_CAUSE(y.getSize() >= x.getSize(), cause);
}

double dotProduct(const QELAXArray<double>& x, const QELAXArray<double>& y) {
  double result = 0.0;
  vectorDot(x, y, result);
  return result;
}

// 2^64 as a double: list cells at or above it name no sample id.
const double kTwoTo64 = 18446744073709551616.0;

}  // namespace

// ---------------------------------------------------------------------------
// The base: a bare kernel function computes nothing.
// ---------------------------------------------------------------------------

double QELAXKernelFunction::ComputeKernel(const QELAXArray<double>&, const QELAXArray<double>&,
                                          uint64_t, uint64_t) const {
  // Stops the run, so a kernel class must bring its own ComputeKernel before values are asked of
  // it.
  QELAX_NEVER_REACHED();
}

void QELAXKernelFunction::writeParameters(QELAXXMLTag*, QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

// Building an index is fatal by default; a caller must know that its kernel supports one. The
// Friends kernel does.
void QELAXKernelFunction::buildIndexMap(const QELAXArray<uint64_t>&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

int32_t QELAXKernelFunction::getNeighbours(QELAXArray<int32_t>&, const QELAXArray<double>&,
                                           QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

// ---------------------------------------------------------------------------
// Friends
// ---------------------------------------------------------------------------

double signedMutualInformation(double N, double c00, double c01, double c10, double c11) {
  // The first digit of a count stands for x and the second for y: c10 counts what x has and y
  // lacks. Dividing by N turns the four counts into the joint shares of a 2 by 2 table.
  const double p01 = c01 / N;
  const double p00 = c00 / N;
  const double p10 = c10 / N;
  const double p11 = c11 / N;
  const double px0 = p01 + p00;
  const double py0 = p10 + p00;
  // The shares of the "has" side are taken as complements, so they equal p01 + p11 and p10 + p11
  // only when the four counts add up to N. The list form derives c00 so that they do.
  const double py1 = 1.0 - py0;
  const double px1 = 1.0 - px0;
  // Every test is "> 0", so NaN and non-positive shares leave their term
  // out and no logarithm of a non-positive number is taken.
  double r = 0.0;
  if (px0 > 0.0) {
    if (py0 > 0.0 && p00 > 0.0) r = p00 * std::log(p00 / (py0 * px0));
    if (py1 > 0.0 && p01 > 0.0) r = r + p01 * std::log(p01 / (py1 * px0));
  }
  if (px1 > 0.0) {
    if (py0 > 0.0 && p10 > 0.0) r = r + p10 * std::log(p10 / (py0 * px1));
    if (py1 > 0.0 && p11 > 0.0) r = r + p11 * std::log(p11 / (py1 * px1));
  }
  // Dividing by ln 2 turns the sum into bits. With N = 4, c00 = c11 = 2 and the others 0, each of
  // the two terms is 0.5 ln(0.5 / 0.25), and the result is 1.
  const double v = r / std::log(2.0);
  // Mutual information alone cannot tell agreement from opposition, so the sign does: negative
  // when the differing counts outweigh the matching ones. With N = 4, c01 = c10 = 2 and the others
  // 0, the result is -1. A tie keeps the plus sign.
  return c01 + c10 > c00 + c11 ? -v : v;
}

void QELAXKernelFunctionFriends::setParameters(int32_t isIndicesData, double emptyMarker,
                                               double normalizingFactor) {
  ivIsIndicesData = isIndicesData;
  ivEmptyMarker = emptyMarker;
  ivNormalizingFactor = normalizingFactor;
}

void QELAXKernelFunctionFriends::copyFromPrimitive(const QELAXKernelFunctionFriends& other,
                                                   QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivIsIndicesData = other.ivIsIndicesData;
  ivEmptyMarker = other.ivEmptyMarker;
  ivNormalizingFactor = other.ivNormalizingFactor;
  // Copying an object onto itself leaves the index as it is. Otherwise only the entries are
  // copied, and the lookup tables and marks are derived from them anew, so that the copy starts
  // with a fresh stamp.
  if (&other != this) {
    ivIndexMap = other.ivIndexMap;
    indexLookups();
  }
}

// A transfer copies: the source keeps its index.
void QELAXKernelFunctionFriends::transferFromPrimitive(QELAXKernelFunctionFriends& other,
                                                       QELAX_ENV_DECL) {
  copyFromPrimitive(other, QELAX_ENV);
}

// The keys are read in the order in which writePrimitive writes them, the marker before the
// factor, and the two methods must stay in step. The index is not part of the stream: an object
// read into a fresh one finds no neighbours until buildIndexMap has run.
void QELAXKernelFunctionFriends::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivIsIndicesDataKey(), ivIsIndicesData, QELAX_ENV);
  qelaxRead(reader, ivEmptyMarkerKey(), ivEmptyMarker, QELAX_ENV);
  qelaxRead(reader, ivNormalizingFactorKey(), ivNormalizingFactor, QELAX_ENV);
}

void QELAXKernelFunctionFriends::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivIsIndicesDataKey(), ivIsIndicesData, QELAX_ENV);
  qelaxWrite(writer, ivEmptyMarkerKey(), ivEmptyMarker, QELAX_ENV);
  qelaxWrite(writer, ivNormalizingFactorKey(), ivNormalizingFactor, QELAX_ENV);
}

// In the list form x and y are lists of ids and the counts come from one merge of the two; in the
// dense form a cell above 0 means that the sample has the friend of that number. The sample ids
// are not used.
double QELAXKernelFunctionFriends::ComputeKernel(const QELAXArray<double>& x,
                                                 const QELAXArray<double>& y, uint64_t,
                                                 uint64_t) const {
  const double E = ivEmptyMarker;
  const double* xs = x.begin();
  const double* ys = y.begin();
  const int32_t nx = x.getSize();
  const int32_t ny = y.getSize();
  // Whole counts, exact in doubles below 2^53.
  int64_t c11 = 0;
  int64_t c10 = 0;
  int64_t c01 = 0;
  // The merge needs both lists in ascending order. For x = {2, 5, 0} and y = {2, 7, 0} with marker
  // 0, the 2s give c11 = 1, 5 against 7 gives c10 = 1, and the loop ends as x runs out; the 7 left
  // in y gives c01 = 1. Markers are skipped wherever they stand, so a closing 0 does not disturb
  // the order.
  if (ivIsIndicesData != 0) {
    int32_t i = 0;
    int32_t j = 0;
    for (;;) {
      while (i < nx && xs[i] == E) ++i;
      while (j < ny && ys[j] == E) ++j;
      if (i >= nx || j >= ny) break;
      const double a = xs[i];
      const double b = ys[j];
      if (a == b) {
        ++c11;
        ++i;
        ++j;
      } else if (b > a) {
        // The cell of x is smaller than what y has left, so ascending order rules out a later
        // match.
        ++c10;
        ++i;
      } else {
        // y smaller, or a cell that is not a number.
        ++c01;
        ++j;
      }
    }
    // One list is used up, so what remains of the other belongs to that sample alone. Markers
    // still have to be left out of the count.
    for (; i < nx; ++i) c10 += xs[i] != E;
    for (; j < ny; ++j) c01 += ys[j] != E;
    return listFormValue(c11, c10, c01);
  }

  // The loop below reads y at each cell number of x; cells of y past the end of x are not looked
  // at.
  QELAX_ASSERT_CAUSE(ny >= nx, "QELAXKernelFunctionFriends (dense vectors): y shorter than x");
  int64_t c00 = 0;
  for (int32_t i = 0; i < nx; ++i) {
    const double a = xs[i];
    const double b = ys[i];
    // A marker on either side drops the cell from all four counts, so here c00 is counted and not
    // derived from the normalizing factor.
    if (a == E || b == E) continue;
    if (a > 0.0) {
      if (b > 0.0) {
        ++c11;
      } else {
        ++c10;
      }
    } else if (b > 0.0) {
      ++c01;
    } else {
      ++c00;
    }
  }
  return signedMutualInformation(ivNormalizingFactor, double(c00), double(c01), double(c10),
                                 double(c11));
}

double QELAXKernelFunctionFriends::listFormValue(int64_t c11, int64_t c10, int64_t c01) const {
  const double N = ivNormalizingFactor;
  // The normalizing factor acts as the size of the whole population, and whoever is in neither
  // list falls into c00. With N = 100, c11 = 3, c10 = 2 and c01 = 5, c00 is 90. If N is smaller
  // than the two lists together, c00 goes negative and its term is left out by the "> 0" tests.
  const double c00 = N - double(c11) - double(c01) - double(c10);
  return signedMutualInformation(N, c00, double(c01), double(c10), double(c11));
}

void QELAXKernelFunctionFriends::writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const {
  addParameterLeaf(tag, "KernelType", "Friends", QELAX_ENV);
  addParameterLeaf(tag, "IsIndicesData", ivIsIndicesData, QELAX_ENV);
  addParameterLeaf(tag, "EmptyMarker", ivEmptyMarker, QELAX_ENV);
  addParameterLeaf(tag, "NormalizingFactor", ivNormalizingFactor, QELAX_ENV);
}

// Expects ivIndexMap sorted by id with no id twice, as buildIndexMap leaves it. Derives the marks
// for getNeighbours and, when the ids lie close enough together, the bit table for indexedEntry.
void QELAXKernelFunctionFriends::indexLookups() {
  // Positions run from 1 to at most the number of ids given.
  int32_t largest = 0;
  for (const IndexEntry& e : ivIndexMap) largest = std::max(largest, e.position);
  // Positions start at 1, so one extra cell lets a position be used directly as a subscript.
  ivSeen.assign(size_t(largest) + 1, 0);
  ivSeenStamp = 0;
  // Swapping with an empty vector gives the memory back, which clear would not do. An empty
  // ivIndexedIds is also the signal by which findPosition and getNeighbours fall back to binary
  // search, so it must stay empty on the early returns below.
  std::vector<uint64_t>().swap(ivIndexedIds);
  std::vector<uint32_t>().swap(ivIndexedBefore);
  ivFirstId = 0;
  if (ivIndexMap.empty()) return;
  // A bit per id of the span and a count per 64 of them: at most 12 bytes
  // per entry (the span at most 64 times the entries, or 2^20 ids).
  const uint64_t first = ivIndexMap.front().id;
  const uint64_t span = ivIndexMap.back().id - first;
  const uint64_t room = std::max<uint64_t>(uint64_t(1) << 20, 64 * uint64_t(ivIndexMap.size()));
  // Widely scattered ids get no bit table: three ids spread over five million numbers exceed the
  // room of 2^20, and the sorted entries are searched instead.
  if (span >= room) return;
  ivFirstId = first;
  // With first id 1000 and last id 1130 the span is 130, which takes 130 / 64 + 1 = 3 words; id
  // 1130 has offset 130 and sits in word 2 as bit 2.
  const size_t words = size_t(span / 64) + 1;
  ivIndexedIds.assign(words, 0);
  ivIndexedBefore.assign(words, 0);
  for (const IndexEntry& e : ivIndexMap) {
    const uint64_t offset = e.id - first;
    ivIndexedIds[size_t(offset >> 6)] |= uint64_t(1) << (offset & 63);
  }
  uint32_t before = 0;
  for (size_t w = 0; w < words; ++w) {
    // The count is stored before the word's own bits are added, so it tells how many indexed ids
    // lie in earlier words. This equals the entry number of the word's first id because the
    // entries are sorted and unique.
    ivIndexedBefore[w] = before;
    before += uint32_t(__builtin_popcountll(ivIndexedIds[w]));
  }
}

// Replaces the old index as a whole. Each id maps to its 1-based position in ids: {7, 3, 7} sorts
// to (3, 2), (7, 1), (7, 3) and ends as (3, 2), (7, 1). An empty ids array leaves an empty index,
// for which getNeighbours returns 1.
void QELAXKernelFunctionFriends::buildIndexMap(const QELAXArray<uint64_t>& ids, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const int32_t n = ids.getSize();
  ivIndexMap.clear();
  ivIndexMap.reserve(size_t(n));
  for (int32_t k = 1; k <= n; ++k) ivIndexMap.push_back(IndexEntry{ids[k], k});
  // By id, and among equal ids by position, so that the first occurrence
  // leads its run and is the one kept.
  std::sort(ivIndexMap.begin(), ivIndexMap.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.id < b.id || (a.id == b.id && a.position < b.position);
  });
  ivIndexMap.erase(std::unique(ivIndexMap.begin(), ivIndexMap.end(),
                               [](const IndexEntry& a, const IndexEntry& b) { return a.id == b.id; }),
                   ivIndexMap.end());
  ivIndexMap.shrink_to_fit();
  // The tables describe the entries just replaced and would send lookups to wrong entries if they
  // were not rebuilt here.
  indexLookups();
}

const QELAXKernelFunctionFriends::IndexEntry* QELAXKernelFunctionFriends::indexedEntry(
    uint64_t id) const {
  // Below the first id the difference wraps to a large number. An indexed
  // id's entry is the number of indexed ids before it.
  const uint64_t offset = id - ivFirstId;
  // A null result means "not indexed" only while the bit table exists. Without the table its size
  // is 0 and every id ends here, so callers test ivIndexedIds first.
  if (offset >= uint64_t(ivIndexedIds.size()) * 64) return nullptr;
  const uint64_t word = ivIndexedIds[size_t(offset >> 6)];
  const uint64_t bit = uint64_t(1) << (offset & 63);
  if ((word & bit) == 0) return nullptr;
  // The mask bit - 1 keeps the ids below this one in the same word. For ids 100, 103 and 170 the
  // last has offset 70, thus word 1 and bit 6: two ids lie in earlier words, none below it in its
  // own, and the entry is number 2, counted from 0.
  return ivIndexMap.data() + ivIndexedBefore[size_t(offset >> 6)] +
         uint32_t(__builtin_popcountll(word & (bit - 1)));
}

// Returns 0 for an id that is not indexed, which cannot be mistaken for a position because
// positions start at 1.
int32_t QELAXKernelFunctionFriends::findPosition(uint64_t id) const {
  if (!ivIndexedIds.empty()) {
    const IndexEntry* entry = indexedEntry(id);
    return entry != nullptr ? entry->position : 0;
  }
  auto it = std::lower_bound(ivIndexMap.begin(), ivIndexMap.end(), id,
                             [](const IndexEntry& e, uint64_t key) { return e.id < key; });
  return it != ivIndexMap.end() && it->id == id ? it->position : 0;
}

// Writes the positions of the indexed samples that x names to the front of out, each once and in
// the order met, and leaves -1 behind them. In the list form, with id 3 at position 2 and id 7 at
// position 1, x = {3, 5, 7, 0} and marker 0 give {2, 1, -1, -1} and the return value 2. Though
// const, the method changes ivSeen and ivSeenStamp, so two threads must not run it on one object
// at once.
int32_t QELAXKernelFunctionFriends::getNeighbours(QELAXArray<int32_t>& out,
                                                  const QELAXArray<double>& x,
                                                  QELAX_ENV_DECL) const {
  const int32_t n = x.getSize();
  // A cell yields at most one position, so the size of x is enough for out.
  out.setSize(n, QELAX_ENV);
  fillArray(out.begin(), int32_t(-1), n);
  if (ivIndexMap.empty()) return 1;

  const bool listForm = ivIsIndicesData != 0;
  const double E = ivEmptyMarker;
  const IndexEntry* const first = ivIndexMap.data();
  const IndexEntry* const last = first + ivIndexMap.size();
  const bool byBits = !ivIndexedIds.empty();
  // Keys mostly ascend (list ids, cell numbers): without the bits of the
  // span each search starts where the previous one ended, and from the
  // front only after a smaller key.
  const IndexEntry* from = first;
  uint64_t previous = 0;
  // While the keys found strictly ascend no position can repeat; from the
  // first key that does not, the positions output are stamped.
  bool ascending = true;
  uint64_t lastFound = 0;
  uint32_t stamp = 0;
  int32_t j = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const double v = x[i];
    if (v == E) continue;
    uint64_t key;
    if (listForm) {
      // Written so that a cell that is not a number fails the test too. Converting it, a negative
      // value or one from 2^64 up to uint64_t would be undefined.
      if (!(v >= 0.0 && v < kTwoTo64)) continue;
      // Fractions are cut off, so 3.2 and 3.9 both name id 3; the repeat test below keeps such an
      // id from being output twice.
      key = uint64_t(v);
    } else {
      // In the dense form the cell number itself is the sample id, and whatever differs from the
      // marker names it, a 0 included when the marker is another value.
      key = uint64_t(i);
    }
    int32_t position;
    if (byBits) {
      const IndexEntry* entry = indexedEntry(key);
      if (entry == nullptr) continue;
      position = entry->position;
    } else {
      if (key < previous) from = first;
      previous = key;
      // After a miss, from rests on the first larger id, which is still a correct start for the
      // next key as long as that key is not smaller.
      from = std::lower_bound(from, last, key,
                              [](const IndexEntry& e, uint64_t k) { return e.id < k; });
      if (from == last || from->id != key) continue;
      position = from->position;
    }
    // The comparison is with the last key found, not the last key read, since keys without an
    // entry put out nothing. The test of j is needed because lastFound starts at 0, which may
    // itself be an id.
    if (ascending && j > 0 && key <= lastFound) {
      ascending = false;
      // A new stamp marks this call's outputs; when the counter wraps, all
      // marks are cleared so that no old mark can match.
      if (++ivSeenStamp == 0) {
        std::fill(ivSeen.begin(), ivSeen.end(), 0u);
        ivSeenStamp = 1;
      }
      stamp = ivSeenStamp;
      // The positions put out so far carry no marks yet and get them now. For the ids 3, 7, 3 the
      // third key triggers this step, both earlier positions are marked, and the second 3 is then
      // dropped as seen.
      for (int32_t k = 1; k <= j; ++k) ivSeen[size_t(out[k])] = stamp;
    }
    lastFound = key;
    if (!ascending) {
      uint32_t& seen = ivSeen[size_t(position)];
      if (seen == stamp) continue;
      seen = stamp;
    }
    out[++j] = position;
  }
  // Returns 2 when at least one position was written and 1 when out holds nothing but -1.
  return j > 0 ? 2 : 1;
}

// ---------------------------------------------------------------------------
// Vector kernels
// ---------------------------------------------------------------------------

double squaredDistance(const QELAXArray<double>& x, int32_t xFirst, int32_t count,
                       const QELAXArray<double>& y, int32_t yFirst) {
  // xFirst and yFirst are 1-based positions while begin() points at the first cell, hence the
  // minus 1. The ranges are not tested here: the caller must make sure that both arrays hold count
  // cells from there on. A count of 0 gives 0.
  const double* xs = x.begin() + (xFirst - 1);
  const double* ys = y.begin() + (yFirst - 1);
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    const double d = xs[k] - ys[k];
    sum = sum + d * d;
  }
  return sum;
}

// --- Poly --------------------------------------------------------------------

void QELAXKernelFunctionPoly::setParameters(int32_t degree, double multiplier, double bias) {
  ivDeg = degree;
  ivMul = multiplier;
  ivBias = bias;
}

void QELAXKernelFunctionPoly::copyFromPrimitive(const QELAXKernelFunctionPoly& other,
                                                QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivMul = other.ivMul;
  ivDeg = other.ivDeg;
  ivBias = other.ivBias;
}

// The members are plain numbers, so a copy does all that a transfer needs.
void QELAXKernelFunctionPoly::transferFromPrimitive(QELAXKernelFunctionPoly& other,
                                                    QELAX_ENV_DECL) {
  copyFromPrimitive(other, QELAX_ENV);
}

void QELAXKernelFunctionPoly::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivMulKey(), ivMul, QELAX_ENV);
  qelaxRead(reader, ivDegKey(), ivDeg, QELAX_ENV);
  qelaxRead(reader, ivBiasKey(), ivBias, QELAX_ENV);
}

void QELAXKernelFunctionPoly::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivMulKey(), ivMul, QELAX_ENV);
  qelaxWrite(writer, ivDegKey(), ivDeg, QELAX_ENV);
  qelaxWrite(writer, ivBiasKey(), ivBias, QELAX_ENV);
}

double QELAXKernelFunctionPoly::ComputeKernel(const QELAXArray<double>& x,
                                              const QELAXArray<double>& y, uint64_t,
                                              uint64_t) const {
  checkLengths(x, y, "QELAXKernelFunctionPoly: y shorter than x");
  // With a dot product of 3, multiplier 2 and bias 1, b is 7, and degree 2 makes it 49.
  const double b = dotProduct(x, y) * ivMul + ivBias;
  double value;
  if (ivDeg == 1) {
    value = b;
  } else if (ivDeg == 2) {
    value = b * b;
  } else {
    // Degrees 1 and 2 are computed directly above; the others, 0 and negative ones included, go
    // through pow.
    value = std::pow(b, double(ivDeg));
  }
  std::cout << "QELAXKernelFunctionPoly::ComputeKernel, alleged dead code reached "
               "(multi-platform adjustments)"
            << std::endl;
  return value;
}

// The leaves are called Deg and Mul, unlike the Degree and Multiplier fields of the parameter
// record.
void QELAXKernelFunctionPoly::writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const {
  addParameterLeaf(tag, "KernelType", "Poly", QELAX_ENV);
  addParameterLeaf(tag, "Deg", ivDeg, QELAX_ENV);
  addParameterLeaf(tag, "Bias", ivBias, QELAX_ENV);
  addParameterLeaf(tag, "Mul", ivMul, QELAX_ENV);
}

// --- RBF ---------------------------------------------------------------------

void QELAXKernelFunctionRBF::setParameters(double gamma) { ivGamma = gamma; }

void QELAXKernelFunctionRBF::copyFromPrimitive(const QELAXKernelFunctionRBF& other,
                                               QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivGamma = other.ivGamma;
}

void QELAXKernelFunctionRBF::transferFromPrimitive(QELAXKernelFunctionRBF& other,
                                                   QELAX_ENV_DECL) {
  copyFromPrimitive(other, QELAX_ENV);
}

void QELAXKernelFunctionRBF::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivGammaKey(), ivGamma, QELAX_ENV);
}

void QELAXKernelFunctionRBF::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivGammaKey(), ivGamma, QELAX_ENV);
}

double QELAXKernelFunctionRBF::ComputeKernel(const QELAXArray<double>& x,
                                             const QELAXArray<double>& y, uint64_t,
                                             uint64_t) const {
  checkLengths(x, y, "QELAXKernelFunctionRBF: y shorter than x");
  const double s = squaredDistance(x, 1, x.getSize(), y, 1);
  // Equal vectors have distance 0 and give 1; with a positive gamma the value falls toward 0 as
  // they move apart. For x = {1, 2}, y = {1, 4} and gamma 0.5, s is 4 and the value exp(-2), about
  // 0.135.
  return std::exp(-(s * ivGamma));
}

void QELAXKernelFunctionRBF::writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const {
  addParameterLeaf(tag, "KernelType", "RBF", QELAX_ENV);
  addParameterLeaf(tag, "Gamma", ivGamma, QELAX_ENV);
}

// --- Sigmoid -----------------------------------------------------------------

void QELAXKernelFunctionSigmoid::setParameters(double multiplier, double bias) {
  ivMul = multiplier;
  ivBias = bias;
}

void QELAXKernelFunctionSigmoid::copyFromPrimitive(const QELAXKernelFunctionSigmoid& other,
                                                   QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivMul = other.ivMul;
  ivBias = other.ivBias;
}

void QELAXKernelFunctionSigmoid::transferFromPrimitive(QELAXKernelFunctionSigmoid& other,
                                                       QELAX_ENV_DECL) {
  copyFromPrimitive(other, QELAX_ENV);
}

void QELAXKernelFunctionSigmoid::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivMulKey(), ivMul, QELAX_ENV);
  qelaxRead(reader, ivBiasKey(), ivBias, QELAX_ENV);
}

void QELAXKernelFunctionSigmoid::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivMulKey(), ivMul, QELAX_ENV);
  qelaxWrite(writer, ivBiasKey(), ivBias, QELAX_ENV);
}

double QELAXKernelFunctionSigmoid::ComputeKernel(const QELAXArray<double>& x,
                                                 const QELAXArray<double>& y, uint64_t,
                                                 uint64_t) const {
  checkLengths(x, y, "QELAXKernelFunctionSigmoid: y shorter than x");
  // tanh keeps the value between -1 and 1 however large the scaled dot product grows.
  return std::tanh(dotProduct(x, y) * ivMul + ivBias);
}

void QELAXKernelFunctionSigmoid::writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const {
  addParameterLeaf(tag, "KernelType", "Sigmoid", QELAX_ENV);
  addParameterLeaf(tag, "Bias", ivBias, QELAX_ENV);
  addParameterLeaf(tag, "Mul", ivMul, QELAX_ENV);
}

// --- Cosine ------------------------------------------------------------------

void QELAXKernelFunctionCosine::setParameters(QELAX_ENV_DECL) { (void)QELAX_ENV; }

// The dot product divided by the lengths of both vectors: x = {3, 4} and y = {4, 3} give 24 /
// sqrt(25 * 25) = 0.96.
double QELAXKernelFunctionCosine::ComputeKernel(const QELAXArray<double>& x,
                                                const QELAXArray<double>& y, uint64_t,
                                                uint64_t) const {
  checkLengths(x, y, "QELAXKernelFunctionCosine: y shorter than x");
  const double xy = dotProduct(x, y);
  const double xx = dotProduct(x, x);
  const double yy = dotProduct(y, y);
  const double r = std::sqrt(yy * xx);
  // A vector of zeros makes r 0. The plain dot product, then 0 as well, is returned in place of 0
  // / 0.
  return r > 0.0 ? xy / r : xy;
}

void QELAXKernelFunctionCosine::writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const {
  addParameterLeaf(tag, "KernelType", "Cosine", QELAX_ENV);
}

// --- Precomputed -------------------------------------------------------------

void QELAXKernelFunctionPrecomputed::setParameters(QELAX_ENV_DECL) { (void)QELAX_ENV; }

// Computes nothing: x is taken as a row of ready kernel values, and the id of the other sample
// says which cell holds the value for the pair, so yId 3 returns the third cell. Neither the
// vector y nor the id of x is used.
double QELAXKernelFunctionPrecomputed::ComputeKernel(const QELAXArray<double>& x,
                                                     const QELAXArray<double>&, uint64_t,
                                                     uint64_t yId) const {
  QELAX_ASSERT_CAUSE(yId >= 1 && yId <= uint64_t(x.getSize()),
                     "QELAXKernelFunctionPrecomputed: the other sample's id is not a cell of x");
  // Within that range the id is its own low 32 bits.
  return x[int32_t(yId)];
}

void QELAXKernelFunctionPrecomputed::writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const {
  addParameterLeaf(tag, "KernelType", "Precomputed", QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Information
// ---------------------------------------------------------------------------

void QELAXKernelFunctionInformation::setParameters(int32_t numberOfBins) {
  ivNumberOfBins = numberOfBins;
}

void QELAXKernelFunctionInformation::copyFromPrimitive(
    const QELAXKernelFunctionInformation& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivNumberOfBins = other.ivNumberOfBins;
}

void QELAXKernelFunctionInformation::transferFromPrimitive(QELAXKernelFunctionInformation& other,
                                                           QELAX_ENV_DECL) {
  copyFromPrimitive(other, QELAX_ENV);
}

void QELAXKernelFunctionInformation::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivNumberOfBinsKey(), ivNumberOfBins, QELAX_ENV);
}

void QELAXKernelFunctionInformation::writePrimitive(QELAXObjWriter& writer,
                                                    QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivNumberOfBinsKey(), ivNumberOfBins, QELAX_ENV);
}

// Mutual information, in bits, of two equally long rows of bin numbers. Unlike the Friends value
// it carries no sign for agreement. Cells of y beyond the length of x are ignored.
double QELAXKernelFunctionInformation::ComputeKernel(const QELAXArray<double>& x,
                                                     const QELAXArray<double>& y, uint64_t,
                                                     uint64_t) const {
  const int64_t B = ivNumberOfBins;
  QELAX_ASSERT_CAUSE(B >= 1, "QELAXKernelFunctionInformation: NumberOfBins below 1");
  const int32_t n = x.getSize();
  // Without cells there are no shares to form; the early return avoids dividing by a count of 0.
  if (n == 0) return 0.0;
  QELAX_ASSERT_CAUSE(y.getSize() >= n, "QELAXKernelFunctionInformation: y shorter than x");
  // Bin numbers are the cells truncated toward zero, so every cell must lie
  // in [1, B + 1).
  const double top = double(B) + 1.0;
  const double* xs = x.begin();
  const double* ys = y.begin();
  for (int32_t i = 0; i < n; ++i) {
    // Also refuses cells that are not a number, as every comparison with them is false. The code
    // arithmetic below depends on bins from 1 to B: a bin outside would be decoded as part of
    // another pair.
    QELAX_ASSERT_CAUSE(xs[i] >= 1.0 && xs[i] < top && ys[i] >= 1.0 && ys[i] < top,
                       "QELAXKernelFunctionInformation: a cell is not a bin number");
  }

  // The joint codes (a - 1) B + b, sorted, list the pairs in ascending code
  // order, which is also ascending order of the x bin a: each x bin's count
  // is the length of its block. The y bins, sorted apart, give theirs by
  // search. Codes are 64-bit so that B^2 cannot overflow.
  std::vector<int64_t> work(size_t(n) * 2);
  int64_t* codes = work.data();
  int64_t* yBins = codes + n;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t a = int64_t(xs[i]);
    const int64_t b = int64_t(ys[i]);
    // With B = 3 the pair (2, 3) becomes (2 - 1) * 3 + 3 = 6. Decoding takes 1 off first: (6 - 1)
    // / 3 + 1 = 2 and (6 - 1) % 3 + 1 = 3.
    codes[i] = (a - 1) * B + b;
    yBins[i] = b;
  }
  std::sort(codes, codes + n);
  std::sort(yBins, yBins + n);

  const double C = double(n);
  double r = 0.0;
  int32_t blockEnd = 0;  // end of the current x bin's block of codes
  int64_t xCount = 0;
  for (int32_t i = 0; i < n;) {
    const int64_t k = codes[i];
    int32_t runEnd = i + 1;
    while (runEnd < n && codes[runEnd] == k) ++runEnd;
    const int64_t a = (k - 1) / B + 1;
    const int64_t b = (k - 1) % B + 1;
    // One x bin can span several runs of equal codes, one for each y bin it meets. Its block is
    // measured at the first run, and xCount is reused until i passes the block's end.
    if (i >= blockEnd) {
      blockEnd = i;
      while (blockEnd < n && (codes[blockEnd] - 1) / B + 1 == a) ++blockEnd;
      xCount = blockEnd - i;
    }
    const auto range = std::equal_range(yBins, yBins + n, b);
    const double pj = double(runEnd - i) / C;
    const double px = double(xCount) / C;
    const double py = double(range.second - range.first) / C;
    // Only pairs that occur are visited, so none of the three shares is 0 and the logarithm is
    // finite. For x = y = {1, 1, 2, 2} and B = 2 the codes are 1, 1, 4, 4; both runs add 0.5
    // ln(0.5 / 0.25), which makes 1 bit in the end.
    r = r + std::log(pj / (py * px)) * pj;
    i = runEnd;
  }
  return r / std::log(2.0);
}

void QELAXKernelFunctionInformation::writeParameters(QELAXXMLTag* tag, QELAX_ENV_DECL) const {
  addParameterLeaf(tag, "KernelType", "Information", QELAX_ENV);
  addParameterLeaf(tag, "NumberOfBins", ivNumberOfBins, QELAX_ENV);
}
