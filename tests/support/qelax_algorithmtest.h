// Test helpers for the algorithm data objects: an array's cells and a node
// map's entries as text, filling an array from a list, the stream of an
// object that the test holds, and the reduction
// of the workers' partial results as a run meets them up the tree, the
// rank and job size of the process being played, and opening an object
// with a parameter file as the control does. Users:
// the kernel data and group-analysis tests that play whole runs in one
// process. The names are short, as the tests use them often: a test file
// takes them with using-declarations.
#ifndef QELAX_ALGORITHMTEST_H
#define QELAX_ALGORITHMTEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_array.h"
#include "qelax_node_map.h"
#include "qelax_objrw.h"
#include "qelax_pcontrol.h"
#include "qelax_simple_algorithm_data.h"
#include "qelax_streamtest.h"
#include "qelax_xmltag.h"

namespace qelax_algorithm_test {

// The cells as "c1 c2 ... " (17 significant digits).
template <class T>
std::string text(const QELAXArray<T>& cells) {
  std::ostringstream out;
  out.precision(17);
  for (int32_t i = 1; i <= cells.getSize(); ++i) out << cells[i] << " ";
  return out.str();
}

// Makes cells hold exactly the values.
template <class T>
void setCells(QELAXArray<T>& cells, const std::vector<T>& values, QELAXEnv*& env) {
  cells.setSizeCapacity(int32_t(values.size()), int32_t(values.size()), env);
  for (size_t i = 0; i < values.size(); ++i) cells[int32_t(i) + 1] = values[i];
}

// The entries of a node map, ascending, as "node:value " items.
inline std::string entries(const QELAXDIFNodeMap<int32_t>& map) {
  QELAXEnv* env = nullptr;
  QELAXArray<uint64_t> nodes;
  QELAXArray<int32_t> values;
  map.copyToArrays(nodes, values, env);
  std::ostringstream out;
  for (int32_t i = 1; i <= nodes.getSize(); ++i) out << nodes[i] << ":" << values[i] << " ";
  nodes.reset(env);
  values.reset(env);
  return out.str();
}

// The stream of an object held elsewhere (by the test) as the algorithm
// data pointer of a scan request or result writes it: the object is lent
// to a pointer and taken back, also when the write ends in a fatal error.
// mode as for qelaxToBinary and qelaxToAscii.
template <class Write>
std::string heldStream(QELAXSimpleAlgorithmAbstractData& data, Write write) {
  QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> held;
  held.reset(&data);
  struct Release {
    QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& p;
    ~Release() { p.release(); }
  } release{held};
  return write(held);
}
inline std::string toBinary(QELAXSimpleAlgorithmAbstractData& data, int32_t mode = 0) {
  return heldStream(data, [mode](QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& p) {
    return qelaxToBinary(p, mode);
  });
}
inline std::string toAscii(QELAXSimpleAlgorithmAbstractData& data, int32_t mode = 0) {
  return heldStream(data, [mode](QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>& p) {
    return qelaxToAscii(p, mode);
  });
}

// The partial results of ranks 1 .. P - 1 (processes[r]; processes[0],
// the master's, is not read) as they reach the master: each goes through
// the binary stream in scan-result mode, and they meet up the binomial
// tree (at step d, rank r + d sends to r, the received stream merging the
// receiver's own). Null for a single process.
inline QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> mergeUpTree(
    std::vector<QELAXObjPtr<QELAXSimpleAlgorithmAbstractData>>& processes, QELAXEnv*& env) {
  typedef QELAXObjPtr<QELAXSimpleAlgorithmAbstractData> Result;
  const int count = int(processes.size());
  std::vector<Result> stream(processes.size());
  for (int r = 1; r < count; ++r) {
    qelaxFromBinary(qelaxToBinary(processes[size_t(r)], 2), stream[size_t(r)]);
  }
  for (int d = 1; d < count; d *= 2) {
    for (int r = 0; r + d < count; r += 2 * d) {
      if (stream[size_t(r)].get() != nullptr) {
        stream[size_t(r + d)]->merge(stream[size_t(r)].get(), env);
      }
      stream[size_t(r)] = std::move(stream[size_t(r + d)]);
    }
  }
  return std::move(stream[0]);
}

// Sets the parallel-control record's rank and job size for the code of one
// process played in the test's process.
class RankScope {
 public:
  RankScope(int32_t rank, int32_t size) : ivSaved(qelaxPControl) {
    ivControl.rank = rank;
    ivControl.size = size;
    qelaxPControl = &ivControl;
  }
  ~RankScope() { qelaxPControl = ivSaved; }
  RankScope(const RankScope&) = delete;
  RankScope& operator=(const RankScope&) = delete;

 private:
  QELAXPControl ivControl;
  QELAXPControl* ivSaved;
};

// Opens data with the NUVInput element of the parameter file at path, as
// the control does; returns what open printed. A fatal error passes on,
// with what was printed until then in printed.
template <class T>
std::string openWithParams(const std::string& path, T& data, std::string& printed,
                           QELAXEnv*& env) {
  QELAXXMLHandler handler;
  handler.initRoot(env);
  EXPECT_TRUE(handler.readXMLFile(AX2AscString(path.c_str()), env));
  QELAXXMLTag* root = handler.getTagByLongName(QELAXSymbol("NUVInput"), env);
  testing::internal::CaptureStdout();
  try {
    data.open(root, env);
  } catch (...) {
    printed = testing::internal::GetCapturedStdout();
    handler.reset(env);
    throw;
  }
  handler.reset(env);
  return testing::internal::GetCapturedStdout();
}

}  // namespace qelax_algorithm_test

#endif
