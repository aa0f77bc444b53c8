// The reason for an MPI error code; see qelax_mpireason.h.
#include "qelax_mpireason.h"

#define MPICH_SKIP_MPICXX 1
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

namespace {

// The text MPI gives for a code or class, empty where it gives none.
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

// The innermost entry of an error stack, without its place: the last line
// reads "function(line)...: text" (MPICH pads the place with dots).
std::string innermostEntry(const std::string& full) {
  const size_t line = full.find_last_of('\n');
  if (line == std::string::npos) return "";
  const std::string last = full.substr(line + 1);
  const size_t place = last.find(')');
  const size_t colon = last.find(": ", place == std::string::npos ? 0 : place);
  return colon == std::string::npos ? "" : trimmed(last.substr(colon + 2));
}

bool namesNoCause(int errorClass) {
  return errorClass == MPI_ERR_OTHER || errorClass == MPI_ERR_IO || errorClass == MPI_ERR_UNKNOWN;
}

}  // namespace

std::string qelaxMpiReason(int code) {
  int errorClass = MPI_ERR_OTHER;
  if (MPI_Error_class(code, &errorClass) != MPI_SUCCESS) errorClass = MPI_ERR_OTHER;
  const std::string classText = trimmed(errorString(errorClass));
  const std::string entry = innermostEntry(trimmed(errorString(code)));
  if (classText.empty()) return entry.empty() ? "MPI error " + std::to_string(code) : entry;
  if (entry.empty()) return classText;
  const bool repeatsClass = entry.compare(0, classText.size(), classText) == 0;
  if (namesNoCause(errorClass)) {
    if (!repeatsClass) return classText + ": " + entry;
    const std::string added = trimmed(entry.substr(classText.size()));
    return added.empty() ? classText : added;
  }
  return repeatsClass ? entry : classText;
}
