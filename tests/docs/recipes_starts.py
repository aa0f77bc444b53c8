"""A run recipe's start and run: a stop (a terminal's Ctrl-C to its process group, or a signal to
the script alone) that comes while a helper of the script runs ends it with 128 + the signal and
one line, with no traceback and nothing run, an earlier run's log and record left as they were
(once the run starts: the run not recorded, also where mpiexec completes it, said as the script
says it); a folder that another program holds (flock) is waited for, saying so once, and given up
after the script's bound, saying so too, or left at a stop with no flock of the recipe's running;
a run by hand into a recipe's log while its run runs is said, and the run not recorded.

    recipes_starts.py README.md NUVEXEC_DIR
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (FOLDER_WAITS, end_tree, finished, folder_wait,  # noqa: E402
                         left_running, main, prepared, processes_of, recipe, run_limited,
                         running, WAIT_LIMIT)

# A command of the run scripts, first on PATH: its call whose arguments hold STOP_AT (once in a
# script's time) says that it has started and waits until the test has sent its stop, then goes
# on: python3 in the interpreter, before the script it runs (a slow start, as on a busy machine),
# or, where STOP_AT ends with AT_GO, once the script has read its first line of input (a run
# script's go, at which its helper makes the log anew); another command before it starts.
AT_GO = " at its go"
WAITS_THEN = 'exec 3<> "$STUB/go"; : > "$STUB/ready"; read -r line <&3'
WRAPPERS = {"python3": """#!/bin/bash
flags=()
while [[ $1 == -?* ]]; do flags+=("$1"); shift; done
[[ " $* " == *"${STOP_AT%%%s}"* ]] && mkdir "$STUB/once" 2> /dev/null || exec "$REAL" "${flags[@]}" "$@"
exec "$REAL" "${flags[@]}" -c '
import os, sys
def wait(*_):
    go = os.open(os.environ["STUB"] + "/go", os.O_RDWR)
    open(os.environ["STUB"] + "/ready", "w").close()
    os.read(go, 1)
if os.environ["STOP_AT"].endswith("%s"):
    import types
    raw, heard = sys.stdin.buffer.raw, []
    def readline(*a):
        heard.append(raw.readline(*a))
        len(heard) == 1 and wait()
        return heard[-1]
    sys.stdin = types.SimpleNamespace(buffer=types.SimpleNamespace(
        raw=types.SimpleNamespace(readline=readline)))
else:
    wait()
sys.argv = sys.argv[1:]
sys.path[0] = os.path.dirname(os.path.abspath(sys.argv[0]))
code = sys.stdin.read() if sys.argv[0] == "-" else open(sys.argv[0]).read()
exec(compile(code, sys.argv[0], "exec"), {"__name__": "__main__"})' "$@"
""" % (AT_GO, AT_GO), "grep": """#!/bin/bash
[[ " $* " == *"$STOP_AT"* ]] && mkdir "$STUB/once" 2> /dev/null && { %s; }
exec "$REAL" "$@"
""" % WAITS_THEN}
# mpiexec, first on PATH: it notes that it was started (and waits where it is STOP_AT), and runs
# the real one; where STOP_AT is "mpiexec's output", the run's output waits after its first line.
MPIEXEC = ('#!/bin/bash\n: > "$STUB/mpiexec.started"\n[ "$STOP_AT" != mpiexec ] || { %s; }\n'
           '[ "$STOP_AT" = "mpiexec\'s output" ] || exec "$REAL_MPIEXEC" "$@"\n'
           '"$REAL_MPIEXEC" "$@" | { IFS= read -r line; printf "%%s\\n" "$line"; %s; exec cat; }\n'
           'exit ${PIPESTATUS[0]}\n' % (WAITS_THEN, WAITS_THEN))
NOT_STARTED = "exit status {n}\nstopped by {name}: the run was not started\n"
NOTHING_RUN = "stopped by {name}: nothing run\n"
COMPLETE = ("exit status {n}\nstopped by {name} as the run ended: its results are complete but "
            "not recorded: run {script} again to have them read back\n")
# Stops at a moment of a run script, the moment a helper starts (or reads the go): (the script, the
# helper's command, a part of its arguments, the signal, whether it goes to the script alone (else
# to its process group, as a terminal's Ctrl-C), whether the run ran (and was recorded), or an
# earlier one was ("before"), what the script says).
STOPS = [
    ("dif_run.sh", "python3", "records.py taken", signal.SIGINT, False, None, NOTHING_RUN),
    ("dif_run.sh", "python3", "records.py taken", signal.SIGINT, True, None, NOTHING_RUN),
    ("cga_run.sh", "python3", "records.py taken", signal.SIGTERM, True, None, NOTHING_RUN),
    # in the script's first instants (its first helper still starting), an earlier run recorded
    ("dif_run.sh", "python3", "records.py taken", signal.SIGINT, False, "before", NOTHING_RUN),
    ("dif_run.sh", "python3", "records.py taken", signal.SIGINT, True, "before", NOTHING_RUN),
    # at the go, as the log would be made anew: the earlier run's log and record kept
    ("dif_run.sh", "python3", "records.py taken" + AT_GO, signal.SIGINT, False, "before",
     NOT_STARTED),
    ("cga_run.sh", "python3", "records.py taken" + AT_GO, signal.SIGTERM, True, "before",
     NOT_STARTED),
    ("cga_fixed.sh", "python3", "records.py checked", signal.SIGINT, False, None, NOTHING_RUN),
    ("cga_fixed.sh", "python3", "records.py checked", signal.SIGINT, True, None, NOTHING_RUN),
    ("cga_fixed.sh", "python3", "- cga.xml", signal.SIGINT, False, None, NOTHING_RUN),
    ("cga_fixed.sh", "python3", "- cga.xml", signal.SIGHUP, True, None, NOTHING_RUN),
    ("cga_fixed.sh", "python3", "records.py taken", signal.SIGINT, False, None, NOTHING_RUN),
    ("cga_fixed.sh", "python3", "records.py taken", signal.SIGINT, True, None, NOTHING_RUN),
    # as the second run's helper starts, the first recorded: no log of the second made
    ("cga_fixed.sh", "python3", "taken fixed.log", signal.SIGINT, False, "recorded", NOT_STARTED),
    # (as mpiexec starts: check_mpiexec_start)
    # once the run has ended, as the record is made
    ("dif_run.sh", "python3", "records.py made", signal.SIGINT, False, "ran", COMPLETE),
    ("dif_run.sh", "python3", "records.py made", signal.SIGTERM, True, "ran", COMPLETE),
    ("cga_fixed.sh", "python3", "records.py made", signal.SIGTERM, False, "ran", COMPLETE),
    # once the run is recorded, as the logs are read
    ("dif_run.sh", "grep", "-saE", signal.SIGINT, True, "recorded",
     "exit status {n}\nstopped by {name}: what the logs say was not all read: read dif.log\n"),
]
SUCCESS = "Log;|0;|nuvexec Terminated Successfully;|LogEnd"


def stub_folder(folder, env, command):
    """A folder of stubs (the wrapper of `command`, MPIEXEC) and the environment that puts it first
    on PATH."""
    stub = os.path.join(folder, "stub")
    os.mkdir(stub)
    os.mkfifo(os.path.join(stub, "go"))
    stubbed = dict(env, STUB=stub, PATH=stub + os.pathsep + env["PATH"],
                   REAL=shutil.which(command, path=env["PATH"]),
                   REAL_MPIEXEC=shutil.which("mpiexec", path=env["PATH"]))
    for name, text in ((command, WRAPPERS.get(command)), ("mpiexec", MPIEXEC)):
        if not text:
            continue
        with open(os.path.join(stub, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(stub, name), 0o755)
    return stub, stubbed


def waiting(p, stub, what):
    """Returns once the command of `stub` that p started says that it waits; else ends p."""
    ready, limit = os.path.join(stub, "ready"), time.monotonic() + WAIT_LIMIT
    while not os.path.exists(ready):
        if p.poll() is not None or time.monotonic() > limit:
            end_tree(p.pid)
            sys.exit("%s ended, or did not start:\n%s" % (what, p.communicate()[0]))
        time.sleep(0.01)


def go_on(stub):
    """Lets the command of `stub` that waits go on, where it still waits."""
    try:
        go = os.open(os.path.join(stub, "go"), os.O_WRONLY | os.O_NONBLOCK)
        os.write(go, b"\n")
        os.close(go)
    except OSError:                            # ended meanwhile (ENXIO: none reads)
        pass


def stopped_at(script, folder, env, command, at, signum, alone):
    """script started in folder, sent signum (to it alone, else to its group) once its helper
    `command` whose arguments hold `at` has started, and that helper let go on: what it printed."""
    stub, stubbed = stub_folder(folder, env, command)
    p = subprocess.Popen(recipe(script), cwd=folder, env=dict(stubbed, STOP_AT=at),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True)
    waiting(p, stub, "%s, or its %s %s," % (script, command, at))
    (os.kill if alone else os.killpg)(p.pid, signum)
    go_on(stub)                                # the helper goes on, where the stop left it
    return p, finished(p, "%s stopped at its %s %s" % (script, command, at))


def as_it_is(path):
    """The file at `path` as it is: its inode and bytes, None where there is none."""
    try:
        with open(path, "rb") as f:
            return os.fstat(f.fileno()).st_ino, f.read()
    except FileNotFoundError:
        return None


def check_stops(top, env):
    """A stop at each moment of STOPS ends the script with 128 + the signal and what it says, with
    no traceback and no run, the log as it was (an earlier run's still read back), or no record
    of the run (nor cga_fixed.sh's second run), the read-back saying why where the run completed,
    or, once the run is recorded, with the record kept."""
    for k, (script, command, at, signum, alone, ran, says) in enumerate(STOPS):
        folder = prepared(top, "stop%d" % k, env)
        name = signal.Signals(signum).name
        what = "%s with %s to %s at its %s %s" % (script, name, "it alone" if alone else
                                                  "its group", command, at)
        log = os.path.join(folder, {"dif_run.sh": "dif.log", "cga_run.sh": "cga.log"}.get(
            script, "kernel.log"))
        if ran == "before" and run_limited(recipe(script), folder, env)[0] != 0:
            sys.exit("%s did not run before %s" % (script, what))
        earlier = as_it_is(log)
        p, out = stopped_at(script, folder, env, command, at, signum, alone)
        recorded = os.path.exists(log) and "nuvexec run record" in open(log).read()
        shown = script.endswith("_run.sh") and run_limited(recipe(script.replace(
            "_run.sh", "_read.py")), folder, env)
        if (p.returncode != 128 + signum or out != says.format(n=128 + signum, name=name,
                                                              script=script)
                or os.path.exists(os.path.join(folder, "stub", "mpiexec.started"))
                != (ran in ("ran", "recorded"))
                or recorded != (ran in ("recorded", "before"))
                or ran in (None, "before") and as_it_is(log) != earlier
                or ran == "before" and shown[0] != 0
                or says == COMPLETE and shown and not re.search(
                    r"did not record the run of .*, as a stop \(%s\) came as it ended: run %s "
                    r"again\n" % (name, script), shown[1])
                or os.path.exists(os.path.join(folder, "fixed.log"))):
            sys.exit("%s does not end with %d, saying only so (ran %s, recorded %s, the log as "
                     "it was %s):\n%s" % (what, 128 + signum, ran, recorded,
                                          as_it_is(log) == earlier, out[-2000:]))


# Stops as mpiexec starts, each a real signal to the script's process group (or to it alone) at a
# moment made on the real processes: "forked", the process forked to run mpiexec held (strace's
# delay) as it is to run it, the run's output file open; "placed", the run's output, once it has
# written, held as it takes the log's place (what `> LOG` did as mpiexec started); a number, the
# milliseconds after mpiexec's exec, in hydra's first instants (where it loses a stop sent to it).
# (the recipe, the moment, the signal, whether to the script alone)
FOUR = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)
MPIEXEC_STARTS = (
    [("dif_run.sh", moment, signum, False) for moment in ("forked", "placed") for signum in FOUR]
    + [("dif_run.sh", "forked", signal.SIGTERM, True),
       ("cga_run.sh", "placed", signal.SIGINT, False),
       ("cga_fixed.sh", "forked", signal.SIGINT, False)]
    + [("dif_run.sh", ms, signum, False) for ms in (0, 30, 60, 90, 120, 150) for signum in FOUR]
    + [("cga_levels.py", moment, signum, False) for moment in ("forked", 30, 90)
       for signum in FOUR])
HOLD = 3                       # seconds that strace holds a process at its moment
# What a run script says of a stop as its mpiexec starts: the log as it was, or the run's.
LOG_KEPT = r"the run was stopped before it wrote a line \(mpiexec's status \d+\): {} is as it was"
RUN_LOGGED = r"the run is not recorded \(mpiexec's status \d+\): read {}"
LOGS = {"dif_run.sh": "dif.log", "cga_run.sh": "cga.log", "cga_fixed.sh": "kernel.log",
        "cga_levels.py": "level0.95.log"}
# The read-backs of the earlier runs (cga_fixed.sh removes its earlier results as it starts).
READS = {"dif_run.sh": ("dif_read.py",), "cga_run.sh": ("cga_read.py",), "cga_fixed.sh": None,
         "cga_levels.py": ("cga_read.py", "level0.95")}


def strace_refused(env):
    """Why strace cannot hold a process of a recipe here (none, or ptrace refused); else None."""
    if not shutil.which("strace", path=env["PATH"]):
        return "no strace to hold a process at its moment"
    status, out = run_limited(["strace", "-f", "-qq", "-o", os.devnull, "true"], ".", env)
    return status and "strace cannot trace here (%s)" % out.strip().split("\n")[-1]


def held_at(p, trace, moment, log):
    """The process of p's run that strace holds at `moment` ("forked": at mpiexec's exec; "placed":
    at the rename of the run's output onto `log`): its call begun in the trace, not returned;
    else p is ended and the test stops."""
    call = (r"execve\(\"[^\"]*mpiexec\"" if moment == "forked" else r"rename\w*\(.*\"%s\.writing-"
            r"\w+\.tmp\", .*\"%s\"" % (re.escape(log), re.escape(log)))
    limit = time.monotonic() + WAIT_LIMIT
    while time.monotonic() < limit and p.poll() is None:
        begun = re.findall(r"^(\d+) +%s" % call, traced(trace), re.M)
        if begun and still_held(trace, int(begun[0])):
            return int(begun[0])
        time.sleep(0.005)
    end_tree(p.pid)
    sys.exit("the run's %s moment did not come (status %s):\n%s" % (moment, p.poll(),
                                                                    p.communicate()[0][-2000:]))


def still_held(trace, pid):
    """Whether the call that strace holds pid in has not returned yet (no result in the trace)."""
    return re.search(r"^%d +.*\) += " % pid, traced(trace), re.M) is None


def traced(trace):
    """What strace has written into `trace` so far."""
    try:
        with open(trace) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def stopped_as_mpiexec_starts(script, moment, signum, alone, folder, env):
    """script started in folder, sent signum at `moment` of its mpiexec's start: (the recipe's
    process, what it printed)."""
    cmd, trace = recipe(script), folder + "-%s-%s.trace" % (moment, signal.Signals(signum).name)
    if moment == "forked":
        mpiexec = shutil.which("mpiexec", path=env["PATH"])     # as the run names it (not links)
        cmd = ["strace", "-f", "--seccomp-bpf", "-I", "3", "-qq", "-e", "signal=none", "-o", trace,
               "-P", mpiexec, "-e", "trace=execve",
               "-e", "inject=execve:delay_enter=%d" % (HOLD * 10 ** 6)] + cmd
    elif moment == "placed":
        calls = "rename,renameat,renameat2"
        cmd = ["strace", "-f", "--seccomp-bpf", "-I", "3", "-qq", "-e", "signal=none", "-o", trace,
               "-e", "trace=" + calls, "-e", "inject=%s:delay_enter=%d" % (calls, HOLD * 10 ** 6)
               ] + cmd
    p = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, start_new_session=True)
    if isinstance(moment, str):
        pid = held_at(p, trace, moment, LOGS[script])
        if alone:                                # the recipe, which strace started
            os.kill([q for q in processes_of(p.pid) if q != p.pid and parent_of(q) == p.pid][0],
                    signum)
        else:
            os.killpg(p.pid, signum)
        if not still_held(trace, pid):
            end_tree(p.pid)
            sys.exit("%s: the process held at its %s moment was let go before its stop came; "
                     "hold it longer than %d s" % (script, moment, HOLD))
    else:
        limit = time.monotonic() + WAIT_LIMIT
        while not any(name.startswith("mpiexec") for _, name in running(processes_of(p.pid))):
            if p.poll() is not None or time.monotonic() > limit:
                end_tree(p.pid)
                sys.exit("%s ended, or started no mpiexec:\n%s" % (script, p.communicate()[0]))
            time.sleep(0.0005)
        time.sleep(moment / 1000)
        os.killpg(p.pid, signum)
    out = finished(p, "%s stopped as its mpiexec started" % script)
    return p, re.sub(r"(?m)^strace: .*\n", "", out)          # (what strace says of itself)


def check_mpiexec_start(top, env):
    """A stop as mpiexec starts (MPIEXEC_STARTS) ends the job, passed on to it until it has ended
    (never a run that completes past it, nor a process left), and the recipe with 128 + the
    signal: where the run had written nothing, the log and the earlier run's record in it as they
    were, read back as before, said so; else the log is the run's, not recorded, said so; never
    "as the run ended", nor a line added to an earlier run's log, nor a new log left behind."""
    refused = strace_refused(env)
    if refused:
        print("skipped: stops held at mpiexec's start (%s)" % refused)
    folders = {}
    for script, moment, signum, alone in MPIEXEC_STARTS:
        if refused and isinstance(moment, str):
            continue
        name, log = signal.Signals(signum).name, LOGS[script]
        what = "%s with %s at mpiexec's start (%s%s)" % (script, name, moment,
                                                          ", to it alone" if alone else "")
        if script not in folders:
            folders[script] = prepared(top, "start_" + script.split(".")[0], env)
        folder = folders[script]
        path = os.path.join(folder, log)
        recorded = os.path.exists(path) and "nuvexec run record" in open(
            path, errors="replace").read()
        if script != "cga_levels.py" and not recorded:
            if run_limited(recipe(script), folder, env)[0] != 0:   # an earlier run, recorded
                sys.exit("%s did not run before %s" % (script, what))
        earlier, read = as_it_is(path), READS[script] and run_limited(recipe(*READS[script]),
                                                                      folder, env)
        p, out = stopped_as_mpiexec_starts(script, moment, signum, alone, folder, env)
        said = out[out.find("exit status"):] if script.endswith(".sh") else out
        kept = re.fullmatch(r"exit status %d\nstopped by %s: %s\n" % (
            128 + signum, name, LOG_KEPT.format(re.escape(log))), said)
        logged = re.fullmatch(r"exit status %d\nstopped by %s: %s\n" % (
            128 + signum, name, RUN_LOGGED.format(re.escape(log))), said)
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        if script == "cga_levels.py":
            kept = out == LEVELS_STOPPED.format(name=name) and as_it_is(path) == earlier
            logged = out == LEVELS_STOPPED.format(name=name) and as_it_is(path) != earlier
        if (p.returncode not in (128 + signum, -signum) or "Traceback" in out
                or not (kept and moment != "placed" or logged and moment != "forked")
                or kept and (as_it_is(path) != earlier or read and run_limited(
                    recipe(*READS[script]), folder, env) != read)
                or logged and ("nuvexec run " in text or SUCCESS in text or read and run_limited(
                    recipe(*READS[script]), folder, env)[0] == 0)
                or [n for n in os.listdir(folder) if ".writing-" in n or n in (
                    "fixed.log", "level0.96.log")] or left_running(folder)):
            sys.exit("%s does not stop the run, saying so, with the log as it was or the run's "
                     "(status %d, the log as it was %s, left %s, in its folder %s):\n%s\nlog "
                     "ends:\n%s" % (what, p.returncode, as_it_is(path) == earlier,
                                     left_running(folder), sorted(os.listdir(folder)),
                                     out[-2000:], text[-600:]))


GAVE_UP = "{script}: this folder is still held by another program (flock) after {s} s: nothing run\n"
LEVELS_STOPPED = "cga_levels.py: stopped by {name}; the levels were not all run\n"
# A run recipe started in a folder that another program holds (a real flock): (the recipe, what
# comes once it says that it waits: "let go", the folder let go; "kept", held past the bound;
# or a signal, to the recipe alone or to its process group, and what the recipe then says).
HELD = [("dif_run.sh", "let go", None, None), ("dif_run.sh", signal.SIGTERM, "alone", NOTHING_RUN),
        ("dif_run.sh", signal.SIGINT, "group", NOTHING_RUN), ("dif_run.sh", "kept", None, None),
        ("cga_levels.py", "kept", None, None),
        ("cga_levels.py", signal.SIGTERM, "alone", LEVELS_STOPPED),
        ("cga_levels.py", signal.SIGINT, "group", LEVELS_STOPPED)]


def first_line(p, what):
    """The first line that p printed, within WAIT_LIMIT seconds."""
    line, limit = b"", time.monotonic() + WAIT_LIMIT
    while not line.endswith(b"\n"):
        if not select.select([p.stdout], [], [], max(0, limit - time.monotonic()))[0]:
            end_tree(p.pid)
            sys.exit("%s printed no line" % what)
        byte = os.read(p.stdout.fileno(), 1)
        if not byte:
            break
        line += byte
    return line.decode()


def check_folder_held(top, env):
    """A run recipe whose folder another program holds says once that it waits for it, and then
    runs where it is let go, ends at once with a stop, leaving no flock of its own running, or
    gives up after its bound, saying so, with nothing run or changed. The recipes wait side by
    side."""
    bound, started = folder_wait(), []
    for k, (script, then, to, says) in enumerate(HELD):
        folder = prepared(top, "held%d" % k, env)
        holder = subprocess.Popen(["flock", folder, "sh", "-c", "echo held; exec cat"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if holder.stdout.readline() != b"held\n":
            sys.exit("flock could not hold %s" % folder)
        before = sorted(os.listdir(folder))
        p = subprocess.Popen(recipe(script), cwd=folder, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
        waits = FOLDER_WAITS.format(script=script, s=bound)
        if first_line(p, script) != waits:
            end_tree(p.pid)
            sys.exit("%s in a folder held does not say first that it waits for it" % script)
        if then == "let go":
            holder.stdin.close()
        elif then != "kept":
            (os.kill if to == "alone" else os.killpg)(p.pid, then)
        started.append((script, then, says, folder, before, holder, p, time.monotonic()))
    took, left, limit = {}, {}, time.monotonic() + WAIT_LIMIT + bound  # each one's time, as it ends
    while len(took) < len(started) and time.monotonic() < limit:
        for k, (*_, folder, _, _, p, since) in enumerate(started):
            if k not in took and p.poll() is not None:
                took[k] = time.monotonic() - since
                left[k] = left_running(folder, ("flock",), bound / 4)    # while the folder is held
        time.sleep(0.02)
    for k, (script, then, says, folder, before, holder, p, since) in enumerate(started):
        if k not in took:
            end_tree(p.pid)
            sys.exit("%s in a folder held, %s, did not end" % (script, then))
        rest = p.communicate()[0].decode()
        if not holder.stdin.closed:
            holder.stdin.close()
        holder.wait()
        if then == "let go":
            fine = p.returncode == 0 and rest == "exit status 0\nno warning, no error\n"
        elif then == "kept":
            fine = (p.returncode == 1 and rest == GAVE_UP.format(script=script, s=bound)
                    and took[k] > bound / 2 and sorted(os.listdir(folder)) == before)
        else:
            fine = (p.returncode in (128 + then, -then) and not left[k] and took[k] < bound / 2
                    and rest == says.format(name=signal.Signals(then).name))
        if not fine:
            sys.exit("%s in a folder held, %s, does not go on as it should (status %d, %.1f s, "
                     "left running %s):\n%s" % (script, then, p.returncode, took[k], left[k],
                                                 rest[-2000:]))


# A run by hand into a run recipe's log, copied from the recipe's line, while the recipe's run
# runs (its output waiting after its first line): (the recipe, the run by hand, whether that run
# ends before the recipe's output goes on, else it waits, once its shell has emptied the log, until
# the recipe has ended, what the recipe says).
READ_BACK = {"dif_run.sh": ("dif_read.py",), "cga_levels.py": ("cga_read.py", "level0.95")}
BY_HAND = [
    ("dif_run.sh", "mpiexec -n 2 nuvexec dif.xml calls.bin dif_report.xml > dif.log", False,
     "exit status 1\ndif.log: another program wrote into it as the run ran: the run is not "
     "recorded, so the read-backs do not read it\n"),
    ("cga_levels.py", "mpiexec -n 2 nuvexec level.xml friends.bin level0.95_report.xml > "
     "level0.95.log", True, "level 0.95: level0.95.log: another program wrote into it as the run "
     "ran: the run is not recorded, so the read-backs do not read it\n"),
]


def check_by_hand(top, env):
    """A run by hand into a run recipe's log while the recipe's run runs (BY_HAND) is said, in
    one line, whatever bytes the log then holds, and the run is not recorded: its read-back
    refuses it."""
    for k, (script, by_hand, ends_first, says) in enumerate(BY_HAND):
        folder = prepared(top, "by_hand%d" % k, env)
        stub, stubbed = stub_folder(folder, env, "mpiexec")
        p = subprocess.Popen(recipe(script), cwd=folder, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, start_new_session=True,
                             env=dict(stubbed, STOP_AT="mpiexec's output"))
        waiting(p, stub, "%s, or its run," % script)
        os.mkdir(os.path.join(top, "hand%d" % k))
        hand_stub, hand_env = stub_folder(os.path.join(top, "hand%d" % k), env, "mpiexec")
        hand = subprocess.Popen(["bash", "-c", by_hand], cwd=folder, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL,
                                env=dict(hand_env, STOP_AT="" if ends_first else "mpiexec"))
        try:
            if ends_first:
                hand.wait(WAIT_LIMIT)
            else:
                waiting(hand, hand_stub, "the run by hand")
            go_on(stub)
            out = finished(p, "%s with a run by hand into its log" % script)
            go_on(hand_stub)
            hand.wait(WAIT_LIMIT)
        except BaseException:                    # a failure leaves neither waiting for its go
            for left in (p, hand):
                if left.poll() is None:
                    end_tree(left.pid)
            raise
        read_back = recipe(*READ_BACK[script])
        if p.returncode != 1 or out != says or run_limited(read_back, folder, env)[0] != 1:
            sys.exit("%s with a run by hand into its log does not say so (status %d), or its run "
                     "reads back:\n%s" % (script, p.returncode, out[-2000:]))


def test(top, env, readme):
    check_stops(top, env)
    print("run scripts: a stop while a helper starts or runs ends them, saying so, no traceback")
    check_mpiexec_start(top, env)
    print("run recipes: a stop as mpiexec starts passed on until the job has ended, said truly, "
          "the earlier record kept where the run wrote nothing")
    check_folder_held(top, env)
    print("run recipes: a folder held by another program waited for, saying so, and given up")
    check_by_hand(top, env)
    print("run recipes: a run by hand into their log as their run runs said, the run not recorded")


if __name__ == "__main__":
    main(test)
