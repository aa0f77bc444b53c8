// QELAXLossFunction: the interface of the loss of one gradient-boosting
// stage, and the part of it that every loss shares: its output fields,
// their names, its state machine and the output pass.
//
// A stage owns one loss. Over the stage's passes the loss turns each
// record's targets and the previous stage's predictions into
// pseudo-residuals (the fields its residual models train on), searches a
// step length per channel once the residual models are trained, and from
// then on produces the stage's current predictions, which the next stage
// takes as its previous ones. The loss is a data scan: its line-search sums
// and, in an output pass, the distributions of its output fields are
// partial results that every process computes over its rows and the master
// merges.
//
// States (ivState):
//   0 outputs set up        construction, reset, resetOutputs
//   1 residual pass         beginResidualScan
//   2 residual models bound bindResidualModels
//   3 line-search pass      startLineSearch when a search is needed
//   4 step lengths settled  startLineSearch without search, finishLineSearch
//   5 current outputs made  selectModel (from states 0 to 4)
//   6 output pass           beginOutputScan
//   7 output pass finished  endOutputScan
//
// Call order, as the stage drives it: initialize (first stage) or
// initializeFromPrevious; beginResidualScan; residual passes (per record
// computeResiduals, then the residual models) each closed by
// endResidualScan; bindResidualModels; startLineSearch and, while the loss
// is in state 3, one line-search pass per finishLineSearch (per record
// computeResiduals, the residual models' outputs, updateLineSearch);
// selectModel; bindFinalOutputs; then per output pass beginOutputScan, per
// record computeResiduals, the residual models' outputs and
// computeCurrentOutputs, and endOutputScan.
//
// Names: every output field is made unique in the loss's field-name map by
// "_" and the first free number from its collection's starting suffix, so
// stage n of a chain names its fields with numbers from n up
// ("Residual_Y_1", "Residual_Y_2", ...).
//
// The loss-specific bodies are in QELAXGeneralLoss (qelax_generalloss.h)
// and the concrete losses (qelax_losses.h). Users: the gradient-boosting
// stage and transform regression.
#ifndef QELAX_LOSSFUNCTION_H
#define QELAX_LOSSFUNCTION_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_datascan.h"
#include "qelax_modeloutput.h"
#include "qelax_modelscores.h"
#include "qelax_object.h"
#include "qelax_ownptr.h"

class QELAXField;
class QELAXFieldNameMap;
class QELAXModel;
class QELAXObjReader;
class QELAXObjWriter;

// The residual models of a stage: model i trains on pseudo-residual i.
typedef QELAXArray<QELAXObjPtr<QELAXModel>> QELAXResidualModelArray;

class QELAXLossFunction : public QELAXDataScan {
  QELAX_ABSTRACT_OBJECT_DECLARE(QELAXLossFunction, QELAXDataScan)
  QELAX_CHAIN_COPY(QELAXLossFunction)
  QELAX_CHAIN_READ(QELAXLossFunction)
  QELAX_CHAIN_POSTREAD(QELAXLossFunction)
  QELAX_CHAIN_WRITE(QELAXLossFunction)

 public:
  QELAX_MEMBER_KEY(pseudoResiduals)
  QELAX_MEMBER_KEY(inverseVarianceWeights)
  QELAX_MEMBER_KEY(ivResidualModelOutputs)
  QELAX_MEMBER_KEY(currentUnnormalizedOutputs)
  QELAX_MEMBER_KEY(ivState)
  QELAX_MEMBER_KEY(ivLineSearchType)

  enum State {
    kOutputsSetUp = 0,
    kResidualScan = 1,
    kResidualModelsBound = 2,
    kLineSearch = 3,
    kStepLengthsSettled = 4,
    kCurrentOutputsCreated = 5,
    kOutputScan = 6,
    kOutputScanFinished = 7
  };
  // Line searches: none (every step length 1), one Newton step, a grid of
  // step multiples.
  enum { kNoLineSearch = 0, kNewtonLineSearch = 1, kGridLineSearch = 2 };

  // State 0, no line search, no map, empty collections.
  QELAXLossFunction();
  ~QELAXLossFunction() override;

  // --- QELAXObject -------------------------------------------------------------
  // copyFrom: the data-scan part, then the four collections (each by its
  // own copy), the map, the state and the line-search type. transferFrom is
  // the data scan's: a loss is never transferred (fatal).
  // read: the map taken from the reader while the loss has none, then each
  // member whose key comes next. postRead checks what the stream brought.
  // write: members 1 to 4 unless the writer is in merge mode (scan results),
  // then always the state and the line-search type.
  // reset: releases the three embedded collections (once), empties the
  // residual models' collections, forgets the map, state and type 0, then
  // the data scan's reset. A reset loss is only deleted.
  void reset(QELAX_ENV_DECL) override;
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override = 0;

  // --- QELAXDataScan -------------------------------------------------------------
  // The data scan's default, then in state 6 the scan results of every
  // current output field, each followed by those of the residual prediction
  // fields of the same position.
  void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                           QELAX_ENV_DECL) const override;
  // Fatal ("Program control should never reach this point"): the stage
  // calls the loss itself, and every concrete loss returns none.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- The loss's own virtual operations, in slot order ----------------------------
  // Takes the model's targets and creates the pseudo-residual (and
  // inverse-variance weight) fields.
  virtual void initFromModel(const QELAXModel& model, QELAX_ENV_DECL) = 0;
  // Takes targets and previous predictions from the previous stage's loss.
  virtual void initFromPreviousLoss(const QELAXLossFunction& previous, QELAX_ENV_DECL) = 0;
  virtual void beginResidualScanPrimitive(QELAX_ENV_DECL) = 0;
  virtual void endResidualScanPrimitive(QELAX_ENV_DECL) = 0;
  // Finds each residual model's prediction field.
  virtual void bindResidualPredictions(QELAX_ENV_DECL) = 0;
  // Prepares the line-search sums; false when no search is needed.
  virtual bool beginLineSearch(QELAX_ENV_DECL) = 0;
  // Turns the merged sums into step lengths; true when the search is done.
  virtual bool endLineSearch(int32_t flag, QELAX_ENV_DECL) = 0;
  // Adds one record (of record channel c) to the sums.
  virtual void updateLineSearch(int32_t recordChannel, QELAX_ENV_DECL) = 0;
  virtual void updateChannelLineSearch(int32_t channel, int32_t recordChannel, QELAX_ENV_DECL) = 0;
  // The stage's scores and statistics: those of its single residual model.
  virtual void getResidualModelScores(QELAXArray<QELAXModelScores>& scores,
                                      const QELAXResidualModelArray& residualModels,
                                      QELAX_ENV_DECL) const = 0;
  virtual double getResidualChannelStatistic(int32_t scoreChannel,
                                             const QELAXResidualModelArray& residualModels,
                                             QELAX_ENV_DECL) const = 0;
  virtual double getResidualChannelPoints(int32_t scoreChannel,
                                          const QELAXResidualModelArray& residualModels,
                                          QELAX_ENV_DECL) const = 0;
  // Accepts the stage's choice of candidate k.
  virtual void requireSingleModel(int32_t candidate, const QELAXResidualModelArray& residualModels,
                                  QELAX_ENV_DECL) = 0;
  // The step length of a channel.
  virtual double getAlpha(int32_t target, int32_t channel) const = 0;
  // Takes the current prediction fields from currentUnnormalizedOutputs.
  virtual void bindCurrentPredictions(QELAX_ENV_DECL) = 0;
  virtual void beginOutputScanPrimitive(QELAX_ENV_DECL) = 0;
  virtual void endOutputScanPrimitive(QELAX_ENV_DECL) = 0;
  // The current prediction of every target, all channels or one.
  virtual void updatePredictions(QELAX_ENV_DECL) = 0;
  virtual void updatePrediction(int32_t channel, QELAX_ENV_DECL) = 0;
  // Creates the stage's final "Predicted_" and "StdDev_" fields in outputs.
  virtual void bindFinalOutputs(QELAXModelOutputs& outputs, QELAX_ENV_DECL) = 0;
  // Lists the final fields in exported.
  virtual void exportFinalOutputs(QELAXExportedOutputs& exported, QELAX_ENV_DECL) = 0;
  // The loss's part of the stage's input pruning.
  virtual void pruneInputsPrimitive(QELAX_ENV_DECL) = 0;

  // --- Driven by the stage ---------------------------------------------------------
  // Map := fieldNameMap; resetOutputs(1); initFromModel; the residual
  // models' collections sized.
  void initialize(const QELAXModel& model, QELAXFieldNameMap* fieldNameMap, QELAX_ENV_DECL);
  // Chains this loss to the previous stage's: its map, starting suffix one
  // above the previous current outputs', one pseudo-residual per previous
  // current output ("ResidualStdDev_" for an "UnnormalizedStdDev_" one,
  // else "Residual_"), initFromPreviousLoss, collections sized.
  void initializeFromPrevious(const QELAXLossFunction& previous, QELAX_ENV_DECL);
  // Removes the output fields of the three collections, gives them the
  // loss's map and starting suffix k, empties the residual models'
  // collections; state 0.
  void resetOutputs(int32_t startingSuffix, QELAX_ENV_DECL);
  // One empty collection per pseudo-residual for the residual models, with
  // the loss's map and the pseudo-residuals' starting suffix.
  void sizeResidualModelOutputs(QELAX_ENV_DECL);
  // Unless in state 1: beginResidualScanPrimitive, state 1.
  void beginResidualScan(QELAX_ENV_DECL);
  void endResidualScan(QELAX_ENV_DECL);
  // Residual model i creates its result fields in collection i;
  // bindResidualPredictions; state 2. There must be a model (non-null) per
  // pseudo-residual.
  void bindResidualModels(const QELAXResidualModelArray& residualModels, QELAX_ENV_DECL);
  // In state 3 true at once; otherwise a Newton search (type 1) is begun:
  // true and state 3 when it needs a pass, false and state 4 when not.
  bool startLineSearch(QELAX_ENV_DECL);
  // endLineSearch: true gives state 4; false leaves the state.
  bool finishLineSearch(int32_t flag, QELAX_ENV_DECL);
  // In states 0 to 4: requireSingleModel (k other than 1 is fatal), state
  // 5, createCurrentOutputs. Nothing in states 5 to 7.
  void selectModel(int32_t candidate, const QELAXResidualModelArray& residualModels,
                   QELAX_ENV_DECL);
  // One current prediction field per pseudo-residual
  // ("UnnormalizedStdDev_" for a "ResidualStdDev_" one, else
  // "UnnormalizedPredicted_"), then bindCurrentPredictions.
  void createCurrentOutputs(QELAX_ENV_DECL);
  // False as soon as a model i (last to first) has a non-zero step length on
  // channel 1 and is not a constant model; true otherwise.
  bool residualModelsUntrained(const QELAXResidualModelArray& residualModels, QELAX_ENV_DECL) const;
  // Unless in state 6: begins the distributions of the current output and
  // residual prediction fields, beginOutputScanPrimitive, state 6.
  void beginOutputScan(QELAX_ENV_DECL);
  // Ends them, endOutputScanPrimitive, state 7 (in any state).
  void endOutputScan(QELAX_ENV_DECL);
  // The output pass's per-record step: the current predictions, and in
  // state 6 the output fields' distributions fed with the record's hash.
  void computeCurrentOutputs(QELAX_ENV_DECL);

  // --- Accessors ------------------------------------------------------------------
  int32_t getState() const { return ivState; }
  int32_t getLineSearchType() const { return ivLineSearchType; }
  QELAXFieldNameMap* getFieldNameMap() const { return ivFieldNameMap; }
  const QELAXModelOutputs& getPseudoResiduals() const { return *pseudoResiduals; }
  const QELAXModelOutputs& getInverseVarianceWeights() const { return *inverseVarianceWeights; }
  const QELAXModelOutputs& getCurrentUnnormalizedOutputs() const {
    return *currentUnnormalizedOutputs;
  }
  int32_t getNumResidualModelOutputs() const { return ivResidualModelOutputs.getSize(); }
  const QELAXModelOutputs& getResidualModelOutputs(int32_t i) const {
    return ivResidualModelOutputs[i];
  }
  // Output field i of a collection (1-based), or null.
  static QELAXField* outputField(const QELAXModelOutputs& outputs, int32_t i) {
    return outputs.getResultField(i).getOutputField();
  }

 protected:
  // What every computeResiduals does first: in state 6 the residual
  // prediction fields' resetValue; nothing in other states.
  void resetResidualOutputs(QELAX_ENV_DECL);
  // The number of positions the output pass visits: current output fields
  // that have a residual models' collection.
  int32_t numOutputPositions() const;
  // Calls f on every residual prediction field ("Predicted_" result field)
  // of collection k.
  template <class F>
  void forEachResidualPrediction(int32_t k, F f) const {
    const QELAXModelOutputs& outputs = ivResidualModelOutputs[k];
    const int32_t n = outputs.getNumResultFields();
    for (int32_t e = 1; e <= n; ++e) {
      const QELAXResultFieldOwner& entry = outputs.getResultField(e);
      if (entry.getFeature() != QELAXModelResultField::kPredicted) continue;
      QELAXField* field = entry.getOutputField();
      if (field != nullptr) f(field);
    }
  }
  // Calls f on every field of the output pass: each current output field,
  // followed by the residual prediction fields of its position.
  template <class F>
  void forEachOutputField(F f) const {
    const int32_t n = currentUnnormalizedOutputs->getNumResultFields();
    const int32_t positions = numOutputPositions();
    for (int32_t k = 1; k <= n; ++k) {
      QELAXField* current = outputField(*currentUnnormalizedOutputs, k);
      if (current != nullptr) f(current);
      if (k <= positions) forEachResidualPrediction(k, f);
    }
  }

  QELAXLocal<QELAXModelOutputs> pseudoResiduals;
  QELAXLocal<QELAXModelOutputs> inverseVarianceWeights;
  QELAXArray<QELAXModelOutputs> ivResidualModelOutputs;
  QELAXLocal<QELAXModelOutputs> currentUnnormalizedOutputs;
  int32_t ivState;
  int32_t ivLineSearchType;
  // Not owned, not serialized: the map that names and registers every
  // output field of the loss.
  QELAXFieldNameMap* ivFieldNameMap;

 private:
  void copyFromPrimitive(const QELAXLossFunction& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  // A state outside 0..7 from a stream is refused.
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

#endif
