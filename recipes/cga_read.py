"""cga_read.py [NAME [PARAMS.xml [DATA.bin]]]: the groups of the run NAME (groups_1.*.csv) that stand
out by their kernel edges, in the CSV's own ids; PARAMS (cga.xml) and DATA (friends.bin) are the
run's parameter file and input."""
import re
import sys
import numpy as np

LEAST_GAP = 2.5   # a smaller largest gap sets no group apart (docs/reference.md#the-least-gap-that-counts)


def text_of(name):
    try:
        with open(name) as f:
            return f.read()
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")


def table(name):
    try:
        with open(name, "rb") as f:
            return np.genfromtxt(f, delimiter=",", names=True, dtype=None, ndmin=1)
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")


def value_of(xml, key, default):
    m = re.search(rf"<{key}>\s*([^<\s]+)", xml)
    try:
        return float(m.group(1)) if m else default      # without the key: the program's default
    except ValueError:
        return default


def worth_reading(name="groups", params="cga.xml"):
    """The groups above the largest gap in kernel neighbours, the gap, the next count, and the number
    of cores cut at MaxClusterSize (left out) with more kernel neighbours than every core ranked."""
    cap = int(value_of(text_of(params), "MaxClusterSize", 100))
    g = table(name + "_1.clusters.csv")
    n = table(name + "_1.nodes.csv")
    n = n[n["IsCoreNode"] == 1]                  # the kernel's own groups (the others joined them)
    ranked, cut = [], []
    for group, density in zip(g["GroupNumber"], g["KernelDensity"]):
        core = n["NodeNumber"][n["GroupNumber"] == group].astype(np.int64) - 1   # the CSV's own ids
        near = density * (len(core) - 1)         # kernel neighbours of a core node in its group
        if near > 2 and len(core) < cap:         # more than a chain or a ring, not cut at the cap
            ranked.append((near, group, core))
        elif near > 2:
            cut.append(near)                     # a piece of a larger group of the kernel
    ranked.sort(key=lambda x: -x[0])
    value = [x[0] for x in ranked] + [2]
    gap = [value[k] / value[k + 1] for k in range(len(ranked))]
    top = int(np.argmax(gap)) + 1 if ranked else 0
    return ranked[:top], max(gap, default=1.0), value[top], sum(int(near > value[0]) for near in cut)


def factor_note(params="cga.xml", data="friends.bin"):
    """A line that says so when NormalizingFactor is far from the number of nodes; else None."""
    try:
        with open(data, "rb") as f:
            nodes = np.count_nonzero(np.fromfile(f, "<f8")[1::3] == 0)   # a header row a node
    except OSError as error:
        sys.exit(f"{data}: {error.strerror}")
    factor = value_of(text_of(params), "NormalizingFactor", 50000000)
    if not nodes / 2 <= factor <= 2 * nodes:
        return f"NormalizingFactor {factor:g} is far from the {nodes} nodes of {data}: set it to their number"
    return None


if __name__ == "__main__":
    name = sys.argv[1] if len(sys.argv) > 1 else "groups"
    params = sys.argv[2] if len(sys.argv) > 2 else "cga.xml"
    data = sys.argv[3] if len(sys.argv) > 3 else "friends.bin"
    groups, gap, below, cut = worth_reading(name, params)
    if not groups:
        print("no group stands out at this level: no core below MaxClusterSize nodes has more than "
              "2 kernel neighbours each")
    elif gap < LEAST_GAP:
        print(f"no group stands out at this level: the largest gap in kernel neighbours is "
              f"{gap:.2f} times, less than {LEAST_GAP}")
    else:
        for near, group, core in groups:
            print(f"group {group}: {len(core)} core nodes, {near:.3g} kernel neighbours each:", *core)
        many = f"{len(groups)} groups" if len(groups) > 1 else "1 group"
        print(f"{many} worth reading; the next has {below:.3g} kernel neighbours, {gap:.3g} times fewer")
    if cut:
        print(f"{cut} {'cores' if cut > 1 else 'core'} of MaxClusterSize nodes left out, cut from larger "
              f"groups of the kernel: a larger MaxClusterSize may set them apart")
    note = factor_note(params, data)
    if note:
        print(note)
