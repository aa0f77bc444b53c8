"""records.py taken LOG PROCESSES PARAMS DATA REPORT GIVEN SCRIPT, then made LOG REPORT DATA TAKEN
PROCESSES STATUS: the run of a run script (or of cga_levels.py, which uses Run and these functions
itself) and its record, tying it to its files by their content (read_backs.py). `taken` checks the
names of PARAMS (params.checked; `checked PARAMS KEY...` those of KEYs alone), then runs through its
dialogue with the script (run_for); `made` prints the record of a run done (not_done), `nuvexec run
record 2: JSON`, which the step adds as the log's last line, where the run was given and wrote what
it holds; else it says why, also in the log (REFUSED). `held LOG` says who holds a log."""
import sys
if __name__ == "__main__":
    sys.dont_write_bytecode = True             # no __pycache__ beside the recipes
    import stops
    stops.take_stops()                         # first: a stop ends the step cleanly
import contextlib  # noqa: E402
import hashlib  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import select  # noqa: E402
import signal  # noqa: E402
import stat  # noqa: E402
import time  # noqa: E402

from params import as_read, checked, open_regular, text_at  # noqa: E402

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
    """What the run of `params` on `data` is given, as a line of JSON, with its `start` (Run's) and
    the files it is to write (`report`, its results) as they are before it."""
    results, output, told = [], "", None
    with contextlib.suppress(OSError), open_regular(params) as file:    # else the run says so
        xml = file.read().decode("latin-1")
        output = as_read(text_at(xml, "OutputFileName") or "")
        results = [output] if text_at(xml, "AlgorithmName") == "DIF" else [
            output + "_1.clusters.csv", output + "_1.nodes.csv"]
    with contextlib.suppress(OSError), open_regular(data + ".ids") as file:
        told = MAP_HEAD.fullmatch(file.readline(LONGEST_MAP_HEAD))
    return json.dumps({"start": start, "results": results, "output": output,
                       "ids": digest(data + ".ids")[0],
                       "data": told and [int(told.group(1)), told.group(2).decode()],
                       "before": [as_it_is(name) for name in [report] + results]})


class Run:
    """A run of mpiexec's job whose output goes into a file made at the go: the log itself where
    there is none, else a new one beside it (LOG.writing-XXXXXXXX.tmp), which replaces the log once
    the run has written into it, or has ended without a stop; a stop before the run wrote leaves
    the log and the record in it as they were, the new file removed. `start`: that file's time of
    making, on the clock that gives the folder's file times, as the run's files are given theirs
    (a whole-second file system, a file server whose clock is not this machine's). `appended`:
    the run writes at the file's end, where another program's lines stay whole among its own."""

    def __init__(self, log, appended=False):
        self.log, self.job, self.placed, self.stopped, self.passed = log, None, False, None, 0
        self.taken, self.own = [], []
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
        flags |= os.O_APPEND if appended else 0
        try:
            mode = stat.S_IMODE(os.stat(log).st_mode)          # the new log keeps the log's
        except FileNotFoundError:
            self.path, self.fd = log, os.open(log, flags, 0o666)
        else:
            folder, base = os.path.split(log)
            if any(name.startswith(base + WRITING) for name in os.listdir(folder or ".")):
                from whole_files import remove_leftovers       # of a run ended outright
                remove_leftovers(log)
            self.fd = None
            while self.fd is None:                  # a name that no other file has taken first
                self.path = log + WRITING + "".join(
                    NAMED[byte % len(NAMED)] for byte in os.urandom(8)) + ".tmp"
                with contextlib.suppress(FileExistsError):
                    self.fd = os.open(self.path, flags, 0o666)
            os.fchmod(self.fd, mode)
        self.start = os.fstat(self.fd).st_mtime_ns

    def started(self, command, ignored=(), both=False):
        """Starts `command` writing into the run's file (its standard error too, `both`), reading
        nothing, in a process group of its own (a stop reaches it only as passed on), with the
        stops at their defaults but those `ignored` (as the script was started: nohup); its end
        (SIGCHLD) wakes `waited`."""
        self.ended, self.ending = os.pipe()          # a byte once the job may have ended
        os.set_blocking(self.ending, False)
        signal.set_wakeup_fd(self.ending)
        signal.signal(signal.SIGCHLD, lambda signum, frame: None)
        actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_DUP2, self.fd, 1)] + [(os.POSIX_SPAWN_DUP2, self.fd, 2)] * both
        # at their defaults too: SIGPIPE and SIGXFSZ, which Python ignores
        defaults = [stop for stop in RUN_STOPS if stop not in ignored]
        self.job = os.posix_spawnp(command[0], command, os.environ, file_actions=actions,
                                   setpgroup=0, setsigmask=(),
                                   setsigdef=defaults + [signal.SIGPIPE, signal.SIGXFSZ])

    def take_stops(self, ignored):
        """Takes the stops but those `ignored` as they come, to pass them on as `waited` runs: a
        stop to a run script's group reaches its shell's trap only once the read that the shell is
        entering has returned, which can be the run's end."""
        self.own = [stop for stop in RUN_STOPS if stop not in ignored]
        for stop in self.own:
            signal.signal(stop, lambda signum, frame: self.taken.append(signum))

    def stop(self, signum):
        """Passes the stop `signum` on to the job (SIGHUP as SIGTERM: hydra does not catch it, so
        that it would kill the job's processes outright), then again as SIGTERM while the job runs:
        mpiexec loses a stop in its first instants, and a second SIGINT would kill the processes
        outright. Each goes to the job's processes too (its proxies' children, each in a session
        of its own), which end with their lines and statuses, told to mpiexec: hydra's loss never
        lets a run complete past a stop. The first decides where the run's output stays: in the
        log where the run has written, else nowhere."""
        passed = signum
        if signum == signal.SIGHUP or self.stopped is not None:
            passed = signal.SIGTERM          # (the script passes on a stop to its group, too)
        if self.stopped is None:
            self.stopped = signum
            if not self.placed and self.written():
                self.place()
        self.passed = time.monotonic()
        os.kill(self.job, passed)                         # (not reaped)
        for proxy in children(self.job):
            for process in children(proxy):
                with contextlib.suppress(OSError):        # (ended meanwhile)
                    os.kill(process, passed)

    def written(self):
        """Whether the run has written into its file."""
        return os.fstat(self.fd).st_size > 0

    def place(self):
        """The run's file put in the log's place."""
        if self.path != self.log:
            os.replace(self.path, self.log)
        self.placed = True

    def waited(self, stops=None):
        """The job's status once it has ended (128 + the signal's number where one ended it, as a
        shell says it), the run's file in the log's place once the run wrote into it. Each stop
        read on the descriptor `stops` (its name, a line; the input's end: the script has ended,
        SIGTERM) is passed on."""
        watched = [self.ended] + ([stops] if stops is not None else [])
        while True:
            ready = select.select(watched, [], [], self.looked())[0]
            if self.ended in ready:
                os.read(self.ended, 64)
                pid, status = os.waitpid(self.job, os.WNOHANG)
                if pid:
                    break
            while self.taken:
                self.stop(signal.Signals(self.taken.pop(0)))
            if stops in ready:
                said = os.read(stops, 64)
                if not said:                          # the script has ended
                    watched.remove(stops)
                for name in said.split() if said else [b"TERM"]:
                    self.stop(signal.Signals["SIG" + name.decode()])
            elif self.stopped is not None and time.monotonic() >= self.passed + AGAIN:
                self.stop(signal.SIGTERM)
            if not self.placed and self.stopped is None and self.written():
                self.place()
        signal.set_wakeup_fd(-1)
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        for stop in self.own:
            signal.signal(stop, signal.SIG_IGN)          # as the script's helper ignores them
        for descriptor in (self.ended, self.ending, self.fd):
            os.close(descriptor)
        if not self.placed and self.stopped is None:      # a run that ended without writing
            self.place()
        elif not self.placed:
            self.dropped()
        status = os.waitstatus_to_exitcode(status)
        return status if status >= 0 else 128 - status

    def looked(self):
        """How long the job is waited for before the run's file or a stop passed on is looked at
        again (None: until it ends, or a stop comes)."""
        if self.stopped is not None:
            return max(0.0, self.passed + AGAIN - time.monotonic())
        return None if self.placed else LOOKED

    def dropped(self):
        """Removes the run's file, where nothing ran into it."""
        with contextlib.suppress(OSError):
            os.remove(self.path)


def children(pid):
    """The processes that pid has started and that still run, as the kernel lists them."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as file:
            return [int(child) for child in file.read().split()]
    except OSError:
        return []


def heard():
    """The script's next line: its go (b"\n"), else a stop's name, or b"" once it has ended."""
    return sys.stdin.buffer.raw.readline()


def ignored_by(pid):
    """The stops that the process `pid` ignores: those that the script ignored as it started
    (nohup), which its run ignores too."""
    with open(f"/proc/{pid}/status") as status:
        mask = int(re.search(r"^SigIgn:\s*([0-9a-f]+)$", status.read(), re.M).group(1), 16)
    return [stop for stop in RUN_STOPS if mask >> (stop - 1) & 1]


def run_for(log, processes, params, data, report, notes, script):
    """The run of a run script (process `script`) in a dialogue with it, a line at a time: this
    step says "" (the names checked), the script its go (b"\n"; else a stop, or its end: nothing
    is touched); this step makes the run's file (Run) and says what the run is given and that
    file's name, which the script holds; the script says its go again, and each stop that comes
    from then on, which is passed on to the job; once it has ended, this step says mpiexec's
    status and whether the log is the run's ("written", else "kept": a stop came before the run
    wrote), then the `notes` of the parameter file given."""
    print(flush=True)
    if heard() != b"\n":
        return
    try:
        run = Run(log)
    except OSError as error:
        sys.exit(f"{log}: {error.strerror}: nothing run")
    print(taken(params, data, report, run.start))
    print(run.path, flush=True)
    if heard() != b"\n":
        run.dropped()
        return
    ignored = ignored_by(script)
    run.take_stops(ignored)
    try:
        run.started(["mpiexec", "-n", processes, "nuvexec", params, data, report], ignored)
    except OSError as error:
        run.dropped()
        sys.exit(f"mpiexec: {error.strerror}: nothing run")
    print(run.waited(0), "written" if run.placed else "kept")
    print("".join(note + "\n" for note in notes), end="")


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


def refused(log, why):
    """Stops the step, saying `why` the run is not recorded, also as the log's last line (where it
    can), which the read-backs then say."""
    with contextlib.suppress(SystemExit):
        add_record(log, REFUSED + why)
    sys.exit(f"{why}: {NOT_RECORDED}")


def made(log, report, data, given):
    """The record of the run given `given` (taken's line) that wrote `report` and `log`, as the
    log's line; else the step stops, saying why."""
    given = json.loads(given)
    if digest(data + ".ids")[0] != given["ids"]:
        refused(log, f"{data}.ids changed while the run ran (the calls converted again)")
    found = digest(data)[0]
    if given["data"] and found != given["data"]:
        refused(log, f"{data} is not the data that {data}.ids was written with (converted again, "
                     f"or put in its place)")
    files = [(name, *digest(name)) for name in [report] + given["results"]]
    if files[0][2] and files[0][2].st_mtime_ns > os.stat(log).st_mtime_ns:
        refused(log, f"{report} was written again after the run ended (by another run?)")
    for (name, _, st), before in zip(files, given["before"]):
        if st is None:
            refused(log, f"{name}: not there as the run ended")
        # older, or the very file that was there at the start: where file times are whole
        # seconds (or 2 s), an older one can have the start's time
        if st.st_mtime_ns < given["start"] or [st.st_dev, st.st_ino, st.st_ctime_ns] == before:
            refused(log, f"{name} was not written by the run (it is older than the run's start)")
        if st.st_mtime_ns > files[0][2].st_mtime_ns:
            refused(log, f"{name} was written again after the run's report (by another run?)")
        if st.st_ctime_ns > files[0][2].st_ctime_ns:       # the run renames its report last
            refused(log, f"{name} was put in place or changed after the run's report (by another "
                         f"run?)")
    return HEAD + json.dumps(dict(report=files[0][1], data=found, ids=given["ids"],
                                  output=given["output"],
                                  results=[[name, *sums] for name, sums, _ in files[1:]]))


def add_record(log, record):
    """Adds the `record` (made's line) to the run's `log` in one write; else stops the step,
    saying why."""
    try:
        with open(log, "a", encoding="utf-8", errors="surrogateescape") as file:
            file.write(record + "\n")
    except OSError as error:
        sys.exit(f"{log}: {error.strerror or error}: the run's record was not written, so the "
                 f"read-backs cannot tie its results to it")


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


if __name__ == "__main__":
    if sys.argv[1] == "checked":                # both run with the stops ignored (job.sh helper)
        print("".join(note + "\n" for note in checked(sys.argv[2], sys.argv[3:])), end="")
    elif sys.argv[1] == "taken":
        os.closerange(3, os.sysconf("SC_OPEN_MAX"))   # the script's holds (folder, log): not its
        checked(sys.argv[4])                   # the names of the file that the run reads
        notes = checked(sys.argv[7], ())       # the notes of the one given
        try:
            run_for(*sys.argv[2:7], notes, int(sys.argv[8]))
        finally:                               # the script writes to it until it has ended
            sys.stdout.flush()
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)                   # the end of its output: the script reads no more
            while os.read(0, 64):
                pass
    elif sys.argv[1] == "held":                # LOG: why a run script cannot hold its log
        from whole_files import held_by
        holder = held_by(sys.argv[2]) or "another process"
        sys.exit(f"{sys.argv[2]}: held (a lock, flock) by {holder}: nothing run; run it again once "
                 f"that has let go of it")
    else:                                      # the run script adds it where no stop came
        stops.stop_cleanly("the run's record was not made")
        if why := not_done(sys.argv[2], int(sys.argv[6]), status := int(sys.argv[7])):
            print(why)
        if why or status:
            sys.exit(status or 1)
        print(made(*sys.argv[2:6]))
