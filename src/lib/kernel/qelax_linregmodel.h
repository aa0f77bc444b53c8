// QELAXLinRegModel: weighted linear least-squares regression of one
// numeric target on the numeric explanatory inputs, with forward feature
// selection and a cross-validated choice of how many features to keep.
//
// The model keeps per channel c = 1..C (C the data scan's channel count)
// training and evaluation statistics (qelax_lsdata.h). Channel 1 trains on
// every record, channel 2 is the validation channel and channels 3..C are
// cross-validation folds: a record of fold r >= 3 trains channels 1, 2 and
// every other fold and is evaluated in fold r. At the end of a pass the
// stepwise Cholesky method (qelax_lscholeskimethod.h) fits candidates of
// every rank in all channels at once; the model framework picks a rank from
// the fold scores (getModelScores) and every channel keeps its candidate of
// that rank (qelax_lsresults.h). From then on the model scores records:
// "Predicted_<target>" and "StdDev_<target>" per channel, and its intercept,
// coefficients and standard deviation go into the run report.
//
// Users: the run control (by type name "QELAXLinRegModel"), the feature
// transform and the transform-regression residual model, which also read
// its field correlations (fillFieldCorrelations).
//
// A record costs O(n^2) per statistics object and reaches at most C of
// them; it allocates nothing: the record vector is sized when the scan
// begins and the statistics share their environment's scratch vector.
//
// Streams: scan results (writer mode 2) carry the model base's members and
// the two statistics arrays only; whole objects also carry the results,
// the kept model's input fields and the two output fields by name. A model
// read from a stream is checked before anything indexes with what it
// brought (channel counts, field counts, field indexes of the candidates).
#ifndef QELAX_LINREGMODEL_H
#define QELAX_LINREGMODEL_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_lsdata.h"
#include "qelax_lsresults.h"
#include "qelax_model.h"
#include "qelax_object.h"

class QELAXField;
class QELAXFieldCorrelations;
class QELAXLSModel;

class QELAXLinRegModel : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXLinRegModel, QELAXModel)
  QELAX_CHAIN_COPY(QELAXLinRegModel)
  QELAX_CHAIN_READ_WRITE(QELAXLinRegModel)

 public:
  QELAX_MEMBER_KEY(ivEvalChannels)
  QELAX_MEMBER_KEY(ivTrnChannels)
  QELAX_MEMBER_KEY(ivResultsChannels)
  QELAX_MEMBER_KEY(ivInputFields)
  QELAX_MEMBER_KEY(ivPredValFieldPtr)
  QELAX_MEMBER_KEY(ivPredValStdDevFieldPtr)

  typedef QELAXArray<QELAXObjPtr<QELAXLSData>> QELAXLSDataArray;
  typedef QELAXArray<QELAXObjPtr<QELAXLSResults>> QELAXLSResultsArray;

  // The variance floor factor of every fit, 2^-23.
  static constexpr double cvVarianceFloorFactor = 1.1920928955078125e-07;

  QELAXLinRegModel();
  // Frees what reset has not: input fields, results, training and
  // evaluation statistics, record vector.
  ~QELAXLinRegModel() override;

  // --- QELAXObject -------------------------------------------------------------
  // Frees all five arrays (storage included) and nulls the output fields,
  // then the model base's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- QELAXDataScan -----------------------------------------------------------
  // Pools the other model's training, then evaluation, statistics channel
  // by channel (no fit). Both must hold the same channels.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  // True while a mode scans (state above 100).
  bool hasScanResult() const override;
  // In the states 101..110 except 103, 106, 107 and 110: the routines
  // below; in a state of 100 or less none; above 110 fatal.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- QELAXModel ----------------------------------------------------------------
  void createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) override;
  void exportOutputFieldsPrimitive(QELAXExportedOutputs& exported, QELAX_ENV_DECL) override;
  // The base step, then the record vector, statistics and results emptied
  // (capacities kept); input and output fields stay.
  void clearInputFields(QELAX_ENV_DECL) override;
  // Pools other's statistics into this model and fits again; true.
  bool mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) override;
  void setFieldNameMap(QELAXFieldNameMap*) override {}
  // Modes 1..9; any other is fatal ("Invalid Model State").
  bool setMiningModePrimitive(int32_t mode, QELAXModel* refModel,
                              const QELAXModelInput* modelInput, QELAX_ENV_DECL) override;
  // 3 and 6: no pass. 7: fit from the statistics held, no pass. Otherwise
  // fresh statistics for every channel and a pass. The model must have
  // exactly one target (fatal otherwise).
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  // Fits in the states 101, 102, 104, 105, 108 and 109 (mode done); fatal
  // in any other.
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;
  // AlgorithmOutput with Intercept, CoefftInOrder and ModelStdDev of
  // channel 1's kept model, after InputParameters and RunParameters.
  void writeXMLOutputPrimitive(QELAXXMLTag* parent, QELAX_ENV_DECL) override;
  // False without statistics, when a fold's evaluation statistics hold no
  // point or some channel's training statistics fewer than 5.
  bool hasEnoughData() const override;
  // The smallest of half of each fold's evaluation points and a tenth of
  // each channel's training points (0 without statistics).
  double getMaxDegreesOfFreedom() const override;
  // One entry per candidate rank r (entry r + 1), or only the kept model's
  // once one is kept: record 0 the folds' pooled training scores, record
  // 1 their pooled evaluation scores, record 2 channel 2's evaluation
  // score.
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override;
  // Score channel 0: the folds' summed training score (points), 1 their
  // evaluation score (points), 2 channel 2's evaluation score (points), of
  // the kept models.
  double getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  double getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  // True while no input field is kept (rank 0, or nothing selected yet).
  bool isConstantModel(QELAX_ENV_DECL) const override;
  // Candidate k keeps rank k - 1 in every channel; nothing when a model is
  // kept already.
  void selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) override;
  // Both free the record vector and the statistics. Pruning also moves the
  // kept models' field positions to where their fields stand once the model
  // base has dropped the explanatory inputs the model does not use.
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override;
  void pruneInputsPrimitive(QELAX_ENV_DECL) override;
  void computeOutputs(QELAX_ENV_DECL) override;
  void computeChannelOutput(int32_t channel, QELAX_ENV_DECL) override;
  void getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const override;
  // Switches the field's sampling on (split tests and sensitivity need
  // its value distribution) and answers true.
  bool inputFieldAdded(QELAXField* field, int32_t usage, QELAX_ENV_DECL) override;

  // --- The model's own interface ---------------------------------------------------
  // The rank of channel 1's kept model (0 while none is kept).
  int32_t getNumInputFields() const;
  // The field of coefficient i, 1..getNumInputFields().
  QELAXField* getInputField(int32_t i) const { return ivInputFields[i]; }
  // Figures of a channel's kept model (the channel must have one).
  double getIntercept(int32_t channel) const;
  double getChannelCoefficient(int32_t channel, int32_t i) const;
  double getStdDev(int32_t channel) const;
  double getVariance(int32_t channel) const;
  // The first target's field (the base's getTargetField(i) stays).
  using QELAXModel::getTargetField;
  QELAXField* getTargetField() const { return QELAXModel::getTargetField(1); }
  // Names the explanatory fields in their order and then the target in
  // correlations, and fills them from channel 1's training covariance when
  // there are statistics.
  void fillFieldCorrelations(QELAXFieldCorrelations& correlations, QELAX_ENV_DECL) const;

  const QELAXLSDataArray& getEvalChannels() const { return ivEvalChannels; }
  const QELAXLSDataArray& getTrnChannels() const { return ivTrnChannels; }
  const QELAXLSResultsArray& getResultsChannels() const { return ivResultsChannels; }
  QELAXField* getPredValField() const { return ivPredValFieldPtr; }
  QELAXField* getPredValStdDevField() const { return ivPredValStdDevFieldPtr; }
  // The kept model of a channel, null when there is none.
  const QELAXLSModel* getKeptModel(int32_t channel) const;

  // The update routines: all channels of one record of record channel r,
  // and one channel c of it.
  static void updateRecord(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void updateChannel(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                            QELAX_ENV_DECL);

 private:
  // The record vector of channel c (explanatory values, then the target)
  // with the case and inverse-variance weights; answers whether any field
  // read holds one value per channel (otherwise every channel's vector is
  // this one).
  bool fillRecordVector(int32_t channel, double& caseWeight, double& invVarWeight);
  // Fits every channel from the statistics into fresh results.
  void solve(QELAX_ENV_DECL);
  // Pools other's statistics channel by channel.
  void mergeStatistics(const QELAXLinRegModel& other, QELAX_ENV_DECL);
  // The checks of a model read from a stream.
  void checkStreamedModel() const;
  // Empties the statistics and results, keeping their capacities.
  void emptyChannelArrays(QELAX_ENV_DECL);
  // The kept models' field positions renumbered among the explanatory
  // inputs that are kept input fields (nothing before a model is kept).
  void renumberKeptFields(QELAX_ENV_DECL);

  void copyFromPrimitive(const QELAXLinRegModel& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // Not serialized: cells 1..n the explanatory values, n + 1 the target.
  QELAXArray<double> ivRecordVector;
  QELAXLSDataArray ivEvalChannels;
  QELAXLSDataArray ivTrnChannels;
  QELAXLSResultsArray ivResultsChannels;
  // Not owned.
  QELAXArray<QELAXField*> ivInputFields;
  QELAXField* ivPredValFieldPtr;
  QELAXField* ivPredValStdDevFieldPtr;
};

#endif
