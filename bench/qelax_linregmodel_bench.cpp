// Records per second that the linear regression model takes in its
// training pass (the record routine over all channels: each record reaches
// C statistics objects, each update O(n^2)), for n = 10, 50 and 200
// numeric inputs, and the time of the fit over all channels at the end.
//
//   qelax_linregmodel_bench [records (default 20000)] [channels (default 4)]
//
// Records cycle through the fold channels 3 .. C as in a training pass.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "qelax_datapoint.h"
#include "qelax_datascan.h"
#include "qelax_env.h"
#include "qelax_fieldio.h"
#include "qelax_linregmodel.h"
#include "qelax_modelinput.h"
#include "qelax_numfield.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One run for n inputs: records per second of the pass, seconds of the
// fit, and the kept rank.
void run(int32_t n, int32_t records, int32_t channels, QELAXEnv* env) {
  QELAXObjPtr<QELAXDataPoint> point;
  QELAX_NEW_OBJECT(QELAXDataPoint, point, env);
  QELAXObjPtr<QELAXFieldNameMap> map;
  QELAX_NEW_OBJECT(QELAXFieldNameMap, map, env);
  map->setDataPoint(point.get(), env);
  std::vector<QELAXField*> fields;
  for (int32_t i = 0; i <= n; ++i) {
    const QELAXSymbol name(i < n ? ("x" + std::to_string(i + 1)).c_str() : "y");
    QELAXOwnPtr<QELAXNumField> site(env, __FILE__, __LINE__, "");
    QELAXObjPtr<QELAXField> field;
    field.reset(site.adoptNew(new (std::nothrow) QELAXNumField(name, name, env)).release());
    fields.push_back(field.get());
    point->addField(field, env);
  }
  QELAXObjPtr<QELAXLinRegModel> model;
  QELAX_NEW_OBJECT(QELAXLinRegModel, model, env);
  model->setDataPoint(point.get());
  for (int32_t i = 0; i <= n; ++i) {
    model->addInputField(fields[size_t(i)],
                         i < n ? QELAXModelInput::kExplanatory : QELAXModelInput::kTarget,
                         map.get(), env);
  }
  model->setMiningMode(QELAXModel::BestModelTrainDataOnly, env);
  model->beginDataScan(env);

  // The values of a few hundred distinct records, reused round robin.
  const int32_t distinct = 256;
  std::mt19937 gen(static_cast<uint32_t>(n));
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> values(size_t(distinct) * size_t(n + 1));
  for (int32_t r = 0; r < distinct; ++r) {
    double y = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double x = value(gen);
      values[size_t(r) * size_t(n + 1) + size_t(i)] = x;
      if (i % 3 == 0) y += x / double(i + 1);
    }
    values[size_t(r) * size_t(n + 1) + size_t(n)] = y + 0.1 * value(gen);
  }

  QELAXRecordUpdateFunc update = model->getCachedRecordUpdateFunc();
  const auto start = std::chrono::steady_clock::now();
  for (int32_t k = 0; k < records; ++k) {
    const double* row = &values[size_t(k % distinct) * size_t(n + 1)];
    for (int32_t i = 0; i <= n; ++i) fields[size_t(i)]->setValue(row[i]);
    update(model.get(), k % (channels - 2) + 3, env);
  }
  const double pass = seconds(start);
  const auto fitStart = std::chrono::steady_clock::now();
  model->endDataScan(0, env);
  const double fit = seconds(fitStart);
  std::printf("n = %3d: %10.0f records/s (%d records in %.3f s), fit %.3f s, kept rank %d\n", n,
              double(records) / pass, records, pass, fit, model->getNumInputFields());
  model.reset(env);
  map.reset(env);
  point.reset(env);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t records = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int32_t channels = argc > 2 ? std::atoi(argv[2]) : 4;
  if (records < 1 || channels < 3) {
    std::fprintf(stderr, "usage: qelax_linregmodel_bench [records >= 1] [channels >= 3]\n");
    return 2;
  }
  QELAXEnv env;
  QELAXEnv* e = &env;
  QELAXEnv::activate(e);
  setGlobalNumChannels(channels, e);
  std::printf("linear regression training pass, %d channels\n", channels);
  for (int32_t n : {10, 50, 200}) run(n, records, channels, e);
  QELAXEnv::deactivate(e);
  return 0;
}
