"""A run recipe's start and run, each moment made on its real process (a call of it held at its
entry, by the kernel, until the test has sent its stop and lets it go; strace follows the processes;
skipped, with the reason, where either cannot be had here): a stop (a terminal's Ctrl-C to its
process group, or a signal to the script alone) before its run ends it with 128 + the signal and one
line, nothing run, an earlier run's log and record left as they were (as bash hands over to the
run's step, before the stops are held, as the signal ends any program: without a line); one as
mpiexec starts or the job runs ends the job, passed on to it until it has ended, and is said truly:
the log and the earlier record as they were where the run had written nothing, else the run's log
without a record, or, where every process had ended its part, that it came as the run ended; one as
the record is made or the logs are read, said. A Ctrl-Z as the job is spawned stops no job out of
the reach of `fg`: the Ctrl-C after it ends the script. A script ended outright (SIGKILL to its
group, to it alone, or by timeout) ends its job within seconds, and what it leaves a next run tells
and runs over. A stop reaches the job's processes at once, also on a busy machine. A folder that
another program holds (flock) is waited for, saying so once the wait lasts, and given up after the
script's bound, saying so too, or left at a stop; a run by hand into a recipe's log while its run
runs is said, and the run not recorded.

    recipes_starts.py README.md NUVEXEC_DIR stops|ends
"""
import contextlib
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (FOLDER_WAITS, SLOW, end_tree, finished, folder_wait,  # noqa: E402
                         left_running, main, params_written, prepared, processes_of, recipe,
                         recipe_xml, run_limited, running, WAIT_LIMIT)

SUCCESS = "Log;|0;|nuvexec Terminated Successfully;|LogEnd"
NOTHING_RUN = "stopped by {name}: nothing run\n"
NOT_STARTED = "exit status {n}\nstopped by {name}: the run was not started\n"
COMPLETE = ("exit status {n}\nstopped by {name} as the run ended: its results are complete but "
            "not recorded: run {script} again to have them read back\n")
FIRST_COMPLETE = ("exit status {n}\nstopped by {name} as the run ended: its results are complete "
                  "but not recorded, and the second run (cga_fixed.xml) did not run: run {script} "
                  "again\n")                  # cga_fixed.sh's first run
LOGS_NOT_READ = ("exit status {n}\nstopped by {name}: what the logs say was not all read: read "
                 "dif.log\n")
SILENT = ""                    # ended as the signal ends any program
# A DIF run of seconds (about ten here): thousands of passes, each spreading little.
SLOW_DIF = [(">0.0001<", ">1e-300<"), ("<MaxNumIterations>100<", "<MaxNumIterations>3000<"),
            ("<SpreadCoefficient>0.5<", "<SpreadCoefficient>0.999<")]
LEVELS_STOPPED = "cga_levels.py: stopped by {name}; the levels were not all run\n"
# Each script's parameter file, the report of its first run and its first log.
FILES = {"dif_run.sh": ("dif.xml", "dif_report.xml", "dif.log"),
         "cga_run.sh": ("cga.xml", "cga_report.xml", "cga.log"),
         "cga_fixed.sh": ("cga.xml", "kernel_report.xml", "kernel.log"),
         "cga_levels.py": ("cga.xml", "level0.95_report.xml", "level0.95.log")}
# The read-backs of the earlier runs (cga_fixed.sh removes its earlier results as it starts).
READS = {"dif_run.sh": ("dif_read.py",), "cga_run.sh": ("cga_read.py",), "cga_fixed.sh": None,
         "cga_levels.py": ("cga_read.py", "level0.95")}


def strace_refused(env):
    """Why strace cannot follow a recipe's processes here (none, or ptrace refused); else None."""
    if not shutil.which("strace", path=env["PATH"]):
        return "no strace to follow a recipe's processes"
    status, out = run_limited(["strace", "-f", "-qq", "-o", os.devnull, "true"], ".", env)
    return status and "strace cannot trace here (%s)" % out.strip().split("\n")[-1]


# This machine's audit architecture and its numbers of the calls that a hold holds (and of seccomp
# itself), as the kernel's filters see them.
CALL_NUMBERS = {
    "x86_64": (0xC000003E, {"seccomp": 317, "execve": 59, "openat": 257, "fchmod": 91,
                            "rename": 82, "renameat": 264, "renameat2": 316, "setpgid": 109,
                            "rt_sigaction": 13, "kill": 62, "rt_sigprocmask": 14,
                            "prctl": 157, "write": 1}),
    "aarch64": (0xC00000B7, {"seccomp": 277, "execve": 221, "openat": 56, "fchmod": 52,
                             "renameat": 38, "renameat2": 276, "setpgid": 154,
                             "rt_sigaction": 134, "kill": 129, "rt_sigprocmask": 135,
                             "prctl": 167, "write": 64}),
}
# Run in the recipe's place (by strace, whose trace then begins with it): a seccomp filter that has
# each call of the numbers given, in this process and in every process that it starts, wait at its
# entry for the test's answer, the call's notification sent to the test (the filter's descriptor
# goes through the socket on descriptor FD); then it executes the recipe in its own process. A
# call given as NUMBER:K=V waits only where the low 32 bits of its argument K are V. A call that
# the test has received waits killable: a signal that comes meanwhile stays pending, as in a
# tracer's stop, until the call has run; before, a signal that a handler takes ends the call with
# EINTR, which kill and sigprocmask never return otherwise.
HOLDER = r"""import ctypes, errno, os, socket, struct, sys
fd, arch, seccomp = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
calls, command = [call.split(":") for call in sys.argv[4].split(",")], sys.argv[5:]
n = len(calls)
lines = [(0x20, 0, 0, 4), (0x15, 0, 4 * n, arch)]                        # the arch
for k, (number, *given) in enumerate(calls):   # the number, then the argument given, if any
    at, value = [int(x) for x in given[0].split("=")] if given else (None, int(number))
    lines += [(0x20, 0, 0, 0), (0x15, 0, 2, int(number)),
              (0x20, 0, 0, 16 + 8 * at if given else 0), (0x15, 4 * (n - k) - 3, 0, value)]
lines += [(0x06, 0, 0, 0x7fff0000), (0x06, 0, 0, 0x7fc00000)]           # allowed; notified
code = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *line) for line in lines))
class Program(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]
program = Program(len(lines), ctypes.addressof(code))
libc = ctypes.CDLL(None, use_errno=True)
def install():    # SECCOMP_SET_MODE_FILTER, a listener its own, waiting killable once received
    return libc.syscall(ctypes.c_long(seccomp), ctypes.c_long(1), ctypes.c_long(8 | 32),
                        ctypes.byref(program))
listener = install()
if listener < 0 and ctypes.get_errno() == errno.EACCES:    # without CAP_SYS_ADMIN: it asks
    libc.prctl(38, 1, 0, 0, 0)                              # no new privileges (as strace does)
    listener = install()
if listener < 0:
    error = ctypes.get_errno()
    sys.exit("seccomp: " + os.strerror(error) + (error == errno.EINVAL) * (
        " (a killable wait for its notifications: Linux 5.19 or later)"))
told = socket.socket(fileno=fd)
socket.send_fds(told, [b"held"], [listener])
told.close()
os.close(listener)
os.execvp(command[0], command)
"""
RECEIVE, ANSWER, VALID = 0xC0502100, 0xC0182101, 0x40082102    # SECCOMP_IOCTL_NOTIF_*
CONTINUE = 1                   # SECCOMP_USER_NOTIF_FLAG_CONTINUE: the call runs as it would have


def holder_started(command, calls, folder, env, before=(), job=False):
    """command started in folder in HOLDER's place (with `before`, strace's command, before it), in
    a session of its own (`job`: in a process group of its own in the test's session, as a shell
    starts a job, where a Ctrl-Z at its default stops a process: the kernel drops it in a group
    that no parent outside it ties to its session), the calls `calls` (names) held: (the process,
    its Hold). A call is given by its name, or as (its name, K, V): held only where its argument
    K is V."""
    arch, numbers = CALL_NUMBERS[os.uname().machine]
    ours, theirs = socket.socketpair()
    held = ",".join(str(numbers[call_name(call)]) + ("" if isinstance(call, str) else
                                                     ":%d=%d" % call[1:])
                    for call in calls if call_name(call) in numbers)
    p = subprocess.Popen(list(before) + [sys.executable, "-S", "-c", HOLDER, str(theirs.fileno()),
                                         str(arch), str(numbers["seccomp"]), held] + command,
                         cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         start_new_session=not job, preexec_fn=os.setpgrp if job else None,
                         pass_fds=[theirs.fileno()])
    theirs.close()
    return p, Hold(p, ours, calls)


def call_name(call):
    """The name of a call given to holder_started."""
    return call if isinstance(call, str) else call[0]


class Held:
    """A call that a hold received: its notification's id, its process, the call's name and its
    arguments."""

    def __init__(self, notification, names):
        self.id, self.pid, _, number, _, _, *self.args = struct.unpack("=QIIiIQ6Q", notification)
        self.call = names.get(number)


class Hold:
    """The holds of the processes of p, started in HOLDER's place: each call of `calls` waits at
    its entry until the test answers it; `held`, the one that the test keeps (kept), waits until
    `let_go`, killable (a stop sent meanwhile stays pending); every other goes on at once. Where
    none can be held, `refused` says why (the holder's words, its status)."""

    def __init__(self, p, told, calls):
        self.p, self.held, self.fd, self.refused = p, None, None, None
        self.names = {number: name for name, number in CALL_NUMBERS[os.uname().machine][1].items()
                      if name in map(call_name, calls)}
        if select.select([told], [], [], WAIT_LIMIT)[0]:
            self.fd = (socket.recv_fds(told, 16, 1)[1] or [None])[0]
        told.close()
        if self.fd is None:                     # (the holder said why, and ended)
            end_tree(p.pid)
            self.refused = "status %s: %s" % (p.wait(), p.stdout.read().decode(
                errors="replace").strip()[-300:])
            return
        self.poll = select.poll()
        self.poll.register(self.fd, select.POLLIN)

    def __enter__(self):
        return self

    def __exit__(self, *failed):
        if self.p.poll() is None:             # (a failure: the held process too, SIGKILL ends it)
            end_tree(self.p.pid)
        if self.fd is not None:
            os.close(self.fd)

    def received(self, limit):
        """The next call that waits (Held), within `limit` (time.monotonic()); None once no process
        that the hold reaches is left, or past the limit."""
        while True:
            events = self.poll.poll(max(0, limit - time.monotonic()) * 1000)
            if not [event for fd, event in events if fd == self.fd and event & select.POLLIN]:
                return None
            notification = bytearray(80)
            try:
                fcntl.ioctl(self.fd, RECEIVE, notification)
            except OSError:                  # ended, or its call given up, as it was sent
                continue
            return Held(notification, self.names)

    def answer(self, held):
        """Lets `held` go on: its call runs as it would have."""
        with contextlib.suppress(OSError):    # (ended meanwhile: SIGKILL)
            fcntl.ioctl(self.fd, ANSWER, bytearray(struct.pack("=QqiI", held.id, 0, 0, CONTINUE)))

    def still(self, held=None):
        """Whether the kernel still holds the call `held` (by default the one kept) unanswered: its
        process waits in it, the call not run."""
        try:
            fcntl.ioctl(self.fd, VALID, struct.pack("=Q", (held or self.held).id))
        except OSError:
            return False
        return True

    def text(self, held, k):
        """The text (bytes) at the address that `held` has as its argument k, read in its process
        as the call waits; None where it cannot be read, or the call waits no more."""
        try:
            memory = os.open("/proc/%d/mem" % held.pid, os.O_RDONLY)
        except OSError:
            return None
        text, at = b"", held.args[k]
        try:
            while b"\0" not in text and len(text) < 4096:
                text += os.pread(memory, 4096 - (at + len(text)) % 4096, at + len(text))
        except OSError:
            return None
        finally:
            os.close(memory)
        return text.split(b"\0")[0] if self.still(held) else None

    def kept(self, picks, what):
        """Lets each call of p's processes go on as it comes, until one of which `picks` (given the
        Held and this hold) is true: that one is kept, held (`held`); else the test stops, saying
        that `what` did not come."""
        limit = time.monotonic() + WAIT_LIMIT
        while True:
            held = self.received(limit)
            if held is None:
                end_tree(self.p.pid)
                sys.exit("%s did not come (status %s):\n%s" % (
                    what, self.p.poll(), self.p.stdout.read().decode(errors="replace")[-2000:]))
            if picks(held, self):
                self.held = held
                return held
            self.answer(held)

    def let_go(self):
        """Lets the call kept go on."""
        self.answer(self.held)

    def until(self, condition, what):
        """Lets each call of p's processes go on as it comes until `condition()` holds, looked at
        every 10 ms; else (p ended, or past WAIT_LIMIT seconds) the test stops, saying that `what`
        did not come."""
        limit = time.monotonic() + WAIT_LIMIT
        while not condition():
            if self.p.poll() is not None or time.monotonic() > limit:
                end_tree(self.p.pid)
                sys.exit("%s did not come (status %s):\n%s" % (
                    what, self.p.poll(), self.p.stdout.read().decode(errors="replace")[-2000:]))
            held = self.received(min(limit, time.monotonic() + 0.01))
            if held is not None:
                self.answer(held)

    def finished(self, what):
        """What p printed, once it has ended (within WAIT_LIMIT seconds), each call let go as it
        comes; else its processes are ended and the test stops, saying that `what` did not end."""
        out, limit, pipe = b"", time.monotonic() + WAIT_LIMIT, self.p.stdout.fileno()
        self.poll.register(pipe, select.POLLIN)
        while pipe is not None:
            events = self.poll.poll(max(0, limit - time.monotonic()) * 1000)
            if not events:
                end_tree(self.p.pid)
                sys.exit("%s did not end" % what)
            for fd, event in events:
                if fd == pipe:
                    chunk = os.read(pipe, 65536)
                    out += chunk
                    if not chunk:
                        self.poll.unregister(pipe)
                        pipe = None
                elif event & select.POLLIN:
                    held = self.received(0)
                    if held is not None:
                        self.answer(held)
                else:                        # no process left that it reaches
                    self.poll.unregister(self.fd)
        try:
            self.p.wait(max(0, limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            end_tree(self.p.pid)
            sys.exit("%s did not end" % what)
        return out.decode(errors="replace")


def hold_refused(env):
    """Why no call of a recipe's processes can be held here until the test lets it go (a machine
    whose call numbers the test does not know; seccomp's notifications refused, or a kernel whose
    wait for them cannot be killable only: before Linux 5.19); else None. Tried on `true`."""
    if os.uname().machine not in CALL_NUMBERS:
        return "no table of this machine's call numbers (%s)" % os.uname().machine
    p, hold = holder_started(["true"], ["execve"], ".", env)
    with hold:
        if hold.refused:
            return "no call can be held here (%s)" % hold.refused
        held = hold.kept(lambda held, hold: True, "true, held as it is executed")
        program = hold.text(held, 0)            # (one of PATH's folders, then true's name)
        hold.let_go()
        out = hold.finished("true, held as it was executed")
    if program is None or not program.endswith(b"/true"):
        return ("the test cannot read what a held call is given (/proc/PID/mem of its process: "
                "%s)" % program)
    return p.returncode and "true, held as it was executed, ended with status %d: %s" % (
        p.returncode, out.strip()[-300:])


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def the_recipe(p):
    """The recipe's process that strace (p) started."""
    return [q for q in processes_of(p.pid) if q != p.pid and parent_of(q) == p.pid][0]


def held_call(moment, script, folder, env):
    """Which call holds the recipe at `moment`: (the calls, by name; whether a call received is it,
    given the Held and the Hold). Each is the first such: the recipe's own process's (bash, env,
    then Python, strace's child), or, as the job is spawned and executes mpiexec, its job's."""
    params, report, log = FILES[script]

    def own(held, hold):
        with contextlib.suppress(OSError):
            return parent_of(held.pid) == hold.p.pid
        return False

    def named(held, hold, k, *names):
        return hold.text(held, k) in [os.fsencode(name) for name in names]

    program = {"env": "/usr/bin/env", "interpreter": shutil.which("python3", path=env["PATH"]),
               "forked": shutil.which("mpiexec", path=env["PATH"])}.get(moment)
    opened = {"names": params, "params": "cga_kernel.xml", "second": "fixed.log",
              "record": report}.get(moment)
    if program:                                  # as bash, env or the job's process executes it
        return ["execve"], lambda held, hold: ((moment == "forked" or own(held, hold))
                                               and named(held, hold, 0, program))
    if opened:
        return ["openat"], lambda held, hold: own(held, hold) and named(held, hold, 1, opened)
    if moment == "logs":                # an open of its log once the run's record ends it
        earlier = as_it_is(os.path.join(folder, log))

        def logs(held, hold):
            now = as_it_is(os.path.join(folder, log))
            return (own(held, hold) and named(held, hold, 1, log) and now not in (None, earlier)
                    and re.search(rb"\nnuvexec run record \d+: [^\n]*\n\Z", now[1]) is not None)
        return ["openat"], logs
    if moment == "placed":     # the run's output taking the log's place: its new log renamed
        def placed(held, hold):
            old, new = (0, 1) if held.call == "rename" else (1, 3)
            return (own(held, hold) and named(held, hold, new, log) and re.fullmatch(
                rb"%s\.writing-\w+\.tmp" % re.escape(os.fsencode(log)),
                hold.text(held, old) or b"") is not None)
        return ["rename", "renameat", "renameat2"], placed
    if moment == "go":         # the run's new log made beside the earlier one: its mode set
        return ["fchmod"], own
    # "spawned": the job's process, forked, as it leaves the script's group (still in it): of the
    # processes that the script spawns so, the one that has the run's file open (its copy of the
    # script's descriptors): the new log made beside the log, or the log where there was none
    run_file = (rb"%s\.writing-\w+\.tmp" if os.path.exists(os.path.join(folder, log)) else rb"%s"
                ) % re.escape(os.fsencode(log))

    def spawned(held, hold):
        try:
            if parent_of(held.pid) != the_recipe(hold.p):
                return False
            fds = "/proc/%d/fd" % held.pid
            files = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
        except OSError:
            return False
        return any(re.fullmatch(run_file, os.fsencode(os.path.basename(file)))
                   for file in files) and hold.still(held)
    return ["setpgid"], spawned


def held_run(script, moment, folder, env, trace, more=(), job=False):
    """The recipe started in folder under strace (its execs traced into `trace`), once held at
    `moment`: its process (strace's) and its Hold, the call kept (the calls `more` held too, to
    be kept later; `job`: holder_started's); else the test stops."""
    calls, picks = held_call(moment, script, folder, env)
    p, hold = traced_run(script, calls + list(more), folder, env, trace, job)
    hold.kept(picks, "%s: its %s moment" % (script, moment))
    return p, hold


def traced_run(script, calls, folder, env, trace, job=False):
    """The recipe started in folder under strace (its execs traced into `trace`), the calls
    `calls` held (`job`: holder_started's): its process (strace's) and its Hold; else the test
    stops. strace follows the exec calls alone (seccomp's filter), but where the hold holds them,
    which hides them from that filter: it then follows every call. A Ctrl-Z to the group never
    stops strace (-I 4), which would hold the recipe's processes at their next trace stop until an
    `fg`."""
    strace = (["strace", "-f"] + ["--seccomp-bpf"] * ("execve" not in calls)
              + ["-I", "4", "-qq", "-e", "signal=none", "-o", trace, "-e", "trace=execve"])
    p, hold = holder_started(recipe(script), calls, folder, env, strace, job)
    if hold.refused:
        sys.exit("%s: no call of it can be held (%s)" % (script, hold.refused))
    return p, hold


def traced(trace):
    """What strace has written into `trace` so far."""
    try:
        with open(trace) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stopped_held(script, moment, signum, alone, folder, env, trace):
    """script started in folder, sent signum (to it alone, else to its process group) once held at
    `moment`, then let go: (the recipe's process, what it printed but strace's own lines)."""
    p, hold = held_run(script, moment, folder, env, trace)
    with hold:
        if alone:
            os.kill(the_recipe(p), signum)
        else:
            os.killpg(p.pid, signum)
        if not hold.still():
            sys.exit("%s: the process held at its %s moment was let go before its stop came"
                     % (script, moment))
        hold.let_go()
        out = hold.finished("%s stopped at its %s moment" % (script, moment))
    return p, re.sub(r"(?m)^strace: .*\n", "", out)


def as_it_is(path):
    """The file at `path` as it is: its inode and bytes, None where there is none."""
    try:
        with open(path, "rb") as f:
            return os.fstat(f.fileno()).st_ino, f.read()
    except FileNotFoundError:
        return None


def leftovers(folder):
    """The run's new logs left in folder, and the second run's log of cga_fixed.sh."""
    return [n for n in os.listdir(folder) if ".writing-" in n or n in ("fixed.log",
                                                                        "level0.96.log")]


# Stops at a moment of a run script before or after its job: (the script, the moment, the signal,
# whether it goes to the script alone (else to its process group, as a terminal's Ctrl-C), what ran
# in its folder: None, nothing; "before", an earlier run, recorded, which stays; "ran", the
# script's run, not recorded; "recorded", the script's run, recorded; what the script says).
STOPS = [
    # as bash hands over to the run's step, before env holds the stops
    ("dif_run.sh", "env", signal.SIGINT, False, "before", SILENT),
    ("cga_run.sh", "env", signal.SIGTERM, True, None, SILENT),
    # as its interpreter starts, the stops held
    ("dif_run.sh", "interpreter", signal.SIGINT, False, "before", NOTHING_RUN),
    ("dif_run.sh", "interpreter", signal.SIGTERM, True, "before", NOTHING_RUN),
    ("cga_run.sh", "interpreter", signal.SIGQUIT, True, None, NOTHING_RUN),
    # as the names of the parameter file are checked
    ("dif_run.sh", "names", signal.SIGHUP, False, None, NOTHING_RUN),
    ("cga_run.sh", "names", signal.SIGTERM, True, "before", NOTHING_RUN),
    # at the go, the run's new log made beside the earlier one: removed, the earlier one kept
    ("dif_run.sh", "go", signal.SIGINT, False, "before", NOTHING_RUN),
    ("cga_run.sh", "go", signal.SIGHUP, True, "before", NOTHING_RUN),
    # cga_fixed.sh: as its names are checked, its parameter files made, its second run's log
    # made, the first run recorded
    ("cga_fixed.sh", "names", signal.SIGINT, False, None, NOTHING_RUN),
    ("cga_fixed.sh", "params", signal.SIGHUP, True, None, NOTHING_RUN),
    ("cga_fixed.sh", "second", signal.SIGINT, False, "recorded", NOT_STARTED),
    # (as mpiexec starts: check_mpiexec_start) once the run has ended, as the record is made
    ("dif_run.sh", "record", signal.SIGINT, False, "ran", COMPLETE),
    ("dif_run.sh", "record", signal.SIGTERM, True, "ran", COMPLETE),
    ("cga_fixed.sh", "record", signal.SIGTERM, False, "ran", FIRST_COMPLETE),
    # once the run is recorded, as the logs are read
    ("dif_run.sh", "logs", signal.SIGINT, True, "recorded", LOGS_NOT_READ),
]


def check_stops(top, env, refused):
    """A stop at each moment of STOPS ends the script with 128 + the signal and what it says (at
    env's start, as the signal ends it, without a line), with no traceback, nothing run nor left
    (no new log: the earlier one and the record in it as they were, read back as before), or no
    record of the run (nor cga_fixed.sh's second run), the read-back saying why where the run
    completed, or, once the run is recorded, with the record kept."""
    if refused:
        print("skipped: stops held at a run script's moments (%s)" % refused)
        return
    for k, (script, moment, signum, alone, ran, says) in enumerate(STOPS):
        folder = prepared(top, "stop%d" % k, env)
        name = signal.Signals(signum).name
        what = "%s with %s to %s at its %s moment" % (script, name, "it alone" if alone else
                                                      "its group", moment)
        log = os.path.join(folder, FILES[script][2])
        if ran == "before" and run_limited(recipe(script), folder, env)[0] != 0:
            sys.exit("%s did not run before %s" % (script, what))
        if moment == "logs" and run_limited(recipe(script), folder, env)[0] != 0:
            sys.exit("%s did not run before %s" % (script, what))   # (a log the run replaces)
        earlier = as_it_is(log)
        trace = folder + ".trace"
        p, out = stopped_held(script, moment, signum, alone, folder, env, trace)
        started = mpiexec_executed(trace, env)
        recorded = os.path.exists(log) and "nuvexec run record" in open(log).read()
        shown = script.endswith("_run.sh") and run_limited(recipe(script.replace(
            "_run.sh", "_read.py")), folder, env)
        status = -signum if says == SILENT else 128 + signum
        if (p.returncode != status or out != says.format(n=128 + signum, name=name, script=script)
                or bool(started) != (ran in ("ran", "recorded"))
                or recorded != (ran in ("recorded", "before"))
                or ran in (None, "before") and as_it_is(log) != earlier
                or ran == "before" and shown[0] != 0
                or says == COMPLETE and shown and not re.search(
                    r"did not record the run of .*, as a stop \(%s\) came as it ended: run %s "
                    r"again\n" % (name, script), shown[1])
                or leftovers(folder) or left_running(folder)):
            sys.exit("%s does not end with %d, saying only so (ran %s, recorded %s, the log as "
                     "it was %s, left %s):\n%s" % (what, status, bool(started), recorded,
                                                   as_it_is(log) == earlier, leftovers(folder),
                                                   out[-2000:]))


# The instants that remain as a run script's shell hands over to its step, once env is checked:
# each call of the shell's own process that sets one of the stops back to its default (its line of
# `trap -` for that signal, or its exec for those still trapped), then its exec of env. Per shell
# program (sh is dash on Debian), in the order they come: (the signal that the call sets back,
# "env" for the exec of env; the stops that the shell still traps there, which end it with the
# trap's line, 128 + the signal; those not sent there). Any other ends it as it ends any program,
# without a line. Under bash the exec sets SIGINT back while SIGQUIT is still trapped, and drops a
# SIGQUIT that its trap takes meanwhile (as bash ignores one untrapped): none is sent there.
HANDED_OVER = {
    "bash": [("INT", "HUP QUIT TERM", ""), ("HUP", "QUIT TERM", ""), ("TERM", "QUIT", ""),
             ("INT", "", "QUIT"), ("QUIT", "", ""), ("env", "", "")],
    "dash": [("HUP", "QUIT TERM", ""), ("TERM", "QUIT", ""), ("QUIT", "", ""), ("env", "", "")],
}


def pointed(held):
    """The 8 bytes at the address that the call `held` has as its second argument, as a number:
    the handler that an rt_sigaction sets (0: SIG_DFL), the set of an rt_sigprocmask (bit n - 1
    for signal n); read in its process as the call waits; None where it has no such address or it
    cannot be read."""
    if not held.args[1]:
        return None
    try:
        with open("/proc/%d/mem" % held.pid, "rb", buffering=0) as memory:
            return int.from_bytes(os.pread(memory.fileno(), 8, held.args[1]), sys.byteorder)
    except OSError:
        return None


def handing_over(k):
    """What picks (Hold.kept) the k-th call (from 0) of a run script's shell as it hands over,
    once its check of env has executed env: each of the shell's own that sets HUP, INT, QUIT or
    TERM to SIG_DFL, then its exec of env."""
    seen = {"checked": False, "calls": 0}
    stops = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)

    def picks(held, hold):
        env_executed = held.call == "execve" and hold.text(held, 0) == b"/usr/bin/env"
        if held.pid != hold.p.pid:
            seen["checked"] = seen["checked"] or env_executed
            return False
        if not seen["checked"] or not (env_executed or held.call == "rt_sigaction"
                                       and held.args[0] in stops and pointed(held) == 0):
            return False
        seen["calls"] += 1
        return seen["calls"] == k + 1
    return picks


def check_handed_over(top, env, refused):
    """A stop at each instant of HANDED_OVER, held there, under bash and sh, ends dif_run.sh with
    the trap's line and 128 + the signal where the shell still traps it, else as the signal ends
    any program (-signal, no line): never a run that goes on past it; nothing run, the earlier
    run's log and record in it as they were, nothing left in the folder (where ulimit -c would
    allow a core file for SIGQUIT, none is made)."""
    if refused:
        print("skipped: stops as a run script's shell hands over (%s)" % refused)
        return
    folder = prepared(top, "handed_over", env)
    if run_limited(recipe("dif_run.sh"), folder, env)[0] != 0:
        sys.exit("dif_run.sh did not run before its stops as its shell hands over")
    log = os.path.join(folder, "dif.log")
    earlier = as_it_is(log), sorted(os.listdir(folder))
    cores = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, cores[1]))
    try:
        for shell in ("bash", "sh"):
            program = os.path.basename(os.path.realpath(shutil.which(shell, path=env["PATH"])))
            if program not in HANDED_OVER:
                print("skipped: stops as a run script's shell hands over under %s (%s, whose "
                      "instants are not known here)" % (shell, program))
                continue
            for k, (reset, trapped, unsent) in enumerate(HANDED_OVER[program]):
                for name in ("HUP", "INT", "QUIT", "TERM"):
                    if name not in unsent.split():
                        stopped_handing_over(shell, k, reset, trapped, name, folder, env)
                        if (as_it_is(log), sorted(os.listdir(folder))) != earlier:
                            sys.exit("%s: dif_run.sh, sent SIG%s as its shell hands over (its "
                                     "call %d), left the folder changed: %s" % (
                                         shell, name, k, sorted(os.listdir(folder))))
    finally:
        resource.setrlimit(resource.RLIMIT_CORE, cores)


def stopped_handing_over(shell, k, reset, trapped, name, folder, env):
    """dif_run.sh run by shell in folder, sent SIGname (INT and QUIT to its group, as a
    terminal's; HUP and TERM to it alone) once held at its k-th call as it hands over, which sets
    `reset` back to its default (or executes env), then let go: ended as HANDED_OVER has it."""
    signum = signal.Signals["SIG" + name]
    what = "%s dif_run.sh with SIG%s as its shell hands over (held as it %s)" % (
        shell, name, "executes env" if reset == "env" else "sets SIG%s back" % reset)
    p, hold = holder_started([shell] + recipe("dif_run.sh")[1:], ["rt_sigaction", "execve"],
                             folder, env)
    with hold:
        if hold.refused:
            sys.exit("%s: no call of it can be held (%s)" % (what, hold.refused))
        held = hold.kept(handing_over(k), what)
        if held.call != ("execve" if reset == "env" else "rt_sigaction") or (
                reset != "env" and held.args[0] != signal.Signals["SIG" + reset]):
            sys.exit("%s: the call held sets signal %d back instead" % (what, held.args[0]))
        (os.killpg if name in ("INT", "QUIT") else os.kill)(p.pid, signum)
        if (name in trapped.split() or name == reset) and not hold.still():
            sys.exit("%s: the call held was let go before its stop came" % what)
        hold.let_go()
        out = hold.finished(what)
    says, status = ((NOTHING_RUN.format(name="SIG" + name), 128 + signum)
                    if name in trapped.split() else (SILENT, -signum))
    if p.returncode != status or out != says or left_running(folder):
        sys.exit("%s does not end with %d%s (status %d):\n%s" % (
            what, status, ", saying that nothing ran" if says else " without a line",
            p.returncode, out[-2000:]))

# Stops as mpiexec starts, each a real signal to the script's process group (or to it alone) at a
# moment made on the real processes: "spawned", the process forked to run mpiexec held as it
# leaves the script's group (still in it); "forked", that process held as it executes mpiexec;
# "placed", the script held as the run's output, once it has written, takes the log's place (a
# run of seconds: it runs on meanwhile); a number, the milliseconds after mpiexec's exec, in
# hydra's first instants (where it loses a stop sent to it), of a run of seconds (SLOW_DIF, SLOW),
# which the stop comes well before. (the recipe, the moment, the signal, whether to the script
# alone)
FOUR = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)
MPIEXEC_STARTS = (
    [("dif_run.sh", moment, signum, False) for moment in ("spawned", "forked", "placed")
     for signum in FOUR]
    + [("dif_run.sh", "forked", signal.SIGTERM, True), ("dif_run.sh", "spawned", signal.SIGINT, True),
       ("dif_run.sh", "placed", signal.SIGHUP, True), ("cga_run.sh", "spawned", signal.SIGINT, False),
       ("cga_fixed.sh", "forked", signal.SIGINT, False)]
    + [("dif_run.sh", ms, signum, False) for ms in (0, 30, 60, 90, 120, 150) for signum in FOUR]
    + [("cga_levels.py", moment, signum, False) for moment in ("forked", 30, 90)
       for signum in FOUR])
# What a run script says of a stop as its mpiexec starts: the log as it was, where mpiexec itself
# had not started (True: where it had, its status said), or the run's.
LOG_KEPT = {False: r"the run was stopped before mpiexec started: {} is as it was",
            True: r"the run was stopped before it wrote a line \(mpiexec's status \d+\): {} is as "
                  r"it was"}
RUN_LOGGED = r"the run is not recorded \(mpiexec's status \d+\): read {}"
# What a process says where a stop ended it before its part of the run was done.
NOT_DONE = re.compile(r"^nuvexec: ended by .*; the run did not complete$", re.M)


def mpiexec_executed(trace, env):
    """Whether strace, writing into `trace`, saw mpiexec executed: its exec returned. As the job is
    spawned, its process takes a stop to the group itself, still in it, and ends before it
    executes anything; one to the script alone is passed on once the spawn has returned, as that
    process executes setpriv, then sh, then mpiexec: which it has reached is the machine's. Held
    as it executes mpiexec, the exec ends there or goes on, the stop then ending mpiexec in its
    first instant, as the kernel has it."""
    return re.search(r'^\d+ +execve\("%s", .*\) = 0' % re.escape(
        shutil.which("mpiexec", path=env["PATH"])), traced(trace), re.M) is not None


def said_kept(said, signum, log, ran):
    """Whether a run script said (`said`, from its status on) that a stop (signum) came before
    the run wrote a line, its log as it was: of mpiexec started or not as `ran` (None: either)."""
    forms = [LOG_KEPT[ran]] if ran is not None else list(LOG_KEPT.values())
    return any(re.fullmatch(r"exit status %d\nstopped by %s: %s\n" % (
        128 + signum, signal.Signals(signum).name, form.format(re.escape(log))), said)
               for form in forms)


def stopped_as_mpiexec_starts(script, moment, signum, alone, folder, env):
    """script started in folder, sent signum at `moment` of its mpiexec's start: (the recipe's
    process, what it printed)."""
    if isinstance(moment, str):
        trace = folder + "-%s-%s.trace" % (moment, signal.Signals(signum).name)
        return stopped_held(script, moment, signum, alone, folder, env, trace)
    p = subprocess.Popen(recipe(script), cwd=folder, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, start_new_session=True)
    limit = time.monotonic() + WAIT_LIMIT
    while not any(name.startswith("mpiexec") for _, name in running(processes_of(p.pid))):
        if p.poll() is not None or time.monotonic() > limit:
            end_tree(p.pid)
            sys.exit("%s ended, or started no mpiexec:\n%s" % (script, p.communicate()[0]))
        time.sleep(0.0005)
    time.sleep(moment / 1000)
    if p.poll() is not None:
        sys.exit("%s ended before its stop, %d ms after mpiexec's start, was sent: the machine "
                 "held the test back past a run of seconds:\n%s"
                 % (script, moment, p.communicate()[0][-2000:]))
    os.killpg(p.pid, signum)
    return p, finished(p, "%s stopped as its mpiexec started" % script)


def check_mpiexec_start(top, env, refused):
    """A stop as mpiexec starts (MPIEXEC_STARTS) ends the job, passed on to it until it has ended
    (never a run that completes past it, nor a process left), and the recipe with 128 + the
    signal: where the run had written nothing, the log and the earlier run's record in it as they
    were, read back as before, said so (and whether mpiexec itself had started, as strace saw it
    where the moment is held: mpiexec_executed); else the log is the run's, not recorded, said
    so; or, where no process was
    ended before its part was done (the stop came as the run ended), that its results are complete
    but not recorded, in its log too; never a line added to an earlier run's log, nor a new log
    left behind."""
    if refused:
        print("skipped: stops held at mpiexec's start (%s)" % refused)
    folders = {}
    for script, moment, signum, alone in MPIEXEC_STARTS:
        if refused and isinstance(moment, str):
            continue
        name, log = signal.Signals(signum).name, FILES[script][2]
        what = "%s with %s at mpiexec's start (%s%s)" % (script, name, moment,
                                                          ", to it alone" if alone else "")
        if script not in folders:
            folders[script] = prepared(top, "start_" + script.split(".")[0], env)
        folder = folders[script]
        path = os.path.join(folder, log)
        recorded = os.path.exists(path) and "nuvexec run record" in open(
            path, errors="replace").read()
        params_written(folder, ())
        if script != "cga_levels.py" and not recorded:
            if run_limited(recipe(script), folder, env)[0] != 0:   # an earlier run, recorded
                sys.exit("%s did not run before %s" % (script, what))
        params_written(folder, SLOW_DIF + SLOW if moment == "placed" or not isinstance(moment, str) else ())
        earlier, read = as_it_is(path), READS[script] and run_limited(recipe(*READS[script]),
                                                                      folder, env)
        p, out = stopped_as_mpiexec_starts(script, moment, signum, alone, folder, env)
        said = out[out.find("exit status"):] if script.endswith(".sh") else out
        said = re.sub(r"(?m)^(nuvexec: ended by|\[mpiexec@).*\n", "", said)   # the job's own
        trace = folder + "-%s-%s.trace" % (moment, name)
        kept = said_kept(said, signum, log, not isinstance(moment, str)
                         or mpiexec_executed(trace, env))
        logged = re.fullmatch(r"exit status %d\nstopped by %s: %s\n" % (
            128 + signum, name, RUN_LOGGED.format(re.escape(log))), said)
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        complete = (said == COMPLETE.format(n=128 + signum, name=name, script=script)
                    and not NOT_DONE.search(out) and text.endswith(
                        "\nnuvexec run not recorded: a stop (%s) came as it ended\n" % name))
        if script == "cga_levels.py":
            kept = out == LEVELS_STOPPED.format(name=name) and as_it_is(path) == earlier
            logged = out == LEVELS_STOPPED.format(name=name) and as_it_is(path) != earlier
            complete = False
        again = READS[script] and run_limited(recipe(*READS[script]), folder, env)
        if (p.returncode not in (128 + signum, -signum) or "Traceback" in out
                or not (kept and moment in ("spawned", "forked") or logged and moment == "placed"
                        or not isinstance(moment, str) and (kept or logged or complete))
                or kept and (as_it_is(path) != earlier or read and again != read)
                or logged and ("nuvexec run " in text or SUCCESS in text or again[0] == 0)
                or complete and not re.search(r"did not record the run of .*, as a stop \(%s\) "
                                              r"came as it ended" % name, again[1])
                or leftovers(folder) or left_running(folder)):
            sys.exit("%s does not stop the run, saying so, with the log as it was or the run's "
                     "(status %d, the log as it was %s, left %s, in its folder %s):\n%s\nlog "
                     "ends:\n%s" % (what, p.returncode, as_it_is(path) == earlier,
                                     left_running(folder), sorted(os.listdir(folder)),
                                     out[-2000:], text[-600:]))


# A Ctrl-Z as the job is spawned: a real SIGTSTP to the script's process group while the job's
# process, forked, is still in it (held as it leaves it: "spawned"), which takes it, every signal
# held, only once in a group of its own. The script then stops its job and itself, held there:
# "stopping", as it sends its SIGSTOP to the job's process (which the test stops there, as setpriv
# has tied it to the script: job_stopped); "let through", then as it lets its own SIGTSTP, made
# pending before it looked for a continue or a stop that came, through at its default (its stop's
# last instant). There an `fg` (SIGCONT) and a Ctrl-C (SIGINT), each to the script's group, come
# in the order given; then it is let go. At "spawned" they come right after the Ctrl-Z, the
# script held as it spawns, its signals held (a pair sent to a program busy in a call). (the
# recipe, the moment, the signals after the Ctrl-Z)
CTRL_Z = [("dif_run.sh", "stopping", (signal.SIGINT, signal.SIGCONT)),
          ("dif_run.sh", "let through", (signal.SIGCONT, signal.SIGINT)),
          ("dif_run.sh", "let through", (signal.SIGCONT,)),
          ("dif_run.sh", "spawned", (signal.SIGCONT,))]
# The calls of a Ctrl-Z that a hold holds: a SIGSTOP sent; SIGTSTP let through (SIG_UNBLOCK); the
# job's process tied to the script by setpriv (PR_SET_PDEATHSIG).
STOPPING, LETTING = ("kill", 1, signal.SIGSTOP), ("rt_sigprocmask", 0, signal.SIG_UNBLOCK)
TYING = ("prctl", 0, 1)


def pending(pid):
    """The signals pending for the process pid as a whole (bit n - 1 for signal n)."""
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^ShdPnd:\s*([0-9a-f]+)$", f.read(), re.M).group(1), 16)


def job_stopped(hold, step, what, spawned=False):
    """Keeps the first SIGSTOP of a run script's step (the process `step`) as a Ctrl-Z stops its
    job, to mpiexec's process, its child, and stops that process there: its SIGCHLD then waits in
    the step, held, which takes it once let go, rather than as a later call held waits, not
    received yet, which the kernel would end with EINTR. A job just `spawned` stops where setpriv
    has tied it to the step, held there meanwhile, before any program of the job runs. Returns
    once that SIGCHLD is pending."""
    tie, held = None, None
    while held is None or spawned and tie is None:
        taken = hold.kept(lambda taken, hold: held is None and taken.pid == step
                          and taken.call == "kill" and taken.args[1] == signal.SIGSTOP
                          or spawned and tie is None and taken.call == "prctl"
                          and parent_of(taken.pid) == step, "%s: its job stopped" % what)
        if taken.call == "prctl":
            tie = taken
        else:
            held = taken
    hold.held = held
    os.kill(held.args[0], signal.SIGSTOP)
    if tie is not None:
        hold.answer(tie)
    limit = time.monotonic() + WAIT_LIMIT
    while not pending(step) & 1 << (signal.SIGCHLD - 1):
        if time.monotonic() > limit:
            sys.exit("%s: the job's process never stopped" % what)
        time.sleep(0.001)


def letting_through(step):
    """What picks (Hold.kept) a run script's step, the process `step`, as it lets its own SIGTSTP
    through after a Ctrl-Z, at its default: SIGTSTP alone unblocked."""
    return lambda held, hold: (held.pid == step and held.call == "rt_sigprocmask"
                               and pointed(held) == 1 << (signal.SIGTSTP - 1))


def check_ctrl_z_as_spawned(top, env, refused):
    """A Ctrl-Z as the job is spawned, then an fg and a Ctrl-C as the script stops, or an fg sent
    right after the Ctrl-Z as it spawns (CTRL_Z), neither stops the job out of the reach of `fg`
    nor the script for good, not even an fg that comes once the script has looked for one: the
    Ctrl-C ends it with 130, saying so after its status, with no traceback, no process of its job
    left, no new log left, and, where the run wrote nothing, the log and the earlier run's record
    in it as they were, read back as before; else the log is the run's, not recorded. Without a
    Ctrl-C the run goes on to its end, recorded, and reads back. The run is one of seconds
    (SLOW_DIF): the Ctrl-C comes well before its end."""
    if refused:
        print("skipped: a Ctrl-Z as the job is spawned (%s)" % refused)
        return
    for k, (script, moment, then) in enumerate(CTRL_Z):
        what = "%s with a Ctrl-Z as its job is spawned, then %s as it %s" % (
            script, " and ".join(signal.Signals(signum).name for signum in then),
            {"stopping": "stops its job", "let through": "lets its own stop through",
             "spawned": "spawns it too"}[moment])
        folder = prepared(top, "ctrl_z%d" % k, env)
        log = FILES[script][2]
        path = os.path.join(folder, log)
        if run_limited(recipe(script), folder, env)[0] != 0:       # an earlier run, recorded
            sys.exit("%s did not run before %s" % (script, what))
        params_written(folder, SLOW_DIF)
        earlier, read = as_it_is(path), run_limited(recipe(*READS[script]), folder, env)
        p, hold = held_run(script, "spawned", folder, env, folder + ".trace",
                           more=[TYING, STOPPING, LETTING], job=True)
        with hold:
            os.killpg(p.pid, signal.SIGTSTP)
            for signum in then if moment == "spawned" else ():
                os.killpg(p.pid, signum)
            if not hold.still():
                sys.exit("%s: the job's process was let go before the Ctrl-Z came" % what)
            hold.let_go()
            step = the_recipe(p)
            if moment != "spawned":
                job_stopped(hold, step, what, spawned=True)
                if moment == "let through":
                    hold.let_go()
                    hold.kept(letting_through(step), "%s: its own stop" % what)
                for signum in then:
                    os.killpg(p.pid, signum)
                if not hold.still():
                    sys.exit("%s: the script was let go before its fg came" % what)
                hold.let_go()
            out = hold.finished(what)
        out = re.sub(r"(?m)^strace: .*\n", "", out)
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        again = run_limited(recipe(*READS[script]), folder, env)
        if signal.SIGINT not in then:
            if (p.returncode != 0 or "exit status 0\nno warning, no error\n" not in out
                    or not text.rstrip("\n").rpartition("\n")[2].startswith("nuvexec run record")
                    or again[0] != 0 or leftovers(folder) or left_running(folder)):
                sys.exit("%s does not run to its end, recorded (status %d, left %s, in its "
                         "folder %s):\n%s\nlog ends:\n%s" % (
                             what, p.returncode, left_running(folder), sorted(os.listdir(folder)),
                             out[-2000:], text[-600:]))
            continue
        said = re.sub(r"(?m)^(nuvexec: ended by|\[mpiexec@).*\n", "", out[out.find("exit status"):])
        kept = said_kept(said, signal.SIGINT, log, mpiexec_executed(folder + ".trace", env))
        logged = re.fullmatch(r"exit status 130\nstopped by SIGINT: %s\n"
                              % RUN_LOGGED.format(re.escape(log)), said)
        if (p.returncode != 130 or "Traceback" in out or not (kept or logged)
                or kept and (as_it_is(path) != earlier or again != read)
                or logged and ("nuvexec run " in text or SUCCESS in text or again[0] == 0)
                or leftovers(folder) or left_running(folder)):
            sys.exit("%s does not end with 130, saying so, with the log as it was or the run's "
                     "(the log as it was %s, left %s, in its folder %s):\n%s\nlog ends:\n%s"
                     % (what, as_it_is(path) == earlier, left_running(folder),
                        sorted(os.listdir(folder)), out[-2000:], text[-600:]))


# A SIGKILL to a run script (to it alone, as the OOM killer sends it) at an instant of a Ctrl-Z
# as its job is under way, the script held there: "keeper", its keeper's process spawned, held as
# it leaves the script's group, nothing stopped yet; n, as the script sends its n-th SIGSTOP (1:
# none sent; 3: mpiexec and hydra's proxy stopped, the job's processes running); "let through",
# as it lets its own stop through, every process of the job stopped. (the recipe, the instant)
KILLED_AS_CTRL_Z = [("dif_run.sh", "keeper"), ("dif_run.sh", 1), ("dif_run.sh", 3),
                    ("dif_run.sh", "let through")]


def stop_sent(step, n):
    """What picks (Hold.kept) the n-th SIGSTOP that a run script's step, the process `step`,
    sends from here."""
    sent = []

    def picks(held, hold):
        if held.pid == step and held.call == "kill" and held.args[1] == signal.SIGSTOP:
            sent.append(held)
            return len(sent) == n
        return False
    return picks


def check_killed_as_ctrl_z(top, env, refused):
    """A run script killed outright at each instant of a Ctrl-Z as its job is under way
    (KILLED_AS_CTRL_Z) takes its job with it: every process of the job ends, none left running or
    stopped (the processes that the script stops are its keeper's to kill, told of each before the
    first is stopped; those it has not stopped end with mpiexec)."""
    if refused:
        print("skipped: a run script killed outright as a Ctrl-Z stops its job (%s)" % refused)
        return
    for k, (script, instant) in enumerate(KILLED_AS_CTRL_Z):
        what = "%s killed outright as a Ctrl-Z %s" % (script, {
            "keeper": "spawns its keeper", "let through": "stops it, its job stopped"}.get(
                instant, "sends its SIGSTOP %s" % instant))
        folder = prepared(top, "ctrl_z_killed%d" % k, env, SLOW_DIF)
        p, hold = traced_run(script, ["setpgid", STOPPING, LETTING], folder, env,
                             folder + ".trace", job=True)
        with hold:
            hold.until(lambda: job_logged(folder, script), "%s: its job under way" % script)
            step = the_recipe(p)
            os.killpg(p.pid, signal.SIGTSTP)
            picks = {"keeper": lambda held, hold: held.call == "setpgid" and parent_of(
                held.pid) == step, 1: stop_sent(step, 1)}.get(instant)
            if picks is None:             # mpiexec stopped at the first SIGSTOP, then the instant
                job_stopped(hold, step, what)
                hold.let_go()
                picks = (letting_through(step) if instant == "let through" else
                         stop_sent(step, instant - 1))
            hold.kept(picks, what)
            if not hold.still():
                sys.exit("%s: the script was let go before it was killed" % what)
            os.kill(step, signal.SIGKILL)
            hold.let_go()                             # (the keeper's process, where it is held)
            out = hold.finished(what)                 # once every process that strace follows ended
        left = left_running(folder, seconds=0)
        if left:
            sys.exit("%s leaves processes of its job: %s\n%s" % (what, left, out[-2000:]))


# An mpiexec, first on PATH, whose job's processes each wait as MPI stops, once the run's files are
# in place (the program of the slow driver, MARKERS holding "after-stop"), where the test sends its
# stop; the results are written at full speed ("release").
AS_MPI_STOPS = ('#!/bin/sh\nfor a; do shift; [ "$a" = nuvexec ] && set -- "$@" "$SLOW_DRIVER" '
                '"$MARKERS" || set -- "$@" "$a"; done\nexec "$REAL_MPIEXEC" "$@"\n')
# Stops as the run ends: (the recipe, its processes held, the signal, its first log, what it
# says).
AS_RUNS_END = [("dif_run.sh", 2, signal.SIGINT, "dif.log", COMPLETE),
               ("cga_fixed.sh", 1, signal.SIGTERM, "kernel.log", FIRST_COMPLETE)]


def check_as_mpi_stops(top, env):
    """A stop in the instant between a run's last line of its algorithm and the program's own,
    as MPI stops (each process held there), where the program says that the run had completed and
    its files are in place, is said so by the script: its results complete but not recorded, in
    its log too, which the read-back says; cga_fixed.sh runs no second run, and says so."""
    driver = os.environ.get("NUV_SLOW_DRIVER")
    if not driver:
        print("skipped: a stop as the run ends: no program held as MPI stops (NUV_SLOW_DRIVER)")
        return
    for k, (script, processes, signum, log, says) in enumerate(AS_RUNS_END):
        folder = prepared(top, "as_stops%d" % k, env)
        markers, stub = os.path.join(folder, "markers"), os.path.join(folder, "stub")
        os.mkdir(markers)
        os.mkdir(stub)
        for name in ("after-stop", "release"):
            open(os.path.join(markers, name), "w").close()
        with open(os.path.join(stub, "mpiexec"), "w") as f:
            f.write(AS_MPI_STOPS)
        os.chmod(os.path.join(stub, "mpiexec"), 0o755)
        held = dict(env, PATH=stub + os.pathsep + env["PATH"], SLOW_DRIVER=driver,
                    MARKERS=markers, REAL_MPIEXEC=shutil.which("mpiexec", path=env["PATH"]))
        p = subprocess.Popen(recipe(script), cwd=folder, env=held, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, start_new_session=True)
        limit = time.monotonic() + WAIT_LIMIT
        while len([n for n in os.listdir(markers) if n.startswith("stopped.")]) < processes:
            if p.poll() is not None or time.monotonic() > limit:
                end_tree(p.pid)
                sys.exit("%s: its run was not held as MPI stops:\n%s" % (script,
                                                                        p.communicate()[0]))
            time.sleep(0.02)
        os.killpg(p.pid, signum)
        out = finished(p, "%s stopped as its run ended" % script)
        name = signal.Signals(signum).name
        said = re.sub(r"(?m)^nuvexec: ended by .*\n", "", out)
        text = open(os.path.join(folder, log)).read()
        shown = script == "dif_run.sh" and run_limited(recipe("dif_read.py"), folder, env)
        if (p.returncode != 128 + signum
                or said != says.format(n=128 + signum, name=name, script=script)
                or out.count("as MPI stopped; the run had completed") != processes
                or not text.endswith("nuvexec run not recorded: a stop (%s) came as it ended\n"
                                     % name)
                or shown and not re.search(r"did not record the run of .*, as a stop \(%s\) "
                                           r"came as it ended: run %s again\n" % (name, script),
                                           shown[1])
                or os.path.exists(os.path.join(folder, "fixed.log")) or left_running(folder)):
            sys.exit("%s with %s as its run ended does not say that its results are complete "
                     "but not recorded (status %d):\n%s\nlog ends:\n%s\nread back:\n%s"
                     % (script, name, p.returncode, out[-2000:], text[-600:],
                        shown and shown[1][-600:]))


# Scripts ended outright while their job runs (of seconds: SLOW, SLOW_DIF), each by a real
# SIGKILL: (the recipe, how: "group", to its process group, as `kill -9 %1` or a batch system;
# "alone", to its process alone, as the OOM killer takes it; "timeout", by `timeout -s KILL`).
KILLED = [("dif_run.sh", "group"), ("cga_run.sh", "group"), ("cga_run.sh", "alone"),
          ("cga_run.sh", "timeout"), ("cga_fixed.sh", "alone"), ("cga_levels.py", "group"),
          ("cga_levels.py", "alone")]
ENDED_WITHIN = 2               # seconds: the most a job may outlive its script killed outright
# The results of a run script's earlier run: its report first.
RESULTS = {"dif_run.sh": ("dif_report.xml", "energies.csv"),
           "cga_run.sh": ("cga_report.xml", "groups_1.clusters.csv", "groups_1.nodes.csv")}
# The files that a recipe's (first) job claims as it starts (.NAME.nuvexec-job-XXXXXX, which a job
# ended outright leaves, and the next run runs over).
CLAIMED = {"dif_run.sh": RESULTS["dif_run.sh"], "cga_run.sh": RESULTS["cga_run.sh"],
           "cga_fixed.sh": ("kernel_report.xml", "kernel_worker_0.csv", "kernelrun_1.clusters.csv",
                            "kernelrun_1.nodes.csv"),
           "cga_levels.py": ("level0.95_report.xml", "level0.95_1.clusters.csv",
                             "level0.95_1.nodes.csv")}


def job_logged(folder, script):
    """Whether each process of the job of the recipe `script` has read the parameters into its
    log (one where the run is of one process: cga_fixed.sh's first), the run not yet recorded."""
    path, processes = os.path.join(folder, FILES[script][2]), 1 if script == "cga_fixed.sh" else 2
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError:
        return False
    return text.count("Algorithm: ") >= processes and "\nnuvexec run " not in text


def under_way(p, folder, script):
    """Returns once the job of the recipe p has started (job_logged)."""
    limit = time.monotonic() + WAIT_LIMIT
    while True:
        if job_logged(folder, script):
            return
        if p.poll() is not None or time.monotonic() > limit:
            end_tree(p.pid)
            sys.exit("%s ended, or its run did not start:\n%s" % (script, p.communicate()[0]))
        time.sleep(0.02)


def claims_made(p, folder, script):
    """Returns once the job of the recipe p has claimed each of its files (CLAIMED)."""
    limit = time.monotonic() + WAIT_LIMIT
    while not all(any(name.startswith(".%s.nuvexec-job-" % claimed) for name in os.listdir(folder))
                  for claimed in CLAIMED[script]):
        if p.poll() is not None or time.monotonic() > limit:
            end_tree(p.pid)
            sys.exit("%s ended, or its job claimed not all of %s:\n%s"
                     % (script, ", ".join(CLAIMED[script]), p.communicate()[0]))
        time.sleep(0.01)


def check_killed_outright(top, env):
    """A run script (or cga_levels.py) killed outright while its job runs, once the job has claimed
    its files (KILLED), takes its job with it: within ENDED_WITHIN seconds no process of the job is
    left; the earlier run's report and results stay as they were; the next run of the script runs
    over what is left (no new log nor claim of the run killed) and completes."""
    for k, (script, how) in enumerate(KILLED):
        folder = prepared(top, "killed%d" % k, env, SLOW + SLOW_DIF)
        what = "%s killed outright (%s)" % (script, how)
        if script in RESULTS:                          # an earlier run's files, whole
            fast = prepared(top, "killed_fast%d" % k, env)
            if run_limited(recipe(script), fast, env)[0] != 0:
                sys.exit("%s did not run before it was %s" % (script, what))
            for name in RESULTS[script]:
                shutil.copy(os.path.join(fast, name), folder)
        earlier = {name: as_it_is(os.path.join(folder, name)) for name in RESULTS.get(script, ())}
        cmd = recipe(script)
        if how == "timeout":
            cmd = ["timeout", "-s", "KILL", str(WAIT_LIMIT)] + cmd
        p = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, start_new_session=True)
        under_way(p, folder, script)
        claims_made(p, folder, script)
        if how == "group":
            os.killpg(p.pid, signal.SIGKILL)
        elif how == "alone":
            os.kill(p.pid, signal.SIGKILL)
        else:                   # its time up now: timeout kills its group, the script among it
            os.kill(p.pid, signal.SIGALRM)
        killed = time.monotonic()
        p.communicate()
        left = left_running(folder, seconds=ENDED_WITHIN)
        took = time.monotonic() - killed
        if left or took > ENDED_WITHIN + 1:
            for pid, _ in left:
                end_tree(pid)
            sys.exit("%s leaves its job running (%s, %.1f s after)" % (what, left, took))
        if any(as_it_is(os.path.join(folder, name)) != kept for name, kept in earlier.items()):
            sys.exit("%s: the earlier run's results changed" % what)
        for params in ("dif.xml", "cga.xml"):                 # the next run: a short one
            with open(os.path.join(folder, params), "w") as f:
                f.write(recipe_xml(params))
        status, out = run_limited(recipe(script), folder, env)
        if (status != 0 or not re.search(r"^exit status 0$|^the level: ", out, re.M)
                or [n for n in os.listdir(folder) if ".writing-" in n or ".nuvexec-job-" in n]):
            sys.exit("%s: the next run does not run over what it left (status %d, there %s):\n%s"
                     % (what, status, sorted(os.listdir(folder)), out[-2000:]))


# How soon a stop to a run script's process group reaches its job's processes: each says so in a
# line as it takes it (`nuvexec: ended by`), on its standard error, read as it is written (the
# script shows the job's lines of a stop after its own, kept meanwhile: said_at; cga_levels.py's
# go into the level's log).
# The bound is far beyond what passing a stop on takes (milliseconds), and far below a stop that
# waits for the job's end (seconds away) to be passed on.
REACHED_WITHIN = 0.5
BUSY = "while :; do :; done"


def stop_reached(script, signum, folder, env):
    """The seconds from a stop to the recipe's process group until each process of its job said
    that it took it, and what the recipe printed."""
    p = subprocess.Popen(recipe(script), cwd=folder, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
    under_way(p, folder, script)
    job = [pid for pid, name in running(processes_of(p.pid)) if name == "mpiexec"]
    with open(said_at(p.pid, job[0]), "rb") as said:
        sent, limit = time.monotonic(), time.monotonic() + WAIT_LIMIT
        os.killpg(p.pid, signum)
        seen, out, more = [], b"", True
        while more or p.poll() is None:
            if select.select([p.stdout], [], [], 0.002)[0]:
                chunk = os.read(p.stdout.fileno(), 65536)
                more, out = bool(chunk), out + chunk
            text = os.pread(said.fileno(), 1 << 20, 0)
            seen += [time.monotonic() - sent] * (text.count(b"nuvexec: ended by") - len(seen))
            if time.monotonic() > limit:
                end_tree(p.pid)
                sys.exit("%s did not end after a stop" % script)
    return seen, out.decode(errors="replace")


def said_at(step, job):
    """Where what the job writes on its standard error is read as it is written: there
    (cga_levels.py's level's log), or, where that is a pipe to the run script's step, the file
    without a name that the step keeps it in as it comes (its link: "FOLDER/#INODE (deleted)")."""
    if not os.readlink("/proc/%d/fd/2" % job).startswith("pipe:"):
        return "/proc/%d/fd/2" % job
    fds = "/proc/%d/fd" % step
    for fd in os.listdir(fds):
        with contextlib.suppress(OSError):          # (closed meanwhile)
            if re.search(r"/#\d+ \(deleted\)$", os.readlink(os.path.join(fds, fd))):
                return os.path.join(fds, fd)
    end_tree(step)
    sys.exit("the run script %d keeps its job's standard error in no file of its own" % step)


def check_reached_at_once(top, env):
    """A stop to a run script's process group (SIGINT, SIGTERM; also to cga_levels.py) reaches
    every process of its job within REACHED_WITHIN seconds, each saying so as it ends, while every
    core runs a busy loop; the script says what came of the run first, the job's lines after it;
    no process of the job is left."""
    busy = [subprocess.Popen(["sh", "-c", BUSY]) for _ in os.sched_getaffinity(0)]
    try:
        for k, (script, signum) in enumerate([("cga_run.sh", signal.SIGINT),
                                              ("dif_run.sh", signal.SIGTERM),
                                              ("cga_levels.py", signal.SIGINT)]):
            folder = prepared(top, "reached%d" % k, env, SLOW + SLOW_DIF)
            seen, out = stop_reached(script, signum, folder, env)
            # the script's line of the stop read first, the job's own after it
            first = script == "cga_levels.py" or 0 <= out.find("stopped by") < out.find(
                "nuvexec: ended by")
            if len(seen) != 2 or max(seen) > REACHED_WITHIN or not first or left_running(folder):
                sys.exit("a stop to %s's group reaches its job's processes after %s s (two, "
                         "within %s s), shows their lines first, or leaves one running:\n%s" % (
                             script, ", ".join("%.3f" % s for s in seen), REACHED_WITHIN,
                             out[-2000:]))
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()


# A run recipe started in a folder that another program holds (a real flock): (the recipe, what
# comes once it says that it waits: "let go", the folder let go; "kept", held past the bound;
# or a signal, to the recipe alone or to its process group, and what the recipe then says).
GAVE_UP = "{script}: this folder is still held by another program (flock) after {s} s: nothing run\n"
HELD = [("dif_run.sh", "let go", None, None), ("dif_run.sh", signal.SIGTERM, "alone", NOTHING_RUN),
        ("dif_run.sh", signal.SIGINT, "group", NOTHING_RUN), ("dif_run.sh", "kept", None, None),
        ("cga_levels.py", "kept", None, None),
        ("cga_levels.py", signal.SIGTERM, "alone", LEVELS_STOPPED),
        ("cga_levels.py", signal.SIGINT, "group", LEVELS_STOPPED)]


def first_line(p, what):
    """The first line that p printed, within WAIT_LIMIT seconds."""
    line, limit = b"", time.monotonic() + WAIT_LIMIT
    while not line.endswith(b"\n"):
        if not select.select([p.stdout], [], [], max(0, limit - time.monotonic()))[0]:
            end_tree(p.pid)
            sys.exit("%s printed no line" % what)
        byte = os.read(p.stdout.fileno(), 1)
        if not byte:
            break
        line += byte
    return line.decode()


def check_folder_held(top, env):
    """A run recipe whose folder another program holds says, once the wait has lasted, that it
    waits for it, and then runs where it is let go, ends at once with a stop, or gives up after
    its bound, saying so, with nothing run or changed. The recipes wait side by side."""
    bound, quiet, started = folder_wait(), folder_wait("QUIET"), []
    for k, (script, then, to, says) in enumerate(HELD):
        folder = prepared(top, "held%d" % k, env)
        holder = subprocess.Popen(["flock", folder, "sh", "-c", "echo held; exec cat"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if holder.stdout.readline() != b"held\n":
            sys.exit("flock could not hold %s" % folder)
        before = sorted(os.listdir(folder))
        p = subprocess.Popen(recipe(script), cwd=folder, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
        since = time.monotonic()
        waits = FOLDER_WAITS.format(script=script, s=bound)
        if first_line(p, script) != waits or time.monotonic() - since < quiet:
            end_tree(p.pid)
            sys.exit("%s in a folder held does not say first that it waits for it, once the "
                     "wait has lasted %d s" % (script, quiet))
        if then == "let go":
            holder.stdin.close()
        elif then != "kept":
            (os.kill if to == "alone" else os.killpg)(p.pid, then)
        started.append((script, then, says, folder, before, holder, p, time.monotonic()))
    took, left, limit = {}, {}, time.monotonic() + WAIT_LIMIT + bound  # each one's time, as it ends
    while len(took) < len(started) and time.monotonic() < limit:
        for k, (*_, folder, _, _, p, since) in enumerate(started):
            if k not in took and p.poll() is not None:
                took[k] = time.monotonic() - since
                left[k] = left_running(folder, seconds=bound / 4)    # while the folder is held
        time.sleep(0.02)
    for k, (script, then, says, folder, before, holder, p, since) in enumerate(started):
        if k not in took:
            end_tree(p.pid)
            sys.exit("%s in a folder held, %s, did not end" % (script, then))
        rest = p.communicate()[0].decode()
        if not holder.stdin.closed:
            holder.stdin.close()
        holder.wait()
        if then == "let go":
            fine = p.returncode == 0 and rest == "exit status 0\nno warning, no error\n"
        elif then == "kept":
            fine = (p.returncode == 1 and rest == GAVE_UP.format(script=script, s=bound)
                    and took[k] > bound / 2 and sorted(os.listdir(folder)) == before)
        else:
            fine = (p.returncode in (128 + then, -then) and not left[k] and took[k] < bound / 2
                    and rest == says.format(name=signal.Signals(then).name))
        if not fine:
            sys.exit("%s in a folder held, %s, does not go on as it should (status %d, %.1f s, "
                     "left running %s):\n%s" % (script, then, p.returncode, took[k], left[k],
                                                 rest[-2000:]))


# A command first on PATH that waits, where WAITS_THEN runs, until the test lets it go (STUB/go):
# mpiexec, which runs the real one; where STOP_AT is "mpiexec's output", the run's output waits
# after its first line; where it is "mpiexec", mpiexec waits before it starts.
WAITS_THEN = 'exec 3<> "$STUB/go"; : > "$STUB/ready"; read -r line <&3'
MPIEXEC = ('#!/bin/bash\n: > "$STUB/mpiexec.started"\n[ "$STOP_AT" != mpiexec ] || { %s; }\n'
           '[ "$STOP_AT" = "mpiexec\'s output" ] || exec "$REAL_MPIEXEC" "$@"\n'
           '"$REAL_MPIEXEC" "$@" | { IFS= read -r line; printf "%%s\\n" "$line"; %s; exec cat; }\n'
           'exit ${PIPESTATUS[0]}\n' % (WAITS_THEN, WAITS_THEN))


def stub_folder(folder, env):
    """A folder of stubs (MPIEXEC) and the environment that puts it first on PATH."""
    stub = os.path.join(folder, "stub")
    os.mkdir(stub)
    os.mkfifo(os.path.join(stub, "go"))
    with open(os.path.join(stub, "mpiexec"), "w") as f:
        f.write(MPIEXEC)
    os.chmod(os.path.join(stub, "mpiexec"), 0o755)
    return stub, dict(env, STUB=stub, PATH=stub + os.pathsep + env["PATH"],
                      REAL_MPIEXEC=shutil.which("mpiexec", path=env["PATH"]))


def waiting(p, stub, what):
    """Returns once the command of `stub` that p started says that it waits; else ends p."""
    ready, limit = os.path.join(stub, "ready"), time.monotonic() + WAIT_LIMIT
    while not os.path.exists(ready):
        if p.poll() is not None or time.monotonic() > limit:
            end_tree(p.pid)
            sys.exit("%s ended, or did not start:\n%s" % (what, p.communicate()[0]))
        time.sleep(0.01)


def go_on(stub):
    """Lets the command of `stub` that waits go on, where it still waits."""
    try:
        go = os.open(os.path.join(stub, "go"), os.O_WRONLY | os.O_NONBLOCK)
        os.write(go, b"\n")
        os.close(go)
    except OSError:                            # ended meanwhile (ENXIO: none reads)
        pass


# A run by hand into a run recipe's log, copied from the recipe's line, while the recipe's run
# runs (its output waiting after its first line): (the recipe, the run by hand, whether that run
# ends before the recipe's output goes on, else it waits, once its shell has emptied the log, until
# the recipe has ended, what the recipe says).
READ_BACK = {"dif_run.sh": ("dif_read.py",), "cga_levels.py": ("cga_read.py", "level0.95")}
BY_HAND = [
    ("dif_run.sh", "mpiexec -n 2 nuvexec dif.xml calls.bin dif_report.xml > dif.log", False,
     "exit status 1\ndif.log: another program wrote into it as the run ran: the run is not "
     "recorded, so the read-backs do not read it\n"),
    ("cga_levels.py", "mpiexec -n 2 nuvexec level.xml friends.bin level0.95_report.xml > "
     "level0.95.log", True, "level 0.95: level0.95.log: another program wrote into it as the run "
     "ran: the run is not recorded, so the read-backs do not read it\n"),
]


def check_by_hand(top, env):
    """A run by hand into a run recipe's log while the recipe's run runs (BY_HAND) is said, in
    one line, whatever bytes the log then holds, and the run is not recorded: its read-back
    refuses it."""
    for k, (script, by_hand, ends_first, says) in enumerate(BY_HAND):
        folder = prepared(top, "by_hand%d" % k, env)
        stub, stubbed = stub_folder(folder, env)
        p = subprocess.Popen(recipe(script), cwd=folder, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, start_new_session=True,
                             env=dict(stubbed, STOP_AT="mpiexec's output"))
        waiting(p, stub, "%s, or its run," % script)
        os.mkdir(os.path.join(top, "hand%d" % k))
        hand_stub, hand_env = stub_folder(os.path.join(top, "hand%d" % k), env)
        hand = subprocess.Popen(["bash", "-c", by_hand], cwd=folder, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL,
                                env=dict(hand_env, STOP_AT="" if ends_first else "mpiexec"))
        try:
            if ends_first:
                hand.wait(WAIT_LIMIT)
            else:
                waiting(hand, hand_stub, "the run by hand")
            go_on(stub)
            out = finished(p, "%s with a run by hand into its log" % script)
            go_on(hand_stub)
            hand.wait(WAIT_LIMIT)
        except BaseException:                    # a failure leaves neither waiting for its go
            for left in (p, hand):
                if left.poll() is None:
                    end_tree(left.pid)
            raise
        read_back = recipe(*READ_BACK[script])
        if p.returncode != 1 or out != says or run_limited(read_back, folder, env)[0] != 1:
            sys.exit("%s with a run by hand into its log does not say so (status %d), or its run "
                     "reads back:\n%s" % (script, p.returncode, out[-2000:]))


def test(top, env, readme):
    """The checks of the part that sys.argv[3] names: "stops", of stops at the moments of a run
    script's start and its job's; "ends", of a run's end, a script killed outright, a stop's
    reach, a folder held and a run by hand."""
    {"stops": test_stops, "ends": test_ends}[sys.argv[3]](top, env)


def test_stops(top, env):
    refused = strace_refused(env) or hold_refused(env)
    check_stops(top, env, refused)
    print("run scripts: a stop at each moment before or after the job ends them, saying so, no "
          "traceback, the earlier record kept where nothing ran")
    check_handed_over(top, env, refused)
    print("run scripts: a stop at each instant of their shell's hand-over ends them, by its trap "
          "or as it ends any program, nothing run")
    check_mpiexec_start(top, env, refused)
    print("run recipes: a stop as mpiexec starts passed on until the job has ended, said truly, "
          "the earlier record kept where the run wrote nothing")
    check_ctrl_z_as_spawned(top, env, refused)
    print("run scripts: a Ctrl-Z as the job is spawned stops no job out of reach, nor them for "
          "good after an fg: the Ctrl-C after it ends them, saying so")
    check_killed_as_ctrl_z(top, env, refused)
    print("run scripts: killed outright at each instant of a Ctrl-Z, they take their job with "
          "them, none of it left stopped")


def test_ends(top, env):
    check_as_mpi_stops(top, env)
    print("run scripts: a stop as the run ends, its files in place, said so, the run not "
          "recorded")
    check_killed_outright(top, env)
    print("run recipes: killed outright, they take their job with them; the next run runs")
    check_reached_at_once(top, env)
    print("run recipes: a stop reaches the job's processes at once on a busy machine")
    check_folder_held(top, env)
    print("run recipes: a folder held by another program waited for, saying so, and given up")
    check_by_hand(top, env)
    print("run recipes: a run by hand into their log as their run runs said, the run not recorded")


if __name__ == "__main__":
    main(test)
