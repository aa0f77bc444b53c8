// QELAXXaRay<T,k>: the growable array of the utility layer.
//
// Its first valid index is the template parameter k (0 or 1), and it
// charges its storage not to an environment but to a plain 32-bit byte
// counter that the caller passes by reference to a pointer; a null pointer
// is pointed at qelaxGlobalAllocatedBytes. The destructor always uses that
// global counter, so arrays that outlive their operations' counters must be
// reset with the same counter they were filled with.
//
// Cells are either plain (trivially copyable: zero-filled, block-moved with
// the vacated cells zeroed) or classes with default construction, copyFrom
// and transferFrom (QELAXTypeNameString). Capacity grows by the factor
// 1.4142135623731 with a ceiling: appends one by one give capacities 1, 3,
// 5, 8, 12, 17, ...
//
// Users: the XAsh tables (qelax_xash.h), the type registry, the environment
// look-up table and the characters of QELAXTypeNameString.
#ifndef QELAX_XARAY_H
#define QELAX_XARAY_H

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "qelax_env.h"

class QELAXSourceLocation;

// "Cannot allocate array memory" at the array's own location (line), then
// QELMemoryException.
[[noreturn]] void qelaxXaRayAllocationFailed(int32_t line);

// The growth rule shared by the array templates: the capacity that holds m
// cells, from the current capacity, by the factor 1.4142135623731.
int32_t qelaxXaRayGrownCapacity(int32_t capacity, int32_t m);

// Adds bytes to a 32-bit counter with wrap-around (the counter is a plain
// 32-bit tally; huge blocks must not make the arithmetic undefined).
inline void qelaxXaRayCharge(int32_t* counter, int64_t bytes) {
  *counter = static_cast<int32_t>(static_cast<uint32_t>(*counter) + static_cast<uint32_t>(bytes));
}

template <class T>
struct QELAXXaRayIsPlain : std::integral_constant<bool, std::is_trivially_copyable<T>::value> {};

// ---------------------------------------------------------------------------
// Cell functions
// ---------------------------------------------------------------------------

template <class T>
inline void qelaxXaRayCellCopy(T* to, const T* from) {
  if constexpr (QELAXXaRayIsPlain<T>::value) {
    *to = *from;
  } else {
    to->copyFrom(*from);
  }
}

template <class T>
inline void qelaxXaRayCellXfer(T* to, T* from) {
  if constexpr (QELAXXaRayIsPlain<T>::value) {
    *to = *from;
    std::memset(static_cast<void*>(from), 0, sizeof(T));
  } else {
    to->transferFrom(*from);
  }
}

template <class T>
inline void qelaxXaRayCellDel(T* cell) {
  if constexpr (QELAXXaRayIsPlain<T>::value) {
    std::memset(static_cast<void*>(cell), 0, sizeof(T));
  } else {
    cell->~T();
  }
}

// Returns one cell to its initial state.
template <class T>
inline void qelaxXaRayCellReInit(T* cell) {
  if constexpr (QELAXXaRayIsPlain<T>::value) {
    std::memset(static_cast<void*>(cell), 0, sizeof(T));
  } else {
    cell->~T();
    new (cell) T();
  }
}

// Initialises n cells at p; a throwing construction destroys the cells made
// so far (last first) and passes the exception on.
template <class T>
inline void qelaxXaRayInit(T* p, int32_t n) {
  if (n <= 0) return;
  if constexpr (QELAXXaRayIsPlain<T>::value) {
    std::memset(static_cast<void*>(p), 0, sizeof(T) * static_cast<size_t>(n));
  } else {
    int32_t made = 0;
    try {
      for (; made < n; ++made) new (p + made) T();
    } catch (...) {
      while (made > 0) p[--made].~T();
      throw;
    }
  }
}

// Releases n cells at p (last first for class cells).
template <class T>
inline void qelaxXaRayDel(T* p, int32_t n) {
  if (n <= 0) return;
  if constexpr (QELAXXaRayIsPlain<T>::value) {
    std::memset(static_cast<void*>(p), 0, sizeof(T) * static_cast<size_t>(n));
  } else {
    for (int32_t i = n - 1; i >= 0; --i) p[i].~T();
  }
}

// Moves n cells from `from` to `to`, safe for overlapping ranges. Plain
// cells: a block move, then the source cells outside the destination are
// zeroed. Class cells: transferFrom pair by pair (both ranges constructed).
template <class T>
inline void qelaxXaRayXfer(T* to, T* from, int32_t n) {
  if (n <= 0 || to == from) return;
  if constexpr (QELAXXaRayIsPlain<T>::value) {
    std::memmove(static_cast<void*>(to), static_cast<const void*>(from),
                 sizeof(T) * static_cast<size_t>(n));
    if (to + n <= from || from + n <= to) {
      std::memset(static_cast<void*>(from), 0, sizeof(T) * static_cast<size_t>(n));
    } else if (to > from) {
      std::memset(static_cast<void*>(from), 0, sizeof(T) * static_cast<size_t>(to - from));
    } else {
      std::memset(static_cast<void*>(to + n), 0, sizeof(T) * static_cast<size_t>(from - to));
    }
  } else {
    if (to > from) {
      for (int32_t i = n - 1; i >= 0; --i) qelaxXaRayCellXfer(to + i, from + i);
    } else {
      for (int32_t i = 0; i < n; ++i) qelaxXaRayCellXfer(to + i, from + i);
    }
  }
}

// ---------------------------------------------------------------------------
// The array
// ---------------------------------------------------------------------------

template <class T, int k>
class QELAXXaRay {
 public:
  typedef const QELAXSourceLocation* Loc;

  QELAXXaRay() : ivCapacity(0), ivSize(0), ivCells(nullptr) {}
  ~QELAXXaRay() {
    if (ivCells != nullptr) {
      int32_t* counter = &qelaxGlobalAllocatedBytes;
      deleteMemory(counter);
    }
  }
  QELAXXaRay(const QELAXXaRay&) = delete;
  QELAXXaRay& operator=(const QELAXXaRay&) = delete;

  int32_t getSize() const { return ivSize; }
  int32_t getCapacity() const { return ivCapacity; }
  int32_t lastIndex() const { return k + ivSize - 1; }
  T& operator[](int32_t i) { return ivCells[i - k]; }
  const T& operator[](int32_t i) const { return ivCells[i - k]; }
  // Address of the first element, or null without storage.
  T* data() { return ivCells; }
  const T* data() const { return ivCells; }

  // A block of c cells whose first n are initialised, charged to counter.
  T* makeNewSegment(int32_t n, int32_t c, int32_t*& counter, Loc loc = nullptr);
  // Frees the current storage, then holds block with size n, capacity c.
  void receiveNewSegment(T* block, int32_t n, int32_t c, int32_t*& counter, Loc loc = nullptr);
  void deleteMemory(int32_t*& counter, Loc loc = nullptr);
  void setSizeCapacity(int32_t n, int32_t c, int32_t*& counter, Loc loc = nullptr);
  void setSize(int32_t n, int32_t*& counter, Loc loc = nullptr) {
    if (n >= 0) setSizeCapacity(n, ivCapacity, counter, loc);
  }
  void setCapacity(int32_t c, int32_t*& counter, Loc loc = nullptr) {
    if (c >= 0) setSizeCapacity(ivSize, c, counter, loc);
  }
  void reset(int32_t*& counter, Loc loc = nullptr) { setSizeCapacity(0, 0, counter, loc); }
  // Makes index i valid, growing geometrically when needed.
  void autoExtend(int32_t i, int32_t*& counter, Loc loc = nullptr);
  void copyAppend(const T& x, int32_t*& counter, Loc loc = nullptr) {
    if constexpr (QELAXXaRayIsPlain<T>::value) {
      const T copy = x;  // x may be a cell of this array, moved by the growth
      autoExtend(ivSize + k, counter, loc);
      ivCells[ivSize - 1] = copy;
    } else {
      autoExtend(ivSize + k, counter, loc);
      qelaxXaRayCellCopy(ivCells + (ivSize - 1), &x);
    }
  }
  void copyFrom(const QELAXXaRay& other, int32_t*& counter, Loc loc = nullptr);
  void transferFrom(QELAXXaRay& other, int32_t*& counter, Loc loc = nullptr);

  // The same operations on the global counter.
  void setSize(int32_t n) { int32_t* c = nullptr; setSize(n, c); }
  void setCapacity(int32_t n) { int32_t* c = nullptr; setCapacity(n, c); }
  void reset() { int32_t* c = nullptr; reset(c); }
  void autoExtend(int32_t i) { int32_t* c = nullptr; autoExtend(i, c); }
  void copyAppend(const T& x) { int32_t* c = nullptr; copyAppend(x, c); }
  void copyFrom(const QELAXXaRay& other) { int32_t* c = nullptr; copyFrom(other, c); }
  void transferFrom(QELAXXaRay& other) { int32_t* c = nullptr; transferFrom(other, c); }

 private:
  static int32_t* resolveCounter(int32_t*& counter) {
    if (counter == nullptr) counter = &qelaxGlobalAllocatedBytes;
    return counter;
  }

  int32_t ivCapacity;
  int32_t ivSize;
  T* ivCells;  // the block: element i is ivCells[i - k]
};

// The implementation class name: the array does its own work, so the
// forwarding layer is this alias.
template <class T, int k>
using QELAXXaRayImplementation = QELAXXaRay<T, k>;

template <class T, int k>
T* QELAXXaRay<T, k>::makeNewSegment(int32_t n, int32_t c, int32_t*& counter, Loc) {
  void* raw = ::operator new(sizeof(T) * static_cast<size_t>(c), std::nothrow);
  if (raw == nullptr) qelaxXaRayAllocationFailed(288);
  T* block = static_cast<T*>(raw);
  if constexpr (QELAXXaRayIsPlain<T>::value) {
    // Cells beyond the size hold zero bytes.
    std::memset(raw, 0, sizeof(T) * static_cast<size_t>(c));
  } else if (n > 0) {
    try {
      qelaxXaRayInit(block, n);
    } catch (...) {
      ::operator delete(raw);
      throw;
    }
  }
  qelaxXaRayCharge(resolveCounter(counter), static_cast<int64_t>(c) * static_cast<int64_t>(sizeof(T)));
  return block;
}

template <class T, int k>
void QELAXXaRay<T, k>::deleteMemory(int32_t*& counter, Loc) {
  if (ivCells == nullptr) return;
  T* block = ivCells;
  qelaxXaRayDel(block, ivSize);
  qelaxXaRayCharge(resolveCounter(counter),
                   -static_cast<int64_t>(ivCapacity) * static_cast<int64_t>(sizeof(T)));
  ::operator delete(static_cast<void*>(block));
  ivCells = nullptr;
  ivSize = 0;
  ivCapacity = 0;
}

template <class T, int k>
void QELAXXaRay<T, k>::receiveNewSegment(T* block, int32_t n, int32_t c, int32_t*& counter,
                                         Loc loc) {
  deleteMemory(counter, loc);
  ivCells = block;
  ivSize = n;
  ivCapacity = c;
}

template <class T, int k>
void QELAXXaRay<T, k>::setSizeCapacity(int32_t n, int32_t c, int32_t*& counter, Loc loc) {
  if (n < 0) n = 0;
  if (c < n) c = n;
  if (c <= 0) {
    deleteMemory(counter, loc);
    return;
  }
  if (c == ivCapacity) {
    if (n < ivSize) {
      qelaxXaRayDel(ivCells + n, ivSize - n);
    } else if (n > ivSize) {
      qelaxXaRayInit(ivCells + ivSize, n - ivSize);
    }
    ivSize = n;
    return;
  }
  T* block = makeNewSegment(n, c, counter, loc);
  const int32_t keep = ivSize < n ? ivSize : n;
  if (keep > 0) qelaxXaRayXfer(block, ivCells, keep);
  receiveNewSegment(block, n, c, counter, loc);
}

template <class T, int k>
void QELAXXaRay<T, k>::autoExtend(int32_t i, int32_t*& counter, Loc loc) {
  const int32_t m = i - k + 1;
  if (m <= ivSize) return;
  if (m <= ivCapacity) {
    setSizeCapacity(m, ivCapacity, counter, loc);
  } else {
    setSizeCapacity(m, qelaxXaRayGrownCapacity(ivCapacity, m), counter, loc);
  }
}

template <class T, int k>
void QELAXXaRay<T, k>::copyFrom(const QELAXXaRay& other, int32_t*& counter, Loc loc) {
  if (&other == this) return;
  const int32_t n = other.ivSize;
  if (ivCapacity < n) {
    setSizeCapacity(n, n, counter, loc);
  } else if (n != ivSize) {
    setSizeCapacity(n, ivCapacity, counter, loc);
  }
  if (n <= 0) return;
  if constexpr (QELAXXaRayIsPlain<T>::value) {
    std::memcpy(static_cast<void*>(ivCells), static_cast<const void*>(other.ivCells),
                sizeof(T) * static_cast<size_t>(n));
  } else {
    for (int32_t i = 0; i < n; ++i) qelaxXaRayCellCopy(ivCells + i, other.ivCells + i);
  }
}

template <class T, int k>
void QELAXXaRay<T, k>::transferFrom(QELAXXaRay& other, int32_t*& counter, Loc loc) {
  if (&other == this) return;
  deleteMemory(counter, loc);
  ivCells = other.ivCells;
  ivSize = other.ivSize;
  ivCapacity = other.ivCapacity;
  other.ivCells = nullptr;
  other.ivSize = 0;
  other.ivCapacity = 0;
}

#endif
