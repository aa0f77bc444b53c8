// The sparse-to-dense row assembler: the states of a row, the records it
// ignores, handing the row out, bad lengths and indexes of the input
// (error 2305), its serialized form and the operations it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_entry.h"
#include "qelax_modeltest.h"
#include "qelax_sparse_to_dense.h"
#include "qelax_xmltag.h"

namespace {

// Fixture whose tests feed one assembler through record() and read it back through its accessors.
// The arrays and the assembler are all filled under the same ivEnv, and TearDown hands that same
// ivEnv to each reset.
class QELAXSparseToDenseTest : public ::testing::Test {
 protected:
  void SetUp() override { ivAssembler = createSparseToDenseData(ivEnv); }
  void TearDown() override {
    ivAssembler.reset(ivEnv);
    ivRow.reset(ivEnv);
    ivOut.reset(ivEnv);
  }

  // One record (index, value) under a row key; cells gives another width.
  void record(uint64_t key, double index, double value, int32_t cells = 2) {
    // Cells count from 1: cell 1 is the index, cell 2 the value. With cells = 1 the value argument
    // is dropped, and with cells = 3 the third cell is left unset, as only the width matters to
    // those tests.
    ivRow.setSize(cells, ivEnv);
    if (cells >= 1) ivRow[1] = index;
    if (cells >= 2) ivRow[2] = value;
    ivAssembler->update(ivRow, ivOut, key, ivEnv);
  }

  // Returns a copy, so a result stays valid when a later record or getRow changes the assembler's
  // row.
  std::vector<double> cells() const {
    const QELAXArray<double>& row = ivAssembler->getRowCells();
    return std::vector<double>(row.begin(), row.end());
  }

  QELAXEnv* ivEnv = nullptr;
  QELAXObjPtr<QELAXSparseToDenseData> ivAssembler;
  QELAXArray<double> ivRow;
  QELAXArray<double> ivOut;
};

const std::vector<double> kEmpty;

}  // namespace

// Index 0 opens a row whose length is the value, here 3. Index 2 fills cell 2, and index 4 lies
// past the length, so it closes the row and its value 1.0 becomes the target.
TEST_F(QELAXSparseToDenseTest, HeaderEntriesAndClosingEntryMakeOneRow) {
  record(7, 0.0, 3.0);
  EXPECT_EQ(ivAssembler->getState(), QELAXSparseToDenseData::kFilling);
  record(7, 2.0, 5.0);
  EXPECT_FALSE(ivAssembler->isFinished());
  record(7, 4.0, 1.0);
  ASSERT_TRUE(ivAssembler->isFinished());

  // Starts at a value the row cannot produce, so the check below proves that getRow wrote the
  // target.
  double target = -1.0;
  EXPECT_EQ(ivAssembler->getRow(ivOut, target, ivEnv), 7u);
  EXPECT_EQ(std::vector<double>(ivOut.begin(), ivOut.end()), (std::vector<double>{0, 5.0, 0}));
  EXPECT_EQ(target, 1.0);
  EXPECT_EQ(ivAssembler->getState(), QELAXSparseToDenseData::kWaitingForHeader);
  // Capacity rather than size is checked: the storage itself has left the assembler, not just its
  // contents. The row key, in contrast, stays at 7 until another header arrives.
  EXPECT_EQ(ivAssembler->getRowCells().getCapacity(), 0);
  EXPECT_EQ(ivAssembler->getTarget(), 0.0);
  EXPECT_EQ(ivAssembler->getCurrentRow(), 7u);

  // The next row starts from zeros; indexes are truncated toward zero.
  record(9, 0.9, 2.7);
  // After truncation the header 0.9 is index 0 with length 2 (from 2.7), and 1.9 is cell 1. Index
  // 3 then exceeds 2 and closes the row.
  record(9, 1.9, 4.0);
  record(9, -0.5, 8.0);  // index 0 of the same row: ignored
  record(9, 3.0, 6.0);
  ASSERT_TRUE(ivAssembler->isFinished());
  EXPECT_EQ(cells(), (std::vector<double>{4.0, 0.0}));
}

TEST_F(QELAXSparseToDenseTest, RecordsThatFitNoStateChangeNothing) {
  record(7, 0.0, 3.0, 3);    // three cells
  record(7, 5.0, 2.0);       // an entry before any header
  record(7, 0.0, 0.0);       // a header of length 0
  record(7, 0.0, -2.0);      // a negative length
  // While waiting for a header, even an infinite negative length is passed over silently; positive
  // infinity is an error, as a later test shows.
  record(7, 0.0, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ivAssembler->getState(), QELAXSparseToDenseData::kWaitingForHeader);
  EXPECT_EQ(cells(), kEmpty);
  // A refused header must not leave its key behind either.
  EXPECT_EQ(ivAssembler->getCurrentRow(), 0u);

  // While filling: a repeated header of this row and negative indexes name
  // no cell.
  record(7, 0.0, 3.0);
  record(7, 1.0, 9.0);
  // Taking this as a new header would lengthen the row to 5 cells; the expected three cells show
  // that it is ignored.
  record(7, 0.0, 5.0);
  record(7, -2.0, 4.0);
  // A record of one cell has no value. Had it been accepted, cell 1 would no longer be 9.0.
  record(7, 1.0, 2.0, 1);
  EXPECT_EQ(cells(), (std::vector<double>{9.0, 0.0, 0.0}));
  EXPECT_EQ(ivAssembler->getState(), QELAXSparseToDenseData::kFilling);
}

TEST_F(QELAXSparseToDenseTest, AnotherKeysHeaderRestartsAndItsEntriesFillTheCurrentRow) {
  record(7, 0.0, 3.0);
  record(7, 1.0, 9.0);
  // The size goes from 3 to 2 and cell 1 keeps its 9.0: zeros are expected only after a row was
  // handed out.
  record(8, 0.0, 2.0);  // the header of row 8 replaces unfinished row 7
  EXPECT_EQ(ivAssembler->getCurrentRow(), 8u);
  EXPECT_EQ(ivAssembler->getState(), QELAXSparseToDenseData::kFilling);
  EXPECT_EQ(cells(), (std::vector<double>{9.0, 0.0}));
  record(5, 2.0, 6.0);  // an entry of another key goes into the current row
  EXPECT_EQ(cells(), (std::vector<double>{9.0, 6.0}));
  // The length stays 2 as well, which is why index 3 closes the row below.
  record(6, 0.0, -1.0);  // a negative length keeps the cells but takes the key
  EXPECT_EQ(ivAssembler->getCurrentRow(), 6u);
  EXPECT_EQ(cells(), (std::vector<double>{9.0, 6.0}));

  // Complete: further records only set the target.
  record(6, 3.0, 1.5);
  ASSERT_TRUE(ivAssembler->isFinished());
  // Once complete, index 0 no longer opens a row and key 11 does not replace key 6. The last value
  // wins, so the target goes from 1.5 to 2.5 to 3.5.
  record(6, 0.0, 2.5);
  record(11, 1.0, 3.5);
  EXPECT_EQ(ivAssembler->getTarget(), 3.5);
  EXPECT_EQ(cells(), (std::vector<double>{9.0, 6.0}));
  EXPECT_EQ(ivAssembler->getCurrentRow(), 6u);

  // Taking the row into the assembler's own row leaves it empty.
  double target = 0.0;
  // Source and destination are the same array here, so getRow has to cope with being given its own
  // row.
  EXPECT_EQ(ivAssembler->getRow(ivAssembler->ownRow(), target, ivEnv), 6u);
  EXPECT_EQ(target, 3.5);
  EXPECT_EQ(cells(), kEmpty);
  EXPECT_FALSE(ivAssembler->isFinished());
}

TEST_F(QELAXSparseToDenseTest, BeginAndRestartReturnToWaiting) {
  record(7, 0.0, 2.0);
  // Index 5 is past length 2, so beginDataScan has a complete row and a target of 4.0 to clear.
  record(7, 5.0, 4.0);
  EXPECT_TRUE(ivAssembler->beginDataScan(2, ivEnv));
  EXPECT_EQ(ivAssembler->getState(), QELAXSparseToDenseData::kWaitingForHeader);
  EXPECT_EQ(ivAssembler->getTarget(), 0.0);
  EXPECT_EQ(ivAssembler->getCurrentRow(), 0u);
  record(7, 0.0, 2.0);
  // The argument becomes the row key: -1 converted to an unsigned 64-bit number is its maximum.
  // The 2 given to beginDataScan above does not, as the key there is 0.
  ivAssembler->restart(-1);
  EXPECT_EQ(ivAssembler->getState(), QELAXSparseToDenseData::kWaitingForHeader);
  EXPECT_EQ(ivAssembler->getCurrentRow(), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(ivAssembler->needsUpdateWithoutDataScan());
}

TEST_F(QELAXSparseToDenseTest, LengthsAndIndexesBeyondAnIntAreError2305) {
  // The name is global and appears in the error text, so it is put back at the end for the other
  // tests in this process.
  const char* const savedName = qelaxInputFileName;
  qelaxInputFileName = "net.bin";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<std::vector<double>> records;  // key, index, value
    const char* message;
  };
  // The messages are regular expressions, hence the escaped plus signs. In the fourth case a
  // negative length is checked because row 7 is already filling. In the last one row 7 is
  // complete, yet the index is still checked and reported under the record's own key 9.
  const std::vector<Case> cases = {
      {{{7, 0, 3e9}}, "row 7: row length 3e\\+09 is not a finite number within the 32-bit range"},
      {{{7, 0, nan}}, "row 7: row length nan is not"},
      {{{7, 0, inf}}, "row 7: row length inf is not"},
      {{{7, 0, 2}, {8, 0, -3e9}}, "row 8: row length -3e\\+09 is not"},
      {{{7, nan, 2}}, "row 7: entry index nan is not"},
      {{{7, 0, 2}, {7, 2147483648.0, 1}}, "row 7: entry index 2147483648 is not"},
      {{{7, 0, 2}, {7, 1, 1}, {7, 3, 1}, {9, -1e20, 1}}, "row 9: entry index -1e\\+20 is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The statement runs in a child process, so each case starts from the parent's untouched,
    // waiting assembler. Only standard error is matched, so dup2 sends standard output there too.
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          for (const std::vector<double>& r : c.records) record(uint64_t(r[0]), r[1], r[2]);
        },
        ::testing::ExitedWithCode(1),
        std::string("Error;\\|2305;\\|net\\.bin;\\|QELAXSparseToDenseData: ") + c.message);
  }
  // The largest indexes that fit are taken as they are.
  record(7, 0.0, 2.0);
  // The range applies after truncation: 2147483647.9 becomes 2147483647, the largest 32-bit
  // integer, and closes the row, whereas 2147483648 above is refused.
  record(7, 2147483647.9, 1.0);
  record(7, -2147483648.9, 1.0);
  EXPECT_TRUE(ivAssembler->isFinished());
  qelaxInputFileName = savedName;
}

TEST_F(QELAXSparseToDenseTest, RowsAboveTheMemoryLimitAreRefusedBeforeAllocating) {
  const char* const savedName = qelaxInputFileName;
  qelaxInputFileName = "net.bin";
  QELAXEnv limited;
  QELAXEnv* env = &limited;
  setMemoryLimit(80, env);
  QELAXObjPtr<QELAXSparseToDenseData> assembler = createSparseToDenseData(env);
  QELAXArray<double> row(2, env);
  QELAXArray<double> none;
  row[1] = 0.0;
  row[2] = 10.0;  // 80 bytes: within the limit
  assembler->update(row, none, 3, env);
  EXPECT_EQ(assembler->getRowCells().getSize(), 10);
  // 11 cells of 8 bytes make 88, over the limit of 80. The change to row[2] happens in the child
  // only.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        row[2] = 11.0;
        assembler->update(row, none, 4, env);
      },
      ::testing::ExitedWithCode(1),
      "Error;\\|2305;\\|net\\.bin;\\|QELAXSparseToDenseData: row 4: row length 11 needs 88 "
      "bytes, more than the memory limit of 80 bytes !!;\\|ErrorEnd");
  // The byte count 2147483647 x 8 does not fit 32 bits, so the size must be computed in a wider
  // type. restart(0) drops row 3 first, so the header meets a waiting assembler.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        row[2] = 2147483647.0;
        assembler->restart(0);
        assembler->update(row, none, 5, env);
      },
      ::testing::ExitedWithCode(1), "row 5: row length 2147483647 needs 17179869176 bytes");
  // Both holders give their memory back before the counter is read; a remainder would mean bytes
  // not returned to this environment.
  row.reset(env);
  assembler.reset(env);
  EXPECT_EQ(limited.ivAllocatedBytes, 0);
  qelaxInputFileName = savedName;
}

TEST_F(QELAXSparseToDenseTest, StreamsCopiesAndTransfersCarryTheWholeState) {
  EXPECT_EQ(QELAXSparseToDenseData::ivRowKey().code(), 8);
  EXPECT_EQ(QELAXSparseToDenseData::ivStateKey().code(), 11);
  EXPECT_EQ(QELAXSparseToDenseData::classLevel(),
            QELAXSimpleAlgorithmAbstractData::classLevel() + 1);
  // The key needs more than 32 bits, so a stream that narrowed it would fail the comparison below.
  record(12345678901234ull, 0.0, 3.0);
  record(12345678901234ull, 2.0, 0.25);
  record(12345678901234ull, 5.0, -1.5);
  for (QELAXTestForm form : {QELAXTestForm::kBinary, QELAXTestForm::kAscii}) {
    SCOPED_TRACE(qelaxFormName(form));
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> back;
    qelaxReadForm(form, qelaxWriteForm(form, ivAssembler), back, nullptr);
    ASSERT_NE(back.get(), nullptr);
    // Reading goes through a base class pointer, so the type is asserted before the static_cast
    // relies on it.
    ASSERT_TRUE(back->isKindOf(QELAXSparseToDenseData::classTypeName()));
    const auto& read = static_cast<const QELAXSparseToDenseData&>(*back);
    EXPECT_EQ(std::vector<double>(read.getRowCells().begin(), read.getRowCells().end()),
              (std::vector<double>{0.0, 0.25, 0.0}));
    EXPECT_EQ(read.getTarget(), -1.5);
    EXPECT_EQ(read.getCurrentRow(), 12345678901234ull);
    EXPECT_EQ(read.getState(), QELAXSparseToDenseData::kComplete);
  }
  QELAXObjPtr<QELAXSparseToDenseData> copy = createSparseToDenseData(ivEnv);
  copy->copyFrom(ivAssembler.get(), ivEnv);
  EXPECT_EQ(copy->getRowCells().getSize(), 3);
  EXPECT_EQ(copy->getState(), QELAXSparseToDenseData::kComplete);
  QELAXObjPtr<QELAXSparseToDenseData> moved = createSparseToDenseData(ivEnv);
  // The transfer still finds three cells in the source, so copyFrom above left them there; the
  // transfer itself empties the source.
  moved->transferFrom(ivAssembler.get(), ivEnv);
  EXPECT_EQ(moved->getRowCells().getSize(), 3);
  EXPECT_EQ(moved->getTarget(), -1.5);
  EXPECT_EQ(ivAssembler->getRowCells().getSize(), 0);
}

TEST_F(QELAXSparseToDenseTest, OperationsOfADrivenAlgorithmAreFatal) {
  QELAXSparseToDenseData& a = *ivAssembler;
  QELAXXMLTag parent;
  std::ostringstream out;
  // Each operation is paired with its name, which SCOPED_TRACE prints to tell which one failed.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"unusedQuery", [&] { a.unusedQuery(); }},
      {"endDataScan", [&] { a.endDataScan(ivEnv); }},
      {"updateWithoutDataScan", [&] { a.updateWithoutDataScan(ivEnv); }},
      {"initIteration", [&] { a.initIteration(ivEnv); }},
      {"finishIteration", [&] { a.finishIteration(ivEnv); }},
      {"merge", [&] { a.merge(&a, ivEnv); }},
      {"print", [&] { a.print(out); }},
      {"unusedAction", [&] { a.unusedAction(ivEnv); }},
      {"writeXMLOutput", [&] { a.writeXMLOutput(&parent, ivEnv); }},
      {"getScanType", [&] { a.getScanType(); }},
      {"getSamplingRate", [&] { a.getSamplingRate(); }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.first);
    // The output must hold both the message and the source file's name, so a fatal error raised
    // elsewhere does not pass.
    const std::string output = qelaxExpectFatal(operation.second);
    EXPECT_NE(output.find("Program control should never reach this point"), std::string::npos);
    EXPECT_NE(output.find("qelax_sparse_to_dense.cpp"), std::string::npos) << output;
  }
  parent.reset(ivEnv);
}
