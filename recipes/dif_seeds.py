"""dif_seeds.py SEED ... [--calls CALLS.csv] [--seeds SEEDS.txt] [--columns CALLER,CALLEE]
[--comma decimal|thousands]: the DIF seed file (seeds.txt) from seeds in the CSV's own ids, read as
the ids of calls.csv are, written shifted by 1."""
import _signal  # first, loaded with Python: a signal waits until the step can end cleanly
_signal.pthread_sigmask(_signal.SIG_BLOCK, (_signal.SIGINT, _signal.SIGTERM, _signal.SIGHUP))
import contextlib  # noqa: E402
import os  # noqa: E402
import sys  # noqa: E402
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))   # helpers
import new_enough  # noqa: E402,F401  (first: an older Python said in one line, nothing run)
import stops  # noqa: E402
stops.take_stops()
import numpy as np  # noqa: E402
from commands import StepArguments, as_name, step_again  # noqa: E402
from id_forms import form_codes, other_country_form  # noqa: E402
from read_calls import id_of, read_calls  # noqa: E402
from whole_files import Output, check_outputs, lines_match, remove_older, write_whole  # noqa: E402

# A seed file's line as this step writes it, a seed shifted by 1 without leading zeros (not 0571).
SEED_LINE, LONGEST_SEED_LINE = rb"[1-9][0-9]*", 16

parser = StepArguments(description=__doc__.split(":", 1)[1])
parser.add_argument("seed", nargs="*", help="a seed in the CSV's own ids")
parser.add_argument("--calls", default="calls.csv", help="the calls (default calls.csv)")
parser.add_argument("--seeds", default="seeds.txt",
                    help="the seed file to write (default seeds.txt)")
parser.add_argument("--columns", help="the calls' caller and callee, as for the conversions")
parser.add_argument("--comma", choices=("decimal", "thousands"),
                    help="how the calls were read, as for the conversions (in a ;-separated file "
                    "thousands makes its dots decimal points)")
args = parser.parse_args()
seeds, refused = {}, None    # each seed as first typed: a seed given twice (0151, 151) once
for text in args.seed:
    try:
        seeds.setdefault(id_of(text), text)
    except ValueError as why:
        with contextlib.suppress(ValueError):  # an id that the calls' layout may read (1234,00)
            id_of(text.replace(",", "").replace(".", ""))
            continue
        refused = refused or f"seed {text}: {why}"


def is_seed_file(file):
    """Whether the open file is a seed file as this step writes it: seeds shifted by 1, not the
    seeds given as they stand (a user's own list: dif_seeds.py $(cat mine.txt) --seeds mine.txt)."""
    if not lines_match(file, SEED_LINE, LONGEST_SEED_LINE):
        return False
    file.seek(0)
    return {int(seed) for seed in file.read().split()} != set(seeds)


check_outputs([(args.calls, "the calls")], [
    Output(args.seeds, "the seed file", is_seed_file, "a seed file as dif_seeds.py writes it")])
remove_older(args.seeds)            # no older seeds for the run if these are refused or stopped
stops.stop_cleanly("no seed file was written")
if not args.seed or refused:
    sys.exit(refused or "no seed given: name at least one, in the CSV's own ids")


# this step's command as the user gave it, for other calls or another --comma
again = step_again(lambda calls: [sys.argv[0], *args.seed, "--calls", calls]
                   + (["--seeds", as_name(args.seeds)] if args.seeds != "seeds.txt" else [])
                   + (["--columns", args.columns] if args.columns else []), args.comma)


calls = read_calls(args.calls, 2, args.columns.split(",") if args.columns else None, args.comma,
                   again)
seeds = {}                   # read as the calls' ids are
for text in args.seed:
    try:
        seeds.setdefault(calls.id_of(text), text)
    except ValueError as why:
        sys.exit(f"seed {text}: {why}")
there = np.isin(list(seeds), calls.values)
absent = [(seed, typed) for (seed, typed), found in zip(seeds.items(), there) if not found]
listed = " ".join(typed for _, typed in absent)
if len(absent) == len(seeds):       # none: typed in another form than the calls' (0151, +49151)?
    line, shown = calls.cell_as_written(0)
    forms = np.array([form_codes(seed, np.zeros(1, np.int64), np.full(1, len(seed)))[0]
                      for seed in (np.frombuffer(typed.encode(), np.uint8) for _, typed in absent)])
    # a seed's own number as the calls write it (+49151... for 0151...) shows how to mend them
    other = other_country_form(calls.forms(), np.array([seed for seed, _ in absent]), forms)
    named = np.flatnonzero(other >= 0)
    if len(named):
        as_written = calls.cell_as_written(other[named[0]])[1]
        how = f"write the seeds as the calls do ({absent[named[0]][1]} as {as_written})"
    elif not np.isin(forms, calls.codes).all():
        how = "write the seeds as the calls do"
    else:
        how = "name seeds that are in a call"
    sys.exit(f"no seed is in a call of {args.calls}: {listed}; the calls write their numbers as "
             f"line {line} does, {shown}: {how}")
if absent:
    stops.print_note(f"in no call of {args.calls}, so their energy goes nowhere: {listed}")
text = "".join(f"{seed + 1}\n" for seed in seeds).encode()   # shifted, in decimal, no leading 0
write_whole(args.seeds, lambda file: file.write(text), last_of_step=True)
