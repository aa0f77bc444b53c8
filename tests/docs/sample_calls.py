#!/usr/bin/env python3
"""The README's sample call list stays the network its numbers describe.

bench/planted_calls --sample writes the calls.csv that the README's recipes
start from and whose groups and energies the README quotes; scripts/demo
writes it too. This checks its form (header, ids, distinct links, the planted
communities) and pins its bytes, so that a change of the writer that would
make the README's numbers stale is seen here first. A second network, of
other options, checks that the options are taken and the form holds there too;
a third, written as an export gives it (ids of 7 digits or shifted, calls
shuffled, repeated and called back, real-valued minutes), that the writing
options keep the network and the share of links asked inside communities.

    sample_calls.py PLANTED_CALLS
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

# The bytes of the sample: change them only together with the README's numbers.
SAMPLE_CALLS_SHA256 = "f0201fc957a1f751d47097dde9aa8dfb024949da6538ddbfa10234f181f07743"
SAMPLE_MEMBERS_SHA256 = "11e90139fa347c14f39e9ee685f21f83f723b4c13d06395cf47abe72aeeeae8c"


def write(tool, folder, name, options):
    calls, members = os.path.join(folder, name + ".csv"), os.path.join(folder, name + "_members.csv")
    subprocess.check_call([sys.executable, tool, calls, "--members", members] + options)
    return calls, members


def check_form(calls, members, nodes, links, communities, sizes, closed=False):
    """closed: no link leaves a community (--outside 0)."""
    with open(calls) as f:
        if f.readline() != "caller,callee,weight\n":
            sys.exit("%s: the header is not caller,callee,weight" % calls)
        pairs, rows = set(), []
        for line in f:
            a, b, w = (int(x) for x in line.split(","))
            if not (0 <= a < nodes and 0 <= b < nodes and a != b and 1 <= w <= 20):
                sys.exit("%s: row %s is outside the network's form" % (calls, line.strip()))
            pairs.add((min(a, b), max(a, b)))
            rows.append((a, b))
    if len(rows) != links or len(pairs) != links:
        sys.exit("%s: %d rows, %d distinct links, not %d" % (calls, len(rows), len(pairs), links))
    if rows != sorted(rows):
        sys.exit("%s: the rows are not sorted by caller and callee" % calls)
    with open(members) as f:
        if f.readline() != "node,community\n":
            sys.exit("%s: the header is not node,community" % members)
        home = {}
        for line in f:
            n, c = (int(x) for x in line.split(","))
            if n in home or not 0 <= n < nodes:
                sys.exit("%s: node %d listed twice or outside the network" % (members, n))
            home[n] = c
    counts = {}
    for c in home.values():
        counts[c] = counts.get(c, 0) + 1
    if sorted(counts) != list(range(1, communities + 1)):
        sys.exit("%s: communities %s, not 1 to %d" % (members, sorted(counts), communities))
    if sizes is not None and sorted(counts.values()) != sizes:
        sys.exit("%s: community sizes %s, not %s" % (members, sorted(counts.values()), sizes))
    inside = sum(1 for a, b in pairs if a in home and home[a] == home.get(b))
    if not inside:
        sys.exit("%s: no link inside a community" % calls)
    leaving = sum(1 for a, b in pairs if (a in home or b in home) and home.get(a) != home.get(b))
    if closed and leaving:
        sys.exit("%s: %d links leave a community with --outside 0" % (calls, leaving))


def pairs_of(calls):
    """The distinct links of a call list, and its rows as written."""
    with open(calls) as f:
        if f.readline() != "caller,callee,weight\n":
            sys.exit("%s: the header is not caller,callee,weight" % calls)
        rows = [line.rstrip("\n").split(",") for line in f]
    return {(min(int(a), int(b)), max(int(a), int(b))) for a, b, _ in rows}, rows


def check_export(tool, folder):
    """The writing options change how the calls are written, not the network."""
    network = ["--nodes", "400", "--links", "3000", "--communities", "3", "--sizes", "20,30",
               "--share", "0.05", "--hubs", "4,0.1", "--seed", "3"]
    plain, plain_members = write(tool, folder, "plain", network)
    check_form(plain, plain_members, 400, 3000, 3, None)
    links, _ = pairs_of(plain)
    home = {}
    for line in open(plain_members).read().split("\n")[1:-1]:
        n, c = (int(x) for x in line.split(","))
        home[n] = c
    inside = sum(1 for a, b in links if a in home and home[a] == home.get(b)) / len(links)
    if not 0.035 <= inside <= 0.065:
        sys.exit("--share 0.05: %.3f of the links are inside communities" % inside)
    degree = {}
    for a, b in links:
        degree[a] = degree.get(a, 0) + 1
        degree[b] = degree.get(b, 0) + 1
    if sorted(degree.values())[-4] < 4 * 2 * 3000 / 400:
        sys.exit("--hubs 4,0.1: no four nodes of four times the mean degree")
    shifted, shifted_members = write(tool, folder, "shifted", network + [
        "--id-offset", "1000", "--shuffle", "--repeats", "0.3", "--callbacks", "0.5", "--minutes"])
    got, rows = pairs_of(shifted)
    if got != {(a + 1000, b + 1000) for a, b in links}:
        sys.exit("the writing options changed the network")
    if open(shifted_members).read().split("\n")[1:] != [
            "%d,%d" % (n + 1000, c) for n, c in sorted(home.items())] + [""]:
        sys.exit("--id-offset: the members file does not name the nodes as the calls do")
    directed = {(int(a), int(b)) for a, b, _ in rows}
    # about 1.43 calls a direction, and half of the links called back
    if not (len(rows) > 1.2 * len(directed) and len(directed) > 1.4 * len(links)):
        sys.exit("--repeats 0.3 --callbacks 0.5: %d calls, %d directed pairs, %d links"
                 % (len(rows), len(directed), len(links)))
    keys = [(int(a), int(b)) for a, b, _ in rows]
    if keys == sorted(keys):
        sys.exit("--shuffle: the rows are sorted")
    if not all(re.fullmatch(r"\d+\.\d\d", w) and 0.01 <= float(w) <= 30 for _, _, w in rows):
        sys.exit("--minutes: a weight is not minutes with two decimals from 0.01 to 30")
    wide, wide_members = write(tool, folder, "wide", network + ["--id-width", "7"])
    got, _ = pairs_of(wide)
    ids = {n for pair in got for n in pair}
    if len(got) != 3000 or not all(1000000 <= n <= 9999999 for n in ids):
        sys.exit("--id-width 7: not 3000 links between ids of 7 digits")
    wide_home = {int(line.split(",")[0]) for line in open(wide_members).read().split("\n")[1:-1]}
    if len(wide_home) != len(home) or not wide_home <= ids:
        sys.exit("--id-width 7: the members file does not name the nodes as the calls do")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="nuv-sample-") as folder:
        calls, members = write(tool, folder, "sample", ["--sample"])
        check_form(calls, members, 10000, 75000, 4, [41, 42, 45, 47])
        if (sha256(calls), sha256(members)) != (SAMPLE_CALLS_SHA256, SAMPLE_MEMBERS_SHA256):
            sys.exit("the sample's bytes changed: the README's numbers describe the old sample "
                     "(measure them again with bench/planted_cga --sample, then update the hashes)")
        again = write(tool, folder, "again", ["--sample"])
        if [sha256(p) for p in again] != [sha256(calls), sha256(members)]:
            sys.exit("the sample differs between two runs")
        calls, members = write(tool, folder, "small", ["--nodes", "300", "--links", "900",
                                                        "--communities", "3", "--sizes", "10,12",
                                                        "--outside", "0", "--seed", "4"])
        check_form(calls, members, 300, 900, 3, None, closed=True)
        check_export(tool, folder)
        refused = subprocess.run([sys.executable, tool, os.path.join(folder, "x.csv"), "--sample",
                                  "--seed", "2"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        if refused.returncode == 0:
            sys.exit("--sample with a network option was taken")
    print("sample_calls: the sample and two small networks have their form; the sample's bytes "
          "hold; the writing options keep the network")


if __name__ == "__main__":
    main()
