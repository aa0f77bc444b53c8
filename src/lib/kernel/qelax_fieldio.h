// The field-name map and field references in object streams.
//
// Objects refer to fields they do not own (a model to its target and
// explanatory fields, a split test to its field, a result field to its
// target). In a stream such a reference is just the field's name; the
// reader turns it back into the receiving process's field of that name
// through the QELAXFieldNameMap registered in the reader as a back pointer
// under QELAXFieldNameMap::cvBackPtrName. The same map is the registry of
// all field names of a run (the data point's fields and the result fields
// that models create) and makes new names unique.
//
// Users: the run control (one map per process over the data point,
// registered in every reader of a request or result stream), model outputs
// and result fields (unique names), every class that serializes field
// references.
#ifndef QELAX_FIELDIO_H
#define QELAX_FIELDIO_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_hash.h"
#include "qelax_hashtable.h"
#include "qelax_object.h"
#include "qelax_typename.h"

class QELAXField;
class QELAXDataPoint;
class QELAXObjWriter;
class QELAXObjReader;

class QELAXFieldNameMap : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXFieldNameMap, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXFieldNameMap)

 public:
  // The name under which a map is registered in an object reader.
  static const QELAXObjectSymbol cvBackPtrName;

  QELAXFieldNameMap() : ivDataPointPtr(nullptr) {}
  ~QELAXFieldNameMap() override;

  // Empties the table and the pointers; forgets the data point.
  void reset(QELAX_ENV_DECL) override;

  // Remembers the data point and adds each of its fields in order.
  void setDataPoint(QELAXDataPoint* dataPoint, QELAX_ENV_DECL);
  QELAXDataPoint* getDataPoint() const { return ivDataPointPtr; }
  // Enters the field under its name; a present name's cell takes the new
  // field.
  void addField(QELAXField* field, QELAX_ENV_DECL);
  // Removes the field's name (the field itself is not touched); an absent
  // name changes nothing.
  void removeField(const QELAXField* field, QELAX_ENV_DECL);
  // The field of a present name, else null.
  QELAXField* getField(const QELAXSymbol& name) const;
  // name itself when free (start suffix below 1), else the first free
  // name_<k> for k from the start suffix (at least 1) up to 999999; fatal
  // beyond. Nothing is entered.
  QELAXSymbol makeUniqueName(const QELAXSymbol& name, int32_t startSuffix, QELAX_ENV_DECL) const;

  // Registers this map in the reader's back pointers under cvBackPtrName.
  void registerBackPtr(QELAXObjReader& reader, QELAX_ENV_DECL);
  // The map registered in the reader, or null.
  static QELAXFieldNameMap* getBackPtr(const QELAXObjReader& reader);

  // Key i's field is pointer cell i; fields are not owned.
  QELAXHashTable<QELAXSymbol> ivFieldTable;
  QELAXArray<QELAXField*> ivFieldPtrs;
  QELAXDataPoint* ivDataPointPtr;

 private:
  // A name is present when the table holds it at a positive index.
  bool isPresent(const QELAXSymbol& name) const;
  void copyFromPrimitive(const QELAXFieldNameMap& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXFieldNameMap& other, QELAX_ENV_DECL);
};

// Field references: the field's name as one string (empty for null); read
// back through the reader's registered map. A name the map does not hold
// (or a reader without map) is fatal: "No field with specified name".
void qelaxWrite(QELAXObjWriter& writer, const QELAXField* field, QELAX_ENV_DECL);
void qelaxWrite(QELAXObjWriter& writer, QELAXField* field, QELAX_ENV_DECL);
void qelaxRead(QELAXObjReader& reader, QELAXField*& field, QELAX_ENV_DECL);
void qelaxRead(QELAXObjReader& reader, const QELAXField*& field, QELAX_ENV_DECL);

#endif
