// The seeded byte hash behind every table and symbol, and the symbol's
// constructors. The arithmetic is unsigned 32-bit with wrap-around.
#include "qelax_hash.h"

namespace {

// Multiplier and increment of the classic 32-bit linear congruential
// generator; they fold each group of four bytes into the running hash.
constexpr uint32_t kGroupMult = 0x0019660Du;
constexpr uint32_t kGroupAdd = 0x3C6EF35Fu;

// Bytes of the plain-char form count as signed chars whatever the
// platform's char signedness, so the hashes agree everywhere.
inline uint32_t byteValue(char c) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
}
inline uint32_t byteValue(unsigned char c) { return c; }

template <typename B>
inline uint32_t groupOf(const B* p) {
  return (byteValue(p[0]) << 24) + (byteValue(p[1]) << 16) + (byteValue(p[2]) << 8) + byteValue(p[3]);
}

template <typename B>
uint32_t hashImpl(const B* p, size_t n, uint32_t seed) {
  uint32_t h = seed;
  if (p == nullptr) n = 0;
  // Four groups per round; the result equals the group-by-group loop.
  while (n >= 16) {
    h = (h + groupOf(p)) * kGroupMult + kGroupAdd;
    h = (h + groupOf(p + 4)) * kGroupMult + kGroupAdd;
    h = (h + groupOf(p + 8)) * kGroupMult + kGroupAdd;
    h = (h + groupOf(p + 12)) * kGroupMult + kGroupAdd;
    p += 16;
    n -= 16;
  }
  while (n >= 4) {
    h = (h + groupOf(p)) * kGroupMult + kGroupAdd;
    p += 4;
    n -= 4;
  }
  uint32_t t = 0;
  switch (n) {
    case 3:
      t = (byteValue(p[0]) * 256u + byteValue(p[1])) * 256u + byteValue(p[2]);
      break;
    case 2:
      t = byteValue(p[0]) * 256u + byteValue(p[1]);
      break;
    case 1:
      t = byteValue(p[0]);
      break;
    default:
      break;
  }
  return hashMix32(h + t);
}

}  // namespace

uint32_t hashBytes(const char* p, size_t n, uint32_t seed) { return hashImpl(p, n, seed); }

uint32_t hashBytes(const unsigned char* p, size_t n, uint32_t seed) { return hashImpl(p, n, seed); }

QELAXSymbol::QELAXSymbol() : text(), hashValid(1), hash(0) {}

QELAXSymbol::QELAXSymbol(const AX2AscString& s) : text(s), hashValid(1), hash(0) { rehash(); }

QELAXSymbol::QELAXSymbol(const char* s) : text(s), hashValid(1), hash(0) { rehash(); }

QELAXSymbol::QELAXSymbol(const QELAXSymbol& other)
    : text(other.text), hashValid(other.hashValid), hash(other.hash) {}

QELAXSymbol& QELAXSymbol::operator=(const QELAXSymbol& other) {
  if (this != &other) {
    text = other.text;
    hashValid = other.hashValid;
    hash = other.hash;
  }
  return *this;
}

QELAXSymbol::~QELAXSymbol() { text.release(); }

void QELAXSymbol::rehash() {
  // A text without buffer gets 0, unlike the on-demand hash of an empty
  // text; tables rely on both values.
  hash = text.capacity() > 0 ? hashBytes(text.c_str(), text.length(), 0) : 0;
  hashValid = 1;
}

const QELAXSymbol qelaxEmptyStr;
