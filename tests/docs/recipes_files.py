"""What the recipes do with files: a recipe started where its input is missing
names it; a step stopped by a signal says so, ends as the signal does and
leaves nothing; no file is written through a link, and a temporary file that a
step killed outright left goes at the next.

    recipes_files.py README.md NUVEXEC_DIR
"""
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (converted, main, recipe, recipe_xml, RECIPES,  # noqa: E402
                         run_limited, sample_text)

# Recipes started where an input is missing: (the files there, the command,
# what it says).
MISSING = [
    ((), "python3 $R/dif_convert.py", "calls.csv: No such file or directory"),
    ((), "python3 $R/cga_convert.py mine.csv", "mine.csv: No such file or directory"),
    ((), "python3 $R/dif_seeds.py 571", "calls.csv: No such file or directory"),
    ((), "python3 $R/dif_read.py", "energies.csv: No such file or directory"),
    ((), "python3 $R/cga_read.py", "groups_1.clusters.csv: No such file or directory"),
    (("cga.xml",), "python3 $R/cga_read.py", "groups_1.clusters.csv: No such file or directory"),
    ((), "python3 $R/cga_levels.py", "cga.xml: No such file or directory"),
    (("cga.xml",), "python3 $R/cga_levels.py", "friends.bin: No such file or directory"),
    ((), "bash $R/cga_fixed.sh", "cga.xml: No such file or directory"),
    ((), "bash $R/dif_run.sh", "Error;|2303;|dif.xml;|Could not open parameters file"),
    (("cga.xml",), "bash $R/cga_run.sh", "Error;|2305;|friends.bin;|Failed to open input data file"),
]


def check_missing(top, env):
    """A recipe started where its input is missing names it, without a
    traceback, and ends with a status other than 0."""
    for k, (there, command, says) in enumerate(MISSING):
        folder = os.path.join(top, "missing%d" % k)
        os.mkdir(folder)
        for name in there:
            with open(os.path.join(folder, name), "w") as f:
                f.write(recipe_xml(name))
        status, out = run_limited(["bash", "-c", command], folder, env)
        if status == 0 or says not in out or "Traceback" in out:
            sys.exit("%s where its input is missing does not say '%s' (status %d):\n%s"
                     % (command, says, status, out[-2000:]))



# The conversions and the seeds step stopped by a signal, at a point of their
# own: while they read the calls, or just as their first file is made. A
# harness runs the step with the signal sent there (the first block read, or
# the first temporary file made).
STOP_HARNESS = """import os, signal, sys, tempfile
sys.dont_write_bytecode = True
step, where, name = sys.argv[1], sys.argv[2], sys.argv[3]
sys.argv = [step] + sys.argv[4:]
sys.path.insert(0, os.path.dirname(step))
import read_calls
def stop():
    for one in name.split("+"):
        os.kill(os.getpid(), getattr(signal, one))
if where == "reading":
    parse = read_calls.parse_block
    read_calls.parse_block = lambda *a: (stop(), parse(*a))[1]
else:
    mkstemp = tempfile.mkstemp
    tempfile.mkstemp = lambda *a, **k: (mkstemp(*a, **k), stop())[0]
exec(compile(open(step).read(), step, "exec"), {"__name__": "__main__", "__file__": step})
"""
STOPS = [
    ("dif_convert.py", (), "reading", "SIGINT", 130, "no data file was written"),
    ("dif_convert.py", (), "writing", "SIGTERM", 143, "no data file was written"),
    ("cga_convert.py", (), "writing", "SIGINT", 130, "no data file was written"),
    ("dif_seeds.py", ("571",), "writing", "SIGHUP", 129, "no seed file was written"),
    # a second signal right after the first does not cut the cleanup short
    ("dif_convert.py", (), "writing", "SIGINT+SIGTERM", 130, "no data file was written"),
]


def check_stops(top, sample_text, env):
    """Ctrl-C, SIGTERM or SIGHUP while a step reads or writes: a line says
    that it was stopped, it ends as the signal ends a program (130, 143,
    129), without a traceback, and leaves no temporary file and no file it
    writes; a temporary file is made anew, never written through a name that
    is there (a link named as the old temporary names went), and one that a
    step killed outright left goes at the next."""
    for k, (step, args, where, name, want, says) in enumerate(STOPS):
        folder = os.path.join(top, "stop%d" % k)
        os.mkdir(folder)
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(sample_text)
        script = ("%s -c %s %s %s %s %s; exit $?" % (sys.executable, shlex.quote(STOP_HARNESS),
                                                      os.path.join(RECIPES, step), where, name, " ".join(args)))
        status, out = run_limited(["bash", "-c", script], folder, env)
        left = sorted(set(os.listdir(folder)) - {"calls.csv"})
        # (bash adds its own line for a program ended by SIGTERM or SIGHUP)
        if (status != want or out.split("\n")[0] != "%s: stopped by %s; %s" % (step, name.split("+")[0], says)
                or "Traceback" in out or left):
            sys.exit("%s stopped by %s while %s does not end with %d, saying so, and leave nothing (status "
                     "%d, left %s):\n%s" % (step, name, where, want, status, left, out[-2000:]))
    folder = os.path.join(top, "links")
    os.mkdir(folder)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(sample_text)
    victims = {"victim": "kept\n", "other": "kept too\n"}
    for name, text in victims.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    for name in ("calls.bin.tmp", "friends.bin.tmp", "seeds.txt.tmp", "calls.bin", "seeds.txt"):
        os.symlink("victim", os.path.join(folder, name))
    for name in ("calls.bin.info.tmp", "friends.bin.info.tmp"):
        os.link(os.path.join(folder, "other"), os.path.join(folder, name))
    with open(os.path.join(folder, "calls.bin.k1lled.tmp"), "w") as f:
        f.write("a conversion killed outright left this\n")
    for step, args in (("dif_convert.py", ()), ("cga_convert.py", ()), ("dif_seeds.py", ("571",))):
        status, out = run_limited(recipe(step, *args), folder, env)
        if status != 0:
            sys.exit("%s beside links named as its files does not succeed:\n%s" % (step, out[-2000:]))
    for name, text in victims.items():
        if open(os.path.join(folder, name)).read() != text:
            sys.exit("a step wrote through a link into %s" % name)
    if os.path.exists(os.path.join(folder, "calls.bin.k1lled.tmp")):
        sys.exit("dif_convert.py leaves the temporary file that a conversion killed outright left")
    if open(os.path.join(folder, "calls.bin"), "rb").read() != open(os.path.join(converted(top, "dif", env), "calls.bin"), "rb").read():
        sys.exit("dif_convert.py beside links does not write the sample's calls.bin")


def test(top, env, readme):
    check_missing(top, env)
    print("recipes: where an input is missing they name it")
    check_stops(top, sample_text(), env)
    print("recipes: a step stopped by a signal says so, ends as the signal does and leaves "
          "nothing; no file written through a link")


if __name__ == "__main__":
    main(test)
