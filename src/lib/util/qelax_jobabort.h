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
#ifndef QELAX_JOBABORT_H
#define QELAX_JOBABORT_H

#include <cstdint>

// A hook that ends the job with the given status and does not return, or
// returns when there is no job to end (MPI not running, one process).
typedef void (*QELAXJobAbortHook)(int32_t status);

// Installs the hook (null removes it); returns the previous one.
QELAXJobAbortHook qelaxSetJobAbortHook(QELAXJobAbortHook hook);

// A routine run by qelaxAbortJob before the hook. It must not end the
// process and must tolerate being the last thing that runs.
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

#endif
