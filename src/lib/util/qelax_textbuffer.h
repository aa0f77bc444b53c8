// QELAXCharString: a light string class whose characters live in a 0-based
// growable character array, so its storage is counted in the environment's
// allocated bytes (unlike AX2AscString). It offers construction from text
// and numbers, assignment, appending, substrings, search, comparison and
// stream input and output.
//
// After every operation but the raw array copies (getArray().copyFrom /
// copyAppend) the cell just past the text holds a NUL, so the cells form a
// C string. A default string has no storage. Operations charge the calling
// thread's current environment.
#ifndef QELAX_TEXTBUFFER_H
#define QELAX_TEXTBUFFER_H

#include <cstdint>
#include <istream>
#include <ostream>

#include "qelax_array.h"

class QELAXCharString {
 public:
  QELAXCharString() {}
  QELAXCharString(const char* s);  // null gives the default string
  QELAXCharString(const QELAXCharString& other);
  explicit QELAXCharString(int32_t value);   // "%ld"
  explicit QELAXCharString(uint32_t value);  // "%lu"
  // "%Lg" of the value as a long double; ok becomes 1 when text was
  // produced, else 0.
  QELAXCharString(double value, int32_t& ok);
  ~QELAXCharString();

  QELAXCharString& operator=(const QELAXCharString& other);
  QELAXCharString& operator=(char c);

  // Text length n (cut, or extended with zero bytes), terminated.
  void setLength(int32_t n);
  // Capacity at least n + 1; the text is unchanged.
  void reserve(int32_t n);
  // Stores the NUL after the current text.
  void terminate() { setLength(ivChars.getSize()); }

  void append(const QELAXCharString& other);
  void appendChars(int32_t count, char c);
  // count characters from pos (cut to what remains).
  QELAXCharString substring(int32_t pos, int32_t count) const;

  // -1, 0 or 1 by byte-wise comparison as unsigned bytes.
  int32_t compare(const QELAXCharString& other) const;
  // Position of the first occurrence at or after start, or -1.
  int32_t find(const QELAXCharString& other, int32_t start) const;
  int32_t find(char c, int32_t start) const;

  // Skips white space, then reads one word; the white-space character that
  // ends it is consumed. Nothing happens when the stream is not good.
  void readWord(std::istream& in);
  // Reads up to the delimiter (consumed, not stored) or the end of input.
  // Nothing happens when the stream is not good.
  void readUntil(std::istream& in, char delimiter);

  int32_t getSize() const { return ivChars.getSize(); }
  int32_t getCapacity() const { return ivChars.getCapacity(); }
  int32_t getLastIndex() const { return ivChars.getLastIndex(); }
  // The cells; null without storage.
  char* getCells() { return ivChars.getFirstElement(); }
  const char* getCells() const { return ivChars.getFirstElement(); }
  // The text as a C string ("" without storage).
  const char* c_str() const {
    return ivChars.getCapacity() > 0 ? ivChars.getFirstElement() : "";
  }
  // The character array itself, for its raw copy and append.
  QELAXArray<char, 0>& getArray() { return ivChars; }
  const QELAXArray<char, 0>& getArray() const { return ivChars; }

 private:
  void assignText(const char* s, int32_t n);

  QELAXArray<char, 0> ivChars;
};

// Writes the text when the size is above 0.
std::ostream& operator<<(std::ostream& out, const QELAXCharString& s);

#endif
