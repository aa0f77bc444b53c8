// Hidden temporary files: how they are named, the lock that tells the file
// of a process at work from one that a killed process left, the names this
// process has on disk, and the cleanup of the files that killed runs left.
//
// A temporary file of the safe writer (qelax_safefile.h) that has a name
// lies beside its target under ".<name>.nuvexec-" and six letters or
// digits, <name> cut to its first 32 bytes; an older file's second name,
// made while files that belong together are renamed, has "old-" before
// the six. Every such temporary file holds a read lock of the open file
// description (F_OFD_SETLK) on the byte at 2^62 until its name is gone:
// an unnamed file (O_TMPFILE) from its opening, before it ever has a name;
// a file made under its hidden name (mkostemp, where the file system has
// no unnamed files or a name is given by a copy) from right after its
// making, so that for a moment such a file is empty and held by no lock.
// A cleanup therefore leaves an empty file alone while it is younger than
// two seconds. The kernel drops the lock however the process ends, and NFS
// takes it to the server, so that a hidden file that no process holds is
// one left by a process killed outright (SIGKILL, the out-of-memory
// killer, a closed terminal's SIGHUP to mpiexec). The byte lies far beyond
// any data, so that it never meets the byte-range locks that MPI-IO takes
// on the bytes it writes (ROMIO on NFS).
//
// A job's claim on a target (qelax_runfiles.h) is a hidden file of the
// same kind, "job-" before its random part, that names the job and holds
// the lock for the job's whole time.
//
// removeAbandoned removes, beside the files that targets are renamed into,
// the hidden files of their names that no process holds, and every claim
// in their folders that no process holds (by its text: a user's file may
// bear a claim's name): a killed job's claim on a report
// that no later run writes would otherwise stay for ever. It says each as
// it goes; it gives back the new empty files that it left, at which
// removeNewFilesLeft looks again when the process has put a file of its
// own in place, giving back those still too young for a later look.
// heldBeside finds those that another process holds: a job at work on the
// same target.
//
// Users: the safe writer (names, lock, this process's names, the claim
// files, the placing of its renames), and the run's files (qelax_runfiles.h), which resolve the
// targets as the safe writer does, claim them and look for other jobs at
// work on them, and have the cleanup run beside the run's outputs, an
// intermediate report and a kernel file, keeping what it left; the MPI
// layer, whose worker removes the master's claims as it ends the job with
// an error, and whose master gives up its claims once a worker on its host
// tells it that a termination signal ends the job, and then waits for the
// job's end where it would put a file in place.
#ifndef QELAX_HIDDENFILES_H
#define QELAX_HIDDENFILES_H

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

class QELAXHiddenFiles {
 public:
  // The byte of a hidden file that its writer holds a read lock on, and a
  // cleanup a write lock.
  static constexpr off_t cvLiveByte = off_t(1) << 62;
  // The lock of that byte, of the given type (F_RDLCK, F_WRLCK, F_UNLCK).
  static struct flock liveByte(short type);
  // Takes the lock on an open file (F_OFD_SETLK); false with errno set.
  static bool lockLiveByte(int fd, short type);

  // Bytes of a target's name kept in a hidden name, and the random part.
  static constexpr size_t cvStemRoom = 32;
  static constexpr size_t cvRandomLength = 6;
  // What an older file's second name has after the stem, before its
  // random part: no cleanup takes such a file, a complete older one.
  static constexpr char cvOlderMark[] = "old-";
  // What a job's claim has there: a cleanup takes it once no process
  // holds it, as a temporary file.
  static constexpr char cvClaimMark[] = "job-";
  // The longest hidden name, for the room a target's folder must leave.
  static constexpr size_t cvLongestName =
      1 + cvStemRoom + sizeof(".nuvexec-") - 1 +
      (sizeof(cvOlderMark) > sizeof(cvClaimMark) ? sizeof(cvOlderMark) : sizeof(cvClaimMark)) -
      1 + cvRandomLength;
  // The start of every hidden name of the target's base name: "." and at
  // most its first cvStemRoom bytes (never cutting a UTF-8 character), then
  // ".nuvexec-".
  static std::string stem(const std::string& base);

  // The hidden names of this process that exist on disk now, so that every
  // terminating path removes them (qelax_jobabort.h), a termination signal
  // included, and a claim's (`claim`) also where the process gives up its
  // claims. add is called while the termination signals are held, right
  // after the name appeared; false where the name finds none of the 64
  // places (or is longer than a path): a temporary file's is then not
  // removed on a terminating path, and a claim is not made (its maker
  // removes it at once), as no give-up would see it.
  static bool add(const std::string& name, bool claim = false);
  static void forget(const std::string& name);
  static bool isOwn(const std::string& name);

  // A hidden file that a cleanup removed, in its target's folder as the
  // target's name gives it (the hidden name alone beside a name without a
  // folder), and whether it was a claim, which its line calls so.
  struct Removed {
    std::string path;
    uint64_t bytes = 0;
    bool claim = false;
  };
  // Called right after each removal, while the termination signals are
  // held, so that what was removed is said before the process can end (a
  // signal that comes meanwhile waits for the line, and for a standard
  // output that is slow to take it).
  typedef std::function<void(const Removed&)> Say;

  // How long an empty hidden file counts as new: one that a writer has
  // made but not locked yet is empty, and so young.
  static constexpr time_t cvNewFileSeconds = 2;
  // Whether a file last changed at `changed` is at least cvNewFileSeconds
  // old at `now` (both of the system's real-time clock, to the
  // nanosecond): the one rule of both looks below.
  static bool noLongerNew(const struct timespec& changed, const struct timespec& now);

  // An empty hidden file that removeAbandoned left as new, as it was seen.
  struct NewFile {
    std::string directory;
    std::string entry;
    dev_t device = 0;
    ino_t inode = 0;
  };

  // Removes, beside every file given, the hidden files of its name (and of
  // the write check's probe) and the claims of any name that no process
  // holds, reading each folder once: a file that has only a claim's name
  // (another target's) is taken only where its text is a claim's, of at
  // most 4 KiB, its first line naming a target whose stem the name has. A file given is one that a target is
  // renamed into: its folder and base name as the safe writer resolves
  // them (the Target::file of a target that QELAXSafeFileWriter::wayOf
  // writes by a rename). Never taken: a file of this process; a file that
  // a process holds (a job at work on the same target, or on another
  // target of the folder); an older file's second name; anything that
  // is not a regular file, or no longer the file that was looked at; an
  // empty file made in the last two seconds (its writer makes it, then
  // locks it), which is given back, for removeNewFilesLeft. Only in folders
  // where every writer's lock is seen from here: on a local file system,
  // and on NFS mounted with locks (not nolock or local_lock=posix or all);
  // elsewhere nothing is taken.
  static std::vector<NewFile> removeAbandoned(const std::vector<std::string>& files,
                                              const Say& say);
  // Takes the new empty files that removeAbandoned gave back, once the
  // process has put a file of its own in place (the run's outputs, a
  // kernel file): each that is still the file seen then, that is at least
  // two seconds old by now (its last change against the clock) and that
  // still no process holds. A younger one is left, and given back for a
  // later look (the run's end after its kernel file) or a later run: its
  // writer may still be between making it and locking it (on a busy
  // machine), and would then have to make its file anew.
  static std::vector<NewFile> removeNewFilesLeft(const std::vector<NewFile>& files,
                                                 const Say& say);

  // Whether every process that can write into the folder sees the locks
  // of the others (the condition under which removeAbandoned takes
  // anything): false where it cannot be told.
  static bool locksSeenByAll(const std::string& folder);

  // A hidden file of a target's name (a temporary file or a claim, not an
  // older file's second name) that another process holds now: its path as
  // Removed gives it, whether it is a claim, and a claim's text, or why it
  // could not be read.
  struct Held {
    std::string path;
    bool claim = false;
    std::string content;
    std::string unreadable;
  };
  // The hidden files beside the file (a target's file as the safe writer
  // resolves it) that a process other than this one holds, found by
  // reading the folder once; only regular files are opened, for reading.
  // A file that a cleanup holds (to remove it) is not counted.
  static std::vector<Held> heldBeside(const std::string& file);

  // Removes the claims that another process of this user on this host
  // holds open, each only while its name is still the file that process
  // holds: for a worker that ends the job with an error, whose launcher
  // then kills the master outright, before the master's cleanup could run.
  static void removeClaimsHeldBy(pid_t process);

  // Removes this process's claims, and each claim it makes from now on
  // right after making it: for a master told that its job ends (a worker
  // ended by a termination signal, whose launcher then kills the master
  // outright), from a thread of its own, while the process goes on until
  // it is killed. A claim of a job that ends would otherwise stay until a
  // later run in its folder; one made later would outlive the job in the
  // same way. Its temporary files stay: the work that writes them still
  // runs. A placing under way (beginPlacing) ends first, so that no file of
  // the process is put in place once another job may claim the outputs:
  // never called from a thread that may be placing.
  static void giveUpClaims();
  static bool claimsGivenUp();

  // Brackets every rename that puts an output in place (a commit's), from
  // before its first rename to after its last. beginPlacing is false once
  // the claims were given up: the caller then puts nothing in place,
  // abandons its files and calls awaitTheJobsEnd. endPlacing follows every
  // beginPlacing that was true.
  static bool beginPlacing();
  static void endPlacing();

  // What a process whose placing was refused does next, once its files are
  // gone: it waits for its job's end, which its launcher brings (set by the
  // MPI layer, whose wait does not return). Without it, returns at once.
  typedef void (*JobEndWait)();
  static void setJobEndWait(JobEndWait wait);
  static void awaitTheJobsEnd();
};

#endif
