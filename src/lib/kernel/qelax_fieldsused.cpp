/*
 * Keeps the used fields in one sorted array and leaves insertion, lookup and streaming to the
 * model-input functions. addField may replace the caller's usage code before the entry goes in,
 * indexOf searches the same array, and that array is all this class itself adds to a stream.
 */
#include "qelax_fieldsused.h"

#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXModelFieldsUsed)
QELAX_DEFINE_MEMBER_KEY(QELAXModelFieldsUsed, ivFieldsUsed, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModelFieldsUsed, ivFieldsUsed)

QELAXModelFieldsUsed::~QELAXModelFieldsUsed() {
  if (ivFieldsUsed.getCapacity() != 0) {
    // A destructor gets no environment, so the memory is freed with a null one; after reset the
    // capacity is 0 and this is skipped.
    QELAXEnv* env = nullptr;
    ivFieldsUsed.deleteMemory(env);
  }
}

void QELAXModelFieldsUsed::reset(QELAX_ENV_DECL) {
  ivFieldsUsed.deleteMemory(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXModelFieldsUsed::copyFromPrimitive(const QELAXModelFieldsUsed& other, QELAX_ENV_DECL) {
  ivFieldsUsed.copyFrom(other.ivFieldsUsed, QELAX_ENV);
}

void QELAXModelFieldsUsed::transferFromPrimitive(QELAXModelFieldsUsed& other, QELAX_ENV_DECL) {
  // Keeps the list from being transferred onto itself.
  if (&other == this) return;
  ivFieldsUsed.transferFrom(other.ivFieldsUsed, QELAX_ENV);
}

void QELAXModelFieldsUsed::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivFieldsUsedKey(), ivFieldsUsed, QELAX_ENV);
}

void QELAXModelFieldsUsed::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivFieldsUsedKey(), ivFieldsUsed, QELAX_ENV);
}

void QELAXModelFieldsUsed::addField(QELAXField* field, int32_t usage, QELAX_ENV_DECL) {
  // Per-channel values of a computed field (another model's result) make
  // it a computed explanatory input, whatever the caller thought.
  if (field != nullptr && field->isComputed() && field->getActualChannelCount() > 0)
    usage = QELAXModelInput::kComputedExplanatory;
  // A null field skips the override above and is passed on with the caller's usage.
  QELAXModelInput::insertModelInput(ivFieldsUsed, field, usage, QELAX_ENV);
}

int32_t QELAXModelFieldsUsed::indexOf(QELAXField* field) const {
  return QELAXModelInput::indexOfField(ivFieldsUsed, field, QELAXModelInput::kExplanatory);
}
