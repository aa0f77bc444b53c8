// Byte sources and sinks of the binary object stream over standard streams.
//
// QELStreamBlobReader and QELStreamBlobWriter implement QELBlobReader and
// QELBlobWriter (qelax_binstream.h) over an input or output stream that
// they do not own; the run control writes scan requests and results into
// in-memory string streams through them and reads the received bytes back
// the same way.
#ifndef QELAX_BLOB_H
#define QELAX_BLOB_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

#include "qelax_binstream.h"

class QELStreamBlobReader : public QELBlobReader {
 public:
  explicit QELStreamBlobReader(std::istream& in) : ivIn(in) {}
  ~QELStreamBlobReader() override {}

  void sync() override {}
  // 1 when the stream has reached its end or failed, else 0.
  int32_t readStatus() override;
  const char* queryText() override;
  int64_t queryInteger() override;
  // The bytes between the read position and the end of a seekable stream
  // (-1 when the stream cannot seek).
  int64_t bytesLeft() override;
  size_t readBytes(char* buffer, size_t n) override;
  // A seekable stream gives bytes back by moving its read position back.
  bool canUnread() override;
  bool unreadBytes(size_t n) override;

 private:
  std::istream& ivIn;
};

class QELStreamBlobWriter : public QELBlobWriter {
 public:
  explicit QELStreamBlobWriter(std::ostream& out) : ivOut(out) {}
  // Flushes the stream.
  ~QELStreamBlobWriter() override;

  void flush() override {}
  // 1 when any error flag of the stream is set.
  int32_t hasError() override;
  const char* queryText() override;
  int64_t queryInteger() override;
  // Puts the bytes into the stream's buffer; the count is what it took
  // before the stream failed (nothing once it has failed).
  size_t writeBytes(const char* bytes, size_t n) override;

 private:
  std::ostream& ivOut;
};

#endif
