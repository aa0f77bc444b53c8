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
//
// heapify and heapSort (with a caller's order) serve the sampling and
// sorting of the field distributions; heapSort works on any array of
// framework objects.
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
  // The heap order of the sample heaps: x belongs below y when its priority
  // is larger (unsigned), so the smallest priority is on top.
  struct PriorityAfter {
    bool operator()(const T& x, const T& y) const { return y.ivPriority < x.ivPriority; }
  };

  // Sinks x into the hole at position i of the heap a[1..n] under the order
  // `after` (after(x, y): x belongs below y): the child that belongs higher
  // moves up while x belongs below it (of two children the right one only
  // when the left belongs below it), and x is moved into the final hole.
  // Elements move with their transferFrom.
  template <class After>
  static void siftDown(QELAXArray<T>& a, int32_t i, int32_t n, T& x, After after,
                       QELAX_ENV_DECL) {
    for (;;) {
      int64_t c = 2 * int64_t(i);
      if (c > n) break;
      if (c < n && after(a[int32_t(c)], a[int32_t(c + 1)])) ++c;
      if (!after(x, a[int32_t(c)])) break;
      a[i].transferFrom(&a[int32_t(c)], QELAX_ENV);
      i = int32_t(c);
    }
    a[i].transferFrom(&x, QELAX_ENV);
  }

  // The same on priorities: a child whose priority is strictly below x's
  // moves up (on equal children the left one).
  static void siftDown(QELAXArray<T>& a, int32_t i, int32_t n, T& x, QELAX_ENV_DECL) {
    siftDown(a, i, n, x, PriorityAfter(), QELAX_ENV);
  }

  // Turns cells 1..n into a heap on priority: from cell (n + 1) / 2 down to
  // cell 1, each element is taken out and sifted down within 1..n.
  static void heapify(QELAXArray<T>& a, int32_t n, QELAX_ENV_DECL) {
    if (n <= 1) return;
    QELAXLocal<T> t;
    try {
      for (int32_t i = (n + 1) / 2; i >= 1; --i) {
        t->transferFrom(&a[i], QELAX_ENV);
        siftDown(a, i, n, *t, QELAX_ENV);
      }
    } catch (...) {
      t.reset(QELAX_ENV);
      throw;
    }
    t.reset(QELAX_ENV);
  }

  // Sorts cells 1..n in place so that no element is followed by one it
  // belongs below (`after` true): builds the heap from the middle down,
  // then repeatedly moves the top behind the shrinking heap and sifts the
  // displaced last element down. Not stable; the exact steps fix the order
  // of equal elements, which callers rely on.
  template <class After>
  static void heapSort(QELAXArray<T>& a, int32_t n, After after, QELAX_ENV_DECL) {
    if (n <= 1) return;
    QELAXLocal<T> t;
    try {
      for (int32_t j = (n + 1) / 2; j >= 1; --j) {
        t->transferFrom(&a[j], QELAX_ENV);
        siftDown(a, j, n, *t, after, QELAX_ENV);
      }
      for (int32_t m = n; m >= 2; --m) {
        t->transferFrom(&a[m], QELAX_ENV);
        a[m].transferFrom(&a[1], QELAX_ENV);
        siftDown(a, 1, m - 1, *t, after, QELAX_ENV);
      }
    } catch (...) {
      t.reset(QELAX_ENV);
      throw;
    }
    t.reset(QELAX_ENV);
  }

  // The whole array.
  template <class After>
  static void heapSort(QELAXArray<T>& a, After after, QELAX_ENV_DECL) {
    heapSort(a, a.getSize(), after, QELAX_ENV);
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
