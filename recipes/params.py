"""params.py PARAMS.xml: names each key of a parameter file that its algorithm does not read (a
misspelt key takes its default, and the run does not name it); the run scripts call it after the
run. Also how the recipes read a parameter file (its elements with their lines and values,
whether nuvexec can read it at all, a key's value) and a run's report (an element's texts)."""
import difflib
import re
import sys

TAG = re.compile(r"<(/?)([^\s/>]*)[^>]*?(/?)>")
# The keys that nuvexec reads, by the element they are in (None: the root, NUVInput).
READ = {
    None: {"AlgorithmName", "MultipleTestFiles", "MultipleTrainFiles", "PrintModelDuringTraining",
           "ValidationFile"},
    "DIF": {"Seed", "OutputFileName", "SpreadCoefficient", "EndConditionValue", "MaxNumIterations",
            "VerbosityLevel", "OutputFormat", "isSparseData", "TagPrefix"},
    "CGA": {"KernelParams", "OutputFileName", "OutputFormat", "KernelValuesFileName", "MinClusterSize",
            "MaxClusterSize", "NumIterationsConnectingNodes", "NumIterationsCollectingEdges",
            "MaxNodesCollectingEdges", "VerbosityLevel", "NumIterations", "TagPrefix",
            "OutputNamespace"},
    "KernelParams": {"KernelType", "FilterSimilarities", "isSparseData", "IsSparseKernel",
                     "SparsityLevel", "IndicesData", "EmptyMarker", "NormalizingFactor",
                     "NumberOfComputeIterations", "KernelVerbosity", "OutputFileName", "Degree",
                     "Multiplier", "Bias", "Gamma", "NumberOfBins"},
}


def text_of(name):
    try:
        with open(name, encoding="latin-1") as f:
            return f.read()
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")


def elements(xml):
    """(name, line, parents, value) of each element, parents the names of the elements it is in,
    value its text up to the next tag; or a text that says where nuvexec cannot read the file
    (tags that are not well formed, a comment, a declaration, two children of one name)."""
    found, open_, names = [], [], [set()]
    for m in TAG.finditer(xml):
        line = xml.count("\n", 0, m.start()) + 1
        closing, name, empty = m.group(1), m.group(2), m.group(3)
        if not name or name[0] in "!?":
            return f"line {line}: nuvexec reads no comment, declaration or DOCTYPE ({m.group(0)[:20]})"
        if closing:
            if not open_:
                return f"line {line}: </{name}> closes no element"
            if open_[-1][0] != name:
                return f"line {line}: </{name}> closes <{open_[-1][0]}> of line {open_[-1][1]}"
            open_.pop()
            names.pop()
            continue
        if name in names[-1]:
            return f"line {line}: a second <{name}> in one element, which nuvexec refuses"
        names[-1].add(name)
        value = xml[m.end():xml.find("<", m.end())].strip() if not empty else ""
        found.append((name, line, tuple(n for n, _ in open_), value))
        if not empty:
            open_.append((name, line))
            names.append(set())
    if open_:
        return f"line {open_[-1][1]}: <{open_[-1][0]}> is never closed"
    return found


def malformed(name, xml):
    """A line naming the file and where nuvexec cannot read it; None when it can."""
    found = elements(xml)
    return f"{name} {found}" if isinstance(found, str) else None


def texts_of(xml, tag):
    """The text of every element `tag` of an XML text (a run's report), in order."""
    return [m.group(1) for m in re.finditer(rf"<{tag}(?:\s[^>]*)?>\s*([^<]*?)\s*<", xml)]


def value_of(xml, key, default):
    """The number that a key holds where the program reads it (a kernel key in KernelParams, any
    other in the root element); `default`, the program's, without it or when the file cannot be
    read."""
    found = elements(xml)
    where = "KernelParams" if key in READ["KernelParams"] and key not in READ["CGA"] else None
    for name, _, parents, value in found if not isinstance(found, str) else ():
        if name == key and len(parents) == (2 if where else 1) and (not where or parents[1] == where):
            try:
                return float(value)
            except ValueError:
                return default
    return default


def unread(name, xml):
    """A line for each key of the parameter file that the algorithm does not read."""
    found = elements(xml)
    if isinstance(found, str):
        return []
    algorithm = next((value for key, _, parents, value in found
                      if key == "AlgorithmName" and len(parents) == 1), None)
    said = []
    for key, line, parents, _ in found:
        if len(parents) == 1:
            known, where = READ[None] | READ.get(algorithm, set()), algorithm or "the run"
        elif len(parents) == 2 and parents[1] == "KernelParams" and algorithm == "CGA":
            known, where = READ["KernelParams"], "KernelParams"
        else:
            continue                                  # the root, or what a key holds
        if key not in known:
            near = difflib.get_close_matches(key, known, 1, 0.8)
            said.append(f"{name} line {line}: {key} is no key of {where}, so the run did not read it"
                        + (f" (did you mean {near[0]}?)" if near else ""))
    return said


if __name__ == "__main__":
    for said in unread(sys.argv[1], text_of(sys.argv[1])):
        print(said)
