"""cga_levels.py [PROCESSES [PARAMS.xml [DATA.bin]]]: runs cga.xml on friends.bin at eight levels
(SparsityLevel), on 2 processes, and picks the level for the network. A level's run counts only
when it completed (every process printed its last line); a stop (SIGINT, SIGTERM, SIGHUP; SIGQUIT
while a level runs) is passed on to the run under way, and the recipe stops once it has ended."""
import contextlib
import fcntl
import os
import re
import signal
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))   # helpers
import new_enough  # noqa: E402,F401  (first: an older Python said in one line, nothing run)
import stops  # noqa: E402
stops.take_stops()                             # first: a stop ends the step cleanly
from groups import LEAST_GAP, cap_in, cap_of, factor_note, worth_reading  # noqa: E402
from params import key_notes, names_changed, text_of  # noqa: E402
from records import Refused, Run, Stops, made, not_done, refusal, taken  # noqa: E402
from run_step import Script, Unfailing, files_free, tied_refusal  # noqa: E402
from whole_files import Output, check_outputs, write_whole  # noqa: E402

stops.stop_cleanly("the levels were not all run")
sys.stderr = sys.stderr and Unfailing(sys.stderr)   # (a line that reaches no one changes nothing)
TAKEN = Stops()               # the stops while a level runs, passed on to it (nohup's left alone)
FOLDER = None                                  # held until the first level's run has its file
levels = ["0.95", "0.96", "0.97", "0.975", "0.98", "0.985", "0.99", "0.995"]
FIRST, LOCK = f"level{levels[0]}.log", None
with contextlib.suppress(OSError):             # else Script.held says why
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
    """The number of processes given (2 by default), checked, and the programs; the folder held,
    and the first level's log, as the run scripts hold theirs; each level's log free."""
    global FOLDER
    script = Script(stops.PROG, __doc__ + "\n")
    given = script.processes_given(sys.argv[1] if len(sys.argv) > 1 else "2")
    script.needed(tried=True)             # (it writes level.xml before its first run)
    script.folder_held()
    FOLDER = script.folder
    files_free(*(f"level{level}.log" for level in levels))
    script.held(FIRST, LOCK)
    return given


def run_level(level, run):
    """Runs level.xml at the level into its log (run: records.Run); its status (128 + a signal's).
    The job has a group of its own: each stop (TAKEN) reaches it through the recipe, which passes
    it on until the job has ended."""
    try:
        run.started(["mpiexec", "-n", processes, "nuvexec", "level.xml", data,
                     f"level{level}_report.xml"], TAKEN, both=True)
    except OSError as error:
        run.dropped()
        sys.exit(f"mpiexec: {error.strerror}")
    return run.waited(TAKEN)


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
    # the run's file made, or none
    held = signal.pthread_sigmask(signal.SIG_BLOCK, stops.STOPS + (signal.SIGQUIT,))
    try:
        run = Run(log, appended=True)           # (a run by hand into it: its lines counted)
    except OSError as error:
        sys.exit(f"{log}: {error.strerror}: nothing run")
    TAKEN.take()                                # (a stop from here on: the run's)
    signal.pthread_sigmask(signal.SIG_SETMASK, held)
    given = taken("level.xml", data, report, run.start)
    if level == levels[0]:      # the first level's run's file held, with its job, the folder let go
        with contextlib.suppress(OSError):      # a file system without such locks: none
            fcntl.flock(run.fd, fcntl.LOCK_EX)  # new, in the folder held: none holds it
    if FOLDER is not None:                      # (the log as it was stays held until replaced)
        os.close(FOLDER)
        FOLDER = None
    status = run_level(level, run)
    TAKEN.given_back()
    if TAKEN.first is not None:                 # passed on to the run, which has ended
        raise stops.Stopped(TAKEN.first)
    refused = tied_refusal(stops.PROG, run, status)
    if refused:
        sys.exit(refused)
    why = ((not run.placed or not run.ran) and run.unwritten(status) or run.replaced()
           or not_done(log, int(processes), status)
           or status and f"the run ended with exit status {status}: read {log}")
    if why:
        if notes:                              # the likely cause first
            stops.print_note(notes)
        print(f"level {level}: {why}", file=sys.stderr)
        sys.exit(status or 1)
    try:
        record = made(log, report, data, given)
    except Refused as refused:
        sys.exit(refusal(run, refused.args[0]))
    why = run.add(record)
    if why:
        sys.exit(why)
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
