// The sparse-to-dense row assembler.
#include "qelax_sparse_to_dense.h"

#include <cmath>
#include <ostream>
#include <string>

#include "qelax_algorithm_support.h"
#include "qelax_datascan.h"
#include "qelax_numconv.h"
#include "qelax_objrw.h"

// Assembles sparse (index, value) records into one dense row through a three-state machine held in
// ivState. Each record goes through update, which truncates the index, and for a header also the
// length, with truncatedOrFail, then lets sizeRow check the memory limit before the array grows.
// The first index beyond the row's size closes the row, and getRow hands out the cells, target and
// key and returns the machine to waiting. The state is not tested in getRow, so callers check
// isFinished first. Copying and serialization carry all four members, so a half-filled row can be
// continued in another object.
QELAX_OBJECT_IMPLEMENT(QELAXSparseToDenseData)
QELAX_DEFINE_MEMBER_KEY(QELAXSparseToDenseData, ivRow, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXSparseToDenseData, ivTarget, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXSparseToDenseData, ivCurrentRow, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXSparseToDenseData, ivState, 4)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXSparseToDenseData, ivState)

QELAXObjPtr<QELAXSparseToDenseData> createSparseToDenseData(QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXSparseToDenseData> result;
  QELAX_NEW_OBJECT(QELAXSparseToDenseData, result, QELAX_ENV);
  return result;
}

// ---------------------------------------------------------------------------
// Object operations
// ---------------------------------------------------------------------------

void QELAXSparseToDenseData::copyFromPrimitive(const QELAXSparseToDenseData& other,
                                               QELAX_ENV_DECL) {
  // The array's copy reuses the existing block when its capacity is large enough, and allocates
  // otherwise.
  ivRow.copyFrom(other.ivRow, QELAX_ENV);
  ivTarget = other.ivTarget;
  ivCurrentRow = other.ivCurrentRow;
  ivState = other.ivState;
}

void QELAXSparseToDenseData::transferFromPrimitive(QELAXSparseToDenseData& other,
                                                   QELAX_ENV_DECL) {
  // The cell block changes hands without being allocated or charged again. The other object ends
  // with an empty row, while its target, key and state keep their values.
  ivRow.transferFrom(other.ivRow, QELAX_ENV);
  ivTarget = other.ivTarget;
  ivCurrentRow = other.ivCurrentRow;
  ivState = other.ivState;
}

void QELAXSparseToDenseData::reset(QELAX_ENV_DECL) {
  // The array does not remember which environment was charged for its block, so it is emptied here
  // with the caller's. Target, key and state are left as they are.
  ivRow.reset(QELAX_ENV);
  QELAXSimpleAlgorithmAbstractData::reset(QELAX_ENV);
}

void QELAXSparseToDenseData::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  // Reads the members in the order writePrimitive writes them; a change to one list needs the same
  // change in the other.
  qelaxRead(reader, ivRowKey(), ivRow, QELAX_ENV);
  qelaxRead(reader, ivTargetKey(), ivTarget, QELAX_ENV);
  qelaxRead(reader, ivCurrentRowKey(), ivCurrentRow, QELAX_ENV);
  qelaxRead(reader, ivStateKey(), ivState, QELAX_ENV);
}

void QELAXSparseToDenseData::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivRowKey(), ivRow, QELAX_ENV);
  qelaxWrite(writer, ivTargetKey(), ivTarget, QELAX_ENV);
  qelaxWrite(writer, ivCurrentRowKey(), ivCurrentRow, QELAX_ENV);
  qelaxWrite(writer, ivStateKey(), ivState, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Assembly
// ---------------------------------------------------------------------------

int32_t QELAXSparseToDenseData::truncatedOrFail(double value, uint64_t rowKey, const char* what) {
  // Truncation toward zero keeps every value above -2^31 - 1 and below
  // 2^31 within the int range; anything else has no int to become.
  if (std::isfinite(value) && value > -2147483649.0 && value < 2147483648.0) {
    // The range test has to come first, because converting a double outside the int range is
    // undefined in C++. At the edges, 2147483647.9 becomes 2147483647 and -2147483648.9 becomes
    // -2147483648.
    return static_cast<int32_t>(value);
  }
  // Does not return, which is why no value follows it.
  qelaxRefuseRowData("QELAXSparseToDenseData", rowKey,
                     std::string(what) + " " + qelaxShortestNumberText(value) +
                         " is not a finite number within the 32-bit range");
}

void QELAXSparseToDenseData::sizeRow(int32_t n, uint64_t rowKey, QELAX_ENV_DECL) {
  // Widened before multiplying: 300000000 cells need 2400000000 bytes, which a 32-bit product
  // could not hold.
  const int64_t bytes = int64_t(n) * int64_t(sizeof(double));
  const int64_t limit = getMemoryLimit(QELAX_ENV);
  if (bytes > limit) {
    qelaxRefuseRowData("QELAXSparseToDenseData", rowKey,
                       "row length " + std::to_string(n) + " needs " + std::to_string(bytes) +
                           " bytes, more than the memory limit of " + std::to_string(limit) +
                           " bytes");
  }
  // A size within the current capacity reuses the block; a larger one allocates exactly n cells.
  ivRow.setSize(n, QELAX_ENV);
}

void QELAXSparseToDenseData::update(const QELAXArray<double>& dataVec, const QELAXArray<double>&,
                                    uint64_t rowKey, QELAX_ENV_DECL) {
  if (dataVec.getSize() != 2) return;
  // Checked before the state is looked at, so a bad index ends the run even where the record would
  // be ignored. Truncation also makes an index of 0.9 count as 0, a header.
  const int32_t index = truncatedOrFail(dataVec[1], rowKey, "entry index");
  const double value = dataVec[2];
  switch (ivState) {
    case kWaitingForHeader:
      // Anything before a header with a positive length is ignored.
      if (index != 0 || value <= 0.0) return;
      // A NaN length passes the test above, since comparing NaN with 0 is false, and is refused
      // here.
      sizeRow(truncatedOrFail(value, rowKey, "row length"), rowKey, QELAX_ENV);
      ivState = kFilling;
      ivCurrentRow = rowKey;
      return;
    case kFilling:
      if (rowKey != ivCurrentRow && index == 0) {
        // The header of the next row: the unfinished one is given up.
        const int32_t n = truncatedOrFail(value, rowKey, "row length");
        if (n >= 0) sizeRow(n, rowKey, QELAX_ENV);
        ivCurrentRow = rowKey;
        return;
      }
      // Index 0 (a repeated header of this row) and negative indexes name
      // no cell of the row.
      if (index <= 0) return;
      // After a header (0, 4), the record (2, 1.5) sets cell 2, and (5, 7) completes the row with
      // target 7. A repeated index overwrites the earlier value, and cells without a record stay
      // as sizeRow left them.
      if (index <= ivRow.getSize()) {
        ivRow[index] = value;
      } else {
        ivState = kComplete;
        ivTarget = value;
      }
      return;
    case kComplete:
      // A record that arrives before the row is taken replaces only the target.
      ivTarget = value;
      return;
    default:
      return;
  }
}

uint64_t QELAXSparseToDenseData::getRow(QELAXArray<double>& row, double& target,
                                        QELAX_ENV_DECL) {
  // Cells and target are read before the lines below clear them. The key is not cleared, so it can
  // still be returned at the end.
  if (&row != &ivRow) row.copyFrom(ivRow, QELAX_ENV);
  target = ivTarget;
  ivRow.reset(QELAX_ENV);
  ivState = kWaitingForHeader;
  ivTarget = 0.0;
  return ivCurrentRow;
}

void QELAXSparseToDenseData::restart(int32_t rowKey) {
  ivState = kWaitingForHeader;
  ivTarget = 0.0;
  // Going through int64_t makes the sign extension explicit: -1 becomes 18446744073709551615, and
  // 0 stays 0.
  ivCurrentRow = static_cast<uint64_t>(static_cast<int64_t>(rowKey));
}

// The input count is ignored because the row length comes from the headers.
bool QELAXSparseToDenseData::beginDataScan(int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  ivState = kWaitingForHeader;
  ivTarget = 0.0;
  ivCurrentRow = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Operations an assembler does not support
// ---------------------------------------------------------------------------

bool QELAXSparseToDenseData::unusedQuery() const { QELAX_NEVER_REACHED(); }

bool QELAXSparseToDenseData::endDataScan(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

bool QELAXSparseToDenseData::updateWithoutDataScan(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

bool QELAXSparseToDenseData::initIteration(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

bool QELAXSparseToDenseData::finishIteration(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

void QELAXSparseToDenseData::merge(QELAXSimpleAlgorithmAbstractData*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

std::ostream& QELAXSparseToDenseData::print(std::ostream&) const { QELAX_NEVER_REACHED(); }

void QELAXSparseToDenseData::unusedAction(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

void QELAXSparseToDenseData::writeXMLOutput(QELAXXMLTag*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

// Like the other overrides here that return a value, this needs no return statement, because the
// macro raises the fatal error.
int32_t QELAXSparseToDenseData::getScanType() const { QELAX_NEVER_REACHED(); }

double QELAXSparseToDenseData::getSamplingRate() const { QELAX_NEVER_REACHED(); }
