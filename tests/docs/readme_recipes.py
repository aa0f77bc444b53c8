#!/usr/bin/env python3
"""Runs the recipes of the README's "your network in five minutes" as a user would.

README marks each block of commands that the user runs with a line
    <!-- recipe SCENARIO -->
right before the indented block; its lines are run one by one with bash, in
README order, in a fresh folder of the scenario, with R naming the checkout's
recipes/ folder and nuvexec, mpiexec and a python3 with numpy on the PATH, as
the README tells the user to set them, and byte-code writing left to Python.
Each must end with status 0, and a .sh recipe print "exit status 0". The folder
starts with calls.csv, the README's sample (bench/planted_calls --sample):
10,000 nodes, 75,000 calls, 4 planted communities of 41 to 47 nodes over a
heavy-tailed background. A line
    <!-- prints SCENARIO: STEP -->
marks the indented block of what README says the recipe STEP printed there,
or what the file STEP holds: compared line by line, "..." at the end of a line
standing for the rest of it, "..." alone for the lines after it.

The results are then checked against what the README promises: the converted
sample byte for byte; the DIF energies against a diffusion computed here from
calls.csv, and the CGA groups against the planted communities: each found
whole (the core nodes of one group, Jaccard index at least 0.9) by the
recipe's run and again at -n 1 and -n 4, the read-back printing those groups
and no other at each, the levels recipe picking the recipe's level, and the
groups of the reproducible-groups recipe the same at any number of processes,
and those of cga.xml at -n 1 whatever cga.xml's values. On a network of
another shape (an export's form: 7-digit ids, shuffled, repeated calls,
minutes) the levels recipe picks a level whose read-back prints every planted
community whole and no other group, at -n 1, 2 and 4; with MaxClusterSize
below its communities and NormalizingFactor far from its number of nodes,
the read-back and the levels recipe say both. Where no group stands out (a
network without communities, and one whose kernel has no group above a chain
or a star), the read-back prints no group, only a line that says so and why,
and the levels recipe picks no level. The seeds recipe writes the seeds
shifted, refuses what is no id and names seeds in no call. Both conversion
recipes refuse files that are no call list, naming the file's line and
writing nothing, convert a file without header, or careless, export and
spreadsheet forms of the sample, as they convert the sample, and, where they
cannot write, name the file and the reason and leave no data file; after a
refused conversion the run recipe does not run on the older calls, and after a
failed step the reproducible-groups recipe runs no later step. A recipe
started where its input is missing names it. No recipe run leaves byte-code
in the checkout.

    readme_recipes.py README.md NUVEXEC_DIR
"""
import hashlib
import os
import re
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile

RECIPES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "recipes")
MARK = re.compile(r"^<!-- (recipe|prints) (\w+)(?:: ([\w.]+))? -->\s*$")
# The sample's conversions: change them only together with the README's numbers.
CONVERTED_SHA256 = {
    "calls.bin": "2aa0fbc6d6eb295df6725686eff19c315f8b004f605a6cb6cac5aea2f70d01f8",
    "calls.bin.info": "cce9b045f8798fb768f185aab3583ce0fbc80e4cb0183af4a6e364e73f8a3847",
    "friends.bin": "20989a6848cdd01418ca3af704de3f7517a4e20d36f40aec45de33151fa1f07b",
    "friends.bin.info": "0b4f2f2fc1b7356a2d5a91cf377d2caeb9147c134137d1b40c610ca189a01072",
}


def marked(readme):
    """({scenario: [command, ...]}, {(scenario, step): [line, ...]}) of the README's marks, in README order."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    commands, prints = {}, {}
    for i, line in enumerate(lines):
        m = MARK.match(line)
        if not m:
            continue
        block = []
        for text in lines[i + 1:]:
            if not text.startswith("    "):
                break
            block.append(text[4:])
        if not block:
            sys.exit("README line %d: a mark must stand right before an indented block" % (i + 1))
        if m.group(1) == "recipe":
            commands.setdefault(m.group(2), []).extend(block)
        else:
            prints[(m.group(2), m.group(3))] = block
    return commands, prints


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


def recipe(name, *args):
    """The command that runs the recipe NAME by its path, as the README has the user run it."""
    return ([sys.executable] if name.endswith(".py") else ["bash"]) + [os.path.join(RECIPES, name)] + list(args)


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


def run(scenario, commands, folder, env):
    """Runs the scenario's commands; {recipe: what it printed}."""
    outputs = {}
    for command in commands:
        status, out = run_limited(["bash", "-c", command], folder, env)
        step = re.search(r"\$R/([\w.]+)", command)
        sh = step and step.group(1).endswith(".sh")
        if status != 0 or "Traceback" in out or (sh and ended(out) != ["0"]):
            sys.exit("%s: %s ended with status %d:\n%s" % (scenario, command, status, out[-4000:]))
        if step:
            outputs[step.group(1)] = out
    return outputs


def check_prints(scenario, prints, folder, outputs):
    """What the README says a recipe printed, or a file holds, on the sample."""
    for (where, step), want in prints.items():
        if where != scenario:
            continue
        if step in outputs:
            got = outputs[step]
        elif os.path.isfile(os.path.join(folder, step)):
            got = open(os.path.join(folder, step)).read()
        else:
            sys.exit("%s: README shows what %s prints, but it did not run" % (scenario, step))
        got = got.split("\n")
        if got[-1] == "":
            got.pop()
        for k, line in enumerate(want):
            if line == "...":
                break
            shown = line[:-3] if line.endswith(" ...") else None
            if k >= len(got) or not (got[k] == line or shown and got[k].startswith(shown)):
                sys.exit("%s: README shows %s printing\n%s\nbut it printed\n%s"
                         % (scenario, step, "\n".join(want), "\n".join(got)))
        else:
            if len(got) != len(want):
                sys.exit("%s: %s printed more than README shows:\n%s" % (scenario, step, "\n".join(got)))


def check_converted(folder, names):
    for name in names:
        digest = hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest()
        if digest != CONVERTED_SHA256[name]:
            sys.exit("the sample's %s is not the one the README's figures come from (%s)" % (name, digest))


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
        # a spreadsheet's export: a decimal comma makes no id whole, a quoted
        # cell still has to be a number
        ("a decimal comma in an id between semicolons", "caller;callee;weight\n0;1;2\n0;2,5;1\n", 3,
         NOT_A_CALL),
        ("a missing cell between semicolons", '"1";"2";"3"\n"1";"2"\n', 2, CELLS),
        ("a phone number with blanks in quotes", '"caller";"callee";"weight"\n"+49 151";"2";"3"\n', 2,
         NOT_A_CALL),
        # a cell that has lost digits, or that could be read as two numbers
        ("an id in exponent form between semicolons", '"caller";"callee";"weight"\n"1";"2";"3"\n'
         '"1,51123E+10";"2";"3"\n', 3, "the id 1,51123E+10 is in exponent form"),
        ("an id in exponent form", "caller,callee,weight\n1,2,3\n2,1.51123E+10,3\n", 3,
         "the id 1.51123E+10 is in exponent form"),
        ("a weight with a dot among whole numbers between semicolons", "caller;callee;weight\n1;2;3\n"
         "1;3;1.234\n", 3, "1.234 may be read as 1234 (a thousands separator) or as 1.234"),
        ("an id with a dot among whole numbers between semicolons", '"caller";"callee";"weight"\n'
         '"1.000";"2";"3"\n', 2, "1.000 may be read as 1000"),
        ("decimal points and commas in one file, and a weight that could be read either way",
         "caller;callee;weight\n1;2;1.234\n2;3;2.5\n3;4;4,5\n", 2,
         "1.234 cannot be read: the file has decimal points (line 3: 2.5) and decimal commas"),
        # the calls are not in the first three columns: the refusal says how to name them
        ("an export whose first column is the date", '"Datum";"Anrufer";"Angerufener";"Dauer"\n'
         '"2026-01-02";"0151";"0171";"12,5"\n', 2, "--columns picks others by name or position"),
    ]


# Refusals of a weight, which the group analysis does not read.
READ_BY_DIF_ONLY = {"a weight with a dot among whole numbers between semicolons",
                    "decimal points and commas in one file, and a weight that could be read either way"}


def careless_forms(sample_text):
    """(what, calls.csv text or bytes) of the sample's calls as careless
    exports give them, each to be converted as the sample is."""
    body = sample_text.split("\n", 1)[1]
    calls = [line.split(",") for line in body.split("\n")[:-1]]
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
        # as a spreadsheet in much of Europe writes it: semicolons, every cell
        # quoted (ids with leading zeros), CRLF, text holding both separators
        # and a quote
        ("the sample as a spreadsheet's export",
         ('"caller";"callee";"weight";"note"\r\n' + "".join(
             '"%05d";"%s";"%s";"M\xfcller; Hans, ""Sohn"""\r\n' % (int(a), b, w) for a, b, w in calls))
         .encode("latin-1")),
        # where the comma is the decimal mark, the weights have one
        ("the sample between semicolons with decimal commas",
         "Anrufer;Angerufener;Minuten\r\n" + "".join("%s;%s;%s,0\r\n" % (a, b, w) for a, b, w in calls)),
        ("the sample with quoted cells and a comma in a text cell",
         "caller,callee,weight,place\n" + "".join('"%s","%s",%s,"Berlin, Mitte"\n' % (a, b, w)
                                                  for a, b, w in calls)),
        # a thousands separator where the decimal comma tells it as one
        ("the sample between semicolons, its ids grouped by dots, with decimal commas",
         "Anrufer;Angerufener;Minuten\r\n" + "".join("%s;%s;%s,0\r\n" % ("{:,}".format(int(a)).replace(",", "."),
                                                                          "{:,}".format(int(b)).replace(",", "."), w)
                                                     for a, b, w in calls)),
        # the separator is told by the first line's semicolons outside quotes
        ("the sample between semicolons with decimal commas and no header",
         "".join("%s;%s;%s,0\n" % (a, b, w) for a, b, w in calls)),
        ("the sample under a quoted header of semicolons whose last name holds a comma",
         '"caller";"callee";"weight";"note, free"\n' + "".join('"%s";"%s";"%s";"a, b"\n' % (a, b, w)
                                                                for a, b, w in calls)),
        # a dot that could be either, told by a line in the file's second megabyte: a decimal
        # point, or a thousands separator
        ("the sample between semicolons, its weights with three decimals, one with one in its last line",
         "a;b;c\r\n" + "".join("%s;%s;%s.000\r\n" % tuple(call) for call in calls[:-1])
         + "%s;%s;%s.0\r\n" % tuple(calls[-1])),
        ("the sample between semicolons, its ids grouped by dots, a decimal comma in its last line only",
         "a;b;c\r\n" + "".join("%s;%s;%s%s\r\n" % ("{:,}".format(int(a)).replace(",", "."),
                                                   "{:,}".format(int(b)).replace(",", "."), w,
                                                   ",0" if i == len(calls) - 1 else "")
                               for i, (a, b, w) in enumerate(calls))),
    ]


def check_conversions(top, sample_text, env):
    """Both conversion recipes refuse what is no call list, naming the file's
    line and writing nothing. A file without a header line (its first line is
    a call) converts as the sample does, and so do careless and spreadsheet
    forms of it, the sample as a telephone export gives it (shuffled,
    repeated, called back, real-valued minutes; for the groups), and the
    sample with carriage returns alone once mended by the command the
    refusal gives; the sample's calls are read as numpy reads them."""
    for scenario, (convert, written) in CONVERSIONS.items():
        folder = os.path.join(top, "convert_" + scenario)
        os.mkdir(folder)

        def convert_text(text):
            with open(os.path.join(folder, "calls.csv"), "wb") as f:
                f.write(text if isinstance(text, bytes) else text.encode())
            before = set(os.listdir(folder))
            status, out = run_limited(recipe(convert), folder, env)
            return status, out, set(os.listdir(folder)) - before

        for what, text, line, says in refusals(sample_text):
            if scenario == "cga" and what in READ_BY_DIF_ONLY:
                continue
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
        # the command that the refusal of lines ending in a carriage return alone gives
        status, out, _ = convert_text(sample_text.replace("\n", "\r"))
        mend = re.search(r"give them line feeds first: (.*)$", out, re.M)
        if status == 0 or not mend:
            sys.exit("%s: %s gives no command that mends lines ending in a carriage return:\n%s"
                     % (scenario, convert, out[-2000:]))
        status, out = run_limited(["bash", "-c", mend.group(1)], folder, env)
        if status == 0:
            status, out, _ = convert_text(open(os.path.join(folder, "calls.csv"), "rb").read())
        if status != 0 or [open(os.path.join(folder, name), "rb").read() for name in written] != want:
            sys.exit("%s: after '%s' %s does not convert the sample (status %d):\n%s"
                     % (scenario, mend.group(1), convert, status, out[-2000:]))
    # the recipes' reader gives the sample's calls as numpy's own reader does
    with open(os.path.join(top, "convert_dif", "calls.csv"), "w") as f:
        f.write(sample_text)
    status, out = run_limited([sys.executable, "-B", "-c", (
        "import sys\nsys.path.insert(0, %r)\nimport numpy as np\nfrom read_calls import read_calls\n"
        "e = read_calls('calls.csv', 3).values\n"
        "assert np.array_equal(e, np.loadtxt('calls.csv', delimiter=',', skiprows=1)), 'differs'"
        % RECIPES)], os.path.join(top, "convert_dif"), env)
    if status != 0:
        sys.exit("read_calls.py reads the sample otherwise than numpy's loadtxt:\n" + out[-2000:])


def pages(size):
    return (size + 4095) // 4096


# Where a conversion cannot write: (what, a shell command that prepares the
# folder {d}, then to hold calls.csv and be the one the conversion runs from;
# the file its message names, by its place among those the conversion
# writes; the reason). {info} is the column file's name, {full} a tmpfs size
# that takes calls.csv and the data file but not its column file.
CANNOT_WRITE = [
    ("a column file's name taken by a folder", "mkdir {d}/{info} && cp calls.csv {d}", 1,
     "Is a directory"),
    ("a file size limit below the data file's", "cp calls.csv {d} && ulimit -f 256", 0,
     "File too large"),
]
# The same in a folder of its own file system, mounted in a private mount
# namespace: where that cannot be made, these are skipped, saying why.
CANNOT_WRITE_MOUNTED = [
    ("a read-only folder", "cp calls.csv {d} && mount --bind {d} {d} && mount -o remount,bind,ro {d}", 0,
     "Read-only file system"),
    ("a full disk", "mount -t tmpfs -o size=1m tmpfs {d} && cp calls.csv {d}", 0,
     "No space left on device"),
    ("a disk that is full at the column file", "mount -t tmpfs -o size={full} tmpfs {d} && cp calls.csv {d}",
     1, "No space left on device"),
]


def check_cannot_write(top, sample_text, env):
    """A conversion that cannot write names the file and the reason, without
    a traceback, and leaves no data file, whole or cut short."""
    private = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    skipped = set()
    for scenario, (convert, written) in CONVERSIONS.items():
        folder = os.path.join(top, "unwritable_" + scenario)
        os.mkdir(folder)
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(sample_text)
        full = 4096 * (pages(len(sample_text)) + pages(os.path.getsize(os.path.join(top, scenario, written[0]))))
        cases = [(what, setup, False, name, reason) for what, setup, name, reason in CANNOT_WRITE]
        cases += [(what, setup, True, name, reason) for what, setup, name, reason in CANNOT_WRITE_MOUNTED]
        for k, (what, setup, mounted, name, reason) in enumerate(cases):
            d = os.path.join(folder, "d%d" % k)
            os.mkdir(d)
            script = (setup + " && cd {d} && echo ready && python3 $R/{convert}; echo \"status $?\"; "
                      "echo left: $(ls -Ap | grep -v /)").format(d=d, info=written[1], full=full,
                                                                  convert=convert)
            if mounted and not shutil.which("unshare"):
                skipped.add("%s: no unshare command to mount a file system of its own" % what)
                continue
            status, out = run_limited(private + ["bash", "-c", script] if mounted else ["bash", "-c", script],
                                      folder, env)
            if mounted and not re.search(r"^ready$", out, re.M):
                skipped.add("%s: no file system of its own could be mounted here (%s)"
                            % (what, out.strip().split("\n")[0]))
                continue
            left = re.search(r"^left:(.*)$", out, re.M).group(1).split()
            said = "%s: %s" % (written[name], reason)
            if (not re.search(r"^ready$", out, re.M) or re.findall(r"^status (\d+)$", out, re.M) == ["0"]
                    or said not in out or "Traceback" in out or set(left) - {"calls.csv"}):
                sys.exit("%s: %s: %s does not say '%s' and leave no data file (left %s):\n%s"
                         % (scenario, convert, what, said, left, out[-2000:]))
    for reason in sorted(skipped):
        print("skipped: " + reason)


# The run recipes and the results they write.
RUNS = {"dif": ("dif_run.sh", ("energies.csv",)),
        "cga": ("cga_run.sh", ("groups_1.clusters.csv", "groups_1.nodes.csv"))}


def check_refused_then_run(scenario, folder, env):
    """In the scenario's folder, after its recipes ran: calls.csv replaced by
    a file the conversion refuses (a tab-separated export), the conversion
    stops and leaves no data file, and the run recipe run as a user runs it
    then does not end with status 0, nor print it, its older results as they
    were."""
    convert, written = CONVERSIONS[scenario]
    script, results = RUNS[scenario]
    older = [open(os.path.join(folder, name), "rb").read() for name in results]
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write("caller\tcallee\tweight\n571\t828\t3\n828\t7830\t1\n")
    status, out = run_limited(recipe(convert), folder, env)
    left = [name for name in written if os.path.exists(os.path.join(folder, name))]
    if status == 0 or left:
        sys.exit("%s: %s does not refuse a tab-separated file, or leaves %s:\n%s"
                 % (scenario, convert, left, out[-2000:]))
    status, out = run_limited(recipe(script), folder, env)
    if status == 0 or ended(out) in ([], ["0"]) or len(ended(out)) != 1 or "no warning, no error" in out:
        sys.exit("%s: after a refused conversion %s does not tell a failed run (status %d):\n%s"
                 % (scenario, script, status, out[-2000:]))
    if [open(os.path.join(folder, name), "rb").read() for name in results] != older:
        sys.exit("%s: after a refused conversion %s changed %s" % (scenario, script, results))


# Values of cga.xml each changed alone, to be followed by the reproducible-groups recipe.
CHANGED = [("SparsityLevel", "0.985"), ("NormalizingFactor", "20000"), ("MaxClusterSize", "45")]


def recipe_xml(name="cga.xml"):
    return open(os.path.join(RECIPES, name)).read()


def check_route_follows(top, env):
    """The reproducible-groups recipe runs cga.xml's values: with one of them
    changed, its groups are those of that cga.xml at -n 1, byte for byte, and
    its kernel file or groups differ from those the recipe's cga.xml gave (in
    the scenario's folder). Returns its folder."""
    names = ("fixed_1.clusters.csv", "fixed_1.nodes.csv", "kernel_worker_0.csv")
    mpiexec = env.get("MPIEXEC") or "mpiexec"
    recipes_run = [open(os.path.join(top, "cga", name), "rb").read() for name in names]
    folder = os.path.join(top, "route")
    os.mkdir(folder)
    for name in ("friends.bin", "friends.bin.info"):
        os.link(os.path.join(top, "cga", name), os.path.join(folder, name))
    for key, value in CHANGED:
        xml, count = re.subn(r"<%s>[^<]*<" % key, "<%s>%s<" % (key, value), recipe_xml())
        if count != 1:
            sys.exit("cga: the recipe's cga.xml holds no single %s" % key)
        with open(os.path.join(folder, "cga.xml"), "w") as f:
            f.write(xml)
        for cmd in (recipe("cga_fixed.sh"),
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
        if got == recipes_run:
            sys.exit("cga: %s=%s in cga.xml does not reach the reproducible-groups recipe's runs"
                     % (key, value))
    # A cga.xml that names a kernel file of its own and spreads its
    # OutputFileName over lines gives the recipe's groups.
    xml = recipe_xml().replace("</KernelParams>", "  <OutputFileName>mine.csv</OutputFileName>\n"
                               "  </KernelParams>")
    xml = re.sub(r"<OutputFileName>groups</OutputFileName>",
                 "<OutputFileName>\n    groups\n  </OutputFileName>", xml)
    with open(os.path.join(folder, "cga.xml"), "w") as f:
        f.write(xml)
    status, out = run_limited(recipe("cga_fixed.sh"), folder, env)
    if (status != 0 or ended(out) != ["0"]
            or [open(os.path.join(folder, name), "rb").read() for name in names] != recipes_run):
        sys.exit("cga: the reproducible-groups recipe does not take a cga.xml with a kernel file "
                 "of its own and an OutputFileName over lines:\n" + out[-4000:])
    return folder


# Failed first steps of the reproducible-groups recipe: (what, cga.xml's text,
# None for none, what the recipe says).
FIRST_STEP_FAILS = [
    ("no cga.xml", None, "cga.xml: No such file or directory"),
    ("a cga.xml without KernelParams", re.sub(r"(?s)\s*<KernelParams>.*</KernelParams>", "",
                                              recipe_xml()), "cga.xml: no KernelParams"),
    # named as a line of the file the user wrote, not of one the recipe made
    ("a tag error in cga.xml", recipe_xml().replace("</MaxClusterSize>", "</MaxClusterSiz>"),
     "cga.xml line 14: </MaxClusterSiz> closes <MaxClusterSize> of line 14"),
]
# An mpiexec that records that it was started, and succeeds.
RECORDING_MPIEXEC = '#!/bin/sh\necho "$@" >> "%s"\n'


def check_fixed_stops(folder, env):
    """In a folder where the reproducible-groups recipe ran: when a step
    fails, no later step runs, on files of the run before or any other, no
    result or report of the run before is left to be read back, and the
    recipe ends with that step's status, printed, not 0, and without saying
    that there was no warning and no error. The first step's faults
    are met with an mpiexec that records its start and succeeds; a kernel step
    that fails, with the real one."""
    stub = os.path.join(folder, "stub")
    os.mkdir(stub)
    with open(os.path.join(stub, "mpiexec"), "w") as f:
        f.write(RECORDING_MPIEXEC % os.path.join(folder, "mpiexec.started"))
    os.chmod(os.path.join(stub, "mpiexec"), 0o755)
    recorded = dict(env, PATH=stub + os.pathsep + env["PATH"])
    older = [name for name in ("cga_kernel.xml", "cga_fixed.xml", "kernel_worker_0.csv", "kernel_report.xml",
                               "fixed_report.xml", "kernelrun_1.clusters.csv", "kernelrun_1.nodes.csv",
                               "fixed_1.clusters.csv", "fixed_1.nodes.csv")
             if os.path.exists(os.path.join(folder, name))]
    if len(older) != 9:
        sys.exit("cga: the reproducible-groups recipe left no files for the next run to remove")
    xml = os.path.join(folder, "cga.xml")
    for what, text, says in FIRST_STEP_FAILS:
        if os.path.exists(xml):
            os.remove(xml)
        if text is not None:
            with open(xml, "w") as f:
                f.write(text)
        status, out = run_limited(recipe("cga_fixed.sh"), folder, recorded)
        left = [name for name in older if os.path.exists(os.path.join(folder, name))]
        if (status == 0 or len(ended(out)) != 1 or ended(out) == ["0"] or says not in out
                or "no warning, no error" in out or "Traceback" in out or left
                or os.path.exists(os.path.join(folder, "mpiexec.started"))):
            sys.exit("cga: %s: the reproducible-groups recipe does not stop at its first step, saying "
                     "'%s' (status %d, left %s):\n%s" % (what, says, status, left, out[-4000:]))
    # A kernel step that fails stops the recipe: the second step does not run
    # on the kernel file of the run before.
    with open(xml, "w") as f:
        f.write(recipe_xml())
    if os.path.exists(os.path.join(folder, "kernel_report.xml")):
        os.remove(os.path.join(folder, "kernel_report.xml"))
    os.mkdir(os.path.join(folder, "kernel_report.xml"))
    status, out = run_limited(recipe("cga_fixed.sh"), folder, env)
    if (status == 0 or ended(out) != [str(status)] or "Error;|2302;" not in out or "no warning, no error" in out
            or os.path.exists(os.path.join(folder, "kernel_worker_0.csv"))
            or os.path.exists(os.path.join(folder, "fixed.log"))):
        sys.exit("cga: a failed kernel step does not stop the reproducible-groups recipe:\n"
                 + out[-4000:])
    os.rmdir(os.path.join(folder, "kernel_report.xml"))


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
    printed = outputs.get("dif_read.py", "").split("\n")
    if printed[0] != "id energy in-degree out-degree" or printed[1].split()[:1] != [str(best - 1)]:
        sys.exit("dif: the read-back recipe does not print the CSV's node %d first:\n%s" % (best - 1, printed))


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
                                   "groups_report.xml"], folder, env)
        if status != 0:
            sys.exit("cga: cga.xml at -n %d ended with status %d:\n%s" % (np_, status, out[-4000:]))
        whole(planted, core_groups(folder, "groups"), "cga.xml at -n %d" % np_)
        printed_exactly(planted, run_read(folder, env), "the read-back recipe at -n %d" % np_)
        status, out = run_limited(recipe("cga_levels.py", str(np_)), folder, env)
        if status != 0 or out != outputs["cga_levels.py"]:
            sys.exit("cga: the levels recipe prints otherwise at -n %d than at -n 2:\n%s" % (np_, out))


# A network of another shape than the sample, written as a telephone export
# gives it (ids of 7 digits, calls shuffled, repeated and called back,
# real-valued minutes), small enough for the levels recipe to run in seconds.
OTHER_SHAPE = ["--nodes", "5000", "--links", "30000", "--communities", "3", "--sizes", "30,50",
               "--share", "0.025", "--hubs", "5,0.05", "--seed", "1", "--repeats", "0.2",
               "--callbacks", "0.1", "--minutes", "--shuffle", "--id-width", "7"]


def planted_network(top, env, name, options):
    """A folder NAME with the network that bench/planted_calls writes with
    OPTIONS, converted by the group recipe, and the recipes' cga.xml with the
    number of nodes for NormalizingFactor: (folder, {community: set of
    nodes}, the number of nodes)."""
    folder = os.path.join(top, name)
    os.mkdir(folder)
    members = os.path.join(folder, "members.csv")
    subprocess.check_call([sys.executable, PLANTED_CALLS, os.path.join(folder, "calls.csv"),
                           "--members", members] + options)
    planted = {}
    for row in csv_rows(members):
        planted.setdefault(int(row["community"]), set()).add(int(row["node"]))
    nodes = set()
    for row in csv_rows(os.path.join(folder, "calls.csv")):
        nodes.update((row["caller"], row["callee"]))
    with open(os.path.join(folder, "cga.xml"), "w") as f:
        f.write(re.sub(r"<NormalizingFactor>[^<]*<", "<NormalizingFactor>%d<" % len(nodes), recipe_xml()))
    status, out = run_limited(recipe("cga_convert.py"), folder, env)
    if status != 0:
        sys.exit("cga: %s: cga_convert.py ended with status %d:\n%s" % (name, status, out[-4000:]))
    return folder, planted, len(nodes)


def check_other_shape(top, env):
    """On another network the levels recipe picks a level whose read-back
    prints every planted community whole and nothing else, at -n 1, 2 and 4.
    With a MaxClusterSize below its communities and a NormalizingFactor ten
    times its number of nodes, the read-back and the levels recipe say both."""
    folder, planted, nodes = planted_network(top, env, "other", OTHER_SHAPE)
    for np_ in (1, 2, 4):
        status, out = run_limited(recipe("cga_levels.py", str(np_)), folder, env)
        if status != 0:
            sys.exit("cga: another shape: cga_levels.py %d ended with status %d:\n%s" % (np_, status, out[-4000:]))
        check_levels(folder, out, planted, env, "another shape at -n %d" % np_)
    xml = open(os.path.join(folder, "cga.xml")).read()
    xml = re.sub(r"<MaxClusterSize>[^<]*<", "<MaxClusterSize>20<", xml)
    xml = re.sub(r"<NormalizingFactor>[^<]*<", "<NormalizingFactor>%d<" % (10 * nodes), xml)
    with open(os.path.join(folder, "cga.xml"), "w") as f:
        f.write(xml)
    factor = "NormalizingFactor %d of cga.xml is far from the %d nodes of friends.bin: set it to their number" % (
        10 * nodes, nodes)
    status, levels = run_limited(recipe("cga_levels.py"), folder, env)
    status_read, read = run_limited(recipe("cga_read.py", "level0.98"), folder, env)
    if (status != 0 or not re.search(r"^0\.98: .*; \d+ cores cut at MaxClusterSize$", levels, re.M)
            or "\na larger MaxClusterSize may set the cores cut at it apart" not in levels
            or not levels.endswith("\n" + factor + "\n")):
        sys.exit("cga: the levels recipe does not say that cores were cut at MaxClusterSize 20 and "
                 "that NormalizingFactor is far from the number of nodes:\n" + levels)
    if (status_read != 0 or not re.search(r"^\d+ cores? of MaxClusterSize nodes, cut from larger groups of the "
                                          r"kernel and left out, would rank above the largest gap: a larger "
                                          r"MaxClusterSize may set (it|them) apart$", read, re.M)
            or not read.endswith("\n" + factor + "\n")):
        sys.exit("cga: the read-back does not say that cores were cut at MaxClusterSize 20 and that "
                 "NormalizingFactor is far from the number of nodes:\n" + read)


# Networks in which no group stands out, the reason the read-back gives,
# whether a core cut at MaxClusterSize is said below it, and whether the levels
# recipe runs on it too: the other shape's background without its
# communities, whose groups' kernel neighbours fall off without a gap (its
# core around the hubs, cut at 60 nodes, would rank above it), and a network
# so sparse that no group of its kernel has more than 2 kernel neighbours a
# core node (its core cut at 60 nodes ranks above nothing).
NO_GROUP = [
    ("a network without communities",
     ["--nodes", "5000", "--links", "30000", "--communities", "0", "--hubs", "5,0.05", "--seed",
      "1", "--repeats", "0.2", "--callbacks", "0.1", "--minutes", "--shuffle", "--id-width", "7"],
     "the largest gap in kernel neighbours is ", True, True),
    ("a sparse network", ["--nodes", "3000", "--links", "6000", "--communities", "0"],
     "no core below MaxClusterSize nodes has more than 2 kernel neighbours", False, False),
]
NONE_STANDS_OUT = "no group stands out at this level: "
ONE_CUT = ("1 core of MaxClusterSize nodes, cut from larger groups of the kernel and left out, would rank "
           "above the largest gap: a larger MaxClusterSize may set it apart")


def check_no_group(top, env):
    """Where no group stands out, the read-back prints no group, only a line
    that says so and why; on the network without communities no level of the
    levels recipe has a group that stands out, and it picks none; with a cap of
    400 no core is cut there that would rank above the gap, and it no longer
    says that a larger cap may help."""
    mpiexec = env.get("MPIEXEC") or "mpiexec"
    for k, (what, options, reason, cut, levels) in enumerate(NO_GROUP):
        folder, _, _ = planted_network(top, env, "no_group%d" % k, options)
        status, out = run_limited([mpiexec, "-n", "2", "nuvexec", "cga.xml", "friends.bin",
                                   "cga_report.xml"], folder, env)
        if status != 0:
            sys.exit("cga: %s: cga.xml ended with status %d:\n%s" % (what, status, out[-4000:]))
        out = run_read(folder, env)
        lines = out.strip().split("\n")
        if lines[1:] != ([ONE_CUT] if cut else []) or not lines[0].startswith(NONE_STANDS_OUT + reason):
            sys.exit("cga: %s: the read-back does not print only '%s%s...'%s:\n%s"
                     % (what, NONE_STANDS_OUT, reason, " and a core cut" if cut else "", out[-4000:]))
        if levels:
            status, out = run_limited(recipe("cga_levels.py", "2"), folder, env)
            per_level = re.findall(r"^[\d.]+: (no group stands out)(; \d+ cores cut at MaxClusterSize)?$", out, re.M)
            if (status != 0 or len(per_level) != 7
                    or "\nthe level: none, no group stands out at any level\n" not in out):
                sys.exit("cga: %s: the levels recipe does not say that no group stands out at any "
                         "level (status %d):\n%s" % (what, status, out[-4000:]))
            with open(os.path.join(folder, "cga.xml")) as f:
                xml = re.sub(r"<MaxClusterSize>[^<]*<", "<MaxClusterSize>400<", f.read())
            with open(os.path.join(folder, "cga.xml"), "w") as f:
                f.write(xml)
            status, out = run_limited(recipe("cga_levels.py", "2"), folder, env)
            if status != 0 or "cut" in out or "\nthe level: none, no group stands out at any level\n" not in out:
                sys.exit("cga: %s: with MaxClusterSize 400 the levels recipe still notes cores cut at the cap "
                         "(status %d):\n%s" % (what, status, out[-4000:]))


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


# The seeds recipe: (its arguments, the seed file it writes (None: it refuses
# them and leaves none), what it prints).
SEEDS = [
    # read as the calls are: leading zeros and a sign dropped, a seed given
    # twice written once; an exponent form may have lost digits
    (["0571", "+828", "571"], "572\n829\n", ""),
    (["1e3"], None, "seed 1e3: in exponent form"),
    (["571", "9999999"], "572\n10000000\n",
     "in no call of calls.csv, so their energy goes nowhere: 9999999\n"),
    (["571", "-3"], None, "seed -3: not a node id"),
    (["1.5"], None, "seed 1.5: not a node id"),
    (["0x2A"], None, "seed 0x2A: not a node id"),
    (["9007199254740992"], None, "seed 9007199254740992: not a node id"),
    ([], None, "no seed given"),
]


def check_seeds(folder, env):
    """In the DIF scenario's folder: the seeds recipe writes the seeds shifted,
    once each, in decimal, names those in no call, and refuses what is no
    id, or no seed, leaving no seed file."""
    for args, written, says in SEEDS:
        status, out = run_limited(recipe("dif_seeds.py", *args), folder, env)
        path = os.path.join(folder, "seeds.txt")
        got = open(path).read() if os.path.exists(path) else None
        if ((status == 0) != (written is not None) or got != written or "Traceback" in out
                or (out != says if written is not None else says not in out)):
            sys.exit("dif: dif_seeds.py %s does not write %r and say %r (status %d, wrote %r):\n%s"
                     % (" ".join(args), written, says, status, got, out))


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


def check_columns(top, sample_text, env):
    """An export whose calls are not its first three columns (a date first)
    converts as the sample once --columns names them, by the header's names
    or by position; a name the header does not hold is refused, naming its
    columns."""
    body = [line.split(",") for line in sample_text.split("\n")[1:-1]]
    text = '"Datum";"Anrufer";"Angerufener";"Dauer"\r\n' + "".join(
        '"2026-01-%02d";"%s";"%s";"%s,0"\r\n' % (i % 28 + 1, a, b, w) for i, (a, b, w) in enumerate(body))
    for scenario, (convert, written) in CONVERSIONS.items():
        folder = os.path.join(top, "columns_" + scenario)
        os.mkdir(folder)
        want = [open(os.path.join(top, "convert_" + scenario, name), "rb").read() for name in written]
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(text)
        for pick in ("Anrufer,Angerufener,Dauer", "2,3,4"):
            status, out = run_limited(recipe(convert, "--columns", pick), folder, env)
            got = [open(os.path.join(folder, name), "rb").read() for name in written] if status == 0 else None
            if got != want:
                sys.exit("%s: %s --columns %s does not convert the export as the sample (status %d):\n%s"
                         % (scenario, convert, pick, status, out[-2000:]))
        status, out = run_limited(recipe(convert, "--columns", "Anrufr,Angerufener,Dauer"), folder, env)
        if status == 0 or "calls.csv: --columns Anrufr,Angerufener,Dauer: no column Anrufr (its first line: " \
                "Datum, Anrufer, Angerufener, Dauer" not in out or "Traceback" in out:
            sys.exit("%s: %s does not refuse a column the header does not hold:\n%s" % (scenario, convert, out))


# The sample's ids in the forms of a phone company's export: every id with a
# leading 0; or some with a leading 0, some with a + and the rest without.
def zero_ids(calls):
    return "caller,callee,weight\n" + "".join("0%s,0%s,%s\n" % call for call in calls)


def mixed_ids(calls):
    form = ("0%s", "+%s", "%s")
    return "caller,callee,weight\n" + "".join(
        "%s,%s,%s\n" % (form[i % 3] % a, form[(i + 1) % 3] % b, w) for i, (a, b, w) in enumerate(calls))


def check_ids_as_written(top, sample_text, env):
    """Ids with a leading 0 convert as the sample, and the read-backs print
    and write them as the CSV wrote them (on the sample's own results); ids
    of several forms convert too, with a line that says how many of each
    form, and each node takes the first form of its id."""
    calls = [tuple(line.split(",")) for line in sample_text.split("\n")[1:-1]]
    folder = os.path.join(top, "ids")
    os.mkdir(folder)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(zero_ids(calls))
    for scenario, (convert, written) in CONVERSIONS.items():
        status, out = run_limited(recipe(convert), folder, env)
        want = [open(os.path.join(top, "convert_" + scenario, name), "rb").read() for name in written]
        if status != 0 or out or [open(os.path.join(folder, name), "rb").read() for name in written] != want:
            sys.exit("%s: %s does not convert the sample's ids with a leading 0 as the sample, without a "
                     "word (status %d):\n%s" % (scenario, convert, status, out[-2000:]))
    for name in ("energies.csv", "groups_1.clusters.csv", "groups_1.nodes.csv", "groups_report.xml", "cga.xml"):
        os.link(os.path.join(top, "dif" if name == "energies.csv" else "cga", name), os.path.join(folder, name))
    # the ids of the sample's own read-backs, each with a 0 before it
    for step, results, ids in (("dif_read.py", "dif", r"(?m)^\d+ "), ("cga_read.py", "cga", r"(?m)(?<=each:)( \d+)+$")):
        status, out = run_limited(recipe(step), folder, env)
        _, plain = run_limited(recipe(step), os.path.join(top, results), env)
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
        reader.wait(timeout=120)
    except subprocess.TimeoutExpired:
        reader.kill()
    piped = open(os.path.join(folder, "piped.csv")).read()
    if status != 0 or piped != open(os.path.join(folder, "all.csv")).read() or \
            not stat.S_ISFIFO(os.lstat(os.path.join(folder, "rows.fifo")).st_mode):
        sys.exit("dif_read.py --csv does not write into a named pipe as it stands (status %d):\n%s"
                 % (status, out[-2000:]))
    # the ids of the input that the run's report names, not those of another conversion
    with open(os.path.join(folder, "dif_report.xml"), "w") as f:
        f.write("<NUVReport><NUVInput><InputDataFileName>plain.bin</InputDataFileName></NUVInput>"
                "</NUVReport>\n")
    status, out = run_limited(recipe("dif_read.py"), folder, env)
    os.remove(os.path.join(folder, "dif_report.xml"))
    if status != 0 or out.split("\n")[1].split()[:1] != ["571"]:
        sys.exit("dif_read.py takes the ids of calls.bin where the run's report names another "
                 "input (status %d):\n%s" % (status, out[-2000:]))
    status, out = run_limited(recipe("cga_read.py", "--csv", "members.csv"), folder, env)
    rows = csv_rows(os.path.join(folder, "members.csv")) if status == 0 else []
    members = csv_rows(os.path.join(folder, "groups_1.nodes.csv"))
    printed = set(re.findall(r"(?m)^group (\d+):", out))
    if (len(rows) != len(members) or [(r["GroupNumber"], r["Id"], r["IsCoreNode"]) for r in rows]
            != [(m["GroupNumber"], "0%d" % (int(m["NodeNumber"]) - 1), m["IsCoreNode"]) for m in members]
            or {r["GroupNumber"] for r in rows if r["StandsOut"] == "1"} != printed or not printed):
        sys.exit("cga_read.py --csv does not write every group's members in the CSV's ids (status %d):\n%s"
                 % (status, out[-2000:]))
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(mixed_ids(calls))
    status, out = run_limited(recipe("dif_convert.py"), folder, env)
    note = re.match(r"calls.csv: its ids come in 3 forms, and each is read as the number of its digits: (.*)\. "
                    r"So 0151\.\.\. and 151\.\.\. are one node", out)
    said = dict((form, (int(many), line, text)) for many, form, line, text in
                re.findall(r"(\d+) (with a leading 0|with \+|without a leading 0) \(line (\d+): ([+\d]+)\)",
                           note.group(1))) if note else {}
    first = calls[0]
    if (status != 0 or sorted(said) != ["with +", "with a leading 0", "without a leading 0"]
            or said["with a leading 0"][1:] != ("2", "0" + first[0]) or said["with +"][1:] != ("2", "+" + first[1])
            or open(os.path.join(folder, "calls.bin"), "rb").read()
            != open(os.path.join(top, "convert_dif", "calls.bin"), "rb").read()):
        sys.exit("dif_convert.py does not convert ids of three forms with a line naming each (status %d):\n%s"
                 % (status, out[-2000:]))
    import numpy as np
    kept = np.load(os.path.join(folder, "calls.bin.ids"))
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


# The conversions and the seeds step stopped by a signal, at a point of their
# own: while they read the calls, or just as their first file is made. A
# harness runs the step with the signal sent there (the first block read, or
# the first temporary file made).
STOP_HARNESS = """import os, signal, sys, tempfile
sys.dont_write_bytecode = True
step, where, name = sys.argv[1], sys.argv[2], sys.argv[3]
sys.argv = [step] + sys.argv[4:]
sys.path.insert(0, os.path.dirname(step))
import read_calls
def stop():
    for one in name.split("+"):
        os.kill(os.getpid(), getattr(signal, one))
if where == "reading":
    parse = read_calls.parse
    read_calls.parse = lambda *a: (stop(), parse(*a))[1]
else:
    mkstemp = tempfile.mkstemp
    tempfile.mkstemp = lambda *a, **k: (mkstemp(*a, **k), stop())[0]
exec(compile(open(step).read(), step, "exec"), {"__name__": "__main__", "__file__": step})
"""
STOPS = [
    ("dif_convert.py", (), "reading", "SIGINT", 130, "no data file was written"),
    ("dif_convert.py", (), "writing", "SIGTERM", 143, "no data file was written"),
    ("cga_convert.py", (), "writing", "SIGINT", 130, "no data file was written"),
    ("dif_seeds.py", ("571",), "writing", "SIGHUP", 129, "no seed file was written"),
    # a second signal right after the first does not cut the cleanup short
    ("dif_convert.py", (), "writing", "SIGINT+SIGTERM", 130, "no data file was written"),
]


def check_stops(top, sample_text, env):
    """Ctrl-C, SIGTERM or SIGHUP while a step reads or writes: a line says
    that it was stopped, it ends as the signal ends a program (130, 143,
    129), without a traceback, and leaves no temporary file and no file it
    writes; a temporary file is made anew, never written through a name that
    is there (a link named as the old temporary names went), and one that a
    step killed outright left goes at the next."""
    for k, (step, args, where, name, want, says) in enumerate(STOPS):
        folder = os.path.join(top, "stop%d" % k)
        os.mkdir(folder)
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(sample_text)
        script = ("%s -c %s %s %s %s %s; exit $?" % (sys.executable, shlex.quote(STOP_HARNESS),
                                                      os.path.join(RECIPES, step), where, name, " ".join(args)))
        status, out = run_limited(["bash", "-c", script], folder, env)
        left = sorted(set(os.listdir(folder)) - {"calls.csv"})
        # (bash adds its own line for a program ended by SIGTERM or SIGHUP)
        if (status != want or out.split("\n")[0] != "%s: stopped by %s; %s" % (step, name.split("+")[0], says)
                or "Traceback" in out or left):
            sys.exit("%s stopped by %s while %s does not end with %d, saying so, and leave nothing (status "
                     "%d, left %s):\n%s" % (step, name, where, want, status, left, out[-2000:]))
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
    with open(os.path.join(folder, "calls.bin.k1lled.tmp"), "w") as f:
        f.write("a conversion killed outright left this\n")
    for step, args in (("dif_convert.py", ()), ("cga_convert.py", ()), ("dif_seeds.py", ("571",))):
        status, out = run_limited(recipe(step, *args), folder, env)
        if status != 0:
            sys.exit("%s beside links named as its files does not succeed:\n%s" % (step, out[-2000:]))
    for name, text in victims.items():
        if open(os.path.join(folder, name)).read() != text:
            sys.exit("a step wrote through a link into %s" % name)
    if os.path.exists(os.path.join(folder, "calls.bin.k1lled.tmp")):
        sys.exit("dif_convert.py leaves the temporary file that a conversion killed outright left")
    if open(os.path.join(folder, "calls.bin"), "rb").read() != open(os.path.join(top, "convert_dif", "calls.bin"), "rb").read():
        sys.exit("dif_convert.py beside links does not write the sample's calls.bin")


def check_unread_keys(top, env):
    """A key that the algorithm does not read (misspelt, or in the wrong
    element) is named by the run script, with the key it likely means, and
    the script no longer says that there is no warning and no error; the run's
    status stays. The script's log is made anew, never written through a
    link of its name."""
    cases = [
        ("dif", "dif_run.sh", "dif.xml", [("<SpreadCoefficient>", "<SpreadCoeficient>"),
                                          ("</SpreadCoefficient>", "</SpreadCoeficient>")],
         ["dif.xml line 5: SpreadCoeficient is no key of DIF, so the run did not read it (did you mean "
          "SpreadCoefficient?)"]),
        ("cga", "cga_run.sh", "cga.xml", [("MaxClusterSize>", "MaxClustersize>"),
                                          ("NormalizingFactor>", "NormalisingFactor>")],
         ["cga.xml line 9: NormalisingFactor is no key of KernelParams, so the run did not read it (did you "
          "mean NormalizingFactor?)",
          "cga.xml line 14: MaxClustersize is no key of CGA, so the run did not read it (did you mean "
          "MaxClusterSize?)"]),
    ]
    for scenario, script, params, edits, lines in cases:
        folder = os.path.join(top, "keys_" + scenario)
        os.mkdir(folder)
        for name in os.listdir(os.path.join(top, scenario)):
            if name.endswith((".bin", ".info")):
                os.link(os.path.join(top, scenario, name), os.path.join(folder, name))
        with open(os.path.join(folder, "seeds.txt"), "w") as f:
            f.write("572\n829\n")
        xml = recipe_xml(params)
        for old, new in edits:
            xml = xml.replace(old, new)
        with open(os.path.join(folder, params), "w") as f:
            f.write(xml)
        # a link named as the log: the log is made anew beside it, not written through it
        with open(os.path.join(folder, "victim"), "w") as f:
            f.write("kept\n")
        os.symlink("victim", os.path.join(folder, scenario + ".log"))
        status, out = run_limited(recipe(script), folder, env)
        if status != 0 or out.split("\n")[:-1] != ["exit status 0"] + lines:
            sys.exit("%s: %s does not name the keys of %s that the run did not read (status %d):\n%s"
                     % (scenario, script, params, status, out[-2000:]))
        if (open(os.path.join(folder, "victim")).read() != "kept\n"
                or os.path.islink(os.path.join(folder, scenario + ".log"))):
            sys.exit("%s: %s writes its log through a link" % (scenario, script))


# The read-back's note on cores cut at MaxClusterSize (60), on groups made up
# for it: (what, the kernel neighbours of the cores ranked and of those cut,
# how many cut cores it notes). The cut cores are noted where they would have
# been printed: above the largest gap of the ranking with them in it; where
# groups stand out, among them; where no core ranks, above a gap that counts.
CUT_NOTES = [
    ("no group stands out, communities cut below a core ranked above them",
     [19.8, 10.8, 9.0, 7.5, 6.4, 3.5, 3.4, 3.2], [18.4, 15.0, 12.0, 9.0, 6.8], 5),
    ("four communities stand out, a core around hubs cut below them", [18.2, 15.7, 15.0, 13.5, 2.3, 2.1],
     [7.8], 0),
    ("communities stand out, a community cut among them", [18.0, 15.0, 14.0, 3.0], [16.0], 1),
    ("no core ranks, two cut cores far above the rest", [], [29.0, 27.0], 2),
    ("no core ranks, a cut core not far above the rest", [], [3.5], 0),
]


def check_cut_notes(top, env):
    """The read-back notes the cores cut at MaxClusterSize where they would
    have been printed, with how many, and only there."""
    for k, (what, ranked, cut, noted) in enumerate(CUT_NOTES):
        folder = os.path.join(top, "cut%d" % k)
        os.mkdir(folder)
        cores = [(near, 30) for near in ranked] + [(near, 60) for near in cut]
        with open(os.path.join(folder, "groups_1.clusters.csv"), "w") as f:
            f.write("GroupNumber,KernelDensity\n" + "".join("%d,%r\n" % (g + 1, near / (size - 1))
                                                           for g, (near, size) in enumerate(cores)))
        nodes = [(g + 1, n) for g, (_, size) in enumerate(cores) for n in range(size)]
        with open(os.path.join(folder, "groups_1.nodes.csv"), "w") as f:
            f.write("NodeNumber,GroupNumber,IsCoreNode\n" + "".join("%d,%d,1\n" % (1000 * g + n + 1, g)
                                                                   for g, n in nodes))
        with open(os.path.join(folder, "groups_report.xml"), "w") as f:
            f.write("<NUVReport><NUVInput><InputDataFileName>friends.bin</InputDataFileName></NUVInput>"
                    "<ModelOutput><InputParameters><MaxClusterSize>60</MaxClusterSize></InputParameters>"
                    "<RunParameters><Iteration-1><NumNodesInRelevantClusters>%d</NumNodesInRelevantClusters>"
                    "</Iteration-1></RunParameters></ModelOutput></NUVReport>\n" % len(nodes))
        with open(os.path.join(folder, "friends.bin"), "wb") as f:
            f.write(struct.pack("<3d", 1, 0, 0))
        with open(os.path.join(folder, "cga.xml"), "w") as f:
            f.write(re.sub(r"<NormalizingFactor>[^<]*<", "<NormalizingFactor>1<", recipe_xml()))
        status, out = run_limited(recipe("cga_read.py"), folder, env)
        said = re.findall(r"^(\d+) cores? of MaxClusterSize nodes, cut from larger groups", out, re.M)
        if status != 0 or said != ([str(noted)] if noted else []):
            sys.exit("cga: %s: the read-back does not note %d cut cores (status %d):\n%s"
                     % (what, noted, status, out))


def check_cap_from_report(top, env):
    """The read-back takes MaxClusterSize from the run's report, not from a
    cga.xml changed since the run; without a report of the run it takes
    cga.xml's and says so."""
    folder = os.path.join(top, "cap")
    os.mkdir(folder)
    for name in ("friends.bin", "friends.bin.info", "groups_1.clusters.csv", "groups_1.nodes.csv",
                 "groups_report.xml"):
        os.link(os.path.join(top, "cga", name), os.path.join(folder, name))
    with open(os.path.join(folder, "cga.xml"), "w") as f:
        f.write(re.sub(r"<MaxClusterSize>[^<]*<", "<MaxClusterSize>45<", recipe_xml()))
    _, before = run_limited(recipe("cga_read.py"), os.path.join(top, "cga"), env)
    status, out = run_limited(recipe("cga_read.py"), folder, env)
    if status != 0 or out != before:
        sys.exit("cga: the read-back does not take MaxClusterSize from the run's report:\n" + out)
    os.remove(os.path.join(folder, "groups_report.xml"))
    status, out = run_limited(recipe("cga_read.py"), folder, env)
    if (status != 0 or "\nMaxClusterSize 45 read from cga.xml: no report of this run was found "
            "(groups_report.xml, cga_report.xml, kernel_report.xml, fixed_report.xml)\n" not in out):
        sys.exit("cga: without a report the read-back does not say where MaxClusterSize came from:\n" + out)


def tree(folder):
    return sorted((path, sorted(names)) for path, _, names in os.walk(folder))


def main():
    readme, bindir = sys.argv[1], os.path.abspath(sys.argv[2])
    commands, prints = marked(readme)
    for scenario in ("dif", "cga"):
        if scenario not in commands:
            sys.exit("README.md marks no '%s' recipe" % scenario)
    env = dict(os.environ, R=os.path.abspath(RECIPES))
    env.pop("PYTHONDONTWRITEBYTECODE", None)           # as a user runs them
    env["PATH"] = bindir + os.pathsep + os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
    checkout = tree(RECIPES)
    with tempfile.TemporaryDirectory(prefix="nuv-readme-") as top:
        for scenario in ("dif", "cga"):
            folder = os.path.join(top, scenario)
            os.mkdir(folder)
            calls, planted = write_calls(os.path.join(folder, "calls.csv"))
            sample_text = open(os.path.join(folder, "calls.csv")).read()
            outputs = run(scenario, commands[scenario], folder, env)
            check_prints(scenario, prints, folder, outputs)
            check_converted(folder, CONVERSIONS[scenario][1])
            if scenario == "dif":
                check_dif(folder, calls, outputs)
            else:
                check_cga(folder, outputs, planted, env)
                check_fixed(folder, planted, env)
            print("%s: %d commands ran, what they print as README shows, results checked"
                  % (scenario, len(commands[scenario])))
        check_seeds(os.path.join(top, "dif"), env)
        print("dif: the seeds recipe writes the seeds shifted, names those in no call, refuses what is no id")
        route = check_route_follows(top, env)
        print("cga: the reproducible-groups recipe runs cga.xml's values")
        check_fixed_stops(route, env)
        print("cga: after a failed step the reproducible-groups recipe runs no other and does not end with 0")
        check_other_shape(top, env)
        print("cga: on another shape the levels recipe picks a level whose read-back prints every "
              "community whole and no other group, at -n 1, 2 and 4; cut cores and a far "
              "NormalizingFactor said")
        check_no_group(top, env)
        print("cga: where no group stands out the read-back prints none and says why, and the "
              "levels recipe picks no level")
        check_conversions(top, sample_text, env)
        print("conversions: every file that is no call list refused, naming its line; valid, "
              "careless and spreadsheet forms converted as the sample")
        check_cannot_write(top, sample_text, env)
        print("conversions: where they cannot write they say why and leave no data file")
        check_columns(top, sample_text, env)
        print("conversions: --columns picks the calls' columns by name or position")
        check_ids_as_written(top, sample_text, env)
        print("recipes: ids as the CSV wrote them, in the read-backs and their --csv files; ids of "
              "several forms said")
        check_unread_keys(top, env)
        print("run scripts: keys the run did not read named")
        check_cap_from_report(top, env)
        print("cga: the read-back's MaxClusterSize comes from the run's report")
        check_cut_notes(top, env)
        print("cga: cores cut at MaxClusterSize noted where they would have been printed")
        for scenario in ("dif", "cga"):
            check_refused_then_run(scenario, os.path.join(top, scenario), env)
        print("conversions: after a refused one no run takes the older calls")
        check_missing(top, env)
        print("recipes: where an input is missing they name it")
        check_stops(top, sample_text, env)
        print("recipes: a step stopped by a signal says so, ends as the signal does and leaves nothing; "
              "no file written through a link")
    if tree(RECIPES) != checkout:
        sys.exit("running the recipes changed their folder in the checkout (byte-code?): %s" % tree(RECIPES))


if __name__ == "__main__":
    main()
