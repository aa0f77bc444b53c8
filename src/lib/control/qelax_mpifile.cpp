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

// The text MPI gives for a code or class.
std::string errorString(int code) {
  char text[MPI_MAX_ERROR_STRING + 1];
  int length = 0;
  if (MPI_Error_string(code, text, &length) != MPI_SUCCESS || length < 0) return "";
  return std::string(text, static_cast<size_t>(length));
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

int qelaxMpiFileOpen(MPI_Comm comm, const std::string& name, int mode, MPI_File* file) {
  // Files opened from now on inherit the handler of MPI_FILE_NULL.
  MPI_File_set_errhandler(MPI_FILE_NULL, MPI_ERRORS_RETURN);
  const int code = MPI_File_open(comm, exactFileName(name).c_str(), mode, MPI_INFO_NULL, file);
  if (code != MPI_SUCCESS) *file = MPI_FILE_NULL;
  return code;
}

std::string qelaxMpiIoReason(int code) {
  int errorClass = MPI_ERR_OTHER;
  if (MPI_Error_class(code, &errorClass) != MPI_SUCCESS) errorClass = MPI_ERR_OTHER;
  const std::string classText = trimmed(errorString(errorClass));
  const std::string full = trimmed(errorString(code));
  // The innermost entry of the error stack, after the class's own text.
  const size_t line = full.find_last_of('\n');
  const std::string last = line == std::string::npos ? "" : full.substr(line + 1);
  const size_t at = classText.empty() ? std::string::npos : last.find(classText);
  if (at != std::string::npos) {
    const std::string rest = trimmed(last.substr(at + classText.size()));
    if (!rest.empty()) return rest;
  }
  return classText.empty() ? "MPI-IO error " + std::to_string(code) : classText;
}

void qelaxMpiIoMemoryCheck(int code) {
  if (code == MPI_SUCCESS) return;
  int errorClass = MPI_SUCCESS;
  if (MPI_Error_class(code, &errorClass) != MPI_SUCCESS || errorClass != MPI_ERR_NO_MEM) return;
  printLocatedMessage("Cannot allocate object memory", __FILE__, __LINE__, "");
  throw QELMemoryException();
}
