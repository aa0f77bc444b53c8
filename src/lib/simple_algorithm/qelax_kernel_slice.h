// The slice of the sparse kernel that one process keeps: QELAXKernelSlice,
// kernel values at (row position, column position), read row by row in
// ascending order of row position and, within a row, of column position.
//
// Pass 2 of the kernel data meets the values of one column at a time (the
// other samples in the order in which they complete) and the rows in no
// order. A stored value is appended to a list of blocks, which costs no
// more than an append; the first read after values were stored sorts them
// into rows at once (a counting sort over the rows, which keeps the order
// in which each row's values came, then a sort of any row whose columns
// did not come ascending). A value stored again at a place replaces the
// earlier one. The rows are then one array of cells with a start per row.
//
// User: the kernel data (qelax_kernel_data.h), which writes its slice to
// its per-worker file and hands it to the group analysis. Positions name
// cells of the 1-based sample arrays, whose sizes are 32-bit, so rows and
// columns must fit 32 bits. The kernel data also puts its own input rows,
// whose columns may come in any order, in place with
// qelaxSortCellsKeepingLast.
#ifndef QELAX_KERNEL_SLICE_H
#define QELAX_KERNEL_SLICE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Sorts the cells (column, value) from first to last by column, stably,
// and of the cells of one column keeps the last: what storing each cell in
// its place, in the order they came, would leave. Returns the new end.
template <class Cell>
Cell* qelaxSortCellsKeepingLast(Cell* first, Cell* last) {
  std::stable_sort(first, last,
                   [](const Cell& a, const Cell& b) { return a.first < b.first; });
  Cell* out = first;
  for (Cell* c = first; c < last; ++c) {
    if (c + 1 < last && c[1].first == c->first) continue;
    *out++ = *c;
  }
  return out;
}

class QELAXKernelSlice {
 public:
  // One cell of a row: its column position and its value.
  typedef std::pair<uint64_t, double> Cell;
  // A row: its position and its cells, columns ascending.
  struct Row {
    uint64_t position;
    const Cell* first;
    const Cell* last;  // one past the last cell
    const Cell* begin() const { return first; }
    const Cell* end() const { return last; }
    size_t size() const { return size_t(last - first); }
  };
  class const_iterator {
   public:
    const_iterator(const QELAXKernelSlice* slice, size_t k) : ivSlice(slice), ivK(k) {}
    Row operator*() const { return ivSlice->row(ivK); }
    const_iterator& operator++() {
      ++ivK;
      return *this;
    }
    bool operator!=(const const_iterator& other) const { return ivK != other.ivK; }
    bool operator==(const const_iterator& other) const { return ivK == other.ivK; }

   private:
    const QELAXKernelSlice* ivSlice;
    size_t ivK;
  };

  QELAXKernelSlice() {}

  // Stores (replaces) the value at (row, column); both below 2^32.
  void insert(uint64_t row, uint64_t column, double value);
  // The stored value, 0.0 when there is none.
  double value(uint64_t row, uint64_t column) const;
  // The rows that hold a value, ascending: rowCount of them, row(k) the
  // k-th (from 0).
  size_t rowCount() const;
  bool empty() const { return rowCount() == 0; }
  Row row(size_t k) const;
  const_iterator begin() const {
    settle();
    return const_iterator(this, 0);
  }
  const_iterator end() const { return const_iterator(this, rowCount()); }
  // The values stored (a value replaced counts once).
  size_t valueCount() const;
  // Forgets every value and frees the storage.
  void clear();

  // Values per block of the stored list.
  static constexpr size_t cvBlockValues = size_t(1) << 16;

 private:
  struct Stored {
    uint32_t row;
    uint32_t column;
    double value;
  };
  // Sorts what was stored since the last read into the rows.
  void settle() const;

  // The settled rows: positions ascending, each row's cells from
  // ivCells[ivRowStart[k]] to ivCells[ivRowStart[k + 1]].
  mutable std::vector<uint64_t> ivRowPositions;
  mutable std::vector<size_t> ivRowStart;
  mutable std::vector<Cell> ivCells;
  // Stored since the last read, in blocks of cvBlockValues.
  mutable std::vector<std::vector<Stored>> ivStored;
  mutable size_t ivStoredCount = 0;
};

#endif
