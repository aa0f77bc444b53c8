// MPI-IO opening: the file opened is the file named, colons and all (ROMIO
// would read a leading "<word>:" as a file-system driver), failures come
// back as codes with the system's reason, and a code of the class "out of
// memory" is the engine's allocation failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qelax_mpifile.h"
#include "qelax_mpireason.h"
#include "qelax_mpitest.h"
#include "qelax_runtest.h"
#include "qelax_support.h"

namespace {

namespace fs = std::filesystem;

class QELAXMpiFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelax_mpifile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ivDir = pattern;
    ivCwd = fs::current_path();
    fs::current_path(ivDir);
  }
  void TearDown() override {
    fs::current_path(ivCwd);
    fs::remove_all(ivDir);
  }
  // The size MPI-IO finds for a name, or -1 when it cannot open it.
  static long long sizeOf(const std::string& name) {
    MPI_File file;
    if (qelaxMpiFileOpen(MPI_COMM_SELF, name, MPI_MODE_RDONLY, &file) != MPI_SUCCESS) return -1;
    MPI_Offset size = -1;
    MPI_File_get_size(file, &size);
    MPI_File_close(&file);
    return static_cast<long long>(size);
  }

  std::string ivDir;
  fs::path ivCwd;
};

TEST_F(QELAXMpiFileTest, EveryNameOpensTheFileItNames) {
  // Each file holds as many bytes as its name is long; "net.bin" stands
  // where a stripped "ufs:" or "nfs:" would lead.
  fs::create_directory("d");
  const std::string names[] = {"net.bin",  "ufs:net.bin",   "nfs:net.bin",     "testfs:x",
                               "run:1.bin", "d/b:c",        "ufs:ufs:y",       "a:",
                               ivDir + "/abs:x", ivDir + "/d/nfs:x"};
  for (const std::string& name : names) {
    std::ofstream(name) << std::string(name.size(), 'x');
  }
  for (const std::string& name : names) {
    EXPECT_EQ(sizeOf(name), static_cast<long long>(name.size())) << name;
  }
  // Written the same way: the exact file is created.
  MPI_File file;
  ASSERT_EQ(qelaxMpiFileOpen(MPI_COMM_SELF, "out:1.csv", MPI_MODE_CREATE | MPI_MODE_WRONLY, &file),
            MPI_SUCCESS);
  MPI_Status status;
  ASSERT_EQ(MPI_File_write(file, const_cast<char*>("abc"), 3, MPI_CHAR, &status), MPI_SUCCESS);
  ASSERT_EQ(MPI_File_close(&file), MPI_SUCCESS);
  EXPECT_EQ(qelaxReadTextFile("out:1.csv"), "abc");
  EXPECT_FALSE(fs::exists("1.csv"));
}

TEST_F(QELAXMpiFileTest, FailuresComeBackAsCodesWithTheirReason) {
  MPI_File file;
  const int missing = qelaxMpiFileOpen(MPI_COMM_SELF, "absent.bin", MPI_MODE_RDONLY, &file);
  ASSERT_NE(missing, MPI_SUCCESS);
  EXPECT_EQ(file, MPI_FILE_NULL);
  int errorClass = 0;
  MPI_Error_class(missing, &errorClass);
  EXPECT_EQ(errorClass, MPI_ERR_NO_SUCH_FILE);
  EXPECT_EQ(qelaxMpiReason(missing), "File does not exist");
  // Not the engine's allocation failure: the check returns.
  qelaxMpiIoMemoryCheck(missing);
  qelaxMpiIoMemoryCheck(MPI_SUCCESS);
  // A write on a full device names the system's reason.
  ASSERT_EQ(qelaxMpiFileOpen(MPI_COMM_SELF, "/dev/full", MPI_MODE_WRONLY, &file), MPI_SUCCESS);
  MPI_Status status;
  char bytes[4096] = {};
  const int full = MPI_File_write(file, bytes, sizeof(bytes), MPI_CHAR, &status);
  MPI_File_close(&file);
  ASSERT_NE(full, MPI_SUCCESS);
  EXPECT_EQ(qelaxMpiReason(full), "No space left on device");
}

TEST_F(QELAXMpiFileTest, OutOfMemoryIsTheEnginesAllocationFailure) {
  testing::internal::CaptureStdout();
  EXPECT_THROW(qelaxMpiIoMemoryCheck(MPI_ERR_NO_MEM), QELMemoryException);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Cannot allocate object memory"), std::string::npos) << printed;
}

}  // namespace
