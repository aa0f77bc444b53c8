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
and those of cga.xml at -n 1 whatever cga.xml's values; after a failed step
the reproducible-groups recipe runs no later step. The seeds recipe writes
the seeds shifted, refuses what is no id or seeds none of which is in a call,
and names seeds in no call as typed. After a refused conversion the run
recipe does not run on the older calls.

    readme_recipes.py README.md NUVEXEC_DIR
"""
import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (check_levels, CONVERSIONS, CONVERTED_SHA256, core_groups, csv_rows,  # noqa: E402
                         ended, main, printed_exactly, recipe, recipe_xml, run_limited, run_read,
                         RUNS, whole, write_calls)

MARK = re.compile(r"^<!-- (recipe|prints) (\w+)(?:: ([\w.]+))? -->\s*$")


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



def check_refused_then_run(scenario, folder, env):
    """In the scenario's folder, after its recipes ran: calls.csv replaced by
    a file the conversion refuses (a tab-separated export), the conversion
    stops and leaves no data file, and the run recipe run as a user runs it
    then does not end with status 0, nor print it (it names the data file
    missing), its older results as they were."""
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
    # (the data file missing is said before anything runs, without an exit status of a run)
    missing = ended(out) == [] and ".bin: No such file or directory, in " in out
    if (status == 0 or not missing and (ended(out) == ["0"] or len(ended(out)) != 1)
            or "no warning, no error" in out):
        sys.exit("%s: after a refused conversion %s does not tell a failed run (status %d):\n%s"
                 % (scenario, script, status, out[-2000:]))
    if [open(os.path.join(folder, name), "rb").read() for name in results] != older:
        sys.exit("%s: after a refused conversion %s changed %s" % (scenario, script, results))


# Values of cga.xml each changed alone, to be followed by the reproducible-groups recipe.
CHANGED = [("SparsityLevel", "0.985"), ("NormalizingFactor", "20000"), ("MaxClusterSize", "45")]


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
# None for none, what the recipe says, whether the run before's files stay:
# a parameter file missing, a folder of another route, is said before the
# recipe changes anything).
FIRST_STEP_FAILS = [
    ("no cga.xml", None, "cga.xml: No such file or directory, in ", True),
    ("a cga.xml without KernelParams", re.sub(r"(?s)\s*<KernelParams>.*</KernelParams>", "",
                                              recipe_xml()), "cga.xml: no KernelParams", False),
    # named as a line of the file the user wrote, not of one the recipe made
    ("a tag error in cga.xml", recipe_xml().replace("</MaxClusterSize>", "</MaxClusterSiz>"),
     "cga.xml line 14: </MaxClusterSiz> closes <MaxClusterSize> of line 14", False),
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
    for what, text, says, kept in FIRST_STEP_FAILS:
        if os.path.exists(xml):
            os.remove(xml)
        if text is not None:
            with open(xml, "w") as f:
                f.write(text)
        status, out = run_limited(recipe("cga_fixed.sh"), folder, recorded)
        left = [name for name in older if os.path.exists(os.path.join(folder, name))]
        if (status == 0 or says not in out or "no warning, no error" in out or "Traceback" in out
                or (left != older if kept else left or len(ended(out)) != 1 or ended(out) == ["0"])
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
    # seeds in no call named as typed; none in a call refused, beside a number
    # as the calls write it (the sample's first caller, 0; +49... in plus.csv)
    (["571", "09999999", "+10000"], "572\n10000000\n10001\n",
     "in no call of calls.csv, so their energy goes nowhere: 09999999 +10000\n"),
    (["09999999", "+10000"], None, "no seed is in a call of calls.csv: 09999999 +10000; the calls "
     "write their numbers as line 2 does, 0: write the seeds as the calls do"),
    (["017168102109", "--calls", "plus.csv"], None, "no seed is in a call of plus.csv: "
     "017168102109; the calls write their numbers as line 2 does, +4917168102109: write the "
     "seeds as the calls do (017168102109 as +4917168102109)"),
    (["99999"], None, "no seed is in a call of calls.csv: 99999; the calls write their numbers as "
     "line 2 does, 0: name seeds that are in a call"),
    (["0171 6810 2109"], None, "seed 0171 6810 2109: not a node id: write ids without spaces, "
     "slashes or dashes (0171 6810 2109 as 017168102109)"),
    (["571", "-3"], None, "seed -3: not a node id"),
    (["1.5"], None, "seed 1.5: not a node id"),
    (["0x2A"], None, "seed 0x2A: not a node id"),
    (["9007199254740992"], None, "seed 9007199254740992: not a node id"),
    ([], None, "no seed given"),
]


def check_seeds(folder, env):
    """In the DIF scenario's folder: the seeds recipe writes the seeds shifted,
    once each, in decimal, names those in no call as typed, and refuses what
    is no id, no seed, or seeds none of which is in a call, leaving no seed
    file."""
    with open(os.path.join(folder, "plus.csv"), "w") as f:
        f.write("caller,callee,weight\n+4917168102109,+4915112345678,3\n")
    for args, written, says in SEEDS:
        status, out = run_limited(recipe("dif_seeds.py", *args), folder, env)
        path = os.path.join(folder, "seeds.txt")
        got = open(path).read() if os.path.exists(path) else None
        if ((status == 0) != (written is not None) or got != written or "Traceback" in out
                or (out != says if written is not None else says not in out)):
            sys.exit("dif: dif_seeds.py %s does not write %r and say %r (status %d, wrote %r):\n%s"
                     % (" ".join(args), written, says, status, got, out))


def test(top, env, readme):
    commands, prints = marked(readme)
    for scenario in ("dif", "cga"):
        if scenario not in commands:
            sys.exit("README.md marks no '%s' recipe" % scenario)
    for scenario in ("dif", "cga"):
        folder = os.path.join(top, scenario)
        os.mkdir(folder)
        calls, planted = write_calls(os.path.join(folder, "calls.csv"))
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
    print("dif: the seeds recipe writes the seeds shifted, names those in no call, refuses what is "
          "no id or in no call")
    route = check_route_follows(top, env)
    print("cga: the reproducible-groups recipe runs cga.xml's values")
    check_fixed_stops(route, env)
    print("cga: after a failed step the reproducible-groups recipe runs no other and does not end "
          "with 0")
    for scenario in ("dif", "cga"):
        check_refused_then_run(scenario, os.path.join(top, scenario), env)
    print("conversions: after a refused one no run takes the older calls")


if __name__ == "__main__":
    main(test)
