// AX2AscString: the byte-character string of the framework.
//
// Names, keys, type names, message fragments and text values of the
// foundation and of the object streams are AX2AscStrings (the hashed
// QELAXSymbol of qelax_hash.h holds one). The string owns a NUL-terminated
// heap buffer and caches the text's length. Its own consistency checks print
// "*** ERROR: String Assert Failed: ..." on standard output and carry on;
// they never throw. A buffer that cannot be grown throws QELMemoryException
// before anything is copied, so a failed growth never writes past the old
// buffer. String buffers are not charged to any environment.
//
// Integer widths: the framework's "long" is 32 bits, so the int / unsigned
// forms below also serve 32-bit long values ("%ld" and "%d" print alike).
#ifndef QELAX_ASCSTRING_H
#define QELAX_ASCSTRING_H

#include <cstdint>
#include <istream>
#include <ostream>

// Bits of act_len: the length, and the flag that says the length may be
// stale because a writable reference into the buffer was handed out.
#define AX2AscString_ACT_LEN_MASK 0x7FFFFFFFu
#define AX2AscString_ACT_LEN_FLAG 0x80000000u

class AX2AscString {
 public:
  // The text that stands for a string without buffer wherever a C string
  // is needed.
  static const char emptyText[1];

  AX2AscString();
  AX2AscString(const char* s);
  AX2AscString(const signed char* s);
  AX2AscString(const unsigned char* s);
  AX2AscString(const AX2AscString& other);
  explicit AX2AscString(int v);                // "%d" (also 32-bit long)
  explicit AX2AscString(unsigned int v);       // "%u" (also 32-bit unsigned long)
  explicit AX2AscString(short v);              // "%d"
  explicit AX2AscString(unsigned short v);     // "%u"
  explicit AX2AscString(double v);             // "%.15lg", no clamping
  explicit AX2AscString(char c);               // NUL gives the empty string
  explicit AX2AscString(signed char c);
  explicit AX2AscString(unsigned char c);
  AX2AscString(std::istream& in, char delimiter);  // readUntil
  ~AX2AscString();

  // Frees the buffer; the string becomes empty without buffer.
  void release();

  // Length in bytes; rescans once after writable indexing.
  uint32_t length() const;
  // Size of the buffer in bytes (0 without buffer).
  int32_t capacity() const { return pot_len; }
  // The text as a C string; emptyText when there is no buffer.
  const char* c_str() const { return base != nullptr ? base : emptyText; }

  // Cuts the text to a_len when shorter and makes the buffer hold at least
  // minCapacity bytes (and a_len + 1 when a_len > 0). a_len <= 0 with
  // minCapacity < 1 frees the buffer.
  void setLength(int32_t a_len, int32_t minCapacity);
  // Replaces the text by up to numChars characters of src (stops at a NUL).
  void assign(const char* src, int32_t numChars);

  AX2AscString& operator=(const AX2AscString& other);
  AX2AscString& operator=(char c);
  AX2AscString& operator+=(const AX2AscString& other);
  AX2AscString& operator+=(const char* s);
  // Appends count copies of c (NUL appends nothing).
  void appendChars(int32_t count, char c);

  AX2AscString operator+(const AX2AscString& other) const;
  AX2AscString operator+(const char* s) const;

  // Read-only: the byte at ix, checked against the stored length bits; a
  // position outside the text gives NUL after the check is reported.
  char operator[](int32_t ix) const;
  // Writable: extends the string by one position when ix equals the
  // length, and marks the length stale.
  char& operator[](int32_t ix);
  // Makes position ix writable (ix must not exceed the current length).
  void extendTo(int32_t ix);

  AX2AscString substring(int32_t pos) const;
  AX2AscString substring(int32_t pos, int32_t count) const;

  // Replaces the text by the formatted print of one value (at most 255
  // characters). The double form clamps to +-1e99 and flushes values
  // within 1e-99 of zero to 0 first.
  void format(const char* fmt, int v);
  void format(const char* fmt, unsigned int v);
  void format(const char* fmt, short v);
  void format(const char* fmt, unsigned short v);
  void format(const char* fmt, double v);
  void format(const char* fmt, int64_t v);

  // Reads up to the delimiter (consumed, not stored) or the end of input.
  // False when the stream had already failed.
  bool readUntil(std::istream& in, char delimiter);

 private:
  // Text of one formatted print into a bounded local buffer.
  template <typename T>
  void assignFormatted(const char* fmt, T v);
  // Swaps in a fresh buffer of cap bytes, keeping the text when keepText.
  void growTo(int64_t cap, bool keepText);
  void appendBytes(const char* src, uint32_t n);

  char* base;
  mutable uint32_t act_len;
  int32_t pot_len;
};

bool operator==(const AX2AscString& a, const AX2AscString& b);
bool operator==(const AX2AscString& a, const char* b);
inline bool operator!=(const AX2AscString& a, const AX2AscString& b) { return !(a == b); }
inline bool operator!=(const AX2AscString& a, const char* b) { return !(a == b); }

std::ostream& operator<<(std::ostream& out, const AX2AscString& s);
// Reads one white-space delimited word.
std::istream& operator>>(std::istream& in, AX2AscString& s);

// The decimal text of a 32-bit integer ("%ld" of the framework's long).
AX2AscString toAscString(int32_t value);

#endif
