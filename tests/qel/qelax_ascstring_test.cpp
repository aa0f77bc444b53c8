/*
 * Checks a growable character string by its text, its length and the capacity of its buffer, which
 * also shows when a buffer is kept, grown or freed. A replacement of the global array new fails
 * while gFailArrayNew is set; the FailArrayNew guard sets the flag for a scope, so failed growth
 * can be provoked inside a test. Failed checks in the string class print on standard output and
 * then go on or throw. captured() collects that output and the tests search it for the line built
 * by checkLine(). The flag affects array allocations in the whole program, so a guard's scope
 * should hold little beyond the operations under test.
 */
#include "qelax_ascstring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <string>

#include "qelax_support.h"

// Array new can be made to fail on demand, so that a string that cannot
// grow can be observed. The string class allocates its buffers with it.
namespace {
// Atomic because the replaced operator serves the whole program, including threads the test does
// not control.
std::atomic<bool> gFailArrayNew{false};
}

void* operator new[](std::size_t n) {
  if (gFailArrayNew.load()) throw std::bad_alloc();
  // A request for 0 bytes must still give a non-null pointer, and malloc(0) may return null, so at
  // least 1 byte is asked for.
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Memory from the operator above comes from malloc, so it must go back through free. The sized
// form below is needed too, since the compiler may call either one.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Makes array new fail for the life of the object. The destructor clears the flag even when an
// exception leaves the scope, so later tests can allocate again.
struct FailArrayNew {
  FailArrayNew() { gFailArrayNew = true; }
  ~FailArrayNew() { gFailArrayNew = false; }
};

// Copies up to the first NUL, so comparisons see the text and not the rest of the buffer.
std::string str(const AX2AscString& s) { return std::string(s.c_str()); }

// Runs f and returns what it printed on standard output.
template <typename F>
std::string captured(F f) {
  // Captures cannot be nested: each must be fetched before another starts, so f must not call
  // captured() itself.
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Only the fixed part of a report; the line number and file name follow it on the next line.
// Callers therefore search the output for it instead of comparing the whole.
std::string checkLine(const std::string& text) { return "*** ERROR: String Assert Failed: " + text + "\n"; }

TEST(AX2AscString, EmptyConstructionsHoldNoBuffer) {
  const char* nullText = nullptr;
  const AX2AscString forms[] = {AX2AscString(), AX2AscString(""), AX2AscString(nullText),
                                AX2AscString(reinterpret_cast<const signed char*>("")),
                                AX2AscString(reinterpret_cast<const unsigned char*>(nullText)),
                                AX2AscString('\0')};
  // Emptied by assignment, so it still has its buffer. It must equal the strings without one,
  // which means comparison goes by text alone.
  AX2AscString emptyWithBuffer("abc");
  emptyWithBuffer = AX2AscString();
  for (const AX2AscString& s : forms) {
    EXPECT_EQ(s.capacity(), 0);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_STREQ(s.c_str(), "");
    // All strings without a buffer point at one shared empty text, so c_str() can be used without
    // a null check.
    EXPECT_EQ(s.c_str(), AX2AscString::emptyText);
    EXPECT_TRUE(s == AX2AscString());
    EXPECT_TRUE(s == emptyWithBuffer);
    EXPECT_TRUE(emptyWithBuffer == s);
    EXPECT_TRUE(s == "");
    // A null pointer compares like the empty text.
    EXPECT_TRUE(s == static_cast<const char*>(nullptr));
  }
}

TEST(AX2AscString, TextConstructionForms) {
  EXPECT_EQ(str(AX2AscString("hello")), "hello");
  EXPECT_EQ(str(AX2AscString(reinterpret_cast<const signed char*>("sig"))), "sig");
  EXPECT_EQ(str(AX2AscString(reinterpret_cast<const unsigned char*>("uns"))), "uns");
  EXPECT_EQ(str(AX2AscString('x')), "x");
  EXPECT_EQ(str(AX2AscString(static_cast<signed char>('y'))), "y");
  EXPECT_EQ(str(AX2AscString(static_cast<unsigned char>('z'))), "z");
  AX2AscString h("hello");
  EXPECT_EQ(h.length(), 5u);
  // The capacity includes the terminating NUL: 5 + 1.
  EXPECT_EQ(h.capacity(), 6);
  AX2AscString copy(h);
  EXPECT_TRUE(copy == h);
  EXPECT_NE(copy.c_str(), h.c_str());  // deep copy
}

TEST(AX2AscString, NumberConstructors) {
  struct Case {
    AX2AscString value;
    const char* text;
  };
  // The argument's type picks the constructor: a literal 0 is the number and gives "0", not a null
  // text. Doubles print with up to 15 significant digits, so 0.1 stays "0.1" and a third has
  // fifteen 3s.
  const Case cases[] = {
      {AX2AscString(0), "0"},
      {AX2AscString(-5), "-5"},
      {AX2AscString(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {AX2AscString(4294967295u), "4294967295"},
      {AX2AscString(static_cast<uint32_t>(7)), "7"},
      {AX2AscString(static_cast<short>(-1)), "-1"},
      {AX2AscString(static_cast<unsigned short>(65535)), "65535"},
      {AX2AscString(0.1), "0.1"},
      {AX2AscString(1.0 / 3.0), "0.333333333333333"},
      {AX2AscString(1e300), "1e+300"},  // the constructor does not clamp
      {AX2AscString(1e-120), "1e-120"},
      {AX2AscString(-2.5), "-2.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(str(c.value), c.text);
}

TEST(AX2AscString, AssigningEmptyKeepsBuffer) {
  AX2AscString s("abc");
  ASSERT_EQ(s.capacity(), 4);
  s = AX2AscString("");
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.capacity(), 4);
  EXPECT_STREQ(s.c_str(), "");
  // A single character goes into the buffer kept from "abc".
  s = 'q';
  EXPECT_EQ(str(s), "q");
  EXPECT_EQ(s.capacity(), 4);
  // Assigning the NUL character empties the text instead of storing a character.
  s = '\0';
  EXPECT_EQ(s.length(), 0u);
  // With a null source the count is ignored: nothing is read and the buffer does not change.
  s.assign(nullptr, 3);
  EXPECT_EQ(s.capacity(), 4);
  s.release();
  EXPECT_EQ(s.capacity(), 0);
  EXPECT_EQ(s.c_str(), AX2AscString::emptyText);
}

TEST(AX2AscString, AssignCopiesUpToCountOrNul) {
  AX2AscString s;
  s.assign("abcdef", 3);
  EXPECT_EQ(str(s), "abc");
  // The buffer is sized for the count plus the NUL, 3 + 1.
  EXPECT_EQ(s.capacity(), 4);
  s.assign("xy", 10);  // stops at the source's NUL; buffer sized by the count
  EXPECT_EQ(str(s), "xy");
  EXPECT_EQ(s.length(), 2u);
  EXPECT_EQ(s.capacity(), 11);
  const AX2AscString& same = s;
  s = same;  // self-assignment is ignored
  EXPECT_EQ(str(s), "xy");
}

TEST(AX2AscString, AssignFromOwnBuffer) {
  AX2AscString s("abcdef");
  s.assign(s.c_str(), 3);  // the own buffer itself: cut
  EXPECT_EQ(str(s), "abc");
  s.assign(s.c_str(), 10);  // longer count: unchanged
  EXPECT_EQ(str(s), "abc");

  AX2AscString t("abcdef");
  t.assign(t.c_str() + 2, 3);  // inside the buffer, no growth: overlapping move
  EXPECT_EQ(str(t), "cde");

  AX2AscString u("abcdef");
  u.assign(u.c_str() + 1, 100);  // inside the buffer, growth: read before freeing
  EXPECT_EQ(str(u), "bcdef");
  // The new size comes from the count, 100 + 1, although only five characters were there to copy.
  EXPECT_EQ(u.capacity(), 101);
}

TEST(AX2AscString, SetLengthCutsGrowsAndFrees) {
  AX2AscString s("hello");
  // The second argument asks for a capacity, and 0 asks for none. Cutting leaves the buffer as
  // large as it was.
  s.setLength(2, 0);
  EXPECT_EQ(str(s), "he");
  EXPECT_EQ(s.capacity(), 6);
  s.setLength(4, 0);  // beyond the text: unchanged
  EXPECT_EQ(str(s), "he");
  // The capacity given is the whole buffer size with the NUL, so it becomes exactly 20. The text
  // is not padded to the length 3.
  s.setLength(3, 20);
  EXPECT_EQ(str(s), "he");
  EXPECT_EQ(s.capacity(), 20);
  s.setLength(0, 5);  // emptied, buffer kept
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.capacity(), 20);
  s.setLength(-3, 0);  // freed
  EXPECT_EQ(s.capacity(), 0);
}

TEST(AX2AscString, AppendingGrowsExactly) {
  AX2AscString s("ab");
  s += AX2AscString("cde");
  EXPECT_EQ(str(s), "abcde");
  // Appending allocates just what the result needs, 2 + 3 + 1 = 6.
  EXPECT_EQ(s.capacity(), 6);
  s += "fg";
  EXPECT_EQ(str(s), "abcdefg");
  EXPECT_EQ(s.capacity(), 8);
  s += AX2AscString();
  s += "";
  // Empty and null operands add nothing and leave the capacity at 8.
  s += static_cast<const char*>(nullptr);
  EXPECT_EQ(str(s), "abcdefg");
  EXPECT_EQ(s.capacity(), 8);

  AX2AscString e;
  e += "x";
  EXPECT_EQ(str(e), "x");
}

TEST(AX2AscString, AppendingToItself) {
  AX2AscString s("abc");
  // The result needs 7 bytes and the buffer has 4, so it is replaced while it is also the source;
  // the old text must be read before it is freed.
  s += s;
  EXPECT_EQ(str(s), "abcabc");
  s += s.c_str() + 4;  // a suffix of its own text, while the buffer is replaced
  EXPECT_EQ(str(s), "abcabcbc");
  // Cuts the text to "abc" and makes room, so the next append works in place. Its first character
  // overwrites the NUL that ended the source, so a copy that ran until the NUL would not find its
  // end.
  s.setLength(3, 100);
  s += s;  // no growth needed
  EXPECT_EQ(str(s), "abcabc");
}

TEST(AX2AscString, AppendChars) {
  AX2AscString s("<");
  s.appendChars(3, ' ');
  EXPECT_EQ(str(s), "<   ");
  // A NUL as the fill character, a count of 0 and a negative count all leave the text as it is.
  s.appendChars(2, '\0');
  s.appendChars(0, 'x');
  s.appendChars(-1, 'x');
  EXPECT_EQ(str(s), "<   ");
}

TEST(AX2AscString, Concatenation) {
  AX2AscString a("ab");
  AX2AscString b("cde");
  AX2AscString c = a + b;
  EXPECT_EQ(str(c), "abcde");
  // The sum is allocated at its final size, 2 + 3 + 1.
  EXPECT_EQ(c.capacity(), 6);
  EXPECT_EQ(str(a + "xyz"), "abxyz");
  EXPECT_EQ(str(a + static_cast<const char*>(nullptr)), "ab");
  EXPECT_EQ(str(a + a), "abab");
  EXPECT_EQ((AX2AscString() + AX2AscString()).capacity(), 0);
  EXPECT_EQ(str(a), "ab");
}

TEST(AX2AscString, Equality) {
  EXPECT_TRUE(AX2AscString("abc") == AX2AscString("abc"));
  EXPECT_FALSE(AX2AscString("abc") == AX2AscString("abd"));
  EXPECT_FALSE(AX2AscString("abc") == AX2AscString("ab"));
  EXPECT_TRUE(AX2AscString("abc") != "ab");
  EXPECT_TRUE(AX2AscString("abc") == "abc");
}

TEST(AX2AscString, WritableIndexingGrowsByHalfAndRefreshesLength) {
  AX2AscString s;
  // Growth goes to index + index/2 + 3, here 0 + 0 + 3 = 3.
  s[0] = 'a';
  EXPECT_EQ(s.capacity(), 3);
  s[1] = 'b';
  EXPECT_EQ(s.capacity(), 3);
  // The buffer of 3 has a place at index 2, but the NUL behind it would not fit, so it must grow.
  s[2] = 'c';
  EXPECT_EQ(s.capacity(), 6);  // 2 + 2/2 + 3
  // The character is stored through the returned reference after operator[] has finished, so the
  // length has to be found again when it is next asked for.
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(str(s), "abc");
  s[1] = '\0';
  EXPECT_EQ(s.length(), 1u);
  EXPECT_EQ(str(s), "a");

  AX2AscString t;
  // Each index equals the current length, the furthest place that can be written without a report,
  // so the loop appends one character at a time.
  for (int i = 0; i < 1000; ++i) t[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(t.length(), 1000u);
  EXPECT_EQ(t.c_str()[999], static_cast<char>('a' + 999 % 26));
}

TEST(AX2AscString, WritableIndexBeyondLengthReportsAndGoesOn) {
  AX2AscString s("ab");
  // Index 4 lies past the length 2, so a report is printed, but the buffer still grows and the
  // write takes place. The NUL at index 2 ends the text before the 'z', so the string still reads
  // "ab".
  std::string out = captured([&] { s[4] = 'z'; });
  EXPECT_NE(out.find(checkLine("static_cast<unsigned long>(ix) <= "
                               "(this->act_len & AX2AscString_ACT_LEN_MASK)")),
            std::string::npos)
      << out;
  EXPECT_EQ(str(s), "ab");
  EXPECT_GE(s.capacity(), 6);
}

TEST(AX2AscString, CheckMessageFormat) {
  AX2AscString s("ab");
  char got = 'x';
  // The cast picks the reading operator, which accepts only indexes below the length. The writing
  // one also accepts the length itself.
  std::string out = captured([&] { got = static_cast<const AX2AscString&>(s)[2]; });
  EXPECT_EQ(got, '\0');
  // The line number may be any digits, so edits to the string's source do not break the test. The
  // file name is printed without a directory.
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      out,
      "\n\\*\\*\\* ERROR: String Assert Failed: static_cast<unsigned long>\\(ix\\) < "
      "\\(this->act_len & AX2AscString_ACT_LEN_MASK\\)\n    At Line [0-9]+, File "
      "qelax_ascstring\\.cpp\n"))
      << out;
}

TEST(AX2AscString, OutOfRangeIndexingStaysInsideTheBuffer) {
  const AX2AscString s("abc");
  EXPECT_EQ(s[1], 'b');
  char got = 'x';
  std::string out = captured([&] { got = s[-1]; });
  EXPECT_EQ(got, '\0');
  EXPECT_NE(out.find(checkLine("0 <= ix")), std::string::npos);
  // Index 3 is the place of the NUL, which reading already reports as out of range.
  out = captured([&] { got = s[3]; });
  EXPECT_EQ(got, '\0');
  const AX2AscString empty;
  // A string without a buffer reports as well and yields NUL.
  out = captured([&] { got = empty[0]; });
  EXPECT_EQ(got, '\0');
  EXPECT_FALSE(out.empty());

  AX2AscString w("abc");
  // A negative index is reported, and the write must leave text and capacity unchanged.
  out = captured([&] { w[-5] = 'Q'; });
  EXPECT_NE(out.find(checkLine("0 <= ix")), std::string::npos);
  EXPECT_EQ(str(w), "abc");
  EXPECT_EQ(w.capacity(), 4);
}

TEST(AX2AscString, Substrings) {
  const AX2AscString h("hello");
  struct Case {
    int32_t pos;
    int32_t count;
    const char* text;
  };
  // A negative position gives the whole text whatever the count, so {-1, 2} is "hello". A negative
  // count runs to the end, a count past the end is cut there, and a position at or past the end
  // gives an empty string.
  const Case cases[] = {{1, 3, "ell"}, {3, 10, "lo"}, {7, 1, ""},   {-1, 2, "hello"},
                        {0, 0, ""},    {5, 1, ""},    {2, -1, "llo"}, {0, 5, "hello"}};
  for (const Case& c : cases) {
    EXPECT_EQ(str(h.substring(c.pos, c.count)), c.text) << c.pos << "," << c.count;
  }
  EXPECT_EQ(str(h.substring(2)), "llo");
  EXPECT_EQ(str(h.substring(-4)), "hello");
  EXPECT_EQ(str(h.substring(9)), "");
  // An empty result has no buffer.
  EXPECT_EQ(AX2AscString().substring(1, 1).capacity(), 0);
}

TEST(AX2AscString, FormatClampsDoubles) {
  AX2AscString a;
  AX2AscString b;
  // Values beyond 1e99 in size are brought to that bound before printing, so both strings show the
  // same number.
  a.format("%g", 1e300);
  b.format("%g", 1e99);
  EXPECT_EQ(str(a), str(b));
  a.format("%g", -1e300);
  EXPECT_EQ(str(a), "-1e+99");
  a.format("%g", 1e-120);
  EXPECT_EQ(str(a), "0");
  // Values closer to 0 than 1e-99 become plain 0: the small negative one prints "0", not "-0".
  a.format("%g", -1e-120);
  EXPECT_EQ(str(a), "0");
  a.format("%g", 1e-99);  // the bound itself stays
  EXPECT_EQ(str(a), "1e-99");
  // NaN passes through the limits unchanged.
  a.format("%g", std::nan(""));
  EXPECT_EQ(str(a), "nan");
  a.format("%.15lg", 0.25);
  EXPECT_EQ(str(a), "0.25");
}

TEST(AX2AscString, FormatIntegerForms) {
  AX2AscString s;
  s.format("%05d", 42);
  EXPECT_EQ(str(s), "00042");
  s.format("%x", 255u);
  EXPECT_EQ(str(s), "ff");
  s.format("%d", static_cast<short>(-7));
  EXPECT_EQ(str(s), "-7");
  s.format("%u", static_cast<unsigned short>(40000));
  EXPECT_EQ(str(s), "40000");
  s.format("%lld", static_cast<int64_t>(INT64_MAX));
  EXPECT_EQ(str(s), "9223372036854775807");
  s.format("", 5);  // a print of no characters empties the text
  EXPECT_EQ(s.length(), 0u);
}

TEST(AX2AscString, OverlongFormatIsCutAndReported) {
  AX2AscString s;
  // The print would be 299 spaces and the digit. Only the first 255 characters are kept, so the
  // digit is lost and the last one kept is a space.
  std::string out = captured([&] { s.format("%300d", 1); });
  EXPECT_NE(out.find(checkLine("strlen(buf) < 256")), std::string::npos);
  EXPECT_EQ(s.length(), 255u);
  EXPECT_EQ(s.c_str()[254], ' ');
}

TEST(AX2AscString, WordInput) {
  {
    std::istringstream in("   alpha beta");
    AX2AscString s("old");
    in >> s;
    EXPECT_EQ(str(s), "alpha");
    // Reads the rest with stream buffer iterators, which do not skip white space, to show that the
    // blank after the word was left on the stream.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, " beta");
  }
  {
    std::istringstream in("alpha");
    AX2AscString s;
    in >> s;
    EXPECT_EQ(str(s), "alpha");
    // The word ended at the end of the input, so the end has been noticed, yet the word is still
    // delivered.
    EXPECT_TRUE(in.eof());
  }
  {
    std::istringstream in(" \t\n ");
    AX2AscString s("old");
    in >> s;
    // With no word to read, the old text must not remain; only its buffer is kept.
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.capacity(), 4);
  }
  {
    std::istringstream in("x");
    // Reading from a stream that has already failed empties the string too, so old text cannot
    // pass for input.
    in.setstate(std::ios::failbit);
    AX2AscString s("old");
    in >> s;
    EXPECT_EQ(s.length(), 0u);
  }
  {
    std::istringstream in("one\ttwo\nthree");
    AX2AscString a, b, c;
    in >> a >> b >> c;
    EXPECT_EQ(str(a) + "|" + str(b) + "|" + str(c), "one|two|three");
  }
}

TEST(AX2AscString, ReadUntilDelimiter) {
  {
    std::istringstream in("a=1;rest");
    AX2AscString s;
    // The delimiter is taken off the stream but not stored, so the next read starts at "rest".
    EXPECT_TRUE(s.readUntil(in, ';'));
    EXPECT_EQ(str(s), "a=1");
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "rest");
  }
  {
    std::istringstream in("abc");
    AX2AscString s("zzzzzz");
    // The end of the input also ends the text, and this counts as success because characters were
    // read.
    EXPECT_TRUE(s.readUntil(in, ';'));
    EXPECT_EQ(str(s), "abc");
    // The buffer of "zzzzzz", 6 + 1 bytes, is large enough and is used again.
    EXPECT_EQ(s.capacity(), 7);
  }
  {
    std::istringstream in(";x");
    AX2AscString s(in, ';');
    EXPECT_EQ(s.length(), 0u);
  }
  {
    std::istringstream in("");
    AX2AscString s("keep");
    // Reading past the end of the empty stream puts it in a failed state, so readUntil() has
    // nothing to work with: it returns false and still empties the string.
    in.get();
    EXPECT_FALSE(s.readUntil(in, ';'));
    EXPECT_EQ(s.length(), 0u);
  }
  {
    std::istringstream in("k=v\nnext");
    AX2AscString s(in, '\n');
    EXPECT_EQ(str(s), "k=v");
  }
}

TEST(AX2AscString, StreamOutput) {
  std::ostringstream out;
  out << AX2AscString() << "[" << AX2AscString("text") << "]";
  EXPECT_EQ(out.str(), "[text]");
}

TEST(AX2AscString, FailedGrowthThrowsBeforeCopying) {
  AX2AscString s("abc");
  const char* before = s.c_str();
  std::string out = captured([&] {
    // The guard is inside the captured function, so array new works again before the output is
    // fetched.
    FailArrayNew fail;
    EXPECT_THROW(s.assign("a much longer text", 18), QELMemoryException);
    EXPECT_THROW(s += "defgh", QELMemoryException);
    EXPECT_THROW(s += s, QELMemoryException);
    EXPECT_THROW(s.setLength(10, 0), QELMemoryException);
    // Index 3 is the length and so is valid, but the buffer of 4 has no room for a NUL behind it;
    // the write needs growth and throws.
    EXPECT_THROW(s[3] = 'x', QELMemoryException);
    EXPECT_THROW(AX2AscString("new"), QELMemoryException);
  });
  EXPECT_NE(out.find(checkLine("0 == 1")), std::string::npos);
  EXPECT_EQ(str(s), "abc");
  // The same pointer and capacity show that a failed growth leaves the old buffer in use, with its
  // text intact.
  EXPECT_EQ(s.c_str(), before);
  EXPECT_EQ(s.capacity(), 4);
  // Operations within the buffer need no memory.
  {
    FailArrayNew fail;
    s.assign("xy", 2);
    // "xyz" and its NUL fill the 4 bytes exactly, so nothing is allocated while the guard is
    // active.
    s += "z";
  }
  EXPECT_EQ(str(s), "xyz");
}

TEST(AX2AscString, SizesBeyondThe32BitCapacityThrow) {
  AX2AscString s("ab");
  std::string out = captured([&] {
    // This index needs 0x7FFFFFFE + 2 bytes with the NUL, one more than a signed 32-bit capacity
    // can express. The two calls below pass that limit by adding 1 for the NUL to 0x7FFFFFFF.
    EXPECT_THROW(s[0x7FFFFFFE] = 'x', QELMemoryException);
    EXPECT_THROW(s.setLength(0x7FFFFFFF, 0), QELMemoryException);
    EXPECT_THROW(s.assign("abc", 0x7FFFFFFF), QELMemoryException);
  });
  EXPECT_NE(out.find(checkLine("0 == 1")), std::string::npos);
  // The refused sizes leave the text and its buffer as they were.
  EXPECT_EQ(str(s), "ab");
  EXPECT_EQ(s.capacity(), 3);
}

}  // namespace
