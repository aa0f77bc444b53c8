// The model base: field roles, mining modes and scan states, candidate
// selection, merging, pruning, cloning, and the stream form of the roles
// and the state, through a small concrete test model.
#include "qelax_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qelax_fieldsused.h"
#include "qelax_modeltest.h"

namespace {

// Does nothing on purpose: only its address matters, which the tests compare with the cached
// record update function to see whether a model is set up for scanning.
void testRecordUpdate(QELAXDataScan*, int32_t, QELAX_ENV_DECL) { (void)QELAX_ENV; }

// Points and fit of one candidate, indexed by channel 0 to 2. {{0, 5, 9}, {0, 3, 1}} has 5 points
// and fit 3 on channel 1, 9 points and fit 1 on channel 2.
struct Candidate {
  double pts[3];
  double fit[3];
};

}  // namespace

// A model whose primitives answer as told and record what they were asked.
// It has one serialized member of its own, chained after the base's keys.
class QELAXModelTestModel : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXModelTestModel, QELAXModel)
  QELAX_CHAIN_COPY(QELAXModelTestModel)
  QELAX_CHAIN_READ_WRITE(QELAXModelTestModel)

 public:
  QELAX_MEMBER_KEY(ivParam)

  QELAXModelTestModel() {}

  // Clears the member of this class, then leaves the rest to the base. The configured answers and
  // the counters are not touched here, so a test can go on counting across a reset.
  void reset(QELAX_ENV_DECL) override {
    ivParam = 0;
    QELAXModel::reset(QELAX_ENV);
  }
  // The answer depends on the state, so the base has to ask again after each change of state. That
  // is why the tests expect the cached pointer to be null once a scan has ended.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override {
    return isScanning() ? &testRecordUpdate : nullptr;
  }
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override {
    return &QELAXDataScan::unsupportedChannelUpdate;
  }
  // Ignores the other model; the count tells a test whether the base got as far as asking, or
  // turned the merge down on its own checks.
  bool mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) override {
    (void)other;
    (void)QELAX_ENV;
    ++mergeCalls;
    return mergeAnswer;
  }
  void setFieldNameMap(QELAXFieldNameMap* map) override {
    ++mapCalls;
    lastMap = map;
  }
  // The mode is recorded before the answer is given, so a refused request can still be seen in
  // lastModeAsked while the model state stays as it was.
  bool setMiningModePrimitive(int32_t mode, QELAXModel*, const QELAXModelInput*,
                              QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    lastModeAsked = mode;
    return acceptMode;
  }
  // True means that data passes are needed and the base moves to 100 plus the mode; false means
  // that the model is done at once, at minus the mode. Mode 7 with a false answer ends in state
  // -7.
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ++beginCalls;
    return beginAnswer;
  }
  // False asks for another pass, and the base then stays in its running state; true ends the scan.
  // The flag is kept so that a test can see it was handed through.
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ++endCalls;
    lastFlag = flag;
    return endAnswer;
  }
  bool hasEnoughData() const override { return true; }
  double getMaxDegreesOfFreedom() const override { return 0.0; }
  // Appends one entry per candidate. The vector counts from 1, so an empty one gets its first
  // entry at index 1 and an entry's index is the candidate number that selection reports. Since
  // entries are appended, the caller has to hand in an empty vector for the numbers to match.
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override {
    ++scoreCalls;
    for (const Candidate& c : candidates) {
      const int32_t i = scores.getSize() + 1;
      scores.autoExtend(i, QELAX_ENV);
      for (int32_t ch = 0; ch < 3; ++ch) scores[i].update(ch, c.pts[ch], c.fit[ch], 0.0);
    }
  }
  double getScoreFit(int32_t, QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return 0.0;
  }
  double getScorePoints(int32_t, QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return 0.0;
  }
  bool isConstantModel(QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return false;
  }
  // Keeps the candidate number, counted from 1. The initial 0 therefore means that no selection
  // has taken place.
  void selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    selected = candidate;
  }
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void pruneInputsPrimitive(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ++pruneCalls;
  }
  void computeOutputs(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void computeChannelOutput(int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  // Reports usage 2 for each field, whatever usage it was registered with. The pruning test relies
  // on this to show that inputs are matched by field and not by usage.
  void getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const override {
    for (QELAXField* f : usedFields) fieldsUsed.addField(f, 2, QELAX_ENV);
  }

  // Writes the state alone and goes round the transitions: no primitive is asked, no candidate is
  // selected and the cached update functions stay as they were.
  void forceState(int32_t state) { ivModelState = state; }
  void forceDegrees(int32_t dof) { ivNumAddDegreesOfFreedom = dof; }

  // The one member that is copied, written and read by this class, and so the one that shows
  // whether the subclass part of an object took part in an operation.
  int32_t ivParam = 0;
  // Test configuration and records, not serialized.
  bool acceptMode = true;
  bool beginAnswer = true;
  bool endAnswer = true;
  bool mergeAnswer = true;
  // One candidate with points on every channel, so that scans which end in a selection work
  // without further setup; an empty list would make finishModelScores stop fatally.
  std::vector<Candidate> candidates{{{1, 1, 1}, {0, 0, 0}}};
  std::vector<QELAXField*> usedFields;
  // Mutable because getModelScores is const but has to count its calls.
  mutable int scoreCalls = 0;
  int beginCalls = 0;
  int endCalls = 0;
  int mergeCalls = 0;
  int mapCalls = 0;
  int pruneCalls = 0;
  // Starts at -1 so that a flag of 0 can be told from no call at all.
  int32_t lastFlag = -1;
  int32_t lastModeAsked = 0;
  int32_t selected = 0;
  QELAXFieldNameMap* lastMap = nullptr;

 private:
  // Copies only the serialized member. The configured answers and counters of a copy keep their
  // own values, so a clone does not inherit the source's records.
  void copyFromPrimitive(const QELAXModelTestModel& other, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivParam = other.ivParam;
  }
  // Has to read the same keys in the same order as writePrimitive writes them; a new serialized
  // member needs a line in both, a key definition and a line in copyFromPrimitive.
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
    qelaxRead(reader, ivParamKey(), ivParam, QELAX_ENV);
  }
  void postReadPrimitive(QELAXObjReader&, QELAX_ENV_DECL) { (void)QELAX_ENV; }
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
    qelaxWrite(writer, ivParamKey(), ivParam, QELAX_ENV);
  }
};

QELAX_OBJECT_IMPLEMENT(QELAXModelTestModel)
QELAX_DEFINE_MEMBER_KEY(QELAXModelTestModel, ivParam, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModelTestModel, ivParam)

// A second model class, for the same-class test of canMergeWith.
class QELAXModelTestOtherModel : public QELAXModelTestModel {
  // Adds nothing but a type of its own. With equal inputs and states, the class is then the only
  // difference left that can make canMergeWith answer false.
  QELAX_OBJECT_DECLARE(QELAXModelTestOtherModel, QELAXModelTestModel)
};
QELAX_OBJECT_IMPLEMENT(QELAXModelTestOtherModel)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXModelTestOtherModel)

namespace {

// Holds the fields and the name map that the models of a test share. Models refer to fields by
// address, so the tests can check roles by comparing pointers with f().
class QELAXModelTest : public testing::Test {
 protected:
  void SetUp() override {
    // The order has to match the enumerators below, which serve as indices: f(kCallee) is
    // fields[1], the field named "callee". A new name needs an enumerator at the same place.
    for (const char* n : {"line", "callee", "weight", "target", "caseW", "invVar", "extra"})
      fields.push_back(qelaxMakeTestField(n, env));
  }
  void TearDown() override { map.reset(env); }

  // Hands out a plain pointer; the fixture's vector keeps the ownership.
  QELAXField* f(int i) { return fields[size_t(i)].get(); }
  enum { kLine, kCallee, kWeight, kTarget, kCaseW, kInvVar, kExtra };

  // A model over line number, callee, weight and the target.
  void addNetworkInputs(QELAXModel& model) {
    // Usage 7 makes an explanatory input that is also found as line number, 2 a plain explanatory
    // input and 1 a target. The result is three explanatory inputs and one target, the counts that
    // later tests expect.
    model.addInputField(f(kLine), 7, &map, env);
    model.addInputField(f(kCallee), 2, &map, env);
    model.addInputField(f(kWeight), 2, &map, env);
    model.addInputField(f(kTarget), 1, &map, env);
  }

  QELAXEnv* env = nullptr;
  std::vector<QELAXObjPtr<QELAXField>> fields;
  QELAXFieldNameMap map;
};

}  // namespace

// Key codes run on along the class chain: the six base members follow the last key of the data
// scan as base + 1 to base + 6, and the subclass member follows as base + 7. Adding, removing or
// reordering a serialized base member shifts the codes behind it and breaks these checks.
TEST_F(QELAXModelTest, TypeLevelAndMemberKeys) {
  EXPECT_TRUE(QELAXModel::classTypeName().isAbstract());
  EXPECT_EQ(std::string(QELAXModel::classTypeName().name()), "QELAXModel");
  EXPECT_EQ(QELAXModel::classLevel(), QELAXDataScan::classLevel() + 1);
  // Listed in the order of their member indices, since the loop below compares position i with
  // index i + 1.
  const QELAXMemberKey* keys[] = {
      &QELAXModel::ivTargetFieldsKey(),         &QELAXModel::ivExplanatoryFieldsKey(),
      &QELAXModel::ivCaseWeightFieldPtrKey(),   &QELAXModel::ivInvVarWeightFieldPtrKey(),
      &QELAXModel::ivNumAddDegreesOfFreedomKey(), &QELAXModel::ivModelStateKey()};
  const int32_t base = QELAXDataScan::mergeWithSerialNumberKey().code();
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(keys[i]->memberIndex(), i + 1);
    EXPECT_EQ(keys[i]->classLevel(), QELAXModel::classLevel());
    EXPECT_EQ(keys[i]->code(), base + i + 1);
  }
  EXPECT_EQ(&QELAXModel::lastMemberKey(), &QELAXModel::ivModelStateKey());
  EXPECT_EQ(QELAXModelTestModel::ivParamKey().code(), base + 7);

  QELAXModelTestModel model;
  EXPECT_TRUE(model.isKindOf(QELAXModel::classTypeName()));
  EXPECT_TRUE(model.isKindOf(QELAXDataScan::classTypeName()));
  EXPECT_EQ(model.getModelState(), 0);
  EXPECT_EQ(model.getMiningMode(), 0);
  EXPECT_EQ(model.getDataPoint(), nullptr);
}

TEST_F(QELAXModelTest, InputFieldsByUsage) {
  QELAXModelTestModel model;
  EXPECT_FALSE(model.addInputField(f(kTarget), 1, &map, env));
  EXPECT_EQ(model.mapCalls, 1);  // only targets pass the map on
  EXPECT_EQ(model.lastMap, &map);
  EXPECT_FALSE(model.addInputField(f(kCallee), 2, &map, env));
  EXPECT_FALSE(model.addInputField(f(kWeight), 3, &map, env));
  EXPECT_FALSE(model.addInputField(f(kExtra), 4, &map, env));
  EXPECT_FALSE(model.addInputField(f(kLine), 7, &map, env));
  EXPECT_FALSE(model.addInputField(f(kCaseW), 5, &map, env));
  EXPECT_FALSE(model.addInputField(f(kInvVar), 6, &map, env));
  EXPECT_EQ(model.mapCalls, 1);
  EXPECT_EQ(model.getNumTargetFields(), 1);
  // Usages 2, 3, 4 and 7 share the explanatory list: callee, weight, extra and line. The two
  // weight fields have places of their own and do not count here.
  EXPECT_EQ(model.getNumExplanatoryFields(), 4);
  EXPECT_EQ(model.getCaseWeightField(), f(kCaseW));
  EXPECT_EQ(model.getInvVarWeightField(), f(kInvVar));
  // The base switched every field's sampling off.
  for (auto& field : fields)
    EXPECT_EQ(static_cast<QELAXModelTestField*>(field.get())->ivSampleFlag, 0)
        << field->getName().text.c_str();

  // Index lookups.
  EXPECT_EQ(model.getTargetFieldIndex(f(kTarget)), 1);
  // Indices count from 1, so 0 is free to mean that the field does not have this role.
  EXPECT_EQ(model.getTargetFieldIndex(f(kCallee)), 0);
  // The position is looked up rather than assumed, because the explanatory list need not be in the
  // order of registration; the pruning test checks that its entries are ordered by isLess.
  const int32_t lineIndex = model.getExplanatoryFieldIndex(f(kLine));
  ASSERT_GT(lineIndex, 0);
  EXPECT_EQ(model.getExplanatoryField(lineIndex), f(kLine));
  EXPECT_EQ(model.getLineNumberFieldIndex(f(kLine)), lineIndex);
  EXPECT_EQ(model.getLineNumberFieldIndex(f(kCallee)), 0);  // held, but not as line number
  EXPECT_GT(model.getExplanatoryFieldIndex(f(kCallee)), 0);
  EXPECT_EQ(model.getExplanatoryFieldIndex(f(kTarget)), 0);
  EXPECT_EQ(model.getExplanatoryUsage(model.getExplanatoryFieldIndex(f(kExtra))), 4);
  EXPECT_EQ(model.getExplanatoryUsage(model.getExplanatoryFieldIndex(f(kWeight))), 3);

  // A second registration keeps the first entry; a second weight replaces.
  model.registerInputField(f(kCallee), 7, env);
  EXPECT_EQ(model.getNumExplanatoryFields(), 4);
  EXPECT_EQ(model.getExplanatoryUsage(model.getExplanatoryFieldIndex(f(kCallee))), 2);
  EXPECT_EQ(model.getLineNumberFieldIndex(f(kCallee)), 0);
  // The field already is an explanatory input with usage 4. It can take a weight role as well, and
  // then displaces the earlier case weight field.
  model.registerInputField(f(kExtra), 5, env);
  EXPECT_EQ(model.getCaseWeightField(), f(kExtra));
  model.reset(env);
}

TEST_F(QELAXModelTest, InvalidUsageIsFatal) {
  QELAXModelTestModel model;
  // Valid usages run from 1 to 7, so 0 and 8 are the values just outside the range.
  for (int32_t usage : {0, 8, -1}) {
    SCOPED_TRACE(usage);
    const std::string out = qelaxExpectFatal([&] { model.registerInputField(f(kCallee), usage, env); });
    EXPECT_NE(out.find("Invalid model input field usage type"), std::string::npos);
  }
  // The usage is checked before anything is stored: the three failed calls have left the list
  // empty.
  EXPECT_EQ(model.getNumExplanatoryFields(), 0);
}

TEST_F(QELAXModelTest, SetMiningMode) {
  QELAXModelTestModel model;
  addNetworkInputs(model);
  model.forceDegrees(4);

  // Refused: false, nothing changes.
  model.acceptMode = false;
  // The model is asked before any change is made, so a refusal leaves state 0 even though the
  // primitive has seen mode 3.
  EXPECT_FALSE(model.setMiningMode(3, env));
  EXPECT_EQ(model.getModelState(), 0);
  EXPECT_EQ(model.lastModeAsked, 3);

  // Accepted without a reference model: own inputs and degrees stay.
  model.acceptMode = true;
  EXPECT_TRUE(model.setMiningMode(QELAXModel::BestModelTrainDataOnly, env));
  EXPECT_EQ(model.getModelState(), 1);
  EXPECT_EQ(model.getNumExplanatoryFields(), 3);
  EXPECT_EQ(model.getNumAddDegreesOfFreedom(), 4);
  EXPECT_EQ(model.getRefModel(), nullptr);

  // Accepted in any state: the state machine restarts.
  model.forceState(-1);
  // State -1 is a finished model. Setting a mode does not require a fresh one; it simply starts
  // over at the pending state, here 2.
  EXPECT_TRUE(model.setMiningMode(2, env));
  EXPECT_EQ(model.getModelState(), 2);

  // Mode 5 with a reference model of 2 degrees of freedom.
  QELAXModelTestModel ref;
  // One explanatory input and no target, so the checks below can tell what is taken from the
  // reference model and what the model keeps.
  ref.addInputField(f(kExtra), 2, &map, env);
  ref.forceDegrees(2);
  EXPECT_TRUE(model.setMiningMode(5, &ref, env));
  // Mode 5 takes the reference model's degrees plus one: 2 + 1 = 3. The 4 forced above is
  // replaced, not added to.
  EXPECT_EQ(model.getNumAddDegreesOfFreedom(), 3);
  ASSERT_EQ(model.getNumExplanatoryFields(), 1);
  EXPECT_EQ(model.getExplanatoryField(1), f(kExtra));
  EXPECT_EQ(model.getNumTargetFields(), 1);  // targets stay
  EXPECT_EQ(model.getRefModel(), &ref);
  EXPECT_EQ(model.getModelState(), 5);

  // Another mode with a reference model takes its degrees unchanged, and a
  // model input is registered.
  QELAXModelInput input;
  // Usage 7 registers the weight field as line number, on top of the inputs taken from the
  // reference model.
  input.set(f(kWeight), 7);
  EXPECT_TRUE(model.setMiningMode(4, &ref, &input, env));
  EXPECT_EQ(model.getNumAddDegreesOfFreedom(), 2);
  // The list is rebuilt from the reference model's one input and then gets the model input: 1 + 1
  // = 2.
  EXPECT_EQ(model.getNumExplanatoryFields(), 2);
  EXPECT_GT(model.getLineNumberFieldIndex(f(kWeight)), 0);
  EXPECT_EQ(model.getModelState(), 4);
  model.reset(env);
  ref.reset(env);
}

TEST_F(QELAXModelTest, MiningModeOfEveryState) {
  QELAXModelTestModel model;
  struct Case {
    int32_t state;
    int32_t mode;
  } cases[] = {{0, 0}, {1, 1}, {10, 10}, {101, 1}, {110, 10}, {-1, 1}, {-10, 10}, {-8, 8}};
  // The state encodes the mode in three ranges: 1 to 10 is pending, 101 to 110 is scanning and -1
  // to -10 is done. So 110 gives 110 - 100 = 10 and -8 gives 8; state 0 gives mode 0.
  for (const Case& c : cases) {
    model.forceState(c.state);
    EXPECT_EQ(model.getMiningMode(), c.mode) << c.state;
  }
  // Each value lies just outside one of the three ranges, 100 being the gap below the first
  // scanning state.
  for (int32_t bad : {11, 100, 111, -11}) {
    model.forceState(bad);
    const std::string out = qelaxExpectFatal([&] { (void)model.getMiningMode(); });
    EXPECT_NE(out.find("Invalid model state"), std::string::npos) << bad;
  }
}

TEST_F(QELAXModelTest, BeginDataScan) {
  QELAXModelTestModel model;
  addNetworkInputs(model);
  model.setMiningMode(1, env);

  // Passes needed: 101, scanning routines cached.
  EXPECT_TRUE(model.beginDataScan(env));
  EXPECT_EQ(model.getModelState(), 101);
  EXPECT_EQ(model.getCachedRecordUpdateFunc(), &testRecordUpdate);
  EXPECT_EQ(model.getCachedChannelUpdateFunc(), &QELAXDataScan::unsupportedChannelUpdate);
  // While scanning: true at once, nothing called.
  EXPECT_TRUE(model.beginDataScan(env));
  // Still 1 after two calls: the second one found state 101 and returned before asking the
  // primitive.
  EXPECT_EQ(model.beginCalls, 1);

  // No passes needed, mode 7: done without any selection.
  model.setMiningMode(7, env);
  model.beginAnswer = false;
  EXPECT_FALSE(model.beginDataScan(env));
  EXPECT_EQ(model.getModelState(), -7);
  EXPECT_EQ(model.scoreCalls, 0);
  // In state -7 the model no longer scans, so it offers no record update function and the pointer
  // cached for state 101 is gone.
  EXPECT_EQ(model.getCachedRecordUpdateFunc(), nullptr);

  // Mode 3: done, selection on channel 1.
  model.candidates = {{{0, 5, 9}, {0, 5, 1}}, {{0, 5, 9}, {0, 3, 5}}};
  // The two candidates are built so that the channel decides: channel 1 has fits 5 and 3 and
  // favours candidate 2, channel 2 has fits 1 and 5 and favours candidate 1. The selected number
  // shows which channel was used.
  model.setMiningMode(3, env);
  EXPECT_FALSE(model.beginDataScan(env));
  EXPECT_EQ(model.getModelState(), -3);
  EXPECT_EQ(model.scoreCalls, 1);
  EXPECT_EQ(model.selected, 2);

  // Mode 8: channel 2 when the first candidate has a point there ...
  model.setMiningMode(8, env);
  EXPECT_FALSE(model.beginDataScan(env));
  EXPECT_EQ(model.getModelState(), -8);
  EXPECT_EQ(model.selected, 1);
  // ... else channel 1.
  model.candidates = {{{0, 5, 0.5}, {0, 5, 1}}, {{0, 5, 9}, {0, 3, 0}}};
  // The first candidate has only 0.5 points on channel 2, which is less than the 1 point needed,
  // so selection goes back to channel 1 and takes fit 3 over fit 5.
  model.setMiningMode(8, env);
  EXPECT_FALSE(model.beginDataScan(env));
  EXPECT_EQ(model.selected, 2);
  // One selection for mode 3 and two for mode 8; modes 1 and 7 have added none.
  EXPECT_EQ(model.scoreCalls, 3);

  // Mode 10: no selection either.
  model.setMiningMode(10, env);
  EXPECT_FALSE(model.beginDataScan(env));
  EXPECT_EQ(model.getModelState(), -10);
  EXPECT_EQ(model.scoreCalls, 3);
  model.reset(env);
}

TEST_F(QELAXModelTest, BeginDataScanInANonPendingStateIsFatal) {
  QELAXModelTestModel model;
  // Only 1 to 10 can begin a scan. 0 has no mode set, -1 is done, and 11 and 100 lie between the
  // pending and the scanning range.
  for (int32_t state : {0, -1, 11, 100}) {
    SCOPED_TRACE(state);
    model.forceState(state);
    const int calls = model.beginCalls;
    const std::string out = qelaxExpectFatal([&] { model.beginDataScan(env); });
    EXPECT_NE(out.find("Invalid model state"), std::string::npos);
    EXPECT_EQ(model.beginCalls, calls + 1);  // the primitive ran first
  }
}

TEST_F(QELAXModelTest, EndDataScan) {
  QELAXModelTestModel model;
  // Not scanning: true, nothing called.
  for (int32_t state : {0, -1, 1, 100}) {
    // State 100 belongs to this group as well, because scanning starts at 101.
    model.forceState(state);
    EXPECT_TRUE(model.endDataScan(0, env));
    EXPECT_EQ(model.getModelState(), state);
  }
  EXPECT_EQ(model.endCalls, 0);

  model.setMiningMode(1, env);
  model.beginDataScan(env);
  model.endAnswer = false;
  EXPECT_FALSE(model.endDataScan(5, env));
  EXPECT_EQ(model.lastFlag, 5);
  // Another pass is needed, so the state stays at 101, the update function stays cached and no
  // candidate is scored yet.
  EXPECT_EQ(model.getModelState(), 101);
  EXPECT_EQ(model.scoreCalls, 0);
  EXPECT_EQ(model.getCachedRecordUpdateFunc(), &testRecordUpdate);

  model.endAnswer = true;
  // Only channel 1 tells the candidates apart, with fits 4 and 2; on channels 0 and 2 they tie at
  // 4. Selecting candidate 2 shows that mode 1 compares channel 1.
  model.candidates = {{{1, 1, 1}, {4, 4, 4}}, {{1, 1, 1}, {4, 2, 4}}};
  EXPECT_TRUE(model.endDataScan(0, env));
  EXPECT_EQ(model.getModelState(), -1);
  EXPECT_EQ(model.scoreCalls, 1);
  EXPECT_EQ(model.selected, 2);
  EXPECT_EQ(model.getCachedRecordUpdateFunc(), nullptr);

  // Mode 7 ends without selection.
  model.setMiningMode(7, env);
  model.beginDataScan(env);
  EXPECT_TRUE(model.endDataScan(0, env));
  EXPECT_EQ(model.getModelState(), -7);
  // Unchanged from the mode 1 scan: ending mode 7 has scored nothing.
  EXPECT_EQ(model.scoreCalls, 1);

  // A running state above 110 is fatal once the primitive says done.
  model.forceState(111);
  const std::string out = qelaxExpectFatal([&] { model.endDataScan(0, env); });
  EXPECT_NE(out.find("Invalid model state"), std::string::npos);
  model.endAnswer = false;
  model.forceState(111);
  // The range of the state is checked only after the primitive reports the end, so an unfinished
  // pass returns false even in state 111.
  EXPECT_FALSE(model.endDataScan(0, env));
}

// The first candidate starts as the best and a later one replaces it only with a strictly lower
// fit, so of equal fits the earlier wins: 5, 3, 3 gives candidate 2. A NaN compares false and
// infinity is not lower than a finite fit, so neither displaces a finite best.
TEST_F(QELAXModelTest, FinishModelScoresSelection) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Candidate> candidates;
    int32_t channel;
    int32_t expected;
  };
  // Each case lists its candidates, the channel asked for and the expected number counted from 1.
  // For channel 2 the first candidate needs at least 1 point: with 0.9 the choice goes to channel
  // 1, where fits 1 and 9 give candidate 1, while channel 2 with fits 9 and 1 would have given
  // candidate 2.
  const Case cases[] = {
      {"fits 5, 3, 3 select candidate 2",
       {{{0, 1, 0}, {0, 5, 0}}, {{0, 1, 0}, {0, 3, 0}}, {{0, 1, 0}, {0, 3, 0}}}, 1, 2},
      {"first candidate without points is chosen blindly",
       {{{0, 0, 0}, {0, 5, 0}}, {{0, 1, 0}, {0, 1, 0}}}, 1, 1},
      {"a NaN fit is never chosen", {{{0, 1, 0}, {0, 5, 0}}, {{0, 1, 0}, {0, nan, 0}}}, 1, 1},
      {"an infinite fit is never chosen",
       {{{0, 1, 0}, {0, 5, 0}},
        {{0, 1, 0}, {0, std::numeric_limits<double>::infinity(), 0}}}, 1, 1},
      {"negative fits", {{{0, 1, 0}, {0, -1, 0}}, {{0, 1, 0}, {0, -2, 0}}}, 1, 2},
      {"channel 2", {{{0, 1, 1}, {0, 1, 9}}, {{0, 1, 1}, {0, 9, 1}}}, 2, 2},
      {"channel 2 without points falls back to 1",
       {{{0, 1, 0.9}, {0, 1, 9}}, {{0, 1, 1}, {0, 9, 1}}}, 2, 1},
      {"channel 0", {{{2, 0, 0}, {7, 0, 0}}, {{2, 0, 0}, {6, 0, 0}}}, 0, 2},
      {"one candidate", {{{0, 3, 0}, {0, 8, 0}}}, 1, 1},
  };
  QELAXModelTestModel model;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model.candidates = c.candidates;
    // Cleared so that a number left over from the previous case cannot pass for this one's answer.
    model.selected = 0;
    model.finishModelScores(c.channel, env);
    EXPECT_EQ(model.selected, c.expected);
  }
  // The scratch vector is the environment's and is refilled each time.
  EXPECT_EQ(getModelGlobalVars(env)->ivModelScores.getSize(), 1);
  // Repeated calls return the same object, so its score vector can be reused from one selection to
  // the next.
  EXPECT_EQ(getModelGlobalVars(env), getModelGlobalVars(env));

  // Without any candidate there is nothing to select, and the call stops with a message instead of
  // picking a number.
  model.candidates.clear();
  const std::string out = qelaxExpectFatal([&] { model.finishModelScores(1, env); });
  EXPECT_NE(out.find("modelScores.getSize() > 0"), std::string::npos);
  EXPECT_NE(out.find("Model scores vector not initialized by derived class"), std::string::npos);
}

TEST_F(QELAXModelTest, SelectModelEndsInState8Done) {
  QELAXModelTestModel model;
  model.setMiningMode(1, env);
  // A direct selection goes straight to the primitive and ends in state -8, whatever mode was set
  // before, here 1.
  model.selectModel(3, env);
  EXPECT_EQ(model.selected, 3);
  EXPECT_EQ(model.getModelState(), -8);
}

TEST_F(QELAXModelTest, MergeModel) {
  QELAXModelTestModel a, b;
  addNetworkInputs(a);
  addNetworkInputs(b);
  a.forceDegrees(2);
  b.forceDegrees(2);
  a.candidates = {{{0, 1, 0}, {0, 2, 0}}, {{0, 1, 0}, {0, 1, 0}}};
  // Both models are still in state 0, which canMergeWith would refuse; mergeModel goes by inputs
  // and degrees of freedom and then asks the primitive. After success the candidates are scored
  // again, and fit 1 beats fit 2.
  EXPECT_TRUE(a.mergeModel(b, env));
  EXPECT_EQ(a.mergeCalls, 1);
  EXPECT_EQ(a.selected, 2);
  EXPECT_EQ(a.getNumTargetFields(), 1);

  // The subclass refuses: cleared, then the other's explanatory inputs.
  a.mergeAnswer = false;
  // A false return does not leave the model as it was. Its own roles are cleared and only the
  // explanatory inputs of the other model are taken over, so the target has to be registered
  // again.
  EXPECT_FALSE(a.mergeModel(b, env));
  EXPECT_EQ(a.mergeCalls, 2);
  EXPECT_EQ(a.getNumTargetFields(), 0);
  EXPECT_EQ(a.getNumExplanatoryFields(), 3);
  EXPECT_GT(a.getLineNumberFieldIndex(f(kLine)), 0);

  // Different degrees of freedom: the primitive is not asked.
  QELAXModelTestModel c, d;
  addNetworkInputs(c);
  addNetworkInputs(d);
  c.forceDegrees(3);
  d.forceDegrees(1);
  c.setMiningMode(1, env);
  EXPECT_FALSE(c.mergeModel(d, env));
  EXPECT_EQ(c.mergeCalls, 0);
  // The degrees end at 0, neither this model's 3 nor the other's 1, and the mode set above is lost
  // along with them.
  EXPECT_EQ(c.getNumAddDegreesOfFreedom(), 0);
  EXPECT_EQ(c.getModelState(), 0);
  EXPECT_EQ(c.getNumExplanatoryFields(), 3);

  // Different inputs: this model takes the other's.
  QELAXModelTestModel e, g;
  e.addInputField(f(kExtra), 2, &map, env);
  g.addInputField(f(kCallee), 2, &map, env);
  g.addInputField(f(kWeight), 3, &map, env);
  EXPECT_FALSE(e.mergeModel(g, env));
  EXPECT_EQ(e.mergeCalls, 0);
  ASSERT_EQ(e.getNumExplanatoryFields(), 2);
  // Usages come over together with the fields: the weight field keeps its 3.
  EXPECT_EQ(e.getExplanatoryUsage(e.getExplanatoryFieldIndex(f(kWeight))), 3);
  EXPECT_EQ(e.getExplanatoryFieldIndex(f(kExtra)), 0);
  for (QELAXModelTestModel* m : {&a, &b, &c, &d, &e, &g}) m->reset(env);
}

TEST_F(QELAXModelTest, PruneInputFields) {
  QELAXModelTestModel model;
  addNetworkInputs(model);
  model.addInputField(f(kExtra), 4, &map, env);
  // The callee and the line number are missing here, so two of the four explanatory inputs have to
  // go. The target is listed too, to show that it does not become an explanatory input.
  model.usedFields = {f(kWeight), f(kExtra), f(kTarget)};
  model.pruneInputFields(env);
  EXPECT_EQ(model.pruneCalls, 1);
  ASSERT_EQ(model.getNumExplanatoryFields(), 2);
  EXPECT_GT(model.getExplanatoryFieldIndex(f(kWeight)), 0);
  EXPECT_GT(model.getExplanatoryFieldIndex(f(kExtra)), 0);
  // Removing entries must leave the rest in isLess order. The list counts from 1, so these are its
  // only two entries.
  EXPECT_TRUE(model.getExplanatoryFields()[1].isLess(model.getExplanatoryFields()[2]));
  EXPECT_EQ(model.getNumTargetFields(), 1);

  // No used fields: every explanatory input goes, the line number too.
  QELAXModelTestModel none;
  addNetworkInputs(none);
  none.pruneInputFields(env);
  EXPECT_EQ(none.getNumExplanatoryFields(), 0);
  EXPECT_EQ(none.getLineNumberFieldIndex(f(kLine)), 0);
  model.reset(env);
  none.reset(env);
}

TEST_F(QELAXModelTest, CopyCloneAndSameInputs) {
  QELAXObjPtr<QELAXModel> source;
  QELAX_NEW_OBJECT(QELAXModelTestModel, source, env);
  QELAXModelTestModel& model = static_cast<QELAXModelTestModel&>(*source);
  addNetworkInputs(model);
  model.addInputField(f(kCaseW), 5, &map, env);
  model.ivParam = 42;
  model.forceDegrees(2);
  QELAXModelTestModel ref;
  model.setMiningMode(5, &ref, env);  // takes ref's (empty) inputs ...
  addNetworkInputs(model);            // ... so add them again
  // Mode 5 has just replaced the degrees by the reference model's 0 plus one, so they are forced
  // again for the check on the clone.
  model.forceDegrees(2);

  // Copying reports the sizes of the explanatory lists on standard output. The output is captured
  // because its exact text is checked below.
  testing::internal::CaptureStdout();
  QELAXObjPtr<QELAXModel> clone = model.cloneModel(env);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Copied exp fields from 3 to 3\n");
  ASSERT_NE(clone.get(), nullptr);
  EXPECT_TRUE(clone->typeName().sameType(QELAXModelTestModel::classTypeName()));
  // A clone is a scan of its own and gets its own serial number, although state, roles and degrees
  // are copied.
  EXPECT_NE(clone->getSerialNumber(), model.getSerialNumber());
  EXPECT_EQ(static_cast<QELAXModelTestModel&>(*clone).ivParam, 42);
  EXPECT_EQ(clone->getNumExplanatoryFields(), 3);
  EXPECT_EQ(clone->getExplanatoryField(2), model.getExplanatoryField(2));
  EXPECT_EQ(clone->getTargetField(1), f(kTarget));
  EXPECT_EQ(clone->getCaseWeightField(), f(kCaseW));
  EXPECT_EQ(clone->getModelState(), 5);
  // The reference model is shared by address and not cloned, so it has to outlive both models.
  EXPECT_EQ(clone->getRefModel(), &ref);
  EXPECT_EQ(clone->getNumAddDegreesOfFreedom(), 2);

  QELAXObjPtr<QELAXModel> target;
  testing::internal::CaptureStdout();
  model.cloneModelToPtr(target, env);
  model.cloneModelToPtr(target, env);  // replaces the first clone
  testing::internal::GetCapturedStdout();
  ASSERT_NE(target.get(), nullptr);
  EXPECT_EQ(target->getNumExplanatoryFields(), 3);

  testing::internal::CaptureStdout();
  QELAXObjPtr<QELAXModel> same = model.newModelWithSameInputs(env);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(same.get(), nullptr);
  EXPECT_TRUE(same->typeName().sameType(QELAXModelTestModel::classTypeName()));
  // Only the roles are carried over. Reference model, degrees, state and subclass members start
  // fresh, unlike in a clone.
  EXPECT_EQ(same->getNumExplanatoryFields(), 3);
  EXPECT_EQ(same->getNumTargetFields(), 1);
  EXPECT_EQ(same->getCaseWeightField(), f(kCaseW));
  EXPECT_EQ(same->getRefModel(), nullptr);
  EXPECT_EQ(same->getNumAddDegreesOfFreedom(), 0);
  EXPECT_EQ(same->getModelState(), 0);
  EXPECT_EQ(static_cast<QELAXModelTestModel&>(*same).ivParam, 0);  // subclass not copied

  // A data scan cannot be transferred.
  model.transferFrom(nullptr, env);
  // The null source above returned without complaint; a real source is fatal, even between two
  // models of the same class.
  const std::string out = qelaxExpectFatal([&] { clone->transferFrom(source.get(), env); });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos);
}

TEST_F(QELAXModelTest, AddInputFieldsFromAndCanMergeWith) {
  QELAXModelTestModel source;
  addNetworkInputs(source);
  source.addInputField(f(kExtra), 4, &map, env);
  source.addInputField(f(kCaseW), 5, &map, env);
  source.addInputField(f(kInvVar), 6, &map, env);
  // Registering the inputs with the source has already set the flags to 0. They are raised to 9 so
  // that a 0 at the end can only come from the second model's registration.
  for (auto& field : fields) static_cast<QELAXModelTestField*>(field.get())->ivSampleFlag = 9;

  QELAXModelTestModel model;
  model.addInputFieldsFrom(source, &map, env);
  // One call for the one target; the other roles do not hand the map on.
  EXPECT_EQ(model.mapCalls, 1);
  EXPECT_EQ(model.getNumTargetFields(), 1);
  EXPECT_EQ(model.getNumExplanatoryFields(), 4);
  for (int32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(model.getExplanatoryField(i), source.getExplanatoryField(i));
    EXPECT_EQ(model.getExplanatoryUsage(i), source.getExplanatoryUsage(i));
  }
  EXPECT_EQ(model.getCaseWeightField(), f(kCaseW));
  EXPECT_EQ(model.getInvVarWeightField(), f(kInvVar));
  for (auto& field : fields)  // every input was announced to the model
    EXPECT_EQ(static_cast<QELAXModelTestField*>(field.get())->ivSampleFlag, 0);

  // Equal states are not enough: both models also have to be done, as they are in state -2.
  EXPECT_FALSE(model.canMergeWith(source));  // states 0
  model.forceState(-2);
  source.forceState(-2);
  EXPECT_TRUE(model.canMergeWith(source));
  source.forceState(-1);
  // Both are done but in different modes, 2 and 1, which also rules a merge out.
  EXPECT_FALSE(model.canMergeWith(source));
  source.forceState(-2);
  model.registerInputField(f(kExtra), 6, env);
  EXPECT_FALSE(model.canMergeWith(source));  // other weight
  model.registerInputField(f(kInvVar), 6, env);
  EXPECT_TRUE(model.canMergeWith(source));
  // The callee becomes a second target here, so this model has two targets and the source one.
  model.registerInputField(f(kCallee), 1, env);
  EXPECT_FALSE(model.canMergeWith(source));  // other targets
  QELAXModelTestOtherModel other;
  other.addInputFieldsFrom(source, &map, env);
  other.forceState(-2);
  EXPECT_FALSE(other.canMergeWith(source));  // other class
  model.reset(env);
  source.reset(env);
  other.reset(env);
}

TEST_F(QELAXModelTest, ResetClearInputsAndAccounting) {
  // An environment used by this test alone, so the byte count can be compared exactly before and
  // after.
  QELAXEnv own;
  QELAXEnv* e = &own;
  const int64_t before = own.ivAllocatedBytes;
  {
    QELAXObjPtr<QELAXModel> model;
    QELAX_NEW_OBJECT(QELAXModelTestModel, model, e);
    QELAXModelTestModel& m = static_cast<QELAXModelTestModel&>(*model);
    // Seven fields give six explanatory inputs and one target, so both role arrays have storage
    // that must be released.
    for (int i = 0; i < 7; ++i) m.addInputField(f(i), i == kTarget ? 1 : 2, &map, e);
    m.addInputField(f(kCaseW), 5, &map, e);
    m.setMiningMode(1, e);
    // Any address that is not null will do: the test only checks that clearing the inputs sets the
    // pointer back to null.
    m.setDataPoint(reinterpret_cast<QELAXDataPoint*>(&own));
    m.ivParam = 3;
    EXPECT_GT(own.ivAllocatedBytes, before);

    // Clears the roles, the state and the data point but keeps the serial number and the subclass
    // member. The full reset further down clears those two as well.
    m.clearInputFields(e);
    EXPECT_EQ(m.getNumExplanatoryFields(), 0);
    EXPECT_EQ(m.getNumTargetFields(), 0);
    EXPECT_EQ(m.getCaseWeightField(), nullptr);
    EXPECT_EQ(m.getModelState(), 0);
    EXPECT_EQ(m.getDataPoint(), nullptr);
    EXPECT_EQ(m.ivParam, 3);
    EXPECT_NE(m.getSerialNumber(), 0);  // no data-scan reset

    m.addInputField(f(kCallee), 2, &map, e);
    m.reset(e);
    e = &own;  // the data-scan reset resolved the inactive environment
    EXPECT_EQ(m.getNumExplanatoryFields(), 0);
    EXPECT_EQ(m.getSerialNumber(), 0);
    EXPECT_EQ(m.ivParam, 0);
    // Gives the model storage again after its reset, so that releasing the pointer has to free
    // role arrays besides the object.
    m.addInputField(f(kCallee), 2, &map, e);
    model.reset(e);  // frees the arrays and the object
  }
  EXPECT_EQ(own.ivAllocatedBytes, before);
}

TEST_F(QELAXModelTest, BaseDefaultsAndFatalOnes) {
  QELAXModelTestModel model;
  EXPECT_TRUE(model.updateWithoutDataScan(env));
  EXPECT_TRUE(model.initIteration(env));
  EXPECT_TRUE(model.finishIteration(env));
  // The qualified call reaches the base version, which the test model overrides; the same holds
  // for the other qualified calls below.
  EXPECT_TRUE(model.QELAXModel::mergeModelPrimitive(model, env));
  model.setModelParameter(5);
  // The base version accepts a null field and answers false.
  EXPECT_FALSE(model.QELAXModel::inputFieldAdded(nullptr, 2, env));
  const std::string xml = qelaxExpectFatal([&] { model.writeXMLOutput(nullptr, env); });
  EXPECT_NE(xml.find("Program control should never reach this point"), std::string::npos);
  const std::string rec =
      qelaxExpectFatal([&] { (void)model.QELAXModel::getRecordUpdateFunction(); });
  EXPECT_NE(rec.find("Program control should never reach this point"), std::string::npos);
  const std::string chan =
      qelaxExpectFatal([&] { (void)model.QELAXModel::getChannelUpdateFunction(); });
  EXPECT_NE(chan.find("Program control should never reach this point"), std::string::npos);
}

TEST_F(QELAXModelTest, GlobalVarsCopyTransferReset) {
  QELAXModelGlobalVars a, b;
  // Entries count from 1, so extending to 2 makes [2] the last valid entry.
  a.ivModelScores.autoExtend(2, env);
  a.ivModelScores[2].setNumParameters(4);
  b.copyFrom(&a, env);
  ASSERT_EQ(b.ivModelScores.getSize(), 2);
  EXPECT_EQ(b.ivModelScores[2].getNumParameters(), 4);
  QELAXModelGlobalVars c;
  c.transferFrom(&b, env);
  EXPECT_EQ(c.ivModelScores.getSize(), 2);
  // A transfer leaves its source empty, which is why only the other two objects are reset at the
  // end.
  EXPECT_EQ(b.ivModelScores.getSize(), 0);
  c.copyFrom(nullptr, env);
  // Copying from null changes nothing: the two entries are still there.
  EXPECT_EQ(c.ivModelScores.getSize(), 2);
  c.reset(env);
  EXPECT_EQ(c.ivModelScores.getSize(), 0);
  a.reset(env);
}

// Runs each of its tests once per stream form, with the fields and map of the base fixture.
class QELAXModelStreamTest : public QELAXModelTest,
                             public testing::WithParamInterface<QELAXTestForm> {};

TEST_P(QELAXModelStreamTest, RolesAndStateTravelByName) {
  QELAXObjPtr<QELAXModel> model;
  QELAX_NEW_OBJECT(QELAXModelTestModel, model, env);
  QELAXModelTestModel& m = static_cast<QELAXModelTestModel&>(*model);
  addNetworkInputs(m);
  m.addInputField(f(kExtra), 4, &map, env);
  m.addInputField(f(kInvVar), 6, &map, env);
  m.ivParam = -17;
  m.setMiningMode(1, env);
  m.forceDegrees(3);
  // Brings the model to state 101, so that the reading side has to restore a model in the middle
  // of a scan.
  m.beginDataScan(env);
  // Set to a value that is not null, so that the null found after reading shows that the data
  // point is not carried by the stream.
  m.setDataPoint(reinterpret_cast<QELAXDataPoint*>(&m));

  // The reading process has fields of the same names, other objects.
  std::vector<QELAXObjPtr<QELAXField>> theirs;
  // Fields are found by name through this map, so it has to hold the reader's fields before the
  // stream is read.
  QELAXFieldNameMap theirMap;
  for (auto& field : fields) {
    theirs.push_back(qelaxMakeTestField(field->getName().text.c_str(), env));
    theirMap.addField(theirs.back().get(), env);
  }
  const std::string data = qelaxWriteForm(GetParam(), model);
  if (GetParam() == QELAXTestForm::kAscii) {
    const char* order[] = {"mergeWithSerialNumber", "ivTargetFields", "ivExplanatoryFields",
                           "ivCaseWeightFieldPtr", "ivInvVarWeightFieldPtr",
                           "ivNumAddDegreesOfFreedom", "ivModelState", "ivParam"};
    // Each search starts where the previous key was found, so the loop passes only if the keys
    // appear in this order, the base's first and the subclass member last.
    size_t at = 0;
    for (const char* key : order) {
      const size_t next = data.find(key, at);
      ASSERT_NE(next, std::string::npos) << key;
      at = next;
    }
  }
  QELAXObjPtr<QELAXModel> back;
  qelaxReadForm(GetParam(), data, back, &theirMap);
  ASSERT_NE(back.get(), nullptr);
  QELAXModelTestModel& r = static_cast<QELAXModelTestModel&>(*back);
  EXPECT_EQ(r.ivParam, -17);
  EXPECT_EQ(r.getModelState(), 101);
  EXPECT_EQ(r.getNumAddDegreesOfFreedom(), 3);
  // A model written in the default mode carries its own serial number as the number to merge with,
  // which ties the copy to its master.
  EXPECT_EQ(r.getMergeWithSerialNumber(), m.getSerialNumber());
  // A function address cannot travel in a stream, so it is set anew from the restored state 101.
  EXPECT_EQ(r.getCachedRecordUpdateFunc(), &testRecordUpdate);  // the scanning routine
  EXPECT_EQ(r.getDataPoint(), nullptr);
  EXPECT_EQ(r.getRefModel(), nullptr);
  ASSERT_EQ(r.getNumTargetFields(), 1);
  EXPECT_EQ(r.getTargetField(1), theirMap.getField(QELAXSymbol("target")));
  ASSERT_EQ(r.getNumExplanatoryFields(), 4);
  for (int32_t i = 1; i <= 4; ++i) {
    QELAXField* field = r.getExplanatoryField(i);
    ASSERT_NE(field, nullptr);
    // The field's name leads back to the same object in the reader's map, so the pointer is the
    // reader's field and not the writer's.
    EXPECT_EQ(theirMap.getField(field->getName()), field);
    EXPECT_EQ(field->getName(), m.getExplanatoryField(i)->getName());
    EXPECT_EQ(r.getExplanatoryUsage(i), m.getExplanatoryUsage(i));
  }
  // No case weight was registered, and the empty role stays empty although the reader's map has a
  // field named "caseW".
  EXPECT_EQ(r.getCaseWeightField(), nullptr);
  EXPECT_EQ(r.getInvVarWeightField(), theirMap.getField(QELAXSymbol("invVar")));
  const int32_t line = theirMap.getField(QELAXSymbol("line")) != nullptr
                           ? r.getLineNumberFieldIndex(theirMap.getField(QELAXSymbol("line")))
                           : 0;
  EXPECT_GT(line, 0);

  // A scan result (mode 2) carries minus the master's number.
  QELAXObjPtr<QELAXModel> result;
  // The copy is written, not the master. It holds the master's serial number, and mode 2 writes
  // that negated: with a master numbered 12, the copy holds 12 and the result -12.
  qelaxReadForm(GetParam(), qelaxWriteForm(GetParam(), back, 2), result, &theirMap);
  ASSERT_NE(result.get(), nullptr);
  EXPECT_EQ(result->ivMergeWithSerialNumber, -m.getSerialNumber());
  result.reset(env);
  back.reset(env);
  model.reset(env);
  theirMap.reset(env);
}

// The generator names each instance after its form, so a failure shows which form it belongs to.
INSTANTIATE_TEST_SUITE_P(BothForms, QELAXModelStreamTest,
                         testing::Values(QELAXTestForm::kBinary, QELAXTestForm::kAscii),
                         [](const testing::TestParamInfo<QELAXTestForm>& info) {
                           return std::string(qelaxFormName(info.param));
                         });
