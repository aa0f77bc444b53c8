// Data scans: serial numbers, the global channel count, the merge-number
// member in each writer mode, and scan-result streams (written, merged
// pairwise and into the master's objects) over the binary object stream.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "qelax_datascan.h"
#include "qelax_scan_testkit.h"

namespace {

using CounterPtr = QELAXObjPtr<QELAXScanTestCounter>;

// Plays master and worker within one environment. Scan objects are written as a request, read back
// as a worker's objects, given counts, written as results, merged pairwise and finally merged into
// the master's objects. The link between the two sides is the serial number: a request carries the
// master's own number, the worker's object keeps it as its merge number, and the result carries it
// negated. Merging accepts only negative numbers, so objects that did not come from a request are
// refused. Objects enter a table in the environment when made and leave it when deleted, which the
// tests check by its key count.
class DataScanTest : public QELAXScanEnvTest {
 protected:
  QELAXDataScanGlobalVars* vars() { return getDataScanGlobalVars(env); }

  // Each object made takes the next serial number, so the order of these calls fixes the numbers
  // that tests compare.
  CounterPtr counter(int32_t count) {
    CounterPtr p = qelaxTestNew<QELAXScanTestCounter>(env);
    p->ivCount = count;
    return p;
  }

  // The request (mode 0) of the given scans, in order.
  std::string request(const std::vector<const QELAXDataScan*>& scans) {
    QELAXTestBinOut out(0);
    for (const QELAXDataScan* s : scans) {
      // The entry is spelled out as keyword, type name, members and EndObject, because write puts
      // out the members alone. The depth is raised and lowered around each object so that the next
      // entry starts at the outer level again.
      out.writer.writeKeyword(QELAXDataScan::keyScanResult(), env);
      out.writer.incDepth();
      out.writer.writeObjectType(s->typeName().nameSymbol().text, env);
      s->write(out.writer, env);
      out.writer.writeKeyword(QELAX_KWD(EndObject), env);
      out.writer.decDepth();
    }
    return out.bytes();
  }

  // A worker's objects read from a request (fresh serial numbers, the
  // master's numbers as merge numbers).
  std::vector<QELAXObjPtr<QELAXDataScan>> readRequest(const std::string& bytes) {
    QELAXTestBinIn in(bytes);
    std::vector<QELAXObjPtr<QELAXDataScan>> result;
    for (;;) {
      QELAXObjPtr<QELAXDataScan> p;
      // The read returns false once there is no further entry under this keyword, which ends the
      // loop. A null entry is something else: it reads successfully and leaves a null pointer.
      if (!qelaxRead(in.reader, QELAXDataScan::keyScanResult(), p, env)) break;
      result.push_back(std::move(p));
    }
    return result;
  }

  // The result stream (mode 2) of the given scans.
  std::string results(const std::vector<QELAXObjPtr<QELAXDataScan>>& scans) {
    QELAXTestBinOut out(QELAXObjWriter::kModeScanResults);
    for (const auto& s : scans) s->writeScanResult(out.writer, QELAXDataScan::keyScanResult(), env);
    return out.bytes();
  }

  // Reads both streams in step, entry by entry. The argument order shows in failures, whose text
  // names reader and pointer A or B.
  std::string merged(const std::string& a, const std::string& b) {
    QELAXTestBinIn inA(a), inB(b);
    QELAXTestBinOut out(QELAXObjWriter::kModeScanResults);
    mergeScanResultStreams(inA.reader, inB.reader, out.writer, QELAXDataScan::keyScanResult(), env);
    return out.bytes();
  }

  // Has no return value: the effect is on the live objects in this environment that carry the
  // serial numbers named in the stream.
  void readMerge(const std::string& bytes) {
    QELAXTestBinIn in(bytes);
    readMergeScanResults(in.reader, QELAXDataScan::keyScanResult(), env);
  }

  // The merge of merged(a, b) with the entries held decoded: b's held as
  // they are, a's merged into them; the held entries written as a stream.
  std::string heldMerged(const std::string& a, const std::string& b) {
    QELAXHeldScanResults held;
    {
      // The reader of B is gone before A is merged, so the held entries have to stand on their
      // own.
      QELAXTestBinIn inB(b);
      holdScanResults(inB.reader, held, QELAXDataScan::keyScanResult(), env);
    }
    QELAXTestBinIn inA(a);
    mergeScanResultsIntoHeld(inA.reader, held, QELAXDataScan::keyScanResult(), env);
    QELAXTestBinOut out(QELAXObjWriter::kModeScanResults);
    for (QELAXObjPtr<QELAXDataScan>& entry : held) {
      // Written in scan-result mode, a merge number that is already negative stays as it is, so
      // these bytes can be compared with those of merged.
      out.writer.writeKeyword(QELAXDataScan::keyScanResult(), env);
      qelaxWrite(out.writer, entry, env);
      entry.reset(env);
    }
    return out.bytes();
  }

  // readMerge with the entries held first.
  void heldReadMerge(const std::string& bytes) {
    // Held entries are decoded objects with serial numbers of their own, so they occupy the scan
    // table until they are deleted.
    QELAXHeldScanResults held;
    QELAXTestBinIn in(bytes);
    holdScanResults(in.reader, held, QELAXDataScan::keyScanResult(), env);
    mergeHeldScanResults(held, env);
  }

  // Worker objects whose counts are set to the given values.
  std::vector<QELAXObjPtr<QELAXDataScan>> worker(const std::string& req,
                                                 const std::vector<int32_t>& counts) {
    // Entries beyond the given counts keep the count that came with the request. The cast requires
    // that every object in the request is a QELAXScanTestCounter.
    auto objs = readRequest(req);
    for (size_t i = 0; i < objs.size() && i < counts.size(); ++i)
      static_cast<QELAXScanTestCounter*>(objs[i].get())->ivCount = counts[i];
    return objs;
  }
};

// Deleting number 1 leaves a gap: the next object gets 3, and serialNumCounter holds the last
// number given out. Reuse would let a late result reach the wrong object.
TEST_F(DataScanTest, SerialNumbersCountUpAndAreNeverReused) {
  CounterPtr a = counter(0);
  CounterPtr b = counter(0);
  EXPECT_EQ(a->getSerialNumber(), 1);
  EXPECT_EQ(b->getSerialNumber(), 2);
  EXPECT_EQ(vars()->findScan(1), a.get());
  EXPECT_EQ(vars()->findScan(2), b.get());
  a.reset(env);
  EXPECT_EQ(vars()->findScan(1), nullptr);
  EXPECT_EQ(vars()->findScan(2), b.get());
  CounterPtr c = counter(0);
  EXPECT_EQ(c->getSerialNumber(), 3);
  EXPECT_EQ(vars()->serialNumCounter, 3);
  // Resetting the environment's record starts the numbering again.
  b.reset(env);
  c.reset(env);
  // Runs after b and c are deleted, so no registered object still holds a number that is about to
  // be given out again.
  vars()->reset(env);
  EXPECT_EQ(counter(0)->getSerialNumber(), 1);
}

// Object i has serial number i + 1. Deleting every even i must leave the odd ones findable in a
// table that has grown and then lost half its keys; 0 and negative numbers find nothing.
TEST_F(DataScanTest, ManyScansAreFoundByNumber) {
  std::vector<CounterPtr> scans;
  for (int i = 0; i < 300; ++i) scans.push_back(counter(i));
  for (int i = 0; i < 300; i += 2) scans[size_t(i)].reset(env);
  for (int i = 0; i < 300; ++i) {
    QELAXDataScan* expected = (i % 2 == 0) ? nullptr : scans[size_t(i)].get();
    EXPECT_EQ(vars()->findScan(i + 1), expected) << i;
  }
  EXPECT_EQ(vars()->findScan(0), nullptr);
  EXPECT_EQ(vars()->findScan(-5), nullptr);
}

// A copy remains a scan of its own: b keeps serial number 2 and does not take over the 42.
TEST_F(DataScanTest, CopyKeepsOwnSerialAndMergeNumber) {
  CounterPtr a = counter(5);
  CounterPtr b = counter(7);
  a->ivMergeWithSerialNumber = 42;
  a->cacheUpdateFunctions();
  b->copyFrom(a.get(), env);
  EXPECT_EQ(b->getSerialNumber(), 2);
  EXPECT_EQ(b->ivMergeWithSerialNumber, 0);
  // b did not cache anything itself, so its routines come with copyFrom. The channel routine is
  // the base class's, which is fatal when called.
  EXPECT_EQ(b->getCachedRecordUpdateFunc(), &QELAXScanTestCounter::recordUpdate);
  EXPECT_EQ(b->getCachedChannelUpdateFunc(), &QELAXDataScan::unsupportedChannelUpdate);
  EXPECT_EQ(b->ivCount, 7);  // the test class copies nothing of its own
}

// The channel count is kept once per environment and starts at 0, meaning no channels.
TEST_F(DataScanTest, GlobalChannelCount) {
  QELAXFieldGlobalVars* g = getFieldGlobalVars(env);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ivGlobalNumChannels, 0);
  EXPECT_EQ(getFieldGlobalVars(env), g);
  EXPECT_FALSE(hasGlobalChannels(env));
  // A scan takes the global count when it is made. This one keeps 0 after the count is set to 4,
  // so the count has to be set before the scans that need it.
  CounterPtr before = counter(0);
  setGlobalNumChannels(4, env);
  EXPECT_TRUE(hasGlobalChannels(env));
  CounterPtr after = counter(0);
  EXPECT_EQ(before->getNumChannels(), 0);
  EXPECT_EQ(after->getNumChannels(), 4);

  // channelUpperBound: 1 and 2 stand for themselves, the rest for all.
  EXPECT_EQ(QELAXDataScan::channelUpperBound(1, env), 1);
  EXPECT_EQ(QELAXDataScan::channelUpperBound(2, env), 2);
  EXPECT_EQ(QELAXDataScan::channelUpperBound(3, env), 4);
  EXPECT_EQ(QELAXDataScan::channelUpperBound(9, env), 4);

  // The object copies, transfers and round-trips its count.
  QELAXObjPtr<QELAXFieldGlobalVars> x = qelaxTestNew<QELAXFieldGlobalVars>(env);
  // Copying leaves the source at 4, whereas the transfer below resets it to 0.
  x->copyFrom(g, env);
  EXPECT_EQ(x->ivGlobalNumChannels, 4);
  QELAXObjPtr<QELAXFieldGlobalVars> y = qelaxTestNew<QELAXFieldGlobalVars>(env);
  y->transferFrom(x.get(), env);
  EXPECT_EQ(y->ivGlobalNumChannels, 4);
  EXPECT_EQ(x->ivGlobalNumChannels, 0);
  QELAXTestBinOut out(0);
  qelaxWrite(out.writer, y, env);
  QELAXTestBinIn in(out.bytes());
  // Starts out null: the reader creates the object from the type name in the stream.
  QELAXObjPtr<QELAXFieldGlobalVars> z;
  qelaxRead(in.reader, z, env);
  ASSERT_NE(z.get(), nullptr);
  EXPECT_EQ(z->ivGlobalNumChannels, 4);
}

TEST_F(DataScanTest, MergeNumberMemberByWriterMode) {
  CounterPtr a = counter(1);
  struct Case {
    int32_t mode;
    int32_t mergeWith;
    std::vector<std::string> expected;
  };
  const std::string serial = "I:" + std::to_string(a->getSerialNumber());
  // Modes 0 and 1 write the object's own serial number and ignore the merge number. Mode 2 writes
  // the merge number as a negative value: 9 and -9 both give -9, so a result that is read and
  // written again keeps its sign, and 0 stays 0. Mode 3 leaves the member out.
  const std::vector<Case> cases = {
      {0, 9, {"K:mergeWithSerialNumber", serial, "K:ivCount", "I:1"}},
      {1, 9, {"K:mergeWithSerialNumber", serial, "K:ivCount", "I:1"}},
      {2, 9, {"K:mergeWithSerialNumber", "I:-9", "K:ivCount", "I:1"}},
      {2, -9, {"K:mergeWithSerialNumber", "I:-9", "K:ivCount", "I:1"}},
      {2, 0, {"K:mergeWithSerialNumber", "I:0", "K:ivCount", "I:1"}},
      {3, 9, {"K:ivCount", "I:1"}},
  };
  for (const Case& c : cases) {
    a->ivMergeWithSerialNumber = c.mergeWith;
    QELAXRecordingWriter w(c.mode);
    a->write(w, env);
    EXPECT_EQ(w.items, c.expected) << "mode " << c.mode << " merge " << c.mergeWith;
  }
  // The member's code follows EndArray of the root class.
  EXPECT_EQ(QELAXDataScan::mergeWithSerialNumberKey().code(), 7);
  EXPECT_EQ(QELAXDataScan::classLevel(), QELAXObject::classLevel() + 1);
  EXPECT_TRUE(a->isKindOf(QELAXDataScan::classTypeName()));
  EXPECT_TRUE(a->isKindOf(QELAXObject::classTypeName()));
  EXPECT_STREQ(QELAXDataScan::classTypeName().name(), "QELAXDataScan");
  EXPECT_TRUE(QELAXDataScan::classTypeName().isAbstract());
}

TEST_F(DataScanTest, ReaderWithoutMergeMemberKeepsZero) {
  CounterPtr a = counter(3);
  QELAXTestBinOut out(3);  // a mode that writes no merge number
  qelaxWrite(out.writer, a, env);
  QELAXTestBinIn in(out.bytes());
  QELAXObjPtr<QELAXDataScan> p;
  qelaxRead(in.reader, p, env);
  ASSERT_NE(p.get(), nullptr);
  // The member is optional for the reader, and 0 marks an object with no counterpart, which the
  // merges refuse.
  EXPECT_EQ(p->ivMergeWithSerialNumber, 0);
  EXPECT_EQ(static_cast<QELAXScanTestCounter*>(p.get())->ivCount, 3);
  // postRead cached the routines of the read object.
  EXPECT_EQ(p->getCachedRecordUpdateFunc(), &QELAXScanTestCounter::recordUpdate);
}

// Follows one full pass with two workers and checks numbers and counts after each step.
TEST_F(DataScanTest, SerialNumberTravelsThroughAPass) {
  // Master objects 1, 2, 3.
  CounterPtr m1 = counter(100), m2 = counter(200), m3 = counter(300);
  const std::string req = request({m1.get(), m2.get(), m3.get()});

  // Two workers read the request: fresh serial numbers, master's as merge.
  auto w1 = worker(req, {1, 2, 3});
  auto w2 = worker(req, {10, 20, 30});
  ASSERT_EQ(w1.size(), 3u);
  // Master and workers share one environment here, so the workers' own numbers continue after the
  // master's 1 to 3.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(w1[i]->ivMergeWithSerialNumber, int32_t(i + 1));
    EXPECT_GT(w1[i]->getSerialNumber(), 3);
  }
  const std::string r1 = results(w1), r2 = results(w2);

  // Pairwise merge keeps the master's numbers (negative) and adds up.
  const int32_t tableBefore = vars()->ivScanTable.getKeyCount();
  const std::string both = merged(r1, r2);
  EXPECT_EQ(vars()->ivScanTable.getKeyCount(), tableBefore);  // temporaries left the table
  {
    QELAXTestBinIn in(both);
    std::vector<int32_t> numbers, counts;
    for (;;) {
      QELAXObjPtr<QELAXDataScan> p;
      if (!qelaxRead(in.reader, QELAXDataScan::keyScanResult(), p, env)) break;
      numbers.push_back(p->ivMergeWithSerialNumber);
      counts.push_back(static_cast<QELAXScanTestCounter*>(p.get())->ivCount);
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{-1, -2, -3}));
    EXPECT_EQ(counts, (std::vector<int32_t>{11, 22, 33}));
  }

  // Master merges into its own objects by serial number.
  readMerge(both);
  // The first object had 100 and receives 1 + 10 from the workers, hence 111; the others work out
  // likewise.
  EXPECT_EQ(m1->ivCount, 111);
  EXPECT_EQ(m2->ivCount, 222);
  EXPECT_EQ(m3->ivCount, 333);
  // One merge and not two, since the workers' results were already added up before they reached
  // the master.
  EXPECT_EQ(m1->ivMerges, 1);
  EXPECT_EQ(vars()->ivScanTable.getKeyCount(), tableBefore);
}

// writeScanResult goes on to the sub-scan whether or not the owner has a result itself, so an
// owner without one must not hide what lies below it.
TEST_F(DataScanTest, SubScanResultsAreWrittenEvenWithoutOwnResult) {
  CounterPtr sub = counter(4);
  CounterPtr owner = counter(5);
  owner->ivHasResult = false;
  // A plain pointer: sub stays the owner of the object and has to outlive its use here.
  owner->ivSubScan = sub.get();
  QELAXRecordingWriter w(QELAXObjWriter::kModeScanResults);
  owner->writeScanResult(w, QELAXDataScan::keyScanResult(), env);
  const std::vector<std::string> expected = {"K:ScanResult", "T:QELAXScanTestCounter",
                                             "K:mergeWithSerialNumber", "I:0",
                                             "K:ivCount", "I:4", "K:EndObject"};
  EXPECT_EQ(w.items, expected);
  owner->ivHasResult = true;
  QELAXRecordingWriter w2(QELAXObjWriter::kModeScanResults);
  owner->writeScanResult(w2, QELAXDataScan::keyScanResult(), env);
  // Each entry takes seven items, with the count at position 5. The owner comes first, so its 5 is
  // at index 5 and the sub-scan's 4 at 7 + 5 = 12.
  ASSERT_EQ(w2.items.size(), 14u);
  EXPECT_EQ(w2.items[5], "I:5");
  EXPECT_EQ(w2.items[12], "I:4");
  EXPECT_EQ(w.getDepth(), 0);
}

// Two empty streams merge into an empty one, and reading an empty stream changes nothing.
TEST_F(DataScanTest, EmptyStreams) {
  CounterPtr m = counter(1);
  const std::string req = request({m.get()});
  const std::string r = results(worker(req, {5}));
  EXPECT_EQ(merged("", ""), "");
  readMerge("");
  EXPECT_EQ(m->ivCount, 1);
  // Entries pass through a merge with a stream of the same layout.
  readMerge(merged(r, r));
  // The same result is merged with itself, 5 + 5 = 10, and added to the master's 1.
  EXPECT_EQ(m->ivCount, 11);
}

// The streams to be merged must have the same entries in the same order, each with a negative
// merge number. The variants below break one of these conditions at a time.
TEST_F(DataScanTest, MergeFailures) {
  CounterPtr m1 = counter(1), m2 = counter(2);
  const std::string req = request({m1.get(), m2.get()});
  const std::string two = results(worker(req, {1, 2}));
  const std::string reversed = results([&] {
    auto v = worker(req, {1, 2});
    std::swap(v[0], v[1]);
    return v;
  }());
  const std::string one = results([&] {
    auto v = worker(req, {1, 2});
    v.pop_back();
    return v;
  }());
  // Objects made on a worker, not read from the request, carry 0.
  std::vector<QELAXObjPtr<QELAXDataScan>> local;
  local.push_back(counter(1));
  const std::string own = results(local);

  // A still has a second entry when B has run out, so it is the read from B that fails.
  EXPECT_QELAX_FATAL(merged(two, one),
                     "qelaxRead \\(readerB, resultKwd, ptrB, QELAX_ENV\\).*"
                     "Data scan result object expected in input");
  // Mended: a shorter A no longer drops B's extra entries.
  EXPECT_QELAX_FATAL(merged(one, two), "Data scan result object expected in input");
  EXPECT_QELAX_FATAL(merged("", one), "Data scan result object expected in input");
  // The numbers run -1, -2 in one stream and -2, -1 in the other. Entries are paired by position
  // and not searched for, so the first pair already fails.
  EXPECT_QELAX_FATAL(merged(two, reversed), "Serial number mismatch between input streams");
  // Both sides carry 0 and so agree with each other; the sign check is what refuses them.
  EXPECT_QELAX_FATAL(merged(own, own),
                     "ptrA->ivMergeWithSerialNumber < 0.*"
                     "Attempt to read/merge a non-return-data-scan-results object");
  // A passes with -1 and B has 0. The failure names the sign of B, so that check comes before the
  // two numbers are compared.
  EXPECT_QELAX_FATAL(merged(one, own),
                     "ptrB->ivMergeWithSerialNumber < 0.*"
                     "Attempt to read/merge a non-return-data-scan-results object");
  EXPECT_QELAX_FATAL(readMerge(own), "Attempt to read/merge a non-return-data-scan-results object");
}

TEST_F(DataScanTest, HeldEntriesMergeAsStreamsDo) {
  // Merging into entries held decoded gives the bytes of the merge of two
  // streams, and merging held entries into the master's objects what
  // reading a stream gives; every failure is the same.
  CounterPtr m1 = counter(100), m2 = counter(200);
  const std::string req = request({m1.get(), m2.get()});
  const std::string r1 = results(worker(req, {1, 2}));
  const std::string r2 = results(worker(req, {10, 20}));
  // The worker objects behind r1 and r2 were temporaries and are already gone, which leaves only
  // the master's objects as scans in the table.
  const int32_t tableBefore = vars()->ivScanTable.getKeyCount();
  EXPECT_EQ(heldMerged(r1, r2), merged(r1, r2));
  EXPECT_EQ(vars()->ivScanTable.getKeyCount(), tableBefore);
  // The held route runs twice here: once to merge the workers, then to bring the sums 11 and 22 to
  // the master's 100 and 200.
  heldReadMerge(heldMerged(r1, r2));
  EXPECT_EQ(m1->ivCount, 111);
  EXPECT_EQ(m2->ivCount, 222);
  EXPECT_EQ(vars()->ivScanTable.getKeyCount(), tableBefore);

  const std::string one = results([&] {
    auto v = worker(req, {1, 2});
    v.pop_back();
    return v;
  }());
  const std::string reversed = results([&] {
    auto v = worker(req, {1, 2});
    std::swap(v[0], v[1]);
    return v;
  }());
  std::vector<QELAXObjPtr<QELAXDataScan>> local;
  local.push_back(counter(1));
  const std::string own = results(local);
  // The held entries stand in for B, and when they run out the failure has the same text as a read
  // from a stream, so the two routes cannot be told apart by their errors.
  EXPECT_QELAX_FATAL(heldMerged(r1, one),
                     "qelaxRead \\(readerB, resultKwd, ptrB, QELAX_ENV\\).*"
                     "Data scan result object expected in input");
  EXPECT_QELAX_FATAL(heldMerged(one, r1), "Data scan result object expected in input");
  EXPECT_QELAX_FATAL(heldMerged(r1, reversed), "Serial number mismatch between input streams");
  EXPECT_QELAX_FATAL(heldMerged(own, own),
                     "ptrA->ivMergeWithSerialNumber < 0.*"
                     "Attempt to read/merge a non-return-data-scan-results object");
  EXPECT_QELAX_FATAL(heldReadMerge(own),
                     "Attempt to read/merge a non-return-data-scan-results object");
}

TEST_F(DataScanTest, NullEntriesAreFatal) {
  QELAXTestBinOut nullOut(QELAXObjWriter::kModeScanResults);
  nullOut.writer.writeKeyword(QELAXDataScan::keyScanResult(), env);
  // Writing a null pointer still produces an entry, so the reader does not take it for the end of
  // the stream and the merge has to check the pointer itself.
  qelaxWrite(nullOut.writer, QELAXObjPtr<QELAXDataScan>(), env);
  const std::string nullEntry = nullOut.bytes();
  CounterPtr m = counter(1);
  const std::string one = results(worker(request({m.get()}), {1}));
  EXPECT_QELAX_FATAL(merged(nullEntry, one),
                     "ptrA != 0.*Missing data scan result object in input");
  EXPECT_QELAX_FATAL(merged(one, nullEntry),
                     "ptrB != 0.*Missing data scan result object in input");
  EXPECT_QELAX_FATAL(readMerge(nullEntry), "Missing data scan result object in input");
}

// The result names the serial number of an object deleted at the end of the block. As numbers are
// not given out again, the lookup finds nothing and the merge stops instead of dropping the
// result.
TEST_F(DataScanTest, UnknownSerialNumberIsFatal) {
  std::string r;
  {
    CounterPtr m = counter(1);
    r = results(worker(request({m.get()}), {1}));
  }  // the master's object is gone
  EXPECT_QELAX_FATAL(readMerge(r), "mergePtr != 0.*Cannot find corresponding data scan object");
}

TEST_F(DataScanTest, EntriesOfAnotherClassAreNotMerged) {
  // Mended: the types of paired entries and of the master's target are
  // checked before a subclass's merge receives them.
  CounterPtr m = counter(1);
  const std::string req = request({m.get()});
  auto objs = worker(req, {1});
  const std::string counterResult = results(objs);
  QELAXObjPtr<QELAXScanTestOther> other = qelaxTestNew<QELAXScanTestOther>(env);
  // The merge number is taken over so that the sign and number checks pass and the type check is
  // the one that fires.
  other->ivMergeWithSerialNumber = objs[0]->ivMergeWithSerialNumber;
  std::vector<QELAXObjPtr<QELAXDataScan>> otherVec;
  otherVec.push_back(std::move(other));
  const std::string otherResult = results(otherVec);
  EXPECT_QELAX_FATAL(merged(counterResult, otherResult),
                     "Data scan result objects of different types in input streams");
  // The number leads to m, which is a counter, while the entry is of the other class.
  EXPECT_QELAX_FATAL(readMerge(otherResult),
                     "Data scan result object of a different type than its data scan object");
}

// Moving one scan into another is fatal, as are copying, moving and writing the environment's scan
// record. The same copy and transfer calls accept a null source and do nothing.
TEST_F(DataScanTest, UntransferableAndUnshippable) {
  CounterPtr a = counter(1), b = counter(2);
  EXPECT_QELAX_FATAL(a->transferFrom(b.get(), env), "Program control should never reach this point");
  a->transferFrom(nullptr, env);  // a null source does nothing
  QELAXDataScanGlobalVars* g = vars();
  QELAXObjPtr<QELAXDataScanGlobalVars> other = qelaxTestNew<QELAXDataScanGlobalVars>(env);
  QELAXRecordingWriter w(0);
  EXPECT_QELAX_FATAL(g->copyFrom(other.get(), env), "Program control should never reach this point");
  EXPECT_QELAX_FATAL(g->transferFrom(other.get(), env), "Program control should never reach this point");
  EXPECT_QELAX_FATAL(g->write(w, env), "Program control should never reach this point");
  // This is the routine that stands in for a channel update where a class has none, so reaching it
  // is treated as a program error.
  EXPECT_QELAX_FATAL(QELAXDataScan::unsupportedChannelUpdate(a.get(), 1, 3, env),
                     "Program control should never reach this point");
  g->copyFrom(nullptr, env);
  g->transferFrom(nullptr, env);
}

}  // namespace
