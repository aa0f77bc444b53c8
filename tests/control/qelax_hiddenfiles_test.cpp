// The cleanup of hidden temporary files: only a hidden name of a target's
// own, or a claim of any target (a file of a claim's name only where its
// text is a claim's), that no process holds is taken, and only
// a regular file is ever opened; each removal is said as it is made, a
// claim as a claim, before the process can end;
// an empty file too new to be taken is looked at again when the run puts
// its outputs in place, and taken only if it is two seconds old by then,
// still the file seen and held by no process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qelax_childrun.h"
#include "qelax_hiddenfiles.h"
#include "qelax_hiddenfiletest.h"
#include "qelax_jobabort.h"
#include "qelax_runtest.h"
#include "qelax_safefile.h"

namespace {

namespace fs = std::filesystem;

class QELAXHiddenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelax_hiddenfiles_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ivDir = pattern;
  }
  void TearDown() override {
    QELAXSafeFileWriter::setUnnamedFilesAllowed(true);
    fs::remove_all(ivDir);
  }
  std::string path(const std::string& name) const { return ivDir + "/" + name; }
  std::vector<std::string> names() const { return qelaxNamesIn(ivDir); }
  // A hidden file of a.csv left a while ago by a process killed outright.
  void leave(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name)) << bytes;
    qelaxMakeOld(path(name));
  }

  std::string ivDir;
};

// Only a hidden name of a target's own that no process holds is taken,
// and a claim of any target (one on an output that no later run writes
// would stay for ever): not the files of this process at work, nor names
// that only look alike (another target's temporary file, a folder, a link,
// a named pipe, a device, other suffixes, an older file's second name),
// nor an empty file that is new (a writer makes its file, then locks it),
// which is given back; a file of that form that holds no lock (left by a
// program that took none) is.
// Nothing but the regular files looked at is opened: opening a device can
// act on it, and a named pipe's other end sees it.
TEST_F(QELAXHiddenFilesTest, OnlyUnheldHiddenNamesOfTheTargetsAreTakenAndOnlyFilesOpened) {
  QELAXSafeFileWriter::setUnnamedFilesAllowed(false);
  QELAXSafeFileWriter own;
  std::string reason;
  ASSERT_TRUE(own.open(path("a.csv"), reason)) << reason;
  ASSERT_TRUE(own.write("own\n"));
  ASSERT_EQ(names().size(), 1u);
  const std::string ownName = names().front();
  qelaxMakeOld(path(ownName));
  leave(".b.csv.nuvexec-old123", "left\n");
  std::ofstream(path(".b.csv.nuvexec-new123"));
  qelaxMakeNew(path(".b.csv.nuvexec-new123"));
  leave(".c.csv.nuvexec-abc123", "another target's\n");
  leave(".c.csv.nuvexec-job-abc123", "target: c.csv\nprocess: 1\n");
  leave(".c.csv.nuvexec-job-ab_123", "not a letter\n");
  leave(".a.csv.nuvexec-12345", "five\n");
  leave(".a.csv.nuvexec-ab_123", "not a letter\n");
  leave(".a.csv.nuvexec-old-ab1234", "older a\n");
  fs::create_directory(path(".a.csv.nuvexec-dir123"));
  fs::create_symlink(path(".b.csv.nuvexec-old123"), path(".a.csv.nuvexec-lnk123"));
  ASSERT_EQ(mkfifo(path(".a.csv.nuvexec-fif123").c_str(), 0600), 0);
  std::vector<std::string> stay = {".a.csv.nuvexec-12345",     ".a.csv.nuvexec-ab_123",
                                   ".a.csv.nuvexec-dir123",    ".a.csv.nuvexec-fif123",
                                   ".a.csv.nuvexec-lnk123",    ".a.csv.nuvexec-old-ab1234",
                                   ".b.csv.nuvexec-new123",    ".c.csv.nuvexec-abc123",
                                   ".c.csv.nuvexec-job-ab_123", ownName};
  // A device (the null device's numbers) where this process may make one.
  if (mknod(path(".b.csv.nuvexec-dev123").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    stay.push_back(".b.csv.nuvexec-dev123");
  }
  std::sort(stay.begin(), stay.end());
  QELAXOpenCounter counter(ivDir);
  std::vector<QELAXHiddenFiles::NewFile> left;
  const std::vector<QELAXHiddenFiles::Removed> removed =
      qelaxRemoveAbandoned({path("a.csv"), path("b.csv")}, &left);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].entry, ".b.csv.nuvexec-new123");
  std::map<std::string, std::pair<uint64_t, bool>> taken;
  for (const QELAXHiddenFiles::Removed& file : removed) taken[file.path] = {file.bytes, file.claim};
  const std::map<std::string, std::pair<uint64_t, bool>> expected = {
      {path(".b.csv.nuvexec-old123"), {5u, false}},
      {path(".c.csv.nuvexec-job-abc123"), {25u, true}}};
  EXPECT_EQ(taken, expected);
  const std::map<std::string, int> opened = {
      {"", 1}, {".b.csv.nuvexec-old123", 1}, {".c.csv.nuvexec-job-abc123", 1}};
  EXPECT_EQ(counter.opens(), opened);
  EXPECT_EQ(names(), stay);
  ASSERT_TRUE(own.commit(reason)) << reason;
  EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "own\n");
  // Once it is no longer new, the empty file goes too.
  qelaxMakeOld(path(".b.csv.nuvexec-new123"));
  ASSERT_EQ(qelaxRemoveAbandoned({path("b.csv")}).size(), 1u);
  EXPECT_FALSE(fs::exists(path(".b.csv.nuvexec-new123")));
}

// A file of another target's claim's name is taken only where it is a
// claim: a few lines, the first naming a target whose hidden names it
// bears (a backslash and a line break in the name written as a claim
// writes them). A user's file named so stays, and so does one that names
// another target, one too long for a claim (not even opened) and an empty
// one; a file of a target's own hidden name is taken whatever it holds.
TEST_F(QELAXHiddenFilesTest, AFileOfAClaimsNameIsTakenOnlyWhereItIsAClaim) {
  leave(".notes.nuvexec-job-abc123", "my notes\n");
  leave(".d.csv.nuvexec-job-abc123", "target: e.csv\nprocess: 1\n");
  leave(".f.csv.nuvexec-job-abc123", "target: f.csv\n" + std::string(5000, 'x') + "\n");
  leave(".g.csv.nuvexec-job-abc123", "");
  leave(".h.csv.nuvexec-job-abc123", "target: h.csv");
  leave(".a\\b\nc.csv.nuvexec-job-abc123", "target: a\\\\b\\nc.csv\nprocess: 1\n");
  leave(".e.csv.nuvexec-job-abc123", "target: e.csv\nprocess: 1\n");
  leave(".a.csv.nuvexec-job-abc123", "my own notes\n");
  QELAXOpenCounter counter(ivDir);
  std::vector<QELAXHiddenFiles::NewFile> left;
  const std::vector<QELAXHiddenFiles::Removed> removed =
      qelaxRemoveAbandoned({path("a.csv")}, &left);
  EXPECT_TRUE(left.empty());
  std::vector<std::string> taken;
  for (const QELAXHiddenFiles::Removed& file : removed) {
    EXPECT_TRUE(file.claim) << file.path;
    taken.push_back(file.path);
  }
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<std::string>{path(".a.csv.nuvexec-job-abc123"),
                                             path(".a\\b\nc.csv.nuvexec-job-abc123"),
                                             path(".e.csv.nuvexec-job-abc123")}));
  EXPECT_EQ(names(), (std::vector<std::string>{
                         ".d.csv.nuvexec-job-abc123", ".f.csv.nuvexec-job-abc123",
                         ".g.csv.nuvexec-job-abc123", ".h.csv.nuvexec-job-abc123",
                         ".notes.nuvexec-job-abc123"}));
  const std::map<std::string, int> opened = counter.opens();
  EXPECT_EQ(opened.count(".f.csv.nuvexec-job-abc123"), 0u);
  EXPECT_EQ(opened.count(".g.csv.nuvexec-job-abc123"), 0u);
}

// Each removal is said right after it is made, while the later files are
// still there, and a termination signal waits until it is said: a run
// ended in the middle of a long cleanup has said every file it removed.
TEST_F(QELAXHiddenFilesTest, EachRemovalIsSaidAsItIsMadeBeforeASignalEndsTheProcess) {
  const std::vector<std::string> left = {".a.csv.nuvexec-aaa111", ".a.csv.nuvexec-bbb222",
                                         ".a.csv.nuvexec-ccc333"};
  for (const std::string& name : left) leave(name, name + "\n");
  size_t said = 0;
  QELAXHiddenFiles::removeAbandoned({path("a.csv")}, [&](const QELAXHiddenFiles::Removed& file) {
    ++said;
    EXPECT_FALSE(fs::exists(file.path)) << file.path;
    EXPECT_EQ(names().size(), left.size() - said);
  });
  EXPECT_EQ(said, left.size());
  EXPECT_TRUE(names().empty());

  for (const std::string& name : left) leave(name, name + "\n");
  const QELAXChildResult r = qelaxRunInChild([&] {
    ::signal(SIGTERM, SIG_DFL);
    qelaxHandleProcessSignals();
    QELAXHiddenFiles::removeAbandoned({path("a.csv")}, [](const QELAXHiddenFiles::Removed& file) {
      kill(getpid(), SIGTERM);
      std::cerr << "said " << file.path << "\n";
    });
    std::cerr << "not ended\n";
  });
  EXPECT_EQ(r.status, 143) << r.error;
  ASSERT_EQ(qelaxCountOccurrences(r.error, "said "), 1) << r.error;
  EXPECT_EQ(r.error.find("not ended"), std::string::npos) << r.error;
  const std::string gone = r.error.substr(r.error.find(ivDir) + ivDir.size() + 1, left[0].size());
  EXPECT_EQ(names().size(), left.size() - 1);
  EXPECT_FALSE(fs::exists(path(gone))) << r.error;
}

// An empty hidden file too new to be taken (a writer makes its file, then
// locks it; or a job was killed in between) is looked at again when the
// run puts its outputs in place: taken when it is at least two seconds old
// by then, still the file seen and held by no process, with its line; left
// while it is younger (its writer may not have locked it yet), and given
// back for a later look; left and forgotten when its writer holds it now,
// when another file has taken its name, or when it is gone. Its age is its time of last change, set here rather than waited
// for: back three seconds for a file that has aged, an hour ahead for one
// that is still young however long the test takes to come to it.
TEST_F(QELAXHiddenFilesTest, ANewEmptyFileIsTakenWhenTheRunPutsItsOutputsInPlace) {
  const std::string name = ".a.csv.nuvexec-new123";
  enum class Since { kNothing, kLockedByItsWriter, kReplaced, kRemoved };
  const struct {
    const char* what;
    Since since;
    bool aged;
    bool taken;
  } cases[] = {
      {"left by a job killed as it made it", Since::kNothing, true, true},
      {"younger than two seconds", Since::kNothing, false, false},
      {"its writer holds it now", Since::kLockedByItsWriter, true, false},
      {"another file has its name now", Since::kReplaced, true, false},
      {"it is gone", Since::kRemoved, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path(name));
    qelaxMakeNew(path(name));
    std::vector<QELAXHiddenFiles::NewFile> left;
    EXPECT_TRUE(qelaxRemoveAbandoned({path("a.csv")}, &left).empty());
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(fs::exists(path(name)));
    int writer = -1;
    switch (c.since) {
      case Since::kNothing:
        break;
      case Since::kLockedByItsWriter:
        writer = open(path(name).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_TRUE(QELAXHiddenFiles::lockLiveByte(writer, F_RDLCK));
        break;
      case Since::kReplaced:
        std::ofstream(path("other"));
        fs::rename(path("other"), path(name));
        break;
      case Since::kRemoved:
        fs::remove(path(name));
        break;
    }
    if (c.aged && fs::exists(path(name))) qelaxSetFileTime(path(name), -3);
    std::vector<QELAXHiddenFiles::Removed> removed;
    const std::vector<QELAXHiddenFiles::NewFile> younger = QELAXHiddenFiles::removeNewFilesLeft(
        left, [&](const QELAXHiddenFiles::Removed& file) { removed.push_back(file); });
    if (writer >= 0) close(writer);
    if (c.taken) {
      ASSERT_EQ(removed.size(), 1u);
      EXPECT_EQ(removed[0].path, path(name));
      EXPECT_EQ(removed[0].bytes, 0u);
    } else {
      EXPECT_TRUE(removed.empty());
    }
    EXPECT_EQ(fs::exists(path(name)), c.since != Since::kRemoved && !c.taken);
    ASSERT_EQ(younger.size(), c.aged ? 0u : 1u);
    if (!c.aged) {
      EXPECT_EQ(younger[0].entry, name);
    }
    fs::remove(path(name));
  }
}

// A file counts as new until two seconds after its last change, to the
// nanosecond; one changed after the moment looked from is new.
TEST(QELAXHiddenFilesAge, NoLongerNewFromTwoSecondsAfterTheLastChange) {
  const struct timespec changed = {1000, 500000000};
  const struct {
    struct timespec now;
    bool noLongerNew;
  } cases[] = {
      {{1002, 400000000}, false},  // 1.9 s
      {{1002, 499999999}, false},  // a nanosecond short of 2 s
      {{1002, 500000000}, true},   // 2.0 s
      {{1003, 0}, true},           // 2.5 s
      {{1000, 500000000}, false},  // the moment of the change
      {{999, 0}, false},           // before it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QELAXHiddenFiles::noLongerNew(changed, c.now), c.noLongerNew)
        << c.now.tv_sec << "." << c.now.tv_nsec;
  }
}

// An empty file is new for two seconds from its last change, to the
// nanosecond, at the cleanup's first look as at its second: one set back
// by exactly two seconds is taken by either.
TEST_F(QELAXHiddenFilesTest, AnEmptyFileTwoSecondsOldIsTakenAtEitherLook) {
  const std::string name = ".a.csv.nuvexec-new123";
  std::ofstream(path(name));
  qelaxSetFileTime(path(name), -2);
  EXPECT_EQ(qelaxRemoveAbandoned({path("a.csv")}).size(), 1u);
  EXPECT_FALSE(fs::exists(path(name)));

  std::ofstream(path(name));
  qelaxMakeNew(path(name));
  std::vector<QELAXHiddenFiles::NewFile> left;
  EXPECT_TRUE(qelaxRemoveAbandoned({path("a.csv")}, &left).empty());
  qelaxSetFileTime(path(name), -2);
  EXPECT_TRUE(QELAXHiddenFiles::removeNewFilesLeft(left, [](const QELAXHiddenFiles::Removed&) {})
                  .empty());
  EXPECT_FALSE(fs::exists(path(name)));
}

}  // namespace
