// Lift data: the evaluation of a trained model's predictions for one numeric
// target over one validation pass.
//
// Per record the lift data takes the actual value, the predicted value and
// the predicted standard deviation; it counts the records, sums the actual
// values and accumulates the trivial variance (the squared deviations of
// the actual values from their mean) and the model variance (the squared
// prediction errors). It owns two lift curves (qelax_liftcurve.h): the
// model curve, binned by predicted value, and the optimum curve, binned by
// actual value, which shows the best order any model could reach. After
// the pass it answers how much of the trivial variance the model explains
// (getModelQuality) and how close the model curve comes to the optimum
// (getLiftQuality).
//
// The run control creates it on the master, sets the curves' bins from the
// predicted-value and target distributions (initLiftCurves), ships it in
// the scan request with both curves and calls updateLiftData per record.
// A process's result goes back as three scan-result entries, the lift data
// without its curves and then each curve, which the master merges into its
// own objects by serial number.
#ifndef QELAX_LIFTDATA_H
#define QELAX_LIFTDATA_H

#include <cstdint>

#include "qelax_hash.h"
#include "qelax_liftcurve.h"
#include "qelax_multiscan.h"
#include "qelax_object.h"

class QELAXNumFieldDist;

class QELAXLiftData : public QELAXMultiScan {
  QELAX_OBJECT_DECLARE(QELAXLiftData, QELAXMultiScan)
  QELAX_CHAIN_COPY(QELAXLiftData)
  QELAX_CHAIN_READ(QELAXLiftData)
  QELAX_CHAIN_WRITE(QELAXLiftData)

 public:
  QELAX_MEMBER_KEY(ivDataUsageValue)
  QELAX_MEMBER_KEY(ivTargetFieldName)
  QELAX_MEMBER_KEY(ivModelLiftCurvePtr)
  QELAX_MEMBER_KEY(ivOptimumLiftCurvePtr)
  QELAX_MEMBER_KEY(ivWts)
  QELAX_MEMBER_KEY(ivSumActVal)
  QELAX_MEMBER_KEY(ivTrivialVar)
  QELAX_MEMBER_KEY(ivModelVar)

  QELAXLiftData();
  QELAXLiftData(int32_t dataUsageValue, const QELAXSymbol& targetFieldName);
  ~QELAXLiftData() override;

  // Deletes both curves, then the multi-scan's reset; the usage value, the
  // name and the statistics stay.
  void reset(QELAX_ENV_DECL) override;

  // Adds the statistics of a partial result of the same pass (the curves
  // come back as results of their own).
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  bool hasScanResult() const override;
  // The model curve's result entry, then the optimum curve's.
  void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                           QELAX_ENV_DECL) const override;
  // While scanning: routines that stop the run (the run control calls
  // updateLiftData instead); otherwise none.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;
  // Statistics to 0, then both curves' scans begun.
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  // Both curves' scans ended (their small bins joined, finalized).
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;

  // Unless both curves exist, new ones replace them (model curve usage 0,
  // optimum curve usage 1); then the model curve's bins come from the
  // predicted-value distribution, the optimum curve's from the target's.
  void initLiftCurves(const QELAXNumFieldDist& predicted, const QELAXNumFieldDist& target,
                      QELAX_ENV_DECL);
  // Adds a boundary to one curve, creating the curve when it is missing.
  void addModelBinBoundary(double boundary, QELAX_ENV_DECL);
  void addOptimumBinBoundary(double boundary, QELAX_ENV_DECL);

  // Adds one record: actual value a, predicted value p, predicted standard
  // deviation s. Both curves must exist.
  void updateLiftData(double a, double p, double s, QELAX_ENV_DECL) {
    requireCurves("updateLiftData");
    if (ivWts <= 0.0) {
      ivSumActVal = a;
      ivWts = 1.0;
      ivTrivialVar = 0.0;
      ivModelVar = (p - a) * (p - a);
    } else {
      const double n = ivWts;
      const double S = ivSumActVal;
      ivSumActVal = S + a;
      ivWts = n + 1.0;
      ivModelVar += (p - a) * (p - a);
      const double dev = a - (S + a) / (n + 1.0);
      ivTrivialVar += ((n + 1.0) / n) * dev * dev;
    }
    ivModelLiftCurvePtr->updateLiftCurveStats(a, p, s, QELAX_ENV);
    ivOptimumLiftCurvePtr->updateLiftCurveStats(a, a, 0.0, QELAX_ENV);
  }

  // The share of the trivial variance that the model explains, in [0, 1].
  double getModelQuality() const;
  // The model curve's area above random over the optimum curve's, in
  // [0, 1]; -DBL_MAX without curves.
  double getLiftQuality() const;

  int32_t getDataUsageValue() const { return ivDataUsageValue; }
  const QELAXSymbol& getTargetFieldName() const { return ivTargetFieldName; }
  QELAXLiftCurve* getModelLiftCurve() const { return ivModelLiftCurvePtr.get(); }
  QELAXLiftCurve* getOptimumLiftCurve() const { return ivOptimumLiftCurvePtr.get(); }
  double getWts() const { return ivWts; }
  double getSumActVal() const { return ivSumActVal; }
  double getTrivialVar() const { return ivTrivialVar; }
  double getModelVar() const { return ivModelVar; }

 private:
  void copyFromPrimitive(const QELAXLiftData& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  bool hasCurves() const {
    return ivModelLiftCurvePtr.get() != nullptr && ivOptimumLiftCurvePtr.get() != nullptr;
  }
  // Fatal, naming the operation, unless both curves exist.
  void requireCurves(const char* operation) const {
    if (!hasCurves()) missingCurves(operation);
  }
  [[noreturn]] static void missingCurves(const char* operation);
  void makeCurve(QELAXObjPtr<QELAXLiftCurve>& curve, int32_t usage, QELAX_ENV_DECL);

  int32_t ivDataUsageValue;
  QELAXSymbol ivTargetFieldName;
  QELAXObjPtr<QELAXLiftCurve> ivModelLiftCurvePtr;
  QELAXObjPtr<QELAXLiftCurve> ivOptimumLiftCurvePtr;
  double ivWts;
  double ivSumActVal;
  double ivTrivialVar;
  double ivModelVar;
};

#endif
