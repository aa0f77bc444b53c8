// The environment's two helpers: the process-wide look-up table from thread
// ids to registered environments, and the auxiliary record each
// environment owns.
//
// The look-up table is a key-value XAsh table (thread id -> environment,
// not owned) guarded by qelaxEnvLookUpTableLock in put, remove and find;
// its storage is charged to qelaxGlobalAllocatedBytes. A thread's entry is
// removed only by the destruction of the environment it maps to.
//
// The auxiliary record holds the objects that classes keep per environment
// (a keyed table from class keys to owned objects, charged to the
// environment) and the one class-variables object. It is the whole
// serialized content of an environment: the record's stream format is
// written and read by qelaxWrite / qelaxRead of QELAXObjPtr<QELAXEnvAux>,
// declared here and defined with the object streams.
//
// Users: qelax_env.cpp (resolution, per-class objects), the object streams.
#ifndef QELAX_ENVTABLE_H
#define QELAX_ENVTABLE_H

#include <cstdint>

#include "qelax_env.h"
#include "qelax_hashtable.h"
#include "qelax_object.h"
#include "qelax_typename.h"
#include "qelax_xash.h"

class QELAXEnvLookUpTable : public QELAXKeyValueXAshTable<int32_t, QELAXEnv*> {
 public:
  QELAXEnvLookUpTable() {}
  // Frees the storage (charged to the global counter).
  ~QELAXEnvLookUpTable();

  // Maps env's thread id to env (an earlier entry of that thread gets the
  // new value); nothing for null or the default environment.
  void put(QELAXEnv* env);
  // Removes env's thread entry only when it maps to env itself.
  void remove(QELAXEnv* env);
  // The environment registered for the thread, or null.
  QELAXEnv* find(int32_t threadId);
  // Sum of the allocated bytes of the registered environments; no lock.
  int64_t sumAllocatedBytes() const;
};

// The process's table, built on first use and destroyed at exit.
QELAXEnvLookUpTable* getEnvLookUpTable();

// The per-class objects of one environment.
typedef QELAXKeyValueHashTable<QELAXObjectSymbol, QELAXObjPtr<QELAXObject>> QELAXEnvClassTable;

class QELAXEnvAux {
 public:
  QELAXEnvAux() {}
  // Frees what is left with accounting on the calling thread's resolved
  // environment (the environment's destructor has emptied it already).
  ~QELAXEnvAux();
  QELAXEnvAux(const QELAXEnvAux&) = delete;
  QELAXEnvAux& operator=(const QELAXEnvAux&) = delete;

  // Empties the per-class table and frees the class-variables object, with
  // accounting on env.
  void reset(QELAX_ENV_DECL);
  // Frees every per-class object and the table's storage, with accounting
  // on env.
  void emptyTable(QELAX_ENV_DECL);
  // Frees the class-variables object with accounting on env.
  void freeClassVars(QELAX_ENV_DECL);

  // Member key of the record (class level 1, index 1, code 7).
  static int32_t classLevel() { return QELAXMemberKey::rootClassLevel() + 1; }
  static const QELAXMemberKey& parentLastMemberKey() { return QELAXMemberKey::rootLastMemberKey(); }
  static const QELAXMemberKey& ivHashTableKey();
  static const QELAXMemberKey& lastMemberKey() { return ivHashTableKey(); }

  QELAXEnvClassTable ivHashTable;
  QELAXObjPtr<QELAXObject> ivClassVarsPtr;
};

// The record's stream form (written after the member keyword ivAuxPtr of
// an environment): an object-type token "QELAXEnvAux", the keyword
// ivHashTable and the table body of (key, value) pairs, EndObject; a null
// record is an object-type token with the empty name. Reading an empty
// name leaves the record untouched; the first pair read replaces the whole
// previous content. Defined with the object streams.
void qelaxWrite(QELAXObjWriter& writer, const QELAXObjPtr<QELAXEnvAux>& record, QELAX_ENV_DECL);
void qelaxRead(QELAXObjReader& reader, QELAXObjPtr<QELAXEnvAux>& record, QELAX_ENV_DECL);

#endif
