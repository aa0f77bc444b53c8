"""dif_seeds.py SEED ... [--calls CALLS.csv] [--seeds SEEDS.txt] [--columns CALLER,CALLEE]: the DIF
seed file (seeds.txt) from seeds in the CSV's own ids, read as the ids of calls.csv are, written
shifted by 1."""
import _signal  # first, loaded with Python: a signal waits until stops.py can end the step cleanly
_signal.pthread_sigmask(_signal.SIG_BLOCK, (_signal.SIGINT, _signal.SIGTERM, _signal.SIGHUP))
import argparse  # noqa: E402
import os  # noqa: E402
import sys  # noqa: E402
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # its modules are beside it
import stops  # noqa: E402  a signal stops the step cleanly (stops.py)
import numpy as np  # noqa: E402
from read_calls import id_of, read_calls  # noqa: E402
from whole_files import check_outputs, lines_match, remove_older, write_whole  # noqa: E402

# A seed file's line, as this step writes it and the run reads it: a whole number between blanks,
# or blanks alone; the run reads lines of at most 79 characters.
SEED_LINE, LONGEST_SEED_LINE = rb"[ \t\r\v\f]*[0-9]*[ \t\r\v\f]*", 79

parser = argparse.ArgumentParser(description=__doc__.split(":", 1)[1])
parser.add_argument("seed", nargs="*", help="a seed in the CSV's own ids")
parser.add_argument("--calls", default="calls.csv", help="the calls (default calls.csv)")
parser.add_argument("--seeds", default="seeds.txt",
                    help="the seed file to write (default seeds.txt)")
parser.add_argument("--columns", help="the calls' caller and callee, as for the conversions")
args = parser.parse_args()
check_outputs([(args.calls, "the calls")], [
    (args.seeds, "the seed file", lambda f: lines_match(f, SEED_LINE, LONGEST_SEED_LINE),
     "a seed file as dif_seeds.py writes it")])
remove_older(args.seeds)            # no older seeds for the run if these are refused or stopped
stops.stop_cleanly("no seed file was written")
if not args.seed:
    sys.exit("no seed given: name at least one, in the CSV's own ids")
seeds = {}                        # each seed's line: a seed given twice (0151, 151) once
for text in args.seed:
    try:
        value = id_of(text)
    except ValueError as why:
        sys.exit(f"seed {text}: {why}")
    seeds.setdefault(value, str(value + 1))   # shifted, in decimal, without leading zeros
ids = read_calls(args.calls, 2, args.columns.split(",") if args.columns else None).take_values()
absent = [seed for seed, there in zip(seeds, np.isin(list(seeds), ids)) if not there]
if absent:
    print(f"in no call of {args.calls}, so their energy goes nowhere:", *absent)
text = "".join(line + "\n" for line in seeds.values()).encode()
write_whole(args.seeds, lambda f: f.write(text), last=True)
