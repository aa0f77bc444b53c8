// Byte sources and sinks over standard streams.
#include "qelax_blob.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "qelax_streamtest.h"

namespace {

// An output buffer that takes a fixed number of bytes, then fails.
class LimitedBuf : public std::streambuf {
 public:
  explicit LimitedBuf(int limit) : ivLimit(limit) {}
  std::string data;

 protected:
  int_type overflow(int_type c) override {
    if (int(data.size()) >= ivLimit) return traits_type::eof();
    data += traits_type::to_char_type(c);
    return c;
  }

 private:
  int ivLimit;
};

// An input buffer that cannot seek (as a pipe).
class PipeBuf : public std::streambuf {
 public:
  explicit PipeBuf(const std::string& s) : ivData(s) {
    setg(&ivData[0], &ivData[0], &ivData[0] + ivData.size());
  }

 private:
  std::string ivData;
};

}  // namespace

TEST(QELStreamBlobTest, ReaderStatusAndBytesLeft) {
  std::istringstream in("abcdef");
  QELStreamBlobReader blob(in);
  EXPECT_EQ(blob.bytesLeft(), 6);
  char buf[8] = {};
  EXPECT_EQ(blob.readBytes(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(blob.readStatus(), 0);
  EXPECT_EQ(blob.bytesLeft(), 2);
  EXPECT_EQ(blob.readBytes(buf, 2), 2u);
  EXPECT_EQ(blob.readStatus(), 0);  // exactly at the end is not past it
  EXPECT_EQ(blob.bytesLeft(), 0);
  EXPECT_EQ(blob.readBytes(buf, 1), 0u);
  EXPECT_EQ(blob.readStatus(), 1);
  EXPECT_EQ(blob.bytesLeft(), 0);

  PipeBuf pipe("xy");
  std::istream pin(&pipe);
  QELStreamBlobReader unsized(pin);
  EXPECT_EQ(unsized.bytesLeft(), -1);
  EXPECT_EQ(unsized.readBytes(buf, 5), 2u);
  EXPECT_EQ(unsized.readStatus(), 1);
}

TEST(QELStreamBlobTest, WriterStopsAtTheFirstFailedByte) {
  LimitedBuf buf(3);
  std::ostream out(&buf);
  QELStreamBlobWriter blob(out);
  EXPECT_EQ(blob.hasError(), 0);
  EXPECT_EQ(blob.writeBytes("abcdef", 6), 3u);
  EXPECT_EQ(buf.data, "abc");
  EXPECT_EQ(blob.hasError(), 1);
}

TEST(QELStreamBlobTest, QueriesAreNotImplemented) {
  std::istringstream in;
  QELStreamBlobReader reader(in);
  std::ostringstream out;
  QELStreamBlobWriter writer(out);
  for (int i = 0; i < 4; ++i) {
    const std::string printed = qelaxExpectFatal([&] {
      if (i == 0) reader.queryText();
      if (i == 1) reader.queryInteger();
      if (i == 2) writer.queryText();
      if (i == 3) writer.queryInteger();
    });
    EXPECT_NE(printed.find("Function/Feature not yet implemented"), std::string::npos);
  }
}

TEST(QELStreamBlobTest, ObjectsThroughAPipeLikeSource) {
  // A reader over a stream that cannot tell its size reads the same values.
  QELAXEnv* env = nullptr;
  QELAXArray<double> values(3, env);
  values[2] = 2.5;
  PipeBuf pipe(qelaxToBinary(values));
  std::istream pin(&pipe);
  QELStreamBlobReader blob(pin);
  QELAXBinObjReader reader(blob);
  QELAXArray<double> back;
  qelaxRead(reader, back, env);
  ASSERT_EQ(back.getSize(), 3);
  EXPECT_EQ(back[2], 2.5);
  values.reset(env);
  back.reset(env);
}
