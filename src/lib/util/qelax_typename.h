// Type names, the type registry and class keys.
//
// Every framework class owns one static QELAXTypeName: its name, its
// factory (null for abstract classes) and the index the registry gives the
// name. Two records denote the same class exactly when their indexes are
// equal (sameType). The registry finds a record by name, so the object
// readers can create an object of a class they meet by name in a stream:
//
//   QELAXObjPtr<QELAXObject> obj;
//   if (const QELAXTypeName* t = QELAXTypeName::find("QELAXXMLTag")) t->createObject(obj, env);
//
// Records are made by the classes' static initialisers (or by their first
// use, whichever comes first) and registered at once; the registry's
// tables are made on first use too, so the order of static initialisation
// across files does not matter. A second record of a name that is already
// taken gets the same index and leaves the first record registered.
//
// QELAXObjectSymbol is the class key under which an environment keeps its
// per-class objects and an object reader its back pointers.
//
// The registry and its strings charge qelaxGlobalAllocatedBytes.
#ifndef QELAX_TYPENAME_H
#define QELAX_TYPENAME_H

#include <cstdint>
#include <iosfwd>

#include "qelax_ascstring.h"
#include "qelax_env.h"
#include "qelax_hash.h"
#include "qelax_memberkey.h"
#include "qelax_xash.h"

// A zero-terminated string over a 0-based XaRay: its capacity is at least
// its size + 1 while it holds storage; without storage its characters are
// null.
class QELAXTypeNameString {
 public:
  typedef const QELAXSourceLocation* Loc;

  QELAXTypeNameString() {}
  explicit QELAXTypeNameString(const char* text);
  ~QELAXTypeNameString() { reset(); }
  QELAXTypeNameString(const QELAXTypeNameString&) = delete;
  QELAXTypeNameString& operator=(const QELAXTypeNameString&) = delete;

  void copyFrom(const char* text, int32_t*& counter, Loc loc = nullptr);
  void copyFrom(const QELAXTypeNameString& other, int32_t*& counter, Loc loc = nullptr);
  void transferFrom(QELAXTypeNameString& other, int32_t*& counter, Loc loc = nullptr);
  void setSize(int32_t n, int32_t*& counter, Loc loc = nullptr);
  void append(char c, int32_t*& counter, Loc loc = nullptr);
  void reset(int32_t*& counter, Loc loc = nullptr) { ivChars.reset(counter, loc); }

  // The global-counter forms (also the cell operations of the key array).
  void copyFrom(const char* text) { int32_t* c = nullptr; copyFrom(text, c); }
  void copyFrom(const QELAXTypeNameString& other) { int32_t* c = nullptr; copyFrom(other, c); }
  void transferFrom(QELAXTypeNameString& other) { int32_t* c = nullptr; transferFrom(other, c); }
  void setSize(int32_t n) { int32_t* c = nullptr; setSize(n, c); }
  void append(char ch) { int32_t* c = nullptr; append(ch, c); }
  void reset() { int32_t* c = nullptr; reset(c); }

  int32_t size() const { return ivChars.getSize(); }
  // The characters, or null without storage.
  const char* chars() const { return ivChars.data(); }
  char* chars() { return ivChars.data(); }
  uint32_t hash() const { return hashBytes(chars(), static_cast<size_t>(size()), 0); }
  bool operator==(const QELAXTypeNameString& other) const;

 private:
  QELAXXaRay<char, 0> ivChars;
};

std::ostream& operator<<(std::ostream& out, const QELAXTypeNameString& s);
// Reads one white-space delimited word; leaves the string alone when only
// white space is left.
std::istream& operator>>(std::istream& in, QELAXTypeNameString& s);

inline uint32_t qelaxXAshKeyHash(const QELAXTypeNameString& key) { return key.hash(); }
inline bool qelaxXAshKeyEquals(const QELAXTypeNameString& a, const QELAXTypeNameString& b) {
  return a == b;
}

class QELAXTypeName;

// The registry's part of a type name: the name's characters, its symbol and
// hash; the registry tables are its statics.
class QELAXTypeNameAux {
 public:
  typedef const QELAXSourceLocation* Loc;

  QELAXTypeNameAux() : ivHash(0) {}

  void transferString(QELAXTypeNameString& string, int32_t*& counter, Loc loc = nullptr);
  static void loadTypeName(QELAXTypeName& record, int32_t*& counter, Loc loc = nullptr);
  static int32_t getIndex(const AX2AscString& name);
  static QELAXTypeName* findTypeName(const AX2AscString& name);
  static QELAXTypeName* typeNameAt(int32_t index);
  static void unloadTypeName(QELAXTypeName& record);
  // Number of names the registry has numbered (the highest index).
  static int32_t nameCount();

  QELAXTypeNameString ivName;
  QELAXSymbol ivSymbol;
  uint32_t ivHash;
};

class QELAXTypeName {
 public:
  // Fills the record and registers it. Every class uses this form
  // (abstract classes with a null factory).
  QELAXTypeName(const char* name, QELAXFactoryFunc factory);
  explicit QELAXTypeName(const char* name);
  ~QELAXTypeName();
  QELAXTypeName(const QELAXTypeName&) = delete;
  QELAXTypeName& operator=(const QELAXTypeName&) = delete;

  // Stores a new default object of the class in out (fatal for a class
  // without a factory).
  void createObject(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL) const;
  bool sameType(const QELAXTypeName& other) const { return ivIndex == other.ivIndex; }

  static const QELAXTypeName* find(const AX2AscString& name);
  static int32_t getIndex(const AX2AscString& name);
  static const QELAXTypeName* typeNameAt(int32_t index);

  const QELAXSymbol& nameSymbol() const;
  // The name's characters, or null.
  const char* name() const;
  uint32_t nameHash() const;
  int32_t index() const { return ivIndex; }
  void setIndex(int32_t index) { ivIndex = index; }
  QELAXFactoryFunc factory() const { return ivFactoryFunc; }
  // 1 when made by the constructor that takes a factory (even a null one).
  int32_t factoryGiven() const { return ivFactoryGiven; }
  bool isAbstract() const { return ivFactoryFunc == nullptr; }
  // The literal given to the constructor.
  const char* literalName() const { return ivName; }

 private:
  friend class QELAXTypeNameAux;
  void registerRecord();

  const char* ivName;
  QELAXFactoryFunc ivFactoryFunc;
  int32_t ivIndex;
  int32_t ivFactoryGiven;
  QELAXTypeNameAux* ivAux;
};

// The class key: a symbol with its stored hash. Classes declare static
// keys whose text is the static's own qualified name
// ("QELAXField::cvObjectSymbol").
class QELAXObjectSymbol {
 public:
  QELAXObjectSymbol() : ivHash(0) {}
  explicit QELAXObjectSymbol(const char* text);
  QELAXObjectSymbol(const QELAXObjectSymbol& other) : ivString(other.ivString), ivHash(other.ivHash) {}
  QELAXObjectSymbol& operator=(const QELAXObjectSymbol& other) {
    if (this != &other) {
      ivString = other.ivString;
      ivHash = other.ivHash;
    }
    return *this;
  }
  ~QELAXObjectSymbol() {
    ivHash = 0;
    ivString.text.release();
  }

  bool operator==(const QELAXObjectSymbol& other) const {
    return ivHash == other.ivHash && ivString.text == other.ivString.text;
  }
  bool operator!=(const QELAXObjectSymbol& other) const { return !(*this == other); }
  uint32_t hash() const { return ivHash; }
  uint32_t getHash() const { return ivHash; }
  const QELAXSymbol& symbol() const { return ivString; }
  const char* text() const { return ivString.text.c_str(); }
  // Sets the text and recomputes the hash.
  void setText(const QELAXSymbol& text);

  // Serialization as a record: one member ivString (code 7).
  static int32_t classLevel() { return QELAXMemberKey::rootClassLevel() + 1; }
  static const QELAXMemberKey& parentLastMemberKey() { return QELAXMemberKey::rootLastMemberKey(); }
  static const QELAXMemberKey& ivStringKey();
  static const QELAXMemberKey& lastMemberKey() { return ivStringKey(); }
  // The hash as the stored symbol gives it (cached, else computed).
  void recomputeHash() { ivHash = ivString.getHash(); }
  // Member layer: the keyword ivString and the text; reading takes the
  // pending ivString keyword and its text; postRead recomputes the hash.
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
  void read(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL);

  QELAXSymbol ivString;
  uint32_t ivHash;
};

#endif
