// Tests of the least-squares model base (through the Cholesky model, its
// one concrete class): construction with figures, the eleven members in
// the stream (the rank as an integer), copy and transfer, and the figures
// of a rank-0 model computed from training and evaluation statistics.
#include "qelax_lsmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qelax_ls_testkit.h"

namespace {

class LSModelTest : public QELAXLSTest {
 protected:
  // Collects the rank, as a double, and the ten real figures in the order of the stream members,
  // so that two models can be compared in one step. The field indices and coefficients of the
  // Cholesky model are not part of it.
  static std::vector<double> figures(const QELAXLSModel& m) {
    return {double(m.getModelRank()), m.getModelStdDev(),   m.getTrnPts(),
            m.getTrnResidSSQ(),       m.getTrnScore(),      m.getTrnScoreVariance(),
            m.getEvalPts(),           m.getEvalResidSSQ(),  m.getEvalScore(),
            m.getEvalScoreVariance(), m.getIntercept()};
  }
};

TEST_F(LSModelTest, ConstructedWithFigures) {
  QELAXObjPtr<QELAXLSModel> m = newModel(3, 4.0, 10.0);
  // The second argument is a variance and is stored as its root, 2. The eight training and
  // evaluation figures count up from the third argument, 11 to 18, so two swapped constructor
  // arguments would show. The intercept starts at 0.
  EXPECT_EQ(figures(*m), (std::vector<double>{3, 2, 11, 12, 13, 14, 15, 16, 17, 18, 0}));
  QELAXLSCholeskiModel empty;
  EXPECT_EQ(figures(empty), std::vector<double>(11, 0.0));
  EXPECT_EQ(QELAXLSModel::classLevel(), 2);
  EXPECT_TRUE(QELAXTypeName::find("QELAXLSModel")->isAbstract());
  m.reset(env);
}

TEST_F(LSModelTest, MemberKeysAndTheirStreamForm) {
  EXPECT_EQ(QELAXLSModel::ivModelRankKey().code(), 7);
  EXPECT_EQ(QELAXLSModel::ivInterceptKey().code(), 17);
  // The base class uses the codes 7 to 17 for its eleven members, and the derived class continues
  // at 18. A new base member would shift the codes of the derived class.
  EXPECT_EQ(QELAXLSCholeskiModel::ivCmprPermKey().code(), 18);
  EXPECT_EQ(QELAXLSCholeskiModel::ivCmprPermKey().classLevel(), 3);
  EXPECT_EQ(QELAXLSCholeskiModel::ivCmprCoefftsKey().code(), 19);
  QELAXObjPtr<QELAXLSModel> m = newModel(0, 9.0, 0.0);
  QELAXRecordingWriter w(0);
  m->write(w, env);
  // The rank is the one item marked I, for integer. At rank 0 the two arrays of the derived class
  // are still written, with length 0 and an end mark, so the sequence of keys does not depend on
  // the rank.
  const std::vector<std::string> want = {
      "K:ivModelRank",    "I:0",        "K:ivModelStdDev",       "R:3.000000",
      "K:ivTrnPts",       "R:1.000000", "K:ivTrnResidSSQ",       "R:2.000000",
      "K:ivTrnScore",     "R:3.000000", "K:ivTrnScoreVariance",  "R:4.000000",
      "K:ivEvalPts",      "R:5.000000", "K:ivEvalResidSSQ",      "R:6.000000",
      "K:ivEvalScore",    "R:7.000000", "K:ivEvalScoreVariance", "R:8.000000",
      "K:ivIntercept",    "R:0.000000", "K:ivCmprPerm",          "A:0",
      "K:EndArray",       "K:ivCmprCoeffts", "A:0",              "K:EndArray"};
  EXPECT_EQ(w.items, want);
  m.reset(env);
}

TEST_F(LSModelTest, RankZeroModelRoundTrip) {
  QELAXObjPtr<QELAXLSModel> m = newModel(0, 2.25, -3.5);
  // The cast is needed because m is a pointer to the base class, while the coefficients belong to
  // the Cholesky model. The call also sets an intercept other than 0, so that this figure is
  // tested as well.
  static_cast<QELAXLSCholeskiModel&>(*m).setCoefficients(0.125, dense({1, 2}), ints({1, 2}), env);
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    QELAXObjPtr<QELAXLSModel> back;
    qelaxReadForm(form, qelaxWriteForm(form, m), back, nullptr);
    ASSERT_NE(back.get(), nullptr) << qelaxFormName(form);
    // The pointer read into has the base type, so the concrete class must have been chosen by the
    // type name in the stream.
    EXPECT_TRUE(back->typeName().sameType(QELAXLSCholeskiModel::classTypeName()));
    EXPECT_EQ(figures(*back), figures(*m)) << qelaxFormName(form);
    back.reset(env);
  }
  m.reset(env);
}

TEST_F(LSModelTest, CopyAndTransfer) {
  QELAXObjPtr<QELAXLSModel> m = filledModel(2, {4, 1, 2, 3, 5}, 0.5);
  QELAXObjPtr<QELAXLSModel> copy = cloneObject(*m, env);
  EXPECT_EQ(figures(*copy), figures(*m));
  // The rank is 2, so the first two entries of the index list, 4 and 1, are the fields of the
  // model.
  EXPECT_EQ(copy->getFieldIndex(1), 4);
  EXPECT_EQ(copy->getCoefficient(2), 0.1);

  QELAXObjPtr<QELAXLSModel> taken;
  QELAX_NEW_OBJECT(QELAXLSCholeskiModel, taken, env);
  taken->transferFrom(m.get(), env);
  EXPECT_EQ(figures(*taken), figures(*copy));
  EXPECT_EQ(taken->getFieldIndex(2), 1);
  // The source keeps rank 0 and ten zero figures, and no coefficients.
  EXPECT_EQ(figures(*m), std::vector<double>(11, 0.0));
  // Field 4 was in the model before the transfer. At rank 0 no field may be reported any more.
  EXPECT_FALSE(m->containsField(4));
  m.reset(env);
  copy.reset(env);
  taken.reset(env);
}

// The figures of a rank-0 model as the selection state computes them: the
// training residual is the target's co-moment, the evaluation residual adds
// the evaluation weight times the squared shift of the target mean.
TEST_F(LSModelTest, RankZeroFiguresFromStatistics) {
  QELAXObjPtr<QELAXLSData> trn = newData(2);
  QELAXObjPtr<QELAXLSData> eval = newData(2);
  feed(*trn, qelaxLSTestRecords(21, 40, 2));
  feed(*eval, qelaxLSTestRecords(22, 30, 2));
  QELAXArray<int32_t> none;
  // The target is field 2 and the number of fields used is 0, so the -1 at its place has no effect
  // on the residuals below.
  QELAXArray<double> b = dense({0, -1});
  const double floor = QELAXLSData::relativePrecision;
  const double minResid = trn->getSumSquaresTolerance(2);
  const double trnResid = trn->computeResidSSQ(trn->getDataMean(), none, b, 0);
  // The evaluation records are measured against the training mean, since that is what a rank-0
  // model predicts.
  const double evalResid = eval->computeResidSSQ(trn->getDataMean(), none, b, 0);
  // The variance comes from the training set alone. The evaluation score below uses this same
  // value, and its score variance the same lower bound, so both sets are judged against one model.
  const double var = trn->estimateVariance(trnResid, minResid, floor);
  QELAXOwnPtr<QELAXLSCholeskiModel> site(env, __FILE__, __LINE__, "");
  QELAXObjPtr<QELAXLSModel> m;
  // The nothrow form of new returns null instead of throwing, and its result goes through the
  // owner made above with the source position. release() then passes the object on to m, so there
  // is one owner at a time.
  m.reset(site.adoptNew(new (std::nothrow) QELAXLSCholeskiModel(
                            0, var, trn->getNumDataPoints(), trnResid,
                            trn->computeScore(trnResid, var),
                            trn->computeScoreVariance(trnResid, var, minResid, floor),
                            eval->getNumDataPoints(), evalResid, eval->computeScore(evalResid, var),
                            eval->computeScoreVariance(evalResid, var, minResid, floor)))
              .release());
  const double d = eval->getDataMean()[2] - trn->getDataMean()[2];
  EXPECT_EQ(m->getTrnResidSSQ(), trn->getCovariance(2, 2));
  const double evalW = eval->getSumCaseXInvVarWeights();
  EXPECT_TRUE(qelaxNear(m->getEvalResidSSQ(), eval->getCovariance(2, 2) + evalW * d * d, 1e-12));
  // This is the bare root of C(2,2) / W, so neither lower bound of the variance takes effect with
  // these records.
  EXPECT_EQ(m->getModelStdDev(),
            std::sqrt(trn->getCovariance(2, 2) / trn->getSumCaseXInvVarWeights()));
  // The counts are those of the records fed in, 40 and 30, whether or not a record had positive
  // weights.
  EXPECT_EQ(m->getTrnPts(), 40.0);
  EXPECT_EQ(m->getEvalPts(), 30.0);
  b.deleteMemory(env);
  m.reset(env);
  trn.reset(env);
  eval.reset(env);
}

}  // namespace
