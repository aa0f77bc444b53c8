// The linear regression model: where a record goes among the channels'
// statistics, weights and categorical inputs, training and selection,
// scores, outputs, the report, field correlations, streams and their
// checks, merging, and a pass split over simulated processes (each with an
// environment of its own, exchanging the real request and result streams
// in the order of the process tree).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_ascstream.h"
#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_catfield.h"
#include "qelax_catfielddist.h"
#include "qelax_catfieldcat.h"
#include "qelax_datapoint.h"
#include "qelax_fieldcorr.h"
#include "qelax_fieldio.h"
#include "qelax_fieldsused.h"
#include "qelax_liftdata.h"
#include "qelax_linregmodel.h"
#include "qelax_lsmodel.h"
#include "qelax_modeloutput.h"
#include "qelax_modelsenst.h"
#include "qelax_numfield.h"
#include "qelax_objrw.h"
#include "qelax_scanrequest.h"
#include "qelax_simprocess.h"
#include "qelax_scan_testkit.h"
#include "qelax_streamtest.h"
#include "qelax_xmltag.h"

namespace {

// The seeded data: y = 1.5 + 2 x1 - 3 x2 + 0.5 x3 + 0 x4 + noise, a
// categorical k, a line number and two weights.
const double kIntercept = 1.5;
// x4 is offered to the model like the others but adds nothing to y, so the tests only bound its
// coefficient near 0 and do not insist that selection drops it.
const double kCoefficients[4] = {2.0, -3.0, 0.5, 0.0};
// Standard deviation of the normal noise added to y. A good fit leaves just this as its residual,
// so the fitted deviation is compared with it.
const double kNoise = 0.2;

// One row of input. The weights w and v are drawn for every row, even for models that do not use
// them, so weighted and unweighted runs with one seed see the same x and y. The category k points
// at a static string and is not owned.
struct Record {
  double x[4];
  double y;
  double w;
  double v;
  const char* k;
};

// The draws come in a fixed order per record: x1 to x4, the noise, w, v. Adding or moving a draw
// changes every later value, so all seeded tests would then run on other data. A shorter run with
// the same seed is a prefix of a longer one. The standard leaves the distributions' algorithms to
// the library, so the tests compare fits within tolerances and not with stored figures.
std::vector<Record> seededRecords(uint32_t seed, int32_t count) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  std::normal_distribution<double> noise(0.0, kNoise);
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  static const char* const kCategories[] = {"a", "b", "c"};
  std::vector<Record> out;
  for (int32_t r = 0; r < count; ++r) {
    Record rec;
    rec.y = kIntercept;
    for (int32_t i = 0; i < 4; ++i) {
      rec.x[i] = value(gen);
      rec.y += kCoefficients[i] * rec.x[i];
    }
    rec.y += noise(gen);
    rec.w = weight(gen);
    rec.v = weight(gen);
    // The category cycles with the row (0 is a, 1 is b, 2 is c, 3 is a again) and never enters y.
    rec.k = kCategories[r % 3];
    out.push_back(rec);
  }
  return out;
}

// Columns of the data point: name, field type, model usage (0: not an
// input of the model).
struct Column {
  const char* name;
  int32_t type;
  int32_t usage;
};

// The order counts. makeModel registers inputs in this order, so the explanatory inputs get
// positions 1 to 6 (id, x1, x2, x3, x4, k) and the target cell 7 of the statistics, which several
// tests address by number. The weights have usage 0 and are registered only on request. x3 has a
// usage of its own so that a test can see usages being carried through.
const std::vector<Column> kColumns = {
    {"id", QELAXField::kNumeric, QELAXModelInput::kLineNumber},
    {"x1", QELAXField::kNumeric, QELAXModelInput::kExplanatory},
    {"x2", QELAXField::kNumeric, QELAXModelInput::kExplanatory},
    {"x3", QELAXField::kNumeric, QELAXModelInput::kExplanatoryOther},
    {"x4", QELAXField::kNumeric, QELAXModelInput::kExplanatory},
    {"k", QELAXField::kCategorical, QELAXModelInput::kExplanatory},
    {"y", QELAXField::kNumeric, QELAXModelInput::kTarget},
    {"w", QELAXField::kNumeric, 0},
    {"v", QELAXField::kNumeric, 0},
};

// The channel of record k in a run of C channels.
int32_t recordChannel(int32_t k, int32_t channels) { return k % (channels - 2) + 3; }

// The tolerance is relative for magnitudes above 1 and absolute below. With tol 1e-9, two values
// near 1000 may differ by 1e-6, and two near 0.001 by 1e-9. A NaN on either side gives false,
// because the comparison with a NaN difference fails.
bool near(double a, double b, double tol) {
  return std::fabs(a - b) <= tol * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

// One process's run objects in an environment of its own.
struct Process : QELAXSimProcess {
  // The data point of every column (numeric fields with distributions)
  // and a map over it.
  void build() { buildPoint(kColumns); }

  // A linear regression over the columns with a usage (and the weights
  // when asked), in mining mode `mode`.
  QELAXLinRegModel& makeModel(int32_t mode = 1, bool weights = false) {
    enter();
    QELAXObjPtr<QELAXLinRegModel> made;
    QELAX_NEW_OBJECT(QELAXLinRegModel, made, env);
    made->setDataPoint(point.get());
    for (const Column& c : kColumns) {
      // Skips w and v, whose usage is 0. They are added below in their weight roles, after the
      // other inputs.
      if (c.usage > 0) made->addInputField(field(c.name), c.usage, map.get(), env);
    }
    if (weights) {
      made->addInputField(field("w"), QELAXModelInput::kCaseWeight, map.get(), env);
      made->addInputField(field("v"), QELAXModelInput::kInvVarWeight, map.get(), env);
    }
    // The model state starts as the mode and then tracks the scan. For mode 1 it is 1 here, 101
    // after beginDataScan and -1 after endDataScan.
    EXPECT_TRUE(made->setMiningMode(mode, env));
    // The process takes ownership, in place of any model it held. The reference returned is good
    // only while that model lives, so a test that needs an earlier model must move it out of
    // `model` before calling makeModel again.
    model = std::move(made);
    return lr();
  }

  // The cast is unchecked: `model` must be set and must hold a linear regression.
  QELAXLinRegModel& lr() const { return *static_cast<QELAXLinRegModel*>(model.get()); }

  // Record `row` in the data point.
  void load(const Record& r, int32_t row) {
    // Clears the previous row first, then fills every column, so no value of an earlier record can
    // remain.
    point->resetValues();
    field("id")->setValue(double(row));
    // The fields are named from x1 while the array counts from 0.
    for (int32_t i = 0; i < 4; ++i) field(("x" + std::to_string(i + 1)).c_str())->setValue(r.x[i]);
    field("k")->setValue(QELAXSymbol(r.k));
    field("y")->setValue(r.y);
    field("w")->setValue(r.w);
    field("v")->setValue(r.v);
  }

  // Rows [first, last) through the data point and the model's record
  // routine, as the training pass does.
  void feed(const std::vector<Record>& records, int32_t first, int32_t last) {
    // The rows must lie between initIteration and finishIteration, and the scans must already have
    // begun. Otherwise the model offers no record routine and the rows reach the distributions
    // alone.
    enter();
    model->initIteration(env);
    const int32_t channels = getFieldGlobalVars(env)->ivGlobalNumChannels;
    for (int32_t row = first; row < last; ++row) {
      load(records[size_t(row)], row);
      point->updateDistributions(env);
      // Null in states without a pass, which is why it is tested before the call.
      QELAXRecordUpdateFunc update = model->getCachedRecordUpdateFunc();
      // The channel comes from the absolute row number, not from the position in the block, so a
      // row lands in the same fold however the rows are split. With 4 channels, rows 0, 1, 2 go to
      // 3, 4, 3; with 5 channels, to 3, 4, 5. Channels 1 and 2 are never chosen. The rule divides
      // by channels - 2, so at least 3 channels are needed.
      if (update != nullptr) update(model.get(), recordChannel(row, channels), env);
    }
    model->finishIteration(env);
  }
};

// The coefficient of each explanatory field (by name) of a channel's kept
// model, 0 for a field the model does not use.
std::map<std::string, double> coefficientsByName(const QELAXLinRegModel& m, int32_t channel) {
  std::map<std::string, double> out;
  // May be null before a selection, and then every coefficient stays 0.
  const QELAXLSModel* kept = m.getKeptModel(channel);
  for (int32_t i = 1; i <= m.getNumExplanatoryFields(); ++i) {
    // Every explanatory input gets an entry first, so the callers may use at() for any of them and
    // two maps can be compared whole.
    out[m.getExplanatoryField(i)->getName().text.c_str()] = 0.0;
  }
  // A kept model counts its own inputs from 1 to its rank, and getFieldIndex leads from there to
  // the position among the explanatory inputs. For a model of rank 3 with indexes 2, 3, 4 this
  // fills x1, x2, x3 and leaves id, x4 and k at 0.
  for (int32_t i = 1; kept != nullptr && i <= kept->getModelRank(); ++i) {
    out[m.getExplanatoryField(kept->getFieldIndex(i))->getName().text.c_str()] =
        kept->getCoefficient(i);
  }
  return out;
}

// Fixture for tests within one process. `master` owns the environment, the data point, the map and
// the current model; objects a test holds on its own have to be reset with master.env before
// TearDown releases the process.
class LinRegTest : public testing::Test {
 protected:
  void SetUp() override {
    master.enter();
    // The channel count is part of the environment. feed and the model read it from there, so it
    // is set before anything is built.
    setGlobalNumChannels(kChannels, master.env);
    master.build();
  }
  void TearDown() override { master.release(); }

  // A model in mode 1 trained on the records, as one process.
  QELAXLinRegModel& train(const std::vector<Record>& records, bool weights = false) {
    // The reference returned points into master.model. The helper returns a value, so it can use
    // only EXPECT and not ASSERT: after a failed step it carries on, and the caller's own checks
    // fail too.
    QELAXLinRegModel& m = master.makeModel(1, weights);
    // The fields' scans open before the model's and close before it as well, so the distributions
    // are finished when endDataScan fits and selects. LinRegProcessTest::run keeps the same order.
    master.beginFieldScans();
    EXPECT_TRUE(m.beginDataScan(master.env));
    master.feed(records, 0, int32_t(records.size()));
    master.endFieldScans();
    EXPECT_TRUE(m.endDataScan(0, master.env));
    return m;
  }

  // Gives two folds. Channels 3 and 4 are each scored on their own records and trained on the
  // other's, while 1 and 2 train on both. The tests with literal channel numbers and training
  // counts rely on this value.
  static constexpr int32_t kChannels = 4;
  Process master;
};

// ---------------------------------------------------------------------------
// Type, keys, registration
// ---------------------------------------------------------------------------

TEST_F(LinRegTest, TypeLevelKeysAndRegistration) {
  // One level above QELAXModel means it is the direct base, with no class between.
  EXPECT_EQ(QELAXLinRegModel::classLevel(), QELAXModel::classLevel() + 1);
  const int32_t base = QELAXModel::ivModelStateKey().code();
  // The member keys continue the base's numbering without a gap, in this order. A member put in
  // the middle shifts the codes after it and fails here, and a new last member must also become
  // lastMemberKey.
  EXPECT_EQ(QELAXLinRegModel::ivEvalChannelsKey().code(), base + 1);
  EXPECT_EQ(QELAXLinRegModel::ivTrnChannelsKey().code(), base + 2);
  EXPECT_EQ(QELAXLinRegModel::ivResultsChannelsKey().code(), base + 3);
  EXPECT_EQ(QELAXLinRegModel::ivInputFieldsKey().code(), base + 4);
  EXPECT_EQ(QELAXLinRegModel::ivPredValFieldPtrKey().code(), base + 5);
  EXPECT_EQ(QELAXLinRegModel::ivPredValStdDevFieldPtrKey().code(), base + 6);
  EXPECT_EQ(&QELAXLinRegModel::lastMemberKey(), &QELAXLinRegModel::ivPredValStdDevFieldPtrKey());

  const QELAXTypeName* type = QELAXTypeName::find("QELAXLinRegModel");
  ASSERT_NE(type, nullptr);
  QELAXObjPtr<QELAXObject> made;
  // Builds the object from the type's name alone, without naming the class's constructor.
  type->createObject(made, master.env);
  ASSERT_NE(made.get(), nullptr);
  EXPECT_TRUE(made->isKindOf(QELAXModel::classTypeName()));
  EXPECT_TRUE(made->isKindOf(QELAXLinRegModel::classTypeName()));
  const QELAXLinRegModel& empty = static_cast<const QELAXLinRegModel&>(*made);
  EXPECT_EQ(empty.getEvalChannels().getSize(), 0);
  EXPECT_EQ(empty.getPredValField(), nullptr);
  // A model without inputs counts as constant, and an untrained one has none.
  EXPECT_TRUE(empty.isConstantModel(master.env));
  EXPECT_EQ(empty.getNumInputFields(), 0);
  made.reset(master.env);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TEST_F(LinRegTest, RecordsReachTheStatisticsOfTheirChannels) {
  QELAXLinRegModel& m = master.makeModel();
  ASSERT_TRUE(m.beginDataScan(master.env));
  // A scanning state is 100 plus the mode, so mode 1 gives 101.
  EXPECT_EQ(m.getModelState(), 101);
  ASSERT_EQ(m.getCachedRecordUpdateFunc(), &QELAXLinRegModel::updateRecord);
  ASSERT_EQ(m.getCachedChannelUpdateFunc(), &QELAXLinRegModel::updateChannel);
  ASSERT_EQ(m.getTrnChannels().getSize(), kChannels);
  ASSERT_EQ(m.getEvalChannels().getSize(), kChannels);
  // Six explanatory inputs (the line number among them) and the target.
  EXPECT_EQ(m.getTrnChannels()[1]->getNumFields(), 7);

  const Record rec = seededRecords(1, 1)[0];
  master.load(rec, 0);
  // Record channel -> training channels, evaluation channel.
  struct Case {
    int32_t r;
    std::vector<int32_t> trn;
    int32_t eval;
  } cases[] = {{3, {1, 2, 4}, 3}, {4, {1, 2, 3}, 4}, {2, {1}, 2}, {1, {}, 1}};
  // A fold record trains every channel but its own and is evaluated in its own. A record of
  // channel 2 trains channel 1 only, and one of channel 1 trains nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    std::vector<double> trnBefore, evalBefore;
    for (int32_t ch = 1; ch <= kChannels; ++ch) {
      // The cases add to the same statistics, so each is measured against counts taken just before
      // it. Training channel 1, for example, already holds one point when the second case starts.
      trnBefore.push_back(m.getTrnChannels()[ch]->getNumDataPoints());
      evalBefore.push_back(m.getEvalChannels()[ch]->getNumDataPoints());
    }
    QELAXLinRegModel::updateRecord(&m, c.r, master.env);
    for (int32_t ch = 1; ch <= kChannels; ++ch) {
      const bool trained = std::find(c.trn.begin(), c.trn.end(), ch) != c.trn.end();
      EXPECT_EQ(m.getTrnChannels()[ch]->getNumDataPoints(),
                trnBefore[size_t(ch - 1)] + (trained ? 1.0 : 0.0))
          << "training channel " << ch;
      EXPECT_EQ(m.getEvalChannels()[ch]->getNumDataPoints(),
                evalBefore[size_t(ch - 1)] + (ch == c.eval ? 1.0 : 0.0))
          << "evaluation channel " << ch;
    }
  }
  // Without weight fields every record weighs 1; the statistics hold the
  // record vector: the explanatory inputs in the model's order (the line
  // number and the categorical k as 0), then the target.
  const QELAXLSData& eval3 = *m.getEvalChannels()[3];
  // Only the first case reached evaluation channel 3, so its sums and means are those of a single
  // record and can be compared exactly.
  EXPECT_EQ(eval3.getSumCaseWeights(), 1.0);
  EXPECT_EQ(eval3.getSumCaseXInvVarWeights(), 1.0);
  for (int32_t j = 1; j <= m.getNumExplanatoryFields(); ++j) {
    const QELAXField* f = m.getExplanatoryField(j);
    const int32_t usage = m.getExplanatoryUsage(j);
    const double expected =
        f->getType() == QELAXField::kNumeric && usage != QELAXModelInput::kLineNumber
            ? f->getValue(1)
            : 0.0;
    // The mean over one record is the record's own value. The line number and the category take up
    // a cell but hold 0, which keeps the cell numbers equal to the input positions.
    EXPECT_EQ(eval3.getDataMean()[j], expected) << f->getName().text.c_str();
  }
  // Cell 7 follows the six explanatory inputs.
  EXPECT_EQ(eval3.getDataMean()[7], rec.y);

  // The channel routine: the evaluation statistics of the record's own
  // channel, else the training statistics.
  const double eval2 = m.getEvalChannels()[2]->getNumDataPoints();
  const double trn2 = m.getTrnChannels()[2]->getNumDataPoints();
  // The second argument names the statistics to update and the third the record's channel. Equal
  // numbers select the evaluation statistics, different ones the training statistics.
  QELAXLinRegModel::updateChannel(&m, 2, 2, master.env);
  EXPECT_EQ(m.getEvalChannels()[2]->getNumDataPoints(), eval2 + 1.0);
  QELAXLinRegModel::updateChannel(&m, 2, 4, master.env);
  EXPECT_EQ(m.getTrnChannels()[2]->getNumDataPoints(), trn2 + 1.0);
}

TEST_F(LinRegTest, WeightsOfZeroOrBelowCountOnlyAsPoints) {
  QELAXLinRegModel& m = master.makeModel(1, true);
  ASSERT_TRUE(m.beginDataScan(master.env));
  Record rec = seededRecords(2, 1)[0];
  // The two weights differ from their product, 2.0 * 0.5 = 1.0, so a mix-up of the two sums below
  // would show. These values are exact in binary, which allows EXPECT_EQ.
  rec.w = 2.0;
  rec.v = 0.5;
  master.load(rec, 0);
  QELAXLinRegModel::updateRecord(&m, 3, master.env);
  const QELAXLSData& trn1 = *m.getTrnChannels()[1];
  EXPECT_EQ(trn1.getSumCaseWeights(), 2.0);
  EXPECT_EQ(trn1.getSumCaseXInvVarWeights(), 1.0);
  // A copy, because trn1 refers to live statistics that the next records could change.
  const std::vector<double> mean(trn1.getDataMean().begin(), trn1.getDataMean().end());
  // In each pair one weight is zero or negative and the other positive, so either weight alone
  // must be enough to keep the record out of the sums.
  for (const std::pair<double, double>& wv :
       std::vector<std::pair<double, double>>{{0.0, 1.0}, {-1.0, 1.0}, {1.0, 0.0}, {1.0, -2.0}}) {
    Record other = seededRecords(3, 1)[0];
    other.w = wv.first;
    other.v = wv.second;
    master.load(other, 1);
    QELAXLinRegModel::updateRecord(&m, 4, master.env);
  }
  // One weighted record and four without effect: 1 + 4 points, while the sums and the mean keep
  // exactly the values of the first.
  EXPECT_EQ(trn1.getNumDataPoints(), 5.0);
  EXPECT_EQ(trn1.getSumCaseWeights(), 2.0);
  EXPECT_EQ(std::vector<double>(trn1.getDataMean().begin(), trn1.getDataMean().end()), mean);
  // These four went to channel 4, where no weighted record was evaluated, so the points are 4 and
  // the weight is 0.
  EXPECT_EQ(m.getEvalChannels()[4]->getNumDataPoints(), 4.0);
  EXPECT_EQ(m.getEvalChannels()[4]->getSumCaseWeights(), 0.0);
}

TEST_F(LinRegTest, UpdateRoutinesByState) {
  QELAXLinRegModel& m = master.makeModel();
  EXPECT_EQ(m.getRecordUpdateFunction(), nullptr);  // pending
  ASSERT_TRUE(m.beginDataScan(master.env));
  EXPECT_TRUE(m.hasScanResult());
  // The model state is the last base member; a stream can bring any.
  struct Case {
    int32_t state;
    bool offered;
  } cases[] = {{101, true}, {102, true}, {103, false}, {104, true}, {105, true}, {106, false},
               {107, false}, {108, true}, {109, true}, {110, false}, {100, false}, {-1, false},
               {0, false}};
  // Editing the text form reaches states that no plain sequence of calls would leave the model in.
  // The search below needs the state that beginDataScan has just set, 101.
  const std::string text = qelaxToAscii(master.model);
  // Routines are offered while scanning in modes 1, 2, 4, 5, 8 and 9. States 103, 106, 107 and 110
  // are scanning states by number but offer none, and pending or finished states offer none
  // either.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::string edited = text;
    const size_t at = edited.find("ivModelState 101");
    ASSERT_NE(at, std::string::npos);
    // 16 is the length of the text being replaced; the new text may be shorter or longer.
    edited.replace(at, 16, "ivModelState " + std::to_string(c.state));
    QELAXObjPtr<QELAXModel> copy;
    std::istringstream in(edited);
    QELAXAsciiStreamReader reader(in);
    // The stream does not carry the fields themselves. With the map registered, the copy's
    // references lead to the field objects that already exist, so this has to come before the
    // read.
    master.map->registerBackPtr(reader, master.env);
    // Statistics are only required while a routine is offered.
    qelaxRead(reader, copy, master.env);
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_EQ(copy->getCachedRecordUpdateFunc() != nullptr, c.offered);
    EXPECT_EQ(copy->getCachedChannelUpdateFunc() != nullptr, c.offered);
    // Any state above 100 counts as having a scan result, 103 included, although no routine is
    // offered there.
    EXPECT_EQ(copy->hasScanResult(), c.state > 100);
    copy.reset(master.env);
  }
  std::string edited = text;
  // 111 is the first value past 110, which the loop above could still read.
  edited.replace(edited.find("ivModelState 101"), 16, "ivModelState 111");
  const std::string out = qelaxExpectFatal([&] {
    QELAXObjPtr<QELAXModel> copy;
    std::istringstream in(edited);
    QELAXAsciiStreamReader reader(in);
    master.map->registerBackPtr(reader, master.env);
    qelaxRead(reader, copy, master.env);
  });
  EXPECT_NE(out.find("Invalid model state"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Training, selection, scores, outputs
// ---------------------------------------------------------------------------

TEST_F(LinRegTest, TrainingRecoversTheSeededCoefficients) {
  // The rows alternate between channels 3 and 4, 300 each. Channels 1 and 2 train on all 600,
  // channels 3 and 4 on 300.
  const std::vector<Record> records = seededRecords(7, 600);
  QELAXLinRegModel& m = train(records);
  // A finished scan leaves the negated mode as the state.
  EXPECT_EQ(m.getModelState(), -1);
  EXPECT_TRUE(m.hasEnoughData());
  EXPECT_FALSE(m.isConstantModel(master.env));
  // The three inputs with an effect are kept (x4 and the zero columns may
  // or may not be; their coefficients are then close to 0).
  const int32_t rank = m.getNumInputFields();
  EXPECT_GE(rank, 3);
  for (int32_t c = 1; c <= kChannels; ++c) {
    SCOPED_TRACE(c);
    const std::map<std::string, double> coef = coefficientsByName(m, c);
    EXPECT_NEAR(coef.at("x1"), 2.0, 0.05);
    EXPECT_NEAR(coef.at("x2"), -3.0, 0.05);
    EXPECT_NEAR(coef.at("x3"), 0.5, 0.05);
    EXPECT_NEAR(coef.at("x4"), 0.0, 0.05);
    // Exactly 0, not merely close: k and id are 0 in every record vector and so can explain
    // nothing of y.
    EXPECT_EQ(coef.at("k"), 0.0);
    EXPECT_EQ(coef.at("id"), 0.0);
    EXPECT_NEAR(m.getIntercept(c), kIntercept, 0.05);
    EXPECT_NEAR(m.getStdDev(c), kNoise, 0.03);
    EXPECT_DOUBLE_EQ(m.getVariance(c), m.getStdDev(c) * m.getStdDev(c));
    // Selection settles on one rank for all channels, while the coefficients are fitted per
    // channel.
    EXPECT_EQ(m.getKeptModel(c)->getModelRank(), rank);
  }
  for (int32_t i = 1; i <= rank; ++i) {
    EXPECT_EQ(m.getInputField(i), m.getExplanatoryField(m.getKeptModel(kChannels)->getFieldIndex(i)));
    EXPECT_EQ(m.getChannelCoefficient(1, i), m.getKeptModel(1)->getCoefficient(i));
  }

  // Once kept, the scores are the kept model's alone, and the score
  // figures are their sums.
  QELAXArray<QELAXModelScores> scores;
  m.getModelScores(scores, master.env);
  ASSERT_EQ(scores.getSize(), 1);
  // The intercept counts as a parameter beside the inputs.
  EXPECT_EQ(scores[1].getNumParameters(), rank + 1);
  double trnFit = 0.0, evalFit = 0.0, trnPts = 0.0, evalPts = 0.0;
  // Only the fold channels, 3 and up, enter the pooled scores. Figure 0 is the training fit over
  // the folds, figure 1 the evaluation fit over the folds, and figure 2 the evaluation of channel
  // 2 alone.
  for (int32_t c = 3; c <= kChannels; ++c) {
    trnFit += m.getKeptModel(c)->getTrnScore();
    evalFit += m.getKeptModel(c)->getEvalScore();
    trnPts += m.getKeptModel(c)->getTrnPts();
    evalPts += m.getKeptModel(c)->getEvalPts();
  }
  EXPECT_DOUBLE_EQ(scores[1].getFit(0), trnFit);
  EXPECT_DOUBLE_EQ(scores[1].getFit(1), evalFit);
  EXPECT_EQ(scores[1].getFit(2), m.getKeptModel(2)->getEvalScore());
  EXPECT_EQ(m.getScoreFit(0, master.env), trnFit);
  EXPECT_EQ(m.getScoreFit(1, master.env), evalFit);
  EXPECT_EQ(m.getScoreFit(2, master.env), m.getKeptModel(2)->getEvalScore());
  EXPECT_EQ(m.getScorePoints(0, master.env), trnPts);
  EXPECT_EQ(m.getScorePoints(1, master.env), evalPts);
  // Index 7 is answered with channel 2's points, just as index 2 is for the fit.
  EXPECT_EQ(m.getScorePoints(7, master.env), m.getKeptModel(2)->getEvalPts());
  // Every fold record is evaluated once.
  EXPECT_EQ(evalPts, 600.0);
  scores.deleteMemory(master.env);

  // A second selection changes nothing.
  const std::map<std::string, double> before = coefficientsByName(m, 1);
  // Candidate 1 is the model without inputs. Had the call taken effect, the number of inputs would
  // drop to 0, so an unchanged rank shows that a kept model stays.
  m.selectModelPrimitive(1, master.env);
  EXPECT_EQ(m.getNumInputFields(), rank);
  EXPECT_EQ(coefficientsByName(m, 1), before);
}

TEST_F(LinRegTest, OutputsPerChannelAndTheReport) {
  const std::vector<Record> records = seededRecords(8, 300);
  QELAXLinRegModel& m = train(records);
  // The outputs are made after training, because the number of result fields and their names rest
  // on the target and their values on the kept model.
  master.makeOutputs();
  QELAXField* predicted = m.getPredValField();
  QELAXField* stdDev = m.getPredValStdDevField();
  ASSERT_NE(predicted, nullptr);
  ASSERT_NE(stdDev, nullptr);
  EXPECT_STREQ(predicted->getName().text.c_str(), "Predicted_y");
  EXPECT_STREQ(stdDev->getName().text.c_str(), "StdDev_y");
  EXPECT_EQ(predicted->getActualChannelCount(), kChannels);
  EXPECT_EQ(master.map->getField(QELAXSymbol("Predicted_y")), predicted);

  const Record rec = seededRecords(9, 1)[0];
  master.load(rec, 5);
  m.computeOutputs(master.env);
  for (int32_t c = 1; c <= kChannels; ++c) {
    // The intercept plus the four products is the whole prediction, as k and id have no
    // coefficient. Each channel predicts the same record with its own fit.
    double expected = m.getIntercept(c);
    const std::map<std::string, double> coef = coefficientsByName(m, c);
    for (int32_t i = 0; i < 4; ++i) expected += coef.at("x" + std::to_string(i + 1)) * rec.x[i];
    // The fixed 1e-12 keeps the tolerance above 0 when the expected value is close to 0.
    EXPECT_NEAR(predicted->getValue(c), expected, 1e-12 * std::fabs(expected) + 1e-12) << c;
    EXPECT_EQ(stdDev->getValue(c), m.getStdDev(c));
  }
  EXPECT_TRUE(predicted->isDefined());
  EXPECT_FALSE(predicted->isMissing());
  EXPECT_EQ(predicted->getValueIndex(), -2);

  QELAXExportedOutputs exported;
  m.exportOutputFieldsPrimitive(exported, master.env);
  ASSERT_EQ(exported.getNumResultFields(), 2);
  EXPECT_EQ(exported.findResultField(master.field("y"), QELAXModelResultField::kPredicted,
                                     qelaxEmptyStr),
            predicted);
  EXPECT_EQ(exported.findResultField(master.field("y"), QELAXModelResultField::kStdDev,
                                     qelaxEmptyStr),
            stdDev);
  exported.reset(master.env);

  // The report: the tag cleared, three children, channel 1's figures.
  QELAXObjPtr<QELAXXMLTag> root;
  QELAX_NEW_OBJECT(QELAXXMLTag, root, master.env);
  QELAXXMLTag* tag = root->addChild(QELAXSymbol("ModelOutput"), master.env);
  // A leaf put there to be removed: if the report only added its parts, the tag would have four
  // children and not three.
  tag->addLeaf(QELAXSymbol("Old"), master.env);
  m.writeXMLOutput(tag, master.env);
  ASSERT_EQ(tag->getChildCount(), 3);
  EXPECT_EQ(tag->getChildren()[1].getName(), QELAXSymbol("InputParameters"));
  EXPECT_EQ(tag->getChildren()[2].getName(), QELAXSymbol("RunParameters"));
  EXPECT_EQ(tag->getChildren()[3].getName(), QELAXSymbol("AlgorithmOutput"));
  auto leaf = [&](const char* path) {
    EXPECT_TRUE(tag->findTagByLongName(QELAXSymbol(path), master.env)) << path;
    return std::string(tag->getTagByLongName(QELAXSymbol(path), master.env)->getValue().text.c_str());
  };
  std::ostringstream expectedCoef;
  // Built with the stream's default number format, six significant digits, with a blank between
  // values and none at the end. The report is compared as text, so a change of format there has to
  // be made here too.
  for (int32_t i = 1; i <= m.getNumInputFields(); ++i) {
    expectedCoef << (i > 1 ? " " : "") << m.getChannelCoefficient(1, i);
  }
  std::ostringstream intercept, deviation;
  intercept << m.getIntercept(1);
  deviation << m.getStdDev(1);
  EXPECT_EQ(leaf("AlgorithmOutput/Intercept"), intercept.str());
  EXPECT_EQ(leaf("AlgorithmOutput/CoefftInOrder"), expectedCoef.str());
  EXPECT_EQ(leaf("AlgorithmOutput/ModelStdDev"), deviation.str());
  root.reset(master.env);
}

TEST_F(LinRegTest, AKeptModelOfRankZeroPredictsItsIntercept) {
  const std::vector<Record> records = seededRecords(10, 200);
  QELAXLinRegModel& m = train(records);
  // Mode 7 fits again from the statistics held and selects nothing.
  ASSERT_TRUE(m.setMiningMode(7, master.env));
  // False means that no pass over the data is needed. The fit is made inside the call, so the
  // state goes straight to -7 without passing through 107.
  EXPECT_FALSE(m.beginDataScan(master.env));
  EXPECT_EQ(m.getModelState(), -7);
  // The earlier choice is gone, so the next selection starts from all candidates.
  EXPECT_EQ(m.getKeptModel(kChannels), nullptr);
  QELAXArray<QELAXModelScores> scores;
  m.getModelScores(scores, master.env);
  // The candidates run from rank 0 to the highest rank, one more than that rank.
  const int32_t candidates = m.getResultsChannels()[kChannels]->getMaxRank() + 1;
  ASSERT_GE(candidates, 4);
  ASSERT_EQ(scores.getSize(), candidates);
  // The scores count from 1 and the ranks from 0: entry r + 1 describes the model with r inputs
  // and so r + 1 parameters. Entry 1 is the intercept alone.
  for (int32_t r = 0; r < candidates; ++r) {
    EXPECT_EQ(scores[r + 1].getNumParameters(), r + 1);
    double evalFit = 0.0;
    for (int32_t c = 3; c <= kChannels; ++c)
      evalFit += m.getResultsChannels()[c]->getLSModel(r)->getEvalScore();
    EXPECT_DOUBLE_EQ(scores[r + 1].getFit(1), evalFit);
    EXPECT_EQ(scores[r + 1].getFit(2), m.getResultsChannels()[2]->getLSModel(r)->getEvalScore());
  }
  scores.deleteMemory(master.env);

  // Takes entry 1, the candidate of rank 0.
  m.selectModelPrimitive(1, master.env);
  EXPECT_EQ(m.getNumInputFields(), 0);
  EXPECT_TRUE(m.isConstantModel(master.env));
  master.makeOutputs();
  master.load(records[3], 3);
  m.computeOutputs(master.env);
  for (int32_t c = 1; c <= kChannels; ++c) {
    EXPECT_EQ(m.getPredValField()->getValue(c), m.getIntercept(c));
  }
  // The mean target of channel 1's training records.
  EXPECT_NEAR(m.getIntercept(1), m.getTrnChannels()[1]->getDataMean()[7], 1e-12);
  QELAXObjPtr<QELAXXMLTag> tag;
  QELAX_NEW_OBJECT(QELAXXMLTag, tag, master.env);
  m.writeXMLOutput(tag.get(), master.env);
  ASSERT_TRUE(tag->findTagByLongName(QELAXSymbol("AlgorithmOutput/CoefftInOrder"), master.env));
  // The tag is still written for a model without inputs; only its value is empty.
  EXPECT_STREQ(tag->getTagByLongName(QELAXSymbol("AlgorithmOutput/CoefftInOrder"), master.env)
                   ->getValue()
                   .text.c_str(),
               "");
  tag.reset(master.env);
  // Nothing changes a kept model.
  m.selectModelPrimitive(4, master.env);
  EXPECT_EQ(m.getNumInputFields(), 0);
  QELAXModelFieldsUsed used;
  m.getFieldsUsed(used, master.env);
  // Only the target is left, since no input was kept and this model has no weights.
  ASSERT_EQ(used.getSize(), 1);
  EXPECT_EQ(used.getField(1), master.field("y"));
  used.reset(master.env);
}

TEST_F(LinRegTest, EnoughDataAndDegreesOfFreedom) {
  QELAXLinRegModel& m = master.makeModel();
  EXPECT_FALSE(m.hasEnoughData());
  EXPECT_EQ(m.getMaxDegreesOfFreedom(), 0.0);
  ASSERT_TRUE(m.beginDataScan(master.env));
  // One record is loaded once and counted many times below. These checks depend on numbers of
  // points, not on values.
  master.load(seededRecords(11, 1)[0], 0);
  // Training points (100, 80, 60, 60) per channel, evaluation points 20
  // in each fold (channels 1 and 2 do not count).
  const int32_t trn[4] = {100, 80, 60, 60};
  for (int32_t c = 1; c <= kChannels; ++c) {
    // Record channel 0 equals no channel, so updateChannel always adds to the training statistics.
    for (int32_t i = 0; i < trn[c - 1]; ++i) QELAXLinRegModel::updateChannel(&m, c, 0, master.env);
    if (c >= 3)
      for (int32_t i = 0; i < 20; ++i) QELAXLinRegModel::updateChannel(&m, c, c, master.env);
  }
  EXPECT_EQ(m.getMaxDegreesOfFreedom(), 6.0);
  EXPECT_TRUE(m.hasEnoughData());

  // Four training points in one channel, or none to evaluate in a fold,
  // are not enough.
  QELAXLinRegModel& few = master.makeModel();
  ASSERT_TRUE(few.beginDataScan(master.env));
  for (int32_t c = 1; c <= kChannels; ++c) {
    // Channel 4 gets four points and the others five. Every fold also gets one evaluation point,
    // so the missing fifth point is the only obstacle.
    for (int32_t i = 0; i < (c == 4 ? 4 : 5); ++i) QELAXLinRegModel::updateChannel(&few, c, 0, master.env);
    if (c >= 3) QELAXLinRegModel::updateChannel(&few, c, c, master.env);
  }
  EXPECT_FALSE(few.hasEnoughData());
  // The fifth point in channel 4 turns the answer: five training points per channel and one
  // evaluation point per fold are enough.
  QELAXLinRegModel::updateChannel(&few, 4, 0, master.env);
  EXPECT_TRUE(few.hasEnoughData());
  QELAXLinRegModel& noEval = master.makeModel();
  ASSERT_TRUE(noEval.beginDataScan(master.env));
  for (int32_t c = 1; c <= kChannels; ++c) {
    for (int32_t i = 0; i < 5; ++i) QELAXLinRegModel::updateChannel(&noEval, c, 0, master.env);
  }
  // Fold 3 can be evaluated and fold 4 cannot. One empty fold is enough to refuse, although every
  // channel has its five training points.
  QELAXLinRegModel::updateChannel(&noEval, 3, 3, master.env);
  EXPECT_FALSE(noEval.hasEnoughData());
  EXPECT_EQ(noEval.getMaxDegreesOfFreedom(), 0.0);
}

TEST_F(LinRegTest, FieldsUsedSamplingAndCorrelations) {
  // Every registered input samples its values, the weights too.
  QELAXLinRegModel& m = master.makeModel(1, true);
  for (int32_t i = 1; i <= master.point->getNumFields(); ++i) {
    const QELAXField* f = master.point->getField(i);
    // The cast below is only valid for numeric fields, so the categorical k is passed over.
    if (f->getType() == QELAXField::kNumeric) {
      EXPECT_EQ(static_cast<const QELAXNumField*>(f)->getSampleFlag(), 1) << f->getName().text.c_str();
    }
  }
  EXPECT_TRUE(m.inputFieldAdded(master.field("x1"), QELAXModelInput::kExplanatory, master.env));

  // Correlations before any statistics: the names only.
  QELAXFieldCorrelations corr;
  m.fillFieldCorrelations(corr, master.env);
  // Six explanatory inputs and the target. The weights are inputs of this model too but take no
  // part in the correlations.
  ASSERT_EQ(corr.getNumFields(), 7);
  for (int32_t j = 1; j <= 6; ++j) {
    EXPECT_EQ(corr.getFieldName(j), m.getExplanatoryField(j)->getName());
  }
  EXPECT_EQ(corr.getFieldName(7), QELAXSymbol("y"));
  // Even the diagonal is marked as not computed while there are no statistics.
  for (double cell : corr.getCorrelations()) EXPECT_EQ(cell, QELAXFieldCorrelations::cvNotComputed);

  master.model.reset(master.env);
  QELAXLinRegModel& t = train(seededRecords(12, 400), true);
  t.fillFieldCorrelations(corr, master.env);
  const QELAXLSData& trn1 = *t.getTrnChannels()[1];
  for (int32_t a = 1; a <= 7; ++a) {
    // Visits each pair once, with a >= b. The diagonal is 1 by definition, also for id and k,
    // whose variance is 0 and would give no quotient.
    for (int32_t b = 1; b <= a; ++b) {
      double expected = 1.0;
      if (a != b) {
        const double vv = trn1.getCovariance(a, a) * trn1.getCovariance(b, b);
        expected = trn1.getCovariance(a, b);
        // For x1 and y, the variances are about 3 and 39.8 and the covariance about 6, so the
        // figure is 6 / sqrt(119.4), about 0.55.
        if (vv > 1.0) expected /= std::sqrt(vv);
        expected = std::fmin(1.0, std::fmax(0.0, expected));
      }
      EXPECT_DOUBLE_EQ(corr.correlationAt(a, b), expected) << a << "," << b;
    }
  }
  corr.reset(master.env);

  // The kept inputs with their usages, the target and the weights.
  QELAXModelFieldsUsed used;
  t.getFieldsUsed(used, master.env);
  // The three extra entries are the target and the two weights.
  EXPECT_EQ(used.getSize(), t.getNumInputFields() + 3);
  EXPECT_EQ(used.getUsage(used.indexOf(master.field("x3"))), QELAXModelInput::kExplanatoryOther);
  EXPECT_EQ(used.getUsage(used.indexOf(master.field("x1"))), QELAXModelInput::kExplanatory);
  EXPECT_EQ(used.getUsage(used.indexOf(master.field("y"))), QELAXModelInput::kTarget);
  EXPECT_EQ(used.getUsage(used.indexOf(master.field("w"))), QELAXModelInput::kCaseWeight);
  EXPECT_EQ(used.getUsage(used.indexOf(master.field("v"))), QELAXModelInput::kInvVarWeight);
  // Positions count from 1, so 0 means that the field is not used.
  EXPECT_EQ(used.indexOf(master.field("k")), 0);
  used.reset(master.env);

  // Pruning drops the unused inputs and the statistics; the fit stays.
  const double intercept = t.getIntercept(1);
  // Works only one way: without statistics the model can still predict and be written, but
  // hasEnoughData becomes false.
  t.pruneInputFields(master.env);
  EXPECT_EQ(t.getTrnChannels().getSize(), 0);
  EXPECT_EQ(t.getEvalChannels().getSize(), 0);
  EXPECT_EQ(t.getExplanatoryFieldIndex(master.field("k")), 0);
  EXPECT_EQ(t.getExplanatoryFieldIndex(master.field("id")), 0);
  EXPECT_GT(t.getExplanatoryFieldIndex(master.field("x1")), 0);
  EXPECT_EQ(t.getIntercept(1), intercept);
  EXPECT_FALSE(t.hasEnoughData());
  // The kept models name their fields at their new positions, so the
  // pruned model reads back from a stream with the same fit.
  for (int32_t c = 1; c <= kChannels; ++c) {
    const QELAXLSModel& kept = *t.getKeptModel(c);
    for (int32_t i = 1; i <= kept.getModelRank(); ++i) {
      // With id gone from the first position, an index that still meant x1 as input 2 would now
      // name another field or none, so the indexes must move along with the inputs.
      EXPECT_EQ(t.getExplanatoryField(kept.getFieldIndex(i)), t.getInputField(i)) << c << "," << i;
    }
  }
  QELAXObjPtr<QELAXModel> copy;
  std::istringstream in(qelaxToAscii(master.model));
  QELAXAsciiStreamReader reader(in);
  master.map->registerBackPtr(reader, master.env);
  qelaxRead(reader, copy, master.env);
  ASSERT_NE(copy.get(), nullptr);
  const QELAXLinRegModel& back = static_cast<const QELAXLinRegModel&>(*copy);
  EXPECT_EQ(back.getNumExplanatoryFields(), t.getNumExplanatoryFields());
  for (int32_t c = 1; c <= kChannels; ++c) {
    // Compared exactly, so the text form has to carry doubles at full precision.
    EXPECT_EQ(coefficientsByName(back, c), coefficientsByName(t, c));
    EXPECT_EQ(back.getIntercept(c), t.getIntercept(c));
  }
  copy.reset(master.env);
}

// ---------------------------------------------------------------------------
// Modes and refusals
// ---------------------------------------------------------------------------

TEST_F(LinRegTest, ModesOutsideOneToNineAndWrongStatesAreFatal) {
  QELAXLinRegModel& m = master.makeModel();
  // 0 and 10 are the neighbours of the valid range. -1 is a state that a finished mode 1 leaves
  // behind, but not a mode.
  for (int32_t mode : {0, 10, -1}) {
    SCOPED_TRACE(mode);
    const std::string out = qelaxExpectFatal([&] { m.setMiningMode(mode, master.env); });
    EXPECT_NE(out.find("Invalid Model State"), std::string::npos) << out;
    // A refused mode must not touch the state, which is still that of the mode set by makeModel.
    EXPECT_EQ(m.getModelState(), 1);
  }
}

TEST_F(LinRegTest, ModesWithoutAPassAndEndOfScanStates) {
  const std::vector<Record> records = seededRecords(13, 200);
  QELAXLinRegModel& m = train(records);
  const int32_t rank = m.getNumInputFields();
  // Modes 3 and 6 select from the results held (a kept model stays).
  for (int32_t mode : {3, 6}) {
    ASSERT_TRUE(m.setMiningMode(mode, master.env));
    // No pass, so the state is already the finished one when the call returns.
    EXPECT_FALSE(m.beginDataScan(master.env));
    EXPECT_EQ(m.getModelState(), -mode);
    EXPECT_EQ(m.getNumInputFields(), rank);
  }
  // The end of a scan in a state without a pass is fatal.
  ASSERT_TRUE(m.setMiningMode(4, master.env));
  ASSERT_TRUE(m.beginDataScan(master.env));
  master.feed(records, 0, 50);
  EXPECT_TRUE(m.endDataScan(0, master.env));
  EXPECT_EQ(m.getModelState(), -4);
  const std::string text = qelaxToAscii(master.model);
  std::string edited = text;
  // 15 is the length of the text replaced. State 103 can be read back, but it is a state in which
  // no pass runs, so only the call to endDataScan below is refused.
  edited.replace(edited.find("ivModelState -4"), 15, "ivModelState 103");
  QELAXObjPtr<QELAXModel> copy;
  {
    std::istringstream in(edited);
    QELAXAsciiStreamReader reader(in);
    master.map->registerBackPtr(reader, master.env);
    qelaxRead(reader, copy, master.env);
  }
  const std::string out = qelaxExpectFatal([&] { copy->endDataScan(0, master.env); });
  EXPECT_NE(out.find("Invalid Model State"), std::string::npos) << out;
  copy.reset(master.env);
}

TEST_F(LinRegTest, ASecondTargetIsRefusedWhenTheScanBegins) {
  QELAXLinRegModel& m = master.makeModel();
  // addInputField accepts a second target, as the count of 2 shows. The rule of one target is
  // enforced only when the scan begins.
  m.addInputField(master.field("w"), QELAXModelInput::kTarget, master.map.get(), master.env);
  ASSERT_EQ(m.getNumTargetFields(), 2);
  const std::string out = qelaxExpectFatal([&] { m.beginDataScan(master.env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: A linear regression model needs exactly one target field"),
            std::string::npos)
      << out;
  // The refusal comes before the channels are set up, so no half-prepared statistics remain.
  EXPECT_EQ(m.getTrnChannels().getSize(), 0);
}

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

TEST_F(LinRegTest, ScanResultsCarryOnlyTheStatistics) {
  const std::vector<Record> records = seededRecords(14, 200);
  QELAXLinRegModel& m = train(records);
  master.makeOutputs();
  {
    // Records the keys and values that are written, so the test can tell which members a scan
    // result holds and in what order.
    QELAXRecordingWriter writer(QELAXObjWriter::kModeScanResults);
    m.write(writer, master.env);
    std::string items;
    for (const std::string& item : writer.items) items += item + "\n";
    EXPECT_NE(items.find("K:ivModelState"), std::string::npos) << items;
    const size_t eval = items.find("K:ivEvalChannels");
    const size_t trn = items.find("K:ivTrnChannels");
    EXPECT_NE(eval, std::string::npos);
    // Evaluation statistics come before training statistics, in the order of the member keys.
    EXPECT_LT(eval, trn);
    EXPECT_EQ(items.find("K:ivResultsChannels"), std::string::npos) << items;
    EXPECT_EQ(items.find("K:ivInputFields"), std::string::npos);
    EXPECT_EQ(items.find("K:ivPredValFieldPtr"), std::string::npos);
  }
  // Reading a scan result into a trained model leaves its fit as it was.
  const std::string bytes = qelaxToBinary(m, QELAXObjWriter::kModeScanResults);
  QELAXObjPtr<QELAXModel> copy = m.cloneModel(master.env);
  QELAXLinRegModel& c = static_cast<QELAXLinRegModel&>(*copy);
  // The clone refers to the same output fields as the original and makes none of its own.
  EXPECT_EQ(c.getPredValField(), m.getPredValField());
  {
    std::istringstream in(bytes);
    QELStreamBlobReader blob(in);
    QELAXBinObjReader reader(blob);
    master.map->registerBackPtr(reader, master.env);
    // Reads into the existing object and not into a new one. Members that a scan result does not
    // carry must keep their values, which is what lets a result be read into a model that already
    // has a fit and outputs.
    qelaxRead(reader, c, master.env);
  }
  EXPECT_EQ(c.getNumInputFields(), m.getNumInputFields());
  EXPECT_EQ(coefficientsByName(c, 1), coefficientsByName(m, 1));
  EXPECT_EQ(c.getPredValField(), m.getPredValField());
  EXPECT_EQ(c.getPredValStdDevField(), m.getPredValStdDevField());
  copy.reset(master.env);
}

TEST_F(LinRegTest, WholeModelsRoundTripInBothForms) {
  const std::vector<Record> records = seededRecords(15, 300);
  QELAXLinRegModel& m = train(records, true);
  master.makeOutputs();
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "binary" : "ascii");
    const std::string text = form == 0 ? qelaxToBinary(master.model) : qelaxToAscii(master.model);
    QELAXObjPtr<QELAXModel> copy;
    std::istringstream in(text);
    if (form == 0) {
      // The blob reader must outlive the object reader that draws on it, so both stay in this
      // branch until the read is done.
      QELStreamBlobReader blob(in);
      QELAXBinObjReader reader(blob);
      master.map->registerBackPtr(reader, master.env);
      qelaxRead(reader, copy, master.env);
    } else {
      QELAXAsciiStreamReader reader(in);
      master.map->registerBackPtr(reader, master.env);
      qelaxRead(reader, copy, master.env);
    }
    ASSERT_NE(copy.get(), nullptr);
    const QELAXLinRegModel& c = static_cast<const QELAXLinRegModel&>(*copy);
    EXPECT_EQ(c.getNumInputFields(), m.getNumInputFields());
    // Compares pointers: the copy must use the very fields of this data point, not fields that
    // merely look the same.
    for (int32_t i = 1; i <= m.getNumInputFields(); ++i) EXPECT_EQ(c.getInputField(i), m.getInputField(i));
    EXPECT_EQ(c.getPredValField(), m.getPredValField());
    EXPECT_EQ(c.getPredValStdDevField(), m.getPredValStdDevField());
    EXPECT_EQ(c.getCaseWeightField(), master.field("w"));
    for (int32_t ch = 1; ch <= kChannels; ++ch) {
      EXPECT_EQ(coefficientsByName(c, ch), coefficientsByName(m, ch));
      EXPECT_EQ(c.getIntercept(ch), m.getIntercept(ch));
      EXPECT_EQ(c.getTrnChannels()[ch]->getNumDataPoints(), m.getTrnChannels()[ch]->getNumDataPoints());
      EXPECT_EQ(c.getTrnChannels()[ch]->getEnvGlobalVector(), m.getTrnChannels()[ch]->getEnvGlobalVector());
    }
    copy.reset(master.env);
  }
}

// Edits a model's text form and reads it back (fatal paths).
class LinRegStreamCheckTest : public LinRegTest {
 protected:
  // Returns the text from the first `from` up to, but not including, the next `to`. If `from` is
  // absent, the expectation is recorded and substr then throws, so the test stops there.
  static std::string section(const std::string& text, const std::string& from,
                             const std::string& to) {
    const size_t a = text.find(from);
    const size_t b = text.find(to, a);
    EXPECT_NE(a, std::string::npos) << from;
    EXPECT_NE(b, std::string::npos) << to;
    return text.substr(a, b - a);
  }
  std::string readFatal(const std::string& text) {
    // The copy and the reader live inside the call that is expected to fail, so nothing half read
    // reaches the test. The result is the text of the failure.
    return qelaxExpectFatal([&] {
      QELAXObjPtr<QELAXModel> copy;
      std::istringstream in(text);
      QELAXAsciiStreamReader reader(in);
      master.map->registerBackPtr(reader, master.env);
      qelaxRead(reader, copy, master.env);
    });
  }
};

TEST_F(LinRegStreamCheckTest, ModelsFromAStreamAreCheckedBeforeUse) {
  const std::vector<Record> records = seededRecords(16, 200);
  QELAXLinRegModel& m = train(records);
  const std::string trained = qelaxToAscii(master.model);

  // A model of another channel count: the reading environment's count
  // decides what the model holds.
  setGlobalNumChannels(5, master.env);
  // The text holds statistics of 4 channels while the environment now says 5.
  std::string out = readFatal(trained);
  EXPECT_NE(out.find("PROBABLE CAUSE: Linear regression model read from a stream: its "
                     "statistics are not one per channel"),
            std::string::npos)
      << out;
  // Put back at once, since the later cases are about other faults and would otherwise stop at
  // this check.
  setGlobalNumChannels(kChannels, master.env);

  // Statistics of fewer fields than the inputs: another model's fields.
  QELAXLinRegModel& small = master.makeModel();
  // Leaves two inputs, y and x1, so that the input section of this model can be grafted onto the
  // trained one's text.
  small.clearInputFields(master.env);
  small.addInputField(master.field("y"), QELAXModelInput::kTarget, master.map.get(), master.env);
  small.addInputField(master.field("x1"), QELAXModelInput::kExplanatory, master.map.get(), master.env);
  const std::string smallText = qelaxToAscii(master.model);
  const std::string smallInputs = section(smallText, "ivExplanatoryFields", "ivCaseWeightFieldPtr");
  const std::string inputs = section(trained, "ivExplanatoryFields", "ivCaseWeightFieldPtr");
  std::string edited = trained;
  // The statistics still have 7 cells per record but the inputs now account for 2, one explanatory
  // and the target.
  edited.replace(edited.find(inputs), inputs.size(), smallInputs);
  out = readFatal(edited);
  EXPECT_NE(out.find("channel statistics that do not hold one cell per explanatory and target "
                     "field"),
            std::string::npos)
      << out;

  // Without statistics the fitted models' field indexes must still lie
  // within the explanatory inputs.
  master.model.reset(master.env);
  QELAXLinRegModel& fitted = train(records);
  // With the statistics gone, the check on their size has nothing to compare, and the read gets as
  // far as the check on the fitted models.
  fitted.releaseTrainingData(master.env);
  const std::string released = qelaxToAscii(master.model);
  edited = released;
  edited.replace(edited.find(section(released, "ivExplanatoryFields", "ivCaseWeightFieldPtr")),
                 section(released, "ivExplanatoryFields", "ivCaseWeightFieldPtr").size(),
                 smallInputs);
  // One explanatory input is left, while the trained models also name higher positions.
  out = readFatal(edited);
  EXPECT_NE(out.find("PROBABLE CAUSE: Linear regression model read from a stream: a fitted "
                     "model's "),
            std::string::npos)
      << out;

  // The kept model's input fields must match its rank.
  edited = released;
  const std::string fields = section(released, "ivInputFields", "ivPredValFieldPtr");
  // An empty array in the text form: no input fields beside a kept model that has a rank above 0.
  edited.replace(edited.find(fields), fields.size(), "ivInputFields\nBeginArraySize -0\nEndArray\n");
  out = readFatal(edited);
  EXPECT_NE(out.find("the kept model's input fields do not match its rank"), std::string::npos)
      << out;

  // A scanning model needs its statistics.
  QELAXLinRegModel& scanning = master.makeModel();
  ASSERT_TRUE(scanning.beginDataScan(master.env));
  // Drops the statistics but leaves the state at 101, a combination that the reader has to refuse
  // because the next record would have nowhere to go.
  scanning.releaseTrainingData(master.env);
  out = readFatal(qelaxToAscii(master.model));
  EXPECT_NE(out.find("a scanning model without channel statistics"), std::string::npos) << out;
  (void)m;
}

// ---------------------------------------------------------------------------
// Merging
// ---------------------------------------------------------------------------

// Kept rank, coefficients, intercepts, deviations and scores of two
// models agree.
void expectSameFit(const QELAXLinRegModel& a, const QELAXLinRegModel& b, int32_t channels,
                   QELAXEnv* env) {
  // ASSERT leaves only this helper, not the test that called it. It also keeps the loops below
  // from reading past the shorter model.
  ASSERT_EQ(a.getNumInputFields(), b.getNumInputFields());
  for (int32_t i = 1; i <= a.getNumInputFields(); ++i) {
    EXPECT_EQ(a.getInputField(i)->getName(), b.getInputField(i)->getName()) << i;
  }
  for (int32_t c = 1; c <= channels; ++c) {
    SCOPED_TRACE(c);
    const QELAXLSModel& ka = *a.getKeptModel(c);
    const QELAXLSModel& kb = *b.getKeptModel(c);
    ASSERT_EQ(ka.getModelRank(), kb.getModelRank());
    for (int32_t i = 1; i <= ka.getModelRank(); ++i) {
      EXPECT_EQ(ka.getFieldIndex(i), kb.getFieldIndex(i));
      // Sums added in another order round differently, so fitted figures agree to 1e-9 only. Field
      // indexes and points are whole numbers and must match exactly.
      EXPECT_TRUE(near(ka.getCoefficient(i), kb.getCoefficient(i), 1e-9))
          << ka.getCoefficient(i) << " " << kb.getCoefficient(i);
    }
    EXPECT_TRUE(near(ka.getIntercept(), kb.getIntercept(), 1e-9));
    EXPECT_TRUE(near(ka.getModelStdDev(), kb.getModelStdDev(), 1e-9));
    EXPECT_TRUE(near(ka.getTrnScore(), kb.getTrnScore(), 1e-9));
    EXPECT_TRUE(near(ka.getEvalScore(), kb.getEvalScore(), 1e-9));
    EXPECT_EQ(ka.getTrnPts(), kb.getTrnPts());
    EXPECT_EQ(ka.getEvalPts(), kb.getEvalPts());
  }
  for (int32_t s = 0; s < 3; ++s) {
    EXPECT_TRUE(near(a.getScoreFit(s, env), b.getScoreFit(s, env), 1e-9)) << s;
    EXPECT_EQ(a.getScorePoints(s, env), b.getScorePoints(s, env)) << s;
  }
}

TEST_F(LinRegTest, ModeTwoPartsJoinedByMergeModelAgreeWithOneModel) {
  const std::vector<Record> records = seededRecords(17, 600);
  QELAXLinRegModel& whole = train(records, true);
  // Moves the finished model out of the process, because makeModel below puts a new one in its
  // place. The reference `whole` stays valid, as the object itself does not move.
  QELAXObjPtr<QELAXModel> wholeHolder = std::move(master.model);

  // Blocks of 150, 240 and 210 rows. Their uneven sizes would expose a merge that gave every part
  // the same share.
  const int32_t bounds[4] = {0, 150, 390, 600};
  std::vector<QELAXObjPtr<QELAXModel>> parts;
  for (int32_t p = 0; p < 3; ++p) {
    QELAXLinRegModel& part = master.makeModel(QELAXModel::TrainForMerging, true);
    ASSERT_TRUE(part.beginDataScan(master.env));
    // feed works with absolute row numbers, so each row falls into the same fold as in the single
    // run. Without that the fold statistics could not agree.
    master.feed(records, bounds[p], bounds[p + 1]);
    ASSERT_TRUE(part.endDataScan(0, master.env));
    EXPECT_EQ(part.getModelState(), -2);
    // Each part has already fitted and kept a model of its own from its share of the rows.
    EXPECT_NE(part.getKeptModel(1), nullptr);
    parts.push_back(std::move(master.model));
  }
  QELAXLinRegModel& joined = static_cast<QELAXLinRegModel&>(*parts[0]);
  // The parts are joined into the first one. Agreement with the single model means that the fit is
  // made again from the joined statistics; averaging three separate fits would not give it.
  EXPECT_TRUE(joined.mergeModel(*parts[1], master.env));
  EXPECT_TRUE(joined.mergeModel(*parts[2], master.env));
  expectSameFit(joined, whole, kChannels, master.env);
  for (QELAXObjPtr<QELAXModel>& p : parts) p.reset(master.env);
  wholeHolder.reset(master.env);
}

TEST_F(LinRegTest, MergingStatisticsOfOtherChannelCountsIsAnAssertion) {
  QELAXLinRegModel& m = master.makeModel();
  ASSERT_TRUE(m.beginDataScan(master.env));
  // Keeps the scanning model alive while makeModel builds a second one. The first holds statistics
  // of 4 channels, the second has not begun a scan and holds none.
  QELAXObjPtr<QELAXModel> held = std::move(master.model);
  QELAXLinRegModel& empty = master.makeModel();
  const std::string out = qelaxExpectFatal([&] { m.merge(&empty, master.env); });
  EXPECT_NE(out.find("PROBABLE CAUSE: Merged linear regression models hold statistics of "
                     "different channel counts"),
            std::string::npos)
      << out;
  held.reset(master.env);
}

TEST_F(LinRegTest, ScoreFiguresNeedTheChannelsResults) {
  QELAXLinRegModel& m = master.makeModel();
  const std::string out = qelaxExpectFatal([&] { m.getScoreFit(1, master.env); });
  EXPECT_NE(out.find("ASSERTION FAILED (ivResultsChannels.getSize() == numChannels"),
            std::string::npos)
      << out;
  // Nothing to score: the framework reports the empty vector.
  ASSERT_TRUE(m.setMiningMode(3, master.env));
  // Mode 3 selects from results that are already held, and a new model has none.
  const std::string none = qelaxExpectFatal([&] { m.beginDataScan(master.env); });
  EXPECT_NE(none.find("Model scores vector not initialized by derived class"), std::string::npos)
      << none;
}

TEST_F(LinRegTest, CopiesResetAndAccounting) {
  const std::vector<Record> records = seededRecords(18, 200);
  QELAXLinRegModel& m = train(records);
  master.makeOutputs();
  // Every data scan made enters the environment's serial-number table,
  // which keeps its size: one clone made and released first.
  m.cloneModel(master.env).reset(master.env);
  // Taken after the first clone has come and gone, so that only memory which the steps below fail
  // to give back can make a difference.
  const int64_t before = master.env->ivAllocatedBytes;
  QELAXObjPtr<QELAXModel> clone = m.cloneModel(master.env);
  const QELAXLinRegModel& c = static_cast<const QELAXLinRegModel&>(*clone);
  expectSameFit(c, m, kChannels, master.env);
  EXPECT_EQ(c.getPredValField(), m.getPredValField());
  // The statistics are copied, not shared, so clearing the clone below cannot affect the original.
  EXPECT_NE(c.getTrnChannels()[1].get(), m.getTrnChannels()[1].get());
  // A model cannot be transferred.
  QELAXObjPtr<QELAXModel> other = m.newModelWithSameInputs(master.env);
  const std::string out = qelaxExpectFatal([&] { other->transferFrom(clone.get(), master.env); });
  EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos);
  other.reset(master.env);
  // clearInputFields keeps the fit's fields, drops statistics and results.
  clone->clearInputFields(master.env);
  EXPECT_EQ(c.getTrnChannels().getSize(), 0);
  EXPECT_EQ(c.getResultsChannels().getSize(), 0);
  EXPECT_EQ(c.getNumExplanatoryFields(), 0);
  // The output fields belong with the fit and stay.
  EXPECT_EQ(c.getPredValField(), m.getPredValField());
  clone.reset(master.env);
  // Equal to the byte: whatever the clone and the second model took has been returned.
  EXPECT_EQ(master.env->ivAllocatedBytes, before);
}

// ---------------------------------------------------------------------------
// Several processes
// ---------------------------------------------------------------------------

// A training pass split over `processes` simulated processes, each in an
// environment of its own: the master writes the request, every worker
// reads it (environment, data point, model) and scans its block of the
// rows, the result streams are merged in the order of the process tree
// and the master merges the outcome into its own objects, then ends the
// fields' and the model's scans.
class LinRegProcessTest : public testing::Test {
 protected:
  // Returns the master with its finished model. The caller owns it and has to release it.
  std::unique_ptr<Process> run(int32_t processes, const std::vector<Record>& records,
                               int32_t channels) {
    std::unique_ptr<Process> master(new Process());
    master->enter();
    setGlobalNumChannels(channels, master->env);
    master->build();
    QELAXLinRegModel& m = master->makeModel(1, true);
    master->beginFieldScans();
    EXPECT_TRUE(m.beginDataScan(master->env));
    // Written after beginDataScan, so the workers read a model that is already scanning and offers
    // its record routine.
    const std::string requestBytes = qelaxSimRequest(*master, 0);

    std::vector<std::unique_ptr<Process>> workers;
    // The master is process 0 and scans a block itself, so workers start at 1, and a run of one
    // process has none.
    for (int32_t rank = 1; rank < processes; ++rank) workers.emplace_back(new Process());
    qelaxSimSplitPass(
        *master, workers, requestBytes, 0, int32_t(records.size()),
        [channels](Process& w, std::stringstream& in) {
          EXPECT_EQ(QELAXScanRequest::read(in, *w.env, w.point, w.map, w.model, w.evaluation(), w.env),
                    0);
          // The count was set on the master only and has to arrive with the request, since the
          // model's statistics are read one per channel.
          EXPECT_EQ(getFieldGlobalVars(w.env)->ivGlobalNumChannels, channels);
        },
        [&records](Process& p, int32_t first, int32_t last) { p.feed(records, first, last); });
    // Their results are part of the master's objects by now, so the workers can go before the
    // scans are ended.
    for (std::unique_ptr<Process>& w : workers) w->release();
    master->endFieldScans();
    EXPECT_TRUE(m.endDataScan(0, master->env));
    return master;
  }
};

TEST_F(LinRegProcessTest, OneTwoAndThreeProcessesGiveTheSameModel) {
  // Three folds: rows 0, 1, 2 go to channels 3, 4, 5. The category has the same period, so each
  // fold sees a single one, which does no harm because y does not depend on k.
  const int32_t channels = 5;
  // More records than a numeric distribution's sample holds.
  const std::vector<Record> records = seededRecords(19, 4000);
  std::unique_ptr<Process> one = run(1, records, channels);
  const QELAXLinRegModel& reference = one->lr();
  // Makes sure that a real fit is compared; two models without inputs would agree too easily.
  EXPECT_GE(reference.getNumInputFields(), 3);
  for (int32_t processes : {2, 3}) {
    SCOPED_TRACE(processes);
    std::unique_ptr<Process> p = run(processes, records, channels);
    expectSameFit(p->lr(), reference, channels, p->env);
    // Every field sampled its values on every process and the merged
    // distributions cut the same bins.
    for (const char* name : {"x1", "y", "w", "id"}) {
      const QELAXNumFieldDist* a = static_cast<QELAXNumField*>(p->field(name))->getNumFieldDist();
      const QELAXNumFieldDist* b = static_cast<QELAXNumField*>(one->field(name))->getNumFieldDist();
      // With a single bin the comparison of the edges would show little.
      ASSERT_GT(b->getNumBins(), 1) << name;
      ASSERT_EQ(a->getNumBins(), b->getNumBins()) << name;
      for (int32_t i = 1; i <= a->getNumBins(); ++i) {
        // Exact, although the rows were sampled by several processes: the cuts may not depend on
        // how the rows were divided.
        EXPECT_EQ(a->getBin(i).getLoEnd(), b->getBin(i).getLoEnd()) << name << " " << i;
      }
    }
    const QELAXCatFieldDist* ka = static_cast<QELAXCatField*>(p->field("k"))->getCatFieldDist();
    const QELAXCatFieldDist* kb = static_cast<QELAXCatField*>(one->field("k"))->getCatFieldDist();
    ASSERT_EQ(ka->getNumCategories(), 3);
    ASSERT_EQ(ka->getNumCategories(), kb->getNumCategories());
    for (int32_t i = 1; i <= ka->getNumCategories(); ++i) {
      EXPECT_EQ(ka->getCategory(i).getValue(), kb->getCategory(i).getValue());
      // 4000 rows over three categories: 1334 for the first and 1333 for each of the others,
      // however many processes counted them.
      EXPECT_EQ(ka->getCategory(i).getCount(), kb->getCategory(i).getCount());
    }
    // The same predictions.
    p->enter();
    p->makeOutputs();
    one->enter();
    one->makeOutputs();
    for (int32_t row : {0, 17, 444}) {
      // The two processes take turns on the same row, so each is entered before its own objects
      // are used.
      p->enter();
      p->load(records[size_t(row)], row);
      p->lr().computeOutputs(p->env);
      one->enter();
      one->load(records[size_t(row)], row);
      one->lr().computeOutputs(one->env);
      for (int32_t c = 1; c <= channels; ++c) {
        EXPECT_TRUE(near(p->lr().getPredValField()->getValue(c),
                         one->lr().getPredValField()->getValue(c), 1e-9));
      }
    }
    // The reference process is used again for the next process count, where makeOutputs is called
    // once more, so its outputs are dropped here. Those of p go with its release.
    one->outputs.reset(one->env);
    p->release();
  }
  one->release();
}

}  // namespace
