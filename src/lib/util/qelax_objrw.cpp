// The non-template parts of the read/write templates, and the stream form
// of an environment's auxiliary record (its per-class objects).
#include "qelax_objrw.h"

#include "qelax_envtable.h"

// Carries an environment's auxiliary record to and from a stream, nested as the templates nest
// owned objects, and ends reads that cannot go on. Writing emits the class table as pairs of key
// and value; reading appends the pairs and rebuilds the slot index once the body is complete.
// After each match the reader's state has to be cleared before the next key is tried.
void qelaxUnknownObjectType(QELAXObjReader& reader, const QELAXSymbol& name, QELAX_ENV_DECL) {
  reader.reportUnknownObjectType(name, QELAX_ENV);
  // Both readers stop in their report; a reader that returned must not go on.
  raiseFatalError(__FILE__, __LINE__, "");
}

void qelaxEndArrayExpected() {
  QELAX_ASSERT_FAILED_CAUSE("reader.keywordMatches (QELAX_KWD(EndArray), QELAX_ENV)",
                            "Syntax Error: EndArray keyword expected");
}

// ---------------------------------------------------------------------------
// The environment's auxiliary record
// ---------------------------------------------------------------------------

void qelaxWrite(QELAXObjWriter& writer, const QELAXObjPtr<QELAXEnvAux>& record, QELAX_ENV_DECL) {
  const QELAXEnvAux* aux = record.get();
  // Null writes just the empty type name; it opens no body, so no EndObject follows and the depth
  // is untouched.
  if (aux == nullptr) {
    writer.writeObjectType(AX2AscString(), QELAX_ENV);
    return;
  }
  writer.incDepth();
  writer.writeObjectType(AX2AscString("QELAXEnvAux"), QELAX_ENV);
  writer.writeKeyword(QELAXEnvAux::ivHashTableKey(), QELAX_ENV);
  writer.incDepth();
  writer.writeBeginObject(QELAX_ENV);
  const QELAXEnvClassTable& table = aux->ivHashTable;
  const int32_t slots = table.getSlotCount();
  // Pairs go out in slot order, which can differ from the order they were added in; each slot
  // gives the index of its key and value.
  for (int32_t slot = table.firstUsedSlot(); slot < slots; slot = table.nextUsedSlot(slot)) {
    const int32_t index = table.slotAt(slot).index;
    writer.writeKeyword(QELAXHashTableKeys::keyKey(), QELAX_ENV);
    qelaxWrite(writer, table.keyAt(index), QELAX_ENV);
    writer.writeKeyword(QELAXHashTableKeys::valueKey(), QELAX_ENV);
    qelaxWrite(writer, table.valueAt(index), QELAX_ENV);
  }
  // This EndObject closes the table; the next one closes the record.
  writer.writeKeyword(QELAX_KWD(EndObject), QELAX_ENV);
  writer.decDepth();
  writer.writeKeyword(QELAX_KWD(EndObject), QELAX_ENV);
  writer.decDepth();
}

namespace {

// The table body after its BeginObject: (key, value) pairs up to EndObject.
// The first pair replaces whatever the table held; after the body the slot
// index is rebuilt from the keys read.
void readClassTableBody(QELAXObjReader& reader, QELAXEnvAux& aux, QELAX_ENV_DECL) {
  QELAXEnvClassTable& table = aux.ivHashTable;
  reader.incDepth();
  bool pairsRead = false;
  reader.setState(QELAXObjReader::kNoToken);
  while (!reader.keywordMatches(QELAX_KWD(EndObject), QELAX_ENV)) {
    // Reached on the first token that is not EndObject, so an empty body keeps the old contents.
    // It relies on appendKey adding no slots: otherwise the second pair would wipe out the first.
    if (table.getSlotCount() > 0) aux.emptyTable(QELAX_ENV);
    if (reader.keywordMatches(QELAXHashTableKeys::keyKey(), QELAX_ENV)) {
      reader.setState(QELAXObjReader::kNoToken);
      QELAXObjectSymbol key;
      qelaxRead(reader, key, QELAX_ENV);
      const int32_t index = table.appendKey(key, QELAX_ENV);
      pairsRead = true;
      // The key's body ended by matching EndObject; left in that state, keywordMatches would
      // compare the value key with EndObject instead of reading a token.
      reader.setState(QELAXObjReader::kNoToken);
      if (!reader.keywordMatches(QELAXHashTableKeys::valueKey(), QELAX_ENV)) {
        printLocatedMessage("'value' keyword must follow 'key' keyword",
                            "src/lib/util/qelax_hashtable", 650, "");
        raiseFatalError("src/lib/util/qelax_hashtable", 650, "");
      }
      qelaxRead(reader, table.valueAt(index), QELAX_ENV);
    } else {
      reader.reportKeywordMismatch(QELAX_ENV);
    }
    reader.setState(QELAXObjReader::kNoToken);
  }
  if (pairsRead) table.rebuildIndex(QELAX_ENV);
  reader.decDepth();
}

}  // namespace

void qelaxRead(QELAXObjReader& reader, QELAXObjPtr<QELAXEnvAux>& record, QELAX_ENV_DECL) {
  QELAXSymbol name;
  reader.readObjectType(name, QELAX_ENV);
  // An empty name leaves the record as it is, while the template for owned objects frees the held
  // one.
  if (name.text.length() == 0) return;
  if (record.get() == nullptr) {
    record.reset(new QELAXEnvAux());
    qelaxGlobalAllocatedBytes += int32_t(sizeof(QELAXEnvAux));
  }
  if (record.get() == nullptr) {
    qelaxSimulatedErrorFlag = false;
    assertFailed("returnPtr.get() != 0", "src/lib/util/qelax_xenvaux", 82, "");
  }
  QELAXEnvAux& aux = *record;
  reader.incDepth();
  reader.setState(QELAXObjReader::kNoToken);
  while (!reader.keywordMatches(QELAX_KWD(EndObject), QELAX_ENV)) {
    if (reader.keywordMatches(QELAXEnvAux::ivHashTableKey(), QELAX_ENV)) {
      reader.setState(QELAXObjReader::kNoToken);
      reader.readBeginObject(QELAX_ENV);
      readClassTableBody(reader, aux, QELAX_ENV);
    } else {
      reader.reportKeywordMismatch(QELAX_ENV);
    }
    // The table body leaves its EndObject as the matched token; without this reset the loop test
    // would match it again and end the record early.
    reader.setState(QELAXObjReader::kNoToken);
  }
  reader.decDepth();
}
