// The input dataset interface: its type record and the refusal to be
// serialized.
#include "qelax_indataset.h"

#include "qelax_error.h"

// Keeps input datasets out of every stream: read, postRead and write each run the root object's
// step first and then end in one shared helper, which prints the message and raises the fatal
// error.
QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXInputDataset)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXInputDataset)

namespace {

// Takes the caller's line, so the report points at the refusing method.
[[noreturn]] void notImplemented(int32_t line) {
  printLocatedMessage("Function/Feature not yet implemented", __FILE__, line, "");
  raiseFatalError(__FILE__, line, "");
}

}  // namespace

void QELAXInputDataset::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::read(reader, QELAX_ENV);
  notImplemented(__LINE__);
}

void QELAXInputDataset::postRead(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::postRead(reader, QELAX_ENV);
  notImplemented(__LINE__);
}

void QELAXInputDataset::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  QELAXObject::write(writer, QELAX_ENV);
  notImplemented(__LINE__);
}

void QELAXInputDataset::reset(QELAX_ENV_DECL) { QELAXObject::reset(QELAX_ENV); }
