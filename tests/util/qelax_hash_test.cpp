/*
 * Pins the byte hash, its integer forms and the symbol type built on it to fixed values, so a
 * change in the arithmetic shows up at once. groupDefinition spells the hash out in its plainest
 * form and serves as the model that hashBytes is compared with over many lengths and seeds. The
 * symbol tests rely on the same numbers: "abc" must give 0x0517E465 both from hashBytes with seed
 * 0 and from a QELAXSymbol. They also follow the fields hash and hashValid through construction,
 * invalidation, copying and comparison.
 */
#include "qelax_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint32_t hashOf(const char* text, uint32_t seed) { return hashBytes(text, std::strlen(text), seed); }

TEST(HashBytes, ReferenceValues) {
  // As a signed byte 0xFF counts as -1, so these two bytes add up to 0x6100 - 1 = 0x60FF; as
  // unsigned bytes they give 0x61FF. Hence the two different results below for the same memory.
  const char highByte[] = {'\x61', '\xFF'};
  EXPECT_EQ(hashBytes(static_cast<const char*>(nullptr), 0, 0), 0x69A0F653u);
  EXPECT_EQ(hashBytes("ignored", 0, 0), 0x69A0F653u);
  EXPECT_EQ(hashBytes(static_cast<const char*>(nullptr), 5, 0), 0x69A0F653u);  // null is empty
  EXPECT_EQ(hashBytes(static_cast<const char*>(nullptr), 0, 1), 0x4D90D37Fu);
  EXPECT_EQ(hashOf("abc", 0), 0x0517E465u);
  EXPECT_EQ(hashOf("abc", 1), 0xBE1CECA9u);
  EXPECT_EQ(hashOf("abcd", 0), 0x4F9A7F1Bu);
  EXPECT_EQ(hashOf("abcde", 0), 0x473EECEFu);
  EXPECT_EQ(hashBytes(highByte, 2, 0), 0xCAF83CEBu);
  // The unsigned-byte form differs exactly where a byte is above 0x7F.
  EXPECT_EQ(hashBytes(reinterpret_cast<const unsigned char*>(highByte), 2, 0), 0xF91242FDu);
  EXPECT_EQ(hashBytes(reinterpret_cast<const unsigned char*>("abcde"), 5, 0), 0x473EECEFu);
}

TEST(HashMix, ReferenceValues) {
  EXPECT_EQ(hashMix32(0), 0x69A0F653u);
  EXPECT_EQ(hashMix32(1), 0x4D90D37Fu);
  EXPECT_EQ(hashMix32x2(1, 2), 0x9371E417u);
  // The values expected here fit one linear step, 0xD1CCF6E9 + k * 0xAF490A95 modulo 2^32: k = 1
  // gives 0x8116017E.
  EXPECT_EQ(hashIntKey(5), 0x3E3A2BD2u);
  EXPECT_EQ(hashIntKey(0), 0xD1CCF6E9u);
  EXPECT_EQ(hashIntKey(1), 0x8116017Eu);
  // Negative keys wrap: 0xD1CCF6E9 - k * 0x50B6F56B.
  EXPECT_EQ(hashIntKey(static_cast<uint32_t>(-3)), 0xD1CCF6E9u + 3u * 0x50B6F56Bu);
  for (uint32_t x : {0u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
    // With no bytes the seed goes straight into the final mixing, so hashMix32(x) equals the hash
    // of empty input with seed x.
    EXPECT_EQ(hashMix32(x), hashBytes(static_cast<const char*>(nullptr), 0, x));
  }
}

// The hash written group by group, without unrolling.
uint32_t groupDefinition(const std::vector<char>& bytes, uint32_t seed) {
  // The cast through signed char fixes the sign extension whatever the platform's plain char is:
  // 0xFF becomes 0xFFFFFFFF and so borrows one from the byte before it.
  auto s = [&](size_t i) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i]))); };
  uint32_t h = seed;
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    uint32_t w = s(i) * 16777216u + s(i + 1) * 65536u + s(i + 2) * 256u + s(i + 3);
    h = (h + w) * 1664525u + 1013904223u;
  }
  uint32_t t = 0;
  // The one to three bytes left over are gathered like a shorter group: for "abcde" the loop above
  // takes "abcd" and t becomes 0x65. With nothing left over t stays 0.
  for (; i < bytes.size(); ++i) t = t * 256u + s(i);
  uint32_t v = (h + t) * 0xAF490A95u + 0xD1CCF6E9u;
  for (int k = 0; k < 2; ++k) v = ((v << 16) | (v >> 16)) * 0xAF490A95u + 0xD1CCF6E9u;
  return v;
}

TEST(HashBytes, EqualsTheGroupDefinitionForEveryLength) {
  std::vector<char> bytes;
  uint32_t x = 12345;
  // The check runs before push_back, so bytes.size() equals n and the empty input is covered too.
  for (int n = 0; n <= 70; ++n) {
    for (uint32_t seed : {0u, 1u, 0xDEADBEEFu}) {
      ASSERT_EQ(hashBytes(bytes.data(), bytes.size(), seed), groupDefinition(bytes, seed))
          << "length " << n << " seed " << seed;
    }
    x = x * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(x >> 16));  // half of them above 0x7F
  }
  // Prefixes of one buffer hash differently from the whole.
  EXPECT_NE(hashBytes(bytes.data(), 16, 0), hashBytes(bytes.data(), 17, 0));
}

TEST(QELAXSymbol, ConstructorsHashAtOnce) {
  const QELAXSymbol empty;
  EXPECT_EQ(empty.hashValid, 1);
  // An empty symbol has the stored hash 0 by rule, not the hash of empty input, which is
  // 0x69A0F653.
  EXPECT_EQ(empty.hash, 0u);
  EXPECT_EQ(empty.text.capacity(), 0);
  EXPECT_EQ(empty.getHash(), 0u);

  const char* nullText = nullptr;
  for (const QELAXSymbol& s : {QELAXSymbol(""), QELAXSymbol(nullText), QELAXSymbol(AX2AscString())}) {
    EXPECT_EQ(s.hashValid, 1);
    EXPECT_EQ(s.hash, 0u);
    EXPECT_TRUE(s == empty);
  }

  const QELAXSymbol abc(QELAXTEXT("abc"));
  EXPECT_EQ(abc.hashValid, 1);
  EXPECT_EQ(abc.hash, 0x0517E465u);
  EXPECT_STREQ(abc.text.c_str(), "abc");

  const QELAXSymbol fromString(AX2AscString("abcd"));
  EXPECT_EQ(fromString.hash, 0x4F9A7F1Bu);
  EXPECT_EQ(fromString.getHash(), 0x4F9A7F1Bu);

  // An emptied string that kept its buffer still makes a symbol hashed 0.
  AX2AscString emptied("xyz");
  emptied.setLength(0, 4);
  EXPECT_EQ(QELAXSymbol(emptied).hash, 0u);
}

TEST(QELAXSymbol, InvalidatedHashIsComputedOnDemand) {
  QELAXSymbol s;
  // While hashValid is 0, getHash computes from the text and leaves both fields as they are;
  // rehash is the call that stores the result.
  s.hashValid = 0;
  s.hash = 0;
  EXPECT_EQ(s.getHash(), 0x69A0F653u);  // empty input, seed 0: not 0
  EXPECT_EQ(s.hashValid, 0);            // nothing stored

  s.text = AX2AscString("abc");
  EXPECT_EQ(s.getHash(), 0x0517E465u);
  EXPECT_EQ(s.hash, 0u);
  s.rehash();
  EXPECT_EQ(s.hashValid, 1);
  EXPECT_EQ(s.hash, 0x0517E465u);
}

TEST(QELAXSymbol, CopiesCarryTextAndHashFields) {
  QELAXSymbol a("name");
  a.hashValid = 0;  // copying keeps whatever the fields hold
  a.hash = 0;
  QELAXSymbol b(a);
  EXPECT_STREQ(b.text.c_str(), "name");
  EXPECT_EQ(b.hashValid, 0);
  EXPECT_EQ(b.hash, 0u);
  EXPECT_NE(b.text.c_str(), a.text.c_str());

  QELAXSymbol c("other");
  c = QELAXSymbol("abc");
  EXPECT_STREQ(c.text.c_str(), "abc");
  EXPECT_EQ(c.hashValid, 1);
  EXPECT_EQ(c.hash, 0x0517E465u);
  const QELAXSymbol& same = c;
  c = same;
  EXPECT_STREQ(c.text.c_str(), "abc");

  QELAXSymbol d("long text here");
  const int32_t cap = d.text.capacity();
  d = QELAXSymbol();
  EXPECT_EQ(d.text.length(), 0u);
  EXPECT_EQ(d.text.capacity(), cap);  // the string keeps its buffer
  EXPECT_EQ(d.hash, 0u);
  EXPECT_EQ(d.hashValid, 1);
}

TEST(QELAXSymbol, ComparisonAndOutputUseTheText) {
  QELAXSymbol a("key");
  QELAXSymbol b("key");
  // Equality must not depend on the hash fields: here they differ between a and b, and the symbols
  // are still equal.
  b.hashValid = 0;
  b.hash = 0;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a != QELAXSymbol("kez"));
  EXPECT_TRUE(a == QELAXTEXT("key"));
  std::ostringstream out;
  out << a << "|" << QELAXSymbol();
  EXPECT_EQ(out.str(), "key|");
}

}  // namespace
