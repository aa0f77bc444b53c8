// What MPI says of a failed call, as the reason in a report line.
//
// One reading of MPI's error codes for the whole program: the MPI layer
// (a message that MPI could not move, error 2308) and the per-worker files
// written through MPI-IO give the same kind of reason for the same kind of
// code. The header does not include mpi.h, so that
// any unit may name the function; only its source, in this folder, talks
// to MPI.
#ifndef QELAX_MPIREASON_H
#define QELAX_MPIREASON_H

#include <string>

// The reason for an MPI error code, from the text of its class and the
// innermost entry of its error stack:
//   - a class that names no cause (other error, other I/O error, unknown)
//     gives what the entry adds: ROMIO's "Other I/O error No space left on
//     device" gives "No space left on device", an entry of its own gives
//     "Other MPI error: <entry>";
//   - any other class gives the entry where the entry says more of the
//     same ("Invalid rank has value 5 but must be ..."), else the class's
//     text alone ("File does not exist": the caller names the file).
// Needs MPI initialised; "MPI error N" where MPI has no text for the code.
std::string qelaxMpiReason(int code);

#endif
