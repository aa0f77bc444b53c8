// The framework string. Growth is exact for appends and by half for
// character-wise writes; a buffer that cannot be had is reported, then
// QELMemoryException is thrown before any byte is copied.
#include "qelax_ascstring.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>

#include "qelax_support.h"

// A string without a buffer keeps base null and merely lends out this one shared NUL, so release
// never has it to delete. It also stands in for a null right-hand side when a string is compared
// with a C string.
const char AX2AscString::emptyText[1] = {'\0'};

namespace {

// Largest buffer a string may hold: its size must fit the signed 32-bit
// capacity, and its length the 31 length bits.
constexpr int64_t kMaxCapacity = 0x7FFFFFFF;

const char* checkFileName() {
  const char* f = __FILE__;
  const char* slash = std::strrchr(f, '/');
  return slash != nullptr ? slash + 1 : f;
}

// Only prints and returns. The code after a failed ASC_CHECK still runs, so a check cannot stand
// in for a branch that keeps an index or a size in range.
void stringCheckFailed(const char* text, int line) {
  std::cout << "\n*** ERROR: String Assert Failed: " << text << "\n    At Line " << line << ", File "
            << checkFileName() << std::endl;
}

// A string that cannot grow must not go on writing into its old buffer.
[[noreturn]] void growthFailed(int line) {
  stringCheckFailed("0 == 1", line);
  throw QELMemoryException();
}

// The size comes in 64 bits so that callers can pass a length plus one without wrapping. Every
// refusal, an allocation that throws included, ends in growthFailed before the caller has touched
// its old buffer. The first byte is set to NUL because setLength measures a new buffer with
// strlen.
char* newBuffer(int64_t cap, int line) {
  if (cap <= 0 || cap > kMaxCapacity) growthFailed(line);
  char* p = nullptr;
  try {
    p = new char[static_cast<size_t>(cap)];
  } catch (const std::bad_alloc&) {
    p = nullptr;
  }
  if (p == nullptr) growthFailed(line);
  p[0] = '\0';
  return p;
}

int32_t checkedLength(size_t n, int line) {
  // The bound is excluded because the NUL needs a byte too: the longest accepted text has
  // 0x7FFFFFFE bytes and takes a buffer of 0x7FFFFFFF.
  if (static_cast<uint64_t>(n) >= static_cast<uint64_t>(kMaxCapacity)) growthFailed(line);
  return static_cast<int32_t>(n);
}

}  // namespace

#define ASC_CHECK(cond, text)                        \
  do {                                               \
    if (!(cond)) stringCheckFailed(text, __LINE__);  \
  } while (0)

#define ASC_CHECK_ACT_LEN() \
  ASC_CHECK((this->act_len & AX2AscString_ACT_LEN_MASK) < static_cast<uint32_t>(this->pot_len), \
            "this->act_len < (unsigned long)(this->pot_len)")

// ---------------------------------------------------------------- building

AX2AscString::AX2AscString() : base(nullptr), act_len(0), pot_len(0) {}

AX2AscString::AX2AscString(const char* s) : base(nullptr), act_len(0), pot_len(0) {
  if (s != nullptr && s[0] != '\0') assign(s, checkedLength(std::strlen(s), __LINE__));
}

AX2AscString::AX2AscString(const signed char* s)
    : AX2AscString(reinterpret_cast<const char*>(s)) {}

AX2AscString::AX2AscString(const unsigned char* s)
    : AX2AscString(reinterpret_cast<const char*>(s)) {}

AX2AscString::AX2AscString(const AX2AscString& other) : base(nullptr), act_len(0), pot_len(0) {
  // length() comes first: it settles a stale length in the source before base is read, and an
  // empty source, with or without a buffer, leaves the copy without one.
  uint32_t n = other.length();
  if (n > 0) assign(other.base, static_cast<int32_t>(n));
}

AX2AscString::AX2AscString(int v) : base(nullptr), act_len(0), pot_len(0) { assignFormatted("%d", v); }

AX2AscString::AX2AscString(unsigned int v) : base(nullptr), act_len(0), pot_len(0) {
  assignFormatted("%u", v);
}

AX2AscString::AX2AscString(short v) : base(nullptr), act_len(0), pot_len(0) {
  assignFormatted("%d", static_cast<int>(v));
}

AX2AscString::AX2AscString(unsigned short v) : base(nullptr), act_len(0), pot_len(0) {
  assignFormatted("%u", static_cast<unsigned int>(v));
}

AX2AscString::AX2AscString(double v) : base(nullptr), act_len(0), pot_len(0) {
  assignFormatted("%.15lg", v);
}

AX2AscString::AX2AscString(char c) : base(nullptr), act_len(0), pot_len(0) {
  if (c != '\0') {
    const char one[2] = {c, '\0'};
    assign(one, 1);
  }
}

AX2AscString::AX2AscString(signed char c) : AX2AscString(static_cast<char>(c)) {}

AX2AscString::AX2AscString(unsigned char c) : AX2AscString(static_cast<char>(c)) {}

AX2AscString::AX2AscString(std::istream& in, char delimiter) : base(nullptr), act_len(0), pot_len(0) {
  readUntil(in, delimiter);
}

AX2AscString::~AX2AscString() { release(); }

void AX2AscString::release() {
  delete[] base;
  base = nullptr;
  act_len = 0;
  pot_len = 0;
}

// ---------------------------------------------------------------- length

uint32_t AX2AscString::length() const {
  // A set flag means the stored bits may be wrong. The rescan stores the new length without the
  // flag, so later calls cost nothing until the next writable index. The method is const yet
  // writes act_len, and in a buffer of 4 bytes filled with abcd also byte 3, leaving abc.
  if ((act_len & AX2AscString_ACT_LEN_FLAG) != 0) {
    if (base == nullptr || pot_len <= 0) {
      act_len = 0;
    } else {
      // A writer may have overwritten every NUL; the text then ends at the
      // last byte of the buffer rather than somewhere beyond it.
      size_t n = strnlen(base, static_cast<size_t>(pot_len));
      if (n >= static_cast<size_t>(pot_len)) {
        n = static_cast<size_t>(pot_len) - 1;
        base[n] = '\0';
      }
      act_len = static_cast<uint32_t>(n);
    }
    ASC_CHECK(!(act_len & AX2AscString_ACT_LEN_FLAG), "!(this->act_len & AX2AscString_ACT_LEN_FLAG)");
  }
  return act_len & AX2AscString_ACT_LEN_MASK;
}

void AX2AscString::growTo(int64_t cap, bool keepText) {
  // The new buffer is had before the old one is deleted, so a throw leaves the string as it was.
  // act_len is not touched here; the caller sets it afterwards.
  char* nb = newBuffer(cap, __LINE__);
  if (base != nullptr) {
    ASC_CHECK(base == nullptr || pot_len > 0, "this->base == 0 || this->pot_len > 0");
    if (keepText && pot_len > 0) {
      size_t n = strnlen(base, static_cast<size_t>(pot_len));
      std::memcpy(nb, base, n);
      nb[n] = '\0';
    }
    delete[] base;
  }
  base = nb;
  pot_len = static_cast<int32_t>(cap);
}

// Cuts or reserves, and never lengthens the text: abc with a_len 10 and minCapacity 0 gets a
// buffer of 11 bytes but still measures 3, because the length is taken from strlen after the NUL
// at a_len is written. A buffer larger than wanted is kept as it is; only the release branch gives
// memory back.
void AX2AscString::setLength(int32_t a_len, int32_t minCapacity) {
  int64_t wanted;
  if (a_len > 0) {
    wanted = static_cast<int64_t>(a_len) + 1;
    if (minCapacity > wanted) wanted = minCapacity;
  } else {
    a_len = 0;
    if (minCapacity < 1) {
      release();
      return;
    }
    wanted = minCapacity;
  }
  if (wanted > pot_len) growTo(wanted, true);
  ASC_CHECK(a_len < pot_len, "a_len < this->pot_len");
  base[a_len] = '\0';
  act_len = static_cast<uint32_t>(std::strlen(base));
  ASC_CHECK_ACT_LEN();
}

// ---------------------------------------------------------------- assigning

void AX2AscString::assign(const char* src, int32_t numChars) {
  // Emptying passes pot_len as the minimum, so an existing buffer is kept for reuse, while a
  // string without one stays without.
  if (src == nullptr || numChars <= 0) {
    setLength(0, pot_len);
    return;
  }
  if (src == base) {
    if (static_cast<uint32_t>(numChars) < length()) setLength(numChars, 0);
    return;
  }
  // The source may lie inside this string's own buffer: it is read before
  // the old buffer is given up, and moved rather than copied in place.
  size_t n = strnlen(src, static_cast<size_t>(numChars));
  if (pot_len < static_cast<int64_t>(numChars) + 1) {
    char* nb = newBuffer(static_cast<int64_t>(numChars) + 1, __LINE__);
    std::memcpy(nb, src, n);
    delete[] base;
    base = nb;
    pot_len = numChars + 1;
  } else {
    std::memmove(base, src, n);
  }
  ASC_CHECK(numChars < pot_len, "num_chars < this->pot_len");
  ASC_CHECK(base != nullptr, "this->base != 0");
  base[n] = '\0';
  base[numChars] = '\0';
  act_len = static_cast<uint32_t>(n);
  ASC_CHECK_ACT_LEN();
}

AX2AscString& AX2AscString::operator=(const AX2AscString& other) {
  if (this == &other) return *this;
  uint32_t n = other.length();
  if (n == 0) {
    setLength(0, pot_len);
  } else {
    assign(other.base, static_cast<int32_t>(n));
  }
  return *this;
}

AX2AscString& AX2AscString::operator=(char c) {
  if (c == '\0') {
    setLength(0, pot_len);
  } else {
    const char one[2] = {c, '\0'};
    assign(one, 1);
  }
  return *this;
}

// ---------------------------------------------------------------- appending

void AX2AscString::appendBytes(const char* src, uint32_t n) {
  uint32_t len = length();
  uint64_t tot = static_cast<uint64_t>(len) + n;
  ASC_CHECK(tot > 0, "tot_len > 0");
  if (tot >= static_cast<uint64_t>(kMaxCapacity)) growthFailed(__LINE__);
  // Appending (part of) the string to itself: growing frees the buffer the
  // source points into, so the source is found again by its offset.
  int64_t offset = -1;
  if (base != nullptr) {
    // The library comparisons order any two pointers; the built-in operators give no defined
    // result for pointers into different arrays, which is the usual case here.
    std::less_equal<const char*> le;
    std::less<const char*> lt;
    if (le(base, src) && lt(src, base + pot_len)) offset = src - base;
  }
  // Only makes room. Its strlen still finds the old text, so the length is set by hand once the
  // bytes are in. Appending de to abc in 4 bytes: len 3, tot 5, new buffer of 6, bytes copied to 3
  // and 4, NUL at 5.
  setLength(static_cast<int32_t>(tot), pot_len);
  if (offset >= 0) src = base + offset;
  std::memmove(base + len, src, n);
  ASC_CHECK(tot < static_cast<uint64_t>(pot_len), "tot_len < (unsigned long)(this->pot_len)");
  base[tot] = '\0';
  act_len = static_cast<uint32_t>(tot);
  ASC_CHECK_ACT_LEN();
}

AX2AscString& AX2AscString::operator+=(const AX2AscString& other) {
  if (other.base == nullptr) return *this;
  uint32_t n = other.length();
  if (n > 0) appendBytes(other.base, n);
  return *this;
}

AX2AscString& AX2AscString::operator+=(const char* s) {
  if (s == nullptr || s[0] == '\0') return *this;
  appendBytes(s, static_cast<uint32_t>(checkedLength(std::strlen(s), __LINE__)));
  return *this;
}

void AX2AscString::appendChars(int32_t count, char c) {
  if (c == '\0') return;
  const char one[2] = {c, '\0'};
  for (int32_t i = 0; i < count; ++i) *this += one;
}

AX2AscString AX2AscString::operator+(const AX2AscString& other) const {
  AX2AscString r;
  uint64_t sum = static_cast<uint64_t>(length()) + other.length();
  if (sum >= static_cast<uint64_t>(kMaxCapacity)) growthFailed(__LINE__);
  // Reserves the whole result at once, so neither append reallocates: 5 and 3 bytes need one
  // buffer of 9. The result is still empty at this point.
  if (sum > 0) r.setLength(static_cast<int32_t>(sum), 0);
  r += *this;
  r += other;
  return r;
}

AX2AscString AX2AscString::operator+(const char* s) const {
  if (s == nullptr) return AX2AscString(*this);
  AX2AscString r;
  uint64_t sum = static_cast<uint64_t>(length()) + std::strlen(s);
  if (sum >= static_cast<uint64_t>(kMaxCapacity)) growthFailed(__LINE__);
  if (sum > 0) r.setLength(static_cast<int32_t>(sum), 0);
  r += *this;
  r += s;
  return r;
}

// ---------------------------------------------------------------- indexing

char AX2AscString::operator[](int32_t ix) const {
  ASC_CHECK(0 <= ix, "0 <= ix");
  bool inside = ix >= 0 && static_cast<uint32_t>(ix) < (act_len & AX2AscString_ACT_LEN_MASK);
  ASC_CHECK(inside, "static_cast<unsigned long>(ix) < (this->act_len & AX2AscString_ACT_LEN_MASK)");
  return inside ? base[ix] : '\0';
}

char& AX2AscString::operator[](int32_t ix) {
  ASC_CHECK(0 <= ix, "0 <= ix");
  if (ix < 0) {
    // Nothing of the buffer is handed out for a negative index.
    static thread_local char scratch;
    scratch = '\0';
    return scratch;
  }
  if (static_cast<uint32_t>(ix) >= (act_len & AX2AscString_ACT_LEN_MASK)) extendTo(ix);
  act_len |= AX2AscString_ACT_LEN_FLAG;
  return base[ix];
}

void AX2AscString::extendTo(int32_t ix) {
  ASC_CHECK(ix >= 0, "ix >= 0");
  if (ix < 0) return;
  ASC_CHECK(static_cast<uint32_t>(ix) <= (act_len & AX2AscString_ACT_LEN_MASK),
            "static_cast<unsigned long>(ix) <= (this->act_len & AX2AscString_ACT_LEN_MASK)");
  const int64_t ixPlus1 = static_cast<int64_t>(ix) + 1;
  if (pot_len < ixPlus1 + 1) {
    if (ixPlus1 + 1 > kMaxCapacity) growthFailed(__LINE__);
    // Growing by half keeps a loop of single writes from reallocating each time. For ix 10 in a
    // full buffer, 12 bytes would do; newLen is 10 + 5 + 2 = 17 and the buffer gets 18.
    int64_t newLen = static_cast<int64_t>(ix) + ix / 2 + 2;
    if (newLen > kMaxCapacity - 1) newLen = kMaxCapacity - 1;
    setLength(static_cast<int32_t>(newLen), 0);
  }
  if ((act_len & AX2AscString_ACT_LEN_MASK) < ixPlus1) {
    ASC_CHECK(ixPlus1 < pot_len, "ix_plus_1 < this->pot_len");
    // Both the new position and the one behind it become NUL, so the text is still terminated
    // after the caller overwrites ix.
    base[ix] = '\0';
    base[ixPlus1] = '\0';
    act_len = static_cast<uint32_t>(ixPlus1) | AX2AscString_ACT_LEN_FLAG;
  }
  ASC_CHECK(static_cast<uint32_t>(ix) < (act_len & AX2AscString_ACT_LEN_MASK),
            "static_cast<unsigned long>(ix) < (this->act_len & AX2AscString_ACT_LEN_MASK)");
  ASC_CHECK((act_len & AX2AscString_ACT_LEN_MASK) < static_cast<uint32_t>(pot_len),
            "(this->act_len & AX2AscString_ACT_LEN_MASK) < (unsigned long)(this->pot_len)");
}

// ---------------------------------------------------------------- substrings

AX2AscString AX2AscString::substring(int32_t pos) const { return substring(pos, -1); }

AX2AscString AX2AscString::substring(int32_t pos, int32_t count) const {
  if (pos < 0 || base == nullptr) return AX2AscString(*this);
  AX2AscString r;
  uint32_t len = length();
  if (static_cast<uint32_t>(pos) >= len) return r;
  uint32_t n = len - static_cast<uint32_t>(pos);
  // Taken as unsigned, a negative count is larger than any length and means up to the end, which
  // is how the one-argument form works. abcdef with pos 2 and count 3 leaves n at 4, then 3,
  // giving cde.
  if (static_cast<uint32_t>(count) < n) n = static_cast<uint32_t>(count);
  if (n > 0) r.assign(base + pos, static_cast<int32_t>(n));
  return r;
}

// ---------------------------------------------------------------- formatting

template <typename T>
void AX2AscString::assignFormatted(const char* fmt, T v) {
  char buf[256];
  buf[0] = '\0';
  // fmt has to fit T, one of int, unsigned int, double or long long. A longer print is cut to 255
  // characters and reported; an empty print, a failed one or a null fmt empties the text.
  int n = fmt != nullptr ? std::snprintf(buf, sizeof buf, fmt, v) : 0;
  if (n <= 0) {
    setLength(0, pot_len);
    return;
  }
  ASC_CHECK(n < static_cast<int>(sizeof buf), "strlen(buf) < 256");
  assign(buf, static_cast<int32_t>(std::strlen(buf)));
}

void AX2AscString::format(const char* fmt, int v) { assignFormatted(fmt, v); }

void AX2AscString::format(const char* fmt, unsigned int v) { assignFormatted(fmt, v); }

void AX2AscString::format(const char* fmt, short v) { assignFormatted(fmt, static_cast<int>(v)); }

void AX2AscString::format(const char* fmt, unsigned short v) {
  assignFormatted(fmt, static_cast<unsigned int>(v));
}

void AX2AscString::format(const char* fmt, double v) {
  // The limit keeps fixed notation inside the 256-byte buffer: with %f the value 1e99 takes 107
  // characters, the largest double 316. A NaN fails every comparison and goes on unchanged.
  if (v > 1e99) {
    v = 1e99;
  } else if (v < -1e99) {
    v = -1e99;
  } else if (v > -1e-99 && v < 1e-99) {
    v = 0.0;
  }
  assignFormatted(fmt, v);
}

void AX2AscString::format(const char* fmt, int64_t v) { assignFormatted(fmt, static_cast<long long>(v)); }

// ---------------------------------------------------------------- streams

bool AX2AscString::readUntil(std::istream& in, char delimiter) {
  // Returns true even if nothing followed, since only the stream's state on entry counts. Each
  // byte goes through the writable index, so growth is by half and length() rescans later,
  // stopping at a NUL that was read.
  setLength(0, pot_len);
  if (!in.good()) return false;
  int32_t i = 0;
  for (;;) {
    int c = in.get();
    if (in.fail()) break;
    char ch = static_cast<char>(c);
    if (ch == delimiter) break;
    (*this)[i++] = ch;
  }
  return true;
}

bool operator==(const AX2AscString& a, const AX2AscString& b) {
  uint32_t n = a.length();
  if (n != b.length()) return false;
  return std::memcmp(a.c_str(), b.c_str(), n) == 0;
}

bool operator==(const AX2AscString& a, const char* b) {
  return std::strcmp(a.c_str(), b != nullptr ? b : AX2AscString::emptyText) == 0;
}

std::ostream& operator<<(std::ostream& out, const AX2AscString& s) {
  uint32_t n = s.length();
  if (n > 0) out.write(s.c_str(), static_cast<std::streamsize>(n));
  return out;
}

std::istream& operator>>(std::istream& in, AX2AscString& s) {
  s.setLength(0, s.capacity());
  if (!in.good()) return in;
  int c = in.get();
  while (in.good() && std::isspace(c)) c = in.get();
  if (in.fail()) return in;
  int32_t i = 0;
  for (;;) {
    s[i++] = static_cast<char>(c);
    c = in.get();
    if (in.fail() || std::isspace(c)) break;
  }
  // The blank that ended the word goes back, so the next read still sees it, a line end for
  // instance.
  if (in.good()) in.putback(static_cast<char>(c));
  return in;
}

AX2AscString toAscString(int32_t value) { return AX2AscString(static_cast<int>(value)); }
