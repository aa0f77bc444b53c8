// The framework hash table QELAXHashTable<K> and its keyed form
// QELAXKeyValueHashTable<K, V>.
//
// The table numbers distinct keys 1, 2, 3 ... in the order of their first
// insertion; the keys live in the 1-based key array ivObjectTable and a
// power-of-two slot array of (hash, index) entries finds a key's index in a
// few steps. The search sequence is a full-period walk over the slots, every
// look-up is bounded by the longest walk any stored entry needed, and the
// table doubles when an insertion would need a long walk while it is at
// least half full. Storage is in QELAXArray blocks charged to the
// environment passed with each operation.
//
// Users: the name tables of the data and model code (QELAXSymbol keys), the
// scan tables by number (int keys), the environment's per-class objects and
// the object reader's back pointers (QELAXObjectSymbol keys, keyed form).
//
// Removal marks a slot deleted and keeps the freed key position; an
// insertion reuses a deleted slot of its walk only after it has made sure
// the key is not stored further along, so no key is ever stored twice.
#ifndef QELAX_HASHTABLE_H
#define QELAX_HASHTABLE_H

#include <cstdint>

#include "qelax_array.h"
#include "qelax_envdecl.h"
#include "qelax_hash.h"

class QELAXMemberKey;
class QELAXObjWriter;
class QELAXObjReader;

// One slot: the key's hash and its 1-based index in the key array; index 0
// is an empty slot, a negative index a deleted one (the negated value is
// the freed key position).
struct QELAXHashEntry {
  typedef QELAXArrayEmptyRecordKind QELAXArrayElementKind;
  uint32_t hash;
  int32_t index;
  static QELAXHashEntry emptyValue() { return QELAXHashEntry{0u, 0}; }
};

// Hash and equality of a key type. The primary form serves key classes
// with a getHash() and ==; integers hash with the integer-key hash.
template <class K>
struct QELAXHashKeyTraits {
  static uint32_t hashOf(const K& key) { return key.getHash(); }
  static bool equal(const K& a, const K& b) { return a == b; }
};

template <>
struct QELAXHashKeyTraits<int32_t> {
  static uint32_t hashOf(int32_t key) { return hashIntKey(uint32_t(key)); }
  static bool equal(int32_t a, int32_t b) { return a == b; }
};

// Serialization keys of the tables (class level 1, chained after EndArray).
struct QELAXHashTableKeys {
  static const QELAXMemberKey& ivObjectTableKey();  // the key array, index 1
  static const QELAXMemberKey& keyKey();            // "key" of a keyed pair, index 1
  static const QELAXMemberKey& valueKey();          // "value" of a keyed pair, index 2
};

// Assertion of a table that would grow beyond 2^30 slots.
[[noreturn]] void qelaxHashTableTooLarge();

template <class K>
class QELAXHashTable {
  typedef QELAXHashKeyTraits<K> Traits;

 public:
  typedef K key_type;

  QELAXHashTable()
      : ivKeyCount(0),
        ivStartShift(0),
        ivStepShift(0),
        ivMask(0),
        ivSearchBound(0),
        ivLongestSearch(0) {}
  // The members' destructors free the key array, then the slot array.
  ~QELAXHashTable() {}
  QELAXHashTable(const QELAXHashTable&) = delete;
  QELAXHashTable& operator=(const QELAXHashTable&) = delete;

  // --- queries ----------------------------------------------------------------

  static uint32_t hashOf(const K& key) { return Traits::hashOf(key); }

  int32_t getKeyCount() const { return ivKeyCount; }
  int32_t getSlotCount() const { return ivSlots.getSize(); }
  uint32_t getLongestSearch() const { return ivLongestSearch; }
  uint32_t getSearchBound() const { return ivSearchBound; }
  // The key array: position i holds the key of index i (removed keys leave
  // an initial-state cell).
  const QELAXArray<K>& getKeys() const { return ivObjectTable; }
  const K& keyAt(int32_t index) const { return ivObjectTable[index]; }
  const QELAXHashEntry& slotAt(int32_t slot) const { return ivSlots[slot]; }

  // The slot holding the key, or -1.
  int32_t findSlot(const K& key, uint32_t hash) const {
    if (ivKeyCount == 0 || ivSlots.getSize() == 0) return -1;
    uint32_t d = startSlot(hash);
    const uint32_t a = stepAdd(hash), b = stepMult(hash);
    for (uint32_t s = 1; s <= ivLongestSearch; ++s) {
      const QELAXHashEntry& e = ivSlots[int32_t(d)];
      if (e.index == 0) return -1;
      if (e.index > 0 && e.hash == hash && Traits::equal(ivObjectTable[e.index], key))
        return int32_t(d);
      d = (a + b * d) & ivMask;
    }
    return -1;
  }

  // The key's index, or 0 when absent.
  int32_t indexOf(const K& key, uint32_t hash) const {
    int32_t slot = findSlot(key, hash);
    return slot < 0 ? 0 : ivSlots[slot].index;
  }
  int32_t indexOf(const K& key) const { return indexOf(key, hashOf(key)); }

  // Iteration over the live entries in slot order: the first slot holding a
  // live key (from the start, or after the given slot), or the slot count
  // + 1 when there is none.
  int32_t firstUsedSlot() const { return nextUsedSlot(-1); }
  int32_t nextUsedSlot(int32_t slot) const {
    const int32_t n = ivSlots.getSize();
    for (int32_t d = slot + 1; d < n; ++d)
      if (ivSlots[d].index > 0) return d;
    return n + 1;
  }

  // --- insertion and removal --------------------------------------------------------

  // The slot where the key is, or where it is to go (an empty slot, or the
  // first deleted slot of its walk when the key is absent); may double the
  // table.
  int32_t findInsertionSlot(const K& key, uint32_t hash, QELAX_ENV_DECL) {
    for (;;) {
      if (ivSlots.getSize() == 0) {
        reHash(QELAX_ENV);
        continue;
      }
      uint32_t d = startSlot(hash);
      const uint32_t a = stepAdd(hash), b = stepMult(hash);
      int32_t firstDeleted = -1;
      bool sawEmpty = false;
      for (uint32_t s = 1; s <= ivLongestSearch; ++s) {
        const QELAXHashEntry& e = ivSlots[int32_t(d)];
        if (e.index == 0) {
          sawEmpty = true;
          break;
        }
        if (e.index < 0) {
          if (firstDeleted < 0) firstDeleted = int32_t(d);
        } else if (e.hash == hash && Traits::equal(ivObjectTable[e.index], key)) {
          return int32_t(d);
        }
        d = (a + b * d) & ivMask;
      }
      // The key is not within the longest walk, hence not in the table.
      if (firstDeleted >= 0) return firstDeleted;
      if (sawEmpty) return int32_t(d);
      const uint32_t slotCount = uint32_t(ivSlots.getSize());
      if (uint32_t(ivKeyCount) < slotCount) {
        uint32_t s = ivLongestSearch + 1;
        while (ivSlots[int32_t(d)].index > 0) {
          d = (a + b * d) & ivMask;
          ++s;
        }
        if (s <= ivSearchBound || 2u * uint32_t(ivKeyCount) < slotCount) {
          if (s > ivLongestSearch) ivLongestSearch = s;
          return int32_t(d);
        }
      }
      reHash(QELAX_ENV);
    }
  }

  // The key's index; an absent key is copied into the key array first (at
  // a deleted slot's freed position, else at the end).
  int32_t findOrPut(const K& key, uint32_t hash, QELAX_ENV_DECL) {
    int32_t slot = findInsertionSlot(key, hash, QELAX_ENV);
    QELAXHashEntry& e = ivSlots[slot];
    if (e.index > 0) return e.index;
    int32_t index = e.index < 0 ? -e.index : ivObjectTable.getSize() + 1;
    storeKey(index, key, QELAX_ENV);
    QELAXHashEntry& f = ivSlots[slot];
    f.hash = hash;
    f.index = index;
    ++ivKeyCount;
    return index;
  }
  int32_t findOrPut(const K& key, QELAX_ENV_DECL) { return findOrPut(key, hashOf(key), QELAX_ENV); }

  // Removes the key of that index: its key cell returns to the initial
  // state and its slot is marked deleted. Returns the slot's new (negative)
  // index, or a negative number when no live key has that index.
  int32_t remove(int32_t index, QELAX_ENV_DECL) {
    return removeAt(index, QELAX_ENV) ? -index : -1;
  }

  // Removes the key; returns its former index, or 0 when it was absent.
  int32_t removeKey(const K& key, QELAX_ENV_DECL) {
    int32_t index = indexOf(key);
    if (index <= 0) return 0;
    remove(index, QELAX_ENV);
    return index;
  }

  // --- sizing --------------------------------------------------------------------------

  // Empties the table; for n > 0 it is sized for n keys (storage kept where
  // large enough), else all storage is freed.
  void reset(int32_t n, QELAX_ENV_DECL) {
    if (n > 0) {
      ivSlots.setSize(0, QELAX_ENV);
      ivObjectTable.setSize(0, QELAX_ENV);
      ivKeyCount = 0;
      calcHashParams(n, QELAX_ENV);
    } else {
      ivSlots.reset(QELAX_ENV);
      ivObjectTable.reset(QELAX_ENV);
      ivKeyCount = 0;
      ivStartShift = ivStepShift = ivMask = ivSearchBound = ivLongestSearch = 0;
    }
  }
  void reset(QELAX_ENV_DECL) { reset(0, QELAX_ENV); }

  // Sizes an empty slot array for at least n keys (and the key array's
  // capacity for n) and sets the search parameters; returns the mask.
  uint32_t calcHashParams(int32_t n, QELAX_ENV_DECL) {
    if (n < ivObjectTable.getSize()) n = ivObjectTable.getSize();
    if (n > 0x40000000) n = 0x40000000;
    int32_t slots = 2;
    uint32_t bound = 2, shift = 31;
    if (n >= 3) {
      while (slots < n) {
        slots *= 2;
        ++bound;
        --shift;
      }
    }
    ivSlots.setSize(0, QELAX_ENV);
    ivSlots.setSize(slots, QELAX_ENV);
    if (ivObjectTable.getCapacity() < n) ivObjectTable.setCapacity(n, QELAX_ENV);
    ivStartShift = shift;
    ivSearchBound = bound;
    ivStepShift = shift < 5 ? 0 : shift / 2 - 2;
    ivMask = uint32_t(slots - 1);
    ivLongestSearch = 0;
    return ivMask;
  }

  // Doubles the slot array and places every entry anew: the live ones in
  // old slot order, then the deleted ones, which keep their freed key
  // positions. A table without slots is sized for one key.
  void reHash(QELAX_ENV_DECL) {
    const int32_t oldCount = ivSlots.getSize();
    if (oldCount == 0) {
      reset(1, QELAX_ENV);
      return;
    }
    if (oldCount >= 0x40000000) qelaxHashTableTooLarge();
    // The new block is made first, so a failed allocation leaves the table
    // as it was.
    QELAXArray<QELAXHashEntry, 0> fresh(oldCount * 2, QELAX_ENV);
    QELAXArray<QELAXHashEntry, 0> old;
    old.transferFrom(ivSlots, QELAX_ENV);
    ivSlots.transferFrom(fresh, QELAX_ENV);
    --ivStartShift;
    ++ivSearchBound;
    ivStepShift = ivStartShift < 5 ? 0 : ivStartShift / 2 - 2;
    ivMask = uint32_t(oldCount * 2 - 1);
    ivLongestSearch = 0;
    reinsertEntries(old, QELAX_ENV);
    old.deleteMemory(QELAX_ENV);
  }

  // Places the entries of an old slot array: live ones first, then deleted.
  void reinsertEntries(const QELAXArray<QELAXHashEntry, 0>& old, QELAX_ENV_DECL) {
    (void)QELAX_ENV;
    const int32_t n = old.getSize();
    for (int32_t i = 0; i < n; ++i)
      if (old[i].index > 0) reinsertEntry(old[i]);
    for (int32_t i = 0; i < n; ++i)
      if (old[i].index < 0) reinsertEntry(old[i]);
  }

  // Stores the entry in the first empty slot of its walk and raises the
  // longest search when it needed more steps.
  void reinsertEntry(const QELAXHashEntry& entry) {
    uint32_t d = startSlot(entry.hash);
    const uint32_t a = stepAdd(entry.hash), b = stepMult(entry.hash);
    uint32_t s = 1;
    while (ivSlots[int32_t(d)].index != 0) {
      d = (a + b * d) & ivMask;
      ++s;
    }
    ivSlots[int32_t(d)] = entry;
    if (s > ivLongestSearch) ivLongestSearch = s;
  }

  // Appends a key at the next index without entering it in the slots (the
  // reader's path; rebuildIndex follows). Returns its index.
  int32_t appendKey(const K& key, QELAX_ENV_DECL) {
    int32_t index = ivObjectTable.getSize() + 1;
    storeKey(index, key, QELAX_ENV);
    ++ivKeyCount;
    return index;
  }

  // Rebuilds the slots from the key array: every key becomes live at its
  // index, so reading a table keeps every key's index.
  void rebuildIndex(QELAX_ENV_DECL) {
    ivKeyCount = ivObjectTable.getSize();
    calcHashParams(ivKeyCount, QELAX_ENV);
    for (int32_t i = 1; i <= ivKeyCount; ++i) {
      QELAXHashEntry e;
      e.hash = hashOf(ivObjectTable[i]);
      e.index = i;
      reinsertEntry(e);
    }
  }

  // --- whole-table operations ---------------------------------------------------------

  // Takes over the other's storage and numbers; the other becomes empty.
  void transferFrom(QELAXHashTable& other, QELAX_ENV_DECL) {
    if (&other == this) return;
    ivSlots.transferFrom(other.ivSlots, QELAX_ENV);
    ivObjectTable.transferFrom(other.ivObjectTable, QELAX_ENV);
    ivKeyCount = other.ivKeyCount;
    ivStartShift = other.ivStartShift;
    ivStepShift = other.ivStepShift;
    ivMask = other.ivMask;
    ivSearchBound = other.ivSearchBound;
    ivLongestSearch = other.ivLongestSearch;
    other.ivKeyCount = 0;
    other.ivStartShift = other.ivStepShift = other.ivMask = 0;
    other.ivSearchBound = other.ivLongestSearch = 0;
  }

  // Copies the slots and keys element by element and the numbers one to one.
  void copyFrom(const QELAXHashTable& other, QELAX_ENV_DECL) {
    if (&other == this) return;
    ivSlots.copyFrom(other.ivSlots, QELAX_ENV);
    ivObjectTable.copyFrom(other.ivObjectTable, QELAX_ENV);
    ivKeyCount = other.ivKeyCount;
    ivStartShift = other.ivStartShift;
    ivStepShift = other.ivStepShift;
    ivMask = other.ivMask;
    ivSearchBound = other.ivSearchBound;
    ivLongestSearch = other.ivLongestSearch;
  }

  // --- serialization (symbol tables) ---------------------------------------------------

  // BeginObject, the keyword ivObjectTable and the key array, EndObject.
  // Only the keys are written; reading rebuilds the slots.
  void write(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
  // readBeginObject, then readBody.
  void read(QELAXObjReader& reader, QELAX_ENV_DECL);
  // The members up to and including EndObject, then the rebuild.
  void readBody(QELAXObjReader& reader, QELAX_ENV_DECL);

 protected:
  uint32_t startSlot(uint32_t h) const { return (h >> ivStartShift) & ivMask; }
  uint32_t stepAdd(uint32_t h) const { return (2u * h + 1u) & ivMask; }
  uint32_t stepMult(uint32_t h) const { return (((h >> ivStepShift) & ~2u) | 5u) & ivMask; }

  // Copies key into the key cell of index, extending the key array; key may
  // be a cell of the key array itself.
  void storeKey(int32_t index, const K& key, QELAX_ENV_DECL) {
    int32_t alias = ivObjectTable.aliasOffset(&key);
    ivObjectTable.autoExtend(index, QELAX_ENV);
    const K* src = alias >= 0 ? ivObjectTable.getFirstElement() + alias : &key;
    copyElements(&ivObjectTable[index], src, 1, QELAX_ENV);
  }

  // The removal itself; false when no live key has that index (also for a
  // cell already removed, whose initial-state key may equal a live one).
  bool removeAt(int32_t index, QELAX_ENV_DECL) {
    if (index < 1 || index > ivObjectTable.getSize()) return false;
    K* cell = &ivObjectTable[index];
    int32_t slot = findSlot(*cell, hashOf(*cell));
    if (slot < 0 || ivSlots[slot].index != index) return false;
    destroyElements(cell, 1, QELAX_ENV);
    constructElements(cell, 1, QELAX_ENV);
    ivSlots[slot].index = -index;
    --ivKeyCount;
    return true;
  }

  QELAXArray<QELAXHashEntry, 0> ivSlots;
  QELAXArray<K> ivObjectTable;
  int32_t ivKeyCount;
  uint32_t ivStartShift;
  uint32_t ivStepShift;
  uint32_t ivMask;
  uint32_t ivSearchBound;
  uint32_t ivLongestSearch;
};

template <>
void QELAXHashTable<QELAXSymbol>::write(QELAXObjWriter& writer, QELAX_ENV_DECL) const;
template <>
void QELAXHashTable<QELAXSymbol>::read(QELAXObjReader& reader, QELAX_ENV_DECL);
template <>
void QELAXHashTable<QELAXSymbol>::readBody(QELAXObjReader& reader, QELAX_ENV_DECL);

// The member forms of the object templates (qelaxWrite / qelaxRead of a
// value): the table's write and read.
void qelaxWrite(QELAXObjWriter& writer, const QELAXHashTable<QELAXSymbol>& table, QELAX_ENV_DECL);
void qelaxRead(QELAXObjReader& reader, QELAXHashTable<QELAXSymbol>& table, QELAX_ENV_DECL);

// The keyed form: a key index plus a 1-based value array parallel to the
// key array (the value of the key of index i is cell i). Removing a key
// returns its value cell to the initial state (an owning pointer frees its
// object with accounting).
template <class K, class V>
class QELAXKeyValueHashTable : public QELAXHashTable<K> {
  typedef QELAXHashTable<K> Base;

 public:
  typedef V value_type;

  QELAXKeyValueHashTable() {}
  // Values are destroyed before the keys and slots.
  ~QELAXKeyValueHashTable() {}

  const QELAXArray<V>& getValues() const { return ivValues; }
  QELAXArray<V>& getValues() { return ivValues; }

  // The value cell of an index (the index must be valid).
  V& valueAt(int32_t index) { return ivValues[index]; }
  const V& valueAt(int32_t index) const { return ivValues[index]; }

  // The key's value cell, or null when the key is absent.
  V* find(const K& key, uint32_t hash) {
    int32_t index = Base::indexOf(key, hash);
    if (index <= 0 || index > ivValues.getSize()) return nullptr;
    return &ivValues[index];
  }
  V* find(const K& key) { return find(key, Base::hashOf(key)); }
  const V* find(const K& key) const {
    int32_t index = Base::indexOf(key);
    if (index <= 0 || index > ivValues.getSize()) return nullptr;
    return &ivValues[index];
  }

  // The key's index, inserting an absent key; the value array is grown so
  // that the index is valid.
  int32_t findOrPut(const K& key, uint32_t hash, QELAX_ENV_DECL) {
    int32_t index = Base::findOrPut(key, hash, QELAX_ENV);
    ivValues.autoExtend(index, QELAX_ENV);
    return index;
  }
  int32_t findOrPut(const K& key, QELAX_ENV_DECL) {
    return findOrPut(key, Base::hashOf(key), QELAX_ENV);
  }

  // Stores a copy of value under key, replacing an earlier value.
  int32_t copyPut(const K& key, const V& value, QELAX_ENV_DECL) {
    int32_t alias = ivValues.aliasOffset(&value);  // value may be a cell of this table
    int32_t index = findOrPut(key, QELAX_ENV);
    const V* src = alias >= 0 ? ivValues.getFirstElement() + alias : &value;
    copyElements(&ivValues[index], src, 1, QELAX_ENV);
    return index;
  }
  // Moves value in under key (the cell's move: an owning pointer's
  // transferFrom), replacing and releasing an earlier value.
  int32_t transferPut(const K& key, V& value, QELAX_ENV_DECL) {
    int32_t index = findOrPut(key, QELAX_ENV);
    moveElements(&ivValues[index], &value, 1, QELAX_ENV);
    return index;
  }

  int32_t remove(int32_t index, QELAX_ENV_DECL) {
    if (!Base::removeAt(index, QELAX_ENV)) return -1;
    if (index <= ivValues.getSize()) clearValue(index, QELAX_ENV);
    return -index;
  }
  int32_t removeKey(const K& key, QELAX_ENV_DECL) {
    int32_t index = Base::indexOf(key);
    if (index <= 0) return 0;
    remove(index, QELAX_ENV);
    return index;
  }

  // Empties the table. For n < 1 every storage is freed (and every value
  // released); else the table is sized for n keys and the value array keeps
  // its storage, with a capacity of at least n.
  void reset(int32_t n, QELAX_ENV_DECL) {
    Base::reset(n, QELAX_ENV);
    if (n < 1) {
      ivValues.deleteMemory(QELAX_ENV);
    } else {
      ivValues.setSize(0, QELAX_ENV);
      if (ivValues.getCapacity() < n) ivValues.setCapacity(n, QELAX_ENV);
    }
  }
  void reset(QELAX_ENV_DECL) { reset(0, QELAX_ENV); }

  // The reader's path: appends a key at the next index and grows the value
  // array to the key count; rebuildIndex follows.
  int32_t appendKey(const K& key, QELAX_ENV_DECL) {
    int32_t index = Base::appendKey(key, QELAX_ENV);
    ivValues.autoExtend(index, QELAX_ENV);
    return index;
  }

  void transferFrom(QELAXKeyValueHashTable& other, QELAX_ENV_DECL) {
    if (&other == this) return;
    Base::transferFrom(other, QELAX_ENV);
    ivValues.transferFrom(other.ivValues, QELAX_ENV);
  }
  void copyFrom(const QELAXKeyValueHashTable& other, QELAX_ENV_DECL) {
    if (&other == this) return;
    Base::copyFrom(other, QELAX_ENV);
    ivValues.copyFrom(other.ivValues, QELAX_ENV);
  }

 private:
  void clearValue(int32_t index, QELAX_ENV_DECL) {
    V* cell = &ivValues[index];
    destroyElements(cell, 1, QELAX_ENV);
    constructElements(cell, 1, QELAX_ENV);
  }

  QELAXArray<V> ivValues;
};

#endif
