// The normal-distribution numerics: interval look-up and Horner
// evaluation of the Taylor polynomials of erf and erfinv.
#include "qelax_normal.h"

// Taylor coefficients c_k = f^(k)(m) / k! about each interval's centre m:
// for erf, c_0 = erf(m) and c_k = (2/sqrt(pi)) (-1)^(k-1) H_(k-1)(m)
// exp(-m^2) / k! with the physicists' Hermite polynomials H; for erfinv,
// c_0 = erfinv(m) and the power series of the solution of
// w' = (sqrt(pi)/2) exp(w^2) through (m, c_0). Computed in extended
// precision and rounded to the nearest double; the tests regenerate them.

const double QELAXNormalTables::cvErfUpper[cvNumErfIntervals] = {0.5, 0.99, 1.7, 2.32, 3.08, 4.1};
// Row i of the bounds, centres and coefficients describes one interval; moving a centre or a bound
// means recomputing or rechecking that row's coefficients.
const double QELAXNormalTables::cvErfCentre[cvNumErfIntervals] = {0.245, 0.745, 1.4, 2, 2.7, 3.6};
const double QELAXNormalTables::cvErfCoeffs[cvNumErfIntervals][cvErfDegree + 1] = {
    {0.27101973315850847, 1.0626409136509691, -0.26034702384448744, -0.3116902906557234,
     0.12496440188682192, 0.081260575811808483, -0.039960120861116874},
    {0.70792892009573771, 0.64775498586440028, -0.4825774644689782, 0.023761812064792415,
     0.15200787982885758, -0.052426891808437279, -0.027516089821933428},
    {0.95228511976264885, 0.15894170767727792, -0.22251839074818908, 0.15470326213921715,
     -0.034119486581388969, -0.027304066156187322, 0.021840427294591142},
    {0.99532226501895271, 0.020666985354092053, -0.041333970708184106, 0.048222965826214791,
     -0.034444975590153422, 0.0130890907242583, 0.00045926634120204562},
    {0.99986566726005943, 0.00076992475985514252, -0.0020787968516088849, 0.003485192746277612,
     -0.0040120779236051483, 0.003287486333610277, -0.0018888502539545432},
    {0.99999964413700704, 2.6545968447165847e-06, -9.5565486409797047e-06, 2.2050851123445764e-05,
     -3.6506015808542476e-05, 4.5953407427267439e-05, -4.5409151363776268e-05},
};

// The bounds must ascend, since the search takes the first one above q. The intervals shrink from
// 0.415 to 0.00002 in width because the slope of erfinv grows without limit towards 1.
const double QELAXNormalTables::cvErfInvUpper[cvNumErfInvIntervals] = {
    0.415, 0.665, 0.83, 0.92, 0.964, 0.9841, 0.99315,
    0.9971, 0.99879, 0.9995, 0.9998, 0.999922, 0.99997, 0.99999};
const double QELAXNormalTables::cvErfInvCentre[cvNumErfInvIntervals] = {
    0.21, 0.54, 0.74, 0.876, 0.9427, 0.9744, 0.9888,
    0.9952, 0.99798, 0.99916, 0.999655, 0.999864, 0.999947, 0.99998};
// High-order coefficients are huge but are multiplied by high powers of a tiny distance: in the
// last row that distance is at most about 0.00001. Used outside its interval, a row gives useless
// values.
const double QELAXNormalTables::cvErfInvCoeffs[cvNumErfInvIntervals][cvErfInvDegree + 1] = {
    {0.18831004049856329, 0.91821696930480501, 0.15876841380131759, 0.294659849826725,
     0.16566502410931797, 0.22590834030483814, 0.18901013300318961, 0.23018871959257151},
    {0.52244361731717892, 1.1643524500780382, 0.70828549919079498, 1.1006521174469781,
     1.6444603532894686, 2.8008284222718141, 4.928373142172684, 9.0063188382331916},
    {0.79647880561170736, 1.6712907801998129, 2.2247348520945938, 5.5046911691807212,
     15.134107372223232, 45.202069687552616, 141.51813837236881, 457.85685665777959},
    {1.0876708437181992, 2.8928599840555562, 9.1023245193768112, 46.256803032716796,
     269.10183220703237, 1689.6466597938036, 11121.220585752077, 75596.448684137911},
    {1.3442208562674391, 5.3986421745226858, 39.177770299966724, 431.5308186000704,
     5458.6405156816299, 74394.756884147078, 1062105.2605738402, 15652344.363138318},
    {1.5784224612051461, 10.70418973025053, 180.8551370074957, 4483.0677991938828,
     127431.96040682748, 3897823.2597360876, 124807857.28164864, 4123497540.7267771},
    {1.7935028207188215, 22.1064656766894, 876.47734009922931, 49935.220587451156,
     3255301.9567003287, 228116834.38384858, 16724356642.50762, 1264707061463.2905},
    {1.9941528877631765, 47.269416565770513, 4455.7307105547625, 595216.978642895,
     90797160.032243252, 14875242858.595869, 2548419915754.688, 450189162904994.69},
    {2.1830337413614123, 104.04818178870043, 23633.575968298657, 7533005.0953778578,
     2737149756.3327451, 1067333204668.7502, 435050411630203.5, 1.8280400967637235e+17},
    {2.3612178371048471, 233.82370561998727, 129096.10317905057, 99294765.129691735,
     86937682244.356934, 81637800847329.969, 80105882231640000, 8.1012336219301413e+19},
    {2.5306877365090577, 535.71279223759041, 726277.50755039684, 1364088076.1544204,
     2912941280874.3906, 6668008723205570, 1.5945026805397551e+19, 3.9290645817402073e+22},
    {2.6978470756052841, 1283.8216923452505, 4446586.5259097451, 21239991118.861748,
     115234707115322.2, 6.6986915697062464e+17, 4.0667879572913961e+21, 2.5437738485249158e+25},
    {2.8581169539380706, 3127.6909159702209, 27959387.527484227, 343448870891.72443,
     4787632934130996, 7.1480829129821315e+19, 1.1143442468123125e+24, 1.7895963098123716e+28},
    {3.01573320140275, 7894.0493233252228, 187928474.56746641, 6129162442845.7041,
     2.2667675096275379e+17, 8.9758593157806277e+21, 3.7104248828279254e+26,
     1.5798819167096403e+31},
};

namespace {

// 1 / sqrt 2 and sqrt 2 as the polynomials were fitted with.
constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kSqrt2 = 1.414213562373095;
// From this t on the probability is taken as exactly 1 (erf(4.1) is within
// 7e-9 of it).
constexpr double kErfOne = 4.1;
// Quantiles are offered up to this probability only.
constexpr double kMaxProbability = 0.99999;

// The array reference carries the length, so a table row that does not match the degree fails to
// compile.
template <int degree>
inline double horner(const double (&c)[degree + 1], double d) {
  double r = c[degree];
  // Works from the highest coefficient down. For c = {1, 2, 3} and d = 2, r goes 3, then 3 * 2 + 2
  // = 8, then 8 * 2 + 1 = 17, which is 1 + 2 * 2 + 3 * 4.
  for (int k = degree - 1; k >= 0; --k) r = r * d + c[k];
  return r;
}

}  // namespace

double normalCentralProbability(double x) {
  typedef QELAXNormalTables T;
  // Folds negative x onto the positive side, as the tables cover t >= 0 only. For x = 1, t is
  // about 0.7071, which lies in the second interval (centre 0.745), and the result is about
  // 0.6827.
  const double t = x < 0.0 ? x * -kInvSqrt2 : x * kInvSqrt2;
  // Answered directly because the polynomial about 0.245 only approximates 0 at this end.
  if (t == 0.0) return 0.0;
  // This bound equals the last upper end, so every number that passes it finds an interval in the
  // loop.
  if (t >= kErfOne) return 1.0;
  for (int i = 0; i < T::cvNumErfIntervals; ++i) {
    // Upper ends are exclusive: t = 0.5 is evaluated with the second row.
    if (t < T::cvErfUpper[i]) {
      return horner<T::cvErfDegree>(T::cvErfCoeffs[i], t - T::cvErfCentre[i]);
    }
  }
  return t;  // not a number
}

double normalCentralQuantile(double p) {
  typedef QELAXNormalTables T;
  // The sign of p is dropped, so p and -p have the same quantile; normalHalfWidth rejects negative
  // p itself.
  const double q = p < 0.0 ? p * -1.0 : p;
  if (q == 0.0) return 0.0;
  if (q > kMaxProbability) return -1.0;
  // Not a number fails both comparisons above and is handed back before the interval search.
  if (q != q) return q;
  // The search stops at the last row without testing its upper end, which is how q = 0.99999
  // itself is still served. For q = 0.6827 it stops at index 2 (centre 0.74), and the result is
  // about 1.0.
  int i = 0;
  while (i < T::cvNumErfInvIntervals - 1 && !(q < T::cvErfInvUpper[i])) ++i;
  return kSqrt2 * horner<T::cvErfInvDegree>(T::cvErfInvCoeffs[i], q - T::cvErfInvCentre[i]);
}

double normalHalfWidth(double sigma, double p) {
  // The upper limit is tested here as well, so that the error value -1 is never scaled by sigma;
  // with sigma = 2 it would come out as -2.
  if (p < 0.0 || p > kMaxProbability) return -1.0;
  return normalCentralQuantile(p) * sigma;
}

double normalIntervalProbability(double mean, double sigma, double lo, double hi) {
  if (sigma <= 0.0 || lo > hi) return -1.0;
  // Each side contributes half of a central probability, the mass between the mean and that bound,
  // and gets a minus sign when the bound lies on the far side of the mean.
  double e = 0.5 * normalCentralProbability((mean - lo) / sigma);
  if (!(mean > lo)) e = -e;
  double f = 0.5 * normalCentralProbability((hi - mean) / sigma);
  if (!(hi > mean)) f = -f;
  // For mean 0, sigma 1, lo 1 and hi 2, e is about -0.3413 and f about 0.4772, so the result is
  // about 0.1359. With lo = hi the halves cancel to 0.
  return f + e;
}
