// Inputs for tests that run the whole program (the control driver with the
// test-only algorithm, qelax_testalgorithm.h): a small network input file
// with its column file, and parameter files.
//
// The input has 40 rows of five columns: caller (LineNumber, row i gives
// i / 4 + 1), callee (Explanatory, (7 i) mod 13), kind (Categorical
// Explanatory, i mod 3), weight (Explanatory, i mod 5 + 0.5) and label
// (Target, i mod 2). The expected sums are computed from the same
// formulas.
#ifndef QELAX_RUNTEST_H
#define QELAX_RUNTEST_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct QELAXRunTestRow {
  double caller;
  double callee;
  double kind;
  double weight;
  double label;
};

inline std::vector<QELAXRunTestRow> qelaxRunTestRows() {
  std::vector<QELAXRunTestRow> rows;
  for (int i = 0; i < 40; ++i) {
    rows.push_back({double(i / 4 + 1), double((7 * i) % 13), double(i % 3), (i % 5) + 0.5,
                    double(i % 2)});
  }
  return rows;
}

// The column file of the test input; lineNumber false declares the caller
// column an ordinary explanatory one.
inline std::string qelaxRunTestColumns(bool lineNumber = true) {
  return std::string("caller Numeric ") + (lineNumber ? "LineNumber" : "Explanatory") +
         "\ncallee Numeric Explanatory\nkind Categorical Explanatory\n"
         "weight Numeric Explanatory\nlabel Numeric Target\n";
}

// Writes rows [first, last) as 8-byte little-endian doubles to path.
inline void qelaxWriteRunTestRows(const std::string& path, size_t first, size_t last) {
  const std::vector<QELAXRunTestRow> rows = qelaxRunTestRows();
  std::ofstream out(path, std::ios::binary);
  for (size_t i = first; i < last && i < rows.size(); ++i) {
    const double cells[5] = {rows[i].caller, rows[i].callee, rows[i].kind, rows[i].weight,
                             rows[i].label};
    out.write(reinterpret_cast<const char*>(cells), sizeof(cells));
  }
}

// The input file and its column file under path.
inline void qelaxWriteRunTestInput(const std::string& path, bool lineNumber = true) {
  qelaxWriteRunTestRows(path, 0, qelaxRunTestRows().size());
  std::ofstream(path + ".info") << qelaxRunTestColumns(lineNumber);
}

// A parameter file: the algorithm name and further child elements of
// NUVInput, given as ready XML text.
inline void qelaxWriteRunTestParams(const std::string& path, const std::string& algorithm,
                                    const std::string& more) {
  std::ofstream(path) << "<NUVInput>\n<AlgorithmName>" << algorithm << "</AlgorithmName>\n"
                      << more << "</NUVInput>\n";
}

// A parameter file of a DIF run that trains the control's test model
// (TestModel, qelax_testmodelseam.h), validates it on the validation file
// and dumps the evaluation to the evaluation file; more as above.
inline void qelaxWriteTestModelParams(const std::string& path, const std::string& model,
                                      const std::string& validation,
                                      const std::string& evaluation,
                                      const std::string& more = "") {
  qelaxWriteRunTestParams(path, "DIF",
                          "<TestModel>" + model + "</TestModel>\n<ValidationFile>" + validation +
                              "</ValidationFile>\n<TestEvaluationFile>" + evaluation +
                              "</TestEvaluationFile>\n" + more);
}

inline std::string qelaxReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#endif
