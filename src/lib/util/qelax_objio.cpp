// The object writer and reader bases: token matching, back pointers and the
// range-limited read overloads.
#include "qelax_objio.h"

#include <cfloat>
#include <cstdint>
#include <limits>

#include "qelax_error.h"

// ---------------------------------------------------------------------------
// Range limits
// ---------------------------------------------------------------------------

namespace {

// Limits numbers read at full width to the range of their target type, and runs the reader's side
// of key matching. A format's readToken passes its token to one of the three setters,
// keywordMatches compares it with the keys the caller offers, and a read overload then takes the
// value. The setters and keywordMatches share the token kind and state, so after a match the state
// must go back to kNoToken before the next key is tried.
template <class T>
T clampSigned(int64_t v) {
  // Both tests compare at 64 bits, before the cast narrows the value: for int8_t, 300 gives 127
  // and -200 gives -128, where a bare cast would wrap 300 to 44.
  if (v < int64_t(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v > int64_t(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return T(v);
}

template <class T>
T clampUnsigned(uint64_t v) {
  // No lower test is needed, as an unsigned value cannot be below 0. For uint8_t, 256 becomes 255.
  if (v >= uint64_t(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return T(v);
}

}  // namespace

int8_t qelaxSaturateInt8(int64_t v) { return clampSigned<int8_t>(v); }
int16_t qelaxSaturateInt16(int64_t v) { return clampSigned<int16_t>(v); }
int32_t qelaxSaturateInt32(int64_t v) { return clampSigned<int32_t>(v); }
uint8_t qelaxSaturateUInt8(uint64_t v) { return clampUnsigned<uint8_t>(v); }
uint16_t qelaxSaturateUInt16(uint64_t v) { return clampUnsigned<uint16_t>(v); }
uint32_t qelaxSaturateUInt32(uint64_t v) { return clampUnsigned<uint32_t>(v); }

// The tests come before the cast because converting a double outside float's range is undefined
// behaviour. 1e39 and positive infinity both give FLT_MAX.
float qelaxSaturateFloat(double v) {
  // NaN fails both tests and passes through the conversion.
  if (v >= double(FLT_MAX)) return FLT_MAX;
  if (v <= -double(FLT_MAX)) return -FLT_MAX;
  return float(v);
}

double qelaxSaturateDouble(double v) {
  if (v >= DBL_MAX) return DBL_MAX;
  if (v <= -DBL_MAX) return -DBL_MAX;
  return v;
}

// ---------------------------------------------------------------------------
// QELAXObjReader
// ---------------------------------------------------------------------------

QELAXObjReader::QELAXObjReader()
    : ivTokenKind(kTokenNone),
      ivState(kNoToken),
      ivDepth(0),
      ivTokenCount(0),
      ivBackPtrEnv(nullptr) {}

// ivBackPtrEnv is still null when setBackPtr was never called; the reset is left out for a table
// with no slots and no storage.
QELAXObjReader::~QELAXObjReader() {
  if (ivBackPtrs.getSlotCount() > 0 || ivBackPtrs.getKeys().getCapacity() > 0 ||
      ivBackPtrs.getValues().getCapacity() > 0) {
    QELAXEnv* env = ivBackPtrEnv;
    ivBackPtrs.reset(env);
  }
}

// The array template asks this only after readBeginArray gave a negative count, so a reader that
// returns one must override it.
bool QELAXObjReader::atEndArray(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  printLocatedMessage("Function/Feature not yet implemented", __FILE__, __LINE__, "");
  raiseFatalError(__FILE__, __LINE__, "");
}

void QELAXObjReader::reportNestingTooDeep() {
  printLocatedMessage("Input objects are nested too deeply", __FILE__, __LINE__, "");
  raiseFatalError(__FILE__, __LINE__, "");
}

// Kind and state are set together with the code, because keywordMatches picks its comparison by
// kind and skips readToken while the token is pending.
void QELAXObjReader::setCodeToken(int32_t code) {
  ivCurrentToken.setCode(code);
  ivTokenKind = kTokenCode;
  ivState = kTokenPending;
}

void QELAXObjReader::setLevelIndexToken(int32_t classLevel, int32_t memberIndex) {
  ivCurrentToken.setLevelIndex(classLevel, memberIndex);
  ivTokenKind = kTokenLevelIndex;
  ivState = kTokenPending;
}

void QELAXObjReader::setNameToken(const QELAXSymbol& name) {
  ivCurrentToken.setName(name);
  ivTokenKind = kTokenName;
  ivState = kTokenPending;
}

bool QELAXObjReader::keywordMatches(const QELAXMemberKey& key, QELAX_ENV_DECL) {
  if (ivState == kNoToken) {
    readToken(QELAX_ENV);
    // qelaxReadObjectBody compares this count before and after a member read; an unchanged count
    // tells it that no new token was read. The attempt that finds the end of input is counted too.
    ++ivTokenCount;
  }
  // kEndOfInput is not cleared here, so later calls fail without reading again until the caller
  // sets another state.
  if (ivState == kEndOfInput) return false;
  bool match;
  switch (ivTokenKind) {
    case kTokenCode:
      match = key.hasCode(ivCurrentToken.code());
      break;
    case kTokenLevelIndex:
      match = key.hasLevelIndex(ivCurrentToken.classLevel(), ivCurrentToken.memberIndex());
      break;
    // Besides names, this takes kTokenMatched: until the caller clears a match, keys are compared
    // by name with the key that matched.
    default:
      match = key.nameEquals(ivCurrentToken.name());
      break;
  }
  // Kind and state stay as they were, so the caller can offer the same token to the next key.
  if (!match) return false;
  ivCurrentToken = key;
  ivState = kTokenMatchedValueNext;
  ivTokenKind = kTokenMatched;
  return true;
}

// A second pointer under an equal class key overwrites the first in its cell.
void QELAXObjReader::setBackPtr(const QELAXObjectSymbol& classKey, void* pointer,
                                QELAX_ENV_DECL) {
  if (ivBackPtrEnv == nullptr) ivBackPtrEnv = qelaxAccountingEnv(QELAX_ENV);
  const int32_t index = ivBackPtrs.findOrPut(classKey, classKey.getHash(), QELAX_ENV);
  ivBackPtrs.valueAt(index) = pointer;
}

void* QELAXObjReader::getBackPtr(const QELAXObjectSymbol& classKey) const {
  void* const* cell = ivBackPtrs.find(classKey);
  return cell != nullptr ? *cell : nullptr;
}

// ---------------------------------------------------------------------------
// Read overloads
// ---------------------------------------------------------------------------

void QELAXObjReader::read(bool& v, QELAX_ENV_DECL) {
  uint8_t b = 0;
  readBool(b, QELAX_ENV);
  v = b != 0;
}

void QELAXObjReader::read(float& v, QELAX_ENV_DECL) {
  double d = double(v);
  readReal(d, QELAX_ENV);
  v = qelaxSaturateFloat(d);
}

void QELAXObjReader::read(double& v, QELAX_ENV_DECL) {
  double d = v;
  readReal(d, QELAX_ENV);
  v = qelaxSaturateDouble(d);
}

void QELAXObjReader::read(long double& v, QELAX_ENV_DECL) {
  // The value passes through a double, so a long double gets no more than double's precision and
  // range.
  double d = double(v);
  readReal(d, QELAX_ENV);
  v = qelaxSaturateDouble(d);
}

void QELAXObjReader::read(signed char& v, QELAX_ENV_DECL) {
  // x starts as the old value, so a readInteger that stores nothing leaves v unchanged.
  int64_t x = v;
  readInteger(x, QELAX_ENV);
  v = qelaxSaturateInt8(x);
}

void QELAXObjReader::read(short& v, QELAX_ENV_DECL) {
  int64_t x = v;
  readInteger(x, QELAX_ENV);
  v = qelaxSaturateInt16(x);
}

void QELAXObjReader::read(int& v, QELAX_ENV_DECL) {
  int64_t x = v;
  readInteger(x, QELAX_ENV);
  v = qelaxSaturateInt32(x);
}

void QELAXObjReader::read(long& v, QELAX_ENV_DECL) {
  int64_t x = v;
  readInteger(x, QELAX_ENV);
  v = long(x);
}

void QELAXObjReader::read(long long& v, QELAX_ENV_DECL) {
  int64_t x = v;
  readInteger(x, QELAX_ENV);
  v = (long long)x;
}

void QELAXObjReader::read(unsigned char& v, QELAX_ENV_DECL) {
  uint64_t x = v;
  readUnsigned(x, QELAX_ENV);
  v = qelaxSaturateUInt8(x);
}

void QELAXObjReader::read(unsigned short& v, QELAX_ENV_DECL) {
  uint64_t x = v;
  readUnsigned(x, QELAX_ENV);
  v = qelaxSaturateUInt16(x);
}

void QELAXObjReader::read(unsigned int& v, QELAX_ENV_DECL) {
  uint64_t x = v;
  readUnsigned(x, QELAX_ENV);
  v = qelaxSaturateUInt32(x);
}

void QELAXObjReader::read(unsigned long& v, QELAX_ENV_DECL) {
  uint64_t x = v;
  readUnsigned(x, QELAX_ENV);
  v = (unsigned long)x;
}

void QELAXObjReader::read(unsigned long long& v, QELAX_ENV_DECL) {
  uint64_t x = v;
  readUnsigned(x, QELAX_ENV);
  v = (unsigned long long)x;
}

// ---------------------------------------------------------------------------
// Runs of numbers, value by value
// ---------------------------------------------------------------------------

namespace {

template <class T>
void writeEach(QELAXObjWriter& writer, const T* values, int32_t n, QELAX_ENV_DECL) {
  // The type of T picks the write overload, so doubles end in writeReal, int and long in
  // writeInteger, and unsigned long in writeUnsigned. A count of 0 writes nothing.
  for (int32_t i = 0; i < n; ++i) writer.write(values[i], QELAX_ENV);
}

template <class T>
void readEach(QELAXObjReader& reader, T* values, int32_t n, QELAX_ENV_DECL) {
  for (int32_t i = 0; i < n; ++i) reader.read(values[i], QELAX_ENV);
}

}  // namespace

void QELAXObjWriter::writeValues(const double* values, int32_t n, QELAX_ENV_DECL) {
  writeEach(*this, values, n, QELAX_ENV);
}
void QELAXObjWriter::writeValues(const int* values, int32_t n, QELAX_ENV_DECL) {
  writeEach(*this, values, n, QELAX_ENV);
}
void QELAXObjWriter::writeValues(const long* values, int32_t n, QELAX_ENV_DECL) {
  writeEach(*this, values, n, QELAX_ENV);
}
void QELAXObjWriter::writeValues(const unsigned long* values, int32_t n, QELAX_ENV_DECL) {
  writeEach(*this, values, n, QELAX_ENV);
}

// Each double still goes through qelaxSaturateDouble, so an override has to turn positive infinity
// into DBL_MAX as well to give the same result.
void QELAXObjReader::readValues(double* values, int32_t n, QELAX_ENV_DECL) {
  readEach(*this, values, n, QELAX_ENV);
}
void QELAXObjReader::readValues(int* values, int32_t n, QELAX_ENV_DECL) {
  readEach(*this, values, n, QELAX_ENV);
}
void QELAXObjReader::readValues(long* values, int32_t n, QELAX_ENV_DECL) {
  readEach(*this, values, n, QELAX_ENV);
}
void QELAXObjReader::readValues(unsigned long* values, int32_t n, QELAX_ENV_DECL) {
  readEach(*this, values, n, QELAX_ENV);
}
