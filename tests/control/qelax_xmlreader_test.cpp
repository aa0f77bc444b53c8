// The XML reader: accepted documents and their trees, every syntax error
// with its message, the failure report, hostile input (binary bytes, deep
// nesting, long names) and the state machine's helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "qelax_spawn.h"
#include "qelax_streamtest.h"
#include "qelax_xmltag.h"

namespace {

struct ReadResult {
  bool ok = false;
  std::string output;  // what the reader printed
  std::string tree;    // the tree's dump afterwards
};

std::string tempPath(const std::string& name) {
  return testing::TempDir() + "qelax_xmlreader_" + std::to_string(getpid()) + "_" + name;
}

// Reads the bytes as a parameter file into a fresh handler.
ReadResult readText(const std::string& content, QELAXObjPtr<QELAXXMLHandler>* keep = nullptr) {
  const std::string path = tempPath("input.xml");
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  ReadResult result;
  testing::internal::CaptureStdout();
  result.ok = handler->readXMLFile(path.c_str(), env);
  result.output = testing::internal::GetCapturedStdout();
  std::ostringstream tree;
  handler->printTree(tree, env);
  result.tree = tree.str();
  std::remove(path.c_str());
  if (keep != nullptr) *keep = std::move(handler);
  return result;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(QELAXXMLReaderTest, ReadsAParameterFile) {
  QELAXObjPtr<QELAXXMLHandler> handler;
  ReadResult r = readText("<NUVInput>\n<AlgorithmName>DIF</AlgorithmName>\n</NUVInput>\n", &handler);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.tree, "[__XMLRoot__] { }\n  [NUVInput] { }\n    [AlgorithmName][DIF] { }\n");
  QELAXEnv* env = nullptr;
  ASSERT_TRUE(handler->findTagByLongName("NUVInput", env));
  QELAXXMLTag* input = handler->getTagByLongName("NUVInput", env);
  ASSERT_TRUE(input->findTagByLongName("AlgorithmName", env));
  EXPECT_EQ(input->getTagByLongName("AlgorithmName", env)->getValue().text, "DIF");
}

// Documents that read to the same tree as a one-line reference.
TEST(QELAXXMLReaderTest, EquivalentForms) {
  struct Case {
    const char* text;
    const char* reference;
  } cases[] = {
      {"<A\nx = \"1\"\n>\n  hello world \n</A>\n", "<A x=\"1\">hello world</A>"},
      {"<A/>", "<A></A>"},
      {"<A />", "<A></A>"},
      {"<A >v</A >", "<A>v</A>"},
      {"<A>v< /A>", "<A>v</A>"},
      {"<A>v</ A >", "<A>v</A>"},
      {"<A>v<\n/A>", "<A>v</A>"},
      {"<A>\r\n<B>1</B>\r\n</A>\r\n", "<A><B>1</B></A>"},
      {"<A x=\"1\" y = \"2\"/>", "<A x=\"1\" y=\"2\"></A>"},
      {"<A x y\n\"1\">v</A>", "<A xy=\"1\">v</A>"},
      {"<A x=\"abc\n></A>", "<A x=\"abc\"></A>"},
      {"<A x=\" a b \">v</A>", "<A x=\"a b\">v</A>"},
      {"<A><B><C/></B><C/></A>", "<A><B><C></C></B><C></C></A>"},  // one name, two parents
      {"<A>\t1\x01" "2\x80" "3\t</A>", "<A>1 2 3</A>"},
      {"<A>&amp;&lt;&gt;&apos;&quot;</A>", "<A>&amp;&lt;&gt;&apos;&quot;</A>"},
      {"<A>&#65;&#x41;&#0090;</A>", "<A>AAZ</A>"},
      {"<&#65;>v</A>", "<A>v</A>"},
      {"<&#32;A>v</A>", "<A>v</A>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReadResult r = readText(c.text);
    ReadResult ref = readText(c.reference);
    EXPECT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.tree, ref.tree);
  }
}

TEST(QELAXXMLReaderTest, TreeDetails) {
  ReadResult r = readText("<A x=\"1\" y = \"2\">\n<B/>\n<C></C>\n</A>");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tree, "[__XMLRoot__] { }\n  [A] { <x, 1> <y, 2> }\n    [B][] { }\n    [C][] { }\n");
  // Text outside every element is the root's value.
  r = readText("hello");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tree, "[__XMLRoot__][hello] { }\n");
  // Sibling names are unique per parent, attribute names per tag.
  r = readText("<A x=\"1\"><B x=\"2\"><C/></B><D><C y=\"3\"/></D></A>");
  EXPECT_TRUE(r.ok) << r.output;
  r = readText("<A><B><C/></B><D><C/><E/><C/></D></A>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output.rfind("Duplicate child tag [C]\n", 0), 0u) << r.output;
  r = readText("<A><B x=\"1\"/><C y=\"1\" z=\"2\" y=\"3\"/></A>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output.rfind("Duplicate attribute [y]\n", 0), 0u) << r.output;
}

// A file without any tag (no bytes, blank lines, bytes that read as
// blanks, a lone '<') is an empty document: true, nothing added, nothing
// printed; the caller finds none of its keys. A path that is not a regular
// file (a directory) is not opened: false, silently, as for a missing file.
TEST(QELAXXMLReaderTest, AFileWithoutTagsIsAnEmptyDocument) {
  for (const std::string& text :
       {std::string(), std::string("  \n\t\n\r\n"), std::string(1000, '\0'),
        std::string("\x01\x80\xff\n"), std::string("\n <\n")}) {
    SCOPED_TRACE(text.size());
    ReadResult r = readText(text);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.tree, "[__XMLRoot__][] { }\n");
  }
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  testing::internal::CaptureStdout();
  bool opened = true;
  int64_t stopLine = -1;
  EXPECT_FALSE(handler->readXMLFile(testing::TempDir().c_str(), opened, stopLine, env));
  EXPECT_FALSE(opened);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The tree below the root is not cleared: a file adds to it, and its names
// must not repeat those already there.
TEST(QELAXXMLReaderTest, ReadsIntoAnExistingTree) {
  const std::string path = tempPath("more.xml");
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  handler->getRoot()->addLeaf("A", env)->setValue("1", env);
  std::ofstream(path) << "<B>2</B>\n";
  EXPECT_TRUE(handler->readXMLFile(path.c_str(), env));
  std::ofstream(path) << "<C/>\n<A>3</A>\n";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler->readXMLFile(path.c_str(), env));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Duplicate child tag [A]\n", 0), 0u) << out;
  std::ostringstream tree;
  handler->printTree(tree, env);
  EXPECT_EQ(tree.str(), "[__XMLRoot__] { }\n  [A][1] { }\n  [B][2] { }\n  [C][] { }\n");
  std::remove(path.c_str());
}

TEST(QELAXXMLReaderTest, ReadingLeavesOnlyTheTreeAccounted) {
  QELAXEnv* env = nullptr;
  const int64_t start = getAllocatedBytes(env);
  {
    QELAXObjPtr<QELAXXMLHandler> handler;
    ReadResult r = readText("<A x=\"1\">\n<B>v</B>\n<C><D/></C>\n</A>\n", &handler);
    EXPECT_TRUE(r.ok);
    r = readText("<A><B></C></A>");  // an error on the way
    EXPECT_FALSE(r.ok);
    QELAXObjPtr<QELAXXMLHandler> copy = cloneObject(*handler, env);
    copy->reset(env);
    handler->initRoot(env);
  }
  EXPECT_EQ(getAllocatedBytes(env), start);
}

// Reading time grows with the file's size, not with the square of the
// number of siblings or attributes of a tag: sixteen times the entries
// may take about sixteen times as long, far from the 256 times that a
// search through the siblings for every new tag would take.
TEST(QELAXXMLReaderTest, LargeFilesReadInLinearTime) {
  auto document = [](int n) {
    std::string text = "<NUVInput>\n<Attributes";
    for (int i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    text += "/>\n";
    for (int i = 0; i < n; ++i) {
      const std::string name = "Param" + std::to_string(i);
      text += "<" + name + ">" + std::to_string(i) + "</" + name + ">\n";
    }
    return text + "</NUVInput>\n";
  };
  // The processor time of the reading, which a busy machine does not
  // stretch as it stretches the wall time; the best of two readings.
  auto seconds = [&](int n) {
    const std::string text = document(n);
    double best = 1e9;
    for (int run = 0; run < 2; ++run) {
      QELAXEnv* env = nullptr;
      QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
      handler->initRoot(env);
      std::istringstream in(text);
      const std::clock_t start = std::clock();
      EXPECT_TRUE(handler->readXMLStream(in, env));
      best = std::min(best, double(std::clock() - start) / CLOCKS_PER_SEC);
      EXPECT_TRUE(handler->findTagByLongName(("NUVInput/Param" + std::to_string(n - 1)).c_str(), env));
    }
    return best;
  };
  // Sixteen times the entries: linear reading takes about 16 times as long,
  // quadratic reading about 256 times. The wide bound leaves room for the
  // cache and the processor's speed, which a busy machine still changes.
  const double small = seconds(2000);
  const double large = seconds(32000);
  EXPECT_LT(large, 64 * small + 0.2)
      << small << " s for 2000 entries, " << large << " s for 32000 (processor time)";
}

// Each syntax error: its own message line, then the failure report with the
// ERROR line, and false.
TEST(QELAXXMLReaderTest, SyntaxErrors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"< A>", "Could not locate end of tag\n"},
      {"<A x=\"\">", "Attribute value not followed by \"\n"},
      {"<A x=\"   \">", "Attribute value not followed by \"\n"},
      {"<A x=\"1\" x=\"2\">", "Duplicate attribute [x]\n"},
      {"<A =\"1\">", "Attributes chain ended unexpectedly\n"},
      {"<A x=1>", "Attribute value not preceded by \", or attribute name not followed by value "
                  "at the same line\n"},
      {"<?xml version=\"1.0\"?>\n<NUVInput></NUVInput>",
       "Attribute value not preceded by \", or attribute name not followed by value at the same "
       "line\n"},
      {"<A><B/><B/></A>", "Duplicate child tag [B]\n"},
      {"<A><B/>text</A>", "Attempting to create a value for a non-leaf, or attempting to create "
                          "more than one value for a leaf\n"},
      {"<A>one\ntwo</A>", "Attempting to create a value for a non-leaf, or attempting to create "
                          "more than one value for a leaf\n"},
      {"<A>text<B/></A>", "Cannot associate more than one value to [A]. Current value is [text]\n"},
      {"hello\n<A/>", "Cannot associate more than one value to [__XMLRoot__]. Current value is "
                      "[hello]\n"},
      {"<A></B>", "Closing tag [B] does not match opening tag [A]\n"},
      {"</A>", "Closing tag [A] does not match opening tag [__XMLRoot__]\n"},
      {"<A>v<\nA>", "Expected end tag, got [A>]\n"},
      {"<A></>", "Syntax error in end tag\n"},
      {"<A/ x>", "Syntax error in empty tag\n"},
      {"<A>x&#128;y</A>", "Could not preprocess [x]\n"},
      {"<A>x&#90;y</A>", "Could not preprocess [x]\n"},
      {"<A>x&#xA;y</A>", "Could not preprocess [x]\n"},
      {"<A>x&#0;y</A>", "Could not preprocess [x]\n"},
      {"<A>&#x80;</A>", "Could not preprocess []\n"},
      {"<A>x&lt;&foo;</A>", "Could not preprocess [x<]\n"},
      {"<A>a&b</A>", "Could not preprocess [a]\n"},
      {"<A&foo;>", "Could not preprocess [A]\n"},
      {"<A x&foo;=\"1\">", "Could not preprocess [x]\n"},
      {"<A x=\"&foo;\">", "Could not preprocess []\n"},
      {"<A></A&foo;>", "Could not preprocess [A]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReadResult r = readText(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "\nXML Parse error.\nCurrent tag stack: \n__XMLRoot__ ")) << r.output;
    EXPECT_TRUE(contains(r.output, "\nERROR ecnountered while reading XML file\n")) << r.output;
  }
}

// Tags left open: the report without the ERROR line; the stack from the
// root up and the partial tree.
TEST(QELAXXMLReaderTest, UnclosedTagsReport) {
  ReadResult r = readText("<NUVInput>\n<A x=\"1\">v</A>\n<B>\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output,
            "XML Parse error.\n"
            "Current tag stack: \n"
            "__XMLRoot__ NUVInput B \n"
            "Current XML partial read: \n"
            "[__XMLRoot__] { }\n"
            "  [NUVInput] { }\n"
            "    [A][v] { <x, 1> }\n"
            "    [B][] { }\n"
            "\n");
  // An end tag that closes the root's own name leaves nothing open to pop.
  r = readText("</__XMLRoot__>");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(contains(r.output, "XML Parse error.\nCurrent tag stack: \n\n")) << r.output;
  EXPECT_FALSE(contains(r.output, "ERROR ecnountered"));
  // Content after that has no tag to go to: an error, not a crash.
  r = readText("</__XMLRoot__>\n<A/>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output.rfind("No open tag to hold [A]\n", 0), 0u) << r.output;
  r = readText("</__XMLRoot__> text");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output.rfind("No open tag to hold [text]\n", 0), 0u) << r.output;
}

TEST(QELAXXMLReaderTest, ErrorStopsReadingAndKeepsThePartialTree) {
  ReadResult r = readText("<A>\n<B>1</B>\n<B>2</B>\n<C>3</C>\n</A>\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.tree, "[__XMLRoot__] { }\n  [A] { }\n    [B][1] { }\n");
}

TEST(QELAXXMLReaderTest, MissingFileIsSilent) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler->readXMLFile(tempPath("does_not_exist.xml").c_str(), env));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(QELAXXMLReaderTest, TellsWhetherTheFileOpenedAndWhereReadingStopped) {
  // The run's report of a parameter file that fails names the line.
  struct Case {
    const char* content;
    bool ok;
    int64_t stopLine;
  } cases[] = {
      {"<A>\n<B>1</B>\n</A>\n", true, 3},
      {"<A>\n<B>1</B>\n</C>\n<D>2</D>\n</A>\n", false, 3},  // syntax error: reading stops
      {"<A>\n<B>1</B>\n\n", false, 3},                      // a tag left open at the end
      {"<A>\n<B>1</B>\n</A>", true, 3},                       // last line without a break
  };
  const std::string path = tempPath("stop.xml");
  QELAXEnv* env = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::ofstream(path, std::ios::binary) << c.content;
    QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
    handler->initRoot(env);
    bool opened = false;
    int64_t stopLine = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(handler->readXMLFile(path.c_str(), opened, stopLine, env), c.ok);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(opened);
    EXPECT_EQ(stopLine, c.stopLine);
  }
  std::remove(path.c_str());
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  bool opened = true;
  int64_t stopLine = -1;
  EXPECT_FALSE(handler->readXMLFile(path.c_str(), opened, stopLine, env));
  EXPECT_FALSE(opened);
  EXPECT_EQ(stopLine, 0);
}

TEST(QELAXXMLReaderTest, HostileInputEndsInTheReport) {
  // Binary bytes, NULs included.
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary.push_back(char((i * 7919 + 13) & 0xFF));
  ReadResult r = readText(binary);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(contains(r.output, "XML Parse error."));

  // Stray characters and unbalanced brackets: refused with the report ...
  for (const char* text : {"<<>>", "<A", "<A x", "<A x=", "<A x=\"", "<A>&", "&#", "<//>",
                           "<A></A></A>", "<A>\n<", "x\ny", "</"}) {
    SCOPED_TRACE(text);
    r = readText(text);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.output, "XML Parse error.")) << r.output;
  }
  // ... or, where the subset allows them, read as text outside every
  // element or as an end tag still pending at the end of the file.
  for (const char* text : {">", "\"", "=", "<A/><"}) {
    SCOPED_TRACE(text);
    r = readText(text);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "");
  }

  // A name of a megabyte reads and is found again.
  const std::string name(1 << 20, 'n');
  QELAXObjPtr<QELAXXMLHandler> handler;
  r = readText("<" + name + ">v</" + name + ">", &handler);
  EXPECT_TRUE(r.ok);
  QELAXEnv* env = nullptr;
  EXPECT_TRUE(handler->findTagByLongName(name.c_str(), env));
}

// Nesting is bounded, so a deep file cannot exhaust the stack in the
// reader or in anything that walks the tree afterwards.
TEST(QELAXXMLReaderTest, NestingDepthIsBounded) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "v";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  const int limit = QELAXXMLHandler::kMaxTagDepth;
  QELAXObjPtr<QELAXXMLHandler> handler;
  ReadResult r = readText(nested(limit), &handler);
  EXPECT_TRUE(r.ok) << r.output.substr(0, 200);
  QELAXEnv* env = nullptr;
  std::string path = "a";
  for (int i = 1; i < limit; ++i) path += "/a";
  ASSERT_TRUE(handler->findTagByLongName(path.c_str(), env));
  EXPECT_EQ(handler->getTagByLongName(path.c_str(), env)->getValue().text, "v");
  // The deepest tree a file can give still nests within the object
  // streams' limit, so it travels through them like any other.
  QELAXObjPtr<QELAXObject> original(std::move(handler));
  QELAXObjPtr<QELAXObject> copy;
  qelaxFromBinary(qelaxToBinary(original), copy);
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(static_cast<QELAXXMLHandler&>(*copy).getTagByLongName(path.c_str(), env)->getValue().text,
            "v");

  r = readText(nested(limit + 1));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output.rfind("Tag [a] nested deeper than 256 levels\n", 0), 0u);

  // A hundred thousand levels, on one line and on many.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>\n";
  r = readText(deep);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(contains(r.output, "nested deeper than"));
  deep.erase(std::remove(deep.begin(), deep.end(), '\n'), deep.end());
  r = readText(deep);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(contains(r.output, "nested deeper than"));
}

TEST(QELAXXMLReaderTest, StateMachineHelpers) {
  typedef QELAXXMLHandler H;
  QELAXEnv* env = nullptr;
  EXPECT_EQ(H::stateName(H::IN_ROOT_TAG).text, "IN_ROOT_TAG");
  EXPECT_EQ(H::stateName(H::ATTRIBUTE_VALUE_PARSED).text, "ATTRIBUTE_VALUE_PARSED");
  EXPECT_EQ(H::stateName(H::ERROR).text, "ERROR");
  EXPECT_EQ(H::stateName(15).text, "Unknown State");
  EXPECT_EQ(H::stateName(-1).text, "Unknown State");

  QELAXArray<int32_t> list;
  H::allowedTransitions(H::IN_TAG_CONTENT, list, env);
  ASSERT_EQ(list.getSize(), 3);
  EXPECT_EQ(list[1], H::START_START_TAG);
  EXPECT_EQ(list[2], H::START_VALUE);
  EXPECT_EQ(list[3], H::START_END_TAG);
  H::allowedTransitions(H::ERROR, list, env);
  EXPECT_EQ(list.getSize(), 0);
  list.reset(env);
  EXPECT_TRUE(H::isTransitionAllowed(H::START_END_TAG, H::IN_TAG_CONTENT, env));
  EXPECT_TRUE(H::isTransitionAllowed(H::ATTRIBUTES_PARSED, H::END_TAG_PARSED, env));
  EXPECT_FALSE(H::isTransitionAllowed(H::START_VALUE, H::IN_TAG_CONTENT, env));
  EXPECT_FALSE(H::isTransitionAllowed(H::IN_ROOT_TAG, H::ERROR, env));

  QELAXXMLTagStack stack;
  QELAXSymbol name;
  EXPECT_FALSE(H::popTagStack(stack, name, env));
  EXPECT_EQ(H::topOfTagStack(stack).text, "");
  H::pushTagStack(stack, "a", env);
  H::pushTagStack(stack, "b", env);
  EXPECT_EQ(H::topOfTagStack(stack).text, "b");
  EXPECT_FALSE(H::popMatchingTag(stack, "a", env));
  EXPECT_TRUE(H::popMatchingTag(stack, "b", env));
  EXPECT_TRUE(H::popTagStack(stack, name, env));
  EXPECT_EQ(name.text, "a");
  EXPECT_EQ(stack.getSize(), 0);
  stack.reset(env);
}

// One line at a time: the state persists across calls.
TEST(QELAXXMLReaderTest, CheckTransitionCarriesTheState) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  QELAXXMLTagStack stack;
  QELAXXMLHandler::pushTagStack(stack, handler->getRoot()->getName(), env);
  auto lineOf = [&](const char* text, QELAXArray<char, 0>& line) {
    line.setSize(0, env);
    for (const char* p = text; *p != '\0'; ++p) line.append(*p, env);
  };
  QELAXArray<char, 0> line;
  int32_t state = QELAXXMLHandler::IN_ROOT_TAG;
  lineOf("<A", line);
  EXPECT_TRUE(handler->checkTransition(line, stack, state, env));
  EXPECT_EQ(state, QELAXXMLHandler::TAG_NAME_PARSED);
  lineOf("  x=", line);
  EXPECT_TRUE(handler->checkTransition(line, stack, state, env));
  EXPECT_EQ(state, QELAXXMLHandler::ATTRIBUTE_NAME_PARSED);
  lineOf("\"1\">", line);
  EXPECT_TRUE(handler->checkTransition(line, stack, state, env));
  EXPECT_EQ(state, QELAXXMLHandler::IN_TAG_CONTENT);
  EXPECT_EQ(QELAXXMLHandler::topOfTagStack(stack).text, "A");
  EXPECT_EQ(handler->getCurrentTag(stack, env), handler->getTagByLongName("A", env));
  testing::internal::CaptureStdout();
  lineOf("</B>", line);
  EXPECT_FALSE(handler->checkTransition(line, stack, state, env));
  EXPECT_EQ(state, QELAXXMLHandler::ERROR);
  EXPECT_FALSE(handler->checkTransition(line, stack, state, env));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Closing tag [B] does not match opening tag [A]\n");
  line.reset(env);
  stack.reset(env);
}

// States a correct parser never reaches end in the located message and
// the fatal error (a thrown int that the program entry turns into exit
// status 99).
TEST(QELAXXMLReaderTest, UnreachableStatesAreFatal) {
  QELAXEnv* env = nullptr;
  QELAXArray<int32_t> list;
  testing::internal::CaptureStdout();
  EXPECT_THROW(
      QELAXXMLHandler::allowedTransitions(QELAXXMLHandler::NO_MORE_DATA, list, env), int);
  EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(),
                       "Program control should never reach this point"));

  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  handler->getRoot()->addChild("A", env);
  QELAXXMLTagStack stack;
  QELAXXMLHandler::pushTagStack(stack, "__XMLRoot__", env);
  QELAXXMLHandler::pushTagStack(stack, "A", env);
  QELAXXMLHandler::pushTagStack(stack, "missing", env);
  testing::internal::CaptureStdout();
  EXPECT_THROW(handler->getCurrentTag(stack, env), int);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Searched: tagStack[2] = [missing]. Found [A] at level 1\n", 0), 0u) << out;
  EXPECT_TRUE(contains(out, "Search for non existent tag in tagStack")) << out;
  stack.reset(env);
}
