// Conversion of a double to an unsigned 64-bit number by truncation with
// wrap-around, defined for every input.
//
// Line numbers, row keys and node numbers arrive as doubles in the input
// rows; the dataset, the simple-algorithm model and the network algorithms
// all turn them into unsigned 64-bit numbers by the same rule: truncate
// toward zero and reduce modulo 2^64 (so -1 gives 2^64 - 1); a value that
// is not finite gives 0. The common case takes one conversion, so the rule
// costs nothing on a per-row path.
//
// Where a value must be a node number, a weight or a number at all, the
// input dataset checks it first (qelaxIsNodeNumber, qelaxHasInt64WholePart,
// qelaxIsFiniteValue; the value rules that the algorithm data objects
// declare), so that no value is wrapped or truncated silently.
#ifndef QELAX_NUMCONV_H
#define QELAX_NUMCONV_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

inline uint64_t qelaxWrapToUInt64(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 18446744073709551616.0;
  // Within the signed 64-bit range the conversion truncates and the unsigned
  // cast wraps negative values; NaN fails the test.
  if (value >= -kTwo63 && value < kTwo63) {
    return static_cast<uint64_t>(static_cast<int64_t>(value));
  }
  if (!std::isfinite(value)) return 0;
  // |value| >= 2^63 is an integer already: reduce it modulo 2^64 exactly.
  double r = std::fmod(value, kTwo64);
  if (r < 0.0) r += kTwo64;
  if (r >= kTwo64) return 0;
  return static_cast<uint64_t>(r);
}

// Rules for the values of an input column, checked as the rows are read:
// any value; a node number (a whole number from 0 to 2^64 - 1, not the
// missing-value mark); a number whose integer part fits a signed 64-bit
// integer (a weight summed into 64-bit degrees); a finite number other than
// the missing-value mark (a missing value reaches the algorithm as 0, where
// it could pass for a real 0).
enum QELAXValueRule {
  qelaxAnyValue = 0,
  qelaxNodeValue = 1,
  qelaxWholePartValue = 2,
  qelaxFiniteValue = 3
};

inline bool qelaxIsNodeNumber(double value) {
  // NaN fails the range test. Every double from 2^52 on is whole; below it
  // the signed conversion (one instruction, unlike the unsigned one) is
  // exact for whole numbers only.
  if (!(value >= 0.0 && value < 18446744073709551616.0)) return false;
  if (value >= 4503599627370496.0) return true;
  return static_cast<double>(static_cast<int64_t>(value)) == value;
}

inline bool qelaxHasInt64WholePart(double value) {
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

// The integer part of a value as a signed 64-bit integer; beyond the range
// the nearest bound, NaN 0.
inline int64_t qelaxInt64WholePart(double value) {
  if (qelaxHasInt64WholePart(value)) return static_cast<int64_t>(value);
  if (std::isnan(value)) return 0;
  return value < 0.0 ? INT64_MIN : INT64_MAX;
}

// The mark of a missing value in the input rows.
constexpr double qelaxMissingValueMark = -99999.0;

inline bool qelaxIsFiniteValue(double value) {
  return std::isfinite(value) && value != qelaxMissingValueMark;
}

// A value of an input row as messages name it: the shortest text that
// reads back as the value ("nan" and "inf" included).
inline std::string qelaxShortestNumberText(double value) {
  char buffer[64];
  const std::to_chars_result done = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, done.ptr);
}

#endif
