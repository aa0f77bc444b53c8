"""The record of a run script's run is of what the run was given and wrote: a parameter file edited
while the run runs or as it ends changes nothing, and where the data or its map changed, or a
result file was written again after the run's report, the script says which and ends with 1,
recording nothing but why, and the read-backs refuse the run, saying why. One run script at a
time in a folder's log: a second is refused, naming it, and removes nothing of the run under way;
a log with another name is left to it. A file name that nuvexec would take otherwise than
written (a byte of 128 or more, a reference to a control character) is refused before anything
is removed or run; one with references is taken as nuvexec takes it.

    recipes_records.py README.md NUVEXEC_DIR
"""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (FOLDER_WAITS, SLOW, end_tree, finished, folder_wait,  # noqa: E402
                         main, prepared, processes_of, ran, recipe, run_limited, running,
                         sample_text, started, whole_second_folder, WAIT_LIMIT)

RECORD = "nuvexec run record "
NOT_RECORDED = "the run is not recorded, so the read-backs do not read it"
# An mpiexec that runs the real one, then, as the run ends, the shell command AS_IT_ENDS.
ENDING = '#!/bin/sh\n"$REAL_MPIEXEC" "$@"\nstatus=$?\nsh -c "$AS_IT_ENDS"\nexit $status\n'
BY_HAND = "printf '576\\n' > seeds.txt && $REAL_MPIEXEC -n 2 nuvexec dif.xml calls.bin mine.xml " \
          "> mine.log"
# Changes to a run script's folder while its run runs (a group analysis of every node against
# every node: seconds; data changed then fails the run, which reads it again at each pass), or as
# the run ends: (what, the script, "running" or "ending", the shell command, None for a run
# recorded as it ran, else the line the script says).
CHANGES = [
    ("the parameter file edited while the run runs", "cga_run.sh", "running",
     "sed s/groups/next/ cga.xml > edited.xml && mv edited.xml cga.xml", None),
    ("the parameter file edited as the run ends", "dif_run.sh", "ending",
     "sed -i s/energies.csv/next.csv/ dif.xml", None),
    ("other calls converted as the run ends", "dif_run.sh", "ending",
     "python3 $R/dif_convert.py other.csv",
     "calls.bin.ids changed while the run ran (the calls converted again): " + NOT_RECORDED),
    ("other data put in place, without its map, as the run ends", "dif_run.sh", "ending",
     "cp friends.bin moved.bin && mv moved.bin calls.bin",
     "calls.bin is not the data that calls.bin.ids was written with (converted again, or put in "
     "its place): " + NOT_RECORDED),
    ("a run by hand of other seeds writing the same results as the run ends", "dif_run.sh",
     "ending", BY_HAND, "energies.csv was written again after the run's report (by another "
     "run?): " + NOT_RECORDED),
    ("a run by hand writing the same report and results as the run ends", "dif_run.sh",
     "ending", BY_HAND.replace("mine.xml", "dif_report.xml"), "dif_report.xml was written "
     "again after the run ended (by another run?): " + NOT_RECORDED),
]
READ_BACK = {"dif_run.sh": ("dif_read.py", "dif.log", "energies.csv"),
             "cga_run.sh": ("cga_read.py", "cga.log", "groups")}


def log_of(folder, log):
    with open(os.path.join(folder, log), errors="replace") as f:
        return f.read()


def check_changes(top, env):
    """A run script's run whose folder changes as it runs or ends (CHANGES) is recorded as it ran
    (its results as its parameter file named them at its start), and reads back as the run of
    the unchanged folder; else the script says which file changed or was written again, ends with
    1, records nothing, and the read-back refuses the run."""
    other = "caller,callee,weight\n" + sample_text().split("\n", 2)[2]    # the first call left out
    stub = os.path.join(top, "ending")
    os.mkdir(stub)
    with open(os.path.join(stub, "mpiexec"), "w") as f:
        f.write(ENDING)
    os.chmod(os.path.join(stub, "mpiexec"), 0o755)
    for k, (what, script, when, change, says) in enumerate(CHANGES):
        step, log, results = READ_BACK[script]
        folder = prepared(top, "change%d" % k, env, SLOW if when == "running" else ())
        with open(os.path.join(folder, "other.csv"), "w") as f:
            f.write(other)
        if when == "running":
            p = started(recipe(script), folder, env, log)
            subprocess.check_call(["bash", "-c", change], cwd=folder, env=env)
            out = finished(p, what)
            status = p.returncode
        else:
            status, out = run_limited(recipe(script), folder, dict(
                env, PATH=stub + os.pathsep + env["PATH"], AS_IT_ENDS=change,
                REAL_MPIEXEC=shutil.which("mpiexec", path=env["PATH"])))
        read_status, shown = run_limited(recipe(step), folder, env)
        text = log_of(folder, log)
        if says is None:
            want = run_limited(recipe(step), ran(top, script[:3], env), env)[1] \
                if when == "ending" else shown
            record = text.rstrip("\n").rpartition("\n")[2]
            if (status != 0 or not record.startswith(RECORD) or '"output": "%s"' % results
                    not in record or read_status != 0 or shown != want or "group" not in shown
                    and script == "cga_run.sh"):
                sys.exit("%s: %s does not record the run as it ran (status %d, %d):\n%s\n%s"
                         % (what, script, status, read_status, out[-2000:], shown[-2000:]))
        elif (status != 1 or says not in out.split("\n") or RECORD in text or read_status == 0
              or not re.fullmatch(r"%s: %s did not record the run of .*, as %s: run %s again\n" % (
                  log, script, re.escape(says[:-len(NOT_RECORDED) - 2]), script), shown)):
            sys.exit("%s: %s does not say '%s', recording nothing, or the read-back takes the run "
                     "(status %d, %d):\n%s\n%s" % (what, script, says, status, read_status,
                                                   out[-2000:], shown[-2000:]))
        if "mine.xml" in change:                # the run by hand reads back as its own
            read_status, shown = run_limited(recipe(step, "--report", "mine.xml"), folder, env)
            if read_status != 0 or not shown.startswith("id energy"):
                sys.exit("%s: the run by hand does not read back (status %d):\n%s"
                         % (what, read_status, shown[-2000:]))


# A second run of a recipe while its first runs in the same folder (of every node against every
# node, seconds): (the recipe, its log, the processes of its first run, the read-back of the
# first once complete; None: it is ended).
TWICE = [("cga_run.sh", "cga.log", 2, ("cga_read.py",)),
         ("cga_fixed.sh", "kernel.log", 1, ("cga_read.py", "fixed")),
         ("cga_levels.py", "level0.95.log", 2, None)]


def held_by(log, script):
    """The refusal of a recipe whose log a run of `script` holds, naming its process (a pattern)."""
    return (r"%s: held \(a lock, flock\) by process \d+ \([^\n]*%s[^\n]*\): nothing run; run it "
            r"again once that has let go of it\n" % (re.escape(log), re.escape(script)))


def entries(folder):
    return sorted((e.name, e.inode()) for e in os.scandir(folder))


def check_twice(top, env):
    """A run script (or cga_levels.py) started while another runs in its folder, writing the same
    log, is refused with one line that names the log and the process of the run under way, before
    anything is removed or made; the first completes as if alone, and reads back; its read-back
    while it runs again names that process."""
    for script, log, processes, read_back in TWICE:
        folder = prepared(top, "twice_" + script.split(".")[0], env, SLOW)
        first = started(recipe(script), folder, env, log, processes)
        try:
            before = entries(folder)
            status, out = run_limited(recipe(script), folder, env)
            after = entries(folder)
        finally:
            if not read_back:
                end_tree(first.pid)
        if status != 1 or not re.fullmatch(held_by(log, script), out) or not set(before) <= set(
                after):
            sys.exit("%s while another runs in its folder is not refused, or removed a file of it "
                     "(status %d):\n%s" % (script, status, out[-2000:]))
        out = finished(first, script)
        if not read_back:
            continue
        read_status, shown = run_limited(recipe(*read_back), folder, env)
        if first.returncode != 0 or read_status != 0:
            sys.exit("%s, while a second was refused, does not complete or read back (status %d, "
                     "%d):\n%s\n%s" % (script, first.returncode, read_status, out[-2000:],
                                        shown[-2000:]))
        if script != "cga_run.sh":
            continue
        # its read-back as it runs again, its log emptied: held by the run under way, said as such
        again = started(recipe(script), folder, env, log, processes)
        try:
            read_status, shown = run_limited(recipe(*read_back), folder, env)
        finally:
            end_tree(again.pid)
        if read_status == 0 or not re.fullmatch(
                r"%s is held by process \d+ \([^\n]*%s[^\n]*\): read it back once that has let go "
                r"of it\n" % (log, script.replace(".", r"\.")), shown):
            sys.exit("a read-back while %s runs does not say that its log is held (status %d):"
                     "\n%s" % (script, read_status, shown[-2000:]))


def check_beside(top, env):
    """A run by hand started while a run script's run writes the same results in its folder is
    refused by the program, naming that job, and writes nothing; the script's run completes, is
    recorded and reads back."""
    folder = prepared(top, "beside", env, SLOW)
    first = started(recipe("cga_run.sh"), folder, env, "cga.log")
    limit = time.monotonic() + WAIT_LIMIT               # until the script's run claims its results
    while not any(name.startswith(".groups_1.clusters.csv.nuvexec-job-")
                  for name in os.listdir(folder)):
        if time.monotonic() > limit or first.poll() is not None:
            end_tree(first.pid)
            sys.exit("cga_run.sh's run made no claim on its results:\n%s"
                     % log_of(folder, "cga.log"))
        time.sleep(0.02)
    try:
        status, out = run_limited([env.get("MPIEXEC") or "mpiexec", "-n", "2", "nuvexec", "cga.xml",
                                   "friends.bin", "mine.xml"], folder, env)
    finally:
        said = finished(first, "cga_run.sh")
    read_status, shown = run_limited(recipe("cga_read.py"), folder, env)
    refusal = (r"^Error;\|2302;\|groups_1\.clusters\.csv;\|QELAXControl::execute: the result "
               r"file groups_1\.clusters\.csv is being written by another job at work \(process "
               r"\d+ on host .*, working folder %s, parameter file cga\.xml, report "
               r"cga_report\.xml\); nothing was written;\|ErrorEnd$" % re.escape(
                   os.path.realpath(folder)))
    if (status != 1 or not re.search(refusal, out, re.M)
            or os.path.exists(os.path.join(folder, "mine.xml")) or first.returncode != 0
            or read_status != 0 or RECORD not in log_of(folder, "cga.log")):
        sys.exit("a run by hand beside a run script's run of the same results is not refused, or "
                 "the script's run is not recorded (status %d, %d, %d):\n%s\n%s\n%s"
                 % (status, first.returncode, read_status, out[-2000:], said[-1000:],
                    shown[-1000:]))


# Two runs of a recipe started together in a folder without its log: (the recipe, its log).
TOGETHER = [("dif_run.sh", "dif.log"), ("cga_levels.py", "level0.95.log")]


def check_together(top, env):
    """Of two runs of a recipe started together in a folder where its log is not yet, one runs and
    completes, the other is refused, naming the log (after saying that it waits for the folder,
    where the first held it as it started), without a word of the first's run."""
    for script, log in TOGETHER:
        folder = prepared(top, "together_" + script.split(".")[0], env)
        both = [subprocess.Popen(recipe(script), cwd=folder, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, start_new_session=True)
                for _ in range(2)]
        out = [finished(p, script) for p in both]
        said = re.escape(FOLDER_WAITS.format(script=script, s=folder_wait()))
        if sorted((p.returncode, bool(re.fullmatch("(%s)?%s" % (said, held_by(log, script)), text)))
                  for p, text in zip(both, out)) != [(0, False), (1, True)]:
            sys.exit("%s started twice together does not run once and refuse once (status %s):\n"
                     "%s" % (script, [p.returncode for p in both], "\n".join(out)[-3000:]))


# Another program holding a recipe's log (flock): (the recipe, its log).
HELD = [("dif_run.sh", "dif.log"), ("cga_levels.py", "level0.95.log")]


def check_held_by_another(top, env):
    """A log that another program holds (a lock, flock) is said as held by that program, naming it,
    and nothing runs."""
    for script, log in HELD:
        folder = prepared(top, "held_" + script.split(".")[0], env)
        path = os.path.join(folder, log)
        open(path, "w").close()
        # held until the test lets go of it: cat reads the test's pipe
        holder = subprocess.Popen(["flock", log, "cat"], cwd=folder, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, start_new_session=True)
        try:
            limit = time.monotonic() + WAIT_LIMIT
            while time.monotonic() < limit:           # until it holds the lock
                with open(path) as f:
                    try:
                        fcntl.flock(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
                    except BlockingIOError:
                        break
                time.sleep(0.02)
            else:
                sys.exit("flock did not take %s within %d s" % (log, WAIT_LIMIT))
            status, out = run_limited(recipe(script), folder, env)
        finally:
            os.killpg(holder.pid, signal.SIGKILL)           # flock and the cat it runs
            holder.wait()
            holder.stdin.close()
        said = ("%s: held (a lock, flock) by process %d (flock %s cat): nothing run; run it "
                "again once that has let go of it\n" % (log, holder.pid, log))
        if status != 1 or out != said or os.path.getsize(path):
            sys.exit("%s with its log held by another program does not say so (status %d):\n%s"
                     % (script, status, out[-2000:]))


def check_log_kept(top, env):
    """A log with another name of the user's (a hard link, to keep it) stays as it was when the run
    script makes its log anew, with the permissions of a plain create; the run reads back."""
    folder = prepared(top, "log_kept", env)
    run_limited(recipe("dif_run.sh"), folder, env)
    os.link(os.path.join(folder, "dif.log"), os.path.join(folder, "kept.log"))
    kept = log_of(folder, "kept.log")
    status, out = run_limited(recipe("dif_run.sh"), folder, env)
    read_status, _ = run_limited(recipe("dif_read.py"), folder, env)
    mask = os.umask(0)
    os.umask(mask)
    if (status != 0 or read_status != 0 or log_of(folder, "kept.log") != kept
            or os.path.samefile(os.path.join(folder, "kept.log"), os.path.join(folder, "dif.log"))
            or os.stat(os.path.join(folder, "dif.log")).st_mode & 0o777 != 0o666 & ~mask):
        sys.exit("dif_run.sh does not leave a log's other name as it was, or makes its log with "
                 "other permissions than a plain create (status %d, %d):\n%s"
                 % (status, read_status, out[-2000:]))


# The run scripts on a file system of whole-second file times, on one process, each started so
# that its mpiexec starts just after a whole second (as its last run's did, after its start), its
# go and, often, its files within that second: (the recipe, its read-back).
WHOLE_SECONDS = [("dif_run.sh", ("dif_read.py",))] * 4 + [("cga_run.sh", ("cga_read.py",))] * 4


def mpiexec_started(p, what):
    """Once p (a run script) has started mpiexec; else p is ended and the test stops."""
    limit = time.monotonic() + WAIT_LIMIT
    while not any(name.startswith("mpiexec") for _, name in running(processes_of(p.pid))):
        if p.poll() is not None or time.monotonic() > limit:
            end_tree(p.pid)
            sys.exit("%s ended, or started no mpiexec:\n%s" % (what, p.communicate()[0]))
        time.sleep(0.001)


def check_whole_seconds(top, env):
    """A run script's run on a real file system of whole-second file times (ext4 with 128-byte
    inodes, loop-mounted), whose go comes just after a whole second, is recorded and reads back:
    its start is taken on that file system's clock, as its files' times are, never on a finer one
    that a file written later in the same second can be older than."""
    with whole_second_folder(top) as (place, why):
        if why:
            print("skipped: runs on a file system of whole-second file times: " + why)
            return
        folder, took = prepared(top, "whole_seconds", env, place=place), 0.0
        for script, read_back in WHOLE_SECONDS:
            time.sleep((0.05 - took - time.time()) % 1)
            since = time.monotonic()
            p = subprocess.Popen(recipe(script, "1"), cwd=folder, env=env, text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 start_new_session=True)
            mpiexec_started(p, script)
            took = time.monotonic() - since
            out = finished(p, script)
            read_status, shown = run_limited(recipe(*read_back), folder, env)
            if (p.returncode != 0 or out != "exit status 0\nno warning, no error\n"
                    or read_status != 0):
                sys.exit("%s on a file system of whole-second file times, its go just after a "
                         "whole second, is not recorded (status %d, %d):\n%s\n%s"
                         % (script, p.returncode, read_status, out[-2000:], shown[-2000:]))


# File names of the parameter file that nuvexec would take otherwise than written, UTF-8 in the
# file: (the recipe, its parameter file, the change, the line it says).
NAMES = [
    ("dif_run.sh", "dif.xml", ("energies.csv", "énergies.csv"), "dif.xml line 4: OutputFileName "
     "énergies.csv: nuvexec reads each byte below 32 or of 128 or more as a blank, so it would "
     "take it as \"nergies.csv\": name the file in ASCII: nothing run"),
    ("dif_run.sh", "dif.xml", ("seeds.txt", "saat_ß.txt"), "dif.xml line 3: Seed saat_ß.txt: "
     "nuvexec reads each byte below 32 or of 128 or more as a blank, so it would take it as "
     "\"saat_  .txt\": name the file in ASCII: nothing run"),
    ("cga_run.sh", "cga.xml", (">groups<", ">gruppen_ä<"), "cga.xml line 11: OutputFileName "
     "gruppen_ä: nuvexec reads each byte below 32 or of 128 or more as a blank, so it would take "
     "it as \"gruppen_\": name the file in ASCII: nothing run"),
    ("cga_levels.py", "cga.xml", ("</KernelParams>", "  <OutputFileName>kanten_é.csv"
                                  "</OutputFileName>\n  </KernelParams>"),
     "cga.xml line 10: OutputFileName kanten_é.csv: nuvexec reads each byte below 32 or of 128 or "
     "more as a blank, so it would take it as \"kanten_  .csv\": name the file in ASCII: nothing "
     "run"),
    ("dif_run.sh", "dif.xml", ("energies.csv", "energies&#09;1.csv"), "dif.xml line 4: "
     "OutputFileName energies&#09;1.csv: nuvexec would take it as 'energies\\t1.csv', with a "
     "control character: name the file in ASCII: nothing run"),
    # None: taken as nuvexec takes it (references replaced, blanks and tabs at its ends dropped),
    # or not the run's (cga_fixed.sh names its results itself)
    ("dif_run.sh", "dif.xml", ("energies.csv", "&#32;energies&#46;csv&#x09;"), None),
    ("cga_fixed.sh", "cga.xml", (">groups<", ">gr&#09;oups<"), None),
]


def check_names(top, env):
    """A file name of the parameter file with a byte of 128 or more, which nuvexec reads as a
    blank, or a reference to a control character, stops a run recipe before anything is removed
    or run, saying what nuvexec would make of it; a run earlier in the folder stays as it was. A
    name with references is taken as nuvexec takes it: the run is recorded and reads back."""
    for k, (script, params, (old, new), says) in enumerate(NAMES):
        folder = prepared(top, "names%d" % k, env)
        run_limited(recipe(script.replace("cga_levels.py", "cga_run.sh")), folder, env)
        with open(os.path.join(folder, params), encoding="utf-8") as f:
            text = f.read()
        with open(os.path.join(folder, params), "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
        before = sorted((e.name, e.inode(), e.stat().st_mtime_ns) for e in os.scandir(folder))
        status, out = run_limited(recipe(script), folder, env)
        after = sorted((e.name, e.inode(), e.stat().st_mtime_ns) for e in os.scandir(folder))
        if says is None:
            read_back = (("cga_read.py", "fixed") if script == "cga_fixed.sh"
                         else READ_BACK[script][:1])
            read_status, shown = run_limited(recipe(*read_back), folder, env)
            if status != 0 or read_status != 0:
                sys.exit("%s with %s does not run as nuvexec names the file, or does not read "
                         "back (status %d, %d):\n%s\n%s" % (script, new, status, read_status,
                                                           out[-2000:], shown[-2000:]))
            continue
        if status == 0 or out != says + "\n" or after != before:
            sys.exit("%s with %s does not refuse it before anything runs (status %d):\n%s"
                     % (script, new, status, out[-2000:]))


def test(top, env, readme):
    check_changes(top, env)
    print("run scripts: a run recorded as it ran where its parameter file was edited as it ran or "
          "ended; data converted again or put in place, or results written again, said, no record")
    check_twice(top, env)
    print("run recipes: a second in a folder while the first runs refused, removing nothing")
    check_beside(top, env)
    print("run scripts: a run by hand beside a run script's run of the same results refused by "
          "the program")
    check_together(top, env)
    print("run recipes: of two started together in a folder without their log, one runs")
    check_held_by_another(top, env)
    print("run recipes: a log held by another program said as such, nothing run")
    check_log_kept(top, env)
    print("run scripts: a log's other name left as it was")
    check_names(top, env)
    print("run recipes: file names that nuvexec would take otherwise refused before anything runs")
    check_whole_seconds(top, env)
    print("run scripts: runs on a file system of whole-second file times recorded")


if __name__ == "__main__":
    main(test)
