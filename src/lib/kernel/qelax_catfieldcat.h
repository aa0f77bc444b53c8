// QELAXCatFieldCat: one category of a categorical distribution, its value
// text and two occurrence counts (the last finished pass and the pass in
// progress).
//
// The categorical distribution (qelax_catfielddist.h) keeps its categories
// by value in a 1-based QELAXArray; a category's cell is the index that the
// categorical field reports for its value. The same class serves as the
// temporary tally of distinct sampled values when the distribution builds
// new categories. Categories travel inside the distributions in the scan
// requests and results, hence the stream form.
#ifndef QELAX_CATFIELDCAT_H
#define QELAX_CATFIELDCAT_H

#include <cstdint>

#include "qelax_envdecl.h"
#include "qelax_hash.h"
#include "qelax_object.h"

class QELAXCatFieldCat : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXCatFieldCat, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXCatFieldCat)
  QELAX_CHAIN_READ_WRITE(QELAXCatFieldCat)

 public:
  QELAX_MEMBER_KEY(ivValue)
  QELAX_MEMBER_KEY(ivCount)
  QELAX_MEMBER_KEY(ivCurrCount)

  QELAXCatFieldCat() : ivCount(0.0), ivCurrCount(0.0) {}
  explicit QELAXCatFieldCat(const QELAXSymbol& value) : ivValue(value), ivCount(0.0), ivCurrCount(0.0) {}

  void reset(QELAX_ENV_DECL) override;

  const QELAXSymbol& getValue() const { return ivValue; }
  void setValue(const QELAXSymbol& value) { ivValue = value; }
  double getCount() const { return ivCount; }
  double getCurrCount() const { return ivCurrCount; }
  void incrementCurrCount() { ivCurrCount += 1.0; }
  void addCurrCount(const QELAXCatFieldCat& other) { ivCurrCount += other.ivCurrCount; }
  void resetCurrCount() { ivCurrCount = 0.0; }
  void commitCurrCount() {
    ivCount = ivCurrCount;
    ivCurrCount = 0.0;
  }

 private:
  void copyFromPrimitive(const QELAXCatFieldCat& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXCatFieldCat& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXSymbol ivValue;
  double ivCount;
  double ivCurrCount;
};

#endif
