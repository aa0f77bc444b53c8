// The XML reader: a character-level state machine over a small XML subset
// (elements, empty-element tags, double-quoted attributes, one text value
// per leaf, the five named entities and numeric character references),
// reading a parameter file line by line into the tag tree below the
// handler's root. The state, the stack of open tag names and the tree
// persist across lines, so tags, attributes and values may run over line
// ends within the limits of the state table.
//
// Diagnostics are plain lines on standard output; the result is a flag and
// the caller reports the failure with its own code. Input is never trusted:
// every syntax error, unclosed tag, stray byte or over-deep nesting ends in
// the reader's own report and false; a path that is not a regular file is
// not opened. Tags nest
// at most kMaxTagDepth deep, which bounds the recursion of every later
// operation on a tree read from a file (copy, dump, write, destruction).
// Reading takes time linear in the file's size, however many siblings or
// attributes a tag has.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "qelax_error.h"
#include "qelax_report.h"
#include "qelax_string_manip.h"
#include "qelax_xmltag.h"

namespace {

const char* const kThisFile = "src/lib/control/qelax_xmlreader";

inline bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

// The allowed next states of each state as a bit set; NO_MORE_DATA is
// handled by the callers.
uint32_t allowedSet(int32_t state) {
  typedef QELAXXMLHandler H;
  const uint32_t toContent = 1u << H::IN_TAG_CONTENT;
  switch (state) {
    case H::IN_ROOT_TAG:
    case H::START_TAG_PARSED:
    case H::VALUE_PARSED:
    case H::START_END_TAG:
    case H::END_TAG_PARSED:
      return toContent;
    case H::IN_TAG_CONTENT:
      return (1u << H::START_START_TAG) | (1u << H::START_VALUE) | (1u << H::START_END_TAG);
    case H::START_START_TAG:
      return 1u << H::TAG_NAME_PARSED;
    case H::TAG_NAME_PARSED:
      return (1u << H::START_ATTRIBUTES) | (1u << H::END_TAG_PARSED);
    case H::START_ATTRIBUTES:
      return (1u << H::ATTRIBUTES_PARSED) | (1u << H::ATTRIBUTE_NAME_PARSED);
    case H::ATTRIBUTE_NAME_PARSED:
      return 1u << H::ATTRIBUTE_VALUE_PARSED;
    case H::ATTRIBUTE_VALUE_PARSED:
      return 1u << H::START_ATTRIBUTES;
    case H::ATTRIBUTES_PARSED:
      return (1u << H::START_TAG_PARSED) | (1u << H::END_TAG_PARSED);
    case H::START_VALUE:
      return 1u << H::VALUE_PARSED;
    default:
      return 0;
  }
}

[[noreturn]] void neverReached(int32_t line) {
  printLocatedMessage("Program control should never reach this point", kThisFile, line, "");
  raiseFatalError(kThisFile, line, "");
}

// Decodes a name's entity references and trims it, as the tree stores
// names; on failure prints "Could not preprocess [" with the text as far as
// it was decoded.
bool decodeName(const QELAXSymbol& token, QELAXSymbol& name, QELAX_ENV_DECL) {
  name = token;
  if (!QELAXXMLHandler::decodeEntities(name, QELAX_ENV)) {
    std::cout << "Could not preprocess [" << name << "]\n";
    return false;
  }
  trimBlanks(name, QELAX_ENV);
  return true;
}

// Content that arrives after an end tag closed the root's own name has no
// tag to go to.
bool checkOpenTag(const QELAXXMLTagStack& tagStack, const QELAXSymbol& token) {
  if (tagStack.getSize() > 0) return true;
  std::cout << "No open tag to hold [" << token << "]\n";
  return false;
}

inline uint32_t textHash(const QELAXSymbol& name) {
  return hashBytes(name.text.c_str(), size_t(name.text.length()), 0);
}

// The names of one list (the children or the attributes of one tag) as
// 1-based positions in an open-addressing table keyed by their hash; the
// names themselves stay in the list. A new stamp empties the table in
// constant time, so one table serves every tag opened at its depth.
class NameSet {
 public:
  void clear() {
    ++ivStamp;
    if (ivStamp == 0) {  // the stamps wrapped: forget the old ones for good
      for (Slot& slot : ivSlots) slot.stamp = 0;
      ivStamp = 1;
    }
    ivCount = 0;
  }

  // Whether the list holds the name; nameAt(position) gives its names.
  template <class NameAt>
  bool contains(const QELAXSymbol& name, uint32_t hash, NameAt nameAt) const {
    if (ivSlots.empty()) return false;
    const size_t mask = ivSlots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = ivSlots[i];
      if (slot.stamp != ivStamp) return false;
      if (slot.hash == hash && nameAt(slot.position) == name) return true;
    }
  }

  void add(uint32_t hash, int32_t position) {
    if (2 * (ivCount + 1) > ivSlots.size()) grow();
    place(hash, position);
    ++ivCount;
  }

 private:
  struct Slot {
    uint32_t hash;
    int32_t position;
    uint32_t stamp;  // the slot is in use when it equals the table's stamp
  };

  void place(uint32_t hash, int32_t position) {
    const size_t mask = ivSlots.size() - 1;
    size_t i = hash & mask;
    while (ivSlots[i].stamp == ivStamp) i = (i + 1) & mask;
    ivSlots[i] = Slot{hash, position, ivStamp};
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(ivSlots);
    ivSlots.assign(old.empty() ? 16 : 2 * old.size(), Slot{0u, 0, 0u});
    const uint32_t stamp = ivStamp;
    ivStamp = 1;
    for (const Slot& slot : old) {
      if (slot.stamp == stamp) place(slot.hash, slot.position);
    }
  }

  std::vector<Slot> ivSlots;
  size_t ivCount = 0;
  uint32_t ivStamp = 1;
};

}  // namespace

// children[k] holds the names of the children of the tag at stack index k;
// attributes the attribute names of the tag at stack index attributeLevel.
// Only the reader adds to the tree while it reads, and it adds children
// only to the innermost open tag and attributes only to the tag it has
// just opened, so the sets stay exact.
struct QELAXXMLHandler::ReadIndex {
  std::vector<NameSet> children;
  NameSet attributes;
  int32_t attributeLevel = -1;

  // The set of the tag at stack index level, null when there is none.
  NameSet* childrenAt(int32_t level) {
    return level >= 0 && size_t(level) < children.size() ? &children[size_t(level)] : nullptr;
  }

  // A tag was opened at stack index level: it has no children or
  // attributes yet.
  void opened(int32_t level) {
    if (children.size() <= size_t(level)) children.resize(size_t(level) + 1);
    children[size_t(level)].clear();
    attributes.clear();
    attributeLevel = level;
  }
};

// ---------------------------------------------------------------------------
// Tag stack
// ---------------------------------------------------------------------------

void QELAXXMLHandler::pushTagStack(QELAXXMLTagStack& tagStack, const QELAXSymbol& name,
                                   QELAX_ENV_DECL) {
  tagStack.append(name, QELAX_ENV);
}

bool QELAXXMLHandler::popTagStack(QELAXXMLTagStack& tagStack, QELAXSymbol& name,
                                  QELAX_ENV_DECL) {
  const int32_t n = tagStack.getSize();
  if (n == 0) return false;
  name = tagStack[n - 1];
  tagStack.setSize(n - 1, QELAX_ENV);
  return true;
}

bool QELAXXMLHandler::popMatchingTag(QELAXXMLTagStack& tagStack, const QELAXSymbol& name,
                                     QELAX_ENV_DECL) {
  const int32_t n = tagStack.getSize();
  if (n == 0 || !(tagStack[n - 1] == name)) return false;
  tagStack.setSize(n - 1, QELAX_ENV);
  return true;
}

const QELAXSymbol& QELAXXMLHandler::topOfTagStack(const QELAXXMLTagStack& tagStack) {
  static const QELAXSymbol empty;
  const int32_t n = tagStack.getSize();
  return n == 0 ? empty : tagStack[n - 1];
}

QELAXXMLTag* QELAXXMLHandler::getCurrentTag(const QELAXXMLTagStack& tagStack, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAXXMLTag* tag = root.get();
  const int32_t n = tagStack.getSize();
  int32_t found = 0;
  if (tag != nullptr) {
    for (int32_t i = 1; i < n; ++i) {
      QELAXXMLTag* child = tag->getChild(tagStack[i]);
      if (child == nullptr) break;
      tag = child;
      ++found;
    }
    if (n > 0 && found == n - 1 && topOfTagStack(tagStack) == tag->getName()) return tag;
  }
  std::cout << "Searched: tagStack[" << (n - 1) << "] = [" << topOfTagStack(tagStack)
            << "]. Found [" << (tag != nullptr ? tag->getName() : QELAXSymbol()) << "] at level "
            << found << '\n';
  printLocatedMessage("Search for non existent tag in tagStack", kThisFile, __LINE__, "");
  raiseFatalError(kThisFile, __LINE__, "");
}

// While a file is read, every open tag is the last child of the one below
// it (only the innermost open tag gains children) and the only child of
// its name (duplicates are refused), so following the last children finds
// what getCurrentTag finds, in time independent of the number of
// siblings. Anything else is left to getCurrentTag and its report.
QELAXXMLTag* QELAXXMLHandler::currentTag(const QELAXXMLTagStack& tagStack,
                                         const ReadIndex* index, QELAX_ENV_DECL) {
  QELAXXMLTag* tag = root.get();
  const int32_t n = tagStack.getSize();
  if (index == nullptr || tag == nullptr || n == 0 || !(tagStack[0] == tag->getName())) {
    return getCurrentTag(tagStack, QELAX_ENV);
  }
  for (int32_t i = 1; i < n; ++i) {
    tag = tag->lastChild();
    if (tag == nullptr || !(tagStack[i] == tag->getName())) return getCurrentTag(tagStack, QELAX_ENV);
  }
  return tag;
}

// ---------------------------------------------------------------------------
// Transition table
// ---------------------------------------------------------------------------

void QELAXXMLHandler::allowedTransitions(int32_t state, QELAXArray<int32_t>& list,
                                         QELAX_ENV_DECL) {
  if (state == NO_MORE_DATA) neverReached(__LINE__);
  list.setSize(0, QELAX_ENV);
  const uint32_t set = allowedSet(state);
  for (int32_t s = IN_ROOT_TAG; s <= ERROR; ++s) {
    if ((set >> s) & 1u) list.append(s, QELAX_ENV);
  }
}

bool QELAXXMLHandler::isTransitionAllowed(int32_t from, int32_t to, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  if (from == NO_MORE_DATA) neverReached(__LINE__);
  if (to < 0 || to > ERROR) return false;
  return ((allowedSet(from) >> to) & 1u) != 0;
}

QELAXSymbol QELAXXMLHandler::stateName(int32_t state) {
  static const char* const names[] = {
      "IN_ROOT_TAG",      "IN_TAG_CONTENT", "START_START_TAG",       "TAG_NAME_PARSED",
      "START_ATTRIBUTES", "ATTRIBUTE_NAME_PARSED", "ATTRIBUTE_VALUE_PARSED",
      "ATTRIBUTES_PARSED", "START_TAG_PARSED", "START_VALUE",          "VALUE_PARSED",
      "START_END_TAG",    "END_TAG_PARSED", "NO_MORE_DATA",          "ERROR"};
  if (state < IN_ROOT_TAG || state > ERROR) return QELAXSymbol("Unknown State");
  return QELAXSymbol(names[state]);
}

// ---------------------------------------------------------------------------
// One step
// ---------------------------------------------------------------------------

bool QELAXXMLHandler::parseXML(const QELAXArray<char, 0>& line, int32_t& position,
                               QELAXSymbol& token, int32_t& state, QELAXXMLTagStack& tagStack,
                               QELAX_ENV_DECL) {
  return parseStep(line, position, token, state, tagStack, nullptr, QELAX_ENV);
}

bool QELAXXMLHandler::parseStep(const QELAXArray<char, 0>& line, int32_t& position,
                                QELAXSymbol& token, int32_t& state, QELAXXMLTagStack& tagStack,
                                ReadIndex* index, QELAX_ENV_DECL) {
  const char* text = line.getFirstElement();
  const int32_t length = line.getSize();
  if (position > length) position = length;
  {
    int32_t p = position;
    while (p < length && isBlankChar(text[p])) ++p;
    if (p >= length) {
      position = length;
      return false;
    }
  }
  // Moves past the delimiter the scan stopped on (not past the line end).
  auto skipOne = [&]() {
    if (position < length) ++position;
  };
  auto scan = [&](const char* delimiters, int32_t blankMode, int32_t wanted) {
    return nextToken(text, length, position, blankMode, token, delimiters, wanted, QELAX_ENV);
  };
  // The tokenizer's test "only blanks before the next delimiter or the line
  // end" (blanks skipped, empty token wanted), stopped at the first other
  // character instead of collecting the rest of the line: on a long line
  // with many tags or attributes the full scan would copy the remainder
  // once per tag. On success the position is on the delimiter (or at the
  // end) and the token empty, as the full scan leaves them; on failure the
  // position stays and the token is left for the next scan to replace.
  auto blanksOnly = [&](const char* delimiters) {
    int32_t p = position;
    while (p < length && isBlankChar(text[p])) ++p;
    if (p < length && !isCharInSet(text[p], delimiters)) return false;
    position = p;
    token = QELAXSymbol();
    return true;
  };

  switch (state) {
    case IN_ROOT_TAG:
    case VALUE_PARSED:
    case END_TAG_PARSED:
      state = IN_TAG_CONTENT;
      return true;

    case IN_TAG_CONTENT: {
      if (!blanksOnly("<")) {
        state = START_VALUE;
        return true;
      }
      // Only blanks between the '<' and the next '/' (or the line end) make
      // an end tag. Otherwise the token keeps the first character of the
      // name, so that it is not empty, which is all the name scan of
      // START_START_TAG looks at.
      const int32_t open = position;
      skipOne();
      if (blanksOnly("/")) {
        state = START_END_TAG;
      } else {
        int32_t p = position;
        while (isBlankChar(text[p])) ++p;
        const char first[2] = {text[p], '\0'};
        token = QELAXSymbol(first);
        position = open;
        state = START_START_TAG;
      }
      return true;
    }

    case START_START_TAG: {
      skipOne();
      if (!scan("/>", 2, 1)) {
        std::cout << "Could not locate end of tag\n";
        state = ERROR;
        return true;
      }
      if (!checkOpenTag(tagStack, token)) {
        state = ERROR;
        return true;
      }
      QELAXXMLTag* current = currentTag(tagStack, index, QELAX_ENV);
      if (current->getValue().text.length() != 0) {
        std::cout << "Cannot associate more than one value to [" << current->getName()
                  << "]. Current value is [" << current->getValue() << "]\n";
        state = ERROR;
        return true;
      }
      current->clearLeafFlag();
      QELAXSymbol name;
      if (!decodeName(token, name, QELAX_ENV)) {
        state = ERROR;
        return true;
      }
      if (tagStack.getSize() > kMaxTagDepth) {
        std::cout << "Tag [" << name << "] nested deeper than " << int32_t(kMaxTagDepth)
                  << " levels\n";
        state = ERROR;
        return true;
      }
      const int32_t level = tagStack.getSize() - 1;
      NameSet* siblings = index != nullptr ? index->childrenAt(level) : nullptr;
      const uint32_t hash = textHash(name);
      const QELAXArray<QELAXXMLTag>& children = current->getChildren();
      auto childName = [&](int32_t i) -> const QELAXSymbol& { return children[i].getName(); };
      if (siblings != nullptr ? siblings->contains(name, hash, childName)
                              : current->hasChild(name)) {
        std::cout << "Duplicate child tag [" << name << "]\n";
        state = ERROR;
        return true;
      }
      // The stack takes the name as the child stores it, so that the
      // current tag is always found again.
      QELAXXMLTag* child = current->addLeaf(name, QELAX_ENV);
      pushTagStack(tagStack, child->getName(), QELAX_ENV);
      if (siblings != nullptr) siblings->add(hash, current->getChildCount());
      if (index != nullptr) index->opened(level + 1);
      state = TAG_NAME_PARSED;
      return true;
    }

    case TAG_NAME_PARSED:
    case ATTRIBUTE_VALUE_PARSED:
      state = START_ATTRIBUTES;
      return true;

    case START_ATTRIBUTES: {
      if (blanksOnly("/>")) {
        state = ATTRIBUTES_PARSED;
        return true;
      }
      if (!scan("=", 0, 1)) {
        std::cout << "Attributes chain ended unexpectedly\n";
        state = ERROR;
        return true;
      }
      skipOne();
      QELAXSymbol name;
      if (!decodeName(token, name, QELAX_ENV)) {
        state = ERROR;
        return true;
      }
      QELAXXMLTag* current = currentTag(tagStack, index, QELAX_ENV);
      NameSet* names = index != nullptr && index->attributeLevel == tagStack.getSize() - 1
                           ? &index->attributes
                           : nullptr;
      const uint32_t hash = textHash(name);
      const QELAXArray<QELAXSymbol>& attributes = current->getAttributeNames();
      auto attributeName = [&](int32_t i) -> const QELAXSymbol& { return attributes[i]; };
      if (names != nullptr ? names->contains(name, hash, attributeName)
                           : current->hasAttribute(name)) {
        std::cout << "Duplicate attribute [" << name << "]\n";
        state = ERROR;
        return true;
      }
      current->addAttributeName(name, QELAX_ENV);
      if (names != nullptr) names->add(hash, current->getAttributeNames().getSize());
      state = ATTRIBUTE_NAME_PARSED;
      return true;
    }

    case ATTRIBUTE_NAME_PARSED: {
      if (!scan("\"", 0, 0)) {
        std::cout << "Attribute value not preceded by \", "
                  << "or attribute name not followed by value at the same line\n";
        state = ERROR;
        return true;
      }
      skipOne();
      if (!scan("\"", 1, 1)) {
        std::cout << "Attribute value not followed by \"\n";
        state = ERROR;
        return true;
      }
      skipOne();
      QELAXSymbol value(token);
      if (!decodeEntities(value, QELAX_ENV)) {
        std::cout << "Could not preprocess [" << value << "]\n";
        state = ERROR;
        return true;
      }
      currentTag(tagStack, index, QELAX_ENV)->addAttributeValue(value, QELAX_ENV);
      state = ATTRIBUTE_VALUE_PARSED;
      return true;
    }

    case ATTRIBUTES_PARSED: {
      if (blanksOnly("/")) {
        skipOne();
        if (!blanksOnly(">")) {
          std::cout << "Syntax error in empty tag\n";
          state = ERROR;
          return true;
        }
        skipOne();
        QELAXSymbol closed;
        popTagStack(tagStack, closed, QELAX_ENV);
        state = END_TAG_PARSED;
        return true;
      }
      if (!blanksOnly(">")) {
        std::cout << "Syntax error in start tag\n";
        state = ERROR;
        return true;
      }
      state = START_TAG_PARSED;
      return true;
    }

    case START_TAG_PARSED:
      if (!blanksOnly(">")) {
        std::cout << "Syntax error in start tag\n";
        state = ERROR;
        return true;
      }
      skipOne();
      state = IN_TAG_CONTENT;
      return true;

    case START_VALUE: {
      if (!scan("<", 1, 1)) {
        std::cout << "Syntax error reading value\n";
        state = ERROR;
        return true;
      }
      QELAXSymbol value(token);
      if (!decodeEntities(value, QELAX_ENV)) {
        std::cout << "Could not preprocess [" << value << "]\n";
        state = ERROR;
        return true;
      }
      if (!checkOpenTag(tagStack, value)) {
        state = ERROR;
        return true;
      }
      QELAXXMLTag* current = currentTag(tagStack, index, QELAX_ENV);
      if (current->getIsLeaf() == 0 || current->getValue().text.length() != 0) {
        std::cout << "Attempting to create a value for a non-leaf, "
                  << "or attempting to create more than one value for a leaf\n";
        state = ERROR;
        return true;
      }
      current->setValue(value, QELAX_ENV);
      state = VALUE_PARSED;
      return true;
    }

    case START_END_TAG: {
      if (!scan("/", 0, 0)) {
        std::cout << "Expected end tag, got [" << token << "]\n";
        state = ERROR;
        return true;
      }
      skipOne();
      if (!scan(">", 2, 1)) {
        std::cout << "Syntax error in end tag\n";
        state = ERROR;
        return true;
      }
      int32_t next = IN_TAG_CONTENT;
      QELAXSymbol name;
      if (!decodeName(token, name, QELAX_ENV)) {
        next = ERROR;
      } else if (!popMatchingTag(tagStack, name, QELAX_ENV)) {
        std::cout << "Closing tag [" << name << "] does not match opening tag ["
                  << topOfTagStack(tagStack) << "]\n";
        next = ERROR;
      }
      if (!blanksOnly(">")) {
        std::cout << "Syntax error in end tag\n";
        state = ERROR;
        return true;
      }
      skipOne();
      state = next;
      return true;
    }

    case NO_MORE_DATA:
      neverReached(__LINE__);

    case ERROR:
      return true;

    default:
      printLocatedMessage("Function/Feature not yet implemented", kThisFile, __LINE__, "");
      raiseFatalError(kThisFile, __LINE__, "");
  }
}

// ---------------------------------------------------------------------------
// One line, one file
// ---------------------------------------------------------------------------

bool QELAXXMLHandler::checkTransition(const QELAXArray<char, 0>& line, QELAXXMLTagStack& tagStack,
                                      int32_t& state, QELAX_ENV_DECL) {
  return checkLine(line, tagStack, state, nullptr, QELAX_ENV);
}

bool QELAXXMLHandler::checkLine(const QELAXArray<char, 0>& line, QELAXXMLTagStack& tagStack,
                                int32_t& state, ReadIndex* index, QELAX_ENV_DECL) {
  if (state == ERROR) return false;
  int32_t position = 0;
  QELAXSymbol token;
  int32_t previous = state;
  while (state != NO_MORE_DATA) {
    if (!parseStep(line, position, token, state, tagStack, index, QELAX_ENV)) break;
    if (state != ERROR && !isTransitionAllowed(previous, state, QELAX_ENV)) {
      std::cout << "Failed on transition from [" << stateName(previous) << "] to ["
                << stateName(state) << "]\n";
      state = ERROR;
    }
    previous = state;
    if (state == ERROR) break;
  }
  return state != ERROR;
}

bool QELAXXMLHandler::readXMLStream(std::istream& in, QELAX_ENV_DECL) {
  int64_t stopLine = 0;
  return readXMLStream(in, stopLine, QELAX_ENV);
}

bool QELAXXMLHandler::readXMLStream(std::istream& in, int64_t& stopLine, QELAX_ENV_DECL) {
  if (root.get() == nullptr) QELAX_ASSERT_FAILED_CAUSE("root != 0", "initRoot not called");
  QELAXXMLTagStack tagStack;
  pushTagStack(tagStack, root->getName(), QELAX_ENV);
  // The root may already have children (the tree is not cleared); its
  // attributes are never added to by the reader.
  ReadIndex index;
  index.opened(0);
  index.attributeLevel = -1;
  const QELAXArray<QELAXXMLTag>& rootChildren = root->getChildren();
  const int32_t childrenBefore = rootChildren.getSize();
  for (int32_t i = 1; i <= childrenBefore; ++i) {
    index.children[0].add(textHash(rootChildren[i].getName()), i);
  }
  QELAXArray<char, 0> line;
  int32_t state = IN_ROOT_TAG;
  int64_t lineNumber = 0;
  int32_t got = 0;
  while (state != ERROR && (got = readLine(in, line, QELAX_ENV)) != 0) {
    ++lineNumber;
    if (got < 0) {
      std::cout << "Line " << lineNumber << " is longer than " << qelaxMaxLineLength
                << " characters\n";
      state = ERROR;
      break;
    }
    char* c = line.getFirstElement();
    const int32_t n = line.getSize();
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char b = static_cast<unsigned char>(c[i]);
      if (b < 32 || b >= 128) c[i] = ' ';
    }
    checkLine(line, tagStack, state, &index, QELAX_ENV);
  }
  line.reset(QELAX_ENV);
  stopLine = lineNumber;

  // A file without any tag (no bytes, blanks only) reads as an empty
  // document; the caller finds none of its keys and says so.
  bool ok = false;
  if (state != ERROR && tagStack.getSize() > 0 && topOfTagStack(tagStack) == root->getName()) {
    QELAXSymbol closed;
    popTagStack(tagStack, closed, QELAX_ENV);
    ok = tagStack.getSize() == 0;
  }
  if (!ok) {
    std::cout << "XML Parse error.\n"
              << "Current tag stack: \n";
    for (const QELAXSymbol& name : tagStack) std::cout << name << ' ';
    std::cout << "\nCurrent XML partial read: \n";
    root->printTree(std::cout, 0, QELAX_ENV);
    std::cout << '\n';
    if (state == ERROR) std::cout << "ERROR ecnountered while reading XML file\n";
    std::cout.flush();
  }
  tagStack.reset(QELAX_ENV);
  return ok;
}

bool QELAXXMLHandler::readXMLFile(const AX2AscString& fileName, QELAX_ENV_DECL) {
  bool opened = false;
  int64_t stopLine = 0;
  return readXMLFile(fileName, opened, stopLine, QELAX_ENV);
}

bool QELAXXMLHandler::readXMLFile(const AX2AscString& fileName, bool& opened, int64_t& stopLine,
                                  QELAX_ENV_DECL) {
  stopLine = 0;
  opened = false;
  // Only a regular file is read: a directory opens as a stream but gives
  // no line (it would pass for an empty document), and opening a pipe
  // would wait for a writer.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(fileName.c_str(), error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return false;
  std::ifstream in(fileName.c_str());
  opened = in.is_open();
  if (!opened) return false;
  if (!in.good()) {
    reportError(2100, "QELAXXMLHandler::readXMLFile, bad ifstream", QELAX_ENV, true);
  }
  const bool ok = readXMLStream(in, stopLine, QELAX_ENV);
  in.close();
  return ok;
}
