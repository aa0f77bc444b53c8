// The scan request and the scan results within one process: a "master"
// and two "workers", each with its own environment (and so its own serial
// numbers), exchange the streams that the MPI layer would carry.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_datapoint.h"
#include "qelax_datascan.h"
#include "qelax_fieldio.h"
#include "qelax_modeltest.h"
#include "qelax_objrw.h"
#include "qelax_scanrequest.h"
#include "qelax_simple_algorithm.h"
#include "qelax_testalgorithm.h"
#include "qelax_xmltag.h"

namespace {

// One process's run objects in an environment of its own.
struct Process {
  Process() : env(&ivEnv) {}
  void enter() { QELAXEnv::activate(env); }
  void release() {
    enter();
    model.reset(env);
    map.reset(env);
    point.reset(env);
    QELAXEnv::deactivate(env);
  }
  QELAXCountSumTestData& data() {
    return *static_cast<QELAXCountSumTestData*>(
        static_cast<QELAXSimpleAlgorithmModel*>(model.get())->getData());
  }
  // Feeds rows (caller, callee, weight) through the model as a pass would.
  void scan(const std::vector<std::vector<double>>& rows) {
    enter();
    model->initIteration(env);
    for (const std::vector<double>& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) point->getField(int32_t(i) + 1)->setValue(row[i]);
      model->getCachedRecordUpdateFunc()(model.get(), 3, env);
    }
    model->finishIteration(env);
  }

  QELAXEnv ivEnv;
  QELAXEnv* env;
  QELAXObjPtr<QELAXDataPoint> point;
  QELAXObjPtr<QELAXFieldNameMap> map;
  QELAXObjPtr<QELAXModel> model;
};

class QELAXScanRequestTest : public testing::Test {
 protected:
  void SetUp() override {
    qelaxRegisterTestAlgorithm();
    master.enter();
    QELAXEnv* env = master.env;
    setGlobalNumChannels(4, env);
    QELAX_NEW_OBJECT(QELAXDataPoint, master.point, env);
    for (const char* name : {"caller", "callee", "weight"}) {
      master.point->addField(qelaxMakeTestField(name, env), env);
    }
    QELAX_NEW_OBJECT(QELAXFieldNameMap, master.map, env);
    master.map->setDataPoint(master.point.get(), env);
    QELAXObjPtr<QELAXSimpleAlgorithmModel> model;
    QELAX_NEW_OBJECT(QELAXSimpleAlgorithmModel, model, env);
    QELAXSimpleAlgorithmModel* simple = model.get();
    master.model = std::move(model);
    master.model->setDataPoint(master.point.get());
    const int32_t usages[] = {7, 2, 2};
    for (int32_t i = 1; i <= 3; ++i) {
      master.model->addInputField(master.point->getField(i), usages[i - 1], master.map.get(), env);
    }
    ASSERT_TRUE(master.model->setMiningMode(1, env));
    QELAX_NEW_OBJECT(QELAXXMLTag, params, env);
    params->addLeaf(QELAXSymbol("TestPasses"), env)->setValue("4", env);
    simple->open(QELAXSimpleAlgorithmModel::kDIF, master.point, params.get(), env);
    ASSERT_TRUE(master.model->beginDataScan(env));
  }
  void TearDown() override {
    for (Process* p : {&worker1, &worker2}) p->release();
    master.enter();
    params.reset(master.env);
    master.release();
  }

  std::string request() {
    master.enter();
    std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
    QELAXScanRequest::write(stream, *master.env, 0, master.point, master.model, master.env);
    return stream.str();
  }
  int32_t receive(Process& worker, const std::string& bytes) {
    worker.enter();
    std::stringstream stream(bytes, std::ios::in | std::ios::out | std::ios::binary);
    return QELAXScanRequest::read(stream, *worker.env, worker.point, worker.map, worker.model,
                                  worker.env);
  }
  std::string results(Process& worker) {
    worker.enter();
    std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
    QELAXScanRequest::writeResults(stream, 0, worker.point, worker.model, worker.env);
    return stream.str();
  }

  Process master;
  Process worker1;
  Process worker2;
  QELAXObjPtr<QELAXXMLTag> params;
};

}  // namespace

TEST_F(QELAXScanRequestTest, WorkerDecodesEnvironmentDataPointAndModel) {
  const std::string bytes = request();
  ASSERT_EQ(receive(worker1, bytes), 0);
  QELAXEnv* env = worker1.env;
  // The channel count travelled with the environment.
  EXPECT_EQ(getFieldGlobalVars(env)->ivGlobalNumChannels, 4);
  ASSERT_NE(worker1.point.get(), nullptr);
  ASSERT_EQ(worker1.point->getNumFields(), 3);
  for (int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(worker1.point->getField(i)->getName(), master.point->getField(i)->getName());
    // Each copy stands for the master's object of the same serial number.
    EXPECT_EQ(worker1.point->getField(i)->getMergeWithSerialNumber(),
              master.point->getField(i)->getSerialNumber());
  }
  ASSERT_NE(worker1.map.get(), nullptr);
  EXPECT_EQ(worker1.map->getField(QELAXSymbol("callee")), worker1.point->getField(2));
  ASSERT_NE(worker1.model.get(), nullptr);
  EXPECT_EQ(worker1.model->getDataPoint(), worker1.point.get());
  EXPECT_EQ(worker1.model->getMergeWithSerialNumber(), master.model->getSerialNumber());
  EXPECT_EQ(worker1.model->getModelState(), 101);
  EXPECT_EQ(worker1.data().ivPassLimit, 4);
  // The model's field references resolve to the worker's own fields.
  for (int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(worker1.model->getExplanatoryField(i),
              worker1.point->getFieldByName(master.model->getExplanatoryField(i)->getName()));
  }
  EXPECT_EQ(worker1.model->getLineNumberFieldIndex(worker1.point->getField(1)),
            master.model->getLineNumberFieldIndex(master.point->getField(1)));

  // The next request is read into the objects the worker holds.
  QELAXDataPoint* point = worker1.point.get();
  QELAXModel* model = worker1.model.get();
  QELAXSimpleAlgorithmAbstractData* data = &worker1.data();
  worker1.data().ivLocalPasses = 7;
  master.enter();
  master.data().ivPass = 2;
  ASSERT_EQ(receive(worker1, request()), 0);
  EXPECT_EQ(worker1.point.get(), point);
  EXPECT_EQ(worker1.model.get(), model);
  EXPECT_EQ(&worker1.data(), data);
  EXPECT_EQ(worker1.data().ivPass, 2);
  EXPECT_EQ(worker1.data().ivLocalPasses, 7);
}

TEST_F(QELAXScanRequestTest, ResultsMergeUpTheTreeIntoTheMastersObjects) {
  const std::string bytes = request();
  ASSERT_EQ(receive(worker1, bytes), 0);
  ASSERT_EQ(receive(worker2, bytes), 0);
  master.scan({{1, 10, 0.5}});
  worker1.scan({{2, 20, 1.5}, {3, 30, 2.5}});
  worker2.scan({{4, 40, 3.5}});

  // An inner node: its own results merged with a child's.
  std::stringstream own(results(worker1), std::ios::in | std::ios::out | std::ios::binary);
  std::stringstream child(results(worker2), std::ios::in | std::ios::out | std::ios::binary);
  worker1.enter();
  QELAXScanRequest::mergeResults(child, own, worker1.map.get(), worker1.env);

  // The root: an empty own stream takes the first received stream as it is.
  master.enter();
  std::stringstream rootOwn(std::ios::in | std::ios::out | std::ios::binary);
  const std::string merged = own.str();
  QELAXScanRequest::mergeResults(own, rootOwn, master.map.get(), master.env);
  EXPECT_EQ(rootOwn.str(), merged);
  QELAXScanRequest::readResults(rootOwn, master.map.get(), master.env);

  EXPECT_EQ(master.data().ivRowCount, 4.0);
  EXPECT_EQ(master.data().ivKeySum, 10.0);
  EXPECT_EQ(master.data().ivDataSum, 100.0 + 8.0);
  EXPECT_EQ(master.data().ivMismatch, 0);
}

TEST_F(QELAXScanRequestTest, RequestsThatLackAnItemAreProtocolErrors) {
  // Writes the items named, in request order, as the master would.
  auto partial = [&](bool withEnv, int32_t purpose, bool withPoint, bool withModel) {
    master.enter();
    QELAXEnv* env = master.env;
    std::ostringstream out;
    {
      QELStreamBlobWriter blob(out);
      QELAXBinObjWriter writer(0, blob);
      if (withEnv) qelaxWrite(writer, QELAXScanRequest::keyEnvPtr(), *env, env);
      if (purpose >= 0) qelaxWrite(writer, QELAXScanRequest::keyScanPurpose(), purpose, env);
      if (withPoint) qelaxWrite(writer, QELAXScanRequest::keyDatapointPtr(), master.point, env);
      if (withModel) qelaxWrite(writer, QELAXScanRequest::keyModel(), master.model, env);
    }
    return out.str();
  };
  // A worker that holds a model from an earlier request must not scan
  // with it when the next request has none.
  ASSERT_EQ(receive(worker1, request()), 0);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"protocol error: training scan request without model", partial(true, 0, true, false)},
      {"protocol error: scan request without data point", partial(true, 0, false, true)},
      {"protocol error: scan request without scan purpose", partial(true, -1, true, true)},
      {"protocol error: scan request without environment", partial(false, 0, true, true)},
      {"protocol error: scan request with unknown scan purpose 7", partial(true, 7, true, true)},
      {"protocol error: scan request without environment", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = qelaxExpectFatal([&] { receive(worker1, c.bytes); });
    EXPECT_NE(out.find(std::string("Error;|2308;|QELAXScanRequest::read;|") + c.what +
                       ";|ErrorEnd\n"),
              std::string::npos)
        << out;
  }
  // The evaluation passes cannot be carried by this program.
  const std::string out = qelaxExpectFatal([&] { receive(worker2, partial(true, 1, true, false)); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
  master.enter();
  const std::string write = qelaxExpectFatal([&] {
    std::ostringstream stream;
    QELAXScanRequest::write(stream, *master.env, 2, master.point, master.model, master.env);
  });
  EXPECT_NE(write.find("Function/Feature not yet implemented"), std::string::npos) << write;
}
