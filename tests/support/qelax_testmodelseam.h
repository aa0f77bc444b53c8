// The control driver's use of the control's test seam (qelax_control.h):
// test models for whole-program runs, chosen in the parameter file, and a
// dump of the evaluation passes' results for the tests to check.
//
// Parameters (children of NUVInput, all optional):
//   TestModel           the model the master trains: "Linear" for the linear
//                       test model (qelax_linearmodel.h), "LinReg" for the
//                       linear regression model (qelax_linregmodel.h),
//                       "TransReg" for transform regression (below, its loss
//                       read from NUVInput by readLossFunction); absent:
//                       the simple-algorithm model with whatever algorithm
//                       data the program registered
//   TestEvaluationFile  a text file the master writes after the lift and
//                       sensitivity pass (format below)
//
// Evaluation file, one record per line, numbers with 17 significant digits:
//   rows N                      then N lines "row actual predicted", the
//                               master's validation rows in order
//   lift W S T M Q L            the lift data's count, sum of actual values,
//                               trivial and model variance, model quality
//                               and lift quality
//   curve NAME B RMSE R2 ACC AREA   per curve (NAME model or optimum): its
//                               bin count and measures, then B lines
//   bin BOUNDARY N SUMPREDERR   (N the bin's record count)
//   sensitivity K               then K lines "NAME VALUE POINTS"
//   linreg R INTERCEPT STDDEV   a linear regression only: channel 1's kept
//                               model, then R lines "coefficient NAME VALUE"
//                               in the order of the report's CoefftInOrder
//
// Transform regression writes no XML results of its own; the one trained
// here (QELAXTestTransformRegression) reports its stages in the
// AlgorithmOutput element: LossId, NumStages, and per stage (first to last)
// StageTransforms (the residual model's feature transforms, 0 for an
// output transform), StageSegments (their segments together),
// StepLengths (channel 1) and TrainingFits (the stage's score fit on
// channel 0).
//
// Include in exactly one source file of a program (it includes the linear
// test model and defines the test transform regression, which define their
// type records). Other test models are added to qelaxCreateTestModel by
// name.
#ifndef QELAX_TESTMODELSEAM_H
#define QELAX_TESTMODELSEAM_H

#include <cstdio>
#include <fstream>
#include <string>

#include "qelax_control.h"
#include "qelax_featurexform.h"
#include "qelax_liftcurve.h"
#include "qelax_liftdata.h"
#include "qelax_linearmodel.h"
#include "qelax_linregmodel.h"
#include "qelax_modeloutput.h"
#include "qelax_modelsenst.h"
#include "qelax_transreg.h"
#include "qelax_tregresid.h"
#include "qelax_xmltag.h"

// Transform regression with a report of its stages (see above).
class QELAXTestTransformRegression : public QELAXTransformRegression {
  QELAX_OBJECT_DECLARE(QELAXTestTransformRegression, QELAXTransformRegression)

 public:
  void writeXMLOutputPrimitive(QELAXXMLTag* parent, QELAX_ENV_DECL) override {
    if (parent == nullptr) return;
    QELAXXMLTag* out = parent->addChild(QELAXSymbol("AlgorithmOutput"), QELAX_ENV);
    out->addLeaf(QELAXSymbol("LossId"), QELAX_ENV)->setValue(getLossId(), QELAX_ENV);
    const int32_t n = getNumStages();
    out->addLeaf(QELAXSymbol("NumStages"), QELAX_ENV)->setValue(n, QELAX_ENV);
    QELAXArray<double> transforms, segments, steps, fits;
    for (int32_t i = 1; i <= n; ++i) {
      const QELAXGradBoostStage& stage = *getStage(i);
      double numTransforms = 0.0, numSegments = 0.0;
      const QELAXModel* residual =
          stage.getNumResidualModels() > 0 ? stage.getResidualModel(1) : nullptr;
      if (residual != nullptr && residual->isKindOf(QELAXFeatureTransform::classTypeName())) {
        numSegments = static_cast<const QELAXFeatureTransform&>(*residual).getNumSegmentModels();
      } else if (residual != nullptr &&
                 residual->isKindOf(QELAXTransRegResidualModel::classTypeName())) {
        const QELAXTransRegResidualModel& r =
            static_cast<const QELAXTransRegResidualModel&>(*residual);
        numTransforms = r.getNumXformFeatures();
        for (int32_t k = 1; k <= r.getNumXformFeatures(); ++k)
          numSegments += r.getXformFeature(k).getTransform()->getNumSegmentModels();
      }
      transforms.append(numTransforms, QELAX_ENV);
      segments.append(numSegments, QELAX_ENV);
      const QELAXLossFunction* loss = stage.getLossFunction();
      steps.append(loss != nullptr ? loss->getAlpha(1, 1) : 0.0, QELAX_ENV);
      fits.append(stage.getModelState() < 0 ? stage.getScoreFit(0, QELAX_ENV) : 0.0, QELAX_ENV);
    }
    out->addLeaf(QELAXSymbol("StageTransforms"), QELAX_ENV)->setTagValue(transforms, QELAX_ENV);
    out->addLeaf(QELAXSymbol("StageSegments"), QELAX_ENV)->setTagValue(segments, QELAX_ENV);
    out->addLeaf(QELAXSymbol("StepLengths"), QELAX_ENV)->setTagValue(steps, QELAX_ENV);
    out->addLeaf(QELAXSymbol("TrainingFits"), QELAX_ENV)->setTagValue(fits, QELAX_ENV);
    transforms.deleteMemory(QELAX_ENV);
    segments.deleteMemory(QELAX_ENV);
    steps.deleteMemory(QELAX_ENV);
    fits.deleteMemory(QELAX_ENV);
  }
};

QELAX_OBJECT_IMPLEMENT(QELAXTestTransformRegression)
QELAX_DEFINE_NO_MEMBER_KEYS(QELAXTestTransformRegression)

// The text of a parameter below NUVInput, empty when absent.
inline std::string qelaxTestParameter(QELAXXMLTag* parameters, const char* name, QELAX_ENV_DECL) {
  if (parameters == nullptr) return std::string();
  const QELAXSymbol path(name);
  if (!parameters->findTagByLongName(path, QELAX_ENV)) return std::string();
  QELAXXMLTag* tag = parameters->getTagByLongName(path, QELAX_ENV);
  return tag != nullptr ? std::string(tag->getValue().text.c_str()) : std::string();
}

inline void qelaxCreateTestModel(QELAXObjPtr<QELAXModel>& out, int32_t, QELAXXMLTag* parameters,
                                 QELAX_ENV_DECL) {
  const std::string name = qelaxTestParameter(parameters, "TestModel", QELAX_ENV);
  if (name == "Linear") {
    QELAXObjPtr<QELAXLinearTestModel> model;
    QELAX_NEW_OBJECT(QELAXLinearTestModel, model, QELAX_ENV);
    out = std::move(model);
  } else if (name == "LinReg") {
    QELAXObjPtr<QELAXLinRegModel> model;
    QELAX_NEW_OBJECT(QELAXLinRegModel, model, QELAX_ENV);
    out = std::move(model);
  } else if (name == "TransReg") {
    QELAXObjPtr<QELAXTestTransformRegression> model;
    QELAX_NEW_OBJECT(QELAXTestTransformRegression, model, QELAX_ENV);
    model->readLossFunction(parameters, QELAX_ENV);
    out = std::move(model);
  }
}

inline std::string qelaxExactText(double x) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.17g", x);
  return text;
}

inline void qelaxWriteTestCurve(std::ofstream& out, const char* name, const QELAXLiftCurve* curve) {
  if (curve == nullptr) {
    out << "curve " << name << " 0 0 0 0 0\n";
    return;
  }
  const int32_t bins = curve->getNumBins();
  out << "curve " << name << " " << bins << " " << qelaxExactText(curve->getRMSE()) << " "
      << qelaxExactText(curve->getRSquared()) << " " << qelaxExactText(curve->getAccuracyQuality())
      << " " << qelaxExactText(curve->getAreaAboveRandom()) << "\n";
  for (int32_t i = 1; i <= bins; ++i) {
    const QELAXLiftCurveBin& bin = curve->binAt(i);
    out << "bin " << qelaxExactText(bin.getBinBoundaryValue()) << " "
        << qelaxExactText(bin.getNumRecords()) << " " << qelaxExactText(bin.getSumPredErr())
        << "\n";
  }
}

inline void qelaxWriteTestEvaluation(const QELAXControl& control, QELAXXMLTag* parameters,
                                     const QELAXLiftData& lift,
                                     const QELAXModelSensitivity& sensitivity, QELAX_ENV_DECL) {
  const std::string file = qelaxTestParameter(parameters, "TestEvaluationFile", QELAX_ENV);
  if (file.empty()) return;
  std::ofstream out(file);
  const int32_t rows = control.validationRowNums.getSize();
  out << "rows " << rows << "\n";
  for (int32_t i = 1; i <= rows; ++i) {
    out << control.validationRowNums[i] << " " << qelaxExactText(control.validationActualVals[i])
        << " " << qelaxExactText(control.validationPredictedVals[i]) << "\n";
  }
  out << "lift " << qelaxExactText(lift.getWts()) << " " << qelaxExactText(lift.getSumActVal())
      << " " << qelaxExactText(lift.getTrivialVar()) << " " << qelaxExactText(lift.getModelVar())
      << " " << qelaxExactText(lift.getModelQuality()) << " "
      << qelaxExactText(lift.getLiftQuality()) << "\n";
  qelaxWriteTestCurve(out, "model", lift.getModelLiftCurve());
  qelaxWriteTestCurve(out, "optimum", lift.getOptimumLiftCurve());
  out << "sensitivity " << sensitivity.getNumSenstFields() << "\n";
  for (int32_t i = 1; i <= sensitivity.getNumSenstFields(); ++i) {
    out << sensitivity.getSenstField(i)->getName().text.c_str() << " "
        << qelaxExactText(sensitivity.getSensitivity(i)) << " "
        << qelaxExactText(sensitivity.getSenstPoints(i)) << "\n";
  }
  const QELAXModelOutputPair* pair = control.getOutputPair();
  const QELAXModel* model = pair != nullptr ? pair->getModel() : nullptr;
  if (model != nullptr && model->isKindOf(QELAXLinRegModel::classTypeName())) {
    const QELAXLinRegModel& linReg = static_cast<const QELAXLinRegModel&>(*model);
    const int32_t rank = linReg.getNumInputFields();
    out << "linreg " << rank << " " << qelaxExactText(linReg.getIntercept(1)) << " "
        << qelaxExactText(linReg.getStdDev(1)) << "\n";
    for (int32_t i = 1; i <= rank; ++i) {
      out << "coefficient " << linReg.getInputField(i)->getName().text.c_str() << " "
          << qelaxExactText(linReg.getChannelCoefficient(1, i)) << "\n";
    }
  }
}

// Installs the test models and the evaluation dump in the control.
inline void qelaxInstallTestModelSeam() {
  QELAXControlTestSeam seam;
  seam.create = &qelaxCreateTestModel;
  seam.evaluated = &qelaxWriteTestEvaluation;
  setControlTestSeam(seam);
}

#endif
