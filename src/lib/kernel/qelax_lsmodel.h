// QELAXLSModel: the abstract base of one fitted linear least-squares model
// of a given rank.
//
// A model carries its rank k (the number of explanatory fields with a
// coefficient, 0 for the intercept-only model), the standard deviation it
// was scored with, its intercept, and how it fares on the training
// statistics it was fitted on and on held-out evaluation statistics:
// record counts, weighted residual sums of squares, scores (Gaussian
// negative log-likelihoods) and score variances, as computed by the
// least-squares data (qelax_lsdata.h). The coefficients and their fields
// live in the implementation (qelax_lscholeskimodel.h) and are reached
// through the five abstract model operations; positions 1..k run in the
// order in which the fields were selected.
//
// The Cholesky feature selection makes one model per rank, the
// least-squares results (qelax_lsresults.h) own them by rank, and the
// linear regression model reads the kept model's rank, intercept, standard
// deviation and coefficients.
#ifndef QELAX_LSMODEL_H
#define QELAX_LSMODEL_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"

class QELAXLSModel : public QELAXObject {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXLSModel, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXLSModel)
  QELAX_CHAIN_READ(QELAXLSModel)
  QELAX_CHAIN_WRITE(QELAXLSModel)

 public:
  QELAX_MEMBER_KEY(ivModelRank)
  QELAX_MEMBER_KEY(ivModelStdDev)
  QELAX_MEMBER_KEY(ivTrnPts)
  QELAX_MEMBER_KEY(ivTrnResidSSQ)
  QELAX_MEMBER_KEY(ivTrnScore)
  QELAX_MEMBER_KEY(ivTrnScoreVariance)
  QELAX_MEMBER_KEY(ivEvalPts)
  QELAX_MEMBER_KEY(ivEvalResidSSQ)
  QELAX_MEMBER_KEY(ivEvalScore)
  QELAX_MEMBER_KEY(ivEvalScoreVariance)
  QELAX_MEMBER_KEY(ivIntercept)

  // Every member 0.
  QELAXLSModel();
  // The given figures; the standard deviation is sqrt(variance), the
  // intercept 0.
  QELAXLSModel(int32_t rank, double variance, double trnPts, double trnResidSSQ, double trnScore,
               double trnScoreVariance, double evalPts, double evalResidSSQ, double evalScore,
               double evalScoreVariance);

  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // The intercept plus, over the model's fields, coefficient times value;
  // values is a 1-based array indexed by field.
  virtual double predict(const QELAXArray<double>& values) const = 0;
  // The coefficient of a field, 0 when the field is not in the model.
  virtual double getCoefficientOfField(int32_t field) const = 0;
  // The coefficient at selection position k, 1 <= k <= rank (unchecked).
  virtual double getCoefficient(int32_t k) const = 0;
  virtual bool containsField(int32_t field) const = 0;
  // The field at selection position k, 1 <= k <= rank (unchecked).
  virtual int32_t getFieldIndex(int32_t k) const = 0;

  int32_t getModelRank() const { return ivModelRank; }
  double getModelStdDev() const { return ivModelStdDev; }
  double getTrnPts() const { return ivTrnPts; }
  double getTrnResidSSQ() const { return ivTrnResidSSQ; }
  double getTrnScore() const { return ivTrnScore; }
  double getTrnScoreVariance() const { return ivTrnScoreVariance; }
  double getEvalPts() const { return ivEvalPts; }
  double getEvalResidSSQ() const { return ivEvalResidSSQ; }
  double getEvalScore() const { return ivEvalScore; }
  double getEvalScoreVariance() const { return ivEvalScoreVariance; }
  double getIntercept() const { return ivIntercept; }

 protected:
  int32_t ivModelRank;
  double ivModelStdDev;
  double ivTrnPts;
  double ivTrnResidSSQ;
  double ivTrnScore;
  double ivTrnScoreVariance;
  double ivEvalPts;
  double ivEvalResidSSQ;
  double ivEvalScore;
  double ivEvalScoreVariance;
  double ivIntercept;

 private:
  void copyFromPrimitive(const QELAXLSModel& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXLSModel& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
  void clearMembers();
};

#endif
