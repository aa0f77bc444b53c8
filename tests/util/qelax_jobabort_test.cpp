// The termination signals of a process: taken by the one thread that set
// them up, whichever thread the system hands them to; kept from the
// threads started while they are blocked; ignored for good when the
// process was started with them ignored, whatever handler a library set
// before the program's own start; their line saying so once the run has
// completed; and held for good in the last instants of the process. Each
// case runs in a forked child, as the signals end it.
#include "qelax_jobabort.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "qelax_childrun.h"

namespace {

const char kEndedBySigterm[] = "nuvexec: ended by SIGTERM (status 143); the run did not complete\n";
const char kEndedBySighup[] = "nuvexec: ended by SIGHUP (status 129); the run did not complete\n";
const char kEndedBySigquit[] = "nuvexec: ended by SIGQUIT (status 131); the run did not complete\n";

std::atomic<pid_t> gSignalsThread{0};

// A cleanup routine that says on which thread the handler runs.
void sayWhichThread() {
  const char* line = ::gettid() == gSignalsThread.load() ? "cleanup on the signals' thread\n"
                                                          : "cleanup on another thread\n";
  ssize_t ignored = ::write(STDERR_FILENO, line, std::strlen(line));
  (void)ignored;
}

// "TERM INT HUP QUIT" as blocked (1) or not (0) in the calling thread's
// mask.
std::string blockedNow() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::string text;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    text += sigismember(&mask, signal) == 1 ? '1' : '0';
  }
  return text;
}

// A signal that the system hands to a thread a library started runs the
// cleanup and ends the process on the thread that set the signals up
// (here waiting for the other thread to end).
TEST(QELAXTerminationSignals, ASignalTakenByAnotherThreadIsHandledOnTheSignalsThread) {
  const QELAXChildResult r = qelaxRunInChild([] {
    ::signal(SIGTERM, SIG_DFL);
    qelaxHandleProcessSignals();
    gSignalsThread.store(::gettid());
    qelaxAddAbortCleanup(&sayWhichThread);
    std::thread other([] { ::tgkill(::getpid(), ::gettid(), SIGTERM); });
    other.join();
    std::cerr << "not ended\n";
  });
  EXPECT_EQ(r.status, 143) << r.error;
  EXPECT_EQ(r.error, std::string(kEndedBySigterm) + "cleanup on the signals' thread\n");
}

// Threads started while the signals are blocked keep them blocked; the
// caller's mask is as before afterwards (a signal blocked before stays
// so), and a signal that came meanwhile is taken when the scope ends.
TEST(QELAXTerminationSignals, ThreadsStartedWhileBlockedNeverTakeThem) {
  for (bool signalInside : {false, true}) {
    SCOPED_TRACE(signalInside ? "a signal inside the scope" : "no signal");
    const QELAXChildResult r = qelaxRunInChild([&] {
      ::signal(SIGTERM, SIG_DFL);
      qelaxHandleProcessSignals();
      sigset_t interrupt;
      sigemptyset(&interrupt);
      sigaddset(&interrupt, SIGINT);
      pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
      {
        QELAXTerminationSignalsBlocked blocked;
        std::string inThread;
        std::thread other([&] { inThread = blockedNow(); });
        other.join();
        std::cerr << "thread " << inThread << "\n";
        if (signalInside) kill(getpid(), SIGTERM);
        std::cerr << "inside\n";
      }
      std::cerr << "after " << blockedNow() << "\n";
    });
    if (signalInside) {
      EXPECT_EQ(r.status, 143) << r.error;
      EXPECT_EQ(r.error, std::string("thread 1111\ninside\n") + kEndedBySigterm);
    } else {
      EXPECT_EQ(r.status, 0) << r.error;
      EXPECT_EQ(r.error, "thread 1111\ninside\nafter 0100\n");
    }
  }
}

extern "C" void libraryHandler(int) {}

// A library may set a handler of its own before the program starts (UCX
// does for SIGHUP): what counts is the disposition recorded at start.
// Ignored then (nohup's SIGHUP, the SIGQUIT of a job that a shell started
// in the background), the signal stays ignored; otherwise it ends the
// process.
TEST(QELAXTerminationSignals, TheDispositionRecordedAtStartDecides) {
  const struct {
    int signal;
    const char* line;
  } signals[] = {{SIGHUP, kEndedBySighup}, {SIGQUIT, kEndedBySigquit}};
  for (const auto& s : signals) {
    for (bool ignoredAtStart : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(s.signal)) +
                   (ignoredAtStart ? ", ignored at start" : ", default at start"));
      const QELAXChildResult r = qelaxRunInChild([&] {
        ::signal(s.signal, ignoredAtStart ? SIG_IGN : SIG_DFL);
        qelaxRecordSignalsAtStart();
        struct sigaction library;
        std::memset(&library, 0, sizeof(library));
        library.sa_handler = &libraryHandler;
        ::sigaction(s.signal, &library, nullptr);
        qelaxHandleProcessSignals();
        kill(getpid(), s.signal);
        std::cerr << "went on\n";
      });
      EXPECT_EQ(r.status, ignoredAtStart ? 0 : 128 + s.signal) << r.error;
      EXPECT_EQ(r.error, ignoredAtStart ? std::string("went on\n") : std::string(s.line));
    }
  }
}

// Once the run has completed (its files in place, MPI stopping), a signal
// still ends the process at once with its status, its line saying so.
TEST(QELAXTerminationSignals, OnceTheRunHasCompletedASignalSaysSo) {
  const struct {
    int signal;
    const char* line;
  } signals[] = {{SIGTERM, "nuvexec: ended by SIGTERM (status 143) as MPI stopped; the run had "
                           "completed and its files are in place\n"},
                 {SIGQUIT, "nuvexec: ended by SIGQUIT (status 131) as MPI stopped; the run had "
                           "completed and its files are in place\n"}};
  for (const auto& s : signals) {
    SCOPED_TRACE(strsignal(s.signal));
    const QELAXChildResult r = qelaxRunInChild([&] {
      ::signal(s.signal, SIG_DFL);
      qelaxHandleProcessSignals();
      qelaxSetRunCompleted();
      kill(getpid(), s.signal);
      std::cerr << "went on\n";
    });
    EXPECT_EQ(r.status, 128 + s.signal) << r.error;
    EXPECT_EQ(r.error, s.line);
  }
}

// Held to the end of the process, a signal no longer ends it, nor does
// one that waits for another hold, once that hold is released; the
// process ends as it would have, and the signal that came is known.
TEST(QELAXTerminationSignals, HeldToTheEndASignalNoLongerEndsTheProcess) {
  for (int signal : {SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    const QELAXChildResult r = qelaxRunInChild([&] {
      ::signal(signal, SIG_DFL);
      qelaxHandleProcessSignals();
      qelaxHoldTerminationSignals();
      qelaxHoldTerminationSignalsToTheEnd();
      kill(getpid(), signal);
      qelaxReleaseTerminationSignals();
      std::cerr << (qelaxHeldTerminationSignal() == signal ? "went on, held\n" : "went on\n");
    });
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.error, "went on, held\n");
  }
}

}  // namespace
