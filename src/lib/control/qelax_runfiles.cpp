// The files of one run and the check of its outputs.
#include "qelax_runfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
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

// The line that says a removal, calling the file what it was: a user who
// finds a claim named there looks for a job, not for a partial file.
QELAXHiddenFiles::Say inLines(const QELAXRunFiles::Say& say) {
  return [say](const QELAXHiddenFiles::Removed& file) {
    say("Removed " + file.path + " (" + std::to_string(file.bytes) + " bytes): " +
        (file.claim ? "a claim" : "a temporary file") +
        " left by a run that was ended without its cleanup");
  };
}

// A value of a claim's line: a backslash and a line break escaped, so that
// every name takes one line and two names are told apart as they are.
std::string claimValue(const std::string& text) {
  std::string value;
  for (const char c : text) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value += c;
    }
  }
  return value;
}

// The lines of a claim that name its job, for a user who looks for it.
std::string jobLines(const std::string& parameterFile, const std::string& report) {
  char host[256] = "";
  if (::gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
  host[sizeof(host) - 1] = '\0';
  char started[64] = "";
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(started, sizeof(started), "%Y-%m-%d %H:%M:%S %z", &local) == 0) {
    started[0] = '\0';
  }
  char folder[PATH_MAX];
  const std::string workingFolder = ::getcwd(folder, sizeof(folder)) != nullptr ? folder : "";
  return "process: " + std::to_string(::getpid()) + "\nhost: " + claimValue(host) +
         "\nstarted: " + started + "\nworking folder: " + claimValue(workingFolder) +
         "\nparameter file: " + claimValue(parameterFile) + "\nreport: " + claimValue(report) +
         "\n";
}

// Whether a hidden file that another process holds beside a target's file
// (`base` its name) is a job at work on that target, with what names that
// job: a claim of this target, or one whose target cannot be read (one
// still being written where claims are made under their names); a
// temporary file where the stem holds the whole name. A longer name's
// stem is shared by every name of the same first bytes, whose claims tell
// their jobs apart: one of another target's is not this target's.
bool atWorkOn(const QELAXHiddenFiles::Held& held, const std::string& base, std::string& who) {
  if (!held.claim) {
    if (QELAXHiddenFiles::stem(base) != "." + base + ".nuvexec-") return false;
    who = "its temporary file " + held.path + " is held by a running process";
    return true;
  }
  if (!held.unreadable.empty()) {
    who = "its claim " + held.path + " cannot be read: " + held.unreadable;
    return true;
  }
  // Whole lines only: where a claim is written after its making, a look
  // can come in the middle of it.
  std::map<std::string, std::string> lines;
  for (size_t at = 0, end; (end = held.content.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const std::string line = held.content.substr(at, end - at);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) lines[line.substr(0, colon)] = line.substr(colon + 2);
  }
  const auto target = lines.find("target");
  if (target == lines.end()) {
    who = "a job that is starting: its claim " + held.path + " names no job yet";
    return true;
  }
  if (target->second != claimValue(base)) return false;
  who = "process " + lines["process"] + " on host " + lines["host"] + ", started " +
        lines["started"] + ", working folder " + lines["working folder"] + ", parameter file " +
        lines["parameter file"] + ", report " + lines["report"];
  return true;
}

}  // namespace

bool QELAXRunFiles::claimOutputs(std::string& title, std::string& text) {
  releaseClaims();
  std::string parameterFile;
  std::string report;
  struct Claimed {
    const Entry* entry;
    std::string file;
  };
  std::vector<Claimed> claimed;
  for (const Entry& entry : ivFiles) {
    if (!entry.output && entry.role == "parameter file") parameterFile = entry.name;
    if (entry.output && entry.role == "report") report = entry.name;
    std::string file;
    if (entry.output && entry.claimed && renamedInto(entry.name, file) &&
        QELAXHiddenFiles::locksSeenByAll(qelaxDirectoryOf(file))) {
      claimed.push_back(Claimed{&entry, file});
    }
  }
  const std::string job = jobLines(parameterFile, report);
  for (const Claimed& c : claimed) {
    // A folder that takes no claim now (a full disk) goes without: its
    // writing tells what is wrong; the look below is still made.
    QELAXClaimFile claim;
    if (claim.make(c.file, "target: " + claimValue(qelaxBaseOf(c.file)) + "\n" + job)) {
      ivClaims.push_back(std::move(claim));
    }
  }
  // Claim first, then look: of two jobs that start together, the one that
  // looks second finds the claim that the first made before its own look,
  // so that they never both go on (at worst, each finds the other's and
  // both refuse).
  for (const Claimed& c : claimed) {
    // A claim names the job: it is told before a temporary file.
    std::string who;
    for (const QELAXHiddenFiles::Held& held : QELAXHiddenFiles::heldBeside(c.file)) {
      std::string one;
      if (!atWorkOn(held, qelaxBaseOf(c.file), one)) continue;
      if (who.empty() || held.claim) who = one;
      if (held.claim) break;
    }
    if (who.empty()) continue;
    releaseClaims();
    title = c.entry->name;
    text = "the " + c.entry->role + " " + c.entry->name +
           " is being written by another job at work (" + who + "); nothing was written";
    return false;
  }
  return true;
}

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
  if (!name.empty()) ivFiles.push_back(Entry{role, name, false, false});
}

void QELAXRunFiles::addOutput(const std::string& role, const std::string& name, bool claimed) {
  // An empty output name is kept: the check refuses it.
  ivFiles.push_back(Entry{role, name, true, claimed});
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
