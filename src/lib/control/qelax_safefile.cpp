// The safe file writer: temporary file, rename over the target when whole.
#include "qelax_safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <vector>

#include "qelax_jobabort.h"

namespace {

QELAXSafeFileWriter::ProgressHook gProgressHook = nullptr;
QELAXSafeFileWriter::PublishHook gPublishHook = nullptr;
QELAXSafeFileWriter::PublishHook gSyncedHook = nullptr;
bool gUnnamedAllowed = true;

// Hidden names of the temporary files that exist on disk right now, so
// that a terminating path removes them. Never destroyed: a cleanup may run
// while the program's statics are being torn down.
std::vector<std::string>& liveNames() {
  static std::vector<std::string>* names = new std::vector<std::string>();
  return *names;
}

void removeLiveNames() {
  std::vector<std::string>& names = liveNames();
  for (const std::string& name : names) ::unlink(name.c_str());
  names.clear();
}

void registerName(const std::string& name) {
  static const bool registered = (qelaxAddAbortCleanup(&removeLiveNames), true);
  (void)registered;
  liveNames().push_back(name);
}

void unregisterName(const std::string& name) {
  std::vector<std::string>& names = liveNames();
  const auto at = std::find(names.begin(), names.end(), name);
  if (at != names.end()) names.erase(at);
}

std::string errorText(int error) { return std::strerror(error); }

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryReason(const std::string& directory, int error) {
  return "its directory " + directory + " cannot take a new file (" + errorText(error) + ")";
}

// The start of a temporary file's hidden name: "." and at most the first
// kTemporaryStemRoom bytes of the target's name (never cutting a UTF-8
// character), then ".nuvexec-", so that the temporary's name stays short
// however long the target's name is.
constexpr size_t kTemporaryStemRoom = 32;
constexpr size_t kRandomSuffixLength = 6;  // as mkostemp's XXXXXX
constexpr size_t kLongestTemporaryName =
    1 + kTemporaryStemRoom + sizeof(".nuvexec-") - 1 + kRandomSuffixLength;

std::string temporaryStem(const std::string& base) {
  size_t keep = std::min(base.size(), kTemporaryStemRoom);
  if (keep < base.size()) {
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  }
  return "." + base.substr(0, keep) + ".nuvexec-";
}

// Why an existing file that is not a regular file cannot be an output;
// empty when it can be written in place (a device).
std::string unwritableKind(const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) {
    return "it is a named pipe (FIFO): opening it for writing would wait until something reads "
           "it";
  }
  if (S_ISSOCK(st.st_mode)) return "it is a socket, which cannot be opened as a file";
  return "";
}

// The file a name stands for, its symbolic links followed (also a link to
// a file that does not exist yet).
bool resolveTarget(const std::string& path, std::string& final, std::string& reason) {
  if (path.empty()) {
    reason = "the file name is empty";
    return false;
  }
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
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
    current = (!to.empty() && to[0] == '/') ? to : directoryOf(current) + "/" + to;
  }
  reason = errorText(ELOOP);
  return false;
}

// O_TMPFILE is missing on this kernel or file system.
bool unnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

int openUnnamed(const std::string& directory) {
  if (!gUnnamedAllowed) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// A new file under a hidden name in the directory; -1 with errno set.
int openNamed(const std::string& directory, const std::string& base, std::string& name) {
  std::string pattern = directory + "/" + temporaryStem(base) + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd >= 0) name = buffer.data();
  return fd;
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
  ::close(fd);
  return true;
}

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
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
  for (size_t i = 0; i < kRandomSuffixLength; ++i) {
    text.push_back(kDigits[z % 36]);
    z /= 36;
  }
  return text;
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
      ivInPlace(false),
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
  return resolveTarget(target, final, reason) ? final : target;
}

bool QELAXSafeFileWriter::setUnnamedFilesAllowed(bool allowed) {
  const bool previous = gUnnamedAllowed;
  gUnnamedAllowed = allowed;
  return previous;
}

bool QELAXSafeFileWriter::checkTarget(const std::string& target, std::string& reason) {
  std::string final;
  if (!resolveTarget(target, final, reason)) return false;
  if (baseOf(final).empty()) {
    reason = "it names a directory";
    return false;
  }
  struct stat st;
  if (::stat(final.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      reason = "it is a directory";
      return false;
    }
    if (::access(final.c_str(), W_OK) != 0) {
      reason = "the existing file cannot be written (" + errorText(errno) + ")";
      return false;
    }
    reason = unwritableKind(st);
    if (!reason.empty()) return false;
    // A device is written in place.
    if (!S_ISREG(st.st_mode)) return true;
  } else if (errno != ENOENT) {
    reason = errorText(errno);
    return false;
  }
  const std::string directory = directoryOf(final);
  if (directory.size() + 1 + kLongestTemporaryName >= PATH_MAX) {
    reason = "its path leaves no room for the temporary file beside it (" +
             errorText(ENAMETOOLONG) + ")";
    return false;
  }
  return probeDirectory(directory, reason);
}

bool QELAXSafeFileWriter::open(const std::string& target, std::string& reason) {
  abandon();
  ivTarget = target;
  ivError = 0;
  ivBytes = 0;
  if (!resolveTarget(target, ivFinal, reason)) return false;
  const std::string base = baseOf(ivFinal);
  if (base.empty()) {
    reason = "it names a directory";
    return false;
  }
  struct stat st;
  const bool exists = ::stat(ivFinal.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    reason = errorText(errno);
    return false;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    reason = "it is a directory";
    return false;
  }
  // A file its owner protected from writing is not replaced behind its back.
  if (exists && ::access(ivFinal.c_str(), W_OK) != 0) {
    reason = "the existing file cannot be written (" + errorText(errno) + ")";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    reason = unwritableKind(st);
    if (!reason.empty()) return false;
    // Not blocking in the open, should a pipe have taken the name since.
    ivFd = ::open(ivFinal.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (ivFd < 0) {
      reason = errorText(errno);
      return false;
    }
    const int flags = ::fcntl(ivFd, F_GETFL);
    if (flags >= 0) (void)::fcntl(ivFd, F_SETFL, flags & ~O_NONBLOCK);
    ivInPlace = true;
    return true;
  }
  const std::string directory = directoryOf(ivFinal);
  ivFd = openUnnamed(directory);
  if (ivFd >= 0) {
    ivUnnamed = true;
  } else {
    const int error = errno;
    if (unnamedUnsupported(error)) ivFd = openNamed(directory, base, ivTemporary);
    if (ivFd < 0) {
      reason = directoryReason(directory, unnamedUnsupported(error) ? errno : error);
      return false;
    }
    registerName(ivTemporary);
  }
  // The permissions a plain create or overwrite would give, applied when
  // the file is complete (until then another opener may need to write it).
  ivReplaces = exists;
  ivMode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
  ivUid = exists ? st.st_uid : 0;
  ivGid = exists ? st.st_gid : 0;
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

std::ostream& QELAXSafeFileWriter::stream() { return *ivStream; }

std::string QELAXSafeFileWriter::writeError() const {
  return ivError != 0 ? errorText(ivError) : std::string();
}

void QELAXSafeFileWriter::closeDescriptor() {
  if (ivFd >= 0) ::close(ivFd);
  ivFd = -1;
}

// Gives the unnamed file its hidden name beside the target. Without /proc
// (or where linking is refused) its bytes are copied into a named file.
bool QELAXSafeFileWriter::giveName(std::string& reason) {
  const std::string directory = directoryOf(ivFinal);
  const std::string base = baseOf(ivFinal);
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", ivFd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = directory + "/" + temporaryStem(base) + randomSuffix();
    if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      ivTemporary = name;
      registerName(ivTemporary);
      ivUnnamed = false;
      return true;
    }
    if (errno != EEXIST) break;
  }
  struct stat st;
  if (::fstat(ivFd, &st) != 0) {
    reason = errorText(errno);
    return false;
  }
  std::string name;
  const int fd = openNamed(directory, base, name);
  if (fd < 0) {
    reason = directoryReason(directory, errno);
    return false;
  }
  registerName(name);
  (void)::fchmod(fd, st.st_mode & 07777);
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
    ssize_t written = 0;
    while (written < n) {
      const ssize_t w = ::write(fd, block.data() + written, size_t(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      written += w;
    }
    if (written < n) {
      ok = false;
      reason = errorText(errno != 0 ? errno : EIO);
      break;
    }
    at += n;
  }
  closeDescriptor();
  ivFd = fd;
  ivTemporary = name;
  ivUnnamed = false;
  return ok;
}

bool QELAXSafeFileWriter::sharePath(std::string& path, std::string& reason) {
  if (ivFd < 0 || ivPrepared) {
    reason = "no file is open";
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
    if (!giveName(reason)) {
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
  // The owner only where the process may set it.
  if (ivReplaces && ::fchown(ivFd, ivUid, ivGid) != 0) {
    // Not the owner's to give away: the file stays this process's own.
  }
  (void)::fchmod(ivFd, ivMode);
  // The bytes reach the disk before the name does, so that a crash of the
  // machine cannot leave a short file under the target's name either. The
  // sync covers what other openers (MPI-IO) wrote into the same file.
  if (::fdatasync(ivFd) != 0 && errno != EINVAL && errno != EROFS) {
    reason = errorText(errno);
    abandon();
    return false;
  }
  return true;
}

bool QELAXSafeFileWriter::nameAndClose(std::string& reason) {
  if (!ivInPlace && ivUnnamed && !giveName(reason)) {
    abandon();
    return false;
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
    return true;
  }
  if (::rename(ivTemporary.c_str(), ivFinal.c_str()) != 0) {
    reason = errorText(errno);
    abandon();
    return false;
  }
  unregisterName(ivTemporary);
  ivTemporary.clear();
  ivPrepared = false;
  return true;
}

bool QELAXSafeFileWriter::commit(std::string& reason) {
  return syncToDisk(reason) && nameAndClose(reason) && publish(reason);
}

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
  for (size_t i = 0; i < count; ++i) {
    if (gPublishHook != nullptr && i > 0) gPublishHook(writers[i]->getTarget());
    if (!writers[i]->publish(reason)) {
      failed = i;
      abandonAll(i);
      return false;
    }
  }
  return true;
}

void QELAXSafeFileWriter::abandon() {
  closeDescriptor();
  if (!ivTemporary.empty()) {
    ::unlink(ivTemporary.c_str());
    unregisterName(ivTemporary);
    ivTemporary.clear();
  }
  ivInPlace = false;
  ivUnnamed = false;
  ivPrepared = false;
  ivBuffer->clear();
  ivStream->clear();
}
