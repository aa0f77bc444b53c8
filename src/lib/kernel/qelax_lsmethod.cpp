// The least-squares method base: registration and the refused stream
// operations.
#include "qelax_lsmethod.h"

#include "qelax_datascan.h"

QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXLSMethod)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXLSMethod)

void QELAXLSMethod::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::read(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXLSMethod::postRead(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::postRead(reader, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXLSMethod::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  QELAXObject::write(writer, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}
