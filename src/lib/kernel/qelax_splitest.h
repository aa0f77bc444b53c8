// QELAXSplitTest: the abstract base of the split tests, which assign the
// current record to one of a few numbered segments by the value of one
// field.
//
// Segments are numbered 1 to getNumSegments(); getMissingSegment() is the
// segment of records whose field value is missing (it may be shared with
// other values). The two kinds are QELAXCategoricalSplit (one segment per
// frequent category, qelax_catsplit.h) and QELAXNumericSplit (intervals cut
// at bin ends, qelax_numsplit.h); createForField builds the right one from a
// field's value distribution, and isSplittable tells whether a field's
// distribution offers anything to split on.
//
// Users: the feature transform (creates, clones, routes records through
// getSegment and renumbers the segments once its segment tree is built);
// the transform-regression residual model and the model correlations
// (isSplittable). Nothing in a run of the network analyses creates one.
//
// Also here: small helpers on 1-based arrays of 32-bit integers that come
// with the family (largest and smallest entry, heap sort, the 1..max check).
#ifndef QELAX_SPLITEST_H
#define QELAX_SPLITEST_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"

class QELAXField;

class QELAXSplitTest : public QELAXObject {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXSplitTest, QELAXObject)

 public:
  QELAXSplitTest() {}
  ~QELAXSplitTest() override {}

  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // The number of segments N; valid segment numbers are 1 to N.
  virtual int32_t getNumSegments() const = 0;
  // The segment of a record whose field value is missing.
  virtual int32_t getMissingSegment() const = 0;
  // The segment of the current record; the channel selects the value of a
  // per-channel numeric field (the categorical split ignores it).
  virtual int32_t getSegment(int32_t channel) const = 0;
  // Renumbers the segments: map[old segment] is the new segment number.
  // Every segment in use must have its cell in the map (fatal otherwise);
  // afterwards getNumSegments() is the largest entry of the map.
  virtual void remapSegments(const QELAXArray<int32_t>& map, QELAX_ENV_DECL) = 0;

  // Whether a field can be split: a categorical field whose distribution
  // holds a category, a numeric field whose distribution holds a bin. A
  // field without a distribution (or no field) is not splittable; a field
  // of another type is fatal ("Invalid field type").
  static bool isSplittable(const QELAXField* field);
  // A new split test for the field, built from its distribution so that
  // each segment of its own holds at least minCount records: categorical
  // for field type 1, numeric for type 2; any other type is fatal
  // ("Invalid field type"). The field must have a distribution.
  static QELAXObjPtr<QELAXSplitTest> createForField(QELAXField* field, double minCount,
                                                    QELAX_ENV_DECL);
  // A creation entry of the family that no kind supports: fatal
  // ("Function/Feature not yet implemented"); nothing calls it.
  static QELAXObjPtr<QELAXSplitTest> createFromDescription(QELAX_ENV_DECL);

  // A new object of the same class with the same members.
  QELAXObjPtr<QELAXSplitTest> clone(QELAX_ENV_DECL) const;

 protected:
  // Fatal unless 1 <= id <= mapSize: a segment in use without its cell in a
  // renumbering map.
  static void checkMapCell(int32_t id, int32_t mapSize);
  // Fatal unless 1 <= id <= count: a segment number read from a stream
  // that the split cannot have.
  static void checkStreamSegment(int32_t id, int32_t count);
};

// ---------------------------------------------------------------------------
// Helpers on arrays of 32-bit integers
// ---------------------------------------------------------------------------

// The largest entry; -2147483648 for an empty array.
template <int base>
int32_t qelaxIntArrayMax(const QELAXArray<int32_t, base>& a) {
  int32_t m = INT32_MIN;
  for (int32_t v : a)
    if (v > m) m = v;
  return m;
}

// The smallest entry; 2147483647 for an empty array.
template <int base>
int32_t qelaxIntArrayMin(const QELAXArray<int32_t, base>& a) {
  int32_t m = INT32_MAX;
  for (int32_t v : a)
    if (v < m) m = v;
  return m;
}

// Sorts the entries ascending in place (heap sort: the heap is built from
// the middle down, then the root is moved to the end repeatedly).
void qelaxIntArrayHeapSort(QELAXArray<int32_t>& a);

// Whether the entries, sorted, are exactly the numbers 1 to their largest
// entry, repeats allowed (the smallest is 1 and no sorted neighbour exceeds
// its predecessor by more than 1). An empty array passes. Works on a sorted
// copy; the array is left as it is.
bool qelaxIntArrayIsOneToMax(const QELAXArray<int32_t>& a, QELAX_ENV_DECL);

#endif
