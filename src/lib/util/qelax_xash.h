// The XAsh hash tables of the utility layer.
//
// QELAXObjectIndexXAshTable<K> gives every distinct key a stable 1-based
// index: keys live in a key array in the order of their first insertion,
// and a power-of-two slot array of (hash, index) entries finds a key's
// index. The search is a full-period linear congruential walk over the
// slots, bounded by the longest walk any stored entry needed; a table
// doubles when an insertion would need a long walk while it is at least
// half full. A removed key leaves a deleted slot (negative index) whose key
// position is reused by the next key entered at that slot.
// QELAXKeyValueXAshTable<K,V> adds a value array parallel to the keys.
//
// Key hashing and equality come from qelaxXAshKeyHash / qelaxXAshKeyEquals
// overloads (32-bit integers here; QELAXTypeNameString in
// qelax_typename.h). Arrays are QELAXXaRay, charged to the counter passed
// (null: qelaxGlobalAllocatedBytes).
//
// Users: the type registry (class names) and the environment look-up
// table (thread id -> environment).
#ifndef QELAX_XASH_H
#define QELAX_XASH_H

#include <cstdint>

#include "qelax_hash.h"
#include "qelax_xaray.h"

// One slot: index 0 empty, > 0 the key's 1-based position, < 0 deleted
// (the negated position of the removed key, kept for reuse).
struct QELAXXAshTableEntry {
  uint32_t hash;
  int32_t index;

  void transferFrom(QELAXXAshTableEntry& other) {
    hash = other.hash;
    index = other.index;
    other.hash = 0;
    other.index = 0;
  }
};

inline uint32_t qelaxXAshKeyHash(int32_t key) { return hashIntKey(static_cast<uint32_t>(key)); }
inline bool qelaxXAshKeyEquals(int32_t a, int32_t b) { return a == b; }

// The site of the slot-count assertion (shared by every instance).
[[noreturn]] void qelaxXAshTableTooLarge();

template <class K>
class QELAXObjectIndexXAshTable {
 public:
  typedef const QELAXSourceLocation* Loc;
  static const int32_t kMaxSlots = 0x40000000;

  QELAXObjectIndexXAshTable()
      : ivKeyCount(0), ivStartShift(0), ivStepShift(0), ivMask(0), ivSearchBound(0),
        ivLongestSearch(0) {}
  ~QELAXObjectIndexXAshTable() {}
  QELAXObjectIndexXAshTable(const QELAXObjectIndexXAshTable&) = delete;
  QELAXObjectIndexXAshTable& operator=(const QELAXObjectIndexXAshTable&) = delete;

  // Sizes an empty slot array for at least n keys; returns the mask.
  uint32_t calcHashParams(int32_t n, int32_t*& counter, Loc loc = nullptr);
  // Empties the table: sized for n keys when n > 0, else all storage freed.
  void reset(int32_t n, int32_t*& counter, Loc loc = nullptr);
  // The slot holding key, or -1.
  int32_t findSlot(const K& key, uint32_t hash) const;
  // The key's index, or 0.
  int32_t getIndex(const K& key, uint32_t hash) const {
    const int32_t s = findSlot(key, hash);
    return s < 0 ? 0 : ivSlots[s].index;
  }
  int32_t getIndex(const K& key) const { return getIndex(key, qelaxXAshKeyHash(key)); }
  // The slot where key is, or where it would be entered; may enlarge.
  int32_t findInsertionIndex(const K& key, uint32_t hash, int32_t*& counter, Loc loc = nullptr);
  // The key's index; an absent key is copied into the key array first.
  int32_t copyPut(const K& key, uint32_t hash, int32_t*& counter, Loc loc = nullptr);
  int32_t copyPut(const K& key, int32_t*& counter, Loc loc = nullptr) {
    return copyPut(key, qelaxXAshKeyHash(key), counter, loc);
  }
  // Removes the key of index; returns the slot's new (negative) index, or
  // a negative number when the key is not found.
  int32_t remove(int32_t index);
  // Doubles the slot array and places every entry anew.
  void expandXAshTable(int32_t*& counter, Loc loc = nullptr);
  void reHash(const QELAXXAshTableEntry& entry);
  void reHash(QELAXXaRay<QELAXXAshTableEntry, 0>& oldSlots);

  // Iteration over live entries in slot order; past the end gives
  // slotCount() + 1.
  int32_t firstUsedSlot() const { return nextUsedSlotFrom(0); }
  int32_t nextUsedSlot(int32_t slot) const { return nextUsedSlotFrom(slot + 1); }

  int32_t slotCount() const { return ivSlots.getSize(); }
  int32_t keyCount() const { return ivKeyCount; }
  int32_t longestSearch() const { return static_cast<int32_t>(ivLongestSearch); }
  int32_t searchBound() const { return static_cast<int32_t>(ivSearchBound); }
  const QELAXXAshTableEntry& slot(int32_t s) const { return ivSlots[s]; }
  QELAXXaRay<K, 1>& keys() { return ivKeys; }
  const QELAXXaRay<K, 1>& keys() const { return ivKeys; }
  const K& keyAt(int32_t index) const { return ivKeys[index]; }

  // Storage release with a given counter (the destructor uses the global).
  void freeStorage(int32_t*& counter) {
    ivKeys.reset(counter);
    ivSlots.reset(counter);
  }

 protected:
  uint32_t startSlot(uint32_t h) const { return (h >> ivStartShift) & ivMask; }
  void stepParams(uint32_t h, uint32_t& a, uint32_t& b) const {
    a = (2u * h + 1u) & ivMask;
    b = (((h >> ivStepShift) & ~2u) | 5u) & ivMask;
  }
  void setShiftParams(uint32_t slots);
  int32_t nextUsedSlotFrom(int32_t s) const {
    const int32_t n = ivSlots.getSize();
    for (; s < n; ++s) {
      if (ivSlots[s].index > 0) return s;
    }
    return n + 1;
  }

  QELAXXaRay<QELAXXAshTableEntry, 0> ivSlots;
  QELAXXaRay<K, 1> ivKeys;
  int32_t ivKeyCount;
  uint32_t ivStartShift;
  uint32_t ivStepShift;
  uint32_t ivMask;
  uint32_t ivSearchBound;
  uint32_t ivLongestSearch;
};

template <class K, class V>
class QELAXKeyValueXAshTable : public QELAXObjectIndexXAshTable<K> {
 public:
  typedef QELAXObjectIndexXAshTable<K> Base;
  typedef typename Base::Loc Loc;

  void reset(int32_t n, int32_t*& counter, Loc loc = nullptr);
  int32_t copyPut(const K& key, const V& value, uint32_t hash, int32_t*& counter,
                  Loc loc = nullptr);
  int32_t copyPut(const K& key, const V& value, int32_t*& counter, Loc loc = nullptr) {
    return copyPut(key, value, qelaxXAshKeyHash(key), counter, loc);
  }
  // Removes key when present; its value cell returns to null.
  void remove(const K& key, uint32_t hash);
  void remove(const K& key) { remove(key, qelaxXAshKeyHash(key)); }
  // The value of key, or null when absent.
  const V* find(const K& key, uint32_t hash) const;
  const V* find(const K& key) const { return find(key, qelaxXAshKeyHash(key)); }
  // The value at an index the table has given out.
  V& valueAt(int32_t index) { return ivValues[index]; }
  const V& valueAt(int32_t index) const { return ivValues[index]; }
  QELAXXaRay<V, 1>& values() { return ivValues; }

  void freeStorage(int32_t*& counter) {
    ivValues.reset(counter);
    Base::freeStorage(counter);
  }

 protected:
  QELAXXaRay<V, 1> ivValues;
};

// ---------------------------------------------------------------------------
// Implementation
// ---------------------------------------------------------------------------

template <class K>
void QELAXObjectIndexXAshTable<K>::setShiftParams(uint32_t slots) {
  ivStepShift = ivStartShift < 5 ? 0 : ivStartShift / 2 - 2;
  ivMask = slots - 1;
  ivLongestSearch = 0;
}

template <class K>
uint32_t QELAXObjectIndexXAshTable<K>::calcHashParams(int32_t n, int32_t*& counter, Loc loc) {
  if (n < ivKeys.getSize()) n = ivKeys.getSize();
  if (n > kMaxSlots) n = kMaxSlots;
  int32_t slots = 2;
  uint32_t bound = 2;
  uint32_t shift = 31;
  if (n >= 3) {
    while (slots < n) {
      slots *= 2;
      ++bound;
      --shift;
    }
  }
  // Empty the slots but keep the storage when it is large enough.
  ivSlots.setSize(0, counter, loc);
  ivSlots.setSize(slots, counter, loc);
  if (ivKeys.getCapacity() < n) ivKeys.setCapacity(n, counter, loc);
  ivSearchBound = bound;
  ivStartShift = shift;
  setShiftParams(static_cast<uint32_t>(slots));
  return ivMask;
}

template <class K>
void QELAXObjectIndexXAshTable<K>::reset(int32_t n, int32_t*& counter, Loc loc) {
  if (n > 0) {
    ivSlots.setSize(0, counter, loc);
    ivKeys.setSize(0, counter, loc);
    ivKeyCount = 0;
    calcHashParams(n, counter, loc);
  } else {
    ivKeys.reset(counter, loc);
    ivSlots.reset(counter, loc);
    ivKeyCount = 0;
    ivStartShift = ivStepShift = ivMask = ivSearchBound = ivLongestSearch = 0;
  }
}

template <class K>
int32_t QELAXObjectIndexXAshTable<K>::findSlot(const K& key, uint32_t hash) const {
  if (ivKeyCount == 0 || ivSlots.getSize() == 0) return -1;
  uint32_t a, b;
  stepParams(hash, a, b);
  uint32_t d = startSlot(hash);
  for (uint32_t step = 1; step <= ivLongestSearch; ++step) {
    const QELAXXAshTableEntry& e = ivSlots[static_cast<int32_t>(d)];
    if (e.index == 0) return -1;
    if (e.index > 0 && e.hash == hash && qelaxXAshKeyEquals(ivKeys[e.index], key)) {
      return static_cast<int32_t>(d);
    }
    d = (a + b * d) & ivMask;
  }
  return -1;
}

// The walk looks for the key over the whole bounded search; the first
// deleted slot met is remembered and used only when the key is absent, so
// a key that lies beyond a deleted slot is never entered a second time.
template <class K>
int32_t QELAXObjectIndexXAshTable<K>::findInsertionIndex(const K& key, uint32_t hash,
                                                         int32_t*& counter, Loc loc) {
  for (;;) {
    const uint32_t slots = static_cast<uint32_t>(ivSlots.getSize());
    if (slots == 0) {
      expandXAshTable(counter, loc);
      continue;
    }
    uint32_t a, b;
    stepParams(hash, a, b);
    uint32_t d = startSlot(hash);
    int32_t firstDeleted = -1;
    bool emptyMet = false;
    uint32_t step = 1;
    for (; step <= ivLongestSearch; ++step) {
      const QELAXXAshTableEntry& e = ivSlots[static_cast<int32_t>(d)];
      if (e.index == 0) {
        emptyMet = true;
        break;
      }
      if (e.index > 0) {
        if (e.hash == hash && qelaxXAshKeyEquals(ivKeys[e.index], key)) {
          return static_cast<int32_t>(d);
        }
      } else if (firstDeleted < 0) {
        firstDeleted = static_cast<int32_t>(d);
      }
      d = (a + b * d) & ivMask;
    }
    if (firstDeleted >= 0) return firstDeleted;
    if (emptyMet) return static_cast<int32_t>(d);
    if (static_cast<uint32_t>(ivKeyCount) < slots) {
      // Walk on past the longest search to the first slot without a live key.
      uint32_t count = ivLongestSearch + 1;
      for (; count <= slots; ++count) {
        if (ivSlots[static_cast<int32_t>(d)].index <= 0) break;
        d = (a + b * d) & ivMask;
      }
      if (count <= ivSearchBound || 2u * static_cast<uint32_t>(ivKeyCount) < slots) {
        ivLongestSearch = count;
        return static_cast<int32_t>(d);
      }
    }
    expandXAshTable(counter, loc);
  }
}

template <class K>
int32_t QELAXObjectIndexXAshTable<K>::copyPut(const K& key, uint32_t hash, int32_t*& counter,
                                              Loc loc) {
  const int32_t s = findInsertionIndex(key, hash, counter, loc);
  const int32_t old = ivSlots[s].index;
  if (old > 0) return old;
  const int32_t index = old < 0 ? -old : ivKeys.getSize() + 1;
  ivKeys.autoExtend(index, counter, loc);
  qelaxXaRayCellCopy(&ivKeys[index], &key);
  ivSlots[s].hash = hash;
  ivSlots[s].index = index;
  ++ivKeyCount;
  return index;
}

template <class K>
int32_t QELAXObjectIndexXAshTable<K>::remove(int32_t index) {
  if (index < 1 || index > ivKeys.getSize()) return -1;
  const K& key = ivKeys[index];
  const int32_t s = findSlot(key, qelaxXAshKeyHash(key));
  if (s < 0) return s;
  // A position removed before holds an initial-state key, which may equal
  // a live key stored at another index: that key must stay.
  if (ivSlots[s].index != index) return -1;
  qelaxXaRayCellReInit(&ivKeys[index]);
  ivSlots[s].index = -ivSlots[s].index;
  --ivKeyCount;
  return ivSlots[s].index;
}

template <class K>
void QELAXObjectIndexXAshTable<K>::expandXAshTable(int32_t*& counter, Loc loc) {
  if (ivSlots.getSize() == 0) {
    reset(1, counter, loc);
    return;
  }
  QELAXXaRay<QELAXXAshTableEntry, 0> oldSlots;
  oldSlots.transferFrom(ivSlots, counter, loc);
  if (oldSlots.getSize() >= kMaxSlots) {
    // Give the slots back before the fatal stop, so the table stays whole.
    ivSlots.transferFrom(oldSlots, counter, loc);
    qelaxXAshTableTooLarge();
  }
  const int32_t newCount = 2 * oldSlots.getSize();
  try {
    ivSlots.setSize(newCount, counter, loc);
  } catch (...) {
    ivSlots.transferFrom(oldSlots, counter, loc);
    throw;
  }
  --ivStartShift;
  ++ivSearchBound;
  setShiftParams(static_cast<uint32_t>(newCount));
  reHash(oldSlots);
  oldSlots.reset(counter, loc);
}

template <class K>
void QELAXObjectIndexXAshTable<K>::reHash(const QELAXXAshTableEntry& entry) {
  uint32_t a, b;
  stepParams(entry.hash, a, b);
  uint32_t d = startSlot(entry.hash);
  uint32_t step = 1;
  while (ivSlots[static_cast<int32_t>(d)].index != 0) {
    d = (a + b * d) & ivMask;
    ++step;
  }
  ivSlots[static_cast<int32_t>(d)] = entry;
  if (step > ivLongestSearch) ivLongestSearch = step;
}

template <class K>
void QELAXObjectIndexXAshTable<K>::reHash(QELAXXaRay<QELAXXAshTableEntry, 0>& oldSlots) {
  const int32_t n = oldSlots.getSize();
  for (int32_t s = 0; s < n; ++s) {
    if (oldSlots[s].index > 0) reHash(oldSlots[s]);
  }
  for (int32_t s = 0; s < n; ++s) {
    if (oldSlots[s].index < 0) reHash(oldSlots[s]);
  }
}

template <class K, class V>
void QELAXKeyValueXAshTable<K, V>::reset(int32_t n, int32_t*& counter, Loc loc) {
  Base::reset(n, counter, loc);
  if (n < 1) ivValues.reset(counter, loc);
  ivValues.setSize(0, counter, loc);
  if (ivValues.getCapacity() < n) ivValues.setCapacity(n, counter, loc);
}

template <class K, class V>
int32_t QELAXKeyValueXAshTable<K, V>::copyPut(const K& key, const V& value, uint32_t hash,
                                              int32_t*& counter, Loc loc) {
  const int32_t index = Base::copyPut(key, hash, counter, loc);
  ivValues.autoExtend(index, counter, loc);
  qelaxXaRayCellCopy(&ivValues[index], &value);
  return index;
}

template <class K, class V>
void QELAXKeyValueXAshTable<K, V>::remove(const K& key, uint32_t hash) {
  const int32_t s = Base::findSlot(key, hash);
  if (s < 0) return;
  const int32_t index = this->ivSlots[s].index;
  Base::remove(index);
  if (index <= ivValues.getSize()) qelaxXaRayCellReInit(&ivValues[index]);
}

template <class K, class V>
const V* QELAXKeyValueXAshTable<K, V>::find(const K& key, uint32_t hash) const {
  const int32_t s = Base::findSlot(key, hash);
  if (s < 0) return nullptr;
  const int32_t index = this->ivSlots[s].index;
  if (index > ivValues.getSize()) return nullptr;
  return &ivValues[index];
}

#endif
