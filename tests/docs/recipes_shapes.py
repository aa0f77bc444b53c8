"""The group analysis's read-back and levels recipe on networks of other
shapes than the sample: one whose communities stand out at a level that the
levels recipe picks, at -n 1, 2 and 4; networks where no group stands out;
the notes on cores cut at MaxClusterSize and on a NormalizingFactor far from
the number of nodes; MaxClusterSize taken from the run's report; without a
report, an input or parameter file that the read-back cannot take refused;
each file of a run read once.

    recipes_shapes.py README.md NUVEXEC_DIR
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (check_levels, csv_rows, main, PLANTED_CALLS, RECIPES, ran, recipe,  # noqa: E402
                         recipe_xml, run_limited, run_ok, run_read)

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
    if (status != 0 or not re.search(r"^0\.98: .*; (1 core|\d+ cores) cut at MaxClusterSize$", levels, re.M)
            or "\n" + ADVICE.format(cap=20, larger=40) + "\n" not in levels
            or not levels.endswith("\n" + factor + "\n")):
        sys.exit("cga: the levels recipe does not say that cores were cut at MaxClusterSize 20 and "
                 "that NormalizingFactor is far from the number of nodes:\n" + levels)
    if (status_read != 0 or not re.search(r"^\d+ cores? of MaxClusterSize nodes, cut from larger groups of the "
                                          r"kernel and left out, would rank above the largest gap: a larger "
                                          r"MaxClusterSize may set (it|them) apart$", read, re.M)
            or not read.endswith("\n" + factor + "\n")):
        sys.exit("cga: the read-back does not say that cores were cut at MaxClusterSize 20 and that "
                 "NormalizingFactor is far from the number of nodes:\n" + read)
    return folder, read


# A recipe run as a user runs it, with an audit hook that counts the opening of each file of the
# folder it runs in, written at its end as JSON: sys.argv[1] that file, [2] the recipe, the rest
# its arguments.
COUNTING_HARNESS = """import atexit, json, os, sys
sys.dont_write_bytecode = True
counts, step = sys.argv[1], sys.argv[2]
sys.argv = sys.argv[2:]
here, opened = os.getcwd(), {}
def hook(event, args):
    if event == "open" and isinstance(args[0], (str, bytes)):
        path = os.path.abspath(os.fsdecode(args[0]))
        if os.path.dirname(path) == here:
            opened[os.path.basename(path)] = opened.get(os.path.basename(path), 0) + 1
sys.addaudithook(hook)
atexit.register(lambda: json.dump(opened, open(counts, "w")))
exec(compile(open(step).read(), step, "exec"), {"__name__": "__main__", "__file__": step})
"""


def check_read_once(top, folder, printed, env):
    """The read-back of a level of the levels recipe (which printed PRINTED) opens each file of
    the run once: the nodes file and the input too, which it counts."""
    counts = os.path.join(top, "opened.json")
    status, out = run_limited([sys.executable, "-c", COUNTING_HARNESS, counts,
                               os.path.join(RECIPES, "cga_read.py"), "level0.98"], folder, env)
    opened = json.load(open(counts)) if os.path.exists(counts) else {}
    if (status != 0 or out != printed or not opened or max(opened.values()) != 1
            or not {"level0.98_1.nodes.csv", "friends.bin"} <= set(opened)):
        sys.exit("cga: the read-back of level0.98 does not open each file of the run once (status %d; "
                 "opened %s):\n%s" % (status, opened, out[-2000:]))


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
# The levels recipe's advice where cores are cut at the cap.
ADVICE = ("a larger MaxClusterSize may set the cores cut at {cap} apart: run the levels again with {larger}; "
          "if that prints the same groups, keep {cap} (a core around hubs is cut at every cap)")
ONE_CUT = ("1 core of MaxClusterSize nodes, cut from larger groups of the kernel and left out, would rank "
           "above the largest gap: a larger MaxClusterSize may set it apart")


def check_no_group(top, env):
    """Where no group stands out, the read-back prints no group, only a line
    that says so and why; on the network without communities no level of the
    levels recipe has a group that stands out, and it picks none, at a cap of
    200, 400 and 800: at 200 it says to try 400 and to keep 200 if that prints
    the same groups; at 400, which does, no core is cut there that would rank
    above the gap, and it does not say that a larger cap may help, nor at
    800."""
    for k, (what, options, reason, cut, levels) in enumerate(NO_GROUP):
        folder, _, _ = planted_network(top, env, "no_group%d" % k, options)
        status, out = run_limited(recipe("cga_run.sh"), folder, env)
        if status != 0:
            sys.exit("cga: %s: cga.xml ended with status %d:\n%s" % (what, status, out[-4000:]))
        out = run_read(folder, env)
        lines = out.strip().split("\n")
        if lines[1:] != ([ONE_CUT] if cut else []) or not lines[0].startswith(NONE_STANDS_OUT + reason):
            sys.exit("cga: %s: the read-back does not print only '%s%s...'%s:\n%s"
                     % (what, NONE_STANDS_OUT, reason, " and a core cut" if cut else "", out[-4000:]))
        for cap, advice in (((200, ADVICE.format(cap=200, larger=400)), (400, None), (800, None))
                            if levels else ()):
            with open(os.path.join(folder, "cga.xml")) as f:
                xml = re.sub(r"<MaxClusterSize>[^<]*<", "<MaxClusterSize>%d<" % cap, f.read())
            with open(os.path.join(folder, "cga.xml"), "w") as f:
                f.write(xml)
            status, out = run_limited(recipe("cga_levels.py", "2"), folder, env)
            per_level = re.findall(r"^[\d.]+: no group stands out(; (1 core|[2-9]\d* cores) cut at MaxClusterSize)?$",
                                   out, re.M)
            said = ("\n%s\n" % advice in out) if advice else ("cut" not in out)
            if (status != 0 or len(per_level) != 7 or not said
                    or "\nthe level: none, no group stands out at any level\n" not in out):
                sys.exit("cga: %s: at MaxClusterSize %d the levels recipe does not say that no group stands "
                         "out at any level, %s (status %d):\n%s"
                         % (what, cap, "with '%s'" % advice if advice else "without a cut core", status,
                            out[-4000:]))



# The read-back's note on cores cut at MaxClusterSize (60), on groups made up
# for it, told by a run by hand's report written after them: (what, the kernel neighbours of the
# cores ranked and of those cut, how many cut cores it notes). The cut cores
# are noted where they would have been printed: above the largest gap of the
# ranking with them in it; where groups stand out, among them; where no core
# ranks, above a gap that counts.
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
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write("1,2,1\n")
        run_ok(recipe("cga_convert.py"), folder, env, "a call converted")   # read, then written
        cores = [(near, 30) for near in ranked] + [(near, 60) for near in cut]
        with open(os.path.join(folder, "groups_1.clusters.csv"), "w") as f:
            f.write("GroupNumber,KernelDensity\n" + "".join("%d,%r\n" % (g + 1, near / (size - 1))
                                                           for g, (near, size) in enumerate(cores)))
        nodes = [(g + 1, n) for g, (_, size) in enumerate(cores) for n in range(size)]
        with open(os.path.join(folder, "groups_1.nodes.csv"), "w") as f:
            f.write("NodeNumber,GroupNumber,IsCoreNode\n" + "".join("%d,%d,1\n" % (1000 * g + n + 1, g)
                                                                   for g, n in nodes))
        with open(os.path.join(folder, "cga.xml"), "w") as f:
            f.write(re.sub(r"<NormalizingFactor>[^<]*<", "<NormalizingFactor>1<", recipe_xml()))
        with open(os.path.join(folder, "groups_report.xml"), "w") as f:
            f.write("<NUVOutput>\n<Date>%s</Date>\n<InputParametersFileName>cga.xml"
                    "</InputParametersFileName>\n<InputDataFileName>friends.bin</InputDataFileName>"
                    "\n<MaxClusterSize>60</MaxClusterSize>\n</NUVOutput>\n"
                    % time.strftime("%a %b %d %H:%M:%S %Y"))
        status, out = run_limited(recipe("cga_read.py"), folder, env)
        said = re.findall(r"^(\d+) cores? of MaxClusterSize nodes, cut from larger groups", out, re.M)
        if status != 0 or said != ([str(noted)] if noted else []):
            sys.exit("cga: %s: the read-back does not note %d cut cores (status %d):\n%s"
                     % (what, noted, status, out))


# What the read-back, or the levels recipe, cannot take: (what, the file made in place of the
# run's, its text (None: a named pipe that nothing writes), the step and its arguments, what it
# says). A call list given as the input: as it is, and cut to whole lines that make rows of 24
# bytes.
def whole_rows(text):
    lines = text.splitlines(True)
    return next("".join(lines[:k]) for k in range(2, len(lines)) if len("".join(lines[:k])) % 24 == 0)


NOT_TAKEN = [
    ("the input a named pipe", "friends.bin", None, ("cga_read.py",), "friends.bin: not a regular file"),
    ("the parameter file a named pipe", "cga.xml", None, ("cga_read.py",), "cga.xml: not a regular file"),
    ("the call list given as the run's input", "calls.csv", lambda calls, xml: calls,
     ("cga_read.py", "groups", "cga.xml", "calls.csv"), "calls.csv: not the input of the run of "
     "cga_report.xml ({date}), which read friends.bin: name friends.bin, or run the run again on "
     "calls.csv"),
    ("the call list given to the levels", "calls.csv", lambda calls, xml: calls,
     ("cga_levels.py", "2", "cga.xml", "calls.csv"), "calls.csv: not the group analysis's input: "
     "{size} bytes, not node rows of 24 bytes each: convert the calls with cga_convert.py"),
    ("the call list of whole rows given to the levels", "calls.csv", lambda calls, xml: whole_rows(calls),
     ("cga_levels.py", "2", "cga.xml", "calls.csv"), "calls.csv: not the group analysis's input: "
     "its row 1 is no node row: convert the calls with cga_convert.py"),
]


def check_not_taken(top, env):
    """An input or parameter file that the read-back, or the levels recipe, cannot take is refused
    at once, in a line naming it and why, before any group is printed or any level run."""
    source = ran(top, "cga", env)
    calls, xml = open(os.path.join(source, "calls.csv")).read(), recipe_xml()
    for k, (what, name, text, args, says) in enumerate(NOT_TAKEN):
        folder = os.path.join(top, "not_taken%d" % k)
        os.mkdir(folder)
        for entry in ("friends.bin", "friends.bin.info", "friends.bin.ids", "groups_1.clusters.csv",
                      "groups_1.nodes.csv", "cga_report.xml", "cga.log"):
            os.link(os.path.join(source, entry), os.path.join(folder, entry))
        with open(os.path.join(folder, "cga.xml"), "w") as f:
            f.write(xml)
        path = os.path.join(folder, name)
        if os.path.exists(path):
            os.remove(path)
        if text is None:
            os.mkfifo(path)
        else:
            with open(path, "w") as f:
                f.write(text(calls, xml))
        status, out = run_limited(recipe(*args), folder, env)
        said = says.format(size=os.path.getsize(path) if text else 0, date=re.search(
            "<Date>(.*?)</Date>", open(os.path.join(folder, "cga_report.xml")).read()).group(1))
        if status == 0 or out != said + "\n":
            sys.exit("cga: %s: the read-back does not say only\n%s\n(status %d):\n%s"
                     % (what, said, status, out[-3000:]))


def check_cap_from_report(top, env):
    """The read-back takes MaxClusterSize from the run's report, not from a
    cga.xml changed since the run; without any report it refuses the results,
    naming the reports it looked for."""
    folder = os.path.join(top, "cap")
    os.mkdir(folder)
    for name in ("friends.bin", "friends.bin.info", "friends.bin.ids", "groups_1.clusters.csv",
                 "groups_1.nodes.csv", "cga_report.xml", "cga.log"):
        os.link(os.path.join(ran(top, "cga", env), name), os.path.join(folder, name))
    with open(os.path.join(folder, "cga.xml"), "w") as f:
        f.write(re.sub(r"<MaxClusterSize>[^<]*<", "<MaxClusterSize>45<", recipe_xml()))
    _, before = run_limited(recipe("cga_read.py"), ran(top, "cga", env), env)
    status, out = run_limited(recipe("cga_read.py"), folder, env)
    if status != 0 or out != before:
        sys.exit("cga: the read-back does not take MaxClusterSize from the run's report:\n" + out)
    os.remove(os.path.join(folder, "cga_report.xml"))
    status, out = run_limited(recipe("cga_read.py"), folder, env)
    if status == 0 or out != ("groups_1.clusters.csv: no report of its run was found "
                              "(groups_report.xml, cga_report.xml, kernel_report.xml, "
                              "fixed_report.xml are not there): run cga_run.sh again, or name the "
                              "run's report (--report FILE)\n"):
        sys.exit("cga: without a report the read-back does not refuse the results, naming the "
                 "reports it looked for:\n" + out)


def test(top, env, readme):
    folder, printed = check_other_shape(top, env)
    print("cga: on another shape the levels recipe picks a level whose read-back prints every "
          "community whole and no other group, at -n 1, 2 and 4; cut cores and a far "
          "NormalizingFactor said")
    check_read_once(top, folder, printed, env)
    print("cga: the read-back of a level opens each file of the run once")
    check_no_group(top, env)
    print("cga: where no group stands out the read-back prints none and says why, and the "
          "levels recipe picks no level")
    check_cap_from_report(top, env)
    print("cga: the read-back's MaxClusterSize comes from the run's report; without a report "
          "refused")
    check_not_taken(top, env)
    print("cga: an input or parameter file the read-back or the levels recipe cannot take "
          "refused")
    check_cut_notes(top, env)
    print("cga: cores cut at MaxClusterSize noted where they would have been printed")


if __name__ == "__main__":
    main(test)
