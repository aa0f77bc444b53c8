// A reference-counted pointer whose counts live in a process-wide pool of
// cells.
//
// BASE_GEC_ReferenceCounter<T> shares one object among all its copies;
// the count of the holders sits in a pool cell, so making a holder costs no
// heap allocation of its own in the common case. The last holder to let go
// destroys the object (through its virtual destructor) and gives the cell
// back. makeUnique gives a holder its own copy (T::clone) before a change
// when the object is shared: the array handle MDArray<double>
// (MAT_MDArray.h) is built on it, copy-on-write.
//
// ReferenceCounterPool hands out the cells: blocks of 128 cells, chained,
// with a free list through the unused cells; a released cell is the next
// one handed out. A request for several cells at once is served by the
// general heap instead, so that a large request neither grows the blocks
// nor empties the free list. The blocks are freed only at the end of the
// program: every translation unit that includes this header counts itself
// as a user during static initialisation and uncounts itself at exit; the
// last one out frees the blocks, after every static holder of those units
// is gone.
//
// Asking an empty holder for its object is a failed check: the library's
// report "No object exist" (BASE_GEC_ReferenceCounter line 114) and exit
// status 1. Counts and the pool are not locked: one thread per process.
#ifndef BASE_GEC_REFERENCECOUNTER_H
#define BASE_GEC_REFERENCECOUNTER_H

#include <cstddef>
#include <cstdint>

class ReferenceCounterPool {
 public:
  // A cell, its count set to 1.
  static int32_t* acquire();
  // Gives a cell back: the next acquire returns it first.
  static void release(int32_t* cell);
  // That many counts next to each other, each set to 1: one is a cell of
  // the pool (as acquire()), more than one come from the general heap, a
  // request for none is answered with null. They are given back with the
  // same number, which sends them back to where they came from.
  static int32_t* acquire(size_t cells);
  static void release(int32_t* first, size_t cells);

  // Blocks allocated so far and cells on the free list (for tests and
  // diagnostics).
  static size_t blockCount();
  static size_t freeCellCount();

  static const size_t kCellsPerBlock = 128;

  // The users of the pool: see the header comment.
  static void addUser();
  static void removeUser();
};

namespace {
// One per translation unit that includes this header.
struct ReferenceCounterPoolUser {
  ReferenceCounterPoolUser() { ReferenceCounterPool::addUser(); }
  ~ReferenceCounterPoolUser() { ReferenceCounterPool::removeUser(); }
  ReferenceCounterPoolUser(const ReferenceCounterPoolUser&) = delete;
  ReferenceCounterPoolUser& operator=(const ReferenceCounterPoolUser&) = delete;
};
const ReferenceCounterPoolUser referenceCounterPoolUser;
}  // namespace

// The failed check of an empty holder.
[[noreturn]] void reportNoObject();

// T has a virtual destructor and a clone() returning a new T*.
template <class T>
class BASE_GEC_ReferenceCounter {
 public:
  // Empty.
  BASE_GEC_ReferenceCounter() : object(nullptr), cell(nullptr) {}
  // Takes a newly created object, count 1 (no cell for null).
  explicit BASE_GEC_ReferenceCounter(T* created)
      : object(created), cell(created != nullptr ? ReferenceCounterPool::acquire() : nullptr) {}
  BASE_GEC_ReferenceCounter(const BASE_GEC_ReferenceCounter& other)
      : object(other.object), cell(other.cell) {
    if (cell != nullptr) ++*cell;
  }
  BASE_GEC_ReferenceCounter& operator=(const BASE_GEC_ReferenceCounter& other) {
    if (object == other.object && cell == other.cell) return *this;
    release();
    object = other.object;
    cell = other.cell;
    if (cell != nullptr) ++*cell;
    return *this;
  }
  ~BASE_GEC_ReferenceCounter() { release(); }

  // Lets go of the object: the last holder destroys it and frees the cell.
  void release() {
    if (cell != nullptr && --*cell < 1) {
      delete object;
      ReferenceCounterPool::release(cell);
    }
    object = nullptr;
    cell = nullptr;
  }

  // The object; an empty holder ends the process with the report.
  T* get() const {
    if (object == nullptr) reportNoObject();
    return object;
  }
  bool isNull() const { return object == nullptr; }
  bool isUnique() const { return cell != nullptr && *cell == 1; }
  // The object, first copied for this holder alone when it is shared.
  T* makeUnique() {
    T* shared = get();
    if (isUnique()) return shared;
    BASE_GEC_ReferenceCounter copy(shared->clone());
    *this = copy;
    return object;
  }

  // The number of holders (0 for an empty one) and the cell.
  int32_t useCount() const { return cell != nullptr ? *cell : 0; }
  const int32_t* getCell() const { return cell; }

 private:
  T* object;
  int32_t* cell;
};

#endif
