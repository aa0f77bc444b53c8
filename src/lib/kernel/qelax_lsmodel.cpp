// The least-squares model base: its figures and their stream form.
#include "qelax_lsmodel.h"

#include <cmath>

#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXLSModel)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivModelRank, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivModelStdDev, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivTrnPts, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivTrnResidSSQ, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivTrnScore, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivTrnScoreVariance, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivEvalPts, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivEvalResidSSQ, 8)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivEvalScore, 9)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivEvalScoreVariance, 10)
QELAX_DEFINE_MEMBER_KEY(QELAXLSModel, ivIntercept, 11)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLSModel, ivIntercept)

QELAXLSModel::QELAXLSModel() { clearMembers(); }

QELAXLSModel::QELAXLSModel(int32_t rank, double variance, double trnPts, double trnResidSSQ,
                           double trnScore, double trnScoreVariance, double evalPts,
                           double evalResidSSQ, double evalScore, double evalScoreVariance)
    : ivModelRank(rank),
      ivModelStdDev(std::sqrt(variance)),
      ivTrnPts(trnPts),
      ivTrnResidSSQ(trnResidSSQ),
      ivTrnScore(trnScore),
      ivTrnScoreVariance(trnScoreVariance),
      ivEvalPts(evalPts),
      ivEvalResidSSQ(evalResidSSQ),
      ivEvalScore(evalScore),
      ivEvalScoreVariance(evalScoreVariance),
      ivIntercept(0.0) {}

void QELAXLSModel::clearMembers() {
  ivModelRank = 0;
  ivModelStdDev = 0.0;
  ivTrnPts = 0.0;
  ivTrnResidSSQ = 0.0;
  ivTrnScore = 0.0;
  ivTrnScoreVariance = 0.0;
  ivEvalPts = 0.0;
  ivEvalResidSSQ = 0.0;
  ivEvalScore = 0.0;
  ivEvalScoreVariance = 0.0;
  ivIntercept = 0.0;
}

void QELAXLSModel::copyFromPrimitive(const QELAXLSModel& other, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (&other == this) return;
  ivModelRank = other.ivModelRank;
  ivModelStdDev = other.ivModelStdDev;
  ivTrnPts = other.ivTrnPts;
  ivTrnResidSSQ = other.ivTrnResidSSQ;
  ivTrnScore = other.ivTrnScore;
  ivTrnScoreVariance = other.ivTrnScoreVariance;
  ivEvalPts = other.ivEvalPts;
  ivEvalResidSSQ = other.ivEvalResidSSQ;
  ivEvalScore = other.ivEvalScore;
  ivEvalScoreVariance = other.ivEvalScoreVariance;
  ivIntercept = other.ivIntercept;
}

void QELAXLSModel::transferFromPrimitive(QELAXLSModel& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  copyFromPrimitive(other, QELAX_ENV);
  other.clearMembers();
}

void QELAXLSModel::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivModelRankKey(), ivModelRank, QELAX_ENV);
  qelaxRead(reader, ivModelStdDevKey(), ivModelStdDev, QELAX_ENV);
  qelaxRead(reader, ivTrnPtsKey(), ivTrnPts, QELAX_ENV);
  qelaxRead(reader, ivTrnResidSSQKey(), ivTrnResidSSQ, QELAX_ENV);
  qelaxRead(reader, ivTrnScoreKey(), ivTrnScore, QELAX_ENV);
  qelaxRead(reader, ivTrnScoreVarianceKey(), ivTrnScoreVariance, QELAX_ENV);
  qelaxRead(reader, ivEvalPtsKey(), ivEvalPts, QELAX_ENV);
  qelaxRead(reader, ivEvalResidSSQKey(), ivEvalResidSSQ, QELAX_ENV);
  qelaxRead(reader, ivEvalScoreKey(), ivEvalScore, QELAX_ENV);
  qelaxRead(reader, ivEvalScoreVarianceKey(), ivEvalScoreVariance, QELAX_ENV);
  qelaxRead(reader, ivInterceptKey(), ivIntercept, QELAX_ENV);
}

void QELAXLSModel::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivModelRankKey(), ivModelRank, QELAX_ENV);
  qelaxWrite(writer, ivModelStdDevKey(), ivModelStdDev, QELAX_ENV);
  qelaxWrite(writer, ivTrnPtsKey(), ivTrnPts, QELAX_ENV);
  qelaxWrite(writer, ivTrnResidSSQKey(), ivTrnResidSSQ, QELAX_ENV);
  qelaxWrite(writer, ivTrnScoreKey(), ivTrnScore, QELAX_ENV);
  qelaxWrite(writer, ivTrnScoreVarianceKey(), ivTrnScoreVariance, QELAX_ENV);
  qelaxWrite(writer, ivEvalPtsKey(), ivEvalPts, QELAX_ENV);
  qelaxWrite(writer, ivEvalResidSSQKey(), ivEvalResidSSQ, QELAX_ENV);
  qelaxWrite(writer, ivEvalScoreKey(), ivEvalScore, QELAX_ENV);
  qelaxWrite(writer, ivEvalScoreVarianceKey(), ivEvalScoreVariance, QELAX_ENV);
  qelaxWrite(writer, ivInterceptKey(), ivIntercept, QELAX_ENV);
}
