"""What the recipes do with files: a recipe started where its input is missing
names it; a step whose output is one of its inputs is refused, removing
nothing; a step stopped by a signal says so, ends as the signal does and
leaves nothing; no file is written through a link, a temporary file that a
step killed outright left goes at the next, and a full disk is said as such.

    recipes_files.py README.md NUVEXEC_DIR
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (converted, main, recipe, recipe_xml, RECIPES,  # noqa: E402
                         run_limited, sample_text)

# Recipes started where an input is missing: (the files there, the command,
# what it says).
MISSING = [
    ((), "python3 $R/dif_convert.py", "calls.csv: No such file or directory"),
    ((), "python3 $R/cga_convert.py mine.csv", "mine.csv: No such file or directory"),
    ((), "python3 $R/dif_seeds.py 571", "calls.csv: No such file or directory"),
    ((), "python3 $R/dif_read.py", "energies.csv: No such file or directory"),
    ((), "python3 $R/cga_read.py", "groups_1.clusters.csv: No such file or directory"),
    (("cga.xml",), "python3 $R/cga_read.py", "groups_1.clusters.csv: No such file or directory"),
    ((), "python3 $R/cga_levels.py", "cga.xml: No such file or directory"),
    (("cga.xml",), "python3 $R/cga_levels.py", "friends.bin: No such file or directory"),
    ((), "bash $R/cga_fixed.sh", "cga.xml: No such file or directory"),
    ((), "bash $R/dif_run.sh", "Error;|2303;|dif.xml;|Could not open parameters file"),
    (("cga.xml",), "bash $R/cga_run.sh", "Error;|2305;|friends.bin;|Failed to open input data file"),
]


def check_missing(top, env):
    """A recipe started where its input is missing names it, without a
    traceback, and ends with a status other than 0."""
    for k, (there, command, says) in enumerate(MISSING):
        folder = os.path.join(top, "missing%d" % k)
        os.mkdir(folder)
        for name in there:
            with open(os.path.join(folder, name), "w") as f:
                f.write(recipe_xml(name))
        status, out = run_limited(["bash", "-c", command], folder, env)
        if status == 0 or says not in out or "Traceback" in out:
            sys.exit("%s where its input is missing does not say '%s' (status %d):\n%s"
                     % (command, says, status, out[-2000:]))



# A harness that runs a step (a conversion or the seeds step) as a user does,
# but sends itself the signal(s) NAME at the moment WHERE, so that it comes
# exactly then: "start", at the step's first import after its first line
# (before os, sys and its modules); "numpy", at the first import that numpy
# makes while the step imports it; "reading", as the first block of the calls
# is read; "writing", as its first temporary file is made; "renamed:FILE", just
# after FILE is renamed into place; "paused", once its first temporary file
# holds the data (with SIGSTOP, it stops there, still writing).
STEP_HARNESS = """import builtins, os, signal, sys, tempfile
sys.dont_write_bytecode = True
step, where, name = sys.argv[1], sys.argv[2], sys.argv[3]
sys.argv = [step] + sys.argv[4:]
sys.path.insert(0, os.path.dirname(step))
due, hooked = [where], []
def stop():
    due.clear()
    for one in name.split("+"):
        os.kill(os.getpid(), getattr(signal, one))
real_import, real_mkstemp, real_replace, real_fchmod = (builtins.__import__, tempfile.mkstemp,
                                                        os.replace, os.fchmod)
def hooked_import(module, globals=None, *rest, **named):
    importer = (globals or {}).get("__name__", "")
    if due and (where == "start" and importer == "__main__" and module != "_signal"
                or where == "numpy" and importer.split(".")[0] == "numpy"):
        stop()
    found = real_import(module, globals, *rest, **named)
    read_calls = sys.modules.get("read_calls")
    if where == "reading" and hasattr(read_calls, "parse_block") and not hooked:
        parse = read_calls.parse_block
        read_calls.parse_block = lambda *a: (due and stop(), parse(*a))[1]
        hooked.append(parse)
    return found
def mkstemp(*a, **k):
    made = real_mkstemp(*a, **k)
    if due and where == "writing":
        stop()
    return made
def replace(old, new):
    real_replace(old, new)
    if due and where == "renamed:" + os.path.basename(new):
        stop()
def fchmod(fd, mode):
    real_fchmod(fd, mode)
    if due and where == "paused":
        stop()
builtins.__import__, tempfile.mkstemp = hooked_import, mkstemp
os.replace, os.fchmod = replace, fchmod
exec(compile(open(step).read(), step, "exec"), {"__name__": "__main__", "__file__": step})
"""


def harnessed(step, where, name, *args):
    """The command that runs the step STEP with the harness."""
    return [sys.executable, "-c", STEP_HARNESS, os.path.join(RECIPES, step), where, name, *args]


def contents(*path):
    with open(os.path.join(*path), "rb") as f:
        return f.read()


# The conversions and the seeds step stopped by a signal at a moment of their
# own (the harness's WHERE), in a folder that holds the outputs of an earlier
# run: (the step, its arguments, its calls: the sample or the sample with
# leading zeros on its ids (whose ids map, always written last, has rows), a shell
# command before it, where, the signal(s), the status, what it says when
# stopped (None: it succeeds)). Before its files are all in place a stop says
# so, ends as the signal ends a program (130, 143, 129) and leaves no file it
# writes, not even the earlier run's; once they are, the step ends with 0.
SAYS_CONVERSION, SAYS_SEEDS = "no data file was written", "no seed file was written"
STOPS = [
    ("dif_convert.py", (), "sample", "", "start", "SIGTERM", 143, SAYS_CONVERSION),
    ("dif_convert.py", (), "sample", "", "numpy", "SIGINT", 130, SAYS_CONVERSION),
    ("dif_convert.py", (), "sample", "", "reading", "SIGINT", 130, SAYS_CONVERSION),
    ("dif_convert.py", (), "sample", "", "writing", "SIGTERM", 143, SAYS_CONVERSION),
    ("dif_convert.py", (), "sample", "", "renamed:calls.bin", "SIGHUP", 129, SAYS_CONVERSION),
    ("dif_convert.py", (), "sample", "", "renamed:calls.bin.info", "SIGINT", 130, SAYS_CONVERSION),
    ("dif_convert.py", (), "sample", "", "renamed:calls.bin.ids", "SIGINT", 0, None),
    ("dif_convert.py", (), "zeros", "", "renamed:calls.bin.info", "SIGTERM", 143, SAYS_CONVERSION),
    ("dif_convert.py", (), "zeros", "", "renamed:calls.bin.ids", "SIGTERM", 0, None),
    ("cga_convert.py", (), "sample", "", "writing", "SIGINT", 130, SAYS_CONVERSION),
    ("cga_convert.py", (), "sample", "", "start", "SIGINT", 130, SAYS_CONVERSION),
    ("cga_convert.py", (), "sample", "", "renamed:friends.bin.ids", "SIGHUP", 0, None),
    ("dif_seeds.py", ("571",), "sample", "", "start", "SIGINT", 130, SAYS_SEEDS),
    ("dif_seeds.py", ("571",), "sample", "", "numpy", "SIGTERM", 143, SAYS_SEEDS),
    ("dif_seeds.py", ("571",), "sample", "", "writing", "SIGHUP", 129, SAYS_SEEDS),
    ("dif_seeds.py", ("571",), "sample", "", "renamed:seeds.txt", "SIGINT", 0, None),
    # a second signal right after the first does not cut the cleanup short
    ("dif_convert.py", (), "sample", "", "writing", "SIGINT+SIGTERM", 130, SAYS_CONVERSION),
    # a signal ignored at the start (nohup) stays ignored
    ("dif_convert.py", (), "sample", "trap '' HUP; ", "start", "SIGHUP", 0, None),
]
WRITES = {"dif_convert.py": ("calls.bin", "calls.bin.info", "calls.bin.ids"),
          "cga_convert.py": ("friends.bin", "friends.bin.info", "friends.bin.ids"),
          "dif_seeds.py": ("seeds.txt",)}


def with_zeros(sample_text):
    """The sample with every id written with a leading 0 but its first caller: the ids in two
    forms, so that a conversion writes an ids map and prints its note on the forms."""
    head, *lines = sample_text.rstrip("\n").split("\n")
    return head + "\n" + "".join("0%s,0%s,%s\n" % tuple(line.split(","))
                                  for line in lines)[1:]


def older_outputs(top, env):
    """A folder with every step's outputs from an earlier run, on other calls."""
    folder = os.path.join(top, "older")
    if not os.path.isdir(folder):
        os.mkdir(folder)
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write("caller,callee,weight\n1,2,3\n2,3,1\n03,1,2\n")
        for step, *args in (("dif_convert.py",), ("cga_convert.py",), ("dif_seeds.py", "1")):
            status, out = run_limited(recipe(step, *args), folder, env)
            if status != 0:
                sys.exit("%s on three calls ended with status %d:\n%s" % (step, status, out))
    return folder


def check_stops(top, sample_text, env):
    """Ctrl-C, SIGTERM or SIGHUP at any moment of a step, from its start
    through numpy's import, reading and writing, up to its last file's rename:
    a line says that it was stopped, it ends as the signal ends a program
    (130, 143, 129), without a traceback, and leaves no temporary file and no
    file it writes (the earlier run's removed too); once its last file is in
    place, it ends with 0 with every file written (and the note on the ids'
    forms printed)."""
    older = older_outputs(top, env)
    calls = {"sample": sample_text, "zeros": with_zeros(sample_text)}
    for k, (step, args, sample, shell, where, name, want, says) in enumerate(STOPS):
        folder = os.path.join(top, "stop%d" % k)
        os.mkdir(folder)
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(calls[sample])
        for written in WRITES[step]:
            if os.path.exists(os.path.join(older, written)):
                shutil.copy(os.path.join(older, written), folder)
        command = " ".join(map(shlex.quote, harnessed(step, where, name, *args)))
        script = "%s%s; exit $?" % (shell, command)
        status, out = run_limited(["bash", "-c", script], folder, env)
        left = sorted(set(os.listdir(folder)) - {"calls.csv"})
        what = "%s %s with %s at %s" % (step, sample, name, where)
        if "Traceback" in out or status != want:
            sys.exit("%s ends with status %d (not %d) or a traceback:\n%s"
                     % (what, status, want, out[-2000:]))
        if says is not None:
            # (bash adds its own line for a program ended by SIGTERM or SIGHUP)
            said = "%s: stopped by %s; %s" % (step, name.split("+")[0], says)
            if out.split("\n")[0] != said or left:
                sys.exit("%s does not say that it was stopped and leave nothing (left %s):\n%s"
                         % (what, left, out[-2000:]))
            continue
        if "stopped by" in out:
            sys.exit("%s says it was stopped, yet ends with 0:\n%s" % (what, out[-2000:]))
        if step == "dif_seeds.py":
            written = {"seeds.txt": b"572\n"}
        else:
            source = converted(top, "dif" if step == "dif_convert.py" else "cga", env)
            written = {name: contents(source, name) for name in WRITES[step][:2]}
        mapped = [WRITES[step][2]] if step != "dif_seeds.py" else []   # a conversion's map
        if (any(contents(folder, name) != text for name, text in written.items())
                or left != sorted(list(written) + mapped)
                or (sample == "zeros") != ("written in two forms" in out)):
            sys.exit("%s does not write its files whole (and the note on the ids' forms) "
                     "(left %s):\n%s" % (what, left, out[-2000:]))
    folder = os.path.join(top, "links")
    os.mkdir(folder)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(sample_text)
    victims = {"victim": "kept\n", "other": "kept too\n"}
    for name, text in victims.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    for name in ("calls.bin.tmp", "friends.bin.tmp", "seeds.txt.tmp", "calls.bin", "seeds.txt"):
        os.symlink("victim", os.path.join(folder, name))
    for name in ("calls.bin.info.tmp", "friends.bin.info.tmp"):
        os.link(os.path.join(folder, "other"), os.path.join(folder, name))
    for step, args in (("dif_convert.py", ()), ("cga_convert.py", ()), ("dif_seeds.py", ("571",))):
        status, out = run_limited(recipe(step, *args), folder, env)
        if status != 0:
            sys.exit("%s beside links named as its files does not succeed:\n%s" % (step, out[-2000:]))
    for name, text in victims.items():
        if open(os.path.join(folder, name)).read() != text:
            sys.exit("a step wrote through a link into %s" % name)
    if contents(folder, "calls.bin") != contents(converted(top, "dif", env), "calls.bin"):
        sys.exit("dif_convert.py beside links does not write the sample's calls.bin")


def state(pid):
    """The state of the process pid (R, S, T, Z ...), None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def paused(folder, env, where, taken):
    """A conversion started in folder with the harness at WHERE ("paused": it
    stops itself once its temporary file for calls.bin holds data; "writing"
    with SIGSTOP: once it is made, empty and not held yet): the process, once
    stopped, and its temporary file (`taken` the temporary files there
    before)."""
    p = subprocess.Popen(harnessed("dif_convert.py", where, "SIGSTOP"), cwd=folder, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + 120
    while state(p.pid) not in ("T", "t"):
        if p.poll() is not None or time.monotonic() > deadline:
            p.kill()
            sys.exit("a conversion that stops itself while it writes ended first (status %s):\n%s"
                     % (p.wait(), p.communicate()[0]))
        time.sleep(0.01)
    temporary = [name for name in os.listdir(folder) if ".writing-" in name and name not in taken]
    held_data = len(temporary) == 1 and os.path.getsize(os.path.join(folder, temporary[0])) > 0
    if len(temporary) != 1 or held_data != (where == "paused"):
        sys.exit("a conversion stopped at %s has not one temporary file (with data once paused): "
                 "%s" % (where, sorted(os.listdir(folder))))
    return p, temporary[0]


def continued(p, what):
    """Continues the process p, stopped; it ends with 0 and prints nothing."""
    os.kill(p.pid, signal.SIGCONT)
    out = p.communicate(timeout=120)[0]
    if p.returncode != 0 or out:
        sys.exit("%s, then continued, does not end with 0 (status %d):\n%s"
                 % (what, p.returncode, out))


def converted_after(folder, env, said, what):
    """Runs a conversion in folder: it ends with 0, saying `said` alone."""
    status, out = run_limited(recipe("dif_convert.py"), folder, env)
    if status != 0 or out.strip().split("\n") != [said]:
        sys.exit("the conversion after %s does not say '%s' alone (status %d):\n%s"
                 % (what, said, status, out[-2000:]))


def check_leftovers(top, sample_text, env):
    """A conversion killed outright (SIGKILL) while it writes leaves its
    temporary file (calls.bin.writing-XXXXXXXX.tmp); the next conversion
    removes it, saying so in a line, but not the temporary file of a
    conversion still running (stopped while it writes), nor a user's files of
    like names; the one still running then ends with 0. A temporary file
    made and left empty for 2 s, its writer stopped before it held it, goes
    too, and its writer makes it anew."""
    folder = os.path.join(top, "leftovers")
    os.mkdir(folder)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(sample_text)
    users = {"calls.bin.backup.tmp": "a user's own\n", "calls.bin.20261214.tmp": "a user's too\n"}
    for name, text in users.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    running = killed = late = None
    left_by = ", left by a step that was ended while writing"
    try:
        running, running_temporary = paused(folder, env, "paused", ())
        killed, left = paused(folder, env, "paused", (running_temporary,))
        size = os.path.getsize(os.path.join(folder, left))
        killed.kill()
        killed.communicate()
        converted_after(folder, env, "removed %s (%d bytes)%s" % (left, size, left_by),
                        "one killed outright")
        if not os.path.exists(os.path.join(folder, running_temporary)):
            sys.exit("a conversion removes the temporary file of one still running")
        continued(running, "a conversion stopped while it writes")
        late, empty = paused(folder, env, "writing", ())
        while time.time() - os.stat(os.path.join(folder, empty)).st_mtime <= 2.0:
            time.sleep(0.05)
        converted_after(folder, env, "removed %s (0 bytes)%s" % (empty, left_by),
                        "one stopped before it held its new temporary file")
        continued(late, "a conversion whose new temporary file was taken")
    finally:
        for p in (running, killed, late):
            if p and p.poll() is None:
                p.kill()
                p.communicate()
    for name, text in users.items():
        if open(os.path.join(folder, name)).read() != text:
            sys.exit("a conversion removes or changes a user's %s" % name)
    there = sorted(os.listdir(folder))
    if (there != sorted(["calls.csv", "calls.bin", "calls.bin.info", "calls.bin.ids"] + list(users))
            or contents(folder, "calls.bin") != contents(converted(top, "dif", env), "calls.bin")):
        sys.exit("the conversions leave other files than the sample's: %s" % there)


# A step whose output is one of its inputs, by name, link, second name or
# another spelling, and a conversion given its calls and data file the wrong
# way round: (the files there, the command, what it says). It is refused
# before anything is removed.
INPUTS_AS_OUTPUTS = [
    (("mine.csv",), "python3 $R/dif_convert.py mine.bin mine.csv",
     "mine.csv: not a data file as a conversion writes it (the calls come first, then the data "
     "file): nothing was removed"),
    (("mine.csv",), "python3 $R/dif_seeds.py 571 --seeds mine.csv --calls mine.csv",
     "mine.csv: the input of this step (the calls) cannot be its output (the seed file): nothing "
     "was removed"),
    (("calls.csv", "seeds.txt"), "python3 $R/dif_seeds.py 571 --seeds ./calls.csv",
     "./calls.csv: the same file as calls.csv, the input of this step (the calls); it cannot be "
     "its output (the seed file): nothing was removed"),
    (("mine.csv", "calls.bin"),
     "ln mine.csv mine.bin && python3 $R/dif_convert.py mine.csv mine.bin",
     "mine.bin: the same file as mine.csv, the input of this step (the calls); it cannot be its "
     "output (the data file): nothing was removed"),
    (("calls.csv", "friends.bin"), "ln -s ../d/calls.csv calls.bin && python3 $R/cga_convert.py "
     "../d/calls.csv calls.bin",
     "calls.bin: the same file as ../d/calls.csv, the input of this step (the calls); it cannot be "
     "its output (the data file): nothing was removed"),
    (("export.info",), "python3 $R/dif_convert.py export.info export",
     "export.info: the input of this step (the calls) cannot be its output (the column file): "
     "nothing was removed"),
]


def check_inputs_as_outputs(top, sample_text, env):
    """A step whose output is one of its inputs is refused, naming both,
    with a status other than 0, and removes nothing: neither the input nor
    an earlier run's outputs."""
    older = older_outputs(top, env)
    for k, (there, command, says) in enumerate(INPUTS_AS_OUTPUTS):
        folder = os.path.join(top, "inout%d" % k, "d")
        os.makedirs(folder)
        for name in there:
            if name.endswith(".bin") or name == "seeds.txt":
                shutil.copy(os.path.join(older, name), folder)
            else:
                with open(os.path.join(folder, name), "w") as f:
                    f.write(sample_text)
        before = {name: contents(folder, name) for name in os.listdir(folder)}
        status, out = run_limited(["bash", "-c", command], folder, env)
        after = {name: contents(folder, name) for name in os.listdir(folder) if name in before}
        if status == 0 or out.strip() != says or after != before:
            sys.exit("%s is not refused, saying '%s' and removing nothing (status %d, kept %s "
                     "of %s):\n%s" % (command, says, status, sorted(after), sorted(before),
                                       out[-2000:]))


def check_full_at_map(top, sample_text, env):
    """A disk that fills as the ids map is written: the conversion names
    the map and says why (the system's reason), and leaves no data file."""
    if not shutil.which("unshare"):
        print("skipped: a full disk at the ids map: no unshare command to mount a file system of "
              "its own")
        return
    private = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    folder = os.path.join(top, "full_at_map")
    d = os.path.join(folder, "d")
    os.makedirs(d)
    text = with_zeros(sample_text)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(text)
    data = os.path.getsize(os.path.join(converted(top, "dif", env), "calls.bin"))
    full = 4096 * (pages(len(text)) + pages(data) + 2)   # the calls, the data, the column file
    # and the first page of the map, so that the map fills it and finds no more
    script = ("mount -t tmpfs -o size={full} tmpfs {d} && cp calls.csv {d} && cd {d} && "
              "echo ready && python3 $R/dif_convert.py; echo \"status $?\"; echo left: $(ls -A)"
              ).format(d=d, full=full)
    status, out = run_limited(private + ["bash", "-c", script], folder, env)
    if not re.search(r"^ready$", out, re.M):
        print("skipped: a full disk at the ids map: no file system of its own could be mounted "
              "here (%s)" % out.strip().split("\n")[0])
        return
    left = re.search(r"^left:(.*)$", out, re.M).group(1).split()
    said = "calls.bin.ids: No space left on device"
    if (re.findall(r"^status (\d+)$", out, re.M) == ["0"] or said not in out.split("\n")
            or "Traceback" in out or left != ["calls.csv"]):
        sys.exit("a conversion whose disk fills at the ids map does not say '%s' and leave no data "
                 "file (left %s):\n%s" % (said, left, out[-2000:]))


def pages(size):
    return (size + 4095) // 4096


def test(top, env, readme):
    check_missing(top, env)
    print("recipes: where an input is missing they name it")
    text = sample_text()
    check_inputs_as_outputs(top, text, env)
    print("recipes: an output that is an input refused, removing nothing")
    check_stops(top, text, env)
    print("recipes: a step stopped by a signal at any moment before its files are in place says "
          "so, ends as the signal does and leaves nothing, and after that ends with 0; no file "
          "written through a link")
    check_leftovers(top, text, env)
    print("recipes: a temporary file left by a conversion killed outright goes at the next, "
          "saying so; one still written and a user's own stay")
    check_full_at_map(top, text, env)
    print("recipes: a disk full at the ids map said as such")


if __name__ == "__main__":
    main(test)
