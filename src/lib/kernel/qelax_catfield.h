// QELAXCatField: the field class for categorical (text) values, and
// QELAXCatValueProducer, the abstract source of a computed categorical
// field's value.
//
// The field's current value is a QELAXSymbol; its own distribution
// (QELAXCatFieldDist) turns the text into a category index and learns the
// categories from the data over the first passes. The binary input dataset
// makes one per "Categorical" column and sets its value row by row; the
// result fields make them for categorical model outputs. The data point
// feeds every record to updateDistribution; the run control begins and
// ends the passes on the master, and the workers' copies come back as scan
// results that merge into the master's field by serial number.
#ifndef QELAX_CATFIELD_H
#define QELAX_CATFIELD_H

#include <cstdint>

#include "qelax_catfielddist.h"
#include "qelax_envdecl.h"
#include "qelax_field.h"
#include "qelax_hash.h"
#include "qelax_object.h"

// The source of a computed categorical field's value. No class of the
// program implements it; it cannot travel in streams.
class QELAXCatValueProducer : public QELAXObject {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXCatValueProducer, QELAXObject)

 public:
  QELAXCatValueProducer() {}
  ~QELAXCatValueProducer() override {}

  // Fatal: "Function/Feature not yet implemented".
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // The record's value, and whether it is missing and whether it is defined.
  virtual void produceValue(QELAXSymbol& value, int32_t& missing, int32_t& defined) = 0;
};

class QELAXCatField : public QELAXField {
  QELAX_OBJECT_DECLARE(QELAXCatField, QELAXField)
  QELAX_CHAIN_COPY(QELAXCatField)
  QELAX_CHAIN_READ_WRITE(QELAXCatField)

 public:
  QELAX_MEMBER_KEY(ivSampleFlag)
  QELAX_MEMBER_KEY(ivCatFieldDistPtr)

  // No distribution; the field gets one by reading (factory, newInstance).
  QELAXCatField();
  // Type 1 with a new distribution owned by this field.
  QELAXCatField(const QELAXSymbol& name, const QELAXSymbol& alias, QELAX_ENV_DECL);
  ~QELAXCatField() override;

  // Releases the distribution, then the field base's reset.
  void reset(QELAX_ENV_DECL) override;

  // Data-scan operations.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  bool hasScanResult() const override { return true; }

  // Field operations.
  int32_t getDistributionSize() const override;
  // Change the flag only through here (or by reading): the data point's
  // row loop relies on what it implies.
  void setSampleFlag(int32_t flag) override {
    ivSampleFlag = flag;
    refreshRecordHooks();
  }
  bool computeValue() override;
  // Nothing; final, so that the data point may skip the call.
  void resetValue() override final {}
  void updateDistribution(uint32_t recordHash, QELAX_ENV_DECL) override;
  void beginDataScan(QELAX_ENV_DECL) override;
  void endDataScan(QELAX_ENV_DECL) override;
  int32_t getCatIndex(const QELAXSymbol& value) const override {
    if (ivMissing != 0) return -1;
    const QELAXCatFieldDist* dist = ivCatFieldDistPtr.get();
    return dist != nullptr ? dist->getCatIndex(value) : 0;
  }
  // Fatal: a categorical field has no bins.
  int32_t getBinIndex(double value) const override;
  const QELAXSymbol& getCategoryValue(int32_t i) const override;
  bool hasValueProducer() const override { return ivValueProducer != nullptr; }
  void setRandomValue(uint32_t seed) override;

  void setValueProducer(QELAXCatValueProducer* producer) {
    ivValueProducer = producer;
    setComputed(true);
  }
  void detachValueProducer() {
    ivValueProducer = nullptr;
    setComputed(true);
  }
  // The limits of the field's distribution (100 and 2 without one).
  int32_t getMaxCatsAllowed() const;
  int32_t getMinCatOccuranceThreshold() const;
  int32_t getSampleFlag() const { return ivSampleFlag; }
  // The distribution, or null.
  QELAXCatFieldDist* getCatFieldDist() const { return ivCatFieldDistPtr.get(); }

  // Not set by the creators' paths before the model or the run control
  // decides; 0 (no sampling) until then.
  int32_t ivSampleFlag;
  QELAXObjPtr<QELAXCatFieldDist> ivCatFieldDistPtr;
  // Not owned, shared by copies.
  QELAXCatValueProducer* ivValueProducer;

 private:
  // Tells the field base which per-record operations can be skipped (see
  // QELAXField::getRecordHooks): updateDistribution does nothing without
  // the flag and a distribution and uses the record hash only during the
  // first two passes. Run after every change of either; a distribution
  // only ever leaves its sampling passes, so between two runs the bits can
  // only be too cautious.
  void refreshRecordHooks();
  void copyFromPrimitive(const QELAXCatField& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

#endif
