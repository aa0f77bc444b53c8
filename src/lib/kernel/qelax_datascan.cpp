/*
 * Keeps the identity of data scans as they travel between processes, and brings their partial
 * results together. A scan enters itself in its environment's table when it is constructed; a
 * request carries that number out, a result stream carries it back negated, and the table lookup
 * turns it into the waiting object again. Streams are combined strictly by position: two streams
 * can be merged into a third, or one can be merged into entries held decoded, before everything is
 * merged into the registered scans. An entry that is null, unpaired, not marked as a result or of
 * another class ends in a fatal error rather than being skipped. The channel count that scans copy
 * at construction and the reports for fatal paths and warnings are also implemented here.
 */
#include "qelax_datascan.h"

#include <sstream>

#include "qelax_env.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_ownptr.h"
#include "qelax_trace.h"

// Declared noreturn, as are the two reports below: raiseFatalError must not come back, since
// callers have no code for going on.
void qelaxReportNeverReached(const char* file, int32_t line) {
  printLocatedMessage("Program control should never reach this point", file, line, "");
  raiseFatalError(file, line, "");
}

void qelaxReportNotImplemented(const char* file, int32_t line) {
  printLocatedMessage("Function/Feature not yet implemented", file, line, "");
  raiseFatalError(file, line, "");
}

void qelaxReportInvalid(const char* message, const char* file, int32_t line) {
  printLocatedMessage(message, file, line, "");
  raiseFatalError(file, line, "");
}

void qelaxTraceKernelWarning(const char* unit, int32_t line, const char* text1, const char* text2,
                             const char* text3) {
  // Tested before the stream is made, so a suppressed warning costs one comparison.
  if (traceLevel() < QELTRC_BASIC) return;
  std::ostringstream text;
  if (traceSourceLines()) text << (unit != nullptr ? unit : "") << ":" << line << ": ";
  // Each text is tested because streaming a null char pointer is undefined; the second and third
  // are null by default.
  if (text1 != nullptr) text << text1;
  if (text2 != nullptr) text << text2;
  if (text3 != nullptr) text << text3;
  traceStream(text, QELTRC_BASIC);
}

// ---------------------------------------------------------------------------
// QELAXFieldGlobalVars
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXFieldGlobalVars)
QELAX_DEFINE_MEMBER_KEY(QELAXFieldGlobalVars, ivGlobalNumChannels, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXFieldGlobalVars, ivGlobalNumChannels)

void QELAXFieldGlobalVars::copyFromPrimitive(const QELAXFieldGlobalVars& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivGlobalNumChannels = other.ivGlobalNumChannels;
}

void QELAXFieldGlobalVars::transferFromPrimitive(QELAXFieldGlobalVars& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivGlobalNumChannels = other.ivGlobalNumChannels;
  // The source ends with 0, the state of a newly constructed object.
  other.ivGlobalNumChannels = 0;
}

void QELAXFieldGlobalVars::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivGlobalNumChannelsKey(), ivGlobalNumChannels, QELAX_ENV);
}

void QELAXFieldGlobalVars::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivGlobalNumChannelsKey(), ivGlobalNumChannels, QELAX_ENV);
}

QELAXFieldGlobalVars* getFieldGlobalVars(QELAX_ENV_DECL) {
  QELAXSourceLocation scope(__FILE__, __LINE__, "getFieldGlobalVars", qelaxCurrentLocation);
  // The cast below is unchecked, so the object kept under this symbol must be a
  // QELAXFieldGlobalVars, as the factory passed here makes it.
  QELAXObject* object = getClassAuxObject(QELAXField::cvObjectSymbol,
                                          &QELAXFieldGlobalVars::factory, QELAX_ENV);
  return static_cast<QELAXFieldGlobalVars*>(object);
}

// Reaches only scans constructed afterwards, because each copies the count in its constructor. A
// scan made while the count was 0 still has 0 channels after this sets 4, so the count has to be
// set first.
void setGlobalNumChannels(int32_t n, QELAX_ENV_DECL) {
  getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels = n;
}

bool hasGlobalChannels(QELAX_ENV_DECL) { return getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels > 0; }

// ---------------------------------------------------------------------------
// QELAXDataScanGlobalVars
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXDataScanGlobalVars)
QELAX_DEFINE_MEMBER_KEY(QELAXDataScanGlobalVars, serialNumCounter, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXDataScanGlobalVars, serialNumCounter)

QELAXDataScanGlobalVars::~QELAXDataScanGlobalVars() {}

void QELAXDataScanGlobalVars::copyFrom(const QELAXObject* other, QELAX_ENV_DECL) {
  QELAXObject::copyFrom(other, QELAX_ENV);
  // Only a null source gets past this point. The table holds plain pointers that a scan's reset
  // clears in its own environment's table alone; a second table would keep them after the scans
  // are gone.
  if (other != nullptr) QELAX_NEVER_REACHED();
}

void QELAXDataScanGlobalVars::transferFrom(QELAXObject* other, QELAX_ENV_DECL) {
  QELAXObject::transferFrom(other, QELAX_ENV);
  if (other != nullptr) QELAX_NEVER_REACHED();
}

void QELAXDataScanGlobalVars::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::read(reader, QELAX_ENV);
  QELAX_NEVER_REACHED();
}

void QELAXDataScanGlobalVars::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  QELAXObject::write(writer, QELAX_ENV);
  QELAX_NEVER_REACHED();
}

// The next scan registered after this gets number 1 again. No scan may still hold a number from
// before, or its own reset would remove the newer scan that now has the same number.
void QELAXDataScanGlobalVars::reset(QELAX_ENV_DECL) {
  serialNumCounter = 0;
  ivScanTable.reset(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

int32_t QELAXDataScanGlobalVars::registerScan(QELAXDataScan* scan, QELAX_ENV_DECL) {
  // Incremented first, so the first scan gets 1. The value 0 stays free to mean "not registered",
  // and the sign stays free to tell results from requests.
  const int32_t serial = ++serialNumCounter;
  const int32_t index = ivScanTable.findOrPut(serial, QELAX_ENV);
  ivScanTable.valueAt(index) = scan;
  return serial;
}

// The counter is not lowered, so a number is not given out again before a reset, and a result for
// a removed scan cannot land in a newer one.
void QELAXDataScanGlobalVars::unregisterScan(int32_t serialNumber, QELAX_ENV_DECL) {
  ivScanTable.removeKey(serialNumber, QELAX_ENV);
}

QELAXDataScan* QELAXDataScanGlobalVars::findScan(int32_t serialNumber) const {
  // The table answers with the address of the value cell, null for an unknown number; the scan
  // pointer is what the cell holds.
  QELAXDataScan* const* cell = ivScanTable.find(serialNumber);
  return cell != nullptr ? *cell : nullptr;
}

namespace {
void makeDataScanGlobalVars(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXDataScanGlobalVars, out, QELAX_ENV);
}
}  // namespace

QELAXDataScanGlobalVars* getDataScanGlobalVars(QELAX_ENV_DECL) {
  return static_cast<QELAXDataScanGlobalVars*>(getEnvClassVars(&makeDataScanGlobalVars, QELAX_ENV));
}

// ---------------------------------------------------------------------------
// QELAXDataScan
// ---------------------------------------------------------------------------

QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXDataScan)
QELAX_DEFINE_MEMBER_KEY(QELAXDataScan, mergeWithSerialNumber, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXDataScan, mergeWithSerialNumber)

QELAXDataScan::QELAXDataScan()
    : ivRecordUpdateFunc(nullptr),
      ivChannelUpdateFunc(nullptr),
      ivSerialNumber(0),
      ivMergeWithSerialNumber(0),
      ivNumChannels(0) {
  // A constructor has no environment parameter; the null pointer stands for the current
  // environment in the calls below.
  QELAXEnv* env = nullptr;
  QELAXDataScanGlobalVars* vars = getDataScanGlobalVars(env);
  // Enters the address while derived constructors have yet to run. Only the pointer is stored
  // here; no virtual method may be called through it until construction is complete.
  ivSerialNumber = vars->registerScan(this, env);
  ivNumChannels = getFieldGlobalVars(env)->ivGlobalNumChannels;
}

QELAXDataScan::~QELAXDataScan() {}

// Neither serial number is copied: this object keeps the one it registered under. With the other's
// number, resetting the copy would take the original out of the table. The cached routines can be
// shared because they receive the scan as an argument.
void QELAXDataScan::copyFromPrimitive(const QELAXDataScan& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivRecordUpdateFunc = other.ivRecordUpdateFunc;
  ivChannelUpdateFunc = other.ivChannelUpdateFunc;
  ivNumChannels = other.ivNumChannels;
}

void QELAXDataScan::transferFromPrimitive(QELAXDataScan& other, QELAX_ENV_DECL) {
  (void)other;
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

void QELAXDataScan::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::read(reader, QELAX_ENV);
  readPrimitive(reader, QELAX_ENV);
}

// The number arrives in ivMergeWithSerialNumber, not in ivSerialNumber, which remains the one this
// object took in its own environment. False means the key was not next; read ignores that, and the
// member keeps its value.
bool QELAXDataScan::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  return qelaxRead(reader, mergeWithSerialNumberKey(), ivMergeWithSerialNumber, QELAX_ENV);
}

void QELAXDataScan::postRead(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXObject::postRead(reader, QELAX_ENV);
  // Runs after the members are read, since the choice of routine depends on them. A subclass whose
  // own postRead then changes that state has to refresh the cache again.
  cacheUpdateFunctions();
}

void QELAXDataScan::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  QELAXObject::write(writer, QELAX_ENV);
  writePrimitive(writer, QELAX_ENV);
}

// Example of a round trip: the master's scan 7 writes 7 in a request; the worker's object, itself
// numbered 3, reads 7 as its merge number and writes -7 in mode 2; the master reads -7 and looks
// up scan 7. In other modes no number is written.
void QELAXDataScan::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  const int32_t mode = writer.getMode();
  if (mode == 0 || mode == 1) {
    qelaxWrite(writer, mergeWithSerialNumberKey(), ivSerialNumber, QELAX_ENV);
  } else if (mode == QELAXObjWriter::kModeScanResults) {
    // A request's number (positive) goes back negated; a returned one
    // passes through as it is.
    const int32_t value =
        ivMergeWithSerialNumber > 0 ? -ivMergeWithSerialNumber : ivMergeWithSerialNumber;
    // So 7 becomes -7, while -7 read from another process's results stays -7 when it is passed on.
    // A scan that never came from a request writes 0, which the merging functions refuse.
    qelaxWrite(writer, mergeWithSerialNumberKey(), value, QELAX_ENV);
  }
}

void QELAXDataScan::reset(QELAX_ENV_DECL) {
  // Must come before the number is cleared below, as it is the key of the table entry. The test
  // makes a second reset harmless to the table.
  if (ivSerialNumber != 0) getDataScanGlobalVars(QELAX_ENV)->unregisterScan(ivSerialNumber, QELAX_ENV);
  ivRecordUpdateFunc = nullptr;
  ivChannelUpdateFunc = nullptr;
  ivSerialNumber = 0;
  ivMergeWithSerialNumber = 0;
  ivNumChannels = 0;
  QELAXObject::reset(QELAX_ENV);
}

int32_t QELAXDataScan::getScanType() const { return 0; }

bool QELAXDataScan::scanTypeStandsForPass() const { return false; }

bool QELAXDataScan::tracesReadWrite() const { return false; }

double QELAXDataScan::getSamplingRate() const { return 1.0; }

bool QELAXDataScan::needsUpdateWithoutDataScan() const { return false; }

// Does nothing, which fits the default hasScanResult of false. A subclass that answers true there
// must override this too, or its partial results are read and dropped without a report.
void QELAXDataScan::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  (void)other;
  (void)QELAX_ENV;
}

bool QELAXDataScan::hasScanResult() const { return false; }

void QELAXDataScan::writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                                        QELAX_ENV_DECL) const {
  (void)writer;
  (void)key;
  (void)QELAX_ENV;
}

void QELAXDataScan::writeScanResult(QELAXObjWriter& writer, const QELAXMemberKey& key,
                                    QELAX_ENV_DECL) const {
  // A scan without a result of its own still passes on those of its sub-scans below.
  if (hasScanResult()) {
    writer.writeKeyword(key, QELAX_ENV);
    writer.incDepth();
    // The type name comes before the members so that the reader can create the right class; the
    // virtual write then adds the subclass's members.
    writer.writeObjectType(typeName().nameSymbol().text, QELAX_ENV);
    write(writer, QELAX_ENV);
    writer.writeKeyword(QELAX_KWD(EndObject), QELAX_ENV);
    writer.decDepth();
  }
  // Sub-scan entries follow this one at the same level, not nested in it. Merging pairs streams by
  // position, so this order must be the same in every process.
  writeSubScanResults(writer, key, QELAX_ENV);
}

// Returned as a channel routine, this makes a wrong call fatal, whereas runCachedChannelUpdate
// silently passes over a null routine.
void QELAXDataScan::unsupportedChannelUpdate(QELAXDataScan* scan, int32_t channel,
                                             int32_t recordChannel, QELAX_ENV_DECL) {
  (void)scan;
  (void)channel;
  (void)recordChannel;
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

// With a global count of 8, channel 2 gives 2, while channels 3 and 5 both give 8.
int32_t QELAXDataScan::channelUpperBound(int32_t channel, QELAX_ENV_DECL) {
  if (channel < 3) return channel;
  return getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels;
}

const QELAXMemberKey& QELAXDataScan::keyScanResult() {
  static const QELAXMemberKey key("ScanResult");
  return key;
}

namespace {
// Builds the key during static initialization instead of at the first result. The function-local
// static keeps this independent of the order in which source files are initialized.
[[maybe_unused]] const QELAXMemberKey& qelaxKeyScanResultInit = QELAXDataScan::keyScanResult();

// Reads one entry's object when the reader's next token is the entry key;
// false (token left pending) otherwise.
bool readScanResultEntry(QELAXObjReader& reader, const QELAXMemberKey& key,
                         QELAXObjPtr<QELAXDataScan>& object, QELAX_ENV_DECL) {
  return qelaxRead(reader, key, object, QELAX_ENV);
}
}  // namespace

// ---------------------------------------------------------------------------
// Scan-result streams
// ---------------------------------------------------------------------------

void mergeScanResultStreams(QELAXObjReader& readerA, QELAXObjReader& readerB,
                            QELAXObjWriter& writer, const QELAXMemberKey& key, QELAX_ENV_DECL) {
  QELAXSourceLocation scope(__FILE__, __LINE__, "mergeScanResultStreams", qelaxCurrentLocation);
  const QELAXMemberKey& resultKwd = key;
  for (;;) {
    QELAXObjPtr<QELAXDataScan> ptrA;
    if (!readScanResultEntry(readerA, resultKwd, ptrA, QELAX_ENV)) break;
    if (ptrA.get() == nullptr)
      QELAX_ASSERT_FAILED_CAUSE("ptrA != 0", "Missing data scan result object in input");
    QELAXObjPtr<QELAXDataScan> ptrB;
    // Every entry of A needs a partner at the same position in B.
    if (!readScanResultEntry(readerB, resultKwd, ptrB, QELAX_ENV)) {
      QELAX_ASSERT_FAILED_CAUSE("qelaxRead (readerB, resultKwd, ptrB, QELAX_ENV)",
                                "Data scan result object expected in input");
    }
    if (ptrB.get() == nullptr)
      QELAX_ASSERT_FAILED_CAUSE("ptrB != 0", "Missing data scan result object in input");
    // A request's positive number, or 0 for none, is refused: only objects written in a result
    // stream may be merged.
    QELAX_ASSERT_CAUSE(ptrA->ivMergeWithSerialNumber < 0,
                       "Attempt to read/merge a non-return-data-scan-results object");
    QELAX_ASSERT_CAUSE(ptrB->ivMergeWithSerialNumber < 0,
                       "Attempt to read/merge a non-return-data-scan-results object");
    QELAX_ASSERT_CAUSE(ptrA->getMergeWithSerialNumber() == ptrB->getMergeWithSerialNumber(),
                       "Serial number mismatch between input streams");
    // A subclass's merge relies on receiving its own class.
    QELAX_ASSERT_CAUSE(ptrA->typeName().sameType(ptrB->typeName()),
                       "Data scan result objects of different types in input streams");
    ptrA->merge(ptrB.get(), QELAX_ENV);
    writer.writeKeyword(resultKwd, QELAX_ENV);
    // A's merge number is already negative, so a mode-2 writer emits it unchanged and the combined
    // stream can itself be merged again.
    qelaxWrite(writer, ptrA, QELAX_ENV);
    ptrA.reset(QELAX_ENV);
    ptrB.reset(QELAX_ENV);
  }
  // A stream B with entries left over would lose them silently.
  if (readerB.keywordMatches(resultKwd, QELAX_ENV)) {
    QELAX_ASSERT_FAILED_CAUSE("!readerB.keywordMatches (resultKwd, QELAX_ENV)",
                              "Data scan result object expected in input");
  }
}

namespace {

// The checks and the merge of readMergeScanResults for one entry.
void mergeResultIntoScan(QELAXObjPtr<QELAXDataScan>& resultPtr, QELAX_ENV_DECL) {
  if (resultPtr.get() == nullptr)
    QELAX_ASSERT_FAILED_CAUSE("resultPtr != 0", "Missing data scan result object in input");
  // Needed before the lookup, which uses the absolute value: a request entry with 7 would
  // otherwise find scan 7 and be merged as if it were a result.
  QELAX_ASSERT_CAUSE(resultPtr->ivMergeWithSerialNumber < 0,
                     "Attempt to read/merge a non-return-data-scan-results object");
  // The object just read has registered itself here too, under a fresh number such as 12. The
  // lookup goes by the merge number, so -7 finds the waiting scan 7 and not the temporary one.
  QELAXDataScan* mergePtr =
      getDataScanGlobalVars(QELAX_ENV)->findScan(resultPtr->getMergeWithSerialNumber());
  // Null when the scan has been reset since the request, or when the number was not given out
  // here.
  QELAX_ASSERT_CAUSE(mergePtr != 0, "Cannot find corresponding data scan object");
  QELAX_ASSERT_CAUSE(mergePtr->typeName().sameType(resultPtr->typeName()),
                     "Data scan result object of a different type than its data scan object");
  mergePtr->merge(resultPtr.get(), QELAX_ENV);
  resultPtr.reset(QELAX_ENV);
}

}  // namespace

void readMergeScanResults(QELAXObjReader& reader, const QELAXMemberKey& key, QELAX_ENV_DECL) {
  QELAXSourceLocation scope(__FILE__, __LINE__, "readMergeScanResults", qelaxCurrentLocation);
  for (;;) {
    QELAXObjPtr<QELAXDataScan> resultPtr;
    // Stops at the first token that is not the key and leaves it pending for the caller, so an
    // empty stream merges nothing.
    if (!readScanResultEntry(reader, key, resultPtr, QELAX_ENV)) break;
    mergeResultIntoScan(resultPtr, QELAX_ENV);
  }
}

void holdScanResults(QELAXObjReader& reader, QELAXHeldScanResults& held,
                     const QELAXMemberKey& key, QELAX_ENV_DECL) {
  for (;;) {
    QELAXObjPtr<QELAXDataScan> entry;
    if (!readScanResultEntry(reader, key, entry, QELAX_ENV)) break;
    // Nothing is checked here, and null objects are kept as well, so positions match the stream;
    // the checks come when the entries are merged.
    held.push_back(std::move(entry));
  }
}

void mergeScanResultsIntoHeld(QELAXObjReader& reader, QELAXHeldScanResults& held,
                              const QELAXMemberKey& key, QELAX_ENV_DECL) {
  // The location and the assertion texts use the names of the stream version: readerB and ptrB
  // mean the held entries here.
  QELAXSourceLocation scope(__FILE__, __LINE__, "mergeScanResultStreams", qelaxCurrentLocation);
  size_t i = 0;
  for (;; ++i) {
    QELAXObjPtr<QELAXDataScan> ptrA;
    if (!readScanResultEntry(reader, key, ptrA, QELAX_ENV)) break;
    if (ptrA.get() == nullptr)
      QELAX_ASSERT_FAILED_CAUSE("ptrA != 0", "Missing data scan result object in input");
    // Also fatal when nothing is held yet, so the first stream has to go through holdScanResults.
    if (i >= held.size()) {
      QELAX_ASSERT_FAILED_CAUSE("qelaxRead (readerB, resultKwd, ptrB, QELAX_ENV)",
                                "Data scan result object expected in input");
    }
    QELAXObjPtr<QELAXDataScan>& ptrB = held[i];
    if (ptrB.get() == nullptr)
      QELAX_ASSERT_FAILED_CAUSE("ptrB != 0", "Missing data scan result object in input");
    QELAX_ASSERT_CAUSE(ptrA->ivMergeWithSerialNumber < 0,
                       "Attempt to read/merge a non-return-data-scan-results object");
    QELAX_ASSERT_CAUSE(ptrB->ivMergeWithSerialNumber < 0,
                       "Attempt to read/merge a non-return-data-scan-results object");
    QELAX_ASSERT_CAUSE(ptrA->getMergeWithSerialNumber() == ptrB->getMergeWithSerialNumber(),
                       "Serial number mismatch between input streams");
    QELAX_ASSERT_CAUSE(ptrA->typeName().sameType(ptrB->typeName()),
                       "Data scan result objects of different types in input streams");
    ptrA->merge(ptrB.get(), QELAX_ENV);
    // The old object is released before its slot takes over the merged one. That one keeps its
    // negative merge number, so the slot can be merged again or passed to mergeHeldScanResults.
    ptrB.reset(QELAX_ENV);
    ptrB = std::move(ptrA);
  }
  // Held entries left over would be lost silently.
  if (i < held.size()) {
    QELAX_ASSERT_FAILED_CAUSE("!readerB.keywordMatches (resultKwd, QELAX_ENV)",
                              "Data scan result object expected in input");
  }
}

void mergeHeldScanResults(QELAXHeldScanResults& held, QELAX_ENV_DECL) {
  QELAXSourceLocation scope(__FILE__, __LINE__, "readMergeScanResults", qelaxCurrentLocation);
  for (QELAXObjPtr<QELAXDataScan>& entry : held) mergeResultIntoScan(entry, QELAX_ENV);
  // The loop has released each object already; this removes the null pointers left, so the list
  // can be filled for another pass.
  held.clear();
}
