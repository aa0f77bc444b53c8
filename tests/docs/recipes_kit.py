"""What the recipes' tests share: running a recipe as a user does (by its path, with bash or
the Python that has numpy, nuvexec and mpiexec on the PATH, R naming recipes/), in a process
group of its own that is ended whole past its time limit, or with a harness that stops it at a
moment of its own; the README's sample call list, its
conversions and runs as fixtures, and folders prepared for the run scripts; runs started and
waited for while under way; reading the results back; and the tests' common start.

Each test script is run as
    SCRIPT README.md NUVEXEC_DIR [ARG]
and checks, at its end, that no recipe run left byte-code in the checkout."""
import contextlib
import ctypes
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

RECIPES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "recipes")
# How long a test waits for a recipe, a run or a process to reach a state or its end before it
# gives up: a guard against a hang only, far beyond what a healthy recipe takes on a busy machine
# (cga_levels.py's eight group analyses, in the sanitizer's build beside the rest of its suite,
# took over five minutes).
WAIT_LIMIT = 900
# The sample's conversions: change them only together with the README's numbers.
CONVERTED_SHA256 = {
    "calls.bin": "2aa0fbc6d6eb295df6725686eff19c315f8b004f605a6cb6cac5aea2f70d01f8",
    "calls.bin.info": "cce9b045f8798fb768f185aab3583ce0fbc80e4cb0183af4a6e364e73f8a3847",
    "friends.bin": "20989a6848cdd01418ca3af704de3f7517a4e20d36f40aec45de33151fa1f07b",
    "friends.bin.info": "0b4f2f2fc1b7356a2d5a91cf377d2caeb9147c134137d1b40c610ca189a01072",
}



def processes_of(root):
    """root, its process group and every process below them by parent links."""
    table = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            table.append((int(name), int(fields[1]), int(fields[2])))
    found = {root} | {pid for pid, _, group in table if group == root}
    grown = True
    while grown:
        below = {pid for pid, parent, _ in table if parent in found}
        grown = not below <= found
        found |= below
    return found


def end_tree(root):
    """Stops root's processes until no new one shows up (so that none starts
    another or loses its parent link), then kills them all: MPICH's process
    manager puts its proxy and every process of a job in sessions of their own,
    out of reach of a kill of the group alone."""
    stopped = set()
    for _ in range(100):
        fresh = processes_of(root) - stopped
        if not fresh:
            break
        for pid in fresh:
            try:
                os.kill(pid, signal.SIGSTOP)
            except OSError:
                pass
        stopped |= fresh
    for pid in stopped:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def run_limited(cmd, folder, env, limit=WAIT_LIMIT):
    """Runs cmd in a process group of its own; past the limit (a hang) it is ended with every
    process it started, so that nothing of it keeps running."""
    p = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        end_tree(p.pid)
        p.communicate()
        sys.exit("%s passed its limit of %d s" % (" ".join(cmd), limit))
    return p.returncode, out


PLANTED_CALLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench",
                             "planted_calls")
WHOLE = 0.9


def recipe(name, *args):
    """The command that runs the recipe NAME by its path, as the README has the user run it."""
    return ([sys.executable] if name.endswith(".py") else ["bash"]) + [os.path.join(RECIPES, name)] + list(args)


# A harness that runs a step (a conversion, the seeds step, a read-back) as a user does,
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


def harnessed(step, where, name, *args, recipes=RECIPES):
    """The command that runs the step STEP (of the folder `recipes`) with the harness."""
    return [sys.executable, "-c", STEP_HARNESS, os.path.join(recipes, step), where, name, *args]


def state(pid):
    """The state of the process pid (R, S, T, Z ...), None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def paused(folder, env, where, taken, step=("dif_convert.py",), as_user=(), recipes=RECIPES):
    """A step (a conversion, else `step`: the step and its arguments) started in folder with the
    harness at WHERE ("paused": it stops itself once its first temporary file holds data;
    "writing" with SIGSTOP: once it is made, empty and not held yet): the process, once stopped,
    and its temporary file (`taken` the temporary files there before). `as_user`: the command
    that runs it as another user."""
    p = subprocess.Popen(list(as_user) + harnessed(step[0], where, "SIGSTOP", *step[1:],
                                                   recipes=recipes),
                         cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         start_new_session=True)
    deadline = time.monotonic() + WAIT_LIMIT
    while state(p.pid) not in ("T", "t"):
        if p.poll() is not None or time.monotonic() > deadline:
            p.kill()
            sys.exit("%s, which stops itself while it writes, ended first (status %s):\n%s"
                     % (step[0], p.wait(), p.communicate()[0]))
        time.sleep(0.01)
    temporary = [name for name in os.listdir(folder) if ".writing-" in name and name not in taken]
    held_data = len(temporary) == 1 and os.path.getsize(os.path.join(folder, temporary[0])) > 0
    if len(temporary) != 1 or held_data != (where == "paused"):
        sys.exit("%s stopped at %s has not one temporary file (with data once paused): "
                 "%s" % (step[0], where, sorted(os.listdir(folder))))
    return p, temporary[0]


def ended(out):
    """The statuses that a .sh recipe printed ("exit status N")."""
    return re.findall(r"^exit status (\d+)$", out, re.M)


def write_calls(path):
    """The README's sample: its calls [(caller, callee, weight)] and {community: set of nodes}."""
    members = path + ".members"
    subprocess.check_call([sys.executable, PLANTED_CALLS, "--sample", path, "--members", members])
    rows = [tuple(int(x) for x in line.split(",")) for line in open(path).read().split("\n")[1:] if line]
    planted = {}
    for line in open(members).read().split("\n")[1:]:
        if line:
            n, c = (int(x) for x in line.split(","))
            planted.setdefault(c, set()).add(n)
    os.remove(members)
    return rows, planted



# The conversion recipes and what each writes.
CONVERSIONS = {"dif": ("dif_convert.py", ("calls.bin", "calls.bin.info")),
               "cga": ("cga_convert.py", ("friends.bin", "friends.bin.info"))}



# What a run recipe says as it waits for its folder, held by another program (run_step.py's
# folder_held), once the wait has lasted QUIET seconds; the bound of that wait (WAITED), in seconds.
FOLDER_WAITS = "{script}: waiting for this folder, held by another program (flock), at most {s} s\n"


def folder_wait(name="WAITED"):
    with open(os.path.join(RECIPES, "lib", "run_step.py")) as f:
        return int(re.search(r"^%s = (\d+)" % name, f.read(), re.M).group(1))


# The run recipes and the results they write.
RUNS = {"dif": ("dif_run.sh", ("energies.csv",)),
        "cga": ("cga_run.sh", ("groups_1.clusters.csv", "groups_1.nodes.csv"))}



def recipe_xml(name="cga.xml"):
    return open(os.path.join(RECIPES, name)).read()



def export_form(folder):
    """The sample's calls as a telephone export gives them."""
    path = os.path.join(folder, "export.csv")
    subprocess.check_call([sys.executable, PLANTED_CALLS, "--sample", path, "--shuffle",
                           "--repeats", "0.3", "--callbacks", "0.3", "--minutes"])
    text = open(path).read()
    os.remove(path)
    return text


def csv_rows(path):
    with open(path) as f:
        head = f.readline().strip().split(",")
        return [dict(zip(head, line.strip().split(","))) for line in f if line.strip()]



def core_groups(folder, prefix):
    """{group: set of the CSV's ids of its core nodes} of a run's nodes file."""
    groups = {}
    for n in csv_rows(os.path.join(folder, prefix + "_1.nodes.csv")):
        if n["IsCoreNode"] == "1":
            groups.setdefault(n["GroupNumber"], set()).add(int(n["NodeNumber"]) - 1)
    return groups


def whole(planted, groups, what):
    """Every planted community is the core of one group."""
    for c, nodes in sorted(planted.items()):
        best = max((len(nodes & g) / len(nodes | g) for g in groups.values()), default=0.0)
        if best < WHOLE:
            sys.exit("cga: %s: planted community %d (%d nodes) is not found whole: best Jaccard %.2f"
                     % (what, c, len(nodes), best))


def read_back(text):
    """{group: set of its core nodes} of what the read-back recipe printed."""
    shown = {}
    for line in text.split("\n"):
        m = re.match(r"group (\d+): .*?:(.*)$", line)
        if m:
            shown[m.group(1)] = {int(x) for x in m.group(2).split()}
    return shown


def printed_exactly(planted, text, what):
    """The read-back printed every planted community whole, and nothing else:
    no other group, no note."""
    shown = read_back(text)
    lines = text.strip().split("\n")
    if len(shown) != len(planted) or len(lines) != len(shown) + 1 or "worth reading" not in lines[-1]:
        sys.exit("cga: %s prints %d groups for %d planted communities, or more than them:\n%s"
                 % (what, len(shown), len(planted), text))
    whole(planted, shown, what)


def run_read(folder, env, name=None):
    status, out = run_limited(recipe("cga_read.py", *([name] if name else [])), folder, env)
    if status != 0:
        sys.exit("cga: cga_read.py %s ended with status %d:\n%s" % (name or "", status, out[-4000:]))
    return out


def check_levels(folder, printed, planted, env, what, level=None):
    """The levels recipe (which printed PRINTED) picks a level (LEVEL when
    given) whose read-back prints every planted community whole and nothing
    else."""
    picked = re.search(r"^the level: ([\d.]+)$", printed, re.M)
    if not picked or (level and picked.group(1) != level):
        sys.exit("cga: %s: the levels recipe does not pick %s:\n%s" % (what, level or "a level", printed))
    printed_exactly(planted, run_read(folder, env, "level" + picked.group(1)),
                    "%s: the read-back at the level picked, %s" % (what, picked.group(1)))



def tree(folder):
    return sorted((path, sorted(names)) for path, _, names in os.walk(folder))



def sample_text():
    """The README's sample call list, as bench/planted_calls --sample writes it."""
    with tempfile.TemporaryDirectory(prefix="nuv-sample-") as folder:
        write_calls(os.path.join(folder, "calls.csv"))
        return open(os.path.join(folder, "calls.csv")).read()


def run_ok(cmd, folder, env, what):
    """Runs cmd; stops the test, naming `what`, unless it ends with status 0."""
    status, out = run_limited(cmd, folder, env)
    if status != 0 or "Traceback" in out:
        sys.exit("%s: %s ended with status %d:\n%s" % (what, " ".join(cmd), status, out[-4000:]))
    return out


def pages(size):
    """The pages of 4096 bytes that a file of `size` bytes takes on a tmpfs."""
    return (size + 4095) // 4096


def run_mounted(script, folder, env):
    """Runs the bash `script` in a private mount namespace (root's, or a user's own), where it may
    mount file systems of its own; the script prints a line "ready" once they are. (status, what
    it printed), or (None, why) where no such namespace or file system can be made here."""
    if not shutil.which("unshare"):
        return None, "no unshare command to mount a file system of its own"
    private = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    status, out = run_limited(private + ["bash", "-c", script], folder, env)
    if not re.search(r"^ready$", out, re.M):
        return None, ("no file system of its own could be mounted here (%s)"
                      % out.strip().split("\n")[0])
    return status, out


CLONE_NEWNS = 0x00020000
_own_mounts = []


def own_mounts():
    """Gives this process (and what it starts) a mount namespace of its own, once: a file system
    mounted there is seen by no other process and goes with it. None, or why it cannot be had."""
    if not _own_mounts:
        if ctypes.CDLL(None, use_errno=True).unshare(CLONE_NEWNS) != 0:
            _own_mounts.append("no mount namespace of its own (%s)"
                               % os.strerror(ctypes.get_errno()))
        else:                                    # mounts made here do not reach the machine's
            status, out = run_limited(["mount", "--make-rprivate", "/"], "/", os.environ)
            _own_mounts.append(status and "its mounts not made private (%s)" % out.strip())
    return _own_mounts[0] or None


@contextlib.contextmanager
def whole_second_folder(top):
    """A folder on a file system whose file times are whole seconds: ext4 with 128-byte inodes
    (no room for fractions), in a file of `top` mounted through a loop device, in this process's
    own mount namespace (own_mounts), unmounted at the end; (its path, None), or (None, why) where
    none can be made here (no loop device, no right to mount)."""
    image, folder = os.path.join(top, "whole-seconds.img"), os.path.join(top, "whole-seconds")
    why = own_mounts()
    if why is None:
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        os.mkdir(folder)
        for cmd in (["mkfs.ext4", "-q", "-F", "-I", "128", image],
                    ["mount", "-o", "loop", image, folder]):
            status, out = run_limited(cmd, top, os.environ) if shutil.which(cmd[0]) else (
                None, "no %s" % cmd[0])
            if status != 0:
                why = "%s: %s" % (" ".join(cmd[:1]), out.strip().split("\n")[-1])
                break
    try:
        if why is None:
            with open(os.path.join(folder, "time"), "w"):
                pass
            if os.stat(os.path.join(folder, "time")).st_mtime_ns % 10 ** 9:
                why = "its file times are not whole seconds"
            os.remove(os.path.join(folder, "time"))
        yield (None, why) if why else (folder, None)
    finally:
        if os.path.ismount(folder):
            run_limited(["umount", folder], top, os.environ)   # the loop device goes with it
        with contextlib.suppress(OSError):
            os.remove(image)


_fixtures = {}


def converted(top, scenario, env):
    """A folder with the sample (calls.csv) and its conversion for the scenario (dif, cga)."""
    folder = os.path.join(top, "converted_" + scenario)
    if folder not in _fixtures:
        os.mkdir(folder)
        _fixtures[folder] = write_calls(os.path.join(folder, "calls.csv"))
        run_ok(recipe(CONVERSIONS[scenario][0]), folder, env, scenario)
    return folder


def ran(top, scenario, env):
    """A folder with the sample converted for the scenario and run as the README runs it: for
    DIF with the seeds 571 and 828, dif.xml and dif_run.sh; for the groups with cga.xml and
    cga_run.sh."""
    folder = os.path.join(top, "ran_" + scenario)
    if folder not in _fixtures:
        source = converted(top, scenario, env)
        os.mkdir(folder)
        for name in os.listdir(source):
            shutil.copy(os.path.join(source, name), folder)
        if scenario == "dif":
            run_ok(recipe("dif_seeds.py", "571", "828"), folder, env, scenario)
        shutil.copy(os.path.join(RECIPES, scenario + ".xml"), folder)
        run_ok(recipe(RUNS[scenario][0]), folder, env, scenario)
        _fixtures[folder] = True
    return folder


def params_written(folder, edits):
    """The folder's dif.xml and cga.xml as the recipes', each with those of the `edits` made that
    apply to it."""
    for params in ("dif.xml", "cga.xml"):
        text = recipe_xml(params)
        for old, new in edits:
            text = text.replace(old, new)
        with open(os.path.join(folder, params), "w") as f:
            f.write(text)


def prepared(top, name, env, edits=(), xml=None, place=None):
    """A folder with the sample converted for both runs (linked, with the ids maps; copied where
    the folder is in `place`, another file system), the seeds 571 and 828, and the recipes'
    dif.xml and cga.xml, each with the edits (old, new) made that apply to it; `xml`: {name:
    text} written besides."""
    folder = os.path.join(place or top, name)
    os.mkdir(folder)
    for scenario in ("dif", "cga"):
        source = converted(top, scenario, env)
        for file in os.listdir(source):
            if file.endswith((".bin", ".info", ".ids")):
                (shutil.copy if place else os.link)(os.path.join(source, file),
                                                    os.path.join(folder, file))
    with open(os.path.join(folder, "seeds.txt"), "w") as f:
        f.write("572\n829\n")
    params_written(folder, edits)
    for file, text in (xml or {}).items():
        with open(os.path.join(folder, file), "w") as f:
            f.write(text)
    return folder


def job_started(path, processes):
    """The run logged in `path` is under way: each process has read the parameters, and no run's
    end is written (an earlier run's log, until the script makes it anew, has both)."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return False
    return text.count("Algorithm: CGA") >= processes and "\nnuvexec run " not in text


def running(pids):
    """(pid, its command's name) of those of the processes `pids` that are running."""
    found = []
    for pid in pids:
        try:
            with open("/proc/%s/comm" % pid) as f:
                found.append((int(pid), f.read().strip()))
        except OSError:
            pass
    return found


def left_running(folder, names=("nuvexec", "hydra_pmi_proxy", "mpiexec"), seconds=30):
    """The processes whose command's name begins with one of `names` (a job's: nuvexec, hydra's
    proxies, mpiexec) that run in `folder`, once those that are ending have ended (a process that
    has said how it ended may still be exiting when mpiexec has ended): [] when none is left after
    `seconds`."""
    limit = time.monotonic() + seconds
    while True:
        left = []
        for pid, name in running(p for p in os.listdir("/proc") if p.isdigit()):
            if name.startswith(names):
                try:
                    if os.readlink("/proc/%d/cwd" % pid) == folder:
                        left.append((pid, name))
                except OSError:                 # ended meanwhile
                    pass
        if not left or time.monotonic() > limit:
            return left
        time.sleep(0.05)


def started(cmd, folder, env, log, processes=2, terminal=None):
    """cmd started in a session of its own (with `terminal`, a pseudo-terminal's other end, as its
    controlling terminal), once the run it starts is under way (its log)."""
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.STDOUT}
    if terminal is not None:
        streams = {"stdin": terminal, "stdout": terminal, "stderr": terminal,
                   "preexec_fn": lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0)}
    p = subprocess.Popen(cmd, cwd=folder, env=env, text=True, start_new_session=True, **streams)
    limit = time.monotonic() + WAIT_LIMIT
    while not job_started(os.path.join(folder, log), processes):
        if p.poll() is not None or time.monotonic() > limit:
            end_tree(p.pid)
            sys.exit("%s ended, or its run did not start:\n%s"
                     % (" ".join(cmd), p.communicate()[0]))
        time.sleep(0.02)
    return p


def finished(p, what, terminal=None, limit=WAIT_LIMIT):
    """What p printed (on the pseudo-terminal whose end `terminal` is, if given), once it ended
    (within `limit` seconds)."""
    try:
        if terminal is None:
            return p.communicate(timeout=limit)[0]
        p.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        end_tree(p.pid)
        sys.exit("%s did not end" % what)
    out = b""
    while select.select([terminal], [], [], 0)[0]:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:                         # the terminal's other end is closed
            break
        if not chunk:
            break
        out += chunk
    return out.decode().replace("\r\n", "\n").replace("^C", "")


# A slow group analysis: every node against every node.
SLOW = [("<FilterSimilarities>1<", "<FilterSimilarities>0<")]
def main(test):
    """Runs test(top, env, readme) in a fresh folder `top`, with the environment that a user who
    follows the README has; then checks that no recipe run changed the checkout's recipes."""
    readme, bindir = sys.argv[1], os.path.abspath(sys.argv[2])
    # Started in the background or under nohup, the tests may find these ignored: the steps they
    # start must meet them as a user's do.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for ignored in (signal.SIGHUP, signal.SIGQUIT):
        signal.signal(ignored, signal.SIG_DFL)
    env = dict(os.environ, R=os.path.abspath(RECIPES))
    env.pop("PYTHONDONTWRITEBYTECODE", None)           # as a user runs them
    env["PATH"] = os.pathsep.join([bindir, os.path.dirname(sys.executable), env.get("PATH", "")])
    checkout = tree(RECIPES)
    # The tests run programs of their own from `top` (an mpiexec first on PATH): where the
    # temporary folder's mount forbids running programs (noexec), `top` is in the build folder.
    noexec = os.statvfs(tempfile.gettempdir()).f_flag & os.ST_NOEXEC
    with tempfile.TemporaryDirectory(prefix="nuv-recipes-", dir=bindir if noexec else None) as top:
        test(top, env, readme)
    if tree(RECIPES) != checkout:
        sys.exit("running the recipes changed their folder in the checkout (byte-code?): %s"
                 % tree(RECIPES))
