// Byte sources and sinks over standard streams.
#include "qelax_blob.h"

#include <streambuf>

#include "qelax_error.h"

namespace {

// Reads and writes of up to this many bytes (most number encodings) go
// byte by byte through the stream buffer's inline get and put; longer ones
// (reals, texts) as one block.
constexpr size_t kSmallRead = 4;
constexpr size_t kSmallWrite = 4;

[[noreturn]] void notImplemented(const char* file, int32_t line) {
  printLocatedMessage("Function/Feature not yet implemented", file, line, "");
  raiseFatalError(file, line, "");
}

}  // namespace

int32_t QELStreamBlobReader::readStatus() { return ivIn.rdstate() != std::ios_base::goodbit ? 1 : 0; }

const char* QELStreamBlobReader::queryText() { notImplemented(__FILE__, __LINE__); }

int64_t QELStreamBlobReader::queryInteger() { notImplemented(__FILE__, __LINE__); }

int64_t QELStreamBlobReader::bytesLeft() {
  // Asked of the buffer directly, so the stream's state flags stay as they
  // are; the read position is restored.
  if (!ivIn.good()) return 0;
  std::streambuf* buf = ivIn.rdbuf();
  if (buf == nullptr) return -1;
  const std::streampos here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(-1)) return -1;
  const std::streampos end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  buf->pubseekpos(here, std::ios_base::in);
  if (end == std::streampos(-1)) return -1;
  const int64_t left = int64_t(end - here);
  return left < 0 ? 0 : left;
}

size_t QELStreamBlobReader::readBytes(char* buffer, size_t n) {
  // What std::istream::read does (a stream that is not good fails and
  // delivers nothing; a short read sets eof and fail), straight on the
  // buffer: the binary reader asks for most encodings one byte at a time.
  if (!ivIn.good()) {
    ivIn.setstate(std::ios_base::failbit);
    return 0;
  }
  if (ivIn.tie() != nullptr) ivIn.tie()->flush();
  std::streambuf* buf = ivIn.rdbuf();
  size_t got = 0;
  if (n <= kSmallRead) {
    // Encodings of a few bytes: the buffer's inline path.
    for (; got < n; ++got) {
      const int c = buf->sbumpc();
      if (c == std::char_traits<char>::eof()) break;
      buffer[got] = std::char_traits<char>::to_char_type(c);
    }
  } else {
    const std::streamsize r = buf->sgetn(buffer, std::streamsize(n));
    got = r > 0 ? size_t(r) : 0;
  }
  if (got < n) ivIn.setstate(std::ios_base::eofbit | std::ios_base::failbit);
  return got;
}

bool QELStreamBlobReader::canUnread() { return bytesLeft() >= 0; }

bool QELStreamBlobReader::unreadBytes(size_t n) {
  if (n == 0) return true;
  std::streambuf* buf = ivIn.rdbuf();
  if (buf == nullptr || !ivIn.good()) return false;
  const std::streamoff back = -static_cast<std::streamoff>(n);
  return buf->pubseekoff(back, std::ios_base::cur, std::ios_base::in) != std::streampos(-1);
}

QELStreamBlobWriter::~QELStreamBlobWriter() { ivOut.flush(); }

int32_t QELStreamBlobWriter::hasError() { return (ivOut.fail() || ivOut.bad()) ? 1 : 0; }

const char* QELStreamBlobWriter::queryText() { notImplemented(__FILE__, __LINE__); }

int64_t QELStreamBlobWriter::queryInteger() { notImplemented(__FILE__, __LINE__); }

size_t QELStreamBlobWriter::writeBytes(const char* bytes, size_t n) {
  // What std::ostream::put does byte by byte (a stream that has failed
  // takes nothing; a byte the buffer refuses fails the stream), straight on
  // the buffer and without a stream call per byte: the arrays of numbers
  // in scan requests and results are millions of encodings.
  if (n == 0 || !ivOut.good()) return 0;
  if (ivOut.tie() != nullptr) ivOut.tie()->flush();
  std::streambuf* buf = ivOut.rdbuf();
  std::streamsize put = 0;
  if (n <= kSmallWrite) {
    // Encodings of a few bytes: the buffer's inline path.
    for (; put < std::streamsize(n); ++put) {
      if (buf->sputc(bytes[put]) == std::char_traits<char>::eof()) break;
    }
  } else {
    put = buf->sputn(bytes, std::streamsize(n));
  }
  if (put < std::streamsize(n)) ivOut.setstate(std::ios_base::badbit);
  if ((ivOut.flags() & std::ios_base::unitbuf) != 0 && buf->pubsync() == -1) {
    ivOut.setstate(std::ios_base::badbit);
  }
  return put > 0 ? size_t(put) : 0;
}
