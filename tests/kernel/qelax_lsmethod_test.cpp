// Tests of the least-squares method base: registered without a factory,
// kind tests, and the refusal to travel in a stream (read, post-read and
// write stop with "Function/Feature not yet implemented").
#include "qelax_lsmethod.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qelax_ls_testkit.h"

// A minimal method: rank-0 models only.
class TstLSMethod : public QELAXLSMethod {
  // The class adds no data members and overrides none of the stream functions, so the refusals
  // tested below come from the base class.
  QELAX_OBJECT_DECLARE(TstLSMethod, QELAXLSMethod)

 public:
  // Gives one result for each training channel, at the same index. The results passed in are
  // emptied first, so entries of an earlier call do not stay in front of the new ones.
  void solveChannels(const QELAXArray<QELAXObjPtr<QELAXLSData>>& trn,
                     const QELAXArray<QELAXObjPtr<QELAXLSData>>& eval,
                     QELAXArray<QELAXObjPtr<QELAXLSResults>>& results, double floorFactor,
                     QELAX_ENV_DECL) override {
    (void)eval;
    results.deleteMemory(QELAX_ENV);
    for (int32_t c = 1; c <= trn.getSize(); ++c) {
      // A fresh pointer for each channel: transferAppend() hands its object over to the array, so
      // nothing is left here to free.
      QELAXObjPtr<QELAXLSResults> r;
      solve(r, *trn[c], floorFactor, QELAX_ENV);
      results.transferAppend(r, QELAX_ENV);
    }
  }
  // Solves from the training statistics alone and passes back the reference from solve(), which is
  // the caller's own out.
  QELAXObjPtr<QELAXLSResults>& solveWithEvaluation(QELAXObjPtr<QELAXLSResults>& out,
                                                   const QELAXLSData& trn, const QELAXLSData& eval,
                                                   double floorFactor, QELAX_ENV_DECL) override {
    (void)eval;
    return solve(out, trn, floorFactor, QELAX_ENV);
  }
  QELAXObjPtr<QELAXLSResults>& solve(QELAXObjPtr<QELAXLSResults>& out, const QELAXLSData& data,
                                     double floorFactor, QELAX_ENV_DECL) override {
    (void)data;
    (void)floorFactor;
    QELAX_NEW_OBJECT(QELAXLSResults, out, QELAX_ENV);
    QELAXObjPtr<QELAXLSModel> m;
    // The model is made as the concrete Cholesky class but held by a base pointer, the type
    // addModel() takes. Default construction gives it rank 0, whatever the data.
    QELAX_NEW_OBJECT(QELAXLSCholeskiModel, m, QELAX_ENV);
    out->addModel(m, QELAX_ENV);
    return out;
  }
};

// Registers the concrete class under its name, which lets the last test name it in a stream. The
// key macro below it fits a class without members of its own.
QELAX_OBJECT_IMPLEMENT(TstLSMethod)
QELAX_DEFINE_NO_MEMBER_KEYS(TstLSMethod)

namespace {

class LSMethodTest : public QELAXLSTest {};

TEST_F(LSMethodTest, AbstractAndOfItsKind) {
  const QELAXTypeName* t = QELAXTypeName::find("QELAXLSMethod");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->isAbstract());
  EXPECT_EQ(QELAXLSMethod::classLevel(), 2);
  // The type is known by name but has no factory, so asking it for an object must stop at the
  // assertion rather than return an empty pointer.
  const std::string out = qelaxExpectFatal([&] {
    QELAXObjPtr<QELAXObject> made;
    t->createObject(made, env);
  });
  EXPECT_NE(out.find("ASSERTION FAILED (ivFactoryFunc != 0)"), std::string::npos) << out;

  QELAXObjPtr<QELAXLSMethod> m;
  QELAX_NEW_OBJECT(TstLSMethod, m, env);
  EXPECT_TRUE(m->isKindOf(QELAXLSMethod::classTypeName()));
  EXPECT_TRUE(m->isKindOf(QELAXObject::classTypeName()));
  // The interface as its user drives it.
  QELAXArray<QELAXObjPtr<QELAXLSData>> trn;
  QELAXArray<QELAXObjPtr<QELAXLSData>> eval;
  for (int32_t c = 1; c <= 2; ++c) {
    QELAXObjPtr<QELAXLSData> d = newData(2);
    trn.transferAppend(d, env);
    // The pointer can be used again because transferAppend() took its object over on the line
    // above.
    d = newData(2);
    eval.transferAppend(d, env);
  }
  QELAXArray<QELAXObjPtr<QELAXLSResults>> results;
  m->solveChannels(trn, eval, results, QELAXLSData::relativePrecision, env);
  ASSERT_EQ(results.getSize(), 2);
  // Arrays count from 1, so this is the result of the last channel. Its largest rank is 0 because
  // the test method adds a single rank-0 model.
  EXPECT_EQ(results[2]->getMaxRank(), 0);
  results.deleteMemory(env);
  trn.deleteMemory(env);
  eval.deleteMemory(env);
  m.reset(env);
}

TEST_F(LSMethodTest, MethodsTravelInNoStream) {
  QELAXObjPtr<QELAXLSMethod> m;
  QELAX_NEW_OBJECT(TstLSMethod, m, env);
  std::string out = qelaxExpectFatal([&] {
    QELAXRecordingWriter w(0);
    // Called directly on the object, without a stream around it, so the stop must come from the
    // method's own write().
    m->write(w, env);
  });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  // Also as an owned object through a real stream.
  out = qelaxExpectFatal([&] { qelaxWriteForm(QELAXTestForm::kBinary, m); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;

  // The input is empty, yet the message must be the one for an unimplemented feature: read() has
  // to refuse before it tries to parse anything.
  std::istringstream none;
  QELAXAsciiStreamReader reader(none);
  out = qelaxExpectFatal([&] { m->read(reader, env); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  out = qelaxExpectFatal([&] { m->postRead(reader, env); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  // Reading one by its type name stops the same way.
  out = qelaxExpectFatal([&] {
    // TstLSMethod is concrete and registered, so the reader can create the object from its name.
    // The stop then comes from reading its body, even though that body is empty.
    QELAXObjPtr<QELAXLSMethod> back;
    qelaxReadForm(QELAXTestForm::kAscii, "BeginObjectType TstLSMethod\nEndObject\n", back,
                  nullptr);
  });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  m.reset(env);
}

}  // namespace
