// The test-data writer: column files and binary data files for the input
// dataset, written by the tests, the test drivers, the netgen tool
// (tests/tools/qelax_netgen.cpp), the demo and the benchmarks.
//
// A data set is "<name>.info" (one line per column: name, type, purpose)
// and either one data file "<name>" or part files "<name>.0", "<name>.1",
// ...: rows of 8-byte native (little-endian) doubles, -99999 for a missing
// value; sparse data are records of four doubles (header: 0, key, 0, n;
// n entries: 0, 0, column, value; target: 0, 0, -1, value; the target's
// third value is not read, and -1 keeps it from looking like a header).
//
// Three sources:
//   - QELAXNetSpec filled by hand or parsed from a text description
//     (qelaxParseNetText; the format is documented there and in --help);
//   - qelaxWriteNetwork: a seeded power-law caller/callee/weight network,
//     rows sorted by caller (caller: LineNumber, callee and weight:
//     Explanatory), streamed to disk, millions of rows in seconds;
//   - qelaxWriteSparseNetwork: the same network as sparse rows, one per
//     caller (key = caller, one entry per callee column slot);
//   - qelaxWriteNodeRowNetwork: the same network as node rows, the input of
//     the kernel data: every node's friends (its neighbours at either end
//     of a link) as a header (node, 0, n), entries (node, j, friend_j) with
//     the friends ascending, and a closing row (node, n + 1, empty marker);
//     or, with options.regular = k, a random k-regular network instead (every
//     node has exactly k friends, so nearly all kernel values tie).
// Everything is header-only so that test programs need no extra library.
#ifndef QELAX_NETGEN_H
#define QELAX_NETGEN_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct QELAXNetColumn {
  std::string name;
  std::string type;     // "Numeric" or "Categorical" (written as given)
  std::string purpose;  // "Explanatory", "Target" or "LineNumber"
};

struct QELAXNetSpec {
  std::vector<QELAXNetColumn> columns;
  // Column-file lines written verbatim after the columns (malformed files).
  std::vector<std::string> rawInfoLines;
  // The column file's last line ends without a line break.
  bool infoWithoutFinalBreak = false;
  // No column file at all.
  bool noInfo = false;
  // The data: dense rows, or sparse records of four values, row after row.
  std::vector<double> values;
  bool sparse = false;
  // Values per row (dense; 0: the number of columns). Sparse: always 4.
  int32_t valuesPerRow = 0;
  // Empty: one data file. Else rows (dense) or records (sparse) per part
  // file; the counts must add up to all rows.
  std::vector<int64_t> partRows;
  // Bytes of garbage appended to the (last) data file: sizes that are not
  // whole rows.
  int64_t extraBytes = 0;
};

// One sparse row as records.
inline void qelaxAppendSparseRow(std::vector<double>& records, double key,
                                 const std::vector<std::pair<int32_t, double>>& entries,
                                 double target) {
  const double header[4] = {0.0, key, 0.0, double(entries.size())};
  records.insert(records.end(), header, header + 4);
  for (const auto& e : entries) {
    const double entry[4] = {0.0, 0.0, double(e.first), e.second};
    records.insert(records.end(), entry, entry + 4);
  }
  // The target record's third value is not read; -1 there keeps a reader
  // that looks for the first header of its block from taking it for one.
  const double last[4] = {0.0, 0.0, -1.0, target};
  records.insert(records.end(), last, last + 4);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

inline bool qelaxWriteColumnFile(const std::string& name, const std::vector<QELAXNetColumn>& columns,
                                 const std::vector<std::string>& rawLines, bool withoutFinalBreak,
                                 std::string& error) {
  std::string text;
  for (const QELAXNetColumn& c : columns) text += c.name + " " + c.type + " " + c.purpose + "\n";
  for (const std::string& line : rawLines) text += line + "\n";
  if (withoutFinalBreak && !text.empty() && text.back() == '\n') text.pop_back();
  const std::string path = name + ".info";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return (std::fclose(out) == 0) && ok ? true : (error = "cannot write " + path, false);
}

// A file of doubles written through a large buffer.
class QELAXNetFileWriter {
 public:
  QELAXNetFileWriter() : ivFile(nullptr) { ivBuffer.reserve(kBufferValues); }
  ~QELAXNetFileWriter() { close(); }
  QELAXNetFileWriter(const QELAXNetFileWriter&) = delete;
  QELAXNetFileWriter& operator=(const QELAXNetFileWriter&) = delete;

  bool open(const std::string& path, std::string& error) {
    close();
    ivPath = path;
    ivFile = std::fopen(path.c_str(), "wb");
    if (ivFile == nullptr) error = "cannot write " + path + ": " + std::strerror(errno);
    return ivFile != nullptr;
  }
  void put(double v) {
    ivBuffer.push_back(v);
    if (ivBuffer.size() >= kBufferValues) flush();
  }
  void put(const double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) put(v[i]);
  }
  void putBytes(int64_t n) {
    flush();
    for (int64_t i = 0; i < n && ivFile != nullptr; ++i) ivFailed |= std::fputc(0x5A, ivFile) == EOF;
  }
  bool close(std::string* error = nullptr) {
    if (ivFile == nullptr) return !ivFailed;
    flush();
    ivFailed |= std::fclose(ivFile) != 0;
    ivFile = nullptr;
    if (ivFailed && error != nullptr) *error = "cannot write " + ivPath;
    const bool ok = !ivFailed;
    ivFailed = false;
    return ok;
  }

 private:
  static constexpr size_t kBufferValues = 1 << 16;
  void flush() {
    if (ivFile != nullptr && !ivBuffer.empty()) {
      ivFailed |= std::fwrite(ivBuffer.data(), sizeof(double), ivBuffer.size(), ivFile) !=
                  ivBuffer.size();
    }
    ivBuffer.clear();
  }
  FILE* ivFile;
  std::string ivPath;
  std::vector<double> ivBuffer;
  bool ivFailed = false;
};

// Splits rows into count nearly equal parts (the first ones one larger).
inline std::vector<int64_t> qelaxEvenParts(int64_t rows, int32_t count) {
  std::vector<int64_t> parts;
  for (int32_t i = 0; i < count; ++i) {
    parts.push_back(rows / count + (i < rows % count ? 1 : 0));
  }
  return parts;
}

inline bool qelaxWriteNetSpec(const std::string& name, const QELAXNetSpec& spec,
                              std::string& error) {
  if (!spec.noInfo &&
      !qelaxWriteColumnFile(name, spec.columns, spec.rawInfoLines, spec.infoWithoutFinalBreak,
                            error)) {
    return false;
  }
  const int64_t perRow =
      spec.sparse ? 4 : (spec.valuesPerRow > 0 ? spec.valuesPerRow : int64_t(spec.columns.size()));
  if (perRow <= 0) {
    error = "no columns, so no row size";
    return false;
  }
  if (int64_t(spec.values.size()) % perRow != 0) {
    error = "the values do not fill whole rows of " + std::to_string(perRow);
    return false;
  }
  const int64_t rows = int64_t(spec.values.size()) / perRow;
  std::vector<int64_t> parts = spec.partRows;
  const bool partitioned = !parts.empty();
  if (!partitioned) parts.push_back(rows);
  int64_t sum = 0;
  for (int64_t p : parts) {
    if (p < 0) {
      error = "a part cannot hold a negative number of rows";
      return false;
    }
    sum += p;
  }
  if (sum != rows) {
    error = "the parts hold " + std::to_string(sum) + " rows, the data " + std::to_string(rows);
    return false;
  }
  QELAXNetFileWriter writer;
  const double* next = spec.values.data();
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string path = partitioned ? name + "." + std::to_string(i) : name;
    if (!writer.open(path, error)) return false;
    writer.put(next, size_t(parts[i] * perRow));
    next += parts[i] * perRow;
    if (i + 1 == parts.size()) writer.putBytes(spec.extraBytes);
    if (!writer.close(&error)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The text description
// ---------------------------------------------------------------------------

// One statement per line; '#' starts a comment; words are separated by
// blanks. Values are numbers as strtod reads them, or NA for -99999.
//   column NAME TYPE PURPOSE    a column (written "NAME TYPE PURPOSE")
//   info TEXT...                a raw column-file line (the rest of the line)
//   info-no-final-break         the column file's last line has no break
//   no-info                     write no column file
//   row V1 V2 ...               a dense row (as many values as columns,
//                               unless "width" says otherwise)
//   width N                     values per dense row
//   sparse KEY TARGET C:V ...   a sparse row: header, entries, target
//   record A B C D              one raw 4-value sparse record
//   parts N1 N2 ...             rows (dense) or records (sparse) per part
//   extra-bytes N               garbage bytes after the data
inline bool qelaxParseNetText(const std::string& text, QELAXNetSpec& spec, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  auto number = [&](const std::string& word, double& v) {
    if (word == "NA") {
      v = -99999.0;
      return true;
    }
    char* end = nullptr;
    v = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0') {
      error = "line " + std::to_string(lineNumber) + ": not a number: " + word;
      return false;
    }
    return true;
  };
  auto integer = [&](const std::string& word, int64_t& v) {
    char* end = nullptr;
    v = std::strtoll(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0') {
      error = "line " + std::to_string(lineNumber) + ": not a whole number: " + word;
      return false;
    }
    return true;
  };
  bool sawDense = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    const size_t hash = line.find('#');
    const std::string body = line.substr(0, hash);
    std::istringstream words(body);
    std::string keyword;
    if (!(words >> keyword)) continue;
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    if (keyword == "column") {
      if (args.size() != 3) {
        error = "line " + std::to_string(lineNumber) + ": column NAME TYPE PURPOSE";
        return false;
      }
      spec.columns.push_back({args[0], args[1], args[2]});
    } else if (keyword == "info") {
      const size_t at = body.find("info");
      std::string rest = body.substr(at + 4);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      spec.rawInfoLines.push_back(rest);
    } else if (keyword == "info-no-final-break") {
      spec.infoWithoutFinalBreak = true;
    } else if (keyword == "no-info") {
      spec.noInfo = true;
    } else if (keyword == "width") {
      int64_t n = 0;
      if (args.size() != 1 || !integer(args[0], n) || n <= 0 || n > 1000000) {
        if (error.empty()) error = "line " + std::to_string(lineNumber) + ": width N";
        return false;
      }
      spec.valuesPerRow = int32_t(n);
    } else if (keyword == "row") {
      sawDense = true;
      const size_t width =
          spec.valuesPerRow > 0 ? size_t(spec.valuesPerRow) : spec.columns.size();
      if (args.size() != width) {
        error = "line " + std::to_string(lineNumber) + ": a row needs " + std::to_string(width) +
                " values";
        return false;
      }
      for (const std::string& w : args) {
        double v = 0;
        if (!number(w, v)) return false;
        spec.values.push_back(v);
      }
    } else if (keyword == "sparse") {
      spec.sparse = true;
      double key = 0, target = 0;
      if (args.size() < 2 || !number(args[0], key) || !number(args[1], target)) {
        if (error.empty()) error = "line " + std::to_string(lineNumber) + ": sparse KEY TARGET C:V ...";
        return false;
      }
      std::vector<std::pair<int32_t, double>> entries;
      for (size_t i = 2; i < args.size(); ++i) {
        const size_t colon = args[i].find(':');
        int64_t c = 0;
        double v = 0;
        if (colon == std::string::npos || !integer(args[i].substr(0, colon), c) ||
            !number(args[i].substr(colon + 1), v)) {
          if (error.empty()) error = "line " + std::to_string(lineNumber) + ": entry C:V";
          return false;
        }
        entries.push_back({int32_t(c), v});
      }
      qelaxAppendSparseRow(spec.values, key, entries, target);
    } else if (keyword == "record") {
      spec.sparse = true;
      if (args.size() != 4) {
        error = "line " + std::to_string(lineNumber) + ": record A B C D";
        return false;
      }
      for (const std::string& w : args) {
        double v = 0;
        if (!number(w, v)) return false;
        spec.values.push_back(v);
      }
    } else if (keyword == "parts") {
      spec.partRows.clear();
      for (const std::string& w : args) {
        int64_t n = 0;
        if (!integer(w, n) || n < 0) {
          if (error.empty()) error = "line " + std::to_string(lineNumber) + ": parts N ...";
          return false;
        }
        spec.partRows.push_back(n);
      }
      if (spec.partRows.empty()) {
        error = "line " + std::to_string(lineNumber) + ": parts needs at least one count";
        return false;
      }
    } else if (keyword == "extra-bytes") {
      int64_t n = 0;
      if (args.size() != 1 || !integer(args[0], n) || n < 0 || n > (int64_t(1) << 20)) {
        if (error.empty()) error = "line " + std::to_string(lineNumber) + ": extra-bytes N";
        return false;
      }
      spec.extraBytes = n;
    } else {
      error = "line " + std::to_string(lineNumber) + ": unknown statement " + keyword;
      return false;
    }
  }
  if (sawDense && spec.sparse) {
    error = "a description holds dense rows or sparse records, not both";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The power-law network
// ---------------------------------------------------------------------------

struct QELAXNetworkOptions {
  int64_t rows = 1000;        // links (dense rows)
  int64_t nodes = 100;        // node ids 1 .. nodes
  double exponent = 1.0;      // node popularity ~ rank^-exponent
  uint64_t seed = 1;
  int32_t parts = 0;          // 0: one data file; else that many part files
  bool categoricalCallee = false;  // callee column "Categorical"
  int32_t regular = 0;        // node rows: a random network of this degree (rows unused)
};

class QELAXNetRandom {
 public:
  explicit QELAXNetRandom(uint64_t seed) : ivState(seed) {}
  uint64_t next() {
    uint64_t z = (ivState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [0, n).
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }

 private:
  uint64_t ivState;
};

// Draws node indexes 0 .. n-1 with weights (rank + 1)^-exponent, the ranks
// shuffled over the ids so that hubs are spread over the id range. Walker's
// alias table: two table reads per draw.
class QELAXPowerLaw {
 public:
  QELAXPowerLaw(int64_t n, double exponent, QELAXNetRandom& random)
      : ivProbability(size_t(n)), ivAlias(size_t(n)) {
    std::vector<double> weight(static_cast<size_t>(n));
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) sum += weight[size_t(i)] = std::pow(double(i + 1), -exponent);
    std::vector<int64_t> idOfRank(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) idOfRank[size_t(i)] = i;
    for (int64_t i = n - 1; i > 0; --i) {
      std::swap(idOfRank[size_t(i)], idOfRank[size_t(random.below(uint64_t(i + 1)))]);
    }
    // Scaled weights per id; then the alias table.
    std::vector<double> scaled(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      scaled[size_t(idOfRank[size_t(i)])] = weight[size_t(i)] * double(n) / sum;
    }
    std::vector<int64_t> small, large;
    for (int64_t i = 0; i < n; ++i) (scaled[size_t(i)] < 1.0 ? small : large).push_back(i);
    while (!small.empty() && !large.empty()) {
      const int64_t s = small.back(), l = large.back();
      small.pop_back();
      ivProbability[size_t(s)] = scaled[size_t(s)];
      ivAlias[size_t(s)] = l;
      scaled[size_t(l)] -= 1.0 - scaled[size_t(s)];
      if (scaled[size_t(l)] < 1.0) {
        large.pop_back();
        small.push_back(l);
      }
    }
    for (int64_t i : large) ivProbability[size_t(i)] = 1.0, ivAlias[size_t(i)] = i;
    for (int64_t i : small) ivProbability[size_t(i)] = 1.0, ivAlias[size_t(i)] = i;
  }
  int64_t draw(QELAXNetRandom& random) const {
    const uint64_t bits = random.next();
    const size_t i = size_t((bits >> 11) % ivProbability.size());
    const double u = double(bits & 0x7FF) * (1.0 / 2048.0) + random.uniform() * (1.0 / 2048.0);
    return u < ivProbability[i] ? int64_t(i) : ivAlias[i];
  }

 private:
  std::vector<double> ivProbability;
  std::vector<int64_t> ivAlias;
};

inline std::vector<QELAXNetColumn> qelaxNetworkColumns(bool categoricalCallee) {
  return {{"caller", "Numeric", "LineNumber"},
          {"callee", categoricalCallee ? "Categorical" : "Numeric", "Explanatory"},
          {"weight", "Numeric", "Explanatory"}};
}

// Out-degrees per caller index: rows links whose callers follow the power
// law. Both writers share them, so the dense and the sparse form of one
// seed describe the same callers.
inline std::vector<int64_t> qelaxNetworkDegrees(const QELAXNetworkOptions& o,
                                                QELAXNetRandom& random) {
  std::vector<int64_t> degree(size_t(o.nodes), 0);
  QELAXPowerLaw callers(o.nodes, o.exponent, random);
  for (int64_t i = 0; i < o.rows; ++i) ++degree[size_t(callers.draw(random))];
  return degree;
}

inline bool qelaxCheckNetworkOptions(const QELAXNetworkOptions& o, std::string& error) {
  if (o.rows < 0 || o.nodes < 2 || o.nodes > (int64_t(1) << 31) - 1 || !(o.exponent >= 0.0) ||
      o.parts < 0) {
    error = "rows >= 0, 2 <= nodes < 2^31, exponent >= 0 and parts >= 0 are needed";
    return false;
  }
  if (o.regular < 0 || (o.regular > 0 && (o.regular >= o.nodes || (o.nodes * o.regular) % 2 != 0))) {
    error = "a regular network needs a degree below the nodes, with nodes x degree even";
    return false;
  }
  return true;
}

// Dense: rows (caller, callee, weight), all links of one caller together,
// callers ascending; callees follow the same power law (no self-links);
// weights are whole call counts 1, 2, ... with a geometric tail.
inline bool qelaxWriteNetwork(const std::string& name, const QELAXNetworkOptions& o,
                              std::string& error) {
  if (!qelaxCheckNetworkOptions(o, error)) return false;
  if (!qelaxWriteColumnFile(name, qelaxNetworkColumns(o.categoricalCallee), {}, false, error)) {
    return false;
  }
  QELAXNetRandom random(o.seed);
  const std::vector<int64_t> degree = qelaxNetworkDegrees(o, random);
  QELAXPowerLaw callees(o.nodes, o.exponent, random);
  const std::vector<int64_t> parts =
      o.parts > 0 ? qelaxEvenParts(o.rows, o.parts) : std::vector<int64_t>{o.rows};
  QELAXNetFileWriter writer;
  size_t part = 0;
  int64_t leftInPart = 0;
  auto nextFile = [&]() {
    const std::string path = o.parts > 0 ? name + "." + std::to_string(part) : name;
    if (!writer.close(&error) || !writer.open(path, error)) return false;
    leftInPart = parts[part];
    ++part;
    return true;
  };
  if (!nextFile()) return false;
  for (int64_t caller = 0; caller < o.nodes; ++caller) {
    for (int64_t k = 0; k < degree[size_t(caller)]; ++k) {
      while (leftInPart == 0 && part < parts.size()) {
        if (!nextFile()) return false;
      }
      int64_t callee = callees.draw(random);
      if (callee == caller) callee = (callee + 1) % o.nodes;
      double weight = 1.0;
      while (random.uniform() < 0.5 && weight < 1000.0) weight += 1.0;
      const double row[3] = {double(caller + 1), double(callee + 1), weight};
      writer.put(row, 3);
      --leftInPart;
    }
  }
  // Empty trailing parts (more parts than rows).
  while (part < parts.size()) {
    if (!nextFile()) return false;
  }
  return writer.close(&error);
}

// Sparse: one row per caller with links (key = caller id), one entry per
// link alternating between the callee column (1) and the weight column
// (2), and the caller's out-degree as the target. Columns: caller
// (LineNumber), callee, weight (Explanatory), degree (Target).
inline bool qelaxWriteSparseNetwork(const std::string& name, const QELAXNetworkOptions& o,
                                    std::string& error) {
  if (!qelaxCheckNetworkOptions(o, error)) return false;
  std::vector<QELAXNetColumn> columns = qelaxNetworkColumns(o.categoricalCallee);
  columns.push_back({"degree", "Numeric", "Target"});
  if (!qelaxWriteColumnFile(name, columns, {}, false, error)) return false;
  QELAXNetRandom random(o.seed);
  const std::vector<int64_t> degree = qelaxNetworkDegrees(o, random);
  QELAXPowerLaw callees(o.nodes, o.exponent, random);
  // Records per row are known up front, so the parts split between rows.
  int64_t records = 0;
  for (int64_t d : degree) records += d > 0 ? 2 * d + 2 : 0;
  const std::vector<int64_t> target =
      o.parts > 0 ? qelaxEvenParts(records, o.parts) : std::vector<int64_t>{records};
  QELAXNetFileWriter writer;
  size_t part = 0;
  int64_t written = 0, limit = 0;
  auto nextFile = [&]() {
    const std::string path = o.parts > 0 ? name + "." + std::to_string(part) : name;
    if (!writer.close(&error) || !writer.open(path, error)) return false;
    limit += target[part];
    ++part;
    return true;
  };
  if (!nextFile()) return false;
  for (int64_t caller = 0; caller < o.nodes; ++caller) {
    const int64_t d = degree[size_t(caller)];
    if (d == 0) continue;
    while (written >= limit && part < target.size()) {
      if (!nextFile()) return false;
    }
    const double header[4] = {0.0, double(caller + 1), 0.0, double(2 * d)};
    writer.put(header, 4);
    for (int64_t k = 0; k < d; ++k) {
      int64_t callee = callees.draw(random);
      if (callee == caller) callee = (callee + 1) % o.nodes;
      double weight = 1.0;
      while (random.uniform() < 0.5 && weight < 1000.0) weight += 1.0;
      const double e1[4] = {0.0, 0.0, 1.0, double(callee + 1)};
      const double e2[4] = {0.0, 0.0, 2.0, weight};
      writer.put(e1, 4);
      writer.put(e2, 4);
    }
    const double last[4] = {0.0, 0.0, -1.0, double(d)};
    writer.put(last, 4);
    written += 2 * d + 2;
  }
  while (part < target.size()) {
    if (!nextFile()) return false;
  }
  return writer.close(&error);
}

// The links of the power-law network in the order qelaxWriteNetwork writes
// them: f(caller, callee, weight) per link, ids from 1.
template <class F>
inline void qelaxForEachNetworkLink(const QELAXNetworkOptions& o, F f) {
  QELAXNetRandom random(o.seed);
  const std::vector<int64_t> degree = qelaxNetworkDegrees(o, random);
  QELAXPowerLaw callees(o.nodes, o.exponent, random);
  for (int64_t caller = 0; caller < o.nodes; ++caller) {
    for (int64_t k = 0; k < degree[size_t(caller)]; ++k) {
      int64_t callee = callees.draw(random);
      if (callee == caller) callee = (callee + 1) % o.nodes;
      double weight = 1.0;
      while (random.uniform() < 0.5 && weight < 1000.0) weight += 1.0;
      f(caller + 1, callee + 1, weight);
    }
  }
}

// The friends of a random k-regular network of nodes 1 .. n (k < n, n x k
// even): the k-fold copies of every node shuffled and paired, then every
// self-link and repeated link exchanged with a random other link (u-v and
// x-y become u-x and v-y) while that makes no new one. Entry i belongs to
// node i + 1, ascending.
inline std::vector<std::vector<int64_t>> qelaxRegularFriends(int64_t n, int32_t k,
                                                             uint64_t seed) {
  QELAXNetRandom random(seed);
  const size_t links = size_t(n) * size_t(k) / 2;
  std::vector<int64_t> ends(2 * links);
  for (size_t s = 0; s < ends.size(); ++s) ends[s] = int64_t(s / size_t(k));
  for (size_t s = ends.size() - 1; s > 0; --s) std::swap(ends[s], ends[random.below(s + 1)]);
  auto key = [n](int64_t a, int64_t b) {
    return a < b ? uint64_t(a) * uint64_t(n) + uint64_t(b) : uint64_t(b) * uint64_t(n) + uint64_t(a);
  };
  std::unordered_map<uint64_t, int32_t> count;
  count.reserve(links);
  std::vector<size_t> bad;
  for (size_t e = 0; e < links; ++e) {
    const int64_t a = ends[2 * e], b = ends[2 * e + 1];
    if (a == b || ++count[key(a, b)] > 1) bad.push_back(e);
  }
  auto good = [&](size_t e) {
    const int64_t a = ends[2 * e], b = ends[2 * e + 1];
    return a != b && count[key(a, b)] == 1;
  };
  while (!bad.empty()) {
    const size_t e = bad.back();
    const size_t f = size_t(random.below(links));
    if (f == e || !good(f)) continue;
    const int64_t u = ends[2 * e], v = ends[2 * e + 1];
    int64_t x = ends[2 * f], y = ends[2 * f + 1];
    if (random.next() & 1) std::swap(x, y);
    if (u == x || v == y || key(u, x) == key(v, y)) continue;
    const auto ux = count.find(key(u, x)), vy = count.find(key(v, y));
    if ((ux != count.end() && ux->second > 0) || (vy != count.end() && vy->second > 0)) continue;
    if (u != v) --count[key(u, v)];
    --count[key(x, y)];
    ++count[key(u, x)];
    ++count[key(v, y)];
    ends[2 * e + 1] = x;
    ends[2 * f] = v;
    ends[2 * f + 1] = y;
    bad.pop_back();
  }
  std::vector<std::vector<int64_t>> friends(static_cast<size_t>(n));
  for (size_t e = 0; e < links; ++e) {
    friends[size_t(ends[2 * e])].push_back(ends[2 * e + 1] + 1);
    friends[size_t(ends[2 * e + 1])].push_back(ends[2 * e] + 1);
  }
  for (std::vector<int64_t>& list : friends) std::sort(list.begin(), list.end());
  return friends;
}

// Every node's friends: the distinct nodes at the other end of its links
// (either direction), ascending; entry i belongs to node i + 1. With
// o.regular, those of the random regular network of that degree.
inline std::vector<std::vector<int64_t>> qelaxNetworkFriends(const QELAXNetworkOptions& o) {
  if (o.regular > 0) return qelaxRegularFriends(o.nodes, o.regular, o.seed);
  std::vector<std::vector<int64_t>> friends(size_t(o.nodes));
  qelaxForEachNetworkLink(o, [&](int64_t caller, int64_t callee, double) {
    friends[size_t(caller - 1)].push_back(callee);
    friends[size_t(callee - 1)].push_back(caller);
  });
  for (std::vector<int64_t>& list : friends) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return friends;
}

// The columns of node rows: node (LineNumber), index and value
// (Explanatory).
inline std::vector<QELAXNetColumn> qelaxNodeRowColumns() {
  return {{"node", "Numeric", "LineNumber"},
          {"index", "Numeric", "Explanatory"},
          {"value", "Numeric", "Explanatory"}};
}

// Rows of the given columns, as they are, to one data file and its column
// file.
inline bool qelaxWriteRows(const std::string& name, const std::vector<QELAXNetColumn>& columns,
                           const std::vector<double>& values, std::string& error) {
  QELAXNetSpec spec;
  spec.columns = columns;
  spec.values = values;
  return qelaxWriteNetSpec(name, spec, error);
}

// Node rows, nodes ascending, nodes without friends left out, in the
// columns of qelaxNodeRowColumns. The closing row's value is the kernel's
// empty marker (the kernel data stores it with the rows). One data file
// (no parts).
inline bool qelaxWriteNodeRowNetwork(const std::string& name, const QELAXNetworkOptions& o,
                                     std::string& error, double emptyMarker = 0.0) {
  if (!qelaxCheckNetworkOptions(o, error)) return false;
  if (o.parts > 0) {
    error = "node rows are written to one data file";
    return false;
  }
  if (!qelaxWriteColumnFile(name, qelaxNodeRowColumns(), {}, false, error)) return false;
  const std::vector<std::vector<int64_t>> friends = qelaxNetworkFriends(o);
  QELAXNetFileWriter writer;
  if (!writer.open(name, error)) return false;
  for (size_t i = 0; i < friends.size(); ++i) {
    const std::vector<int64_t>& list = friends[i];
    if (list.empty()) continue;
    const double node = double(i + 1);
    const double n = double(list.size());
    const double header[3] = {node, 0.0, n};
    writer.put(header, 3);
    for (size_t j = 0; j < list.size(); ++j) {
      const double entry[3] = {node, double(j + 1), double(list[j])};
      writer.put(entry, 3);
    }
    const double closing[3] = {node, n + 1.0, emptyMarker};
    writer.put(closing, 3);
  }
  return writer.close(&error);
}

#endif
