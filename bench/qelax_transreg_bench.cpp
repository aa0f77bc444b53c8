// The time of one training pass of transform regression over 100,000
// records (default) when the model holds 1, 5 and 10 stages: every record
// runs all finished stages (each applies its residual model's transforms
// and regression and, in its output scan, feeds its output fields'
// distributions) before the stage in training sees it.
//
//   qelax_transreg_bench [records (default 100000)] [channels (default 4)]
//
// The stages are trained first on 2,000 records of a target with
// interactions (y = x1 x2 x3 + noise), with the stage scores kept falling so
// that the stopping rules never end training early; the pass timed is the
// first pass of the newest stage, framed as the run control frames it
// (the fields' scans, per record reset, load, distributions and the
// model's record routine).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_catfield.h"
#include "qelax_datapoint.h"
#include "qelax_datascan.h"
#include "qelax_env.h"
#include "qelax_fieldio.h"
#include "qelax_modelinput.h"
#include "qelax_numfield.h"
#include "qelax_transreg.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reaches the stage scores, so that training goes on to the stage count
// wanted.
class BenchTransformRegression : public QELAXTransformRegression {
 public:
  using QELAXTransformRegression::stageScores;
};

struct Row {
  double x1, x2, x3, y;
  int32_t k;
};

std::vector<Row> makeRows(uint32_t seed, int32_t count) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> x(0.0, 10.0);
  std::uniform_int_distribution<int32_t> k(0, 5);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<Row> rows(static_cast<size_t>(count));
  for (Row& r : rows) {
    r.x1 = x(gen);
    r.x2 = x(gen);
    r.x3 = x(gen);
    r.k = k(gen);
    r.y = r.x1 * r.x2 * r.x3 / 10.0 + r.k + noise(gen);
  }
  return rows;
}

class Bench {
 public:
  explicit Bench(QELAXEnv* env) : ivEnv(env) {
    QELAX_NEW_OBJECT(QELAXDataPoint, ivPoint, ivEnv);
    for (const char* name : {"x1", "x2", "x3", "k", "y"}) {
      const QELAXSymbol symbol(name);
      QELAXObjPtr<QELAXField> field;
      if (std::string(name) == "k") {
        QELAXOwnPtr<QELAXCatField> site(ivEnv, __FILE__, __LINE__, "");
        field.reset(
            site.adoptNew(new (std::nothrow) QELAXCatField(symbol, symbol, ivEnv)).release());
      } else {
        QELAXOwnPtr<QELAXNumField> site(ivEnv, __FILE__, __LINE__, "");
        field.reset(
            site.adoptNew(new (std::nothrow) QELAXNumField(symbol, symbol, ivEnv)).release());
      }
      ivFields.push_back(field.get());
      ivPoint->addField(field, ivEnv);
    }
    QELAX_NEW_OBJECT(QELAXFieldNameMap, ivMap, ivEnv);
    ivMap->setDataPoint(ivPoint.get(), ivEnv);
    for (const char* k : {"a", "b", "c", "d", "e", "f"}) ivCategories.emplace_back(k);
  }
  ~Bench() {
    ivModel.reset(ivEnv);
    ivMap.reset(ivEnv);
    ivPoint.reset(ivEnv);
  }

  // A new model, trained until `stages` stages exist.
  void trainTo(int32_t stages, const std::vector<Row>& rows) {
    ivModel.reset(ivEnv);
    QELAXOwnPtr<BenchTransformRegression> site(ivEnv, __FILE__, __LINE__, "");
    ivModel.reset(site.adoptNew(new (std::nothrow) BenchTransformRegression()).release());
    BenchTransformRegression& m = *ivModel;
    m.addInputField(ivFields[4], QELAXModelInput::kTarget, ivMap.get(), ivEnv);
    for (size_t i = 0; i < 4; ++i) {
      m.addInputField(ivFields[i], QELAXModelInput::kExplanatory, ivMap.get(), ivEnv);
    }
    m.setMiningMode(QELAXModel::BestModelTrainDataOnly, ivEnv);
    m.beginDataScan(ivEnv);
    while (m.getNumStages() < stages) {
      pass(rows, int32_t(rows.size()));
      if (m.endDataScan(0, ivEnv)) break;
      // Every earlier score far worse than any new one: the lag stays 1.
      for (int32_t i = 2; i <= m.stageScores().getSize(); ++i) {
        m.stageScores()[i].ivPts = 1e9;
        m.stageScores()[i].ivFit = 1e15;
        m.stageScores()[i].ivVar = 0.0;
      }
    }
  }

  // One pass over `count` records (the rows in turn).
  void pass(const std::vector<Row>& rows, int32_t count) {
    const int32_t channels = getFieldGlobalVars(ivEnv)->ivGlobalNumChannels;
    for (QELAXField* f : ivFields) f->beginDataScan(ivEnv);
    QELAXRecordUpdateFunc update = ivModel->getCachedRecordUpdateFunc();
    const size_t n = rows.size();
    for (int32_t r = 0; r < count; ++r) {
      const Row& row = rows[size_t(r) % n];
      ivPoint->resetValues();
      ivFields[0]->setValue(row.x1);
      ivFields[1]->setValue(row.x2);
      ivFields[2]->setValue(row.x3);
      ivFields[3]->setValue(ivCategories[size_t(row.k)]);
      ivFields[4]->setValue(row.y);
      ivPoint->updateDistributions(ivEnv);
      if (update != nullptr) update(ivModel.get(), 3 + r % (channels - 2), ivEnv);
    }
    for (QELAXField* f : ivFields) f->endDataScan(ivEnv);
  }

  BenchTransformRegression& model() { return *ivModel; }

 private:
  QELAXEnv* ivEnv;
  QELAXObjPtr<QELAXDataPoint> ivPoint;
  QELAXObjPtr<QELAXFieldNameMap> ivMap;
  QELAXObjPtr<BenchTransformRegression> ivModel;
  std::vector<QELAXField*> ivFields;
  std::vector<QELAXSymbol> ivCategories;
};

}  // namespace

int main(int argc, char** argv) {
  const int32_t records = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int32_t channels = argc > 2 ? std::atoi(argv[2]) : 4;
  if (records < 1 || channels < 3) {
    std::fprintf(stderr, "usage: qelax_transreg_bench [records >= 1] [channels >= 3]\n");
    return 2;
  }
  QELAXEnv env;
  QELAXEnv* e = &env;
  QELAXEnv::activate(e);
  setGlobalNumChannels(channels, e);
  const std::vector<Row> training = makeRows(1, 2000);
  const std::vector<Row> timed = makeRows(2, 10007);
  std::printf("transform regression training pass over %d records, %d channels\n", records,
              channels);
  {
    Bench bench(e);
    // Model copies report each copy on standard output: kept out of the
    // figures.
    std::ostringstream quiet;
    for (int32_t stages : {1, 5, 10}) {
      std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
      bench.trainTo(stages, training);
      const auto start = std::chrono::steady_clock::now();
      bench.pass(timed, records);
      const double pass = seconds(start);
      std::cout.rdbuf(out);
      quiet.str(std::string());
      std::printf("%2d stages (%d finished): %.3f s, %10.0f records/s\n",
                  bench.model().getNumStages(), bench.model().getNumStages() - 1, pass,
                  double(records) / pass);
    }
  }
  QELAXEnv::deactivate(e);
  return 0;
}
