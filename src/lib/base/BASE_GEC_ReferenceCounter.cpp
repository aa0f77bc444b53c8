#include "BASE_GEC_ReferenceCounter.h"

#include "BASE_MlException.h"

namespace {
// In use a cell holds a count, free it links to the next free cell.
union Cell {
  int32_t count;
  Cell* next;
};

struct Block {
  Cell cells[ReferenceCounterPool::kCellsPerBlock];
  Block* previous;  // the block allocated before this one
};

// Plain data, zero before any static constructor runs, so that users made
// during static initialisation find a valid (empty) pool.
Block* gBlocks = nullptr;
Cell* gFreeCells = nullptr;
int32_t gUsers = 0;

void freeBlocks() {
  while (gBlocks != nullptr) {
    Block* previous = gBlocks->previous;
    delete gBlocks;
    gBlocks = previous;
  }
  gFreeCells = nullptr;
}
}  // namespace

void reportNoObject() {
  baseFailInternal("No object exist", ".\\src\\lib\\base\\BASE_GEC_ReferenceCounter", 114);
}

int32_t* ReferenceCounterPool::acquire() {
  if (gFreeCells == nullptr) {
    Block* block = new Block;
    for (size_t i = 0; i + 1 < kCellsPerBlock; ++i) block->cells[i].next = &block->cells[i + 1];
    block->cells[kCellsPerBlock - 1].next = nullptr;
    block->previous = gBlocks;
    gBlocks = block;
    gFreeCells = &block->cells[0];
  }
  Cell* cell = gFreeCells;
  gFreeCells = cell->next;
  cell->count = 1;
  return &cell->count;
}

void ReferenceCounterPool::release(int32_t* count) {
  // The count is the first member of its cell.
  Cell* cell = reinterpret_cast<Cell*>(count);
  cell->next = gFreeCells;
  gFreeCells = cell;
}

int32_t* ReferenceCounterPool::acquire(size_t cells) {
  if (cells == 0) return nullptr;
  if (cells == 1) return acquire();
  int32_t* counts = new int32_t[cells];
  for (size_t i = 0; i < cells; ++i) counts[i] = 1;
  return counts;
}

void ReferenceCounterPool::release(int32_t* first, size_t cells) {
  if (cells == 1) {
    release(first);
  } else if (cells > 1) {
    delete[] first;
  }
}

size_t ReferenceCounterPool::blockCount() {
  size_t blocks = 0;
  for (const Block* b = gBlocks; b != nullptr; b = b->previous) ++blocks;
  return blocks;
}

size_t ReferenceCounterPool::freeCellCount() {
  size_t cells = 0;
  for (const Cell* c = gFreeCells; c != nullptr; c = c->next) ++cells;
  return cells;
}

void ReferenceCounterPool::addUser() { ++gUsers; }

void ReferenceCounterPool::removeUser() {
  if (--gUsers == 0) freeBlocks();
}
