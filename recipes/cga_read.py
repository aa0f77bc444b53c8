"""cga_read.py [NAME [PARAMS.xml [DATA.bin]]] [--report FILE] [--csv FILE]: the groups of a run
(NAME_1.*.csv) that stand out by their kernel edges, in the CSV's own ids. Without NAME, the run
of cga_report.xml (or FILE), with the results that its parameter file names (OutputFileName); with
NAME, the run of FILE, else of NAME_report.xml, or of the report of a recipe (cga_run.sh,
cga_fixed.sh) whose run wrote NAME, each beside NAME or here. PARAMS (cga.xml beside NAME) is the
parameter file that the notes speak of, DATA the run's input (default: as its report names it).
The results, the input and its map must be those the run left, as the record of a run script's
run holds them (a run by hand: by their times); else it says why.
--csv FILE writes every group's members there."""
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))   # helpers
import new_enough  # noqa: E402,F401  (first: an older Python said in one line, nothing run)
import stops  # noqa: E402
stops.take_stops()                             # first: a stop ends the step cleanly
import numpy as np  # noqa: E402
from commands import StepArguments  # noqa: E402
from groups import (LEAST_GAP, NODES, cap_of, factor_note, members_of, NodeRows,  # noqa: E402
                    table, worth_reading)
from ids_map import ids_as_written  # noqa: E402
from read_backs import csv_target, find_run, write_csv  # noqa: E402

# The reports that the recipes' runs write, besides NAME_report.xml.
REPORTS = ("cga_report.xml", "kernel_report.xml", "fixed_report.xml")
CSV_HEADER = "GroupNumber,Id,IsCoreNode,InPrintedGroup"


def result_files(name):
    return [name + "_1.clusters.csv", name + "_1.nodes.csv"]


def tied_run(args):
    """The run, its results' name and bytes, MaxClusterSize, input, parameter file (for the next
    run), ids map rows and input's nodes, each checked against the others."""
    run, name = find_run("CGA", args.name, args.report, result_files,
                         lambda name: (os.path.basename(name) + "_report.xml",) + REPORTS)
    params = args.params or os.path.join(os.path.dirname(name), "cga.xml")
    raw = run.result_bytes(result_files(name), result_files)
    if run.output is None and members_of(run.xml) not in (None, len(table(
            name + "_1.nodes.csv", NODES, ahead=True, raw=raw))):
        sys.exit(f"{name}_1.nodes.csv: not the results of {run.description}, which put "
                 f"{members_of(run.xml)} nodes in groups: {run.rerun}")
    cap = cap_of(run.xml)
    if cap is None:
        sys.exit(f"{run.report}: no MaxClusterSize: not the report of a group analysis: "
                 f"{run.rerun}")
    data = run.input(args.data)
    rows = NodeRows(data)                               # counted as the ids map's data is checked
    forms = run.ids(data, rows.add)
    rows.check()
    return run, name, raw, cap, data, params, forms, rows.nodes


if __name__ == "__main__":
    parser = StepArguments(description=__doc__.split(":", 1)[1])
    parser.add_argument("name", nargs="?",
                        help="the run's OutputFileName (default: as cga_report.xml's run has it)")
    parser.add_argument("params", nargs="?", help="its parameter file (default cga.xml)")
    parser.add_argument("data", nargs="?", help="its input (default: as the run's report names it)")
    parser.add_argument("--report", help="the run's report (default: as NAME says), as of a run "
                        "by hand")
    parser.add_argument("--csv", help="writes every group's members there, in the CSV's own ids "
                        "(- for standard output, and what it prints on standard error)")
    args = parser.parse_args()
    stops.stop_cleanly(f"{args.csv} was not written" if args.csv else "nothing was written")
    run, name, raw, cap, data, params, forms, nodes = tied_run(args)
    note = factor_note(params, data, nodes) if os.path.exists(params) else None
    to_standard_output = False
    if args.csv:
        to_standard_output = csv_target(args.csv, run, data, {
            name + "_1.clusters.csv": "the run's results", name + "_1.nodes.csv": "the run's "
            "results", params: "its parameter file"}, CSV_HEADER)
    r = worth_reading(name, cap, raw)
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
            print(f"{r.cut} {'cores' if r.cut > 1 else 'core'} of MaxClusterSize nodes, cut from "
                  f"larger groups of the kernel and left out, would rank above the largest gap: a "
                  f"larger MaxClusterSize may set {'them' if r.cut > 1 else 'it'} apart", file=out)
        if note:
            print(note, file=out)
    stops.done()                            # printed: a signal from here on changes nothing
