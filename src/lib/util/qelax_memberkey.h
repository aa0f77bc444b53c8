// Keys that name the contents of object streams.
//
// A member key names one serialized member of one class: its name, the
// class level of the declaring class, the member's 1-based position among
// that class's own members, and a code that counts on from the parent
// class's last member key, so codes are unique along one class chain. The
// six keyword keys (codes 1 to 6) frame object bodies and arrays; member
// codes start at 7. A named key (level, index and code 0) is a bare name
// used by message protocols.
//
// Writers emit keys, readers compare incoming tokens with them (by code, by
// level and index, or by name; never by hash). Classes declare their keys
// with the macros of qelax_object.h.
#ifndef QELAX_MEMBERKEY_H
#define QELAX_MEMBERKEY_H

#include <cstdint>

#include "qelax_hash.h"

class QELAXMemberKey {
 public:
  // The keyword codes.
  enum {
    kBeginObject = 1,
    kBeginObjectType = 2,
    kEndObject = 3,
    kBeginArray = 4,
    kBeginArraySize = 5,
    kEndArray = 6
  };

  // Empty name, level, index and code 0.
  QELAXMemberKey();
  // A named key.
  explicit QELAXMemberKey(const char* name);
  // A keyword key: level 0, index and code keywordCode.
  QELAXMemberKey(const char* name, int32_t keywordCode);
  // A member key: code = memberIndex + parentKey's code.
  QELAXMemberKey(const char* name, int32_t classLevel, int32_t memberIndex,
                 const QELAXMemberKey& parentKey);

  const QELAXSymbol& name() const { return ivName; }
  const char* nameText() const { return ivName.text.c_str(); }
  int32_t classLevel() const { return ivClassLevel; }
  int32_t memberIndex() const { return ivMemberIndex; }
  int32_t code() const { return ivCode; }
  uint32_t hash() const { return ivHash; }

  bool isNamedKey() const { return ivClassLevel == 0 && ivMemberIndex == 0 && ivCode == 0; }
  bool isMemberKey() const { return ivClassLevel != 0 && ivMemberIndex != 0 && ivCode != 0; }
  bool hasCode(int32_t code) const { return ivCode == code; }
  bool hasLevelIndex(int32_t classLevel, int32_t memberIndex) const {
    return ivClassLevel == classLevel && ivMemberIndex == memberIndex;
  }
  // Byte comparison; a missing text counts as empty.
  bool nameEquals(const char* text) const;
  bool nameEquals(const QELAXSymbol& text) const { return ivName.text == text.text; }
  // Code, member index and class level equal, and names equal.
  bool operator==(const QELAXMemberKey& other) const;
  bool operator!=(const QELAXMemberKey& other) const { return !(*this == other); }

  // Token setters for stream readers: each replaces the named fields only
  // (the hash is not kept up to date; keys are never compared by hash).
  void setCode(int32_t code) { ivCode = code; }
  void setLevelIndex(int32_t classLevel, int32_t memberIndex) {
    ivClassLevel = classLevel;
    ivMemberIndex = memberIndex;
  }
  void setName(const QELAXSymbol& name) { ivName = name; }

  // The keyword keys, built on first use and kept for the process.
  static const QELAXMemberKey& keyBeginObject();
  static const QELAXMemberKey& keyBeginObjectType();
  static const QELAXMemberKey& keyEndObject();
  static const QELAXMemberKey& keyBeginArray();
  static const QELAXMemberKey& keyBeginArraySize();
  static const QELAXMemberKey& keyEndArray();

  // The level below every class (0), and the key every chain starts after
  // (EndArray, code 6).
  static int32_t rootClassLevel() { return 0; }
  static const QELAXMemberKey& rootLastMemberKey() { return keyEndArray(); }

 private:
  QELAXSymbol ivName;
  int32_t ivClassLevel;
  int32_t ivMemberIndex;
  int32_t ivCode;
  uint32_t ivHash;
};

// The hash of a key's four fields (name hash, level, index, code).
uint32_t hashMemberKey(const QELAXSymbol& name, int32_t classLevel, int32_t memberIndex,
                       int32_t code);

// A keyword key by name: QELAX_KWD(EndArray).
#define QELAX_KWD(k) QELAXMemberKey::key##k()

#endif
