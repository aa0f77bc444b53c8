// Member keys, keyword keys and named keys.
#include <gtest/gtest.h>

#include "qelax_memberkey.h"

namespace {

TEST(QELAXMemberKeyTest, KeywordKeys) {
  struct Case {
    const QELAXMemberKey& key;
    const char* name;
    int32_t code;
  } cases[] = {{QELAX_KWD(BeginObject), "BeginObject", 1},
               {QELAX_KWD(BeginObjectType), "BeginObjectType", 2},
               {QELAX_KWD(EndObject), "EndObject", 3},
               {QELAX_KWD(BeginArray), "BeginArray", 4},
               {QELAX_KWD(BeginArraySize), "BeginArraySize", 5},
               {QELAX_KWD(EndArray), "EndArray", 6}};
  for (const Case& c : cases) {
    EXPECT_TRUE(c.key.nameEquals(c.name));
    EXPECT_EQ(c.key.code(), c.code);
    // For a keyword key the code and the index are the same number, as level 0 has no parent codes
    // to add.
    EXPECT_EQ(c.key.memberIndex(), c.code);
    EXPECT_EQ(c.key.classLevel(), 0);
    EXPECT_FALSE(c.key.isNamedKey());
    EXPECT_FALSE(c.key.isMemberKey());
  }
  EXPECT_EQ(&QELAX_KWD(EndArray), &QELAXMemberKey::rootLastMemberKey());
  EXPECT_EQ(QELAXMemberKey::rootClassLevel(), 0);
}

// A code is the parent key's code plus the index. EndArray has 6, so indexes 1 and 2 give 7 and 8;
// child has index 1 under second and gets 8 + 1 = 9.
TEST(QELAXMemberKeyTest, MemberCodesCountOnFromTheParentKey) {
  QELAXMemberKey first("ivA", 2, 1, QELAX_KWD(EndArray));
  QELAXMemberKey second("ivB", 2, 2, QELAX_KWD(EndArray));
  QELAXMemberKey child("ivC", 3, 1, second);
  EXPECT_EQ(first.code(), 7);
  EXPECT_EQ(second.code(), 8);
  EXPECT_EQ(child.code(), 9);
  EXPECT_TRUE(child.isMemberKey());
  EXPECT_TRUE(child.hasCode(9));
  EXPECT_TRUE(child.hasLevelIndex(3, 1));
  EXPECT_FALSE(child.hasLevelIndex(2, 1));
  EXPECT_EQ(first.hash(), hashMemberKey(QELAXSymbol("ivA"), 2, 1, 7));
  EXPECT_NE(first.hash(), second.hash());
}

TEST(QELAXMemberKeyTest, NamedKeysAndEquality) {
  QELAXMemberKey named("ScanResult");
  EXPECT_TRUE(named.isNamedKey());
  EXPECT_EQ(named.code(), 0);
  // A named key has code 0, which no keyword uses, so it cannot be taken for one.
  EXPECT_FALSE(named.hasCode(QELAX_KWD(EndObject).code()));
  EXPECT_TRUE(named.nameEquals("ScanResult"));
  // The whole name is compared; a prefix does not match.
  EXPECT_FALSE(named.nameEquals("Scan"));
  QELAXMemberKey empty;
  // A key made without a name takes null and the empty string alike as its name.
  EXPECT_TRUE(empty.nameEquals(nullptr));
  EXPECT_TRUE(empty.nameEquals(""));
  EXPECT_TRUE(QELAXMemberKey("ScanResult") == named);
  EXPECT_FALSE(QELAXMemberKey("EnvPtr") == named);
  QELAXMemberKey a("ivA", 2, 1, QELAX_KWD(EndArray));
  QELAXMemberKey sameCodeOtherName("ivZ", 2, 1, QELAX_KWD(EndArray));
  // Both keys have code 7 at level 2, so the name has to take part in equality. Sibling classes do
  // produce equal codes.
  EXPECT_FALSE(a == sameCodeOtherName);
  QELAXMemberKey copy = a;
  EXPECT_TRUE(copy == a);
  EXPECT_EQ(copy.hash(), a.hash());
}

}  // namespace
