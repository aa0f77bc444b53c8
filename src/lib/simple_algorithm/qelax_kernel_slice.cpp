// The kernel slice: values appended as they come, sorted into rows once.
#include "qelax_kernel_slice.h"

#include <algorithm>
#include <limits>

#include "qelax_error.h"

namespace {

// Gathers kernel values cheaply and sorts them into compressed rows only when something is read.
// insert appends to blocks; the reading methods call settle first, which merges the pending values
// with the rows sorted earlier and rebuilds ivRowPositions, ivRowStart and ivCells together. These
// members are mutable, so a const read after an insert changes them and must not run beside
// another read.
bool byColumn(const QELAXKernelSlice::Cell& a, const QELAXKernelSlice::Cell& b) {
  return a.first < b.first;
}

}  // namespace

void QELAXKernelSlice::insert(uint64_t row, uint64_t column, double value) {
  QELAX_ASSERT_CAUSE(row <= std::numeric_limits<uint32_t>::max() &&
                         column <= std::numeric_limits<uint32_t>::max(),
                     "QELAXKernelSlice: a kernel position beyond the sample arrays");
  // A block is reserved at full size and followed by a new one once it holds cvBlockValues values,
  // so appending never moves the values already stored.
  if (ivStored.empty() || ivStored.back().size() == cvBlockValues) {
    ivStored.emplace_back();
    ivStored.back().reserve(cvBlockValues);
  }
  ivStored.back().push_back(Stored{uint32_t(row), uint32_t(column), value});
  ++ivStoredCount;
}

void QELAXKernelSlice::settle() const {
  if (ivStoredCount == 0) return;
  const size_t total = ivCells.size() + ivStoredCount;
  uint64_t highest = 0;
  for (uint64_t position : ivRowPositions) highest = std::max(highest, position);
  for (const std::vector<Stored>& block : ivStored) {
    for (const Stored& s : block) highest = std::max<uint64_t>(highest, s.row);
  }
  // A row's place among the rows: its position itself while the positions
  // are dense (the own samples' rows always are), else its rank among the
  // distinct positions.
  const bool direct = highest <= 4 * uint64_t(total) + 1024;
  // With 10 values in total the limit is 1064: a highest position of 1000 gets 1001 direct slots,
  // while 5000 switches to ranks, so that a few far positions cannot blow up the start array.
  std::vector<uint64_t> distinct;
  if (!direct) {
    distinct = ivRowPositions;
    for (const std::vector<Stored>& block : ivStored) {
      for (const Stored& s : block) distinct.push_back(s.row);
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  }
  auto slotOf = [&](uint64_t position) {
    return direct ? size_t(position)
                  : size_t(std::lower_bound(distinct.begin(), distinct.end(), position) -
                           distinct.begin());
  };
  const size_t slots = direct ? size_t(highest) + 1 : distinct.size();

  // Counting sort over the rows: the settled cells first, then the stored
  // values in the order they came, so that within a row a later value
  // follows an earlier one.
  std::vector<size_t> start(slots + 1, 0);
  for (size_t k = 0; k < ivRowPositions.size(); ++k) {
    start[slotOf(ivRowPositions[k]) + 1] += ivRowStart[k + 1] - ivRowStart[k];
  }
  for (const std::vector<Stored>& block : ivStored) {
    for (const Stored& s : block) ++start[slotOf(s.row) + 1];
  }
  // The counts sit one place late, so running sums turn them into starts: 2, 0 and 3 cells give 0,
  // 2, 2, 5.
  for (size_t s = 0; s < slots; ++s) start[s + 1] += start[s];
  std::vector<size_t> next(start.begin(), start.end() - 1);
  std::vector<Cell> cells(total);
  for (size_t k = 0; k < ivRowPositions.size(); ++k) {
    size_t& at = next[slotOf(ivRowPositions[k])];
    for (size_t c = ivRowStart[k]; c < ivRowStart[k + 1]; ++c) cells[at++] = ivCells[c];
  }
  // Freed before the pending values are copied, as each block is right after its own copy, which
  // keeps the peak of memory down.
  std::vector<Cell>().swap(ivCells);
  for (std::vector<Stored>& block : ivStored) {
    for (const Stored& s : block) cells[next[slotOf(s.row)]++] = Cell(s.column, s.value);
    std::vector<Stored>().swap(block);
  }
  std::vector<std::vector<Stored>>().swap(ivStored);
  ivStoredCount = 0;
  std::vector<size_t>().swap(next);

  // The rows, each with its columns ascending; of the values stored at one
  // place the last stays.
  std::vector<uint64_t> positions;
  std::vector<size_t> rowStart;
  size_t kept = 0;
  for (size_t s = 0; s < slots; ++s) {
    if (start[s] == start[s + 1]) continue;
    Cell* first = cells.data() + start[s];
    Cell* last = cells.data() + start[s + 1];
    bool ascending = true;
    // The comparison is strict, so a repeated column also sends the row to the sort, which drops
    // the earlier value: of columns 3, 5, 5 the second 5 stays.
    for (const Cell* c = first + 1; c < last && ascending; ++c) ascending = c[-1].first < c->first;
    if (!ascending) last = qelaxSortCellsKeepingLast(first, last);
    positions.push_back(direct ? uint64_t(s) : distinct[s]);
    rowStart.push_back(kept);
    // Rows only move towards the front.
    if (first != cells.data() + kept) std::copy(first, last, cells.data() + kept);
    kept += size_t(last - first);
  }
  // A closing start after the last row lets ivRowStart[k + 1] end row k for the last row too.
  rowStart.push_back(kept);
  cells.resize(kept);
  ivCells.swap(cells);
  ivRowPositions.swap(positions);
  ivRowStart.swap(rowStart);
}

size_t QELAXKernelSlice::rowCount() const {
  settle();
  return ivRowPositions.size();
}

// k must be below rowCount(). The pointers reach into ivCells and hold until clear or the first
// read after a later insert.
QELAXKernelSlice::Row QELAXKernelSlice::row(size_t k) const {
  settle();
  const Cell* cells = ivCells.data();
  return Row{ivRowPositions[k], cells + ivRowStart[k], cells + ivRowStart[k + 1]};
}

double QELAXKernelSlice::value(uint64_t row, uint64_t column) const {
  settle();
  const auto at = std::lower_bound(ivRowPositions.begin(), ivRowPositions.end(), row);
  if (at == ivRowPositions.end() || *at != row) return 0.0;
  const size_t k = size_t(at - ivRowPositions.begin());
  const Cell* first = ivCells.data() + ivRowStart[k];
  const Cell* last = ivCells.data() + ivRowStart[k + 1];
  // byColumn ignores the 0.0 of the probe. The search stops at the first column not below the
  // wanted one, so the column found still has to be compared.
  const Cell* cell = std::lower_bound(first, last, Cell(column, 0.0), byColumn);
  return cell != last && cell->first == column ? cell->second : 0.0;
}

size_t QELAXKernelSlice::valueCount() const {
  settle();
  return ivCells.size();
}

// Swapping with empty vectors gives the memory back, where vector::clear would keep the capacity.
// Values not yet settled are dropped as well.
void QELAXKernelSlice::clear() {
  std::vector<uint64_t>().swap(ivRowPositions);
  std::vector<size_t>().swap(ivRowStart);
  std::vector<Cell>().swap(ivCells);
  std::vector<std::vector<Stored>>().swap(ivStored);
  ivStoredCount = 0;
}
