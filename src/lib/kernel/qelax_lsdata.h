// QELAXLSData: the weighted sufficient statistics of a set of records for a
// linear least-squares fit, and QELAXLSEnvGlobalVector, the scratch vector
// that all statistics objects of one environment share.
//
// The statistics hold the record count N, the weight sums Sw, Sw2,
// W = sum of w v and L = sum of w ln v (w the case weight, v the
// inverse-variance weight), the weighted mean of every field and the
// weighted co-moment matrix around that mean as a packed upper triangle
// (qelax_vectorkernels.h; cell i + j (j - 1) / 2 holds C(i, j), i <= j).
// The explanatory fields come first, the target is the last field.
//
// The linear regression model keeps one object per channel for training
// and one for evaluation, feeds them with update, ships them between
// processes in the object stream and pools them with mergeLSData; the
// least-squares methods fit and score models from the pooled statistics
// (computeResidSSQ, estimateVariance, computeScore, computeScoreVariance,
// getSumSquaresTolerance).
//
// update and mergeLSData keep their difference vector in the environment's
// QELAXLSEnvGlobalVector (made on first use, owned by the environment,
// found under the class key "QELAXLSDATA::cvLSEnvGlobVec"), so that no
// statistics object carries a buffer and no update allocates. An object is
// bound to that vector by initialize, by reading it from a stream, and by
// copying or transferring from a bound object; update and mergeLSData need
// a bound object, and two of them must not run at once in one
// environment.
#ifndef QELAX_LSDATA_H
#define QELAX_LSDATA_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"
#include "qelax_typename.h"
#include "qelax_vectorkernels.h"

// The per-environment difference vector of the statistics. Its size is at
// least the largest field count of any statistics object initialized or
// read in the environment; it never shrinks.
class QELAXLSEnvGlobalVector : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXLSEnvGlobalVector, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXLSEnvGlobalVector)
  QELAX_CHAIN_READ(QELAXLSEnvGlobalVector)
  QELAX_CHAIN_WRITE(QELAXLSEnvGlobalVector)

 public:
  QELAX_MEMBER_KEY(ivDeltaVector)

  QELAXLSEnvGlobalVector() {}

  // Frees the vector.
  void reset(QELAX_ENV_DECL) override;

  // Raises the size to n when it is smaller (new cells are 0).
  void ensureSize(int32_t n, QELAX_ENV_DECL) {
    if (ivDeltaVector.getSize() < n) ivDeltaVector.setSize(n, QELAX_ENV);
  }
  QELAXArray<double>& getDeltaVector() { return ivDeltaVector; }
  const QELAXArray<double>& getDeltaVector() const { return ivDeltaVector; }

 private:
  void copyFromPrimitive(const QELAXLSEnvGlobalVector& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXLSEnvGlobalVector& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXArray<double> ivDeltaVector;
};

class QELAXLSData : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXLSData, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXLSData)
  QELAX_CHAIN_READ_WRITE(QELAXLSData)

 public:
  QELAX_MEMBER_KEY(ivNumDataPoints)
  QELAX_MEMBER_KEY(ivSumCaseWeights)
  QELAX_MEMBER_KEY(ivSumCaseWeights2)
  QELAX_MEMBER_KEY(ivSumCaseXInvVarWeights)
  QELAX_MEMBER_KEY(ivSumCaseXLogInvVarWeights)
  QELAX_MEMBER_KEY(ivDataMean)
  QELAX_MEMBER_KEY(ivDataCov)

  // The class key of the environment's difference vector.
  static const QELAXObjectSymbol cvLSEnvGlobVec;
  // Single-precision rounding unit, 2^-23: the relative precision assumed
  // for sums of squares.
  static constexpr double relativePrecision = 1.1920928955078125e-07;
  // pi, computed once at start-up as 4 atan(1).
  static const double cvPi;

  // Empty statistics: sums 0, no fields, not bound.
  QELAXLSData();

  // Frees both arrays; the sums and the binding stay.
  void reset(QELAX_ENV_DECL) override;

  // What kind of statistics this class keeps; createLSData makes an object
  // of this class for exactly these answers.
  virtual bool kindFlagA() const { return false; }
  virtual bool kindFlagB() const { return true; }
  virtual bool kindFlagC() const { return true; }

  // Sizes the statistics for n fields (n >= 0), binds the object to its
  // environment's vector and sets every sum, mean and co-moment to 0.
  virtual void initialize(int32_t n, QELAX_ENV_DECL);

  // Pools another object's statistics into this one (the source is not
  // changed). Both must have the same field count and be different
  // objects (fatal assertions, checked before anything changes).
  virtual void mergeLSData(const QELAXLSData& source, QELAX_ENV_DECL);

  // Counts one record: values is a 1-based array of getNumFields() values,
  // the target last (its length is the caller's responsibility). A record
  // with w <= 0 or v <= 0 only counts in N. Allocates nothing.
  void update(const QELAXArray<double>& values, double w, double v);

  int32_t getNumFields() const { return ivDataMean.getSize(); }

  // The weighted residual sum of squares, over the records summarised
  // here, of the model y = r[n] + sum over p = 1..k of
  // b[list[p]] (x[list[p]] - r[list[p]]); r are the means of the data the
  // model was fitted on, b is indexed by field.
  double computeResidSSQ(const QELAXArray<double>& refMeans, const QELAXArray<int32_t>& fieldList,
                         const QELAXArray<double>& coefficients, int32_t k) const;
  // The variance estimate: max(residSSQ, minResidSSQ, floor) per unit of
  // weight W (undivided when W <= 0), the floor being
  // floorFactor / (N + 1), times W when W > 0.
  double estimateVariance(double residSSQ, double minResidSSQ, double floorFactor) const;
  // The weighted Gaussian negative log-likelihood of the residuals:
  // 0.5 (Sw ln(2 pi variance) - L + residSSQ / variance).
  double computeScore(double residSSQ, double variance) const;
  // 0.5 N Sw2 (e / variance)^2, e the variance estimate; the record count N
  // is a factor on purpose.
  double computeScoreVariance(double residSSQ, double variance, double minResidSSQ,
                              double floorFactor) const;
  // The rounding tolerance of field j's weighted sum of squares.
  double getSumSquaresTolerance(int32_t j) const;

  // A new empty QELAXLSData for the kind flags (false, true, true); an
  // empty pointer for every other combination.
  static QELAXObjPtr<QELAXLSData> createLSData(bool flagA, bool flagB, bool flagC,
                                              QELAX_ENV_DECL);
  // The factory of the environment's difference vector.
  static void createLSEnvGlobalVector(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL);

  // The number of packed cells of an n x n symmetric matrix.
  static int64_t packedCells(int64_t n) { return n * (n + 1) / 2; }

  // C(i, j) for any 1 <= i, j <= n.
  double getCovariance(int32_t i, int32_t j) const { return ivDataCov[symmetricPackedCell(i, j)]; }

  double getNumDataPoints() const { return ivNumDataPoints; }
  double getSumCaseWeights() const { return ivSumCaseWeights; }
  double getSumCaseWeights2() const { return ivSumCaseWeights2; }
  double getSumCaseXInvVarWeights() const { return ivSumCaseXInvVarWeights; }
  double getSumCaseXLogInvVarWeights() const { return ivSumCaseXLogInvVarWeights; }
  const QELAXArray<double>& getDataMean() const { return ivDataMean; }
  const QELAXArray<double>& getDataCov() const { return ivDataCov; }
  // The environment vector the object is bound to, null when unbound.
  QELAXLSEnvGlobalVector* getEnvGlobalVector() const { return ivEnvGlobalVectorPtr; }

 private:
  // Finds (or makes) the environment's vector, binds to it and raises its
  // size to n.
  void bindEnvGlobalVector(int32_t n, QELAX_ENV_DECL);

  void copyFromPrimitive(const QELAXLSData& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXLSData& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  double ivNumDataPoints;
  double ivSumCaseWeights;
  double ivSumCaseWeights2;
  double ivSumCaseXInvVarWeights;
  double ivSumCaseXLogInvVarWeights;
  QELAXArray<double> ivDataMean;
  QELAXArray<double> ivDataCov;
  // Not owned, not serialized.
  QELAXLSEnvGlobalVector* ivEnvGlobalVectorPtr;
};

#endif
