// Shared helpers of the loss tests: a simulated process (its own
// environment, data point and field-name map), boosting stages driven in
// the order a gradient-boosting stage drives its loss (a loss and linear
// regressions as residual models, which create "Predicted_" and "StdDev_"
// fields), passes split over several simulated processes that exchange
// real object streams and merge their results in the order of the process
// tree, and a probe that reaches a loss's protected members.
#ifndef QELAX_LOSS_TESTKIT_H
#define QELAX_LOSS_TESTKIT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_catfield.h"
#include "qelax_datapoint.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_generalloss.h"
#include "qelax_linregmodel.h"
#include "qelax_losses.h"
#include "qelax_modelinput.h"
#include "qelax_modeloutput.h"
#include "qelax_numfield.h"
#include "qelax_objrw.h"
#include "qelax_scanrequest.h"
#include "qelax_simprocess.h"

// ---------------------------------------------------------------------------
// A probe of a loss's protected members
// ---------------------------------------------------------------------------

// Its type name, size accounting and stream form are those of Base: it may
// be made, copied, written and released as a Base (copies and objects read
// back are of class Base).
template <class Base>
class QELAXLossProbe : public Base {
 public:
  void setLineSearchType(int32_t type) { this->ivLineSearchType = type; }
  void setState(int32_t state) { this->ivState = state; }
  QELAXArray<double>& negGrad() { return this->ivNegGradVector; }
  QELAXArray<double>& hessian() { return this->ivHessianVector; }
  QELAXArray<double>& alpha() { return this->ivAlphaVector; }
  QELAXArray<QELAXArray<double>>& grid() { return this->ivMultiAlpha; }
  typename Base::QELAXFieldRefArray& targets() { return this->ivTargets; }
  // One more current output of the feature for target, as a previous stage
  // whose outputs include it would have.
  QELAXField* addCurrentOutput(QELAXField* target, int32_t feature, QELAX_ENV_DECL) {
    QELAXField* made =
        this->currentUnnormalizedOutputs->addResultField(target, feature, qelaxEmptyStr, QELAX_ENV);
    const int32_t n = this->ivCurrentPredictedValues.getSize() + 1;
    this->ivCurrentPredictedValues.setSize(n, QELAX_ENV);
    this->ivCurrentPredictedValues[n] = made;
    this->ivTargets.setSize(n, QELAX_ENV);
    this->ivTargets[n] = target;
    return made;
  }
  // Residual model outputs that hold a "Predicted_" field only, bound as
  // bindResidualModels would.
  void bindPredictionsOnly(QELAX_ENV_DECL) {
    for (int32_t i = 1; i <= this->ivResiduals.getSize(); ++i) {
      this->ivResidualModelOutputs[i].addResultField(
          this->ivResiduals[i], QELAXModelResultField::kPredicted, qelaxEmptyStr, QELAX_ENV);
    }
    this->bindResidualPredictions(QELAX_ENV);
    this->ivState = QELAXLossFunction::kResidualModelsBound;
  }
  // The counts of the output-scan hooks.
  void beginOutputScanPrimitive(QELAX_ENV_DECL) override {
    ++ivBeginOutputScans;
    Base::beginOutputScanPrimitive(QELAX_ENV);
  }
  void endOutputScanPrimitive(QELAX_ENV_DECL) override {
    ++ivEndOutputScans;
    Base::endOutputScanPrimitive(QELAX_ENV);
  }
  int32_t ivBeginOutputScans = 0;
  int32_t ivEndOutputScans = 0;
};

// Makes a new object of T charged to env.
template <class T>
QELAXObjPtr<T> qelaxLossTestNew(QELAXEnv*& env) {
  QELAXOwnPtr<T> site(env, __FILE__, __LINE__, "");
  QELAXObjPtr<T> out;
  out.reset(site.adoptNew(new (std::nothrow) T()).release());
  return out;
}

// ---------------------------------------------------------------------------
// Stages and processes
// ---------------------------------------------------------------------------

// One boosting stage: its loss, its residual models and the collection of
// its final output fields.
struct QELAXLossStage {
  QELAXObjPtr<QELAXModelOutputs> outputs;
  QELAXObjPtr<QELAXLossFunction> loss;
  QELAXResidualModelArray models;

  QELAXGeneralLoss& general() const { return *static_cast<QELAXGeneralLoss*>(loss.get()); }
  QELAXLinRegModel& model(int32_t i) const {
    return *static_cast<QELAXLinRegModel*>(models[i].get());
  }
  void release(QELAXEnv*& env) {
    models.deleteMemory(env);
    loss.reset(env);
    outputs.reset(env);
  }
};

using QELAXLossColumn = QELAXSimColumn;

// One process's run objects in an environment of its own.
struct QELAXLossProcess {
  explicit QELAXLossProcess(int32_t channels) : env(&ivEnv) {
    enter();
    setGlobalNumChannels(channels, env);
  }
  ~QELAXLossProcess() { release(); }
  QELAXLossProcess(const QELAXLossProcess&) = delete;
  QELAXLossProcess& operator=(const QELAXLossProcess&) = delete;

  void enter() { QELAXEnv::activate(env); }
  void release() {
    if (released) return;
    released = true;
    enter();
    for (size_t k = stages.size(); k > 0; --k) stages[k - 1]->release(env);
    stages.clear();
    stageModel.reset(env);
    map.reset(env);
    point.reset(env);
    QELAXEnv::deactivate(env);
  }

  // A data point of the columns and a map over it.
  void build(const std::vector<QELAXLossColumn>& columns) {
    enter();
    qelaxSimBuildPoint(columns, point, map, env);
  }
  QELAXField* field(const char* name) const { return point->getFieldByName(QELAXSymbol(name)); }
  QELAXField* mapped(const std::string& name) const {
    return map->getField(QELAXSymbol(name.c_str()));
  }

  // The model whose inputs a first stage takes: the named fields by usage.
  void makeStageModel(const std::vector<std::pair<const char*, int32_t>>& inputs) {
    enter();
    QELAX_NEW_OBJECT(QELAXLinRegModel, stageModel, env);
    stageModel->setDataPoint(point.get());
    for (const auto& in : inputs)
      stageModel->addInputField(field(in.first), in.second, map.get(), env);
  }

  QELAXLossStage& stage(size_t k) const { return *stages[k - 1]; }
  QELAXLossStage& last() const { return *stages.back(); }

  // A first stage with a new loss of class L (initialize), its residual
  // models and an empty output collection.
  template <class L>
  QELAXLossStage& addFirstStage() {
    enter();
    QELAXLossStage& s = newStage();
    QELAXObjPtr<L> made = qelaxLossTestNew<L>(env);
    s.loss.reset(made.release());
    s.loss->initialize(*stageModel, map.get(), env);
    createResidualModels(s);
    return s;
  }
  // A stage chained to the last one: a new loss of the same class
  // (initializeFromPrevious), its residual models, an output collection.
  QELAXLossStage& addNextStage() {
    enter();
    const QELAXLossFunction& previous = *last().loss;
    QELAXLossStage& s = newStage();
    s.loss = typedNewInstance<QELAXLossFunction>(previous, env);
    s.loss->initializeFromPrevious(previous, env);
    createResidualModels(s);
    return s;
  }
  // The same with a new loss of class L.
  template <class L>
  QELAXLossStage& addNextStageAs() {
    enter();
    const QELAXLossFunction& previous = *last().loss;
    QELAXLossStage& s = newStage();
    QELAXObjPtr<L> made = qelaxLossTestNew<L>(env);
    s.loss.reset(made.release());
    s.loss->initializeFromPrevious(previous, env);
    createResidualModels(s);
    return s;
  }

  // One linear regression per pseudo-residual: the pseudo-residual as
  // target, the loss's inverse-variance weight field, the stage model's
  // explanatory inputs (last to first) and its case weight.
  void createResidualModels(QELAXLossStage& s) {
    const QELAXModelOutputs& pseudo = s.loss->getPseudoResiduals();
    const QELAXModelOutputs& invVar = s.loss->getInverseVarianceWeights();
    const int32_t n = pseudo.getNumResultFields();
    s.models.setSize(n, env);
    for (int32_t i = n; i >= 1; --i) {
      QELAXObjPtr<QELAXLinRegModel> m = qelaxLossTestNew<QELAXLinRegModel>(env);
      m->setDataPoint(point.get());
      m->addInputField(QELAXLossFunction::outputField(pseudo, i), QELAXModelInput::kTarget,
                       map.get(), env);
      if (invVar.getNumResultFields() > 0) {
        m->addInputField(QELAXLossFunction::outputField(invVar, i), QELAXModelInput::kInvVarWeight,
                         map.get(), env);
      }
      for (int32_t e = stageModel->getNumExplanatoryFields(); e >= 1; --e) {
        m->addInputField(stageModel->getExplanatoryField(e), stageModel->getExplanatoryUsage(e),
                         map.get(), env);
      }
      if (stageModel->getCaseWeightField() != nullptr) {
        m->addInputField(stageModel->getCaseWeightField(), QELAXModelInput::kCaseWeight, map.get(),
                         env);
      }
      s.models[i].reset(m.release());
    }
  }

  // The start of a stage's training: residual models in mode 1, the
  // loss's residual pass begun.
  void beginStage(QELAXLossStage& s) {
    enter();
    for (int32_t i = s.models.getSize(); i >= 1; --i) {
      EXPECT_TRUE(s.models[i]->setMiningMode(1, env));
    }
    s.loss->beginResidualScan(env);
    for (int32_t i = s.models.getSize(); i >= 1; --i) EXPECT_TRUE(s.models[i]->beginDataScan(env));
  }

  // A finished stage applied to the current record.
  void apply(QELAXLossStage& s) {
    QELAXGeneralLoss& loss = s.general();
    loss.computeResiduals(env);
    for (int32_t i = s.models.getSize(); i >= 1; --i) s.models[i]->computeOutputs(env);
    loss.computeCurrentOutputs(env);
  }

  // The per-record work of stage k for a record of channel c, after the
  // stages before it: by the loss's state the residual step, the
  // line-search step or the output step.
  void recordStep(size_t k, int32_t c) {
    for (size_t b = 1; b < k; ++b) apply(stage(b));
    QELAXLossStage& s = stage(k);
    QELAXGeneralLoss& loss = s.general();
    switch (loss.getState()) {
      case QELAXLossFunction::kResidualScan:
        loss.computeResiduals(env);
        for (int32_t i = s.models.getSize(); i >= 1; --i) {
          QELAXModel* m = s.models[i].get();
          if (m->isScanning()) m->getCachedRecordUpdateFunc()(m, c, env);
        }
        break;
      case QELAXLossFunction::kLineSearch:
        loss.computeResiduals(env);
        for (int32_t i = s.models.getSize(); i >= 1; --i) s.models[i]->computeOutputs(env);
        loss.updateLineSearch(c, env);
        break;
      case QELAXLossFunction::kOutputScan:
      case QELAXLossFunction::kOutputScanFinished:
        apply(s);
        break;
      default:
        ADD_FAILURE() << "no record step in loss state " << loss.getState();
    }
  }

  // The end of a pass of stage s; true when the stage is trained.
  bool endPass(QELAXLossStage& s) {
    enter();
    QELAXLossFunction& loss = *s.loss;
    if (loss.getState() == QELAXLossFunction::kResidualScan) {
      loss.endResidualScan(env);
      bool done = false;
      for (int32_t i = s.models.getSize(); i >= 1; --i) {
        if (s.models[i]->isScanning() && s.models[i]->endDataScan(0, env)) done = true;
      }
      if (!done) return false;
      loss.bindResidualModels(s.models, env);
      return !loss.startLineSearch(env);
    }
    if (loss.getState() == QELAXLossFunction::kLineSearch) return loss.finishLineSearch(0, env);
    ADD_FAILURE() << "no pass ends in loss state " << loss.getState();
    return true;
  }

  // Selection of candidate 1 and the stage's final fields.
  void finishStage(QELAXLossStage& s) {
    enter();
    s.loss->selectModel(1, s.models, env);
    s.loss->bindFinalOutputs(*s.outputs, env);
  }

  QELAXEnv ivEnv;
  QELAXEnv* env;
  bool released = false;
  QELAXObjPtr<QELAXDataPoint> point;
  QELAXObjPtr<QELAXFieldNameMap> map;
  QELAXObjPtr<QELAXLinRegModel> stageModel;
  std::vector<std::unique_ptr<QELAXLossStage>> stages;

 private:
  QELAXLossStage& newStage() {
    stages.emplace_back(new QELAXLossStage());
    QELAXLossStage& s = *stages.back();
    QELAX_NEW_OBJECT(QELAXModelOutputs, s.outputs, env);
    s.outputs->setFieldNameMap(map.get());
    return s;
  }
};

// ---------------------------------------------------------------------------
// Data and the fixture of one process
// ---------------------------------------------------------------------------

// The columns of the tests' data point. "Residual_y" stands beside them so
// that a loss shows it never takes a bare name.
inline std::vector<QELAXLossColumn> qelaxLossColumns() {
  return {{"x1", QELAXField::kNumeric},    {"x2", QELAXField::kNumeric},
          {"y", QELAXField::kNumeric},     {"z", QELAXField::kNumeric},
          {"v", QELAXField::kNumeric},     {"w", QELAXField::kNumeric},
          {"k", QELAXField::kCategorical}, {"Residual_y", QELAXField::kNumeric}};
}

struct QELAXLossRecord {
  double x1, x2, y, z, v, w;
};

// Targets by kind: 0 continuous (y = 1 + 2 x1 - x2 + noise), 1 labels 0
// and 1 of the sign of x1 - 0.5 x2 + noise, 2 counts with mean exp(0.5 +
// 0.4 x1).
inline std::vector<QELAXLossRecord> qelaxLossRecords(uint32_t seed, int32_t n, int32_t kind) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  std::vector<QELAXLossRecord> out;
  for (int32_t r = 0; r < n; ++r) {
    QELAXLossRecord rec;
    rec.x1 = value(gen);
    rec.x2 = value(gen);
    const double e = noise(gen);
    if (kind == 1) {
      rec.y = rec.x1 - 0.5 * rec.x2 + e > 0.0 ? 1.0 : 0.0;
    } else if (kind == 2) {
      rec.y = std::floor(std::exp(0.5 + 0.4 * rec.x1) + e + 0.5);
      if (rec.y < 0.0) rec.y = 0.0;
    } else {
      rec.y = 1.0 + 2.0 * rec.x1 - rec.x2 + e;
    }
    rec.z = 0.5 * rec.x2 + noise(gen);
    rec.v = weight(gen);
    rec.w = weight(gen);
    out.push_back(rec);
  }
  return out;
}

inline void qelaxLoadLossRecord(QELAXLossProcess& p, const QELAXLossRecord& r) {
  p.point->resetValues();
  p.field("x1")->setValue(r.x1);
  p.field("x2")->setValue(r.x2);
  p.field("y")->setValue(r.y);
  p.field("z")->setValue(r.z);
  p.field("v")->setValue(r.v);
  p.field("w")->setValue(r.w);
}

// The record channel of row k with C channels: the folds 3 to C in turn.
inline int32_t qelaxLossRecordChannel(int32_t row, int32_t channels) {
  return row % (channels - 2) + 3;
}

// One process with the tests' columns and C channels.
class QELAXLossTest : public testing::Test {
 protected:
  static constexpr int32_t kChannels = 4;
  void SetUp() override {
    p.reset(new QELAXLossProcess(kChannels));
    p->build(qelaxLossColumns());
  }
  void TearDown() override { p->release(); }

  // The stage model of target y (and z) with the explanatory x1 and x2.
  void targets(bool withZ = false, bool withInvVar = false, bool withCaseWeight = false) {
    std::vector<std::pair<const char*, int32_t>> inputs = {{"y", QELAXModelInput::kTarget}};
    if (withZ) inputs.push_back({"z", QELAXModelInput::kTarget});
    inputs.push_back({"x1", QELAXModelInput::kExplanatory});
    inputs.push_back({"x2", QELAXModelInput::kExplanatory});
    if (withInvVar) inputs.push_back({"v", QELAXModelInput::kInvVarWeight});
    if (withCaseWeight) inputs.push_back({"w", QELAXModelInput::kCaseWeight});
    p->makeStageModel(inputs);
  }

  // Trains stage k on the records in one process, pass after pass.
  void train(size_t k, const std::vector<QELAXLossRecord>& records) {
    QELAXLossStage& s = p->stage(k);
    p->beginStage(s);
    for (int32_t pass = 0; pass < 5; ++pass) {
      for (size_t row = 0; row < records.size(); ++row) {
        qelaxLoadLossRecord(*p, records[row]);
        p->recordStep(k, qelaxLossRecordChannel(int32_t(row), kChannels));
      }
      if (p->endPass(s)) return;
    }
    ADD_FAILURE() << "stage " << k << " did not finish";
  }

  // Stage 1 (loss class L) trained on the records and finished, then stage
  // 2 chained to it (class M, by default L's own).
  template <class L, class M = void>
  void twoStages(const std::vector<QELAXLossRecord>& records) {
    p->addFirstStage<L>();
    train(1, records);
    p->finishStage(p->stage(1));
    if (std::is_void<M>::value) {
      p->addNextStage();
    } else {
      p->addNextStageAs<typename std::conditional<std::is_void<M>::value, L, M>::type>();
    }
  }

  std::unique_ptr<QELAXLossProcess> p;
};

// ---------------------------------------------------------------------------
// Passes over several processes
// ---------------------------------------------------------------------------

// The objects of every stage as a process ships them to the others: per
// stage its final outputs, its loss, its residual models (binary, whole
// objects).
inline std::string qelaxWriteStages(QELAXLossProcess& p) {
  p.enter();
  std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
  {
    QELStreamBlobWriter blob(out);
    QELAXBinObjWriter writer(QELAXObjWriter::kModeWholeObjects, blob);
    for (const std::unique_ptr<QELAXLossStage>& s : p.stages) {
      qelaxWrite(writer, s->outputs, p.env);
      qelaxWrite(writer, s->loss, p.env);
      qelaxWrite(writer, s->models, p.env);
    }
    writer.flush(p.env);
  }
  return out.str();
}

// Reads the stages into the process's own holders (made when missing, read
// into when present, as a worker keeps its objects from pass to pass).
inline void qelaxReadStages(QELAXLossProcess& p, const std::string& bytes, size_t numStages) {
  p.enter();
  std::stringstream in(bytes, std::ios::in | std::ios::out | std::ios::binary);
  QELStreamBlobReader blob(in);
  QELAXBinObjReader reader(blob);
  p.map->registerBackPtr(reader, p.env);
  while (p.stages.size() < numStages) p.stages.emplace_back(new QELAXLossStage());
  for (const std::unique_ptr<QELAXLossStage>& s : p.stages) {
    qelaxRead(reader, s->outputs, p.env);
    if (s->outputs.get() != nullptr) s->outputs->setFieldNameMap(p.map.get());
    qelaxRead(reader, s->loss, p.env);
    qelaxRead(reader, s->models, p.env);
  }
}

// This process's scan results: every stage's loss, then its residual
// models last to first.
inline std::string qelaxWriteStageResults(QELAXLossProcess& p) {
  p.enter();
  std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
  {
    QELStreamBlobWriter blob(out);
    QELAXBinObjWriter writer(QELAXObjWriter::kModeScanResults, blob);
    const QELAXMemberKey& key = QELAXDataScan::keyScanResult();
    for (const std::unique_ptr<QELAXLossStage>& s : p.stages) {
      s->loss->writeScanResult(writer, key, p.env);
      for (int32_t i = s->models.getSize(); i >= 1; --i) {
        s->models[i]->writeScanResult(writer, key, p.env);
      }
    }
    writer.flush(p.env);
  }
  return out.str();
}

// One pass of stage k over the rows, split into contiguous blocks over the
// master and the workers (the last takes the remainder). The master ships
// its stages, every process feeds its block through load(process, row) and
// recordStep, the result streams are merged up the binomial tree and the
// master merges the outcome into its own objects.
template <class Load, class Channel>
void qelaxRunSplitPass(QELAXLossProcess& master,
                       std::vector<std::unique_ptr<QELAXLossProcess>>& workers, size_t k,
                       int32_t numRows, Load load, Channel channelOf) {
  const int32_t processes = int32_t(workers.size()) + 1;
  const int32_t block = numRows / processes;
  std::vector<std::string> own(static_cast<size_t>(processes));
  if (processes > 1) {
    const std::string request = qelaxWriteStages(master);
    for (int32_t rank = 1; rank < processes; ++rank) {
      QELAXLossProcess& w = *workers[size_t(rank - 1)];
      qelaxReadStages(w, request, master.stages.size());
      const int32_t end = rank == processes - 1 ? numRows : (rank + 1) * block;
      for (int32_t row = rank * block; row < end; ++row) {
        load(w, row);
        w.recordStep(k, channelOf(row));
      }
      own[size_t(rank)] = qelaxWriteStageResults(w);
    }
  }
  master.enter();
  const int32_t masterEnd = processes == 1 ? numRows : block;
  for (int32_t row = 0; row < masterEnd; ++row) {
    load(master, row);
    master.recordStep(k, channelOf(row));
  }
  qelaxSimMergeResults(master, workers, own);
}

#endif
