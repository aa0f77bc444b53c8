"""dif_convert.py [CALLS.csv [DATA.bin]] [--columns CALLER,CALLEE,WEIGHT]: the calls (calls.csv) as
the DIF input, caller blocks (calls.bin and its column file calls.bin.info; calls.bin.ids with the
ids that the CSV wrote with a + or leading zeros)."""
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # its modules are beside it
import stops  # noqa: E402,F401  first: a signal stops the step cleanly from here on
import numpy as np  # noqa: E402
from convert import convert  # noqa: E402


def caller_blocks(name, calls):
    """The calls as caller blocks: each caller's header (caller, 0, number of calls), its calls
    (caller, callee, weight) and its footer (caller, 0, 7788), the ids shifted by 1."""
    values = calls.take_values()
    e = values[np.argsort(values[:, 0], kind="stable")]   # each caller's calls together
    del values
    e[:, :2] += 1                              # node 0 is reserved: ids 0, 1, 2 ... are 1, 2, 3 ...
    u, first, n = np.unique(e[:, 0], return_index=True, return_counts=True)
    head = first + 2 * np.arange(len(u))       # the row of each caller's header
    rows = np.empty((len(e) + 2 * len(u), 3))
    rows[head] = np.column_stack([u, 0 * u, n])
    rows[head + n + 1] = np.column_stack([u, 0 * u, 7788 + 0 * u])
    link = np.ones(len(rows), bool)
    link[head] = link[head + n + 1] = False
    rows[link] = e
    return (lambda f: f.write(rows.astype("<f8", copy=False).data),
            ["caller Numeric LineNumber", "callee Numeric Explanatory",
             "weight Numeric Explanatory"])


convert(__doc__, "calls.bin", 3, caller_blocks)
