// Hidden temporary files: names, lock, this process's own, the cleanup.
#include "qelax_hiddenfiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "qelax_jobabort.h"
#include "qelax_pathname.h"

namespace {

// The hidden names of this process on disk. A termination signal's
// handler removes them, so they are kept in a fixed table that needs no
// lock and no allocation: a slot is claimed (free -> busy), filled, then
// marked live, as a claim's or a temporary file's; the handler takes only
// live slots, whose names are whole. A slot's name is read only by the
// thread that holds it busy, or while it is live by the thread that adds
// and forgets names, the only one that frees and fills slots besides
// those that take them whole: the give-up, from another thread, takes only
// claims' slots, by their state alone, and frees each it takes, so that a
// forget that meets it busy has nothing left to free. Never destroyed: a
// cleanup may run while the program's statics are being torn down.
enum : int { kSlotFree = 0, kSlotBusy = 1, kSlotLive = 2, kSlotLiveClaim = 3 };
struct LiveName {
  std::atomic<int> state;
  char name[PATH_MAX];
};
constexpr size_t kLiveNameSlots = 64;
LiveName gLiveNames[kLiveNameSlots];

bool isLive(int state) { return state == kSlotLive || state == kSlotLiveClaim; }

// Takes a live slot whole (live -> busy); false where it is not live or
// another took it first.
bool takeLive(LiveName& slot) {
  int state = slot.state.load();
  return isLive(state) && slot.state.compare_exchange_strong(state, kSlotBusy);
}

// Whether the process gave up its claims (giveUpClaims): set before the
// table is read, so that a claim registered meanwhile is either seen there
// or sees this (QELAXClaimFile::make); and the placings under way
// (beginPlacing), which the give-up waits for.
std::atomic<bool> gClaimsGivenUp{false};
std::atomic<int> gPlacing{0};
std::atomic<QELAXHiddenFiles::JobEndWait> gJobEndWait{nullptr};

// Async-signal-safe: only unlink on names whose slot was taken whole.
void removeLiveNames() {
  for (LiveName& slot : gLiveNames) {
    if (!takeLive(slot)) continue;
    ::unlink(slot.name);
    slot.state.store(kSlotFree);
  }
}

// Whether the `length` bytes at `at` are letters or digits, as the random
// part of a hidden name.
bool randomPart(const char* at, size_t length) {
  return std::all_of(at, at + length, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Whether a directory entry is one of the hidden names made from `stem`:
// the stem, a claim's mark or none, and six letters or digits, as mkostemp
// and the writer make; `claim` tells which.
bool madeFromStem(const char* entry, size_t length, const std::string& stem, bool& claim) {
  if (length < stem.size() + QELAXHiddenFiles::cvRandomLength ||
      std::memcmp(entry, stem.data(), stem.size()) != 0) {
    return false;
  }
  const size_t mark = sizeof(QELAXHiddenFiles::cvClaimMark) - 1;
  size_t at = stem.size();
  claim = length == at + mark + QELAXHiddenFiles::cvRandomLength &&
          std::memcmp(entry + at, QELAXHiddenFiles::cvClaimMark, mark) == 0;
  if (claim) at += mark;
  return length == at + QELAXHiddenFiles::cvRandomLength && randomPart(entry + at, length - at);
}

// Whether a base name is a claim's: a hidden name that ends in
// ".nuvexec-", the claim's mark and six letters or digits.
bool isClaimName(const char* base) {
  static const char kCommon[] = ".nuvexec-";
  const size_t common = sizeof(kCommon) - 1;
  const size_t mark = sizeof(QELAXHiddenFiles::cvClaimMark) - 1;
  const size_t random = QELAXHiddenFiles::cvRandomLength;
  const size_t length = std::strlen(base);
  if (length < 1 + common + mark + random || base[0] != '.') return false;
  const char* end = base + length - random - mark - common;
  return std::memcmp(end, kCommon, common) == 0 &&
         std::memcmp(end + common, QELAXHiddenFiles::cvClaimMark, mark) == 0 &&
         randomPart(base + length - random, random);
}

// The most bytes of a claim's text: a few lines.
constexpr off_t kClaimBytes = 4096;

// Whether the open file, of the claim's name `entry`, is a claim: a text
// of at most kClaimBytes whose first line names a target (as the claim's
// maker writes it: "target: ", a backslash and a line break escaped) of
// whose stem the name is made. A name alone does not tell: a user's file
// may be named so.
bool readsAsClaim(int fd, const struct stat& held, const char* entry) {
  if (held.st_size <= 0 || held.st_size > kClaimBytes) return false;
  char text[kClaimBytes];
  size_t size = 0;
  while (size < size_t(held.st_size)) {
    const ssize_t n = ::pread(fd, text + size, size_t(held.st_size) - size, off_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += size_t(n);
  }
  static const char kTarget[] = "target: ";
  const size_t start = sizeof(kTarget) - 1;
  const char* end = static_cast<const char*>(std::memchr(text, '\n', size));
  if (end == nullptr || size_t(end - text) < start || std::memcmp(text, kTarget, start) != 0) {
    return false;
  }
  std::string target;
  for (const char* c = text + start; c < end; ++c) {
    if (*c == '\\' && c + 1 < end && (c[1] == '\\' || c[1] == 'n')) {
      target += c[1] == 'n' ? '\n' : '\\';
      ++c;
    } else {
      target += *c;
    }
  }
  const std::string stem = QELAXHiddenFiles::stem(target) + QELAXHiddenFiles::cvClaimMark;
  return std::strlen(entry) == stem.size() + QELAXHiddenFiles::cvRandomLength &&
         std::memcmp(entry, stem.data(), stem.size()) == 0;
}

// Whether every process that can write into the directory sees the locks
// of the others: on a local file system (also where NFS serves it to
// other hosts, whose locks the server takes as its own), and on NFS unless
// it is mounted to keep locks on the client (nolock, local_lock=posix or
// all). Elsewhere (cluster file systems that keep locks on their client,
// FUSE, SMB) a job at work on another host would hold a lock that this
// one cannot see: nothing is taken there.
bool locksSeenByAllAt(int directory) {
  struct statfs fs {};
  if (::fstatfs(directory, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlayfs, over a local file system
      return true;
    case 0x6969:  // NFS: how it was mounted decides
      break;
    default:
      return false;
  }
  struct statx mount {};
  if (::statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) != 0 ||
      (mount.stx_mask & STATX_MNT_ID) == 0) {
    return false;
  }
  // /proc/self/mountinfo: the mount's id first, its file system's own
  // options last, after " - ", its type and its source.
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    if (std::strtoull(line.c_str(), nullptr, 10) != mount.stx_mnt_id) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) return false;
    std::istringstream fields(line.substr(dash + 3));
    std::string type, source, options;
    fields >> type >> source >> options;
    for (const char* local : {"nolock", "local_lock=posix", "local_lock=all"}) {
      if (("," + options + ",").find(std::string(",") + local + ",") != std::string::npos) {
        return false;
      }
    }
    return true;
  }
  return false;
}

// The system's real-time clock, the one that dates a file's last change;
// the clock's start where it cannot be read, so that every file counts as
// new.
struct timespec realTime() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) now = timespec{};
  return now;
}

// A descriptor, closed however its scope is left.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The hidden file named `entry` in the directory, when it is a regular
// file; `seen` its status.
bool regularEntry(int directory, const char* entry, struct stat& seen) {
  return ::fstatat(directory, entry, &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(seen.st_mode);
}

// Opens the hidden file `entry` for reading and writing (for reading
// alone with `readOnly`) only as the regular file that was looked at
// (`seen`), so that nothing else is ever opened (a device can act on an
// open, a named pipe's other end sees it), even where the name was swapped
// meanwhile: first through a descriptor that only names it (O_PATH, no
// link followed), then through that descriptor's entry in /proc; where
// /proc is missing, by its name again. -1 when it is not that file or
// cannot be opened.
int openRegular(int directory, const char* entry, const struct stat& seen, bool readOnly = false) {
  const int kFlags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const Descriptor named{::openat(directory, entry, O_PATH | O_NOFOLLOW | O_CLOEXEC)};
  struct stat st {};
  if (named.fd < 0 || ::fstat(named.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
    return -1;
  }
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", named.fd);
  const int fd = ::open(self, kFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  return ::openat(directory, entry, kFlags | O_NOFOLLOW);
}

// Removes one hidden file of the directory, looked at as `seen`, when no
// process holds it: the file is opened only as the regular file that was
// looked at, its own lock is taken (a write lock, which every holder's
// read lock refuses), and the name is checked to be still that file's;
// with `onlyAClaim` (a file found by its name's shape alone) the text is
// then read as a claim's, and a file that is none stays.
// The termination signals wait from the removal until it is said.
bool removeIfUnheld(int directory, const std::string& folder, const char* entry,
                    const struct stat& seen, const QELAXHiddenFiles::Say& say,
                    bool onlyAClaim = false) {
  const Descriptor file{openRegular(directory, entry, seen)};
  const int fd = file.fd;
  if (fd < 0) return false;
  struct stat held {};
  struct stat named {};
  bool removed = false;
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_dev == seen.st_dev &&
      held.st_ino == seen.st_ino && QELAXHiddenFiles::lockLiveByte(fd, F_WRLCK) &&
      ::fstatat(directory, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
      (!onlyAClaim || readsAsClaim(fd, held, entry))) {
    QELAXTerminationSignalHold hold;
    removed = ::unlinkat(directory, entry, 0) == 0;
    // Told as the target was named: beside a name without a folder, the
    // hidden name alone.
    if (removed) {
      say(QELAXHiddenFiles::Removed{folder == "." ? std::string(entry) : folder + "/" + entry,
                                    uint64_t(held.st_size), isClaimName(entry)});
    }
  }
  return removed;
}

}  // namespace

constexpr char QELAXHiddenFiles::cvOlderMark[];
constexpr char QELAXHiddenFiles::cvClaimMark[];

struct flock QELAXHiddenFiles::liveByte(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = cvLiveByte;
  lock.l_len = 1;
  return lock;
}

bool QELAXHiddenFiles::lockLiveByte(int fd, short type) {
  struct flock lock = liveByte(type);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::string QELAXHiddenFiles::stem(const std::string& base) {
  size_t keep = std::min(base.size(), cvStemRoom);
  if (keep < base.size()) {
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  }
  return "." + base.substr(0, keep) + ".nuvexec-";
}

bool QELAXHiddenFiles::add(const std::string& name, bool claim) {
  static const bool registered = (qelaxAddAbortCleanup(&removeLiveNames), true);
  (void)registered;
  if (name.size() >= PATH_MAX) return false;
  for (LiveName& slot : gLiveNames) {
    int free = kSlotFree;
    if (!slot.state.compare_exchange_strong(free, kSlotBusy)) continue;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state.store(claim ? kSlotLiveClaim : kSlotLive);
    return true;
  }
  return false;
}

bool QELAXHiddenFiles::isOwn(const std::string& name) {
  for (const LiveName& slot : gLiveNames) {
    if (isLive(slot.state.load()) && name == slot.name) return true;
  }
  return false;
}

void QELAXHiddenFiles::forget(const std::string& name) {
  for (LiveName& slot : gLiveNames) {
    if (!isLive(slot.state.load()) || name != slot.name) continue;
    // Taken meanwhile by the give-up (or a terminating path), the slot is
    // freed there.
    if (takeLive(slot)) slot.state.store(kSlotFree);
    return;
  }
}

std::vector<QELAXHiddenFiles::NewFile> QELAXHiddenFiles::removeAbandoned(
    const std::vector<std::string>& files, const Say& say) {
  std::vector<NewFile> newFiles;
  // The stems to look for, by directory, so that each is read once.
  std::vector<std::pair<std::string, std::vector<std::string>>> stems;
  for (const std::string& file : files) {
    const std::string directory = qelaxDirectoryOf(file);
    auto it = std::find_if(stems.begin(), stems.end(),
                           [&](const auto& entry) { return entry.first == directory; });
    if (it == stems.end()) {
      stems.push_back({directory, {stem("probe")}});
      it = stems.end() - 1;
    }
    const std::string own = stem(qelaxBaseOf(file));
    if (std::find(it->second.begin(), it->second.end(), own) == it->second.end()) {
      it->second.push_back(own);
    }
  }
  for (const auto& entry : stems) {
    const std::unique_ptr<DIR, int (*)(DIR*)> list(::opendir(entry.first.c_str()), &::closedir);
    if (list == nullptr) continue;
    const int directory = ::dirfd(list.get());
    if (!locksSeenByAllAt(directory)) continue;
    // The names first, then the removals: the listing of a directory that
    // changes meanwhile may skip or repeat a name. Only a name that starts
    // with a dot is compared. A claim is taken whatever its target: one
    // that a killed job left on an output that no later run writes would
    // otherwise stay for ever.
    // A claim of another target is known by its name's shape alone, which
    // a user's file may have too: it is taken only where its text is a
    // claim's (so never while empty).
    struct Candidate {
      std::string name;
      bool byShape;
    };
    std::vector<Candidate> candidates;
    while (const struct dirent* item = ::readdir(list.get())) {
      if (item->d_name[0] != '.') continue;
      const size_t length = std::strlen(item->d_name);
      bool claim = false;
      if (std::any_of(entry.second.begin(), entry.second.end(), [&](const std::string& s) {
            return madeFromStem(item->d_name, length, s, claim);
          })) {
        candidates.push_back(Candidate{std::string(item->d_name, length), false});
      } else if (isClaimName(item->d_name)) {
        candidates.push_back(Candidate{std::string(item->d_name, length), true});
      }
    }
    const struct timespec now = realTime();
    for (const Candidate& candidate : candidates) {
      const std::string& name = candidate.name;
      struct stat seen {};
      if (QELAXHiddenFiles::isOwn(entry.first + "/" + name) ||
          !regularEntry(directory, name.c_str(), seen)) {
        continue;
      }
      if (candidate.byShape && (seen.st_size == 0 || seen.st_size > kClaimBytes)) continue;
      if (seen.st_size == 0 && !noLongerNew(seen.st_mtim, now)) {
        newFiles.push_back(NewFile{entry.first, name, seen.st_dev, seen.st_ino});
        continue;
      }
      removeIfUnheld(directory, entry.first, name.c_str(), seen, say, candidate.byShape);
    }
  }
  return newFiles;
}

bool QELAXHiddenFiles::noLongerNew(const struct timespec& changed, const struct timespec& now) {
  const int64_t age = (int64_t(now.tv_sec) - int64_t(changed.tv_sec)) * 1000000000 +
                      (int64_t(now.tv_nsec) - int64_t(changed.tv_nsec));
  return age >= int64_t(cvNewFileSeconds) * 1000000000;
}

std::vector<QELAXHiddenFiles::NewFile> QELAXHiddenFiles::removeNewFilesLeft(
    const std::vector<NewFile>& files, const Say& say) {
  std::vector<NewFile> younger;
  // Each folder once: one open, one reading of the clock.
  std::vector<std::string> folders;
  for (const NewFile& file : files) {
    if (std::find(folders.begin(), folders.end(), file.directory) == folders.end()) {
      folders.push_back(file.directory);
    }
  }
  for (const std::string& folder : folders) {
    const Descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd < 0) continue;
    const struct timespec now = realTime();
    for (const NewFile& file : files) {
      struct stat seen {};
      if (file.directory != folder || QELAXHiddenFiles::isOwn(folder + "/" + file.entry) ||
          !regularEntry(directory.fd, file.entry.c_str(), seen) || seen.st_dev != file.device ||
          seen.st_ino != file.inode) {
        continue;
      }
      if (noLongerNew(seen.st_mtim, now)) {
        removeIfUnheld(directory.fd, folder, file.entry.c_str(), seen, say);
      } else {
        younger.push_back(file);
      }
    }
  }
  return younger;
}

bool QELAXHiddenFiles::locksSeenByAll(const std::string& folder) {
  const Descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return directory.fd >= 0 && locksSeenByAllAt(directory.fd);
}

std::vector<QELAXHiddenFiles::Held> QELAXHiddenFiles::heldBeside(const std::string& file) {
  std::vector<Held> held;
  const std::string folder = qelaxDirectoryOf(file);
  const std::string own = stem(qelaxBaseOf(file));
  const std::unique_ptr<DIR, int (*)(DIR*)> list(::opendir(folder.c_str()), &::closedir);
  if (list == nullptr) return held;
  const int directory = ::dirfd(list.get());
  std::vector<std::pair<std::string, bool>> candidates;
  while (const struct dirent* item = ::readdir(list.get())) {
    bool claim = false;
    if (item->d_name[0] == '.' &&
        madeFromStem(item->d_name, std::strlen(item->d_name), own, claim)) {
      candidates.emplace_back(item->d_name, claim);
    }
  }
  for (const auto& candidate : candidates) {
    const std::string& name = candidate.first;
    struct stat seen {};
    if (isOwn(folder + "/" + name) || !regularEntry(directory, name.c_str(), seen)) continue;
    const Descriptor open{openRegular(directory, name.c_str(), seen, true)};
    if (open.fd < 0) continue;
    // A writer holds a read lock; a cleanup's write lock is that of a file
    // about to go.
    struct flock probe = liveByte(F_WRLCK);
    if (::fcntl(open.fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_RDLCK) continue;
    Held file;
    file.path = folder == "." ? name : folder + "/" + name;
    file.claim = candidate.second;
    if (file.claim) {
      // A claim is a few lines: more than this is no claim's text.
      char text[4096];
      size_t size = 0;
      while (size < sizeof(text)) {
        const ssize_t n = ::pread(open.fd, text + size, sizeof(text) - size, off_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          file.unreadable = std::strerror(errno);
          break;
        }
        if (n == 0) break;
        size += size_t(n);
      }
      file.content.assign(text, size);
    }
    held.push_back(std::move(file));
  }
  return held;
}

void QELAXHiddenFiles::giveUpClaims() {
  gClaimsGivenUp.store(true);
  // From here no placing begins; one under way put its files in place
  // while the claims still stood, and ends within a few renames.
  while (gPlacing.load() > 0) {
    const struct timespec step = {0, 1000000};
    ::nanosleep(&step, nullptr);
  }
  for (LiveName& slot : gLiveNames) {
    int claim = kSlotLiveClaim;
    if (!slot.state.compare_exchange_strong(claim, kSlotBusy)) continue;
    ::unlink(slot.name);
    slot.state.store(kSlotFree);
  }
}

bool QELAXHiddenFiles::claimsGivenUp() { return gClaimsGivenUp.load(); }

bool QELAXHiddenFiles::beginPlacing() {
  // Counted before the look, as the give-up sets its flag before it looks
  // at the count: one of the two sees the other.
  gPlacing.fetch_add(1);
  if (!gClaimsGivenUp.load()) return true;
  gPlacing.fetch_sub(1);
  return false;
}

void QELAXHiddenFiles::endPlacing() { gPlacing.fetch_sub(1); }

void QELAXHiddenFiles::setJobEndWait(JobEndWait wait) { gJobEndWait.store(wait); }

void QELAXHiddenFiles::awaitTheJobsEnd() {
  const JobEndWait wait = gJobEndWait.load();
  if (wait != nullptr) wait();
}

void QELAXHiddenFiles::removeClaimsHeldBy(pid_t process) {
  // The regular files that the process holds open, and their folders. A
  // file made unnamed reads "<folder>/#<inode> (deleted)" there even once
  // linked: the folder is read for the names of its claims.
  struct OpenFile {
    std::string folder;
    dev_t device;
    ino_t inode;
  };
  std::vector<OpenFile> files;
  const std::string descriptors = "/proc/" + std::to_string(process) + "/fd";
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> list(::opendir(descriptors.c_str()), &::closedir);
    if (list == nullptr) return;
    while (const struct dirent* item = ::readdir(list.get())) {
      if (item->d_name[0] == '.') continue;
      const std::string entry = descriptors + "/" + item->d_name;
      char target[PATH_MAX];
      const ssize_t n = ::readlink(entry.c_str(), target, sizeof(target) - 1);
      struct stat open {};
      if (n <= 0 || target[0] != '/' || ::stat(entry.c_str(), &open) != 0 ||
          !S_ISREG(open.st_mode)) {
        continue;
      }
      files.push_back(
          OpenFile{qelaxDirectoryOf(std::string(target, size_t(n))), open.st_dev, open.st_ino});
    }
  }
  std::vector<std::string> folders;
  for (const OpenFile& file : files) {
    if (std::find(folders.begin(), folders.end(), file.folder) != folders.end()) continue;
    folders.push_back(file.folder);
    const std::unique_ptr<DIR, int (*)(DIR*)> list(::opendir(file.folder.c_str()), &::closedir);
    if (list == nullptr) continue;
    while (const struct dirent* item = ::readdir(list.get())) {
      if (!isClaimName(item->d_name)) continue;
      const std::string name = file.folder + "/" + item->d_name;
      struct stat named {};
      if (::lstat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) continue;
      for (const OpenFile& held : files) {
        if (held.device == named.st_dev && held.inode == named.st_ino) {
          ::unlink(name.c_str());
          break;
        }
      }
    }
  }
}
