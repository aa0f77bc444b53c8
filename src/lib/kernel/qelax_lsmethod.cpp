// The least-squares method base: registration and the refused stream
// operations.
#include "qelax_lsmethod.h"

#include "qelax_error.h"

QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXLSMethod)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXLSMethod)

namespace {

[[noreturn]] void notImplemented(int32_t line) {
  printLocatedMessage("Function/Feature not yet implemented", __FILE__, line, "");
  raiseFatalError(__FILE__, line, "");
}

}  // namespace

void QELAXLSMethod::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::read(reader, QELAX_ENV);
  notImplemented(__LINE__);
}

void QELAXLSMethod::postRead(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::postRead(reader, QELAX_ENV);
  notImplemented(__LINE__);
}

void QELAXLSMethod::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  QELAXObject::write(writer, QELAX_ENV);
  notImplemented(__LINE__);
}
