"""dif_convert.py [CALLS.csv [DATA.bin]]: the calls (calls.csv) as the DIF input, caller blocks
(calls.bin and its column file calls.bin.info)."""
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # the recipe it imports is beside it
import numpy as np
from read_calls import read_calls, remove_older, write_data

calls = sys.argv[1] if len(sys.argv) > 1 else "calls.csv"
data = sys.argv[2] if len(sys.argv) > 2 else "calls.bin"
remove_older(data + ".info", data)             # nothing older for the run if the calls are refused
e = read_calls(calls, 3)                       # caller, callee, weight
e[:, :2] += 1                                  # node 0 is reserved: ids 0, 1, 2 ... become 1, 2, 3 ...
e = e[np.argsort(e[:, 0], kind="stable")]      # each caller's calls together
u, first, n = np.unique(e[:, 0], return_index=True, return_counts=True)
head = first + 2 * np.arange(len(u))           # the row of each caller's header
rows = np.empty((len(e) + 2 * len(u), 3))
rows[head] = np.column_stack([u, 0 * u, n])                     # header: caller, 0, number of calls
rows[head + n + 1] = np.column_stack([u, 0 * u, 7788 + 0 * u])  # footer: caller, 0, 7788
link = np.ones(len(rows), bool)
link[head] = link[head + n + 1] = False
rows[link] = e                                                  # calls: caller, callee, weight
write_data(data, lambda f: f.write(rows.astype("<f8", copy=False).data),
           ["caller Numeric LineNumber", "callee Numeric Explanatory", "weight Numeric Explanatory"])
