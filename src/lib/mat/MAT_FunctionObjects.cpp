/*
 * Reports a start value requested from a reduction without one.
 */
#include "MAT_FunctionObjects.h"

#include "BASE_MlException.h"

void reportNoStartValue() {
  baseFailInternal("no start value", ".\\src\\lib\\mat\\MAT_FunctionObjects", 80);
}
