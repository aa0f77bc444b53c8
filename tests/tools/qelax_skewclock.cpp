// A library that a test preloads into a run (LD_PRELOAD) so that the run's
// clock, which dates its report, reads NUV_CLOCK_SKEW seconds ahead of the
// clock that gives its files' times (behind, where negative): as a run on a
// host whose clock leads (or lags) its folder's file server, whose clock
// gives the files' times. Used by the read-backs' tests of runs by hand.
#include <dlfcn.h>

#include <cstdlib>
#include <ctime>

extern "C" time_t time(time_t* out) {
  using Time = time_t (*)(time_t*);
  static const Time real = reinterpret_cast<Time>(dlsym(RTLD_NEXT, "time"));
  time_t now = real(nullptr);
  if (const char* seconds = std::getenv("NUV_CLOCK_SKEW")) now += std::atol(seconds);
  if (out != nullptr) *out = now;
  return now;
}
