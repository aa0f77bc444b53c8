// Model correlations: the pairwise correlations between the input fields
// of a transform-regression model, as a multi-pass data scan.
//
// QELAXModelCorrelations owns a transform-regression residual model
// (qelax_tregresid.h), to which its input fields are handed
// (addInputField), trains it pass by pass and, when it is trained, copies
// the correlations of its fields (measured on the transformed values) into
// its own QELAXFieldCorrelations (qelax_fieldcorr.h) and releases it. The
// residual model splits on the value distributions of its explanatory
// fields; when one of them cannot be split yet, the scan first runs two
// passes in which only the fields' own scans build their distributions
// (the records go nowhere), and the model starts at the end of the second.
//
// The pass counter tells where the scan is: 1 and 2 the distribution
// passes, 3 and above the model's passes, negative once the correlations
// are filled. A correlations object that already holds fields starts
// nothing.
//
// The object itself has no scan result and never merges: after a pass it
// hands its model's scan result on (writeSubScanResults), which is merged
// by the model's own serial numbers. Registered by type name; nothing in a
// run of the network analyses creates one.
#ifndef QELAX_MODELCORREL_H
#define QELAX_MODELCORREL_H

#include <cstdint>

#include "qelax_envdecl.h"
#include "qelax_fieldcorr.h"
#include "qelax_multiscan.h"
#include "qelax_tregresid.h"

class QELAXField;
class QELAXFieldNameMap;

class QELAXModelCorrelations : public QELAXMultiScan {
  QELAX_OBJECT_DECLARE(QELAXModelCorrelations, QELAXMultiScan)
  QELAX_CHAIN_COPY_TRANSFER(QELAXModelCorrelations)
  QELAX_CHAIN_READ(QELAXModelCorrelations)
  QELAX_CHAIN_WRITE(QELAXModelCorrelations)

 public:
  QELAX_MEMBER_KEY(ivTregResidPtr)
  // The key is the plain word "correlations".
  QELAX_MEMBER_KEY(correlations)
  QELAX_MEMBER_KEY(ivScanCount)

  // No model, no fields, counter 0, no scan in progress.
  QELAXModelCorrelations();
  ~QELAXModelCorrelations() override {}

  // --- QELAXObject -------------------------------------------------------------
  // The model released, the correlations emptied, counter 0, then the
  // multi-scan's reset.
  void reset(QELAX_ENV_DECL) override;

  // --- QELAXDataScan -----------------------------------------------------------
  // Partial results of this object are never merged: fatal.
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override;
  // The model's scan result, when there is a model.
  void writeSubScanResults(QELAXObjWriter& writer, const QELAXMemberKey& key,
                           QELAX_ENV_DECL) const override;
  // None without a model or once finished (counter at most 0); a routine
  // that ignores the record in the distribution passes (1 and 2);
  // otherwise the model's own routine.
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override;
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override;

  // --- QELAXMultiScan ----------------------------------------------------------
  // Nothing when the correlations hold fields already; otherwise the
  // distribution passes (a field cannot be split yet) or the model's
  // training start. Fatal without a model or when the model refuses.
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override;
  // Counts the pass; starts the model after the second distribution pass;
  // when the model is done, fills the correlations and releases it.
  bool endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) override;

  // --- Own operations --------------------------------------------------------------
  // Makes the model on the first call, then registers the field with it.
  void addInputField(QELAXField* field, int32_t usage, QELAXFieldNameMap* fieldNameMap,
                     QELAX_ENV_DECL);

  // The result, complete once endDataScan has reported the end.
  const QELAXFieldCorrelations& getCorrelations() const { return *correlations; }
  QELAXTransRegResidualModel* getModel() const { return ivTregResidPtr.get(); }
  int32_t getScanCount() const { return ivScanCount; }

  // The routines: one that ignores the record, and the forwarding to the
  // model's own routine.
  static void ignoreRecord(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void ignoreChannel(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                            QELAX_ENV_DECL);
  static void forwardRecord(QELAXDataScan* scan, int32_t recordChannel, QELAX_ENV_DECL);
  static void forwardChannel(QELAXDataScan* scan, int32_t channel, int32_t recordChannel,
                             QELAX_ENV_DECL);

 private:
  // Mining mode 1 and the model's scan; fatal when either is refused.
  void startModel(QELAX_ENV_DECL);

  void copyFromPrimitive(const QELAXModelCorrelations& other, QELAX_ENV_DECL);
  // Not reached: the data-scan base refuses every transfer first.
  void transferFromPrimitive(QELAXModelCorrelations& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXObjPtr<QELAXTransRegResidualModel> ivTregResidPtr;
  QELAXLocal<QELAXFieldCorrelations> correlations;
  int32_t ivScanCount;
};

#endif
