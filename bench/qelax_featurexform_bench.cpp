// The merge time of a feature transform on a categorical split field: every
// candidate cost clones and merges a whole linear regression, and in the
// unordered case each new node is costed against every lower frontier
// node, so the end of the training pass (the sub-models' fits and the
// segment merge tree) dominates for many categories.
//
//   qelax_featurexform_bench [categories (default 100)] [records per category (default 200)]
//                                [channels (default 5)]
//
// Two passes build the field's category distribution, the third trains
// the transform; the categories follow five lines of x (so the merges have
// something to find). The model copies' progress lines are kept off the
// timed section.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "qelax_bench_support.h"
#include "qelax_catfield.h"
#include "qelax_datapoint.h"
#include "qelax_datascan.h"
#include "qelax_env.h"
#include "qelax_featurexform.h"
#include "qelax_fieldio.h"
#include "qelax_modelinput.h"
#include "qelax_numfield.h"
#include "qelax_splitest.h"

namespace {


// Swallows what is written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Row {
  QELAXSymbol category;
  double x;
  double y;
};

}  // namespace

int main(int argc, char** argv) {
  const int32_t categories = argc > 1 ? std::atoi(argv[1]) : 100;
  const int32_t perCategory = argc > 2 ? std::atoi(argv[2]) : 200;
  const int32_t channels = argc > 3 ? std::atoi(argv[3]) : 5;
  if (categories < 1 || perCategory < 1 || channels < 3) {
    std::fprintf(stderr, "usage: qelax_featurexform_bench [categories] [records] [channels]\n");
    return 2;
  }

  QELAXEnv runEnv;
  QELAXEnv* env = QELAXEnv::activate(&runEnv);
  setGlobalNumChannels(channels, env);

  QELAXObjPtr<QELAXDataPoint> point;
  QELAX_NEW_OBJECT(QELAXDataPoint, point, env);
  QELAXObjPtr<QELAXFieldNameMap> map;
  QELAX_NEW_OBJECT(QELAXFieldNameMap, map, env);
  {
    QELAXOwnPtr<QELAXCatField> k(env, __FILE__, __LINE__, "");
    QELAXObjPtr<QELAXField> field;
    field.reset(
        k.adoptNew(new (std::nothrow) QELAXCatField(QELAXSymbol("k"), QELAXSymbol("k"), env))
            .release());
    point->addField(field, env);
    for (const char* name : {"x", "y"}) {
      QELAXOwnPtr<QELAXNumField> site(env, __FILE__, __LINE__, "");
      field.reset(
          site.adoptNew(new (std::nothrow) QELAXNumField(QELAXSymbol(name), QELAXSymbol(name), env))
              .release());
      point->addField(field, env);
    }
  }
  map->setDataPoint(point.get(), env);
  QELAXField* k = point->getFieldByName(QELAXSymbol("k"));
  QELAXField* x = point->getFieldByName(QELAXSymbol("x"));
  QELAXField* y = point->getFieldByName(QELAXSymbol("y"));

  // Category i follows line i % 5.
  std::mt19937 gen(42);
  std::uniform_real_distribution<double> value(0.0, 10.0);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::vector<Row> rows;
  for (int32_t r = 0; r < perCategory; ++r) {
    for (int32_t i = 0; i < categories; ++i) {
      const double xv = value(gen);
      const double slope = double(i % 5) - 2.0;
      rows.push_back(
          {QELAXSymbol(("cat" + std::to_string(i)).c_str()), xv, 1.0 + slope * xv + noise(gen)});
    }
  }
  auto load = [&](const Row& row) {
    point->resetValues();
    k->setValue(row.category);
    x->setValue(row.x);
    y->setValue(row.y);
  };

  QELAXObjPtr<QELAXFeatureTransform> transform;
  QELAX_NEW_OBJECT(QELAXFeatureTransform, transform, env);
  transform->setDataPoint(point.get());
  transform->setSplitField(k);
  transform->addInputField(y, QELAXModelInput::kTarget, map.get(), env);
  transform->addInputField(x, QELAXModelInput::kExplanatory, map.get(), env);
  transform->addInputField(k, QELAXModelInput::kExplanatory, map.get(), env);

  // Two passes for the category distribution: the first learns the
  // categories, the second counts them.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t i = 1; i <= point->getNumFields(); ++i) point->getField(i)->beginDataScan(env);
    for (const Row& row : rows) {
      load(row);
      point->updateDistributions(env);
    }
    for (int32_t i = 1; i <= point->getNumFields(); ++i) point->getField(i)->endDataScan(env);
  }

  NullBuffer sink;
  std::streambuf* const console = std::cout.rdbuf();

  // Pass 2: training.
  std::cout.rdbuf(&sink);
  transform->setMiningMode(QELAXModel::BestModelTrainDataOnly, env);
  transform->beginDataScan(env);
  const int32_t segments = transform->getNumSegmentModels();
  const auto passStart = std::chrono::steady_clock::now();
  const int32_t folds = channels - 2;
  for (size_t r = 0; r < rows.size(); ++r) {
    load(rows[r]);
    transform->getCachedRecordUpdateFunc()(transform.get(), int32_t(r % size_t(folds)) + 3, env);
  }
  const double pass = qelaxSecondsSince(passStart);
  const auto endStart = std::chrono::steady_clock::now();
  transform->endDataScan(0, env);
  const double end = qelaxSecondsSince(endStart);
  std::cout.rdbuf(console);

  std::printf("categories %d, records %zu, channels %d\n", categories, rows.size(), channels);
  std::printf("segments before merging %d, after %d\n", segments, transform->getNumSegmentModels());
  std::printf("training pass   %.3f s (%.0f records/s)\n", pass, double(rows.size()) / pass);
  std::printf("end of pass     %.3f s (sub-model fits and segment merge tree)\n", end);

  transform.reset(env);
  map.reset(env);
  point.reset(env);
  QELAXEnv::deactivate(env);
  return 0;
}
