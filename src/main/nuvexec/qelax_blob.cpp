// Byte sources and sinks over standard streams.
#include "qelax_blob.h"

#include <streambuf>

#include "qelax_error.h"

namespace {

[[noreturn]] void notImplemented(const char* file, int32_t line) {
  printLocatedMessage("Function/Feature not yet implemented", file, line, "");
  raiseFatalError(file, line, "");
}

}  // namespace

int32_t QELStreamBlobReader::readStatus() {
  return (ivIn.eof() || ivIn.fail() || ivIn.bad()) ? 1 : 0;
}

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
  ivIn.read(buffer, std::streamsize(n));
  return size_t(ivIn.gcount());
}

QELStreamBlobWriter::~QELStreamBlobWriter() { ivOut.flush(); }

int32_t QELStreamBlobWriter::hasError() { return (ivOut.fail() || ivOut.bad()) ? 1 : 0; }

const char* QELStreamBlobWriter::queryText() { notImplemented(__FILE__, __LINE__); }

int64_t QELStreamBlobWriter::queryInteger() { notImplemented(__FILE__, __LINE__); }

size_t QELStreamBlobWriter::writeBytes(const char* bytes, size_t n) {
  size_t put = 0;
  for (; put < n; ++put) {
    ivOut.put(bytes[put]);
    if (!ivOut.good()) break;
  }
  return put;
}
