// Test driver of the MPI layer, run under mpiexec by CTest and by
// qelax_pcontrol_test. Each mode exercises one part of the transport; a mode
// that checks something prints "FAIL ..." lines and returns non-zero on a
// mismatch, and "PASS <mode> rank <r>" when all is well. The failure modes
// end the job on purpose, the way a real run would.
//
//   tree            broadcasts of several lengths, reductions, sums, a
//                   worker-style request loop ended by the stop, and the
//                   validation gather
//   wire            the bytes on the wire: 64-bit length, chunk sizes
//   badlength       rank 0 sends a negative stream length to rank 1
//   shortchunk      rank 0 sends a chunk shorter than announced
//   badcount        rank 1 announces a negative validation row count
//   rowmismatch     rank 1 announces more rows than it sends
//   longsums / shortsums  rank 1 sends rank 0 a sums message of three
//                   values / one value where two are due
//   badsend / badreceive  the last rank sends a stream to, or receives one
//                   from, a rank that the job does not have: MPI fails the
//                   call
//   exit1 / exit99  a worker ends with a terminating report (plain form) or
//                   an exception while the others wait in receives
//   workerfile NAME each rank writes its own file from NAME
#define MPICH_SKIP_MPICXX 1
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_array.h"
#include "qelax_entry.h"
#include "qelax_env.h"
#include "qelax_pcontrol.h"
#include "qelax_report.h"
#include "qelax_multifileoutput.h"

namespace {

int gFailures = 0;

void check(bool ok, const std::string& what, int32_t rank) {
  if (!ok) {
    ++gFailures;
    std::cout << "FAIL rank " << rank << ": " << what << std::endl;
  }
}

std::string patternBytes(int64_t length, int32_t seed) {
  std::string bytes(static_cast<size_t>(length), '\0');
  for (int64_t i = 0; i < length; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) % 251);
  }
  return bytes;
}

std::string streamText(std::stringstream& stream) { return stream.str(); }

// Broadcasts of several lengths: every rank must end up with the root's
// bytes, and rank 0 counts as having sent a stream only when it is not
// empty.
void checkBroadcasts(QELAXPControl& pc) {
  const int64_t lengths[] = {1, 999999, 1000000, 1000001, 2500003};
  int32_t seed = 3;
  for (int64_t length : lengths) {
    std::stringstream stream;
    const std::string expected = patternBytes(length, seed++);
    if (pc.isMaster()) stream << expected;
    bool has = pc.broadcastStream(stream);
    check(has, "broadcast of " + std::to_string(length) + " bytes not received", pc.rank);
    check(streamText(stream) == expected,
          "broadcast of " + std::to_string(length) + " bytes garbled", pc.rank);
    // Decoding starts at the stream's start.
    check(stream.tellg() == 0, "stream not rewound after broadcast", pc.rank);
  }
}

// Concatenating merge: the result on rank 0 shows the order in which the
// tree merged, which must be the same in every run.
void checkReductions(QELAXPControl& pc) {
  std::stringstream own;
  own << "r" << pc.rank << ";";
  pc.reduceStreams(own, [](std::stringstream& received, std::stringstream& mine) {
    mine.seekp(0, std::ios::end);
    mine << received.rdbuf();
  });
  if (pc.isMaster()) {
    std::string expected;
    for (int32_t r = 0; r < pc.size; ++r) expected += "r" + std::to_string(r) + ";";
    check(own.str() == expected, "reduction order: got " + own.str(), pc.rank);
  }

  // Large streams on the way up: every rank contributes 1,000,001 bytes.
  std::stringstream big;
  big << patternBytes(1000001, pc.rank);
  pc.reduceStreams(big, [](std::stringstream& received, std::stringstream& mine) {
    mine.seekp(0, std::ios::end);
    mine << received.rdbuf();
  });
  if (pc.isMaster()) {
    std::string expected;
    for (int32_t r = 0; r < pc.size; ++r) expected += patternBytes(1000001, r);
    check(big.str() == expected, "large reduction garbled", pc.rank);
  }
}

// The shape of the run's loop: rank 0 sends requests and collects, the
// workers follow until the stop.
void checkRequestLoop(QELAXPControl& pc) {
  const int rounds = 3;
  int32_t seen = 0;
  if (pc.isMaster()) {
    for (int round = 0; round < rounds; ++round) {
      std::stringstream request;
      request << "request " << round;
      check(pc.broadcastStream(request), "root broadcast", pc.rank);
      std::stringstream results;
      pc.reduceStreams(results, [](std::stringstream& received, std::stringstream& mine) {
        mine.seekp(0, std::ios::end);
        mine << received.rdbuf();
      });
      // Every worker answered with one letter.
      check(static_cast<int32_t>(results.str().size()) == pc.size - 1,
            "results of round " + std::to_string(round), pc.rank);
    }
    pc.sendStopSignal();
  } else {
    while (true) {
      std::stringstream request;
      if (!pc.broadcastStream(request)) break;
      check(request.str() == "request " + std::to_string(seen), "request text", pc.rank);
      ++seen;
      std::stringstream results;
      results << "x";
      pc.reduceStreams(results, [](std::stringstream& received, std::stringstream& mine) {
        mine.seekp(0, std::ios::end);
        mine << received.rdbuf();
      });
    }
    check(seen == rounds, "worker saw " + std::to_string(seen) + " requests", pc.rank);
  }
}

// Rows of rank r: row numbers 10 - k for k = 0 .. r (so the lists arrive
// unsorted and with equal numbers across ranks); the actual value tells
// the rank, the predicted value the row.
void checkGather(QELAXPControl& pc, bool withRows) {
  QELAXEnv* env = nullptr;
  QELAXArray<int32_t> rowNums;
  QELAXArray<double> actual;
  QELAXArray<double> predicted;
  int32_t total = 0;
  for (int32_t r = 0; r < pc.size; ++r) total += r + 1;
  if (withRows) {
    for (int32_t k = 0; k <= pc.rank; ++k) {
      rowNums.append(10 - k, env);
      actual.append(pc.rank, env);
      predicted.append(100.0 * (10 - k) + 0.5, env);
    }
  }
  check(pc.gatherValidationRows(rowNums, actual, predicted, env), "gather result", pc.rank);
  if (pc.isMaster()) {
    const int32_t expected = withRows ? total : 0;
    check(rowNums.getSize() == expected && actual.getSize() == expected &&
              predicted.getSize() == expected,
          "gathered " + std::to_string(rowNums.getSize()) + " rows", pc.rank);
    for (int32_t i = 2; i <= rowNums.getSize(); ++i) {
      const bool ordered = rowNums[i - 1] < rowNums[i] ||
                           (rowNums[i - 1] == rowNums[i] && actual[i - 1] < actual[i]);
      check(ordered, "gathered rows out of order at " + std::to_string(i), pc.rank);
    }
    for (int32_t i = 1; i <= rowNums.getSize(); ++i) {
      check(predicted[i] == 100.0 * rowNums[i] + 0.5, "row values split up", pc.rank);
    }
  }
  rowNums.reset(env);
  actual.reset(env);
  predicted.reset(env);
}

// Sums up the tree: rank r adds (r + 1, 1, -r, a large value); rank 0
// gets the job's sums, twice in a row (the messages of one call are not
// taken for those of the next).
void checkSums(QELAXPControl& pc) {
  const int64_t large = int64_t(1) << 40;
  for (int round = 0; round < 2; ++round) {
    int64_t values[4] = {pc.rank + 1, 1, -pc.rank, large + round};
    pc.sumToMaster(values, 4);
    if (!pc.isMaster()) continue;
    const int64_t n = pc.size;
    check(values[0] == n * (n + 1) / 2 && values[1] == n && values[2] == -n * (n - 1) / 2 &&
              values[3] == n * (large + round),
          "sums of round " + std::to_string(round) + ": " + std::to_string(values[0]) + ", " +
              std::to_string(values[1]) + ", " + std::to_string(values[2]) + ", " +
              std::to_string(values[3]),
          pc.rank);
  }
}

int runTree(QELAXPControl& pc) {
  checkBroadcasts(pc);
  checkReductions(pc);
  checkSums(pc);
  checkRequestLoop(pc);
  checkGather(pc, true);
  checkGather(pc, false);
  // An empty stream on rank 0 reads as the stop everywhere.
  std::stringstream empty;
  check(!pc.broadcastStream(empty), "empty broadcast counted as a stream", pc.rank);
  return gFailures;
}

// Rank 1 reads what rank 0's sendStream puts on the wire, message by
// message.
int runWire(QELAXPControl& pc) {
  const int64_t lengths[] = {0, 1000000, 1000001, 2000000};
  const std::vector<std::vector<int>> chunks = {{}, {1000000}, {1000000, 1}, {1000000, 1000000}};
  // After each stream rank 0 sends a marker (tag 7); messages between two
  // ranks are matched in the order they were sent, so the marker is the
  // next message only when the stream had no message too many.
  const int kMarkerTag = 7;
  for (size_t i = 0; i < 4; ++i) {
    if (pc.rank == 0) {
      std::stringstream stream;
      stream << patternBytes(lengths[i], 1);
      pc.sendStream(stream, 1);
      int marker = 0;
      MPI_Send(&marker, 1, MPI_INT, 1, kMarkerTag, MPI_COMM_WORLD);
    } else if (pc.rank == 1) {
      MPI_Status status;
      int64_t length = -1;
      MPI_Recv(&length, 1, MPI_INT64_T, 0, 1, MPI_COMM_WORLD, &status);
      int count = -1;
      MPI_Get_count(&status, MPI_BYTE, &count);
      check(count == 8, "length message is not one 64-bit value", pc.rank);
      check(length == lengths[i], "announced length " + std::to_string(length), pc.rank);
      std::vector<int> sizes;
      for (size_t k = 0; k < chunks[i].size(); ++k) {
        MPI_Probe(0, 2, MPI_COMM_WORLD, &status);
        MPI_Get_count(&status, MPI_CHAR, &count);
        sizes.push_back(count);
        std::vector<char> buffer(static_cast<size_t>(count));
        MPI_Recv(buffer.data(), count, MPI_CHAR, 0, 2, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      }
      check(sizes == chunks[i], "chunk sizes for length " + std::to_string(lengths[i]), pc.rank);
      MPI_Probe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
      check(status.MPI_TAG == kMarkerTag,
            "extra message after length " + std::to_string(lengths[i]), pc.rank);
      int marker = 0;
      MPI_Recv(&marker, 1, MPI_INT, 0, kMarkerTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
  }
  return gFailures;
}

// Rank 0 plays a broken peer; rank 1 must stop the job with a protocol
// error while rank 0 waits in a receive that never completes.
int runBrokenPeer(QELAXPControl& pc, const std::string& mode) {
  if (pc.rank == 0) {
    if (mode == "badlength") {
      int64_t length = -5;
      MPI_Send(&length, 1, MPI_INT64_T, 1, 1, MPI_COMM_WORLD);
    } else if (mode == "shortchunk") {
      int64_t length = 10;
      MPI_Send(&length, 1, MPI_INT64_T, 1, 1, MPI_COMM_WORLD);
      char bytes[4] = {1, 2, 3, 4};
      MPI_Send(bytes, 4, MPI_CHAR, 1, 2, MPI_COMM_WORLD);
    } else if (mode == "longsums" || mode == "shortsums") {
      int64_t values[2] = {0, 0};
      pc.sumToMaster(values, 2);
      std::cout << "FAIL rank 0: sums of a broken peer accepted" << std::endl;
      return 1;
    } else {
      // The gather's receiver is rank 0: let rank 1 be the broken one.
      QELAXEnv* env = nullptr;
      QELAXArray<int32_t> rowNums;
      QELAXArray<double> actual;
      QELAXArray<double> predicted;
      pc.gatherValidationRows(rowNums, actual, predicted, env);
      std::cout << "FAIL rank 0: gather accepted a broken peer" << std::endl;
      return 1;
    }
    int64_t never = 0;
    MPI_Recv(&never, 1, MPI_INT64_T, 1, 99, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return 1;
  }
  if (pc.rank == 1) {
    if (mode == "badcount") {
      int64_t count = -1;
      MPI_Send(&count, 1, MPI_INT64_T, 0, 3, MPI_COMM_WORLD);
    } else if (mode == "rowmismatch") {
      int64_t count = 3;
      MPI_Send(&count, 1, MPI_INT64_T, 0, 3, MPI_COMM_WORLD);
      int32_t rows[2] = {1, 2};
      MPI_Send(rows, 2, MPI_INT32_T, 0, 4, MPI_COMM_WORLD);
    } else if (mode == "longsums" || mode == "shortsums") {
      const int64_t values[3] = {1, 2, 3};
      MPI_Send(values, mode == "longsums" ? 3 : 1, MPI_INT64_T, 0, 5, MPI_COMM_WORLD);
    } else {
      std::stringstream stream;
      pc.receiveStream(stream, 0);
      std::cout << "FAIL rank 1: broken stream accepted" << std::endl;
      return 1;
    }
    int64_t never = 0;
    MPI_Recv(&never, 1, MPI_INT64_T, 0, 99, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return 1;
  }
  int64_t never = 0;
  MPI_Recv(&never, 1, MPI_INT64_T, 0, 99, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return 1;
}

// The last rank names a peer that does not exist; the others wait for it.
int runNoSuchPeer(QELAXPControl& pc, const std::string& mode) {
  const int32_t last = pc.size - 1;
  if (pc.rank == last) {
    std::stringstream stream("bytes");
    if (mode == "badsend") {
      pc.sendStream(stream, pc.size);
    } else {
      pc.receiveStream(stream, pc.size);
    }
    std::cout << "FAIL rank " << pc.rank << ": a message of no peer passed" << std::endl;
    return 1;
  }
  int64_t never = 0;
  MPI_Recv(&never, 1, MPI_INT64_T, last, 99, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return 1;
}

// The last rank ends on its own; the others wait for a stream from it.
int runWorkerEnds(QELAXPControl& pc, const std::string& mode) {
  const int32_t last = pc.size - 1;
  if (pc.rank == last && last > 0) {
    std::cout << "worker " << pc.rank << " ends" << std::endl;
    if (mode == "exit1") reportError(4602, "worker gives up", true);
    throw 0;
  }
  std::stringstream stream;
  pc.receiveStream(stream, last);
  return 1;
}

// Rank r writes the row (r, r + 0.5) into its own file.
int runWorkerFile(QELAXPControl& pc, const char* name) {
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXMultifileOutput> out = createMultifileOutput(env);
  out->openWorkerFile(name, env);
  QELAXArray<double> row;
  row.append(pc.rank, env);
  row.append(pc.rank + 0.5, env);
  out->writeNumberRow(row, env);
  out->closeFile(env);
  row.reset(env);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      std::cerr << "usage: qelax_pcontrol_driver MODE [ARGS]" << std::endl;
      return 2;
    }
    const std::string mode = argv[1];
    qelaxPControl = new QELAXPControl();
    QELAXPControl& pc = *qelaxPControl;
    pc.startParallel(&argc, &argv);
    int failures = 0;
    if (mode == "tree") {
      failures = runTree(pc);
    } else if (mode == "wire") {
      failures = runWire(pc);
    } else if (mode == "badlength" || mode == "shortchunk" || mode == "badcount" ||
               mode == "rowmismatch" || mode == "longsums" || mode == "shortsums") {
      failures = runBrokenPeer(pc, mode);
    } else if (mode == "workerfile" && argc >= 3) {
      failures = runWorkerFile(pc, argv[2]);
    } else if (mode == "badsend" || mode == "badreceive") {
      failures = runNoSuchPeer(pc, mode);
    } else if (mode == "exit1" || mode == "exit99") {
      failures = runWorkerEnds(pc, mode);
    } else {
      std::cout << "FAIL unknown mode " << mode << std::endl;
      failures = 1;
    }
    if (failures == 0) std::cout << "PASS " << mode << " rank " << pc.rank << std::endl;
    pc.stopParallel();
    return failures == 0 ? 0 : 1;
  } catch (...) {
    qelaxIllTermination();
  }
}
