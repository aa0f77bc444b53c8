"""What both read-backs share: the run whose results they read, tied to its files (a run of a run
script by the record in its log, by their content: Recorded; a run by hand by their times:
ByHand), each answering the same questions (its check, its results, its input and ids map), and
the --csv file they write (never over one of their inputs or a file that no read-back wrote)."""
import contextlib
import ctypes
import functools
import hashlib
import math
import os
import re
import stat
import struct
import sys
import time
import warnings

import numpy as np

from ids_map import read_ids
from params import as_read, open_regular, text_at, texts_of, unescaped
from records import REFUSED, digest, log_read, record_of
from whole_files import Output, check_outputs, held_by, identity, write_whole

# A run by hand writes its report within SLACK seconds of its Date, its results within SLACK
# seconds before its report.
SLACK = 5
STATX_BTIME, AT_FDCWD = 0x800, -100
# The reports of the run scripts: the log each makes anew for a run, and the script.
SCRIPTS = {"dif_report.xml": ("dif.log", "dif_run.sh"), "cga_report.xml": ("cga.log", "cga_run.sh"),
           "kernel_report.xml": ("kernel.log", "cga_fixed.sh"),
           "fixed_report.xml": ("fixed.log", "cga_fixed.sh")}
LEVEL_REPORT = re.compile(r"(level[^/]*)_report\.xml")     # cga_levels.py's, with level<L>.log
# What hydra writes into a run's log where a process of it was killed, before its first line too.
KILLED = b"BAD TERMINATION OF ONE OF YOUR APPLICATION PROCESSES"
# The first lines of the --csv files that a read-back replaces: its own, and ...,StandsOut.
CSV_HEADERS = ("Id,DA_DiffusedEnergy,InDegree,OutDegree,WeightedInDegree,WeightedOutDegree",
               "GroupNumber,Id,IsCoreNode,InPrintedGroup", "GroupNumber,Id,IsCoreNode,StandsOut")
ROWS_AT_ONCE = 1 << 16                                      # the rows of a --csv file made at once
# What a file's ctime cannot tell from a file moved in.
CHANGED = "or a chmod, a link (ln) or a touch since, which the times cannot tell apart"
TIMES_KEPT = "read it with TZ set as for the run, or run it again"
UNITS = (("day", 86400), ("hour", 3600), ("minute", 60), ("second", 1))
TOLD = ("InputParametersFileName", "InputDataFileName", "Date")     # what every report tells
LOG_TAIL = 1 << 16                                          # a log's end, which holds the record
REPORT_BYTES = 1 << 20                                      # larger .xml files are no report
# The reports' algorithms: a tag that only its reports hold, what it is, its read-back, its run
# script's report, how the read-back names results, and the results it reads by default.
KINDS = {"DIF": ("SpreadingCoefficient", "a diffusion (DIF)", "dif_read.py", "dif_report.xml",
                 "RESULTS.csv", "energies.csv"),
         "CGA": ("MaxClusterSize", "a group analysis (CGA)", "cga_read.py", "cga_report.xml",
                 "NAME", "groups")}


def read_file(name):
    """The bytes and the stat of the regular file `name` (params.open_regular)."""
    with open_regular(name) as file:
        return file.read(), os.fstat(file.fileno())


def span(seconds):
    """A time of `seconds` as one says it: to the nearest whole day, hour, minute or second."""
    if seconds < 0.5:
        return "less than a second"
    larger = None
    for unit, size in UNITS:
        if seconds >= size or size == 1:
            count = int(seconds / size + 0.5)
            if larger and count * size >= larger[1]:         # 59.6 minutes: 1 hour
                (unit, _), count = larger, 1
            return f"{count} {unit}{'s' * (count != 1)}"
        larger = unit, size


def beyond(seconds):
    """A time past the limit of SLACK seconds as one says it, never as the limit or less."""
    return span(seconds) if seconds >= SLACK + 0.5 else f"more than {SLACK} seconds"


def born(name):
    """The time a file was made, in ns (statx's btime); infinity where the system keeps none."""
    found = ctypes.create_string_buffer(256)                 # a struct statx
    failed = ctypes.CDLL(None).statx(AT_FDCWD, os.fsencode(name), 0, STATX_BTIME, found)
    mask, seconds, nanoseconds = struct.unpack_from("<I76xqI", found)
    return math.inf if failed or not mask & STATX_BTIME else seconds * 10**9 + nanoseconds


def name_in(text):
    """A file's name as a report holds it, in the system's form: its entities and the program's
    escapes (\\xHH) of bytes below 32 and of bytes of no UTF-8 character undone."""
    return os.fsdecode(re.sub(rb"\\x([01][0-9a-f]|[89a-f][0-9a-f])",
                              lambda found: bytes([int(found.group(1), 16)]),
                              unescaped(text).encode("latin-1")))


def dated(date, near):
    """The time of a report's Date (the run's local time), nearest to `near` where an hour comes
    twice (the clock set back); None for no date."""
    try:
        t = time.strptime(date, "%a %b %d %H:%M:%S %Y")
    except ValueError:
        return None
    times = [when for when in (time.mktime(t[:8] + (dst,)) for dst in (0, 1))
             if tuple(time.localtime(when))[:6] == tuple(t)[:6]]
    return min(times or [time.mktime(t)], key=lambda when: abs(when - near))


class Run:
    """A run as its report tells it: `report` (`given`: named with --report), `xml`, `written` and
    `made` (the report's times of writing and of making, in ns; `made` infinity where the system
    keeps none), `folder` (the one it was started in, where its names are taken), `params`,
    `data_named` (as the report names it, the bytes of its name), `date`, `description`, `rerun`,
    `log` and `script` (of its run script, or None), `level` (a level's results, or None). A
    subclass ties it to its files: check(), output, results(), result_bytes() (each file's bytes,
    checked by tie()), input(), ids()."""

    def __init__(self, report, xml, st, log_script=(None, None), level=None, record=None,
                 given=False):
        told = {tag: (texts_of(xml, tag) or [""])[0] for tag in TOLD}
        self.report, self.xml, self.record, self.given = report, xml, record, given
        # made before it was written, or, where its making is not known, put in place within SLACK
        # after, the report is no copy (a rename keeps both times); and, put in place so, it is as
        # its run left it: its results were put in place first
        self.written, self.placed, self.made = st.st_mtime_ns, st.st_ctime_ns, born(report)
        near = self.written >= self.placed - SLACK * 1e9
        self.copied = not (self.made <= self.written or self.made == math.inf and near)
        self.as_left = near and not self.copied
        self.log, self.script = log_script
        self.data_named, self.date = name_in(told["InputDataFileName"]), told["Date"]
        self.params_named = name_in(told["InputParametersFileName"])
        self.folder = self.started_in()
        self.params = os.path.join(self.folder, self.params_named)
        self.level = level and os.path.join(self.folder, level)
        self.log = self.log and os.path.join(os.path.dirname(report), self.log)
        self.description = f"the run of {report} ({self.date})"
        self.rerun = f"run {self.script} again" if self.script else "run it again"
        missing = [tag for tag, text in told.items() if not text]
        self.dated = dated(self.date, self.written / 1e9)
        if missing or self.dated is None:
            why = f"no {missing[0]}" if missing else f"its Date, {self.date}, is no date"
            sys.exit(f"{report}: not a report of a run of nuvexec ({why}): {self.rerun}")

    def started_in(self):
        return os.path.dirname(self.report)

    def results(self, usage):
        """The results that the run wrote; else the step stops, saying to name them (`usage`)."""
        return self.output

    def result_bytes(self, names, files_of):
        """{name: its bytes} of the result files `names`, each the run's (tie)."""
        held = {}
        for name in names:
            try:
                held[name], st = read_file(name)
            except FileNotFoundError:
                sys.exit(f"{name}: No such file or directory: the results of {self.description} "
                         f"are not there: {self.rerun}")
            except OSError as error:
                sys.exit(f"{name}: {error.strerror}")
            self.tie(name, held[name], st, files_of)
        return held

    def input(self, given):
        """The run's input (`given`, if named, must be it), where it is; else the step stops."""
        data = self.input_at()
        if given and identity(given) != identity(data):
            sys.exit(f"{given}: not the input of {self.description}, which read {data}: name "
                     f"{data}, or run the run again on {given}")
        if not os.path.exists(data):
            sys.exit(f"{data}: No such file or directory: the input of {self.description} is "
                     f"gone: convert the calls and {self.rerun}")
        return data

    def input_at(self):
        return os.path.join(self.folder, self.data_named)

    def converted_since(self, data, what="", name="data"):
        sys.exit(f"{data}{what} is not the {name} of {self.description}: "
                 + ("the calls were" if what else "it was") + f" converted again since; "
                 f"{self.rerun}")


class Recorded(Run):
    """A run of a run script, tied to its files by the record in its log: the results, the data and
    its map as the run left them, whatever their times and however they were copied."""

    def check(self):
        pass                                        # the record is written once the run is done

    @property
    def output(self):
        return os.path.join(self.folder, self.record["output"])

    def tie(self, name, raw, st, files_of):
        mine = [len(raw), hashlib.sha256(raw).hexdigest()]
        if not any(sums == mine and identity(os.path.join(self.folder, entry)) == identity(name)
                   for entry, *sums in self.record["results"]):
            sys.exit(f"{name} is not the file that {self.description} wrote: {self.rerun}")

    def input_at(self):
        """The data in the report's folder; where it is gone from there, the file of its name here
        where it is the same by content."""
        data = super().input_at()
        if not os.path.exists(data) and digest(self.data_named)[0] == self.record["data"]:
            return self.data_named
        return data

    def ids(self, data, each_block=None):
        """The rows of the ids map of `data` (ids_map.read_ids), both as the record holds them."""
        found = read_ids(data + ".ids", data, each_block)
        if [found.data_size, found.data_sha256] != self.record["data"]:
            self.converted_since(data)
        if [found.size, found.sha256] != self.record["ids"]:
            self.converted_since(data, ".ids", "ids map")
        return found.rows


class ByHand(Run):
    """A run by hand, tied to its files by their times: its report written at its Date or after it
    (the syncs of its results); its results written within SLACK seconds of its Date, not after its
    report nor, where it is as left, put in place after it (a run writes and renames them first);
    its data and ids map, read once the results bear its Date out, neither both written nor both put
    in place after it ran, on their file system's clock (ran_on). It was started in the folder
    where the input or the parameter file that the report names is: the report's, else this one (a
    run started here that wrote its report elsewhere, or named another folder's files)."""

    def __init__(self, report, xml, st, *rest, **named):
        super().__init__(report, xml, st, *rest, **named)
        # when the run wrote its report, as the report's times tell it: its making, which no touch
        # or edit in place moves, where it is no copy; else its time of writing
        self.reported = min(self.written, self.made)
        self.report_on = st.st_dev                  # the report's file system
        self.results_written = []                   # (time of writing in ns, name, file system)

    def started_in(self):
        """Of the report's folder and this one, the one that holds more of the parameter file and
        the input named (the report's where both hold as much)."""
        there = os.path.dirname(self.report)
        return max((there, ""), key=lambda folder: [os.path.exists(os.path.join(
            folder, named)) for named in (self.params_named, self.data_named)])

    def after(self, ns, than=None):
        """Whether a time `ns` is after the run wrote its report (`reported`; or `than`), at the
        report's resolution (whole seconds: the same second is not after)."""
        whole = self.written % 1_000_000_000 == 0
        return (ns // 1_000_000_000 * 1_000_000_000 if whole else ns) > (than or self.reported)

    def check(self):
        """Stops the step where the report was written before its Date (a time changed, or another
        time zone)."""
        off = self.dated - self.written / 1e9
        if off > SLACK:
            sys.exit(f"{self.report} was written {beyond(off)} before its Date ({self.date}): its "
                     f"time was changed since the run, or the run was in another time zone: "
                     f"{TIMES_KEPT}")
        named = self.data_named                     # relative to the folder the run started in
        if not (os.path.isabs(named) or any(map(os.path.exists, (self.input_at(), self.params)))):
            sys.exit(f"{self.input_at()}: No such file or directory: {self.description} names its "
                     f"input {named}, which is not there from this folder nor from the report's: "
                     f"read it back from the folder that the run was started in, naming the "
                     f"report from there (--report), or convert the calls and {self.rerun}")

    @functools.cached_property
    def output(self):
        """The results that the parameter file names, where it was not changed after the run."""
        if self.level:
            return self.level
        with contextlib.suppress(OSError):
            xml, st = read_file(self.params)
            name = as_read(text_at(xml.decode("latin-1"), "OutputFileName") or "")
            if name and not self.after(st.st_mtime_ns):
                return os.path.join(self.folder, name)
        return None

    def results(self, usage):
        """The results that the run wrote; else the step stops, saying to name them (`usage`)."""
        if not self.output:
            with contextlib.suppress(OSError):
                changed = (os.stat(self.params).st_mtime_ns - self.reported) / 1e9
                sys.exit(f"{self.params} was changed {span(changed)} after {self.description}: "
                         f"name the run's results ({usage}), or {self.rerun}")
            sys.exit(f"{self.params}: No such file or directory: name the results of "
                     f"{self.description} ({usage}), or {self.rerun}")
        return self.output

    def tie(self, name, raw, st, files_of):
        written, off = st.st_mtime_ns, st.st_mtime - self.dated
        by_report = "name the report of its run with --report, or " * (not self.given) + self.rerun
        if self.after(written):
            sys.exit(f"{name} was written {span((written - self.reported) / 1e9)} after "
                     f"{self.description}, which wrote its results before its report: it is "
                     f"another run's, or was changed or copied without its times since: "
                     f"{by_report}")
        if off > SLACK:
            sys.exit(f"{name} was written {beyond(off)} after the Date of {self.description}, "
                     f"which wrote its results before it: it was written again, or copied "
                     f"without its times, since, or the run was in another time zone: {TIMES_KEPT}")
        if -off > SLACK:
            sys.exit(f"{name} was written {beyond(-off)} before {self.description}: {self.rerun}")
        if self.as_left and st.st_ctime_ns > self.placed:
            placed = span((st.st_ctime_ns - self.placed) / 1e9)
            sys.exit(f"{name} was put in place or changed {placed} after the report of "
                     f"{self.description}, which puts its results in place first: another run's "
                     f"file moved in, {CHANGED}: {by_report}")
        # whole seconds cannot tell two runs in one second apart: the later report can
        later = self.written % 1_000_000_000 == 0 and self.written - written < 1e9 and next(
            (other for other in self.reports_after(os.path.dirname(name)) if other.output
             and identity(name) in map(identity, files_of(other.output))), None)
        if later:
            sys.exit(f"{name} was written by the later run of {later.report}: name it with "
                     f"--report" if later.written > self.written else f"{name} is named by the "
                     f"run of {later.report} too, which whole seconds cannot tell from "
                     f"{self.description}: {by_report}")
        self.results_written.append((written, name, st.st_dev))

    def reports_after(self, folder):
        """The runs of the reports in `folder` written in the report's second or later, but for it
        and its copies."""
        for entry in os.scandir(folder or "."):
            path = os.path.join(folder, entry.name)
            with contextlib.suppress(OSError):
                st = entry.stat()
                if (entry.name.endswith(".xml") and stat.S_ISREG(st.st_mode)
                        and st.st_size <= REPORT_BYTES and st.st_mtime_ns >= self.written
                        and not os.path.samefile(path, self.report)):
                    xml = (raw := read_file(path)[0]).decode("latin-1")
                    if (xml != self.xml and all(texts_of(xml, tag) for tag in TOLD)
                            and dated(texts_of(xml, "Date")[0], 0)):
                        yield tied(path, raw, st)

    def ran_on(self, device):
        """When the run ran, as the clock of the file system `device` tells it (a file server's
        clock may be seconds off from the run's, which gives the Date), in ns, and what that time
        is: the earliest of its files' there, its results' times of writing (tied by tie(), written
        before its report and moved by no handling of it), then the time it wrote its report;
        where neither is there, its Date with the syncs allowed, on the run's own clock."""
        files = self.results_written + [(self.reported, self.report, self.report_on)]
        there = [(written, name) for written, name, on in files if on == device]
        if not there:
            return ((int(self.dated) + SLACK) * 10**9,
                    f"{self.description} and the {SLACK} seconds that its syncs may take")
        written, name = min(there, key=lambda one: one[0])     # of equal times, a result's
        if name == self.report:
            return written, f"{self.description} wrote its report"
        return written, f"{self.description} wrote {name}"

    def ids(self, data, each_block=None):
        """The rows of the ids map of `data` (ids_map.read_ids), neither both written nor both put
        in place after the run (a byte-identical copy of either is the run's: the map holds the
        data's SHA-256; one of both, with the report, cannot be told from an older conversion)."""
        found = read_ids(data + ".ids", data, each_block)
        both = [os.stat(name) for name in (data, data + ".ids")]
        ran, since = self.ran_on(both[0].st_dev)
        if all(self.after(st.st_mtime_ns, ran) for st in both):
            sys.exit(f"{data} and its ids map were both written after {self.description}: the "
                     f"calls were converted again, or the files copied without their times, "
                     f"since; {self.rerun}")
        if all(self.after(st.st_ctime_ns, ran) for st in both):
            placed = span((min(st.st_ctime_ns for st in both) - ran) / 1e9)
            moved = (f"{data} and its ids map were both put in place or changed {placed} after "
                     f"{since}")
            if self.copied:
                sys.exit(f"{moved}, and {self.report} is a copy: an older conversion moved in (mv "
                         f"keeps the times), both copied with the report, {CHANGED}; {self.rerun} "
                         f"(a run script's run reads back in any copy: its record ties it to its "
                         f"files by their content)")
            sys.exit(f"{moved}: an older conversion moved in (mv keeps the times), {CHANGED}; "
                     f"{self.rerun}")
        return found.rows


class Unrecorded(ByHand):
    """A report of a run script whose log holds no record of it: found as a run by hand is, but
    refused, saying what its log holds."""

    def check(self):
        holder = held_by(self.log)                  # a run under way, or another program
        if holder:
            sys.exit(f"{self.log} is held by {holder}: read it back once that has let go of it")
        said = log_said(self.log)
        if said == "failed" and self.log_after():
            sys.exit(f"{self.log}: the last run of {self.script} did not complete, so "
                     f"{self.report} and its results are an earlier run's ({self.date}): fix what "
                     f"{self.log} names and {self.rerun}")
        if said and said.startswith(REFUSED):
            sys.exit(f"{self.log}: {self.script} did not record {self.description}, as "
                     f"{said[len(REFUSED):]}: {self.rerun}")
        gone = not os.path.lexists(self.log)        # else no regular file that can be read
        held = {None: "is gone" if gone else "is no log that can be read",
                "empty": "is empty (emptied or rotated since the run)"}.get(said)
        held = f"{held}, and with it the record of {{}}, which ties it" if held else (
            "holds no record of {}, which ties a run")
        sys.exit(f"{self.log} {held.format(self.description)} to its files: {self.rerun}" + (
            f"; a run by hand under this name is read with --report {self.report}" * gone))

    def log_after(self):
        """Whether the log was last written as the report was or after (a run after the report's,
        which failed), rather than before it (another program's file put in its place as the
        report's run ran: it tells nothing of that run)."""
        try:
            return os.stat(self.log).st_mtime_ns >= self.written
        except OSError:
            return False


def log_said(log):
    """What a run script's log holds (records.log_read): None (no log), "empty", its last line
    where the script refused the record (REFUSED ...; also where a stop came as the run ended,
    before its processes' last lines), "foreign" (no line of a run's processes, nor of hydra's
    end of them: another program's file put in its place), "failed" (fewer processes printed their
    last line than started, or were killed before they wrote one), or "done"."""
    done, started, told, _, tail = log_read(log) or (None,) * 5
    last = tail and tail.rstrip(b"\n").rpartition(b"\n")[2].decode("utf-8", "replace")
    return tail and ("empty" if tail == b"\n" else last if last.startswith(REFUSED) else
                     "foreign" if not (done or started or told or KILLED in tail) else
                     "failed" if done < max(1, told, started) else "done")


def report_of(name, kind, given=False):
    """The run of the report `name` of a run of `kind` (KINDS); None where there is none (the step
    stops for one `given`, and for a report of another kind)."""
    try:
        raw, st = read_file(name)
    except FileNotFoundError:
        if given:
            sys.exit(f"{name}: No such file or directory")
        return None
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    other = next((other for other in KINDS if other != kind
                  and texts_of(raw.decode("latin-1"), KINDS[other][0])), None)
    if other:
        sys.exit(f"{name}: the report of {KINDS[other][1]}, not of {KINDS[kind][1]}: read it with "
                 f"{KINDS[other][2]}")
    return tied(name, raw, st, given)


def tied(name, raw, st, given=False):
    """The run of the report `name` (its bytes, its stat): Recorded, by the record in its run
    script's log; ByHand, also a run script's report `given` whose log is gone; or Unrecorded, a
    run script's report without its record."""
    xml, base, level = raw.decode("latin-1"), os.path.basename(name), None
    log_script, found = SCRIPTS.get(base), LEVEL_REPORT.fullmatch(base)
    if found and (texts_of(xml, "InputParametersFileName") or [""])[0] == "level.xml":
        log_script, level = (found.group(1) + ".log", "cga_levels.py"), found.group(1)
    log = log_script and os.path.join(os.path.dirname(name), log_script[0])
    if not log or given and not os.path.lexists(log):
        return ByHand(name, xml, st, level=level, given=given)
    record = record_in(log, raw)
    return (Recorded if record else Unrecorded)(name, xml, st, log_script, level, record)


def find_run(kind, name, report, files_of, names=None):
    """The run that wrote the results NAME (files_of(NAME): their files), and that name: the run of
    `report` where given, else the newest run that wrote them of the reports names(NAME) beside
    the results, then here (a run started here may name results in another folder; the first:
    the results' own; by default the run script's report, KINDS); without NAME, the results of the
    run of `report`, else of the run script's report here. The run is checked (its check()); else
    the step stops, saying what it found, and a failed run's log."""
    run_of = functools.cache(lambda looked: report_of(looked, kind, given=looked == report))
    _, _, step, script_report, usage, default = KINDS[kind]
    checked = name is None and run_of(report or script_report)
    if checked:
        checked.check()
        name = checked.results(f"{step} {usage}")
    name = name or default
    looked = [report] if report else list(dict.fromkeys(os.path.join(folder, one) for folder in (
        os.path.dirname(name), "") for one in (names or (lambda _: [script_report]))(name)))
    runs, said, first = [], [], files_of(name)[0]
    mine = identity(first)
    for one in looked:
        run = run_of(one)
        output = run and run.output     # None where its parameter file was changed after the run
        if run and (output and identity(files_of(output)[0]) == mine or output is None
                    and (one == report or identity(one) == identity(looked[0]))):
            runs.append(run)
        elif run:
            said.append(f"{one} is of " + (f"a run that wrote {files_of(output)[0]}" if output else
                                           "another run"))
    if runs:
        run = max(runs, key=lambda run: run.written)
        run is checked or run.check()
        return run, name
    if not os.path.exists(first):            # said first where the results are not there
        sys.exit(f"{first}: No such file or directory")
    if report:                               # results renamed since, or another run's
        sys.exit(f"{first}: not the results of {run.description}, which wrote "
                 f"{files_of(output)[0]}: results are read under the names that their run gave "
                 f"them")
    missing = [one for one in looked if not os.path.lexists(one)]
    said += [", ".join(missing) + (" is" if len(missing) == 1 else " are") + " not there"] * bool(
        missing)
    for one in missing:                      # a run script's last run there that failed
        log, script = SCRIPTS.get(os.path.basename(one), ("", ""))
        last = log and log_said(log := os.path.join(os.path.dirname(one), log)) or ""
        if last == "failed" or last.startswith(REFUSED):
            said.append(f"{log}: the last run of {script} " + ("did not complete" if last ==
                        "failed" else f"was not recorded, as {last[len(REFUSED):]}"))
    sys.exit(f"{first}: no report of its run was found ({'; '.join(said)}): run "
             f"{SCRIPTS[script_report][1]} again, or name the run's report (--report FILE)")


def record_in(log, report_bytes):
    """The record at the end of the run script's `log` where it is the one of the report's bytes."""
    with contextlib.suppress(OSError), open_regular(log) as file:
        file.seek(max(0, os.fstat(file.fileno()).st_size - LOG_TAIL))
        return record_of(file.read().decode("latin-1"), report_bytes)
    return None


def result_table(name, columns, what, held=None):
    """The result file's first line, rows and `columns` as a table (of its bytes, taken out of
    `held` where read, so that they are freed once decoded; else read here); else the step stops."""
    try:
        raw = held.pop(name) if held and name in held else read_file(name)[0]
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


def csv_target(name, run, data, inputs, header):
    """Whether --csv `name` is standard output; stops the step where it is one of `inputs`
    ({name: role}), the `run`'s report or parameter file, its input `data` or that input's ids
    map, or a file that no read-back wrote (not `header`), as a conversion's outputs are checked."""
    if name == "-":
        return True
    inputs = {**inputs, data: "the run's input", data + ".ids": "the ids map of its input"}
    inputs.update({run.report: "the run's report", run.params: "the run's parameter file"})
    stdout = identity("/proc/self/fd/1")

    def ours(file):                            # standard output's file is written through it
        st = os.fstat(file.fileno())
        return (st.st_dev, st.st_ino) == stdout or file.readline(200).rstrip(b"\n").decode(
            "latin-1") in CSV_HEADERS + (header,)
    check_outputs(list(inputs.items()), [Output(
        name, "the --csv file", ours, "a read-back's file (its header first)")])
    return identity(name) == stdout


def write_csv(name, head, count, rows, to_standard_output):
    """Writes the --csv file `name`: `head`, then rows(lo, hi) for the `count` rows in blocks."""
    def write(file):
        file.write((head + "\n").encode("latin-1"))
        for lo in range(0, count, ROWS_AT_ONCE):
            file.write(rows(lo, lo + ROWS_AT_ONCE).encode("latin-1"))
    write_whole("-" if to_standard_output else name, write)
