// Normal-distribution numerics: central probabilities and quantiles of the
// normal distribution from piecewise Taylor polynomials of the error
// function and of its inverse.
//
// The functions use plain double arithmetic only and need nothing else of
// the framework. Invalid arguments are answered with -1, not reported.
// The polynomial coefficients (qelax_normal.cpp) are the Taylor
// coefficients of erf (through Hermite polynomials) and of erfinv (from
// the differential equation w' = (sqrt(pi)/2) exp(w^2)) about each
// interval's centre; the tests regenerate them from those rules.
#ifndef QELAX_NORMAL_H
#define QELAX_NORMAL_H

// P(|Z| <= |x|) for a standard normal Z, that is erf(|x| / sqrt 2), in
// [0, 1]; exactly 0 for x = 0 and exactly 1 from |x| / sqrt 2 >= 4.1.
double normalCentralProbability(double x);

// The z >= 0 with P(|Z| <= z) = |p|, that is sqrt 2 erfinv(|p|); -1 when
// |p| > 0.99999.
double normalCentralQuantile(double p);

// sigma times normalCentralQuantile(p): the half-width of the central
// interval holding probability p of a normal distribution with standard
// deviation sigma; -1 when p < 0 or p > 0.99999.
double normalHalfWidth(double sigma, double p);

// The probability that a normal variable of that mean and standard
// deviation falls between lo and hi; -1 when sigma <= 0 or lo > hi.
double normalIntervalProbability(double mean, double sigma, double lo, double hi);

// The coefficient tables, c_0 first, for the tests that regenerate them.
// erf: 6 intervals of t = |x| / sqrt 2, degree 6; erfinv: 14 intervals of
// q = |p|, degree 7.
struct QELAXNormalTables {
  static constexpr int cvNumErfIntervals = 6;
  static constexpr int cvErfDegree = 6;
  static constexpr int cvNumErfInvIntervals = 14;
  static constexpr int cvErfInvDegree = 7;
  // Upper ends (exclusive) and centres of the erf intervals; the first
  // starts at 0.
  static const double cvErfUpper[cvNumErfIntervals];
  static const double cvErfCentre[cvNumErfIntervals];
  static const double cvErfCoeffs[cvNumErfIntervals][cvErfDegree + 1];
  // Upper ends (exclusive, the last inclusive) and centres of the erfinv
  // intervals; the first starts above 0.
  static const double cvErfInvUpper[cvNumErfInvIntervals];
  static const double cvErfInvCentre[cvNumErfInvIntervals];
  static const double cvErfInvCoeffs[cvNumErfInvIntervals][cvErfInvDegree + 1];
};

#endif
