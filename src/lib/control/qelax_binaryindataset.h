// The binary input dataset and its MPI-IO block reader: how every process
// of a job reads its share of the input rows.
//
// The input is a binary table of 8-byte little-endian doubles, one row of
// ivNumColumns values after the other, in one file or split over part files
// "<name>.0", "<name>.1", ...; a text column file "<name>.info" names each
// column with its type ("Numeric", "Categorical") and purpose
// ("Explanatory", "Target", "LineNumber"). -99999.0 marks a missing value.
//
// QELAXBinaryInputDataset: the master reads the column file and makes one
// field per column in the data point; a worker takes its columns from the
// data point it received. Each pass selects its rows by a scan type (0 to
// 8: a contiguous block per process, every row, every row but the own
// block, none, a random sample, rows by line number modulo the job size,
// a sample of line-number groups, or sparse 32-byte records) and
// getNextRecord fills the data point row by row. Bad input (a data file or
// part that is not a regular file, a part missing before a later one, an
// unreadable or malformed column file, sizes that are not whole rows,
// failed or short reads, corrupt sparse records, a value that breaks its
// column's rule) ends the job with a report naming the file.
//
// Value rules: the run control gives the dataset the rules that the
// algorithm declares for its columns (qelax_numconv.h: node numbers,
// weights with a 64-bit integer part), and every dense row the dataset
// delivers is checked against them before it reaches the fields (error
// 2305 naming the file, the row, the column and the value).
//
// BlockReader: a plain 200000-byte row cache. A row outside the cached
// block refills it: open the file (or the part holding the row) on the self
// or world communicator, seek, read one block, close. Under the world
// communicator every process must refill at the same rows, which holds for
// the scan types that read every row on every process.
//
// One run reads one input from its first pass to its last: another job
// that replaces the data file (write a new one, rename it over) or writes
// into it mid-run would otherwise give rows of both. Every process's
// reader lives for the whole run, so it keeps what identifies each data
// file (device, inode, size, modification time) as the first dataset over
// it measured it; a later dataset over the same name (a worker opens its
// dataset anew for every pass) must find the same files, every refill
// checks that the file it just read is still the one kept, and the master
// checks the whole input after every pass, before the algorithm writes
// anything (checkDataFilesUnchanged). A change ends the job with error
// 2305 naming the file. The check is one stat per refilled block of
// 200000 bytes. The column file is read once, by the master at set-up.
//
// Users: the run control (master and worker loops), the test driver and the
// benchmarks. This header does not include mpi.h; the MPI file handle is
// kept in opaque storage that only the source file interprets.
#ifndef QELAX_BINARYINDATASET_H
#define QELAX_BINARYINDATASET_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qelax_datapoint.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"
#include "qelax_indataset.h"
#include "qelax_numconv.h"
#include "qelax_object.h"

// Storage for one MPI file handle (MPI_File), interpreted by the source.
struct QELAXFileHandleStorage {
  alignas(8) unsigned char bytes[16];
};

// What tells one data file from another put in its place or written to
// since: the same name with another device, inode, size or modification
// time is another input.
struct QELAXDataFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  bool operator==(const QELAXDataFileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
  }
  bool operator!=(const QELAXDataFileIdentity& other) const { return !(*this == other); }
  // The identity of the file of that name now; false when it cannot be
  // examined.
  static bool of(const std::string& name, QELAXDataFileIdentity& identity);
  // Whether the name still stands for this file, unchanged.
  bool isStill(const std::string& name) const {
    QELAXDataFileIdentity now;
    return of(name, now) && now == *this;
  }
};

class BlockReader {
 public:
  // Bytes of the cached block; also the largest row (25000 values).
  static constexpr int64_t cvBlockSize = 200000;
  // Rows read between two progress lines (" Row num = ").
  static constexpr int64_t cvProgressRows = 5000000;

  BlockReader();
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Forgets the block and frees the buffer: the next readRow refills. The
  // data files kept (keepDataFiles) stay: they belong to the run.
  void reset();
  // The files of the input named fileName (the file itself, or its parts
  // in order), as a dataset measured them: kept when the name is new to
  // this reader; else compared with those kept. -1 when they are the same
  // (or new), else the index of the first file that differs (also one
  // that is new or gone).
  int32_t keepDataFiles(const std::string& fileName,
                        const std::vector<QELAXDataFileIdentity>& files);
  // 1: open files on the world communicator; anything else: self.
  void setCommMode(int32_t mode) { commMode = mode; }

  // Appends the n values of row r to out (the caller empties it) and
  // answers true; false when the row lies beyond the data. A block cached
  // through another handle variable (another dataset) is never served.
  bool readRow(std::vector<double>& out, int64_t r, int32_t n, QELAXFileHandleStorage& handle,
               int64_t totalSize, const std::string& fileName,
               const std::vector<int64_t>& partSizes);
  // Row r of n values and the rows after it that the cached block holds
  // whole: refills the block (printing row r's progress line) when row r
  // is not cached, answers its first value and sets count to the number
  // of whole rows from r on in the block (at least 1); null when the row
  // lies beyond the data. The rows are served as readRow would serve them
  // one by one, apart from the progress lines of the rows after r.
  const double* cachedRows(int64_t r, int32_t n, QELAXFileHandleStorage& handle,
                           int64_t totalSize, const std::string& fileName,
                           const std::vector<int64_t>& partSizes, int64_t& count) {
    const double* first = locateRow(r, n, handle, totalSize, fileName, partSizes);
    if (first == nullptr) return nullptr;
    const int64_t rowBytes = int64_t(n) * 8;
    count = (blockEnd + 1 - r * rowBytes) / rowBytes;
    return first;
  }
  // As readRow, but writes the n values to out[0..n-1] (room for n values).
  // Inline so that the per-row path of a row inside the cached block is a
  // few compares and one copy; anything else takes copyRowSlow.
  bool copyRow(double* out, int64_t r, int32_t n, QELAXFileHandleStorage& handle,
               int64_t totalSize, const std::string& fileName,
               const std::vector<int64_t>& partSizes) {
    const int64_t rowBytes = int64_t(n) * 8;
    int64_t offset = 0;
    if (buffer != nullptr && ivCachedFor == &handle && n > 0 && rowBytes <= cvBlockSize &&
        r > 0 && !__builtin_mul_overflow(r, rowBytes, &offset) && offset < totalSize &&
        offset >= blockStart && offset + rowBytes - 1 <= blockEnd &&
        r % cvProgressRows != 0) {
      const double* first = buffer + (offset - blockStart) / 8;
      for (int32_t i = 0; i < n; ++i) out[i] = first[i];
      return true;
    }
    return copyRowSlow(out, r, n, handle, totalSize, fileName, partSizes);
  }
  // Refills the buffer so that it starts at row r of b bytes. A failed
  // MPI-IO call or a short read ends the job (error 2305, naming the file
  // and the offset).
  void loadBlock(int64_t r, int64_t b, QELAXFileHandleStorage& handle, int64_t totalSize,
                 const std::string& fileName, const std::vector<int64_t>& partSizes);

  // Test hook: called before every refill opens its file, with the file's
  // name and the offset of the block in it (tests change the file there,
  // as another job would). Returns the previous hook; null removes it.
  typedef void (*RefillHook)(const std::string& file, int64_t offset);
  static RefillHook setRefillHook(RefillHook hook);

  int64_t getBlockStart() const { return blockStart; }
  int64_t getBlockEnd() const { return blockEnd; }
  int32_t getPartIndex() const { return partIndex; }
  int32_t getCommMode() const { return commMode; }
  bool hasBuffer() const { return buffer != nullptr; }

 private:
  // The cached row r of n values, refilling the block when needed; null
  // when the row lies beyond the data.
  const double* locateRow(int64_t r, int32_t n, QELAXFileHandleStorage& handle,
                          int64_t totalSize, const std::string& fileName,
                          const std::vector<int64_t>& partSizes);
  bool copyRowSlow(double* out, int64_t r, int32_t n, QELAXFileHandleStorage& handle,
                   int64_t totalSize, const std::string& fileName,
                   const std::vector<int64_t>& partSizes);

  int64_t blockStart;
  int64_t blockEnd;
  double* buffer;  // cvBlockSize bytes
  int32_t partIndex;
  int32_t commMode;
  // The handle variable of the dataset whose block is cached.
  const QELAXFileHandleStorage* ivCachedFor;
  // The data files of the run by input name (keepDataFiles).
  struct KeptInput {
    std::string fileName;
    std::vector<QELAXDataFileIdentity> files;
  };
  std::vector<KeptInput> ivKeptInputs;
  // The kept files of the input fileName; null when none are kept.
  const KeptInput* keptInput(const std::string& fileName) const;
};

class QELAXBinaryInputDataset : public QELAXInputDataset {
  QELAX_OBJECT_DECLARE(QELAXBinaryInputDataset, QELAXInputDataset)

 public:
  // Column type codes of the column file.
  enum { kNumericColumn = 1, kCategoricalColumn = 2 };
  // Column purpose codes of the column file.
  enum { kExplanatory = 1, kTarget = 2, kLineNumber = 3 };
  // Most columns a row may have: one row must fit one block.
  static constexpr int32_t cvMaxColumns = 25000;
  // Longest column-file line, line break not counted.
  static constexpr int32_t cvMaxLineLength = 999;
  // The value that marks a missing value.
  static constexpr double cvMissingValue = qelaxMissingValueMark;
  // Error codes of the data file and of the column file.
  static constexpr int32_t cvDataFileErrorCode = 2305;
  static constexpr int32_t cvInfoFileErrorCode = 2306;

  QELAXBinaryInputDataset();
  ~QELAXBinaryInputDataset() override;

  // With a source: "Function/Feature not yet implemented", fatal.
  void copyFrom(const QELAXObject* other, QELAX_ENV_DECL) override;
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override;

  int32_t initialize(const char* fileName, QELAXObjPtr<QELAXDataPoint>& dataPoint, int32_t rank,
                     int32_t numProcs, QELAX_ENV_DECL) override;
  bool isReady() const override { return true; }
  bool restartScan() override;
  int32_t getNextRecord(QELAXObjPtr<QELAXDataPoint>& dataPoint, QELAX_ENV_DECL) override;
  void createDataPoint(QELAXObjPtr<QELAXDataPoint>& out, QELAX_ENV_DECL) override;
  void setPartitionedFiles(bool flag) override { ivPartitioned = flag ? 1 : 0; }

  // The block cache (not owned); given before initialize.
  void setBlockReader(BlockReader* reader) { ivBlockReader = reader; }
  // Usage code of column i (from 1): purpose 1 -> 2, 2 -> 1, 3 -> 7.
  int32_t getColumnUsage(int32_t column) const;
  // The value rule of a column (by name; qelaxAnyValue removes it) and its
  // role in messages. Checked on every dense row delivered from then on;
  // the sparse records of scan type 8 are not checked.
  void setValueRule(const QELAXSymbol& column, int32_t rule, const std::string& role);
  void clearValueRules() { ivValueRules.clear(); }
  int32_t getNumValueRules() const { return int32_t(ivValueRules.size()); }
  // The name of part file i: the input file name, a dot and i.
  std::string getPartFileName(int32_t part) const;
  // The part files of a partitioned input that exist: "<name>.0",
  // "<name>.1", ..., also those after a missing one (which the dataset
  // refuses when it opens them: until then they are inputs all the same).
  static std::vector<std::string> existingPartFiles(const std::string& name);
  // Selects the rows of the following passes (0 to 8), and makes this
  // dataset the source of the input row being handled (qelax_inputrow.h).
  void setScanType(int32_t type);
  // Error 2305 unless the data file (or every part, and no new one) is
  // still the file measured by initialize: called by the master after
  // every pass, when every process has read its rows of it.
  void checkDataFilesUnchanged() const;
  // The data files as initialize measured them (the file or its parts).
  const std::vector<QELAXDataFileIdentity>& getDataFileIdentities() const {
    return ivFileIdentities;
  }

  // Whether scanRows can serve this pass's rows into the data point: dense
  // rows of a scan type without sampling (0, 1, 2, 5, 6), and a data point
  // whose fields are exactly the columns' fields, all numeric, without
  // per-channel values, with nothing to do per record beyond holding the
  // value (no distribution to feed, no reset hook, no bins).
  bool canScanRows(const QELAXDataPoint& dataPoint);
  // The rest of this pass's share, a cached block at a time: for every row
  // the fields take its values as the data point's resetValues and
  // getNextRecord would leave them (the value rules checked first), then
  // visit(row number, as getNextRecord answers it) is called; a false
  // answer ends the loop there. The fields are reset once, at the start;
  // afterwards getNextRecord goes on from where the loop ended (and
  // answers -1 when the share is done). canScanRows must have answered
  // true. Rows of other processes (scan type 5) are skipped by their
  // line-number bytes: a row with the bytes of the row before belongs
  // where that one did.
  template <class Visit>
  void scanRows(QELAXDataPoint& dataPoint, Visit&& visit);
  void setScanTypeWithRate(int32_t type, double rate);
  // Rows to skip before the next sampled one: the number of draws above
  // the sampling rate before the first draw at or below it.
  int64_t sampleSkipCount();

  // What the dataset established (tests, the run control).
  const std::string& getFileName() const { return ivFileName; }
  int32_t getNumColumns() const { return ivNumColumns; }
  const std::vector<QELAXSymbol>& getColumnNames() const { return ivColumnNames; }
  const std::vector<int32_t>& getColumnTypes() const { return ivColumnTypes; }
  const std::vector<int32_t>& getColumnPurposes() const { return ivColumnPurposes; }
  const std::vector<int64_t>& getPartSizes() const { return ivPartSizes; }
  int64_t getTotalSize() const { return ivTotalSize; }
  int32_t getLineNumberColumn() const { return ivLineNumberColumn; }
  int32_t getTargetColumn() const { return ivTargetColumn; }
  int32_t getScanType() const { return ivScanType; }
  double getSamplingRate() const { return ivSamplingRate; }
  int64_t getFirstRow() const { return ivFirstRow; }
  int64_t getLastRow() const { return ivLastRow; }
  int64_t getCurrentRow() const { return ivCurrentRow; }

  // The line number of a row value: truncated to an unsigned 64-bit
  // integer, negative values wrapping modulo 2^64; not finite: 0.
  static uint64_t lineNumberOf(double value) { return qelaxWrapToUInt64(value); }

 private:
  int32_t readColumnFile(QELAX_ENV_DECL);
  void measureDataFiles();
  // Records the identity of the input's next data file, `name`, measured
  // as `size` bytes (2305 when it is no longer that size).
  void noteDataFile(const std::string& name, int64_t size);
  // The name of data file `index`: the file itself or part `index`.
  std::string dataFileName(size_t index) const;
  void checkWholeRows(int64_t rowBytes) const;
  inline bool fetchRow();
  void selectPassState();
  // Scan type 5: whether a line number belongs to this process. Rows of one
  // line come in runs, so the answer for the last line is kept rather than
  // dividing for every row; a job size that is a power of two masks.
  bool lineIsMine(uint64_t line) {
    const uint64_t p = static_cast<uint64_t>(ivNumProcs);
    const uint64_t r = static_cast<uint64_t>(ivRank);
    if ((p & (p - 1)) == 0) return (line & (p - 1)) == r;
    if (ivOwnerLineKnown == 0 || line != ivOwnerLine) {
      ivOwnerLine = line;
      ivOwnerLineMine = line % p == r ? 1 : 0;
      ivOwnerLineKnown = 1;
    }
    return ivOwnerLineMine != 0;
  }
  void resolveFields(QELAXDataPoint& dataPoint);
  void fillRow();
  // The value rules of the row at values (a row of ivNumColumns values).
  void checkValueRules(const double* values) const {
    for (size_t r = 0; r < ivValueRules.size(); ++r) {
      const ValueRule& rule = ivValueRules[r];
      const double value = values[rule.column];
      const bool ok = rule.rule == qelaxNodeValue     ? qelaxIsNodeNumber(value)
                      : rule.rule == qelaxFiniteValue ? qelaxIsFiniteValue(value)
                                                      : qelaxHasInt64WholePart(value);
      if (!ok) valueRuleError(r, value, values);
    }
  }
  // Error 2305 for rule r broken by value in the row just read (values).
  [[noreturn]] void valueRuleError(size_t rule, double value, const double* values) const;
  // The row number getNextRecord answers for row r: rows beyond 2^31 - 1
  // answer 2^31 - 1 (a negative answer would end the pass).
  static int32_t answeredRow(int64_t r) {
    return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
  }
  // The file holding row `row` (of rowBytes bytes) and the row's byte
  // offset in it.
  void locateRow(int64_t row, int64_t rowBytes, std::string& file, int64_t& offset) const;
  // The locator of the input row source (qelax_inputrow.h): row is 1-based.
  static void placeRow(const void* source, int64_t row, std::string& file, int64_t& rowInFile,
                       int64_t& offset);
  void setColumnValue(int32_t column, double value);
  int32_t readSparseRow(QELAXDataPoint& dataPoint, QELAX_ENV_DECL);
  [[noreturn]] void corruptRecord(const char* what, int64_t record) const;
  uint32_t nextDraw();

  std::string ivFileName;
  int32_t ivNumColumns;
  QELAXFileHandleStorage ivFileHandle;
  std::vector<QELAXSymbol> ivColumnNames;
  std::vector<int32_t> ivColumnTypes;
  std::vector<int32_t> ivColumnPurposes;
  std::vector<int64_t> ivPartSizes;
  std::vector<QELAXDataFileIdentity> ivFileIdentities;
  int32_t ivRank;
  int32_t ivNumProcs;
  int64_t ivCurrentRow;
  int64_t ivFirstRow;
  int64_t ivLastRow;
  int64_t ivTotalSize;
  int32_t ivLineNumberColumn;
  BlockReader* ivBlockReader;
  double ivSamplingRate;
  int32_t ivScanType;
  int64_t ivRangeFirst;
  int64_t ivRangeLast;
  uint64_t ivGroupKey;
  int32_t ivPartitioned;
  int32_t ivHeaderSeen;
  int32_t ivSparseEnd;
  int32_t ivTargetColumn;

  // Per pass, not part of the dataset's state proper: the row just read,
  // the fields of the columns (resolved once per pass and data point), the
  // last text made for each categorical column, and the sampling generator
  // (seeded once per dataset).
  // ivRow holds exactly one row (sized again only when the row width
  // changes), so fetching a row is a plain copy into it.
  std::vector<double> ivRow;
  std::vector<QELAXField*> ivColumnFields;
  const QELAXDataPoint* ivFieldsOf;
  std::vector<double> ivLastCatValue;
  std::vector<QELAXSymbol> ivLastCatText;
  uint64_t ivRandomState;
  // The block reader's communicator under the current scan type (-1: leave
  // it as it is); stored on the reader before every row, since a reader
  // may serve more than one dataset.
  int32_t ivCommMode;
  // Scan type 5: the last line number asked of lineIsMine and its answer.
  uint64_t ivOwnerLine;
  int32_t ivOwnerLineKnown;
  int32_t ivOwnerLineMine;
  // The value rules by column (0-based), with the roles for messages.
  struct ValueRule {
    int32_t column;
    int32_t rule;
    std::string role;
  };
  std::vector<ValueRule> ivValueRules;
};

template <class Visit>
void QELAXBinaryInputDataset::scanRows(QELAXDataPoint& dataPoint, Visit&& visit) {
  const int32_t n = ivNumColumns;
  QELAXField* const* fields = ivColumnFields.data();
  const bool byLine = ivScanType == 5 && ivNumProcs > 1;
  const bool excluding = ivScanType == 1;
  const int64_t excludedFirst = ivRangeFirst;
  const int64_t excludedLast = ivRangeLast;
  const int64_t last = ivLastRow;
  const size_t lc = static_cast<size_t>(ivLineNumberColumn);
  const bool checked = !ivValueRules.empty();
  bool lineKnown = false;
  uint64_t lineBits = 0;
  bool lineMine = false;
  dataPoint.resetValues();
  int64_t r = ivCurrentRow;
  while (r <= last) {
    if (ivCommMode >= 0) ivBlockReader->setCommMode(ivCommMode);
    int64_t count = 0;
    const double* values =
        ivBlockReader->cachedRows(r, n, ivFileHandle, ivTotalSize, ivFileName, ivPartSizes, count);
    if (values == nullptr) break;
    // Up to the next row with a progress line, which the next round fetches
    // on its own.
    constexpr int64_t kProgress = BlockReader::cvProgressRows;
    const int64_t nextProgress = (r / kProgress + 1) * kProgress;
    int64_t end = r + count;
    if (end > nextProgress) end = nextProgress;
    if (end > last + 1) end = last + 1;
    for (; r < end; ++r, values += n) {
      if (excluding && r >= excludedFirst && r <= excludedLast) continue;
      if (byLine) {
        uint64_t bits;
        std::memcpy(&bits, values + lc, sizeof bits);
        if (!lineKnown || bits != lineBits) {
          lineKnown = true;
          lineBits = bits;
          lineMine = lineIsMine(lineNumberOf(values[lc]));
        }
        if (!lineMine) continue;
      }
      ivCurrentRow = r + 1;
      if (checked) checkValueRules(values);
      for (int32_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (v == cvMissingValue) {
          fields[i]->setMissing(true);
        } else {
          fields[i]->setValue(v);
        }
      }
      if (!visit(answeredRow(r))) {
        ivCurrentRow = r + 1;
        return;
      }
    }
  }
  ivCurrentRow = r;
}

#endif
