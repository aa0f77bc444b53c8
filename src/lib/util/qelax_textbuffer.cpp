// The text buffer string: characters in a charged, growable char array.
#include "qelax_textbuffer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
// Large enough for every printed 32-bit integer and every "%Lg" text.
constexpr int kNumberBufferSize = 64;
}  // namespace

// A null pointer leaves the string as default-constructed instead of reaching strlen.
QELAXCharString::QELAXCharString(const char* s) {
  if (s != nullptr) assignText(s, int32_t(std::strlen(s)));
}

QELAXCharString::QELAXCharString(const QELAXCharString& other) : QELAXCharString() {
  *this = other;
}

// The number constructors print into a buffer of their own call, so unlike
// a shared static buffer they may run in several threads at once.
QELAXCharString::QELAXCharString(int32_t value) {
  char buf[kNumberBufferSize];
  int n = std::snprintf(buf, sizeof buf, "%ld", long(value));
  if (n >= 1) assignText(buf, int32_t(std::strlen(buf)));
}

QELAXCharString::QELAXCharString(uint32_t value) {
  char buf[kNumberBufferSize];
  int n = std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(value));
  if (n >= 1) assignText(buf, int32_t(std::strlen(buf)));
}

// "%Lg" keeps six significant digits, so 0.1234567 becomes "0.123457". When printing fails, ok is
// 0 and no text is assigned.
QELAXCharString::QELAXCharString(double value, int32_t& ok) {
  char buf[kNumberBufferSize];
  int n = std::snprintf(buf, sizeof buf, "%Lg", static_cast<long double>(value));
  ok = n >= 1 ? 1 : 0;
  if (n >= 1) assignText(buf, int32_t(std::strlen(buf)));
}

QELAXCharString::~QELAXCharString() {
  QELAXEnv* env = nullptr;
  ivChars.deleteMemory(env);
}

QELAXCharString& QELAXCharString::operator=(const QELAXCharString& other) {
  if (&other == this) return *this;
  QELAXEnv* env = nullptr;
  // Reserving first leaves room for the terminator, which lies beyond the characters that copyFrom
  // brings over.
  reserve(other.getSize());
  ivChars.copyFrom(other.ivChars, env);
  terminate();
  return *this;
}

QELAXCharString& QELAXCharString::operator=(char c) {
  assignText(&c, 1);
  return *this;
}

// The array is resized before the copy, so s must not point into this string's own characters. A
// negative n gives an empty string.
void QELAXCharString::assignText(const char* s, int32_t n) {
  setLength(n);
  if (n > 0) std::memcpy(ivChars.getFirstElement(), s, size_t(n));
}

// The terminator lies just past the counted size: for n = 3 the array grows to 4, index 3 gets the
// NUL, and the size returns to 3. Later code relies on that byte when it reads the characters as a
// C string.
void QELAXCharString::setLength(int32_t n) {
  if (n < 0) n = 0;
  QELAXEnv* env = nullptr;
  ivChars.setSize(n + 1, env);
  ivChars[n] = '\0';
  ivChars.setSize(n, env);
}

// Ensures room for n characters plus the terminator, so n = 5 needs a capacity of 6. The size does
// not change.
void QELAXCharString::reserve(int32_t n) {
  if (n < 0) n = 0;
  if (ivChars.getCapacity() < n + 1) {
    QELAXEnv* env = nullptr;
    ivChars.setCapacity(n + 1, env);
    // The new block holds only the live characters: store the NUL again.
    terminate();
  }
}

void QELAXCharString::append(const QELAXCharString& other) {
  // Both sizes are taken before the resize, since other may be this string. Appending "abc" to
  // itself gives s = 3 and n = 3, and the second copy starts at offset 3.
  const int32_t s = getSize();
  const int32_t n = other.getSize();
  reserve(s + n);
  if (n > 0) {
    QELAXEnv* env = nullptr;
    ivChars.setSize(s + n, env);
    // The source is read after the resize: appending a string to itself
    // copies its old text (the reserved block does not move).
    std::memmove(ivChars.getFirstElement() + s, other.ivChars.getFirstElement(), size_t(n));
  }
  terminate();
}

void QELAXCharString::appendChars(int32_t count, char c) {
  // Nothing to add, but the text still ends up terminated.
  if (count <= 0) {
    terminate();
    return;
  }
  const int32_t s = getSize();
  setLength(s + count);
  std::memset(ivChars.getFirstElement() + s, c, size_t(count));
  terminate();
}

QELAXCharString QELAXCharString::substring(int32_t pos, int32_t count) const {
  QELAXCharString result;
  const int32_t size = getSize();
  // A pos equal to size is accepted and yields an empty result, as the out-of-range cases do.
  if (pos < 0 || pos > size || count < 0) {
    result.setLength(0);
    return result;
  }
  // Clamps to what remains: size 5, pos 3 and count 10 give 2. Comparing by subtraction avoids the
  // overflow that pos + count could cause.
  if (size - pos < count) count = size - pos;
  result.setLength(count);
  if (count != 0) {
    // strncpy stops at a NUL inside the source and fills the rest with zeros, while the result's
    // size remains count.
    std::strncpy(result.ivChars.getFirstElement(), ivChars.getFirstElement() + pos, size_t(count));
    result.terminate();
  }
  return result;
}

// Bytes compare as unsigned, so 0xE9 sorts after 'z'. The comparison ends at the first NUL, which
// also makes "ab" less than "abc".
int32_t QELAXCharString::compare(const QELAXCharString& other) const {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(c_str());
  const unsigned char* b = reinterpret_cast<const unsigned char*>(other.c_str());
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  if (*a < *b) return -1;
  if (*a > *b) return 1;
  return 0;
}

int32_t QELAXCharString::find(const QELAXCharString& other, int32_t start) const {
  if (start < 0) start = 0;
  // A start equal to the size is allowed, because it points at the terminator and strstr can still
  // read there.
  if (getCapacity() == 0 || start > getSize()) return -1;
  const char* text = c_str();
  const char* hit = std::strstr(text + start, other.c_str());
  // The index counts from the beginning of the text, not from start.
  return hit == nullptr ? -1 : int32_t(hit - text);
}

// Runs by size rather than to the terminator, so it also finds characters behind an embedded NUL.
int32_t QELAXCharString::find(char c, int32_t start) const {
  if (start < 0) start = 0;
  const int32_t size = getSize();
  const char* text = ivChars.getFirstElement();
  for (int32_t i = start; i < size; ++i)
    if (text[i] == c) return i;
  return -1;
}

// Skips leading white space and collects up to the next white space, which is consumed too. A
// stream that is not good on entry leaves the old text in place; one that ends before a word gives
// an empty string.
void QELAXCharString::readWord(std::istream& in) {
  if (!in.good()) return;
  QELAXEnv* env = nullptr;
  ivChars.setSize(0, env);
  int c = in.get();
  while (!in.fail() && std::isspace(static_cast<unsigned char>(c))) c = in.get();
  while (!in.fail() && !std::isspace(static_cast<unsigned char>(c))) {
    ivChars.append(static_cast<char>(c), env);
    c = in.get();
  }
  terminate();
}

void QELAXCharString::readUntil(std::istream& in, char delimiter) {
  if (!in.good()) return;
  QELAXEnv* env = nullptr;
  ivChars.setSize(0, env);
  int c = in.get();
  // get returns bytes as 0 to 255, so the delimiter is converted likewise; a negative char would
  // otherwise never match. The delimiter is consumed but not stored.
  while (!in.fail() && c != static_cast<unsigned char>(delimiter)) {
    ivChars.append(static_cast<char>(c), env);
    c = in.get();
  }
  terminate();
}

std::ostream& operator<<(std::ostream& out, const QELAXCharString& s) {
  // An empty string writes nothing at all, so a field width set on the stream stays for the next
  // output.
  if (s.getSize() > 0) out << s.c_str();
  return out;
}
