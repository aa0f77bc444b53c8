// Shared helpers of the boosting-stage and transform-regression tests: a
// simulated process (its own environment, data point, field-name map and
// model) over seeded records with a continuous and a binary target, passes
// framed as the run control frames them, and whole trainings split over
// several simulated processes (qelaxResidSplitPass of
// qelax_tregresid_testkit.h: real request and result streams, merges in
// the order of the process tree; workers keep their data point and map and
// build the model from each request, as the run control's do), and a
// residual model with scripted behaviour. Include in one source file of a
// test program (it defines the scripted model's type record).
#ifndef QELAX_BOOST_TESTKIT_H
#define QELAX_BOOST_TESTKIT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qelax_catfield.h"
#include "qelax_datapoint.h"
#include "qelax_fieldio.h"
#include "qelax_fieldsused.h"
#include "qelax_liftdata.h"
#include "qelax_modeloutput.h"
#include "qelax_modelsenst.h"
#include "qelax_numfield.h"
#include "qelax_resultfield.h"
#include "qelax_tregresid_testkit.h"

// A record: numeric x1 (a strong nonlinear effect), x2 (a quadratic one),
// x3 (none), categorical k (offsets), s (+1 on even rows, -1 on odd
// ones), the weights w (case) and v (inverse variance), the row number ln,
// the continuous target y and the binary target b.
struct QELAXBoostRecord {
  double x1, x2, x3, s, w, v, ln, y, b;
  std::string k;
};

// The part of y and of b's score that x1 and x2 explain.
inline double qelaxBoostSignal(double x1, double x2) { return qelaxResidF1(x1) + 3.0 * x2 * x2; }

// Continuous values only: no two records share an input value, so sorted
// orders and segment boundaries do not hang on rounding.
inline std::vector<QELAXBoostRecord> qelaxBoostRecords(uint32_t seed, int32_t count) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> x1(0.0, 30.0);
  std::uniform_real_distribution<double> x2(-2.0, 2.0);
  std::uniform_real_distribution<double> x3(0.0, 10.0);
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int32_t> k(0, 5);
  std::normal_distribution<double> noise(0.0, 0.5);
  static const char* const names[] = {"a", "b", "c", "d", "e", "f"};
  std::vector<QELAXBoostRecord> out;
  for (int32_t r = 0; r < count; ++r) {
    QELAXBoostRecord rec;
    rec.x1 = x1(gen);
    rec.x2 = x2(gen);
    rec.x3 = x3(gen);
    rec.k = names[k(gen)];
    rec.s = r % 2 == 0 ? 1.0 : -1.0;
    rec.w = weight(gen);
    rec.v = weight(gen);
    rec.ln = double(r + 1);
    const double signal = qelaxBoostSignal(rec.x1, rec.x2);
    rec.y = signal + qelaxResidG(rec.k) + noise(gen);
    // Positive about half the time, more often where the signal is high.
    const double score = (signal - 14.0) / 4.0;
    rec.b = unit(gen) < 1.0 / (1.0 + std::exp(-score)) ? 1.0 : 0.0;
    out.push_back(rec);
  }
  return out;
}

// ---------------------------------------------------------------------------
// A residual model with scripted behaviour
// ---------------------------------------------------------------------------

// Trains for as many passes as its target's name is given in passes() (one
// when it is not named), predicts the value of its first explanatory input
// on every channel into its "Predicted_" field, answers isConstantModel as
// constant() says and scores itself with score(). The header defines its
// type record: include it in one source file of a test program.
class QELAXScriptedResidualModel : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXScriptedResidualModel, QELAXModel)

 public:
  static std::map<std::string, int32_t>& passes() {
    static std::map<std::string, int32_t> script;
    return script;
  }
  static bool& constant() {
    static bool answer = false;
    return answer;
  }
  // Points, fit and variance of score records 0, 1 and 2.
  static std::vector<double>& score() {
    static std::vector<double> records = {0.0, 0.0, 0.0, 10.0, 5.0, 1.0, 0.0, 0.0, 0.0};
    return records;
  }

  QELAXScriptedResidualModel() {}
  ~QELAXScriptedResidualModel() override {}
  void reset(QELAX_ENV_DECL) override {
    ivPrediction = nullptr;
    ivPassesDone = 0;
    QELAXModel::reset(QELAX_ENV);
  }

  static void countRecord(QELAXDataScan* scan, int32_t, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ++static_cast<QELAXScriptedResidualModel*>(scan)->ivRecords;
  }
  static void countChannel(QELAXDataScan* scan, int32_t channel, int32_t, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    if (channel == 1) ++static_cast<QELAXScriptedResidualModel*>(scan)->ivRecords;
  }
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override {
    return isScanning() ? &countRecord : nullptr;
  }
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override {
    return isScanning() ? &countChannel : nullptr;
  }
  void createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) override {
    ivPrediction = outputs.addResultField(getTargetField(1), QELAXModelResultField::kPredicted,
                                          qelaxEmptyStr, QELAX_ENV);
  }
  void setFieldNameMap(QELAXFieldNameMap*) override {}
  bool setMiningModePrimitive(int32_t, QELAXModel*, const QELAXModelInput*,
                              QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    return true;
  }
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ivPassesDone = 0;
    return true;
  }
  bool endDataScanPrimitive(int32_t, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    const std::string name = getTargetField(1)->getName().text.c_str();
    const auto it = passes().find(name);
    return ++ivPassesDone >= (it != passes().end() ? it->second : 1);
  }
  bool hasEnoughData() const override { return true; }
  double getMaxDegreesOfFreedom() const override { return 1.0; }
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override {
    scores.setSize(1, QELAX_ENV);
    for (int32_t r = 0; r < 3; ++r) {
      scores[1].update(r, score()[size_t(3 * r)], score()[size_t(3 * r + 1)],
                       score()[size_t(3 * r + 2)]);
    }
  }
  double getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return score()[size_t(3 * scoreChannel + 1)];
  }
  double getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return score()[size_t(3 * scoreChannel)];
  }
  bool isConstantModel(QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return constant();
  }
  void selectModelPrimitive(int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void pruneInputsPrimitive(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void computeOutputs(QELAX_ENV_DECL) override {
    for (int32_t c = getNumChannels(); c >= 1; --c) computeChannelOutput(c, QELAX_ENV);
  }
  void computeChannelOutput(int32_t channel, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ivPrediction->setChannelValue(channel, getExplanatoryField(1)->getValue(channel));
  }
  void getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const override {
    fieldsUsed.addField(getExplanatoryField(1), getExplanatoryUsage(1), QELAX_ENV);
  }

  int32_t ivPassesDone = 0;
  int32_t ivRecords = 0;
  QELAXField* ivPrediction = nullptr;
};

QELAX_OBJECT_IMPLEMENT(QELAXScriptedResidualModel)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXScriptedResidualModel)

// Captures standard output for its lifetime (copies of models print a line
// each), released on every way out of a test; what an error printed on the
// way out is shown.
class QELAXQuietStdout {
 public:
  QELAXQuietStdout() : ivExceptions(std::uncaught_exceptions()) {
    testing::internal::CaptureStdout();
  }
  ~QELAXQuietStdout() {
    const std::string text = testing::internal::GetCapturedStdout();
    if (std::uncaught_exceptions() > ivExceptions) {
      const size_t at = text.find("*** ERROR");
      std::cout << (at != std::string::npos ? text.substr(at) : text) << std::flush;
    }
  }
  QELAXQuietStdout(const QELAXQuietStdout&) = delete;
  QELAXQuietStdout& operator=(const QELAXQuietStdout&) = delete;

 private:
  int ivExceptions;
};

// One process's run objects in an environment of its own.
struct QELAXBoostProcess : QELAXRecordProcess<QELAXBoostProcess, QELAXBoostRecord> {
  // The columns x1, x2, x3, k (categorical), s, w, v, ln, y and b.
  void build(int32_t channels) {
    enter();
    setGlobalNumChannels(channels, env);
    buildPoint(std::vector<QELAXSimColumn>{
        {"x1", QELAXField::kNumeric}, {"x2", QELAXField::kNumeric},
        {"x3", QELAXField::kNumeric}, {"k", QELAXField::kCategorical},
        {"s", QELAXField::kNumeric},  {"w", QELAXField::kNumeric},
        {"v", QELAXField::kNumeric},  {"ln", QELAXField::kNumeric},
        {"y", QELAXField::kNumeric},  {"b", QELAXField::kNumeric}});
  }

  // Registers the inputs (name, usage) with a model of this process, in
  // order, through the process's map.
  void addInputs(QELAXModel& m, const std::vector<std::pair<const char*, int32_t>>& inputs) {
    enter();
    for (const auto& in : inputs) m.addInputField(field(in.first), in.second, map.get(), env);
  }

  void load(const QELAXBoostRecord& r) {
    point->resetValues();
    field("x1")->setValue(r.x1);
    field("x2")->setValue(r.x2);
    field("x3")->setValue(r.x3);
    field("k")->setValue(QELAXSymbol(r.k.c_str()));
    field("s")->setValue(r.s);
    field("w")->setValue(r.w);
    field("v")->setValue(r.v);
    field("ln")->setValue(r.ln);
    field("y")->setValue(r.y);
    field("b")->setValue(r.b);
  }

  // The same through the channel routine, channel by channel.
  void feedChannels(const std::vector<QELAXBoostRecord>& records, QELAXDataScan& scan) {
    enter();
    const int32_t channels = getFieldGlobalVars(env)->ivGlobalNumChannels;
    for (int32_t row = 0; row < int32_t(records.size()); ++row) {
      load(records[size_t(row)]);
      point->updateDistributions(env);
      const int32_t c = qelaxResidRecordChannel(row, channels);
      QELAXChannelUpdateFunc update = scan.getCachedChannelUpdateFunc();
      if (update == nullptr) continue;
      for (int32_t j = QELAXDataScan::channelUpperBound(c, env); j >= 1; --j)
        update(&scan, j, c, env);
    }
  }
};

// Begins the model's scan and runs passes until it is done, over the
// master alone or split over it and the workers; the number of passes.
inline int32_t qelaxBoostTrain(QELAXBoostProcess& master,
                               std::vector<std::unique_ptr<QELAXBoostProcess>>& workers,
                               const std::vector<QELAXBoostRecord>& records, int32_t maxPasses) {
  master.enter();
  EXPECT_TRUE(master.model->beginDataScan(master.env));
  for (int32_t passes = 1; passes <= maxPasses; ++passes) {
    if (workers.empty()) {
      master.pass(records, *master.model);
    } else {
      // As the run control's workers do, a worker keeps its model between
      // requests only when the model asks for it; otherwise every request
      // builds it anew (a pruned stage no longer matches the copy a worker
      // read before).
      for (std::unique_ptr<QELAXBoostProcess>& w : workers) {
        if (w->model.get() != nullptr && !w->model->needsUpdateWithoutDataScan()) {
          w->enter();
          w->model.reset(w->env);
        }
      }
      qelaxResidSplitPass(master, workers, records);
    }
    master.enter();
    if (master.model->endDataScan(0, master.env)) return passes;
  }
  ADD_FAILURE() << "the model did not finish in " << maxPasses << " passes";
  return -1;
}

#endif
