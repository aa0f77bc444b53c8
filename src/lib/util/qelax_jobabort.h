// Ending the whole job from a terminating path.
//
// Under MPI a process that stops on its own while the others wait in a
// receive leaves the job hanging. The MPI layer therefore registers a hook
// once MPI runs; every terminating path (the report lines' exit with status
// 1, the program entry's catch-all with status 99) calls qelaxAbortJob after
// printing its lines, so that a job of several processes is ended as a
// whole with the same status. This header does not include mpi.h, so the
// foundation can call it without knowing about MPI.
#ifndef QELAX_JOBABORT_H
#define QELAX_JOBABORT_H

#include <cstdint>

// A hook that ends the job with the given status and does not return, or
// returns when there is no job to end (MPI not running, one process).
typedef void (*QELAXJobAbortHook)(int32_t status);

// Installs the hook (null removes it); returns the previous one.
QELAXJobAbortHook qelaxSetJobAbortHook(QELAXJobAbortHook hook);

// Flushes standard output and error, then calls the hook when one is set.
// Returns only when the job need not be ended from here.
void qelaxAbortJob(int32_t status);

// qelaxAbortJob, then the normal process exit (static destructors run).
[[noreturn]] void qelaxExitProcess(int32_t status);

// qelaxAbortJob, then ends the process at once, without exit handlers or
// static destructors.
[[noreturn]] void qelaxExitProcessAtOnce(int32_t status);

#endif
