// The whole program with slow ".csv" files, for the tests that end a job
// while a file is written: a worker killed while the master writes the DIF
// CSV, a job ended by a signal while the master writes it, the master
// killed as it makes its temporary file (qelax_DIF_run_test), a process
// killed while it writes its CGA kernel file or the master its CGA result
// files (qelax_CGA_data_run_test):
//
//   qelax_slowwrite_driver MARKER-DIR params.xml network.bin report.xml
//
// Every process writes its process id as a file into MARKER-DIR/pids. A
// process, once the first block of a ".csv" file (a result file, or a
// kernel file written through MPI-IO) has reached the disk, writes its own
// id into MARKER-DIR/writing and then waits before each further block
// until the job is ended, or until MARKER-DIR/release exists, so that the
// test can end the job in the middle of the file however long the end
// takes on a busy machine, or let it go on. (The wait outlasts the tests'
// wait limit: a job that the test's kill does not end is ended at that
// limit, and fails the test.) The rest is nuvexec itself.
//
// Settings, each a file that the test puts into MARKER-DIR before the job
// starts:
//   named         temporary files take their hidden names at once (as on
//                 a file system without unnamed files), so that the test
//                 sees them on disk
//   killed-unlocked  as named, and the process kills itself (SIGKILL) right
//                 after it has made the hidden temporary file of a ".csv"
//                 file, before it locks it: the empty file that a job
//                 killed outright at that moment leaves
//   fsize-limit   holding N: at that first block the process sets its own
//                 file-size limit (RLIMIT_FSIZE) to N bytes, as a
//                 `prlimit --fsize` on the running process would, and goes
//                 on without waiting
//   kernel-block  holding N: kernel files are written in blocks of N bytes
//   slow-cleanup  holding N: on a terminating path the master (rank 0)
//                 takes N milliseconds before its temporary files are
//                 removed, as on a file system whose removals are slow
//                 (NFS), so that a job ended as a whole shows whether
//                 another process can end the job before the master's
//                 files are gone
//   after-stop    once every process of the job has reached the stop of
//                 MPI, just before MPI_Finalize, the process writes its id
//                 as MARKER-DIR/stopped.<id> and waits (to the wait
//                 limit), as a process whose MPI_Finalize does not return
//                 waits: the test sends the job a signal there, or leaves
//                 the process to the bound of that wait. Holding a rank's
//                 number, only that process waits there
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "qelax_entry.h"
#include "qelax_jobabort.h"
#include "qelax_multifileoutput.h"
#include "qelax_pcontrol.h"
#include "qelax_safefile.h"
#include "qelax_spawn.h"

namespace {

std::string gMarkerDir;
// The file-size limit to set at the first ".csv" block; negative: wait.
long long gFileSizeLimit = -1;

// The master's pause before its temporary files are removed.
struct timespec gCleanupPause = {0, 0};

// A cleanup routine registered before the writer's own, so it runs first:
// async-signal-safe.
void slowCleanup() { nanosleep(&gCleanupPause, nullptr); }

// The number a settings file holds; -1 when there is no such file.
long long setting(const std::string& name) {
  std::ifstream file(gMarkerDir + "/" + name);
  long long value = -1;
  if (!file || !(file >> value)) return -1;
  return value;
}

void slowCsv(const std::string& target, uint64_t) {
  if (target.size() < 4 || target.compare(target.size() - 4, 4, ".csv") != 0) return;
  static bool announced = false;
  if (!announced) {
    announced = true;
    if (gFileSizeLimit >= 0) {
      struct rlimit limit;
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = rlim_t(gFileSizeLimit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Each process its own file, renamed whole: the marker holds one id.
    const std::string own = gMarkerDir + "/writing." + std::to_string(getpid());
    std::ofstream(own) << getpid() << "\n";
    ::rename(own.c_str(), (gMarkerDir + "/writing").c_str());
  }
  if (gFileSizeLimit >= 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2 * kQELAXWaitLimitSeconds);
  while (!std::ifstream(gMarkerDir + "/release") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void killedUnlocked(const std::string& made) {
  if (made.find(".csv.nuvexec-") != std::string::npos) ::kill(::getpid(), SIGKILL);
}

// The rank held as MPI stops; -1: every rank.
long long gHeldRank = -1;

void holdAsMPIStops() {
  const char* rank = std::getenv("PMI_RANK");
  if (gHeldRank >= 0 && (rank == nullptr ? 0 : std::atoll(rank)) != gHeldRank) return;
  std::ofstream(gMarkerDir + "/stopped." + std::to_string(getpid())) << getpid() << "\n";
  std::this_thread::sleep_for(std::chrono::seconds(kQELAXWaitLimitSeconds));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gMarkerDir = argv[1];
  ::mkdir((gMarkerDir + "/pids").c_str(), 0755);
  std::ofstream(gMarkerDir + "/pids/" + std::to_string(getpid())) << "\n";
  if (std::ifstream(gMarkerDir + "/named")) {
    QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
  }
  if (std::ifstream(gMarkerDir + "/killed-unlocked")) {
    QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
    QELAXSafeFileWriter::setUnlockedHook(&killedUnlocked);
  }
  gFileSizeLimit = setting("fsize-limit");
  const long long block = setting("kernel-block");
  if (block > 0) QELAXMultifileOutput::setBlockBytes(size_t(block));
  const long long pause = setting("slow-cleanup");
  const char* rank = std::getenv("PMI_RANK");
  if (pause > 0 && (rank == nullptr || std::string(rank) == "0")) {
    gCleanupPause.tv_sec = time_t(pause / 1000);
    gCleanupPause.tv_nsec = long(pause % 1000) * 1000000L;
    qelaxAddAbortCleanup(&slowCleanup);
  }
  QELAXSafeFileWriter::setProgressHook(&slowCsv);
  if (std::ifstream(gMarkerDir + "/after-stop")) {
    gHeldRank = setting("after-stop");
    QELAXPControl::setStoppingHook(&holdAsMPIStops);
  }
  argv[1] = argv[0];
  return qelaxRunProgram(argc - 1, argv + 1);
}
