"""dif_convert.py [CALLS.csv [DATA.bin]] [--columns CALLER,CALLEE,WEIGHT]
[--comma decimal|thousands]: the calls (calls.csv) as the DIF input, caller blocks (calls.bin and
its column file calls.bin.info; calls.bin.ids with the ids that the CSV wrote with a + or leading
zeros)."""
try:                 # first, loaded with Python: a signal waits until the step can end cleanly
    import _signal
    _signal.pthread_sigmask(_signal.SIG_BLOCK, (_signal.SIGINT, _signal.SIGTERM, _signal.SIGHUP))
except ImportError:  # Python 2 (its own is signal): new_enough says so in one line
    pass
import os  # noqa: E402
import sys  # noqa: E402
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))   # helpers
import new_enough  # noqa: E402,F401  (first: an older Python said in one line, nothing run)
import stops  # noqa: E402
stops.take_stops()
import numpy as np  # noqa: E402
from convert import convert  # noqa: E402


def caller_blocks(name, calls):
    """The calls as caller blocks: (caller, 0, calls), its calls, (caller, 0, 7788); ids + 1."""
    values = calls.take_values()
    order = np.argsort(values[:, 0], kind="stable")           # each caller's calls together
    links = np.take(values, order, axis=0)     # a third of the time of values[order]
    del values, order
    links[:, :2] += 1                          # node 0 is reserved: ids 0, 1, 2 ... are 1, 2, 3 ...
    caller = links[:, 0]
    first = np.flatnonzero(np.r_[True, caller[1:] != caller[:-1]])   # a tenth of np.unique's time
    callers, counts = caller[first], np.diff(np.r_[first, len(caller)])
    header = first + 2 * np.arange(len(callers))           # the row of each caller's header
    footer = header + counts + 1
    rows = np.empty((len(links) + 2 * len(callers), 3))
    rows[header] = np.column_stack([callers, 0 * callers, counts])
    rows[footer] = np.column_stack([callers, 0 * callers, 7788 + 0 * callers])
    is_link = np.ones(len(rows), bool)
    is_link[header] = is_link[footer] = False
    rows[is_link] = links
    return (lambda f: f.write(rows.astype("<f8", copy=False).data),
            ["caller Numeric LineNumber", "callee Numeric Explanatory",
             "weight Numeric Explanatory"])


convert(__doc__, "calls.bin", 3, caller_blocks)
