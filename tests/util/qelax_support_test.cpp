// The memory exception, component names, severity letters, SQL states and
// the optional short value.
#include "qelax_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "qelax_ascstring.h"

namespace {

// Checks small lookups and value types by their results, with inputs at and just past the edges of
// each range. The tests share no state. The functions answer unknown input with a fallback text or
// a negative code, not with an exception.
TEST(SupportMemoryException, IsABadAllocWithItsText) {
  try {
    throw QELMemoryException();
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ("bad allocation", e.what());
    // typeid on a reference to a polymorphic object gives its dynamic type, so this fails if a
    // plain std::bad_alloc was thrown.
    EXPECT_EQ(typeid(QELMemoryException), typeid(e));
  }
  const std::exception& instance = qelMemoryExceptionInstance;
  EXPECT_STREQ("bad allocation", instance.what());
}

TEST(SupportLookups, ComponentNamesAndSeverityLetters) {
  EXPECT_STREQ("Utilities", componentName(0));
  EXPECT_STREQ("Kernel", componentName(3));
  EXPECT_STREQ("Modeling SQL API", componentName(12));
  EXPECT_STREQ("Unknown Component", componentName(13));
  EXPECT_STREQ("Unknown Component", componentName(-1));

  EXPECT_STREQ("I", severityLetter(0));
  EXPECT_STREQ("W", severityLetter(1));
  EXPECT_STREQ("E", severityLetter(-2));
  EXPECT_STREQ("S", severityLetter(-3));
  // A positive value above 1 gets the same letter as -2.
  EXPECT_STREQ("E", severityLetter(7));
}

TEST(SupportSqlState, StatesByKindNumberAndSeverity) {
  struct Case {
    int32_t kind;
    int32_t number;
    QELSeverity severity;
    const char* state;
  };
  // The kind selects the rule. In kind 0 severity matters too: 3500 gives 38M01 at severity 0 but
  // 01HM0 at severity 1. Kind 2 returns the number itself as text, so 42 gives "42".
  const Case cases[] = {
      {0, 3100, 0, "38M00"}, {0, 3500, 0, "38M01"}, {0, 3500, 1, "01HM0"},
      {0, 4499, -2, "38M00"}, {0, 8199, -3, "38M00"}, {0, 8200, -3, "38M01"},
      {1, 8500, 1, "20102"},  {1, 8400, 0, "20100"},  {1, 9000, 0, "20101"},
      {2, 42, 0, "42"},       {0, 0, 0, "0"},          {1, 0, 1, "0"},
  };
  for (const Case& c : cases) {
    AX2AscString out("unchanged");
    EXPECT_EQ(0, messageSqlState(c.kind, c.number, c.severity, out));
    EXPECT_STREQ(c.state, out.c_str()) << c.kind << " " << c.number;
  }
  AX2AscString out("unchanged");
  // A negative number is refused with -2 and the output argument keeps its old text.
  EXPECT_EQ(-2, messageSqlState(0, -1, 0, out));
  EXPECT_STREQ("unchanged", out.c_str());
}

TEST(SupportOptionalText, EmptyTruncatedAndCopied) {
  QELOptionalText19 empty;
  EXPECT_TRUE(empty.isNull());
  EXPECT_EQ(nullptr, empty.text());
  EXPECT_EQ(nullptr, QELOptionalText19(nullptr).text());

  QELOptionalText19 longText("abcdefghijklmnopqrstuvwxyz");
  ASSERT_NE(nullptr, longText.text());
  // At most 19 characters are kept: of the 26 letters, a to s remain.
  EXPECT_STREQ("abcdefghijklmnopqrs", longText.text());
  QELOptionalText19 copy = longText;
  EXPECT_STREQ("abcdefghijklmnopqrs", copy.text());
  // An empty text is still a value; text() is null only for an object without one.
  EXPECT_STREQ("", QELOptionalText19("").text());
}

}  // namespace
