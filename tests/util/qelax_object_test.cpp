// The object base: class levels, type names, isKindOf, member-key chains,
// newInstance / cloneObject, and the registry as the whole runtime fills it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelax_env.h"
#include "qelax_envtable.h"
#include "qelax_object.h"

// A small hierarchy: Shape -> Circle -> Ring, and Square beside Circle.
class TstShape : public QELAXObject {
  QELAX_OBJECT_DECLARE(TstShape, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(TstShape)
 public:
  QELAX_MEMBER_KEY(ivColor)
  QELAX_MEMBER_KEY(ivLabel)
  void reset(QELAX_ENV_DECL) override {
    ivColor = 0;
    QELAXObject::reset(QELAX_ENV);
  }
  int32_t ivColor = 0;
  int32_t ivLabel = 0;

 private:
  // Each class copies only the members it declares itself; those of its parents are handled by
  // their own functions through the chain. A new member has to be added to both functions here, or
  // a clone would silently miss it.
  void copyFromPrimitive(const TstShape& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivColor = o.ivColor;
    ivLabel = o.ivLabel;
  }
  void transferFromPrimitive(TstShape& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivColor = o.ivColor;
    ivLabel = o.ivLabel;
    // A transfer may change its source: the colour is taken out of it, while the label stays there
    // as well.
    o.ivColor = 0;
  }
};

class TstCircle : public TstShape {
  QELAX_OBJECT_DECLARE(TstCircle, TstShape)
  QELAX_CHAIN_COPY_TRANSFER(TstCircle)
 public:
  QELAX_MEMBER_KEY(ivRadius)
  double ivRadius = 0;

 private:
  // The colour and label are not copied here, as TstShape's function does that; the clone test
  // relies on both levels being run.
  void copyFromPrimitive(const TstCircle& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivRadius = o.ivRadius;
  }
  void transferFromPrimitive(TstCircle& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivRadius = o.ivRadius;
  }
};

// No members of its own: its subclasses number on from TstCircle.
class TstRing : public TstCircle {
  // With no members there is nothing to copy, so the class has no copy functions of its own, and
  // cloning one relies on those of TstCircle.
  QELAX_OBJECT_DECLARE(TstRing, TstCircle)
};

// Only the key for ivSide is declared, not a data member of that name. The class serves to check
// numbering beside TstCircle and a key whose text differs from its identifier.
class TstSquare : public TstShape {
  QELAX_OBJECT_DECLARE(TstSquare, TstShape)
 public:
  QELAX_MEMBER_KEY(ivSide)
};

// The pure virtual function keeps it from being created, so the tests look only at its level and
// its type name.
class TstAbstract : public QELAXObject {
  QELAX_ABSTRACT_OBJECT_DECLARE(TstAbstract, QELAXObject)
 public:
  virtual int32_t area() const = 0;
};

// A plain struct without the object base can have member keys too; its numbering then starts
// directly from the root.
struct TstRecord {
  QELAX_RECORD_DECLARE()
  QELAX_MEMBER_KEY(ivValue)
};

// Indexes start at 1 in each class, and the last member key is where subclasses count on. Here
// TstShape ends with ivLabel, index 2 and code 6 + 2 = 8, so TstCircle starts at 9. When a member
// is added at the end, the last key has to move to it, or a subclass would reuse its code.
QELAX_OBJECT_IMPLEMENT(TstShape)
QELAX_DEFINE_MEMBER_KEY(TstShape, ivColor, 1)
QELAX_DEFINE_MEMBER_KEY(TstShape, ivLabel, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(TstShape, ivLabel)

QELAX_OBJECT_IMPLEMENT(TstCircle)
QELAX_DEFINE_MEMBER_KEY(TstCircle, ivRadius, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(TstCircle, ivRadius)

QELAX_OBJECT_IMPLEMENT(TstRing)
QELAX_DEFINE_NO_MEMBER_KEYS(TstRing)

QELAX_OBJECT_IMPLEMENT(TstSquare)
QELAX_DEFINE_NAMED_MEMBER_KEY(TstSquare, ivSide, "sideLength", 1)
QELAX_DEFINE_LAST_MEMBER_KEY(TstSquare, ivSide)

QELAX_ABSTRACT_OBJECT_IMPLEMENT(TstAbstract)
QELAX_DEFINE_NO_MEMBER_KEYS(TstAbstract)

QELAX_DEFINE_MEMBER_KEY(TstRecord, ivValue, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(TstRecord, ivValue)

namespace {

TEST(QELAXObjectTest, ClassLevelsCountTheDepth) {
  EXPECT_EQ(QELAXObject::rootClassLevel(), 0);
  // The root counts 0 and QELAXObject 1, and each derivation adds one, so TstRing, three steps
  // below QELAXObject, has 4. TstRecord sits directly on the root and has 1.
  EXPECT_EQ(QELAXObject::classLevel(), 1);
  EXPECT_EQ(TstShape::classLevel(), 2);
  EXPECT_EQ(TstCircle::classLevel(), 3);
  EXPECT_EQ(TstRing::classLevel(), 4);
  EXPECT_EQ(TstSquare::classLevel(), 3);
  EXPECT_EQ(TstAbstract::classLevel(), 2);
  EXPECT_EQ(TstRecord::classLevel(), 1);
  EXPECT_EQ(TstCircle::classLevel(), 3);  // cached value, unchanged
}

TEST(QELAXObjectTest, MemberKeysChainAlongTheClassTree) {
  // The base adds no codes of its own, so its last key still has the 6 of the last keyword key,
  // and the first member of a direct subclass gets 7.
  EXPECT_EQ(QELAXObject::lastMemberKey().code(), 6);
  EXPECT_EQ(TstShape::ivColorKey().code(), 7);
  EXPECT_EQ(TstShape::ivColorKey().classLevel(), 2);
  EXPECT_EQ(TstShape::ivLabelKey().code(), 8);
  EXPECT_EQ(TstShape::ivLabelKey().memberIndex(), 2);
  EXPECT_EQ(TstCircle::ivRadiusKey().code(), 9);
  EXPECT_EQ(TstCircle::ivRadiusKey().classLevel(), 3);
  // A class without members passes its parent's last key through.
  EXPECT_EQ(&TstRing::lastMemberKey(), &TstCircle::ivRadiusKey());
  // Siblings number from the same code.
  EXPECT_EQ(TstSquare::ivSideKey().code(), 9);
  EXPECT_TRUE(TstSquare::ivSideKey().nameEquals("sideLength"));
  // A record without the object base: level 1, first code 7.
  EXPECT_EQ(TstRecord::ivValueKey().code(), 7);
  EXPECT_EQ(TstRecord::ivValueKey().classLevel(), 1);
  // The accessor returns the one stored key.
  EXPECT_EQ(&TstShape::ivColorKey(), &TstShape::ivColorKey());
  EXPECT_TRUE(TstShape::ivColorKey().isMemberKey());
}

TEST(QELAXObjectTest, TypeNamesAndIsKindOf) {
  // No environment is given here, and the factory still has to make the object.
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXObject> p;
  TstCircle::factory(p, env);
  ASSERT_NE(p.get(), nullptr);
  EXPECT_STREQ(p->typeName().name(), "TstCircle");
  // Addresses are compared, not texts: an object hands out the one type name record of its class.
  EXPECT_EQ(&p->typeName(), &TstCircle::classTypeName());
  EXPECT_TRUE(p->isKindOf(TstCircle::classTypeName()));
  EXPECT_TRUE(p->isKindOf(TstShape::classTypeName()));
  EXPECT_TRUE(p->isKindOf(QELAXObject::classTypeName()));
  EXPECT_FALSE(p->isKindOf(TstSquare::classTypeName()));
  // The test looks upward only. A TstCircle is a TstShape, but neither its sibling TstSquare nor
  // its own subclass TstRing.
  EXPECT_FALSE(p->isKindOf(TstRing::classTypeName()));
  QELAXObject plain;
  EXPECT_TRUE(plain.isKindOf(QELAXObject::classTypeName()));
  EXPECT_FALSE(plain.isKindOf(TstShape::classTypeName()));
  EXPECT_EQ(&plain.typeName(), QELAXTypeName::find("QELAXObject"));
  EXPECT_TRUE(TstAbstract::classTypeName().isAbstract());
  EXPECT_FALSE(TstShape::classTypeName().isAbstract());
}

TEST(QELAXObjectTest, ObjectSizeIsWhatTheHolderCharges) {
  QELAXEnv* env = getDefaultEnv();
  // The default environment is shared and may already carry charges, so the checks use the
  // difference from this value.
  const int64_t before = getAllocatedBytes(env);
  for (const char* name : {"QELAXObject", "TstShape", "TstCircle", "TstRing", "TstSquare"}) {
    const QELAXTypeName* t = QELAXTypeName::find(name);
    ASSERT_NE(t, nullptr) << name;
    QELAXObjPtr<QELAXObject> p;
    t->createObject(p, env);
    ASSERT_NE(p.get(), nullptr) << name;
    EXPECT_EQ(getAllocatedBytes(env) - before, int64_t(p->objectSize())) << name;
    EXPECT_TRUE(p->typeName().sameType(*t)) << name;
    // The holder is given the same environment that was charged, so that the count returns to its
    // starting value before the next class is measured.
    p.reset(env);
    EXPECT_EQ(getAllocatedBytes(env), before) << name;
  }
}

TEST(QELAXObjectTest, NewInstanceIsDefaultAndCloneKeepsTheConcreteClass) {
  QELAXEnv* env = getDefaultEnv();
  const int64_t before = getAllocatedBytes(env);
  {
    TstRing ring;
    ring.ivColor = 7;
    ring.ivRadius = 2.5;
    // The static type asked for is TstShape, but the object made is a TstRing, as the class comes
    // from the object passed in. Its members have their defaults, so the colour is 0 and not 7.
    QELAXObjPtr<TstShape> fresh = typedNewInstance<TstShape>(ring, env);
    ASSERT_NE(fresh.get(), nullptr);
    EXPECT_STREQ(fresh->typeName().name(), "TstRing");
    EXPECT_EQ(fresh->ivColor, 0);

    QELAXObjPtr<TstShape> clone = cloneObject<TstShape>(ring, env);
    ASSERT_NE(clone.get(), nullptr);
    EXPECT_STREQ(clone->typeName().name(), "TstRing");  // not sliced to TstShape
    EXPECT_EQ(clone->ivColor, 7);
    // The cast down is valid because the type name was just found to be TstRing. The radius shows
    // that the TstCircle level was copied too.
    EXPECT_EQ(static_cast<TstRing*>(clone.get())->ivRadius, 2.5);
    // Two objects are charged, fresh and clone; ring itself is a local variable and costs the
    // environment nothing.
    EXPECT_EQ(getAllocatedBytes(env) - before, 2 * int64_t(sizeof(TstRing)));
  }
  // Both holders went out of scope with the block above, and their charges must have gone with
  // them.
  EXPECT_EQ(getAllocatedBytes(env), before);
}

TEST(QELAXObjectTest, NullOtherLeavesObjectUnchanged) {
  QELAXEnv* env = nullptr;
  TstCircle c;
  c.ivColor = 3;
  c.ivRadius = 1.5;
  // A null source is accepted and means no change, for a copy as for a transfer; neither may reset
  // the object.
  c.copyFrom(nullptr, env);
  c.transferFrom(nullptr, env);
  EXPECT_EQ(c.ivColor, 3);
  EXPECT_EQ(c.ivRadius, 1.5);
}

// The debug record is charged to a global counter and not to an environment. The inner scope ends
// the object's life before the counter is compared with its starting value.
TEST(QELAXObjectTest, DebugBaseChargesTheGlobalCounter) {
  const int32_t before = qelaxGlobalAllocatedBytes;
  {
    QELAXObjectDebugCode d;
    ASSERT_NE(d.debugRecord(), nullptr);
    EXPECT_EQ(d.debugRecord()->state(), 1);
    EXPECT_GT(qelaxGlobalAllocatedBytes, before);
    // The check is not a pure query: it moves the record's state from 1 to 5 and leaves 127 in
    // ivLine.
    d.checkDebugState();
    EXPECT_EQ(d.debugRecord()->state(), 5);
    EXPECT_EQ(d.debugRecord()->ivLine, 127);
  }
  EXPECT_EQ(qelaxGlobalAllocatedBytes, before);
}

// Every class the runtime registers: concrete ones are created by name,
// identify as themselves and balance their accounting; abstract ones have
// no factory. The list is the program's full set; the classes of
// subsystems the runtime does not hold yet are listed as pending.
TEST(QELAXObjectTest, EveryFrameworkTypeNameIsRegistered) {
  // A name here has to be in the full list below as well, as only that list is walked; this one
  // just says which of those names must be abstract.
  const std::vector<std::string> abstractNames = {
      "QELAXCatValueProducer", "QELAXDataScan",   "QELAXField",        "QELAXGeneralLoss",
      "QELAXInputDataset",     "QELAXLSMethod",   "QELAXLSModel",      "QELAXLossFunction",
      "QELAXModel",            "QELAXMultiScan",  "QELAXNumValueProducer", "QELAXSplitTest"};
  const std::vector<std::string> allNames = {
      "QELAXBinaryInputDataset", "QELAXCGAData", "QELAXCatField", "QELAXCatFieldCat",
      "QELAXCatFieldDist", "QELAXCatValueProducer", "QELAXCategoricalSplit", "QELAXDIFData",
      "QELAXDataPoint", "QELAXDataScan", "QELAXDataScanGlobalVars", "QELAXExportedOutputs",
      "QELAXFeatureTransform", "QELAXField", "QELAXFieldCorrelations", "QELAXFieldGlobalVars",
      "QELAXFieldNameMap", "QELAXGeneralLoss", "QELAXGradBoostStage", "QELAXInputDataset",
      "QELAXKernelData", "QELAXKernelFunction", "QELAXKernelFunctionCosine",
      "QELAXKernelFunctionFriends", "QELAXKernelFunctionInformation", "QELAXKernelFunctionPoly",
      "QELAXKernelFunctionPrecomputed", "QELAXKernelFunctionRBF", "QELAXKernelFunctionSigmoid",
      "QELAXLSCholeskiFSData", "QELAXLSCholeskiMethod", "QELAXLSCholeskiModel", "QELAXLSData",
      "QELAXLSEnvGlobalVector", "QELAXLSMethod", "QELAXLSModel", "QELAXLSResults",
      "QELAXLabeledMatrix", "QELAXLiftCurve", "QELAXLiftCurveBin", "QELAXLiftData",
      "QELAXLinRegModel", "QELAXLogisticLoss", "QELAXLossFunction", "QELAXModel",
      "QELAXModelCorrelations", "QELAXModelFieldsUsed", "QELAXModelGlobalVars", "QELAXModelInput",
      "QELAXModelOutputPair", "QELAXModelOutputs", "QELAXModelResultField", "QELAXModelScores",
      "QELAXModelSensitivity", "QELAXMultiScan", "QELAXMultifileOutput", "QELAXNumField",
      "QELAXNumFieldBin", "QELAXNumFieldDist", "QELAXNumValueProducer", "QELAXNumericSplit",
      "QELAXObject", "QELAXOnlineHistogramData", "QELAXPoissonLoss", "QELAXRealPQElement",
      "QELAXResultFieldExporter", "QELAXResultFieldOwner", "QELAXSimpleAlgorithmAbstractData",
      "QELAXSimpleAlgorithmModel", "QELAXSimpleSquaredLoss", "QELAXSparseToDenseData",
      "QELAXSplitTest", "QELAXStringPQElement", "QELAXSupportVectorLoss",
      "QELAXTransRegResidualModel", "QELAXTransformRegression", "QELAXTransformTreeNode",
      "QELAXXMLHandler", "QELAXXMLTag", "QELAXXformModelOutputPair"};
  // Catches a name lost from or added to the list by accident. When a class is added, this count
  // has to change with it.
  ASSERT_EQ(allNames.size(), 80u);
  // Classes of the subsystems the runtime does not hold yet: checked like the
  // others when present, not required. Remove a name from here when its
  // class arrives.
  const std::vector<std::string> pendingNames = {};

  // Names that are not found are gathered and reported together at the end, so that one run shows
  // all of them.
  std::string missing;
  std::vector<int32_t> indexes;
  for (const std::string& name : allNames) {
    const QELAXTypeName* t = QELAXTypeName::find(name.c_str());
    if (t == nullptr) {
      bool pending = false;
      for (const std::string& p : pendingNames) pending = pending || p == name;
      if (!pending) missing += " " + name;
      continue;
    }
    EXPECT_STREQ(t->name(), name.c_str());
    EXPECT_EQ(QELAXTypeName::getIndex(name.c_str()), t->index());
    indexes.push_back(t->index());
    bool isAbstract = false;
    for (const std::string& a : abstractNames) isAbstract = isAbstract || a == name;
    EXPECT_EQ(t->isAbstract(), isAbstract) << name;
    // There is no object to create for an abstract class, so only its name, index and abstract
    // flag are checked.
    if (isAbstract) continue;
    // Measured in a fresh environment: after the object is freed and the
    // environment's per-class objects (made on first use) are released,
    // nothing may be left charged.
    {
      QELAXEnv fresh;
      // The environment is active for as long as the object lives, and is deactivated before it
      // goes out of scope at the end of this block.
      QELAXEnv::activate(&fresh);
      QELAXEnv* fe = &fresh;
      QELAXObjPtr<QELAXObject> obj;
      t->createObject(obj, fe);
      ASSERT_NE(obj.get(), nullptr) << name;
      EXPECT_TRUE(obj->typeName().sameType(*t)) << name;
      EXPECT_TRUE(obj->isKindOf(QELAXObject::classTypeName())) << name;
      // At least the object's size, not exactly: creating it may also have charged objects that
      // the environment makes on first use.
      EXPECT_GE(fresh.ivAllocatedBytes, int64_t(obj->objectSize())) << name;
      // The object goes first and the environment's own objects after it; only then is zero the
      // right count.
      obj.reset(fe);
      fresh.ivAuxPtr->reset(fe);
      EXPECT_EQ(fresh.ivAllocatedBytes, 0) << "accounting of " << name;
      QELAXEnv::deactivate(&fresh);
    }
  }
  // No two classes share an index.
  for (size_t i = 0; i < indexes.size(); ++i) {
    // Starting at i + 1 compares each pair once: 80 names give 80 * 79 / 2 = 3160 comparisons. A
    // name listed twice would fail here too, as it would bring the same index twice.
    for (size_t j = i + 1; j < indexes.size(); ++j) EXPECT_NE(indexes[i], indexes[j]);
  }
  EXPECT_TRUE(missing.empty()) << "not registered:" << missing;
}

}  // namespace
