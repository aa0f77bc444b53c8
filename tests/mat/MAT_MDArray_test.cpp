// The array handle: copy-on-write counts, writes that keep sharing, the
// product constructor and operators, dense and sparse storage, the byte
// form, reuse of the pool's cells, and the report of an empty handle.
#include "MAT_MDArray.h"

#include <gtest/gtest.h>

#include <sstream>
#include <typeinfo>

#include "MAT_MDArrayImpMap.h"
#include "MAT_testkit.h"
#include "qelax_childrun.h"

namespace {

typedef std::vector<double> Doubles;
typedef std::vector<uint32_t> Values;

// Reads through get() on a const handle, so looking at the elements leaves the use counts the
// tests check as they were.
Doubles elementsOf(const MDArray<double>& a) { return matElements(a.get()); }

TEST(MDArrayTest, CopiesShareUntilOneChanges) {
  MDArray<double> a(false, DimensionSizes(2, 2), 1.0);
  EXPECT_FALSE(a.isSparse());
  EXPECT_FALSE(a.isNull());
  EXPECT_EQ(a.getCounter().useCount(), 1);
  MDArray<double> b(a);
  EXPECT_EQ(a.getCounter().useCount(), 2);
  EXPECT_EQ(&a.get(), &b.get());

  // The value already stored: nothing changes, still shared.
  b.setAt(Indexes(1, 1), 1.0);
  EXPECT_EQ(a.getCounter().useCount(), 2);
  // Setting the shape the array already has counts as no change, like storing an equal value.
  b.setSizes(DimensionSizes(2, 2));
  EXPECT_EQ(a.getCounter().useCount(), 2);
  // Reads never unshare.
  EXPECT_EQ(b.sum(), 4.0);
  EXPECT_EQ(b.elementAt(Indexes(0, 1)), 1.0);
  EXPECT_EQ(b.element(3), 1.0);
  EXPECT_EQ(b.getSizes(), DimensionSizes(2, 2));
  EXPECT_EQ(a.getCounter().useCount(), 2);

  // The first real change gives b an implementation of its own. Both counts drop to 1, and a keeps
  // its four ones.
  b.setAt(Indexes(1, 0), 5.0);
  EXPECT_EQ(a.getCounter().useCount(), 1);
  EXPECT_EQ(b.getCounter().useCount(), 1);
  EXPECT_NE(&a.get(), &b.get());
  EXPECT_EQ(elementsOf(a), Doubles({1, 1, 1, 1}));
  EXPECT_EQ(elementsOf(b), Doubles({1, 5, 1, 1}));

  // A unique handle changes in place.
  const MDArrayImp<double>* own = &b.get();
  b.setAt(Indexes(0, 0), 2.0);
  b.setSizes(matSizes({4}));
  EXPECT_EQ(&b.get(), own);
  EXPECT_EQ(matValues(b.getSizes()), Values({4}));

  // A reshape of a shared handle unshares it.
  MDArray<double> c(a);
  c.setSizes(matSizes({4}));
  EXPECT_EQ(matValues(a.getSizes()), Values({2, 2}));
  EXPECT_EQ(matValues(c.getSizes()), Values({4}));

  // Assignment shares; releasing the last holder destroys.
  c = a;
  EXPECT_EQ(a.getCounter().useCount(), 2);
  // Assigning an empty handle gives up c's share, so a is the only holder again.
  c = MDArray<double>();
  EXPECT_TRUE(c.isNull());
  EXPECT_EQ(a.getCounter().useCount(), 1);
}

TEST(MDArrayTest, ConstructorsProductsAndSums) {
  const MDArray<double> v(false, Doubles({1, 1}));
  EXPECT_EQ(matValues(v.getSizes()), Values({2}));
  MDArray<double> m(false, DimensionSizes(2, 2), 0.0);
  m.setAt(Indexes(0, 0), 1);
  m.setAt(Indexes(1, 0), 2);
  m.setAt(Indexes(0, 1), 3);
  m.setAt(Indexes(1, 1), 4);
  // A one-dimensional right operand acts as a column, so [2, 2] times [2] gives [2, 1]. The rows
  // of m are (1 3) and (2 4), and the sums are 1 + 3 = 4 and 2 + 4 = 6.
  const MDArray<double> product(m, v);
  EXPECT_EQ(matValues(product.getSizes()), Values({2, 1}));
  EXPECT_EQ(elementsOf(product), Doubles({4, 6}));
  // Both operands unchanged.
  EXPECT_EQ(elementsOf(m), Doubles({1, 2, 3, 4}));
  EXPECT_EQ(elementsOf(v), Doubles({1, 1}));
  EXPECT_EQ(m.getCounter().useCount(), 1);

  // Both operands are the same handle. The first result column is 1*1 + 3*2 = 7 and 2*1 + 4*2 =
  // 10, the second 1*3 + 3*4 = 15 and 2*3 + 4*4 = 22.
  MDArray<double> square(m, m);
  EXPECT_EQ(elementsOf(square), Doubles({7, 10, 15, 22}));
  MDArray<double> shared(m);
  // The target shares its storage with the operand here, so the result must go into a separate
  // implementation or m would change too.
  shared *= m;
  EXPECT_EQ(elementsOf(shared), Doubles({7, 10, 15, 22}));
  EXPECT_EQ(elementsOf(m), Doubles({1, 2, 3, 4}));
  // Target and operand are one handle: writing results over elements still to be read would give
  // wrong sums.
  m *= m;
  EXPECT_EQ(elementsOf(m), Doubles({7, 10, 15, 22}));

  MDArray<double> sum(v);
  sum += v;
  EXPECT_EQ(elementsOf(sum), Doubles({2, 2}));
  EXPECT_EQ(elementsOf(v), Doubles({1, 1}));
  // Adding a handle to itself doubles each element once, 2 + 2 = 4.
  sum += sum;
  EXPECT_EQ(elementsOf(sum), Doubles({4, 4}));
  EXPECT_EQ(sum.sum(), 8.0);

  // Direct use of the implementation.
  MDArray<double> n(v);
  // makeUnique() separates n from v before handing out the implementation. Changing a shared
  // implementation directly would show through in v.
  n.makeUnique().multiplyScalar(3.0);
  EXPECT_EQ(elementsOf(n), Doubles({3, 3}));
  EXPECT_EQ(elementsOf(v), Doubles({1, 1}));
  EXPECT_EQ(matText(n), "3\n3\n");

  std::ostringstream bytes;
  BinaryStreamWriter writer(bytes);
  writer << MDArray<double>(false, Doubles({1.0, 2.0}));
  // The handle's flag 0, the dimension count 1, the size 2, the store's own byte 0 and two
  // doubles: 1 + 4 + 4 + 1 + 16 = 26 bytes.
  EXPECT_EQ(bytes.str(), std::string("\0\0\0\0\1\0\0\0\2\0"
                                     "\x3f\xf0\0\0\0\0\0\0"
                                     "\x40\0\0\0\0\0\0\0",
                                     26));
}

TEST(MDArrayTest, SparseHandlesHoldTheMapStore) {
  MDArray<double> a(true, DimensionSizes(2, 2), 0.0);
  EXPECT_TRUE(a.isSparse());
  const MDArrayImp<double>& held = a.get();
  // Applied to a reference to a polymorphic object, typeid gives the dynamic type, here the store
  // chosen by the constructor's first argument.
  EXPECT_EQ(typeid(held), typeid(MDArrayImpMap<double>));
  EXPECT_EQ(a.sum(), 0.0);
  EXPECT_TRUE(MDArray<double>(true, Doubles({0, 1})).isSparse());
  EXPECT_FALSE(MDArray<double>(false, Doubles({0, 1})).isSparse());
  EXPECT_EQ(MDArray<double>(true, matSizes({3}), 2.0).sum(), 6.0);

  // Copy-on-write as for the dense store.
  MDArray<double> b(a);
  // An element not set so far reads as 0, so writing 0 is no change and the two handles go on
  // sharing.
  b.setAt(Indexes(1, 1), 0.0);
  EXPECT_EQ(a.getCounter().useCount(), 2);
  b.setAt(Indexes(1, 0), 2.0);
  EXPECT_EQ(a.getCounter().useCount(), 1);
  EXPECT_EQ(elementsOf(a), Doubles({0, 0, 0, 0}));
  EXPECT_EQ(elementsOf(b), Doubles({0, 2, 0, 0}));
  b.setAt(Indexes(0, 1), 3.0);
  // Linear order {0, 2, 3, 0}: the 3 at (0,1) is position 2 and prints in the first row.
  EXPECT_EQ(matText(b), "0 3\n2 0\n");

  // Products and sums stay sparse; a sparse handle multiplies a dense one
  // through the generic path.
  const MDArray<double> column(true, Doubles({1, 1}));
  // The rows of b are (0 3) and (2 0); times a column of ones they give 3 and 2.
  const MDArray<double> product(b, column);
  EXPECT_TRUE(product.isSparse());
  EXPECT_EQ(matValues(product.getSizes()), Values({2, 1}));
  EXPECT_EQ(elementsOf(product), Doubles({3, 2}));
  EXPECT_EQ(elementsOf(b), Doubles({0, 2, 3, 0}));
  const MDArray<double> mixed(b, MDArray<double>(false, Doubles({1, 1})));
  EXPECT_EQ(elementsOf(mixed), Doubles({3, 2}));
  MDArray<double> sum(b);
  sum += b;
  EXPECT_EQ(elementsOf(sum), Doubles({0, 4, 6, 0}));
  sum += sum;
  // {0, 4, 6, 0} added to itself is {0, 8, 12, 0}, with the sum 20.
  EXPECT_EQ(sum.sum(), 20.0);
  // Multiplied in place by itself: (0,0) is 3*2 = 6 and (1,1) is 2*3 = 6, while the other two
  // elements come out as 0.
  b *= b;
  EXPECT_EQ(elementsOf(b), Doubles({6, 0, 0, 6}));
  b.setSizes(matSizes({4}));
  EXPECT_EQ(matValues(b.getSizes()), Values({4}));
}

TEST(MDArrayTest, SavedWithTheSparseFlagFirst) {
  // A dense [2, 1] holding 1.0 and 2.0.
  MDArray<double> dense(false, DimensionSizes(2, 1), 0.0);
  dense.setAt(Indexes(0, 0), 1.0);
  dense.setAt(Indexes(1, 0), 2.0);
  std::ostringstream denseBytes;
  BinaryStreamWriter denseWriter(denseBytes);
  denseWriter << dense;
  // The handle's flag comes before exactly the bytes the implementation saves: 1 + 12 + 1 + 16 =
  // 30.
  EXPECT_EQ(denseBytes.str(), std::string("\0"
                                          "\0\0\0\2\0\0\0\2\0\0\0\1"
                                          "\0"
                                          "\x3f\xf0\0\0\0\0\0\0"
                                          "\x40\0\0\0\0\0\0\0",
                                          30));
  // A sparse [3] holding 0, 5, 0.
  std::ostringstream sparseBytes;
  BinaryStreamWriter sparseWriter(sparseBytes);
  sparseWriter << MDArray<double>(true, Doubles({0, 5, 0}));
  // The flag 1, the shape (count 1, size 3), the store's byte 1, then one entry: the entry count
  // 1, the position 1 and the value 5.0. The two zeros are not written, which gives 1 + 8 + 1 + 4
  // + 4 + 8 = 26 bytes.
  EXPECT_EQ(sparseBytes.str(), std::string("\1"
                                           "\0\0\0\1\0\0\0\3"
                                           "\1"
                                           "\0\0\0\1"
                                           "\0\0\0\1"
                                           "\x40\x14\0\0\0\0\0\0",
                                           26));
  // Without dimensions.
  std::ostringstream emptyBytes;
  BinaryStreamWriter emptyWriter(emptyBytes);
  emptyWriter << MDArray<double>(false, Doubles()) << MDArray<double>(true, Doubles());
  // The dense handle takes 1 + 4 + 1 = 6 bytes. The sparse one takes 10, as its entry count is
  // written even when it is 0.
  EXPECT_EQ(emptyBytes.str(), std::string("\0\0\0\0\0\0"
                                          "\1\0\0\0\0\1\0\0\0\0",
                                          16));
  // The shape loads back from the saved bytes (after the handle's flag).
  std::istringstream in(sparseBytes.str().substr(1));
  BinaryStreamReader reader(in);
  // Reads just the dimension count and the one size; the store's bytes stay unread on the stream.
  const DimensionSizes shape(reader);
  EXPECT_EQ(matValues(shape), Values({3}));
  EXPECT_EQ(shape.getCapacity(), 1u);
}

TEST(MDArrayTest, HandlesReuseReleasedCellsAndAddBlocks) {
  const int32_t* cell = nullptr;
  {
    MDArray<double> a(false, matSizes({3}), 0.0);
    // The address outlives the handle and is only compared below, not read through.
    cell = a.getCounter().getCell();
  }
  MDArray<double> b(false, matSizes({3}), 0.0);
  EXPECT_EQ(b.getCounter().getCell(), cell);

  const size_t blocks = ReferenceCounterPool::blockCount();
  std::vector<MDArray<double>> arrays;
  // Taken while b is alive, so b's cell is not among the free ones. Both numbers must be read
  // before the loop, since each new array takes a cell.
  const size_t freeCells = ReferenceCounterPool::freeCellCount();
  arrays.reserve(freeCells + 129);
  for (size_t i = 0; i < freeCells + 128; ++i) arrays.emplace_back(false, matSizes({1}), 0.0);
  // The loop uses up the free cells and then 128 more, exactly one new block. One further array
  // therefore has to add a second block.
  EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks + 1);
  arrays.emplace_back(false, matSizes({1}), 0.0);
  EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks + 2);
  arrays.clear();
  // Destroying the arrays gives their cells back but leaves the blocks in place.
  EXPECT_EQ(ReferenceCounterPool::blockCount(), blocks + 2);
}

TEST(MDArrayTest, AnEmptyHandleEndsTheRunButReleasesQuietly) {
  MDArray<double> empty;
  EXPECT_TRUE(empty.isNull());
  { MDArray<double> copy(empty); }
  empty = MDArray<double>();
  EXPECT_TRUE(empty.isNull());

  // The source name and the number 114 are part of the expected text, so they have to agree with
  // what the library prints.
  const std::string report = matReport("No object exist",
                                       ".\\src\\lib\\base\\BASE_GEC_ReferenceCounter", 114);
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas below captures anything.
    void (*use)();
  };
  const Case cases[] = {
      {"element", [] { MDArray<double>().element(0); }},
      {"elementAt", [] { MDArray<double>().elementAt(Indexes(0, 0)); }},
      {"sum", [] { MDArray<double>().sum(); }},
      {"sizes", [] { MDArray<double>().getSizes(); }},
      {"isSparse", [] { MDArray<double>().isSparse(); }},
      {"setAt", [] { MDArray<double>().setAt(Indexes(0, 0), 1.0); }},
      {"+=", [] {
         MDArray<double> a;
         // The right operand holds an array, so the report comes from the empty target; the next
         // case has it the other way round.
         a += MDArray<double>(false, Doubles({1.0}));
       }},
      {"+= empty", [] {
         MDArray<double> a(false, Doubles({1.0}));
         a += MDArray<double>();
       }},
      {"*=", [] {
         MDArray<double> a;
         a *= MDArray<double>(false, Doubles({1.0}));
       }},
      {"product", [] { MDArray<double>(MDArray<double>(), MDArray<double>()); }},
      {"setSizes", [] { MDArray<double>().setSizes(matSizes({1})); }},
      {"print", [] {
         std::ostringstream out;
         MDArray<double>().print(out);
       }},
      {"save", [] {
         std::ostringstream out;
         BinaryStreamWriter writer(out);
         MDArray<double>().save(writer);
       }},
      {"makeUnique", [] { MDArray<double>().makeUnique(); }},
      {"get", [] { MDArray<double>().get(); }},
  };
  for (const Case& c : cases) {
    // Each use ends the process, so it runs in a child whose exit status and error text are
    // compared. In this process the first case would end the whole test run.
    const QELAXChildResult run = qelaxRunInChild(c.use);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.error, report) << c.name;
  }
}

}  // namespace
