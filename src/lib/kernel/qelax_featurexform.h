// QELAXFeatureTransform: a model of its target as a segment-wise function
// of one field, the split field.
//
// A split test (qelax_splitest.h) cuts the records into segments by the
// split field's value, and one linear regression (qelax_linregmodel.h) is
// trained per segment; a root regression trains on every record in the
// same pass and is the reference model of the segment models. At the end
// of the pass the segments are merged bottom-up into a binary tree, the
// tree is pruned on the evaluation statistic, and the pruned frontier
// becomes the final segments (the merge tree, qelax_segmentmergetree.h).
// The prediction for a record on a channel is the prediction of the model
// of the segment that the record's split-field value falls into on that
// channel.
//
// Users: the transform-regression residual model (one transform per
// splittable explanatory field) and the gradient-boosting stage (a
// transform on the previous stage's accumulated prediction). They create
// the transform, set its split field, register the inputs (the split field
// among the explanatory ones), set mining mode 1 or 8 and drive it through
// beginDataScan, the record or channel routine per record and endDataScan;
// afterwards computeOutputs / computeChannelOutput per record. Only mining
// modes 1 and 8 are supported, and alike.
//
// The transform sends no scan result of its own: its root and segment
// models send theirs and are merged by serial number. Record routing costs
// one split-test lookup per record (or per channel when the split field
// holds one value per channel) and the sub-models' cached routines.
//
// Streams: the model base's members, the split field by name and the split
// test; whole objects also carry the root and the segment models. What a
// stream brings is checked before anything routes by it: segment ids must
// name existing segment models.
#ifndef QELAX_FEATUREXFORM_H
#define QELAX_FEATUREXFORM_H

#include <cstdint>
#include <iosfwd>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_model.h"
#include "qelax_object.h"
#include "qelax_segmentmergetree.h"

class QELAXField;
class QELAXFieldNameMap;
class QELAXSplitTest;

// The models of transform regression (the feature transform, the residual
// model, the boosting stage and the regression itself) train in mining
// modes 1 and 8 alone. Any other mode from 2 to 10 is not implemented;
// anything else is reported with invalidMessage ("Invalid mining mode" for
// a mode asked for, "Invalid model state" for one already set). Both are
// fatal and name the caller's source line.
void qelaxCheckTransformMode(int32_t mode, const char* invalidMessage, const char* file,
                             int32_t line);
#define QELAX_CHECK_TRANSFORM_MODE(mode, invalidMessage) \
  qelaxCheckTransformMode((mode), (invalidMessage), __FILE__, __LINE__)

class QELAXFeatureTransform : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXFeatureTransform, QELAXModel)
  QELAX_CHAIN_COPY(QELAXFeatureTransform)
  QELAX_CHAIN_READ_WRITE(QELAXFeatureTransform)

 public:
  QELAX_MEMBER_KEY(ivSplitFieldPtr)
  QELAX_MEMBER_KEY(ivSplitTestPtr)
  QELAX_MEMBER_KEY(ivRootModelPtr)
  QELAX_MEMBER_KEY(ivSegmentModelVec)

  typedef QELAXArray<QELAXObjPtr<QELAXModel>> QELAXModelVec;
  typedef QELAXArray<QELAXTransformTreeNode> QELAXTreeNodeVec;

  // No split field, split test or models.
  QELAXFeatureTransform();
  ~QELAXFeatureTransform() override;

  // --- QELAXObject -------------------------------------------------------------
  // No split field or name map; split test, root, segment models and nodes
  // freed; then the model base's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- QELAXDataScan -----------------------------------------------------------
  // Transforms never combine scan results (their sub-models do): fatal.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  // The root model's scan result, then every segment model's, last to
  // first.
  void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                           QELAX_ENV_DECL) const override;
  // While a scan runs: routeRecordByChannel when the split field holds one
  // value per channel, else routeRecord; routeChannel. Otherwise none.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- QELAXModel ----------------------------------------------------------------
  // Every segment model creates (exports) the same result fields.
  void createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) override;
  void exportOutputFieldsPrimitive(QELAXExportedOutputs& exported, QELAX_ENV_DECL) override;
  void clearInputFields(QELAX_ENV_DECL) override;
  // Merging two trained transforms is not supported: fatal.
  bool mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) override;
  // Kept for the root model and passed on to the segment models.
  void setFieldNameMap(QELAXFieldNameMap* fieldNameMap) override;
  // 1 and 8: accepted; 2..7, 9, 10 not supported; anything else invalid
  // (both fatal).
  bool setMiningModePrimitive(int32_t mode, QELAXModel* refModel, const QELAXModelInput* modelInput,
                              QELAX_ENV_DECL) override;
  // Modes 1 and 8: builds the root, the split test and the segment models
  // and starts their scans; a pass is needed. The split field must be set.
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  // Ends the sub-models' scans; when all are done, builds the segment tree.
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;
  // True when every segment model has enough data (or there is none).
  bool hasEnoughData() const override;
  // The smallest of the segment models'; 0 without segment models.
  double getMaxDegreesOfFreedom() const override;
  // One entry: the segment models' first entries merged.
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override;
  // Sums over the segment models.
  double getScoreFit(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  double getScorePoints(int32_t scoreChannel, QELAX_ENV_DECL) const override;
  // True when at most one segment model has training points and every one
  // that has them is constant itself.
  bool isConstantModel(QELAX_ENV_DECL) const override;
  void selectModelPrimitive(int32_t candidate, QELAX_ENV_DECL) override;
  // The segment models' training data released, the root model deleted.
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override;
  void pruneInputsPrimitive(QELAX_ENV_DECL) override;
  // The output of the record's segment model, channel by channel.
  void computeOutputs(QELAX_ENV_DECL) override;
  void computeChannelOutput(int32_t channel, QELAX_ENV_DECL) override;
  // The segment models' fields, then the split field with its usage.
  void getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const override;
  // Switches the field's sampling on (the split test is built from its
  // distribution) and answers true.
  bool inputFieldAdded(QELAXField* field, int32_t usage, QELAX_ENV_DECL) override;

  // --- Training ------------------------------------------------------------------
  // The split field; its creator sets it before training.
  void setSplitField(QELAXField* field) { ivSplitFieldPtr = field; }
  // A new root linear regression over the transform's inputs, the split
  // test of the split field (minimum segment size 2 (G - 2), G the global
  // channel count) and one clone of the root per segment.
  void setUpSegmentModels(QELAX_ENV_DECL);
  // Starts the root's scan (mode 1, when mode is TrainForMerging) and the
  // segment models' scans in mode with the root as reference; true when a
  // pass is needed.
  bool beginBottomUpTraining(int32_t mode, QELAX_ENV_DECL);

  // The record and channel routines of the training pass: the root model
  // gets the record, the segment model of the split-field value on channel
  // 1 (routeRecord) or on every channel (routeRecordByChannel, routeChannel)
  // gets it too.
  static void routeRecord(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void routeRecordByChannel(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void routeChannel(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                           QELAX_ENV_DECL);

  // --- The segment merge tree (qelax_segmentmergetree.cpp) -------------------------
  // The whole procedure: leaves, absorption of low-data leaves, costs, the
  // merge loop, pruning and the renumbering into the final segments.
  void buildSegmentTree(QELAX_ENV_DECL);
  // One leaf per segment model in a frontier of all of them; answers the
  // number of leaves without enough data (the missing segment not counted).
  int32_t initLeafNodes(int32_t missingSegment, QELAX_ENV_DECL);
  // Merges every leaf without enough data into its smaller-volume frontier
  // neighbour (the missing segment skipped).
  void absorbLowDataLeaves(int32_t missingSegment, QELAX_ENV_DECL);
  // Node k's costs toward the lower-numbered frontier nodes (only its list
  // neighbours when ordered), then its partner choice.
  void computeMergeCosts(int32_t k, int32_t missingSegment, bool ordered, QELAX_ENV_DECL);
  // Searches node k's partners again when a cached one left the frontier.
  void updateBestPartners(int32_t k, int32_t missingSegment);
  void updateFrontier(int32_t missingSegment);
  // The node to merge next (merges involving a volume below 1 first); 0
  // when no candidate is left.
  int32_t selectMergeNode(int32_t missingSegment) const;
  // Merges node c with its chosen partner into a new node.
  void mergeNodes(int32_t c, int32_t missingSegment, bool ordered, QELAX_ENV_DECL);
  // Marks the kept nodes of k's subtree; answers its best evaluation
  // statistic.
  double pruneTree(int32_t k, QELAX_ENV_DECL);
  // The kept nodes become the segment models, the split test is renumbered
  // and the nodes are freed.
  void finalizeSegments(QELAX_ENV_DECL);
  // Diagnostic print of the frontier, one line per node.
  void printFrontier(std::ostream& stream) const;
  // Lumps every leaf without enough data into one new node; true when the
  // lumped model still has not enough data. Not used in training.
  bool lumpLowDataLeaves(int32_t missingSegment, QELAX_ENV_DECL);
  // Merges the last node's nearest frontier predecessor (other than x) into
  // it. Not used in training.
  void absorbPredecessor(int32_t x, QELAX_ENV_DECL);

  // --- Accessors -------------------------------------------------------------------
  QELAXField* getSplitField() const { return ivSplitFieldPtr; }
  QELAXSplitTest* getSplitTest() const { return ivSplitTestPtr.get(); }
  QELAXModel* getRootModel() const { return ivRootModelPtr.get(); }
  QELAXFieldNameMap* getFieldNameMap() const { return ivFieldNameMapPtr; }
  int32_t getNumSegmentModels() const { return ivSegmentModelVec.getSize(); }
  // Segment model k, 1..getNumSegmentModels().
  QELAXModel* getSegmentModel(int32_t k) const { return ivSegmentModelVec[k].get(); }
  // The holders themselves, for code that assembles a transform's
  // segments directly (and for tests of the merge tree).
  QELAXObjPtr<QELAXSplitTest>& splitTestHolder() { return ivSplitTestPtr; }
  QELAXModelVec& segmentModels() { return ivSegmentModelVec; }
  const QELAXTreeNodeVec& getTreeNodes() const { return ivTreeNodeVec; }

 private:
  // Frontier list operations on the node array.
  void insertAfter(int32_t x, int32_t p);
  void unlink(int32_t x);
  // The first node of the frontier list, reached from the last node of the
  // array; 0 without nodes.
  int32_t frontierFirst() const;
  // Calls visit(k) for every node in frontier order: the last node of the
  // array (the newest), its predecessors back to the first, then its
  // successors. visit must not change the links.
  template <class F>
  void forEachFrontierNode(F visit) const {
    const int32_t last = ivTreeNodeVec.getSize();
    if (last < 1) return;
    for (int32_t k = last; k > 0; k = ivTreeNodeVec[k].ivPrevNode) visit(k);
    for (int32_t k = ivTreeNodeVec[last].ivNextNode; k > 0; k = ivTreeNodeVec[k].ivNextNode) {
      visit(k);
    }
  }
  // Moves the models of the kept nodes of k's subtree, left to right, to
  // segments and maps their segment ids to their new numbers.
  void collectKeptNodes(int32_t k, QELAXModelVec& segments, QELAXArray<int32_t>& mapping,
                        QELAX_ENV_DECL);
  // A model in state 0 has not been trained on anything yet: not enough.
  static bool modelHasEnoughData(const QELAXModel& model);
  // The volume of a model: its degrees of freedom when it has enough data,
  // else -1.
  static double modelVolume(const QELAXModel& model);
  // The merge of model other into model, which must be accepted.
  static void mergeSegmentModel(QELAXModel& model, QELAXModel& other, QELAX_ENV_DECL);

  // The checks of a transform read from a stream.
  void checkStreamedTransform() const;

  void copyFromPrimitive(const QELAXFeatureTransform& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  // Every segment model's reference model becomes the root; then the
  // checks.
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // Not owned.
  QELAXField* ivSplitFieldPtr;
  QELAXObjPtr<QELAXSplitTest> ivSplitTestPtr;
  QELAXObjPtr<QELAXModel> ivRootModelPtr;
  QELAXModelVec ivSegmentModelVec;
  // Not serialized: filled only while buildSegmentTree runs; node k belongs
  // to segment model k.
  QELAXTreeNodeVec ivTreeNodeVec;
  // Not serialized, not owned.
  QELAXFieldNameMap* ivFieldNameMapPtr;
};

#endif
