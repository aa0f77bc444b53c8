"""Ids as the call list wrote them: with a leading 0 converted as the sample,
printed and written back so by the read-backs; ids of several forms said.

    recipes_ids.py README.md NUVEXEC_DIR
"""
import os
import re
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (CONVERSIONS, converted, csv_rows, main, ran, recipe, run_limited,  # noqa: E402
                         sample_text)

# The sample's ids in the forms of a phone company's export: every id with a
# leading 0; or some with a leading 0, some with a + and the rest without.
def zero_ids(calls):
    return "caller,callee,weight\n" + "".join("0%s,0%s,%s\n" % call for call in calls)


def mixed_ids(calls):
    form = ("0%s", "+%s", "%s")
    return "caller,callee,weight\n" + "".join(
        "%s,%s,%s\n" % (form[i % 3] % a, form[(i + 1) % 3] % b, w) for i, (a, b, w) in enumerate(calls))


def check_ids_as_written(top, sample_text, env):
    """Ids with a leading 0 convert as the sample, and the read-backs print
    and write them as the CSV wrote them (on the sample's own results); ids
    of several forms convert too, with a line that names a node two of them
    became, and each node takes the first form of its id."""
    calls = [tuple(line.split(",")) for line in sample_text.split("\n")[1:-1]]
    folder = os.path.join(top, "ids")
    os.mkdir(folder)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(zero_ids(calls))
    for scenario, (convert, written) in CONVERSIONS.items():
        status, out = run_limited(recipe(convert), folder, env)
        want = [open(os.path.join(converted(top, scenario, env), name), "rb").read() for name in written]
        if status != 0 or out or [open(os.path.join(folder, name), "rb").read() for name in written] != want:
            sys.exit("%s: %s does not convert the sample's ids with a leading 0 as the sample, without a "
                     "word (status %d):\n%s" % (scenario, convert, status, out[-2000:]))
    for name in ("energies.csv", "groups_1.clusters.csv", "groups_1.nodes.csv", "cga_report.xml", "cga.xml"):
        os.link(os.path.join(ran(top, "dif" if name == "energies.csv" else "cga", env), name),
                os.path.join(folder, name))
    # the ids of the sample's own read-backs, each with a 0 before it
    for step, results, ids in (("dif_read.py", "dif", r"(?m)^\d+ "), ("cga_read.py", "cga", r"(?m)(?<=each:)( \d+)+$")):
        status, out = run_limited(recipe(step), folder, env)
        _, plain = run_limited(recipe(step), ran(top, results, env), env)
        shown = re.sub(ids, lambda m: re.sub(r"(\d+)", r"0\1", m.group(0)), plain)
        if status != 0 or out != shown:
            sys.exit("%s does not print the ids as the CSV wrote them (status %d):\n%s\nnot\n%s"
                     % (step, status, out, shown))
    status, out = run_limited(recipe("dif_read.py", "--csv", "all.csv"), folder, env)
    rows = csv_rows(os.path.join(folder, "all.csv")) if status == 0 else []
    energies = csv_rows(os.path.join(folder, "energies.csv"))
    if (len(rows) != len(energies) or rows[0]["Id"] != "0571" or not all(r["Id"].startswith("0") for r in rows)
            or {r["Id"]: r["DA_DiffusedEnergy"] for r in rows}
            != {"0%d" % (int(r["Number"]) - 1): r["DA_DiffusedEnergy"] for r in energies}):
        sys.exit("dif_read.py --csv does not write every node's row in the CSV's ids (status %d):\n%s"
                 % (status, out[-2000:]))
    # --csv onto a named pipe writes into it, to the reader that waits on it
    os.mkfifo(os.path.join(folder, "rows.fifo"))
    with open(os.path.join(folder, "piped.csv"), "wb") as got:
        reader = subprocess.Popen(["cat", "rows.fifo"], cwd=folder, stdout=got)
    status, out = run_limited(recipe("dif_read.py", "--csv", "rows.fifo"), folder, env)
    try:
        reader.wait(timeout=120)
    except subprocess.TimeoutExpired:
        reader.kill()
    piped = open(os.path.join(folder, "piped.csv")).read()
    if status != 0 or piped != open(os.path.join(folder, "all.csv")).read() or \
            not stat.S_ISFIFO(os.lstat(os.path.join(folder, "rows.fifo")).st_mode):
        sys.exit("dif_read.py --csv does not write into a named pipe as it stands (status %d):\n%s"
                 % (status, out[-2000:]))
    # the ids of the input that the run's report names, not those of another conversion
    with open(os.path.join(folder, "dif_report.xml"), "w") as f:
        f.write("<NUVReport><NUVInput><InputDataFileName>plain.bin</InputDataFileName></NUVInput>"
                "</NUVReport>\n")
    status, out = run_limited(recipe("dif_read.py"), folder, env)
    os.remove(os.path.join(folder, "dif_report.xml"))
    if status != 0 or out.split("\n")[1].split()[:1] != ["571"]:
        sys.exit("dif_read.py takes the ids of calls.bin where the run's report names another "
                 "input (status %d):\n%s" % (status, out[-2000:]))
    status, out = run_limited(recipe("cga_read.py", "--csv", "members.csv"), folder, env)
    rows = csv_rows(os.path.join(folder, "members.csv")) if status == 0 else []
    members = csv_rows(os.path.join(folder, "groups_1.nodes.csv"))
    printed = set(re.findall(r"(?m)^group (\d+):", out))
    if (len(rows) != len(members) or [(r["GroupNumber"], r["Id"], r["IsCoreNode"]) for r in rows]
            != [(m["GroupNumber"], "0%d" % (int(m["NodeNumber"]) - 1), m["IsCoreNode"]) for m in members]
            or {r["GroupNumber"] for r in rows if r["StandsOut"] == "1"} != printed or not printed):
        sys.exit("cga_read.py --csv does not write every group's members in the CSV's ids (status %d):\n%s"
                 % (status, out[-2000:]))
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(mixed_ids(calls))
    status, out = run_limited(recipe("dif_convert.py"), folder, env)
    note = re.match(r"calls.csv: \d+ nodes were written in two forms or more, each read as one number: "
                    r"([+\d]+) \(line (\d+)\) and ([+\d]+) \(line (\d+)\) are both node (\d+);", out)
    written_lines = mixed_ids(calls).split("\n")
    told = [(text, written_lines[int(line) - 1].split(",")[:2]) for text, line in
            (note.group(1, 2), note.group(3, 4))] if note else []
    if (status != 0 or len(told) != 2 or told[0][0] == told[1][0]
            or any(text not in cells or text.lstrip("+").lstrip("0") != note.group(5).lstrip("0")
                   for text, cells in told)
            or open(os.path.join(folder, "calls.bin"), "rb").read()
            != open(os.path.join(converted(top, "dif", env), "calls.bin"), "rb").read()):
        sys.exit("dif_convert.py does not convert ids of three forms with a line naming a node of two "
                 "(status %d):\n%s"
                 % (status, out[-2000:]))
    import numpy as np
    kept = np.load(os.path.join(folder, "calls.bin.ids"))
    forms = dict(zip(kept["number"].tolist(), kept["form"].tolist()))
    seen = {}
    for i, (a, b, _) in enumerate(calls):
        for k, x in enumerate((a, b)):
            seen.setdefault(int(x) + 1, ("0%s", "+%s", "%s")[(i + k) % 3] % x)
    # a form: 32 for a +, plus the leading zeros before another digit
    want = {n: 32 * t.startswith("+") + len(t.lstrip("+")[:-1]) - len(t.lstrip("+")[:-1].lstrip("0"))
            for n, t in seen.items()}
    if forms != {n: c for n, c in want.items() if c}:
        sys.exit("calls.bin.ids does not hold the first form of each id written with a + or a leading 0")


def test(top, env, readme):
    check_ids_as_written(top, sample_text(), env)
    print("recipes: ids as the CSV wrote them, in the read-backs and their --csv files; ids of "
          "several forms said")


if __name__ == "__main__":
    main(test)
