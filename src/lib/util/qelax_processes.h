// The processes of the machine as /proc shows them: each one's number,
// parent, process group and state.
//
// Users: a worker that ends the job, which finds the processes of its job
// below the launcher's proxy (qelax_pcontrol.cpp), and the tests, which look
// for the processes that a job left.
#ifndef QELAX_PROCESSES_H
#define QELAX_PROCESSES_H

#include <sys/types.h>

#include <vector>

struct QELAXProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';
};

// Every process of the machine now (empty where there is no /proc); one
// that ends while the table is read may be missing.
std::vector<QELAXProcessEntry> qelaxProcessTable();

#endif
