// The concrete losses of gradient boosting: logistic, Poisson, simple
// squared and support-vector loss.
//
// Each completes QELAXGeneralLoss (qelax_generalloss.h) with three scalar
// functions of a target y and a prediction F (kept inside its source file):
//
//   class          loss value            negative gradient       second derivative
//   logistic       log(1 + e)            2 y' e / (1 + e)        4 y'^2 e / (1 + e)^2
//                  with e = exp(-2 y' F)
//   Poisson        exp(F) - y F          y - exp(F)              exp(F)
//   simple squared 0.5 (y - F)^2         y - F                   1
//   support vector 1 - y' F if y' F <= 1 y' if y' F <= 1         1
//                  else 0                else 0
//
// where y' = -1 for y exactly 0 and y' = y otherwise (the labels of the
// logistic and support-vector losses; nothing else is mapped). They are
// evaluated as written: no clamping of exp, no guard against overflow.
//
// From them every loss builds, the same way:
//   - computeResiduals / computeResidual: the pseudo-residual of each target
//     on every channel (or one): missing when the target is missing, the raw
//     target in the first stage of a chain (no label mapping there), else
//     the negative gradient at the previous prediction F0;
//   - updateLineSearch: for every channel that takes the record, with p the
//     residual prediction, the Newton terms p * gradient and p^2 * second
//     derivative at F = F0 + alpha p, or the loss value at F0 + 0.5 n p for
//     every grid row n. Missing targets are not skipped: their values enter
//     the sums as they are.
//
// A stage creates its loss from its loss id: 2 logistic, 3 Poisson, 4
// support vector, any other the simple squared loss.
#ifndef QELAX_LOSSES_H
#define QELAX_LOSSES_H

#include <cstdint>

#include "qelax_generalloss.h"

class QELAXLogisticLoss : public QELAXGeneralLoss {
  QELAX_OBJECT_DECLARE(QELAXLogisticLoss, QELAXGeneralLoss)

 public:
  QELAXLogisticLoss() {}
  ~QELAXLogisticLoss() override {}
  void updateLineSearch(int32_t recordChannel, QELAX_ENV_DECL) override;
  void computeResiduals(QELAX_ENV_DECL) override;
  void computeResidual(int32_t channel, QELAX_ENV_DECL) override;
};

class QELAXPoissonLoss : public QELAXGeneralLoss {
  QELAX_OBJECT_DECLARE(QELAXPoissonLoss, QELAXGeneralLoss)

 public:
  QELAXPoissonLoss() {}
  ~QELAXPoissonLoss() override {}
  void updateLineSearch(int32_t recordChannel, QELAX_ENV_DECL) override;
  void computeResiduals(QELAX_ENV_DECL) override;
  void computeResidual(int32_t channel, QELAX_ENV_DECL) override;
};

class QELAXSimpleSquaredLoss : public QELAXGeneralLoss {
  QELAX_OBJECT_DECLARE(QELAXSimpleSquaredLoss, QELAXGeneralLoss)

 public:
  QELAXSimpleSquaredLoss() {}
  ~QELAXSimpleSquaredLoss() override {}
  void updateLineSearch(int32_t recordChannel, QELAX_ENV_DECL) override;
  void computeResiduals(QELAX_ENV_DECL) override;
  void computeResidual(int32_t channel, QELAX_ENV_DECL) override;
};

class QELAXSupportVectorLoss : public QELAXGeneralLoss {
  QELAX_OBJECT_DECLARE(QELAXSupportVectorLoss, QELAXGeneralLoss)

 public:
  QELAXSupportVectorLoss() {}
  ~QELAXSupportVectorLoss() override {}
  void updateLineSearch(int32_t recordChannel, QELAX_ENV_DECL) override;
  void computeResiduals(QELAX_ENV_DECL) override;
  void computeResidual(int32_t channel, QELAX_ENV_DECL) override;
};

#endif
