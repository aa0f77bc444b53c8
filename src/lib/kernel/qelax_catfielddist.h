// QELAXCatFieldDist: the value distribution of one categorical field.
//
// The distribution learns its categories from the data: during the first
// two passes every value that is not yet a category is offered to a
// bounded sample (3000 values) under the priority hashMix32x2(record hash,
// hash of the field's name), and at the end of each of those passes the
// most frequent sampled values (at least ivMinCatOccuranceThreshold
// occurrences, at most ivMaxCatsAllowed categories in all) become
// categories 1, 2, 3 ...; every other value maps to the default index 0.
// In every pass it counts the missing values, the default values and each
// category. Because the priority depends only on the record and the field,
// the partial samples of all processes, merged on the master, are the
// sample one process reading every row would have drawn.
//
// Users: QELAXCatField (which owns one and drives it), the categorical
// split. Per value, addValue and getCatIndex allocate nothing once a value
// is a category; sampling copies the value text.
#ifndef QELAX_CATFIELDDIST_H
#define QELAX_CATFIELDDIST_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_catfieldcat.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"
#include "qelax_hashtable.h"
#include "qelax_heap.h"
#include "qelax_object.h"

class QELAXCatField;

class QELAXCatFieldDist : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXCatFieldDist, QELAXObject)
  QELAX_CHAIN_READ_WRITE(QELAXCatFieldDist)

 public:
  QELAX_MEMBER_KEY(ivSampleVec)
  QELAX_MEMBER_KEY(ivSampleVecCapacity)
  QELAX_MEMBER_KEY(ivCatsVec)
  QELAX_MEMBER_KEY(ivMaxCatsAllowed)
  QELAX_MEMBER_KEY(ivMinCatOccuranceThreshold)
  QELAX_MEMBER_KEY(ivScansDone)
  QELAX_MEMBER_KEY(ivValidCount)
  QELAX_MEMBER_KEY(ivMissingCount)
  QELAX_MEMBER_KEY(ivDefaultCount)
  QELAX_MEMBER_KEY(ivCurrValidCount)
  QELAX_MEMBER_KEY(ivCurrMissingCount)
  QELAX_MEMBER_KEY(ivCurrDefaultCount)

  // The bound of the sample while the first two passes sample values.
  static constexpr int32_t cvSampleCapacity = 3000;

  QELAXCatFieldDist();
  explicit QELAXCatFieldDist(QELAXCatField* owner, QELAX_ENV_DECL);
  ~QELAXCatFieldDist() override;

  // A distribution cannot be copied or moved: fatal for a non-null source.
  void copyFrom(const QELAXObject* other, QELAX_ENV_DECL) override;
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override;
  // Frees the sample, the category table and the categories; the limits,
  // the pass count and the counts stay.
  void reset(QELAX_ENV_DECL) override;

  QELAXCatField* getOwner() const { return ivOwnerField; }
  void setOwner(QELAXCatField* field) { ivOwnerField = field; }

  // The index of the category with this text, or 0.
  int32_t getCatIndex(const QELAXSymbol& value) const {
    if (ivCatHashTable.getKeyCount() == 0) return 0;
    return ivCatHashTable.indexOf(value, symbolHash(value));
  }
  // Counts one non-missing value of the running pass; returns its category
  // index, or 0 (the value is then sampled during the first two passes).
  int32_t addValue(uint32_t recordHash, const QELAXSymbol& value, QELAX_ENV_DECL);
  void addMissing() {
    ivCurrMissingCount += 1.0;
    ivCurrValidCount += 1.0;
  }

  // The pass protocol, run on the master (merge once per worker result).
  void beginDataScan(QELAX_ENV_DECL);
  void endDataScan(QELAX_ENV_DECL);
  void merge(const QELAXCatFieldDist& other, QELAX_ENV_DECL);

  double getValidCount() const { return ivValidCount; }
  double getMissingCount() const { return ivMissingCount; }
  double getDefaultCount() const { return ivDefaultCount; }
  double getCurrValidCount() const { return ivCurrValidCount; }
  double getCurrMissingCount() const { return ivCurrMissingCount; }
  double getCurrDefaultCount() const { return ivCurrDefaultCount; }
  int32_t getMaxCatsAllowed() const { return ivMaxCatsAllowed; }
  int32_t getMinCatOccuranceThreshold() const { return ivMinCatOccuranceThreshold; }
  int32_t getScansDone() const { return ivScansDone; }
  int32_t getNumCategories() const { return ivCatsVec.getSize(); }
  // Category i, 1 to getNumCategories().
  const QELAXCatFieldCat& getCategory(int32_t i) const { return ivCatsVec[i]; }
  const QELAXArray<QELAXStringPQElement>& getSample() const { return ivSampleVec; }
  int32_t getSampleCapacity() const { return ivSampleVecCapacity; }

  // The hash under which a text is looked up: the cached hash when valid,
  // else the hash of the text (0 for the empty text, as a fresh symbol has).
  static uint32_t symbolHash(const QELAXSymbol& s) {
    if (s.hashValid) return s.hash;
    const uint32_t n = s.text.length();
    return n == 0 ? 0u : hashBytes(s.text.c_str(), n, 0);
  }

 private:
  void initDefaults();
  // Offers a value to the sample; keeps the cvSampleCapacity largest
  // priorities (a priority equal to the smallest kept one is dropped).
  void addSample(uint32_t priority, const QELAXSymbol& value, QELAX_ENV_DECL);
  // Appends categories from the sample (end of the first two passes).
  void buildCategories(QELAX_ENV_DECL);
  uint32_t nameHash() const;

  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  QELAXArray<QELAXStringPQElement> ivSampleVec;
  int32_t ivSampleVecCapacity;
  QELAXArray<QELAXCatFieldCat> ivCatsVec;
  int32_t ivMaxCatsAllowed;
  int32_t ivMinCatOccuranceThreshold;
  int32_t ivScansDone;
  double ivValidCount;
  double ivMissingCount;
  double ivDefaultCount;
  double ivCurrValidCount;
  double ivCurrMissingCount;
  double ivCurrDefaultCount;

  QELAXCatField* ivOwnerField;
  // Category text -> index; key i is the text of category i.
  QELAXHashTable<QELAXSymbol> ivCatHashTable;
};

#endif
