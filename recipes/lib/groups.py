"""The groups of a group analysis's results (NAME_1.*.csv) that stand out by their kernel edges,
and the numbers that bear on them: what cga_read.py and cga_levels.py share."""
import math
import sys
import types

import numpy as np

from params import open_regular, text_of, texts_of, value_of
from read_backs import ROWS_AT_ONCE, result_table

# A smaller largest gap sets no group apart (docs/reference.md#the-least-gap-that-counts).
LEAST_GAP = 2.5
CLUSTERS = [("GroupNumber", "i8"), ("KernelDensity", "f8")]
NODES = [("NodeNumber", "i8"), ("GroupNumber", "i8"), ("IsCoreNode", "i8")]
LARGEST_CAP_TAKEN = 2147483647                  # the largest MaxClusterSize that the program takes
ROW_BYTES = 24                                  # a node row: node, index and value, 8 bytes each
read_ahead = {}        # the result files read ahead (table), each kept until it is read again


def table(name, columns, ahead=False, raw=None):
    """The `columns` of the result file `name` (of its bytes, taken out of `raw` where read), read
    once (kept for the next call if `ahead`)."""
    held = read_ahead.pop(name, None)
    if held is None:
        held = result_table(name, columns, "a result file of a group analysis", raw)[2]
    if ahead:
        read_ahead[name] = held
    return held


def members_of(xml):
    """The group members that a CGA run's report tells; None without."""
    held = texts_of(xml, "NumNodesInRelevantClusters")
    return int(held[-1]) if held and held[-1].isdigit() else None


def cap_of(xml):
    """The MaxClusterSize that a CGA run's report tells; None without."""
    cap = texts_of(xml, "MaxClusterSize")
    return int(cap[0]) if cap and cap[0].isdigit() else None


def above_gap(values):
    """The lowest of `values` (descending) above their largest gap (the last against 2), and the
    gap; infinity and 1 for none."""
    if not len(values):
        return float("inf"), 1.0
    gaps = values / np.append(values[1:], 2)
    k = int(np.argmax(gaps))
    return values[k], gaps[k]


def worth_reading(name, cap, raw=None):
    """What the read-back reads of the run NAME (MaxClusterSize `cap`; the files' bytes `raw`
    where read, {name: bytes}, taken out as they are read): `groups` above the largest gap in
    kernel neighbours ((kernel neighbours, group, core nodes), best first), the `gap`, the `next`
    count, the cores `cut` at the cap that would rank above it, the `nodes` file."""
    clusters = table(name + "_1.clusters.csv", CLUSTERS, raw=raw)
    nodes = table(name + "_1.nodes.csv", NODES, raw=raw)
    # the kernel's own groups (the others joined them): each group's core nodes, in file order
    core = nodes[nodes["IsCoreNode"] == 1]
    core = core[np.argsort(core["GroupNumber"], kind="stable")]
    first = np.searchsorted(core["GroupNumber"], clusters["GroupNumber"], "left")
    last = np.searchsorted(core["GroupNumber"], clusters["GroupNumber"], "right")
    # kernel neighbours of a core node in its group
    near = clusters["KernelDensity"] * (last - first - 1)
    counted = near > 2                               # more than a chain or a ring
    whole = counted & (last - first < cap)           # not cut at the cap
    ranked = np.flatnonzero(whole)[np.argsort(-near[whole], kind="stable")]
    values, cut = near[ranked], near[counted & ~whole]   # cut: pieces of larger kernel groups
    lowest, gap = above_gap(values)
    top = int(np.count_nonzero(values >= lowest))
    # Cut cores that would be printed: above the largest gap with them in the ranking, and not
    # below the last group printed; where no core ranks, above a gap that counts.
    least, gap_with = above_gap(-np.sort(-np.concatenate([values, cut])))
    if gap >= LEAST_GAP:
        least = max(least, lowest)
    elif not len(ranked) and gap_with < LEAST_GAP:
        least = float("inf")
    groups = [(near[k], clusters["GroupNumber"][k], core["NodeNumber"][first[k]:last[k]])
              for k in ranked[:top]]
    return types.SimpleNamespace(groups=groups, gap=gap, next=np.append(values, 2)[top],
                                 cut=int(np.count_nonzero(cut >= least)), nodes=nodes)


def cap_in(params):
    """The MaxClusterSize of `params` (100 without it); stops the step where it is none."""
    cap = value_of(text_of(params), "MaxClusterSize", 100)
    if not (math.isfinite(cap) and 1 <= cap <= LARGEST_CAP_TAKEN and cap == int(cap)):
        sys.exit(f"{params}: MaxClusterSize {cap:g} is not a whole number from 1 to "
                 f"{LARGEST_CAP_TAKEN}")
    return int(cap)


class NodeRows:
    """The nodes (header rows) of the group analysis's input `data`, a block at a time; check()
    stops the step where they were not node rows."""

    def __init__(self, data):
        self.data, self.nodes, self.rows, self.rest, self.first_bad = data, 0, 0, b"", None

    def add(self, block):
        if self.rest:
            block = self.rest + bytes(block)
        whole = len(block) - len(block) % ROW_BYTES
        self.rest = bytes(block[whole:])
        rows = np.frombuffer(block, "<f8", whole // 8).reshape(-1, 3)
        node, index, value = rows[:, 0], rows[:, 1], rows[:, 2]
        header = index == 0
        # whole nodes from 0 below 2^64, indexes from 0 to 2^31 - 1, finite values (whole ones
        # from 0 in headers)
        formed = ((node >= 0) & (node < 2.0**64) & (node == np.floor(node)) & (index >= 0)
                  & (index <= 2147483647) & np.isfinite(value)
                  & (~header | ((value >= 0) & (value == np.floor(value)))))
        if self.first_bad is None and not formed.all():
            self.first_bad = self.rows + int(np.argmin(formed)) + 1
        self.nodes += int(np.count_nonzero(header))
        self.rows += len(rows)

    def check(self):
        if self.rest:
            sys.exit(f"{self.data}: not the group analysis's input: "
                     f"{self.rows * ROW_BYTES + len(self.rest)} bytes, not node rows of "
                     f"{ROW_BYTES} bytes each: convert the calls with cga_convert.py")
        if self.first_bad is not None:
            sys.exit(f"{self.data}: not the group analysis's input: its row {self.first_bad} is "
                     f"no node row: convert the calls with cga_convert.py")


def count_nodes(data):
    """The nodes of the group analysis's input `data`; stops the step where it has none."""
    rows = NodeRows(data)
    try:
        with open_regular(data) as file:
            buffer = bytearray(ROWS_AT_ONCE * ROW_BYTES)
            while read := file.readinto(buffer):
                rows.add(memoryview(buffer)[:read])
    except OSError as error:
        sys.exit(f"{data}: {error.strerror}")
    rows.check()
    return rows.nodes


def factor_note(params, data, nodes=None):
    """A line where NormalizingFactor of `params` is far from the nodes of `data`; else None."""
    if nodes is None:
        nodes = count_nodes(data)
    factor = value_of(text_of(params), "NormalizingFactor", 50000000)
    if not nodes / 2 <= factor <= 2 * nodes:
        return (f"NormalizingFactor {factor:g} of {params} is far from the {nodes} nodes of "
                f"{data}: set it to their number")
    return None
