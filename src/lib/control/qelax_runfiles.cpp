// The files of one run and the check of its outputs.
#include "qelax_runfiles.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "qelax_safefile.h"

namespace {

// What a file name stands for: an existing file by device and inode, a
// file still to be made by its resolved directory and name.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
};

FileIdentity identify(const std::string& name) {
  FileIdentity id;
  struct stat st;
  if (::stat(name.c_str(), &st) == 0) {
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
  }
  const std::string final = QELAXSafeFileWriter::finalTarget(name);
  const size_t slash = final.find_last_of('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : final.substr(0, slash));
  const std::string base = slash == std::string::npos ? final : final.substr(slash + 1);
  char resolved[PATH_MAX];
  if (::realpath(directory.c_str(), resolved) != nullptr) {
    id.path = std::string(resolved) + "/" + base;
  } else {
    id.path = final;
  }
  return id;
}

bool same(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return a.path == b.path;
}

}  // namespace

void QELAXRunFiles::addInput(const std::string& role, const std::string& name) {
  if (!name.empty()) ivFiles.push_back(Entry{role, name, false});
}

void QELAXRunFiles::addOutput(const std::string& role, const std::string& name) {
  // An empty output name is kept: the check refuses it.
  ivFiles.push_back(Entry{role, name, true});
}

bool QELAXRunFiles::sameFile(const std::string& a, const std::string& b) {
  return same(identify(a), identify(b));
}

bool QELAXRunFiles::checkOne(const std::string& role, const std::string& name, size_t self,
                             size_t outputsBefore, std::string& title, std::string& text) const {
  title = name;
  // A device or a descriptor of this process is written in place: nothing
  // of it can be lost (a pipe is refused by the writability check below).
  if (QELAXSafeFileWriter::writesByRename(name)) {
    const FileIdentity id = identify(name);
    for (size_t i = 0; i < ivFiles.size(); ++i) {
      const Entry& other = ivFiles[i];
      if (i == self || (other.output && i >= outputsBefore)) continue;
      if (!same(id, identify(other.name))) continue;
      text = "the " + role + " " + name + " is the same file as the " + other.role + " " +
             other.name + "; nothing was written";
      return false;
    }
  }
  std::string reason;
  if (!QELAXSafeFileWriter::checkTarget(name, reason)) {
    text = "the " + role + " " + name + " cannot be written: " + reason + "; nothing was written";
    return false;
  }
  return true;
}

bool QELAXRunFiles::check(std::string& title, std::string& text) const {
  for (size_t i = 0; i < ivFiles.size(); ++i) {
    const Entry& entry = ivFiles[i];
    if (entry.output && !checkOne(entry.role, entry.name, i, i, title, text)) return false;
  }
  return true;
}

bool QELAXRunFiles::checkOutput(const std::string& role, const std::string& name,
                                std::string& title, std::string& text) const {
  return checkOne(role, name, ivFiles.size(), ivFiles.size(), title, text);
}
