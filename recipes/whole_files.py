"""Files the recipes write whole or not at all: each made anew beside its name and renamed into
place when complete, the older outputs of a step removed before it starts (never one that is also
an input of the step), and a log made anew.

While a file is written it is NAME.writing-XXXXXXXX.tmp (8 random letters or digits), a form
that a user would not give a file of their own, and its writer holds a lock on it (flock) from
its making to its rename. One that a step killed outright left (SIGKILL, the out-of-memory
killer) has no holder: the next step that writes NAME removes it and says so."""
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
# The names of this process's open descriptors: its standard streams and /dev/fd/N, or
# /proc/self/fd/N (also by its thread, or by its number).
STREAMS = {"stdin": 0, "stdout": 1, "stderr": 2}
DESCRIPTOR = re.compile(r"/dev/(?:(?P<stream>stdin|stdout|stderr)|fd/(\d+))"
                        r"|/proc/(?:self|thread-self|%d(?:/task/\d+)?)/fd/(\d+)" % os.getpid())
SYSTEM_FOLDERS = re.compile(r"/dev|/(?:proc|sys)(?:/.*)?")   # where no file of a step is made
NEW_AND_EMPTY = 2.0             # seconds: a temporary file this new and empty may not be held yet

_UMASK = os.umask(0)
os.umask(_UMASK)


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


def refuse_inputs_as_outputs(inputs, outputs):
    """Stops the step before it removes anything if one of its `outputs` is one of its `inputs`
    (each a sequence of (name, what the file is to the step)), compared as files: a link, a
    second name (a hard link) or another spelling (./name) of an input is that input."""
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


def remove_older(*names):
    """Removes the files of an earlier run of the step, so that nothing older is left for the next
    step if this one stops: each a file or a link (a device or a named pipe of that name stays),
    and the temporary files beside them that a step killed outright left."""
    leftovers = {}                               # by folder: the patterns of the temporary files
    for name in names:
        try:
            st = os.lstat(name)
        except FileNotFoundError:
            st = None
        except OSError as error:
            sys.exit(f"{name}: {reason(error)}")
        try:
            if st and (stat.S_ISREG(st.st_mode) or stat.S_ISLNK(st.st_mode)):
                os.remove(name)
        except OSError as error:
            sys.exit(f"{name}: {reason(error)}")
        folder = os.path.dirname(name)
        leftovers.setdefault(folder, []).append(re.escape(os.path.basename(name)))
    for folder, bases in leftovers.items():
        temporary = re.compile(r"(?:%s)%s[a-z0-9_]{8}\.tmp" % ("|".join(bases), re.escape(WRITING)))
        try:
            found = [e.name for e in os.scandir(folder or ".")
                     if temporary.fullmatch(e.name) and e.is_file(follow_symlinks=False)]
        except OSError:
            found = []
        for entry in found:
            _remove_leftover(os.path.join(folder, entry))


def _remove_leftover(path):
    """Removes the temporary file `path` if no writer holds it, saying so: never a new empty one
    (its writer may not hold it yet), nor a link, nor a file that took its name meanwhile."""
    try:
        seen = os.lstat(path)
    except OSError:
        return
    if not stat.S_ISREG(seen.st_mode) or (seen.st_size == 0
                                          and time.time() - seen.st_mtime < NEW_AND_EMPTY):
        return
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return
    try:
        opened = os.fstat(fd)
        if (opened.st_dev, opened.st_ino) != (seen.st_dev, seen.st_ino):
            return
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)       # fails while its writer holds it
        there = os.lstat(path)
        if (there.st_dev, there.st_ino) != (opened.st_dev, opened.st_ino):
            return
        size = os.fstat(fd).st_size
        os.remove(path)
    except OSError:
        return
    finally:
        os.close(fd)
    print(f"removed {path} ({size} bytes), left by a step that was ended while writing",
          file=sys.stderr, flush=True)


def _still_named(path, fd):
    """Whether `path` is still the file open as `fd`."""
    try:
        there, opened = os.lstat(path), os.fstat(fd)
    except OSError:
        return False
    return (there.st_dev, there.st_ino) == (opened.st_dev, opened.st_ino)


def _followed(name):
    """`name` as an absolute path with its symbolic links followed, up to a name that stands for
    an open descriptor of this process (/dev/stdout, /dev/fd/N, /proc/self/fd/N), whose own link
    names the file behind the descriptor, not a place to write."""
    path = os.path.abspath(name)
    for _ in range(40):                          # as many links as the system follows
        if DESCRIPTOR.fullmatch(path):
            break
        try:
            link = os.readlink(path)
        except OSError:                          # no link (or nothing there)
            break
        path = os.path.normpath(os.path.join(os.path.dirname(path), link))
    return path


def descriptor_of(name):
    """The number of the descriptor of this process that `name` stands for ("-" standard output,
    /dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one); None for any other name."""
    return 1 if name == "-" else _descriptor(_followed(name))


def _descriptor(path):
    """The number of the descriptor of this process that `path` names; None for another path."""
    named = DESCRIPTOR.fullmatch(path)
    if not named:
        return None
    stream, number, proc_number = named.groups()
    return STREAMS[stream] if stream else int(number or proc_number)


def _write_through(name, fd, write, last):
    """Writes by write(f) into the open descriptor `fd` (the file `name` stands for), where it
    stands: nothing is made, truncated or renamed."""
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
    except OSError as error:
        sys.exit(f"{name}: {reason(error)}")
    if last:
        done()


def write_whole(name, write, then=(), last=False):
    """Writes the file `name` by write(f) into a file made anew beside it (NAME.writing-XXXXXXXX
    .tmp, never through a name that is there), held locked, and puts it in place when whole. If
    it cannot (a read-only folder, a full disk), it says why, removes it and the files `then`
    (written before it, and of no use without it), and stops. `last`: the step's last file, from
    whose rename on a signal changes nothing (stops.done). A symbolic link is followed: the file
    it names is written, the link stays. "-", and a name that stands for a descriptor of this
    process (/dev/stdout, /dev/fd/N, /proc/self/fd/N), is written through that descriptor, and a
    character device or a named pipe (/dev/null, a pipe that a reader waits on) into it, as they
    stand; other files that are not regular ones are refused, and nothing is made in /dev, /proc
    or /sys."""
    number = descriptor_of(name)
    if number is not None:
        try:
            fd = os.dup(number)
        except OSError as error:
            sys.exit(f"{name}: {reason(error)}")
        _write_through(name, fd, write, last)
        return
    target = _followed(name)
    try:
        st = os.stat(target)
    except OSError:
        st = None
    if st and (stat.S_ISCHR(st.st_mode) or stat.S_ISFIFO(st.st_mode)):
        try:
            fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC)   # a reader may be waited for
        except OSError as error:
            sys.exit(f"{name}: {reason(error)}")
        _write_through(name, fd, write, last)
        return
    if st and not stat.S_ISREG(st.st_mode) and not stat.S_ISDIR(st.st_mode):
        sys.exit(f"{name}: not a regular file, a character device or a named pipe: not written")
    place = name if target == os.path.abspath(name) else target   # a link's file, else the name
    folder, base = os.path.split(place)
    if SYSTEM_FOLDERS.fullmatch(os.path.realpath(folder or ".")):
        sys.exit(f"{name}: not written: no file is made in {os.path.realpath(folder or '.')}")
    tmp, placed = None, ()
    try:
        while tmp is None:
            # a stop comes once the temporary file's name is known
            held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
            try:
                fd, tmp = tempfile.mkstemp(prefix=base + WRITING, suffix=".tmp", dir=folder or ".")
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, held)
            f = os.fdopen(fd, "wb")
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)           # waits while a cleanup looks at it
            except OSError:
                pass                     # a file system without locks: no cleanup takes it there
            if not _still_named(tmp, fd):   # another step's cleanup took it first: made anew
                tmp = None
                f.close()
        with f:
            write(f)
            f.flush()                                # a full disk said before the file is placed
            os.fchmod(f.fileno(), 0o666 & ~_UMASK)   # as a plain create gives
            if last:
                done()
            files_made.append(place)
            os.replace(tmp, place)                   # still held: no cleanup takes it meanwhile
            tmp, placed = None, (place,)
    except BaseException as error:
        for left in ((tmp,) if tmp else ()) + placed + tuple(then):
            try:
                os.remove(left)
            except OSError:
                pass
        if isinstance(error, OSError):
            sys.exit(f"{name}: {reason(error)}")
        raise


def made_anew(name):
    """A new file of that name for writing (a log), opened only as one made now: a file or a link
    of that name is removed first, and a name that appears meanwhile is refused."""
    remove_older(name)
    try:
        return open(name, "x")
    except OSError as error:
        sys.exit(f"{name}: {reason(error)}")


def write_data(name, write_rows, columns, last=False):
    """The data file `name`, its rows written by write_rows(f), then its column file NAME.info
    with the lines `columns` (`last` as for write_whole): both or neither."""
    write_whole(name, write_rows)
    info = "".join(c + "\n" for c in columns).encode()
    write_whole(name + ".info", lambda f: f.write(info), then=(name,), last=last)
