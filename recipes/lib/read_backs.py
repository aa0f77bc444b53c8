"""What both read-backs share: the run whose results they read, tied together (its report, the
results of its moment, its input not changed since, the run script's log), and the --csv file
they write (never over one of their inputs or a file that no read-back wrote)."""
import contextlib
import functools
import os
import re
import sys
import time
import warnings

import numpy as np

from params import open_regular, text_at, texts_of
from whole_files import FILE, identity, target_of, write_whole

# A file written within SLACK seconds of the run (its report's Date to its writing) is of the run's
# moment, as a run's files, and any copy of its folder, are written within seconds; where the report
# itself was written later than that (a copy of it), the files copied after it up to COPIED seconds
# (a large data file copied after the report).
SLACK = 5
COPIED = 3600
# The reports of the run scripts: the log each makes anew for a run, and the script.
SCRIPTS = {"dif_report.xml": ("dif.log", "dif_run.sh"), "cga_report.xml": ("cga.log", "cga_run.sh"),
           "kernel_report.xml": ("kernel.log", "cga_fixed.sh"),
           "fixed_report.xml": ("fixed.log", "cga_fixed.sh")}
LEVEL_REPORT = re.compile(r"(level[^/]*)_report\.xml")     # cga_levels.py's, with level<L>.log
DONE = "Log;|0;|nuvexec Terminated Successfully;|LogEnd"    # a process of a complete run
STARTED = "Log;|0;|nuvexec version is "                     # a process that started
PROCESSES = re.compile(r"^There are (\d+) processors for this job$", re.M)
# The first lines of the --csv files that a read-back replaces: its own, and ...,StandsOut.
CSV_HEADERS = ("Id,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree",
               "GroupNumber,Id,IsCoreNode,InPrintedGroup", "GroupNumber,Id,IsCoreNode,StandsOut")
ROWS_AT_ONCE = 1 << 16                                      # the rows of a --csv file made at once
UNITS = (("day", 86400), ("hour", 3600), ("minute", 60), ("second", 1))


def read_file(name):
    """The bytes and the stat of the regular file `name` (params.open_regular)."""
    with open_regular(name) as file:
        return file.read(), os.fstat(file.fileno())


def span(seconds):
    """A time of `seconds` as one says it: in whole days, hours, minutes or seconds."""
    count, unit = next((int(seconds // size), unit) for unit, size in UNITS
                       if seconds >= size or size == 1)
    return f"{count} {unit}{'s' * (count != 1)}"


class Run:
    """A run as its report tells it: `report`, `xml`, `report_written` (its time), `folder`,
    `params`, `data`, `date`, `started` (the earlier of its Date and `report_written`), `log` and
    `script` (of its run script, or None), `level` (a level's results, the levels sharing one
    level.xml; or None)."""

    def __init__(self, report, xml, written):
        self.report, self.xml, self.report_written = report, xml, written
        told = {tag: (texts_of(xml, tag) or [""])[0]
                for tag in ("InputParametersFileName", "InputDataFileName", "Date")}
        # the folder the run was started in, which its names are taken from: the report's, else
        # this one (a run started here on files of another folder)
        data, self.folder = told["InputDataFileName"], os.path.dirname(report)
        if not os.path.exists(os.path.join(self.folder, data)) and os.path.exists(data):
            self.folder = ""
        self.params, self.data = (os.path.join(self.folder, told[tag]) for tag in
                                  ("InputParametersFileName", "InputDataFileName"))
        self.date, self.level = told["Date"], None
        self.log, self.script = SCRIPTS.get(os.path.basename(report), (None, None))
        level = LEVEL_REPORT.fullmatch(os.path.basename(report))
        if level and told["InputParametersFileName"] == "level.xml":
            self.log, self.script = level.group(1) + ".log", "cga_levels.py"
            self.level = os.path.join(self.folder, level.group(1))
        if self.log:
            self.log = os.path.join(self.folder, self.log)
        missing = [tag for tag, text in told.items() if not text]
        self.started = started(self.date, written)
        self.description = f"the run of {report} ({self.date})"       # the run, as messages name it
        self.rerun = f"run {self.script} again" if self.script else "run it again"
        if missing or self.started is None:
            why = f"no {missing[0]}" if missing else f"its Date, {self.date}, is no date"
            sys.exit(f"{report}: not a report of a run of nuvexec ({why}): {self.rerun}")

    def moment(self, name):
        """Seconds from the run's moment to the file's writing (0 within it; None for no file)."""
        try:
            written = os.stat(name).st_mtime
        except OSError:
            return None
        copied = self.report_written > self.started + SLACK     # the report written after its run
        if written > self.report_written + (COPIED if copied else SLACK):
            return written - self.report_written
        if written < self.started - SLACK:
            return written - self.started
        return 0

    @functools.cached_property
    def named_now(self):
        """The results that the parameter file names now, and how long after the run it changed."""
        if self.level:
            return self.level, 0
        try:
            name = text_at(read_file(self.params)[0].decode("latin-1"), "OutputFileName")
        except OSError:
            return None, 0
        return name and os.path.join(self.folder, name), max(0, self.moment(self.params) or 0)

    @property
    def output(self):
        """The results that the run wrote, where its parameter file is the run's; else None."""
        name, changed = self.named_now
        return None if changed else name


def started(date, written):
    """The start of a run: the earlier of its report's Date `date` and its time `written` (None
    for a Date that is no date)."""
    try:
        t = time.strptime(date, "%a %b %d %H:%M:%S %Y")
    except ValueError:
        return None
    # an hour that comes twice (the clock set back) read as the earlier
    times = [when for when in (time.mktime(t[:8] + (dst,)) for dst in (0, 1))
             if tuple(time.localtime(when))[:6] == tuple(t)[:6]]
    return min(min(times, default=time.mktime(t)), written)


def report_of(name, given=False):
    """The Run of the report `name`; None where there is none (the step stops for one `given`)."""
    try:
        xml, st = read_file(name)
    except FileNotFoundError:
        if given:
            sys.exit(f"{name}: No such file or directory")
        return None
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    return Run(name, xml.decode("latin-1"), st.st_mtime)


def results_of(run, default, files_of, usage):
    """The results that `run` wrote; where its parameter file changed since, the first of those it
    names and `default` whose files_of(name) are of the run's moment, else the step stops,
    saying to name them as `usage` shows."""
    if run.output:
        return run.output
    name, changed = run.named_now
    default = os.path.join(run.folder, default)
    if not changed:
        return default
    guesses = dict.fromkeys(filter(None, (name, default)))
    for guess in guesses:
        if all(run.moment(file) == 0 for file in files_of(guess)):
            return guess
    sys.exit(f"{run.params} was changed {span(changed)} after {run.description}; "
             f"{' and '.join(files_of(guess)[0] for guess in guesses)} "
             f"{'are' if len(guesses) > 1 else 'is'} not of that run: name the run's results "
             f"({usage}), or {run.rerun}")


def check_log(run):
    """Stops the step where the run script's log, not older than the run, is of a failed run."""
    when = run.moment(run.log) if run.log else None
    if when is None or when < 0:
        return
    try:
        text = read_file(run.log)[0].decode("latin-1")
    except OSError:
        return
    processes = PROCESSES.search(text)
    wanted = max(1, int(processes.group(1)) if processes else 0, text.count(STARTED))
    if text.count(DONE) < wanted:
        sys.exit(f"{run.log}: the last run of {run.script} did not complete, so {run.report} and "
                 f"its results are an earlier run's ({run.date}): fix what {run.log} names and "
                 f"run {run.script} again")


def result_table(name, columns, what):
    """The result file's first line, rows and `columns` as a table; else the step stops."""
    try:
        raw, _ = read_file(name)
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    head, _, body = raw.decode("latin-1").partition("\n")
    del raw
    names = head.split(",")
    missing = [column for column, _ in columns if column not in names]
    if missing:
        sys.exit(f"{name}: no column {missing[0]} in its first line: not {what}")
    rows = list(filter(None, body.split("\n")))
    del body
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")                 # no rows: an empty table
            table = np.loadtxt(rows, delimiter=",", comments=None, ndmin=1,
                               usecols=[names.index(column) for column, _ in columns],
                               dtype=columns)
    except ValueError as error:
        sys.exit(f"{name}: not {what} ({error})")
    if len(table) != len(rows):                             # a line that loadtxt passed over
        sys.exit(f"{name}: not {what} (a line that holds only a carriage return)")
    return head, rows, table


def check_results(run, names):
    """Stops the step unless each result file of `names` is of the run's moment."""
    for name in names:
        when = run.moment(name)
        if when is None:
            sys.exit(f"{name}: No such file or directory: the results of {run.description} are not "
                     f"there: {run.rerun}")
        if when:
            sys.exit(f"{name} was " + (f"changed {span(when)} after" if when > 0 else
                                       f"written {span(-when)} before")
                     + f" {run.description}: {run.rerun}")


def check_data(run, given):
    """The run's input (`given`, if named, must be it), not changed since; else the step stops."""
    if given and identity(given) != identity(run.data):
        sys.exit(f"{given}: not the input of {run.description}, which read {run.data}: name "
                 f"{run.data}, or run the run again on {given}")
    when = run.moment(run.data)
    if when is None:
        sys.exit(f"{run.data}: No such file or directory: the input of {run.description} is gone: "
                 f"convert the calls and {run.rerun}")
    if when > 0:
        sys.exit(f"{run.data} was changed {span(when)} after {run.description}: {run.rerun}")
    return run.data


def csv_target(name, run, inputs, header):
    """Whether --csv `name` is standard output; stops the step where it is one of `inputs`
    ({name: role}) or of the `run`, refused, or a file that no read-back wrote (not `header`)."""
    if name == "-":
        return True
    if run:
        inputs = {**inputs, run.report: "the run's report", run.data: "the run's input",
                  run.data + ".ids": "the ids map of its input",
                  run.params: "the run's parameter file"}
    try:
        st = os.stat(name)
    except FileNotFoundError:
        st = None
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    for given, role in inputs.items():
        if st and identity(given) == (st.st_dev, st.st_ino):
            sys.exit(f"{name}: {role} ({given}), which the read-back reads: not written; name "
                     f"another file")
    with contextlib.suppress(OSError):
        if st and os.path.samestat(st, os.fstat(1)):
            return True
    target = target_of(name, ": not written")
    if target.kind != FILE:
        return False            # a new file; or through a descriptor, into a device or a pipe
    try:
        with open_regular(target.path) as f:
            first = f.readline(200)
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    if first and first.rstrip(b"\n").decode("latin-1") not in CSV_HEADERS + (header,):
        sys.exit(f"{name}: not a file that a read-back wrote (its first line is not a "
                 f"read-back's header): not replaced; name another file, or remove it first")
    return False


def write_csv(name, head, count, rows, to_standard_output):
    """Writes the --csv file `name`: `head`, then rows(lo, hi) for the `count` rows in blocks."""
    def write(file):
        file.write((head + "\n").encode("latin-1"))
        for lo in range(0, count, ROWS_AT_ONCE):
            file.write(rows(lo, lo + ROWS_AT_ONCE).encode("latin-1"))
    write_whole("-" if to_standard_output else name, write)
