"""cga_convert.py [CALLS.csv [DATA.bin]] [--columns CALLER,CALLEE]: the calls (calls.csv) as the
group analysis's input, every node's friends in node rows (friends.bin and its column file
friends.bin.info; friends.bin.ids with the ids that the CSV wrote with a + or leading zeros)."""
import os
import sys
sys.dont_write_bytecode = True                 # no __pycache__ beside the recipes
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))   # the recipe it imports is beside it
from read_calls import (conversion_args, forms_note, id_forms, read_calls, remove_older, stop_cleanly,
                        write_data, write_ids)
import numpy as np

stop_cleanly("no data file was written")
args = conversion_args(__doc__, "friends.bin")
calls, data = args.calls, args.data
remove_older(data + ".info", data, data + ".ids")   # nothing older for the run if the calls are refused
read = read_calls(calls, 2, args.columns)   # caller, callee
note = forms_note(calls, read)
forms = id_forms(read, 1)                      # the ids as the CSV wrote them, where they had a + or 0
e = read.values[read.values[:, 0] != read.values[:, 1]]   # a node is not its own friend
del read
if not len(e):
    sys.exit(f"{calls}: no calls between two nodes (a node is not its own friend)")
e += 1                                         # node 0 is reserved: ids 0, 1, 2 ... become 1, 2, 3 ...
ids = np.unique(e)                             # the nodes in ascending order: node k is ids[k]
e = np.searchsorted(ids, e)
m = len(ids)
pairs = np.concatenate([e[:, 0] * m + e[:, 1], e[:, 1] * m + e[:, 0]])   # k * m + j: k's friend j
del e
pairs.sort()                                   # friends both ways, each once, ascending
pairs = pairs[np.append(True, pairs[1:] != pairs[:-1])]
node = pairs // m
first = np.flatnonzero(np.append(True, node[1:] != node[:-1]))  # each node's first friend
node, count = ids[node[first]], np.diff(np.append(first, len(pairs)))
pairs %= m
friend = ids[pairs]
del pairs


def write_rows(f):
    for lo in range(0, len(node), 1 << 14):    # the rows of 16384 nodes at a time
        k, n = node[lo:lo + (1 << 14)], count[lo:lo + (1 << 14)]
        at = first[lo:lo + (1 << 14)] - first[lo]
        head = at + 2 * np.arange(len(k))      # the row of each node's header
        rows = np.empty((n.sum() + 2 * len(k), 3))
        rows[head] = np.column_stack([k, 0 * k, n])                 # header: node, 0, number of friends
        rows[head + n + 1] = np.column_stack([k, n + 1, 0 * k])     # closing row: node, n + 1, 0
        link = np.ones(len(rows), bool)
        link[head] = link[head + n + 1] = False
        j = np.arange(n.sum()) - np.repeat(at, n) + 1               # 1 .. n for each node
        rows[link] = np.column_stack([np.repeat(k, n), j, friend[first[lo]:first[lo] + n.sum()]])
        f.write(rows.astype("<f8", copy=False).data)                # friends: node, j, friend


write_data(data, write_rows,
           ["node Numeric LineNumber", "index Numeric Explanatory", "friend Numeric Explanatory"])
write_ids(data + ".ids", forms, then=(data, data + ".info"))
if note:
    print(note)
