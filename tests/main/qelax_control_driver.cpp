// The whole program with the test-only algorithm data object installed for
// the algorithm codes of "DIF" and "CGA": runs the control's master and
// worker loops end to end under mpiexec without a real network algorithm.
#include "qelax_entry.h"
#include "qelax_testalgorithm.h"

int main(int argc, char** argv) {
  qelaxRegisterTestAlgorithm();
  return qelaxRunProgram(argc, argv);
}
