"""cga_read.py [NAME [PARAMS.xml [DATA.bin]]] [--csv FILE]: the groups of the run NAME
(groups_1.*.csv) that stand out by their kernel edges, in the CSV's own ids; PARAMS (cga.xml) and
DATA (the input that the run's report names, else friends.bin) are the run's parameter file and
input. --csv FILE writes every group's members there."""
import argparse
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # its modules are beside it
import stops  # noqa: E402  first: a signal stops the step cleanly from here on
import numpy as np  # noqa: E402
from ids_map import ids_as_written, read_ids  # noqa: E402
from params import text_of, texts_of, value_of  # noqa: E402
from whole_files import write_whole  # noqa: E402

# A smaller largest gap sets no group apart (docs/reference.md#the-least-gap-that-counts).
LEAST_GAP = 2.5
# The reports that the recipes' runs write, besides NAME_report.xml.
REPORTS = ("cga_report.xml", "kernel_report.xml", "fixed_report.xml")


def table(name):
    try:
        with open(name, "rb") as f:
            return np.genfromtxt(f, delimiter=",", names=True, dtype=None, ndmin=1)
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")


def report_of(name, members):
    """What the report of the run NAME (NAME_report.xml, or one that the recipes write) that tells
    as many group members as its nodes file holds (`members`) says: (MaxClusterSize, the report's
    name, the input it names, or None); None without such a report."""
    for report in dict.fromkeys((name + "_report.xml",) + REPORTS):
        try:
            with open(report, encoding="latin-1") as f:
                xml = f.read()
        except OSError:
            continue
        cap, held = texts_of(xml, "MaxClusterSize"), texts_of(xml, "NumNodesInRelevantClusters")
        if cap and cap[0].isdigit() and held and held[-1] == str(members):
            return int(cap[0]), report, (texts_of(xml, "InputDataFileName") or [None])[0]
    return None


def above_gap(values):
    """The lowest of `values` above their largest gap (each against the next, the last against 2),
    and that gap; for no values, infinity (above which nothing ranks) and 1."""
    v = sorted(values, reverse=True) + [2]
    gaps = [v[k] / v[k + 1] for k in range(len(v) - 1)]
    if not gaps:
        return float("inf"), 1.0
    k = int(np.argmax(gaps))
    return v[k], gaps[k]


class Reading:
    """What the read-back reads of a run: `groups` above the largest gap in kernel neighbours
    ((kernel neighbours, group, core nodes), best first), the `gap`, the `next` count, `cut` (the
    cores cut at MaxClusterSize that would rank above the largest gap, with them in the ranking
    and without), `cap` and `cap_from` (the file it came from), `data` (the run's input, as its
    report names it; None without one), and `nodes` (the nodes file)."""


def worth_reading(name="groups", params="cga.xml"):
    r = Reading()
    g = table(name + "_1.clusters.csv")
    r.nodes = table(name + "_1.nodes.csv")
    r.cap, r.cap_from, r.data = report_of(name, len(r.nodes)) or (
        int(value_of(text_of(params), "MaxClusterSize", 100)), params, None)
    n = r.nodes[r.nodes["IsCoreNode"] == 1]      # the kernel's own groups (the others joined them)
    ranked, cut = [], []
    for group, density in zip(g["GroupNumber"], g["KernelDensity"]):
        core = n["NodeNumber"][n["GroupNumber"] == group].astype(np.int64)
        near = density * (len(core) - 1)         # kernel neighbours of a core node in its group
        if near > 2 and len(core) < r.cap:       # more than a chain or a ring, not cut at the cap
            ranked.append((near, group, core))
        elif near > 2:
            cut.append(near)                     # a piece of a larger group of the kernel
    ranked.sort(key=lambda x: -x[0])
    value = [x[0] for x in ranked] + [2]
    gap = [value[k] / value[k + 1] for k in range(len(ranked))]
    top = int(np.argmax(gap)) + 1 if ranked else 0
    r.groups, r.gap, r.next = ranked[:top], max(gap, default=1.0), value[top]
    # Where the cut cores would be printed: above the largest gap of the ranking with them in it;
    # where groups stand out, among them too (not below the last one printed); where no core
    # ranks, above a gap that counts.
    least, gap_with = above_gap(value[:-1] + cut)
    if r.gap >= LEAST_GAP:
        least = max(least, value[top - 1])
    elif not ranked and gap_with < LEAST_GAP:
        least = float("inf")
    r.cut = sum(int(near >= least) for near in cut)
    return r


def factor_note(params="cga.xml", data="friends.bin"):
    """A line that says so when NormalizingFactor is far from the number of nodes; else None."""
    try:
        with open(data, "rb") as f:
            nodes = np.count_nonzero(np.fromfile(f, "<f8")[1::3] == 0)   # a header row a node
    except OSError as error:
        sys.exit(f"{data}: {error.strerror}")
    factor = value_of(text_of(params), "NormalizingFactor", 50000000)
    if not nodes / 2 <= factor <= 2 * nodes:
        return (f"NormalizingFactor {factor:g} of {params} is far from the {nodes} nodes of "
                f"{data}: set it to their number")
    return None


def cut_note(cut):
    it = "them" if cut > 1 else "it"
    cores = "cores" if cut > 1 else "core"
    return (f"{cut} {cores} of MaxClusterSize nodes, cut from larger groups of the kernel and left "
            f"out, would rank above the largest gap: a larger MaxClusterSize may set {it} apart")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split(":", 1)[1])
    parser.add_argument("name", nargs="?", default="groups",
                        help="the run's OutputFileName (default groups)")
    parser.add_argument("params", nargs="?", default="cga.xml",
                        help="its parameter file (default cga.xml)")
    parser.add_argument("data", nargs="?", help="its input (default: as the run's report names it, "
                        "else friends.bin)")
    parser.add_argument("--csv", help="writes every group's members there, in the CSV's own ids")
    args = parser.parse_args()
    stops.stop_cleanly(f"{args.csv} was not written" if args.csv else "nothing was written")
    r = worth_reading(args.name, args.params)
    data = args.data or r.data or "friends.bin"
    forms = read_ids(data + ".ids")
    stands = r.gap >= LEAST_GAP
    if args.csv:                             # first: a closed pipe below does not keep it back
        out = {int(group) for _, group, _ in r.groups} if stands else set()
        rows = "".join(f"{group},{node},{core},{int(int(group) in out)}\n" for group, node, core in
                       zip(r.nodes["GroupNumber"], ids_as_written(r.nodes["NodeNumber"], forms),
                           r.nodes["IsCoreNode"]))
        text = ("GroupNumber,Id,IsCoreNode,StandsOut\n" + rows).encode()
        write_whole(args.csv, lambda f: f.write(text))
    if not r.groups:
        print("no group stands out at this level: no core below MaxClusterSize nodes has more than "
              "2 kernel neighbours each")
    elif not stands:
        print(f"no group stands out at this level: the largest gap in kernel neighbours is "
              f"{r.gap:.2f} times, less than {LEAST_GAP}")
    else:
        for near, group, core in r.groups:
            print(f"group {group}: {len(core)} core nodes, {near:.3g} kernel neighbours each:",
                  *ids_as_written(core, forms))
        many = f"{len(r.groups)} groups" if len(r.groups) > 1 else "1 group"
        print(f"{many} worth reading; the next has {r.next:.3g} kernel neighbours, {r.gap:.3g} "
              f"times fewer")
    if r.cut:
        print(cut_note(r.cut))
    if r.cap_from == args.params:
        looked = ", ".join(dict.fromkeys((args.name + "_report.xml",) + REPORTS))
        print(f"MaxClusterSize {r.cap} read from {args.params}: no report of this run was found "
              f"({looked})")
    note = factor_note(args.params, data)
    if note:
        print(note)
