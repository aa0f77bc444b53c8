"""dif_seeds.py SEED ... [--calls CALLS.csv] [--seeds SEEDS.txt]: the DIF seed file (seeds.txt)
from seeds in the CSV's own ids, read as the calls of calls.csv are, written shifted by 1."""
import argparse
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # the recipe it imports is beside it
import numpy as np
from read_calls import are_ids, read_calls, remove_older, write_whole


def read_by_program(line):
    """The number nuvexec reads from a seed line (docs/reference.md#dif-seed-files): a line of up to
    10 characters as a C integer (a leading 0 octal, 0x hexadecimal), a longer one in decimal."""
    if len(line) <= 10 and line[:2] in ("0x", "0X"):
        return int(line, 16)
    if len(line) <= 10 and line[:1] == "0":
        return int(line, 8)
    return int(line)


parser = argparse.ArgumentParser(description=__doc__.split(":", 1)[1])
parser.add_argument("seed", nargs="*", help="a seed in the CSV's own ids")
parser.add_argument("--calls", default="calls.csv", help="the calls (default calls.csv)")
parser.add_argument("--seeds", default="seeds.txt", help="the seed file to write (default seeds.txt)")
args = parser.parse_args()
remove_older(args.seeds)                       # no older seeds for the run if these are refused
if not args.seed:
    sys.exit("no seed given: name at least one, in the CSV's own ids")
seeds = {}                                     # each seed's line, a seed given twice (0151, 151) once
for text in args.seed:
    try:
        value = np.loadtxt([text], delimiter=",", comments=None, ndmin=1)   # as a call's cell is read
    except ValueError:
        value = np.array([])
    if len(value) != 1 or not np.isfinite(value).all() or not are_ids(value):
        sys.exit(f"seed {text}: not a node id (a whole number from 0, below 2^53)")
    line = str(int(value[0]) + 1)              # shifted, in decimal, without leading zeros
    if read_by_program(line) != int(value[0]) + 1:
        sys.exit(f"seed {text}: nuvexec would read its line {line} as another node")
    seeds.setdefault(value[0], line)
e = read_calls(args.calls, 2)
absent = [int(s) for s, there in zip(seeds, np.isin(list(seeds), e)) if not there]
if absent:
    print(f"in no call of {args.calls}, so their energy goes nowhere:", *absent)
write_whole(args.seeds, lambda f: f.write("".join(line + "\n" for line in seeds.values()).encode()))
