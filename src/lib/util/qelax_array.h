// QELAXArray: the framework's contiguous, growable array.
//
// Framework classes keep their variable-length members in it (fields of a
// data point, model inputs, bins, XML child tags ...), the hash tables and
// heaps keep their slots and keys in it, the object streams their byte
// buffers, the algorithms their numeric vectors. Every block of cells is
// charged to an environment (capacity x element size), so the bytes held by
// arrays count like those of objects; the array does not remember which
// environment, so owners empty their arrays with their own environment.
//
// QELAXArray<T, base>: base is the index of the first cell, 1 by default, 0
// for the 0-based variant (hash-table slots, character buffers). Growth by
// autoExtend multiplies the current capacity by 1.4142135623731 until the
// wanted size fits; the explicit sizing operations allocate exactly.
//
// What differs between element types is confined to four operations on runs
// of cells (construct, destroy, move, copy), chosen by the element's kind:
//   - plain numbers (arithmetic types, enums): zero-filled, moved with the
//     vacated cells zeroed, copied as bytes;
//   - typed pointers: null, moved with the source cleared; void pointers
//     keep the source on a move and are not cleared on destruction;
//   - records with an empty value (a type that declares
//     `typedef QELAXArrayEmptyRecordKind QELAXArrayElementKind;` and a
//     static `emptyValue()`), and zero records (QELAXArrayZeroRecordKind,
//     same members, also cleared on destruction);
//   - QELAXSymbol; classes derived from QELAXObject (moved and copied through
//     transferFrom / copyFrom, reset before destruction); QELAXObjPtr<T>
//     (the cell frees its object with accounting); nested QELAXArray;
//   - any other class: default construction, destructor, move and copy
//     assignment.
// A type can also name its kind explicitly with a member typedef
// QELAXArrayElementKind.
//
// Serialization of arrays is done by the object read/write templates
// (qelaxRead / qelaxWrite), not here.
#ifndef QELAX_ARRAY_H
#define QELAX_ARRAY_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "qelax_env.h"
#include "qelax_envdecl.h"
#include "qelax_error.h"
#include "qelax_support.h"

class QELAXObject;
class QELAXSymbol;
template <class T>
class QELAXObjPtr;
template <class T, int base>
class QELAXArray;

// ---------------------------------------------------------------------------
// Plain helpers
// ---------------------------------------------------------------------------

// Stores value into n consecutive cells (n <= 0 stores nothing).
template <class T>
inline void fillArray(T* cells, T value, int32_t n) {
  while (n >= 16) {
    cells[0] = value; cells[1] = value; cells[2] = value; cells[3] = value;
    cells[4] = value; cells[5] = value; cells[6] = value; cells[7] = value;
    cells[8] = value; cells[9] = value; cells[10] = value; cells[11] = value;
    cells[12] = value; cells[13] = value; cells[14] = value; cells[15] = value;
    cells += 16;
    n -= 16;
  }
  if (n >= 8) {
    cells[0] = value; cells[1] = value; cells[2] = value; cells[3] = value;
    cells[4] = value; cells[5] = value; cells[6] = value; cells[7] = value;
    cells += 8;
    n -= 8;
  }
  if (n >= 4) {
    cells[0] = value; cells[1] = value; cells[2] = value; cells[3] = value;
    cells += 4;
    n -= 4;
  }
  if (n >= 2) {
    cells[0] = value; cells[1] = value;
    cells += 2;
    n -= 2;
  }
  if (n >= 1) cells[0] = value;
}

// Overlap-safe move of n cells; the source cells that are not part of the
// target run become 0.
template <class T>
inline void moveArrayZeroFill(T* target, T* source, int32_t n) {
  if (n <= 0 || target == source) return;
  std::memmove(static_cast<void*>(target), static_cast<const void*>(source), sizeof(T) * size_t(n));
  if (target < source) {
    if (source < target + n) {
      int32_t k = int32_t(source - target);
      fillArray(target + n, T(0), k);
    } else {
      fillArray(source, T(0), n);
    }
  } else {
    if (target < source + n) {
      int32_t k = int32_t(target - source);
      fillArray(source, T(0), k);
    } else {
      fillArray(source, T(0), n);
    }
  }
}

// ---------------------------------------------------------------------------
// Element kinds
// ---------------------------------------------------------------------------

struct QELAXArrayPlainNumberKind {};
struct QELAXArrayClearedPointerKind {};
struct QELAXArrayPlainPointerKind {};
struct QELAXArrayEmptyRecordKind {};
struct QELAXArrayZeroRecordKind {};
struct QELAXArrayHashedStringKind {};
struct QELAXArrayFrameworkObjectKind {};
struct QELAXArrayOwningPointerKind {};
struct QELAXArrayNestedArrayKind {};
struct QELAXArrayValueClassKind {};

namespace qelax_array_detail {

template <class T, class = void>
struct HasDeclaredKind : std::false_type {};
template <class T>
struct HasDeclaredKind<T, std::void_t<typename T::QELAXArrayElementKind>> : std::true_type {};

template <class T>
struct IsOwningPointer : std::false_type {};
template <class U>
struct IsOwningPointer<QELAXObjPtr<U>> : std::true_type {};

template <class T>
struct IsNestedArray : std::false_type {};
template <class U, int b>
struct IsNestedArray<QELAXArray<U, b>> : std::true_type {};

template <class T, bool declared = HasDeclaredKind<T>::value>
struct DeducedKind;

template <class T>
struct DeducedKind<T, true> {
  typedef typename T::QELAXArrayElementKind type;
};

template <class T>
struct DeducedKind<T, false> {
  typedef std::remove_cv_t<T> U;
  typedef std::conditional_t<
      std::is_arithmetic_v<U> || std::is_enum_v<U>, QELAXArrayPlainNumberKind,
      std::conditional_t<
          std::is_pointer_v<U>,
          std::conditional_t<std::is_void_v<std::remove_cv_t<std::remove_pointer_t<U>>>,
                             QELAXArrayPlainPointerKind, QELAXArrayClearedPointerKind>,
          std::conditional_t<
              IsOwningPointer<U>::value, QELAXArrayOwningPointerKind,
              std::conditional_t<
                  IsNestedArray<U>::value, QELAXArrayNestedArrayKind,
                  std::conditional_t<
                      std::is_same_v<U, QELAXSymbol>, QELAXArrayHashedStringKind,
                      std::conditional_t<std::is_base_of_v<QELAXObject, U>,
                                         QELAXArrayFrameworkObjectKind,
                                         QELAXArrayValueClassKind>>>>>>
      type;
};

}  // namespace qelax_array_detail

// The kind of an element type (see the header comment).
template <class T>
struct QELAXArrayKindOf {
  typedef typename qelax_array_detail::DeducedKind<T>::type type;
};

// The four element operations per kind. Every operation works on a run of
// n consecutive cells; n <= 0 does nothing. Moves and copies run backwards
// when the source lies below the target, so overlapping runs inside one
// array are safe. Destruction always runs from the last cell to the first.
template <class T, class Kind = typename QELAXArrayKindOf<T>::type>
struct QELAXArrayElementOps;

// Plain numbers: construction and destruction zero-fill.
template <class T>
struct QELAXArrayElementOps<T, QELAXArrayPlainNumberKind> {
  static constexpr bool destroyBeforeFree = false;  // freed cells are never read
  static void construct(T* first, int32_t n, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    fillArray(first, T(0), n);
  }
  static void destroy(T* first, int32_t n, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    fillArray(first, T(0), n);
  }
  static void move(T* target, T* source, int32_t n, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    moveArrayZeroFill(target, source, n);
  }
  static void copy(T* target, const T* source, int32_t n, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    if (n > 0 && target != source)
      std::memmove(static_cast<void*>(target), static_cast<const void*>(source),
                   sizeof(T) * size_t(n));
  }
  // Moving the live cells into a fresh block that the old one is freed
  // after: a plain byte copy.
  static void relocate(T* target, T* source, int32_t n, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    if (n > 0)
      std::memcpy(static_cast<void*>(target), static_cast<const void*>(source),
                  sizeof(T) * size_t(n));
  }
};

namespace qelax_array_detail {

// Shared run logic of the kinds whose move and copy are cell by cell.
template <class T, class CellOps>
struct RunOps {
  static constexpr bool destroyBeforeFree = true;
  static void construct(T* first, int32_t n, QELAX_ENV_DECL) {
    int32_t i = 0;
    try {
      for (; i < n; ++i) CellOps::construct(first + i, QELAX_ENV);
    } catch (...) {
      while (i > 0) {
        --i;
        CellOps::destroy(first + i, QELAX_ENV);
      }
      throw;
    }
  }
  static void destroy(T* first, int32_t n, QELAX_ENV_DECL) {
    for (int32_t i = n - 1; i >= 0; --i) CellOps::destroy(first + i, QELAX_ENV);
  }
  static void move(T* target, T* source, int32_t n, QELAX_ENV_DECL) {
    if (n <= 0 || target == source) return;
    if (source < target) {
      for (int32_t i = n - 1; i >= 0; --i) CellOps::move(target + i, source + i, QELAX_ENV);
    } else {
      for (int32_t i = 0; i < n; ++i) CellOps::move(target + i, source + i, QELAX_ENV);
    }
  }
  static void copy(T* target, const T* source, int32_t n, QELAX_ENV_DECL) {
    if (n <= 0 || target == source) return;
    if (source < target) {
      for (int32_t i = n - 1; i >= 0; --i) CellOps::copy(target + i, source + i, QELAX_ENV);
    } else {
      for (int32_t i = 0; i < n; ++i) CellOps::copy(target + i, source + i, QELAX_ENV);
    }
  }
  static void relocate(T* target, T* source, int32_t n, QELAX_ENV_DECL) {
    move(target, source, n, QELAX_ENV);
  }
};

template <class T>
struct ClearedPointerCell {
  static void construct(T* c, QELAX_ENV_DECL) { (void)QELAX_ENV; ::new (static_cast<void*>(c)) T(nullptr); }
  static void destroy(T* c, QELAX_ENV_DECL) { (void)QELAX_ENV; *c = nullptr; }
  static void move(T* t, T* s, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    *t = *s;
    *s = nullptr;
  }
  static void copy(T* t, const T* s, QELAX_ENV_DECL) { (void)QELAX_ENV; *t = *s; }
};

template <class T>
struct PlainPointerCell {
  static void construct(T* c, QELAX_ENV_DECL) { (void)QELAX_ENV; ::new (static_cast<void*>(c)) T(nullptr); }
  static void destroy(T*, QELAX_ENV_DECL) { (void)QELAX_ENV; }
  static void move(T* t, T* s, QELAX_ENV_DECL) { (void)QELAX_ENV; *t = *s; }
  static void copy(T* t, const T* s, QELAX_ENV_DECL) { (void)QELAX_ENV; *t = *s; }
};

template <class T, bool clearOnDestroy>
struct RecordCell {
  static void construct(T* c, QELAX_ENV_DECL) { (void)QELAX_ENV; ::new (static_cast<void*>(c)) T(T::emptyValue()); }
  static void destroy(T* c, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    if (clearOnDestroy) *c = T::emptyValue();
  }
  static void move(T* t, T* s, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    *t = *s;
    *s = T::emptyValue();
  }
  static void copy(T* t, const T* s, QELAX_ENV_DECL) { (void)QELAX_ENV; *t = *s; }
};

// Symbols: moving copies the text and hash, then makes the source a fresh
// empty symbol with its text released.
template <class T>
struct SymbolCell {
  static void construct(T* c, QELAX_ENV_DECL) { (void)QELAX_ENV; ::new (static_cast<void*>(c)) T(); }
  static void destroy(T* c, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    c->~T();
  }
  static void move(T* t, T* s, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    *t = *s;
    s->text.release();
    s->hashValid = 1;
    s->hash = 0;
  }
  static void copy(T* t, const T* s, QELAX_ENV_DECL) { (void)QELAX_ENV; *t = *s; }
};

// Framework objects held by value: reset with the environment before the
// (non-freeing) destructor; moved and copied by their virtual operations.
template <class T>
struct ObjectCell {
  static void construct(T* c, QELAX_ENV_DECL) { (void)QELAX_ENV; ::new (static_cast<void*>(c)) T(); }
  static void destroy(T* c, QELAX_ENV_DECL) {
    c->reset(QELAX_ENV);
    c->~T();
  }
  static void move(T* t, T* s, QELAX_ENV_DECL) { t->transferFrom(s, QELAX_ENV); }
  static void copy(T* t, const T* s, QELAX_ENV_DECL) { t->copyFrom(s, QELAX_ENV); }
};

// Owning pointers: destruction frees the held object with accounting.
template <class T>
struct OwningPointerCell {
  static void construct(T* c, QELAX_ENV_DECL) { (void)QELAX_ENV; ::new (static_cast<void*>(c)) T(); }
  static void destroy(T* c, QELAX_ENV_DECL) {
    c->reset(QELAX_ENV);
    c->~T();
  }
  static void move(T* t, T* s, QELAX_ENV_DECL) { t->transferFrom(*s, QELAX_ENV); }
  static void copy(T* t, const T* s, QELAX_ENV_DECL) { t->copyFrom(*s, QELAX_ENV); }
};

template <class T>
struct NestedArrayCell {
  static void construct(T* c, QELAX_ENV_DECL) { (void)QELAX_ENV; ::new (static_cast<void*>(c)) T(); }
  static void destroy(T* c, QELAX_ENV_DECL) {
    c->setSizeCapacity(0, 0, QELAX_ENV);
    c->~T();
  }
  static void move(T* t, T* s, QELAX_ENV_DECL) {
    if (t != s) t->transferFrom(*s, QELAX_ENV);
  }
  static void copy(T* t, const T* s, QELAX_ENV_DECL) { t->copyFrom(*s, QELAX_ENV); }
};

template <class T>
struct ValueClassCell {
  static void construct(T* c, QELAX_ENV_DECL) { (void)QELAX_ENV; ::new (static_cast<void*>(c)) T(); }
  static void destroy(T* c, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    c->~T();
  }
  static void move(T* t, T* s, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    *t = std::move(*s);
  }
  static void copy(T* t, const T* s, QELAX_ENV_DECL) { (void)QELAX_ENV; *t = *s; }
};

}  // namespace qelax_array_detail

template <class T>
struct QELAXArrayElementOps<T, QELAXArrayClearedPointerKind>
    : qelax_array_detail::RunOps<T, qelax_array_detail::ClearedPointerCell<T>> {
  static constexpr bool destroyBeforeFree = false;
};
template <class T>
struct QELAXArrayElementOps<T, QELAXArrayPlainPointerKind>
    : qelax_array_detail::RunOps<T, qelax_array_detail::PlainPointerCell<T>> {
  static constexpr bool destroyBeforeFree = false;
};
template <class T>
struct QELAXArrayElementOps<T, QELAXArrayEmptyRecordKind>
    : qelax_array_detail::RunOps<T, qelax_array_detail::RecordCell<T, false>> {
  static constexpr bool destroyBeforeFree = false;
};
template <class T>
struct QELAXArrayElementOps<T, QELAXArrayZeroRecordKind>
    : qelax_array_detail::RunOps<T, qelax_array_detail::RecordCell<T, true>> {
  static constexpr bool destroyBeforeFree = false;
};
template <class T>
struct QELAXArrayElementOps<T, QELAXArrayHashedStringKind>
    : qelax_array_detail::RunOps<T, qelax_array_detail::SymbolCell<T>> {};
template <class T>
struct QELAXArrayElementOps<T, QELAXArrayFrameworkObjectKind>
    : qelax_array_detail::RunOps<T, qelax_array_detail::ObjectCell<T>> {};
template <class T>
struct QELAXArrayElementOps<T, QELAXArrayOwningPointerKind>
    : qelax_array_detail::RunOps<T, qelax_array_detail::OwningPointerCell<T>> {};
template <class T>
struct QELAXArrayElementOps<T, QELAXArrayNestedArrayKind>
    : qelax_array_detail::RunOps<T, qelax_array_detail::NestedArrayCell<T>> {};
template <class T>
struct QELAXArrayElementOps<T, QELAXArrayValueClassKind>
    : qelax_array_detail::RunOps<T, qelax_array_detail::ValueClassCell<T>> {};

template <class T>
inline void constructElements(T* first, int32_t n, QELAX_ENV_DECL) {
  QELAXArrayElementOps<T>::construct(first, n, QELAX_ENV);
}
template <class T>
inline void destroyElements(T* first, int32_t n, QELAX_ENV_DECL) {
  QELAXArrayElementOps<T>::destroy(first, n, QELAX_ENV);
}
template <class T>
inline void moveElements(T* target, T* source, int32_t n, QELAX_ENV_DECL) {
  QELAXArrayElementOps<T>::move(target, source, n, QELAX_ENV);
}
template <class T>
inline void copyElements(T* target, const T* source, int32_t n, QELAX_ENV_DECL) {
  QELAXArrayElementOps<T>::copy(target, source, n, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Less-than test of lowerBound
// ---------------------------------------------------------------------------

namespace qelax_array_detail {
template <class A, class B, class = void>
struct HasIsLess : std::false_type {};
template <class A, class B>
struct HasIsLess<A, B, std::void_t<decltype(std::declval<const A&>().isLess(std::declval<const B&>()))>>
    : std::true_type {};
}  // namespace qelax_array_detail

// The element's own ordering: its isLess member when it has one, else <.
struct QELAXArrayElementLess {
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if constexpr (qelax_array_detail::HasIsLess<A, B>::value) {
      return a.isLess(b);
    } else {
      return a < b;
    }
  }
};

// Out-of-line failure report of a block allocation (the located message
// "Cannot allocate array memory" with the given line).
void qelaxReportArrayAllocFailure(int32_t line);

// The growth factor of autoExtend: the double nearest to this decimal, a
// little above the square root of two, so that its powers land just above
// those of sqrt(2) and round up.
constexpr double QELAX_ARRAY_GROWTH_FACTOR = 1.4142135623731;

// ---------------------------------------------------------------------------
// The array
// ---------------------------------------------------------------------------

template <class T, int base = 1>
class QELAXArray {
  static_assert(base == 0 || base == 1, "arrays count from 0 or 1");
  // The element operations, named only inside member bodies so that an
  // array of a class that is still incomplete can be declared as a member.
  template <class U = T>
  using Ops = QELAXArrayElementOps<U>;

 public:
  typedef T value_type;
  static constexpr int32_t firstIndex = base;

  QELAXArray() : ivCapacity(0), ivSize(0), ivBlock(nullptr) {}

  // Size and capacity n, every element constructed; n <= 0 is empty.
  QELAXArray(int32_t n, QELAX_ENV_DECL) : ivCapacity(0), ivSize(0), ivBlock(nullptr) {
    if (n > 0) {
      ivBlock = makeNewSegment(n, n, QELAX_ENV);
      ivCapacity = n;
      ivSize = n;
    }
  }

  // Takes the other's block without accounting; the other becomes empty.
  QELAXArray(QELAXArray&& other) noexcept
      : ivCapacity(other.ivCapacity), ivSize(other.ivSize), ivBlock(other.ivBlock) {
    other.ivCapacity = 0;
    other.ivSize = 0;
    other.ivBlock = nullptr;
  }

  // Copies need an environment: use copyFrom.
  QELAXArray(const QELAXArray&) = delete;
  QELAXArray& operator=(const QELAXArray&) = delete;

  // Gives up a remaining block against the calling thread's current
  // environment. Owners empty their arrays with their own environment in
  // their reset, so this is normally a no-op.
  ~QELAXArray() {
    if (ivCapacity != 0) {
      QELAXSourceLocation scope;
      QELAXEnv* env = nullptr;
      deleteMemory(env);
    }
  }

  // --- access --------------------------------------------------------------

  int32_t getSize() const { return ivSize; }
  int32_t getCapacity() const { return ivCapacity; }
  // The last valid index (base + size - 1).
  int32_t getLastIndex() const { return base + ivSize - 1; }
  // Address of the first element; null when there is no block.
  T* getFirstElement() { return ivBlock; }
  const T* getFirstElement() const { return ivBlock; }
  bool isEmpty() const { return ivSize == 0; }

  T& operator[](int32_t i) { return ivBlock[i - base]; }
  const T& operator[](int32_t i) const { return ivBlock[i - base]; }

  T* begin() { return ivBlock; }
  T* end() { return ivBlock + ivSize; }
  const T* begin() const { return ivBlock; }
  const T* end() const { return ivBlock + ivSize; }

  // --- size and capacity -------------------------------------------------------

  // Size n, capacity max(c, n); a resulting capacity of 0 frees the block.
  // Keeping the capacity never allocates; changing it moves the kept
  // elements into a block of exactly that capacity.
  void setSizeCapacity(int32_t n, int32_t c, QELAX_ENV_DECL) {
    if (n < 0) n = 0;
    if (c < n) c = n;
    if (c <= 0) {
      deleteMemory(QELAX_ENV);
      return;
    }
    if (c == ivCapacity) {
      if (n < ivSize) {
        Ops<>::destroy(ivBlock + n, ivSize - n, QELAX_ENV);
      } else if (n > ivSize) {
        Ops<>::construct(ivBlock + ivSize, n - ivSize, QELAX_ENV);
      }
      ivSize = n;
      return;
    }
    T* block = makeNewSegment(n, c, QELAX_ENV);
    int32_t k = ivSize < n ? ivSize : n;
    if (k > 0) Ops<>::relocate(block, ivBlock, k, QELAX_ENV);
    receiveNewSegment(block, n, c, QELAX_ENV);
  }

  void setSize(int32_t n, QELAX_ENV_DECL) {
    if (n >= 0) setSizeCapacity(n, ivCapacity, QELAX_ENV);
  }

  void setCapacity(int32_t c, QELAX_ENV_DECL) {
    if (c >= 0) setSizeCapacity(ivSize, c, QELAX_ENV);
  }

  void reset(QELAX_ENV_DECL) { setSizeCapacity(0, 0, QELAX_ENV); }

  // Makes index i valid, growing the capacity geometrically when needed.
  void autoExtend(int32_t i, QELAX_ENV_DECL) {
    int32_t m = (base == 1) ? i : i + 1;
    if (m <= ivSize) return;
    if (m <= ivCapacity) {
      setSizeCapacity(m, ivCapacity, QELAX_ENV);
      return;
    }
    setSizeCapacity(m, grownCapacity(ivCapacity, m), QELAX_ENV);
  }

  // The capacity autoExtend chooses when size m does not fit in capacity.
  static int32_t grownCapacity(int32_t capacity, int32_t m) {
    double x = capacity > 1 ? double(capacity) : 1.0;
    while (double(m) > x) x *= QELAX_ARRAY_GROWTH_FACTOR;
    double c = std::ceil(x);
    if (c >= 2147483647.0) return 2147483647;
    return int32_t(c);
  }

  // --- whole-array operations ----------------------------------------------------

  // Makes this array an element-by-element copy of other.
  void copyFrom(const QELAXArray& other, QELAX_ENV_DECL) {
    if (&other == this) return;
    if (ivCapacity < other.ivSize) {
      setSizeCapacity(other.ivSize, other.ivSize, QELAX_ENV);
    } else if (other.ivSize != ivSize) {
      setSizeCapacity(other.ivSize, ivCapacity, QELAX_ENV);
    }
    if (other.ivSize > 0) Ops<>::copy(ivBlock, other.ivBlock, other.ivSize, QELAX_ENV);
  }

  // Gives up the own block and takes over other's; other becomes empty. The
  // block that changes hands is neither charged nor released.
  void transferFrom(QELAXArray& other, QELAX_ENV_DECL) {
    if (&other == this) return;
    deleteMemory(QELAX_ENV);
    ivBlock = other.ivBlock;
    ivSize = other.ivSize;
    ivCapacity = other.ivCapacity;
    other.ivBlock = nullptr;
    other.ivSize = 0;
    other.ivCapacity = 0;
  }

  // Appends copies of other's elements; the capacity becomes exactly what is
  // needed when it is too small. Appending an array to itself appends a copy
  // of its old elements.
  void copyAppend(const QELAXArray& other, QELAX_ENV_DECL) {
    int32_t n = other.ivSize;
    if (n < 1) return;
    int32_t s = ivSize;
    int32_t m = s + n;
    setSizeCapacity(m, ivCapacity > m ? ivCapacity : m, QELAX_ENV);
    // Read the source only now: when other is this array its block may have
    // just moved.
    Ops<>::copy(ivBlock + s, other.ivBlock, n, QELAX_ENV);
  }

  // Appends a copy of value (which may be an element of this array).
  void append(const T& value, QELAX_ENV_DECL) {
    int32_t s = ivSize;
    int32_t alias = aliasOffset(&value);
    autoExtend(base + s, QELAX_ENV);
    const T* src = alias >= 0 ? ivBlock + alias : &value;
    Ops<>::copy(ivBlock + s, src, 1, QELAX_ENV);
  }

  // Appends one cell and moves the owning pointer's object into it.
  template <class P>
  void transferAppend(P& pointer, QELAX_ENV_DECL) {
    int32_t s = ivSize;
    autoExtend(base + s, QELAX_ENV);
    ivBlock[s].transferFrom(pointer, QELAX_ENV);
  }

  // Inserts a copy of value at index i; an index past the last appends.
  void insert(int32_t i, const T& value, QELAX_ENV_DECL) {
    int32_t alias = aliasOffset(&value);
    int32_t target = openGap(i, QELAX_ENV);
    if (alias >= 0 && alias >= target) ++alias;
    const T* src = alias >= 0 ? ivBlock + alias : &value;
    Ops<>::copy(ivBlock + target, src, 1, QELAX_ENV);
  }

  // Inserts value at index i by the target cell's transferFrom; value is
  // left empty. Value must not be an element of this array.
  void insertTransfer(int32_t i, T& value, QELAX_ENV_DECL) {
    int32_t target = openGap(i, QELAX_ENV);
    Ops<>::move(ivBlock + target, &value, 1, QELAX_ENV);
  }

  // Removes the element at the valid index i; the later ones move down.
  void remove(int32_t i, QELAX_ENV_DECL) {
    int32_t k = i - base;
    if (k < 0 || k >= ivSize) return;
    if (k < ivSize - 1) Ops<>::move(ivBlock + k, ivBlock + k + 1, ivSize - 1 - k, QELAX_ENV);
    setSizeCapacity(ivSize - 1, ivCapacity, QELAX_ENV);
  }

  // In an array sorted ascending by less, the index of the first element
  // that is not less than key (base + size when there is none).
  template <class K, class Less>
  int32_t lowerBound(const K& key, Less less) const {
    int32_t n = ivSize;
    if (n < 1) return base + n;
    if (less(ivBlock[n - 1], key)) return base + n;
    if (!less(ivBlock[0], key)) return base;
    uint32_t lo = 0, hi = uint32_t(n - 1);
    uint32_t mid = lo + (hi - lo) / 2;
    while (hi - lo > 1) {
      if (less(ivBlock[mid], key)) {
        lo = mid;
      } else {
        hi = mid;
      }
      mid = lo + (hi - lo) / 2;
    }
    return base + int32_t(hi);
  }

  // The same with the elements' own ordering (isLess, else <).
  template <class K>
  int32_t lowerBound(const K& key) const {
    return lowerBound(key, QELAXArrayElementLess());
  }

  // Offset of p among the live cells (0 for the first), or -1 when p is not
  // a live cell of this array.
  int32_t aliasOffset(const T* p) const {
    if (ivBlock == nullptr) return -1;
    std::less<const T*> lt;
    if (lt(p, ivBlock) || !lt(p, ivBlock + ivSize)) return -1;
    return int32_t(p - ivBlock);
  }

  // --- block management --------------------------------------------------------------

  // A new block of c cells, the first n constructed, charged to env. Nothing
  // is charged unless every step succeeds.
  T* makeNewSegment(int32_t n, int32_t c, QELAX_ENV_DECL) {
    size_t bytes = sizeof(T) * size_t(c > 0 ? c : 0);
    void* raw = nullptr;
    try {
      raw = ::operator new(bytes);
    } catch (...) {
      qelaxReportArrayAllocFailure(283);
      throw;
    }
    if (raw == nullptr) {
      qelaxReportArrayAllocFailure(288);
      throw QELMemoryException();
    }
    T* block = static_cast<T*>(raw);
    if (n > 0) {
      try {
        Ops<>::construct(block, n, QELAX_ENV);
      } catch (...) {
        ::operator delete(raw);
        throw;
      }
    }
    addAllocatedBytes(int64_t(bytes), QELAX_ENV);
    return block;
  }

  // Gives up the current block and adopts block with size n, capacity c.
  void receiveNewSegment(T* block, int32_t n, int32_t c, QELAX_ENV_DECL) {
    deleteMemory(QELAX_ENV);
    ivBlock = block;
    ivSize = n;
    ivCapacity = c;
  }

  // Destroys the live elements, releases and frees the block, and empties
  // the array.
  void deleteMemory(QELAX_ENV_DECL) {
    if (ivCapacity != 0) {
      if (Ops<>::destroyBeforeFree) Ops<>::destroy(ivBlock, ivSize, QELAX_ENV);
      subtractAllocatedBytes(int64_t(sizeof(T)) * ivCapacity, QELAX_ENV);
      ::operator delete(static_cast<void*>(ivBlock));
    }
    ivBlock = nullptr;
    ivSize = 0;
    ivCapacity = 0;
  }

 private:
  // Makes one more element valid and moves the elements from i on up by
  // one; returns the offset of the cell to fill.
  int32_t openGap(int32_t i, QELAX_ENV_DECL) {
    int32_t s = ivSize;
    autoExtend(base + s, QELAX_ENV);
    int32_t k = i - base;
    if (k < 0) k = 0;
    if (k >= s) return s;
    Ops<>::move(ivBlock + k + 1, ivBlock + k, s - k, QELAX_ENV);
    return k;
  }

  int32_t ivCapacity;
  int32_t ivSize;
  T* ivBlock;  // first cell; element i lives at ivBlock[i - base]
};

#endif
