#!/usr/bin/env python3
"""Runs the README's "your network in five minutes" recipes as a user would.

Every fenced block of README.md that follows a line
    <!-- recipe SCENARIO: FILE -->
is written to FILE in a fresh folder of its scenario; the blocks whose FILE
ends in .py are then run with this interpreter and those ending in .sh with
bash, in README order, with nuvexec and mpiexec on the PATH. The folder
starts with calls.csv, the README's sample (bench/planted_calls --sample):
10,000 nodes, 75,000 calls, 4 planted communities of 41 to 47 nodes over a
heavy-tailed background.

The results are then checked against what the README promises: the DIF
energies against a diffusion computed here from calls.csv, and the CGA groups
against the planted communities: each found whole (the core nodes of one
group, Jaccard index at least 0.9) by the recipe's run and again at -n 1 and
-n 4, the read-back recipe printing those groups and no other at each, the
levels recipe picking the recipe's level, and the groups of the
reproducible-groups recipe the same at any number of processes, and those of
cga.xml at -n 1 whatever cga.xml's values. On a network of another shape (an
export's form: 7-digit ids, shuffled, repeated calls, minutes) the levels
recipe picks a level whose read-back prints every planted community whole and
no other group, at -n 1, 2 and 4. Where no group stands out (a network without
communities, and one whose kernel has no group above a chain or a star), the
read-back prints no group, only a line that says so and why, and the levels
recipe picks no level. Both conversion recipes refuse files that are no call
list, naming the file's line and writing nothing, and convert a file without
header, or careless and export forms of the sample, as they convert the
sample; after a refused conversion the run recipe does not run on the older
calls.

    readme_recipes.py README.md NUVEXEC_DIR
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- recipe (\w+(?: \w+)*): ([\w.]+) -->\s*$")


def recipes(readme):
    """{scenario: [(file, text), ...]} in README order; a block marked for
    several scenarios (`<!-- recipe dif cga: FILE -->`) belongs to each."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found, i = {}, 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if m:
            i += 1
            if i >= len(lines) or not lines[i].startswith("```"):
                sys.exit("README line %d: a recipe marker must stand right before a fenced block" % i)
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            for scenario in m.group(1).split():
                found.setdefault(scenario, []).append((m.group(2), "\n".join(body) + "\n"))
        i += 1
    return found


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


def run_limited(cmd, folder, env, limit=120):
    """Runs cmd in a process group of its own; past the limit it is ended with
    every process it started, so that nothing of it keeps running."""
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


def run(scenario, blocks, folder, env):
    for name, text in blocks:
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    outputs = {}
    for name, _ in blocks:
        if name.endswith(".py"):
            cmd = [sys.executable, name]
        elif name.endswith(".sh"):
            cmd = ["bash", "-e", name]
        else:
            continue
        status, out = run_limited(cmd, folder, env)
        if status != 0:
            sys.exit("%s: %s ended with status %d:\n%s" % (scenario, name, status, out[-4000:]))
        outputs[name] = out
    return outputs


# The conversion recipes and what each writes.
CONVERSIONS = {"dif": ("dif_convert.py", ("calls.bin", "calls.bin.info")),
               "cga": ("cga_convert.py", ("friends.bin", "friends.bin.info"))}


NOT_A_CALL = "not a call"
CELLS = "not as many cells as the first line"


def refusals(sample_text):
    """(what, calls.csv text or bytes, the line of the file the recipes must
    name (None: no call at all), what the message says of it) for files that
    are no call list."""
    return [
        # an export of caller, duration, callee: a duration that happens to be
        # whole passes for a callee, the first real-valued one is refused
        ("caller,duration,callee", "caller,duration,callee\n1200345,4,1300456\n"
         "1200345,3.25,1300789\n1300456,12.5,1200345\n", 3, NOT_A_CALL),
        ("a negative id", "caller,callee,weight\n1,2,3\n4,-5,1\n", 3, NOT_A_CALL),
        ("a fractional id", "1,2,3\n2.5,3,1\n", 2, NOT_A_CALL),
        ("an id of 2^53", "1,2,3\n9007199254740992,3,1\n", 2, NOT_A_CALL),
        ("a word for an id, after blank lines", "caller,callee,weight\n1,2,3\n\n \t\n4,five,1\n", 5,
         NOT_A_CALL),
        ("a line of one number", "1,2,3\n7\n", 2, CELLS),
        # a decimal comma in an unquoted export: weight 2,5 is two cells
        ("a decimal comma", "caller,callee,weight\n0,1,2\n0,2,2,5\n", 3, CELLS),
        ("a tab-separated export", "caller\tcallee\tweight\n1\t2\t3\n", 2, NOT_A_CALL),
        # a first line that is not UTF-8 and no header of names
        ("a first line in Latin-1", b"1,2 Geb\xfchr,3\n4,5,6\n", 1, "UTF-8"),
        ("a later line in Latin-1", b"caller,callee,weight\n1,2,3\n4,\xbd,6\n", 3, "UTF-8"),
        # two exports pasted one below the other: the second header is named by
        # its line in the file (in a later block of the reader), the first
        # header counted
        ("a second header", sample_text + sample_text, sample_text.count("\n") + 1, NOT_A_CALL),
        ("a header only", "caller,callee,weight\n", None, "no calls"),
        ("line ends of a carriage return alone", "caller,callee,weight\r1,2,3\r4,5,6\r", None,
         "carriage return alone"),
        ("UTF-16 text", "caller,callee,weight\n1,2,3\n".encode("utf-16"), None, "zero bytes"),
        # without a header a decimal comma in every line would pass for a
        # fourth column
        ("decimal commas and no header", "0,1754,3,5\n1,2,4,5\n", 1, "no header line"),
    ]


def careless_forms(sample_text):
    """(what, calls.csv text or bytes) of the sample's calls as careless
    exports give them, each to be converted as the sample is."""
    body = sample_text.split("\n", 1)[1]
    crlf = "".join(line + ",2026-01-0%d\r\n" % (i % 9 + 1) + (" \r\n" if i % 1000 == 0 else "")
                   for i, line in enumerate(sample_text.split("\n")[1:-1]))
    return [
        ("the sample without its header", body),
        # the mark is invisible to the user; a first line of numbers follows it
        ("the sample after a UTF-8 byte-order mark", b"\xef\xbb\xbf" + body.encode()),
        ("the sample under a header in Latin-1", b"Anrufer,Angerufener,Geb\xfchr\n" + body.encode()),
        ("the sample with CRLF line ends, a fourth column and blank lines",
         "caller,callee,weight,day\r\n" + crlf),
        ("the sample with a column of names in Latin-1",
         b"caller,callee,weight,name\n" + "".join(line + ",M\xfcller\n" for line in body.split("\n")[:-1])
         .encode("latin-1")),
    ]


def check_conversions(found, top, sample_text, env):
    """Both conversion recipes refuse what is no call list, naming the file's
    line and writing nothing. A file without a header line (its first line is
    a call) converts as the sample does, and so, for the groups, does the
    sample as a telephone export gives it (shuffled, repeated, called back,
    real-valued minutes); the sample's calls are read as numpy reads them."""
    for scenario, (convert, written) in CONVERSIONS.items():
        blocks = dict(found[scenario])
        folder = os.path.join(top, "convert_" + scenario)
        os.mkdir(folder)
        for name in ("read_calls.py", convert):
            with open(os.path.join(folder, name), "w") as f:
                f.write(blocks[name])

        def convert_text(text):
            with open(os.path.join(folder, "calls.csv"), "wb") as f:
                f.write(text if isinstance(text, bytes) else text.encode())
            before = set(os.listdir(folder))
            status, out = run_limited([sys.executable, convert], folder, env)
            return status, out, set(os.listdir(folder)) - before - {"__pycache__"}

        for what, text, line, says in refusals(sample_text):
            status, out, new = convert_text(text)
            named = "calls.csv line %d:" % line if line else "calls.csv:"
            told = out[out.find(named):].split("\n", 1)[0] if named in out else ""
            if status == 0 or says not in told or "Traceback" in out or new:
                sys.exit("%s: %s: %s is not refused naming '%s ... %s' with nothing written "
                         "(status %d, wrote %s):\n%s" % (scenario, convert, what, named, says, status,
                                                         sorted(new) or "nothing", out[-2000:]))
        status, out, _ = convert_text(sample_text)
        if status != 0:
            sys.exit("%s: %s refuses the sample:\n%s" % (scenario, convert, out[-2000:]))
        want = [open(os.path.join(folder, name), "rb").read() for name in written]
        variants = careless_forms(sample_text)
        if scenario == "cga":
            variants.append(("the sample as an export", export_form(folder)))
        for what, text in variants:
            status, out, _ = convert_text(text)
            got = [open(os.path.join(folder, name), "rb").read() for name in written] if status == 0 else None
            if got != want:
                sys.exit("%s: %s: %s does not convert as the sample does (status %d):\n%s"
                         % (scenario, convert, what, status, out[-2000:]))
    # the recipes' reader gives the sample's calls as numpy's own reader does
    with open(os.path.join(top, "convert_dif", "calls.csv"), "w") as f:
        f.write(sample_text)
    status, out = run_limited([sys.executable, "-c", (
        "import numpy as np\nfrom read_calls import read_calls\n"
        "e = read_calls('calls.csv', 3)\n"
        "assert np.array_equal(e, np.loadtxt('calls.csv', delimiter=',', skiprows=1)), 'differs'")],
        os.path.join(top, "convert_dif"), env)
    if status != 0:
        sys.exit("read_calls.py reads the sample otherwise than numpy's loadtxt:\n" + out[-2000:])


# The run recipes and the results they write.
RUNS = {"dif": ("dif_run.sh", ("energies.csv",)),
        "cga": ("cga_run.sh", ("groups_1.clusters.csv", "groups_1.nodes.csv"))}


def check_refused_then_run(scenario, folder, env):
    """In the scenario's folder, after its recipes ran: calls.csv replaced by
    a file the conversion refuses (a tab-separated export), the conversion
    stops and leaves no data file, and the run recipe run as a user runs it
    then does not end with status 0, its older results as they were."""
    convert, written = CONVERSIONS[scenario]
    script, results = RUNS[scenario]
    older = [open(os.path.join(folder, name), "rb").read() for name in results]
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write("caller\tcallee\tweight\n571\t828\t3\n828\t7830\t1\n")
    status, out = run_limited([sys.executable, convert], folder, env)
    left = [name for name in written if os.path.exists(os.path.join(folder, name))]
    if status == 0 or left:
        sys.exit("%s: %s does not refuse a tab-separated file, or leaves %s:\n%s"
                 % (scenario, convert, left, out[-2000:]))
    status, out = run_limited(["bash", script], folder, env)
    ended = re.findall(r"^exit status (\d+)$", out, re.M)
    if len(ended) != 1 or ended[0] == "0" or "no warning, no error" in out:
        sys.exit("%s: after a refused conversion %s does not tell a failed run:\n%s"
                 % (scenario, script, out[-2000:]))
    if [open(os.path.join(folder, name), "rb").read() for name in results] != older:
        sys.exit("%s: after a refused conversion %s changed %s" % (scenario, script, results))


# Values of cga.xml each changed alone, to be followed by the reproducible-groups route.
CHANGED = [("SparsityLevel", "0.985"), ("NormalizingFactor", "20000"), ("MaxClusterSize", "45")]


def check_route_follows(found, top, env):
    """The reproducible-groups recipe runs cga.xml's values: with one of them
    changed, its groups are those of that cga.xml at -n 1, byte for byte, and
    its kernel file or groups differ from those the recipe's cga.xml gave (in
    the scenario's folder)."""
    blocks = dict(found["cga"])
    names = ("fixed_1.clusters.csv", "fixed_1.nodes.csv", "kernel_worker_0.csv")
    mpiexec = env.get("MPIEXEC") or "mpiexec"
    recipe = [open(os.path.join(top, "cga", name), "rb").read() for name in names]
    folder = os.path.join(top, "route")
    os.mkdir(folder)
    for name in ("friends.bin", "friends.bin.info"):
        os.link(os.path.join(top, "cga", name), os.path.join(folder, name))
    for key, value in CHANGED:
        xml, count = re.subn(r"<%s>[^<]*<" % key, "<%s>%s<" % (key, value), blocks["cga.xml"])
        if count != 1:
            sys.exit("cga: the recipe's cga.xml holds no single %s" % key)
        for name, text in dict(blocks, **{"cga.xml": xml}).items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        for cmd in (["bash", "-e", "cga_fixed.sh"],
                    [mpiexec, "-n", "1", "nuvexec", "cga.xml", "friends.bin", "direct_report.xml"]):
            status, out = run_limited(cmd, folder, env)
            if status != 0:
                sys.exit("cga: %s=%s: %s ended with status %d:\n%s" % (key, value, " ".join(cmd), status,
                                                                     out[-4000:]))
        got = [open(os.path.join(folder, name), "rb").read() for name in names]
        direct = [open(os.path.join(folder, "groups_1.%s.csv" % kind), "rb").read()
                  for kind in ("clusters", "nodes")]
        if got[:2] != direct:
            sys.exit("cga: %s=%s: the reproducible-groups recipe's groups are not those of cga.xml at -n 1"
                     % (key, value))
        if got == recipe:
            sys.exit("cga: %s=%s in cga.xml does not reach the reproducible-groups recipe's runs"
                     % (key, value))
    # A cga.xml that names a kernel file of its own and spreads its
    # OutputFileName over lines gives the recipe's groups.
    xml = blocks["cga.xml"].replace("</KernelParams>", "  <OutputFileName>mine.csv</OutputFileName>\n"
                                    "  </KernelParams>")
    xml = re.sub(r"<OutputFileName>groups</OutputFileName>",
                 "<OutputFileName>\n    groups\n  </OutputFileName>", xml)
    with open(os.path.join(folder, "cga.xml"), "w") as f:
        f.write(xml)
    status, out = run_limited(["bash", "cga_fixed.sh"], folder, env)
    if (re.findall(r"^exit status (\d+)$", out, re.M) != ["0"]
            or [open(os.path.join(folder, name), "rb").read() for name in names] != recipe):
        sys.exit("cga: the reproducible-groups recipe does not take a cga.xml with a kernel file "
                 "of its own and an OutputFileName over lines:\n" + out[-4000:])
    # A kernel step that fails stops the route: the second step does not run
    # on the kernel file of the run before.
    os.remove(os.path.join(folder, "kernel_report.xml"))
    os.mkdir(os.path.join(folder, "kernel_report.xml"))
    status, out = run_limited(["bash", "cga_fixed.sh"], folder, env)
    ended = re.findall(r"^exit status (\d+)$", out, re.M)
    if (len(ended) != 1 or ended[0] == "0" or "Error;|2302;" not in out
            or os.path.exists(os.path.join(folder, "kernel_worker_0.csv"))
            or os.path.getsize(os.path.join(folder, "fixed.log")) != 0):
        sys.exit("cga: a failed kernel step does not stop the reproducible-groups recipe:\n"
                 + out[-4000:])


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


def check_dif(folder, calls, outputs):
    """The energies of the README's model, computed from the call list."""
    params = open(os.path.join(folder, "dif.xml")).read()
    s = float(re.search(r"<SpreadCoefficient>(.*?)<", params).group(1))
    eps = float(re.search(r"<EndConditionValue>(.*?)<", params).group(1))
    most = int(re.search(r"<MaxNumIterations>(.*?)<", params).group(1))
    seeds = [int(x) for x in open(os.path.join(folder, "seeds.txt")).read().split()]
    links = [(a + 1, b + 1, float(w)) for a, b, w in calls]   # the recipe's shift
    total = {}
    for a, _, w in links:
        total[a] = total.get(a, 0.0) + w
    fresh = {n: 1.0 for n in seeds}
    energy = dict(fresh)
    for _ in range(most):
        nxt = {}
        for a, b, w in links:
            if total[a] != 0 and a in fresh:
                nxt[b] = nxt.get(b, 0.0) + s * w / total[a] * fresh[a]
        new = dict(energy)
        for n, v in nxt.items():
            new[n] = new.get(n, 0.0) + v
        for n, v in fresh.items():
            if n in total:
                new[n] = new.get(n, 0.0) - s * v
        change = max(abs(new.get(n, 0.0) - energy.get(n, 0.0)) for n in set(new) | set(energy))
        energy, fresh = new, nxt
        if change <= eps:
            break
    got = csv_rows(os.path.join(folder, "energies.csv"))
    nodes = {a for a, _, _ in links} | {b for _, b, _ in links}
    if {int(r["Number"]) for r in got} != nodes:
        sys.exit("dif: energies.csv does not list every node of the call list once")
    for r in got:
        want = energy.get(int(r["Number"]), 0.0)
        if abs(float(r["DA_DiffusedEnergy"]) - want) > 1e-5 * max(1.0, abs(want)):
            sys.exit("dif: node %s has energy %s, the model %.7g" % (r["Number"], r["DA_DiffusedEnergy"], want))
    best = max(nodes, key=lambda n: (energy.get(n, 0.0), -n))
    printed = [o for n, o in outputs.items() if n.endswith(".py") and "energies.csv" in open(os.path.join(folder, n)).read()]
    if not printed or printed[-1].split()[0] != str(best - 1):
        sys.exit("dif: the read-back recipe does not print the CSV's node %d first:\n%s" % (best - 1, printed[-1:] or "(no read-back recipe)"))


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
    """The read-back printed every planted community whole, and nothing else."""
    shown = read_back(text)
    if len(shown) != len(planted):
        sys.exit("cga: %s prints %d groups for %d planted communities:\n%s"
                 % (what, len(shown), len(planted), text))
    whole(planted, shown, what)


def run_read(folder, env, name=None):
    status, out = run_limited([sys.executable, "cga_read.py"] + ([name] if name else []), folder, env)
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


def check_cga(folder, outputs, planted, env):
    """The recipe's run finds every planted community whole, and the read-back
    prints exactly them, at -n 2 (the recipe's), -n 1 and -n 4; the levels
    recipe picks the recipe's level."""
    whole(planted, core_groups(folder, "groups"), "the recipe's run")
    printed_exactly(planted, outputs["cga_read.py"], "the read-back recipe at -n 2")
    level = re.search(r"<SparsityLevel>([^<]*)<", open(os.path.join(folder, "cga.xml")).read()).group(1)
    check_levels(folder, outputs["cga_levels.py"], planted, env, "the sample", level)
    mpiexec = env.get("MPIEXEC") or "mpiexec"
    for np_ in (1, 4):
        status, out = run_limited([mpiexec, "-n", str(np_), "nuvexec", "cga.xml", "friends.bin",
                                   "again_report.xml"], folder, env)
        if status != 0:
            sys.exit("cga: cga.xml at -n %d ended with status %d:\n%s" % (np_, status, out[-4000:]))
        whole(planted, core_groups(folder, "groups"), "cga.xml at -n %d" % np_)
        printed_exactly(planted, run_read(folder, env), "the read-back recipe at -n %d" % np_)


# A network of another shape than the sample, written as a telephone export
# gives it (ids of 7 digits, calls shuffled, repeated and called back,
# real-valued minutes), small enough for the levels recipe to run in seconds.
OTHER_SHAPE = ["--nodes", "5000", "--links", "30000", "--communities", "3", "--sizes", "30,50",
               "--share", "0.025", "--hubs", "5,0.05", "--seed", "1", "--repeats", "0.2",
               "--callbacks", "0.1", "--minutes", "--shuffle", "--id-width", "7"]


def planted_network(found, top, env, name, options):
    """A folder NAME with the network that bench/planted_calls writes with
    OPTIONS, converted by the group recipes, and their cga.xml with the number
    of nodes for NormalizingFactor: (folder, {community: set of nodes})."""
    folder = os.path.join(top, name)
    os.mkdir(folder)
    members = os.path.join(folder, "members.csv")
    subprocess.check_call([sys.executable, PLANTED_CALLS, os.path.join(folder, "calls.csv"),
                           "--members", members] + options)
    planted = {}
    for row in csv_rows(members):
        planted.setdefault(int(row["community"]), set()).add(int(row["node"]))
    blocks = dict(found["cga"])
    nodes = set()
    for row in csv_rows(os.path.join(folder, "calls.csv")):
        nodes.update((row["caller"], row["callee"]))
    blocks["cga.xml"] = re.sub(r"<NormalizingFactor>[^<]*<", "<NormalizingFactor>%d<" % len(nodes),
                               blocks["cga.xml"])
    for recipe in ("read_calls.py", "cga_convert.py", "cga.xml", "cga_read.py", "cga_levels.py"):
        with open(os.path.join(folder, recipe), "w") as f:
            f.write(blocks[recipe])
    status, out = run_limited([sys.executable, "cga_convert.py"], folder, env)
    if status != 0:
        sys.exit("cga: %s: cga_convert.py ended with status %d:\n%s" % (name, status, out[-4000:]))
    return folder, planted


def check_other_shape(found, top, env):
    """On another network the levels recipe picks a level whose read-back
    prints every planted community whole and nothing else, at -n 1, 2 and 4."""
    folder, planted = planted_network(found, top, env, "other", OTHER_SHAPE)
    for np_ in (1, 2, 4):
        status, out = run_limited([sys.executable, "cga_levels.py", str(np_)], folder, env)
        if status != 0:
            sys.exit("cga: another shape: cga_levels.py %d ended with status %d:\n%s" % (np_, status, out[-4000:]))
        check_levels(folder, out, planted, env, "another shape at -n %d" % np_)


# Networks in which no group stands out, the reason the read-back gives, and
# whether the levels recipe runs on it too: the other shape's background
# without its communities, whose groups' kernel neighbours fall off without a
# gap, and a network so sparse that no group of its kernel has more than 2
# kernel neighbours a core node.
NO_GROUP = [
    ("a network without communities",
     ["--nodes", "5000", "--links", "30000", "--communities", "0", "--hubs", "5,0.05", "--seed",
      "1", "--repeats", "0.2", "--callbacks", "0.1", "--minutes", "--shuffle", "--id-width", "7"],
     "the largest gap in kernel neighbours is ", True),
    ("a sparse network", ["--nodes", "3000", "--links", "6000", "--communities", "0"],
     "no core below MaxClusterSize nodes has more than 2 kernel neighbours", False),
]
NONE_STANDS_OUT = "no group stands out at this level: "


def check_no_group(found, top, env):
    """Where no group stands out, the read-back prints no group, only a line
    that says so and why; on the network without communities no level of the
    levels recipe has a group that stands out, and it picks none."""
    mpiexec = env.get("MPIEXEC") or "mpiexec"
    for k, (what, options, reason, levels) in enumerate(NO_GROUP):
        folder, _ = planted_network(found, top, env, "no_group%d" % k, options)
        status, out = run_limited([mpiexec, "-n", "2", "nuvexec", "cga.xml", "friends.bin",
                                   "cga_report.xml"], folder, env)
        if status != 0:
            sys.exit("cga: %s: cga.xml ended with status %d:\n%s" % (what, status, out[-4000:]))
        out = run_read(folder, env)
        lines = out.strip().split("\n")
        if len(lines) != 1 or not lines[0].startswith(NONE_STANDS_OUT + reason):
            sys.exit("cga: %s: the read-back does not print only '%s%s...':\n%s"
                     % (what, NONE_STANDS_OUT, reason, out[-4000:]))
        if levels:
            status, out = run_limited([sys.executable, "cga_levels.py", "2"], folder, env)
            per_level = re.findall(r"^[\d.]+: (.*)$", out, re.M)
            if (status != 0 or len(per_level) != 7 or set(per_level) != {"no group stands out"}
                    or not re.search(r"^the level: none, no group stands out at any level$", out, re.M)):
                sys.exit("cga: %s: the levels recipe does not say that no group stands out at any "
                         "level (status %d):\n%s" % (what, status, out[-4000:]))


def check_fixed(folder, planted, env):
    """The groups from the kernel file are the same on any number of processes."""
    names = ("fixed_1.clusters.csv", "fixed_1.nodes.csv")
    for name in names:
        if not os.path.exists(os.path.join(folder, name)):
            sys.exit("cga: the reproducible-groups recipe wrote no %s" % name)
    first = [open(os.path.join(folder, name), "rb").read() for name in names]
    whole(planted, core_groups(folder, "fixed"), "the reproducible-groups recipe")
    mpiexec = env.get("MPIEXEC") or "mpiexec"
    for np_ in (1, 3):
        status, out = run_limited([mpiexec, "-n", str(np_), "nuvexec", "cga_fixed.xml",
                                   "friends.bin", "again_report.xml"], folder, env)
        if status != 0:
            sys.exit("cga: cga_fixed.xml at -n %d ended with status %d:\n%s" % (np_, status, out[-4000:]))
        again = [open(os.path.join(folder, name), "rb").read() for name in names]
        if again != first:
            sys.exit("cga: the groups from the kernel file differ at -n %d" % np_)


def main():
    readme, bindir = sys.argv[1], sys.argv[2]
    found = recipes(readme)
    for scenario in ("dif", "cga"):
        if scenario not in found:
            sys.exit("README.md holds no '%s' recipe" % scenario)
    env = dict(os.environ)
    env["PATH"] = bindir + os.pathsep + os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
    with tempfile.TemporaryDirectory(prefix="nuv-readme-") as top:
        for scenario in ("dif", "cga"):
            folder = os.path.join(top, scenario)
            os.mkdir(folder)
            calls, planted = write_calls(os.path.join(folder, "calls.csv"))
            sample_text = open(os.path.join(folder, "calls.csv")).read()
            outputs = run(scenario, found[scenario], folder, env)
            if scenario == "dif":
                check_dif(folder, calls, outputs)
            else:
                check_cga(folder, outputs, planted, env)
                check_fixed(folder, planted, env)
            print("%s: %d recipe blocks ran, results checked" % (scenario, len(found[scenario])))
        check_route_follows(found, top, env)
        print("cga: the reproducible-groups recipe runs cga.xml's values")
        check_other_shape(found, top, env)
        print("cga: on another shape the levels recipe picks a level whose read-back prints every "
              "community whole and no other group, at -n 1, 2 and 4")
        check_no_group(found, top, env)
        print("cga: where no group stands out the read-back prints none and says why, and the "
              "levels recipe picks no level")
        check_conversions(found, top, sample_text, env)
        print("conversions: every file that is no call list refused, naming its line; valid and "
              "careless forms converted as the sample")
        for scenario in ("dif", "cga"):
            check_refused_then_run(scenario, os.path.join(top, scenario), env)
        print("conversions: after a refused one no run takes the older calls")


if __name__ == "__main__":
    main()
