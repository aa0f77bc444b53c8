// Tests that act as another user (uid and gid 65534, "nobody" on most
// systems): a forked child that becomes that user, and a command run as
// that user from a place the user can reach. A build in a folder that only
// its owner may enter (a clone under `mktemp -d`, root's home folder) is
// out of that user's reach, and with it the programs built there and the
// tests' working folder: a command of the other user runs copies of its
// programs from a fresh folder under /tmp, which is also its working
// folder, and a test whose files that user cannot reach is skipped with
// the reason.
//
// Users: the diffusion's run-safety tests (a job of another user) and the
// safe writer's tests (a target checked by another user).
#ifndef QELAX_OTHERUSER_H
#define QELAX_OTHERUSER_H

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qelax_spawn.h"

// The other user's user and group number.
constexpr uid_t kQELAXOtherUser = 65534;

// Makes the calling process (a forked child) the other user, without
// supplementary groups (root's would let it through group permissions);
// false with the reason when it cannot.
inline bool qelaxBecomeOtherUser(std::string& why) {
  if (setgroups(0, nullptr) != 0 || setgid(kQELAXOtherUser) != 0 ||
      setuid(kQELAXOtherUser) != 0) {
    why = "cannot become uid " + std::to_string(kQELAXOtherUser) + " (" +
          std::strerror(errno) + ")";
    return false;
  }
  return true;
}

// A fresh folder under /tmp that every user may enter, holding copies of
// the programs that a command runs as the other user; the command's
// working folder. Removed with what it holds when the object goes.
class QELAXOtherUserPlace {
 public:
  QELAXOtherUserPlace() = default;
  QELAXOtherUserPlace(const QELAXOtherUserPlace&) = delete;
  QELAXOtherUserPlace& operator=(const QELAXOtherUserPlace&) = delete;
  ~QELAXOtherUserPlace() {
    std::error_code ignored;
    if (!ivFolder.empty()) std::filesystem::remove_all(ivFolder, ignored);
  }

  // Makes the folder, copies the programs into it and checks, as the other
  // user, that they can be run there and that each folder of `reached`
  // (where the command's files are) can be entered. False with the reason
  // where the machine cannot (not root, no setpriv, a folder out of the
  // user's reach).
  bool prepare(const std::vector<std::string>& programs, const std::vector<std::string>& reached,
               std::string& why) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/qelax_otheruser_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      why = std::string("no folder can be made in /tmp (") + std::strerror(errno) + ")";
      return false;
    }
    ivFolder = pattern;
    std::error_code error;
    fs::permissions(ivFolder, fs::perms(0755), error);
    for (const std::string& program : programs) {
      if (!error) fs::copy_file(program, copyOf(program), error);
      if (!error) fs::permissions(copyOf(program), fs::perms(0755), error);
    }
    if (error) {
      why = "cannot copy the programs to " + ivFolder + " (" + error.message() + ")";
      return false;
    }
    std::string probe = "true";
    for (const std::string& program : programs) probe += " && test -x '" + copyOf(program) + "'";
    const QELAXSpawnResult run = qelaxSpawn(launcher() + "sh -c \"" + probe + "\"");
    if (run.status != 0) {
      why = "cannot run a program as uid " + std::to_string(kQELAXOtherUser) + " here: " +
            run.output;
      return false;
    }
    for (const std::string& folder : reached) {
      if (qelaxSpawn(launcher() + "test -x '" + folder + "'").status != 0) {
        why = "uid " + std::to_string(kQELAXOtherUser) + " cannot enter " + folder +
              ", where the command's files are";
        return false;
      }
    }
    return true;
  }

  // The copy of a program given to prepare.
  std::string copyOf(const std::string& program) const {
    return ivFolder + "/" + std::filesystem::path(program).filename().string();
  }

  // Put before a shell command: runs it in the folder as the other user.
  std::string launcher() const {
    const std::string id = std::to_string(kQELAXOtherUser);
    return "cd '" + ivFolder + "' && setpriv --reuid=" + id + " --regid=" + id +
           " --clear-groups ";
  }

  const std::string& folder() const { return ivFolder; }

 private:
  std::string ivFolder;
};

#endif
