// Reading what a whole-program run leaves: the final log line every
// process prints, an element of the report's XML text, the numbers of a
// leaf, and the comparison of figures as a report prints them. Users: the
// control's end-to-end tests (tests/main). The names are short, as the
// tests use them often: a test file takes them with using-declarations.
#ifndef QELAX_REPORTTEST_H
#define QELAX_REPORTTEST_H

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qelax_report_test {

// The last line of every process of a successful run.
const char kFinalLine[] = "Log;|0;|nuvexec Terminated Successfully;|LogEnd\n";

// The text between the first <name> and the first </name> after it; empty
// when there is none.
inline std::string element(const std::string& text, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t from = text.find(open);
  const size_t to = text.find("</" + name + ">", from);
  if (from == std::string::npos || to == std::string::npos) return std::string();
  return text.substr(from + open.size(), to - from - open.size());
}

// The blank-separated numbers of a leaf's text.
inline std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> out;
  double x = 0.0;
  while (in >> x) out.push_back(x);
  return out;
}

// Equal up to the last of the six digits a report prints.
inline void expectSamePrinted(const std::vector<double>& a, const std::vector<double>& b,
                              const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i], b[i], 2e-5 * std::fmax(1.0, std::fabs(b[i]))) << what << " " << i;
  }
}

}  // namespace qelax_report_test

#endif
