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

// The identity of a file name whose links are followed already (a
// target's file as the safe writer resolved it).
FileIdentity identifyResolved(const std::string& file) {
  FileIdentity id;
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) {
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
  }
  const size_t slash = file.find_last_of('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  char resolved[PATH_MAX];
  if (::realpath(directory.c_str(), resolved) != nullptr) {
    id.path = std::string(resolved) + "/" + base;
  } else {
    id.path = file;
  }
  return id;
}

FileIdentity identify(const std::string& name) {
  return identifyResolved(QELAXSafeFileWriter::finalTarget(name));
}

bool same(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return a.path == b.path;
}

// A registered file that an output is compared with.
struct Known {
  std::string role;
  std::string name;
  FileIdentity id;
};

// Checks one output: against the known files, then whether it can be
// written; its name goes to the safe writer once, and `id` is its
// identity.
bool checkOne(const std::string& role, const std::string& name, const std::vector<Known>& known,
              FileIdentity& id, std::string& title, std::string& text) {
  title = name;
  const QELAXSafeFileWriter::Target target = QELAXSafeFileWriter::checkTarget(name);
  id = identifyResolved(target.file);
  // A device or a descriptor of this process is written in place: nothing
  // of it can be lost.
  if (target.way != QELAXSafeFileWriter::Way::kInPlace) {
    for (const Known& other : known) {
      if (!same(id, other.id)) continue;
      text = "the " + role + " " + name + " is the same file as the " + other.role + " " +
             other.name + "; nothing was written";
      return false;
    }
  }
  if (target.way == QELAXSafeFileWriter::Way::kRefused) {
    text = "the " + role + " " + name + " cannot be written: " + target.reason +
           "; nothing was written";
    return false;
  }
  return true;
}

std::vector<std::string> removalLines(const std::vector<std::string>& outputs) {
  std::vector<std::string> lines;
  for (const QELAXSafeFileWriter::Abandoned& file : QELAXSafeFileWriter::removeAbandoned(outputs)) {
    lines.push_back("Removed " + file.path + " (" + std::to_string(file.bytes) +
                    " bytes): a temporary file left by a run that was ended without its cleanup");
  }
  return lines;
}

}  // namespace

std::vector<std::string> QELAXRunFiles::removeAbandonedFiles() const {
  std::vector<std::string> outputs;
  for (const Entry& entry : ivFiles) {
    if (entry.output) outputs.push_back(entry.name);
  }
  return removalLines(outputs);
}

std::vector<std::string> QELAXRunFiles::removeAbandonedFiles(const std::string& name) {
  return removalLines({name});
}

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

bool QELAXRunFiles::check(std::string& title, std::string& text) const {
  // Every output against every input and the outputs before it.
  std::vector<Known> known;
  for (const Entry& entry : ivFiles) {
    if (!entry.output) known.push_back(Known{entry.role, entry.name, identify(entry.name)});
  }
  for (const Entry& entry : ivFiles) {
    if (!entry.output) continue;
    FileIdentity id;
    if (!checkOne(entry.role, entry.name, known, id, title, text)) return false;
    known.push_back(Known{entry.role, entry.name, id});
  }
  return true;
}

bool QELAXRunFiles::checkOutput(const std::string& role, const std::string& name,
                                std::string& title, std::string& text) const {
  std::vector<Known> known;
  for (const Entry& entry : ivFiles) {
    known.push_back(Known{entry.role, entry.name, identify(entry.name)});
  }
  FileIdentity id;
  return checkOne(role, name, known, id, title, text);
}
