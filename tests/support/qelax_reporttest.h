// Reading what a whole-program run leaves: the final log line every
// process prints, the report lines of its standard output by their framing,
// an element of the report's XML text, the numbers of a leaf, and the
// comparison of figures as a report prints them. Users: the control's
// end-to-end tests (tests/main) and the algorithms' whole-program tests.
// The names are short, as the tests use them often: a test file takes
// them with using-declarations.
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

// The report lines of a run's standard output, each from its kind word
// ("Log;|", "Warning;|", "Error;|" at the start of a line) to its end word
// and line feed, in order. A line that starts another report line before
// the end word of the open one, or an end word that never comes, is a
// broken frame: fault then names the first one (empty when there is none).
inline std::vector<std::string> records(const std::string& text, std::string& fault) {
  static const char* const kinds[][2] = {
      {"Log;|", ";|LogEnd\n"}, {"Warning;|", ";|WarningEnd\n"}, {"Error;|", ";|ErrorEnd\n"}};
  auto kindAt = [&](size_t at) -> int {
    for (int k = 0; k < 3; ++k) {
      if (text.compare(at, std::string(kinds[k][0]).size(), kinds[k][0]) == 0) return k;
    }
    return -1;
  };
  std::vector<std::string> found;
  fault.clear();
  size_t at = 0;
  while (at < text.size()) {
    const int kind = kindAt(at);
    size_t next = text.find('\n', at);
    next = next == std::string::npos ? text.size() : next + 1;
    if (kind < 0) {
      at = next;
      continue;
    }
    const size_t end = text.find(kinds[kind][1], at);
    size_t line = next;
    while (line < text.size() && (end == std::string::npos || line <= end) && kindAt(line) < 0) {
      const size_t lineEnd = text.find('\n', line);
      line = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
    }
    if (end == std::string::npos || line <= end) {
      if (fault.empty()) fault = "broken report line at byte " + std::to_string(at) + ": " +
                                 text.substr(at, 200);
      at = next;
      continue;
    }
    const size_t stop = end + std::string(kinds[kind][1]).size();
    found.push_back(text.substr(at, stop - at));
    at = stop;
  }
  return found;
}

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
