// The diffusion analysis (algorithm "DIF", code 24): QELAXDIFData, the
// algorithm data object that spreads an energy from seed nodes over the
// weighted links of a caller/callee/weight network.
//
// The simple-algorithm model creates it through the opener registered for
// code 24 (on the master, with the NUVInput element of the parameter file)
// and drives it pass by pass: pass 1 computes every caller's row sum and
// the in- and out-degrees, pass 2 the weighted degrees, and every further
// pass is one diffusion iteration, until the largest change of a total
// energy falls to EndConditionValue or MaxNumIterations is reached. The
// master then writes one CSV line per node and, for the report, the run
// summary; the result file is put in place with the report
// (QELAXResultCommit).
//
// Input rows come in caller blocks (all rows of a caller on one process,
// scan type 5): a header (callee 0, weight = number n of callee rows), up to
// n callee rows, and a footer (callee 0, weight 7788). The input dataset
// checks that callers and callees are node numbers and that every weight's
// integer part fits 64 bits (the cell rules declared here); a link count
// that is negative or fractional, a second block of a caller already seen
// in the pass (pass 1 finds it when the block's sums go into the caller's
// cells) and an input that ends inside a block are error 2305; a negative
// link weight gets warning 5005, a link to node 0 warning 5006, each once
// per caller. Weighted degrees are summed exactly: a node whose weighted
// degree leaves the signed 64-bit range is error 2305.
//
// The seed file is the one the Seed element of the parameter file names.
// After the first pass the master warns (5007) of seeds that are in no
// row of the input, and the run always goes on through the weighted
// degrees and at least one diffusion iteration, whatever the end
// condition.
//
// Node-keyed values are accumulated during a pass in hash tables
// (QELAXDIFNodeMap) and shipped and kept as pairs of arrays sorted by
// ascending node number; the processes' partial results are merged as
// sorted runs. Users: the simple-algorithm model (through the opener), the
// worker loop (by type name "QELAXDIFData"), the tests.
#ifndef QELAX_DIF_H
#define QELAX_DIF_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "qelax_array.h"
#include "qelax_ascstring.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"
#include "qelax_node_map.h"
#include "qelax_object.h"
#include "qelax_safefile.h"
#include "qelax_simple_algorithm_data.h"

class QELAXXMLTag;
class QELAXObjReader;
class QELAXObjWriter;
class QELAXRunFiles;

// ---------------------------------------------------------------------------
// Conversions of input values
// ---------------------------------------------------------------------------

// A double as an unsigned 64-bit node number: truncated toward zero and
// taken modulo 2^64, so a negative value wraps around (-1.0 gives
// 2^64 - 1). Values beyond the 64-bit range wrap the same way; NaN and the
// infinities give 0.
uint64_t qelaxDIFNodeNumber(double value);

// A weight as a weighted-degree contribution: its integer part as a signed
// 64-bit integer (2.9 gives 2, -2.9 gives -2; 3e9 gives 3000000000). The
// input dataset refuses a weight whose integer part does not fit (its
// value rule); here such a value gives the nearest bound, NaN 0.
int64_t qelaxDIFDegreeWeight(double weight);

// Degree arithmetic: counts in 32 bits, wrapping around at that width.
inline int32_t qelaxDIFAddDegree(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Weighted degrees are sums of 64-bit integer parts, kept exact beyond the
// 64-bit range: a sum is held as its value modulo 2^64 (in the signed
// range) and a carry, the number of times 2^64 is to be added to it. A sum
// whose end result fits is then right whatever the order of its terms
// (+6e18, +6e18, -6e18 gives 6e18), and one that does not fit is known.
// Adds b to a modulo 2^64 and returns the carry of that addition: +1 when
// it wrapped upward, -1 when downward, else 0.
inline int32_t qelaxDIFAddWhole(int64_t& a, int64_t b) {
  if (!__builtin_add_overflow(a, b, &a)) return 0;
  return b > 0 ? 1 : -1;
}

// An exact weighted degree (see qelaxDIFAddWhole).
__extension__ typedef __int128 QELAXDIFWideSum;

// The decimal text of an exact weighted degree.
std::string qelaxDIFWideText(QELAXDIFWideSum value);

// The callee's side of one row, waiting to be applied: the callee's node
// number and what it receives (state 0: nothing but the count; state 1:
// the weight's integer part in `whole`; state 2: the share w / r of the
// caller's fresh energy, (w / r) x F, in `energy`).
struct QELAXDIFLink {
  uint64_t callee;
  union {
    double energy;
    int64_t whole;
  };
};

// What a caller's block added up (states 0 and 1), waiting to go into the
// caller's cells: the sum of its weights, its link count, the sum of the
// integer parts of its weights (modulo 2^64, with its carry); and the input
// row of its header (state 0), which names a second block of the caller.
struct QELAXDIFCallerSums {
  uint64_t caller;
  double sum;
  int64_t whole;
  int64_t wholeCarry;
  uint32_t links;
  int64_t headerRow;
};

// ---------------------------------------------------------------------------
// The diffusion data object
// ---------------------------------------------------------------------------

class QELAXDIFData : public QELAXSimpleAlgorithmAbstractData {
  QELAX_OBJECT_DECLARE(QELAXDIFData, QELAXSimpleAlgorithmAbstractData)
  QELAX_CHAIN_COPY_TRANSFER(QELAXDIFData)
  QELAX_CHAIN_READ(QELAXDIFData)
  QELAX_CHAIN_WRITE(QELAXDIFData)

 public:
  // Member keys, in the order of their member indexes (1 to 47).
  QELAX_MEMBER_KEY(ivState)
  QELAX_MEMBER_KEY(ivMatState)
  QELAX_MEMBER_KEY(ivOutputFileName)
  QELAX_MEMBER_KEY(ivModel1TotalEnergies)
  QELAX_MEMBER_KEY(ivModel1TotalEnergiesSamples)
  QELAX_MEMBER_KEY(ivModel1TotalEnergiesOld)
  QELAX_MEMBER_KEY(ivModel1TotalEnergiesSamplesOld)
  QELAX_MEMBER_KEY(ivModel1FreshEnergies)
  QELAX_MEMBER_KEY(ivModel1FreshEnergiesSamples)
  QELAX_MEMBER_KEY(ivModel1FreshEnergiesOld)
  QELAX_MEMBER_KEY(ivModel1FreshEnergiesSamplesOld)
  QELAX_MEMBER_KEY(ivModel1Num2TotalEnergyMap)
  QELAX_MEMBER_KEY(ivModel1Num2FreshEnergyMap)
  QELAX_MEMBER_KEY(ivModel1Num2MultResMap)
  QELAX_MEMBER_KEY(ivModel1NumIterations)
  QELAX_MEMBER_KEY(ivSpreadCoefficient)
  QELAX_MEMBER_KEY(ivMaxCallees)
  QELAX_MEMBER_KEY(ivRowsCounter)
  QELAX_MEMBER_KEY(ivCalleesCounter)
  QELAX_MEMBER_KEY(ivCurrentCaller)
  QELAX_MEMBER_KEY(ivNum2RowSumMap)
  QELAX_MEMBER_KEY(ivRowSumSamples)
  QELAX_MEMBER_KEY(ivRowSum)
  QELAX_MEMBER_KEY(ivDiffVal)
  QELAX_MEMBER_KEY(ivIsSparse)
  QELAX_MEMBER_KEY(ivTagPrefix)
  QELAX_MEMBER_KEY(ivOutputNamespace)
  QELAX_MEMBER_KEY(ivOutputFormat)
  QELAX_MEMBER_KEY(ivInDegree)
  QELAX_MEMBER_KEY(ivInDegreeSamples)
  QELAX_MEMBER_KEY(ivNum2InDegreeMap)
  QELAX_MEMBER_KEY(ivOutDegree)
  QELAX_MEMBER_KEY(ivOutDegreeSamples)
  QELAX_MEMBER_KEY(ivNum2OutDegreeMap)
  QELAX_MEMBER_KEY(ivMaxNumIterations)
  QELAX_MEMBER_KEY(ivWeightedInDegree)
  QELAX_MEMBER_KEY(ivWeightedInDegreeSamples)
  QELAX_MEMBER_KEY(ivNum2WeightedInDegreeMap)
  QELAX_MEMBER_KEY(ivWeightedOutDegree)
  QELAX_MEMBER_KEY(ivWeightedOutDegreeSamples)
  QELAX_MEMBER_KEY(ivNum2WeightedOutDegreeMap)
  QELAX_MEMBER_KEY(ivEpsilon)
  QELAX_MEMBER_KEY(ivIterationCounter)
  QELAX_MEMBER_KEY(ivProgressReportCounter)
  QELAX_MEMBER_KEY(ivVerbosityLvl)
  QELAX_MEMBER_KEY(ivSampleTraceOn)
  QELAX_MEMBER_KEY(ivSampleTraceEventsCounter)

  // States (ivState).
  enum { kComputeNormalizer = 0, kComputeWeightedInOutDeg = 1, kDiffusionIterationModel1 = 2 };
  // Row protocol (ivMatState).
  enum { kExpectHeader = 0, kInBlock = 1 };
  // The footer row's weight.
  static constexpr double cvFooterWeight = 7788.0;
  // Error and warning codes.
  static constexpr int32_t cvParameterErrorCode = 2202;
  static constexpr int32_t cvOutputFileErrorCode = 2302;
  static constexpr int32_t cvInputDataErrorCode = 2305;
  static constexpr int32_t cvColumnFileErrorCode = 2306;
  static constexpr int32_t cvSeedFileErrorCode = 2307;
  static constexpr int32_t cvExpectedHeaderCode = 4602;
  static constexpr int32_t cvCallerChangedCode = 4603;
  static constexpr int32_t cvTooManyCalleesCode = 4604;
  static constexpr int32_t cvSeedLineWarningCode = 5003;
  static constexpr int32_t cvRowSumWarningCode = 5004;
  static constexpr int32_t cvNegativeWeightWarningCode = 5005;
  static constexpr int32_t cvZeroCalleeWarningCode = 5006;
  static constexpr int32_t cvSeedInNoRowWarningCode = 5007;
  // Warnings 5003 printed one by one before the rest are only counted, and
  // the seeds in no row that warning 5007 lists.
  static constexpr int64_t cvSeedLineWarnings = 100;
  static constexpr int32_t cvSeedsListed = 10;

  QELAXDIFData();
  ~QELAXDIFData() override;
  QELAXDIFData(const QELAXDIFData&) = delete;
  QELAXDIFData& operator=(const QELAXDIFData&) = delete;

  // Empties the degree, energy and row-sum arrays (clearArrays) and the
  // maps, then the base's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- The algorithm data operations ----------------------------------------------
  // "Function/Feature not yet implemented" (fatal).
  bool unusedQuery() const override;
  // Refuses an input whose rows do not have exactly two explanatory
  // columns (error 2306, exit status 1); otherwise true.
  bool beginDataScan(int32_t numInputs, QELAX_ENV_DECL) override;
  void update(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
              uint64_t rowKey, QELAX_ENV_DECL) override;
  bool endDataScan(QELAX_ENV_DECL) override;
  bool initIteration(QELAX_ENV_DECL) override;
  bool finishIteration(QELAX_ENV_DECL) override;
  // Whether the run is done: once a diffusion iteration has run, the change
  // is at most the end-condition value or the iteration limit is reached.
  bool isFinished() const override;
  void merge(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL) override;
  // Writes nothing.
  std::ostream& print(std::ostream& out) const override;
  void writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) override;
  // Always 5: all rows of one caller are read by one process.
  int32_t getScanType() const override { return 5; }
  bool scanTypeStandsForPass() const override { return true; }
  // From verbosity 40 on (readPrimitive and writePrimitive trace events).
  bool tracesReadWrite() const override { return ivVerbosityLvl >= 40; }
  double getSamplingRate() const override { return 1.0; }
  bool needsUpdateWithoutDataScan() const override { return true; }
  // The caller (row key) and the callee are node numbers; the weight's
  // integer part must fit 64 bits.
  int32_t getCellRule(int32_t cell, const char*& role) const override;
  // The seed file (input) and the CSV result file (output).
  void declareRunFiles(QELAXRunFiles& files) const override;

  // --- Parameters and seeds (master) --------------------------------------------
  // Reads, checks and prints the parameters under the NUVInput element, then
  // initialize. Illegal values end the run with error 2202.
  void open(QELAXXMLTag* parameters, QELAX_ENV_DECL);
  void initialize(double spreadCoefficient, double epsilon, int32_t maxNumIterations,
                  const QELAXSymbol& seedName, QELAX_ENV_DECL);
  // Reads the seed file that `name` names: the value of the parameter
  // file's Seed element as the XML reader decoded it. Prints "find seed
  // file: [<file>]"; an empty name is error 2307 titled with the parameter
  // file (qelaxParamFileName), a file that cannot be read error 2307 titled
  // with its name. A refused or repeated line gets warning 5003 (the first
  // cvSeedLineWarnings, then one that counts them all).
  void readSeedFile(const QELAXSymbol& name, QELAX_ENV_DECL);
  // The seed file's name in the Seed element's value: the value without
  // the blanks and tabs at its ends.
  static std::string seedFileNameOf(const QELAXSymbol& value);
  static bool hasNonNumericCharacter(const std::string& text);
  // The node of one seed line (the line break removed), or 0 when the line
  // is refused: 0, negative, overflowing, not a number, or a number
  // followed by anything but blanks.
  static uint64_t parseSeedLine(const std::string& line);

  // --- Row protocol ---------------------------------------------------------------
  // 0 for a caller's header row, 1 for every other row of its block; a
  // protocol violation ends the process (errors 4602, 4603, 4604).
  int32_t checkMatStateValidity(const QELAXArray<double>& dataVec, uint64_t rowKey,
                                QELAX_ENV_DECL);

  // --- Outputs ---------------------------------------------------------------------
  // The CSV result file (master). A file that cannot be opened or written
  // ends the process with error 2302.
  void writeDataOutputFile(QELAX_ENV_DECL);
  void reportProgress(const std::string& message, const std::string& methodName);
  void traceEvent(int32_t level, const char* message, bool withDump) const;
  int32_t isSampleTraceOn(int32_t level);
  void printStatus() const;

  // --- Accessors (tests, state dump) --------------------------------------------
  int32_t getState() const { return ivState; }
  int32_t getMatState() const { return ivMatState; }
  double getSpreadCoefficient() const { return ivSpreadCoefficient; }
  double getEpsilon() const { return ivEpsilon; }
  int32_t getMaxNumIterations() const { return ivMaxNumIterations; }
  int32_t getVerbosityLvl() const { return ivVerbosityLvl; }
  double getDiffVal() const { return ivDiffVal; }
  int32_t getNumIterations() const { return ivModel1NumIterations; }
  int32_t getIsSparse() const { return ivIsSparse; }
  int32_t getOutputFormat() const { return ivOutputFormat; }
  const QELAXSymbol& getOutputFileName() const { return ivOutputFileName; }
  const QELAXSymbol& getTagPrefix() const { return ivTagPrefix; }
  uint64_t getMaxCallees() const { return ivMaxCallees; }
  uint64_t getRowsCounter() const { return ivRowsCounter; }
  uint64_t getCurrentCaller() const { return ivCurrentCaller; }
  const QELAXArray<double>& getTotalEnergies() const { return ivModel1TotalEnergies; }
  const QELAXArray<uint64_t>& getTotalEnergiesSamples() const {
    return ivModel1TotalEnergiesSamples;
  }
  const QELAXArray<double>& getTotalEnergiesOld() const { return ivModel1TotalEnergiesOld; }
  const QELAXArray<uint64_t>& getTotalEnergiesSamplesOld() const {
    return ivModel1TotalEnergiesSamplesOld;
  }
  const QELAXArray<double>& getFreshEnergies() const { return ivModel1FreshEnergies; }
  const QELAXArray<uint64_t>& getFreshEnergiesSamples() const {
    return ivModel1FreshEnergiesSamples;
  }
  const QELAXArray<double>& getRowSum() const { return ivRowSum; }
  const QELAXArray<uint64_t>& getRowSumSamples() const { return ivRowSumSamples; }
  const QELAXArray<int32_t>& getInDegree() const { return ivInDegree; }
  const QELAXArray<uint64_t>& getInDegreeSamples() const { return ivInDegreeSamples; }
  const QELAXArray<int32_t>& getOutDegree() const { return ivOutDegree; }
  const QELAXArray<uint64_t>& getOutDegreeSamples() const { return ivOutDegreeSamples; }
  const QELAXArray<int64_t>& getWeightedInDegree() const { return ivWeightedInDegree; }
  const QELAXArray<uint64_t>& getWeightedInDegreeSamples() const {
    return ivWeightedInDegreeSamples;
  }
  const QELAXArray<int64_t>& getWeightedOutDegree() const { return ivWeightedOutDegree; }
  const QELAXArray<uint64_t>& getWeightedOutDegreeSamples() const {
    return ivWeightedOutDegreeSamples;
  }
  const QELAXDIFNodeMap<int32_t>& getInDegreeMap() const { return ivNum2InDegreeMap; }
  const QELAXDIFNodeMap<int32_t>& getOutDegreeMap() const { return ivNum2OutDegreeMap; }
  const QELAXDIFNodeMap<int64_t>& getWeightedInDegreeMap() const {
    return ivNum2WeightedInDegreeMap;
  }
  const QELAXDIFNodeMap<int64_t>& getWeightedOutDegreeMap() const {
    return ivNum2WeightedOutDegreeMap;
  }
  const QELAXDIFNodeMap<double>& getRowSumMap() const { return ivNum2RowSumMap; }

  // Test hooks: set members that open and the scan requests set.
  void setState(int32_t state) { ivState = state; }
  void setParameters(double spreadCoefficient, double epsilon, int32_t maxNumIterations);
  void setOutputFileName(const QELAXSymbol& name) { ivOutputFileName = name; }
  void setVerbosityLvl(int32_t level) { ivVerbosityLvl = level; }

 private:
  void copyFromPrimitive(const QELAXDIFData& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXDIFData& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  void clearArrays(QELAX_ENV_DECL);
  void clearMaps(QELAX_ENV_DECL);
  // done: the change is at most the end-condition value (a change that is
  // not a number never is) or the iteration limit is reached.
  bool isDone() const;
  // The diffusion step of the master's endDataScan.
  void diffusionStep(QELAX_ENV_DECL);
  // Whether a caller with this row sum passes energy on: its row sum must
  // be finite and not 0.
  static bool passesEnergy(double rowSum);
  // The error line of a row-protocol violation, on standard error.
  void printRowError(uint64_t rowKey, double callee, double weight) const;
  // The callees' side of the rows waits in ivLinks until cvLinkBuffer
  // links are there (or the pass ends), so that their cells can be fetched
  // cvPrefetchLinks links ahead of use. The state dump at the start of
  // finishIteration shows the callees' maps as these flushes leave them.
  static constexpr size_t cvLinkBuffer = 512;
  static constexpr size_t cvPrefetchLinks = 32;
  // The per-row trace of update (verbosity above 30).
  void traceRow(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
                uint64_t rowKey);
  // A row of the current block with a callee that is not 0: the caller's
  // side at once, the callee's side into the link buffer.
  void addLink(uint64_t caller, double calleeValue, double weight, QELAX_ENV_DECL);
  void beginBlock(uint64_t caller, QELAX_ENV_DECL);
  // The footer of the caller's block: its sums wait in ivCallers until
  // cvCallerBuffer blocks are there (or the pass ends), then go into the
  // callers' cells as the links go into the callees'.
  static constexpr size_t cvCallerBuffer = 256;
  static constexpr size_t cvPrefetchCallers = 16;
  void endBlock(uint64_t caller, QELAX_ENV_DECL);
  void flushCallers(QELAX_ENV_DECL);
  void checkBlockCaller(uint64_t caller);
  void flushLinks(QELAX_ENV_DECL);
  void forgetBlock();
  // Warning 5005 for the current block's first negative weight (state 0).
  void reportNegativeWeight(uint64_t caller, uint64_t callee, double weight);
  // Warning 5006 for the current block's first link to node 0 (state 0).
  void reportZeroCallee(uint64_t caller, double weight);
  // Error 2305 for the second block of a caller (state 0).
  [[noreturn]] void refuseSecondBlock(const QELAXDIFCallerSums& block) const;
  // Warning 5007 for the seeds that are no caller and no callee of the
  // input (master, after the first pass).
  void reportSeedsInNoRow() const;
  // Writes the carries of this pass's weighted degrees into their arrays
  // (finishIteration, state 1).
  void spreadCarries(QELAX_ENV_DECL);
  // The exact weighted degrees of the merged arrays, one cell a node; error
  // 2305 for a node whose weighted degree leaves the signed 64-bit range
  // (master, after the second pass).
  void settleWeightedDegrees(QELAX_ENV_DECL);
  // The run's input file name, the title of the input errors (2305).
  static std::string inputFileName();
  // Error 2306 (exit status 1): rows of another width than (callee, weight).
  static void refuseInputWidth(int32_t numInputs);
  // The rank of this process (0 outside a job).

  // Serialized and copied members, in member-index order.
  int32_t ivState;
  int32_t ivMatState;
  QELAXSymbol ivOutputFileName;
  QELAXArray<double> ivModel1TotalEnergies;
  QELAXArray<uint64_t> ivModel1TotalEnergiesSamples;
  QELAXArray<double> ivModel1TotalEnergiesOld;
  QELAXArray<uint64_t> ivModel1TotalEnergiesSamplesOld;
  QELAXArray<double> ivModel1FreshEnergies;
  QELAXArray<uint64_t> ivModel1FreshEnergiesSamples;
  QELAXArray<double> ivModel1FreshEnergiesOld;
  QELAXArray<uint64_t> ivModel1FreshEnergiesSamplesOld;
  // The totals of endDataScan are built by merging sorted runs, so no map
  // of them is kept between calls; the fresh energies of a diffusion pass
  // are looked up in their sorted form.
  QELAXDIFNodeMap<double> ivModel1Num2FreshEnergyMap;
  QELAXDIFNodeMap<double> ivModel1Num2MultResMap;
  int32_t ivModel1NumIterations;
  double ivSpreadCoefficient;
  uint64_t ivMaxCallees;
  uint64_t ivRowsCounter;
  uint64_t ivCalleesCounter;
  uint64_t ivCurrentCaller;
  QELAXDIFNodeMap<double> ivNum2RowSumMap;
  QELAXArray<uint64_t> ivRowSumSamples;
  QELAXArray<double> ivRowSum;
  double ivDiffVal;
  int32_t ivIsSparse;
  QELAXSymbol ivTagPrefix;
  QELAXSymbol ivOutputNamespace;
  int32_t ivOutputFormat;
  QELAXArray<int32_t> ivInDegree;
  QELAXArray<uint64_t> ivInDegreeSamples;
  QELAXDIFNodeMap<int32_t> ivNum2InDegreeMap;
  QELAXArray<int32_t> ivOutDegree;
  QELAXArray<uint64_t> ivOutDegreeSamples;
  QELAXDIFNodeMap<int32_t> ivNum2OutDegreeMap;
  int32_t ivMaxNumIterations;
  QELAXArray<int64_t> ivWeightedInDegree;
  QELAXArray<uint64_t> ivWeightedInDegreeSamples;
  QELAXDIFNodeMap<int64_t> ivNum2WeightedInDegreeMap;
  QELAXArray<int64_t> ivWeightedOutDegree;
  QELAXArray<uint64_t> ivWeightedOutDegreeSamples;
  QELAXDIFNodeMap<int64_t> ivNum2WeightedOutDegreeMap;
  double ivEpsilon;
  int32_t ivProgressReportCounter;
  int32_t ivVerbosityLvl;
  int32_t ivSampleTraceOn;
  int64_t ivSampleTraceEventsCounter;

  // The waiting links and blocks, and what the current caller's block adds
  // up, so that its rows need no lookup: its row sum and link count (state
  // 0) or the integer parts of its weights (state 1), which go into its
  // cells after its footer; its row sum and fresh energy (state 2).
  std::vector<QELAXDIFLink> ivLinks;  // cvLinkBuffer cells, ivLinkCount used
  size_t ivLinkCount;
  std::vector<QELAXDIFCallerSums> ivCallers;  // cvCallerBuffer cells, ivCallerCount used
  size_t ivCallerCount;
  double ivBlockSum;
  uint32_t ivBlockLinks;
  int64_t ivBlockWhole;
  int64_t ivBlockWholeCarry;
  double ivBlockRowSumValue;
  double ivBlockFresh;
  bool ivBlockPassesEnergy;
  bool ivBlockChecked;
  // Whether the current block's negative weight and link to node 0 were
  // reported, and the input row of its header (state 0).
  bool ivBlockNegativeReported;
  bool ivBlockZeroReported;
  int64_t ivBlockHeaderRow;
  // The carries of this pass's weighted degrees (state 1), by node, in the
  // order they arose; nearly always empty.
  std::vector<std::pair<uint64_t, int64_t>> ivWeightedInCarries;
  std::vector<std::pair<uint64_t, int64_t>> ivWeightedOutCarries;
  // The seed file that open read (master), for the run's file check.
  std::string ivSeedFileName;
  // Nodes this process's maps held at the end of the previous pass, by
  // callees (in-degrees, weighted in-degrees, received energies) and by
  // callers (out-degrees): the next pass's tables are sized from them at
  // once rather than grown.
  int32_t ivLastCalleeCount;
  int32_t ivLastCallerCount;
  // The result file (master), complete after the last pass, kept until it
  // is put in place with the report.
  QELAXSafeFileWriter ivResultFile;
};

// Creates a QELAXDIFData through an allocation holder and returns it.
QELAXObjPtr<QELAXDIFData> createDIFData(QELAX_ENV_DECL);

#endif
