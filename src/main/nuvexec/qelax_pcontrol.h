// The message layer between the processes of one MPI job.
//
// QELAXPControl starts and stops MPI, knows the process's rank and the job
// size, moves byte streams of any length between two processes, and builds
// the run's collective operations by hand from blocking point-to-point
// messages over one binomial tree rooted at rank 0: the broadcast of a
// stream (a scan request, or the stop), the reduction of result streams
// towards rank 0 with a merge at every inner node, and the gather of
// validation rows. The control (scan requests, scan results, the master and
// worker loops) is its user. This header does not include mpi.h; only the
// layer's own source does.
//
// Wire protocol on the world communicator, tag by tag:
//   1  one 64-bit integer: length of the stream that follows (0: no stream)
//   2  bytes: one chunk of at most cvChunkSize bytes of that stream
//   3  one 64-bit integer: number n of validation rows that follow
//   4  n 32-bit row numbers, then n actual and n predicted values (doubles)
//   5  a few 64-bit integers: a process's sums of counters for its parent
//   6  the job's token, 16 bytes, as MPI starts (the job-end channel)
// Every message is received from the one rank that must send it (the parent
// in the broadcast, the partner of the step in the reduction and gather),
// so results are merged in the same order in every run. A received length
// or count that cannot be right is a protocol error that ends the run, and
// so is a message that MPI fails to move.
#ifndef QELAX_MPI_H
#define QELAX_MPI_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <sstream>
#include <vector>

#include "qelax_array.h"
#include "qelax_envdecl.h"

class QELAXControl;
class QELAXDataPoint;
class QELAXFieldNameMap;
class QELAXLiftData;
class QELAXModel;
class QELAXModelOutputPair;
class QELAXModelSensitivity;
template <class T>
class QELAXObjPtr;

class QELAXPControl {
 public:
  // Bytes of one stream chunk on the wire.
  static constexpr int64_t cvChunkSize = 1000000;

  // Error code of the terminating report of a protocol error.
  static constexpr int32_t cvProtocolErrorCode = 2308;

  int32_t rank;  // this process's rank in the world communicator
  int32_t size;  // processes in the world communicator
  // Between startParallel and stopParallel: the job's processes exchange
  // messages (a record that only names a rank and a size sends none).
  bool running;

  QELAXPControl() : rank(0), size(0), running(false) {}

  // Sets rank 0 and size 1, starts MPI (its threads never take a termination
  // signal; one that comes meanwhile ends the process at once, and a
  // process whose hydra proxy no longer serves the start ends with 143),
  // takes rank and size of the world communicator, and installs the
  // job-abort hook and the signal-end hook (qelax_jobabort.h): a process
  // ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT tells MPICH's launcher its
  // status, which mpiexec then ends with, the master at once and a worker
  // only after leaving the master time to end the job first; as the
  // launcher then kills the master outright, a worker that ends the job
  // with an error first removes the claims that its master on the same
  // host holds (qelax_runfiles.h), and one ended by such a signal first
  // tells its master on the same host that the job ends, on which word a
  // thread of the master's gives up the master's claims at once, and the
  // master puts no file in place from then on but waits for the launcher
  // to end it (the channel is set up by one gather and one broadcast down
  // the tree as MPI starts, in a job of more than one process). Failed
  // sends, receives, probes and that gather come back from MPI and
  // end the run with error 2308 and MPI's reason (should MPI refuse to
  // hand them back, the handler in force then decides: MPI's default ends
  // the job at the start with MPI's own message; where errors come back,
  // the start fails with 2308). Rank 0
  // prints the processor count line. A process started by MPICH's process
  // manager is first tied to the manager's proxy: it ends (SIGKILL) when the
  // proxy ends, or at once when the proxy is already gone.
  void startParallel(int* argc, char*** argv);
  // What the process prints once MPI has stopped (its last line), and the
  // status it then ends with.
  typedef int (*RunEnd)();
  // The end of the run, once its work is done and its files are in place:
  // from here on a termination signal still ends the process at once, with
  // its status told to hydra, but its line says that the run had completed
  // (qelaxSetRunCompleted); the master's thread that waits for a worker's
  // word ends (the run's claims are gone). Once every process of the job
  // has reached this point (a barrier: hydra's own under hydra, which runs
  // none of MPI's progress, else MPI's), MPI stops (MPI_Finalize), and then
  // end() runs, its value returned (0 without end). Where MPI_Finalize has
  // not returned 10 seconds after the barrier (MPICH over UCX can leave it
  // hanging where the processes reach each other over TCP), a thread of
  // the process runs end(), and from then on holds the termination signals
  // to the end of the process; the master leaves the job's other processes
  // two seconds for their own last lines, says once for the job on
  // standard error why it ends so, tells hydra the status and ends the
  // process with it (a worker leaves that to its master, and does it
  // itself only where the job has not ended six seconds later). Once
  // MPI_Finalize has returned, under hydra, which can no longer be told a
  // status, the termination signals are held to the end of the process,
  // which ends within instants.
  int stopParallel(RunEnd end = nullptr);
  // Test hook: called by stopParallel once every process of the job has
  // reached its end, just before MPI_Finalize (tests hold a process there,
  // as one whose MPI_Finalize does not return, and send the job a signal
  // there). Returns the previous hook; null removes it.
  typedef void (*StoppingHook)();
  static StoppingHook setStoppingHook(StoppingHook hook);

  // From here on a process that a termination signal ends tells MPICH's
  // launcher its status (the signal-end hook, on the connection that
  // abortRequestDescriptor names), as it does while MPI runs: the program
  // calls it as the process starts, so that a signal before MPI starts
  // (the connection is there from the start) ends the job with its status
  // too; startParallel calls it again. Safe before any constructor runs.
  static void tellLauncherOfSignalEnds();

  // The connection on which this process's launcher takes the abort
  // request: PMI_FD when MPICH's process manager (hydra) started the
  // process and it is a socket; -1 otherwise (no launcher, or one that
  // reads another protocol there, such as Slurm's srun).
  static int abortRequestDescriptor();
  // Sends the abort request "cmd=abort exitcode=N" (N the status's low
  // byte) on the connection without waiting for it; whether it went whole.
  // Async-signal-safe.
  static bool sendAbortRequest(int fd, int32_t status);
  // Test hook: the wait that follows the abort request while MPI starts,
  // with a limit of the test's own (the process waits five seconds at the
  // most): until the connection fd hangs up or `limit` milliseconds have
  // passed, calling nudge() before each look, a hundred times a second.
  static void awaitLauncherHangUp(int fd, int64_t limit, const std::function<void()>& nudge);

  // What the start of MPI reads of hydra's proxy in /proc (plain system
  // calls only, no allocation). Whether the `length` bytes of a wait
  // channel (/proc/PID/wchan) name the kernel's wait for a child to end:
  // do_wait, or a copy of it that the compiler made and named with a
  // suffix (do_wait.isra.0, do_wait.constprop.0, do_wait.part.0; kernels
  // differ in which). Other names, do_waitid among them, do not.
  static bool namesWaitForChildren(const char* text, size_t length);
  // Whether the process `pid` has a handler of its own for `signal`, by
  // the SigCgt line of /proc/PID/status wherever it stands (a long Groups
  // line, as many supplementary groups make it, pushes it pages down);
  // false where the file or the line cannot be read.
  static bool catchesSignal(pid_t pid, int signal);

  bool isMaster() const { return rank == 0; }

  // --- the tree -----------------------------------------------------------
  // D is the smallest power of two not below the size; a rank r owns block
  // size d when r is a multiple of d; its children are r + d/2 for each
  // owned d = D, D/2, ..., 2 with r + d/2 < size; its parent is r minus the
  // largest power of two dividing r.
  static int32_t treeSpan(int32_t jobSize);
  static int32_t treeParent(int32_t r);  // -1 for rank 0
  // Children in the order the broadcast sends to them (farthest first).
  static std::vector<int32_t> treeChildren(int32_t r, int32_t jobSize);

  // --- streams ------------------------------------------------------------
  // Sends the whole stream (from its start to its end) to one rank: the
  // length, then the chunks. A length of 0 sends no chunk.
  void sendStream(std::istream& stream, int32_t destination);
  // Receives one stream from the given rank and appends it to the end of
  // the given stream. False for the length 0 (stream unchanged).
  bool receiveStream(std::ostream& stream, int32_t source);
  // Sends the length 0 alone: no stream.
  void sendNoStream(int32_t destination);
  // At trace level ALL (4): one trace record with the length and a 64-bit
  // FNV-1a hash of the whole stream, a request written by this process.
  // sendStream traces every stream it sends the same way. The read
  // position is kept.
  void traceRequest(std::istream& stream) const;
  // Whether streams are traced (trace level ALL).
  static bool tracesStreams();

  // --- collective operations ----------------------------------------------
  // Tree broadcast from rank 0. Rank 0 passes the stream it has written; any
  // other rank passes an empty stream that receives its parent's. Every rank
  // forwards to its children before it returns. True when a stream was
  // sent or received, false for the stop (or an empty stream on rank 0).
  bool broadcastStream(std::iostream& stream);
  // Rank 0 only: tree broadcast of no stream; each worker returns false
  // from its broadcast after passing the stop on.
  void sendStopSignal();

  // Merges a received stream into the own one (received, own).
  typedef std::function<void(std::stringstream& received, std::stringstream& own)> StreamMerge;
  // Tree reduction towards rank 0: each rank receives its partners'
  // streams in step order and merges each into its own stream, then sends
  // its own stream to its parent. On rank 0 the own stream ends up holding
  // the merge of all other ranks' streams.
  void reduceStreams(std::stringstream& own, const StreamMerge& merge);

  // Tree reduction of count 64-bit integers towards rank 0 (tag 5): each
  // rank adds its partners' values, in step order, to its own, then sends
  // them to its parent. Rank 0 ends with the sums of all ranks.
  void sumToMaster(int64_t* values, int32_t count);

  // Tree gather of the validation rows (row number, actual value,
  // predicted value; three lists of equal length) into rank 0's lists,
  // each rank's rows appended after those it already holds; rank 0 then
  // sorts its rows by row number, rows with equal numbers keeping their
  // order. True.
  bool gatherValidationRows(QELAXArray<int32_t>& rowNums, QELAXArray<double>& actualVals,
                            QELAXArray<double>& predictedVals, QELAX_ENV_DECL);

  // --- scan requests and results ------------------------------------------
  // What the streams hold is qelax_scanrequest.h's (these are defined
  // there); the holders are the control's, so that reading can replace the
  // objects they hold. The control gives the environment that travels.
  void serializeScanRequest(QELAXObjPtr<QELAXModel>& model,
                            QELAXObjPtr<QELAXDataPoint>& dataPoint, std::ostream& stream,
                            QELAXControl& control, QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                            QELAXObjPtr<QELAXLiftData>& liftData,
                            QELAXObjPtr<QELAXModelSensitivity>& sensitivity, int32_t scanPurpose,
                            QELAX_ENV_DECL);
  void deserializeScanRequest(QELAXObjPtr<QELAXModel>& model,
                              QELAXObjPtr<QELAXDataPoint>& dataPoint,
                              QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap, std::istream& stream,
                              QELAXControl& control,
                              QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                              QELAXObjPtr<QELAXLiftData>& liftData,
                              QELAXObjPtr<QELAXModelSensitivity>& sensitivity,
                              int32_t& scanPurpose, QELAX_ENV_DECL);
  void writeScanResults(QELAXObjPtr<QELAXModel>& model, QELAXObjPtr<QELAXDataPoint>& dataPoint,
                        std::ostream& stream, QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                        QELAXObjPtr<QELAXLiftData>& liftData,
                        QELAXObjPtr<QELAXModelSensitivity>& sensitivity, int32_t scanPurpose,
                        QELAX_ENV_DECL);
  void mergeScanResults(std::stringstream& received, std::stringstream& own,
                        QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap, QELAX_ENV_DECL);
  void readScanResults(QELAXObjPtr<QELAXModel>& model,
                       QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap, std::istream& stream,
                       QELAX_ENV_DECL);
  // Tree broadcast of the scan request: rank 0 writes the request of the
  // purpose (the model for purpose 0, the output pair, sensitivity and lift
  // data for purposes 1 and 2); a worker decodes the request it receives
  // into its holders and sets the purpose. False for the stop.
  bool broadcastScanRequest(QELAXObjPtr<QELAXModel>& model, QELAXObjPtr<QELAXDataPoint>& dataPoint,
                            QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap, QELAXControl& control,
                            QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                            QELAXObjPtr<QELAXLiftData>& liftData,
                            QELAXObjPtr<QELAXModelSensitivity>& sensitivity,
                            int32_t& scanPurpose, QELAX_ENV_DECL);
  // Tree reduction of the workers' results of a pass into rank 0's own
  // objects, merged by serial number on the way. True.
  bool collectScanResults(QELAXObjPtr<QELAXModel>& model, QELAXObjPtr<QELAXDataPoint>& dataPoint,
                          QELAXObjPtr<QELAXFieldNameMap>& fieldNameMap,
                          QELAXObjPtr<QELAXModelOutputPair>& outputPair,
                          QELAXObjPtr<QELAXLiftData>& liftData,
                          QELAXObjPtr<QELAXModelSensitivity>& sensitivity, int32_t scanPurpose,
                          QELAX_ENV_DECL);
};

// The process's parallel-control record, made by the program entry.
extern QELAXPControl* qelaxPControl;

#endif
