// Tests of the Cholesky least-squares model: coefficients kept in selection
// order, prediction and the look-ups, the rank check of setCoefficients,
// round trips in both stream forms, models from a stream that do not fit
// their rank, and reset with its accounting.
#include "qelax_lscholeskimodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelax_ls_testkit.h"

namespace {

// Exercises the model on objects built three ways: filledModel gives ready models for prediction,
// look-ups, round trips and byte counts, newModel gives an unfilled one for the rank check, and
// modelText writes stream text by hand so that a read can be given contents no fitted model would
// hold. Fatal paths run inside qelaxExpectFatal, and the returned output is searched for the
// cause. Objects and arrays are charged to the shared env, so tests release them by hand with
// reset or deleteMemory.
class LSCholeskiModelTest : public QELAXLSTest {
 protected:
  // The text form of a model of the given rank with these arrays.
  static std::string modelText(int32_t rank, const std::vector<int32_t>& perm,
                               const std::vector<double>& coef) {
    std::ostringstream t;
    // The minus before each size is literal text: two entries give "-2" and an empty vector gives
    // "-0". Both sizes come from the vectors and never from the rank, which lets a case state a
    // rank its arrays contradict.
    t << "BeginObjectType QELAXLSCholeskiModel\nivModelRank " << rank
      << "\nivIntercept 1.5\nivCmprPerm\nBeginArraySize -" << perm.size();
    for (int32_t p : perm) t << ' ' << p;
    t << "\nEndArray\nivCmprCoeffts\nBeginArraySize -" << coef.size();
    for (double c : coef) t << ' ' << c;
    t << "\nEndArray\nEndObject\n";
    return t.str();
  }
};

TEST_F(LSCholeskiModelTest, RankZeroPredictsTheIntercept) {
  QELAXObjPtr<QELAXLSModel> m = filledModel(0, {1, 2, 3}, 2.5);
  QELAXArray<double> x = dense({10, 20, 30});
  EXPECT_EQ(m->predict(x), 2.5);
  // Runs one past each end of the three fields, so 0 and 4 check that a look-up outside the range
  // answers "not selected" instead of failing.
  for (int32_t f = 0; f <= 4; ++f) {
    EXPECT_EQ(m->getCoefficientOfField(f), 0.0) << f;
    EXPECT_FALSE(m->containsField(f)) << f;
  }
  x.deleteMemory(env);
  m.reset(env);
}

TEST_F(LSCholeskiModelTest, CoefficientsInSelectionOrder) {
  // Fields 5 then 2 selected, out of 6 (field 6 the target).
  QELAXObjPtr<QELAXLSModel> m = filledModel(2, {5, 2, 3, 4, 1, 6}, -1.0);
  EXPECT_EQ(m->getModelRank(), 2);
  EXPECT_EQ(m->getFieldIndex(1), 5);
  EXPECT_EQ(m->getFieldIndex(2), 2);
  EXPECT_EQ(m->getCoefficient(1), 0.5);
  EXPECT_EQ(m->getCoefficient(2), 0.2);
  EXPECT_EQ(m->getCoefficientOfField(5), 0.5);
  EXPECT_EQ(m->getCoefficientOfField(2), 0.2);
  EXPECT_EQ(m->getCoefficientOfField(3), 0.0);  // not selected
  EXPECT_EQ(m->getCoefficientOfField(6), 0.0);  // the target
  EXPECT_TRUE(m->containsField(5));
  EXPECT_FALSE(m->containsField(6));
  EXPECT_EQ(m->getIntercept(), -1.0);
  // Values sit at their field's position, not in selection order: field 5 reads 20 and field 2
  // reads 10, giving -1 + 10 + 2 = 11. The large values at unselected positions would expose a
  // wrong index.
  QELAXArray<double> x = dense({100, 10, 1000, 1000, 20, 1000});
  EXPECT_EQ(m->predict(x), -1.0 + 20 * 0.5 + 10 * 0.2);
  x.deleteMemory(env);
  m.reset(env);
}

TEST_F(LSCholeskiModelTest, RankMustBeBelowTheFieldCount) {
  // With three fields, one of them the target, at most two can be selected. Rank 3 is therefore
  // the first one too high, and -1 tests the lower bound.
  for (int32_t rank : {3, 4, -1}) {
    QELAXObjPtr<QELAXLSModel> m = newModel(rank);
    QELAXArray<double> c = dense({1, 2, 3});
    QELAXArray<int32_t> p = ints({1, 2, 3});
    const std::string out = qelaxExpectFatal([&] {
      static_cast<QELAXLSCholeskiModel&>(*m).setCoefficients(0.0, c, p, env);
    });
    EXPECT_NE(out.find("ASSERTION FAILED (getModelRank() >= 0 && getModelRank() < numFields)"),
              std::string::npos)
        << rank << ": " << out;
    c.deleteMemory(env);
    p.deleteMemory(env);
    m.reset(env);
  }
}

TEST_F(LSCholeskiModelTest, RoundTripInBothForms) {
  QELAXObjPtr<QELAXLSModel> m = filledModel(3, {4, 1, 3, 2, 5}, 0.75);
  QELAXArray<double> x = dense({1, -2, 3, -4, 5});
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    QELAXObjPtr<QELAXLSModel> back;
    qelaxReadForm(form, qelaxWriteForm(form, m), back, nullptr);
    ASSERT_NE(back.get(), nullptr);
    // Exact equality, so the text form too must carry the doubles without a rounding that shows in
    // the prediction.
    EXPECT_EQ(back->predict(x), m->predict(x)) << qelaxFormName(form);
    ASSERT_EQ(back->getModelRank(), 3);
    for (int32_t k = 1; k <= 3; ++k) {
      EXPECT_EQ(back->getFieldIndex(k), m->getFieldIndex(k));
      EXPECT_EQ(back->getCoefficient(k), m->getCoefficient(k));
    }
    EXPECT_EQ(back->getModelStdDev(), 2.0);
    back.reset(env);
  }
  x.deleteMemory(env);
  m.reset(env);
}

// Users index the arrays up to the rank and the values by the stored field
// index: a model from a stream must be consistent, or the read stops with
// a clear cause.
TEST_F(LSCholeskiModelTest, ModelsFromAStreamMustFitTheirRank) {
  const struct {
    const char* what;
    int32_t rank;
    std::vector<int32_t> perm;
    std::vector<double> coef;
    const char* cause;
  } bad[] = {
      {"arrays shorter than the rank", 3, {1, 2}, {1, 2}, "do not both hold"},
      {"arrays longer than the rank", 1, {1, 2}, {1, 2}, "do not both hold"},
      {"coefficients missing", 2, {1, 2}, {}, "do not both hold"},
      {"negative rank", -1, {}, {}, "do not both hold"},
      {"field index 0", 2, {3, 0}, {1, 2}, "a field index below 1"},
      {"negative field index", 1, {-4}, {1}, "a field index below 1"},
  };
  for (const auto& c : bad) {
    const std::string text = modelText(c.rank, c.perm, c.coef);
    const std::string out = qelaxExpectFatal([&] {
      QELAXObjPtr<QELAXLSModel> m;
      qelaxReadForm(QELAXTestForm::kAscii, text, m, nullptr);
    });
    EXPECT_NE(out.find("PROBABLE CAUSE: least-squares model read from a stream"),
              std::string::npos)
        << c.what << ": " << out;
    // The shared prefix shows that the model's own check stopped the read; this second search
    // tells a size mismatch from a bad index.
    EXPECT_NE(out.find(c.cause), std::string::npos) << c.what << ": " << out;
  }
  QELAXObjPtr<QELAXLSModel> ok;
  // Field 7 in a rank 2 model is valid: an index may exceed the rank, as the rank counts selected
  // fields only.
  qelaxReadForm(QELAXTestForm::kAscii, modelText(2, {7, 1}, {0.5, -1}), ok, nullptr);
  ASSERT_NE(ok.get(), nullptr);
  EXPECT_EQ(ok->getFieldIndex(1), 7);
  EXPECT_EQ(ok->getIntercept(), 1.5);
  ok.reset(env);
}

TEST_F(LSCholeskiModelTest, ResetAndReleaseGiveBackEveryByte) {
  const int64_t bytes = env->ivAllocatedBytes;
  QELAXObjPtr<QELAXLSModel> m = filledModel(4, {1, 2, 3, 4, 5, 6, 7}, 0.0);
  EXPECT_GT(env->ivAllocatedBytes, bytes + int64_t(sizeof(QELAXLSCholeskiModel)));
  // This empties the model but keeps the object, so exactly its own size stays charged; the later
  // m.reset(env) acts on the pointer and releases the object as well.
  m->reset(env);
  EXPECT_EQ(env->ivAllocatedBytes, bytes + int64_t(sizeof(QELAXLSCholeskiModel)));
  EXPECT_FALSE(m->containsField(1));
  m.reset(env);
  EXPECT_EQ(env->ivAllocatedBytes, bytes);
}

}  // namespace
