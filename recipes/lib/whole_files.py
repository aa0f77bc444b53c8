"""Files the steps write whole or not at all: made anew beside their name, locked (flock) and
renamed into place when complete; a step's older outputs removed first (only files it could
have made, none of its inputs); the leftovers of a writer killed outright removed by the next,
where every machine sees the locks; who holds a run's log. A name is the file that
the system names, links followed; "-", descriptors, devices and pipes are written through; /dev
itself, /proc and /sys refused.
Used by every step that writes a file (through convert.py, ids_map.py, read_backs.py)."""
import collections
import contextlib
import fcntl
import os
import re
import stat
import signal
import sys
import time

from params import open_regular
from stops import STOPS, done, files_made

WRITING = ".writing-"                            # NAME.writing-XXXXXXXX.tmp while it is written
# Where no file of a step is made or replaced: /dev itself (not /dev/shm), /proc and /sys.
SYSTEM_FOLDERS = re.compile(r"/dev|/(?:proc|sys)(?:/.*)?")
NEW_AND_EMPTY = 2.0             # seconds: a temporary file this new and empty may not be held yet
BLOCK = 1 << 20                 # the bytes of an older output read at a time, to tell what it is
# File systems whose every writer sees the others' locks (statfs's f_type): ext2 to ext4, XFS,
# Btrfs, tmpfs, ramfs, F2FS, ZFS, overlayfs; and NFS, unless this machine's mount keeps them.
LOCAL_FILE_SYSTEMS = {0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0x858458F6, 0xF2F52010,
                      0x2FC12FC1, 0x794C7630}
NFS, LOCAL_LOCKS = 0x6969, ("nolock", "local_lock=flock", "local_lock=all")
# What an output's name is (target_of): its kind, and its descriptor or path.
DESCRIPTOR, STREAM, FILE, NEW = "descriptor", "stream", "file", "new"
Target = collections.namedtuple("Target", "kind descriptor path", defaults=(None,) * 2)
# An output of a step (check_outputs): name, role ("the data file"), is_of_form(file): whether an
# open file has the form that the step writes, and that form ("a data file as a conversion ...").
Output = collections.namedtuple("Output", "name role is_of_form form")

_kept_modes = {}                # the permissions of the older outputs removed, by absolute path


def reason(error):
    return error.strerror or str(error)


def identity(name):
    """What `name` stands for: its file (device and inode), else its resolved path."""
    try:
        st = os.stat(name)
        return st.st_dev, st.st_ino
    except OSError:
        return os.path.realpath(name)


def _resolved(name):
    """Where the system takes `name`: (N, None) for this process's descriptor N, else (None, the
    path that it names): its folder's real path, then each link at its end followed."""
    own = re.compile(r"/proc/%d(?:/task/\d+)?/fd/(\d+)" % os.getpid())
    path = name
    for _ in range(40):                          # as many links as the system follows
        folder, last = os.path.split(path)
        path = os.path.join(os.path.realpath(folder), last)
        descriptor = own.fullmatch(path)
        if descriptor:
            return int(descriptor.group(1)), None
        try:
            path = os.path.join(os.path.dirname(path), os.readlink(path))
        except OSError:                          # no link (or nothing there)
            break
    return None, path


def _umask():
    """The process's umask (read by setting it, so only where a new file needs it)."""
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def target_of(name, refused=""):
    """What the output `name` is (Target): "-" or a name of a `descriptor` (DESCRIPTOR); a device
    or a pipe (STREAM), a regular file (FILE) or nothing yet (NEW) at `path`, the file the system
    names (`name` where no link leads); else the step stops, saying why and then `refused` (a
    folder; a file in /dev, /proc or /sys)."""
    number, path = (1, None) if name == "-" else _resolved(name)
    if number is not None:
        return Target(DESCRIPTOR, descriptor=number)
    if path == os.path.abspath(name):
        path = name                              # no link: the name as given
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        mode = None
    except OSError as error:
        sys.exit(f"{name}: {reason(error)}{refused}")
    if mode and (stat.S_ISCHR(mode) or stat.S_ISFIFO(mode)):
        return Target(STREAM, path=path)
    if mode and not stat.S_ISREG(mode):
        sys.exit(f"{name}: " + ("Is a directory" if stat.S_ISDIR(mode) else
                                "not a regular file, a character device or a named pipe") + refused)
    folder = os.path.dirname(os.path.abspath(path))
    if SYSTEM_FOLDERS.fullmatch(folder):
        sys.exit(f"{name}: no file is {'replaced' if mode else 'made'} in {folder}{refused}")
    return Target(FILE if mode else NEW, path=path)


def check_outputs(inputs, outputs):
    """Stops the step before it removes or writes anything where one of its `outputs` (Output) is
    one of its `inputs` ((name, role)), refused, or a file not of the step's form, nor empty."""
    read = {identity(name): (name, role) for name, role in reversed(inputs) if name != "-"}
    for output in outputs:
        if output.name == "-" or identity(output.name) not in read:
            continue
        input_name, input_role = read[identity(output.name)]
        if input_name == output.name:
            sys.exit(f"{output.name}: the input of this step ({input_role}) cannot be its output "
                     f"({output.role}): nothing was removed")
        sys.exit(f"{output.name}: the same file as {input_name}, the input of this step "
                 f"({input_role}); it cannot be its output ({output.role}): nothing was removed")
    for output in outputs:
        target = target_of(output.name, ": nothing was removed")
        if target.kind != FILE:
            continue
        try:
            with open_regular(target.path) as file:
                ours = os.fstat(file.fileno()).st_size == 0 or output.is_of_form(file)
        except OSError as error:
            sys.exit(f"{output.name}: {reason(error)}: nothing was removed")
        if not ours:
            sys.exit(f"{output.name}: not {output.form}: nothing was removed")


def lines_match(file, line, longest):
    """Whether each line of the open file matches the pattern `line`, at most `longest` long."""
    other = re.compile(rb"^(?!(?=[^\n]{0,%d}$)(?:%s)$)" % (longest, line), re.M)
    rest = b""
    for block in iter(lambda: file.read(BLOCK), b""):
        lines, newline, rest = (rest + block).rpartition(b"\n")
        if newline and other.search(lines) or len(rest) > longest:
            return False
    return not (rest and other.search(rest))


def remove_older(*names):
    """Removes each name's older regular file (a link's file; the link stays), keeping its mode."""
    for name in names:
        target = target_of(name)
        if target.kind != FILE:
            continue
        try:
            _kept_modes[os.path.abspath(target.path)] = stat.S_IMODE(os.stat(target.path).st_mode)
            os.remove(target.path)
        except FileNotFoundError:
            pass
        except OSError as error:
            sys.exit(f"{name}: {reason(error)}")


def locks_unseen(kind, device, mountinfo):
    """Why a lock on the mount of `device` (of `kind`) may be unseen elsewhere; else None."""
    if kind in LOCAL_FILE_SYSTEMS:
        return None
    number = f"{os.major(device)}:{os.minor(device)}"
    for line in mountinfo:     # the mount's id, its parent's, its device, ... - type source options
        head, dash, tail = line.partition(" - ")
        if dash and head.split()[2:3] == [number]:
            type_name, _, options = (tail.split() + ["", ""])[:3]
            break
    else:
        return "its mount is not in /proc/self/mountinfo"
    if kind != NFS:
        return f"{type_name} is not a file system whose locks every machine is known to see"
    kept = [option for option in options.split(",") if option in LOCAL_LOCKS]
    return f"{type_name} mounted {kept[0]} keeps this machine's locks to itself" if kept else None


def locks_unseen_in(folder):
    """locks_unseen for `folder` as this machine mounts it."""
    import ctypes                                # only where a temporary file was left
    found = ctypes.create_string_buffer(512)     # a struct statfs, its f_type first
    if ctypes.CDLL(None).statfs(os.fsencode(folder), found) != 0:
        return "its file system cannot be told"
    try:
        with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as mountinfo:
            return locks_unseen(ctypes.c_ulong.from_buffer(found).value & 0xFFFFFFFF,
                                os.stat(folder).st_dev, mountinfo)
    except OSError as error:
        return f"/proc/self/mountinfo: {reason(error)}"


def held_by(name):
    """Where a lock (flock) on the file `name` keeps others off, the first process that holds it
    open but this one and those it was started from (which hold it to take it): "process N (its
    command)", else "another process"; else None."""
    try:
        with open_regular(name) as file:
            fcntl.flock(file.fileno(), fcntl.LOCK_SH | fcntl.LOCK_NB)
        return None
    except BlockingIOError:
        pass
    except OSError:                              # none, or a file system without such locks
        return None
    mine, ours, pid = identity(name), set(), os.getpid()
    with contextlib.suppress(OSError, ValueError, IndexError):
        while pid > 1 and pid not in ours:
            ours.add(pid)
            with open(f"/proc/{pid}/stat") as stat_line:       # its parent: after the name
                pid = int(stat_line.read().rpartition(")")[2].split()[1])
    for pid in sorted(filter(str.isdigit, os.listdir("/proc")), key=int):
        with contextlib.suppress(OSError):
            if int(pid) not in ours and mine in (
                    identity(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")):
                with open(f"/proc/{pid}/cmdline", "rb") as command:
                    said = os.fsdecode(command.read()).replace("\0", " ").strip()
                return f"process {pid} ({said})"
    return "another process"


def remove_leftovers(place):
    """Removes the temporary files of `place` that no writer holds (not new empty ones, links or
    files renamed meanwhile), saying so; where locks may be unseen, says why each stays."""
    folder, base = os.path.split(place)
    temporary = re.compile(re.escape(base + WRITING) + r"[a-z0-9_]{8}\.tmp")
    try:
        found = [os.path.join(folder, e.name) for e in os.scandir(folder or ".")
                 if temporary.fullmatch(e.name)]
    except OSError:
        return
    unseen = found and locks_unseen_in(folder or ".")
    for path in found:
        try:
            seen = os.lstat(path)
            if not stat.S_ISREG(seen.st_mode) or (seen.st_size == 0 and
                                                  time.time() - seen.st_mtime < NEW_AND_EMPTY):
                continue
            if unseen:
                print(f"left {path} ({seen.st_size} bytes) as it is: whether a step still writes "
                      f"it cannot be told here, as {unseen}; remove it once none writes {base}",
                      file=sys.stderr, flush=True)
                continue
            flags = os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC
            try:                             # NFS takes an exclusive lock only on a file so open
                descriptor = os.open(path, os.O_RDWR | flags)
            except PermissionError:          # left read-only, as the file it was to replace
                descriptor = os.open(path, os.O_RDONLY | flags)
        except OSError:
            continue
        try:
            if os.path.samestat(os.fstat(descriptor), seen):        # the regular file looked at
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)   # fails while held
                if _still_named(path, descriptor):
                    size = os.fstat(descriptor).st_size
                    os.remove(path)
                    left = "by a step that was ended while writing" if size else (
                        "empty by a step that was ended")
                    print(f"removed {path} ({size} bytes), left {left}", file=sys.stderr,
                          flush=True)
        except OSError:
            pass
        finally:
            os.close(descriptor)


def _still_named(path, descriptor):
    try:
        return os.path.samestat(os.lstat(path), os.fstat(descriptor))
    except OSError:
        return False


def write_whole(name, write, written_before=(), last_of_step=False):
    """Writes the file `name` by write(file) where target_of says: through a descriptor, into a
    device or a pipe, else into NAME.writing-XXXXXXXX.tmp, locked, renamed into place whole with
    the permissions of the file it replaces; if it cannot, removes it and `written_before`, and
    stops. `last_of_step`: from its rename on a signal changes nothing. Gives its path, or None."""
    target = target_of(name, ": not written")
    if target.kind in (DESCRIPTOR, STREAM):
        try:
            if target.kind == DESCRIPTOR:
                descriptor = os.dup(target.descriptor)
            else:                                             # a reader may be waited for
                descriptor = os.open(target.path, os.O_WRONLY | os.O_CLOEXEC)
            with os.fdopen(descriptor, "wb") as file:
                write(file)
        except OSError as error:
            sys.exit(f"{name}: {reason(error)}")
        if last_of_step:
            done()
        return None
    place = target.path
    remove_leftovers(place)
    try:
        mode = stat.S_IMODE(os.stat(place).st_mode)
    except OSError:                              # as a plain create gives, where none was
        kept = os.path.abspath(place)
        mode = _kept_modes[kept] if kept in _kept_modes else 0o666 & ~_umask()
    import tempfile                      # (the steps that write files: not the run scripts)
    folder, base = os.path.split(place)
    tmp, placed = None, ()
    try:
        for attempt in range(3):         # made anew where another step's cleanup took it first
            # a stop comes once the temporary file's name is known
            held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
            try:
                descriptor, tmp = tempfile.mkstemp(prefix=base + WRITING, suffix=".tmp",
                                                   dir=folder or ".")
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, held)
            file = os.fdopen(descriptor, "wb")
            with contextlib.suppress(OSError):   # no locks: no cleanup takes it there either
                fcntl.flock(descriptor, fcntl.LOCK_EX)   # waits while a cleanup looks at it
            if _still_named(tmp, descriptor) or attempt == 2:
                break
            tmp = None
            file.close()
        with file:
            write(file)
            file.flush()                             # a full disk said before the file is placed
            os.fchmod(file.fileno(), mode)
            if last_of_step:
                done()
            files_made.append(place)
            os.replace(tmp, place)                   # still held: no cleanup takes it meanwhile
            tmp, placed = None, (place,)
    except BaseException as error:
        for left in ((tmp,) if tmp else ()) + placed + tuple(filter(None, written_before)):
            with contextlib.suppress(OSError):
                os.remove(left)
        if isinstance(error, OSError):
            sys.exit(f"{name}: {reason(error)}")
        raise
    return place


def write_data(name, write_rows, columns):
    """The data file `name` and its column file NAME.info, both or neither; their paths."""
    data = write_whole(name, write_rows)
    info = "".join(line + "\n" for line in columns).encode()
    return data, write_whole(name + ".info", lambda file: file.write(info), written_before=(data,))
