// The segment merge tree: the tree node, and the feature transform's
// bottom-up merge of its segments (leaves, absorption of low-data leaves,
// merge costs and partner choice, the merge loop, pruning, renumbering into
// the final segments) with its diagnostic print.
#include "qelax_segmentmergetree.h"

#include <cfloat>
#include <ostream>

#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_featurexform.h"
#include "qelax_field.h"
#include "qelax_splitest.h"

QELAX_OBJECT_IMPLEMENT(QELAXTransformTreeNode)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXTransformTreeNode)

// ---------------------------------------------------------------------------
// QELAXTransformTreeNode
// ---------------------------------------------------------------------------

QELAXTransformTreeNode::QELAXTransformTreeNode() { clearScalars(); }

QELAXTransformTreeNode::~QELAXTransformTreeNode() {
  if (ivSegmentIds.getCapacity() != 0 || ivMergeCosts.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    ivSegmentIds.deleteMemory(env);
    ivMergeCosts.deleteMemory(env);
  }
}

void QELAXTransformTreeNode::clearScalars() {
  ivVolume = -DBL_MAX;
  ivBestCost = DBL_MAX;
  ivBestLowCost = DBL_MAX;
  ivBestPartner = 0;
  ivBestLowPartner = 0;
  ivLeftChild = 0;
  ivRightChild = 0;
  ivPrevNode = -1;
  ivNextNode = -1;
  ivKeep = false;
}

void QELAXTransformTreeNode::read(QELAXObjReader&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

void QELAXTransformTreeNode::postRead(QELAXObjReader&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

void QELAXTransformTreeNode::write(QELAXObjWriter&, QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

void QELAXTransformTreeNode::reset(QELAX_ENV_DECL) {
  ivSegmentIds.deleteMemory(QELAX_ENV);
  ivMergeCosts.deleteMemory(QELAX_ENV);
  clearScalars();
  QELAXObject::reset(QELAX_ENV);
}

void QELAXTransformTreeNode::initialize(int32_t k, QELAX_ENV_DECL) {
  ivSegmentIds.setSize(0, QELAX_ENV);
  ivMergeCosts.setSize(k > 1 ? k - 1 : 0, QELAX_ENV);
  for (double& cost : ivMergeCosts) cost = DBL_MAX;
  clearScalars();
}

void QELAXTransformTreeNode::setChildren(int32_t left, const QELAXTransformTreeNode& leftNode,
                                         int32_t right, const QELAXTransformTreeNode& rightNode,
                                         QELAX_ENV_DECL) {
  ivLeftChild = left;
  ivRightChild = right;
  ivSegmentIds.copyFrom(leftNode.ivSegmentIds, QELAX_ENV);
  ivSegmentIds.copyAppend(rightNode.ivSegmentIds, QELAX_ENV);
}

void QELAXTransformTreeNode::copyFromPrimitive(const QELAXTransformTreeNode& other,
                                               QELAX_ENV_DECL) {
  if (&other == this) return;
  ivSegmentIds.copyFrom(other.ivSegmentIds, QELAX_ENV);
  ivMergeCosts.copyFrom(other.ivMergeCosts, QELAX_ENV);
  ivVolume = other.ivVolume;
  ivBestCost = other.ivBestCost;
  ivBestLowCost = other.ivBestLowCost;
  ivBestPartner = other.ivBestPartner;
  ivBestLowPartner = other.ivBestLowPartner;
  ivLeftChild = other.ivLeftChild;
  ivRightChild = other.ivRightChild;
  ivKeep = other.ivKeep;
}

void QELAXTransformTreeNode::transferFromPrimitive(QELAXTransformTreeNode& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  copyFromPrimitive(other, QELAX_ENV);
  ivPrevNode = other.ivPrevNode;
  ivNextNode = other.ivNextNode;
  other.clearScalars();
}

// ---------------------------------------------------------------------------
// Helpers of the transform
// ---------------------------------------------------------------------------

bool QELAXFeatureTransform::modelHasEnoughData(const QELAXModel& model) {
  return model.getModelState() != 0 && model.hasEnoughData();
}

double QELAXFeatureTransform::modelVolume(const QELAXModel& model) {
  return modelHasEnoughData(model) ? model.getMaxDegreesOfFreedom() : -1.0;
}

void QELAXFeatureTransform::mergeSegmentModel(QELAXModel& model, QELAXModel& other,
                                              QELAX_ENV_DECL) {
  if (!model.mergeModel(other, QELAX_ENV)) QELAX_NOT_IMPLEMENTED();
}

void QELAXFeatureTransform::insertAfter(int32_t x, int32_t p) {
  QELAXTransformTreeNode& node = ivTreeNodeVec[x];
  QELAXTransformTreeNode& before = ivTreeNodeVec[p];
  const int32_t oldNext = before.ivNextNode;
  node.ivPrevNode = p;
  node.ivNextNode = oldNext;
  before.ivNextNode = x;
  if (oldNext > 0) ivTreeNodeVec[oldNext].ivPrevNode = x;
}

int32_t QELAXFeatureTransform::frontierFirst() const {
  int32_t k = ivTreeNodeVec.getSize();
  if (k < 1) return 0;
  while (ivTreeNodeVec[k].ivPrevNode > 0) k = ivTreeNodeVec[k].ivPrevNode;
  return k;
}

void QELAXFeatureTransform::unlink(int32_t x) {
  QELAXTransformTreeNode& node = ivTreeNodeVec[x];
  if (node.ivPrevNode > 0) ivTreeNodeVec[node.ivPrevNode].ivNextNode = node.ivNextNode;
  // The successor of the first node becomes the first (its predecessor 0).
  if (node.ivNextNode > 0) ivTreeNodeVec[node.ivNextNode].ivPrevNode = node.ivPrevNode;
  node.ivPrevNode = -1;
  node.ivNextNode = -1;
}

// ---------------------------------------------------------------------------
// The procedure
// ---------------------------------------------------------------------------

void QELAXFeatureTransform::buildSegmentTree(QELAX_ENV_DECL) {
  QELAX_ASSERT_CAUSE(ivSplitTestPtr.get() != nullptr,
                     "A feature transform builds its segment tree without a split test");
  const int32_t missing = ivSplitTestPtr->getMissingSegment();
  // A numeric field's segments are value ranges: only list neighbours may
  // merge, so that every merged segment stays one range.
  const bool ordered =
      ivSplitFieldPtr != nullptr && ivSplitFieldPtr->getType() == QELAXField::kNumeric;
  if (initLeafNodes(missing, QELAX_ENV) > 0) absorbLowDataLeaves(missing, QELAX_ENV);
  forEachFrontierNode([&](int32_t k) { computeMergeCosts(k, missing, ordered, QELAX_ENV); });
  for (int32_t c = selectMergeNode(missing); c > 0; c = selectMergeNode(missing)) {
    mergeNodes(c, missing, ordered, QELAX_ENV);
    updateFrontier(missing);
  }
  forEachFrontierNode([&](int32_t k) { pruneTree(k, QELAX_ENV); });
  finalizeSegments(QELAX_ENV);
}

int32_t QELAXFeatureTransform::initLeafNodes(int32_t missingSegment, QELAX_ENV_DECL) {
  const int32_t n = ivSplitTestPtr->getNumSegments();
  const int32_t numModels = ivSegmentModelVec.getSize();
  // Node k belongs to segment model k and segment k: the renumbering maps
  // the split test's segments through the nodes.
  QELAX_ASSERT_CAUSE(numModels == n,
                     "A feature transform's segment models do not match its split test's "
                     "segments");
  // n leaves make at most n - 1 merged nodes: neither array moves while
  // the tree is built.
  ivSegmentModelVec.setCapacity(2 * n, QELAX_ENV);
  ivTreeNodeVec.setSizeCapacity(0, 2 * n, QELAX_ENV);
  int32_t lowData = 0;
  for (int32_t k = 1; k <= numModels; ++k) {
    const QELAXModel& model = *ivSegmentModelVec[k];
    const bool enough = modelHasEnoughData(model);
    const double volume = model.getMaxDegreesOfFreedom();
    ivTreeNodeVec.autoExtend(k, QELAX_ENV);
    QELAXTransformTreeNode& node = ivTreeNodeVec[k];
    node.initialize(k, QELAX_ENV);
    node.ivSegmentIds.append(k, QELAX_ENV);
    node.ivVolume = enough ? volume : -1.0;
    if (k == 1) {
      node.ivPrevNode = 0;
      node.ivNextNode = 0;
    } else {
      insertAfter(k, k - 1);
    }
    if (!enough && k != missingSegment) ++lowData;
  }
  return lowData;
}

void QELAXFeatureTransform::absorbLowDataLeaves(int32_t missingSegment, QELAX_ENV_DECL) {
  if (ivTreeNodeVec.getSize() < 1) return;
  const int32_t m = missingSegment;
  for (int32_t x = 1; x > 0 && x != m;) {
    QELAXTransformTreeNode& node = ivTreeNodeVec[x];
    const int32_t next = node.ivNextNode;
    if (node.ivVolume < 0.0) {
      // The neighbours, passing over the missing-value segment.
      int32_t a = node.ivNextNode;
      if (a > 0 && a == m) a = ivTreeNodeVec[m].ivNextNode;
      int32_t b = node.ivPrevNode;
      if (b > 0 && b == m) b = ivTreeNodeVec[m].ivPrevNode;
      // The smaller volume; the successor on a tie.
      int32_t t = 0;
      double targetVolume = DBL_MAX;
      if (a > 0 && ivTreeNodeVec[a].ivVolume < DBL_MAX) {
        t = a;
        targetVolume = ivTreeNodeVec[a].ivVolume;
      }
      if (b > 0 && ivTreeNodeVec[b].ivVolume < targetVolume) t = b;
      if (t > 0) {
        unlink(x);
        QELAXTransformTreeNode& target = ivTreeNodeVec[t];
        target.ivSegmentIds.copyAppend(node.ivSegmentIds, QELAX_ENV);
        QELAXModel& model = *ivSegmentModelVec[t];
        mergeSegmentModel(model, *ivSegmentModelVec[x], QELAX_ENV);
        target.ivVolume = modelVolume(model);
      }
    }
    x = next;
  }
}

void QELAXFeatureTransform::computeMergeCosts(int32_t k, int32_t missingSegment, bool ordered,
                                              QELAX_ENV_DECL) {
  if (k == missingSegment) return;
  QELAXTransformTreeNode& node = ivTreeNodeVec[k];
  const QELAXModel& model = *ivSegmentModelVec[k];
  bool haveOwnFit = false;
  double ownFit = 0.0;
  for (int32_t j = k - 1; j >= 1; --j) {
    node.ivMergeCosts[j] = DBL_MAX;
    if (j == missingSegment || !ivTreeNodeVec[j].isInFrontier()) continue;
    if (ordered && j != node.ivPrevNode && j != node.ivNextNode) continue;
    if (!haveOwnFit) {
      ownFit = model.getScoreFit(0, QELAX_ENV);
      haveOwnFit = true;
    }
    QELAXModel& partner = *ivSegmentModelVec[j];
    QELAXObjPtr<QELAXModel> merged = model.cloneModel(QELAX_ENV);
    mergeSegmentModel(*merged, partner, QELAX_ENV);
    // The increase of the training statistic when both share one model.
    node.ivMergeCosts[j] =
        merged->getScoreFit(0, QELAX_ENV) - ownFit - partner.getScoreFit(0, QELAX_ENV);
    merged.reset(QELAX_ENV);
  }
  updateBestPartners(k, missingSegment);
}

void QELAXFeatureTransform::updateBestPartners(int32_t k, int32_t missingSegment) {
  QELAXTransformTreeNode& node = ivTreeNodeVec[k];
  const int32_t best = node.ivBestPartner;
  const int32_t low = node.ivBestLowPartner;
  // Candidates are lower-numbered nodes, which only ever leave the
  // frontier: a search that found none stays valid.
  if (best < 0 && low < 0) return;
  if (best > 0 && best != missingSegment) {
    if (low > 0 && low != missingSegment) {
      if (ivTreeNodeVec[best].isInFrontier() && ivTreeNodeVec[low].isInFrontier()) return;
    } else if (ivTreeNodeVec[best].isInFrontier()) {
      return;
    }
  }
  double bestCost = DBL_MAX;
  double lowCost = DBL_MAX;
  int32_t bestPartner = -1;
  int32_t lowPartner = -1;
  // Downwards with strict comparisons: on equal costs the higher-numbered
  // node stays.
  for (int32_t j = k - 1; j >= 1; --j) {
    const double cost = node.ivMergeCosts[j];
    if (j == missingSegment || cost >= DBL_MAX) continue;
    const QELAXTransformTreeNode& other = ivTreeNodeVec[j];
    if (!other.isInFrontier()) continue;
    if (cost < bestCost) {
      bestCost = cost;
      bestPartner = j;
    }
    if (cost < lowCost && (node.ivVolume < 1.0 || other.ivVolume < 1.0)) {
      lowCost = cost;
      lowPartner = j;
    }
  }
  node.ivBestPartner = bestPartner;
  node.ivBestLowPartner = lowPartner;
  node.ivBestCost = bestCost;
  node.ivBestLowCost = lowCost;
}

void QELAXFeatureTransform::updateFrontier(int32_t missingSegment) {
  forEachFrontierNode([&](int32_t k) { updateBestPartners(k, missingSegment); });
}

int32_t QELAXFeatureTransform::selectMergeNode(int32_t missingSegment) const {
  (void)missingSegment;
  int32_t bestNode = 0;
  int32_t lowNode = 0;
  int32_t lowPartner = 0;
  double bestCost = DBL_MAX;
  double lowCost = DBL_MAX;
  // Strict comparisons: the first node met in frontier order wins a tie.
  forEachFrontierNode([&](int32_t k) {
    const QELAXTransformTreeNode& node = ivTreeNodeVec[k];
    if (node.ivBestCost < bestCost) {
      bestCost = node.ivBestCost;
      bestNode = k;
    }
    if (node.ivBestLowCost < lowCost) {
      lowCost = node.ivBestLowCost;
      lowNode = k;
      lowPartner = node.ivBestLowPartner;
    }
  });
  // Merges that involve a node too small to estimate come first.
  return lowPartner > 0 ? lowNode : bestNode;
}

void QELAXFeatureTransform::mergeNodes(int32_t c, int32_t missingSegment, bool ordered,
                                       QELAX_ENV_DECL) {
  const QELAXTransformTreeNode& chosen = ivTreeNodeVec[c];
  const int32_t p = chosen.ivBestLowPartner > 0 ? chosen.ivBestLowPartner : chosen.ivBestPartner;
  QELAX_ASSERT_CAUSE(p > 0, "A segment tree node is merged without a merge partner");
  const int32_t m = ivSegmentModelVec.getSize() + 1;
  ivTreeNodeVec.autoExtend(m, QELAX_ENV);
  // The partner is the left child, unless in a value-ordered frontier it
  // is the chooser's successor (a merged node holds the costs toward both
  // its neighbours): the children stay in list order, so that the kept
  // nodes, collected left to right, come out in value order.
  int32_t left = p;
  int32_t right = c;
  if (ordered && ivTreeNodeVec[c].ivNextNode == p) {
    left = c;
    right = p;
  }
  QELAXTransformTreeNode& node = ivTreeNodeVec[m];
  node.initialize(m, QELAX_ENV);
  insertAfter(m, c);
  node.setChildren(left, ivTreeNodeVec[left], right, ivTreeNodeVec[right], QELAX_ENV);
  QELAXObjPtr<QELAXModel> model = ivSegmentModelVec[c]->cloneModel(QELAX_ENV);
  mergeSegmentModel(*model, *ivSegmentModelVec[p], QELAX_ENV);
  node.ivVolume = modelVolume(*model);
  ivSegmentModelVec.autoExtend(m, QELAX_ENV);
  ivSegmentModelVec[m].transferFrom(model, QELAX_ENV);
  // The new node takes the pair's place in the list; their models stay
  // for pruning.
  unlink(c);
  unlink(p);
  computeMergeCosts(m, missingSegment, ordered, QELAX_ENV);
}

double QELAXFeatureTransform::pruneTree(int32_t k, QELAX_ENV_DECL) {
  QELAXTransformTreeNode& node = ivTreeNodeVec[k];
  // A node too small to estimate is one segment; its penalty makes any
  // split that would produce it lose.
  if (node.ivVolume < 1.0) {
    node.ivKeep = true;
    return 0.1 * DBL_MAX;
  }
  if (node.ivLeftChild > 0 && node.ivRightChild > 0) {
    const double right = pruneTree(node.ivRightChild, QELAX_ENV);
    const double left = pruneTree(node.ivLeftChild, QELAX_ENV);
    const double split = right + left;
    const double whole = ivSegmentModelVec[k]->getScoreFit(1, QELAX_ENV);
    // Ties keep the merge.
    if (split >= whole) {
      node.ivKeep = true;
      return whole;
    }
    node.ivKeep = false;
    return split;
  }
  node.ivKeep = true;
  return ivSegmentModelVec[k]->getScoreFit(1, QELAX_ENV);
}

void QELAXFeatureTransform::collectKeptNodes(int32_t k, QELAXModelVec& segments,
                                             QELAXArray<int32_t>& mapping, QELAX_ENV_DECL) {
  // Only merged nodes can be split again.
  while (!ivTreeNodeVec[k].ivKeep && ivTreeNodeVec[k].ivLeftChild > 0 &&
         ivTreeNodeVec[k].ivRightChild > 0) {
    collectKeptNodes(ivTreeNodeVec[k].ivLeftChild, segments, mapping, QELAX_ENV);
    k = ivTreeNodeVec[k].ivRightChild;
  }
  segments.transferAppend(ivSegmentModelVec[k], QELAX_ENV);
  const int32_t q = segments.getSize();
  for (int32_t s : ivTreeNodeVec[k].ivSegmentIds) mapping[s] = q;
}

void QELAXFeatureTransform::finalizeSegments(QELAX_ENV_DECL) {
  const int32_t n = ivSplitTestPtr->getNumSegments();
  QELAXModelVec segments;
  QELAXArray<int32_t> mapping;
  mapping.setSize(n, QELAX_ENV);
  for (int32_t& cell : mapping) cell = -1;
  // Kept nodes are numbered along the frontier list, each subtree left to
  // right. After the merge loop the newest node leads the list ([all
  // merged, missing]), so this is frontier order; when nothing merged (one
  // segment besides the missing one) frontier order would start at the
  // missing segment, which must come last.
  for (int32_t k = frontierFirst(); k > 0; k = ivTreeNodeVec[k].ivNextNode) {
    collectKeptNodes(k, segments, mapping, QELAX_ENV);
  }
  ivSplitTestPtr->remapSegments(mapping, QELAX_ENV);
  // Frees the models that were not kept.
  ivSegmentModelVec.transferFrom(segments, QELAX_ENV);
  ivSegmentModelVec.setCapacity(ivSegmentModelVec.getSize(), QELAX_ENV);
  mapping.deleteMemory(QELAX_ENV);
  ivTreeNodeVec.deleteMemory(QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Diagnostic print
// ---------------------------------------------------------------------------

void QELAXFeatureTransform::printFrontier(std::ostream& stream) const {
  stream << "\nCurrent Frontier:\n" << std::endl;
  int32_t k = frontierFirst();
  if (k < 1) return;
  const int32_t missing = ivSplitTestPtr.get() != nullptr ? ivSplitTestPtr->getMissingSegment() : 0;
  for (; k > 0; k = ivTreeNodeVec[k].ivNextNode) {
    const QELAXTransformTreeNode& node = ivTreeNodeVec[k];
    stream << "[" << k << "] = {";
    for (int32_t i = 1; i <= node.ivSegmentIds.getSize(); ++i) {
      if (i > 1) stream << ",";
      stream << node.ivSegmentIds[i];
    }
    stream << "},  vol = " << node.ivVolume << ",  best = " << node.ivBestPartner << " ("
           << node.ivBestCost << ")"
           << ",  bestLow = " << node.ivBestLowPartner << " (" << node.ivBestLowCost << ")";
    if (node.ivLeftChild > 0 || node.ivRightChild > 0) {
      stream << "  ==> (" << node.ivLeftChild << "," << node.ivRightChild << ")";
    }
    if (k == missing) stream << ",  MISSING";
    stream << std::endl;
  }
}

// ---------------------------------------------------------------------------
// Operations outside training
// ---------------------------------------------------------------------------

bool QELAXFeatureTransform::lumpLowDataLeaves(int32_t missingSegment, QELAX_ENV_DECL) {
  const int32_t n = ivSegmentModelVec.getSize();
  const int32_t m = n + 1;
  ivTreeNodeVec.autoExtend(m, QELAX_ENV);
  ivTreeNodeVec[m].initialize(m, QELAX_ENV);
  insertAfter(m, n);
  QELAXObjPtr<QELAXModel> lumped;
  for (int32_t i = 1; i <= n; ++i) {
    if (i == missingSegment) continue;
    QELAXModel& leaf = *ivSegmentModelVec[i];
    if (modelHasEnoughData(leaf)) continue;
    unlink(i);
    ivTreeNodeVec[m].ivSegmentIds.append(i, QELAX_ENV);
    if (lumped.get() == nullptr) {
      lumped = leaf.cloneModel(QELAX_ENV);
    } else {
      mergeSegmentModel(*lumped, leaf, QELAX_ENV);
    }
  }
  QELAX_ASSERT_CAUSE(lumped.get() != nullptr,
                     "Lumping low-data leaves needs at least one leaf without enough data");
  const bool enough = modelHasEnoughData(*lumped);
  ivTreeNodeVec[m].ivVolume = enough ? lumped->getMaxDegreesOfFreedom() : -1.0;
  ivSegmentModelVec.autoExtend(m, QELAX_ENV);
  ivSegmentModelVec[m].transferFrom(lumped, QELAX_ENV);
  return !enough;
}

void QELAXFeatureTransform::absorbPredecessor(int32_t x, QELAX_ENV_DECL) {
  const int32_t k = ivTreeNodeVec.getSize();
  if (k < 1) return;
  int32_t p = ivTreeNodeVec[k].ivPrevNode;
  while (p > 0 && (p == x || ivTreeNodeVec[p].ivVolume >= DBL_MAX)) {
    p = ivTreeNodeVec[p].ivPrevNode;
  }
  if (p <= 0 || p >= k) return;
  unlink(p);
  QELAXTransformTreeNode& node = ivTreeNodeVec[k];
  node.ivSegmentIds.append(p, QELAX_ENV);
  QELAXModel& model = *ivSegmentModelVec[k];
  mergeSegmentModel(model, *ivSegmentModelVec[p], QELAX_ENV);
  node.ivVolume = modelVolume(model);
}
