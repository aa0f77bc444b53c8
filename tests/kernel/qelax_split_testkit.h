// Shared helpers of the split-test tests: categorical and numeric fields
// whose distributions hold exactly the given categories or bins with their
// counts (read in from a stream, as a scan request would bring them), split
// tests written to and read from binary streams through a field-name map,
// and split-test streams spelled member by member.
#ifndef QELAX_SPLIT_TESTKIT_H
#define QELAX_SPLIT_TESTKIT_H

#include <string>
#include <utility>
#include <vector>

#include "qelax_catfield.h"
#include "qelax_catsplit.h"
#include "qelax_dist_testkit.h"
#include "qelax_fieldio.h"
#include "qelax_numfield.h"
#include "qelax_numsplit.h"
#include "qelax_splitest.h"

struct QELAXTestCat {
  std::string text;
  int count;
};
struct QELAXTestBin {
  double hiEnd;
  int count;
};

class QELAXSplitTestBase : public QELAXDistTest {
 protected:
  // Replaces the field's categories and counts by the given ones.
  void setCategories(QELAXCatField& f, const std::vector<QELAXTestCat>& cats, double missing) {
    QELAXArray<QELAXCatFieldCat> vec;
    for (const QELAXTestCat& c : cats) {
      QELAXCatFieldCat cat(QELAXSymbol(c.text.c_str()));
      for (int k = 0; k < c.count; ++k) cat.incrementCurrCount();
      cat.commitCurrCount();
      vec.append(cat, env);
    }
    QELAXTestBinOut out(0);
    out.writer.incDepth();
    out.writer.writeObjectType(AX2AscString("QELAXCatFieldDist"), env);
    qelaxWrite(out.writer, QELAXCatFieldDist::ivCatsVecKey(), vec, env);
    qelaxWrite(out.writer, QELAXCatFieldDist::ivMissingCountKey(), missing, env);
    out.writer.writeKeyword(QELAX_KWD(EndObject), env);
    out.writer.decDepth();
    vec.reset(env);
    QELAXTestBinIn in(out.bytes());
    qelaxRead(in.reader, f.ivCatFieldDistPtr, env);
    f.ivCatFieldDistPtr->setOwner(&f);
    ASSERT_EQ(f.getDistributionSize(), int32_t(cats.size()));
  }
  // Replaces the field's bins by bins with these upper ends and counts.
  void setBins(QELAXNumField& f, const std::vector<QELAXTestBin>& bins) {
    QELAXArray<QELAXNumFieldBin> vec;
    for (const QELAXTestBin& b : bins) {
      QELAXNumFieldBin bin;
      bin.setHiEnd(b.hiEnd);
      for (int k = 0; k < b.count; ++k) bin.addValue(b.hiEnd);
      bin.storeCurrent();
      vec.append(bin, env);
    }
    QELAXTestBinOut out(0);
    out.writer.incDepth();
    out.writer.writeObjectType(AX2AscString("QELAXNumFieldDist"), env);
    qelaxWrite(out.writer, QELAXNumFieldDist::ivPotBinsVecKey(), vec, env);
    out.writer.writeKeyword(QELAX_KWD(EndObject), env);
    out.writer.decDepth();
    vec.reset(env);
    QELAXTestBinIn in(out.bytes());
    qelaxRead(in.reader, f.ivNumFieldDistPtr, env);
    ASSERT_EQ(f.getDistributionSize(), int32_t(bins.size()));
  }

  static std::vector<int32_t> listOf(const QELAXArray<int32_t, 0>& a) {
    return std::vector<int32_t>(a.begin(), a.end());
  }
  static std::vector<int32_t> listOf(const QELAXArray<int32_t>& a) {
    return std::vector<int32_t>(a.begin(), a.end());
  }
  static std::vector<double> listOf(const QELAXArray<double>& a) {
    return std::vector<double>(a.begin(), a.end());
  }
  void fillMap(QELAXArray<int32_t>& map, const std::vector<int32_t>& cells) {
    map.setSize(0, env);
    for (int32_t v : cells) map.append(v, env);
  }

  // A split test written as an owned object, read back through a map that
  // holds the given fields.
  std::string splitBytes(const QELAXObjPtr<QELAXSplitTest>& split) {
    QELAXTestBinOut out(0);
    qelaxWrite(out.writer, split, env);
    return out.bytes();
  }
  void readSplit(const std::string& bytes, const std::vector<QELAXField*>& fields,
                 QELAXObjPtr<QELAXSplitTest>& split) {
    QELAXFieldNameMap map;
    for (QELAXField* f : fields) map.addField(f, env);
    QELAXTestBinIn in(bytes);
    map.registerBackPtr(in.reader, env);
    try {
      qelaxRead(in.reader, split, env);
    } catch (...) {
      map.reset(env);
      throw;
    }
    map.reset(env);
  }
};

// The stream of a split test spelled member by member: the type name, then
// the field's name and the given members, then EndObject.
struct QELAXSplitStream {
  QELAXSplitStream(const char* typeName, const char* fieldName, QELAXEnv*& e)
      : out(0), env(e) {
    out.writer.incDepth();
    out.writer.writeObjectType(AX2AscString(typeName), env);
    out.writer.writeKeyword(std::string(typeName) == "QELAXNumericSplit"
                                ? QELAXNumericSplit::ivNumFieldPtrKey()
                                : QELAXCategoricalSplit::ivCatFieldPtrKey(),
                            env);
    out.writer.writeString(AX2AscString(fieldName), env);
  }
  template <class T>
  QELAXSplitStream& member(const QELAXMemberKey& key, const T& value) {
    qelaxWrite(out.writer, key, value, env);
    return *this;
  }
  template <int base>
  QELAXSplitStream& ints(const QELAXMemberKey& key, const std::vector<int32_t>& values) {
    QELAXArray<int32_t, base> a;
    for (int32_t v : values) a.append(v, env);
    qelaxWrite(out.writer, key, a, env);
    a.reset(env);
    return *this;
  }
  std::string bytes() {
    out.writer.writeKeyword(QELAX_KWD(EndObject), env);
    out.writer.decDepth();
    return out.bytes();
  }
  QELAXTestBinOut out;
  QELAXEnv*& env;
};

#endif
