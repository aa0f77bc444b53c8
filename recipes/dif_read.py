"""dif_read.py [RESULTS.csv [DATA.bin]] [--csv FILE]: the ten nodes with the most energy in
energies.csv, in the CSV's own ids (as DATA.ids, written by the conversion beside the run's input,
gives them), with their energy, in-degree and out-degree. DATA is the input that dif_report.xml
names, else calls.bin. --csv FILE writes every node's row there, most energy first."""
import argparse
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # its modules are beside it
import stops  # noqa: E402  first: a signal stops the step cleanly from here on
import numpy as np  # noqa: E402
from ids_map import ids_as_written, read_ids  # noqa: E402
from params import texts_of  # noqa: E402
from whole_files import write_whole  # noqa: E402


def input_of(report, default):
    """The input data file that a run's report names; `default` without the report."""
    try:
        with open(report, encoding="latin-1") as f:
            return (texts_of(f.read(), "InputDataFileName") or [default])[0]
    except OSError:
        return default


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split(":", 1)[1])
    parser.add_argument("results", nargs="?", default="energies.csv",
                        help="the results (default energies.csv)")
    parser.add_argument("data", nargs="?",
                        help="the run's input (default: as dif_report.xml names it)")
    parser.add_argument("--csv", help="writes every node's row there, in the CSV's own ids")
    args = parser.parse_args()
    stops.stop_cleanly(f"{args.csv} was not written" if args.csv else "nothing was written")
    data = args.data or input_of("dif_report.xml", "calls.bin")
    try:
        with open(args.results, "rb") as f:
            lines = f.read().split(b"\n")
    except OSError as error:
        sys.exit(f"{args.results}: {error.strerror}")
    r = np.genfromtxt(lines, delimiter=",", names=True, dtype=None, ndmin=1)
    forms = read_ids(data + ".ids")
    order = np.argsort(-r["DA_DiffusedEnergy"], kind="stable")
    if args.csv:                             # first: a closed pipe below does not keep it back
        node = ids_as_written(r["Number"][order], forms)
        head = lines[0].decode().split(",", 1)[1]
        rows = "".join(f"{n},{lines[i + 1].decode().split(',', 1)[1]}\n"
                       for n, i in zip(node, order))
        write_whole(args.csv, lambda f: f.write(("Id," + head + "\n" + rows).encode()))
    top = order[:10]
    print("id energy in-degree out-degree")
    for n, i in zip(ids_as_written(r["Number"][top], forms), top):
        print(n, r["DA_DiffusedEnergy"][i], r["InDegree"][i], r["OutDegree"][i])
