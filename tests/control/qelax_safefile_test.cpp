// The safe file writer: a file appears under its name only when it is
// complete, an older file stays until then, permissions and links are
// kept, targets that cannot be written are told at set-up (named pipes
// too), devices are written in place, names as long as the folder takes
// are written, files committed together are all synced before any is
// renamed, a rename that fails after another takes the earlier back,
// another opener can write the temporary file, the named form of the
// temporary file is removed on every ending the process sees (a
// termination signal too, which waits for the renames of files committed
// together and for a hidden name to be known to the cleanup; a write over
// the file-size limit fails), a copy made where linking fails is complete,
// names that stand for a standard stream are written through it (other
// descriptors refused), files that can be written but not replaced (and
// new names in an append-only folder) and devices that cannot take a file
// are told at set-up, result files held for the report are put in
// place with it (one given up before is an internal error), and the hidden
// names that a process killed outright leaves are removed at the next
// write of the same name, while those of a process at work stay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_childrun.h"
#include "qelax_fileflags.h"
#include "qelax_hiddenfiletest.h"
#include "qelax_jobabort.h"
#include "qelax_otheruser.h"
#include "qelax_runtest.h"
#include "qelax_safefile.h"
#include "qelax_tracetest.h"

namespace {

namespace fs = std::filesystem;

// What checkTarget answers: "ok", or the reason it refuses the target.
std::string checked(const std::string& target) {
  const QELAXSafeFileWriter::Target t = QELAXSafeFileWriter::checkTarget(target);
  return t.way == QELAXSafeFileWriter::Way::kRefused ? t.reason : "ok";
}

struct HiddenNamePlace;

class QELAXSafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelax_safefile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ivDir = pattern;
  }
  void TearDown() override {
    QELAXSafeFileWriter::setUnnamedFilesAllowed(true);
    QELAXSafeFileWriter::setLinkingAllowed(true);
    QELAXSafeFileWriter::setPublishHook(nullptr);
    QELAXSafeFileWriter::setUnlockedHook(nullptr);
    QELAXSafeFileWriter::setLockRefusedHook(nullptr);
    qelaxClearFileFlags(ivDir);
    fs::remove_all(ivDir);
  }
  std::string path(const std::string& name) const { return ivDir + "/" + name; }
  // The names in the folder (hidden ones included).
  std::vector<std::string> names() const { return qelaxNamesIn(ivDir); }
  // Opens a.csv and b.csv, writes "new a" and "new b" and commits the two
  // together; false with the reason when an open or the commit fails.
  bool commitNewPair(size_t& failed, std::string& reason) const {
    QELAXSafeFileWriter a, b;
    if (!a.open(path("a.csv"), reason) || !b.open(path("b.csv"), reason)) return false;
    a.write("new a\n");
    b.write("new b\n");
    QELAXSafeFileWriter* both[2] = {&a, &b};
    return QELAXSafeFileWriter::commitTogether(both, 2, failed, reason);
  }
  // In a child: makes the hidden names of the place (below), calling
  // `then` at the one it names.
  void makeHiddenNames(const HiddenNamePlace& place, void (*then)()) const;
  mode_t modeOf(const std::string& name) const {
    struct stat st;
    EXPECT_EQ(stat(name.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  std::string ivDir;
};

TEST_F(QELAXSafeFileTest, TheFileAppearsOnlyWhenCommitted) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    QELAXSafeFileWriter::setUnnamedFilesAllowed(unnamed);
    fs::remove(path("out.csv"));
    QELAXSafeFileWriter w;
    std::string reason;
    ASSERT_TRUE(w.open(path("out.csv"), reason)) << reason;
    EXPECT_TRUE(w.isOpen());
    EXPECT_TRUE(w.write("a,b\n"));
    w.stream() << 1 << ',' << 2.5 << '\n';
    // A block larger than the buffer goes straight to the file.
    const std::string big(QELAXSafeFileWriter::cvBufferSize * 3 + 7, 'x');
    EXPECT_TRUE(w.write(big));
    EXPECT_FALSE(fs::exists(path("out.csv")));
    if (unnamed) {
      EXPECT_TRUE(names().empty());
    } else {
      // Hidden beside the target while it is written.
      ASSERT_EQ(names().size(), 1u);
      EXPECT_EQ(names()[0].rfind(".out.csv.nuvexec-", 0), 0u) << names()[0];
    }
    ASSERT_TRUE(w.commit(reason)) << reason;
    EXPECT_FALSE(w.isOpen());
    EXPECT_EQ(qelaxReadTextFile(path("out.csv")), "a,b\n1,2.5\n" + big);
    EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
  }
}

TEST_F(QELAXSafeFileTest, AnOlderFileStaysUntilTheNewOneIsComplete) {
  for (bool unnamed : {true, false}) {
    QELAXSafeFileWriter::setUnnamedFilesAllowed(unnamed);
    std::ofstream(path("r.xml")) << "old\n";
    std::string reason;
    {
      QELAXSafeFileWriter w;
      ASSERT_TRUE(w.open(path("r.xml"), reason)) << reason;
      w.write("new, but never finished\n");
      w.abandon();
      EXPECT_FALSE(w.isOpen());
      EXPECT_FALSE(w.commit(reason));
      EXPECT_EQ(reason, "no file is open");
    }
    {
      // The destructor abandons what was not committed.
      QELAXSafeFileWriter w;
      ASSERT_TRUE(w.open(path("r.xml"), reason)) << reason;
      w.write("new, but the writer goes\n");
    }
    EXPECT_EQ(qelaxReadTextFile(path("r.xml")), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"r.xml"});
    // A terminating path removes a named temporary file too.
    QELAXSafeFileWriter w;
    ASSERT_TRUE(w.open(path("r.xml"), reason)) << reason;
    w.write("new");
    qelaxRunAbortCleanups();
    EXPECT_EQ(names(), std::vector<std::string>{"r.xml"});
    EXPECT_EQ(qelaxReadTextFile(path("r.xml")), "old\n");
  }
}

TEST_F(QELAXSafeFileTest, PermissionsAndLinksAreKept) {
  std::string reason;
  // A new file: what a plain create gives under the umask.
  const mode_t mask = umask(027);
  {
    QELAXSafeFileWriter w;
    ASSERT_TRUE(w.open(path("new.csv"), reason));
    ASSERT_TRUE(w.commit(reason)) << reason;
  }
  EXPECT_EQ(modeOf(path("new.csv")), mode_t(0640));
  umask(mask);
  // An existing file keeps its mode.
  std::ofstream(path("kept.csv")) << "old";
  ASSERT_EQ(chmod(path("kept.csv").c_str(), 0604), 0);
  {
    QELAXSafeFileWriter w;
    ASSERT_TRUE(w.open(path("kept.csv"), reason));
    w.write("new");
    ASSERT_TRUE(w.commit(reason)) << reason;
  }
  EXPECT_EQ(modeOf(path("kept.csv")), mode_t(0604));
  // A link: the file it names is replaced, the link stays (also a link to
  // a file that does not exist yet, and a relative one).
  fs::create_directory(path("sub"));
  std::ofstream(path("sub/real.csv")) << "old";
  fs::create_symlink("sub/real.csv", path("link.csv"));
  fs::create_symlink(path("sub/later.csv"), path("dangling.csv"));
  for (const char* link : {"link.csv", "dangling.csv"}) {
    QELAXSafeFileWriter w;
    ASSERT_TRUE(w.open(path(link), reason)) << reason;
    w.write(link);
    ASSERT_TRUE(w.commit(reason)) << reason;
    EXPECT_TRUE(fs::is_symlink(path(link)));
  }
  EXPECT_EQ(qelaxReadTextFile(path("sub/real.csv")), "link.csv");
  EXPECT_EQ(qelaxReadTextFile(path("sub/later.csv")), "dangling.csv");
  EXPECT_EQ(QELAXSafeFileWriter::finalTarget(path("link.csv")), ivDir + "/sub/real.csv");
}

TEST_F(QELAXSafeFileTest, TargetsThatCannotBeWrittenAreToldBeforehand) {
  std::string reason;
  EXPECT_EQ(checked(path("fresh.csv")), "ok");
  std::ofstream(path("there.csv")) << "x";
  EXPECT_EQ(checked(path("there.csv")), "ok");
  EXPECT_EQ(checked("/dev/null"), "ok");
  // The check writes nothing.
  EXPECT_EQ(names(), std::vector<std::string>{"there.csv"});

  EXPECT_EQ(checked(path("no/dir/out.csv")),
            "its directory " + ivDir +
                "/no/dir cannot take a new file (No such file or directory)");
  EXPECT_EQ(checked(ivDir), "it is a directory");
  EXPECT_EQ(checked(ivDir + "/"), "it names a directory");
  EXPECT_EQ(checked(""), "the file name is empty");
  EXPECT_NE(checked(path("there.csv/x")).find("Not a directory"), std::string::npos);
  // A loop of links.
  fs::create_symlink(path("b"), path("a"));
  fs::create_symlink(path("a"), path("b"));
  EXPECT_NE(checked(path("a")).find("symbolic links"), std::string::npos);
  QELAXSafeFileWriter w;
  EXPECT_FALSE(w.open(path("no/dir/out.csv"), reason));
  EXPECT_FALSE(w.isOpen());
  EXPECT_FALSE(w.write("x"));
}

TEST_F(QELAXSafeFileTest, DevicesAreWrittenInPlaceAndFailuresAreKept) {
  std::string reason;
  QELAXSafeFileWriter w;
  ASSERT_TRUE(w.open("/dev/null", reason)) << reason;
  w.write(std::string(100000, 'x'));
  EXPECT_TRUE(w.commit(reason)) << reason;
  // A full device: the failure is kept and reported by commit.
  ASSERT_TRUE(w.open("/dev/full", reason)) << reason;
  EXPECT_FALSE(w.write(std::string(QELAXSafeFileWriter::cvBufferSize * 2, 'x')));
  EXPECT_FALSE(w.write("more"));
  EXPECT_FALSE(w.commit(reason));
  EXPECT_EQ(reason, "No space left on device");
  ASSERT_TRUE(w.open("/dev/full", reason)) << reason;
  w.stream() << "small";
  EXPECT_FALSE(w.commit(reason));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// Both the check and the writer refuse the target, with the reason.
void expectRefused(const std::string& target, const std::string& why) {
  std::string reason;
  EXPECT_EQ(checked(target), why);
  QELAXSafeFileWriter w;
  EXPECT_FALSE(w.open(target, reason));
  EXPECT_EQ(reason, why);
  EXPECT_FALSE(w.isOpen());
}

// What checkTarget answers in a forked child that first runs `become`
// (another user, another mount namespace): "ok", or the reason, or what
// kept the child from trying ("skip: ...").
template <class Become>
std::string checkInChild(const std::string& target, Become become) {
  const QELAXChildResult r = qelaxRunInChild([&] {
    std::string why;
    if (!become(why)) {
      std::cerr << "skip: " << why;
      return;
    }
    std::cerr << checked(target);
  });
  EXPECT_EQ(r.status, 0) << r.error;
  return r.error;
}

TEST_F(QELAXSafeFileTest, FilesThatCanBeWrittenButNotReplacedAreToldBeforehand) {
  // The rename that puts a file in place fails for these (though an
  // append-only file can be written, and a folder that is append-only
  // takes new files but lets none go, so the temporary file could be made
  // but never renamed): told before anything is written, with the flag.
  std::ofstream(path("append.csv")) << "old";
  std::ofstream(path("fixed.csv")) << "old";
  fs::create_directory(path("log"));
  std::ofstream(path("log/old.csv")) << "old";
  if (!qelaxChangeFileFlags(path("append.csv"), FS_APPEND_FL, true) ||
      !qelaxChangeFileFlags(path("fixed.csv"), FS_IMMUTABLE_FL, true) ||
      !qelaxChangeFileFlags(path("log"), FS_APPEND_FL, true)) {
    GTEST_SKIP() << "no append-only or immutable files here";
  }
  const std::string log = "its directory " + path("log") + " is append-only (chattr +a), so ";
  const struct {
    const char* name;
    std::string reason;
  } flagged[] = {
      {"append.csv", "it is append-only (chattr +a), so it cannot be replaced"},
      {"fixed.csv", "it is immutable (chattr +i), so it cannot be replaced"},
      {"log/old.csv", log + "no file in it can be replaced"},
      {"log/new.csv", log + "no new file can be put in place in it"},
  };
  for (bool unnamed : {true, false}) {
    QELAXSafeFileWriter::setUnnamedFilesAllowed(unnamed);
    for (const auto& c : flagged) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? " unnamed" : " named"));
      expectRefused(path(c.name), c.reason);
    }
  }
  qelaxClearFileFlags(ivDir);
  EXPECT_EQ(qelaxReadTextFile(path("append.csv")), "old");
  EXPECT_EQ(qelaxReadTextFile(path("fixed.csv")), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"append.csv", "fixed.csv", "log"}));
  EXPECT_EQ(fs::directory_iterator(path("log"))->path().filename(), "old.csv");
  EXPECT_EQ(std::distance(fs::directory_iterator(path("log")), fs::directory_iterator()), 1);

  // Another user's file in a shared folder (mode 1777), checked by a user
  // who owns neither: only they or the folder's owner may replace it.
  fs::create_directory(path("shared"));
  ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod(ivDir.c_str(), 0755), 0);
  std::ofstream(path("shared/theirs.csv")) << "theirs";
  ASSERT_EQ(chmod(path("shared/theirs.csv").c_str(), 0666), 0);
  if (chown(path("shared/theirs.csv").c_str(), 12345, 12345) != 0) {
    GTEST_SKIP() << "files cannot be given to another user here";
  }
  EXPECT_EQ(checkInChild(path("shared/theirs.csv"), qelaxBecomeOtherUser),
            "it belongs to another user (uid 12345) in the shared directory " + ivDir +
                "/shared (sticky bit), where only the file's or the directory's owner can "
                "replace it");
  EXPECT_EQ(checkInChild(path("shared/new.csv"), qelaxBecomeOtherUser), "ok");
  // Its owner may, and so may a process allowed to act as any owner.
  EXPECT_EQ(checked(path("shared/theirs.csv")), "ok");

  // A file mounted on the name: the rename would fail with "busy".
  std::ofstream(path("mounted.csv")) << "under";
  std::ofstream(path("other.csv")) << "over";
  const std::string mounted = checkInChild(path("mounted.csv"), [&](std::string& why) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(path("other.csv").c_str(), path("mounted.csv").c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
      why = "no mount namespace here";
      return false;
    }
    return true;
  });
  if (mounted.rfind("skip:", 0) != 0) {
    EXPECT_EQ(mounted, "a file is mounted on it (a mount point), so it cannot be replaced");
  }
}

TEST_F(QELAXSafeFileTest, DevicesThatCannotTakeAFileAreToldBeforehand) {
  // Device nodes of a number that no driver here serves (240 is for local
  // use): a block device is refused whatever it is, a character device is
  // opened as the writer would open it.
  if (mknod(path("disk").c_str(), S_IFBLK | 0600, makedev(240, 0)) != 0 ||
      mknod(path("tty").c_str(), S_IFCHR | 0600, makedev(240, 0)) != 0) {
    GTEST_SKIP() << "no device nodes can be made here";
  }
  expectRefused(path("disk"), "it is a block device, which would be written over from its start");
  EXPECT_EQ(checked(path("tty")), "it cannot be opened for writing (No such device or address)");
  EXPECT_TRUE(fs::is_block_file(path("disk")));
  EXPECT_TRUE(fs::is_character_file(path("tty")));
  // The terminal of a process without one (a session of its own: the
  // child leads its process group, so its own child starts the session).
  const QELAXChildResult r = qelaxRunInChild([] {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setsid() >= 0) std::cerr << checked("/dev/tty");
      std::cerr.flush();
      _exit(0);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
  });
  EXPECT_EQ(r.error, "it cannot be opened for writing (No such device or address)");
}

TEST_F(QELAXSafeFileTest, ResultsHeldForTheReportArePutInPlaceWithIt) {
  std::ofstream(path("a.csv")) << "old a";
  std::ofstream(path("b.csv")) << "old b";
  std::ofstream(path("report.xml")) << "old report";
  auto start = [&](QELAXSafeFileWriter& w, const std::string& name) {
    std::string reason;
    ASSERT_TRUE(w.open(path(name), reason)) << reason;
    w.write("new " + name);
  };
  std::vector<std::string> failures;
  auto failure = [&](size_t failed, const std::string& reason) {
    failures.push_back(std::to_string(failed) + " " + reason);
  };
  // Without a hold a result is put in place at once.
  {
    QELAXSafeFileWriter a;
    start(a, "a.csv");
    QELAXSafeFileWriter* const files[1] = {&a};
    QELAXResultCommit::holdForReport(files, 1, failure);
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "new a.csv");
  }
  // Held, the results wait for the report and appear with it.
  {
    QELAXResultCommit::Hold hold;
    QELAXSafeFileWriter a, b, report;
    start(a, "a.csv");
    start(b, "b.csv");
    QELAXSafeFileWriter* const files[2] = {&a, &b};
    QELAXResultCommit::holdForReport(files, 2, failure);
    EXPECT_EQ(qelaxReadTextFile(path("b.csv")), "old b");
    start(report, "report.xml");
    QELAXResultCommit::commitWithReport(report, failure);
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "new a.csv");
    EXPECT_EQ(qelaxReadTextFile(path("b.csv")), "new b.csv");
    EXPECT_EQ(qelaxReadTextFile(path("report.xml")), "new report.xml");
  }
  EXPECT_TRUE(failures.empty());
  // A report that cannot be written leaves the older results; the failure
  // is the report's.
  std::ofstream(path("a.csv")) << "old a";
  {
    QELAXResultCommit::Hold hold;
    QELAXSafeFileWriter a, report;
    start(a, "a.csv");
    QELAXSafeFileWriter* const files[1] = {&a};
    QELAXResultCommit::holdForReport(files, 1, [&](size_t, const std::string& reason) {
      failures.push_back("result " + reason);
    });
    std::string reason;
    ASSERT_TRUE(report.open("/dev/full", reason)) << reason;
    report.write("report");
    QELAXResultCommit::commitWithReport(report, [&](size_t failed, const std::string& why) {
      failures.push_back("report " + std::to_string(failed) + " " + why);
    });
  }
  EXPECT_EQ(failures, std::vector<std::string>{"report 0 No space left on device"});
  EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "old a");
  // A held file whose writer is abandoned or destroyed before the report
  // is an internal error: nothing is put in place, neither the other held
  // file nor the report, and the run ends with a located error report.
  failures.clear();
  std::ofstream(path("report.xml")) << "old report";
  for (bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "abandoned");
    QELAXResultCommit::Hold hold;
    QELAXSafeFileWriter kept, report;
    std::unique_ptr<QELAXSafeFileWriter> gone(new QELAXSafeFileWriter);
    start(kept, "a.csv");
    start(*gone, "gone.csv");
    QELAXSafeFileWriter* const files[2] = {&kept, gone.get()};
    QELAXResultCommit::holdForReport(files, 2, failure);
    if (destroyed) {
      gone.reset();
    } else {
      gone->abandon();
    }
    start(report, "report.xml");
    const std::string output = qelaxCaptureStdout(
        [&] { EXPECT_THROW(QELAXResultCommit::commitWithReport(report, failure), int); });
    EXPECT_NE(output.find("*** ERROR"), std::string::npos) << output;
    EXPECT_NE(output.find("Internal error: the result file " + path("gone.csv") +
                          " was given up before it was put in place with the report; the run "
                          "did not complete and no output was replaced"),
              std::string::npos)
        << output;
    EXPECT_FALSE(kept.isOpen());
    EXPECT_FALSE(report.isOpen());
  }
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "old a");
  EXPECT_EQ(qelaxReadTextFile(path("report.xml")), "old report");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "b.csv", "report.xml"}));
  // A hold that ends holds nothing after it.
  {
    QELAXResultCommit::Hold hold;
  }
  QELAXSafeFileWriter b;
  start(b, "b.csv");
  QELAXSafeFileWriter* const files[1] = {&b};
  QELAXResultCommit::holdForReport(files, 1, failure);
  EXPECT_EQ(qelaxReadTextFile(path("b.csv")), "new b.csv");
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "b.csv", "report.xml"}));
}

TEST_F(QELAXSafeFileTest, NamedPipesAndSocketsAreRefusedWithoutWaitingForAReader) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  const std::string pipeReason =
      "it is a named pipe (FIFO): opening it for writing would wait until something reads it";
  std::string reason;
  EXPECT_EQ(checked(path("pipe")), pipeReason);
  // Also through a link, and when the writer is asked directly (no reader
  // is there: an open for writing would never return).
  fs::create_symlink(path("pipe"), path("to-pipe"));
  EXPECT_EQ(checked(path("to-pipe")), pipeReason);
  QELAXSafeFileWriter w;
  EXPECT_FALSE(w.open(path("to-pipe"), reason));
  EXPECT_EQ(reason, pipeReason);
  EXPECT_FALSE(w.isOpen());
  // A character device is written in place as before.
  EXPECT_EQ(checked("/dev/null"), "ok");
  EXPECT_TRUE(fs::is_fifo(path("pipe")));
}

TEST_F(QELAXSafeFileTest, EveryNameTheFolderTakesCanBeWritten) {
  // Names of 240 to 255 bytes (ASCII and two-byte characters): the hidden
  // temporary's name does not grow with them.
  std::vector<std::string> bases;
  for (size_t length : {240u, 250u, 255u}) bases.push_back(std::string(length - 4, 'n') + ".csv");
  // One byte, then two-byte characters: byte 32 lies inside a character.
  std::string wide = "x";
  while (wide.size() + 2 <= 255) wide += "\xc3\xa9";
  bases.push_back(wide);
  for (bool unnamed : {true, false}) {
    QELAXSafeFileWriter::setUnnamedFilesAllowed(unnamed);
    for (const std::string& base : bases) {
      SCOPED_TRACE(std::to_string(base.size()) + (unnamed ? " unnamed" : " named"));
      std::string reason;
      ASSERT_EQ(checked(path(base)), "ok");
      QELAXSafeFileWriter w;
      ASSERT_TRUE(w.open(path(base), reason)) << reason;
      w.write("whole\n");
      if (!unnamed) {
        ASSERT_EQ(names().size(), 1u);
        EXPECT_LE(names()[0].size(), 50u) << names()[0];
        // Cut at a character, not inside one.
        EXPECT_EQ(names()[0].find("\xc3.nuvexec-"), std::string::npos) << names()[0];
      }
      ASSERT_TRUE(w.commit(reason)) << reason;
      EXPECT_EQ(qelaxReadTextFile(path(base)), "whole\n");
      EXPECT_EQ(names(), std::vector<std::string>{base});
      fs::remove(path(base));
    }
  }
  // A name the folder does not take is told beforehand.
  std::string reason;
  EXPECT_EQ(checked(path(std::string(256, 'n'))), "File name too long");
  // So is a folder whose path leaves no room for the temporary file.
  std::string deep = ivDir;
  while (deep.size() < size_t(PATH_MAX) - 40) {
    deep += "/" + std::string(std::min<size_t>(200, PATH_MAX - 40 - deep.size() - 1), 'd');
    ASSERT_TRUE(fs::create_directory(deep));
  }
  EXPECT_EQ(checked(deep + "/o.csv"),
            "its path leaves no room for the temporary file beside it (File name too long)");
}

// Two files committed together: the first of them renamed, the rest kept
// with their hidden names (a process that ends between the renames).
void endBetweenTheRenames(const std::string&) { _exit(9); }
void endAtTheLastSync(const std::string& target) {
  if (target.size() >= 5 && target.compare(target.size() - 5, 5, "b.csv") == 0) _exit(9);
}

TEST_F(QELAXSafeFileTest, FilesCommittedTogetherAreAllSyncedBeforeAnyIsRenamed) {
  std::string reason;
  auto start = [&](QELAXSafeFileWriter& w, const std::string& name, const std::string& text) {
    ASSERT_TRUE(w.open(path(name), reason)) << reason;
    ASSERT_TRUE(w.write(text));
  };
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    QELAXSafeFileWriter::setUnnamedFilesAllowed(unnamed);
    std::ofstream(path("a.csv")) << "old a\n";
    std::ofstream(path("b.csv")) << "old b\n";
    size_t failed = 9;
    {
      // Both put in place.
      QELAXSafeFileWriter a, b;
      start(a, "a.csv", "new a\n");
      start(b, "b.csv", "new b\n");
      QELAXSafeFileWriter* both[2] = {&a, &b};
      ASSERT_TRUE(QELAXSafeFileWriter::commitTogether(both, 2, failed, reason)) << reason;
      EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "new a\n");
      EXPECT_EQ(qelaxReadTextFile(path("b.csv")), "new b\n");
      EXPECT_FALSE(a.isOpen());
    }
    {
      // The second cannot be completed (a full device behind a link): the
      // first, already synced, is not renamed either.
      fs::create_symlink("/dev/full", path("full.csv"));
      QELAXSafeFileWriter a, b;
      start(a, "a.csv", "newer a\n");
      start(b, "full.csv", "newer b\n");
      QELAXSafeFileWriter* both[2] = {&a, &b};
      EXPECT_FALSE(QELAXSafeFileWriter::commitTogether(both, 2, failed, reason));
      EXPECT_EQ(failed, 1u);
      EXPECT_EQ(reason, "No space left on device");
      EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "new a\n");
      fs::remove(path("full.csv"));
      EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "b.csv"}));
    }
    // A process that ends between the two renames leaves the first file
    // new, the second old, and the second's temporary under its hidden
    // name: nothing else.
    using Hook = QELAXSafeFileWriter::PublishHook;
    auto commitInChild = [&](Hook (*setHook)(Hook), Hook hook, const std::string& texts) {
      return qelaxRunInChild([&] {
        setHook(hook);
        QELAXSafeFileWriter a, b;
        start(a, "a.csv", texts + " a\n");
        start(b, "b.csv", texts + " b\n");
        QELAXSafeFileWriter* both[2] = {&a, &b};
        QELAXSafeFileWriter::commitTogether(both, 2, failed, reason);
      });
    };
    EXPECT_EQ(commitInChild(&QELAXSafeFileWriter::setPublishHook, &endBetweenTheRenames, "last")
                  .status,
              9);
    // The first file's older one is kept under a hidden name too.
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "last a\n");
    EXPECT_EQ(qelaxReadTextFile(path("b.csv")), "new b\n");
    const std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 4u);
    EXPECT_EQ(left[0].rfind(".a.csv.nuvexec-", 0), 0u) << left[0];
    EXPECT_EQ(qelaxReadTextFile(path(left[0])), "new a\n");
    EXPECT_EQ(left[1].rfind(".b.csv.nuvexec-", 0), 0u) << left[1];
    EXPECT_EQ(qelaxReadTextFile(path(left[1])), "last b\n");
    fs::remove(path(left[0]));
    fs::remove(path(left[1]));
    // A process that ends while the last file is synced leaves both older
    // files; unnamed temporaries leave nothing else (named ones, made so
    // at once, stay as their hidden names).
    EXPECT_EQ(
        commitInChild(&QELAXSafeFileWriter::setSyncedHook, &endAtTheLastSync, "unsynced").status,
        9);
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "last a\n");
    EXPECT_EQ(qelaxReadTextFile(path("b.csv")), "new b\n");
    std::vector<std::string> hidden = names();
    hidden.erase(std::remove(hidden.begin(), hidden.end(), "a.csv"), hidden.end());
    hidden.erase(std::remove(hidden.begin(), hidden.end(), "b.csv"), hidden.end());
    EXPECT_EQ(hidden.size(), unnamed ? 0u : 2u);
    for (const std::string& name : hidden) fs::remove(path(name));
  }
}

TEST_F(QELAXSafeFileTest, AnotherOpenerWritesTheTemporaryFileThroughItsSharedPath) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    QELAXSafeFileWriter::setUnnamedFilesAllowed(unnamed);
    std::ofstream(path("k.csv")) << "old\n";
    std::string reason;
    std::string shared;
    QELAXSafeFileWriter w;
    ASSERT_TRUE(w.open(path("k.csv"), reason)) << reason;
    ASSERT_TRUE(w.sharePath(shared, reason)) << reason;
    EXPECT_NE(shared, path("k.csv"));
    {
      std::ofstream other(shared, std::ios::binary);
      other << "written by another opener\n";
    }
    w.noteWritten(26);
    EXPECT_EQ(qelaxReadTextFile(path("k.csv")), "old\n");
    ASSERT_TRUE(w.commit(reason)) << reason;
    EXPECT_EQ(qelaxReadTextFile(path("k.csv")), "written by another opener\n");
    EXPECT_EQ(names(), std::vector<std::string>{"k.csv"});
    EXPECT_FALSE(w.sharePath(shared, reason));
  }
  // A device is shared as itself.
  QELAXSafeFileWriter w;
  std::string reason;
  std::string shared;
  ASSERT_TRUE(w.open("/dev/null", reason)) << reason;
  ASSERT_TRUE(w.sharePath(shared, reason)) << reason;
  EXPECT_EQ(shared, "/dev/null");
  EXPECT_TRUE(w.commit(reason)) << reason;
}

// Between two renames of commitTogether: the second target turns into a
// folder, so that its rename fails; with gBlockFirst the first target too,
// so that it cannot be taken back either.
bool gBlockFirst = false;
std::string gFirstTarget;
void blockTheRename(const std::string& target) {
  fs::remove(target);
  fs::create_directory(target);
  if (gBlockFirst) {
    fs::remove(gFirstTarget);
    fs::create_directory(gFirstTarget);
  }
}

TEST_F(QELAXSafeFileTest, ARenameThatFailsAfterAnotherTakesTheEarlierBack) {
  QELAXSafeFileWriter::setPublishHook(&blockTheRename);
  gFirstTarget = path("a.csv");
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    QELAXSafeFileWriter::setUnnamedFilesAllowed(unnamed);
    size_t failed = 9;
    std::string reason;
    // The first file had an older one: it is back.
    gBlockFirst = false;
    std::ofstream(path("a.csv")) << "old a\n";
    std::ofstream(path("b.csv")) << "old b\n";
    EXPECT_FALSE(commitNewPair(failed, reason));
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(reason, "Is a directory; " + path("a.csv") + " is as before");
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "old a\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "b.csv"}));
    // It had none: it is gone again.
    fs::remove_all(path("a.csv"));
    fs::remove_all(path("b.csv"));
    std::ofstream(path("b.csv")) << "old b\n";
    EXPECT_FALSE(commitNewPair(failed, reason));
    EXPECT_EQ(reason, "Is a directory; " + path("a.csv") + " is as before");
    EXPECT_EQ(names(), std::vector<std::string>{"b.csv"});
    // It cannot be taken back: the reason says where its older file is.
    fs::remove_all(path("b.csv"));
    std::ofstream(path("a.csv")) << "old a\n";
    std::ofstream(path("b.csv")) << "old b\n";
    gBlockFirst = true;
    EXPECT_FALSE(commitNewPair(failed, reason));
    std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].rfind(".a.csv.nuvexec-", 0), 0u) << left[0];
    EXPECT_EQ(qelaxReadTextFile(path(left[0])), "old a\n");
    EXPECT_EQ(reason, "Is a directory; " + path("a.csv") + " holds the new file and its older "
                      "file is " + path(left[0]) + " (Is a directory)");
    for (const std::string& name : left) fs::remove_all(path(name));
    // Of three files the second fails: the first is taken back, and no
    // hidden name is left of any older file, the failed one's included.
    gBlockFirst = false;
    for (const char* name : {"a.csv", "b.csv", "c.csv"}) {
      std::ofstream(path(name)) << "old " << name << "\n";
    }
    {
      QELAXSafeFileWriter a, b, c;
      EXPECT_TRUE(a.open(path("a.csv"), reason)) << reason;
      EXPECT_TRUE(b.open(path("b.csv"), reason)) << reason;
      EXPECT_TRUE(c.open(path("c.csv"), reason)) << reason;
      a.write("new a\n");
      b.write("new b\n");
      c.write("new c\n");
      QELAXSafeFileWriter* three[3] = {&a, &b, &c};
      EXPECT_FALSE(QELAXSafeFileWriter::commitTogether(three, 3, failed, reason));
    }
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(reason, "Is a directory; " + path("a.csv") + " is as before");
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "old a.csv\n");
    EXPECT_EQ(qelaxReadTextFile(path("c.csv")), "old c.csv\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "b.csv", "c.csv"}));
    for (const std::string& name : names()) fs::remove_all(path(name));
  }
  gBlockFirst = false;
}

TEST_F(QELAXSafeFileTest, WhereLinkingFailsTheCopyIsCompleteAndKeepsThePermissions) {
  QELAXSafeFileWriter::setLinkingAllowed(false);
  std::ofstream(path("c.csv")) << "old\n";
  ASSERT_EQ(chmod(path("c.csv").c_str(), 0604), 0);
  const std::string big(QELAXSafeFileWriter::cvBufferSize * 3 + 7, 'c');
  std::string reason;
  {
    QELAXSafeFileWriter w;
    ASSERT_TRUE(w.open(path("c.csv"), reason)) << reason;
    w.write(big);
    ASSERT_TRUE(w.commit(reason)) << reason;
  }
  EXPECT_EQ(qelaxReadTextFile(path("c.csv")), big);
  EXPECT_EQ(modeOf(path("c.csv")), mode_t(0604));
  EXPECT_EQ(names(), std::vector<std::string>{"c.csv"});
  // A folder gone before the copy: the copy fails with the reason, nothing
  // is left.
  fs::create_directory(path("sub"));
  std::ofstream(path("sub/c.csv")) << "old\n";
  QELAXSafeFileWriter w;
  ASSERT_TRUE(w.open(path("sub/c.csv"), reason)) << reason;
  w.write("new\n");
  fs::rename(path("sub"), path("moved"));
  EXPECT_FALSE(w.commit(reason));
  EXPECT_EQ(reason, "its directory " + path("sub") +
                        " cannot take a new file (No such file or directory)");
  EXPECT_EQ(qelaxReadTextFile(path("moved/c.csv")), "old\n");
  EXPECT_EQ(fs::directory_iterator(path("moved"))->path().filename(), "c.csv");
}

// In a child, with exit codes: the child's standard streams are its own.
TEST_F(QELAXSafeFileTest, StandardStreamsAreWrittenWhereTheyStand) {
  // Standard output a log file: the lines printed before the file stay,
  // the file follows them (the stream's buffer is written first), and
  // the lines after it follow the file; the log is never replaced.
  const std::string log = path("log.txt");
  std::ofstream(log) << "";
  struct stat before;
  ASSERT_EQ(stat(log.c_str(), &before), 0);
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    const QELAXChildResult r = qelaxRunInChild([&] {
      const int fd = open(log.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0 || dup2(fd, 1) != 1) _exit(3);
      std::cout << "before\n";
      const QELAXSafeFileWriter::Target target = QELAXSafeFileWriter::checkTarget(name);
      if (target.way != QELAXSafeFileWriter::Way::kInPlace) _exit(4);
      if (target.file.size() < 5 || target.file.substr(target.file.size() - 5) != "/fd/1") _exit(5);
      std::string reason;
      QELAXSafeFileWriter w;
      if (!w.open(name, reason)) _exit(6);
      w.write("the file\n");
      if (!w.commit(reason)) _exit(7);
      std::cout << "after\n";
      std::cout.flush();
    });
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(qelaxReadTextFile(log), "before\nthe file\nafter\n");
    struct stat after;
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(names(), std::vector<std::string>{"log.txt"});
  }
  // Standard error a pipe; another opener is refused (it could only
  // reopen the stream and write from its start).
  const QELAXChildResult piped = qelaxRunInChild([&] {
    int p[2];
    if (pipe(p) != 0 || dup2(p[1], 2) != 2) _exit(3);
    std::string reason;
    std::string shared;
    QELAXSafeFileWriter w;
    if (!w.open("/dev/stderr", reason)) _exit(4);
    if (w.sharePath(shared, reason) || w.isOpen()) _exit(5);
    if (reason != "it stands for descriptor 2 of this process, which another opener could only "
                  "reopen and write from its start") {
      _exit(6);
    }
    if (!w.open("/dev/stderr", reason)) _exit(7);
    w.write("through the pipe");
    if (!w.commit(reason)) _exit(8);
    char text[32] = {};
    if (read(p[0], text, sizeof(text) - 1) != 16 || std::string(text) != "through the pipe") {
      _exit(9);
    }
  });
  EXPECT_EQ(piped.status, 0);
  // Refused: standard input open for reading, a stream that is not open.
  const QELAXChildResult refused = qelaxRunInChild([&] {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) != 0) _exit(3);
    if (checked("/dev/stdin") != "descriptor 0 of this process is not open for writing") _exit(4);
    close(0);
    std::string reason;
    QELAXSafeFileWriter w;
    if (w.open("/dev/fd/0", reason) || reason != "descriptor 0 of this process is not open") {
      _exit(5);
    }
  });
  EXPECT_EQ(refused.status, 0);
  // Refused in any process: other descriptors, which may be MPI's, and
  // those of another process; names that are no descriptor.
  std::string reason;
  EXPECT_EQ(checked("/dev/fd/7"),
            "descriptor 7 of this process may belong to MPI: only standard output and standard "
            "error (descriptors 1 and 2, and 0 where it is open for writing) are written in place");
  const std::string parent = "/proc/" + std::to_string(getppid()) + "/fd/1";
  QELAXSafeFileWriter w;
  EXPECT_FALSE(w.open(parent, reason));
  EXPECT_EQ(reason, "it is a descriptor of another process (" + parent +
                        "), which only that process can write to");
  fs::create_symlink(parent, path("to-parent"));
  EXPECT_EQ(checked(path("to-parent")), "it is a descriptor of another process (" + parent +
                                             "), which only that process can write to");
  EXPECT_EQ(checked("/proc/self/fd/out"),
            "it names no descriptor of this process (/proc/" + std::to_string(getpid()) +
                "/fd/out)");
  const QELAXSafeFileWriter::Target fresh = QELAXSafeFileWriter::checkTarget(path("fresh.csv"));
  EXPECT_EQ(fresh.way, QELAXSafeFileWriter::Way::kRenamed);
  EXPECT_EQ(fresh.file, path("fresh.csv"));
  EXPECT_EQ(QELAXSafeFileWriter::checkTarget("/dev/null").way, QELAXSafeFileWriter::Way::kInPlace);
}

uint64_t gHookBytes = 0;
std::string gHookTarget;

TEST_F(QELAXSafeFileTest, TheProgressHookSeesEveryBlock) {
  QELAXSafeFileWriter::ProgressHook previous = QELAXSafeFileWriter::setProgressHook(
      [](const std::string& target, uint64_t bytes) {
        gHookTarget = target;
        gHookBytes = bytes;
      });
  std::string reason;
  QELAXSafeFileWriter w;
  ASSERT_TRUE(w.open(path("h.csv"), reason));
  w.write(std::string(QELAXSafeFileWriter::cvBufferSize + 10, 'y'));
  EXPECT_EQ(gHookBytes, uint64_t(QELAXSafeFileWriter::cvBufferSize + 10));
  EXPECT_EQ(gHookTarget, path("h.csv"));
  w.write("z");
  ASSERT_TRUE(w.commit(reason));
  EXPECT_EQ(gHookBytes, uint64_t(QELAXSafeFileWriter::cvBufferSize + 11));
  QELAXSafeFileWriter::setProgressHook(previous);
}

// A process ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT while it writes:
// its own status (128 + the signal), its line, no temporary file left (a
// named one is removed by the handler) and the older file as it was. The
// child starts from the default action: a test run by a shell in the
// background inherits an ignored SIGINT and SIGQUIT, which the handler
// rightly leaves ignored (next test).
TEST_F(QELAXSafeFileTest, ATerminationSignalLeavesNoTemporaryAndTheOlderFile) {
  const struct {
    int signal;
    const char* line;
  } cases[] = {{SIGTERM, "nuvexec: ended by SIGTERM (status 143); the run did not complete\n"},
               {SIGINT, "nuvexec: ended by SIGINT (status 130); the run did not complete\n"},
               {SIGHUP, "nuvexec: ended by SIGHUP (status 129); the run did not complete\n"},
               {SIGQUIT, "nuvexec: ended by SIGQUIT (status 131); the run did not complete\n"}};
  for (const auto& c : cases) {
    for (bool unnamed : {true, false}) {
      SCOPED_TRACE(std::string(c.line) + (unnamed ? "unnamed" : "named"));
      std::ofstream(path("out.csv")) << "older\n";
      const QELAXChildResult r = qelaxRunInChild([&] {
        ::signal(c.signal, SIG_DFL);
        qelaxHandleProcessSignals();
        QELAXSafeFileWriter::setUnnamedFilesAllowed(unnamed);
        QELAXSafeFileWriter w;
        std::string reason;
        if (!w.open(path("out.csv"), reason)) return;
        w.write(std::string(QELAXSafeFileWriter::cvBufferSize * 2, 'x'));
        // A named temporary file is on disk now.
        if (names().size() != (unnamed ? 1u : 2u)) return;
        kill(getpid(), c.signal);
        std::cerr << "not ended\n";
      });
      EXPECT_EQ(r.status, 128 + c.signal) << r.error;
      EXPECT_EQ(r.error, c.line);
      EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
      EXPECT_EQ(qelaxReadTextFile(path("out.csv")), "older\n");
    }
  }
}

// A termination signal that the process was started with ignored (nohup's
// SIGHUP, the SIGINT and SIGQUIT of a background job) stays ignored: the
// process goes on and ends as it would have.
TEST_F(QELAXSafeFileTest, ATerminationSignalIgnoredFromTheStartStaysIgnored) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    const QELAXChildResult r = qelaxRunInChild([&] {
      ::signal(signal, SIG_IGN);
      qelaxHandleProcessSignals();
      kill(getpid(), signal);
      std::cerr << "went on\n";
    });
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.error, "went on\n");
  }
}

// A signal while files committed together are renamed waits until the set
// is whole: both files new, no hidden name left, and then the process ends.
void signalBetweenTheRenames(const std::string&) { kill(getpid(), SIGTERM); }
int gSignalBetweenTheRenames = SIGTERM;
void sendTheSignalBetweenTheRenames(const std::string&) {
  kill(getpid(), gSignalBetweenTheRenames);
}

TEST_F(QELAXSafeFileTest, ATerminationSignalDuringTheRenamesEndsTheProcessAfterThem) {
  std::ofstream(path("a.csv")) << "old a\n";
  std::ofstream(path("b.csv")) << "old b\n";
  const QELAXChildResult r = qelaxRunInChild([&] {
    qelaxHandleProcessSignals();
    QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
    QELAXSafeFileWriter::setPublishHook(&signalBetweenTheRenames);
    size_t failed = 0;
    std::string reason;
    commitNewPair(failed, reason);
    std::cerr << "not ended\n";
  });
  EXPECT_EQ(r.status, 143) << r.error;
  EXPECT_EQ(r.error.find("not ended"), std::string::npos) << r.error;
  EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "b.csv"}));
  EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "new a\n");
  EXPECT_EQ(qelaxReadTextFile(path("b.csv")), "new b\n");
}

// A signal as the run's results and report are put in place ends the
// process once they are: its line says that the run had completed and its
// files are in place, as they are, never that the run did not complete.
TEST_F(QELAXSafeFileTest, ASignalAsTheReportIsPutInPlaceSaysTheRunCompleted) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    std::ofstream(path("a.csv")) << "old a\n";
    std::ofstream(path("report.xml")) << "old report\n";
    gSignalBetweenTheRenames = signal;
    const QELAXChildResult r = qelaxRunInChild([&] {
      ::signal(signal, SIG_DFL);
      qelaxHandleProcessSignals();
      QELAXSafeFileWriter::setPublishHook(&sendTheSignalBetweenTheRenames);
      QELAXResultCommit::Hold hold;
      QELAXSafeFileWriter a, report;
      std::string reason;
      if (!a.open(path("a.csv"), reason) || !report.open(path("report.xml"), reason)) return;
      a.write("new a\n");
      report.write("new report\n");
      QELAXSafeFileWriter* const files[1] = {&a};
      const auto failure = [](size_t, const std::string&) { std::cerr << "failed\n"; };
      QELAXResultCommit::holdForReport(files, 1, failure);
      QELAXResultCommit::commitWithReport(report, failure);
      std::cerr << "not ended\n";
    });
    EXPECT_EQ(r.status, 128 + signal) << r.error;
    EXPECT_EQ(r.error, std::string("nuvexec: ended by ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                           " (status " + std::to_string(128 + signal) +
                           ") as MPI stopped; the run had completed and its files are in place\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "report.xml"}));
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "new a\n");
    EXPECT_EQ(qelaxReadTextFile(path("report.xml")), "new report\n");
  }
}

// The places where a hidden name appears: the check's probe, or a.csv and
// b.csv written and committed together (commitNewPair), unnamed where
// `unnamed`, named by a link or a copy; `at` is what the file holds whose
// name the test waits for.
struct HiddenNamePlace {
  const char* where;
  bool unnamed;
  bool linking;
  const char* at;
  bool probe;
};
const HiddenNamePlace kHiddenNamePlaces[] = {
    {"the check's probe file", false, true, "", true},
    {"a named temporary file at open", false, true, "", false},
    {"an unnamed file linked to its name", true, true, "new a\n", false},
    {"an unnamed file copied to its name", true, false, "", false},
    {"an older file's second name", true, true, "old a\n", false},
};

// The hook that the named hook calls at the hidden name of the file that
// holds gHiddenNameAt.
std::string gHiddenNameAt;
void (*gAtHiddenName)() = nullptr;
void atHiddenName(const std::string& name) {
  if (qelaxReadTextFile(name) == gHiddenNameAt) gAtHiddenName();
}

void QELAXSafeFileTest::makeHiddenNames(const HiddenNamePlace& place, void (*then)()) const {
  QELAXSafeFileWriter::setUnnamedFilesAllowed(place.unnamed);
  QELAXSafeFileWriter::setLinkingAllowed(place.linking);
  gHiddenNameAt = place.at;
  gAtHiddenName = then;
  QELAXSafeFileWriter::setNamedHook(&atHiddenName);
  size_t failed = 0;
  std::string reason;
  if (place.probe) {
    QELAXSafeFileWriter::checkTarget(path("a.csv"));
  } else {
    commitNewPair(failed, reason);
  }
}

// A termination signal that comes just as a hidden name appears ends the
// process only once the cleanup knows the name: wherever a hidden name is
// made, the cleanup removes it.
void signalItself() { kill(getpid(), SIGTERM); }

TEST_F(QELAXSafeFileTest, ASignalAsAHiddenNameAppearsLeavesNoHiddenName) {
  for (const HiddenNamePlace& place : kHiddenNamePlaces) {
    SCOPED_TRACE(place.where);
    // Under the hold of the renames: the set is new when the process ends.
    const std::string after = place.at == std::string("old a\n") ? "new" : "old";
    std::ofstream(path("a.csv")) << "old a\n";
    std::ofstream(path("b.csv")) << "old b\n";
    const QELAXChildResult r = qelaxRunInChild([&] {
      ::signal(SIGTERM, SIG_DFL);
      qelaxHandleProcessSignals();
      makeHiddenNames(place, &signalItself);
      std::cerr << "not ended\n";
    });
    EXPECT_EQ(r.status, 143) << r.error;
    EXPECT_EQ(r.error, "nuvexec: ended by SIGTERM (status 143); the run did not complete\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "b.csv"}));
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), after + " a\n");
    EXPECT_EQ(qelaxReadTextFile(path("b.csv")), after + " b\n");
  }
}

// A process that stops at a hidden name says so on gStoppedPipe, and is
// killed there outright (SIGKILL, no cleanup), or stays at work there
// until the test kills it.
int gStoppedPipe = -1;
void stopKilled() {
  if (::write(gStoppedPipe, "s", 1) != 1) _exit(3);
  ::kill(::getpid(), SIGKILL);
}
void stopAtWork() {
  if (::write(gStoppedPipe, "s", 1) != 1) _exit(3);
  for (;;) ::pause();
}

// A process killed outright runs no cleanup and leaves hidden names
// behind: its named temporary files, the names that files committed
// together take just before their renames, the check's probe.
// removeAbandoned removes each of them beside the targets and tells each
// with its size; an older file's second name stays (it is a complete older
// file); the files of a process at work at that very point stay too.
TEST_F(QELAXSafeFileTest, HiddenNamesOfAProcessKilledOutrightGoThoseOfAProcessAtWorkStay) {
  // The hidden names each place leaves, by the start of their names and
  // their bytes: those removed, and an older file's second name.
  const struct {
    std::vector<std::pair<std::string, uintmax_t>> removed;
    std::vector<std::pair<std::string, uintmax_t>> older;
  } left[] = {
      {{{".probe.nuvexec-", 0}}, {}},
      {{{".a.csv.nuvexec-", 0}}, {}},
      {{{".a.csv.nuvexec-", 6}}, {}},
      {{{".a.csv.nuvexec-", 0}}, {}},
      {{{".a.csv.nuvexec-", 6}, {".b.csv.nuvexec-", 6}}, {{".a.csv.nuvexec-old-", 6}}},
  };
  auto hidden = [&]() {
    std::vector<std::pair<std::string, uintmax_t>> found;
    for (const std::string& name : names()) {
      if (name[0] == '.') {
        found.push_back({name.substr(0, name.size() - 6), fs::file_size(path(name))});
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> targets = {path("a.csv"), path("b.csv")};
  for (size_t i = 0; i < std::size(kHiddenNamePlaces); ++i) {
    for (bool killed : {true, false}) {
      SCOPED_TRACE(std::string(kHiddenNamePlaces[i].where) + (killed ? ", killed" : ", at work"));
      fs::remove_all(ivDir);
      fs::create_directory(ivDir);
      std::ofstream(path("a.csv")) << "old a\n";
      std::ofstream(path("b.csv")) << "old b\n";
      int stopped[2];
      ASSERT_EQ(pipe(stopped), 0);
      std::cout.flush();
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(stopped[0]);
        alarm(kQELAXWaitLimitSeconds);
        gStoppedPipe = stopped[1];
        makeHiddenNames(kHiddenNamePlaces[i], killed ? &stopKilled : &stopAtWork);
        _exit(0);
      }
      close(stopped[1]);
      char said = 0;
      EXPECT_EQ(read(stopped[0], &said, 1), 1);
      close(stopped[0]);
      int status = 0;
      if (killed) waitpid(child, &status, 0);
      std::vector<std::pair<std::string, uintmax_t>> expected = left[i].removed;
      expected.insert(expected.end(), left[i].older.begin(), left[i].older.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(hidden(), expected);
      // Left a while ago: an empty file counts as new for a moment.
      for (const std::string& name : names()) {
        if (name[0] == '.') qelaxMakeOld(path(name));
      }
      const std::vector<std::string> before = names();
      const std::vector<QELAXHiddenFiles::Removed> removed = qelaxRemoveAbandoned(targets);
      if (killed) {
        std::vector<std::pair<std::string, uintmax_t>> told;
        for (const auto& file : removed) {
          const std::string name = fs::path(file.path).filename().string();
          EXPECT_EQ(file.path, path(name));
          EXPECT_EQ(std::count(before.begin(), before.end(), name), 1) << file.path;
          told.push_back({name.substr(0, name.size() - 6), file.bytes});
        }
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, left[i].removed);
        EXPECT_EQ(hidden(), left[i].older);
        EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "old a\n");
        EXPECT_EQ(qelaxReadTextFile(path("b.csv")), "old b\n");
      } else {
        EXPECT_TRUE(removed.empty());
        EXPECT_EQ(names(), before);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
      }
    }
  }
}

// In the instant between a named temporary file's making and its lock,
// another run's cleanup can take it for abandoned: it has removed it, or
// holds it and is removing it, or held it, removed it and let go before
// the writer looks at who holds it. The writer makes its file anew under
// another name, leaves nothing of the first, and puts its file in place.
// (The cleanup's hold is played with the write lock that it takes.)
enum class Cleanup { kRemoved, kHolds, kRemovedAndLetGo };
Cleanup gCleanup = Cleanup::kRemoved;
std::string gFirstMade;
int gCleanupHold = -1;

void cleanupLetsGo() {
  if (gCleanupHold >= 0) close(gCleanupHold);
  gCleanupHold = -1;
}

void cleanupAtTheFirstFile(const std::string& name) {
  if (!gFirstMade.empty()) return;
  gFirstMade = name;
  qelaxMakeOld(name);
  if (gCleanup == Cleanup::kRemoved) {
    const std::string target = fs::path(name).parent_path().string() + "/a.csv";
    EXPECT_EQ(qelaxRemoveAbandoned({target}).size(), 1u);
    return;
  }
  gCleanupHold = open(name.c_str(), O_RDWR | O_CLOEXEC);
  const struct flock lock = QELAXHiddenFiles::liveByte(F_WRLCK);
  EXPECT_EQ(fcntl(gCleanupHold, F_OFD_SETLK, &lock), 0);
}

void cleanupRemovesAndLetsGo(const std::string& name) {
  if (name != gFirstMade || gCleanup != Cleanup::kRemovedAndLetGo) return;
  EXPECT_EQ(unlink(name.c_str()), 0);
  cleanupLetsGo();
}

TEST_F(QELAXSafeFileTest, AFileTakenByAnotherRunsCleanupBeforeItsLockIsMadeAnew) {
  QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
  const std::pair<Cleanup, const char*> cases[] = {
      {Cleanup::kRemoved, "the cleanup removed it"},
      {Cleanup::kHolds, "the cleanup holds it"},
      {Cleanup::kRemovedAndLetGo, "the cleanup removed it and let go before the writer looked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    fs::remove(path("a.csv"));
    gFirstMade.clear();
    gCleanup = c.first;
    QELAXSafeFileWriter::setUnlockedHook(&cleanupAtTheFirstFile);
    QELAXSafeFileWriter::setLockRefusedHook(&cleanupRemovesAndLetsGo);
    QELAXSafeFileWriter w;
    std::string reason;
    const bool opened = w.open(path("a.csv"), reason);
    QELAXSafeFileWriter::setUnlockedHook(nullptr);
    QELAXSafeFileWriter::setLockRefusedHook(nullptr);
    cleanupLetsGo();
    ASSERT_TRUE(opened) << reason;
    ASSERT_FALSE(gFirstMade.empty());
    EXPECT_FALSE(fs::exists(gFirstMade));
    ASSERT_EQ(names().size(), 1u);
    EXPECT_NE(path(names().front()), gFirstMade);
    ASSERT_TRUE(w.write("new\n"));
    ASSERT_TRUE(w.commit(reason)) << reason;
    EXPECT_EQ(names(), std::vector<std::string>{"a.csv"});
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "new\n");
  }
}

// Over the file-size limit a write fails with the system's reason instead
// of the process being ended by SIGXFSZ; the older file stays.
TEST_F(QELAXSafeFileTest, AWriteOverTheFileSizeLimitFailsWithFileTooLarge) {
  std::ofstream(path("out.csv")) << "older\n";
  const QELAXChildResult r = qelaxRunInChild([&] {
    qelaxHandleProcessSignals();
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    QELAXSafeFileWriter w;
    std::string reason;
    if (!w.open(path("out.csv"), reason)) return;
    w.write(std::string(QELAXSafeFileWriter::cvBufferSize * 2, 'x'));
    std::cerr << w.writeError() << "|" << w.commit(reason) << "|" << reason;
  });
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.error, "File too large|0|File too large");
  EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
  EXPECT_EQ(qelaxReadTextFile(path("out.csv")), "older\n");
}

}  // namespace
