/*
 * Describes a model's output fields and carries them through creation, copying, transfer and
 * streams. The base class keeps target, feature and value; one derived class adds an output field
 * it owns, the other a plain pointer to a field held elsewhere. createOutputField takes a unique
 * name from the field-name map, builds and registers the field, then fills the entry. Reading an
 * owner registers its field again in the reader's map, so an entry that refers to the field by
 * name has to be read after it.
 */
#include "qelax_resultfield.h"

#include <new>

#include "qelax_catfield.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_numfield.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXModelResultField)
QELAX_DEFINE_MEMBER_KEY(QELAXModelResultField, ivTargetFieldPtr, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXModelResultField, ivFeature, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXModelResultField, ivValue, 3)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModelResultField, ivValue)

QELAX_OBJECT_IMPLEMENT(QELAXResultFieldOwner)
QELAX_DEFINE_MEMBER_KEY(QELAXResultFieldOwner, ivOwnedOutputFieldPtr, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXResultFieldOwner, ivOwnedOutputFieldPtr)

QELAX_OBJECT_IMPLEMENT(QELAXResultFieldExporter)
QELAX_DEFINE_MEMBER_KEY(QELAXResultFieldExporter, ivExportedOutputFieldPtr, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXResultFieldExporter, ivExportedOutputFieldPtr)

namespace {

// A new output field of class F (categorical or numeric) with that name and
// alias and without a value producer: the model sets its values.
template <class F>
QELAXField* newOutputField(const QELAXSymbol& name, QELAX_ENV_DECL) {
  // new (std::nothrow) returns null when memory runs out, so the result goes through adoptNew
  // before it is used. release then passes ownership to the caller, who must store the pointer in
  // an owner.
  QELAXOwnPtr<F> site(QELAX_ENV, __FILE__, __LINE__, "");
  F* made = site.adoptNew(new (std::nothrow) F(name, name, QELAX_ENV)).release();
  made->detachValueProducer();
  return made;
}

}  // namespace

// ---------------------------------------------------------------------------
// QELAXModelResultField
// ---------------------------------------------------------------------------

QELAXModelResultField::QELAXModelResultField()
    : ivTargetFieldPtr(nullptr), ivFeature(0), ivValue(qelaxEmptyStr) {}

QELAXModelResultField::~QELAXModelResultField() {}

void QELAXModelResultField::reset(QELAX_ENV_DECL) {
  ivTargetFieldPtr = nullptr;
  ivFeature = 0;
  ivValue = qelaxEmptyStr;
  QELAXObject::reset(QELAX_ENV);
}

void QELAXModelResultField::setResultField(QELAXField* target, int32_t feature,
                                           const QELAXSymbol& value) {
  // The target is only referenced; copy, transfer and both derived classes set the three members
  // through here.
  ivTargetFieldPtr = target;
  ivFeature = feature;
  ivValue = value;
}

bool QELAXModelResultField::isCategoricalOutput(const QELAXField* target, int32_t feature) {
  // For a categorical target, kPredictedDisplay (2) gives a categorical field and kProbability (8)
  // a numeric one; a null target gives false.
  return target != nullptr && target->getType() == QELAXField::kCategorical &&
         (feature == kPredicted || feature == kPredictedDisplay);
}

void QELAXModelResultField::copyFromPrimitive(const QELAXModelResultField& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  setResultField(other.ivTargetFieldPtr, other.ivFeature, other.ivValue);
}

void QELAXModelResultField::transferFromPrimitive(QELAXModelResultField& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  setResultField(other.ivTargetFieldPtr, other.ivFeature, other.ivValue);
  other.ivTargetFieldPtr = nullptr;
  other.ivFeature = 0;
  other.ivValue = qelaxEmptyStr;
}

void QELAXModelResultField::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivTargetFieldPtrKey(), ivTargetFieldPtr, QELAX_ENV);
  if (reader.keywordMatches(ivFeatureKey(), QELAX_ENV)) {
    // Written as a 64-bit integer; the feature is its low 32 bits.
    int64_t feature = 0;
    reader.read(feature, QELAX_ENV);
    // Going through unsigned types keeps the low 32 bits: 4294967298 (2^32 + 2) becomes 2, and -1
    // stays -1.
    ivFeature = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(feature)));
    // The keyword was matched by hand instead of through qelaxRead, so the token state is cleared
    // by hand too.
    reader.setState(QELAXObjReader::kNoToken);
  }
  if (qelaxRead(reader, ivValueKey(), ivValue, QELAX_ENV)) ivValue.rehash();
}

void QELAXModelResultField::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  const QELAXField* target = ivTargetFieldPtr;
  qelaxWrite(writer, ivTargetFieldPtrKey(), target, QELAX_ENV);
  qelaxWrite(writer, ivFeatureKey(), ivFeature, QELAX_ENV);
  qelaxWrite(writer, ivValueKey(), ivValue, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXResultFieldOwner
// ---------------------------------------------------------------------------

QELAXResultFieldOwner::~QELAXResultFieldOwner() {}

void QELAXResultFieldOwner::reset(QELAX_ENV_DECL) {
  ivOwnedOutputFieldPtr.reset(QELAX_ENV);
  QELAXModelResultField::reset(QELAX_ENV);
}

void QELAXResultFieldOwner::createOutputField(const QELAXSymbol& baseName, int32_t startingSuffix,
                                              QELAXField* target, int32_t feature,
                                              const QELAXSymbol& value,
                                              QELAXFieldNameMap* fieldNameMap, QELAX_ENV_DECL) {
  // Both checks come before makeUniqueName, so a missing map or target is caught before the map or
  // this entry changes.
  QELAX_ASSERT_CAUSE(fieldNameMap != 0, "No field-name map for the model's output fields");
  QELAX_ASSERT_CAUSE(target != 0, "Model output without a target field");
  const QELAXSymbol name = fieldNameMap->makeUniqueName(baseName, startingSuffix, QELAX_ENV);
  // The local pointer owns the new field until it is complete and registered; an early exit before
  // release destroys it and leaves the entry's old field in place.
  QELAXObjPtr<QELAXField> field;
  if (isCategoricalOutput(target, feature)) {
    field.reset(newOutputField<QELAXCatField>(name, QELAX_ENV));
  } else {
    field.reset(newOutputField<QELAXNumField>(name, QELAX_ENV));
  }
  field->setupChannelValues(QELAX_ENV);
  // The map gets a pointer only: ownership goes to the entry through release below.
  fieldNameMap->addField(field.get(), QELAX_ENV);
  // An earlier output field is deleted with the caller's environment before the new one is stored,
  // and target, feature and value are set last.
  ivOwnedOutputFieldPtr.reset(QELAX_ENV);
  ivOwnedOutputFieldPtr.reset(field.release());
  setResultField(target, feature, value);
}

void QELAXResultFieldOwner::copyFromPrimitive(const QELAXResultFieldOwner& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivOwnedOutputFieldPtr.copyFrom(other.ivOwnedOutputFieldPtr, QELAX_ENV);
}

void QELAXResultFieldOwner::transferFromPrimitive(QELAXResultFieldOwner& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  ivOwnedOutputFieldPtr.transferFrom(other.ivOwnedOutputFieldPtr, QELAX_ENV);
}

void QELAXResultFieldOwner::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // Without an entry, or with a null field, there is nothing to register and no map is needed.
  if (!qelaxRead(reader, ivOwnedOutputFieldPtrKey(), ivOwnedOutputFieldPtr, QELAX_ENV)) return;
  QELAXField* field = ivOwnedOutputFieldPtr.get();
  if (field == nullptr) return;
  // Everything read after this entry (the model above all) may name the
  // field.
  QELAXFieldNameMap* map = QELAXFieldNameMap::getBackPtr(reader);
  QELAX_ASSERT_CAUSE(map != 0, "No field-name map registered in the reader");
  map->addField(field, QELAX_ENV);
}

void QELAXResultFieldOwner::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivOwnedOutputFieldPtrKey(), ivOwnedOutputFieldPtr, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXResultFieldExporter
// ---------------------------------------------------------------------------

void QELAXResultFieldExporter::reset(QELAX_ENV_DECL) {
  ivExportedOutputFieldPtr = nullptr;
  QELAXModelResultField::reset(QELAX_ENV);
}

void QELAXResultFieldExporter::setExportedField(QELAXField* exported, QELAXField* target,
                                                int32_t feature, const QELAXSymbol& value) {
  ivExportedOutputFieldPtr = exported;
  setResultField(target, feature, value);
}

void QELAXResultFieldExporter::copyFromPrimitive(const QELAXResultFieldExporter& other,
                                                 QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // Source and copy refer to the same field. No self-check is needed, as assigning the pointer to
  // itself changes nothing, whereas the transfer below would null it.
  ivExportedOutputFieldPtr = other.ivExportedOutputFieldPtr;
}

void QELAXResultFieldExporter::transferFromPrimitive(QELAXResultFieldExporter& other,
                                                     QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  ivExportedOutputFieldPtr = other.ivExportedOutputFieldPtr;
  other.ivExportedOutputFieldPtr = nullptr;
}

void QELAXResultFieldExporter::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // A plain pointer is read as a field name and looked up in the reader's map, so the owner of the
  // field must have been read first.
  qelaxRead(reader, ivExportedOutputFieldPtrKey(), ivExportedOutputFieldPtr, QELAX_ENV);
}

void QELAXResultFieldExporter::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  // Written through a pointer to const; the field's name goes out, not the field itself.
  const QELAXField* exported = ivExportedOutputFieldPtr;
  qelaxWrite(writer, ivExportedOutputFieldPtrKey(), exported, QELAX_ENV);
}
