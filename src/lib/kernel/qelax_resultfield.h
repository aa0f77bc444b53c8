// Result fields: what one output field of a model is.
//
// A model publishes what it computes for a record (a prediction, its
// standard deviation, a residual ...) as ordinary fields, so that
// distributions, scan results, lift data and sensitivity treat a model
// output like an input column. QELAXModelResultField describes one such
// output: the model's target field it belongs to, the kind of output (the
// feature, codes 1 to 11, whose name prefixes QELAXModelOutputs knows) and
// a value text that tells apart several outputs of one kind.
//
//   - QELAXResultFieldOwner is an entry of a model's own outputs
//     (QELAXModelOutputs, qelax_modeloutput.h): it creates its output field,
//     gives it a unique name, enters it in the field-name map and owns it.
//   - QELAXResultFieldExporter is an entry of QELAXExportedOutputs: it only
//     refers to an output field that another outputs object owns.
//
// Entries live by value in the outputs' arrays, which construct, move, copy
// and reset them through the framework's virtual operations. In streams the
// target and an exported field are written as field names and resolved
// through the reader's field-name map; an owner writes its output field as
// a typed object and enters it in the reader's map when it reads it back,
// so that everything read after it can refer to it by name.
#ifndef QELAX_RESULTFIELD_H
#define QELAX_RESULTFIELD_H

#include <cstdint>

#include "qelax_hash.h"
#include "qelax_object.h"
#include "qelax_ownptr.h"

class QELAXField;
class QELAXFieldNameMap;
class QELAXObjReader;
class QELAXObjWriter;

class QELAXModelResultField : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXModelResultField, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXModelResultField)
  QELAX_CHAIN_READ(QELAXModelResultField)
  QELAX_CHAIN_WRITE(QELAXModelResultField)

 public:
  QELAX_MEMBER_KEY(ivTargetFieldPtr)
  QELAX_MEMBER_KEY(ivFeature)
  QELAX_MEMBER_KEY(ivValue)

  // The features of a result field (name prefixes in qelax_modeloutput.h).
  enum {
    kPredicted = 1,
    kPredictedDisplay = 2,
    kUnnormalizedPredicted = 3,
    kIncrementalPredicted = 4,
    kInverseVarianceWeight = 5,
    kStdDev = 6,
    kUnnormalizedStdDev = 7,
    kProbability = 8,
    kResidual = 9,
    kResidualStdDev = 10,
    kWarning = 11
  };

  // No target, feature 0, the empty value.
  QELAXModelResultField();
  ~QELAXModelResultField() override;

  // Target, feature and value back to their defaults.
  void reset(QELAX_ENV_DECL) override;

  // Sets the three members (the value with its cached hash).
  void setResultField(QELAXField* target, int32_t feature, const QELAXSymbol& value);

  QELAXField* getTargetField() const { return ivTargetFieldPtr; }
  int32_t getFeature() const { return ivFeature; }
  const QELAXSymbol& getValue() const { return ivValue; }

  // Same target object, same feature, and the same value text byte by byte
  // (case matters; the cached hashes are not looked at).
  bool matches(const QELAXField* target, int32_t feature, const QELAXSymbol& value) const {
    return ivTargetFieldPtr == target && ivFeature == feature && ivValue.text == value.text;
  }

  // Whether the output field of (target, feature) is categorical: a
  // categorical target with feature 1 or 2. Every other output is numeric.
  static bool isCategoricalOutput(const QELAXField* target, int32_t feature);

 protected:
  QELAXField* ivTargetFieldPtr;
  int32_t ivFeature;
  QELAXSymbol ivValue;

 private:
  void copyFromPrimitive(const QELAXModelResultField& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXModelResultField& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

class QELAXResultFieldOwner : public QELAXModelResultField {
  QELAX_OBJECT_DECLARE(QELAXResultFieldOwner, QELAXModelResultField)
  QELAX_CHAIN_COPY_TRANSFER(QELAXResultFieldOwner)
  QELAX_CHAIN_READ(QELAXResultFieldOwner)
  QELAX_CHAIN_WRITE(QELAXResultFieldOwner)

 public:
  QELAX_MEMBER_KEY(ivOwnedOutputFieldPtr)

  QELAXResultFieldOwner() {}
  // Deletes a still-held output field (on the thread's environment).
  ~QELAXResultFieldOwner() override;

  // Deletes the output field, then the base's reset. The field's name stays
  // in whatever map holds it: the outputs remove names first.
  void reset(QELAX_ENV_DECL) override;

  // Makes the output field: the map's unique name for baseName and
  // startingSuffix, a categorical or numeric field of that name and alias
  // without a value producer and with per-channel values for the current
  // channel count, entered in fieldNameMap; then fills the entry. A null
  // map or target is an assertion failure.
  void createOutputField(const QELAXSymbol& baseName, int32_t startingSuffix, QELAXField* target,
                         int32_t feature, const QELAXSymbol& value,
                         QELAXFieldNameMap* fieldNameMap, QELAX_ENV_DECL);

  // The owned output field, or null.
  QELAXField* getOutputField() const { return ivOwnedOutputFieldPtr.get(); }

 private:
  // A deep copy of the output field (same name, entered in no map).
  void copyFromPrimitive(const QELAXResultFieldOwner& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXResultFieldOwner& other, QELAX_ENV_DECL);
  // Reads the field as a typed object and enters it in the reader's map.
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXObjPtr<QELAXField> ivOwnedOutputFieldPtr;
};

class QELAXResultFieldExporter : public QELAXModelResultField {
  QELAX_OBJECT_DECLARE(QELAXResultFieldExporter, QELAXModelResultField)
  QELAX_CHAIN_COPY_TRANSFER(QELAXResultFieldExporter)
  QELAX_CHAIN_READ(QELAXResultFieldExporter)
  QELAX_CHAIN_WRITE(QELAXResultFieldExporter)

 public:
  QELAX_MEMBER_KEY(ivExportedOutputFieldPtr)

  QELAXResultFieldExporter() : ivExportedOutputFieldPtr(nullptr) {}
  ~QELAXResultFieldExporter() override {}

  // Forgets the exported field, then the base's reset.
  void reset(QELAX_ENV_DECL) override;

  // Sets the exported field, the target, the feature and the value.
  void setExportedField(QELAXField* exported, QELAXField* target, int32_t feature,
                        const QELAXSymbol& value);

  // The exported field (owned elsewhere), or null.
  QELAXField* getExportedField() const { return ivExportedOutputFieldPtr; }

 private:
  void copyFromPrimitive(const QELAXResultFieldExporter& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXResultFieldExporter& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXField* ivExportedOutputFieldPtr;
};

#endif
