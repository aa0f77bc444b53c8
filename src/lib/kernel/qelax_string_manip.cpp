// String helpers: line reading, buffers, substrings, trimming, number
// conversions and the tokenizer of the XML parser.
#include "qelax_string_manip.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "qelax_error.h"

namespace {
const char* const kThisFile = "src/lib/kernel/qelax_string_manip";

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The symbol fresh from the word input of a number's text: hash not valid.
QELAXSymbol symbolOfNumberText(const std::string& printed) {
  QELAXSymbol sym;
  sym.hashValid = 0;
  sym.hash = 0;
  // Extraction into a string stops at white space, so the symbol gets one word and loses any blank
  // around it.
  std::istringstream in(printed);
  in >> sym.text;
  return sym;
}

// Reads count values of the list text (commas count as blanks) into
// positions 1 .. count. Once the extraction fails, the remaining items
// stay 0.
template <class T>
int32_t parseList(const AX2AscString& s, QELAXArray<T>& out, QELAX_ENV_DECL) {
  std::string text(s.c_str());
  // Every comma starts another item: "4,5,6" holds two commas and gives count 3, while a text
  // without commas, even an empty one, still gets one cell.
  int32_t count = 1;
  for (char& c : text) {
    if (c == ',') {
      c = ' ';
      ++count;
    }
  }
  out.setSizeCapacity(count, count, QELAX_ENV);
  std::istringstream in(text);
  for (int32_t i = 1; i <= count; ++i) {
    T value = 0;
    in >> value;
    // An overflowing item also sets the fail bit, but extraction stores the nearest bound in
    // value; resetting it here makes such an item 0, where stringToLong would return the bound.
    if (in.fail()) value = 0;
    out[i] = value;
  }
  return count;
}
}  // namespace

int32_t readLine(std::istream& in, QELAXArray<char, 0>& line, QELAX_ENV_DECL) {
  line.setSize(0, QELAX_ENV);
  // Characters come straight from the stream's buffer and go straight into
  // the line's cells, which grow geometrically: a few operations a
  // character, also on a line of many megabytes.
  std::streambuf* buffer = in.good() ? in.rdbuf() : nullptr;
  int c = buffer != nullptr ? buffer->sbumpc() : std::char_traits<char>::eof();
  if (c == std::char_traits<char>::eof()) {
    // Reading from the stream buffer bypasses the stream's own bookkeeping, so the end has to be
    // recorded by hand for later reads and for callers that test the stream.
    in.setstate(std::ios::eofbit | std::ios::failbit);
    return 0;
  }
  int32_t i = 0;
  int32_t room = 0;  // cells 0 .. room - 1 are part of the line's array
  char* cells = nullptr;
  int32_t result = 1;
  while (c != '\n') {
    // A carriage return is dropped wherever it stands, not only before the line feed, and does not
    // count towards the length limit.
    if (c != '\r') {
      if (i >= qelaxMaxLineLength) {
        // Refused before the buffer (and its 32-bit index) grows further.
        result = -1;
        break;
      }
      if (i >= room) {
        // Within the capacity kept from longer lines the cells are made
        // valid a doubling at a time (making them valid clears them), so
        // that a short line costs what it holds.
        const int32_t capacity = line.getCapacity();
        if (i < capacity) {
          // Starting empty with a capacity of 1000, the valid part grows to 256, then 512, then
          // 1000; only beyond that does the branch below enlarge the capacity.
          room = std::min(capacity, std::max(2 * i, int32_t(256)));
          line.setSize(room, QELAX_ENV);
        } else {
          room = QELAXArray<char, 0>::grownCapacity(capacity, i + 1);
          line.setSizeCapacity(room, room, QELAX_ENV);
        }
        // Resizing may move the array, so the raw pointer has to be fetched again after either
        // branch.
        cells = line.getFirstElement();
      }
      cells[i++] = static_cast<char>(c);
    }
    c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // The text collected so far is still a line and result stays 1 although the fail bit is now
      // set. Callers must therefore go by the return value; the next call finds the stream not
      // good and returns 0.
      in.setstate(std::ios::eofbit | std::ios::failbit);
      break;
    }
  }
  // Cell i must be valid before the NUL goes into it; the size is then cut back to i, which leaves
  // the NUL outside the counted characters.
  line.autoExtend(i, QELAX_ENV);
  line[i] = '\0';
  line.setSize(i, QELAX_ENV);
  return result;
}

bool readBoundedLine(std::istream& in, size_t limit, std::string& line, bool& longer,
                     bool& endMet, bool skipLonger) {
  line.clear();
  longer = false;
  endMet = false;
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      endMet = true;
      // Reaching the end is a success even when nothing was collected, so a caller has to look at
      // endMet and line together to tell an empty last line from no line at all.
      return !in.bad();
    }
    if (c == '\n') return true;
    // With a limit of 5, the line "abcdefg" keeps "abcde" and the f sets longer; with skipLonger
    // the loop then runs on past the line feed, so the next call starts on a new line. Carriage
    // returns are kept and counted, unlike in readLine.
    if (line.size() < limit) {
      line.push_back(static_cast<char>(c));
    } else {
      longer = true;
      if (!skipLonger) return true;
    }
  }
}

bool readNodeNumber(const char* text, uint64_t& value, const char*& end) {
  value = 0;
  end = text;
  const char* at = text;
  // strtoull skips white space itself, but the minus test below has to see the first significant
  // character.
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n' || *at == '\v' || *at == '\f') {
    ++at;
  }
  if (*at == '-') return false;
  char* stop = nullptr;
  // strtoull sets errno only on failure and never clears it, so an ERANGE left by an earlier call
  // would make a good number look too large.
  errno = 0;
  const unsigned long long number = std::strtoull(at, &stop, 0);
  if (stop == at || errno == ERANGE) return false;
  value = static_cast<uint64_t>(number);
  end = stop;
  return true;
}

void copyToBuffer(const AX2AscString& s, char* dst, int32_t n) {
  if (dst == nullptr || n <= 0) return;
  if (s.length() != 0) {
    std::strncpy(dst, s.c_str(), size_t(n));
  } else {
    std::memset(dst, 0, size_t(n));
  }
}

void setSymbolText(QELAXSymbol& sym, const char* text) {
  AX2AscString str(text);
  QELAXSymbol made(str);
  sym = made;
  sym.hashValid = 0;
  sym.hash = 0;
}

AX2AscString extractSubString(const AX2AscString& s, int32_t pos, int32_t count) {
  return s.substring(pos, count);
}

QELAXSymbol substringToSymbol(const AX2AscString& s, int32_t pos, int32_t count, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  return QELAXSymbol(s.substring(pos, count));
}

bool isCharInSet(char c, const char* set) {
  if (set == nullptr || c == '\0') return false;
  for (; *set != '\0'; ++set)
    if (*set == c) return true;
  return false;
}

int32_t stringToLong(const AX2AscString& s) {
  std::istringstream in(s.c_str());
  int32_t value = 0;
  in >> value;  // a failed extraction stores 0, an overflow the nearest bound
  return value;
}

double stringToDouble(const AX2AscString& s) {
  std::istringstream in(s.c_str());
  double value = 0.0;
  in >> value;
  return value;
}

QELAXSymbol toSymbol(int32_t value) {
  std::ostringstream out;
  out << value;
  return symbolOfNumberText(out.str());
}

QELAXSymbol toSymbol(double value) {
  std::ostringstream out;
  // Default formatting keeps six significant digits: 0.1234567 becomes "0.123457" and 1000000.0
  // becomes "1e+06", so the text may not read back as the same value.
  out << value;
  return symbolOfNumberText(out.str());
}

bool trimBlanks(QELAXSymbol& sym, QELAX_ENV_DECL) {
  const int32_t len = int32_t(sym.text.length());
  if (len == 0) return true;
  const char* p = sym.text.c_str();
  int32_t lead = 0;
  while (lead < len && isBlank(p[lead])) ++lead;
  int32_t trail = 0;
  // A text of blanks alone has already been counted whole in lead; counting it again from the end
  // would make count negative. For "  ab " lead is 2, trail 1 and count 2.
  if (lead < len) {
    for (int32_t i = len - 1; i >= 0 && isBlank(p[i]); --i) ++trail;
  }
  int32_t count = len - lead - trail;
  if (count <= 0) {
    sym = QELAXSymbol();
    return true;
  }
  QELAXSymbol trimmed = substringToSymbol(sym.text, lead, count, QELAX_ENV);
  sym = trimmed;
  return true;
}

bool nextToken(const char* text, int32_t length, int32_t& pos, int32_t blankMode,
               QELAXSymbol& token, const char* delimiters, int32_t wantedResult, QELAX_ENV_DECL) {
  const int32_t start = pos;
  // Noted before token is overwritten, because blank mode 2 depends on what the caller passed in,
  // not on the text collected here.
  const bool tokenHadText = token.text.length() != 0;
  std::string collected;
  // A null text scans like an empty one: the token becomes empty and pos does not move.
  if (text != nullptr) {
    while (pos < length) {
      const char c = text[pos];
      if (isBlank(c)) {
        // Blanks inside a token vanish too: "a b=c" with delimiter "=" gives "ab" and leaves pos
        // on the "=". In mode 2 with a non-empty token passed in, the same text gives "a" and pos
        // stays on the blank.
        if (blankMode == 0) {
          ++pos;
          continue;
        }
        if (blankMode == 2) {
          if (tokenHadText) break;
          ++pos;
          continue;
        }
      }
      // The delimiter is not consumed. A caller that does not step over it gets an empty token at
      // the same position on the next call.
      if (isCharInSet(c, delimiters)) break;
      collected.push_back(c);
      ++pos;
    }
  }
  token = QELAXSymbol(collected.c_str());
  trimBlanks(token, QELAX_ENV);
  bool result;
  if (wantedResult == 0) {
    result = token.text.length() == 0;
  } else if (wantedResult == 1) {
    result = token.text.length() != 0;
  } else {
    printLocatedMessage("Function/Feature not yet implemented", kThisFile, __LINE__, "");
    // This call must not return, since result has no value on this path.
    raiseFatalError(kThisFile, __LINE__, "");
  }
  // Only the position is taken back; token keeps the newly scanned text even when the result is
  // false.
  if (!result) pos = start;
  return result;
}

bool nextToken(const AX2AscString& text, int32_t& pos, int32_t blankMode, QELAXSymbol& token,
               const char* delimiters, int32_t wantedResult, QELAX_ENV_DECL) {
  return nextToken(text.c_str(), int32_t(text.length()), pos, blankMode, token, delimiters,
                   wantedResult, QELAX_ENV);
}

bool nextToken(const QELAXArray<char, 0>& line, int32_t& pos, int32_t blankMode,
               QELAXSymbol& token, const char* delimiters, int32_t wantedResult, QELAX_ENV_DECL) {
  return nextToken(line.getFirstElement(), line.getSize(), pos, blankMode, token, delimiters,
                   wantedResult, QELAX_ENV);
}

int32_t parseLongList(const AX2AscString& s, QELAXArray<int32_t>& out, QELAX_ENV_DECL) {
  return parseList(s, out, QELAX_ENV);
}

int32_t parseDoubleList(const AX2AscString& s, QELAXArray<double>& out, QELAX_ENV_DECL) {
  return parseList(s, out, QELAX_ENV);
}
