// The object writer and reader interfaces.
//
// Every serializable object writes itself through a QELAXObjWriter and reads
// itself through a QELAXObjReader; the binary stream (qelax_binstream.h) and
// the indented text stream (qelax_ascstream.h) implement them, and the
// read/write templates (qelax_objrw.h) and the classes' primitive bodies use
// only what is declared here, so any object goes through either format.
//
// The writer carries a mode chosen by its creator (0: whole objects, 2: scan
// results, for which objects write only what merging needs) and a nesting
// depth that the templates raise around object bodies and arrays.
//
// The reader owns the token-matching state: keywordMatches reads at most one
// token ahead and compares it with a member key; a member's value follows a
// matched key and the caller then sets the state back to 0. It also keeps a
// table of back pointers (context objects such as the field-name map) that
// objects being read can look up by class key.
#ifndef QELAX_OBJIO_H
#define QELAX_OBJIO_H

#include <cstdint>

#include "qelax_ascstring.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"
#include "qelax_hashtable.h"
#include "qelax_memberkey.h"
#include "qelax_typename.h"

class QELAXObjWriter {
 public:
  // Writer modes used by the framework.
  enum { kModeWholeObjects = 0, kModeScanResults = 2 };

  explicit QELAXObjWriter(int32_t mode) : ivStatus(1), ivMode(mode), ivDepth(0) {}
  virtual ~QELAXObjWriter() {}
  QELAXObjWriter(const QELAXObjWriter&) = delete;
  QELAXObjWriter& operator=(const QELAXObjWriter&) = delete;

  virtual void flush(QELAX_ENV_DECL) = 0;
  // A member, keyword or named key.
  virtual void writeKeyword(const QELAXMemberKey& key, QELAX_ENV_DECL) = 0;
  virtual void writeBool(bool value, QELAX_ENV_DECL) = 0;
  virtual void writeChar(char value, QELAX_ENV_DECL) = 0;
  virtual void writeString(const AX2AscString& text, QELAX_ENV_DECL) = 0;
  virtual void writeUnsigned(uint64_t value, QELAX_ENV_DECL) = 0;
  virtual void writeInteger(int64_t value, QELAX_ENV_DECL) = 0;
  virtual void writeReal(double value, QELAX_ENV_DECL) = 0;
  // Opens the body of an owned object; an empty name stands for a null
  // pointer (and opens nothing).
  virtual void writeObjectType(const AX2AscString& typeName, QELAX_ENV_DECL) = 0;
  // Opens the body of an object held by value.
  virtual void writeBeginObject(QELAX_ENV_DECL) = 0;
  // Opens an array of count elements.
  virtual void writeBeginArray(int32_t count, QELAX_ENV_DECL) = 0;

  // One overload per value type, each forwarding to one operation above.
  void write(bool v, QELAX_ENV_DECL) { writeBool(v, QELAX_ENV); }
  void write(char v, QELAX_ENV_DECL) { writeChar(v, QELAX_ENV); }
  void write(const QELAXSymbol& v, QELAX_ENV_DECL) { writeString(v.text, QELAX_ENV); }
  void write(float v, QELAX_ENV_DECL) { writeReal(double(v), QELAX_ENV); }
  void write(double v, QELAX_ENV_DECL) { writeReal(v, QELAX_ENV); }
  void write(long double v, QELAX_ENV_DECL) { writeReal(double(v), QELAX_ENV); }
  void write(signed char v, QELAX_ENV_DECL) { writeInteger(int64_t(v), QELAX_ENV); }
  void write(short v, QELAX_ENV_DECL) { writeInteger(int64_t(v), QELAX_ENV); }
  void write(int v, QELAX_ENV_DECL) { writeInteger(int64_t(v), QELAX_ENV); }
  void write(long v, QELAX_ENV_DECL) { writeInteger(int64_t(v), QELAX_ENV); }
  void write(long long v, QELAX_ENV_DECL) { writeInteger(int64_t(v), QELAX_ENV); }
  void write(unsigned char v, QELAX_ENV_DECL) { writeUnsigned(uint64_t(v), QELAX_ENV); }
  void write(unsigned short v, QELAX_ENV_DECL) { writeUnsigned(uint64_t(v), QELAX_ENV); }
  void write(unsigned int v, QELAX_ENV_DECL) { writeUnsigned(uint64_t(v), QELAX_ENV); }
  void write(unsigned long v, QELAX_ENV_DECL) { writeUnsigned(uint64_t(v), QELAX_ENV); }
  void write(unsigned long long v, QELAX_ENV_DECL) { writeUnsigned(uint64_t(v), QELAX_ENV); }

  // The n elements of an array of numbers (the array template's body): the
  // same as the write overload of each value in turn, which is what these
  // do; a format that can encode a run of numbers at once overrides them.
  virtual void writeValues(const double* values, int32_t n, QELAX_ENV_DECL);
  virtual void writeValues(const int* values, int32_t n, QELAX_ENV_DECL);
  virtual void writeValues(const long* values, int32_t n, QELAX_ENV_DECL);
  virtual void writeValues(const unsigned long* values, int32_t n, QELAX_ENV_DECL);

  // 1 until an implementation's byte sink fails, then 0 for good.
  int32_t getStatus() const { return ivStatus; }
  int32_t getMode() const { return ivMode; }
  int32_t getDepth() const { return ivDepth; }
  void incDepth() { ++ivDepth; }
  void decDepth() { --ivDepth; }

 protected:
  void setStatus(int32_t status) { ivStatus = status; }

 private:
  int32_t ivStatus;
  int32_t ivMode;
  int32_t ivDepth;
};

// A writer whose bytes go nowhere: objects write themselves into it as into
// any writer (their members, and whatever they trace while writing), but
// nothing is encoded or kept. Used where a stream would have no reader.
class QELAXNullObjWriter : public QELAXObjWriter {
 public:
  explicit QELAXNullObjWriter(int32_t mode) : QELAXObjWriter(mode) {}

  void flush(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeKeyword(const QELAXMemberKey&, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeBool(bool, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeChar(char, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeString(const AX2AscString&, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeUnsigned(uint64_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeInteger(int64_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeReal(double, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeObjectType(const AX2AscString&, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeBeginObject(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeBeginArray(int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeValues(const double*, int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeValues(const int*, int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeValues(const long*, int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void writeValues(const unsigned long*, int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
};

class QELAXObjReader {
 public:
  // Kinds of the current token.
  enum { kTokenNone = 0, kTokenName = 1, kTokenCode = 2, kTokenLevelIndex = 3, kTokenMatched = 4 };
  // Reader states.
  enum { kNoToken = 0, kTokenPending = 1, kTokenMatchedValueNext = 2, kEndOfInput = 3 };

  QELAXObjReader();
  // Empties the back-pointer table; the objects pointed to are not owned.
  virtual ~QELAXObjReader();
  QELAXObjReader(const QELAXObjReader&) = delete;
  QELAXObjReader& operator=(const QELAXObjReader&) = delete;

  // Reads the next key and makes it the pending token with one of the token
  // setters; at the end of the input sets kEndOfInput and makes no token.
  virtual void readToken(QELAX_ENV_DECL) = 0;
  // No member accepted the pending token.
  virtual void reportKeywordMismatch(QELAX_ENV_DECL) = 0;
  virtual void readBool(uint8_t& value, QELAX_ENV_DECL) = 0;
  virtual void readChar(char& value, QELAX_ENV_DECL) = 0;
  // Sets the symbol's text; its cached hash is cleared.
  virtual void readString(QELAXSymbol& value, QELAX_ENV_DECL) = 0;
  virtual void readUnsigned(uint64_t& value, QELAX_ENV_DECL) = 0;
  virtual void readInteger(int64_t& value, QELAX_ENV_DECL) = 0;
  virtual void readReal(double& value, QELAX_ENV_DECL) = 0;
  // Reads the opening of an owned object body and returns its type name
  // (empty for a null pointer).
  virtual void readObjectType(QELAXSymbol& typeName, QELAX_ENV_DECL) = 0;
  // The type name is not registered (or not of the expected class).
  virtual void reportUnknownObjectType(const QELAXSymbol& typeName, QELAX_ENV_DECL) = 0;
  virtual void readBeginObject(QELAX_ENV_DECL) = 0;
  // Reads the opening of an array and returns its element count; a negative
  // result -h announces elements up to EndArray, h being a capacity hint.
  virtual int32_t readBeginArray(QELAX_ENV_DECL) = 0;
  // Whether the next item is EndArray, without consuming it. Readers that
  // only carry announced counts report "Function/Feature not yet
  // implemented" (fatal).
  virtual bool atEndArray(QELAX_ENV_DECL);
  virtual int32_t spareQuery(QELAX_ENV_DECL) { (void)QELAX_ENV; return 0; }
  // The largest element count that the rest of the input can still hold,
  // as far as the reader can tell (each element takes at least one unit of
  // input). The array template sizes arrays in advance only up to this
  // bound and otherwise lets them grow as elements arrive.
  virtual int32_t elementCountBound(QELAX_ENV_DECL) = 0;

  // One overload per target type. Numbers are read at full width and limited
  // to the target's range (qelaxSaturate) instead of wrapping.
  void read(bool& v, QELAX_ENV_DECL);
  void read(char& v, QELAX_ENV_DECL) { readChar(v, QELAX_ENV); }
  void read(QELAXSymbol& v, QELAX_ENV_DECL) { readString(v, QELAX_ENV); }
  void read(float& v, QELAX_ENV_DECL);
  void read(double& v, QELAX_ENV_DECL);
  void read(long double& v, QELAX_ENV_DECL);
  void read(signed char& v, QELAX_ENV_DECL);
  void read(short& v, QELAX_ENV_DECL);
  void read(int& v, QELAX_ENV_DECL);
  void read(long& v, QELAX_ENV_DECL);
  void read(long long& v, QELAX_ENV_DECL);
  void read(unsigned char& v, QELAX_ENV_DECL);
  void read(unsigned short& v, QELAX_ENV_DECL);
  void read(unsigned int& v, QELAX_ENV_DECL);
  void read(unsigned long& v, QELAX_ENV_DECL);
  void read(unsigned long long& v, QELAX_ENV_DECL);

  // n values into values[0..n-1] (the array template's body): the same as
  // the read overload of each cell in turn, which is what these do; a
  // format that can decode a run of numbers at once overrides them.
  virtual void readValues(double* values, int32_t n, QELAX_ENV_DECL);
  virtual void readValues(int* values, int32_t n, QELAX_ENV_DECL);
  virtual void readValues(long* values, int32_t n, QELAX_ENV_DECL);
  virtual void readValues(unsigned long* values, int32_t n, QELAX_ENV_DECL);

  // The only way members are recognised: reads a token when none is
  // pending, and on a match (by code, by level and index, or by name,
  // following the token's kind) makes the key the current token, sets the
  // state to kTokenMatchedValueNext and returns true. An unmatched token
  // stays pending. At the end of input every key fails.
  bool keywordMatches(const QELAXMemberKey& key, QELAX_ENV_DECL);

  // Back pointers: context objects by class key, not owned.
  void setBackPtr(const QELAXObjectSymbol& classKey, void* pointer, QELAX_ENV_DECL);
  void* getBackPtr(const QELAXObjectSymbol& classKey) const;

  int32_t getState() const { return ivState; }
  void setState(int32_t state) { ivState = state; }
  int32_t getTokenKind() const { return ivTokenKind; }
  const QELAXMemberKey& getCurrentToken() const { return ivCurrentToken; }
  int32_t getTokenCount() const { return ivTokenCount; }
  int32_t getDepth() const { return ivDepth; }
  // Object bodies and arrays nest only as deep as the classes do; a stream
  // that nests deeper than kMaxReadDepth is corrupt, and reading it on
  // would exhaust the stack, so it is a fatal error.
  enum { kMaxReadDepth = 1000 };
  void incDepth() {
    if (++ivDepth > kMaxReadDepth) reportNestingTooDeep();
  }
  void decDepth() { --ivDepth; }

 protected:
  // Token setters for readToken implementations; each makes the token
  // pending.
  void setCodeToken(int32_t code);
  void setLevelIndexToken(int32_t classLevel, int32_t memberIndex);
  void setNameToken(const QELAXSymbol& name);

 private:
  [[noreturn]] static void reportNestingTooDeep();

  QELAXMemberKey ivCurrentToken;
  int32_t ivTokenKind;
  int32_t ivState;
  int32_t ivDepth;
  int32_t ivTokenCount;
  QELAXKeyValueHashTable<QELAXObjectSymbol, void*> ivBackPtrs;
  // The environment the table's storage is charged to (that of the first
  // setBackPtr), for the destructor.
  QELAXEnv* ivBackPtrEnv;
};

// The range limits of the reader's read overloads: the value, or the nearest
// bound of the target type when it does not fit.
int8_t qelaxSaturateInt8(int64_t v);
int16_t qelaxSaturateInt16(int64_t v);
int32_t qelaxSaturateInt32(int64_t v);
uint8_t qelaxSaturateUInt8(uint64_t v);
uint16_t qelaxSaturateUInt16(uint64_t v);
uint32_t qelaxSaturateUInt32(uint64_t v);
float qelaxSaturateFloat(double v);
double qelaxSaturateDouble(double v);

#endif
