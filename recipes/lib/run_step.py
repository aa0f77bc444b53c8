"""What dif_run.sh, cga_run.sh and cga_fixed.sh run (start): the shell runs only their first
lines, which check env and hand Python the script itself through it, holding (blocking) the stops,
so that none is lost or ends the script as the interpreter starts. From there one process does
it all: it checks what it is given, holds the folder and the log, runs the job (records.Run,
whose life is tied to this one's), takes every stop and passes it on, records a run done and
prints what came of it. Its checks and holds serve cga_levels.py too (Script)."""
import contextlib
import errno
import fcntl
import itertools
import os
import re
import signal
import sys
import time

from params import checked, elements, open_regular, text_of
from records import (REFUSED, RUN_STOPS, Refused, Run, Stops, log_read, made, not_done, offered,
                     refusal, report_written, spawned_alone, taken)
from stops import dropped

LIB = os.path.dirname(os.path.realpath(__file__))
WAITED = 30         # seconds: the longest wait for the folder (a run script holds it for instants)
REFUSED_OPTION = "status 1"      # setpriv's status for an option it does not know
QUIET = 1           # seconds: a wait for the folder said only once it lasts (another script's hold)
TRIED = 0.02        # seconds: how often the folder held is tried again
# The run scripts by their real names: their log, report, parameter file, data and processes.
SCRIPTS = {"dif_run.sh": ("dif.log", "dif_report.xml", "dif.xml", "calls.bin", "2"),
           "cga_run.sh": ("cga.log", "cga_report.xml", "cga.xml", "friends.bin", "2"),
           "cga_fixed.sh": ("kernel.log", None, "cga.xml", "friends.bin", "4")}
# What cga_fixed.sh makes anew, besides its first log; and its two parameter files, each the file
# given with its kernel's and results' files named: (its name, its kernel file, its results).
FIXED_MADE = ("fixed.log", "cga_kernel.xml", "cga_fixed.xml", "kernel_worker_0.csv",
              "kernel_report.xml", "fixed_report.xml", "kernelrun_1.clusters.csv",
              "kernelrun_1.nodes.csv", "fixed_1.clusters.csv", "fixed_1.nodes.csv")
FIXED_PARAMS = (("cga_kernel.xml", "\n    <OutputFileName>kernel.csv</OutputFileName>",
                 "  <OutputFileName>kernelrun</OutputFileName>\n"),
                ("cga_fixed.xml", "",
                 "  <KernelValuesFileName>kernel_worker_0.csv</KernelValuesFileName>\n"
                 "  <OutputFileName>fixed</OutputFileName>\n"))


def files_free(*files):
    """Ends the step, before anything is removed or run, where a file that it makes anew is a link
    (a user's, to a file that may be no such file), a folder or another file that is no regular
    file, each left as it is."""
    for file in files:
        if os.path.islink(file):
            what = "a link"
        elif os.path.isdir(file):
            what = "a folder"
        elif os.path.exists(file) and not os.path.isfile(file):
            what = "not a regular file"
        else:
            continue
        sys.exit(f"{file}: {what}, left as it is: nothing run")


def removed(*files):
    """Removes the regular files of an earlier run of these names; ends the step, before anything is
    removed or run, where one is a link (left as it is), or where one cannot be removed."""
    for file in files:
        if os.path.islink(file):
            sys.exit(f"{file}: a link, left as it is: nothing run")
    for file in files:
        if os.path.isfile(file):
            try:
                os.remove(file)
            except OSError as error:
                sys.exit(f"{file}: {error.strerror}: nothing run")


def same_file(one, other):
    try:
        return os.path.samefile(one, other)
    except OSError:
        return False


class Script:
    """A run script (or cga_levels.py: `name`, as started; `usage`, what --help prints) and what it
    holds: the folder as it starts, its log for its whole time. `stops`: a run script's Stops,
    which the step looks at between its steps; None where the step's own handlers stop it
    (stops.py: cga_levels.py)."""

    def __init__(self, name, usage, stops=None):
        self.name, self.usage, self.stops = name, usage, stops
        self.folder = self.lock = self.log = None
        self.params = self.data = None
        self.started = False       # a run started: a stop is then said after the status
        self.incomplete, self.notes = None, []
        self.runs = []             # its runs (Run), once started
        self.foreign = set()       # logs that another program replaced: not the runs' to read

    def processes_given(self, given):
        """PROCESSES given: answers -h or --help with the usage; ends the step, before anything is
        removed or run, unless it is a whole number from 1."""
        if given in ("-h", "--help"):
            sys.exit(0 if printed([self.usage[:-1]]) else 1)     # (the usage ends its line)
        if re.fullmatch(r"[0-9]*[1-9][0-9]*", given):
            return given
        print(f"{self.name}: the number of processes (PROCESSES) is a whole number from 1, not "
              f"\"{given}\"\n{self.usage}", end="", file=sys.stderr)
        sys.exit(2)

    def needed(self, tried=False):
        """Ends the step, saying what to do, unless nuvexec, mpiexec and setpriv are on PATH. A
        setpriv that cannot set the parent-death signal is said as the job starts (tied_refusal),
        with nothing run, or, where the step is `tried` (it removes or writes files of its own
        before its first run), tried here first, before any of that."""
        checkout, lib = os.path.split(os.path.dirname(LIB))
        build = os.path.join(checkout, "build")
        if lib != "recipes" or not os.access(os.path.join(build, "nuvexec"), os.X_OK):
            build = "/path/to/checkout/build"
        if not on_path("nuvexec"):
            sys.exit(f"nuvexec is not on PATH: export PATH={build}:$PATH")
        if not on_path("mpiexec"):
            sys.exit("mpiexec is not on PATH: install MPICH (apt-get install mpich, as root)")
        if not on_path("setpriv"):            # (the job tied to the step: records.TIED)
            sys.exit("setpriv is not on PATH: install util-linux (apt-get install util-linux, as "
                     "root)")
        failed = tried and pdeathsig_failed()
        if failed:                             # (its version asked first: a stop then is said)
            refused = setpriv_refusal(self.name, failed)
            self.nothing_run()
            sys.exit(refused)

    def given_files(self):
        """Ends the step, before anything is made or run, where the parameter file or the data
        file given is not there (a script started in another folder than its files')."""
        for file in (self.params, self.data):
            try:
                os.stat(file)
            except OSError as error:
                self.nothing_run()
                sys.exit(f"{file}: {error.strerror}, in {os.getcwd()}: nothing run")

    def none_given(self, what, *made):
        """Ends the step, before anything is removed or run, where a file that it makes anew (WHAT:
        "the run's log", ...) is the parameter file or the data file given."""
        for file in made:
            for given, role in ((self.params, "the parameter file given"),
                                (self.data, "the data file given")):
                if same_file(file, given):
                    sys.exit(f"{file} is both {role} and {what}: nothing run")

    def folder_held(self):
        """The folder held (a short lock, flock, on "." opened: `folder`), where it can be opened
        and its file system keeps such locks. Where another program holds it, the step waits, and
        says so once the wait lasts (a run script holds it for instants), at most WAITED seconds
        from then; else it ends, saying so. A stop ends the wait at once."""
        try:
            folder = os.open(".", os.O_RDONLY | os.O_CLOEXEC)
        except OSError:                         # (one that cannot be read: nothing held)
            return
        self.folder, since, said = folder, time.monotonic(), None
        while True:
            try:
                fcntl.flock(folder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                pass
            except OSError:                     # a file system without such locks: none to wait
                return
            self.nothing_run()
            if said is None and time.monotonic() - since >= QUIET:
                print(f"{self.name}: waiting for this folder, held by another program (flock), at "
                      f"most {WAITED} s", file=sys.stderr, flush=True)
                said = time.monotonic()
            if said is not None and time.monotonic() - said >= WAITED:
                sys.exit(f"{self.name}: this folder is still held by another program (flock) "
                         f"after {WAITED} s: nothing run")
            self.wait(TRIED)

    def wait(self, seconds):
        """Waits `seconds`, ended at once by a stop."""
        if self.stops is not None:
            self.stops.wait(seconds)
        else:
            time.sleep(seconds)                  # (a stop raises stops.Stopped)

    def held(self, log, lock=None):
        """Takes the step's log, where there is one, for the step's time, before anything is removed
        or run: a lock (flock) on it (through `lock`, its descriptor, where given), which the
        run's new log takes on too. Where a run script holds it (its run writes it), or where it
        cannot be written, the step ends, naming it. Until the log is made anew (run), the folder
        is held too (folder_held), so that of two scripts that start together, one finds the
        other's log held."""
        self.log = log
        files_free(log)
        if self.folder is None:
            self.folder_held()
        if not os.path.exists(log):
            return
        if lock is None:
            try:
                lock = os.open(log, os.O_RDWR | os.O_CLOEXEC)
            except OSError as error:
                sys.exit(f"{log}: {error.strerror}: nothing run")
        self.lock = lock
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            pass
        except OSError:                          # a file system that keeps no such locks
            return
        else:
            if os.path.samestat(os.stat(log), os.fstat(lock)):
                return
        from whole_files import held_by        # (only here: its module is not the run's)
        holder = held_by(log) or "another process"
        sys.exit(f"{log}: held (a lock, flock) by {holder}: nothing run; run it again once that "
                 f"has let go of it")

    def stop_came(self):
        """The first stop that came, where one did; None for cga_levels.py (its own handlers)."""
        if self.stops is None:
            return None
        self.stops.wait(0)
        return self.stops.first

    def nothing_run(self, run=None):
        """Ends the step where a stop came before its first run started, saying so, with the new
        log of the `run` about to start removed."""
        signum = None if self.started else self.stop_came()
        if signum is not None:
            if run is not None:
                run.dropped()
            print(f"stopped by {signal.Signals(signum).name}: nothing run", file=sys.stderr,
                  flush=True)
            sys.exit(128 + signum)

    def kept(self, what, run=None, processes=1, report=None, given=None, then=None):
        """Where a stop came: `incomplete` says so and WHAT came of the run, and the status is 128 +
        its number; else None. Where the `run` (Run, on PROCESSES processes, given `given`) is
        complete all the same, every process's last line in its log or its REPORT written (its
        files are then in place: the stop came as it ended), that is said instead (with the run
        `then` that did not follow it: again), and in its log too, for the read-backs."""
        signum = self.stop_came()
        if signum is None:
            return None
        by = signal.Signals(signum).name
        self.incomplete = f"stopped by {by}: {what}"
        if run and ((log_read(run.log) or (0,))[0] >= int(processes)
                    or report and report_written(report, given)):
            run.add(f"{REFUSED}a stop ({by}) came as it ended")
            self.incomplete = (f"stopped by {by} as the run ended: its results are complete but "
                               f"not recorded{self.again(then)}")
        return 128 + signum

    def again(self, then):
        """What is said after "its results are complete but not recorded" of a run: to run the
        script again, and where a run was to follow it on its files (`then`, its parameters:
        cga_fixed.sh's second), that this one did not run."""
        if then:
            return f", and the second run ({then}) did not run: run {self.name} again"
        return f": run {self.name} again to have them read back"

    def run(self, log, processes, params, report, then=None):
        """The run of PARAMS on the data given, on PROCESSES processes, its output in LOG (made
        anew: records.Run) and its report REPORT; THEN: the parameters of the run that follows it
        where it is done. It is done only when every process printed `nuvexec Terminated
        Successfully` and no other program wrote into LOG as it ran, whatever
        the status of mpiexec: else `incomplete` says so, and the status is mpiexec's, or 1 for 0.
        A run done with status 0 gets its record at the end of LOG (of what it was given, taken
        right before it, and of what it wrote), or the status is 1. From the run's start on, a
        stop is passed on to the job until it has ended: the status is then 128 + its number, with
        no record and no further run."""
        if self.started and (stopped := self.kept("the run was not started")):
            return stopped
        self.nothing_run()
        try:
            run = Run(log)
        except OSError as error:
            where = os.path.dirname(log) or "."
            # The log there: the folder refuses its new file beside it.
            if os.path.lexists(log) and error.errno in (errno.EACCES, errno.EROFS):
                sys.exit(f"this folder ({os.path.abspath(where)}): {error.strerror}: {log} cannot "
                         f"be made anew in it: nothing run")
            sys.exit(f"{log}: {error.strerror}: nothing run")
        if log == self.log:
            # The new log held too (it is new: none holds it), as the earlier one stays held.
            try:
                fcntl.flock(run.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                pass
            if self.folder is not None:
                os.close(self.folder)
                self.folder = None
        given = taken(params, self.data, report, run.start)
        if self.started and (stopped := self.kept("the run was not started")):
            run.dropped()
            return stopped
        self.nothing_run(run)
        try:
            run.started(["mpiexec", "-n", processes, "nuvexec", params, self.data, report],
                        self.stops)
        except OSError as error:
            run.dropped()
            sys.exit(f"mpiexec: {error.strerror}: nothing run")
        self.started = True
        self.runs.append(run)
        status = run.waited(self.stops)
        refused = tied_refusal(self.name, run, status)
        if refused:
            self.started = False               # (nothing ran: a stop meanwhile is said so)
            self.nothing_run()
            if status != 1:                    # (setpriv's own reason; not the option refused)
                self.jobs_said()
            sys.exit(refused)
        if not run.placed:
            if run.stopped is not None:
                before = (f"it wrote a line (mpiexec's status {status})" if run.ran else
                          "mpiexec started")
                return self.kept(f"the run was stopped before {before}: {log} is as it was")
            why = run.unwritten(status)
            return self.kept(why) or self.failed(why, status)
        why = run.replaced()                 # (nothing more is read of it, nor written into it)
        if why:
            self.foreign.add(log)
            return self.kept(why) or self.failed(why, status)
        stopped = self.kept(f"the run is not recorded (mpiexec's status {status}): read {log}", run,
                            processes, report, given, then)
        if stopped:
            return stopped
        why, record = not_done(log, int(processes), status), None
        others = why is not None and why.startswith(log)      # another program wrote into LOG
        if (why or status) and not others and report_written(report, given):
            # Its files are complete and in place all the same: said, and not recorded.
            ended = (f"a process was ended as the run completed (mpiexec's status {status})" if why
                     else f"mpiexec ended with status {status} as the run completed")
            run.add(REFUSED + ended)
            why = f"{ended}: its results are complete but not recorded{self.again(then)}"
        elif not why and status == 0:
            try:
                record = made(log, report, self.data, given)
            except Refused as refused:
                why, status = refusal(run, refused.args[0]), 1
        stopped = self.kept(f"the run is not recorded: read {log}", run, processes, report, given,
                            then)
        if stopped:
            return stopped
        if record is None:
            return self.failed(why or f"the run is not recorded (mpiexec's status {status}): read "
                                      f"{log}", status)
        why = run.add(record)
        if why and run.replaced():
            self.foreign.add(log)
        return self.failed(why, 1) if why else 0

    def failed(self, why, status):
        """A run that is not done: `incomplete` says why (where there is more to say than its
        status); its status, or 1 for 0."""
        self.incomplete = why
        return status or 1

    def finish(self, status, logs):
        """Prints the exit status, what did not complete, the keys of the parameter file that the
        run did not read or whose numbers it cannot read (its notes, the likely cause of what
        follows), then the warnings and errors of the LOGS, or that there are none; ends with
        STATUS. A stop as they are read ends it with 128 + its number, said; one that comes once
        the status is settled, as it is printed or the step ends, waits (held) and is dropped with
        the step: the status printed is the one the script ends with. What the jobs wrote on their
        standard error comes first, or, where a stop came, after these lines (mpiexec's and the
        processes' own lines of the stop): the script's own say what came of the run. Once a stop
        has come, before or as that is shown, both go out only as far as the step's output takes
        them at once, its last part said (Run.said_shown), the status as it was: no stop waits
        for a reader. Where it could not be kept for that (a full folder for temporary files), it
        came as the jobs wrote it, and a last line says so, naming the folder."""
        # a log replaced once its run had ended (cga_fixed.sh's first, as its second ran)
        replaced = {run.log: run.replaced(ended=True) for run in self.runs
                    if run.placed and run.log not in self.foreign}
        replaced = {log: why for log, why in replaced.items() if why}
        self.foreign.update(replaced)
        said = self.notes + said_in(logs, self.foreign)
        signal.pthread_sigmask(signal.SIG_BLOCK, RUN_STOPS)
        if self.incomplete is None:
            unread = f"what the logs say was not all read: read {' '.join(logs)}" if logs else \
                "nothing run"
            status = self.kept(unread) or status
        lines = [f"exit status {status}"] + [self.incomplete] * bool(self.incomplete)
        lines += list(replaced.values()) + said
        if not said and not replaced and status == 0:
            lines.append("no warning, no error")
        lines += [f"{unkept}: the job's standard error was not kept there, but shown as it came"
                  for unkept in dict.fromkeys(run.unkept for run in self.runs if run.unkept)]
        stopped = self.stop_came() is not None
        if not stopped:
            self.jobs_said(len(encoded(lines, sys.stdout)))
        printed(lines, at_once=self.stop_came() is not None)
        if stopped:
            self.jobs_said()
        sys.exit(status)

    def jobs_said(self, after=0):
        """What the runs' jobs wrote on their standard error, on the step's own, room kept for
        `after` bytes of the step's own lines that follow, should a stop cut it short; once a stop
        has come, only what that takes at once (Run.said_shown)."""
        if sys.stderr is not None:
            with contextlib.suppress(OSError):
                sys.stderr.flush()
        for run in self.runs:
            run.said_shown(after)


def said_in(logs, foreign=()):
    """The lines of the `logs` that begin with "Warning;" or "Error;", as grep prints them (each
    with its log's name where there are several), read a block at a time; none of the logs that
    another program replaced (`foreign`), which are not the runs'."""
    found, line = [], re.compile(rb"^(?:Warning|Error);[^\n]*", re.M)
    for log in logs:
        named = log.encode() + b":" if len(logs) > 1 else b""
        if log in foreign:
            continue
        try:
            file = open_regular(log)
        except OSError:
            continue
        with file:
            rest = b""
            for block in iter(lambda: file.read(1 << 20), b""):
                text, _, rest = (rest + block).rpartition(b"\n")
                found += [named + m.group() for m in line.finditer(text)]
            found += [named + m.group() for m in line.finditer(rest)]
    return found


def encoded(lines, out):
    """The lines (text, as print encodes it on `out`, or the bytes of a log's), each ended."""
    return b"".join((line if isinstance(line, bytes) else line.encode(
        out.encoding if out else "utf-8", out.errors if out else "strict")) + b"\n"
        for line in lines)


def printed(lines, at_once=False):
    """Writes the lines (encoded) on standard output in one write, or, `at_once` (a stop came),
    as much of them as it takes at once (records.offered): no stop waits for its reader. Where
    they cannot all be written (a reader gone, a closed terminal, a full disk), says so on
    standard error, where it can, and the status stays the one of what happened. Whether all
    was written."""
    out = sys.stdout
    try:
        if out is None:
            raise OSError(0, "closed")
        if not at_once:
            out.buffer.write(encoded(lines, out))
            out.buffer.flush()
        elif offered(out.fileno(), encoded(lines, out)):
            raise OSError(0, "its reader took no more at once, a stop having come")
    except OSError as error:
        if out is not None:
            dropped(out)                # (what stays in its buffer fails no more at the end)
        said = f"standard output: {error.strerror}: not all was printed\n"
        if not at_once:
            print(said, end="", file=sys.stderr)
        elif sys.stderr is not None:
            with contextlib.suppress(OSError):
                sys.stderr.flush()
                offered(2, said.encode())
        return False
    return True


class Unfailing:
    """Standard error, whose lines that cannot be written (a closed terminal: EIO; a reader gone:
    EPIPE, SIGPIPE ignored as Python leaves it; a full disk) are dropped, from then on all of
    them, rather than raised: the step's status stays the one of what happened, whatever the
    stream does."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        try:
            return self.stream.write(text)
        except OSError:
            dropped(self.stream)
            return len(text)

    def flush(self):
        try:
            self.stream.flush()
        except OSError:
            dropped(self.stream)

    def __getattr__(self, name):
        return getattr(self.stream, name)


def on_path(program):
    """Whether `program` is on PATH, as a shell finds it: a file there that can be run."""
    return any(os.path.isfile(os.path.join(folder, program))
               and os.access(os.path.join(folder, program), os.X_OK)
               for folder in os.get_exec_path())


def tied_refusal(name, run, status):
    """Why the job of the run (Run) that ended with `status` did not start where setpriv, which
    ties it to the step (records.TIED), failed before it ran anything (setpriv_refusal); None
    where it did not (or was ended by a signal: a stop, said as such)."""
    if run.ended_as == "setpriv" and not run.ran and 0 < status < 128:
        return setpriv_refusal(name, f"status {status}")
    return None


def pdeathsig_failed():
    """How setpriv here fails to set the parent-death signal, tried: None where it does not fail
    (or where the try tells nothing: ended by a signal, a stop to the script's group as it was
    forked, which the step then takes too; the run's own start then tells); else its status, or
    the error that kept it from starting."""
    try:
        tried = spawned_alone(["setpriv", "--pdeathsig", "KILL", "--", "true"],
                              [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_RDWR, 0)
                               for fd in (0, 1, 2)], ())
        _, status = os.waitpid(tried, 0)
    except OSError as error:
        return error.strerror
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) == 0:
        return None
    return f"status {os.WEXITSTATUS(status)}"


def setpriv_refusal(name, failed):
    """What the step `name` says where setpriv, which ties the job to it, `failed` ("status N",
    or the error that kept it from starting): one that refuses the option (util-linux before
    2.33: status 1, as for any option it does not know) named with its version."""
    if failed == REFUSED_OPTION:
        return (f"{name} needs setpriv with --pdeathsig (util-linux 2.33 or later); setpriv here "
                f"is {version_of('setpriv')}: nothing run")
    return (f"setpriv --pdeathsig KILL fails here ({failed}): the job cannot be tied to {name}: "
            f"nothing run")


def version_of(program):
    """The first line that `program --version` prints, or that it does not say its version."""
    import subprocess                   # (only where a tool is refused)
    with contextlib.suppress(OSError, subprocess.SubprocessError):
        said = subprocess.run([program, "--version"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
        first = said.stdout.decode(errors="replace").strip().split("\n")[0]
        if first:
            return first
    return "one that does not say its version"


def fixed_params(params):
    """cga_fixed.sh's parameter files, made anew from PARAMS (its tags checked), changing only the
    files that they name; else the step says why (a line of PARAMS, no KernelParams, a file that
    cannot be made) and gives 1."""
    try:
        xml = text_of(params)
    except SystemExit as unread:                     # (its reason)
        print(unread.code, file=sys.stderr)
        return 1
    found = elements(xml)
    if isinstance(found, str):                       # named as the user wrote it
        print(f"{params} {found}", file=sys.stderr)
        return 1
    # without the files that the route names itself
    xml = re.sub(r"\s*<(OutputFileName|KernelValuesFileName)>.*?</\1>", "", xml, flags=re.S)
    kernel = re.search(r"<KernelParams>(.*?)\s*</KernelParams>", xml, re.S)
    if kernel is None:
        print(f"{params}: no KernelParams", file=sys.stderr)
        return 1
    before, inner, after = xml[:kernel.start()], kernel.group(1), xml[kernel.end():]
    for name, kernel_file, results in FIXED_PARAMS:
        try:
            with open(name, "x", encoding="latin-1") as f:   # made anew, never through a name there
                f.write(before + "<KernelParams>" + inner + kernel_file + "\n  </KernelParams>"
                        + after.replace("</NUVInput>", results + "</NUVInput>"))
        except OSError as error:
            print(f"{name}: {error.strerror}: nothing run", file=sys.stderr)
            return 1
    return 0


def usage_of(script):
    """The script's first comment lines (but the line that names its shell), "# " taken off: what
    --help prints."""
    lines = []
    with open(script, encoding="utf-8", errors="replace") as file:
        for line in file:
            if line.startswith("#!"):
                continue
            if not line.startswith("#"):
                break
            lines.append(re.sub(r"^# ?", "", line.rstrip("\n")) + "\n")
    return "".join(lines)


def main(kind, script_path, name, *given):
    """The run script SCRIPT_PATH, one of SCRIPTS (`kind`: a copy under another name runs as the
    kit's script that it copies), started as NAME with the arguments `given`."""
    log, report, params, data, processes = SCRIPTS[kind]
    # each argument not given, or given empty: its default
    processes, params, data = [mine or default for mine, default in itertools.zip_longest(
        given[:3], (processes, params, data))]
    stops = Stops()
    stops.take()
    script = Script(name, usage_of(script_path), stops)
    script.params, script.data = params, data
    processes = script.processes_given(processes)
    script.needed(tried=report is None)    # (cga_fixed.sh removes its earlier route's files first)
    script.given_files()
    script.nothing_run()
    if report is None:                       # cga_fixed.sh: its two runs
        # (the names of its kernel's and results' files are its own)
        script.notes = checked(params, ("Seed", "ValidationFile"))
        script.none_given("a file that cga_fixed.sh makes anew", log, *FIXED_MADE)
        script.held(log)
        # Nothing of an earlier route is left for this one to run on, or to be read back;
        # fixed.log is made by its run, so that it is there only when that step ran.
        files_free("fixed.log", "cga_kernel.xml", "cga_fixed.xml")
        removed(*FIXED_MADE)
        script.nothing_run()
        status = fixed_params(params)
        if status:
            script.nothing_run()
            script.finish(status, [])
        status = script.run(log, "1", "cga_kernel.xml", "kernel_report.xml", "cga_fixed.xml")
        if status == 0:
            script.notes = checked(params, ())
            status = script.run("fixed.log", processes, "cga_fixed.xml", "fixed_report.xml")
        script.finish(status, [log, "fixed.log"])
    script.none_given("the run's log", log)
    script.notes = checked(params)
    script.held(log)
    script.finish(script.run(log, processes, params, report), [log])


def start(kind):
    """The run script of SCRIPTS `kind` that Python runs (sys.argv: its path, its name as started,
    its arguments)."""
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))     # what the shell had open: not the job's
    if sys.stderr is not None:
        sys.stderr = Unfailing(sys.stderr)
    main(kind, os.path.realpath(sys.argv[0]), *sys.argv[1:])
