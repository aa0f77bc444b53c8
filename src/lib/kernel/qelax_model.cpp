#include "qelax_model.h"

#include <cfloat>
#include <cstdio>
#include <iostream>

#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_fieldsused.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"

QELAX_OBJECT_IMPLEMENT(QELAXModelGlobalVars)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXModelGlobalVars)

QELAX_ABSTRACT_OBJECT_IMPLEMENT(QELAXModel)
QELAX_DEFINE_MEMBER_KEY(QELAXModel, ivTargetFields, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXModel, ivExplanatoryFields, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXModel, ivCaseWeightFieldPtr, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXModel, ivInvVarWeightFieldPtr, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXModel, ivNumAddDegreesOfFreedom, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXModel, ivModelState, 6)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXModel, ivModelState)

const QELAXObjectSymbol QELAXModel::cvObjectSymbol("QELAXModel::cvObjectSymbol");

namespace {

// Frees an array's block on the calling thread's environment; used by
// destructors, after which the owner's reset has normally emptied it.
void freeArray(QELAXModelInputArray& array) {
  if (array.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    array.deleteMemory(env);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// QELAXModelGlobalVars
// ---------------------------------------------------------------------------

QELAXModelGlobalVars::~QELAXModelGlobalVars() {
  if (ivModelScores.getCapacity() != 0) {
    QELAXEnv* env = nullptr;
    ivModelScores.deleteMemory(env);
  }
}

void QELAXModelGlobalVars::reset(QELAX_ENV_DECL) {
  ivModelScores.deleteMemory(QELAX_ENV);
  QELAXObject::reset(QELAX_ENV);
}

void QELAXModelGlobalVars::copyFromPrimitive(const QELAXModelGlobalVars& other, QELAX_ENV_DECL) {
  ivModelScores.copyFrom(other.ivModelScores, QELAX_ENV);
}

void QELAXModelGlobalVars::transferFromPrimitive(QELAXModelGlobalVars& other, QELAX_ENV_DECL) {
  ivModelScores.transferFrom(other.ivModelScores, QELAX_ENV);
}

QELAXModelGlobalVars* getModelGlobalVars(QELAX_ENV_DECL) {
  QELAXObject* object =
      getClassAuxObject(QELAXModel::cvObjectSymbol, &QELAXModelGlobalVars::factory, QELAX_ENV);
  return static_cast<QELAXModelGlobalVars*>(object);
}

// ---------------------------------------------------------------------------
// QELAXModel: object operations
// ---------------------------------------------------------------------------

QELAXModel::QELAXModel()
    : ivCaseWeightFieldPtr(nullptr),
      ivInvVarWeightFieldPtr(nullptr),
      ivRefModelPtr(nullptr),
      ivNumAddDegreesOfFreedom(0),
      ivModelState(0),
      ivDataPointPtr(nullptr) {}

QELAXModel::~QELAXModel() {
  freeArray(ivExplanatoryFields);
  freeArray(ivTargetFields);
}

void QELAXModel::clearModelMembers(QELAX_ENV_DECL) {
  ivExplanatoryFields.deleteMemory(QELAX_ENV);
  ivTargetFields.deleteMemory(QELAX_ENV);
  ivCaseWeightFieldPtr = nullptr;
  ivInvVarWeightFieldPtr = nullptr;
  ivRefModelPtr = nullptr;
  ivNumAddDegreesOfFreedom = 0;
  ivModelState = 0;
  ivDataPointPtr = nullptr;
}

void QELAXModel::postRead(QELAXObjReader& reader, QELAX_ENV_DECL) {
  QELAXDataScan::postRead(reader, QELAX_ENV);
  // Neither pointer means anything in the reading process until the caller
  // sets it again.
  ivRefModelPtr = nullptr;
  ivDataPointPtr = nullptr;
}

void QELAXModel::reset(QELAX_ENV_DECL) {
  clearModelMembers(QELAX_ENV);
  QELAXDataScan::reset(QELAX_ENV);
}

void QELAXModel::copyFromPrimitive(const QELAXModel& other, QELAX_ENV_DECL) {
  if (&other != this) {
    ivTargetFields.copyFrom(other.ivTargetFields, QELAX_ENV);
    ivExplanatoryFields.copyFrom(other.ivExplanatoryFields, QELAX_ENV);
  }
  char line[96];
  std::snprintf(line, sizeof(line), "Copied exp fields from %ld to %ld\n",
                static_cast<long>(other.ivExplanatoryFields.getSize()),
                static_cast<long>(ivExplanatoryFields.getSize()));
  std::cout << line << std::flush;
  // The fields, the reference model and the data point are shared, not
  // copied.
  ivCaseWeightFieldPtr = other.ivCaseWeightFieldPtr;
  ivInvVarWeightFieldPtr = other.ivInvVarWeightFieldPtr;
  ivRefModelPtr = other.ivRefModelPtr;
  ivNumAddDegreesOfFreedom = other.ivNumAddDegreesOfFreedom;
  ivModelState = other.ivModelState;
  ivDataPointPtr = other.ivDataPointPtr;
}

void QELAXModel::readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
  qelaxRead(reader, ivTargetFieldsKey(), ivTargetFields, QELAX_ENV);
  qelaxRead(reader, ivExplanatoryFieldsKey(), ivExplanatoryFields, QELAX_ENV);
  qelaxRead(reader, ivCaseWeightFieldPtrKey(), ivCaseWeightFieldPtr, QELAX_ENV);
  qelaxRead(reader, ivInvVarWeightFieldPtrKey(), ivInvVarWeightFieldPtr, QELAX_ENV);
  qelaxRead(reader, ivNumAddDegreesOfFreedomKey(), ivNumAddDegreesOfFreedom, QELAX_ENV);
  qelaxRead(reader, ivModelStateKey(), ivModelState, QELAX_ENV);
}

void QELAXModel::writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
  qelaxWrite(writer, ivTargetFieldsKey(), ivTargetFields, QELAX_ENV);
  qelaxWrite(writer, ivExplanatoryFieldsKey(), ivExplanatoryFields, QELAX_ENV);
  const QELAXField* caseWeight = ivCaseWeightFieldPtr;
  const QELAXField* invVarWeight = ivInvVarWeightFieldPtr;
  qelaxWrite(writer, ivCaseWeightFieldPtrKey(), caseWeight, QELAX_ENV);
  qelaxWrite(writer, ivInvVarWeightFieldPtrKey(), invVarWeight, QELAX_ENV);
  qelaxWrite(writer, ivNumAddDegreesOfFreedomKey(), ivNumAddDegreesOfFreedom, QELAX_ENV);
  qelaxWrite(writer, ivModelStateKey(), ivModelState, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXModel: data-scan operations and virtual defaults
// ---------------------------------------------------------------------------

QELAXRecordUpdateFunc QELAXModel::getRecordUpdateFunction() const { QELAX_NEVER_REACHED(); }

QELAXChannelUpdateFunc QELAXModel::getChannelUpdateFunction() const { QELAX_NEVER_REACHED(); }

void QELAXModel::setModelParameter(int32_t) {}

void QELAXModel::createOutputFieldsPrimitive(QELAXModelOutputs&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
}

void QELAXModel::exportOutputFieldsPrimitive(QELAXExportedOutputs&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
}

void QELAXModel::clearInputFields(QELAX_ENV_DECL) { clearModelMembers(QELAX_ENV); }

bool QELAXModel::mergeModelPrimitive(QELAXModel&, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  return true;
}

bool QELAXModel::updateWithoutDataScanPrimitive(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  return true;
}

bool QELAXModel::initIterationPrimitive(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  return true;
}

bool QELAXModel::finishIterationPrimitive(QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  return true;
}

void QELAXModel::writeXMLOutputPrimitive(QELAXXMLTag*, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  QELAX_NEVER_REACHED();
}

bool QELAXModel::inputFieldAdded(QELAXField* field, int32_t, QELAX_ENV_DECL) {
  (void)QELAX_ENV;
  // The base model needs no value distributions of its inputs.
  if (field != nullptr) field->setSampleFlag(0);
  return false;
}

// ---------------------------------------------------------------------------
// QELAXModel: field roles
// ---------------------------------------------------------------------------

bool QELAXModel::addInputField(QELAXField* field, int32_t usage, QELAXFieldNameMap* fieldNameMap,
                               QELAX_ENV_DECL) {
  if (usage == QELAXModelInput::kTarget) setFieldNameMap(fieldNameMap);
  return registerInputField(field, usage, QELAX_ENV);
}

bool QELAXModel::registerInputField(QELAXField* field, int32_t usage, QELAX_ENV_DECL) {
  switch (usage) {
    case QELAXModelInput::kTarget:
      QELAXModelInput::insertModelInput(ivTargetFields, field, usage, QELAX_ENV);
      break;
    case QELAXModelInput::kCaseWeight:
      ivCaseWeightFieldPtr = field;
      break;
    case QELAXModelInput::kInvVarWeight:
      ivInvVarWeightFieldPtr = field;
      break;
    case QELAXModelInput::kExplanatory:
    case QELAXModelInput::kExplanatoryOther:
    case QELAXModelInput::kComputedExplanatory:
    case QELAXModelInput::kLineNumber:
      QELAXModelInput::insertModelInput(ivExplanatoryFields, field, usage, QELAX_ENV);
      break;
    default:
      QELAX_REPORT_INVALID("Invalid model input field usage type");
  }
  return inputFieldAdded(field, usage, QELAX_ENV);
}

int32_t QELAXModel::getTargetFieldIndex(QELAXField* field) const {
  return QELAXModelInput::indexOfField(ivTargetFields, field, QELAXModelInput::kTarget);
}

int32_t QELAXModel::getExplanatoryFieldIndex(QELAXField* field) const {
  return QELAXModelInput::indexOfField(ivExplanatoryFields, field, QELAXModelInput::kExplanatory);
}

int32_t QELAXModel::getLineNumberFieldIndex(QELAXField* field) const {
  const int32_t p =
      QELAXModelInput::indexOfField(ivExplanatoryFields, field, QELAXModelInput::kLineNumber);
  if (p == 0 || ivExplanatoryFields[p].getUsage() != QELAXModelInput::kLineNumber) return 0;
  return p;
}

// ---------------------------------------------------------------------------
// QELAXModel: modes and states
// ---------------------------------------------------------------------------

bool QELAXModel::setMiningMode(int32_t mode, QELAXModel* refModel,
                               const QELAXModelInput* modelInput, QELAX_ENV_DECL) {
  if (!setMiningModePrimitive(mode, refModel, modelInput, QELAX_ENV)) return false;
  if (refModel != nullptr) {
    if (refModel != this) ivExplanatoryFields.copyFrom(refModel->ivExplanatoryFields, QELAX_ENV);
    ivNumAddDegreesOfFreedom = refModel->ivNumAddDegreesOfFreedom + (mode == 5 ? 1 : 0);
  }
  if (modelInput != nullptr) {
    ivModelState = 0;
    registerInputField(modelInput->getField(), modelInput->getUsage(), QELAX_ENV);
  }
  ivModelState = mode;
  ivRefModelPtr = refModel;
  return true;
}

int32_t QELAXModel::getMiningMode() const {
  const int32_t s = ivModelState;
  if (s >= 0 && s <= 10) return s;
  if (s >= -10 && s <= -1) return -s;
  if (s >= kScanningOffset + 1 && s <= kScanningOffset + 10) return s - kScanningOffset;
  QELAX_REPORT_INVALID("Invalid model state");
}

void QELAXModel::finishModeScores(int32_t mode, QELAX_ENV_DECL) {
  switch (mode) {
    case 7:
    case 10:
      break;
    case 8:
      finishModelScores(2, QELAX_ENV);
      break;
    default:
      finishModelScores(1, QELAX_ENV);
      break;
  }
}

bool QELAXModel::beginDataScan(QELAX_ENV_DECL) {
  if (ivModelState > kScanningOffset) return true;
  const bool scan = beginDataScanPrimitive(QELAX_ENV);
  const int32_t k = ivModelState;
  if (k < 1 || k > 10) QELAX_REPORT_INVALID("Invalid model state");
  if (scan) {
    ivModelState = kScanningOffset + k;
  } else {
    ivModelState = -k;
    finishModeScores(k, QELAX_ENV);
  }
  cacheUpdateFunctions();
  return ivModelState > kScanningOffset;
}

bool QELAXModel::endDataScan(int32_t flag, QELAX_ENV_DECL) {
  if (ivModelState <= kScanningOffset) return true;
  if (endDataScanPrimitive(flag, QELAX_ENV)) {
    const int32_t k = ivModelState - kScanningOffset;
    if (k < 1 || k > 10) QELAX_REPORT_INVALID("Invalid model state");
    ivModelState = -k;
    finishModeScores(k, QELAX_ENV);
  }
  cacheUpdateFunctions();
  return ivModelState <= kScanningOffset;
}

void QELAXModel::selectModel(int32_t candidate, QELAX_ENV_DECL) {
  selectModelPrimitive(candidate, QELAX_ENV);
  ivModelState = -8;
}

void QELAXModel::finishModelScores(int32_t scoreChannel, QELAX_ENV_DECL) {
  QELAXArray<QELAXModelScores>& modelScores = getModelGlobalVars(QELAX_ENV)->ivModelScores;
  modelScores.setSize(0, QELAX_ENV);
  getModelScores(modelScores, QELAX_ENV);
  QELAX_ASSERT_CAUSE(modelScores.getSize() > 0,
                     "Model scores vector not initialized by derived class");
  int32_t c = scoreChannel;
  if (c == 2 && modelScores[1].getPts(2) < 1.0) c = 1;
  int32_t best = 1;
  if (modelScores[1].getPts(c) > 0.0) {
    // Smallest summed fit; scanning backwards with <= lets ties go to the
    // lowest index, and a NaN fit never compares true.
    double minimum = DBL_MAX;
    for (int32_t i = modelScores.getSize(); i >= 1; --i) {
      const double fit = modelScores[i].getFit(c);
      if (fit <= minimum) {
        minimum = fit;
        best = i;
      }
    }
  }
  selectModelPrimitive(best, QELAX_ENV);
}

// ---------------------------------------------------------------------------
// QELAXModel: merging, pruning, cloning
// ---------------------------------------------------------------------------

bool QELAXModel::mergeModel(QELAXModel& other, QELAX_ENV_DECL) {
  bool sameInputs = ivExplanatoryFields.getSize() == other.ivExplanatoryFields.getSize();
  for (int32_t i = 1; sameInputs && i <= ivExplanatoryFields.getSize(); ++i)
    sameInputs = ivExplanatoryFields[i].getField() == other.ivExplanatoryFields[i].getField();
  const bool sameDegrees = ivNumAddDegreesOfFreedom == other.ivNumAddDegreesOfFreedom;
  if (other.ivNumAddDegreesOfFreedom < ivNumAddDegreesOfFreedom)
    ivNumAddDegreesOfFreedom = other.ivNumAddDegreesOfFreedom;
  if (sameInputs && sameDegrees && mergeModelPrimitive(other, QELAX_ENV)) {
    finishModelScores(1, QELAX_ENV);
    return true;
  }
  clearInputFields(QELAX_ENV);
  for (int32_t i = other.ivExplanatoryFields.getSize(); i >= 1; --i) {
    const QELAXModelInput& input = other.ivExplanatoryFields[i];
    registerInputField(input.getField(), input.getUsage(), QELAX_ENV);
  }
  return false;
}

void QELAXModel::pruneInputFields(QELAX_ENV_DECL) {
  pruneInputsPrimitive(QELAX_ENV);
  QELAXLocal<QELAXModelFieldsUsed> used;
  getFieldsUsed(*used, QELAX_ENV);
  for (int32_t i = ivExplanatoryFields.getSize(); i >= 1; --i) {
    if (used->indexOf(ivExplanatoryFields[i].getField()) == 0)
      QELAXModelInput::removeAt(ivExplanatoryFields, i, QELAX_ENV);
  }
  used.reset(QELAX_ENV);
}

QELAXObjPtr<QELAXModel> QELAXModel::cloneModel(QELAX_ENV_DECL) const {
  return cloneObject<QELAXModel>(*this, QELAX_ENV);
}

void QELAXModel::cloneModelToPtr(QELAXObjPtr<QELAXModel>& target, QELAX_ENV_DECL) const {
  QELAXObjPtr<QELAXModel> clone = cloneModel(QELAX_ENV);
  target.reset(QELAX_ENV);
  target.reset(clone.release());
}

QELAXObjPtr<QELAXModel> QELAXModel::newModelWithSameInputs(QELAX_ENV_DECL) const {
  QELAXObjPtr<QELAXModel> made = typedNewInstance<QELAXModel>(*this, QELAX_ENV);
  made->copyFromPrimitive(*this, QELAX_ENV);
  made->ivRefModelPtr = nullptr;
  made->ivNumAddDegreesOfFreedom = 0;
  made->ivModelState = 0;
  return made;
}

void QELAXModel::addInputFieldsFrom(const QELAXModel& other, QELAXFieldNameMap* fieldNameMap,
                                    QELAX_ENV_DECL) {
  for (int32_t i = other.ivTargetFields.getSize(); i >= 1; --i) {
    QELAXField* field = other.ivTargetFields[i].getField();
    setFieldNameMap(fieldNameMap);
    QELAXModelInput::insertModelInput(ivTargetFields, field, QELAXModelInput::kTarget, QELAX_ENV);
    inputFieldAdded(field, QELAXModelInput::kTarget, QELAX_ENV);
  }
  for (int32_t i = other.ivExplanatoryFields.getSize(); i >= 1; --i) {
    const QELAXModelInput& input = other.ivExplanatoryFields[i];
    if (input.getUsage() == QELAXModelInput::kTarget) setFieldNameMap(fieldNameMap);
    registerInputField(input.getField(), input.getUsage(), QELAX_ENV);
  }
  if (other.ivCaseWeightFieldPtr != nullptr) {
    ivCaseWeightFieldPtr = other.ivCaseWeightFieldPtr;
    inputFieldAdded(ivCaseWeightFieldPtr, QELAXModelInput::kCaseWeight, QELAX_ENV);
  }
  if (other.ivInvVarWeightFieldPtr != nullptr) {
    ivInvVarWeightFieldPtr = other.ivInvVarWeightFieldPtr;
    inputFieldAdded(ivInvVarWeightFieldPtr, QELAXModelInput::kInvVarWeight, QELAX_ENV);
  }
}

bool QELAXModel::canMergeWith(const QELAXModel& other) const {
  if (!typeName().sameType(other.typeName())) return false;
  if (ivTargetFields.getSize() != other.ivTargetFields.getSize()) return false;
  for (int32_t i = 1; i <= ivTargetFields.getSize(); ++i) {
    if (ivTargetFields[i].getField() != other.ivTargetFields[i].getField()) return false;
  }
  return ivCaseWeightFieldPtr == other.ivCaseWeightFieldPtr &&
         ivInvVarWeightFieldPtr == other.ivInvVarWeightFieldPtr && ivModelState == -2 &&
         other.ivModelState == -2;
}
