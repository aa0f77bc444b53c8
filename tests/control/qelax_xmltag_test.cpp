// The XML tag tree: values, long names, adding by long name, clearing,
// entity references, copy / transfer, serialization and accounting.
#include "qelax_xmltag.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qelax_env.h"
#include "qelax_spawn.h"
#include "qelax_streamtest.h"

namespace {

// Renders a tag and everything below it as text, so one string comparison covers names, leaf
// flags, attributes and nesting together. A leaf prints as [name][value] and an element as [name]
// alone, so an element's value can't be checked this way. Each level is indented two spaces more
// than its parent.
std::string dump(const QELAXXMLTag& tag) {
  std::ostringstream out;
  QELAXEnv* env = nullptr;
  tag.printTree(out, 0, env);
  return out.str();
}

std::string dump(const QELAXXMLHandler& handler) {
  std::ostringstream out;
  QELAXEnv* env = nullptr;
  handler.printTree(out, env);
  return out.str();
}

// NUVInput (element) with AlgorithmName = CGA and Kernel (element) with
// Type = Friends below the root.
QELAXObjPtr<QELAXXMLHandler> sampleDocument() {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  // initRoot has to come first: a new handler has a null root, and the next line dereferences it.
  handler->initRoot(env);
  QELAXXMLTag* input = handler->getRoot()->addChild("NUVInput", env);
  input->addLeaf("AlgorithmName", env)->setValue("CGA", env);
  // Kernel is added after AlgorithmName because a later addition to input could move its children
  // and leave this pointer stale. Adding Type below Kernel only grows Kernel's own array.
  QELAXXMLTag* kernel = input->addChild("Kernel", env);
  kernel->addLeaf("Type", env)->setValue("Friends", env);
  return handler;
}

}  // namespace

TEST(QELAXXMLTagTest, NewTagIsAnEmptyLeaf) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLTag> tag = createXMLTag(env);
  EXPECT_EQ(tag->getIsLeaf(), 1);
  EXPECT_EQ(tag->getName().text, "");
  EXPECT_EQ(tag->getValue().text, "");
  EXPECT_EQ(tag->getAttributeNames().getSize(), 0);
  EXPECT_EQ(tag->getChildCount(), 0);
  EXPECT_EQ(tag->lastChild(), nullptr);
  EXPECT_EQ(dump(*tag), "[][] { }\n");
  EXPECT_STREQ(tag->typeName().name(), "QELAXXMLTag");
}

TEST(QELAXXMLTagTest, ValueSetters) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLTag> tag = createXMLTag(env);
  tag->setValue(false, env);
  EXPECT_EQ(tag->getValue().text, "False");
  int32_t flag = 7;
  // The comparison makes the argument a bool, which picks the overload writing True or False.
  // Passing flag itself would pick the integer one and store 7.
  tag->setValue(flag != 0, env);
  EXPECT_EQ(tag->getValue().text, "True");
  tag->setValue(int32_t(-12), env);
  EXPECT_EQ(tag->getValue().text, "-12");
  tag->setValue(0.5, env);
  EXPECT_EQ(tag->getValue().text, "0.5");
  // Doubles are written with six significant digits, so large values lose precision: 1234567.0
  // becomes 1.23457e+06, which reads back as 1234570.
  tag->setValue(1.0e7, env);
  EXPECT_EQ(tag->getValue().text, "1e+07");
  tag->setValue(1234567.0, env);
  EXPECT_EQ(tag->getValue().text, "1.23457e+06");
  // Values and names set directly lose blanks and tabs at the ends only; the blank inside "a b"
  // stays. Path steps, in contrast, lose inner blanks too.
  tag->setValue(QELAXSymbol(" \t a b \t"), env);
  EXPECT_EQ(tag->getValue().text, "a b");
  tag->setName(QELAXSymbol("  Name "), env);
  EXPECT_EQ(tag->getName().text, "Name");

  QELAXArray<double> numbers(3, env);
  // QELAXArray counts from 1, so the three entries are 1 to 3.
  numbers[1] = 1.5;
  numbers[2] = 2;
  numbers[3] = 3.25;
  tag->setTagValue(numbers, env);
  EXPECT_EQ(tag->getValue().text, "1.5 2 3.25");
  // An empty array has to overwrite the old text with an empty value, not leave "1.5 2 3.25"
  // standing.
  numbers.reset(env);
  tag->setTagValue(numbers, env);
  EXPECT_EQ(tag->getValue().text, "");
}

TEST(QELAXXMLTagTest, ChildrenAndAttributes) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLTag> tag = createXMLTag(env);
  QELAXXMLTag* element = tag->addChild(" E ", env);
  EXPECT_EQ(element->getIsLeaf(), 0);
  EXPECT_EQ(element->getName().text, "E");
  EXPECT_EQ(tag->getIsLeaf(), 1);  // the parent's flag is left alone
  // This addition may move the children of tag, so element must not be used from here on. leaf
  // stays good because no child is added after it.
  QELAXXMLTag* leaf = tag->addLeaf("L", env);
  EXPECT_EQ(leaf->getIsLeaf(), 1);
  EXPECT_EQ(tag->lastChild(), leaf);
  EXPECT_TRUE(tag->hasChild("E"));
  EXPECT_FALSE(tag->hasChild("e"));
  EXPECT_EQ(tag->getChild("L"), leaf);
  EXPECT_EQ(tag->getChild("X"), nullptr);

  tag->addAttribute("a", " 1 ", env);
  // Names and values are kept in two lists matched by position. Adding a bare name lengthens only
  // the first, so b has no value at its position: hasAttribute still finds it, getAttributeValue
  // gives null and the dump prints NULL.
  tag->addAttributeName("b", env);
  EXPECT_TRUE(tag->hasAttribute("b"));
  EXPECT_FALSE(tag->hasAttribute("c"));
  ASSERT_NE(tag->getAttributeValue("a"), nullptr);
  EXPECT_EQ(tag->getAttributeValue("a")->text, "1");
  EXPECT_EQ(tag->getAttributeValue("b"), nullptr);  // the value list is shorter
  EXPECT_EQ(dump(*tag), "[][] { <a, 1> <b, NULL> }\n  [E] { }\n  [L][] { }\n");
}

// Children live by value in a growing array: they move when it grows, so a
// reference is fetched again after each addition and the contents survive
// every move.
TEST(QELAXXMLTagTest, ChildrenSurviveTheArrayGrowing) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLTag> tag = createXMLTag(env);
  for (int32_t i = 0; i < 100; ++i) {
    QELAXXMLTag* child = tag->addChild(QELAXSymbol(AX2AscString(i)), env);
    child->addLeaf("v", env)->setValue(i, env);
    child->addAttribute("k", QELAXSymbol(AX2AscString(i)), env);
  }
  ASSERT_EQ(tag->getChildCount(), 100);
  for (int32_t i = 0; i < 100; ++i) {
    const AX2AscString name(i);
    // The lookup runs after all growth is over, so the pointer is fresh. The nested leaf and the
    // attribute show that a moved tag takes its own children and attribute lists along, for
    // example child 42 with v = 42 and k = 42.
    QELAXXMLTag* child = tag->getChild(QELAXSymbol(name));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getChild("v")->getValue().text, name);
    EXPECT_EQ(child->getAttributeValue("k")->text, name);
  }
}

TEST(QELAXXMLTagTest, LongNamesOnATag) {
  QELAXObjPtr<QELAXXMLHandler> handler = sampleDocument();
  QELAXEnv* env = nullptr;
  QELAXXMLTag* input = handler->getRoot()->getChild("NUVInput");
  ASSERT_NE(input, nullptr);
  QELAXXMLTag* kernel = input->getChild("Kernel");
  QELAXXMLTag* type = kernel->getChild("Type");

  // Paths are relative to input, and tag is null where nothing is found. The empty path means
  // input itself and one trailing slash is ignored. Blanks and tabs are dropped even inside a
  // step, so "Ker nel / Ty\tpe" reads as Kernel/Type. A leading or doubled slash leaves an empty
  // step and is refused, as is a path of blanks only. Case matters.
  struct Case {
    const char* path;
    bool found;
    QELAXXMLTag* tag;
  } cases[] = {
      {"", true, input},
      {"Kernel", true, kernel},
      {"Kernel/Type", true, type},
      {"Kernel/", true, kernel},
      {"Ker nel / Ty\tpe", true, type},
      {"/Kernel", false, nullptr},
      {"Kernel//Type", false, nullptr},
      {" ", false, nullptr},
      {"Kernel/Other", false, nullptr},
      {"kernel", false, nullptr},
      {"AlgorithmName/X", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(input->findTagByLongName(c.path, env), c.found);
    if (c.found) {
      EXPECT_EQ(input->getTagByLongName(c.path, env), c.tag);
    }
  }
  // A failed lookup gives null and creates nothing; only the add functions extend the tree.
  EXPECT_EQ(input->getTagByLongName("Kernel/Other", env), nullptr);
  EXPECT_EQ(input->getTagByLongName("AlgorithmName", env)->getValue().text, "CGA");
}

TEST(QELAXXMLTagTest, LongNamesOnTheHandler) {
  QELAXObjPtr<QELAXXMLHandler> handler = sampleDocument();
  QELAXEnv* env = nullptr;
  QELAXXMLTag* root = handler->getRoot();
  EXPECT_EQ(root->getName().text, "__XMLRoot__");
  EXPECT_FALSE(handler->findTagByLongName("", env));
  EXPECT_FALSE(handler->findTagByLongName(" \t ", env));
  // The two handler calls differ on an empty path: find reports false, while get hands back the
  // root. On a tag, both accept it.
  EXPECT_EQ(handler->getTagByLongName("", env), root);
  EXPECT_TRUE(handler->findTagByLongName("NUVInput/Kernel/Type", env));
  EXPECT_EQ(handler->getTagByLongName(" NUVInput / Kernel / Type ", env)->getValue().text,
            "Friends");
  // Entity references in the path are decoded; a bad one refuses the path.
  EXPECT_TRUE(handler->findTagByLongName("NUVInput/&#75;ernel", env));
  EXPECT_FALSE(handler->findTagByLongName("NUVInput/&bad;ernel", env));
  EXPECT_FALSE(handler->findTagByLongName("Kernel", env));  // paths start at the document element

  QELAXObjPtr<QELAXXMLHandler> empty = createXMLHandler(env);
  // Without initRoot there is no tree, and a lookup must answer false without touching the null
  // root.
  EXPECT_EQ(empty->getRoot(), nullptr);
  EXPECT_FALSE(empty->findTagByLongName("A", env));
}

TEST(QELAXXMLTagTest, TwoChildrenOfOneNameFindTheFirst) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLTag> tag = createXMLTag(env);
  tag->addChild("A", env)->addLeaf("X", env)->setValue("first", env);
  tag->addChild("A", env)->addLeaf("X", env)->setValue("second", env);
  // Children are indexed from 1, so entry 1 is the A added first.
  EXPECT_EQ(tag->getChild("A"), &tag->getChildren()[1]);
  EXPECT_EQ(tag->getTagByLongName("A/X", env)->getValue().text, "first");
}

TEST(QELAXXMLTagTest, AddByLongNameCreatesOnlyWhatIsMissing) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLTag> tag = createXMLTag(env);
  // A new tag is a leaf; clearing the flag makes it print as "[]" in the dumps below instead of
  // "[][]".
  tag->clearLeafFlag();
  // The missing steps A and B are created as elements, and only the last step becomes a leaf.
  QELAXXMLTag* c = tag->addLeafByLongName("A/B/C", env);
  EXPECT_EQ(c->getIsLeaf(), 1);
  EXPECT_EQ(dump(*tag), "[] { }\n  [A] { }\n    [B] { }\n      [C][] { }\n");
  // Nothing is missing this time, so no array grows and the very same pointer comes back.
  EXPECT_EQ(tag->addLeafByLongName("A/B/C", env), c);
  EXPECT_EQ(tag->getChildCount(), 1);

  // An existing prefix gains only the missing tail; an element at the end.
  QELAXXMLTag* d = tag->addTagByLongName("A/B/D", env);
  // Adding D grows the children of B, which may move C, so c is not used after this point.
  EXPECT_EQ(d->getIsLeaf(), 0);
  EXPECT_EQ(tag->getTagByLongName("A/B", env)->getChildCount(), 2);
  // A already exists as an element. The leaf variant returns it rather than adding a second child
  // of that name.
  EXPECT_EQ(tag->addLeafByLongName("A", env), tag->getChild("A"));

  // Report paths with blanks make blank-free names and are found again.
  QELAXXMLTag* it = tag->addLeafByLongName("RunParameters/Model 1 iterations", env);
  EXPECT_EQ(it->getName().text, "Model1iterations");
  it->setValue(int32_t(5), env);
  EXPECT_EQ(tag->addLeafByLongName("RunParameters/Model 1 iterations", env)->getValue().text,
            "5");
  EXPECT_EQ(tag->getChild("RunParameters")->getChildCount(), 1);
  EXPECT_EQ(tag->addLeafByLongName("", env), tag.get());
}

TEST(QELAXXMLTagTest, ClearKeepsLeavesAndEmptiesElements) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLTag> leaf = createXMLTag(env);
  leaf->setName("L", env);
  leaf->setValue("v", env);
  leaf->addAttribute("a", "1", env);
  leaf->addLeaf("child", env);
  // On a leaf, clear reports success and changes nothing. The leaf flag decides this, not the
  // absence of children: the child added above survives.
  EXPECT_TRUE(leaf->clear(env));
  EXPECT_EQ(dump(*leaf), "[L][v] { <a, 1> }\n  [child][] { }\n");

  QELAXObjPtr<QELAXXMLHandler> handler = sampleDocument();
  QELAXXMLTag* input = handler->getRoot()->getChild("NUVInput");
  input->addAttribute("a", "1", env);
  // On an element, clear drops the children and both attribute lists but keeps the name and the
  // element state, so the tag can be filled again.
  EXPECT_TRUE(input->clear(env));
  EXPECT_EQ(input->getChildCount(), 0);
  EXPECT_EQ(input->getAttributeNames().getSize(), 0);
  EXPECT_EQ(input->getAttributeValues().getSize(), 0);
  EXPECT_EQ(input->getName().text, "NUVInput");
  EXPECT_EQ(input->getIsLeaf(), 0);

  QELAXXMLTag* withChild = handler->getRoot()->addLeaf("W", env);
  withChild->addLeaf("x", env);
  // makeLeaf removes the children even though the tag is already flagged as a leaf, where clear
  // would have kept them.
  withChild->makeLeaf(env);
  EXPECT_EQ(withChild->getChildCount(), 0);
  EXPECT_EQ(withChild->getIsLeaf(), 1);
}

TEST(QELAXXMLTagTest, ClearTreeDumpsBeforeAndAfter) {
  QELAXObjPtr<QELAXXMLHandler> handler = sampleDocument();
  QELAXEnv* env = nullptr;
  // Adding children leaves the root a leaf, which clear leaves alone; the
  // reader makes it an element.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(handler->clearTree(env));
  const std::string unchanged = testing::internal::GetCapturedStdout();
  // clearTree prints the tree once before and once after clearing, so two hits mean that the leaf
  // outlived the call.
  EXPECT_EQ(qelaxCountOccurrences(unchanged, "[Type][Friends]"), 2);
  handler->getRoot()->clearLeafFlag();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(handler->clearTree(env));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[__XMLRoot__] { }\n  [NUVInput] { }\n    [AlgorithmName][CGA] { }\n"
            "    [Kernel] { }\n      [Type][Friends] { }\n"
            "[__XMLRoot__] { }\n");
}

// The reference rule: the five named entities and any digit string valid
// in its base whose first digit is 0 to 7, with a value from 1 to 127. The
// value 0 is refused: the framework's texts end at a NUL, so the rest of
// the value would be lost.
TEST(QELAXXMLTagTest, DecodeEntities) {
  // out is the text left behind by the call. On failure that is the part decoded before the bad
  // reference, with the rest dropped: "x&lt;y&foo;z" leaves "x<y". A leading zero does not switch
  // the base, so &#011; is decimal 11, the vertical tab, and not octal 9.
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"plain text", true, "plain text"},
      {"&amp;&lt;&gt;&apos;&quot;", true, "&<>'\""},
      {"x&#65;y", true, "xAy"},
      {"&#x41;&#X41;&#x6a;", true, "AAj"},
      {"&#00000000000000000000000065;", true, "A"},
      {"&#90;", false, ""},  // first digit above 7
      {"a&#9;b", false, "a"},
      {"&#xA;", false, ""},
      {"&#x7A;", true, "z"},
      {"&#0090;", true, "Z"},  // leading zeros pass the first-digit rule
      {"a&#011;b", true, "a\vb"},
      {"&#127;", true, "\x7f"},
      {"&#128;", false, ""},
      {"&#x80;", false, ""},
      {"&#0;", false, ""},
      {"&#;", false, ""},
      {"&#x;", false, ""},
      {"&#6a;", false, ""},
      {"&#xG;", false, ""},
      {"&#99999999999999999999;", false, ""},
      {"&foo;", false, ""},
      {"&AMP;", false, ""},
      {"&;", false, ""},
      {"a & b", false, "a "},
      {"x&lt;y&foo;z", false, "x<y"},
  };
  QELAXEnv* env = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    QELAXSymbol text(c.in);
    EXPECT_EQ(QELAXXMLHandler::decodeEntities(text, env), c.ok);
    // A refused row with an empty out is not compared, so those rows check the return value only.
    if (c.ok || c.out[0] != '\0') {
      EXPECT_EQ(std::string(text.text.c_str()), c.out);
    }
    // Decoding changes the text in place, so the symbol's hash must match that of a symbol freshly
    // made from the new text.
    if (text.text.length() != 0) {
      EXPECT_EQ(text.getHash(), QELAXSymbol(text.text).getHash());
    }
  }
  // Why "&#0;" is refused: a text holding a NUL is read only up to it, so a
  // value such as a file name would silently lose its end.
  AX2AscString withNul;
  // The length 8 is passed explicitly because the literal has a NUL after "out"; counting up to
  // the NUL would give 3.
  withNul.assign("out\0.csv", 8);
  EXPECT_EQ(std::string(withNul.c_str()), "out");
  char ch = 0;
  // decodeEntity takes what stands between the ampersand and the semicolon, so these two calls
  // correspond to "&;" and "&#0;".
  EXPECT_FALSE(QELAXXMLHandler::decodeEntity("", ch));
  EXPECT_FALSE(QELAXXMLHandler::decodeEntity("#0", ch));
  // The arguments are the base, the text and the position of the first digit, here 1 to step over
  // the "#". Octal 17 is 1 * 8 + 7 = 15; 8 is no octal digit, and a text without digits is
  // refused.
  EXPECT_TRUE(QELAXXMLHandler::parseCharCode(8, "#17", 1, ch));
  EXPECT_EQ(ch, 15);
  EXPECT_FALSE(QELAXXMLHandler::parseCharCode(8, "#18", 1, ch));
  EXPECT_FALSE(QELAXXMLHandler::parseCharCode(10, "#", 1, ch));
}

TEST(QELAXXMLTagTest, CopyIsDeepAndTransferEmptiesTheSource) {
  QELAXObjPtr<QELAXXMLHandler> handler = sampleDocument();
  QELAXEnv* env = nullptr;
  handler->getRoot()->getChild("NUVInput")->addAttribute("version", "2", env);
  const std::string before = dump(*handler);

  QELAXObjPtr<QELAXXMLHandler> copy = cloneObject(*handler, env);
  EXPECT_EQ(dump(*copy), before);
  EXPECT_NE(copy->getRoot(), handler->getRoot());
  // Changing a value and adding a leaf deep in the copy would show up in the original's dump if
  // the two shared any tags.
  copy->getTagByLongName("NUVInput/Kernel/Type", env)->setValue("Cosine", env);
  copy->getTagByLongName("NUVInput", env)->addLeaf("More", env);
  EXPECT_EQ(dump(*handler), before);

  // Copying into a handler that has a root copies in place.
  QELAXXMLTag* kept = copy->getRoot();
  // The root object stays, so pointers to it remain good, but its contents are replaced: the
  // Cosine value and the extra leaf More are gone afterwards.
  copy->copyFrom(handler.get(), env);
  EXPECT_EQ(copy->getRoot(), kept);
  EXPECT_EQ(dump(*copy), before);

  QELAXXMLTag* input = handler->getRoot()->getChild("NUVInput");
  QELAXObjPtr<QELAXXMLTag> moved = createXMLTag(env);
  // The transfer takes name, attributes and children out of input, which stays in the root's array
  // as an empty tag.
  moved->transferFrom(input, env);
  EXPECT_EQ(input->getName().text, "");
  EXPECT_EQ(input->getChildCount(), 0);
  EXPECT_EQ(input->getAttributeNames().getSize(), 0);
  EXPECT_EQ(input->getAttributeValues().getSize(), 0);
  EXPECT_EQ(moved->getName().text, "NUVInput");
  EXPECT_EQ(moved->getChildCount(), 2);

  QELAXObjPtr<QELAXXMLHandler> taker = createXMLHandler(env);
  QELAXXMLTag* root = copy->getRoot();
  // Between handlers the root tag itself changes owner: the pointer is the same as before, and the
  // source is left with a null root, as if initRoot had never been called.
  taker->transferFrom(copy.get(), env);
  EXPECT_EQ(taker->getRoot(), root);
  EXPECT_EQ(copy->getRoot(), nullptr);
}

TEST(QELAXXMLTagTest, SerializationRoundTrips) {
  QELAXObjPtr<QELAXXMLHandler> handler = sampleDocument();
  QELAXEnv* env = nullptr;
  QELAXXMLTag* input = handler->getRoot()->getChild("NUVInput");
  input->addAttribute("a", "1", env);
  // The bare name makes the attribute lists unequal in length, which both formats have to
  // preserve.
  input->addAttributeName("b", env);
  // The dump is taken before the next statement moves the handler away, after which handler no
  // longer holds the object.
  const std::string expected = dump(*handler);

  // The pointer is held as the base class, so reading back has to restore the concrete type. The
  // static_casts below depend on that.
  QELAXObjPtr<QELAXObject> original(std::move(handler));
  QELAXObjPtr<QELAXObject> fromBinary;
  qelaxFromBinary(qelaxToBinary(original), fromBinary);
  ASSERT_NE(fromBinary.get(), nullptr);
  EXPECT_EQ(dump(static_cast<QELAXXMLHandler&>(*fromBinary)), expected);

  QELAXObjPtr<QELAXObject> fromText;
  qelaxFromAscii(qelaxToAscii(original), fromText);
  ASSERT_NE(fromText.get(), nullptr);
  EXPECT_EQ(dump(static_cast<QELAXXMLHandler&>(*fromText)), expected);

  // A null root round-trips as null.
  QELAXObjPtr<QELAXObject> empty(createXMLHandler(env));
  QELAXObjPtr<QELAXObject> back;
  qelaxFromBinary(qelaxToBinary(empty), back);
  EXPECT_EQ(static_cast<QELAXXMLHandler&>(*back).getRoot(), nullptr);
}

TEST(QELAXXMLTagTest, MemberKeys) {
  EXPECT_EQ(QELAXXMLTag::classLevel(), QELAXObject::classLevel() + 1);
  // Both classes use code 7, so a code identifies a member only together with its class.
  // ivChildren holds the last code of the tag, 12; a member added after it would change
  // lastMemberKey.
  EXPECT_EQ(QELAXXMLTag::ivIsLeafKey().code(), 7);
  EXPECT_EQ(QELAXXMLTag::ivChildrenKey().code(), 12);
  EXPECT_EQ(QELAXXMLTag::lastMemberKey().code(), 12);
  EXPECT_EQ(QELAXXMLHandler::rootKey().code(), 7);
  // Both types must be registered under their names, or the lookup gives null.
  EXPECT_NE(QELAXTypeName::find("QELAXXMLTag"), nullptr);
  EXPECT_NE(QELAXTypeName::find("QELAXXMLHandler"), nullptr);
}

TEST(QELAXXMLTagTest, EveryByteIsAccountedAndReleased) {
  QELAXEnv* env = nullptr;
  // The count is compared with this starting value and not with zero, since other objects may
  // already be allocated.
  const int64_t start = getAllocatedBytes(env);
  {
    // The inner block destroys both handlers before the final count is read.
    QELAXObjPtr<QELAXXMLHandler> handler = sampleDocument();
    handler->getRoot()->addLeafByLongName("NUVInput/X/Y/Z", env);
    EXPECT_GT(getAllocatedBytes(env), start);
    QELAXObjPtr<QELAXXMLHandler> copy = cloneObject(*handler, env);
    copy->getRoot()->clear(env);
    // The handler already has a tree here. initRoot must release the old one, or its bytes would
    // remain in the final count.
    handler->initRoot(env);
  }
  EXPECT_EQ(getAllocatedBytes(env), start);
}
