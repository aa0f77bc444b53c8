// The binary object stream: encodings, writer and reader.
#include "qelax_binstream.h"

#include <algorithm>
#include <cstring>

#include "qelax_error.h"

namespace {

// The most a length, count or string may be: the buffer holds it plus a NUL
// within a 32-bit size.
constexpr int64_t kMaxLength = INT32_MAX - 1;
// What a reader that cannot see the end of its data lets an array reserve in
// advance; beyond it arrays grow as their elements arrive.
constexpr int32_t kUnknownCountBound = 4096;
// Strings of a source whose size is unknown are read in pieces of this size,
// so a corrupt length never allocates more than the data delivers.
constexpr int32_t kReadChunk = 65536;

// Raises and doesn't return. Callers depend on this: checkReadStatus and the varint readers have
// no return value to give after a failure.
[[noreturn]] void fatalMessage(const char* message, const char* file, int32_t line) {
  printLocatedMessage(message, file, line, "");
  raiseFatalError(file, line, "");
}

// Runs of numbers are encoded into and decoded from blocks of this size.
constexpr size_t kValueBlock = 65536;
// A real is the 8 little-endian bytes of the double: on a little-endian
// host a run of reals is its memory as it stands.
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

}  // namespace

// ---------------------------------------------------------------------------
// Encodings
// ---------------------------------------------------------------------------

int encodeUnsignedVarint(uint64_t u, unsigned char* out) {
  // Seven bits go out per byte, lowest group first, and the high bit marks the last byte rather
  // than a continuation. 300 becomes 2C 82: the low group 44, then 2 with the end bit set. Zero
  // takes the single byte 80.
  int n = 0;
  while (u >= 128) {
    out[n++] = static_cast<unsigned char>(u & 0x7F);
    u >>= 7;
  }
  // The loop leaves u below 128, so bit 7 is free to carry the end mark.
  out[n++] = static_cast<unsigned char>(u | 0x80);
  return n;
}

// The first byte holds the end mark in bit 7, the sign in bit 6 and six bits of magnitude;
// whatever is left follows as an unsigned varint. 5 is the byte 85 and -1 is C0. For -100 the
// magnitude is 99, giving 63 81.
int encodeSignedVarint(int64_t v, unsigned char* out) {
  // m is the magnitude, the ones' complement for negative values, so the
  // smallest value needs no special case.
  const uint64_t m = v >= 0 ? uint64_t(v) : ~uint64_t(v);
  const unsigned char s = v < 0 ? 0x40 : 0x00;
  if (m < 64) {
    out[0] = static_cast<unsigned char>(0x80 | s | m);
    return 1;
  }
  out[0] = static_cast<unsigned char>(s | (m & 0x3F));
  // m is at least 64 here, so the rest is never zero. A 63-bit magnitude leaves 57 bits, which
  // take nine more bytes, ten in all.
  return 1 + encodeUnsignedVarint(m >> 6, out + 1);
}

// ---------------------------------------------------------------------------
// QELAXBinObjWriter
// ---------------------------------------------------------------------------

QELAXBinObjWriter::QELAXBinObjWriter(int32_t mode, QELBlobWriter& blob)
    : QELAXObjWriter(mode), ivBlob(blob) {}

QELAXBinObjWriter::~QELAXBinObjWriter() {}

// The status is cleared before the error is raised, because nothing after fatalMessage would run.
void QELAXBinObjWriter::checkWriteStatus() {
  if (ivBlob.hasError() != 0) {
    setStatus(0);
    fatalMessage("BLOB I/O Write Error", __FILE__, __LINE__);
  }
}

// The writer's output all passes through here, so a failed write is noticed at once and not at the
// next value.
void QELAXBinObjWriter::putBytes(const void* bytes, size_t n) {
  ivBlob.writeBytes(static_cast<const char*>(bytes), n);
  checkWriteStatus();
}

// Nothing is held back between calls: putEncoded empties its block before it returns, so there is
// nothing to push out here.
void QELAXBinObjWriter::flush(QELAX_ENV_DECL) { (void)QELAX_ENV; }

// The sign tells the two forms apart for the reader. A name starts with its positive length, while
// a code is written negated, so code 5 goes out as -5, the byte C4. A name must not be empty,
// since length 0 would be read back as code 0.
void QELAXBinObjWriter::writeKeyword(const QELAXMemberKey& key, QELAX_ENV_DECL) {
  if (key.isNamedKey()) {
    writeString(key.name().text, QELAX_ENV);
    return;
  }
  writeInteger(-int64_t(key.code()), QELAX_ENV);
}

void QELAXBinObjWriter::writeBool(bool value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const char b = value ? 1 : 0;
  putBytes(&b, 1);
}

void QELAXBinObjWriter::writeChar(char value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  putBytes(&value, 1);
}

// The length goes first as a signed varint, then the bytes without a terminating NUL. An empty
// string is just the length byte 80.
void QELAXBinObjWriter::writeString(const AX2AscString& text, QELAX_ENV_DECL) {
  const uint32_t n = text.length();
  writeInteger(int64_t(n), QELAX_ENV);
  if (n > 0) putBytes(text.c_str(), n);
}

void QELAXBinObjWriter::writeUnsigned(uint64_t value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  unsigned char buf[QELAX_VARINT_MAX_BYTES];
  putBytes(buf, size_t(encodeUnsignedVarint(value, buf)));
}

void QELAXBinObjWriter::writeInteger(int64_t value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  unsigned char buf[QELAX_VARINT_MAX_BYTES];
  putBytes(buf, size_t(encodeSignedVarint(value, buf)));
}

void QELAXBinObjWriter::writeReal(double value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  unsigned char buf[8];
  // Shifting the bit pattern fixes the byte order whatever the host's own order is. 1.0 is written
  // as six zero bytes, then F0 3F.
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<unsigned char>(bits >> (8 * i));
  putBytes(buf, 8);
}

// The order of keyword and type name is what readObjectType expects.
void QELAXBinObjWriter::writeObjectType(const AX2AscString& typeName, QELAX_ENV_DECL) {
  writeKeyword(QELAX_KWD(BeginObjectType), QELAX_ENV);
  writeString(typeName, QELAX_ENV);
}

void QELAXBinObjWriter::writeBeginObject(QELAX_ENV_DECL) {
  writeKeyword(QELAX_KWD(BeginObject), QELAX_ENV);
}

// The count goes out as given. It must not be negative, because readBeginArray passes it through
// checkedLength, which rejects that.
void QELAXBinObjWriter::writeBeginArray(int32_t count, QELAX_ENV_DECL) {
  writeKeyword(QELAX_KWD(BeginArraySize), QELAX_ENV);
  writeInteger(int64_t(count), QELAX_ENV);
}

// Collects encoded values in a stack block so that the blob is called once per block and not once
// per number. encode returns the bytes it wrote, which must not exceed QELAX_VARINT_MAX_BYTES.
template <class T, class Encode>
void QELAXBinObjWriter::putEncoded(const T* values, int32_t n, Encode encode) {
  unsigned char block[kValueBlock];
  size_t used = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Emptied before encoding, as soon as the longest encoding might no longer fit. With ten bytes
    // as the maximum, a fill of 65526 still has room and 65527 does not.
    if (used > kValueBlock - QELAX_VARINT_MAX_BYTES) {
      putBytes(block, used);
      used = 0;
    }
    used += size_t(encode(values[i], block + used));
  }
  // Sends the last, partly filled block. With n of zero or less the loop never ran and nothing is
  // written.
  if (used > 0) putBytes(block, used);
}

void QELAXBinObjWriter::writeValues(const double* values, int32_t n, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // A negative n would turn into a huge size in the conversion below.
  if (n <= 0) return;
  if (kLittleEndianHost) {
    // n is widened before the multiplication, which would otherwise overflow 32 bits for large
    // runs.
    putBytes(values, size_t(n) * 8);
    return;
  }
  putEncoded(values, n, [](double value, unsigned char* out) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
    return 8;
  });
}

// Each element gets the same bytes writeInteger would give it, so a run can also be read back one
// number at a time.
void QELAXBinObjWriter::writeValues(const int* values, int32_t n, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  putEncoded(values, n, [](int value, unsigned char* out) {
    return encodeSignedVarint(int64_t(value), out);
  });
}

void QELAXBinObjWriter::writeValues(const long* values, int32_t n, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  putEncoded(values, n, [](long value, unsigned char* out) {
    return encodeSignedVarint(int64_t(value), out);
  });
}

// The unsigned form has no sign bit, so the reader has to use the matching type. 64 is the byte C0
// here, which a signed read would take as -1.
void QELAXBinObjWriter::writeValues(const unsigned long* values, int32_t n, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  putEncoded(values, n, [](unsigned long value, unsigned char* out) {
    return encodeUnsignedVarint(uint64_t(value), out);
  });
}

// ---------------------------------------------------------------------------
// QELAXBinObjReader
// ---------------------------------------------------------------------------

QELAXBinObjReader::QELAXBinObjReader(QELBlobReader& blob) : ivBlob(blob), ivBufferEnv(nullptr) {}

// The buffer is released through the environment that readIntoBuffer recorded when it first
// allocated. If no text was ever read, the capacity is zero and ivBufferEnv is still null.
QELAXBinObjReader::~QELAXBinObjReader() {
  if (ivBuffer.getCapacity() > 0) {
    QELAXEnv* env = ivBufferEnv;
    ivBuffer.reset(env);
  }
}

void QELAXBinObjReader::readError() {
  fatalMessage("BLOB Binary I/O Read Error", __FILE__, __LINE__);
}

// Returns false only where the caller allows the data to end, and then marks the reader as at the
// end of input. Other failures raise, so callers that pass false may ignore the result.
bool QELAXBinObjReader::checkReadStatus(bool endAllowed) {
  const int32_t status = ivBlob.readStatus();
  if (status == QELBlobReader::kGood) return true;
  if (status == QELBlobReader::kEndOfData && endAllowed) {
    setState(kEndOfInput);
    return false;
  }
  readError();
}

bool QELAXBinObjReader::readUnsignedVarint(uint64_t& value, bool endAllowed) {
  uint64_t u = 0;
  for (int i = 0; i < QELAX_VARINT_MAX_BYTES; ++i) {
    unsigned char b = 0;
    ivBlob.readBytes(reinterpret_cast<char*>(&b), 1);
    if (!checkReadStatus(endAllowed)) return false;
    // Undoes the encoder's grouping: 2C 82 gives 44 plus 2 shifted by 7, which is 300.
    u |= uint64_t(b & 0x7F) << (7 * i);
    if ((b & 0x80) != 0) {
      value = u;
      return true;
    }
  }
  // The writer never needs more than ten bytes.
  readError();
}

// Reads the layout of encodeSignedVarint. The sign is taken from the first byte before b is reused
// for the bytes that follow.
bool QELAXBinObjReader::readSignedVarint(int64_t& value, bool endAllowed) {
  unsigned char b = 0;
  ivBlob.readBytes(reinterpret_cast<char*>(&b), 1);
  if (!checkReadStatus(endAllowed)) return false;
  const bool negative = (b & 0x40) != 0;
  uint64_t m = b & 0x3F;
  if ((b & 0x80) == 0) {
    int shift = 6;
    for (int i = 1;; ++i) {
      // i is the number of bytes read so far. Stopping at ten also keeps shift at 62 or less,
      // within the width of m.
      if (i >= QELAX_VARINT_MAX_BYTES) readError();
      ivBlob.readBytes(reinterpret_cast<char*>(&b), 1);
      if (!checkReadStatus(endAllowed)) return false;
      m |= uint64_t(b & 0x7F) << shift;
      if ((b & 0x80) != 0) break;
      shift += 7;
    }
  }
  // The complement restores a negative value: 63 81 gives the magnitude 99, and ~99 is -100.
  value = negative ? int64_t(~m) : int64_t(m);
  return true;
}

int32_t QELAXBinObjReader::checkedLength(int64_t n) {
  // The range is tested first so that the final narrowing cannot lose bits and a NUL still fits
  // behind the text.
  if (n < 0 || n > kMaxLength) readError();
  const int64_t left = ivBlob.bytesLeft();
  // A negative bytesLeft means the size is unknown and this test is skipped. Otherwise a length of
  // 1000 with 10 bytes left fails here, before any memory is allocated for it.
  if (left >= 0 && n > left) readError();
  return int32_t(n);
}

// Fills ivBuffer from its start, adds a NUL and returns how many bytes arrived, which may be fewer
// than n. The caller has to check the read status. The text lasts only until the next call
// overwrites it.
size_t QELAXBinObjReader::readIntoBuffer(int32_t n, QELAX_ENV_DECL) {
  if (ivBufferEnv == nullptr) ivBufferEnv = qelaxAccountingEnv(QELAX_ENV);
  // With a known size the length was checked against the bytes left, so the
  // buffer can be sized at once; otherwise it grows with what arrives.
  const bool known = ivBlob.bytesLeft() >= 0;
  size_t got = 0;
  while (got < size_t(n)) {
    const size_t want = known ? size_t(n) - got : std::min(size_t(n) - got, size_t(kReadChunk));
    // The extra byte is for the NUL. n is at most INT32_MAX - 1, so the sum still fits 32 bits.
    const int32_t need = int32_t(got + want + 1);
    if (ivBuffer.getSize() < need) ivBuffer.setSize(need, ivBufferEnv);
    const size_t r = ivBlob.readBytes(&ivBuffer[int32_t(got)], want);
    got += r;
    // A short read means that the data ended or failed, and asking again would not help.
    if (r < want) break;
  }
  if (ivBuffer.getSize() < int32_t(got) + 1) ivBuffer.setSize(int32_t(got) + 1, ivBufferEnv);
  ivBuffer[int32_t(got)] = '\0';
  return got;
}

// Data may properly end before a token, so the end is allowed here: checkReadStatus has set the
// state and no token is set. Once a name's length has been read, its bytes must follow.
void QELAXBinObjReader::readToken(QELAX_ENV_DECL) {
  int64_t v = 0;
  if (!readSignedVarint(v, true)) return;
  // Zero or less is a negated code, so -5 becomes code 5. A positive value is the length of a
  // name.
  if (v <= 0) {
    // No key has a negative code, so an out-of-range code matches nothing.
    setCodeToken(v >= -int64_t(INT32_MAX) ? int32_t(-v) : -1);
    return;
  }
  const int32_t size = checkedLength(v);
  const size_t read = readIntoBuffer(size, QELAX_ENV);
  if (!checkReadStatus(false)) return;
  if (read != size_t(size)) QELAX_ASSERT_FAILED("read == size");
  QELAXSymbol name(&ivBuffer[0]);
  setNameToken(name);
}

void QELAXBinObjReader::reportKeywordMismatch(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  fatalMessage("Input keyword does not match expected keyword(s)", __FILE__, __LINE__);
}

void QELAXBinObjReader::readBool(uint8_t& value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  char b = 0;
  const size_t read = ivBlob.readBytes(&b, 1);
  // The status is tested before the count, so a failed read is reported as a read error and not as
  // an assertion.
  checkReadStatus(false);
  if (read != 1) QELAX_ASSERT_FAILED("read == size");
  value = static_cast<uint8_t>(b);
}

void QELAXBinObjReader::readChar(char& value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  char b = 0;
  const size_t read = ivBlob.readBytes(&b, 1);
  checkReadStatus(false);
  if (read != 1) QELAX_ASSERT_FAILED("read == size");
  value = b;
}

// An empty string leaves the buffer untouched, as there are no bytes to fetch.
void QELAXBinObjReader::readString(QELAXSymbol& value, QELAX_ENV_DECL) {
  int64_t n = 0;
  readInteger(n, QELAX_ENV);
  const int32_t size = checkedLength(n);
  if (size == 0) {
    value.text.assign(nullptr, 0);
  } else {
    const size_t read = readIntoBuffer(size, QELAX_ENV);
    checkReadStatus(false);
    value.text.assign(&ivBuffer[0], int32_t(read));
  }
  // The symbol may carry a hash of its former text, so the cached value is marked invalid along
  // with the change.
  value.hashValid = 0;
  value.hash = 0;
}

void QELAXBinObjReader::readUnsigned(uint64_t& value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  readUnsignedVarint(value, false);
}

void QELAXBinObjReader::readInteger(int64_t& value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  readSignedVarint(value, false);
}

void QELAXBinObjReader::readReal(double& value, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  unsigned char buf[8];
  const size_t read = ivBlob.readBytes(reinterpret_cast<char*>(buf), 8);
  checkReadStatus(false);
  if (read != 8) QELAX_ASSERT_FAILED("read == size");
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t(buf[i]) << (8 * i);
  std::memcpy(&value, &bits, sizeof value);
}

// Accepts the key in either form, told apart by the sign as in readToken. False means only that
// the data ended; a keyword that doesn't match raises.
bool QELAXBinObjReader::expectKeyword(const QELAXMemberKey& key, QELAX_ENV_DECL) {
  int64_t v = 0;
  if (!readSignedVarint(v, true)) return false;
  if (v > 0) {
    const int32_t size = checkedLength(v);
    const size_t read = readIntoBuffer(size, QELAX_ENV);
    checkReadStatus(false);
    if (read != size_t(size)) QELAX_ASSERT_FAILED("read == size");
    if (!key.nameEquals(&ivBuffer[0]))
      fatalMessage("Syntax Error: Reserved(string) keyword expected", __FILE__, __LINE__);
    return true;
  }
  // The comparison is made in 64 bits, so an out-of-range value cannot be narrowed into a match.
  if (v != -int64_t(key.code()))
    fatalMessage("Syntax Error: Reserved(integer) keyword expected", __FILE__, __LINE__);
  return true;
}

void QELAXBinObjReader::readObjectType(QELAXSymbol& typeName, QELAX_ENV_DECL) {
  // False means the input ended where the keyword was due, which is an error inside an object.
  if (!expectKeyword(QELAX_KWD(BeginObjectType), QELAX_ENV))
    fatalMessage("Syntax Error: BeginObjectType keyword expected", __FILE__, __LINE__);
  readString(typeName, QELAX_ENV);
}

void QELAXBinObjReader::reportUnknownObjectType(const QELAXSymbol& typeName, QELAX_ENV_DECL) {
  (void)typeName;
  (void)QELAX_ENV;
  fatalMessage("Input object type does not match known object types", __FILE__, __LINE__);
}

void QELAXBinObjReader::readBeginObject(QELAX_ENV_DECL) {
  if (!expectKeyword(QELAX_KWD(BeginObject), QELAX_ENV))
    fatalMessage("Syntax Error: BeginObject keyword expected", __FILE__, __LINE__);
}

int32_t QELAXBinObjReader::readBeginArray(QELAX_ENV_DECL) {
  if (!expectKeyword(QELAX_KWD(BeginArraySize), QELAX_ENV))
    fatalMessage("Syntax Error: BeginArray or BeginArraySize keyword expected", __FILE__,
                 __LINE__);
  int64_t n = 0;
  readInteger(n, QELAX_ENV);
  // Every element takes at least one byte, so the count is checked like a
  // length; this writer never announces an unknown count.
  return checkedLength(n);
}

bool QELAXBinObjReader::atEndArray(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  fatalMessage("Function/Feature not yet implemented", __FILE__, __LINE__);
}

int32_t QELAXBinObjReader::spareQuery(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  return 0;
}

// An element takes at least one byte, so the bytes left are an upper limit on the elements still
// to come. The result is a bound for reserving, not a count.
int32_t QELAXBinObjReader::elementCountBound(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const int64_t left = ivBlob.bytesLeft();
  if (left < 0) return kUnknownCountBound;
  return left > kMaxLength ? int32_t(kMaxLength) : int32_t(left);
}

// ---------------------------------------------------------------------------
// Runs of numbers
// ---------------------------------------------------------------------------

template <bool isSigned, class Store>
void QELAXBinObjReader::decodeVarints(int32_t n, Store store) {
  // Decodes a run from blocks read ahead of need. This requires a source that knows its remaining
  // size and can take bytes back, which the readValues callers test first.
  unsigned char block[kValueBlock];
  size_t have = 0;
  size_t at = 0;
  int64_t left = ivBlob.bytesLeft();
  for (int32_t i = 0; i < n; ++i) {
    // Refilling while fewer than ten bytes are undecoded means a number never straddles two
    // blocks. With at 65530 and have 65536, the six remaining bytes move to the front and up to
    // 65530 new ones are read behind them. Once left is zero, decoding goes on with what the block
    // holds.
    if (have - at < size_t(QELAX_VARINT_MAX_BYTES) && left > 0) {
      // Keep the undecoded tail and read on behind it.
      std::memmove(block, block + at, have - at);
      have -= at;
      at = 0;
      // Limited by left as well as by the free space, so the source is never asked for more than
      // it has and a short read is an error.
      const size_t want = size_t(std::min<int64_t>(int64_t(kValueBlock - have), left));
      const size_t got = ivBlob.readBytes(reinterpret_cast<char*>(block + have), want);
      checkReadStatus(false);
      if (got != want) readError();
      have += got;
      left -= int64_t(got);
    }
    // The data ending inside a number is the read error of a number read
    // byte by byte, and so is an encoding longer than ten bytes.
    int used = 0;
    if (isSigned) {
      int64_t v = 0;
      used = decodeSignedVarint(block + at, have - at, v);
      if (used == 0) readError();
      store(i, v);
    } else {
      uint64_t u = 0;
      used = decodeUnsignedVarint(block + at, have - at, u);
      if (used == 0) readError();
      store(i, u);
    }
    // Moves past just this number; the bytes behind it may belong to the next number or to data
    // after the run.
    at += size_t(used);
  }
  // What was read beyond the run goes back to the source.
  if (have > at && !ivBlob.unreadBytes(have - at)) readError();
}

void QELAXBinObjReader::readValues(double* values, int32_t n, QELAX_ENV_DECL) {
  if (n <= 0) return;
  // The stored bytes match a double's memory only on a little-endian host. Elsewhere the base
  // class's readValues handles the run.
  if (!kLittleEndianHost) {
    QELAXObjReader::readValues(values, n, QELAX_ENV);
    return;
  }
  const size_t want = size_t(n) * 8;
  const size_t read = ivBlob.readBytes(reinterpret_cast<char*>(values), want);
  checkReadStatus(false);
  if (read != want) QELAX_ASSERT_FAILED("read == size");
  // The bytes went straight into the caller's array, so the values are passed through
  // qelaxSaturateDouble in place afterwards.
  for (int32_t i = 0; i < n; ++i) values[i] = qelaxSaturateDouble(values[i]);
}

void QELAXBinObjReader::readValues(int* values, int32_t n, QELAX_ENV_DECL) {
  // Without a way to return the surplus, reading ahead would swallow data that follows the run.
  // Such sources, and those of unknown size, go through the base class.
  if (!ivBlob.canUnread() || ivBlob.bytesLeft() < 0) {
    QELAXObjReader::readValues(values, n, QELAX_ENV);
    return;
  }
  // The stream can hold 64-bit values, for instance from a run of long, so each one goes through
  // qelaxSaturateInt32 before it is stored as an int.
  decodeVarints<true>(n, [values](int32_t i, int64_t v) { values[i] = qelaxSaturateInt32(v); });
}

void QELAXBinObjReader::readValues(long* values, int32_t n, QELAX_ENV_DECL) {
  if (!ivBlob.canUnread() || ivBlob.bytesLeft() < 0) {
    QELAXObjReader::readValues(values, n, QELAX_ENV);
    return;
  }
  decodeVarints<true>(n, [values](int32_t i, int64_t v) { values[i] = long(v); });
}

void QELAXBinObjReader::readValues(unsigned long* values, int32_t n, QELAX_ENV_DECL) {
  if (!ivBlob.canUnread() || ivBlob.bytesLeft() < 0) {
    QELAXObjReader::readValues(values, n, QELAX_ENV);
    return;
  }
  // Uses the unsigned decoding, to match what writeValues wrote for unsigned long.
  decodeVarints<false>(n, [values](int32_t i, uint64_t v) { values[i] = (unsigned long)v; });
}
