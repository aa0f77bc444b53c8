// Shared by the binary input dataset's tests and its MPI test driver: the
// rows each process must read under each scan type (an independent model
// of the selection rules), and a reader that runs one pass of a dataset and
// records what it delivered.
#ifndef QELAX_DATASET_TESTKIT_H
#define QELAX_DATASET_TESTKIT_H

#include <cstdint>
#include <string>
#include <vector>

#include "qelax_binaryindataset.h"
#include "qelax_datapoint.h"
#include "qelax_field.h"

// Rows of process r of p under a dense scan type, for n rows with the given
// line numbers (types 5 and 7; may be empty otherwise). Types 4 and 7 are
// modelled for a sampling rate of at least 0.999 (no random skips).
inline std::vector<int64_t> qelaxExpectedRows(int32_t type, int64_t n, int32_t p, int32_t r,
                                              const std::vector<uint64_t>& lines = {}) {
  std::vector<int64_t> rows;
  const int64_t q = n / p;
  const int64_t first = r * q;
  const int64_t last = first + q - 1 + (r == p - 1 ? n % p : 0);
  switch (type) {
    case 0:
      for (int64_t i = first; i <= last; ++i) rows.push_back(i);
      break;
    case 1:
      for (int64_t i = 0; i < n; ++i) {
        if (i < first || i > last) rows.push_back(i);
      }
      break;
    case 2:
    case 4:
    case 6:
      for (int64_t i = 0; i < n; ++i) rows.push_back(i);
      break;
    case 5:
      for (int64_t i = 0; i < n; ++i) {
        if (lines[size_t(i)] % uint64_t(p) == uint64_t(r)) rows.push_back(i);
      }
      break;
    case 7: {
      // Rate 1: each change of line number skips the group it starts,
      // then the next group is delivered whole; a first group with line
      // number 0 is delivered (the group key starts at 0).
      uint64_t key = 0;
      int64_t i = 0;
      while (i < n) {
        if (lines[size_t(i)] == key) {
          rows.push_back(i++);
          continue;
        }
        key = lines[size_t(i)];
        ++i;
        while (i < n && lines[size_t(i)] == key) ++i;
        if (i >= n) break;
        key = lines[size_t(i)];
        rows.push_back(i++);
      }
      break;
    }
    default:
      break;
  }
  return rows;
}

// One delivered record: the answer of getNextRecord, each column's field
// value (missing: -99999; categorical: its text), and the index list.
struct QELAXDeliveredRow {
  int32_t answer;
  std::vector<double> numbers;
  std::vector<std::string> texts;
  std::vector<bool> missing;
  std::vector<int32_t> indexList;
};

// One pass: restart, select the type (with the rate for 4 and 7), read
// until -1 (resetting the values before every record as the run control
// does). Stops after limit records.
inline std::vector<QELAXDeliveredRow> qelaxReadPass(QELAXBinaryInputDataset& dataset,
                                                    QELAXObjPtr<QELAXDataPoint>& point,
                                                    int32_t type, double rate = 1.0,
                                                    int64_t limit = INT64_MAX) {
  QELAXEnv* env = nullptr;
  dataset.restartScan();
  if (type == 4 || type == 7) {
    dataset.setScanTypeWithRate(type, rate);
  } else {
    dataset.setScanType(type);
  }
  std::vector<QELAXDeliveredRow> rows;
  for (int64_t k = 0; k < limit; ++k) {
    point->resetValues();
    const int32_t answer = dataset.getNextRecord(point, env);
    if (answer == -1) break;
    QELAXDeliveredRow row;
    row.answer = answer;
    for (int32_t i = 1; i <= point->getNumFields(); ++i) {
      const QELAXField* f = point->getField(i);
      row.missing.push_back(f->isMissing());
      row.numbers.push_back(f->isMissing() ? -99999.0
                                           : (f->isDefined() ? f->ivNumValue : -1.0e300));
      row.texts.push_back(f->ivStringValue.text.c_str());
    }
    for (int32_t i = 1; i <= point->getIndexList().getSize(); ++i) {
      row.indexList.push_back(point->getIndexList()[i]);
    }
    rows.push_back(row);
  }
  return rows;
}

inline std::vector<int64_t> qelaxAnswers(const std::vector<QELAXDeliveredRow>& rows) {
  std::vector<int64_t> answers;
  for (const QELAXDeliveredRow& r : rows) answers.push_back(r.answer);
  return answers;
}

#endif
