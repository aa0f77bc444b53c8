// The process entry of nuvexec: one copy runs in every process of an MPI
// job. The program itself (command-line check, MPI start and stop, the
// control's run, the catch-all end with status 99) is qelaxRunProgram.
#include "qelax_entry.h"
#include "qelax_jobabort.h"
#include "qelax_pcontrol.h"

#include <malloc.h>
#include <unistd.h>

namespace {

// Runs before the constructors of the shared libraries (MPI's among them,
// one of which sets a SIGHUP handler of its own), so the record shows the
// signals as the process was started with them. The termination signals'
// handlers are set here already: a signal while the libraries start (tens
// of milliseconds on a busy machine) ends the process with its line and
// its status, told to mpiexec, instead of the signal's default end, which
// mpiexec reports as another signal or as status 0 (qelaxRunProgram sets
// them again over a library's own).
void setUpSignalsAtStart(int, char**, char** env) {
  // The C library sets environ only after this routine; the launcher's
  // variables (its connection among them) are read here already.
  if (environ == nullptr) environ = env;
  qelaxRecordSignalsAtStart();
  qelaxHandleProcessSignals();
  QELAXPControl::tellLauncherOfSignalEnds();
}

// Pre-initialisation routines are taken from the executable only.
__attribute__((section(".preinit_array"), used)) void (*const gSetUpSignalsAtStart)(
    int, char**, char**) = &setUpSignalsAtStart;

}  // namespace

int main(int argc, char** argv) {
  // Every pass makes and frees arrays and streams of a few megabytes (one
  // cell per node). Taken from the heap and kept there, they are reused
  // from pass to pass; mapped and unmapped one by one, each would cost its
  // pages' faults again in every pass.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return qelaxRunProgram(argc, argv);
}
