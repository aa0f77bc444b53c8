#include "qelax_multifileoutput.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "qelax_error.h"
#include "qelax_mpifile.h"
#include "qelax_mpireason.h"
#include "qelax_report.h"
#include "qelax_runfiles.h"

static_assert(sizeof(MPI_File) <= 16, "the MPI file handle must fit its opaque storage");

QELAX_OBJECT_IMPLEMENT(QELAXMultifileOutput)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXMultifileOutput)

namespace {

MPI_File& handleOf(unsigned char* storage) { return *reinterpret_cast<MPI_File*>(storage); }

[[noreturn]] void notImplemented(int32_t line) {
  printLocatedMessage("Function/Feature not yet implemented", __FILE__, line, "");
  raiseFatalError(__FILE__, line, "");
}

// Appends text right-aligned in a field of 15 characters, a longer text
// whole (as printf's width 15 does).
void appendField(const char* text, size_t n, std::string& out) {
  if (n < 15) out.append(15 - n, ' ');
  out.append(text, n);
}

// Appends one value as "%15.6Lf", or "%15.0Lf" when it is a whole number.
// A double converts to the same long double, and std::to_chars with a
// precision writes the text printf writes for that number (its exact value
// rounded to the digits asked for, halves to even), in a fraction of
// printf's time: a kernel file has millions of rows.
void appendNumber(double value, std::string& out) {
  const bool whole = value == std::floor(value);  // false for NaN
  // The largest double has 309 digits before the point.
  char buffer[400];
  const std::to_chars_result done = std::to_chars(
      buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, whole ? 0 : 6);
  QELAX_ASSERT_CAUSE(done.ec == std::errc(), "A number longer than any double's text");
  appendField(buffer, static_cast<size_t>(done.ptr - buffer), out);
}

// Appends one id as "%15" PRIu64: every digit, right-aligned in the field.
void appendId(uint64_t id, std::string& out) {
  char buffer[24];
  const char* end = std::to_chars(buffer, buffer + sizeof(buffer), id).ptr;
  appendField(buffer, static_cast<size_t>(end - buffer), out);
}

}  // namespace

std::string qelaxInsertBeforeExtension(const std::string& name, const std::string& text) {
  const size_t slash = name.find_last_of('/');
  const size_t partStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot < partStart) return name + text;
  std::string result;
  result.reserve(name.size() + text.size());
  result.append(name, 0, dot);
  result.append(text);
  result.append(name, dot, std::string::npos);
  return result;
}

namespace {

// The block size of setBlockBytes (0: cvBlockBytes).
size_t gBlockBytes = 0;

}  // namespace

size_t QELAXMultifileOutput::setBlockBytes(size_t bytes) {
  const size_t previous = gBlockBytes;
  gBlockBytes = bytes;
  return previous;
}

QELAXMultifileOutput::QELAXMultifileOutput()
    : ivFileHandle(), ivOpen(false), ivBlockBytes(cvBlockBytes), ivRunFiles(nullptr) {
  handleOf(ivFileHandle) = MPI_FILE_NULL;
}

QELAXMultifileOutput::~QELAXMultifileOutput() {
  // A file still open was never completed: its temporary file goes with
  // ivFile, and the file of that name stays as it was.
  if (!ivOpen) return;
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (!finalized) MPI_File_close(&handleOf(ivFileHandle));
  ivOpen = false;
}

void QELAXMultifileOutput::copyFrom(const QELAXObject* other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (other != nullptr) notImplemented(__LINE__);
}

void QELAXMultifileOutput::transferFrom(QELAXObject* other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (other != nullptr) notImplemented(__LINE__);
}

void QELAXMultifileOutput::read(QELAXObjReader&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  notImplemented(__LINE__);
}

void QELAXMultifileOutput::postRead(QELAXObjReader&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  notImplemented(__LINE__);
}

void QELAXMultifileOutput::write(QELAXObjWriter&, QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  notImplemented(__LINE__);
}

void QELAXMultifileOutput::reset(QELAX_ENV_DECL) { QELAXObject::reset(QELAX_ENV); }

std::string QELAXMultifileOutput::workerFileName(const std::string& name, int32_t r) {
  return qelaxInsertBeforeExtension(name, "_worker_" + std::to_string(r));
}

void QELAXMultifileOutput::formatNumberRow(const QELAXArray<double>& values, std::string& out) {
  const int32_t n = values.getSize();
  const double* cells = values.getFirstElement();
  for (int32_t i = 0; i < n; ++i) {
    appendNumber(cells[i], out);
    if (i + 1 < n) {
      out.append(",\t", 2);
    } else {
      out.push_back('\n');
    }
  }
}

void QELAXMultifileOutput::formatIdValueRow(const QELAXArray<uint64_t>& ids,
                                            const QELAXArray<double>& values, std::string& out) {
  const int32_t n = ids.getSize();
  const uint64_t* cells = ids.getFirstElement();
  for (int32_t i = 0; i < n; ++i) {
    appendId(cells[i], out);
    out.append(i + 1 < n || values.getSize() > 0 ? ",\t" : "\n");
  }
  formatNumberRow(values, out);
}

void QELAXMultifileOutput::fileError(const char* what, QELAX_ENV_DECL) const {
  fileError(what, std::string(), QELAX_ENV);
}

void QELAXMultifileOutput::fileError(const char* what, const std::string& reason,
                                     QELAX_ENV_DECL) const {
  std::string text(what);
  if (!reason.empty()) text += " (" + reason + ")";
  reportError(cvFileErrorCode, ivFileName, text, QELAX_ENV, true);
  // reportError with terminate set does not return.
  raiseFatalError(__FILE__, __LINE__, "");
}

void QELAXMultifileOutput::mpiFileError(const char* what, int code, QELAX_ENV_DECL) {
  qelaxMpiIoMemoryCheck(code);
  // The temporary file goes; the file of that name stays as it was.
  MPI_File& handle = handleOf(ivFileHandle);
  if (handle != MPI_FILE_NULL) MPI_File_close(&handle);
  handle = MPI_FILE_NULL;
  ivOpen = false;
  ivFile.abandon();
  fileError(what, qelaxMpiReason(code), QELAX_ENV);
}

int32_t QELAXMultifileOutput::openWorkerFile(const char* fileName, QELAX_ENV_DECL) {
  if (ivOpen) closeFile(QELAX_ENV);
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  ivFileName = workerFileName(fileName != nullptr ? fileName : "", r);
  // What a run killed outright left beside this file goes first: the
  // master removes it before the first pass where it sees the folder, but
  // not in a folder of this process's host alone.
  runFiles().removeAbandonedFilesBeside(ivFileName);
  // The rows go to a temporary file in the file's folder, which takes the
  // file's name only when it is complete (closeFile).
  std::string path;
  std::string reason;
  if (!ivFile.open(ivFileName, reason) || !ivFile.sharePath(path, reason)) {
    ivFile.abandon();
    fileError("Could not open output file", reason, QELAX_ENV);
  }
  MPI_File& handle = handleOf(ivFileHandle);
  const int code =
      qelaxMpiFileOpen(MPI_COMM_SELF, path, MPI_MODE_CREATE | MPI_MODE_WRONLY, &handle);
  if (code != MPI_SUCCESS) mpiFileError("Could not open output file", code, QELAX_ENV);
  ivOpen = true;
  ivBlockBytes = gBlockBytes > 0 ? gBlockBytes : cvBlockBytes;
  ivBlock.clear();
  // One row more than a block's bytes fits without a second allocation.
  ivBlock.reserve(ivBlockBytes + 256);
  return 1;
}

int32_t QELAXMultifileOutput::closeFile(QELAX_ENV_DECL) {
  if (!ivOpen) fileError("Output file is not open", QELAX_ENV);
  writeBlock(QELAX_ENV);
  std::string().swap(ivBlock);
  const int code = MPI_File_close(&handleOf(ivFileHandle));
  if (code != MPI_SUCCESS) mpiFileError("Could not close output file", code, QELAX_ENV);
  ivOpen = false;
  std::string reason;
  if (!ivFile.commit(reason)) fileError("Could not write output file", reason, QELAX_ENV);
  // What the record's sweeps left as too new is looked at again, now that
  // this file is in place (the writer of such a file has locked it by now,
  // or makes it anew); a file still younger than two seconds stays in the
  // record for its next look (the run's end, on the master).
  runFiles().removeNewFilesLeft();
  return 1;
}

int32_t QELAXMultifileOutput::writeNumberRow(const QELAXArray<double>& values, QELAX_ENV_DECL) {
  if (values.getSize() == 0) return 1;
  if (!ivOpen) fileError("Output file is not open", QELAX_ENV);
  formatNumberRow(values, ivBlock);
  rowAdded(QELAX_ENV);
  return 1;
}

int32_t QELAXMultifileOutput::writeIdValueRow(const QELAXArray<uint64_t>& ids,
                                              const QELAXArray<double>& values, QELAX_ENV_DECL) {
  if (ids.getSize() == 0 && values.getSize() == 0) return 1;
  if (!ivOpen) fileError("Output file is not open", QELAX_ENV);
  formatIdValueRow(ids, values, ivBlock);
  rowAdded(QELAX_ENV);
  return 1;
}

void QELAXMultifileOutput::writeBlock(QELAX_ENV_DECL) {
  MPI_File& handle = handleOf(ivFileHandle);
  // MPI counts are int: a very long block goes out in pieces.
  const size_t piece = static_cast<size_t>(1) << 30;
  for (size_t offset = 0; offset < ivBlock.size(); offset += piece) {
    const int count = static_cast<int>(std::min(piece, ivBlock.size() - offset));
    MPI_Status status;
    const int code = MPI_File_write(handle, &ivBlock[offset], count, MPI_CHAR, &status);
    if (code != MPI_SUCCESS) mpiFileError("Could not write output file", code, QELAX_ENV);
    int written = 0;
    if (MPI_Get_count(&status, MPI_CHAR, &written) != MPI_SUCCESS || written != count) {
      mpiFileError("Could not write output file", MPI_ERR_IO, QELAX_ENV);
    }
    ivFile.noteWritten(static_cast<uint64_t>(count));
  }
  ivBlock.clear();
}

QELAXObjPtr<QELAXMultifileOutput> createMultifileOutput(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXMultifileOutput> result;
  QELAX_NEW_OBJECT(QELAXMultifileOutput, result, QELAX_ENV);
  return result;
}
