"""dif_convert.py [CALLS.csv [DATA.bin]] [--columns CALLER,CALLEE,WEIGHT]: the calls (calls.csv) as
the DIF input, caller blocks (calls.bin and its column file calls.bin.info; calls.bin.ids with the
ids that the CSV wrote with a + or leading zeros)."""
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # the recipe it imports is beside it
from read_calls import (conversion_args, forms_note, id_forms, read_calls, remove_older, stop_cleanly,
                        write_data, write_ids)
import numpy as np

stop_cleanly("no data file was written")
args = conversion_args(__doc__, "calls.bin")
calls, data = args.calls, args.data
remove_older(data + ".info", data, data + ".ids")   # nothing older for the run if the calls are refused
read = read_calls(calls, 3, args.columns)
note = forms_note(calls, read)
forms = id_forms(read, 1)                      # the ids as the CSV wrote them, where they had a + or 0
e = read.values[np.argsort(read.values[:, 0], kind="stable")]   # each caller's calls together
del read
e[:, :2] += 1                                  # node 0 is reserved: ids 0, 1, 2 ... become 1, 2, 3 ...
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
write_ids(data + ".ids", forms, then=(data, data + ".info"))
if note:
    print(note)
