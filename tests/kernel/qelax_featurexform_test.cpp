// The feature transform over real linear regressions: modes, the set-up of
// root, split test and segment models, record routing by record and by
// channel, the model operations over the segments, prediction after
// training and after release, copies and streams with their checks,
// recovery of seeded segment-wise data on a numeric and a categorical
// split field, and one training pass split over simulated processes (each
// with an environment of its own, exchanging the real request and result
// streams in the order of the process tree).
#include "qelax_featurexform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_ascstream.h"
#include "qelax_catsplit.h"
#include "qelax_datapoint.h"
#include "qelax_fieldsused.h"
#include "qelax_liftdata.h"
#include "qelax_linregmodel.h"
#include "qelax_modeloutput.h"
#include "qelax_modelsenst.h"
#include "qelax_numsplit.h"
#include "qelax_scanrequest.h"
#include "qelax_simprocess.h"
#include "qelax_split_testkit.h"
#include "qelax_streamtest.h"

namespace {

// Standard deviation of the normal noise added to every generated target. The prediction tests
// allow 6 * kNoise = 0.3 around the noise-free truth, far less than the jumps between the pieces
// of numericTruth, so a record sent to the wrong piece near a break cannot pass by accident.
const double kNoise = 0.05;

// A record: the numeric x (or missing), the category k, the values of c
// (cells 1..5: one per channel when the field holds channel values, else
// cell 1), the target y.
struct Record {
  double x;
  bool missing;
  std::string k;
  // Indexed from 1 like the channels, so cell 0 stays unused and the array serves at most five
  // channels.
  double c[6];
  double y;
};

// The numeric truth: three lines cut at x = 10 and x = 20, and 5 for a
// missing x.
double numericTruth(double x, bool missing) {
  // Each cut belongs to the piece on its left, and the function jumps there: at x = 10 the first
  // line gives 21 and the second would give 30; at x = 20 the second gives 20 and the third would
  // give 10. These jumps are what make 10 and 20 recoverable as boundaries.
  if (missing) return 5.0;
  if (x <= 10.0) return 1.0 + 2.0 * x;
  if (x <= 20.0) return 40.0 - x;
  return 2.0 * x - 30.0;
}

std::vector<Record> numericRecords(uint32_t seed, int32_t count) {
  // One generator feeds all three distributions, so a seed fixes the whole sequence, and changing
  // the order or number of draws changes every later record. Tests that need unseen data use
  // another seed.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(0.0, 30.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, kNoise);
  std::vector<Record> out;
  for (int32_t r = 0; r < count; ++r) {
    Record rec = {};
    rec.missing = unit(gen) < 0.05;
    // A missing record draws no value and keeps x at 0. The target ignores that 0, since
    // numericTruth looks at the missing flag first and returns 5.
    rec.x = rec.missing ? 0.0 : value(gen);
    rec.k = "a";
    rec.y = numericTruth(rec.x, rec.missing) + noise(gen);
    out.push_back(rec);
  }
  return out;
}

// Twelve categories; the first six follow y = 1 + 2x, the others
// y = 1 - 2x.
const int32_t kCategories = 12;
// Categories are numbered from 1, giving "c1" to "c12". The prediction test gets the number back
// by dropping the first letter, so the prefix has to stay one character long.
std::string categoryName(int32_t i) { return "c" + std::to_string(i); }
bool risingCategory(int32_t i) { return i <= 6; }

// Each round adds one record of all twelve categories, so perCategory = 40 gives 480 records with
// the categories interleaved, not in blocks. Both groups share the intercept 1 and differ in slope
// alone.
std::vector<Record> categoricalRecords(uint32_t seed, int32_t perCategory) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(0.0, 5.0);
  std::normal_distribution<double> noise(0.0, kNoise);
  std::vector<Record> out;
  for (int32_t r = 0; r < perCategory; ++r) {
    for (int32_t i = 1; i <= kCategories; ++i) {
      Record rec = {};
      rec.x = value(gen);
      rec.k = categoryName(i);
      rec.y = (risingCategory(i) ? 1.0 + 2.0 * rec.x : 1.0 - 2.0 * rec.x) + noise(gen);
      out.push_back(rec);
    }
  }
  return out;
}

// The channel of record k in a run of C channels.
int32_t recordChannel(int32_t k, int32_t channels) { return k % (channels - 2) + 3; }

// One process's run objects in an environment of its own.
struct Process : QELAXSimProcess {
  // Numeric x, categorical k, numeric c, target y.
  void build() {
    // The names given here are the ones field() is asked for later, in makeTransform, load and the
    // tests. x, c and y are numeric and k is categorical, which the casts in giveBins and
    // giveCategories rely on.
    buildPoint(std::vector<QELAXSimColumn>{{"x", QELAXField::kNumeric},
                                           {"k", QELAXField::kCategorical},
                                           {"c", QELAXField::kNumeric},
                                           {"y", QELAXField::kNumeric}});
  }

  // A transform on the split field with the target y and the given
  // explanatory inputs, in mining mode 1.
  QELAXFeatureTransform& makeTransform(const char* split,
                                       const std::vector<std::pair<const char*, int32_t>>& inputs) {
    // Split field, inputs and mode are all set before any scan begins. The target y is added first
    // and the explanatory inputs follow in the order given; the split field becomes an input just
    // when the caller also lists it, as the channel-value and numeric tests do.
    enter();
    QELAXObjPtr<QELAXFeatureTransform> made;
    QELAX_NEW_OBJECT(QELAXFeatureTransform, made, env);
    made->setDataPoint(point.get());
    made->setSplitField(field(split));
    made->addInputField(field("y"), QELAXModelInput::kTarget, map.get(), env);
    for (const auto& in : inputs) made->addInputField(field(in.first), in.second, map.get(), env);
    EXPECT_TRUE(made->setMiningMode(QELAXModel::BestModelTrainDataOnly, env));
    // The process's model now points at the new transform, so ft(), feed and predict use it from
    // here on. A test that needs results of the previous transform has to copy them before calling
    // makeTransform again.
    model = std::move(made);
    return ft();
  }

  // The cast is unchecked: it holds once makeTransform has run or a scan request has been read
  // into model, and not before.
  QELAXFeatureTransform& ft() const { return *static_cast<QELAXFeatureTransform*>(model.get()); }

  void load(const Record& r) {
    // Values are cleared first so that nothing of the previous record, such as its missing flag,
    // carries over into this one.
    point->resetValues();
    if (r.missing) {
      field("x")->setMissing(true);
    } else {
      field("x")->setValue(r.x);
    }
    field("k")->setValue(QELAXSymbol(r.k.c_str()));
    QELAXField* c = field("c");
    // The plain value comes first and the channel cells after it. The loop runs to the size of the
    // field's own channel array, so it does nothing for a field with an empty array and fills
    // cells 1 to 5 after setupChannelValues with five channels.
    c->setValue(r.c[1]);
    for (int32_t j = 1; j <= c->ivChannelNumValues.getSize(); ++j)
      c->ivChannelNumValues[j] = r.c[j];
    field("y")->setValue(r.y);
  }

  // Rows [first, last) through the model's record routine.
  void feed(const std::vector<Record>& records, int32_t first, int32_t last,
            bool distributions = false) {
    enter();
    // The channel count picks the fold: with five channels the rows 0, 1, 2, 3 go to channels 3,
    // 4, 5, 3. The fold depends on the row's index in the whole record list, not on its place in
    // the block, so row 7 is in channel 4 whichever process feeds it.
    const int32_t channels = getFieldGlobalVars(env)->ivGlobalNumChannels;
    for (int32_t row = first; row < last; ++row) {
      load(records[size_t(row)]);
      if (distributions) point->updateDistributions(env);
      // The routine is asked for again on each row and may be null, as it is before a scan begins;
      // the row then reaches the distributions, if requested, but not the model.
      QELAXRecordUpdateFunc update = model->getCachedRecordUpdateFunc();
      if (update != nullptr) update(model.get(), recordChannel(row, channels), env);
    }
  }

  // The channel-c prediction of the transform for a record.
  double predict(const Record& r, int32_t channel = 1) {
    // Needs makeOutputs to have been called, since the result is read from the output field
    // Predicted_y. That field is shared by all models on this map, so the next prediction
    // overwrites it and a value needed later has to be saved.
    enter();
    load(r);
    model->computeOutputs(env);
    return map->getField(QELAXSymbol("Predicted_y"))->getValue(channel);
  }
};

// Unchecked cast for the root and segment models; the set-up test confirms that both are linear
// regressions.
const QELAXLinRegModel& linreg(const QELAXModel* m) {
  return *static_cast<const QELAXLinRegModel*>(m);
}

// Points gathered in the training statistics of one channel, numbered from 1. A record of fold f
// counts here in the channels other than f.
double trnPoints(const QELAXModel* m, int32_t channel) {
  return linreg(m).getTrnChannels()[channel]->getNumDataPoints();
}
// The counterpart of trnPoints: a record of fold f counts here in channel f alone.
double evalPoints(const QELAXModel* m, int32_t channel) {
  return linreg(m).getEvalChannels()[channel]->getNumDataPoints();
}

// Fixture with one process, the master, that has four fields and five channels but no transform
// yet. A test first gives the split field its distribution, then makes the transform and begins
// the scan, because the split test is built from that distribution when the scan begins.
class FeatureTransformTest : public QELAXSplitTestBase {
 protected:
  void SetUp() override {
    QELAXSplitTestBase::SetUp();
    master.enter();
    setGlobalNumChannels(kChannels, master.env);
    master.build();
  }
  void TearDown() override {
    // Tear-down runs in the reverse order of SetUp: the master goes before the base fixture it was
    // set up on.
    master.release();
    QELAXSplitTestBase::TearDown();
  }

  // The distributions the split tests are built from, in a process's
  // environment.
  void giveBins(Process& p, const char* name, const std::vector<QELAXTestBin>& bins) {
    // setBins takes no environment argument and works in the fixture's env, so env is pointed at
    // the process's environment for the call and put back afterwards. Without the swap the bins
    // would be made in the fixture's environment while the field lives in another.
    QELAXEnv* own = env;
    env = p.env;
    p.enter();
    setBins(*static_cast<QELAXNumField*>(p.field(name)), bins);
    env = own;
  }
  void giveCategories(Process& p, const std::vector<QELAXTestCat>& cats, double missing) {
    QELAXEnv* own = env;
    env = p.env;
    p.enter();
    setCategories(*static_cast<QELAXCatField*>(p.field("k")), cats, missing);
    env = own;
  }
  // Bins of x: upper ends 1 .. 30, 40 records each.
  void numericBins(Process& p) {
    // The counts add up to 1200 and serve to build the split test; they need not match the number
    // of records trained on, which is 900, 1200 or 1500 in the tests. With 40 records a bin is
    // well above the minimum segment size of 6.
    std::vector<QELAXTestBin> bins;
    for (int32_t i = 1; i <= 30; ++i) bins.push_back({double(i), 40});
    giveBins(p, "x", bins);
  }
  void twelveCategories(Process& p) {
    std::vector<QELAXTestCat> cats;
    // Each category has 100 records, above the minimum segment size, so all twelve start in
    // segments of their own and any grouping seen later comes from the merging at the end of the
    // scan.
    for (int32_t i = 1; i <= kCategories; ++i) cats.push_back({categoryName(i), 100});
    giveCategories(p, cats, 0);
  }

  // A transform trained in one pass on the records.
  QELAXFeatureTransform& train(Process& p, const char* split,
                               const std::vector<std::pair<const char*, int32_t>>& inputs,
                               const std::vector<Record>& records) {
    // The split field's distribution has to be in place before this call. The true result of
    // endDataScan is what tells that one pass was enough. The returned reference is the process's
    // current model and is replaced by the next train on the same process.
    QELAXFeatureTransform& t = p.makeTransform(split, inputs);
    EXPECT_TRUE(t.beginDataScan(p.env));
    p.feed(records, 0, int32_t(records.size()));
    EXPECT_TRUE(t.endDataScan(0, p.env));
    return t;
  }
  QELAXFeatureTransform& trainNumeric(const std::vector<Record>& records) {
    numericBins(master);
    return train(master, "x", {{"x", QELAXModelInput::kExplanatory}}, records);
  }

  // Five channels leave three folds, channels 3, 4 and 5, and make the minimum segment size 2 * (5
  // - 2) = 6.
  static constexpr int32_t kChannels = 5;
  Process master;
};

// ---------------------------------------------------------------------------
// Type, modes, set-up
// ---------------------------------------------------------------------------

TEST_F(FeatureTransformTest, TypeKeysAndAnEmptyTransform) {
  EXPECT_EQ(QELAXFeatureTransform::classLevel(), QELAXModel::classLevel() + 1);
  // The four member keys must follow the last key of the base class without a gap and in this
  // order, so a member added to the base class after the model state would shift them and fail
  // here.
  const int32_t base = QELAXModel::ivModelStateKey().code();
  EXPECT_EQ(QELAXFeatureTransform::ivSplitFieldPtrKey().code(), base + 1);
  EXPECT_EQ(QELAXFeatureTransform::ivSplitTestPtrKey().code(), base + 2);
  EXPECT_EQ(QELAXFeatureTransform::ivRootModelPtrKey().code(), base + 3);
  EXPECT_EQ(QELAXFeatureTransform::ivSegmentModelVecKey().code(), base + 4);
  const QELAXTypeName* type = QELAXTypeName::find("QELAXFeatureTransform");
  ASSERT_NE(type, nullptr);
  QELAXObjPtr<QELAXObject> made;
  type->createObject(made, master.env);
  ASSERT_TRUE(made->isKindOf(QELAXModel::classTypeName()));
  QELAXFeatureTransform& t = static_cast<QELAXFeatureTransform&>(*made);
  // Without segment models: enough data, no degrees of freedom, one empty
  // score entry, no routines.
  EXPECT_TRUE(t.hasEnoughData());
  EXPECT_EQ(t.getMaxDegreesOfFreedom(), 0.0);
  EXPECT_EQ(t.getScoreFit(0, master.env), 0.0);
  EXPECT_TRUE(t.isConstantModel(master.env));
  EXPECT_FALSE(t.hasScanResult());
  EXPECT_EQ(t.getRecordUpdateFunction(), nullptr);
  EXPECT_EQ(t.getChannelUpdateFunction(), nullptr);
  QELAXArray<QELAXModelScores> scores;
  // The array starts larger than needed to show that getModelScores sets the size itself: it
  // shrinks from 3 to 1 entry while the capacity of 3 is kept for reuse.
  scores.setSize(3, master.env);
  t.getModelScores(scores, master.env);
  ASSERT_EQ(scores.getSize(), 1);
  EXPECT_EQ(scores.getCapacity(), 3);
  EXPECT_EQ(scores[1].getPts(0), 0.0);
  scores.deleteMemory(master.env);
  // copyFrom of null changes nothing.
  t.setSplitField(master.field("x"));
  t.copyFrom(nullptr, master.env);
  EXPECT_EQ(t.getSplitField(), master.field("x"));
  // The object was created in the master's environment, so it is given back there before TearDown
  // releases the master.
  made.reset(master.env);
}

TEST_F(FeatureTransformTest, OnlyModesOneAndEightAreSupported) {
  QELAXFeatureTransform& t = master.makeTransform("x", {{"x", QELAXModelInput::kExplanatory}});
  // Pending: no routines yet.
  EXPECT_EQ(t.getRecordUpdateFunction(), nullptr);
  EXPECT_EQ(t.getChannelUpdateFunction(), nullptr);
  EXPECT_TRUE(t.setMiningMode(8, master.env));
  // The model state tells both mode and phase: the mode m itself before the scan, 100 + m during
  // it and -m once trained. Mode 8 thus goes through 8, 108 and -8.
  EXPECT_EQ(t.getModelState(), 8);
  struct Case {
    int32_t mode;
    const char* message;
  } cases[] = {{2, "Function/Feature not yet implemented"},
               {7, "Function/Feature not yet implemented"},
               {10, "Function/Feature not yet implemented"},
               {0, "Invalid mining mode"},
               {11, "Invalid mining mode"},
               {-1, "Invalid mining mode"}};
  // Modes 2, 7 and 10 lie in the known range but are not offered by this model, while 0, 11 and -1
  // are outside it, hence the two messages. A refused call has to leave the earlier mode 8 in
  // place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string out = qelaxExpectFatal([&] { t.setMiningMode(c.mode, master.env); });
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(t.getModelState(), 8);
  }
}

TEST_F(FeatureTransformTest, AScanWithoutSplitFieldIsRefused) {
  QELAXFeatureTransform& t = master.makeTransform("x", {{"x", QELAXModelInput::kExplanatory}});
  t.setSplitField(nullptr);
  const std::string out = qelaxExpectFatal([&] { t.beginDataScan(master.env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: A feature transform's split field must be set before its "
                     "scan begins"),
            std::string::npos)
      << out;
  // The refusal comes before any sub-model is built, so no half-made root is left behind.
  EXPECT_EQ(t.getRootModel(), nullptr);
}

TEST_F(FeatureTransformTest, SetUpBuildsRootSplitAndSegmentsWithMinimumSize) {
  // Minimum segment size 2 (G - 2): 6 for five channels, 4 for four.
  struct Case {
    int32_t channels;
    int32_t segments;
  } cases[] = {{5, 4}, {4, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    // The channel count is changed before the scan begins because the minimum segment size is
    // taken from it when the split test is built.
    setGlobalNumChannels(c.channels, master.env);
    // Category b makes the difference between the two cases: its 5 records reach the minimum of 4
    // but not that of 6, so with four channels it has a segment of its own and there are 5
    // segments in place of 4.
    giveCategories(master, {{"a", 6}, {"b", 5}, {"c", 7}}, 6);
    QELAXFeatureTransform& t = master.makeTransform(
        "k", {{"x", QELAXModelInput::kExplanatory}, {"k", QELAXModelInput::kExplanatoryOther}});
    ASSERT_TRUE(t.beginDataScan(master.env));
    EXPECT_EQ(t.getModelState(), 101);
    ASSERT_NE(t.getSplitTest(), nullptr);
    EXPECT_TRUE(t.getSplitTest()->isKindOf(QELAXCategoricalSplit::classTypeName()));
    EXPECT_EQ(t.getSplitTest()->getNumSegments(), c.segments);
    ASSERT_EQ(t.getNumSegmentModels(), c.segments);
    const QELAXModel* root = t.getRootModel();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->isKindOf(QELAXLinRegModel::classTypeName()));
    // Root and segments run in different modes: the root scans in mode 1 (state 101), the segments
    // in mode 2 (state 102) with the root as their reference model. The usage of each input must
    // reach the sub-models unchanged, which is why k is given the less common kExplanatoryOther.
    EXPECT_EQ(root->getModelState(), 101);
    EXPECT_EQ(root->getNumTargetFields(), 1);
    EXPECT_EQ(root->getNumExplanatoryFields(), 2);
    EXPECT_EQ(root->getExplanatoryUsage(root->getExplanatoryFieldIndex(master.field("k"))),
              QELAXModelInput::kExplanatoryOther);
    for (int32_t k = 1; k <= t.getNumSegmentModels(); ++k) {
      const QELAXModel* s = t.getSegmentModel(k);
      EXPECT_TRUE(s->isKindOf(QELAXLinRegModel::classTypeName()));
      EXPECT_EQ(s->getModelState(), 102);
      EXPECT_EQ(s->getRefModel(), root);
      EXPECT_EQ(s->getNumExplanatoryFields(), 2);
      EXPECT_NE(s, root);
    }
    // The routine is chosen when the scan begins: k holds no channel values, so one segment serves
    // the whole record. A split field with channel values gets routeRecordByChannel.
    EXPECT_EQ(t.getCachedRecordUpdateFunc(), &QELAXFeatureTransform::routeRecord);
    EXPECT_EQ(t.getCachedChannelUpdateFunc(), &QELAXFeatureTransform::routeChannel);
    // Inputs sample their values (the split test is built from them).
    EXPECT_EQ(static_cast<QELAXNumField*>(master.field("x"))->getSampleFlag(), 1);
  }
}

// ---------------------------------------------------------------------------
// Routing
// ---------------------------------------------------------------------------

TEST_F(FeatureTransformTest, AFieldWithoutChannelValuesRoutesTheWholeRecord) {
  giveBins(master, "x", {{1.0, 10}, {2.0, 10}, {3.0, 10}});
  QELAXFeatureTransform& t = master.makeTransform("x", {{"x", QELAXModelInput::kExplanatory}});
  ASSERT_TRUE(t.beginDataScan(master.env));
  // Boundaries 1 (the last one, 2, dropped: nothing above it reaches 6).
  ASSERT_EQ(t.getNumSegmentModels(), 3);
  Record r = {};
  r.x = 1.5;
  r.y = 2.0;
  master.load(r);
  // The routine is called directly with fold 4 rather than through feed, so the test decides the
  // channel. x = 1.5 lies above the boundary 1 and therefore belongs to segment 2.
  t.getCachedRecordUpdateFunc()(&t, 4, master.env);
  for (int32_t c = 1; c <= kChannels; ++c) {
    SCOPED_TRACE(c);
    // Segment 2 must hold just what the root holds in every channel, since the root sees each
    // record and this one went nowhere else. The other two segments stay empty.
    EXPECT_EQ(trnPoints(t.getSegmentModel(2), c), trnPoints(t.getRootModel(), c));
    EXPECT_EQ(evalPoints(t.getSegmentModel(2), c), evalPoints(t.getRootModel(), c));
    EXPECT_EQ(trnPoints(t.getSegmentModel(1), c) + evalPoints(t.getSegmentModel(1), c), 0.0);
    EXPECT_EQ(trnPoints(t.getSegmentModel(3), c) + evalPoints(t.getSegmentModel(3), c), 0.0);
  }
  // Comparing segment with root would also pass if both were empty, so the root's own counts are
  // checked: evaluated in its fold 4, trained in channel 3.
  EXPECT_EQ(evalPoints(t.getRootModel(), 4), 1.0);
  EXPECT_EQ(trnPoints(t.getRootModel(), 3), 1.0);
  // A missing value goes to the missing segment.
  r.missing = true;
  master.load(r);
  t.getCachedRecordUpdateFunc()(&t, 3, master.env);
  EXPECT_EQ(evalPoints(t.getSegmentModel(3), 3), 1.0);
}

TEST_F(FeatureTransformTest, AFieldWithChannelValuesRoutesChannelByChannel) {
  // Channel values are set up before the bins and the transform, because they change both the
  // counts used for the minimum size and the routing routine chosen when the scan begins.
  master.field("c")->setupChannelValues(master.env);
  // Per-channel counts are divided by the five channels: 60 -> 12.
  giveBins(master, "c", {{1.0, 60}, {2.0, 60}, {3.0, 60}, {4.0, 60}, {5.0, 60}});
  QELAXFeatureTransform& t = master.makeTransform("c", {{"c", QELAXModelInput::kExplanatory}});
  ASSERT_TRUE(t.beginDataScan(master.env));
  // Intervals up to 1, 2, 3 and above 3, then missing values.
  ASSERT_EQ(t.getNumSegmentModels(), 5);
  EXPECT_EQ(t.getCachedRecordUpdateFunc(), &QELAXFeatureTransform::routeRecordByChannel);
  Record r = {};
  // Cell 0 is a filler. Channels 1 to 3 fall into the first three intervals, and 3.5 and 3.6 both
  // lie above the last boundary 3, so channels 4 and 5 meet in segment 4.
  const double values[6] = {0.0, 0.5, 1.5, 2.5, 3.5, 3.6};
  std::copy(values, values + 6, r.c);
  r.y = 1.0;
  master.load(r);
  t.getCachedRecordUpdateFunc()(&t, 3, master.env);
  // Channel j of the fold-3 record: segment j (4 for channels 4 and 5),
  // evaluated in channel 3, trained in the others.
  const QELAXModel* root = t.getRootModel();
  for (int32_t c = 1; c <= kChannels; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(trnPoints(root, c), c == 3 ? 0.0 : 1.0);
    EXPECT_EQ(evalPoints(root, c), c == 3 ? 1.0 : 0.0);
    for (int32_t s = 1; s <= 5; ++s) {
      // For channel 5, min(5, 4) = 4 is the expected segment. Segment 5, for missing values, is
      // never expected and must stay empty in all channels.
      const int32_t expected = std::min(c, 4);
      const double hit = s == expected ? 1.0 : 0.0;
      EXPECT_EQ(trnPoints(t.getSegmentModel(s), c), c == 3 ? 0.0 : hit) << s;
      EXPECT_EQ(evalPoints(t.getSegmentModel(s), c), c == 3 ? hit : 0.0) << s;
    }
  }
  // The channel routine: channel 2 of a fold-4 record trains channel 2 of
  // the root and of segment 2.
  t.getCachedChannelUpdateFunc()(&t, 2, 4, master.env);
  // The record loaded above is still in place, with 1.5 in channel 2. As channel 2 is not fold 4
  // the call trains: root and segment 2 each go from 1 to 2 points there, and segment 1 stays at
  // 0.
  EXPECT_EQ(trnPoints(root, 2), 2.0);
  EXPECT_EQ(trnPoints(t.getSegmentModel(2), 2), 2.0);
  EXPECT_EQ(trnPoints(t.getSegmentModel(1), 2), 0.0);
}

// ---------------------------------------------------------------------------
// Training and prediction
// ---------------------------------------------------------------------------

// The final numeric segments: the split's intervals in value order, the
// missing segment last.
void expectValueOrder(const QELAXFeatureTransform& t) {
  // With n segments the split has n - 1 intervals: for n = 4 the list has to be 1, 2, 3 and the
  // missing segment 4. The numbering after merging is therefore dense, and no two separate
  // intervals share a segment.
  const QELAXNumericSplit& split = *static_cast<const QELAXNumericSplit*>(t.getSplitTest());
  const int32_t n = t.getNumSegmentModels();
  EXPECT_EQ(split.getNumSegments(), n);
  EXPECT_EQ(split.getMissingSegment(), n);
  std::vector<int32_t> expected;
  for (int32_t s = 1; s < n; ++s) expected.push_back(s);
  EXPECT_EQ(std::vector<int32_t>(split.getSegmentList().begin(), split.getSegmentList().end()),
            expected);
}

TEST_F(FeatureTransformTest, ThreeLinearPiecesOfANumericFieldAreRecovered) {
  const std::vector<Record> records = numericRecords(31, 1500);
  QELAXFeatureTransform& t = trainNumeric(records);
  EXPECT_EQ(t.getModelState(), -1);
  EXPECT_EQ(t.getRecordUpdateFunction(), nullptr);
  // Working memory of the merging is given back at the end of the scan: the tree nodes are freed
  // and the segment array is cut to the segments that remain.
  EXPECT_EQ(t.getTreeNodes().getCapacity(), 0);
  EXPECT_EQ(t.segmentModels().getCapacity(), t.getNumSegmentModels());
  // The root trained in mode 1, the segments in mode 2.
  EXPECT_EQ(t.getRootModel()->getModelState(), -1);
  for (int32_t k = 1; k <= t.getNumSegmentModels(); ++k) {
    EXPECT_EQ(t.getSegmentModel(k)->getModelState(), -2) << k;
  }
  // From 29 intervals (boundaries 1 .. 28) to a few ranges, cut at least
  // at both breaks.
  const QELAXNumericSplit& split = *static_cast<const QELAXNumericSplit*>(t.getSplitTest());
  const std::vector<double> bounds(split.getBoundaries().begin(), split.getBoundaries().end());
  EXPECT_NE(std::find(bounds.begin(), bounds.end(), 10.0), bounds.end());
  EXPECT_NE(std::find(bounds.begin(), bounds.end(), 20.0), bounds.end());
  // Four segments, three pieces and the missing one, would describe the data exactly. The limit of
  // 8 leaves room for a few extra cuts caused by noise, while 10 and 20 must be among the
  // boundaries.
  EXPECT_LE(t.getNumSegmentModels(), 8);
  expectValueOrder(t);
  EXPECT_TRUE(t.hasEnoughData());
  EXPECT_GE(t.getMaxDegreesOfFreedom(), 1.0);
  EXPECT_FALSE(t.isConstantModel(master.env));
  // The score figures sum the segments'.
  double fit = 0.0, points = 0.0;
  // The sum of the fit may differ by rounding, hence the floating-point comparison. The points are
  // whole counts and must add up to exactly 1500: no record is lost between segments or counted in
  // two.
  for (int32_t k = 1; k <= t.getNumSegmentModels(); ++k) {
    fit += t.getSegmentModel(k)->getScoreFit(1, master.env);
    points += t.getSegmentModel(k)->getScorePoints(1, master.env);
  }
  EXPECT_DOUBLE_EQ(t.getScoreFit(1, master.env), fit);
  EXPECT_EQ(t.getScorePoints(1, master.env), points);
  EXPECT_EQ(points, 1500.0);

  master.makeOutputs();
  for (int32_t k = 1; k <= t.getNumSegmentModels(); ++k) {
    // All segments write to one and the same output field, so a prediction is read from
    // Predicted_y whichever segment the record went to.
    EXPECT_EQ(linreg(t.getSegmentModel(k)).getPredValField(),
              master.map->getField(QELAXSymbol("Predicted_y")));
  }
  const std::vector<Record> fresh = numericRecords(32, 200);
  for (const Record& r : fresh) {
    // Channel 1 is never the fold of a record in feed, channel 4 is, so both kinds of channel are
    // covered.
    for (int32_t c : {1, 4}) {
      EXPECT_NEAR(master.predict(r, c), numericTruth(r.x, r.missing), 6 * kNoise)
          << r.x << (r.missing ? " missing" : "") << " channel " << c;
    }
  }
}

TEST_F(FeatureTransformTest, ModeEightTrainsAsModeOne) {
  const std::vector<Record> records = numericRecords(42, 900);
  QELAXFeatureTransform& one = trainNumeric(records);
  const QELAXNumericSplit& a = *static_cast<const QELAXNumericSplit*>(one.getSplitTest());
  // The boundaries are copied now, because the next makeTransform puts another transform into the
  // master and the references to the first one must not be used after that.
  const std::vector<double> bounds(a.getBoundaries().begin(), a.getBoundaries().end());
  QELAXFeatureTransform& eight = master.makeTransform("x", {{"x", QELAXModelInput::kExplanatory}});
  ASSERT_TRUE(eight.setMiningMode(8, master.env));
  ASSERT_TRUE(eight.beginDataScan(master.env));
  EXPECT_EQ(eight.getModelState(), 108);
  // Mode 8 belongs to the transform alone: the root still scans in mode 1, as under mode 1. Same
  // bins and same records in the same order then have to give identical boundaries, compared
  // without tolerance.
  EXPECT_EQ(eight.getRootModel()->getModelState(), 101);
  master.feed(records, 0, int32_t(records.size()));
  ASSERT_TRUE(eight.endDataScan(0, master.env));
  EXPECT_EQ(eight.getModelState(), -8);
  const QELAXNumericSplit& b = *static_cast<const QELAXNumericSplit*>(eight.getSplitTest());
  EXPECT_EQ(std::vector<double>(b.getBoundaries().begin(), b.getBoundaries().end()), bounds);
}

TEST_F(FeatureTransformTest, CategoriesOfTwoSlopesAreNeverMixed) {
  twelveCategories(master);
  const std::vector<Record> records = categoricalRecords(33, 40);
  QELAXFeatureTransform& t =
      train(master, "k",
            {{"x", QELAXModelInput::kExplanatory}, {"k", QELAXModelInput::kExplanatory}}, records);
  const QELAXCategoricalSplit& split = *static_cast<const QELAXCategoricalSplit*>(t.getSplitTest());
  // The categories of each final segment.
  std::vector<std::set<bool>> slopes(size_t(t.getNumSegmentModels() + 1));
  for (int32_t i = 1; i <= kCategories; ++i) {
    // The segment list is indexed by category number, with cell 0 for the shared segment. If c1
    // and c7 were in one segment, its set would hold both true and false and have size 2, which
    // fails below.
    const int32_t s = split.getSegmentList()[i];
    ASSERT_GE(s, 1);
    ASSERT_LE(s, t.getNumSegmentModels());
    slopes[size_t(s)].insert(risingCategory(i));
  }
  // Empty sets are allowed: cell 0 of the vector is never filled, and the last segment may have no
  // category.
  for (const std::set<bool>& kinds : slopes) EXPECT_LE(kinds.size(), 1u);
  // Merging happened: fewer segments than categories.
  EXPECT_LT(t.getNumSegmentModels(), kCategories);
  // The shared (and missing) segment, without records, is the last one.
  EXPECT_EQ(split.getMissingSegment(), t.getNumSegmentModels());
  EXPECT_EQ(split.getSegmentList()[0], t.getNumSegmentModels());

  master.makeOutputs();
  for (const Record& r : categoricalRecords(34, 3)) {
    const double x = r.x;
    const bool rising = risingCategory(std::stoi(r.k.substr(1)));
    EXPECT_NEAR(master.predict(r), rising ? 1.0 + 2.0 * x : 1.0 - 2.0 * x, 6 * kNoise) << r.k;
  }
}

TEST_F(FeatureTransformTest, ConstantSegmentsAndOneWithPoints) {
  // Category a: y = 1, b: y = 5, c: no records (it joins a neighbour).
  giveCategories(master, {{"a", 100}, {"b", 100}, {"c", 100}}, 0);
  std::vector<Record> records;
  std::mt19937 gen(35);
  std::uniform_real_distribution<double> value(0.0, 5.0);
  // Rows alternate between a and b, 60 records each, with no noise in the target, so each
  // category's model is exactly constant. x is random but has no bearing on y.
  for (int32_t r = 0; r < 120; ++r) {
    Record rec = {};
    rec.x = value(gen);
    rec.k = r % 2 == 0 ? "a" : "b";
    rec.y = r % 2 == 0 ? 1.0 : 5.0;
    records.push_back(rec);
  }
  QELAXFeatureTransform& two = train(master, "k", {{"x", QELAXModelInput::kExplanatory}}, records);
  int32_t constantWithPoints = 0;
  for (int32_t k = 1; k <= two.getNumSegmentModels(); ++k) {
    const QELAXModel* s = two.getSegmentModel(k);
    // A segment without points is left out of the count, since an empty model may also call itself
    // constant, as the empty transform does above.
    if (s->getScorePoints(0, master.env) > 0.0 && s->isConstantModel(master.env))
      ++constantWithPoints;
  }
  EXPECT_EQ(constantWithPoints, 2);
  // Two constant segments with the values 1 and 5 do not make a constant transform: its prediction
  // still changes with k.
  EXPECT_FALSE(two.isConstantModel(master.env));

  // Only category a has records: one segment with points, constant.
  std::vector<Record> onlyA;
  for (const Record& r : records)
    if (r.k == "a") onlyA.push_back(r);
  QELAXFeatureTransform& one = train(master, "k", {{"x", QELAXModelInput::kExplanatory}}, onlyA);
  // The categories given at the start still stand, so the split test has segments for b and c too.
  // They get no records and do not count against the transform being constant.
  EXPECT_TRUE(one.isConstantModel(master.env));
}

TEST_F(FeatureTransformTest, ReleasedCopiedAndStreamedTransformsPredictTheSame) {
  const std::vector<Record> records = numericRecords(36, 1200);
  QELAXFeatureTransform& t = trainNumeric(records);
  master.makeOutputs();
  const std::vector<Record> probes = numericRecords(37, 25);
  std::vector<double> expected;
  // Saved before any copy is made, because the copies write their predictions to the same output
  // field. The later comparisons are exact, so both stream forms must carry the numbers without
  // loss of precision.
  for (const Record& r : probes) expected.push_back(master.predict(r, 3));

  // Full writes carry all four members and read back into a transform that
  // predicts the same.
  for (int32_t form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "binary" : "ascii");
    const std::string text = form == 0 ? qelaxToBinary(master.model) : qelaxToAscii(master.model);
    QELAXObjPtr<QELAXModel> copy;
    {
      std::istringstream in(text);
      if (form == 0) {
        QELStreamBlobReader blob(in);
        QELAXBinObjReader reader(blob);
        // Registered before the read, so that the copy is tied to the master's existing map and
        // fields and does not need its own. The checks on the split field and the map below depend
        // on it.
        master.map->registerBackPtr(reader, master.env);
        qelaxRead(reader, copy, master.env);
      } else {
        QELAXAsciiStreamReader reader(in);
        master.map->registerBackPtr(reader, master.env);
        qelaxRead(reader, copy, master.env);
      }
    }
    const QELAXFeatureTransform& c = static_cast<const QELAXFeatureTransform&>(*copy);
    EXPECT_EQ(c.getSplitField(), master.field("x"));
    EXPECT_EQ(c.getFieldNameMap(), master.map.get());
    ASSERT_EQ(c.getNumSegmentModels(), t.getNumSegmentModels());
    for (int32_t k = 1; k <= c.getNumSegmentModels(); ++k) {
      // The segments' reference model must be the root of the copy, not that of the original
      // transform.
      EXPECT_EQ(c.getSegmentModel(k)->getRefModel(), c.getRootModel());
    }
    for (size_t i = 0; i < probes.size(); ++i) {
      master.load(probes[i]);
      copy->computeOutputs(master.env);
      EXPECT_EQ(master.map->getField(QELAXSymbol("Predicted_y"))->getValue(3), expected[i]);
    }
    copy.reset(master.env);
  }
  // A merge-mode write leaves both model members out.
  {
    QELAXRecordingWriter writer(QELAXObjWriter::kModeScanResults);
    t.write(writer, master.env);
    std::string items;
    // Items are joined with line ends so that one search can cover a key and the value that
    // follows it, as in the key ivSplitFieldPtr with the value x.
    for (const std::string& item : writer.items) items += item + "\n";
    EXPECT_NE(items.find("K:ivSplitFieldPtr\nS:x\n"), std::string::npos) << items;
    EXPECT_NE(items.find("K:ivSplitTestPtr\nT:QELAXNumericSplit"), std::string::npos) << items;
    EXPECT_EQ(items.find("K:ivRootModelPtr"), std::string::npos) << items;
    EXPECT_EQ(items.find("K:ivSegmentModelVec"), std::string::npos) << items;
    EXPECT_EQ(items.find("QELAXLinRegModel"), std::string::npos) << items;
  }

  // Copying from nothing changes nothing.
  const int32_t segments = t.getNumSegmentModels();
  const QELAXModel* first = t.getSegmentModel(1);
  t.copyFrom(nullptr, master.env);
  EXPECT_EQ(t.getNumSegmentModels(), segments);
  EXPECT_EQ(t.getSegmentModel(1), first);
  EXPECT_EQ(master.predict(probes[0], 3), expected[0]);

  // A copy owns its split test and models and shares the split field.
  t.cloneModel(master.env).reset(master.env);
  const int64_t before = master.env->ivAllocatedBytes;
  QELAXObjPtr<QELAXModel> clone = t.cloneModel(master.env);
  QELAXFeatureTransform& c = static_cast<QELAXFeatureTransform&>(*clone);
  EXPECT_EQ(c.getSplitField(), t.getSplitField());
  EXPECT_NE(c.getSplitTest(), t.getSplitTest());
  EXPECT_NE(c.getRootModel(), t.getRootModel());
  for (int32_t k = 1; k <= c.getNumSegmentModels(); ++k) {
    EXPECT_NE(c.getSegmentModel(k), t.getSegmentModel(k));
  }
  // A transform cannot be moved, nor merged with another.
  for (const std::string& out : {qelaxExpectFatal([&] { c.transferFrom(&t, master.env); }),
                                 qelaxExpectFatal([&] { c.merge(&t, master.env); })}) {
    EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos) << out;
  }
  const std::string out = qelaxExpectFatal([&] { c.mergeModelPrimitive(t, master.env); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;

  // Released: the root is gone and the copy still predicts.
  c.releaseTrainingData(master.env);
  // The root serves training alone; prediction uses the split test and the segment models.
  // computeChannelOutput fills a single channel, so channel 3 is asked for, the one the expected
  // values were taken from.
  EXPECT_EQ(c.getRootModel(), nullptr);
  for (size_t i = 0; i < probes.size(); ++i) {
    master.load(probes[i]);
    c.computeChannelOutput(3, master.env);
    EXPECT_EQ(master.map->getField(QELAXSymbol("Predicted_y"))->getValue(3), expected[i]);
  }
  clone.reset(master.env);
  // The byte count must return to its value before the clone, which shows that the copy gives back
  // everything it owned, including after releaseTrainingData.
  EXPECT_EQ(master.env->ivAllocatedBytes, before);
}

TEST_F(FeatureTransformTest, FieldsUsedAndTheReport) {
  numericBins(master);
  const std::vector<Record> records = numericRecords(38, 900);
  QELAXFeatureTransform& t =
      train(master, "x", {{"x", QELAXModelInput::kExplanatoryOther}}, records);
  QELAXModelFieldsUsed used;
  t.getFieldsUsed(used, master.env);
  const int32_t i = used.indexOf(master.field("x"));
  ASSERT_GT(i, 0);
  // x is both split field and input, and has to be reported with the usage it was given as an
  // input. Positions start at 1, so an index above 0 means the field was found.
  EXPECT_EQ(used.getUsage(i), QELAXModelInput::kExplanatoryOther);
  EXPECT_GT(used.indexOf(master.field("y")), 0);
  used.reset(master.env);
  const std::string out = qelaxExpectFatal([&] { t.writeXMLOutput(nullptr, master.env); });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos) << out;
}

// Edits a trained transform's text form and reads it back.
class FeatureTransformStreamTest : public FeatureTransformTest {
 protected:
  std::string readFatal(const std::string& text) {
    // Reader and copy live inside the function that is run, because the read is expected to end in
    // a fatal error; what comes back is the text it printed.
    return qelaxExpectFatal([&] {
      QELAXObjPtr<QELAXModel> copy;
      std::istringstream in(text);
      QELAXAsciiStreamReader reader(in);
      master.map->registerBackPtr(reader, master.env);
      qelaxRead(reader, copy, master.env);
    });
  }
  // Changes the first occurrence alone. The assertion leaves just this helper when the text is not
  // found, so the caller goes on with unedited text and fails there too. The void return type is
  // needed for the assertion.
  static void replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
};

TEST_F(FeatureTransformStreamTest, SegmentIdsMustNameSegmentModels) {
  trainNumeric(numericRecords(39, 900));
  const std::string text = qelaxToAscii(master.model);
  const QELAXFeatureTransform& t = master.ft();
  const int32_t n = t.getNumSegmentModels();
  const std::string cause =
      "PROBABLE CAUSE: Feature transform read from a stream: a segment id that names no segment "
      "model";
  // A split of more segments than there are models: its own check passes,
  // the transform's does not.
  const std::string count = "ivNumExternalSegments " + std::to_string(n);
  {
    // Both numbers have to be raised together. With n = 4, missing segment 5 of 5 segments is
    // consistent within the split, and it is the transform, having four models, that must refuse
    // it.
    std::string edited = text;
    replace(edited, "ivMissingSegID " + std::to_string(n),
            "ivMissingSegID " + std::to_string(n + 1));
    replace(edited, count, "ivNumExternalSegments " + std::to_string(n + 1));
    const std::string out = readFatal(edited);
    EXPECT_NE(out.find(cause), std::string::npos) << out;
  }
  {
    // An interval's segment beyond the models.
    std::string edited = text;
    replace(edited, count, "ivNumExternalSegments " + std::to_string(n + 3));
    // "BeginArraySize -<n-1> 1 2 ...": the first interval's segment.
    const size_t list = edited.find("ivExternalSegIDs");
    ASSERT_NE(list, std::string::npos);
    // The search starts at the list's key and looks for 1 between spaces. The array size before it
    // carries a minus sign, so even a size of -1 is not taken for the first interval's segment.
    const size_t one = edited.find(" 1 ", list);
    ASSERT_NE(one, std::string::npos);
    edited.replace(one, 3, " " + std::to_string(n + 3) + " ");
    const std::string out = readFatal(edited);
    EXPECT_NE(out.find(cause), std::string::npos) << out;
  }
  {
    // Without a split test.
    std::string edited = text;
    // Cuts out all of the split test's text up to the next member's key, which works because the
    // members are written in key order with the root model directly after the split test.
    const size_t from = edited.find("ivSplitTestPtr");
    const size_t to = edited.find("ivRootModelPtr");
    edited.replace(from, to - from, "ivSplitTestPtr NULLPTR\n    ");
    const std::string out = readFatal(edited);
    EXPECT_NE(out.find("segment models without a split test"), std::string::npos) << out;
  }
  // Unchanged, it reads back.
  QELAXObjPtr<QELAXModel> copy;
  // The control case: the same text without edits reads back, so the failures above come from the
  // edits and not from the way the text is read.
  std::istringstream in(text);
  QELAXAsciiStreamReader reader(in);
  master.map->registerBackPtr(reader, master.env);
  qelaxRead(reader, copy, master.env);
  EXPECT_EQ(static_cast<QELAXFeatureTransform&>(*copy).getNumSegmentModels(), n);
  copy.reset(master.env);
}

// ---------------------------------------------------------------------------
// Several processes
// ---------------------------------------------------------------------------

// The training pass split over `processes` simulated processes: the master
// begins the transform's scan (split test and sub-models) and writes the
// request, every worker reads it and scans its block of rows, the result
// streams (the sub-models' statistics) are merged in the order of the
// process tree, the master merges the outcome and ends the scans.
class FeatureTransformProcessTest : public FeatureTransformTest {
 protected:
  std::unique_ptr<Process> run(int32_t processes, const std::vector<Record>& records) {
    // A fresh master is built on each call, apart from the fixture's own, so runs with different
    // process counts share no state. It goes through the same steps as the fixture's set-up.
    std::unique_ptr<Process> m(new Process());
    m->enter();
    setGlobalNumChannels(kChannels, m->env);
    m->build();
    numericBins(*m);
    QELAXFeatureTransform& t = m->makeTransform("x", {{"x", QELAXModelInput::kExplanatory}});
    EXPECT_TRUE(t.beginDataScan(m->env));
    // The field scans are opened beside the transform's scan because feed also updates the
    // distributions in this pass. The request is written after both have begun, so that it can
    // carry the split test and sub-models to the workers.
    m->beginFieldScans();
    const std::string requestBytes = qelaxSimRequest(*m, 0);

    std::vector<std::unique_ptr<Process>> workers;
    // Ranks start at 1 because the master is process 0 and scans rows as well. With processes = 1
    // there are no workers.
    for (int32_t rank = 1; rank < processes; ++rank) workers.emplace_back(new Process());
    qelaxSimSplitPass(
        *m, workers, requestBytes, 0, int32_t(records.size()),
        [](Process& w, std::stringstream& in) {
          // The worker never calls build or makeTransform: point, map and model all come out of
          // the request. The next check shows that the model read is ready to route records
          // without a beginDataScan of its own.
          EXPECT_EQ(QELAXScanRequest::read(in, *w.env, w.point, w.map, w.model, w.evaluation(), w.env),
                    0);
          EXPECT_EQ(w.model->getCachedRecordUpdateFunc(), &QELAXFeatureTransform::routeRecord);
        },
        [&records](Process& p, int32_t first, int32_t last) {
          p.feed(records, first, last, true);
        });
    // The workers' statistics have been merged into the master by now, so they can go before the
    // master ends its scans and merges segments.
    for (std::unique_ptr<Process>& w : workers) w->release();
    m->endFieldScans();
    EXPECT_TRUE(t.endDataScan(0, m->env));
    // The caller takes over the process and has to call release() on it before it is destroyed.
    return m;
  }
};

TEST_F(FeatureTransformProcessTest, OneTwoAndThreeProcessesGiveTheSameSegments) {
  const std::vector<Record> records = numericRecords(40, 1500);
  std::unique_ptr<Process> one = run(1, records);
  // Refers into the transform of the one-process run, which is therefore released at the very end
  // of the test.
  const QELAXNumericSplit& reference =
      *static_cast<const QELAXNumericSplit*>(one->ft().getSplitTest());
  EXPECT_GE(one->ft().getNumSegmentModels(), 4);
  one->makeOutputs();
  const std::vector<Record> probes = numericRecords(41, 40);
  std::vector<double> expected;
  for (const Record& r : probes) expected.push_back(one->predict(r, 2));
  for (int32_t processes : {2, 3}) {
    SCOPED_TRACE(processes);
    std::unique_ptr<Process> p = run(processes, records);
    const QELAXNumericSplit& split = *static_cast<const QELAXNumericSplit*>(p->ft().getSplitTest());
    ASSERT_EQ(p->ft().getNumSegmentModels(), one->ft().getNumSegmentModels());
    // Boundaries, segment numbers and points must agree exactly, as they come from choices and
    // counts. The predictions below get a small tolerance instead.
    EXPECT_EQ(
        std::vector<double>(split.getBoundaries().begin(), split.getBoundaries().end()),
        std::vector<double>(reference.getBoundaries().begin(), reference.getBoundaries().end()));
    EXPECT_EQ(
        std::vector<int32_t>(split.getSegmentList().begin(), split.getSegmentList().end()),
        std::vector<int32_t>(reference.getSegmentList().begin(), reference.getSegmentList().end()));
    EXPECT_EQ(split.getMissingSegment(), reference.getMissingSegment());
    EXPECT_EQ(p->ft().getScorePoints(0, p->env), one->ft().getScorePoints(0, one->env));
    p->makeOutputs();
    for (size_t i = 0; i < probes.size(); ++i) {
      const double got = p->predict(probes[i], 2);
      // Adding the statistics up in blocks rounds differently from adding them row by row. The
      // tolerance is relative with a floor: 3e-8 for an expected value of 30, and 1e-9 for values
      // below 1, where a purely relative one would become too strict.
      EXPECT_NEAR(got, expected[i], 1e-9 * std::max(1.0, std::fabs(expected[i])));
    }
    p->release();
  }
  one->release();
}

}  // namespace
