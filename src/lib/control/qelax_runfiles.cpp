// The files of one run and the check of its outputs.
#include "qelax_runfiles.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include "qelax_hiddenfiles.h"
#include "qelax_pathname.h"
#include "qelax_report.h"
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
  char resolved[PATH_MAX];
  if (::realpath(qelaxDirectoryOf(file).c_str(), resolved) != nullptr) {
    id.path = std::string(resolved) + "/" + qelaxBaseOf(file);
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

// Whether the name's target is written by a rename, with the file it is
// renamed into as the safe writer resolves it (`file`): the hidden files
// of killed runs lie beside that.
bool renamedInto(const std::string& name, std::string& file) {
  QELAXSafeFileWriter::Target t = QELAXSafeFileWriter::wayOf(name);
  if (t.way != QELAXSafeFileWriter::Way::kRenamed) return false;
  file = std::move(t.file);
  return true;
}

// The line that says a removal.
QELAXHiddenFiles::Say inLines(const QELAXRunFiles::Say& say) {
  return [say](const QELAXHiddenFiles::Removed& file) {
    say("Removed " + file.path + " (" + std::to_string(file.bytes) +
        " bytes): a temporary file left by a run that was ended without its cleanup");
  };
}

}  // namespace

void QELAXRunFiles::logLine(std::string line) { reportLog(0, std::move(line)); }

void QELAXRunFiles::sweep(const std::vector<std::string>& files, const Say& say) {
  const std::vector<QELAXHiddenFiles::NewFile> left =
      QELAXHiddenFiles::removeAbandoned(files, inLines(say));
  ivNewFiles.insert(ivNewFiles.end(), left.begin(), left.end());
}

void QELAXRunFiles::removeAbandonedFiles(const Say& say) {
  ivSwept.clear();
  for (const Entry& entry : ivFiles) {
    std::string file;
    if (entry.output && renamedInto(entry.name, file)) ivSwept.push_back(file);
  }
  sweep(ivSwept, say);
}

void QELAXRunFiles::removeAbandonedFilesBeside(const std::string& name, const Say& say) {
  std::string file;
  if (!renamedInto(name, file)) return;
  const FileIdentity id = identifyResolved(file);
  for (const std::string& done : ivSwept) {
    if (same(id, identifyResolved(done))) return;
  }
  sweep({file}, say);
}

void QELAXRunFiles::removeNewFilesLeft(const Say& say) {
  ivNewFiles = QELAXHiddenFiles::removeNewFilesLeft(ivNewFiles, inLines(say));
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
