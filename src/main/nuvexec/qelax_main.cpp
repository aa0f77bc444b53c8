// The process entry of nuvexec: one copy runs in every process of an MPI
// job. The program itself (command-line check, MPI start and stop, the
// control's run, the catch-all end with status 99) is qelaxRunProgram.
#include "qelax_entry.h"
#include "qelax_jobabort.h"
#include "qelax_pcontrol.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The signal mask the process was started with.
sigset_t gMaskAtStart;

// Runs before the constructors of the shared libraries (MPI's among them),
// so the record shows the signals as the process was started with them.
// The termination signals' handlers are set here already, and the signals
// then wait, blocked, until main has set the handlers again: a signal
// while the libraries start (tens of milliseconds on a busy machine) ends
// the process with its line and its status, told to mpiexec, as main
// starts, instead of the signal's default end, which mpiexec reports as
// another signal or as status 0. Blocked, it is never taken by a handler
// that a library sets meanwhile: UCX, MPI's transport library, sets one
// for SIGHUP as it loads (its debug signal, which only raises its log
// level), and a SIGHUP taken there would be lost.
void setUpSignalsAtStart(int, char**, char** env) {
  // The C library sets environ only after this routine; the launcher's
  // variables (its connection among them) are read here already.
  if (environ == nullptr) environ = env;
  qelaxRecordSignalsAtStart();
  // The launcher's connection first: a signal that the handlers take then
  // always tells mpiexec its status. A process that ends with a status of
  // its own before it has said a word to hydra's proxy (4.0) leaves the
  // proxy spinning on the closed connection, and the job waiting for ever.
  QELAXPControl::tellLauncherOfSignalEnds();
  qelaxHandleProcessSignals();
  const sigset_t taken = qelaxTerminationSignalsTaken();
  pthread_sigmask(SIG_BLOCK, &taken, &gMaskAtStart);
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
  qelaxHandleProcessSignals();
  pthread_sigmask(SIG_SETMASK, &gMaskAtStart, nullptr);
  return qelaxRunProgram(argc, argv);
}
