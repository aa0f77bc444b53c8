// The XML tag tree of parameter files and reports: QELAXXMLTag and
// QELAXXMLHandler.
//
// A document lives in memory as a tree of tags below the handler's root tag
// "__XMLRoot__" (never written; the document's top-level elements are its
// children). A tag is either a leaf with one text value or an element with
// child tags (no mixed content); any tag may carry attributes, kept as two
// parallel lists of names and values. Sibling and attribute order is
// insertion order. Children are held by value in a growable array, so a
// reference to a child stays valid only until its parent gains another
// child: re-fetch it (lastChild, getTagByLongName) after each addition.
//
// Users:
//   - the run control and the algorithms read their parameters: the handler
//     reads the parameter file (readXMLFile, qelax_xmlreader.cpp), callers
//     test a '/'-separated long name with findTagByLongName, fetch the tag
//     with getTagByLongName and take getValue as text;
//   - report writers build trees (initRoot, addChild, addLeaf,
//     addLeafByLongName, setValue ...) and write them as indented XML
//     (writeXML / writeXMLFile, qelax_xmlwriter.cpp).
// Parameters are looked up by name, never iterated; the reader and writer
// print their diagnostics as plain lines and return a flag, and the caller
// reports the failure with its own code.
//
// Both classes are ordinary framework objects: registered by type name,
// copyable, transferable and serializable through the object streams.
#ifndef QELAX_XMLTAG_H
#define QELAX_XMLTAG_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "qelax_array.h"
#include "qelax_ascstring.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"
#include "qelax_object.h"

class QELAXLabeledMatrix;
class QELAXSafeFileWriter;

class QELAXXMLTag : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXXMLTag, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXXMLTag)
  QELAX_CHAIN_READ(QELAXXMLTag)
  QELAX_CHAIN_WRITE(QELAXXMLTag)

 public:
  // Cells of the child array are whole tags (moved by transferFrom, copied
  // by copyFrom, reset before destruction); named here because the array is
  // a member of the class it holds.
  typedef QELAXArrayFrameworkObjectKind QELAXArrayElementKind;

  QELAX_MEMBER_KEY(ivIsLeaf)
  QELAX_MEMBER_KEY(ivName)
  QELAX_MEMBER_KEY(ivValue)
  QELAX_MEMBER_KEY(ivAttrNames)
  QELAX_MEMBER_KEY(ivAttrVals)
  QELAX_MEMBER_KEY(ivChildren)

  // A leaf with empty name and value, no attributes, no children.
  QELAXXMLTag();
  ~QELAXXMLTag() override;
  QELAXXMLTag(const QELAXXMLTag&) = delete;
  QELAXXMLTag& operator=(const QELAXXMLTag&) = delete;

  // Empties the attribute lists and the children (capacity 0); name, value
  // and leaf flag stay.
  void reset(QELAX_ENV_DECL) override;

  // --- accessors ---------------------------------------------------------------
  // 1: a leaf holding a value; 0: an element holding children.
  int32_t getIsLeaf() const { return ivIsLeaf; }
  void setIsLeaf(int32_t isLeaf) { ivIsLeaf = isLeaf; }
  // Makes the tag an element (its leaf flag 0).
  void clearLeafFlag() { ivIsLeaf = 0; }
  const QELAXSymbol& getName() const { return ivName; }
  const QELAXSymbol& getValue() const { return ivValue; }
  const QELAXArray<QELAXSymbol>& getAttributeNames() const { return ivAttrNames; }
  const QELAXArray<QELAXSymbol>& getAttributeValues() const { return ivAttrVals; }
  const QELAXArray<QELAXXMLTag>& getChildren() const { return ivChildren; }
  int32_t getChildCount() const { return ivChildren.getSize(); }

  // --- values (every text set is trimmed of leading and trailing blanks) ------
  void setValue(const QELAXSymbol& value, QELAX_ENV_DECL);
  void setValue(const char* value, QELAX_ENV_DECL);
  // Decimal text.
  void setValue(int32_t value, QELAX_ENV_DECL);
  // As a standard stream writes a double by default (6 significant digits).
  void setValue(double value, QELAX_ENV_DECL);
  // A flag: "True" or "False" (an int flag is passed as flag != 0).
  void setValue(bool flag, QELAX_ENV_DECL);
  // The numbers as setValue(double) writes them, joined by single blanks.
  void setTagValue(const QELAXArray<double>& values, QELAX_ENV_DECL);
  // Clears the tag, makes it an element and adds one leaf v1, v2, ... per
  // row holding the row's numbers. Defined with the labeled matrix, whose
  // unit owns the row layout.
  void setTagValue(const QELAXLabeledMatrix& matrix, QELAX_ENV_DECL);
  void setName(const QELAXSymbol& name, QELAX_ENV_DECL);

  // --- children ------------------------------------------------------------------
  // Appends a new element child (leaf flag 0) and returns it; this tag's own
  // leaf flag is not changed.
  QELAXXMLTag* addChild(const QELAXSymbol& name, QELAX_ENV_DECL);
  // Appends a new leaf child with an empty value and returns it.
  QELAXXMLTag* addLeaf(const QELAXSymbol& name, QELAX_ENV_DECL);
  // The most recently appended child (null when there is none).
  QELAXXMLTag* lastChild();
  bool hasChild(const QELAXSymbol& name) const;
  // The first child of that name (null when there is none).
  QELAXXMLTag* getChild(const QELAXSymbol& name);

  // --- attributes ----------------------------------------------------------------
  void addAttributeName(const QELAXSymbol& name, QELAX_ENV_DECL);
  void addAttributeValue(const QELAXSymbol& value, QELAX_ENV_DECL);
  void addAttribute(const QELAXSymbol& name, const QELAXSymbol& value, QELAX_ENV_DECL);
  bool hasAttribute(const QELAXSymbol& name) const;
  // The value at the position of the first equal name (null when the name
  // is absent or has no value).
  const QELAXSymbol* getAttributeValue(const QELAXSymbol& name) const;

  // --- long names ------------------------------------------------------------------
  // Paths are '/'-separated segments resolved downward from this tag; blanks
  // and tabs inside a segment are dropped. The empty path is this tag.
  // findTagByLongName refuses empty segments and missing children;
  // getTagByLongName returns the tag at the end of a path that exists, null
  // otherwise (callers test with findTagByLongName first).
  bool findTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL);
  QELAXXMLTag* getTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL);
  // Find or create the tag at a path: missing segments before the last are
  // added as elements, a missing last one as a leaf (addLeafByLongName) or
  // an element (addTagByLongName); an existing tag is returned as it is.
  QELAXXMLTag* addLeafByLongName(const QELAXSymbol& path, QELAX_ENV_DECL);
  QELAXXMLTag* addTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL);

  // For an element: clears each child (recursively), then empties the
  // attribute lists and the children. A leaf is left untouched. Name, value
  // and leaf flag never change. Returns true.
  bool clear(QELAX_ENV_DECL);
  // Empties the children and makes the tag a leaf.
  void makeLeaf(QELAX_ENV_DECL);

  // Debug dump: "[name]" ("[value]" for a leaf) " { " attributes "}" per
  // line, children indented by two blanks per level.
  void printTree(std::ostream& out, int32_t level, QELAX_ENV_DECL) const;
  // Indented XML of the tag and its subtree; a negative level writes only
  // the children (qelax_xmlwriter.cpp).
  void writeXML(std::ostream& out, int32_t level, QELAX_ENV_DECL) const;
  // The text with '"', '&', '\'', '<' and '>' replaced by their entity
  // references.
  static QELAXSymbol escapeXML(const AX2AscString& text, QELAX_ENV_DECL);

 private:
  void copyFromPrimitive(const QELAXXMLTag& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXXMLTag& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
  QELAXXMLTag* addByLongName(const QELAXSymbol& path, bool leafAtEnd, QELAX_ENV_DECL);
  QELAXXMLTag* appendChild(const QELAXSymbol& name, int32_t isLeaf, QELAX_ENV_DECL);

  int32_t ivIsLeaf;
  QELAXSymbol ivName;
  QELAXSymbol ivValue;
  QELAXArray<QELAXSymbol> ivAttrNames;
  QELAXArray<QELAXSymbol> ivAttrVals;
  QELAXArray<QELAXXMLTag> ivChildren;
};

// The names of the open tags while a file is read; the bottom is the
// root's own name.
typedef QELAXArray<QELAXSymbol, 0> QELAXXMLTagStack;

class QELAXXMLHandler : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXXMLHandler, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXXMLHandler)
  QELAX_CHAIN_READ(QELAXXMLHandler)
  QELAX_CHAIN_WRITE(QELAXXMLHandler)

 public:
  QELAX_MEMBER_KEY(root)

  // States of the reader's state machine (held in an int).
  enum QELAXXMLParseState {
    IN_ROOT_TAG = 0,
    IN_TAG_CONTENT = 1,
    START_START_TAG = 2,
    TAG_NAME_PARSED = 3,
    START_ATTRIBUTES = 4,
    ATTRIBUTE_NAME_PARSED = 5,
    ATTRIBUTE_VALUE_PARSED = 6,
    ATTRIBUTES_PARSED = 7,
    START_TAG_PARSED = 8,
    START_VALUE = 9,
    VALUE_PARSED = 10,
    START_END_TAG = 11,
    END_TAG_PARSED = 12,
    NO_MORE_DATA = 13,
    ERROR = 14
  };

  // The name initRoot gives the root tag.
  static const char* const cvRootName;
  // Open tags nest at most this deep in a file; a deeper start tag is a
  // syntax error. So no tree read from a file is deeper than this, which
  // bounds the recursion of everything that walks it (copy, dump, write,
  // destruction) and keeps it within the object streams' nesting limit.
  enum { kMaxTagDepth = 256 };

  QELAXXMLHandler();  // null root
  ~QELAXXMLHandler() override;
  QELAXXMLHandler(const QELAXXMLHandler&) = delete;
  QELAXXMLHandler& operator=(const QELAXXMLHandler&) = delete;

  // Deletes the root (with accounting) and nulls it.
  void reset(QELAX_ENV_DECL) override;

  QELAXXMLTag* getRoot() const { return root.get(); }
  // Replaces the root (deleting an old one) by a new empty tag named
  // "__XMLRoot__". Call it before reading or building a document.
  void initRoot(QELAX_ENV_DECL);

  // Root-based long names: the path is first made one token (blanks and
  // tabs removed) and its entity references decoded. findTagByLongName
  // refuses an empty or undecodable path; getTagByLongName of the empty
  // path is the root.
  bool findTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL);
  QELAXXMLTag* getTagByLongName(const QELAXSymbol& path, QELAX_ENV_DECL);

  // The root's dump at level 0.
  void printTree(std::ostream& out, QELAX_ENV_DECL) const;
  // Dumps the tree to standard output, clears the root, dumps it again;
  // returns the result of clear.
  bool clearTree(QELAX_ENV_DECL);

  // --- entity references ------------------------------------------------------------
  // Replaces the five named references and numeric character references
  // (decimal "#65", hexadecimal "#x41", value 1 to 127, first digit 0 to 7)
  // by their characters. On failure the symbol holds the text decoded before the
  // failing reference and the result is false.
  static bool decodeEntities(QELAXSymbol& text, QELAX_ENV_DECL);
  // One reference name (without '&' and ';') to its character.
  static bool decodeEntity(const AX2AscString& name, char& out);
  // The digits of text from firstDigit on, in the base, as a character.
  static bool parseCharCode(int32_t base, const AX2AscString& text, int32_t firstDigit, char& out);

  // --- reader (qelax_xmlreader.cpp) -----------------------------------------------------
  // Reads the file into the tree below the root. False, with nothing
  // printed, when the file cannot be opened or is not a regular file;
  // false with the parse error report when it does not parse or leaves
  // tags open. A file without any tag adds nothing and gives true.
  bool readXMLFile(const AX2AscString& fileName, QELAX_ENV_DECL);
  // The same, telling the caller whether the file was opened and the
  // number of the line at which reading stopped (the line of a syntax
  // error, else the file's last line; 0 when nothing was read), so that its
  // report can name the place.
  bool readXMLFile(const AX2AscString& fileName, bool& opened, int64_t& stopLine,
                   QELAX_ENV_DECL);
  // The same over an opened stream.
  bool readXMLStream(std::istream& in, QELAX_ENV_DECL);
  bool readXMLStream(std::istream& in, int64_t& stopLine, QELAX_ENV_DECL);
  // Runs the state machine over one line; false when the state is ERROR
  // afterwards.
  bool checkTransition(const QELAXArray<char, 0>& line, QELAXXMLTagStack& tagStack,
                       int32_t& state, QELAX_ENV_DECL);
  // One step of the state machine; false when only blanks remain on the
  // line (the state unchanged).
  bool parseXML(const QELAXArray<char, 0>& line, int32_t& position, QELAXSymbol& token,
                int32_t& state, QELAXXMLTagStack& tagStack, QELAX_ENV_DECL);
  // The states a state may move to (the list is replaced).
  static void allowedTransitions(int32_t state, QELAXArray<int32_t>& list, QELAX_ENV_DECL);
  static bool isTransitionAllowed(int32_t from, int32_t to, QELAX_ENV_DECL);
  static QELAXSymbol stateName(int32_t state);
  // The tag that the stacked names reach from the root (fatal when they do
  // not resolve).
  QELAXXMLTag* getCurrentTag(const QELAXXMLTagStack& tagStack, QELAX_ENV_DECL);
  static void pushTagStack(QELAXXMLTagStack& tagStack, const QELAXSymbol& name, QELAX_ENV_DECL);
  static bool popTagStack(QELAXXMLTagStack& tagStack, QELAXSymbol& name, QELAX_ENV_DECL);
  // Pops only when the top equals the name.
  static bool popMatchingTag(QELAXXMLTagStack& tagStack, const QELAXSymbol& name, QELAX_ENV_DECL);
  // The top name; the empty symbol for an empty stack.
  static const QELAXSymbol& topOfTagStack(const QELAXXMLTagStack& tagStack);

  // --- writer (qelax_xmlwriter.cpp) --------------------------------------------------
  // The root's children as the document's top-level elements.
  void writeXML(std::ostream& out, QELAX_ENV_DECL) const;
  // Writes the document to a file (replacing it). False, with a message
  // line, when the file cannot be opened or the writing fails; the second
  // form also gives the system's reason.
  bool writeXMLFile(const AX2AscString& fileName, QELAX_ENV_DECL) const;
  bool writeXMLFile(const AX2AscString& fileName, std::string& reason, QELAX_ENV_DECL) const;
  // Writes the document into a new file of the writer and leaves it open
  // for the caller to commit (the run's report is committed with the
  // results). False as writeXMLFile, nothing then open.
  bool writeXMLInto(QELAXSafeFileWriter& file, const AX2AscString& fileName, std::string& reason,
                    QELAX_ENV_DECL) const;
  // The message line of a file that could not be written.
  static void printWriteFailure(const AX2AscString& fileName);

 private:
  void copyFromPrimitive(const QELAXXMLHandler& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXXMLHandler& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;

  // What readXMLStream knows of the tree it builds (qelax_xmlreader.cpp):
  // the names in use among the children and attributes of the open tags,
  // by hash. With it every step finds the current tag and tests a new name
  // in time independent of the number of siblings or attributes, so a file
  // reads in time linear in its size; without it (the public one-line and
  // one-step operations) the same results come from plain searches.
  struct ReadIndex;
  bool checkLine(const QELAXArray<char, 0>& line, QELAXXMLTagStack& tagStack, int32_t& state,
                 ReadIndex* index, QELAX_ENV_DECL);
  bool parseStep(const QELAXArray<char, 0>& line, int32_t& position, QELAXSymbol& token,
                 int32_t& state, QELAXXMLTagStack& tagStack, ReadIndex* index, QELAX_ENV_DECL);
  QELAXXMLTag* currentTag(const QELAXXMLTagStack& tagStack, const ReadIndex* index,
                          QELAX_ENV_DECL);

  QELAXObjPtr<QELAXXMLTag> root;
};

typedef QELAXXMLHandler::QELAXXMLParseState QELAXXMLParseState;

// A new empty tag / handler in an owning pointer, charged to the
// environment.
QELAXObjPtr<QELAXXMLTag> createXMLTag(QELAX_ENV_DECL);
QELAXObjPtr<QELAXXMLHandler> createXMLHandler(QELAX_ENV_DECL);

#endif
