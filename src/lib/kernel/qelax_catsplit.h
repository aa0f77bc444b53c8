// QELAXCategoricalSplit: the split test of a categorical field.
//
// A list indexed by category index gives each category its segment: the
// categories that the field's distribution counted at least minCount times
// get segments 1 to K in category order, one shared segment K + 1 takes the
// rare categories, values outside the categories and categories added to
// the distribution later (entry 0, also used for every index past the end
// of the list), and missing values get segment K + 2 when they are frequent
// enough, else they join K + 1. Counts are compared as the distribution
// stores them.
//
// Made by QELAXSplitTest::createForField for field type 1; used by the
// feature transform through the split-test operations (qelax_splitest.h).
// The field is referenced, not owned, and travels by name.
#ifndef QELAX_CATSPLIT_H
#define QELAX_CATSPLIT_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_catfield.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"
#include "qelax_splitest.h"

class QELAXCategoricalSplit : public QELAXSplitTest {
  QELAX_OBJECT_DECLARE(QELAXCategoricalSplit, QELAXSplitTest)
  QELAX_CHAIN_COPY_TRANSFER(QELAXCategoricalSplit)
  QELAX_CHAIN_READ_WRITE(QELAXCategoricalSplit)

 public:
  QELAX_MEMBER_KEY(ivCatFieldPtr)
  QELAX_MEMBER_KEY(ivExternalSegIDs)
  QELAX_MEMBER_KEY(ivMissingSegID)
  QELAX_MEMBER_KEY(ivNumExternalSegments)

  // No field, empty list, no segments.
  QELAXCategoricalSplit() : ivCatFieldPtr(nullptr), ivMissingSegID(0), ivNumExternalSegments(0) {}
  ~QELAXCategoricalSplit() override;

  // No field, the list freed, both numbers 0.
  void reset(QELAX_ENV_DECL) override;

  int32_t getNumSegments() const override { return ivNumExternalSegments; }
  int32_t getMissingSegment() const override { return ivMissingSegID; }
  // By the field's category index: negative (missing, not computed) the
  // missing segment; past the list's end entry 0; else its entry.
  int32_t getSegment(int32_t channel) const override {
    (void)channel;
    const int32_t i = ivCatFieldPtr->getValueIndex();
    if (i < 0) return ivMissingSegID;
    if (i > ivExternalSegIDs.getLastIndex()) return ivExternalSegIDs[0];
    return ivExternalSegIDs[i];
  }
  // Renumbers every entry and the missing segment through the map, then
  // drops the trailing entries that equal entry 0 (lookups are unchanged).
  void remapSegments(const QELAXArray<int32_t>& map, QELAX_ENV_DECL) override;

  // Builds the list from the field's distribution (see the top of this
  // file); the field must have a distribution.
  void initFromField(QELAXCatField* field, double minCount, QELAX_ENV_DECL);
  // Takes a list (0-based, by category index) and a missing segment; the
  // count becomes the larger of the list's largest entry and the missing
  // segment.
  void setSegments(const QELAXArray<int32_t, 0>& segments, int32_t missingSegment,
                   QELAX_ENV_DECL);

  QELAXCatField* getField() const { return ivCatFieldPtr; }
  const QELAXArray<int32_t, 0>& getSegmentList() const { return ivExternalSegIDs; }

 private:
  void copyFromPrimitive(const QELAXCategoricalSplit& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXCategoricalSplit& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  // Checks what was read: the field is categorical, and a split with
  // segments has a field, an entry 0 and only segment numbers 1 to its
  // count.
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXCatField* ivCatFieldPtr;
  QELAXArray<int32_t, 0> ivExternalSegIDs;
  int32_t ivMissingSegID;
  int32_t ivNumExternalSegments;
};

#endif
