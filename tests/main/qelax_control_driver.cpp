// The whole program with test-only models installed: the count-and-sum
// algorithm data object for the algorithm codes of "DIF" and "CGA", and the
// control's test seam (the models a parameter file names with TestModel,
// the dump of the evaluation passes), so that the control's master and
// worker loops run end to end under mpiexec without a real network
// algorithm or regression model.
#include "qelax_entry.h"
#include "qelax_testalgorithm.h"
#include "qelax_testmodelseam.h"

int main(int argc, char** argv) {
  qelaxRegisterTestAlgorithm();
  qelaxInstallTestModelSeam();
  return qelaxRunProgram(argc, argv);
}
