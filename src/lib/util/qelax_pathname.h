// The folder and the name of a path, as the file units split them: the
// folder is everything before the last '/' ("." for a name without one,
// "/" for a name right under the root), the name everything after it.
//
// Users: the safe file writer, the cleanup of hidden temporary files, the
// run's file check and the binary input dataset's part files.
#ifndef QELAX_PATHNAME_H
#define QELAX_PATHNAME_H

#include <string>

inline std::string qelaxDirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

inline std::string qelaxBaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#endif
