#include "qelax_control.h"

#include <fstream>

#include "qelax_entry.h"
#include "qelax_report.h"

QELAXControl::QELAXControl() {}

QELAXControl::~QELAXControl() {}

void QELAXControl::execute() {
  std::ifstream parameters(qelaxParamFileName != nullptr ? qelaxParamFileName : "");
  if (!parameters.is_open()) {
    QELAXEnv* qelaxEnv = nullptr;
    reportError(2303, "Could not open parameters file", QELAX_ENV, true);
  }
}
