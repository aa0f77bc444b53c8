/*
 * Builds the keys that tag object streams and compares them. The constructors differ in where
 * level, index and code come from; each sets the fields first and then stores the hash that
 * hashMemberKey folds from them. Equality looks at the fields themselves, not at that hash. The
 * keyword keys are function-local statics, and gKeywordKeysInit calls their accessors so that they
 * are built during start-up.
 */
#include "qelax_memberkey.h"

#include <cstring>

uint32_t hashMemberKey(const QELAXSymbol& name, int32_t classLevel, int32_t memberIndex,
                       int32_t code) {
  uint32_t h = name.getHash();
  const uint32_t fields[3] = {static_cast<uint32_t>(classLevel), static_cast<uint32_t>(memberIndex),
                              static_cast<uint32_t>(code)};
  // The running value is multiplied at each step, so the order of the fields matters. The
  // arithmetic is unsigned and wraps modulo 2^32, which also makes negative fields well defined.
  for (uint32_t x : fields) h = 0xD1CCF6E9u - (h + x) * 0x50B6F56Bu;
  return hashMix32(h);
}

QELAXMemberKey::QELAXMemberKey() : ivClassLevel(0), ivMemberIndex(0), ivCode(0), ivHash(0) {
  ivHash = hashMemberKey(ivName, 0, 0, 0);
}

QELAXMemberKey::QELAXMemberKey(const char* name)
    : ivName(name), ivClassLevel(0), ivMemberIndex(0), ivCode(0), ivHash(0) {
  ivHash = hashMemberKey(ivName, 0, 0, 0);
}

// Level 0 with a non-zero code makes both isNamedKey and isMemberKey false for such a key.
QELAXMemberKey::QELAXMemberKey(const char* name, int32_t keywordCode)
    : ivName(name), ivClassLevel(0), ivMemberIndex(keywordCode), ivCode(keywordCode), ivHash(0) {
  ivHash = hashMemberKey(ivName, ivClassLevel, ivMemberIndex, ivCode);
}

// parentKey must already be built, as its code is read here. The first member after EndArray gets
// 1 + 6 = 7; when a parent's last key has code 9, the subclass's first member gets 1 + 9 = 10.
QELAXMemberKey::QELAXMemberKey(const char* name, int32_t classLevel, int32_t memberIndex,
                               const QELAXMemberKey& parentKey)
    : ivName(name),
      ivClassLevel(classLevel),
      ivMemberIndex(memberIndex),
      ivCode(memberIndex + parentKey.ivCode),
      ivHash(0) {
  ivHash = hashMemberKey(ivName, ivClassLevel, ivMemberIndex, ivCode);
}

bool QELAXMemberKey::nameEquals(const char* text) const {
  return std::strcmp(ivName.text.c_str(), text != nullptr ? text : "") == 0;
}

// The integers come first, so keys that differ there need no string comparison.
bool QELAXMemberKey::operator==(const QELAXMemberKey& other) const {
  return ivCode == other.ivCode && ivMemberIndex == other.ivMemberIndex &&
         ivClassLevel == other.ivClassLevel && ivName.text == other.ivName.text;
}

const QELAXMemberKey& QELAXMemberKey::keyBeginObject() {
  static const QELAXMemberKey key("BeginObject", kBeginObject);
  return key;
}

const QELAXMemberKey& QELAXMemberKey::keyBeginObjectType() {
  static const QELAXMemberKey key("BeginObjectType", kBeginObjectType);
  return key;
}

const QELAXMemberKey& QELAXMemberKey::keyEndObject() {
  static const QELAXMemberKey key("EndObject", kEndObject);
  return key;
}

const QELAXMemberKey& QELAXMemberKey::keyBeginArray() {
  static const QELAXMemberKey key("BeginArray", kBeginArray);
  return key;
}

const QELAXMemberKey& QELAXMemberKey::keyBeginArraySize() {
  static const QELAXMemberKey key("BeginArraySize", kBeginArraySize);
  return key;
}

const QELAXMemberKey& QELAXMemberKey::keyEndArray() {
  static const QELAXMemberKey key("EndArray", kEndArray);
  return key;
}

namespace {
// Builds the keyword keys during static initialisation, before any stream
// is used.
[[maybe_unused]] const QELAXMemberKey* const gKeywordKeysInit[] = {
    &QELAXMemberKey::keyBeginObject(), &QELAXMemberKey::keyBeginObjectType(),
    &QELAXMemberKey::keyEndObject(),   &QELAXMemberKey::keyBeginArray(),
    &QELAXMemberKey::keyBeginArraySize(), &QELAXMemberKey::keyEndArray()};
}  // namespace
