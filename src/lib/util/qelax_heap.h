// Binary min-heaps of priority-queue elements, for keeping a fixed-size
// sample: the heap is a 1-based QELAXArray<T> whose size is the heap length,
// ordered by the elements' unsigned 32-bit ivPriority (the children of
// position i are 2i and 2i + 1). A caller that keeps the n elements of
// largest priority compares a candidate with the top and replaces the top
// only when the candidate's priority is larger.
//
// The elements are framework objects with the members ivValue and
// ivPriority: QELAXRealPQElement (a double) and QELAXStringPQElement (a
// symbol). They are moved within the heap by their transferFrom.
#ifndef QELAX_HEAP_H
#define QELAX_HEAP_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"
#include "qelax_object.h"
#include "qelax_ownptr.h"

// The serialization keys of the priority-queue elements (class level 1,
// chained after EndArray: ivValue code 7, ivPriority code 8).
struct QELAXPQElementKeys {
  static const QELAXMemberKey& ivValueKey();
  static const QELAXMemberKey& ivPriorityKey();
};

// The keys of the heap-sample record (class level 1); no record that uses
// them is written or read.
struct QELAXHeapSampleKeys {
  static const QELAXMemberKey& ivSampleHeapVecKey();
  static const QELAXMemberKey& ivSampleCapacityKey();
  static const QELAXMemberKey& ivCryptographicKeyKey();
};

class QELAXRealPQElement : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXRealPQElement, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXRealPQElement)
  QELAX_CHAIN_READ_WRITE(QELAXRealPQElement)

 public:
  QELAXRealPQElement() : ivValue(0.0), ivPriority(0) {}
  QELAXRealPQElement(double value, uint32_t priority) : ivValue(value), ivPriority(priority) {}

  static const QELAXMemberKey& ivValueKey() { return QELAXPQElementKeys::ivValueKey(); }
  static const QELAXMemberKey& ivPriorityKey() { return QELAXPQElementKeys::ivPriorityKey(); }

  void reset(QELAX_ENV_DECL) override;

  double ivValue;
  uint32_t ivPriority;

 private:
  void copyFromPrimitive(const QELAXRealPQElement& other, QELAX_ENV_DECL);
  void transferFromPrimitive(QELAXRealPQElement& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

class QELAXStringPQElement : public QELAXObject {
  QELAX_OBJECT_DECLARE(QELAXStringPQElement, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(QELAXStringPQElement)
  QELAX_CHAIN_READ_WRITE(QELAXStringPQElement)

 public:
  QELAXStringPQElement() : ivPriority(0) {}
  QELAXStringPQElement(const QELAXSymbol& value, uint32_t priority)
      : ivValue(value), ivPriority(priority) {}

  static const QELAXMemberKey& ivValueKey() { return QELAXPQElementKeys::ivValueKey(); }
  static const QELAXMemberKey& ivPriorityKey() { return QELAXPQElementKeys::ivPriorityKey(); }

  void reset(QELAX_ENV_DECL) override;

  QELAXSymbol ivValue;  // starts as the empty symbol
  uint32_t ivPriority;

 private:
  void copyFromPrimitive(const QELAXStringPQElement& other, QELAX_ENV_DECL);
  // Takes the other's text; the other is left with the empty symbol.
  void transferFromPrimitive(QELAXStringPQElement& other, QELAX_ENV_DECL);
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL);
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
};

// Replacing the top of an empty heap: the assertion "len > 0".
[[noreturn]] void qelaxHeapEmptyAssertion();

template <class T>
struct QELAXHeap {
  // Sinks x into the hole at position i of the heap a[1..n]: a child whose
  // priority is strictly below x's moves up (on equal children the left
  // one), and x is moved into the final hole.
  static void siftDown(QELAXArray<T>& a, int32_t i, int32_t n, T& x, QELAX_ENV_DECL) {
    for (;;) {
      int64_t c = 2 * int64_t(i);
      if (c > n) break;
      if (c < n && a[int32_t(c + 1)].ivPriority < a[int32_t(c)].ivPriority) ++c;
      if (!(a[int32_t(c)].ivPriority < x.ivPriority)) break;
      a[i].transferFrom(&a[int32_t(c)], QELAX_ENV);
      i = int32_t(c);
    }
    a[i].transferFrom(&x, QELAX_ENV);
  }

  // Replaces the top by a copy of x and restores the order; the former
  // top is lost.
  static void replaceTop(QELAXArray<T>& heap, const T& x, QELAX_ENV_DECL) {
    const int32_t len = heap.getSize();
    if (len < 1) qelaxHeapEmptyAssertion();
    QELAXLocal<T> local;
    local->copyFrom(&x, QELAX_ENV);
    try {
      siftDown(heap, 1, len, *local, QELAX_ENV);
    } catch (...) {
      local.reset(QELAX_ENV);
      throw;
    }
    local.reset(QELAX_ENV);
  }
};

#endif
