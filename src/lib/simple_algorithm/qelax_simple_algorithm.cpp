// The simple-algorithm model: role sorting, row building and the
// forwarding of the model's operations to the algorithm data object.
#include "qelax_simple_algorithm.h"

#include <cmath>
#include <ostream>

#include "qelax_datapoint.h"
#include "qelax_datascan.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_modelscores.h"
#include "qelax_numconv.h"
#include "qelax_objrw.h"
#include "qelax_report.h"

namespace {

// The located report of a state the model cannot be in, then the fatal
// error. The model base uses both spellings for different checks.
[[noreturn]] void invalidState(const char* text, int32_t line) {
  // The message goes out before the fatal error because this function is declared not to return,
  // so nothing after raiseFatalError could report anything. Callers pass their own __LINE__, so
  // the report points at the check that failed and not at this helper.
  printLocatedMessage(text, __FILE__, line, "");
  raiseFatalError(__FILE__, line, "");
}

const char kInvalidModelState[] = "Invalid Model State";
const char kInvalidModelStateLower[] = "Invalid model state";

// The algorithm codes that have an opener slot.
int32_t openerSlot(int32_t modelId) {
  // The slots 0 to 2 index the three cells of openerTable. A new code needs a case here, a wider
  // table and a new assertion text in registerAlgorithmDataOpener. The -1 for other codes must be
  // tested before it is used as an index, as both callers that index the table do.
  switch (modelId) {
    case QELAXSimpleAlgorithmModel::kKernelData:
      return 0;
    case QELAXSimpleAlgorithmModel::kCGA:
      return 1;
    case QELAXSimpleAlgorithmModel::kDIF:
      return 2;
    default:
      return -1;
  }
}

QELAXAlgorithmDataOpener* openerTable() {
  // Made on first use, so registrations from static initialisers of any
  // unit find it ready.
  static QELAXAlgorithmDataOpener table[3] = {nullptr, nullptr, nullptr};
  return table;
}


}  // namespace

// Replaces the opener of one code and hands back the one that stood there, nullptr when there was
// none, so a caller can restore it later. Registering nullptr empties the slot again.
QELAXAlgorithmDataOpener registerAlgorithmDataOpener(int32_t modelId,
                                                     QELAXAlgorithmDataOpener opener) {
  const int32_t slot = openerSlot(modelId);
  QELAX_ASSERT_CAUSE(slot >= 0, "Algorithm data openers exist for the codes 8, 17 and 24 only");
  QELAXAlgorithmDataOpener previous = openerTable()[slot];
  openerTable()[slot] = opener;
  return previous;
}

// A nullptr result has two meanings: a code without a slot, or a code with a slot that nobody has
// filled. open tells them apart by asking openerSlot first.
QELAXAlgorithmDataOpener findAlgorithmDataOpener(int32_t modelId) {
  const int32_t slot = openerSlot(modelId);
  return slot >= 0 ? openerTable()[slot] : nullptr;
}

// ---------------------------------------------------------------------------
// Object operations
// ---------------------------------------------------------------------------

QELAX_OBJECT_IMPLEMENT(QELAXSimpleAlgorithmModel)
QELAX_DEFINE_MEMBER_KEY(QELAXSimpleAlgorithmModel, ivExplanatoryFieldOrder, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXSimpleAlgorithmModel, ivTargetFieldOrder, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXSimpleAlgorithmModel, ivLineNumberFieldOrder, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXSimpleAlgorithmModel, ivDataPtr, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXSimpleAlgorithmModel, ivIterationCount, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXSimpleAlgorithmModel, ivState, 6)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXSimpleAlgorithmModel, ivState)

QELAXSimpleAlgorithmModel::QELAXSimpleAlgorithmModel()
    : ivLineNumberFieldOrder(-1), ivIterationCount(0), ivState(kNew) {}

QELAXSimpleAlgorithmModel::~QELAXSimpleAlgorithmModel() {
  // The data object goes first, with its accounting; the arrays and the
  // model part follow through their own destructors.
  ivDataPtr.reset();
}

// Besides the members that are serialized, the two work vectors are copied, so the copy has its
// row cells sized without a call of sizeWorkVectors. Copying a model onto itself returns before
// any member is touched.
void QELAXSimpleAlgorithmModel::copyFromPrimitive(const QELAXSimpleAlgorithmModel& other,
                                                  QELAX_ENV_DECL) {
  if (&other == this) return;
  ivExplanatoryFieldOrder.copyFrom(other.ivExplanatoryFieldOrder, QELAX_ENV);
  ivTargetFieldOrder.copyFrom(other.ivTargetFieldOrder, QELAX_ENV);
  ivLineNumberFieldOrder = other.ivLineNumberFieldOrder;
  ivDataVec.copyFrom(other.ivDataVec, QELAX_ENV);
  ivTargetVec.copyFrom(other.ivTargetVec, QELAX_ENV);
  ivDataPtr.copyFrom(other.ivDataPtr, QELAX_ENV);
  ivIterationCount = other.ivIterationCount;
  ivState = other.ivState;
}

void QELAXSimpleAlgorithmModel::transferFrom(QELAXObject* other, QELAX_ENV_DECL) {
  // The data-scan level refuses it.
  QELAXModel::transferFrom(other, QELAX_ENV);
}

// Reads the six keyed members in the order in which writePrimitive writes them; a member added to
// one must be added to the other. The work vectors are not part of the stream and get their size
// in postReadPrimitive.
void QELAXSimpleAlgorithmModel::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivExplanatoryFieldOrderKey(), ivExplanatoryFieldOrder, QELAX_ENV);
  qelaxRead(reader, ivTargetFieldOrderKey(), ivTargetFieldOrder, QELAX_ENV);
  qelaxRead(reader, ivLineNumberFieldOrderKey(), ivLineNumberFieldOrder, QELAX_ENV);
  qelaxRead(reader, ivDataPtrKey(), ivDataPtr, QELAX_ENV);
  qelaxRead(reader, ivIterationCountKey(), ivIterationCount, QELAX_ENV);
  qelaxRead(reader, ivStateKey(), ivState, QELAX_ENV);
}

void QELAXSimpleAlgorithmModel::postReadPrimitive(QELAXObjReader&, QELAX_ENV_DECL) {
  // The sizes come from the numbers of input fields, not from the position arrays just read, so
  // the field lists must be in place by now. checkRowPositions later compares the two.
  sizeWorkVectors(QELAX_ENV);
}

void QELAXSimpleAlgorithmModel::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivExplanatoryFieldOrderKey(), ivExplanatoryFieldOrder, QELAX_ENV);
  qelaxWrite(writer, ivTargetFieldOrderKey(), ivTargetFieldOrder, QELAX_ENV);
  qelaxWrite(writer, ivLineNumberFieldOrderKey(), ivLineNumberFieldOrder, QELAX_ENV);
  qelaxWrite(writer, ivDataPtrKey(), ivDataPtr, QELAX_ENV);
  qelaxWrite(writer, ivIterationCountKey(), ivIterationCount, QELAX_ENV);
  qelaxWrite(writer, ivStateKey(), ivState, QELAX_ENV);
}

void QELAXSimpleAlgorithmModel::reset(QELAX_ENV_DECL) {
  // The algorithm data goes first and the base's reset runs last, after this level has let go of
  // its own state. Afterwards the model is as newly constructed at this level: kNew, no passes
  // counted, and a line-number position of -1, which checkRowPositions rejects until open sets a
  // real one.
  ivDataPtr.reset(QELAX_ENV);
  ivIterationCount = 0;
  ivState = kNew;
  ivExplanatoryFieldOrder.reset(QELAX_ENV);
  ivTargetFieldOrder.reset(QELAX_ENV);
  ivDataVec.reset(QELAX_ENV);
  ivTargetVec.reset(QELAX_ENV);
  ivLineNumberFieldOrder = -1;
  QELAXModel::reset(QELAX_ENV);
}

void QELAXSimpleAlgorithmModel::sizeWorkVectors(QELAX_ENV_DECL) {
  // The explanatory list includes the line-number column, which keys the row and gets no cell.
  // With 5 explanatory fields and 1 target, ivDataVec has 4 cells and ivTargetVec 1. With no
  // explanatory fields n is -1 and ivDataVec is left as it is.
  const int32_t n = getNumExplanatoryFields() - 1;
  const int32_t m = getNumTargetFields();
  if (n >= 0) ivDataVec.setSize(n, QELAX_ENV);
  if (m >= 0) ivTargetVec.setSize(m, QELAX_ENV);
}

// The access for operations that cannot do without an algorithm object: it fails an assertion
// before open and after reset or clearInputFields, instead of following a null pointer. It is
// const yet gives a modifiable object, because const queries and the scan steps both go through
// it.
QELAXSimpleAlgorithmAbstractData& QELAXSimpleAlgorithmModel::data() const {
  QELAX_ASSERT_CAUSE(ivDataPtr.get() != nullptr,
                     "The simple-algorithm model has no algorithm data object");
  return *ivDataPtr;
}

// ---------------------------------------------------------------------------
// Data-scan operations
// ---------------------------------------------------------------------------

int32_t QELAXSimpleAlgorithmModel::getScanType() const { return data().getScanType(); }

bool QELAXSimpleAlgorithmModel::scanTypeStandsForPass() const {
  return data().scanTypeStandsForPass();
}

bool QELAXSimpleAlgorithmModel::tracesReadWrite() const {
  // Unlike the neighbouring queries, this one answers false when there is no data object, so it
  // can be asked before open.
  return ivDataPtr.get() != nullptr && ivDataPtr->tracesReadWrite();
}

double QELAXSimpleAlgorithmModel::getSamplingRate() const { return data().getSamplingRate(); }

bool QELAXSimpleAlgorithmModel::needsUpdateWithoutDataScan() const {
  return data().needsUpdateWithoutDataScan();
}

void QELAXSimpleAlgorithmModel::merge(QELAXDataScan* other, QELAX_ENV_DECL) {
  // The base merges its part first, even for a null other; only then does this level return
  // without touching the algorithm data.
  QELAXDataScan::merge(other, QELAX_ENV);
  if (other == nullptr) return;
  // The other object comes from a result stream: make sure it is what the
  // static cast below assumes before the data objects meet.
  QELAX_ASSERT_CAUSE(other->isKindOf(QELAXSimpleAlgorithmModel::classTypeName()),
                     "Partial result to merge is not a simple-algorithm model");
  QELAXSimpleAlgorithmModel* otherModel = static_cast<QELAXSimpleAlgorithmModel*>(other);
  QELAXSimpleAlgorithmAbstractData* otherData = otherModel->ivDataPtr.get();
  // The data object's merge receives the other side as the abstract type, so equal concrete types
  // are established here. A histogram, for instance, must not be handed the data of a different
  // algorithm.
  QELAX_ASSERT_CAUSE(otherData != nullptr &&
                         otherData->typeName().sameType(data().typeName()),
                     "Partial result to merge holds another algorithm data object");
  data().merge(otherData, QELAX_ENV);
}

bool QELAXSimpleAlgorithmModel::hasScanResult() const {
  // While a pass is running, ivModelState is the mining mode plus kScanningOffset, and that alone
  // counts as having a result; the base is asked only in the other states.
  if (ivModelState > kScanningOffset) return true;
  return QELAXModel::hasScanResult();
}

// Returns nullptr outside a pass. During one, the mode is read as ivModelState minus
// kScanningOffset: the training mode gets updateRecord, other modes up to 10 are reported as not
// implemented, and an offset of 11 or more is an invalid state.
QELAXRecordUpdateFunc QELAXSimpleAlgorithmModel::getRecordUpdateFunction() const {
  if (ivModelState <= kScanningOffset) return nullptr;
  if (ivModelState == kScanningOffset + BestModelTrainDataOnly) {
    // Checking the positions once, when the routine is handed out, lets updateRecord follow them
    // for each record without range or null tests. Changing the position arrays or input lists
    // after this point would break that.
    checkRowPositions();
    return &QELAXSimpleAlgorithmModel::updateRecord;
  }
  if (ivModelState <= kScanningOffset + 10) QELAX_NOT_IMPLEMENTED();
  invalidState(kInvalidModelStateLower, __LINE__);
}

QELAXChannelUpdateFunc QELAXSimpleAlgorithmModel::getChannelUpdateFunction() const {
  // Rows are built a record at a time by updateRecord, so the per-channel entry gets the base's
  // routine for unsupported updates.
  return &QELAXDataScan::unsupportedChannelUpdate;
}

void QELAXSimpleAlgorithmModel::checkRowPositions() const {
  const int32_t numExplanatory = getNumExplanatoryFields();
  const int32_t n = numExplanatory - 1;
  const int32_t m = getNumTargetFields();
  const char* cause = "Simple-algorithm model's row positions do not match its inputs";
  // Positions are 1-based indexes into the model's input lists. This also rejects the -1 set by
  // the constructor, reset and open, and any position at all when there are no explanatory fields.
  QELAX_ASSERT_CAUSE(ivLineNumberFieldOrder >= 1 && ivLineNumberFieldOrder <= numExplanatory,
                     cause);
  // The line-number column is kept out of this array, hence one entry fewer than there are
  // explanatory fields. With 4 fields and the line number at position 2, the array has 3 entries,
  // such as 1, 3, 4.
  QELAX_ASSERT_CAUSE(ivExplanatoryFieldOrder.getSize() == n, cause);
  QELAX_ASSERT_CAUSE(ivTargetFieldOrder.getSize() == m, cause);
  QELAX_ASSERT_CAUSE(getExplanatoryField(ivLineNumberFieldOrder) != nullptr, cause);
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t p = ivExplanatoryFieldOrder[k];
    QELAX_ASSERT_CAUSE(p >= 1 && p <= numExplanatory && getExplanatoryField(p) != nullptr, cause);
  }
  for (int32_t k = 1; k <= m; ++k) {
    const int32_t p = ivTargetFieldOrder[k];
    QELAX_ASSERT_CAUSE(p >= 1 && p <= m && getTargetField(p) != nullptr, cause);
  }
}

void QELAXSimpleAlgorithmModel::updateRecord(QELAXDataScan* scan, int32_t channel,
                                             QELAX_ENV_DECL) {
  // The routine is called through a plain function pointer with the scan as its argument, so the
  // model is recovered by a cast. It is correct because getRecordUpdateFunction hands the routine
  // out for a model of this class.
  QELAXSimpleAlgorithmModel& self = *static_cast<QELAXSimpleAlgorithmModel*>(scan);
  // The positions were checked against the input lists when this routine
  // was handed out, and the vectors sized to them (open, postRead).
  const int32_t n = self.ivDataVec.getSize();
  const int32_t m = self.ivTargetVec.getSize();
  // The raw pointers count from 0 while the arrays count from 1, so cell k here is element k + 1.
  // The positions stored in them stay 1-based, as getExplanatoryField and getTargetField expect.
  const int32_t* explanatoryOrder = self.ivExplanatoryFieldOrder.getFirstElement();
  const int32_t* targetOrder = self.ivTargetFieldOrder.getFirstElement();
  double* dataCells = self.ivDataVec.getFirstElement();
  double* targetCells = self.ivTargetVec.getFirstElement();
  for (int32_t k = 0; k < n; ++k) {
    dataCells[k] = self.getExplanatoryField(explanatoryOrder[k])->getValue(channel);
  }
  for (int32_t k = 0; k < m; ++k) {
    targetCells[k] = self.getTargetField(targetOrder[k])->getValue(channel);
  }
  // The key is read through its own position because it has no cell in ivDataVec. It travels as a
  // double, which holds each whole number exactly up to 2^53, and is turned into an unsigned
  // 64-bit key for the update.
  const double v = self.getExplanatoryField(self.ivLineNumberFieldOrder)->getValue(channel);
  // Training records come in channels 3 and above.
  if (channel == 1 || channel == 2) return;
  // Records of channels 1 and 2 have filled the work vectors but never get here, so they do not
  // reach the algorithm. The next call overwrites both vectors; their cells describe this record
  // only until then.
  self.ivDataPtr->update(self.ivDataVec, self.ivTargetVec, qelaxWrapToUInt64(v), QELAX_ENV);
}

// ---------------------------------------------------------------------------
// Model operations
// ---------------------------------------------------------------------------

void QELAXSimpleAlgorithmModel::setModelParameter(int32_t parameter) {
  QELAXModel::setModelParameter(parameter);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXSimpleAlgorithmModel::createOutputFieldsPrimitive(QELAXModelOutputs& outputs,
                                                            QELAX_ENV_DECL) {
  QELAXModel::createOutputFieldsPrimitive(outputs, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXSimpleAlgorithmModel::exportOutputFieldsPrimitive(QELAXExportedOutputs& exported,
                                                            QELAX_ENV_DECL) {
  QELAXModel::exportOutputFieldsPrimitive(exported, QELAX_ENV);
  QELAX_NOT_IMPLEMENTED();
}

void QELAXSimpleAlgorithmModel::clearInputFields(QELAX_ENV_DECL) {
  // The position arrays index the input lists that the base clears here, so they are dropped along
  // with them, as is the algorithm object that was opened for those columns. open builds both
  // anew.
  QELAXModel::clearInputFields(QELAX_ENV);
  ivDataVec.reset(QELAX_ENV);
  ivTargetVec.reset(QELAX_ENV);
  ivExplanatoryFieldOrder.reset(QELAX_ENV);
  ivTargetFieldOrder.reset(QELAX_ENV);
  ivDataPtr.reset(QELAX_ENV);
  ivState = kNew;
}

bool QELAXSimpleAlgorithmModel::mergeModelPrimitive(QELAXModel& other, QELAX_ENV_DECL) {
  QELAXModel::mergeModelPrimitive(other, QELAX_ENV);
  // Partial results are joined through merge, not through this entry. The macro does not come
  // back, which is why no value is returned.
  QELAX_NEVER_REACHED();
}

void QELAXSimpleAlgorithmModel::setFieldNameMap(QELAXFieldNameMap*) {}

bool QELAXSimpleAlgorithmModel::setMiningModePrimitive(int32_t mode, QELAXModel*,
                                                       const QELAXModelInput*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // One mode can be trained. Modes from 2 to 10 are known but not implemented, so mode 7 gets that
  // report, while mode 11 is reported as an invalid state.
  if (mode == BestModelTrainDataOnly) return true;
  if (mode >= 2 && mode <= 10) QELAX_NOT_IMPLEMENTED();
  invalidState(kInvalidModelState, __LINE__);
}

bool QELAXSimpleAlgorithmModel::beginDataScanPrimitive(QELAX_ENV_DECL) {
  // The state is still the bare mode here; getRecordUpdateFunction and endDataScanPrimitive expect
  // the same mode with kScanningOffset added. ivState, by contrast, is this class's own progress
  // mark and is set before the data object is called.
  if (ivModelState == BestModelTrainDataOnly) {
    ivState = kScanBegun;
    // The answer of the data object does not decide whether passes run.
    data().beginDataScan(getNumExplanatoryFields() - 1, QELAX_ENV);
    return true;
  }
  if (ivModelState == 10) QELAX_NOT_IMPLEMENTED();
  invalidState(kInvalidModelState, __LINE__);
}

bool QELAXSimpleAlgorithmModel::endDataScanPrimitive(int32_t flag, QELAX_ENV_DECL) {
  // With a non-zero flag nothing changes: the pass is not counted, the data object is not told and
  // ivState stays as it was.
  if (flag != 0) return false;
  if (ivModelState != kScanningOffset + BestModelTrainDataOnly) {
    invalidState(kInvalidModelState, __LINE__);
  }
  // The data object decides whether training is done, and its answer is returned after the
  // bookkeeping. The finishing pass is counted too, so three completed passes give an
  // ivIterationCount of 3.
  const bool done = data().endDataScan(QELAX_ENV);
  ++ivIterationCount;
  ivState = kPassEnded;
  return done;
}

bool QELAXSimpleAlgorithmModel::updateWithoutDataScanPrimitive(QELAX_ENV_DECL) {
  return data().updateWithoutDataScan(QELAX_ENV);
}

bool QELAXSimpleAlgorithmModel::initIterationPrimitive(QELAX_ENV_DECL) {
  return data().initIteration(QELAX_ENV);
}

bool QELAXSimpleAlgorithmModel::finishIterationPrimitive(QELAX_ENV_DECL) {
  return data().finishIteration(QELAX_ENV);
}

void QELAXSimpleAlgorithmModel::writeXMLOutputPrimitive(QELAXXMLTag* parent, QELAX_ENV_DECL) {
  data().writeXMLOutput(parent, QELAX_ENV);
}

void QELAXSimpleAlgorithmModel::getModelScores(QELAXArray<QELAXModelScores>& scores,
                                               QELAX_ENV_DECL) const {
  // Emptying the array before extending it drops entries the caller may have left in it, so the
  // single entry, at index 1, starts afresh.
  scores.setSize(0, QELAX_ENV);
  scores.autoExtend(1, QELAX_ENV);
  scores[1].setNumParameters(4);
}

double QELAXSimpleAlgorithmModel::getScoreFit(int32_t, QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  return 0.0;
}

double QELAXSimpleAlgorithmModel::getScorePoints(int32_t, QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  return 0.0;
}

bool QELAXSimpleAlgorithmModel::isConstantModel(QELAX_ENV_DECL) const {
  (void)QELAX_ENV;
  return false;
}

void QELAXSimpleAlgorithmModel::computeOutputs(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // Like createOutputFieldsPrimitive and exportOutputFieldsPrimitive, this ends in the
  // not-implemented report; what this class drives is the training of the algorithm object.
  QELAX_NOT_IMPLEMENTED();
}

void QELAXSimpleAlgorithmModel::computeChannelOutput(int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

void QELAXSimpleAlgorithmModel::open(int32_t modelId, QELAXObjPtr<QELAXDataPoint>& dataPoint,
                                     QELAXXMLTag* parameters, QELAX_ENV_DECL) {
  ivState = kOpened;
  ivLineNumberFieldOrder = -1;
  // Positions are appended below, so both arrays must start empty, or a second open would add to
  // the columns of the first.
  ivExplanatoryFieldOrder.setSize(0, QELAX_ENV);
  ivTargetFieldOrder.setSize(0, QELAX_ENV);
  QELAXDataPoint* point = dataPoint.get();
  QELAX_ASSERT_CAUSE(point != nullptr, "The simple-algorithm model is opened without data point");

  // Counted separately because ivLineNumberFieldOrder keeps just the last position found and could
  // not show that there were two.
  int32_t lineNumberColumns = 0;
  const int32_t numFields = point->getNumFields();
  // The order of the data point's fields fixes the order of the row cells. If the fields are y,
  // x1, the line number and x2, with explanatory positions x1 = 1, line number = 2, x2 = 3, the
  // result is explanatory order 1, 3, target order 1 and line-number position 2, so rows are (x1,
  // x2) with target y.
  for (int32_t i = 1; i <= numFields; ++i) {
    QELAXField* field = point->getField(i);
    int32_t position = getLineNumberFieldIndex(field);
    // The line number must be tested first: its position also refers to the explanatory list, so
    // the next test could claim the column as an ordinary input and give it a cell.
    if (position > 0) {
      ivLineNumberFieldOrder = position;
      ++lineNumberColumns;
    } else if ((position = getExplanatoryFieldIndex(field)) > 0) {
      ivExplanatoryFieldOrder.append(position, QELAX_ENV);
    } else if ((position = getTargetFieldIndex(field)) > 0) {
      ivTargetFieldOrder.append(position, QELAX_ENV);
    } else {
      QELAX_NEVER_REACHED();
    }
  }
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> made;
  // A code without a slot is reported here as an internal error; a code that has a slot but no
  // registered opener gets a different report below.
  if (openerSlot(modelId) < 0) {
    reportError(cvWrongModelIdCode,
                "QELAXSimpleAlgorithmModel::open: Internal error - wrong  modelId", QELAX_ENV,
                true);
  }
  // Every row needs its key from exactly one line-number column, checked
  // before the algorithm reads its parameters: without one the per-row
  // update would read outside the explanatory list, and of two one would
  // key the rows while the other's values were silently dropped.
  if (lineNumberColumns != 1) {
    reportError(cvNoLineNumberCode, std::string("QELAXSimpleAlgorithmModel::open"),
                std::string(lineNumberColumns == 0
                                ? "The input data has no LineNumber column"
                                : "The input data has more than one LineNumber column"),
                QELAX_ENV, true);
  }
  QELAXAlgorithmDataOpener opener = findAlgorithmDataOpener(modelId);
  // A known code whose algorithm is not part of this program.
  if (opener == nullptr) QELAX_NOT_IMPLEMENTED();
  // The opener delivers its object through the first argument, so the only sign that it made
  // nothing is a pointer that is still null, which the assertion checks.
  opener(made, parameters, QELAX_ENV);
  QELAX_ASSERT_CAUSE(made.get() != nullptr, "Algorithm data opener made no object");

  sizeWorkVectors(QELAX_ENV);
  // The member takes the new object last, once the opener and the checks have passed. Ownership
  // moves from the local pointer, which holds nothing useful afterwards.
  ivDataPtr = std::move(made);
}

// ---------------------------------------------------------------------------
// What the run checks
// ---------------------------------------------------------------------------

void QELAXSimpleAlgorithmModel::getColumnRules(std::vector<ColumnRule>& rules) const {
  // Entries of an earlier call are removed first, so a model without algorithm data yields an
  // empty list and not a stale one.
  rules.clear();
  const QELAXSimpleAlgorithmAbstractData* dataObject = ivDataPtr.get();
  if (dataObject == nullptr) return;
  const int32_t numExplanatory = getNumExplanatoryFields();
  const int32_t n = ivExplanatoryFieldOrder.getSize();
  // Cell 0 stands for the line number and cells 1 to n for the row cells. With explanatory order
  // 1, 3 and line-number position 2, the cells 0, 1, 2 lead to the explanatory fields 2, 1, 3.
  for (int32_t cell = 0; cell <= n; ++cell) {
    const char* role = "";
    const int32_t rule = dataObject->getCellRule(cell, role);
    if (rule == qelaxAnyValue) continue;
    const int32_t position = cell == 0 ? ivLineNumberFieldOrder : ivExplanatoryFieldOrder[cell];
    // Positions that match no input are skipped rather than asserted, so the rules can be gathered
    // before checkRowPositions has run; that check is what stops a run with bad positions.
    if (position < 1 || position > numExplanatory) continue;
    const QELAXField* field = getExplanatoryField(position);
    if (field != nullptr) rules.push_back(ColumnRule{field, rule, role != nullptr ? role : ""});
  }
}

void QELAXSimpleAlgorithmModel::declareRunFiles(QELAXRunFiles& files) const {
  if (ivDataPtr.get() != nullptr) ivDataPtr->declareRunFiles(files);
}

void QELAXSimpleAlgorithmModel::setRunFiles(QELAXRunFiles* files) {
  // Without a data object the call has no effect and the pointer is not remembered, so it has to
  // come after open to reach the algorithm.
  if (ivDataPtr.get() != nullptr) ivDataPtr->setRunFiles(files);
}

// ---------------------------------------------------------------------------
// Debug output
// ---------------------------------------------------------------------------

std::ostream& QELAXSimpleAlgorithmModel::print(std::ostream& out) const {
  out << "SimpleAlgorithmModel:" << '\n';
  out << "State: " << ivState << '\n';
  out << "ivDataVec size: " << ivDataVec.getSize() << '\n';
  out << "ivTargetVec size: " << ivTargetVec.getSize() << '\n';
  out << "ivExplanatoryFieldOrder size: " << ivExplanatoryFieldOrder.getSize() << '\n';
  out << "ivTargetFieldOrder size: " << ivTargetFieldOrder.getSize() << '\n';
  out << "ivIterationCount: " << ivIterationCount << '\n';
  out << "Data: ";
  // Tested directly instead of through data(), whose assertion would stop the program when
  // printing a model that is not open.
  if (ivDataPtr.get() != nullptr) {
    ivDataPtr->print(out);
  } else {
    out << "NULL" << '\n';
  }
  return out;
}
