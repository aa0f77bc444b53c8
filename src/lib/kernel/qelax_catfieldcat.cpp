// The category entry: copying, moving and its stream form.
#include "qelax_catfieldcat.h"

#include "qelax_objio.h"
#include "qelax_objrw.h"

// Carries one category's text and its two counts through copies, moves and streams. A move leaves
// the source as an empty entry with zero counts. The cached hash of the text is not relied on
// after reading; it is computed again.
QELAX_OBJECT_IMPLEMENT(QELAXCatFieldCat)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldCat, ivValue, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldCat, ivCount, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXCatFieldCat, ivCurrCount, 3)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXCatFieldCat, ivCurrCount)

void QELAXCatFieldCat::reset(QELAX_ENV_DECL) { QELAXObject::reset(QELAX_ENV); }

void QELAXCatFieldCat::copyFromPrimitive(const QELAXCatFieldCat& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  ivValue = other.ivValue;
  ivCount = other.ivCount;
  ivCurrCount = other.ivCurrCount;
}

void QELAXCatFieldCat::transferFromPrimitive(QELAXCatFieldCat& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  ivValue = other.ivValue;
  ivCount = other.ivCount;
  ivCurrCount = other.ivCurrCount;
  // Must follow the copies above, because it empties the source. Hash 0 marked as valid is what
  // symbolHash gives for an empty text, so no stale hash stays behind.
  other.ivValue.text.release();
  other.ivValue.hashValid = 1;
  other.ivValue.hash = 0;
  other.ivCount = 0.0;
  other.ivCurrCount = 0.0;
}

void QELAXCatFieldCat::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // The reader leaves the text unhashed; category look-ups need the hash.
  if (qelaxRead(reader, ivValueKey(), ivValue, QELAX_ENV)) ivValue.rehash();
  qelaxRead(reader, ivCountKey(), ivCount, QELAX_ENV);
  qelaxRead(reader, ivCurrCountKey(), ivCurrCount, QELAX_ENV);
}

void QELAXCatFieldCat::postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  (void)reader;
  (void)QELAX_ENV;
}

void QELAXCatFieldCat::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivValueKey(), ivValue, QELAX_ENV);
  qelaxWrite(writer, ivCountKey(), ivCount, QELAX_ENV);
  // The running count travels too, so a category written in the middle of a pass can still be
  // added to another one by addCurrCount.
  qelaxWrite(writer, ivCurrCountKey(), ivCurrCount, QELAX_ENV);
}
