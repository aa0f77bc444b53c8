// The data point: the current input record as the list of fields that
// holds it, one field per input column in column order.
//
// The input dataset fills the fields row by row (for sparse rows it also
// lists the positions that carry a value); models and scans read the
// fields; the data point finds a field by name and computes a content
// hash of the record, which the fields' distributions use to decide which
// records they sample. Only the fields travel in a scan request: the name
// table is rebuilt after reading, the index list and the hash per record.
//
// Users: the input datasets, the field-name map, the models, the run
// control.
#ifndef QELAX_DATAPOINT_H
#define QELAX_DATAPOINT_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_field.h"
#include "qelax_hash.h"
#include "qelax_hashtable.h"
#include "qelax_object.h"

// The record hash of one number under a seed (frexp split, so 0.0 and -0.0
// hash alike).
uint32_t hashDouble(double x, uint32_t seed);

class QELAXDataPoint : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXDataPoint, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXDataPoint)
  QELAX_CHAIN_READ_WRITE(QELAXDataPoint)

 public:
  QELAX_MEMBER_KEY(ivFields)

  QELAXDataPoint() : ivHashValid(0), ivHashValue(0) {}
  ~QELAXDataPoint() override;

  // Empties the name table, deletes every field, empties the index list.
  void reset(QELAX_ENV_DECL) override;

  // Appends a field under its name and takes it over; a name already
  // present refuses it: the field is deleted and the answer is false.
  bool addField(QELAXObjPtr<QELAXField>& field, QELAX_ENV_DECL);
  bool addField(QELAXObjPtr<QELAXField>&& field, QELAX_ENV_DECL) { return addField(field, QELAX_ENV); }
  // The field of that name, or null.
  QELAXField* getFieldByName(const QELAXSymbol& name) const;

  // The fields, 1-based in column order.
  int32_t getNumFields() const { return ivFields.getSize(); }
  QELAXField* getField(int32_t position) const { return ivFields[position].get(); }
  const QELAXArray<QELAXObjPtr<QELAXField>>& getFields() const { return ivFields; }

  // Sparse records: the positions of the fields that carry a value.
  int32_t appendIndex(int32_t position, QELAX_ENV_DECL);
  void clearIndexList(QELAX_ENV_DECL);
  const QELAXArray<int32_t>& getIndexList() const { return ivIndexList; }

  // Before every record: every selected field undefined and reset. Inline
  // for the dense rows of the row loop; resetValue is called only on fields
  // whose class gives it something to do (numeric and categorical fields
  // have none).
  void resetValues() {
    ivHashValid = 0;
    ivHashValue = 0;
    if (ivIndexList.getSize() > 0) {
      resetListedValues();
      return;
    }
    const int32_t n = ivFields.getSize();
    const QELAXObjPtr<QELAXField>* fields = ivFields.getFirstElement();
    for (int32_t i = 0; i < n; ++i) resetFieldValue(*fields[i].get());
  }
  // The cached record hash, computed on first use.
  uint32_t getHash() {
    return ivHashValid != 0 ? ivHashValue : hashValues();
  }
  uint32_t hashValues();
  // Once per record: every selected field's updateDistribution with the
  // record hash. Inline for the dense rows of the row loop: a field whose
  // distribution cannot change is not called, and the hash is computed only
  // for a field that can sample.
  void updateDistributions(QELAX_ENV_DECL) {
    if (ivIndexList.getSize() > 0) {
      updateListedDistributions(QELAX_ENV);
      return;
    }
    const int32_t n = ivFields.getSize();
    const QELAXObjPtr<QELAXField>* fields = ivFields.getFirstElement();
    for (int32_t i = 0; i < n; ++i) updateFieldDistribution(*fields[i].get(), QELAX_ENV);
  }

  QELAXArray<QELAXObjPtr<QELAXField>> ivFields;
  QELAXHashTable<QELAXSymbol> ivNameTable;
  QELAXArray<int32_t> ivIndexList;
  int32_t ivHashValid;
  uint32_t ivHashValue;

 private:
  static void resetFieldValue(QELAXField& field) {
    field.setDefined(false);
    if ((field.getRecordHooks() & QELAXField::kResetHook) != 0) field.resetValue();
  }
  void resetListedValues();
  void updateFieldDistribution(QELAXField& field, QELAX_ENV_DECL) {
    constexpr int32_t kFed = QELAXField::kDistributionCounts | QELAXField::kDistributionSamples;
    if ((field.getRecordHooks() & kFed) != 0) feedDistribution(field, QELAX_ENV);
  }
  void feedDistribution(QELAXField& field, QELAX_ENV_DECL);
  void updateListedDistributions(QELAX_ENV_DECL);
  void copyFromPrimitive(const QELAXDataPoint& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXDataPoint& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

#endif
