// The fields that a fitted model actually uses, each with its usage code.
//
// A model fills a QELAXModelFieldsUsed through its getFieldsUsed operation
// (qelax_model.h). The model base uses the list to prune its unused
// explanatory inputs; model sensitivity takes from it the explanatory
// fields whose values it perturbs. The list is a sorted model-input array
// (qelax_modelinput.h), so membership is a binary search.
#ifndef QELAX_FIELDSUSED_H
#define QELAX_FIELDSUSED_H

#include <cstdint>

#include "qelax_modelinput.h"
#include "qelax_object.h"

class QELAXField;

class QELAXModelFieldsUsed : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXModelFieldsUsed, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXModelFieldsUsed)
  QELAX_CHAIN_READ(QELAXModelFieldsUsed)
  QELAX_CHAIN_WRITE(QELAXModelFieldsUsed)

 public:
  QELAX_MEMBER_KEY(ivFieldsUsed)

  QELAXModelFieldsUsed() {}
  // Frees the array (normally emptied by reset already).
  ~QELAXModelFieldsUsed() override;

  // Empties the array (size and capacity 0).
  void reset(QELAX_ENV_DECL) override;

  // Inserts (field, usage) at its sorted position; a computed field with
  // per-channel values gets usage 4 whatever is passed. A field already in
  // the list keeps its entry and its earlier usage.
  void addField(QELAXField* field, int32_t usage, QELAX_ENV_DECL);
  // The 1-based position of the field in the list, 0 when absent.
  int32_t indexOf(QELAXField* field) const;

  int32_t getSize() const { return ivFieldsUsed.getSize(); }
  // The field and the usage of entry i (1 to getSize()).
  QELAXField* getField(int32_t i) const { return ivFieldsUsed[i].getField(); }
  int32_t getUsage(int32_t i) const { return ivFieldsUsed[i].getUsage(); }
  const QELAXModelInputArray& getFieldsUsed() const { return ivFieldsUsed; }

 private:
  void copyFromPrimitive(const QELAXModelFieldsUsed& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXModelFieldsUsed& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXModelInputArray ivFieldsUsed;
};

#endif
