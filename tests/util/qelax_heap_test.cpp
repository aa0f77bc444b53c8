// Tests of the min-heap operations and the priority-queue elements.
#include "qelax_heap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_env.h"
#include "qelax_objrw.h"
#include "qelax_typename.h"

namespace {

// Supplies an environment for the arrays and the same kind of memory balance: charged() counts
// from SetUp and must be back at 0 once a test has reset its arrays. priorities() reads cells 1 to
// getSize(), since QELAXArray counts from 1; cell i therefore has its children at 2i and 2i + 1.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { start = env.ivAllocatedBytes; }
  int64_t charged() const { return env.ivAllocatedBytes - start; }

  template <class T>
  std::vector<uint32_t> priorities(const QELAXArray<T>& h) {
    std::vector<uint32_t> p;
    for (int32_t i = 1; i <= h.getSize(); ++i) p.push_back(h[i].ivPriority);
    return p;
  }

  QELAXEnv env;
  QELAXEnv* e = &env;
  int64_t start = 0;
};

TEST_F(HeapTest, ReplaceTopRestoresTheOrder) {
  struct Case {
    uint32_t priority;
    std::vector<uint32_t> want;
  };
  // The old top, 1, is dropped and the new element sinks until no child is smaller. 4 changes
  // places with 3, 0 stays at the top, and 9 also sinks below 3 but has no further children.
  for (const Case& c : {Case{4, {3, 5, 4}}, Case{0, {0, 5, 3}}, Case{9, {3, 5, 9}}}) {
    QELAXArray<QELAXRealPQElement> h(3, e);
    const uint32_t pr[] = {1, 5, 3};
    for (int32_t i = 1; i <= 3; ++i) {
      h[i].ivPriority = pr[i - 1];
      // Each value is ten times its priority and the new element has 0.5, so the check below
      // notices a priority that moved without its value.
      h[i].ivValue = 10.0 * pr[i - 1];
    }
    QELAXRealPQElement x(0.5, c.priority);
    QELAXHeap<QELAXRealPQElement>::replaceTop(h, x, e);
    EXPECT_EQ(priorities(h), c.want) << c.priority;
    for (int32_t i = 1; i <= 3; ++i)
      EXPECT_EQ(h[i].ivValue, h[i].ivPriority == c.priority ? 0.5 : 10.0 * h[i].ivPriority);
    EXPECT_EQ(x.ivPriority, c.priority);  // the argument is copied, not taken
    h.reset(e);
  }
  EXPECT_EQ(charged(), 0);
}

TEST_F(HeapTest, EqualPrioritiesPreferTheLeftChildAndStayAbove) {
  QELAXArray<QELAXStringPQElement> h(5, e);
  const char* names[] = {"top", "left", "right", "ll", "lr"};
  const uint32_t pr[] = {1, 5, 5, 7, 8};
  for (int32_t i = 1; i <= 5; ++i) h[i] = QELAXStringPQElement(QELAXSymbol(names[i - 1]), pr[i - 1]);
  // The children tie at 5 and the left one rises. The new 7 then meets 7 and 8 in cells 4 and 5
  // and stops, because only a strictly smaller child moves up.
  QELAXHeap<QELAXStringPQElement>::replaceTop(h, QELAXStringPQElement(QELAXSymbol("new"), 7), e);
  EXPECT_EQ(h[1].ivValue.text, "left");
  // 7 equals the priority of the left grandchild: the new element stays above it.
  EXPECT_EQ(h[2].ivValue.text, "new");
  EXPECT_EQ(h[4].ivValue.text, "ll");
  EXPECT_EQ(priorities(h), (std::vector<uint32_t>{5, 7, 5, 7, 8}));
  h.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HeapTest, PrioritiesCompareUnsigned) {
  QELAXArray<QELAXRealPQElement> h(3, e);
  h[1].ivPriority = 1;
  h[2].ivPriority = 0x80000000u;
  h[3].ivPriority = 0xFFFFFFFFu;
  QELAXHeap<QELAXRealPQElement>::replaceTop(h, QELAXRealPQElement(1.0, 0x90000000u), e);
  EXPECT_EQ(priorities(h), (std::vector<uint32_t>{0x80000000u, 0x90000000u, 0xFFFFFFFFu}));
  h.reset(e);
}

TEST_F(HeapTest, SiftDownIntoAHole) {
  QELAXArray<QELAXRealPQElement> h(4, e);
  const uint32_t pr[] = {0, 2, 3, 4};
  for (int32_t i = 1; i <= 4; ++i) h[i].ivPriority = pr[i - 1];
  QELAXRealPQElement x(2.5, 6);
  // Cell 1 counts as a hole, so its old content is overwritten. 2 rises from cell 2, then 4 from
  // cell 4, which is the last cell within n = 4, and x lands there.
  QELAXHeap<QELAXRealPQElement>::siftDown(h, 1, 4, x, e);
  EXPECT_EQ(priorities(h), (std::vector<uint32_t>{2, 4, 3, 6}));
  h.reset(e);
}

TEST_F(HeapTest, HeapifyBuildsAMinHeapOnPriority) {
  const std::vector<uint32_t> pr = {9, 4, 7, 1, 8, 2, 2, 6};
  QELAXArray<QELAXStringPQElement> h(int32_t(pr.size()), e);
  for (int32_t i = 1; i <= h.getSize(); ++i) {
    h[i].ivPriority = pr[size_t(i - 1)];
    // The value is the priority in text form, so a mismatch after the build reveals an element
    // that was torn apart.
    h[i].ivValue = QELAXSymbol(std::to_string(pr[size_t(i - 1)]).c_str());
  }
  // With n = 8 the build starts at cell 4. There 1 stays above 6; in cell 3 the 7 changes places
  // with the left 2; in cell 2 the 4 sinks below 1; last, 9 sinks from the top past 1, 4 and 6
  // into cell 8.
  QELAXHeap<QELAXStringPQElement>::heapify(h, h.getSize(), e);
  // The exact result of the build from cell (n + 1) / 2 down to 1.
  EXPECT_EQ(priorities(h), (std::vector<uint32_t>{1, 4, 2, 6, 8, 7, 2, 9}));
  for (int32_t i = 1; i <= h.getSize(); ++i)
    EXPECT_EQ(h[i].ivValue.text, std::to_string(h[i].ivPriority).c_str()) << i;
  // A heap of one element, or none, is left alone.
  QELAXHeap<QELAXStringPQElement>::heapify(h, 1, e);
  QELAXHeap<QELAXStringPQElement>::heapify(h, 0, e);
  EXPECT_EQ(h[1].ivPriority, 1u);
  h.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HeapTest, HeapSortByTheCallersOrder) {
  const double values[] = {3.5, -1.0, 7.25, 3.5, 0.0, 12.0, -4.5};
  QELAXArray<QELAXRealPQElement> a(7, e);
  for (int32_t i = 1; i <= 7; ++i) a[i] = QELAXRealPQElement(values[i - 1], uint32_t(i));
  // The sort goes by this function alone. The priorities hold the original positions 1 to 7 and
  // must have no influence on the result.
  auto valueLess = [](const QELAXRealPQElement& x, const QELAXRealPQElement& y) {
    return x.ivValue < y.ivValue;
  };
  QELAXHeap<QELAXRealPQElement>::heapSort(a, valueLess, e);
  std::vector<double> got;
  for (int32_t i = 1; i <= 7; ++i) got.push_back(a[i].ivValue);
  EXPECT_EQ(got, (std::vector<double>{-4.5, -1.0, 0.0, 3.5, 3.5, 7.25, 12.0}));

  // The reverse order on priorities, over a prefix only: the rest stays.
  auto priorityGreater = [](const QELAXRealPQElement& x, const QELAXRealPQElement& y) {
    return x.ivPriority > y.ivPriority;
  };
  // The first sort moved the elements about, so the priorities are numbered afresh to give the
  // next sort a known start.
  for (int32_t i = 1; i <= 7; ++i) a[i].ivPriority = uint32_t(i);
  // Only cells 1 to 5 take part; 6 and 7 stay last although this order would put them first.
  QELAXHeap<QELAXRealPQElement>::heapSort(a, 5, priorityGreater, e);
  EXPECT_EQ(priorities(a), (std::vector<uint32_t>{5, 4, 3, 2, 1, 6, 7}));
  a.reset(e);
  EXPECT_EQ(charged(), 0);
}

// Equal keys end in the order that this exact procedure gives: the
// category lists rely on it to choose among equally frequent values.
TEST_F(HeapTest, HeapSortOfEqualKeysFollowsTheProcedure) {
  QELAXArray<QELAXStringPQElement> a(5, e);
  const char* names[] = {"a", "b", "c", "d", "e"};
  // "a", "b" and "d" tie at 2 and come out as a, d, b. The sort is not stable: a stable one would
  // give "cabde", so replacing the procedure can change the result even when the ordering is
  // right.
  const uint32_t count[] = {2, 2, 5, 2, 1};
  for (int32_t i = 1; i <= 5; ++i)
    a[i] = QELAXStringPQElement(QELAXSymbol(names[i - 1]), count[i - 1]);
  auto greater = [](const QELAXStringPQElement& x, const QELAXStringPQElement& y) {
    return x.ivPriority > y.ivPriority;
  };
  QELAXHeap<QELAXStringPQElement>::heapSort(a, greater, e);
  std::string order;
  for (int32_t i = 1; i <= 5; ++i) order += a[i].ivValue.text.c_str();
  EXPECT_EQ(order, "cadbe");
  a.reset(e);
  EXPECT_EQ(charged(), 0);
}

TEST_F(HeapTest, ReplacingTheTopOfAnEmptyHeapIsAnAssertion) {
  QELAXArray<QELAXRealPQElement> h;
  // Capturing starts before the call because the assertion prints its text to standard output and
  // then throws an int.
  testing::internal::CaptureStdout();
  EXPECT_THROW(QELAXHeap<QELAXRealPQElement>::replaceTop(h, QELAXRealPQElement(), e), int);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ASSERTION FAILED (len > 0)"), std::string::npos) << out;
  EXPECT_NE(out.find("in file qelax_heap"), std::string::npos) << out;
}

TEST(PQElements, RegisteredWithLevelOneKeys) {
  // Both element types must be found in the type registry by name and be concrete.
  for (const char* name : {"QELAXRealPQElement", "QELAXStringPQElement"}) {
    const QELAXTypeName* t = QELAXTypeName::find(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_FALSE(t->isAbstract());
  }
  EXPECT_EQ(QELAXRealPQElement::ivValueKey().code(), 7);
  EXPECT_EQ(QELAXRealPQElement::ivValueKey().classLevel(), 1);
  EXPECT_EQ(QELAXStringPQElement::ivPriorityKey().code(), 8);
  // ivPriority is the last member, so lastMemberKey has the same code, 8. A member added after it
  // would change this value.
  EXPECT_EQ(QELAXStringPQElement::lastMemberKey().code(), 8);
  EXPECT_EQ(QELAXHeapSampleKeys::ivCryptographicKeyKey().code(), 9);
  EXPECT_EQ(QELAXHeapSampleKeys::ivSampleHeapVecKey().classLevel(), 1);
}

TEST(PQElements, CopyTransferAndReset) {
  // This test has no fixture and passes a null environment, so copying, transferring and resetting
  // an element must work without one.
  QELAXEnv* e = nullptr;
  QELAXStringPQElement a(QELAXSymbol("abc"), 4), b, c;
  b.copyFrom(&a, e);
  EXPECT_EQ(b.ivValue.text, "abc");
  EXPECT_EQ(b.ivValue.hash, QELAXSymbol("abc").hash);
  c.transferFrom(&b, e);
  EXPECT_EQ(c.ivValue.text, "abc");
  EXPECT_EQ(c.ivPriority, 4u);
  // A transfer leaves the source without a buffer, whereas a symbol that is assigned an empty one
  // keeps its buffer.
  EXPECT_EQ(b.ivValue.text.capacity(), 0);
  c.reset(e);
  EXPECT_EQ(c.ivValue.text, "");
  EXPECT_EQ(c.ivPriority, 0u);
  EXPECT_EQ(a.objectSize(), sizeof(QELAXStringPQElement));
}

TEST_F(HeapTest, ElementArraysRoundTrip) {
  QELAXArray<QELAXStringPQElement> h(2, e);
  h[1] = QELAXStringPQElement(QELAXSymbol("one"), 1);
  // The largest 32-bit priority is used to show that both directions keep all bits.
  h[2] = QELAXStringPQElement(QELAXSymbol("two"), 0xFFFFFFFFu);
  QELAXArray<QELAXRealPQElement> r(1, e);
  r[1] = QELAXRealPQElement(-2.25, 3);
  std::stringstream bytes;
  {
    QELStreamBlobWriter blob(bytes);
    QELAXBinObjWriter w(0, blob);
    // Both arrays go into one stream one after the other, so they have to be read back in the same
    // order.
    qelaxWrite(w, h, e);
    qelaxWrite(w, r, e);
    w.flush(e);
  }
  QELAXArray<QELAXStringPQElement> h2;
  QELAXArray<QELAXRealPQElement> r2;
  {
    QELStreamBlobReader blob(bytes);
    QELAXBinObjReader rd(blob);
    qelaxRead(rd, h2, e);
    qelaxRead(rd, r2, e);
  }
  ASSERT_EQ(h2.getSize(), 2);
  EXPECT_EQ(h2[1].ivValue.text, "one");
  EXPECT_EQ(h2[2].ivValue.text, "two");
  EXPECT_EQ(h2[2].ivPriority, 0xFFFFFFFFu);
  ASSERT_EQ(r2.getSize(), 1);
  // -2.25 has an exact binary form, so an exact comparison is right here.
  EXPECT_EQ(r2[1].ivValue, -2.25);
  EXPECT_EQ(r2[1].ivPriority, 3u);
  h.reset(e);
  h2.reset(e);
  r.reset(e);
  r2.reset(e);
  EXPECT_EQ(charged(), 0);
}

}  // namespace
