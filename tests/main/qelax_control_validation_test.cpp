// The control's validation passes end to end: the control driver trains the
// linear test model (through the control's test seam) on a binary dataset
// with a Target column and validates it on a second file, under mpiexec
// with 1, 2 and 3 processes. The reports' validation rows, the lift data
// and its curves, the sensitivity and its trace line must agree between the
// jobs, and the lift measures must be those computed here from the
// validation rows. Also: partitioned validation files, rows without a
// target, validation column files that do not match the input's (found
// before the first pass), and validation data without rows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_evaluationfile.h"
#include "qelax_netgen.h"
#include "qelax_reporttest.h"
#include "qelax_runtest.h"
#include "qelax_spawn.h"

using qelax_report_test::element;
using qelax_report_test::kFinalLine;

namespace {

// One row of the model's data: y = 1.5 + 2 x1 - 0.5 x2 + noise. Every value
// is a multiple of 1/8, so that the cross products the model sums are exact
// and the trained model is the same for any number of processes.
struct Row {
  double x1, x2, k, y;
};
Row dataRow(int r) {
  const double x1 = ((r * 7) % 13) * 0.5;
  const double x2 = double((r * 5) % 11) - 3.0;
  const double noise = double((r * 37) % 17 - 8) / 8.0;
  return {x1, x2, double(r % 3), 1.5 + 2.0 * x1 - 0.5 * x2 + noise};
}

const char kColumns[] =
    "column id Numeric LineNumber\n"
    "column x1 Numeric Explanatory\n"
    "column x2 Numeric Explanatory\n"
    "column k Categorical Explanatory\n"
    "column y Numeric Target\n";

std::string exact(double x) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.17g", x);
  return text;
}

// The description of rows [first, first + n) of the data, in the test-data
// writer's text form; the targets of the rows listed in noTarget are NA.
std::string dataText(const std::string& columns, int first, int n,
                     const std::vector<int>& noTarget = {}, const std::string& more = "") {
  std::string text = columns + more;
  for (int i = 0; i < n; ++i) {
    const Row row = dataRow(first + i);
    const bool na = std::find(noTarget.begin(), noTarget.end(), i) != noTarget.end();
    text += "row " + std::to_string(i) + " " + exact(row.x1) + " " + exact(row.x2) + " " +
            exact(row.k) + " " + (na ? std::string("NA") : exact(row.y)) + "\n";
  }
  return text;
}

void writeData(const std::string& name, const std::string& text) {
  QELAXNetSpec data;
  std::string error;
  ASSERT_TRUE(qelaxParseNetText(text, data, error)) << error;
  ASSERT_TRUE(qelaxWriteNetSpec(name, data, error)) << error;
}

// ---------------------------------------------------------------------------
// The evaluation file the driver writes (qelax_testmodelseam.h)
// ---------------------------------------------------------------------------

typedef QELAXEvaluationBin Bin;
typedef QELAXEvaluationCurve Curve;
typedef QELAXEvaluationFile Evaluation;

Evaluation readEvaluation(const std::string& path) { return qelaxReadEvaluationFile(path); }

// The measures of a curve computed from the rows: each row (actual a,
// sorting value x, prediction p) goes to the first bin whose boundary is
// at most x.
struct CurveMeasures {
  std::vector<double> records, sumPredErr;
  double rmse = 0.0, accuracy = -DBL_MAX, area = 0.0;
};
CurveMeasures measureCurve(const std::vector<Bin>& bins, const std::vector<double>& actual,
                           const std::vector<double>& sortBy,
                           const std::vector<double>& predicted) {
  CurveMeasures m;
  const size_t n = bins.size();
  m.records.assign(n, 0.0);
  m.sumPredErr.assign(n, 0.0);
  std::vector<double> sumActual(n, 0.0);
  double sse = 0.0;
  for (size_t r = 0; r < actual.size(); ++r) {
    size_t b = 0;
    while (b + 1 < n && bins[b].boundary > sortBy[r]) ++b;
    m.records[b] += 1.0;
    sumActual[b] += actual[r];
    m.sumPredErr[b] += actual[r] - predicted[r];
    sse += (predicted[r] - actual[r]) * (predicted[r] - actual[r]);
  }
  m.rmse = std::sqrt(sse / double(actual.size()));
  double c = 0.0, a = 0.0, bsum = 0.0;
  for (size_t i = 0; i + 1 < n; ++i) {
    const double mi = m.records[i] > 0 ? m.sumPredErr[i] / m.records[i] : 0.0;
    const double mj = m.records[i + 1] > 0 ? m.sumPredErr[i + 1] / m.records[i + 1] : 0.0;
    c += mi * mj;
    a += mi * mi;
    bsum += mj * mj;
  }
  if (a > 0.0 && bsum > 0.0) m.accuracy = 1.0 - std::fabs(c / std::sqrt(bsum * a));
  double cumN = 0.0, cumS = 0.0, totalS = 0.0;
  for (double s : sumActual) totalS += s;
  const double rho = totalS / double(actual.size());
  for (size_t i = 0; i < n; ++i) {
    const double nextN = cumN + m.records[i];
    const double nextS = cumS + sumActual[i];
    m.area += ((nextS + cumS) / 2.0 - rho * (nextN + cumN) / 2.0) * (nextN - cumN);
    cumN = nextN;
    cumS = nextS;
  }
  return m;
}

double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

void expectClose(double actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

// The lift data and curve measures of an evaluation against the values
// computed from its own rows.
void checkLiftMeasures(const Evaluation& e) {
  const size_t n = e.rows.size();
  ASSERT_GT(n, 0u);
  double sum = 0.0, modelVar = 0.0;
  for (size_t i = 0; i < n; ++i) {
    sum += e.actual[i];
    modelVar += (e.predicted[i] - e.actual[i]) * (e.predicted[i] - e.actual[i]);
  }
  const double mean = sum / double(n);
  double trivialVar = 0.0;
  for (double a : e.actual) trivialVar += (a - mean) * (a - mean);
  EXPECT_EQ(e.wts, double(n));
  expectClose(e.sumActual, sum, "sum of actual values");
  expectClose(e.trivialVar, trivialVar, "trivial variance");
  expectClose(e.modelVar, modelVar, "model variance");
  expectClose(e.modelQuality, clamp01(1.0 - modelVar / trivialVar), "model quality");

  ASSERT_EQ(e.curves.count("model"), 1u);
  ASSERT_EQ(e.curves.count("optimum"), 1u);
  const Curve& model = e.curves.at("model");
  const Curve& optimum = e.curves.at("optimum");
  ASSERT_GE(model.bins.size(), 2u);
  ASSERT_GE(optimum.bins.size(), 2u);
  const CurveMeasures m = measureCurve(model.bins, e.actual, e.predicted, e.predicted);
  const CurveMeasures o = measureCurve(optimum.bins, e.actual, e.actual, e.actual);
  for (size_t i = 0; i < model.bins.size(); ++i) {
    EXPECT_EQ(model.bins[i].records, m.records[i]) << "model bin " << i;
    expectClose(model.bins[i].sumPredErr, m.sumPredErr[i], "model bin error sum");
  }
  for (size_t i = 0; i < optimum.bins.size(); ++i) {
    EXPECT_EQ(optimum.bins[i].records, o.records[i]) << "optimum bin " << i;
  }
  expectClose(model.rmse, m.rmse, "model RMSE");
  expectClose(model.rSquared, clamp01(1.0 - modelVar / trivialVar), "model R squared");
  expectClose(model.accuracy, m.accuracy, "model accuracy quality");
  expectClose(model.area, m.area, "model area above random");
  EXPECT_EQ(optimum.rmse, 0.0);
  EXPECT_EQ(optimum.rSquared, 1.0);
  expectClose(optimum.area, o.area, "optimum area above random");
  EXPECT_GT(o.area, 0.0);
  expectClose(e.liftQuality, clamp01(m.area / o.area), "lift quality");
}

// The sensitivity trace record's sum, or -1 when there is none.
double traceSum(const std::string& output) {
  std::smatch match;
  if (!std::regex_search(output, match,
                         std::regex(" numSenstFields=([0-9]+), sumSensitivities=([-+.eE0-9]+)"))) {
    return -1.0;
  }
  EXPECT_EQ(match[1].str(), "3");
  return std::stod(match[2].str());
}

// The text of a report's validation leaf: the values as an output stream
// writes them, blank-separated (the XML tag trims the leading blank).
std::string listText(const std::vector<double>& values) {
  std::ostringstream out;
  for (double v : values) out << ' ' << v;
  return out.str().substr(values.empty() ? 0 : 1);
}

class QELAXControlValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivDir = ::testing::TempDir() + "qelax_control_validation_test_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf " + ivDir + " && mkdir -p " + ivDir).c_str()), 0);
    ivTrain = path("train.bin");
    ivValid = path("valid.bin");
    writeData(ivTrain, dataText(kColumns, 0, 200));
    writeData(ivValid, dataText(kColumns, 1000, kValidRows));
  }
  void TearDown() override { std::system(("rm -rf " + ivDir).c_str()); }

  std::string path(const std::string& name) const { return ivDir + "/" + name; }

  // A parameter file for the linear test model, validated on the file.
  std::string params(const std::string& name, const std::string& validation,
                     const std::string& more = "") {
    const std::string file = path(name + ".xml");
    qelaxWriteTestModelParams(file, "Linear", validation, path(name + ".eval"), more);
    return file;
  }

  // Runs the driver with the sensitivity trace on: directly for 0
  // processes, else under mpiexec.
  QELAXSpawnResult run(int processes, const std::string& paramFile, const std::string& report) {
    const std::string program = "env QEL_TRACELEVEL=ALL " + std::string(NUV_CONTROL_DRIVER) +
                                " " + paramFile + " " + ivTrain + " " + report;
    if (processes == 0) return qelaxSpawn(program);
    return qelaxSpawn(std::string(NUV_MPIEXEC) + " -n " + std::to_string(processes) + " " +
                      program);
  }

  static constexpr int kValidRows = 120;
  std::string ivDir;
  std::string ivTrain;
  std::string ivValid;
};

TEST_F(QELAXControlValidationTest, SameValidationForOneTwoAndThreeProcesses) {
  std::vector<double> expectedActual;
  std::string expectedRows;
  for (int i = 0; i < kValidRows; ++i) {
    expectedActual.push_back(dataRow(1000 + i).y);
    expectedRows += (i > 0 ? " " : "") + std::to_string(i);
  }

  std::string firstModel, firstValidation;
  Evaluation first;
  double firstTraceSum = 0.0;
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const std::string name = "np" + std::to_string(np);
    const std::string report = path(name + "_report.xml");
    QELAXSpawnResult job = run(np, params(name, ivValid), report);
    ASSERT_EQ(job.status, 0) << job.output;
    EXPECT_EQ(qelaxCountOccurrences(job.output, kFinalLine), np) << job.output;
    // One training pass (four phase lines), the output pass and the lift
    // and sensitivity pass (three each), from the master only.
    EXPECT_EQ(qelaxCountOccurrences(job.output, "Log;|2;|Time spent ["), 10) << job.output;
    EXPECT_EQ(job.output.find("error"), std::string::npos) << job.output;

    const std::string text = qelaxReadTextFile(report);
    const std::string model = element(text, "ModelOutput");
    const std::string validation = element(text, "ValidationResults");
    // The model trained on x1 and x2 (inputs in key order x2, x1, k).
    EXPECT_NE(model.find("<CoefftInOrder>"), std::string::npos) << text;
    EXPECT_EQ(element(validation, "RecordNumber"), expectedRows);
    EXPECT_EQ(element(validation, "ActualValue"), listText(expectedActual));

    // The driver's dump holds the same rows at full precision.
    const Evaluation e = readEvaluation(path(name + ".eval"));
    ASSERT_EQ(e.rows.size(), size_t(kValidRows));
    EXPECT_EQ(e.actual, expectedActual);
    EXPECT_EQ(element(validation, "PredictedValue"), listText(e.predicted));
    checkLiftMeasures(e);
    // The model explains most of the target.
    EXPECT_GT(e.modelQuality, 0.9);
    EXPECT_GT(e.liftQuality, 0.5);

    // Sensitivity: x1 and x2 measured over every row, k never changes the
    // prediction; normalised to 1; the master traces the sum once.
    ASSERT_EQ(e.senstNames, (std::vector<std::string>{"x2", "x1", "k"}));
    EXPECT_EQ(e.senstPoints, std::vector<double>(3, double(kValidRows)));
    EXPECT_EQ(e.senstValues[2], 0.0);
    EXPECT_GT(e.senstValues[1], e.senstValues[0]);
    EXPECT_NEAR(e.senstValues[0] + e.senstValues[1] + e.senstValues[2], 1.0, 1e-12);
    EXPECT_EQ(qelaxCountOccurrences(job.output, "numSenstFields="), 1) << job.output;
    const double sum = traceSum(job.output);
    EXPECT_GT(sum, 0.0) << job.output;

    if (np == 1) {
      firstModel = model;
      firstValidation = validation;
      first = e;
      firstTraceSum = sum;
      continue;
    }
    EXPECT_EQ(model, firstModel);
    EXPECT_EQ(validation, firstValidation);
    EXPECT_EQ(e.predicted, first.predicted);
    // The same bins from the merged distributions.
    for (const char* curve : {"model", "optimum"}) {
      const std::vector<Bin>& bins = e.curves.at(curve).bins;
      const std::vector<Bin>& firstBins = first.curves.at(curve).bins;
      ASSERT_EQ(bins.size(), firstBins.size()) << curve;
      for (size_t i = 0; i < bins.size(); ++i) {
        EXPECT_EQ(bins[i].boundary, firstBins[i].boundary) << curve << " bin " << i;
        EXPECT_EQ(bins[i].records, firstBins[i].records) << curve << " bin " << i;
      }
    }
    for (size_t i = 0; i < 3; ++i) {
      expectClose(e.senstValues[i], first.senstValues[i], "sensitivity");
    }
    EXPECT_NEAR(sum, firstTraceSum, 1e-5 * firstTraceSum);
  }
}

TEST_F(QELAXControlValidationTest, PartitionedValidationFilesAndRowsWithoutTarget) {
  // Rows 7 and 60 have no target: they are no validation rows. The file is
  // read from two parts.
  const std::string parts = path("parts.bin");
  writeData(parts, dataText(kColumns, 1000, kValidRows, {7, 60}, "parts 50 70\n"));
  const std::string report = path("parts_report.xml");
  QELAXSpawnResult job =
      run(3, params("parts", parts, "<MultipleTestFiles>True</MultipleTestFiles>\n"), report);
  ASSERT_EQ(job.status, 0) << job.output;
  std::string expectedRows;
  std::vector<double> expectedActual;
  for (int i = 0; i < kValidRows; ++i) {
    if (i == 7 || i == 60) continue;
    expectedRows += (i > 0 ? " " : "") + std::to_string(i);
    expectedActual.push_back(dataRow(1000 + i).y);
  }
  const std::string text = qelaxReadTextFile(report);
  EXPECT_EQ(element(text, "RecordNumber"), expectedRows) << text;
  EXPECT_EQ(element(text, "ActualValue"), listText(expectedActual));
  const Evaluation e = readEvaluation(path("parts.eval"));
  EXPECT_EQ(e.rows.size(), size_t(kValidRows - 2));
  checkLiftMeasures(e);
  // The sensitivity does not need the target: it takes every row.
  EXPECT_EQ(e.senstPoints, std::vector<double>(3, double(kValidRows)));

  // Without the switch the plain name is read, which does not exist.
  QELAXSpawnResult plain = run(0, params("plain", parts), path("plain_report.xml"));
  EXPECT_NE(plain.status, 0);
  EXPECT_NE(plain.output.find("Error;|2305;|" + parts), std::string::npos) << plain.output;
}

TEST_F(QELAXControlValidationTest, ValidationColumnsMustBeTheInputColumns) {
  struct Case {
    const char* what;
    std::string columns;
  } cases[] = {
      {"another name", "column id Numeric LineNumber\ncolumn x1 Numeric Explanatory\n"
                       "column z2 Numeric Explanatory\ncolumn k Categorical Explanatory\n"
                       "column y Numeric Target\n"},
      {"another type", "column id Numeric LineNumber\ncolumn x1 Numeric Explanatory\n"
                       "column x2 Numeric Explanatory\ncolumn k Numeric Explanatory\n"
                       "column y Numeric Target\n"},
      {"another role", "column id Numeric LineNumber\ncolumn x1 Numeric Explanatory\n"
                       "column x2 Numeric Explanatory\ncolumn k Categorical Explanatory\n"
                       "column y Numeric Explanatory\n"},
      {"another order", "column id Numeric LineNumber\ncolumn x2 Numeric Explanatory\n"
                        "column x1 Numeric Explanatory\ncolumn k Categorical Explanatory\n"
                        "column y Numeric Target\n"},
      // Twenty rows of five values make 25 rows of four.
      {"a column fewer", "column id Numeric LineNumber\ncolumn x1 Numeric Explanatory\n"
                         "column x2 Numeric Explanatory\ncolumn y Numeric Target\nwidth 5\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = path("bad" + std::to_string(index++) + ".bin");
    writeData(name, dataText(c.columns, 1000, 20));
    const std::string report = path("bad_report.xml");
    for (int np : {0, 2}) {
      if (np == 2 && index > 1) continue;
      QELAXSpawnResult job = run(np, params("bad", name), report);
      if (np == 0) {
        EXPECT_EQ(job.status, 1) << job.output;
      } else {
        EXPECT_NE(job.status, 0) << job.output;
      }
      const size_t error = job.output.find(
          "Error;|2306;|" + name +
          ".info;|Validation data file info does not describe the columns of the input data "
          "file !!;|ErrorEnd\n");
      EXPECT_NE(error, std::string::npos) << job.output;
      // Found before the first pass: nothing trained, nothing written.
      EXPECT_EQ(job.output.find("Time spent ["), std::string::npos) << job.output;
      EXPECT_EQ(job.output.find(kFinalLine), std::string::npos);
      EXPECT_EQ(access(report.c_str(), F_OK), -1);
      EXPECT_EQ(access(path("bad.eval").c_str(), F_OK), -1);
    }
  }
}

TEST_F(QELAXControlValidationTest, ValidationDataWithoutRowsLeavesNoValidationRows) {
  const std::string empty = path("empty.bin");
  writeData(empty, kColumns);
  for (int np : {0, 2}) {
    SCOPED_TRACE(np);
    const std::string report = path("empty_report.xml");
    QELAXSpawnResult job = run(np, params("empty", empty), report);
    ASSERT_EQ(job.status, 0) << job.output;
    // The output pass runs; the lift data cannot begin without bins.
    EXPECT_EQ(qelaxCountOccurrences(job.output, "Log;|2;|Time spent ["), 7) << job.output;
    EXPECT_EQ(qelaxCountOccurrences(job.output, " lift data begin scan error\n"), 1)
        << job.output;
    const std::string text = qelaxReadTextFile(report);
    EXPECT_NE(text.find("<CoefftInOrder>"), std::string::npos) << text;
    EXPECT_EQ(text.find("ValidationResults"), std::string::npos) << text;
    std::remove(report.c_str());
  }
}

TEST_F(QELAXControlValidationTest, NoValidationWithoutExactlyOneTarget) {
  // The count-and-sum algorithm with two target columns: training runs, no
  // validation pass, a report without validation rows.
  const std::string input = path("two.bin");
  writeData(input, "column caller Numeric LineNumber\ncolumn callee Numeric Explanatory\n"
                   "column t1 Numeric Target\ncolumn t2 Numeric Target\n"
                   "row 1 2 3 4\nrow 1 3 4 5\nrow 2 2 1 0\n");
  const std::string file = path("two.xml");
  qelaxWriteRunTestParams(file, "DIF",
                          "<TestPasses>1</TestPasses>\n<ValidationFile>" + input +
                              "</ValidationFile>\n");
  const std::string report = path("two_report.xml");
  QELAXSpawnResult job = qelaxSpawn(std::string(NUV_MPIEXEC) + " -n 2 " + NUV_CONTROL_DRIVER +
                                    " " + file + " " + input + " " + report);
  ASSERT_EQ(job.status, 0) << job.output;
  EXPECT_EQ(qelaxCountOccurrences(job.output, "Log;|2;|Time spent ["), 4) << job.output;
  const std::string text = qelaxReadTextFile(report);
  EXPECT_NE(text.find("<RowCounts>3</RowCounts>"), std::string::npos) << text;
  EXPECT_EQ(text.find("ValidationResults"), std::string::npos) << text;
}

}  // namespace
