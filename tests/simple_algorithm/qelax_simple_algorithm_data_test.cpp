// The algorithm data interface: the base class's type, member key and
// placeholder member, its copy and transfer, and the reporting defaults of
// its fifteen algorithm operations.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_simple_algorithm_data.h"
#include "qelax_modeltest.h"
#include "qelax_testalgorithm.h"
#include "qelax_typename.h"
#include "qelax_xmltag.h"

namespace {

// Exercises the base algorithm-data class through objects created by type name, so the type
// registry is tested along with the class. One helper makes a fresh object, and a second edits
// that object's ASCII form and reads it back to get a chosen placeholder value. The tests then
// compare type and key data, follow the placeholder through streams, copy and transfer, and run
// each algorithm operation to see its fatal report.
const char kNeverReached[] = "Program control should never reach this point";

QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> makeBaseByName() {
  const QELAXTypeName* type = QELAXTypeName::find("QELAXSimpleAlgorithmAbstractData");
  EXPECT_NE(type, nullptr);
  QELAXObjPtr<QELAXObject> made;
  QELAXEnv* env = nullptr;
  if (type != nullptr) type->createObject(made, env);
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> data;
  // The object is taken out of the generic pointer before the typed one receives it, so a single
  // pointer holds it at the end. The cast is unchecked and relies on the type name looked up
  // above.
  data.reset(static_cast<QELAXSimpleAlgorithmAbstractData*>(made.release()));
  return data;
}

// A base object whose placeholder was read as the given value: the ASCII
// form of a fresh object with its value replaced.
QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> baseWithDummy(const std::string& value) {
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> data = makeBaseByName();
  std::string text = qelaxToAscii(data);
  const size_t at = text.find("ivDummy");
  EXPECT_NE(at, std::string::npos) << text;
  // The search starts at the member's name, so zeros earlier in the text stay untouched. A fresh
  // placeholder is 0, and that one character is replaced, for example by "2.5".
  const size_t zero = text.find('0', at);
  text.replace(zero, 1, value);
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> read;
  qelaxFromAscii(text, read);
  return read;
}

}  // namespace

TEST(QELAXSimpleAlgorithmDataTest, TypeLevelAndMemberKeys) {
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> data = makeBaseByName();
  ASSERT_NE(data.get(), nullptr);
  EXPECT_EQ(std::string(data->typeName().name()), "QELAXSimpleAlgorithmAbstractData");
  // Despite its name the type can be instantiated, which makeBaseByName depends on.
  EXPECT_FALSE(QELAXSimpleAlgorithmAbstractData::classTypeName().isAbstract());
  EXPECT_TRUE(data->isKindOf(QELAXObject::classTypeName()));
  EXPECT_EQ(QELAXSimpleAlgorithmAbstractData::classLevel(), QELAXObject::classLevel() + 1);
  const QELAXMemberKey& dummy = QELAXSimpleAlgorithmAbstractData::ivDummyKey();
  EXPECT_EQ(dummy.code(), 7);
  EXPECT_EQ(dummy.memberIndex(), 1);
  EXPECT_EQ(dummy.classLevel(), QELAXSimpleAlgorithmAbstractData::classLevel());
  EXPECT_EQ(data->getDummy(), 0.0);

  // An implementing class continues the codes at 8 and is a kind of the base.
  EXPECT_EQ(QELAXCountSumTestData::ivPassLimitKey().code(), 8);
  EXPECT_EQ(QELAXCountSumTestData::classLevel(), QELAXSimpleAlgorithmAbstractData::classLevel() + 1);
  QELAXCountSumTestData derived;
  EXPECT_TRUE(derived.isKindOf(QELAXSimpleAlgorithmAbstractData::classTypeName()));
  EXPECT_FALSE(data->isKindOf(QELAXCountSumTestData::classTypeName()));
}

TEST(QELAXSimpleAlgorithmDataTest, PlaceholderSurvivesBothStreamsButNotACopy) {
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> read = baseWithDummy("2.5");
  ASSERT_NE(read.get(), nullptr);
  EXPECT_EQ(read->getDummy(), 2.5);

  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    SCOPED_TRACE(qelaxFormName(form));
    const std::string stream = qelaxWriteForm(form, read);
    // A new empty target for each form, so the 2.5 checked below can come only from the stream.
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> back;
    qelaxReadForm(form, stream, back, nullptr);
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back->getDummy(), 2.5);
    EXPECT_TRUE(back->typeName().sameType(QELAXSimpleAlgorithmAbstractData::classTypeName()));
  }

  QELAXEnv* env = nullptr;
  // The target starts at 7, which is neither the source's 2.5 nor the default. The 0.0 afterwards
  // therefore shows that copyFrom resets the placeholder, rather than copying it or leaving it
  // alone.
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> copy = baseWithDummy("7");
  copy->copyFrom(read.get(), env);
  EXPECT_EQ(copy->getDummy(), 0.0);
  // Here the target starts at 0, so 2.5 after transferFrom must have come from the source.
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> moved = makeBaseByName();
  moved->transferFrom(read.get(), env);
  EXPECT_EQ(moved->getDummy(), 2.5);
  // A null other changes nothing.
  moved->copyFrom(nullptr, env);
  EXPECT_EQ(moved->getDummy(), 2.5);
}

TEST(QELAXSimpleAlgorithmDataTest, EveryAlgorithmOperationOfTheBaseIsFatal) {
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> holder = makeBaseByName();
  QELAXSimpleAlgorithmAbstractData& data = *holder;
  QELAXEnv* env = nullptr;
  QELAXArray<double> row;
  QELAXXMLTag parent;
  std::ostringstream out;
  // The calls are only wrapped here and run in the loop below. The lambdas capture by reference,
  // so the holder, row, stream and parent tag must outlive that loop.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"unusedQuery", [&] { data.unusedQuery(); }},
      {"beginDataScan", [&] { data.beginDataScan(2, env); }},
      {"update", [&] { data.update(row, row, 1, env); }},
      {"endDataScan", [&] { data.endDataScan(env); }},
      {"updateWithoutDataScan", [&] { data.updateWithoutDataScan(env); }},
      {"initIteration", [&] { data.initIteration(env); }},
      {"finishIteration", [&] { data.finishIteration(env); }},
      {"isFinished", [&] { data.isFinished(); }},
      {"merge", [&] { data.merge(&data, env); }},
      {"print", [&] { data.print(out); }},
      {"unusedAction", [&] { data.unusedAction(env); }},
      {"writeXMLOutput", [&] { data.writeXMLOutput(&parent, env); }},
      {"getScanType", [&] { data.getScanType(); }},
      {"getSamplingRate", [&] { data.getSamplingRate(); }},
      {"needsUpdateWithoutDataScan", [&] { data.needsUpdateWithoutDataScan(); }},
  };
  // Catches an entry dropped from the table, which the loop alone would pass over silently.
  ASSERT_EQ(operations.size(), 15u);
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.first);
    const std::string output = qelaxExpectFatal(operation.second);
    EXPECT_NE(output.find(kNeverReached), std::string::npos) << output;
    // The source file name shows that the base class itself reported the error, since the message
    // text alone does not say where it came from.
    EXPECT_NE(output.find("qelax_simple_algorithm_data.cpp"), std::string::npos) << output;
  }
  parent.reset(env);
}
