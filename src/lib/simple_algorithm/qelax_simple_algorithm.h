// The simple-algorithm model: the model that lets the run control train a
// network algorithm exactly as it would train any model.
//
// QELAXSimpleAlgorithmModel owns one algorithm data object
// (qelax_simple_algorithm_data.h), chosen by an algorithm code when the
// model is opened, and adapts it to QELAXModel: it sorts the input fields
// into line-number, explanatory and target roles, turns every record of
// channel 3 and above into a row (data vector, target vector, row key) for
// the data object's update, and forwards the scan, iteration, merge and
// report operations. Only mining mode 1 (BestModelTrainDataOnly) is
// supported; scoring and output fields are not.
//
// The algorithm data objects are made through openers registered by
// algorithm code (8 kernel data, 17 group analysis, 24 diffusion): each
// algorithm's own unit registers the function that creates its object and
// runs its open with the algorithm's XML parameter element, e.g.
//
//   static const QELAXAlgorithmDataOpener qelaxDIFOpenerInit =
//       registerAlgorithmDataOpener(24, &openDIFData);
//
// so this unit needs none of their headers. A test may register its own
// opener over an algorithm code (the previous one is returned).
//
// Users: the run control (master set-up, training loop, report), the worker
// loop (the model travels in every scan request), the algorithm tests.
#ifndef QELAX_SIMPLE_ALGORITHM_H
#define QELAX_SIMPLE_ALGORITHM_H

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "qelax_array.h"
#include "qelax_model.h"
#include "qelax_object.h"
#include "qelax_simple_algorithm_data.h"

class QELAXDataPoint;
class QELAXField;
class QELAXRunFiles;
class QELAXXMLTag;

// Creates the algorithm data object of one algorithm code in out and opens
// it with the algorithm's parameter element.
typedef void (*QELAXAlgorithmDataOpener)(QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& out,
                                         QELAXXMLTag* parameters, QELAX_ENV_DECL);

// Registers the opener of an algorithm code (replacing any earlier one) and
// returns the earlier one (null when there was none). Only the codes
// 8, 17 and 24 can be registered; any other is fatal.
QELAXAlgorithmDataOpener registerAlgorithmDataOpener(int32_t modelId,
                                                     QELAXAlgorithmDataOpener opener);
// The opener registered for a code, or null.
QELAXAlgorithmDataOpener findAlgorithmDataOpener(int32_t modelId);

class QELAXSimpleAlgorithmModel : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXSimpleAlgorithmModel, QELAXModel)
  QELAX_CHAIN_COPY(QELAXSimpleAlgorithmModel)
  QELAX_CHAIN_READ_WRITE(QELAXSimpleAlgorithmModel)

 public:
  QELAX_MEMBER_KEY(ivExplanatoryFieldOrder)
  QELAX_MEMBER_KEY(ivTargetFieldOrder)
  QELAX_MEMBER_KEY(ivLineNumberFieldOrder)
  QELAX_MEMBER_KEY(ivDataPtr)
  QELAX_MEMBER_KEY(ivIterationCount)
  QELAX_MEMBER_KEY(ivState)

  // Algorithm codes.
  enum { kKernelData = 8, kCGA = 17, kDIF = 24 };
  // Values of ivState.
  enum { kNew = 0, kOpened = 1, kScanBegun = 2, kPassEnded = 3 };
  // Error code of a wrong algorithm code in open.
  static constexpr int32_t cvWrongModelIdCode = 2100;
  // Error code of an input without a line-number column (the column file
  // is refused).
  static constexpr int32_t cvNoLineNumberCode = 2306;

  QELAXSimpleAlgorithmModel();
  // Deletes the data object, then the arrays and the model part.
  ~QELAXSimpleAlgorithmModel() override;

  // --- QELAXObject -----------------------------------------------------------
  // Not supported: the data-scan level reports it (fatal).
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override;
  // Deletes the data object; counters 0, arrays empty, line-number position
  // -1; then the model's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- QELAXDataScan ---------------------------------------------------------
  // Forwarded to the data object.
  int32_t getScanType() const override;
  bool scanTypeStandsForPass() const override;
  bool tracesReadWrite() const override;
  double getSamplingRate() const override;
  bool needsUpdateWithoutDataScan() const override;
  // Folds the other model's data object into this one's.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  // True while a scan runs.
  bool hasScanResult() const override;
  // State 100 or below: none; 101: the per-row update; 102 to 110: not
  // implemented; any other: "Invalid model state" (fatal).
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- QELAXModel ------------------------------------------------------------
  // The model's step, then "Function/Feature not yet implemented".
  void setModelParameter(int32_t parameter) override;
  void createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) override;
  void exportOutputFieldsPrimitive(QELAXExportedOutputs& exported, QELAX_ENV_DECL) override;
  // The model's step, then empties the vectors and order arrays and deletes
  // the data object (state 0; line-number position and count kept).
  void clearInputFields(QELAX_ENV_DECL) override;
  // Never used: partial results meet in merge ("Program control should
  // never reach this point").
  bool mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) override;
  void setFieldNameMap(QELAXFieldNameMap* fieldNameMap) override;
  // Mode 1 accepted; 2 to 10 not implemented; others "Invalid Model State".
  bool setMiningModePrimitive(int32_t mode, QELAXModel* refModel,
                              const QELAXModelInput* modelInput, QELAX_ENV_DECL) override;
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;
  bool updateWithoutDataScanPrimitive(QELAX_ENV_DECL) override;
  bool initIterationPrimitive(QELAX_ENV_DECL) override;
  bool finishIterationPrimitive(QELAX_ENV_DECL) override;
  void writeXMLOutputPrimitive(QELAXXMLTag* parent, QELAX_ENV_DECL) override;
  bool hasEnoughData() const override { return true; }
  double getMaxDegreesOfFreedom() const override { return 0.0; }
  // One candidate of count 4 with zero scores.
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override;
  double getScoreFit(int32_t, QELAX_ENV_DECL) const override;
  double getScorePoints(int32_t, QELAX_ENV_DECL) const override;
  bool isConstantModel(QELAX_ENV_DECL) const override;
  void selectModelPrimitive(int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void pruneInputsPrimitive(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  // "Function/Feature not yet implemented".
  void computeOutputs(QELAX_ENV_DECL) override;
  // "Program control should never reach this point".
  void computeChannelOutput(int32_t channel, QELAX_ENV_DECL) override;
  void getFieldsUsed(QELAXModelFieldsUsed&, QELAX_ENV_DECL) const override { (void)QELAX_ENV; }

  // --- Own operations --------------------------------------------------------
  // Sorts the data point's fields into their roles (every field must be an
  // input of the model; the input must have a line-number column), then
  // creates and opens the data object of the algorithm code with the
  // parameter element. Inputs added and mining mode 1 set before.
  void open(int32_t modelId, QELAXObjPtr<QELAXDataPoint>& dataPoint, QELAXXMLTag* parameters,
            QELAX_ENV_DECL);

  // The per-row update of state 101 (the record-update routine).
  static void updateRecord(QELAXDataScan* scan, int32_t channel, QELAX_ENV_DECL);

  std::ostream& print(std::ostream& out) const;

  QELAXSimpleAlgorithmAbstractData* getData() const { return ivDataPtr.get(); }
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& getDataPtr() { return ivDataPtr; }
  int32_t getState() const { return ivState; }
  int32_t getIterationCount() const { return ivIterationCount; }
  int32_t getLineNumberFieldOrder() const { return ivLineNumberFieldOrder; }
  const QELAXArray<int32_t>& getExplanatoryFieldOrder() const { return ivExplanatoryFieldOrder; }
  const QELAXArray<int32_t>& getTargetFieldOrder() const { return ivTargetFieldOrder; }
  const QELAXArray<double>& getDataVec() const { return ivDataVec; }
  const QELAXArray<double>& getTargetVec() const { return ivTargetVec; }
  bool isScanRunning() const { return ivModelState > kScanningOffset; }

  // What the run checks before its passes (the data object's getCellRule
  // and declareRunFiles): the input fields whose values the data object
  // constrains, each with its rule and role; nothing without a data object.
  struct ColumnRule {
    const QELAXField* field;
    int32_t rule;
    const char* role;
  };
  void getColumnRules(std::vector<ColumnRule>& rules) const;
  void declareRunFiles(QELAXRunFiles& files) const;
  // Hands the data object the run's list once its check has swept beside
  // the outputs (the data object's setRunFiles).
  void setRunFiles(QELAXRunFiles* files);

  // Forwarders that the run does not call.
  bool isFinished() const { return ivDataPtr->isFinished(); }
  bool unusedQuery() const { return ivDataPtr->unusedQuery(); }
  void unusedAction(QELAX_ENV_DECL) { ivDataPtr->unusedAction(QELAX_ENV); }
  void writeDataXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) {
    ivDataPtr->writeXMLOutput(parent, QELAX_ENV);
  }
  void mergeData(QELAXSimpleAlgorithmAbstractData* other, QELAX_ENV_DECL) {
    ivDataPtr->merge(other, QELAX_ENV);
  }

 private:
  void copyFromPrimitive(const QELAXSimpleAlgorithmModel& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
  // Sizes the two work vectors from the model's inputs (capacity kept).
  void sizeWorkVectors(QELAX_ENV_DECL);
  // Fatal unless the row positions index the model's input lists (the
  // order arrays may come from a stream); checked whenever the per-row
  // update is handed out, so the row loop itself checks nothing.
  void checkRowPositions() const;
  // The data object, which every forwarded operation needs.
  QELAXSimpleAlgorithmAbstractData& data() const;

  QELAXArray<double> ivDataVec;
  QELAXArray<double> ivTargetVec;
  QELAXArray<int32_t> ivExplanatoryFieldOrder;
  QELAXArray<int32_t> ivTargetFieldOrder;
  int32_t ivLineNumberFieldOrder;
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> ivDataPtr;
  int32_t ivIterationCount;
  int32_t ivState;
};

#endif
