// The object read/write templates: qelaxWrite and qelaxRead of whole values
// through the writer and reader interfaces (qelax_objio.h), whatever the
// stream format.
//
// Every class's primitive write and read bodies are sequences of these
// calls, one per serialized member, so the templates fix how objects nest
// in a stream:
//
//   void QELAXFoo::writePrimitive(QELAXObjWriter& w, QELAX_ENV_DECL) const {
//     qelaxWrite(w, ivCountKey(), ivCount, QELAX_ENV);
//     qelaxWrite(w, ivValuesKey(), ivValues, QELAX_ENV);
//   }
//   void QELAXFoo::readPrimitive(QELAXObjReader& r, QELAX_ENV_DECL) {
//     qelaxRead(r, ivCountKey(), ivCount, QELAX_ENV);
//     qelaxRead(r, ivValuesKey(), ivValues, QELAX_ENV);
//   }
//
// Value kinds and their stream forms:
//   - bool, char, integers, reals, QELAXSymbol: the writer's write overload;
//     read range-limited by the reader's read overload;
//   - an owned object (QELAXObjPtr<T>): writeObjectType with the object's
//     type name, its members, EndObject; null: writeObjectType of "";
//   - an object held by value (a QELAXObject, or a record class with
//     write / read / postRead members): BeginObject, its members, EndObject;
//   - QELAXArray<E>: writeBeginArray(size), each element as its own kind,
//     EndArray; arrays of double, int, long and unsigned long hand their
//     elements over in one call (writeValues / readValues), which a format
//     may encode in bulk to the same bytes.
// Further kinds are added by overloading qelaxWrite(QELAXObjWriter&, const
// X&, QELAX_ENV_DECL) and qelaxRead(QELAXObjReader&, X&, QELAX_ENV_DECL) in
// the global namespace (field references are written this way by the data
// code); the array and keyed templates find such overloads when they are
// declared before the template is instantiated for X.
//
// The templates keep no state; they raise and lower the writer's and the
// reader's depth around every object body and array. Reading trusts no count:
// an array is sized in advance only as far as the rest of the input can
// hold elements, an unannounced length's capacity hint is capped the same
// way, and an owned object must be of a registered type that is a kind of
// the pointer's class.
#ifndef QELAX_OBJRW_H
#define QELAX_OBJRW_H

#include <cstdint>
#include <type_traits>
#include <utility>

#include "qelax_array.h"
#include "qelax_envtable.h"
#include "qelax_error.h"
#include "qelax_object.h"
#include "qelax_objio.h"
#include "qelax_ownptr.h"
#include "qelax_typename.h"

// ---------------------------------------------------------------------------
// Kinds
// ---------------------------------------------------------------------------

// Values the writer and reader overloads take directly.
template <class T>
struct QELAXIsScalarValue
    : std::integral_constant<bool, std::is_arithmetic<T>::value ||
                                       std::is_same<T, QELAXSymbol>::value> {};

// Objects written as a body of members: framework objects, and record
// classes that declare write(writer, env) const, read(reader, env) and
// postRead(reader, env) (such as the class key QELAXObjectSymbol).
template <class T, class = void>
struct QELAXHasRecordBody : std::false_type {};
template <class T>
struct QELAXHasRecordBody<
    T, std::void_t<decltype(std::declval<const T&>().write(std::declval<QELAXObjWriter&>(),
                                                           std::declval<QELAXEnv*&>())),
                   decltype(std::declval<T&>().read(std::declval<QELAXObjReader&>(),
                                                    std::declval<QELAXEnv*&>())),
                   decltype(std::declval<T&>().postRead(std::declval<QELAXObjReader&>(),
                                                        std::declval<QELAXEnv*&>()))>>
    : std::true_type {};

template <class T>
struct QELAXIsObjectBody
    : std::integral_constant<bool, std::is_base_of<QELAXObject, T>::value ||
                                       QELAXHasRecordBody<T>::value> {};

// The unknown-object-type failure of a reader, for a name that is not
// registered or not of the pointer's class: the reader's report, then the
// fatal error.
[[noreturn]] void qelaxUnknownObjectType(QELAXObjReader& reader, const QELAXSymbol& name,
                                         QELAX_ENV_DECL);
// The failed EndArray check of an array read.
[[noreturn]] void qelaxEndArrayExpected();

// ---------------------------------------------------------------------------
// Scalars
// ---------------------------------------------------------------------------

template <class T>
inline std::enable_if_t<QELAXIsScalarValue<T>::value> qelaxWrite(QELAXObjWriter& writer,
                                                                 const T& value,
                                                                 QELAX_ENV_DECL) {
  writer.write(value, QELAX_ENV);
}

template <class T>
inline std::enable_if_t<QELAXIsScalarValue<T>::value> qelaxRead(QELAXObjReader& reader, T& value,
                                                                QELAX_ENV_DECL) {
  reader.read(value, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Object bodies
// ---------------------------------------------------------------------------

// Reads the members of one object body up to and including its EndObject,
// then runs the object's postRead. A token that no member takes is offered
// to read twice (the round that read it and the next), then reported to the
// reader's keyword-mismatch operation, which is fatal.
template <class T>
void qelaxReadObjectBody(QELAXObjReader& reader, T& object, QELAX_ENV_DECL) {
  reader.incDepth();
  int32_t count = reader.getTokenCount();
  reader.setState(QELAXObjReader::kNoToken);
  while (!reader.keywordMatches(QELAX_KWD(EndObject), QELAX_ENV)) {
    object.read(reader, QELAX_ENV);
    if (reader.getTokenCount() == count) {
      reader.reportKeywordMismatch(QELAX_ENV);
      reader.setState(QELAXObjReader::kNoToken);
    }
    count = reader.getTokenCount();
  }
  object.postRead(reader, QELAX_ENV);
  reader.decDepth();
}

// An object held by value: BeginObject, its members, EndObject.
template <class T>
std::enable_if_t<QELAXIsObjectBody<T>::value> qelaxWrite(QELAXObjWriter& writer, const T& object,
                                                         QELAX_ENV_DECL) {
  writer.incDepth();
  writer.writeBeginObject(QELAX_ENV);
  object.write(writer, QELAX_ENV);
  writer.writeKeyword(QELAX_KWD(EndObject), QELAX_ENV);
  writer.decDepth();
}

template <class T>
std::enable_if_t<QELAXIsObjectBody<T>::value> qelaxRead(QELAXObjReader& reader, T& object,
                                                        QELAX_ENV_DECL) {
  reader.readBeginObject(QELAX_ENV);
  qelaxReadObjectBody(reader, object, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Owned objects
// ---------------------------------------------------------------------------

template <class T>
void qelaxWrite(QELAXObjWriter& writer, const QELAXObjPtr<T>& pointer, QELAX_ENV_DECL) {
  const T* object = pointer.get();
  if (object == nullptr) {
    writer.writeObjectType(AX2AscString(), QELAX_ENV);
    return;
  }
  writer.incDepth();
  writer.writeObjectType(object->typeName().nameSymbol().text, QELAX_ENV);
  object->write(writer, QELAX_ENV);
  writer.writeKeyword(QELAX_KWD(EndObject), QELAX_ENV);
  writer.decDepth();
}

// Holds an object while it is read, so that a fatal error on the way frees
// it on the reading environment.
template <class T>
class QELAXReadHolder {
 public:
  QELAXReadHolder(T* object, QELAX_ENV_DECL) : ivObject(object), ivEnv(QELAX_ENV) {}
  ~QELAXReadHolder() {
    if (ivObject != nullptr) qelaxReleaseObject(ivObject, ivEnv);
  }
  QELAXReadHolder(const QELAXReadHolder&) = delete;
  QELAXReadHolder& operator=(const QELAXReadHolder&) = delete;
  T* get() const { return ivObject; }
  T* release() {
    T* p = ivObject;
    ivObject = nullptr;
    return p;
  }

 private:
  T* ivObject;
  QELAXEnv*& ivEnv;
};

// Reading an owned object: an empty type name frees the held object; a held
// object of the named type is read in place (members the stream omits keep
// their values); otherwise a new object of the named type replaces it. The
// named type must be registered and a kind of T.
template <class T>
void qelaxRead(QELAXObjReader& reader, QELAXObjPtr<T>& pointer, QELAX_ENV_DECL) {
  QELAXSymbol name;
  reader.readObjectType(name, QELAX_ENV);
  if (name.text.length() == 0) {
    pointer.reset(QELAX_ENV);
    return;
  }
  const QELAXTypeName* type = QELAXTypeName::find(name.text);
  if (type == nullptr) qelaxUnknownObjectType(reader, name, QELAX_ENV);
  T* object = pointer.get();
  if (object != nullptr && object->typeName().sameType(*type)) {
    pointer.release();
  } else {
    pointer.reset(QELAX_ENV);
    QELAXObjPtr<QELAXObject> made;
    type->createObject(made, QELAX_ENV);
    if (made.get() == nullptr) QELAX_ASSERT_FAILED("objPtr != 0");
    if (!made->isKindOf(T::classTypeName())) {
      // A stream may only name classes that the member can hold.
      made.reset(QELAX_ENV);
      qelaxUnknownObjectType(reader, name, QELAX_ENV);
    }
    object = static_cast<T*>(made.release());
  }
  QELAXReadHolder<T> holder(object, QELAX_ENV);
  qelaxReadObjectBody(reader, *object, QELAX_ENV);
  pointer.reset(holder.release());
}

// ---------------------------------------------------------------------------
// Arrays
// ---------------------------------------------------------------------------

// Element types whose runs the writer and reader take in one call
// (writeValues / readValues), the same as element by element.
template <class E>
struct QELAXIsValueRun
    : std::integral_constant<bool, std::is_same<E, double>::value || std::is_same<E, int>::value ||
                                       std::is_same<E, long>::value ||
                                       std::is_same<E, unsigned long>::value> {};

template <class E, int base>
void qelaxWrite(QELAXObjWriter& writer, const QELAXArray<E, base>& array, QELAX_ENV_DECL) {
  writer.incDepth();
  const int32_t n = array.getSize();
  writer.writeBeginArray(n, QELAX_ENV);
  if constexpr (QELAXIsValueRun<E>::value) {
    writer.writeValues(array.getFirstElement(), n, QELAX_ENV);
  } else {
    for (int32_t i = base; i < base + n; ++i) qelaxWrite(writer, array[i], QELAX_ENV);
  }
  writer.writeKeyword(QELAX_KWD(EndArray), QELAX_ENV);
  writer.decDepth();
}

// Reading an array: an announced count n sets the size to n (elements that
// are there are read in place, owned ones of the same type reused); an
// unannounced length (-h) empties the array, reserves the hint h and reads
// until EndArray. Neither the count nor the hint is trusted beyond what the
// rest of the input can hold: past that bound the array grows as elements
// actually arrive, and for a count it ends with exactly that capacity.
template <class E, int base>
void qelaxRead(QELAXObjReader& reader, QELAXArray<E, base>& array, QELAX_ENV_DECL) {
  const int32_t n = reader.readBeginArray(QELAX_ENV);
  reader.incDepth();
  if (n >= 0) {
    if (n <= array.getCapacity() || n <= reader.elementCountBound(QELAX_ENV)) {
      array.setSize(n, QELAX_ENV);
      if constexpr (QELAXIsValueRun<E>::value) {
        reader.readValues(array.getFirstElement(), n, QELAX_ENV);
      } else {
        for (int32_t i = base; i < base + n; ++i) qelaxRead(reader, array[i], QELAX_ENV);
      }
    } else {
      for (int32_t k = 0; k < n; ++k) {
        if (k >= array.getSize()) array.autoExtend(base + k, QELAX_ENV);
        qelaxRead(reader, array[base + k], QELAX_ENV);
      }
      array.setCapacity(n, QELAX_ENV);
    }
  } else {
    const int64_t hint = -int64_t(n);
    const int32_t bound = reader.elementCountBound(QELAX_ENV);
    const int32_t reserve = hint < int64_t(bound) ? int32_t(hint) : bound;
    array.setSize(0, QELAX_ENV);
    if (array.getCapacity() < reserve) array.setCapacity(reserve, QELAX_ENV);
    while (!reader.atEndArray(QELAX_ENV)) {
      const int32_t i = base + array.getSize();
      array.autoExtend(i, QELAX_ENV);
      qelaxRead(reader, array[i], QELAX_ENV);
    }
  }
  reader.setState(QELAXObjReader::kNoToken);
  if (!reader.keywordMatches(QELAX_KWD(EndArray), QELAX_ENV)) qelaxEndArrayExpected();
  reader.decDepth();
}

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------

// A member: its key, then its value.
template <class T>
void qelaxWrite(QELAXObjWriter& writer, const QELAXMemberKey& key, const T& value,
                QELAX_ENV_DECL) {
  writer.writeKeyword(key, QELAX_ENV);
  qelaxWrite(writer, value, QELAX_ENV);
}

// When the pending token names the member, reads its value, consumes the
// token and returns true; otherwise leaves value and token alone.
template <class T>
bool qelaxRead(QELAXObjReader& reader, const QELAXMemberKey& key, T& value, QELAX_ENV_DECL) {
  if (!reader.keywordMatches(key, QELAX_ENV)) return false;
  qelaxRead(reader, value, QELAX_ENV);
  reader.setState(QELAXObjReader::kNoToken);
  return true;
}

#endif
