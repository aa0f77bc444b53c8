// QELAXLSResults: the outcome of one least-squares fit of one channel.
//
// While a fit runs, the least-squares method appends its candidate models
// rank after rank (cell r of the 0-based array holds the model of rank r;
// rank 0 is the intercept-only model). Model selection then keeps one
// candidate and drops the rest. The linear regression model owns one
// results object per channel, reads the candidates by rank to score them,
// tells every channel which rank to keep, and predicts with the kept
// model. Both members own their models; releasing one goes through the
// environment's accounting.
#ifndef QELAX_LSRESULTS_H
#define QELAX_LSRESULTS_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_lsmodel.h"
#include "qelax_object.h"

class QELAXLSResults : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXLSResults, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXLSResults)
  QELAX_CHAIN_READ_WRITE(QELAXLSResults)

 public:
  QELAX_MEMBER_KEY(ivLSModels)
  QELAX_MEMBER_KEY(ivSelectedLSModelPtr)

  typedef QELAXArray<QELAXObjPtr<QELAXLSModel>, 0> QELAXLSModelArray;

  // No candidates, nothing selected.
  QELAXLSResults() {}

  // Releases the candidates (and the array's storage) and the kept model.
  void reset(QELAX_ENV_DECL) override;

  // Keeps the candidate of the given rank as the selected model (releasing
  // one held before) and releases every other candidate and the array's
  // storage. The rank must name a candidate (fatal assertion otherwise).
  virtual void selectModel(int32_t rank, QELAX_ENV_DECL);

  // Takes over a model from the caller's pointer, which is left empty. Its
  // rank must equal the number of candidates so far (fatal assertion
  // otherwise), so candidates arrive in the order of rank 0, 1, 2 ...
  void addModel(QELAXObjPtr<QELAXLSModel>& newlsmodelPtr, QELAX_ENV_DECL);

  // The candidate of the given rank, 0 <= rank <= getMaxRank().
  QELAXLSModel* getLSModel(int32_t rank) const { return ivLSModels[rank].get(); }
  // The highest candidate rank; -1 when there is none.
  int32_t getMaxRank() const { return ivLSModels.getSize() - 1; }
  // The kept model; null before selection.
  QELAXLSModel* getSelectedLSModel() const { return ivSelectedLSModelPtr.get(); }
  const QELAXLSModelArray& getLSModels() const { return ivLSModels; }

 private:
  void copyFromPrimitive(const QELAXLSResults& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXLSResults& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // Destroyed in reverse order: the kept model first, then the candidates
  // from the last cell to the first, then the array's storage.
  QELAXLSModelArray ivLSModels;
  QELAXObjPtr<QELAXLSModel> ivSelectedLSModelPtr;
};

#endif
