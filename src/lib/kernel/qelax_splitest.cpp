// The split-test base: splittability, the factory by field type, clone,
// and the integer-array helpers of the family.
#include "qelax_splitest.h"

#include "qelax_catfield.h"
#include "qelax_catsplit.h"
#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_numfield.h"
#include "qelax_numsplit.h"

// Shares the field-type dispatch of the split tests and the range checks on their segment numbers.
// The factory reads the field's type, allocates the matching subclass and has it initialise itself
// from the field, while cloning goes through the generic object copy. The integer helpers work on
// 1-based arrays, and the 1-to-max check relies on the heap sort to bring equal and consecutive
// values side by side.
QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXSplitTest)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXSplitTest)

namespace {

// The caller passes its own line number, so the message points at the type check that failed
// rather than at this helper.
[[noreturn]] void invalidFieldType(int32_t line) {
  printLocatedMessage("Invalid field type", __FILE__, line, "");
  raiseFatalError(__FILE__, line, "");
}

}  // namespace

bool QELAXSplitTest::isSplittable(const QELAXField* field) {
  if (field == nullptr) return false;
  const int32_t type = field->getType();
  if (type != QELAXField::kCategorical && type != QELAXField::kNumeric) invalidFieldType(__LINE__);
  // Both field classes count their distribution's categories or bins here,
  // and 0 without a distribution.
  return field->getDistributionSize() > 0;
}

QELAXObjPtr<QELAXSplitTest> QELAXSplitTest::createForField(QELAXField* field, double minCount,
                                                           QELAX_ENV_DECL) {
  QELAXSourceLocation scope(__FILE__, __LINE__, "QELAXSplitTest::createForField",
                            qelaxCurrentLocation);
  QELAX_ASSERT_CAUSE(field != nullptr, "Split test requested without a field");
  QELAXObjPtr<QELAXSplitTest> result;
  if (field->getType() == QELAXField::kCategorical) {
    // The class check backs the static_cast below, since the type code alone does not prove the
    // object's class.
    QELAX_ASSERT_CAUSE(field->isKindOf(QELAXCatField::classTypeName()),
                       "Categorical split requested for a field without categories");
    QELAXOwnPtr<QELAXCategoricalSplit> site(QELAX_ENV, __FILE__, __LINE__, "");
    QELAXCategoricalSplit* split =
        site.adoptNew(new (std::nothrow) QELAXCategoricalSplit()).release();
    // result takes ownership before initialisation starts; split stays as a typed, non-owning
    // pointer because initFromField is called on the subclass.
    result.reset(split);
    split->initFromField(static_cast<QELAXCatField*>(field), minCount, QELAX_ENV);
  } else if (field->getType() == QELAXField::kNumeric) {
    QELAX_ASSERT_CAUSE(field->isKindOf(QELAXNumField::classTypeName()),
                       "Numeric split requested for a field without bins");
    QELAXOwnPtr<QELAXNumericSplit> site(QELAX_ENV, __FILE__, __LINE__, "");
    QELAXNumericSplit* split = site.adoptNew(new (std::nothrow) QELAXNumericSplit()).release();
    result.reset(split);
    split->initFromField(static_cast<QELAXNumField*>(field), minCount, QELAX_ENV);
  } else {
    invalidFieldType(__LINE__);
  }
  return result;
}

QELAXObjPtr<QELAXSplitTest> QELAXSplitTest::createFromDescription(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NOT_IMPLEMENTED();
}

QELAXObjPtr<QELAXSplitTest> QELAXSplitTest::clone(QELAX_ENV_DECL) const {
  return cloneObject<QELAXSplitTest>(*this, QELAX_ENV);
}

void QELAXSplitTest::checkMapCell(int32_t id, int32_t mapSize) {
  QELAX_ASSERT_CAUSE(id >= 1 && id <= mapSize,
                     "Segment map has no entry for a segment in use");
}

void QELAXSplitTest::checkStreamSegment(int32_t id, int32_t count) {
  QELAX_ASSERT_CAUSE(id >= 1 && id <= count, "Invalid segment number in input stream");
}

// ---------------------------------------------------------------------------
// Integer-array helpers
// ---------------------------------------------------------------------------

namespace {

// Sinks the value at position i of the max-heap a[1..n].
void siftDownMax(QELAXArray<int32_t>& a, int32_t i, int32_t n) {
  // x is held aside while larger children move up into the gap, and is written once where the gap
  // ends.
  const int32_t x = a[i];
  for (;;) {
    // The child index is computed in 64 bits because doubling i can exceed the 32-bit range in a
    // very large array.
    int64_t c = 2 * int64_t(i);
    if (c > n) break;
    if (c < n && a[int32_t(c + 1)] > a[int32_t(c)]) ++c;
    if (a[int32_t(c)] <= x) break;
    a[i] = a[int32_t(c)];
    i = int32_t(c);
  }
  a[i] = x;
}

}  // namespace

void qelaxIntArrayHeapSort(QELAXArray<int32_t>& a) {
  const int32_t n = a.getSize();
  if (n <= 1) return;
  // Positions above n / 2 have no children, so they already are heaps.
  for (int32_t i = n / 2; i >= 1; --i) siftDownMax(a, i, n);
  for (int32_t m = n; m >= 2; --m) {
    const int32_t top = a[1];
    a[1] = a[m];
    a[m] = top;
    // Limiting the heap to m - 1 keeps the maximum just placed at m out of it. For example, heap
    // 3,2,1 becomes 1,2,3 after the swap, then 2,1 is re-sifted in front of the fixed 3.
    siftDownMax(a, 1, m - 1);
  }
}

bool qelaxIntArrayIsOneToMax(const QELAXArray<int32_t>& a, QELAX_ENV_DECL) {
  const int32_t n = a.getSize();
  if (n == 0) return true;
  QELAXArray<int32_t> sorted;
  sorted.copyFrom(a, QELAX_ENV);
  qelaxIntArrayHeapSort(sorted);
  bool ok = sorted[1] == 1;
  // A step of 0 is a repeat and 1 the next number: 2,1,3,2 sorts to 1,2,2,3 and passes, while 1,3
  // has a step of 2 and fails.
  for (int32_t i = 2; ok && i <= n; ++i) ok = int64_t(sorted[i]) - int64_t(sorted[i - 1]) <= 1;
  sorted.reset(QELAX_ENV);
  return ok;
}
