// Data scans: the base of everything that is updated record by record
// during a pass over the data, and the scan-result streams through which
// the partial results of the processes come together.
//
// Every QELAXDataScan (fields, models, multi-pass scans) takes a serial
// number from its environment when it is made and is entered under it in
// the environment's scan table, so that a partial result coming back from
// a worker (which carries minus the master's serial number) finds the
// master's object in constant time. The run control writes the results of
// a pass with writeScanResult, pairs two processes' streams with
// mergeScanResultStreams and merges the combined stream into the master's
// objects with readMergeScanResults (the master holds what it receives
// decoded, mergeScanResultsIntoHeld and mergeHeldScanResults, rather than
// encoding its merges again).
//
// Also here: the environment's global channel count (QELAXFieldGlobalVars),
// which every data scan takes as its own channel count when it is made, and
// the fatal reports that the kernel classes use for unreachable,
// unsupported and invalid paths, and their warning record.
#ifndef QELAX_DATASCAN_H
#define QELAX_DATASCAN_H

#include <cstdint>
#include <vector>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_hashtable.h"
#include "qelax_memberkey.h"
#include "qelax_object.h"

class QELAXObjWriter;
class QELAXObjReader;
class QELAXDataScan;

// "Program control should never reach this point" / "Function/Feature not
// yet implemented" at the given source location, then the fatal error.
[[noreturn]] void qelaxReportNeverReached(const char* file, int32_t line);
[[noreturn]] void qelaxReportNotImplemented(const char* file, int32_t line);
#define QELAX_NEVER_REACHED() qelaxReportNeverReached(__FILE__, __LINE__)
#define QELAX_NOT_IMPLEMENTED() qelaxReportNotImplemented(__FILE__, __LINE__)
// The caller's message (an invalid mode, state or usage) at the given
// source location, then the fatal error.
[[noreturn]] void qelaxReportInvalid(const char* message, const char* file, int32_t line);
#define QELAX_REPORT_INVALID(message) qelaxReportInvalid((message), __FILE__, __LINE__)

// One warning record of a kernel class at trace level BASIC (2): the texts
// one after the other without separator, prefixed by "unit:line: " when the
// trace prints source lines. Nothing is built unless the level admits it.
void qelaxTraceKernelWarning(const char* unit, int32_t line, const char* text1,
                             const char* text2 = nullptr, const char* text3 = nullptr);

// ---------------------------------------------------------------------------
// Global channel count
// ---------------------------------------------------------------------------

// The number of channels every data scan of an environment works with;
// kept by the environment as the class-auxiliary object under
// QELAXField::cvObjectSymbol and shipped with it in every scan request.
class QELAXFieldGlobalVars : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXFieldGlobalVars, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXFieldGlobalVars)
  QELAX_CHAIN_READ(QELAXFieldGlobalVars)
  QELAX_CHAIN_WRITE(QELAXFieldGlobalVars)

 public:
  QELAX_MEMBER_KEY(ivGlobalNumChannels)

  QELAXFieldGlobalVars() : ivGlobalNumChannels(0) {}
  ~QELAXFieldGlobalVars() override {}

  int32_t ivGlobalNumChannels;

 private:
  void copyFromPrimitive(const QELAXFieldGlobalVars& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXFieldGlobalVars& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

// The environment's object, made (count 0) on first use.
QELAXFieldGlobalVars* getFieldGlobalVars(QELAX_ENV_DECL);
void setGlobalNumChannels(int32_t n, QELAX_ENV_DECL);
bool hasGlobalChannels(QELAX_ENV_DECL);

// ---------------------------------------------------------------------------
// Per-environment serial numbers
// ---------------------------------------------------------------------------

// The serial-number counter and the table from serial number to data scan
// (not owned) of one environment, kept in the environment's class-variables
// slot. It never travels: copying, moving, reading and writing it are fatal.
class QELAXDataScanGlobalVars : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXDataScanGlobalVars, QELAXObject)

 public:
  QELAX_MEMBER_KEY(serialNumCounter)

  QELAXDataScanGlobalVars() : serialNumCounter(0) {}
  ~QELAXDataScanGlobalVars() override;

  void copyFrom(const QELAXObject* other, QELAX_ENV_DECL) override;
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override;
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;
  // Counter 0, table and pointers emptied.
  void reset(QELAX_ENV_DECL) override;

  // Takes the next serial number and enters scan under it.
  int32_t registerScan(QELAXDataScan* scan, QELAX_ENV_DECL);
  // Removes a serial number (its slot marked deleted, its pointer cleared);
  // an unknown number changes nothing.
  void unregisterScan(int32_t serialNumber, QELAX_ENV_DECL);
  // The scan of a serial number, or null.
  QELAXDataScan* findScan(int32_t serialNumber) const;

  int32_t serialNumCounter;
  // Key i's scan pointer is value cell i.
  QELAXKeyValueHashTable<int32_t, QELAXDataScan*> ivScanTable;
};

// The environment's serial-number record, made on first use.
QELAXDataScanGlobalVars* getDataScanGlobalVars(QELAX_ENV_DECL);

// ---------------------------------------------------------------------------
// The data scan
// ---------------------------------------------------------------------------

// The per-record update routine (scan, channel) and the per-channel one
// (scan, channel, record channel) of a scan in its current state.
typedef void (*QELAXRecordUpdateFunc)(QELAXDataScan* scan, int32_t channel, QELAX_ENV_DECL);
typedef void (*QELAXChannelUpdateFunc)(QELAXDataScan* scan, int32_t channel,
                                       int32_t recordChannel, QELAX_ENV_DECL);

class QELAXDataScan : public QELAXObject {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXDataScan, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXDataScan)

 public:
  QELAX_MEMBER_KEY(mergeWithSerialNumber)

  // Takes the next serial number of the current environment and its
  // global channel count.
  QELAXDataScan();
  ~QELAXDataScan() override;

  // The serial number is written as it is in a request (mode 0 and 1) and
  // as minus the master's number in a result stream (mode 2).
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  // Caches the update routines of the scan's current state.
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;
  // Leaves the scan table; every member becomes 0. Subclasses end their
  // reset with this one.
  void reset(QELAX_ENV_DECL) override;
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // Which rows this process reads in the next pass (scan types 0 to 8).
  virtual int32_t getScanType() const;
  // Whether getScanType answers the same from the start of a pass to its
  // end, whatever the rows: the row loop then asks it once per pass
  // instead of before every row. Default false.
  virtual bool scanTypeStandsForPass() const;
  // Whether reading or writing the scan prints trace output. The master
  // then merges its workers' results through streams, decoding and
  // encoding every merge, so that the trace shows each read and write.
  // Default false.
  virtual bool tracesReadWrite() const;
  virtual double getSamplingRate() const;
  // In a pass without rows, whether the scan still wants its update.
  virtual bool needsUpdateWithoutDataScan() const;
  // Merges other, a partial result of this same scan read from a result
  // stream, into this object.
  virtual void merge(QELAXDataScan* other, QELAX_ENV_DECL);
  // Whether the scan's partial result goes back after a pass.
  virtual bool hasScanResult() const;
  // The result entries of the sub-scans this scan owns (each through their
  // writeScanResult).
  virtual void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                                   QELAX_ENV_DECL) const;
  virtual QELAXRecordUpdateFunc getRecordUpdateFunction() const = 0;
  virtual QELAXChannelUpdateFunc getChannelUpdateFunction() const = 0;

  // This scan's entry (when it has a result) and its sub-scans' entries.
  void writeScanResult(QELAXObjWriter& writer, const QELAXMemberKey& key, QELAX_ENV_DECL) const;

  int32_t getSerialNumber() const { return ivSerialNumber; }
  // The absolute value of ivMergeWithSerialNumber.
  // (computed without overflow: the most negative number, which no serial
  // number equals, stays negative).
  int32_t getMergeWithSerialNumber() const {
    return ivMergeWithSerialNumber < 0
               ? static_cast<int32_t>(0u - static_cast<uint32_t>(ivMergeWithSerialNumber))
               : ivMergeWithSerialNumber;
  }
  int32_t getNumChannels() const { return ivNumChannels; }
  QELAXRecordUpdateFunc getCachedRecordUpdateFunc() const { return ivRecordUpdateFunc; }
  QELAXChannelUpdateFunc getCachedChannelUpdateFunc() const { return ivChannelUpdateFunc; }
  // The cached routines run on this scan, where it has them: how an owner
  // drives the scans of its parts record by record.
  void runCachedRecordUpdate(int32_t recordChannel, QELAX_ENV_DECL) {
    if (ivRecordUpdateFunc != nullptr) ivRecordUpdateFunc(this, recordChannel, QELAX_ENV);
  }
  void runCachedChannelUpdate(int32_t channel, int32_t recordChannel, QELAX_ENV_DECL) {
    if (ivChannelUpdateFunc != nullptr) {
      ivChannelUpdateFunc(this, channel, recordChannel, QELAX_ENV);
    }
  }
  // Refreshes the cached routines from the scan's current state (models
  // and multi-pass scans after each begin and end of a scan).
  void cacheUpdateFunctions() {
    ivRecordUpdateFunc = getRecordUpdateFunction();
    ivChannelUpdateFunc = getChannelUpdateFunction();
  }

  // The channel routine of a scan without per-channel updates: fatal.
  static void unsupportedChannelUpdate(QELAXDataScan* scan, int32_t channel,
                                       int32_t recordChannel, QELAX_ENV_DECL);
  // channel itself below 3, else the environment's global channel count.
  static int32_t channelUpperBound(int32_t channel, QELAX_ENV_DECL);
  // The keyword that opens every entry of a scan-result stream.
  static const QELAXMemberKey& keyScanResult();

  QELAXRecordUpdateFunc ivRecordUpdateFunc;
  QELAXChannelUpdateFunc ivChannelUpdateFunc;
  int32_t ivSerialNumber;
  int32_t ivMergeWithSerialNumber;
  int32_t ivNumChannels;

 private:
  void copyFromPrimitive(const QELAXDataScan& other, QELAX_ENV_DECL);
  // Data scans cannot be transferred: fatal.
  void transferFromPrimitive(QELAXDataScan& other, QELAX_ENV_DECL);
  bool readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

// Pairs the entries of two result streams of the same layout, merges B's
// object into A's and writes A to writer (a mode-2 writer). Stops when A
// has no further entry; B must then have none either. Every mismatch is
// fatal.
void mergeScanResultStreams(QELAXObjReader& readerA, QELAXObjReader& readerB,
                            QELAXObjWriter& writer, const QELAXMemberKey& key, QELAX_ENV_DECL);
// Merges every entry of a result stream into the scan of this environment
// whose serial number the entry names; fatal when there is none.
void readMergeScanResults(QELAXObjReader& reader, const QELAXMemberKey& key, QELAX_ENV_DECL);

// Result entries held decoded (the master's side of the reduction), in
// stream order; a null entry stands for an entry whose object was null.
typedef std::vector<QELAXObjPtr<QELAXDataScan>> QELAXHeldScanResults;
// Holds the entries of a stream as they are, after those held already.
void holdScanResults(QELAXObjReader& reader, QELAXHeldScanResults& held,
                     const QELAXMemberKey& key, QELAX_ENV_DECL);
// Merges the stream's entries into the held ones as mergeScanResultStreams
// merges stream A (the reader) with stream B (the held entries): A's object
// takes B's in and is held in its place; the same checks, in the same
// order. The merged entries are not encoded.
void mergeScanResultsIntoHeld(QELAXObjReader& reader, QELAXHeldScanResults& held,
                              const QELAXMemberKey& key, QELAX_ENV_DECL);
// Merges the held entries, in order, into the scans of this environment as
// readMergeScanResults merges a stream's entries, then releases them.
void mergeHeldScanResults(QELAXHeldScanResults& held, QELAX_ENV_DECL);

#endif
