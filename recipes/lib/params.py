"""How the steps read a parameter file and a run's report, and what a run script says of its
parameter file (checked, through records.py): each file name that the program would take otherwise
than written, refused, else each key that its algorithm does not read, and each number written
with a comma."""
import contextlib
import io
import os
import re
import stat
import sys

TAG = re.compile(r"<(/?)([^\s/>]*)[^>]*?(/?)>")
# The keys that nuvexec reads, by the element they are in (None: the root, NUVInput).
READ = {
    None: {"AlgorithmName", "MultipleTestFiles", "MultipleTrainFiles", "PrintModelDuringTraining",
           "ValidationFile"},
    "DIF": {"Seed", "OutputFileName", "SpreadCoefficient", "EndConditionValue", "MaxNumIterations",
            "VerbosityLevel", "OutputFormat", "isSparseData", "TagPrefix"},
    "CGA": {"KernelParams", "OutputFileName", "OutputFormat", "KernelValuesFileName",
            "MinClusterSize", "MaxClusterSize", "NumIterationsConnectingNodes",
            "NumIterationsCollectingEdges", "MaxNodesCollectingEdges", "VerbosityLevel",
            "NumIterations", "TagPrefix", "OutputNamespace"},
    "KernelParams": {"KernelType", "FilterSimilarities", "isSparseData", "IsSparseKernel",
                     "SparsityLevel", "IndicesData", "EmptyMarker", "NormalizingFactor",
                     "NumberOfComputeIterations", "KernelVerbosity", "OutputFileName", "Degree",
                     "Multiplier", "Bias", "Gamma", "NumberOfBins"},
}
# Of those, the keys whose values are whole numbers, and numbers with a fraction (README).
WHOLE = {
    "DIF": {"MaxNumIterations", "VerbosityLevel", "isSparseData"},
    "CGA": {"MinClusterSize", "MaxClusterSize", "NumIterationsConnectingNodes",
            "NumIterationsCollectingEdges", "MaxNodesCollectingEdges", "VerbosityLevel",
            "NumIterations"},
    "KernelParams": {"FilterSimilarities", "isSparseData", "IsSparseKernel", "IndicesData",
                     "NumberOfComputeIterations", "KernelVerbosity"},
}
FRACTION = {
    "DIF": {"SpreadCoefficient", "EndConditionValue"},
    "KernelParams": {"SparsityLevel", "EmptyMarker", "NormalizingFactor"},
}


# The keys whose values name a file that the program reads or writes (OutputFileName also in
# KernelParams); the entities and character references (1 to 127, the first digit 0 to 7) that it
# replaces in a value.
FILE_KEYS = ("Seed", "OutputFileName", "KernelValuesFileName", "ValidationFile")
ENTITIES = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}
REFERENCE = re.compile(r"&(amp|lt|gt|quot|apos|#[0-7][0-9]*|#[xX][0-7][0-9a-fA-F]*);")


class NotRegular(OSError):
    """A file that is no regular file; `status` its stat."""

    def __init__(self, status):
        super().__init__(0, "not a regular file")
        self.status = status


def open_regular(name):
    """The regular file `name` open for reading (never waiting on a pipe); else an OSError."""
    descriptor = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    status = os.fstat(descriptor)
    if not stat.S_ISREG(status.st_mode):
        os.close(descriptor)
        raise NotRegular(status)
    return os.fdopen(descriptor, "rb")


def text_of(name):
    try:
        with io.TextIOWrapper(open_regular(name), encoding="latin-1") as f:
            return f.read()
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")


def elements(xml):
    """(name, line, depth, top, value) of each element (depth: the elements it is in; top: the
    root's child it is in), in time linear in the file; or where nuvexec cannot read it."""
    found, open_, names = [], [], [set()]
    line, counted = 1, 0                           # the line of the text up to `counted`
    for tag in TAG.finditer(xml):
        line += xml.count("\n", counted, tag.start())
        counted = tag.start()
        closing, name, empty = tag.group(1), tag.group(2), tag.group(3)
        if not name or name[0] in "!?":
            return (f"line {line}: nuvexec reads no comment, declaration or DOCTYPE "
                    f"({tag.group(0)[:20]})")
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
        value = xml[tag.end():xml.find("<", tag.end())].strip() if not empty else ""
        found.append((name, line, len(open_), open_[1][0] if len(open_) > 1 else None, value))
        if not empty:
            open_.append((name, line))
            names.append(set())
    if open_:
        return f"line {open_[-1][1]}: <{open_[-1][0]}> is never closed"
    return found


def texts_of(xml, tag):
    """The text of every element `tag` of an XML text (a run's report), in order, without the
    blanks that the program trims (a name's last byte may be one of 128 or more)."""
    return [found.group(1) for found in
            re.finditer(rf"<{tag}(?:\s[^>]*)?>[ \t\r\n]*([^<]*?)[ \t\r\n]*<", xml)]


def text_at(xml, key):
    """A key's text where the program reads it (KernelParams, else the root); None without."""
    found = elements(xml)
    if isinstance(found, str):
        return None
    where = "KernelParams" if key in READ["KernelParams"] and key not in READ["CGA"] else None
    return next((value for name, _, depth, top, value in found
                 if name == key and depth == (2 if where else 1) and top == where), None)


def unescaped(value):
    """A value of the program's XML with its entities and character references replaced."""
    def one(name):                         # a code past 127 left: the run refuses the file
        code = 0 if name in ENTITIES else int(name[2:], 16) if name[1] in "xX" else int(name[1:])
        return ENTITIES.get(name) or (chr(code) if 0 < code < 128 else f"&{name};")
    return REFERENCE.sub(lambda found: one(found.group(1)), value)


def as_read(value):
    """A value as the program takes it: each character below 32 or of 128 or more (a byte of the
    file, read as Latin-1) a blank, then its entities and references replaced, the blanks and
    tabs at its ends dropped."""
    return unescaped(re.sub(r"[^\x20-\x7f]", " ", value)).strip(" \t")


def names_changed(name, xml, keys=FILE_KEYS):
    """A line for each file name (of `keys`) of the parameter file `name` that the program would
    take otherwise than written (as_read), or with a control character (a reference to one)."""
    found = elements(xml)
    return [f'{name} line {line}: {key} {value.encode("latin-1").decode("utf-8", "replace")}: '
            + (f'nuvexec reads each byte below 32 or of 128 or more as a blank, so it would take '
               f'it as "{as_read(value)}"' if re.search(r"[^\x20-\x7f]", value) else
               f'nuvexec would take it as {as_read(value)!r}, with a control character')
            + ': name the file in ASCII'
            for key, line, depth, top, value in ([] if isinstance(found, str) else found)
            if key in keys and re.search(r"[^\x20-\x7e]", value + as_read(value))
            and (depth == 1 or (depth, top, key) == (2, "KernelParams", "OutputFileName"))]


def value_of(xml, key, default):
    """The number of a key where the program reads it (text_at); `default`, the program's, else."""
    try:
        return float(text_at(xml, key))
    except (TypeError, ValueError):
        return default


def comma_said(value, whole):
    """What to say of a number written with a comma (`whole`: the key takes a whole number)."""
    plain, point = value.replace(",", ""), value.replace(",", ".")
    commas = value.count(",")
    if re.fullmatch(r"[+-]?[1-9]\d{0,2}(,\d{3})+", value) and (whole or commas > 1):
        separators = "thousands separators" if commas > 1 else "a thousands separator"
        return f"has {separators}; write {plain}"
    if whole:
        return "has a comma; write a whole number"
    if re.fullmatch(r"[+-]?[1-9]\d{0,2},\d{3}", value):
        return f"has a comma; write {point} for a decimal, {plain} for a whole number"
    if commas == 1 and re.fullmatch(r"[+-]?(\d+,\d*|,\d+)([eE][+-]?\d+)?", value):
        return f"has a decimal comma; write {point}"
    return "has a comma; the program reads a decimal point"


def key_notes(name, xml):
    """A line for each key unread by the algorithm (with the one meant) or read with a comma."""
    found = elements(xml)
    if isinstance(found, str):
        return []
    algorithm = next((value for key, _, depth, _, value in found
                      if key == "AlgorithmName" and depth == 1), None)
    # the keys read at each depth, with their element and by their lower case
    read_at = {1: (READ[None] | READ.get(algorithm, set()), algorithm)}
    if algorithm == "CGA":
        read_at[2] = (READ["KernelParams"], "KernelParams")
    lowered = {depth: {k.lower(): k for k in known} for depth, (known, _) in read_at.items()}
    said = []
    for key, line, depth, top, value in found:
        if depth not in read_at or (depth == 2 and top != "KernelParams"):
            continue                                  # the root, or what a key holds
        known, where = read_at[depth]
        if key not in known:
            import difflib                            # only here: each step starts sooner
            near = difflib.get_close_matches(key.lower(), lowered[depth], 1, 0.8)
            said.append(f"{name} line {line}: {key} is no key of {where or 'the run'}, so the run "
                        f"did not read it"
                        + (f" (did you mean {lowered[depth][near[0]]}?)" if near else ""))
        elif "," in value and key in WHOLE.get(where, set()) | FRACTION.get(where, set()):
            said.append(f"{name} line {line}: {key} {value} "
                        + comma_said(value, key in WHOLE.get(where, set())))
    return said


def checked(name, keys=FILE_KEYS):
    """The notes of a run script's parameter file (key_notes) that names no file (of `keys`) that
    the program would take otherwise than written; else the step stops, saying so: nothing run."""
    with contextlib.suppress(OSError), open_regular(name) as file:     # else the run says so
        xml = file.read().decode("latin-1")
        changed = names_changed(name, xml, keys)
        if changed:
            sys.exit("\n".join(line + ": nothing run" for line in changed))
        return key_notes(name, xml)
    return []
