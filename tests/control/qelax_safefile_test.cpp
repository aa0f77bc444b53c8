// The safe file writer: a file appears under its name only when it is
// complete, an older file stays until then, permissions and links are
// kept, targets that cannot be written are told at set-up, devices are
// written in place, and the named form of the temporary file is removed
// on every ending the process sees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
