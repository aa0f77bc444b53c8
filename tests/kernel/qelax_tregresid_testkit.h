// Shared helpers of the residual-model and model-correlation tests: a
// simulated process (its own environment, data point, field-name map and
// model), seeded records, passes framed as the run control frames them
// (the fields' scans begun before and ended after every pass, each record
// reset, loaded, counted into the distributions and fed to the scan), and
// training passes split over several simulated processes that exchange the
// real request and result streams and merge in the order of the process
// tree.
#ifndef QELAX_TREGRESID_TESTKIT_H
#define QELAX_TREGRESID_TESTKIT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qelax_catfield.h"
#include "qelax_datapoint.h"
#include "qelax_fieldio.h"
#include "qelax_liftdata.h"
#include "qelax_modeloutput.h"
#include "qelax_modelsenst.h"
#include "qelax_numfield.h"
#include "qelax_scanrequest.h"
#include "qelax_simprocess.h"
#include "qelax_tregresid.h"

// A record: numeric x1 (strong, piecewise), x2 (linear), x3 (no effect),
// categorical k (offsets), numeric c, the row number ln, the target y and
// the constant z.
struct QELAXResidRecord {
  double x1, x2, x3, c, ln, y, z;
  std::string k;
};

// The part of y that x1 explains: three lines cut at 10 and 20.
inline double qelaxResidF1(double x1) {
  if (x1 <= 10.0) return 2.0 * x1;
  if (x1 <= 20.0) return 40.0 - 2.0 * x1;
  return 3.0 * x1 - 60.0;
}
// The offsets of the six categories.
inline double qelaxResidG(const std::string& k) {
  static const char* const names[] = {"a", "b", "c", "d", "e", "f"};
  static const double offsets[] = {-8.0, -5.0, -2.0, 2.0, 5.0, 8.0};
  for (int32_t i = 0; i < 6; ++i)
    if (k == names[i]) return offsets[i];
  return 0.0;
}

inline std::vector<QELAXResidRecord> qelaxResidRecords(uint32_t seed, int32_t count) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> x1(0.0, 30.0);
  std::uniform_real_distribution<double> x2(-2.0, 2.0);
  std::uniform_real_distribution<double> x3(0.0, 10.0);
  std::uniform_int_distribution<int32_t> k(0, 5);
  std::normal_distribution<double> noise(0.0, 0.1);
  static const char* const names[] = {"a", "b", "c", "d", "e", "f"};
  std::vector<QELAXResidRecord> out;
  for (int32_t r = 0; r < count; ++r) {
    QELAXResidRecord rec;
    rec.x1 = x1(gen);
    rec.x2 = x2(gen);
    rec.x3 = x3(gen);
    rec.k = names[k(gen)];
    rec.c = x2(gen);
    rec.ln = double(r + 1);
    rec.y = qelaxResidF1(rec.x1) + 3.0 * rec.x2 + qelaxResidG(rec.k) + noise(gen);
    rec.z = 2.5;
    out.push_back(rec);
  }
  return out;
}

// The record channel of row k with C channels (as the run control gives
// it): the folds 3 to C in turn.
inline int32_t qelaxResidRecordChannel(int32_t row, int32_t channels) {
  return 3 + row % (channels - 2);
}

// A simulated process fed with records of type Record, which Derived loads
// into the data point (load(record)).
template <class Derived, class Record>
struct QELAXRecordProcess : QELAXSimProcess {
  // Rows [first, last) as the run control scans them: reset, load, the
  // distributions, then the scan's cached routine with the row's channel.
  void feed(const std::vector<Record>& records, int32_t first, int32_t last, QELAXDataScan& scan) {
    enter();
    const int32_t channels = getFieldGlobalVars(env)->ivGlobalNumChannels;
    for (int32_t row = first; row < last; ++row) {
      load(records[size_t(row)]);
      point->updateDistributions(env);
      QELAXRecordUpdateFunc update = scan.getCachedRecordUpdateFunc();
      if (update != nullptr) update(&scan, qelaxResidRecordChannel(row, channels), env);
    }
  }

  // One whole pass of a scan in this process alone.
  void pass(const std::vector<Record>& records, QELAXDataScan& scan) {
    beginFieldScans();
    feed(records, 0, int32_t(records.size()), scan);
    endFieldScans();
  }

  // The channel-c prediction of a target (the model's first) for a record.
  double predict(const Record& r, const char* target, int32_t channel = 1) {
    enter();
    load(r);
    model->computeOutputs(env);
    return mapped(std::string("Predicted_") + target)->getValue(channel);
  }

 private:
  void load(const Record& r) { static_cast<Derived*>(this)->load(r); }
};

// One process's run objects in an environment of its own.
struct QELAXResidProcess : QELAXRecordProcess<QELAXResidProcess, QELAXResidRecord> {
  // The columns x1, x2, x3, c, ln, y, z (numeric) and k (categorical).
  void build(int32_t channels) {
    enter();
    setGlobalNumChannels(channels, env);
    buildPoint(std::vector<QELAXSimColumn>{{"x1", QELAXField::kNumeric},
                                           {"x2", QELAXField::kNumeric},
                                           {"x3", QELAXField::kNumeric},
                                           {"k", QELAXField::kCategorical},
                                           {"c", QELAXField::kNumeric},
                                           {"ln", QELAXField::kNumeric},
                                           {"y", QELAXField::kNumeric},
                                           {"z", QELAXField::kNumeric}});
  }

  // A residual model of the target with the explanatory inputs by usage,
  // in mining mode 1.
  QELAXTransRegResidualModel& makeModel(
      const char* target, const std::vector<std::pair<const char*, int32_t>>& inputs) {
    enter();
    QELAXObjPtr<QELAXTransRegResidualModel> made;
    QELAX_NEW_OBJECT(QELAXTransRegResidualModel, made, env);
    made->setDataPoint(point.get());
    made->addInputField(field(target), QELAXModelInput::kTarget, map.get(), env);
    for (const auto& in : inputs) made->addInputField(field(in.first), in.second, map.get(), env);
    EXPECT_TRUE(made->setMiningMode(QELAXModel::BestModelTrainDataOnly, env));
    model.reset(env);
    model.reset(made.release());
    return residual();
  }
  QELAXTransRegResidualModel& residual() const {
    return *static_cast<QELAXTransRegResidualModel*>(model.get());
  }

  void load(const QELAXResidRecord& r) {
    point->resetValues();
    field("x1")->setValue(r.x1);
    field("x2")->setValue(r.x2);
    field("x3")->setValue(r.x3);
    field("k")->setValue(QELAXSymbol(r.k.c_str()));
    field("c")->setValue(r.c);
    field("ln")->setValue(r.ln);
    field("y")->setValue(r.y);
    field("z")->setValue(r.z);
  }

};

// One training pass of the master's model split over the master and the
// workers (qelaxSimSplitPass): the master begins the fields' scans and
// writes the request, every worker reads it into the objects it keeps from
// pass to pass and scans its block, the result streams are merged up the
// binomial tree, the master merges the outcome into its own objects and
// ends the fields' scans. Any process type with the members and operations
// of QELAXResidProcess that this uses will do (the boosting tests have one
// of their own).
template <class Process, class Record>
void qelaxResidSplitPass(Process& master, std::vector<std::unique_ptr<Process>>& workers,
                         const std::vector<Record>& records) {
  master.beginFieldScans();
  const std::string request =
      workers.empty() ? std::string()
                      : qelaxSimRequest(master, QELAXScanRequest::kTrainingPass);
  qelaxSimSplitPass(
      master, workers, request, QELAXScanRequest::kTrainingPass, int32_t(records.size()),
      [](Process& w, std::stringstream& in) {
        EXPECT_EQ(QELAXScanRequest::read(in, *w.env, w.point, w.map, w.model, w.evaluation(), w.env),
                  QELAXScanRequest::kTrainingPass);
      },
      [&records](Process& p, int32_t first, int32_t last) {
        p.feed(records, first, last, *p.model);
      });
  master.endFieldScans();
}

#endif
