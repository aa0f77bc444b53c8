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
#include <new>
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

// One process's run objects in an environment of its own.
struct QELAXResidProcess {
  QELAXResidProcess() : env(&ivEnv) {}
  ~QELAXResidProcess() { release(); }
  QELAXResidProcess(const QELAXResidProcess&) = delete;
  QELAXResidProcess& operator=(const QELAXResidProcess&) = delete;

  void enter() { QELAXEnv::activate(env); }
  void release() {
    if (released) return;
    released = true;
    enter();
    outputs.reset(env);
    sensitivity.reset(env);
    lift.reset(env);
    pair.reset(env);
    model.reset(env);
    map.reset(env);
    point.reset(env);
    QELAXEnv::deactivate(env);
  }

  // The columns x1, x2, x3, c, ln, y, z (numeric) and k (categorical).
  void build(int32_t channels) {
    enter();
    setGlobalNumChannels(channels, env);
    QELAX_NEW_OBJECT(QELAXDataPoint, point, env);
    for (const char* name : {"x1", "x2", "x3", "k", "c", "ln", "y", "z"}) {
      const QELAXSymbol symbol(name);
      QELAXObjPtr<QELAXField> f;
      if (std::string(name) == "k") {
        QELAXOwnPtr<QELAXCatField> site(env, __FILE__, __LINE__, "");
        f.reset(site.adoptNew(new (std::nothrow) QELAXCatField(symbol, symbol, env)).release());
      } else {
        QELAXOwnPtr<QELAXNumField> site(env, __FILE__, __LINE__, "");
        f.reset(site.adoptNew(new (std::nothrow) QELAXNumField(symbol, symbol, env)).release());
      }
      point->addField(f, env);
    }
    QELAX_NEW_OBJECT(QELAXFieldNameMap, map, env);
    map->setDataPoint(point.get(), env);
  }

  QELAXField* field(const char* name) const { return point->getFieldByName(QELAXSymbol(name)); }
  QELAXField* mapped(const std::string& name) const {
    return map->getField(QELAXSymbol(name.c_str()));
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

  // Rows [first, last) as the run control scans them: reset, load, the
  // distributions, then the scan's cached routine with the row's channel.
  void feed(const std::vector<QELAXResidRecord>& records, int32_t first, int32_t last,
            QELAXDataScan& scan) {
    enter();
    const int32_t channels = getFieldGlobalVars(env)->ivGlobalNumChannels;
    for (int32_t row = first; row < last; ++row) {
      load(records[size_t(row)]);
      point->updateDistributions(env);
      QELAXRecordUpdateFunc update = scan.getCachedRecordUpdateFunc();
      if (update != nullptr) update(&scan, qelaxResidRecordChannel(row, channels), env);
    }
  }

  void beginFieldScans() {
    enter();
    for (int32_t i = 1; i <= point->getNumFields(); ++i) point->getField(i)->beginDataScan(env);
  }
  void endFieldScans() {
    enter();
    for (int32_t i = 1; i <= point->getNumFields(); ++i) point->getField(i)->endDataScan(env);
  }

  // One whole pass of a scan in this process alone.
  void pass(const std::vector<QELAXResidRecord>& records, QELAXDataScan& scan) {
    beginFieldScans();
    feed(records, 0, int32_t(records.size()), scan);
    endFieldScans();
  }

  // The model's result fields in a collection of their own.
  void makeOutputs() {
    enter();
    outputs.reset(env);
    QELAX_NEW_OBJECT(QELAXModelOutputs, outputs, env);
    outputs->setFieldNameMap(map.get());
    model->createOutputFieldsPrimitive(*outputs, env);
  }
  // The channel-c prediction of the model's first target for a record.
  double predict(const QELAXResidRecord& r, const char* target, int32_t channel = 1) {
    enter();
    load(r);
    model->computeOutputs(env);
    return mapped(std::string("Predicted_") + target)->getValue(channel);
  }

  QELAXScanRequest::EvaluationHolders evaluation() { return {pair, lift, sensitivity}; }

  QELAXEnv ivEnv;
  QELAXEnv* env;
  bool released = false;
  QELAXObjPtr<QELAXDataPoint> point;
  QELAXObjPtr<QELAXFieldNameMap> map;
  QELAXObjPtr<QELAXModel> model;
  QELAXObjPtr<QELAXModelOutputs> outputs;
  QELAXObjPtr<QELAXModelOutputPair> pair;
  QELAXObjPtr<QELAXLiftData> lift;
  QELAXObjPtr<QELAXModelSensitivity> sensitivity;
};

// One training pass of the master's model split over the master and the
// workers (contiguous blocks, the last taking the remainder): the master
// begins the fields' scans and writes the request, every worker reads it
// into the objects it keeps from pass to pass and scans its block, the
// result streams are merged up the binomial tree, the master merges the
// outcome into its own objects and ends the fields' scans. Any process type
// with the members and operations of QELAXResidProcess that this uses will
// do (the boosting tests have one of their own).
template <class Process, class Record>
void qelaxResidSplitPass(Process& master, std::vector<std::unique_ptr<Process>>& workers,
                         const std::vector<Record>& records) {
  const int32_t processes = int32_t(workers.size()) + 1;
  const int32_t n = int32_t(records.size());
  const int32_t block = n / processes;
  master.beginFieldScans();
  std::vector<std::string> own(static_cast<size_t>(processes));
  if (processes > 1) {
    std::stringstream request(std::ios::in | std::ios::out | std::ios::binary);
    QELAXScanRequest::write(request, *master.env, QELAXScanRequest::kTrainingPass, master.point,
                            master.model, master.evaluation(), master.env);
    const std::string requestBytes = request.str();
    for (int32_t rank = 1; rank < processes; ++rank) {
      Process& w = *workers[size_t(rank - 1)];
      w.enter();
      std::stringstream in(requestBytes, std::ios::in | std::ios::out | std::ios::binary);
      EXPECT_EQ(QELAXScanRequest::read(in, *w.env, w.point, w.map, w.model, w.evaluation(), w.env),
                QELAXScanRequest::kTrainingPass);
      w.feed(records, rank * block, rank == processes - 1 ? n : (rank + 1) * block, *w.model);
      std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
      QELAXScanRequest::writeResults(out, QELAXScanRequest::kTrainingPass, w.point, w.model,
                                     w.evaluation(), w.env);
      own[size_t(rank)] = out.str();
    }
  }
  master.feed(records, 0, processes == 1 ? n : block, *master.model);
  if (processes > 1) {
    // At distance d, rank r (a multiple of 2d) takes in r + d.
    for (int32_t d = 1; d < processes; d *= 2) {
      for (int32_t r = 0; r + d < processes; r += 2 * d) {
        Process& at = r == 0 ? master : *workers[size_t(r - 1)];
        at.enter();
        std::stringstream received(own[size_t(r + d)],
                                   std::ios::in | std::ios::out | std::ios::binary);
        std::stringstream mine(own[size_t(r)], std::ios::in | std::ios::out | std::ios::binary);
        QELAXScanRequest::mergeResults(received, mine, at.map.get(), at.env);
        own[size_t(r)] = mine.str();
      }
    }
    master.enter();
    std::stringstream merged(own[0], std::ios::in | std::ios::out | std::ios::binary);
    QELAXScanRequest::readResults(merged, master.map.get(), master.env);
  }
  master.endFieldScans();
}

#endif
