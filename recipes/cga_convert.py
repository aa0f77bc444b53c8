"""cga_convert.py [CALLS.csv [DATA.bin]] [--columns CALLER,CALLEE] [--comma decimal|thousands]: the
calls (calls.csv) as the group analysis's input, every node's friends in node rows (friends.bin
and its column file friends.bin.info; friends.bin.ids with the ids that the CSV wrote with a + or
leading zeros)."""
import _signal  # first, loaded with Python: a signal waits until the step can end cleanly
_signal.pthread_sigmask(_signal.SIG_BLOCK, (_signal.SIGINT, _signal.SIGTERM, _signal.SIGHUP))
import os  # noqa: E402
import sys  # noqa: E402
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))   # helpers
import new_enough  # noqa: E402,F401  (first: an older Python said in one line, nothing run)
import stops  # noqa: E402
stops.take_stops()
import numpy as np  # noqa: E402
from convert import convert  # noqa: E402
from id_forms import KeyTable  # noqa: E402
from read_calls import memory_given_back  # noqa: E402

# The node rows made and written at a time (2 MB at 20 friends a node): arrays below read_calls'
# MMAPPED_FROM, so that each chunk reuses the memory of the last.
NODES_AT_ONCE = 1 << 12
LOOKED_UP_AT_ONCE = 1 << 18                    # the ids looked up in the nodes' table at a time


def places_in(ids, values):
    """The place of each of `values` in `ids` (ascending), as np.searchsorted gives it, faster."""
    table = KeyTable(max(int(2 * len(ids)).bit_length(), 4))   # at most half of the slots taken
    table.add(ids.astype(np.int64), 0)
    found = np.empty(values.shape, np.int64)
    flat, into = values.reshape(-1), found.reshape(-1)
    for lo in range(0, len(flat), LOOKED_UP_AT_ONCE):
        hi = lo + LOOKED_UP_AT_ONCE
        table.find(flat[lo:hi].astype(np.int64), into[lo:hi])
    memory_given_back(trim=True)               # the look-ups' memory: not held at the peak
    return found


def node_rows(name, calls):
    """Every node's friends, both ways, each once, ascending, as node rows: (node, 0, friends), its
    friends (node, j, friend), (node, n + 1, 0); ids + 1; a node is not its own friend."""
    values = calls.take_values()
    between = values[values[:, 0] != values[:, 1]]          # caller and callee, two nodes
    del values
    if not len(between):
        sys.exit(f"{name}: no calls between two nodes (a node is not its own friend)")
    between += 1                               # node 0 is reserved: ids 0, 1, 2 ... are 1, 2, 3 ...
    ids = np.unique(between)                   # the nodes in ascending order: node k is ids[k]
    between = places_in(ids, between)
    node_count = len(ids)
    pairs = np.concatenate([between[:, 0] * node_count + between[:, 1],
                            between[:, 1] * node_count + between[:, 0]])   # k * node_count + j
    del between
    pairs.sort()                               # friends both ways, each once, ascending
    pairs = pairs[np.append(True, pairs[1:] != pairs[:-1])]
    node = pairs // node_count
    first = np.flatnonzero(np.append(True, node[1:] != node[:-1]))  # each node's first friend
    node, count = ids[node[first]], np.diff(np.append(first, len(pairs)))
    pairs %= node_count
    friend = ids[pairs]
    del pairs

    def write_rows(f):
        for lo in range(0, len(node), NODES_AT_ONCE):
            chunk, counts = node[lo:lo + NODES_AT_ONCE], count[lo:lo + NODES_AT_ONCE]
            start = first[lo:lo + NODES_AT_ONCE] - first[lo]   # their first friends' places
            header = start + 2 * np.arange(len(chunk))          # the row of each node's header
            closing = header + counts + 1
            rows = np.empty((counts.sum() + 2 * len(chunk), 3))
            rows[header] = np.column_stack([chunk, 0 * chunk, counts])
            rows[closing] = np.column_stack([chunk, counts + 1, 0 * chunk])
            is_friend = np.ones(len(rows), bool)
            is_friend[header] = is_friend[closing] = False
            index = np.arange(counts.sum()) - np.repeat(start, counts) + 1   # 1 .. n for each
            friends = friend[first[lo]:first[lo] + counts.sum()]
            rows[is_friend] = np.column_stack([np.repeat(chunk, counts), index, friends])
            f.write(rows.astype("<f8", copy=False).data)

    return write_rows, ["node Numeric LineNumber", "index Numeric Explanatory",
                        "friend Numeric Explanatory"]


convert(__doc__, "friends.bin", 2, node_rows)
