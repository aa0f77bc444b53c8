// The safe file writer: a file appears under its name only when it is
// complete, an older file stays until then, permissions and links are
// kept, targets that cannot be written are told at set-up (named pipes
// too), devices are written in place, names as long as the folder takes
// are written, files committed together are all synced before any is
// renamed, another opener can write the temporary file, and the named form
// of the temporary file is removed on every ending the process sees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qelax_childrun.h"
#include "qelax_jobabort.h"
#include "qelax_runtest.h"
#include "qelax_safefile.h"

namespace {

namespace fs = std::filesystem;

class QELAXSafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelax_safefile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ivDir = pattern;
  }
  void TearDown() override {
    QELAXSafeFileWriter::setUnnamedFilesAllowed(true);
    fs::remove_all(ivDir);
  }
  std::string path(const std::string& name) const { return ivDir + "/" + name; }
  // The names in the folder (hidden ones included).
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(ivDir)) {
      all.push_back(entry.path().filename().string());
    }
    std::sort(all.begin(), all.end());
    return all;
  }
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
  EXPECT_TRUE(QELAXSafeFileWriter::checkTarget(path("fresh.csv"), reason)) << reason;
  std::ofstream(path("there.csv")) << "x";
  EXPECT_TRUE(QELAXSafeFileWriter::checkTarget(path("there.csv"), reason)) << reason;
  EXPECT_TRUE(QELAXSafeFileWriter::checkTarget("/dev/null", reason)) << reason;
  // The check writes nothing.
  EXPECT_EQ(names(), std::vector<std::string>{"there.csv"});

  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget(path("no/dir/out.csv"), reason));
  EXPECT_EQ(reason, "its directory " + ivDir +
                        "/no/dir cannot take a new file (No such file or directory)");
  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget(ivDir, reason));
  EXPECT_EQ(reason, "it is a directory");
  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget(ivDir + "/", reason));
  EXPECT_EQ(reason, "it names a directory");
  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget("", reason));
  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget(path("there.csv/x"), reason));
  EXPECT_NE(reason.find("Not a directory"), std::string::npos) << reason;
  // A loop of links.
  fs::create_symlink(path("b"), path("a"));
  fs::create_symlink(path("a"), path("b"));
  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget(path("a"), reason));
  EXPECT_NE(reason.find("symbolic links"), std::string::npos) << reason;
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

TEST_F(QELAXSafeFileTest, NamedPipesAndSocketsAreRefusedWithoutWaitingForAReader) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  const std::string pipeReason =
      "it is a named pipe (FIFO): opening it for writing would wait until something reads it";
  std::string reason;
  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget(path("pipe"), reason));
  EXPECT_EQ(reason, pipeReason);
  // Also through a link, and when the writer is asked directly (no reader
  // is there: an open for writing would never return).
  fs::create_symlink(path("pipe"), path("to-pipe"));
  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget(path("to-pipe"), reason));
  EXPECT_EQ(reason, pipeReason);
  QELAXSafeFileWriter w;
  EXPECT_FALSE(w.open(path("to-pipe"), reason));
  EXPECT_EQ(reason, pipeReason);
  EXPECT_FALSE(w.isOpen());
  // A character device is written in place as before.
  EXPECT_TRUE(QELAXSafeFileWriter::checkTarget("/dev/null", reason)) << reason;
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
      ASSERT_TRUE(QELAXSafeFileWriter::checkTarget(path(base), reason)) << reason;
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
  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget(path(std::string(256, 'n')), reason));
  EXPECT_EQ(reason, "File name too long");
  // So is a folder whose path leaves no room for the temporary file.
  std::string deep = ivDir;
  while (deep.size() < size_t(PATH_MAX) - 40) {
    deep += "/" + std::string(std::min<size_t>(200, PATH_MAX - 40 - deep.size() - 1), 'd');
    ASSERT_TRUE(fs::create_directory(deep));
  }
  EXPECT_FALSE(QELAXSafeFileWriter::checkTarget(deep + "/o.csv", reason));
  EXPECT_EQ(reason, "its path leaves no room for the temporary file beside it (File name too "
                    "long)");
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
    EXPECT_EQ(qelaxReadTextFile(path("a.csv")), "last a\n");
    EXPECT_EQ(qelaxReadTextFile(path("b.csv")), "new b\n");
    const std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].rfind(".b.csv.nuvexec-", 0), 0u) << left[0];
    EXPECT_EQ(qelaxReadTextFile(path(left[0])), "last b\n");
    fs::remove(path(left[0]));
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

}  // namespace
