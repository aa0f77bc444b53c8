// Lift curves: how well a model's predicted values order the records of a
// validation pass by their actual values, and the measures read from them.
//
// A QELAXLiftCurve sorts the records by predicted value into bins
// (QELAXLiftCurveBin) whose lower boundaries descend strictly from bin 1 to
// the sentinel bin at -DBL_MAX; each bin accumulates the predicted values,
// the errors (actual - predicted) and the predicted standard deviations of
// its records, the curve itself the actual values. The bins are set on the
// master before the pass (from the quantiles of a numeric distribution, or
// one boundary at a time); the curve travels to the workers inside its
// owner, comes back as a scan result of its own and is merged by bin
// position. At the end of the pass bins with fewer than 4 records are
// joined to a neighbour and the cumulative counts and sums are built; the
// measures (RMSE, R², accuracy, area above random) are answered from then
// on.
//
// The lift data (qelax_liftdata.h) owns a model curve and an optimum curve
// and feeds them with updateLiftCurveStats; a curve's per-record routines of
// the data-scan base are never used. Per record: one bisection over at
// most 121 bins and one bin update, no allocation.
//
// Warnings (a curve asked for a measure before it is finalized, a record
// that finds no bin) are trace records at level BASIC
// (qelaxTraceKernelWarning, qelax_datascan.h).
#ifndef QELAX_LIFTCURVE_H
#define QELAX_LIFTCURVE_H

#include <cfloat>
#include <cstdint>

#include "qelax_array.h"
#include "qelax_multiscan.h"
#include "qelax_object.h"

class QELAXNumFieldDist;

// The pooled sum of squared deviations of two sets (count, sum, squared
// deviations), as the curves, their bins and the lift data merge them:
// M_t + M_o + d² (n_t + n_o) n_o / n_t with d the pooled mean minus the
// other's mean. Both counts must be positive.
inline double pooledSqrDev(double nT, double sT, double mT, double nO, double sO, double mO) {
  const double d = (sT + sO) / (nT + nO) - sO / nO;
  return mT + mO + d * d * (nT + nO) * nO / nT;
}

class QELAXLiftCurveBin : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXLiftCurveBin, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXLiftCurveBin)
  QELAX_CHAIN_READ(QELAXLiftCurveBin)
  QELAX_CHAIN_WRITE(QELAXLiftCurveBin)

 public:
  QELAX_MEMBER_KEY(ivBinBoundaryValue)
  QELAX_MEMBER_KEY(ivNumRecords)
  QELAX_MEMBER_KEY(ivSumPredVal)
  QELAX_MEMBER_KEY(ivSumPredErr)
  QELAX_MEMBER_KEY(ivSumSqrDev)
  QELAX_MEMBER_KEY(ivSumSqrPredStdDev)
  QELAX_MEMBER_KEY(ivRelChiSqr)

  // Boundary -DBL_MAX, no records.
  QELAXLiftCurveBin();
  explicit QELAXLiftCurveBin(double boundary);

  void reset(QELAX_ENV_DECL) override;

  double getBinBoundaryValue() const { return ivBinBoundaryValue; }
  void setBinBoundaryValue(double x) { ivBinBoundaryValue = x; }
  double getNumRecords() const { return ivNumRecords; }
  double getSumPredVal() const { return ivSumPredVal; }
  double getSumPredErr() const { return ivSumPredErr; }
  double getSumSqrDev() const { return ivSumSqrDev; }
  double getSumSqrPredStdDev() const { return ivSumSqrPredStdDev; }
  double getRelChiSqr() const { return ivRelChiSqr; }

  // Adds one record (actual a, predicted p, predicted standard deviation
  // s); the squared deviations of the errors are kept in the running form.
  void updateStats(double a, double p, double s) {
    const double e = a - p;
    if (ivNumRecords < 1.0) {
      ivNumRecords = 1.0;
      ivSumPredVal = p;
      ivSumPredErr = e;
      ivSumSqrDev = 0.0;
      ivSumSqrPredStdDev = s * s;
      ivRelChiSqr = s > 0.0 ? (e / s) * (e / s) - 1.0 : 0.0;
      return;
    }
    const double n = ivNumRecords;
    const double S = ivSumPredErr;
    ivSumPredVal += p;
    ivSumPredErr = S + e;
    ivNumRecords = n + 1.0;
    ivSumSqrDev += (e - (S + e) / (n + 1.0)) * (e - S / n);
    ivSumSqrPredStdDev += s * s;
    if (s > 0.0) ivRelChiSqr += (e / s) * (e / s) - 1.0;
  }

  // Pools another bin's records into this one; the boundary stays.
  void mergeBin(const QELAXLiftCurveBin& other);

 private:
  void setDefaults(double boundary);
  void copyFromPrimitive(const QELAXLiftCurveBin& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXLiftCurveBin& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  double ivBinBoundaryValue;
  double ivNumRecords;
  double ivSumPredVal;
  double ivSumPredErr;
  double ivSumSqrDev;
  double ivSumSqrPredStdDev;
  double ivRelChiSqr;
};

class QELAXLiftCurve : public QELAXMultiScan {
  QELAX_OBJECT_DECLARE(QELAXLiftCurve, QELAXMultiScan)
  QELAX_CHAIN_COPY(QELAXLiftCurve)
  QELAX_CHAIN_READ_WRITE(QELAXLiftCurve)

 public:
  QELAX_MEMBER_KEY(ivPts)
  QELAX_MEMBER_KEY(ivSumActVal)
  QELAX_MEMBER_KEY(ivVarActVal)
  QELAX_MEMBER_KEY(ivUsageValue)
  QELAX_MEMBER_KEY(ivLiftCurveBin)

  // Usage values of the lift data's two curves, and the one that makes
  // getStdDevRSquared answer the plain R².
  enum { kModelCurve = 0, kOptimumCurve = 1, kPlainRSquared = 3 };
  // Bins with fewer records are joined to a neighbour at the end of a pass.
  static constexpr double cvMinBinRecords = 4.0;
  // The number of quantile boundaries setBinsFromDistribution adds.
  static constexpr int32_t cvNumQuantiles = 120;

  QELAXLiftCurve();
  explicit QELAXLiftCurve(int32_t usage);
  ~QELAXLiftCurve() override;

  // Deletes the bins and empties the cumulative arrays, then the
  // multi-scan's reset. The statistics, the usage value and the finalized
  // flag stay.
  void reset(QELAX_ENV_DECL) override;

  // Adds the partial curve of the same pass (same bins, in the same order).
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  bool hasScanResult() const override;
  // While scanning: routines that stop the run (the owner updates the
  // curve directly); otherwise none.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;
  // Asserts that there is a bin; resets no statistic.
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  // Joins the small bins and finalizes; always true.
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;

  // Adds a bin with this lower boundary unless one exists (the sentinel is
  // added with the first boundary).
  void addBinBoundary(double boundary, QELAX_ENV_DECL);
  // Adds the 120 quantile boundaries of a numeric distribution with bins.
  void setBinsFromDistribution(const QELAXNumFieldDist& dist, QELAX_ENV_DECL);
  // Deletes the bins and empties the cumulative arrays.
  void clearBins(QELAX_ENV_DECL);

  // Adds one record: actual value a, predicted value p, predicted standard
  // deviation s.
  void updateLiftCurveStats(double a, double p, double s, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    if (ivPts < 1.0) {
      ivPts = 1.0;
      ivSumActVal = a;
      ivVarActVal = 0.0;
    } else {
      const double n = ivPts;
      const double S = ivSumActVal;
      ivPts = n + 1.0;
      ivSumActVal = S + a;
      ivVarActVal += (a - (S + a) / (n + 1.0)) * (a - S / n);
    }
    const int32_t n = ivLiftCurveBin.getSize();
    const int32_t pos = findBinPosition(p);
    if (pos <= n) {
      ivLiftCurveBin[pos]->updateStats(a, p, s);
    } else {
      warnNoBin();
    }
  }

  // The bin of x: the smallest i with boundary(i) <= x, n + 1 when there is
  // none (a NaN goes to bin 1).
  int32_t findBinPosition(double x) const {
    const int32_t n = ivLiftCurveBin.getSize();
    if (n <= 0) return n + 1;
    if (ivLiftCurveBin[n]->getBinBoundaryValue() > x) return n + 1;
    if (!(ivLiftCurveBin[1]->getBinBoundaryValue() > x)) return 1;
    int32_t lo = 1, hi = n;
    while (hi - lo > 1) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (ivLiftCurveBin[mid]->getBinBoundaryValue() > x) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return hi;
  }

  // Builds the cumulative arrays; false (with a warning and message 3417)
  // when there are fewer than two bins.
  bool finalizeStats(QELAX_ENV_DECL);
  // Joins every bin with fewer than 4 records to a neighbour.
  void mergeSmallBins(QELAX_ENV_DECL);

  // The measures; each warns and answers its failure value unless the
  // curve is finalized and has at least two bins.
  double getRMSE() const;
  double getRSquared() const;
  double getStdDevRSquared() const;
  double getAccuracyQuality() const;
  double getAreaAboveRandom() const;

  // Bin i (1-based) of a finalized curve; null or -DBL_MAX otherwise.
  const QELAXLiftCurveBin* getBin(int32_t i) const;
  double getBinNumRecords(int32_t i) const;
  double getBinSumPredErr(int32_t i) const;
  double getBinSumSqrDev(int32_t i) const;
  double getBinSumSqrPredStdDev(int32_t i) const;

  int32_t getNumBins() const { return ivLiftCurveBin.getSize(); }
  // Bin i whatever the state (1 <= i <= getNumBins()).
  const QELAXLiftCurveBin& binAt(int32_t i) const { return *ivLiftCurveBin[i]; }
  double getPts() const { return ivPts; }
  double getSumActVal() const { return ivSumActVal; }
  double getVarActVal() const { return ivVarActVal; }
  int32_t getUsageValue() const { return ivUsageValue; }
  bool isStatsFinalized() const { return ivStatsFinalized != 0; }
  const QELAXArray<double>& getCumNumRecords() const { return ivCumNumRecords; }
  const QELAXArray<double>& getCumSumActVal() const { return ivCumSumActVal; }

 private:
  void copyFromPrimitive(const QELAXLiftCurve& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  // Every bin must be there; a curve read from a stream is not finalized.
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // Whether the measures may be answered; otherwise the warning naming the
  // measure.
  bool checkFinalized(const char* measure) const;
  void warnNoBin() const;
  bool validBinIndex(int32_t i) const;

  double ivPts;
  double ivSumActVal;
  double ivVarActVal;
  int32_t ivUsageValue;
  QELAXArray<QELAXObjPtr<QELAXLiftCurveBin>> ivLiftCurveBin;
  QELAXArray<double> ivCumNumRecords;
  QELAXArray<double> ivCumSumActVal;
  int32_t ivStatsFinalized;
};

#endif
