// Tests of the category entry: its counts, copying, moving and stream form.
#include "qelax_catfieldcat.h"

#include <gtest/gtest.h>

#include "qelax_dist_testkit.h"

namespace {

// Checks the entry for a single category, which holds a value and two counts: one for the running
// pass and one for the last finished pass. Increments and merges touch the running count, and a
// commit moves it over and starts it again at zero. Copying, transfer and the byte stream must
// carry both counts and the hash of the value.
class CatFieldCatTest : public QELAXDistTest {};

TEST_F(CatFieldCatTest, CountsOfTheRunningAndTheLastPass) {
  QELAXCatFieldCat c(QELAXSymbol("red"));
  EXPECT_EQ(QELAXCatFieldCat::ivValueKey().code(), 7);
  EXPECT_EQ(QELAXCatFieldCat::ivCurrCountKey().code(), 9);
  for (int i = 0; i < 3; ++i) c.incrementCurrCount();
  QELAXCatFieldCat other;
  other.incrementCurrCount();
  c.addCurrCount(other);
  EXPECT_EQ(c.getCurrCount(), 4.0);
  // The reset drops the 4 collected so far, so the commit below hands over just the 3 increments
  // that follow it.
  c.resetCurrCount();
  for (int i = 0; i < 3; ++i) c.incrementCurrCount();
  c.commitCurrCount();
  EXPECT_EQ(c.getCount(), 3.0);
  EXPECT_EQ(c.getCurrCount(), 0.0);
}

TEST_F(CatFieldCatTest, CopyAndTransfer) {
  QELAXCatFieldCat src(QELAXSymbol("blue"));
  src.incrementCurrCount();
  src.commitCurrCount();
  src.incrementCurrCount();
  QELAXCatFieldCat copy;
  copy.copyFrom(&src, env);
  EXPECT_EQ(copy.getValue(), QELAXSymbol("blue"));
  EXPECT_EQ(copy.getValue().getHash(), QELAXSymbol("blue").getHash());
  EXPECT_EQ(copy.getCount(), 1.0);
  EXPECT_EQ(copy.getCurrCount(), 1.0);
  // A null source is ignored by copy and transfer alike and leaves the entry as it was.
  copy.copyFrom(nullptr, env);
  copy.transferFrom(nullptr, env);
  EXPECT_EQ(copy.getCount(), 1.0);

  QELAXCatFieldCat moved;
  moved.transferFrom(&src, env);
  EXPECT_EQ(moved.getValue(), QELAXSymbol("blue"));
  EXPECT_EQ(moved.getCount(), 1.0);
  EXPECT_EQ(moved.getCurrCount(), 1.0);
  // The source is left as an empty entry: no text, a hash marked valid with value 0, and both
  // counts at zero.
  EXPECT_EQ(src.getValue().text.length(), 0u);
  EXPECT_EQ(src.getValue().hashValid, 1);
  EXPECT_EQ(src.getValue().hash, 0u);
  EXPECT_EQ(src.getCount(), 0.0);
  EXPECT_EQ(src.getCurrCount(), 0.0);
}

TEST_F(CatFieldCatTest, StreamForm) {
  QELAXObjPtr<QELAXCatFieldCat> out;
  QELAX_NEW_OBJECT(QELAXCatFieldCat, out, env);
  out->setValue(QELAXSymbol("green"));
  out->incrementCurrCount();
  out->commitCurrCount();
  out->incrementCurrCount();
  out->incrementCurrCount();
  QELAXObjPtr<QELAXCatFieldCat> in;
  fromBytes(toBytes(out), in);
  ASSERT_NE(in.get(), nullptr);
  EXPECT_EQ(in->getValue(), QELAXSymbol("green"));
  EXPECT_EQ(in->getValue().hashValid, 1);
  EXPECT_EQ(in->getValue().hash, QELAXSymbol("green").getHash());
  EXPECT_EQ(in->getCount(), 1.0);
  EXPECT_EQ(in->getCurrCount(), 2.0);

  // A body with only the value keeps the counts.
  std::stringstream buf;
  {
    QELStreamBlobWriter blob(buf);
    QELAXBinObjWriter w(0, blob);
    w.writeObjectType(AX2AscString("QELAXCatFieldCat"), env);
    w.writeKeyword(QELAXCatFieldCat::ivValueKey(), env);
    w.write(QELAXSymbol("teal"), env);
    w.writeKeyword(QELAX_KWD(EndObject), env);
    w.flush(env);
  }
  // The pointer still holds the green entry, and reading refills that object: the value and its
  // hash change while the counts 1 and 2 stay.
  fromBytes(buf.str(), in);
  EXPECT_EQ(in->getValue(), QELAXSymbol("teal"));
  EXPECT_EQ(in->getValue().hash, QELAXSymbol("teal").getHash());
  EXPECT_EQ(in->getCount(), 1.0);
  EXPECT_EQ(in->getCurrCount(), 2.0);
  in.reset(env);
  out.reset(env);
}

}  // namespace
