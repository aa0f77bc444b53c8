// MPI-IO opening of exactly the named file; see qelax_mpifile.h.
#include "qelax_mpifile.h"

#include "qelax_error.h"
#include "qelax_support.h"

namespace {

// The name that makes MPI-IO open exactly the file `name`.
std::string exactFileName(const std::string& name) {
#if defined(MPICH_VERSION) || defined(ROMIO_VERSION)
  return "ufs:" + name;
#else
  return name;
#endif
}

}  // namespace

int qelaxMpiFileOpen(MPI_Comm comm, const std::string& name, int mode, MPI_File* file) {
  // Files opened from now on inherit the handler of MPI_FILE_NULL.
  MPI_File_set_errhandler(MPI_FILE_NULL, MPI_ERRORS_RETURN);
  const int code = MPI_File_open(comm, exactFileName(name).c_str(), mode, MPI_INFO_NULL, file);
  if (code != MPI_SUCCESS) *file = MPI_FILE_NULL;
  return code;
}

void qelaxMpiIoMemoryCheck(int code) {
  if (code == MPI_SUCCESS) return;
  int errorClass = MPI_SUCCESS;
  if (MPI_Error_class(code, &errorClass) != MPI_SUCCESS || errorClass != MPI_ERR_NO_MEM) return;
  printLocatedMessage("Cannot allocate object memory", __FILE__, __LINE__, "");
  throw QELMemoryException();
}
