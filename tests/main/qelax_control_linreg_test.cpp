// A whole-program run of the linear regression model: the control driver
// trains it (through the control's test seam, TestModel "LinReg") on a
// binary dataset with a Target column and validates it on a second file,
// under mpiexec with 1, 2 and 3 processes. Every input samples its values
// for its distribution in the training pass, so this also runs the fields'
// sampling and merging across processes. The report's AlgorithmOutput and
// ValidationResults must be the same for every process count (up to the
// rounding of sums that merges add up in another order), and the
// coefficients must recover the seeded ones within the noise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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

// y = 1.5 + 2 x1 - 3 x2 + 0.5 x3 + noise (standard deviation 0.2); k is a
// categorical column the regression cannot use.
const double kIntercept = 1.5;
const std::map<std::string, double> kCoefficients = {{"x1", 2.0}, {"x2", -3.0}, {"x3", 0.5}};
const double kNoise = 0.2;

// Rows of id, x1, x2, x3, k, y from a seeded generator.
QELAXNetSpec seededData(uint32_t seed, int32_t rows) {
  QELAXNetSpec data;
  data.columns = {{"id", "Numeric", "LineNumber"},   {"x1", "Numeric", "Explanatory"},
                  {"x2", "Numeric", "Explanatory"},  {"x3", "Numeric", "Explanatory"},
                  {"k", "Categorical", "Explanatory"}, {"y", "Numeric", "Target"}};
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  std::normal_distribution<double> noise(0.0, kNoise);
  for (int32_t r = 0; r < rows; ++r) {
    const double x1 = value(gen), x2 = value(gen), x3 = value(gen);
    const double y = kIntercept + 2.0 * x1 - 3.0 * x2 + 0.5 * x3 + noise(gen);
    for (double v : {double(r), x1, x2, x3, double(r % 4), y}) data.values.push_back(v);
  }
  return data;
}

// The driver's dump: validation rows and the linear regression's figures.
typedef QELAXEvaluationFile Dump;

Dump readDump(const std::string& path) { return qelaxReadEvaluationFile(path); }

bool near(double a, double b, double tol) {
  return std::fabs(a - b) <= tol * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

class QELAXControlLinRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_control_linreg_test_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf " + ivDir + " && mkdir -p " + ivDir).c_str()), 0);
    ivTrain = path("train.bin");
    ivValid = path("valid.bin");
    std::string error;
    ASSERT_TRUE(qelaxWriteNetSpec(ivTrain, seededData(34, kTrainRows), error)) << error;
    ASSERT_TRUE(qelaxWriteNetSpec(ivValid, seededData(35, kValidRows), error)) << error;
  }
  void TearDown() override { std::system(("rm -rf " + ivDir).c_str()); }

  std::string path(const std::string& name) const { return ivDir + "/" + name; }

  QELAXSpawnResult run(int processes, const std::string& name, const std::string& more = "") {
    const std::string params = path(name + ".xml");
    qelaxWriteTestModelParams(params, "LinReg", ivValid, path(name + ".eval"), more);
    return qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                      NUV_CONTROL_DRIVER + " " + params + " " + ivTrain + " " +
                      path(name + "_report.xml"));
  }

  static constexpr int kTrainRows = 20000;
  static constexpr int kValidRows = 1000;
  std::string ivDir;
  std::string ivTrain;
  std::string ivValid;
};

TEST_F(QELAXControlLinRegTest, SameModelAndValidationForOneTwoAndThreeProcesses) {
  std::string firstRows, firstActual;
  std::vector<double> firstModel, firstPredicted;
  Dump first;
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const std::string name = "np" + std::to_string(np);
    QELAXSpawnResult job = run(np, name);
    ASSERT_EQ(job.status, 0) << job.output;
    EXPECT_EQ(qelaxCountOccurrences(job.output, kFinalLine), np) << job.output;
    // One training pass (four phase lines), the output pass and the lift
    // and sensitivity pass (three each).
    EXPECT_EQ(qelaxCountOccurrences(job.output, "Log;|2;|Time spent ["), 10) << job.output;

    const std::string text = qelaxReadTextFile(path(name + "_report.xml"));
    const std::string output = element(text, "ModelOutput");
    EXPECT_NE(output.find("<InputParameters"), std::string::npos) << text;
    EXPECT_NE(output.find("<RunParameters"), std::string::npos) << text;
    const std::string algorithm = element(output, "AlgorithmOutput");
    const std::vector<double> coefficients = numbers(element(algorithm, "CoefftInOrder"));
    std::vector<double> model = {std::stod(element(algorithm, "Intercept")),
                                 std::stod(element(algorithm, "ModelStdDev"))};
    model.insert(model.end(), coefficients.begin(), coefficients.end());
    const std::string validation = element(text, "ValidationResults");
    const std::string rows = element(validation, "RecordNumber");
    const std::string actual = element(validation, "ActualValue");
    const std::vector<double> predicted = numbers(element(validation, "PredictedValue"));
    ASSERT_EQ(predicted.size(), size_t(kValidRows)) << text;

    // The dump names the coefficients: the seeded ones within the noise.
    const Dump d = readDump(path(name + ".eval"));
    ASSERT_EQ(d.rank, int(coefficients.size()));
    ASSERT_EQ(d.predicted.size(), size_t(kValidRows));
    std::map<std::string, double> byName;
    for (size_t i = 0; i < d.names.size(); ++i) byName[d.names[i]] = d.coefficients[i];
    for (const auto& c : kCoefficients) {
      ASSERT_EQ(byName.count(c.first), 1u) << c.first;
      EXPECT_NEAR(byName[c.first], c.second, 0.03) << c.first;
    }
    EXPECT_EQ(byName.count("k"), 0u);
    EXPECT_EQ(byName.count("id"), 0u);
    EXPECT_NEAR(d.intercept, kIntercept, 0.03);
    EXPECT_NEAR(d.stdDev, kNoise, 0.02);
    EXPECT_GT(d.modelQuality, 0.99);
    EXPECT_EQ(d.senstNames, (std::vector<std::string>{"x2", "x1", "x3"}));
    for (size_t i = 0; i < coefficients.size(); ++i) {
      EXPECT_TRUE(near(coefficients[i], d.coefficients[i], 1e-5)) << i;
    }

    if (np == 1) {
      firstRows = rows;
      firstActual = actual;
      firstModel = model;
      firstPredicted = predicted;
      first = d;
      continue;
    }
    EXPECT_EQ(rows, firstRows);
    EXPECT_EQ(actual, firstActual);
    expectSamePrinted(model, firstModel, "AlgorithmOutput");
    expectSamePrinted(predicted, firstPredicted, "PredictedValue");
    // At full precision the fits differ only by the order of the merges.
    EXPECT_EQ(d.names, first.names);
    EXPECT_TRUE(near(d.intercept, first.intercept, 1e-9));
    EXPECT_TRUE(near(d.stdDev, first.stdDev, 1e-9));
    for (size_t i = 0; i < d.coefficients.size(); ++i) {
      EXPECT_TRUE(near(d.coefficients[i], first.coefficients[i], 1e-9)) << i;
    }
    for (size_t i = 0; i < d.predicted.size(); ++i) {
      EXPECT_TRUE(near(d.predicted[i], first.predicted[i], 1e-9)) << i;
    }
    // The inputs' and outputs' distributions, sampled by every process and
    // merged, give the lift curves the same bins and the sensitivity the
    // same draws.
    EXPECT_EQ(d.binRecords(), first.binRecords());
    EXPECT_EQ(d.senstNames, first.senstNames);
    ASSERT_EQ(d.senstValues.size(), first.senstValues.size());
    for (size_t i = 0; i < d.senstValues.size(); ++i) {
      EXPECT_TRUE(near(d.senstValues[i], first.senstValues[i], 1e-9)) << d.senstNames[i];
    }
  }
}

}  // namespace
