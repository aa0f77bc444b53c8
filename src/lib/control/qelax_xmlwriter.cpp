// The XML writer: a tag tree as indented XML text, on a stream or in a file
// (the run report, the algorithms' XML summaries). A file is written
// through the safe file writer: it replaces the file of that name only
// when it is complete.
//
// Elements take several lines (start tag, children indented two blanks
// further, end tag), leaves one line; names, attributes and values are
// escaped and trimmed of blanks. No declaration or other line is written.
// The output is what the reader accepts back as long as sibling names are
// unique.
#include <iostream>
#include <string>

#include "qelax_safefile.h"
#include "qelax_string_manip.h"
#include "qelax_xmltag.h"

namespace {

inline bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

// The reference that replaces a special character, or null.
inline const char* escapeOf(char c) {
  switch (c) {
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '\'':
      return "&apos;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return nullptr;
  }
}

// Writes the text escaped and trimmed of leading and trailing blanks. The
// references never begin or end with a blank, so trimming the raw text
// first gives the same bytes as escaping first, without a copy.
void writeClean(std::ostream& out, const QELAXSymbol& text) {
  const char* s = text.text.c_str();
  int32_t first = 0;
  int32_t last = int32_t(text.text.length());
  while (first < last && isBlankChar(s[first])) ++first;
  while (last > first && isBlankChar(s[last - 1])) --last;
  int32_t run = first;
  for (int32_t i = first; i < last; ++i) {
    const char* ref = escapeOf(s[i]);
    if (ref == nullptr) continue;
    if (i > run) out.write(s + run, i - run);
    out << ref;
    run = i + 1;
  }
  if (last > run) out.write(s + run, last - run);
}

bool hasCleanText(const QELAXSymbol& text) {
  const char* s = text.text.c_str();
  const int32_t n = int32_t(text.text.length());
  for (int32_t i = 0; i < n; ++i) {
    if (!isBlankChar(s[i])) return true;
  }
  return false;
}

void writeIndent(std::ostream& out, int32_t level) {
  for (int32_t i = 0; i < level; ++i) out << "  ";
}

}  // namespace

QELAXSymbol QELAXXMLTag::escapeXML(const AX2AscString& text, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  const char* s = text.c_str();
  const int32_t n = int32_t(text.length());
  std::string escaped;
  escaped.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const char* ref = escapeOf(s[i]);
    if (ref != nullptr) {
      escaped += ref;
    } else {
      escaped.push_back(s[i]);
    }
  }
  return QELAXSymbol(escaped.c_str());
}

void QELAXXMLTag::writeXML(std::ostream& out, int32_t level, QELAX_ENV_DECL) const {
  if (level < 0) {
    for (const QELAXXMLTag& child : ivChildren) child.writeXML(out, level + 1, QELAX_ENV);
    return;
  }
  writeIndent(out, level);
  out << '<';
  writeClean(out, ivName);
  for (int32_t i = 1; i <= ivAttrNames.getLastIndex(); ++i) {
    out << ' ';
    writeClean(out, ivAttrNames[i]);
    out << "=\"";
    if (i <= ivAttrVals.getLastIndex()) {
      writeClean(out, ivAttrVals[i]);
    } else {
      out << "NULL";
    }
    out << '"';
  }
  out << '>';
  if (ivIsLeaf != 0) {
    if (hasCleanText(ivValue)) writeClean(out, ivValue);
  } else {
    out << '\n';
    for (const QELAXXMLTag& child : ivChildren) child.writeXML(out, level + 1, QELAX_ENV);
    writeIndent(out, level);
  }
  out << "</";
  writeClean(out, ivName);
  out << ">\n";
}

void QELAXXMLHandler::writeXML(std::ostream& out, QELAX_ENV_DECL) const {
  if (root.get() != nullptr) root->writeXML(out, -1, QELAX_ENV);
}

// A failure of the writes, the close or the rename (a full disk, a
// vanished directory) is reported like the failure to open, and leaves the
// file of that name as it was, so that nobody takes a truncated report for
// a complete one.
bool QELAXXMLHandler::writeXMLFile(const AX2AscString& fileName, QELAX_ENV_DECL) const {
  QELAXSafeFileWriter file;
  std::string reason;
  if (!file.open(fileName.c_str(), reason)) {
    std::cout << "Error: Could not open output file " << fileName << '\n';
    std::cout.flush();
    return false;
  }
  std::ostream& out = file.stream();
  writeXML(out, QELAX_ENV);
  out.flush();
  if (out.fail() || !file.commit(reason)) {
    file.abandon();
    std::cout << "Error: Could not write output file " << fileName << '\n';
    std::cout.flush();
    return false;
  }
  return true;
}
