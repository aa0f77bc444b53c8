// Model outputs: the output fields a model publishes, and the pair of a
// model with its outputs.
//
//   - QELAXModelOutputs owns one result field per (target field, feature,
//     value) (QELAXResultFieldOwner, qelax_resultfield.h), each owning the
//     categorical or numeric field into which the model writes that output
//     per record. Output-field names are the feature's prefix, the target's
//     name and, for a non-empty value, "_" and the value; they are made
//     unique in the run's field-name map and entered there, so that every
//     other part of the engine finds an output by name like an input
//     column. A model fills it in createOutputFieldsPrimitive and keeps the
//     field pointers that addResultField returns.
//   - QELAXExportedOutputs lists output fields that a model re-publishes
//     without owning them (its own, or those of the models it is built
//     from), through QELAXResultFieldExporter entries.
//   - QELAXModelOutputPair owns one model and holds the QELAXModelOutputs in
//     which the model creates its output fields. It is the unit with which a
//     trained model is applied to data: the run control ships it in the
//     scan requests of the evaluation passes, and model sensitivity
//     (qelax_modelsenst.h) finds the model and its prediction through it.
//     The outputs travel before the model, so a process reading a pair has
//     the output fields in its map before the model refers to them.
#ifndef QELAX_MODELOUTPUT_H
#define QELAX_MODELOUTPUT_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_hash.h"
#include "qelax_model.h"
#include "qelax_object.h"
#include "qelax_ownptr.h"
#include "qelax_resultfield.h"

class QELAXField;
class QELAXFieldNameMap;
class QELAXObjReader;
class QELAXObjWriter;

class QELAXModelOutputs : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXModelOutputs, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXModelOutputs)
  QELAX_CHAIN_READ(QELAXModelOutputs)
  QELAX_CHAIN_WRITE(QELAXModelOutputs)

 public:
  QELAX_MEMBER_KEY(ivResultFieldVec)
  QELAX_MEMBER_KEY(ivStartingSuffix)

  // Empty, no field-name map, starting suffix 0.
  QELAXModelOutputs();
  // Frees the entries and their output fields without touching any map
  // (the framework resets an object, which removes the names, before it
  // deletes it).
  ~QELAXModelOutputs() override;

  // removeResultFields.
  void reset(QELAX_ENV_DECL) override;

  // The name prefix of a feature 1 to 11 ("Predicted_" ... "Warning_"),
  // null for any other code.
  static const char* featurePrefix(int32_t feature);

  // The map in which output-field names are made unique and registered.
  void setFieldNameMap(QELAXFieldNameMap* fieldNameMap) { ivFieldNameMap = fieldNameMap; }
  QELAXFieldNameMap* getFieldNameMap() const { return ivFieldNameMap; }
  int32_t getStartingSuffix() const { return ivStartingSuffix; }
  // The first number tried when a new output-field name is made unique
  // (a loss's collections take the number of their stage).
  void setStartingSuffix(int32_t startingSuffix) { ivStartingSuffix = startingSuffix; }

  // The entries, 1-based in order of creation.
  int32_t getNumResultFields() const { return ivResultFieldVec.getSize(); }
  const QELAXResultFieldOwner& getResultField(int32_t i) const { return ivResultFieldVec[i]; }

  // The output field of (target, feature, value), created when no entry has
  // it yet. A feature outside 1..11 reports "Invalid feature specified" and
  // is fatal; a null target or missing map is an assertion failure. Either
  // way the list is unchanged.
  QELAXField* addResultField(QELAXField* target, int32_t feature, const QELAXSymbol& value,
                             QELAX_ENV_DECL);
  // The output field of the first matching entry, or null.
  QELAXField* findResultField(const QELAXField* target, int32_t feature,
                              const QELAXSymbol& value) const;
  // Unregisters and deletes every entry, forgets the map, suffix 0. A name
  // is removed from the map only while the map holds this entry's own
  // field under it: a copied list (whose fields share the source's names
  // unregistered) never takes the source's names away.
  void removeResultFields(QELAX_ENV_DECL);

 private:
  // Removes each entry's name from the map while the map holds that
  // entry's own field under it.
  void unregisterOutputFields(QELAX_ENV_DECL);
  // Copy: the own entries removed, then deep copies of the other's entries
  // (unregistered), its map and suffix. Transfer: the own entries removed,
  // then the other's entries, map and suffix taken, leaving it empty.
  // Either onto itself does nothing.
  void copyFromPrimitive(const QELAXModelOutputs& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXModelOutputs& other, QELAX_ENV_DECL);
  // A list without a map takes the reader's before each member. Reading
  // the entries over a list that has some removes their names first.
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXArray<QELAXResultFieldOwner> ivResultFieldVec;
  int32_t ivStartingSuffix;
  // Not owned, not serialized.
  QELAXFieldNameMap* ivFieldNameMap;
};

class QELAXExportedOutputs : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXExportedOutputs, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXExportedOutputs)
  QELAX_CHAIN_READ(QELAXExportedOutputs)
  QELAX_CHAIN_WRITE(QELAXExportedOutputs)

 public:
  QELAX_MEMBER_KEY(ivResultFieldVec)

  QELAXExportedOutputs() {}
  ~QELAXExportedOutputs() override;

  // Empties the list (size and capacity 0).
  void reset(QELAX_ENV_DECL) override;

  int32_t getNumResultFields() const { return ivResultFieldVec.getSize(); }
  const QELAXResultFieldExporter& getResultField(int32_t i) const { return ivResultFieldVec[i]; }

  // Appends an entry unless one has the triple already; that one keeps its
  // exported field.
  void addResultField(QELAXField* exported, QELAXField* target, int32_t feature,
                      const QELAXSymbol& value, QELAX_ENV_DECL);
  // The exported field of the first matching entry, or null.
  QELAXField* findResultField(const QELAXField* target, int32_t feature,
                              const QELAXSymbol& value) const;

 private:
  void copyFromPrimitive(const QELAXExportedOutputs& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXExportedOutputs& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXArray<QELAXResultFieldExporter> ivResultFieldVec;
};

class QELAXModelOutputPair : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXModelOutputPair, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXModelOutputPair)
  QELAX_CHAIN_READ(QELAXModelOutputPair)
  QELAX_CHAIN_WRITE(QELAXModelOutputPair)

 public:
  // The first member's key is the plain word "outputs".
  QELAX_MEMBER_KEY(outputs)
  QELAX_MEMBER_KEY(ivModelPtr)

  // Empty outputs, no model.
  QELAXModelOutputPair() {}
  // Deletes a model still held; the outputs are destroyed by their holder.
  ~QELAXModelOutputPair() override;

  // Deletes the model, then unregisters and deletes the output fields and
  // forgets the map. The pair is empty afterwards (and may still be used).
  void reset(QELAX_ENV_DECL) override;

  // Moves the model out of the caller's pointer, which is left null; a
  // different model held before is deleted.
  void setModelPtr(QELAXObjPtr<QELAXModel>& model, QELAX_ENV_DECL);
  // Lets the model create its result fields in the outputs. Without a model,
  // or with outputs that have no field-name map, an assertion fails.
  void createOutputFields(QELAX_ENV_DECL);

  QELAXModelOutputs& getOutputs() { return *ivOutputs; }
  const QELAXModelOutputs& getOutputs() const { return *ivOutputs; }
  QELAXModel* getModel() const { return ivModelPtr.get(); }

 private:
  // Both onto themselves do nothing.
  void copyFromPrimitive(const QELAXModelOutputPair& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXModelOutputPair& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXLocal<QELAXModelOutputs> ivOutputs;
  QELAXObjPtr<QELAXModel> ivModelPtr;
};

#endif
