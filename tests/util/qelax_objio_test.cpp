// The writer and reader bases: token matching, back pointers, the writer's
// value overloads and the reader's range limits.
#include "qelax_objio.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>
#include <vector>

#include "qelax_streamtest.h"

namespace {

// A reader that hands out scripted tokens: "#7" a code token, "<2.1" a level
// and index token, any other text a name token.
class ScriptReader : public QELAXObjReader {
 public:
  explicit ScriptReader(std::vector<std::string> tokens) : ivTokens(std::move(tokens)) {}
  void readToken(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // Running out of script sets only the state; no token is set, so the reader stays at end of
    // input.
    if (ivNext >= ivTokens.size()) {
      setState(kEndOfInput);
      return;
    }
    const std::string& t = ivTokens[ivNext++];
    if (t[0] == '#') {
      setCodeToken(std::stoi(t.substr(1)));
    } else if (t[0] == '<') {
      const size_t dot = t.find('.');
      // For "<2.1" the dot is at position 2, so the level is substr(1, 1) = "2" and the index is
      // the "1" after the dot. A token of this kind must contain a dot.
      setLevelIndexToken(std::stoi(t.substr(1, dot - 1)), std::stoi(t.substr(dot + 1)));
    } else {
      setNameToken(QELAXSymbol(t.c_str()));
    }
  }
  // Does nothing, so a failed match returns to the test, which then inspects the state.
  void reportKeywordMismatch(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void readBool(uint8_t&, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void readChar(char&, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void readString(QELAXSymbol&, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void readUnsigned(uint64_t& v, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    // Hands over the scripted value at full width; narrowing it to the target type is left to the
    // base's read overloads.
    v = unsignedValue;
  }
  void readInteger(int64_t& v, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    v = integerValue;
  }
  void readReal(double& v, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    v = realValue;
  }
  void readObjectType(QELAXSymbol&, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void reportUnknownObjectType(const QELAXSymbol&, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void readBeginObject(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  int32_t readBeginArray(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    return 0;
  }
  int32_t elementCountBound(QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    return 0;
  }

  // Set by a test before it reads. A value stays until it is overwritten, so several reads can
  // share it.
  uint64_t unsignedValue = 0;
  int64_t integerValue = 0;
  double realValue = 0;

 private:
  std::vector<std::string> ivTokens;
  size_t ivNext = 0;
};

const QELAXMemberKey& level2Key() {
  // The code does not depend on the level: the level 5 key in the first test also has index 1
  // after the root's last key, and it matches code 7 too.
  static const QELAXMemberKey key("ivSampleFlag", 2, 1, QELAXMemberKey::rootLastMemberKey());
  return key;  // code 7
}

}  // namespace

TEST(QELAXObjReaderTest, MatchingByTokenKind) {
  QELAXEnv* env = nullptr;
  ScriptReader r({"#7", "<2.1", "ivSampleFlag", "ivOther"});
  EXPECT_EQ(r.getState(), QELAXObjReader::kNoToken);
  // Code token: any key with that code.
  EXPECT_FALSE(r.keywordMatches(QELAX_KWD(EndObject), env));
  // The failed match leaves "#7" pending, so the next call tests the same token against another
  // key.
  EXPECT_EQ(r.getState(), QELAXObjReader::kTokenPending);
  EXPECT_EQ(r.getTokenKind(), QELAXObjReader::kTokenCode);
  EXPECT_TRUE(r.keywordMatches(QELAXMemberKey("ivX", 5, 1, QELAXMemberKey::rootLastMemberKey()), env));
  EXPECT_EQ(r.getState(), QELAXObjReader::kTokenMatchedValueNext);
  EXPECT_EQ(r.getTokenKind(), QELAXObjReader::kTokenMatched);
  // Takes the place of the value read that normally follows a match; with kNoToken set, the next
  // call fetches a new token.
  r.setState(QELAXObjReader::kNoToken);
  // Level and index token.
  EXPECT_FALSE(r.keywordMatches(QELAXMemberKey("ivX", 3, 1, QELAXMemberKey::rootLastMemberKey()), env));
  // The level 3 key failed although its index 1 agrees, so both numbers must match.
  EXPECT_TRUE(r.keywordMatches(level2Key(), env));
  // The token carried only 2.1; the code 7 comes from the key that matched it.
  EXPECT_EQ(r.getCurrentToken().code(), 7);
  r.setState(QELAXObjReader::kNoToken);
  // Name token: any key of that name, whatever its code.
  EXPECT_TRUE(r.keywordMatches(QELAXMemberKey("ivSampleFlag", 9, 9, QELAX_KWD(EndArray)), env));
  r.setState(QELAXObjReader::kNoToken);
  EXPECT_FALSE(r.keywordMatches(level2Key(), env));
  EXPECT_FALSE(r.keywordMatches(level2Key(), env));  // still pending: no new read
  // One read per scripted token, although keywordMatches was called more often than that.
  EXPECT_EQ(r.getTokenCount(), 4);
  r.setState(QELAXObjReader::kNoToken);
  // End of input: every key fails, for good.
  EXPECT_FALSE(r.keywordMatches(QELAX_KWD(EndObject), env));
  EXPECT_EQ(r.getState(), QELAXObjReader::kEndOfInput);
  EXPECT_FALSE(r.keywordMatches(QELAX_KWD(EndObject), env));
  // The read that ran into the end counts as the fifth; the second call at end of input reads
  // nothing more.
  EXPECT_EQ(r.getTokenCount(), 5);
}

TEST(QELAXObjReaderTest, BackPointers) {
  QELAXEnv* env = nullptr;
  ScriptReader r({});
  const QELAXObjectSymbol mapKey("QELAXFieldNameMap::cvBackPtrName");
  const QELAXObjectSymbol otherKey("QELAXField::cvObjectSymbol");
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(r.getBackPtr(mapKey), nullptr);
  r.setBackPtr(mapKey, &a, env);
  r.setBackPtr(otherKey, &c, env);
  // Setting a key again replaces its pointer and leaves the entry of the other key alone.
  r.setBackPtr(mapKey, &b, env);
  EXPECT_EQ(r.getBackPtr(mapKey), &b);
  EXPECT_EQ(r.getBackPtr(otherKey), &c);
  EXPECT_EQ(r.getBackPtr(QELAXObjectSymbol("QELAXModel::cvObjectSymbol")), nullptr);
}

TEST(QELAXObjReaderTest, BackPointerTableIsUnchargedByTheDestructor) {
  QELAXEnv env;
  QELAXEnv* e = &env;
  const int64_t before = env.ivAllocatedBytes;
  {
    ScriptReader r({});
    const QELAXObjectSymbol key("QELAXFieldNameMap::cvBackPtrName");
    // Any address will do as the back pointer; what matters is that storing it charges the table
    // to the environment passed in.
    r.setBackPtr(key, &env, e);
    EXPECT_GT(env.ivAllocatedBytes, before);
  }
  EXPECT_EQ(env.ivAllocatedBytes, before);
}

TEST(QELAXObjReaderTest, NumbersAreLimitedToTheTargetRange) {
  QELAXEnv* env = nullptr;
  ScriptReader r({});
  // Limited, not wrapped: keeping the low eight bits of 300 would give 44.
  r.unsignedValue = 300;
  unsigned char uc = 0;
  r.read(uc, env);
  EXPECT_EQ(uc, 255);
  unsigned short us = 0;
  r.unsignedValue = 70000;
  r.read(us, env);
  EXPECT_EQ(us, 65535);
  unsigned int ui = 0;
  r.unsignedValue = UINT64_MAX;
  r.read(ui, env);
  EXPECT_EQ(ui, 4294967295u);
  uint64_t u64 = 0;
  r.read(u64, env);
  EXPECT_EQ(u64, UINT64_MAX);

  int i = 0;
  // Widened before subtracting, because INT32_MIN - 5 would overflow in int.
  r.integerValue = int64_t(INT32_MIN) - 5;
  r.read(i, env);
  EXPECT_EQ(i, INT32_MIN);
  r.integerValue = int64_t(INT32_MAX) + 5;
  r.read(i, env);
  EXPECT_EQ(i, INT32_MAX);
  signed char sc = 0;
  // Wrapping would turn -1000 into 24, losing even the sign.
  r.integerValue = -1000;
  r.read(sc, env);
  EXPECT_EQ(sc, -128);
  short sh = 0;
  r.integerValue = 40000;
  r.read(sh, env);
  EXPECT_EQ(sh, 32767);
  int64_t i64 = 0;
  r.integerValue = INT64_MIN;
  r.read(i64, env);
  EXPECT_EQ(i64, INT64_MIN);

  double d = 0;
  r.realValue = std::numeric_limits<double>::infinity();
  r.read(d, env);
  EXPECT_EQ(d, DBL_MAX);
  r.realValue = -std::numeric_limits<double>::infinity();
  r.read(d, env);
  EXPECT_EQ(d, -DBL_MAX);
  // NaN lies outside no limit and must come through unchanged; it is the only value that differs
  // from itself.
  r.realValue = std::numeric_limits<double>::quiet_NaN();
  r.read(d, env);
  EXPECT_TRUE(d != d);
  float f = 0;
  // FLT_MAX is about 3.4e38, so 1e39 fits a double but not a float.
  r.realValue = 1e39;
  r.read(f, env);
  EXPECT_EQ(f, FLT_MAX);
  r.realValue = -1e39;
  r.read(f, env);
  EXPECT_EQ(f, -FLT_MAX);
  r.realValue = 0.1;
  r.read(f, env);
  // Within range the value is only rounded to float, hence the comparison with 0.1f and not 0.1.
  EXPECT_EQ(f, 0.1f);
}

TEST(QELAXObjWriterTest, ValueOverloadsPickTheirOperation) {
  // Signed types go to writeInteger, unsigned ones to writeUnsigned, reals to
  // writeReal: visible in the binary encodings.
  EXPECT_EQ(qelaxHex(qelaxToBinary(static_cast<signed char>(-1))), "C0");
  EXPECT_EQ(qelaxHex(qelaxToBinary(static_cast<short>(-1))), "C0");
  EXPECT_EQ(qelaxHex(qelaxToBinary(static_cast<long long>(-1))), "C0");
  // Seven-bit groups, lowest first: 255 = 1 * 128 + 127 gives 7F, then 1 with the high bit marking
  // the last byte, 81. Taken as a signed char it would be -1 and give C0.
  EXPECT_EQ(qelaxHex(qelaxToBinary(static_cast<unsigned char>(255))), "7F 81");
  EXPECT_EQ(qelaxHex(qelaxToBinary(static_cast<unsigned long>(1))), "81");
  // A float is widened to double, so eight bytes are written, lowest byte first; long double gives
  // the same bytes.
  EXPECT_EQ(qelaxHex(qelaxToBinary(1.0f)), "00 00 00 00 00 00 F0 3F");
  EXPECT_EQ(qelaxHex(qelaxToBinary(static_cast<long double>(1.0))), "00 00 00 00 00 00 F0 3F");
  std::ostringstream out;
  QELStreamBlobWriter blob(out);
  QELAXBinObjWriter writer(2, blob);
  EXPECT_EQ(writer.getStatus(), 1);
  EXPECT_EQ(writer.getMode(), 2);
  EXPECT_EQ(writer.getDepth(), 0);
}

TEST(QELAXObjReaderTest, NestingBeyondTheLimitIsFatal) {
  ScriptReader r({});
  // The bound is inclusive, so incDepth is called kMaxReadDepth + 1 times, one more than the
  // limit.
  const std::string out = qelaxExpectFatal([&] {
    for (int i = 0; i <= QELAXObjReader::kMaxReadDepth; ++i) r.incDepth();
  });
  EXPECT_NE(out.find("Input objects are nested too deeply"), std::string::npos);
}

TEST(QELAXObjReaderTest, AtEndArrayOfTheBaseIsNotImplemented) {
  ScriptReader r({});
  QELAXEnv* env = nullptr;
  // ScriptReader does not override atEndArray, so this call reaches the base version, which ends
  // in a fatal error.
  const std::string out = qelaxExpectFatal([&] { r.atEndArray(env); });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos);
}
