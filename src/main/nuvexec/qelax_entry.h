// What the program entry shares with the rest of the program.
//
// main (qelax_main.cpp) stores the command line's three file names here
// before it starts MPI and runs the control; the control reads them, sets
// the validation file name from the parameter file, and writes the report
// under the output name. The entry's catch-all end is here too, so that
// every place that must end a run the way the entry does (test drivers
// included) ends it the same way.
#ifndef QELAX_ENTRY_H
#define QELAX_ENTRY_H

// The XML parameter file (first argument).
extern const char* qelaxParamFileName;
// The input data file, the loader's output (second argument).
extern const char* qelaxInputFileName;
// The XML report file (third argument).
extern const char* qelaxOutputFileName;
// Null at start; set by the control from the parameter "ValidationFile".
extern char* qelaxValidationFileName;

// The program's version.
extern const char* const qelaxVersionString;

// The status of a run that completed but whose standard output lost lines
// (a full disk under the log): its last line may be missing, and only that
// line proves the run (EX_IOERR of sysexits.h).
constexpr int kQELAXLostOutputStatus = 74;

// The whole program of one process, as main runs it: the signals set
// (qelaxHandleProcessSignals: SIGXFSZ ignored, SIGTERM, SIGINT, SIGHUP and
// SIGQUIT end the process with status 128 + the signal), the version line,
// the argument check (status 1 for a wrong count, before MPI starts), MPI
// start, the control's run, MPI stop (from which on a termination signal's
// line says that the run had completed, and whose wait is bounded) and the
// final line; any exception ends the process through qelaxIllTermination.
// Returns 0 on success, and kQELAXLostOutputStatus, with a line on standard
// error, when standard output did not take every line. Test drivers that
// register algorithms of their own run the program this way.
int qelaxRunProgram(int argc, char** argv);

// The catch-all end of a run: prints the log line "Ill termination of
// nuvexec" with code 0, ends the whole job when it has several processes,
// and ends this process at once with status 99 (no clean-up, no exit
// handlers, no MPI_Finalize).
[[noreturn]] void qelaxIllTermination();

#endif
