// Shared helpers of the least-squares tests (statistics, models, results,
// methods): the data-scan tests' environment per test, 1-based arrays from
// lists, seeded random records, statistics and models made directly or
// from stream text, and work done in another environment as another
// process would do it. Include in exactly one source file of a test
// binary (it brings the model tests' stream helpers and test field).
#ifndef QELAX_LS_TESTKIT_H
#define QELAX_LS_TESTKIT_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_lscholeskimodel.h"
#include "qelax_lsdata.h"
#include "qelax_lsresults.h"
#include "qelax_modeltest.h"
#include "qelax_scan_testkit.h"

// One record of the statistics: field values (the target last) and the
// case and inverse-variance weights.
struct QELAXLSTestRecord {
  std::vector<double> x;
  double w;
  double v;
};

// Seeded records over n fields: mostly positive weights, some records with
// a zero or negative weight, half of them with v = 1.
inline std::vector<QELAXLSTestRecord> qelaxLSTestRecords(uint32_t seed, int32_t count,
                                                         int32_t n) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  std::uniform_real_distribution<double> weight(0.1, 3.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<QELAXLSTestRecord> out;
  for (int32_t r = 0; r < count; ++r) {
    QELAXLSTestRecord rec;
    for (int32_t i = 0; i < n; ++i) rec.x.push_back(value(gen));
    // A target that depends on the fields (plus noise), so that fits have
    // something to find.
    double y = 0.1 * rec.x.back();
    for (int32_t i = 0; i + 1 < n; ++i) y += (i % 2 == 0 ? 0.5 : -1.0) * rec.x[size_t(i)];
    rec.x.back() = y;
    const double u = unit(gen);
    rec.w = u < 0.08 ? 0.0 : (u < 0.12 ? -1.0 : weight(gen));
    rec.v = unit(gen) < 0.5 ? 1.0 : weight(gen);
    out.push_back(rec);
  }
  return out;
}

class QELAXLSTest : public QELAXScanEnvTest {
 protected:
  QELAXArray<double> dense(const std::vector<double>& v) {
    QELAXArray<double> a;
    a.setSize(int32_t(v.size()), env);
    for (size_t i = 0; i < v.size(); ++i) a[int32_t(i + 1)] = v[i];
    return a;
  }
  QELAXArray<int32_t> ints(const std::vector<int32_t>& v) {
    QELAXArray<int32_t> a;
    a.setSize(int32_t(v.size()), env);
    for (size_t i = 0; i < v.size(); ++i) a[int32_t(i + 1)] = v[i];
    return a;
  }
  static std::vector<double> values(const QELAXArray<double>& a) {
    return std::vector<double>(a.begin(), a.end());
  }

  // New statistics for n fields in the given environment.
  QELAXObjPtr<QELAXLSData> newData(int32_t n, QELAXEnv*& e) {
    QELAXObjPtr<QELAXLSData> d;
    QELAX_NEW_OBJECT(QELAXLSData, d, e);
    d->initialize(n, e);
    return d;
  }
  QELAXObjPtr<QELAXLSData> newData(int32_t n) { return newData(n, env); }

  // Feeds records [first, last) to d.
  void feed(QELAXLSData& d, const std::vector<QELAXLSTestRecord>& recs, size_t first, size_t last,
            QELAXEnv*& e) {
    QELAXArray<double> x;
    x.setSize(d.getNumFields(), e);
    for (size_t r = first; r < last && r < recs.size(); ++r) {
      for (size_t i = 0; i < recs[r].x.size(); ++i) x[int32_t(i + 1)] = recs[r].x[i];
      d.update(x, recs[r].w, recs[r].v);
    }
    x.deleteMemory(e);
  }
  void feed(QELAXLSData& d, const std::vector<QELAXLSTestRecord>& recs) {
    feed(d, recs, 0, recs.size(), env);
  }

  // Statistics as a stream would bring them (the text form), for figures
  // that no sequence of records gives.
  static std::string lsDataText(double n, double sw, double sw2, double w, double l,
                                const std::vector<double>& mean, const std::vector<double>& cov) {
    std::ostringstream t;
    t.precision(17);
    t << "BeginObjectType QELAXLSData\n"
      << "ivNumDataPoints " << n << "\nivSumCaseWeights " << sw << "\nivSumCaseWeights2 " << sw2
      << "\nivSumCaseXInvVarWeights " << w << "\nivSumCaseXLogInvVarWeights " << l
      << "\nivDataMean\nBeginArraySize -" << mean.size();
    for (double m : mean) t << ' ' << m;
    t << "\nEndArray\nivDataCov\nBeginArraySize -" << cov.size();
    for (double c : cov) t << ' ' << c;
    t << "\nEndArray\nEndObject\n";
    return t.str();
  }
  QELAXObjPtr<QELAXLSData> lsDataFromText(const std::string& text) {
    QELAXObjPtr<QELAXLSData> d;
    qelaxReadForm(QELAXTestForm::kAscii, text, d, nullptr);
    return d;
  }

  // A Cholesky model with the given figures (through an allocation holder).
  QELAXObjPtr<QELAXLSModel> newModel(int32_t rank, double variance = 1.0, double base = 0.0) {
    QELAXOwnPtr<QELAXLSCholeskiModel> site(env, __FILE__, __LINE__, "");
    QELAXObjPtr<QELAXLSModel> m;
    m.reset(site.adoptNew(new (std::nothrow) QELAXLSCholeskiModel(
                              rank, variance, base + 1, base + 2, base + 3, base + 4, base + 5,
                              base + 6, base + 7, base + 8))
                .release());
    return m;
  }

  // A Cholesky model of the given rank whose fields are the permutation's
  // first entries, over n fields (coefficient of field f = f / 10).
  QELAXObjPtr<QELAXLSModel> filledModel(int32_t rank, const std::vector<int32_t>& perm,
                                        double intercept) {
    QELAXObjPtr<QELAXLSModel> m = newModel(rank, 4.0, rank * 10.0);
    std::vector<double> coef;
    for (size_t f = 1; f <= perm.size(); ++f) coef.push_back(double(f) / 10.0);
    QELAXArray<double> c = dense(coef);
    QELAXArray<int32_t> p = ints(perm);
    static_cast<QELAXLSCholeskiModel&>(*m).setCoefficients(intercept, c, p, env);
    c.deleteMemory(env);
    p.deleteMemory(env);
    return m;
  }

  // Runs f in another active environment, as another process would, then
  // makes the test's environment current again.
  void asProcess(QELAXEnv& other, const std::function<void(QELAXEnv*&)>& f) {
    QELAXEnv::activate(&other);
    QELAXEnv* e = &other;
    f(e);
    QELAXEnv::deactivate(&other);
    QELAXEnv::activate(ivEnv);
  }
};

// |a - b| within tol relative to the larger magnitude (and to 1).
inline bool qelaxNear(double a, double b, double tol) {
  const double scale = std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) <= tol * scale;
}

#endif
