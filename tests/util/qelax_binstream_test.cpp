// The binary object stream: byte format, reader and its hardening.
#include "qelax_binstream.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "qelax_blob.h"
#include "qelax_objrw.h"
#include "qelax_streamtest.h"
#include "qelax_streamtest_classes.h"

namespace {

// Writes through a binary writer with a callback; returns the bytes.
template <class F>
std::string writeBytes(F body, int32_t mode = 0) {
  // The text is taken only after the inner scope has closed, so bytes that the writer or the blob
  // might hold until destroyed are included. The writer is declared last and so goes first, while
  // its blob still exists.
  std::ostringstream out;
  {
    QELStreamBlobWriter blob(out);
    QELAXBinObjWriter writer(mode, blob);
    QELAXEnv* env = nullptr;
    body(writer, env);
  }
  return out.str();
}

// A reader over given bytes, with the stream and blob it needs.
struct BinInput {
  // Members are initialised in the order of their declaration, and each needs the one before it:
  // the blob refers to the stream and the reader to the blob. Reordering the declarations would
  // hand over objects not yet constructed.
  explicit BinInput(const std::string& bytes) : in(bytes), blob(in), reader(blob) {}
  std::istringstream in;
  QELStreamBlobReader blob;
  QELAXBinObjReader reader;
  QELAXEnv* env = nullptr;
};

// A byte source over a string that cannot tell how many bytes are left
// (as a pipe would be).
class UnsizedBlob : public QELBlobReader {
 public:
  explicit UnsizedBlob(const std::string& bytes) : ivIn(bytes) {}
  void sync() override {}
  int32_t readStatus() override { return (ivIn.eof() || ivIn.fail()) ? 1 : 0; }
  const char* queryText() override { return ""; }
  int64_t queryInteger() override { return 0; }
  // -1 stands for an unknown rest. The reader then cannot compare an announced length with the
  // data left and has to find the end by reading.
  int64_t bytesLeft() override { return -1; }
  size_t readBytes(char* buffer, size_t n) override {
    ivIn.read(buffer, std::streamsize(n));
    // A short count tells the reader that the data ended within the request.
    return size_t(ivIn.gcount());
  }

 private:
  std::istringstream ivIn;
};

const QELAXMemberKey& memberKeyWithCode(int32_t code) {
  // Level 1 keys chained after EndArray: index i has code 6 + i.
  static std::map<int32_t, QELAXMemberKey> keys;
  // Keys are made once per code and kept. References into a std::map stay valid when others are
  // added, so a caller may hold several at once.
  auto it = keys.find(code);
  if (it == keys.end())
    it = keys.emplace(code, QELAXMemberKey("ivMember", 1, code - 6,
                                           QELAXMemberKey::rootLastMemberKey())).first;
  return it->second;
}

const std::string kReadError = "BLOB Binary I/O Read Error";

}  // namespace

// ---------------------------------------------------------------------------
// Number encodings
// ---------------------------------------------------------------------------

TEST(QELAXBinStreamTest, NumberEncodingTable) {
  struct Row {
    int64_t value;
    const char* unsignedHex;  // null: no unsigned form
    const char* signedHex;
  };
  // Numbers go out in groups of 7 bits, lowest first, and the top bit marks the last byte: 300 = 2
  // * 128 + 44 gives 2C 82. In the signed form the first byte keeps 0x40 for the sign and has 6
  // value bits: 300 = 4 * 64 + 44 gives 2C 84. A negative v is stored as -1 - v, so -14 stores 13
  // and gives CD.
  const Row rows[] = {
      {0, "80", "80"},
      {1, "81", "81"},
      {63, "BF", "BF"},
      {64, "C0", "00 81"},
      {100, "E4", "24 81"},
      {127, "FF", "3F 81"},
      {128, "00 81", "00 82"},
      {300, "2C 82", "2C 84"},
      {8191, "7F BF", "3F FF"},
      {8192, "00 C0", "00 00 81"},
      {-1, nullptr, "C0"},
      {-2, nullptr, "C1"},
      {-14, nullptr, "CD"},
      {-64, nullptr, "FF"},
      {-65, nullptr, "40 81"},
      {-8193, nullptr, "40 00 81"},
      {INT64_MAX, "7F 7F 7F 7F 7F 7F 7F 7F FF", "3F 7F 7F 7F 7F 7F 7F 7F 7F 81"},
      {INT64_MIN, nullptr, "7F 7F 7F 7F 7F 7F 7F 7F 7F 81"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const std::string s = writeBytes([&](QELAXObjWriter& w, QELAXEnv*& env) {
      w.writeInteger(row.value, env);
    });
    EXPECT_EQ(qelaxHex(s), row.signedHex);
    BinInput in(s);
    int64_t back = 0;
    in.reader.readInteger(back, in.env);
    EXPECT_EQ(back, row.value);
    // Only rows with an unsigned form are written a second time; negative values have none.
    if (row.unsignedHex != nullptr) {
      const std::string u = writeBytes([&](QELAXObjWriter& w, QELAXEnv*& env) {
        w.writeUnsigned(uint64_t(row.value), env);
      });
      EXPECT_EQ(qelaxHex(u), row.unsignedHex);
      BinInput uin(u);
      uint64_t uback = 0;
      uin.reader.readUnsigned(uback, uin.env);
      EXPECT_EQ(uback, uint64_t(row.value));
    }
  }
  // The largest unsigned value.
  const std::string u = writeBytes([](QELAXObjWriter& w, QELAXEnv*& env) {
    // 64 bits fill nine groups of 7 and leave one bit for a tenth byte, so no valid number is
    // longer than ten bytes.
    w.writeUnsigned(UINT64_MAX, env);
  });
  EXPECT_EQ(qelaxHex(u), "7F 7F 7F 7F 7F 7F 7F 7F 7F 81");
  BinInput in(u);
  uint64_t back = 0;
  in.reader.readUnsigned(back, in.env);
  EXPECT_EQ(back, UINT64_MAX);
}

TEST(QELAXBinStreamTest, KeywordAndMemberKeyBytes) {
  const std::string s = writeBytes([](QELAXObjWriter& w, QELAXEnv*& env) {
    // A key with a code is written as the negative of that code in the signed form. The six
    // keywords are -1 to -6, or C0 to C5, and code 7 follows as C6. Code 64 is the last to fit one
    // byte, FF, and 65 takes two.
    w.writeKeyword(QELAX_KWD(BeginObject), env);
    w.writeKeyword(QELAX_KWD(BeginObjectType), env);
    w.writeKeyword(QELAX_KWD(EndObject), env);
    w.writeKeyword(QELAX_KWD(BeginArray), env);
    w.writeKeyword(QELAX_KWD(BeginArraySize), env);
    w.writeKeyword(QELAX_KWD(EndArray), env);
    w.writeKeyword(memberKeyWithCode(7), env);
    w.writeKeyword(memberKeyWithCode(64), env);
    w.writeKeyword(memberKeyWithCode(65), env);
  });
  EXPECT_EQ(qelaxHex(s), "C0 C1 C2 C3 C4 C5 C6 FF 40 81");
  const std::string named = writeBytes([](QELAXObjWriter& w, QELAXEnv*& env) {
    // A key without a code is written as its name after the length, 8A for 10 characters. The
    // length is positive and codes are negative, so the sign tells a reader which kind follows.
    w.writeKeyword(QELAXMemberKey("ScanResult"), env);
  });
  EXPECT_EQ(named, std::string("\x8A") + "ScanResult");
}

TEST(QELAXBinStreamTest, ValueBytes) {
  // A real is its eight bytes, lowest first, with no length or type before it. Text has its length
  // in front, and integers take the number forms of the table above.
  EXPECT_EQ(qelaxHex(qelaxToBinary(1.0)), "00 00 00 00 00 00 F0 3F");
  EXPECT_EQ(qelaxHex(qelaxToBinary(QELAXSymbol("abc"))), "83 61 62 63");
  EXPECT_EQ(qelaxHex(qelaxToBinary(QELAXSymbol(""))), "80");
  EXPECT_EQ(qelaxHex(qelaxToBinary(true)), "01");
  EXPECT_EQ(qelaxHex(qelaxToBinary(false)), "00");
  EXPECT_EQ(qelaxHex(qelaxToBinary('A')), "41");
  EXPECT_EQ(qelaxHex(qelaxToBinary(int32_t(-14))), "CD");
  EXPECT_EQ(qelaxHex(qelaxToBinary(uint32_t(300))), "2C 82");
  QELAXObjPtr<QELAXObject> null;
  // A null pointer is a BeginObjectType key with an empty type name, C1 80, and no EndObject
  // follows.
  EXPECT_EQ(qelaxHex(qelaxToBinary(null)), "C1 80");
  QELAXArray<double> empty;
  // An empty array still has all its parts: BeginArraySize, the count 0 and EndArray.
  EXPECT_EQ(qelaxHex(qelaxToBinary(empty)), "C4 80 C5");
}

TEST(QELAXBinStreamTest, WorkedExamples) {
  // A member with code 15 holding an owned object with int members of codes
  // 8 and 9 holding 1 and -1.
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXStreamTestPair> pair;
  QELAX_NEW_OBJECT(QELAXStreamTestPair, pair, env);
  // The bytes expected below hold these codes, so the test stops here if the class's keys are
  // numbered otherwise.
  ASSERT_EQ(QELAXStreamTestPair::ivAKey().code(), 8);
  ASSERT_EQ(QELAXStreamTestPair::ivBKey().code(), 9);
  const std::string s = writeBytes([&](QELAXObjWriter& w, QELAXEnv*& e) {
    qelaxWrite(w, memberKeyWithCode(15), pair, e);
  });
  // CE is the member with code 15, C1 the typed object, and 93 the 19 characters of its name. C7
  // 81 is code 8 with value 1, C8 C0 is code 9 with value -1, and C2 ends the object.
  EXPECT_EQ(s, qelaxBytes("CE C1 93") + "QELAXStreamTestPair" + qelaxBytes("C7 81 C8 C0 C2"));

  // A member with code 7 holding an array of three doubles.
  QELAXArray<double> values(3, env);
  values[1] = 1.0;
  values[2] = 2.0;
  values[3] = -0.5;
  const std::string a = writeBytes([&](QELAXObjWriter& w, QELAXEnv*& e) {
    qelaxWrite(w, memberKeyWithCode(7), values, e);
  });
  // Two keys, one count byte, three reals of 8 bytes and the closing EndArray, which therefore
  // stands at offset 3 + 24 = 27.
  ASSERT_EQ(a.size(), 2u + 1u + 24u + 1u);
  EXPECT_EQ(qelaxHex(a.substr(0, 3)), "C6 C4 83");
  EXPECT_EQ(qelaxHex(a.substr(3, 8)), "00 00 00 00 00 00 F0 3F");
  EXPECT_EQ(qelaxHex(a.substr(27)), "C5");
  values.reset(env);

  // Reading the first example back.
  BinInput in(s);
  QELAXObjPtr<QELAXStreamTestPair> back;
  // back starts null, so the object it owns afterwards was made by the reader from the type name
  // in the stream.
  ASSERT_TRUE(qelaxRead(in.reader, memberKeyWithCode(15), back, in.env));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(back->ivA, 1);
  EXPECT_EQ(back->ivB, -1);
  EXPECT_EQ(back->postReads, 1);
}

TEST(QELAXBinStreamTest, RealsAreCopiedBitForBit) {
  const double values[] = {0.0, -0.0, 0.1, DBL_MAX, DBL_MIN, 5e-324,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    const std::string s = writeBytes([&](QELAXObjWriter& w, QELAXEnv*& env) { w.writeReal(v, env); });
    BinInput in(s);
    // Starts at a value that is not in the list, so a read that stored nothing would show.
    double back = 1.0;
    in.reader.readReal(back, in.env);
    // The bytes are compared because == would take -0.0 for 0.0 and would never find a NaN equal
    // to itself.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
  }
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

TEST(QELAXBinStreamTest, TokensByCodeAndByName) {
  const std::string s = writeBytes([](QELAXObjWriter& w, QELAXEnv*& env) {
    w.writeKeyword(QELAXMemberKey("ScanResult"), env);
    w.writeKeyword(memberKeyWithCode(7), env);
  });
  BinInput in(s);
  // A key that does not match stays pending, so the next call can test the same token against
  // another key. This is how a caller tries several keys in turn.
  EXPECT_FALSE(in.reader.keywordMatches(QELAXMemberKey("EnvPtr"), in.env));
  EXPECT_TRUE(in.reader.keywordMatches(QELAXMemberKey("ScanResult"), in.env));
  // Dropping the pending token is what makes the next match fetch a new one from the data.
  in.reader.setState(QELAXObjReader::kNoToken);
  // A code token matches any key of that code, whatever its name.
  EXPECT_TRUE(in.reader.keywordMatches(
      QELAXMemberKey("ivOther", 2, 1, QELAXMemberKey::rootLastMemberKey()), in.env));
  in.reader.setState(QELAXObjReader::kNoToken);
  // The data ends after a complete item: the end of input, not an error.
  EXPECT_FALSE(in.reader.keywordMatches(QELAX_KWD(EndObject), in.env));
  EXPECT_EQ(in.reader.getState(), QELAXObjReader::kEndOfInput);
  EXPECT_FALSE(in.reader.keywordMatches(QELAX_KWD(EndObject), in.env));
  // Three fetches: the name, the code and the end. Neither the failed match at the start nor the
  // repeated question at the end fetches again.
  EXPECT_EQ(in.reader.getTokenCount(), 3);
}

TEST(QELAXBinStreamTest, KeyCutOffByTheEndIsTheEndOfInput) {
  // 00 lacks the top bit that marks a last byte, so a second byte is due. A key cut short counts
  // as the end of the input, while a value cut short is a fatal read error.
  BinInput in(qelaxBytes("00"));  // the first byte of a two-byte key
  EXPECT_FALSE(in.reader.keywordMatches(QELAX_KWD(EndObject), in.env));
  EXPECT_EQ(in.reader.getState(), QELAXObjReader::kEndOfInput);
}

TEST(QELAXBinStreamTest, StringsAndNamesOfUnsizedSources) {
  // Without a known size the reader reads in pieces and still gets every
  // byte; arrays grow as their elements arrive.
  std::string longText(200000, 'x');
  // One odd character deep inside the text shows a piece that was lost, repeated or misplaced,
  // which a text all alike would hide.
  longText[123456] = 'y';
  QELAXArray<double> values;
  QELAXEnv* env = nullptr;
  values.setSize(5000, env);
  for (int32_t i = 1; i <= 5000; ++i) values[i] = i;
  const std::string s = writeBytes([&](QELAXObjWriter& w, QELAXEnv*& e) {
    w.writeString(AX2AscString(longText.c_str()), e);
    qelaxWrite(w, values, e);
  });
  UnsizedBlob blob(s);
  QELAXBinObjReader reader(blob);
  QELAXSymbol text;
  reader.readString(text, env);
  EXPECT_EQ(std::string(text.text.c_str()), longText);
  // Reading fills in the text only; the hash is left unset and marked so.
  EXPECT_EQ(text.hashValid, 0);
  QELAXArray<double> back;
  qelaxRead(reader, back, env);
  ASSERT_EQ(back.getSize(), 5000);
  // Although the array grows while it is read, its final capacity is the announced count, without
  // the spare cells that growth by autoExtend would leave.
  EXPECT_EQ(back.getCapacity(), 5000);
  EXPECT_EQ(back[5000], 5000.0);
  values.reset(env);
  back.reset(env);
}

TEST(QELAXBinStreamTest, ReaderBufferIsChargedAndReleased) {
  QELAXEnv env;
  QELAXEnv* e = &env;
  const int64_t before = env.ivAllocatedBytes;
  {
    BinInput in(qelaxBytes("85") + "hello");
    QELAXSymbol s;
    // The test's own environment is passed in place of the null one in BinInput, so the reader's
    // buffer is charged where the test can see it.
    in.reader.readString(s, e);
    EXPECT_GT(env.ivAllocatedBytes, before);
  }
  // The reader is gone with its scope, and its charge must have gone with it.
  EXPECT_EQ(env.ivAllocatedBytes, before);
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST(QELAXBinStreamTest, UntrustedLengthsAndCountsAreReadErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    int kind;  // 0 string, 1 array count, 2 key name
  };
  // Lengths and counts are signed numbers: C0 is -1, and 3F 7F 7F 7F 8F holds 31 set bits,
  // INT32_MAX. Others are valid but exceed the data: 00 82 announces 128 doubles, or 1024 bytes,
  // where 2 are left, and 3F 7F 81 a name of 16383 characters. The last case needs more than the
  // ten bytes a 64-bit number can take.
  const Case cases[] = {
      {"negative string length", qelaxBytes("C0"), 0},
      {"string length above INT32_MAX - 1", qelaxBytes("3F 7F 7F 7F 7F 7F 7F 7F 7F 81"), 0},
      {"string length INT32_MAX", qelaxBytes("3F 7F 7F 7F 8F"), 0},
      {"string longer than the data", qelaxBytes("85") + "abc", 0},
      {"negative array count", qelaxBytes("C4 C0"), 1},
      {"array count INT32_MAX", qelaxBytes("C4 3F 7F 7F 7F 8F"), 1},
      {"array count beyond the data", qelaxBytes("C4 00 82 00 00"), 1},
      {"key name longer than the data", qelaxBytes("3F 7F 81"), 2},
      {"eleven-byte number", qelaxBytes("00 00 00 00 00 00 00 00 00 00 81"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The input is built inside the call, so that everything up to the fatal error happens under
    // its watch. What it returns is the text printed, which is searched for the message.
    const std::string out = qelaxExpectFatal([&] {
      BinInput in(c.bytes);
      if (c.kind == 0) {
        QELAXSymbol s;
        in.reader.readString(s, in.env);
      } else if (c.kind == 1) {
        QELAXArray<double> a;
        qelaxRead(in.reader, a, in.env);
      } else {
        in.reader.keywordMatches(QELAX_KWD(EndObject), in.env);
      }
    });
    EXPECT_NE(out.find(kReadError), std::string::npos) << out;
  }
  // An unsigned number of eleven bytes.
  const std::string out = qelaxExpectFatal([] {
    // The signed and unsigned readers are separate calls, so the limit of ten bytes is checked for
    // each.
    BinInput in(qelaxBytes("00 00 00 00 00 00 00 00 00 00 81"));
    uint64_t u = 0;
    in.reader.readUnsigned(u, in.env);
  });
  EXPECT_NE(out.find(kReadError), std::string::npos);
}

TEST(QELAXBinStreamTest, TruncatedValuesAreReadErrors) {
  // Each input stops within a value: 3 bytes of a real's 8, a number whose last byte never comes,
  // and no byte at all for a bool.
  const std::string reals = qelaxExpectFatal([] {
    BinInput in(qelaxBytes("00 00 00"));
    double d = 0;
    in.reader.readReal(d, in.env);
  });
  EXPECT_NE(reals.find(kReadError), std::string::npos);
  const std::string ints = qelaxExpectFatal([] {
    BinInput in(qelaxBytes("00 00"));
    int64_t v = 0;
    in.reader.readInteger(v, in.env);
  });
  EXPECT_NE(ints.find(kReadError), std::string::npos);
  const std::string bools = qelaxExpectFatal([] {
    BinInput in("");
    uint8_t b = 0;
    in.reader.readBool(b, in.env);
  });
  EXPECT_NE(bools.find(kReadError), std::string::npos);
}

TEST(QELAXBinStreamTest, StructuralSyntaxErrors) {
  struct Case {
    std::string bytes;
    int op;  // 0 readObjectType, 1 readBeginObject, 2 readBeginArray
    const char* message;
  };
  // The message depends on what was found. A wrong key with a code gives "Reserved(integer)", a
  // name gives "Reserved(string)", and the end of the data names the keyword that was wanted. C3
  // is BeginArray, the form without a count, which the binary reader refuses.
  const Case cases[] = {
      {qelaxBytes("C0"), 0, "Syntax Error: Reserved(integer) keyword expected"},
      {qelaxBytes("83") + "abc", 1, "Syntax Error: Reserved(string) keyword expected"},
      {"", 0, "Syntax Error: BeginObjectType keyword expected"},
      {"", 1, "Syntax Error: BeginObject keyword expected"},
      {"", 2, "Syntax Error: BeginArray or BeginArraySize keyword expected"},
      {qelaxBytes("C3"), 2, "Syntax Error: Reserved(integer) keyword expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string out = qelaxExpectFatal([&] {
      BinInput in(c.bytes);
      QELAXSymbol name;
      if (c.op == 0) in.reader.readObjectType(name, in.env);
      if (c.op == 1) in.reader.readBeginObject(in.env);
      if (c.op == 2) in.reader.readBeginArray(in.env);
    });
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  // Binary streams carry only announced counts.
  const std::string out = qelaxExpectFatal([] {
    BinInput in("");
    // An array without a count would need this question to find its end. The binary reader
    // requires the count, so the call is refused whatever the data.
    in.reader.atEndArray(in.env);
  });
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos);
}

TEST(QELAXBinStreamTest, AStreamEndingInsideAnObjectIsAMismatch) {
  const std::string out = qelaxExpectFatal([] {
    // The data stops after the first member, at a place where a key is due. That is the end of the
    // input and no read error, so the failure comes from the object, which finds neither its next
    // member nor EndObject.
    BinInput in(qelaxBytes("C1 93") + "QELAXStreamTestPair" + qelaxBytes("C7 81"));
    QELAXObjPtr<QELAXStreamTestPair> p;
    qelaxRead(in.reader, p, in.env);
  });
  EXPECT_NE(out.find("Input keyword does not match expected keyword(s)"), std::string::npos);
}

TEST(QELAXBinStreamTest, WriteFailureIsFatal) {
  std::ostringstream out;
  // The stream is broken before the first write, so even a one-byte number must raise the error.
  out.setstate(std::ios::badbit);
  QELStreamBlobWriter blob(out);
  QELAXBinObjWriter writer(0, blob);
  const std::string printed = qelaxExpectFatal([&] {
    QELAXEnv* env = nullptr;
    writer.writeInteger(5, env);
  });
  EXPECT_NE(printed.find("BLOB I/O Write Error"), std::string::npos);
  EXPECT_EQ(writer.getStatus(), 0);
}

// ---------------------------------------------------------------------------
// Runs of numbers (arrays of double, int, long and unsigned long)
// ---------------------------------------------------------------------------

namespace {

// A mix of values of every encoded length, the range bounds included.
std::vector<int64_t> signedRunValues(size_t n) {
  // The pairs 63 and 64, -64 and -65, and 8191 and 8192 lie on both sides of a change in encoded
  // length. The values around the int limits are for the conversions to narrower cells.
  const int64_t edges[] = {0, 1, -1, 63, 64, -64, -65, 8191, 8192, INT32_MAX, INT32_MIN,
                           int64_t(INT32_MAX) + 1, int64_t(INT32_MIN) - 1, INT64_MAX, INT64_MIN};
  std::vector<int64_t> values(std::begin(edges), std::end(edges));
  // A fixed start gives the same values on each run. It must not be 0, since the shifts and
  // exclusive ors below would then yield 0 for ever.
  uint64_t x = 88172645463325252ull;
  while (values.size() < n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Shifting by 0 to 63 bits spreads the sizes, so that short and long encodings alternate.
    // Unshifted values would nearly all take nine or ten bytes.
    values.push_back(int64_t(x) >> (x % 64));
  }
  return values;
}

// The bytes of the values written one by one.
template <class T>
std::string oneByOne(const std::vector<T>& values) {
  return writeBytes([&](QELAXObjWriter& w, QELAXEnv*& env) {
    for (const T& v : values) w.write(v, env);
  });
}

// The bytes of the run written at once, between two markers that must
// survive the reader's reading ahead.
template <class T>
std::string asRun(const std::vector<T>& values) {
  return writeBytes([&](QELAXObjWriter& w, QELAXEnv*& env) {
    // -7 takes a single byte, so the run starts at offset 1, which is where the comparison with
    // the single values begins.
    w.writeInteger(-7, env);
    w.writeValues(values.data(), int32_t(values.size()), env);
    w.writeString(AX2AscString("end"), env);
  });
}

template <class T>
void expectRunRoundTrip(const std::vector<T>& values) {
  const std::string run = asRun(values);
  const std::string single = oneByOne(values);
  // The markers alone make this true, also for an empty run. It keeps the substr below within the
  // text.
  ASSERT_GT(run.size(), single.size());
  // The run's bytes are the values' bytes one by one.
  EXPECT_EQ(run.substr(1, single.size()), single);
  // Both kinds of source are tried: one that tells how many bytes are left, and one that does not,
  // where the reader cannot plan its blocks from the size.
  for (int unsized = 0; unsized < 2; ++unsized) {
    SCOPED_TRACE(unsized);
    std::istringstream in(run);
    QELStreamBlobReader sized(in);
    UnsizedBlob plain(run);
    QELAXBinObjReader reader(unsized ? static_cast<QELBlobReader&>(plain)
                                     : static_cast<QELBlobReader&>(sized));
    QELAXEnv* env = nullptr;
    int64_t marker = 0;
    reader.readInteger(marker, env);
    EXPECT_EQ(marker, -7);
    std::vector<T> back(values.size());
    reader.readValues(back.data(), int32_t(back.size()), env);
    // Compared as a whole, so that a failure does not print tens of thousands of values.
    EXPECT_TRUE(back == values);
    QELAXSymbol text;
    // A reader that took bytes beyond the run into its block must still hand them out here;
    // otherwise the marker is lost or garbled.
    reader.readString(text, env);
    EXPECT_EQ(std::string(text.text.c_str()), "end");
  }
}

}  // namespace

TEST(QELAXBinStreamTest, RunsOfNumbersAreTheBytesOfTheirValues) {
  // Runs longer than the reader's block, so that values straddle blocks.
  const std::vector<int64_t> wide = signedRunValues(50000);
  std::vector<long> longs(wide.begin(), wide.end());
  // Negative values wrap to large unsigned ones, which adds encodings of the full ten bytes.
  std::vector<unsigned long> unsigneds(wide.begin(), wide.end());
  std::vector<int> ints;
  for (int64_t v : wide) ints.push_back(int(v));
  // Infinities and NaN are left out: a run gives infinities back as the nearest finite bound, and
  // a NaN is unequal even to itself, so the comparison would fail for both.
  std::vector<double> reals = {0.0, -0.0, 1.5, -2.25e300, 4.9e-324, DBL_MAX, -DBL_MAX};
  for (int64_t v : wide) reals.push_back(double(v) / 3.0);
  expectRunRoundTrip(longs);
  expectRunRoundTrip(unsigneds);
  expectRunRoundTrip(ints);
  expectRunRoundTrip(reals);
  // A run of no values must write nothing between the markers and read nothing back.
  expectRunRoundTrip(std::vector<long>{});
  expectRunRoundTrip(std::vector<unsigned long>{5});
}

TEST(QELAXBinStreamTest, RunsKeepTheRangeLimitsOfSingleValues) {
  // 64-bit numbers read into int cells and infinite reals read back as the
  // nearest bound, as one by one.
  const std::vector<long> wide = {int64_t(INT32_MAX) + 5, int64_t(INT32_MIN) - 5, 7};
  const std::string bytes = oneByOne(wide);
  BinInput in(bytes);
  int cells[3] = {0, 0, 0};
  in.reader.readValues(cells, 3, in.env);
  EXPECT_EQ(cells[0], INT32_MAX);
  EXPECT_EQ(cells[1], INT32_MIN);
  EXPECT_EQ(cells[2], 7);

  const double inf = std::numeric_limits<double>::infinity();
  // Here readValues limits the infinities to DBL_MAX and -DBL_MAX, whereas readReal returns them
  // bit for bit.
  const std::vector<double> reals = {inf, -inf, 2.0};
  BinInput realsIn(oneByOne(reals));
  double back[3] = {0, 0, 0};
  realsIn.reader.readValues(back, 3, realsIn.env);
  EXPECT_EQ(back[0], DBL_MAX);
  EXPECT_EQ(back[1], -DBL_MAX);
  EXPECT_EQ(back[2], 2.0);
  const std::vector<double> nan = {std::numeric_limits<double>::quiet_NaN()};
  BinInput nanIn(oneByOne(nan));
  double n = 0;
  nanIn.reader.readValues(&n, 1, nanIn.env);
  // A NaN has no nearest bound and passes through the limits unchanged.
  EXPECT_TRUE(std::isnan(n));
}

TEST(QELAXBinStreamTest, TruncatedOrOverlongRunsAreReadErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    int kind;  // 0 long, 1 unsigned long, 2 double
  };
  // Every case starts with complete values, so the error has to be found in the middle of a run.
  // The short real, for example, has 12 bytes: one whole double and half of the second.
  const Case cases[] = {
      {"ends inside a number", qelaxBytes("81 82 00"), 0},
      {"ends before the last number", qelaxBytes("81 82"), 1},
      {"eleven-byte number", qelaxBytes("81 00 00 00 00 00 00 00 00 00 00 81"), 1},
      {"ten-byte signed number without end", qelaxBytes("81 00 00 00 00 00 00 00 00 00 00"), 0},
      {"short real", std::string(12, '\0'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = qelaxExpectFatal([&] {
      BinInput in(c.bytes);
      // The cells match the counts requested below, 3 integers or 2 reals, each more than its
      // input can supply.
      long l[3];
      unsigned long u[3];
      double d[2];
      if (c.kind == 0) in.reader.readValues(l, 3, in.env);
      if (c.kind == 1) in.reader.readValues(u, 3, in.env);
      if (c.kind == 2) in.reader.readValues(d, 2, in.env);
    });
    EXPECT_NE(out.find(kReadError), std::string::npos) << out;
  }
}

TEST(QELAXBinStreamTest, ArraysWrittenAndReadAsRunsKeepTheirForm) {
  // The array template's form, EndArray and all, whichever way the
  // elements pass.
  QELAXEnv* env = nullptr;
  QELAXArray<unsigned long> nodes;
  QELAXArray<double> values;
  for (int32_t i = 1; i <= 3000; ++i) {
    // The multiples run from 977 to 2931000, so their encodings take two to four bytes and lie at
    // uneven offsets.
    nodes.append((unsigned long)(i) * 977u, env);
    values.append(1.0 / i, env);
  }
  const std::string bytes = writeBytes([&](QELAXObjWriter& w, QELAXEnv*& e) {
    qelaxWrite(w, nodes, e);
    qelaxWrite(w, values, e);
  });
  std::string expected = writeBytes([&](QELAXObjWriter& w, QELAXEnv*& e) {
    w.incDepth();
    // The same form spelled out value by value: count, elements, EndArray. Comparing with it shows
    // that the fast path changes no byte, so either way of writing can be read by the same reader.
    w.writeBeginArray(nodes.getSize(), e);
    for (unsigned long n : nodes) w.write(n, e);
    w.writeKeyword(QELAX_KWD(EndArray), e);
    w.writeBeginArray(values.getSize(), e);
    for (double v : values) w.write(v, e);
    w.writeKeyword(QELAX_KWD(EndArray), e);
  });
  EXPECT_EQ(bytes, expected);
  BinInput in(bytes);
  QELAXArray<unsigned long> nodesBack;
  QELAXArray<double> valuesBack;
  qelaxRead(in.reader, nodesBack, in.env);
  qelaxRead(in.reader, valuesBack, in.env);
  ASSERT_EQ(nodesBack.getSize(), 3000);
  ASSERT_EQ(valuesBack.getSize(), 3000);
  for (int32_t i = 1; i <= 3000; ++i) {
    EXPECT_EQ(nodesBack[i], nodes[i]);
    EXPECT_EQ(valuesBack[i], values[i]);
  }
  nodes.reset(env);
  values.reset(env);
  // These two were filled through the reader's environment pointer, so they are given back through
  // the same one.
  nodesBack.reset(in.env);
  valuesBack.reset(in.env);
}

TEST(QELAXBinStreamTest, TheNullWriterKeepsNothing) {
  // Objects write themselves through it without a sink.
  QELAXNullObjWriter writer(0);
  QELAXEnv* env = nullptr;
  QELAXArray<double> values;
  values.append(1.0, env);
  // The array goes through the same writing steps as with a real sink, and the depth checked below
  // is back at 0 afterwards.
  qelaxWrite(writer, values, env);
  writer.writeString(AX2AscString("x"), env);
  EXPECT_EQ(writer.getStatus(), 1);
  EXPECT_EQ(writer.getDepth(), 0);
  values.reset(env);
}
