// Result files put in place whole.
//
// QELAXSafeFileWriter writes a file as a temporary file in the target's own
// directory and renames it over the target only once everything is written
// and the file is closed without error. A run that ends early (an error, a
// killed process) therefore leaves the target as it was: absent, or the
// older complete file. checkTarget tells at set-up, without writing
// anything, whether a target can be written at all and how, so that a
// result file in a missing or read-only directory fails before the first
// pass rather than after the last. checkTarget and open decide a name by
// one set of rules, so that a target those rules refuse is refused by both
// with the same reason; checkTarget then tries, without writing, what open
// does (opening a device, making a file in the directory).
//
// Users: the XML writer (the run report and the intermediate reports), the
// diffusion analysis's CSV result file, the group analysis's pair of result
// files (kept open across its analysis windows and committed together when
// the run completes), and the per-worker kernel files, whose bytes MPI-IO
// writes into the temporary file (sharePath); the run's file check
// (qelax_runfiles.h) calls checkTarget once for every output, and claims
// the outputs with QELAXClaimFile.
//
// How: where the file system allows it the temporary file is unnamed
// (O_TMPFILE), so a process that is killed leaves nothing behind; it gets a
// hidden name (qelax_hiddenfiles.h) only just before the rename. Elsewhere
// it takes that hidden name at once and is removed by abandon, by the
// destructor and on every terminating path of the process, a termination
// signal included (qelax_jobabort.h): every hidden name is made with the
// termination signals held and is known to that cleanup before they are
// released, so a signal never finds a hidden name that the cleanup does
// not know. A process killed outright runs no cleanup: the hidden files it
// leaves hold no lock, which tells them from those of a process at work,
// and the next run that writes the same name removes them. A symbolic
// link is followed: the file it names is replaced and the link stays. The
// new file keeps the permissions (and, where allowed, the owner) of the
// file it replaces; a new file gets 0666 less the umask, as a plain create
// gives. A target that exists but is not a regular file (a character
// device such as /dev/null) cannot be replaced and is written in place; a
// directory, a named pipe (opening it would wait for a reader), a socket
// and a block device (the file would land on its first bytes) are refused.
// So is a file that can be written but not replaced: append-only or
// immutable, a mount point, in an append-only directory, or another user's
// file in a shared (sticky) directory; and a name not taken yet in an
// append-only directory, where the temporary file could be made but never
// renamed.
//
// A name that stands for a descriptor of this process (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N, a link to one of them) is never resolved to
// the file behind the descriptor: renaming over that file would destroy
// what the descriptor writes (a log), and reopening it would write from
// its start. The bytes go through the descriptor itself, at its position,
// among what the process prints there (a log file keeps its lines and
// gets the file after them; a pipe or terminal shows it in order). Only
// the standard streams are taken (other descriptors may be MPI's own);
// one that is not open for writing, and any descriptor of another
// process, are refused.
#ifndef QELAX_SAFEFILE_H
#define QELAX_SAFEFILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class QELAXSafeFileWriter {
 public:
  QELAXSafeFileWriter();
  // Abandons a file that was neither committed nor abandoned.
  ~QELAXSafeFileWriter();
  QELAXSafeFileWriter(const QELAXSafeFileWriter&) = delete;
  QELAXSafeFileWriter& operator=(const QELAXSafeFileWriter&) = delete;

  // How a target is written.
  enum class Way {
    kRefused,  // not at all: reason says why
    kInPlace,  // into the file itself: a character device, a standard stream
    kRenamed,  // a new file renamed over the target's file, or onto its free name
  };
  struct Target {
    Way way = Way::kRefused;
    // The file written or replaced: the name with its symbolic links
    // followed (to a file that need not exist); for a standard stream of
    // this process the descriptor's entry that the name leads to
    // (/dev/fd/1, /proc/self/fd/1), not followed further; the name itself
    // when it cannot be resolved.
    std::string file;
    std::string reason;  // why it is refused
  };
  // How a file of this name is written, decided as open decides it: the
  // directory it lies in exists and takes new files, and an existing file
  // of that name is writable and can be replaced by a rename; or it is a
  // character device that opens for writing (it is opened once, not
  // truncated, and closed), or a standard stream open for writing. Writes
  // nothing (a probe file in the directory is unnamed or removed at once).
  static Target checkTarget(const std::string& target);
  // The file that a target name stands for, as checkTarget's Target::file
  // gives it, for comparing names with other names.
  static std::string finalTarget(const std::string& target);

  // How the rules take a target, as checkTarget decides it, without
  // opening, probing or making anything.
  static Target wayOf(const std::string& target);

  // Starts a new file for the target (abandoning one still open). False
  // with the reason; nothing is then open.
  bool open(const std::string& target, std::string& reason);
  bool isOpen() const { return ivFd >= 0; }
  // The name given to open.
  const std::string& getTarget() const { return ivTarget; }

  // Appends bytes. False once a write has failed (the failure is kept and
  // commit reports it).
  bool write(const char* data, size_t size);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  // Writes what is buffered. False once a write has failed.
  bool flush();
  // The system's reason of the first failed write; empty while none failed.
  std::string writeError() const;
  // A buffered stream onto the same file, for formatted output; its errors
  // are those of write.
  std::ostream& stream();

  // A path through which another opener (MPI-IO) writes the same file: the
  // unnamed file through /proc/self/fd (where /proc is missing it takes
  // its hidden name now), the hidden name, or the target itself when it is
  // written in place. False with the reason when nothing is open, and for
  // a descriptor of this process (another opener could only reopen what
  // it stands for and would write from its start).
  bool sharePath(std::string& path, std::string& reason);
  // Counts bytes that the other opener wrote, for the progress hook.
  void noteWritten(uint64_t bytes);

  // Writes what is buffered, closes the file and renames it over the
  // target. False with the reason; the target is then untouched and the
  // temporary file gone. Nothing is open afterwards either way. A process
  // that gave up its claims (its job ends: QELAXHiddenFiles::giveUpClaims)
  // renames nothing: its file goes, and it waits there for the job's end
  // (QELAXHiddenFiles::awaitTheJobsEnd), as does commitTogether.
  bool commit(std::string& reason);
  // Commits files that belong together: every file is synced, then every
  // file named, before any is renamed, so that a full disk or an I/O error
  // leaves every target as it was (all files abandoned) and a process
  // ended during the syncs leaves nothing; then the renames follow one
  // another. Before them every older file but the last target's gets a
  // second, hidden name, so that a rename that fails after others
  // succeeded can put the older files back (or remove the new ones where
  // there was none): the set then stays old as a whole, and the reason
  // says so, or names each file that could not be put back and what it
  // holds. A termination signal (qelax_jobabort.h) that comes during the
  // renames ends the process only after them. A process killed between
  // two renames leaves the first files new and the rest old, with the
  // hidden names of the rest's new files and of the first files' older
  // ones beside them. False with the index of the failing file and the
  // reason.
  static bool commitTogether(QELAXSafeFileWriter* const* writers, size_t count, size_t& failed,
                             std::string& reason);
  // Closes and removes the temporary file; the target is untouched.
  void abandon();

  // Test hook: called after every block of bytes that reached the file
  // (also those noted by noteWritten), with the target's name and the
  // bytes written so far (tests slow the writing down with it to end a run
  // in the middle of a file). Returns the previous hook; null removes it.
  typedef void (*ProgressHook)(const std::string& target, uint64_t bytesWritten);
  static ProgressHook setProgressHook(ProgressHook hook);
  // Test hook: called by commitTogether before each rename but the first,
  // with the target's name (tests end the process there). Returns the
  // previous hook; null removes it.
  typedef void (*PublishHook)(const std::string& target);
  static PublishHook setPublishHook(PublishHook hook);
  // Test hook: called by commitTogether after each file reached the disk,
  // before any file takes a name. Returns the previous hook.
  static PublishHook setSyncedHook(PublishHook hook);
  // Test hook: called just after a hidden name has appeared on disk, with
  // that name, before anything else happens to it (tests end the process
  // there). Returns the previous hook; null removes it.
  static PublishHook setNamedHook(PublishHook hook);
  // Test hook: called just after a named temporary file is made, before it
  // holds its lock, with its name (tests run another run's cleanup there).
  // Returns the previous hook; null removes it.
  static PublishHook setUnlockedHook(PublishHook hook);
  // Test hook: called when a new temporary file's lock is refused, before
  // the writer looks at who holds it, with its name (its folder for an
  // unnamed file; tests let another run's cleanup go there). Returns the
  // previous hook; null removes it.
  static PublishHook setLockRefusedHook(PublishHook hook);
  // Test hook: false makes every new temporary file a named one at once,
  // as on a file system without unnamed files. Returns the previous value.
  static bool setUnnamedFilesAllowed(bool allowed);
  // Test hook: false makes an unnamed file take its name by a copy, as
  // where linking it through /proc fails. Returns the previous value.
  static bool setLinkingAllowed(bool allowed);

  // Bytes of the write buffer.
  static constexpr size_t cvBufferSize = size_t(1) << 16;

 private:
  // commit's three steps: what is buffered written and the bytes synced to
  // the disk; the hidden name given and the file closed; the rename over
  // the target. A failing step abandons the file. commitTogether takes
  // each step for every file before the next step for any.
  bool syncToDisk(std::string& reason);
  bool nameAndClose(std::string& reason);
  bool publish(std::string& reason);
  class Buffer;
  bool writeOut(const char* data, size_t size);
  bool flushBuffer();
  void fail(int error);
  void closeDescriptor();
  void closeLock();
  bool giveName(bool complete, std::string& reason);
  // The owner (where the process may give it) and the permissions that
  // the complete file gets, then its bytes synced to the disk.
  bool finishOnDisk(std::string& reason);

  std::string ivTarget;     // as given
  std::string ivFinal;      // the file that is replaced (links followed)
  std::string ivTemporary;  // hidden name of the temporary file, once it has one
  int ivFd;
  // A copy of the temporary file's descriptor from its closing to its
  // rename, which keeps the file's lock while it has a hidden name.
  int ivLockFd;
  bool ivInPlace;  // written into the target itself (not a regular file)
  bool ivDescriptor;  // in place through a descriptor of this process
  bool ivUnnamed;  // O_TMPFILE: no name until commit
  bool ivPrepared;  // closed and named, waiting for publish
  // The permissions and owner the file gets when it is complete.
  bool ivReplaces;  // an existing file is replaced (its owner is kept)
  unsigned ivMode;
  unsigned ivUid;
  unsigned ivGid;
  int ivError;     // errno of the first failed write, 0 while none failed
  uint64_t ivBytes;
  std::unique_ptr<Buffer> ivBuffer;
  std::unique_ptr<std::ostream> ivStream;
};

// A job's claim on a target for the length of the job (qelax_runfiles.h):
// a hidden file beside the target's file, named from the target's stem
// with QELAXHiddenFiles::cvClaimMark before its random part, that holds a
// text naming the job and the lock of a live hidden file
// (qelax_hiddenfiles.h), and is known to the cleanup of every terminating
// path until it is released. It is made as the writer makes its
// temporary files: unnamed, written, locked, and then linked under its
// name, so that it is never seen empty or unheld; where the folder takes
// no unnamed file (or linking it fails), under its name at once, locked
// right after and then written. Readable by every user (0644), so that a
// job of any user can read whose claim it is and see its lock. A claim
// whose job was killed outright holds no lock, and a cleanup removes it
// as any hidden file left.
class QELAXClaimFile {
 public:
  QELAXClaimFile() = default;
  // Releases the claim.
  ~QELAXClaimFile() { release(); }
  QELAXClaimFile(QELAXClaimFile&& other) noexcept;
  QELAXClaimFile& operator=(QELAXClaimFile&& other) noexcept;
  QELAXClaimFile(const QELAXClaimFile&) = delete;
  QELAXClaimFile& operator=(const QELAXClaimFile&) = delete;

  // Claims the file (a target's file as the safe writer resolves it) with
  // the content. False where its folder takes no new file now (a full
  // disk), where the process gave up its claims (its job ends:
  // QELAXHiddenFiles::giveUpClaims), or where the claim finds no place
  // among the process's names (QELAXHiddenFiles::add), where a give-up
  // would not see it; nothing is then left.
  bool make(const std::string& file, const std::string& content);
  // Removes the name, then lets the lock go.
  void release();
  // The claim's hidden name; empty when there is none.
  const std::string& name() const { return ivName; }

 private:
  bool makeUnchecked(const std::string& file, const std::string& content);

  std::string ivName;
  int ivFd = -1;
};

// The result files of a run, put in place together with its report.
//
// The algorithm's result files are complete at the end of its last pass,
// and the report only after it: committed one after the other, a report
// that cannot be written would follow results already replaced, and the
// run would end with an error and new results. While a run holds its
// results (the control, on the master of a command-line run, from before
// the first pass, a Hold), holdForReport only keeps the finished files,
// and commitWithReport puts them in place with the report in one
// commitTogether: a full disk or an I/O error under any of them leaves
// every older file, and a rename that fails takes the earlier ones back.
// Without a hold (an algorithm run by a test alone) holdForReport commits
// at once. A held file whose writer is abandoned or destroyed before
// commitWithReport is an internal error: commitWithReport then puts
// nothing in place and ends the run (a located error report, exit status
// 99), rather than complete the run without that result.
//
// Users: the diffusion analysis's result file, the group analysis's pair
// of result files, the control's report.
class QELAXResultCommit {
 public:
  // Why a file could not be put in place: reports the error and ends the
  // process (a terminating report). failed indexes the files as given.
  typedef std::function<void(size_t failed, const std::string& reason)> Failure;

  // Holds the results from its making until commitWithReport or its end
  // (a run that ends by an exception holds nothing after it).
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  };
  // While results are held, keeps the files (their writers must stay
  // open until commitWithReport) with their failure; a file whose writing
  // has already failed (its buffer is written out first) calls its failure
  // at once. Without a hold, commits the files together now.
  static void holdForReport(QELAXSafeFileWriter* const* writers, size_t count,
                            const Failure& failure);
  // The held files and the report together, the report renamed last; the
  // hold ends. Once they are in place the run has completed
  // (qelaxSetRunCompleted), also for a termination signal that came as
  // they were put in place. A failure calls the failing file's own failure
  // (index 0 for the report). A held file whose writer went away raises the
  // internal error described above.
  static void commitWithReport(QELAXSafeFileWriter& report, const Failure& failure);
};

#endif
