// QELAXLSCholeskiModel: the least-squares model of one rank that the
// stepwise Cholesky method produces: an intercept plus one coefficient per
// selected field, kept compactly in selection order.
//
// The figures every least-squares model carries belong to the base
// (qelax_lsmodel.h); this class adds the field index and the coefficient
// of each selected position, filled once by setCoefficients from the
// selection state's field-indexed coefficients and its permutation. The
// least-squares results (qelax_lsresults.h) own these models, one per
// rank; the linear regression model reads coefficients and fields by
// position.
#ifndef QELAX_LSCHOLESKIMODEL_H
#define QELAX_LSCHOLESKIMODEL_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_lsmodel.h"
#include "qelax_object.h"

class QELAXLSCholeskiModel : public QELAXLSModel {
  QELAX_OBJECT_DECLARE(QELAXLSCholeskiModel, QELAXLSModel)
  QELAX_CHAIN_COPY_TRANSFER(QELAXLSCholeskiModel)
  QELAX_CHAIN_READ_WRITE(QELAXLSCholeskiModel)

 public:
  QELAX_MEMBER_KEY(ivCmprPerm)
  QELAX_MEMBER_KEY(ivCmprCoeffts)

  // Base defaults, no coefficients.
  QELAXLSCholeskiModel() {}
  // The base's figures (see QELAXLSModel); no coefficients yet.
  QELAXLSCholeskiModel(int32_t rank, double variance, double trnPts, double trnResidSSQ,
                       double trnScore, double trnScoreVariance, double evalPts,
                       double evalResidSSQ, double evalScore, double evalScoreVariance)
      : QELAXLSModel(rank, variance, trnPts, trnResidSSQ, trnScore, trnScoreVariance, evalPts,
                     evalResidSSQ, evalScore, evalScoreVariance) {}

  // Empties both arrays, then resets the base.
  void reset(QELAX_ENV_DECL) override;

  // Keeps the intercept and, for positions j = 1..rank, the field perm[j]
  // with its coefficient coef[perm[j]]. perm is the fit's permutation over
  // all n fields (position -> field), so the rank must lie in 0..n-1
  // (fatal assertion otherwise); coef is indexed by field.
  void setCoefficients(double intercept, const QELAXArray<double>& coef,
                       const QELAXArray<int32_t>& perm, QELAX_ENV_DECL);

  double predict(const QELAXArray<double>& values) const override;
  double getCoefficientOfField(int32_t field) const override;
  double getCoefficient(int32_t k) const override { return ivCmprCoeffts[k]; }
  bool containsField(int32_t field) const override;
  int32_t getFieldIndex(int32_t k) const override { return ivCmprPerm[k]; }

  // Moves every selected field f to position newPosition[f] (1-based,
  // indexed by the old positions) when that is positive; the linear
  // regression does this when it drops explanatory inputs it does not use.
  void renumberFields(const QELAXArray<int32_t>& newPosition);

  const QELAXArray<int32_t>& getCmprPerm() const { return ivCmprPerm; }
  const QELAXArray<double>& getCmprCoeffts() const { return ivCmprCoeffts; }

 private:
  void copyFromPrimitive(const QELAXLSCholeskiModel& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXLSCholeskiModel& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXArray<int32_t> ivCmprPerm;
  QELAXArray<double> ivCmprCoeffts;
};

#endif
