"""cga_convert.py [CALLS.csv [DATA.bin]] [--columns CALLER,CALLEE]: the calls (calls.csv) as the
group analysis's input, every node's friends in node rows (friends.bin and its column file
friends.bin.info; friends.bin.ids with the ids that the CSV wrote with a + or leading zeros)."""
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # its modules are beside it
import stops  # noqa: E402,F401  first: a signal stops the step cleanly from here on
import numpy as np  # noqa: E402
from convert import convert  # noqa: E402

NODES_AT_ONCE = 1 << 14                        # the node rows made and written at a time


def node_rows(name, calls):
    """Every node's friends, both ways, each once, ascending, as node rows: its header (node, 0,
    number of friends), its friends (node, j, friend) and its closing row (node, n + 1, 0), the
    ids shifted by 1. A call of a node to itself is left out: a node is not its own friend."""
    values = calls.take_values()
    e = values[values[:, 0] != values[:, 1]]
    del values
    if not len(e):
        sys.exit(f"{name}: no calls between two nodes (a node is not its own friend)")
    e += 1                                     # node 0 is reserved: ids 0, 1, 2 ... are 1, 2, 3 ...
    ids = np.unique(e)                         # the nodes in ascending order: node k is ids[k]
    e = np.searchsorted(ids, e)
    m = len(ids)
    pairs = np.concatenate([e[:, 0] * m + e[:, 1], e[:, 1] * m + e[:, 0]])   # k * m + j
    del e
    pairs.sort()                               # friends both ways, each once, ascending
    pairs = pairs[np.append(True, pairs[1:] != pairs[:-1])]
    node = pairs // m
    first = np.flatnonzero(np.append(True, node[1:] != node[:-1]))  # each node's first friend
    node, count = ids[node[first]], np.diff(np.append(first, len(pairs)))
    pairs %= m
    friend = ids[pairs]
    del pairs

    def write_rows(f):
        for lo in range(0, len(node), NODES_AT_ONCE):
            k, n = node[lo:lo + NODES_AT_ONCE], count[lo:lo + NODES_AT_ONCE]
            at = first[lo:lo + NODES_AT_ONCE] - first[lo]
            head = at + 2 * np.arange(len(k))  # the row of each node's header
            rows = np.empty((n.sum() + 2 * len(k), 3))
            rows[head] = np.column_stack([k, 0 * k, n])
            rows[head + n + 1] = np.column_stack([k, n + 1, 0 * k])
            link = np.ones(len(rows), bool)
            link[head] = link[head + n + 1] = False
            j = np.arange(n.sum()) - np.repeat(at, n) + 1              # 1 .. n for each node
            friends = friend[first[lo]:first[lo] + n.sum()]
            rows[link] = np.column_stack([np.repeat(k, n), j, friends])
            f.write(rows.astype("<f8", copy=False).data)

    return write_rows, ["node Numeric LineNumber", "index Numeric Explanatory",
                        "friend Numeric Explanatory"]


convert(__doc__, "friends.bin", 2, node_rows)
