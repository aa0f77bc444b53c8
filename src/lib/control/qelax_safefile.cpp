// The safe file writer: temporary file, rename over the target when whole.
#include "qelax_safefile.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <vector>

#include "qelax_error.h"
#include "qelax_hiddenfiles.h"
#include "qelax_jobabort.h"
#include "qelax_pathname.h"

namespace {

QELAXSafeFileWriter::ProgressHook gProgressHook = nullptr;
QELAXSafeFileWriter::PublishHook gPublishHook = nullptr;
QELAXSafeFileWriter::PublishHook gSyncedHook = nullptr;
QELAXSafeFileWriter::PublishHook gNamedHook = nullptr;
QELAXSafeFileWriter::PublishHook gUnlockedHook = nullptr;
QELAXSafeFileWriter::PublishHook gLockRefusedHook = nullptr;
bool gUnnamedAllowed = true;
bool gLinkingAllowed = true;

// What a hidden file is: the test hooks are of temporary files.
enum class Hidden { kTemporary, kClaim };

// A hidden name has just appeared on disk (the caller holds the
// termination signals): known to the cleanup before the hold ends. False
// for a claim that finds no place there, which the caller removes at once:
// a give-up of the claims (QELAXHiddenFiles::giveUpClaims) would miss it.
bool madeHidden(const std::string& name, Hidden kind) {
  if (gNamedHook != nullptr && kind == Hidden::kTemporary) gNamedHook(name);
  return QELAXHiddenFiles::add(name, kind == Hidden::kClaim) || kind != Hidden::kClaim;
}

// Every hidden temporary file holds its writer's lock until its name is
// gone (qelax_hiddenfiles.h): an unnamed file from its opening, before it
// has a name; a named one from right after mkostemp made it, which is why
// a cleanup leaves a new empty file alone for two seconds. A copy of the
// descriptor keeps the lock, since it goes with the open file
// description. Where a file system takes no locks, the file holds none,
// and no later run takes it for abandoned either.
enum class Held {
  kLocked,    // the writer holds the file's lock
  kTaken,     // another run's cleanup held it: it removes the file, or has
  kUnlocked,  // the file system takes no lock
};

// Takes the writer's lock on a new file of its own. Only a cleanup takes a
// lock that conflicts with the writer's, and it removes the file once it
// has it: a conflict, even one gone by the time it is looked at, means
// that the file is lost to the writer.
Held holdLive(int fd, const std::string& name) {
  if (QELAXHiddenFiles::lockLiveByte(fd, F_RDLCK)) return Held::kLocked;
  const int error = errno;
  if (gLockRefusedHook != nullptr) gLockRefusedHook(name);
  if (error == EAGAIN) return Held::kTaken;
  if (error != EACCES) return Held::kUnlocked;
  // EACCES is a conflict on some file systems and a refusal of locks as
  // such on others: a lock that is there, a second try that meets one, or
  // a second try that succeeds tells a conflict; locks refused every time
  // with none there, a file system that takes none.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock probe = QELAXHiddenFiles::liveByte(F_RDLCK);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK) return Held::kTaken;
    if (QELAXHiddenFiles::lockLiveByte(fd, F_RDLCK)) return Held::kLocked;
    if (errno == EAGAIN) return Held::kTaken;
    if (errno != EACCES) return Held::kUnlocked;
  }
  return Held::kUnlocked;
}

// Whether the name still stands for the open file.
bool stillNamed(int fd, const std::string& name) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::lstat(name.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string errorText(int error) { return std::strerror(error); }

std::string directoryReason(const std::string& directory, int error) {
  return "its directory " + directory + " cannot take a new file (" + errorText(error) + ")";
}

// Why an existing file that is not a regular file cannot be an output;
// empty when it can be written in place (a character device).
std::string unwritableKind(const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) {
    return "it is a named pipe (FIFO): opening it for writing would wait until something reads "
           "it";
  }
  if (S_ISSOCK(st.st_mode)) return "it is a socket, which cannot be opened as a file";
  // Written in place, the file would land on the device's first bytes (a
  // disk's partition table).
  if (S_ISBLK(st.st_mode)) return "it is a block device, which would be written over from its start";
  return "";
}

// How a character device is opened to be written in place: not blocking
// (should a pipe have taken the name since), and never becoming the
// process's controlling terminal.
constexpr int kInPlaceFlags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Whether the process has a capability in its effective set (a root
// without CAP_FOWNER, in a container, is refused what the owner check
// refuses others).
bool hasCapability(int capability) {
  struct __user_cap_header_struct header;
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return ((data[capability / 32].effective >> (capability % 32)) & 1u) != 0;
}

// The attributes that decide whether a name can take a new file by a
// rename: of the file (when it exists) and of its directory. All zero when
// either cannot be read (an old kernel), so that they refuse nothing.
struct RenameAttributes {
  struct statx file {};
  struct statx directory {};
};

RenameAttributes renameAttributes(const std::string& file, bool exists,
                                  const std::string& directory) {
  RenameAttributes a;
  const unsigned want = STATX_BASIC_STATS | STATX_MNT_ID;
  if (::statx(AT_FDCWD, directory.c_str(), 0, want, &a.directory) != 0 ||
      (exists && ::statx(AT_FDCWD, file.c_str(), 0, want, &a.file) != 0)) {
    return RenameAttributes{};
  }
  return a;
}

// Why an existing regular file can be neither written nor replaced: its
// own flags, told before the access check, which an immutable file fails
// with a bare "Operation not permitted". Empty when it has neither.
std::string flaggedFile(const RenameAttributes& a) {
  if ((a.file.stx_attributes & STATX_ATTR_APPEND) != 0) {
    return "it is append-only (chattr +a), so it cannot be replaced";
  }
  if ((a.file.stx_attributes & STATX_ATTR_IMMUTABLE) != 0) {
    return "it is immutable (chattr +i), so it cannot be replaced";
  }
  return "";
}

// Why an existing regular file that can be written, or a name not taken
// yet, cannot take a new file by a rename (the rename would fail only
// after the run): empty when it can. These are the kernel's own conditions
// for removing a name: the temporary file's in the directory, and the
// older file's.
std::string unrenamable(const RenameAttributes& a, bool exists, const std::string& directory) {
  const bool appendOnly = (a.directory.stx_attributes & STATX_ATTR_APPEND) != 0;
  if (!exists) {
    if (!appendOnly) return "";
    return "its directory " + directory + " is append-only (chattr +a), so no new file can be "
           "put in place in it";
  }
  const bool mountRoot = (a.file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                         (a.file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  const bool otherMount = (a.file.stx_mask & a.directory.stx_mask & STATX_MNT_ID) != 0 &&
                          a.file.stx_mnt_id != a.directory.stx_mnt_id;
  if (mountRoot || otherMount) {
    return "a file is mounted on it (a mount point), so it cannot be replaced";
  }
  if (appendOnly) {
    return "its directory " + directory + " is append-only (chattr +a), so no file in it can be "
           "replaced";
  }
  const uid_t me = ::geteuid();
  if ((a.directory.stx_mode & S_ISVTX) != 0 && a.file.stx_uid != me &&
      a.directory.stx_uid != me && !hasCapability(CAP_FOWNER)) {
    return "it belongs to another user (uid " + std::to_string(a.file.stx_uid) +
           ") in the shared directory " + directory +
           " (sticky bit), where only the file's or the directory's owner can replace it";
  }
  return "";
}

// The file system type of /proc.
constexpr long kProcFileSystem = 0x9fa0;

enum class DescriptorEntry { kNone, kOwn, kRefused };

// Whether a name is an entry of a descriptor folder of /proc
// (/proc/<pid>/fd, /proc/<pid>/task/<tid>/fd, however it is spelled:
// /dev/fd/1, /proc/self/fd/1). kOwn with the descriptor for a standard
// stream of this process that is open for writing; kRefused with the
// reason for every other entry (its link names a file, a pipe or a
// terminal that this process must not rename over or reopen).
DescriptorEntry descriptorEntry(const std::string& path, int& descriptor, std::string& reason) {
  const std::string folder = qelaxDirectoryOf(path);
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0 || long(fs.f_type) != kProcFileSystem) {
    return DescriptorEntry::kNone;
  }
  char real[PATH_MAX];
  if (::realpath(folder.c_str(), real) == nullptr || qelaxBaseOf(real) != "fd") {
    return DescriptorEntry::kNone;
  }
  const std::string realFolder = real;
  char self[PATH_MAX];
  const std::string own = ::realpath("/proc/self", self) != nullptr
                              ? std::string(self)
                              : "/proc/" + std::to_string(::getpid());
  const std::string name = qelaxBaseOf(path);
  const std::string tasks = own + "/task/";
  if (realFolder != own + "/fd" && realFolder.compare(0, tasks.size(), tasks) != 0) {
    reason = "it is a descriptor of another process (" + realFolder + "/" + name +
             "), which only that process can write to";
    return DescriptorEntry::kRefused;
  }
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) {
    reason = "it names no descriptor of this process (" + realFolder + "/" + name + ")";
    return DescriptorEntry::kRefused;
  }
  const int fd = std::atoi(name.c_str());
  // Other descriptors of the process may be the MPI library's own (its
  // launcher's sockets and pipes): writing a file into one would break the
  // job or block it.
  if (fd > STDERR_FILENO) {
    reason = "descriptor " + name +
             " of this process may belong to MPI: only standard output and standard error "
             "(descriptors 1 and 2, and 0 where it is open for writing) are written in place";
    return DescriptorEntry::kRefused;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    reason = "descriptor " + name + " of this process is not open";
    return DescriptorEntry::kRefused;
  }
  if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
    reason = "descriptor " + name + " of this process is not open for writing";
    return DescriptorEntry::kRefused;
  }
  descriptor = fd;
  return DescriptorEntry::kOwn;
}

// The file a name stands for, its symbolic links followed (also a link to
// a file that does not exist yet); or the descriptor of this process that
// it stands for (descriptor >= 0, final its /proc entry), whose link is
// not followed.
bool resolveTarget(const std::string& path, std::string& final, int& descriptor,
                   std::string& reason) {
  descriptor = -1;
  if (path.empty()) {
    reason = "the file name is empty";
    return false;
  }
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    switch (descriptorEntry(current, descriptor, reason)) {
      case DescriptorEntry::kOwn:
        final = current;
        return true;
      case DescriptorEntry::kRefused:
        return false;
      case DescriptorEntry::kNone:
        break;
    }
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        final = current;
        return true;
      }
      reason = errorText(errno);
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      final = current;
      return true;
    }
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0 || size_t(n) >= link.size()) {
      reason = errorText(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    const std::string to(link.data(), size_t(n));
    current = (!to.empty() && to[0] == '/') ? to : qelaxDirectoryOf(current) + "/" + to;
  }
  reason = errorText(ELOOP);
  return false;
}

// O_TMPFILE is missing on this kernel or file system.
bool unnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// A new file without a name in the directory, holding its lock before it
// can ever get one; -1 with errno set.
int openUnnamed(const std::string& directory) {
  if (!gUnnamedAllowed) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) (void)holdLive(fd, directory);
  return fd;
}

// A new file under a hidden name in the directory (a claim's with its
// mark), holding its lock and registered for the cleanup; -1 with errno
// set.
int openNamed(const std::string& directory, const std::string& base, std::string& name,
              Hidden kind = Hidden::kTemporary) {
  const std::string pattern = directory + "/" + QELAXHiddenFiles::stem(base) +
                              (kind == Hidden::kClaim ? QELAXHiddenFiles::cvClaimMark : "") +
                              "XXXXXX";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    QELAXTerminationSignalHold hold;
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    const std::string made = buffer.data();
    if (gUnlockedHook != nullptr && kind == Hidden::kTemporary) gUnlockedHook(made);
    // In the instant between the file's making and its lock, another
    // run's cleanup can take the file for abandoned (it leaves an empty
    // file alone only while it is new): it holds the file and removes it,
    // or has removed it already, whatever the lock call says. The file is
    // then made anew under another name; one that still has its name goes
    // at once.
    const Held held = holdLive(fd, made);
    const bool named = stillNamed(fd, made);
    if (held == Held::kTaken || !named) {
      if (named) ::unlink(made.c_str());
      ::close(fd);
      continue;
    }
    if (!madeHidden(made, kind)) {
      ::unlink(made.c_str());
      ::close(fd);
      errno = ENOSPC;
      return -1;
    }
    name = made;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool probeDirectory(const std::string& directory, std::string& reason) {
  int fd = openUnnamed(directory);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (!unnamedUnsupported(errno)) {
    reason = directoryReason(directory, errno);
    return false;
  }
  std::string name;
  fd = openNamed(directory, "probe", name);
  if (fd < 0) {
    reason = directoryReason(directory, errno);
    return false;
  }
  ::unlink(name.c_str());
  QELAXHiddenFiles::forget(name);
  ::close(fd);
  return true;
}

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Why fchmod failed where that matters: empty for a file system that keeps
// no permissions.
std::string modeError(int error) {
  if (error == EPERM || error == EOPNOTSUPP || error == ENOTSUP) return "";
  return "its permissions could not be set (" + errorText(error) + ")";
}

std::string randomSuffix() {
  static uint64_t counter = 0;
  uint64_t z = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^
               uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (++counter * 0xD1B54A32D192ED03ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  for (size_t i = 0; i < QELAXHiddenFiles::cvRandomLength; ++i) {
    text.push_back(kDigits[z % 36]);
    z /= 36;
  }
  return text;
}

// Gives the file `from` a second, hidden name beside `target` (linkat
// with `flags`), `mark` between the stem and the random part, registered
// for the cleanup; a temporary file or a claim holds its lock already.
// False with errno set.
bool linkHidden(const std::string& from, int flags, const std::string& target, const char* mark,
                std::string& name, Hidden kind = Hidden::kTemporary) {
  const std::string stem =
      qelaxDirectoryOf(target) + "/" + QELAXHiddenFiles::stem(qelaxBaseOf(target)) + mark;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = stem + randomSuffix();
    QELAXTerminationSignalHold hold;
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), flags) == 0) {
      if (!madeHidden(candidate, kind)) {
        ::unlink(candidate.c_str());
        errno = ENOSPC;
        return false;
      }
      name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// What the rules make of a target name (QELAXSafeFileWriter::Target),
// with what open needs besides: the descriptor of a standard stream, and
// the existing file's status.
struct Classified {
  QELAXSafeFileWriter::Target target;
  int descriptor = -1;
  bool exists = false;
  struct stat st {};
};

// The one chain of rules that checkTarget and open apply to a name,
// without opening or making anything.
Classified classify(const std::string& name) {
  using Way = QELAXSafeFileWriter::Way;
  Classified c;
  QELAXSafeFileWriter::Target& t = c.target;
  t.file = name;
  auto refuse = [&](std::string reason) {
    t.way = Way::kRefused;
    t.reason = std::move(reason);
    return c;
  };
  std::string reason;
  if (!resolveTarget(name, t.file, c.descriptor, reason)) return refuse(reason);
  // A descriptor open for writing takes the bytes where it stands.
  if (c.descriptor >= 0) {
    t.way = Way::kInPlace;
    return c;
  }
  if (qelaxBaseOf(t.file).empty()) return refuse("it names a directory");
  c.exists = ::stat(t.file.c_str(), &c.st) == 0;
  if (!c.exists && errno != ENOENT) return refuse(errorText(errno));
  const std::string directory = qelaxDirectoryOf(t.file);
  if (c.exists && S_ISDIR(c.st.st_mode)) return refuse("it is a directory");
  const bool regular = !c.exists || S_ISREG(c.st.st_mode);
  RenameAttributes attributes;
  if (regular) {
    attributes = renameAttributes(t.file, c.exists, directory);
    reason = flaggedFile(attributes);
    if (!reason.empty()) return refuse(reason);
  }
  if (c.exists) {
    // A file its owner protected from writing is not replaced behind its
    // back.
    if (::access(t.file.c_str(), W_OK) != 0) {
      return refuse("the existing file cannot be written (" + errorText(errno) + ")");
    }
    if (!regular) {
      reason = unwritableKind(c.st);
      if (!reason.empty()) return refuse(reason);
      t.way = Way::kInPlace;
      return c;
    }
  }
  // Refused now rather than by the rename, after the whole file.
  reason = unrenamable(attributes, c.exists, directory);
  if (!reason.empty()) return refuse(reason);
  if (directory.size() + 1 + QELAXHiddenFiles::cvLongestName >= PATH_MAX) {
    return refuse("its path leaves no room for the temporary file beside it (" +
                  errorText(ENAMETOOLONG) + ")");
  }
  t.way = Way::kRenamed;
  return c;
}

// Writes all `size` bytes of `data` at the file's offset, which moves past
// them; false with errno set.
bool writeAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

}  // namespace

// The write buffer, also the put area of the formatted stream.
class QELAXSafeFileWriter::Buffer : public std::streambuf {
 public:
  explicit Buffer(QELAXSafeFileWriter& writer) : ivWriter(writer), ivStorage(cvBufferSize) {
    clear();
  }
  void clear() { setp(ivStorage.data(), ivStorage.data() + ivStorage.size()); }
  const char* begin() const { return pbase(); }
  size_t pending() const { return size_t(pptr() - pbase()); }

 protected:
  int_type overflow(int_type c) override {
    if (!ivWriter.flushBuffer()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= 0) return 0;
    const size_t size = size_t(n);
    if (size > size_t(epptr() - pptr())) {
      if (!ivWriter.flushBuffer()) return 0;
      // A block as large as the buffer goes to the file directly.
      if (size >= ivStorage.size()) return ivWriter.writeOut(s, size) ? n : 0;
    }
    std::memcpy(pptr(), s, size);
    pbump(int(size));
    return n;
  }
  int sync() override { return ivWriter.flushBuffer() ? 0 : -1; }

 private:
  QELAXSafeFileWriter& ivWriter;
  std::vector<char> ivStorage;
};

QELAXSafeFileWriter::QELAXSafeFileWriter()
    : ivFd(-1),
      ivLockFd(-1),
      ivInPlace(false),
      ivDescriptor(false),
      ivUnnamed(false),
      ivPrepared(false),
      ivReplaces(false),
      ivMode(0),
      ivUid(0),
      ivGid(0),
      ivError(0),
      ivBytes(0) {
  ivBuffer.reset(new Buffer(*this));
  ivStream.reset(new std::ostream(ivBuffer.get()));
}

QELAXSafeFileWriter::~QELAXSafeFileWriter() { abandon(); }

QELAXSafeFileWriter::ProgressHook QELAXSafeFileWriter::setProgressHook(ProgressHook hook) {
  const ProgressHook previous = gProgressHook;
  gProgressHook = hook;
  return previous;
}

QELAXSafeFileWriter::PublishHook QELAXSafeFileWriter::setPublishHook(PublishHook hook) {
  const PublishHook previous = gPublishHook;
  gPublishHook = hook;
  return previous;
}

QELAXSafeFileWriter::PublishHook QELAXSafeFileWriter::setSyncedHook(PublishHook hook) {
  const PublishHook previous = gSyncedHook;
  gSyncedHook = hook;
  return previous;
}

std::string QELAXSafeFileWriter::finalTarget(const std::string& target) {
  std::string final;
  std::string reason;
  int descriptor = -1;
  return resolveTarget(target, final, descriptor, reason) ? final : target;
}

QELAXSafeFileWriter::PublishHook QELAXSafeFileWriter::setNamedHook(PublishHook hook) {
  const PublishHook previous = gNamedHook;
  gNamedHook = hook;
  return previous;
}

QELAXSafeFileWriter::PublishHook QELAXSafeFileWriter::setUnlockedHook(PublishHook hook) {
  const PublishHook previous = gUnlockedHook;
  gUnlockedHook = hook;
  return previous;
}

bool QELAXSafeFileWriter::setUnnamedFilesAllowed(bool allowed) {
  const bool previous = gUnnamedAllowed;
  gUnnamedAllowed = allowed;
  return previous;
}

bool QELAXSafeFileWriter::setLinkingAllowed(bool allowed) {
  const bool previous = gLinkingAllowed;
  gLinkingAllowed = allowed;
  return previous;
}

QELAXSafeFileWriter::PublishHook QELAXSafeFileWriter::setLockRefusedHook(PublishHook hook) {
  const PublishHook previous = gLockRefusedHook;
  gLockRefusedHook = hook;
  return previous;
}

QELAXSafeFileWriter::Target QELAXSafeFileWriter::wayOf(const std::string& target) {
  return classify(target).target;
}

QELAXSafeFileWriter::Target QELAXSafeFileWriter::checkTarget(const std::string& target) {
  Classified c = classify(target);
  Target& t = c.target;
  if (t.way == Way::kInPlace && c.descriptor < 0) {
    // A character device is opened once now as the writer will open it
    // (not truncated here), so that one that cannot be opened (/dev/tty
    // without a terminal) fails before the first pass.
    const int fd = ::open(t.file.c_str(), kInPlaceFlags);
    if (fd < 0) {
      t.way = Way::kRefused;
      t.reason = "it cannot be opened for writing (" + errorText(errno) + ")";
    } else {
      ::close(fd);
    }
  } else if (t.way == Way::kRenamed && !probeDirectory(qelaxDirectoryOf(t.file), t.reason)) {
    t.way = Way::kRefused;
  }
  return t;
}

bool QELAXSafeFileWriter::open(const std::string& target, std::string& reason) {
  abandon();
  ivTarget = target;
  ivError = 0;
  ivBytes = 0;
  const Classified c = classify(target);
  ivFinal = c.target.file;
  switch (c.target.way) {
    case Way::kRefused:
      reason = c.target.reason;
      return false;
    case Way::kInPlace:
      if (c.descriptor >= 0) {
        // A descriptor of its own: the bytes go where it stands, without
        // truncating what it wrote before.
        ivFd = ::fcntl(c.descriptor, F_DUPFD_CLOEXEC, 0);
        ivDescriptor = ivFd >= 0;
      } else {
        ivFd = ::open(ivFinal.c_str(), kInPlaceFlags | O_TRUNC);
        const int flags = ivFd >= 0 ? ::fcntl(ivFd, F_GETFL) : -1;
        if (flags >= 0) (void)::fcntl(ivFd, F_SETFL, flags & ~O_NONBLOCK);
      }
      if (ivFd < 0) {
        reason = errorText(errno);
        return false;
      }
      ivInPlace = true;
      return true;
    case Way::kRenamed:
      break;
  }
  const std::string directory = qelaxDirectoryOf(ivFinal);
  ivFd = openUnnamed(directory);
  if (ivFd >= 0) {
    ivUnnamed = true;
  } else {
    const int error = errno;
    if (unnamedUnsupported(error)) ivFd = openNamed(directory, qelaxBaseOf(ivFinal), ivTemporary);
    if (ivFd < 0) {
      reason = directoryReason(directory, unnamedUnsupported(error) ? errno : error);
      return false;
    }
  }
  // The permissions a plain create or overwrite would give, applied when
  // the file is complete (until then another opener may need to write it).
  ivReplaces = c.exists;
  ivMode = c.exists ? (c.st.st_mode & 07777) : (0666 & ~currentUmask());
  ivUid = c.exists ? c.st.st_uid : 0;
  ivGid = c.exists ? c.st.st_gid : 0;
  return true;
}

void QELAXSafeFileWriter::fail(int error) {
  if (ivError == 0) ivError = error != 0 ? error : EIO;
}

bool QELAXSafeFileWriter::writeOut(const char* data, size_t size) {
  if (ivFd < 0) {
    fail(EBADF);
    return false;
  }
  if (ivError != 0) return false;
  // Through a descriptor the bytes follow what the process printed there.
  if (ivDescriptor) {
    std::cout.flush();
    std::fflush(stdout);
  }
  size_t done = 0;
  while (done < size) {
    const size_t chunk = std::min(size - done, size_t(1) << 30);
    const ssize_t n = ::write(ivFd, data + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return false;
    }
    if (n == 0) {
      fail(EIO);
      return false;
    }
    done += size_t(n);
    ivBytes += uint64_t(n);
    if (gProgressHook != nullptr) gProgressHook(ivTarget, ivBytes);
  }
  return true;
}

bool QELAXSafeFileWriter::flushBuffer() {
  const size_t n = ivBuffer->pending();
  const bool ok = n == 0 ? ivError == 0 : writeOut(ivBuffer->begin(), n);
  ivBuffer->clear();
  return ok;
}

bool QELAXSafeFileWriter::write(const char* data, size_t size) {
  if (ivFd < 0 || ivError != 0) return false;
  if (size == 0) return true;
  return ivBuffer->sputn(data, std::streamsize(size)) == std::streamsize(size) && ivError == 0;
}

bool QELAXSafeFileWriter::flush() { return ivFd >= 0 && flushBuffer(); }

std::ostream& QELAXSafeFileWriter::stream() { return *ivStream; }

std::string QELAXSafeFileWriter::writeError() const {
  return ivError != 0 ? errorText(ivError) : std::string();
}

void QELAXSafeFileWriter::closeDescriptor() {
  if (ivFd >= 0) ::close(ivFd);
  ivFd = -1;
}

void QELAXSafeFileWriter::closeLock() {
  if (ivLockFd >= 0) ::close(ivLockFd);
  ivLockFd = -1;
}

// Gives the unnamed file its hidden name beside the target. Without /proc
// (or where linking is refused) its bytes are copied into a named file,
// which, when the file is complete, gets what syncToDisk gave the unnamed
// one.
bool QELAXSafeFileWriter::giveName(bool complete, std::string& reason) {
  const std::string directory = qelaxDirectoryOf(ivFinal);
  const std::string base = qelaxBaseOf(ivFinal);
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", ivFd);
  std::string name;
  if (gLinkingAllowed && linkHidden(self, AT_SYMLINK_FOLLOW, ivFinal, "", name)) {
    ivTemporary = name;
    ivUnnamed = false;
    return true;
  }
  const int fd = openNamed(directory, base, name);
  if (fd < 0) {
    reason = directoryReason(directory, errno);
    return false;
  }
  std::vector<char> block(cvBufferSize);
  off_t at = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::pread(ivFd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      if (!ok) reason = errorText(errno);
      break;
    }
    if (!writeAll(fd, block.data(), size_t(n))) {
      ok = false;
      reason = errorText(errno);
      break;
    }
    at += n;
  }
  closeDescriptor();
  ivFd = fd;
  ivTemporary = name;
  ivUnnamed = false;
  return ok && (!complete || finishOnDisk(reason));
}

bool QELAXSafeFileWriter::sharePath(std::string& path, std::string& reason) {
  if (ivFd < 0 || ivPrepared) {
    reason = "no file is open";
    return false;
  }
  if (ivDescriptor) {
    reason = "it stands for descriptor " + qelaxBaseOf(ivFinal) +
             " of this process, which another opener could only reopen and write from its start";
    abandon();
    return false;
  }
  if (ivInPlace) {
    path = ivFinal;
    return true;
  }
  if (ivUnnamed) {
    char self[64];
    std::snprintf(self, sizeof(self), "/proc/self/fd/%d", ivFd);
    if (::access(self, F_OK) == 0) {
      path = self;
      return true;
    }
    // Without /proc the file takes its hidden name now.
    if (!giveName(false, reason)) {
      abandon();
      return false;
    }
  }
  path = ivTemporary;
  return true;
}

void QELAXSafeFileWriter::noteWritten(uint64_t bytes) {
  ivBytes += bytes;
  if (gProgressHook != nullptr) gProgressHook(ivTarget, ivBytes);
}

bool QELAXSafeFileWriter::syncToDisk(std::string& reason) {
  if (ivFd < 0 || ivPrepared) {
    reason = "no file is open";
    return false;
  }
  if (!flushBuffer()) {
    reason = errorText(ivError);
    abandon();
    return false;
  }
  if (ivInPlace) return true;
  if (!finishOnDisk(reason)) {
    abandon();
    return false;
  }
  return true;
}

bool QELAXSafeFileWriter::finishOnDisk(std::string& reason) {
  // The owner only where the process may set it.
  if (ivReplaces && ::fchown(ivFd, ivUid, ivGid) != 0) {
    // Not the owner's to give away: the file stays this process's own.
  }
  if (::fchmod(ivFd, ivMode) != 0) {
    reason = modeError(errno);
    if (!reason.empty()) return false;
  }
  // The bytes reach the disk before the name does, so that a crash of the
  // machine cannot leave a short file under the target's name either. The
  // sync covers what other openers (MPI-IO) wrote into the same file.
  if (::fdatasync(ivFd) != 0 && errno != EINVAL && errno != EROFS) {
    reason = errorText(errno);
    return false;
  }
  return true;
}

bool QELAXSafeFileWriter::nameAndClose(std::string& reason) {
  if (!ivInPlace && ivUnnamed && !giveName(true, reason)) {
    abandon();
    return false;
  }
  if (!ivInPlace) {
    ivLockFd = ::fcntl(ivFd, F_DUPFD_CLOEXEC, 0);
    if (ivLockFd < 0) {
      // No descriptor to spare for the copy: the file's own keeps the lock
      // until the rename, its bytes on the disk already.
      ivLockFd = ivFd;
      ivFd = -1;
      ivPrepared = true;
      return true;
    }
  }
  const int rc = ::close(ivFd);
  const int closeError = errno;
  ivFd = -1;
  if (rc != 0) {
    reason = errorText(closeError);
    abandon();
    return false;
  }
  ivPrepared = true;
  return true;
}

bool QELAXSafeFileWriter::publish(std::string& reason) {
  if (!ivPrepared) {
    reason = "no file is prepared";
    return false;
  }
  if (ivInPlace) {
    ivPrepared = false;
    ivInPlace = false;
    ivDescriptor = false;
    return true;
  }
  if (::rename(ivTemporary.c_str(), ivFinal.c_str()) != 0) {
    reason = errorText(errno);
    abandon();
    return false;
  }
  QELAXHiddenFiles::forget(ivTemporary);
  ivTemporary.clear();
  closeLock();
  ivPrepared = false;
  return true;
}

namespace {

// A commit whose placing was refused (QELAXHiddenFiles::beginPlacing): its
// job ends, and another job may write the outputs by now. Its files are
// abandoned; the process waits for the job's end, and gives the reason
// only where nothing ends it.
std::string placingRefused() {
  QELAXHiddenFiles::awaitTheJobsEnd();
  return "its job was ended by a stop to another of its processes, so no file was put in place";
}

}  // namespace

bool QELAXSafeFileWriter::commit(std::string& reason) {
  if (!syncToDisk(reason) || !nameAndClose(reason)) return false;
  if (ivInPlace) return publish(reason);
  if (!QELAXHiddenFiles::beginPlacing()) {
    abandon();
    reason = placingRefused();
    return false;
  }
  const bool placed = publish(reason);
  QELAXHiddenFiles::endPlacing();
  return placed;
}

namespace {

// The older file of a target of commitTogether, while the renames run.
struct OlderFile {
  std::string target;  // the file that is replaced
  std::string kept;    // the older file's hidden second name, when it has one
  bool inPlace = false;  // a device or descriptor: written, nothing to take back
  bool existed = false;
  std::string lost;    // why an older file that existed could not be kept
};

OlderFile keepOlderFile(const std::string& target, bool inPlace) {
  OlderFile file;
  file.target = target;
  file.inPlace = inPlace;
  if (inPlace) return file;
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    file.existed = errno != ENOENT;
    if (file.existed) file.lost = errorText(errno);
    return file;
  }
  file.existed = true;
  if (!S_ISREG(st.st_mode)) {
    file.lost = "it is not a regular file";
    return file;
  }
  if (!linkHidden(target, 0, target, QELAXHiddenFiles::cvOlderMark, file.kept)) {
    file.lost = errorText(errno);
  }
  return file;
}

void dropOlderFile(OlderFile& file) {
  if (file.kept.empty()) return;
  ::unlink(file.kept.c_str());
  QELAXHiddenFiles::forget(file.kept);
  file.kept.clear();
}

// Takes back the renames of the first `count` files; what the files hold
// afterwards, for the reason of the failure.
std::string takeBack(OlderFile* files, size_t count) {
  std::string restored;
  size_t numRestored = 0;
  std::string remains;
  for (size_t j = count; j-- > 0;) {
    OlderFile& file = files[j];
    std::string left;
    if (file.inPlace) {
      left = file.target + " was written in place";
    } else if (!file.kept.empty()) {
      if (::rename(file.kept.c_str(), file.target.c_str()) == 0) {
        QELAXHiddenFiles::forget(file.kept);
      } else {
        // The hidden name is now the only one of the older file: it stays.
        QELAXHiddenFiles::forget(file.kept);
        left = file.target + " holds the new file and its older file is " + file.kept + " (" +
               errorText(errno) + ")";
      }
    } else if (file.existed) {
      left = file.target + " holds the new file, its older file is gone (" + file.lost + ")";
    } else if (::unlink(file.target.c_str()) != 0 && errno != ENOENT) {
      left = file.target + " holds the new file (" + errorText(errno) + ")";
    }
    if (left.empty()) {
      restored = file.target + (restored.empty() ? "" : ", " + restored);
      ++numRestored;
    } else {
      remains = left + (remains.empty() ? "" : "; " + remains);
    }
  }
  std::string text;
  if (numRestored > 0) {
    text = restored + (numRestored > 1 ? " are" : " is") + " as before";
  }
  if (!remains.empty()) text += (text.empty() ? "" : "; ") + remains;
  return text;
}

}  // namespace

bool QELAXSafeFileWriter::commitTogether(QELAXSafeFileWriter* const* writers, size_t count,
                                         size_t& failed, std::string& reason) {
  auto abandonAll = [&](size_t from) {
    for (size_t i = from; i < count; ++i) writers[i]->abandon();
  };
  // Every file reaches the disk before any takes even its hidden name: the
  // syncs take the time, so a process ended during them leaves no name.
  for (size_t i = 0; i < count; ++i) {
    if (!writers[i]->syncToDisk(reason)) {
      failed = i;
      abandonAll(0);
      return false;
    }
    if (gSyncedHook != nullptr) gSyncedHook(writers[i]->getTarget());
  }
  for (size_t i = 0; i < count; ++i) {
    if (!writers[i]->nameAndClose(reason)) {
      failed = i;
      abandonAll(0);
      return false;
    }
  }
  // Checked before the signals are held, so that a stop that comes while
  // the process waits for its job's end takes it at once.
  const bool renames = std::any_of(writers, writers + count, [](const QELAXSafeFileWriter* w) {
    return !w->ivInPlace;
  });
  if (renames && !QELAXHiddenFiles::beginPlacing()) {
    failed = 0;
    abandonAll(0);
    reason = placingRefused();
    return false;
  }
  // Every target renamed before the last keeps its older file under a
  // hidden name until all renames are done, so that a failing rename can
  // take the earlier ones back. A termination signal waits until the set
  // is whole (new, or old again): its cleanup would otherwise remove the
  // only name of an older file that a rename already replaced.
  QELAXTerminationSignalHold hold;
  // Ended before the hold, whose release may end the process.
  struct Placing {
    bool on;
    ~Placing() {
      if (on) QELAXHiddenFiles::endPlacing();
    }
  } placing{renames};
  std::vector<OlderFile> older(count);
  for (size_t i = 0; i + 1 < count; ++i) {
    older[i] = keepOlderFile(writers[i]->ivFinal, writers[i]->ivInPlace);
  }
  for (size_t i = 0; i < count; ++i) {
    if (gPublishHook != nullptr && i > 0) gPublishHook(writers[i]->getTarget());
    if (!writers[i]->publish(reason)) {
      failed = i;
      abandonAll(i);
      // The failed target and those after it were not replaced: the
      // hidden names of their older files go.
      for (size_t j = i; j + 1 < count; ++j) dropOlderFile(older[j]);
      if (i > 0) reason += "; " + takeBack(older.data(), i);
      return false;
    }
  }
  for (OlderFile& file : older) dropOlderFile(file);
  return true;
}

namespace {

// The held result files: each with its failure, its index among the
// files given to one holdForReport, and its target's name. The writer of a
// file abandoned while held is null.
struct HeldFile {
  QELAXSafeFileWriter* writer;
  QELAXResultCommit::Failure failure;
  size_t index;
  std::string target;
};

struct HeldResults {
  bool holding = false;
  std::vector<HeldFile> files;
};

HeldResults& heldResults() {
  static HeldResults* held = new HeldResults();
  return *held;
}

void dropHeld(const QELAXSafeFileWriter* writer) {
  for (HeldFile& file : heldResults().files) {
    if (file.writer == writer) file.writer = nullptr;
  }
}

}  // namespace

QELAXResultCommit::Hold::Hold() {
  heldResults().holding = true;
  heldResults().files.clear();
}

QELAXResultCommit::Hold::~Hold() {
  heldResults().holding = false;
  heldResults().files.clear();
}

void QELAXResultCommit::holdForReport(QELAXSafeFileWriter* const* writers, size_t count,
                                      const Failure& failure) {
  HeldResults& held = heldResults();
  if (held.holding) {
    // A failure already known is told now, as without a hold, rather than
    // after the report.
    for (size_t i = 0; i < count; ++i) {
      if (!writers[i]->flush()) {
        const std::string reason = writers[i]->writeError();
        for (size_t j = 0; j < count; ++j) writers[j]->abandon();
        failure(i, reason.empty() ? "no file is open" : reason);
        return;
      }
    }
    for (size_t i = 0; i < count; ++i) {
      held.files.push_back(HeldFile{writers[i], failure, i, writers[i]->getTarget()});
    }
    return;
  }
  size_t failed = 0;
  std::string reason;
  if (!QELAXSafeFileWriter::commitTogether(writers, count, failed, reason)) failure(failed, reason);
}

void QELAXResultCommit::commitWithReport(QELAXSafeFileWriter& report, const Failure& failure) {
  HeldResults& held = heldResults();
  std::vector<HeldFile> files;
  files.swap(held.files);
  held.holding = false;
  for (const HeldFile& gone : files) {
    if (gone.writer != nullptr) continue;
    // The run would complete without this result, or with an older one
    // beside new others: nothing is put in place, and the run fails.
    for (const HeldFile& file : files) {
      if (file.writer != nullptr) file.writer->abandon();
    }
    report.abandon();
    const std::string message = "Internal error: the result file " + gone.target +
                                " was given up before it was put in place with the report; the "
                                "run did not complete and no output was replaced";
    printLocatedMessage(message.c_str(), __FILE__, __LINE__, "");
    raiseFatalError(__FILE__, __LINE__, "");
  }
  files.push_back(HeldFile{&report, failure, 0, report.getTarget()});
  std::vector<QELAXSafeFileWriter*> writers;
  for (const HeldFile& file : files) writers.push_back(file.writer);
  size_t failed = 0;
  std::string reason;
  bool placed = false;
  {
    // A termination signal that comes as the set is put in place ends the
    // process once it is whole: then its line says that the run's files are
    // complete and in place, as they are.
    QELAXTerminationSignalHold hold;
    placed = QELAXSafeFileWriter::commitTogether(writers.data(), writers.size(), failed, reason);
    if (placed) qelaxSetRunCompleted();
  }
  if (!placed) files[failed].failure(files[failed].index, reason);
}

void QELAXSafeFileWriter::abandon() {
  dropHeld(this);
  // The name goes before the descriptors that hold the file's lock.
  if (!ivTemporary.empty()) {
    ::unlink(ivTemporary.c_str());
    QELAXHiddenFiles::forget(ivTemporary);
    ivTemporary.clear();
  }
  closeDescriptor();
  closeLock();
  ivInPlace = false;
  ivDescriptor = false;
  ivUnnamed = false;
  ivPrepared = false;
  ivBuffer->clear();
  ivStream->clear();
}

namespace {

// The permissions of a claim: readable by every user, so that a job of
// any user sees whether one holds it.
constexpr mode_t kClaimMode = 0644;

}  // namespace

QELAXClaimFile::QELAXClaimFile(QELAXClaimFile&& other) noexcept
    : ivName(std::move(other.ivName)), ivFd(other.ivFd) {
  other.ivName.clear();
  other.ivFd = -1;
}

QELAXClaimFile& QELAXClaimFile::operator=(QELAXClaimFile&& other) noexcept {
  if (this != &other) {
    release();
    ivName = std::move(other.ivName);
    ivFd = other.ivFd;
    other.ivName.clear();
    other.ivFd = -1;
  }
  return *this;
}

bool QELAXClaimFile::make(const std::string& file, const std::string& content) {
  release();
  if (!makeUnchecked(file, content)) return false;
  // A job whose end was told meanwhile (QELAXHiddenFiles::giveUpClaims)
  // keeps no claim: registered before this look, the claim was either
  // removed there or is removed here.
  if (!QELAXHiddenFiles::claimsGivenUp()) return true;
  release();
  return false;
}

bool QELAXClaimFile::makeUnchecked(const std::string& file, const std::string& content) {
  const std::string directory = qelaxDirectoryOf(file);
  // Unnamed: written and locked before it has a name, so never seen empty
  // or unheld.
  const int unnamed = openUnnamed(directory);
  if (unnamed >= 0) {
    char self[64];
    std::snprintf(self, sizeof(self), "/proc/self/fd/%d", unnamed);
    std::string name;
    if (::fchmod(unnamed, kClaimMode) == 0 &&
        writeAll(unnamed, content.data(), content.size()) && gLinkingAllowed &&
        linkHidden(self, AT_SYMLINK_FOLLOW, file, QELAXHiddenFiles::cvClaimMark, name,
                   Hidden::kClaim)) {
      ivName = name;
      ivFd = unnamed;
      return true;
    }
    ::close(unnamed);
  } else if (!unnamedUnsupported(errno)) {
    return false;
  }
  // Elsewhere (no unnamed files, or no linking them) named at once and
  // locked right after, then written: as a named temporary file, empty and
  // new for that moment.
  std::string name;
  const int fd = openNamed(directory, qelaxBaseOf(file), name, Hidden::kClaim);
  if (fd < 0) return false;
  ivName = name;
  ivFd = fd;
  if (::fchmod(fd, kClaimMode) == 0 && writeAll(fd, content.data(), content.size())) return true;
  release();
  return false;
}

void QELAXClaimFile::release() {
  // The name goes before the descriptor that holds the lock.
  if (!ivName.empty()) {
    ::unlink(ivName.c_str());
    QELAXHiddenFiles::forget(ivName);
    ivName.clear();
  }
  if (ivFd >= 0) ::close(ivFd);
  ivFd = -1;
}
