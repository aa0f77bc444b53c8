// The tests' way to act as another user: a program kept in a folder that
// only root may enter runs as the other user from a copy in a folder of
// its own, which is the command's working folder and goes with the test;
// a folder out of that user's reach is told, with its name.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qelax_otheruser.h"
#include "qelax_spawn.h"

namespace {

namespace fs = std::filesystem;

class QELAXOtherUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // mkdtemp makes the folder for its owner alone.
    char pattern[] = "/tmp/qelax_private_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ivPrivate = pattern;
  }
  void TearDown() override {
    if (!ivPrivate.empty()) fs::remove_all(ivPrivate);
  }

  std::string ivPrivate;
};

TEST_F(QELAXOtherUserTest, AProgramOutOfReachRunsFromACopyInAFolderOfItsOwn) {
  const std::string program = ivPrivate + "/who";
  std::ofstream(program) << "#!/bin/sh\nid -u; id -G; pwd\n";
  fs::permissions(program, fs::perms(0755));
  std::string folder;
  {
    QELAXOtherUserPlace place;
    std::string why;
    ASSERT_TRUE(place.prepare({program}, {"/tmp"}, why)) << why;
    folder = place.folder();
    EXPECT_EQ(qelaxSpawn(place.launcher() + place.copyOf(program)).output,
              "65534\n65534\n" + folder + "\n");
    // The original is out of the user's reach.
    EXPECT_NE(qelaxSpawn(place.launcher() + program).status, 0);
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(QELAXOtherUserTest, AFolderOutOfReachIsToldByName) {
  QELAXOtherUserPlace place;
  std::string why;
  EXPECT_FALSE(place.prepare({}, {"/tmp", ivPrivate}, why));
  EXPECT_NE(why.find("uid 65534 cannot enter " + ivPrivate + ","), std::string::npos) << why;
}

}  // namespace
