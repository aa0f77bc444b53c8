"""cga_levels.py [PROCESSES [PARAMS.xml [DATA.bin]]]: runs cga.xml on friends.bin at eight levels
(SparsityLevel), on 2 processes, and picks the level for the network. A level's run counts only
when it completed (every process printed its last line); a stop (SIGINT, SIGTERM, SIGHUP) is passed
on to the run under way, and the recipe stops once the run has ended."""
import contextlib
import ctypes
import fcntl
import os
import re
import signal
import subprocess
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))   # helpers
import stops  # noqa: E402
stops.take_stops()                             # first: a stop ends the step cleanly
from groups import LEAST_GAP, cap_in, cap_of, factor_note, worth_reading  # noqa: E402
from params import key_notes, names_changed, text_of  # noqa: E402
from records import add_record, made, made_anew, not_done, taken  # noqa: E402
from whole_files import Output, check_outputs, write_whole  # noqa: E402

stops.stop_cleanly("the levels were not all run")
# The signal that a stop passes on to mpiexec: hydra does not catch SIGHUP, so SIGTERM for it.
PASSED_ON = {**{stop: stop for stop in stops.STOPS}, signal.SIGHUP: signal.SIGTERM}
IGNORED = [s for s in stops.STOPS if signal.getsignal(s) == signal.SIG_IGN]   # nohup: they stay so
LIBC = ctypes.CDLL(None)
# The run scripts' checks of PROCESSES, the programs and the levels' logs, and their hold of the
# folder FOLDER and of the first level's log, through LOCK (job.sh), which this process keeps.
CHECKS = ('err=2 doc=$3; . "$1"; usage() { printf "%s\\n" "$doc"; }; processes=$2; processes_given;'
          ' needed; folder=$4; folder_held; lock=$5; shift 5; files_free "$@"; held "$1"')
FOLDER = os.open(".", os.O_RDONLY)             # held until the first level's log is made anew
levels = ["0.95", "0.96", "0.97", "0.975", "0.98", "0.985", "0.99", "0.995"]
FIRST, LOCK = f"level{levels[0]}.log", None
with contextlib.suppress(OSError):             # else job.sh's held says why
    LOCK = os.open(FIRST, os.O_RDWR | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
LARGEST_CAP = 800                              # the largest MaxClusterSize without warning 5002


def cap_advice(params):
    """What to do where cores are cut at the MaxClusterSize of `params`, and when to stop."""
    cap = cap_in(params)
    if cap >= LARGEST_CAP:
        return (f"cores are cut at MaxClusterSize {cap}, but a larger cap gets warning 5002: keep "
                f"{cap}, or the smallest cap that prints the same groups")
    return (f"a larger MaxClusterSize may set the cores cut at {cap} apart: run the levels again "
            f"with {min(2 * cap, LARGEST_CAP)}; if that prints the same groups, keep {cap} (a core "
            f"around hubs is cut at every cap)")


def is_level_xml(file):
    """Whether the open file names its results after a level, as level_xml writes it."""
    return re.search(rb"<OutputFileName>level0\.\d+<", file.read(1 << 20)) is not None


def level_xml(xml, level):
    """The level's parameter file: `xml` at the level, its results named level<L> (the
    OutputFileName outside KernelParams, whose own names the kernel's file; added where none)."""
    made = re.sub(r"<SparsityLevel>[^<]*", "<SparsityLevel>" + level, xml)
    parts = re.split(r"(<KernelParams>.*?</KernelParams>)", made, maxsplit=1, flags=re.S)
    if not any("<OutputFileName>" in part for part in parts[::2]):    # one to name below
        parts[-1] = re.sub(r"(?=</NUVInput>)|\Z", "  <OutputFileName></OutputFileName>\n",
                           parts[-1], count=1)
    parts[::2] = [re.sub(r"<OutputFileName>[^<]*", "<OutputFileName>level" + level, part)
                  for part in parts[::2]]
    return "".join(parts)


def processes_given():
    """The number of processes given (2 by default), checked, the folder held, as job.sh does."""
    given = sys.argv[1] if len(sys.argv) > 1 else "2"
    job = os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib", "job.sh")
    checked = subprocess.run(["bash", "-c", CHECKS, stops.PROG, job, given, __doc__, str(FOLDER),
                              str(LOCK or "")] + [f"level{level}.log" for level in levels],
                             stdout=subprocess.PIPE, text=True, pass_fds=(FOLDER, LOCK or FOLDER))
    if checked.returncode or checked.stdout:          # the usage asked for, or a refusal
        print(checked.stdout, end="")
        sys.exit(checked.returncode)
    return given


def job_starts(held):
    """In the job's process: a group of its own, no signal held, killed with the recipe."""
    os.setpgid(0, 0)
    signal.pthread_sigmask(signal.SIG_SETMASK, held)
    LIBC.prctl(1, signal.SIGKILL)                  # PR_SET_PDEATHSIG


def run_level(level, log):
    """Runs level.xml at the level into `log`; its status (128 + a signal's). The job has a group of
    its own: a stop reaches it through the recipe, which passes it on and ends with the job."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, stops.STOPS)   # a stop comes once job is set
    try:
        job = subprocess.Popen(["mpiexec", "-n", processes, "nuvexec", "level.xml", data,
                                f"level{level}_report.xml"], stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT, preexec_fn=lambda: job_starts(held))
    except BaseException as error:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        if isinstance(error, OSError):
            sys.exit(f"mpiexec: {error.strerror}")
        raise
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)   # a stop held meanwhile comes here
        status = job.wait()
        return status if status >= 0 else 128 - status     # killed by a signal: as a shell says
    except stops.Stopped as stop:
        for s in stops.STOPS:
            if s not in IGNORED:
                signal.signal(s, lambda signum, frame: job.send_signal(PASSED_ON[signum]))
        job.send_signal(PASSED_ON[stop.args[0]])
        job.wait()
        raise


processes = processes_given()
params = sys.argv[2] if len(sys.argv) > 2 else "cga.xml"
data = sys.argv[3] if len(sys.argv) > 3 else "friends.bin"
check_outputs(
    [(params, "the parameter file given"), (data, "the data file given")],
    [Output("level.xml", "the parameter file of a level", is_level_xml,
            "a level's parameter file as cga_levels.py writes it")]
    + [Output(f"level{level}.log", "a level's log", lambda file: True, "a log")
       for level in levels])
xml = text_of(params)
changed = names_changed(params, level_xml(xml, levels[0]))     # each level's names but its own
if changed:
    sys.exit("\n".join(line + ": nothing run" for line in changed))
notes = "\n".join(key_notes(params, xml))      # said before the factor note, or a failed run
note = factor_note(params, data)               # said last; a missing input stops it here
above, found, cut = {}, {}, {}
for level in levels:
    text = level_xml(xml, level).encode("latin-1")
    write_whole("level.xml", lambda file: file.write(text))
    log, report = f"level{level}.log", f"level{level}_report.xml"
    held = signal.pthread_sigmask(signal.SIG_BLOCK, stops.STOPS)     # made anew whole, or left
    made_anew(log)
    signal.pthread_sigmask(signal.SIG_SETMASK, held)
    if FOLDER is not None:           # the first level's log held where it is new, the folder let go
        if not (LOCK and os.path.samestat(os.fstat(LOCK), os.stat(log))):
            if LOCK:
                os.close(LOCK)                          # the log's other names keep that file
            LOCK = os.open(log, os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)
            with contextlib.suppress(OSError):          # a file system without such locks: none
                fcntl.flock(LOCK, fcntl.LOCK_EX)        # new, in the folder held: none holds it
        os.close(FOLDER)
        FOLDER = None
    with open(log, "a") as file:
        given = taken("level.xml", data)
        status = run_level(level, file)
    if why := not_done(log, int(processes), status) or status and (
            f"the run ended with exit status {status}: read {log}"):
        if notes:                              # the likely cause first
            stops.print_note(notes)
        print(f"level {level}: {why}", file=sys.stderr)
        sys.exit(status or 1)
    add_record(log, made(log, report, data, given))
    # its MaxClusterSize as its report tells it
    r = worth_reading("level" + level, cap_of(text_of(report)) or cap_in(params))
    above[level] = [set(core) for _, _, core in r.groups]      # above the largest gap, small or not
    found[level] = above[level] if r.gap >= LEAST_GAP else []  # the groups that stand out
    cut[level] = r.cut
score = {}
stops.stop_cleanly("every level ran, but not all was printed")
with stops.printing() as out:
    for level, higher in zip(levels, levels[1:]):
        # found again even where the higher level's largest gap is small
        again = sum(any(len(a & b) >= 0.9 * len(a | b) for b in above[higher])
                    for a in found[level])
        score[level] = again - (len(found[level]) - again)
        print(f"{level}: {len(found[level])} groups worth reading, {again} of them again at "
              f"{higher}" if found[level] else f"{level}: no group stands out", end="", file=out)
        print(f"; {cut[level]} {'cores' if cut[level] > 1 else 'core'} cut at MaxClusterSize"
              if cut[level] else "", file=out)
    best = [level for level in reversed(levels[:-1]) if found[level]]   # the highest of the best
    picked = max(best, key=score.get) if best else None
    print("the level:", picked or "none, no group stands out at any level", file=out)
    # how far to go: cores cut at the cap that would rank among the rest (level picked, or any)
    if cut[picked] if picked else any(cut[level] for level in levels[:-1]):
        print(cap_advice(params), file=out)
    if notes:
        print(notes, file=out)
    if note:
        print(note, file=out)
