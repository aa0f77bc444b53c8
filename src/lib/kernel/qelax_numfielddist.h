// QELAXNumFieldDist: the value distribution of one numeric field.
//
// In the first pass that samples the field, every valid value is offered
// to a reservoir of at most 3000 values under the priority
// hashMix32x2(record hash, hash of the field's name); the reservoir keeps
// the largest priorities, so the workers' reservoirs merged on the master
// hold the sample one process reading every row would have kept. At the
// end of that pass the master sorts the sample and cuts it into about
// sqrt(n) bins (QELAXNumFieldBin) of about equal sample counts, a value
// frequent enough to fill a bin getting a point bin of its own; from the
// next pass on every value is added to the statistics of its bin. The
// distribution also counts the missing and valid values of each pass.
//
// Users: QELAXNumField (which owns one and drives it), the numeric split,
// the lift curve. Per value, addValue and findBinIndex are one binary
// search over the bins' upper ends and one bin update; nothing is
// allocated.
#ifndef QELAX_NUMFIELDDIST_H
#define QELAX_NUMFIELDDIST_H

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_heap.h"
#include "qelax_numfieldbin.h"
#include "qelax_object.h"

class QELAXNumField;

// The error code of a numeric value that no bin can take (not a number,
// +infinity, or the largest double).
constexpr int32_t QELAX_ERROR_INVALID_NUMERIC_VALUE = 2309;

class QELAXNumFieldDist : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXNumFieldDist, QELAXObject)
  QELAX_CHAIN_READ_WRITE(QELAXNumFieldDist)

 public:
  QELAX_MEMBER_KEY(ivSampleSortVec)
  QELAX_MEMBER_KEY(ivSampleSortVecCapacity)
  QELAX_MEMBER_KEY(ivScansDone)
  QELAX_MEMBER_KEY(ivPotBinsVec)
  QELAX_MEMBER_KEY(ivMissingCount)
  QELAX_MEMBER_KEY(ivValidCount)
  QELAX_MEMBER_KEY(ivCurrMissingCount)
  QELAX_MEMBER_KEY(ivCurrValidCount)

  // The bound of the reservoir during the sampling pass.
  static constexpr int32_t cvSampleCapacity = 3000;

  QELAXNumFieldDist();
  explicit QELAXNumFieldDist(QELAXNumField* field, QELAX_ENV_DECL);
  ~QELAXNumFieldDist() override;

  // A distribution cannot be copied or moved: fatal for a non-null source.
  void copyFrom(const QELAXObject* other, QELAX_ENV_DECL) override;
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override;
  // Empties the reservoir and the bins; the counts, the pass count and the
  // reservoir bound stay.
  void reset(QELAX_ENV_DECL) override;

  // Whether a value can be binned: below the largest double. -infinity
  // can: it sorts first and falls in the first bin, whose lower end is
  // never tested. Not a number and +infinity cannot; sampled, they would
  // spoil the sort or the bins' order, and no bin could take them later.
  static bool isValidValue(double x) { return x < DBL_MAX; }

  // Counts one valid value of the running pass: sampled during the first
  // pass, added to its bin once there are bins, else only counted. A value
  // that cannot be binned stops the run with a data error, as soon as it is
  // seen (also while the bins are still being learnt).
  void addValue(uint32_t recordHash, double x, QELAX_ENV_DECL) {
    if (!isValidValue(x)) reportInvalidValue(x);
    ivCurrValidCount += 1.0;
    const int32_t nb = ivPotBinsVec.getSize();
    if (nb > 0) {
      ivPotBinsVec[findBinIndex(x)].addValue(x);
    } else if (ivScansDone == 0) {
      addSample(samplePriority(recordHash), x, QELAX_ENV);
    }
  }
  void addMissing() {
    ivCurrMissingCount += 1.0;
    ivCurrValidCount += 1.0;
  }

  // The pass protocol, run on the master (merge once per worker result).
  void beginDataScan(QELAX_ENV_DECL);
  void endDataScan(QELAX_ENV_DECL);
  void merge(const QELAXNumFieldDist& other, QELAX_ENV_DECL);

  // The cell of the bin that contains x, 0 when there are no bins.
  int32_t findBinIndex(double x) const;

  int32_t getNumBins() const { return ivPotBinsVec.getSize(); }
  // Bin i, 1 to getNumBins().
  const QELAXNumFieldBin& getBin(int32_t i) const { return ivPotBinsVec[i]; }
  double getMissingCount() const { return ivMissingCount; }
  double getValidCount() const { return ivValidCount; }
  double getCurrMissingCount() const { return ivCurrMissingCount; }
  double getCurrValidCount() const { return ivCurrValidCount; }
  int32_t getScansDone() const { return ivScansDone; }
  const QELAXArray<QELAXRealPQElement>& getSample() const { return ivSampleSortVec; }
  int32_t getSampleCapacity() const { return ivSampleSortVecCapacity; }

  QELAXNumField* getOwner() const { return ivOwnerField; }
  void setOwner(QELAXNumField* field) { ivOwnerField = field; }

  // Sets the reservoir bound (n >= 0 also sizes the reservoir).
  void setSampleCapacity(int32_t n, QELAX_ENV_DECL);

 private:
  void initDefaults();
  uint32_t samplePriority(uint32_t recordHash) const;
  // Offers a value to the reservoir; keeps the largest priorities (a
  // priority equal to the smallest kept one is dropped).
  void addSample(uint32_t priority, double x, QELAX_ENV_DECL);
  // Cuts the sorted sample into bins and fills their current statistics.
  void buildBins(QELAX_ENV_DECL);
  // The data error of a value that cannot be binned; does not return.
  [[noreturn]] void reportInvalidValue(double x) const;

  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXNumField* ivOwnerField;
  QELAXArray<QELAXRealPQElement> ivSampleSortVec;
  int32_t ivSampleSortVecCapacity;
  QELAXArray<QELAXNumFieldBin> ivPotBinsVec;
  int32_t ivScansDone;
  double ivMissingCount;
  double ivCurrMissingCount;
  double ivValidCount;
  double ivCurrValidCount;
};

#endif
