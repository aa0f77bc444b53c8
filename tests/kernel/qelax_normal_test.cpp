// Tests of the normal-distribution numerics: the coefficient tables
// regenerated from their rules (erf derivatives through Hermite
// polynomials; the power series of erfinv from w' = (sqrt(pi)/2) e^(w^2)),
// the published check coefficients, accuracy against the C library's erf
// on every interval, and the edge values of the four functions.
#include "qelax_normal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

typedef long double Real;
typedef QELAXNormalTables T;

const Real kPi = 4 * std::atan(Real(1));
const double kInvSqrt2 = 0.7071067811865476;

// Taylor coefficients of erf about m: c_0 = erf(m), c_k = erf^(k)(m) / k!
// with erf^(k)(m) = (2/sqrt(pi)) (-1)^(k-1) H_(k-1)(m) exp(-m^2).
void erfCoefficients(double m, Real* c, int degree) {
  const Real x = m;
  Real h[16];
  h[0] = 1;
  h[1] = 2 * x;
  for (int n = 1; n + 1 < degree; ++n) h[n + 1] = 2 * x * h[n] - 2 * n * h[n - 1];
  const Real base = 2 / std::sqrt(kPi) * std::exp(-x * x);
  c[0] = std::erf(x);
  Real factorial = 1;
  for (int k = 1; k <= degree; ++k) {
    factorial *= k;
    const Real sign = (k - 1) % 2 == 0 ? 1 : -1;
    c[k] = sign * h[k - 1] * base / factorial;
  }
}

// erfinv(m) by Newton's method on erfc (accurate near 1).
Real erfInverse(double m) {
  const Real q = 1 - Real(m);
  Real w = 0.5;
  for (int it = 0; it < 200; ++it) {
    const Real next = w + (std::erfc(w) - q) / (2 / std::sqrt(kPi) * std::exp(-w * w));
    if (next == w) break;
    w = next;
  }
  return w;
}

// Taylor coefficients of erfinv about m: the power series of the solution
// of w' = K exp(w^2), K = sqrt(pi)/2, through (m, erfinv(m)): with
// u = w^2 and E = exp(u), E' = u' E gives E's coefficients from u's, and
// c_(k+1) = K e_k / (k + 1).
void erfInvCoefficients(double m, Real* c, int degree) {
  const Real K = std::sqrt(kPi) / 2;
  Real u[16], e[16];
  c[0] = erfInverse(m);
  for (int k = 0; k < degree; ++k) {
    for (int j = 0; j <= k; ++j) {
      u[j] = 0;
      for (int i = 0; i <= j; ++i) u[j] += c[i] * c[j - i];
    }
    e[0] = std::exp(u[0]);
    for (int j = 1; j <= k; ++j) {
      Real s = 0;
      for (int i = 1; i <= j; ++i) s += i * u[i] * e[j - i];
      e[j] = s / j;
    }
    c[k + 1] = K * e[k] / (k + 1);
  }
}

// Within a few units in the last place.
::testing::AssertionResult closeUlps(double table, Real regenerated) {
  const Real diff = std::fabs(Real(table) - regenerated);
  if (diff <= 4e-16L * std::fabs(regenerated)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << table << " vs " << double(regenerated);
}

TEST(NormalNumericsTables, RegeneratedFromTheirRules) {
  for (int i = 0; i < T::cvNumErfIntervals; ++i) {
    Real c[T::cvErfDegree + 1];
    erfCoefficients(T::cvErfCentre[i], c, T::cvErfDegree);
    for (int k = 0; k <= T::cvErfDegree; ++k)
      EXPECT_TRUE(closeUlps(T::cvErfCoeffs[i][k], c[k])) << "erf interval " << i << " c" << k;
  }
  for (int i = 0; i < T::cvNumErfInvIntervals; ++i) {
    Real c[T::cvErfInvDegree + 1];
    erfInvCoefficients(T::cvErfInvCentre[i], c, T::cvErfInvDegree);
    for (int k = 0; k <= T::cvErfInvDegree; ++k) {
      EXPECT_TRUE(closeUlps(T::cvErfInvCoeffs[i][k], c[k])) << "erfinv interval " << i << " c" << k;
      EXPECT_GT(T::cvErfInvCoeffs[i][k], 0.0);
    }
  }
}

TEST(NormalNumericsTables, CheckCoefficients) {
  struct Check {
    const double* table;
    double want;
  };
  const Check checks[] = {
      // erf: c_0 and c_1 of every interval, c_5 and c_6 of the first and third.
      {&T::cvErfCoeffs[0][0], 0.2710197331585085},   {&T::cvErfCoeffs[0][1], 1.062640913650969},
      {&T::cvErfCoeffs[1][0], 0.7079289200957377},   {&T::cvErfCoeffs[1][1], 0.6477549858644003},
      {&T::cvErfCoeffs[2][0], 0.952285119762649},    {&T::cvErfCoeffs[2][1], 0.1589417076772779},
      {&T::cvErfCoeffs[3][0], 0.995322265018953},    {&T::cvErfCoeffs[3][1], 0.02066698535409205},
      {&T::cvErfCoeffs[4][0], 0.999865667260059},    {&T::cvErfCoeffs[4][1], 0.0007699247598551424},
      {&T::cvErfCoeffs[5][0], 0.999999644137007},    {&T::cvErfCoeffs[5][1], 2.654596844716583e-06},
      {&T::cvErfCoeffs[0][5], 0.0812605758118085},   {&T::cvErfCoeffs[0][6], -0.03996012086111686},
      {&T::cvErfCoeffs[2][5], -0.02730406615618731}, {&T::cvErfCoeffs[2][6], 0.02184042729459114},
      // erfinv: first and last interval.
      {&T::cvErfInvCoeffs[0][0], 0.1883100404985632},
      {&T::cvErfInvCoeffs[0][1], 0.918216969304805},
      {&T::cvErfInvCoeffs[0][7], 0.2301887195925715},
      {&T::cvErfInvCoeffs[13][0], 3.01573320140275},
      {&T::cvErfInvCoeffs[13][7], 1.579881916709695e31},
  };
  // The published values carry 15 or 16 digits; the last erfinv
  // coefficient, 1.6e31, grows so fast with its centre's erfinv that a
  // rounding of a few units in 1e-14 separates the two.
  for (const Check& c : checks) EXPECT_NEAR(*c.table / c.want, 1.0, 1e-13) << c.want;
}

// ---------------------------------------------------------------------------
// The functions
// ---------------------------------------------------------------------------

TEST(NormalNumerics, CentralProbabilityFollowsErfOnEveryInterval) {
  double lo = 0.0;
  double worst = 0.0;
  for (int i = 0; i < T::cvNumErfIntervals; ++i) {
    const double hi = T::cvErfUpper[i];
    for (int s = 0; s <= 400; ++s) {
      // t in [lo, hi), x = t sqrt 2; also the last double below hi.
      double t = s < 400 ? lo + (hi - lo) * s / 400.0 : std::nextafter(hi, 0.0);
      if (t == 0.0) continue;
      const double x = t * std::sqrt(2.0);
      const double err = std::fabs(normalCentralProbability(x) - std::erf(x / std::sqrt(2.0)));
      worst = std::fmax(worst, err);
      EXPECT_LT(err, 1e-6) << "interval " << i << " t " << t;
    }
    lo = hi;
  }
  EXPECT_GT(worst, 0.0);
  // Hence no jump above 2e-6 where the interval changes.
  for (int i = 0; i + 1 < T::cvNumErfIntervals; ++i) {
    const double t = T::cvErfUpper[i];
    const double below = normalCentralProbability(std::nextafter(t, 0.0) / kInvSqrt2);
    const double at = normalCentralProbability(t / kInvSqrt2);
    EXPECT_LT(std::fabs(at - below), 2e-6) << "border " << t;
  }
}

TEST(NormalNumerics, CentralProbabilityEdges) {
  EXPECT_EQ(normalCentralProbability(0.0), 0.0);
  EXPECT_EQ(normalCentralProbability(-0.0), 0.0);
  EXPECT_FALSE(std::signbit(normalCentralProbability(-0.0)));
  EXPECT_NEAR(normalCentralProbability(1.959963984540054), 0.95, 1e-6);
  EXPECT_NEAR(normalCentralProbability(1.0), 0.6826894921370859, 1e-6);
  for (double x : {0.3, 1.2, 2.5, 4.0, 5.5}) {
    EXPECT_EQ(normalCentralProbability(-x), normalCentralProbability(x)) << x;
  }
  for (double x : {5.79827560572969, 6.0, 40.0, 1e300, HUGE_VAL}) {
    EXPECT_EQ(normalCentralProbability(x), 1.0) << x;
    EXPECT_EQ(normalCentralProbability(-x), 1.0) << x;
  }
  EXPECT_LT(normalCentralProbability(5.79827560572968), 1.0);
  EXPECT_TRUE(std::isnan(normalCentralProbability(NAN)));
}

TEST(NormalNumerics, CentralQuantile) {
  EXPECT_NEAR(normalCentralQuantile(0.95), 1.959964, 1e-6);
  EXPECT_EQ(normalCentralQuantile(-0.95), normalCentralQuantile(0.95));
  EXPECT_EQ(normalCentralQuantile(0.0), 0.0);
  // Still computed at the upper end (sqrt 2 erfinv(0.99999) = 4.41717...,
  // the polynomial at its interval's end 4.41700).
  EXPECT_NEAR(normalCentralQuantile(0.99999), 4.417173413469, 2e-4);
  EXPECT_EQ(normalCentralQuantile(0.999991), -1.0);
  EXPECT_EQ(normalCentralQuantile(-0.999991), -1.0);
  EXPECT_EQ(normalCentralQuantile(2.0), -1.0);
  EXPECT_TRUE(std::isnan(normalCentralQuantile(NAN)));
  // The inverse of the central probability across every interval, as
  // closely as polynomials of degree 7 over these intervals allow (the
  // worst case, 4.1e-6, lies at the ends of the third interval).
  double lo = 0.0;
  for (int i = 0; i < T::cvNumErfInvIntervals; ++i) {
    const double hi = T::cvErfInvUpper[i];
    for (int s = 1; s <= 50; ++s) {
      const double p = lo + (hi - lo) * s / 50.0;
      if (p > 0.99999) continue;
      const double z = normalCentralQuantile(p);
      EXPECT_NEAR(std::erf(z / std::sqrt(2.0)), p, 5e-6) << "interval " << i << " p " << p;
    }
    lo = hi;
  }
}

TEST(NormalNumerics, HalfWidthAndIntervalProbability) {
  EXPECT_EQ(normalHalfWidth(2.0, 0.5), 2.0 * normalCentralQuantile(0.5));
  EXPECT_EQ(normalHalfWidth(2.0, -0.1), -1.0);
  EXPECT_EQ(normalHalfWidth(2.0, 0.999991), -1.0);
  EXPECT_EQ(normalHalfWidth(3.0, 0.0), 0.0);

  EXPECT_NEAR(normalIntervalProbability(0, 1, -1, 1), 0.6827, 1e-4);
  EXPECT_NEAR(normalIntervalProbability(10, 2, 8, 12), 0.6827, 1e-4);
  // With the mean at hi the upper half adds nothing.
  EXPECT_EQ(normalIntervalProbability(0, 1, -1, 0), 0.5 * normalCentralProbability(1.0));
  // An interval wholly above (or below) the mean: the difference of halves.
  EXPECT_EQ(normalIntervalProbability(0, 1, 1, 2),
            0.5 * normalCentralProbability(2.0) - 0.5 * normalCentralProbability(1.0));
  EXPECT_NEAR(normalIntervalProbability(0, 1, -2, -1), normalIntervalProbability(0, 1, 1, 2),
              1e-15);
  EXPECT_EQ(normalIntervalProbability(0, 1, 0.5, 0.5), 0.0);
  EXPECT_EQ(normalIntervalProbability(0, 1, -HUGE_VAL, HUGE_VAL), 1.0);
  EXPECT_EQ(normalIntervalProbability(0, 0, -1, 1), -1.0);
  EXPECT_EQ(normalIntervalProbability(0, -1, -1, 1), -1.0);
  EXPECT_EQ(normalIntervalProbability(0, 1, 1, -1), -1.0);
}

}  // namespace
