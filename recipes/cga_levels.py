"""cga_levels.py [PROCESSES [PARAMS.xml [DATA.bin]]]: runs cga.xml on friends.bin at eight levels
(SparsityLevel), on 2 processes, and picks the level for the network."""
import os
import re
import subprocess
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # its modules are beside it
import stops  # noqa: E402  first: a signal stops the step cleanly from here on
from cga_read import LEAST_GAP, cap_advice, factor_note, worth_reading  # noqa: E402
from params import text_of  # noqa: E402
from whole_files import made_anew, write_whole  # noqa: E402

stops.stop_cleanly("the levels were not all run")
processes = sys.argv[1] if len(sys.argv) > 1 else "2"
params = sys.argv[2] if len(sys.argv) > 2 else "cga.xml"
data = sys.argv[3] if len(sys.argv) > 3 else "friends.bin"
levels = ["0.95", "0.96", "0.97", "0.975", "0.98", "0.985", "0.99", "0.995"]
xml = text_of(params)
note = factor_note(params, data)               # said last; a missing input stops it here
above, found, cut = {}, {}, {}
for level in levels:
    made = re.sub(r"<SparsityLevel>[^<]*", "<SparsityLevel>" + level,
                  re.sub(r"<OutputFileName>[^<]*", "<OutputFileName>level" + level, xml))
    write_whole("level.xml", lambda f: f.write(made.encode("latin-1")))
    with made_anew(f"level{level}.log") as log:
        run = subprocess.run(["mpiexec", "-n", processes, "nuvexec", "level.xml", data,
                              f"level{level}_report.xml"], stdout=log)
    if run.returncode != 0:
        sys.exit(f"level {level}: the run ended with exit status {run.returncode}; "
                 f"its output is in level{level}.log")
    r = worth_reading("level" + level, "level.xml")
    above[level] = [set(core) for _, _, core in r.groups]      # above the largest gap, small or not
    found[level] = above[level] if r.gap >= LEAST_GAP else []  # the groups that stand out
    cut[level] = r.cut
score = {}
for level, higher in zip(levels, levels[1:]):
    # found again even where the higher level's largest gap is small
    again = sum(any(len(a & b) >= 0.9 * len(a | b) for b in above[higher]) for a in found[level])
    score[level] = again - (len(found[level]) - again)
    print(f"{level}: {len(found[level])} groups worth reading, {again} of them again at {higher}"
          if found[level] else f"{level}: no group stands out", end="")
    print(f"; {cut[level]} {'cores' if cut[level] > 1 else 'core'} cut at MaxClusterSize"
          if cut[level] else "")
best = [level for level in reversed(levels[:-1]) if found[level]]   # the highest of the best
picked = max(best, key=score.get) if best else None
print("the level:", picked or "none, no group stands out at any level")
# At the level picked, or at any when none is: cores cut at the cap that would rank among the rest;
# how far to go.
if cut[picked] if picked else any(cut[level] for level in levels[:-1]):
    print(cap_advice(params))
if note:
    print(note)
