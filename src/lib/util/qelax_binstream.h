// The binary object stream: the compact byte form in which scan requests
// and scan results travel between the processes of a run.
//
// QELAXBinObjWriter and QELAXBinObjReader implement the object writer and
// reader interfaces (qelax_objio.h) over two small byte interfaces,
// QELBlobWriter and QELBlobReader; qelax_blob.h implements those over
// standard streams. The format has no header, version or checksum: every
// process of a run is the same program and shares the member codes.
//
// Encoding: counts, codes and integers are variable-length (7-bit groups,
// least significant first, the last byte marked by bit 7; the signed form
// keeps the sign in bit 6 of the first byte); reals are the 8 little-endian
// bytes of the IEEE double; bool and char one byte; a string is its length
// as a signed integer and its bytes. A coded key is the signed integer
// -code, a named key its text as a string.
//
// The reader trusts nothing it reads: a length or count that is negative,
// above INT32_MAX - 1 or larger than the bytes left is a read error before
// anything is allocated, and so is a number encoding longer than ten bytes.
#ifndef QELAX_BINSTREAM_H
#define QELAX_BINSTREAM_H

#include <cstddef>
#include <cstdint>

#include "qelax_array.h"
#include "qelax_objio.h"

// A byte source.
class QELBlobReader {
 public:
  // Values of readStatus.
  enum { kGood = 0, kEndOfData = 1 };

  virtual ~QELBlobReader() {}
  virtual void sync() = 0;
  // 0 good, 1 end of data, any other value an error.
  virtual int32_t readStatus() = 0;
  // Queries that nothing in the streams relies on.
  virtual const char* queryText() = 0;
  virtual int64_t queryInteger() = 0;
  // The number of bytes the source can still deliver, or -1 when it cannot
  // tell.
  virtual int64_t bytesLeft() = 0;
  // Reads up to n bytes; returns the count delivered.
  virtual size_t readBytes(char* buffer, size_t n) = 0;
  // Whether the last bytes read can be given back (unreadBytes), so that a
  // reader may read ahead in blocks. False unless a source says otherwise.
  virtual bool canUnread() { return false; }
  // Gives back the last n bytes read: the next read delivers them again.
  // False when the source cannot.
  virtual bool unreadBytes(size_t n) {
    (void)n;
    return false;
  }
};

// A byte sink.
class QELBlobWriter {
 public:
  virtual ~QELBlobWriter() {}
  virtual void flush() = 0;
  // Nonzero after a failed write.
  virtual int32_t hasError() = 0;
  virtual const char* queryText() = 0;
  virtual int64_t queryInteger() = 0;
  // Writes n bytes; returns the count written while the sink stayed good.
  virtual size_t writeBytes(const char* bytes, size_t n) = 0;
};

// The variable-length encodings. Each writes into out (room for at least
// QELAX_VARINT_MAX_BYTES bytes) and returns the byte count.
constexpr int QELAX_VARINT_MAX_BYTES = 10;
int encodeUnsignedVarint(uint64_t u, unsigned char* out);
int encodeSignedVarint(int64_t v, unsigned char* out);

// The decodings of a number in memory, bytes[0..available): the byte count
// it took, or 0 when the bytes end inside it or it runs longer than
// QELAX_VARINT_MAX_BYTES (neither of which the encodings write). Inline:
// runs of numbers and packed node maps decode one per value.
inline int decodeUnsignedVarint(const unsigned char* bytes, size_t available, uint64_t& value) {
  const size_t limit = available < size_t(QELAX_VARINT_MAX_BYTES) ? available
                                                                  : size_t(QELAX_VARINT_MAX_BYTES);
  uint64_t u = 0;
  for (size_t k = 0; k < limit; ++k) {
    const unsigned char b = bytes[k];
    u |= uint64_t(b & 0x7F) << (7 * k);
    if ((b & 0x80) != 0) {
      value = u;
      return int(k + 1);
    }
  }
  return 0;
}
inline int decodeSignedVarint(const unsigned char* bytes, size_t available, int64_t& value) {
  if (available == 0) return 0;
  unsigned char b = bytes[0];
  const bool negative = (b & 0x40) != 0;
  uint64_t m = b & 0x3F;
  size_t used = 1;
  if ((b & 0x80) == 0) {
    for (int shift = 6;; shift += 7) {
      if (used >= size_t(QELAX_VARINT_MAX_BYTES) || used >= available) return 0;
      b = bytes[used++];
      m |= uint64_t(b & 0x7F) << shift;
      if ((b & 0x80) != 0) break;
    }
  }
  value = negative ? int64_t(~m) : int64_t(m);
  return int(used);
}

class QELAXBinObjWriter : public QELAXObjWriter {
 public:
  QELAXBinObjWriter(int32_t mode, QELBlobWriter& blob);
  ~QELAXBinObjWriter() override;

  void flush(QELAX_ENV_DECL) override;
  void writeKeyword(const QELAXMemberKey& key, QELAX_ENV_DECL) override;
  void writeBool(bool value, QELAX_ENV_DECL) override;
  void writeChar(char value, QELAX_ENV_DECL) override;
  void writeString(const AX2AscString& text, QELAX_ENV_DECL) override;
  void writeUnsigned(uint64_t value, QELAX_ENV_DECL) override;
  void writeInteger(int64_t value, QELAX_ENV_DECL) override;
  void writeReal(double value, QELAX_ENV_DECL) override;
  void writeObjectType(const AX2AscString& typeName, QELAX_ENV_DECL) override;
  void writeBeginObject(QELAX_ENV_DECL) override;
  void writeBeginArray(int32_t count, QELAX_ENV_DECL) override;
  // Runs of numbers, encoded in blocks: the bytes of the values one by one.
  void writeValues(const double* values, int32_t n, QELAX_ENV_DECL) override;
  void writeValues(const int* values, int32_t n, QELAX_ENV_DECL) override;
  void writeValues(const long* values, int32_t n, QELAX_ENV_DECL) override;
  void writeValues(const unsigned long* values, int32_t n, QELAX_ENV_DECL) override;

 private:
  template <class T, class Encode>
  void putEncoded(const T* values, int32_t n, Encode encode);
  void putBytes(const void* bytes, size_t n);
  // "BLOB I/O Write Error" (fatal) once the sink has failed.
  void checkWriteStatus();

  QELBlobWriter& ivBlob;
};

class QELAXBinObjReader : public QELAXObjReader {
 public:
  explicit QELAXBinObjReader(QELBlobReader& blob);
  // Releases the byte buffer from the environment it was charged to.
  ~QELAXBinObjReader() override;

  void readToken(QELAX_ENV_DECL) override;
  void reportKeywordMismatch(QELAX_ENV_DECL) override;
  void readBool(uint8_t& value, QELAX_ENV_DECL) override;
  void readChar(char& value, QELAX_ENV_DECL) override;
  void readString(QELAXSymbol& value, QELAX_ENV_DECL) override;
  void readUnsigned(uint64_t& value, QELAX_ENV_DECL) override;
  void readInteger(int64_t& value, QELAX_ENV_DECL) override;
  void readReal(double& value, QELAX_ENV_DECL) override;
  void readObjectType(QELAXSymbol& typeName, QELAX_ENV_DECL) override;
  void reportUnknownObjectType(const QELAXSymbol& typeName, QELAX_ENV_DECL) override;
  void readBeginObject(QELAX_ENV_DECL) override;
  int32_t readBeginArray(QELAX_ENV_DECL) override;
  bool atEndArray(QELAX_ENV_DECL) override;
  int32_t spareQuery(QELAX_ENV_DECL) override;
  int32_t elementCountBound(QELAX_ENV_DECL) override;
  // Runs of numbers, decoded in blocks read ahead from a source that can
  // give back what it read too far (else value by value); the same values,
  // range limits and read errors as value by value.
  void readValues(double* values, int32_t n, QELAX_ENV_DECL) override;
  void readValues(int* values, int32_t n, QELAX_ENV_DECL) override;
  void readValues(long* values, int32_t n, QELAX_ENV_DECL) override;
  void readValues(unsigned long* values, int32_t n, QELAX_ENV_DECL) override;

 private:
  // Decodes n variable-length numbers (signed or not) in blocks and hands
  // each to store(i, value).
  template <bool isSigned, class Store>
  void decodeVarints(int32_t n, Store store);
  // Reads a key straight from the bytes; false at the end of data, fatal
  // syntax error for another key.
  bool expectKeyword(const QELAXMemberKey& key, QELAX_ENV_DECL);
  // After a blob read: true when good; false (state end of input) at the end
  // of data when endAllowed; else the fatal read error.
  bool checkReadStatus(bool endAllowed);
  // The variable-length decodings; false only at an allowed end of data.
  bool readUnsignedVarint(uint64_t& value, bool endAllowed);
  bool readSignedVarint(int64_t& value, bool endAllowed);
  // A length or count from the stream: fatal read error when negative, above
  // INT32_MAX - 1 or above the bytes left.
  int32_t checkedLength(int64_t n);
  // Reads exactly n bytes into the buffer (after a NUL-terminated text);
  // returns the count delivered.
  size_t readIntoBuffer(int32_t n, QELAX_ENV_DECL);
  [[noreturn]] void readError();

  QELBlobReader& ivBlob;
  QELAXArray<char, 0> ivBuffer;
  // The environment the buffer is charged to (the first one that grew it).
  QELAXEnv* ivBufferEnv;
};

#endif
