// Model inputs: one input field of a model with its usage code, and the
// sorted arrays in which models keep them.
//
// A model keeps its targets and its explanatory inputs (qelax_model.h), and
// the list of fields a fitted model uses keeps its entries
// (qelax_fieldsused.h), in arrays of QELAXModelInput held by value, sorted
// by isLess: the 32-bit hash of the field's name, ties broken by the name's
// bytes. The order depends on the names only, so two models over the same
// fields hold them in the same order in every process, and lookups are
// binary searches (lowerBound). An array holds at most one entry per field.
//
// Usage codes: 1 target, 2 and 3 explanatory, 4 computed explanatory
// (per-channel values), 5 case weight, 6 inverse-variance weight, 7 line
// number.
//
// In object streams the field is written as a field reference (its name)
// and resolved on reading through the field-name map registered in the
// reader; the sort key is not written but recomputed after reading.
#ifndef QELAX_MODELINPUT_H
#define QELAX_MODELINPUT_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_object.h"

class QELAXField;

class QELAXModelInput : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXModelInput, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXModelInput)
  QELAX_CHAIN_READ_WRITE(QELAXModelInput)

 public:
  QELAX_MEMBER_KEY(ivFieldPtr)
  QELAX_MEMBER_KEY(ivUsage)

  // The usage codes of model inputs.
  enum {
    kTarget = 1,
    kExplanatory = 2,
    kExplanatoryOther = 3,
    kComputedExplanatory = 4,
    kCaseWeight = 5,
    kInvVarWeight = 6,
    kLineNumber = 7
  };

  typedef QELAXArray<QELAXModelInput> QELAXModelInputArray;

  // An explanatory usage of any kind (plain, other or computed): the
  // inputs a regression or a transform takes; line numbers are none.
  static bool isExplanatoryUsage(int32_t usage) {
    return usage == kExplanatory || usage == kExplanatoryOther || usage == kComputedExplanatory;
  }

  // No field, key 0, usage 0.
  QELAXModelInput();

  // No field, key 0, usage 0.
  void reset(QELAX_ENV_DECL) override;

  // Stores the field and the usage and computes the key from the name.
  void set(QELAXField* field, int32_t usage);
  // Recomputes the key from the stored field (0 for none).
  void updateKey();
  uint32_t getKey() const { return ivKey; }
  QELAXField* getField() const { return ivFieldPtr; }
  int32_t getUsage() const { return ivUsage; }

  // The order of the sorted arrays: by key (unsigned), then, for different
  // fields, by the names' bytes (C-string order; a missing name counts as
  // empty). The same field, or two fields of one name, are not less than
  // each other.
  bool isLess(const QELAXModelInput& other) const;

  // The 1-based position of the first element of a sorted array that is
  // not less than entry; the size plus 1 when every element is less.
  static int32_t lowerBound(const QELAXModelInputArray& array, const QELAXModelInput& entry);
  // Inserts (field, usage) at its sorted position; a field that the array
  // already holds keeps its entry and its first usage.
  static void insertModelInput(QELAXModelInputArray& array, QELAXField* field, int32_t usage,
                               QELAX_ENV_DECL);
  // Grows the array by one and moves entry into the new last cell.
  static void append(QELAXModelInputArray& array, QELAXModelInput& entry, QELAX_ENV_DECL);
  // Moves cells position..size up by one and entry into cell position.
  static void insertAt(QELAXModelInputArray& array, int32_t position, QELAXModelInput& entry,
                       QELAX_ENV_DECL);
  // Moves the cells after position down by one; the size shrinks by one,
  // the capacity stays.
  static void removeAt(QELAXModelInputArray& array, int32_t position, QELAX_ENV_DECL);
  // The 1-based position of the entry that holds field, or 0 (binary
  // search with a probe entry of the given usage).
  static int32_t indexOfField(const QELAXModelInputArray& array, QELAXField* field,
                              int32_t probeUsage);

 private:
  void copyFromPrimitive(const QELAXModelInput& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXModelInput& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXField* ivFieldPtr;
  uint32_t ivKey;
  int32_t ivUsage;
};

typedef QELAXModelInput::QELAXModelInputArray QELAXModelInputArray;

#endif
