// The scan request and the scan results within one process: a "master"
// and two "workers", each with its own environment (and so its own serial
// numbers), exchange the streams that the MPI layer would carry: training
// requests with the count-and-sum algorithm, evaluation requests with the
// linear test model in an output pair, the lift data and the sensitivity.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_datapoint.h"
#include "qelax_datascan.h"
#include "qelax_fieldio.h"
#include "qelax_liftdata.h"
#include "qelax_linearmodel.h"
#include "qelax_modeloutput.h"
#include "qelax_modelsenst.h"
#include "qelax_modeltest.h"
#include "qelax_numfield.h"
#include "qelax_objrw.h"
#include "qelax_scanrequest.h"
#include "qelax_simple_algorithm.h"
#include "qelax_simprocess.h"
#include "qelax_testalgorithm.h"
#include "qelax_xmltag.h"

namespace {

// One process's run objects in an environment of its own, with the
// count-and-sum algorithm's data and a pass over given rows.
struct Process : QELAXSimProcess {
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
};

// A master and two workers that exchange requests.
class QELAXRequestFixture : public testing::Test {
 protected:
  std::string request(int32_t purpose = QELAXScanRequest::kTrainingPass) {
    master.enter();
    return qelaxSimRequest(master, purpose);
  }
  int32_t receive(Process& worker, const std::string& bytes) {
    worker.enter();
    std::stringstream stream(bytes, std::ios::in | std::ios::out | std::ios::binary);
    return QELAXScanRequest::read(stream, *worker.env, worker.point, worker.map, worker.model,
                                  worker.evaluation(), worker.env);
  }

  Process master;
  Process worker1;
  Process worker2;
};

class QELAXScanRequestTest : public QELAXRequestFixture {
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

  std::string results(Process& worker) {
    worker.enter();
    std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
    QELAXScanRequest::writeResults(stream, 0, worker.point, worker.model, worker.evaluation(),
                                   worker.env);
    return stream.str();
  }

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
}

// ---------------------------------------------------------------------------
// Evaluation requests: the output pair, the sensitivity and the lift data
// ---------------------------------------------------------------------------

namespace {

const int32_t kEvalRows = 60;

// Row r of the validation data: id, x1, x2 and the target y.
void loadEvalRow(QELAXDataPoint& point, int32_t r) {
  point.resetValues();
  point.getField(1)->setValue(double(r));
  point.getField(2)->setValue(double(r % 7));
  point.getField(3)->setValue(double((r * 3) % 5));
  point.getField(4)->setValue(2.0 * (r % 7) - double((r * 3) % 5) + 0.5 + 0.25 * (r % 2));
}

// The master holds a data point of numeric fields with distributions and
// the pair of the linear model 0.5 + 2 x1 - x2 (standard deviation 0.25)
// with its output fields; the workers start empty.
class QELAXEvaluationRequestTest : public QELAXRequestFixture {
 protected:
  void SetUp() override {
    master.enter();
    QELAXEnv* env = master.env;
    setGlobalNumChannels(4, env);
    master.buildPoint(std::vector<QELAXSimColumn>{{"id", QELAXField::kNumeric},
                                                  {"x1", QELAXField::kNumeric},
                                                  {"x2", QELAXField::kNumeric},
                                                  {"y", QELAXField::kNumeric}});
    QELAXDataPoint& p = *master.point;
    QELAXObjPtr<QELAXModel> model = qelaxMakeLinearTestModel(
        p.getField(4), {{p.getField(2), 2.0, 2}, {p.getField(3), -1.0, 2}}, 0.5, 0.25,
        master.map.get(), env);
    model->addInputField(p.getField(1), QELAXModelInput::kLineNumber, master.map.get(), env);
    model->setDataPoint(master.point.get());
    QELAX_NEW_OBJECT(QELAXModelOutputPair, master.pair, env);
    master.pair->getOutputs().setFieldNameMap(master.map.get());
    master.pair->setModelPtr(model, env);
    master.pair->createOutputFields(env);
    for (int32_t i = 1; i <= p.getNumFields(); ++i) p.getField(i)->setSampleFlag(1);
  }
  void TearDown() override {
    for (Process* w : {&worker1, &worker2}) w->release();
    master.release();
  }

  QELAXField* output(Process& process, int32_t feature) {
    QELAXModel* model = process.pair->getModel();
    return process.pair->getOutputs().findResultField(model->getTargetField(1), feature,
                                                      qelaxEmptyStr);
  }
  std::vector<QELAXField*> outputs(Process& process) {
    std::vector<QELAXField*> fields;
    const QELAXModelOutputs& list = process.pair->getOutputs();
    for (int32_t i = 1; i <= list.getNumResultFields(); ++i)
      fields.push_back(list.getResultField(i).getOutputField());
    return fields;
  }

  // Begins (true) or ends the scans of the master's fields and outputs.
  void masterScans(bool begin) {
    master.enter();
    std::vector<QELAXField*> fields = outputs(master);
    for (int32_t i = 1; i <= master.point->getNumFields(); ++i)
      fields.push_back(master.point->getField(i));
    for (QELAXField* f : fields) {
      if (begin) {
        f->setSampleFlag(1);
        f->beginDataScan(master.env);
      } else {
        f->endDataScan(master.env);
      }
    }
  }

  // The rows r of [0, kEvalRows) with r mod n == share through a process's
  // pair, as an evaluation pass feeds them.
  void scan(Process& process, int32_t share, int32_t n) {
    process.enter();
    QELAXEnv* env = process.env;
    QELAXDataPoint& point = *process.point;
    QELAXModel& model = *process.pair->getModel();
    QELAXField* target = model.getTargetField(1);
    const std::vector<QELAXField*> fields = outputs(process);
    for (int32_t r = share; r < kEvalRows; r += n) {
      loadEvalRow(point, r);
      point.updateDistributions(env);
      model.computeOutputs(env);
      for (QELAXField* f : fields) f->updateDistribution(point.getHash(), env);
      if (process.lift.get() != nullptr) {
        process.lift->updateLiftData(target->getValue(1), output(process, 1)->getValue(1),
                                     output(process, 6)->getValue(1), env);
        process.sensitivity->getCachedRecordUpdateFunc()(process.sensitivity.get(), 1, env);
      }
    }
  }

  // Both workers' results of the purpose, merged up the tree into the
  // master's objects.
  void collect(int32_t purpose) {
    std::string bytes[2];
    Process* workers[2] = {&worker1, &worker2};
    for (int i = 0; i < 2; ++i) {
      workers[i]->enter();
      std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
      QELAXScanRequest::writeResults(stream, purpose, workers[i]->point, workers[i]->model,
                                     workers[i]->evaluation(), workers[i]->env);
      bytes[i] = stream.str();
    }
    std::stringstream own(bytes[0], std::ios::in | std::ios::out | std::ios::binary);
    std::stringstream child(bytes[1], std::ios::in | std::ios::out | std::ios::binary);
    worker1.enter();
    QELAXScanRequest::mergeResults(child, own, worker1.map.get(), worker1.env);
    master.enter();
    QELAXScanRequest::readResults(own, master.map.get(), master.env);
  }

  // Master-only passes over all rows, so that the fields and outputs have
  // bins.
  void learnDistributions() {
    for (int pass = 0; pass < 2; ++pass) {
      masterScans(true);
      scan(master, 0, 1);
      masterScans(false);
    }
  }
};

}  // namespace

TEST_F(QELAXEvaluationRequestTest, OutputPassCarriesThePairAndReturnsTheOutputFields) {
  masterScans(true);
  const std::string bytes = request(QELAXScanRequest::kOutputPass);
  ASSERT_EQ(receive(worker1, bytes), QELAXScanRequest::kOutputPass);
  ASSERT_EQ(receive(worker2, bytes), QELAXScanRequest::kOutputPass);

  // The worker's pair holds a copy of the master's model that refers to the
  // worker's own fields and output fields.
  Process& w = worker1;
  ASSERT_NE(w.pair.get(), nullptr);
  QELAXModel* model = w.pair->getModel();
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->isKindOf(QELAXLinearTestModel::classTypeName()));
  EXPECT_EQ(model->getMergeWithSerialNumber(), master.pair->getModel()->getSerialNumber());
  EXPECT_EQ(model->getDataPoint(), w.point.get());
  EXPECT_EQ(model->getTargetField(1), w.point->getFieldByName(QELAXSymbol("y")));
  EXPECT_EQ(w.pair->getOutputs().getFieldNameMap(), w.map.get());
  QELAXField* predicted = output(w, QELAXModelResultField::kPredicted);
  ASSERT_NE(predicted, nullptr);
  EXPECT_EQ(w.map->getField(QELAXSymbol("Predicted_y")), predicted);
  EXPECT_EQ(static_cast<QELAXLinearTestModel*>(model)->getPredValField(), predicted);
  EXPECT_EQ(predicted->getMergeWithSerialNumber(),
            output(master, QELAXModelResultField::kPredicted)->getSerialNumber());
  // An output pass carries no sensitivity or lift data.
  EXPECT_EQ(w.sensitivity.get(), nullptr);
  EXPECT_EQ(w.lift.get(), nullptr);
  // No training model travels.
  EXPECT_EQ(w.model.get(), nullptr);

  // The workers' output values come back to the master's output fields,
  // which had seen no row: their sample gives them bins.
  scan(worker1, 0, 2);
  scan(worker2, 1, 2);
  collect(QELAXScanRequest::kOutputPass);
  masterScans(false);
  QELAXNumField* masterPredicted =
      static_cast<QELAXNumField*>(output(master, QELAXModelResultField::kPredicted));
  EXPECT_GT(masterPredicted->getNumFieldDist()->getNumBins(), 1);

  // The next request's pair replaces the one the worker holds, and only its
  // output fields are named in the map.
  ASSERT_EQ(receive(worker1, request(QELAXScanRequest::kOutputPass)),
            QELAXScanRequest::kOutputPass);
  QELAXField* again = output(w, QELAXModelResultField::kPredicted);
  EXPECT_EQ(w.map->getField(QELAXSymbol("Predicted_y")), again);
  EXPECT_EQ(static_cast<QELAXLinearTestModel*>(w.pair->getModel())->getPredValField(), again);
}

TEST_F(QELAXEvaluationRequestTest, LiftPassCarriesSensitivityAndLiftDataAndMergesThem) {
  learnDistributions();
  master.enter();
  QELAXEnv* env = master.env;
  QELAXField* target = master.point->getField(4);
  {
    QELAXOwnPtr<QELAXLiftData> site(env, __FILE__, __LINE__, "");
    master.lift.reset(
        site.adoptNew(new (std::nothrow) QELAXLiftData(0, target->getName())).release());
  }
  QELAX_NEW_OBJECT(QELAXModelSensitivity, master.sensitivity, env);
  master.lift->initLiftCurves(
      *static_cast<QELAXNumField*>(output(master, QELAXModelResultField::kPredicted))
           ->getNumFieldDist(),
      *static_cast<QELAXNumField*>(target)->getNumFieldDist(), env);
  master.sensitivity->setOutputPair(master.pair.get());
  master.sensitivity->setDataPoint(master.point.get());
  ASSERT_TRUE(master.lift->beginDataScan(env));
  ASSERT_TRUE(master.sensitivity->beginDataScan(env));
  masterScans(true);

  const std::string bytes = request(QELAXScanRequest::kLiftSensitivityPass);
  for (Process* w : {&worker1, &worker2}) {
    ASSERT_EQ(receive(*w, bytes), QELAXScanRequest::kLiftSensitivityPass);
    // The sensitivity is linked to the worker's pair and data point and
    // measures the worker's own fields; the lift data has the curves' bins.
    ASSERT_NE(w->sensitivity.get(), nullptr);
    EXPECT_EQ(w->sensitivity->getOutputPair(), w->pair.get());
    EXPECT_EQ(w->sensitivity->getDataPoint(), w->point.get());
    EXPECT_EQ(w->sensitivity->getCachedRecordUpdateFunc(), &QELAXModelSensitivity::updateRecord);
    ASSERT_EQ(w->sensitivity->getNumSenstFields(), 2);
    for (int32_t i = 1; i <= 2; ++i) {
      const QELAXField* field = w->sensitivity->getSenstField(i);
      EXPECT_EQ(field, w->point->getFieldByName(master.sensitivity->getSenstField(i)->getName()));
    }
    ASSERT_NE(w->lift.get(), nullptr);
    ASSERT_NE(w->lift->getModelLiftCurve(), nullptr);
    EXPECT_EQ(w->lift->getModelLiftCurve()->getNumBins(),
              master.lift->getModelLiftCurve()->getNumBins());
    EXPECT_EQ(w->lift->getMergeWithSerialNumber(), master.lift->getSerialNumber());
  }
  scan(worker1, 0, 2);
  scan(worker2, 1, 2);
  collect(QELAXScanRequest::kLiftSensitivityPass);

  // Both workers' records, merged into the master's objects (curves too).
  master.enter();
  EXPECT_EQ(master.lift->getWts(), double(kEvalRows));
  EXPECT_EQ(master.lift->getModelLiftCurve()->getPts(), double(kEvalRows));
  EXPECT_EQ(master.lift->getOptimumLiftCurve()->getPts(), double(kEvalRows));
  double modelVar = 0.0;
  for (int32_t r = 0; r < kEvalRows; ++r) {
    const double e = 0.25 * (r % 2);
    modelVar += e * e;
  }
  EXPECT_NEAR(master.lift->getModelVar(), modelVar, 1e-12);
  for (int32_t i = 1; i <= 2; ++i) {
    EXPECT_EQ(master.sensitivity->getSenstPoints(i), double(kEvalRows));
  }
  masterScans(false);
  EXPECT_TRUE(master.sensitivity->endDataScan(0, env));
  EXPECT_TRUE(master.lift->endDataScan(0, env));
  EXPECT_NEAR(master.sensitivity->getSensitivity(1) + master.sensitivity->getSensitivity(2), 1.0,
              1e-12);
  // x1 (coefficient 2 over 0 to 6) moves the prediction more than x2.
  const int32_t x1 = master.sensitivity->getSenstField(1)->getName() == QELAXSymbol("x1") ? 1 : 2;
  EXPECT_GT(master.sensitivity->getSensitivity(x1), master.sensitivity->getSensitivity(3 - x1));
}

TEST_F(QELAXEvaluationRequestTest, EvaluationRequestsThatLackAnItemAreProtocolErrors) {
  // Writes an evaluation request of the purpose with the items given.
  auto partial = [&](int32_t purpose, bool withPair, bool withModel, bool withSenst,
                     bool withLift) {
    master.enter();
    QELAXEnv* env = master.env;
    QELAXObjPtr<QELAXModelOutputPair> emptyPair;
    QELAX_NEW_OBJECT(QELAXModelOutputPair, emptyPair, env);
    QELAXObjPtr<QELAXModelSensitivity> senst;
    QELAX_NEW_OBJECT(QELAXModelSensitivity, senst, env);
    QELAXObjPtr<QELAXLiftData> lift;
    QELAX_NEW_OBJECT(QELAXLiftData, lift, env);
    QELAXObjPtr<QELAXModelSensitivity> noSenst;
    QELAXObjPtr<QELAXLiftData> noLift;
    std::ostringstream out;
    {
      QELStreamBlobWriter blob(out);
      QELAXBinObjWriter writer(0, blob);
      qelaxWrite(writer, QELAXScanRequest::keyEnvPtr(), *env, env);
      qelaxWrite(writer, QELAXScanRequest::keyScanPurpose(), purpose, env);
      qelaxWrite(writer, QELAXScanRequest::keyDatapointPtr(), master.point, env);
      if (withPair) {
        qelaxWrite(writer, QELAXScanRequest::keyModelOutputPairPtr(),
                   withModel ? master.pair : emptyPair, env);
      }
      qelaxWrite(writer, QELAXScanRequest::keyModelSenstPtr(), withSenst ? senst : noSenst, env);
      qelaxWrite(writer, QELAXScanRequest::keyLiftDataPtr(), withLift ? lift : noLift, env);
    }
    emptyPair.reset(env);
    senst.reset(env);
    lift.reset(env);
    return out.str();
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"evaluation scan request without output pair and model",
       partial(1, false, true, false, false)},
      {"evaluation scan request without output pair and model",
       partial(2, true, false, true, true)},
      {"evaluation scan request without sensitivity", partial(2, true, true, false, true)},
      {"evaluation scan request without lift data", partial(2, true, true, true, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = qelaxExpectFatal([&] { receive(worker1, c.bytes); });
    EXPECT_NE(out.find(std::string("Error;|2308;|QELAXScanRequest::read;|protocol error: ") +
                       c.what + ";|ErrorEnd\n"),
              std::string::npos)
        << out;
  }
  // An output pass needs neither.
  EXPECT_EQ(receive(worker2, partial(1, true, true, false, false)), 1);
  // The master writes no other purpose.
  master.enter();
  const std::string write = qelaxExpectFatal([&] { request(3); });
  EXPECT_NE(write.find("ASSERTION FAILED"), std::string::npos) << write;
}
