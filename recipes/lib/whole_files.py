"""Files the recipes write whole or not at all: each made anew beside its name and renamed into
place when complete, the older outputs of a step removed before it starts (only files that the
step could have made, never one that is also an input of the step), and a log made anew. A name
is the file that the system names: a symbolic link at it, or on its way, is followed, and the
file it names is removed, made or replaced, never the link. "-" and a name of one of the
process's descriptors (also through links) are written through it, a character device or a named
pipe into it, as they stand: nothing is removed for them. No file is made or replaced in the
folder /dev itself, nor under /proc or /sys.

While a file is written it is NAME.writing-XXXXXXXX.tmp (8 random letters or digits), a form
that a user would not give a file of their own, and its writer holds a lock on it (flock) from
its making to its rename. One that a step killed outright left (SIGKILL, the out-of-memory
killer) has no holder: the next step that writes NAME removes it and says so, where every step
that can write into its folder sees the lock (a local file system; NFS unless this machine's
mount keeps its locks to itself); elsewhere it says that it leaves it, and why."""
import collections
import fcntl
import os
import re
import stat
import signal
import sys
import tempfile
import time

from stops import STOPS, done, files_made

WRITING = ".writing-"                            # NAME.writing-XXXXXXXX.tmp while it is written
# The names of this process's open descriptors, as a name reaches them: its standard streams and
# /dev/fd/N, or /proc/PID/fd/N (also of its thread), where /proc/self leads.
STREAMS = {"stdin": 0, "stdout": 1, "stderr": 2}
DESCRIPTOR_NAMES = re.compile(r"/dev/(?:(?P<stream>stdin|stdout|stderr)|fd/(\d+))"
                              r"|/proc/%d(?:/task/\d+)?/fd/(\d+)" % os.getpid())
# Where no file of a step is made or replaced: the folder /dev itself (not /dev/shm, a RAM disk
# that users write to), and /proc and /sys with every folder under them.
SYSTEM_FOLDERS = re.compile(r"/dev|/(?:proc|sys)(?:/.*)?")
NEW_AND_EMPTY = 2.0             # seconds: a temporary file this new and empty may not be held yet
BLOCK = 1 << 20                 # the bytes of an older output read at a time, to tell what it is
# File systems on which every process that can write into a folder sees the others' locks
# (statfs's f_type): ext2 to ext4, XFS, Btrfs, tmpfs, ramfs, F2FS, ZFS, overlayfs; and NFS, unless
# this machine's mount keeps flock's locks to itself (nolock, local_lock=flock or all).
LOCAL_FILE_SYSTEMS = {0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0x858458F6, 0xF2F52010,
                      0x2FC12FC1, 0x794C7630}
NFS, LOCAL_LOCKS = 0x6969, ("nolock", "local_lock=flock", "local_lock=all")
# What an output's name is (target_of): its kind, and by kind the descriptor it is written
# through, the path of the file that the system names, or why it is refused.
DESCRIPTOR, STREAM, FILE, NEW, REFUSED = "descriptor", "stream", "file", "new", "refused"
Target = collections.namedtuple("Target", "kind descriptor path refusal", defaults=(None,) * 3)
# An output of a step (check_outputs): its name, its role to the step ("the data file"), whether
# an open regular file is of the form that the step writes (is_of_form(file)), and that form ("a
# data file as a conversion writes it").
Output = collections.namedtuple("Output", "name role is_of_form form")

_UMASK = os.umask(0)
os.umask(_UMASK)
_kept_modes = {}                # the permissions of the older outputs removed, by absolute path


def reason(error):
    """Why an OSError happened: the system's reason, else what the error says."""
    return error.strerror or str(error)


def _identity(name):
    """What `name` stands for: its file (device and inode), or its folder (links resolved) and
    name where there is none of that name yet."""
    try:
        st = os.stat(name)
        return st.st_dev, st.st_ino
    except OSError:
        return os.path.realpath(name)


def _refuse_inputs_as_outputs(inputs, outputs):
    """Stops the step if one of its `outputs` is one of its `inputs` (each a sequence of (name,
    what the file is to the step)), compared as files: a link, a second name (a hard link) or
    another spelling (./name) of an input is that input."""
    read = {}
    for name, what in inputs:
        if name != "-":
            read.setdefault(_identity(name), (name, what))
    for name, what in outputs:
        found = read.get(_identity(name)) if name != "-" else None
        if found:
            input_name, input_what = found
            if input_name == name:
                sys.exit(f"{name}: the input of this step ({input_what}) cannot be its output "
                         f"({what}): nothing was removed")
            sys.exit(f"{name}: the same file as {input_name}, the input of this step "
                     f"({input_what}); it cannot be its output ({what}): nothing was removed")


def target_of(name):
    """What the output `name` is, and where it goes, as a Target of the kind:
    DESCRIPTOR: "-" (standard output) or a name of this process's `descriptor` (/dev/stdout,
        /dev/fd/N, /proc/self/fd/N, reached through any links), written through it;
    STREAM: a character device or a named pipe at `path` (/dev/null, a pipe that a reader waits
        on), written into as it stands;
    FILE: a regular file at `path`, which a new one replaces;
    NEW: nothing at `path` yet: a file is made;
    REFUSED: none of these (a folder, a socket, a block device), or a file to make or replace in
        the folder /dev itself or under /proc or /sys; `refusal` says why.
    `path` is the file that the system names (resolved), never a symbolic link, which stays;
    `name` itself where no link is followed on the way."""
    number, path = (1, None) if name == "-" else _resolved(name)
    if number is not None:
        return Target(DESCRIPTOR, descriptor=number)
    if path == os.path.abspath(name):
        path = name                              # no link: the name as given
    try:
        st = os.stat(path)
    except FileNotFoundError:
        st = None
    except OSError as error:
        return Target(REFUSED, refusal=reason(error))
    if st and (stat.S_ISCHR(st.st_mode) or stat.S_ISFIFO(st.st_mode)):
        return Target(STREAM, path=path)
    if st and stat.S_ISDIR(st.st_mode):
        return Target(REFUSED, refusal="Is a directory")
    if st and not stat.S_ISREG(st.st_mode):
        return Target(REFUSED, refusal="not a regular file, a character device or a named pipe")
    folder = os.path.dirname(os.path.abspath(path))
    if SYSTEM_FOLDERS.fullmatch(folder):
        return Target(REFUSED, refusal=f"no file is {'replaced' if st else 'made'} in {folder}")
    return Target(FILE if st else NEW, path=path)


def check_outputs(inputs, outputs):
    """Stops the step before it removes or writes anything unless it may write each of its
    `outputs` (each an Output): none is one of its `inputs` ((name, role) each; compared as files:
    a link, a second name or another spelling (./name) of an input is that input), none is
    refused by target_of, and a regular file there (the one a link names) is empty or of the form
    that the step writes."""
    _refuse_inputs_as_outputs(inputs, [(output.name, output.role) for output in outputs])
    for output in outputs:
        target = target_of(output.name)
        if target.kind == REFUSED:
            sys.exit(f"{output.name}: {target.refusal}: nothing was removed")
        if target.kind != FILE:
            continue
        try:
            descriptor = os.open(target.path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
            with os.fdopen(descriptor, "rb") as file:
                st = os.fstat(file.fileno())
                ours = (stat.S_ISREG(st.st_mode) and st.st_size == 0) or output.is_of_form(file)
        except OSError as error:
            sys.exit(f"{output.name}: {reason(error)}: nothing was removed")
        if not ours:
            sys.exit(f"{output.name}: not {output.form}: nothing was removed")


def lines_match(file, line, longest):
    """Whether every line of the open file, read a block at a time, matches the pattern `line`
    (bytes: a line without its break) and is at most `longest` bytes long; the line break at the
    end of the file starts no line of its own."""
    other = re.compile(rb"^(?!(?=[^\n]{0,%d}$)(?:%s)$)" % (longest, line), re.M)
    rest = b""
    for block in iter(lambda: file.read(BLOCK), b""):
        lines, newline, rest = (rest + block).rpartition(b"\n")
        if newline and other.search(lines) or len(rest) > longest:
            return False
    return not (rest and other.search(rest))


def remove_older(*names):
    """Removes the files of an earlier run of the step (each checked by check_outputs first), so
    that nothing older is left for the next step if this one stops: the regular file of each
    name (the one a link names; the link stays), whose permissions the file made in its place
    keeps, but nothing for a descriptor, a character device or a named pipe."""
    for name in names:
        target = target_of(name)
        if target.kind == REFUSED:
            sys.exit(f"{name}: {target.refusal}")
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
    """Why a lock on a file in a folder may be unseen by a step on another machine that writes
    there: the folder's file system is of `kind` (statfs's f_type), on `device` (its st_dev),
    mounted as the lines `mountinfo` of /proc/self/mountinfo say. None where every step that can
    write there sees it: on a local file system, and on NFS, whose server holds the locks of
    every machine, unless this machine's mount keeps flock's locks to itself."""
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
        return f"{type_name} may keep each machine's locks to itself"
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


def _remove_leftovers(place):
    """Removes the temporary files of `place` (NAME.writing-XXXXXXXX.tmp beside it) that no writer
    holds, saying so in a line for each: never a new empty one (its writer may not hold it yet),
    nor a link, nor a file that took its name meanwhile; and only where every step that can
    write there sees the locks (else each stays, and a line says so and why). Each is opened for
    writing, as NFS takes an exclusive lock only on such a descriptor."""
    folder, base = os.path.split(place)
    temporary = re.compile(re.escape(base + WRITING) + r"[a-z0-9_]{8}\.tmp")
    try:
        found = [os.path.join(folder, e.name) for e in os.scandir(folder or ".")
                 if temporary.fullmatch(e.name)]
    except OSError:
        return
    unseen = False                               # the folder's locks not looked at yet
    for path in found:
        try:
            seen = os.lstat(path)
            if not stat.S_ISREG(seen.st_mode) or (seen.st_size == 0 and
                                                  time.time() - seen.st_mtime < NEW_AND_EMPTY):
                continue
            if unseen is False:
                unseen = locks_unseen_in(folder or ".")
            if unseen:
                print(f"left {path} ({seen.st_size} bytes) as it is: whether a step still writes "
                      f"it cannot be told here, as {unseen}; remove it once none writes {base}",
                      file=sys.stderr, flush=True)
                continue
            descriptor = os.open(path, os.O_RDWR | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY
                                 | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            if os.path.samestat(os.fstat(descriptor), seen):        # the regular file looked at
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)   # fails while held
                if _still_named(path, descriptor):
                    size = os.fstat(descriptor).st_size
                    os.remove(path)
                    print(f"removed {path} ({size} bytes), left by a step that was ended while "
                          f"writing", file=sys.stderr, flush=True)
        except OSError:
            pass
        finally:
            os.close(descriptor)


def _still_named(path, descriptor):
    """Whether `path` is still the file open as `descriptor`."""
    try:
        return os.path.samestat(os.lstat(path), os.fstat(descriptor))
    except OSError:
        return False


def _resolved(name):
    """Where the system takes `name`: (N, None) where it reaches this process's descriptor N
    (/dev/stdout, /dev/fd/N, /proc/self/fd/N, also through links), else (None, the absolute path
    of the file that it names), each link on the way followed where the system meets it (its
    target read from the folder that it is in, so that a `..` after it leaves the folder that it
    leads to); the parts from one that is not there on taken as they are written."""
    path, parts, links = ("/" if name.startswith("/") else os.getcwd()), name.split("/"), 0
    while parts:
        part = parts.pop(0)
        if part in ("", "."):
            continue
        if part == "..":
            path = os.path.dirname(path)
            continue
        reached = os.path.join(path, part)
        named = DESCRIPTOR_NAMES.fullmatch(reached)
        if named and not set(parts) - {"", "."}:
            stream, number, proc_number = named.groups()
            return (STREAMS[stream] if stream else int(number or proc_number)), None
        try:
            link = os.readlink(reached)
        except OSError:                          # no link (or nothing there)
            path = reached
            continue
        links += 1
        if links > 40:                           # as many links as the system follows
            return None, os.path.join(reached, *parts)
        path, parts = ("/" if link.startswith("/") else path), link.split("/") + parts
    return None, path


def _write_through(name, descriptor, write, last_of_step):
    """Writes by write(file) into the open `descriptor` (the file `name` stands for), where it
    stands: nothing is made, truncated or renamed."""
    try:
        with os.fdopen(descriptor, "wb") as file:
            write(file)
    except OSError as error:
        sys.exit(f"{name}: {reason(error)}")
    if last_of_step:
        done()


def write_whole(name, write, written_before=(), last_of_step=False):
    """Writes the file `name` by write(file) into a file made anew beside it (NAME.writing-
    XXXXXXXX.tmp, never through a name that is there), held locked, and puts it in place when
    whole, with the permissions of the file it replaces (or of the older output removed for it),
    else those that a plain create gives. If it cannot (a read-only folder, a full disk), it says
    why, removes it and the files `written_before` (paths that write_whole gave for files written
    before it, and of no use without it; None for none), and stops. `last_of_step`: the step's
    last file, from whose rename on a signal changes nothing (stops.done). What is written where
    is target_of's: a link's file, through a descriptor, into a character device or a named pipe
    as they stand. Gives the path of the file put in place; None where none was (written through
    a descriptor, into a device or a pipe)."""
    target = target_of(name)
    if target.kind == REFUSED:
        sys.exit(f"{name}: {target.refusal}: not written")
    if target.kind in (DESCRIPTOR, STREAM):
        try:
            if target.kind == DESCRIPTOR:
                descriptor = os.dup(target.descriptor)
            else:                                             # a reader may be waited for
                descriptor = os.open(target.path, os.O_WRONLY | os.O_CLOEXEC)
        except OSError as error:
            sys.exit(f"{name}: {reason(error)}")
        _write_through(name, descriptor, write, last_of_step)
        return None
    place = target.path
    _remove_leftovers(place)
    try:
        mode = stat.S_IMODE(os.stat(place).st_mode)
    except OSError:
        mode = _kept_modes.get(os.path.abspath(place), 0o666 & ~_UMASK)   # as a plain create gives
    folder, base = os.path.split(place)
    tmp, placed = None, ()
    try:
        while tmp is None:
            # a stop comes once the temporary file's name is known
            held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
            try:
                descriptor, tmp = tempfile.mkstemp(prefix=base + WRITING, suffix=".tmp",
                                                   dir=folder or ".")
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, held)
            file = os.fdopen(descriptor, "wb")
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX)   # waits while a cleanup looks at it
            except OSError:
                pass                     # a file system without locks: no cleanup takes it there
            if not _still_named(tmp, descriptor):   # another step's cleanup took it first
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
            try:
                os.remove(left)
            except OSError:
                pass
        if isinstance(error, OSError):
            sys.exit(f"{name}: {reason(error)}")
        raise
    return place


def refuse_links(names):
    """Stops the step, before anything is removed or run, where one of `names` (files that it
    makes anew, such as logs) is a link: a user's, which may name a file that is no such file, so
    neither the link nor that file is the step's to replace."""
    for name in names:
        if os.path.islink(name):
            sys.exit(f"{name}: a link, left as it is: nothing run")


def made_anew(name):
    """A new file of that name for writing (a log), opened only as one made now: an older file of
    that name is removed first (a link is refused, as by refuse_links), and a file that appears
    meanwhile is refused."""
    refuse_links([name])
    remove_older(name)
    try:
        return open(name, "x")
    except OSError as error:
        sys.exit(f"{name}: {reason(error)}")


def write_data(name, write_rows, columns):
    """The data file `name`, its rows written by write_rows(file), then its column file NAME.info
    with the lines `columns`: both or neither. Gives the paths of the files put in place
    (write_whole's), for the `written_before` of a file written after them."""
    data = write_whole(name, write_rows)
    info = "".join(line + "\n" for line in columns).encode()
    return data, write_whole(name + ".info", lambda file: file.write(info), written_before=(data,))
