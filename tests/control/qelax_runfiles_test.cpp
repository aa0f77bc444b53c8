// The run's file check: outputs that name an input or another output are
// found however the name is spelled (links, hard links, "./", "..", the
// working directory), outputs that cannot be written are refused (named
// pipes too), and devices are compared with nothing; the sweep for files
// that killed runs left reads each folder of the outputs once, and none
// again beside an output it covered. The claims on the outputs: an output
// that another process at work claimed, or whose temporary file it holds,
// is refused naming that job, with no claim of the refused run left; the
// claims of a process killed outright refuse nothing and go at the sweep,
// whatever their outputs;
// a claim names its job and goes at its release; names whose first 32
// bytes are the same are told apart by their claims, and a sweep keeps
// the claims of a job at work on other outputs of the folder; a process
// told that its job ends gives up its claims, after a placing under way
// and before any later one, which it refuses, and makes no claim that a
// give-up would miss; a worker that ends the job removes the claims its
// master holds open, and nothing else.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qelax_childrun.h"
#include "qelax_hiddenfiletest.h"
#include "qelax_runcases.h"
#include "qelax_runfiles.h"
#include "qelax_runtest.h"
#include "qelax_safefile.h"
#include "qelax_spawn.h"

namespace {

namespace fs = std::filesystem;

class QELAXRunFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelax_runfiles_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ivDir = pattern;
    fs::create_directory(path("sub"));
    for (const char* name : {"params.xml", "net.bin", "net.bin.info", "seeds.txt"}) {
      std::ofstream(path(name)) << name;
    }
  }
  void TearDown() override { fs::remove_all(ivDir); }
  std::string path(const std::string& name) const { return ivDir + "/" + name; }

  QELAXRunFiles inputs() const {
    QELAXRunFiles files;
    files.addInput("parameter file", path("params.xml"));
    files.addInput("data file", path("net.bin"));
    files.addInput("column file", path("net.bin.info"));
    return files;
  }

  std::string ivDir;
};

TEST_F(QELAXRunFilesTest, AnOutputNamingAnInputIsFoundHoweverItIsSpelled) {
  fs::create_symlink(path("net.bin"), path("link.bin"));
  fs::create_hard_link(path("params.xml"), path("hard.xml"));
  const struct {
    std::string output;
    std::string other;
  } cases[] = {
      {path("net.bin"), "the data file " + path("net.bin")},
      {ivDir + "/./net.bin", "the data file " + path("net.bin")},
      {ivDir + "/sub/../net.bin", "the data file " + path("net.bin")},
      {ivDir + "//net.bin.info", "the column file " + path("net.bin.info")},
      {path("link.bin"), "the data file " + path("net.bin")},
      {path("hard.xml"), "the parameter file " + path("params.xml")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    QELAXRunFiles files = inputs();
    files.addOutput("report", c.output);
    std::string title;
    std::string text;
    EXPECT_FALSE(files.check(title, text));
    EXPECT_EQ(title, c.output);
    EXPECT_EQ(text, "the report " + c.output + " is the same file as " + c.other +
                        "; nothing was written");
  }
  // An input registered after the output is found as well, and a relative
  // name through the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(ivDir);
  QELAXRunFiles files;
  files.addOutput("result file", "sub/../seeds.txt");
  files.addInput("seed file", path("seeds.txt"));
  std::string title;
  std::string text;
  EXPECT_FALSE(files.check(title, text));
  EXPECT_EQ(text, "the result file sub/../seeds.txt is the same file as the seed file " +
                      path("seeds.txt") + "; nothing was written");
  fs::current_path(cwd);
  EXPECT_TRUE(QELAXRunFiles::sameFile(path("link.bin"), path("net.bin")));
  EXPECT_FALSE(QELAXRunFiles::sameFile(path("net.bin"), path("seeds.txt")));
}

TEST_F(QELAXRunFilesTest, TwoOutputsOfOneFileClashEvenBeforeItExists) {
  QELAXRunFiles files = inputs();
  files.addOutput("result file", path("out.csv"));
  files.addOutput("report", ivDir + "/sub/../out.csv");
  std::string title;
  std::string text;
  EXPECT_FALSE(files.check(title, text));
  EXPECT_EQ(text, "the report " + ivDir + "/sub/../out.csv is the same file as the result file " +
                      path("out.csv") + "; nothing was written");
  // Distinct outputs pass; so do two on a device, which is written in place.
  QELAXRunFiles good = inputs();
  good.addOutput("result file", path("out.csv"));
  good.addOutput("report", path("sub/out.csv"));
  good.addOutput("extra", "/dev/null");
  good.addOutput("another", "/dev/null");
  good.addInput("nothing", "");
  EXPECT_TRUE(good.check(title, text)) << text;
  EXPECT_EQ(good.getNumFiles(), 7);
  // An intermediate report is checked against everything registered.
  EXPECT_FALSE(good.checkOutput("intermediate report", path("net.bin"), title, text));
  EXPECT_EQ(text, "the intermediate report " + path("net.bin") +
                      " is the same file as the data file " + path("net.bin") +
                      "; nothing was written");
  EXPECT_FALSE(good.checkOutput("intermediate report", path("out.csv"), title, text));
  EXPECT_TRUE(good.checkOutput("intermediate report", path("r_intermediate_1.xml"), title, text));
}

TEST_F(QELAXRunFilesTest, AnOutputThatCannotBeWrittenIsRefused) {
  QELAXRunFiles files = inputs();
  files.addOutput("result file", path("missing/out.csv"));
  std::string title;
  std::string text;
  EXPECT_FALSE(files.check(title, text));
  EXPECT_EQ(title, path("missing/out.csv"));
  EXPECT_EQ(text, "the result file " + path("missing/out.csv") + " cannot be written: its "
                  "directory " + path("missing") + " cannot take a new file (No such file or "
                  "directory); nothing was written");
  QELAXRunFiles directory = inputs();
  directory.addOutput("report", path("sub"));
  EXPECT_FALSE(directory.check(title, text));
  EXPECT_EQ(text, "the report " + path("sub") + " cannot be written: it is a directory; nothing "
                  "was written");
  // A named pipe would hold the run until something reads it.
  ASSERT_EQ(mkfifo(path("pipe.xml").c_str(), 0600), 0);
  QELAXRunFiles pipe = inputs();
  pipe.addOutput("report", path("pipe.xml"));
  EXPECT_FALSE(pipe.check(title, text));
  EXPECT_EQ(title, path("pipe.xml"));
  EXPECT_EQ(text, "the report " + path("pipe.xml") + " cannot be written: it is a named pipe "
                  "(FIFO): opening it for writing would wait until something reads it; nothing "
                  "was written");
  QELAXRunFiles empty = inputs();
  empty.addOutput("result file", "");
  EXPECT_FALSE(empty.check(title, text));
  EXPECT_EQ(text, "the result file  cannot be written: the file name is empty; nothing was "
                  "written");
  // Nothing was written by the checks.
  EXPECT_FALSE(fs::exists(path("missing")));
  EXPECT_TRUE(fs::is_empty(path("sub")));
}

// The run's sweep for the hidden files that killed runs left reads each
// folder once, says each removal as a line, and a later sweep beside an
// output it covered (the master's own kernel file) reads nothing again;
// one beside another name does.
TEST_F(QELAXRunFilesTest, TheSweepReadsEachFolderOnceAndNoneAgainBesideAnOutputItCovered) {
  QELAXRunFiles files = inputs();
  files.addOutput("result file", path("out.csv"));
  files.addOutput("kernel file", path("kernel_worker_0.csv"));
  files.addOutput("report", path("report.xml"));
  std::ofstream(path(".out.csv.nuvexec-left12")) << "left\n";
  qelaxMakeOld(path(".out.csv.nuvexec-left12"));
  QELAXOpenCounter counter(ivDir);
  std::vector<std::string> lines;
  const QELAXRunFiles::Say say = [&](std::string line) { lines.push_back(std::move(line)); };
  files.removeAbandonedFiles(say);
  EXPECT_EQ(lines, std::vector<std::string>{"Removed " + path(".out.csv.nuvexec-left12") +
                                            " (5 bytes): a temporary file left by a run that was "
                                            "ended without its cleanup"});
  EXPECT_EQ(counter.opens()[""], 1);
  files.removeAbandonedFilesBeside(ivDir + "/sub/../kernel_worker_0.csv", say);
  EXPECT_EQ(counter.opens()[""], 0);
  files.removeAbandonedFilesBeside(path("report_intermediate_1.xml"), say);
  EXPECT_EQ(counter.opens()[""], 1);
  EXPECT_EQ(lines.size(), 1u);
}

// ---------------------------------------------------------------------------
// Claims
// ---------------------------------------------------------------------------

// Another job at work: a child process that does `hold` (claims outputs,
// opens a writer) and then stays until it is killed outright (SIGKILL),
// keeping what it made. The test waits until the child has done it (a
// byte through a pipe), bounded by the wait limit; the child's own alarm
// ends it should the test never kill it.
class QELAXOtherJob {
 public:
  explicit QELAXOtherJob(const std::function<bool()>& hold) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::fflush(nullptr);
    ivPid = fork();
    if (ivPid == 0) {
      close(fds[0]);
      alarm(kQELAXWaitLimitSeconds);
      const char done = hold() ? 'y' : 'n';
      if (write(fds[1], &done, 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char done = 0;
    ivHolding = poll(&ready, 1, kQELAXWaitLimitSeconds * 1000) == 1 &&
                read(fds[0], &done, 1) == 1 && done == 'y';
    close(fds[0]);
  }
  ~QELAXOtherJob() { kill(); }
  QELAXOtherJob(const QELAXOtherJob&) = delete;
  QELAXOtherJob& operator=(const QELAXOtherJob&) = delete;

  bool holding() const { return ivHolding; }
  pid_t pid() const { return ivPid; }
  // Killed outright: what it made stays, held by no process.
  void kill() {
    if (ivPid <= 0) return;
    ::kill(ivPid, SIGKILL);
    int raw = 0;
    while (waitpid(ivPid, &raw, 0) < 0 && errno == EINTR) {
    }
    ivPid = -1;
  }

 private:
  pid_t ivPid = -1;
  bool ivHolding = false;
};

// How a claim dates its job's start.
const std::regex kStarted("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}");

class QELAXClaimTest : public QELAXRunFilesTest {
 protected:
  // The files of a run that writes the result and the report.
  QELAXRunFiles run(const std::string& result, const std::string& report = "report.xml") const {
    QELAXRunFiles files = inputs();
    files.addOutput("result file", path(result));
    files.addOutput("report", path(report));
    return files;
  }
  // The hidden names in the folder whose names hold `part`, as paths.
  std::vector<std::string> hidden(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& name : qelaxNamesIn(ivDir)) {
      if (name[0] == '.' && name.find(part) != std::string::npos) found.push_back(path(name));
    }
    return found;
  }
  // How a claim's text names the job of this test's process tree.
  static std::string job(pid_t pid, const std::string& started, const std::string& params,
                         const std::string& report) {
    char host[256] = "";
    gethostname(host, sizeof(host) - 1);
    char cwd[PATH_MAX] = "";
    EXPECT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    return "process " + std::to_string(pid) + " on host " + host + ", started " + started +
           ", working folder " + cwd + ", parameter file " + params + ", report " + report;
  }
};

// An output that another job at work claimed (made unnamed and linked, or
// under its name where the folder takes no unnamed file), or whose hidden
// temporary file it holds, is refused: the output, the job as its claim
// names it (or the held file), and nothing of the refused run is left. Once
// that job is killed outright its claims and its temporary file refuse
// nothing, and the sweep removes them, each with its line: its claims also
// on an output that this run does not write.
TEST_F(QELAXClaimTest, AnOutputOfAnotherJobAtWorkIsRefusedUntilThatJobIsKilled) {
  enum class Holds { kClaims, kNamedClaims, kTemporaryFile };
  const struct {
    const char* name;
    Holds holds;
    std::string result;  // the other job's result file
    std::string refused;  // what is refused: role and file
  } cases[] = {
      {"its claims", Holds::kClaims, "out.csv", "the result file " + path("out.csv")},
      {"its claims, made under their names", Holds::kNamedClaims, "out.csv",
       "the result file " + path("out.csv")},
      {"its claim of the report alone", Holds::kClaims, "other.csv",
       "the report " + path("report.xml")},
      {"its temporary file", Holds::kTemporaryFile, "out.csv",
       "the result file " + path("out.csv")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the other job makes, kept in its own process.
    QELAXSafeFileWriter writer;
    QELAXRunFiles claims;
    QELAXOtherJob other([&] {
      if (c.holds == Holds::kTemporaryFile) {
        QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
        std::string reason;
        return writer.open(path(c.result), reason) && writer.write("partial\n") && writer.flush();
      }
      QELAXSafeFileWriter::setUnnamedFilesAllowed(c.holds != Holds::kNamedClaims);
      claims = run(c.result);
      std::string title;
      std::string text;
      return claims.check(title, text) && claims.claimOutputs(title, text);
    });
    ASSERT_TRUE(other.holding());
    const std::map<std::string, std::string> before = qelaxSnapshot(ivDir);
    const std::vector<std::string> held = hidden(".nuvexec-");
    ASSERT_EQ(held.size(), c.holds == Holds::kTemporaryFile ? 1u : 2u);
    std::string who;
    if (c.holds == Holds::kTemporaryFile) {
      who = "its temporary file " + held[0] + " is held by a running process";
    } else {
      who = job(other.pid(), qelaxClaimLine(held[0], "started"), path("params.xml"), path("report.xml"));
      EXPECT_TRUE(std::regex_match(qelaxClaimLine(held[0], "started"), kStarted))
          << qelaxReadTextFile(held[0]);
    }
    QELAXRunFiles files = run("out.csv");
    std::string title;
    std::string text;
    ASSERT_TRUE(files.check(title, text)) << text;
    EXPECT_FALSE(files.claimOutputs(title, text));
    const std::string refused = c.refused.substr(c.refused.rfind(' ') + 1);
    EXPECT_EQ(title, refused);
    EXPECT_EQ(text, c.refused + " is being written by another job at work (" + who +
                        "); nothing was written");
    // Nothing of this run is left; the other job's files are as they were.
    EXPECT_TRUE(qelaxSameFiles(qelaxSnapshot(ivDir), before));

    other.kill();
    ASSERT_TRUE(files.claimOutputs(title, text)) << text;
    std::vector<std::string> lines;
    files.removeAbandonedFiles([&](std::string said) { lines.push_back(std::move(said)); });
    // Every one, a claim as a claim: also the claim on the other job's
    // result file of another name, which this run does not write.
    ASSERT_EQ(lines.size(), held.size());
    for (const std::string& left : held) {
      const bool claim = left.find(".nuvexec-job-") != std::string::npos;
      const std::string said = "Removed " + left + " (" +
                               std::to_string(before.at(left).size()) + " bytes): " +
                               (claim ? "a claim" : "a temporary file") +
                               " left by a run that was ended without its cleanup";
      EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said;
    }
    // This run's own claims are left, until their release.
    EXPECT_EQ(hidden(".nuvexec-").size(), 2u);
    files.releaseClaims();
    EXPECT_TRUE(hidden(".nuvexec-").empty());
  }
}

// A claim is a hidden file beside its output, named from the output's
// stem with "job-", readable by every user, whose lines name the job
// (every name on one line, a backslash and a line break escaped); only
// outputs put in place by a rename are claimed, not a device nor an
// output of another process; the claims go at their release, and with
// the record.
TEST_F(QELAXClaimTest, AClaimNamesItsJobAndGoesAtItsRelease) {
  const std::string odd = "a\\b\nc.csv";
  {
    QELAXRunFiles files = inputs();
    files.addOutput("result file", path(odd));
    files.addOutput("result file", "/dev/null");
    files.addOutput("kernel file", path("k_worker_1.csv"), false);
    files.addOutput("report", path("report.xml"));
    std::string title;
    std::string text;
    ASSERT_TRUE(files.check(title, text)) << text;
    ASSERT_TRUE(files.claimOutputs(title, text)) << text;
    const std::vector<std::string> claims = hidden(".nuvexec-");
    ASSERT_EQ(claims.size(), 2u);
    const std::regex random("[a-z0-9]{6}");
    const struct {
      std::string stem;
      std::string target;
    } expected[] = {{path("." + odd + ".nuvexec-job-"), "a\\\\b\\nc.csv"},
                    {path(".report.xml.nuvexec-job-"), "report.xml"}};
    for (size_t i = 0; i < claims.size(); ++i) {
      SCOPED_TRACE(claims[i]);
      ASSERT_EQ(claims[i].rfind(expected[i].stem, 0), 0u);
      EXPECT_TRUE(std::regex_match(claims[i].substr(expected[i].stem.size()), random));
      struct stat st {};
      ASSERT_EQ(stat(claims[i].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      const std::string started = qelaxClaimLine(claims[i], "started");
      EXPECT_TRUE(std::regex_match(started, kStarted)) << started;
      char host[256] = "";
      gethostname(host, sizeof(host) - 1);
      char cwd[PATH_MAX] = "";
      ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
      EXPECT_EQ(qelaxReadTextFile(claims[i]),
                "target: " + expected[i].target + "\nprocess: " + std::to_string(getpid()) +
                    "\nhost: " + host + "\nstarted: " + started + "\nworking folder: " + cwd +
                    "\nparameter file: " + path("params.xml") + "\nreport: " +
                    path("report.xml") + "\n");
    }
    files.releaseClaims();
    EXPECT_TRUE(hidden(".nuvexec-").empty());
    ASSERT_TRUE(files.claimOutputs(title, text)) << text;
    EXPECT_EQ(hidden(".nuvexec-").size(), 2u);
  }
  EXPECT_TRUE(hidden(".nuvexec-").empty());
}

// A hidden name keeps the first 32 bytes of its output's name, so names
// that share them share the start of their hidden names: the claims name
// their outputs, and a job at work on the one refuses no run of the other;
// a temporary file of such a name tells no output, and refuses nothing.
TEST_F(QELAXClaimTest, NamesCutAt32BytesAreToldApartByTheirClaims) {
  const std::string same(32, 'n');
  QELAXSafeFileWriter writer;
  QELAXRunFiles claims;
  QELAXOtherJob other([&] {
    claims = run(same + "_a.csv", "report_a.xml");
    std::string title;
    std::string text;
    if (!claims.check(title, text) || !claims.claimOutputs(title, text)) return false;
    QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
    std::string reason;
    return writer.open(path(same + "_a.csv"), reason) && writer.write("partial\n") &&
           writer.flush();
  });
  ASSERT_TRUE(other.holding());
  const std::string stem = path("." + same + ".nuvexec-");
  ASSERT_EQ(hidden(same).size(), 2u);

  QELAXRunFiles files = run(same + "_b.csv", "report_b.xml");
  std::string title;
  std::string text;
  ASSERT_TRUE(files.check(title, text)) << text;
  ASSERT_TRUE(files.claimOutputs(title, text)) << text;
  const std::vector<std::string> all = hidden(same);
  ASSERT_EQ(all.size(), 3u);
  int claimsOfTheStem = 0;
  for (const std::string& name : all) {
    EXPECT_EQ(name.rfind(stem, 0), 0u) << name;
    if (name.rfind(stem + "job-", 0) == 0) ++claimsOfTheStem;
  }
  EXPECT_EQ(claimsOfTheStem, 2);
  // The sweep in the same folder keeps the claims and the temporary file
  // of the job at work on the other outputs.
  std::vector<std::string> lines;
  files.removeAbandonedFiles([&](std::string said) { lines.push_back(std::move(said)); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(hidden(same), all);
  EXPECT_EQ(hidden("report_a.xml.nuvexec-job-").size(), 1u);
  files.releaseClaims();

  QELAXRunFiles again = run(same + "_a.csv", "report_b.xml");
  ASSERT_TRUE(again.check(title, text)) << text;
  EXPECT_FALSE(again.claimOutputs(title, text));
  EXPECT_EQ(title, path(same + "_a.csv"));
  EXPECT_EQ(text.rfind("the result file " + path(same + "_a.csv") +
                           " is being written by another job at work (process " +
                           std::to_string(other.pid()) + " on host ",
                       0),
            0u)
      << text;
  EXPECT_EQ(hidden(same).size(), 2u);
}

// A process told that its job ends (a master whose worker a termination
// signal ended: the launcher then kills the master outright) gives up its
// claims at once, from another thread than the one at work, and keeps its
// temporary file, which that work still writes; a claim that it makes
// after the word goes at once, and its look for other jobs goes on. What
// is left is seen as a process killed outright leaves it.
TEST_F(QELAXClaimTest, AProcessToldThatItsJobEndsGivesUpItsClaims) {
  const QELAXChildResult r = qelaxRunInChild([&] {
    QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
    QELAXRunFiles claims = run("out.csv");
    QELAXSafeFileWriter writer;
    std::string title;
    std::string text;
    std::string reason;
    if (!claims.check(title, text) || !claims.claimOutputs(title, text) ||
        !writer.open(path("out.csv"), reason) || !writer.write("partial\n") || !writer.flush()) {
      std::cerr << "nothing held: " << text << reason << "\n";
      _exit(1);
    }
    std::cerr << "held " << hidden(".nuvexec-job-").size() << "\n";
    std::thread([] { QELAXHiddenFiles::giveUpClaims(); }).join();
    std::cerr << "told " << hidden(".nuvexec-job-").size() << "\n";
    QELAXRunFiles later = run("later.csv");
    const bool alone = later.check(title, text) && later.claimOutputs(title, text);
    std::cerr << "later " << alone << " " << hidden(".nuvexec-job-").size() << "\n";
    std::cerr.flush();
    _exit(0);
  });
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.error, "held 2\ntold 0\nlater 1 0\n");
  EXPECT_TRUE(hidden(".nuvexec-job-").empty());
  const std::vector<std::string> temporary = hidden(".out.csv.nuvexec-");
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_EQ(qelaxReadTextFile(temporary[0]), "partial\n");
}

// The job-end wait of a process whose placing was refused: counted, and
// returning, as where nothing ends the process.
int gJobEndWaits = 0;
void countJobEndWait() { ++gJobEndWaits; }

// A process told that its job ends puts nothing in place from then on:
// a placing under way when the word comes ends first, with the claims
// still standing (another job could claim the outputs once they are gone),
// and the claims go only then; a commit after it, alone or of files that
// belong together, abandons its files, leaves every older file, and waits
// for the job's end.
TEST_F(QELAXClaimTest, AProcessToldThatItsJobEndsPutsNothingInPlaceOnceItsClaimsAreGone) {
  std::ofstream(path("out.csv")) << "older out\n";
  std::ofstream(path("a.csv")) << "older a\n";
  const QELAXChildResult r = qelaxRunInChild([&] {
    QELAXHiddenFiles::setJobEndWait(&countJobEndWait);
    QELAXRunFiles claims = run("out.csv");
    std::string title;
    std::string text;
    if (!claims.check(title, text) || !claims.claimOutputs(title, text)) {
      std::cerr << "nothing claimed: " << text << "\n";
      _exit(1);
    }
    // The word comes while a placing is under way.
    if (!QELAXHiddenFiles::beginPlacing()) _exit(2);
    std::thread told([] { QELAXHiddenFiles::giveUpClaims(); });
    const bool given = qelaxWaitFor([] { return QELAXHiddenFiles::claimsGivenUp(); });
    std::cerr << "placing " << given << " " << hidden(".nuvexec-job-").size() << " "
              << QELAXHiddenFiles::beginPlacing() << "\n";
    QELAXHiddenFiles::endPlacing();
    told.join();
    std::cerr << "placed " << hidden(".nuvexec-job-").size() << "\n";

    QELAXSafeFileWriter one;
    std::string reason;
    const bool opened = one.open(path("out.csv"), reason) && one.write("new out\n");
    std::cerr << "commit " << opened << " " << one.commit(reason) << " " << gJobEndWaits << " "
              << reason << "\n";
    QELAXSafeFileWriter a;
    QELAXSafeFileWriter b;
    const bool both = a.open(path("a.csv"), reason) && a.write("new a\n") &&
                      b.open(path("b.csv"), reason) && b.write("new b\n");
    QELAXSafeFileWriter* writers[] = {&a, &b};
    size_t failed = 9;
    std::cerr << "together " << both << " "
              << QELAXSafeFileWriter::commitTogether(writers, 2, failed, reason) << " " << failed
              << " " << gJobEndWaits << "\n";
    std::cerr.flush();
    _exit(0);
  });
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.error,
            "placing 1 2 0\nplaced 0\ncommit 1 0 1 its job was ended by a stop to another of its "
            "processes, so no file was put in place\ntogether 1 0 0 2\n");
  EXPECT_EQ(qelaxReadTextFile(path("out.csv")), "older out\n");
  EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "older a\n");
  EXPECT_FALSE(fs::exists(path("b.csv")));
  EXPECT_TRUE(hidden(".nuvexec-").empty());
}

// A claim that finds no place among the process's names, which a give-up
// reads, is not made at all (its output goes unclaimed, as on a full
// disk); one made once a place is free goes at the give-up. A name too
// long for a place finds none either.
TEST_F(QELAXClaimTest, AClaimThatAGiveUpWouldNotSeeIsNotMade) {
  const QELAXChildResult r = qelaxRunInChild([&] {
    std::vector<std::string> taken;
    for (int i = 0; QELAXHiddenFiles::add(path(".x.nuvexec-" + std::to_string(100000 + i))); ++i) {
      taken.push_back(path(".x.nuvexec-" + std::to_string(100000 + i)));
    }
    QELAXClaimFile refused;
    std::cerr << "full " << refused.make(path("out.csv"), "target: out.csv\n") << " "
              << hidden(".nuvexec-job-").size() << "\n";
    QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
    std::cerr << "named " << refused.make(path("out.csv"), "target: out.csv\n") << " "
              << hidden(".nuvexec-job-").size() << "\n";
    QELAXSafeFileWriter::setUnnamedFilesAllowed(true);
    QELAXHiddenFiles::forget(taken.back());
    QELAXClaimFile made;
    std::cerr << "free " << made.make(path("out.csv"), "target: out.csv\n") << " "
              << hidden(".nuvexec-job-").size() << "\n";
    QELAXHiddenFiles::giveUpClaims();
    std::cerr << "given up " << hidden(".nuvexec-job-").size() << " "
              << QELAXHiddenFiles::add(std::string(PATH_MAX, 'x')) << "\n";
    std::cerr.flush();
    _exit(0);
  });
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.error, "full 0 0\nnamed 0 0\nfree 1 1\ngiven up 0 0\n");
  EXPECT_TRUE(hidden(".nuvexec-").empty());
}

// A give-up from another thread takes claims alone, and never a name that
// the thread at work adds or forgets around it: a temporary file's name
// beside a claim stays this process's, and so does one that takes the
// place that a given-up claim left, when that claim is forgotten after.
TEST_F(QELAXClaimTest, AGiveUpLosesNoForgetOfTheThreadAtWork) {
  const QELAXChildResult r = qelaxRunInChild([&] {
    auto giveUp = [] { std::thread([] { QELAXHiddenFiles::giveUpClaims(); }).join(); };
    const std::string temporary = path(".t.csv.nuvexec-abc123");
    const std::string claim = path(".t.csv.nuvexec-job-abc123");
    int wrong = 0;
    QELAXHiddenFiles::add(claim, true);
    QELAXHiddenFiles::add(temporary);
    giveUp();
    if (!QELAXHiddenFiles::isOwn(temporary) || QELAXHiddenFiles::isOwn(claim)) ++wrong;
    QELAXHiddenFiles::forget(temporary);
    // The temporary file's name takes the place that the claim's left.
    QELAXHiddenFiles::add(claim, true);
    giveUp();
    QELAXHiddenFiles::add(temporary);
    QELAXHiddenFiles::forget(claim);
    if (!QELAXHiddenFiles::isOwn(temporary)) ++wrong;
    QELAXHiddenFiles::forget(temporary);
    if (QELAXHiddenFiles::isOwn(temporary) || QELAXHiddenFiles::isOwn(claim)) ++wrong;
    std::cerr << "wrong " << wrong << "\n";
    std::cerr.flush();
    _exit(0);
  });
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.error, "wrong 0\n");
}

// A worker that ends the job removes the claims that the master holds
// open (the launcher then kills the master outright): those alone, not
// the master's temporary file, and only while their names are still the
// files it holds.
TEST_F(QELAXClaimTest, TheClaimsAnotherProcessHoldsOpenAreRemovedAndNothingElse) {
  QELAXSafeFileWriter writer;
  QELAXRunFiles claims;
  QELAXOtherJob master([&] {
    claims = run("out.csv");
    std::string title;
    std::string text;
    if (!claims.check(title, text) || !claims.claimOutputs(title, text)) return false;
    QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
    std::string reason;
    return writer.open(path("out.csv"), reason) && writer.write("partial\n") && writer.flush();
  });
  ASSERT_TRUE(master.holding());
  const std::vector<std::string> held = hidden(".nuvexec-job-");
  ASSERT_EQ(held.size(), 2u);
  // The report's claim name now stands for another file.
  fs::rename(held[1], path("moved"));
  std::ofstream(held[1]) << "another file\n";
  QELAXHiddenFiles::removeClaimsHeldBy(master.pid());
  EXPECT_EQ(hidden(".nuvexec-job-"), std::vector<std::string>{held[1]});
  EXPECT_EQ(qelaxReadTextFile(held[1]), "another file\n");
  const std::vector<std::string> temporary = hidden(".out.csv.nuvexec-");
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_EQ(qelaxReadTextFile(temporary[0]), "partial\n");
}

}  // namespace
