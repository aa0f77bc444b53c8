// QELAXLSMethod: the abstract interface of a least-squares fitting
// procedure.
//
// Given accumulated statistics (qelax_lsdata.h) a method fits linear
// models of every rank and hands them back as least-squares results
// (qelax_lsresults.h), rank 0 first. The stepwise Cholesky method
// implements it; the linear regression model creates one when it fits,
// calls solveChannels once and deletes it. A method keeps no state between
// calls and is transient: reading, post-reading or writing one stops with
// "Function/Feature not yet implemented" and the fatal error, for every
// implementation, since they run these operations as their parent step.
#ifndef QELAX_LSMETHOD_H
#define QELAX_LSMETHOD_H

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_lsdata.h"
#include "qelax_lsresults.h"
#include "qelax_object.h"

class QELAXLSMethod : public QELAXObject {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXLSMethod, QELAXObject)

 public:
  QELAXLSMethod() {}

  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // Methods travel in no stream: each of these runs the root's step, then
  // reports "Function/Feature not yet implemented" and raises the fatal
  // error.
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;

  // Fits every channel: trn and eval hold the training and evaluation
  // statistics of channel c in cell c (read, not changed); results is
  // emptied and then holds one results object per channel in channel
  // order. floorFactor is the variance floor handed to the statistics'
  // variance estimates.
  virtual void solveChannels(const QELAXArray<QELAXObjPtr<QELAXLSData>>& trn,
                             const QELAXArray<QELAXObjPtr<QELAXLSData>>& eval,
                             QELAXArray<QELAXObjPtr<QELAXLSResults>>& results, double floorFactor,
                             QELAX_ENV_DECL) = 0;
  // Fits on training statistics, judged on evaluation statistics; out
  // receives a new results object and is returned.
  virtual QELAXObjPtr<QELAXLSResults>& solveWithEvaluation(QELAXObjPtr<QELAXLSResults>& out,
                                                           const QELAXLSData& trn,
                                                           const QELAXLSData& eval,
                                                           double floorFactor,
                                                           QELAX_ENV_DECL) = 0;
  // Fits on one statistics object; out receives a new results object and
  // is returned.
  virtual QELAXObjPtr<QELAXLSResults>& solve(QELAXObjPtr<QELAXLSResults>& out,
                                             const QELAXLSData& data, double floorFactor,
                                             QELAX_ENV_DECL) = 0;
};

#endif
