// QELAXNumFieldBin: one interval of a numeric field's value distribution
// with the statistics of the values that fell into it.
//
// The numeric distribution (qelax_numfielddist.h) holds its bins by value
// in one array ordered by their ends and decides membership by the upper
// end alone. A bin keeps two sets of statistics: the current set, updated
// value by value during a pass and merged across processes, and the stored
// set of the last finished pass, which the numeric split, the lift curve
// and the field's random draws read. The per-value path (addValue) is
// inline and touches only the current set.
#ifndef QELAX_NUMFIELDBIN_H
#define QELAX_NUMFIELDBIN_H

#include <cfloat>
#include <cstdint>

#include "qelax_envdecl.h"
#include "qelax_object.h"

class QELAXNumFieldBin : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXNumFieldBin, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXNumFieldBin)
  QELAX_CHAIN_READ_WRITE(QELAXNumFieldBin)

 public:
  QELAX_MEMBER_KEY(ivLoEnd)
  QELAX_MEMBER_KEY(ivHiEnd)
  QELAX_MEMBER_KEY(ivIncLoEnd)
  QELAX_MEMBER_KEY(ivIncHiEnd)
  QELAX_MEMBER_KEY(ivCount)
  QELAX_MEMBER_KEY(ivMean)
  QELAX_MEMBER_KEY(ivVariance)
  QELAX_MEMBER_KEY(ivMaxValue)
  QELAX_MEMBER_KEY(ivMinValue)
  QELAX_MEMBER_KEY(ivCurrCount)
  QELAX_MEMBER_KEY(ivCurrSum)
  QELAX_MEMBER_KEY(ivCurrVariance)
  QELAX_MEMBER_KEY(ivCurrMaxValue)
  QELAX_MEMBER_KEY(ivCurrMinValue)

  // The whole real line, both ends included, empty statistics.
  QELAXNumFieldBin() { setDefaults(); }

  void reset(QELAX_ENV_DECL) override;

  double getLoEnd() const { return ivLoEnd; }
  double getHiEnd() const { return ivHiEnd; }
  int32_t getIncLoEnd() const { return ivIncLoEnd; }
  int32_t getIncHiEnd() const { return ivIncHiEnd; }
  int32_t getCount() const { return ivCount; }
  double getMean() const { return ivMean; }
  double getVariance() const { return ivVariance; }
  double getMaxValue() const { return ivMaxValue; }
  double getMinValue() const { return ivMinValue; }
  void setLoEnd(double x) { ivLoEnd = x; }
  void setHiEnd(double x) { ivHiEnd = x; }
  void setIncLoEnd(int32_t flag) { ivIncLoEnd = flag; }
  void setIncHiEnd(int32_t flag) { ivIncHiEnd = flag; }

  // The current set, read by the tests and by the distribution.
  int32_t getCurrCount() const { return ivCurrCount; }
  double getCurrSum() const { return ivCurrSum; }
  double getCurrVariance() const { return ivCurrVariance; }
  double getCurrMaxValue() const { return ivCurrMaxValue; }
  double getCurrMinValue() const { return ivCurrMinValue; }

  // Adds one value to the current set; the sum of squared deviations is
  // kept in the one-pass form with the means taken from the running sum.
  void addValue(double x) {
    if (x > ivCurrMaxValue) ivCurrMaxValue = x;
    if (x < ivCurrMinValue) ivCurrMinValue = x;
    if (ivCurrCount < 1) {
      ivCurrSum = x;
      ivCurrCount = 1;
      ivCurrVariance = 0.0;
    } else {
      const double c = double(ivCurrCount);
      const double s = ivCurrSum;
      ivCurrCount = ivCurrCount + 1;
      ivCurrSum = s + x;
      ivCurrVariance = ivCurrVariance + (x - (s + x) / (c + 1.0)) * (x - s / c);
    }
  }

  // Pools the current set of the same bin from another process into this
  // one; the ends and the stored set stay.
  void merge(const QELAXNumFieldBin& other);

  void resetCurrent() {
    ivCurrCount = 0;
    ivCurrSum = 0.0;
    ivCurrVariance = 0.0;
    ivCurrMaxValue = -DBL_MAX;
    ivCurrMinValue = DBL_MAX;
  }
  // Clears both sets; the ends stay.
  void resetAll();
  // The current set becomes the stored set and is cleared.
  void storeCurrent();

 private:
  void setDefaults();
  void copyFromPrimitive(const QELAXNumFieldBin& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXNumFieldBin& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  double ivLoEnd;
  double ivHiEnd;
  int32_t ivIncLoEnd;
  int32_t ivIncHiEnd;
  int32_t ivCount;
  double ivMean;
  double ivVariance;
  double ivMaxValue;
  double ivMinValue;
  int32_t ivCurrCount;
  double ivCurrSum;
  double ivCurrVariance;
  double ivCurrMaxValue;
  double ivCurrMinValue;
};

#endif
