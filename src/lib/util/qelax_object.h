// The root of every framework class, QELAXObject, and the per-class
// declaration pattern.
//
// QELAXObject fixes eleven virtual operations, in this order, through which
// generic code (owning pointers, object arrays, object streams) copies,
// moves, identifies, serializes, resets, clones and frees any object:
//   deleting destructor, objectSize, copyFrom, transferFrom, typeName,
//   isKindOf, read, postRead, write, reset, newInstance.
// A class runs its parent's copyFrom / transferFrom / read / postRead /
// write first and its own primitive step after; reset runs the other way
// (own members first, then the parent's).
//
// Declaring a class (header):
//
//   class QELAXFoo : public QELAXObject {
//     QELAX_OBJECT_DECLARE(QELAXFoo, QELAXObject)   // abstract: QELAX_ABSTRACT_OBJECT_DECLARE
//     QELAX_CHAIN_COPY_TRANSFER(QELAXFoo)           // copyFrom/transferFrom -> ...Primitive
//     QELAX_CHAIN_READ_WRITE(QELAXFoo)              // read/postRead/write -> ...Primitive
//    public:
//     QELAX_MEMBER_KEY(ivCount)                     // static const QELAXMemberKey& ivCountKey()
//     QELAX_MEMBER_KEY(ivName)
//     void reset(QELAX_ENV_DECL) override;          // own members, then QELAXObject::reset
//    private:
//     void copyFromPrimitive(const QELAXFoo& other, QELAX_ENV_DECL);
//     void transferFromPrimitive(QELAXFoo& other, QELAX_ENV_DECL);
//     void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
//     void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
//     void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
//     int32_t ivCount = 0;
//     QELAXSymbol ivName;
//   };
//
// Defining it (source file):
//
//   QELAX_OBJECT_IMPLEMENT(QELAXFoo)              // abstract: QELAX_ABSTRACT_OBJECT_IMPLEMENT
//   QELAX_DEFINE_MEMBER_KEY(QELAXFoo, ivCount, 1) // 1-based position among own members
//   QELAX_DEFINE_MEMBER_KEY(QELAXFoo, ivName, 2)
//   QELAX_DEFINE_LAST_MEMBER_KEY(QELAXFoo, ivName) // or QELAX_DEFINE_NO_MEMBER_KEYS(QELAXFoo)
//
// QELAX_OBJECT_IMPLEMENT gives the class level (parent's + 1, cached), the
// type-name record "QELAXFoo" with its factory, registered before main,
// newInstance, and the static initialisers that build the record and keys.
// The CHAIN macros are optional: a class with nothing of its own in a step
// leaves that step to its parent. The DECLARE and CHAIN macros leave the
// access at public. A class that owns objects frees them in its reset with
// the environment given (ivChildPtr.reset(QELAX_ENV)); members are created
// with QELAX_NEW_OBJECT(Class, ivChildPtr, QELAX_ENV) (qelax_ownptr.h). A serializable record without this base
// declares QELAX_RECORD_DECLARE() instead (class level 1, keys after
// EndArray). Member keys whose text is not the member's name use
// QELAX_DEFINE_NAMED_MEMBER_KEY(Self, accessor, "text", index).
//
// typedNewInstance and cloneObject make a new default object, or a copy, of
// the concrete class of a given object, typed as QELAXObjPtr<T>.
#ifndef QELAX_OBJECT_H
#define QELAX_OBJECT_H

#include <cstdint>

#include "qelax_env.h"
#include "qelax_envdecl.h"
#include "qelax_memberkey.h"
#include "qelax_ownptr.h"
#include "qelax_typename.h"

class QELAXObjWriter;
class QELAXObjReader;

// The base of QELAXObject: its only virtual operation is the destructor.
class QELAXObjectReleaseCode {
 public:
  QELAXObjectReleaseCode() {}
  virtual ~QELAXObjectReleaseCode() {}
};

// The shared, reference-counted record of QELAXObjectDebugCode.
struct QELAXObjectDebugRecord {
  void* ivReserved;
  int32_t ivState;
  int32_t ivRefCount;
  const char* ivFile;
  int32_t ivLine;
  const char* ivData;

  int32_t state() const { return ivState; }
  void setState(int32_t state) { ivState = state; }
  void setLocation(const char* file, int32_t line, const char* data) {
    ivFile = file;
    ivLine = line;
    ivData = data;
  }
  void addRef() { ++ivRefCount; }
};

// An alternative base carrying a debug record; charged to
// qelaxGlobalAllocatedBytes.
class QELAXObjectDebugCode : public QELAXObjectReleaseCode {
 public:
  QELAXObjectDebugCode();
  ~QELAXObjectDebugCode() override;
  QELAXObjectDebugCode(const QELAXObjectDebugCode&) = delete;
  QELAXObjectDebugCode& operator=(const QELAXObjectDebugCode&) = delete;

  // Sets the state to 5.
  void markDebugState();
  // From state 1: state 4 with this unit's location recorded, then 5.
  void checkDebugState();
  const QELAXObjectDebugRecord* debugRecord() const { return ivDebug; }

 private:
  QELAXObjectDebugRecord* ivDebug;
};

class QELAXObject : public QELAXObjectReleaseCode {
 public:
  typedef QELAXObject QELAXSelf;

  QELAXObject() {}
  ~QELAXObject() override {}

  virtual uint32_t objectSize() const;
  virtual void copyFrom(const QELAXObject* other, QELAX_ENV_DECL);
  virtual void transferFrom(QELAXObject* other, QELAX_ENV_DECL);
  virtual const QELAXTypeName& typeName() const;
  virtual bool isKindOf(const QELAXTypeName& type) const;
  virtual void read(QELAXObjReader& reader, QELAX_ENV_DECL);
  virtual void postRead(QELAXObjReader& reader, QELAX_ENV_DECL);
  virtual void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
  virtual void reset(QELAX_ENV_DECL);
  virtual QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const;

  static int32_t rootClassLevel() { return QELAXMemberKey::rootClassLevel(); }
  static int32_t classLevel();
  static const QELAXMemberKey& rootLastMemberKey() { return QELAXMemberKey::rootLastMemberKey(); }
  static const QELAXMemberKey& lastMemberKey() { return rootLastMemberKey(); }
  static const QELAXTypeName& classTypeName();
  static void factory(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL);
};

// ---------------------------------------------------------------------------
// Typed creation helpers
// ---------------------------------------------------------------------------

template <class T>
QELAXObjPtr<T> typedNewInstance(const T& object, QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXObject> made = object.newInstance(QELAX_ENV);
  QELAXObjPtr<T> result;
  result.reset(static_cast<T*>(made.release()));
  return result;
}

template <class T>
QELAXObjPtr<T> cloneObject(const T& object, QELAX_ENV_DECL) {
  QELAXObjPtr<T> result = typedNewInstance<T>(object, QELAX_ENV);
  result->copyFrom(&object, QELAX_ENV);
  return result;
}

// ---------------------------------------------------------------------------
// Declaration macros (see the example at the top of this file)
// ---------------------------------------------------------------------------

#define QELAX_CLASS_COMMON_DECLARE_(Self, Parent)                                     \
 public:                                                                              \
  typedef Parent QELAXParent;                                                         \
  typedef Self QELAXSelf;                                                             \
  static int32_t classLevel();                                                        \
  static const QELAXMemberKey& parentLastMemberKey() { return Parent::lastMemberKey(); } \
  static const QELAXMemberKey& lastMemberKey();                                       \
  static const QELAXTypeName& classTypeName();                                        \
  const QELAXTypeName& typeName() const override { return Self::classTypeName(); }    \
  bool isKindOf(const QELAXTypeName& type) const override {                           \
    return type.sameType(Self::classTypeName()) || Parent::isKindOf(type);            \
  }                                                                                   \
  uint32_t objectSize() const override { return static_cast<uint32_t>(sizeof(Self)); }

// A concrete class: registered with a factory, has newInstance.
#define QELAX_OBJECT_DECLARE(Self, Parent)                                \
  QELAX_CLASS_COMMON_DECLARE_(Self, Parent)                               \
  QELAXObjPtr<QELAXObject> newInstance(QELAX_ENV_DECL) const override;    \
  static void factory(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL);

// An abstract class: registered with a null factory; its concrete
// subclasses provide newInstance.
#define QELAX_ABSTRACT_OBJECT_DECLARE(Self, Parent) QELAX_CLASS_COMMON_DECLARE_(Self, Parent)

// copyFrom and transferFrom: the parent's step, then the class's
// copyFromPrimitive(const Self&, env) / transferFromPrimitive(Self&, env).
// The other object must be of this class (or derived); a null other does
// nothing.
#define QELAX_CHAIN_COPY(Self)                                                    \
 public:                                                                          \
  void copyFrom(const QELAXObject* other, QELAX_ENV_DECL) override {              \
    QELAXParent::copyFrom(other, QELAX_ENV);                                      \
    if (other != nullptr) copyFromPrimitive(static_cast<const Self&>(*other), QELAX_ENV); \
  }
#define QELAX_CHAIN_TRANSFER(Self)                                                \
 public:                                                                          \
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override {                \
    QELAXParent::transferFrom(other, QELAX_ENV);                                  \
    if (other != nullptr) transferFromPrimitive(static_cast<Self&>(*other), QELAX_ENV); \
  }
#define QELAX_CHAIN_COPY_TRANSFER(Self) QELAX_CHAIN_COPY(Self) QELAX_CHAIN_TRANSFER(Self)

// read / postRead / write: the parent's step, then readPrimitive(reader,
// env) / postReadPrimitive(reader, env) / writePrimitive(writer, env) const.
#define QELAX_CHAIN_READ(Self)                                   \
 public:                                                         \
  void read(QELAXObjReader& reader, QELAX_ENV_DECL) override {   \
    QELAXParent::read(reader, QELAX_ENV);                        \
    readPrimitive(reader, QELAX_ENV);                            \
  }
#define QELAX_CHAIN_POSTREAD(Self)                                   \
 public:                                                             \
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL) override {   \
    QELAXParent::postRead(reader, QELAX_ENV);                        \
    postReadPrimitive(reader, QELAX_ENV);                            \
  }
#define QELAX_CHAIN_WRITE(Self)                                          \
 public:                                                                 \
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const override {    \
    QELAXParent::write(writer, QELAX_ENV);                               \
    writePrimitive(writer, QELAX_ENV);                                   \
  }
#define QELAX_CHAIN_READ_WRITE(Self) \
  QELAX_CHAIN_READ(Self) QELAX_CHAIN_POSTREAD(Self) QELAX_CHAIN_WRITE(Self)

// One static key accessor per serialized member: <member>Key().
#define QELAX_MEMBER_KEY(member) static const QELAXMemberKey& member##Key();

// A serializable record without the object base: class level 1, its keys
// chained after EndArray.
#define QELAX_RECORD_DECLARE()                                                         \
  static int32_t classLevel() { return QELAXMemberKey::rootClassLevel() + 1; }         \
  static const QELAXMemberKey& parentLastMemberKey() {                                 \
    return QELAXMemberKey::rootLastMemberKey();                                        \
  }                                                                                    \
  static const QELAXMemberKey& lastMemberKey();

// ---------------------------------------------------------------------------
// Definition macros (source file)
// ---------------------------------------------------------------------------

#define QELAX_CLASS_LEVEL_IMPLEMENT_(Self)                              \
  int32_t Self::classLevel() {                                          \
    static const int32_t qelaxLevel = Self::QELAXParent::classLevel() + 1; \
    return qelaxLevel;                                                  \
  }

#define QELAX_OBJECT_IMPLEMENT(Self)                                               \
  QELAX_CLASS_LEVEL_IMPLEMENT_(Self)                                               \
  const QELAXTypeName& Self::classTypeName() {                                     \
    static QELAXTypeName qelaxRecord(#Self, &Self::factory);                       \
    return qelaxRecord;                                                            \
  }                                                                                \
  void Self::factory(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL) {              \
    QELAX_NEW_OBJECT(Self, out, QELAX_ENV);                                        \
  }                                                                                \
  QELAXObjPtr<QELAXObject> Self::newInstance(QELAX_ENV_DECL) const {               \
    QELAXObjPtr<QELAXObject> qelaxResult;                                          \
    QELAX_NEW_OBJECT(Self, qelaxResult, QELAX_ENV);                                \
    return qelaxResult;                                                            \
  }                                                                                \
  [[maybe_unused]] static const QELAXTypeName& qelaxTypeNameInit_##Self = Self::classTypeName();

#define QELAX_ABSTRACT_OBJECT_IMPLEMENT(Self)                                      \
  QELAX_CLASS_LEVEL_IMPLEMENT_(Self)                                               \
  const QELAXTypeName& Self::classTypeName() {                                     \
    static QELAXTypeName qelaxRecord(#Self, nullptr);                              \
    return qelaxRecord;                                                            \
  }                                                                                \
  [[maybe_unused]] static const QELAXTypeName& qelaxTypeNameInit_##Self = Self::classTypeName();

// The key of a member at its 1-based position among the class's own
// members, built on first use (and by a static initialiser).
#define QELAX_DEFINE_NAMED_MEMBER_KEY(Self, accessor, text, index)                  \
  const QELAXMemberKey& Self::accessor##Key() {                                     \
    static const QELAXMemberKey qelaxKey(text, Self::classLevel(), index,           \
                                         Self::parentLastMemberKey());              \
    return qelaxKey;                                                                \
  }                                                                                 \
  [[maybe_unused]] static const QELAXMemberKey& qelaxKeyInit_##Self##_##accessor =  \
      Self::accessor##Key();
#define QELAX_DEFINE_MEMBER_KEY(Self, member, index) \
  QELAX_DEFINE_NAMED_MEMBER_KEY(Self, member, #member, index)

#define QELAX_DEFINE_LAST_MEMBER_KEY(Self, member) \
  const QELAXMemberKey& Self::lastMemberKey() { return Self::member##Key(); }
#define QELAX_DEFINE_NO_MEMBER_KEYS(Self) \
  const QELAXMemberKey& Self::lastMemberKey() { return Self::parentLastMemberKey(); }

#endif
