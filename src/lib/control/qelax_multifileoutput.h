// Per-worker file output: every process of a job writes its own text file
// of numbers, in parallel and without sending the numbers to the master.
//
// QELAXMultifileOutput writes the file whose name carries the process's
// rank ("kernel.csv" on rank 3 is "kernel_worker_3.csv"): rows of numbers
// (or of exact unsigned ids followed by numbers), with MPI-IO on the self
// communicator. The rows are gathered in a block of the process's own and
// written one block (a few MiB) at a time, the last at closeFile, so a
// file of millions of short rows costs about what its bytes cost; a block
// that cannot be written is the same error as a row would be (2301 with
// the reason). The rows go into a temporary file in the file's folder
// (qelax_safefile.h), which closeFile syncs and renames over the name: the
// file of that name is the older complete one (or absent) until the new
// one is complete, whatever ends the process. MPI-IO is given the exact
// name (qelax_mpifile.h), so a name with colons is written as it stands.
// Before it, each process removes the hidden files that a run killed
// outright left beside its own file, unless the run's check of that
// process did (the master's, given by setRunFiles; a folder of a worker's
// host alone is one that the master's check cannot see), and looks again
// at a new empty one once its file is in place. The kernel data's
// sparse-kernel output is its user. The class is a registered framework
// object but cannot be copied, transferred or serialized. Every failing
// file operation is a terminating error (2301, with the file name as title
// and the reason). This header does not include mpi.h.
//
// qelaxInsertBeforeExtension is the name rule shared with the intermediate
// reports: it inserts a text before the extension of the file-name part of
// a path, so a dotted folder ("run.d/report") is never renamed.
#ifndef QELAX_WORKERFILE_H
#define QELAX_WORKERFILE_H

#include <cstdint>
#include <string>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"
#include "qelax_runfiles.h"
#include "qelax_safefile.h"

// The name with text inserted before the last '.' of its file-name part
// (the part after the last '/'), or appended when that part has no '.'.
std::string qelaxInsertBeforeExtension(const std::string& name, const std::string& text);

class QELAXMultifileOutput : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXMultifileOutput, QELAXObject)

 public:
  // Error code of every failing file operation.
  static constexpr int32_t cvFileErrorCode = 2301;

  QELAXMultifileOutput();
  // Closes a file that is still open (without reporting: nothing can be
  // reported from here).
  ~QELAXMultifileOutput() override;
  QELAXMultifileOutput(const QELAXMultifileOutput&) = delete;
  QELAXMultifileOutput& operator=(const QELAXMultifileOutput&) = delete;

  // The framework operations this class does not support: with another
  // object (copy, transfer) and always (read, postRead, write) they report
  // "Function/Feature not yet implemented" and raise the fatal error.
  void copyFrom(const QELAXObject* other, QELAX_ENV_DECL) override;
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override;
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;
  // Nothing to release: the file stays as it is.
  void reset(QELAX_ENV_DECL) override;

  // The run's files of this process (the master's, whose check swept
  // beside the kernel files it declared), used by the files opened from
  // now on: a file beside which the run's check swept is not swept again,
  // and the new empty files that a sweep leaves are looked at again with
  // the run's. Null (the default): a record of this object's own.
  void setRunFiles(QELAXRunFiles* files) { ivRunFiles = files; }

  // Starts the file of this process: name with "_worker_" and the rank in
  // the world communicator inserted, written through a new temporary file.
  // 1.
  virtual int32_t openWorkerFile(const char* fileName, QELAX_ENV_DECL);
  // Writes the rows still in the block, closes the file and puts it in
  // place under its name (replacing an older file). 1.
  virtual int32_t closeFile(QELAX_ENV_DECL);
  // Writes one row: the values in order, each in 15 characters (six
  // decimals, none for whole numbers), ",\t" between them, a line feed
  // after the last. An empty array writes nothing. 1.
  virtual int32_t writeNumberRow(const QELAXArray<double>& values, QELAX_ENV_DECL);
  // Writes one row of ids followed by numbers: every id as an exact
  // unsigned integer right-aligned in 15 characters (all its digits, however
  // large; doubles would lose digits from 2^53 on), then the values as
  // writeNumberRow writes them; ",\t" between cells, a line feed after the
  // last. Nothing is written when both arrays are empty. 1.
  virtual int32_t writeIdValueRow(const QELAXArray<uint64_t>& ids,
                                  const QELAXArray<double>& values, QELAX_ENV_DECL);

  // The name of the file of rank r for the given name.
  static std::string workerFileName(const std::string& name, int32_t r);
  // Appends the text of one row to out, as writeNumberRow writes it.
  static void formatNumberRow(const QELAXArray<double>& values, std::string& out);
  // Appends the text of one row to out, as writeIdValueRow writes it.
  static void formatIdValueRow(const QELAXArray<uint64_t>& ids, const QELAXArray<double>& values,
                               std::string& out);

  // Bytes of the block in which rows are gathered before they are written.
  static constexpr size_t cvBlockBytes = size_t(4) << 20;
  // Test hook: the block's bytes for files opened from now on (0: the
  // default). Returns the previous setting.
  static size_t setBlockBytes(size_t bytes);

  bool isOpen() const { return ivOpen; }
  // The name of the open (or last opened) file.
  const std::string& fileName() const { return ivFileName; }

 private:
  [[noreturn]] void fileError(const char* what, QELAX_ENV_DECL) const;
  // The report of a failure with its reason (none when empty).
  [[noreturn]] void fileError(const char* what, const std::string& reason, QELAX_ENV_DECL) const;
  // A failing MPI-IO call (its code): the file is abandoned, then the
  // report with the reason (the allocation failure for want of memory).
  [[noreturn]] void mpiFileError(const char* what, int code, QELAX_ENV_DECL);
  // Writes the block's rows at the file's position and empties it.
  void writeBlock(QELAX_ENV_DECL);
  // The record of the sweeps beside the file: the run's, or this object's.
  QELAXRunFiles& runFiles() { return ivRunFiles != nullptr ? *ivRunFiles : ivOwnRunFiles; }
  // After a row was added to the block: writes it when it is full.
  void rowAdded(QELAX_ENV_DECL) {
    if (ivBlock.size() >= ivBlockBytes) writeBlock(QELAX_ENV);
  }

  // The MPI file handle, held in opaque storage so that users of this
  // header need not see mpi.h (the source checks that it fits).
  alignas(8) unsigned char ivFileHandle[16];
  bool ivOpen;
  std::string ivFileName;
  QELAXSafeFileWriter ivFile;  // the temporary file that MPI-IO writes
  std::string ivBlock;  // rows not written yet
  size_t ivBlockBytes;  // write the block when it holds this many bytes
  QELAXRunFiles* ivRunFiles;  // the run's files of this process, or null
  QELAXRunFiles ivOwnRunFiles;  // the sweeps' record without the run's
};

// A new empty object, charged to the environment.
QELAXObjPtr<QELAXMultifileOutput> createMultifileOutput(QELAX_ENV_DECL);

#endif
