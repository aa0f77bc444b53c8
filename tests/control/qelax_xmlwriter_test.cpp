// The XML writer: the exact indented form, escaping and trimming, the odd
// tags (missing attribute values, leaves with children), files and their
// failures, and reading written documents back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qelax_streamtest.h"
#include "qelax_xmltag.h"

namespace {

std::string tempPath(const std::string& name) {
  return testing::TempDir() + "qelax_xmlwriter_" + std::to_string(getpid()) + "_" + name;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string written(const QELAXXMLHandler& handler) {
  std::ostringstream out;
  QELAXEnv* env = nullptr;
  handler.writeXML(out, env);
  return out.str();
}

std::string dump(const QELAXXMLHandler& handler) {
  std::ostringstream out;
  QELAXEnv* env = nullptr;
  handler.printTree(out, env);
  return out.str();
}

// A report-like document.
QELAXObjPtr<QELAXXMLHandler> report() {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  QELAXXMLTag* top = handler->getRoot()->addChild("NUVReport", env);
  top->addLeaf("InputFile", env)->setValue("in.bin", env);
  QELAXXMLTag* out = top->addChild("ModelOutput", env);
  out->addAttribute("kind", "CGA", env);
  out->addLeafByLongName("InputParameters/MinClusterSize", env)->setValue(int32_t(3), env);
  out->addLeafByLongName("InputParameters/Threshold", env)->setValue(0.25, env);
  out->addLeaf("Empty", env);
  top->addChild("NoChildren", env);
  return handler;
}

}  // namespace

TEST(QELAXXMLWriterTest, IndentedForm) {
  QELAXObjPtr<QELAXXMLHandler> handler = report();
  EXPECT_EQ(written(*handler),
            "<NUVReport>\n"
            "  <InputFile>in.bin</InputFile>\n"
            "  <ModelOutput kind=\"CGA\">\n"
            "    <InputParameters>\n"
            "      <MinClusterSize>3</MinClusterSize>\n"
            "      <Threshold>0.25</Threshold>\n"
            "    </InputParameters>\n"
            "    <Empty></Empty>\n"
            "  </ModelOutput>\n"
            "  <NoChildren>\n"
            "  </NoChildren>\n"
            "</NUVReport>\n");
  // A tag written at a level of its own, with its name and attributes.
  std::ostringstream out;
  QELAXEnv* env = nullptr;
  handler->getTagByLongName("NUVReport/ModelOutput/InputParameters", env)->writeXML(out, 1, env);
  EXPECT_EQ(out.str(),
            "  <InputParameters>\n"
            "    <MinClusterSize>3</MinClusterSize>\n"
            "    <Threshold>0.25</Threshold>\n"
            "  </InputParameters>\n");
}

TEST(QELAXXMLWriterTest, EscapingAndTrimming) {
  QELAXEnv* env = nullptr;
  EXPECT_EQ(QELAXXMLTag::escapeXML("a<b&c\"d\"'e>", env).text,
            "a&lt;b&amp;c&quot;d&quot;&apos;e&gt;");
  EXPECT_EQ(QELAXXMLTag::escapeXML(" \x01\xC3\xA9 ", env).text, " \x01\xC3\xA9 ");

  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  QELAXXMLTag* a = handler->getRoot()->addLeaf("A", env);
  a->setValue("x < y & \"z\"", env);
  a->addAttribute("q", "it's", env);
  EXPECT_EQ(written(*handler), "<A q=\"it&apos;s\">x &lt; y &amp; &quot;z&quot;</A>\n");

  // Texts that keep outer blanks (as a tag read from an object stream may)
  // are trimmed when written; blanks only leave the leaf empty. The bytes
  // of a same-length placeholder are swapped in the binary form.
  QELAXObjPtr<QELAXXMLTag> tag = createXMLTag(env);
  tag->setName("NAMEHOLDER", env);
  tag->setValue("VALUEHOLDER", env);
  tag->addAttribute("ATTRHOLDER", "ATTRVALUE", env);
  QELAXObjPtr<QELAXXMLTag> blank = createXMLTag(env);
  blank->setName("B", env);
  blank->setValue("BLANKHOLDER", env);
  auto swapped = [](const QELAXObjPtr<QELAXXMLTag>& source,
                    const std::vector<std::pair<std::string, std::string>>& swaps) {
    std::string bytes = qelaxToBinary(source);
    for (const auto& s : swaps) {
      EXPECT_EQ(s.first.size(), s.second.size());
      const size_t at = bytes.find(s.first);
      EXPECT_NE(at, std::string::npos);
      if (at != std::string::npos) bytes.replace(at, s.first.size(), s.second);
    }
    QELAXObjPtr<QELAXXMLTag> result;
    qelaxFromBinary(bytes, result);
    return result;
  };
  QELAXObjPtr<QELAXXMLTag> padded = swapped(tag, {{"NAMEHOLDER", "\t  name   "},
                                                  {"VALUEHOLDER", "  v & w \t  "},
                                                  {"ATTRHOLDER", " attr     "},
                                                  {"ATTRVALUE", "  x\"y    "}});
  EXPECT_EQ(padded->getValue().text, "  v & w \t  ");
  QELAXObjPtr<QELAXXMLTag> blanks = swapped(blank, {{"BLANKHOLDER", " \t  \t      "}});
  std::ostringstream out;
  padded->writeXML(out, 0, env);
  blanks->writeXML(out, 0, env);
  EXPECT_EQ(out.str(),
            "<name attr=\"x&quot;y\">v &amp; w</name>\n"
            "<B></B>\n");
}

TEST(QELAXXMLWriterTest, BytesThatXMLCannotCarryBecomeVisibleEscapes) {
  // Control characters other than tab and line breaks, bytes that are no
  // UTF-8 character and U+FFFE / U+FFFF are written as \xHH, in values and
  // attribute values; every other byte as it is.
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"a\x01" "b", "a\\x01b"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"x\x7f\xc2\x85", "x\x7f\xc2\x85"},  // DEL and U+0085: allowed
      {"tab\tand\nbreaks\r.", "tab\tand\nbreaks\r."},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd \xf4\x8f\xbf\xbf \xed\x9f\xbf",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd \xf4\x8f\xbf\xbf \xed\x9f\xbf"},
      {"n\xff.bin", "n\\xff.bin"},
      {"cut\xc3", "cut\\xc3"},
      {"\xc3(", "\\xc3("},
      {"\x80.", "\\x80."},
      {"\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},  // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                          // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                  // beyond U+10FFFF
      {"\xef\xbf\xbe\xef\xbf\xbf", "\\xef\\xbf\\xbe\\xef\\xbf\\xbf"},  // U+FFFE, U+FFFF
      {"<\x02&\"'>", "&lt;\\x02&amp;&quot;&apos;&gt;"},
  };
  QELAXEnv* env = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
    handler->initRoot(env);
    QELAXXMLTag* leaf = handler->getRoot()->addLeaf("File", env);
    leaf->setValue(c.text.c_str(), env);
    leaf->addAttribute("name", c.text.c_str(), env);
    EXPECT_EQ(written(*handler),
              "<File name=\"" + c.written + "\">" + c.written + "</File>\n");
  }
}

TEST(QELAXXMLWriterTest, OddTags) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  EXPECT_EQ(written(*handler), "");  // a root without children writes nothing

  QELAXXMLTag* root = handler->getRoot();
  QELAXXMLTag* e = root->addChild("E", env);
  e->addAttributeName("one", env);
  e->addAttributeName("two", env);
  e->addAttributeValue("1", env);
  e->setValue("never written", env);
  QELAXXMLTag* leaf = root->addLeaf("L", env);
  leaf->setValue("v", env);
  leaf->addLeaf("hidden", env);
  EXPECT_EQ(written(*handler),
            "<E one=\"1\" two=\"NULL\">\n"
            "</E>\n"
            "<L>v</L>\n");
}

TEST(QELAXXMLWriterTest, WrittenDocumentsReadBackEqual) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = report();
  QELAXXMLTag* special = handler->getTagByLongName("NUVReport/InputFile", env);
  special->setValue("a<b & \"c\" 'd'>", env);
  handler->getTagByLongName("NUVReport/ModelOutput", env)->addAttribute("note", "<&>", env);
  const std::string path = tempPath("report.xml");
  ASSERT_TRUE(handler->writeXMLFile(path.c_str(), env));
  EXPECT_EQ(fileText(path), written(*handler));

  QELAXObjPtr<QELAXXMLHandler> back = createXMLHandler(env);
  back->initRoot(env);
  ASSERT_TRUE(back->readXMLFile(path.c_str(), env));
  EXPECT_EQ(back->getTagByLongName("NUVReport/InputFile", env)->getValue().text,
            "a<b & \"c\" 'd'>");
  // The same tree, apart from leaf flags: the builder left the root a leaf,
  // which the reader marks as an element, and an element without children
  // reads back as an empty leaf.
  handler->getRoot()->clearLeafFlag();
  handler->getTagByLongName("NUVReport/NoChildren", env)->makeLeaf(env);
  EXPECT_EQ(dump(*back), dump(*handler));
  EXPECT_EQ(written(*back), written(*handler));
  std::remove(path.c_str());
}

TEST(QELAXXMLWriterTest, FileFailures) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = report();

  const std::string missingDir = tempPath("no_such_dir") + "/report.xml";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler->writeXMLFile(missingDir.c_str(), env));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Could not open output file " + missingDir + "\n");

  // A device that refuses every byte: the failure shows up when the
  // written data is flushed, and is reported instead of passing for a
  // complete report.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler->writeXMLFile("/dev/full", env));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Could not write output file /dev/full\n");
  // The form with the system's reason, for the caller's report.
  std::string reason;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler->writeXMLFile("/dev/full", reason, env));
  EXPECT_FALSE(handler->writeXMLFile(AX2AscString("/dev/full"), reason, env));
  EXPECT_EQ(reason, "No space left on device");
  EXPECT_FALSE(handler->writeXMLFile(missingDir.c_str(), reason, env));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(reason, "its directory " + tempPath("no_such_dir") +
                        " cannot take a new file (No such file or directory)");

  // An empty document gives an empty file; an existing file is replaced.
  const std::string path = tempPath("empty.xml");
  {
    std::ofstream old(path);
    old << "old contents\n";
  }
  QELAXObjPtr<QELAXXMLHandler> empty = createXMLHandler(env);
  empty->initRoot(env);
  EXPECT_TRUE(empty->writeXMLFile(path.c_str(), env));
  EXPECT_EQ(fileText(path), "");
  std::remove(path.c_str());
}
