// The kernel functions: the eight classes as framework objects (names,
// defaults, member codes, streams, copies, parameter leaves), the Friends
// kernel's values (against a plain 2x2-table computation on random lists)
// and neighbour index, the vector and information kernels, and the checked
// preconditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qelax_kernel_functions.h"
#include "qelax_streamtest.h"
#include "qelax_xmltag.h"

namespace {

// The searched-for part of the output when an operation of the base kernel ends the run. It is
// matched as a substring, so text around it does not matter, whereas kPolyLine below is compared
// whole, including its newline.
const char kNeverReached[] = "Program control should never reach this point";
const char kPolyLine[] =
    "QELAXKernelFunctionPoly::ComputeKernel, alleged dead code reached (multi-platform "
    "adjustments)\n";

// Framework arrays count from 1, so values[i] lands in cell i + 1: {7, 3, 7} puts 7 in cells 1 and
// 3 and 3 in cell 2. The positions and cell numbers expected throughout the tests rest on this. An
// empty list gives an array of size 0.
template <class T>
QELAXArray<T> arrayOf(const std::vector<T>& values) {
  QELAXEnv* env = nullptr;
  QELAXArray<T> a(int32_t(values.size()), env);
  for (size_t i = 0; i < values.size(); ++i) a[int32_t(i) + 1] = values[i];
  return a;
}

// A braced list gives arrayOf nothing to deduce T from. These two wrappers fix the element type,
// so vec({1, 2}) is an array of doubles and ids({1, 2}) one of unsigned 64-bit ids.
QELAXArray<double> vec(const std::vector<double>& values) { return arrayOf(values); }
QELAXArray<uint64_t> ids(const std::vector<uint64_t>& values) { return arrayOf(values); }

// Copies begin() to end(), so a comparison with an expected vector checks the array's size as well
// as its values, and cell 1 becomes element 0.
std::vector<int32_t> cells(const QELAXArray<int32_t>& a) {
  return std::vector<int32_t>(a.begin(), a.end());
}

// Keeps the order in which the index map is walked, so comparing the result also checks that the
// entries ascend by id. For the ids {7, 3, 7} the expected list is {3, 2}, {7, 1}.
std::vector<std::pair<uint64_t, int32_t>> indexOf(const QELAXKernelFunctionFriends& k) {
  std::vector<std::pair<uint64_t, int32_t>> entries;
  for (const auto& e : k.getIndexMap()) entries.push_back({e.id, e.position});
  return entries;
}

// The bytes an object's own write puts into a binary stream.
std::string bodyHex(const QELAXObject& object) {
  std::ostringstream out;
  {
    // The inner block destroys the writer, then the blob, before the text is taken from the
    // stream, so anything either still does on destruction is already in it. The object's write is
    // called directly, so only what that call writes is compared.
    QELStreamBlobWriter blob(out);
    QELAXBinObjWriter writer(0, blob);
    QELAXEnv* env = nullptr;
    object.write(writer, env);
  }
  return qelaxHex(out.str());
}

// A member key in the binary stream: the signed number -code.
std::string key(int32_t code) {
  // The code is negated before encoding, so a key is a negative number in the stream, while the
  // small counts in the expectations below are positive ones. The varint's length varies, and only
  // the n bytes produced are turned into hex.
  unsigned char bytes[QELAX_VARINT_MAX_BYTES];
  const int n = encodeSignedVarint(-code, bytes);
  return qelaxHex(std::string(reinterpret_cast<const char*>(bytes), size_t(n)));
}

// A real token: its 8 little-endian bytes.
std::string realHex(double value) {
  unsigned char bytes[8];
  std::memcpy(bytes, &value, 8);
  return qelaxHex(std::string(reinterpret_cast<const char*>(bytes), 8));
}

// The (name, value) leaves a kernel appends.
std::vector<std::pair<std::string, std::string>> leavesOf(const QELAXKernelFunction& k) {
  QELAXEnv* env = nullptr;
  QELAXXMLTag tag;
  // A tag must lose its leaf flag before it can serve as the parent of the leaves. Names and
  // values are copied into std::string inside the loop, so the result stays valid after the tag is
  // reset at the end.
  tag.clearLeafFlag();
  k.writeParameters(&tag, env);
  std::vector<std::pair<std::string, std::string>> leaves;
  for (int32_t i = 1; i <= tag.getChildCount(); ++i) {
    const QELAXXMLTag& leaf = tag.getChildren()[i];
    EXPECT_EQ(leaf.getIsLeaf(), 1);
    leaves.push_back({leaf.getName().text.c_str(), leaf.getValue().text.c_str()});
  }
  tag.reset(env);
  return leaves;
}

// Creates a kernel through the framework's own macro and leaves its parameters at the class
// defaults. Tests that need other values call setParameters on the result.
template <class K>
QELAXObjPtr<K> make() {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<K> k;
  QELAX_NEW_OBJECT(K, k, env);
  return k;
}

// With isIndicesData 1 the arrays given to the kernel are lists of ids; with 0 they are dense
// vectors compared cell by cell. Cells equal to marker are passed over, and n is the total N of
// the 2x2 table, from which the list form gets c00 as the remainder.
QELAXObjPtr<QELAXKernelFunctionFriends> friends(int32_t isIndicesData, double marker, double n) {
  QELAXObjPtr<QELAXKernelFunctionFriends> k = make<QELAXKernelFunctionFriends>();
  k->setParameters(isIndicesData, marker, n);
  return k;
}

// Output on standard output of a call that returns normally.
std::string outputOf(const std::function<void()>& call) {
  // GoogleTest allows one capture of standard output at a time, so the call must not start its
  // own. It must also return, since the capture is ended after it; calls that end the run go
  // through qelaxExpectFatal instead.
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

// The concrete kernels only. The base class is left out because its operations end the run, so a
// test that wants it too, such as the one on class names, adds it to a copy of the list.
const std::vector<const char*> kKernelNames = {
    "QELAXKernelFunctionPoly",        "QELAXKernelFunctionRBF",
    "QELAXKernelFunctionSigmoid",     "QELAXKernelFunctionCosine",
    "QELAXKernelFunctionPrecomputed", "QELAXKernelFunctionInformation",
    "QELAXKernelFunctionFriends"};

// Holds the null environment pointer that the tests pass to framework calls. GoogleTest builds a
// new fixture for each test, so nothing carries over from one to the next.
class QELAXKernelFunctionsTest : public ::testing::Test {
 protected:
  QELAXEnv* ivEnv = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Framework objects
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelFunctionsTest, EveryClassIsMadeByNameAndKnowsItsKind) {
  const QELAXTypeName& base = QELAXKernelFunction::classTypeName();
  // The base kernel sits at level 2 and the concrete kernels checked at the end of this test at
  // level 3, one step further down. Its one member key has code 7, which is why the members of the
  // derived kernels are numbered from 8.
  EXPECT_EQ(QELAXKernelFunction::classLevel(), 2);
  EXPECT_EQ(QELAXKernelFunction::ivDummyKey().code(), 7);
  std::vector<const char*> all = kKernelNames;
  all.push_back("QELAXKernelFunction");
  for (const char* name : all) {
    SCOPED_TRACE(name);
    const QELAXTypeName* type = QELAXTypeName::find(name);
    // ASSERT rather than EXPECT, because the type is dereferenced next; a name that is not
    // registered stops the test here instead of crashing it.
    ASSERT_NE(type, nullptr);
    QELAXObjPtr<QELAXObject> k;
    type->createObject(k, ivEnv);
    ASSERT_NE(k.get(), nullptr);
    EXPECT_TRUE(k->typeName().sameType(*type));
    EXPECT_TRUE(k->isKindOf(base));
    EXPECT_TRUE(k->isKindOf(QELAXObject::classTypeName()));
    // A kernel is no kind of another kernel, and the base is no kernel.
    for (const char* other : kKernelNames) {
      if (std::strcmp(other, name) != 0) {
        EXPECT_FALSE(k->isKindOf(*QELAXTypeName::find(other))) << other;
      }
    }
    // The object is held through a QELAXObject pointer, so newInstance has to go by the dynamic
    // class, not by the type of the handle.
    QELAXObjPtr<QELAXObject> fresh = k->newInstance(ivEnv);
    EXPECT_TRUE(fresh->typeName().sameType(*type));
  }
  EXPECT_EQ(QELAXKernelFunctionFriends::classLevel(), 3);
  EXPECT_EQ(QELAXKernelFunctionInformation::classLevel(), 3);
}

TEST_F(QELAXKernelFunctionsTest, NewObjectsHaveTheDefaults) {
  // The source object is first given values that differ from every default and a non-empty index.
  // A newInstance that carried state over from it would therefore fail the checks below. The
  // normalizing factor is the one default here that is 1 and not 0.
  QELAXObjPtr<QELAXKernelFunctionFriends> f = friends(1, 0.5, 9.0);
  f->buildIndexMap(ids({4}), ivEnv);
  QELAXObjPtr<QELAXKernelFunctionFriends> fresh = typedNewInstance(*f, ivEnv);
  EXPECT_EQ(fresh->getIsIndicesData(), 0);
  EXPECT_EQ(fresh->getEmptyMarker(), 0.0);
  EXPECT_EQ(fresh->getNormalizingFactor(), 1.0);
  EXPECT_TRUE(fresh->getIndexMap().empty());

  QELAXObjPtr<QELAXKernelFunctionPoly> poly = make<QELAXKernelFunctionPoly>();
  poly->setParameters(3, 2.0, 1.0);
  QELAXObjPtr<QELAXKernelFunctionPoly> freshPoly = typedNewInstance(*poly, ivEnv);
  EXPECT_EQ(freshPoly->getDeg(), 0);
  EXPECT_EQ(freshPoly->getMul(), 0.0);
  EXPECT_EQ(freshPoly->getBias(), 0.0);
  EXPECT_EQ(make<QELAXKernelFunctionRBF>()->getGamma(), 0.0);
  EXPECT_EQ(make<QELAXKernelFunctionSigmoid>()->getMul(), 0.0);
  EXPECT_EQ(make<QELAXKernelFunctionSigmoid>()->getBias(), 0.0);
  EXPECT_EQ(make<QELAXKernelFunctionInformation>()->getNumberOfBins(), 0);
}

TEST_F(QELAXKernelFunctionsTest, MembersCarryTheirCodesInWrittenOrder) {
  QELAXObjPtr<QELAXKernelFunctionPoly> poly = make<QELAXKernelFunctionPoly>();
  poly->setParameters(2, 1.5, 0.25);
  // The stream order is not the argument order: setParameters takes degree, factor, bias, while
  // the stream holds the factor under 8, the degree under 9 and the bias under 10. The degree 2 is
  // expected as the one byte 82, as the 10 bins further down are 8A.
  EXPECT_EQ(bodyHex(*poly), key(8) + " " + realHex(1.5) + " " + key(9) + " 82 " + key(10) + " " +
                                realHex(0.25));

  QELAXObjPtr<QELAXKernelFunctionRBF> rbf = make<QELAXKernelFunctionRBF>();
  rbf->setParameters(0.75);
  EXPECT_EQ(bodyHex(*rbf), key(8) + " " + realHex(0.75));

  QELAXObjPtr<QELAXKernelFunctionSigmoid> sigmoid = make<QELAXKernelFunctionSigmoid>();
  sigmoid->setParameters(2.0, -1.0);
  EXPECT_EQ(bodyHex(*sigmoid), key(8) + " " + realHex(2.0) + " " + key(9) + " " + realHex(-1.0));

  QELAXObjPtr<QELAXKernelFunctionInformation> info = make<QELAXKernelFunctionInformation>();
  info->setParameters(10);
  EXPECT_EQ(bodyHex(*info), key(8) + " 8A");

  // Friends writes its members in the order 8, 10, 9.
  QELAXObjPtr<QELAXKernelFunctionFriends> f = friends(1, -1.0, 4.0);
  // The marker -1 stands under code 10 ahead of the normalizing factor 4 under code 9. Sorting the
  // members by code would change the stream, so both the order and the codes are pinned, the
  // latter once more through the key itself.
  EXPECT_EQ(bodyHex(*f),
            key(8) + " 81 " + key(10) + " " + realHex(-1.0) + " " + key(9) + " " + realHex(4.0));
  EXPECT_EQ(QELAXKernelFunctionFriends::ivNormalizingFactorKey().code(), 9);

  // The base, Cosine and Precomputed write nothing of their own.
  EXPECT_EQ(bodyHex(*make<QELAXKernelFunction>()), "");
  EXPECT_EQ(bodyHex(*make<QELAXKernelFunctionCosine>()), "");
  EXPECT_EQ(bodyHex(*make<QELAXKernelFunctionPrecomputed>()), "");
}

TEST_F(QELAXKernelFunctionsTest, StreamsCarryTheParametersButNeverTheIndex) {
  // The handles are of the base type, so reading back must find the concrete class from the
  // stream. The values 0.1 and 1e-300 are compared exactly afterwards, which an ASCII form with
  // too few digits would fail.
  QELAXObjPtr<QELAXKernelFunction> poly = make<QELAXKernelFunctionPoly>();
  static_cast<QELAXKernelFunctionPoly&>(*poly).setParameters(-3, 0.1, 1e-300);
  QELAXObjPtr<QELAXKernelFunction> info = make<QELAXKernelFunctionInformation>();
  static_cast<QELAXKernelFunctionInformation&>(*info).setParameters(7);
  QELAXObjPtr<QELAXKernelFunction> f = friends(1, -1.0, 1234.5);
  static_cast<QELAXKernelFunctionFriends&>(*f).buildIndexMap(ids({10, 20}), ivEnv);

  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    // Reads into whatever the handle already holds. The Information kernel is read while the
    // handle still holds a Poly, so the read must leave an object of the streamed class there.
    auto roundTrip = [&](const QELAXObjPtr<QELAXKernelFunction>& in,
                         QELAXObjPtr<QELAXKernelFunction>& out) {
      if (binary) {
        qelaxFromBinary(qelaxToBinary(in), out);
      } else {
        qelaxFromAscii(qelaxToAscii(in), out);
      }
    };
    QELAXObjPtr<QELAXKernelFunction> back;
    roundTrip(poly, back);
    // Must be an ASSERT: the static_cast that follows is valid only if the object really has this
    // class.
    ASSERT_TRUE(back->typeName().sameType(QELAXKernelFunctionPoly::classTypeName()));
    const auto& p = static_cast<const QELAXKernelFunctionPoly&>(*back);
    EXPECT_EQ(p.getDeg(), -3);
    EXPECT_EQ(p.getMul(), 0.1);
    EXPECT_EQ(p.getBias(), 1e-300);

    roundTrip(info, back);
    ASSERT_TRUE(back->typeName().sameType(QELAXKernelFunctionInformation::classTypeName()));
    EXPECT_EQ(static_cast<const QELAXKernelFunctionInformation&>(*back).getNumberOfBins(), 7);

    // A new Friends kernel from the stream has the parameters and no index.
    back.reset(ivEnv);
    roundTrip(f, back);
    ASSERT_TRUE(back->typeName().sameType(QELAXKernelFunctionFriends::classTypeName()));
    auto& read = static_cast<QELAXKernelFunctionFriends&>(*back);
    EXPECT_EQ(read.getIsIndicesData(), 1);
    EXPECT_EQ(read.getEmptyMarker(), -1.0);
    EXPECT_EQ(read.getNormalizingFactor(), 1234.5);
    EXPECT_TRUE(read.getIndexMap().empty());
    // Read into a held Friends kernel, which keeps its own index.
    read.buildIndexMap(ids({5}), ivEnv);
    // The parameters are set to values other than the streamed ones, so the 1234.5 found
    // afterwards can only come from the second read. The reference named read stays usable because
    // that read fills the held object rather than replacing it, which the pointer comparison
    // checks.
    read.setParameters(0, 0.0, 1.0);
    QELAXKernelFunction* held = back.get();
    roundTrip(f, back);
    EXPECT_EQ(back.get(), held);
    EXPECT_EQ(read.getNormalizingFactor(), 1234.5);
    EXPECT_EQ(indexOf(read), (std::vector<std::pair<uint64_t, int32_t>>{{5, 1}}));
  }
}

TEST_F(QELAXKernelFunctionsTest, CopiesKeepTheIndexAndResetKeepsIt) {
  QELAXObjPtr<QELAXKernelFunctionFriends> f = friends(1, 0.0, 50.0);
  f->buildIndexMap(ids({7, 3, 7}), ivEnv);
  const auto index = indexOf(*f);

  QELAXObjPtr<QELAXKernelFunctionFriends> clone = cloneObject(*f, ivEnv);
  EXPECT_EQ(clone->getIsIndicesData(), 1);
  EXPECT_EQ(clone->getNormalizingFactor(), 50.0);
  EXPECT_EQ(indexOf(*clone), index);
  // The copy answers neighbour queries on its own.
  QELAXArray<int32_t> out;
  // Neighbours come out in the order of the queried cells, not of the index: id 3 was indexed at
  // position 2 and id 7 at position 1, so the query {3, 7} gives {2, 1}.
  EXPECT_EQ(clone->getNeighbours(out, vec({3, 7}), ivEnv), 2);
  EXPECT_EQ(cells(out), (std::vector<int32_t>{2, 1}));

  // A transfer copies too: the source keeps its index; so does the object
  // copied onto itself.
  QELAXObjPtr<QELAXKernelFunctionFriends> moved = friends(0, 0.0, 1.0);
  moved->transferFrom(f.get(), ivEnv);
  EXPECT_EQ(indexOf(*moved), index);
  EXPECT_EQ(indexOf(*f), index);
  // Copying an object onto itself must not clear the index before reading it, and copying from
  // null must change nothing. The checks after both calls, and again after reset, cover the index
  // and the normalizing factor.
  f->copyFrom(f.get(), ivEnv);
  f->copyFrom(nullptr, ivEnv);
  EXPECT_EQ(indexOf(*f), index);
  EXPECT_EQ(f->getNormalizingFactor(), 50.0);
  f->reset(ivEnv);
  EXPECT_EQ(indexOf(*f), index);
  EXPECT_EQ(f->getNormalizingFactor(), 50.0);

  // The other kernels copy their parameters.
  QELAXObjPtr<QELAXKernelFunctionSigmoid> s = make<QELAXKernelFunctionSigmoid>();
  s->setParameters(3.0, 4.0);
  QELAXObjPtr<QELAXKernelFunctionSigmoid> sc = cloneObject(*s, ivEnv);
  EXPECT_EQ(sc->getMul(), 3.0);
  EXPECT_EQ(sc->getBias(), 4.0);
  QELAXObjPtr<QELAXKernelFunctionPoly> p = make<QELAXKernelFunctionPoly>();
  p->setParameters(4, 5.0, 6.0);
  QELAXObjPtr<QELAXKernelFunctionPoly> pt = make<QELAXKernelFunctionPoly>();
  pt->transferFrom(p.get(), ivEnv);
  EXPECT_EQ(pt->getDeg(), 4);
  EXPECT_EQ(p->getDeg(), 4);
  QELAXObjPtr<QELAXKernelFunctionRBF> r = make<QELAXKernelFunctionRBF>();
  r->setParameters(0.5);
  EXPECT_EQ(cloneObject(*r, ivEnv)->getGamma(), 0.5);
  QELAXObjPtr<QELAXKernelFunctionInformation> i = make<QELAXKernelFunctionInformation>();
  i->setParameters(12);
  EXPECT_EQ(cloneObject(*i, ivEnv)->getNumberOfBins(), 12);
  out.reset(ivEnv);
}

TEST_F(QELAXKernelFunctionsTest, WriteParametersAppendsTheReportKeys) {
  typedef std::vector<std::pair<std::string, std::string>> Leaves;
  QELAXObjPtr<QELAXKernelFunctionPoly> poly = make<QELAXKernelFunctionPoly>();
  poly->setParameters(3, 0.1234567, 2.0);
  QELAXObjPtr<QELAXKernelFunctionRBF> rbf = make<QELAXKernelFunctionRBF>();
  rbf->setParameters(1e-7);
  QELAXObjPtr<QELAXKernelFunctionSigmoid> sigmoid = make<QELAXKernelFunctionSigmoid>();
  sigmoid->setParameters(1.5, -0.5);
  QELAXObjPtr<QELAXKernelFunctionInformation> info = make<QELAXKernelFunctionInformation>();
  info->setParameters(10);
  QELAXObjPtr<QELAXKernelFunctionFriends> f = friends(1, -99999.0, 1000000.0);
  QELAXObjPtr<QELAXKernelFunctionCosine> cosine = make<QELAXKernelFunctionCosine>();
  QELAXObjPtr<QELAXKernelFunctionPrecomputed> pre = make<QELAXKernelFunctionPrecomputed>();
  // Leaves are compared in order: KernelType first, then each kernel's own keys. Poly reports its
  // bias before its factor, unlike its stream. Reals appear with six significant digits: 0.1234567
  // becomes 0.123457 and 1000000 becomes 1e+06, while -99999 still fits as it is. The pointers are
  // borrowed from the handles above, which outlive the loop.
  const std::vector<std::pair<const QELAXKernelFunction*, Leaves>> cases = {
      {poly.get(), {{"KernelType", "Poly"}, {"Deg", "3"}, {"Bias", "2"}, {"Mul", "0.123457"}}},
      {rbf.get(), {{"KernelType", "RBF"}, {"Gamma", "1e-07"}}},
      {sigmoid.get(), {{"KernelType", "Sigmoid"}, {"Bias", "-0.5"}, {"Mul", "1.5"}}},
      {cosine.get(), {{"KernelType", "Cosine"}}},
      {pre.get(), {{"KernelType", "Precomputed"}}},
      {info.get(), {{"KernelType", "Information"}, {"NumberOfBins", "10"}}},
      {f.get(),
       {{"KernelType", "Friends"},
        {"IsIndicesData", "1"},
        {"EmptyMarker", "-99999"},
        {"NormalizingFactor", "1e+06"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leavesOf(*c.first), c.second) << c.first->typeName().name();
  }
}

TEST_F(QELAXKernelFunctionsTest, BaseKernelOperationsEndTheRun) {
  QELAXObjPtr<QELAXKernelFunction> base = make<QELAXKernelFunction>();
  QELAXArray<double> x = vec({1.0});
  QELAXArray<int32_t> out;
  QELAXArray<uint64_t> sampleIds = ids({1});
  QELAXXMLTag tag;
  // Prepared as in leavesOf, so that the tag could take children and the run ends because of the
  // base kernel, not because of an unsuitable tag.
  tag.clearLeafFlag();
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { base->ComputeKernel(x, x, 1, 2); },
           [&] { base->writeParameters(&tag, ivEnv); },
           [&] { base->buildIndexMap(sampleIds, ivEnv); },
           [&] { base->getNeighbours(out, x, ivEnv); },
       }) {
    EXPECT_NE(qelaxExpectFatal(call).find(kNeverReached), std::string::npos);
  }
  EXPECT_EQ(tag.getChildCount(), 0);
}

// ---------------------------------------------------------------------------
// Friends values
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelFunctionsTest, FriendsListFormFollowsTheTable) {
  // For {1,2} against {3,4} with N = 10 the table is c10 = 2, c01 = 2, c11 = 0, c00 = 6. The terms
  // are 0.6 log2(0.6/0.64) and twice 0.2 log2(0.2/0.16), together 0.0729. Agreements (6) outnumber
  // disagreements (4), so it stays positive; with N = 4, c00 is 0 and the same lists give -1.
  const struct {
    std::vector<double> x, y;
    double n, expected, tolerance;
  } cases[] = {
      {{1, 2}, {1, 2}, 4, 1.0, 1e-15},
      {{1, 2}, {3, 4}, 4, -1.0, 1e-15},
      {{1, 2}, {3, 4}, 10, 0.0729, 1e-4},
      // Every count 1: no information, and a tie keeps the sign positive.
      {{1, 2}, {1, 3}, 4, 0.0, 0.0},
      // y runs out first: 2 and 3 count toward c10.
      {{1, 2, 3}, {1}, 10, 0.1935, 1e-4},
      {{1}, {1, 2, 3}, 10, 0.1935, 1e-4},
  };
  for (const auto& c : cases) {
    QELAXObjPtr<QELAXKernelFunctionFriends> k = friends(1, 0.0, c.n);
    const double value = k->ComputeKernel(vec(c.x), vec(c.y), 1, 2);
    EXPECT_NEAR(value, c.expected, c.tolerance) << c.x.size() << " " << c.y.size() << " " << c.n;
    // EXPECT_NEAR takes -0.0 for 0.0, so the sign is compared separately. It matters in the tie
    // case, where the value is zero and must not be negated.
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected)) << c.n;
  }

  // The table's counts: c11 2, c10 1 (the repeated 1 counts again).
  QELAXObjPtr<QELAXKernelFunctionFriends> n20 = friends(1, 0.0, 20.0);
  // The arguments of signedMutualInformation are N, c00, c01, c10, c11. Of the two 1s in x the
  // first pairs with the 1 in y and the second finds no partner, so c10 is 1 and c00 = 20 - 2 - 1
  // = 17.
  EXPECT_EQ(n20->ComputeKernel(vec({1, 1, 2}), vec({1, 2}), 0, 0),
            signedMutualInformation(20.0, 17.0, 0.0, 1.0, 2.0));
  // Empty-marker cells anywhere change nothing.
  const double plain = n20->ComputeKernel(vec({1, 5}), vec({1, 5}), 0, 0);
  EXPECT_EQ(n20->ComputeKernel(vec({0, 1, 5, 0}), vec({1, 5}), 0, 0), plain);
  EXPECT_EQ(n20->ComputeKernel(vec({1, 5}), vec({0, 0, 1, 0, 5, 0}), 0, 0), plain);
  // An empty list: c01 is the other list's count, c00 the rest.
  EXPECT_EQ(n20->ComputeKernel(vec({}), vec({3, 0, 8, 9}), 0, 0),
            signedMutualInformation(20.0, 17.0, 3.0, 0.0, 0.0));
  // A list holding nothing but markers counts as empty. The three ids 3, 8 and 9 therefore all go
  // to c10, the mirror image of the case before, where they went to c01.
  EXPECT_EQ(n20->ComputeKernel(vec({3, 0, 8, 9}), vec({0}), 0, 0),
            signedMutualInformation(20.0, 17.0, 0.0, 3.0, 0.0));
  EXPECT_EQ(n20->ComputeKernel(vec({}), vec({}), 0, 0), 0.0);
  // Another marker value, with 0 then an ordinary id.
  QELAXObjPtr<QELAXKernelFunctionFriends> m = friends(1, -1.0, 20.0);
  // With the marker at -1 a cell of 0 is an ordinary id. Both lists then reduce to {0, 5}, so c11
  // is 2 and c00 is 18, the same table as for {1, 5} against itself.
  EXPECT_EQ(m->ComputeKernel(vec({-1, 0, 5, -1}), vec({0, 5}), 0, 0),
            n20->ComputeKernel(vec({1, 5}), vec({1, 5}), 0, 0));
}

TEST_F(QELAXKernelFunctionsTest, FriendsSignedMutualInformationLeavesOutEmptyTerms) {
  // N below the counts makes c00 negative: its terms and the marginals
  // that come out 0 drop out, leaving p11 ln(p11): -0.5 bits, negated as
  // disagreements (2) outnumber agreements (0).
  EXPECT_DOUBLE_EQ(signedMutualInformation(2.0, -1.0, 1.0, 1.0, 1.0), 0.5);
  // N = 0 would make every probability 0/0, yet the result must be 0. In the next case all ten
  // fall into c00: its probability and both its marginals are 1, and the logarithm of 1 is 0. A
  // NaN for N must not reach the result either.
  EXPECT_EQ(signedMutualInformation(0.0, 0.0, 0.0, 0.0, 0.0), 0.0);
  EXPECT_EQ(signedMutualInformation(10.0, 10.0, 0.0, 0.0, 0.0), 0.0);
  EXPECT_FALSE(std::isnan(signedMutualInformation(std::nan(""), 1.0, 1.0, 1.0, 1.0)));
}

TEST_F(QELAXKernelFunctionsTest, FriendsAgreesWithThePlainTableOnRandomLists) {
  // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
  // Round 0 has two empty lists; later rounds draw up to 24 and 30 ids from universes of 2 to 61.
  std::mt19937 random(21);
  for (int round = 0; round < 400; ++round) {
    const int universe = 2 + round % 60;
    std::uniform_int_distribution<int> pick(1, universe);
    std::bernoulli_distribution marker(0.15);
    std::vector<int> a, b;
    for (int i = 0; i < round % 25; ++i) a.push_back(pick(random));
    for (int i = 0; i < (round * 7) % 31; ++i) b.push_back(pick(random));
    for (std::vector<int>* l : {&a, &b}) {
      // Sorting and removing repeats is needed twice over: set_intersection requires sorted input,
      // and the kernel counts a repeated id again, which the set-based table would not.
      std::sort(l->begin(), l->end());
      l->erase(std::unique(l->begin(), l->end()), l->end());
    }
    // The table by set operations.
    std::vector<int> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    // N is at least the size of the universe the ids are drawn from, and the union of both lists
    // cannot exceed that, so c00 is never negative here.
    const double n = universe + round % 3;
    const double c11 = double(both.size());
    const double c10 = double(a.size()) - c11;
    const double c01 = double(b.size()) - c11;
    const double c00 = n - c11 - c10 - c01;
    double mi = 0.0;
    const double px[2] = {(c00 + c01) / n, (c10 + c11) / n};
    const double py[2] = {(c00 + c10) / n, (c01 + c11) / n};
    const double p[2][2] = {{c00 / n, c01 / n}, {c10 / n, c11 / n}};
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        // Empty cells are skipped because 0 times log2(0) is NaN. A positive cell also makes both
        // of its marginals positive, so the quotient needs no further check.
        if (p[i][j] > 0) mi += p[i][j] * std::log2(p[i][j] / (px[i] * py[j]));
      }
    }
    const double expected = c01 + c10 > c00 + c11 ? -mi : mi;

    // The kernel's lists, with empty markers sprinkled in.
    std::vector<double> x, y;
    for (int v : a) {
      // Markers go before ids in x but after ids in y, so they fall at different places in the two
      // lists, including the start of one and the end of the other. Ids begin at 1, so none can be
      // mistaken for the marker 0.
      if (marker(random)) x.push_back(0.0);
      x.push_back(v);
    }
    for (int v : b) {
      y.push_back(v);
      if (marker(random)) y.push_back(0.0);
    }
    QELAXObjPtr<QELAXKernelFunctionFriends> k = friends(1, 0.0, n);
    const double value = k->ComputeKernel(vec(x), vec(y), 0, 0);
    ASSERT_NEAR(value, expected, 1e-12) << "round " << round;
    // Swapping the lists swaps c01 and c10, which leaves the mutual information and its sign
    // unchanged. The tolerance leaves room for rounding only, as the terms may be summed in
    // another order.
    ASSERT_NEAR(k->ComputeKernel(vec(y), vec(x), 0, 0), value, 1e-15) << "round " << round;
  }
}

TEST_F(QELAXKernelFunctionsTest, FriendsDenseFormCountsCellByCell) {
  QELAXObjPtr<QELAXKernelFunctionFriends> k = friends(0, 0.0, 4.0);
  // Only the first cell counts: the others hold the marker on one side.
  EXPECT_EQ(k->ComputeKernel(vec({1, 0, 1}), vec({1, 1, 0}), 0, 0),
            signedMutualInformation(4.0, 0.0, 0.0, 0.0, 1.0));
  // Marker -5: 0 and negative cells are "not a friend", NaN too; N is not
  // derived from the cells; y may be longer.
  QELAXObjPtr<QELAXKernelFunctionFriends> m = friends(0, -5.0, 10.0);
  const double nan = std::nan("");
  // Cell by cell: (2, 1) is c11, (0, 1) is c01, (-1, 0) is c00, (3, -2) is c10, (-5, 7) is skipped
  // for its marker and (NaN, 0) is c00 again. The trailing 9 in y has no partner. That gives c00 =
  // 2 and 1 for each of the others, with N staying at 10.
  EXPECT_EQ(m->ComputeKernel(vec({2, 0, -1, 3, -5, nan}), vec({1, 1, 0, -2, 7, 0, 9}), 0, 0),
            signedMutualInformation(10.0, 2.0, 1.0, 1.0, 1.0));
}

// ---------------------------------------------------------------------------
// Friends index
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelFunctionsTest, IndexKeepsTheFirstPositionOfEveryId) {
  QELAXObjPtr<QELAXKernelFunctionFriends> k = friends(1, 0.0, 10.0);
  k->buildIndexMap(ids({7, 3, 7}), ivEnv);
  EXPECT_EQ(indexOf(*k), (std::vector<std::pair<uint64_t, int32_t>>{{3, 2}, {7, 1}}));
  // Positions count from 1, which leaves 0 free to mean that the id is not indexed. The repeated 7
  // keeps position 1 rather than 3.
  EXPECT_EQ(k->findPosition(7), 1);
  EXPECT_EQ(k->findPosition(4), 0);
  // A new index replaces the whole map.
  k->buildIndexMap(ids({UINT64_MAX, 0, 5, 0}), ivEnv);
  EXPECT_EQ(indexOf(*k),
            (std::vector<std::pair<uint64_t, int32_t>>{{0, 2}, {5, 3}, {UINT64_MAX, 1}}));
  k->buildIndexMap(ids({}), ivEnv);
  EXPECT_TRUE(k->getIndexMap().empty());
}

TEST_F(QELAXKernelFunctionsTest, NeighboursListEachIndexedFriendOnce) {
  QELAXObjPtr<QELAXKernelFunctionFriends> k = friends(1, 0.0, 10.0);
  QELAXArray<int32_t> out;
  // Before any index: nothing found.
  EXPECT_EQ(k->getNeighbours(out, vec({5}), ivEnv), 1);
  EXPECT_EQ(cells(out), (std::vector<int32_t>{-1}));

  k->buildIndexMap(ids({5, 9}), ivEnv);
  const struct {
    std::vector<double> x;
    int32_t result;
    std::vector<int32_t> out;
  } cases[] = {
      {{5, 7, 5, 9}, 2, {1, 2, -1, -1}},
      {{7, 8}, 1, {-1, -1}},
      {{}, 1, {}},
      // Markers are skipped; unsorted cells are found all the same.
      {{0, 9, 0, 5}, 2, {2, 1, -1, -1}},
      // Cells that name no id: negative, not finite, 2^64 and above. A
      // fraction truncates.
      {{-5, -0.5, std::nan(""), INFINITY, -INFINITY, 18446744073709551616.0, 1e300, 9.75},
       2,
       {2, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k->getNeighbours(out, vec(c.x), ivEnv), c.result);
    EXPECT_EQ(cells(out), c.out);
  }
  // Repeated calls start afresh, and a large enough block is kept.
  out.setCapacity(64, ivEnv);
  const int32_t* block = out.begin();
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(k->getNeighbours(out, vec({9, 5, 9}), ivEnv), 2);
    EXPECT_EQ(cells(out), (std::vector<int32_t>{2, 1, -1}));
  }
  EXPECT_EQ(out.begin(), block);
  EXPECT_EQ(out.getCapacity(), 64);

  // The largest ids convert exactly below 2^64.
  k->buildIndexMap(ids({uint64_t(1) << 63, 18446744073709549568ull}), ivEnv);
  EXPECT_EQ(k->getNeighbours(out, vec({9223372036854775808.0, 18446744073709549568.0}), ivEnv),
            2);
  EXPECT_EQ(cells(out), (std::vector<int32_t>{1, 2}));
  out.reset(ivEnv);
}

TEST_F(QELAXKernelFunctionsTest, NeighboursMatchAPlainMapAndSetOnRandomLists) {
  // The look-up by the bits of the ids (ids within a few times their
  // number of each other) and by search (ids far apart) against the plain
  // ordered map and set of positions already output, on lists that
  // ascend, repeat ids, step down, hold fractions, markers and cells that
  // name no id; findPosition likewise.
  std::mt19937_64 random(11);
  // Spread 1 packs the ids into 1 to 400, and the large spread sets them 10^12 apart. Even 400
  // times that, plus the 0.5 added below, is far under 2^52, so every cell is exact as a double.
  for (uint64_t spread : {1ull, 1000000000000ull}) {
    SCOPED_TRACE(spread);
    std::vector<uint64_t> indexed;
    std::uniform_int_distribution<uint64_t> pick(1, 400);
    for (int k = 0; k < 120; ++k) indexed.push_back(pick(random) * spread);
    QELAXObjPtr<QELAXKernelFunctionFriends> k = friends(1, 0.0, 10.0);
    k->buildIndexMap(ids(indexed), ivEnv);
    std::map<uint64_t, int32_t> map;
    for (size_t i = 0; i < indexed.size(); ++i) map.emplace(indexed[i], int32_t(i + 1));
    QELAXArray<int32_t> out;
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<double> x;
      const int length = int(random() % 40);
      for (int c = 0; c < length; ++c) {
        const uint64_t r = random() % 100;
        // Out of 100 draws about 5 are markers, 5 negative, 5 repeats, 5 fractions and the
        // remaining 80 ids, indexed or not. A repeat drawn while the list is still empty falls
        // through to the fraction branch, so back() is never called on an empty vector.
        if (r < 5) {
          x.push_back(0.0);  // the marker
        } else if (r < 10) {
          x.push_back(-3.0);
        } else if (r < 15 && !x.empty()) {
          x.push_back(x.back());  // a repeat
        } else if (r < 20) {
          x.push_back(double(pick(random) * spread) + 0.5);
        } else {
          x.push_back(double(pick(random) * spread));
        }
      }
      // Every other trial is sorted, so ascending input and input that steps down are both
      // covered.
      if (trial % 2 == 0) std::sort(x.begin(), x.end());
      std::vector<int32_t> expected(x.size(), -1);
      std::set<int32_t> seen;
      size_t j = 0;
      for (double v : x) {
        // Markers and negative cells have to go before the cast, since converting a negative
        // double below -1 to an unsigned type is undefined. The cast then truncates fractions, as
        // the kernel is expected to, and the set lets each position through once.
        if (v == 0.0 || v < 0.0) continue;
        const auto found = map.find(uint64_t(v));
        if (found == map.end() || !seen.insert(found->second).second) continue;
        expected[j++] = found->second;
      }
      EXPECT_EQ(k->getNeighbours(out, vec(x), ivEnv), j > 0 ? 2 : 1);
      ASSERT_EQ(cells(out), expected) << trial;
      // One id alone, below, within and beyond the indexed ones.
      const uint64_t id = random() % 403 * spread;
      const auto found = map.find(id);
      ASSERT_EQ(k->findPosition(id), found == map.end() ? 0 : found->second) << id;
    }
    out.reset(ivEnv);
  }
}

TEST_F(QELAXKernelFunctionsTest, DenseNeighboursLookUpCellNumbers) {
  QELAXObjPtr<QELAXKernelFunctionFriends> k = friends(0, 0.0, 10.0);
  k->buildIndexMap(ids({2, 3}), ivEnv);
  QELAXArray<int32_t> out;
  // Keys 2 and 3 (the cells' numbers, whatever their values).
  EXPECT_EQ(k->getNeighbours(out, vec({0, 3, -1}), ivEnv), 2);
  EXPECT_EQ(cells(out), (std::vector<int32_t>{1, 2, -1}));
  EXPECT_EQ(k->getNeighbours(out, vec({1, 0, 0}), ivEnv), 1);
  EXPECT_EQ(cells(out), (std::vector<int32_t>{-1, -1, -1}));
  out.reset(ivEnv);
}

// ---------------------------------------------------------------------------
// Vector kernels
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelFunctionsTest, PolyRaisesTheScaledDotAndPrintsEveryCall) {
  QELAXObjPtr<QELAXKernelFunctionPoly> k = make<QELAXKernelFunctionPoly>();
  // The dot product is 1*3 + 2*4 = 11, and each case raises it to its degree; degree 0 gives 1.
  const std::pair<int32_t, double> cases[] = {{1, 11.0}, {2, 121.0}, {3, 1331.0}, {0, 1.0}};
  for (const auto& c : cases) {
    k->setParameters(c.first, 1.0, 0.0);
    double value = 0.0;
    EXPECT_EQ(outputOf([&] { value = k->ComputeKernel(vec({1, 2}), vec({3, 4}), 0, 0); }),
              kPolyLine);
    EXPECT_EQ(value, c.second) << c.first;
  }
  k->setParameters(-1, 1.0, 0.0);
  double value = 0.0;
  // The dot product of these vectors is 0, and 0 to the power -1 is infinity. The second call is
  // there to show that the line is printed once per call, not once per process.
  EXPECT_EQ(outputOf([&] {
              value = k->ComputeKernel(vec({1, 0}), vec({0, 1}), 0, 0);
              k->ComputeKernel(vec({1}), vec({1}), 0, 0);
            }),
            std::string(kPolyLine) + kPolyLine);
  EXPECT_EQ(value, INFINITY);
  // Product first, then the bias.
  k->setParameters(1, 0.5, 0.25);
  // The factor applies to the dot product alone: 0.5 * 6 + 0.25 = 3.25, where adding the bias
  // first would give 3.125. The capture only keeps the printed line out of the test's output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(k->ComputeKernel(vec({2}), vec({3}), 0, 0), 3.25);
  testing::internal::GetCapturedStdout();
}

TEST_F(QELAXKernelFunctionsTest, RbfSigmoidCosineAndPrecomputedValues) {
  QELAXObjPtr<QELAXKernelFunctionRBF> rbf = make<QELAXKernelFunctionRBF>();
  EXPECT_EQ(rbf->ComputeKernel(vec({1, 9}), vec({-4, 2}), 0, 0), 1.0);  // gamma 0
  rbf->setParameters(1.0);
  EXPECT_EQ(rbf->ComputeKernel(vec({0.5, 2}), vec({0.5, 2}), 0, 0), 1.0);
  EXPECT_EQ(rbf->ComputeKernel(vec({0, 0}), vec({3, 4}), 0, 0), std::exp(-25.0));
  // Two cells are compared, from x[2] and from y[4] on: (2 - 5)^2 + (3 - 5)^2 = 13. The two start
  // positions are independent of each other.
  EXPECT_EQ(squaredDistance(vec({1, 2, 3}), 2, 2, vec({0, 0, 0, 5, 5}), 4), 13.0);

  QELAXObjPtr<QELAXKernelFunctionSigmoid> sigmoid = make<QELAXKernelFunctionSigmoid>();
  sigmoid->setParameters(1.0, 0.0);
  EXPECT_EQ(sigmoid->ComputeKernel(vec({1, 0}), vec({0, 1}), 0, 0), 0.0);
  sigmoid->setParameters(0.5, -1.0);
  // The factor and the bias give 0.5 * 11 - 1 = 4.5 before the hyperbolic tangent.
  EXPECT_EQ(sigmoid->ComputeKernel(vec({1, 2}), vec({3, 4}), 0, 0), std::tanh(4.5));

  QELAXObjPtr<QELAXKernelFunctionCosine> cosine = make<QELAXKernelFunctionCosine>();
  EXPECT_EQ(cosine->ComputeKernel(vec({1, 0}), vec({0, 1}), 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(cosine->ComputeKernel(vec({1, 1}), vec({2, 2}), 0, 0), 1.0);
  // A zero vector has length 0, and the quotient would be 0/0; the kernel must answer 0 instead.
  EXPECT_EQ(cosine->ComputeKernel(vec({0, 0}), vec({3, 4}), 0, 0), 0.0);
  // yy takes all of y: the extra cell lowers the value.
  EXPECT_DOUBLE_EQ(cosine->ComputeKernel(vec({3}), vec({3, 4}), 0, 0), 9.0 / 15.0);

  QELAXObjPtr<QELAXKernelFunctionPrecomputed> pre = make<QELAXKernelFunctionPrecomputed>();
  // The value is the cell of x numbered by the last argument, here cell 2. Neither y, which may be
  // empty, nor the other id, 99, plays a part.
  EXPECT_EQ(pre->ComputeKernel(vec({0.5, 0.7, 0.9}), vec({}), 99, 2), 0.7);
  EXPECT_EQ(pre->ComputeKernel(vec({0.5, 0.7, 0.9}), vec({1}), 0, 3), 0.9);
}

TEST_F(QELAXKernelFunctionsTest, OnlyFriendsNamesNeighbours) {
  QELAXArray<int32_t> out(3, ivEnv);
  // The cells are filled beforehand so that any write by a kernel would show. The result 0 means
  // that the kernel offers no neighbours at all, as opposed to the 1 of Friends for none found.
  // Unlike in the base class, buildIndexMap must simply return here.
  out[1] = 4;
  out[2] = 5;
  out[3] = 6;
  QELAXArray<uint64_t> sampleIds = ids({1, 2});
  for (const char* name : kKernelNames) {
    if (std::strcmp(name, "QELAXKernelFunctionFriends") == 0) continue;
    QELAXObjPtr<QELAXObject> made;
    QELAXTypeName::find(name)->createObject(made, ivEnv);
    auto& k = static_cast<QELAXKernelFunction&>(*made);
    k.buildIndexMap(sampleIds, ivEnv);
    EXPECT_EQ(k.getNeighbours(out, vec({1, 2}), ivEnv), 0) << name;
    EXPECT_EQ(cells(out), (std::vector<int32_t>{4, 5, 6})) << name;
  }
  out.reset(ivEnv);
}

// ---------------------------------------------------------------------------
// Information
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelFunctionsTest, InformationIsTheMutualInformationOfTheBins) {
  const struct {
    int32_t bins;
    std::vector<double> x, y;
    double expected;
  } cases[] = {
      {2, {1, 2, 1, 2}, {1, 2, 1, 2}, 1.0},
      {2, {1, 1, 2, 2}, {1, 2, 1, 2}, 0.0},
      {3, {1, 1, 1}, {1, 3, 2}, 0.0},
      // Cells truncate to their bins.
      {2, {1.7, 2.2}, {1.0, 2.9}, 1.0},
      {2, {}, {}, 0.0},
      // y may be longer; its extra cells are not read.
      {4, {1, 2, 3, 4}, {4, 3, 2, 1, 77}, 2.0},
      // So many bins that their squares pass 2^31.
      {100000, {1, 100000, 1, 100000}, {100000, 1, 100000, 1}, 1.0},
  };
  for (const auto& c : cases) {
    QELAXObjPtr<QELAXKernelFunctionInformation> k = make<QELAXKernelFunctionInformation>();
    k->setParameters(c.bins);
    EXPECT_NEAR(k->ComputeKernel(vec(c.x), vec(c.y), 0, 0), c.expected, 1e-15)
        << c.bins << " bins, " << c.x.size() << " cells";
  }
  // An unequal table against its entropy sum: x = (1,1,1,2), y = (1,1,2,2).
  QELAXObjPtr<QELAXKernelFunctionInformation> k = make<QELAXKernelFunctionInformation>();
  k->setParameters(2);
  // The pairs (1,1), (1,2) and (2,2) occur 2, 1 and 1 times out of 4. The marginals are 0.75 and
  // 0.25 for x and 0.5 each for y; the pair (2,1) does not occur and adds no term.
  const double expected = 0.5 * std::log2(0.5 / (0.75 * 0.5)) +
                          0.25 * std::log2(0.25 / (0.75 * 0.5)) +
                          0.25 * std::log2(0.25 / (0.25 * 0.5));
  EXPECT_NEAR(k->ComputeKernel(vec({1, 1, 1, 2}), vec({1, 1, 2, 2}), 0, 0), expected, 1e-15);
}

// ---------------------------------------------------------------------------
// Checked preconditions
// ---------------------------------------------------------------------------

TEST_F(QELAXKernelFunctionsTest, BrokenPreconditionsEndTheRunNamingTheKernel) {
  QELAXObjPtr<QELAXKernelFunctionPoly> poly = make<QELAXKernelFunctionPoly>();
  poly->setParameters(1, 1.0, 0.0);
  QELAXObjPtr<QELAXKernelFunctionRBF> rbf = make<QELAXKernelFunctionRBF>();
  QELAXObjPtr<QELAXKernelFunctionSigmoid> sigmoid = make<QELAXKernelFunctionSigmoid>();
  QELAXObjPtr<QELAXKernelFunctionCosine> cosine = make<QELAXKernelFunctionCosine>();
  QELAXObjPtr<QELAXKernelFunctionPrecomputed> pre = make<QELAXKernelFunctionPrecomputed>();
  QELAXObjPtr<QELAXKernelFunctionFriends> dense = friends(0, 0.0, 4.0);
  QELAXObjPtr<QELAXKernelFunctionInformation> info = make<QELAXKernelFunctionInformation>();
  info->setParameters(3);
  QELAXObjPtr<QELAXKernelFunctionInformation> unset = make<QELAXKernelFunctionInformation>();
  const QELAXArray<double> two = vec({1, 2});
  const QELAXArray<double> one = vec({1});
  const struct {
    const char* kernel;
    std::function<void()> call;
  } cases[] = {
      {"QELAXKernelFunctionPoly", [&] { poly->ComputeKernel(two, one, 0, 0); }},
      {"QELAXKernelFunctionRBF", [&] { rbf->ComputeKernel(two, one, 0, 0); }},
      {"QELAXKernelFunctionSigmoid", [&] { sigmoid->ComputeKernel(two, one, 0, 0); }},
      {"QELAXKernelFunctionCosine", [&] { cosine->ComputeKernel(two, one, 0, 0); }},
      {"QELAXKernelFunctionFriends", [&] { dense->ComputeKernel(two, one, 0, 0); }},
      {"QELAXKernelFunctionPrecomputed", [&] { pre->ComputeKernel(two, one, 0, 0); }},
      {"QELAXKernelFunctionPrecomputed", [&] { pre->ComputeKernel(two, one, 0, 3); }},
      {"QELAXKernelFunctionPrecomputed",
       [&] { pre->ComputeKernel(two, one, 0, (uint64_t(1) << 32) + 1); }},
      {"QELAXKernelFunctionInformation", [&] { unset->ComputeKernel(one, one, 0, 0); }},
      {"QELAXKernelFunctionInformation", [&] { info->ComputeKernel(two, one, 0, 0); }},
      {"QELAXKernelFunctionInformation", [&] { info->ComputeKernel(vec({0.99}), one, 0, 0); }},
      {"QELAXKernelFunctionInformation", [&] { info->ComputeKernel(one, vec({4}), 0, 0); }},
      {"QELAXKernelFunctionInformation",
       [&] { info->ComputeKernel(vec({std::nan("")}), one, 0, 0); }},
  };
  for (const auto& c : cases) {
    const std::string out = qelaxExpectFatal(c.call);
    EXPECT_NE(out.find("ASSERTION FAILED"), std::string::npos) << out;
    EXPECT_NE(out.find(c.kernel), std::string::npos) << out;
  }
}
