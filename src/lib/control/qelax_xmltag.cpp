// The XML tag tree: tags, long-name lookups, entity references, the handler
// object and the serialization of both. The reader and writer of the
// handler live in qelax_xmlreader.cpp and qelax_xmlwriter.cpp.
#include "qelax_xmltag.h"

#include <cstring>
#include <iostream>
#include <string>

#include "qelax_objrw.h"
#include "qelax_string_manip.h"

// Keeps a document as nested tags, each holding its children by value, and finds or creates tags
// by '/'-separated paths. The handler owns the root: it strips blanks from a path, decodes its
// entity references, then lets the root tag walk down one segment at a time, comparing names byte
// by byte. New children are made in appendChild, and the setters trim what they store. Until
// initRoot has run, or a root has been copied, transferred or read in, handler lookups give false
// or null. Adding a child may move its siblings, so pointers to them must be fetched again.
QELAX_OBJECT_IMPLEMENT(QELAXXMLTag)
QELAX_DEFINE_MEMBER_KEY(QELAXXMLTag, ivIsLeaf, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXXMLTag, ivName, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXXMLTag, ivValue, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXXMLTag, ivAttrNames, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXXMLTag, ivAttrVals, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXXMLTag, ivChildren, 6)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXXMLTag, ivChildren)

QELAX_OBJECT_IMPLEMENT(QELAXXMLHandler)
QELAX_DEFINE_MEMBER_KEY(QELAXXMLHandler, root, 1)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXXMLHandler, root)

const char* const QELAXXMLHandler::cvRootName = "__XMLRoot__";

namespace {

// Only space and tab count as blank; a line break inside a path stays part of its segment.
inline bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

// Byte-wise equality of a symbol's text with n bytes at s.
inline bool textEquals(const QELAXSymbol& name, const char* s, size_t n) {
  // The length is compared first, so "ab" never matches "abc" and memcmp stays within both texts.
  // With n 0 only an empty name matches, which getTagByLongName relies on for empty segments.
  return name.text.length() == n && (n == 0 || std::memcmp(name.text.c_str(), s, n) == 0);
}

// The next segment of a long name from pos: every blank and tab dropped, up
// to the next '/' or the end; pos is left on that '/' (or at the end).
void nextSegment(const char* path, int32_t length, int32_t& pos, std::string& segment) {
  // For " run / id" from pos 0 the segment becomes "run" and pos stops at 5, the '/'. The caller
  // must step past it, or the next call would yield an empty segment at the same place.
  segment.clear();
  while (pos < length && path[pos] != '/') {
    if (!isBlankChar(path[pos])) segment.push_back(path[pos]);
    ++pos;
  }
}

// A copy of the symbol trimmed of leading and trailing blanks.
QELAXSymbol trimmedCopy(const QELAXSymbol& text, QELAX_ENV_DECL) {
  QELAXSymbol result(text);
  trimBlanks(result, QELAX_ENV);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// QELAXXMLTag: life cycle
// ---------------------------------------------------------------------------

QELAXXMLTag::QELAXXMLTag() : ivIsLeaf(1) {}

// The members go in reverse order: children, attribute values, attribute
// names, value, name.
QELAXXMLTag::~QELAXXMLTag() {}

// The tag stays usable afterwards: it still has its name and can take children again, with indexes
// starting over.
void QELAXXMLTag::reset(QELAX_ENV_DECL) {
  ivAttrNames.reset(QELAX_ENV);
  ivAttrVals.reset(QELAX_ENV);
  ivChildren.reset(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXXMLTag::copyFromPrimitive(const QELAXXMLTag& other, QELAX_ENV_DECL) {
  // Copying onto itself is a no-op, so the lists are never asked to copy from themselves.
  if (&other == this) return;
  ivIsLeaf = other.ivIsLeaf;
  ivName = other.ivName;
  ivValue = other.ivValue;
  ivAttrNames.copyFrom(other.ivAttrNames, QELAX_ENV);
  ivAttrVals.copyFrom(other.ivAttrVals, QELAX_ENV);
  // Sized to the other's child count (capacity raised only when smaller),
  // each child copied deeply by its own copyFrom.
  ivChildren.copyFrom(other.ivChildren, QELAX_ENV);
}

void QELAXXMLTag::transferFromPrimitive(QELAXXMLTag& other, QELAX_ENV_DECL) {
  // This test protects the data: with other being this tag, clearing other.ivName below would wipe
  // the name just assigned.
  if (&other == this) return;
  ivIsLeaf = other.ivIsLeaf;
  ivName = other.ivName;
  // Name and value are copied and then blanked in the source, while the source's leaf flag keeps
  // its old setting. After the transfer the source is a nameless tag whose lists have been handed
  // over.
  other.ivName = QELAXSymbol();
  ivValue = other.ivValue;
  other.ivValue = QELAXSymbol();
  ivAttrNames.transferFrom(other.ivAttrNames, QELAX_ENV);
  ivAttrVals.transferFrom(other.ivAttrVals, QELAX_ENV);
  ivChildren.transferFrom(other.ivChildren, QELAX_ENV);
}

// Children are written as an ordinary member, so one call on a tag covers its subtree. Keep the
// members, their keys and their order in step with readPrimitive.
void QELAXXMLTag::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivIsLeafKey(), ivIsLeaf, QELAX_ENV);
  qelaxWrite(writer, ivNameKey(), ivName, QELAX_ENV);
  qelaxWrite(writer, ivValueKey(), ivValue, QELAX_ENV);
  qelaxWrite(writer, ivAttrNamesKey(), ivAttrNames, QELAX_ENV);
  qelaxWrite(writer, ivAttrValsKey(), ivAttrVals, QELAX_ENV);
  qelaxWrite(writer, ivChildrenKey(), ivChildren, QELAX_ENV);
}

void QELAXXMLTag::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // Members are read in the order writePrimitive writes them, each under the same key. The values
  // are stored as they come, without the trimming that the setters do.
  qelaxRead(reader, ivIsLeafKey(), ivIsLeaf, QELAX_ENV);
  qelaxRead(reader, ivNameKey(), ivName, QELAX_ENV);
  qelaxRead(reader, ivValueKey(), ivValue, QELAX_ENV);
  qelaxRead(reader, ivAttrNamesKey(), ivAttrNames, QELAX_ENV);
  qelaxRead(reader, ivAttrValsKey(), ivAttrVals, QELAX_ENV);
  qelaxRead(reader, ivChildrenKey(), ivChildren, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXXMLTag: values
// ---------------------------------------------------------------------------

void QELAXXMLTag::setValue(const QELAXSymbol& value, QELAX_ENV_DECL) {
  // The trim works on the member, so the caller's symbol is left alone. The leaf flag does not
  // change: a value set on an element is kept, but printTree shows it only once the tag is a leaf.
  ivValue = value;
  trimBlanks(ivValue, QELAX_ENV);
}

void QELAXXMLTag::setValue(const char* value, QELAX_ENV_DECL) {
  // Without this overload a string literal would go to setValue(bool), because pointer to bool is
  // a standard conversion and beats any user-defined one. The text "abc" would then be stored as
  // "True".
  setValue(QELAXSymbol(value), QELAX_ENV);
}

void QELAXXMLTag::setValue(int32_t value, QELAX_ENV_DECL) {
  ivValue = toSymbol(value);
  trimBlanks(ivValue, QELAX_ENV);
}

void QELAXXMLTag::setValue(double value, QELAX_ENV_DECL) {
  ivValue = toSymbol(value);
  trimBlanks(ivValue, QELAX_ENV);
}

void QELAXXMLTag::setValue(bool flag, QELAX_ENV_DECL) {
  setValue(QELAXSymbol(flag ? "True" : "False"), QELAX_ENV);
}

void QELAXXMLTag::setTagValue(const QELAXArray<double>& values, QELAX_ENV_DECL) {
  AX2AscString text;
  // Each number is followed by a blank, and the trim in setValue removes the last one: 1.5 and 2
  // give "1.5 2 " and are stored as "1.5 2". An empty array stores an empty value.
  for (int32_t i = 1; i <= values.getLastIndex(); ++i) {
    text += toSymbol(values[i]).text;
    text += " ";
  }
  setValue(QELAXSymbol(text), QELAX_ENV);
}

void QELAXXMLTag::setName(const QELAXSymbol& name, QELAX_ENV_DECL) {
  ivName = name;
  trimBlanks(ivName, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXXMLTag: children and attributes
// ---------------------------------------------------------------------------

QELAXXMLTag* QELAXXMLTag::appendChild(const QELAXSymbol& name, int32_t isLeaf, QELAX_ENV_DECL) {
  // The new child takes the index just past the last one, so insertion order is also index order.
  const int32_t i = ivChildren.getLastIndex() + 1;
  ivChildren.autoExtend(i, QELAX_ENV);
  // The reference is taken only after autoExtend, because growing the array may move its cells.
  // Pointers to earlier siblings that were fetched before this call must not be used afterwards.
  QELAXXMLTag& child = ivChildren[i];
  child.setName(name, QELAX_ENV);
  // Only the child's flag is set here. A parent that was a leaf remains one until clearLeafFlag or
  // setIsLeaf is called on it.
  child.ivIsLeaf = isLeaf;
  return &child;
}

QELAXXMLTag* QELAXXMLTag::addChild(const QELAXSymbol& name, QELAX_ENV_DECL) {
  return appendChild(name, 0, QELAX_ENV);
}

QELAXXMLTag* QELAXXMLTag::addLeaf(const QELAXSymbol& name, QELAX_ENV_DECL) {
  return appendChild(name, 1, QELAX_ENV);
}

QELAXXMLTag* QELAXXMLTag::lastChild() {
  // An empty array has no last cell to point at, so this case must be answered before indexing.
  if (ivChildren.getSize() == 0) return nullptr;
  return &ivChildren[ivChildren.getLastIndex()];
}

bool QELAXXMLTag::hasChild(const QELAXSymbol& name) const {
  for (const QELAXXMLTag& child : ivChildren) {
    if (child.ivName == name) return true;
  }
  return false;
}

QELAXXMLTag* QELAXXMLTag::getChild(const QELAXSymbol& name) {
  // Names need not be unique, and the scan runs in insertion order. With two children of the same
  // name the later one can be reached only by walking getChildren, or by lastChild if it is the
  // last.
  for (QELAXXMLTag& child : ivChildren) {
    if (child.ivName == name) return &child;
  }
  return nullptr;
}

void QELAXXMLTag::addAttributeName(const QELAXSymbol& name, QELAX_ENV_DECL) {
  // Names and values are paired by position alone. After addAttributeName("a") and
  // addAttribute("b", "2") the names are a, b and the values just 2, so "2" belongs to "a" and "b"
  // has no value. Equal names are not refused.
  ivAttrNames.append(trimmedCopy(name, QELAX_ENV), QELAX_ENV);
}

void QELAXXMLTag::addAttributeValue(const QELAXSymbol& value, QELAX_ENV_DECL) {
  ivAttrVals.append(trimmedCopy(value, QELAX_ENV), QELAX_ENV);
}

void QELAXXMLTag::addAttribute(const QELAXSymbol& name, const QELAXSymbol& value,
                               QELAX_ENV_DECL) {
  addAttributeName(name, QELAX_ENV);
  addAttributeValue(value, QELAX_ENV);
}

bool QELAXXMLTag::hasAttribute(const QELAXSymbol& name) const {
  for (const QELAXSymbol& attr : ivAttrNames) {
    if (attr == name) return true;
  }
  return false;
}

const QELAXSymbol* QELAXXMLTag::getAttributeValue(const QELAXSymbol& name) const {
  for (int32_t i = 1; i <= ivAttrNames.getLastIndex(); ++i) {
    if (ivAttrNames[i] == name) {
      // The value list may be shorter than the name list, so the index is checked before use. The
      // search ends at the first equal name even if that one has no value.
      return i <= ivAttrVals.getLastIndex() ? &ivAttrVals[i] : nullptr;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// QELAXXMLTag: long names
// ---------------------------------------------------------------------------

bool QELAXXMLTag::findTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const char* s = path.text.c_str();
  const int32_t n = int32_t(path.text.length());
  QELAXXMLTag* current = this;
  std::string segment;
  int32_t pos = 0;
  while (pos < n) {
    nextSegment(s, n, pos, segment);
    // A leading or doubled '/' ends here: in "a//b" the second segment is empty, so the path is
    // refused. A single trailing '/' passes, because for "a/" the step below moves pos from 1 to
    // 2, the path length, and the loop ends.
    if (segment.empty()) return false;
    QELAXXMLTag* next = nullptr;
    for (QELAXXMLTag& child : current->ivChildren) {
      if (textEquals(child.ivName, segment.data(), segment.size())) {
        next = &child;
        break;
      }
    }
    if (next == nullptr) return false;
    current = next;
    // Steps over the '/' just reached. At the end of the path pos becomes n + 1, which is harmless
    // because the loop only tests pos below n.
    ++pos;
  }
  return true;
}

QELAXXMLTag* QELAXXMLTag::getTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const char* s = path.text.c_str();
  const int32_t n = int32_t(path.text.length());
  QELAXXMLTag* current = this;
  std::string segment;
  int32_t pos = 0;
  while (pos < n && current != nullptr) {
    nextSegment(s, n, pos, segment);
    // Unlike findTagByLongName, there is no test for an empty segment: it is looked up like any
    // other and matches only a child with an empty name. Usually there is none, so "a//b" gives
    // null.
    QELAXXMLTag* next = nullptr;
    for (QELAXXMLTag& child : current->ivChildren) {
      if (textEquals(child.ivName, segment.data(), segment.size())) {
        next = &child;
        break;
      }
    }
    // A missing child makes current null, which ends the loop and becomes the result.
    current = next;
    ++pos;
  }
  return current;
}

// The walk stops at the first segment that is missing (or empty); when
// none is missing the existing tag is the result. Otherwise the missing
// segment and every later one but the last become elements, and the last
// is added as a leaf or an element.
QELAXXMLTag* QELAXXMLTag::addByLongName(const QELAXSymbol& path, bool leafAtEnd,
                                        QELAX_ENV_DECL) {
  const char* s = path.text.c_str();
  const int32_t n = int32_t(path.text.length());
  QELAXXMLTag* current = this;
  std::string segment;
  int32_t pos = 0;
  bool missing = false;
  while (pos < n) {
    nextSegment(s, n, pos, segment);
    // The path ends at an empty segment without marking anything as missing, so "a//b" returns the
    // existing "a" and adds nothing.
    if (segment.empty()) break;
    QELAXXMLTag* next = nullptr;
    for (QELAXXMLTag& child : current->ivChildren) {
      if (textEquals(child.ivName, segment.data(), segment.size())) {
        next = &child;
        break;
      }
    }
    if (next == nullptr) {
      // At this point segment holds the first missing name and pos stands on the '/' after it, or
      // at the end. The creation loop below starts from exactly this state.
      missing = true;
      break;
    }
    current = next;
    if (pos < n) ++pos;
  }
  // An existing tag comes back unchanged, so leafAtEnd has no effect on it: addLeafByLongName can
  // return an element.
  if (!missing) return current;
  // Reads one segment ahead, because a name may become an element only once another is known to
  // follow. With "a/b/c" and only "a" present, segment is "b" and following "c": "b" is added as
  // an element, then "c" after the loop with the requested kind.
  std::string following;
  while (pos < n) {
    ++pos;  // past the '/'
    nextSegment(s, n, pos, following);
    if (following.empty()) break;
    // Descending at once: the new child stays valid until its parent gains
    // another child, which does not happen below it.
    current = current->appendChild(QELAXSymbol(segment.c_str()), 0, QELAX_ENV);
    segment.swap(following);
  }
  return current->appendChild(QELAXSymbol(segment.c_str()), leafAtEnd ? 1 : 0, QELAX_ENV);
}

QELAXXMLTag* QELAXXMLTag::addLeafByLongName(const QELAXSymbol& path, QELAX_ENV_DECL) {
  return addByLongName(path, true, QELAX_ENV);
}

QELAXXMLTag* QELAXXMLTag::addTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL) {
  return addByLongName(path, false, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXXMLTag: clearing and dumping
// ---------------------------------------------------------------------------

bool QELAXXMLTag::clear(QELAX_ENV_DECL) {
  // The flag decides, not the child count: a tag still marked as a leaf keeps its children and
  // attributes here.
  if (ivIsLeaf != 0) return true;
  // Children are cleared depth first while they still exist; the reset further down then removes
  // them from this tag, including leaves that their own clear left untouched.
  for (QELAXXMLTag& child : ivChildren) child.clear(QELAX_ENV);
  ivAttrNames.reset(QELAX_ENV);
  ivAttrVals.reset(QELAX_ENV);
  ivChildren.reset(QELAX_ENV);
  return true;
}

void QELAXXMLTag::makeLeaf(QELAX_ENV_DECL) {
  // Attributes, name and value survive, so a value set while the tag was an element becomes its
  // leaf value.
  ivChildren.reset(QELAX_ENV);
  ivIsLeaf = 1;
}

void QELAXXMLTag::printTree(std::ostream& out, int32_t level, QELAX_ENV_DECL) const {
  for (int32_t i = 0; i < level; ++i) out << "  ";
  out << '[' << ivName << ']';
  if (ivIsLeaf != 0) out << '[' << ivValue << ']';
  out << " { ";
  for (int32_t i = 1; i <= ivAttrNames.getLastIndex(); ++i) {
    out << '<' << ivAttrNames[i] << ", ";
    // A name without a value prints as NULL, which keeps it apart from an attribute whose value is
    // empty. Texts are written raw, without entity references.
    if (i <= ivAttrVals.getLastIndex()) {
      out << ivAttrVals[i];
    } else {
      out << "NULL";
    }
    out << "> ";
  }
  out << "}\n";
  for (const QELAXXMLTag& child : ivChildren) child.printTree(out, level + 1, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXXMLHandler
// ---------------------------------------------------------------------------

QELAXXMLHandler::QELAXXMLHandler() {}

QELAXXMLHandler::~QELAXXMLHandler() {}

void QELAXXMLHandler::reset(QELAX_ENV_DECL) {
  root.reset(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXXMLHandler::copyFromPrimitive(const QELAXXMLHandler& other, QELAX_ENV_DECL) {
  // Only the root is copied; the handler has no other state.
  if (&other == this) return;
  root.copyFrom(other.root, QELAX_ENV);
}

void QELAXXMLHandler::transferFromPrimitive(QELAXXMLHandler& other, QELAX_ENV_DECL) {
  if (&other == this) return;
  root.transferFrom(other.root, QELAX_ENV);
}

void QELAXXMLHandler::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, rootKey(), root, QELAX_ENV);
}

void QELAXXMLHandler::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, rootKey(), root, QELAX_ENV);
}

void QELAXXMLHandler::initRoot(QELAX_ENV_DECL) {
  // The old tree goes first, so every tag pointer a caller took from it is invalid after this
  // call.
  root.reset(QELAX_ENV);
  QELAXObjPtr<QELAXXMLTag> made;
  QELAX_NEW_OBJECT(QELAXXMLTag, made, QELAX_ENV);
  made->setName(QELAXSymbol(cvRootName), QELAX_ENV);
  // The local pointer owns the tag until release hands it over, so the tag has one owner
  // throughout and is already named when it becomes the root.
  root.reset(made.release());
}

namespace {

// The path as one token: blanks and tabs removed.
QELAXSymbol pathToken(const QELAXSymbol& path) {
  const char* s = path.text.c_str();
  const int32_t n = int32_t(path.text.length());
  std::string packed;
  packed.reserve(size_t(n));
  // Runs before decoding, so blanks inside a reference vanish too: "& lt;" becomes "&lt;" and can
  // then be decoded.
  for (int32_t i = 0; i < n; ++i) {
    if (!isBlankChar(s[i])) packed.push_back(s[i]);
  }
  return QELAXSymbol(packed.c_str());
}

}  // namespace

bool QELAXXMLHandler::findTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL) {
  if (root.get() == nullptr) return false;
  QELAXSymbol prepared = pathToken(path);
  // The tag's own lookup takes an empty path to mean itself, so the handler must refuse it here. A
  // path of blanks only is empty by now as well.
  if (prepared.text.length() == 0) return false;
  if (!decodeEntities(prepared, QELAX_ENV)) return false;
  // Decoding comes before the path is split, so a '/' written as "&#47;" separates segments like a
  // plain one.
  return root->findTagByLongName(prepared, QELAX_ENV);
}

QELAXXMLTag* QELAXXMLHandler::getTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL) {
  if (root.get() == nullptr) return nullptr;
  QELAXSymbol prepared = pathToken(path);
  decodeEntities(prepared, QELAX_ENV);
  return root->getTagByLongName(prepared, QELAX_ENV);
}

void QELAXXMLHandler::printTree(std::ostream& out, QELAX_ENV_DECL) const {
  if (root.get() != nullptr) root->printTree(out, 0, QELAX_ENV);
}

bool QELAXXMLHandler::clearTree(QELAX_ENV_DECL) {
  if (root.get() == nullptr) return true;
  // The tree is dumped before and after clearing, so what was removed can be seen by comparing the
  // two; each call therefore writes to standard output.
  printTree(std::cout, QELAX_ENV);
  const bool result = root->clear(QELAX_ENV);
  printTree(std::cout, QELAX_ENV);
  std::cout.flush();
  return result;
}

// ---------------------------------------------------------------------------
// Entity references
// ---------------------------------------------------------------------------

bool QELAXXMLHandler::decodeEntities(QELAXSymbol& text, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const char* s = text.text.c_str();
  const int32_t n = int32_t(text.text.length());
  const void* amp = std::memchr(s, '&', size_t(n));
  if (amp == nullptr) return true;  // nothing to decode: the text stays as it is
  // Everything before the first '&' is copied in one go, and i starts on that '&'.
  std::string decoded(s, size_t(static_cast<const char*>(amp) - s));
  int32_t i = int32_t(decoded.size());
  bool ok = true;
  while (i < n) {
    const char c = s[i];
    if (c != '&') {
      decoded.push_back(c);
      ++i;
      continue;
    }
    // The search starts after the '&'. If that is the last character, the length is 0, nothing is
    // found and decoding fails.
    const void* semi = std::memchr(s + i + 1, ';', size_t(n - i - 1));
    if (semi == nullptr) {
      ok = false;
      break;
    }
    const int32_t end = int32_t(static_cast<const char*>(semi) - s);
    AX2AscString name;
    // In "x&lt;y" i is 1 and end is 4, so 4 - 1 - 1 = 2 characters give "lt", and scanning resumes
    // at 5.
    name.assign(s + i + 1, end - i - 1);
    char ch = 0;
    if (!decodeEntity(name, ch)) {
      ok = false;
      break;
    }
    // The character goes to the output and is not scanned again, so "&amp;lt;" becomes the text
    // "&lt;" and not "<".
    decoded.push_back(ch);
    i = end + 1;
  }
  // Assigned only after the scan, because s points into this very text. As the text is changed
  // directly, rehash must follow before the symbol is compared or looked up. Both lines also run
  // on failure.
  text.text.assign(decoded.c_str(), int32_t(decoded.size()));
  text.rehash();
  return ok;
}

bool QELAXXMLHandler::decodeEntity(const AX2AscString& name, char& out) {
  // Names are matched case by case, so "AMP" is refused. A refused name leaves out unchanged.
  if (name == "amp") {
    out = '&';
  } else if (name == "lt") {
    out = '<';
  } else if (name == "gt") {
    out = '>';
  } else if (name == "apos") {
    out = '\'';
  } else if (name == "quot") {
    // At least two characters are required, so a lone "#" fails and reading index 1 is in range.
    // "#65" has its digits from index 1, "#x41" from index 2; a bare "#x" is refused in
    // parseCharCode, where index 2 is past the end.
    out = '"';
  } else if (name.length() >= 2 && name.c_str()[0] == '#') {
    const char second = name.c_str()[1];
    if (second == 'x' || second == 'X') return parseCharCode(16, name, 2, out);
    return parseCharCode(10, name, 1, out);
  } else {
    return false;
  }
  return true;
}

// A digit string valid in the base whose first digit is '0' to '7' and
// whose value lies in 1 .. 127 (the ASCII range). The first-digit rule
// refuses references such as "#90" or "#xA" although their values would
// fit; it is the reader's documented subset. The value 0 is refused too:
// the framework's texts end at a NUL, so "a&#0;b" would silently become
// "a". Leading zeros are allowed; the value is bounded as it accumulates,
// so no digit string can overflow it.
bool QELAXXMLHandler::parseCharCode(int32_t base, const AX2AscString& text, int32_t firstDigit,
                                    char& out) {
  // Ten digits and 26 letters give 36 digit values, so no larger base can be expressed.
  if (base < 2 || base > 36) return false;
  const char* s = text.c_str();
  const int32_t n = int32_t(text.length());
  if (firstDigit < 0 || firstDigit >= n) return false;
  // Only the upper limit is tested here; characters below '0', such as '-', pass and are refused
  // by the loop.
  if (s[firstDigit] > '7') return false;
  int32_t value = 0;
  for (int32_t i = firstDigit; i < n; ++i) {
    const char c = s[i];
    int32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'Z') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'z') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    if (digit >= base) return false;
    // For "41" in base 16 value goes 4, then 4 * 16 + 1 = 65, which is 'A'. Since value is at most
    // 127 before each step, the largest result is 127 * 36 + 35 = 4607, far inside int32_t.
    value = value * base + digit;
    if (value > 127) return false;
  }
  if (value == 0) return false;
  // The only place that writes out, so a caller's character is untouched when the digits are
  // refused.
  out = char(value);
  return true;
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

QELAXObjPtr<QELAXXMLTag> createXMLTag(QELAX_ENV_DECL) {
  // The tag starts as a nameless leaf; use clearLeafFlag before treating it as an element.
  QELAXObjPtr<QELAXXMLTag> result;
  QELAX_NEW_OBJECT(QELAXXMLTag, result, QELAX_ENV);
  return result;
}

QELAXObjPtr<QELAXXMLHandler> createXMLHandler(QELAX_ENV_DECL) {
  // The new handler has no root yet, so getRoot gives null and clearTree returns true without
  // printing.
  QELAXObjPtr<QELAXXMLHandler> result;
  QELAX_NEW_OBJECT(QELAXXMLHandler, result, QELAX_ENV);
  return result;
}
