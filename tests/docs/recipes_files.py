"""What the recipes do with files: a recipe started where its input is missing
names it; a step whose output is one of its inputs is refused, removing
nothing; a step stopped by a signal says so, ends as the signal does and
leaves nothing, also where its terminal closes and that line cannot be
written; an output is the file that the system names, also through linked
folders, and no file is written through a link of a like name; a temporary
file that a step killed outright left goes at the next, where every machine
sees the locks; a full disk is said as such; the run recipes' parameter
files: every level.xml of cga_levels.py its own, a pipe or a folder at
cga_fixed.sh's refused.

    recipes_files.py README.md NUVEXEC_DIR
"""
import json
import os
import pty
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (converted, harnessed, main, paused, ran, recipe, recipe_xml,  # noqa: E402
                         RECIPES, run_limited, run_mounted, pages, sample_text, state, WAIT_LIMIT)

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
    ((), "bash $R/dif_run.sh", "dif.xml: No such file or directory, in "),
    (("cga.xml",), "bash $R/cga_run.sh", "friends.bin: No such file or directory, in "),
]


def check_missing(top, env):
    """A recipe started where its input is missing names it, without a
    traceback, and ends with a status other than 0, nothing made in its
    folder (a run script starts no run there, nor leaves a log)."""
    for k, (there, command, says) in enumerate(MISSING):
        folder = os.path.join(top, "missing%d" % k)
        os.mkdir(folder)
        for name in there:
            with open(os.path.join(folder, name), "w") as f:
                f.write(recipe_xml(name))
        status, out = run_limited(["bash", "-c", command], folder, env)
        made = sorted(set(os.listdir(folder)) - set(there))
        if status == 0 or says not in out or "Traceback" in out or made:
            sys.exit("%s where its input is missing does not say '%s', or makes %s (status %d):"
                     "\n%s" % (command, says, made, status, out[-2000:]))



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


# A conversion whose terminal closes (its standard output and error on it, the conversion the
# session leader that has it as its controlling terminal, so that the kernel sends it SIGHUP as
# the terminal goes): (the harness's WHERE, at which it stops itself and the terminal is
# closed; its calls; the status; whether every file is there afterwards). Its line cannot be
# written (EIO) and changes nothing: stopped before its last rename, it ends as SIGHUP ends a
# program with its files removed; after it, as its note on the ids' forms is printed, with 0
# and every file whole.
TERMINAL_CLOSED = [
    ("reading", "sample", 128 + signal.SIGHUP, False),
    ("renamed:calls.bin.ids", "zeros", 0, True),
]


def status_of(pid, limit=WAIT_LIMIT):
    """The status of the child pid once it ends (128 + the signal that ended it), as a shell
    gives it; past the limit it is killed and the test stops."""
    deadline = time.monotonic() + limit
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            code = os.waitstatus_to_exitcode(status)
            return 128 - code if code < 0 else code
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.exit("a conversion on a terminal did not end within %d s" % limit)
        time.sleep(0.01)


def check_terminal_closed(top, sample_text, env):
    """A conversion whose terminal closes at a moment of its own (TERMINAL_CLOSED), in a folder
    that holds an earlier run's outputs, ends as if its line had been written."""
    older = older_outputs(top, env)
    calls = {"sample": sample_text, "zeros": with_zeros(sample_text)}
    for k, (where, sample, want, kept) in enumerate(TERMINAL_CLOSED):
        folder = os.path.join(top, "terminal%d" % k)
        os.mkdir(folder)
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(calls[sample])
        for name in WRITES["dif_convert.py"]:
            shutil.copy(os.path.join(older, name), folder)
        command = harnessed("dif_convert.py", where, "SIGSTOP")
        try:
            pid, terminal = pty.fork()
        except OSError as error:
            print("skipped: a conversion whose terminal closes: no terminal here (%s)" % error)
            return
        if pid == 0:                               # the session leader, on the terminal
            try:
                os.chdir(folder)
                os.execve(command[0], command, env)
            finally:
                os._exit(127)
        deadline = time.monotonic() + WAIT_LIMIT
        while state(pid) not in ("T", "t"):
            if time.monotonic() > deadline or state(pid) == "Z":
                os.close(terminal)
                if state(pid) != "Z":
                    os.kill(pid, signal.SIGKILL)
                sys.exit("a conversion on a terminal did not stop itself at %s (status %d)"
                         % (where, status_of(pid)))
            time.sleep(0.01)
        os.close(terminal)                         # the terminal closes: SIGHUP, then SIGCONT
        status = status_of(pid)
        left = sorted(set(os.listdir(folder)) - {"calls.csv"})
        source = converted(top, "dif", env)
        whole = left == sorted(WRITES["dif_convert.py"]) and all(
            contents(folder, name) == contents(source, name)
            for name in WRITES["dif_convert.py"][:2])
        if status != want or not (whole if kept else not left):
            sys.exit("a conversion whose terminal closes at %s ends with %d (not %d), leaving %s"
                     % (where, status, want, left))


# A conversion's note on the ids' forms that cannot be written: (what, the command). A pipe
# whose reader is gone is made before the conversion starts.
READER_GONE = ("python3 -c 'import os, sys; r, w = os.pipe(); os.close(r); os.dup2(w, 1); "
               "os.execvp(sys.argv[1], sys.argv[1:])' ")
NOTE_UNWRITTEN = [
    ("standard output closed", "python3 $R/dif_convert.py >&-"),
    ("a full device", "python3 $R/dif_convert.py > /dev/full"),
    ("a pipe whose reader is gone", READER_GONE + "python3 $R/dif_convert.py"),
]


def check_note_unwritten(top, sample_text, env):
    """A conversion whose note on the ids' forms cannot be written ends with 0, saying nothing
    else, with every file whole."""
    source = converted(top, "dif", env)
    for k, (what, command) in enumerate(NOTE_UNWRITTEN):
        folder = os.path.join(top, "unwritten%d" % k)
        os.mkdir(folder)
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(with_zeros(sample_text))
        status, out = run_limited(["bash", "-c", command], folder, env)
        left = sorted(set(os.listdir(folder)) - {"calls.csv"})
        if (status != 0 or out or left != sorted(WRITES["dif_convert.py"])
                or any(contents(folder, name) != contents(source, name)
                       for name in WRITES["dif_convert.py"][:2])):
            sys.exit("a conversion whose note meets %s does not end with 0 and its files whole "
                     "(status %d, left %s):\n%s" % (what, status, left, out[-2000:]))


def check_links(top, sample_text, env):
    """A link at an output's name to an earlier run's output is followed:
    the file it names is replaced (made, where it names none), the link
    stays; links and second names of like names are left alone, and no file
    is written through them."""
    older = older_outputs(top, env)
    folder = os.path.join(top, "links")
    kept = os.path.join(folder, "kept")
    os.makedirs(kept)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(sample_text)
    for name in WRITES["dif_convert.py"] + WRITES["dif_seeds.py"]:
        shutil.copy(os.path.join(older, name), kept)
    for name in WRITES["dif_convert.py"] + WRITES["dif_seeds.py"] + ("friends.bin",):
        os.symlink(os.path.join("kept", name), os.path.join(folder, name))
    victims = {"victim": "kept\n", "other": "kept too\n"}
    for name, text in victims.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    for name in ("calls.bin.tmp", "friends.bin.tmp", "seeds.txt.tmp"):
        os.symlink("victim", os.path.join(folder, name))
    for name in ("calls.bin.info.tmp", "friends.bin.info.tmp"):
        os.link(os.path.join(folder, "other"), os.path.join(folder, name))
    links = {name: os.readlink(os.path.join(folder, name)) for name in os.listdir(folder)
             if os.path.islink(os.path.join(folder, name))}
    for step, args in (("dif_convert.py", ()), ("cga_convert.py", ()), ("dif_seeds.py", ("571",))):
        status, out = run_limited(recipe(step, *args), folder, env)
        if status != 0 or out:
            sys.exit("%s beside links named as its files does not succeed silently:\n%s"
                     % (step, out[-2000:]))
    for name, text in victims.items():
        if open(os.path.join(folder, name)).read() != text:
            sys.exit("a step wrote through a link into %s" % name)
    if {name: os.path.islink(os.path.join(folder, name)) and os.readlink(os.path.join(folder, name))
            for name in links} != links:
        sys.exit("a step removed or changed a link: %s" % sorted(os.listdir(folder)))
    wanted = {name: contents(converted(top, "dif" if name.startswith("calls") else "cga", env), name)
              for name in WRITES["dif_convert.py"][:2] + WRITES["cga_convert.py"][:2]}
    wanted["seeds.txt"] = b"572\n"
    made = sorted(os.listdir(kept))
    beside = set(os.listdir(folder)) - set(links)
    if (any(contents(folder, name) != text for name, text in wanted.items())
            or made != sorted(WRITES["dif_convert.py"] + WRITES["dif_seeds.py"] + ("friends.bin",))
            or beside != {"calls.csv", "kept", "friends.bin.info", "friends.bin.ids",
                          "calls.bin.info.tmp", "friends.bin.info.tmp"} | set(victims)):
        sys.exit("the steps beside links do not write the files the links name: kept/ holds %s, "
                 "beside them %s" % (made, sorted(beside)))


def continued(p, what):
    """Continues the process p, stopped; it ends with 0 and prints nothing."""
    os.kill(p.pid, signal.SIGCONT)
    out = p.communicate(timeout=WAIT_LIMIT)[0]
    if p.returncode != 0 or out:
        sys.exit("%s, then continued, does not end with 0 (status %d):\n%s"
                 % (what, p.returncode, out))


def converted_after(folder, env, said, what, as_user=(), recipes=RECIPES):
    """Runs a conversion in folder: it ends with 0, saying `said` alone."""
    status, out = run_limited(list(as_user) + [sys.executable,
                                               os.path.join(recipes, "dif_convert.py")],
                              folder, env)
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
        converted_after(folder, env, "removed %s (0 bytes), left empty by a step that was ended"
                        % empty,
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


# Mounts as /proc/self/mountinfo gives them (NFS cannot be mounted here), with the kind of their
# file system (statfs's f_type), and why a lock on a file there may go unseen by a step on another
# machine that writes there (None: every such step sees it), as whole_files.locks_unseen says: a
# local file system, NFS that shares its locks, NFS mounts that keep flock's locks on this
# machine, one that keeps only POSIX locks there, one that the table lacks, and sshfs.
NFS_OPTIONS = ("rw,vers=3,rsize=1048576,wsize=1048576,namlen=255,hard,{}proto=tcp,timeo=600,"
               "retrans=2,sec=sys,mountaddr=10.0.0.2,mountvers=3,mountport=20048,mountproto=udp,"
               "local_lock={},addr=10.0.0.2")
NFS_LINE = "512 29 0:53 / /mnt/lab\\040share rw,relatime shared:301 - nfs fs.example:/export {}\n"
MOUNTS = [
    (0xEF53, "29 1 253:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n", None),
    (0x6969, NFS_LINE.format(NFS_OPTIONS.format("", "none")), None),
    (0x6969, NFS_LINE.replace("nfs ", "nfs4 ").format(
        "rw,relatime,vers=4.2,rsize=1048576,wsize=1048576,namlen=255,hard,proto=tcp,timeo=600,"
        "retrans=2,sec=sys,clientaddr=10.0.0.7,local_lock=none,addr=10.0.0.2"), None),
    (0x6969, NFS_LINE.format(NFS_OPTIONS.format("nolock,", "all")),
     "nfs mounted nolock keeps this machine's locks to itself"),
    (0x6969, NFS_LINE.format(NFS_OPTIONS.format("", "flock")),
     "nfs mounted local_lock=flock keeps this machine's locks to itself"),
    (0x6969, NFS_LINE.format(NFS_OPTIONS.format("", "posix")), None),
    (0x6969, NFS_LINE.replace("0:53", "0:54").format(NFS_OPTIONS.format("", "none")),
     "its mount is not in /proc/self/mountinfo"),
    (0x65735546, "530 29 0:53 / /home/u/remote rw,nosuid,nodev,relatime shared:310 - fuse.sshfs "
                 "u@lab:/data rw,user_id=1000,group_id=1000\n",
     "fuse.sshfs is not a file system whose locks every machine is known to see"),
]
# Judges each case of MOUNTS given as JSON, all on the device 0:53, or each folder given.
JUDGE = """import json, os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.environ["R"], "lib"))
import whole_files
if sys.argv[1] == "mounts":
    print(json.dumps([whole_files.locks_unseen(kind, os.makedev(0, 53), [line])
                      for kind, line, _ in json.loads(sys.argv[2])]))
else:
    print(json.dumps([whole_files.locks_unseen_in(folder) for folder in sys.argv[2:]]))
"""


def check_lock_judging(top, env):
    """Whether a temporary file left may be judged by its lock is read from the folder's file
    system and, on NFS, from this machine's mount options (MOUNTS); on real mounts, a tmpfs and
    the tests' own folder are judged, and a file system that keeps its locks to each machine
    (hugetlbfs, where the system has it) is not, saying why."""
    status, out = run_limited([sys.executable, "-c", JUDGE, "mounts", json.dumps(MOUNTS)], top, env)
    if status != 0 or json.loads(out) != [why for _, _, why in MOUNTS]:
        sys.exit("the mounts' lock semantics are not read as they are (status %d):\n%s\nnot %s"
                 % (status, out[-2000:], [why for _, _, why in MOUNTS]))
    folder = os.path.join(top, "mounts")
    os.mkdir(folder)
    script = ("mkdir ram huge && mount -t tmpfs tmpfs ram && echo ready && "
              "{ mount -t hugetlbfs none huge 2> /dev/null && echo hugetlbfs mounted; true; } && "
              "python3 -c %s folders ram huge ." % shlex.quote(JUDGE))
    status, out = run_mounted(script, folder, env)
    if status is None:
        print("skipped: lock semantics on real mounts: " + out)
        return
    huge = ("hugetlbfs is not a file system whose locks every machine is known to see"
            if "hugetlbfs mounted" in out else None)
    if status != 0 or json.loads(out.strip().split("\n")[-1]) != [None, huge, None]:
        sys.exit("the lock semantics of a tmpfs, a hugetlbfs and the tests' folder are not read as "
                 "they are (status %d):\n%s" % (status, out[-2000:]))
    if huge is None:
        print("skipped: a file system whose locks are not judged: no hugetlbfs could be mounted")


# Outputs named through linked folders, whose links name files by a relative path: (a shell
# command that lays out the links and the other files there, the step, the files it writes as
# the system names them: the data file, its column file and its ids map, or the --csv file).
# The layout keeps, where the link's text read from the folder given would lead, a file that the
# step could have written: another project's data file, or a read-back's CSV ($OLDER holds an
# earlier run's outputs). Each of those stays as it is.
THEIRS_CSV = "printf 'GroupNumber,Id,IsCoreNode,InPrintedGroup\\n1,5,1,1\\n' > "
LINKED = [
    ("mkdir -p far/sub far/other other && ln -s far/sub res && "
     "ln -s ../other/calls.bin far/sub/calls.bin && cp $OLDER/calls.bin far/other/calls.bin && "
     "cp $OLDER/calls.bin other/calls.bin", "python3 $R/dif_convert.py calls.csv res/calls.bin",
     {"far/other/calls.bin": "calls.bin", "far/sub/calls.bin.info": "calls.bin.info",
      "far/sub/calls.bin.ids": "calls.bin.ids"}),
    ("mkdir -p x/y/other x/z x/other other && ln -s x/y deep && ln -s ../z x/y/res && "
     "ln -s ../other/calls.bin x/z/calls.bin && cp $OLDER/calls.bin x/y/other/calls.bin && "
     "cp $OLDER/calls.bin other/calls.bin",
     "python3 $R/dif_convert.py calls.csv deep/res/calls.bin",
     {"x/other/calls.bin": "calls.bin", "x/z/calls.bin.info": "calls.bin.info",
      "x/z/calls.bin.ids": "calls.bin.ids"}),
    ("mkdir -p far/sub far/other other && ln -s far/sub res && "
     "ln -s ../other/out.csv far/sub/out.csv && " + THEIRS_CSV + "other/out.csv",
     "python3 $R/dif_read.py --csv res/out.csv", {"far/other/out.csv": "out.csv"}),
    ("mkdir -p x/y/other x/z x/other && ln -s x/y deep && ln -s ../z x/y/res && "
     "ln -s ../other/out.csv x/z/out.csv && " + THEIRS_CSV + "x/y/other/out.csv && "
     + THEIRS_CSV + "x/other/out.csv", "python3 $R/dif_read.py --csv deep/res/out.csv",
     {"x/other/out.csv": "out.csv"}),
]


def check_linked_folders(top, env):
    """A step whose output is named through a linked folder, and then a link whose target is
    relative, writes the file that the system names (made, or replaced where it is an earlier
    run's), prints what it prints with plain names, and changes nothing else: another project's
    file where the link's text, read from the folder given, would lead stays."""
    source, older = ran(top, "dif", env), older_outputs(top, env)
    plain = os.path.join(top, "linked_plain")
    os.mkdir(plain)
    for entry in os.listdir(source):
        os.link(os.path.join(source, entry), os.path.join(plain, entry))
    said = {"dif_convert.py": "", "dif_read.py": run_limited(
        recipe("dif_read.py", "--csv", "out.csv"), plain, env)[1]}
    wanted = {name: contents(plain, name) for name in ("out.csv",)}
    wanted.update({name: contents(source, name)
                   for name in ("calls.bin", "calls.bin.info", "calls.bin.ids")})
    for k, (layout, command, written) in enumerate(LINKED):
        folder = os.path.join(top, "linked%d" % k)
        os.mkdir(folder)
        for entry in os.listdir(source):
            os.link(os.path.join(source, entry), os.path.join(folder, entry))
        subprocess.check_call(["bash", "-c", layout], cwd=folder, env=dict(env, OLDER=older))
        before = snapshot(folder)
        status, out = run_limited(["bash", "-c", command], folder, env)
        after = snapshot(folder)
        changed = sorted(key for key in set(before) | set(after)
                         if before.get(key) != after.get(key))
        step = re.search(r"\w+\.py", command).group(0)
        if (status != 0 or out != said[step] or changed != sorted(written)
                or any(after[path][1] != wanted[name] for path, name in written.items())):
            sys.exit("%s through linked folders does not write %s alone, as the system names them "
                     "(status %d, changed %s):\n%s" % (command, sorted(written), status, changed,
                                                        out[-2000:]))


# Outputs that a step refuses before anything is removed: one of its inputs,
# by name, link, second name or another spelling; a file that the step could
# not have written (the calls and the data file the wrong way round, a user's
# notes at a column file's, an ids map's or a seed file's name, also through
# a link); a folder (a pipe as the data file beside it stays): (the files
# there: a name or (name, text), a shell command that prepares more, the
# command, what it says).
NOTES = "my notes: seeds 571 and 828\n"
REFUSED_OUTPUTS = [
    (("mine.csv",), "", "python3 $R/dif_convert.py mine.bin mine.csv",
     "mine.csv: not a data file as a conversion writes it (the calls come first, then the data "
     "file): nothing was removed"),
    (("mine.csv",), "", "python3 $R/dif_seeds.py 571 --seeds mine.csv --calls mine.csv",
     "mine.csv: the input of this step (the calls) cannot be its output (the seed file): nothing "
     "was removed"),
    (("calls.csv", "seeds.txt"), "", "python3 $R/dif_seeds.py 571 --seeds ./calls.csv",
     "./calls.csv: the same file as calls.csv, the input of this step (the calls); it cannot be "
     "its output (the seed file): nothing was removed"),
    (("mine.csv", "calls.bin"), "ln mine.csv mine.bin", "python3 $R/dif_convert.py mine.csv mine.bin",
     "mine.bin: the same file as mine.csv, the input of this step (the calls); it cannot be its "
     "output (the data file): nothing was removed"),
    (("calls.csv", "friends.bin"), "ln -s ../d/calls.csv calls.bin",
     "python3 $R/cga_convert.py ../d/calls.csv calls.bin",
     "calls.bin: the same file as ../d/calls.csv, the input of this step (the calls); it cannot be "
     "its output (the data file): nothing was removed"),
    (("export.info",), "", "python3 $R/dif_convert.py export.info export",
     "export.info: the input of this step (the calls) cannot be its output (the column file): "
     "nothing was removed"),
    (("calls.csv", "thesis", ("thesis.info", NOTES)), "", "python3 $R/dif_convert.py calls.csv thesis",
     "thesis.info: not a column file as a conversion writes it: nothing was removed"),
    (("calls.csv", "calls.bin", "calls.bin.info", ("calls.bin.ids", "x\n")), "",
     "python3 $R/dif_convert.py", "calls.bin.ids: not an ids map as a conversion writes it: nothing "
     "was removed"),
    (("calls.csv", ("mine.txt", NOTES)), "", "python3 $R/dif_seeds.py 571 --seeds mine.txt",
     "mine.txt: not a seed file as dif_seeds.py writes it: nothing was removed"),
    (("calls.csv", ("my_seeds.txt", "0571\n0828\n")), "",
     "python3 $R/dif_seeds.py $(cat my_seeds.txt) --seeds my_seeds.txt",
     "my_seeds.txt: not a seed file as dif_seeds.py writes it: nothing was removed"),
    (("calls.csv", ("my_seeds.txt", "571\n828\n")), "",
     "python3 $R/dif_seeds.py $(cat my_seeds.txt) --seeds my_seeds.txt",
     "my_seeds.txt: not a seed file as dif_seeds.py writes it: nothing was removed"),
    (("calls.csv", ("notes.txt", NOTES)), "ln -s notes.txt seeds.txt", "python3 $R/dif_seeds.py 571",
     "seeds.txt: not a seed file as dif_seeds.py writes it: nothing was removed"),
    (("calls.csv", ("notes.txt", NOTES)), "ln -s notes.txt friends.bin.info",
     "python3 $R/cga_convert.py", "friends.bin.info: not a column file as a conversion writes it: "
     "nothing was removed"),
    (("calls.csv",), "mkfifo p.bin && mkdir p.bin.info", "python3 $R/dif_convert.py calls.csv p.bin",
     "p.bin.info: Is a directory: nothing was removed"),
]


def snapshot(folder):
    """What the folder and the folders in it hold, by their paths from it: each entry's kind, and
    a file's bytes and permissions or a link's target."""
    held = {}
    for path, folders, names in os.walk(folder):
        for name in folders + names:
            entry = os.path.join(path, name)
            st = os.lstat(entry)
            key = os.path.relpath(entry, folder)
            if stat.S_ISLNK(st.st_mode):
                held[key] = ("link", os.readlink(entry))
            elif stat.S_ISREG(st.st_mode):
                held[key] = ("file", contents(entry), stat.S_IMODE(st.st_mode))
            else:
                held[key] = (stat.S_IFMT(st.st_mode),)
    return held


def check_refused_outputs(top, sample_text, env):
    """An output that a step may not write (REFUSED_OUTPUTS) is refused,
    naming it and why, with a status other than 0, and nothing is removed,
    made or changed: neither the input, nor a user's file, nor an earlier
    run's outputs."""
    older = older_outputs(top, env)
    for k, (there, setup, command, says) in enumerate(REFUSED_OUTPUTS):
        folder = os.path.join(top, "refused%d" % k, "d")
        os.makedirs(folder)
        for name in there:
            name, text = name if isinstance(name, tuple) else (name, None)
            if text is None and name.startswith(("calls.bin", "friends.bin", "seeds.txt")):
                shutil.copy(os.path.join(older, name), folder)
            elif text is None and name == "thesis":
                shutil.copy(os.path.join(older, "calls.bin"), os.path.join(folder, name))
            else:
                with open(os.path.join(folder, name), "w") as f:
                    f.write(sample_text if text is None else text)
        if setup:
            subprocess.check_call(["bash", "-c", setup], cwd=folder)
        before = snapshot(folder)
        status, out = run_limited(["bash", "-c", command], folder, env)
        after = snapshot(folder)
        if status == 0 or out.strip() != says or after != before:
            sys.exit("%s is not refused, saying '%s' and leaving all as it was (status %d, left %s "
                     "of %s):\n%s" % (command, says, status, sorted(after), sorted(before),
                                       out[-2000:]))


def check_full_at_map(top, sample_text, env):
    """A disk that fills as the ids map is written: the conversion names
    the map and says why (the system's reason), and leaves no data file."""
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
    status, out = run_mounted(script, folder, env)
    if status is None:
        print("skipped: a full disk at the ids map: " + out)
        return
    left = re.search(r"^left:(.*)$", out, re.M).group(1).split()
    said = "calls.bin.ids: No space left on device"
    if (re.findall(r"^status (\d+)$", out, re.M) == ["0"] or said not in out.split("\n")
            or "Traceback" in out or left != ["calls.csv"]):
        sys.exit("a conversion whose disk fills at the ids map does not say '%s' and leave no data "
                 "file (left %s):\n%s" % (said, left, out[-2000:]))


def check_pipe_kept(top, sample_text, env):
    """A named pipe as the data file, its data written into it, then a disk
    that is full at the column file: the conversion names the column file and
    says why, and the pipe stays, as does every file it did not write."""
    folder = os.path.join(top, "pipe_kept")
    d = os.path.join(folder, "d")
    os.makedirs(d)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(sample_text)
    script = ("mount -t tmpfs -o size=64k tmpfs {d} && mkfifo {d}/p.bin && "
              "(dd if=/dev/zero of={d}/filler bs=4096 2>/dev/null; true) && cd {d} && echo ready && "
              "{{ cat p.bin > /dev/null & python3 $R/dif_convert.py ../calls.csv p.bin; "
              "echo \"status $?\"; wait; }}; echo left: $(find . -mindepth 1 -printf '%y:%P ')"
              ).format(d=d)
    status, out = run_mounted(script, folder, env)
    if status is None:
        print("skipped: a pipe as the data file on a full disk: " + out)
        return
    left = sorted(re.search(r"^left:(.*)$", out, re.M).group(1).split())
    said = "p.bin.info: No space left on device"
    if (re.findall(r"^status (\d+)$", out, re.M) != ["1"] or said not in out.split("\n")
            or "Traceback" in out or left != ["f:filler", "p:p.bin"]):
        sys.exit("a conversion into a pipe whose disk fills at the column file does not say '%s' "
                 "and keep the pipe (left %s):\n%s" % (said, left, out[-2000:]))


# Names in /dev, /proc and /sys, and "-": (a shell command that prepares the
# folder, the command, its status, what it prints, the entries it leaves in
# /dev beyond those made for it). Each runs in a private mount namespace over
# a /dev of its own (PRIVATE_DEV), never against the system's.
PRIVATE_DEV = ("mount -t tmpfs -o mode=755 tmpfs /dev && ln -s /proc/self/fd/1 /dev/stdout && "
               "ln -s /proc/self/fd /dev/fd && mknod -m 666 /dev/null c 1 3 && "
               "mkdir -m 1777 /dev/shm")
DEV_MADE = ["c null", "d shm", "l fd>/proc/self/fd", "l stdout>/proc/self/fd/1"]
AS_NOBODY = "setpriv --reuid=nobody --regid=nogroup --clear-groups "
SEEDS = "python3 $R/dif_seeds.py 571 --seeds "
SYSTEM_NAMES = [
    ("", SEEDS + "/dev/stdout", 0, "572", []),
    ("", SEEDS + "/dev/fd/1", 0, "572", []),
    ("", SEEDS + "/proc/self/fd/1", 0, "572", []),
    ("ln -s /proc/self me", SEEDS + "me/fd/1", 0, "572", []),
    ("ln -s /dev/fd fds && ln -s fds/1 out", SEEDS + "out", 0, "572", []),
    ("", AS_NOBODY + SEEDS + "/dev/stdout", 0, "572", []),
    ("", AS_NOBODY + SEEDS + "/dev/fd/1", 0, "572", []),
    ("", SEEDS + "/dev/null", 0, "", []),
    ("", SEEDS + "/dev/shm/seeds.txt", 0, "", ["f shm/seeds.txt"]),
    ("", SEEDS + "/dev/seeds.txt", 1, "/dev/seeds.txt: no file is made in /dev: nothing was removed",
     []),
    ("", SEEDS + "/proc/seeds.txt", 1, "/proc/seeds.txt: no file is made in /proc: nothing was "
     "removed", []),
    ("", SEEDS + "/sys/seeds.txt", 1, "/sys/seeds.txt: no file is made in /sys: nothing was removed",
     []),
    ("", "python3 $R/dif_convert.py calls.csv /dev/stdout", 1, "/dev/stdout.info: no file is made "
     "in /dev: nothing was removed", []),
    ("", "python3 $R/dif_convert.py calls.csv /dev/null", 1, "/dev/null.info: no file is made in "
     "/dev: nothing was removed", []),
    ("echo mine > ./-", SEEDS + "- && cat ./-", 0, "572\nmine", []),
    ("mkfifo pipe", "cat pipe > got.txt & " + SEEDS + "pipe; s=$?; wait; cat got.txt; "
     "test -p pipe && echo a pipe; exit $s", 0, "572\na pipe", []),
]


def for_nobody(top):
    """The recipes in a copy under `top` that nobody can read and enter (the checkout may be in
    a folder only its owner enters), made once; None, said, where nobody cannot enter `top` (in
    the build folder, as where the temporary folder forbids running programs, of such a checkout)."""
    os.chmod(top, 0o711)                         # for nobody, into the case's folder
    if not shutil.which("setpriv") or subprocess.run(AS_NOBODY.split() + ["test", "-x", top]
                                                      ).returncode != 0:
        print(f"skipped: as nobody: no setpriv, or {top} is in a folder only its owner enters")
        return None
    readable = os.path.join(top, "recipes_for_nobody")
    if not os.path.isdir(readable):
        shutil.copytree(RECIPES, readable, ignore=shutil.ignore_patterns("__pycache__"))
        for inside, _, names in os.walk(readable):         # whatever the umask of the checkout
            os.chmod(inside, 0o755)
            for name in names:
                os.chmod(os.path.join(inside, name), 0o644)
    return readable


def check_read_only_leftover(top, sample_text, env):
    """For a user other than root, whose data file is read-only, a conversion
    killed outright (SIGKILL) just before it puts the new one in place leaves
    its temporary file read-only too; the next conversion removes it, saying
    so."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("skipped: a read-only leftover: running as nobody needs root and setpriv")
        return
    recipes, as_nobody = for_nobody(top), AS_NOBODY.split()
    if recipes is None:
        return
    folder = os.path.join(top, "read_only_leftover")
    os.mkdir(folder)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(sample_text)
    nobody = subprocess.check_output(["id", "-u", "nobody"], text=True).strip()
    for name in (".", "calls.csv"):
        os.chown(os.path.join(folder, name), int(nobody), -1)
    env = dict(env, R=recipes)
    status, out = run_limited(as_nobody + [sys.executable, os.path.join(recipes, "dif_convert.py")],
                              folder, env)
    if status != 0:
        sys.exit("a conversion as nobody ended with status %d:\n%s" % (status, out[-2000:]))
    os.chmod(os.path.join(folder, "calls.bin"), 0o444)
    killed = None
    try:
        killed, left = paused(folder, env, "paused", (), as_user=as_nobody, recipes=recipes)
        size = os.path.getsize(os.path.join(folder, left))
        killed.kill()
        killed.communicate()
        if stat.S_IMODE(os.stat(os.path.join(folder, left)).st_mode) != 0o444:
            sys.exit("the temporary file of a conversion killed before its rename is not "
                     "read-only as the data file it was to replace")
        converted_after(folder, env, "removed %s (%d bytes), left by a step that was ended while "
                        "writing" % (left, size), "one killed outright, its file read-only",
                        as_nobody, recipes)
    finally:
        if killed and killed.poll() is None:
            killed.kill()
            killed.communicate()


def check_system_names(top, sample_text, env):
    """A step writes "-", /dev/stdout, /dev/fd/1 and /proc/self/fd/1 through
    the descriptor, also reached through links to a folder on their way or
    to them, and for a user who may not change /dev, and a device or
    a pipe into it, removing none of them, nor a user's file named "-"; it
    makes a file in /dev/shm but none in /dev itself, or under /proc or /sys,
    refusing such a name before it writes anything."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: names in /dev: a /dev of its own needs root and the unshare command")
        return
    readable = for_nobody(top)
    for k, (setup, command, want, printed, made) in enumerate(SYSTEM_NAMES):
        if command.startswith(AS_NOBODY) and not readable:
            continue                             # said by for_nobody
        folder = os.path.join(top, "system%d" % k)
        os.mkdir(folder)
        os.chmod(folder, 0o755)
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(sample_text)
        script = ("%s && cd %s && %s && echo ready && (%s); echo \"status $?\"; echo listing; "
                  "find /dev -mindepth 1 -printf '%%y %%P>%%l\\n' | sed 's/>$//'"
                  % (PRIVATE_DEV, shlex.quote(folder), setup or "true", command))
        status, out = run_limited(["unshare", "-m", "bash", "-c", script], folder,
                                  dict(env, R=readable) if command.startswith(AS_NOBODY) else env)
        if not re.search(r"^ready$", out, re.M):
            print("skipped: names in /dev: no /dev of its own could be made here (%s)"
                  % out.strip().split("\n")[0])
            return
        ran_as = re.search(r"^ready\n(.*?)^status (\d+)\nlisting\n(.*)\Z", out, re.M | re.S)
        if (not ran_as or ran_as.group(2) != str(want) or ran_as.group(1).strip() != printed
                or sorted(ran_as.group(3).split("\n")[:-1]) != sorted(DEV_MADE + made)):
            sys.exit("%s does not end with %d, print '%s' and leave /dev as it was (with %s):\n%s"
                     % (command, want, printed, made, out[-2000:]))


# What cga_levels.py is given as cga.xml: (what, the file given), each run twice; every
# level.xml that it writes is its own, replaced by the next run, whatever the file given holds.
LEVELS_GIVEN = [
    ("no OutputFileName", lambda xml: re.sub(r"\s*<OutputFileName>.*?</OutputFileName>", "", xml)),
    ("neither OutputFileName nor SparsityLevel",
     lambda xml: re.sub(r"\s*<(OutputFileName|SparsityLevel)>.*?</\1>", "", xml)),
    ("no parameter file at all", lambda xml: "my notes\n"),
]


def check_levels_own(top, env):
    """cga_levels.py run again on a cga.xml that names no results, or is no parameter file,
    replaces the level.xml that its first run wrote and ends as that run did (with the levels
    of the README where the runs succeed); a parameter file of the user's named level.xml that
    names no results of a level is refused, nothing removed."""
    source = converted(top, "cga", env)
    for k, (what, given) in enumerate(LEVELS_GIVEN):
        folder = os.path.join(top, "levels_own%d" % k)
        os.mkdir(folder)
        for name in ("friends.bin", "friends.bin.info", "friends.bin.ids"):
            os.link(os.path.join(source, name), os.path.join(folder, name))
        with open(os.path.join(folder, "cga.xml"), "w") as f:
            f.write(given(recipe_xml("cga.xml")))
        ran = [run_limited(recipe("cga_levels.py"), folder, env) for _ in range(2)]
        whole = what == "no OutputFileName"
        if (ran[0] != ran[1] or "Traceback" in ran[0][1] or (ran[0][0] == 0) != whole
                or whole != ("the level: 0.98" in ran[0][1])
                or b"<OutputFileName>level%s</OutputFileName>" % (b"0.995" if whole else b"0.95")
                not in contents(folder, "level.xml")):
            sys.exit("cga_levels.py on a cga.xml with %s does not run again as it ran first, "
                     "replacing its level.xml (statuses %d, %d):\n%s\n%s"
                     % (what, ran[0][0], ran[1][0], ran[0][1][-2000:], ran[1][1][-2000:]))
    with open(os.path.join(folder, "level.xml"), "w") as f:
        f.write(LEVELS_GIVEN[0][1](recipe_xml("cga.xml")))
    before = snapshot(folder)
    status, out = run_limited(recipe("cga_levels.py"), folder, env)
    says = "level.xml: not a level's parameter file as cga_levels.py writes it: nothing was removed"
    if status == 0 or out.strip() != says or snapshot(folder) != before:
        sys.exit("cga_levels.py does not refuse a user's level.xml that names no results, "
                 "removing nothing (status %d):\n%s" % (status, out[-2000:]))


# A named pipe or a folder at a parameter file that cga_fixed.sh makes anew: (the name, the shell
# command that makes it, what it is said to be).
FIXED_TAKEN = [
    ("cga_kernel.xml", "mkfifo", "not a regular file"),
    ("cga_kernel.xml", "mkdir", "a folder"),
    ("cga_fixed.xml", "mkfifo", "not a regular file"),
    ("cga_fixed.xml", "mkdir", "a folder"),
]


def check_fixed_taken(top, env):
    """cga_fixed.sh, after a run, with a named pipe or a folder at the name of a parameter file
    that it makes anew, says so in one line, without a traceback, and ends with 1 before
    anything is removed or run: the earlier run's files stay as they were."""
    earlier = os.path.join(top, "fixed_earlier")
    os.mkdir(earlier)
    source = converted(top, "cga", env)
    for name in ("friends.bin", "friends.bin.info", "friends.bin.ids"):
        os.link(os.path.join(source, name), os.path.join(earlier, name))
    shutil.copy(os.path.join(RECIPES, "cga.xml"), earlier)
    status, out = run_limited(recipe("cga_fixed.sh"), earlier, env)
    if status != 0:
        sys.exit("cga_fixed.sh ended with status %d:\n%s" % (status, out[-2000:]))
    for k, (name, make, what) in enumerate(FIXED_TAKEN):
        folder = os.path.join(top, "fixed_taken%d" % k)
        os.mkdir(folder)
        for entry in os.listdir(earlier):
            if entry != name:
                os.link(os.path.join(earlier, entry), os.path.join(folder, entry))
        subprocess.check_call([make, name], cwd=folder)
        before = snapshot(folder)
        status, out = run_limited(recipe("cga_fixed.sh"), folder, env)
        says = "%s: %s, left as it is: nothing run" % (name, what)
        if status != 1 or out.strip() != says or snapshot(folder) != before:
            sys.exit("cga_fixed.sh with %s at %s does not say '%s' alone, leaving all as it was "
                     "(status %d):\n%s" % (make, name, says, status, out[-2000:]))


# Permissions: (the step and its arguments, its file, the permissions given
# to the file of a first run (None: no first run), the umask, those it has
# after the step).
MODES = [
    (("dif_seeds.py", "571"), "seeds.txt", 0o600, 0o022, 0o600),
    (("dif_convert.py",), "calls.bin", 0o640, 0o022, 0o640),
    (("dif_convert.py",), "calls.bin.info", None, 0o027, 0o640),
    (("dif_read.py", "--csv", "priv.csv"), "priv.csv", 0o600, 0o022, 0o600),
    (("dif_read.py", "--csv", "new.csv"), "new.csv", None, 0o077, 0o600),
]


def check_modes(top, env):
    """A file that a step writes keeps the permissions of the file it
    replaces (also of its older output, removed as the step starts); a new
    one has those that the umask leaves."""
    for k, (step, name, given, umask, want) in enumerate(MODES):
        folder = os.path.join(top, "modes%d" % k)
        os.mkdir(folder)
        source = ran(top, "dif", env)
        for entry in os.listdir(source):
            if entry != name:                    # none of that name before the first run
                os.link(os.path.join(source, entry), os.path.join(folder, entry))
        command = "umask %03o && exec %s" % (umask, " ".join(map(shlex.quote, recipe(*step))))
        runs = 2 if given is not None else 1
        for run in range(runs):
            status, out = run_limited(["bash", "-c", command], folder, env)
            if status != 0:
                sys.exit("%s ended with status %d:\n%s" % (" ".join(step), status, out[-2000:]))
            if run == 0 and given is not None:
                os.chmod(os.path.join(folder, name), given)
        mode = stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode)
        if mode != want:
            sys.exit("%s with umask %03o leaves %s with permissions %03o, not %03o"
                     % (" ".join(step), umask, name, mode, want))


# Imports every module of recipes/lib, as a notebook that uses one does, then sends itself SIGINT:
# prints whether the signal mask, the handlers and sys.excepthook stayed as they were, and whether
# the signal interrupted it.
IMPORTING = """import glob, os, signal, sys, time
sys.dont_write_bytecode = True
lib = os.path.join(os.environ["R"], "lib")
sys.path.insert(0, lib)
def state():
    return (signal.pthread_sigmask(signal.SIG_BLOCK, []), sys.excepthook,
            [signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP,
                                           signal.SIGPIPE, signal.SIGQUIT)])
before = state()
for module in sorted(glob.glob(os.path.join(lib, "*.py"))):
    __import__(os.path.basename(module)[:-3])
print("unchanged" if state() == before else "changed")
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(10)
except KeyboardInterrupt:
    print("interrupted")
"""


def check_imports_change_nothing(top, env):
    """Importing the recipes' helpers (recipes/lib) leaves the process's signal mask, signal
    handlers and sys.excepthook as they were: a real SIGINT then interrupts it."""
    status, out = run_limited([sys.executable, "-c", IMPORTING], top, env)
    if status != 0 or out != "unchanged\ninterrupted\n":
        sys.exit("importing recipes/lib changes the process's signals (status %d):\n%s"
                 % (status, out[-2000:]))


def test(top, env, readme):
    check_imports_change_nothing(top, env)
    print("recipes: importing their helpers leaves the signal mask, handlers and hook as they were")
    check_missing(top, env)
    print("recipes: where an input is missing they name it")
    text = sample_text()
    check_refused_outputs(top, text, env)
    print("recipes: an output that is an input, a file the step did not write or a folder "
          "refused, removing nothing")
    check_stops(top, text, env)
    print("recipes: a step stopped by a signal at any moment before its files are in place says "
          "so, ends as the signal does and leaves nothing, and after that ends with 0")
    check_terminal_closed(top, text, env)
    print("recipes: a conversion whose terminal closes ends as if its line had been written")
    check_note_unwritten(top, text, env)
    print("recipes: a conversion's note that cannot be written changes nothing")
    check_links(top, text, env)
    print("recipes: a link at an output's name followed, the file it names replaced, the link "
          "kept; no file written through a link of a like name")
    check_linked_folders(top, env)
    print("recipes: an output named through linked folders and relative links is the file that "
          "the system names, and nothing else is touched")
    check_leftovers(top, text, env)
    check_read_only_leftover(top, text, env)
    print("recipes: a temporary file left by a conversion killed outright goes at the next, "
          "saying so, also one left read-only; one still written and a user's own stay")
    check_lock_judging(top, env)
    print("recipes: leftovers judged by their lock only where every machine sees it: a local "
          "file system, NFS unless mounted to keep locks on each machine; said elsewhere")
    check_full_at_map(top, text, env)
    print("recipes: a disk full at the ids map said as such")
    check_pipe_kept(top, text, env)
    print("recipes: a disk full at the column file after the data went into a pipe said, the "
          "pipe kept")
    check_levels_own(top, env)
    print("recipes: cga_levels.py replaces every level.xml it wrote, whatever cga.xml holds, and "
          "refuses a user's")
    check_fixed_taken(top, env)
    print("recipes: cga_fixed.sh with a pipe or a folder at its parameter files says so, running "
          "nothing")
    check_modes(top, env)
    print("recipes: a file replaced keeps its permissions, a new one has the umask's")
    check_system_names(top, text, env)
    print("recipes: descriptors, devices and pipes written as they stand, nothing removed for "
          "them; no file made in /dev itself, nor under /proc or /sys")


if __name__ == "__main__":
    main(test)
