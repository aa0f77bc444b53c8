// The environment: the context object passed last to nearly every
// framework operation, and the process-wide memory accounting.
//
// An environment counts the bytes charged to it by live objects and
// containers, carries a memory limit, knows the thread that built it and
// whether it is active, and owns an auxiliary record (qelax_envtable.h)
// with the objects that classes keep per environment. A null environment
// variable is resolved by getCurrentEnv to the calling thread's active
// environment, else to the process-wide default environment, and the
// result is stored back into the caller's variable.
//
// Users: the owning pointers and holders (qelax_ownptr.h), every container,
// the object streams, and the run control, which keeps its environment in
// a QELAXEnvOwner.
#ifndef QELAX_ENV_H
#define QELAX_ENV_H

#include <cstdint>

#include "qelax_envdecl.h"

class QELAXObject;
class QELAXEnvAux;
class QELAXObjectSymbol;
class QELAXMemberKey;
class QELAXObjWriter;
class QELAXObjReader;
template <class T>
class QELAXObjPtr;

// A factory: stores a new default object of its class in the output
// owning pointer, charging it to the environment. Type names and the
// per-environment class objects use the same signature.
typedef void (*QELAXFactoryFunc)(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL);

// Bytes of memory that belongs to no environment: the type registry, XaRay
// arrays given no counter, the environments' auxiliary records.
extern int32_t qelaxGlobalAllocatedBytes;

// The limit every new environment starts with (one byte under 256 MiB).
extern const int64_t qelaxDefaultMemoryLimit;

// The owning pointer of an environment's auxiliary record. The record is
// not a framework object: it is freed by its own destructor and a plain
// delete, without environment accounting (its creators charge it to
// qelaxGlobalAllocatedBytes, the environment's destructor uncharges it).
template <>
class QELAXObjPtr<QELAXEnvAux> {
 public:
  QELAXObjPtr() : ivPtr(nullptr) {}
  QELAXObjPtr(QELAXObjPtr&& other) noexcept : ivPtr(other.ivPtr) { other.ivPtr = nullptr; }
  QELAXObjPtr& operator=(QELAXObjPtr&& other) {
    if (this != &other) reset(other.release());
    return *this;
  }
  QELAXObjPtr(const QELAXObjPtr&) = delete;
  QELAXObjPtr& operator=(const QELAXObjPtr&) = delete;
  ~QELAXObjPtr() { reset(); }

  QELAXEnvAux* get() const { return ivPtr; }
  QELAXEnvAux* operator->() const { return ivPtr; }
  QELAXEnvAux& operator*() const { return *ivPtr; }
  QELAXEnvAux* release() {
    QELAXEnvAux* p = ivPtr;
    ivPtr = nullptr;
    return p;
  }
  // Deletes the held record (if any).
  void reset() { reset(nullptr); }
  // Holds p, deleting the held record unless it is p itself.
  void reset(QELAXEnvAux* p);
  void transferFrom(QELAXObjPtr& other) { reset(other.release()); }

 private:
  QELAXEnvAux* ivPtr;
};

class QELAXEnv {
 public:
  QELAXEnv();
  ~QELAXEnv();
  QELAXEnv(const QELAXEnv&) = delete;
  QELAXEnv& operator=(const QELAXEnv&) = delete;

  // Registers env under its thread id and marks it active; leaves the
  // default environment alone. Returns env.
  static QELAXEnv* activate(QELAXEnv* env);
  // Marks env inactive; its table entry stays. Returns env.
  static QELAXEnv* deactivate(QELAXEnv* env);

  bool isActive() const { return ivActive != 0; }
  bool isDefaultEnv() const;

  // Serialization of the member layer: the keyword ivAuxPtr, then the
  // auxiliary record (its stream form is declared in qelax_envtable.h).
  // read consumes the member only when the pending token is ivAuxPtr.
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
  void read(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postRead(QELAXObjReader& reader, QELAX_ENV_DECL);

  static int32_t classLevel();
  static const QELAXMemberKey& parentLastMemberKey();
  static const QELAXMemberKey& ivAuxPtrKey();
  static const QELAXMemberKey& lastMemberKey() { return ivAuxPtrKey(); }

  QELAXObjPtr<QELAXEnvAux> ivAuxPtr;
  int64_t ivAllocatedBytes;
  int64_t ivMemoryLimit;
  int32_t ivThreadId;
  int32_t ivActive;
};

// Resolution. getCurrentEnv returns env when it is non-null and active;
// else the calling thread's active registered environment, else the
// default one, and stores that result into env.
QELAXEnv* getCurrentEnv(QELAX_ENV_DECL);
QELAXEnv* getDefaultEnv();
bool isCurrentEnv(QELAX_ENV_DECL);

// Accounting. A null env is resolved (and written back); a non-null one is
// used as passed, active or not.
inline QELAXEnv* qelaxAccountingEnv(QELAX_ENV_DECL) {
  return QELAX_ENV != nullptr ? QELAX_ENV : getCurrentEnv(QELAX_ENV);
}
inline void addAllocatedBytes(int64_t bytes, QELAX_ENV_DECL) {
  qelaxAccountingEnv(QELAX_ENV)->ivAllocatedBytes += bytes;
}
inline void subtractAllocatedBytes(int64_t bytes, QELAX_ENV_DECL) {
  qelaxAccountingEnv(QELAX_ENV)->ivAllocatedBytes -= bytes;
}
inline int64_t getAllocatedBytes(QELAX_ENV_DECL) {
  return qelaxAccountingEnv(QELAX_ENV)->ivAllocatedBytes;
}
inline int64_t getMemoryLimit(QELAX_ENV_DECL) { return qelaxAccountingEnv(QELAX_ENV)->ivMemoryLimit; }
inline QELAXEnv* setMemoryLimit(int64_t limit, QELAX_ENV_DECL) {
  QELAXEnv* e = qelaxAccountingEnv(QELAX_ENV);
  e->ivMemoryLimit = limit;
  return e;
}
inline bool isMemoryLimitExceeded(QELAX_ENV_DECL) {
  QELAXEnv* e = qelaxAccountingEnv(QELAX_ENV);
  return e->ivAllocatedBytes > e->ivMemoryLimit;
}
// Bytes of every registered environment plus the default environment's
// (which also holds what destroyed environments left behind). No lock.
int64_t getTotalAllocatedBytes();

// Per-environment class objects. Both resolve env when it is null or
// inactive, and create the object with the factory on first request.
QELAXObject* getEnvClassVars(QELAXFactoryFunc factory, QELAX_ENV_DECL);
QELAXObject* getClassAuxObject(const QELAXObjectSymbol& classKey, QELAXFactoryFunc factory,
                               QELAX_ENV_DECL);

// Holds one heap environment (the run control keeps its run's environment
// in one). Replacing or destroying the held environment deletes it.
class QELAXEnvOwner {
 public:
  QELAXEnvOwner() : ivEnv(nullptr) {}
  explicit QELAXEnvOwner(QELAXEnv* env) : ivEnv(env) {}
  ~QELAXEnvOwner();
  QELAXEnvOwner(const QELAXEnvOwner&) = delete;
  QELAXEnvOwner& operator=(QELAXEnvOwner& other);

  // Builds a new environment, then deletes the held one; returns the new.
  QELAXEnv* renew();
  void reset(QELAXEnv* env);
  QELAXEnv* get() const { return ivEnv; }

 private:
  QELAXEnv* ivEnv;
};

#endif
