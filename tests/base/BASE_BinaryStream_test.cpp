// Typed values on byte streams: the exact bytes, round trips, the end of
// the stream and what a short or corrupt stream leaves.
#include "BASE_BinaryStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

namespace {

// Takes ints so that values such as 0xFF need no cast at the call, and keeps zero bytes, at which
// a plain string literal would end.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Uses a fresh stream for each value, so the result is that value's encoding and nothing else.
template <class T>
std::string written(const T& value) {
  std::ostringstream out;
  BinaryStreamWriter writer(out);
  writer << value;
  return out.str();
}

TEST(BinaryStreamTest, ValuesHaveTheirFixedBytes) {
  // Integers go out with the highest byte first, whatever the host's order.
  EXPECT_EQ(written(int32_t(1)), bytes({0, 0, 0, 1}));
  EXPECT_EQ(written(int32_t(-1)), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(written(uint32_t(0x01020304u)), bytes({1, 2, 3, 4}));
  EXPECT_EQ(written(1.0), bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  // -2.5 is -1.25 times 2 to the power 1: the sign bit with the biased exponent 1024 gives 0xC00,
  // and the fraction 0.25 gives the next digit 4, hence C0 04.
  EXPECT_EQ(written(-2.5), bytes({0xC0, 0x04, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(written(1.0f), bytes({0x3F, 0x80, 0, 0}));
  EXPECT_EQ(written(std::string("abc")), bytes({0, 0, 0, 3, 0x61, 0x62, 0x63}));
  EXPECT_EQ(written(std::string()), bytes({0, 0, 0, 0}));
  // A literal must be taken as text. Converted to bool, the pointer would give the single byte 1.
  EXPECT_EQ(written("abc"), bytes({0, 0, 0, 3, 0x61, 0x62, 0x63}));
  // A null pointer is written like an empty string, so a reader cannot tell them apart.
  EXPECT_EQ(written(static_cast<const char*>(nullptr)), bytes({0, 0, 0, 0}));
  EXPECT_EQ(written('a'), "a");
  EXPECT_EQ(written(static_cast<unsigned char>(0xFE)), bytes({0xFE}));
  EXPECT_EQ(written(true), bytes({1}));
  EXPECT_EQ(written(false), bytes({0}));
}

TEST(BinaryStreamTest, RawBytesGoAsTheyLieAndTheHostOrderIsKnown) {
  const uint32_t word = 0x01020304u;
  unsigned char lowest = 0;
  std::memcpy(&lowest, &word, 1);
  std::ostringstream out;
  BinaryStreamWriter writer(out);
  // A little-endian host keeps the 4 at the lowest address and has to swap, while a big-endian one
  // finds 1 there.
  EXPECT_EQ(writer.getSwapBytes(), lowest == 4 ? 1 : 0);
  const double one = 1.0;
  const char c = 'q';
  writer.writeRaw4(&word).writeRaw8(&one).writeRaw1(&c);
  // The expected bytes are copied from memory, so the test holds for either host order.
  std::string expected(reinterpret_cast<const char*>(&word), 4);
  expected.append(reinterpret_cast<const char*>(&one), 8);
  expected.push_back('q');
  EXPECT_EQ(out.str(), expected);

  std::istringstream in(out.str());
  BinaryStreamReader reader(in);
  uint32_t w = 0;
  double d = 0;
  char r = 0;
  reader.readRaw4(&w).readRaw8(&d).readRaw1(&r);
  EXPECT_EQ(w, word);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(r, 'q');
}

TEST(BinaryStreamTest, EveryValueReadsBackAsWritten) {
  const int32_t ints[] = {0, 1, -1, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()};
  const uint32_t uints[] = {0u, 7u, 0x80000000u, 0xFFFFFFFFu};
  // 1e-310 is a subnormal double, as 1e-40f below is a subnormal float, so a loss of the smallest
  // values would show.
  const double doubles[] = {0.0, -0.0, 1.0, -2.5, 1e-310, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(), 3.141592653589793};
  const float floats[] = {0.0f, -1.5f, 1e-40f, std::numeric_limits<float>::max()};
  const std::string strings[] = {"", "abc", std::string("a\0b", 3), std::string(10000, 'x')};

  std::stringstream buffer;
  BinaryStreamWriter writer(buffer);
  for (int32_t v : ints) writer << v;
  for (uint32_t v : uints) writer << v;
  for (double v : doubles) writer << v;
  // NaN is kept out of the table because only its being a NaN is checked, not its bits.
  writer << std::numeric_limits<double>::quiet_NaN();
  for (float v : floats) writer << v;
  for (const std::string& v : strings) writer << v;
  writer << 'z' << static_cast<unsigned char>(200) << true << false;

  BinaryStreamReader reader(buffer);
  for (int32_t v : ints) {
    int32_t r = 0;
    reader >> r;
    EXPECT_EQ(r, v);
  }
  for (uint32_t v : uints) {
    uint32_t r = 0;
    reader >> r;
    EXPECT_EQ(r, v);
  }
  for (double v : doubles) {
    double r = 0;
    reader >> r;
    // Compared by bytes because -0.0 == 0.0 is true and would hide a lost sign.
    EXPECT_EQ(std::memcmp(&r, &v, sizeof(r)), 0) << v;
  }
  double nan = 0;
  reader >> nan;
  EXPECT_TRUE(std::isnan(nan));
  for (float v : floats) {
    float r = 0;
    reader >> r;
    EXPECT_EQ(r, v);
  }
  for (const std::string& v : strings) {
    // The old content shows that a read replaces the string, even with an empty one.
    std::string r = "old";
    reader >> r;
    EXPECT_EQ(r, v);
  }
  char c = 0;
  unsigned char u = 0;
  // Both flags start as the opposite of what is expected, so a read that does nothing is noticed.
  bool t = false;
  bool f = true;
  reader >> c >> u >> t >> f;
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(u, 200);
  EXPECT_TRUE(t);
  EXPECT_FALSE(f);
  // Being at the end shows that the reads took exactly the bytes written, and the next check that
  // looking for the end is no failure.
  EXPECT_TRUE(reader.atEnd());
  EXPECT_FALSE(reader.failed());
}

TEST(BinaryStreamTest, AtEndPeeksWithoutConsuming) {
  std::istringstream in(bytes({7, 9}));
  BinaryStreamReader reader(in);
  EXPECT_FALSE(reader.atEnd());
  // Asked twice because a first call that consumed a byte would make the next read return 9
  // instead of 7.
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.readChar(), 7);
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.readChar(), 9);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_TRUE(reader.atEnd());
  EXPECT_FALSE(reader.failed());

  std::istringstream empty("");
  BinaryStreamReader none(empty);
  EXPECT_TRUE(none.atEnd());
  EXPECT_FALSE(none.failed());
}

TEST(BinaryStreamTest, NonZeroBytesReadAsTrue) {
  // Uses 2 so that a comparison with exactly 1 would fail the test.
  std::istringstream in(bytes({2, 0}));
  BinaryStreamReader reader(in);
  bool a = false;
  bool b = true;
  reader >> a >> b;
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
}

TEST(BinaryStreamTest, ShortReadsLeaveTheStreamFailed) {
  {
    // Three of the four bytes an int32_t needs.
    std::istringstream in(bytes({0, 0, 1}));
    BinaryStreamReader reader(in);
    int32_t v = 5;
    reader >> v;
    EXPECT_TRUE(reader.failed());
  }
  {
    std::istringstream in(bytes({0x3F, 0xF0}));
    BinaryStreamReader reader(in);
    double v = 0;
    reader >> v;
    EXPECT_TRUE(reader.failed());
  }
  {
    // A length the stream cannot back: the characters present, no more.
    std::istringstream in(bytes({0, 0, 0, 9, 'x', 'y', 'z'}));
    BinaryStreamReader reader(in);
    std::string s = "old";
    reader >> s;
    EXPECT_EQ(s, "xyz");
    EXPECT_TRUE(reader.failed());
  }
  {
    // Here even the length is cut short, and the old text must still be cleared.
    std::istringstream in(bytes({0, 0}));
    BinaryStreamReader reader(in);
    std::string s = "old";
    reader >> s;
    EXPECT_EQ(s, "");
    EXPECT_TRUE(reader.failed());
  }
}

TEST(BinaryStreamTest, ACorruptStringLengthCostsOnlyTheBytesPresent) {
  // The length claims 4294967280 characters, but only 5000 follow.
  std::string data = bytes({0xFF, 0xFF, 0xFF, 0xF0});
  data += std::string(5000, 'k');
  std::istringstream in(data);
  BinaryStreamReader reader(in);
  std::string s;
  reader >> s;
  EXPECT_EQ(s, std::string(5000, 'k'));
  // A limit of 1 MiB shows that the buffer grows with the bytes read and is not reserved from the
  // claimed length.
  EXPECT_LT(s.capacity(), size_t(1) << 20);
  EXPECT_TRUE(reader.failed());
}

// Minimal Saveable whose two members have known encodings, 4 and 8 bytes long.
class Pair : public Saveable {
 public:
  Pair(int32_t a, double b) : first(a), second(b) {}
  void save(BinaryStreamWriter& writer) const override { writer << first << second; }

 private:
  int32_t first;
  double second;
};

TEST(BinaryStreamTest, SaveableObjectsWriteThemselves) {
  std::ostringstream out;
  BinaryStreamWriter writer(out);
  const Pair p(2, 1.0);
  // The trailing character checks that the call can be chained and that nothing is added around
  // the object: 4 + 8 + 1 bytes in all.
  writer << p << 'e';
  EXPECT_EQ(out.str(), bytes({0, 0, 0, 2, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 'e'}));
}

}  // namespace
