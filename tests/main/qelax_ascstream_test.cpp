// The ASCII object stream: the writer's text, the reader's tokenizer and
// conversions, and its failures.
#include "qelax_ascstream.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "qelax_streamtest.h"
#include "qelax_streamtest_classes.h"

namespace {

// Drives the ASCII object writer and reader over in-memory string streams. Writer tests pass a
// lambda to writeText, which lets the writer go out of scope before it takes the text, and then
// compare that text exactly, spaces and line breaks included. Reader tests wrap their text in a
// TextInput and check the values, tokens and states that come out; some tests feed written text
// back to a reader. Syntax errors and write failures are fatal, so those calls run inside
// qelaxExpectFatal, whose returned text is searched for the message.
template <class F>
std::string writeText(F body, int32_t mode = 0) {
  std::ostringstream out;
  {
    QELAXAsciiStreamWriter writer(out, mode);
    QELAXEnv* env = nullptr;
    body(writer, env);
  }
  return out.str();
}

// Members are initialised in the order of their declaration, so in has to stay above reader, whose
// constructor is given it. The env pointer starts null and is passed to each reader call.
struct TextInput {
  explicit TextInput(const std::string& text) : in(text), reader(in) {}
  std::istringstream in;
  QELAXAsciiStreamReader reader;
  QELAXEnv* env = nullptr;
};

// Returns a reference into a static table, so the key stays valid after the call. A name that is
// not listed yields the first entry, ivValue; a test that needs another key has to add it to the
// table.
const QELAXMemberKey& key(const char* name) {
  // The two numbers are the class level and the member index; the word <2,1 in the Tokens test
  // matches ivValue through them.
  static QELAXMemberKey keys[] = {
      QELAXMemberKey("ivValue", 2, 1, QELAXMemberKey::rootLastMemberKey()),
      QELAXMemberKey("ivObjectTable", 1, 1, QELAXMemberKey::rootLastMemberKey()),
  };
  for (const QELAXMemberKey& k : keys)
    if (k.nameEquals(name)) return k;
  return keys[0];
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

TEST(QELAXAsciiStreamTest, MemberAtDepthOne) {
  const std::string s = writeText([](QELAXObjWriter& w, QELAXEnv*& env) {
    w.incDepth();
    w.writeKeyword(key("ivValue"), env);
    w.writeInteger(3, env);
  });
  // A member keyword opens a new line indented by four spaces per depth, and its value follows on
  // the same line after one space.
  EXPECT_EQ(s, "\n    ivValue 3");
}

TEST(QELAXAsciiStreamTest, IndentedObjectWithArray) {
  const std::string s = writeText([](QELAXObjWriter& w, QELAXEnv*& env) {
    w.incDepth();
    w.writeBeginObject(env);
    w.writeKeyword(key("ivObjectTable"), env);
    w.incDepth();
    w.writeBeginArray(2, env);
    w.writeString(AX2AscString("a"), env);
    w.writeString(AX2AscString("b"), env);
    // EndArray has to be written before the depth is lowered, so that it lines up with
    // BeginArraySize at six spaces. EndObject follows at depth 1 and gets two.
    w.writeKeyword(QELAX_KWD(EndArray), env);
    w.decDepth();
    w.writeKeyword(QELAX_KWD(EndObject), env);
    w.decDepth();
  });
  EXPECT_EQ(s,
            "\n  BeginObject\n    ivObjectTable\n      BeginArraySize -2 \"a\" \"b\"\n"
            "      EndArray\n  EndObject");
}

TEST(QELAXAsciiStreamTest, StructuralIndentation) {
  struct Row {
    int depth;
    const char* text;
  };
  // Structural keywords sit two spaces left of the members at the same depth: 4 * depth - 2, so 6
  // at depth 2 and 10 at depth 3. Depth 0 would give a negative indent and uses 2, as depth 1
  // does.
  const Row rows[] = {{0, "\n  BeginObject"}, {1, "\n  BeginObject"}, {2, "\n      BeginObject"},
                      {3, "\n          BeginObject"}};
  for (const Row& row : rows) {
    const std::string s = writeText([&](QELAXObjWriter& w, QELAXEnv*& env) {
      for (int i = 0; i < row.depth; ++i) w.incDepth();
      w.writeBeginObject(env);
    });
    EXPECT_EQ(s, row.text) << row.depth;
  }
}

// The layout that the templates produce through this writer: a member
// holding an owned object, then a member holding an array of objects held
// by value, each element framed at the next depth.
TEST(QELAXAsciiStreamTest, OwnedObjectAndArrayLayoutThroughTheTemplates) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXStreamTestPair> pair;
  QELAX_NEW_OBJECT(QELAXStreamTestPair, pair, env);
  // Sets the base member to a value that must show in the text. The array element below leaves its
  // own ivBaseTag alone and is written without that member.
  pair->ivBaseTag = 4;
  QELAXArray<QELAXStreamTestPair> pairs(1, env);
  pairs[1].ivA = 7;
  const std::string s = writeText([&](QELAXObjWriter& w, QELAXEnv*& e) {
    qelaxWrite(w, key("ivValue"), pair, e);
    qelaxWrite(w, key("ivObjectTable"), pairs, e);
    // Each template call must undo the depth it added, or later members would be indented too far.
    EXPECT_EQ(w.getDepth(), 0);
  });
  // The owned object is written with its class name, which the reader needs to create it. An
  // element held by value has its type fixed by the array and opens with a plain BeginObject.
  EXPECT_EQ(s,
            "\nivValue"
            "\n  BeginObjectType QELAXStreamTestPair"
            "\n    ivBaseTag 4"
            "\n    ivA 1"
            "\n    ivB -1"
            "\n  EndObject"
            "\nivObjectTable"
            "\n  BeginArraySize -1"
            "\n      BeginObject"
            "\n        ivA 7"
            "\n        ivB -1"
            "\n      EndObject"
            "\n  EndArray");
  // And back: the negated count reads as a capacity hint up to EndArray.
  std::istringstream in(s);
  QELAXAsciiStreamReader reader(in);
  QELAXObjPtr<QELAXStreamTestPair> pairBack;
  QELAXArray<QELAXStreamTestPair> pairsBack;
  // The reads follow the order of the text, each matching the next keyword in the stream against
  // its key.
  ASSERT_TRUE(qelaxRead(reader, key("ivValue"), pairBack, env));
  ASSERT_TRUE(qelaxRead(reader, key("ivObjectTable"), pairsBack, env));
  ASSERT_NE(pairBack.get(), nullptr);
  EXPECT_EQ(pairBack->ivBaseTag, 4);
  ASSERT_EQ(pairsBack.getSize(), 1);
  EXPECT_EQ(pairsBack[1].ivA, 7);
  EXPECT_EQ(reader.getDepth(), 0);
  pairs.reset(env);
  pairsBack.reset(env);
}

TEST(QELAXAsciiStreamTest, AnnouncedCountsReserveNoMoreThanTheInputHolds) {
  // A count read from the text is not trusted to size the array: a hint of
  // two thousand million elements before one element reserves room for at
  // most what the rest of the input can hold, and an exact count beyond it
  // is read element by element (and fails at the end of the input).
  QELAXEnv* env = nullptr;
  const std::string text = "\nivValue\n  BeginArraySize -2000000000 5\n  EndArray";
  std::istringstream in(text);
  QELAXAsciiStreamReader reader(in);
  QELAXArray<int32_t> values;
  ASSERT_TRUE(qelaxRead(reader, key("ivValue"), values, env));
  ASSERT_EQ(values.getSize(), 1);
  EXPECT_EQ(values[1], 5);
  // The text length is a generous limit, as each element takes at least one character.
  EXPECT_LE(values.getCapacity(), int32_t(text.size()));
  values.reset(env);
  const std::string out = qelaxExpectFatal([] {
    QELAXEnv* e = nullptr;
    // Without the minus sign the count is exact, so after 5 another integer is asked for, and the
    // word EndArray stands in its place.
    TextInput exact("\nivValue\n  BeginArraySize 2000000000 5\n  EndArray");
    QELAXArray<int32_t> a;
    qelaxRead(exact.reader, key("ivValue"), a, e);
  });
  EXPECT_NE(out.find("Syntax Error: integer expected"), std::string::npos) << out;
}

TEST(QELAXAsciiStreamTest, ArrayOpeningByMode) {
  // Of the modes tried, just mode 1 leaves the count out. The others write it negated, which marks
  // it as a hint, and a count of 0 stays 0.
  const auto opening = [](int32_t count, int32_t mode) {
    return writeText([&](QELAXObjWriter& w, QELAXEnv*& env) { w.writeBeginArray(count, env); },
                     mode);
  };
  EXPECT_EQ(opening(3, 0), "\n  BeginArraySize -3");
  EXPECT_EQ(opening(3, 2), "\n  BeginArraySize -3");
  EXPECT_EQ(opening(3, 3), "\n  BeginArraySize -3");
  EXPECT_EQ(opening(3, 1), "\n  BeginArray");
  EXPECT_EQ(opening(0, 0), "\n  BeginArraySize 0");
}

TEST(QELAXAsciiStreamTest, ValuesOnTheCurrentLine) {
  const std::string s = writeText([](QELAXObjWriter& w, QELAXEnv*& env) {
    w.writeKeyword(key("ivValue"), env);
    // An empty type name is written as NULLPTR on the current line, while the named type further
    // down opens a line of its own.
    w.writeObjectType(AX2AscString(), env);
    w.writeBool(true, env);
    w.writeBool(false, env);
    // The extreme values show that neither integer passes through a double or a narrower type on
    // its way to the text.
    w.writeUnsigned(UINT64_MAX, env);
    w.writeInteger(INT64_MIN, env);
    w.writeReal(0.5, env);
    w.writeString(AX2AscString(), env);
    w.incDepth();
    w.writeObjectType(AX2AscString("QELAXObject"), env);
  });
  EXPECT_EQ(s,
            "\nivValue NULLPTR true false 18446744073709551615 -9223372036854775808 0.5 \"\"\n"
            "  BeginObjectType QELAXObject");
}

TEST(QELAXAsciiStreamTest, Escapes) {
  const std::string s = writeText([](QELAXObjWriter& w, QELAXEnv*& env) {
    w.writeString(AX2AscString("\"\na"), env);
    w.writeChar('\'', env);
    w.writeChar('^', env);
    w.writeChar('\\', env);
    w.writeChar('\0', env);
    // A byte that needs a caret escape is written as ^ and the byte plus 0x40, modulo 256. Newline
    // 0x0A becomes ^J, 0x80 becomes ^ and 0xC0, and 0xC0 wraps round to ^ and a NUL byte.
    w.writeChar(static_cast<char>(0x80), env);
    w.writeChar(static_cast<char>(0xC0), env);
  });
  // The NUL is appended as a separate char because a std::string built from a literal ends at the
  // first NUL.
  EXPECT_EQ(s, std::string(" \"\\\"^Ja\" '\\'' '\\^' '\\\\' '^@' '^\xC0' '^") + '\0' + "'");
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

TEST(QELAXAsciiStreamTest, EveryByteReadsBackAsWritten) {
  // Characters and strings, including the bytes 0x80-0xFF whose escapes
  // carry bytes below 0x40.
  std::string all;
  // Starts at 1 because the string is handed over as a C string, which a NUL would end. Byte 0 is
  // covered by the single characters below.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string s = writeText([&](QELAXObjWriter& w, QELAXEnv*& env) {
    for (int b = 0; b < 256; ++b) w.writeChar(static_cast<char>(b), env);
    w.writeString(AX2AscString(all.c_str()), env);
  });
  TextInput in(s);
  for (int b = 0; b < 256; ++b) {
    char c = 0;
    in.reader.readChar(c, in.env);
    // The cast keeps bytes from 0x80 up at 128 to 255 where char is signed; otherwise they would
    // compare as negative numbers.
    EXPECT_EQ(static_cast<unsigned char>(c), b);
  }
  QELAXSymbol back;
  in.reader.readString(back, in.env);
  EXPECT_EQ(std::string(back.text.c_str()), all);
}

TEST(QELAXAsciiStreamTest, Bools) {
  const char* const trueWords[] = {"true", "True", "TRUE", "yes", "Yes", "YES", "1"};
  const char* const falseWords[] = {"false", "False", "FALSE", "no", "No", "NO", "0"};
  for (const char* w : trueWords) {
    TextInput in(w);
    // Starts from the opposite value, so a read that left the variable untouched would fail. The
    // loop over the false words does the same.
    bool b = false;
    in.reader.read(b, in.env);
    EXPECT_TRUE(b) << w;
  }
  for (const char* w : falseWords) {
    TextInput in(w);
    bool b = true;
    in.reader.read(b, in.env);
    EXPECT_FALSE(b) << w;
  }
  const std::string out = qelaxExpectFatal([] {
    TextInput in("maybe");
    uint8_t b = 0;
    in.reader.readBool(b, in.env);
  });
  EXPECT_NE(out.find("Syntax Error: bool expected"), std::string::npos);
}

TEST(QELAXAsciiStreamTest, IntegerWords) {
  struct Row {
    const char* word;
    int64_t value;
  };
  // Fractions are cut toward zero and values out of range stop at the nearest limit, as the
  // infinities do. 9007199254740993 is 2^53 + 1, which a double would round to ...992, so a whole
  // number must not be parsed through one.
  const Row rows[] = {
      {"1e3", 1000},
      {"-infinity", INT64_MIN},
      {"infinity", INT64_MAX},
      {"+infinity", INT64_MAX},
      {"inf", INT64_MAX},
      {"-inf", INT64_MIN},
      {"2.9", 2},
      {"-2.9", -2},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9007199254740993", 9007199254740993LL},  // not a double
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
      {"1e300", INT64_MAX},
      {"+17", 17},
  };
  for (const Row& row : rows) {
    TextInput in(row.word);
    int64_t v = 0;
    in.reader.readInteger(v, in.env);
    EXPECT_EQ(v, row.value) << row.word;
  }
}

TEST(QELAXAsciiStreamTest, UnsignedWords) {
  struct Row {
    const char* word;
    uint64_t value;
  };
  // Negative words give 0, and 2^64 in the second row stops at the maximum. The last word lies 59
  // below 2^64, where doubles are 2048 apart, so it survives only if it is parsed as an integer.
  const Row rows[] = {
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", UINT64_MAX},
      {"-5", 0},
      {"-infinity", 0},
      {"infinity", UINT64_MAX},
      {"inf", UINT64_MAX},
      {"2.9", 2},
      {"-2.9", 0},
      {"1e30", UINT64_MAX},
      {"18446744073709551557", 18446744073709551557ULL},
  };
  for (const Row& row : rows) {
    TextInput in(row.word);
    // Starts at 1 so that the rows expecting 0 prove that the value was written.
    uint64_t v = 1;
    in.reader.readUnsigned(v, in.env);
    EXPECT_EQ(v, row.value) << row.word;
  }
}

TEST(QELAXAsciiStreamTest, RealWords) {
  const double inf = std::numeric_limits<double>::infinity();
  // The writer prints infinities and NaN as the stream does; they read back.
  const std::string s = writeText([&](QELAXObjWriter& w, QELAXEnv*& env) {
    w.writeReal(inf, env);
    w.writeReal(-inf, env);
    w.writeReal(std::numeric_limits<double>::quiet_NaN(), env);
  });
  // One reader takes all the words, so the reads below have to keep their order: first the three
  // written values, then the four appended here.
  TextInput in(s + " infinity -infinity 2.5e-3 -0");
  double d = 0;
  in.reader.readReal(d, in.env);
  EXPECT_EQ(d, inf);
  in.reader.readReal(d, in.env);
  EXPECT_EQ(d, -inf);
  in.reader.readReal(d, in.env);
  EXPECT_TRUE(std::isnan(d));
  in.reader.readReal(d, in.env);
  // The spelled-out word infinity reads as the largest finite double, unlike the inf that the
  // writer prints, which reads as a true infinity.
  EXPECT_EQ(d, DBL_MAX);
  in.reader.readReal(d, in.env);
  EXPECT_EQ(d, -DBL_MAX);
  in.reader.readReal(d, in.env);
  EXPECT_EQ(d, 2.5e-3);
  in.reader.readReal(d, in.env);
  // -0 equals 0, so the sign has to be checked separately.
  EXPECT_TRUE(d == 0 && std::signbit(d));
}

TEST(QELAXAsciiStreamTest, NumbersThatAreNotNumbersAreSyntaxErrors) {
  struct Row {
    const char* text;
    int op;  // 0 integer, 1 unsigned, 2 real
    const char* message;
  };
  // The whole word has to be a number, so a valid start as in 12abc or 0x10 is not enough. Quoted
  // text is refused even if it holds digits, and empty input fails like a wrong word. nan is
  // refused for integers although readReal accepts it.
  const Row rows[] = {
      {"abc", 0, "Syntax Error: integer expected"},
      {"12abc", 0, "Syntax Error: integer expected"},
      {"nan", 0, "Syntax Error: integer expected"},
      {"\"5\"", 0, "Syntax Error: integer expected"},
      {"0x10", 1, "Syntax Error: unsigned integer expected"},
      {"", 1, "Syntax Error: unsigned integer expected"},
      {"1.5.5", 2, "Syntax Error: QELAXReal expected"},
      {"'x'", 2, "Syntax Error: QELAXReal expected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string out = qelaxExpectFatal([&] {
      TextInput in(row.text);
      int64_t i = 0;
      uint64_t u = 0;
      double d = 0;
      if (row.op == 0) in.reader.readInteger(i, in.env);
      if (row.op == 1) in.reader.readUnsigned(u, in.env);
      if (row.op == 2) in.reader.readReal(d, in.env);
    });
    EXPECT_NE(out.find(row.message), std::string::npos) << out;
  }
}

TEST(QELAXAsciiStreamTest, Tokens) {
  // A bare number is compared as a key code, so 7 matches the first key although the name
  // ivAnything is not in the text.
  TextInput in("7 <2,1 ivValue <1");
  EXPECT_TRUE(in.reader.keywordMatches(
      QELAXMemberKey("ivAnything", 5, 1, QELAXMemberKey::rootLastMemberKey()), in.env));
  // Drops the current token, so that the next match takes the next word from the stream.
  in.reader.setState(QELAXObjReader::kNoToken);
  EXPECT_TRUE(in.reader.keywordMatches(key("ivValue"), in.env));  // level 2, index 1
  in.reader.setState(QELAXObjReader::kNoToken);
  EXPECT_TRUE(in.reader.keywordMatches(key("ivValue"), in.env));  // by name
  in.reader.setState(QELAXObjReader::kNoToken);
  // A truncated level-and-index word stays inside the word.
  EXPECT_FALSE(in.reader.keywordMatches(key("ivValue"), in.env));
  EXPECT_EQ(in.reader.getTokenKind(), QELAXObjReader::kTokenLevelIndex);
  // The word <1 ends before a comma, so the level is read as 1 and the index is left at 0.
  EXPECT_EQ(in.reader.getCurrentToken().classLevel(), 1);
  EXPECT_EQ(in.reader.getCurrentToken().memberIndex(), 0);
  in.reader.setState(QELAXObjReader::kNoToken);
  EXPECT_FALSE(in.reader.keywordMatches(key("ivValue"), in.env));
  // Running out of words while matching a keyword is not an error: the match fails and the state
  // tells why.
  EXPECT_EQ(in.reader.getState(), QELAXObjReader::kEndOfInput);

  // Code 0 is not accepted as a keyword; it is fatal and not just a mismatch.
  const std::string zero = qelaxExpectFatal([] {
    TextInput in("0");
    in.reader.keywordMatches(QELAX_KWD(EndObject), in.env);
  });
  EXPECT_NE(zero.find("Syntax Error: keyword expected"), std::string::npos);
  // The text inside the quotes is a real member name, but a quoted string is never taken for a
  // keyword.
  const std::string quoted = qelaxExpectFatal([] {
    TextInput in("\"ivValue\"");
    in.reader.keywordMatches(QELAX_KWD(EndObject), in.env);
  });
  EXPECT_NE(quoted.find("Syntax Error: token expected"), std::string::npos);
  // A huge code is the largest code, not an overflow.
  TextInput huge("99999999999999999999");
  EXPECT_FALSE(huge.reader.keywordMatches(QELAX_KWD(EndObject), huge.env));
  EXPECT_EQ(huge.reader.getCurrentToken().code(), INT32_MAX);
}

TEST(QELAXAsciiStreamTest, Structures) {
  TextInput in("BeginArraySize -3 BeginArray NULLPTR BeginObjectType QELAXObject BeginObject");
  // The count is returned as written, with its sign. A BeginArray without a count returns -1.
  EXPECT_EQ(in.reader.readBeginArray(in.env), -3);
  EXPECT_EQ(in.reader.readBeginArray(in.env), -1);
  // Starts with a name so that NULLPTR can be seen to empty it.
  QELAXSymbol name("x");
  in.reader.readObjectType(name, in.env);
  EXPECT_EQ(name.text.length(), 0u);
  in.reader.readObjectType(name, in.env);
  EXPECT_EQ(std::string(name.text.c_str()), "QELAXObject");
  in.reader.readBeginObject(in.env);

  TextInput pending("\"a\" EndArray");
  // atEndArray looks at the next token without using it up: the string can still be read
  // afterwards, and the EndArray it finds later is still there for keywordMatches.
  EXPECT_FALSE(pending.reader.atEndArray(pending.env));
  QELAXSymbol a;
  pending.reader.readString(a, pending.env);
  EXPECT_EQ(std::string(a.text.c_str()), "a");
  EXPECT_TRUE(pending.reader.atEndArray(pending.env));
  EXPECT_TRUE(pending.reader.keywordMatches(QELAX_KWD(EndArray), pending.env));
}

TEST(QELAXAsciiStreamTest, SyntaxErrors) {
  struct Row {
    const char* text;
    // Selects the reader call in the switch below. Values 0 and 1 make the same call; 7 and 8 call
    // the reporting functions directly, without reading the text first.
    int op;
    const char* message;
  };
  // Literals that the input cuts off, even right after a backslash, get their own message, apart
  // from tokens of the wrong kind. Empty input is fatal for atEndArray, so a loop over the
  // elements of a truncated array cannot run on.
  const Row rows[] = {
      {"'ab'", 0, "Invalid syntax for single char"},
      {"'a", 0, "Cannot read from input stream while parsing char"},
      {"'\\", 0, "Cannot read from input stream while parsing char"},
      {"\"abc", 0, "Cannot read from input stream while parsing string"},
      {"\"abc\\", 0, "Cannot read from input stream while parsing string"},
      {"word", 1, "Syntax Error: char expected"},
      {"'c'", 2, "Syntax Error: string expected"},
      {"", 2, "Syntax Error: string expected"},
      {"Begin", 3, "Syntax Error: BeginObjectType keyword expected"},
      {"BeginObjectType \"T\"", 3, "Syntax Error: object type expected"},
      {"BeginObjectType", 3, "Syntax Error: object type expected"},
      {"EndObject", 4, "Syntax Error: BeginObject keyword expected"},
      {"\"x\"", 5, "Syntax Error: BeginArray keyword expected"},
      {"Array", 5, "Syntax Error: BeginArray or BeginArraySize keyword expected"},
      {"", 6, "Syntax Error: EndArray keyword expected"},
      {"x", 7, "Input keyword does not match expected keyword(s)"},
      {"x", 8, "Input object type does not match known object types"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string out = qelaxExpectFatal([&] {
      TextInput in(row.text);
      QELAXSymbol s;
      char c = 0;
      switch (row.op) {
        case 0: in.reader.readChar(c, in.env); break;
        case 1: in.reader.readChar(c, in.env); break;
        case 2: in.reader.readString(s, in.env); break;
        case 3: in.reader.readObjectType(s, in.env); break;
        case 4: in.reader.readBeginObject(in.env); break;
        case 5: in.reader.readBeginArray(in.env); break;
        case 6: in.reader.atEndArray(in.env); break;
        case 7: in.reader.reportKeywordMismatch(in.env); break;
        case 8: in.reader.reportUnknownObjectType(s, in.env); break;
      }
    });
    EXPECT_NE(out.find(row.message), std::string::npos) << out;
  }
}

TEST(QELAXAsciiStreamTest, WriteFailureIsFatal) {
  std::ostringstream out;
  // With badbit set each insertion into the stream fails, so the first value written already meets
  // the error.
  out.setstate(std::ios::badbit);
  QELAXAsciiStreamWriter writer(out, 0);
  const std::string printed = qelaxExpectFatal([&] {
    QELAXEnv* env = nullptr;
    writer.writeBool(true, env);
  });
  EXPECT_NE(printed.find("ASCII Stream Write Error"), std::string::npos);
  EXPECT_EQ(writer.getStatus(), 0);
}

TEST(QELAXAsciiStreamTest, TokenBufferIsChargedAndReleased) {
  // A real environment is needed here because the byte count is kept in it.
  QELAXEnv env;
  QELAXEnv* e = &env;
  const int64_t before = env.ivAllocatedBytes;
  {
    TextInput in("\"a long enough string\"");
    QELAXSymbol s;
    // Passes e and not in.env, which is null, so that the memory is charged to the environment
    // being watched.
    in.reader.readString(s, e);
    EXPECT_GT(env.ivAllocatedBytes, before);
  }
  // The reader and the symbol were destroyed at the closing brace, and the count must be back at
  // its exact starting value.
  EXPECT_EQ(env.ivAllocatedBytes, before);
}

TEST(QELAXAsciiStreamTest, TheEndIsReportedAgain) {
  TextInput in("x");
  // This first mismatch comes from the word x itself. The later ones come from the end of the
  // input, which the state check tells apart, and dropping the token there must not make the
  // reader fail or find a word.
  EXPECT_FALSE(in.reader.keywordMatches(QELAX_KWD(EndObject), in.env));
  in.reader.setState(QELAXObjReader::kNoToken);
  EXPECT_FALSE(in.reader.keywordMatches(QELAX_KWD(EndObject), in.env));
  EXPECT_EQ(in.reader.getState(), QELAXObjReader::kEndOfInput);
  in.reader.setState(QELAXObjReader::kNoToken);
  EXPECT_FALSE(in.reader.keywordMatches(QELAX_KWD(EndObject), in.env));
  EXPECT_EQ(in.reader.getState(), QELAXObjReader::kEndOfInput);
}
