// String helpers over AX2AscString and QELAXSymbol.
//
// Line reading, copying into a caller's buffer, substrings, trimming,
// conversions between text and numbers, and the tokenizer with which the
// XML parser walks through a line. Users: the parameter-file reader and XML
// handler, the object streams, the parameter readers of the algorithms
// (stringToLong / stringToDouble) and their readers of node lists (the
// diffusion's seed file, the group analysis's kernel values file).
//
// A blank is always the space or the horizontal tab. Number conversions of
// a text that holds no number give 0.
#ifndef QELAX_STRING_MANIP_H
#define QELAX_STRING_MANIP_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "qelax_array.h"
#include "qelax_ascstring.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"

// The longest line that any reader of the run takes (parameter file, seed
// lines of the parameter file), line break not counted: far more than any
// real parameter file needs, and far below the 2^31 characters that a
// 32-bit index can hold. A longer line is refused by its reader.
constexpr int32_t qelaxMaxLineLength = 64 * 1024 * 1024;

// Reads one line into the 0-based buffer: the line feed is consumed and not
// stored, carriage returns are dropped, and a NUL is stored just past the
// size. Returns 1 when a line was read, 0 when the stream failed before its
// first character. A last line without a line feed counts. A line of more
// than qelaxMaxLineLength characters returns -1 with the first
// qelaxMaxLineLength characters in the buffer and the rest left unread.
int32_t readLine(std::istream& in, QELAXArray<char, 0>& line, QELAX_ENV_DECL);

// Reads one line of at most `limit` characters from the stream: the line
// feed ends the line and is not stored. `longer` tells that the line had
// more characters (skipped to the line's end with skipLonger, else left
// unread; the line is not kept); `endMet` that the end of the file was
// reached while reading it; false on a read error.
bool readBoundedLine(std::istream& in, size_t limit, std::string& line, bool& longer,
                     bool& endMet, bool skipLonger = true);

// Reads the unsigned 64-bit number at the start of text as C's strtoull
// reads it with base detection: leading white space and a '+' are allowed,
// "0x" or "0X" starts a hexadecimal number, another leading 0 an octal one,
// anything else is decimal. Returns true with the value and end just past
// its last digit; false (value 0, end = text) when no number starts the
// text, when it starts with a minus sign (strtoull would wrap it around),
// or when it does not fit 64 bits. The seed lines of the diffusion analysis
// and the node fields of the group analysis's kernel values file are read
// with it.
bool readNodeNumber(const char* text, uint64_t& value, const char*& end);

// Copies the text into dst with a C string copy bounded by n (the rest of
// the n bytes zero-filled; no NUL when the text has n or more characters);
// an empty text zero-fills the n bytes. A null dst is ignored.
void copyToBuffer(const AX2AscString& s, char* dst, int32_t n);

// Sets the symbol's text (null is the empty text); hashValid and hash
// become 0, so the hash is computed on demand.
void setSymbolText(QELAXSymbol& sym, const char* text);

// AX2AscString::substring(pos, count) of s.
AX2AscString extractSubString(const AX2AscString& s, int32_t pos, int32_t count);

// The substring as a symbol with its hash computed.
QELAXSymbol substringToSymbol(const AX2AscString& s, int32_t pos, int32_t count, QELAX_ENV_DECL);

// True when c is one of the characters of set (the terminating NUL never
// matches; a null set matches nothing).
bool isCharInSet(char c, const char* set);

// The number read from the start of the text by stream extraction (leading
// white space skipped); 0 when the text does not start with a number. The
// long form reads a 32-bit value (out-of-range texts give the nearest
// bound).
int32_t stringToLong(const AX2AscString& s);
double stringToDouble(const AX2AscString& s);

// The first word of the value's default stream text (doubles: 6 significant
// digits, shortest of fixed and exponent form); hashValid and hash are 0.
QELAXSymbol toSymbol(int32_t value);
QELAXSymbol toSymbol(double value);

// Removes leading and trailing blanks in place (the result's hash is
// computed when the text changes); returns true.
bool trimBlanks(QELAXSymbol& sym, QELAX_ENV_DECL);

// Scans the next token of text from pos up to a delimiter character (pos
// stays on it) or the end of the text. Blank mode 0 skips blanks, mode 2
// stops at a blank when the token passed in holds a non-empty text (else
// skips it), any other mode keeps blanks. The collected text, trimmed,
// becomes the token. Wanted result 0: true when the token is empty; 1:
// true when it is not; any other value is fatal. On false pos goes back to
// where the scan began.
bool nextToken(const char* text, int32_t length, int32_t& pos, int32_t blankMode,
               QELAXSymbol& token, const char* delimiters, int32_t wantedResult, QELAX_ENV_DECL);
bool nextToken(const AX2AscString& text, int32_t& pos, int32_t blankMode, QELAXSymbol& token,
               const char* delimiters, int32_t wantedResult, QELAX_ENV_DECL);
// Over a line buffer of readLine.
bool nextToken(const QELAXArray<char, 0>& line, int32_t& pos, int32_t blankMode,
               QELAXSymbol& token, const char* delimiters, int32_t wantedResult, QELAX_ENV_DECL);

// Splits a comma-separated list into positions 1 .. count of the array
// (count = commas + 1, an empty text counts 1); returns the count. An item
// that holds no number is 0.
int32_t parseLongList(const AX2AscString& s, QELAXArray<int32_t>& out, QELAX_ENV_DECL);
int32_t parseDoubleList(const AX2AscString& s, QELAXArray<double>& out, QELAX_ENV_DECL);

#endif
