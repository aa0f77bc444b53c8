// The segment merge tree: its node (creation by name, copy and transfer,
// no stream form) and the transform's bottom-up merge over segment models
// whose statistics a script gives exactly: absorption of low-data leaves,
// the missing-value segment, partner choice and its ties, merges of nodes
// too small to estimate first, the ordered and unordered loops, pruning,
// the final numbering, the frontier print, and the two operations that
// training does not call.
#include "qelax_segmentmergetree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qelax_catsplit.h"
#include "qelax_featurexform.h"
#include "qelax_fieldsused.h"
#include "qelax_modeltest.h"
#include "qelax_numsplit.h"
#include "qelax_scan_testkit.h"

namespace {

// The statistics of every set of leaves: training fit = the sum of w over
// the set's pairs (so a merge costs the sum of w between the two sets);
// evaluation fit = the leaves' e plus the sum of v over the pairs; degrees
// of freedom = the leaves' d summed, enough data from enoughAt on (and
// above 0).
struct Script {
  std::map<int32_t, double> d;
  std::map<int32_t, double> e;
  std::map<std::pair<int32_t, int32_t>, double> w;
  std::map<std::pair<int32_t, int32_t>, double> v;
  double defaultD = 10.0;
  double defaultW = 1.0;
  double enoughAt = 0.0;
  bool refuse = false;

  static std::pair<int32_t, int32_t> key(int32_t a, int32_t b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
  }
  double dof(const std::vector<int32_t>& leaves) const {
    double sum = 0.0;
    for (int32_t i : leaves) sum += d.count(i) ? d.at(i) : defaultD;
    return sum;
  }
  bool enough(const std::vector<int32_t>& leaves) const {
    const double x = dof(leaves);
    return x > 0.0 && x >= enoughAt;
  }
  double fit(int32_t kind, const std::vector<int32_t>& leaves) const {
    double sum = 0.0;
    for (size_t a = 0; a < leaves.size(); ++a) {
      if (kind == 1) sum += e.count(leaves[a]) ? e.at(leaves[a]) : 1.0;
      for (size_t b = a + 1; b < leaves.size(); ++b) {
        const auto k = key(leaves[a], leaves[b]);
        if (kind == 0) sum += w.count(k) ? w.at(k) : defaultW;
        if (kind == 1) sum += v.count(k) ? v.at(k) : 0.0;
      }
    }
    return sum;
  }
};

Script* gScript = nullptr;

}  // namespace

// A segment model that covers a set of leaves and answers from the script.
class QELAXScriptedSegmentModel : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXScriptedSegmentModel, QELAXModel)
  QELAX_CHAIN_COPY(QELAXScriptedSegmentModel)

 public:
  ~QELAXScriptedSegmentModel() override {
    if (ivLeaves.getCapacity() != 0) {
      QELAXEnv* env = nullptr;
      ivLeaves.deleteMemory(env);
    }
  }
  void reset(QELAX_ENV_DECL) override {
    ivLeaves.deleteMemory(QELAX_ENV);
    QELAXModel::reset(QELAX_ENV);
  }
  void make(int32_t leaf, QELAX_ENV_DECL) {
    ivLeaves.append(leaf, QELAX_ENV);
    ivModelState = -2;
  }
  std::vector<int32_t> leaves() const {
    std::vector<int32_t> out(ivLeaves.begin(), ivLeaves.end());
    std::sort(out.begin(), out.end());
    return out;
  }

  QELAXRecordUpdateFunc getRecordUpdateFunction() const override { return nullptr; }
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override { return nullptr; }
  bool mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) override {
    if (gScript->refuse) return false;
    ivLeaves.copyAppend(static_cast<QELAXScriptedSegmentModel&>(other).ivLeaves, QELAX_ENV);
    return true;
  }
  void setFieldNameMap(QELAXFieldNameMap*) override {}
  bool setMiningModePrimitive(int32_t, QELAXModel*, const QELAXModelInput*,
                              QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    return true;
  }
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    return false;
  }
  bool endDataScanPrimitive(int32_t, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    return true;
  }
  bool hasEnoughData() const override { return gScript->enough(leaves()); }
  double getMaxDegreesOfFreedom() const override { return gScript->dof(leaves()); }
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override {
    scores.setSize(1, QELAX_ENV);
  }
  double getScoreFit(int32_t kind, QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return gScript->fit(kind, leaves());
  }
  double getScorePoints(int32_t, QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return double(ivLeaves.getSize());
  }
  bool isConstantModel(QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return false;
  }
  void selectModelPrimitive(int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void pruneInputsPrimitive(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void computeOutputs(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void computeChannelOutput(int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void getFieldsUsed(QELAXModelFieldsUsed&, QELAX_ENV_DECL) const override { (void)QELAX_ENV; }

  QELAXArray<int32_t> ivLeaves;

 private:
  void copyFromPrimitive(const QELAXScriptedSegmentModel& other, QELAX_ENV_DECL) {
    ivLeaves.copyFrom(other.ivLeaves, QELAX_ENV);
  }
};

QELAX_OBJECT_IMPLEMENT(QELAXScriptedSegmentModel)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXScriptedSegmentModel)

namespace {

typedef std::vector<std::vector<int32_t>> Segments;

class SegmentMergeTreeTest : public QELAXScanEnvTest {
 protected:
  void SetUp() override {
    QELAXScanEnvTest::SetUp();
    setGlobalNumChannels(5, env);
    gScript = &script;
    field = qelaxMakeTestField("s", env);
    QELAX_NEW_OBJECT(QELAXFeatureTransform, transform, env);
  }
  void TearDown() override {
    transform.reset(env);
    field.reset(env);
    gScript = nullptr;
    QELAXScanEnvTest::TearDown();
  }

  // n segments, the last one for missing values: a numeric split (ordered
  // merging) with boundaries 1 .. n - 2, or a categorical one whose shared
  // segment is n - 1; one scripted model per segment.
  void build(int32_t n, bool ordered) {
    field->ivFieldType = ordered ? QELAXField::kNumeric : QELAXField::kCategorical;
    transform->setSplitField(field.get());
    QELAXObjPtr<QELAXSplitTest>& split = transform->splitTestHolder();
    if (ordered) {
      QELAXObjPtr<QELAXNumericSplit> num;
      QELAX_NEW_OBJECT(QELAXNumericSplit, num, env);
      QELAXArray<double> bounds;
      QELAXArray<int32_t> segs;
      for (int32_t k = 1; k <= n - 2; ++k) bounds.append(double(k), env);
      for (int32_t k = 1; k <= std::max(n - 1, 1); ++k) segs.append(k, env);
      num->setSegments(bounds, segs, n, env);
      bounds.reset(env);
      segs.reset(env);
      split.reset(env);
      split.reset(num.release());
    } else {
      QELAXObjPtr<QELAXCategoricalSplit> cat;
      QELAX_NEW_OBJECT(QELAXCategoricalSplit, cat, env);
      QELAXArray<int32_t, 0> list;
      list.append(std::max(n - 1, 1), env);
      for (int32_t k = 1; k <= n - 2; ++k) list.append(k, env);
      cat->setSegments(list, n, env);
      list.reset(env);
      split.reset(env);
      split.reset(cat.release());
    }
    ASSERT_EQ(split->getNumSegments(), n);
    QELAXFeatureTransform::QELAXModelVec& models = transform->segmentModels();
    models.setSize(n, env);
    for (int32_t k = 1; k <= n; ++k) {
      QELAXObjPtr<QELAXScriptedSegmentModel> m;
      QELAX_NEW_OBJECT(QELAXScriptedSegmentModel, m, env);
      m->make(k, env);
      models[k].reset(m.release());
    }
  }

  // The leaves of each final segment, in segment order.
  Segments finalSegments() const {
    Segments out;
    for (int32_t k = 1; k <= transform->getNumSegmentModels(); ++k) {
      out.push_back(
          static_cast<QELAXScriptedSegmentModel*>(transform->getSegmentModel(k))->leaves());
    }
    return out;
  }
  const QELAXTransformTreeNode& node(int32_t k) const { return transform->getTreeNodes()[k]; }
  // The frontier in list order.
  std::vector<int32_t> frontier() const {
    std::vector<int32_t> out;
    const int32_t last = transform->getTreeNodes().getSize();
    if (last < 1) return out;
    int32_t k = last;
    while (node(k).ivPrevNode > 0) k = node(k).ivPrevNode;
    for (; k > 0; k = node(k).ivNextNode) out.push_back(k);
    return out;
  }
  std::vector<int32_t> ids(int32_t k) const {
    return std::vector<int32_t>(node(k).ivSegmentIds.begin(), node(k).ivSegmentIds.end());
  }
  // Steps 1 to 3 of the procedure.
  void leavesAndCosts(bool ordered) {
    const int32_t missing = transform->getSplitTest()->getMissingSegment();
    if (transform->initLeafNodes(missing, env) > 0) transform->absorbLowDataLeaves(missing, env);
    const int32_t last = transform->getTreeNodes().getSize();
    for (int32_t k = last; k > 0; k = node(k).ivPrevNode)
      transform->computeMergeCosts(k, missing, ordered, env);
  }
  // The merge loop (step 4).
  void mergeAll(bool ordered) {
    const int32_t missing = transform->getSplitTest()->getMissingSegment();
    for (int32_t c = transform->selectMergeNode(missing); c > 0;
         c = transform->selectMergeNode(missing)) {
      transform->mergeNodes(c, missing, ordered, env);
      transform->updateFrontier(missing);
    }
  }

  Script script;
  QELAXObjPtr<QELAXField> field;
  QELAXObjPtr<QELAXFeatureTransform> transform;
};

// ---------------------------------------------------------------------------
// The node
// ---------------------------------------------------------------------------

TEST_F(SegmentMergeTreeTest, NodeInitialStateCopyTransferAndNoStreamForm) {
  const QELAXTypeName* type = QELAXTypeName::find("QELAXTransformTreeNode");
  ASSERT_NE(type, nullptr);
  EXPECT_FALSE(type->isAbstract());
  const int64_t before = env->ivAllocatedBytes;
  QELAXObjPtr<QELAXObject> made;
  type->createObject(made, env);
  ASSERT_NE(made.get(), nullptr);
  QELAXTransformTreeNode& a = static_cast<QELAXTransformTreeNode&>(*made);
  EXPECT_EQ(a.ivVolume, -DBL_MAX);
  EXPECT_EQ(a.ivBestCost, DBL_MAX);
  EXPECT_EQ(a.ivBestLowCost, DBL_MAX);
  EXPECT_EQ(a.ivBestPartner, 0);
  EXPECT_EQ(a.ivBestLowPartner, 0);
  EXPECT_EQ(a.ivPrevNode, -1);
  EXPECT_EQ(a.ivNextNode, -1);
  EXPECT_FALSE(a.ivKeep);
  EXPECT_FALSE(a.isInFrontier());

  // Node 4: three costs, all DBL_MAX; its index comes from them.
  a.initialize(4, env);
  EXPECT_EQ(a.getIndex(), 4);
  ASSERT_EQ(a.ivMergeCosts.getSize(), 3);
  for (double c : a.ivMergeCosts) EXPECT_EQ(c, DBL_MAX);
  a.ivSegmentIds.append(7, env);
  a.ivVolume = 2.5;
  a.ivBestPartner = 3;
  a.ivLeftChild = 1;
  a.ivRightChild = 2;
  a.ivPrevNode = 2;
  a.ivNextNode = 0;
  a.ivKeep = true;

  // A copy keeps its own links; a transfer takes them and leaves the
  // source's scalars initial (its arrays as they were).
  QELAXTransformTreeNode b;
  b.ivPrevNode = 9;
  b.copyFrom(&a, env);
  EXPECT_EQ(b.ivPrevNode, 9);
  EXPECT_EQ(b.ivNextNode, -1);
  EXPECT_EQ(b.getIndex(), 4);
  EXPECT_EQ(b.ivVolume, 2.5);
  EXPECT_EQ(b.ivBestPartner, 3);
  EXPECT_TRUE(b.ivKeep);
  EXPECT_EQ(b.ivSegmentIds.getSize(), 1);
  b.copyFrom(nullptr, env);
  EXPECT_EQ(b.ivVolume, 2.5);
  QELAXTransformTreeNode c;
  c.transferFrom(&a, env);
  EXPECT_EQ(c.ivPrevNode, 2);
  EXPECT_EQ(c.ivNextNode, 0);
  EXPECT_EQ(c.ivLeftChild, 1);
  EXPECT_EQ(c.ivSegmentIds[1], 7);
  EXPECT_EQ(a.ivPrevNode, -1);
  EXPECT_EQ(a.ivVolume, -DBL_MAX);
  EXPECT_EQ(a.ivLeftChild, 0);
  EXPECT_EQ(a.ivSegmentIds.getSize(), 1);

  // Children: the left node's ids, then the right's.
  QELAXTransformTreeNode d;
  d.setChildren(5, c, 6, b, env);
  EXPECT_EQ(d.ivLeftChild, 5);
  EXPECT_EQ(d.ivRightChild, 6);
  EXPECT_EQ(std::vector<int32_t>(d.ivSegmentIds.begin(), d.ivSegmentIds.end()),
            (std::vector<int32_t>{7, 7}));

  std::istringstream in("");
  QELAXAsciiStreamReader reader(in);
  QELAXRecordingWriter writer(0);
  for (int32_t op = 0; op < 3; ++op) {
    const std::string out = qelaxExpectFatal([&] {
      if (op == 0) made->read(reader, env);
      if (op == 1) made->postRead(reader, env);
      if (op == 2) made->write(writer, env);
    });
    EXPECT_NE(out.find("Program control should never reach this point"), std::string::npos) << out;
  }
  b.reset(env);
  c.reset(env);
  d.reset(env);
  made.reset(env);
  EXPECT_EQ(env->ivAllocatedBytes, before);
}

// ---------------------------------------------------------------------------
// Whole procedure
// ---------------------------------------------------------------------------

TEST_F(SegmentMergeTreeTest, OneSegmentOrOnlyTheMissingOneNeverMerges) {
  for (int32_t n : {1, 2}) {
    SCOPED_TRACE(n);
    for (bool ordered : {false, true}) {
      if (n == 1 && ordered) continue;  // a numeric split always has two
      build(n, ordered);
      transform->buildSegmentTree(env);
      Segments expected;
      for (int32_t k = 1; k <= n; ++k) expected.push_back({k});
      EXPECT_EQ(finalSegments(), expected);
      EXPECT_EQ(transform->getSplitTest()->getNumSegments(), n);
      EXPECT_EQ(transform->getSplitTest()->getMissingSegment(), n);
      EXPECT_EQ(transform->getTreeNodes().getCapacity(), 0);
    }
  }
  // Every other leaf absorbed into one: nothing merges, and the missing
  // segment still comes last.
  script.d[1] = 0.0;
  build(3, true);
  transform->buildSegmentTree(env);
  EXPECT_EQ(finalSegments(), (Segments{{1, 2}, {3}}));
  EXPECT_EQ(transform->getSplitTest()->getMissingSegment(), 2);
}

TEST_F(SegmentMergeTreeTest, OrderedSegmentsMergeIntoRangesInValueOrderAndMissingLast) {
  // Leaves 1..6 in two groups of three (cheap to merge inside, dear across)
  // and the missing-value segment 7. Splitting the groups again is strictly
  // better on the evaluation statistic; inside a group it ties.
  build(7, true);
  for (int32_t i = 1; i <= 6; ++i) {
    for (int32_t j = i + 1; j <= 6; ++j) {
      const bool same = (i <= 3) == (j <= 3);
      script.w[{i, j}] = same ? 0.1 : 100.0;
      script.v[{i, j}] = same ? 0.0 : 5.0;
    }
  }
  // The missing segment is never costed.
  script.w[{6, 7}] = -1000.0;
  transform->buildSegmentTree(env);
  EXPECT_EQ(finalSegments(), (Segments{{1, 2, 3}, {4, 5, 6}, {7}}));
  const QELAXNumericSplit& split = *static_cast<QELAXNumericSplit*>(transform->getSplitTest());
  EXPECT_EQ(std::vector<double>(split.getBoundaries().begin(), split.getBoundaries().end()),
            (std::vector<double>{3.0}));
  EXPECT_EQ(std::vector<int32_t>(split.getSegmentList().begin(), split.getSegmentList().end()),
            (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(split.getMissingSegment(), 3);
  EXPECT_EQ(split.getNumSegments(), 3);
  EXPECT_EQ(transform->segmentModels().getCapacity(), 3);
}

TEST_F(SegmentMergeTreeTest, UnorderedMergesToOneNodeAndPruningMayKeepEveryLeaf) {
  build(5, false);
  // Every pair is dear to evaluate together.
  for (int32_t i = 1; i <= 4; ++i)
    for (int32_t j = i + 1; j <= 4; ++j) script.v[{i, j}] = 1.0;
  script.w[{1, 3}] = 0.5;
  script.w[{2, 4}] = 0.7;
  leavesAndCosts(false);
  mergeAll(false);
  // One node covers every segment but the missing one, which follows it.
  const std::vector<int32_t> front = frontier();
  ASSERT_EQ(front.size(), 2u);
  EXPECT_EQ(front[1], 5);
  std::vector<int32_t> covered = ids(front[0]);
  std::sort(covered.begin(), covered.end());
  EXPECT_EQ(covered, (std::vector<int32_t>{1, 2, 3, 4}));
  // The cheapest pairs went first: {1,3} (node 6), then {2,4} (node 7).
  EXPECT_EQ(ids(6), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(ids(7), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(front[0], 8);
  for (int32_t k : frontier()) transform->pruneTree(k, env);
  transform->finalizeSegments(env);
  // Node 8's left child is the partner (6), its right the chooser (7).
  EXPECT_EQ(finalSegments(), (Segments{{1}, {3}, {2}, {4}, {5}}));
  const QELAXCategoricalSplit& split =
      *static_cast<QELAXCategoricalSplit*>(transform->getSplitTest());
  // Old segment k (entry k, entry 0 for the shared segment 4) -> new one.
  EXPECT_EQ(std::vector<int32_t>(split.getSegmentList().begin(), split.getSegmentList().end()),
            (std::vector<int32_t>{4, 1, 3, 2}));
  EXPECT_EQ(split.getMissingSegment(), 5);
}

TEST_F(SegmentMergeTreeTest, ALowDataLeafGoesToItsSmallerNeighbourPassingOverTheMissingOne) {
  struct Case {
    const char* name;
    std::map<int32_t, double> d;
    Segments expected;
  } cases[] = {
      // Leaf 4 has no data; its successor is the missing segment 5.
      {"before missing", {{4, 0.0}}, {{1}, {2}, {3, 4}, {5}}},
      // Leaf 3 between volumes 5 and 8 goes to the smaller one ...
      {"smaller predecessor", {{2, 5.0}, {3, 0.0}, {4, 8.0}}, {{1}, {2, 3}, {4}, {5}}},
      {"smaller successor", {{2, 8.0}, {3, 0.0}, {4, 5.0}}, {{1}, {2}, {3, 4}, {5}}},
      // ... and to the successor on a tie.
      {"tie", {{3, 0.0}}, {{1}, {2}, {3, 4}, {5}}},
      // A leaf merged into a successor without enough data is walked on.
      {"chain", {{1, 0.0}, {2, 0.0}}, {{1, 2, 3}, {4}, {5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script();
    script.d = c.d;
    // Nothing merges further: every pair is dearly evaluated.
    for (int32_t i = 1; i <= 4; ++i)
      for (int32_t j = i + 1; j <= 4; ++j) script.v[{i, j}] = 1.0;
    build(5, true);
    transform->buildSegmentTree(env);
    EXPECT_EQ(finalSegments(), c.expected);
    // The old segments map to the new ones.
    const QELAXNumericSplit& split = *static_cast<QELAXNumericSplit*>(transform->getSplitTest());
    EXPECT_EQ(split.getSegmentList().getSize(), int32_t(c.expected.size()) - 1);
    EXPECT_EQ(split.getMissingSegment(), int32_t(c.expected.size()));
  }
}

TEST_F(SegmentMergeTreeTest, AMergeThatTiesOnEvaluationIsKept) {
  for (double v : {0.0, -1.0, 1e-9}) {
    SCOPED_TRACE(v);
    script = Script();
    script.v[{1, 2}] = v;
    build(3, true);
    transform->buildSegmentTree(env);
    EXPECT_EQ(finalSegments(), v <= 0.0 ? (Segments{{1, 2}, {3}}) : (Segments{{1}, {2}, {3}}));
  }
}

TEST_F(SegmentMergeTreeTest, NodesTooSmallToEstimateMergeFirstAndStayWhole) {
  // Leaf 1 has enough data but a volume below 1: its dear merge with 2
  // goes before the cheap ones.
  build(5, true);
  script.d[1] = 0.5;
  script.w[{1, 2}] = 10.0;
  leavesAndCosts(true);
  EXPECT_EQ(node(2).ivBestLowPartner, 1);
  EXPECT_EQ(node(3).ivBestLowPartner, -1);
  EXPECT_EQ(transform->selectMergeNode(5), 2);

  // A frontier node below volume 1 is one final segment whatever its
  // subtree would give ...
  script = Script();
  script.defaultD = 0.2;
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t j = i + 1; j <= 3; ++j) script.v[{i, j}] = 1.0;
  build(4, true);
  transform->buildSegmentTree(env);
  EXPECT_EQ(finalSegments(), (Segments{{1, 2, 3}, {4}}));

  // ... and a split that would produce such a node loses.
  script = Script();
  script.d = {{1, 0.3}, {2, 0.3}};
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t j = i + 1; j <= 3; ++j) script.v[{i, j}] = 1.0;
  build(4, true);
  transform->buildSegmentTree(env);
  EXPECT_EQ(finalSegments(), (Segments{{1, 2, 3}, {4}}));
}

TEST_F(SegmentMergeTreeTest, EqualCostsGoToTheHigherPartnerAndTheFirstNodeInOrder) {
  // Within node 3: partners 1 and 2 cost the same; 2 wins.
  build(4, false);
  script.w[{1, 3}] = 1.0;
  script.w[{2, 3}] = 1.0;
  script.w[{1, 2}] = 5.0;
  leavesAndCosts(false);
  EXPECT_EQ(node(3).ivBestPartner, 2);
  EXPECT_EQ(node(3).ivBestCost, 1.0);
  EXPECT_EQ(node(2).ivBestPartner, 1);
  EXPECT_EQ(node(1).ivBestPartner, -1);
  // The missing segment is never costed and never searched.
  EXPECT_EQ(node(4).ivBestPartner, 0);
  for (double c : node(4).ivMergeCosts) EXPECT_EQ(c, DBL_MAX);

  // Across nodes 2 and 4 (both cost 1): frontier order starts at the last
  // node (5, missing) and goes back, so node 4 comes first.
  script = Script();
  script.w = {{{1, 2}, 1.0}, {{3, 4}, 1.0}, {{2, 3}, 5.0}};
  build(5, true);
  leavesAndCosts(true);
  // Room for every merged node: neither array moves while merging.
  EXPECT_EQ(transform->getTreeNodes().getCapacity(), 10);
  EXPECT_EQ(transform->segmentModels().getCapacity(), 10);
  EXPECT_EQ(node(2).ivBestCost, 1.0);
  EXPECT_EQ(node(4).ivBestCost, 1.0);
  // Ordered: node 4 sees only its list neighbours.
  EXPECT_EQ(node(4).ivMergeCosts[1], DBL_MAX);
  EXPECT_EQ(node(4).ivMergeCosts[2], DBL_MAX);
  EXPECT_EQ(node(4).ivMergeCosts[3], 1.0);
  EXPECT_EQ(transform->selectMergeNode(5), 4);
  transform->mergeNodes(4, 5, true, env);
  EXPECT_EQ(frontier(), (std::vector<int32_t>{1, 2, 6, 5}));
  EXPECT_EQ(node(6).ivLeftChild, 3);
  EXPECT_EQ(node(6).ivRightChild, 4);
  EXPECT_EQ(ids(6), (std::vector<int32_t>{3, 4}));
  EXPECT_FALSE(node(3).isInFrontier());
}

TEST_F(SegmentMergeTreeTest, ARefusedMergeIsFatal) {
  build(4, true);
  script.refuse = true;
  const std::string out = qelaxExpectFatal([&] { transform->buildSegmentTree(env); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// The print and the operations outside training
// ---------------------------------------------------------------------------

TEST_F(SegmentMergeTreeTest, PrintFrontierWritesOneLinePerNode) {
  build(3, true);
  std::ostringstream empty;
  transform->printFrontier(empty);
  EXPECT_EQ(empty.str(), "\nCurrent Frontier:\n\n");

  script.d[1] = 0.5;
  script.w[{1, 2}] = 2.5;
  leavesAndCosts(true);
  std::ostringstream before;
  transform->printFrontier(before);
  EXPECT_EQ(before.str(),
            "\nCurrent Frontier:\n\n"
            "[1] = {1},  vol = 0.5,  best = -1 (1.79769e+308),  bestLow = -1 (1.79769e+308)\n"
            "[2] = {2},  vol = 10,  best = 1 (2.5),  bestLow = 1 (2.5)\n"
            "[3] = {3},  vol = 10,  best = 0 (1.79769e+308),  bestLow = 0 (1.79769e+308),  "
            "MISSING\n");
  mergeAll(true);
  std::ostringstream after;
  transform->printFrontier(after);
  EXPECT_EQ(after.str(),
            "\nCurrent Frontier:\n\n"
            "[4] = {1,2},  vol = 10.5,  best = -1 (1.79769e+308),  bestLow = -1 "
            "(1.79769e+308)  ==> (1,2)\n"
            "[3] = {3},  vol = 10,  best = -1 (1.79769e+308),  bestLow = -1 (1.79769e+308),  "
            "MISSING\n");
}

TEST_F(SegmentMergeTreeTest, LumpingLowDataLeavesAndAbsorbingAPredecessor) {
  // Leaves 2 and 4 alone have too little data; together they have enough.
  script.enoughAt = 1.0;
  script.d = {{2, 0.6}, {4, 0.6}};
  build(6, true);
  EXPECT_EQ(transform->initLeafNodes(6, env), 2);
  EXPECT_FALSE(transform->lumpLowDataLeaves(6, env));
  EXPECT_EQ(frontier(), (std::vector<int32_t>{1, 3, 5, 6, 7}));
  EXPECT_EQ(ids(7), (std::vector<int32_t>{2, 4}));
  EXPECT_DOUBLE_EQ(node(7).ivVolume, 1.2);
  ASSERT_EQ(transform->getNumSegmentModels(), 7);
  EXPECT_EQ(static_cast<QELAXScriptedSegmentModel*>(transform->getSegmentModel(7))->leaves(),
            (std::vector<int32_t>{2, 4}));

  // The last node (7) takes its nearest predecessor other than 6.
  transform->absorbPredecessor(6, env);
  EXPECT_EQ(frontier(), (std::vector<int32_t>{1, 3, 6, 7}));
  EXPECT_EQ(ids(7), (std::vector<int32_t>{2, 4, 5}));
  EXPECT_DOUBLE_EQ(node(7).ivVolume, 11.2);
  EXPECT_EQ(static_cast<QELAXScriptedSegmentModel*>(transform->getSegmentModel(7))->leaves(),
            (std::vector<int32_t>{2, 4, 5}));

  // Still too little data when lumped: the answer is true and the volume -1.
  transform->segmentModels().setSize(0, env);
  script.d = {{2, 0.3}, {4, 0.3}};
  build(6, true);
  transform->initLeafNodes(6, env);
  EXPECT_TRUE(transform->lumpLowDataLeaves(6, env));
  EXPECT_EQ(node(7).ivVolume, -1.0);
  // A walk that reaches the start of the frontier changes nothing.
  transform->absorbPredecessor(6, env);
  transform->absorbPredecessor(6, env);
  transform->absorbPredecessor(6, env);
  EXPECT_EQ(frontier(), (std::vector<int32_t>{6, 7}));
  transform->absorbPredecessor(6, env);
  EXPECT_EQ(frontier(), (std::vector<int32_t>{6, 7}));
  EXPECT_EQ(ids(7), (std::vector<int32_t>{2, 4, 5, 3, 1}));
}

}  // namespace
