// The kernel data, QELAXKernelData: a sparse similarity kernel between the
// samples (the nodes) of a whole job, built by every process for its own
// samples, with the sparsity threshold chosen from a histogram of kernel
// values.
//
// A sample is a row key with the rows that carry it. Two passes build the
// kernel:
//   - pass 1 (status 0, turning 1 at the first row; scan type 5 on sparse
//     input, so all rows of a sample lie on one process): every process
//     gathers its own samples and their vectors, indexes them in the kernel
//     function and builds a histogram of at most 1000 bins of the kernel
//     values among them; the histograms meet in merge, and the master's
//     endDataScan places the threshold at the SparsityLevel quantile of the
//     merged histogram (status 2);
//   - pass 2 (status 2, scan type 6: every row on every process): every
//     sample of the input is assembled into a dense vector and its kernel
//     values against the own samples (the neighbour candidates the kernel
//     function names, or all own samples) are kept when they reach the
//     threshold. At the end the own samples become the kernel's rows and,
//     with an OutputFileName, each process writes its slice to a file of
//     its own; the master's endDataScan then answers true (status 3), after
//     warning 5008 when the job kept more than twice the share of values
//     that SparsityLevel leaves (values that tie at the threshold are all
//     kept; the processes' counts reach the master through
//     qelaxSumOverJob, outside the streams).
// Only the histogram and a few scalars travel between processes after the
// first scan request; the sparse input vectors, the kernel slice and the
// kernel function's index stay where they were built (none of them is
// serialized, and the object answers true to needsUpdateWithoutDataScan
// so that every worker keeps its copy from pass to pass).
//
// Sparse input: every row is (index, value) with the sample as row key. A
// node's rows are a header (0, n), the entries (j, friend) for j = 1 .. n
// with the friends ascending, and a closing row (n + 1, 0), 0 being the
// EmptyMarker (the only marker the parameters admit). Pass 1 stores the
// rows as they come (the closing one included, which is why its value
// must be the empty marker); pass 2 feeds them to a sparse-to-dense
// assembler, for which the closing row completes the vector. The group
// analysis checks the layout before the rows reach this object
// (qelax_node_rows.h).
//
// Owner: the group analysis, which creates and opens it, drives it through
// the algorithm data interface while it builds its kernel, then walks the
// slice (getSparseKernelMatrix, getSampleId, getOtherSampleId) and resets
// it (resetKernelData). The simple-algorithm model can also open it by
// itself under algorithm code 8 (the opener registered in the source).
//
// Parameters come from the child "KernelParams" of the algorithm's XML
// element (QELAXKernelDataParameters); every illegal value ends the run
// with a numbered report (exit status 99), bad input rows with error 2305
// and a column layout other than (index, value) with error 2306 (status 1).
#ifndef QELAX_KERNEL_DATA_H
#define QELAX_KERNEL_DATA_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qelax_array.h"
#include "qelax_ascstring.h"
#include "qelax_envdecl.h"
#include "qelax_friend_sets.h"
#include "qelax_hash.h"
#include "qelax_kernel_slice.h"
#include "qelax_object.h"
#include "qelax_simple_algorithm_data.h"

class QELAXXMLTag;
class QELAXObjReader;
class QELAXObjWriter;
class QELAXLabeledMatrix;
class QELAXKernelFunction;
class QELAXKernelFunctionFriends;
class QELAXSparseToDenseData;
class QELAXKernelData;

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

// The parameter record that open reads, checks and hands to the kernel
// data; it lives only during open. The fields carry the names of their
// keys; at construction only the two texts (empty) and ivDataReady (0) are
// set, every other field is set by the reader before it is used.
struct QELAXKernelDataParameters {
  QELAXKernelDataParameters() : ivDataReady(0) {}

  QELAXSymbol KernelType;
  int32_t Degree;
  double Multiplier;
  double Bias;
  double Gamma;
  int32_t IsSparseKernel;
  double SparsityLevel;
  int32_t IndicesData;
  double EmptyMarker;
  double NormalizingFactor;
  int32_t NumberOfBins;
  // Read from the key "isSparseData" as an integer.
  double IsSparseData;
  QELAXSymbol OutputFileName;
  int32_t FilterSimilarities;
  int32_t NumberOfComputeIterations;
  // 1 once the record has been read completely.
  int32_t ivDataReady;
  int32_t KernelVerbosity;

  // Fills and checks the record from the "KernelParams" element, in step
  // order: the log lines "Starting reading kernel params", a summary (code
  // 1) and "Reading kernel params is done.", the Friends defaults printed
  // on standard output. The first failing check ends the run (2202, 2203,
  // 2204; exit status 99).
  static void readParameters(QELAXKernelDataParameters& record, QELAXXMLTag* element,
                             QELAX_ENV_DECL);

  // The largest NormalizingFactor: a population of at most 2^53, so that
  // the population minus the counts stays exact.
  static constexpr double cvLargestNormalizingFactor = 9007199254740992.0;
  // Every NormalizingFactor must lie above this: the most friends a list
  // holds (2^31 - 1) over the square root of the largest double. The Friends
  // kernel multiplies two nodes' friend counts, each divided by the factor;
  // at or below this floor the product overflows for long enough lists
  // that share a friend (for lists of one friend once the factor is below
  // about 7.5e-155), and the kernel value is infinite or not a number.
  // Above it every pair of lists gives a finite value, and so the
  // histogram's threshold, a mean of values, is finite too.
  static double normalizingFactorFloor();
  // Error codes.
  static constexpr int32_t cvVerbosityErrorCode = 2202;
  static constexpr int32_t cvSparsityErrorCode = 2203;
  static constexpr int32_t cvParameterErrorCode = 2204;
};

// Creates the kernel function that record.KernelType names (its size
// charged to the environment), sets its parameters and hands it with the
// settings to the kernel data's setKernelParameters.
void createKernelFunction(QELAXKernelData& data, const QELAXKernelDataParameters& record,
                          QELAX_ENV_DECL);

// ---------------------------------------------------------------------------
// The kernel data object
// ---------------------------------------------------------------------------

// One own sample's sparse input: (column, value) in ascending order of
// column, one entry per column (an ordered map kept as a sorted vector, so
// that the rows of a node, which come with ascending columns, are appended).
typedef std::vector<std::pair<double, double>> QELAXKernelInputRow;

class QELAXKernelData : public QELAXSimpleAlgorithmAbstractData {
  QELAX_OBJECT_DECLARE(QELAXKernelData, QELAXSimpleAlgorithmAbstractData)
  QELAX_CHAIN_COPY_TRANSFER(QELAXKernelData)
  QELAX_CHAIN_READ_WRITE(QELAXKernelData)

 public:
  // Member keys, in the order of their member indexes (1 to 32).
  QELAX_MEMBER_KEY(ivMyInputMatrixPtr)
  QELAX_MEMBER_KEY(ivMyTargetMatrixPtr)
  QELAX_MEMBER_KEY(ivOtherTargetMatrixPtr)
  QELAX_MEMBER_KEY(ivKernelMatrixPtr)
  QELAX_MEMBER_KEY(ivKernelFunctionPtr)
  QELAX_MEMBER_KEY(ivSamplesOrder)
  QELAX_MEMBER_KEY(ivOtherSamplesOrder)
  QELAX_MEMBER_KEY(ivKernelMode)
  QELAX_MEMBER_KEY(ivSamplesNum)
  QELAX_MEMBER_KEY(ivAllSamplesNum)
  QELAX_MEMBER_KEY(ivIsSparseKernel)
  QELAX_MEMBER_KEY(ivSparsityLevel)
  QELAX_MEMBER_KEY(ivKernelHistogramLocations)
  QELAX_MEMBER_KEY(ivKernelHistogramCounts)
  QELAX_MEMBER_KEY(ivSparsityThreshold)
  QELAX_MEMBER_KEY(ivColumnNum)
  QELAX_MEMBER_KEY(ivSparseInputMatrix)
  QELAX_MEMBER_KEY(ivSparseKernelMatrix)
  QELAX_MEMBER_KEY(ivIsSparseData)
  QELAX_MEMBER_KEY(ivSparseDataPtr)
  QELAX_MEMBER_KEY(ivOutputFileName)
  QELAX_MEMBER_KEY(ivFilterSimilarities)
  QELAX_MEMBER_KEY(ivNumberOfComputeIterations)
  QELAX_MEMBER_KEY(ivCurComputeIteration)
  QELAX_MEMBER_KEY(ivKernelColSampleNumber)
  QELAX_MEMBER_KEY(ivFirstKernelCol)
  QELAX_MEMBER_KEY(ivSamplesCounter)
  QELAX_MEMBER_KEY(ivOtherSamplesMap)
  QELAX_MEMBER_KEY(ivDataStatus)
  QELAX_MEMBER_KEY(ivKernelVerbosityLvl)
  QELAX_MEMBER_KEY(ivKernelSampleTraceOn)
  QELAX_MEMBER_KEY(ivSampleTraceKernelEventsCounter)

  // ivDataStatus
  enum { InitKernelObject = 0, InputMySamples = 1, InputOtherSamples = 2, ReadyForQuery = 3 };
  // ivKernelMode: KernelMode reads the other samples in a pass of their
  // own; BufferMode skips that pass (status 1 goes straight to 3).
  enum { KernelMode = 0, BufferMode = 1 };

  // The histogram's bins.
  static constexpr int32_t cvHistogramBins = 1000;
  // Error codes.
  static constexpr int32_t cvDataFileErrorCode = 2305;
  static constexpr int32_t cvColumnFileErrorCode = 2306;
  static constexpr int32_t cvInvalidStateCode = 3502;
  static constexpr int32_t cvNoHistogramSamplesCode = 3503;
  // Warning code: pass 2 kept more than twice the share 1 - SparsityLevel.
  static constexpr int32_t cvTiedValuesWarningCode = 5008;

  typedef std::map<uint64_t, QELAXKernelInputRow> SparseInputMatrix;
  typedef QELAXKernelSlice SparseKernelMatrix;

  QELAXKernelData();
  ~QELAXKernelData() override;
  QELAXKernelData(const QELAXKernelData&) = delete;
  QELAXKernelData& operator=(const QELAXKernelData&) = delete;

  // Frees the matrices, the kernel function and the assembler, empties the
  // sample orders, the histogram arrays, the kernel-row ids and the maps,
  // then the base's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- The algorithm data operations ------------------------------------------------
  // On sparse input the rows must be (index, value): any other number of
  // explanatory columns ends the run with error 2306. True unless the
  // kernel is complete.
  bool beginDataScan(int32_t numInputs, QELAX_ENV_DECL) override;
  void update(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
              uint64_t rowKey, QELAX_ENV_DECL) override;
  // Master only: the state transition after a pass (the threshold after
  // pass 1); true once the kernel is complete. An invalid status is error
  // 3502, an empty merged histogram error 3503 (both exit status 99).
  bool endDataScan(QELAX_ENV_DECL) override;
  // A fresh row assembler, restarted at row 0.
  bool initIteration(QELAX_ENV_DECL) override;
  bool finishIteration(QELAX_ENV_DECL) override;
  bool isFinished() const override { return ivDataStatus == ReadyForQuery; }
  // In pass 1 (this object in status 0 or 1, sparse kernel): the other's
  // histogram is merged into this one's, at most 1000 bins; an object
  // without rows (status 0) takes over the status 1 of one that had rows.
  void merge(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL) override;
  // Prints nothing.
  std::ostream& print(std::ostream& out) const override;
  // Clears the element and lets the kernel function write its parameters.
  void writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) override;
  // By status: 5, 6, 3 on sparse input, 0, 2, 3 on dense input (statuses
  // 0 and 1 share the first); any other status is fatal.
  int32_t getScanType() const override;
  bool needsUpdateWithoutDataScan() const override { return true; }

  // --- Own operations, in slot order --------------------------------------------------
  // Replaces the histogram arrays by the histogram of this process's kernel
  // values (neighbour sampling, or random pair sampling when
  // FilterSimilarities is 0).
  virtual void buildSelfKernelValuesHistogram(QELAX_ENV_DECL);
  // Writes this process's slice to its per-worker file: one line per
  // stored value in ascending row and column order, the two sample ids as
  // exact unsigned integers and the value. The sweep beside the file uses
  // the run's list given by setRunFiles (qelax_multifileoutput.h).
  virtual void writeSparseKernel(QELAX_ENV_DECL);
  // The run's list for the sweep beside the kernel file (null: none).
  void setRunFiles(QELAXRunFiles* files) override { ivRunFiles = files; }
  // Stores (replaces) the value at (row, column) of the slice.
  virtual void insertKernelValue(uint64_t row, uint64_t column, double value);
  // The stored value, 0.0 when there is none.
  virtual double getSparseKernelValue(uint64_t row, uint64_t column) const;
  // The dense vector of an own sample: trunc(ivColumnNum) cells, all 0 but
  // those its stored columns name (columns below 1 name no cell); an id
  // that is not stored gives all zeros.
  virtual void getSampleVector(uint64_t sampleId, QELAXArray<double>& out, QELAX_ENV_DECL);

  // --- Parameters ----------------------------------------------------------------------
  // Reads the "KernelParams" child of the element (an empty element when
  // there is none), creates the kernel function and configures the
  // object; leaves it in status 0.
  void open(QELAXXMLTag* parameters, QELAX_ENV_DECL);
  // initializeKernelData, then takes over the kernel function and the
  // settings; the compute iteration becomes 1.
  void setKernelParameters(int32_t kernelMode, QELAXObjPtr<QELAXKernelFunction>& kernelFunction,
                           int32_t isSparseData, int32_t isSparseKernel, double sparsityLevel,
                           int32_t verbosity, const QELAXSymbol& outputFileName,
                           int32_t filterSimilarities, int32_t numberOfComputeIterations,
                           QELAX_ENV_DECL);
  // Empties the object to its opened state (fresh empty matrices, no
  // kernel function or assembler, empty orders, histogram and maps); the
  // status, FilterSimilarities, the compute iterations and the trace
  // settings stay.
  void initializeKernelData(int32_t kernelMode, QELAX_ENV_DECL);

  // --- The slice -------------------------------------------------------------------------
  // The id of the own sample at a kernel row, and of the sample at a kernel
  // column (1-based positions taken from the slice; not range-tested).
  uint64_t getSampleId(int32_t row) const { return ivKernelColSampleNumber[row]; }
  uint64_t getOtherSampleId(int32_t column) const { return ivOtherSamplesOrder[column]; }
  // Empties samples, vectors and kernel for a new build (status 1, no
  // output file, FilterSimilarities 0); keeps the kernel function with its
  // index, the histogram, the mode and the sparsity settings.
  void resetKernelData(QELAX_ENV_DECL);
  // The slice, rows in ascending order of row position.
  const SparseKernelMatrix& getSparseKernelMatrix() const { return ivSparseKernelMatrix; }

  // --- The threshold ----------------------------------------------------------------------
  // The threshold of the master's endDataScan for the given histogram
  // (printing its notes and "cutoff threshold=" on standard output); the
  // arrays must hold at least one bin.
  static double sparsityThreshold(const QELAXArray<double>& locations,
                                  const QELAXArray<int32_t>& counts, double sparsityLevel);
  // Random pair sampling's stride factor for n own samples.
  static double randomStrideFactor(int32_t n);

  // --- Tracing --------------------------------------------------------------------------------
  void traceKernelEvent(int32_t level, const char* message, bool withStatus) const;
  bool traceSampleEvent(int32_t level);
  void printStatus() const;

  // --- Accessors (the group analysis, tests, the state dump) ----------------------------------
  int32_t getDataStatus() const { return static_cast<int32_t>(ivDataStatus); }
  int32_t getKernelMode() const { return static_cast<int32_t>(ivKernelMode); }
  int32_t getIsSparseData() const { return ivIsSparseData; }
  int32_t getIsSparseKernel() const { return ivIsSparseKernel; }
  double getSparsityLevel() const { return ivSparsityLevel; }
  double getSparsityThreshold() const { return ivSparsityThreshold; }
  double getColumnNum() const { return ivColumnNum; }
  int32_t getFilterSimilarities() const { return ivFilterSimilarities; }
  int32_t getNumberOfComputeIterations() const { return ivNumberOfComputeIterations; }
  int32_t getCurComputeIteration() const { return ivCurComputeIteration; }
  int32_t getKernelVerbosityLvl() const { return ivKernelVerbosityLvl; }
  int32_t getSamplesNum() const { return ivSamplesNum; }
  int32_t getAllSamplesNum() const { return ivAllSamplesNum; }
  int32_t getFirstKernelCol() const { return ivFirstKernelCol; }
  const QELAXSymbol& getOutputFileName() const { return ivOutputFileName; }
  const QELAXArray<uint64_t>& getSamplesOrder() const { return ivSamplesOrder; }
  const QELAXArray<uint64_t>& getOtherSamplesOrder() const { return ivOtherSamplesOrder; }
  const QELAXArray<uint64_t>& getKernelColSampleNumber() const { return ivKernelColSampleNumber; }
  const QELAXArray<double>& getKernelHistogramLocations() const {
    return ivKernelHistogramLocations;
  }
  const QELAXArray<int32_t>& getKernelHistogramCounts() const { return ivKernelHistogramCounts; }
  const SparseInputMatrix& getSparseInputMatrix() const {
    settleInputRow();
    return ivSparseInputMatrix;
  }
  const QELAXKernelFunction* getKernelFunction() const { return ivKernelFunctionPtr.get(); }
  const QELAXLabeledMatrix* getMyInputMatrix() const { return ivMyInputMatrixPtr.get(); }
  const QELAXLabeledMatrix* getMyTargetMatrix() const { return ivMyTargetMatrixPtr.get(); }
  const QELAXLabeledMatrix* getOtherTargetMatrix() const { return ivOtherTargetMatrixPtr.get(); }
  const QELAXSparseToDenseData* getSparseData() const { return ivSparseDataPtr.get(); }

  // Test hooks: members that the passes and the scan requests set.
  void setDataStatus(int32_t status) { ivDataStatus = status; }
  void setSparsityThreshold(double threshold) { ivSparsityThreshold = threshold; }
  void setColumnNum(double columnNum) { ivColumnNum = columnNum; }
  void setOutputFileName(const QELAXSymbol& name) { ivOutputFileName = name; }
  void setKernelVerbosityLvl(int32_t level) { ivKernelVerbosityLvl = level; }
  void setHistogram(const QELAXArray<double>& locations, const QELAXArray<int32_t>& counts,
                    QELAX_ENV_DECL);

 private:
  void copyFromPrimitive(const QELAXKernelData& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXKernelData& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // The members copied and transferred alike (scalars and texts).
  void copyScalars(const QELAXKernelData& other);
  // Fresh empty matrices in place of the four held ones.
  void renewMatrices(QELAX_ENV_DECL);
  // Forgets the own vectors built for the current pass; dropOwnLists also
  // their index for shared-friend counts (the own samples changed).
  void dropOwnVectors(QELAX_ENV_DECL);
  void dropOwnLists(QELAX_ENV_DECL);
  // Forgets the samples of a build: the sample orders, the kernel-row ids,
  // the input rows, the slice, the other samples' map and the own vectors.
  void dropSamples(QELAX_ENV_DECL);
  // The vector of own sample i (a position in ivSamplesOrder): row i of the
  // input matrix (dense input) or the sample's stored entries as a dense
  // vector, built once per pass (sparse input). On sparse input the vector
  // ends with the sample's last named cell: the cells after it, which
  // getSampleVector fills with 0.0, carry nothing for the kernel.
  const QELAXArray<double>& ownVector(int32_t i, QELAX_ENV_DECL);
  // Sizes the own vectors' cache to the current samples (emptied when it
  // did not fit them).
  void prepareOwnVectors(QELAX_ENV_DECL);
  // The kernel function when it is exactly the Friends kernel in its list
  // form, whose values can come from shared-friend counts; else null.
  const QELAXKernelFunctionFriends* countingKernel() const;
  // The own vectors indexed for shared-friend counts (built by pass 1 or
  // by the first use, kept until the own samples change); null unless
  // countingKernel is set.
  QELAXFriendSets* friendSets(QELAX_ENV_DECL);
  // A walk of the kernel values of one list against own samples: the
  // list is own sample listOwn, or (listOwn 0) the vector *list of sample
  // listId; listIsX tells whether it is ComputeKernel's x (the own sample
  // then its y) or its y. With counting, the friend sets hold the list
  // marked and count its pairs.
  struct PairWalk {
    QELAXKernelFunction* kernel;
    const QELAXKernelFunctionFriends* friends;
    QELAXFriendSets* sets;
    bool counting;
    bool listIsX;
    int32_t listOwn;
    const QELAXArray<double>* list;
    uint64_t listId;
  };
  // The value of the walk's list with own sample `own`, the same whether
  // it comes from the shared-friend count (taken as c11 when it is not
  // -1: a count kept from pass 1) or from ComputeKernel, every walk taking
  // x and y the way it names them. c11 returns the count used, -1 when
  // ComputeKernel gave the value.
  double pairValue(const PairWalk& walk, int32_t own, int64_t& c11, QELAX_ENV_DECL);
  // Pass 1 on sparse input: the row (index, value) of own sample rowKey.
  void storeOwnRow(const QELAXArray<double>& row, uint64_t rowKey, QELAX_ENV_DECL);
  // Pass 2: the kernel values of a complete other sample r with key k.
  void addOtherSample(const QELAXArray<double>& r, const QELAXArray<double>& t, uint64_t k,
                      QELAX_ENV_DECL);
  // The threshold step of endDataScan (error 3503 for an empty histogram).
  void computeSparsityThreshold(QELAX_ENV_DECL);
  // The master after pass 2: warning 5008 when the job kept more than
  // twice the share of the values that SparsityLevel leaves above the
  // threshold. The rule keeps every value at or above the threshold, so
  // values that tie are kept all together (on a network where most pairs
  // share no friend, nearly all of them); on a small network the threshold,
  // drawn from the histogram of the first pass's values, can also lie below
  // more of the second pass's values than the level leaves.
  void warnOfTiedValues() const;
  // Error 2306 (exit status 1): sparse rows of another width than
  // (index, value).
  static void refuseInputWidth(int32_t numInputs);

  // Members in member-key order.
  QELAXObjPtr<QELAXLabeledMatrix> ivMyInputMatrixPtr;
  QELAXObjPtr<QELAXLabeledMatrix> ivMyTargetMatrixPtr;
  QELAXObjPtr<QELAXLabeledMatrix> ivOtherTargetMatrixPtr;
  QELAXObjPtr<QELAXLabeledMatrix> ivKernelMatrixPtr;
  QELAXObjPtr<QELAXKernelFunction> ivKernelFunctionPtr;
  QELAXArray<uint64_t> ivSamplesOrder;
  QELAXArray<uint64_t> ivOtherSamplesOrder;
  int64_t ivKernelMode;
  int32_t ivSamplesNum;
  int32_t ivAllSamplesNum;
  int32_t ivIsSparseKernel;
  double ivSparsityLevel;
  QELAXArray<double> ivKernelHistogramLocations;
  QELAXArray<int32_t> ivKernelHistogramCounts;
  double ivSparsityThreshold;
  double ivColumnNum;
  SparseInputMatrix ivSparseInputMatrix;
  SparseKernelMatrix ivSparseKernelMatrix;
  int32_t ivIsSparseData;
  QELAXObjPtr<QELAXSparseToDenseData> ivSparseDataPtr;
  QELAXSymbol ivOutputFileName;
  int32_t ivFilterSimilarities;
  int32_t ivNumberOfComputeIterations;
  int32_t ivCurComputeIteration;
  QELAXArray<uint64_t> ivKernelColSampleNumber;
  int32_t ivFirstKernelCol;
  int32_t ivSamplesCounter;
  std::map<uint64_t, int32_t> ivOtherSamplesMap;
  int64_t ivDataStatus;
  int32_t ivKernelVerbosityLvl;
  int32_t ivKernelSampleTraceOn;
  int64_t ivSampleTraceKernelEventsCounter;

  // The run's list of this process (setRunFiles), never copied or
  // serialized.
  QELAXRunFiles* ivRunFiles = nullptr;

  // Working storage, never copied or serialized. The own vectors of the
  // current pass (built on first use) and their index for shared-friend
  // counts, the assembled vector of the other sample, the neighbour list,
  // and the input row that pass 1 last stored into (rows of one sample
  // come together).
  QELAXArray<QELAXArray<double>> ivOwnVectors;
  std::vector<uint8_t> ivOwnVectorBuilt;
  QELAXFriendSets ivFriendSets;
  QELAXArray<double> ivWorkVector;
  QELAXArray<int32_t> ivNeighbours;
  QELAXKernelInputRow* ivLastInputRow;
  uint64_t ivLastInputSample;
  // Whether that row holds columns in the order they came rather than in
  // column order (a column that came after a larger one).
  mutable bool ivLastInputRowUnsorted;
  // Puts the last input row in column order, a later value of a column
  // replacing an earlier one, as storing each column in its place would.
  void settleInputRow() const;
  // Pass 2's kernel values computed and kept by this process; on the
  // master, from the end of the pass, the job's.
  int64_t ivValuesComputed = 0;
  int64_t ivValuesKept = 0;
};

// Creates a QELAXKernelData through an allocation holder and returns it.
QELAXObjPtr<QELAXKernelData> createKernelData(QELAX_ENV_DECL);

#endif
