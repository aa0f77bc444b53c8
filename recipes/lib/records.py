"""records.py LOG REPORT PARAMS DATA: adds to LOG the record of the completed run of PARAMS on
DATA that wrote REPORT, by which the read-backs tie the run to its files by their content: the
names as the run took them, sizes and SHA-256 of its report, parameter file, data, the data's ids
map and each result file, and the results' name (OutputFileName). It is the log's last line,
    nuvexec run record 1: JSON
Written by the run scripts (job.sh) and cga_levels.py, read by read_backs.py."""
import sys
if __name__ == "__main__":
    sys.dont_write_bytecode = True             # no __pycache__ beside the recipes
    import stops
    stops.take_stops()                         # first: a stop ends the step cleanly
import hashlib  # noqa: E402
import json  # noqa: E402

from params import open_regular, text_at  # noqa: E402
from whole_files import reason  # noqa: E402

HEAD = "nuvexec run record 1: "
ROLES = ("report", "parameters", "data", "ids")
CGA_RESULTS = ("_1.clusters.csv", "_1.nodes.csv")
CHUNK = 1 << 20                                # the bytes of a file hashed at a time


def digest(name):
    """[name, size, SHA-256] of the regular file `name`; [name, None, None] where none is read."""
    sha256, size, block = hashlib.sha256(), 0, bytearray(CHUNK)
    try:
        with open_regular(name) as file:
            while read := file.readinto(block):
                sha256.update(memoryview(block)[:read])
                size += read
    except OSError:
        return [name, None, None]
    return [name, size, sha256.hexdigest()]


def record(report, params, data):
    """The record of the run of `params` on `data` that wrote `report`, its files as they are."""
    with open_regular(params) as file:
        xml = file.read().decode("latin-1")
    output = text_at(xml, "OutputFileName") or ""
    results = (output,) if text_at(xml, "AlgorithmName") == "DIF" else (
        output + ending for ending in CGA_RESULTS)
    return dict(zip(ROLES, map(digest, (report, params, data, data + ".ids"))), output=output,
                results=list(map(digest, results)))


def add_record(log, report, params, data):
    """Adds the run's record to its `log` in one write; else stops the step, saying why."""
    try:
        line = HEAD + json.dumps(record(report, params, data)) + "\n"
        with open(log, "a", encoding="utf-8", errors="surrogateescape") as file:
            file.write(line)
    except OSError as error:
        where = "" if error.filename in (None, log) else f" in {log}"
        sys.exit(f"{error.filename or log}: {reason(error)}: the run's record was not written"
                 f"{where}, so the read-backs cannot tie its results to it")


def record_of(log_text, report_bytes):
    """The record at the end of a log's text where it is the record of the report's bytes; else
    None."""
    last = log_text.rstrip("\n").rpartition("\n")[2]
    if not last.startswith(HEAD):
        return None
    try:
        found = json.loads(last[len(HEAD):])
        files = [found[role] for role in ROLES] + found["results"]
        if not (isinstance(found["output"], str) and all(
                isinstance(name, str) and (size is None or isinstance(size, int))
                for name, size, _ in files)):
            return None
    except (ValueError, KeyError, TypeError):
        return None
    mine = [len(report_bytes), hashlib.sha256(report_bytes).hexdigest()]
    return found if found["report"][1:] == mine else None


if __name__ == "__main__":
    stops.stop_cleanly("the run's record was not written")
    add_record(*sys.argv[1:5])
