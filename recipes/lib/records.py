"""records.py taken LOG PARAMS DATA GIVEN, then made LOG REPORT DATA TAKEN PROCESSES STATUS: the
record of a run of a run script or cga_levels.py, tying it to its files by their content
(read_backs.py). `taken` checks the names of PARAMS (params.checked; `checked PARAMS KEY...` those
of KEYs alone); at the script's go (a line on its input) it prints what the run is given (its
results' names, the data's ids map and the data it tells, its start), then GIVEN's notes, the log
made anew where it must, its bytes kept. `made` prints the record of a run done (not_done), `nuvexec
run record 2: JSON`, which the step adds as the log's last line, where the run was given and wrote
what it holds; else it says why, also in the log (REFUSED). `held LOG` says who holds a log."""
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


def taken(params, data):
    """What the run of `params` on `data` is given, as a line of JSON; its start: now."""
    results, output, told = [], "", None
    with contextlib.suppress(OSError), open_regular(params) as file:    # else the run says so
        xml = file.read().decode("latin-1")
        output = as_read(text_at(xml, "OutputFileName") or "")
        results = [output] if text_at(xml, "AlgorithmName") == "DIF" else [
            output + "_1.clusters.csv", output + "_1.nodes.csv"]
    with contextlib.suppress(OSError), open_regular(data + ".ids") as file:
        told = MAP_HEAD.fullmatch(file.readline(LONGEST_MAP_HEAD))
    return json.dumps({"start": time.clock_gettime_ns(5), "results": results, "output": output,
                       "ids": digest(data + ".ids")[0],  # 5: CLOCK_REALTIME_COARSE, file times'
                       "data": told and [int(told.group(1)), told.group(2).decode()]})


def made_anew(log, emptied=True):
    """The run's log (held) `emptied`, else with its bytes, made anew where it has other names (hard
    links), which keep it, or none; else the step stops, saying why: nothing run."""
    try:
        kept = b""
        with contextlib.suppress(FileNotFoundError), open_regular(log) as file:
            if os.fstat(file.fileno()).st_nlink > 1:
                kept = b"" if emptied else file.read()
                os.remove(log)
        with open(os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC * emptied | os.O_NOFOLLOW,
                          0o666), "wb") as file:
            file.write(kept)
    except OSError as error:
        sys.exit(f"{log}: {error.strerror}: nothing run")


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
    for name, _, st in files:
        if st is None:
            refused(log, f"{name}: not there as the run ended")
        if st.st_mtime_ns < given["start"]:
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
        checked(sys.argv[3])                   # the names of the file that the run reads
        notes = checked(sys.argv[5], ())       # the notes of the one given
        print(flush=True)                      # checked; at the end of its input (a stop before
        if sys.stdin.readline():               # the go ended the script), nothing is touched
            made_anew(sys.argv[2], False)
            print("\n".join([taken(*sys.argv[3:5])] + notes))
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
