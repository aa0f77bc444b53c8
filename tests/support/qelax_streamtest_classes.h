// Registered framework classes for the object-stream tests. Include this
// header in exactly one source file of a test binary: it defines the
// classes' registrations.
//
//   QELAXStreamTestBase   one member ivBaseTag (code 7), written only when set
//   QELAXStreamTestPair   ivA (code 8) and ivB (code 9), 1 and -1 by default
//   QELAXStreamTestOther  a sibling of the pair with one member ivC (code 8)
//   QELAXStreamTestAll    a member of every kind the templates handle; its
//                         default state is rich on purpose, so that writing
//                         and reading default objects (the registry-wide
//                         round trip) exercises every kind.
#ifndef QELAX_STREAMTEST_CLASSES_H
#define QELAX_STREAMTEST_CLASSES_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_object.h"
#include "qelax_objrw.h"
#include "qelax_typename.h"

// Supplies small object classes whose members go through the streams under keys, each member with
// a known value to compare after reading back. A base with one optional member has two sibling
// subclasses, so a pointer to a base type can hold objects of different types. One larger class
// holds members of many kinds, filled by its constructor. The private primitives of a class handle
// only the members it declares itself, so a subclass depends on its base's primitives for the
// rest. A new member therefore needs a key, a key definition and an entry in the copy, read and
// write primitives.
class QELAXStreamTestBase : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXStreamTestBase, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXStreamTestBase)
  QELAX_CHAIN_READ_WRITE(QELAXStreamTestBase)
 public:
  QELAX_MEMBER_KEY(ivBaseTag)
  void reset(QELAX_ENV_DECL) override {
    // Zero is also the value that writePrimitive leaves out, so a reset object writes no tag.
    ivBaseTag = 0;
    QELAXObject::reset(QELAX_ENV);
  }
  int32_t ivBaseTag = 0;

 private:
  void copyFromPrimitive(const QELAXStreamTestBase& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivBaseTag = o.ivBaseTag;
  }
  // A plain integer has nothing to hand over, so a transfer is a copy and the source keeps its
  // tag.
  void transferFromPrimitive(QELAXStreamTestBase& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivBaseTag = o.ivBaseTag;
  }
  void readPrimitive(QELAXObjReader& r, QELAX_ENV_DECL) {
    // The key is missing from the stream when the object was written with a tag of 0.
    qelaxRead(r, ivBaseTagKey(), ivBaseTag, QELAX_ENV);
  }
  void postReadPrimitive(QELAXObjReader&, QELAX_ENV_DECL) { (void)QELAX_ENV; }
  void writePrimitive(QELAXObjWriter& w, QELAX_ENV_DECL) const {
    if (ivBaseTag != 0) qelaxWrite(w, ivBaseTagKey(), ivBaseTag, QELAX_ENV);
  }
};

// Unlike the base's tag, both members are written whatever their values, so a pair with untouched
// defaults still puts two keys into the stream.
class QELAXStreamTestPair : public QELAXStreamTestBase {
  QELAX_OBJECT_DECLARE(QELAXStreamTestPair, QELAXStreamTestBase)
  QELAX_CHAIN_COPY_TRANSFER(QELAXStreamTestPair)
  QELAX_CHAIN_READ_WRITE(QELAXStreamTestPair)
 public:
  QELAX_MEMBER_KEY(ivA)
  QELAX_MEMBER_KEY(ivB)
  void reset(QELAX_ENV_DECL) override {
    // A reset pair holds 0 and 0, not the 1 and -1 of a newly made one, so the two states can be
    // told apart.
    ivA = 0;
    ivB = 0;
    QELAXStreamTestBase::reset(QELAX_ENV);
  }
  int32_t ivA = 1;
  int32_t ivB = -1;
  // Counts postRead calls, to see that every body read ends with one.
  int32_t postReads = 0;

 private:
  // postReads is left out here, as in transfer, read and write: it counts the reads of this very
  // object and must not arrive from another one.
  void copyFromPrimitive(const QELAXStreamTestPair& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivA = o.ivA;
    ivB = o.ivB;
  }
  void transferFromPrimitive(QELAXStreamTestPair& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivA = o.ivA;
    ivB = o.ivB;
  }
  void readPrimitive(QELAXObjReader& r, QELAX_ENV_DECL) {
    // The keys are asked for in the order in which writePrimitive writes them; keep both lists in
    // step.
    qelaxRead(r, ivAKey(), ivA, QELAX_ENV);
    qelaxRead(r, ivBKey(), ivB, QELAX_ENV);
  }
  void postReadPrimitive(QELAXObjReader&, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ++postReads;
  }
  void writePrimitive(QELAXObjWriter& w, QELAX_ENV_DECL) const {
    qelaxWrite(w, ivAKey(), ivA, QELAX_ENV);
    qelaxWrite(w, ivBKey(), ivB, QELAX_ENV);
  }
};

// Its one key has the same code as ivA of the pair, so a code names a member only together with
// the class of the object being read.
class QELAXStreamTestOther : public QELAXStreamTestBase {
  QELAX_OBJECT_DECLARE(QELAXStreamTestOther, QELAXStreamTestBase)
  QELAX_CHAIN_COPY_TRANSFER(QELAXStreamTestOther)
  QELAX_CHAIN_READ_WRITE(QELAXStreamTestOther)
 public:
  QELAX_MEMBER_KEY(ivC)
  int32_t ivC = 7;

 private:
  void copyFromPrimitive(const QELAXStreamTestOther& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivC = o.ivC;
  }
  void transferFromPrimitive(QELAXStreamTestOther& o, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    ivC = o.ivC;
  }
  void readPrimitive(QELAXObjReader& r, QELAX_ENV_DECL) { qelaxRead(r, ivCKey(), ivC, QELAX_ENV); }
  void postReadPrimitive(QELAXObjReader&, QELAX_ENV_DECL) { (void)QELAX_ENV; }
  void writePrimitive(QELAXObjWriter& w, QELAX_ENV_DECL) const {
    qelaxWrite(w, ivCKey(), ivC, QELAX_ENV);
  }
};

class QELAXStreamTestAll : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXStreamTestAll, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXStreamTestAll)
  QELAX_CHAIN_READ_WRITE(QELAXStreamTestAll)
 public:
  QELAX_MEMBER_KEY(ivFlag)
  QELAX_MEMBER_KEY(ivChar)
  QELAX_MEMBER_KEY(ivName)
  QELAX_MEMBER_KEY(ivInt)
  QELAX_MEMBER_KEY(ivLong)
  QELAX_MEMBER_KEY(ivCount)
  QELAX_MEMBER_KEY(ivReal)
  QELAX_MEMBER_KEY(ivFloat)
  QELAX_MEMBER_KEY(ivKey)
  QELAX_MEMBER_KEY(ivValues)
  QELAX_MEMBER_KEY(ivNames)
  QELAX_MEMBER_KEY(ivRows)
  QELAX_MEMBER_KEY(ivPairs)
  QELAX_MEMBER_KEY(ivPairPtr)
  QELAX_MEMBER_KEY(ivNullPtr)
  QELAX_MEMBER_KEY(ivObjects)

  QELAXStreamTestAll() : ivName("a \"quoted\"\tname ^ \\"), ivKey("QELAXStreamTestAll::cvKey") {
    // A default constructor receives no environment, so the calls that need one get a null
    // pointer.
    QELAXEnv* env = nullptr;
    // Arrays are indexed from 1. The values are chosen to be hard on a text form: 0.1 has no exact
    // binary value, and the other two need large exponents of either sign.
    ivValues.setSize(3, env);
    ivValues[1] = 0.1;
    ivValues[2] = -2.5e-300;
    ivValues[3] = 1e300;
    ivNames.setSize(2, env);
    ivNames[1] = QELAXSymbol("first");
    ivNames[2] = QELAXSymbol("");
    // Only row 1 is given a size and cells, so the inner arrays are not filled alike.
    ivRows.setSize(2, env);
    ivRows[1].setSize(2, env);
    ivRows[1][1] = 1.5;
    // Negative zero compares equal to 0.0, so a lost sign shows only in the written form or
    // through signbit, not through ==.
    ivRows[1][2] = -0.0;
    ivPairs.setSize(2, env);
    // The second pair has a tag of 3 and so writes its base member, while the first keeps a tag of
    // 0 and omits it: one array covers both cases.
    ivPairs[2].ivA = 42;
    ivPairs[2].ivBaseTag = 3;
    QELAX_NEW_OBJECT(QELAXStreamTestPair, ivPairPtr, env);
    ivPairPtr->ivB = -1000000;
    // The slots are declared with the base type but filled differently: slot 1 gets a subclass
    // object, slot 2 gets none, and slot 3 gets a plain QELAXObject.
    ivObjects.setSize(3, env);
    QELAX_NEW_OBJECT(QELAXStreamTestOther, ivObjects[1], env);
    QELAX_NEW_OBJECT(QELAXObject, ivObjects[3], env);
  }
  void reset(QELAX_ENV_DECL) override {
    resetMembers(QELAX_ENV);
    QELAXObject::reset(QELAX_ENV);
  }

  bool ivFlag = true;
  // The value is itself a line break, which a text form has to keep apart from its own layout.
  char ivChar = '\n';
  QELAXSymbol ivName;
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so its negation would
  // not be an int constant.
  int32_t ivInt = -2147483647 - 1;
  int64_t ivLong = INT64_MIN;
  // This is above INT64_MAX and has no exact double, so a path through either type would change
  // it.
  uint64_t ivCount = UINT64_MAX;
  double ivReal = 0.1;
  // Exactly representable in binary (2 + 1 + 0.25), unlike the 0.1 of ivReal.
  float ivFloat = -3.25f;
  QELAXObjectSymbol ivKey;
  QELAXArray<double> ivValues;
  QELAXArray<QELAXSymbol> ivNames;
  QELAXArray<QELAXArray<double>> ivRows;
  QELAXArray<QELAXStreamTestPair> ivPairs;
  QELAXObjPtr<QELAXStreamTestPair> ivPairPtr;
  // The constructor gives it no object, so writing a default object covers the empty pointer.
  QELAXObjPtr<QELAXObject> ivNullPtr;
  QELAXArray<QELAXObjPtr<QELAXObject>> ivObjects;

 private:
  // Covers the arrays and pointers only; the plain values and symbols stay as they are.
  void resetMembers(QELAX_ENV_DECL) {
    ivValues.reset(QELAX_ENV);
    ivNames.reset(QELAX_ENV);
    ivRows.reset(QELAX_ENV);
    ivPairs.reset(QELAX_ENV);
    ivPairPtr.reset(QELAX_ENV);
    ivNullPtr.reset(QELAX_ENV);
    ivObjects.reset(QELAX_ENV);
  }
  void copyFromPrimitive(const QELAXStreamTestAll& o, QELAX_ENV_DECL) {
    ivFlag = o.ivFlag;
    ivChar = o.ivChar;
    ivName = o.ivName;
    ivInt = o.ivInt;
    ivLong = o.ivLong;
    ivCount = o.ivCount;
    ivReal = o.ivReal;
    ivFloat = o.ivFloat;
    ivKey = o.ivKey;
    ivValues.copyFrom(o.ivValues, QELAX_ENV);
    ivNames.copyFrom(o.ivNames, QELAX_ENV);
    ivRows.copyFrom(o.ivRows, QELAX_ENV);
    ivPairs.copyFrom(o.ivPairs, QELAX_ENV);
    ivPairPtr.copyFrom(o.ivPairPtr, QELAX_ENV);
    ivNullPtr.copyFrom(o.ivNullPtr, QELAX_ENV);
    ivObjects.copyFrom(o.ivObjects, QELAX_ENV);
  }
  // Copies everything, so the source keeps its arrays and objects after a transfer.
  void transferFromPrimitive(QELAXStreamTestAll& o, QELAX_ENV_DECL) {
    copyFromPrimitive(o, QELAX_ENV);
  }
  void readPrimitive(QELAXObjReader& r, QELAX_ENV_DECL) {
    qelaxRead(r, ivFlagKey(), ivFlag, QELAX_ENV);
    qelaxRead(r, ivCharKey(), ivChar, QELAX_ENV);
    qelaxRead(r, ivNameKey(), ivName, QELAX_ENV);
    qelaxRead(r, ivIntKey(), ivInt, QELAX_ENV);
    qelaxRead(r, ivLongKey(), ivLong, QELAX_ENV);
    qelaxRead(r, ivCountKey(), ivCount, QELAX_ENV);
    qelaxRead(r, ivRealKey(), ivReal, QELAX_ENV);
    qelaxRead(r, ivFloatKey(), ivFloat, QELAX_ENV);
    qelaxRead(r, ivKeyKey(), ivKey, QELAX_ENV);
    qelaxRead(r, ivValuesKey(), ivValues, QELAX_ENV);
    qelaxRead(r, ivNamesKey(), ivNames, QELAX_ENV);
    qelaxRead(r, ivRowsKey(), ivRows, QELAX_ENV);
    qelaxRead(r, ivPairsKey(), ivPairs, QELAX_ENV);
    qelaxRead(r, ivPairPtrKey(), ivPairPtr, QELAX_ENV);
    qelaxRead(r, ivNullPtrKey(), ivNullPtr, QELAX_ENV);
    qelaxRead(r, ivObjectsKey(), ivObjects, QELAX_ENV);
  }
  void postReadPrimitive(QELAXObjReader&, QELAX_ENV_DECL) { (void)QELAX_ENV; }
  void writePrimitive(QELAXObjWriter& w, QELAX_ENV_DECL) const {
    // No member is skipped for its value here, not even the empty pointer, so a default object
    // writes all the kinds.
    qelaxWrite(w, ivFlagKey(), ivFlag, QELAX_ENV);
    qelaxWrite(w, ivCharKey(), ivChar, QELAX_ENV);
    qelaxWrite(w, ivNameKey(), ivName, QELAX_ENV);
    qelaxWrite(w, ivIntKey(), ivInt, QELAX_ENV);
    qelaxWrite(w, ivLongKey(), ivLong, QELAX_ENV);
    qelaxWrite(w, ivCountKey(), ivCount, QELAX_ENV);
    qelaxWrite(w, ivRealKey(), ivReal, QELAX_ENV);
    qelaxWrite(w, ivFloatKey(), ivFloat, QELAX_ENV);
    qelaxWrite(w, ivKeyKey(), ivKey, QELAX_ENV);
    qelaxWrite(w, ivValuesKey(), ivValues, QELAX_ENV);
    qelaxWrite(w, ivNamesKey(), ivNames, QELAX_ENV);
    qelaxWrite(w, ivRowsKey(), ivRows, QELAX_ENV);
    qelaxWrite(w, ivPairsKey(), ivPairs, QELAX_ENV);
    qelaxWrite(w, ivPairPtrKey(), ivPairPtr, QELAX_ENV);
    qelaxWrite(w, ivNullPtrKey(), ivNullPtr, QELAX_ENV);
    qelaxWrite(w, ivObjectsKey(), ivObjects, QELAX_ENV);
  }
};

// The number is the member's place in its own class, and counting goes on from the last key of the
// base, which fits the codes listed at the top: with ivBaseTag at 7, ivA is 7 + 1 = 8, ivB is 7 +
// 2 = 9, and ivC is again 8. A member added at the end of a class must also become its last key,
// or the codes of subclasses would overlap with it.
QELAX_OBJECT_IMPLEMENT(QELAXStreamTestBase)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestBase, ivBaseTag, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXStreamTestBase, ivBaseTag)

QELAX_OBJECT_IMPLEMENT(QELAXStreamTestPair)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestPair, ivA, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestPair, ivB, 2)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXStreamTestPair, ivB)

QELAX_OBJECT_IMPLEMENT(QELAXStreamTestOther)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestOther, ivC, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXStreamTestOther, ivC)

QELAX_OBJECT_IMPLEMENT(QELAXStreamTestAll)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivFlag, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivChar, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivName, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivInt, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivLong, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivCount, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivReal, 7)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivFloat, 8)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivKey, 9)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivValues, 10)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivNames, 11)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivRows, 12)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivPairs, 13)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivPairPtr, 14)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivNullPtr, 15)
QELAX_DEFINE_MEMBER_KEY(QELAXStreamTestAll, ivObjects, 16)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXStreamTestAll, ivObjects)

#endif
