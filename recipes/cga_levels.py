"""cga_levels.py [PROCESSES [PARAMS.xml [DATA.bin]]]: runs cga.xml on friends.bin at eight levels
(SparsityLevel), on 2 processes, and picks the level for the network."""
import os
import re
import subprocess
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # the recipe it imports is beside it
from cga_read import LEAST_GAP, factor_note, text_of, worth_reading

processes = sys.argv[1] if len(sys.argv) > 1 else "2"
params = sys.argv[2] if len(sys.argv) > 2 else "cga.xml"
data = sys.argv[3] if len(sys.argv) > 3 else "friends.bin"
levels = ["0.95", "0.96", "0.97", "0.975", "0.98", "0.985", "0.99", "0.995"]
xml = text_of(params)
note = factor_note(params, data)               # said last; a missing input stops it here
above, found, cut = {}, {}, {}
for level in levels:
    with open("level.xml", "w") as f:
        f.write(re.sub(r"<SparsityLevel>[^<]*", "<SparsityLevel>" + level,
                       re.sub(r"<OutputFileName>[^<]*", "<OutputFileName>level" + level, xml)))
    with open(f"level{level}.log", "w") as log:
        run = subprocess.run(["mpiexec", "-n", processes, "nuvexec", "level.xml", data,
                              "level_report.xml"], stdout=log)
    if run.returncode != 0:
        sys.exit(f"level {level}: the run ended with exit status {run.returncode}; "
                 f"its output is in level{level}.log")
    groups, gap, _, cut[level] = worth_reading("level" + level, "level.xml")
    above[level] = [set(core) for _, _, core in groups]        # above the largest gap, small or not
    found[level] = above[level] if gap >= LEAST_GAP else []    # the groups that stand out
score = {}
for level, higher in zip(levels, levels[1:]):
    # found again even where the higher level's largest gap is small
    again = sum(any(len(a & b) >= 0.9 * len(a | b) for b in above[higher]) for a in found[level])
    score[level] = again - (len(found[level]) - again)
    print(f"{level}: {len(found[level])} groups worth reading, {again} of them again at {higher}"
          if found[level] else f"{level}: no group stands out", end="")
    print(f"; {cut[level]} cores cut at MaxClusterSize" if cut[level] else "")
best = [level for level in reversed(levels[:-1]) if found[level]]   # the highest of the best
print("the level:", max(best, key=score.get) if best else "none, no group stands out at any level")
if any(cut[level] for level in levels[:-1]):
    print("a larger MaxClusterSize may set the cores cut at it apart: run the levels again with it")
if note:
    print(note)
