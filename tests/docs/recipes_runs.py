"""The run recipes: keys of the parameter file that the run did not read, and
numbers written with a comma, are named before the run's own messages, in time
linear in the file; a run is done only with its last line from every process;
nuvexec or mpiexec missing from PATH is said before anything runs; a run
script started through a link completes; a log never replaces a file given,
and one that cannot be made anew stops a run script before anything runs; the
levels recipe passes a stop on to its run; SIGQUIT at a run script's start ends
it, and one as it prints its last lines changes nothing; a run script in the
background of a terminal ends by itself; a number of processes that is none
is refused, and --help answered, before anything is removed or run, and so is
an interpreter or a tool that the recipes cannot use (a Python older than 3.9,
a setpriv without --pdeathsig, an env without --block-signal), in one line; a
closed terminal, a full device or a reader gone as a run script's output
leaves its status the run's; a log that another program replaced as the run
ran is said, the run not recorded, and its lines are not the run's; a run
script runs as a renamed copy in the kit's folder, under sh and by its own
first line, and a copy alone says where it expects the kit; a stop as its
shell checks env ends it, nothing run; sourced, it returns to the shell as it
was; a Ctrl-Z stops it with its
job, and fg continues both; with /tmp and /var/tmp full, its job's standard
error is shown as it comes, its last line ended, said, the run's status its
own; a stop as that is shown, or before, ends the script at once whatever its
reader does, what it did not show said.

    recipes_runs.py README.md NUVEXEC_DIR
"""
import ast
import contextlib
import errno
import fcntl
import glob
import itertools
import os
import re
import resource
import select
import shlex
import shutil
import stat
import signal
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (RECIPES, SLOW, converted, end_tree, ended, finished,  # noqa: E402
                         left_running, main, prepared, processes_of, recipe, recipe_xml,
                         run_limited, run_mounted, run_ok, running, started, state, WAIT_LIMIT)
from recipes_starts import SLOW_DIF, hold_refused, holder_started  # noqa: E402

SUCCESS = "Log;|0;|nuvexec Terminated Successfully;|LogEnd"


def after_status(out):
    """The lines that a run script printed from its status line on."""
    at = re.search(r"^exit status \d+$", out, re.M)
    return out[at.start():].split("\n")[:-1] if at else []


# A misspelt key, one in another case, a number with a comma (with the value
# as written) and a key the kernel needs misspelt: (script, edits, status,
# the lines after the status and what did not complete, the start of the
# run's first error line; None for none).
KEYS = [
    ("dif_run.sh", [("<SpreadCoefficient>", "<SpreadCoeficient>"),
                    ("</SpreadCoefficient>", "</SpreadCoeficient>")], 0,
     ["dif.xml line 5: SpreadCoeficient is no key of DIF, so the run did not read it (did you "
      "mean SpreadCoefficient?)"], None),
    ("cga_run.sh", [("MaxClusterSize>", "MaxClustersize>"),
                    ("NormalizingFactor>", "NormalisingFactor>")], 0,
     ["cga.xml line 9: NormalisingFactor is no key of KernelParams, so the run did not read it "
      "(did you mean NormalizingFactor?)",
      "cga.xml line 14: MaxClustersize is no key of CGA, so the run did not read it (did you mean "
      "MaxClusterSize?)"], None),
    ("dif_run.sh", [("Seed>", "seed>"), (">0.5<", ">0,8<"), (">0.0001<", ">0,0001<")], 99,
     ["dif.xml line 3: seed is no key of DIF, so the run did not read it (did you mean Seed?)",
      "dif.xml line 5: SpreadCoefficient 0,8 has a decimal comma; write 0.8",
      "dif.xml line 6: EndConditionValue 0,0001 has a decimal comma; write 0.0001"],
     "Error;|2202;"),
    ("cga_run.sh", [("SparsityLevel>", "Sparsitylevel>")], 99,
     ["cga.xml line 8: Sparsitylevel is no key of KernelParams, so the run did not read it (did "
      "you mean SparsityLevel?)"], "Error;|2203;"),
    ("cga_run.sh", [(">10000<", ">10,000<"), (">60<", ">1,000<")], 99,
     ["cga.xml line 9: NormalizingFactor 10,000 has a comma; write 10.000 for a decimal, 10000 "
      "for a whole number",
      "cga.xml line 14: MaxClusterSize 1,000 has a thousands separator; write 1000"],
     "Error;|2204;"),
]


def check_keys(top, env):
    """The keys of KEYS are named, before the run's own errors (their likely
    cause first), and the script does not say that there is no warning
    and no error; the run's status stays."""
    for k, (script, edits, status, lines, error) in enumerate(KEYS):
        folder = prepared(top, "keys%d" % k, env, edits)
        log = script.replace("_run.sh", ".log")
        got, out = run_limited(recipe(script), folder, env)
        said = after_status(out)
        if status:
            incomplete = said[1:2] and said[1].startswith("the run did not complete (")
            said = said[2:] if incomplete and said[1].endswith(": read " + log) else []
        else:
            said = said[1:] if said[:1] == ["exit status 0"] else []
        rest = said[len(lines):]
        if (got != status or said[:len(lines)] != lines or "Traceback" in out
                or (rest[:1] if not error else not rest or not rest[0].startswith(error))
                or "no warning, no error" in out):
            sys.exit("%s: %s does not name the keys of %s (status %d):\n%s"
                     % (script, edits, folder, got, out[-2000:]))


def processor_seconds(cmd, folder, env):
    """run_limited(cmd, folder, env), and the processor time that its processes took: a measure
    of its work that a busy machine leaves as it is, where it stretches the time it takes."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    status, out = run_limited(cmd, folder, env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return status, out, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def check_large_file(top, env):
    """A parameter file of 3.4 MB (70,000 elements in one that is no key,
    200 nested in it, then a misspelt key) is read in time linear in its size:
    the run script names both keys, at their lines, in at most 60 s of processor time more than
    a run on the recipes' own dif.xml takes (the sanitizer's build takes about 22 s more; a check
    quadratic in the file took 120 s more in the plain build)."""
    items = "".join('    <Item%d kind="note">text %d</Item%d>\n' % (i, i, i) for i in range(70000))
    nested = ("".join("<Level%d>\n" % i for i in range(200))
              + "".join("</Level%d>\n" % i for i in reversed(range(200))))
    xml = recipe_xml("dif.xml").replace(
        "</NUVInput>", "  <Notes>\n" + items + nested + "  </Notes>\n"
        "  <SpreadCoeficient>0.3</SpreadCoeficient>\n</NUVInput>")
    last = xml[:xml.index("<SpreadCoeficient>")].count("\n") + 1
    folder = prepared(top, "large", env, xml={"large.xml": xml})
    status, out, usual = processor_seconds(recipe("dif_run.sh", "2"), folder, env)
    if status != 0:
        sys.exit("dif_run.sh on dif.xml fails (status %d):\n%s" % (status, out[-2000:]))
    status, out, took = processor_seconds(recipe("dif_run.sh", "2", "large.xml"), folder, env)
    if status != 0 or after_status(out) != [
            "exit status 0",
            "large.xml line 8: Notes is no key of DIF, so the run did not read it",
            "large.xml line %d: SpreadCoeficient is no key of DIF, so the run did not read it (did "
            "you mean SpreadCoefficient?)" % last] or took > usual + 60:
        sys.exit("dif_run.sh on a parameter file of %d bytes took %.1f s of processor time (%.1f s "
                 "on dif.xml) or does not name its keys:\n%s" % (len(xml), took, usual,
                                                                 out[-2000:]))
    return len(xml), took - usual


def stand_in(folder, env, name, text):
    """`env` with a program of the folder's own first on PATH in place of `name`: the script
    `text`, in which {real} is the program's path (quoted)."""
    given = os.path.join(folder, "stand-in")
    os.makedirs(given, exist_ok=True)
    with open(os.path.join(given, name), "w") as f:
        f.write(text.replace("{real}", shlex.quote(shutil.which(name, path=env["PATH"]))))
    os.chmod(os.path.join(given, name), 0o755)
    return dict(env, PATH=given + os.pathsep + env["PATH"])


# Launchers that end with 0 without a complete run: (what, the mpiexec).
FAKE_MPIEXEC = [
    ("exits 0 and prints nothing", "#!/bin/sh\nexit 0\n"),
    ("prints the last line once", "#!/bin/sh\necho '%s'\n" % SUCCESS),
    # which ends as the program that runs the scripts' own step: mpiexec ran all the same
    ("is a Python program that prints nothing", "#!/usr/bin/env python3\n"),
]
# The run recipes: (command, what each says under each fake mpiexec in turn: the log named where
# the run did not complete, else the file that is not there, so that the run is not recorded).
DID_NOT_COMPLETE = (r"^(level 0\.95: )?the run did not complete \(mpiexec's status 0; \d of \d "
                    r"processes printed \"nuvexec Terminated Successfully\"\): read {}$")
# (where it wrote nothing, its log is as it was: none)
WROTE_NOTHING = (r"^(level 0\.95: )?the run did not complete \(mpiexec's status 0; it wrote "
                 r"nothing\): {} is as it was$")
NOT_THERE = r"^{}: not there as the run ended: the run is not recorded, so the read-backs do not read it$"
RUN_RECIPES = [
    (recipe("dif_run.sh"), (WROTE_NOTHING.format("dif.log"), DID_NOT_COMPLETE.format("dif.log"),
                            WROTE_NOTHING.format("dif.log"))),
    (recipe("cga_run.sh"), (WROTE_NOTHING.format("cga.log"), DID_NOT_COMPLETE.format("cga.log"),
                            WROTE_NOTHING.format("cga.log"))),
    # the kernel's run is on one process: done by its line, it wrote no report
    (recipe("cga_fixed.sh"), (WROTE_NOTHING.format("kernel.log"),
                              NOT_THERE.format("kernel_report.xml"),
                              WROTE_NOTHING.format("kernel.log"))),
    (recipe("cga_levels.py"), (WROTE_NOTHING.format(r"level0\.95\.log"),
                               DID_NOT_COMPLETE.format(r"level0\.95\.log"),
                               WROTE_NOTHING.format(r"level0\.95\.log"))),
]


def check_incomplete(top, env):
    """Under an mpiexec that ends with 0 while not every process printed
    `nuvexec Terminated Successfully` (or, where it printed it, wrote no report),
    every run recipe says that the run did not complete and which log to read
    (or that the report is not there, so the run is not recorded; or, where it
    wrote nothing, that its log is as it was: no empty log is left), prints no
    status 0 and no 'no warning, no error', and ends with 1; for cga_fixed.sh
    and cga_levels.py, no step after it."""
    for k, (what, fake) in enumerate(FAKE_MPIEXEC):
        folder = prepared(top, "incomplete%d" % k, env)
        faked = stand_in(folder, env, "mpiexec", fake)
        for cmd, says in RUN_RECIPES:
            status, out = run_limited(cmd, folder, faked)
            if (status != 1 or not re.search(says[k], out, re.M) or "exit status 0" in out
                    or "no warning, no error" in out or "Traceback" in out
                    or {"level0.96.log", "fixed.log"} & set(os.listdir(folder))
                    or k != 1 and [name for name in os.listdir(folder) if name.endswith(".log")
                                   and not os.path.getsize(os.path.join(folder, name))]):
                sys.exit("an mpiexec that %s: %s does not tell a run that did not complete "
                         "(status %d):\n%s" % (what, os.path.basename(cmd[1]), status, out[-2000:]))



# A run script, its (first) run's log, and what it says after "its results are complete but not
# recorded" where that run ended so: cga_fixed.sh's second run did not run.
COMPLETE_NOT_ZERO = [
    ("dif_run.sh", "dif.log", ": run dif_run.sh again to have them read back"),
    ("cga_fixed.sh", "kernel.log", ", and the second run (cga_fixed.xml) did not run: run "
     "cga_fixed.sh again"),
]


def check_complete_not_zero(top, env):
    """Under an mpiexec that ends with 1 once the whole run has completed, dif_run.sh says that
    its results are complete but not recorded, ends with 1, and its log's last line says so;
    cga_fixed.sh says so of its first run, and that its second did not run."""
    folder = prepared(top, "complete_not_zero", env)
    faked = stand_in(folder, env, "mpiexec", '#!/bin/sh\n{real} "$@"\nexit 1\n')
    ended = "mpiexec ended with status 1 as the run completed"
    for script, log, then in COMPLETE_NOT_ZERO:
        status, out = run_limited(recipe(script), folder, faked)
        last = open(os.path.join(folder, log)).read().split("\n")[-2]
        if (status != 1 or "%s: its results are complete but not recorded%s\n" % (ended, then)
                not in out or last != "nuvexec run not recorded: " + ended
                or os.path.exists(os.path.join(folder, "fixed.log"))):
            sys.exit("%s under an mpiexec that ends with 1 after a complete run does not say so "
                     "(status %d, the log's last line %r):\n%s" % (script, status, last,
                                                                  out[-2000:]))


# How a program starts a run recipe: (what, the bash command run with the recipe's command as its
# arguments, the recipes started so).
STARTED_SO = [
    ("with SIGCHLD blocked", 'exec env --block-signal=CHLD "$@"', ("dif_run.sh", "cga_levels.py")),
    ("with its standard streams closed", 'exec "$@" <&- >&- 2>&-', ("dif_run.sh",)),
]


def check_started_so(top, env):
    """A run recipe started by a program that blocks SIGCHLD (env --block-signal), or with its
    standard streams closed, still sees its run end and completes, recorded."""
    folder = prepared(top, "started_so", env)
    for what, started_so, names in STARTED_SO:
        for name in names:
            status, out = run_limited(["bash", "-c", started_so, "bash"] + recipe(name), folder,
                                      env)
            log = "level0.995.log" if name == "cga_levels.py" else "dif.log"     # its last
            last = open(os.path.join(folder, log), "rb").read().split(b"\n")[-2]
            if status != 0 or "Traceback" in out or not last.startswith(b"nuvexec run record"):
                sys.exit("%s started %s does not complete, recorded (status %d, its log's last "
                         "line %r):\n%s" % (name, what, status, last, out[-2000:]))


def check_level_failed_unprinted(top, env):
    """cga_levels.py whose level's run fails, with its standard output a full device or a pipe
    whose reader is gone, still says on standard error which level's run failed and which log
    to read, and ends with the run's status."""
    folder = prepared(top, "level_failed", env, [("SparsityLevel>", "Sparsitylevel>")])
    levels = " ".join(map(shlex.quote, recipe("cga_levels.py")))
    for given in ("%s > /dev/full", "%s | true; exit ${PIPESTATUS[0]}"):
        status, out = run_limited(["bash", "-c", given % levels], folder, env)
        if (status != 99 or "Traceback" in out
                or not re.search(r"^level 0\.95: the run .*: read level0\.95\.log$", out, re.M)):
            sys.exit("cga_levels.py as '%s', its level's run failing, does not say so (status "
                     "%d):\n%s" % (given % "cga_levels.py", status, out[-2000:]))


# Runs killed from outside: (what, the process's name, the signal).
KILLS = [
    ("SIGKILL to a nuvexec process", "nuvexec", signal.SIGKILL),
    ("SIGQUIT to mpiexec", "mpiexec", signal.SIGQUIT),
]


def check_killed(top, env):
    """A real run killed from outside while under way (KILLS) is said by
    cga_run.sh as not complete, naming its log, with a status other than 0
    and no 'no warning, no error'."""
    for k, (what, name, signum) in enumerate(KILLS):
        folder = prepared(top, "killed%d" % k, env, SLOW)
        p = started(recipe("cga_run.sh"), folder, env, "cga.log")
        target = [pid for pid, comm in running(processes_of(p.pid)) if comm.startswith(name)]
        if not target:
            end_tree(p.pid)
            sys.exit("cga_run.sh: no %s process of the run found" % name)
        os.kill(target[0], signum)
        out = finished(p, "cga_run.sh after %s" % what)
        told = re.search(r"^the run did not complete \(.*\): read cga\.log$", out, re.M)
        if (p.returncode == 0 or not told or left_running(folder)
                or "no warning, no error" in out or "exit status 0" in out):
            sys.exit("cga_run.sh after %s does not tell a run that did not complete (status %d):"
                     "\n%s" % (what, p.returncode, out[-2000:]))


# How cga_levels.py is stopped: (what, the signal, whether as Ctrl-C on its terminal).
STOPS = [
    ("SIGTERM sent to it", signal.SIGTERM, False),
    ("SIGINT sent to it", signal.SIGINT, False),
    ("Ctrl-C on its terminal", signal.SIGINT, True),       # it reaches mpiexec once
]


def check_levels_stopped(top, env):
    """cga_levels.py stopped (STOPS) while a level's run is under way passes
    the signal on: the run ends as the signal ends it (its log ends with
    nuvexec's `ended by` line from each process), no process of it is left,
    and the recipe says so and ends as the signal does."""
    for k, (what, signum, on_terminal) in enumerate(STOPS):
        name = signal.Signals(signum).name
        folder = prepared(top, "levels_stopped%d" % k, env, SLOW)
        ours, theirs = os.openpty() if on_terminal else (None, None)
        p = started(recipe("cga_levels.py"), folder, env, "level0.95.log", terminal=theirs)
        if on_terminal:
            os.close(theirs)
            os.write(ours, b"\x03")
        else:
            os.kill(p.pid, signum)
        out = finished(p, "cga_levels.py after %s" % what, ours)
        if ours is not None:
            os.close(ours)
        log = open(os.path.join(folder, "level0.95.log")).read().split("\n")[:-1]
        ended = "nuvexec: ended by %s (status %d); the run did not complete" % (name, 128 + signum)
        if (p.returncode != -signum or out != "cga_levels.py: stopped by %s; the levels were not "
                "all run\n" % name or log[-2:] != [ended, ended] or SUCCESS in log
                or os.path.exists(os.path.join(folder, "level0.96.log")) or left_running(folder)):
            sys.exit("cga_levels.py after %s does not pass it on to its run (status %d, left "
                     "%s):\n%s\nlog ends:\n%s" % (what, p.returncode, left_running(folder), out,
                                                  "\n".join(log[-5:])))



def check_stopped_on_stopping_terminal(top, env):
    """A Ctrl-C on a terminal that stops its background writers (stty tostop) as cga_run.sh's run
    is under way ends the run, said: mpiexec's own lines of the stop, written from a process group
    that is not the terminal's foreground, do not stop it for good."""
    try:
        ours, theirs = os.openpty()
    except OSError as error:
        print("skipped: a Ctrl-C on a terminal with tostop: no pseudo-terminal (%s)"
              % error.strerror)
        return
    modes = termios.tcgetattr(theirs)
    modes[3] |= termios.TOSTOP
    termios.tcsetattr(theirs, termios.TCSANOW, modes)
    folder = prepared(top, "tostop", env, SLOW)
    p = started(recipe("cga_run.sh"), folder, env, "cga.log", terminal=theirs)
    os.close(theirs)
    os.write(ours, b"\x03")
    out = finished(p, "cga_run.sh after a Ctrl-C on a terminal with tostop", ours)
    os.close(ours)
    if (p.returncode != 130 or "stopped by SIGINT: the run is not recorded (mpiexec's status 130): "
            "read cga.log\n" not in out or left_running(folder)):
        sys.exit("cga_run.sh after a Ctrl-C on a terminal with tostop does not end its run, saying "
                 "so (status %d):\n%s" % (p.returncode, out[-2000:]))


def check_ctrl_z(top, env):
    """A Ctrl-Z as cga_run.sh's run is under way, in an interactive shell on a terminal, stops
    the script and its job with it (every process of the job stopped, none running on), and `fg`
    continues both: the run completes and is recorded. Killed outright while so stopped
    (SIGKILL to the script alone), the script takes its stopped job with it."""
    job = ("python3", "setpriv", "mpiexec", "hydra_pmi_proxy", "nuvexec")
    for then in ("fg", "killed"):
        try:
            ours, theirs = os.openpty()
        except OSError as error:
            print("skipped: a Ctrl-Z on a terminal: no pseudo-terminal (%s)" % error.strerror)
            return
        folder = prepared(top, "ctrl_z_" + then, env, SLOW)
        p = started(["bash", "--norc", "--noprofile", "-i", "-c", "bash %s; read -r _; fg; echo "
                     "\"ended: $?\"" % shlex.quote(recipe("cga_run.sh")[1])], folder, env,
                    "cga.log", terminal=theirs)
        os.close(theirs)
        os.write(ours, b"\x1a")
        limit = time.monotonic() + WAIT_LIMIT
        while True:
            ran = [(pid, name, state(pid)) for pid, name in running(processes_of(p.pid))
                   if pid != p.pid and name.startswith(job)]
            if ran and all(now in ("T", None) for _, _, now in ran):
                break
            if p.poll() is not None or time.monotonic() > limit:
                end_tree(p.pid)
                sys.exit("a Ctrl-Z does not stop cga_run.sh with its job: %s" % ran)
            time.sleep(0.01)
        if then == "killed":
            step = [pid for pid, name, _ in ran if name == "python3"]
            os.kill(step[0], signal.SIGKILL)
            left = left_running(folder)
        os.write(ours, b"go\n")
        out = finished(p, "cga_run.sh after a Ctrl-Z, then %s" % then, ours)
        os.close(ours)
        if then == "killed":
            if left:
                sys.exit("cga_run.sh killed outright as a Ctrl-Z held it leaves its job: %s" % left)
            continue
        with open(os.path.join(folder, "cga.log"), errors="replace") as f:
            last = f.read().rstrip("\n").rpartition("\n")[2]
        if ("exit status 0\nno warning, no error\n" not in out or "ended: 0" not in out
                or not last.startswith("nuvexec run record") or left_running(folder)):
            sys.exit("cga_run.sh stopped with a Ctrl-Z and continued with fg does not complete "
                     "its run, recorded:\n%s" % out[-2000:])


def check_programs(top, env):
    """nuvexec, or mpiexec, not on PATH: every run recipe says so, with what
    to do, runs nothing and ends with a status other than 0."""
    folder = prepared(top, "programs", env)
    tools = os.path.join(folder, "tools")                     # a PATH without mpiexec
    os.mkdir(tools)
    for tool in ("bash", "python3"):
        os.symlink(shutil.which(tool, path=env["PATH"]), os.path.join(tools, tool))
    bindir = os.path.dirname(shutil.which("nuvexec", path=env["PATH"]))
    paths = [("nuvexec is not on PATH: export PATH=", os.pathsep.join(
                 d for d in env["PATH"].split(os.pathsep) if d and d != bindir)),
             ("mpiexec is not on PATH: install MPICH", tools + os.pathsep + bindir)]
    before = sorted(os.listdir(folder))
    for says, path in paths:
        for cmd, _ in RUN_RECIPES:
            status, out = run_limited(cmd, folder, dict(env, PATH=path))
            if (status == 0 or not out.startswith(says) or len(out.split("\n")) != 2
                    or sorted(os.listdir(folder)) != before):
                sys.exit("%s with PATH=%s does not say '%s' before anything runs (status %d):\n%s"
                         % (os.path.basename(cmd[1]), path, says, status, out[-2000:]))


def check_linked(top, env):
    """A run script started through a link in a folder of the user's (a bin folder of links),
    by the link's path or by its name alone, bash finding it on PATH, finds its helpers beside
    the script that the link names, and completes."""
    folder = prepared(top, "linked", env)
    links = os.path.join(folder, "bin")
    os.mkdir(links)
    on_path = dict(env, PATH=links + os.pathsep + env.get("PATH", os.defpath))
    for cmd, _ in RUN_RECIPES:
        if cmd[1].endswith(".sh"):
            script = os.path.basename(cmd[1])
            link = os.path.join(links, script)
            os.symlink(cmd[1], link)
            for given, given_env in ((link, env), (script, on_path)):
                status, out = run_limited(cmd[:1] + [given] + cmd[2:], folder, given_env)
                if (status != 0 or not ended(out) or set(ended(out)) != {"0"}
                        or "Traceback" in out):
                    sys.exit("%s started as %s does not complete (status %d):\n%s"
                             % (script, given, status, out[-2000:]))


# Files a recipe makes anew named as an input: (the command, the file given,
# what it says).
GIVEN = [
    (recipe("dif_run.sh", "2", "dif.log"), "dif.log",
     "dif.log is both the parameter file given and the run's log: nothing run"),
    (recipe("dif_run.sh", "2", "dif.xml", "./dif.log"), "dif.log",
     "dif.log is both the data file given and the run's log: nothing run"),
    (recipe("cga_run.sh", "2", "cga.log"), "cga.log",
     "cga.log is both the parameter file given and the run's log: nothing run"),
    (recipe("cga_fixed.sh", "4", "cga.xml", "kernel.log"), "kernel.log",
     "kernel.log is both the data file given and a file that cga_fixed.sh makes anew: nothing run"),
    (recipe("cga_levels.py", "2", "level.xml"), "level.xml",
     "level.xml: the input of this step (the parameter file given) cannot be its output (the "
     "parameter file of a level): nothing was removed"),
    (recipe("cga_levels.py", "2", "cga.xml", "./level0.95.log"), "level0.95.log",
     "level0.95.log: the same file as ./level0.95.log, the input of this step (the data file "
     "given); it cannot be its output (a level's log): nothing was removed"),
]


def check_given(top, env):
    """A log (or another file a run recipe makes anew) named as the
    parameter file or the data file given is refused: nothing is run, and the
    file stays as it was."""
    for k, (cmd, given, says) in enumerate(GIVEN):
        folder = prepared(top, "given%d" % k, env)
        shutil.copy(os.path.join(folder, "cga.xml"), os.path.join(folder, given))
        before = sorted(os.listdir(folder))
        status, out = run_limited(cmd, folder, env)
        if (status == 0 or out != says + "\n" or sorted(os.listdir(folder)) != before
                or open(os.path.join(folder, given)).read() != recipe_xml("cga.xml")):
            sys.exit("%s does not refuse a file given that it would make anew (status %d):\n%s"
                     % (" ".join(cmd[1:]), status, out[-2000:]))


# A file of the user's at the name of one that a run recipe makes anew (beside the logs of
# LOGS_NOT_MADE): the recipe, the name, what is there (a link to the user's file, the file, a
# named pipe or a folder), what the recipe says.
NOT_OURS = [
    (recipe("cga_levels.py"), "level0.99.log", "link", "level0.99.log: a link, left as it is"),
    (recipe("cga_fixed.sh"), "kernel_report.xml", "link",
     "kernel_report.xml: a link, left as it is"),
    (recipe("cga_fixed.sh"), "cga_kernel.xml", "link", "cga_kernel.xml: a link, left as it is"),
    (recipe("cga_levels.py"), "level.xml", "file",
     "level.xml: not a level's parameter file as cga_levels.py writes it"),
    (recipe("cga_levels.py"), "level0.97.log", "fifo",
     "level0.97.log: not a regular file, left as it is"),
    (recipe("cga_levels.py"), "level0.95.log", "folder", "level0.95.log: a folder, left as it is"),
]


def check_not_ours(top, env):
    """A file of the user's, a link (which may name a file that is no such
    file), a named pipe or a folder at the name of a file that a run recipe
    makes anew stops the recipe before anything is removed or run, naming
    it: each stays."""
    for k, (cmd, name, there, says) in enumerate(NOT_OURS):
        folder = prepared(top, "not_ours%d" % k, env)
        path = os.path.join(folder, name)
        if there in ("link", "file"):
            with open(os.path.join(folder, "mine.txt") if there == "link" else path, "w") as f:
                f.write("kept\n")
        if there == "link":
            os.symlink("mine.txt", path)
        elif there == "fifo":
            os.mkfifo(path)
        elif there == "folder":
            os.mkdir(path)
        before = entries(folder)
        status, out = run_limited(cmd, folder, env)
        ending = ": nothing was removed\n" if there == "file" else ": nothing run\n"
        if status == 0 or out != says + ending or entries(folder) != before:
            sys.exit("%s does not leave the user's %s alone (status %d):\n%s"
                     % (" ".join(cmd[1:]), name, status, out[-2000:]))


def usage_of(script):
    """What the run recipe `script` says as its usage: its docstring, or its first comment lines
    but the one that names its shell (#!/bin/sh)."""
    text = open(os.path.join(RECIPES, script)).read()
    if script.endswith(".py"):
        return ast.get_docstring(ast.parse(text), clean=False) + "\n"
    lines = []
    for line in text.split("\n"):
        if not line.startswith("#"):
            return "".join(lines)
        if not line.startswith("#!"):
            lines.append(line[2:] + "\n")


def entries(folder):
    """Each entry of `folder` as it stands: its name, kind, inode, size and time of change."""
    return sorted((e.name, stat.S_IFMT(st.st_mode), st.st_ino, st.st_size, st.st_mtime_ns)
                  for e in os.scandir(folder) for st in [e.stat(follow_symlinks=False)])


# PROCESSES given to a run recipe: (the argument, whether it asks for the usage; else it is no
# number of processes).
NOT_PROCESSES = [("--help", True), ("-h", True), ("x", False), ("0", False), ("1.5", False)]


def check_processes(top, env):
    """-h or --help as PROCESSES is answered with the recipe's usage and
    status 0, and anything but a whole number from 1 is refused, saying what
    is expected, then the usage; either way nothing is removed or run (a
    real run's log and report stay as they were, no other file is made)."""
    folder = prepared(top, "processes", env)
    # (each argument given empty: its default)
    status, out = run_limited(recipe("dif_run.sh") + ["", "", ""], folder, env)
    if status != 0:
        sys.exit("dif_run.sh did not run:\n" + out[-2000:])
    before = entries(folder)
    for cmd, _ in RUN_RECIPES:
        script = os.path.basename(cmd[1])
        for given, usage in NOT_PROCESSES:
            status, out = run_limited(cmd + [given], folder, env)
            says = usage_of(script) if usage else (
                '%s: the number of processes (PROCESSES) is a whole number from 1, not "%s"\n%s'
                % (script, given, usage_of(script)))
            if (status != 0) == usage or out != says or entries(folder) != before:
                sys.exit("%s %s does not %s, before anything is removed or run (status %d):\n%s"
                         % (script, given, "say its usage" if usage else "refuse it", status,
                            out[-2000:]))


# Stops at a run script's start: SIGQUIT (a terminal's Ctrl-\\) to its process group, milliseconds
# after its first line ran, every STEP ms until its run is under way.
STEP = 3
RECORD = "nuvexec run record"


def takes_quit(pid):
    """Whether the process pid runs Python with a handler of its own for SIGQUIT: a run script's
    step holds it (its shell's trap as it checks env, which the shell lets go as it hands over,
    aside)."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            python = f.read().startswith("python")
        with open("/proc/%d/status" % pid) as f:
            caught = re.search(r"^SigCgt:\s*([0-9a-f]+)$", f.read(), re.M)
    except OSError:
        return False
    return python and bool(caught) and int(caught.group(1), 16) >> (signal.SIGQUIT - 1) & 1 == 1


def launched(pid):
    """Whether mpiexec runs among the processes of the script pid."""
    return any(name.startswith("mpiexec") for _, name in running(processes_of(pid)))


# What a run script says after its status where a stop came once its run's step began: (the end
# of the line "stopped by SIG...", None for no such line: the stop came once the script had
# settled its status, after its runs were recorded, and changes nothing; whether every run is then
# recorded, else the run stopped is not and none runs after it; whether the status printed, and
# ended with, is 128 + the signal, else 0).
STOPPED_SAYS = [
    (": the run (is not recorded|was not started|was stopped before (it wrote a line|mpiexec "
     "started)).*", False, True),
    (" as the run ended: its results are complete but not recorded(: run {script} again to have "
     "them read back|, and the second run \\(cga_fixed.xml\\) did not run: run {script} again)",
     False, True),
    (": what the logs say was not all read: read .*", True, True),
    (None, True, False),
]


def runs_recorded(script, folder):
    """The logs of the run script's runs in folder: whether each is there, and those recorded."""
    logs = dict(SCRIPT_LOGS)[script]
    made = [os.path.exists(os.path.join(folder, log)) for log in logs]
    return made, [log for log, there in zip(logs, made) if there
                  and RECORD in open(os.path.join(folder, log), errors="replace").read()]


def stopped_as_said(script, folder, p, out, signum, recorded_first):
    """Whether the run script p, sent signum once its run's step began, ended as STOPPED_SAYS has
    it: with 128 + signum, saying so after its status, its runs recorded or not as said; or, where
    its runs were all recorded as the stop came (`recorded_first`: the stop may have come once its
    status was settled), with the status printed (0), saying nothing of the stop, every run
    recorded."""
    name = signal.Signals(signum).name
    logs = dict(SCRIPT_LOGS)[script]
    made, recorded = runs_recorded(script, folder)
    first_not = len(recorded)                   # the run stopped, where one is not recorded
    for said, all_recorded, by_stop in STOPPED_SAYS:
        status = 128 + signum if by_stop else 0
        if (p.returncode == status and "exit status %d\n" % status in out
                and (re.search(r"^stopped by %s%s$" % (name, said.format(script=script)), out,
                               re.M) if said is not None
                     else recorded_first and "stopped by" not in out)
                and (recorded == list(logs) if all_recorded else recorded == list(logs[:first_not])
                     and first_not < len(logs) and not any(made[first_not + 1:]))):
            return True
    return False


def held(pid):
    """Whether the run script pid, its process group sent SIGSTOP, is held there (or has ended):
    stopped, or waiting as it spawns the run (vfork: "D") for its child, which the stop held
    before the child left the group."""
    if state(pid) in ("T", "t", "Z", None):
        return True
    return state(pid) == "D" and any(state(child) in ("T", "t")
                                     for child in processes_of(pid) - {pid})


def printed_so_far(p):
    """What the run script p, its process group held (SIGSTOP), has printed so far."""
    fd = p.stdout.fileno()
    os.set_blocking(fd, False)
    printed = b""
    with contextlib.suppress(BlockingIOError):
        while chunk := os.read(fd, 65536):
            printed += chunk
    os.set_blocking(fd, True)
    return printed.decode()


def let_go(p, what):
    """What the run script p, its process group held (SIGSTOP), printed once let go (SIGCONT) and
    ended, within WAIT_LIMIT seconds. A process that its parent forks as the group is held and then
    let go is held for good (a race of the kernel's: the stop reaches it, the SIGCONT does not),
    and would keep the script's output open: it is let go once seen held."""
    os.killpg(p.pid, signal.SIGCONT)
    limit = time.monotonic() + WAIT_LIMIT
    while True:
        try:
            return p.communicate(timeout=0.2)[0]
        except subprocess.TimeoutExpired:
            if time.monotonic() > limit:
                end_tree(p.pid)
                sys.exit("%s did not end" % what)
            for pid in processes_of(p.pid):
                if state(pid) == "T":
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(pid, signal.SIGCONT)


def check_start_stopped(top, env):
    """SIGQUIT to a run script's process group at any moment from its step's first hold of it
    (as the shell hands over, it ends the script as it ends any program) until its run is under
    way ends it with 131, never by
    looking for its steps outside the recipes, and no process of a run is left: before its run,
    saying that nothing ran; from then on, once the run has ended, saying so, with no record and
    no further run, or, where a busy machine let the script go further before the stop, as it
    says a stop there (STOPPED_SAYS); one that comes once the script has settled its status (as
    it prints its last lines, or after its end, its runs recorded) changes nothing: the script
    ends with the status it printed and says nothing of the stop. The group is held (SIGSTOP)
    while the test looks whether the run is under way; a script that ended before it ends the
    round."""
    for script, _ in SCRIPT_LOGS:
        folder = prepared(top, "start_" + script.split(".")[0], env)
        for ms in itertools.count(0, STEP):
            what = "%s with SIGQUIT %d ms after its first line" % (script, ms)
            p = subprocess.Popen(recipe(script), cwd=folder, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, start_new_session=True)
            limit = time.monotonic() + WAIT_LIMIT
            while not takes_quit(p.pid):
                if p.poll() is not None or time.monotonic() > limit:
                    end_tree(p.pid)
                    sys.exit("%s ended (status %s) or took no SIGQUIT, which bash ignores, within "
                             "%d s:\n%s" % (script, p.returncode, WAIT_LIMIT,
                                            p.communicate()[0][-2000:]))
                time.sleep(0.0002)
            time.sleep(ms / 1000)
            os.killpg(p.pid, signal.SIGSTOP)
            limit = time.monotonic() + WAIT_LIMIT
            while not held(p.pid):
                if time.monotonic() > limit:
                    end_tree(p.pid)
                    sys.exit("%s was not stopped by SIGSTOP within %d s" % (what, WAIT_LIMIT))
                time.sleep(0.0002)
            ended_first, under_way = state(p.pid) in ("Z", None), launched(p.pid)
            recorded_first = runs_recorded(script, folder)[1] == list(dict(SCRIPT_LOGS)[script])
            printed = printed_so_far(p)
            os.killpg(p.pid, signal.SIGQUIT)
            out = printed + let_go(p, what)
            before_run = p.returncode == 131 and out == "stopped by SIGQUIT: nothing run\n"
            if (not (before_run or stopped_as_said(script, folder, p, out, signal.SIGQUIT,
                                                   recorded_first))
                    or "No such file" in out or left_running(folder)):
                sys.exit("%s does not end as the signal ends it (status %d):\n%s"
                         % (what, p.returncode, out[-2000:]))
            if under_way or ended_first or not (before_run or "the run was not started" in out):
                break


# A run script's output held in a full pipe (its reader not reading yet, as a pager that waits)
# once it has printed its status line: F_SETPIPE_SZ, the pipe's capacity set to one page.
F_SETPIPE_SZ = 1031


def check_end_stopped(top, env):
    """SIGQUIT to a run script's process group as it prints its last lines, after it last read
    what its logs say (held writing them into a full pipe), changes nothing: the script prints
    the lines of its status and no more, and ends with the status it printed (0), its runs
    recorded."""
    sleeping, limit = subprocess.Popen(["sleep", "60"]), time.monotonic() + 30
    while waits_in(sleeping.pid) in ("", "0") and time.monotonic() < limit:
        time.sleep(0.01)
    hidden = waits_in(sleeping.pid) in ("", "0")   # a kernel that shows no wait channels
    sleeping.kill()
    sleeping.wait()
    if hidden:
        print("skipped: a stop as a run script prints its last lines: no wait channels shown")
        return
    for script, logs in SCRIPT_LOGS:
        folder = prepared(top, "end_" + script.split(".")[0], env)
        ours, theirs = os.pipe()
        try:
            size = fcntl.fcntl(theirs, F_SETPIPE_SZ, 4096)
        except OSError as error:
            print("skipped: a stop as a run script prints its last lines: no pipe of one page "
                  "(%s)" % error.strerror)
            return
        os.write(theirs, b"." * (size - len("exit status 0\n")))
        p = subprocess.Popen(recipe(script), cwd=folder, env=env, stdout=theirs, stderr=theirs,
                             start_new_session=True)
        os.close(theirs)
        limit = time.monotonic() + WAIT_LIMIT
        while not (state(p.pid) == "S" and "pipe_write" in waits_in(p.pid)):
            if p.poll() is not None or time.monotonic() > limit:
                end_tree(p.pid)
                sys.exit("%s did not wait to write its last lines (status %s)" % (script,
                                                                                 p.returncode))
            time.sleep(0.01)
        os.killpg(p.pid, signal.SIGQUIT)
        with os.fdopen(ours, "rb") as f:
            out = f.read().lstrip(b".").decode()
        p.wait()
        recorded = all(RECORD in open(os.path.join(folder, log), errors="replace").read()
                       for log in logs)
        if p.returncode != 0 or out != "exit status 0\nno warning, no error\n" or not recorded:
            sys.exit("%s with SIGQUIT as it prints its last lines does not end as it said (status "
                     "%d, recorded %s):\n%s" % (script, p.returncode, recorded, out[-2000:]))


def waits_in(pid):
    """Where in the kernel the process pid waits (its wait channel), "" once it is gone."""
    try:
        with open("/proc/%d/wchan" % pid) as f:
            return f.read()
    except OSError:
        return ""


def check_background(top, env):
    """A run script started as a background job of an interactive shell on a terminal ends by
    itself: its run reads nothing from the terminal, which would stop it (SIGTTIN) until `fg`."""
    try:
        ours, theirs = os.openpty()
    except OSError as error:
        print("skipped: a run script in the background: no pseudo-terminal (%s)" % error.strerror)
        return
    folder = prepared(top, "background", env)
    p = subprocess.Popen(["bash", "--norc", "--noprofile", "-i", "-c",
                          'bash "$R/dif_run.sh" 2 & wait $!; echo "ended with $?"'],
                         cwd=folder, env=env, stdin=theirs, stdout=theirs, stderr=theirs,
                         start_new_session=True,
                         preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(theirs)
    out, limit = b"", time.monotonic() + WAIT_LIMIT
    while p.poll() is None and time.monotonic() < limit:
        if select.select([ours], [], [], 0.1)[0]:
            try:
                out += os.read(ours, 4096)
            except OSError:                     # the terminal's other end is closed
                break
    said = out.decode(errors="replace").replace("\r\n", "\n")
    end_tree(p.pid)
    os.close(ours)
    if "no job control" in said:
        print("skipped: a run script in the background: no job control on this terminal")
        return
    if "\nended with 0\n" not in said or "exit status 0\n" not in said:
        sys.exit("dif_run.sh in the background of a terminal does not end by itself:\n%s"
                 % said[-2000:])


# Logs that a run script cannot make anew, after a run there: (what, a shell command run in the
# folder that takes the log's name, a shell command that makes the folder {d} read-only in a
# private mount namespace, the log at fault among the script's (0 the first, -1 the last), the
# reason said).
LOGS_NOT_MADE = [
    ("a read-only folder", "", "mount --bind {d} {d} && mount -o remount,bind,ro {d}", 0,
     "Read-only file system"),
    ("a folder of the log's name", "rm -rf {log} && mkdir {log}", "", -1,
     "a folder, left as it is"),
    ("a named pipe of the log's name", "rm -rf {log} && mkfifo {log}", "", -1,
     "not a regular file, left as it is"),
    # a user's link, which may name a file that is no log: neither is the script's to replace
    ("a link of the log's name", "rm -rf {log} && echo kept > mine.txt && ln -s mine.txt {log}",
     "", -1, "a link, left as it is"),
]
# The run scripts and their logs.
SCRIPT_LOGS = [("dif_run.sh", ("dif.log",)), ("cga_run.sh", ("cga.log",)),
               ("cga_fixed.sh", ("kernel.log", "fixed.log"))]


def check_logs_not_made(top, env):
    """A log that a run script cannot make anew (LOGS_NOT_MADE), where an
    earlier run's log says that its run completed, stops the script with one
    line naming the log and the reason, and a status other than 0, before
    anything is removed or run: no status of a run is printed and every file
    stays as it was."""
    private = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    skipped = set()
    for script, logs in SCRIPT_LOGS:
        folder = prepared(top, "logs_" + script.split(".")[0], env)
        status, out = run_limited(recipe(script), folder, env)
        if status != 0:
            sys.exit("%s did not run:\n%s" % (script, out[-2000:]))
        for what, takes, mounts, which, reason in LOGS_NOT_MADE:
            log = logs[which]
            if takes:
                subprocess.check_call(["bash", "-c", takes.format(log=log)], cwd=folder)
            cmd = recipe(script)
            if mounts:
                if not shutil.which("unshare"):
                    skipped.add("%s: no unshare command to mount a file system of its own" % what)
                    continue
                cmd = private + ["bash", "-c", mounts.format(d=shlex.quote(folder)) + " && cd "
                                 + shlex.quote(folder) + " && echo ready && exec "
                                 + shlex.join(cmd)]
            before = entries(folder)
            status, out = run_limited(cmd, folder, env)
            if mounts:
                if not out.startswith("ready\n"):
                    skipped.add("%s: no file system of its own could be mounted here (%s)"
                                % (what, out.strip().split("\n")[0]))
                    continue
                out = out[len("ready\n"):]
            if (status == 0 or out != "%s: %s: nothing run\n" % (log, reason)
                    or entries(folder) != before):
                sys.exit("%s with %s does not stop before anything is removed or run, naming %s "
                         "(status %d):\n%s" % (script, what, log, status, out[-2000:]))
    for reason in sorted(skipped):
        print("skipped: " + reason)


def check_folder_not_writable(top, env):
    """A run script whose log can be written but whose folder takes no new file (read-only, the
    log a writable file of its own: a file system's bind mounts, in a private mount namespace)
    stops before anything runs, naming the folder and the reason, and leaves the log as it was."""
    if not shutil.which("unshare"):
        print("skipped: a folder that takes no new file: no unshare command")
        return
    folder = prepared(top, "folder_not_writable", env)
    status, out = run_limited(recipe("dif_run.sh"), folder, env)
    if status != 0:
        sys.exit("dif_run.sh did not run:\n%s" % out[-2000:])
    shutil.copy(os.path.join(folder, "dif.log"), os.path.join(top, "writable.log"))
    private = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    d, log = shlex.quote(folder), shlex.quote(os.path.join(top, "writable.log"))
    mounts = ("mount --bind %s %s && mount -o remount,bind,ro %s && mount --bind %s %s/dif.log && "
              "cd %s && echo ready && exec %s" % (d, d, d, log, d, d, shlex.join(recipe("dif_run.sh"))))
    before = entries(folder)
    status, out = run_limited(private + ["bash", "-c", mounts], folder, env)
    if not out.startswith("ready\n"):
        print("skipped: a folder that takes no new file: no file system of its own could be "
              "mounted here (%s)" % out.strip().split("\n")[0])
        return
    says = ("this folder (%s): Read-only file system: dif.log cannot be made anew in it: nothing "
            "run\n" % folder)
    if status == 0 or out[len("ready\n"):] != says or entries(folder) != before or open(
            os.path.join(top, "writable.log")).read() != open(os.path.join(folder, "dif.log")).read():
        sys.exit("dif_run.sh in a folder that takes no new file does not name it (status %d):\n%s"
                 % (status, out[-2000:]))


def files_of(folder):
    """Each entry of `folder` as it stands (entries) and the bytes of each of its regular files."""
    return entries(folder), {e.name: open(e.path, "rb").read() for e in os.scandir(folder)
                             if e.is_file(follow_symlinks=False)}


def ran_before(top, name, env):
    """A folder prepared, with the sample's calls (calls.csv) and the run scripts' runs done in
    it: their logs, records and results."""
    folder = prepared(top, name, env)
    shutil.copy(os.path.join(converted(top, "dif", env), "calls.csv"), folder)
    for script, _ in SCRIPT_LOGS:
        status, out = run_limited(recipe(script), folder, env)
        if status != 0:
            sys.exit("%s did not run:\n%s" % (script, out[-2000:]))
    return folder


# The Pythons older than the recipes need (3.9) that a user may have first on PATH, each found
# by its name on PATH (python3.8) or in pyenv's folder of versions.
OLDER_PYTHONS = ("python2.7", "python3.6", "python3.7", "python3.8")
# Every recipe that Python runs: the run scripts, through the python3 that env finds on PATH.
PYTHON_RECIPES = ("dif_run.sh", "cga_run.sh", "cga_fixed.sh", "cga_levels.py", "dif_convert.py",
                  "cga_convert.py", "dif_seeds.py", "dif_read.py", "cga_read.py")
SAYS_VERSION = "import sys; print('%d.%d.%d' % sys.version_info[:3]); print(sys.executable)"
# The recipes of PYTHON_RECIPES that Python 2.7 cannot compile: it ends them with its SyntaxError
# before any of their lines runs.
UNREAD_BY_2_7 = ("cga_levels.py", "cga_convert.py", "dif_seeds.py", "dif_read.py", "cga_read.py")


def older_pythons():
    """{version: the interpreter's real path} of the Pythons older than 3.9 found here (2.7, which a
    `python3` may be where it is linked so, and 3.6 to 3.8): those of pyenv's folder of versions,
    then, for a version not found there, its name on PATH (which may be a pyenv shim, slow to
    start: each is asked its version)."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = {}                                  # {3.8: (3.8.18, its path)}
    for candidate in (sorted(glob.glob(os.path.join(root, "versions", "*", "bin", "python[23]")))
                      + list(OLDER_PYTHONS)):
        if candidate[len("python"):] in found or not shutil.which(candidate):
            continue
        try:
            said = subprocess.run([shutil.which(candidate), "-c", SAYS_VERSION],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, timeout=WAIT_LIMIT)
        except (OSError, subprocess.SubprocessError):
            continue
        lines = said.stdout.split("\n")
        if said.returncode == 0 and re.fullmatch(r"3\.[0-8]\.\d+|2\.7\.\d+", lines[0]):
            found.setdefault(lines[0].rsplit(".", 1)[0], (lines[0], os.path.realpath(lines[1])))
    return dict(found.values())


def check_older_python(top, env):
    """With a Python older than 3.9 as python3, first on PATH, every recipe that Python runs
    (PYTHON_RECIPES) says so in one line, naming it, and ends with a status other than 0 before
    anything is removed, made or run: the earlier runs' logs, records and results stay as they
    were, byte for byte. Python 2.7 says it so too, but for the recipes that it cannot compile
    (UNREAD_BY_2_7), which it ends with its SyntaxError, nothing run."""
    older = older_pythons()
    if not older:
        print("skipped: a Python older than 3.9 as python3: none here (no %s on PATH, none in "
              "pyenv's versions)" % ", ".join(OLDER_PYTHONS))
        return
    folder = ran_before(top, "older_python", env)
    before = files_of(folder)
    for version, interpreter in sorted(older.items()):
        first = os.path.join(top, "python" + version)
        os.mkdir(first)
        os.symlink(interpreter, os.path.join(first, "python3"))
        on_path = dict(env, PATH=first + os.pathsep + env["PATH"])
        for name in PYTHON_RECIPES:
            cmd = ["python3" if name.endswith(".py") else "bash", os.path.join(RECIPES, name)]
            status, out = run_limited(cmd, folder, on_path)
            says = ("%s needs Python 3.9 or later; python3 here is %s (%s): nothing run\n"
                    % (name, version, os.path.join(first, "python3")))
            if version.startswith("2.") and name in UNREAD_BY_2_7:
                said = re.search(r"^SyntaxError: ", out, re.M) is not None
            else:
                said = out == says
            if status == 0 or not said or files_of(folder) != before:
                sys.exit("%s with Python %s as python3 does not say so before anything is removed "
                         "or run (status %d):\n%s" % (name, version, status, out[-2000:]))


# util-linux 2.32.1's setpriv (Debian 10's), the last release without --pdeathsig, which cannot be
# installed beside the machine's own: a stand-in that refuses that option and says its version as
# that release does, and hands anything else to the real setpriv ({real}).
SETPRIV_2_32 = """#!/bin/sh
for arg; do
  case $arg in
    --pdeathsig|--pdeathsig=*)
      echo "setpriv: unrecognized option '$arg'" >&2
      echo "Try 'setpriv --help' for more information." >&2
      exit 1 ;;
    -V|--version) echo "setpriv from util-linux 2.32.1"; exit 0 ;;
    --) break ;;
  esac
done
exec {real} "$@"
"""


def check_older_setpriv(top, env):
    """With a setpriv that cannot set the parent-death signal (util-linux 2.32.1's) first on
    PATH, every run recipe says so in one line, with that setpriv's version, and ends with a
    status other than 0 before anything is removed, made or run: the earlier runs' files stay
    as they were, byte for byte."""
    older = os.path.join(top, "setpriv2.32")
    os.mkdir(older)
    with open(os.path.join(older, "setpriv"), "w") as f:
        f.write(SETPRIV_2_32.format(real=shlex.quote(shutil.which("setpriv", path=env["PATH"]))))
    os.chmod(os.path.join(older, "setpriv"), 0o755)
    folder = ran_before(top, "older_setpriv", env)
    before = files_of(folder)
    for cmd, _ in RUN_RECIPES:
        script = os.path.basename(cmd[1])
        status, out = run_limited(cmd, folder, dict(env, PATH=older + os.pathsep + env["PATH"]))
        if (status == 0 or files_of(folder) != before
                or out != "%s needs setpriv with --pdeathsig (util-linux 2.33 or later); setpriv "
                          "here is setpriv from util-linux 2.32.1: nothing run\n" % script):
            sys.exit("%s with util-linux 2.32.1's setpriv does not say so before anything is "
                     "removed or run (status %d):\n%s" % (script, status, out[-2000:]))


# GNU coreutils 8.30's env (Debian 10's, Ubuntu 20.04's), the last release without the options of
# signals, which cannot be installed beside the machine's own: a stand-in that refuses them and
# says its version as that release does, and hands anything else to a copy of the real env
# ({real}: /usr/bin/env is the stand-in where it runs).
ENV_8_30 = """#!/bin/sh
for arg; do
  case $arg in
    --block-signal*|--default-signal*|--ignore-signal*|--list-signal-handling)
      echo "env: unrecognized option '$arg'" >&2
      echo "Try 'env --help' for more information." >&2
      exit 125 ;;
    --version)
      echo "env (GNU coreutils) 8.30"
      echo "Copyright (C) 2018 Free Software Foundation, Inc."
      exit 0 ;;
    -*) ;;
    *) break ;;
  esac
done
exec {real} "$@"
"""
# The shells that start a run script by its path.
SHELLS = ("bash", "sh")


def check_older_env(top, env):
    """With an env without --block-signal (coreutils 8.30's) as /usr/bin/env, which the run
    scripts call by that path (bind-mounted over it in a private mount namespace), each run script
    started by bash or sh says so in its shell's part, with that env's version, and ends with 1
    before anything is removed, made or run: the earlier runs' files stay as they were."""
    older = os.path.join(top, "env8.30")
    os.mkdir(older)
    shutil.copy("/usr/bin/env", os.path.join(older, "real-env"))
    with open(os.path.join(older, "env"), "w") as f:
        f.write(ENV_8_30.format(real=shlex.quote(os.path.join(older, "real-env"))))
    os.chmod(os.path.join(older, "env"), 0o755)
    folder = ran_before(top, "older_env", env)
    before = files_of(folder)
    for shell in SHELLS:
        for script, _ in SCRIPT_LOGS:
            status, out = run_mounted("mount --bind %s /usr/bin/env && echo ready && exec %s %s"
                                      % (shlex.quote(os.path.join(older, "env")), shell,
                                         shlex.quote(os.path.join(RECIPES, script))), folder, env)
            if status is None:
                print("skipped: an env without --block-signal: %s" % out)
                return
            says = ("ready\n%s needs env with --block-signal (GNU coreutils 8.31 or later); "
                    "/usr/bin/env here is env (GNU coreutils) 8.30: nothing run\n" % script)
            if status != 1 or out != says or files_of(folder) != before:
                sys.exit("%s %s with coreutils 8.30's env does not say so before anything is "
                         "removed or run (status %d):\n%s" % (shell, script, status, out[-2000:]))


# A stand-in for /usr/bin/env that holds the run scripts' check of env open (bind-mounted over it
# in a private mount namespace): it writes its process id into {held}, waits for a line on the
# named pipe {go} (a signal and whom it goes to, or "- -"), runs a copy of the real env ({real}) as
# the check asks and, as it ends, sends that signal to the script's process group (a Ctrl-C that
# lands as the check ends) or to the script alone (its parent); the check ignores the stops, so
# that it ends normally. Any other call goes to the real env at once.
HELD_ENV = """#!/bin/sh
[ "$*" = "--block-signal=HUP --version" ] || exec {real} "$@"
echo $$ > {held}
read -r signal whom < {go}
{real} "$@"
status=$?
read -r _ _ _ _ group _ < /proc/$$/stat
case $whom in
  group) kill -s "$signal" -- "-$group" ;;
  alone) kill -s "$signal" "$PPID" ;;
esac
exit $status
"""
# Stops as the shell part checks env: (the script, its shell, the signal, when: "held", sent as
# the check waits; "ends", sent by the check as it ends; to whom: "group", as a terminal's, or
# "alone", to the script's process).
ENV_CHECK_STOPS = (
    [("dif_run.sh", shell, signum, "held", whom) for shell in SHELLS
     for signum in ("INT", "TERM", "HUP", "QUIT") for whom in ("group", "alone")]
    + [("dif_run.sh", shell, signum, "ends", whom) for shell in SHELLS
       for signum, whom in (("INT", "group"), ("INT", "alone"), ("QUIT", "group"),
                            ("TERM", "alone"))]
    + [("cga_run.sh", "bash", "INT", "ends", "group"), ("cga_fixed.sh", "sh", "HUP", "held",
                                                         "alone")])


def check_env_check_stopped(top, env):
    """A stop while a run script's shell part checks env (ENV_CHECK_STOPS), held open there, or
    as that check ends normally, ends the script with 128 + the signal, saying that nothing ran,
    never that env is too old: the earlier runs' files as they were, byte for byte, no job
    started."""
    held_env = os.path.join(top, "env_held")
    os.mkdir(held_env)
    held, go = os.path.join(held_env, "held"), os.path.join(held_env, "go")
    shutil.copy("/usr/bin/env", os.path.join(held_env, "real-env"))
    os.mkfifo(go)
    with open(os.path.join(held_env, "env"), "w") as f:
        f.write(HELD_ENV.format(real=shlex.quote(os.path.join(held_env, "real-env")),
                                held=shlex.quote(held), go=shlex.quote(go)))
    os.chmod(os.path.join(held_env, "env"), 0o755)
    folder = ran_before(top, "env_check_stopped", env)
    before = files_of(folder)
    private = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    for script, shell, name, when, whom in ENV_CHECK_STOPS:
        what = "%s under %s, SIG%s to %s %s" % (script, shell, name, whom,
                                               "as env's check waits" if when == "held" else
                                               "as env's check ends")
        with open(held, "w"):
            pass
        p = subprocess.Popen(private + ["sh", "-c", "mount --bind %s /usr/bin/env && exec %s %s"
                                        % (shlex.quote(os.path.join(held_env, "env")), shell,
                                           shlex.quote(os.path.join(RECIPES, script)))],
                             cwd=folder, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, start_new_session=True)
        limit = time.monotonic() + WAIT_LIMIT
        while not open(held).read().strip():
            if p.poll() is not None or time.monotonic() > limit:
                end_tree(p.pid)
                out = p.communicate()[0]
                if not shutil.which("unshare") or "mount" in out or "unshare" in out:
                    print("skipped: a stop as env is checked: no env of its own can be mounted "
                          "here (%s)" % out.strip().split("\n")[0])
                    return
                sys.exit("%s: the check of env was not held:\n%s" % (what, out[-2000:]))
            time.sleep(0.005)
        signum = getattr(signal, "SIG" + name)
        if when == "held":
            (os.killpg if whom == "group" else os.kill)(p.pid, signum)
            with open(go, "w") as f:
                f.write("- -\n")
        else:
            with open(go, "w") as f:
                f.write("%s %s\n" % (name, whom))
        out = finished(p, what)
        if (p.returncode != 128 + signum or out != "stopped by SIG%s: nothing run\n" % name
                or files_of(folder) != before or left_running(folder)):
            sys.exit("%s does not end with %d, saying only that nothing ran (status %d):\n%s"
                     % (what, 128 + signum, p.returncode, out[-2000:]))


def check_sourced(top, env):
    """A run script sourced by mistake (`. dif_run.sh`, in bash, bash -i and sh, or in a script of
    the user's run by either) says how to run it and returns 1 to the shell, which goes on as it
    was: no trap and no variable of the script left, nothing run, the earlier runs' files as they
    were."""
    folder = ran_before(top, "sourced", env)
    mine = os.path.join(top, "mine.sh")
    for script, _ in SCRIPT_LOGS:
        sourcing = ('. %s; echo "back: $? ${checked-none} ${found-none} ${sourced_from-none}"; '
                    'trap' % shlex.quote(os.path.join(RECIPES, script)))
        with open(mine, "w") as f:
            f.write(sourcing + "\n")
        before = files_of(folder)
        for shell in (["bash", "-c", sourcing], ["bash", "-i", "-c", sourcing],
                      ["sh", "-c", sourcing], ["sh", mine], ["bash", mine]):
            what = "%s sourced in %s" % (script, " ".join(shell[:-1]))
            status, out = run_limited(shell, folder, env)
            says = ("%s: run it as a file, with bash or sh (bash %s), not sourced (.): nothing "
                    "run\nback: 1 none none none\n" % (script, script))
            if status != 0 or not out.endswith(says) or files_of(folder) != before:
                sys.exit("%s does not return to the shell as it was, saying how to run it "
                         "(status %d):\n%s" % (what, status, out[-2000:]))


def mpiexec_waited(p, until, what):
    """Returns once mpiexec runs among the processes of p and until() holds; where p ends first,
    or WAIT_LIMIT passes, ends p's processes and the test."""
    limit = time.monotonic() + WAIT_LIMIT
    while not (launched(p.pid) and until()):
        if p.poll() is not None or time.monotonic() > limit:
            end_tree(p.pid)
            sys.exit("%s ended (status %s), or its run did not start within %d s"
                     % (what, p.returncode, WAIT_LIMIT))
        time.sleep(0.01)


def check_terminal_closed(top, env):
    """dif_run.sh as the process of a pseudo-terminal's session, the terminal closed as its run
    runs (a terminal's window closed, a connection lost: its other end closed once mpiexec runs),
    ends with 129 (SIGHUP, passed on to the run), whatever its lines then meet; no process of the
    run is left, nor any file of it but its log: the earlier run's log and record as they were
    where the run had not written yet, else the run's log, not recorded."""
    try:
        ours, theirs = os.openpty()
    except OSError as error:
        print("skipped: a run script's terminal closed: no pseudo-terminal (%s)" % error.strerror)
        return
    folder = prepared(top, "terminal_closed", env, SLOW_DIF,
                      xml={"fast.xml": recipe_xml("dif.xml")})
    run_ok(recipe("dif_run.sh", "2", "fast.xml"), folder, env, "the run before")
    log = os.path.join(folder, "dif.log")
    earlier = open(log, "rb").read()
    what = "dif_run.sh whose terminal is closed as it runs"
    p = subprocess.Popen(recipe("dif_run.sh"), cwd=folder, env=env, stdin=theirs, stdout=theirs,
                         stderr=theirs, start_new_session=True,
                         preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(theirs)
    mpiexec_waited(p, lambda: True, what)
    os.close(ours)
    finished(p, what)
    left, now = left_running(folder), open(log, "rb").read()
    leftovers = [name for name in os.listdir(folder) if ".writing-" in name]
    if left or leftovers or p.returncode != 129 or now != earlier and RECORD.encode() in now:
        for pid, _ in left:
            end_tree(pid)
        sys.exit("%s does not end with 129, its run ended and not recorded (status %d, left %s, "
                 "%s); its log ends:\n%s" % (what, p.returncode, left, leftovers,
                                             now[-600:].decode(errors="replace")))


# A run script's output that cannot be written: (what; its standard output: "full", /dev/full,
# its standard error too, "gone", a pipe whose reader is gone, as `| true` leaves it once true
# has ended; what it says on its standard error).
OUTPUT_LOST = [("> /dev/full 2>&1", "full", b""),
               ("| true", "gone", b"standard output: Broken pipe: not all was printed\n")]


def check_output_full(top, env):
    """dif_run.sh whose output cannot be written (OUTPUT_LOST: a full device, a reader gone) ends
    with its run's status, 0, its run recorded, saying so on standard error where it can: lines
    that cannot be written change nothing."""
    for k, (what, lost, says) in enumerate(OUTPUT_LOST):
        if lost == "full":
            try:
                with open("/dev/full", "wb", buffering=0) as full:
                    full.write(b"\n")
                why = "/dev/full takes what is written"
            except OSError as error:
                why = None if error.errno == errno.ENOSPC else "/dev/full: %s" % error.strerror
            if why:
                print("skipped: a run script's lines into a full device: %s" % why)
                continue
            out = err = os.open("/dev/full", os.O_WRONLY)
        else:
            gone, out = os.pipe()
            os.close(gone)
            err = subprocess.PIPE
        folder = prepared(top, "output_lost%d" % k, env)
        p = subprocess.Popen(recipe("dif_run.sh"), cwd=folder, env=env, stdout=out, stderr=err,
                             start_new_session=True)
        os.close(out)
        try:
            said = p.communicate(timeout=WAIT_LIMIT)[1] or b""
        except subprocess.TimeoutExpired:
            end_tree(p.pid)
            sys.exit("dif_run.sh %s did not end" % what)
        last = last_line(os.path.join(folder, "dif.log"))
        if p.returncode != 0 or said != says or not last.startswith(RECORD + " 2: "):
            sys.exit("dif_run.sh %s does not end with its run's status, recorded (status %d, the "
                     "log's last line %r):\n%s" % (what, p.returncode, last,
                                                     said[-2000:].decode(errors="replace")))


# /tmp and /var/tmp full (each a tmpfs of 16 KiB, filled, mounted in a private mount namespace
# over the machine's; the run's folder, the recipes and nuvexec's folder (NUV_BIN) bound again at
# their own paths where they were under them, reached through descriptors of the folders opened
# before), where a run script keeps what its job writes on its standard error: (what, a stand-in
# first on PATH: its name and text, run with {real}, the real program's path; the environment
# changed: None to unset; the status; the lines of the job that are shown; the script's lines
# after its status; the folder it names).
FULL_TMP_MOUNTED = (
    'F=$PWD && exec 8</tmp 9</var/tmp && mount -t tmpfs -o size=16k tmpfs /tmp && '
    'mount -t tmpfs -o size=16k tmpfs /var/tmp && echo ready && for p in "$R" "$NUV_BIN"; do '
    'case $p in /tmp/*) was=/proc/$$/fd/8${p#/tmp} ;; /var/tmp/*) was=/proc/$$/fd/9${p#/var/tmp} '
    ';; *) continue ;; esac; mkdir -p "$p" && mount -c --bind "$was" "$p" || exit 1; done && '
    'exec 8<&- 9<&- && mkdir -p "$F" && mount -c --bind . "$F" && cd "$F" && '
    'for d in /tmp /var/tmp; do cat /dev/zero > $d/full 2>/dev/null; '
    '! printf x >> $d/full 2>/dev/null || { echo "$d not full"; exit 1; }; done && '
    'exec bash "$R/dif_run.sh"')
RANK_WARNS = '#!/bin/sh\necho "a warning of rank $PMI_RANK" >&2\nexec {real} "$@"\n'
UNENDED = ('#!/bin/sh\n[ "$PMI_RANK" != 1 ] || printf "the last line of rank 1, without its end" '
           '>&2\nexec {real} "$@"\n')
FULL_TMP = [
    ("a warning line from each rank", ("nuvexec", RANK_WARNS), {"TMPDIR": None}, 0,
     ["a warning of rank 0", "a warning of rank 1"], ["no warning, no error"], "/tmp"),
    # the script's first line not glued to it: the line ended
    ("a last line without its end", ("nuvexec", UNENDED), {"TMPDIR": None}, 0,
     ["the last line of rank 1, without its end"], ["no warning, no error"], "/tmp"),
    # hydra's own lines, which say why it failed
    ("mpiexec failing at once (a host file that is not there)", None,
     {"HYDRA_HOST_FILE": "no-such-hosts", "TMPDIR": "/var/tmp"}, 255,
     ["unable to open host file: no-such-hosts"],
     ["the run did not complete (mpiexec's status 255; it wrote nothing): dif.log is as it was"],
     "/var/tmp"),
]
NOT_KEPT = ("{}: No space left on device: the job's standard error was not kept there, but shown "
            "as it came")


def check_tmp_full(top, env):
    """dif_run.sh with /tmp and /var/tmp full (FULL_TMP): the job writes on its standard error
    as it would anywhere, its lines shown as they come, before the script's own, which end with
    its run's status (0, the run recorded, where it completed) and say once that the job's
    standard error was not kept, naming the folder; no process of the job is left."""
    for k, (what, instead, changed, status, shown, says, where) in enumerate(FULL_TMP):
        folder = prepared(top, "tmp_full%d" % k, env)
        given = dict(env, NUV_BIN=os.path.dirname(shutil.which("nuvexec", path=env["PATH"])))
        if instead:
            given = stand_in(folder, given, *instead)
        for key, value in changed.items():
            if value is None:
                given.pop(key, None)
            else:
                given[key] = value
        got, out = run_mounted(FULL_TMP_MOUNTED, folder, given)
        if got is None:
            print("skipped: /tmp and /var/tmp full: %s" % out)
            return
        first = min((out.find(line + "\n") for line in shown), default=-1)
        last = last_line(os.path.join(folder, "dif.log"))
        if (got != status or not 0 <= first < out.find("exit status")
                or after_status(out) != ["exit status %d" % status] + says + [
                    NOT_KEPT.format(where)]
                or status == 0 and not last.startswith(RECORD + " 2: ") or left_running(folder)):
            sys.exit("dif_run.sh with /tmp and /var/tmp full, %s, does not show the job's lines "
                     "as they come, its status the run's, and say so (status %d, the log's last "
                     "line %r):\n%s" % (what, got, last, out[-2000:]))


# A job that writes many bytes on its standard error (the same line again and again), then runs.
SAID_LINE = b"a line that the job writes on its standard error, one of many\n"
SAYS_MUCH = '#!/bin/sh\nyes "%s" | head -c %%d >&2\nexec {real} "$@"\n' % SAID_LINE[:-1].decode()
NOT_SHOWN = re.compile(rb"^(\d+) bytes of what the job wrote on its standard error not shown: a "
                       rb"stop \(SIGINT\) came(?:; its last (\d+) follow)?\n", re.M)
# A stop to dif_run.sh as its job's standard error is many bytes, its output and error one pipe:
# (what, the bytes that the job writes; when the SIGINT comes: "shown", as they are shown once
# the job has ended, the pipe full, "running", as the job runs on, all of them kept; its reader:
# "again", one that has read nothing, then reads all as the stop comes (the script held, SIGSTOP,
# as the pipe is emptied), "never", one that reads only once the script has ended, "slowly", a
# piece every 50 ms; the script's own lines).
SAID_STOPPED = [
    ("a SIGINT as it is shown", 32 << 20, "shown", "again",
     rb"exit status 0\nno warning, no error\n"),
    ("a SIGINT as the job runs, its reader never reading", 16 << 20, "running", "never",
     rb"exit status 130\nstopped by SIGINT: the run is not recorded \(mpiexec's status \d+\): "
     rb"read dif\.log\n"),
    ("a SIGINT as the job runs, its reader reading slowly", 16 << 20, "running", "slowly",
     rb"exit status 130\nstopped by SIGINT: the run is not recorded \(mpiexec's status \d+\): "
     rb"read dif\.log\n"),
]
F_GETPIPE_SZ = 1032
# seconds: the most a script takes to end once its job has, its stop come, on a busy machine too;
# one that shows all first, to a reader that reads slowly (80 KiB a second), takes minutes
ENDED_WITHIN = 60


def kept_all(pid, size):
    """Whether the run script pid keeps `size` bytes in a file of its own with no name (what its
    job wrote on its standard error)."""
    fds = "/proc/%d/fd" % pid
    with contextlib.suppress(OSError):
        for fd in os.listdir(fds):
            with contextlib.suppress(OSError):
                st = os.stat(os.path.join(fds, fd))
                if stat.S_ISREG(st.st_mode) and st.st_nlink == 0 and st.st_size >= size:
                    return True
    return False


def pipe_full(fd):
    """Whether the pipe whose end `fd` is holds all that it can."""
    queued = fcntl.ioctl(fd, termios.FIONREAD, bytes(4))
    return int.from_bytes(queued, sys.byteorder) >= fcntl.fcntl(fd, F_GETPIPE_SZ)


def check_said_stopped(top, env):
    """dif_run.sh whose job wrote many bytes on its standard error, stopped with a SIGINT
    (SAID_STOPPED), ends within ENDED_WITHIN seconds of its job whatever its reader does, its
    status the one settled (that of its run as it was stopped, or 0, the run recorded, where it
    came as they were shown, the script held there, its pipe full), its own lines whole, no
    process of it left: what it had shown is the start of what the job wrote, its last line
    ended, then a line says how many bytes were not shown, and the last of them, from a line's
    start, follow, as many as the pipe took at once."""
    for k, (what, large, stop, reader, says) in enumerate(SAID_STOPPED):
        what = "dif_run.sh whose job writes %d MiB on its standard error, %s" % (large >> 20, what)
        folder = prepared(top, "said_stopped%d" % k, env, SLOW_DIF if stop == "running" else ())
        given = dict(stand_in(folder, env, "mpiexec", SAYS_MUCH % large), TMPDIR=folder)
        ours, theirs = os.pipe()
        p = subprocess.Popen(recipe("dif_run.sh"), cwd=folder, env=given, stdout=theirs,
                             stderr=theirs, start_new_session=True)
        os.close(theirs)
        out, limit = [], time.monotonic() + WAIT_LIMIT

        def slowly():
            while select.select([ours], [], [], WAIT_LIMIT)[0]:
                out.append(os.read(ours, select.PIPE_BUF))
                if not out[-1]:
                    return
                time.sleep(0.05)
        log = os.path.join(folder, "dif.log")
        at = {"shown": lambda: pipe_full(ours),
              "running": lambda: kept_all(p.pid, large) and launched(p.pid)
              and os.path.exists(log) and open(log).read().count("Algorithm: DIF") == 2}[stop]
        while not at():
            if p.poll() is not None or time.monotonic() > limit:
                end_tree(p.pid)
                sys.exit("%s: its moment did not come (status %s)" % (what, p.returncode))
            time.sleep(0.01)
        if reader == "slowly":
            reading = threading.Thread(target=slowly)
            reading.start()
        if reader == "again":
            os.kill(p.pid, signal.SIGSTOP)
            while state(p.pid) != "T":
                if time.monotonic() > limit:
                    end_tree(p.pid)
                    sys.exit("%s was not stopped by SIGSTOP" % what)
                time.sleep(0.001)
            os.set_blocking(ours, False)
            with contextlib.suppress(BlockingIOError):
                while True:
                    out.append(os.read(ours, 65536))
            os.set_blocking(ours, True)
        os.killpg(p.pid, signal.SIGINT)
        if reader == "again":
            os.kill(p.pid, signal.SIGCONT)
        job = left_running(folder, seconds=WAIT_LIMIT)
        try:
            p.wait(ENDED_WITHIN)
        except subprocess.TimeoutExpired:
            end_tree(p.pid)
            sys.exit("%s did not end within %d s of its job (left %s)" % (what, ENDED_WITHIN, job))
        if reader == "slowly":
            reading.join()
        else:
            slowly()
        os.close(ours)
        out = b"".join(out)
        own = re.compile(says).search(out)
        cut = NOT_SHOWN.search(out)
        if own is None or cut is None:
            sys.exit("%s does not say what it did not show, or its own lines (status %d):\n%s"
                     % (what, p.returncode, out[-2000:].decode(errors="replace")))
        n, m = int(cut.group(1)), int(cut.group(2) or 0)
        before = out[own.end() if stop == "running" else 0:cut.start()]
        part, after = out[cut.end():cut.end() + m], out[cut.end() + m:]
        whole = SAID_LINE * (large // len(SAID_LINE) + 1)
        shown = len(before) - (before != whole[:len(before)])     # (its last line ended)
        past = shown + n + m - large            # the job's lines past them: of the stop
        last = last_line(log)
        if (stop == "running" and own.start() or before[:shown] != whole[:shown]
                or before[shown:] not in (b"", b"\n")
                or not 0 <= past <= m or part[:m - past] != whole[shown + n:large]
                or m and whole[shown + n - 1:shown + n] != b"\n" or m > 64 << 10
                or after not in ((b"", b"\n") if stop == "running" else (own.group(),
                                                                        b"\n" + own.group()))
                or p.returncode != (0 if stop == "shown" else 130)
                or (stop == "shown") != last.startswith(RECORD + " 2: ")
                or left_running(folder, seconds=0)):
            sys.exit("%s does not end at once, saying what was not shown (status %d, %d bytes "
                     "shown before, %d not shown, %d after, the log's last line %r):\n%s"
                     % (what, p.returncode, shown, n, m, last,
                        out[-2000:].decode(errors="replace")))


# Another program's file put at the name of dif.log as its run runs (renamed over it, as an editor
# or a sync tool saves): (what, whether a link to the user's file, else the file itself; whether
# it is written and put there as the run's report takes its place, the run held there, else once
# the run has placed its log).
REPLACED = [("a link to another file", True, False), ("another file", False, False),
            ("another file written as the report takes its place", False, True)]


def check_log_replaced(top, env):
    """dif.log replaced by another program (REPLACED) once dif_run.sh's run has placed it and
    while the run runs, or as its report takes its place: the script says so after its status 1,
    and no more, records nothing and appends nothing to the file now at that name, nor to the one
    its link names; the read-back then says that the log holds no record of the run, not that the
    run failed."""
    for k, (what, linked, as_reported) in enumerate(REPLACED):
        folder = prepared(top, "replaced%d" % k, env, () if as_reported else SLOW_DIF)
        log, mine = os.path.join(folder, "dif.log"), os.path.join(folder, "mine.txt")

        def replace():
            if not linked:               # written as it is put there, as an editor saves
                with open(mine, "w") as f:
                    f.write("the user's own\n")
                os.rename(mine, os.path.join(folder, "saved"))
            os.rename(os.path.join(folder, "saved"), log)
        if linked:
            with open(mine, "w") as f:
                f.write("the user's own\n")
            os.symlink("mine.txt", os.path.join(folder, "saved"))
        if as_reported:
            refused = hold_refused(env)
            if refused:
                print("skipped: dif.log replaced as the run's report takes its place (%s)"
                      % refused)
                continue
            p, hold = holder_started(recipe("dif_run.sh"), ["rename", "renameat", "renameat2"],
                                     folder, env)
            with hold:
                hold.kept(lambda held, hold: hold.text(held, 1 if held.call == "rename" else 3)
                          == b"dif_report.xml", "dif_run.sh's report taking its place")
                replace()
                hold.let_go()
                out = hold.finished("dif_run.sh with %s put at dif.log" % what)
        else:
            p = subprocess.Popen(recipe("dif_run.sh"), cwd=folder, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 start_new_session=True)
            mpiexec_waited(p, lambda: begins(log, "Log;|0;|nuvexec version is"), "dif_run.sh")
            replace()
            if not launched(p.pid):
                end_tree(p.pid)
                sys.exit("dif_run.sh's run ended before dif.log was replaced: a run of seconds "
                         "(SLOW_DIF) ended at once")
            out = finished(p, "dif_run.sh with %s put at dif.log" % what)
        if (p.returncode != 1 or open(log).read() != "the user's own\n"
                or os.path.islink(log) != linked or left_running(folder)
                or out != "exit status 1\ndif.log was replaced by another program as the run ran: "
                          "the run is not recorded\n"):
            sys.exit("dif_run.sh with %s put at dif.log as its run ran does not say so, leaving "
                     "it as it is (status %d):\n%s" % (what, p.returncode, out[-2000:]))
        status, out = run_limited(recipe("dif_read.py"), folder, env)
        if status == 0 or "did not complete" in out or not linked and (
                "dif.log holds no record of the run of dif_report.xml" not in out):
            sys.exit("dif_read.py after %s was put at dif.log as the run ran does not say what "
                     "is known (status %d):\n%s" % (what, status, out[-2000:]))


def check_first_log_replaced(top, env):
    """cga_fixed.sh's kernel.log replaced by another program's file as its second run runs (the
    job held meanwhile): the script says so, and does not show the other program's lines as its
    first run's."""
    folder = prepared(top, "first_log_replaced", env)
    p = subprocess.Popen(recipe("cga_fixed.sh"), cwd=folder, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, start_new_session=True)
    mpiexec_waited(p, lambda: begins(os.path.join(folder, "fixed.log"),
                                     "Log;|0;|nuvexec version is"), "cga_fixed.sh")
    job = processes_of(p.pid) - {p.pid}
    for pid in job:
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGSTOP)
    with open(os.path.join(folder, "other.log"), "w") as f:
        f.write("Error;|9999;|another program's line;|ErrorEnd\n")
    os.rename(os.path.join(folder, "other.log"), os.path.join(folder, "kernel.log"))
    for pid in job:
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGCONT)
    out = finished(p, "cga_fixed.sh with its kernel.log replaced as its second run ran")
    if (p.returncode != 0 or "another program's line" in out or "no warning, no error" in out
            or "kernel.log was replaced by another program after its run: what it says is not "
               "read\n" not in out or left_running(folder)):
        sys.exit("cga_fixed.sh with its kernel.log replaced as its second run ran shows the "
                 "other program's lines, or does not say so (status %d):\n%s"
                 % (p.returncode, out[-2000:]))


def begins(path, text):
    """Whether the file at path begins with `text` (the run's log, placed: its first line)."""
    try:
        with open(path, errors="replace") as f:
            return f.read(len(text)) == text
    except OSError:
        return False


def recorded_anew(folder, logs, cmd, env):
    """Runs cmd in folder, its `logs` removed first: (its status, what it printed, whether each of
    the logs is then there, its last line the run's record)."""
    for log in logs:
        os.remove(os.path.join(folder, log))
    status, out = run_limited(cmd, folder, env)
    return status, out, all(last_line(os.path.join(folder, log)).startswith(RECORD)
                            for log in logs)


def last_line(path):
    """The last line of the file at path; "" where there is none."""
    try:
        with open(path, errors="replace") as f:
            return f.read().split("\n")[-2:][0]
    except OSError:
        return ""


# A run script started from another file than the kit's: (what, how: a copy of dif_run.sh, or a
# link to it, and where: "kit", in a copy of the recipes' folder, lib/ with it; else another
# folder; under what name, whether it runs as dif_run.sh does, else it says that it finds no
# library).
COPIES = [
    ("a renamed copy in the kit's folder", "copy", "kit", "dif_run_mine.sh", True),
    ("a copy alone in another folder", "copy", "alone", "dif_run_mine.sh", False),
    ("a link of another name in another folder", "link", "links", "mine", True),
]


def check_copies(top, env):
    """A run script copied under another name into (a copy of) the kit's folder, or linked to
    from another folder under another name, runs as the kit's own does, its run recorded; one
    copied alone into another folder says in one line where it expects the kit's library and ends
    with 1, nothing made nor changed."""
    kit = os.path.join(top, "copies", "kit")
    shutil.copytree(RECIPES, kit, symlinks=True)
    folder = prepared(top, "copies_run", env)
    usual = run_ok(recipe("dif_run.sh"), folder, env, "the kit's dif_run.sh")
    for what, how, where, name, runs in COPIES:
        place = os.path.join(top, "copies", where)
        os.makedirs(place, exist_ok=True)
        started_as = os.path.join(place, name)
        if how == "copy":
            shutil.copy(os.path.join(kit if where == "kit" else RECIPES, "dif_run.sh"), started_as)
        else:
            os.symlink(os.path.join(RECIPES, "dif_run.sh"), started_as)
        if runs:
            status, out, recorded = recorded_anew(folder, ["dif.log"], ["bash", started_as], env)
            ok = status == 0 and out == usual and recorded
        else:
            before = files_of(folder)
            status, out = run_limited(["bash", started_as], folder, env)
            ok = status == 1 and files_of(folder) == before and out == (
                "%s: the kit's library is expected in %s, beside the script: run the kit's own "
                "script, a link to it, or a copy in its folder: nothing run\n"
                % (name, os.path.join(os.path.realpath(place), "lib")))
        if not ok:
            sys.exit("%s of dif_run.sh (%s) does not %s (status %d):\n%s"
                     % (what, started_as, "run as dif_run.sh does" if runs else
                        "say where it expects the kit's library", status, out[-2000:]))


# How a user starts a run script, besides `bash SCRIPT`: (what, the command before its path).
STARTED_AS = [("sh SCRIPT", ["sh"]), ("SCRIPT, by its first line (#!/bin/sh)", [])]


def check_started_as(top, env):
    """Each run script started by sh, or by its own path (executable, its first line #!/bin/sh),
    runs as `bash SCRIPT` does: status 0, the same lines, its runs recorded."""
    folder = prepared(top, "started_as", env)
    for script, logs in SCRIPT_LOGS:
        path = os.path.join(RECIPES, script)
        usual = run_ok(recipe(script), folder, env, script)
        for what, before in STARTED_AS:
            status, out, recorded = recorded_anew(folder, logs, before + [path], env)
            if status != 0 or out != usual or not recorded:
                sys.exit("%s started as %s does not run as `bash %s` does (status %d, executable "
                         "%s):\n%s" % (script, what, script, status, os.access(path, os.X_OK),
                                        out[-2000:]))


def test(top, env, readme):
    check_keys(top, env)
    print("run scripts: keys the run did not read, and numbers with a comma, named first")
    size, took = check_large_file(top, env)
    print("run scripts: a parameter file of %d bytes read in %.1f s of processor time more than "
          "dif.xml" % (size, took))
    check_incomplete(top, env)
    check_killed(top, env)
    check_complete_not_zero(top, env)
    check_started_so(top, env)
    print("run recipes: a run done only with every process's last line")
    check_start_stopped(top, env)
    print("run scripts: SIGQUIT at any moment of their start ends them")
    check_end_stopped(top, env)
    print("run scripts: SIGQUIT as they print their last lines changes nothing")
    check_background(top, env)
    print("run scripts: in the background of a terminal, they end by themselves")
    check_level_failed_unprinted(top, env)
    print("cga_levels.py: a level's failed run said with standard output full or its reader gone")
    check_levels_stopped(top, env)
    print("cga_levels.py: SIGTERM, SIGINT and a terminal's Ctrl-C passed on to the run under way")
    check_stopped_on_stopping_terminal(top, env)
    print("run scripts: a Ctrl-C on a terminal that stops background writers ends the run")
    check_ctrl_z(top, env)
    print("run scripts: a Ctrl-Z stops the script with its job, and fg continues both; killed "
          "outright so, the script takes its stopped job with it")
    check_programs(top, env)
    print("run recipes: nuvexec or mpiexec not on PATH said before anything runs")
    check_linked(top, env)
    print("run scripts: started through a link, they find their helpers and complete")
    check_given(top, env)
    print("run recipes: a file given that they would make anew refused")
    check_logs_not_made(top, env)
    check_folder_not_writable(top, env)
    check_not_ours(top, env)
    print("run recipes: a log that cannot be made anew, or a user's file or link at the name of "
          "one they make, stops them before anything runs")
    check_processes(top, env)
    print("run recipes: a number of processes that is none refused, --help answered")
    check_older_python(top, env)
    print("recipes: a Python older than 3.9 said before anything is removed or run")
    check_older_setpriv(top, env)
    check_older_env(top, env)
    print("run recipes: a setpriv without --pdeathsig, an env without --block-signal said before "
          "anything is removed or run")
    check_env_check_stopped(top, env)
    print("run scripts: a stop as their shell checks env, held open or as it ends, ends them, "
          "nothing run")
    check_sourced(top, env)
    print("run scripts: sourced by mistake, they say how to run them and leave the shell as it was")
    check_terminal_closed(top, env)
    check_output_full(top, env)
    print("run scripts: a closed terminal, a full device or a reader gone as their output leaves "
          "their status the run's")
    check_tmp_full(top, env)
    print("run scripts: /tmp and /var/tmp full, the job's standard error shown as it comes, said, "
          "the status the run's")
    check_said_stopped(top, env)
    print("run scripts: a stop as the job's standard error is shown ends the showing at once, "
          "said, the status as settled")
    check_log_replaced(top, env)
    check_first_log_replaced(top, env)
    print("run scripts: a log replaced by another program as the run ran said, not recorded, the "
          "file left as it is and not read as the run's, the read-back saying it holds no record")
    check_copies(top, env)
    check_started_as(top, env)
    print("run scripts: a renamed copy in the kit's folder, sh and their own first line run as "
          "bash does; a copy alone says where it expects the kit")


if __name__ == "__main__":
    main(test)
