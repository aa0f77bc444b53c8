// The control object of one process: the whole run of that process, from
// the parameter file through the training and validation passes to the
// report. The program entry makes one, runs execute and deletes it.
//
// This is the entry's side of the control: the run set-up, the master and
// worker loops and the report fill in execute.
#ifndef QELAX_CONTROL_H
#define QELAX_CONTROL_H

class QELAXControl {
 public:
  QELAXControl();
  ~QELAXControl();
  QELAXControl(const QELAXControl&) = delete;
  QELAXControl& operator=(const QELAXControl&) = delete;

  // The run of this process. Reads the globals of qelax_entry.h.
  void execute();
};

#endif
