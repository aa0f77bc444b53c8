// The run's file check: outputs that name an input or another output are
// found however the name is spelled (links, hard links, "./", "..", the
// working directory), outputs that cannot be written are refused (named
// pipes too), and devices are compared with nothing; the sweep for files
// that killed runs left reads each folder of the outputs once, and none
// again beside an output it covered.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qelax_hiddenfiletest.h"
#include "qelax_runfiles.h"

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

}  // namespace
