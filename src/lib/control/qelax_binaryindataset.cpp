// The binary input dataset and its MPI-IO block reader.
#include "qelax_binaryindataset.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <unordered_set>

#include "qelax_catfield.h"
#include "qelax_error.h"
#include "qelax_inputrow.h"
#include "qelax_jobabort.h"
#include "qelax_mpifile.h"
#include "qelax_numfield.h"
#include "qelax_pathname.h"
#include "qelax_report.h"

// handleOf treats the storage bytes as an MPI_File, so a larger handle would write past them.
static_assert(sizeof(MPI_File) <= sizeof(QELAXFileHandleStorage::bytes),
              "the MPI file handle must fit its opaque storage");
// Offsets, row widths and buffer indexes below are computed with a literal 8 per value.
static_assert(sizeof(double) == 8, "rows are 8-byte values");

QELAX_OBJECT_IMPLEMENT(QELAXBinaryInputDataset)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXBinaryInputDataset)

namespace {

// The one place that gives the opaque bytes their type. It returns a reference, so that MPI calls
// which set the handle on open and clear it on close write straight into the storage.
MPI_File& handleOf(QELAXFileHandleStorage& storage) {
  return *reinterpret_cast<MPI_File*>(storage.bytes);
}

// The line is a parameter because __LINE__ taken here would name this helper; callers pass their
// own, and the report then points at the check that failed.
[[noreturn]] void fatalMessage(const char* message, int32_t line) {
  printLocatedMessage(message, __FILE__, line, "");
  raiseFatalError(__FILE__, line, "");
}

[[noreturn]] void fatalMessage(const std::string& message, int32_t line) {
  fatalMessage(message.c_str(), line);
}

// A terminating report (the plain form: the job ends with status 1).
[[noreturn]] void terminatingReport(int32_t code, const std::string& title,
                                    const std::string& text) {
  reportError(code, title.c_str(), text.c_str(), true);
  qelaxExitProcess(1);
}

[[noreturn]] void dataFileError(const std::string& fileName, const std::string& text) {
  terminatingReport(QELAXBinaryInputDataset::cvDataFileErrorCode, fileName, text);
}

// A data file that is no longer the file the run began with.
[[noreturn]] void dataFileChanged(const std::string& fileName) {
  dataFileError(fileName, "Input data file changed during the run (replaced or written to) !!");
}

std::string partFileName(const std::string& name, int64_t i) {
  return name + "." + std::to_string(i);
}

std::string infoFileName(const std::string& name) { return name + ".info"; }

// Whether an MPI-IO call failed; a failure for want of memory is the
// engine's allocation failure.
bool mpiFailed(int code) {
  qelaxMpiIoMemoryCheck(code);
  return code != MPI_SUCCESS;
}

// The size in bytes of one data file or part, through MPI-IO.
int64_t measureFile(const std::string& name) {
  MPI_File file = MPI_FILE_NULL;
  if (mpiFailed(qelaxMpiFileOpen(MPI_COMM_SELF, name, MPI_MODE_RDONLY, &file))) {
    dataFileError(name, "Failed to open input data file !!");
  }
  MPI_Offset size = 0;
  // A negative size is refused as well, since the sizes are summed up and divided into rows later.
  if (mpiFailed(MPI_File_get_size(file, &size)) || size < 0) {
    dataFileError(name, "Failed to query the size of input data file !!");
  }
  if (mpiFailed(MPI_File_close(&file))) dataFileError(name, "Failed to close input data file !!");
  return static_cast<int64_t>(size);
}

// What a name is when it exists and is not a regular file; empty for a
// regular file or a name that does not exist (its opening then fails).
// Checked before the file is opened: opening a pipe would wait for a
// writer, and a directory opens but has no rows.
std::string notRegularKind(const std::string& name) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts as a regular file. A failing
  // stat also answers empty and leaves the report to whoever opens the name.
  if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

// The smallest part number above `after` among the names "<base>.<n>" in
// the directory of `fileName` (n in decimal without leading zeros), or -1.
int64_t laterPartNumber(const std::string& fileName, int64_t after) {
  const std::string directory = qelaxDirectoryOf(fileName);
  const std::string prefix = qelaxBaseOf(fileName) + ".";
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return -1;
  int64_t found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The prefix ends in the dot and at least one character must follow it, so for "data" neither
    // "data" nor "data." nor "data2.1" gets through.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // At most 18 digits always fit a signed 64-bit integer, so stoll below cannot overflow. A
    // leading zero is refused because partFileName never writes one: "data.07" is not part 7,
    // while "data.0" is part 0.
    if (digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) continue;
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const int64_t n = std::stoll(digits);
    // readdir gives the names in no particular order, so the whole directory is searched for the
    // smallest match.
    if (n > after && (found < 0 || n < found)) found = n;
  }
  ::closedir(dir);
  return found;
}

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of one column-file line (at most the first three are kept).
int32_t splitWords(const std::string& line, std::string words[3]) {
  int32_t count = 0;
  size_t i = 0;
  const size_t n = line.size();
  // Stops after three words; whatever else the line holds is ignored. Entries of words beyond the
  // returned count are not touched and may still hold text of an earlier line, so callers must
  // look at the count first.
  while (i < n && count < 3) {
    while (i < n && isBlank(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= n) break;
    const size_t start = i;
    while (i < n && !isBlank(static_cast<unsigned char>(line[i]))) ++i;
    words[count++].assign(line, start, i - start);
  }
  return count;
}

// A double whose value is a whole count in [0, limit] after truncation.
bool truncatesInto(double v, double limit) {
  // NaN and infinity fail isfinite. With a limit of 3, the value 3.7 passes and is later cast to
  // 3, 4.0 fails, and so does -0.5 because the sign is tested before truncation. Passing this test
  // is what makes the callers' casts to int32_t defined.
  return std::isfinite(v) && v >= 0.0 && std::trunc(v) <= limit;
}

// The text of a categorical value: its number in the "%.15lg" format.
// Whole numbers below 10^15 in size (ids and codes, the common case) print
// under that format as their plain digits, which std::to_chars writes
// without printf's arbitrary-precision machinery. Everything else, -0
// included (printf writes "-0"), goes through printf.
int32_t categoryText(double value, char (&buffer)[64]) {
  // 10^15 is the boundary because "%.15lg" changes to exponent form there and gives "1e+15". Below
  // it 42.0 becomes "42" on this path, while 0.5 fails the first comparison and is printed by
  // snprintf. NaN is unequal to itself and infinity exceeds the bound, so both also go to
  // snprintf.
  if (value == std::trunc(value) && std::fabs(value) < 1e15 &&
      !(value == 0.0 && std::signbit(value))) {
    // One byte of the buffer is held back for the terminator, which to_chars does not write.
    const std::to_chars_result done =
        std::to_chars(buffer, buffer + sizeof(buffer) - 1, static_cast<int64_t>(value));
    *done.ptr = '\0';
    return static_cast<int32_t>(done.ptr - buffer);
  }
  return static_cast<int32_t>(std::snprintf(buffer, sizeof(buffer), "%.15lg", value));
}

// Gives a categorical field the text of value, made anew only when the
// column's last value differs (consecutive rows often repeat one) and then
// written into the kept symbol's own buffer.
void setCategoricalValue(QELAXField* field, double value, double& lastValue,
                         QELAXSymbol& lastText) {
  // An empty text means that nothing has been kept for the column yet. The bytes are compared
  // rather than the numbers, because 0 and -0 are equal but have different texts, and a NaN would
  // never equal itself and be formatted anew each time.
  if (lastText.text.length() == 0 || std::memcmp(&lastValue, &value, sizeof(double)) != 0) {
    char buffer[64];
    lastText.text.assign(buffer, categoryText(value, buffer));
    // The text was changed in place, so rehash has to run before the symbol is handed to a field.
    lastText.rehash();
    lastValue = value;
  }
  field->setValue(lastText);
}

// One value into its column's field: -99999 missing, a number, or the
// category's text. Kept inline for the per-row loop.
inline void putValue(QELAXField* field, double value, double& lastValue, QELAXSymbol& lastText) {
  // Tested ahead of the type, so that the mark reaches neither a numeric field as a number nor a
  // categorical one as the text of a category.
  if (value == QELAXBinaryInputDataset::cvMissingValue) {
    field->setMissing(true);
  } else if (field->getType() == QELAXField::kNumeric) {
    field->setValue(value);
  } else {
    setCategoricalValue(field, value, lastValue, lastText);
  }
}

// The state advances by a fixed step and nothing else; the shifts and multiplications work on a
// copy. One 64-bit word is thus all a dataset keeps of its random sequence.
uint64_t splitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// ---------------------------------------------------------------------------
// Data file identities
// ---------------------------------------------------------------------------

bool QELAXDataFileIdentity::of(const std::string& name, QELAXDataFileIdentity& identity) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return false;
  // Device and inode tell a file that was replaced under the same name, size and modification time
  // one that was written to in place. On a failed stat the caller's identity is left as it was.
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<int64_t>(st.st_size);
  identity.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  identity.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return true;
}

// ---------------------------------------------------------------------------
// BlockReader
// ---------------------------------------------------------------------------

BlockReader::BlockReader()
    : blockStart(0), blockEnd(0), buffer(nullptr), partIndex(0), commMode(0),
      ivCachedFor(nullptr) {
  // reset deletes the buffer, so the initializer list must have set it to null first.
  reset();
}

BlockReader::~BlockReader() { delete[] buffer; }

// Drops the cached block and its memory but leaves ivKeptInputs alone: the file identities must
// outlast a reset, or a later dataset over the same input would have nothing to be compared with.
void BlockReader::reset() {
  blockStart = 0;
  blockEnd = 0;
  delete[] buffer;
  buffer = nullptr;
  partIndex = 0;
  commMode = 0;
  ivCachedFor = nullptr;
}

namespace {
BlockReader::RefillHook gRefillHook = nullptr;
}  // namespace

// Hands back the hook it replaces, so that a caller can restore it afterwards. The hook is shared
// by all readers of the process.
BlockReader::RefillHook BlockReader::setRefillHook(RefillHook hook) {
  const RefillHook previous = gRefillHook;
  gRefillHook = hook;
  return previous;
}

const BlockReader::KeptInput* BlockReader::keptInput(const std::string& fileName) const {
  // The pointer returned leads into the vector and is good only until keepDataFiles appends
  // another input.
  for (const KeptInput& input : ivKeptInputs) {
    if (input.fileName == fileName) return &input;
  }
  return nullptr;
}

int32_t BlockReader::keepDataFiles(const std::string& fileName,
                                   const std::vector<QELAXDataFileIdentity>& files) {
  const KeptInput* input = keptInput(fileName);
  // The first sight of an input is stored and counts as unchanged; later calls are compared with
  // that first list, which is not updated.
  if (input == nullptr) {
    ivKeptInputs.push_back(KeptInput{fileName, files});
    return -1;
  }
  const size_t common = std::min(input->files.size(), files.size());
  for (size_t i = 0; i < common; ++i) {
    if (input->files[i] != files[i]) return static_cast<int32_t>(i);
  }
  // If one list is longer, the first file without a partner is the changed one: with 3 files kept
  // and 4 given, all common ones equal, the answer is index 3.
  return input->files.size() == files.size() ? -1 : static_cast<int32_t>(common);
}

bool BlockReader::readRow(std::vector<double>& out, int64_t r, int32_t n,
                          QELAXFileHandleStorage& handle, int64_t totalSize,
                          const std::string& fileName, const std::vector<int64_t>& partSizes) {
  // locateRow points into the reader's own buffer, which the next refill overwrites, so the row is
  // copied out at once. Rows are appended to out; what it already holds stays.
  const double* first = locateRow(r, n, handle, totalSize, fileName, partSizes);
  if (first == nullptr) return false;
  out.insert(out.end(), first, first + n);
  return true;
}

bool BlockReader::copyRowSlow(double* out, int64_t r, int32_t n, QELAXFileHandleStorage& handle,
                              int64_t totalSize, const std::string& fileName,
                              const std::vector<int64_t>& partSizes) {
  const double* first = locateRow(r, n, handle, totalSize, fileName, partSizes);
  if (first == nullptr) return false;
  std::memcpy(out, first, static_cast<size_t>(n) * sizeof(double));
  return true;
}

const double* BlockReader::locateRow(int64_t r, int32_t n, QELAXFileHandleStorage& handle,
                                     int64_t totalSize, const std::string& fileName,
                                     const std::vector<int64_t>& partSizes) {
  // A row no larger than a block is what lets a single refill, which begins at the row itself,
  // make it available whole.
  if (n <= 0 || int64_t(n) * 8 > cvBlockSize) {
    fatalMessage("Row of " + std::to_string(n) + " values does not fit the block of " +
                     std::to_string(cvBlockSize) + " bytes",
                 __LINE__);
  }
  if (r > 0 && r % cvProgressRows == 0) std::cout << " Row num = " << r << std::endl;
  const int64_t rowBytes = int64_t(n) * 8;
  // Rows beyond the data; a row number so large that its offset overflows
  // lies beyond it too (no division on this per-row path).
  int64_t offset = 0;
  // Answers null for the end of the data, which is the normal end of a scan and no error. The
  // multiplication is checked because a wrapped offset could fall back inside the data and deliver
  // a wrong row.
  if (r < 0 || __builtin_mul_overflow(r, rowBytes, &offset) || offset >= totalSize) {
    return nullptr;
  }
  if (buffer == nullptr || ivCachedFor != &handle || offset < blockStart ||
      offset + rowBytes - 1 > blockEnd) {
    // Reached when there is no block, the block was read for another handle, or the row is not
    // entirely inside it. blockEnd is the offset of the last byte held, hence the -1 in the test.
    // A row cut off at the end of a block fails that test and starts the next block.
    loadBlock(r, rowBytes, handle, totalSize, fileName, partSizes);
  }
  // Byte distance divided by 8 is an index into doubles: with blockStart 240, the row at offset
  // 288 begins at buffer[6]. The pointer holds until the next refill or reset.
  return buffer + (offset - blockStart) / 8;
}

void BlockReader::loadBlock(int64_t r, int64_t b, QELAXFileHandleStorage& handle,
                            int64_t totalSize, const std::string& fileName,
                            const std::vector<int64_t>& partSizes) {
  // Allocated at the first refill and reused until reset, so a reader that never reads costs no
  // buffer.
  if (buffer == nullptr) buffer = new double[cvBlockSize / 8];
  // Whatever happens below, the old block is gone.
  ivCachedFor = nullptr;
  blockStart = 0;
  blockEnd = 0;

  // Cannot overflow, as locateRow has checked the same product.
  const int64_t d = r * b;
  std::string name;
  size_t index = 0;        // of the file among the input's files
  int64_t inFile = d;      // offset of the row inside its file
  int64_t fileEnd = totalSize;  // offset, in the whole data, where that file ends
  if (partSizes.empty()) {
    name = fileName;
  } else {
    int64_t sum = 0;
    int32_t found = -1;
    for (size_t i = 0; i < partSizes.size(); ++i) {
      sum += partSizes[i];
      // Strictly greater, so that empty parts are passed over. With sizes 80, 0 and 160 and d = 80
      // the sums are 80, 80 and 240, and part 2 is found.
      if (sum > d) {
        found = static_cast<int32_t>(i);
        break;
      }
    }
    if (found < 0) {
      dataFileError(fileName, "No input data file part holds offset " + std::to_string(d) +
                                  " !!");
    }
    partIndex = found;
    index = static_cast<size_t>(found);
    name = partFileName(fileName, found);
    // The sum without the found part is where that part begins in the whole data: in the example
    // with 80, 0 and 160 this is 240 - 160 = 80, so d = 80 is offset 0 in its file.
    inFile = d - (sum - partSizes[static_cast<size_t>(found)]);
    fileEnd = sum;
  }
  // A row must lie whole in one file: never serve bytes beyond the end of
  // the data or across the seam of two parts.
  if (d + b > fileEnd) {
    dataFileError(name, "Row at offset " + std::to_string(inFile) +
                            " does not lie whole in the input data file !!");
  }
  // A block stops at the end of its file, so the next part is opened by a later refill. As the row
  // was found to end by fileEnd and fits a block, count is at least one whole row.
  const int64_t count = std::min<int64_t>(cvBlockSize, fileEnd - d);
  const std::string where = " at offset " + std::to_string(inFile) + " !!";

  // Runs before the file is opened, once per refill, with the file's name and the row's offset in
  // it.
  if (gRefillHook != nullptr) gRefillHook(name, inFile);
  MPI_File& file = handleOf(handle);
  // Opening on the world communicator is collective: each process must arrive here for the same
  // refill, or the others wait. The self communicator lets a process read on its own.
  const MPI_Comm comm = commMode == 1 ? MPI_COMM_WORLD : MPI_COMM_SELF;
  if (mpiFailed(qelaxMpiFileOpen(comm, name, MPI_MODE_RDONLY, &file))) {
    dataFileError(name, "Failed to open input data file" + where);
  }
  if (mpiFailed(MPI_File_seek(file, static_cast<MPI_Offset>(inFile), MPI_SEEK_SET))) {
    dataFileError(name, "Failed to seek in input data file" + where);
  }
  MPI_Status status;
  if (mpiFailed(MPI_File_read(file, buffer, static_cast<int>(count), MPI_CHAR, &status))) {
    dataFileError(name, "Failed to read input data file" + where);
  }
  int got = -1;
  // MPI_File_read succeeds on a short read too, so the count is compared explicitly; otherwise the
  // tail of the buffer would serve values of an older block.
  if (MPI_Get_count(&status, MPI_CHAR, &got) != MPI_SUCCESS || got != count) {
    dataFileError(name, "Short read of input data file (" + std::to_string(got) + " of " +
                            std::to_string(count) + " bytes)" + where);
  }
  if (mpiFailed(MPI_File_close(&file))) {
    dataFileError(name, "Failed to close input data file" + where);
  }
  // The bytes are those of the run's file only if the name still stands
  // for it after they were read.
  if (const KeptInput* input = keptInput(fileName)) {
    // An index beyond the kept list means that the input has gained a file since it was first
    // seen, which counts as a change.
    if (index >= input->files.size() || !input->files[index].isStill(name)) {
      dataFileChanged(name);
    }
  }
  // Set only now that opening, reading, closing and the identity check have succeeded.
  // ivCachedFor, null until here, is what makes locateRow accept the block.
  blockStart = d;
  blockEnd = d + count - 1;
  ivCachedFor = &handle;
}

// ---------------------------------------------------------------------------
// QELAXBinaryInputDataset: object operations
// ---------------------------------------------------------------------------

QELAXBinaryInputDataset::QELAXBinaryInputDataset()
    : ivNumColumns(0),
      ivFileHandle(),
      ivRank(0),
      ivNumProcs(1),
      ivCurrentRow(0),
      ivFirstRow(0),
      ivLastRow(-1),
      ivTotalSize(0),
      ivLineNumberColumn(-1),
      ivBlockReader(nullptr),
      ivSamplingRate(1.0),
      ivScanType(0),
      ivRangeFirst(0),
      ivRangeLast(-1),
      ivGroupKey(0),
      ivPartitioned(0),
      ivHeaderSeen(0),
      ivSparseEnd(0),
      ivTargetColumn(-1),
      ivFieldsOf(nullptr),
      ivRandomState(0),
      ivCommMode(0),
      ivOwnerLine(0),
      ivOwnerLineKnown(0),
      ivOwnerLineMine(0) {
  // The storage is raw bytes, so the handle must be given its null value explicitly.
  handleOf(ivFileHandle) = MPI_FILE_NULL;
}

// setScanType registered this object and the address of ivCurrentRow as the source of row numbers;
// that registration must go before the memory does.
QELAXBinaryInputDataset::~QELAXBinaryInputDataset() { qelaxClearInputRowSource(this); }

void QELAXBinaryInputDataset::placeRow(const void* source, int64_t row, std::string& file,
                                       int64_t& rowInFile, int64_t& offset) {
  // Called back through the pointer registered by setScanType, hence the untyped source. row
  // counts from 1 over the whole data; the answer counts from 1 inside the file. With 3 columns,
  // row 3 of an unpartitioned input lies at offset 48, and 48 / 24 + 1 is 3 again.
  const QELAXBinaryInputDataset& dataset = *static_cast<const QELAXBinaryInputDataset*>(source);
  const int64_t rowBytes = 8 * int64_t(dataset.ivNumColumns);
  dataset.locateRow(row - 1, rowBytes, file, offset);
  rowInFile = rowBytes > 0 ? offset / rowBytes + 1 : row;
}

void QELAXBinaryInputDataset::copyFrom(const QELAXObject* other, QELAX_ENV_DECL) {
  QELAXInputDataset::copyFrom(other, QELAX_ENV);
  if (other != nullptr) fatalMessage("Function/Feature not yet implemented", __LINE__);
}

void QELAXBinaryInputDataset::transferFrom(QELAXObject* other, QELAX_ENV_DECL) {
  QELAXInputDataset::transferFrom(other, QELAX_ENV);
  if (other != nullptr) fatalMessage("Function/Feature not yet implemented", __LINE__);
}

void QELAXBinaryInputDataset::createDataPoint(QELAXObjPtr<QELAXDataPoint>& out, QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXDataPoint, out, QELAX_ENV);
}

int32_t QELAXBinaryInputDataset::getColumnUsage(int32_t column) const {
  // Columns count from 1 here, while the vectors behind them count from 0.
  QELAX_ASSERT(column >= 1 && column <= static_cast<int32_t>(ivColumnPurposes.size()));
  switch (ivColumnPurposes[static_cast<size_t>(column - 1)]) {
    case kExplanatory:
      return 2;
    case kTarget:
      return 1;
    case kLineNumber:
      return 7;
    default:
      fatalMessage("Function/Feature not yet implemented", __LINE__);
  }
}

// ---------------------------------------------------------------------------
// initialize
// ---------------------------------------------------------------------------

int32_t QELAXBinaryInputDataset::initialize(const char* fileName,
                                            QELAXObjPtr<QELAXDataPoint>& dataPoint, int32_t rank,
                                            int32_t numProcs, QELAX_ENV_DECL) {
  ivRank = rank;
  ivNumProcs = numProcs;
  ivScanType = 0;
  // Depends on ivScanType, so it has to follow the assignment above.
  selectPassState();
  ivSamplingRate = 1.0;
  ivHeaderSeen = 0;
  ivSparseEnd = 0;
  ivFileName = fileName != nullptr ? fileName : "";
  if (dataPoint.get() == nullptr) fatalMessage("datapointPtr cannot be NULL \n", __LINE__);
  QELAX_ASSERT_CAUSE(numProcs >= 1 && rank >= 0 && rank < numProcs,
                     "The process's rank must lie within the job");
  // A second initialize starts from nothing rather than appending columns.
  ivColumnNames.clear();
  ivColumnTypes.clear();
  ivColumnPurposes.clear();
  ivPartSizes.clear();
  ivFileIdentities.clear();
  ivColumnFields.clear();
  ivFieldsOf = nullptr;
  // The reader may hold a block of another input.
  if (ivBlockReader != nullptr) ivBlockReader->reset();
  // One seed per dataset, different on every process.
  const uint64_t ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  // Multiplying by an odd constant maps different ranks to different 64-bit numbers, so processes
  // that start in the same millisecond still get different seeds. Rank 0 uses the clock value as
  // it is.
  ivRandomState = ms ^ (static_cast<uint64_t>(rank) * 0xD1B54A32D192ED03ull);

  // Runs on every rank and before any column is known; whether the sizes are whole rows can
  // therefore only be tested later, in setScanType.
  measureDataFiles();

  QELAXDataPoint& point = *dataPoint;
  if (rank == 0) {
    if (readColumnFile(QELAX_ENV) == 0) {
      terminatingReport(cvInfoFileErrorCode, infoFileName(ivFileName),
                        "Failed to open input data file info !!");
    }
  } else {
    ivLineNumberColumn = -1;
    ivTargetColumn = -1;
    // Ranks other than 0 do not open the column file: they take names, types and purposes from the
    // fields the data point already has. The caller must have filled it before this call, or the
    // check for an empty column list below ends the run.
    const int32_t n = point.getNumFields();
    for (int32_t i = 1; i <= n; ++i) {
      const QELAXField* field = point.getField(i);
      QELAX_ASSERT(field != nullptr);
      ivColumnNames.push_back(field->getName());
      ivColumnTypes.push_back(field->getType() == QELAXField::kNumeric ? kNumericColumn
                                                                       : kCategoricalColumn);
      ivColumnPurposes.push_back(field->getPurpose());
      // The numbers are those getColumnUsage assigns on rank 0: 7 for the line number and 1 for
      // the target. Fields are numbered from 1, the stored column from 0.
      if (field->getPurpose() == 7) ivLineNumberColumn = i - 1;
      if (field->getPurpose() == 1) ivTargetColumn = i - 1;
    }
  }

  if (ivColumnNames.empty()) {
    terminatingReport(cvInfoFileErrorCode, infoFileName(ivFileName),
                      "Input data file info names no columns !!");
  }
  if (ivColumnNames.size() > static_cast<size_t>(cvMaxColumns)) {
    terminatingReport(cvInfoFileErrorCode, infoFileName(ivFileName),
                      "Input data file info names more than " + std::to_string(cvMaxColumns) +
                          " columns !!");
  }
  ivNumColumns = static_cast<int32_t>(ivColumnNames.size());
  // A sparse record has 4 values, which can be more than the number of columns; with this reserve
  // fetchRow changes between both widths without a new allocation.
  ivRow.reserve(static_cast<size_t>(ivNumColumns) + 4);
  ivLastCatValue.assign(static_cast<size_t>(ivNumColumns), 0.0);
  // Empty texts mark the cache as unfilled, so a second initialize cannot reuse a text made for
  // another input's column.
  ivLastCatText.assign(static_cast<size_t>(ivNumColumns), QELAXSymbol());

  if (rank == 0) {
    for (int32_t i = 0; i < ivNumColumns; ++i) {
      // Fields are added in the order of the columns, which is the order in which the other ranks
      // read them back from a data point.
      const QELAXSymbol& name = ivColumnNames[static_cast<size_t>(i)];
      const int32_t purpose = ivColumnPurposes[static_cast<size_t>(i)];
      QELAXObjPtr<QELAXField> field;
      switch (ivColumnTypes[static_cast<size_t>(i)]) {
        case kNumericColumn: {
          QELAXOwnPtr<QELAXNumField> site(QELAX_ENV, __FILE__, __LINE__, "");
          QELAXNumField* made =
              site.adoptNew(new (std::nothrow) QELAXNumField(name, name, QELAX_ENV)).release();
          if (purpose == kLineNumber) made->detachValueProducer();
          field.reset(made);
          break;
        }
        case kCategoricalColumn: {
          QELAXOwnPtr<QELAXCatField> site(QELAX_ENV, __FILE__, __LINE__, "");
          QELAXCatField* made =
              site.adoptNew(new (std::nothrow) QELAXCatField(name, name, QELAX_ENV)).release();
          if (purpose == kLineNumber) made->detachValueProducer();
          field.reset(made);
          break;
        }
        default:
          fatalMessage("Unknown Column Type \n", __LINE__);
      }
      field->setPurpose(getColumnUsage(i + 1));
      point.addField(field, QELAX_ENV);
    }
  }

  // Until a scan type is selected the rows are those of type 0.
  const int64_t rows = ivTotalSize / (8 * int64_t(ivNumColumns));
  // Each process gets q rows and the last one the remainder too. For 10 rows and 3 processes q is
  // 3: rows 0 to 2, 3 to 5 and 6 to 9. With fewer rows than processes q is 0, so the last process
  // has them all and the others have an empty range, from 0 to -1.
  const int64_t q = rows / ivNumProcs;
  ivFirstRow = int64_t(ivRank) * q;
  ivLastRow = ivFirstRow + q - 1 + (ivRank == ivNumProcs - 1 ? rows % ivNumProcs : 0);
  ivCurrentRow = ivFirstRow;
  return 1;
}

void QELAXBinaryInputDataset::measureDataFiles() {
  if (ivPartitioned != 0) {
    ivTotalSize = 0;
    for (int64_t i = 0; i < std::numeric_limits<int32_t>::max(); ++i) {
      const std::string name = partFileName(ivFileName, i);
      // The parts end at the first one that does not exist; one that
      // exists must be readable, and no part may follow a missing one.
      struct stat st;
      if (::stat(name.c_str(), &st) != 0) {
        // Only a name that does not exist may end the list. A part that cannot be examined for
        // another reason, such as a directory without permission, would otherwise cut the data
        // short silently.
        if (errno != ENOENT) dataFileError(name, "Failed to open input data file !!");
        // Looks for a gap: if parts 0, 1 and 3 exist, the loop stops at 2, finds 3 in the
        // directory and reports the missing part instead of running on two thirds of the input.
        const int64_t later = laterPartNumber(ivFileName, i);
        if (later >= 0) {
          dataFileError(name, "Input data file part " + name + " is missing, but part " +
                                  partFileName(ivFileName, later) + " exists !!");
        }
        break;
      }
      const std::string kind = notRegularKind(name);
      if (!kind.empty()) dataFileError(name, "Input data file is " + kind + ", not a regular file !!");
      // The sizes are kept one per part in order, as the offset searches in loadBlock and
      // locateRow add them up. An empty part is kept as well, so that index and part number stay
      // the same.
      ivPartSizes.push_back(measureFile(name));
      ivTotalSize += ivPartSizes.back();
      noteDataFile(name, ivPartSizes.back());
    }
    // Holds both when part 0 does not exist and when all parts are empty.
    if (ivTotalSize == 0) dataFileError(ivFileName, "Failed to open input data file !!");
  } else {
    const std::string kind = notRegularKind(ivFileName);
    if (!kind.empty()) {
      dataFileError(ivFileName, "Input data file is " + kind + ", not a regular file !!");
    }
    ivTotalSize = measureFile(ivFileName);
    noteDataFile(ivFileName, ivTotalSize);
  }
  // The run's earlier datasets over this input (this process's earlier
  // passes) saw the same files.
  if (ivBlockReader != nullptr) {
    // The reader is what successive datasets share, so it remembers the identities. The first
    // dataset over an input records them; a later one gets the index of the first file that
    // differs.
    const int32_t changed = ivBlockReader->keepDataFiles(ivFileName, ivFileIdentities);
    if (changed >= 0) dataFileChanged(dataFileName(static_cast<size_t>(changed)));
  }
}

void QELAXBinaryInputDataset::noteDataFile(const std::string& name, int64_t size) {
  QELAXDataFileIdentity identity;
  // The identity is taken after the file was measured. If the sizes disagree, the file was changed
  // between the two steps, and neither figure can be relied on.
  if (!QELAXDataFileIdentity::of(name, identity) || identity.size != size) dataFileChanged(name);
  ivFileIdentities.push_back(identity);
}

std::string QELAXBinaryInputDataset::dataFileName(size_t index) const {
  return ivPartitioned != 0 ? partFileName(ivFileName, static_cast<int64_t>(index)) : ivFileName;
}

void QELAXBinaryInputDataset::checkDataFilesUnchanged() const {
  // Compares against the identities noted at initialize, in the same order, so the index alone
  // gives the file name.
  for (size_t i = 0; i < ivFileIdentities.size(); ++i) {
    const std::string name = dataFileName(i);
    if (!ivFileIdentities[i].isStill(name)) dataFileChanged(name);
  }
  // A part that appeared after the last one would be read by the next
  // dataset over the input.
  if (ivPartitioned != 0 && !ivFileIdentities.empty()) {
    const std::string next = dataFileName(ivFileIdentities.size());
    struct stat st;
    if (::stat(next.c_str(), &st) == 0) dataFileChanged(next);
  }
}

int32_t QELAXBinaryInputDataset::readColumnFile(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const std::string info = infoFileName(ivFileName);
  const std::string kind = notRegularKind(info);
  // A missing column file passes this test with an empty kind and makes fopen fail, which the
  // caller reports on the returned 0.
  if (!kind.empty()) {
    terminatingReport(cvInfoFileErrorCode, info,
                      "Input data file info is " + kind + ", not a regular file !!");
  }
  FILE* in = std::fopen(info.c_str(), "rb");
  if (in == nullptr) return 0;
  ivLineNumberColumn = -1;
  ivTargetColumn = -1;
  // Finds a repeated name without searching the columns read so far; resolveFields and
  // setValueRule look columns up by name and need it to be unique.
  std::unordered_set<std::string> seen;
  std::string line;
  std::string words[3];
  int32_t lineNumber = 0;
  bool atEnd = false;
  while (!atEnd) {
    // One line, its break not included; the last line counts even without
    // a break.
    line.clear();
    bool tooLong = false;
    bool hasNul = false;
    int c = 0;
    while ((c = std::getc(in)) != EOF && c != '\n') {
      if (c == '\0') hasNul = true;
      // Tested before the character is added, so a line of exactly cvMaxLineLength characters is
      // accepted and the next character, unless it is the line break, makes it too long. This also
      // bounds the memory a file without line breaks can take.
      if (line.size() >= static_cast<size_t>(cvMaxLineLength)) {
        tooLong = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    }
    if (c == EOF) {
      atEnd = true;
      // getc answers EOF for a read error too; without this test a failing disk would look like a
      // shorter list of columns.
      if (std::ferror(in) != 0) {
        std::fclose(in);
        terminatingReport(cvInfoFileErrorCode, info, "Failed to read input data file info !!");
      }
      // A file that ends in a line break leaves an empty rest, which is not a column. An empty
      // line further up is not skipped: it has no type word and ends the run below.
      if (line.empty()) break;
    }
    ++lineNumber;
    if (tooLong || hasNul) {
      std::fclose(in);
      terminatingReport(cvInfoFileErrorCode, info,
                        "Line " + std::to_string(lineNumber) + " of input data file info " +
                            (tooLong ? "is longer than " + std::to_string(cvMaxLineLength) +
                                           " characters !!"
                                     : "holds a NUL character !!"));
    }
    // Counted before the line is taken apart, so the limit also stops a huge file early.
    if (ivColumnNames.size() >= static_cast<size_t>(cvMaxColumns)) {
      std::fclose(in);
      terminatingReport(cvInfoFileErrorCode, info,
                        "Input data file info names more than " + std::to_string(cvMaxColumns) +
                            " columns !!");
    }
    const int32_t count = splitWords(line, words);
    int32_t type = 0;
    // The count is checked with each word because words still holds the previous line's text. For
    // "age Numeric" the third entry may read "Target" from the line before, and must not be used.
    if (count >= 2 && words[1] == "Numeric") type = kNumericColumn;
    if (count >= 2 && words[1] == "Categorical") type = kCategoricalColumn;
    if (type == 0) {
      std::fclose(in);
      fatalMessage("Unknown attribute type \n", __LINE__);
    }
    int32_t purpose = 0;
    if (count >= 3 && words[2] == "Explanatory") purpose = kExplanatory;
    if (count >= 3 && words[2] == "Target") purpose = kTarget;
    if (count >= 3 && words[2] == "LineNumber") purpose = kLineNumber;
    if (purpose == 0) {
      std::fclose(in);
      fatalMessage("Unknown attribute purpose \n", __LINE__);
    }
    if (!seen.insert(words[0]).second) {
      std::fclose(in);
      terminatingReport(cvInfoFileErrorCode, info,
                        "Column name " + words[0] + " occurs twice in input data file info (line " +
                            std::to_string(lineNumber) + ") !!");
    }
    const int32_t column = static_cast<int32_t>(ivColumnNames.size());
    ivColumnNames.emplace_back(words[0].c_str());
    ivColumnTypes.push_back(type);
    ivColumnPurposes.push_back(purpose);
    // Several lines may name a target; the last one is remembered here. The same holds for the
    // line number column.
    if (purpose == kTarget) ivTargetColumn = column;
    if (purpose == kLineNumber) ivLineNumberColumn = column;
  }
  std::fclose(in);
  return 1;
}

// ---------------------------------------------------------------------------
// Value rules
// ---------------------------------------------------------------------------

std::string QELAXBinaryInputDataset::getPartFileName(int32_t part) const {
  return partFileName(ivFileName, part);
}

std::vector<std::string> QELAXBinaryInputDataset::existingPartFiles(const std::string& name) {
  std::vector<std::string> parts;
  int64_t i = 0;
  while (i >= 0 && i < std::numeric_limits<int32_t>::max()) {
    std::string part = partFileName(name, i);
    struct stat st;
    if (::stat(part.c_str(), &st) != 0) {
      // Unlike measureDataFiles, this goes on over gaps: with parts 0, 1 and 5 on disk, 2 is
      // missing, the search jumps to 5, and after 6 is found missing as well the answer -1 ends
      // the loop. The number always grows, so the loop cannot stand still.
      i = laterPartNumber(name, i);
      continue;
    }
    parts.push_back(std::move(part));
    ++i;
  }
  return parts;
}

void QELAXBinaryInputDataset::setValueRule(const QELAXSymbol& column, int32_t rule,
                                           const std::string& role) {
  // The columns must be known, so initialize has to come first.
  int32_t found = -1;
  for (size_t i = 0; i < ivColumnNames.size(); ++i) {
    if (ivColumnNames[i] == column) found = static_cast<int32_t>(i);
  }
  QELAX_ASSERT_CAUSE(found >= 0, "A value rule names a column the input does not have");
  QELAX_ASSERT_CAUSE(rule == qelaxAnyValue || rule == qelaxNodeValue ||
                         rule == qelaxWholePartValue || rule == qelaxFiniteValue,
                     "Unknown value rule");
  // A column has at most one rule: an earlier one is removed before the new one is stored. Setting
  // qelaxAnyValue therefore just clears the column's rule.
  for (size_t i = 0; i < ivValueRules.size(); ++i) {
    if (ivValueRules[i].column == found) {
      ivValueRules.erase(ivValueRules.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (rule != qelaxAnyValue) ivValueRules.push_back(ValueRule{found, rule, role});
}

void QELAXBinaryInputDataset::locateRow(int64_t row, int64_t rowBytes, std::string& file,
                                        int64_t& offset) const {
  // Starts as an offset in the whole data. Without parts, or for a row beyond the last part, it
  // stays that way and the file is the input's plain name.
  offset = row * rowBytes;
  file = ivFileName;
  int64_t start = 0;
  for (size_t i = 0; i < ivPartSizes.size(); ++i) {
    // The strict comparison passes over empty parts, in step with the search in loadBlock, so that
    // a report names the file the row was really read from.
    if (offset < start + ivPartSizes[i]) {
      file = partFileName(ivFileName, static_cast<int64_t>(i));
      offset -= start;
      return;
    }
    start += ivPartSizes[i];
  }
}

void QELAXBinaryInputDataset::valueRuleError(size_t r, double value,
                                             const double* values) const {
  // r is an index into ivValueRules, not a column. The function relies on fetchRow having moved
  // ivCurrentRow on, so that the offending row is the one before it.
  const ValueRule& rule = ivValueRules[r];
  const int64_t rowBytes = 8 * int64_t(ivNumColumns);
  std::string file;
  int64_t offset = 0;
  locateRow(ivCurrentRow - 1, rowBytes, file, offset);
  // The row number counts from 1 within its file, so that it fits the byte offset next to it: with
  // 3 columns, offset 48 is row 3.
  std::string text = "Row " + std::to_string(offset / rowBytes + 1) + " at byte offset " +
                     std::to_string(offset);
  if (ivLineNumberColumn >= 0 && ivLineNumberColumn != rule.column) {
    // The row's line number (the caller of a network) tells whose row it is.
    std::string lineRole = "line number";
    for (const ValueRule& other : ivValueRules) {
      // If the line number column has a rule with a role, the report uses that name for it instead
      // of the general one.
      if (other.column == ivLineNumberColumn && !other.role.empty()) lineRole = other.role;
    }
    const double line = values[static_cast<size_t>(ivLineNumberColumn)];
    text += " (" + lineRole + " " + qelaxShortestNumberText(line) + ")";
  }
  text += ": the " + (rule.role.empty() ? std::string() : rule.role + " ") + "column " +
          std::string(ivColumnNames[static_cast<size_t>(rule.column)].text.c_str()) + " holds " +
          qelaxShortestNumberText(value);
  if (value == cvMissingValue) text += " (the missing-value mark)";
  if (rule.rule == qelaxNodeValue) {
    text += ", which is not a node number (a whole number from 0 to 18446744073709551615) !!";
  } else if (rule.rule == qelaxFiniteValue) {
    text += ", but the column needs a finite number in every row !!";
  } else {
    text += ", whose integer part does not fit a signed 64-bit integer !!";
  }
  dataFileError(file, text);
}

// ---------------------------------------------------------------------------
// Row selection
// ---------------------------------------------------------------------------

void QELAXBinaryInputDataset::setScanTypeWithRate(int32_t type, double rate) {
  // Stored first, because setScanType checks the rate for the sampling types.
  ivSamplingRate = rate;
  setScanType(type);
}

void QELAXBinaryInputDataset::checkWholeRows(int64_t rowBytes) const {
  const std::string unit = " is not a whole number of rows of " + std::to_string(rowBytes) +
                           " bytes !!";
  if (ivPartSizes.empty()) {
    if (ivTotalSize % rowBytes != 0) {
      dataFileError(ivFileName,
                    "Input data file size " + std::to_string(ivTotalSize) + unit);
    }
    return;
  }
  // Each part must hold whole rows by itself; a correct total is not enough. With rows of 24
  // bytes, parts of 20 and 28 bytes add up to two rows, yet one row would lie across the seam.
  for (size_t i = 0; i < ivPartSizes.size(); ++i) {
    if (ivPartSizes[i] % rowBytes != 0) {
      dataFileError(partFileName(ivFileName, static_cast<int64_t>(i)),
                    "Input data file size " + std::to_string(ivPartSizes[i]) + unit);
    }
  }
}

void QELAXBinaryInputDataset::setScanType(int32_t type) {
  ivScanType = type;
  if (type < 0 || type > 8) fatalMessage("ivScanType should be 0, 1, 2 or 3", __LINE__);
  // Follows the range check, as commModeOf ends the run on a type it does not know.
  selectPassState();
  // Type 3 delivers no rows, so neither the file sizes nor the positions matter to it.
  if (type == 3) return;
  QELAX_ASSERT_CAUSE(ivNumColumns > 0, "The dataset must be initialized before its scan type is set");

  if (type == 4 || type == 7) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(ivSamplingRate >= 0.0 && ivSamplingRate < 10.0)) {
      fatalMessage("Sampling rate " + std::to_string(ivSamplingRate) +
                       " must be a number of at least 0 and below 10",
                   __LINE__);
    }
  }
  if ((type == 5 || type == 7 || type == 8) && ivLineNumberColumn < 0) {
    fatalMessage("Sparse mode requires a line number column in the data. No such column detected.",
                 __LINE__);
  }
  if (type == 8 && ivTargetColumn < 0) {
    fatalMessage("Sparse mode requires a target column in the data. No such column detected.",
                 __LINE__);
  }

  // Type 8 counts in records of 4 values, not in rows of all columns. From here on, row numbers of
  // that type, including ivFirstRow and ivLastRow, are record numbers.
  const int64_t rowBytes = type == 8 ? 32 : 8 * int64_t(ivNumColumns);
  checkWholeRows(rowBytes);
  const int64_t rows = ivTotalSize / rowBytes;
  const int64_t q = rows / ivNumProcs;
  const int64_t m = rows % ivNumProcs;
  // The same split as in initialize: equal shares, with the remainder going to the last rank.
  const int64_t ownFirst = int64_t(ivRank) * q;
  const int64_t ownLast = ownFirst + q - 1 + (ivRank == ivNumProcs - 1 ? m : 0);

  switch (type) {
    case 0:
    case 8:
      ivFirstRow = ownFirst;
      ivLastRow = ownLast;
      break;
    case 1:
      ivFirstRow = 0;
      ivLastRow = rows - 1;
      // Here the own share is what getNextRecord leaves out, while the scan itself runs over all
      // rows.
      ivRangeFirst = ownFirst;
      ivRangeLast = ownLast;
      break;
    case 7:
      ivFirstRow = 0;
      ivLastRow = rows - 1;
      ivGroupKey = 0;
      break;
    default:  // 2, 4, 5, 6
      ivFirstRow = 0;
      ivLastRow = rows - 1;
      break;
  }
  // The world communicator's collective opens must happen at the same rows
  // on every process: all start from an empty block.
  if ((type == 1 || type == 2 || type == 6) && ivBlockReader != nullptr) ivBlockReader->reset();
  // Setting ivFieldsOf to null below makes the next record look its fields up again, even if the
  // data point is the same object.
  ivCurrentRow = ivFirstRow;
  ivHeaderSeen = 0;
  ivSparseEnd = 0;
  ivFieldsOf = nullptr;
  // The pass's rows come from here: ivCurrentRow holds the 1-based number
  // of the row being delivered.
  qelaxSetInputRowSource(this, &ivCurrentRow, &placeRow);
}

bool QELAXBinaryInputDataset::restartScan() {
  // Goes back to the first row under the scan type already set. The random state is not rewound,
  // so a repeated sampling pass draws anew and can choose other rows.
  ivCurrentRow = ivFirstRow;
  ivSparseEnd = 0;
  ivHeaderSeen = 0;
  ivFieldsOf = nullptr;
  return true;
}

uint32_t QELAXBinaryInputDataset::nextDraw() {
  // Takes the upper half of the 64-bit draw.
  return static_cast<uint32_t>(splitMix64(ivRandomState) >> 32);
}

int64_t QELAXBinaryInputDataset::sampleSkipCount() {
  if (ivSamplingRate >= 10.0) return -1;
  if (!(ivSamplingRate >= 0.0)) {
    fatalMessage("Sampling rate " + std::to_string(ivSamplingRate) +
                     " must be a number of at least 0 and below 10",
                 __LINE__);
  }
  // Starts at -1 because the accepted draw is counted as well: success at the first draw gives 0
  // rows to skip.
  int64_t k = -1;
  double x = 0.0;
  do {
    // Draws are steps of 0.001 from 0 to 0.999. A rate of 1 accepts each of them, so nothing is
    // skipped; 0.25 accepts 0 to 0.250, which is 251 of 1000 values, and skips about 3 rows
    // between two samples. Rate 0 still accepts the draw 0, so the loop can end.
    x = static_cast<double>(nextDraw() % 1000u) / 1000.0;
    ++k;
  } while (!(x <= ivSamplingRate));
  return k;
}


// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

namespace {

// The block reader's communicator under a scan type: world for the types
// that read every row on every process (their collective opens then meet),
// self for the others, -1 (left as it is) for type 3, which reads nothing.
int32_t commModeOf(int32_t scanType) {
  switch (scanType) {
    case 1:
    case 2:
    case 6:
      return 1;
    case 0:
    case 4:
    case 5:
    case 7:
    case 8:
      return 0;
    case 3:
      return -1;
    default:
      fatalMessage("Function/Feature not yet implemented", __LINE__);
  }
}

}  // namespace

void QELAXBinaryInputDataset::selectPassState() {
  // The mode is worked out once per scan type, which keeps the switch out of the per-row path.
  // ivOwnerLineKnown is cleared along with it, so that nothing noted for a line in an earlier pass
  // is carried on.
  ivCommMode = commModeOf(ivScanType);
  ivOwnerLineKnown = 0;
}

inline bool QELAXBinaryInputDataset::fetchRow() {
  // Set before each read because the mode belongs to the reader, and other datasets may use the
  // same one.
  if (ivCommMode >= 0) ivBlockReader->setCommMode(ivCommMode);
  const int32_t n = ivScanType == 8 ? 4 : ivNumColumns;
  // Resizes only when the width changes, as between full rows and sparse records of 4 values.
  if (ivRow.size() != static_cast<size_t>(n)) ivRow.assign(static_cast<size_t>(n), 0.0);
  if (!ivBlockReader->copyRow(ivRow.data(), ivCurrentRow, n, ivFileHandle, ivTotalSize,
                              ivFileName, ivPartSizes)) {
    return false;
  }
  // Advances only after a successful read. From here until the next fetch, the row in ivRow is
  // ivCurrentRow - 1, which callers and error reports build on.
  ++ivCurrentRow;
  return true;
}

void QELAXBinaryInputDataset::resolveFields(QELAXDataPoint& dataPoint) {
  // Looks each column's field up by name once, so that the row loop can go by index. The type is
  // checked here because putValue later trusts the field to match its column.
  ivColumnFields.assign(static_cast<size_t>(ivNumColumns), nullptr);
  for (int32_t i = 0; i < ivNumColumns; ++i) {
    const QELAXSymbol& name = ivColumnNames[static_cast<size_t>(i)];
    QELAXField* field = dataPoint.getFieldByName(name);
    if (field == nullptr) {
      fatalMessage("Input column " + std::string(name.text.c_str()) +
                       " has no field in the data point",
                   __LINE__);
    }
    const int32_t expected = ivColumnTypes[static_cast<size_t>(i)] == kNumericColumn
                                 ? QELAXField::kNumeric
                                 : QELAXField::kCategorical;
    if (field->getType() != expected) {
      fatalMessage("Input column " + std::string(name.text.c_str()) +
                       " does not have the type of its field in the data point",
                   __LINE__);
    }
    ivColumnFields[static_cast<size_t>(i)] = field;
  }
  // Set last: a data point counts as resolved only when all of its columns have a field. The
  // pointers are not owned and hold only for this data point, which is why callers compare its
  // address.
  ivFieldsOf = &dataPoint;
}

void QELAXBinaryInputDataset::setColumnValue(int32_t column, double value) {
  const size_t c = static_cast<size_t>(column);
  // The cached value and text belong to the column, so consecutive rows that repeat a category
  // share one text.
  putValue(ivColumnFields[c], value, ivLastCatValue[c], ivLastCatText[c]);
}

inline void QELAXBinaryInputDataset::fillRow() {
  // The vectors are reached through plain pointers taken once, outside the loop over the columns.
  // Needs a full row in ivRow and resolved fields; a sparse record of 4 values must not come here.
  const double* values = ivRow.data();
  QELAXField* const* fields = ivColumnFields.data();
  double* lastValues = ivLastCatValue.data();
  QELAXSymbol* lastTexts = ivLastCatText.data();
  for (int32_t i = 0; i < ivNumColumns; ++i) {
    putValue(fields[i], values[i], lastValues[i], lastTexts[i]);
  }
}

bool QELAXBinaryInputDataset::canScanRows(const QELAXDataPoint& dataPoint) {
  // Decides whether rows can be taken as plain numbers instead of one record at a time. The
  // sampling types 4 and 7 and the sparse type 8 are out, as is type 3.
  switch (ivScanType) {
    case 0:
    case 1:
    case 2:
    case 5:
    case 6:
      break;
    default:
      return false;
  }
  if (ivBlockReader == nullptr || ivNumColumns <= 0) return false;
  // Every field must take a value in every row (names are unique, so the
  // columns' fields are as many distinct fields).
  if (dataPoint.getIndexList().getSize() > 0 || dataPoint.getNumFields() != ivNumColumns) {
    return false;
  }
  // Only resolves the fields, for which the constant data point has to be made writable; no value
  // is set.
  if (ivFieldsOf != &dataPoint) resolveFields(const_cast<QELAXDataPoint&>(dataPoint));
  constexpr int32_t kPerRecord = QELAXField::kDistributionCounts |
                                 QELAXField::kDistributionSamples | QELAXField::kResetHook;
  for (const QELAXField* field : ivColumnFields) {
    const int32_t hooks = field->getRecordHooks();
    // One field is enough to refuse: it must be numeric, ask for no work per record, have the
    // kBinIndexZero hook and hold no channel values.
    if (field->getType() != QELAXField::kNumeric || (hooks & kPerRecord) != 0 ||
        (hooks & QELAXField::kBinIndexZero) == 0 || field->ivChannelNumValues.getSize() > 0) {
      return false;
    }
  }
  return true;
}

void QELAXBinaryInputDataset::corruptRecord(const char* what, int64_t record) const {
  std::string name;
  int64_t offset = 0;
  // Sparse records are 32 bytes long whatever the number of columns.
  locateRow(record, 32, name, offset);
  dataFileError(name, std::string("Corrupt sparse record at offset ") + std::to_string(offset) +
                          ": " + what + " !!");
}

int32_t QELAXBinaryInputDataset::readSparseRow(QELAXDataPoint& dataPoint, QELAX_ENV_DECL) {
  // The header: the first record whose third value is 0 (a process whose
  // block starts inside a row skips to the next row); after a row the very
  // next record.
  if (ivHeaderSeen == 0) {
    do {
      // A first header beyond the block belongs to the next process: the
      // search ends at the block's end rather than reading on through the
      // rest of a long row.
      if (!fetchRow() || ivCurrentRow - 1 > ivLastRow) {
        ivSparseEnd = 1;
        return -1;
      }
    } while (ivRow[2] != 0.0);
    // Once aligned, rows follow each other without gaps, so the search is not repeated and
    // anything but a header is reported as corrupt.
    ivHeaderSeen = 1;
  } else {
    if (!fetchRow()) {
      ivSparseEnd = 1;
      return -1;
    }
    if (ivRow[2] != 0.0) corruptRecord("a row header was expected", ivCurrentRow - 1);
  }
  // Kept because ivCurrentRow moves on, while the checks of key and count must name the header's
  // record.
  const int64_t header = ivCurrentRow - 1;
  if (!truncatesInto(ivRow[1], double(std::numeric_limits<int32_t>::max()))) {
    corruptRecord("the row key is not a whole number from 0 to 2147483647", header);
  }
  const int32_t key = static_cast<int32_t>(ivRow[1]);
  // A row that runs past the end of the data is dropped below, as an
  // incomplete row.
  if (!truncatesInto(ivRow[3], double(std::numeric_limits<int32_t>::max()))) {
    corruptRecord("the entry count is not a whole number from 0 to 2147483647", header);
  }
  const int32_t n = static_cast<int32_t>(ivRow[3]);

  // Only after the header has been accepted, so a scan that ends while looking for one leaves the
  // previous list in place.
  dataPoint.clearIndexList(QELAX_ENV);
  for (int32_t i = 0;; ++i) {
    if (!fetchRow()) {
      ivSparseEnd = 1;
      return -1;
    }
    // The record after the n entries carries the target, so a row takes n + 2 records: with n = 2
    // they are the header, the entries at i = 0 and 1, and the target at i = 2. With n = 0 the
    // target follows the header directly.
    if (i == n) {
      const double target = ivRow[3];
      QELAXField* field = ivColumnFields[static_cast<size_t>(ivTargetColumn)];
      if (field->getType() == QELAXField::kNumeric) {
        field->setValue(target);
      } else {
        setColumnValue(ivTargetColumn, target);
      }
      // ivCurrentRow already stands on the next header. A row that begins in this process's block
      // is read to its end even beyond ivLastRow; the next one belongs to the process that
      // follows. If the block ends at record 9, a row from record 8 to 12 is still delivered here,
      // and then the scan ends.
      if (ivCurrentRow > ivLastRow) ivSparseEnd = 1;
      return key;
    }
    // The limit is the last column counted from 0; it keeps the index into ivColumnFields in
    // range. The index list below counts from 1, hence column + 1 there.
    if (!truncatesInto(ivRow[2], double(ivNumColumns - 1))) {
      corruptRecord("the column number is not a column of the data", ivCurrentRow - 1);
    }
    const int32_t column = static_cast<int32_t>(ivRow[2]);
    setColumnValue(column, ivRow[3]);
    // Only the entries that carry a value are listed.
    if (ivRow[3] != cvMissingValue) dataPoint.appendIndex(column + 1, QELAX_ENV);
  }
}

int32_t QELAXBinaryInputDataset::getNextRecord(QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                               QELAX_ENV_DECL) {
  if (ivScanType == 4) {
    const int64_t k = sampleSkipCount();
    // Skipped before the test for the end, so a jump past the last row ends the scan. Skipped rows
    // are not read at all.
    if (k > 0) ivCurrentRow += k;
  }
  if (ivScanType == 8) {
    // Type 8 has its own end mark because a row may run past ivLastRow, so the position alone does
    // not tell whether the scan is over.
    if (ivSparseEnd != 0) return -1;
  } else if (ivCurrentRow > ivLastRow) {
    return -1;
  }
  if (ivScanType == 3) return -1;
  if (ivScanType < 0 || ivScanType > 8) fatalMessage("Unknown sampling mode.", __LINE__);
  if (dataPoint.get() == nullptr) fatalMessage("datapointPtr cannot be NULL \n", __LINE__);
  QELAX_ASSERT_CAUSE(ivBlockReader != nullptr, "The dataset has no block reader");
  QELAXDataPoint& point = *dataPoint;
  // Callers may pass a different data point from one record to the next; the cached field pointers
  // are then looked up again.
  if (ivFieldsOf != &point) resolveFields(point);

  switch (ivScanType) {
    case 0:
    case 2:
    case 4:
    case 6:
      if (!fetchRow()) return -1;
      break;
    case 1:
      // The own rows are fetched and dropped, not jumped over, so that this process opens blocks
      // at the same rows as the others. With 10 rows on 3 processes, rank 1 drops rows 3 to 5 and
      // delivers 0 to 2 and 6 to 9.
      do {
        if (!fetchRow()) return -1;
      } while (ivCurrentRow - 1 >= ivRangeFirst && ivCurrentRow - 1 <= ivRangeLast);
      break;
    case 5: {
      const size_t lc = static_cast<size_t>(ivLineNumberColumn);
      // All processes go through the same rows, and each passes over those whose line is not its
      // own. The loop ends at the end of the data, as fetchRow then fails.
      do {
        if (!fetchRow()) return -1;
      } while (!lineIsMine(lineNumberOf(ivRow[lc])));
      break;
    }
    case 7: {
      const size_t lc = static_cast<size_t>(ivLineNumberColumn);
      if (!fetchRow()) return -1;
      uint64_t line = lineNumberOf(ivRow[lc]);
      // Rows of one line stand next to each other as a group. Further rows of the group already
      // chosen have its key and are delivered without another draw.
      if (line != ivGroupKey) {
        // Skip max(k, 1) groups, the one that began at this row included.
        ivGroupKey = line;
        int64_t k = sampleSkipCount();
        for (;;) {
          if (!fetchRow()) return -1;
          line = lineNumberOf(ivRow[lc]);
          if (line != ivGroupKey) {
            ivGroupKey = line;
            // Counts down at each change of line. With k = 2 the first change leaves 1 and the
            // loop goes on, the second leaves 0 and the row just read opens the group to deliver;
            // k = 0 already stops at the first change.
            if (--k <= 0) break;
          }
        }
      }
      break;
    }
    case 8: {
      const int32_t key = readSparseRow(point, QELAX_ENV);
      // Keys are never negative, so a negative answer can only mean the end of the scan.
      if (key < 0) return -1;
      QELAXField* field = ivColumnFields[static_cast<size_t>(ivLineNumberColumn)];
      if (field->getType() == QELAXField::kNumeric) {
        field->setValue(double(key));
      } else {
        setColumnValue(ivLineNumberColumn, double(key));
      }
      // Returns the row's key instead of a row position. The common path below is left out: ivRow
      // holds a record of 4 values here, and readSparseRow has already set the fields.
      return key;
    }
    default:
      break;
  }
  // Checked while the row is still plain numbers and before a field is changed, so a bad value
  // ends the run without reaching the data point.
  if (!ivValueRules.empty()) checkValueRules(ivRow.data());
  fillRow();
  return answeredRow(ivCurrentRow - 1);
}
