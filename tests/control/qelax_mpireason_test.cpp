// The reason for an MPI error code, as the MPI layer and the MPI-IO users
// report it: the system's reason of a failed I/O call, the message's own
// detail where the code's class says what failed, the class alone where
// the detail only repeats what the caller names.
#include "qelax_mpireason.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qelax_mpifile.h"
#include "qelax_mpitest.h"

namespace {

TEST(QELAXMpiReason, EachKindOfCodeGivesItsReason) {
  const struct {
    const char* name;
    std::function<int()> failedCall;
    std::string reason;
  } cases[] = {
      {"a write on a full device",
       [] {
         MPI_File file;
         if (qelaxMpiFileOpen(MPI_COMM_SELF, "/dev/full", MPI_MODE_WRONLY, &file) != MPI_SUCCESS) {
           return MPI_SUCCESS;
         }
         char bytes[4096] = {};
         MPI_Status status;
         const int code = MPI_File_write(file, bytes, sizeof(bytes), MPI_CHAR, &status);
         MPI_File_close(&file);
         return code;
       },
       "No space left on device"},
      {"a file that does not exist",
       [] {
         MPI_File file;
         return qelaxMpiFileOpen(MPI_COMM_SELF, "/nonexistent/folder/x.bin", MPI_MODE_RDONLY,
                                 &file);
       },
       "File does not exist"},
      {"a message to a rank the job does not have",
       [] {
         MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN);
         int value = 0;
         return MPI_Send(&value, 1, MPI_INT, 5, 1, MPI_COMM_SELF);
       },
       "Invalid rank has value 5 but must be nonnegative and less than 1"},
      {"a bare class", [] { return MPI_ERR_RANK; }, "Invalid rank"},
      {"a bare class that names no cause", [] { return MPI_ERR_OTHER; }, "Other MPI error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int code = c.failedCall();
    ASSERT_NE(code, MPI_SUCCESS);
    EXPECT_EQ(qelaxMpiReason(code), c.reason);
  }
}

}  // namespace
