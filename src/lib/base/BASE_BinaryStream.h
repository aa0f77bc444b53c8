// Typed values on a standard byte stream in one fixed byte order.
//
// BinaryStreamWriter and BinaryStreamReader put numbers, characters and
// strings on a std::ostream / take them off a std::istream so that what one
// host writes a host of the other byte order reads back: every multi-byte
// number goes most significant byte first, with no padding, tags or framing.
// The array library saves its index vectors and arrays through the writer
// (objects that can do so implement Saveable) and loads its shapes through
// the reader. They have nothing to do with the framework's object streams.
//
// Byte format:
//   char, unsigned char, bool   1 byte as it is
//   int32_t, uint32_t           4 bytes, big-endian
//   float                       the 4 bytes of the IEEE single, big-endian
//   double                      the 8 bytes of the IEEE double, big-endian
//   string, C string            uint32_t length, then the characters
//
// Neither class checks its stream: a short read leaves the stream failed
// (and the variable with what arrived), and callers that load data test the
// stream with failed() before they trust what they read.
#ifndef BASE_BINARYSTREAM_H
#define BASE_BINARYSTREAM_H

#include <cstdint>
#include <iosfwd>
#include <string>

class BinaryStreamWriter;

// An object that writes itself to a BinaryStreamWriter.
class Saveable {
 public:
  virtual ~Saveable() = default;
  virtual void save(BinaryStreamWriter& writer) const = 0;
};

class BinaryStreamWriter {
 public:
  // The stream is not owned and must outlive the writer.
  explicit BinaryStreamWriter(std::ostream& stream);

  BinaryStreamWriter& operator<<(char value);
  BinaryStreamWriter& operator<<(unsigned char value);
  BinaryStreamWriter& operator<<(bool value);
  BinaryStreamWriter& operator<<(int32_t value);
  BinaryStreamWriter& operator<<(uint32_t value);
  BinaryStreamWriter& operator<<(float value);
  BinaryStreamWriter& operator<<(double value);
  // A string longer than a 32-bit length can say is not written; the
  // stream is set failed instead.
  BinaryStreamWriter& operator<<(const std::string& value);
  // A null pointer is written as the empty string.
  BinaryStreamWriter& operator<<(const char* value);
  // Calls the object's save with this writer.
  BinaryStreamWriter& operator<<(const Saveable& object);

  // 1, 4 or 8 bytes taken from memory as they lie, without conversion.
  BinaryStreamWriter& writeRaw1(const void* bytes);
  BinaryStreamWriter& writeRaw4(const void* bytes);
  BinaryStreamWriter& writeRaw8(const void* bytes);

  // 1 when the host stores numbers little-endian (bytes are reversed), else 0.
  int32_t getSwapBytes() const { return swapBytes; }

 private:
  std::ostream* stream;
  int32_t swapBytes;
};

class BinaryStreamReader {
 public:
  // The stream is not owned and must outlive the reader.
  explicit BinaryStreamReader(std::istream& stream);

  BinaryStreamReader& operator>>(char& value);
  BinaryStreamReader& operator>>(unsigned char& value);
  // Any byte other than 0 reads as true.
  BinaryStreamReader& operator>>(bool& value);
  BinaryStreamReader& operator>>(int32_t& value);
  BinaryStreamReader& operator>>(uint32_t& value);
  BinaryStreamReader& operator>>(float& value);
  BinaryStreamReader& operator>>(double& value);
  // The string grows as its characters arrive: a length larger than the
  // bytes left yields the characters present and a failed stream.
  BinaryStreamReader& operator>>(std::string& value);

  // The next byte (0 when the stream has none left).
  char readChar();

  // True when the next character is the end of the stream; consumes nothing.
  bool atEnd();

  // True once a read came up short or the stream failed otherwise.
  bool failed() const;

  // 1, 4 or 8 bytes into memory as they come, without conversion.
  BinaryStreamReader& readRaw1(void* bytes);
  BinaryStreamReader& readRaw4(void* bytes);
  BinaryStreamReader& readRaw8(void* bytes);

  int32_t getSwapBytes() const { return swapBytes; }

 private:
  std::istream* stream;
  int32_t swapBytes;
};

#endif
