// Out-of-line pieces of the growable array: the allocation failure report.
#include "qelax_array.h"

#include "qelax_error.h"

void qelaxReportArrayAllocFailure(int32_t line) {
  printLocatedMessage("Cannot allocate array memory", "src/lib/util/qelax_array", line, "");
}
