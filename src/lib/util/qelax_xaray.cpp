#include "qelax_xaray.h"

#include <cmath>
#include <cstdint>

#include "qelax_error.h"
#include "qelax_support.h"

void qelaxXaRayAllocationFailed(int32_t line) {
  printLocatedMessage("Cannot allocate array memory", "src/lib/util/qelax_xray", line, "");
  throw QELMemoryException();
}

int32_t qelaxXaRayGrownCapacity(int32_t capacity, int32_t m) {
  // The factor is the decimal below, not the exact square root of 2, and
  // the test runs in doubles: growing capacity 1 to hold 2 gives 3.
  double b = capacity > 1 ? static_cast<double>(capacity) : 1.0;
  while (static_cast<double>(m) > b) b *= 1.4142135623731;
  const double c = std::ceil(b);
  if (c >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(c);
}
