// The message catalogue texts and the message layer.
#include "qelax_message.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qelax_tracecontext.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Arguments left out are passed on as null. A number outside the catalogue gives an empty string.
std::string formatted(int32_t number, const char* a1 = nullptr, const char* a2 = nullptr,
                      const char* a3 = nullptr, const char* a4 = nullptr,
                      const char* a5 = nullptr) {
  std::ostringstream out;
  formatCatalogueMessage(out, number, a1, a2, a3, a4, a5);
  return out.str();
}

TEST(MessageCatalogue, TextsWithArgumentsInTheirPlaces) {
  struct Case {
    int32_t number;
    const char* text;
  };
  // Each argument spells its own position, so the result shows which one went where: 9008 writes
  // A2 before A1, and 9119 begins with A2 A1 and ends with A3.
  const char* const args[5] = {"A1", "A2", "A3", "A4", "A5"};
  const Case cases[] = {
      {9001, "This is first Axora message ever."},
      {9002, "Cannot open file \"A1\" for A2"},
      {9008, "Value A2 of A1 is outside the range of A3 to A4"},
      {9013, "File \"A1\", line A2: Syntax error near [A3] (expecting [A4])."},
      {9015, "Loading of [A1] from \"A2\" failed.  "},
      {9025, "The sepecifed semantic type is not valid for the field data type for field A1"},
      {9030, "GetFrom() format error: no \"{\" or \"=\" or \"}\" found in input string"},
      {9033, "Intialization by GetFrom() failed"},
      {9035, "Field named [A1] has type mismatch "},
      {9096, "Invalid data description verification state [A1] encountered"},
      {9101,
       "The minimum data value [A1] in field [A3] of data set [A4] is less than the valid minium "
       "data value [A2] defined in the meta-data file"},
      {9110, "ax_msg_inconsistent_field_length"},
      {9119, "A2 A1 have been specified for the A4 model when the correct number of fields "
             "should be A3"},
      {9120, "Field A1 of the A2 for the A5 model is specified to be of type A3 when the correct "
             "type should be A4"},
      {9135, "The Generic Naive Bayes Model has  not been Initialized"},
      {9137, "Next message was generated from A1:A2:A3"},
  };
  for (const Case& c : cases) {
    // The comparison is exact, spelling and trailing blanks included, so a change to a catalogue
    // text has to be made in the table too. Arguments without a place in the text are dropped:
    // 9001 gets five and shows none.
    EXPECT_EQ(c.text, formatted(c.number, args[0], args[1], args[2], args[3], args[4]))
        << c.number;
  }
}

TEST(MessageCatalogue, FormattersAndNumbersPerMessage) {
  std::ostringstream out;
  // The formatter returns the very stream it was given, so calls can be chained.
  EXPECT_EQ(&out, &qelFormatMessage9002(out, "a.txt", "reading"));
  EXPECT_EQ("Cannot open file \"a.txt\" for reading", out.str());
  EXPECT_EQ(9002, qelMessageNumber9002());
  EXPECT_EQ(9137, qelMessageNumber9137());
  std::ostringstream partial;
  // The second argument is left out, and its place stays empty between the brackets.
  qelFormatMessage9009(partial, "v");
  EXPECT_EQ("Inappropriate value [v] for []", partial.str());
}

TEST(MessageCatalogue, EveryNumberHasANonEmptyTextAndOthersWriteNothing) {
  for (int32_t number = QEL_FIRST_CATALOGUE_MESSAGE; number <= QEL_LAST_CATALOGUE_MESSAGE;
       ++number) {
    const std::string text = formatted(number, "x", "x", "x", "x", "x");
    EXPECT_FALSE(text.empty()) << number;
    // Neither a control byte 1 nor a line break may be left in a text, whatever its number.
    EXPECT_EQ(std::string::npos, text.find('\x01')) << number;
    EXPECT_EQ(std::string::npos, text.find('\n')) << number;
  }
  // 9001 and 9137 have texts; 9000 and 9138 are their neighbours just outside and write nothing,
  // and neither does a negative number.
  EXPECT_EQ("", formatted(9000, "x"));
  EXPECT_EQ("", formatted(9138, "x"));
  EXPECT_EQ("", formatted(-1));
}

// The last message is kept in the trace context and would carry over from one test to the next, so
// it is cleared on both sides. The tag is set back separately, to a null string.
class MessageLayerTest : public testing::Test {
 protected:
  void SetUp() override { traceContext().resetMessage(); }
  void TearDown() override {
    traceContext().resetMessage();
    setMessageTag(AX2AscString());
  }
};

// The type decides the outcome: 1 is a warning and returns true, 2 is an error and returns false,
// 3 is severe and throws 99 instead of returning.
TEST_F(MessageLayerTest, IssueWarningErrorAndSevere) {
  CaptureStdout();
  EXPECT_TRUE(issueMessage(1, 3417));
  const std::string out = GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find(" TID: "));
  EXPECT_NE(std::string::npos, out.find("\nW 3417: Message Params =\n"));
  EXPECT_EQ(3417, getMessageNumber());
  EXPECT_EQ(1, getMessageSeverity());
  EXPECT_EQ(1, getMessageSeverityCode());

  CaptureStdout();
  // The empty second parameter is left out of the text but keeps its position: the text shows (p1)
  // (p3), while parameter 2 reads as empty and p3 is still parameter 3.
  EXPECT_FALSE(issueMessage(2, 3100, AX2AscString("p1"), AX2AscString(), AX2AscString("p3")));
  // The output is not needed here, but the capture has to be closed, as googletest allows one
  // stdout capture at a time.
  GetCapturedStdout();
  EXPECT_EQ(2, getMessageSeverityCode());
  // An error has severity code 2 but severity -2, whereas both are 1 for the warning above.
  EXPECT_EQ(-2, getMessageSeverity());
  EXPECT_STREQ("E 3100: Message Params = (p1) (p3)", getMessageText().c_str());
  EXPECT_STREQ("p1", getMessageParam1().c_str());
  EXPECT_STREQ("", getMessageParam2().c_str());
  EXPECT_STREQ("p3", getMessageParam3().c_str());
  EXPECT_STREQ("", getMessageParam6().c_str());
  EXPECT_EQ(QELAXSymbol("p3"), getMessageParamSymbol3());
  EXPECT_EQ(QELAXSymbol("E 3100: Message Params = (p1) (p3)"), getMessageTextSymbol());

  CaptureStdout();
  // Starts at a value that is not thrown, so a call that returns normally fails the check below.
  int thrown = -1;
  try {
    issueMessage(3, 3200);
  } catch (int value) {
    thrown = value;
  }
  GetCapturedStdout();
  EXPECT_EQ(99, thrown);
  EXPECT_EQ(3, getMessageSeverityCode());
  // The reset hands back the number of the message it clears, and afterwards number and severity
  // code read 0.
  EXPECT_EQ(3200, resetMessage());
  EXPECT_EQ(0, getMessageNumber());
  EXPECT_EQ(0, getMessageSeverityCode());
}

TEST_F(MessageLayerTest, UnknownTypeIsInformation) {
  CaptureStdout();
  // A type that is not known, such as 17, is written with the letter I, has severity 0 and returns
  // true.
  EXPECT_TRUE(issueMessage(17, 5));
  EXPECT_NE(std::string::npos, GetCapturedStdout().find("I 5: "));
  EXPECT_EQ(0, getMessageSeverity());
}

TEST_F(MessageLayerTest, TagAppearsOnTheThreadLine) {
  setMessageTag(AX2AscString("node7"));
  CaptureStdout();
  issueMessage(0, 1);
  const std::string out = GetCapturedStdout();
  // The tag closes the thread line, and the message follows on a line of its own.
  EXPECT_NE(std::string::npos, out.find(" node7\nI 1: Message Params =\n")) << out;
}

// The kind passed in is not the one stored: 0 stays 0, 1 becomes 2 and 2 becomes 3. Any change to
// this mapping shows here.
TEST_F(MessageLayerTest, InitMessagingMapsKinds) {
  EXPECT_TRUE(initMessaging(0, AX2AscString("app")));
  EXPECT_EQ(0, traceContext().ivMessagingKind);
  EXPECT_TRUE(initMessaging(1, AX2AscString("app")));
  EXPECT_EQ(2, traceContext().ivMessagingKind);
  EXPECT_TRUE(initMessaging(2, AX2AscString("app2")));
  EXPECT_EQ(3, traceContext().ivMessagingKind);
  EXPECT_STREQ("app2", traceContext().ivApplicationText.c_str());
  EXPECT_TRUE(traceContext().ivStartValue.isNull());

  CaptureStdout();
  int thrown = -1;
  try {
    initMessaging(5, AX2AscString("app"));
  } catch (int value) {
    thrown = value;
  }
  const std::string out = GetCapturedStdout();
  // Kind 5 fails an assertion, which throws 0, unlike the 99 of a severe message.
  EXPECT_EQ(0, thrown);
  EXPECT_NE(std::string::npos, out.find("\n    ASSERTION FAILED (0)\n"));
}

TEST_F(MessageLayerTest, AbortThrowsNinetyNine) {
  // Messaging is ended first, and the abort still throws.
  endMessaging();
  int thrown = -1;
  try {
    abortMessaging();
  } catch (int value) {
    thrown = value;
  }
  EXPECT_EQ(99, thrown);
}

}  // namespace
