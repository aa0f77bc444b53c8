// Tests of the growable array: growth rule, sizing, whole-array operations,
// element kinds, accounting and allocation failures.
#include "qelax_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "qelax_env.h"
#include "qelax_error.h"
#include "qelax_hash.h"
#include "qelax_object.h"
#include "qelax_ownptr.h"

// ---------------------------------------------------------------------------
// Allocation failure injection: the global allocation operator of this test
// program fails once for a chosen byte count.
// ---------------------------------------------------------------------------

static size_t gFailAllocOfSize = 0;

// The replacements pair malloc with free; the optimiser cannot see that
// through the inlined operators and would warn of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  // The trap is disarmed before it throws, so it fires once and later requests of the same size,
  // such as those made while the failure is reported, go through. Zero means no trap is set.
  if (gFailAllocOfSize != 0 && size == gFailAllocOfSize) {
    gFailAllocOfSize = 0;
    throw std::bad_alloc();
  }
  // malloc may answer null for zero bytes, which would look like a failure here, so at least one
  // byte is requested.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  // The nothrow form shares the trap with the throwing form: whichever sees the chosen size first
  // uses it up. Here the failure is told by a null result, since the function must not throw.
  if (gFailAllocOfSize != 0 && size == gFailAllocOfSize) {
    gFailAllocOfSize = 0;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { start = env.ivAllocatedBytes; }
  // Bytes charged to the test's environment since SetUp. Measuring from a starting point lets a
  // test expect plain sizes, and 0 after its resets shows that every charge was given back.
  int64_t charged() const { return env.ivAllocatedBytes - start; }

  QELAXEnv env;
  QELAXEnv* e = &env;
  int64_t start = 0;
};

// --- growth -------------------------------------------------------------------

TEST_F(ArrayTest, AutoExtendCapacities) {
  struct Case {
    int32_t from, to, expected;
  };
  // The figures fit a factor of the square root of 2, applied until the need is met, then one more
  // cell, cut to a whole number. From 2 to 3: 2.83 is too small, 4 is enough, so 5. From 0 to 100:
  // the steps start at 1 and reach 128, so 129. The first cell alone is the exception and gives 1.
  const Case cases[] = {{0, 1, 1},        {0, 2, 3},        {1, 2, 3},      {2, 3, 5},
                        {3, 4, 5},        {0, 5, 6},        {10, 11, 15},   {100, 101, 142},
                        {1000, 1001, 1415}, {0, 100, 129},  {0, 1000, 1025}, {0, 1000000, 1048577}};
  for (const Case& c : cases) {
    QELAXArray<int32_t> a;
    // The array starts full, with size equal to capacity, so that autoExtend has to grow it and
    // cannot use spare cells.
    a.setSizeCapacity(c.from, c.from, e);
    a.autoExtend(c.to, e);
    EXPECT_EQ(a.getCapacity(), c.expected) << c.from << "->" << c.to;
    EXPECT_EQ(a.getSize(), c.to);
    a.reset(e);
  }
  EXPECT_EQ(charged(), 0);
}

TEST_F(ArrayTest, AppendingOneAtATimeFollowsTheCapacitySequence) {
  // Each entry follows from the one before by the rule of the previous test, for example 12 *
  // 1.414 + 1 = 17.97, so 17. The last is 210, and 210 appends fill it exactly.
  const int32_t expected[] = {1, 3, 5, 8, 12, 17, 25, 36, 51, 73, 104, 148, 210};
  std::vector<int32_t> seen;
  QELAXArray<double> a;
  for (int32_t i = 1; i <= 210; ++i) {
    a.append(double(i), e);
    // Only a change of capacity is recorded, so the list holds one entry per block and not one per
    // append.
    if (seen.empty() || seen.back() != a.getCapacity()) seen.push_back(a.getCapacity());
  }
  EXPECT_EQ(seen, std::vector<int32_t>(std::begin(expected), std::end(expected)));
  for (int32_t i = 1; i <= 210; ++i) ASSERT_EQ(a[i], double(i));
  // The charge is that of the last block alone, 210 * 8 = 1680 bytes. The twelve smaller blocks
  // must have been credited back as they were replaced.
  EXPECT_EQ(charged(), int64_t(sizeof(double)) * 210);
  a.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(ArrayTest, AutoExtendWithinSizeAndCapacity) {
  QELAXArray<int32_t> a;
  a.setSizeCapacity(3, 10, e);
  // autoExtend makes an index usable and never shrinks: index 2 lies within size 3 and changes
  // nothing, while index 7 lies within capacity 10 and moves only the size.
  a.autoExtend(2, e);
  EXPECT_EQ(a.getSize(), 3);
  EXPECT_EQ(a.getCapacity(), 10);
  a.autoExtend(7, e);
  EXPECT_EQ(a.getSize(), 7);
  EXPECT_EQ(a.getCapacity(), 10);
  a.reset(e);

  // The second template argument is the first index. autoExtend takes an index, not a count, so
  // with base 0 the request for index 0 must yield one cell.
  QELAXArray<char, 0> z;
  z.autoExtend(0, e);
  EXPECT_EQ(z.getSize(), 1);
  EXPECT_EQ(z.getCapacity(), 1);
  EXPECT_EQ(z.getLastIndex(), 0);
  z.reset(e);
  EXPECT_EQ(charged(), 0);
}

// --- sizing ---------------------------------------------------------------------

TEST_F(ArrayTest, SetCapacityAndAccounting) {
  QELAXArray<double> a;
  a.setSizeCapacity(4, 9, e);
  // The environment is charged for the capacity, 9 cells of 8 bytes, and not for the 4 cells in
  // use.
  EXPECT_EQ(charged(), 9 * 8);
  for (int32_t i = 1; i <= 4; ++i) a[i] = i;
  a.setCapacity(9, e);  // unchanged
  EXPECT_EQ(a.getCapacity(), 9);
  a.setCapacity(2, e);  // below the size: exactly the size
  EXPECT_EQ(a.getCapacity(), 4);
  EXPECT_EQ(a.getSize(), 4);
  EXPECT_EQ(charged(), 4 * 8);
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(a[i], i);
  a.setSize(-1, e);  // ignored
  a.setCapacity(-5, e);
  EXPECT_EQ(a.getSize(), 4);
  // A capacity of zero gives the block back, so the first element becomes null and nothing stays
  // charged.
  a.setSizeCapacity(0, 0, e);
  EXPECT_EQ(a.getCapacity(), 0);
  EXPECT_EQ(a.getFirstElement(), nullptr);
  EXPECT_EQ(charged(), 0);
}

TEST_F(ArrayTest, ShrinkingPlainNumbersZeroesDroppedCells) {
  QELAXArray<int64_t> a;
  a.setSizeCapacity(5, 5, e);
  for (int32_t i = 1; i <= 5; ++i) a[i] = 100 + i;
  // This plain pointer counts from 0, so cells[2] is a[3]. It stays usable after the shrink
  // because setSize leaves the block where it is.
  int64_t* cells = a.getFirstElement();
  a.setSize(2, e);
  EXPECT_EQ(cells[2], 0);
  EXPECT_EQ(cells[4], 0);
  // Growing again within the capacity uncovers the old cells. a[3] must read 0 and not its former
  // 103, which is why the shrink has to clear what it drops.
  a.setSize(5, e);
  EXPECT_EQ(a.getFirstElement(), cells);  // no new block
  EXPECT_EQ(a[2], 102);
  EXPECT_EQ(a[3], 0);
  EXPECT_EQ(a[5], 0);
  a.reset(e);
}

TEST_F(ArrayTest, ConstructorWithSize) {
  QELAXArray<int32_t> a(6, e);
  EXPECT_EQ(a.getSize(), 6);
  EXPECT_EQ(a.getCapacity(), 6);
  for (int32_t i = 1; i <= 6; ++i) EXPECT_EQ(a[i], 0);
  // A negative size counts as none: no block is made, so b needs no reset.
  QELAXArray<int32_t> b(-3, e);
  EXPECT_EQ(b.getCapacity(), 0);
  a.reset(e);
  EXPECT_EQ(charged(), 0);
}

// --- whole-array operations ---------------------------------------------------------

TEST_F(ArrayTest, CopyFromAndTransferFrom) {
  QELAXArray<int32_t> big, small, dst;
  big.setSizeCapacity(8, 8, e);
  small.setSizeCapacity(3, 3, e);
  for (int32_t i = 1; i <= 8; ++i) big[i] = i * 10;
  for (int32_t i = 1; i <= 3; ++i) small[i] = -i;

  dst.copyFrom(big, e);
  EXPECT_EQ(dst.getCapacity(), 8);
  dst.copyFrom(small, e);  // keeps the larger capacity
  EXPECT_EQ(dst.getCapacity(), 8);
  EXPECT_EQ(dst.getSize(), 3);
  EXPECT_EQ(dst[3], -3);
  // Copying an array onto itself must leave it as it is; emptying the target first would lose the
  // source.
  dst.copyFrom(dst, e);
  EXPECT_EQ(dst.getSize(), 3);

  // The charge for big's block passes to dst with the block. The total therefore falls only by
  // dst's old block, 8 * 4 = 32 bytes.
  const int64_t before = env.ivAllocatedBytes;
  int32_t* block = big.getFirstElement();
  dst.transferFrom(big, e);  // gives up dst's 8 cells only
  EXPECT_EQ(env.ivAllocatedBytes, before - 8 * 4);
  EXPECT_EQ(dst.getFirstElement(), block);
  EXPECT_EQ(big.getCapacity(), 0);
  EXPECT_EQ(big.getSize(), 0);
  EXPECT_EQ(big.getFirstElement(), nullptr);
  // A transfer to itself must be recognised. Giving up the target's block first, as in the
  // transfer above, would free the very cells to be taken.
  const int64_t after = env.ivAllocatedBytes;
  dst.transferFrom(dst, e);
  EXPECT_EQ(env.ivAllocatedBytes, after);
  EXPECT_EQ(dst[8], 80);

  dst.reset(e);
  small.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(ArrayTest, CopyAppendIncludingItself) {
  QELAXArray<int32_t> a, b;
  // Three appends leave the capacity at 3, so the copyAppend below has to move the block. It asks
  // for exactly 4 cells, where autoExtend would have made 5.
  for (int32_t v : {1, 2, 3}) a.append(v, e);
  b.append(9, e);
  a.copyAppend(b, e);
  ASSERT_EQ(a.getSize(), 4);
  EXPECT_EQ(a[4], 9);
  EXPECT_EQ(a.getCapacity(), 4);  // exactly what is needed

  // Appending an array to itself appends a copy of its old cells, also when
  // the block has to move.
  a.copyAppend(a, e);
  ASSERT_EQ(a.getSize(), 8);
  EXPECT_EQ(a.getCapacity(), 8);
  const int32_t want[] = {1, 2, 3, 9, 1, 2, 3, 9};
  for (int32_t i = 1; i <= 8; ++i) EXPECT_EQ(a[i], want[i - 1]) << i;

  QELAXArray<int32_t> empty;
  a.copyAppend(empty, e);
  EXPECT_EQ(a.getSize(), 8);
  a.reset(e);
  b.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(ArrayTest, InsertAndRemove) {
  QELAXArray<int32_t> a;
  // On an empty array position 5 becomes position 1. The next calls then build 30; 10, 30; 10, 20,
  // 30; and the insert at 4, one past the last, appends 40.
  a.insert(5, 30, e);  // past the last: appends
  a.insert(1, 10, e);
  a.insert(2, 20, e);
  a.insert(4, 40, e);
  ASSERT_EQ(a.getSize(), 4);
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(a[i], i * 10);
  // A value taken from the array itself survives the block's move.
  a.append(a[1], e);
  // a[4] is 40 when the call is made, but once the cells have shifted up that position holds 30.
  // The leading 40 in the result shows that the value was secured before the shift.
  a.insert(1, a[4], e);
  const int32_t want[] = {40, 10, 20, 30, 40, 10};
  ASSERT_EQ(a.getSize(), 6);
  for (int32_t i = 1; i <= 6; ++i) EXPECT_EQ(a[i], want[i - 1]);

  const int32_t cap = a.getCapacity();
  a.remove(6, e);  // the last: only the size shrinks
  EXPECT_EQ(a.getSize(), 5);
  EXPECT_EQ(a.getCapacity(), cap);
  a.remove(1, e);
  const int32_t want2[] = {10, 20, 30, 40};
  ASSERT_EQ(a.getSize(), 4);
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(a[i], want2[i - 1]);
  // The plain pointer counts from 0, so this is the fifth cell, just past the new size of 4.
  EXPECT_EQ(a.getFirstElement()[4], 0);  // the vacated cell
  a.reset(e);
}

// --- lowerBound ----------------------------------------------------------------------

struct Keyed {
  int32_t key;
  // Keyed has no operator<, so a lookup without a functor can only be ordered through this member.
  bool isLess(const Keyed& other) const { return key < other.key; }
};

TEST_F(ArrayTest, LowerBound) {
  QELAXArray<int32_t> a;
  // lowerBound gives the position at which the key could be inserted in order, so for an empty
  // array it is 1, one past the size.
  EXPECT_EQ(a.lowerBound(3), 1);
  for (int32_t v : {1, 3, 3, 5}) a.append(v, e);
  struct Case {
    int32_t key, pos;
  };
  // In 1, 3, 3, 5 the key 3 finds the first of its duplicates at 2. A missing 4 gives the position
  // of 5, which is 4, and 6 gives 5, one past the last.
  for (Case c : {Case{3, 2}, Case{4, 4}, Case{0, 1}, Case{6, 5}, Case{1, 1}, Case{5, 4},
                 Case{2, 2}}) {
    EXPECT_EQ(a.lowerBound(c.key), c.pos) << c.key;
  }
  a.reset(e);

  QELAXArray<Keyed> k;
  for (int32_t v = 0; v < 100; v += 2) k.append(Keyed{v}, e);  // isLess is used
  for (int32_t v = -1; v <= 100; ++v) {
    // The 50 even keys put key 2j at position j + 1, so 50 gives 26 and the missing 51 gives 27.
    // Both 99 and 100 give 51, one past the last.
    int32_t want = v < 0 ? 1 : (v + 1) / 2 + 1;
    EXPECT_EQ(k.lowerBound(Keyed{v}), want) << v;
  }
  // A functor ordering, looked up by a key of another type.
  auto byKey = [](const Keyed& x, int32_t key) { return x.key < key; };
  // The functor is called as (element, key) only, so the key need not be wrapped in a Keyed.
  EXPECT_EQ(k.lowerBound(51, byKey), 27);
  k.reset(e);
}

// --- helpers --------------------------------------------------------------------------

TEST(ArrayHelpers, FillArrayWritesExactlyNCells) {
  // The counts lie on both sides of 8 and 16, where a fill that works in groups would change its
  // path. The cells before and after the run hold -1 and show any write outside it.
  for (int32_t n : {0, 1, 7, 8, 15, 16, 17, 33}) {
    std::vector<int32_t> v(40, -1);
    fillArray(v.data() + 1, 5, n);
    EXPECT_EQ(v[0], -1);
    for (int32_t i = 1; i <= n; ++i) EXPECT_EQ(v[i], 5) << n;
    EXPECT_EQ(v[n + 1], -1) << n;
  }
  char c[4] = {'a', 'a', 'a', 'a'};
  // A negative count must write nothing.
  fillArray(c, 'z', -3);
  EXPECT_EQ(c[0], 'a');
}

TEST(ArrayHelpers, MoveArrayZeroFill) {
  // Target and source are offsets from 0 into a fresh row of 1 to 8. Source cells that the target
  // run does not cover are zeroed: with target 0, source 2 and 4 cells, the source is 2 to 5, the
  // target 0 to 3, so cells 4 and 5 become 0.
  auto run = [](int32_t target, int32_t source, int32_t n) {
    std::vector<int32_t> v = {1, 2, 3, 4, 5, 6, 7, 8};
    moveArrayZeroFill(v.data() + target, v.data() + source, n);
    return v;
  };
  // Down, overlapping: the cells behind the new run are zeroed.
  EXPECT_EQ(run(0, 2, 4), (std::vector<int32_t>{3, 4, 5, 6, 0, 0, 7, 8}));
  // Up, overlapping.
  EXPECT_EQ(run(2, 0, 4), (std::vector<int32_t>{0, 0, 1, 2, 3, 4, 7, 8}));
  // Disjoint runs: every source cell is zeroed.
  EXPECT_EQ(run(5, 0, 3), (std::vector<int32_t>{0, 0, 0, 4, 5, 1, 2, 3}));
  EXPECT_EQ(run(0, 5, 3), (std::vector<int32_t>{6, 7, 8, 4, 5, 0, 0, 0}));
  // Identical runs: nothing zeroed.
  EXPECT_EQ(run(3, 3, 4), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// --- element kinds ---------------------------------------------------------------------

TEST_F(ArrayTest, SymbolsMoveWithTheirHashes) {
  QELAXArray<QELAXSymbol> a;
  const char* words[] = {"alpha", "beta", "gamma", "delta", "eps"};
  for (const char* w : words) a.insert(a.getSize() + 1, QELAXSymbol(w), e);  // grows 4 times
  a.insert(1, QELAXSymbol("first"), e);
  ASSERT_EQ(a.getSize(), 6);
  EXPECT_EQ(a[1].text, "first");
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(a[i + 2].text, words[i]);
    EXPECT_EQ(a[i + 2].hash, QELAXSymbol(words[i]).hash);
    // The hash must arrive together with its valid mark: a moved symbol is not expected to need
    // hashing again.
    EXPECT_EQ(a[i + 2].hashValid, 1);
  }
  a.remove(1, e);
  EXPECT_EQ(a[1].text, "alpha");
  EXPECT_EQ(a.getSize(), 5);

  QELAXArray<QELAXSymbol, 0> b;
  // With base 0, index 1 makes two cells, as many as copyElements then fills from a[4] and a[5],
  // "delta" and "eps".
  b.autoExtend(1, e);
  copyElements(b.getFirstElement(), &a[4], 2, e);
  EXPECT_EQ(b[0].text, "delta");
  EXPECT_EQ(b[1].hash, QELAXSymbol("eps").hash);
  b.remove(0, e);
  EXPECT_EQ(b[0].text, "eps");
  b.reset(e);
  a.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(ArrayTest, PointerKinds) {
  int x = 1, y = 2;
  QELAXArray<int*> typed;
  typed.append(&x, e);
  typed.append(&y, e);
  // Taken before the removal and counted from 0: cells[1] is the old second position, which lies
  // past the size once &y has moved down.
  int** cells = typed.getFirstElement();
  typed.remove(1, e);
  EXPECT_EQ(typed[1], &y);
  EXPECT_EQ(cells[1], nullptr);  // moved-from source cleared

  QELAXArray<void*> plain;
  plain.append(&x, e);
  plain.append(&y, e);
  void** pc = plain.getFirstElement();
  plain.remove(1, e);
  EXPECT_EQ(plain[1], &y);
  EXPECT_EQ(pc[1], &y);  // plain pointers keep the moved-from value
  typed.reset(e);
  plain.reset(e);
  EXPECT_EQ(charged(), 0);
}

struct ZeroRec {
  // The nested typedef selects how the array treats cells of this type; here an empty cell is all
  // zeros.
  typedef QELAXArrayZeroRecordKind QELAXArrayElementKind;
  double a, b;
  static ZeroRec emptyValue() { return ZeroRec{0.0, 0.0}; }
};

struct EmptyRec {
  typedef QELAXArrayEmptyRecordKind QELAXArrayElementKind;
  int32_t index;
  double gain;
  // This empty value is not all zero bits, so zero-filled memory would not do: new cells must be
  // given it explicitly, as the checks on r[2] show.
  static EmptyRec emptyValue() { return EmptyRec{-1, -1.7976931348623157e308}; }
};

TEST_F(ArrayTest, RecordKinds) {
  QELAXArray<EmptyRec> r(3, e);
  EXPECT_EQ(r[2].index, -1);
  EXPECT_EQ(r[2].gain, -1.7976931348623157e308);
  r[1] = EmptyRec{7, 1.5};
  // The insert shifts 7 to position 2 and the untouched empty records to 3 and 4.
  r.insert(1, EmptyRec{8, 2.5}, e);
  EXPECT_EQ(r[1].index, 8);
  EXPECT_EQ(r[2].index, 7);
  EXPECT_EQ(r[3].index, -1);
  r.reset(e);

  QELAXArray<ZeroRec> z(2, e);
  z[1] = ZeroRec{1, 2};
  z[2] = ZeroRec{3, 4};
  ZeroRec* cells = z.getFirstElement();
  z.setSize(1, e);
  EXPECT_EQ(cells[1].a, 0.0);
  EXPECT_EQ(cells[1].b, 0.0);
  z.reset(e);
  EXPECT_EQ(charged(), 0);
}

// A framework object held by value that counts its operations.
struct Counted : public QELAXObject {
  // The counters are shared by all Counted objects, so a test sets them to 0 just before the step
  // it measures.
  static int resets, destroyed, transfers, copies;
  int32_t value = 0;
  void copyFrom(const QELAXObject* other, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ++copies;
    value = static_cast<const Counted*>(other)->value;
  }
  void transferFrom(QELAXObject* other, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    ++transfers;
    Counted* o = static_cast<Counted*>(other);
    value = o->value;
    // The mark of -1 left in the source lets a test tell a transfer from a copy.
    o->value = -1;
  }
  void reset(QELAX_ENV_DECL) override {
    ++resets;
    value = 0;
    QELAXObject::reset(QELAX_ENV);
  }
  ~Counted() override { ++destroyed; }
};
int Counted::resets = 0;
int Counted::destroyed = 0;
int Counted::transfers = 0;
int Counted::copies = 0;

TEST_F(ArrayTest, FrameworkObjectsByValue) {
  {
    QELAXArray<Counted> a(2, e);
    a[1].value = 1;
    a[2].value = 2;
    // Cleared only after the two cells have been set up, so that the counts below belong to
    // autoExtend alone.
    Counted::resets = Counted::destroyed = Counted::transfers = Counted::copies = 0;
    a.autoExtend(3, e);  // new block: two transfers, old cells reset and destroyed
    EXPECT_EQ(Counted::transfers, 2);
    EXPECT_EQ(Counted::resets, 2);
    EXPECT_EQ(Counted::destroyed, 2);
    EXPECT_EQ(a[1].value, 1);
    EXPECT_EQ(a[2].value, 2);

    Counted v;
    v.value = 9;
    // The fourth element fits the capacity of 5 left by the growth from 2 to 3, so the cells shift
    // within their block.
    a.insertTransfer(1, v, e);
    EXPECT_EQ(v.value, -1);
    EXPECT_EQ(a[1].value, 9);
    EXPECT_EQ(a[2].value, 1);

    QELAXArray<Counted> b;
    Counted::copies = 0;
    b.copyFrom(a, e);
    EXPECT_EQ(Counted::copies, a.getSize());
    EXPECT_EQ(b[1].value, 9);
    b.reset(e);
    // b is reset before the counters are cleared, so the next counts are a's alone: 4 for its 4
    // cells in use, although its capacity is 5.
    Counted::resets = Counted::destroyed = 0;
    a.reset(e);
    EXPECT_EQ(Counted::resets, 4);
    EXPECT_EQ(Counted::destroyed, 4);
  }
  EXPECT_EQ(charged(), 0);
}

TEST_F(ArrayTest, OwningPointersFreeTheirObjects) {
  QELAXArray<QELAXObjPtr<QELAXObject>> a;
  for (int i = 0; i < 3; ++i) {
    QELAXObjPtr<QELAXObject> p;
    QELAX_NEW_OBJECT(QELAXObject, p, e);
    // The object changes owner without being copied, which leaves p null; p's destructor then has
    // nothing to free.
    a.transferAppend(p, e);
    EXPECT_EQ(p.get(), nullptr);
  }
  const int64_t objects = 3 * int64_t(sizeof(QELAXObject));
  EXPECT_EQ(charged(), objects + int64_t(a.getCapacity()) * int64_t(sizeof(void*)));
  QELAXObject* second = a[2].get();
  // Removing the first cell frees its object and moves only the pointers, so the second object
  // keeps its address and one object's size leaves the charge.
  a.remove(1, e);
  EXPECT_EQ(a[1].get(), second);
  EXPECT_EQ(a.getSize(), 2);
  EXPECT_EQ(charged(), 2 * int64_t(sizeof(QELAXObject)) +
                           int64_t(a.getCapacity()) * int64_t(sizeof(void*)));

  QELAXArray<QELAXObjPtr<QELAXObject>> b;
  b.copyFrom(a, e);  // deep copies
  EXPECT_NE(b[1].get(), a[1].get());
  EXPECT_NE(b[1].get(), nullptr);
  b.reset(e);
  a.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(ArrayTest, NestedArrays) {
  QELAXArray<QELAXArray<double>> rows(2, e);
  rows[1].setSize(10, e);
  rows[2].setSize(3, e);
  rows[2][3] = 7.5;
  rows.autoExtend(4, e);  // the inner blocks change hands, uncharged
  EXPECT_EQ(rows[2][3], 7.5);
  EXPECT_EQ(rows[1].getSize(), 10);

  QELAXArray<QELAXArray<double>> copy;
  copy.copyFrom(rows, e);
  EXPECT_EQ(copy[2][3], 7.5);
  EXPECT_NE(copy[2].getFirstElement(), rows[2].getFirstElement());
  copy.reset(e);
  // Row 1 goes with its ten doubles, and row 2 moves down with its own block, so 7.5 is now found
  // under index 1.
  rows.remove(1, e);
  EXPECT_EQ(rows[1][3], 7.5);
  rows.reset(e);
  EXPECT_EQ(charged(), 0);
}

// --- failures ----------------------------------------------------------------------------

TEST_F(ArrayTest, FailedAllocationLeavesTheArrayUnchanged) {
  QELAXArray<double> a;
  for (int32_t i = 1; i <= 3; ++i) a.append(i, e);
  const int64_t before = env.ivAllocatedBytes;
  // The error message goes to standard output, so it is captured there. Capturing starts before
  // the trap is set, so that its own allocations cannot spring it.
  testing::internal::CaptureStdout();
  gFailAllocOfSize = 1000 * sizeof(double);
  EXPECT_THROW(a.setCapacity(1000, e), std::bad_alloc);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Cannot allocate array memory"), std::string::npos);
  // The line number is matched literally, so an edit that moves the reporting line in that source
  // file changes the text expected here.
  EXPECT_NE(out.find(" at line 283 in file qelax_array"), std::string::npos) << out;
  EXPECT_EQ(a.getSize(), 3);
  EXPECT_EQ(a.getCapacity(), 3);
  EXPECT_EQ(a[3], 3.0);
  EXPECT_EQ(env.ivAllocatedBytes, before);
  a.reset(e);
}

struct ThrowingOnThird : public QELAXObject {
  static int made, destroyed;
  ThrowingOnThird() {
    // The third construction throws, and a destructor does not run for an object whose constructor
    // threw. With setSize(4) two cells are complete, so exactly 2 are destroyed.
    if (++made == 3) throw 5;
  }
  ~ThrowingOnThird() override { ++destroyed; }
};
int ThrowingOnThird::made = 0;
int ThrowingOnThird::destroyed = 0;

TEST_F(ArrayTest, FailedConstructionGivesEverythingBack) {
  QELAXArray<ThrowingOnThird> a;
  EXPECT_THROW(a.setSize(4, e), int);
  EXPECT_EQ(ThrowingOnThird::destroyed, 2);
  // The new block is given up as well, so neither capacity nor charge remains.
  EXPECT_EQ(a.getCapacity(), 0);
  EXPECT_EQ(charged(), 0);
}

TEST(ArrayLifetime, DestructorClearsTheSourceLocationOnlyWhenItFrees) {
  QELAXSourceLocation outer("somewhere.cpp", 12, "f", nullptr);
  {
    QELAXArray<int32_t> empty;
  }
  EXPECT_EQ(qelaxCurrentLocation, &outer);
  {
    QELAXEnv* none = nullptr;  // the default environment
    QELAXArray<int32_t> full;
    full.append(1, none);
    const int64_t before = getDefaultEnv()->ivAllocatedBytes;
    { QELAXArray<int32_t> moved(std::move(full)); }
    EXPECT_EQ(getDefaultEnv()->ivAllocatedBytes, before - 4);
  }
  EXPECT_EQ(qelaxCurrentLocation, nullptr);
}

}  // namespace
