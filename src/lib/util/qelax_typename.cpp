/*
 * Gives framework class names small integer indexes and finds the class record, and through it the
 * factory, for a name. Constructing a record copies its name into a helper object, numbers the
 * name in a hash table and puts the record's address in a parallel array at that index. Look-ups
 * go the same way, from characters to index to record, and yield 0 or null once the tables are
 * gone. The code also holds the zero-terminated string used as table key and the hashed class key
 * with its serialization.
 */
#include "qelax_typename.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "qelax_error.h"
#include "qelax_object.h"
#include "qelax_objio.h"

// ---------------------------------------------------------------------------
// The registry tables
// ---------------------------------------------------------------------------
//
// Both tables live in static storage, built by whichever comes first: a
// record's registration, a look-up, or this file's static initialiser.
// They are destroyed by an exit handler registered when they are built, so
// every record built later is destroyed (and unregistered) before them; a
// record that outlives them finds them gone and leaves them alone.

namespace {

typedef QELAXObjectIndexXAshTable<QELAXTypeNameString> NameTable;
typedef QELAXXaRay<QELAXTypeName*, 1> RecordTable;

alignas(NameTable) unsigned char gNameTableStorage[sizeof(NameTable)];
alignas(RecordTable) unsigned char gRecordTableStorage[sizeof(RecordTable)];
// Null is a constant initialiser, in force before dynamic initialisers run, so tables built early
// by another file's static record are not overwritten here.
NameTable* gNameTable = nullptr;
RecordTable* gRecordTable = nullptr;
bool gRegistryGone = false;

void destroyRegistry() {
  // Set before the tables come down, so that buildRegistry refuses to build them again; from then
  // on nameTable and recordTable return null and callers must test for it.
  gRegistryGone = true;
  if (gRecordTable != nullptr) {
    gRecordTable->~RecordTable();
    gRecordTable = nullptr;
  }
  if (gNameTable != nullptr) {
    int32_t* counter = nullptr;
    gNameTable->freeStorage(counter);
    gNameTable->~NameTable();
    gNameTable = nullptr;
  }
}

void buildRegistry() {
  if (gNameTable != nullptr || gRegistryGone) return;
  gNameTable = new (gNameTableStorage) NameTable();
  gRecordTable = new (gRecordTableStorage) RecordTable();
  std::atexit(destroyRegistry);
}

NameTable* nameTable() {
  buildRegistry();
  return gNameTable;
}

RecordTable* recordTable() {
  buildRegistry();
  return gRecordTable;
}

[[maybe_unused]] const bool gRegistryInit = (buildRegistry(), true);

// Index of a name's characters, 0 when absent or empty.
int32_t indexOfChars(const char* chars, int32_t length) {
  // Also keeps a null pointer of length 0 away from memcpy. Real indexes start at 1, which leaves
  // 0 free to mean no name.
  if (length <= 0) return 0;
  NameTable* table = nameTable();
  if (table == nullptr) return 0;
  QELAXTypeNameString key;
  key.setSize(length);
  std::memcpy(key.chars(), chars, static_cast<size_t>(length));
  // The seed 0 must match the one in transferString, where the stored hash is made; with different
  // seeds a registered name would not be found.
  return table->getIndex(key, hashBytes(chars, static_cast<size_t>(length), 0));
}

}  // namespace

// ---------------------------------------------------------------------------
// QELAXTypeNameString
// ---------------------------------------------------------------------------

QELAXTypeNameString::QELAXTypeNameString(const char* text) { copyFrom(text); }

// Sizes the array to n + 1 to make room for the terminator, then drops back to n; the capacity
// stays. From an empty string, n = 4 gives capacity 5 and size 4. With n = 0 one cell remains, so
// chars() is an empty text, not null. A negative n changes nothing.
void QELAXTypeNameString::setSize(int32_t n, int32_t*& counter, Loc loc) {
  if (n < 0) return;
  ivChars.setSize(n + 1, counter, loc);
  ivChars[n] = '\0';
  ivChars.setSize(n, counter, loc);
}

void QELAXTypeNameString::copyFrom(const char* text, int32_t*& counter, Loc loc) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length == 0) {
    // Null or empty text frees the storage, so chars() becomes null here, unlike after setSize(0).
    reset(counter, loc);
    return;
  }
  const int32_t n = static_cast<int32_t>(length);
  ivChars.setSize(n + 1, counter, loc);
  std::memcpy(ivChars.data(), text, length);
  ivChars[n] = '\0';
  ivChars.setSize(n, counter, loc);
}

void QELAXTypeNameString::copyFrom(const QELAXTypeNameString& other, int32_t*& counter, Loc loc) {
  if (&other == this) return;
  ivChars.copyFrom(other.ivChars, counter, loc);
  // The array copy may allocate exactly as many cells as there are characters. Copying 5
  // characters into an empty string gives capacity 5, and this call raises it to 6 and writes the
  // terminator.
  setSize(size(), counter, loc);
}

void QELAXTypeNameString::transferFrom(QELAXTypeNameString& other, int32_t*& counter, Loc loc) {
  if (&other == this) return;
  ivChars.transferFrom(other.ivChars, counter, loc);
  setSize(size(), counter, loc);
}

void QELAXTypeNameString::append(char c, int32_t*& counter, Loc loc) {
  ivChars.copyAppend(c, counter, loc);
  // The new character took the terminator's cell, so a terminator is written after it. Appending
  // two characters to an empty string leaves capacity 2, then 3.
  setSize(size(), counter, loc);
}

bool QELAXTypeNameString::operator==(const QELAXTypeNameString& other) const {
  const int32_t n = size();
  if (n != other.size()) return false;
  // Two empty strings are equal whether or not they hold storage; memcmp must not see their null
  // pointers.
  if (n == 0) return true;
  return std::memcmp(chars(), other.chars(), static_cast<size_t>(n)) == 0;
}

std::ostream& operator<<(std::ostream& out, const QELAXTypeNameString& s) {
  if (s.size() > 0) out.write(s.chars(), s.size());
  return out;
}

std::istream& operator>>(std::istream& in, QELAXTypeNameString& s) {
  if (in.fail()) return in;
  int c = in.get();
  while (c != std::char_traits<char>::eof() && std::isspace(c)) c = in.get();
  if (c == std::char_traits<char>::eof()) {
    // Only white space was left: the string stays as it was; the stream
    // is left at its end, as a word reader's would be.
    return in;
  }
  // The old text is dropped only once a word has begun. The white-space character that ends the
  // word is consumed as well.
  s.reset();
  while (c != std::char_traits<char>::eof() && !std::isspace(c)) {
    s.append(static_cast<char>(c));
    c = in.get();
  }
  // Reading the end of input sets failbit too. A word that ends there was still read, so only
  // eofbit is kept.
  if (c == std::char_traits<char>::eof()) in.clear(in.rdstate() & ~std::ios::failbit);
  return in;
}

// ---------------------------------------------------------------------------
// QELAXTypeNameAux
// ---------------------------------------------------------------------------

void QELAXTypeNameAux::transferString(QELAXTypeNameString& string, int32_t*& counter, Loc loc) {
  // The argument is left empty by this, so symbol and hash must be taken from ivName afterwards.
  ivName.transferFrom(string, counter, loc);
  ivSymbol = QELAXSymbol(ivName.chars());
  ivHash = hashBytes(ivName.chars(), static_cast<size_t>(ivName.size()), 0);
}

void QELAXTypeNameAux::loadTypeName(QELAXTypeName& record, int32_t*& counter, Loc loc) {
  QELAXTypeNameAux& aux = *record.ivAux;
  NameTable* names = nameTable();
  RecordTable* records = recordTable();
  if (names == nullptr || records == nullptr) return;  // registering during exit
  const int32_t index = names->copyPut(aux.ivName, aux.ivHash, counter, loc);
  // Cells added by the growth are zero-filled, so a null cell means that no record holds that
  // index.
  records->autoExtend(index, counter, loc);
  QELAXTypeName*& cell = (*records)[index];
  // A second record of a name already taken keeps the first in place.
  if (cell == nullptr) cell = &record;
  // A later record of the same name gets the index too, which is what makes sameType true for the
  // pair.
  record.setIndex(index);
}

int32_t QELAXTypeNameAux::getIndex(const AX2AscString& name) {
  return indexOfChars(name.c_str(), static_cast<int32_t>(name.length()));
}

QELAXTypeName* QELAXTypeNameAux::findTypeName(const AX2AscString& name) {
  return typeNameAt(getIndex(name));
}

QELAXTypeName* QELAXTypeNameAux::typeNameAt(int32_t index) {
  if (index < 1) return nullptr;
  RecordTable* records = recordTable();
  // An index within range can still yield null, when its record has been unregistered.
  if (records == nullptr || index > records->getSize()) return nullptr;
  return (*records)[index];
}

void QELAXTypeNameAux::unloadTypeName(QELAXTypeName& record) {
  // Tests the pointers directly instead of calling the accessors, so unregistering never builds
  // the tables.
  if (gRecordTable == nullptr || gNameTable == nullptr) return;
  if (gRecordTable->getCapacity() == 0 || gNameTable->slotCount() == 0) return;
  const int32_t index = record.index();
  if (index < 1 || index > gRecordTable->getSize()) return;
  // A duplicate record does not clear the first one's cell. The name itself stays numbered, so a
  // later record of that name can fill the cell again.
  if ((*gRecordTable)[index] == &record) (*gRecordTable)[index] = nullptr;
}

int32_t QELAXTypeNameAux::nameCount() {
  NameTable* names = nameTable();
  return names == nullptr ? 0 : names->keys().getSize();
}

// ---------------------------------------------------------------------------
// QELAXTypeName
// ---------------------------------------------------------------------------

QELAXTypeName::QELAXTypeName(const char* name, QELAXFactoryFunc factory)
    : ivName(name), ivFactoryFunc(factory), ivIndex(0), ivFactoryGiven(1), ivAux(nullptr) {
  registerRecord();
}

QELAXTypeName::QELAXTypeName(const char* name)
    : ivName(name), ivFactoryFunc(nullptr), ivIndex(0), ivFactoryGiven(0), ivAux(nullptr) {
  registerRecord();
}

void QELAXTypeName::registerRecord() {
  ivAux = new QELAXTypeNameAux();
  qelaxGlobalAllocatedBytes += static_cast<int32_t>(sizeof(QELAXTypeNameAux));
  try {
    // The arrays point a null counter at the global one when they first charge it.
    int32_t* counter = nullptr;
    QELAXSourceLocation here("src/lib/util/qelax_typename", __LINE__, "QELAXTypeName::QELAXTypeName",
                             qelaxCurrentLocation);
    QELAXTypeNameString name;
    name.copyFrom(ivName, counter, &here);
    ivAux->transferString(name, counter, &here);
    QELAXTypeNameAux::loadTypeName(*this, counter, &here);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the helper and its charge are undone
    // here. The table cell is written only after the steps that can throw, so it does not keep the
    // address of a failed record.
    qelaxGlobalAllocatedBytes -= static_cast<int32_t>(sizeof(QELAXTypeNameAux));
    delete ivAux;
    ivAux = nullptr;
    throw;
  }
}

QELAXTypeName::~QELAXTypeName() {
  if (ivAux == nullptr) return;
  // Must precede the deletion: a record still found by name would have its name read through
  // ivAux.
  QELAXTypeNameAux::unloadTypeName(*this);
  qelaxGlobalAllocatedBytes -= static_cast<int32_t>(sizeof(QELAXTypeNameAux));
  delete ivAux;
  ivAux = nullptr;
}

void QELAXTypeName::createObject(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL) const {
  if (ivFactoryFunc == nullptr) {
    qelaxSimulatedErrorFlag = false;
    assertFailed("ivFactoryFunc != 0", "src/lib/util/qelax_typename", 157, "");
  }
  ivFactoryFunc(out, QELAX_ENV);
}

const QELAXTypeName* QELAXTypeName::find(const AX2AscString& name) {
  return QELAXTypeNameAux::findTypeName(name);
}

int32_t QELAXTypeName::getIndex(const AX2AscString& name) { return QELAXTypeNameAux::getIndex(name); }

const QELAXTypeName* QELAXTypeName::typeNameAt(int32_t index) {
  return QELAXTypeNameAux::typeNameAt(index);
}

// This and the next two accessors read the registered copy through ivAux, while literalName
// returns the constructor's pointer.
const QELAXSymbol& QELAXTypeName::nameSymbol() const { return ivAux->ivSymbol; }

const char* QELAXTypeName::name() const { return ivAux->ivName.chars(); }

uint32_t QELAXTypeName::nameHash() const { return ivAux->ivHash; }

// ---------------------------------------------------------------------------
// QELAXObjectSymbol
// ---------------------------------------------------------------------------

QELAXObjectSymbol::QELAXObjectSymbol(const char* text) : ivString(text), ivHash(0) {
  recomputeHash();
}

void QELAXObjectSymbol::setText(const QELAXSymbol& text) {
  ivString = text;
  // Equality compares hashes first, so a stale hash would make equal texts differ.
  recomputeHash();
}

// A function-local static is built on first call, whichever file's initialiser makes it.
const QELAXMemberKey& QELAXObjectSymbol::ivStringKey() {
  static const QELAXMemberKey key("ivString", classLevel(), 1, parentLastMemberKey());
  return key;
}

[[maybe_unused]] static const QELAXMemberKey& qelaxKeyInit_QELAXObjectSymbol_ivString =
    QELAXObjectSymbol::ivStringKey();

void QELAXObjectSymbol::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  writer.writeKeyword(ivStringKey(), QELAX_ENV);
  writer.write(ivString, QELAX_ENV);
}

void QELAXObjectSymbol::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // With another keyword pending, nothing is taken and the text stays as it was.
  if (reader.keywordMatches(ivStringKey(), QELAX_ENV)) {
    reader.read(ivString, QELAX_ENV);
    reader.setState(QELAXObjReader::kNoToken);
  }
}

void QELAXObjectSymbol::postRead(QELAXObjReader&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // read fills ivString directly, bypassing setText, so the hash is out of step until this runs.
  recomputeHash();
}
