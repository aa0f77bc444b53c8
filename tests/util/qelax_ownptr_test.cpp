// Allocation holders, owning pointers and local holders: every way of
// creating, copying, moving and freeing keeps the environment's byte count
// exact.
#include <gtest/gtest.h>

#include <string>

#include "qelax_env.h"
#include "qelax_error.h"
#include "qelax_object.h"
#include "qelax_ownptr.h"
#include "qelax_support.h"

static int gResets = 0;
static int gDestructs = 0;

// Owns a child object, so that freeing must release it on the same
// environment.
class TstNode : public QELAXObject {
  QELAX_OBJECT_DECLARE(TstNode, QELAXObject)
  QELAX_CHAIN_COPY_TRANSFER(TstNode)
 public:
  ~TstNode() override { ++gDestructs; }
  void reset(QELAX_ENV_DECL) override {
    ++gResets;
    ivChildPtr.reset(QELAX_ENV);
    ivValue = 0;
    QELAXObject::reset(QELAX_ENV);
  }
  void addChild(int32_t value, QELAX_ENV_DECL) {
    QELAX_NEW_OBJECT(TstNode, ivChildPtr, QELAX_ENV);
    ivChildPtr->ivValue = value;
  }
  int32_t ivValue = 0;
  QELAXObjPtr<TstNode> ivChildPtr;

 private:
  void copyFromPrimitive(const TstNode& o, QELAX_ENV_DECL) {
    ivValue = o.ivValue;
    ivChildPtr.copyFrom(o.ivChildPtr, QELAX_ENV);
  }
  void transferFromPrimitive(TstNode& o, QELAX_ENV_DECL) {
    ivValue = o.ivValue;
    ivChildPtr.transferFrom(o.ivChildPtr, QELAX_ENV);
  }
};

// A sibling class of another size.
class TstBig : public TstNode {
  QELAX_OBJECT_DECLARE(TstBig, TstNode)
 public:
  char ivPayload[200] = {};
};

QELAX_OBJECT_IMPLEMENT(TstNode)
QELAX_DEFINE_NO_MEMBER_KEYS(TstNode)
QELAX_OBJECT_IMPLEMENT(TstBig)
QELAX_DEFINE_NO_MEMBER_KEYS(TstBig)

namespace {

// A fresh, active environment on the test thread for each test.
class OwnPtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner.renew();
    env = QELAXEnv::activate(owner.get());
    gResets = gDestructs = 0;
  }
  void TearDown() override { QELAXEnv::deactivate(env); }
  int64_t bytes() { return env->ivAllocatedBytes; }

  QELAXEnvOwner owner;
  QELAXEnv* env = nullptr;
};

const int64_t kNode = sizeof(TstNode);
const int64_t kBig = sizeof(TstBig);

TEST_F(OwnPtrTest, CreateCopyTransferCloneFreeBalance) {
  QELAXEnv* e = env;
  QELAXObjPtr<TstNode> a;
  QELAX_NEW_OBJECT(TstNode, a, e);
  EXPECT_EQ(bytes(), kNode);
  a->ivValue = 5;
  a->addChild(6, e);
  EXPECT_EQ(bytes(), 2 * kNode);

  // Deep copy into an empty pointer clones both levels.
  QELAXObjPtr<TstNode> b;
  b.copyFrom(a, e);
  EXPECT_EQ(bytes(), 4 * kNode);
  ASSERT_NE(b->ivChildPtr.get(), nullptr);
  EXPECT_NE(b->ivChildPtr.get(), a->ivChildPtr.get());
  EXPECT_EQ(b->ivChildPtr->ivValue, 6);

  // Copy between objects of one class is in place.
  TstNode* keep = b.get();
  a->ivValue = 9;
  b.copyFrom(a, e);
  EXPECT_EQ(b.get(), keep);
  EXPECT_EQ(b->ivValue, 9);
  EXPECT_EQ(bytes(), 4 * kNode);

  // Copy from another class replaces the held object by a clone.
  QELAXObjPtr<TstNode> big;
  QELAX_NEW_OBJECT(TstBig, big, e);
  EXPECT_EQ(bytes(), 4 * kNode + kBig);
  b.copyFrom(big, e);
  EXPECT_STREQ(b->typeName().name(), "TstBig");
  EXPECT_EQ(bytes(), 2 * kNode + 2 * kBig);

  // Transfer frees the target's object and takes the other's.
  QELAXObjPtr<TstNode> c;
  c.transferFrom(a, e);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(bytes(), 2 * kNode + 2 * kBig);
  c.transferFrom(b, e);
  EXPECT_EQ(bytes(), 2 * kBig);

  // Clone helper, then copy from an empty pointer frees.
  QELAXObjPtr<TstNode> d = cloneObject<TstNode>(*c, e);
  EXPECT_EQ(bytes(), 3 * kBig);
  d.copyFrom(a, e);
  EXPECT_EQ(d.get(), nullptr);
  EXPECT_EQ(bytes(), 2 * kBig);

  // Transfer from an empty pointer frees this one's object.
  big.transferFrom(a, e);
  EXPECT_EQ(big.get(), nullptr);
  EXPECT_EQ(bytes(), kBig);

  c.reset();
  EXPECT_EQ(bytes(), 0);
}

TEST_F(OwnPtrTest, FreeingResetsThenDestroysOnce) {
  QELAXEnv* e = env;
  {
    QELAXObjPtr<TstNode> a;
    QELAX_NEW_OBJECT(TstNode, a, e);
    a->addChild(1, e);
    gResets = gDestructs = 0;
  }
  // Parent reset (which frees the child: its reset and destructor), then
  // the parent's destructor.
  EXPECT_EQ(gResets, 2);
  EXPECT_EQ(gDestructs, 2);
  EXPECT_EQ(bytes(), 0);
}

TEST_F(OwnPtrTest, ResetWithHeldObjectChangesNothing) {
  QELAXEnv* e = env;
  QELAXObjPtr<TstNode> a;
  QELAX_NEW_OBJECT(TstNode, a, e);
  TstNode* raw = a.get();
  a.reset(raw);
  EXPECT_EQ(a.get(), raw);
  EXPECT_EQ(bytes(), kNode);
  EXPECT_EQ(gDestructs, 0);
  // Moving an owning pointer only transfers ownership.
  QELAXObjPtr<TstNode> b(std::move(a));
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), raw);
  QELAXObjPtr<QELAXObject> base(std::move(b));
  EXPECT_EQ(base.get(), raw);
  EXPECT_EQ(bytes(), kNode);
}

TEST_F(OwnPtrTest, ResetOnEmptyPointerClearsTheCurrentLocation) {
  QELAXSourceLocation outer("f", 1, "g", nullptr);
  ASSERT_EQ(qelaxCurrentLocation, &outer);
  QELAXObjPtr<TstNode> a;
  a.reset();
  EXPECT_EQ(qelaxCurrentLocation, nullptr);
  EXPECT_EQ(bytes(), 0);
  qelaxCurrentLocation = &outer;  // restore for outer's own end of scope
}

TEST_F(OwnPtrTest, AdoptNewWithNullEnvironmentChargesTheResolvedOne) {
  QELAXOwnPtr<TstNode> site(nullptr, "here", 10, "");
  QELAXOwnPtr<TstNode> held = site.adoptNew(qelaxNewObject<TstNode>());
  EXPECT_EQ(held.env(), nullptr);  // carries the site's value as given
  EXPECT_EQ(held.line(), 10);
  EXPECT_EQ(bytes(), kNode);        // charged to the thread's active environment
  QELAXObjPtr<TstNode> p(std::move(held));
  EXPECT_EQ(held.get(), nullptr);
  p.reset();
  EXPECT_EQ(bytes(), 0);
}

TEST_F(OwnPtrTest, HolderDestroyedWhileHoldingFreesAndMarksMisuse) {
  QELAXEnv* e = env;
  {
    QELAXOwnPtr<TstNode> site(e, "here", 20, "");
    QELAXOwnPtr<TstNode> held = site.adoptNew(qelaxNewObject<TstNode>());
    EXPECT_EQ(bytes(), kNode);
    gResets = gDestructs = 0;
  }
  EXPECT_EQ(bytes(), 0);
  EXPECT_EQ(gResets, 1);
  EXPECT_EQ(gDestructs, 1);
  EXPECT_EQ(qelaxMisuseFlag, 1);
}

TEST_F(OwnPtrTest, NullNewObjectReportsAndThrowsWithoutCharge) {
  QELAXEnv* e = env;
  QELAXOwnPtr<TstNode> site(e, "here", 30, "");
  testing::internal::CaptureStdout();
  bool thrown = false;
  try {
    QELAXOwnPtr<TstNode> held = site.adoptNew(nullptr);
  } catch (const QELMemoryException& ex) {
    thrown = true;
    EXPECT_STREQ(ex.what(), "bad allocation");
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(thrown);
  EXPECT_NE(out.find("Cannot allocate object memory"), std::string::npos) << out;
  EXPECT_NE(out.find("at line 109 in file qelax_ownptr"), std::string::npos) << out;
  EXPECT_EQ(bytes(), 0);
}

// The allocation is made without the throwing operator new: an allocator
// that has no memory gives null, which the holder reports.
TEST_F(OwnPtrTest, FailedAllocationOfAHugeObjectReachesTheReport) {
  struct Huge {
    char bytes[1];
    static void* operator new(size_t, const std::nothrow_t&) noexcept { return nullptr; }
    void reset(QELAX_ENV_DECL) { (void)QELAX_ENV; }
    uint32_t objectSize() const { return 1; }
  };
  QELAXEnv* e = env;
  Huge* h = qelaxNewObject<Huge>();
  EXPECT_EQ(h, nullptr);
  QELAXOwnPtr<Huge> site(e, "here", 40, "");
  testing::internal::CaptureStdout();
  EXPECT_THROW(site.adoptNew(h), QELMemoryException);
  testing::internal::GetCapturedStdout();
}

TEST_F(OwnPtrTest, LocalResetRunsResetAndDestructorOnce) {
  QELAXEnv* e = env;
  {
    QELAXLocal<TstNode> local;
    local->addChild(3, e);
    EXPECT_EQ(bytes(), kNode);
    gResets = gDestructs = 0;
    local.reset(e);
    EXPECT_EQ(local.destroyed, 1);
    EXPECT_EQ(bytes(), 0);
    local.reset(e);
  }
  // The node's reset freed its child (reset + destructor); the node itself
  // was reset and destroyed once.
  EXPECT_EQ(gResets, 2);
  EXPECT_EQ(gDestructs, 2);
  {
    QELAXLocal<TstNode> local;
    gResets = gDestructs = 0;
  }
  EXPECT_EQ(gResets, 0);
  EXPECT_EQ(gDestructs, 1);
}

TEST_F(OwnPtrTest, PointerWithoutEnvironmentArgumentUsesTheCurrentEnvironment) {
  QELAXEnv* e = env;
  QELAXObjPtr<TstNode> a;
  QELAX_NEW_OBJECT(TstNode, a, e);
  QELAXEnv::deactivate(env);
  // Now the default environment is current: freeing without an argument
  // uncharges it (the creator's environment keeps the charge).
  QELAXEnv* def = getDefaultEnv();
  const int64_t defBefore = def->ivAllocatedBytes;
  a.reset();
  EXPECT_EQ(def->ivAllocatedBytes, defBefore - kNode);
  EXPECT_EQ(bytes(), kNode);
  def->ivAllocatedBytes += kNode;
  env->ivAllocatedBytes -= kNode;
  QELAXEnv::activate(env);
}

}  // namespace
