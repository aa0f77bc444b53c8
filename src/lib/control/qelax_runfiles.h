// The files of one run, and the check that no output of the run destroys
// an input or another output.
//
// The run set-up (the control, on the master, before the first pass)
// registers every file the run reads (the parameter file, the data file or
// each of its parts, the column file, the validation file or each of its
// parts and its column file) and writes (the report); the algorithm data
// object adds its own through the simple-algorithm model (the diffusion's
// seed file and CSV result file; the group analysis's kernel values file
// and result files). check then refuses an output that
// names the same file as an input or as an earlier output, and an output
// that cannot be written (QELAXSafeFileWriter::checkTarget, asked once for
// each output: whether and how it is written, and the file it stands for),
// so that such a run ends before anything is written.
//
// Files are compared as files, not as texts: one that exists by device and
// inode (links, hard links and "./" spellings are caught), one that does
// not exist yet by its directory, resolved to its real path, and its name.
// An output that exists as a character device (/dev/null) or stands for
// a descriptor of this process (/dev/stdout) is written in place and
// compared with nothing; one that exists as a named pipe, a socket or a
// block device, or as a file that cannot be replaced, or a new name in a
// folder where no file can be put in place, is refused
// (QELAXSafeFileWriter::checkTarget); a refused output that also names
// another registered file is told as that clash.
//
// Once the check has passed, the run claims its outputs (claimOutputs): a
// claim file (QELAXClaimFile) beside each output written by a rename,
// naming the job, held until the run's end; another job at work on one of
// them (its claim, or a temporary file of its, held by a live process) is
// then refused, before anything else is written or removed. Only where
// every host sees the locks (QELAXHiddenFiles::locksSeenByAll): elsewhere
// a claim could tell nothing, and none is made. Then the hidden temporary
// files that earlier runs left beside the outputs when they were killed
// outright, and the claims they left anywhere in the outputs' folders, are
// removed (removeAbandonedFiles), each with a line that says which it was,
// reading each folder of the outputs once; a later sweep beside one of
// those outputs (the master's own kernel file) reads no folder again, and
// one beside another name (each intermediate report, as it is written; a
// worker's kernel file) reads that name's folder. The new empty files that
// a sweep leaves are looked at again by removeNewFilesLeft, called from
// two places: the multifile output as it closes a kernel file, and the
// control once the report and the result files are in place, at the run's
// end.
//
// Users: the control, which owns the master's record, registers the run's
// files, checks and claims them, sweeps, and hands the record on; the
// algorithm data, which adds its own files through declareRunFiles (via
// the simple-algorithm model); the kernel data and the multifile output, which
// are given the record by setRunFiles (control -> model -> algorithm data
// -> kernel data -> multifile output) and sweep beside the kernel file
// with it. A multifile output without it keeps a record of its own (a
// worker's kernel file). No MPI here.
#ifndef QELAX_RUNFILES_H
#define QELAX_RUNFILES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qelax_hiddenfiles.h"
#include "qelax_safefile.h"

class QELAXRunFiles {
 public:
  // A file the run reads or writes; the role names it in messages ("data
  // file", "seed file", "report", "result file", ...). An empty input name
  // is ignored; an empty output name fails the check. An output that
  // another process of the job writes (a worker's kernel file) is not
  // claimed.
  void addInput(const std::string& role, const std::string& name);
  void addOutput(const std::string& role, const std::string& name, bool claimed = true);

  // True when every output is writable and names a file of its own. Else
  // false with the first problem: title the output's name, text what is
  // wrong, naming both files of a clash.
  bool check(std::string& title, std::string& text) const;
  // The same for one more output against every registered file (an
  // intermediate report, whose name is known only when it is written).
  bool checkOutput(const std::string& role, const std::string& name, std::string& title,
                   std::string& text) const;

  // After a check that passed, before anything else is written or removed:
  // claims every output that is written by a rename, in a folder where
  // every host sees the locks, then looks for another job at work on any
  // of them. True while this run alone writes them; its claims then stay
  // until releaseClaims or the record's end, and a terminating path
  // removes them. Else false, every claim of its own removed, with the
  // output (title, its name) and the text: the job that holds it (as its
  // claim names it: process, host, start, working folder, parameter file
  // and report), or a claim or temporary file of that job's held by a
  // running process. An output whose folder takes no claim now (a full
  // disk) is looked at all the same, unclaimed.
  bool claimOutputs(std::string& title, std::string& text);
  // Once the run's files are in place: its claims go.
  void releaseClaims() { ivClaims.clear(); }

  // Takes each line that says a removal, as it is made; by default the
  // run's log line (reportLog, code 0).
  typedef std::function<void(std::string line)> Say;
  static void logLine(std::string line);
  // After a check that passed: removes the hidden temporary files that
  // runs ended without their cleanup (killed outright) left beside the
  // outputs, and the claims they left in the outputs' folders, which no
  // running process holds (qelax_hiddenfiles.h). Each removal is said as
  // it is made, naming the file, its size and whether it was a claim. The
  // outputs swept beside and the new empty files left are kept here.
  void removeAbandonedFiles(const Say& say = logLine);
  // The same beside one more output (an intermediate report, a kernel file
  // of this process), unless removeAbandonedFiles swept beside it.
  void removeAbandonedFilesBeside(const std::string& name, const Say& say = logLine);
  // Once this process has put a file of its own in place (the run's
  // outputs, a kernel file): the new empty files that the sweeps above
  // left, looked at again; those still younger than two seconds are kept
  // for the next look (on the master, the kernel file's close comes
  // before the run's end).
  void removeNewFilesLeft(const Say& say = logLine);

  int32_t getNumFiles() const { return int32_t(ivFiles.size()); }

  // Whether two names stand for the same file (as check compares them).
  static bool sameFile(const std::string& a, const std::string& b);

 private:
  struct Entry {
    std::string role;
    std::string name;
    bool output;
    bool claimed;
  };

  // Removes what killed runs left beside the files that targets are
  // renamed into, keeping the new empty files left.
  void sweep(const std::vector<std::string>& files, const Say& say);

  std::vector<Entry> ivFiles;
  // The outputs that removeAbandonedFiles swept beside, as the files their
  // names stand for, so that a later sweep beside one of them (the
  // master's own kernel file) does not read the folder again.
  std::vector<std::string> ivSwept;
  // The new empty files that the sweeps left, for removeNewFilesLeft.
  std::vector<QELAXHiddenFiles::NewFile> ivNewFiles;
  // The run's claims on its outputs.
  std::vector<QELAXClaimFile> ivClaims;
};

#endif
