// Tests of the string helpers: line reading, buffers, trimming, the
// tokenizer and the number conversions.
#include "qelax_string_manip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "qelax_env.h"

namespace {

// Googletest builds a new fixture object for each test, so no test sees the environment state
// another one left behind.
class StringManipTest : public ::testing::Test {
 protected:
  QELAXEnv env;
  QELAXEnv* e = &env;
};

TEST_F(StringManipTest, ReadLine) {
  // The length is given explicitly and covers the five characters, with the last line left
  // unterminated. That line still counts as a line; only the call after it reports the end with 0
  // and empties the buffer.
  std::istringstream in(std::string("ab\r\nc", 5));
  QELAXArray<char, 0> line;
  ASSERT_EQ(readLine(in, line, e), 1);
  EXPECT_EQ(line.getSize(), 2);
  EXPECT_STREQ(line.getFirstElement(), "ab");
  ASSERT_EQ(readLine(in, line, e), 1);
  EXPECT_EQ(line.getSize(), 1);
  EXPECT_STREQ(line.getFirstElement(), "c");
  EXPECT_EQ(readLine(in, line, e), 0);
  EXPECT_EQ(line.getSize(), 0);

  // An empty line returns 1 with size 0, so callers must tell it from the end of the input by the
  // return value and not by the size. Carriage returns are dropped inside a line too, and the
  // final newline does not start another line.
  std::istringstream blank("\nx\r\ry\n");
  ASSERT_EQ(readLine(blank, line, e), 1);
  EXPECT_EQ(line.getSize(), 0);
  EXPECT_EQ(line.getFirstElement()[0], '\0');
  ASSERT_EQ(readLine(blank, line, e), 1);
  EXPECT_STREQ(line.getFirstElement(), "xy");
  EXPECT_EQ(readLine(blank, line, e), 0);
  line.reset(e);
}

TEST_F(StringManipTest, ReadLineRefusesALineBeyondTheBound) {
  // The index of the buffer is 32 bits: a line of 2 GiB crashed the reader.
  // The bound stops it long before, with the rest of the line unread.
  const size_t bound = size_t(qelaxMaxLineLength);
  QELAXArray<char, 0> line;
  std::istringstream exact(std::string(bound, 'a') + "\nb\n");
  EXPECT_EQ(readLine(exact, line, e), 1);
  EXPECT_EQ(line.getSize(), qelaxMaxLineLength);
  // Two characters beyond the bound, so that an 'a' is still unread even if the reader takes one
  // extra character to notice the excess. The result -1 sets this case apart from the end of the
  // input, and the buffer keeps the first part of the line.
  std::istringstream longer(std::string(bound + 2, 'a') + "\nb\n");
  EXPECT_EQ(readLine(longer, line, e), -1);
  EXPECT_EQ(line.getSize(), qelaxMaxLineLength);
  EXPECT_EQ(line.getFirstElement()[qelaxMaxLineLength], '\0');
  EXPECT_EQ(longer.get(), 'a');  // the rest was not read
  line.reset(e);
}

TEST_F(StringManipTest, CopyToBuffer) {
  // The x cells are sentinels: whatever lies beyond the given width must keep its x. Longer text
  // is cut to the width, and shorter text is filled up with NULs.
  char buf[4] = {'x', 'x', 'x', 'x'};
  copyToBuffer(AX2AscString("abc"), buf, 2);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 'b');
  EXPECT_EQ(buf[2], 'x');  // no NUL added
  copyToBuffer(AX2AscString(""), buf, 2);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '\0');
  EXPECT_EQ(buf[2], 'x');
  copyToBuffer(AX2AscString("z"), buf, 4);
  // Compared as memory, because a string comparison would stop at the first NUL and miss wrong
  // padding after it.
  EXPECT_EQ(std::memcmp(buf, "z\0\0\0", 4), 0);
  copyToBuffer(AX2AscString("z"), nullptr, 4);  // ignored
}

TEST_F(StringManipTest, SymbolsFromTextAndNumbers) {
  QELAXSymbol s("old");
  setSymbolText(s, "name");
  EXPECT_EQ(s.text, "name");
  // Setting the text only marks the hash as stale, and getHash computes it on demand. Code that
  // reads the hash field directly after setSymbolText would see 0.
  EXPECT_EQ(s.hashValid, 0);
  EXPECT_EQ(s.hash, 0u);
  EXPECT_EQ(s.getHash(), QELAXSymbol("name").hash);
  setSymbolText(s, nullptr);
  EXPECT_EQ(s.text, "");

  // The start counts from 0 and the second number is a length: 1 and 3 select "ell". Unlike
  // setSymbolText, this call delivers the hash already computed.
  QELAXSymbol sub = substringToSymbol(AX2AscString("hello"), 1, 3, e);
  EXPECT_EQ(sub.text, "ell");
  EXPECT_EQ(sub.hashValid, 1);
  EXPECT_EQ(sub.hash, QELAXSymbol("ell").hash);
  // A length that runs past the end of the text is cut there instead of failing.
  EXPECT_EQ(extractSubString(AX2AscString("hello"), 3, 10), "lo");

  EXPECT_EQ(toSymbol(int32_t(-42)).text, "-42");
  EXPECT_EQ(toSymbol(0.5).text, "0.5");
  // Doubles are written with six significant digits, so the symbol does not always give back the
  // number: 1234567 becomes 1.23457e+06.
  EXPECT_EQ(toSymbol(1234567.0).text, "1.23457e+06");
  EXPECT_EQ(toSymbol(1.0 / 3.0).text, "0.333333");
  EXPECT_EQ(toSymbol(7).hashValid, 0);

  EXPECT_TRUE(isCharInSet('>', "/>"));
  EXPECT_FALSE(isCharInSet('a', "/>"));
  // The NUL needs its own check because a plain strchr finds the terminator of the set and would
  // report a match.
  EXPECT_FALSE(isCharInSet('\0', "/>"));
  EXPECT_FALSE(isCharInSet('a', nullptr));
}

TEST_F(StringManipTest, TrimBlanks) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"  ab ", "ab"}, Case{"\tx", "x"}, Case{"   ", ""}, Case{"a b", "a b"},
                 Case{"", ""}, Case{" \t a\tb \t", "a\tb"}}) {
    QELAXSymbol s(c.in);
    EXPECT_TRUE(trimBlanks(s, e));
    EXPECT_EQ(s.text, c.out) << "[" << c.in << "]";
    // Catches a hash that still belongs to the text before trimming.
    EXPECT_EQ(s.getHash(), QELAXSymbol(c.out).getHash());
  }
}

TEST_F(StringManipTest, NextTokenBlankModesAndExpectations) {
  // With wanted 0 the call succeeds if no token stands before the delimiter, with 1 if there is
  // one. On success the position rests on the delimiter, not behind it; in "x <tag>" the
  // expectation fails and the position stays at 0, although the token was read.
  struct Case {
    const char* text;
    int32_t mode;
    const char* tokenIn;
    const char* delims;
    int32_t wanted;
    bool result;
    const char* tokenOut;
    int32_t posOut;
  };
  // Mode 0 drops blanks even inside a token, so "a b" gives "ab"; mode 1 trims the ends and keeps
  // inner blanks. Mode 2 depends on the token passed in: if it holds text, a blank ends the scan,
  // so " Tag>" yields nothing at position 0; if it is empty, blanks are skipped and " Ta g>" gives
  // "Tag".
  const Case cases[] = {
      {"  <tag>", 0, "", "<", 0, true, "", 2},
      {"x <tag>", 0, "", "<", 0, false, "x", 0},
      {"Tag attr=\"v\">", 2, "prev", "/>", 1, true, "Tag", 3},
      {"Tag>", 2, "prev", "/>", 1, true, "Tag", 3},
      {" Tag>", 2, "prev", "/>", 1, false, "", 0},
      {" Ta g>", 2, "", "/>", 1, true, "Tag", 5},
      {"a b<", 0, "", "<", 1, true, "ab", 3},
      {" a b <", 1, "", "<", 1, true, "a b", 5},
      {"abc", 1, "", "<", 1, true, "abc", 3},  // the end of the text ends the scan
      {"", 1, "", "<", 1, false, "", 0},
  };
  for (const Case& c : cases) {
    QELAXSymbol token(c.tokenIn);
    int32_t pos = 0;
    bool r = nextToken(AX2AscString(c.text), pos, c.mode, token, c.delims, c.wanted, e);
    EXPECT_EQ(r, c.result) << c.text;
    EXPECT_EQ(token.text, c.tokenOut) << c.text;
    EXPECT_EQ(pos, c.posOut) << c.text;
  }
  // From a position inside the text, and over a line buffer.
  QELAXArray<char, 0> line;
  std::istringstream in("<a>v</a>\n");
  readLine(in, line, e);
  QELAXSymbol token;
  int32_t pos = 3;
  EXPECT_TRUE(nextToken(line, pos, 1, token, "<", 1, e));
  EXPECT_EQ(token.text, "v");
  EXPECT_EQ(pos, 4);
  line.reset(e);
}

TEST_F(StringManipTest, NextTokenWithAnUnknownExpectationIsFatal) {
  QELAXSymbol token;
  int32_t pos = 0;
  // The fatal path prints its message to standard output before it throws an int, so the capture
  // has to begin before the call.
  testing::internal::CaptureStdout();
  EXPECT_THROW(nextToken(AX2AscString("x"), pos, 0, token, "<", 2, e), int);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Function/Feature not yet implemented"), std::string::npos) << out;
}

TEST_F(StringManipTest, NumberConversions) {
  EXPECT_EQ(stringToLong(AX2AscString(" 42abc")), 42);
  EXPECT_EQ(stringToLong(AX2AscString("-17")), -17);
  EXPECT_EQ(stringToLong(AX2AscString("abc")), 0);  // no number: 0
  EXPECT_EQ(stringToLong(AX2AscString("")), 0);
  EXPECT_EQ(stringToLong(AX2AscString("99999999999")), 2147483647);
  // Values out of range are clamped to the 32-bit limits. The lower one is spelled as a difference
  // because 2147483648 does not fit an int literal.
  EXPECT_EQ(stringToLong(AX2AscString("-99999999999")), -2147483647 - 1);
  EXPECT_DOUBLE_EQ(stringToDouble(AX2AscString(" 2.5e3x")), 2500.0);
  EXPECT_EQ(stringToDouble(AX2AscString("x2.5")), 0.0);
  EXPECT_EQ(stringToDouble(AX2AscString("")), 0.0);
}

TEST_F(StringManipTest, ParseLists) {
  QELAXArray<int32_t> longs;
  EXPECT_EQ(parseLongList(AX2AscString("3,1, 4"), longs, e), 3);
  ASSERT_EQ(longs.getSize(), 3);
  // These arrays count from 1, so the first item is at index 1.
  EXPECT_EQ(longs[1], 3);
  EXPECT_EQ(longs[2], 1);
  EXPECT_EQ(longs[3], 4);

  // Items from the first one without a number on are 0, also where the
  // array held values before.
  longs[2] = 77;
  longs[3] = 77;
  EXPECT_EQ(parseLongList(AX2AscString("5,x,6"), longs, e), 3);
  EXPECT_EQ(longs[1], 5);
  EXPECT_EQ(longs[2], 0);
  EXPECT_EQ(longs[3], 0);

  // The number of items is the number of commas plus one, so an empty text is one item with value
  // 0, and "0.5,-1e2,," below has four items, the last two being 0.
  EXPECT_EQ(parseLongList(AX2AscString(""), longs, e), 1);
  ASSERT_EQ(longs.getSize(), 1);
  EXPECT_EQ(longs[1], 0);

  QELAXArray<double> doubles;
  EXPECT_EQ(parseDoubleList(AX2AscString("0.5,-1e2,,"), doubles, e), 4);
  EXPECT_EQ(doubles[1], 0.5);
  EXPECT_EQ(doubles[2], -100.0);
  EXPECT_EQ(doubles[3], 0.0);
  EXPECT_EQ(doubles[4], 0.0);
  longs.reset(e);
  doubles.reset(e);
}

TEST_F(StringManipTest, ReadBoundedLineKeepsAtMostTheLimit) {
  std::istringstream in("ab\nabcdef\nxyz");
  std::string line;
  bool longer = false;
  bool endMet = false;
  ASSERT_TRUE(readBoundedLine(in, 4, line, longer, endMet));
  EXPECT_EQ(line, "ab");
  EXPECT_FALSE(longer);
  EXPECT_FALSE(endMet);
  // Beyond the limit: the first characters are kept, the rest skipped.
  ASSERT_TRUE(readBoundedLine(in, 4, line, longer, endMet));
  EXPECT_EQ(line, "abcd");
  EXPECT_TRUE(longer);
  ASSERT_TRUE(readBoundedLine(in, 4, line, longer, endMet));
  // Getting the third line here shows that the previous call also consumed the skipped "ef" and
  // its newline.
  EXPECT_EQ(line, "xyz");
  EXPECT_TRUE(endMet);
  // Without skipping, the reader stops at the limit instead of reading on
  // to the line's end.
  std::istringstream rest("abcdef\n");
  ASSERT_TRUE(readBoundedLine(rest, 2, line, longer, endMet, false));
  EXPECT_EQ(line, "ab");
  EXPECT_TRUE(longer);
  // The flag was true after the last call on the other stream, so this also shows that it is set
  // anew by each of these calls.
  EXPECT_FALSE(endMet);
}

TEST_F(StringManipTest, ReadNodeNumberDetectsTheBaseAndRefusesSignsAndOverflow) {
  // The prefix selects the base: 0x1F is 16 + 15 = 31 and 017 is 8 + 7 = 15. The end counts
  // skipped blanks and a plus sign, hence 5 for " \t+42". Minus signs need an explicit refusal
  // because strtoull accepts "-1" and wraps it to the largest value, which is itself a valid
  // number here.
  const struct {
    std::string text;
    bool ok;
    uint64_t value;
    size_t end;  // characters read
  } cases[] = {
      {"12", true, 12, 2},
      {"0x1F,0.5", true, 31, 4},
      {"0X1f", true, 31, 4},
      {"017", true, 15, 3},
      {"09", true, 0, 1},  // octal: the 9 is no digit of it
      {"0", true, 0, 1},
      {" \t+42 rest", true, 42, 5},
      {"18446744073709551615", true, 18446744073709551615ull, 20},
      {"18446744073709551616", false, 0, 0},
      {"-1", false, 0, 0},
      {" -1", false, 0, 0},
      {"", false, 0, 0},
      {"x1", false, 0, 0},
      {"+", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with a value that no case expects, so a refused text must really set the value to 0.
    // It must also set the end to the start of the text, which gives the difference of 0 below.
    uint64_t value = 99;
    const char* end = nullptr;
    EXPECT_EQ(readNodeNumber(c.text.c_str(), value, end), c.ok);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(size_t(end - c.text.c_str()), c.end);
  }
}

}  // namespace
