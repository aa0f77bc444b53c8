// The run of one process: parameter file and switches, the master's
// set-up, training and validation passes and report, the worker's request
// loop, and the pass over the local share of the rows that both run.
#include "qelax_control.h"
#include "qelax_multifileoutput.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_binaryindataset.h"
#include "qelax_datapoint.h"
#include "qelax_datascan.h"
#include "qelax_entry.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_jobabort.h"
#include "qelax_fieldio.h"
#include "qelax_liftdata.h"
#include "qelax_model.h"
#include "qelax_modeloutput.h"
#include "qelax_modelsenst.h"
#include "qelax_numfield.h"
#include "qelax_pcontrol.h"
#include "qelax_report.h"
#include "qelax_runfiles.h"
#include "qelax_safefile.h"
#include "qelax_scanrequest.h"
#include "qelax_simple_algorithm.h"
#include "qelax_string_manip.h"
#include "qelax_xmltag.h"

namespace {

// The buffer behind qelaxValidationFileName (a copy of the parameter's
// text, kept for the life of the process).
std::unique_ptr<char[]> qelaxValidationFileBuffer;

// The phase clock: the previous and the current reading, each as whole
// seconds and the remaining milliseconds of a millisecond clock.
struct QELAXPhaseReading {
  uint32_t seconds;
  uint32_t milliseconds;
};
QELAXPhaseReading qelaxPreviousPhaseReading = {0, 0};
QELAXPhaseReading qelaxCurrentPhaseReading = {0, 0};

uint32_t millisecondClock() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The value of a parameter below NUVInput, or null when it is absent.
const QELAXSymbol* findParameter(QELAXXMLTag* inputTag, const char* name, QELAX_ENV_DECL) {
  const QELAXSymbol path(name);
  if (!inputTag->findTagByLongName(path, QELAX_ENV)) return nullptr;
  QELAXXMLTag* tag = inputTag->getTagByLongName(path, QELAX_ENV);
  return tag != nullptr ? &tag->getValue() : nullptr;
}

// Fields of a data point, each with its scan begun or ended.
void beginFieldScans(QELAXDataPoint& dataPoint, QELAX_ENV_DECL) {
  const int32_t n = dataPoint.getNumFields();
  for (int32_t i = 1; i <= n; ++i) dataPoint.getField(i)->beginDataScan(QELAX_ENV);
}
void endFieldScans(QELAXDataPoint& dataPoint, QELAX_ENV_DECL) {
  const int32_t n = dataPoint.getNumFields();
  for (int32_t i = 1; i <= n; ++i) dataPoint.getField(i)->endDataScan(QELAX_ENV);
}

// The output fields of an output pair's result fields, in entry order.
void collectOutputFields(const QELAXModelOutputPair& pair, std::vector<QELAXField*>& fields) {
  fields.clear();
  const QELAXModelOutputs& outputs = pair.getOutputs();
  const int32_t n = outputs.getNumResultFields();
  for (int32_t i = 1; i <= n; ++i) {
    QELAXField* field = outputs.getResultField(i).getOutputField();
    if (field != nullptr) fields.push_back(field);
  }
}

// The output fields' scans, begun (with sampling on) or ended.
void beginOutputFieldScans(QELAXModelOutputPair& pair, bool sample, QELAX_ENV_DECL) {
  std::vector<QELAXField*> fields;
  collectOutputFields(pair, fields);
  for (QELAXField* field : fields) {
    if (sample) field->setSampleFlag(1);
    field->beginDataScan(QELAX_ENV);
  }
}
void endOutputFieldScans(QELAXModelOutputPair& pair, QELAX_ENV_DECL) {
  std::vector<QELAXField*> fields;
  collectOutputFields(pair, fields);
  for (QELAXField* field : fields) field->endDataScan(QELAX_ENV);
}

// A field's number for the validation rows and the lift data: its value on
// channel 1 (its single value when it has no channels); 0 for a field that
// is not numeric.
inline double validationValue(const QELAXField* field) {
  return field != nullptr ? field->getValue(1) : 0.0;
}
// Whether the field holds a value (neither undefined nor missing).
inline bool hasValue(const QELAXField* field) {
  return field != nullptr && field->isDefined() && !field->isMissing();
}

// The installed test seam.
QELAXControlTestSeam& controlTestSeam() {
  static QELAXControlTestSeam seam;
  return seam;
}

}  // namespace

QELAXControlTestSeam setControlTestSeam(const QELAXControlTestSeam& seam) {
  const QELAXControlTestSeam previous = controlTestSeam();
  controlTestSeam() = seam;
  return previous;
}

void phaseTimer(int32_t flag, const char* phase, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const uint32_t clock = millisecondClock();
  qelaxCurrentPhaseReading.seconds = clock / 1000;
  qelaxCurrentPhaseReading.milliseconds = clock % 1000;
  if (flag == 1) {
    const int32_t seconds = static_cast<int32_t>(qelaxCurrentPhaseReading.seconds -
                                                 qelaxPreviousPhaseReading.seconds);
    const int32_t milliseconds = static_cast<int32_t>(qelaxCurrentPhaseReading.milliseconds -
                                                      qelaxPreviousPhaseReading.milliseconds);
    const double elapsed = seconds + milliseconds / 1000.0;
    char line[256];
    std::snprintf(line, sizeof(line), "Time spent [%lfs] doing %s ", elapsed,
                  phase != nullptr ? phase : "");
    reportLog(2, std::string(line));
    std::fflush(stdout);
  }
  qelaxPreviousPhaseReading = qelaxCurrentPhaseReading;
}

// ---------------------------------------------------------------------------
// The control
// ---------------------------------------------------------------------------

QELAXControl::QELAXControl()
    : ivInputTag(nullptr),
      ivAlgorithmCode(0),
      ivPrintModelDuringTraining(false),
      ivMultipleTrainFiles(false),
      ivMultipleTestFiles(false),
      ivValidationDatasetOpen(false) {}

QELAXControl::~QELAXControl() {
  QELAXEnv* qelaxEnv = ivEnvOwner.get();
  if (qelaxEnv != nullptr) {
    releaseRunObjects(QELAX_ENV);
    validationRowNums.reset(QELAX_ENV);
    validationActualVals.reset(QELAX_ENV);
    validationPredictedVals.reset(QELAX_ENV);
  }
  // ivEnvOwner deletes the environment after this body.
}

void QELAXControl::releaseRunObjects(QELAX_ENV_DECL) {
  // The sensitivity points into the pair and the data point, and the pair's
  // output fields stand in the field-name map: they go first.
  ivSensitivity.reset(QELAX_ENV);
  ivLiftData.reset(QELAX_ENV);
  ivOutputPair.reset(QELAX_ENV);
  ivModel.reset(QELAX_ENV);
  ivDataset.reset(QELAX_ENV);
  ivFieldNameMap.reset(QELAX_ENV);
  ivDataPoint.reset(QELAX_ENV);
  ivBlockReader.reset();
  ivInputTag = nullptr;
  ivParameters.reset(QELAX_ENV);
}

void QELAXControl::execute() {
  QELAXEnv* qelaxEnv = ivEnvOwner.renew();
  QELAXEnv::activate(qelaxEnv);

  readParameters(QELAX_ENV);
  if (qelaxPControl == nullptr || qelaxPControl->isMaster()) {
    runMaster(QELAX_ENV);
  } else {
    runWorker(QELAX_ENV);
  }

  releaseRunObjects(QELAX_ENV);
  validationRowNums.reset(QELAX_ENV);
  validationActualVals.reset(QELAX_ENV);
  validationPredictedVals.reset(QELAX_ENV);
  QELAXEnv::deactivate(qelaxEnv);
}

void QELAXControl::readParameters(QELAX_ENV_DECL) {
  ivParameters = createXMLHandler(QELAX_ENV);
  ivParameters->initRoot(QELAX_ENV);
  const char* paramFile = qelaxParamFileName != nullptr ? qelaxParamFileName : "";
  // The reader opens only a regular file (a directory cannot be read, and
  // a pipe would wait for a writer and could not be read a second time for
  // the seed line). The report names the file; a file that opens but does
  // not parse says where reading stopped (the reader's own lines above it
  // say why).
  bool opened = false;
  int64_t stopLine = 0;
  if (!ivParameters->readXMLFile(AX2AscString(paramFile), opened, stopLine, QELAX_ENV)) {
    const std::string text =
        opened ? "Could not parse parameters file, reading stopped at line " +
                     std::to_string(stopLine)
               : std::string("Could not open parameters file");
    reportError(cvParameterFileErrorCode, std::string(paramFile), text, QELAX_ENV, true);
  }

  if (!ivParameters->findTagByLongName(QELAXSymbol("NUVInput"), QELAX_ENV)) {
    QELAX_ASSERT_FAILED_CAUSE(
        "modelParametersXML_root.findTagByLongName(QELAXTEXT(\"NUVInput\"), QELAX_ENV)",
        "Parameters file must include an <NUVInput>name</NUVInput> tag at the first level of "
        "the XML structure");
  }
  ivInputTag = ivParameters->getTagByLongName(QELAXSymbol("NUVInput"), QELAX_ENV);

  const QELAXSymbol* algorithm = findParameter(ivInputTag, "AlgorithmName", QELAX_ENV);
  if (algorithm == nullptr) {
    QELAX_ASSERT_FAILED_CAUSE(
        "modelParametersXML.findTagByLongName(QELAXTEXT(\"AlgorithmName\"), QELAX_ENV)",
        "Parameters file must include an <AlgorithmName>name</AlgorithmName> tag at the second "
        "level of the XML structure");
  }
  ivAlgorithmName = std::string(algorithm->text.c_str());

  const bool master = qelaxPControl == nullptr || qelaxPControl->isMaster();
  if (master) {
    const QELAXSymbol* print = findParameter(ivInputTag, "PrintModelDuringTraining", QELAX_ENV);
    if (print != nullptr && stringToLong(print->text) != 0) {
      ivPrintModelDuringTraining = true;
      std::cout << "Print model during training" << std::endl;
    }
  }

  const QELAXSymbol* validation = findParameter(ivInputTag, "ValidationFile", QELAX_ENV);
  if (validation != nullptr && validation->text.length() > 0) {
    const std::string name(validation->text.c_str());
    qelaxValidationFileBuffer.reset(new char[name.size() + 1]);
    std::memcpy(qelaxValidationFileBuffer.get(), name.c_str(), name.size() + 1);
    qelaxValidationFileName = qelaxValidationFileBuffer.get();
  }
  const QELAXSymbol* trainFiles = findParameter(ivInputTag, "MultipleTrainFiles", QELAX_ENV);
  ivMultipleTrainFiles = trainFiles != nullptr && std::string(trainFiles->text.c_str()) == "True";
  const QELAXSymbol* testFiles = findParameter(ivInputTag, "MultipleTestFiles", QELAX_ENV);
  ivMultipleTestFiles = testFiles != nullptr && std::string(testFiles->text.c_str()) == "True";

  std::cout << "Algorithm: " << ivAlgorithmName << std::endl;
  if (ivAlgorithmName == "CGA") {
    ivAlgorithmCode = kAlgorithmCGA;
  } else if (ivAlgorithmName == "DIF") {
    ivAlgorithmCode = kAlgorithmDIF;
  } else {
    std::cout << "Algorithm " << ivAlgorithmName << " is not implemented" << std::endl;
    reportError(cvWrongAlgorithmCode,
                "QELAXControl::execute: wrong algorithm name. Must be CGA or DIF ", QELAX_ENV,
                true);
  }

  if (getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels == 0) {
    setGlobalNumChannels(cvDefaultNumChannels, QELAX_ENV);
  }
}

void QELAXControl::openDataset(const char* fileName, bool partitioned, QELAX_ENV_DECL) {
  ivDataset.reset(QELAX_ENV);
  QELAX_NEW_OBJECT(QELAXBinaryInputDataset, ivDataset, QELAX_ENV);
  ivDataset->setBlockReader(ivBlockReader.get());
  ivDataset->setPartitionedFiles(partitioned);
  const int32_t rank = qelaxPControl != nullptr ? qelaxPControl->rank : 0;
  const int32_t size = qelaxPControl != nullptr && qelaxPControl->size > 0 ? qelaxPControl->size : 1;
  const char* name = fileName != nullptr ? fileName : "";
  if (ivDataset->initialize(name, ivDataPoint, rank, size, QELAX_ENV) == 0) {
    reportError(cvDataFileErrorCode, std::string(name), std::string("Failed to open input data file !!"),
                QELAX_ENV, true);
  }
}

// ---------------------------------------------------------------------------
// The master
// ---------------------------------------------------------------------------

void QELAXControl::runMaster(QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXDataPoint, ivDataPoint, QELAX_ENV);
  ivBlockReader.reset(new BlockReader());
  ivBlockReader->reset();
  openDataset(qelaxInputFileName, ivMultipleTrainFiles, QELAX_ENV);

  QELAX_NEW_OBJECT(QELAXFieldNameMap, ivFieldNameMap, QELAX_ENV);
  ivFieldNameMap->setDataPoint(ivDataPoint.get(), QELAX_ENV);

  // The model: the test seam's when it makes one, else a simple-algorithm
  // model.
  const QELAXControlTestSeam seam = controlTestSeam();
  if (seam.create != nullptr) seam.create(ivModel, ivAlgorithmCode, ivInputTag, QELAX_ENV);
  QELAXSimpleAlgorithmModel* simpleModel = nullptr;
  if (ivModel.get() == nullptr) {
    QELAXObjPtr<QELAXSimpleAlgorithmModel> model;
    QELAX_NEW_OBJECT(QELAXSimpleAlgorithmModel, model, QELAX_ENV);
    simpleModel = model.get();
    ivModel = std::move(model);
  }
  ivModel->setDataPoint(ivDataPoint.get());
  QELAX_NEW_OBJECT(QELAXModelOutputPair, ivOutputPair, QELAX_ENV);
  ivOutputPair->getOutputs().setFieldNameMap(ivFieldNameMap.get());

  const int32_t numFields = ivDataPoint->getNumFields();
  for (int32_t i = 1; i <= numFields; ++i) {
    ivModel->addInputField(ivDataPoint->getField(i), ivDataset->getColumnUsage(i),
                           ivFieldNameMap.get(), QELAX_ENV);
  }
  ivModel->setMiningMode(QELAXModel::BestModelTrainDataOnly, QELAX_ENV);
  if (simpleModel != nullptr) {
    simpleModel->open(ivAlgorithmCode, ivDataPoint, ivInputTag, QELAX_ENV);
  } else if (seam.open != nullptr) {
    seam.open(*ivModel, ivAlgorithmCode, ivDataPoint, ivInputTag, QELAX_ENV);
  }
  applyColumnRules(true);
  if (ivModel->getNumTargetFields() == 1 && qelaxValidationFileName != nullptr) {
    checkValidationSetUp(simpleModel != nullptr, QELAX_ENV);
  }
  checkRunFiles(QELAX_ENV);

  holdCompletionLogs();
  // The result files wait for the report and are put in place with it.
  QELAXResultCommit::Hold holdResults;
  trainModel(QELAX_ENV);

  if (ivModel->getNumTargetFields() == 1 && qelaxValidationFileName != nullptr) {
    validateModel(QELAX_ENV);
  }

  ivBlockReader->reset();
  // After validation the trained model lives in the output pair.
  QELAXModel* model = ivModel.get() != nullptr ? ivModel.get() : ivOutputPair->getModel();
  // Before the stop: a file that cannot be put in place ends the whole
  // job, and no worker claims success first.
  writeReport(-1, model, ivModel, 1, QELAX_ENV);
  if (qelaxPControl != nullptr) qelaxPControl->sendStopSignal();
  releaseCompletionLogs();
}

void QELAXControl::runPass(int32_t scanPurpose, QELAX_ENV_DECL) {
  if (qelaxPControl != nullptr) {
    qelaxPControl->broadcastScanRequest(ivModel, ivDataPoint, ivFieldNameMap, *this, ivOutputPair,
                                        ivLiftData, ivSensitivity, scanPurpose, QELAX_ENV);
  }
  phaseTimer(1, "distribute", QELAX_ENV);
  scanLocalPartition(ivModel, ivDataPoint, ivDataset, scanPurpose, ivOutputPair, ivLiftData,
                     ivSensitivity, QELAX_ENV);
  phaseTimer(1, "computation", QELAX_ENV);
  if (qelaxPControl != nullptr) {
    qelaxPControl->collectScanResults(ivModel, ivDataPoint, ivFieldNameMap, ivOutputPair,
                                      ivLiftData, ivSensitivity, scanPurpose, QELAX_ENV);
  }
  // Every process has read its rows: they came from the run's input only
  // if it is still the file measured at set-up (another job may have
  // replaced it while a worker, not the master, was reading).
  if (ivDataset.get() != nullptr) ivDataset->checkDataFilesUnchanged();
  phaseTimer(1, "collect", QELAX_ENV);
}

void QELAXControl::trainModel(QELAX_ENV_DECL) {
  const int32_t state = ivModel->getModelState();
  if (state < 1 || state > 100) return;
  if (!ivModel->beginDataScan(QELAX_ENV)) return;
  int32_t passCount = 0;
  for (;;) {
    ivDataset->restartScan();
    phaseTimer(0, "", QELAX_ENV);
    beginFieldScans(*ivDataPoint, QELAX_ENV);

    runPass(QELAXScanRequest::kTrainingPass, QELAX_ENV);
    endFieldScans(*ivDataPoint, QELAX_ENV);
    phaseTimer(1, "end scan", QELAX_ENV);

    if (ivModel->endDataScan(0, QELAX_ENV)) break;
    ++passCount;
    if (ivPrintModelDuringTraining) writeReport(passCount, ivModel.get(), ivModel, 1, QELAX_ENV);
  }
}

void QELAXControl::applyColumnRules(bool checkTypes) {
  QELAXModel* model = ivModel.get();
  if (model == nullptr || ivDataset.get() == nullptr) return;
  if (!model->isKindOf(QELAXSimpleAlgorithmModel::classTypeName())) return;
  const QELAXSimpleAlgorithmModel& simpleModel = static_cast<const QELAXSimpleAlgorithmModel&>(*model);
  std::vector<QELAXSimpleAlgorithmModel::ColumnRule> rules;
  simpleModel.getColumnRules(rules);
  ivDataset->clearValueRules();
  for (const QELAXSimpleAlgorithmModel::ColumnRule& rule : rules) {
    const std::string name(rule.field->getName().text.c_str());
    if (checkTypes && rule.field->getType() != QELAXField::kNumeric) {
      // A categorical column gives the algorithm 0.0 in every row.
      const std::string title = ivDataset->getFileName() + ".info";
      const std::string text = std::string(simpleModel.getData()->typeName().name()) + ": the " +
                               rule.role + " column " + name +
                               " is Categorical; it must be Numeric";
      reportError(cvColumnFileErrorCode, title.c_str(), text.c_str(), true);
    }
    ivDataset->setValueRule(rule.field->getName(), rule.rule, rule.role);
  }
}

void QELAXControl::checkRunFiles(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivRunFiles = QELAXRunFiles();
  ivRunFiles.addInput("parameter file", qelaxParamFileName != nullptr ? qelaxParamFileName : "");
  const std::string& data = ivDataset->getFileName();
  const int32_t parts = static_cast<int32_t>(ivDataset->getPartSizes().size());
  if (parts == 0) ivRunFiles.addInput("data file", data);
  for (int32_t i = 0; i < parts; ++i) {
    ivRunFiles.addInput("data file part", ivDataset->getPartFileName(i));
  }
  ivRunFiles.addInput("column file", data + ".info");
  if (qelaxValidationFileName != nullptr) {
    const std::string validation(qelaxValidationFileName);
    if (!ivMultipleTestFiles) {
      ivRunFiles.addInput("validation file", validation);
    } else {
      for (const std::string& part : QELAXBinaryInputDataset::existingPartFiles(validation)) {
        ivRunFiles.addInput("validation file part", part);
      }
    }
    ivRunFiles.addInput("validation column file", validation + ".info");
  }
  QELAXModel* model = ivModel.get();
  if (model != nullptr && model->isKindOf(QELAXSimpleAlgorithmModel::classTypeName())) {
    static_cast<const QELAXSimpleAlgorithmModel&>(*model).declareRunFiles(ivRunFiles);
  }
  ivRunFiles.addOutput("report", qelaxOutputFileName != nullptr ? qelaxOutputFileName : "");
  std::string title;
  std::string text;
  // The claims come before the sweep: a job at work on the same outputs
  // is refused before this run removes or writes anything of theirs.
  if (!ivRunFiles.check(title, text) || !ivRunFiles.claimOutputs(title, text)) {
    reportError(cvOutputFileErrorCode, title.c_str(), ("QELAXControl::execute: " + text).c_str(),
                true);
  }
  ivRunFiles.removeAbandonedFiles();
  // The algorithm's own writers (a kernel file of this process) sweep
  // with the same record.
  if (model != nullptr && model->isKindOf(QELAXSimpleAlgorithmModel::classTypeName())) {
    static_cast<QELAXSimpleAlgorithmModel&>(*model).setRunFiles(&ivRunFiles);
  }
}

// ---------------------------------------------------------------------------
// The master's validation passes
// ---------------------------------------------------------------------------

void QELAXControl::requireValidationColumns(const QELAXBinaryInputDataset& dataset,
                                            int32_t numFields) const {
  // Workers read the validation rows into the data point's fields by
  // position, and the master by name: a column file that does not describe
  // exactly those fields would fill them with other columns' values.
  bool same = dataset.getNumColumns() == numFields && ivDataPoint->getNumFields() == numFields;
  for (int32_t i = 1; same && i <= numFields; ++i) {
    const QELAXField* field = ivDataPoint->getField(i);
    const size_t c = static_cast<size_t>(i - 1);
    const int32_t type = dataset.getColumnTypes()[c] == QELAXBinaryInputDataset::kNumericColumn
                             ? QELAXField::kNumeric
                             : QELAXField::kCategorical;
    same = field->getName() == dataset.getColumnNames()[c] && field->getType() == type &&
           field->getPurpose() == dataset.getColumnUsage(i);
  }
  if (!same) {
    const std::string infoName = std::string(qelaxValidationFileName) + ".info";
    reportError(cvColumnFileErrorCode, infoName.c_str(),
                "Validation data file info does not describe the columns of the input data "
                "file !!",
                true);
  }
}

void QELAXControl::openValidationDataset(QELAX_ENV_DECL) {
  const int32_t numFields = ivDataPoint->getNumFields();
  openDataset(qelaxValidationFileName, ivMultipleTestFiles, QELAX_ENV);
  ivValidationDatasetOpen = true;
  requireValidationColumns(*ivDataset, numFields);
}

void QELAXControl::checkValidationSetUp(bool simpleAlgorithmModel, QELAX_ENV_DECL) {
  // The validation file is read only after training: what would end the
  // run there is found now, before anything is written. A dataset over it
  // with a data point of its own reads its column file and sizes.
  {
    QELAXObjPtr<QELAXBinaryInputDataset> dataset;
    QELAX_NEW_OBJECT(QELAXBinaryInputDataset, dataset, QELAX_ENV);
    dataset->setPartitionedFiles(ivMultipleTestFiles);
    QELAXObjPtr<QELAXDataPoint> scratch;
    QELAX_NEW_OBJECT(QELAXDataPoint, scratch, QELAX_ENV);
    if (dataset->initialize(qelaxValidationFileName, scratch, 0, 1, QELAX_ENV) == 0) {
      reportError(cvDataFileErrorCode, std::string(qelaxValidationFileName),
                  std::string("Failed to open input data file !!"), QELAX_ENV, true);
    }
    requireValidationColumns(*dataset, ivDataPoint->getNumFields());
    dataset.reset(QELAX_ENV);
    scratch.reset(QELAX_ENV);
  }
  // The simple-algorithm model cannot create the output fields that the
  // validation passes need.
  if (simpleAlgorithmModel) QELAX_NOT_IMPLEMENTED();
}

void QELAXControl::validateModel(QELAX_ENV_DECL) {
  // 1. The pair owns the model from here on; the model makes its result
  // fields (the simple-algorithm model cannot: fatal).
  QELAXModelOutputPair& pair = *ivOutputPair;
  pair.setModelPtr(ivModel, QELAX_ENV);
  pair.createOutputFields(QELAX_ENV);
  QELAXModel& model = *pair.getModel();

  // 2. Sampling for the target, its prediction and standard deviation.
  QELAXField* target = model.getTargetField(1);
  QELAXField* predicted =
      pair.getOutputs().findResultField(target, QELAXModelResultField::kPredicted, qelaxEmptyStr);
  QELAXField* stdDev =
      pair.getOutputs().findResultField(target, QELAXModelResultField::kStdDev, qelaxEmptyStr);
  QELAX_ASSERT_CAUSE(target != nullptr && target->getType() == QELAXField::kNumeric &&
                         predicted != nullptr && predicted->getType() == QELAXField::kNumeric,
                     "Validation needs a numeric target and the model's numeric predicted value "
                     "of it");
  QELAXNumFieldDist* predictedDist = static_cast<QELAXNumField*>(predicted)->getNumFieldDist();
  QELAXNumFieldDist* targetDist = static_cast<QELAXNumField*>(target)->getNumFieldDist();
  QELAX_ASSERT_CAUSE(predictedDist != nullptr && targetDist != nullptr,
                     "Numeric fields of the validation without value distributions");
  target->setSampleFlag(1);
  predicted->setSampleFlag(1);
  if (stdDev != nullptr) stdDev->setSampleFlag(1);

  // 3. The output pass gives the predicted value its bins.
  if (predictedDist->getNumBins() == 0) {
    beginFieldScans(*ivDataPoint, QELAX_ENV);
    beginOutputFieldScans(pair, true, QELAX_ENV);
    openValidationDataset(QELAX_ENV);
    runPass(QELAXScanRequest::kOutputPass, QELAX_ENV);
    endFieldScans(*ivDataPoint, QELAX_ENV);
    endOutputFieldScans(pair, QELAX_ENV);
  }

  // 4. The lift curves take their bins from the predicted values and the
  // targets. Validation data that gave either no value has nothing to
  // evaluate: the lift data cannot begin, and no validation row is kept.
  if (predictedDist->getNumBins() == 0 || targetDist->getNumBins() == 0) {
    std::cout << " lift data begin scan error" << std::endl;
    return;
  }
  ivLiftData.reset(QELAX_ENV);
  ivSensitivity.reset(QELAX_ENV);
  {
    QELAXOwnPtr<QELAXLiftData> site(QELAX_ENV, __FILE__, __LINE__, "");
    ivLiftData.reset(
        site.adoptNew(new (std::nothrow) QELAXLiftData(0, target->getName())).release());
  }
  QELAX_NEW_OBJECT(QELAXModelSensitivity, ivSensitivity, QELAX_ENV);
  ivLiftData->initLiftCurves(*predictedDist, *targetDist, QELAX_ENV);
  ivSensitivity->setOutputPair(&pair);
  ivSensitivity->setDataPoint(ivDataPoint.get());

  // 5. Begin the scans.
  beginFieldScans(*ivDataPoint, QELAX_ENV);
  if (ivLiftData->beginDataScan(QELAX_ENV)) {
    ivSensitivity->beginDataScan(QELAX_ENV);
  } else {
    std::cout << " lift data begin scan error" << std::endl;
  }
  beginOutputFieldScans(pair, false, QELAX_ENV);

  // 6. The lift and sensitivity pass, over the validation file also when
  // the output pass did not run, then every process's validation rows.
  if (!ivValidationDatasetOpen) openValidationDataset(QELAX_ENV);
  runPass(QELAXScanRequest::kLiftSensitivityPass, QELAX_ENV);
  if (qelaxPControl != nullptr) {
    qelaxPControl->gatherValidationRows(validationRowNums, validationActualVals,
                                        validationPredictedVals, QELAX_ENV);
  }

  // 7. End the scans.
  endFieldScans(*ivDataPoint, QELAX_ENV);
  const bool sensitivityEnded = ivSensitivity->endDataScan(0, QELAX_ENV);
  const bool liftEnded = ivLiftData->endDataScan(0, QELAX_ENV);
  if (!sensitivityEnded || !liftEnded) {
    std::cout << "LiftData->endDataScan() or ModelSenst->endDataScan()"
              << " returns an error." << std::endl;
  }
  endOutputFieldScans(pair, QELAX_ENV);

  const QELAXControlTestSeam seam = controlTestSeam();
  if (seam.evaluated != nullptr) {
    seam.evaluated(*this, ivInputTag, *ivLiftData, *ivSensitivity, QELAX_ENV);
  }
}

// ---------------------------------------------------------------------------
// The worker
// ---------------------------------------------------------------------------

void QELAXControl::runWorker(QELAX_ENV_DECL) {
  ivBlockReader.reset(new BlockReader());
  ivBlockReader->reset();
  QELAX_NEW_OBJECT(QELAXModelOutputPair, ivOutputPair, QELAX_ENV);
  for (;;) {
    // A model that does not need its unserialized state is built from the
    // next request alone.
    if (ivModel.get() != nullptr && !ivModel->needsUpdateWithoutDataScan()) {
      ivModel.reset(QELAX_ENV);
    }
    int32_t scanPurpose = 0;
    if (!qelaxPControl->broadcastScanRequest(ivModel, ivDataPoint, ivFieldNameMap, *this,
                                             ivOutputPair, ivLiftData, ivSensitivity, scanPurpose,
                                             QELAX_ENV)) {
      // The master's stop, which it sends once the run's files are in
      // place: a termination signal from here on says so.
      qelaxSetRunCompleted();
      break;
    }
    if (ivOutputPair.get() != nullptr) {
      ivOutputPair->getOutputs().setFieldNameMap(ivFieldNameMap.get());
    }
    // The evaluation passes read the validation file (the training file is
    // not opened for them).
    if (scanPurpose == QELAXScanRequest::kTrainingPass) {
      openDataset(qelaxInputFileName, ivMultipleTrainFiles, QELAX_ENV);
      applyColumnRules(false);
    } else {
      openDataset(qelaxValidationFileName, ivMultipleTestFiles, QELAX_ENV);
    }
    scanLocalPartition(ivModel, ivDataPoint, ivDataset, scanPurpose, ivOutputPair, ivLiftData,
                       ivSensitivity, QELAX_ENV);
    qelaxPControl->collectScanResults(ivModel, ivDataPoint, ivFieldNameMap, ivOutputPair,
                                      ivLiftData, ivSensitivity, scanPurpose, QELAX_ENV);
    if (scanPurpose == QELAXScanRequest::kLiftSensitivityPass) {
      qelaxPControl->gatherValidationRows(validationRowNums, validationActualVals,
                                          validationPredictedVals, QELAX_ENV);
    }
    ivDataset.reset(QELAX_ENV);
  }
  ivBlockReader->reset();
}

// ---------------------------------------------------------------------------
// One pass
// ---------------------------------------------------------------------------

namespace {

// The dataset's rows for the model's scan type (and sampling rate).
void applyModelScanType(QELAXBinaryInputDataset& dataset, const QELAXModel& model) {
  const int32_t scanType = model.getScanType();
  switch (scanType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 8:
      dataset.setScanType(scanType);
      break;
    case 4:
    case 7:
      dataset.setScanTypeWithRate(scanType, model.getSamplingRate());
      break;
    default:
      QELAX_NOT_IMPLEMENTED();
  }
}

}  // namespace

void QELAXControl::setDatasetScanType(QELAXObjPtr<QELAXBinaryInputDataset>& dataset,
                                      QELAXObjPtr<QELAXModel>& model, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  applyModelScanType(*dataset, *model);
}

void QELAXControl::scanLocalPartition(QELAXObjPtr<QELAXModel>& model,
                                      QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                      QELAXObjPtr<QELAXBinaryInputDataset>& dataset,
                                      int32_t scanPurpose,
                                      QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                                      QELAXObjPtr<QELAXLiftData>& liftData,
                                      QELAXObjPtr<QELAXModelSensitivity>& sensitivity,
                                      QELAX_ENV_DECL) {
  QELAXDataPoint& point = *dataPoint;
  QELAXBinaryInputDataset& input = *dataset;

  if (scanPurpose == QELAXScanRequest::kTrainingPass) {
    // Training rows go to the channels 3 to c; the count may have come with
    // a request, so it is checked before it divides.
    const int32_t numChannels = getFieldGlobalVars(QELAX_ENV)->ivGlobalNumChannels;
    QELAX_ASSERT_CAUSE(numChannels >= 3, "The run needs at least three channels");
    const int32_t trainingChannels = numChannels - 2;
    QELAXModel& scanModel = *model;
    scanModel.initIteration(QELAX_ENV);
    applyModelScanType(input, scanModel);
    // Rows that need nothing but their values in the fields go from the
    // dataset's cached blocks to the model directly; the scan type is asked
    // after every row unless it stands for the pass. What ends them (the end
    // of the share, a scan type that turned 3) the loop below then sees as
    // it would have.
    if (scanModel.getScanType() != 3 && input.canScanRows(point)) {
      const bool standing = scanModel.scanTypeStandsForPass();
      const bool maskChannels = (trainingChannels & (trainingChannels - 1)) == 0;
      input.scanRows(point, [&](int32_t row) {
        const int32_t channel =
            3 + (maskChannels ? (row & (trainingChannels - 1)) : row % trainingChannels);
        QELAXRecordUpdateFunc update = scanModel.getCachedRecordUpdateFunc();
        if (update != nullptr) update(&scanModel, channel, QELAX_ENV);
        return standing || scanModel.getScanType() != 3;
      });
    }
    for (;;) {
      if (scanModel.getScanType() == 3) {
        if (scanModel.needsUpdateWithoutDataScan()) scanModel.updateWithoutDataScan(QELAX_ENV);
        break;
      }
      point.resetValues();
      const int32_t row = input.getNextRecord(dataPoint, QELAX_ENV);
      if (row < 0) break;
      point.updateDistributions(QELAX_ENV);
      QELAXRecordUpdateFunc update = scanModel.getCachedRecordUpdateFunc();
      if (update != nullptr) update(&scanModel, 3 + row % trainingChannels, QELAX_ENV);
    }
    scanModel.finishIteration(QELAX_ENV);
    return;
  }

  // The evaluation passes apply the output pair's model to every row of the
  // share.
  QELAX_ASSERT_CAUSE(scanPurpose == QELAXScanRequest::kOutputPass ||
                         scanPurpose == QELAXScanRequest::kLiftSensitivityPass,
                     "Unknown scan purpose");
  QELAX_ASSERT_CAUSE(outputPair.get() != nullptr && outputPair->getModel() != nullptr,
                     "An evaluation pass needs the output pair's model");
  QELAXModelOutputPair& pair = *outputPair;
  QELAXModel& scanModel = *pair.getModel();
  scanModel.initIteration(QELAX_ENV);
  applyModelScanType(input, scanModel);
  input.setScanType(0);

  std::vector<QELAXField*> outputFields;
  collectOutputFields(pair, outputFields);
  QELAXField* const* outputs = outputFields.data();
  const size_t numOutputs = outputFields.size();

  const bool liftPass = scanPurpose == QELAXScanRequest::kLiftSensitivityPass;
  const QELAXField* target = nullptr;
  const QELAXField* predicted = nullptr;
  const QELAXField* stdDev = nullptr;
  QELAXLiftData* lift = nullptr;
  QELAXModelSensitivity* senst = nullptr;
  QELAXRecordUpdateFunc senstUpdate = nullptr;
  if (liftPass) {
    QELAX_ASSERT_CAUSE(liftData.get() != nullptr && sensitivity.get() != nullptr &&
                           scanModel.getNumTargetFields() > 0,
                       "A lift and sensitivity pass needs lift data, sensitivity and a target");
    target = scanModel.getTargetField(1);
    const QELAXModelOutputs& pairOutputs = pair.getOutputs();
    predicted = pairOutputs.findResultField(target, QELAXModelResultField::kPredicted,
                                            qelaxEmptyStr);
    stdDev = pairOutputs.findResultField(target, QELAXModelResultField::kStdDev, qelaxEmptyStr);
    lift = liftData.get();
    senst = sensitivity.get();
    senstUpdate = senst->getCachedRecordUpdateFunc();
    // Room for every row of the share, so that no row reallocates the lists.
    const int64_t shareRows = input.getLastRow() - input.getFirstRow() + 1;
    const int64_t room = int64_t(validationRowNums.getSize()) + (shareRows > 0 ? shareRows : 0);
    if (room > validationRowNums.getCapacity() && room <= INT32_MAX) {
      const int32_t capacity = static_cast<int32_t>(room);
      validationRowNums.setCapacity(capacity, QELAX_ENV);
      validationActualVals.setCapacity(capacity, QELAX_ENV);
      validationPredictedVals.setCapacity(capacity, QELAX_ENV);
    }
  }

  for (;;) {
    point.resetValues();
    const int32_t row = input.getNextRecord(dataPoint, QELAX_ENV);
    if (row < 0) break;
    point.updateDistributions(QELAX_ENV);

    for (size_t k = 0; k < numOutputs; ++k) {
      if ((outputs[k]->getRecordHooks() & QELAXField::kResetHook) != 0) outputs[k]->resetValue();
    }
    scanModel.computeOutputs(QELAX_ENV);
    for (size_t k = 0; k < numOutputs; ++k) {
      QELAXField& field = *outputs[k];
      const int32_t hooks = field.getRecordHooks();
      if ((hooks & (QELAXField::kDistributionCounts | QELAXField::kDistributionSamples)) == 0) {
        continue;
      }
      field.updateDistribution(
          (hooks & QELAXField::kDistributionSamples) != 0 ? point.getHash() : 0u, QELAX_ENV);
    }
    if (!liftPass) continue;

    // A row without a prediction cannot be evaluated, and one without an
    // actual value is no validation row (a missing target would count as
    // 0).
    if (!hasValue(predicted)) continue;
    if (hasValue(target)) {
      const double actual = validationValue(target);
      const double prediction = validationValue(predicted);
      validationRowNums.append(row, QELAX_ENV);
      validationActualVals.append(actual, QELAX_ENV);
      validationPredictedVals.append(prediction, QELAX_ENV);
      lift->updateLiftData(actual, prediction, validationValue(stdDev), QELAX_ENV);
    }
    if (senstUpdate != nullptr) senstUpdate(senst, 1, QELAX_ENV);
  }
  scanModel.finishIteration(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// The report
// ---------------------------------------------------------------------------

std::string QELAXControl::reportFileName(const std::string& outputName, int32_t passCount) {
  if (passCount < 0) return outputName;
  return qelaxInsertBeforeExtension(outputName, "_intermediate_" + std::to_string(passCount));
}

void QELAXControl::writeReport(int32_t passCount, QELAXModel* model,
                               QELAXObjPtr<QELAXModel>&, int32_t reportKind, QELAX_ENV_DECL) {
  (void)reportKind;
  const std::string fileName =
      reportFileName(qelaxOutputFileName != nullptr ? qelaxOutputFileName : "", passCount);
  if (passCount >= 0) {
    // An intermediate report's name is made here: it must not name an
    // input or another output of the run either.
    std::string title;
    std::string text;
    if (!ivRunFiles.checkOutput("intermediate report", fileName, title, text)) {
      reportError(cvOutputFileErrorCode, title.c_str(),
                  ("QELAXControl::writeReport: " + text).c_str(), true);
    }
    ivRunFiles.removeAbandonedFilesBeside(fileName);
  }

  QELAXObjPtr<QELAXXMLHandler> report = createXMLHandler(QELAX_ENV);
  report->initRoot(QELAX_ENV);
  // A child pointer stays valid only until its parent gains another child,
  // so each one is used before the next sibling is added.
  QELAXXMLTag* reportTag = report->getRoot()->addChild(QELAXSymbol("NUVReport"), QELAX_ENV);

  QELAXXMLTag* inputTag = reportTag->addChild(QELAXSymbol("NUVInput"), QELAX_ENV);
  inputTag->addLeaf(QELAXSymbol("InputParametersFileName"), QELAX_ENV)
      ->setValue(qelaxParamFileName != nullptr ? qelaxParamFileName : "", QELAX_ENV);
  inputTag->addLeaf(QELAXSymbol("InputDataFileName"), QELAX_ENV)
      ->setValue(qelaxInputFileName != nullptr ? qelaxInputFileName : "", QELAX_ENV);
  std::time_t now = std::time(nullptr);
  std::string date = std::ctime(&now);
  if (!date.empty() && date.back() == '\n') date.pop_back();
  inputTag->addLeaf(QELAXSymbol("Date"), QELAX_ENV)->setValue(date.c_str(), QELAX_ENV);

  QELAXXMLTag* outputTag = reportTag->addChild(QELAXSymbol("ModelOutput"), QELAX_ENV);
  if (model != nullptr) model->writeXMLOutput(outputTag, QELAX_ENV);

  const int32_t rows = validationRowNums.getSize();
  if (rows > 0) {
    std::ostringstream rowText;
    std::ostringstream actualText;
    std::ostringstream predictedText;
    for (int32_t i = 1; i <= rows; ++i) {
      rowText << ' ' << validationRowNums[i];
      actualText << ' ' << validationActualVals[i];
      predictedText << ' ' << validationPredictedVals[i];
    }
    QELAXXMLTag* validationTag = reportTag->addChild(QELAXSymbol("ValidationResults"), QELAX_ENV);
    validationTag->addLeaf(QELAXSymbol("RecordNumber"), QELAX_ENV)
        ->setValue(rowText.str().c_str(), QELAX_ENV);
    validationTag->addLeaf(QELAXSymbol("ActualValue"), QELAX_ENV)
        ->setValue(actualText.str().c_str(), QELAX_ENV);
    validationTag->addLeaf(QELAXSymbol("PredictedValue"), QELAX_ENV)
        ->setValue(predictedText.str().c_str(), QELAX_ENV);
  }

  auto failed = [&](const std::string& reason) {
    std::string text = "Could not write output file";
    if (!reason.empty()) text += " (" + reason + ")";
    reportError(cvReportFileErrorCode, fileName, text, QELAX_ENV, true);
  };
  std::string reason;
  const AX2AscString name(fileName.c_str());
  if (passCount >= 0) {
    if (!report->writeXMLFile(name, reason, QELAX_ENV)) failed(reason);
  } else {
    // The final report is put in place together with the result files.
    QELAXSafeFileWriter file;
    if (!report->writeXMLInto(file, name, reason, QELAX_ENV)) failed(reason);
    QELAXResultCommit::commitWithReport(file, [&](size_t, const std::string& why) {
      QELAXXMLHandler::printWriteFailure(name);
      failed(why);
    });
    // An empty hidden file that was too new to be taken at the start (a
    // job killed as it made it) is looked at again, so that no later run
    // finds it.
    ivRunFiles.removeNewFilesLeft();
    // The set is in place: another job may write these outputs now.
    ivRunFiles.releaseClaims();
  }
  report.reset(QELAX_ENV);
}
