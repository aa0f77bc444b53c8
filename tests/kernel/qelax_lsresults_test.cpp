// Tests of the least-squares results: candidates arrive in rank order,
// selection keeps one and releases the rest (accounting included), copy
// and transfer, round trips before and after selection, and results from a
// stream whose cells do not hold the candidate of their rank.
#include "qelax_lsresults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelax_ls_testkit.h"

namespace {

class LSResultsTest : public QELAXLSTest {
 protected:
  QELAXObjPtr<QELAXLSResults> newResults() {
    QELAXObjPtr<QELAXLSResults> r;
    QELAX_NEW_OBJECT(QELAXLSResults, r, env);
    return r;
  }
  // Results with candidates of ranks 0 .. count - 1 (rank r selects the
  // first r of fields 3, 1, 2, 4, 5); their addresses in rank order.
  std::vector<QELAXLSModel*> addCandidates(QELAXLSResults& r, int32_t count) {
    std::vector<QELAXLSModel*> added;
    for (int32_t k = 0; k < count; ++k) {
      QELAXObjPtr<QELAXLSModel> m = filledModel(k, {3, 1, 2, 4, 5}, k * 0.5);
      added.push_back(m.get());
      r.addModel(m, env);
      EXPECT_EQ(m.get(), nullptr);
    }
    return added;
  }
  // The bytes of one such candidate: the object and its two arrays.
  static int64_t modelBytes(int32_t rank) {
    return int64_t(sizeof(QELAXLSCholeskiModel)) + rank * int64_t(sizeof(int32_t) + sizeof(double));
  }
};

TEST_F(LSResultsTest, CandidatesByRank) {
  QELAXObjPtr<QELAXLSResults> r = newResults();
  EXPECT_EQ(r->getMaxRank(), -1);
  EXPECT_EQ(r->getSelectedLSModel(), nullptr);
  const std::vector<QELAXLSModel*> added = addCandidates(*r, 3);
  EXPECT_EQ(r->getMaxRank(), 2);
  for (int32_t k = 0; k <= 2; ++k) {
    EXPECT_EQ(r->getLSModel(k), added[size_t(k)]);
    EXPECT_EQ(r->getLSModel(k)->getModelRank(), k);
  }
  r.reset(env);
}

TEST_F(LSResultsTest, CandidatesMustArriveInRankOrder) {
  QELAXObjPtr<QELAXLSResults> r = newResults();
  QELAXObjPtr<QELAXLSModel> m = newModel(1);
  std::string out = qelaxExpectFatal([&] { r->addModel(m, env); });
  EXPECT_NE(out.find("ASSERTION FAILED (newlsmodelPtr->getModelRank() == ivLSModels.getSize())"),
            std::string::npos)
      << out;
  EXPECT_EQ(r->getMaxRank(), -1);
  QELAXObjPtr<QELAXLSModel> none;
  out = qelaxExpectFatal([&] { r->addModel(none, env); });
  EXPECT_NE(out.find("ASSERTION FAILED (newlsmodelPtr.get() != nullptr)"), std::string::npos)
      << out;
  m.reset(env);
  r.reset(env);
}

TEST_F(LSResultsTest, SelectionKeepsOneAndReleasesTheRest) {
  QELAXObjPtr<QELAXLSResults> r = newResults();
  const int64_t empty = env->ivAllocatedBytes;
  std::vector<int64_t> modelBytes;
  int64_t before = env->ivAllocatedBytes;
  for (int32_t k = 0; k < 3; ++k) {
    QELAXObjPtr<QELAXLSModel> m = filledModel(k, {3, 1, 2, 4, 5}, 0.0);
    modelBytes.push_back(env->ivAllocatedBytes - before);
    r->addModel(m, env);
    before = env->ivAllocatedBytes;
  }
  const int64_t arrayBytes =
      int64_t(sizeof(QELAXObjPtr<QELAXLSModel>)) * r->getLSModels().getCapacity();
  EXPECT_EQ(env->ivAllocatedBytes,
            empty + modelBytes[0] + modelBytes[1] + modelBytes[2] + arrayBytes);
  QELAXLSModel* kept = r->getLSModel(1);
  r->selectModel(1, env);
  EXPECT_EQ(r->getSelectedLSModel(), kept);
  EXPECT_EQ(r->getMaxRank(), -1);
  EXPECT_EQ(r->getLSModels().getCapacity(), 0);
  // The other two candidates and the array's storage are released.
  EXPECT_EQ(env->ivAllocatedBytes, empty + modelBytes[1]);
  // Reset releases the kept model too.
  r->reset(env);
  EXPECT_EQ(r->getSelectedLSModel(), nullptr);
  EXPECT_EQ(env->ivAllocatedBytes, empty);
  r.reset(env);
}

TEST_F(LSResultsTest, SelectionOfAMissingRankStops) {
  QELAXObjPtr<QELAXLSResults> r = newResults();
  addCandidates(*r, 2);
  for (int32_t rank : {-1, 2, 7}) {
    const std::string out = qelaxExpectFatal([&] { r->selectModel(rank, env); });
    EXPECT_NE(out.find("PROBABLE CAUSE: model selection names a rank for which the least-squares "
                       "results hold no candidate model"),
              std::string::npos)
        << rank << ": " << out;
  }
  EXPECT_EQ(r->getMaxRank(), 1);
  // After a selection there are no candidates left to select.
  r->selectModel(0, env);
  const std::string out = qelaxExpectFatal([&] { r->selectModel(0, env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: model selection"), std::string::npos) << out;
  EXPECT_NE(r->getSelectedLSModel(), nullptr);
  r.reset(env);
}

TEST_F(LSResultsTest, CopyShrinksAndTransferMovesTheModels) {
  QELAXObjPtr<QELAXLSResults> three = newResults();
  QELAXObjPtr<QELAXLSResults> one = newResults();
  addCandidates(*three, 3);
  addCandidates(*one, 1);
  const int64_t before = env->ivAllocatedBytes;
  QELAXLSModel* own0 = three->getLSModel(0);
  three->copyFrom(one.get(), env);
  EXPECT_EQ(three->getMaxRank(), 0);
  // Same class: copied in place; the candidates of ranks 1 and 2 released.
  EXPECT_EQ(three->getLSModel(0), own0);
  EXPECT_EQ(env->ivAllocatedBytes, before - modelBytes(1) - modelBytes(2));

  // A copy of a selected model into empty results clones it.
  one->selectModel(0, env);
  QELAXObjPtr<QELAXLSResults> copy = cloneObject(*one, env);
  ASSERT_NE(copy->getSelectedLSModel(), nullptr);
  EXPECT_NE(copy->getSelectedLSModel(), one->getSelectedLSModel());
  EXPECT_EQ(copy->getSelectedLSModel()->getIntercept(), one->getSelectedLSModel()->getIntercept());

  // Transfer: the target holds exactly the source's former models.
  QELAXObjPtr<QELAXLSResults> src = newResults();
  const std::vector<QELAXLSModel*> added = addCandidates(*src, 3);
  QELAXObjPtr<QELAXLSResults> dst = newResults();
  const int64_t afterNew = env->ivAllocatedBytes;
  dst->transferFrom(src.get(), env);
  EXPECT_EQ(env->ivAllocatedBytes, afterNew);
  EXPECT_EQ(src->getMaxRank(), -1);
  EXPECT_EQ(src->getSelectedLSModel(), nullptr);
  ASSERT_EQ(dst->getMaxRank(), 2);
  for (int32_t k = 0; k <= 2; ++k) EXPECT_EQ(dst->getLSModel(k), added[size_t(k)]);
  // Transferring selected results moves the kept model and releases the
  // target's own.
  QELAXLSModel* kept = one->getSelectedLSModel();
  copy->transferFrom(one.get(), env);
  EXPECT_EQ(one->getSelectedLSModel(), nullptr);
  EXPECT_EQ(copy->getSelectedLSModel(), kept);
  three.reset(env);
  one.reset(env);
  copy.reset(env);
  src.reset(env);
  dst.reset(env);
}

TEST_F(LSResultsTest, RoundTripsBeforeAndAfterSelection) {
  QELAXObjPtr<QELAXLSResults> r = newResults();
  addCandidates(*r, 3);
  QELAXArray<double> x = dense({1, 2, 3, 4, 5});
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    QELAXObjPtr<QELAXLSResults> back;
    qelaxReadForm(form, qelaxWriteForm(form, r), back, nullptr);
    ASSERT_NE(back.get(), nullptr);
    ASSERT_EQ(back->getMaxRank(), 2) << qelaxFormName(form);
    EXPECT_EQ(back->getSelectedLSModel(), nullptr);
    for (int32_t k = 0; k <= 2; ++k) {
      EXPECT_EQ(back->getLSModel(k)->getModelRank(), k);
      EXPECT_EQ(back->getLSModel(k)->predict(x), r->getLSModel(k)->predict(x));
    }
    back.reset(env);
  }
  // A fitted model keeps only the selected one: written with an empty list.
  r->selectModel(2, env);
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    QELAXObjPtr<QELAXLSResults> back;
    qelaxReadForm(form, qelaxWriteForm(form, r), back, nullptr);
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back->getMaxRank(), -1);
    ASSERT_NE(back->getSelectedLSModel(), nullptr);
    EXPECT_EQ(back->getSelectedLSModel()->getModelRank(), 2);
    EXPECT_EQ(back->getSelectedLSModel()->predict(x), r->getSelectedLSModel()->predict(x));
    back.reset(env);
  }
  x.deleteMemory(env);
  r.reset(env);
}

// Callers find the candidate of rank r in cell r: results from a stream
// that break this stop with a clear cause.
TEST_F(LSResultsTest, ResultsFromAStreamMustHoldEachRankInItsCell) {
  auto model = [](int32_t rank) {
    std::ostringstream t;
    t << "BeginObjectType QELAXLSCholeskiModel\nivModelRank " << rank
      << "\nivCmprPerm\nBeginArraySize -" << rank;
    for (int32_t k = 1; k <= rank; ++k) t << ' ' << k;
    t << "\nEndArray\nivCmprCoeffts\nBeginArraySize -" << rank;
    for (int32_t k = 1; k <= rank; ++k) t << ' ' << 0.5;
    t << "\nEndArray\nEndObject\n";
    return t.str();
  };
  auto results = [](const std::vector<std::string>& cells) {
    std::string t = "BeginObjectType QELAXLSResults\nivLSModels\nBeginArraySize -" +
                    std::to_string(cells.size()) + "\n";
    for (const std::string& c : cells) t += c;
    return t + "EndArray\nivSelectedLSModelPtr NULLPTR\nEndObject\n";
  };
  const struct {
    const char* what;
    std::vector<std::string> cells;
  } bad[] = {
      {"rank 1 in cell 0", {model(1)}},
      {"ranks swapped", {model(0), model(2), model(1)}},
      {"an empty cell", {model(0), "NULLPTR\n"}},
  };
  for (const auto& c : bad) {
    const std::string text = results(c.cells);
    const std::string out = qelaxExpectFatal([&] {
      QELAXObjPtr<QELAXLSResults> r;
      qelaxReadForm(QELAXTestForm::kAscii, text, r, nullptr);
    });
    EXPECT_NE(out.find("PROBABLE CAUSE: least-squares results read from a stream"),
              std::string::npos)
        << c.what << ": " << out;
  }
  QELAXObjPtr<QELAXLSResults> ok;
  qelaxReadForm(QELAXTestForm::kAscii, results({model(0), model(1)}), ok, nullptr);
  ASSERT_NE(ok.get(), nullptr);
  EXPECT_EQ(ok->getMaxRank(), 1);
  ok.reset(env);
}

}  // namespace
