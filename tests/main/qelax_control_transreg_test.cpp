// A whole-program run of transform regression: the control driver trains
// it (through the control's test seam, TestModel "TransReg", its loss read
// from the parameter file's NUVInput element by readLossFunction) on a
// binary dataset with a Target column that depends on its inputs in a
// clearly nonlinear way, and validates it on a second file, under mpiexec
// with 1, 2 and 3 processes. Every pass ships the stages to the workers,
// whose losses and residual models send back their partial results. The
// report's AlgorithmOutput (the stages) and ValidationResults must be the
// same for every process count (up to the rounding of sums that merges add
// up in another order), and the validation fit must beat the linear
// regression's on the same data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_evaluationfile.h"
#include "qelax_netgen.h"
#include "qelax_reporttest.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"

using qelax_report_test::element;
using qelax_report_test::expectSamePrinted;
using qelax_report_test::kFinalLine;
using qelax_report_test::numbers;

namespace {

// y = f(x1) + 3 x2^2 + noise (standard deviation 0.5), f three lines cut
// at 10 and 20; x3 and the categorical k have no effect. A straight line
// in x1 and x2 misses most of it.
double signal(double x1, double x2) {
  const double f = x1 <= 10.0 ? 2.0 * x1 : (x1 <= 20.0 ? 40.0 - 2.0 * x1 : 3.0 * x1 - 60.0);
  return f + 3.0 * x2 * x2;
}

QELAXNetSpec seededData(uint32_t seed, int32_t rows) {
  QELAXNetSpec data;
  data.columns = {{"id", "Numeric", "LineNumber"},     {"x1", "Numeric", "Explanatory"},
                  {"x2", "Numeric", "Explanatory"},    {"x3", "Numeric", "Explanatory"},
                  {"k", "Categorical", "Explanatory"}, {"y", "Numeric", "Target"}};
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> x1(0.0, 30.0);
  std::uniform_real_distribution<double> x2(-2.0, 2.0);
  std::uniform_real_distribution<double> x3(0.0, 10.0);
  std::normal_distribution<double> noise(0.0, 0.5);
  for (int32_t r = 0; r < rows; ++r) {
    const double a = x1(gen), b = x2(gen), c = x3(gen);
    const double y = signal(a, b) + noise(gen);
    for (double v : {double(r), a, b, c, double(r % 4), y}) data.values.push_back(v);
  }
  return data;
}

// The validation rows of the driver's dump, at full precision.
struct Rows {
  std::vector<double> actual, predicted;
  double rmse() const {
    double sum = 0.0;
    for (size_t i = 0; i < actual.size(); ++i) {
      sum += (actual[i] - predicted[i]) * (actual[i] - predicted[i]);
    }
    return actual.empty() ? 0.0 : std::sqrt(sum / double(actual.size()));
  }
};

Rows readRows(const std::string& path) {
  const QELAXEvaluationFile e = qelaxReadEvaluationFile(path);
  return Rows{e.actual, e.predicted};
}

class QELAXControlTransRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_control_transreg_test_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf " + ivDir + " && mkdir -p " + ivDir).c_str()), 0);
    ivTrain = path("train.bin");
    ivValid = path("valid.bin");
    std::string error;
    ASSERT_TRUE(qelaxWriteNetSpec(ivTrain, seededData(38, kTrainRows), error)) << error;
    ASSERT_TRUE(qelaxWriteNetSpec(ivValid, seededData(39, kValidRows), error)) << error;
  }
  void TearDown() override { std::system(("rm -rf " + ivDir).c_str()); }

  std::string path(const std::string& name) const { return ivDir + "/" + name; }

  QELAXSpawnResult run(int processes, const std::string& name, const std::string& model,
                       const std::string& more = "") {
    const std::string params = path(name + ".xml");
    qelaxWriteTestModelParams(params, model, ivValid, path(name + ".eval"), more);
    return qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                      NUV_CONTROL_DRIVER + " " + params + " " + ivTrain + " " +
                      path(name + "_report.xml"));
  }

  static constexpr int kTrainRows = 6000;
  static constexpr int kValidRows = 800;
  std::string ivDir;
  std::string ivTrain;
  std::string ivValid;
};

TEST_F(QELAXControlTransRegTest, SameStagesAndValidationForOneTwoAndThreeProcesses) {
  std::string firstRows, firstActual;
  std::vector<std::vector<double>> firstStages;
  std::vector<double> firstPredicted;
  Rows first;
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const std::string name = "np" + std::to_string(np);
    QELAXSpawnResult job = run(np, name, "TransReg", "<LossFunction>Squared</LossFunction>\n");
    ASSERT_EQ(job.status, 0) << job.output;
    EXPECT_EQ(qelaxCountOccurrences(job.output, kFinalLine), np) << job.output;

    const std::string text = qelaxReadTextFile(path(name + "_report.xml"));
    const std::string algorithm = element(element(text, "ModelOutput"), "AlgorithmOutput");
    ASSERT_FALSE(algorithm.empty()) << text;
    EXPECT_EQ(element(algorithm, "LossId"), "1");
    const int stages = std::stoi(element(algorithm, "NumStages"));
    // Stages 1 to d - 1 and the output transform of the best stage d.
    EXPECT_GE(stages, 3) << algorithm;
    EXPECT_LE(stages, 10) << algorithm;
    std::vector<std::vector<double>> figures;
    for (const char* leaf : {"StageTransforms", "StageSegments", "StepLengths", "TrainingFits"}) {
      figures.push_back(numbers(element(algorithm, leaf)));
      EXPECT_EQ(figures.back().size(), size_t(stages)) << leaf;
    }
    // Stage 1 regresses on the raw inputs, the next ones on transforms;
    // the last stage is an output transform.
    EXPECT_EQ(figures[0].front(), 0.0);
    EXPECT_GT(figures[0][1], 0.0);
    EXPECT_EQ(figures[0].back(), 0.0);
    EXPECT_GT(figures[1].back(), 1.0);

    const std::string validation = element(text, "ValidationResults");
    const std::string rows = element(validation, "RecordNumber");
    const std::string actual = element(validation, "ActualValue");
    const std::vector<double> predicted = numbers(element(validation, "PredictedValue"));
    ASSERT_EQ(predicted.size(), size_t(kValidRows)) << text;
    const Rows dump = readRows(path(name + ".eval"));
    ASSERT_EQ(dump.predicted.size(), size_t(kValidRows));

    if (np == 1) {
      firstRows = rows;
      firstActual = actual;
      firstStages = figures;
      firstPredicted = predicted;
      first = dump;
      continue;
    }
    EXPECT_EQ(rows, firstRows);
    EXPECT_EQ(actual, firstActual);
    ASSERT_EQ(figures.size(), firstStages.size());
    for (size_t i = 0; i < figures.size(); ++i) {
      expectSamePrinted(figures[i], firstStages[i], "AlgorithmOutput " + std::to_string(i));
    }
    expectSamePrinted(predicted, firstPredicted, "PredictedValue");
    // At full precision the predictions differ only by the order of the
    // merges.
    for (size_t i = 0; i < dump.predicted.size(); ++i) {
      EXPECT_NEAR(dump.predicted[i], first.predicted[i],
                  1e-9 * std::fmax(1.0, std::fabs(first.predicted[i])))
          << i;
    }
  }

  // The linear regression on the same data misses the curvature.
  QELAXSpawnResult job = run(1, "linreg", "LinReg");
  ASSERT_EQ(job.status, 0) << job.output;
  const Rows linear = readRows(path("linreg.eval"));
  ASSERT_EQ(linear.predicted.size(), size_t(kValidRows));
  EXPECT_LT(first.rmse(), 0.5 * linear.rmse()) << first.rmse() << " vs " << linear.rmse();
  EXPECT_LT(first.rmse(), 1.5);
}

// The loss comes from the parameter file: a name the model knows selects
// its loss, in every process.
TEST_F(QELAXControlTransRegTest, TheLossFunctionParameterChoosesTheLoss) {
  QELAXSpawnResult job =
      run(2, "vector", "TransReg", "<LossFunction>SupportVector</LossFunction>\n");
  ASSERT_EQ(job.status, 0) << job.output;
  const std::string text = qelaxReadTextFile(path("vector_report.xml"));
  EXPECT_EQ(element(element(text, "AlgorithmOutput"), "LossId"), "4") << text;
  job = run(1, "none", "TransReg");
  ASSERT_EQ(job.status, 0) << job.output;
  EXPECT_EQ(
      element(element(qelaxReadTextFile(path("none_report.xml")), "AlgorithmOutput"), "LossId"),
      "1");
}

}  // namespace
