/*
 * Values take two paths to the same byte order. Integers and floats pass through htonl and ntohl
 * as 32-bit patterns, while doubles are reversed in a local byte array when swapBytes says the
 * host needs it. The wider operators funnel into the raw calls and the small ones into the char
 * operator, so these few functions touch the stream. A string is its length followed by its
 * characters, and the reader must therefore take the length first. No call reports an error
 * itself: the stream's own state carries it, which the string reader consults before it goes on.
 */
#include "BASE_BinaryStream.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

namespace {
// htonl leaves its argument unchanged on a big-endian host, so a changed 1 reveals a host that
// must reverse its bytes.
int32_t hostSwapsBytes() { return htonl(1u) != 1u ? 1 : 0; }

void reverse8(unsigned char* bytes) {
  std::swap(bytes[0], bytes[7]);
  std::swap(bytes[1], bytes[6]);
  std::swap(bytes[2], bytes[5]);
  std::swap(bytes[3], bytes[4]);
}

// Characters of a string are taken in pieces of this size, so that a
// corrupt length never allocates more than the bytes that actually arrive.
constexpr uint32_t kStringPiece = 4096;
}  // namespace

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

BinaryStreamWriter::BinaryStreamWriter(std::ostream& out)
    : stream(&out), swapBytes(hostSwapsBytes()) {}

BinaryStreamWriter& BinaryStreamWriter::operator<<(char value) {
  // put is unformatted output, so blanks, line breaks and zero bytes go out as they are.
  stream->put(value);
  return *this;
}

BinaryStreamWriter& BinaryStreamWriter::operator<<(unsigned char value) {
  return *this << static_cast<char>(value);
}

BinaryStreamWriter& BinaryStreamWriter::operator<<(bool value) {
  return *this << static_cast<char>(value ? 1 : 0);
}

BinaryStreamWriter& BinaryStreamWriter::operator<<(int32_t value) {
  return *this << static_cast<uint32_t>(value);
}

BinaryStreamWriter& BinaryStreamWriter::operator<<(uint32_t value) {
  const uint32_t network = htonl(value);
  return writeRaw4(&network);
}

BinaryStreamWriter& BinaryStreamWriter::operator<<(float value) {
  uint32_t bits = 0;
  // memcpy carries over the bit pattern without a numeric conversion: 1.0f becomes 0x3F800000 and
  // leaves as the bytes 3F 80 00 00.
  std::memcpy(&bits, &value, sizeof(bits));
  return *this << bits;
}

BinaryStreamWriter& BinaryStreamWriter::operator<<(double value) {
  unsigned char bytes[8];
  std::memcpy(bytes, &value, sizeof(bytes));
  if (swapBytes) reverse8(bytes);
  return writeRaw8(bytes);
}

BinaryStreamWriter& BinaryStreamWriter::operator<<(const std::string& value) {
  if (value.size() > std::numeric_limits<uint32_t>::max()) {
    stream->setstate(std::ios::failbit);
    return *this;
  }
  *this << static_cast<uint32_t>(value.size());
  // The string "ab" ends up as 00 00 00 02 61 62. No terminator is written, and a zero byte inside
  // the string is kept because the length decides where it ends.
  for (char c : value) *this << c;
  return *this;
}

BinaryStreamWriter& BinaryStreamWriter::operator<<(const char* value) {
  return *this << std::string(value != nullptr ? value : "");
}

BinaryStreamWriter& BinaryStreamWriter::operator<<(const Saveable& object) {
  object.save(*this);
  return *this;
}

BinaryStreamWriter& BinaryStreamWriter::writeRaw1(const void* bytes) {
  stream->write(static_cast<const char*>(bytes), 1);
  return *this;
}

BinaryStreamWriter& BinaryStreamWriter::writeRaw4(const void* bytes) {
  stream->write(static_cast<const char*>(bytes), 4);
  return *this;
}

BinaryStreamWriter& BinaryStreamWriter::writeRaw8(const void* bytes) {
  stream->write(static_cast<const char*>(bytes), 8);
  return *this;
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

BinaryStreamReader::BinaryStreamReader(std::istream& in)
    : stream(&in), swapBytes(hostSwapsBytes()) {}

BinaryStreamReader& BinaryStreamReader::operator>>(char& value) {
  char byte = 0;
  // Unlike the formatted >> of the stream, read does not skip white space, which would lose bytes
  // of binary data. The local 0 is what the caller gets if no byte arrives.
  stream->read(&byte, 1);
  value = byte;
  return *this;
}

BinaryStreamReader& BinaryStreamReader::operator>>(unsigned char& value) {
  char byte = 0;
  *this >> byte;
  value = static_cast<unsigned char>(byte);
  return *this;
}

BinaryStreamReader& BinaryStreamReader::operator>>(bool& value) {
  char byte = 0;
  *this >> byte;
  value = byte != 0;
  return *this;
}

BinaryStreamReader& BinaryStreamReader::operator>>(int32_t& value) {
  uint32_t bits = 0;
  *this >> bits;
  value = static_cast<int32_t>(bits);
  return *this;
}

BinaryStreamReader& BinaryStreamReader::operator>>(uint32_t& value) {
  // Starting from zero gives a defined result on a short read: if just 00 00 01 arrives, the last
  // byte stays 0 and the value is 256, with the stream failed.
  uint32_t network = 0;
  readRaw4(&network);
  value = ntohl(network);
  return *this;
}

BinaryStreamReader& BinaryStreamReader::operator>>(float& value) {
  uint32_t bits = 0;
  *this >> bits;
  std::memcpy(&value, &bits, sizeof(value));
  return *this;
}

BinaryStreamReader& BinaryStreamReader::operator>>(double& value) {
  unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  readRaw8(bytes);
  if (swapBytes) reverse8(bytes);
  std::memcpy(&value, bytes, sizeof(value));
  return *this;
}

BinaryStreamReader& BinaryStreamReader::operator>>(std::string& value) {
  uint32_t length = 0;
  *this >> length;
  value.clear();
  // Without a whole length the loop must not start, since the number could be made of partial
  // bytes. The string has already been emptied.
  if (failed()) return *this;
  uint32_t left = length;
  while (left > 0) {
    const uint32_t piece = std::min(left, kStringPiece);
    const size_t before = value.size();
    value.resize(before + piece);
    stream->read(&value[before], piece);
    const size_t got = static_cast<size_t>(stream->gcount());
    // Cuts the string back to what arrived. With a length of 10000 and 5000 bytes left, the first
    // piece brings 4096, the second 904 of 4096; the string ends at 5000 characters and the loop
    // stops.
    value.resize(before + got);
    if (got < piece) break;
    left -= piece;
  }
  return *this;
}

char BinaryStreamReader::readChar() {
  char byte = 0;
  *this >> byte;
  return byte;
}

bool BinaryStreamReader::atEnd() {
  // A stream that already met its end (or failed) has nothing more to give;
  // peeking again would only mark it failed.
  if (!stream->good()) return true;
  return stream->peek() == std::char_traits<char>::eof();
}

bool BinaryStreamReader::failed() const { return stream->fail(); }

BinaryStreamReader& BinaryStreamReader::readRaw1(void* bytes) {
  stream->read(static_cast<char*>(bytes), 1);
  return *this;
}

BinaryStreamReader& BinaryStreamReader::readRaw4(void* bytes) {
  stream->read(static_cast<char*>(bytes), 4);
  return *this;
}

BinaryStreamReader& BinaryStreamReader::readRaw8(void* bytes) {
  stream->read(static_cast<char*>(bytes), 8);
  return *this;
}
