// QELAXNumericSplit: the split test of a numeric field.
//
// Ascending boundaries b1 ... bn cut the value range into n + 1 intervals
// (x <= b1; b(k-1) < x <= bk; x > bn: a value equal to a boundary belongs
// to the interval below it), and a segment list s1 ... s(n+1) gives each
// interval its segment; missing and undefined values have a segment of
// their own. The boundaries are bin upper ends of the field's distribution,
// placed wherever the bin counts accumulated since the previous boundary
// reach minCount; for a per-channel field the counts are divided by the
// global channel count first. After a renumbering, neighbouring intervals
// with the same segment are joined.
//
// Made by QELAXSplitTest::createForField for field type 2; used by the
// feature transform through the split-test operations (qelax_splitest.h),
// getSegment once per record and channel. The field is referenced, not
// owned, and travels by name.
#ifndef QELAX_NUMSPLIT_H
#define QELAX_NUMSPLIT_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_numfield.h"
#include "qelax_object.h"
#include "qelax_splitest.h"

class QELAXNumericSplit : public QELAXSplitTest {
  QELAX_OBJECT_DECLARE(QELAXNumericSplit, QELAXSplitTest)
  QELAX_CHAIN_COPY_TRANSFER(QELAXNumericSplit)
  QELAX_CHAIN_READ_WRITE(QELAXNumericSplit)

 public:
  QELAX_MEMBER_KEY(ivNumFieldPtr)
  QELAX_MEMBER_KEY(ivBoundaries)
  QELAX_MEMBER_KEY(ivExternalSegIDs)
  QELAX_MEMBER_KEY(ivMissingSegID)
  QELAX_MEMBER_KEY(ivNumExternalSegments)

  // No field, empty lists, no segments.
  QELAXNumericSplit() : ivNumFieldPtr(nullptr), ivMissingSegID(0), ivNumExternalSegments(0) {}
  ~QELAXNumericSplit() override;

  // No field, both lists freed, both numbers 0.
  void reset(QELAX_ENV_DECL) override;

  int32_t getNumSegments() const override { return ivNumExternalSegments; }
  int32_t getMissingSegment() const override { return ivMissingSegID; }
  // The segment of the interval holding the field's value on the channel
  // (binary search over the boundaries); the missing segment for a missing
  // or undefined value.
  int32_t getSegment(int32_t channel) const override {
    const QELAXNumField* field = ivNumFieldPtr;
    if (field->isMissing() || !field->isDefined()) return ivMissingSegID;
    const double x = field->getValue(channel);
    const int32_t n = ivBoundaries.getSize();
    if (n == 0 || x > ivBoundaries[n]) return ivExternalSegIDs[n + 1];
    if (x <= ivBoundaries[1]) return ivExternalSegIDs[1];
    // x > b(lo) and x <= b(hi) throughout.
    int32_t lo = 1, hi = n;
    while (hi - lo > 1) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (x > ivBoundaries[mid]) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return ivExternalSegIDs[hi];
  }
  // Renumbers the intervals' segments and the missing segment through the
  // map, then joins neighbouring intervals that now share a segment.
  void remapSegments(const QELAXArray<int32_t>& map, QELAX_ENV_DECL) override;

  // Chooses the boundaries from the field's distribution (see the top of
  // this file); the field must have a distribution.
  void initFromField(QELAXNumField* field, double minCount, QELAX_ENV_DECL);
  // Takes a boundary list, a segment list (one entry more) and a missing
  // segment; the count becomes the larger of the segment list's largest
  // entry and the missing segment.
  void setSegments(const QELAXArray<double>& boundaries, const QELAXArray<int32_t>& segments,
                   int32_t missingSegment, QELAX_ENV_DECL);

  QELAXNumField* getField() const { return ivNumFieldPtr; }
  const QELAXArray<double>& getBoundaries() const { return ivBoundaries; }
  const QELAXArray<int32_t>& getSegmentList() const { return ivExternalSegIDs; }

 private:
  void copyFromPrimitive(const QELAXNumericSplit& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXNumericSplit& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  // Checks what was read: the field is numeric, and a split with segments
  // has a field, one segment per interval and only segment numbers 1 to
  // its count.
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXNumField* ivNumFieldPtr;
  QELAXArray<double> ivBoundaries;
  QELAXArray<int32_t> ivExternalSegIDs;
  int32_t ivMissingSegID;
  int32_t ivNumExternalSegments;
};

#endif
