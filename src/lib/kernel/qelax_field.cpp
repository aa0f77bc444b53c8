/*
 * Keeps the state that the categorical and numeric fields share: the streamed description of a
 * column, and the current record's value with its defined and missing flags. The type code selects
 * the store, strings for categorical and numbers for numeric, and a channel count above zero moves
 * reading from the scalar to the per-channel array. After a stream read, postReadPrimitive checks
 * that count and gives computed fields their cells, because values are not streamed.
 * saveAndRandomizeValue and restoreValue form a pair around a temporary random value and must be
 * given the same record.
 */
#include "qelax_field.h"

#include <iostream>

#include "qelax_error.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

void QELAXSavedFieldValue::reset() {
  ivFieldType = 0;
  ivDefined = 0;
  ivMissing = 0;
  ivNumValue = qelaxUndefinedNumber;
  ivStringValue = qelaxEmptyStr;
  // -2 says that no index has been looked up, which keeps it apart from -1 (missing) and 0 (the
  // default category, or a numeric field without bins).
  ivValueIndex = -2;
}

QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXField)
QELAX_DEFINE_MEMBER_KEY(QELAXField, ivName, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXField, ivPurpose, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXField, ivAlias, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXField, ivFieldType, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXField, ivComputed, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXField, ivActualChannelCount, 6)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXField, ivActualChannelCount)

const QELAXObjectSymbol QELAXField::cvObjectSymbol("QELAXField::cvObjectSymbol");

QELAXField::QELAXField()
    : ivFieldType(0),
      ivDefined(0),
      ivMissing(0),
      ivComputed(0),
      ivNumValue(qelaxUndefinedNumber),
      ivValueIndex(-2),
      ivPurpose(0),
      ivActualChannelCount(0) {}

QELAXField::QELAXField(const QELAXSymbol& name, const QELAXSymbol& alias, int32_t fieldType,
                       QELAX_ENV_DECL)
    : ivName(name),
      ivAlias(alias),
      ivFieldType(fieldType),
      ivDefined(0),
      ivMissing(0),
      ivComputed(0),
      ivNumValue(qelaxUndefinedNumber),
      ivValueIndex(-2),
      ivPurpose(0),
      ivActualChannelCount(0) {
  (void)QELAX_ENV;
}

QELAXField::~QELAXField() {}

// Unlike the stream form, a copy takes the current value along: flags, scalar, index and the cells
// of both channel arrays.
void QELAXField::copyFromPrimitive(const QELAXField& other, QELAX_ENV_DECL) {
  ivName = other.ivName;
  ivPurpose = other.ivPurpose;
  ivAlias = other.ivAlias;
  ivFieldType = other.ivFieldType;
  ivDefined = other.ivDefined;
  ivMissing = other.ivMissing;
  ivComputed = other.ivComputed;
  ivNumValue = other.ivNumValue;
  ivStringValue = other.ivStringValue;
  ivValueIndex = other.ivValueIndex;
  ivActualChannelCount = other.ivActualChannelCount;
  ivChannelNumValues.copyFrom(other.ivChannelNumValues, QELAX_ENV);
  ivChannelStringValues.copyFrom(other.ivChannelStringValues, QELAX_ENV);
}

void QELAXField::transferFrom(QELAXObject* other, QELAX_ENV_DECL) {
  QELAXDataScan::transferFrom(other, QELAX_ENV);
}

// ivActualChannelCount survives this, so a field with channels needs setupChannelValues again
// before a channel is read or written.
void QELAXField::reset(QELAX_ENV_DECL) {
  ivChannelNumValues.reset(QELAX_ENV);
  ivChannelStringValues.reset(QELAX_ENV);
  QELAXDataScan::reset(QELAX_ENV);
}

void QELAXField::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // Each member is tested for by its keyword, so one that the stream leaves out keeps the value
  // the object already had.
  if (reader.keywordMatches(ivNameKey(), QELAX_ENV)) {
    QELAXSymbol tempName;
    reader.read(tempName, QELAX_ENV);
    // The hash depends on the text, so it is rebuilt as soon as the text has been read and before
    // the symbol is compared with or stored in ivName.
    tempName.rehash();
    // Marks the keyword as used up, so that the next keyword test does not look at the name's
    // token again.
    reader.setState(QELAXObjReader::kNoToken);
    // A stream may fill a field object that already exists (an owned
    // object of the same type is reused); it must be the same field.
    if (ivName.text.length() > 0 && ivName != tempName) {
      std::cout << "*** ERROR " << ivName << " != " << tempName << std::endl;
      QELAX_ASSERT_FAILED_CAUSE("ivName.size() <= 0 || ivName == tempName",
                                "Attempt to overwrite an existing field object with a different field");
    }
    ivName = tempName;
  }
  if (qelaxRead(reader, ivAliasKey(), ivAlias, QELAX_ENV)) ivAlias.rehash();
  qelaxRead(reader, ivPurposeKey(), ivPurpose, QELAX_ENV);
  if (reader.keywordMatches(ivFieldTypeKey(), QELAX_ENV)) {
    int64_t type = 0;
    reader.read(type, QELAX_ENV);
    // Keeps the low 32 bits of the 64-bit number: 4294967298, which is 2^32 + 2, becomes 2
    // (kNumeric).
    ivFieldType = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(type)));
    reader.setState(QELAXObjReader::kNoToken);
  }
  qelaxRead(reader, ivComputedKey(), ivComputed, QELAX_ENV);
  qelaxRead(reader, ivActualChannelCountKey(), ivActualChannelCount, QELAX_ENV);
}

void QELAXField::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  // The count comes from the stream: a valid one is never negative and
  // never exceeds the channel count of the data scans (the field's own, or
  // the environment's now). Every field is checked, since the per-channel
  // accessors and the record hash rely on the count.
  int32_t bound = getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels;
  // The larger of the two counts is the limit: with 4 channels in the environment and 6 in the
  // field, a streamed count of 6 passes and 7 fails.
  if (bound < ivNumChannels) bound = ivNumChannels;
  QELAX_ASSERT_CAUSE(ivActualChannelCount >= 0 && ivActualChannelCount <= bound,
                     "Invalid field channel count in input stream");
  // Only computed fields get cells here; a count of 0 means the scalar is used and no array is
  // needed.
  if (ivComputed == 0 || ivActualChannelCount == 0) return;
  if (ivFieldType == kCategorical) {
    ivChannelStringValues.setSizeCapacity(ivActualChannelCount, ivActualChannelCount, QELAX_ENV);
  } else if (ivFieldType == kNumeric) {
    ivChannelNumValues.setSizeCapacity(ivActualChannelCount, ivActualChannelCount, QELAX_ENV);
  } else {
    QELAX_NEVER_REACHED();
  }
}

void QELAXField::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // A scan result goes into a field the receiver already has, so the name is enough for
  // readPrimitive to confirm the match, and the members left out stay as they are there.
  if (writer.getMode() == QELAXObjWriter::kModeScanResults) {
    qelaxWrite(writer, ivNameKey(), ivName, QELAX_ENV);
    return;
  }
  qelaxWrite(writer, ivNameKey(), ivName, QELAX_ENV);
  qelaxWrite(writer, ivPurposeKey(), ivPurpose, QELAX_ENV);
  qelaxWrite(writer, ivAliasKey(), ivAlias, QELAX_ENV);
  qelaxWrite(writer, ivFieldTypeKey(), ivFieldType, QELAX_ENV);
  qelaxWrite(writer, ivComputedKey(), ivComputed, QELAX_ENV);
  qelaxWrite(writer, ivActualChannelCountKey(), ivActualChannelCount, QELAX_ENV);
}

void QELAXField::merge(QELAXDataScan* other, QELAX_ENV_DECL) { QELAXDataScan::merge(other, QELAX_ENV); }

bool QELAXField::hasScanResult() const { QELAX_NOT_IMPLEMENTED(); }

void QELAXField::writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                                     QELAX_ENV_DECL) const {
  QELAXDataScan::writeSubScanResults(writer, key, QELAX_ENV);
}

QELAXRecordUpdateFunc QELAXField::getRecordUpdateFunction() const { return nullptr; }

QELAXChannelUpdateFunc QELAXField::getChannelUpdateFunction() const { return nullptr; }

// Expects at least one cell; fillChannelNumbers tests the size before it calls this.
void QELAXField::fillChannelCells(double value) {
  fillArray(ivChannelNumValues.getFirstElement(), value, ivChannelNumValues.getSize());
}

void QELAXField::channelOutOfRange() {
  QELAX_ASSERT_FAILED("channel >= 1 && channel <= ivActualChannelCount");
}

const QELAXSymbol& QELAXField::getStringValue(int32_t channel) const {
  QELAX_ASSERT(!isMissing());
  if (ivActualChannelCount > 0) {
    // The limit is the array's size, not the count. A field that is not computed may have read a
    // count of 3 and still own no cells, and then channel 1 must stop here.
    if (channel < 1 || channel > ivChannelStringValues.getSize()) channelOutOfRange();
    return ivChannelStringValues[channel];
  }
  return ivStringValue;
}

// The type must be set before this call, since it decides which array is sized; the other array is
// left alone.
void QELAXField::setupChannelValues(QELAX_ENV_DECL) {
  ivActualChannelCount = ivNumChannels;
  if (ivFieldType == kCategorical) {
    ivChannelStringValues.setSizeCapacity(ivActualChannelCount, ivActualChannelCount, QELAX_ENV);
  } else if (ivFieldType == kNumeric) {
    ivChannelNumValues.setSizeCapacity(ivActualChannelCount, ivActualChannelCount, QELAX_ENV);
  } else {
    QELAX_NEVER_REACHED();
  }
}

void QELAXField::saveAndRandomizeValue(uint32_t seed, QELAXSavedFieldValue& saved) {
  saved.ivFieldType = ivFieldType;
  saved.ivDefined = ivDefined;
  // An undefined field has nothing to replace, so no draw is made and restoreValue will leave the
  // field untouched.
  if (ivDefined == 0) return;
  saved.ivMissing = ivMissing;
  // For a missing value the flag says everything; restoreValue rebuilds the rest through
  // setMissing.
  if (ivMissing == 0) {
    if (ivFieldType == kCategorical) {
      saved.ivStringValue = ivStringValue;
      saved.ivValueIndex = ivValueIndex;
    } else if (ivFieldType == kNumeric) {
      saved.ivNumValue = ivNumValue;
      saved.ivValueIndex = ivValueIndex;
    } else {
      QELAX_NEVER_REACHED();
    }
  }
  // The draw overwrites the scalar, flags and index, so it has to come after they are saved.
  setRandomValue(seed);
}

void QELAXField::restoreValue(QELAXSavedFieldValue& saved) {
  if (saved.ivFieldType != getType()) QELAX_ASSERT_FAILED("savedfieldval.ivFieldType == getType()");
  if (saved.ivDefined == 0) return;
  // With true this restores the missing state completely; with false it only clears the flag, and
  // the value follows below.
  setMissing(saved.ivMissing != 0);
  if (saved.ivMissing == 0) {
    if (ivFieldType == kCategorical) {
      setValue(saved.ivStringValue);
    } else if (ivFieldType == kNumeric) {
      ivNumValue = saved.ivNumValue;
      ivDefined = 1;
      ivMissing = 0;
      // The index is looked up again, not taken from the saved record. This must follow the
      // clearing of ivMissing, because getBinIndex answers -1 while the field is missing.
      ivValueIndex = getBinIndex(ivNumValue);
    } else {
      QELAX_NEVER_REACHED();
    }
  }
  // Leaves no old value behind in the record, so it can serve for the next save.
  saved.reset();
}
