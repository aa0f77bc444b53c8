// The read/write templates: owned objects, objects by value, arrays,
// members, the environment's auxiliary record, and every registered type
// through both stream forms.
#include "qelax_objrw.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "qelax_envtable.h"
#include "qelax_streamtest.h"
#include "qelax_streamtest_classes.h"

// A kind that the templates do not know, serialized by overloads of its own
// (as the data code serializes field references): a reference to a test
// record, written as its name. The array template must route through them.
struct StreamTestRecord {
  const char* name;
};
static StreamTestRecord gRecordA{"recA"};
static StreamTestRecord gRecordB{"recB"};

void qelaxWrite(QELAXObjWriter& writer, const StreamTestRecord* record, QELAX_ENV_DECL) {
  writer.writeString(AX2AscString(record != nullptr ? record->name : ""), QELAX_ENV);
}
void qelaxRead(QELAXObjReader& reader, StreamTestRecord*& record, QELAX_ENV_DECL) {
  QELAXSymbol name;
  reader.readString(name, QELAX_ENV);
  record = name.text == "recA" ? &gRecordA : name.text == "recB" ? &gRecordB : nullptr;
}

namespace {

template <class T>
QELAXObjPtr<T> makeObject() {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<T> p;
  QELAX_NEW_OBJECT(T, p, env);
  return p;
}

// A fresh environment, active while the scope lasts.
struct EnvScope {
  EnvScope() : env(&ivEnv) { QELAXEnv::activate(env); }
  ~EnvScope() { QELAXEnv::deactivate(env); }
  QELAXEnv ivEnv;
  QELAXEnv* env;
};

// Writes the object in binary form, for comparing objects by their content.
std::string binaryOf(const QELAXObjPtr<QELAXObject>& p) { return qelaxToBinary(p); }

}  // namespace

// ---------------------------------------------------------------------------
// Every registered type through both forms
// ---------------------------------------------------------------------------

// Each object is made in an environment of its own and read back in a fresh
// one, as between two processes: objects that number themselves per
// environment (data scans) then get the same numbers on both sides, and the
// object read back must write exactly what the original wrote. Classes whose
// write is a fatal error by design (they never travel) are skipped.
TEST(QELAXObjRWTest, EveryRegisteredTypeRoundTripsThroughBothForms) {
  const int32_t count = QELAXTypeNameAux::nameCount();
  int32_t tested = 0;
  std::string skipped;
  for (int32_t index = 1; index <= count; ++index) {
    const QELAXTypeName* type = QELAXTypeName::typeNameAt(index);
    if (type == nullptr || type->isAbstract()) continue;
    SCOPED_TRACE(type->name());

    std::string bytes, text;
    {
      EnvScope scope;
      QELAXObjPtr<QELAXObject> original;
      type->createObject(original, scope.env);
      ASSERT_NE(original.get(), nullptr);
      testing::internal::CaptureStdout();
      bool writes = true;
      try {
        bytes = binaryOf(original);
      } catch (int) {
        writes = false;
      }
      testing::internal::GetCapturedStdout();
      if (!writes) {
        skipped += std::string(" ") + type->name();
        original.reset(scope.env);
        continue;
      }
      text = qelaxToAscii(original);
      original.reset(scope.env);
    }
    {
      // Binary: the object read back writes the same bytes.
      EnvScope scope;
      QELAXObjPtr<QELAXObject> fromBinary;
      qelaxFromBinary(bytes, fromBinary);
      ASSERT_NE(fromBinary.get(), nullptr);
      EXPECT_TRUE(fromBinary->typeName().sameType(*type));
      EXPECT_EQ(binaryOf(fromBinary), bytes);
      fromBinary.reset(scope.env);
    }
    {
      // Text: the object read back writes the same text and the same bytes.
      EnvScope scope;
      QELAXObjPtr<QELAXObject> fromText;
      qelaxFromAscii(text, fromText);
      ASSERT_NE(fromText.get(), nullptr);
      EXPECT_TRUE(fromText->typeName().sameType(*type));
      EXPECT_EQ(qelaxToAscii(fromText), text);
      EXPECT_EQ(binaryOf(fromText), bytes);
      fromText.reset(scope.env);
    }
    {
      // Read into a pointer that holds an object of another class.
      EnvScope scope;
      QELAXObjPtr<QELAXObject> other = makeObject<QELAXStreamTestOther>();
      if (type->sameType(QELAXStreamTestOther::classTypeName())) other = makeObject<QELAXObject>();
      qelaxFromBinary(bytes, other);
      EXPECT_EQ(binaryOf(other), bytes);
      other.reset(scope.env);
    }
    ++tested;
  }
  EXPECT_GE(tested, 5);  // QELAXObject and the four test classes at least
  std::cout << tested << " registered types round-tripped; not written by design:"
            << (skipped.empty() ? " none" : skipped) << std::endl;
}

TEST(QELAXObjRWTest, RichObjectKeepsEveryValue) {
  QELAXObjPtr<QELAXStreamTestAll> all = makeObject<QELAXStreamTestAll>();
  all->ivObjects[1].reset();
  QELAXObjPtr<QELAXStreamTestAll> back;
  qelaxFromAscii(qelaxToAscii(all), back);
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(std::string(back->ivName.text.c_str()), "a \"quoted\"\tname ^ \\");
  EXPECT_EQ(back->ivChar, '\n');
  EXPECT_EQ(back->ivInt, INT32_MIN);
  EXPECT_EQ(back->ivLong, INT64_MIN);
  EXPECT_EQ(back->ivCount, UINT64_MAX);
  EXPECT_EQ(back->ivReal, 0.1);
  EXPECT_EQ(back->ivFloat, -3.25f);
  EXPECT_EQ(std::string(back->ivKey.text()), "QELAXStreamTestAll::cvKey");
  EXPECT_EQ(back->ivKey.hash(), all->ivKey.hash());
  EXPECT_EQ(back->ivValues[3], 1e300);
  EXPECT_EQ(back->ivRows[1][1], 1.5);
  EXPECT_EQ(back->ivRows[2].getSize(), 0);
  EXPECT_EQ(back->ivPairs[2].ivA, 42);
  EXPECT_EQ(back->ivPairs[2].ivBaseTag, 3);
  EXPECT_EQ(back->ivPairPtr->ivB, -1000000);
  EXPECT_EQ(back->ivNullPtr.get(), nullptr);
  EXPECT_EQ(back->ivObjects[1].get(), nullptr);
  ASSERT_NE(back->ivObjects[3].get(), nullptr);
  EXPECT_TRUE(back->ivObjects[3]->typeName().sameType(QELAXObject::classTypeName()));
}

// ---------------------------------------------------------------------------
// Owned objects
// ---------------------------------------------------------------------------

TEST(QELAXObjRWTest, NullPointerRoundTripsAndEmptyNameFreesTheHeldObject) {
  QELAXEnv env;
  QELAXEnv* e = &env;
  QELAXObjPtr<QELAXStreamTestPair> p;
  QELAX_NEW_OBJECT(QELAXStreamTestPair, p, e);
  const int64_t charged = env.ivAllocatedBytes;
  EXPECT_GT(charged, 0);
  std::istringstream in(qelaxBytes("C1 80"));
  QELStreamBlobReader blob(in);
  QELAXBinObjReader reader(blob);
  qelaxRead(reader, p, e);
  EXPECT_EQ(p.get(), nullptr);
  EXPECT_EQ(env.ivAllocatedBytes, charged - int64_t(sizeof(QELAXStreamTestPair)));
  QELAXObjPtr<QELAXObject> null;
  QELAXObjPtr<QELAXObject> back = makeObject<QELAXObject>();
  qelaxFromAscii(qelaxToAscii(null), back);
  EXPECT_EQ(back.get(), nullptr);
}

TEST(QELAXObjRWTest, SameTypeIsReadInPlaceOtherTypeIsReplaced) {
  QELAXObjPtr<QELAXStreamTestPair> p = makeObject<QELAXStreamTestPair>();
  QELAXStreamTestPair* const held = p.get();
  p->ivA = 5;
  p->ivB = 6;
  // A stream that carries only ivB: ivA keeps its value, the object its
  // identity.
  const std::string onlyB = qelaxBytes("C1 93") + "QELAXStreamTestPair" + qelaxBytes("C8 BF C2");
  qelaxFromBinary(onlyB, p);
  EXPECT_EQ(p.get(), held);
  EXPECT_EQ(p->ivA, 5);
  EXPECT_EQ(p->ivB, 63);
  EXPECT_EQ(p->postReads, 1);

  QELAXObjPtr<QELAXStreamTestBase> base = makeObject<QELAXStreamTestOther>();
  base->ivBaseTag = 9;
  qelaxFromBinary(onlyB, base);
  ASSERT_NE(base.get(), nullptr);
  EXPECT_TRUE(base->typeName().sameType(QELAXStreamTestPair::classTypeName()));
  EXPECT_EQ(base->ivBaseTag, 0);  // a new object: the old one's value is gone
  EXPECT_EQ(static_cast<QELAXStreamTestPair*>(base.get())->ivA, 1);
}

TEST(QELAXObjRWTest, OwnedObjectOfUnknownOrUnrelatedTypeIsFatal) {
  const char* const streams[] = {"QELAXNoSuchType", "QELAXStreamTestOther", "QELAXObject"};
  for (const char* name : streams) {
    SCOPED_TRACE(name);
    const std::string bytes = qelaxToBinary(QELAXSymbol(name));
    const std::string out = qelaxExpectFatal([&] {
      QELAXObjPtr<QELAXStreamTestPair> p = makeObject<QELAXStreamTestPair>();
      qelaxFromBinary(qelaxBytes("C1") + bytes, p);
    });
    EXPECT_NE(out.find("Input object type does not match known object types"), std::string::npos);
  }
  // A base-class pointer takes a derived object.
  QELAXObjPtr<QELAXStreamTestBase> base;
  qelaxFromBinary(qelaxBytes("C1") + qelaxToBinary(QELAXSymbol("QELAXStreamTestOther")) +
                      qelaxBytes("C2"),
                  base);
  ASSERT_NE(base.get(), nullptr);
  EXPECT_TRUE(base->typeName().sameType(QELAXStreamTestOther::classTypeName()));
}

TEST(QELAXObjRWTest, UnknownMemberIsFatalAfterTwoRounds) {
  // Code 40 is no member of the pair.
  const std::string out = qelaxExpectFatal([] {
    QELAXObjPtr<QELAXStreamTestPair> p;
    qelaxFromBinary(qelaxBytes("C1 93") + "QELAXStreamTestPair" + qelaxBytes("E7 C2"), p);
  });
  EXPECT_NE(out.find("Input keyword does not match expected keyword(s)"), std::string::npos);
}

TEST(QELAXObjRWTest, ObjectWithoutMembersIsItsOpeningAndEndObject) {
  QELAXObjPtr<QELAXObject> p = makeObject<QELAXObject>();
  EXPECT_EQ(qelaxToBinary(p), qelaxBytes("C1 8B") + "QELAXObject" + qelaxBytes("C2"));
  QELAXStreamTestBase byValue;
  EXPECT_EQ(qelaxHex(qelaxToBinary(byValue)), "C0 C2");
  byValue.ivBaseTag = 1;
  QELAXStreamTestBase back;
  qelaxFromBinary(qelaxToBinary(byValue), back);
  EXPECT_EQ(back.ivBaseTag, 1);
}

// ---------------------------------------------------------------------------
// Arrays
// ---------------------------------------------------------------------------

TEST(QELAXObjRWTest, ArraySizesAndCapacities) {
  QELAXEnv* env = nullptr;
  QELAXArray<int32_t> three(3, env);
  three[1] = 1;
  three[2] = -2;
  three[3] = 3;
  QELAXArray<int32_t> empty;

  // Empty into a filled array: size 0, capacity unchanged.
  QELAXArray<int32_t> a(5, env);
  qelaxFromBinary(qelaxToBinary(empty), a);
  EXPECT_EQ(a.getSize(), 0);
  EXPECT_EQ(a.getCapacity(), 5);
  // A longer one grows the capacity exactly to the count.
  qelaxFromBinary(qelaxToBinary(three), a);
  EXPECT_EQ(a.getSize(), 3);
  EXPECT_EQ(a.getCapacity(), 5);
  QELAXArray<int32_t> b(1, env);
  qelaxFromBinary(qelaxToBinary(three), b);
  EXPECT_EQ(b.getSize(), 3);
  EXPECT_EQ(b.getCapacity(), 3);
  EXPECT_EQ(b[2], -2);
  // The same through the text form, whose count is a hint.
  QELAXArray<int32_t> c(1, env);
  qelaxFromAscii(qelaxToAscii(three), c);
  EXPECT_EQ(c.getSize(), 3);
  EXPECT_EQ(c.getCapacity(), 3);
  EXPECT_EQ(c[3], 3);
  // A shorter one shrinks the array.
  QELAXArray<int32_t> d(10, env);
  qelaxFromAscii(qelaxToAscii(three), d);
  EXPECT_EQ(d.getSize(), 3);
  qelaxFromAscii(qelaxToAscii(empty), d);
  EXPECT_EQ(d.getSize(), 0);
  for (QELAXArray<int32_t>* x : {&three, &a, &b, &c, &d}) x->reset(env);
}

TEST(QELAXObjRWTest, ZeroBasedArraysStartAtTheirFirstIndex) {
  QELAXEnv* env = nullptr;
  QELAXArray<double, 0> a(2, env);
  a[0] = 4.0;
  a[1] = 5.0;
  QELAXArray<double, 0> b;
  qelaxFromBinary(qelaxToBinary(a), b);
  ASSERT_EQ(b.getSize(), 2);
  EXPECT_EQ(b[0], 4.0);
  EXPECT_EQ(b[1], 5.0);
  a.reset(env);
  b.reset(env);
}

TEST(QELAXObjRWTest, OwnedElementsOfTheSameTypeAreReused) {
  QELAXEnv* env = nullptr;
  QELAXArray<QELAXObjPtr<QELAXStreamTestPair>> a(2, env);
  QELAX_NEW_OBJECT(QELAXStreamTestPair, a[1], env);
  a[1]->ivA = 11;
  const std::string bytes = qelaxToBinary(a);
  QELAXArray<QELAXObjPtr<QELAXStreamTestPair>> b(1, env);
  QELAX_NEW_OBJECT(QELAXStreamTestPair, b[1], env);
  QELAXStreamTestPair* const held = b[1].get();
  qelaxFromBinary(bytes, b);
  ASSERT_EQ(b.getSize(), 2);
  EXPECT_EQ(b[1].get(), held);
  EXPECT_EQ(b[1]->ivA, 11);
  EXPECT_EQ(b[2].get(), nullptr);
  a.reset(env);
  b.reset(env);
}

TEST(QELAXObjRWTest, ArrayOfAnOverloadedKind) {
  QELAXEnv* env = nullptr;
  QELAXArray<StreamTestRecord*> refs(3, env);
  refs[1] = &gRecordB;
  refs[3] = &gRecordA;
  const std::string text = qelaxToAscii(refs);
  EXPECT_NE(text.find("\"recB\" \"\" \"recA\""), std::string::npos) << text;
  QELAXArray<StreamTestRecord*> back;
  qelaxFromAscii(text, back);
  ASSERT_EQ(back.getSize(), 3);
  EXPECT_EQ(back[1], &gRecordB);
  EXPECT_EQ(back[2], nullptr);
  EXPECT_EQ(back[3], &gRecordA);
  refs.reset(env);
  back.reset(env);
}

TEST(QELAXObjRWTest, ArrayWithoutEndArrayFailsTheAssertion) {
  // Two elements announced, three present.
  const std::string out = qelaxExpectFatal([] {
    QELAXArray<int32_t> a;
    qelaxFromBinary(qelaxBytes("C4 82 81 82 C0 C5"), a);
  });
  EXPECT_NE(out.find("ASSERTION FAILED (reader.keywordMatches (QELAX_KWD(EndArray), QELAX_ENV))"),
            std::string::npos);
  EXPECT_NE(out.find("PROBABLE CAUSE: Syntax Error: EndArray keyword expected"),
            std::string::npos);
}

TEST(QELAXObjRWTest, CapacityHintIsCapped) {
  // A text array that announces two billion elements and holds two.
  QELAXArray<int32_t> a;
  qelaxFromAscii("\n  BeginArraySize -2000000000 5 6\n  EndArray", a);
  ASSERT_EQ(a.getSize(), 2);
  EXPECT_EQ(a[2], 6);
  EXPECT_LT(a.getCapacity(), 100);
  // A positive count beyond what the text holds: the elements that are
  // there are read, then the text ends.
  const std::string out = qelaxExpectFatal([] {
    QELAXArray<int32_t> b;
    qelaxFromAscii("BeginArraySize 2000000000 1 2", b);
  });
  EXPECT_NE(out.find("Syntax Error: integer expected"), std::string::npos);
  QELAXEnv* env = nullptr;
  a.reset(env);
}

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------

TEST(QELAXObjRWTest, KeyedReadLeavesAnUnmatchedTokenPending) {
  QELAXEnv* env = nullptr;
  const std::string bytes = qelaxBytes("C8 85");  // member code 9 = ivB, value 5
  std::istringstream in(bytes);
  QELStreamBlobReader blob(in);
  QELAXBinObjReader reader(blob);
  int32_t a = 77, b = 0;
  EXPECT_FALSE(qelaxRead(reader, QELAXStreamTestPair::ivAKey(), a, env));
  EXPECT_EQ(a, 77);
  EXPECT_EQ(reader.getState(), QELAXObjReader::kTokenPending);
  EXPECT_TRUE(qelaxRead(reader, QELAXStreamTestPair::ivBKey(), b, env));
  EXPECT_EQ(b, 5);
  EXPECT_EQ(reader.getState(), QELAXObjReader::kNoToken);
}

TEST(QELAXObjRWTest, DepthsAreBalanced) {
  QELAXObjPtr<QELAXStreamTestAll> all = makeObject<QELAXStreamTestAll>();
  std::ostringstream out;
  QELAXAsciiStreamWriter writer(out, 0);
  QELAXEnv* env = nullptr;
  qelaxWrite(writer, all, env);
  EXPECT_EQ(writer.getDepth(), 0);
  std::istringstream in(out.str());
  QELAXAsciiStreamReader reader(in);
  QELAXObjPtr<QELAXStreamTestAll> back;
  qelaxRead(reader, back, env);
  EXPECT_EQ(reader.getDepth(), 0);
}

// ---------------------------------------------------------------------------
// The environment's auxiliary record
// ---------------------------------------------------------------------------

namespace {

const QELAXObjectSymbol& pairKey() {
  static const QELAXObjectSymbol key("QELAXStreamTestPair::cvObjectSymbol");
  return key;
}
const QELAXObjectSymbol& otherKey() {
  static const QELAXObjectSymbol key("QELAXStreamTestOther::cvObjectSymbol");
  return key;
}
void pairFactory(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXStreamTestPair, out, QELAX_ENV);
}
void otherFactory(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL) {
  QELAX_NEW_OBJECT(QELAXStreamTestOther, out, QELAX_ENV);
}

template <class Writer>
std::string writeAux(const QELAXObjPtr<QELAXEnvAux>& aux, std::ostringstream& out, Writer& w) {
  QELAXEnv* env = nullptr;
  qelaxWrite(w, aux, env);
  return out.str();
}

}  // namespace

TEST(QELAXObjRWTest, EmptyAuxRecordTokens) {
  QELAXObjPtr<QELAXEnvAux> aux;
  aux.reset(new QELAXEnvAux());
  std::ostringstream out;
  QELAXAsciiStreamWriter writer(out, 0);
  const std::string text = writeAux(aux, out, writer);
  EXPECT_EQ(text,
            "\n  BeginObjectType QELAXEnvAux\n    ivHashTable\n      BeginObject\n      EndObject\n"
            "  EndObject");
  std::ostringstream bout;
  QELStreamBlobWriter blob(bout);
  QELAXBinObjWriter bwriter(0, blob);
  EXPECT_EQ(writeAux(aux, bout, bwriter),
            qelaxBytes("C1 8B") + "QELAXEnvAux" + qelaxBytes("C6 C0 C2 C2"));
  QELAXObjPtr<QELAXEnvAux> null;
  std::ostringstream nout;
  QELAXAsciiStreamWriter nwriter(nout, 0);
  EXPECT_EQ(writeAux(null, nout, nwriter), " NULLPTR");
}

TEST(QELAXObjRWTest, EnvironmentsCarryTheirPerClassObjects) {
  // Per-class objects come from the thread's active environment, so each
  // environment is active while it is used.
  QELAXEnv source;
  QELAXEnv* s = &source;
  QELAXEnv::activate(s);
  static_cast<QELAXStreamTestPair*>(getClassAuxObject(pairKey(), pairFactory, s))->ivA = 17;
  static_cast<QELAXStreamTestOther*>(getClassAuxObject(otherKey(), otherFactory, s))->ivC = 23;
  QELAXEnv::deactivate(s);

  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "binary" : "text");
    const std::string stream = form == 0 ? qelaxToBinary(source.ivAuxPtr)
                                         : qelaxToAscii(source.ivAuxPtr);
    QELAXEnv target;
    QELAXEnv* t = &target;
    QELAXEnv::activate(t);
    // The target already holds an object of its own: the first pair read
    // replaces the whole content, with accounting on the target.
    getClassAuxObject(QELAXObjectSymbol("QELAXOld::cvObjectSymbol"), otherFactory, t);
    const int64_t before = target.ivAllocatedBytes;
    std::istringstream in(stream);
    if (form == 0) {
      QELStreamBlobReader blob(in);
      QELAXBinObjReader reader(blob);
      qelaxRead(reader, target.ivAuxPtr, t);
    } else {
      QELAXAsciiStreamReader reader(in);
      qelaxRead(reader, target.ivAuxPtr, t);
    }
    EXPECT_GT(target.ivAllocatedBytes, before);
    auto* pair = static_cast<QELAXStreamTestPair*>(getClassAuxObject(pairKey(), otherFactory, t));
    auto* other = static_cast<QELAXStreamTestOther*>(getClassAuxObject(otherKey(), pairFactory, t));
    EXPECT_TRUE(pair->typeName().sameType(QELAXStreamTestPair::classTypeName()));
    EXPECT_EQ(pair->ivA, 17);
    EXPECT_EQ(other->ivC, 23);
    EXPECT_EQ(target.ivAuxPtr->ivHashTable.getKeyCount(), 2);
    EXPECT_EQ(target.ivAuxPtr->ivHashTable.indexOf(QELAXObjectSymbol("QELAXOld::cvObjectSymbol")), 0);
    QELAXEnv::deactivate(t);
  }
}

TEST(QELAXObjRWTest, AuxRecordEdgeCases) {
  QELAXEnv target;
  QELAXEnv* t = &target;
  QELAXEnv::activate(t);
  getClassAuxObject(pairKey(), pairFactory, t);
  QELAXEnvAux* const held = target.ivAuxPtr.get();
  // An empty type name leaves the record untouched.
  qelaxFromAscii(" NULLPTR", target.ivAuxPtr);
  EXPECT_EQ(target.ivAuxPtr.get(), held);
  // A body without pairs keeps the old content.
  qelaxFromAscii("BeginObjectType QELAXEnvAux ivHashTable BeginObject EndObject EndObject",
                 target.ivAuxPtr);
  EXPECT_EQ(target.ivAuxPtr->ivHashTable.getKeyCount(), 1);
  EXPECT_NE(target.ivAuxPtr->ivHashTable.indexOf(pairKey()), 0);
  // A key without a value.
  const std::string out = qelaxExpectFatal([] {
    QELAXObjPtr<QELAXEnvAux> aux;
    qelaxFromAscii(
        "BeginObjectType QELAXEnvAux ivHashTable BeginObject key BeginObject ivString \"k\" "
        "EndObject EndObject EndObject",
        aux);
  });
  EXPECT_NE(out.find("'value' keyword must follow 'key' keyword"), std::string::npos);
  // A record created by the reader is charged to the global counter and
  // released by its owner.
  const int32_t global = qelaxGlobalAllocatedBytes;
  {
    QELAXObjPtr<QELAXEnvAux> aux;
    qelaxFromAscii("BeginObjectType QELAXEnvAux EndObject", aux);
    ASSERT_NE(aux.get(), nullptr);
    EXPECT_EQ(qelaxGlobalAllocatedBytes, global + int32_t(sizeof(QELAXEnvAux)));
    qelaxGlobalAllocatedBytes -= int32_t(sizeof(QELAXEnvAux));
  }
  QELAXEnv::deactivate(t);
}

TEST(QELAXObjRWTest, EnvironmentIsWrittenAsAnObjectBody) {
  std::string text;
  {
    EnvScope source;
    static_cast<QELAXStreamTestPair*>(getClassAuxObject(pairKey(), pairFactory, source.env))->ivB = 8;
    text = qelaxToAscii(source.ivEnv);
  }
  EXPECT_EQ(text.rfind("\n  BeginObject\n    ivAuxPtr\n      BeginObjectType QELAXEnvAux", 0), 0u)
      << text;
  EnvScope target;
  qelaxFromAscii(text, target.ivEnv);
  auto* pair =
      static_cast<QELAXStreamTestPair*>(getClassAuxObject(pairKey(), otherFactory, target.env));
  EXPECT_EQ(pair->ivB, 8);
}

TEST(QELAXObjRWTest, NestingIsLimited) {
  // Objects nested through their object arrays: every level is an object
  // body and an array, so k levels and the innermost object nest 2k + 1 deep.
  const auto nested = [](int levels) {
    const std::string name = qelaxToBinary(QELAXSymbol("QELAXStreamTestAll"));
    const std::string objects =
        qelaxToBinary(int64_t(-QELAXStreamTestAll::ivObjectsKey().code()));
    std::string s;
    for (int i = 0; i < levels; ++i) s += qelaxBytes("C1") + name + objects + qelaxBytes("C4 81");
    s += qelaxBytes("C1") + name + qelaxBytes("C2");
    for (int i = 0; i < levels; ++i) s += qelaxBytes("C5 C2");
    return s;
  };
  const int deepest = (QELAXObjReader::kMaxReadDepth - 1) / 2;
  QELAXObjPtr<QELAXObject> p;
  qelaxFromBinary(nested(deepest), p);
  ASSERT_NE(p.get(), nullptr);
  const std::string out = qelaxExpectFatal([&] {
    QELAXObjPtr<QELAXObject> q;
    qelaxFromBinary(nested(deepest + 1), q);
  });
  EXPECT_NE(out.find("Input objects are nested too deeply"), std::string::npos);
}
