// Ending the whole job from a terminating path.
//
// Under MPI a process that stops on its own while the others wait in a
// receive leaves the job hanging. The MPI layer therefore registers a hook
// once MPI runs; every terminating path (the report lines' exit with status
// 1, the program entry's catch-all with status 99) calls qelaxAbortJob after
// printing its lines, so that a job of several processes is ended as a
// whole with the same status. This header does not include mpi.h, so the
// foundation can call it without knowing about MPI.
//
// Units that leave something behind on disk while they work (the safe
// file writer's temporary files) register a cleanup routine, which every
// terminating path runs before the job is ended.
//
// The termination signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT: a job ended
// from outside, by mpiexec passing the signal on, a time limit, a closed
// terminal or Ctrl-\) are a terminating path too: once
// qelaxHandleProcessSignals has run, each ends the process with status
// 128 + the signal's number after the cleanup routines and after the
// signal-end hook, which the MPI layer sets to hand the status to the
// job's launcher and to order the ends of the job's processes. They are
// taken by one thread, the one that set them up, so that the cleanup
// routines never run beside the work whose files they remove: a thread
// that a library started passes a signal on to it.
// Both the cleanup routines and the signal-end hook run inside a signal
// handler: they must be async-signal-safe.
//
// Users: the program entry (the record of the signals at start and
// qelaxHandleProcessSignals, both in the executable's pre-initialisation
// routine, the latter again in main, the signals blocked in between), the
// MPI layer (the hooks, the signals blocked while MPI starts its threads,
// those of qelaxTerminationSignalsTaken taken meanwhile by a thread of its
// own through qelaxEndProcessBySignal, the run said complete as MPI stops,
// and, under MPICH's launcher, the signals held once MPI has stopped), the
// report lines and the entry's catch-all (qelaxExitProcess and
// qelaxExitProcessAtOnce), the safe file
// writer (a cleanup routine, and a hold on the signals while it makes a
// hidden name and registers it, and while it renames files that belong
// together).
#ifndef QELAX_JOBABORT_H
#define QELAX_JOBABORT_H

#include <signal.h>

#include <cstdint>

// A hook that ends the job with the given status and does not return, or
// returns when there is no job to end (MPI not running, one process).
typedef void (*QELAXJobAbortHook)(int32_t status);

// Installs the hook (null removes it); returns the previous one.
QELAXJobAbortHook qelaxSetJobAbortHook(QELAXJobAbortHook hook);

// A routine run by qelaxAbortJob before the hook and by the termination
// signals' handler. It must not end the process, must tolerate being the
// last thing that runs, and must be async-signal-safe.
typedef void (*QELAXAbortCleanup)();
// Registers a cleanup routine (once per routine; at most eight).
void qelaxAddAbortCleanup(QELAXAbortCleanup cleanup);
// Runs every registered cleanup routine (each at most once per call).
void qelaxRunAbortCleanups();

// Flushes standard output and error, runs the cleanup routines, then calls
// the hook when one is set.
// Returns only when the job need not be ended from here.
void qelaxAbortJob(int32_t status);

// qelaxAbortJob, then the normal process exit (static destructors run).
[[noreturn]] void qelaxExitProcess(int32_t status);

// qelaxAbortJob, then ends the process at once, without exit handlers or
// static destructors.
[[noreturn]] void qelaxExitProcessAtOnce(int32_t status);

// Records which termination signals the process was started with ignored
// (nohup's SIGHUP, the SIGINT and SIGQUIT of a job a shell started in the
// background).
// The executable calls it from its pre-initialisation routine, before any
// shared library's constructor runs: a library may set a handler of its
// own there (UCX sets one for SIGHUP), which would hide the ignored one.
// Async-signal-safe, and safe before any static object is constructed.
void qelaxRecordSignalsAtStart();

// The termination signals that the process does not ignore now: those that
// a thread waiting for them (the start of MPI's watch) may take; an ignored
// one stays ignored.
sigset_t qelaxTerminationSignalsTaken();

// Sets, at process start (and again over the handlers that a library set
// meanwhile), how the process meets signals from outside:
// SIGXFSZ is ignored, so that a write over the file-size limit (ulimit -f)
// fails with EFBIG ("File too large") and the writer reports it; SIGTERM,
// SIGINT, SIGHUP and SIGQUIT end the process as described above, with one
// line on standard error, and are taken by the calling thread (one that another
// thread takes is passed on to it). A signal ignored when the process
// started (as qelaxRecordSignalsAtStart recorded it, or else as it is
// now) is ignored again and stays so.
void qelaxHandleProcessSignals();

// Ends the process as the handler of the termination signal `signal` does
// where no hold stands (its line, the cleanup routines, the signal-end
// hook, status 128 + the signal), from any thread: for a signal taken by
// other means than the handler, such as a thread that waits for the
// signals while every thread blocks them (no hold stands then).
// Async-signal-safe.
[[noreturn]] void qelaxEndProcessBySignal(int signal);

// Called by the termination signals' handler after the cleanup routines,
// just before the process ends with the status: tells the job's launcher
// the status, and may wait (a bounded time) for another process of the job
// to end it first. Async-signal-safe. Returns the previous hook; null
// removes it.
typedef void (*QELAXSignalEndHook)(int32_t status);
QELAXSignalEndHook qelaxSetSignalEndHook(QELAXSignalEndHook hook);

// While held (calls nest), a termination signal is kept and acted on when
// the last hold is released, so that the renames of files that belong
// together are not cut between two files, and a hidden name is never on
// disk without being known to the cleanup routines. The signals are taken by the
// holding thread itself, so none can end the process while the hold
// stands.
void qelaxHoldTerminationSignals();
void qelaxReleaseTerminationSignals();

// Holds the termination signals for the rest of the process: from now on
// a signal no longer ends it, and none that comes is acted on, so that the
// process ends with the run's own status. For the last instants of a run
// whose MPI has stopped, once the job's launcher can no longer be told a
// status: a process ended then would pass for one that completed, without
// its success line.
void qelaxHoldTerminationSignalsToTheEnd();

// From now on the run's work is done and its files are in place (the
// master's result files and report put in place, a worker's stop from the
// master, which comes after them, or the MPI layer's stop): a termination
// signal still ends the process at once, with
// its status, but its line says that the run had completed,
// "nuvexec: ended by SIGTERM (status 143) as MPI stopped; the run had
// completed and its files are in place".
void qelaxSetRunCompleted();
// Whether qelaxSetRunCompleted has been called: the MPI layer's signal-end
// hook then no longer leaves the master its time first.
bool qelaxRunCompleted();

// The termination signal that came while held and waits for the hold to
// end; 0 when none. For tests, which wait for a signal to have come.
int qelaxHeldTerminationSignal();

// A hold for the length of a scope, released on every way out of it (an
// exception included), so that no path leaves the signals held for the
// rest of the process.
class QELAXTerminationSignalHold {
 public:
  QELAXTerminationSignalHold() { qelaxHoldTerminationSignals(); }
  ~QELAXTerminationSignalHold() { qelaxReleaseTerminationSignals(); }
  QELAXTerminationSignalHold(const QELAXTerminationSignalHold&) = delete;
  QELAXTerminationSignalHold& operator=(const QELAXTerminationSignalHold&) = delete;
};

// For the length of a scope the calling thread blocks the termination
// signals, so that every thread started meanwhile (by a library that
// starts helper threads, as MPI does) starts with them blocked and never
// takes one. A signal that comes meanwhile waits and is taken when the
// scope ends, on every way out of it. Signals blocked before stay blocked.
class QELAXTerminationSignalsBlocked {
 public:
  QELAXTerminationSignalsBlocked();
  ~QELAXTerminationSignalsBlocked();
  QELAXTerminationSignalsBlocked(const QELAXTerminationSignalsBlocked&) = delete;
  QELAXTerminationSignalsBlocked& operator=(const QELAXTerminationSignalsBlocked&) = delete;

 private:
  int ivBlockedBefore;  // one bit per termination signal
};

#endif
