// Test driver of the binary input dataset, run as whole jobs under mpiexec
// (CTest) and as single processes by the dataset tests.
//
//   examples DIR   rank 0 writes the example data sets into DIR; every rank
//                  gets the master's data point through a real scan-request
//                  style broadcast (binary object stream), reads its share
//                  under every scan type and checks rows and values; prints
//                  "FAIL ..." lines on a mismatch, "PASS examples rank <r>"
//                  otherwise
//   dump NAME TYPE [--rate R] [--parts] [--passes K] [--rule COLUMN:RULE:ROLE]...
//                  reads NAME under one scan type and prints every record
//                  as "rank R pass P answer A: v1 v2 ... [idx i j ...]";
//                  the failure paths of bad input end the job from here;
//                  --rule gives a column a value rule (1 node number, 2
//                  64-bit integer part) with its role
//   time NAME [TYPE]
//                  one timed pass of rank 0 over NAME (rows per second)
#define MPICH_SKIP_MPICXX 1
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_binaryindataset.h"
#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_dataset_testkit.h"
#include "qelax_env.h"
#include "qelax_pcontrol.h"
#include "qelax_netgen.h"
#include "qelax_objrw.h"

namespace {

int gFailures = 0;

void check(bool ok, const std::string& what, int32_t rank) {
  if (!ok) {
    ++gFailures;
    std::cout << "FAIL rank " << rank << ": " << what << std::endl;
  }
}

std::string listText(const std::vector<int64_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
  return s + "]";
}

// The master's data point on every rank: rank 0 fills it by initializing a
// dataset; the others read it from the bytes rank 0 broadcasts, as a
// worker reads the data point of a scan request.
void shareDataPoint(QELAXPControl& pc, const std::string& name, bool parts,
                    QELAXObjPtr<QELAXDataPoint>& point, BlockReader& reader) {
  QELAXEnv* env = nullptr;
  QELAX_NEW_OBJECT(QELAXDataPoint, point, env);
  std::stringstream stream;
  if (pc.isMaster()) {
    QELAXBinaryInputDataset master;
    master.setBlockReader(&reader);
    master.setPartitionedFiles(parts);
    master.initialize(name.c_str(), point, 0, pc.size, env);
    QELStreamBlobWriter blob(stream);
    QELAXBinObjWriter writer(0, blob);
    qelaxWrite(writer, point, env);
  }
  pc.broadcastStream(stream);
  if (!pc.isMaster()) {
    stream.seekg(0);
    QELStreamBlobReader blob(stream);
    QELAXBinObjReader objReader(blob);
    qelaxRead(objReader, point, env);
  }
}

struct Opened {
  BlockReader reader;
  QELAXObjPtr<QELAXDataPoint> point;
  QELAXBinaryInputDataset dataset;
};

void openDataset(QELAXPControl& pc, const std::string& name, bool parts, Opened& o) {
  QELAXEnv* env = nullptr;
  shareDataPoint(pc, name, parts, o.point, o.reader);
  o.reader.reset();
  o.dataset.setBlockReader(&o.reader);
  o.dataset.setPartitionedFiles(parts);
  o.dataset.initialize(name.c_str(), o.point, pc.rank, pc.size, env);
}

void writeSpec(const std::string& name, const QELAXNetSpec& spec) {
  std::string error;
  if (!qelaxWriteNetSpec(name, spec, error)) {
    std::cout << "FAIL writing " << name << ": " << error << std::endl;
    ++gFailures;
  }
}

std::vector<double> readDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> v(bytes.size() / 8);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 8);
  return v;
}

// Every dense type over one data set: the rows of this rank, and each
// delivered row's values equal to the file's.
void checkDenseTypes(QELAXPControl& pc, const std::string& name, bool parts,
                     const std::vector<double>& values, int32_t columns, int32_t lineColumn) {
  Opened o;
  openDataset(pc, name, parts, o);
  const int64_t n = int64_t(values.size()) / columns;
  std::vector<uint64_t> lines;
  for (int64_t i = 0; i < n && lineColumn >= 0; ++i) {
    lines.push_back(QELAXBinaryInputDataset::lineNumberOf(values[size_t(i * columns + lineColumn)]));
  }
  std::vector<int32_t> types = {0, 1, 2, 3, 4, 6};
  if (lineColumn >= 0) {
    types.push_back(5);
    types.push_back(7);
  }
  for (int32_t type : types) {
    // Two passes each: restarting gives the same rows again.
    for (int pass = 0; pass < 2; ++pass) {
      const std::vector<QELAXDeliveredRow> got = qelaxReadPass(o.dataset, o.point, type, 1.0);
      const std::vector<int64_t> expected =
          type == 3 ? std::vector<int64_t>{} : qelaxExpectedRows(type, n, pc.size, pc.rank, lines);
      const std::string what = name + (parts ? " (parts)" : "") + " type " +
                               std::to_string(type) + " pass " + std::to_string(pass);
      check(qelaxAnswers(got) == expected,
            what + ": rows " + listText(qelaxAnswers(got)) + " expected " + listText(expected),
            pc.rank);
      for (const QELAXDeliveredRow& row : got) {
        for (int32_t c = 0; c < columns && row.answer < n; ++c) {
          const double v = values[size_t(row.answer * columns + c)];
          check(row.numbers[size_t(c)] == v,
                what + ": row " + std::to_string(row.answer) + " column " + std::to_string(c) +
                    " value " + std::to_string(row.numbers[size_t(c)]) + " expected " +
                    std::to_string(v),
                pc.rank);
        }
      }
    }
  }
  // A sample: rows rise strictly and stay in the data.
  const std::vector<QELAXDeliveredRow> sample = qelaxReadPass(o.dataset, o.point, 4, 0.5);
  int64_t previous = -1;
  for (const QELAXDeliveredRow& row : sample) {
    check(row.answer > previous && row.answer < n, name + " type 4 rate 0.5 row order", pc.rank);
    previous = row.answer;
  }
}

void runExamples(QELAXPControl& pc, const std::string& dir) {
  const std::string ten = dir + "/ten";
  const std::string lines = dir + "/lines";
  const std::string groups = dir + "/groups";
  const std::string sparse = dir + "/sparse";
  const std::string net = dir + "/net";
  const std::string sparseNet = dir + "/sparsenet";
  std::vector<double> tenValues;
  for (int i = 0; i < 10; ++i) {
    tenValues.insert(tenValues.end(), {double(i), 10.0 + i, i == 4 ? -99999.0 : 0.5 * i});
  }
  const std::vector<double> lineValues = {7, 0.5, 7, 1.5, 8, 2.5, 9, 3.5};
  const std::vector<double> groupValues = {1, 10, 1, 11, 2, 12, 2, 13, 3, 14, 3, 15, 4, 16};
  if (pc.isMaster()) {
    QELAXNetSpec s;
    s.columns = {{"id", "Numeric", "Explanatory"},
                 {"b", "Numeric", "Target"},
                 {"c", "Numeric", "Explanatory"}};
    s.values = tenValues;
    writeSpec(ten, s);
    s.partRows = {4, 0, 6};  // an empty part in the middle
    writeSpec(ten + "p", s);

    QELAXNetSpec l;
    l.columns = {{"line", "Numeric", "LineNumber"}, {"v", "Numeric", "Explanatory"}};
    l.values = lineValues;
    writeSpec(lines, l);
    l.values = groupValues;
    writeSpec(groups, l);

    QELAXNetSpec sp;
    sp.columns = {{"key", "Numeric", "LineNumber"},
                  {"x1", "Numeric", "Explanatory"},
                  {"x2", "Numeric", "Explanatory"},
                  {"target", "Numeric", "Target"}};
    sp.sparse = true;
    sp.values = {0, 5, 0, 2, 0, 0, 1, 3.5, 0, 0, 2, -99999.0, 0, 0, 0, 1.0};
    writeSpec(sparse, sp);

    QELAXNetworkOptions o;
    o.rows = 12011;  // 288264 bytes: two blocks, a row crossing the first end
    o.nodes = 500;
    o.seed = 11;
    std::string error;
    if (!qelaxWriteNetwork(net, o, error)) check(false, error, 0);
    o.parts = 3;
    if (!qelaxWriteNetwork(net + "p", o, error)) check(false, error, 0);
    o.parts = 0;
    o.rows = 20000;
    if (!qelaxWriteSparseNetwork(sparseNet, o, error)) check(false, error, 0);
    o.parts = 3;
    if (!qelaxWriteSparseNetwork(sparseNet + "p", o, error)) check(false, error, 0);
  }
  MPI_Barrier(MPI_COMM_WORLD);

  checkDenseTypes(pc, ten, false, tenValues, 3, -1);
  checkDenseTypes(pc, ten + "p", true, tenValues, 3, -1);
  checkDenseTypes(pc, lines, false, lineValues, 2, 0);
  checkDenseTypes(pc, groups, false, groupValues, 2, 0);
  const std::vector<double> netValues = readDoubles(net);
  checkDenseTypes(pc, net, false, netValues, 3, 0);
  checkDenseTypes(pc, net + "p", true, netValues, 3, 0);

  // The sparse example: one row, key 5, read by the rank that holds
  // record 0 (rank 0), in both passes.
  {
    Opened o;
    openDataset(pc, sparse, false, o);
    for (int pass = 0; pass < 2; ++pass) {
      const std::vector<QELAXDeliveredRow> got = qelaxReadPass(o.dataset, o.point, 8);
      if (pc.rank != 0) {
        check(got.empty(), "sparse example: rank other than 0 read a row", pc.rank);
        continue;
      }
      check(got.size() == 1, "sparse example: one row expected", pc.rank);
      if (got.size() != 1) continue;
      const QELAXDeliveredRow& row = got[0];
      check(row.answer == 5, "sparse example: key 5", pc.rank);
      check(row.numbers[0] == 5.0, "sparse example: line-number field 5", pc.rank);
      check(row.numbers[1] == 3.5, "sparse example: column 1 3.5", pc.rank);
      check(row.missing[2], "sparse example: column 2 missing", pc.rank);
      check(row.numbers[3] == 1.0, "sparse example: target 1.0", pc.rank);
      check(row.indexList == std::vector<int32_t>{2}, "sparse example: index list [2]", pc.rank);
    }
  }
  // The sparse network, whole and in parts: every row read by exactly one
  // rank, whole.
  for (bool parts : {false, true}) {
    Opened o;
    openDataset(pc, parts ? sparseNet + "p" : sparseNet, parts, o);
    const std::vector<QELAXDeliveredRow> got = qelaxReadPass(o.dataset, o.point, 8);
    double local[3] = {double(got.size()), 0.0, 0.0};
    for (const QELAXDeliveredRow& row : got) {
      local[1] += row.answer;
      local[2] += double(row.answer) * row.answer;
      // Target: the out-degree; the entries: two per link.
      check(row.indexList.size() == size_t(2 * row.numbers[3]),
            "sparse network: entries of key " + std::to_string(row.answer), pc.rank);
    }
    double total[3] = {0, 0, 0};
    MPI_Allreduce(local, total, 3, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    // What one process reads alone.
    QELAXEnv* env = nullptr;
    double whole[3] = {0, 0, 0};
    {
      QELAXBinaryInputDataset one;
      BlockReader r1;
      one.setBlockReader(&r1);
      one.initialize(sparseNet.c_str(), o.point, 0, 1, env);
      (void)parts;
      const std::vector<QELAXDeliveredRow> all = qelaxReadPass(one, o.point, 8);
      whole[0] = double(all.size());
      for (const QELAXDeliveredRow& row : all) {
        whole[1] += row.answer;
        whole[2] += double(row.answer) * row.answer;
      }
    }
    check(total[0] == whole[0] && total[1] == whole[1] && total[2] == whole[2],
          "sparse network: the ranks together read " + std::to_string(total[0]) + " rows, one "
          "process alone " + std::to_string(whole[0]),
          pc.rank);
    check(whole[0] > 0, "sparse network: rows", pc.rank);
  }
}

void runDump(QELAXPControl& pc, int argc, char** argv) {
  const std::string name = argv[2];
  const int32_t type = std::atoi(argv[3]);
  double rate = 1.0;
  bool parts = false;
  int passes = 1;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rate" && i + 1 < argc) rate = std::strtod(argv[++i], nullptr);
    if (a == "--parts") parts = true;
    if (a == "--passes" && i + 1 < argc) passes = std::atoi(argv[++i]);
  }
  Opened o;
  openDataset(pc, name, parts, o);
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a != "--rule" || i + 1 >= argc) continue;
    const std::string rule = argv[++i];
    const size_t first = rule.find(':');
    const size_t second = rule.find(':', first + 1);
    o.dataset.setValueRule(QELAXSymbol(rule.substr(0, first).c_str()),
                           std::atoi(rule.substr(first + 1, second - first - 1).c_str()),
                           rule.substr(second + 1));
  }
  for (int pass = 0; pass < passes; ++pass) {
    const std::vector<QELAXDeliveredRow> got = qelaxReadPass(o.dataset, o.point, type, rate);
    std::ostringstream out;
    for (const QELAXDeliveredRow& row : got) {
      out << "rank " << pc.rank << " pass " << pass << " answer " << row.answer << ":";
      for (size_t c = 0; c < row.numbers.size(); ++c) {
        if (row.missing[c]) {
          out << " NA";
        } else if (o.point->getField(int32_t(c) + 1)->getType() == QELAXField::kCategorical) {
          out << " '" << row.texts[c] << "'";
        } else {
          out << " " << row.numbers[c];
        }
      }
      if (!row.indexList.empty()) {
        out << " idx";
        for (int32_t i : row.indexList) out << " " << i;
      }
      out << "\n";
    }
    out << "rank " << pc.rank << " pass " << pass << " rows " << got.size() << "\n";
    std::cout << out.str() << std::flush;
  }
}

void runTime(QELAXPControl& pc, int argc, char** argv) {
  const std::string name = argv[2];
  const int32_t type = argc > 3 ? std::atoi(argv[3]) : 0;
  Opened o;
  openDataset(pc, name, false, o);
  QELAXEnv* env = nullptr;
  o.dataset.restartScan();
  o.dataset.setScanType(type);
  const auto start = std::chrono::steady_clock::now();
  int64_t rows = 0;
  double sum = 0;
  for (;;) {
    o.point->resetValues();
    if (o.dataset.getNextRecord(o.point, env) == -1) break;
    ++rows;
    sum += o.point->getField(1)->ivNumValue;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "rank " << pc.rank << " rows " << rows << " seconds " << seconds
            << " rows_per_second " << (seconds > 0 ? double(rows) / seconds : 0.0)
            << " checksum " << sum << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  QELAXPControl pc;
  pc.startParallel(&argc, &argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "examples" && argc == 3) {
    runExamples(pc, argv[2]);
    if (gFailures == 0) std::cout << "PASS examples rank " << pc.rank << std::endl;
  } else if (mode == "dump" && argc >= 4) {
    runDump(pc, argc, argv);
  } else if (mode == "time" && argc >= 3) {
    runTime(pc, argc, argv);
  } else {
    std::cout << "FAIL usage: qelax_dataset_driver examples DIR | dump NAME TYPE [--rate R] "
                 "[--parts] [--passes K] | time NAME [TYPE]"
              << std::endl;
    ++gFailures;
  }
  std::cout << std::flush;
  pc.stopParallel();
  return gFailures == 0 ? 0 : 1;
}
