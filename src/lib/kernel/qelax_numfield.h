// QELAXNumField: the field class for numeric values, and
// QELAXNumValueProducer, the abstract source of a computed numeric
// field's value.
//
// The field's current value is a double (or one per channel); its own
// distribution (QELAXNumFieldDist) learns the value distribution over the
// passes and turns each value into a bin index. The binary input dataset
// makes one per "Numeric" column and sets its value row by row; the result
// fields make them for numeric model outputs. The data point feeds every
// record to updateDistribution; the run control begins and ends the passes
// on the master, and the workers' copies come back as scan results that
// merge into the master's field by serial number.
#ifndef QELAX_NUMFIELD_H
#define QELAX_NUMFIELD_H

#include <cstdint>

#include "qelax_envdecl.h"
#include "qelax_field.h"
#include "qelax_numfielddist.h"
#include "qelax_object.h"

// The source of a computed numeric field's value. No class of the program
// implements it; it cannot travel in streams.
class QELAXNumValueProducer : public QELAXObject {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXNumValueProducer, QELAXObject)

 public:
  QELAXNumValueProducer() {}
  ~QELAXNumValueProducer() override {}

  // Fatal: "Function/Feature not yet implemented".
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // The record's value, and whether it is missing and whether it is defined.
  virtual void produceValue(double& value, int32_t& missing, int32_t& defined) = 0;
};

class QELAXNumField : public QELAXField {
  QELAX_OBJECT_DECLARE(QELAXNumField, QELAXField)
  QELAX_CHAIN_COPY(QELAXNumField)
  QELAX_CHAIN_READ_WRITE(QELAXNumField)

 public:
  QELAX_MEMBER_KEY(ivSampleFlag)
  QELAX_MEMBER_KEY(ivNumFieldDistPtr)

  // No distribution; the field gets one by reading (factory, newInstance).
  QELAXNumField();
  // Type 2 with a new distribution owned by this field.
  QELAXNumField(const QELAXSymbol& name, const QELAXSymbol& alias, QELAX_ENV_DECL);
  ~QELAXNumField() override;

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
  // Fatal: a numeric field has no categories.
  int32_t getCatIndex(const QELAXSymbol& value) const override;
  // Final: setValue skips it while there are no bins (kBinIndexZero).
  int32_t getBinIndex(double value) const override final {
    if (ivMissing != 0) return -1;
    const QELAXNumFieldDist* dist = ivNumFieldDistPtr.get();
    return dist != nullptr ? dist->findBinIndex(value) : 0;
  }
  // Fatal: a numeric field has no categories.
  const QELAXSymbol& getCategoryValue(int32_t i) const override;
  bool hasValueProducer() const override { return ivValueProducer != nullptr; }
  void setRandomValue(uint32_t seed) override;

  void setValueProducer(QELAXNumValueProducer* producer) {
    ivValueProducer = producer;
    setComputed(true);
  }
  void detachValueProducer() {
    ivValueProducer = nullptr;
    setComputed(true);
  }
  // The distribution (null for a field made without one), after making
  // this field its owner.
  QELAXNumFieldDist* getNumFieldDist() {
    QELAXNumFieldDist* dist = ivNumFieldDistPtr.get();
    if (dist != nullptr) dist->setOwner(this);
    return dist;
  }
  int32_t getSampleFlag() const { return ivSampleFlag; }
  // Called by the distribution when its bins may have changed.
  void distributionChanged() { refreshRecordHooks(); }

  // Not set by the creators' paths before the model or the run control
  // decides; 0 (no sampling) until then.
  int32_t ivSampleFlag;
  // Not owned, shared by copies.
  QELAXNumValueProducer* ivValueProducer;
  QELAXObjPtr<QELAXNumFieldDist> ivNumFieldDistPtr;

 private:
  // Tells the field base which per-record operations can be skipped (see
  // QELAXField::getRecordHooks): updateDistribution does nothing without
  // the flag and a distribution and uses the record hash only before the
  // first pass is done; setValue needs no bin search while there are no
  // bins. Run after every change of the flag or of the distribution (the
  // distribution itself calls distributionChanged when bins appear).
  // Between two runs the bits can only be too cautious: a distribution
  // only ever leaves its sampling pass, and bins only ever appear through
  // the calls that run this.
  void refreshRecordHooks();
  void copyFromPrimitive(const QELAXNumField& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

#endif
