// The simple-algorithm model: sorting the inputs into roles, building rows
// (data vector, target vector, row key), forwarding to the algorithm data
// object, its states and refusals, serialization and print.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_datapoint.h"
#include "qelax_fieldio.h"
#include "qelax_modelscores.h"
#include "qelax_modeltest.h"
#include "qelax_simple_algorithm.h"
#include "qelax_xmltag.h"

// An algorithm data object that records what reaches it. Its one
// serialized member is a marker, so a read-back object can be compared.
class QELAXRowRecorderData : public QELAXSimpleAlgorithmAbstractData {
  QELAX_OBJECT_DECLARE(QELAXRowRecorderData, QELAXSimpleAlgorithmAbstractData)
  QELAX_CHAIN_COPY(QELAXRowRecorderData)
  QELAX_CHAIN_READ(QELAXRowRecorderData)
  QELAX_CHAIN_WRITE(QELAXRowRecorderData)

 public:
  QELAX_MEMBER_KEY(ivMarker)

  bool beginDataScan(int32_t numInputs, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // The input count goes into the log, so "begin(2)" proves both the call and its argument.
    calls += "begin(" + std::to_string(numInputs) + ")";
    // This answer does not become the model's: the tests expect the model's beginDataScan to be
    // true with this recorder.
    return false;
  }
  void update(const QELAXArray<double>& dataVec, const QELAXArray<double>& targetVec,
              uint64_t rowKey, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // assign replaces the earlier contents, so the recorder holds the last row only, while updates
    // counts how many rows arrived.
    data.assign(dataVec.begin(), dataVec.end());
    targets.assign(targetVec.begin(), targetVec.end());
    key = rowKey;
    ++updates;
  }
  bool endDataScan(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    calls += "end";
    // A test sets endAnswer to choose whether the data object calls the passes done. It starts as
    // false, meaning another pass.
    return endAnswer;
  }
  bool updateWithoutDataScan(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    calls += "uwds";
    return true;
  }
  bool initIteration(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    calls += "init";
    return true;
  }
  bool finishIteration(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    calls += "finish";
    // The opposite of initIteration's answer, so a model that returned a fixed value for both
    // would be noticed.
    return false;
  }
  void merge(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // The cast is unchecked, so the other object must be a recorder too. Adding makes both sides
    // visible: 1 merged with 5 gives 6.
    ivMarker += static_cast<QELAXRowRecorderData*>(other)->ivMarker;
    calls += "merge";
  }
  std::ostream& print(std::ostream& out) const override { return out << "recorder\n"; }
  void writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) override {
    parent->addLeaf(QELAXSymbol("Recorded"), QELAX_ENV)->setValue(updates, QELAX_ENV);
  }
  // This and the two answers below are recognisable values that the model has to pass on
  // unchanged.
  int32_t getScanType() const override { return 5; }
  double getSamplingRate() const override { return 0.25; }
  bool needsUpdateWithoutDataScan() const override { return true; }

  int32_t ivMarker = 0;
  // The calls are appended in order without separators, so comparing the whole string checks which
  // calls came, how often and in what order.
  std::string calls;
  std::vector<double> data;
  std::vector<double> targets;
  uint64_t key = 0;
  int32_t updates = 0;
  bool endAnswer = false;

 private:
  void copyFromPrimitive(const QELAXRowRecorderData& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    // Only the marker is carried over. The log, the recorded row and the counters are left as the
    // target has them.
    ivMarker = o.ivMarker;
  }
  void readPrimitive(QELAXObjReader& r, QELAX_ENV_DECL) {
    // Reading must use the same key and type as writePrimitive, or the marker would not come back.
    qelaxRead(r, ivMarkerKey(), ivMarker, QELAX_ENV);
  }
  void writePrimitive(QELAXObjWriter& w, QELAX_ENV_DECL) const {
    qelaxWrite(w, ivMarkerKey(), ivMarker, QELAX_ENV);
  }
};

QELAX_OBJECT_IMPLEMENT(QELAXRowRecorderData)
QELAX_DEFINE_MEMBER_KEY(QELAXRowRecorderData, ivMarker, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXRowRecorderData, ivMarker)

namespace {

const char kNeverReached[] = "Program control should never reach this point";
// The tests look for these two texts inside the fatal output to tell a refused feature from a call
// that must not happen at all.
const char kNotImplemented[] = "Function/Feature not yet implemented";

// Registered by the fixture for the kDIF code, so that model->open creates a recorder. The marker
// makes the parameters visible: the fixture's element with its one child gives 1, and a null
// element gives -1.
void openRecorder(QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& out, QELAXXMLTag* parameters,
                  QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXRowRecorderData, out, QELAX_ENV);
  // The parameter element reaches the opener.
  static_cast<QELAXRowRecorderData*>(out.get())->ivMarker =
      parameters != nullptr ? parameters->getChildCount() : -1;
}

// One column of the data point: its name, the usage under which it is
// added to the model (0: not added) and whether it is categorical.
struct FieldSpec {
  const char* name;
  // In these tests 1 marks a target, 2 a value for the data vector and 7 the line-number column
  // that becomes the row key.
  int32_t usage;
  bool categorical;
};

// Holds a data point, a model reading from it and a parameter element, with the recorder standing
// behind kDIF. A test normally calls build, open and the model's beginDataScan, then setRow and
// feed for each row, and looks at what recorder() received.
class QELAXSimpleAlgorithmModelTest : public testing::Test {
 protected:
  void SetUp() override {
    // The registration outlives a single test, so the previous opener is kept and TearDown puts it
    // back.
    ivPrevious = registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kDIF, &openRecorder);
    QELAX_NEW_OBJECT(QELAXDataPoint, point, env);
    QELAX_NEW_OBJECT(QELAXSimpleAlgorithmModel, model, env);
    QELAX_NEW_OBJECT(QELAXXMLTag, params, env);
    params->setName(QELAXSymbol("NUVInput"), env);
    params->addLeaf(QELAXSymbol("AlgorithmName"), env)->setValue("DIF", env);
  }
  void TearDown() override {
    registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kDIF, ivPrevious);
    // The model goes first because build gave it a raw pointer to the data point and passed it the
    // map.
    model.reset(env);
    map.reset(env);
    point.reset(env);
    params.reset(env);
  }

  // Columns in data-point order, each added to the model with its usage
  // (usage 0: not added).
  void build(const std::vector<FieldSpec>& specs) {
    // The data point gets its columns first. The map and the model are connected to it next, and
    // the inputs are added last, from fields the point already holds.
    for (const FieldSpec& s : specs) {
      QELAXObjPtr<QELAXField> field = qelaxMakeTestField(s.name, env);
      if (s.categorical) field->ivFieldType = QELAXField::kCategorical;
      point->addField(field, env);
    }
    map.setDataPoint(point.get(), env);
    model->setDataPoint(point.get());
    for (size_t i = 0; i < specs.size(); ++i) {
      if (specs[i].usage > 0) {
        // Fields are numbered from 1, so specs[0] belongs to getField(1). A column with usage 0
        // stays in the data point but is unknown to the model.
        model->addInputField(point->getField(int32_t(i) + 1), specs[i].usage, &map, env);
      }
    }
  }
  void open(int32_t modelId = QELAXSimpleAlgorithmModel::kDIF) {
    // The mode has to be set before open. ASSERT_TRUE needs a function returning void, which is
    // why this helper hands nothing back.
    ASSERT_TRUE(model->setMiningMode(QELAXModel::BestModelTrainDataOnly, env));
    model->open(modelId, point, params.get(), env);
  }
  // The network layout, with names that sort against column order.
  void buildNetwork() {
    // Sorted by name, the weight would come before the callee and a row would read {0.5, 4.0}. The
    // expected {4.0, 0.5} thus proves column order.
    build({{"zcaller", 7, false}, {"ycallee", 2, false}, {"aweight", 2, false}});
  }
  void setRow(const std::vector<double>& values) {
    for (size_t i = 0; i < values.size(); ++i) point->getField(int32_t(i) + 1)->setValue(values[i]);
  }
  // Valid only while the model has a data object made by openRecorder: getData() is null after a
  // reset or a refused open.
  QELAXRowRecorderData& recorder() { return *static_cast<QELAXRowRecorderData*>(model->getData()); }
  void feed(int32_t channel) {
    // Fetched anew for each row, since the model stops offering an update function once its last
    // scan is done.
    QELAXRecordUpdateFunc update = model->getCachedRecordUpdateFunc();
    ASSERT_NE(update, nullptr);
    update(model.get(), channel, env);
  }

  QELAXEnv* env = nullptr;
  QELAXAlgorithmDataOpener ivPrevious = nullptr;
  QELAXObjPtr<QELAXDataPoint> point;
  QELAXObjPtr<QELAXSimpleAlgorithmModel> model;
  QELAXObjPtr<QELAXXMLTag> params;
  QELAXFieldNameMap map;
};

}  // namespace

TEST_F(QELAXSimpleAlgorithmModelTest, TypeLevelAndMemberKeys) {
  EXPECT_EQ(std::string(model->typeName().name()), "QELAXSimpleAlgorithmModel");
  EXPECT_TRUE(model->isKindOf(QELAXModel::classTypeName()));
  EXPECT_EQ(QELAXSimpleAlgorithmModel::classLevel(), QELAXModel::classLevel() + 1);
  const QELAXMemberKey* keys[] = {&QELAXSimpleAlgorithmModel::ivExplanatoryFieldOrderKey(),
                                  &QELAXSimpleAlgorithmModel::ivTargetFieldOrderKey(),
                                  &QELAXSimpleAlgorithmModel::ivLineNumberFieldOrderKey(),
                                  &QELAXSimpleAlgorithmModel::ivDataPtrKey(),
                                  &QELAXSimpleAlgorithmModel::ivIterationCountKey(),
                                  &QELAXSimpleAlgorithmModel::ivStateKey()};
  for (int32_t i = 0; i < 6; ++i) {
    // The array follows the order of the codes: the first key is one above the parent's
    // ivModelStateKey and the sixth is six above it. Reordering the entries would fail the check.
    EXPECT_EQ(keys[i]->code(), QELAXModel::ivModelStateKey().code() + i + 1);
    EXPECT_EQ(keys[i]->classLevel(), QELAXSimpleAlgorithmModel::classLevel());
  }
  // -1 stands for no line-number column. Once the model is opened the position is greater than 0.
  EXPECT_EQ(model->getLineNumberFieldOrder(), -1);
  EXPECT_EQ(model->getState(), QELAXSimpleAlgorithmModel::kNew);
}

TEST_F(QELAXSimpleAlgorithmModelTest, NetworkRowsAreCalleeAndWeightKeyedByTheCaller) {
  buildNetwork();
  open();
  EXPECT_EQ(model->getState(), QELAXSimpleAlgorithmModel::kOpened);
  EXPECT_EQ(recorder().ivMarker, 1);  // the parameter element reached the opener
  // Three columns give two entries, because the line-number column supplies the key and takes no
  // place in the vector.
  EXPECT_EQ(model->getDataVec().getSize(), 2);
  EXPECT_EQ(model->getTargetVec().getSize(), 0);

  ASSERT_TRUE(model->beginDataScan(env));
  // The general model state and this class's own state are separate values, and beginDataScan
  // moves both.
  EXPECT_EQ(model->getModelState(), 101);
  EXPECT_EQ(model->getState(), QELAXSimpleAlgorithmModel::kScanBegun);
  EXPECT_EQ(recorder().calls, "begin(2)");

  setRow({17.0, 4.0, 0.5});
  feed(3);
  // From the row {17.0, 4.0, 0.5} the first column becomes the key 17 and the other two form the
  // data vector.
  EXPECT_EQ(recorder().data, (std::vector<double>{4.0, 0.5}));
  EXPECT_TRUE(recorder().targets.empty());
  EXPECT_EQ(recorder().key, 17u);

  // Channels 1 and 2 fill the vectors but never reach the data object.
  setRow({18.0, 6.0, 1.5});
  feed(1);
  feed(2);
  EXPECT_EQ(recorder().updates, 1);
  // QELAXArray counts from 1, so [1] is the callee and [2] the weight.
  EXPECT_EQ(model->getDataVec()[1], 6.0);
  EXPECT_EQ(model->getDataVec()[2], 1.5);
  // Channel 4 reaches the data object as channel 3 does, raising the count from 1 to 2.
  feed(4);
  EXPECT_EQ(recorder().updates, 2);
}

TEST_F(QELAXSimpleAlgorithmModelTest, RowKeyTruncatesAndWraps) {
  buildNetwork();
  open();
  ASSERT_TRUE(model->beginDataScan(env));
  // This is 2^64 - 1, the key for line -1. A line of -99999 wraps to 2^64 - 99999, which is top -
  // 99998.
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // The fraction is dropped toward zero first, so 3.9 gives 3 and -0.5 gives 0, and the rest is
  // taken modulo 2^64: 2^65 + 8192 gives 8192, and -(2^63 + 2048) gives 2^63 - 2048. NaN and
  // infinity give 0. A plain C++ cast is undefined for values outside the target type, so the
  // edges are tested on both sides.
  const struct {
    double line;
    uint64_t key;
  } cases[] = {{3.9, 3u},
               {-1.0, top},
               {-99999.0, top - 99998u},
               {-0.5, 0u},
               {9007199254740992.0, 9007199254740992u},
               {std::nan(""), 0u},
               {std::numeric_limits<double>::infinity(), 0u},
               {18446744073709551616.0 * 2.0 + 8192.0, 8192u},
               // The edges of the signed 64-bit range, inside and beyond.
               {-9223372036854775808.0, 9223372036854775808u},
               {9223372036854774784.0, 9223372036854774784u},
               {9223372036854775808.0, 9223372036854775808u},
               {-9223372036854777856.0, 9223372036854773760u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    setRow({c.line, 1.0, 2.0});
    feed(3);
    EXPECT_EQ(recorder().key, c.key);
  }
}

TEST_F(QELAXSimpleAlgorithmModelTest, TargetsAndCategoricalColumnsInColumnOrder) {
  build({{"bweight", 2, false},
         {"ztarget", 1, false},
         {"line", 7, false},
         {"kind", 2, true},
         {"atarget", 1, false}});
  open();
  ASSERT_TRUE(model->beginDataScan(env));
  // The count covers the numeric and the categorical explanatory column, but neither the two
  // targets nor the line number.
  EXPECT_EQ(recorder().calls, "begin(2)");
  setRow({2.5, 10.0, 9.0, 7.0, 20.0});
  feed(3);
  // The categorical column gives 0.0; targets keep their column order.
  EXPECT_EQ(recorder().data, (std::vector<double>{2.5, 0.0}));
  // ztarget is the second column and atarget the fifth, so 10.0 comes first although atarget sorts
  // first by name.
  EXPECT_EQ(recorder().targets, (std::vector<double>{10.0, 20.0}));
  EXPECT_EQ(recorder().key, 9u);
}

TEST_F(QELAXSimpleAlgorithmModelTest, ForwardsScanIterationMergeAndReport) {
  buildNetwork();
  open();
  EXPECT_EQ(model->getScanType(), 5);
  EXPECT_EQ(model->getSamplingRate(), 0.25);
  EXPECT_TRUE(model->needsUpdateWithoutDataScan());
  // An opened model has no scan result yet; beginning a scan is enough to change that.
  EXPECT_FALSE(model->hasScanResult());
  ASSERT_TRUE(model->beginDataScan(env));
  EXPECT_TRUE(model->hasScanResult());
  EXPECT_TRUE(model->initIteration(env));
  EXPECT_FALSE(model->finishIteration(env));
  EXPECT_TRUE(model->updateWithoutDataScan(env));

  // The clone must own its data object. If both models shared one, setting 5 would change the
  // original too and the merge would give 10 instead of 1 + 5 = 6.
  QELAXObjPtr<QELAXSimpleAlgorithmModel> other = cloneObject(*model, env);
  static_cast<QELAXRowRecorderData*>(other->getData())->ivMarker = 5;
  model->merge(other.get(), env);
  EXPECT_EQ(recorder().ivMarker, 6);

  QELAXXMLTag parent;
  model->writeXMLOutput(&parent, env);
  ASSERT_EQ(parent.getChildCount(), 1);
  EXPECT_EQ(std::string(parent.lastChild()->getName().text.c_str()), "Recorded");
  parent.reset(env);

  // A non-zero flag ends nothing and counts nothing.
  EXPECT_FALSE(model->endDataScan(1, env));
  EXPECT_EQ(model->getIterationCount(), 0);
  EXPECT_EQ(model->getModelState(), 101);
  // The data object decides: not done, then done.
  EXPECT_FALSE(model->endDataScan(0, env));
  EXPECT_EQ(model->getIterationCount(), 1);
  EXPECT_EQ(model->getState(), QELAXSimpleAlgorithmModel::kPassEnded);
  recorder().endAnswer = true;
  EXPECT_TRUE(model->endDataScan(0, env));
  EXPECT_EQ(model->getIterationCount(), 2);
  EXPECT_EQ(model->getModelState(), -1);
  // Three endDataScan calls leave only two "end" entries, because the one with the non-zero flag
  // never reached the data object.
  EXPECT_EQ(recorder().calls, "begin(2)initfinishuwdsmergeendend");
  // Once the data object has answered done, the model no longer offers a function for taking rows.
  EXPECT_EQ(model->getCachedRecordUpdateFunc(), nullptr);
  other.reset(env);
}

TEST_F(QELAXSimpleAlgorithmModelTest, WrittenAndReadBackItIsReadyToBuildRows) {
  buildNetwork();
  open();
  ASSERT_TRUE(model->beginDataScan(env));
  // Unlike the 1 set by the opener, 42 can reach the read-back object only through the stream.
  recorder().ivMarker = 42;
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    SCOPED_TRACE(qelaxFormName(form));
    const std::string stream = qelaxWriteForm(form, model);
    QELAXObjPtr<QELAXSimpleAlgorithmModel> back;
    qelaxReadForm(form, stream, back, &map);
    ASSERT_NE(back.get(), nullptr);
    // The row vectors already have their sizes although open was never called on this model.
    EXPECT_EQ(back->getDataVec().getSize(), 2);
    EXPECT_EQ(back->getTargetVec().getSize(), 0);
    EXPECT_EQ(back->getLineNumberFieldOrder(), model->getLineNumberFieldOrder());
    EXPECT_EQ(back->getState(), QELAXSimpleAlgorithmModel::kScanBegun);
    EXPECT_EQ(back->getModelState(), 101);
    ASSERT_NE(back->getData(), nullptr);
    EXPECT_TRUE(back->getData()->typeName().sameType(QELAXRowRecorderData::classTypeName()));
    EXPECT_EQ(static_cast<QELAXRowRecorderData*>(back->getData())->ivMarker, 42);

    // A second read into the same model keeps its data object.
    QELAXSimpleAlgorithmAbstractData* kept = back->getData();
    qelaxReadForm(form, stream, back, &map);
    EXPECT_EQ(back->getData(), kept);

    // The values go into the fixture's data point, and the read-back model sees them because its
    // fields were bound to that point through the map.
    setRow({8.0, 3.0, 0.25});
    QELAXRecordUpdateFunc update = back->getCachedRecordUpdateFunc();
    ASSERT_NE(update, nullptr);
    update(back.get(), 3, env);
    QELAXRowRecorderData& got = *static_cast<QELAXRowRecorderData*>(back->getData());
    EXPECT_EQ(got.data, (std::vector<double>{3.0, 0.25}));
    EXPECT_EQ(got.key, 8u);
    back.reset(env);
  }
}

TEST_F(QELAXSimpleAlgorithmModelTest, ResetAndClearInputFields) {
  buildNetwork();
  open();
  ASSERT_TRUE(model->beginDataScan(env));
  // Completes one pass, so the iteration count is 1 and the checks below can tell a kept count
  // from a cleared one.
  model->endDataScan(0, env);
  const int32_t line = model->getLineNumberFieldOrder();
  ASSERT_GT(line, 0);
  model->clearInputFields(env);
  EXPECT_EQ(model->getData(), nullptr);
  EXPECT_EQ(model->getState(), QELAXSimpleAlgorithmModel::kNew);
  // clearInputFields drops the data object, the field orders and the row vectors, but keeps the
  // line-number position and the iteration count. Only reset, further down, returns those two to
  // -1 and 0.
  EXPECT_EQ(model->getLineNumberFieldOrder(), line);
  EXPECT_EQ(model->getIterationCount(), 1);
  EXPECT_EQ(model->getExplanatoryFieldOrder().getSize(), 0);
  EXPECT_EQ(model->getDataVec().getSize(), 0);
  model->reset(env);
  EXPECT_EQ(model->getLineNumberFieldOrder(), -1);
  EXPECT_EQ(model->getIterationCount(), 0);
  EXPECT_EQ(model->getData(), nullptr);
}

TEST_F(QELAXSimpleAlgorithmModelTest, PrintWithAndWithoutDataObject) {
  std::ostringstream empty;
  model->print(empty);
  // The state is printed as a number, 0 for a new model and 1 for an opened one. Without a data
  // object the last line reads NULL.
  EXPECT_EQ(empty.str(),
            "SimpleAlgorithmModel:\nState: 0\nivDataVec size: 0\nivTargetVec size: 0\n"
            "ivExplanatoryFieldOrder size: 0\nivTargetFieldOrder size: 0\n"
            "ivIterationCount: 0\nData: NULL\n");
  buildNetwork();
  open();
  std::ostringstream full;
  model->print(full);
  // The text after "Data: " is the recorder's own print output, including its line end.
  EXPECT_EQ(full.str(),
            "SimpleAlgorithmModel:\nState: 1\nivDataVec size: 2\nivTargetVec size: 0\n"
            "ivExplanatoryFieldOrder size: 2\nivTargetFieldOrder size: 0\n"
            "ivIterationCount: 0\nData: recorder\n");
}

TEST_F(QELAXSimpleAlgorithmModelTest, OpenRefusesWrongCodesAndInputs) {
  {
    buildNetwork();
    ASSERT_TRUE(model->setMiningMode(1, env));
    // The same model is used for all three codes, so a refused open must leave it able to refuse
    // the next one in the same way.
    for (int32_t id : {0, 5, 23}) {
      SCOPED_TRACE(id);
      const std::string out = qelaxExpectFatal([&] { model->open(id, point, params.get(), env); });
      // The two spaces before modelId belong to the message and must stay for the search to match.
      EXPECT_NE(out.find("Error;|2100;|QELAXSimpleAlgorithmModel::open: Internal error - wrong  "
                         "modelId;|ErrorEnd\n"),
                std::string::npos)
          << out;
    }
    // A known code whose algorithm is not part of the program.
    const QELAXAlgorithmDataOpener kernel =
        registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kKernelData, nullptr);
    // Code 8 passes the check of known codes but now has a null opener, so the report is the
    // missing feature and not error 2100.
    const std::string out = qelaxExpectFatal([&] { model->open(8, point, params.get(), env); });
    EXPECT_NE(out.find(kNotImplemented), std::string::npos) << out;
    // Put back here because TearDown restores the kDIF opener only.
    registerAlgorithmDataOpener(QELAXSimpleAlgorithmModel::kKernelData, kernel);
  }
  struct Case {
    const char* name;
    std::vector<FieldSpec> fields;
    const char* report;
  } cases[] = {
      {"no line-number column",
       {{"caller", 2, false}, {"callee", 2, false}},
       "Error;|2306;|QELAXSimpleAlgorithmModel::open;|The input data has no LineNumber "
       "column;|ErrorEnd\n"},
      {"two line-number columns",
       {{"caller", 7, false}, {"other", 7, false}, {"callee", 2, false}},
       "Error;|2306;|QELAXSimpleAlgorithmModel::open;|The input data has more than one "
       "LineNumber column;|ErrorEnd\n"},
      {"a column that is no input", {{"caller", 7, false}, {"loose", 0, false}}, kNeverReached},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new data point, model and map, since build adds its columns to whatever is
    // already there.
    model.reset(env);
    point.reset(env);
    map.reset(env);
    QELAX_NEW_OBJECT(QELAXDataPoint, point, env);
    QELAX_NEW_OBJECT(QELAXSimpleAlgorithmModel, model, env);
    build(c.fields);
    const std::string out = qelaxExpectFatal([&] { open(); });
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    // A refused open must not leave a data object behind in the model.
    EXPECT_EQ(model->getData(), nullptr);
  }
  // A wrong model id is found first, as the fields are sorted.
  model.reset(env);
  point.reset(env);
  map.reset(env);
  QELAX_NEW_OBJECT(QELAXDataPoint, point, env);
  QELAX_NEW_OBJECT(QELAXSimpleAlgorithmModel, model, env);
  build({{"caller", 7, false}, {"other", 7, false}, {"callee", 2, false}});
  // Both the code 0 and the two line-number columns are wrong here. Only 2100 may be reported,
  // which fixes the order of the checks.
  const std::string out = qelaxExpectFatal([&] { open(0); });
  EXPECT_NE(out.find("Error;|2100;|"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error;|2306;|"), std::string::npos) << out;
}

TEST_F(QELAXSimpleAlgorithmModelTest, ModesStatesAndUnsupportedOperations) {
  buildNetwork();
  // Only mode 1.
  EXPECT_NE(qelaxExpectFatal([&] { model->setMiningMode(2, env); }).find(kNotImplemented),
            std::string::npos);
  // Mode 11 is refused with a different report from mode 2, so the two kinds of wrong mode must
  // stay distinct.
  EXPECT_NE(qelaxExpectFatal([&] { model->setMiningMode(11, env); }).find("Invalid Model State"),
            std::string::npos);
  open();

  QELAXArray<QELAXModelScores> scores;
  model->getModelScores(scores, env);
  // The model reports a single set of scores, found at index 1, with four parameters and a first
  // fit of 0.
  ASSERT_EQ(scores.getSize(), 1);
  EXPECT_EQ(scores[1].getNumParameters(), 4);
  EXPECT_EQ(scores[1].getFit(1), 0.0);
  scores.reset(env);
  EXPECT_TRUE(model->hasEnoughData());
  EXPECT_EQ(model->getMaxDegreesOfFreedom(), 0.0);
  EXPECT_FALSE(model->isConstantModel(env));

  EXPECT_NE(qelaxExpectFatal([&] { model->computeOutputs(env); }).find(kNotImplemented),
            std::string::npos);
  EXPECT_NE(qelaxExpectFatal([&] { model->setModelParameter(1); }).find(kNotImplemented),
            std::string::npos);
  EXPECT_NE(qelaxExpectFatal([&] { model->computeChannelOutput(1, env); }).find(kNeverReached),
            std::string::npos);
  // The primitive is refused although merge itself works, because merging goes through the data
  // object.
  EXPECT_NE(qelaxExpectFatal([&] { model->mergeModelPrimitive(*model, env); }).find(kNeverReached),
            std::string::npos);
  // Unlike the base data object, the model cannot be transferred.
  EXPECT_NE(qelaxExpectFatal([&] { model->transferFrom(model.get(), env); }).find(kNeverReached),
            std::string::npos);
  // Ending a scan that never began is an invalid state of the primitive.
  EXPECT_NE(qelaxExpectFatal([&] { model->endDataScanPrimitive(0, env); })
                .find("Invalid Model State"),
            std::string::npos);
}

// Row positions that do not fit the inputs (as a corrupt request could
// carry them) are refused before any row is built.
TEST_F(QELAXSimpleAlgorithmModelTest, ReadPositionsOutsideTheInputsAreRefused) {
  buildNetwork();
  open();
  ASSERT_TRUE(model->beginDataScan(env));
  std::string text = qelaxWriteForm(QELAXTestForm::kAscii, model);
  const size_t at = text.find("ivLineNumberFieldOrder");
  ASSERT_NE(at, std::string::npos) << text;
  // The 22 skips the member's name, which has 22 characters, so the digit found belongs to what
  // follows it.
  const size_t digit = text.find_first_of("0123456789", at + 22);
  // The model has only three inputs, so a position of 9 lies outside them. Replacing a single
  // character keeps the rest of the text readable.
  text.replace(digit, 1, "9");
  QELAXObjPtr<QELAXSimpleAlgorithmModel> back;
  const std::string out =
      qelaxExpectFatal([&] { qelaxReadForm(QELAXTestForm::kAscii, text, back, &map); });
  EXPECT_NE(out.find("row positions do not match its inputs"), std::string::npos) << out;
  back.reset(env);
}
