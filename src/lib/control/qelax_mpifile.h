// Opening files with MPI-IO so that the file opened is exactly the file
// named, and failures come back as codes.
//
// ROMIO, the MPI-IO of MPICH, reads a leading "<word>:" of a file name as
// the name of a file-system driver, wherever the first colon stands:
// "ufs:net.bin" opens net.bin, "nfs:x" opens x, "testfs:x" writes nothing,
// and any other word fails ("run:1.bin", "/data/a:b"). The run checks its
// files by the names the user wrote (qelax_runfiles.h), so every name goes
// to MPI-IO with an explicit "ufs:" in front: ROMIO strips exactly that and
// opens the rest as it stands, colons included.
//
// Files get the error handler that returns codes (MPI_ERRORS_RETURN), so
// every failing call comes back to its caller, which reports it in the
// engine's own form with the reason qelaxMpiReason gives
// (qelax_mpireason.h); qelaxMpiIoMemoryCheck turns a code of the class "out
// of memory" into the engine's allocation failure. ROMIO also ends the job
// by itself (MPI_Abort, status 1) when its own allocations fail inside an
// open; nothing of the engine runs then.
//
// Users: the binary input dataset (data file and parts) and the per-worker
// file output. Only sources of src/lib/control include this header.
#ifndef QELAX_MPIFILE_H
#define QELAX_MPIFILE_H

#define MPICH_SKIP_MPICXX 1
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <string>

// MPI_File_open of exactly the file `name` with MPI_INFO_NULL, errors
// returned as codes. The code of the open.
int qelaxMpiFileOpen(MPI_Comm comm, const std::string& name, int mode, MPI_File* file);

// For a code of the class MPI_ERR_NO_MEM: the engine's allocation failure
// ("Cannot allocate object memory", QELMemoryException). Any other code
// returns.
void qelaxMpiIoMemoryCheck(int code);

#endif
