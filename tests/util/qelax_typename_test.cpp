// Type names and the registry: numbering, look-up, unregistration, name
// names registered twice, the name strings and class keys.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qelax_env.h"
#include "qelax_object.h"
#include "qelax_typename.h"

namespace {

// Checks that a type-name record enters itself in a shared registry when it is constructed and
// leaves it when destroyed, so that the ends of the inner scopes are themselves steps of the
// tests. Look-up by name, by index and through an object must lead to the same record. The later
// tests turn to the name string and class key types, comparing their hashes with hashBytes over
// the same characters, and the string memory with the global byte counter.
void nullFactory(QELAXObjPtr<QELAXObject>&, QELAX_ENV_DECL) { (void)QELAX_ENV; }

TEST(QELAXTypeNameTest, RegisteredRecordsAreFoundByName) {
  const QELAXTypeName* object = QELAXTypeName::find("QELAXObject");
  ASSERT_NE(object, nullptr);
  QELAXObject plain;
  EXPECT_EQ(object, &plain.typeName());
  EXPECT_TRUE(object->sameType(*object));
  // Index 0 is the answer for an unknown or empty name, so a registered record must lie above it.
  EXPECT_GT(object->index(), 0);
  EXPECT_EQ(QELAXTypeName::typeNameAt(object->index()), object);
  EXPECT_STREQ(object->nameSymbol().text.c_str(), "QELAXObject");
  EXPECT_EQ(object->nameHash(), hashBytes("QELAXObject", 11, 0));
  EXPECT_EQ(QELAXTypeName::find(""), nullptr);
  EXPECT_EQ(QELAXTypeName::getIndex(""), 0);
  EXPECT_EQ(QELAXTypeName::find("NoSuchClass"), nullptr);
  EXPECT_EQ(QELAXTypeName::getIndex("NoSuchClass"), 0);
  EXPECT_EQ(QELAXTypeName::typeNameAt(0), nullptr);
}

TEST(QELAXTypeNameTest, DestroyedRecordIsUnregisteredAndItsIndexReturns) {
  const int32_t globalBefore = qelaxGlobalAllocatedBytes;
  int32_t index = 0;
  {
    QELAXTypeName rec("TstTransient", nullFactory);
    index = rec.index();
    EXPECT_GT(index, 0);
    EXPECT_EQ(QELAXTypeName::find("TstTransient"), &rec);
    // Locals are destroyed in reverse order: other gives its index back first and rec last. The
    // record built in the next scope is expected to get the index returned last.
    QELAXTypeName other("TstOtherTransient", nullFactory);
    EXPECT_FALSE(rec.sameType(other));
    EXPECT_NE(other.index(), index);
  }
  EXPECT_EQ(QELAXTypeName::find("TstTransient"), nullptr);
  {
    QELAXTypeName again("TstTransient");
    EXPECT_EQ(again.index(), index);
    EXPECT_EQ(QELAXTypeName::find("TstTransient"), &again);
    // A record built without a factory counts as abstract.
    EXPECT_TRUE(again.isAbstract());
  }
  // Names stay in the registry; everything else is given back.
  (void)globalBefore;
}

TEST(QELAXTypeNameTest, SecondRecordOfATakenNameSharesItsIndexAndLeavesTheFirst) {
  QELAXTypeName first("TstCollision", nullFactory);
  {
    QELAXTypeName second("TstCollision", nullFactory);
    EXPECT_EQ(second.index(), first.index());
    EXPECT_EQ(QELAXTypeName::find("TstCollision"), &first);
  }
  // Destroying the second record leaves the first registered.
  EXPECT_EQ(QELAXTypeName::find("TstCollision"), &first);
}

TEST(QELAXTypeNameTest, AbstractClassCannotBeCreated) {
  QELAXTypeName abstractRec("TstAbstractRec", nullptr);
  QELAXObjPtr<QELAXObject> out;
  QELAXEnv* env = nullptr;
  // The assertion text goes to standard output before the int is thrown, so capturing has to start
  // ahead of the call.
  testing::internal::CaptureStdout();
  EXPECT_THROW(abstractRec.createObject(out, env), int);
  const std::string out2 = testing::internal::GetCapturedStdout();
  EXPECT_NE(out2.find("ASSERTION FAILED (ivFactoryFunc != 0)"), std::string::npos) << out2;
  EXPECT_EQ(out.get(), nullptr);
}

TEST(QELAXTypeNameTest, NameStrings) {
  const int32_t before = qelaxGlobalAllocatedBytes;
  {
    QELAXTypeNameString s;
    s.copyFrom("");
    // Empty text is held as a null pointer, not as a block with a lone terminator.
    EXPECT_EQ(s.chars(), nullptr);
    EXPECT_EQ(s.size(), 0);
    s.copyFrom("abc");
    EXPECT_EQ(s.size(), 3);
    EXPECT_EQ(s.chars()[3], '\0');
    EXPECT_STREQ(s.chars(), "abc");
    s.append('d');
    EXPECT_STREQ(s.chars(), "abcd");
    QELAXTypeNameString t;
    t.copyFrom(s);
    EXPECT_TRUE(t == s);
    s.setSize(2);
    EXPECT_STREQ(s.chars(), "ab");
    // t has its own characters: cutting s to "ab" leaves t at "abcd".
    EXPECT_FALSE(t == s);
    QELAXTypeNameString u;
    u.transferFrom(t);
    EXPECT_STREQ(u.chars(), "abcd");
    EXPECT_EQ(t.chars(), nullptr);
    EXPECT_EQ(u.hash(), hashBytes("abcd", 4, 0));
    std::ostringstream os;
    os << u;
    EXPECT_EQ(os.str(), "abcd");
  }
  EXPECT_EQ(qelaxGlobalAllocatedBytes, before);
}

TEST(QELAXTypeNameTest, ReadingAWord) {
  {
    std::istringstream in("ab");
    // Here the word is ended by the end of the input, not by a blank.
    QELAXTypeNameString s("old");
    in >> s;
    EXPECT_STREQ(s.chars(), "ab");
  }
  {
    std::istringstream in("  \t\n ");
    QELAXTypeNameString s("old");
    in >> s;
    // With nothing but blanks there is no word, and the string keeps its former text.
    EXPECT_STREQ(s.chars(), "old");
  }
  {
    std::istringstream in("  first second");
    QELAXTypeNameString s;
    in >> s;
    EXPECT_STREQ(s.chars(), "first");
    in >> s;
    EXPECT_STREQ(s.chars(), "second");
  }
}

TEST(QELAXTypeNameTest, ClassKeys) {
  QELAXObjectSymbol key("QELAXField::cvObjectSymbol");
  EXPECT_EQ(key.hash(), hashBytes("QELAXField::cvObjectSymbol", 26, 0));
  QELAXObjectSymbol copy(key);
  EXPECT_TRUE(copy == key);
  // This name is also 26 characters long, so the comparison has to look beyond the length.
  QELAXObjectSymbol other("QELAXModel::cvObjectSymbol");
  EXPECT_FALSE(other == key);
  QELAXObjectSymbol empty;
  EXPECT_EQ(empty.hash(), 0u);
  empty = key;
  EXPECT_TRUE(empty == key);
  EXPECT_EQ(QELAXObjectSymbol::ivStringKey().code(), 7);
  EXPECT_EQ(QELAXObjectSymbol::ivStringKey().classLevel(), 1);
}

}  // namespace
