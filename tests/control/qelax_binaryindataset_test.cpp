// The binary input dataset and its block reader on real files through
// MPI-IO: the column file, file sizes and parts, the fields of master and
// worker, value conversion, every scan type (several processes simulated
// by rank arguments in this one-process job; the real jobs run under
// mpiexec in control_dataset_examples_np*), the block cache, and the
// refusals of bad input, which end the process (run in child processes).
// Also the test-data writer tool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_binaryindataset.h"
#include "qelax_catfield.h"
#include "qelax_dataset_testkit.h"
#include "qelax_env.h"
#include "qelax_inputrow.h"
#include "qelax_mpitest.h"
#include "qelax_netgen.h"
#include "qelax_numfield.h"
#include "qelax_spawn.h"
#include "qelax_streamtest.h"

namespace {

// A fresh folder per test, removed afterwards.
class DatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelax_dataset_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ivDir = pattern;
  }
  void TearDown() override {
    const int ignored = std::system(("rm -rf '" + ivDir + "'").c_str());
    (void)ignored;
  }
  std::string path(const std::string& name) const { return ivDir + "/" + name; }
  void removeFiles(const std::string& stem) {
    const int ignored = std::system(("rm -f '" + stem + "' '" + stem + "'.*").c_str());
    (void)ignored;
  }

  // Writes a data set from a text description; its path.
  std::string write(const std::string& name, const std::string& description) {
    QELAXNetSpec spec;
    std::string error;
    EXPECT_TRUE(qelaxParseNetText(description, spec, error)) << error;
    EXPECT_TRUE(qelaxWriteNetSpec(path(name), spec, error)) << error;
    return path(name);
  }
  void writeBytes(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
  }

  std::string ivDir;
};

// A dataset over a file with its reader and data point, initialized as
// rank r of p (rank 0 fills the data point; others take a given one).
struct Opened {
  BlockReader reader;
  QELAXObjPtr<QELAXDataPoint> point;
  QELAXBinaryInputDataset dataset;

  // A worker's data point is read from the master's, as from a scan
  // request.
  Opened(const std::string& name, int32_t r = 0, int32_t p = 1, bool parts = false,
         const QELAXObjPtr<QELAXDataPoint>* master = nullptr) {
    QELAXEnv* env = nullptr;
    dataset.createDataPoint(point, env);
    if (master != nullptr) qelaxFromBinary(qelaxToBinary(*master), point);
    dataset.setBlockReader(&reader);
    dataset.setPartitionedFiles(parts);
    dataset.initialize(name.c_str(), point, r, p, env);
  }
};

std::string spawnDriver(const std::string& args, int* status, int np = 0) {
  const std::string command =
      np > 0 ? std::string(NUV_MPIEXEC) + " -n " + std::to_string(np) + " " + NUV_DATASET_DRIVER + " " + args
             : std::string(NUV_DATASET_DRIVER) + " " + args;
  QELAXSpawnResult run = qelaxSpawn(command);
  *status = run.status;
  return run.output;
}

const char* const kThreeColumns =
    "column id Numeric LineNumber\n"
    "column x Numeric Explanatory\n"
    "column y Numeric Target\n";

// ---------------------------------------------------------------------------
// The interface and the object operations
// ---------------------------------------------------------------------------

TEST(QELAXInputDatasetTest, TypeRecordsAndClassLevels) {
  const QELAXTypeName* base = QELAXTypeName::find("QELAXInputDataset");
  const QELAXTypeName* binary = QELAXTypeName::find("QELAXBinaryInputDataset");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(binary, nullptr);
  EXPECT_TRUE(base->isAbstract());
  EXPECT_FALSE(binary->isAbstract());
  EXPECT_EQ(QELAXInputDataset::classLevel(), QELAXObject::classLevel() + 1);
  EXPECT_EQ(QELAXBinaryInputDataset::classLevel(), QELAXInputDataset::classLevel() + 1);
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXObject> made;
  binary->createObject(made, env);
  ASSERT_NE(made.get(), nullptr);
  EXPECT_TRUE(made->isKindOf(*base));
  EXPECT_TRUE(made->isKindOf(QELAXObject::classTypeName()));
  EXPECT_STREQ(made->typeName().name(), "QELAXBinaryInputDataset");
  QELAXBinaryInputDataset dataset;
  EXPECT_TRUE(dataset.isReady());
  QELAXObjPtr<QELAXDataPoint> point;
  dataset.createDataPoint(point, env);
  ASSERT_NE(point.get(), nullptr);
  EXPECT_EQ(point->getNumFields(), 0);
}

TEST(QELAXInputDatasetTest, CopyTransferAndStreamsAreRefused) {
  QELAXEnv* env = nullptr;
  QELAXBinaryInputDataset a, b;
  a.copyFrom(nullptr, env);
  a.transferFrom(nullptr, env);
  for (int which = 0; which < 5; ++which) {
    const std::string printed = qelaxExpectFatal([&] {
      std::stringstream bytes;
      QELStreamBlobWriter blobOut(bytes);
      QELAXBinObjWriter writer(0, blobOut);
      QELStreamBlobReader blobIn(bytes);
      QELAXBinObjReader reader(blobIn);
      switch (which) {
        case 0: a.copyFrom(&b, env); break;
        case 1: a.transferFrom(&b, env); break;
        case 2: a.write(writer, env); break;
        case 3: a.read(reader, env); break;
        default: a.postRead(reader, env); break;
      }
    });
    EXPECT_NE(printed.find("Function/Feature not yet implemented"), std::string::npos) << which;
  }
}

// ---------------------------------------------------------------------------
// Column file, sizes and fields
// ---------------------------------------------------------------------------

TEST_F(DatasetTest, MasterReadsColumnsAndMakesOneFieldPerColumn) {
  const std::string name = write("d",
                                 "column caller Numeric LineNumber\n"
                                 "column kind Categorical Explanatory\n"
                                 "column first Numeric Target\n"
                                 "column amount Numeric Target\n"  // the last Target counts
                                 "row 1 2 3 4\nrow 5 6 7 8\n");
  Opened o(name);
  const QELAXBinaryInputDataset& d = o.dataset;
  EXPECT_EQ(d.getNumColumns(), 4);
  EXPECT_EQ(d.getColumnTypes(), (std::vector<int32_t>{1, 2, 1, 1}));
  EXPECT_EQ(d.getColumnPurposes(), (std::vector<int32_t>{3, 1, 2, 2}));
  EXPECT_EQ(d.getLineNumberColumn(), 0);
  EXPECT_EQ(d.getTargetColumn(), 3);
  EXPECT_EQ(d.getTotalSize(), 64);
  EXPECT_EQ(d.getScanType(), 0);
  EXPECT_EQ(d.getSamplingRate(), 1.0);
  EXPECT_EQ(d.getColumnUsage(1), 7);
  EXPECT_EQ(d.getColumnUsage(2), 2);
  EXPECT_EQ(d.getColumnUsage(3), 1);

  ASSERT_EQ(o.point->getNumFields(), 4);
  const char* names[] = {"caller", "kind", "first", "amount"};
  const int32_t types[] = {2, 1, 2, 2};
  const int32_t usage[] = {7, 2, 1, 1};
  for (int32_t i = 0; i < 4; ++i) {
    const QELAXField* f = o.point->getField(i + 1);
    EXPECT_STREQ(f->getName().text.c_str(), names[i]);
    EXPECT_STREQ(f->getAlias().text.c_str(), names[i]);
    EXPECT_EQ(f->getType(), types[i]);
    EXPECT_EQ(f->getPurpose(), usage[i]);
    EXPECT_EQ(f->isComputed(), i == 0) << "only the line-number field is computed";
    EXPECT_EQ(o.point->getFieldByName(f->getName()), f);
  }
}

TEST_F(DatasetTest, ColumnFileLineForms) {
  // The last line counts without a line break (dropping it would read
  // every row of the data with one column too few); words may be separated
  // by tabs and carriage returns; further words are ignored; 999
  // characters are allowed.
  const std::string longName(999 - std::string(" Numeric Explanatory").size(), 'n');
  struct Case {
    std::string info;
    int32_t columns;
  };
  const Case cases[] = {
      {"a Numeric Explanatory\nb Numeric Target", 2},
      {"a Numeric Explanatory\nb Numeric Target\n", 2},
      {"a\tNumeric\tExplanatory\r\nb Numeric Target   extra words\r\n", 2},
      {longName + " Numeric Explanatory\n", 1},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = path("f" + std::to_string(k++));
    writeBytes(name + ".info", c.info);
    writeBytes(name, std::string(size_t(8 * c.columns), '\0'));
    Opened o(name);
    EXPECT_EQ(o.dataset.getNumColumns(), c.columns) << c.info;
    EXPECT_EQ(o.point->getNumFields(), c.columns) << c.info;
  }
}

TEST_F(DatasetTest, UnknownWordsAreFatal) {
  struct Case {
    const char* info;
    const char* message;
  };
  const Case cases[] = {
      {"a numeric Explanatory\n", "Unknown attribute type \n"},
      {"a Numeric explanatory\n", "Unknown attribute purpose \n"},
      {"a Numeric\n", "Unknown attribute purpose \n"},
      {"a Numeric Explanatory\n\nb Numeric Target\n", "Unknown attribute type \n"},
  };
  for (const Case& c : cases) {
    const std::string name = path("bad");
    writeBytes(name + ".info", c.info);
    writeBytes(name, std::string(16, '\0'));
    const std::string printed = qelaxExpectFatal([&] { Opened o(name); });
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.info << printed;
  }
  EXPECT_NE(qelaxExpectFatal([&] {
              QELAXEnv* env = nullptr;
              QELAXBinaryInputDataset d;
              QELAXObjPtr<QELAXDataPoint> none;
              d.initialize(path("bad").c_str(), none, 0, 1, env);
            }).find("datapointPtr cannot be NULL \n"),
            std::string::npos);
}

TEST_F(DatasetTest, PartSizesAndTotal) {
  // Parts of 800, 800 and 0 bytes: 1600 bytes, the fourth name not there.
  writeBytes(path("p") + ".info", "v Numeric Explanatory\n");
  writeBytes(path("p") + ".0", std::string(800, '\0'));
  writeBytes(path("p") + ".1", std::string(800, '\0'));
  writeBytes(path("p") + ".2", "");
  writeBytes(path("p") + ".x", std::string(80, '\0'));  // no part name
  writeBytes(path("p") + ".03", std::string(80, '\0'));  // neither
  Opened o(path("p"), 0, 1, true);
  EXPECT_EQ(o.dataset.getPartSizes(), (std::vector<int64_t>{800, 800, 0}));
  EXPECT_EQ(o.dataset.getTotalSize(), 1600);
  // 2400 bytes, 3 columns: 100 rows.
  writeBytes(path("w") + ".info", "id Numeric LineNumber\nx Numeric Explanatory\ny Numeric Target\n");
  writeBytes(path("w"), std::string(2400, '\0'));
  Opened w(path("w"));
  w.dataset.setScanType(0);
  EXPECT_EQ(w.dataset.getFirstRow(), 0);
  EXPECT_EQ(w.dataset.getLastRow(), 99);
}

TEST_F(DatasetTest, WorkerTakesColumnsFromTheDataPoint) {
  const std::string name = write("d",
                                 "column t Numeric Target\n"
                                 "column c Categorical Explanatory\n"
                                 "column n Numeric LineNumber\n"
                                 "row 1 2 3\n");
  Opened master(name);
  Opened worker(name, 1, 2, false, &master.point);
  EXPECT_EQ(worker.dataset.getNumColumns(), 3);
  EXPECT_EQ(worker.dataset.getColumnTypes(), (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(worker.dataset.getColumnPurposes(), (std::vector<int32_t>{1, 2, 7}));
  EXPECT_EQ(worker.dataset.getLineNumberColumn(), 2);
  EXPECT_EQ(worker.dataset.getTargetColumn(), 0);
  EXPECT_EQ(worker.point->getNumFields(), 3) << "a worker adds no fields";
  // The master's second dataset over the same data point adds none either.
  Opened again(name, 0, 1, false, &master.point);
  EXPECT_EQ(again.point->getNumFields(), 3);
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

TEST_F(DatasetTest, RowValuesMissingAndCategoryTexts) {
  const std::string name = write("d",
                                 "column n Numeric Explanatory\n"
                                 "column c Categorical Explanatory\n"
                                 "row -99999 -99999\n"
                                 "row -99999.5 7\n"
                                 "row 2.5 0.1\n"
                                 "row 0 -0\n"
                                 "row 1e300 1234567890123\n");
  Opened o(name);
  const std::vector<QELAXDeliveredRow> rows = qelaxReadPass(o.dataset, o.point, 0);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].missing[0]);
  EXPECT_TRUE(rows[0].missing[1]);
  EXPECT_FALSE(rows[1].missing[0]);
  EXPECT_EQ(rows[1].numbers[0], -99999.5);
  EXPECT_EQ(rows[1].texts[1], "7");
  EXPECT_EQ(rows[2].numbers[0], 2.5);
  EXPECT_EQ(rows[2].texts[1], "0.1");
  EXPECT_EQ(rows[3].texts[1], "-0");
  EXPECT_EQ(rows[4].numbers[0], 1e300);
  EXPECT_EQ(rows[4].texts[1], "1234567890123");
  // The category text carries its hash, as every symbol does.
  QELAXEnv* env = nullptr;
  o.dataset.restartScan();
  o.dataset.setScanType(0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(o.dataset.getNextRecord(o.point, env), i);
  const QELAXField* c = o.point->getField(2);
  EXPECT_EQ(c->ivStringValue.getHash(), QELAXSymbol("1234567890123").getHash());
}

TEST_F(DatasetTest, CategoryTextsAreThoseOfTheNumberFormat) {
  // Every text equals "%.15lg" of its value: whole numbers near the 10^15
  // bound, signs, fractions, huge and tiny values, and repeats (the last
  // text of a column is kept between rows).
  std::vector<double> values = {3,     3,      -3,     0,     -0.0,   0,      1e15 - 1, 1e15,
                                -1e15, -1e15 + 1, 1e16, 0.5,   -0.5,   2.5,    2.5,      1e-7,
                                1e300, -1e300, 123456789012345678.0, 9007199254740993.0, 7};
  uint64_t state = 12345;
  for (int i = 0; i < 400; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double whole = double(int64_t(state >> 14) - (int64_t(1) << 49));
    values.push_back(i % 2 ? whole : whole / 1024.0);
  }
  std::string text = "column c Categorical Explanatory\n";
  char expected[64];
  for (double v : values) {
    std::snprintf(expected, sizeof(expected), "%.17g", v);
    text += std::string("row ") + expected + "\n";
  }
  Opened o(write("cat", text));
  const std::vector<QELAXDeliveredRow> rows = qelaxReadPass(o.dataset, o.point, 0);
  ASSERT_EQ(rows.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::snprintf(expected, sizeof(expected), "%.15lg", values[i]);
    EXPECT_EQ(rows[i].texts[0], expected) << "row " << i;
  }
}

TEST(QELAXBinaryInputDatasetLines, LineNumberConversion) {
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(7.9), 7u);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(0.0), 0u);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(-1.0), UINT64_MAX);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(-99999.0), uint64_t(0) - 99999u);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(9223372036854775808.0), 9223372036854775808ull);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(18446744073709549568.0), 18446744073709549568ull);
  // Both sides of the signed 64-bit range wrap alike.
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(9223372036854774784.0), 9223372036854774784ull);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(-9223372036854774784.0), 9223372036854776832ull);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(-9223372036854775808.0), 9223372036854775808ull);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(-18446744073709549568.0), 2048u);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(-7.9), UINT64_MAX - 6);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(std::nan("")), 0u);
  EXPECT_EQ(QELAXBinaryInputDataset::lineNumberOf(INFINITY), 0u);
}

// ---------------------------------------------------------------------------
// Scan types (processes simulated by rank arguments)
// ---------------------------------------------------------------------------

struct ScanCase {
  const char* what;
  std::vector<double> lines;  // one column per row: the line number
  int32_t type;
  int32_t procs;
  int32_t rank;
  std::vector<int64_t> expected;
};

TEST_F(DatasetTest, WorkedExamplesOfTheScanTypes) {
  const std::vector<double> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const ScanCase cases[] = {
      {"10 rows, 3 processes, type 0, rank 0", ten, 0, 3, 0, {0, 1, 2}},
      {"10 rows, 3 processes, type 0, rank 1", ten, 0, 3, 1, {3, 4, 5}},
      {"10 rows, 3 processes, type 0, rank 2", ten, 0, 3, 2, {6, 7, 8, 9}},
      {"2 rows, 3 processes, type 0, rank 0", {0, 1}, 0, 3, 0, {}},
      {"2 rows, 3 processes, type 0, rank 1", {0, 1}, 0, 3, 1, {}},
      {"2 rows, 3 processes, type 0, rank 2", {0, 1}, 0, 3, 2, {0, 1}},
      {"10 rows, 3 processes, type 1, rank 1", ten, 1, 3, 1, {0, 1, 2, 6, 7, 8, 9}},
      {"10 rows, 3 processes, type 1, rank 2", ten, 1, 3, 2, {0, 1, 2, 3, 4, 5}},
      {"type 2", {0, 1, 2}, 2, 3, 1, {0, 1, 2}},
      {"type 6", {0, 1, 2}, 6, 2, 1, {0, 1, 2}},
      {"type 3", ten, 3, 1, 0, {}},
      {"type 4 rate 1", ten, 4, 3, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"lines 7 7 8 9, type 5, rank 1", {7, 7, 8, 9}, 5, 2, 1, {0, 1, 3}},
      {"lines 7 7 8 9, type 5, rank 0", {7, 7, 8, 9}, 5, 2, 0, {2}},
      {"negative lines wrap, type 5", {-1, -2, -3, -4}, 5, 3, 0, {0, 3}},
      // A line that comes back after another, lines beyond 2^63 and
      // wrapped ones: the owner of a line is its own, not the last row's.
      {"returning and huge lines, type 5, rank 1", {4, 4, 5, 4, 7, 7, 1e19, -1}, 5, 3, 1,
       {0, 1, 3, 4, 5, 6}},
      {"returning and huge lines, type 5, rank 2", {4, 4, 5, 4, 7, 7, 1e19, -1}, 5, 3, 2, {2}},
      {"4 processes, type 5, rank 3", {3, 7, 8, -1}, 5, 4, 3, {0, 1, 3}},
      {"groups 1 1 2 2 3 3 4, type 7", {1, 1, 2, 2, 3, 3, 4}, 7, 2, 1, {2, 3, 6}},
      {"group with line 0 first, type 7", {0, 0, 5, 6, 6}, 7, 1, 0, {0, 1, 3, 4}},
  };
  int k = 0;
  for (const ScanCase& c : cases) {
    std::string text = "column line Numeric LineNumber\n";
    for (double v : c.lines) text += "row " + std::to_string(v) + "\n";
    const std::string name = write("s" + std::to_string(k++), text);
    Opened master(name);
    Opened o(name, c.rank, c.procs, false, &master.point);
    for (int pass = 0; pass < 2; ++pass) {
      const std::vector<QELAXDeliveredRow> got = qelaxReadPass(o.dataset, o.point, c.type, 1.0);
      EXPECT_EQ(qelaxAnswers(got), c.expected) << c.what << " pass " << pass;
      for (const QELAXDeliveredRow& row : got) {
        EXPECT_EQ(row.numbers[0], c.lines[size_t(row.answer)]) << c.what;
      }
    }
    if (c.type != 3) {
      std::vector<uint64_t> lines;
      for (double v : c.lines) lines.push_back(QELAXBinaryInputDataset::lineNumberOf(v));
      EXPECT_EQ(qelaxExpectedRows(c.type, int64_t(c.lines.size()), c.procs, c.rank, lines),
                c.expected)
          << "test model: " << c.what;
    }
  }
}

TEST_F(DatasetTest, EveryProcessCountSharesTheRowsOfANetwork) {
  // 12000 rows of 24 bytes span two blocks; in parts too.
  QELAXNetworkOptions options;
  options.rows = 12000;
  options.nodes = 300;
  options.seed = 5;
  std::string error;
  ASSERT_TRUE(qelaxWriteNetwork(path("net"), options, error)) << error;
  options.parts = 4;
  ASSERT_TRUE(qelaxWriteNetwork(path("netp"), options, error)) << error;
  std::vector<double> values(36000);
  {
    std::ifstream in(path("net"), std::ios::binary);
    in.read(reinterpret_cast<char*>(values.data()), 288000);
    ASSERT_TRUE(in.good());
  }
  std::vector<uint64_t> lines;
  for (size_t i = 0; i < 12000; ++i) lines.push_back(uint64_t(values[3 * i]));
  for (bool parts : {false, true}) {
    const std::string name = path(parts ? "netp" : "net");
    Opened master(name, 0, 1, parts);
    for (int32_t p : {1, 3}) {
      for (int32_t r = 0; r < p; ++r) {
        Opened o(name, r, p, parts, &master.point);
        for (int32_t type : {0, 1, 5, 7}) {
          const std::vector<QELAXDeliveredRow> got = qelaxReadPass(o.dataset, o.point, type);
          const std::vector<int64_t> expected = qelaxExpectedRows(type, 12000, p, r, lines);
          ASSERT_EQ(qelaxAnswers(got), expected) << "parts " << parts << " type " << type
                                                 << " p " << p << " r " << r;
          for (const QELAXDeliveredRow& row : got) {
            for (size_t c = 0; c < 3; ++c) {
              ASSERT_EQ(row.numbers[c], values[size_t(row.answer) * 3 + c]);
            }
          }
        }
      }
    }
  }
}

// The state of a numeric field as a comparable record: value, flags,
// index, text.
std::string fieldState(const QELAXField& f) {
  char text[96];
  std::snprintf(text, sizeof(text), "%a %d %d %d [%s]", f.ivNumValue, f.ivDefined, f.ivMissing,
                f.ivValueIndex, f.ivStringValue.text.c_str());
  return text;
}

// One pass through scanRows (stopping after `limit` rows), then the rest
// through getNextRecord as the row loop goes on: the rows and the fields'
// state after each, and the fields' state at the end.
std::vector<std::string> scanRowsPass(QELAXBinaryInputDataset& dataset,
                                      QELAXObjPtr<QELAXDataPoint>& point, int32_t type,
                                      int64_t limit = INT64_MAX) {
  QELAXEnv* env = nullptr;
  dataset.restartScan();
  dataset.setScanType(type);
  std::vector<std::string> seen;
  auto record = [&](int32_t answer) {
    std::string line = std::to_string(answer);
    for (int32_t i = 1; i <= point->getNumFields(); ++i) {
      line += " | " + fieldState(*point->getField(i));
    }
    seen.push_back(line);
  };
  EXPECT_TRUE(dataset.canScanRows(*point));
  int64_t k = 0;
  dataset.scanRows(*point, [&](int32_t answer) {
    record(answer);
    return ++k < limit;
  });
  for (;;) {
    point->resetValues();
    const int32_t answer = dataset.getNextRecord(point, env);
    if (answer < 0) break;
    record(answer);
  }
  std::string end = "end";
  for (int32_t i = 1; i <= point->getNumFields(); ++i) {
    end += " | " + fieldState(*point->getField(i));
  }
  seen.push_back(end);
  return seen;
}

// The same pass row by row, as the run control reads without scanRows.
std::vector<std::string> rowByRowPass(QELAXBinaryInputDataset& dataset,
                                      QELAXObjPtr<QELAXDataPoint>& point, int32_t type) {
  return scanRowsPass(dataset, point, type, 0);
}

TEST_F(DatasetTest, ScanRowsServesWhatGetNextRecordServes) {
  // Whole networks (two blocks, in one file and in parts) on 1 and 3
  // processes under every scan type without sampling, and passes stopped
  // by the visitor after some rows: rows, answers and the fields' state
  // after each row and at the end are those of the row-by-row loop.
  QELAXNetworkOptions options;
  options.rows = 9000;
  options.nodes = 300;
  options.seed = 7;
  std::string error;
  ASSERT_TRUE(qelaxWriteNetwork(path("net"), options, error)) << error;
  options.parts = 3;
  ASSERT_TRUE(qelaxWriteNetwork(path("netp"), options, error)) << error;
  for (bool parts : {false, true}) {
    const std::string name = path(parts ? "netp" : "net");
    Opened master(name, 0, 1, parts);
    for (int32_t p : {1, 3}) {
      for (int32_t r = 0; r < p; ++r) {
        Opened o(name, r, p, parts, &master.point);
        for (int32_t type : {0, 1, 2, 5, 6}) {
          SCOPED_TRACE("parts " + std::to_string(parts) + " type " + std::to_string(type) +
                       " p " + std::to_string(p) + " r " + std::to_string(r));
          const std::vector<std::string> expected = rowByRowPass(o.dataset, o.point, type);
          // (Type 1 leaves the one process of a job nothing.)
          if (!(type == 1 && p == 1)) {
            ASSERT_GT(expected.size(), 1u);
          }
          EXPECT_EQ(scanRowsPass(o.dataset, o.point, type), expected);
          EXPECT_EQ(scanRowsPass(o.dataset, o.point, type, 1), expected);
          EXPECT_EQ(scanRowsPass(o.dataset, o.point, type, 777), expected);
        }
      }
    }
  }
  // Missing values, and a line that comes back after another line.
  const std::string name = write("m", std::string(kThreeColumns) +
                                          "row 4 NA 1\nrow 4 2 NA\nrow 5 3 3\nrow 4 NA NA\n"
                                          "row -0 1 1\nrow 0 2 2\n");
  Opened master(name);
  for (int32_t r = 0; r < 2; ++r) {
    Opened o(name, r, 2, false, &master.point);
    for (int32_t type : {0, 5}) {
      const std::vector<std::string> expected = rowByRowPass(o.dataset, o.point, type);
      EXPECT_EQ(scanRowsPass(o.dataset, o.point, type), expected) << r << " " << type;
    }
  }
}

TEST_F(DatasetTest, ScanRowsTakesOnlyPlainNumericFieldsAndDenseTypes) {
  const std::string name = write("d", std::string(kThreeColumns) + "row 1 2 3\nrow 2 3 4\n");
  Opened o(name);
  for (int32_t type : {0, 1, 2, 5, 6}) {
    o.dataset.setScanType(type);
    EXPECT_TRUE(o.dataset.canScanRows(*o.point)) << type;
  }
  for (int32_t type : {3, 4, 7}) {
    o.dataset.setScanType(type);
    EXPECT_FALSE(o.dataset.canScanRows(*o.point)) << type;
  }
  o.dataset.setScanType(0);
  // A field that samples its values needs its per-record calls.
  o.point->getField(2)->setSampleFlag(1);
  EXPECT_FALSE(o.dataset.canScanRows(*o.point));
  o.point->getField(2)->setSampleFlag(0);
  EXPECT_TRUE(o.dataset.canScanRows(*o.point));
  // A categorical column.
  const std::string cat = write("c", "column id Numeric LineNumber\ncolumn x Categorical "
                                     "Explanatory\nrow 1 2\n");
  Opened c(cat);
  c.dataset.setScanType(0);
  EXPECT_FALSE(c.dataset.canScanRows(*c.point));
}

TEST_F(DatasetTest, ScanRowsPrintsTheProgressLineOfItsRows) {
  // 5000001 one-value rows in a file with a hole: the progress line of
  // row 5000000 comes once, in its place.
  const std::string name = path("big");
  writeBytes(name + ".info", "line Numeric LineNumber\n");
  writeBytes(name, "");
  ASSERT_EQ(truncate(name.c_str(), 5000001LL * 8), 0);
  Opened o(name);
  o.dataset.setScanType(0);
  ASSERT_TRUE(o.dataset.canScanRows(*o.point));
  int64_t rows = 0;
  testing::internal::CaptureStdout();
  o.dataset.scanRows(*o.point, [&](int32_t answer) {
    if (answer == 4999999) std::cout << "before\n";
    if (answer == 5000000) std::cout << "after\n";
    ++rows;
    return true;
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\n Row num = 5000000\nafter\n");
  EXPECT_EQ(rows, 5000001);
}

TEST_F(DatasetTest, SparseRecordsOfType8) {
  // The example records (target record with a third value of 0), a second
  // pass, and the same data on 2 and 3 processes: only rank 0 reads it.
  const std::string name = write("sp",
                                 "column key Numeric LineNumber\n"
                                 "column x1 Numeric Explanatory\n"
                                 "column x2 Numeric Explanatory\n"
                                 "column target Numeric Target\n"
                                 "record 0 5 0 2\n"
                                 "record 0 0 1 3.5\n"
                                 "record 0 0 2 -99999\n"
                                 "record 0 0 0 1.0\n");
  Opened master(name);
  for (int32_t p : {1, 2, 3}) {
    for (int32_t r = 0; r < p; ++r) {
      Opened o(name, r, p, false, &master.point);
      for (int pass = 0; pass < 2; ++pass) {
        const std::vector<QELAXDeliveredRow> got = qelaxReadPass(o.dataset, o.point, 8);
        if (r != 0) {
          EXPECT_TRUE(got.empty()) << p << " " << r;
          continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].answer, 5);
        EXPECT_EQ(got[0].numbers[0], 5.0);
        EXPECT_EQ(got[0].numbers[1], 3.5);
        EXPECT_TRUE(got[0].missing[2]);
        EXPECT_EQ(got[0].numbers[3], 1.0);
        EXPECT_EQ(got[0].indexList, std::vector<int32_t>{2});
      }
    }
  }
  // A dense pass in between does not leave type 8 ended.
  Opened o(name);
  EXPECT_EQ(qelaxReadPass(o.dataset, o.point, 8).size(), 1u);
  EXPECT_EQ(qelaxReadPass(o.dataset, o.point, 0).size(), 4u) << "128 bytes of 4 columns";
  EXPECT_EQ(qelaxReadPass(o.dataset, o.point, 8).size(), 1u);
}

TEST_F(DatasetTest, SparseRowsAreReadOnceWhateverTheSplit) {
  // Rows of many sizes; for every process count every row is read by one
  // process, whole (its own key and target, entries in order).
  std::string text =
      "column key Numeric LineNumber\ncolumn a Numeric Explanatory\n"
      "column b Categorical Explanatory\ncolumn t Numeric Target\n";
  int64_t records = 0;
  for (int key = 1; key <= 40; ++key) {
    text += "sparse " + std::to_string(key) + " " + std::to_string(key * 10);
    for (int e = 0; e < key % 5; ++e) text += e % 2 ? " 2:" + std::to_string(e) : " 1:" + std::to_string(key);
    text += "\n";
    records += 2 + key % 5;
  }
  const std::string name = write("rows", text);
  Opened master(name);
  for (int32_t p = 1; p <= 7; ++p) {
    std::multiset<int64_t> keys;
    for (int32_t r = 0; r < p; ++r) {
      Opened o(name, r, p, false, &master.point);
      for (const QELAXDeliveredRow& row : qelaxReadPass(o.dataset, o.point, 8)) {
        keys.insert(row.answer);
        EXPECT_EQ(row.numbers[3], row.answer * 10.0);
        EXPECT_EQ(row.indexList.size(), size_t(row.answer % 5));
        if (row.answer % 5 > 0) {
          EXPECT_EQ(row.numbers[1], double(row.answer));
        }
      }
    }
    EXPECT_EQ(keys.size(), 40u) << p;
    EXPECT_EQ(std::set<int64_t>(keys.begin(), keys.end()).size(), 40u) << p;
  }
  (void)records;
}

TEST_F(DatasetTest, ScanTypeRefusals) {
  const std::string lined = write("l", std::string(kThreeColumns) + "row 1 2 3\n");
  const std::string plain = write("p", "column x Numeric Explanatory\nrow 1\n");
  const std::string noTarget = write("n", "column k Numeric LineNumber\nrow 1\n");
  struct Case {
    const std::string* name;
    int32_t type;
    double rate;
    const char* message;
  };
  const Case cases[] = {
      {&lined, 9, 1.0, "ivScanType should be 0, 1, 2 or 3"},
      {&lined, -1, 1.0, "ivScanType should be 0, 1, 2 or 3"},
      {&plain, 5, 1.0, "Sparse mode requires a line number column in the data. No such column detected."},
      {&plain, 7, 1.0, "Sparse mode requires a line number column in the data. No such column detected."},
      {&plain, 8, 1.0, "Sparse mode requires a line number column in the data. No such column detected."},
      {&noTarget, 8, 1.0, "Sparse mode requires a target column in the data. No such column detected."},
      {&lined, 4, -0.1, "Sampling rate"},
      {&lined, 4, std::nan(""), "Sampling rate"},
      {&lined, 7, 10.0, "Sampling rate"},
  };
  for (const Case& c : cases) {
    Opened o(*c.name);
    const std::string printed = qelaxExpectFatal([&] { o.dataset.setScanTypeWithRate(c.type, c.rate); });
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.type << " " << c.rate << printed;
  }
  Opened o(lined);
  o.dataset.setScanTypeWithRate(4, 9.99);  // every row
  EXPECT_EQ(qelaxReadPass(o.dataset, o.point, 4, 9.99).size(), 1u);
}

TEST_F(DatasetTest, SamplingDrawsAreNotRepeatedAndNeverStepBack) {
  std::string text = "column line Numeric LineNumber\ncolumn v Numeric Explanatory\n";
  for (int i = 0; i < 10000; ++i) text += "row " + std::to_string(i / 4) + " " + std::to_string(i) + "\n";
  const std::string name = write("s", text);
  Opened o(name);
  // Seeded once: draws within one millisecond differ.
  o.dataset.setScanTypeWithRate(4, 0.5);
  std::set<int64_t> skips;
  for (int i = 0; i < 200; ++i) skips.insert(o.dataset.sampleSkipCount());
  EXPECT_GT(skips.size(), 3u);
  // Type 4: rising rows, about 30 percent of them.
  const std::vector<QELAXDeliveredRow> sample = qelaxReadPass(o.dataset, o.point, 4, 0.3);
  for (size_t i = 1; i < sample.size(); ++i) ASSERT_GT(sample[i].answer, sample[i - 1].answer);
  EXPECT_GT(sample.size(), 2500u);
  EXPECT_LT(sample.size(), 3600u);
  // Type 7: whole groups of four rows only.
  const std::vector<QELAXDeliveredRow> groups = qelaxReadPass(o.dataset, o.point, 7, 0.3);
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups.size() % 4, 0u);
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].answer % 4, int64_t(i % 4));
  }
  // Rate 0: at least one row per thousand draws, still rising.
  const std::vector<QELAXDeliveredRow> rare = qelaxReadPass(o.dataset, o.point, 4, 0.0);
  for (size_t i = 1; i < rare.size(); ++i) ASSERT_GT(rare[i].answer, rare[i - 1].answer);
}

// ---------------------------------------------------------------------------
// The block reader
// ---------------------------------------------------------------------------

TEST_F(DatasetTest, BlockReaderServesWholeRowsFromItsBlock) {
  // 3 values per row: the first block holds rows 0 .. 8332; row 8333
  // crosses its end and starts the next block at its first byte.
  std::vector<double> values(3 * 9000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = double(i);
  writeBytes(path("b"), std::string(reinterpret_cast<const char*>(values.data()), values.size() * 8));
  const int64_t total = int64_t(values.size()) * 8;
  BlockReader reader;
  QELAXFileHandleStorage handle;
  std::vector<double> row;
  EXPECT_FALSE(reader.hasBuffer());
  ASSERT_TRUE(reader.readRow(row, 0, 3, handle, total, path("b"), {}));
  EXPECT_EQ(row, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(reader.getBlockStart(), 0);
  EXPECT_EQ(reader.getBlockEnd(), 199999);
  row.clear();
  ASSERT_TRUE(reader.readRow(row, 8332, 3, handle, total, path("b"), {}));
  EXPECT_EQ(reader.getBlockStart(), 0);
  row.clear();
  ASSERT_TRUE(reader.readRow(row, 8333, 3, handle, total, path("b"), {}));
  EXPECT_EQ(row, (std::vector<double>{24999, 25000, 25001}));
  EXPECT_EQ(reader.getBlockStart(), 8333 * 24);
  EXPECT_EQ(reader.getBlockEnd(), total - 1);
  row.clear();
  // Back before the block: refill.
  ASSERT_TRUE(reader.readRow(row, 5, 3, handle, total, path("b"), {}));
  EXPECT_EQ(row, (std::vector<double>{15, 16, 17}));
  EXPECT_EQ(reader.getBlockStart(), 5 * 24);
  row.clear();
  // The row at the total size is beyond the data.
  EXPECT_FALSE(reader.readRow(row, 9000, 3, handle, total, path("b"), {}));
  EXPECT_FALSE(reader.readRow(row, -1, 3, handle, total, path("b"), {}));
  EXPECT_FALSE(reader.readRow(row, INT64_MAX / 2, 3, handle, total, path("b"), {}));
  EXPECT_TRUE(row.empty());
  reader.reset();
  EXPECT_FALSE(reader.hasBuffer());
  EXPECT_EQ(reader.getBlockStart(), 0);
  EXPECT_EQ(reader.getBlockEnd(), 0);
}

TEST_F(DatasetTest, BlockReaderFindsThePartOfARow) {
  // Parts of 800 and 1600 bytes, 8-byte rows: row 100 is the first of
  // part 1, whose block ends at byte 2399 of the whole data.
  std::vector<double> values(300);
  for (size_t i = 0; i < values.size(); ++i) values[i] = double(i);
  const char* bytes = reinterpret_cast<const char*>(values.data());
  writeBytes(path("q.0"), std::string(bytes, 800));
  writeBytes(path("q.1"), std::string(bytes + 800, 1600));
  BlockReader reader;
  QELAXFileHandleStorage handle;
  std::vector<double> row;
  const std::vector<int64_t> parts = {800, 1600};
  ASSERT_TRUE(reader.readRow(row, 99, 1, handle, 2400, path("q"), parts));
  EXPECT_EQ(reader.getPartIndex(), 0);
  EXPECT_EQ(reader.getBlockEnd(), 799);
  ASSERT_TRUE(reader.readRow(row, 100, 1, handle, 2400, path("q"), parts));
  EXPECT_EQ(reader.getPartIndex(), 1);
  EXPECT_EQ(reader.getBlockStart(), 800);
  EXPECT_EQ(reader.getBlockEnd(), 2399);
  ASSERT_TRUE(reader.readRow(row, 299, 1, handle, 2400, path("q"), parts));
  EXPECT_EQ(row, (std::vector<double>{99, 100, 299}));
}

TEST_F(DatasetTest, BlockReaderNeverServesTheBlockOfAnotherInput) {
  const double a[4] = {1, 2, 3, 4};
  const double b[4] = {5, 6, 7, 8};
  writeBytes(path("a"), std::string(reinterpret_cast<const char*>(a), 32));
  writeBytes(path("b"), std::string(reinterpret_cast<const char*>(b), 32));
  BlockReader reader;
  QELAXFileHandleStorage ha, hb;
  std::vector<double> row;
  ASSERT_TRUE(reader.readRow(row, 0, 2, ha, 32, path("a"), {}));
  ASSERT_TRUE(reader.readRow(row, 1, 2, hb, 32, path("b"), {}));
  EXPECT_EQ(row, (std::vector<double>{1, 2, 7, 8}));
  // Through datasets: a reader reused without reset serves the new file.
  writeBytes(path("a.info"), "v Numeric Explanatory\n");
  writeBytes(path("b.info"), "v Numeric Explanatory\n");
  BlockReader shared;
  QELAXEnv* env = nullptr;
  std::vector<double> seen;
  for (const char* file : {"a", "b"}) {
    QELAXObjPtr<QELAXDataPoint> point;
    QELAXBinaryInputDataset d;
    d.createDataPoint(point, env);
    d.setBlockReader(&shared);
    d.initialize(path(file).c_str(), point, 0, 1, env);
    for (const QELAXDeliveredRow& r : qelaxReadPass(d, point, 0)) seen.push_back(r.numbers[0]);
  }
  EXPECT_EQ(seen, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(DatasetTest, ProgressLineEveryFiveMillionRows) {
  // A file with a hole: 5000001 rows of one value without writing them.
  const std::string file = path("big");
  writeBytes(file, "");
  ASSERT_EQ(truncate(file.c_str(), 5000001LL * 8), 0);
  BlockReader reader;
  QELAXFileHandleStorage handle;
  std::vector<double> row;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(reader.readRow(row, 0, 1, handle, 5000001LL * 8, file, {}));
  ASSERT_TRUE(reader.readRow(row, 5000000, 1, handle, 5000001LL * 8, file, {}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Row num = 5000000\n");
}

TEST_F(DatasetTest, MoreThanTwoToThe31RowsAreShared) {
  // 2^32 + 3 one-value rows in a file with a hole, on 2 processes.
  const int64_t rows = (int64_t(1) << 32) + 3;
  const std::string name = path("huge");
  writeBytes(name + ".info", "line Numeric LineNumber\n");
  writeBytes(name, "");
  if (truncate(name.c_str(), rows * 8) != 0) GTEST_SKIP() << "no room for a sparse file";
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  if (st.st_blocks * 512 > (int64_t(1) << 24)) GTEST_SKIP() << "the file system has no holes";
  Opened master(name);
  Opened last(name, 1, 2, false, &master.point);
  last.dataset.setScanType(0);
  EXPECT_EQ(last.dataset.getFirstRow(), (int64_t(1) << 31) + 1);
  EXPECT_EQ(last.dataset.getLastRow(), rows - 1);
  // Rows beyond 2^31 - 1 answer 2^31 - 1: never a negative (ending) answer.
  QELAXEnv* env = nullptr;
  last.point->resetValues();
  EXPECT_EQ(last.dataset.getNextRecord(last.point, env), INT32_MAX);
  EXPECT_EQ(last.point->getField(1)->ivNumValue, 0.0);
  Opened mid(name, 1, 2, false, &master.point);
  mid.dataset.setScanType(1);
  mid.dataset.restartScan();
  mid.point->resetValues();
  EXPECT_EQ(mid.dataset.getNextRecord(mid.point, env), 0);
}

// ---------------------------------------------------------------------------
// Bad input ends the process with a report naming the file
// ---------------------------------------------------------------------------

TEST_F(DatasetTest, BadInputEndsTheRunWithAReportNamingTheFile) {
  const std::string good = std::string(kThreeColumns) + "row 1 2 3\nrow 4 5 6\n";
  std::string manyColumns;
  for (int i = 0; i <= QELAXBinaryInputDataset::cvMaxColumns; ++i) {
    manyColumns += "column c" + std::to_string(i) + " Numeric Explanatory\n";
  }
  struct Case {
    std::string what;
    std::string description;  // written as "d" unless empty
    std::string args;         // driver arguments after "dump <path of d>"
    std::string expected;     // in the output
  };
  const std::string d = path("d");
  const std::vector<Case> cases = {
      {"no data file", "", "0", "Error;|2305;|" + d + ";|Failed to open input data file !!"},
      {"no column file", "no-info\n" + good, "0",
       "Error;|2306;|" + d + ".info;|Failed to open input data file info !!"},
      {"no part", good, "0 --parts", "Error;|2305;|" + d + ";|Failed to open input data file !!"},
      {"only empty parts", std::string(kThreeColumns) + "parts 0 0\n", "0 --parts",
       "Error;|2305;|" + d + ";|Failed to open input data file !!"},
      {"long line", "info " + std::string(1000, 'x') + " Numeric Explanatory\n" + "width 1\nrow 1\n",
       "0", "Error;|2306;|" + d + ".info;|Line 1 of input data file info is longer than 999"},
      {"duplicate name", "column a Numeric Explanatory\ncolumn b Numeric Target\ncolumn a Numeric Explanatory\nrow 1 2 3\n",
       "0", "Error;|2306;|" + d + ".info;|Column name a occurs twice"},
      {"no columns", "width 1\nrow 1\n", "0", "Error;|2306;|" + d + ".info;|Input data file info names no columns"},
      {"too many columns", manyColumns + "width 1\nrow 1\n", "0", "names more than 25000 columns"},
      {"size not whole rows", good + "extra-bytes 5\n", "0",
       "Error;|2305;|" + d + ";|Input data file size 53 is not a whole number of rows of 24 bytes"},
      {"part not whole rows", std::string(kThreeColumns) + "width 1\nrow 1\nrow 2\nrow 3\nrow 4\nparts 1 3\n",
       "0 --parts", "Error;|2305;|" + d + ".0;|Input data file size 8 is not a whole number of rows of 24"},
      {"sparse size", good, "8", "Error;|2305;|" + d + ";|Input data file size 48 is not a whole number of rows of 32"},
      {"sparse column beyond", std::string(kThreeColumns) + "record 0 1 0 1\nrecord 0 0 3 1\nrecord 0 0 0 1\n", "8",
       "Corrupt sparse record at offset 32: the column number is not a column of the data"},
      {"sparse column NaN", std::string(kThreeColumns) + "record 0 1 0 1\nrecord 0 0 nan 1\nrecord 0 0 0 1\n", "8",
       "Corrupt sparse record at offset 32"},
      {"sparse negative key", std::string(kThreeColumns) + "record 0 -3 0 0\nrecord 0 0 0 1\n", "8",
       "Corrupt sparse record at offset 0: the row key"},
      {"sparse huge count", std::string(kThreeColumns) + "record 0 1 0 1e12\nrecord 0 0 0 1\n", "8",
       "Corrupt sparse record at offset 0: the entry count"},
      {"sparse no header after a row", std::string(kThreeColumns) + "record 0 1 0 0\nrecord 0 0 0 1\nrecord 0 0 2 1\nrecord 0 0 0 1\n",
       "8", "Corrupt sparse record at offset 64: a row header was expected"},
  };
  for (const Case& c : cases) {
    removeFiles(d);
    if (!c.description.empty()) write("d", c.description);
    int status = 0;
    const std::string output = spawnDriver("dump " + d + " " + c.args, &status);
    EXPECT_EQ(status, 1) << c.what << "\n" << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << c.what << "\n" << output;
    EXPECT_EQ(output.find("pass 0 rows"), std::string::npos) << c.what << ": no pass may end";
  }
}

TEST_F(DatasetTest, InputThatIsNoRegularFileOrHasAMissingPartIsRefused) {
  // Today's faults: a directory measured 9223372036854775807 bytes, a pipe
  // hung the run, and the parts after a missing one were silently dropped.
  const std::string good = std::string(kThreeColumns) + "row 1 2 3\nrow 4 5 6\nrow 7 8 9\n";
  const std::string d = path("d");
  struct Case {
    std::string what;
    std::string description;
    std::string make;  // shell command run after writing
    std::string args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"data file is a directory", good, "rm -f '" + d + "' && mkdir '" + d + "'", "0",
       "Error;|2305;|" + d + ";|Input data file is a directory, not a regular file !!"},
      {"data file is a pipe", good, "rm -f '" + d + "' && mkfifo '" + d + "'", "0",
       "Error;|2305;|" + d + ";|Input data file is a named pipe (FIFO), not a regular file !!"},
      {"column file is a directory", good, "rm -f '" + d + ".info' && mkdir '" + d + ".info'", "0",
       "Error;|2306;|" + d + ".info;|Input data file info is a directory, not a regular file !!"},
      {"part is a directory", good + "parts 1 1 1\n", "rm -f '" + d + ".1' && mkdir '" + d + ".1'",
       "0 --parts", "Error;|2305;|" + d + ".1;|Input data file is a directory, not a regular file !!"},
      {"part missing before a later one", good + "parts 1 1 1\n", "rm -f '" + d + ".1'",
       "0 --parts",
       "Error;|2305;|" + d + ".1;|Input data file part " + d + ".1 is missing, but part " + d +
           ".2 exists !!"},
      {"first part missing", good + "parts 1 1 1\n", "rm -f '" + d + ".0'", "0 --parts",
       "Error;|2305;|" + d + ".0;|Input data file part " + d + ".0 is missing, but part " + d +
           ".1 exists !!"},
      {"gap of two parts", good + "parts 1 0 0 2\n", "rm -f '" + d + ".1' '" + d + ".2'",
       "0 --parts", "part " + d + ".1 is missing, but part " + d + ".3 exists !!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int cleaned = std::system(("rm -rf '" + d + "' '" + d + "'.*").c_str());
    (void)cleaned;
    write("d", c.description);
    ASSERT_EQ(std::system(c.make.c_str()), 0);
    int status = 0;
    const std::string output = spawnDriver("dump " + d + " " + c.args, &status);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    EXPECT_EQ(output.find("pass 0 rows"), std::string::npos) << "no pass may end";
  }
}

TEST_F(DatasetTest, TheDatasetOfAPassIsTheSourceOfTheRowBeingHandled) {
  // Five rows in parts of 2 and 3 rows; on process 1 of 2 under scan type
  // 5 the rows of odd line numbers. While a row is handled its number among
  // all rows is the current input row, and its place is in its part.
  const std::string name = write("s", std::string(kThreeColumns) +
                                          "row 1 1 1\nrow 2 2 2\nrow 3 3 3\nrow 3 4 4\n"
                                          "row 5 5 5\nparts 2 3\n");
  std::string first;
  {
    Opened master(name, 0, 1, true);
    Opened o(name, 1, 2, true, &master.point);
    o.dataset.restartScan();
    o.dataset.setScanType(5);
    ASSERT_TRUE(o.dataset.canScanRows(*o.point));
    std::vector<int64_t> rows;
    o.dataset.scanRows(*o.point, [&](int32_t answer) {
      EXPECT_EQ(qelaxCurrentInputRow(), int64_t(answer) + 1);
      rows.push_back(qelaxCurrentInputRow());
      return rows.size() < 2;
    });
    QELAXEnv* env = nullptr;
    while (o.dataset.getNextRecord(o.point, env) >= 0) rows.push_back(qelaxCurrentInputRow());
    EXPECT_EQ(rows, (std::vector<int64_t>{1, 3, 4, 5}));
    std::string file;
    EXPECT_EQ(qelaxInputRowPlace(4, file), "Row 2 at byte offset 24");
    EXPECT_EQ(file, name + ".1");
    EXPECT_EQ(qelaxInputRowPlace(2, file), "Row 2 at byte offset 24");
    EXPECT_EQ(file, name + ".0");
  }
  // A deleted dataset is no source.
  EXPECT_EQ(qelaxCurrentInputRow(), 0);
}

TEST_F(DatasetTest, ValueRulesRefuseABadCellNamingFileRowColumnAndValue) {
  // Node numbers: whole, from 0 below 2^64, not missing; weights: an
  // integer part within 64 bits; finite values (below): finite, not
  // missing. Rows are counted from 1 in their file.
  const std::string columns =
      "column caller Numeric LineNumber\ncolumn callee Numeric Explanatory\n"
      "column weight Numeric Explanatory\n";
  const std::string rules =
      " --rule caller:1:caller --rule callee:1:callee --rule weight:2:weight";
  const std::string d = path("d");
  const struct {
    const char* what;
    const char* row;
    const char* expected;
  } cases[] = {
      {"negative caller", "row -5 2 1", "48: the caller column caller holds -5, which is not a node"},
      {"missing caller", "row NA 2 1", "holds -99999 (the missing-value mark), which is not a node"},
      {"fractional callee", "row 3 2.5 1", "(caller 3): the callee column callee holds 2.5, which"},
      {"callee beyond 2^64", "row 3 18446744073709551616 1", "holds 18446744073709551616, which"},
      {"infinite callee", "row 3 inf 1", "the callee column callee holds inf, which is not a node"},
      {"NaN callee", "row 3 nan 1", "the callee column callee holds nan, which is not a node"},
      {"huge weight", "row 3 2 1e19", "(caller 3): the weight column weight holds 1e+19, whose "
                                      "integer part does not fit a signed 64-bit integer !!"},
      {"NaN weight", "row 3 2 nan", "the weight column weight holds nan, whose integer part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removeFiles(d);
    write("d", columns + "row 1 2 3\nrow 2 0 0.5\n" + c.row + "\nrow 4 5 6\n");
    int status = 0;
    const std::string output = spawnDriver("dump " + d + " 0" + rules, &status);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("Error;|2305;|" + d + ";|Row 3 at byte offset 48"), std::string::npos)
        << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
  }
  // Good values pass unchanged, the largest node and the missing weight
  // included; in part files the row is counted in its part.
  removeFiles(d);
  write("d", columns + "row 1 18446744073709549568 -2.5\nrow 2 0 NA\nrow 3 4 -9e18\n");
  int status = 0;
  std::string output = spawnDriver("dump " + d + " 0" + rules, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("rank 0 pass 0 rows 3"), std::string::npos) << output;
  removeFiles(d);
  write("d", columns + "row 1 2 3\nrow 2 3 4\nrow 3 -1 4\nparts 2 1\n");
  output = spawnDriver("dump " + d + " 0 --parts" + rules, &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("Error;|2305;|" + d + ".1;|Row 1 at byte offset 0 (caller 3): the callee "
                        "column callee holds -1, which is not a node number"),
            std::string::npos)
      << output;
  // Finite values: any finite number passes; a missing or not finite one
  // does not.
  const std::string nodeRows = "column node Numeric LineNumber\ncolumn index Numeric Explanatory\n"
                               "column value Numeric Explanatory\n";
  const std::string finite = " --rule node:1:node --rule value:3:value";
  removeFiles(d);
  write("d", nodeRows + "row 7 0 2\nrow 7 1 2.5\nrow 7 2 -1\nrow 7 3 -1e300\n");
  output = spawnDriver("dump " + d + " 0" + finite, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("rank 0 pass 0 rows 4"), std::string::npos) << output;
  for (const char* bad : {"NA", "nan", "-inf"}) {
    SCOPED_TRACE(bad);
    removeFiles(d);
    write("d", nodeRows + "row 7 0 2\nrow 7 1 3\nrow 7 2 " + bad + "\n");
    output = spawnDriver("dump " + d + " 0" + finite, &status);
    EXPECT_EQ(status, 1) << output;
    const std::string shown = std::string(bad) == "NA" ? "-99999 (the missing-value mark)" : bad;
    EXPECT_NE(output.find("Error;|2305;|" + d + ";|Row 3 at byte offset 48 (node 7): the value "
                          "column value holds " + shown +
                          ", but the column needs a finite number in every row !!"),
              std::string::npos)
        << output;
  }
}

// A scratch folder of this run of a death test, made by the test and
// handed to the death test's child, which runs the test afresh in a new
// process, through the environment variable `variable`: copies of the test
// run at the same time each have their own.
std::string deathTestFolder(const char* variable) {
  if (const char* given = std::getenv(variable)) return given;
  const char* build = std::getenv("NUV_BUILD_DIR");
  std::string pattern = std::string(build != nullptr ? build : "/tmp") + "/qelax_dataset_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  setenv(variable, pattern.c_str(), 1);
  return pattern;
}

void removeDeathTestFolder(const char* variable, const std::string& folder) {
  std::filesystem::remove_all(folder);
  unsetenv(variable);
}

// Not in the fixture: the child of the death test runs the test afresh.
TEST(QELAXBlockReaderTest, ShortReadIsAnErrorNotStaleBytes) {
  const std::string folder = deathTestFolder("NUV_TEST_SHORTREAD_DIR");
  ASSERT_FALSE(folder.empty());
  const std::string file = folder + "/shortread.bin";
  const double v[3] = {1, 2, 3};
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v), 24);
  }
  // The file is shorter than the size the dataset measured. MPI runs
  // threads: the child starts afresh rather than from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BlockReader reader;
        QELAXFileHandleStorage handle;
        std::vector<double> row;
        reader.readRow(row, 0, 1, handle, 48, file, {});
      },
      ::testing::ExitedWithCode(1), "");
  removeDeathTestFolder("NUV_TEST_SHORTREAD_DIR", folder);
}

TEST_F(DatasetTest, AFailureOnOneProcessEndsTheWholeJob) {
  // Rank 1's block holds a corrupt record while rank 0 reads on.
  write("d", std::string(kThreeColumns) +
                 "record 0 1 0 1\nrecord 0 0 1 5\nrecord 0 0 -1 7\n"
                 "record 0 2 0 1\nrecord 0 0 9 5\nrecord 0 0 -1 7\n");
  int status = 0;
  const std::string output = spawnDriver("dump " + path("d") + " 8", &status, 2);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("Corrupt sparse record at offset 128"), std::string::npos) << output;
}

TEST_F(DatasetTest, DriverDumpsSharesUnderMpiexec) {
  write("d", std::string(kThreeColumns) + "row 1 2 3\nrow 4 5 6\nrow 7 8 9\nrow 10 NA 12\n");
  int status = 0;
  const std::string output = spawnDriver("dump " + path("d") + " 1 --passes 2", &status, 2);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("rank 0 pass 1 answer 3: 10 NA 12"), std::string::npos) << output;
  EXPECT_NE(output.find("rank 1 pass 1 answer 1: 4 5 6"), std::string::npos) << output;
  EXPECT_EQ(qelaxCountOccurrences(output, " rows 2"), 4) << output;
}

// ---------------------------------------------------------------------------
// The test-data writer tool
// ---------------------------------------------------------------------------

TEST_F(DatasetTest, NetgenToolWritesDescriptionsAndNetworks) {
  QELAXSpawnResult help = qelaxSpawn(std::string(NUV_NETGEN) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage:"), std::string::npos);

  writeBytes(path("desc"),
             "# two columns\ncolumn a Numeric LineNumber\ncolumn b Categorical Explanatory\n"
             "row 1 2.5\nrow 3 NA\nparts 1 0 1\ninfo-no-final-break\n");
  QELAXSpawnResult text =
      qelaxSpawn(std::string(NUV_NETGEN) + " text " + path("desc") + " " + path("t"));
  ASSERT_EQ(text.status, 0) << text.output;
  std::ifstream info(path("t.info"), std::ios::binary);
  std::stringstream infoText;
  infoText << info.rdbuf();
  EXPECT_EQ(infoText.str(), "a Numeric LineNumber\nb Categorical Explanatory");
  Opened o(path("t"), 0, 1, true);
  EXPECT_EQ(o.dataset.getPartSizes(), (std::vector<int64_t>{16, 0, 16}));
  const std::vector<QELAXDeliveredRow> rows = qelaxReadPass(o.dataset, o.point, 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].texts[1], "2.5");
  EXPECT_TRUE(rows[1].missing[1]);

  QELAXSpawnResult bad =
      qelaxSpawn("echo 'row 1' | " + std::string(NUV_NETGEN) + " text - " + path("x"));
  EXPECT_NE(bad.status, 0);

  // Networks: reproducible by seed, sorted by caller, parts hold the same rows.
  const std::string gen = std::string(NUV_NETGEN) + " network ";
  ASSERT_EQ(qelaxSpawn(gen + path("n1") + " --rows 5000 --nodes 200 --seed 3").status, 0);
  ASSERT_EQ(qelaxSpawn(gen + path("n2") + " --rows 5000 --nodes 200 --seed 3 --parts 3").status, 0);
  ASSERT_EQ(qelaxSpawn(gen + path("n3") + " --rows 5000 --nodes 200 --seed 4").status, 0);
  auto bytesOf = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string whole = bytesOf(path("n1"));
  EXPECT_EQ(whole.size(), 5000u * 24);
  EXPECT_EQ(bytesOf(path("n2.0")) + bytesOf(path("n2.1")) + bytesOf(path("n2.2")), whole);
  EXPECT_NE(bytesOf(path("n3")), whole);
  std::vector<double> v(15000);
  std::memcpy(v.data(), whole.data(), whole.size());
  for (size_t i = 1; i < 5000; ++i) ASSERT_LE(v[3 * (i - 1)], v[3 * i]) << "sorted by caller";
  for (size_t i = 0; i < 5000; ++i) {
    ASSERT_NE(v[3 * i], v[3 * i + 1]) << "no self-links";
    ASSERT_GE(v[3 * i + 2], 1.0);
  }
  // The sparse form: one row per caller with links, the out-degree as its
  // target, two entries per link; the callers are those of the dense form.
  ASSERT_EQ(qelaxSpawn(gen + path("s1") + " --rows 5000 --nodes 200 --seed 3 --sparse --parts 2").status, 0);
  Opened sparse(path("s1"), 0, 1, true);
  EXPECT_EQ(sparse.dataset.getNumColumns(), 4);
  std::set<double> callers;
  for (size_t i = 0; i < 5000; ++i) callers.insert(v[3 * i]);
  double links = 0;
  std::set<double> keys;
  for (const QELAXDeliveredRow& row : qelaxReadPass(sparse.dataset, sparse.point, 8)) {
    links += row.numbers[3];
    keys.insert(row.answer);
    EXPECT_EQ(row.indexList.size(), size_t(2 * row.numbers[3]));
  }
  EXPECT_EQ(links, 5000.0);
  EXPECT_EQ(keys, callers);
}

}  // namespace

namespace {

// A data set of three columns and four rows under `name` (parts of two
// rows each with `parts`); `first` is the first value, so that two data
// sets of the same size differ.
void writeChangeData(const std::string& name, double first, bool parts = false) {
  QELAXNetSpec table;
  table.columns = {{"id", "Numeric", "LineNumber"},
                   {"x", "Numeric", "Explanatory"},
                   {"y", "Numeric", "Target"}};
  table.values = {first, 1, 2, 2, 3, 4, 3, 5, 6, 4, 7, 8};
  if (parts) table.partRows = {2, 2};
  std::string error;
  ASSERT_TRUE(qelaxWriteNetSpec(name, table, error)) << error;
}

}  // namespace

TEST_F(DatasetTest, TheRunKeepsItsDataFilesAcrossDatasetsAndRefills) {
  // What a reader keeps per input name: the first record stands; a later
  // one is compared file by file.
  QELAXDataFileIdentity a, b;
  a.inode = 1;
  b.inode = 2;
  BlockReader kept;
  EXPECT_EQ(kept.keepDataFiles("n", {a, a}), -1);
  EXPECT_EQ(kept.keepDataFiles("n", {a, a}), -1);
  EXPECT_EQ(kept.keepDataFiles("n", {a, b}), 1);
  EXPECT_EQ(kept.keepDataFiles("n", {a}), 1);
  EXPECT_EQ(kept.keepDataFiles("n", {a, a, a}), 2);
  EXPECT_EQ(kept.keepDataFiles("m", {b}), -1);
  kept.reset();
  EXPECT_EQ(kept.keepDataFiles("n", {b, a}), 0);

  // Unchanged files pass every check: a second dataset over the same
  // input with the same reader (a worker's next pass), refills after a
  // reset, and the check after a pass; also for parts.
  for (bool parts : {false, true}) {
    SCOPED_TRACE(parts ? "parts" : "one file");
    const std::string name = path(parts ? "p" : "f");
    writeChangeData(name, 1, parts);
    BlockReader reader;
    QELAXEnv* env = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
      QELAXObjPtr<QELAXDataPoint> point;
      QELAXBinaryInputDataset dataset;
      dataset.createDataPoint(point, env);
      dataset.setBlockReader(&reader);
      dataset.setPartitionedFiles(parts);
      dataset.initialize(name.c_str(), point, 0, 1, env);
      EXPECT_EQ(dataset.getDataFileIdentities().size(), parts ? 2u : 1u);
      EXPECT_EQ(qelaxReadPass(dataset, point, 0).size(), 4u);
      reader.reset();
      EXPECT_EQ(qelaxReadPass(dataset, point, 0).size(), 4u);
      dataset.checkDataFilesUnchanged();
    }
    QELAXDataFileIdentity now;
    ASSERT_TRUE(QELAXDataFileIdentity::of(parts ? name + ".1" : name, now));
    EXPECT_EQ(now.size, parts ? 48 : 96);
    EXPECT_FALSE(QELAXDataFileIdentity::of(path("none"), now));
  }
}

// Not in the fixture: the child of a death test runs the test afresh.
TEST(QELAXDataFileChangeTest, AFileChangedDuringTheRunEndsIt) {
  const std::string dir = deathTestFolder("NUV_TEST_CHANGE_DIR");
  ASSERT_FALSE(dir.empty());
  const std::string name = dir + "/d";
  const std::string changed =
      ";\\|Input data file changed during the run \\(replaced or written to\\) !!;\\|ErrorEnd";
  // A dataset over the input (parts or one file) that has read one pass
  // through the reader.
  struct Reading {
    BlockReader& reader;
    QELAXObjPtr<QELAXDataPoint> point;
    QELAXBinaryInputDataset dataset;
    Reading(BlockReader& r, const std::string& file, bool parts) : reader(r) {
      QELAXEnv* e = nullptr;
      dataset.createDataPoint(point, e);
      dataset.setBlockReader(&reader);
      dataset.setPartitionedFiles(parts);
      dataset.initialize(file.c_str(), point, 0, 1, e);
      qelaxReadPass(dataset, point, 0);
    }
  };
  // Another job's change: a file of the same size renamed over it, or new
  // bytes written into it (with a later modification time).
  auto replace = [&](const std::string& file) {
    writeChangeData(dir + "/other", 9);
    ASSERT_EQ(std::rename((dir + "/other").c_str(), file.c_str()), 0);
  };
  auto writeInto = [&](const std::string& file) {
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << "changed!";
    const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A worker's next pass: its new dataset measures a replaced file.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        writeChangeData(name, 1);
        BlockReader reader;
        { Reading first(reader, name, false); }
        replace(name);
        Reading second(reader, name, false);
      },
      ::testing::ExitedWithCode(1), "Error;\\|2305;\\|" + name + changed);
  // A refill reads a file written into since it was measured.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        writeChangeData(name, 1);
        BlockReader reader;
        Reading first(reader, name, false);
        writeInto(name);
        reader.reset();
        qelaxReadPass(first.dataset, first.point, 0);
      },
      ::testing::ExitedWithCode(1), "Error;\\|2305;\\|" + name + changed);
  // The master's check after a pass: a part replaced, a part added.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        writeChangeData(name, 1, true);
        BlockReader reader;
        Reading first(reader, name, true);
        replace(name + ".1");
        first.dataset.checkDataFilesUnchanged();
      },
      ::testing::ExitedWithCode(1), "Error;\\|2305;\\|" + name + ".1" + changed);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        writeChangeData(name, 1, true);
        BlockReader reader;
        Reading first(reader, name, true);
        if (std::system(("cp '" + name + ".1' '" + name + ".2'").c_str()) != 0) _exit(5);
        first.dataset.checkDataFilesUnchanged();
      },
      ::testing::ExitedWithCode(1), "Error;\\|2305;\\|" + name + ".2" + changed);
  removeDeathTestFolder("NUV_TEST_CHANGE_DIR", dir);
}
