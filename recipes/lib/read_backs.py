"""What both read-backs share: the run whose results they read, tied together (its report, and by
the record in its run script's log its results, input and ids map as the run left them; a run
without a record by the files' times and by the later runs beside its results), and the --csv
file they write (never over one of their inputs or a file that no read-back wrote)."""
import contextlib
import functools
import hashlib
import os
import re
import stat
import sys
import time
import warnings

import numpy as np

from ids_map import read_ids
from params import open_regular, text_at, texts_of
from records import digest, record_of
from whole_files import FILE, identity, target_of, write_whole

# A run without a record: a file written within SLACK seconds of the run (its report's Date to its
# writing) is of the run's moment, as a run writes its files within seconds.
SLACK = 5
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
held = {}           # the bytes of the result files that check_results read, for result_table
UNITS = (("day", 86400), ("hour", 3600), ("minute", 60), ("second", 1))
TOLD = ("InputParametersFileName", "InputDataFileName", "Date")     # what every report tells
REPORT_BYTES = 1 << 20                                      # larger .xml files are no report
LOG_TAIL = 1 << 16                                          # a log's end, which holds the record
# The reports' algorithms: a tag that only its reports hold, what it is, its read-back.
KINDS = {"DIF": ("SpreadingCoefficient", "a diffusion (DIF)", "dif_read.py"),
         "CGA": ("MaxClusterSize", "a group analysis (CGA)", "cga_read.py")}


def read_file(name):
    """The bytes and the stat of the regular file `name` (params.open_regular)."""
    with open_regular(name) as file:
        return file.read(), os.fstat(file.fileno())


def span(seconds):
    """A time of `seconds` as one says it: to the nearest whole day, hour, minute or second."""
    larger = None
    for unit, size in UNITS:
        if seconds >= size or size == 1:
            count = int(seconds / size + 0.5)
            if larger and count * size >= larger[1]:         # 59.6 minutes: 1 hour
                (unit, _), count = larger, 1
            return f"{count} {unit}{'s' * (count != 1)}"
        larger = unit, size


def told_of(xml):
    """What a report's text tells of its run ({tag: text} of TOLD, "" for a tag it lacks)."""
    return {tag: (texts_of(xml, tag) or [""])[0] for tag in TOLD}


def record_in(log, xml):
    """The record at the end of the run script's `log` where it is the one of the report `xml`."""
    try:
        with open_regular(log) as file:
            file.seek(max(0, os.fstat(file.fileno()).st_size - LOG_TAIL))
            return record_of(file.read().decode("latin-1"), xml.encode("latin-1"))
    except OSError:
        return None


class Run:
    """A run as its report tells it: `report`, `xml`, `report_written` (its time), `folder`,
    `params`, `data`, `data_named` (as the report names it), `date`, `started` (the earlier of its
    Date and `report_written`), `log` and `script` (of its run script, or None), `record` (of its
    log, or None), `level` (a level's results, the levels sharing one level.xml; or None)."""

    def __init__(self, report, xml, written):
        self.report, self.xml, self.report_written = report, xml, written
        told = told_of(xml)
        self.log, self.script = SCRIPTS.get(os.path.basename(report), (None, None))
        level = LEVEL_REPORT.fullmatch(os.path.basename(report))
        if level and told["InputParametersFileName"] == "level.xml":
            self.log, self.script = level.group(1) + ".log", "cga_levels.py"
        # the folder the run was started in, which its names are taken from: the report's, as a
        # run script's, else this one (a run by hand started here on files of another folder)
        self.data_named, self.folder = told["InputDataFileName"], os.path.dirname(report)
        self.record = self.log and record_in(os.path.join(self.folder, self.log), xml)
        if (not self.record and not os.path.exists(os.path.join(self.folder, self.data_named))
                and os.path.exists(self.data_named)):
            self.folder = ""
        self.params, self.data = (os.path.join(self.folder, told[tag]) for tag in
                                  ("InputParametersFileName", "InputDataFileName"))
        self.date = told["Date"]
        self.level = os.path.join(self.folder, level.group(1)) if self.script == "cga_levels.py" \
            else None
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
        if written > self.report_written + SLACK:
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
        """The results that the run wrote, by its record or where its parameter file is the run's;
        else None."""
        if self.record:
            return os.path.join(self.folder, self.record["output"])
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


def report_of(name, kind, given=False):
    """The Run of the report `name` of a run of `kind` (KINDS); None where there is none (the step
    stops for one `given`, and for a report of another kind)."""
    try:
        xml, st = read_file(name)
    except FileNotFoundError:
        if given:
            sys.exit(f"{name}: No such file or directory")
        return None
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    run = Run(name, xml.decode("latin-1"), st.st_mtime)
    other = next((other for other in KINDS if other != kind and texts_of(run.xml, KINDS[other][0])),
                 None)
    if other:
        sys.exit(f"{name}: the report of {KINDS[other][1]}, not of {KINDS[kind][1]}: read it with "
                 f"{KINDS[other][2]}")
    return run


def written_later(run, name, files_of):
    """The Run of the latest other report beside the results file `name`, written after the run's
    (or at once: a copy may keep whole seconds), whose run wrote that file (as its record, or its
    parameter file, names its results, files_of(those)); else None. A file written before the
    run's report is no later run's: a run writes its results before its report."""
    folder, wanted, later = os.path.dirname(name), identity(name), None
    try:
        if os.stat(name).st_mtime < run.report_written:
            return None
        own = os.stat(run.report)
        entries = [entry for entry in os.scandir(folder or ".") if entry.name.endswith(".xml")]
    except OSError:
        return None
    for entry in entries:
        path = os.path.join(folder, entry.name)
        try:
            st = entry.stat()
            if (not stat.S_ISREG(st.st_mode) or st.st_size > REPORT_BYTES
                    or st.st_mtime < run.report_written
                    or os.path.samestat(st, own)):
                continue
            xml = read_file(path)[0].decode("latin-1")
        except OSError:
            continue
        told = told_of(xml)
        if xml == run.xml or not all(told.values()) or started(told["Date"], 0) is None:
            continue                                # a copy of the run's report, or no report
        other = Run(path, xml, st.st_mtime)
        if other.output and wanted in map(identity, files_of(other.output)) and (
                later is None or other.report_written > later.report_written):
            later = other
    return later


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
    """Stops the step where the run script's log, not older than the run, is of a failed run (a
    log that holds the run's record is of the run, done)."""
    when = run.moment(run.log) if run.log and not run.record else None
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
    raw = held.pop(name, None)
    try:
        raw = read_file(name)[0] if raw is None else raw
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


def as_recorded(run, name):
    """Whether the result file `name` is the one that the run's record holds (its bytes read, and
    kept for result_table)."""
    try:
        raw = held[name] = read_file(name)[0]
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    mine = [len(raw), hashlib.sha256(raw).hexdigest()]
    return any(entry[1:] == mine and identity(os.path.join(run.folder, entry[0])) == identity(name)
               for entry in run.record["results"])


def check_results(run, names, files_of):
    """Stops the step unless each result file of `names` is the run's: the file its record holds;
    without a record, of its moment and written by no later run beside it (written_later, with
    `files_of`)."""
    for name in names:
        when = run.moment(name)
        if when is None:
            sys.exit(f"{name}: No such file or directory: the results of {run.description} are not "
                     f"there: {run.rerun}")
        if run.record and as_recorded(run, name):
            continue
        later = written_later(run, name, files_of)
        said = later and f"was written by the later run of {later.report}: name it with --report"
        if run.record:
            sys.exit(f"{name} is not the file that {run.description} wrote: "
                     + (f"it {said}" if later else run.rerun))
        if later:
            sys.exit(f"{name} {said}")
        if when:
            sys.exit(f"{name} was " + (f"changed {span(when)} after" if when > 0 else
                                       f"written {span(-when)} before")
                     + f" {run.description}: {run.rerun}")


def check_data(run, given):
    """The run's input (`given`, if named, must be it): in the run's folder, or, by the run's
    record, the same by content here; without a record not changed since; else the step stops.
    With a record, its content is checked as its ids map is read (ids_of)."""
    data = run.data
    if (run.record and not os.path.exists(data)
            and digest(run.data_named)[1:] == run.record["data"][1:]):
        data = run.data_named
    if given and identity(given) != identity(data):
        sys.exit(f"{given}: not the input of {run.description}, which read {data}: name "
                 f"{data}, or run the run again on {given}")
    if not os.path.exists(data):
        sys.exit(f"{data}: No such file or directory: the input of {run.description} is gone: "
                 f"convert the calls and {run.rerun}")
    # without a record: the data and its map were there before the run's report was written
    for name, said in ((data, not_the_data), (data + ".ids", not_the_map)):
        with contextlib.suppress(OSError):
            if not run.record and os.stat(name).st_mtime > run.report_written:
                sys.exit(said(run, data))
    return data


def not_the_data(run, data):
    return f"{data} is not the data of {run.description}: it was converted again since; {run.rerun}"


def not_the_map(run, data):
    return (f"{data}.ids is not the ids map of {run.description}: the calls were converted again "
            f"since; {run.rerun}")


def ids_of(run, data, each_block=None):
    """The rows of the ids map of the input `data` (ids_map.read_ids); with the run's record, the
    map and the data as the run left them, else the step stops."""
    found = read_ids(data + ".ids", data, each_block)
    if run and run.record:
        if [found.data_size, found.data_sha256] != run.record["data"][1:]:
            sys.exit(not_the_data(run, data))
        if [found.size, found.sha256] != run.record["ids"][1:]:
            sys.exit(not_the_map(run, data))
    return found.rows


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
