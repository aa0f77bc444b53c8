// QELAXTransformTreeNode: one node of the bottom-up merge tree that the
// feature transform (qelax_featurexform.h) builds over its segments at
// the end of its training pass.
//
// Node k stands for segment model k of the transform: nodes 1 .. n are the
// split test's segments, every later node is the merge of two frontier
// nodes (left: the partner merged in, right: the node that chose the
// merge). The nodes that can still merge form the frontier, a doubly
// linked list through ivPrevNode / ivNextNode by node index (0 ends the
// list, -1 on both sides means "not in the frontier"). A node keeps the
// costs of merging with every lower-numbered node and its cached best
// partners; pruning marks the nodes that become final segments (ivKeep).
//
// A node does not store its own index: node k's cost vector has k - 1
// cells, so its index is the vector's size + 1.
//
// The merge procedure itself (leaves, absorption of low-data leaves, costs,
// partner choice, merge loop, pruning, renumbering and the diagnostic
// print) consists of operations of the transform and lives in
// qelax_segmentmergetree.cpp. Nodes live by value in the transform's node
// array only while that procedure runs; they never travel: read, postRead
// and write are fatal.
#ifndef QELAX_SEGMENTMERGETREE_H
#define QELAX_SEGMENTMERGETREE_H

#include <cfloat>
#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_object.h"

class QELAXTransformTreeNode : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXTransformTreeNode, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXTransformTreeNode)

 public:
  // Every member at its initial value, both arrays empty.
  QELAXTransformTreeNode();
  ~QELAXTransformTreeNode() override;

  // Nodes are not serialized: all three are fatal ("Program control should
  // never reach this point").
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override;
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override;
  // Both arrays freed, the other members back to their initial values.
  void reset(QELAX_ENV_DECL) override;

  // Makes this node a fresh node of index k: no segment ids, k - 1 merge
  // costs of DBL_MAX (the capacity is kept), everything else initial.
  void initialize(int32_t k, QELAX_ENV_DECL);
  // The children of a merged node: left and right are their indices; the
  // segment ids become left's followed by right's.
  void setChildren(int32_t left, const QELAXTransformTreeNode& leftNode, int32_t right,
                   const QELAXTransformTreeNode& rightNode, QELAX_ENV_DECL);

  // The node's index, derived from its cost vector.
  int32_t getIndex() const { return ivMergeCosts.getSize() + 1; }
  bool isInFrontier() const { return ivPrevNode >= 0 && ivNextNode >= 0; }
  bool hasChildren() const { return ivLeftChild > 0 || ivRightChild > 0; }

  // The split-test segment ids the node covers, in tree order.
  QELAXArray<int32_t> ivSegmentIds;
  // Cell j: the cost of merging with node j; DBL_MAX: j is no candidate.
  QELAXArray<double> ivMergeCosts;
  // The model's degrees of freedom when it has enough data, else -1.
  double ivVolume;
  double ivBestCost;
  // The smallest cost over the candidates where this node or the partner
  // has a volume below 1.
  double ivBestLowCost;
  // -1 after a search that found none; 0 before any search.
  int32_t ivBestPartner;
  int32_t ivBestLowPartner;
  int32_t ivLeftChild;
  int32_t ivRightChild;
  int32_t ivPrevNode;
  int32_t ivNextNode;
  // Set by pruning: the node becomes one final segment.
  bool ivKeep;

 private:
  // The scalar members at their initial values.
  void clearScalars();
  // Arrays and every member except the two frontier links.
  void copyFromPrimitive(const QELAXTransformTreeNode& other, QELAX_ENV_DECL);
  // Arrays copied (the source's stay as they are) and every member with the
  // links; the source's scalars return to their initial values.
  void transferFromPrimitive(QELAXTransformTreeNode& other, QELAX_ENV_DECL);
};

#endif
