// Byte sources and sinks over standard streams.
#include "qelax_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(QELStreamBlobTest, WritesOfEverySizeStopAtTheFirstFailedByte) {
  // Short encodings go through byte by byte, longer ones as a block: both
  // keep what the stream took, fail it at the first refused byte and take
  // nothing afterwards.
  for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(8), size_t(20)}) {
    for (int limit : {0, 2, 7, 100}) {
      SCOPED_TRACE(std::to_string(n) + " bytes, room for " + std::to_string(limit));
      LimitedBuf buf(limit);
      std::ostream out(&buf);
      QELStreamBlobWriter blob(out);
      const std::string bytes = std::string("0123456789abcdefghijklmnop").substr(0, n);
      const size_t taken = std::min(n, size_t(limit));
      EXPECT_EQ(blob.writeBytes(bytes.data(), n), taken);
      EXPECT_EQ(buf.data, bytes.substr(0, taken));
      EXPECT_EQ(blob.hasError(), taken < n ? 1 : 0);
      if (taken < n) {
        EXPECT_EQ(blob.writeBytes("z", 1), 0u);
        EXPECT_EQ(buf.data.size(), taken);
      }
    }
  }
}

TEST(QELStreamBlobTest, ReadsOfEverySizeStopAtTheEnd) {
  // A read past the end delivers what there is and sets end and failure, as
  // std::istream::read does; a failed stream delivers nothing more.
  for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(8), size_t(20)}) {
    for (size_t have : {size_t(0), size_t(2), size_t(6), size_t(30)}) {
      SCOPED_TRACE(std::to_string(n) + " bytes of " + std::to_string(have));
      const std::string data = std::string("abcdefghijklmnopqrstuvwxyz0123").substr(0, have);
      std::istringstream in(data);
      QELStreamBlobReader blob(in);
      char buf[32] = {};
      const size_t got = std::min(n, have);
      EXPECT_EQ(blob.readBytes(buf, n), got);
      EXPECT_EQ(std::string(buf, got), data.substr(0, got));
      EXPECT_EQ(blob.readStatus(), got < n ? 1 : 0);
      EXPECT_EQ(in.eof(), got < n);
      EXPECT_EQ(in.fail(), got < n);
      if (got < n) {
        EXPECT_EQ(blob.readBytes(buf, 1), 0u);
      }
    }
  }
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
