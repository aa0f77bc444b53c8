"""The read-backs: ids as the call list wrote them, printed and written back so; results shown
only where they belong to the data (the ids map written with the data and checked against it,
the results, input and map that the record of the run that the report tells holds, a run by
hand's results of its moment and of no later run, a later run that failed said); copies of a
run's folder, made in any way, read back as the original;
--csv never over a file that no read-back wrote nor over an input, its temporary file left by a
read-back killed outright removed by the next, and on standard output with what the read-back
prints on standard error; a printout that cannot be written said, a run whose seeds spread
nothing said.

    recipes_readbacks.py README.md NUVEXEC_DIR runs|files
"""
import os
import re
import shlex
import signal
import stat
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (CONVERSIONS, RECIPES, converted, csv_rows, main, paused, ran,  # noqa: E402
                         recipe, run_limited, run_ok, sample_text, WAIT_LIMIT)

# How much older than its report's Date a result file of the run may be (lib/read_backs.py's SLACK,
# read from its text).
SLACK = int(re.search(r"^SLACK = (\d+)$",
                      open(os.path.join(RECIPES, "lib", "read_backs.py")).read(), re.M).group(1))
# The ids map's rows, as a conversion writes them after the map's first line.
IDS = np.dtype([("number", "<u8"), ("form", "i1")])
# Each scenario's read-back, input, report, run script and parameter file.
READS = {"dif": ("dif_read.py", "calls.bin", "dif_report.xml", "dif_run.sh", "dif.xml"),
         "cga": ("cga_read.py", "friends.bin", "cga_report.xml", "cga_run.sh", "cga.xml")}


# The sample's ids in the forms of a phone company's export: every id with a
# leading 0; or some with a leading 0, some with a + and the rest without.
def zero_ids(calls):
    return "caller,callee,weight\n" + "".join("0%s,0%s,%s\n" % call for call in calls)


def mixed_ids(calls):
    form = ("0%s", "+%s", "%s")
    return "caller,callee,weight\n" + "".join(
        "%s,%s,%s\n" % (form[i % 3] % a, form[(i + 1) % 3] % b, w) for i, (a, b, w) in enumerate(calls))


def sample_calls():
    return [tuple(line.split(",")) for line in sample_text().split("\n")[1:-1]]


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def clone(top, env, scenario, name):
    """A folder NAME with the files of the scenario's run (ran()), copied with their times."""
    folder = os.path.join(top, name)
    subprocess.check_call(["cp", "-r", "--preserve=timestamps", ran(top, scenario, env), folder])
    return folder


def chain(top, env):
    """A folder where the README's steps all ran: both conversions, dif_run.sh, cga_run.sh and
    cga_levels.py (the scenarios' runs copied with their times, the levels run there)."""
    folder = os.path.join(top, "chain")
    if not os.path.isdir(folder):
        os.mkdir(folder)
        for scenario in READS:
            subprocess.check_call("cp --preserve=timestamps %s/* %s" % (
                shlex.quote(ran(top, scenario, env)), shlex.quote(folder)), shell=True)
        status, out = run_limited(recipe("cga_levels.py"), folder, env)
        if status != 0:
            sys.exit("cga_levels.py ended with status %d:\n%s" % (status, out[-2000:]))
    return folder


def wait_past(folder, name):
    """Waits until the file `name` was written more than SLACK seconds ago."""
    written = os.stat(os.path.join(folder, name)).st_mtime
    while time.time() < written + SLACK + 1:
        time.sleep(0.1)


def date_of(folder, report):
    return re.search(r"<Date>(.*?)</Date>", read(folder, report).decode()).group(1)


def refused(cmd, folder, env, says, what):
    """cmd ends with a status other than 0, printing only `says`, or one of `says` where it is a
    tuple ({span}: a time as the read-backs say it, 6 seconds, 2 minutes, less than a second);
    what it printed."""
    status, out = run_limited(cmd, folder, env)
    spans = r"(?:\d+ (?:second|minute|hour|day)s?|less than a second)"
    said = "|".join(spans.join(map(re.escape, one.split("{span}")))
                    for one in (says if isinstance(says, tuple) else (says,)))
    if status == 0 or not re.fullmatch("(?:%s)\n" % said, out):
        sys.exit("%s: %s does not say only\n%s\n(status %d):\n%s"
                 % (what, " ".join(cmd[1:]), says, status, out[-3000:]))
    return out


def check_ids_as_written(top, env):
    """Ids with a leading 0 convert as the sample, and after a run the
    read-backs print and write them as the CSV wrote them; --csv onto a named
    pipe writes into it; the group's --csv file marks the core rows of the
    groups printed. Ids of several forms convert too, with a line that names
    a node two of them became, and the map keeps the first form of each id."""
    calls = sample_calls()
    folder = os.path.join(top, "ids")
    os.mkdir(folder)
    write(folder, "calls.csv", zero_ids(calls))
    for scenario, (convert, written) in CONVERSIONS.items():
        status, out = run_limited(recipe(convert), folder, env)
        want = [read(converted(top, scenario, env), name) for name in written]
        if status != 0 or out or [read(folder, name) for name in written] != want:
            sys.exit("%s: %s does not convert the sample's ids with a leading 0 as the sample, without a "
                     "word (status %d):\n%s" % (scenario, convert, status, out[-2000:]))
    for name in ("dif.xml", "cga.xml"):
        write(folder, name, open(os.path.join(RECIPES, name)).read())
    for cmd in (recipe("dif_seeds.py", "0571", "0828"), recipe("dif_run.sh"), recipe("cga_run.sh")):
        status, out = run_limited(cmd, folder, env)
        if status != 0:
            sys.exit("ids: %s ended with status %d:\n%s" % (" ".join(cmd), status, out[-2000:]))
    # the ids of the sample's own read-backs, each with a 0 before it
    for step, scenario, ids in (("dif_read.py", "dif", r"(?m)^\d+ "),
                                ("cga_read.py", "cga", r"(?m)(?<=each:)( \d+)+$")):
        status, out = run_limited(recipe(step), folder, env)
        _, plain = run_limited(recipe(step), ran(top, scenario, env), env)
        shown = re.sub(ids, lambda m: re.sub(r"(\d+)", r"0\1", m.group(0)), plain)
        if status != 0 or out != shown:
            sys.exit("%s does not print the ids as the CSV wrote them (status %d):\n%s\nnot\n%s"
                     % (step, status, out, shown))
    status, out = run_limited(recipe("dif_read.py", "--csv", "all.csv"), folder, env)
    rows = csv_rows(os.path.join(folder, "all.csv")) if status == 0 else []
    energies = csv_rows(os.path.join(folder, "energies.csv"))
    if (len(rows) != len(energies) or rows[0]["Id"] != "0571" or not all(r["Id"].startswith("0") for r in rows)
            or {r["Id"]: r["DA_DiffusedEnergy"] for r in rows}
            != {"0%d" % (int(r["Number"]) - 1): r["DA_DiffusedEnergy"] for r in energies}):
        sys.exit("dif_read.py --csv does not write every node's row in the CSV's ids (status %d):\n%s"
                 % (status, out[-2000:]))
    # --csv onto a named pipe writes into it, to the reader that waits on it
    os.mkfifo(os.path.join(folder, "rows.fifo"))
    with open(os.path.join(folder, "piped.csv"), "wb") as got:
        reader = subprocess.Popen(["cat", "rows.fifo"], cwd=folder, stdout=got)
    status, out = run_limited(recipe("dif_read.py", "--csv", "rows.fifo"), folder, env)
    try:
        reader.wait(timeout=WAIT_LIMIT)
    except subprocess.TimeoutExpired:
        reader.kill()
    if status != 0 or read(folder, "piped.csv") != read(folder, "all.csv") or \
            not stat.S_ISFIFO(os.lstat(os.path.join(folder, "rows.fifo")).st_mode):
        sys.exit("dif_read.py --csv does not write into a named pipe as it stands (status %d):\n%s"
                 % (status, out[-2000:]))
    # the group handed on: the core nodes of each group printed, and no other row
    status, out = run_limited(recipe("cga_read.py", "--csv", "members.csv"), folder, env)
    rows = csv_rows(os.path.join(folder, "members.csv")) if status == 0 else []
    members = csv_rows(os.path.join(folder, "groups_1.nodes.csv"))
    printed = {group: set(ids.split()) for group, ids in re.findall(r"(?m)^group (\d+): .*?each: (.*)$", out)}
    handed = {}
    for r in rows:
        if r["InPrintedGroup"] == "1":
            handed.setdefault(r["GroupNumber"], set()).add(r["Id"])
    if (len(rows) != len(members) or [(r["GroupNumber"], r["Id"], r["IsCoreNode"]) for r in rows]
            != [(m["GroupNumber"], "0%d" % (int(m["NodeNumber"]) - 1), m["IsCoreNode"]) for m in members]
            or handed != printed or not printed):
        sys.exit("cga_read.py --csv does not write every group's members in the CSV's ids, with "
                 "InPrintedGroup 1 on the core rows of the groups printed alone (status %d):\n%s"
                 % (status, out[-2000:]))
    write(folder, "calls.csv", mixed_ids(calls))
    status, out = run_limited(recipe("dif_convert.py"), folder, env)
    note = re.match(r"calls.csv: \d+ nodes were written in two forms or more, each read as one number: "
                    r"([+\d]+) \(line (\d+)\) and ([+\d]+) \(line (\d+)\) are both node (\d+);", out)
    written_lines = mixed_ids(calls).split("\n")
    told = [(text, written_lines[int(line) - 1].split(",")[:2]) for text, line in
            (note.group(1, 2), note.group(3, 4))] if note else []
    if (status != 0 or len(told) != 2 or told[0][0] == told[1][0]
            or any(text not in cells or text.lstrip("+").lstrip("0") != note.group(5).lstrip("0")
                   for text, cells in told)
            or read(folder, "calls.bin") != read(converted(top, "dif", env), "calls.bin")):
        sys.exit("dif_convert.py does not convert ids of three forms with a line naming a node of two "
                 "(status %d):\n%s" % (status, out[-2000:]))
    kept = np.frombuffer(read(folder, "calls.bin.ids").split(b"\n", 1)[1], IDS)
    forms = dict(zip(kept["number"].tolist(), kept["form"].tolist()))
    seen = {}
    for i, (a, b, _) in enumerate(calls):
        for k, x in enumerate((a, b)):
            seen.setdefault(int(x) + 1, ("0%s", "+%s", "%s")[(i + k) % 3] % x)
    # a form: 32 for a +, plus the leading zeros before another digit
    want = {n: 32 * t.startswith("+") + len(t.lstrip("+")[:-1]) - len(t.lstrip("+")[:-1].lstrip("0"))
            for n, t in seen.items()}
    if forms != {n: c for n, c in want.items() if c}:
        sys.exit("calls.bin.ids does not hold the first form of each id written with a + or a leading 0")


# Calls converted at once after a run (a batch job's next line), or in a copy of the run's folder
# made without the files' times: (what, whether the run script runs first, the calls converted,
# what the read-backs say).
AFTER_RUN = [
    ("other calls converted", True,
     lambda calls: "caller,callee,weight\n" + "".join("%s,%s,%s\n" % call for call in calls[1:]),
     "{data} is not the data of the run of {report} ({date}): it was converted again since; "
     "run {script} again"),
    ("the same calls converted with their ids written with a leading 0", False, zero_ids,
     "{data}.ids is not the ids map of the run of {report} ({date}): the calls were converted "
     "again since; run {script} again"),
    ("a conversion refused, which removes the data", False,
     lambda calls: "caller\tcallee\tweight\n571\t828\t3\n828\t7830\t1\n",
     "{data}: No such file or directory: the input of the run of {report} ({date}) is gone: "
     "convert the calls and run {script} again"),
]


def check_input_after_run(top, env):
    """Where other calls, or the same calls in other forms, were converted at once after the run
    or in a copy made by cp -r, or a refused conversion removed the data, each read-back says so,
    with and without --csv, and ends with a status other than 0, printing no result and writing
    no file."""
    for k, (what, rerun, calls, says) in enumerate(AFTER_RUN):
        for scenario, (step, data, report, script, _) in READS.items():
            folder = os.path.join(top, "after%d_%s" % (k, scenario))
            subprocess.check_call(["cp", "-r", ran(top, scenario, env), folder])
            if rerun:
                run_ok(recipe(script), folder, env, what)
            write(folder, "calls.csv", calls(sample_calls()))
            run_limited(recipe(CONVERSIONS[scenario][0]), folder, env)
            text = says.format(data=data, report=report, date=date_of(folder, report), script=script)
            for args in ((), ("--csv", "out.csv")):
                refused(recipe(step, *args), folder, env, text, "%s, %s" % (what, scenario))
            if os.path.exists(os.path.join(folder, "out.csv")):
                sys.exit("%s, %s: %s --csv wrote its file" % (what, scenario, step))


# Runs that fail after a run that succeeded: (scenario, the change to the
# parameter file that makes the run fail; None: its processes killed before
# their first line, whose log then holds only hydra's lines of it).
FAILED_RUNS = [("dif", ("<Seed> seeds.txt </Seed>", "<Seed> none.txt </Seed>")),
               ("cga", ("<MaxClusterSize>60<", "<MaxClusterSize>0<")),
               ("dif", None)]
# A program first on PATH in nuvexec's place that is killed as it starts.
KILLED_AT_ONCE = "#!/bin/sh\nkill -s KILL $$\n"


def check_failed_run(top, env):
    """After a run of the run script that fails, the read-back says that the
    last run did not complete and that the results are an earlier run's, and
    ends with a status other than 0; once the run succeeds again, it prints
    them."""
    for k, (scenario, change) in enumerate(FAILED_RUNS):
        step, _, report, script, params = READS[scenario]
        folder = clone(top, env, scenario, "failed_%s_%d" % (scenario, k))
        _, before = run_limited(recipe(step), folder, env)
        xml = read(folder, params).decode()
        failing = env
        if change:
            os.remove(os.path.join(folder, params))
            write(folder, params, xml.replace(*change))
        else:
            killed = os.path.join(folder + ".bin", "nuvexec")
            os.mkdir(os.path.dirname(killed))
            write(os.path.dirname(killed), "nuvexec", KILLED_AT_ONCE)
            os.chmod(killed, 0o755)
            failing = dict(env, PATH=os.path.dirname(killed) + os.pathsep + env["PATH"])
        status, out = run_limited(recipe(script), folder, failing)
        if status == 0:
            sys.exit("%s: %s with %s does not fail:\n%s"
                     % (scenario, script, change or "its processes killed", out[-2000:]))
        log = script.replace("_run.sh", ".log")
        refused(recipe(step), folder, env, "%s: the last run of %s did not complete, so %s and its results "
                "are an earlier run's (%s): fix what %s names and run %s again"
                % (log, script, report, date_of(folder, report), log, script), "a failed run, " + scenario)
        write(folder, params, xml)
        status, out = run_limited(recipe(script), folder, env)
        status_read, again = run_limited(recipe(step), folder, env)
        if status != 0 or status_read != 0 or again != before:
            sys.exit("%s: after a run that succeeds again %s does not print its results:\n%s"
                     % (scenario, step, again[-2000:]))


# A run with another OutputFileName: (scenario, the results' name before and
# after, the read-back's arguments for the results before and after, what it
# says of those before, and of those that the parameter file names where it
# was changed after a run by hand back to the name before).
OTHER_NAMES = [
    ("dif", "energies.csv", "out.csv", ("energies.csv",), ("out.csv",),
     "energies.csv: no report of its run was found (dif_report.xml is of a run that wrote out.csv): "
     "run dif_run.sh again, or name the run's report (--report FILE)",
     "dif.xml was changed {{span}} after the run of mine.xml ({date}): name the run's results "
     "(dif_read.py RESULTS.csv), or run it again"),
    ("cga", ">groups<", ">gruppen<", ("groups",), ("gruppen",),
     "groups_1.clusters.csv: no report of its run was found (cga_report.xml is of a run that wrote "
     "gruppen_1.clusters.csv; groups_report.xml, kernel_report.xml, fixed_report.xml are not "
     "there): run cga_run.sh again, or name the run's report (--report FILE)",
     "cga.xml was changed {{span}} after the run of mine.xml ({date}): name the run's results "
     "(cga_read.py NAME), or run it again"),
]


def check_other_names(top, env):
    """After a run with another OutputFileName, the read-back reads the
    results of that name, also in a folder of their own; named, the earlier
    results are refused, also with the run's report. Without a report DIF's
    are refused too. Returns check_named_again, to be called once the runs
    are well past."""
    folders, xmls = {}, {}
    for scenario, old, new, args, _, says, _ in OTHER_NAMES:
        step, _, report, script, params = READS[scenario]
        folder = folders[scenario] = clone(top, env, scenario, "names_" + scenario)
        _, before = run_limited(recipe(step), folder, env)
        wait_past(folder, report)                 # the results before well before the next run
        xml = xmls[scenario] = read(folder, params).decode()
        os.remove(os.path.join(folder, params))
        write(folder, params, xml.replace(old, new))
        status, out = run_limited(recipe(script), folder, env)
        status_read, after = run_limited(recipe(step), folder, env)
        if status != 0 or status_read != 0 or after != before:
            sys.exit("%s: after a run with %s %s does not read its results (status %d):\n%s"
                     % (scenario, new, step, status_read, after[-2000:]))
        refused(recipe(step, *args), folder, env, says.format(date=date_of(folder, report)),
                "another OutputFileName, " + scenario)
    refused(recipe("cga_read.py", "gruppe"), folders["cga"], env,       # a name mistyped
            "gruppe_1.clusters.csv: No such file or directory", "results that are not there")
    refused(recipe("cga_read.py", "groups", "--report", "cga_report.xml"), folders["cga"], env,
            "groups_1.clusters.csv: not the results of the run of cga_report.xml (%s), which wrote "
            "gruppen_1.clusters.csv: results are read under the names that their run gave them"
            % date_of(folders["cga"], "cga_report.xml"), "a report named for other results")
    # Results in a folder of their own (out/groups), read as the run's report names them.
    folder = clone(top, env, "cga", "names_out")
    os.mkdir(os.path.join(folder, "out"))
    xml = read(folder, "cga.xml").decode().replace(">groups<", ">out/groups<")
    os.remove(os.path.join(folder, "cga.xml"))
    write(folder, "cga.xml", xml)
    run_ok(recipe("cga_run.sh"), folder, env, "results in a folder of their own")
    got = run_limited(recipe("cga_read.py"), folder, env)
    if got != (0, run_limited(recipe("cga_read.py"), ran(top, "cga", env), env)[1]):
        sys.exit("results in a folder of their own do not read back (status %d):\n%s" % got)
    folder = clone(top, env, "dif", "no_report")
    os.remove(os.path.join(folder, "dif_report.xml"))
    refused(recipe("dif_read.py"), folder, env, "energies.csv: no report of its run was found "
            "(dif_report.xml is not there): run dif_run.sh again, or name the run's report "
            "(--report FILE)", "no report")
    return lambda: check_named_again(top, env, folders, xmls)


def check_named_again(top, env, folders, xmls):
    """Where the parameter file was changed after the run to name the earlier results again, the
    read-back reads the run's results, as the run's record names them; of a run by hand of that
    parameter file, under a report of its own, it says that the file changed and to name the
    run's results, and reads them, named."""
    for scenario, _, _, _, args, _, says in OTHER_NAMES:
        step, data, _, _, params = READS[scenario]
        folder = folders[scenario]
        _, shown = run_limited(recipe(step), ran(top, scenario, env), env)
        by_hand = HAND_RUN.format("%s %s mine.xml" % (params, data))
        status, out = run_limited(["bash", "-c", by_hand], folder, env)
        wait_past(folder, "mine.xml")             # the next run's name clearly after the run
        os.remove(os.path.join(folder, params))
        write(folder, params, xmls[scenario])
        refused(recipe(step, "--report", "mine.xml"), folder, env,
                says.format(date=date_of(folder, "mine.xml")),
                "the earlier name again after a run by hand, " + scenario)
        got = [run_limited(recipe(step, *given), folder, env)
               for given in ((), args + ("--report", "mine.xml"))]
        if status != 0 or got != [(0, shown)] * 2:
            sys.exit("%s: after the earlier name again %s does not read the run's results, or %s "
                     "named those of the run by hand (status %d):\n%s"
                     % (scenario, step, " ".join(args), status, got))


# Copies of a folder where the README's steps ran, made as a user makes them:
# (what, the command, run in the folder above, from {src} to {dst}).
COPIES = [
    ("cp -r", "cp -r {src} {dst}"),
    ("cp -r, the times kept", "cp -r --preserve=timestamps {src} {dst}"),
    ("tar, the times kept", "mkdir {dst} && tar -C {src} -cf - . | tar -C {dst} -xf -"),
    ("tar -m", "mkdir {dst} && tar -C {src} -cf - . | tar -C {dst} -xmf -"),
    ("cp file by file, by name", "mkdir {dst} && for f in $(ls {src}); do cp {src}/$f {dst}; done"),
    ("cp file by file, backwards",
     "mkdir {dst} && for f in $(ls -r {src}); do cp {src}/$f {dst}; done"),
    ("cp -r, then every file touched a day later", "cp -r {src} {dst} && touch -d '1 day' {dst}/*"),
    ("cp file by file, the data file a while after the report (a large file)",
     "mkdir {dst} && for f in $(ls {src} | grep -vx calls.bin); do cp {src}/$f {dst}; done && "
     "sleep %d && cp {src}/calls.bin {dst}" % (SLACK + 1)),
]
# The read-backs of such a folder: (run in it, run in the folder above it).
READ_BACKS = [(("dif_read.py",), ("dif_read.py", "{dst}/energies.csv", "{dst}/calls.bin")),
              (("cga_read.py",), ("cga_read.py", "{dst}/groups")),
              (("cga_read.py", "level0.96"), ("cga_read.py", "{dst}/level0.96"))]


# The run's files named from the folder above by the folder's path or through a link to it:
# (the read-back of READ_BACKS it prints as, its arguments); {path}: the path, {link}: the link.
NAMED = [(0, ("dif_read.py", "{link}/energies.csv", "{link}/calls.bin")),
         (0, ("dif_read.py", "{path}/energies.csv")),         # the data as the report names it
         (0, ("dif_read.py", "{link}/energies.csv")),
         (1, ("cga_read.py", "{link}/groups")),
         (1, ("cga_read.py", "--report", "{link}/cga_report.xml", "{path}/groups")),
         (1, ("cga_read.py", "--report", "{path}/cga_report.xml", "{link}/groups")),
         (2, ("cga_read.py", "{link}/level0.96"))]


def check_copies(top, env):
    """A copy of a folder where the README's steps ran, made in any way, in
    any order, with or without the files' times, reads back as the
    original, DIF's run, the group analysis's and a level's of
    cga_levels.py, in the folder and from the folder above it; so does the
    original with its files named by its path or through a link to it."""
    source = chain(top, env)
    shown = [run_limited(recipe(*inside), source, env) for inside, _ in READ_BACKS]
    if any(status != 0 for status, _ in shown):
        sys.exit("copies: the original does not read back:\n%s" % shown)
    os.symlink(source, os.path.join(top, "linked"))
    for k, args in NAMED:
        args = [arg.format(path=source, link="linked") for arg in args]
        got = run_limited(recipe(*args), top, env)
        if got != shown[k]:
            sys.exit("%s does not read back as in the run's folder (status %d):\n%s"
                     % (" ".join(args), got[0], got[1][-2000:]))
    wait_past(source, "level0.995_report.xml")       # copies made, as a user's are, after the run
    for k, (what, copy) in enumerate(COPIES):
        dst = "copy%d" % k
        subprocess.check_call(["bash", "-c", copy.format(src=shlex.quote(source), dst=dst)],
                              cwd=top)
        for (inside, above), want in zip(READ_BACKS, shown):
            for args, where in ((inside, os.path.join(top, dst)), (above, top)):
                got = run_limited(recipe(*(arg.format(dst=dst) for arg in args)), where, env)
                if got != want:
                    sys.exit("copies: %s: %s does not read back as the original (status %d):\n%s"
                             % (what, " ".join(args).format(dst=dst), got[0], got[1][-2000:]))


# Changes in a folder where the README's steps ran, made after the runs: (what,
# the command, [(a read-back's arguments, what it says; None: it prints as
# the same read-back, without --report, before the change; 0: it ends with 0)]).
# {dif}, {cga}, {level}: the Date of dif_report.xml, cga_report.xml,
# level0.96_report.xml; {mine}, {first}: of mine.xml, first.xml.
HAND_RUN = "${{MPIEXEC:-mpiexec}} -n 2 nuvexec {} > mine.log"
# A result file written after the report of the run by hand read back, the report named (--report).
AFTER_REPORT = ("{name} was written {{span}} after the run of {report} ({date}), which wrote its "
                "results before its report: it is another run's, or was changed or copied without "
                "its times since: run it again")
BACK_TO_BACK = HAND_RUN + " && {} && " + HAND_RUN      # a run by hand, a change, another
LATER = [
    ("results touched a day later, and two days back", "touch -d '1 day' energies.csv "
     "groups_1.nodes.csv level0.96_1.clusters.csv && touch -d '2 days ago' groups_1.clusters.csv",
     [(("dif_read.py",), None), (("cga_read.py",), None), (("cga_read.py", "level0.96"), None)]),
    ("results edited", "sed -i '$d' energies.csv groups_1.nodes.csv level0.96_1.clusters.csv",
     [(("dif_read.py",), "energies.csv is not the file that the run of dif_report.xml ({dif}) "
       "wrote: run dif_run.sh again"),
      (("cga_read.py",), "groups_1.nodes.csv is not the file that the run of cga_report.xml "
       "({cga}) wrote: run cga_run.sh again"),
      (("cga_read.py", "level0.96"), "level0.96_1.clusters.csv is not the file that the run of "
       "level0.96_report.xml ({level}) wrote: run cga_levels.py again")]),
    ("the parameter files edited for the next run",
     "sed -i s/energies.csv/next.csv/ dif.xml && sed -i s/groups/next/ cga.xml",
     [(("dif_read.py",), None), (("cga_read.py",), None)]),
    ("a DIF run by hand of other seeds under a report of its own",
     "printf '575\\n' > seeds.txt && " + HAND_RUN.format("dif.xml calls.bin mine.xml"),
     [(("dif_read.py", "--report", "mine.xml"), 0),
      (("dif_read.py",), "energies.csv is not the file that the run of dif_report.xml ({dif}) "
       "wrote: run dif_run.sh again")]),
    ("a group analysis by hand under a report of its own, its results the same",
     HAND_RUN.format("cga.xml friends.bin mine.xml"),
     [(("cga_read.py", "--report", "mine.xml"), None), (("cga_read.py",), None)]),
    ("two DIF runs by hand back to back, of other seeds, then the folder copied by tar (whole "
     "seconds)", BACK_TO_BACK.format("dif.xml calls.bin first.xml", "printf '575\\n' > seeds.txt",
                                     "dif.xml calls.bin second.xml")
     + " && mkdir copy && tar -cf - --exclude=./copy . | tar -C copy -xf -",
     [(("dif_read.py", "--report", "second.xml"), 0),
      (("dif_read.py", "--report", "first.xml"), AFTER_REPORT.format(
          name="energies.csv", report="first.xml", date="{first}")),
      # in whole seconds: after first.xml's second, or in it and named by the later report
      (("dif_read.py", "copy/energies.csv", "--report", "copy/first.xml"), (
          AFTER_REPORT.format(name="copy/energies.csv", report="copy/first.xml", date="{first}"),
          "copy/energies.csv was written by the later run of copy/second.xml: name it with "
          "--report",
          "copy/energies.csv is named by the run of copy/second.xml too, which whole seconds "
          "cannot tell from the run of copy/first.xml ({first}): run it again"))]),
    ("a DIF run by hand, its report copied",
     HAND_RUN.format("dif.xml calls.bin mine.xml") + " && cp mine.xml mine_copy.xml",
     [(("dif_read.py", "--report", "mine.xml"), None)]),
    ("a DIF run by hand, its calls converted again at once with leading zeros",
     HAND_RUN.format("dif.xml calls.bin mine.xml") + " && sed -E '2,$ s/^([^,]*),([^,]*),/0\\1,0"
     "\\2,/' calls.csv > zeros.csv && python3 $R/dif_convert.py zeros.csv",
     [(("dif_read.py", "--report", "mine.xml"), "calls.bin and its ids map were both written "
       "after the run of mine.xml ({mine}): the calls were converted again, or the files copied "
       "without their times, since; run it again")]),
    ("two group analyses by hand back to back, of other caps",
     BACK_TO_BACK.format("cga.xml friends.bin first.xml", "sed 's/MaxClusterSize>60/"
                         "MaxClusterSize>50/' cga.xml > cap.xml", "cap.xml friends.bin second.xml"),
     [(("cga_read.py", "--report", "second.xml"), 0),
      (("cga_read.py", "--report", "first.xml"), AFTER_REPORT.format(
          name="groups_1.clusters.csv", report="first.xml", date="{first}"))]),
    ("a DIF run by hand, its results then touched two days back",
     HAND_RUN.format("dif.xml calls.bin mine.xml") + " && touch -d '2 days ago' energies.csv",
     [(("dif_read.py", "--report", "mine.xml"), "energies.csv was written {span} before the run "
       "of mine.xml ({mine}): run it again")]),
]


def check_later_changes(top, env):
    """Results touched after the run, or before it, read back as the run's, and edited ones are
    refused, saying so; after a parameter file was edited for the next run the read-back reads
    the run's own results; a run by hand under a report of its own is read back with --report,
    the results it replaced refused as written by it where they differ, and the results of the
    earlier of two runs by hand back to back refused as the later one's, also in a copy that kept
    whole seconds, but not for a copy of its report; a run by hand's results touched before it,
    and its calls converted again at once, refused."""
    source = chain(top, env)
    shown = {}
    dates = {key: date_of(source, key + "_report.xml") for key in ("dif", "cga")}
    dates["level"] = date_of(source, "level0.96_report.xml")
    for k, (what, change, reads) in enumerate(LATER):
        folder = os.path.join(top, "later%d" % k)
        subprocess.check_call(["cp", "-r", "--preserve=timestamps", source, folder])
        wait_past(folder, "level0.995_report.xml")      # the last run's report
        status, out = run_limited(["bash", "-c", change], folder, env)
        if status != 0:
            sys.exit("%s: %s ended with status %d:\n%s" % (what, change, status, out[-2000:]))
        dates.update((name, date_of(folder, name + ".xml")) for name in ("mine", "first")
                     if os.path.exists(os.path.join(folder, name + ".xml")))
        for args, says in reads:
            if says:
                refused(recipe(*args), folder, env, tuple(
                    one.format(span="{span}", **dates)
                    for one in (says if isinstance(says, tuple) else (says,))), what)
                continue
            plain = args[:args.index("--report")] if "--report" in args else args
            if plain not in shown:
                shown[plain] = run_limited(recipe(*plain), source, env)[1]
            status, out = run_limited(recipe(*args), folder, env)
            if status != 0 or says is None and out != shown[plain]:
                sys.exit("%s: %s does not read the run's results (status %d):\n%s"
                         % (what, " ".join(args), status, out[-2000:]))


def check_run_from_elsewhere(top, env):
    """A run by hand started in another folder, on the files of a run's folder named from there,
    or that wrote its report into another folder, is read back from the folder it started in with
    --report, as the run in its own folder is (from its report's folder, refused, saying where to
    read it); a run script's data
    moved there too, but not other data of that name, nor for a run by hand whose data is gone
    from its folder."""
    _, shown = run_limited(recipe("cga_read.py"), ran(top, "cga", env), env)
    folder = os.path.join(top, "elsewhere")
    os.mkdir(folder)
    clone(top, env, "cga", os.path.join("elsewhere", "run"))
    status, out = run_limited(["bash", "-c", HAND_RUN.format("run/cga.xml run/friends.bin "
                                                             "run/mine.xml")], folder, env)
    got = run_limited(recipe("cga_read.py", "--report", "run/mine.xml"), folder, env)
    if status != 0 or got != (0, shown):
        sys.exit("a run by hand from another folder does not read back with --report (status "
                 "%d):\n%s%s" % (got[0], out[-1000:], got[1][-2000:]))
    refused(recipe("cga_read.py", "--report", "mine.xml"), os.path.join(folder, "run"), env,
            "run/friends.bin: No such file or directory: the run of mine.xml (%s) names its input "
            "run/friends.bin, which is not there from this folder nor from the report's: read it "
            "back from the folder that the run was started in, naming the report from there "
            "(--report), or convert the calls and run it again" % date_of(
                os.path.join(folder, "run"), "mine.xml"), "a run by hand read from its report's "
            "folder, not the one it was started in")
    # A run script's run whose data was moved out of its folder, read from the folder it went to:
    # the data there is the run's only where it is the same by content.
    _, shown = run_limited(recipe("dif_read.py"), ran(top, "dif", env), env)
    moved = clone(top, env, "dif", os.path.join("elsewhere", "dif"))
    for name in ("calls.bin", "calls.bin.ids"):
        os.rename(os.path.join(moved, name), os.path.join(folder, name))
    got = run_limited(recipe("dif_read.py", "dif/energies.csv"), folder, env)
    os.remove(os.path.join(folder, "calls.bin"))
    os.link(os.path.join(ran(top, "cga", env), "friends.bin"), os.path.join(folder, "calls.bin"))
    if got != (0, shown):
        sys.exit("the run's data moved to the folder it is read from does not read back (status "
                 "%d):\n%s" % got)
    refused(recipe("dif_read.py", "dif/energies.csv"), folder, env, "dif/calls.bin: No such file "
            "or directory: the input of the run of dif/dif_report.xml (%s) is gone: convert the "
            "calls and run dif_run.sh again" % date_of(moved, "dif_report.xml"),
            "other data of the name of the run's, in the folder it is read from")
    # A run by hand whose data is gone from its folder: not the file of that name here either.
    hand = clone(top, env, "dif", os.path.join("elsewhere", "hand"))
    run_ok(["bash", "-c", HAND_RUN.format("dif.xml calls.bin mine.xml")], hand, env, "by hand")
    os.remove(os.path.join(hand, "calls.bin"))
    refused(recipe("dif_read.py", "--report", "hand/mine.xml"), folder, env, "hand/calls.bin: No "
            "such file or directory: the input of the run of hand/mine.xml (%s) is gone: convert "
            "the calls and run it again" % date_of(hand, "mine.xml"),
            "a run by hand whose data is gone, read from a folder with data of that name")
    # A run by hand that wrote its report into another folder: read from the folder it started in;
    # from the report's, said to be read from there.
    hand = clone(top, env, "dif", os.path.join("elsewhere", "report_elsewhere"))
    os.mkdir(os.path.join(hand, "rep0"))
    run_ok(["bash", "-c", HAND_RUN.format("dif.xml calls.bin rep0/r.xml")], hand, env, "by hand")
    got = run_limited(recipe("dif_read.py", "--report", "rep0/r.xml"), hand, env)
    if got != (0, shown):
        sys.exit("a run by hand whose report is in another folder does not read back from the "
                 "folder it started in (status %d):\n%s" % got)
    refused(recipe("dif_read.py", "--report", "r.xml"), os.path.join(hand, "rep0"), env,
            "calls.bin: No such file or directory: the run of r.xml (%s) names its input "
            "calls.bin, which is not there from this folder nor from the report's: read it back "
            "from the folder that the run was started in, naming the report from there "
            "(--report), or convert the calls and run it again" % date_of(
                os.path.join(hand, "rep0"), "r.xml"), "a run by hand read from its report's folder")


# A run script's report whose log holds no record of it: (what, the scenario's folder (a clone of
# the run; "chain": a copy of the folder where the levels ran too), the change, the read-back,
# what its log now is, the report, the script).
NO_RECORD = [
    ("the log deleted", "dif", "rm dif.log", ("dif_read.py",), "dif.log is gone, and with it the",
     "dif_report.xml", "dif_run.sh"),
    ("the log emptied", "dif", ": > dif.log", ("dif_read.py",), "dif.log is empty (emptied or "
     "rotated since the run), and with it the", "dif_report.xml", "dif_run.sh"),
    ("the log rotated", "cga", "mv cga.log cga.log.1 && : > cga.log", ("cga_read.py",),
     "cga.log is empty (emptied or rotated since the run), and with it the", "cga_report.xml",
     "cga_run.sh"),
    ("a level's log deleted", "chain", "rm level0.96.log", ("cga_read.py", "level0.96"),
     "level0.96.log is gone, and with it the", "level0.96_report.xml", "cga_levels.py"),
    ("a run by hand under the run script's report name", "dif",
     HAND_RUN.format("dif.xml calls.bin dif_report.xml"), ("dif_read.py",), "dif.log holds no",
     "dif_report.xml", "dif_run.sh"),
    ("300 MB of lines after the record", "dif", "yes 'Log;|0;|a line after the record;|LogEnd' | "
     "head -c 300000000 >> dif.log", ("dif_read.py",), "dif.log holds no", "dif_report.xml",
     "dif_run.sh"),
]
SAYS_NO_RECORD = ("{log} record of the run of {report} ({date}), which ties {it} to its files: run "
                  "{script} again")
# Only where the log is gone, the run may be one by hand.
SAYS_BY_HAND = "; a run by hand under this name is read with --report {report}"


def peak_of(cmd, folder, env):
    """(status, what it printed, its peak resident memory in kB) of cmd."""
    p = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, out, usage.ru_maxrss


def check_no_record(top, env):
    """A run script's report whose log was deleted, emptied, rotated, or holds another run (a run by
    hand under the script's report name, lines after the record) is refused, saying what its log
    is, and where it is gone how to read a run by hand; a log of 300 MB is read a block at a time
    (the read-back's peak memory stays below 200 MB)."""
    for k, (what, scenario, change, step, log, report, script) in enumerate(NO_RECORD):
        if scenario == "chain":
            folder = os.path.join(top, "no_record%d" % k)
            subprocess.check_call(["cp", "-r", "--preserve=timestamps", chain(top, env), folder])
        else:
            folder = clone(top, env, scenario, "no_record%d" % k)
        subprocess.check_call(["bash", "-c", change], cwd=folder, env=env)
        status, out, peak = peak_of(recipe(*step), folder, env)
        says = (SAYS_NO_RECORD + SAYS_BY_HAND * ("gone" in log)).format(
            log=log, report=report, date=date_of(folder, report), script=script,
            it="a run" if "holds" in log else "it")
        if status == 0 or out != says + "\n" or peak > 200000:
            sys.exit("%s: %s does not say only\n%s\n(status %d, %d kB):\n%s"
                     % (what, " ".join(step), says, status, peak, out[-2000:]))


# Two runs by hand back to back, of other seeds (the same results), the later report then out of
# sight: (what, the second run's report and results, the change after it, the read-back's
# arguments but --report, the results' name).
HAND_BACK_TO_BACK = [
    ("the later report moved to another folder", "second.xml", "mkdir old && mv second.xml old",
     (), "energies.csv"),
    ("the later report removed", "second.xml", "rm second.xml", (), "energies.csv"),
    ("the later report named second.rep", "second.rep", "true", (), "energies.csv"),
    ("the results in a subfolder", "second.xml", "true", ("out/energies.csv",),
     "out/energies.csv"),
]


def check_hand_back_to_back(top, env):
    """Of two runs by hand back to back writing the same results, the earlier is refused: a result
    file written after its report is not its run's, wherever the later report is, whatever its
    name, and wherever the results are."""
    for k, (what, second, change, args, results) in enumerate(HAND_BACK_TO_BACK):
        folder = clone(top, env, "dif", "hand_back%d" % k)
        if results != "energies.csv":
            os.mkdir(os.path.join(folder, "out"))
            xml = read(folder, "dif.xml").decode().replace("energies.csv", results)
            os.remove(os.path.join(folder, "dif.xml"))
            write(folder, "dif.xml", xml)
        runs = BACK_TO_BACK.format("dif.xml calls.bin first.xml", "printf '575\\n' > seeds.txt",
                                   "dif.xml calls.bin " + second) + " && " + change
        status, out = run_limited(["bash", "-c", runs], folder, env)
        if status != 0:
            sys.exit("%s: the runs ended with status %d:\n%s" % (what, status, out[-2000:]))
        refused(recipe("dif_read.py", *args, "--report", "first.xml"), folder, env,
                AFTER_REPORT.format(name=results, report="first.xml",
                                    date=date_of(folder, "first.xml")), what)


# Data and map of another call list moved in after the run of REPORT wrote its RESULTS, said by the
# read-back; and where REPORT is a copy, whose times cannot tell them from data and map copied with
# it.
MOVED_IN = ("{data} and its ids map were both put in place or changed {{span}} after the run of "
            "{report} ({{mine}}) wrote {results}: an older conversion moved in (mv keeps the "
            "times), or a chmod, a link (ln) or a touch since, which the times cannot tell apart; "
            "run it again")
COPIED_IN = ("{data} and its ids map were both put in place or changed {{span}} after the run of "
             "{report} ({{mine}}) wrote {results}, and {report} is a copy: an older conversion "
             "moved in (mv keeps the times), both copied with the report, or a chmod, a link (ln) "
             "or a touch since, which the times cannot tell apart; run it again (a run script's "
             "run reads back in any copy: its record ties it to its files by their content)")
PLACED_AFTER = ("energies.csv was put in place or changed {span} after the report of the run of "
                "mine.xml ({mine}), which puts its results in place first: another run's file "
                "moved in, or a chmod, a link (ln) or a touch since, which the times cannot tell "
                "apart: run it again")
# The result files that a run writes first, which the read-backs name: a group analysis writes its
# two in one instant, which file times may not tell apart.
FIRST_RESULTS = {"dif": ("energies.csv",), "cga": ("groups_1.clusters.csv", "groups_1.nodes.csv")}


def moved_in(says, scenario, report, mine):
    """What the read-back of the run of `report` (of the scenario, its Date `mine`) may say
    (MOVED_IN, COPIED_IN: `says`) where its data and map were moved in after it."""
    return tuple(says.format(data=READS[scenario][1], report=report, results=results).format(
        mine=mine, span="{span}") for results in FIRST_RESULTS[scenario])


# A run by hand, then a change that leaves its files its own, or does not: (what, the change,
# what the read-back says; None: it shows the run's results).
HAND_CHANGES = [
    ("the data replaced by a byte-identical copy", "cp calls.bin same.bin && mv same.bin calls.bin",
     None),
    ("the ids map replaced by a byte-identical copy",
     "cp calls.bin.ids same.ids && mv same.ids calls.bin.ids", None),
    ("the ids map corrupted", "printf x >> calls.bin.ids", "calls.bin.ids: not an ids map as a "
     "conversion writes it ({size} bytes, not those of its first line and 0 rows): convert again"),
    ("the report touched 2 hours back", "touch -d '2 hours ago' mine.xml", "mine.xml was written 2 "
     "hours before its Date ({mine}): its time was changed since the run, or the run was in "
     "another time zone: read it with TZ set as for the run, or run it again"),
    ("copied without its times", "sleep %d && mkdir copy && cp dif.xml energies.csv mine.xml "
     "seeds.txt calls.bin calls.bin.ids copy" % (SLACK + 1), "copy/energies.csv was written {span} "
     "after the Date of the run of copy/mine.xml ({mine}), which wrote its results before it: it "
     "was written again, or copied without its times, since, or the run was in another time "
     "zone: read it with TZ set as for the run, or run it again"),
    ("the data and the ids map replaced by byte-identical copies",
     "cp calls.bin a && cp calls.bin.ids b && mv a calls.bin && mv b calls.bin.ids",
     "calls.bin and its ids map were both written after the run of mine.xml ({mine}): the calls "
     "were converted again, or the files copied without their times, since; run it again"),
    ("an older conversion of other calls moved in",
     "mv ../older/calls.bin ../older/calls.bin.ids .", MOVED_IN.format(
         data="calls.bin", report="mine.xml", results="energies.csv")),
    # changes of their status alone, which the times cannot tell from files moved in
    ("the data and map made read-only", "chmod a-w calls.bin calls.bin.ids",
     MOVED_IN.format(data="calls.bin", report="mine.xml", results="energies.csv")),
    ("the results made read-only", "chmod 444 energies.csv", PLACED_AFTER),
    ("the results linked to another name", "ln energies.csv backup.csv", PLACED_AFTER),
    ("the results read (their access time set)", "touch -a energies.csv", PLACED_AFTER),
]


def check_hand_changes(top, env):
    """A run by hand whose data or ids map was replaced by a byte-identical copy reads back; a
    corrupt map is said as such, a report touched or copied without its times as such, not as a
    conversion or a parameter file changed; data and map both copied, or an older conversion of
    other calls moved in (mv keeps its times), refused as such."""
    _, shown = run_limited(recipe("dif_read.py"), ran(top, "dif", env), env)
    older = os.path.join(top, "older")                  # converted before the runs
    os.mkdir(older)
    write(older, "calls.csv", "caller,callee,weight\n" + sample_text().split("\n", 2)[2])
    run_ok(recipe("dif_convert.py"), older, env, "an older conversion")
    for k, (what, change, says) in enumerate(HAND_CHANGES):
        folder = clone(top, env, "dif", "hand_change%d" % k)
        status, out = run_limited(["bash", "-c", HAND_RUN.format("dif.xml calls.bin mine.xml")
                                   + " && " + change], folder, env)
        mine = date_of(folder, "mine.xml")
        report = "copy/mine.xml" if "copy" in change else "mine.xml"
        if says is None:
            got = run_limited(recipe("dif_read.py", "--report", report), folder, env)
            if status != 0 or got != (0, shown):
                sys.exit("%s: the run by hand does not read back (status %d):\n%s"
                         % (what, got[0], got[1][-2000:]))
            continue
        refused(recipe("dif_read.py", "--report", report), folder, env, says.format(
            size=os.path.getsize(os.path.join(folder, "calls.bin.ids")), mine=mine,
            span="{span}"), what)


def check_advice_followed(top, env):
    """A run script's run whose log is gone reads back as a run by hand where its report is named,
    as the read-back advises, but not once data and map of other calls converted before the run
    were moved in (mv keeps their times), also where the report is renamed past the times'
    slack."""
    folder, older = clone(top, env, "dif", "advice"), os.path.join(top, "advice_older")
    os.mkdir(older)
    write(older, "calls.csv", "caller,callee,weight\n" + sample_text().split("\n", 2)[2])
    run_ok(recipe("dif_convert.py"), older, env, "an older conversion")
    run_ok(recipe("dif_run.sh"), folder, env, "the run after it")
    _, shown = run_limited(recipe("dif_read.py"), folder, env)
    os.remove(os.path.join(folder, "dif.log"))
    got = run_limited(recipe("dif_read.py", "--report", "dif_report.xml"), folder, env)
    if got != (0, shown):
        sys.exit("a run script's run whose log is gone does not read back with --report (status "
                 "%d):\n%s" % got)
    subprocess.check_call("mv %s/calls.bin %s/calls.bin.ids ." % ((shlex.quote(older),) * 2),
                          shell=True, cwd=folder)
    date = date_of(folder, "dif_report.xml")
    refused(recipe("dif_read.py", "--report", "dif_report.xml"), folder, env,
            moved_in(MOVED_IN, "dif", "dif_report.xml", date), "the advice followed")
    wait_past(folder, "dif_report.xml")
    os.rename(os.path.join(folder, "dif_report.xml"), os.path.join(folder, "mine.xml"))
    refused(recipe("dif_read.py", "--report", "mine.xml"), folder, env,
            moved_in(MOVED_IN, "dif", "mine.xml", date), "the report renamed past the slack")


# A run ("dif", "cga": by hand, its report mine.xml; dif_run.sh), then its report or its folder
# handled as users handle files, an older conversion of the sample's calls with their ids written
# with a + moved in first where the change begins with MOVED (its map would show +571 for 571):
# (what, the run, the change in the run's folder, beside which ../copy is a copy read in, the
# report named with --report, what the read-back says; None: it shows the run's results).
MOVED = "mv ../older/{data} ../older/{data}.ids . && "
HANDLED = [
    ("nothing moved in", "dif", "true", "mine.xml", None),
    ("the report renamed", "dif", "mv mine.xml renamed.xml", "renamed.xml", None),
    ("the report moved to a subfolder", "dif", "mkdir sub && mv mine.xml sub", "sub/mine.xml",
     None),
    ("the report copied by cp", "dif", "cp mine.xml plain.xml", "plain.xml", None),
    ("the report touched", "dif", MOVED + "touch mine.xml", "mine.xml", MOVED_IN),
    ("the report edited and restored in place", "dif",
     MOVED + "printf ' ' >> mine.xml && truncate -s -1 mine.xml", "mine.xml", MOVED_IN),
    ("the report edited by sed -i", "dif", MOVED + "sed -i 's/\\r$//' mine.xml", "mine.xml",
     MOVED_IN),
    ("the report copied by cp -p", "dif", MOVED + "cp -p mine.xml kept.xml", "kept.xml", COPIED_IN),
    ("the folder copied by cp -a", "dif", MOVED + "cp -a . ../copy", "mine.xml", COPIED_IN),
    ("the folder copied by cp -a, nothing moved in", "dif", "cp -a . ../copy", "mine.xml",
     COPIED_IN),
    ("the folder copied by tar", "dif", MOVED + "mkdir ../copy && tar -cf - . | tar -C ../copy "
     "-xf -", "mine.xml", COPIED_IN),
    ("a run script's run, its report touched, its log removed", "dif_run.sh",
     MOVED + "touch dif_report.xml && rm dif.log", "dif_report.xml", MOVED_IN),
    ("a group analysis, its report touched", "cga", MOVED + "touch mine.xml", "mine.xml", MOVED_IN),
    ("a group analysis, its report copied by cp -p", "cga", MOVED + "cp -p mine.xml kept.xml",
     "kept.xml", COPIED_IN),
]


def plus_conversions(top, env, name):
    """{scenario: a folder NAME_<scenario> where the sample's calls, their ids written with a +,
    were converted for the scenario}; and {scenario: what its read-back shows of the run of the
    scenario (ran())}."""
    older, shown = {}, {}
    for scenario, (step, *_) in READS.items():
        shown[scenario] = run_limited(recipe(step), ran(top, scenario, env), env)[1]
        older[scenario] = os.path.join(top, "%s_%s" % (name, scenario))
        os.mkdir(older[scenario])
        write(older[scenario], "calls.csv", "caller,callee,weight\n" + "".join(
            "+%s,+%s,%s\n" % call for call in sample_calls()))
        run_ok(recipe(CONVERSIONS[scenario][0]), older[scenario], env, "an older conversion")
    return older, shown


def check_handled(top, env):
    """A run's report, or its folder, handled as users handle files (HANDLED), after an older
    conversion of other ids was moved in: the read-back refuses the run, saying why, and shows no
    result; with nothing moved in, a report renamed, moved or copied by cp reads back."""
    (older, shown), made = plus_conversions(top, env, "handled_older"), []
    for k, (what, run, _, _, _) in enumerate(HANDLED):
        scenario, base = run[:3], os.path.join(top, "handled%d" % k)
        os.mkdir(base)
        subprocess.check_call(["cp", "-a", older[scenario], os.path.join(base, "older")])
        folder = clone(top, env, scenario, os.path.join("handled%d" % k, "run"))
        run_ok(recipe(run) if run.endswith(".sh") else ["bash", "-c", HAND_RUN.format(
            "%s.xml %s mine.xml" % (scenario, READS[scenario][1]))], folder, env, what)
        made.append((folder, READS[scenario][2] if run.endswith(".sh") else "mine.xml"))
    for folder, report in made:                 # the changes well after the runs
        wait_past(folder, report)
    for k, (what, run, change, report, says) in enumerate(HANDLED):
        (step, data, *_), base = READS[run[:3]], os.path.join(top, "handled%d" % k)
        subprocess.check_call(["bash", "-c", change.format(data=data)],
                              cwd=os.path.join(base, "run"))
        where = os.path.join(base, "copy" if os.path.isdir(os.path.join(base, "copy")) else "run")
        if says:
            refused(recipe(step, "--report", report), where, env,
                    moved_in(says, run[:3], report, date_of(where, report)), what)
            continue
        got = run_limited(recipe(step, "--report", report), where, env)
        if got != (0, shown[run[:3]]):
            sys.exit("%s: the run by hand does not read back (status %d):\n%s"
                     % (what, got[0], got[1][-2000:]))


# A run by hand (mine.xml), with its clock SKEW seconds ahead of its files' (behind, where negative:
# NUV_SKEW_CLOCK preloaded), as on a host whose clock leads (lags) its folder's file server, which
# gives the files' times; then, WAIT seconds after it, within the SLACK seconds that its syncs may
# take or just past them, an older conversion of the sample's calls with + ids moved in (MOVED), or
# a later run by hand of other seeds or cap writing the same results (LATER_RUN), and the report
# handled so: (what, the scenario, SKEW, WAIT, the change, what the read-back says: MOVED_IN, or
# AFTER_REPORT of the results it reads first; None: nothing changed, it shows the run's results).
TOUCH, RESTORED, SED = ("touch mine.xml", "printf ' ' >> mine.xml && truncate -s -1 mine.xml",
                        "sed -i 's/\\r$//' mine.xml")
LATER_RUN = {"dif": "printf '575\\n' > seeds.txt && "
             + HAND_RUN.format("dif.xml calls.bin second.xml"),
             "cga": "sed 's/MaxClusterSize>60/MaxClusterSize>50/' cga.xml > cap.xml && "
             + HAND_RUN.format("cap.xml friends.bin second.xml")}
# The result file that each read-back checks first.
READ_FIRST = {"dif": "energies.csv", "cga": "groups_1.clusters.csv"}
SOON_AFTER = [
    ("the report touched", "dif", 0, 1, MOVED + TOUCH, MOVED_IN),
    ("the report edited and restored in place", "dif", 0, 1, MOVED + RESTORED, MOVED_IN),
    ("the report edited by sed -i", "dif", 0, 3, MOVED + SED, MOVED_IN),
    ("the report touched, past the syncs", "dif", 0, SLACK + 1, MOVED + TOUCH, MOVED_IN),
    ("a group analysis, its report touched", "cga", 0, 1, MOVED + TOUCH, MOVED_IN),
    ("a group analysis, its report edited and restored in place", "cga", 0, 1, MOVED + RESTORED,
     MOVED_IN),
    ("a group analysis, its report edited by sed -i", "cga", 0, 3, MOVED + SED, MOVED_IN),
    ("a later run's results, the report touched", "dif", 0, 1,
     LATER_RUN["dif"] + " && " + TOUCH, AFTER_REPORT),
    ("a later group analysis's results, the report edited and restored in place", "cga", 0, 1,
     LATER_RUN["cga"] + " && " + RESTORED, AFTER_REPORT),
    ("its clock ahead of its files'", "dif", 3, 0, "true", None),
    ("its clock behind its files'", "dif", -3, 0, "true", None),
    ("a group analysis, its clock ahead of its files'", "cga", 3, 0, "true", None),
    ("a group analysis, its clock behind its files'", "cga", -3, 0, "true", None),
    ("its clock ahead of its files', its report touched", "dif", 3, SLACK, MOVED + TOUCH,
     MOVED_IN),
    ("its clock behind its files', its report edited by sed -i", "dif", -3, 1, MOVED + SED,
     MOVED_IN),
    ("a group analysis, its clock ahead of its files', its report edited and restored", "cga", 3,
     SLACK, MOVED + RESTORED, MOVED_IN),
]


def clock_off(folder, scenario, skew, what):
    """Stops the test unless the Date of the run of mine.xml in `folder` is `skew` seconds off from
    the times of its files: it is taken once its results are written, before its report is (a
    second more either side, for the file system's ticks)."""
    written = [os.stat(os.path.join(folder, name)).st_mtime
               for name in FIRST_RESULTS[scenario] + ("mine.xml",)]
    date = date_of(folder, "mine.xml")
    dated = time.mktime(time.strptime(date, "%a %b %d %H:%M:%S %Y")) - skew
    if not int(min(written)) - 1 <= dated <= int(max(written)) + 1:
        sys.exit("%s: the run's Date, %s, is not %d seconds off from its files' times (%s)"
                 % (what, date, skew, ", ".join(time.ctime(one) for one in written)))


def check_soon_after(top, env):
    """A run by hand whose report was touched, edited and restored, or edited by sed -i after an
    older conversion of other ids was moved in, or after a later run wrote its results, within the
    seconds that its syncs may take, is refused, saying truly how long after its run they came; so
    too where the run's clock is seconds off from its files', and such a run, its files left as
    they were, reads back."""
    older, shown = plus_conversions(top, env, "soon_older")
    asan = ":".join(filter(None, (env.get("ASAN_OPTIONS"), "verify_asan_link_order=0")))
    for k, (what, scenario, skew, wait, change, says) in enumerate(SOON_AFTER):
        (step, data, *_), base = READS[scenario], os.path.join(top, "soon%d" % k)
        os.mkdir(base)
        subprocess.check_call(["cp", "-a", older[scenario], os.path.join(base, "older")])
        folder = clone(top, env, scenario, os.path.join("soon%d" % k, "run"))
        skewed = dict(env, LD_PRELOAD=env["NUV_SKEW_CLOCK"], NUV_CLOCK_SKEW=str(skew),
                      ASAN_OPTIONS=asan) if skew else env
        # on the clock of the files' times, from which the read-back counts (a virtual machine's
        # paused by its host can find that clock past its monotonic one once let go)
        started = time.time()
        run_ok(["bash", "-c", HAND_RUN.format("%s.xml %s mine.xml" % (scenario, data))], folder,
               skewed, what)
        if skew:
            clock_off(folder, scenario, skew, what)
        run_ok(["bash", "-c", "sleep %d && %s" % (wait, change.replace("{data}", data))], folder,
               env, what)
        took = time.time() - started
        mine = date_of(folder, "mine.xml")
        if says is None:
            got = run_limited(recipe(step, "--report", "mine.xml"), folder, env)
            if got != (0, shown[scenario]):
                sys.exit("%s: the run by hand does not read back (status %d):\n%s"
                         % (what, got[0], got[1][-2000:]))
            continue
        if says is MOVED_IN:
            says = moved_in(MOVED_IN, scenario, "mine.xml", mine)
        else:
            says = says.format(name=READ_FIRST[scenario], report="mine.xml", date=mine)
        out = refused(recipe(step, "--report", "mine.xml"), folder, env, says, what)
        # said to the nearest second (minute): WAIT seconds after the run at least, and at most
        # as long after as the run and the change took (and the unit said, or the second that
        # file times in whole seconds may add)
        count, unit = re.search(r"(?:changed|written) (\d+) (second|minute)s? after", out).groups()
        size = 60 if unit == "minute" else 1
        if not wait <= int(count) * size <= took + size:
            sys.exit("%s: the read-back says the change came %s %ss after the run, not %d to %.1f "
                     "seconds:\n%s" % (what, count, unit, wait, took, out))


# Runs by hand on storage slow to sync (every fdatasync delayed: NUV_SLOW_SYNC preloaded), so that
# the report is written more than SLACK seconds after its Date: (the scenario, the run's parameter
# file and input, the seconds of each sync: DIF syncs one result file before its report, CGA two).
SLOW_SYNCS = [("dif", "dif.xml calls.bin", SLACK + 1),
              ("cga", "cga.xml friends.bin", SLACK / 2 + 1)]


def check_slow_sync(top, env):
    """A run by hand on storage slow to sync, whose report is written more than SLACK seconds after
    its Date, reads back as the run."""
    for scenario, args, seconds in SLOW_SYNCS:
        step = READS[scenario][0]
        _, shown = run_limited(recipe(step), ran(top, scenario, env), env)
        folder = clone(top, env, scenario, "slow_" + scenario)
        # a sanitized build's runtime asks to come first of the libraries; this one takes
        # fdatasync alone, which it does not
        asan = ":".join(filter(None, (env.get("ASAN_OPTIONS"), "verify_asan_link_order=0")))
        slow = dict(env, LD_PRELOAD=env["NUV_SLOW_SYNC"], NUV_SYNC_SECONDS=str(seconds),
                    ASAN_OPTIONS=asan)
        run_ok(["bash", "-c", HAND_RUN.format(args + " mine.xml")], folder, slow, "slow storage")
        trails = os.stat(os.path.join(folder, "mine.xml")).st_mtime - time.mktime(
            time.strptime(date_of(folder, "mine.xml"), "%a %b %d %H:%M:%S %Y"))
        got = run_limited(recipe(step, "--report", "mine.xml"), folder, env)
        if trails <= SLACK or got != (0, shown):
            sys.exit("%s: a run by hand whose report was written %.1f s after its Date does not "
                     "read back (status %d):\n%s" % (scenario, trails, got[0], got[1][-2000:]))


# Runs by hand with names that are not ASCII (UTF-8): (what, the change before the run, its data).
HAND_NAMES = [
    ("results named énergies.csv, which nuvexec writes as nergies.csv",
     "sed s/energies.csv/énergies.csv/ dif.xml > e.xml && mv e.xml dif.xml", "calls.bin"),
    ("data named anrufe_é.bin", "for f in calls.bin*; do cp $f anrufe_é${f#calls}; done",
     "anrufe_é.bin"),
    # which the report writes it&apos;s.bin, and the last byte of à, 0xa0, a blank in Latin-1
    ("data named it's.bin", "for f in calls.bin*; do cp $f \"it's${f#calls}\"; done",
     "\"it's.bin\""),
    ("data named daten_à", "for f in calls.bin*; do cp $f daten_à${f#calls.bin}; done",
     "daten_à"),
]


def check_hand_names(top, env):
    """A run by hand whose results or data have names that are not ASCII reads back: the results
    as nuvexec names them, the data as the report names it."""
    _, shown = run_limited(recipe("dif_read.py"), ran(top, "dif", env), env)
    for k, (what, change, data) in enumerate(HAND_NAMES):
        folder = clone(top, env, "dif", "hand_names%d" % k)
        os.remove(os.path.join(folder, "energies.csv"))
        status, out = run_limited(["bash", "-c", change + " && " + HAND_RUN.format(
            "dif.xml %s mine.xml" % data)], folder, env)
        got = run_limited(recipe("dif_read.py", "--report", "mine.xml"), folder, env)
        if status != 0 or got != (0, shown):
            sys.exit("%s: the run by hand does not read back (status %d, %d):\n%s\n%s"
                     % (what, status, got[0], out[-2000:], got[1][-2000:]))


# A run by hand under one time zone read back under another (TZ, POSIX forms that need no zone
# files): (the run's zone, the read-back's, what it says: of its report written before its Date
# read there, of its results written after it).
TIME_ZONES = [
    ("JST-9", "UTC0", "mine.xml was written 9 hours before its Date ({date}): its time was changed "
     "since the run, or the run was in another time zone: "),
    ("UTC0", "JST-9", "energies.csv was written 9 hours after the Date of the run of mine.xml "
     "({date}), which wrote its results before it: it was written again, or copied without its "
     "times, since, or the run was in another time zone: "),
]


def check_time_zones(top, env):
    """A run by hand (tied to its results by their times) read back under another time zone than
    its own is refused: its report, or its results, were not written at its Date as read there,
    which the read-back says with what to do; read back under its own zone, it shows its
    results."""
    _, shown = run_limited(recipe("dif_read.py"), ran(top, "dif", env), env)
    by_hand = ["bash", "-c", HAND_RUN.format("dif.xml calls.bin mine.xml")]
    read_back = recipe("dif_read.py", "--report", "mine.xml")
    for k, (run_zone, read_zone, says) in enumerate(TIME_ZONES):
        folder = clone(top, env, "dif", "zones%d" % k)
        status, out = run_limited(by_hand, folder, dict(env, TZ=run_zone))
        if status != 0:
            sys.exit("zones: the run ended with status %d:\n%s" % (status, out[-2000:]))
        refused(read_back, folder, dict(env, TZ=read_zone), says.format(date=date_of(
            folder, "mine.xml")) + "read it with TZ set as for the run, or run it again",
            "a run under TZ=%s read under TZ=%s" % (run_zone, read_zone))
        status, again = run_limited(read_back, folder, dict(env, TZ=run_zone))
        if status != 0 or again != shown:
            sys.exit("zones: a run under TZ=%s read back under its own zone does not show its "
                     "results (status %d):\n%s" % (run_zone, status, again[-2000:]))


# A conversion that stops itself (SIGSTOP) just before it makes its ids map's
# temporary file: sys.argv[1] the recipe, the others its arguments.
STOPPING_HARNESS = """import os, signal, sys, tempfile
sys.dont_write_bytecode = True
step = sys.argv[1]
sys.argv = sys.argv[1:]
sys.path.insert(0, os.path.dirname(step))
mkstemp = tempfile.mkstemp
def stopping(*a, **k):
    if ".ids." in k.get("prefix", ""):
        os.kill(os.getpid(), signal.SIGSTOP)
    return mkstemp(*a, **k)
tempfile.mkstemp = stopping
exec(compile(open(step).read(), step, "exec"), {"__name__": "__main__", "__file__": step})
"""


def stopped(pid, limit=WAIT_LIMIT):
    """Waits until the process pid is stopped; False past the limit."""
    end = time.time() + limit
    while time.time() < end:
        with open("/proc/%d/stat" % pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "T":
                return True
        time.sleep(0.02)
    return False


def check_conversions_at_once(top, env):
    """Two conversions into one data file at once, the first held between
    its data and its map while the second runs whole: both end with status
    0, the data the second's and the map the first's; a run script's run
    on them is not recorded, saying why, and the read-back refuses it, saying that; read
    as a run by hand, it says that the map was written with another data
    file."""
    folder = clone(top, env, "dif", "at_once")
    calls = sample_calls()
    write(folder, "zeros.csv", zero_ids(calls))
    a, b, w = calls[0]
    write(folder, "other.csv", "caller,callee,weight\n%s,%s,%d\n" % (a, b, int(w) % 9 + 1)
          + "".join("%s,%s,%s\n" % call for call in calls[1:]))      # as many bytes, one weight
    first = subprocess.Popen([sys.executable, "-c", STOPPING_HARNESS, os.path.join(RECIPES, "dif_convert.py"),
                              "zeros.csv"], cwd=folder, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
    try:
        if not stopped(first.pid):
            sys.exit("at once: the first conversion did not reach its ids map")
        status, out = run_limited(recipe("dif_convert.py", "other.csv"), folder, env)
        os.kill(first.pid, signal.SIGCONT)
        said, _ = first.communicate(timeout=WAIT_LIMIT)
    finally:
        if first.poll() is None:
            first.kill()
    if status != 0 or first.returncode != 0 or read(folder, "calls.bin") == read(ran(top, "dif", env), "calls.bin"):
        sys.exit("at once: the conversions do not both succeed, the second's data left (status %d and %d):\n%s%s"
                 % (status, first.returncode, out, said.decode()))
    status, out = run_limited(recipe("dif_run.sh"), folder, env)
    if status != 1 or ("calls.bin is not the data that calls.bin.ids was written with (converted "
                       "again, or put in its place): the run is not recorded, so the read-backs "
                       "do not read it") not in out.split("\n"):
        sys.exit("at once: dif_run.sh does not refuse to record a run on data that is not its "
                 "map's (status %d):\n%s" % (status, out[-2000:]))
    refused(recipe("dif_read.py"), folder, env, "dif.log: dif_run.sh did not record the run of "
            "dif_report.xml (%s), as calls.bin is not the data that calls.bin.ids was written with "
            "(converted again, or put in its place): run dif_run.sh again"
            % date_of(folder, "dif_report.xml"), "two conversions at once")
    os.link(os.path.join(folder, "dif_report.xml"), os.path.join(folder, "mine.xml"))
    refused(recipe("dif_read.py", "--report", "mine.xml"), folder, env, "calls.bin.ids was "
            "written with another calls.bin of as many bytes (its SHA-256 differs): convert again",
            "two conversions at once, the run read as one by hand")


def replace_ids(rows):
    """An ids map with `rows` ((number, form)) under the first line of the good map
    (with their count)."""
    def make(folder, good):
        head = re.sub(rb", \d+ rows\n$", b", %d rows\n" % len(rows), good.split(b"\n", 1)[0] + b"\n")
        with open(os.path.join(folder, "calls.bin.ids"), "wb") as f:
            f.write(head + np.array(rows, IDS).tobytes())
    return make


def older_form(folder, good):
    with open(os.path.join(folder, "calls.bin.ids"), "wb") as f:
        np.save(f, np.array([(572, 1)], IDS))


def huge_header(folder, good):
    with open(os.path.join(folder, "calls.bin.ids"), "wb") as f:
        f.write(re.sub(rb", \d+ rows\n", b", 1000000000000 rows\n", good))


# Ids maps that the read-back refuses: (what, the map made from the good one,
# what it says).
BAD_MAPS = [
    ("none", lambda folder, good: None,
     "calls.bin.ids: No such file or directory (a conversion writes it beside calls.bin): convert again"),
    ("a named pipe that nothing writes", lambda folder, good: os.mkfifo(os.path.join(folder, "calls.bin.ids")),
     "calls.bin.ids: not a regular file: convert again"),
    ("the form an older conversion wrote", older_form, "calls.bin.ids: written by an older conversion: convert again"),
    ("a first line of 10^12 rows", huge_header,
     "calls.bin.ids: not an ids map as a conversion writes it ({size} bytes, not those of its first line "
     "and 1000000000000 rows): convert again"),
    ("rows out of order", replace_ids([(829, 1), (572, 1)]),
     "calls.bin.ids: not an ids map as a conversion writes it (its node numbers not ascending): convert again"),
    ("a form out of range", replace_ids([(572, 1), (829, 64)]),
     "calls.bin.ids: not an ids map as a conversion writes it (a form out of range): convert again"),
    ("the map of another data file",
     lambda folder, good: os.link(os.path.join(folder, "friends.bin.ids"), os.path.join(folder, "calls.bin.ids")),
     "calls.bin.ids was written with another calls.bin, of {friends} bytes, not {calls}: convert again"),
]


def check_bad_maps(top, env):
    """An ids map that is not the data's, or not as a conversion writes it,
    is refused, naming it and why, before anything is taken from it: a named
    pipe at once, a first line of many rows without a try to hold them."""
    folder = clone(top, env, "dif", "maps")
    os.link(os.path.join(ran(top, "cga", env), "friends.bin.ids"), os.path.join(folder, "friends.bin.ids"))
    good = read(folder, "calls.bin.ids")
    for what, make, says in BAD_MAPS:
        os.remove(os.path.join(folder, "calls.bin.ids"))
        make(folder, good)
        size = os.path.getsize(os.path.join(folder, "calls.bin.ids")) if what != "none" else 0
        refused(recipe("dif_read.py"), folder, env, says.format(
            size=size, friends=os.path.getsize(os.path.join(ran(top, "cga", env), "friends.bin")),
            calls=os.path.getsize(os.path.join(folder, "calls.bin"))), "an ids map: " + what)
        if what != "none":
            os.remove(os.path.join(folder, "calls.bin.ids"))
        with open(os.path.join(folder, "calls.bin.ids"), "wb") as f:
            f.write(good)


NOT_WRITTEN = ("{name}: the input of this step ({what}) cannot be its output (the --csv file): "
               "nothing was removed")
NOT_LINKED = ("{name}: the same file as {input}, the input of this step ({what}); it cannot be its "
              "output (the --csv file): nothing was removed")
NOT_REPLACED = "{name}: not a read-back's file (its header first): nothing was removed"
# --csv onto files that the read-back does not replace: (scenario, the name,
# the input it is, or None for a file of another kind).
KEPT = [
    ("dif", "energies.csv", "the run's results", "energies.csv"),
    ("dif", "dif_report.xml", "the run's report", "dif_report.xml"),
    ("dif", "calls.bin", "the run's input", "calls.bin"),
    ("dif", "calls.bin.ids", "the ids map of its input", "calls.bin.ids"),
    ("dif", "dif.xml", "the run's parameter file", "dif.xml"),
    ("dif", "results.link", "the run's results", "energies.csv"),
    ("dif", "calls.csv", None, None),
    ("dif", "seeds.txt", None, None),
    ("cga", "groups_1.nodes.csv", "the run's results", "groups_1.nodes.csv"),
    ("cga", "friends.bin.ids", "the ids map of its input", "friends.bin.ids"),
    ("cga", "calls.csv", None, None),
]


def check_other_kind(top, env):
    """A read-back given the report of the other algorithm's run with --report says so."""
    folder = chain(top, env)
    for step, report, says in (
            ("dif_read.py", "cga_report.xml", "the report of a group analysis (CGA), not of a "
             "diffusion (DIF): read it with cga_read.py"),
            ("cga_read.py", "dif_report.xml", "the report of a diffusion (DIF), not of a group "
             "analysis (CGA): read it with dif_read.py")):
        refused(recipe(step, "--report", report), folder, env, "%s: %s" % (report, says),
                "the other algorithm's report")


def check_csv_files(top, env):
    """--csv onto a file that no read-back wrote, or onto an input of the
    read-back, is refused, naming it, and leaves it as it was; onto a file
    that a read-back wrote (the other's), an empty file, a new name or a
    character device it writes."""
    folders = {scenario: clone(top, env, scenario, "csv_" + scenario) for scenario in READS}
    os.symlink("energies.csv", os.path.join(folders["dif"], "results.link"))
    for scenario, name, what, given in KEPT:
        folder = folders[scenario]
        path = os.path.join(folder, name)
        before = (read(folder, name), os.stat(path).st_mtime_ns)
        says = (NOT_WRITTEN if name == given else NOT_LINKED) if what else NOT_REPLACED
        refused(recipe(READS[scenario][0], "--csv", name), folder, env, says.format(name=name, what=what, input=given),
                "--csv onto " + name)
        if (read(folder, name), os.stat(path).st_mtime_ns) != before:
            sys.exit("--csv onto %s changed it" % name)
    # DIF's new.csv in both folders, then the group analysis's over both
    for scenario in ("dif", "cga"):
        step = READS[scenario][0]
        for name in (os.path.join(folders[folder], "new.csv") for folder in READS):
            status, out = run_limited(recipe(step, "--csv", name), folders[scenario], env)
            if status != 0:
                sys.exit("%s --csv %s is refused (status %d):\n%s" % (step, name, status, out[-2000:]))
    status, out = run_limited(recipe("dif_read.py", "--csv", "/dev/null"), folders["dif"], env)
    write(folders["dif"], "empty.csv", "")
    status_empty, out_empty = run_limited(recipe("dif_read.py", "--csv", "empty.csv"),
                                          folders["dif"], env)
    if (status != 0 or [read(folder, "new.csv").split(b"\n")[0] for folder in folders.values()]
            != [b"GroupNumber,Id,IsCoreNode,InPrintedGroup"] * 2 or status_empty != 0
            or not read(folders["dif"], "empty.csv").startswith(b"Id,DA_DiffusedEnergy,")):
        sys.exit("--csv does not replace a file that a read-back wrote or an empty file, or is "
                 "refused for /dev/null (status %d, %d):\n%s%s"
                 % (status, status_empty, out[-2000:], out_empty[-2000:]))


def check_csv_left(top, env):
    """A read-back killed outright (SIGKILL) while it writes --csv out.csv leaves its temporary
    file; the next read-back that writes out.csv removes it, saying so in a line, but not the
    temporary file of one still writing (stopped), which then ends with 0 and writes the file
    whole."""
    folder = clone(top, env, "dif", "csv_left")
    _, printed = run_limited(recipe("dif_read.py", "--csv", "whole.csv"), folder, env)
    pausing = []
    try:
        for _ in range(2):
            taken = [name for name in os.listdir(folder) if ".writing-" in name]
            p, left = paused(folder, env, "paused", taken, ("dif_read.py", "--csv", "out.csv"))
            pausing.append(p)
        running, killed = pausing
        size = os.path.getsize(os.path.join(folder, left))
        killed.kill()
        killed.communicate()
        status, out = run_limited(recipe("dif_read.py", "--csv", "out.csv"), folder, env)
        said = "removed %s (%d bytes), left by a step that was ended while writing\n" % (left, size)
        if (status != 0 or out != said + printed
                or read(folder, "out.csv") != read(folder, "whole.csv")):
            sys.exit("the read-back after one killed as it wrote --csv does not remove its file, "
                     "saying '%s' (status %d):\n%s" % (said.strip(), status, out[-2000:]))
        os.remove(os.path.join(folder, "out.csv"))
        os.kill(running.pid, signal.SIGCONT)
        out, _ = running.communicate(timeout=WAIT_LIMIT)
    finally:
        for p in pausing:
            if p.poll() is None:
                p.kill()
                p.communicate()
    if (running.returncode != 0 or out.decode() != printed
            or read(folder, "out.csv") != read(folder, "whole.csv")
            or [name for name in os.listdir(folder) if ".writing-" in name]):
        sys.exit("a read-back stopped as it wrote --csv, then continued, does not write its file "
                 "whole (status %d), or a temporary file is left: %s\n%s"
                 % (running.returncode, sorted(os.listdir(folder)), out.decode()[-2000:]))


def check_csv_standard_output(top, env):
    """With the CSV on standard output (-, /dev/stdout onto a file, /dev/fd/1
    into a pipe) standard output holds the CSV alone, as --csv FILE writes it,
    and what the read-back prints goes to standard error."""
    for scenario in READS:
        step = READS[scenario][0]
        folder = clone(top, env, scenario, "stdout_" + scenario)
        _, printed = run_limited(recipe(step, "--csv", "file.csv"), folder, env)
        command = " ".join(shlex.quote(part) for part in recipe(step))
        for k, (name, into) in enumerate((("-", "> out{k}.csv"), ("/dev/stdout", "> out{k}.csv"),
                                          ("/dev/fd/1", "| cat > out{k}.csv"))):
            line = "%s --csv %s 2> said%d.txt %s" % (command, name, k, into.format(k=k))
            status, out = run_limited(["bash", "-c", line], folder, env)
            if (status != 0 or out or read(folder, "out%d.csv" % k) != read(folder, "file.csv")
                    or read(folder, "said%d.txt" % k).decode() != printed):
                sys.exit("%s --csv %s does not write the CSV alone on standard output and what it prints on "
                         "standard error (status %d):\n%s" % (step, name, status, out[-2000:]))


# Standard output that takes nothing: (the environment given, how standard output is given,
# what the read-back says). Python writes a line at once where PYTHONUNBUFFERED is set, else at
# its end.
FULL = "{step}: standard output: No space left on device: not all was printed"
UNPRINTED = [
    ("", ">&-", "{step}: standard output is closed: nothing was printed"),
    ("", "> /dev/full", FULL),
    ("PYTHONUNBUFFERED=1 ", "> /dev/full", FULL),
]


def check_unprinted(top, env):
    """A read-back whose standard output is closed, or a full device, ends with a status other
    than 0 and says so in a line (on standard error), whether Python buffers its lines or not;
    so does cga_levels.py, whose table is its product, with standard output closed."""
    buffered = {name: value for name, value in env.items() if name != "PYTHONUNBUFFERED"}
    for scenario, (step, *_) in READS.items():
        folder = clone(top, env, scenario, "unprinted_" + scenario)
        for given_env, given, says in UNPRINTED:
            command = "%s%s %s" % (given_env, " ".join(map(shlex.quote, recipe(step))), given)
            refused(["bash", "-c", command], folder, buffered, says.format(step=step),
                    "standard output " + given)
    given_env, given, says = UNPRINTED[0]
    command = "%s %s" % (" ".join(map(shlex.quote, recipe("cga_levels.py"))), given)
    refused(["bash", "-c", command], chain(top, env), buffered,
            says.format(step="cga_levels.py"), "standard output " + given)


# Seeds that spread nothing: (what, the seed file's line for the run). The sample's node that
# is only called comes from the run's results.
SPREAD_NOTHING = [
    ("a seed that calls no one", None),
    ("a seed in no row of the input (warning 5007)", "20001\n"),
]
SAYS_SPREAD_NOTHING = (
    "no node other than the seeds holds energy: the seeds spread nothing; check that they are in "
    "calls as the calls write them (dif_seeds.py names those in no call; warning 5007 of the "
    "run) and that they call others")


def check_spread_nothing(top, env):
    """Where the run's seed spreads nothing (it keeps its 1, every other node 0) the read-back
    says so in a line after its table; the sample's read-back (README) has no such line."""
    called = [int(row["Number"]) for row in csv_rows(os.path.join(ran(top, "dif", env),
                                                                  "energies.csv"))
              if row["OutDegree"] == "0" and row["InDegree"] != "0"]
    for k, (what, line) in enumerate(SPREAD_NOTHING):
        folder = clone(top, env, "dif", "spread%d" % k)
        os.remove(os.path.join(folder, "seeds.txt"))
        write(folder, "seeds.txt", line or "%d\n" % called[0])
        status, out = run_limited(recipe("dif_run.sh"), folder, env)
        if status != 0:
            sys.exit("%s: dif_run.sh ended with status %d:\n%s" % (what, status, out[-2000:]))
        status, out = run_limited(recipe("dif_read.py"), folder, env)
        lines = out.split("\n")
        if (status != 0 or len(lines) != 13 or not re.match(r"\d+ 1 \d+ \d+$", lines[1])
                or lines[11] != SAYS_SPREAD_NOTHING):
            sys.exit("%s: dif_read.py does not say that the seeds spread nothing (status %d):\n%s"
                     % (what, status, out[-2000:]))


def test(top, env, readme):
    """The checks of the part that sys.argv[3] names: "runs", of runs and their files changed
    after them; "files", of ids maps, --csv files and what a read-back prints."""
    {"runs": test_runs, "files": test_files}[sys.argv[3]](top, env)


def test_runs(top, env):
    chain(top, env)                   # first: its runs well before the changes made after them
    check_copies(top, env)
    print("read-backs: copies of a run's folder, made in any way and order, read back as the "
          "original, there and from the folder above; the original named by its path or a link")
    check_input_after_run(top, env)
    print("read-backs: after another conversion at once after a run or in a copy, or a refused "
          "one, no result shown")
    check_failed_run(top, env)
    print("read-backs: after a failed run the earlier run's results not shown, said")
    named_again = check_other_names(top, env)
    print("read-backs: the results the run's parameter file names, others refused")
    check_later_changes(top, env)
    print("read-backs: results changed after their run refused, touched ones read; a parameter "
          "file edited for the next run, and a run by hand read with --report; the earlier of "
          "two runs by hand back to back refused")
    check_run_from_elsewhere(top, env)
    print("read-backs: a run by hand started in another folder read from there with --report; "
          "a run's data moved there taken by its content")
    check_time_zones(top, env)
    print("read-backs: a run by hand read back under another time zone refused, saying why; "
          "under its own, read")
    check_no_record(top, env)
    print("read-backs: a run script's report without its record refused, saying what its log is")
    check_hand_back_to_back(top, env)
    print("read-backs: of two runs by hand back to back the earlier refused, the later report "
          "anywhere")
    check_hand_changes(top, env)
    print("read-backs: a run by hand's data or map copied the same read; a corrupt map, a report "
          "touched or copied without its times said as such; files moved in or whose status "
          "changed refused, saying that the times cannot tell them apart")
    check_advice_followed(top, env)
    print("read-backs: a run script's run without its log read by its report named, but not "
          "with another list's conversion moved in, also with the report renamed")
    check_handled(top, env)
    print("read-backs: a run by hand refused once another list's conversion was moved in, its "
          "report then touched, edited or copied, or its folder copied; read, nothing moved in, "
          "with its report renamed, moved or copied by cp")
    check_soon_after(top, env)
    print("read-backs: a run by hand refused once another list's conversion was moved in within "
          "its syncs' seconds, its report then touched or edited, saying how long after its "
          "results; so too with its clock seconds off from its files', and read, nothing moved in")
    check_hand_names(top, env)
    print("read-backs: runs by hand with names that are not ASCII read back")
    check_slow_sync(top, env)
    print("read-backs: runs by hand on storage slow to sync read back")
    check_other_kind(top, env)
    print("read-backs: the other algorithm's report named with --report said")
    named_again()
    print("read-backs: a parameter file changed after the run to name other results: the run's "
          "read by its record; after a run by hand said, the run's read, named")


def test_files(top, env):
    check_ids_as_written(top, env)
    print("read-backs: ids as the CSV wrote them, printed and written by --csv, the group handed on "
          "its printed core's rows; ids of several forms said")
    check_conversions_at_once(top, env)
    print("read-backs: a map of another conversion at once refused")
    check_bad_maps(top, env)
    print("read-backs: ids maps not of the data, or not as a conversion writes them, refused")
    check_csv_files(top, env)
    print("read-backs: --csv onto inputs and files no read-back wrote refused")
    check_csv_left(top, env)
    print("read-backs: a --csv temporary file left by a read-back killed outright goes at the "
          "next, saying so; one still written stays")
    check_csv_standard_output(top, env)
    print("read-backs: --csv on standard output with the summary on standard error")
    check_unprinted(top, env)
    print("read-backs, cga_levels.py: standard output closed or full said, status 1")
    check_spread_nothing(top, env)
    print("read-backs: seeds that spread nothing said")


if __name__ == "__main__":
    main(test)
