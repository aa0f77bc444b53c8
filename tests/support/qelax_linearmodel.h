// A small linear model for tests: QELAXLinearTestModel predicts the first
// target as intercept + sum of coefficient x input over its explanatory
// inputs, and publishes two outputs per record, "Predicted_<target>" (the
// prediction) and "StdDev_<target>" (the model's residual standard
// deviation). It exists so that the evaluation classes (model output pair,
// lift data, model sensitivity) and the run control's evaluation passes can
// be tested without a production model type.
//
// The model is either set directly (setLinearModel, or
// qelaxMakeLinearTestModel below) or trained through the framework in
// mining mode 1: one pass accumulates the cross products of
// (1, inputs, target) over the records whose inputs and target are all
// present (channel 1 values; weights are ignored), partial results of the
// processes merge by adding them up, and the end of the pass solves the
// normal equations (an input that adds nothing linearly independent gets
// the coefficient 0). Its explanatory inputs of usage 2, 3 and 4 are the
// model's inputs, in the model's sorted input order, which is the same in
// every process.
//
// In object streams it writes its statistics always and, outside
// scan-result streams, the fitted model and its two output fields by name
// (a model output pair writes its outputs first, so the names resolve).
//
// Include in exactly one source file of a program: it defines the class's
// type record, which registers "QELAXLinearTestModel" before main.
#ifndef QELAX_LINEARMODEL_H
#define QELAX_LINEARMODEL_H

#include <cmath>
#include <cstdint>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include "qelax_array.h"
#include "qelax_error.h"
#include "qelax_field.h"
#include "qelax_fieldio.h"
#include "qelax_fieldsused.h"
#include "qelax_model.h"
#include "qelax_modelinput.h"
#include "qelax_modeloutput.h"
#include "qelax_modelscores.h"
#include "qelax_objio.h"
#include "qelax_objrw.h"
#include "qelax_resultfield.h"
#include "qelax_xmltag.h"

class QELAXLinearTestModel : public QELAXModel {
  QELAX_OBJECT_DECLARE(QELAXLinearTestModel, QELAXModel)
  QELAX_CHAIN_COPY(QELAXLinearTestModel)
  QELAX_CHAIN_READ_WRITE(QELAXLinearTestModel)

 public:
  QELAX_MEMBER_KEY(ivSums)
  QELAX_MEMBER_KEY(ivIntercept)
  QELAX_MEMBER_KEY(ivInputFields)
  QELAX_MEMBER_KEY(ivCoefficients)
  QELAX_MEMBER_KEY(ivModelStdDev)
  QELAX_MEMBER_KEY(ivPredValFieldPtr)
  QELAX_MEMBER_KEY(ivPredValStdDevFieldPtr)

  // The most inputs a trained model takes (a record's cross products are
  // built on the stack).
  enum { kMaxInputs = 32 };

  QELAXLinearTestModel()
      : ivIntercept(0.0),
        ivModelStdDev(0.0),
        ivPredValFieldPtr(nullptr),
        ivPredValStdDevFieldPtr(nullptr) {}
  ~QELAXLinearTestModel() override {
    QELAXEnv* env = nullptr;
    if (ivSums.getCapacity() != 0) ivSums.deleteMemory(env);
    if (ivInputFields.getCapacity() != 0) ivInputFields.deleteMemory(env);
    if (ivCoefficients.getCapacity() != 0) ivCoefficients.deleteMemory(env);
  }

  void reset(QELAX_ENV_DECL) override {
    ivSums.reset(QELAX_ENV);
    ivInputFields.reset(QELAX_ENV);
    ivCoefficients.reset(QELAX_ENV);
    ivIntercept = 0.0;
    ivModelStdDev = 0.0;
    ivPredValFieldPtr = nullptr;
    ivPredValStdDevFieldPtr = nullptr;
    QELAXModel::reset(QELAX_ENV);
  }

  // The fitted model intercept + sum of coefficients[i] x inputs[i], with
  // the given standard deviation. The inputs should be registered
  // explanatory fields of the model (getFieldsUsed reports their usage).
  void setLinearModel(double intercept, const std::vector<QELAXField*>& inputs,
                      const std::vector<double>& coefficients, double stdDev, QELAX_ENV_DECL) {
    QELAX_ASSERT(inputs.size() == coefficients.size());
    ivInputFields.setSize(0, QELAX_ENV);
    ivCoefficients.setSize(0, QELAX_ENV);
    for (size_t i = 0; i < inputs.size(); ++i) {
      ivInputFields.append(inputs[i], QELAX_ENV);
      ivCoefficients.append(coefficients[i], QELAX_ENV);
    }
    ivIntercept = intercept;
    ivModelStdDev = stdDev;
  }

  double getIntercept() const { return ivIntercept; }
  double getModelStdDev() const { return ivModelStdDev; }
  int32_t getNumInputFields() const { return ivInputFields.getSize(); }
  QELAXField* getInputField(int32_t i) const { return ivInputFields[i]; }
  double getCoefficient(int32_t i) const { return ivCoefficients[i]; }
  QELAXField* getPredValField() const { return ivPredValFieldPtr; }
  QELAXField* getPredValStdDevField() const { return ivPredValStdDevFieldPtr; }
  // The number of records the statistics hold.
  double getNumRecords() const { return ivSums.getSize() > 0 ? ivSums[1] : 0.0; }

  // --- data scan -----------------------------------------------------------
  void merge(QELAXDataScan* other, QELAX_ENV_DECL) override {
    QELAXModel::merge(other, QELAX_ENV);
    const QELAXLinearTestModel& part = *static_cast<const QELAXLinearTestModel*>(other);
    QELAX_ASSERT_CAUSE(part.ivSums.getSize() == ivSums.getSize(),
                       "Merged linear test models hold statistics of different sizes");
    for (int32_t i = 1; i <= ivSums.getSize(); ++i) ivSums[i] += part.ivSums[i];
  }
  bool hasScanResult() const override { return true; }
  QELAXRecordUpdateFunc getRecordUpdateFunction() const override {
    return isScanning() ? &QELAXLinearTestModel::updateRecord : nullptr;
  }
  QELAXChannelUpdateFunc getChannelUpdateFunction() const override {
    return isScanning() ? &QELAXDataScan::unsupportedChannelUpdate : nullptr;
  }

  // --- model ---------------------------------------------------------------------
  void createOutputFieldsPrimitive(QELAXModelOutputs& outputs, QELAX_ENV_DECL) override {
    QELAXModel::createOutputFieldsPrimitive(outputs, QELAX_ENV);
    QELAX_ASSERT_CAUSE(getNumTargetFields() > 0, "The linear test model has no target field");
    QELAXField* target = getTargetField(1);
    ivPredValFieldPtr =
        outputs.addResultField(target, QELAXModelResultField::kPredicted, qelaxEmptyStr, QELAX_ENV);
    ivPredValStdDevFieldPtr =
        outputs.addResultField(target, QELAXModelResultField::kStdDev, qelaxEmptyStr, QELAX_ENV);
  }
  void exportOutputFieldsPrimitive(QELAXExportedOutputs& exported, QELAX_ENV_DECL) override {
    QELAXModel::exportOutputFieldsPrimitive(exported, QELAX_ENV);
    if (getNumTargetFields() == 0) return;
    QELAXField* target = getTargetField(1);
    if (ivPredValFieldPtr != nullptr)
      exported.addResultField(ivPredValFieldPtr, target, QELAXModelResultField::kPredicted,
                              qelaxEmptyStr, QELAX_ENV);
    if (ivPredValStdDevFieldPtr != nullptr)
      exported.addResultField(ivPredValStdDevFieldPtr, target, QELAXModelResultField::kStdDev,
                              qelaxEmptyStr, QELAX_ENV);
  }
  void setFieldNameMap(QELAXFieldNameMap*) override {}
  bool setMiningModePrimitive(int32_t mode, QELAXModel*, const QELAXModelInput*,
                              QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    return mode == BestModelTrainDataOnly;
  }
  bool beginDataScanPrimitive(QELAX_ENV_DECL) override {
    ivInputFields.setSize(0, QELAX_ENV);
    for (int32_t i = 1; i <= getNumExplanatoryFields(); ++i) {
      const int32_t usage = getExplanatoryUsage(i);
      if (usage == QELAXModelInput::kExplanatory || usage == QELAXModelInput::kExplanatoryOther ||
          usage == QELAXModelInput::kComputedExplanatory)
        ivInputFields.append(getExplanatoryField(i), QELAX_ENV);
    }
    QELAX_ASSERT_CAUSE(ivInputFields.getSize() <= kMaxInputs,
                       "Too many inputs for the linear test model");
    QELAX_ASSERT_CAUSE(getNumTargetFields() > 0, "The linear test model has no target field");
    const int32_t d = ivInputFields.getSize() + 2;
    ivSums.setSize(0, QELAX_ENV);
    ivSums.setSize(d * d, QELAX_ENV);
    ivCoefficients.setSize(0, QELAX_ENV);
    ivCoefficients.setSize(ivInputFields.getSize(), QELAX_ENV);
    return true;
  }
  bool endDataScanPrimitive(int32_t, QELAX_ENV_DECL) override {
    solve();
    (void)QELAX_ENV;
    return true;
  }
  // The fitted model under parent: AlgorithmOutput with the leaves
  // Intercept, CoefftInOrder (blank-separated, in input order) and
  // ModelStdDev.
  void writeXMLOutputPrimitive(QELAXXMLTag* parent, QELAX_ENV_DECL) override {
    if (parent == nullptr) return;
    QELAXXMLTag* output = parent->addChild(QELAXSymbol("AlgorithmOutput"), QELAX_ENV);
    output->addLeaf(QELAXSymbol("Intercept"), QELAX_ENV)->setValue(ivIntercept, QELAX_ENV);
    std::ostringstream coefficients;
    for (int32_t i = 1; i <= ivCoefficients.getSize(); ++i)
      coefficients << (i > 1 ? " " : "") << ivCoefficients[i];
    output->addLeaf(QELAXSymbol("CoefftInOrder"), QELAX_ENV)
        ->setValue(coefficients.str().c_str(), QELAX_ENV);
    output->addLeaf(QELAXSymbol("ModelStdDev"), QELAX_ENV)->setValue(ivModelStdDev, QELAX_ENV);
  }
  bool hasEnoughData() const override {
    return getNumRecords() >= double(ivInputFields.getSize() + 2);
  }
  double getMaxDegreesOfFreedom() const override { return 0.5 * getNumRecords(); }
  void getModelScores(QELAXArray<QELAXModelScores>& scores, QELAX_ENV_DECL) const override {
    const int32_t i = scores.getSize() + 1;
    scores.autoExtend(i, QELAX_ENV);
    scores[i].setNumParameters(ivInputFields.getSize() + 1);
    for (int32_t channel = 0; channel < QELAXModelScores::kNumScoreChannels; ++channel)
      scores[i].update(channel, getNumRecords(), residualSumOfSquares(), 0.0);
  }
  double getScoreFit(int32_t, QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return residualSumOfSquares();
  }
  double getScorePoints(int32_t, QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    return getNumRecords();
  }
  bool isConstantModel(QELAX_ENV_DECL) const override {
    (void)QELAX_ENV;
    for (int32_t i = 1; i <= ivCoefficients.getSize(); ++i) {
      if (ivCoefficients[i] != 0.0) return false;
    }
    return true;
  }
  void selectModelPrimitive(int32_t, QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void releaseTrainingDataPrimitive(QELAX_ENV_DECL) override { ivSums.reset(QELAX_ENV); }
  void pruneInputsPrimitive(QELAX_ENV_DECL) override { (void)QELAX_ENV; }
  void computeOutputs(QELAX_ENV_DECL) override {
    const int32_t channels = ivNumChannels > 0 ? ivNumChannels : 1;
    for (int32_t c = 1; c <= channels; ++c) computeChannelOutput(c, QELAX_ENV);
  }
  void computeChannelOutput(int32_t channel, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    double predicted = ivIntercept;
    for (int32_t i = 1; i <= ivInputFields.getSize(); ++i)
      predicted += ivCoefficients[i] * inputValue(*ivInputFields[i], channel);
    setOutput(ivPredValFieldPtr, channel, predicted);
    setOutput(ivPredValStdDevFieldPtr, channel, ivModelStdDev);
  }
  void getFieldsUsed(QELAXModelFieldsUsed& fieldsUsed, QELAX_ENV_DECL) const override {
    for (int32_t i = 1; i <= ivInputFields.getSize(); ++i) {
      QELAXField* field = ivInputFields[i];
      const int32_t k = getExplanatoryFieldIndex(field);
      fieldsUsed.addField(field, k > 0 ? getExplanatoryUsage(k) : QELAXModelInput::kExplanatory,
                          QELAX_ENV);
    }
    if (getNumTargetFields() > 0)
      fieldsUsed.addField(getTargetField(1), QELAXModelInput::kTarget, QELAX_ENV);
    if (getCaseWeightField() != nullptr)
      fieldsUsed.addField(getCaseWeightField(), QELAXModelInput::kCaseWeight, QELAX_ENV);
    if (getInvVarWeightField() != nullptr)
      fieldsUsed.addField(getInvVarWeightField(), QELAXModelInput::kInvVarWeight, QELAX_ENV);
  }
  // Like linear regression: its inputs need value distributions (model
  // sensitivity draws from them).
  bool inputFieldAdded(QELAXField* field, int32_t, QELAX_ENV_DECL) override {
    (void)QELAX_ENV;
    if (field != nullptr) field->setSampleFlag(1);
    return true;
  }

  // One training record (channel 1 values).
  static void updateRecord(QELAXDataScan* scan, int32_t channel, QELAX_ENV_DECL) {
    (void)channel;
    (void)QELAX_ENV;
    QELAXLinearTestModel& m = *static_cast<QELAXLinearTestModel*>(scan);
    const int32_t p = m.ivInputFields.getSize();
    const int32_t d = p + 2;
    double z[kMaxInputs + 2];
    z[0] = 1.0;
    for (int32_t i = 1; i <= p; ++i) {
      const QELAXField& field = *m.ivInputFields[i];
      if (!field.isDefined() || field.isMissing()) return;
      z[i] = inputValue(field, 1);
    }
    const QELAXField& target = *m.getTargetField(1);
    if (!target.isDefined() || target.isMissing()) return;
    z[p + 1] = inputValue(target, 1);
    for (int32_t a = 0; a < d; ++a) {
      for (int32_t b = 0; b < d; ++b) m.ivSums[a * d + b + 1] += z[a] * z[b];
    }
  }

 private:
  // A numeric field's value for the channel; 0 for other fields.
  static double inputValue(const QELAXField& field, int32_t channel) {
    if (field.getType() != QELAXField::kNumeric) return 0.0;
    return field.getValue(field.getActualChannelCount() > 0 ? channel : 1);
  }

  static void setOutput(QELAXField* field, int32_t channel, double value) {
    if (field == nullptr) return;
    if (field->getActualChannelCount() <= 0) {
      field->setValue(value);
      return;
    }
    if (channel < 1 || channel > field->ivChannelNumValues.getSize()) return;
    field->ivChannelNumValues[channel] = value;
    field->ivDefined = 1;
    field->ivMissing = 0;
    field->ivValueIndex = -2;
  }

  // Cell (a, b) of the cross products, 0-based.
  double sum(int32_t a, int32_t b) const {
    const int32_t d = ivInputFields.getSize() + 2;
    return ivSums[a * d + b + 1];
  }

  double residualSumOfSquares() const {
    const int32_t p = ivInputFields.getSize();
    if (ivSums.getSize() != (p + 2) * (p + 2)) return 0.0;
    double rss = sum(p + 1, p + 1) - ivIntercept * sum(0, p + 1);
    for (int32_t i = 1; i <= p; ++i) rss -= ivCoefficients[i] * sum(i, p + 1);
    return rss > 0.0 ? rss : 0.0;
  }

  // The least-squares coefficients from the cross products, by Gaussian
  // elimination of the (positive semi-definite) normal equations; a pivot
  // that has lost (almost) all of its diagonal drops its input.
  void solve() {
    const int32_t p = ivInputFields.getSize();
    const int32_t q = p + 1;
    if (ivSums.getSize() != (p + 2) * (p + 2)) return;
    const size_t cells = size_t(q) * size_t(q);
    std::vector<double> a(cells, 0.0);
    std::vector<double> r(size_t(q), 0.0);
    std::vector<double> beta(size_t(q), 0.0);
    for (int32_t i = 0; i < q; ++i) {
      r[size_t(i)] = sum(i, p + 1);
      for (int32_t j = 0; j < q; ++j) a[size_t(i * q + j)] = sum(i, j);
    }
    std::vector<bool> dropped(size_t(q), false);
    for (int32_t k = 0; k < q; ++k) {
      const double pivot = a[size_t(k * q + k)];
      if (!(pivot > 1e-10 * (sum(k, k) > 1.0 ? sum(k, k) : 1.0))) {
        dropped[size_t(k)] = true;
        continue;
      }
      for (int32_t i = k + 1; i < q; ++i) {
        const double f = a[size_t(i * q + k)] / pivot;
        if (f == 0.0) continue;
        for (int32_t j = k; j < q; ++j) a[size_t(i * q + j)] -= f * a[size_t(k * q + j)];
        r[size_t(i)] -= f * r[size_t(k)];
      }
    }
    for (int32_t k = q - 1; k >= 0; --k) {
      if (dropped[size_t(k)]) continue;
      double s = r[size_t(k)];
      for (int32_t j = k + 1; j < q; ++j) s -= a[size_t(k * q + j)] * beta[size_t(j)];
      beta[size_t(k)] = s / a[size_t(k * q + k)];
    }
    ivIntercept = beta[0];
    for (int32_t i = 1; i <= p; ++i) ivCoefficients[i] = beta[size_t(i)];
    const double n = getNumRecords();
    const double dof = n - double(q);
    ivModelStdDev = std::sqrt(residualSumOfSquares() / (dof >= 1.0 ? dof : 1.0));
  }

  void copyFromPrimitive(const QELAXLinearTestModel& other, QELAX_ENV_DECL) {
    if (&other == this) return;
    ivSums.copyFrom(other.ivSums, QELAX_ENV);
    ivIntercept = other.ivIntercept;
    ivInputFields.copyFrom(other.ivInputFields, QELAX_ENV);
    ivCoefficients.copyFrom(other.ivCoefficients, QELAX_ENV);
    ivModelStdDev = other.ivModelStdDev;
    ivPredValFieldPtr = other.ivPredValFieldPtr;
    ivPredValStdDevFieldPtr = other.ivPredValStdDevFieldPtr;
  }
  void readPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
    qelaxRead(reader, ivSumsKey(), ivSums, QELAX_ENV);
    qelaxRead(reader, ivInterceptKey(), ivIntercept, QELAX_ENV);
    qelaxRead(reader, ivInputFieldsKey(), ivInputFields, QELAX_ENV);
    qelaxRead(reader, ivCoefficientsKey(), ivCoefficients, QELAX_ENV);
    qelaxRead(reader, ivModelStdDevKey(), ivModelStdDev, QELAX_ENV);
    qelaxRead(reader, ivPredValFieldPtrKey(), ivPredValFieldPtr, QELAX_ENV);
    qelaxRead(reader, ivPredValStdDevFieldPtrKey(), ivPredValStdDevFieldPtr, QELAX_ENV);
  }
  void postReadPrimitive(QELAXObjReader& reader, QELAX_ENV_DECL) {
    (void)reader;
    (void)QELAX_ENV;
    const int32_t p = ivInputFields.getSize();
    // A scan result carries the statistics alone (no inputs).
    QELAX_ASSERT_CAUSE(p <= kMaxInputs && ivCoefficients.getSize() == p &&
                           (ivSums.getSize() == 0 || ivSums.getSize() >= (p + 2) * (p + 2)),
                       "Inconsistent linear test model in the input stream");
  }
  void writePrimitive(QELAXObjWriter& writer, QELAX_ENV_DECL) const {
    qelaxWrite(writer, ivSumsKey(), ivSums, QELAX_ENV);
    if (writer.getMode() == QELAXObjWriter::kModeScanResults) return;
    qelaxWrite(writer, ivInterceptKey(), ivIntercept, QELAX_ENV);
    qelaxWrite(writer, ivInputFieldsKey(), ivInputFields, QELAX_ENV);
    qelaxWrite(writer, ivCoefficientsKey(), ivCoefficients, QELAX_ENV);
    qelaxWrite(writer, ivModelStdDevKey(), ivModelStdDev, QELAX_ENV);
    const QELAXField* pred = ivPredValFieldPtr;
    const QELAXField* stdDev = ivPredValStdDevFieldPtr;
    qelaxWrite(writer, ivPredValFieldPtrKey(), pred, QELAX_ENV);
    qelaxWrite(writer, ivPredValStdDevFieldPtrKey(), stdDev, QELAX_ENV);
  }

  // Cross products of (1, inputs, target), row by row.
  QELAXArray<double> ivSums;
  double ivIntercept;
  QELAXArray<QELAXField*> ivInputFields;
  QELAXArray<double> ivCoefficients;
  double ivModelStdDev;
  QELAXField* ivPredValFieldPtr;
  QELAXField* ivPredValStdDevFieldPtr;
};

QELAX_OBJECT_IMPLEMENT(QELAXLinearTestModel)
QELAX_DEFINE_MEMBER_KEY(QELAXLinearTestModel, ivSums, 1)
QELAX_DEFINE_MEMBER_KEY(QELAXLinearTestModel, ivIntercept, 2)
QELAX_DEFINE_MEMBER_KEY(QELAXLinearTestModel, ivInputFields, 3)
QELAX_DEFINE_MEMBER_KEY(QELAXLinearTestModel, ivCoefficients, 4)
QELAX_DEFINE_MEMBER_KEY(QELAXLinearTestModel, ivModelStdDev, 5)
QELAX_DEFINE_MEMBER_KEY(QELAXLinearTestModel, ivPredValFieldPtr, 6)
QELAX_DEFINE_MEMBER_KEY(QELAXLinearTestModel, ivPredValStdDevFieldPtr, 7)
QELAX_DEFINE_LAST_MEMBER_KEY(QELAXLinearTestModel, ivPredValStdDevFieldPtr)

// A fixed linear model of target over (input, coefficient) terms: the
// target registered with usage 1, each input with its usage (2 when not
// given), then the model set. The map is the one the target is named in.
struct QELAXLinearTerm {
  QELAXField* field;
  double coefficient;
  int32_t usage;
};

inline QELAXObjPtr<QELAXModel> qelaxMakeLinearTestModel(QELAXField* target,
                                                        const std::vector<QELAXLinearTerm>& terms,
                                                        double intercept, double stdDev,
                                                        QELAXFieldNameMap* fieldNameMap,
                                                        QELAX_ENV_DECL) {
  QELAXObjPtr<QELAXLinearTestModel> model;
  QELAX_NEW_OBJECT(QELAXLinearTestModel, model, QELAX_ENV);
  if (target != nullptr)
    model->addInputField(target, QELAXModelInput::kTarget, fieldNameMap, QELAX_ENV);
  std::vector<QELAXField*> inputs;
  std::vector<double> coefficients;
  for (const QELAXLinearTerm& term : terms) {
    model->addInputField(term.field, term.usage > 0 ? term.usage : QELAXModelInput::kExplanatory,
                         fieldNameMap, QELAX_ENV);
    inputs.push_back(term.field);
    coefficients.push_back(term.coefficient);
  }
  model->setLinearModel(intercept, inputs, coefficients, stdDev, QELAX_ENV);
  return QELAXObjPtr<QELAXModel>(std::move(model));
}

#endif
