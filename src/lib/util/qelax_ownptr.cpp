#include "qelax_ownptr.h"

#include "qelax_error.h"
#include "qelax_support.h"

void qelaxObjectAllocationFailed() {
  // The report names the holder template's own source and line.
  printLocatedMessage("Cannot allocate object memory", "src/lib/util/qelax_ownptr", 109, "");
  throw QELMemoryException();
}
