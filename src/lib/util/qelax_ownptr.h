// Ownership of framework objects: the allocation holder QELAXOwnPtr, the
// owning pointer QELAXObjPtr and the by-value holder QELAXLocal.
//
// Every framework object lives on the heap with exactly one owner and its
// size charged to an environment while it lives. An allocation site makes a
// site holder, hands it the new object (adoptNew checks and charges it) and
// takes the object out again into a QELAXObjPtr:
//
//   QELAXOwnPtr<QELAXFoo> site(QELAX_ENV, __FILE__, __LINE__, "");
//   outPtr.reset(site.adoptNew(qelaxNewObject<QELAXFoo>()).release());
//
// (QELAX_NEW_OBJECT below spells exactly this.) Freeing an object is always:
// subtract its objectSize from the environment, call its reset with that
// environment, delete it, clear the pointer.
//
// Users: every class's factory and newInstance, owned members ("...Ptr"),
// the owning-pointer arrays, the object readers, the environment.
#ifndef QELAX_OWNPTR_H
#define QELAX_OWNPTR_H

#include <cstdint>
#include <new>
#include <utility>

#include "qelax_env.h"
#include "qelax_error.h"

// Allocates and default-constructs a T without the throwing operator new:
// a failed allocation gives null (which adoptNew reports), an exception of
// the constructor passes on with the storage given back.
template <class T>
inline T* qelaxNewObject() {
  return new (std::nothrow) T();
}

// "Cannot allocate object memory" at the holder's own location, then
// QELMemoryException.
[[noreturn]] void qelaxObjectAllocationFailed();

// The release steps on the environment variable V: size first, then the
// uncharge, the object's reset and its deleting destructor.
template <class T>
inline void qelaxReleaseObject(T*& object, QELAXEnv*& V) {
  const uint32_t n = object->objectSize();
  if (V == nullptr) V = getCurrentEnv(V);
  V->ivAllocatedBytes -= n;
  object->reset(V);
  delete object;
  object = nullptr;
}

template <class T>
class QELAXObjPtr;

// A new object of the concrete class of `object`, filled by copyFrom
// (qelax_object.h).
template <class T>
QELAXObjPtr<T> cloneObject(const T& object, QELAX_ENV_DECL);

// The allocation holder: lives for the span of one creation.
template <class T>
class QELAXOwnPtr {
 public:
  // A site holder: empty, with the site's environment and location.
  QELAXOwnPtr(QELAXEnv* env, const char* file, int32_t line, const char* function)
      : ivObject(nullptr), ivEnv(env), ivFile(file), ivLine(line), ivFunction(function) {}
  // A holder of object with the site's environment and location; no check,
  // no charge.
  QELAXOwnPtr(const QELAXOwnPtr& site, T* object)
      : ivObject(object),
        ivEnv(site.ivEnv),
        ivFile(site.ivFile),
        ivLine(site.ivLine),
        ivFunction(site.ivFunction) {}
  QELAXOwnPtr(QELAXOwnPtr&& other) noexcept
      : ivObject(other.ivObject),
        ivEnv(other.ivEnv),
        ivFile(other.ivFile),
        ivLine(other.ivLine),
        ivFunction(other.ivFunction) {
    other.ivObject = nullptr;
  }
  QELAXOwnPtr(const QELAXOwnPtr&) = delete;
  QELAXOwnPtr& operator=(const QELAXOwnPtr&) = delete;
  QELAXOwnPtr& operator=(QELAXOwnPtr&&) = delete;

  // A destroyed holder that still holds its object frees it and marks the
  // misuse; an empty one does nothing.
  ~QELAXOwnPtr() {
    if (ivObject == nullptr) return;
    QELAXSourceLocation scope;
    QELAXEnv* V = ivEnv;
    qelaxReleaseObject(ivObject, V);
    qelaxMisuseFlag = 1;
  }

  // Checks and charges a new object; returns a holder of it with this
  // site's environment (as given, possibly null) and location.
  QELAXOwnPtr adoptNew(T* object) const {
    QELAXSourceLocation scope;
    QELAXEnv* E = ivEnv;
    if (object == nullptr) qelaxObjectAllocationFailed();
    if (E == nullptr) E = getCurrentEnv(E);
    E->ivAllocatedBytes += static_cast<int64_t>(sizeof(T));
    return QELAXOwnPtr(*this, object);
  }

  T* get() const { return ivObject; }
  T* release() {
    T* p = ivObject;
    ivObject = nullptr;
    return p;
  }
  QELAXEnv* env() const { return ivEnv; }
  const char* file() const { return ivFile; }
  int32_t line() const { return ivLine; }
  const char* function() const { return ivFunction; }

 private:
  T* ivObject;
  QELAXEnv* ivEnv;
  const char* ivFile;
  int32_t ivLine;
  const char* ivFunction;
};

// The owning pointer: a single pointer that owns its object alone. Passing
// or returning it by value transfers ownership; it cannot be copied.
template <class T>
class QELAXObjPtr {
 public:
  QELAXObjPtr() : ivObject(nullptr) {}
  QELAXObjPtr(QELAXObjPtr&& other) noexcept : ivObject(other.release()) {}
  template <class U>
  QELAXObjPtr(QELAXObjPtr<U>&& other) noexcept : ivObject(other.release()) {}
  QELAXObjPtr(QELAXOwnPtr<T>&& holder) : ivObject(holder.release()) {}
  QELAXObjPtr(const QELAXObjPtr&) = delete;
  QELAXObjPtr& operator=(const QELAXObjPtr&) = delete;
  ~QELAXObjPtr() { reset(); }

  QELAXObjPtr& operator=(QELAXObjPtr&& other) {
    if (this != &other) reset(other.release());
    return *this;
  }
  template <class U>
  QELAXObjPtr& operator=(QELAXObjPtr<U>&& other) {
    reset(other.release());
    return *this;
  }
  QELAXObjPtr& operator=(QELAXOwnPtr<T>&& holder) {
    reset(holder.release());
    return *this;
  }

  T* get() const { return ivObject; }
  T* operator->() const { return ivObject; }
  T& operator*() const { return *ivObject; }
  T* release() {
    T* p = ivObject;
    ivObject = nullptr;
    return p;
  }

  // Frees the held object on the calling thread's current environment.
  void reset() {
    QELAXSourceLocation scope;
    if (ivObject != nullptr) {
      QELAXEnv* V = nullptr;
      qelaxReleaseObject(ivObject, V);
    }
  }
  // Frees the held object unless it is object itself, then holds object
  // (which its creating holder has charged already).
  void reset(T* object) {
    if (ivObject != nullptr && ivObject != object) {
      QELAXSourceLocation scope;
      QELAXEnv* V = nullptr;
      qelaxReleaseObject(ivObject, V);
    }
    ivObject = object;
  }
  // Frees the held object on the given environment.
  void reset(QELAX_ENV_DECL) {
    if (ivObject != nullptr) qelaxReleaseObject(ivObject, QELAX_ENV);
  }
  void reset(const char* /*file*/, int32_t /*line*/, const char* /*function*/, QELAX_ENV_DECL) {
    reset(QELAX_ENV);
  }

  // Makes this pointer hold an independent deep copy of other's object:
  // in place when both are of one class, else a clone of other's class.
  void copyFrom(const QELAXObjPtr& other, QELAX_ENV_DECL);
  // Frees the held object on the environment, then takes other's object.
  void transferFrom(QELAXObjPtr& other, QELAX_ENV_DECL) {
    if (ivObject != nullptr) qelaxReleaseObject(ivObject, QELAX_ENV);
    reset(other.release());
  }

 private:
  T* ivObject;
};

template <class T>
void QELAXObjPtr<T>::copyFrom(const QELAXObjPtr& other, QELAX_ENV_DECL) {
  if (other.ivObject == nullptr) {
    if (ivObject != nullptr) qelaxReleaseObject(ivObject, QELAX_ENV);
    return;
  }
  if (ivObject != nullptr) {
    if (ivObject->typeName().sameType(other.ivObject->typeName())) {
      ivObject->copyFrom(other.ivObject, QELAX_ENV);
      return;
    }
    qelaxReleaseObject(ivObject, QELAX_ENV);
  }
  QELAXSourceLocation scope;
  QELAXObjPtr clone = cloneObject<T>(*other.ivObject, QELAX_ENV);
  reset(clone.release());
}

// A framework object held by value, reset explicitly by its user before its
// scope ends. reset(env) runs the object's reset, then its destructor (the
// storage stays); the destructor alone runs only the object's destructor.
template <class T>
class QELAXLocal {
 public:
  QELAXLocal() : destroyed(0) { new (&ivObject) T(); }
  ~QELAXLocal() {
    if (destroyed == 0) {
      ivObject.~T();
      destroyed = 1;
    }
  }
  QELAXLocal(const QELAXLocal&) = delete;
  QELAXLocal& operator=(const QELAXLocal&) = delete;

  T* get() { return &ivObject; }
  const T* get() const { return &ivObject; }
  T* operator->() { return &ivObject; }
  const T* operator->() const { return &ivObject; }
  T& operator*() { return ivObject; }
  const T& operator*() const { return ivObject; }

  void reset(QELAX_ENV_DECL) {
    if (destroyed == 0) {
      ivObject.reset(QELAX_ENV);
      ivObject.~T();
      destroyed = 1;
    }
  }

  int32_t destroyed;

 private:
  union {
    T ivObject;
  };
};

// Creates a new default T at the calling site and stores it in the owning
// pointer `dest` (of T or a base of T), charged to the environment variable
// `env`. Expands to the holder sequence shown at the top of this file.
#define QELAX_NEW_OBJECT(T, dest, env)                                  \
  do {                                                                  \
    QELAXOwnPtr<T> qelaxSite_((env), __FILE__, __LINE__, "");           \
    (dest).reset(qelaxSite_.adoptNew(qelaxNewObject<T>()).release());   \
  } while (0)

#endif
