/*
 * Clears a global flag, then raises the slot-limit assertion for the tables.
 */
#include "qelax_xash.h"

#include "qelax_error.h"

void qelaxXAshTableTooLarge() {
  qelaxSimulatedErrorFlag = false;
  assertFailed("oldHTable.getSize() < 0x40000000L", "src/lib/util/qelax_xash", 453, "");
}
