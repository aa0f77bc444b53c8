/*
 * Creates, finds, copies and streams the output fields of models, each identified by its target,
 * feature and value. Both kinds of list search through findMatchingEntry before they add, so
 * adding a triple that is already there creates nothing. In the owning list a new entry goes from
 * the prefix table through a base name to createOutputField, which is given the field-name map; on
 * removal the names leave that map before the fields are deleted. The pair passes its outputs to
 * its model to be filled, so the map must be set on the outputs before createOutputFields is
 * called.
 */
#include "qelax_modeloutput.h"

#include "qelax_ascstring.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXModelOutputs)
QELAX_DEFINE_MEMBER_KEY(QELAXModelOutputs, ivResultFieldVec, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXModelOutputs, ivStartingSuffix, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModelOutputs, ivStartingSuffix)

QELAX_OBJECT_IMPLEMENT(QELAXExportedOutputs)
QELAX_DEFINE_MEMBER_KEY(QELAXExportedOutputs, ivResultFieldVec, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXExportedOutputs, ivResultFieldVec)

QELAX_OBJECT_IMPLEMENT(QELAXModelOutputPair)
QELAX_DEFINE_NAMED_MEMBER_KEY(QELAXModelOutputPair, outputs, "outputs", 1)
QELAX_DEFINE_MEMBER_KEY(QELAXModelOutputPair, ivModelPtr, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModelOutputPair, ivModelPtr)

namespace {

// The 1-based index of the first entry of (target, feature, value), 0 when
// none has it.
template <class Entry>
int32_t findMatchingEntry(const QELAXArray<Entry>& entries, const QELAXField* target,
                          int32_t feature, const QELAXSymbol& value) {
  // A linear scan in order of creation, so the cost of a lookup or an insertion grows with the
  // number of entries.
  const int32_t n = entries.getSize();
  for (int32_t i = 1; i <= n; ++i) {
    if (entries[i].matches(target, feature, value)) return i;
  }
  // Positions start at 1, so 0 cannot be mistaken for an entry; callers test for a result above 0
  // before they index.
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// QELAXModelOutputs
// ---------------------------------------------------------------------------

QELAXModelOutputs::QELAXModelOutputs() : ivStartingSuffix(0), ivFieldNameMap(nullptr) {}

QELAXModelOutputs::~QELAXModelOutputs() {
  // The capacity is tested, not the size, because an array of size 0 can still hold cells.
  if (ivResultFieldVec.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    ivResultFieldVec.deleteMemory(env);
  }
}

void QELAXModelOutputs::reset(QELAX_ENV_DECL) {
  removeResultFields(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

// The table is in the order of the feature codes, and code f is found at index f - 1: feature 8
// reads prefixes[7], "Probability_". Inserting a prefix in the middle would shift the meaning of
// every code after it.
const char* QELAXModelOutputs::featurePrefix(int32_t feature) {
  static const char* const prefixes[] = {"Predicted_",
                                         "PredictedDisplay_",
                                         "UnnormalizedPredicted_",
                                         "IncrementalPredicted_",
                                         "InverseVarianceWeight_",
                                         "StdDev_",
                                         "UnnormalizedStdDev_",
                                         "Probability_",
                                         "Residual_",
                                         "ResidualStdDev_",
                                         "Warning_"};
  // The upper bound is the length of the table, so the two must change together.
  if (feature < 1 || feature > 11) return nullptr;
  return prefixes[feature - 1];
}

QELAXField* QELAXModelOutputs::findResultField(const QELAXField* target, int32_t feature,
                                               const QELAXSymbol& value) const {
  const int32_t i = findMatchingEntry(ivResultFieldVec, target, feature, value);
  return i > 0 ? ivResultFieldVec[i].getOutputField() : nullptr;
}

QELAXField* QELAXModelOutputs::addResultField(QELAXField* target, int32_t feature,
                                              const QELAXSymbol& value, QELAX_ENV_DECL) {
  // The search comes before the checks, so a triple that is already present returns its field even
  // when the map is missing.
  const int32_t found = findMatchingEntry(ivResultFieldVec, target, feature, value);
  if (found > 0) return ivResultFieldVec[found].getOutputField();
  const char* prefix = featurePrefix(feature);
  if (prefix == nullptr) {
    printLocatedMessage("Invalid feature specified", __FILE__, __LINE__, "");
    raiseFatalError(__FILE__, __LINE__, "");
  }
  // Checked before the list grows, so that a failure leaves it unchanged.
  QELAX_ASSERT_CAUSE(ivFieldNameMap != 0, "No field-name map for the model's output fields");
  QELAX_ASSERT_CAUSE(target != 0, "Model output without a target field");
  // For target "Y" and feature 8, the value "yes" gives "Probability_Y_yes" and an empty value
  // gives "Probability_Y", without a trailing underscore.
  AX2AscString base(prefix);
  base += target->getName().text;
  if (value.text.length() > 0) {
    base += "_";
    base += value.text;
  }
  // This is only the wished name. The entry gets it together with the starting suffix and the map,
  // so the field's final name can differ; callers should keep the returned field rather than
  // rebuild its name.
  const QELAXSymbol baseName(base);
  // The new entry goes behind the last one. The catch block below relies on i - 1 being the old
  // size when it cuts the list back.
  const int32_t i = ivResultFieldVec.getSize() + 1;
  ivResultFieldVec.autoExtend(i, QELAX_ENV);
  try {
    ivResultFieldVec[i].createOutputField(baseName, ivStartingSuffix, target, feature, value,
                                          ivFieldNameMap, QELAX_ENV);
  } catch (...) {
    // No half-made entry stays behind.
    ivResultFieldVec.setSize(i - 1, QELAX_ENV);
    // The failure still reaches the caller; only the list has been put back to its former size.
    throw;
  }
  return ivResultFieldVec[i].getOutputField();
}

void QELAXModelOutputs::unregisterOutputFields(QELAX_ENV_DECL) {
  if (ivFieldNameMap == nullptr) return;
  for (int32_t i = ivResultFieldVec.getSize(); i >= 1; --i) {
    const QELAXField* field = ivResultFieldVec[i].getOutputField();
    // Pointers are compared, not just names. If a copy holds its own "Predicted_Y" while the map
    // holds the source's field under that name, the two differ and the name stays registered.
    if (field != nullptr && ivFieldNameMap->getField(field->getName()) == field)
      ivFieldNameMap->removeField(field, QELAX_ENV);
  }
}

// The order matters: unregistering needs both the map and the fields' names, so it has to run
// before the entries are deleted and the map is forgotten. Afterwards a new map must be set before
// addResultField can create a field again.
void QELAXModelOutputs::removeResultFields(QELAX_ENV_DECL) {
  unregisterOutputFields(QELAX_ENV);
  ivResultFieldVec.reset(QELAX_ENV);
  ivFieldNameMap = nullptr;
  ivStartingSuffix = 0;
}

void QELAXModelOutputs::copyFromPrimitive(const QELAXModelOutputs& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  QELAXFieldNameMap* map = other.ivFieldNameMap;
  const int32_t suffix = other.ivStartingSuffix;
  removeResultFields(QELAX_ENV);
  // The copied fields are not entered in the map, so findResultField on this list returns the
  // copy's field while a lookup by name in the map still finds the source's.
  ivResultFieldVec.copyFrom(other.ivResultFieldVec, QELAX_ENV);
  ivFieldNameMap = map;
  ivStartingSuffix = suffix;
}

void QELAXModelOutputs::transferFromPrimitive(QELAXModelOutputs& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  // Must come before the entries are taken: run later, it would delete the transferred entries and
  // clear the map and suffix just set.
  removeResultFields(QELAX_ENV);
  ivResultFieldVec.transferFrom(other.ivResultFieldVec, QELAX_ENV);
  ivFieldNameMap = other.ivFieldNameMap;
  ivStartingSuffix = other.ivStartingSuffix;
  // Without a map, a later reset of the source returns early from unregisterOutputFields and
  // touches no names.
  other.ivFieldNameMap = nullptr;
  other.ivStartingSuffix = 0;
}

void QELAXModelOutputs::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // A map set before reading is kept; the reader's is only a substitute for a missing one. It is
  // fetched before the entries because they register their fields as they are read.
  if (ivFieldNameMap == nullptr) ivFieldNameMap = QELAXFieldNameMap::getBackPtr(reader);
  // The keyword is matched here, apart from reading the value, so that the old names are removed
  // only when the stream really has this member. If it is absent, the present entries and their
  // names stay.
  if (reader.keywordMatches(ivResultFieldVecKey(), QELAX_ENV)) {
    // Entries held before are read over or dropped: their names go, and
    // every entry read enters its field again, so that no name is left
    // naming a deleted field.
    unregisterOutputFields(QELAX_ENV);
    qelaxRead(reader, ivResultFieldVec, QELAX_ENV);
    reader.setState(QELAXObjReader::kNoToken);
  }
  // Has an effect only if the first attempt found no map.
  if (ivFieldNameMap == nullptr) ivFieldNameMap = QELAXFieldNameMap::getBackPtr(reader);
  qelaxRead(reader, ivStartingSuffixKey(), ivStartingSuffix, QELAX_ENV);
}

void QELAXModelOutputs::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // The members go out in the order in which readPrimitive asks for them.
  qelaxWrite(writer, ivResultFieldVecKey(), ivResultFieldVec, QELAX_ENV);
  qelaxWrite(writer, ivStartingSuffixKey(), ivStartingSuffix, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXExportedOutputs
// ---------------------------------------------------------------------------

QELAXExportedOutputs::~QELAXExportedOutputs() {
  if (ivResultFieldVec.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    ivResultFieldVec.deleteMemory(env);
  }
}

void QELAXExportedOutputs::reset(QELAX_ENV_DECL) {
  // No names are removed from a map here, since this list neither owns nor registers the fields it
  // points to.
  ivResultFieldVec.reset(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXExportedOutputs::addResultField(QELAXField* exported, QELAXField* target,
                                          int32_t feature, const QELAXSymbol& value,
                                          QELAX_ENV_DECL) {
  if (findMatchingEntry(ivResultFieldVec, target, feature, value) > 0) return;
  const int32_t i = ivResultFieldVec.getSize() + 1;
  ivResultFieldVec.autoExtend(i, QELAX_ENV);
  ivResultFieldVec[i].setExportedField(exported, target, feature, value);
}

QELAXField* QELAXExportedOutputs::findResultField(const QELAXField* target, int32_t feature,
                                                  const QELAXSymbol& value) const {
  const int32_t i = findMatchingEntry(ivResultFieldVec, target, feature, value);
  return i > 0 ? ivResultFieldVec[i].getExportedField() : nullptr;
}

void QELAXExportedOutputs::copyFromPrimitive(const QELAXExportedOutputs& other, QELAX_ENV_DECL) {
  ivResultFieldVec.copyFrom(other.ivResultFieldVec, QELAX_ENV);
}

void QELAXExportedOutputs::transferFromPrimitive(QELAXExportedOutputs& other, QELAX_ENV_DECL) {
  ivResultFieldVec.transferFrom(other.ivResultFieldVec, QELAX_ENV);
}

void QELAXExportedOutputs::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivResultFieldVecKey(), ivResultFieldVec, QELAX_ENV);
}

void QELAXExportedOutputs::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivResultFieldVecKey(), ivResultFieldVec, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXModelOutputPair
// ---------------------------------------------------------------------------

QELAXModelOutputPair::~QELAXModelOutputPair() {}

void QELAXModelOutputPair::reset(QELAX_ENV_DECL) {
  // The model goes first because it may keep pointers to the output fields, which the reset of the
  // outputs deletes.
  ivModelPtr.reset(QELAX_ENV);
  // The outputs object stays alive and empty (rather than being destroyed
  // in place), so that a pair used after its reset finds valid outputs.
  ivOutputs->reset(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXModelOutputPair::setModelPtr(QELAXObjPtr<QELAXModel>& model, QELAX_ENV_DECL) {
  if (model.get() == ivModelPtr.get()) return;
  // A null pointer from the caller gets here when a model is held, and then simply deletes that
  // model.
  ivModelPtr.reset(QELAX_ENV);
  ivModelPtr.reset(model.release());
}

void QELAXModelOutputPair::createOutputFields(QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(ivModelPtr.get() != 0, "The model output pair holds no model");
  // Resetting the pair or its outputs forgets the map, so it must be set again before each new
  // round of creation.
  QELAX_ASSERT_CAUSE(ivOutputs->getFieldNameMap() != 0,
                     "No field-name map for the model's output fields");
  ivModelPtr->createOutputFieldsPrimitive(*ivOutputs, QELAX_ENV);
}

void QELAXModelOutputPair::copyFromPrimitive(const QELAXModelOutputPair& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  // The outputs are replaced before the model, the same order as in transfer, reading and writing.
  ivOutputs->copyFrom(other.ivOutputs.get(), QELAX_ENV);
  ivModelPtr.copyFrom(other.ivModelPtr, QELAX_ENV);
}

void QELAXModelOutputPair::transferFromPrimitive(QELAXModelOutputPair& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivOutputs->transferFrom(other.ivOutputs.get(), QELAX_ENV);
  ivModelPtr.transferFrom(other.ivModelPtr, QELAX_ENV);
}

void QELAXModelOutputPair::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, outputsKey(), *ivOutputs, QELAX_ENV);
  qelaxRead(reader, ivModelPtrKey(), ivModelPtr, QELAX_ENV);
}

void QELAXModelOutputPair::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, outputsKey(), *ivOutputs, QELAX_ENV);
  qelaxWrite(writer, ivModelPtrKey(), ivModelPtr, QELAX_ENV);
}
