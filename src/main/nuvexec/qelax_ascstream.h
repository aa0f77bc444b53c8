// The ASCII object stream: the readable, indented text form of any
// serializable object.
//
// QELAXAsciiStreamWriter and QELAXAsciiStreamReader implement the object
// writer and reader interfaces (qelax_objio.h) over text streams that they
// do not own; the read/write templates (qelax_objrw.h) drive them exactly
// as they drive the binary stream. The run control writes a trained model
// with the writer (mode 0).
//
// Text form: member names start a line indented by 4 blanks per nesting
// depth; the structural keywords ("BeginObject", "BeginObjectType <type>",
// "BeginArraySize -<count>" or "BeginArray", "EndObject", "EndArray") start
// a line indented by 4 x (depth - 1) + 2 blanks; values follow on the same
// line after one blank: true/false, decimal integers, reals as the stream
// prints them, 'c' characters and "..." strings. In characters and strings
// the quote characters, the backslash and '^' are escaped by a backslash,
// and the bytes 0x00-0x1F and 0x80-0xFF are written as '^' followed by the
// byte + 64 (mod 256); the reader takes '^' c back as c - 64 (mod 256).
// A null owned object is written as "NULLPTR" after its member name.
#ifndef QELAX_ASCSTREAM_H
#define QELAX_ASCSTREAM_H

#include <cstdint>
#include <istream>
#include <ostream>

#include "qelax_array.h"
#include "qelax_objio.h"

class QELAXAsciiStreamWriter : public QELAXObjWriter {
 public:
  QELAXAsciiStreamWriter(std::ostream& out, int32_t mode);
  // Flushes the stream.
  ~QELAXAsciiStreamWriter() override;

  void flush(QELAX_ENV_DECL) override;
  void writeKeyword(const QELAXMemberKey& key, QELAX_ENV_DECL) override;
  void writeBool(bool value, QELAX_ENV_DECL) override;
  void writeChar(char value, QELAX_ENV_DECL) override;
  void writeString(const AX2AscString& text, QELAX_ENV_DECL) override;
  void writeUnsigned(uint64_t value, QELAX_ENV_DECL) override;
  void writeInteger(int64_t value, QELAX_ENV_DECL) override;
  void writeReal(double value, QELAX_ENV_DECL) override;
  void writeObjectType(const AX2AscString& typeName, QELAX_ENV_DECL) override;
  void writeBeginObject(QELAX_ENV_DECL) override;
  void writeBeginArray(int32_t count, QELAX_ENV_DECL) override;

 private:
  // A line feed and the indentation of structural keywords.
  void startStructuralLine();
  // "ASCII Stream Write Error" (fatal) when the stream is no longer good.
  void checkWriteStatus();

  std::ostream& ivOut;
};

class QELAXAsciiStreamReader : public QELAXObjReader {
 public:
  // Kinds of the scanned token.
  enum { kScanNone = 0, kScanString = 1, kScanChar = 2, kScanWord = 3, kScanEnd = 4 };

  explicit QELAXAsciiStreamReader(std::istream& in);
  // Frees the token buffer.
  ~QELAXAsciiStreamReader() override;

  void readToken(QELAX_ENV_DECL) override;
  void reportKeywordMismatch(QELAX_ENV_DECL) override;
  void readBool(uint8_t& value, QELAX_ENV_DECL) override;
  void readChar(char& value, QELAX_ENV_DECL) override;
  void readString(QELAXSymbol& value, QELAX_ENV_DECL) override;
  void readUnsigned(uint64_t& value, QELAX_ENV_DECL) override;
  void readInteger(int64_t& value, QELAX_ENV_DECL) override;
  void readReal(double& value, QELAX_ENV_DECL) override;
  void readObjectType(QELAXSymbol& typeName, QELAX_ENV_DECL) override;
  void reportUnknownObjectType(const QELAXSymbol& typeName, QELAX_ENV_DECL) override;
  void readBeginObject(QELAX_ENV_DECL) override;
  int32_t readBeginArray(QELAX_ENV_DECL) override;
  bool atEndArray(QELAX_ENV_DECL) override;
  int32_t elementCountBound(QELAX_ENV_DECL) override;

 private:
  // Reads the next token into the buffer unless one is pending or the input
  // has ended.
  void scan(QELAX_ENV_DECL);
  // Drops the pending token.
  void consume();
  bool isWord() const { return ivScanKind == kScanWord; }
  // The pending token's text (NUL-terminated).
  const char* tokenText() const { return &ivToken[0]; }
  bool wordIs(const char* text) const;
  void appendTokenChar(char c, QELAX_ENV_DECL);
  // Reads one character of a quoted token, decoding the escapes; false at
  // the end of input.
  bool readQuotedChar(char& c);

  QELAXArray<char, 0> ivToken;
  int32_t ivScanKind;
  std::istream& ivIn;
  // The environment the token buffer is charged to.
  QELAXEnv* ivTokenEnv;
};

#endif
