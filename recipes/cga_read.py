"""cga_read.py [NAME [PARAMS.xml [DATA.bin]]] [--report FILE] [--csv FILE]: the groups of a run
(NAME_1.*.csv) that stand out by their kernel edges, in the CSV's own ids. Without NAME, the run
of cga_report.xml (or FILE), with the results that its parameter file names (OutputFileName); with
NAME, the run of FILE, else of NAME_report.xml, or of the report of a recipe (cga_run.sh,
cga_fixed.sh) whose run wrote NAME, each beside NAME. PARAMS (cga.xml beside NAME) is the
parameter file that the notes speak of, DATA the run's input (default: as its report names it).
The results must be the run's, of its moment, and the input not changed since; else it says why.
--csv FILE writes every group's members there."""
import argparse
import functools
import math
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # its modules are beside it
import stops  # noqa: E402  first: a signal stops the step cleanly from here on
import numpy as np  # noqa: E402
from ids_map import IDS, ids_as_written, read_ids  # noqa: E402
from params import open_regular, text_of, texts_of, value_of  # noqa: E402
from read_backs import (ROWS_AT_ONCE, check_data, check_log, check_results,  # noqa: E402
                        csv_target, report_of, result_table, results_of, stat_of, write_csv)

# A smaller largest gap sets no group apart (docs/reference.md#the-least-gap-that-counts).
LEAST_GAP = 2.5
# The reports that the recipes' runs write, besides NAME_report.xml.
REPORTS = ("cga_report.xml", "kernel_report.xml", "fixed_report.xml")
CLUSTERS = [("GroupNumber", "i8"), ("KernelDensity", "f8")]
NODES = [("NodeNumber", "i8"), ("GroupNumber", "i8"), ("IsCoreNode", "i8")]
CSV_HEADER = "GroupNumber,Id,IsCoreNode,InPrintedGroup"
# The largest MaxClusterSize that the program takes (README's parameter table).
LARGEST_CAP_TAKEN = 2147483647
ROW_BYTES = 24                                  # a node row: node, index and value, 8 bytes each
# The result files read ahead (to count their rows, or to say first that they are not there),
# each kept until it is read for the groups.
read_ahead = {}


def table(name, columns, ahead=False):
    """The `columns` ([(name, dtype)]) of the result file `name`, by the names of its first line,
    read once: `ahead`, it is kept for the next call."""
    held = read_ahead.pop(name, None)
    if held is None:
        held = result_table(name, columns, "a result file of a group analysis")[2]
    if ahead:
        read_ahead[name] = held
    return held


def members_of(xml):
    """The group members that a CGA run's report tells; None without."""
    held = texts_of(xml, "NumNodesInRelevantClusters")
    return int(held[-1]) if held and held[-1].isdigit() else None


def cap_of(xml):
    """The MaxClusterSize that a CGA run's report tells; None without."""
    cap = texts_of(xml, "MaxClusterSize")
    return int(cap[0]) if cap and cap[0].isdigit() else None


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
    and without), and `nodes` (the nodes file's NodeNumber, GroupNumber and IsCoreNode)."""


def worth_reading(name, cap):
    """The Reading of the run NAME, whose MaxClusterSize is `cap`."""
    r = Reading()
    g = table(name + "_1.clusters.csv", CLUSTERS)
    r.nodes = table(name + "_1.nodes.csv", NODES)
    # the kernel's own groups (the others joined them): each group's core nodes, in file order
    core = r.nodes[r.nodes["IsCoreNode"] == 1]
    core = core[np.argsort(core["GroupNumber"], kind="stable")]
    first = np.searchsorted(core["GroupNumber"], g["GroupNumber"], "left")
    last = np.searchsorted(core["GroupNumber"], g["GroupNumber"], "right")
    # kernel neighbours of a core node in its group
    near = g["KernelDensity"] * (last - first - 1)
    ranked, cut = [], []
    for k in np.flatnonzero(near > 2):            # more than a chain or a ring
        if last[k] - first[k] < cap:             # not cut at the cap
            ranked.append((near[k], g["GroupNumber"][k], core["NodeNumber"][first[k]:last[k]]))
        else:
            cut.append(near[k])                  # a piece of a larger group of the kernel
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


def cap_in(params):
    """The MaxClusterSize of the parameter file `params` (the program's 100 without it); stops the
    step where it is no whole number from 1 to LARGEST_CAP_TAKEN."""
    cap = value_of(text_of(params), "MaxClusterSize", 100)
    if not (math.isfinite(cap) and 1 <= cap <= LARGEST_CAP_TAKEN and cap == int(cap)):
        sys.exit(f"{params}: MaxClusterSize {cap:g} is not a whole number from 1 to "
                 f"{LARGEST_CAP_TAKEN}")
    return int(cap)


class NodeRows:
    """The group analysis's input `data`, taken a block of its bytes at a time (add): `nodes`
    counts its header rows (node, 0, friends), one a node; check() then stops the step where the
    bytes were not node rows."""

    def __init__(self, data):
        self.data, self.nodes, self.rows, self.rest, self.first_bad = data, 0, 0, b"", None

    def add(self, block):
        if self.rest:
            block = self.rest + bytes(block)
        whole = len(block) - len(block) % ROW_BYTES
        self.rest = bytes(block[whole:])
        rows = np.frombuffer(block, "<f8", whole // 8).reshape(-1, 3)
        node, index, value = rows[:, 0], rows[:, 1], rows[:, 2]
        header = index == 0
        # a node a whole number from 0 to 2^64 - 1, an index from 0 to 2147483647 (a closing
        # one may have a fraction), a value a finite number, a header's a whole one from 0
        formed = ((node >= 0) & (node < 2.0**64) & (node == np.floor(node)) & (index >= 0)
                  & (index <= 2147483647) & np.isfinite(value)
                  & (~header | ((value >= 0) & (value == np.floor(value)))))
        if self.first_bad is None and not formed.all():
            self.first_bad = self.rows + int(np.argmin(formed)) + 1
        self.nodes += int(np.count_nonzero(header))
        self.rows += len(rows)

    def check(self):
        if self.rest:
            sys.exit(f"{self.data}: not the group analysis's input: "
                     f"{self.rows * ROW_BYTES + len(self.rest)} bytes, not node rows of "
                     f"{ROW_BYTES} bytes each: convert the calls with cga_convert.py")
        if self.first_bad is not None:
            sys.exit(f"{self.data}: not the group analysis's input: its row {self.first_bad} is "
                     f"no node row: convert the calls with cga_convert.py")


def count_nodes(data):
    """The nodes of the group analysis's input `data` (its header rows), read without waiting on
    a named pipe; stops the step where it cannot be read or holds no node rows."""
    rows = NodeRows(data)
    try:
        with open_regular(data) as f:
            buffer = bytearray(ROWS_AT_ONCE * ROW_BYTES)
            while n := f.readinto(buffer):
                rows.add(memoryview(buffer)[:n])
    except OSError as error:
        sys.exit(f"{data}: {error.strerror}")
    rows.check()
    return rows.nodes


def factor_note(params="cga.xml", data="friends.bin", nodes=None):
    """A line that says so when NormalizingFactor of `params` is far from the number of nodes of
    `data` (`nodes`, where they were counted); else None."""
    if nodes is None:
        nodes = count_nodes(data)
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


# The largest MaxClusterSize without warning 5002.
LARGEST_CAP = 800


def cap_advice(params="cga.xml"):
    """What to do where cores are cut at the MaxClusterSize of `params` (cga_levels.py): run the
    levels again with twice the cap, up to the largest without a warning, and when to stop."""
    cap = cap_in(params)
    if cap >= LARGEST_CAP:
        return (f"cores are cut at MaxClusterSize {cap}, but a larger cap gets warning 5002: keep "
                f"{cap}, or the smallest cap that prints the same groups")
    return (f"a larger MaxClusterSize may set the cores cut at {cap} apart: run the levels again "
            f"with {min(2 * cap, LARGEST_CAP)}; if that prints the same groups, keep {cap} (a core "
            f"around hubs is cut at every cap)")


def result_files(name):
    return [name + "_1.clusters.csv", name + "_1.nodes.csv"]


def reports_beside(name):
    """The reports that may tell the run of the results NAME, in NAME's folder."""
    return list(dict.fromkeys(os.path.join(os.path.dirname(name), report)
                              for report in (os.path.basename(name) + "_report.xml",) + REPORTS))


def find_run(name, report=None):
    """The Run of the results NAME (None: those that the run of `report`, else of cga_report.xml,
    wrote, else groups) and that name: of `report`, else of the newest report beside NAME of a
    run that wrote them (reports_beside); None and the name where no such report or any other is
    there. Stops the step where reports are there, but none of a run that wrote NAME."""
    run_of = functools.cache(report_of)        # each report read once
    if report and run_of(report) is None:
        sys.exit(f"{report}: No such file or directory")
    if name is None:
        run = run_of(report or "cga_report.xml")
        name = results_of(run, "groups", result_files, "cga_read.py NAME") if run else "groups"
    name = os.path.normpath(name)
    runs, others = [], []
    for looked in [report] if report else reports_beside(name):
        run = run_of(looked)
        if run is None:
            continue
        output = run.output           # None where its parameter file was changed after the run
        if output and os.path.normpath(output) == name or output is None and (
                looked == name + "_report.xml" or members_held(name) == members_of(run.xml)):
            runs.append(run)
        else:
            others.append(f"{looked} is of a run that wrote {output}_1.*.csv" if output else
                          f"{looked} is of another run")
    if runs:
        return max(runs, key=lambda run: run.made), name
    if others:
        sys.exit(f"{name}_1.clusters.csv: no report of its run was found ({'; '.join(others)}): "
                 f"run cga_run.sh again, or name the run's report (--report FILE)")
    return None, name


def members_held(name):
    """The rows of the nodes file of the run NAME (read ahead); None without it."""
    if stat_of(name + "_1.nodes.csv") is None:
        return None
    return len(table(name + "_1.nodes.csv", NODES, ahead=True))


def tied_run(args):
    """The run's report, the name of its results, MaxClusterSize, input, parameter file, ids map
    rows and the nodes of the input, each checked against the others; the step stops where they
    are not the run's. Without any report: (None, the results' name, the cap of the parameter
    file, the input named or friends.bin, the parameter file, no map rows, its nodes). The
    parameter file (cga.xml beside the results unless named), the one to change for the next
    run, gives NormalizingFactor for its note."""
    run, name = find_run(args.name, args.report)
    params = args.params or os.path.join(os.path.dirname(name), "cga.xml")
    if run is None:
        data = args.data or os.path.join(os.path.dirname(name), "friends.bin")
        table(name + "_1.clusters.csv", CLUSTERS, ahead=True)   # says so first when there are none
        cap = cap_in(params)
        return None, name, cap, data, params, np.empty(0, IDS), count_nodes(data)
    check_log(run)
    check_results(run, result_files(name))
    if run.output is None and members_of(run.xml) not in (None, members_held(name)):
        sys.exit(f"{name}_1.nodes.csv: not the results of {run.said()}, which put "
                 f"{members_of(run.xml)} nodes in groups: {run.again()}")
    cap = cap_of(run.xml)
    if cap is None:
        sys.exit(f"{run.report}: no MaxClusterSize: not the report of a group analysis: "
                 f"{run.again()}")
    data = check_data(run, args.data)
    rows = NodeRows(data)                               # counted as the ids map's data is checked
    forms = read_ids(data + ".ids", data, rows.add)
    rows.check()
    return run, name, cap, data, params, forms, rows.nodes


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split(":", 1)[1])
    parser.add_argument("name", nargs="?",
                        help="the run's OutputFileName (default: as cga_report.xml's run has it)")
    parser.add_argument("params", nargs="?",
                        help="its parameter file (default cga.xml)")
    parser.add_argument("data", nargs="?", help="its input (default: as the run's report names it)")
    parser.add_argument("--report", help="the run's report (default: as NAME says), as of a run "
                        "by hand")
    parser.add_argument("--csv", help="writes every group's members there, in the CSV's own ids "
                        "(- for standard output, and what it prints on standard error)")
    args = parser.parse_args()
    stops.stop_cleanly(f"{args.csv} was not written" if args.csv else "nothing was written")
    run, name, cap, data, params, forms, nodes = tied_run(args)
    note = factor_note(params, data, nodes) if run is None or os.path.exists(params) else None
    to_standard_output = False
    if args.csv:
        inputs = {name + "_1.clusters.csv": "the run's results", name + "_1.nodes.csv":
                  "the run's results", data: "the run's input", params: "its parameter file"}
        if run:
            inputs.update({run.report: "the run's report", data + ".ids": "the ids map of its "
                           "input", run.params: "the run's parameter file"})
        to_standard_output = csv_target(args.csv, inputs, CSV_HEADER)
    r = worth_reading(name, cap)
    stands = r.gap >= LEAST_GAP
    if args.csv:                             # first: a closed pipe below does not keep it back
        printed = [group for _, group, _ in r.groups] if stands else []
        # the group that the printout shows: the core nodes of a group printed
        shown = np.isin(r.nodes["GroupNumber"], printed) & (r.nodes["IsCoreNode"] == 1)

        def csv_rows(lo, hi):
            nodes = r.nodes[lo:hi]
            return "".join(map("{},{},{},{}\n".format, nodes["GroupNumber"].tolist(),
                               ids_as_written(nodes["NodeNumber"], forms),
                               nodes["IsCoreNode"].tolist(), shown[lo:hi].astype(int).tolist()))
        write_csv(args.csv, CSV_HEADER, len(r.nodes), csv_rows, to_standard_output)
    with stops.printing(beside_file=to_standard_output) as out:
        if not r.groups:
            print("no group stands out at this level: no core below MaxClusterSize nodes has more "
                  "than 2 kernel neighbours each", file=out)
        elif not stands:
            print(f"no group stands out at this level: the largest gap in kernel neighbours is "
                  f"{r.gap:.2f} times, less than {LEAST_GAP}", file=out)
        else:
            for near, group, core in r.groups:
                print(f"group {group}: {len(core)} core nodes, {near:.3g} kernel neighbours each:",
                      *ids_as_written(core, forms), file=out)
            many = f"{len(r.groups)} groups" if len(r.groups) > 1 else "1 group"
            print(f"{many} worth reading; the next has {r.next:.3g} kernel neighbours, {r.gap:.3g} "
                  f"times fewer", file=out)
        if r.cut:
            print(cut_note(r.cut), file=out)
        if run is None:
            print(f"MaxClusterSize {cap} read from {params}: no report of this run was found "
                  f"({', '.join(reports_beside(name))})", file=out)
            print("ids printed as numbers, without + or leading zeros: no report of this run names "
                  "its input, whose ids map gives them", file=out)
        if note:
            print(note, file=out)
