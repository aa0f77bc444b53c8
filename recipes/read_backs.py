"""What both read-backs share: the run whose results they read, tied together (its report; the
results that the report's parameter file names, written during the run; the input that the
report names, not written since, with its ids map; the run script's log, which says whether a
later run failed), and the --csv file they write (never over a file that no read-back wrote, nor
over one of their inputs; on standard output, with what they print on standard error)."""
import functools
import os
import re
import sys
import time
import warnings

import numpy as np

from ids_map import open_regular
from params import elements, texts_of
from whole_files import FILE, REFUSED, target_of, write_whole

# A report's Date is the time the report was made, right after the results were written, in
# whole seconds: a result file of the run is at most that second older, and a few more where the
# machine kept the run waiting in between.
SLACK = 5
# The reports of the run scripts: the log each makes anew for a run, and the script.
SCRIPTS = {"dif_report.xml": ("dif.log", "dif_run.sh"), "cga_report.xml": ("cga.log", "cga_run.sh"),
           "kernel_report.xml": ("kernel.log", "cga_fixed.sh"),
           "fixed_report.xml": ("fixed.log", "cga_fixed.sh")}
LEVEL_REPORT = re.compile(r"(level[^/]*)_report\.xml")     # cga_levels.py's, with level<L>.log
DONE = "Log;|0;|nuvexec Terminated Successfully;|LogEnd"    # a process of a complete run
STARTED = "Log;|0;|nuvexec version is "                     # a process that started
PROCESSES = re.compile(r"^There are (\d+) processors for this job$", re.M)
# The first lines of the files that the read-backs write (GroupNumber...StandsOut an earlier
# cga_read.py's).
CSV_HEADERS = ("Id,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree",
               "GroupNumber,Id,IsCoreNode,InPrintedGroup", "GroupNumber,Id,IsCoreNode,StandsOut")
ROWS_AT_ONCE = 1 << 16                                      # the rows of a --csv file made at once


def read_file(name):
    """The bytes and the stat of the regular file `name`, opened without waiting on a named
    pipe; an OSError as open gives it, or one that says it is no regular file."""
    with open_regular(name) as f:
        return f.read(), os.fstat(f.fileno())


def stat_of(name):
    """The stat of `name` (a link followed); None where there is none."""
    try:
        return os.stat(name)
    except OSError:
        return None


def same_file(one, other):
    """True if the names `one` and `other` stand for one file (or, where either is not there,
    name one place, as the system resolves them)."""
    a, b = stat_of(one), stat_of(other)
    if a and b:
        return os.path.samestat(a, b)
    return os.path.realpath(one) == os.path.realpath(other)


class Run:
    """A run as its report tells it: `report`, `params` and `data` (the parameter file and the
    input it names), `date` (its Date as written), `started` (the earliest time of a result
    file of the run), `made` (the report's time of writing), `xml` (its text), `log` and
    `script` (the run script's log and the script; None for a report of no script), `output`
    (the results that its parameter file names)."""

    def __init__(self, report, xml, made):
        self.report, self.xml, self.made = report, xml, made
        said = {tag: (texts_of(xml, tag) or [""])[0]
                for tag in ("InputParametersFileName", "InputDataFileName", "Date")}
        self.params, self.data, self.date = (said["InputParametersFileName"],
                                             said["InputDataFileName"], said["Date"])
        self.log, self.script = SCRIPTS.get(os.path.basename(report), (None, None))
        level = LEVEL_REPORT.fullmatch(os.path.basename(report))
        if level:
            self.log, self.script = level.group(1) + ".log", "cga_levels.py"
        if self.log:
            self.log = os.path.join(os.path.dirname(report), self.log)
        missing = [tag for tag, text in said.items() if not text]
        self.started = started(self.date, made)
        if missing or self.started is None:
            why = f"no {missing[0]}" if missing else f"its Date, {self.date}, is no date"
            sys.exit(f"{report}: not a report of a run of nuvexec ({why}): {self.again()}")

    def said(self):
        return f"the run of {self.report} ({self.date})"

    def again(self):
        return f"run {self.script} again" if self.script else "run it again"

    @functools.cached_property
    def output(self):
        """The OutputFileName of the run's parameter file, where that file is there as the run
        read it (not written since); else None."""
        try:
            xml, st = read_file(self.params)
        except OSError:
            return None
        if st.st_mtime > self.made:
            return None
        found = elements(xml.decode("latin-1"))
        if isinstance(found, str):
            return None
        return next((value for key, _, depth, _, value in found
                     if key == "OutputFileName" and depth == 1), None)


def started(date, made):
    """The earliest time of a result file of a run whose report has the Date `date` (C's ctime:
    the local time of the run, whose time zone may not be this one) and was written at `made`:
    the earlier of the two, less SLACK. The report is written right after its Date is taken, so
    `made` bounds the run in any time zone; the Date keeps a copy of the report, written later,
    working. None if `date` is no such date."""
    try:
        t = time.strptime(date, "%a %b %d %H:%M:%S %Y")
    except ValueError:
        return None
    # an hour that comes twice (the clock set back) read as the earlier
    times = [when for when in (time.mktime(t[:8] + (dst,)) for dst in (0, 1))
             if tuple(time.localtime(when))[:6] == tuple(t)[:6]]
    return min(min(times, default=time.mktime(t)), made) - SLACK


def report_of(name):
    """The Run of the report `name`; None where there is none. Stops the step on a report that
    cannot be read."""
    try:
        xml, st = read_file(name)
    except FileNotFoundError:
        return None
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    return Run(name, xml.decode("latin-1"), st.st_mtime)


def check_log(run):
    """Stops the step where the run script's log is newer than the report but does not say that
    each of its processes completed: the run after the report's failed (or goes on)."""
    if not run.log:
        return
    try:
        text, st = read_file(run.log)
    except OSError:
        return
    if st.st_mtime <= run.made:
        return
    text = text.decode("latin-1")
    processes = PROCESSES.search(text)
    wanted = max(1, int(processes.group(1)) if processes else 0, text.count(STARTED))
    if text.count(DONE) < wanted:
        sys.exit(f"{run.log}: the last run of {run.script} did not complete, so {run.report} and "
                 f"its results are an earlier run's ({run.date}): fix what {run.log} names and "
                 f"run {run.script} again")


def result_table(name, columns, what):
    """The result file `name`: its first line, its rows' texts (each line that is not empty) and
    its `columns` ([(name, dtype)]), taken by the names of its first line, as a numpy table of a
    row each. Stops the step, saying the file is not `what`, where it is not."""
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
    """Stops the step unless each result file of `names` was written during the run."""
    for name in names:
        st = stat_of(name)
        if st is None:
            sys.exit(f"{name}: No such file or directory: the results of {run.said()} are not "
                     f"there: {run.again()}")
        if st.st_mtime > run.made:
            sys.exit(f"{name} was written after {run.said()}, by another run: {run.again()}")
        if st.st_mtime < run.started:
            sys.exit(f"{name} was written before {run.said()}, by an earlier run: {run.again()}")


def check_data(run, given):
    """The run's input (`given`, if named, must be it), there and not written since the run;
    else the step stops."""
    if given and not same_file(given, run.data):
        sys.exit(f"{given}: not the input of {run.said()}, which read {run.data}: name "
                 f"{run.data}, or run the run again on {given}")
    st = stat_of(run.data)
    if st is None:
        sys.exit(f"{run.data}: No such file or directory: the input of {run.said()} is gone: "
                 f"convert the calls and {run.again()}")
    if st.st_mtime > run.made:
        sys.exit(f"{run.data} was written after {run.said()}: {run.again()}")
    return run.data


def csv_target(name, inputs, header):
    """Whether --csv `name` is standard output; stops the step where `name` is one of `inputs`
    ({name: what it is}), one that whole_files.target_of refuses, or a file that it would replace
    and that no read-back wrote (not empty, and its first line neither one of CSV_HEADERS nor
    `header`, this read-back's)."""
    if name == "-":
        return True
    try:
        st = os.stat(name)
    except FileNotFoundError:
        st = None
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    for given, what in inputs.items():
        there = stat_of(given)
        if st and there and os.path.samestat(st, there):
            sys.exit(f"{name}: {what} ({given}), which the read-back reads: not written; name "
                     f"another file")
    try:
        if st and os.path.samestat(st, os.fstat(1)):
            return True
    except OSError:
        pass
    kind, where = target_of(name)
    if kind == REFUSED:
        sys.exit(f"{name}: {where}: not written")
    if kind != FILE:
        return False            # a new file; or through a descriptor, into a device or a pipe
    try:
        with open_regular(where) as f:
            first = f.readline(200)
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    if first and first.rstrip(b"\n").decode("latin-1") not in CSV_HEADERS + (header,):
        sys.exit(f"{name}: not a file that a read-back wrote (its first line is not a "
                 f"read-back's header): not replaced; name another file, or remove it first")
    return False


def write_csv(name, head, count, rows, to_standard_output):
    """Writes the --csv file `name` (standard output where `to_standard_output`): the line `head`,
    then the text that rows(lo, hi) gives for the rows lo to hi of `count`, a block at a time."""
    def write(f):
        f.write((head + "\n").encode("latin-1"))
        for lo in range(0, count, ROWS_AT_ONCE):
            f.write(rows(lo, lo + ROWS_AT_ONCE).encode("latin-1"))
    write_whole("-" if to_standard_output else name, write)
