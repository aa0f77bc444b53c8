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
//
// Values come from outside (file names from the command line and the
// parameter file), and XML 1.0 cannot carry every byte: control characters
// other than tab, line feed and carriage return are not allowed even as
// character references, nor are bytes that are no UTF-8 character, nor
// U+FFFE and U+FFFF. Each such byte is written as the visible text \xHH
// (two lowercase hexadecimal digits), so that the document stays
// well-formed whatever the names and the byte can still be told; every
// other text is written byte for byte.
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

// The length of the UTF-8 character of an XML 1.0 document that starts at
// s[0] (a byte from 0x80 on), with `room` bytes available; 0 when the
// bytes are no such character (a stray or missing continuation byte, an
// overlong form, a surrogate, a value beyond U+10FFFF, U+FFFE, U+FFFF).
int32_t xmlCharacterLength(const unsigned char* s, int32_t room) {
  const unsigned char b = s[0];
  int32_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (room < length || s[1] < low || s[1] > high) return 0;
  for (int32_t i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  }
  // U+FFFE and U+FFFF.
  if (b == 0xEF && s[1] == 0xBF && (s[2] == 0xBE || s[2] == 0xBF)) return 0;
  return length;
}

// A byte that XML cannot carry, as visible text.
void writeByteEscape(std::ostream& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  const char text[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
  out.write(text, 4);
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
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80) {
      if (c == '\t' || c == '\n' || c == '\r') continue;
      if (c >= 0x80) {
        const int32_t length =
            xmlCharacterLength(reinterpret_cast<const unsigned char*>(s + i), last - i);
        if (length > 0) {
          i += length - 1;
          continue;
        }
      }
      if (i > run) out.write(s + run, i - run);
      writeByteEscape(out, c);
      run = i + 1;
      continue;
    }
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
  std::string reason;
  return writeXMLFile(fileName, reason, QELAX_ENV);
}

bool QELAXXMLHandler::writeXMLFile(const AX2AscString& fileName, std::string& reason,
                                   QELAX_ENV_DECL) const {
  QELAXSafeFileWriter file;
  if (!writeXMLInto(file, fileName, reason, QELAX_ENV)) return false;
  if (!file.commit(reason)) {
    printWriteFailure(fileName);
    return false;
  }
  return true;
}

bool QELAXXMLHandler::writeXMLInto(QELAXSafeFileWriter& file, const AX2AscString& fileName,
                                   std::string& reason, QELAX_ENV_DECL) const {
  if (!file.open(fileName.c_str(), reason)) {
    std::cout << "Error: Could not open output file " << fileName << '\n';
    std::cout.flush();
    return false;
  }
  // What is still buffered reaches the file when it is committed (with
  // the results, for the final report).
  std::ostream& out = file.stream();
  writeXML(out, QELAX_ENV);
  if (out.fail()) {
    // A failed formatted write leaves its reason with the writer.
    reason = file.writeError();
    file.abandon();
    printWriteFailure(fileName);
    return false;
  }
  return true;
}

void QELAXXMLHandler::printWriteFailure(const AX2AscString& fileName) {
  std::cout << "Error: Could not write output file " << fileName << '\n';
  std::cout.flush();
}
