// Fields: one column of the data as the models and scans see it.
//
// QELAXField is the abstract base of the categorical and the numeric field.
// It holds the name (the key of the field-name map), alias, usage code,
// type and computed flag, which travel in scan requests, and the value of
// the current record (undefined, missing, a scalar, or one value per
// channel), which never travels. The value distribution and its sampling
// belong to the subclasses; this class declares the operations through
// which the data point, the models and the run control drive them.
//
// A field is a data scan: it carries a serial number and comes back in the
// scan-result stream, where only its name (and its subclass's members)
// are written, to be merged into the master's field of that serial number.
//
// QELAXSavedFieldValue holds a field's value while model sensitivity
// replaces it by a random draw.
#ifndef QELAX_FIELD_H
#define QELAX_FIELD_H

#include <cfloat>
#include <cstdint>

#include "qelax_array.h"
#include "qelax_datascan.h"
#include "qelax_hash.h"
#include "qelax_typename.h"

// The value of every number of an undefined field.
constexpr double qelaxUndefinedNumber = -DBL_MAX;

// A field's value as saveAndRandomizeValue keeps it for restoreValue.
struct QELAXSavedFieldValue {
  QELAXSavedFieldValue() { reset(); }
  // Type 0, not defined, not missing, the undefined number, the empty
  // string, index -2.
  void reset();

  int32_t ivFieldType;
  int32_t ivDefined;
  int32_t ivMissing;
  double ivNumValue;
  QELAXSymbol ivStringValue;
  int32_t ivValueIndex;
};

class QELAXField : public QELAXDataScan {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXField, QELAXDataScan)
  QELAX_CHAIN_COPY(QELAXField)
  QELAX_CHAIN_READ_WRITE(QELAXField)

 public:
  QELAX_MEMBER_KEY(ivName)
  QELAX_MEMBER_KEY(ivPurpose)
  QELAX_MEMBER_KEY(ivAlias)
  QELAX_MEMBER_KEY(ivFieldType)
  QELAX_MEMBER_KEY(ivComputed)
  QELAX_MEMBER_KEY(ivActualChannelCount)

  // Field types.
  enum { kCategorical = 1, kNumeric = 2 };
  // The category index of the default (empty) value, which no category of
  // a distribution takes.
  static const int32_t DefaultValueIndex = 0;
  // The class key of the environment's QELAXFieldGlobalVars.
  static const QELAXObjectSymbol cvObjectSymbol;

  // Empty name and alias, type 0, undefined value.
  QELAXField();
  // Name and alias with their hashes and the given type; undefined value.
  QELAXField(const QELAXSymbol& name, const QELAXSymbol& alias, int32_t fieldType,
             QELAX_ENV_DECL);
  ~QELAXField() override;

  // Fields cannot be transferred: fatal (data-scan base).
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override;
  // Empties both per-channel arrays, then the data-scan reset; name, alias,
  // type, flags and the scalar value stay.
  void reset(QELAX_ENV_DECL) override;
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // Data-scan operations.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  // Fatal ("Function/Feature not yet implemented"); both subclasses answer
  // true.
  bool hasScanResult() const override;
  void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                           QELAX_ENV_DECL) const override;
  // Null: the data point feeds fields directly.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // Field operations of the subclasses.
  // Number of categories or bins of the distribution.
  virtual int32_t getDistributionSize() const = 0;
  // Switches the sampling of values into the distribution on or off.
  virtual void setSampleFlag(int32_t flag) = 0;
  // A field with a value producer takes the record's value from it.
  virtual bool computeValue() = 0;
  // Called right after the data point has made the field undefined.
  virtual void resetValue() = 0;
  // Adds the current value (or a missing count) to the distribution.
  virtual void updateDistribution(uint32_t recordHash, QELAX_ENV_DECL) = 0;
  virtual void beginDataScan(QELAX_ENV_DECL) = 0;
  virtual void endDataScan(QELAX_ENV_DECL) = 0;
  // Categorical: -1 while missing, else the category index (0 for none).
  virtual int32_t getCatIndex(const QELAXSymbol& value) const = 0;
  // Numeric: -1 while missing, else the bin index.
  virtual int32_t getBinIndex(double value) const = 0;
  // Categorical: the text of category i (1-based).
  virtual const QELAXSymbol& getCategoryValue(int32_t i) const = 0;
  virtual bool hasValueProducer() const = 0;
  // Replaces the value by a draw from the distribution, seeded by seed and
  // the field's name.
  virtual void setRandomValue(uint32_t seed) = 0;

  // Accessors.
  const QELAXSymbol& getName() const { return ivName; }
  const QELAXSymbol& getAlias() const { return ivAlias; }
  int32_t getType() const { return ivFieldType; }
  int32_t getPurpose() const { return ivPurpose; }
  bool isComputed() const { return ivComputed != 0; }
  bool isDefined() const { return ivDefined != 0; }
  bool isMissing() const { return ivMissing != 0; }
  int32_t getValueIndex() const { return ivValueIndex; }
  int32_t getActualChannelCount() const { return ivActualChannelCount; }

  // What the per-record operations of this field can skip, for the row
  // loops of the data point and the input dataset. Bits:
  //   kDistributionCounts   updateDistribution may change the distribution;
  //   kDistributionSamples  ... and may use the record hash;
  //   kResetHook            resetValue does something;
  //   kBinIndexZero         getBinIndex of a value that is not missing is 0
  //                         (no bins), so setValue need not ask.
  // The subclasses that keep them up to date clear what does not apply; the
  // default (a class that does not) makes every hook run as written.
  enum {
    kDistributionCounts = 1,
    kDistributionSamples = 2,
    kResetHook = 4,
    kBinIndexZero = 8
  };
  int32_t getRecordHooks() const { return ivRecordHooks; }

  void setPurpose(int32_t code) { ivPurpose = code; }
  void setComputed(bool flag) { ivComputed = flag ? 1 : 0; }

  // False makes the value undefined (numbers the undefined number, string
  // empty, index -2); true sets the flag only.
  void setDefined(bool flag) {
    ivDefined = flag ? 1 : 0;
    if (!flag) {
      ivMissing = 0;
      clearStringValue();
      ivValueIndex = -2;
      ivNumValue = qelaxUndefinedNumber;
      fillChannelNumbers(qelaxUndefinedNumber);
    }
  }
  // True makes the value missing (defined, numbers 0, string empty, index
  // -1); false clears the flag only.
  void setMissing(bool flag) {
    ivMissing = flag ? 1 : 0;
    if (flag) {
      ivDefined = 1;
      clearStringValue();
      ivNumValue = 0.0;
      ivValueIndex = -1;
      fillChannelNumbers(0.0);
    }
  }
  void setValue(double x) {
    ivNumValue = x;
    ivDefined = 1;
    ivMissing = 0;
    ivValueIndex = (ivRecordHooks & kBinIndexZero) != 0 ? 0 : getBinIndex(x);
  }
  void setValue(const QELAXSymbol& s) {
    ivStringValue = s;
    ivDefined = 1;
    ivValueIndex = -2;
    ivMissing = 0;
    ivNumValue = 0.0;
    ivValueIndex = getCatIndex(s);
  }
  // Numeric fields: the channel's number (or the scalar without channels);
  // 0 for other types. The flags are not looked at.
  double getValue(int32_t channel) const {
    if (ivFieldType != kNumeric) return 0.0;
    if (ivActualChannelCount <= 0) return ivNumValue;
    // The count may come from a stream: index only cells that exist.
    if (channel < 1 || channel > ivChannelNumValues.getSize()) channelOutOfRange();
    return ivChannelNumValues[channel];
  }
  // Stores x as the channel's number (the scalar without channels); the
  // field then holds a value that is not missing, of undefined category
  // index (-2). Model outputs are written this way.
  void setChannelValue(int32_t channel, double x) {
    if (ivActualChannelCount > 0) {
      if (channel < 1 || channel > ivChannelNumValues.getSize()) channelOutOfRange();
      ivChannelNumValues[channel] = x;
    } else {
      ivNumValue = x;
    }
    ivDefined = 1;
    ivMissing = 0;
    ivValueIndex = -2;
  }
  // The channel's text (or the scalar without channels); the field must
  // not be missing.
  const QELAXSymbol& getStringValue(int32_t channel) const;

  // Per-channel values: the data scan's channel count of cells for the
  // field's type.
  void setupChannelValues(QELAX_ENV_DECL);
  // Saves the value into saved and replaces it by a random draw; an
  // undefined field records its type and state only.
  void saveAndRandomizeValue(uint32_t seed, QELAXSavedFieldValue& saved);
  // Puts back what saveAndRandomizeValue saved and resets the record.
  void restoreValue(QELAXSavedFieldValue& saved);

  QELAXSymbol ivName;
  QELAXSymbol ivAlias;
  int32_t ivFieldType;
  int32_t ivDefined;
  int32_t ivMissing;
  int32_t ivComputed;
  double ivNumValue;
  QELAXSymbol ivStringValue;
  int32_t ivValueIndex;
  int32_t ivPurpose;
  int32_t ivActualChannelCount;
  QELAXArray<double> ivChannelNumValues;
  QELAXArray<QELAXSymbol> ivChannelStringValues;

 protected:
  // Set by the subclasses that keep the bits up to date; neither serialized
  // nor copied (each class derives them from its own state).
  void setRecordHooks(int32_t hooks) { ivRecordHooks = hooks; }

 private:
  // ivStringValue := the empty symbol. Every record starts with it, and
  // numeric fields never hold anything else, so the assignment (a string
  // copy) is skipped when the value is that already.
  void clearStringValue() {
    if (ivStringValue.text.c_str()[0] != '\0' || ivStringValue.hashValid != qelaxEmptyStr.hashValid ||
        ivStringValue.hash != qelaxEmptyStr.hash) {
      ivStringValue = qelaxEmptyStr;
    }
  }

  // Assertion on a channel without a cell.
  [[noreturn]] static void channelOutOfRange();
  // Out of line: fields with channel values are rare, and the per-record
  // operations that call this are inlined into row loops.
  void fillChannelNumbers(double value) {
    if (ivChannelNumValues.getSize() > 0) fillChannelCells(value);
  }
  void fillChannelCells(double value);
  void copyFromPrimitive(const QELAXField& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  int32_t ivRecordHooks = kDistributionCounts | kDistributionSamples | kResetHook;
};

#endif
