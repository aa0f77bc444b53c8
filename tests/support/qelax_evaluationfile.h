// The reader of the evaluation file that the control driver writes after
// the lift and sensitivity pass (its format: qelax_testmodelseam.h), for
// the tests of whole-program runs with validation.
#ifndef QELAX_EVALUATIONFILE_H
#define QELAX_EVALUATIONFILE_H

#include <fstream>
#include <map>
#include <string>
#include <vector>

struct QELAXEvaluationBin {
  double boundary = 0.0, records = 0.0, sumPredErr = 0.0;
};

struct QELAXEvaluationCurve {
  double rmse = 0.0, rSquared = 0.0, accuracy = 0.0, area = 0.0;
  std::vector<QELAXEvaluationBin> bins;
};

struct QELAXEvaluationFile {
  // The master's validation rows.
  std::vector<int> rows;
  std::vector<double> actual, predicted;
  // The lift data.
  double wts = 0.0, sumActual = 0.0, trivialVar = 0.0, modelVar = 0.0;
  double modelQuality = 0.0, liftQuality = 0.0;
  // The curves by name ("model", "optimum").
  std::map<std::string, QELAXEvaluationCurve> curves;
  std::vector<std::string> senstNames;
  std::vector<double> senstValues, senstPoints;
  // A linear regression's kept model (rank -1 for another model).
  int rank = -1;
  double intercept = 0.0, stdDev = 0.0;
  std::vector<std::string> names;
  std::vector<double> coefficients;

  // The record counts of every curve's bins, curve by curve.
  std::vector<double> binRecords() const {
    std::vector<double> records;
    for (const auto& curve : curves) {
      for (const QELAXEvaluationBin& bin : curve.second.bins) records.push_back(bin.records);
    }
    return records;
  }
};

// The file's records; what the file lacks keeps its default.
inline QELAXEvaluationFile qelaxReadEvaluationFile(const std::string& path) {
  QELAXEvaluationFile e;
  std::ifstream in(path);
  std::string word;
  QELAXEvaluationCurve* curve = nullptr;
  while (in >> word) {
    if (word == "rows") {
      int n = 0;
      in >> n;
      for (int i = 0; i < n; ++i) {
        int row = 0;
        double a = 0.0, p = 0.0;
        in >> row >> a >> p;
        e.rows.push_back(row);
        e.actual.push_back(a);
        e.predicted.push_back(p);
      }
    } else if (word == "lift") {
      in >> e.wts >> e.sumActual >> e.trivialVar >> e.modelVar >> e.modelQuality >> e.liftQuality;
    } else if (word == "curve") {
      std::string name;
      int bins = 0;
      in >> name >> bins;
      curve = &e.curves[name];
      in >> curve->rmse >> curve->rSquared >> curve->accuracy >> curve->area;
    } else if (word == "bin") {
      QELAXEvaluationBin bin;
      in >> bin.boundary >> bin.records >> bin.sumPredErr;
      if (curve != nullptr) curve->bins.push_back(bin);
    } else if (word == "sensitivity") {
      int n = 0;
      in >> n;
      for (int i = 0; i < n; ++i) {
        std::string name;
        double value = 0.0, points = 0.0;
        in >> name >> value >> points;
        e.senstNames.push_back(name);
        e.senstValues.push_back(value);
        e.senstPoints.push_back(points);
      }
    } else if (word == "linreg") {
      in >> e.rank >> e.intercept >> e.stdDev;
    } else if (word == "coefficient") {
      std::string name;
      double value = 0.0;
      in >> name >> value;
      e.names.push_back(name);
      e.coefficients.push_back(value);
    }
  }
  return e;
}

#endif
