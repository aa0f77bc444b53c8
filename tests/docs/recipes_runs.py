"""The run recipes: keys of the parameter file that the run did not read are
named, and the log is made anew.

    recipes_runs.py README.md NUVEXEC_DIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import converted, main, recipe, recipe_xml, run_limited  # noqa: E402

def check_unread_keys(top, env):
    """A key that the algorithm does not read (misspelt, or in the wrong
    element) is named by the run script, with the key it likely means, and
    the script no longer says that there is no warning and no error; the run's
    status stays. The script's log is made anew, never written through a
    link of its name."""
    cases = [
        ("dif", "dif_run.sh", "dif.xml", [("<SpreadCoefficient>", "<SpreadCoeficient>"),
                                          ("</SpreadCoefficient>", "</SpreadCoeficient>")],
         ["dif.xml line 5: SpreadCoeficient is no key of DIF, so the run did not read it (did you mean "
          "SpreadCoefficient?)"]),
        ("cga", "cga_run.sh", "cga.xml", [("MaxClusterSize>", "MaxClustersize>"),
                                          ("NormalizingFactor>", "NormalisingFactor>")],
         ["cga.xml line 9: NormalisingFactor is no key of KernelParams, so the run did not read it (did you "
          "mean NormalizingFactor?)",
          "cga.xml line 14: MaxClustersize is no key of CGA, so the run did not read it (did you mean "
          "MaxClusterSize?)"]),
    ]
    for scenario, script, params, edits, lines in cases:
        folder = os.path.join(top, "keys_" + scenario)
        os.mkdir(folder)
        source = converted(top, scenario, env)
        for name in os.listdir(source):
            if name.endswith((".bin", ".info")):
                os.link(os.path.join(source, name), os.path.join(folder, name))
        with open(os.path.join(folder, "seeds.txt"), "w") as f:
            f.write("572\n829\n")
        xml = recipe_xml(params)
        for old, new in edits:
            xml = xml.replace(old, new)
        with open(os.path.join(folder, params), "w") as f:
            f.write(xml)
        # a link named as the log: the log is made anew beside it, not written through it
        with open(os.path.join(folder, "victim"), "w") as f:
            f.write("kept\n")
        os.symlink("victim", os.path.join(folder, scenario + ".log"))
        status, out = run_limited(recipe(script), folder, env)
        if status != 0 or out.split("\n")[:-1] != ["exit status 0"] + lines:
            sys.exit("%s: %s does not name the keys of %s that the run did not read (status %d):\n%s"
                     % (scenario, script, params, status, out[-2000:]))
        if (open(os.path.join(folder, "victim")).read() != "kept\n"
                or os.path.islink(os.path.join(folder, scenario + ".log"))):
            sys.exit("%s: %s writes its log through a link" % (scenario, script))


def test(top, env, readme):
    check_unread_keys(top, env)
    print("run scripts: keys the run did not read named")


if __name__ == "__main__":
    main(test)
