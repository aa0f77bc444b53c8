// Out-of-line parts of the framework hash table: its serialization keys,
// the size assertion and the stream form of symbol tables.
#include "qelax_hashtable.h"

#include "qelax_error.h"
#include "qelax_memberkey.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

// Keys of records without a framework base: class level 1, chained after
// EndArray; each built on first use and destroyed at exit.
#define QELAX_TABLE_KEY(name, index)                                              \
  static const QELAXMemberKey key(name, QELAXMemberKey::rootClassLevel() + 1, index, \
                                  QELAXMemberKey::rootLastMemberKey());           \
  return key

const QELAXMemberKey& QELAXHashTableKeys::ivObjectTableKey() {
  QELAX_TABLE_KEY("ivObjectTable", 1);
}

const QELAXMemberKey& QELAXHashTableKeys::keyKey() {
  QELAX_TABLE_KEY("key", 1);
}

const QELAXMemberKey& QELAXHashTableKeys::valueKey() {
  QELAX_TABLE_KEY("value", 2);
}

void qelaxHashTableTooLarge() {
  qelaxSimulatedErrorFlag = false;
  assertFailed("oldHTable.getSize() < 0x40000000L", "src/lib/util/qelax_hashtable", 453, "");
}

// Only the keys are written; the slots follow from them.
template <>
void QELAXHashTable<QELAXSymbol>::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  writer.incDepth();
  writer.writeBeginObject(QELAX_ENV);
  writer.writeKeyword(QELAXHashTableKeys::ivObjectTableKey(), QELAX_ENV);
  qelaxWrite(writer, ivObjectTable, QELAX_ENV);
  writer.writeKeyword(QELAX_KWD(EndObject), QELAX_ENV);
  writer.decDepth();
}

template <>
void QELAXHashTable<QELAXSymbol>::read(QELAXObjReader& reader, QELAX_ENV_DECL) {
  reader.readBeginObject(QELAX_ENV);
  readBody(reader, QELAX_ENV);
}

// The key array replaces the keys; the slots are rebuilt from it, so every
// key keeps its index.
template <>
void QELAXHashTable<QELAXSymbol>::readBody(QELAXObjReader& reader, QELAX_ENV_DECL) {
  reader.incDepth();
  reader.setState(QELAXObjReader::kNoToken);
  while (!reader.keywordMatches(QELAX_KWD(EndObject), QELAX_ENV)) {
    if (reader.keywordMatches(QELAXHashTableKeys::ivObjectTableKey(), QELAX_ENV)) {
      qelaxRead(reader, ivObjectTable, QELAX_ENV);
    } else {
      reader.reportKeywordMismatch(QELAX_ENV);
      if (reader.getState() == QELAXObjReader::kEndOfInput) break;
    }
    reader.setState(QELAXObjReader::kNoToken);
  }
  rebuildIndex(QELAX_ENV);
  reader.decDepth();
}

void qelaxWrite(QELAXObjWriter& writer, const QELAXHashTable<QELAXSymbol>& table, QELAX_ENV_DECL) {
  table.write(writer, QELAX_ENV);
}

void qelaxRead(QELAXObjReader& reader, QELAXHashTable<QELAXSymbol>& table, QELAX_ENV_DECL) {
  table.read(reader, QELAX_ENV);
}
