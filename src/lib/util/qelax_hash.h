// The framework's one 32-bit hash and the hashed string QELAXSymbol.
//
// hashBytes hashes a byte string under a seed; every table, symbol, member
// key and type name uses it, and the iteration orders of the hash tables
// depend on its exact values, so it must not change. Bytes count as signed
// chars on every platform. hashMix32 / hashMix32x2 are its final stage for
// one and two 32-bit values; hashIntKey is the one-step hash of integer
// keys used by the integer-keyed tables.
//
// QELAXSymbol is a string with its hash cached at construction. Code that
// changes the text without rehashing clears hashValid and hash; getHash()
// then computes the hash on the spot without storing it.
#ifndef QELAX_HASH_H
#define QELAX_HASH_H

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "qelax_ascstring.h"
#include "qelax_envdecl.h"  // QELAXTEXT: literals that become symbols

// Seeded hash of n bytes at p; a null p or n == 0 is the empty input.
uint32_t hashBytes(const char* p, size_t n, uint32_t seed);
// The same steps with the bytes taken as unsigned values 0..255.
uint32_t hashBytes(const unsigned char* p, size_t n, uint32_t seed);

// Multiplier and increment of the final avalanche.
constexpr uint32_t QELAX_HASH_MULT = 0xAF490A95u;
constexpr uint32_t QELAX_HASH_ADD = 0xD1CCF6E9u;

inline constexpr uint32_t hashRotl16(uint32_t v) { return (v << 16) | (v >> 16); }

// hashBytes of the empty input with seed x.
inline constexpr uint32_t hashMix32(uint32_t x) {
  uint32_t v = x * QELAX_HASH_MULT + QELAX_HASH_ADD;
  v = hashRotl16(v) * QELAX_HASH_MULT + QELAX_HASH_ADD;
  v = hashRotl16(v) * QELAX_HASH_MULT + QELAX_HASH_ADD;
  return v;
}

inline constexpr uint32_t hashMix32x2(uint32_t a, uint32_t b) {
  uint32_t t = (hashRotl16(a) ^ b) * QELAX_HASH_MULT + QELAX_HASH_ADD;
  return (hashRotl16(t) ^ b) * QELAX_HASH_MULT + QELAX_HASH_ADD;
}

// Hash of an integer key (thread ids, serial numbers); negative keys wrap.
inline constexpr uint32_t hashIntKey(uint32_t k) { return k * QELAX_HASH_MULT + QELAX_HASH_ADD; }

class QELAXSymbol {
 public:
  QELAXSymbol();  // empty text, hash 0, valid
  QELAXSymbol(const AX2AscString& s);
  QELAXSymbol(const char* s);  // null is the empty text
  QELAXSymbol(const QELAXSymbol& other);
  QELAXSymbol& operator=(const QELAXSymbol& other);
  ~QELAXSymbol();

  // The cached hash when valid, else hashBytes(text, length, 0) computed now
  // (an empty text then hashes to hashMix32(0), not 0).
  uint32_t getHash() const {
    return hashValid ? hash : hashBytes(text.c_str(), text.length(), 0);
  }
  // Recomputes and stores the hash of the current text (the constructors'
  // rule: an empty text gets 0).
  void rehash();

  AX2AscString text;
  int32_t hashValid;  // 1 when hash holds the hash of text
  uint32_t hash;
};

// Symbols are equal when their texts are (byte-wise, null buffer = empty).
inline bool operator==(const QELAXSymbol& a, const QELAXSymbol& b) { return a.text == b.text; }
inline bool operator!=(const QELAXSymbol& a, const QELAXSymbol& b) { return !(a.text == b.text); }

inline std::ostream& operator<<(std::ostream& out, const QELAXSymbol& s) { return out << s.text; }

// The empty symbol (empty text, hash valid): the value of undefined and
// missing categorical fields and the default of result fields.
extern const QELAXSymbol qelaxEmptyStr;

#endif
