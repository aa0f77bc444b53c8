// The environment: resolution of given, per-thread and default
// environments, activation, memory accounting, per-class objects and the
// lifetime rules of QELAXEnvOwner.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "qelax_env.h"
#include "qelax_envtable.h"
#include "qelax_lock.h"
#include "qelax_blob.h"
#include "qelax_binstream.h"
#include "qelax_object.h"
#include "qelax_objrw.h"

static int gFactoryCalls = 0;

class TstGlobals : public QELAXObject {
  QELAX_OBJECT_DECLARE(TstGlobals, QELAXObject)
 public:
  int32_t ivCounter = 0;
};

namespace {

const QELAXObjectSymbol cvTstKey("TstGlobals::cvObjectSymbol");
const QELAXObjectSymbol cvTstOtherKey("TstOther::cvObjectSymbol");

void countingFactory(QELAXObjPtr<QELAXObject>& out, QELAX_ENV_DECL) {
  ++gFactoryCalls;
  TstGlobals::factory(out, QELAX_ENV);
}

void emptyFactory(QELAXObjPtr<QELAXObject>&, QELAX_ENV_DECL) { (void)QELAX_ENV; }

}  // namespace

QELAX_OBJECT_IMPLEMENT(TstGlobals)
QELAX_DEFINE_NO_MEMBER_KEYS(TstGlobals)

namespace {

QELAXEnv* registered() { return getEnvLookUpTable()->find(qelCurrentThreadId()); }

// Every test starts on a thread with no registered environment.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(registered(), nullptr);
    gFactoryCalls = 0;
  }
  void TearDown() override { EXPECT_EQ(registered(), nullptr); }
};

TEST_F(EnvTest, NullResolvesToTheDefaultAndIsWrittenBack) {
  QELAXEnv* env = nullptr;
  QELAXEnv* got = getCurrentEnv(env);
  EXPECT_EQ(got, getDefaultEnv());
  EXPECT_EQ(env, getDefaultEnv());
  EXPECT_TRUE(isCurrentEnv(env));
  QELAXEnv* none = nullptr;
  EXPECT_FALSE(isCurrentEnv(none));
  EXPECT_FALSE(getDefaultEnv()->isActive());
  EXPECT_TRUE(getDefaultEnv()->isDefaultEnv());
}

TEST_F(EnvTest, RegisteredEnvironmentCountsOnlyWhenActive) {
  QELAXEnv first;  // registered, inactive
  EXPECT_EQ(registered(), &first);
  QELAXEnv* env = nullptr;
  EXPECT_EQ(getCurrentEnv(env), getDefaultEnv());

  QELAXEnv::activate(&first);
  env = nullptr;
  EXPECT_EQ(getCurrentEnv(env), &first);
  EXPECT_EQ(env, &first);
  // The default environment passed explicitly is not active: resolution
  // gives the thread's active one.
  QELAXEnv* def = getDefaultEnv();
  EXPECT_EQ(getCurrentEnv(def), &first);
  EXPECT_TRUE(isCurrentEnv(env));
  QELAXEnv* d2 = getDefaultEnv();
  EXPECT_FALSE(isCurrentEnv(d2));

  QELAXEnv::deactivate(&first);
  EXPECT_EQ(registered(), &first);  // the entry stays
  env = nullptr;
  EXPECT_EQ(getCurrentEnv(env), getDefaultEnv());
  QELAXEnv* f = &first;
  EXPECT_FALSE(isCurrentEnv(f));
  // An inactive environment passed explicitly resolves away.
  EXPECT_EQ(getCurrentEnv(f), getDefaultEnv());
}

TEST_F(EnvTest, SecondEnvironmentRegistersOnlyWhenActivated) {
  QELAXEnv first;
  QELAXEnv second;
  EXPECT_EQ(registered(), &first);
  QELAXEnv::activate(&second);
  EXPECT_EQ(registered(), &second);
  QELAXEnv* env = nullptr;
  EXPECT_EQ(getCurrentEnv(env), &second);
  // Destroying an environment that is not the thread's entry leaves it.
  {
    QELAXEnv third;
  }
  EXPECT_EQ(registered(), &second);
  QELAXEnv::deactivate(&second);
  getEnvLookUpTable()->remove(&first);  // no-op: the entry maps to second
  EXPECT_EQ(registered(), &second);
  getEnvLookUpTable()->remove(&second);
  EXPECT_EQ(registered(), nullptr);
}

TEST_F(EnvTest, DefaultEnvironmentIgnoresActivation) {
  QELAXEnv* def = getDefaultEnv();
  EXPECT_EQ(QELAXEnv::activate(def), def);
  EXPECT_FALSE(def->isActive());
  EXPECT_EQ(registered(), nullptr);
  EXPECT_EQ(QELAXEnv::deactivate(def), def);
  getEnvLookUpTable()->put(def);
  getEnvLookUpTable()->put(nullptr);
  EXPECT_EQ(registered(), nullptr);
}

TEST_F(EnvTest, AccountingChargesAnExplicitEnvironmentEvenWhenInactive) {
  QELAXEnv env1;
  QELAXEnv* e = &env1;
  addAllocatedBytes(100, e);
  EXPECT_EQ(env1.ivAllocatedBytes, 100);
  EXPECT_EQ(e, &env1);
  subtractAllocatedBytes(40, e);
  EXPECT_EQ(getAllocatedBytes(e), 60);

  // Limit: equal is not exceeded, one byte above is.
  setMemoryLimit(60, e);
  EXPECT_EQ(getMemoryLimit(e), 60);
  EXPECT_FALSE(isMemoryLimitExceeded(e));
  addAllocatedBytes(1, e);
  EXPECT_TRUE(isMemoryLimitExceeded(e));
  EXPECT_EQ(QELAXEnv().ivMemoryLimit, 268435455);

  // A null variable charges the resolved (default) environment.
  QELAXEnv* none = nullptr;
  const int64_t before = getDefaultEnv()->ivAllocatedBytes;
  addAllocatedBytes(8, none);
  EXPECT_EQ(none, getDefaultEnv());
  EXPECT_EQ(getDefaultEnv()->ivAllocatedBytes, before + 8);
  subtractAllocatedBytes(8, none);
  subtractAllocatedBytes(61, e);
}

TEST_F(EnvTest, DestroyedEnvironmentLeavesItsBytesWithTheDefault) {
  const int64_t before = getDefaultEnv()->ivAllocatedBytes;
  const int64_t total = getTotalAllocatedBytes();
  {
    QELAXEnv env1;
    QELAXEnv::activate(&env1);
    QELAXEnv* e = &env1;
    addAllocatedBytes(77, e);
    EXPECT_EQ(getTotalAllocatedBytes(), total + 77);
    QELAXEnv::deactivate(&env1);
  }
  EXPECT_EQ(getDefaultEnv()->ivAllocatedBytes, before + 77);
  EXPECT_EQ(getTotalAllocatedBytes(), total + 77);
  QELAXEnv* def = getDefaultEnv();
  subtractAllocatedBytes(77, def);
}

TEST_F(EnvTest, ClassAuxObjectIsMadeOncePerEnvironmentAndKey) {
  QELAXEnv env1;
  QELAXEnv::activate(&env1);
  QELAXEnv* e = nullptr;
  QELAXObject* a = getClassAuxObject(cvTstKey, countingFactory, e);
  EXPECT_EQ(e, &env1);
  QELAXObject* b = getClassAuxObject(cvTstKey, countingFactory, e);
  EXPECT_EQ(a, b);
  EXPECT_EQ(gFactoryCalls, 1);
  EXPECT_STREQ(a->typeName().name(), "TstGlobals");
  QELAXObject* c = getClassAuxObject(cvTstOtherKey, countingFactory, e);
  EXPECT_NE(a, c);
  EXPECT_EQ(gFactoryCalls, 2);
  // The objects and the table's storage are charged to the environment.
  EXPECT_GE(env1.ivAllocatedBytes, int64_t(2 * sizeof(TstGlobals)));

  // An inactive environment passed explicitly: the per-class object comes
  // from the resolved one.
  QELAXEnv other;
  QELAXEnv* o = &other;
  QELAXObject* viaOther = getClassAuxObject(cvTstKey, countingFactory, o);
  EXPECT_EQ(viaOther, a);
  EXPECT_EQ(o, &env1);

  // Another environment gets its own object.
  QELAXEnv::deactivate(&env1);
  QELAXEnv third;
  QELAXEnv::activate(&third);
  QELAXEnv* t = nullptr;
  QELAXObject* d = getClassAuxObject(cvTstKey, countingFactory, t);
  EXPECT_NE(d, a);
  EXPECT_EQ(gFactoryCalls, 3);
  QELAXEnv::deactivate(&third);
  getEnvLookUpTable()->remove(&third);
  getEnvLookUpTable()->remove(&env1);
}

TEST_F(EnvTest, EnvironmentDestructionFreesItsClassObjectsBackToZero) {
  const int64_t defBefore = getDefaultEnv()->ivAllocatedBytes;
  {
    QELAXEnv env1;
    QELAXEnv* e = &env1;
    QELAXEnv::activate(&env1);
    getClassAuxObject(cvTstKey, countingFactory, e);
    getClassAuxObject(cvTstOtherKey, countingFactory, e);
    QELAXObject* vars = getEnvClassVars(countingFactory, e);
    EXPECT_EQ(getEnvClassVars(countingFactory, e), vars);
    EXPECT_EQ(gFactoryCalls, 3);
    EXPECT_GT(env1.ivAllocatedBytes, 0);
    QELAXEnv::deactivate(&env1);
  }
  // Nothing was left behind for the default environment to keep.
  EXPECT_EQ(getDefaultEnv()->ivAllocatedBytes, defBefore);
}

TEST_F(EnvTest, AuxRecordIsChargedToTheGlobalCounter) {
  { QELAXEnv warmUp; }  // the look-up table keeps the storage it grows
  const int32_t before = qelaxGlobalAllocatedBytes;
  {
    QELAXEnv env1;
    EXPECT_EQ(qelaxGlobalAllocatedBytes - before, int32_t(sizeof(QELAXEnvAux)));
  }
  EXPECT_EQ(qelaxGlobalAllocatedBytes, before);
}

// A fatal error is a thrown int after its report (the program entry turns
// it into the ill-termination exit).
TEST_F(EnvTest, FactoryThatMakesNothingIsFatal) {
  QELAXEnv* e = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_THROW(getClassAuxObject(cvTstKey, emptyFactory, e), int);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ASSERTION FAILED (newPtr != 0)"), std::string::npos) << out;

  QELAXEnv fresh;
  QELAXEnv* f = &fresh;
  QELAXEnv::activate(&fresh);
  testing::internal::CaptureStdout();
  EXPECT_THROW(getEnvClassVars(emptyFactory, f), int);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ASSERTION FAILED (cvPtr != 0)"), std::string::npos) << out;
  QELAXEnv::deactivate(&fresh);
}

TEST_F(EnvTest, OwnerRenewLeavesTheThreadUnregisteredUntilActivation) {
  QELAXEnvOwner owner;
  QELAXEnv* first = owner.renew();
  QELAXEnv::activate(first);
  EXPECT_EQ(registered(), first);
  QELAXEnv* second = owner.renew();
  // The new environment found the old one registered; the old one's
  // destruction removed the thread's entry.
  EXPECT_NE(second, first);
  EXPECT_EQ(registered(), nullptr);
  QELAXEnv* env = nullptr;
  EXPECT_EQ(getCurrentEnv(env), getDefaultEnv());
  QELAXEnv::activate(second);
  env = nullptr;
  EXPECT_EQ(getCurrentEnv(env), second);

  QELAXEnvOwner other;
  other = owner;
  EXPECT_EQ(owner.get(), nullptr);
  EXPECT_EQ(other.get(), second);
  other.reset(nullptr);
  EXPECT_EQ(registered(), nullptr);
}

TEST_F(EnvTest, EachThreadResolvesItsOwnEnvironment) {
  QELAXEnv mine;
  QELAXEnv::activate(&mine);
  QELAXEnv* seenThere = nullptr;
  QELAXEnv* ownThere = nullptr;
  std::thread worker([&] {
    QELAXEnv* e = nullptr;
    seenThere = getCurrentEnv(e);  // no environment on that thread yet
    QELAXEnv theirs;
    QELAXEnv::activate(&theirs);
    e = nullptr;
    ownThere = getCurrentEnv(e) == &theirs ? &theirs : nullptr;
    QELAXEnv::deactivate(&theirs);
  });
  worker.join();
  EXPECT_EQ(seenThere, getDefaultEnv());
  EXPECT_NE(ownThere, nullptr);
  QELAXEnv* e = nullptr;
  EXPECT_EQ(getCurrentEnv(e), &mine);
  QELAXEnv::deactivate(&mine);
}

// An environment travels as its per-class objects: the receiving
// environment finds them under the same keys without running the factory.
TEST_F(EnvTest, PerClassObjectsTravelWithTheEnvironment) {
  std::stringstream bytes;
  {
    QELAXEnv source;
    QELAXEnv::activate(&source);
    QELAXEnv* e = &source;
    getClassAuxObject(cvTstKey, countingFactory, e);
    getClassAuxObject(cvTstOtherKey, countingFactory, e);
    QELStreamBlobWriter blob(bytes);
    QELAXBinObjWriter writer(0, blob);
    qelaxWrite(writer, source, e);
    writer.flush(e);
    QELAXEnv::deactivate(&source);
  }
  EXPECT_EQ(gFactoryCalls, 2);
  QELAXEnv target;
  QELAXEnv::activate(&target);
  QELAXEnv* t = &target;
  {
    QELStreamBlobReader blob(bytes);
    QELAXBinObjReader reader(blob);
    qelaxRead(reader, target, t);
  }
  EXPECT_EQ(target.ivAuxPtr->ivHashTable.getKeyCount(), 2);
  QELAXObject* got = getClassAuxObject(cvTstKey, countingFactory, t);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->typeName().name(), "TstGlobals");
  EXPECT_NE(getClassAuxObject(cvTstOtherKey, countingFactory, t), got);
  EXPECT_EQ(gFactoryCalls, 2);
  QELAXEnv::deactivate(&target);
}

}  // namespace
