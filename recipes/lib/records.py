"""A run of a run script or of cga_levels.py (Run: mpiexec's job, whose life is tied to the step's,
the stops that come as it runs passed on to it: Stops) and its record, tying it to its files by
their content (read_backs.py): `made` gives the record of a run done (not_done), `nuvexec run
record 2: JSON`, which the step adds as the log's last line, where the run was given and wrote what
it holds; else it says why (Refused), also in the log (REFUSED)."""
import contextlib
import fcntl
import hashlib
import json
import os
import re
import select
import signal
import stat
import struct
import termios
import time

from params import as_read, open_regular, text_at

HEAD = "nuvexec run record 2: "
RECORD = re.compile(r"nuvexec run record [12]: (.*)")   # the first's entries began with names
CHUNK = 1 << 20                                # the bytes of a file hashed at a time
# An ids map's first line: the size and SHA-256 of the data it was written with, its rows.
MAP_HEAD = re.compile(rb"nuvexec ids map 1: data of (\d{1,20}) bytes, SHA-256 ([0-9a-f]{64}), "
                      rb"(\d{1,20}) rows\n")
LONGEST_MAP_HEAD = 160
NOT_RECORDED = "the run is not recorded, so the read-backs do not read it"
REFUSED = "nuvexec run not recorded: "        # a log's last line where the step refused the record
DONE = b"Log;|0;|nuvexec Terminated Successfully;|LogEnd"    # a process of a complete run
STARTED = b"Log;|0;|nuvexec version is "                    # a process that started
PROCESSES = re.compile(rb"\nThere are (\d+) processors for this job\n")
LOG_LINE, BLOCK = 1 << 12, 1 << 20   # the longest line of a script's own in a log; read at a time
WRITING = ".writing-"        # LOG.writing-XXXXXXXX.tmp: a run's new log, until it replaces LOG
NAMED = "abcdefghijklmnopqrstuvwxyz0123456789_"     # the letters of its X
RUN_STOPS = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)   # a run script's
LOOKED = 0.05          # seconds: how often a new log is looked at until the run has written into it
AGAIN = 0.1            # seconds: how often a stop is passed on again until the job has ended
REACHED = 0.01         # seconds: how often a stop passed on looks for the job's new processes
PROXY = "hydra_pmi_proxy"                  # hydra's process that starts the job's processes
F_GETPIPE_SZ = 1032                        # (fcntl's own from Python 3.10)
PAGE = os.sysconf("SC_PAGE_SIZE")          # a pipe holds what is written into it in pages
NOTED = 200     # bytes: the most that the line saying what a stop left unshown takes (Run.cut)
# The job tied to the step (its process id follows): the kernel's parent-death signal set, then,
# where the step is still its parent (it was as the signal was set), mpiexec's command run. The job
# ignores SIGTTOU: in a group of its own, it is never the terminal's foreground, and where the
# terminal stops such writers (stty tostop), mpiexec's lines of a stop would stop it for good
# (SIGTSTP too: spawned_alone). Whether mpiexec ran is told by a byte on descriptor 3 (TOLD) right
# before its exec, which mpiexec does not inherit, and by the program that the job's process ran
# as it ended, which is sh where a stop came between the two (Run.ran).
TOLD = 3
TIED = ["setpriv", "--pdeathsig", "KILL", "--", "sh", "-c",
        'trap "" TTOU; [ "$PPID" = "$0" ] && printf . >&3 && exec "$@" 3>&-']
# The keeper of a job stopped by a Ctrl-Z (Run.suspended): the process ids that it reads, one a
# line, it kills once its pipe ends without "go" (the step, its only writer, killed outright).
KEEPER = ('while read -r pid; do [ "$pid" = go ] && exit; set -- "$@" "$pid"; done; '
          'kill -s KILL "$@"')


def digest(name):
    """[size, SHA-256] of the regular file `name` ([None, None] where none is read), its stat."""
    sha256, size, block = hashlib.sha256(), 0, bytearray(CHUNK)
    try:
        with open_regular(name) as file:
            while read := file.readinto(block):
                sha256.update(memoryview(block)[:read])
                size += read
            return [size, sha256.hexdigest()], os.fstat(file.fileno())
    except OSError:
        return [None, None], None


def as_it_is(name):
    """The file `name` as it is (device, inode, time of change); None where there is none."""
    try:
        st = os.stat(name)
    except OSError:
        return None
    return [st.st_dev, st.st_ino, st.st_ctime_ns]


def taken(params, data, report, start):
    """What the run of `params` on `data` is given, with its `start` (Run's) and the files it is to
    write (`report`, its results) as they are before it."""
    results, output, told = [], "", None
    with contextlib.suppress(OSError), open_regular(params) as file:    # else the run says so
        xml = file.read().decode("latin-1")
        output = as_read(text_at(xml, "OutputFileName") or "")
        results = [output] if text_at(xml, "AlgorithmName") == "DIF" else [
            output + "_1.clusters.csv", output + "_1.nodes.csv"]
    with contextlib.suppress(OSError), open_regular(data + ".ids") as file:
        told = MAP_HEAD.fullmatch(file.readline(LONGEST_MAP_HEAD))
    return {"start": start, "results": results, "output": output, "ids": digest(data + ".ids")[0],
            "data": told and [int(told.group(1)), told.group(2).decode()],
            "before": [as_it_is(name) for name in [report] + results]}


class Stops:
    """The stops that a step takes while it runs a job (RUN_STOPS, but those ignored as the step
    started: nohup, which the job then ignores too), in `came` as they come. Each is told by the
    byte that the interpreter's own handler writes at once (its wakeup descriptor), as is the end
    of a process that the step started (SIGCHLD): nothing is lost, nor waited for, between a
    signal and the code that reads it. `first`: the first that came. While a job runs, a Ctrl-Z
    (SIGTSTP, unless ignored as the step started) is kept too, in `suspended` (suspending), and a
    SIGCONT after it (fg, bg, kill -CONT), or told with it, in `continued`, which drops the
    Ctrl-Zs before it."""

    def __init__(self):
        self.ignored = [stop for stop in RUN_STOPS if signal.getsignal(stop) == signal.SIG_IGN]
        self.came, self.kept, self.first = [], {}, None
        self.suspended, self.ctrl_z, self.fg, self.continued = 0, None, None, False
        for stream in (0, 1, 2):     # one closed as the step started: /dev/null, so that neither
            try:                     # the pipe nor the log is taken for it, by the job too
                os.fstat(stream)
            except OSError:
                os.set_inheritable(os.open(os.devnull, os.O_RDWR), True)
        self.woken, waking = os.pipe()
        os.set_blocking(self.woken, False)
        os.set_blocking(waking, False)
        signal.set_wakeup_fd(waking)
        signal.signal(signal.SIGCHLD, lambda signum, frame: None)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGCHLD])   # (blocked by its starter)

    def take(self):
        """From here on each stop is kept as it comes, the step's own handlers put aside until
        `given_back`; one that came while they were blocked comes now."""
        for stop in RUN_STOPS:
            if stop not in self.ignored:
                self.kept[stop] = signal.signal(stop, lambda signum, frame: None)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, RUN_STOPS)

    def given_back(self):
        """The step's own handlers again; a stop that came before stays in `came`."""
        for stop, handler in self.kept.items():
            signal.signal(stop, handler)
        self.wait(0)
        self.kept = {}

    def wait(self, seconds, reading=(), writing=()):
        """Waits until a stop comes or a child ends, `seconds` at most (None: however long; 0: not
        at all), or until a descriptor of `reading` can be read or one of `writing` written, and
        keeps the stops that came."""
        if seconds != 0 and not self.came and not self.suspended:
            select.select([self.woken, *reading], writing, [], seconds)
        said = b""
        with contextlib.suppress(BlockingIOError):
            while got := os.read(self.woken, 256):
                said += got
        self.came += [signum for signum in said if signum in self.kept]
        # A Ctrl-Z and a SIGCONT told together are not taken in the order of their bytes, the one
        # in which the kernel handed them on (of signals pending at once, the lowest number
        # first), which need not be the one they were sent in: the continue wins, as the kernel
        # drops a stop pending when a SIGCONT comes, so that none that came is waited for.
        if self.ctrl_z is not None and signal.SIGCONT in said:
            self.suspended, self.continued = 0, True
        elif self.ctrl_z is not None and signal.SIGTSTP in said:
            self.suspended, self.continued = self.suspended + said.count(signal.SIGTSTP), False
        if self.first is None and self.came:
            self.first = self.came[0]

    def suspending(self, on):
        """From `on` until not, while a job runs: a Ctrl-Z is kept in `suspended`, for the job to
        stop with the step (Run.waited), rather than stopping the step alone while the job runs on
        (it ignores SIGTSTP: spawned_alone). Then the step's own handling again, and a Ctrl-Z that
        came and was not acted on stops the step now, as it would have (halted)."""
        if on:
            if signal.getsignal(signal.SIGTSTP) != signal.SIG_IGN:
                self.ctrl_z = signal.signal(signal.SIGTSTP, lambda signum, frame: None)
                self.fg = signal.signal(signal.SIGCONT, lambda signum, frame: None)
            return
        if self.ctrl_z is None:
            return
        self.wait(0)
        if self.suspended:
            self.halted()
        signal.signal(signal.SIGTSTP, self.ctrl_z)
        signal.signal(signal.SIGCONT, self.fg)
        self.ctrl_z = None

    def halted(self):
        """Stops the step as a Ctrl-Z stops a program (SIGTSTP at its default) until it is
        continued; not at all where a stop not acted on yet (`came`) or a SIGCONT since the Ctrl-Z
        (`continued`) has come, nor where a SIGCONT comes as it stops (the kernel drops its stop
        then); a stop that comes as it stops waits, as for any stopped program, until it is
        continued. The Ctrl-Zs kept are taken."""
        # Its SIGTSTP pending (held) before it looks: a SIGCONT that comes after drops it, as the
        # kernel drops a stop pending; one that came before is read.
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTSTP])
        os.kill(os.getpid(), signal.SIGTSTP)
        self.wait(0)
        if self.came or self.continued:
            own = signal.signal(signal.SIGTSTP, signal.SIG_IGN)     # (which drops it)
            signal.signal(signal.SIGTSTP, own)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTSTP])
        else:
            own = signal.signal(signal.SIGTSTP, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTSTP])    # stopped here
            signal.signal(signal.SIGTSTP, own)
        self.suspended = 0


class Run:
    """A run of mpiexec's job whose output goes into a file made at the go: the log itself where
    there is none, else a new one beside it (LOG.writing-XXXXXXXX.tmp), which replaces the log once
    the run has written into it; a stop before the run wrote, or a run that wrote nothing, leaves
    the log and the record in it as they were, the new file removed. `start`: that file's time of
    making, on the clock that gives the folder's file times, as the run's files are given theirs
    (a whole-second file system, a file server whose clock is not this machine's). `appended`:
    the run writes at the file's end, where another program's lines stay whole among its own. `fd`
    stays open with the step (a lock on it holds the log)."""

    def __init__(self, log, appended=False):
        self.log, self.job, self.placed, self.stopped = log, None, False, None
        self.told, self.ran, self.ended_as, self.said = None, False, None, None
        self.kept_in = None                        # the folder of `said`, where it was made
        self.passed, self.passing, self.reached = 0.0, None, set()
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
        flags |= os.O_APPEND if appended else 0
        try:
            mode = stat.S_IMODE(os.stat(log).st_mode)          # the new log keeps the log's
        except FileNotFoundError:
            self.path, self.fd = log, os.open(log, flags, 0o666)
        else:
            folder, base = os.path.split(log)
            try:
                names = os.listdir(folder or ".")
            except OSError:                         # a folder that cannot be read: none found
                names = []
            if any(name.startswith(base + WRITING) for name in names):
                from whole_files import remove_leftovers       # of a run ended outright
                remove_leftovers(log)
            self.fd = None
            while self.fd is None:                  # a name that no other file has taken first
                self.path = log + WRITING + "".join(
                    NAMED[byte % len(NAMED)] for byte in os.urandom(8)) + ".tmp"
                with contextlib.suppress(FileExistsError):
                    self.fd = os.open(self.path, flags, 0o666)
        try:
            if self.path != log:
                os.fchmod(self.fd, mode)
            self.start = os.fstat(self.fd).st_mtime_ns
        except OSError:
            os.close(self.fd)
            self.dropped()
            raise

    def started(self, command, stops, both=False):
        """Starts `command` writing into the run's file (its standard error too, `both`; else into
        a pipe that the step reads as the job runs, `hearing`: heard), reading nothing, in a process
        group of its own (a stop reaches it as `waited` passes it on), with the stops at their
        defaults but those that the step ignores (`stops`, Stops). The kernel ends it (SIGKILL)
        once the step has ended, however that ends (SIGKILL, the OOM killer): hydra's proxies, and
        the job's processes with them, end with it (TIED). From here until the job has ended, a
        Ctrl-Z stops the job with the step (Stops.suspending)."""
        self.told, telling = os.pipe()
        os.set_blocking(self.told, False)
        self.stops, self.hearing, saying = stops, None, None
        self.kept = self.shown = 0                  # the bytes in `said`; those of them shown
        self.coming, self.tail, self.unkept = bytearray(), b"\n", None
        actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_DUP2, self.fd, 1)] + [(os.POSIX_SPAWN_DUP2, self.fd, 2)] * both
        if not both:
            self.hearing, saying = os.pipe()
            os.set_blocking(self.hearing, False)
            actions.append((os.POSIX_SPAWN_DUP2, saying, 2))
            with contextlib.suppress(OSError):     # (tried again as the first bytes come)
                self.said, self.kept_in = unnamed_file()
        actions.append((os.POSIX_SPAWN_DUP2, telling, TOLD))
        # at their defaults too: SIGPIPE and SIGXFSZ, which Python ignores
        defaults = [stop for stop in RUN_STOPS if stop not in stops.ignored]
        stops.suspending(True)
        try:
            self.job = spawned_alone(TIED + [str(os.getpid())] + command, actions,
                                     defaults + [signal.SIGPIPE, signal.SIGXFSZ])
        except OSError:
            stops.suspending(False)
            raise
        finally:
            os.close(telling)
            if saying is not None:
                os.close(saying)

    def stop(self, signum):
        """Passes the stop `signum` on to the job (SIGHUP as SIGTERM: hydra does not catch it, so
        that it would kill the job's processes outright), then again as SIGTERM while the job runs:
        mpiexec loses a stop in its first instants, and a second SIGINT would kill the processes
        outright. Each goes to the job's processes too (hydra starts each in a session of its own),
        also to those that start later, which end with their lines and statuses, told to mpiexec:
        hydra's loss never lets a run complete past a stop. The first decides where the run's
        output stays: in the log where the run has written, else nowhere."""
        passed = signum
        if signum == signal.SIGHUP or self.stopped is not None:
            passed = signal.SIGTERM
        if self.stopped is None:
            self.stopped = signum
            if not self.placed and self.written():
                self.place()
        self.passed, self.passing, self.reached = time.monotonic(), passed, set()
        with contextlib.suppress(OSError):                # (ended, not reaped yet)
            os.kill(self.job, passed)
        self.reach()

    def reach(self):
        """The stop passed on to the job's processes that have not had it yet."""
        for process in below(self.job):
            if process not in self.reached:
                self.reached.add(process)
                with contextlib.suppress(OSError):        # (ended meanwhile)
                    os.kill(process, self.passing)

    def written(self):
        """Whether the run has written into its file."""
        return os.fstat(self.fd).st_size > 0

    def place(self):
        """The run's file put in the log's place."""
        if self.path != self.log:
            os.replace(self.path, self.log)
        self.placed = True

    def waited(self, stops):
        """The job's status once it has ended (128 + the signal's number where one ended it, as a
        shell says it), the run's file in the log's place once the run wrote into it; `ended_as`,
        the program that the job's process ran as it ended, and `ran`. Each stop that comes
        meanwhile (`stops`, Stops) is passed on, also one that comes as the job ends; a Ctrl-Z
        stops the job with the step (suspended). What the job writes on its standard error is
        taken as it comes (heard)."""
        stops.wait(0)                           # (one that came as it was started)
        while True:
            while stops.came:
                self.stop(signal.Signals(stops.came.pop(0)))
            if stops.suspended:
                stops.suspended = 0
                self.suspended(stops)
                continue
            # ended: its program read before it is reaped (a process ended keeps its name)
            if os.waitid(os.P_PID, self.job, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                with contextlib.suppress(OSError), open("/proc/%d/comm" % self.job) as comm:
                    self.ended_as = comm.read().strip()
                status = os.waitpid(self.job, 0)[1]
                break
            if self.stopped is not None:
                if time.monotonic() >= self.passed + AGAIN:
                    self.stop(signal.SIGTERM)
                else:
                    self.reach()
            elif not self.placed and self.written():
                self.place()
            stops.wait(self.looked(), *self.awaited())
            self.heard()
        stops.suspending(False)
        self.heard(ended=True)
        self.passed_on(ended=True)
        if not self.placed and self.stopped is None and self.written():
            self.place()
        elif not self.placed:                   # stopped before it wrote, or it wrote nothing
            self.dropped()
        told = False
        with contextlib.suppress(OSError):      # (BlockingIOError: nothing told)
            told = os.read(self.told, 1) == b"."
        os.close(self.told)
        # told, then ended as sh: a stop came before its exec; where the name cannot be read, the
        # byte alone tells
        self.ran = told and self.ended_as != "sh"
        status = os.waitstatus_to_exitcode(status)
        return status if status >= 0 else 128 - status

    def suspended(self, stops):
        """A Ctrl-Z (to the step, the terminal's foreground: the job, in a group of its own,
        ignores SIGTSTP): the job's processes are stopped (SIGSTOP), mpiexec first, then hydra's
        proxies and the processes they started, until none is new, then the step, as a Ctrl-Z
        stops a program (Stops.halted); once it is continued (fg, bg), so is the job. A keeper
        tied to the step (the end of a pipe that only the step can write into: KEEPER), there
        before the first process is stopped and told of each before it is, kills those it was
        told of should the step be killed outright, which the job, stopped, cannot see. A stop
        (`stops`) or a SIGCONT that came since the Ctrl-Z continues the job at once: the step does
        not stop to wait for a continue that has come already, nor hold a stop meanwhile."""
        ends, going = os.pipe()
        try:
            keeper = spawned_alone(["sh", "-c", KEEPER],
                                   [(os.POSIX_SPAWN_DUP2, ends, 0)]
                                   + [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0)
                                      for fd in (1, 2)], ())
        except OSError:
            keeper = None                             # (then only the job's own tie ends it)
        finally:
            os.close(ends)
        piped = signal.signal(signal.SIGPIPE, signal.SIG_IGN)      # no keeper, or one gone
        held, fresh = [], [self.job]
        while fresh:
            # all told before any is stopped: a proxy stopped, its processes running on are the
            # keeper's to kill too
            with contextlib.suppress(OSError):
                os.write(going, b"".join(b"%d\n" % process for process in fresh))
            for process in fresh:
                with contextlib.suppress(OSError):    # (ended meanwhile)
                    os.kill(process, signal.SIGSTOP)
            held += fresh
            fresh = [process for process in below(self.job, every=True) if process not in held]
        stops.halted()
        for process in held:
            with contextlib.suppress(OSError):
                os.kill(process, signal.SIGCONT)
        with contextlib.suppress(OSError):
            os.write(going, b"go\n")
        os.close(going)
        signal.signal(signal.SIGPIPE, piped)
        if keeper is not None:
            os.waitpid(keeper, 0)

    def heard(self, ended=False):
        """Takes what the job wrote on its standard error (`hearing`, a pipe) into `said`, a file
        of the step's own (unnamed_file, made as the job starts, or else as its first bytes come),
        shown with the step's own lines (said_shown): the job neither waits on that file nor sees
        a write fail there. Where it cannot be made or cannot take them (`unkept`: its folder and
        why), what it holds and all that comes after go on the step's own standard error
        (passed_on), the job's next bytes taken once those are written, as the job would have
        written them there itself. Once the job has `ended`, what the pipe holds is taken, to its
        end where no process of the job holds it any more: one that outlived the job is not
        waited for."""
        taken = 0                   # (a BLOCK a call: a process that writes on never holds it)
        while self.hearing is not None and taken < BLOCK and (
                ended or self.unkept is None or not self.unshown()):
            try:
                got = os.read(self.hearing, BLOCK)
            except BlockingIOError:
                break
            if not got:
                os.close(self.hearing)
                self.hearing = None
                break
            taken += len(got)
            if self.unkept is None:
                try:
                    if self.said is None:
                        self.said, self.kept_in = unnamed_file()
                    while got:
                        written = os.write(self.said, got)
                        self.kept, got = self.kept + written, got[written:]
                except OSError as error:           # (unnamed_file's names its folder)
                    self.unkept = f"{error.filename or self.kept_in}: {error.strerror or error}"
            self.coming += got
        if not ended:
            self.passed_on()

    def awaited(self):
        """What the job's standard error is waited on with as the job runs (Stops.wait's reading,
        writing): its pipe, but while the step's own standard error has yet to take what came
        before (passed_on)."""
        if self.unkept is not None and self.unshown():
            return [], [2]
        return [self.hearing] if self.hearing is not None else [], []

    def unshown(self):
        """How many bytes of what the job wrote on its standard error are not shown yet."""
        return self.kept - self.shown + len(self.coming)

    def passed_on(self, ended=False):
        """Writes what came on the job's standard error that cannot be kept (`unkept`) on the
        step's own, as that takes it without waiting while the job runs; once it has `ended`,
        where no stop came, all of it, its last line ended, until a stop comes; else (said_shown
        shows the rest) only its last line ended, at once. A reader gone ends neither the step
        nor the job with it (SIGPIPE): what cannot be written is dropped, as the step's own lines
        are (run_step.Unfailing)."""
        if self.unkept is None or not (ended or self.unshown()):
            return
        piped = signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        try:
            if not ended:
                while self.unshown() and select.select([], [2], [], 0)[1]:
                    self.show_piece()
            else:
                if self.stops.first is None:
                    self.shown_until()
                self.line_ended()       # (where a stop cut it short: the step's lines follow)
        except OSError:
            self.shown, self.coming = self.kept, bytearray()
        finally:
            signal.signal(signal.SIGPIPE, piped)

    def shown_until(self):
        """Writes what the job wrote on its standard error and is not shown yet on the step's own,
        a piece at a time as that takes it, its last line ended, until a stop comes (none from
        one that came before)."""
        while self.stops.first is None and (self.unshown() or self.tail != b"\n"):
            woken, writable, _ = select.select([self.stops.woken], [2], [])
            if woken:
                self.stops.wait(0)
            elif self.unshown():
                self.show_piece()
            else:
                os.write(2, b"\n")
                self.tail = b"\n"

    def piece(self):
        """The next bytes not shown yet, a piece (PIPE_BUF) at most: of `said` from `shown` on,
        then of `coming`."""
        if self.shown < self.kept:
            return os.pread(self.said, select.PIPE_BUF, self.shown)
        return bytes(self.coming[:select.PIPE_BUF])

    def passed_over(self, count):
        """The next `count` bytes not shown yet taken as shown."""
        kept = min(count, self.kept - self.shown)
        self.shown += kept
        del self.coming[:count - kept]

    def show_piece(self):
        """Writes the next piece of what is not shown yet on the step's own standard error: one
        that a pipe or a terminal that can be written takes at once (PIPE_BUF), so that no write
        waits past a stop."""
        piece = self.piece()
        written = os.write(2, piece)
        self.passed_over(written)
        self.tail = piece[written - 1:written]

    def said_shown(self, after=0):
        """Writes what the job wrote on its standard error and is not shown yet (heard: what is
        kept, and what a process of the job that outlived it wrote since) on the step's own: all
        of it as that takes it, the stops let through meanwhile, which the step holds once its
        status is settled, until a stop comes; once one has come, before or as it is shown, only
        as much as that takes at once (cut), room kept for the `after` bytes of the step's own
        lines that follow there. What cannot be written there is dropped (a reader gone, a closed
        terminal), the status as it was."""
        self.heard(ended=True)
        if self.stops.first is None and self.unshown():
            held = signal.pthread_sigmask(signal.SIG_UNBLOCK, RUN_STOPS)
            try:
                with contextlib.suppress(OSError):
                    self.shown_until()
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, held)
        if self.stops.first is not None and self.unshown():
            with contextlib.suppress(OSError):
                self.cut(after)

    def cut(self, after):
        """Once a stop has come, what is not shown yet, as much as the step's standard error
        takes at once (room), room kept for the `after` bytes that follow there, so that neither
        waits for a reader: a line that says how many bytes of it are not shown, then the last
        of them, from a line's start (the job's lines of the stop come last); all of it where
        that is a file."""
        fits = room(2)
        if fits is None:
            while self.unshown():
                self.show_piece()
        else:
            last, unshown = max(0, min(self.unshown(), fits - after - NOTED)), self.unshown()
            if last < unshown:
                self.passed_over(unshown - last - 1)
                at = self.piece().find(b"\n")        # (from the byte before the last ones)
                self.passed_over(at + 1 if 0 <= at < last else 1)
                last = self.unshown()
                name = signal.Signals(self.stops.first).name
                note = b"\n" * (self.tail != b"\n") + (
                    f"{unshown - last} bytes of what the job wrote on its standard error not "
                    f"shown: a stop ({name}) came" + f"; its last {last} follow" * bool(last)
                    + "\n").encode()
                if offered(2, note):
                    return
                self.tail = b"\n"
            while self.unshown() and select.select([], [2], [], 0)[1]:
                self.show_piece()
        self.line_ended()

    def line_ended(self):
        """Ends the last line shown of what the job wrote, where it has no end of its own, so that
        the step's next line is not glued to it, where that takes it at once."""
        if self.tail != b"\n" and not offered(2, b"\n"):
            self.tail = b"\n"

    def unwritten(self, status):
        """What is said of a run that ended with `status` having written nothing (its log as it
        was: an empty file never replaces a log); mpiexec's status only where mpiexec ran."""
        if self.ran:
            return (f"the run did not complete (mpiexec's status {status}; it wrote nothing): "
                    f"{self.log} is as it was")
        how = f"ended with status {status}"
        with contextlib.suppress(ValueError):     # (an exit status past the signals' numbers)
            how = f"was ended by {signal.Signals(status - 128).name}" if status > 128 else how
        where = f"read {self.log}" if self.placed else f"{self.log} is as it was"
        return f"the run did not start: the process that was to start mpiexec {how}: {where}"

    def replaced(self, ended=False):
        """What is said where the log's name is no longer the run's file (another program put
        another file or a link in its place, or removed it, as the run ran; once it had `ended`,
        as another run ran); None where it is."""
        then = ("after its run: what it says is not read" if ended else
                "as the run ran: the run is not recorded")
        try:
            ours = os.path.samestat(os.lstat(self.log), os.fstat(self.fd))
        except FileNotFoundError:
            return f"{self.log} was removed by another program {then}"
        except OSError:
            ours = False
        return None if ours else f"{self.log} was replaced by another program {then}"

    def add(self, line):
        """Adds `line` (a record, or why there is none) at the end of the run's log in one write,
        through the step's own descriptor, never through a name that another program may have
        pointed elsewhere: only where the log is still the run's file (replaced); else says why
        (None where it was added, and the log is still that file)."""
        why = self.replaced()
        if why:
            return why
        data = (line + "\n").encode("utf-8", "surrogateescape")
        try:
            os.lseek(self.fd, 0, os.SEEK_END)
            while data:
                data = data[os.write(self.fd, data):]
        except OSError as error:
            return (f"{self.log}: {error.strerror or error}: the run's record was not written, so "
                    f"the read-backs cannot tie its results to it")
        return self.replaced()                   # (replaced as it was written: not the log's)

    def looked(self):
        """How long the job is waited for before the run's file or a stop passed on is looked at
        again (None: until it ends, or a stop comes)."""
        if self.stopped is not None:
            return max(0.0, min(REACHED, self.passed + AGAIN - time.monotonic()))
        return None if self.placed else LOOKED

    def dropped(self):
        """Removes the run's file, where nothing ran into it."""
        with contextlib.suppress(OSError):
            os.remove(self.path)


def spawned_alone(command, actions, defaults):
    """Starts `command` (found on PATH) with the file `actions` in a process group of its own, no
    signal blocked, the signals `defaults` at their defaults; its process id.

    A Ctrl-Z (SIGTSTP to the script's group) that comes while the spawned process is still in
    that group reaches it with every signal held, to be delivered once it is in its own group: it
    would stop there before its exec, where no `fg` continues it, the step waiting inside the spawn
    for that exec. So the command ignores SIGTSTP (in a group of its own, never the terminal's
    foreground, it is never meant to take one), the spawned process drops such a one as it lets
    its signals go, and the step, which holds its own meanwhile, takes it once the spawn is done,
    unless a SIGCONT (fg) came after it, which drops it as it comes."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTSTP])
    came = signal.SIGTSTP in signal.sigpending()       # (ignored, it would be dropped: taken again)
    suspend = signal.signal(signal.SIGTSTP, signal.SIG_IGN)
    if came:                                    # (held, it stays pending, ignored or not)
        signal.raise_signal(signal.SIGTSTP)
    try:
        return os.posix_spawnp(command[0], command, os.environ, file_actions=actions, setpgroup=0,
                               setsigmask=(), setsigdef=defaults)
    finally:
        signal.signal(signal.SIGTSTP, suspend)
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def room(fd):
    """How many bytes the descriptor `fd` takes at once, without waiting for a reader: a pipe, as
    many as its free pages hold, two pages fewer (one partly filled may take no piece); a terminal
    or a socket that can be written, a piece (PIPE_BUF); a file, any (None)."""
    mode = os.fstat(fd).st_mode
    if stat.S_ISFIFO(mode):
        queued = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, bytes(4)))[0]
        return max(0, (fcntl.fcntl(fd, F_GETPIPE_SZ) - queued) // PAGE - 2) * PAGE
    if stat.S_ISREG(mode) or stat.S_ISCHR(mode) and not os.isatty(fd):
        return None
    return select.PIPE_BUF if select.select([], [fd], [], 0)[1] else 0


def offered(fd, data):
    """Writes of `data` on the descriptor `fd` what it takes at once, a piece (PIPE_BUF) at a time
    while it can be written, so that no write waits for a reader; what was not written."""
    while data and select.select([], [fd], [], 0)[1]:
        data = data[os.write(fd, data[:select.PIPE_BUF]):]
    return data


def unnamed_file():
    """A file of the step's own, with no name, in a folder for temporary files (TMPDIR, /tmp,
    /var/tmp), and that folder; where none can be made, the first folder's OSError."""
    refused = None
    for folder in filter(None, (os.environ.get("TMPDIR"), "/tmp", "/var/tmp")):
        try:
            return os.open(folder, os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0o600), folder
        except OSError as error:
            refused = refused or error
    raise refused


def below(pid, every=False):
    """The processes that `pid` has started, and theirs, that still run, but hydra's proxies (a
    stop that ended one would kill its processes outright), unless `every`."""
    found, looked = [], [pid]
    while looked:
        parent = looked.pop()
        try:
            with open("/proc/%d/task/%d/children" % (parent, parent)) as file:
                started = [int(child) for child in file.read().split()]
        except OSError:
            continue
        for child in started:
            looked.append(child)
            with contextlib.suppress(OSError), open("/proc/%d/comm" % child) as comm:
                if every or comm.read().strip() != PROXY:
                    found.append(child)
    return found


def log_read(log):
    """What a run's `log` holds, read a block at a time: the processes that printed their last line,
    started, and its lines tell, a NUL byte in it, its end (b"\n": empty); None: no log read."""
    done, started, told, nul, tail = 0, 0, 0, False, b"\n"
    with contextlib.suppress(OSError), open_regular(log) as file:
        for block in iter(lambda: file.read(BLOCK), b""):
            text = tail + block                 # counted in the text that the tail begins
            done += text.count(DONE) - tail.count(DONE)
            started += text.count(STARTED) - tail.count(STARTED)
            told = told or int((PROCESSES.search(text) or [0, 0])[1])
            nul, tail = nul or b"\0" in block, text[-LOG_LINE:]
        return done, started, told, nul, tail
    return None


def not_done(log, processes, status):
    """Why the run of `processes` processes logged in `log` is not done: another program wrote into
    it (NUL bytes, more processes' lines than the run's), or a process did not print its last."""
    done, started, _, nul, _ = log_read(log) or (0, 0, 0, False, b"")
    if nul or max(done, started) > processes:
        return f"{log}: another program wrote into it as the run ran: {NOT_RECORDED}"
    return None if done >= processes else (
        f"the run did not complete (mpiexec's status {status}; {done} of {processes} processes "
        f"printed \"nuvexec Terminated Successfully\"): read {log}")


class Refused(Exception):
    """A run that is not recorded; its first argument says why."""


def refusal(run, why):
    """What the step says of a run (Run) not recorded, for the reason `why`, also written as its
    log's last line (where it can be), which the read-backs then say."""
    run.add(REFUSED + why)
    return f"{why}: {NOT_RECORDED}"


def made(log, report, data, given):
    """The record of the run given `given` (taken's) that wrote `report` and `log`, as the log's
    line; else Refused, saying why."""
    if digest(data + ".ids")[0] != given["ids"]:
        raise Refused(f"{data}.ids changed while the run ran (the calls converted again)")
    found = digest(data)[0]
    if given["data"] and found != given["data"]:
        raise Refused(f"{data} is not the data that {data}.ids was written with (converted again, "
                      f"or put in its place)")
    files = [(name, *digest(name)) for name in [report] + given["results"]]
    if files[0][2] and files[0][2].st_mtime_ns > os.stat(log).st_mtime_ns:
        raise Refused(f"{report} was written again after the run ended (by another run?)")
    for (name, _, st), before in zip(files, given["before"]):
        if st is None:
            raise Refused(f"{name}: not there as the run ended")
        if not written_by(st, before, given["start"]):
            raise Refused(f"{name} was not written by the run (it is older than the run's start)")
        if st.st_mtime_ns > files[0][2].st_mtime_ns:
            raise Refused(f"{name} was written again after the run's report (by another run?)")
        if st.st_ctime_ns > files[0][2].st_ctime_ns:       # the run renames its report last
            raise Refused(f"{name} was put in place or changed after the run's report (by another "
                          f"run?)")
    return HEAD + json.dumps(dict(report=files[0][1], data=found, ids=given["ids"],
                                  output=given["output"],
                                  results=[[name, *sums] for name, sums, _ in files[1:]]))


def written_by(st, before, start):
    """Whether the file of stat `st` was written by the run that started at `start`: not older,
    nor the very file that was there at the start (`before`, as_it_is's): where file times are
    whole seconds (or 2 s), an older one can have the start's time."""
    return st.st_mtime_ns >= start and [st.st_dev, st.st_ino, st.st_ctime_ns] != before


def report_written(report, given):
    """Whether the run given `given` wrote its `report`, which it puts in place last, once its
    results are: its files are then complete and in place."""
    try:
        st = os.stat(report)
    except OSError:
        return False
    return stat.S_ISREG(st.st_mode) and written_by(st, given["before"][0], given["start"])


def record_of(log_text, report_bytes):
    """The record at the end of a log's text where it is the record of the report's bytes; else
    None. Each file's entry: its [size, SHA-256] (a result file's with its name first)."""
    found = RECORD.fullmatch(log_text.rstrip("\n").rpartition("\n")[2])
    try:
        found = json.loads(found.group(1))
        found.update({role: found[role][-2:] for role in ("report", "data", "ids")})
        names = [found["output"]] + [name for name, _, _ in found["results"]]
        if not all(isinstance(name, str) for name in names):
            return None
    except (AttributeError, ValueError, KeyError, TypeError):
        return None
    mine = [len(report_bytes), hashlib.sha256(report_bytes).hexdigest()]
    return found if found["report"] == mine else None
