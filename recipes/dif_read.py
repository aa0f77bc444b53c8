"""dif_read.py [RESULTS.csv [DATA.bin]] [--report FILE] [--csv FILE]: the ten nodes with the most
energy in the results of the run that dif_report.xml (beside RESULTS, or here; or FILE) tells (its
parameter file's OutputFileName, energies.csv), in the CSV's own ids (as DATA.ids, written by the
conversion beside the run's input, gives them), with their energy, in-degree and out-degree. DATA
is the input that the report names. The results, the input and its map must be those the run
left, as the record of a run script's run holds them (a run by hand: by their times); else it
says why. --csv FILE writes every node's row there, most energy first."""
import operator
import os
import sys
import types
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))   # helpers
import new_enough  # noqa: E402,F401  (first: an older Python said in one line, nothing run)
import stops  # noqa: E402
stops.take_stops()                             # first: a stop ends the step cleanly
import numpy as np  # noqa: E402
from commands import StepArguments  # noqa: E402
from ids_map import ids_as_written  # noqa: E402
from read_backs import csv_target, find_run, result_table, write_csv  # noqa: E402

COLUMNS = [("Number", "i8"), ("DA_DiffusedEnergy", "f8"), ("InDegree", "i8"), ("OutDegree", "i8")]


def read_results(name, held=None):
    """A DIF run's results (of their bytes, taken out of `held` where read): head, rows, number,
    energy (whole where all are), in and out degree."""
    head, rows, table = result_table(name, COLUMNS, "the results of a DIF run", held)
    energy = table["DA_DiffusedEnergy"]
    if (energy == np.trunc(energy)).all() and (abs(energy) < 1e6).all():
        energy = energy.astype(np.int64)                    # printed as whole numbers
    return types.SimpleNamespace(head=head, rows=rows, number=table["Number"], energy=energy,
                                 indegree=table["InDegree"], outdegree=table["OutDegree"])


def run_files(args):
    """The results, their bytes, the run and its input, each checked against the others (the
    report given, else dif_report.xml beside the results or here; the results it names, the
    run's; its input)."""
    run, results = find_run("DIF", args.results, args.report, lambda name: [name])
    held = run.result_bytes([results], lambda name: [name])       # a DIF run's one result file
    return results, held, run, run.input(args.data)


if __name__ == "__main__":
    parser = StepArguments(description=__doc__.split(":", 1)[1])
    parser.add_argument("results", nargs="?",
                        help="the results (default: as the run's parameter file names them)")
    parser.add_argument("data", nargs="?",
                        help="the run's input (default: as dif_report.xml names it)")
    parser.add_argument("--report", help="the run's report (default: dif_report.xml beside the "
                        "results, or here), as of a run by hand")
    parser.add_argument("--csv", help="writes every node's row there, in the CSV's own ids "
                        "(- for standard output, and what it prints on standard error)")
    args = parser.parse_args()
    stops.stop_cleanly(f"{args.csv} was not written" if args.csv else "nothing was written")
    results, held, run, data = run_files(args)
    forms = run.ids(data)
    r = read_results(results, held)
    header = "Id," + r.head.split(",", 1)[1]
    to_standard_output = args.csv and csv_target(args.csv, run, data,
                                                 {results: "the run's results"}, header)
    order = np.argsort(-r.energy, kind="stable")
    if args.csv:                             # first: a closed pipe below does not keep it back
        rows = np.array(r.rows, object)

        def csv_rows(lo, hi):
            """The rows lo to hi, most energy first: the id, then the row after its number."""
            tails = map(operator.itemgetter(2), map(operator.methodcaller("partition", ","),
                                                    rows[order[lo:hi]].tolist()))
            return "".join(map("{},{}\n".format, ids_as_written(r.number[order[lo:hi]], forms),
                               tails))
        write_csv(args.csv, header, len(order), csv_rows, to_standard_output)
    with stops.printing(beside_file=to_standard_output) as out:
        top = order[:10]
        print("id energy in-degree out-degree", file=out)
        for n, i in zip(ids_as_written(r.number[top], forms), top):
            print(n, r.energy[i], r.indegree[i], r.outdegree[i], file=out)
        if (r.energy[r.energy != 0] == 1).all():   # each seed kept its 1, every other node 0
            print("no node other than the seeds holds energy: the seeds spread nothing; check that "
                  "they are in calls as the calls write them (dif_seeds.py names those in no "
                  "call; warning 5007 of the run) and that they call others", file=out)
    stops.done()                            # printed: a signal from here on changes nothing
