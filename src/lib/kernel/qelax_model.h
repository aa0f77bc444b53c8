// The model base: the interface every model of the framework implements
// (the simple-algorithm model of the network analyses, linear regression,
// boosting stages, transform trees and transform regression).
//
// A model is a data scan (qelax_datascan.h) fed record by record during
// passes over the data. On top of that the base gives every model
//   - field roles: input fields registered with a usage code, kept in two
//     sorted model-input arrays (targets, explanatory inputs) and two weight
//     pointers;
//   - mining modes 1 to 10 and a scan state: 0 none, k pending, 100 + k
//     scanning, -k done. beginDataScan / endDataScan move the state and ask
//     the subclass (its ...Primitive operations) whether passes are needed
//     and whether the mode is finished;
//   - model selection: when a mode is done the base asks the model for the
//     scores of its candidates (qelax_modelscores.h) and selects the one
//     with the smallest summed fit;
//   - merging and pruning of models, cloning, and the serialized form of
//     the roles and the state.
//
// The run control creates a model, gives it the data point, registers one
// input field per column (addInputField), sets mining mode 1 and drives it
// with beginDataScan, initIteration / records / finishIteration per pass,
// and endDataScan until that answers true.
//
// The 45 virtual operations, in slot order: the 11 of QELAXObject, the 8 of
// QELAXDataScan, then the model's own 26 (declared below in that order).
#ifndef QELAX_MODEL_H
#define QELAX_MODEL_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_datascan.h"
#include "qelax_modelinput.h"
#include "qelax_modelscores.h"
#include "qelax_object.h"

class QELAXField;
class QELAXDataPoint;
class QELAXFieldNameMap;
class QELAXModelFieldsUsed;
class QELAXModelOutputs;
class QELAXExportedOutputs;
class QELAXXMLTag;

// The per-environment scratch of the model base: the scores vector that
// finishModelScores fills through getModelScores. Not serialized.
class QELAXModelGlobalVars : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXModelGlobalVars, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXModelGlobalVars)

 public:
  QELAXModelGlobalVars() {}
  ~QELAXModelGlobalVars() override;

  // Empties the vector.
  void reset(QELAX_ENV_DECL) override;

  QELAXArray<QELAXModelScores> ivModelScores;

 private:
  void copyFromPrimitive(const QELAXModelGlobalVars& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXModelGlobalVars& other, QELAX_ENV_DECL);
};

// The environment's model globals, made on first use.
QELAXModelGlobalVars* getModelGlobalVars(QELAX_ENV_DECL);

class QELAXModel : public QELAXDataScan {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXModel, QELAXDataScan)
  QELAX_CHAIN_COPY(QELAXModel)
  QELAX_CHAIN_READ(QELAXModel)
  QELAX_CHAIN_WRITE(QELAXModel)

 public:
  QELAX_MEMBER_KEY(ivTargetFields)
  QELAX_MEMBER_KEY(ivExplanatoryFields)
  QELAX_MEMBER_KEY(ivCaseWeightFieldPtr)
  QELAX_MEMBER_KEY(ivInvVarWeightFieldPtr)
  QELAX_MEMBER_KEY(ivNumAddDegreesOfFreedom)
  QELAX_MEMBER_KEY(ivModelState)

  // The named mining modes (3 to 10 have no names).
  enum { BestModelTrainDataOnly = 1, TrainForMerging = 2 };
  // Offset of the scanning states (100 + mode).
  enum { kScanningOffset = 100 };

  // The class key of the environment's QELAXModelGlobalVars.
  static const QELAXObjectSymbol cvObjectSymbol;

  QELAXModel();
  // Frees the explanatory inputs, then the targets.
  ~QELAXModel() override;

  // --- QELAXObject -----------------------------------------------------------
  // copyFrom: the data-scan copy, then copyFromPrimitive. transferFrom is the
  // data scan's (models cannot be transferred: fatal). read: the data-scan
  // read, then readPrimitive. write: the data-scan write, then
  // writePrimitive.
  // The data-scan post-read (caches the update routines); a model read from
  // a stream then has no reference model and no data point.
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  // Empties both input arrays, clears the weights, reference model, degrees
  // of freedom, state and data point, then the data-scan reset.
  void reset(QELAX_ENV_DECL) override;
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // --- QELAXDataScan -----------------------------------------------------------
  // Fatal ("Program control should never reach this point"): every concrete
  // model answers according to its state.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- The model's own virtual operations, in slot order --------------------
  // Default: nothing.
  virtual void setModelParameter(int32_t parameter);
  // Creates the model's result fields in outputs; default nothing.
  virtual void createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL);
  // Adds the model's result fields to exported; default nothing.
  virtual void exportOutputFieldsPrimitive(QELAXExportedOutputs& exported, QELAX_ENV_DECL);
  // Empties both input arrays and clears the weights, reference model,
  // degrees of freedom, state and data point (no data-scan reset).
  // Overrides call this body first.
  virtual void clearInputFields(QELAX_ENV_DECL);
  // Combines the other model's training statistics into this one; default
  // true.
  virtual bool mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL);
  // The field-name map under which the model names its result fields.
  virtual void setFieldNameMap(QELAXFieldNameMap* fieldNameMap) = 0;
  // Accepts (true) or refuses a mining mode.
  virtual bool setMiningModePrimitive(int32_t mode, QELAXModel* refModel,
                                      const QELAXModelInput* modelInput, QELAX_ENV_DECL) = 0;
  // Prepares the pending mode; true when passes over the data are needed.
  virtual bool beginDataScanPrimitive(QELAX_ENV_DECL) = 0;
  // Ends one pass; true when the mode is finished.
  virtual bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) = 0;
  // Defaults: true.
  virtual bool updateWithoutDataScanPrimitive(QELAX_ENV_DECL);
  virtual bool initIterationPrimitive(QELAX_ENV_DECL);
  virtual bool finishIterationPrimitive(QELAX_ENV_DECL);
  // Writes the model's results under parent; default fatal.
  virtual void writeXMLOutputPrimitive(QELAXXMLTag* parent, QELAX_ENV_DECL);
  // Whether the accumulated statistics suffice to fit the model.
  virtual bool hasEnoughData() const = 0;
  // The largest number of parameters the accumulated data supports.
  virtual double getMaxDegreesOfFreedom() const = 0;
  // Appends one score per candidate model, in candidate order 1, 2, ...
  virtual void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const = 0;
  // The total fit, respectively point count, on score channel 0, 1 or 2.
  virtual double getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const = 0;
  virtual double getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const = 0;
  // True when the fitted model uses no input field.
  virtual bool isConstantModel(QELAX_ENV_DECL) const = 0;
  // Makes candidate k (1-based) the fitted model.
  virtual void selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) = 0;
  virtual void releaseTrainingDataPrimitive(QELAX_ENV_DECL) = 0;
  // The model's own first step of pruneInputFields.
  virtual void pruneInputsPrimitive(QELAX_ENV_DECL) = 0;
  // Applies the model to the current record (all channels, respectively one)
  // and sets its result fields.
  virtual void computeOutputs(QELAX_ENV_DECL) = 0;
  virtual void computeChannelOutput(int32_t channel, QELAX_ENV_DECL) = 0;
  // Adds every field the fitted model uses, with its usage.
  virtual void getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const = 0;
  // Called after each registration of an input. The base switches the
  // field's sampling off and answers false; models that need value
  // distributions of their inputs switch it on and answer true.
  virtual bool inputFieldAdded(QELAXField* field, int32_t usage, QELAX_ENV_DECL);

  // --- Non-virtual operations ---------------------------------------------------
  void setDataPoint(QELAXDataPoint* dataPoint) { ivDataPointPtr = dataPoint; }
  QELAXDataPoint* getDataPoint() const { return ivDataPointPtr; }

  // For a target first setFieldNameMap, then registerInputField.
  bool addInputField(QELAXField* field, int32_t usage, QELAXFieldNameMap* fieldNameMap,
                     QELAX_ENV_DECL);
  // Puts the field into its role by usage (1 to 7; anything else is fatal)
  // and answers inputFieldAdded.
  bool registerInputField(QELAXField* field, int32_t usage, QELAX_ENV_DECL);
  // 1-based positions in the target, respectively explanatory, list; the
  // line-number lookup also requires usage 7. 0 when absent.
  int32_t getTargetFieldIndex(QELAXField* field) const;
  int32_t getExplanatoryFieldIndex(QELAXField* field) const;
  int32_t getLineNumberFieldIndex(QELAXField* field) const;

  // Sets a mining mode (restarting the state machine) when the subclass
  // accepts it; with a reference model the explanatory inputs and degrees
  // of freedom are taken from it, with a model input that input is
  // registered. False (nothing changed) when refused.
  bool setMiningMode(int32_t mode, QELAXModel* refModel, const QELAXModelInput* modelInput,
                     QELAX_ENV_DECL);
  bool setMiningMode(int32_t mode, QELAX_ENV_DECL) {
    return setMiningMode(mode, nullptr, nullptr, QELAX_ENV);
  }
  bool setMiningMode(int32_t mode, QELAXModel* refModel, QELAX_ENV_DECL) {
    return setMiningMode(mode, refModel, nullptr, QELAX_ENV);
  }
  // The mode of the state (k for k, 100 + k and -k; 0 for 0); any other
  // state is fatal.
  int32_t getMiningMode() const;
  int32_t getModelState() const { return ivModelState; }
  bool isScanning() const { return ivModelState > kScanningOffset; }

  // Answers true when a scan is running afterwards.
  bool beginDataScan(QELAX_ENV_DECL);
  // Answers true when no scan is running afterwards.
  bool endDataScan(int32_t flag, QELAX_ENV_DECL);

  bool updateWithoutDataScan(QELAX_ENV_DECL) { return updateWithoutDataScanPrimitive(QELAX_ENV); }
  bool initIteration(QELAX_ENV_DECL) { return initIterationPrimitive(QELAX_ENV); }
  bool finishIteration(QELAX_ENV_DECL) { return finishIterationPrimitive(QELAX_ENV); }
  void writeXMLOutput(QELAXXMLTag* parent, QELAX_ENV_DECL) {
    writeXMLOutputPrimitive(parent, QELAX_ENV);
  }
  void releaseTrainingData(QELAX_ENV_DECL) { releaseTrainingDataPrimitive(QELAX_ENV); }
  // selectModelPrimitive, then state -8.
  void selectModel(int32_t candidate, QELAX_ENV_DECL);

  // Selects the candidate with the smallest summed fit on the score
  // channel (channel 2 falls back to 1 when the first candidate has no
  // points there).
  void finishModelScores(int32_t scoreChannel, QELAX_ENV_DECL);
  // Merges other's statistics when both have the same explanatory inputs
  // and degrees of freedom (and the subclass agrees): true. Otherwise this
  // model is cleared and takes other's explanatory inputs: false.
  bool mergeModel(QELAXModel& other, QELAX_ENV_DECL);
  // Removes the explanatory inputs the fitted model does not use.
  void pruneInputFields(QELAX_ENV_DECL);

  // A new object of this class, copied from this one.
  QELAXObjPtr<QELAXModel> cloneModel(QELAX_ENV_DECL) const;
  void cloneModelToPtr(QELAXObjPtr<QELAXModel>& target, QELAX_ENV_DECL) const;
  // A new object of this class with this model's inputs (model members
  // only), no reference model, no degrees of freedom, state 0.
  QELAXObjPtr<QELAXModel> newModelWithSameInputs(QELAX_ENV_DECL) const;
  // Registers every input of other in this model.
  void addInputFieldsFrom(const QELAXModel& other, QELAXFieldNameMap* fieldNameMap,
                          QELAX_ENV_DECL);
  // Same class, same targets and weights, both in state -2.
  bool canMergeWith(const QELAXModel& other) const;

  // --- Accessors -------------------------------------------------------------------
  const QELAXModelInputArray& getTargetFields() const { return ivTargetFields; }
  const QELAXModelInputArray& getExplanatoryFields() const { return ivExplanatoryFields; }
  int32_t getNumTargetFields() const { return ivTargetFields.getSize(); }
  int32_t getNumExplanatoryFields() const { return ivExplanatoryFields.getSize(); }
  // Entry i (1-based) of the target, respectively explanatory, list.
  QELAXField* getTargetField(int32_t i) const { return ivTargetFields[i].getField(); }
  QELAXField* getExplanatoryField(int32_t i) const { return ivExplanatoryFields[i].getField(); }
  int32_t getExplanatoryUsage(int32_t i) const { return ivExplanatoryFields[i].getUsage(); }
  QELAXField* getCaseWeightField() const { return ivCaseWeightFieldPtr; }
  QELAXField* getInvVarWeightField() const { return ivInvVarWeightFieldPtr; }
  QELAXModel* getRefModel() const { return ivRefModelPtr; }
  // Composite models point their sub-models at a model of their own after
  // reading them (a reference model is not serialized).
  void setRefModel(QELAXModel* refModel) { ivRefModelPtr = refModel; }
  int32_t getNumAddDegreesOfFreedom() const { return ivNumAddDegreesOfFreedom; }

 protected:
  // The model members only; subclasses' copy, read and write reach them
  // through the chained operations.
  void copyFromPrimitive(const QELAXModel& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXModelInputArray ivTargetFields;
  QELAXModelInputArray ivExplanatoryFields;
  QELAXField* ivCaseWeightFieldPtr;
  QELAXField* ivInvVarWeightFieldPtr;
  QELAXModel* ivRefModelPtr;
  int32_t ivNumAddDegreesOfFreedom;
  int32_t ivModelState;
  QELAXDataPoint* ivDataPointPtr;

 private:
  // The finishModelScores call that ends mode k (none for 7 and 10).
  void finishModeScores(int32_t mode, QELAX_ENV_DECL);
  // Clears the model members (shared by reset and clearInputFields).
  void clearModelMembers(QELAX_ENV_DECL);
};

#endif
