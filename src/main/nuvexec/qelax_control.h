// The control object of one process: the whole run of that process, from
// the parameter file through the training passes to the report. The
// program entry makes one, runs execute and deletes it.
//
// Every process reads the XML parameter file (root NUVInput, the algorithm
// name "CGA" -> code 17 or "DIF" -> code 24, the run switches) itself. The
// master (rank 0) then builds the binary input dataset, the data point, the
// field-name map and a simple-algorithm model with one input per column,
// and repeats passes until the model says it is done: restart the dataset,
// broadcast the scan request, scan its own share of the rows, collect and
// merge the workers' results, end the fields' and the model's scans. It
// then stops the workers and writes the NUVReport report (and, with
// PrintModelDuringTraining, an intermediate report after every pass that
// did not end training). A worker answers requests until the stop: it
// decodes the request's data point and model (keeping its model between
// requests while the model's needsUpdateWithoutDataScan answers true) or,
// for an evaluation pass, the output pair, sensitivity and lift data; opens
// its dataset (the validation file for an evaluation pass), scans its share
// and returns its results (and its validation rows).
//
// Run safety: before the first pass the master checks the run's files
// (qelax_runfiles.h): no output (the report, the algorithm's result files)
// may name the same file as an input (the parameter file, the data file or
// its parts, the column file, the validation file or its parts and column
// file, the algorithm's own inputs) or another
// output, and every output must be writable; then the master claims its
// outputs for the run's time, and an output that another job at work
// writes is refused. A clash, an unwritable output or one of another job
// at work is error 2302 with status 1, and nothing is written. Every
// process gives its dataset the value rules that the algorithm declares
// for its columns (node numbers, weights), and the master refuses such a
// column that is not Numeric (error 2306). Every file is written whole or
// not at all (qelax_safefile.h).
//
// Validation: with a validation file and a model of exactly one target
// field the master moves the trained model into the output pair, lets it
// create its result fields and runs up to two evaluation passes over the
// validation file: an output pass (purpose 1) that gives the predicted
// value its bins, then the lift and sensitivity pass (purpose 2), which
// feeds the lift data and the model sensitivity and gathers every
// process's validation rows (row number, actual and predicted value) for
// the report. The simple-algorithm model cannot create output fields, so a
// network analysis with a validation file ends before its first pass with
// "Function/Feature not yet implemented" (after the validation file's
// column file has been checked against the input's, error 2306).
//
// A test program can have the master train another model (the test seam
// below); the production program always trains the simple-algorithm model.
#ifndef QELAX_CONTROL_H
#define QELAX_CONTROL_H

#include <cstdint>
#include <memory>
#include <string>

#include "qelax_array.h"
#include "qelax_env.h"
#include "qelax_envdecl.h"
#include "qelax_ownptr.h"
#include "qelax_runfiles.h"

class QELAXBinaryInputDataset;
class QELAXControl;
class QELAXDataPoint;
class QELAXFieldNameMap;
class QELAXLiftData;
class QELAXModel;
class QELAXModelOutputPair;
class QELAXModelSensitivity;
class QELAXXMLHandler;
class QELAXXMLTag;
class BlockReader;

// The control's test seam: what a test program installs to have the master
// train a model of its own in place of the simple-algorithm model (the
// evaluation passes, the regression models' whole-program runs). Each
// entry may be null.
//   create    makes the empty model for the algorithm code, with the
//             NUVInput element at hand; a model left null makes the
//             control fall back to the simple-algorithm model
//   open      runs after the model has its data point, one input per
//             column and mining mode 1, in place of the simple-algorithm
//             model's open
//   evaluated runs on the master after the lift and sensitivity pass, with
//             the control (its validation rows) and the pass's lift data
//             and sensitivity
struct QELAXControlTestSeam {
  void (*create)(QELAXObjPtr<QELAXModel>& out, int32_t algorithmCode, QELAXXMLTag* parameters,
                 QELAX_ENV_DECL) = nullptr;
  void (*open)(QELAXModel& model, int32_t algorithmCode, QELAXObjPtr<QELAXDataPoint>& dataPoint,
               QELAXXMLTag* parameters, QELAX_ENV_DECL) = nullptr;
  void (*evaluated)(const QELAXControl& control, QELAXXMLTag* parameters,
                    const QELAXLiftData& liftData, const QELAXModelSensitivity& sensitivity,
                    QELAX_ENV_DECL) = nullptr;
};

// Installs the seam (replacing the one before, which is returned).
QELAXControlTestSeam setControlTestSeam(const QELAXControlTestSeam& seam);

class QELAXControl {
 public:
  // Algorithm codes of the parameter file's AlgorithmName.
  enum { kAlgorithmCGA = 17, kAlgorithmDIF = 24 };
  // Error codes of the run set-up and the report.
  static constexpr int32_t cvWrongAlgorithmCode = 2202;
  static constexpr int32_t cvReportFileErrorCode = 2301;
  static constexpr int32_t cvOutputFileErrorCode = 2302;
  static constexpr int32_t cvParameterFileErrorCode = 2303;
  static constexpr int32_t cvDataFileErrorCode = 2305;
  static constexpr int32_t cvColumnFileErrorCode = 2306;
  // The channel count of a run whose environment has none.
  static constexpr int32_t cvDefaultNumChannels = 4;

  QELAXControl();
  // Frees the validation lists and deletes the environment.
  ~QELAXControl();
  QELAXControl(const QELAXControl&) = delete;
  QELAXControl& operator=(const QELAXControl&) = delete;

  // The run of this process. Reads the globals of qelax_entry.h and sets
  // qelaxValidationFileName.
  void execute();

  // One pass over this process's share of the rows for the purpose,
  // framed by initIteration and finishIteration of the model that scans.
  // 0 (training, the given model): the model's scan type, every row
  // through the model's record-update routine (channel 3 + row mod
  // (channels - 2)), or updateWithoutDataScan for scan type 3.
  // 1 and 2 (the output pair's model, scan type 0): per row the result
  // fields reset, the outputs computed and the result fields' distributions
  // updated; for 2 also the row's target, predicted value and standard
  // deviation (channel 1) appended to the validation lists and given to the
  // lift data, then the sensitivity's record update (channel 1). A row
  // whose target or prediction is missing is not a validation row; a row
  // without a prediction does not reach the sensitivity either.
  void scanLocalPartition(QELAXObjPtr<QELAXModel>& model, QELAXObjPtr<QELAXDataPoint>& dataPoint,
                          QELAXObjPtr<QELAXBinaryInputDataset>& dataset, int32_t scanPurpose,
                          QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                          QELAXObjPtr<QELAXLiftData>& liftData,
                          QELAXObjPtr<QELAXModelSensitivity>& sensitivity, QELAX_ENV_DECL);
  // Gives the dataset the model's scan type (with its sampling rate for
  // types 4 and 7); a type outside 0 to 8 is not implemented (fatal).
  void setDatasetScanType(QELAXObjPtr<QELAXBinaryInputDataset>& dataset,
                          QELAXObjPtr<QELAXModel>& model, QELAX_ENV_DECL);
  // Writes the XML report: the final one for passCount -1, else the
  // intermediate one of that pass (its name carries "_intermediate_" and
  // the count). reportKind is always 1 (the XML report).
  void writeReport(int32_t passCount, QELAXModel* model, QELAXObjPtr<QELAXModel>& modelHolder,
                   int32_t reportKind, QELAX_ENV_DECL);

  // The report file name of a pass count (-1: the name itself):
  // "_intermediate_<n>" inserted before the last '.' of the whole name, or
  // appended when it has none.
  static std::string reportFileName(const std::string& outputName, int32_t passCount);

  // The run's environment (null before execute).
  QELAXEnv* getEnv() const { return ivEnvOwner.get(); }
  // The output pair (the master's holds the trained model from the first
  // validation step on), the lift data and the sensitivity of the
  // evaluation passes; null where this process has none.
  QELAXModelOutputPair* getOutputPair() const { return ivOutputPair.get(); }
  QELAXLiftData* getLiftData() const { return ivLiftData.get(); }
  QELAXModelSensitivity* getSensitivity() const { return ivSensitivity.get(); }

  // Validation rows scanned by this process (all processes' rows on the
  // master after the gather), three lists of equal length.
  QELAXArray<int32_t> validationRowNums;
  QELAXArray<double> validationActualVals;
  QELAXArray<double> validationPredictedVals;

 private:
  // Parameter file, switches and algorithm code, on every process.
  void readParameters(QELAX_ENV_DECL);
  void runMaster(QELAX_ENV_DECL);
  void runWorker(QELAX_ENV_DECL);
  // The master's training passes, until the model is done.
  void trainModel(QELAX_ENV_DECL);
  // The master's validation passes over the validation file.
  void validateModel(QELAX_ENV_DECL);
  // One pass of the master (training or evaluation): broadcast, local
  // scan, collect, each followed by its phase timer.
  void runPass(int32_t scanPurpose, QELAX_ENV_DECL);
  // The master's dataset over the validation file, whose column file must
  // describe the data point's fields (names, types and roles in order).
  void openValidationDataset(QELAX_ENV_DECL);
  // Error 2306 (status 1) unless the dataset's columns are the data
  // point's first numFields fields.
  void requireValidationColumns(const QELAXBinaryInputDataset& dataset, int32_t numFields) const;
  // Before the first pass of a run that will validate: the validation
  // file's column file must describe the input's columns (2306), its data
  // must be there (2305), and the simple-algorithm model, which cannot be
  // validated, ends the run with "Function/Feature not yet implemented".
  void checkValidationSetUp(bool simpleAlgorithmModel, QELAX_ENV_DECL);
  // A new dataset over the file with the process's block reader.
  void openDataset(const char* fileName, bool partitioned, QELAX_ENV_DECL);
  // Gives the dataset the value rules of the model's algorithm; with
  // checkTypes (the master) a ruled column that is not Numeric is error
  // 2306 (status 1).
  void applyColumnRules(bool checkTypes);
  // The master's check and claim of the run's files before the first
  // pass: error 2302 (status 1) on a clash, an output that cannot be
  // written, or one that another job at work writes.
  void checkRunFiles(QELAX_ENV_DECL);
  // Releases the run objects (with accounting on the run's environment).
  void releaseRunObjects(QELAX_ENV_DECL);

  QELAXEnvOwner ivEnvOwner;

  // The files of the run (master), for the checks of every output. The
  // model's algorithm data is handed this record (setRunFiles): declared
  // before the run objects, it outlives them.
  QELAXRunFiles ivRunFiles;

  // The run objects of this process.
  QELAXObjPtr<QELAXXMLHandler> ivParameters;
  QELAXXMLTag* ivInputTag;
  QELAXObjPtr<QELAXBinaryInputDataset> ivDataset;
  std::unique_ptr<BlockReader> ivBlockReader;
  QELAXObjPtr<QELAXDataPoint> ivDataPoint;
  QELAXObjPtr<QELAXFieldNameMap> ivFieldNameMap;
  QELAXObjPtr<QELAXModel> ivModel;
  QELAXObjPtr<QELAXModelOutputPair> ivOutputPair;
  QELAXObjPtr<QELAXLiftData> ivLiftData;
  QELAXObjPtr<QELAXModelSensitivity> ivSensitivity;

  // Switches of the parameter file.
  std::string ivAlgorithmName;
  int32_t ivAlgorithmCode;
  bool ivPrintModelDuringTraining;
  bool ivMultipleTrainFiles;
  bool ivMultipleTestFiles;
  // The master's dataset reads the validation file.
  bool ivValidationDatasetOpen;
};

// Reads the phase clock; with flag 1 prints the log line (code 2) "Time
// spent [<seconds>s] doing <phase> " with the time since the previous
// reading. The reading becomes the previous one in every case.
void phaseTimer(int32_t flag, const char* phase, QELAX_ENV_DECL);

#endif
