// The process entry of nuvexec: one copy runs in every process of an MPI
// job. The program itself (command-line check, MPI start and stop, the
// control's run, the catch-all end with status 99) is qelaxRunProgram.
#include "qelax_entry.h"

int main(int argc, char** argv) { return qelaxRunProgram(argc, argv); }
