// A library that a test preloads into a run (LD_PRELOAD) so that every
// fdatasync takes NUV_SYNC_SECONDS longer, as on storage that is slow to
// sync (a contended NFS volume): the safe writer syncs each result file and
// the report before it puts them in place, so the report is written that
// long after its Date. Used by the read-backs' tests of runs by hand.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" int fdatasync(int fd) {
  using Sync = int (*)(int);
  static const Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
  if (const char* seconds = std::getenv("NUV_SYNC_SECONDS")) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(seconds)));
  }
  return real(fd);
}
