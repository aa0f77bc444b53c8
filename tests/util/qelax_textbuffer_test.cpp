// Tests of the text buffer string.
#include "qelax_textbuffer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qelax_env.h"

namespace {

// Reads the byte counter of the default environment, which the last test compares before, during
// and after the life of a string. The other tests build strings, change them and look at size,
// capacity and cells, so that the terminator and the handling of strings without storage are
// checked along with the text. Positions count from 0, and a failed search gives -1.
int64_t defaultBytes() { return getDefaultEnv()->ivAllocatedBytes; }

TEST(CharString, BuiltFromTextIsTerminated) {
  QELAXCharString s("abc");
  EXPECT_EQ(s.getSize(), 3);
  // Three characters need a fourth cell for the terminator, which getSize() does not count.
  EXPECT_GE(s.getCapacity(), 4);
  EXPECT_EQ(s.getCells()[3], '\0');
  EXPECT_EQ(s.getLastIndex(), 2);
  s.setLength(1);
  EXPECT_STREQ(s.c_str(), "a");
  s.setLength(3);
  EXPECT_EQ(s.getSize(), 3);
  // Shortening to 1 wrote a terminator over the 'b'. Growing back to 3 changes the size but does
  // not bring the character back, so c_str() would still end after "a".
  EXPECT_EQ(s.getCells()[1], '\0');

  QELAXCharString none;
  EXPECT_EQ(none.getCapacity(), 0);
  EXPECT_EQ(none.getCells(), nullptr);
  // c_str() gives a readable empty text even though getCells() is null, so callers that print need
  // no null check.
  EXPECT_STREQ(none.c_str(), "");
  QELAXCharString null(static_cast<const char*>(nullptr));
  EXPECT_EQ(null.getCapacity(), 0);
}

TEST(CharString, FindCompareSubstring) {
  QELAXCharString s("abc");
  EXPECT_EQ(s.find('b', 0), 1);
  EXPECT_EQ(s.find('z', 0), -1);
  // The search starts at the given index, and the only 'a' lies before it.
  EXPECT_EQ(s.find('a', 1), -1);
  EXPECT_EQ(s.find(QELAXCharString("bc"), 0), 1);
  EXPECT_EQ(s.find(QELAXCharString("bc"), 2), -1);
  EXPECT_EQ(QELAXCharString().find(QELAXCharString("a"), 0), -1);

  EXPECT_EQ(s.compare(QELAXCharString("abd")), -1);
  EXPECT_EQ(s.compare(QELAXCharString("abc")), 0);
  EXPECT_EQ(QELAXCharString("b").compare(QELAXCharString("a")), 1);
  // As an unsigned byte 0xE9 is 233 and sorts after 'a', which is 97. As a signed char it would be
  // -23 and sort before it.
  EXPECT_EQ(QELAXCharString("\xE9").compare(QELAXCharString("a")), 1);  // unsigned bytes
  EXPECT_EQ(QELAXCharString("ab").compare(QELAXCharString("abc")), -1);

  // A request that reaches past the end is cut to what is there, and a start at or past the end
  // gives an empty string.
  EXPECT_STREQ(s.substring(1, 10).c_str(), "bc");
  EXPECT_EQ(s.substring(1, 10).getSize(), 2);
  EXPECT_STREQ(s.substring(0, 2).c_str(), "ab");
  EXPECT_EQ(s.substring(3, 1).getSize(), 0);
  EXPECT_EQ(s.substring(9, 1).getSize(), 0);
}

TEST(CharString, Numbers) {
  EXPECT_STREQ(QELAXCharString(int32_t(-5)).c_str(), "-5");
  EXPECT_STREQ(QELAXCharString(uint32_t(4000000000u)).c_str(), "4000000000");
  int32_t ok = 0;
  QELAXCharString half(0.5, ok);
  EXPECT_STREQ(half.c_str(), "0.5");
  EXPECT_EQ(ok, 1);
  // Six significant digits are kept, so 1234567 is rounded and written with an exponent.
  EXPECT_STREQ(QELAXCharString(1234567.0, ok).c_str(), "1.23457e+06");
}

TEST(CharString, AssignAppend) {
  QELAXCharString a("xy"), b;
  b = a;
  EXPECT_STREQ(b.c_str(), "xy");
  const QELAXCharString& same = b;
  // Self-assignment goes through a reference; the text must survive even though source and target
  // share one storage.
  b = same;
  EXPECT_STREQ(b.c_str(), "xy");
  b = 'q';
  EXPECT_STREQ(b.c_str(), "q");
  b.append(a);
  EXPECT_STREQ(b.c_str(), "qxy");
  // The source is the string that grows. The old text has to be read correctly even if the storage
  // moves during the append.
  b.append(b);
  EXPECT_STREQ(b.c_str(), "qxyqxy");
  b.appendChars(3, '-');
  EXPECT_STREQ(b.c_str(), "qxyqxy---");
  b.append(QELAXCharString());
  EXPECT_EQ(b.getSize(), 9);
  QELAXCharString c(b);
  EXPECT_EQ(c.compare(b), 0);
  c.reserve(100);
  // reserve counts characters, so room for 100 needs 101 cells.
  EXPECT_GE(c.getCapacity(), 101);
  EXPECT_STREQ(c.c_str(), "qxyqxy---");

  std::ostringstream out;
  out << c << "|" << QELAXCharString();
  EXPECT_EQ(out.str(), "qxyqxy---|");
}

TEST(CharString, StreamInput) {
  std::istringstream in("  ab cd");
  QELAXCharString w;
  w.readWord(in);
  EXPECT_STREQ(w.c_str(), "ab");
  EXPECT_EQ(in.get(), 'c');  // the blank after the word was consumed
  w.readWord(in);
  // The get() above took the 'c', so only "d" is left. Reading it reaches the end of the input,
  // which is why the next call leaves the word as it is.
  EXPECT_STREQ(w.c_str(), "d");
  w.readWord(in);  // the stream is no longer good: nothing happens
  EXPECT_STREQ(w.c_str(), "d");

  std::istringstream in2("x;y");
  QELAXCharString u;
  u.readUntil(in2, ';');
  EXPECT_STREQ(u.c_str(), "x");
  EXPECT_EQ(in2.get(), 'y');
}

TEST(CharString, StorageIsCharged) {
  const int64_t before = defaultBytes();
  {
    QELAXCharString s("hello");
    EXPECT_EQ(defaultBytes(), before + s.getCapacity());
    s.appendChars(100, 'x');
    // The charge equals the present capacity after growth too, so the bytes of the smaller block
    // must have been given back.
    EXPECT_EQ(defaultBytes(), before + s.getCapacity());
  }
  EXPECT_EQ(defaultBytes(), before);
}

}  // namespace
