"""Files the recipes write whole or not at all: each made anew beside its name and renamed into
place when complete, the older outputs of a step removed before it starts, and a log made anew."""
import os
import re
import stat
import signal
import sys
import tempfile

from stops import STOPS, files_made

_UMASK = os.umask(0)
os.umask(_UMASK)


def remove_older(*names):
    """Removes the files of an earlier run of the step, so that nothing older is left for the next
    step if this one stops: each a file or a link (a device or a named pipe of that name stays),
    and the temporary files that a step killed outright left beside it."""
    leftovers = {}                               # by folder: the patterns of the temporary files
    for name in names:
        try:
            st = os.lstat(name)
        except FileNotFoundError:
            st = None
        except OSError as error:
            sys.exit(f"{name}: {error.strerror}")
        try:
            if st and (stat.S_ISREG(st.st_mode) or stat.S_ISLNK(st.st_mode)):
                os.remove(name)
        except OSError as error:
            sys.exit(f"{name}: {error.strerror}")
        folder = os.path.dirname(name) or "."
        leftovers.setdefault(folder, []).append(re.escape(os.path.basename(name)))
    for folder, bases in leftovers.items():
        temporary = re.compile(r"(?:%s)\.[A-Za-z0-9_]{6}\.tmp" % "|".join(bases))
        try:
            found = [e.path for e in os.scandir(folder)
                     if temporary.fullmatch(e.name) and e.is_file(follow_symlinks=False)]
        except OSError:
            found = []
        for path in found:
            try:
                os.remove(path)
            except OSError:
                pass


def write_whole(name, write, then=()):
    """Writes the file `name` by write(f) into a file made anew beside it (NAME.XXXXXX.tmp, never
    through a name that is there) and puts it in place when whole. If it cannot (a read-only
    folder, a full disk), it says why, removes it and the files `then` (written before it, and of
    no use without it), and stops. A name that stands for a character device or a named pipe
    (/dev/null, /dev/stdout, a pipe that a reader waits on), and "-" for standard output, is
    written into as it stands; other files that are not regular ones are refused."""
    try:
        st = os.stat(name) if name != "-" else None
    except OSError:
        st = None
    if name == "-" or (st and (stat.S_ISCHR(st.st_mode) or stat.S_ISFIFO(st.st_mode))):
        try:
            with (os.fdopen(os.dup(1), "wb") if name == "-" else open(name, "wb")) as f:
                write(f)
        except OSError as error:
            sys.exit(f"{name}: {error.strerror}")
        return
    if st and not stat.S_ISREG(st.st_mode) and not stat.S_ISDIR(st.st_mode):
        sys.exit(f"{name}: not a regular file, a character device or a named pipe: not written")
    tmp = None
    try:
        # a stop comes once the temporary file's name is known
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
        try:
            fd, tmp = tempfile.mkstemp(prefix=os.path.basename(name) + ".", suffix=".tmp",
                                       dir=os.path.dirname(name) or ".")
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        with os.fdopen(fd, "wb") as f:
            write(f)
            os.fchmod(f.fileno(), 0o666 & ~_UMASK)   # as a plain create gives
        files_made.append(name)
        os.replace(tmp, name)
        tmp = None
    except BaseException as error:
        for left in ((tmp,) if tmp else ()) + tuple(then):
            try:
                os.remove(left)
            except OSError:
                pass
        if isinstance(error, OSError):
            sys.exit(f"{name}: {error.strerror}")
        raise


def made_anew(name):
    """A new file of that name for writing (a log), opened only as one made now: a file or a link
    of that name is removed first, and a name that appears meanwhile is refused."""
    remove_older(name)
    try:
        return open(name, "x")
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")


def write_data(name, write_rows, columns):
    """The data file `name`, its rows written by write_rows(f), then its column file NAME.info
    with the lines `columns`: both or neither."""
    write_whole(name, write_rows)
    info = "".join(c + "\n" for c in columns).encode()
    write_whole(name + ".info", lambda f: f.write(info), then=(name,))
