"""What the recipes share: reading a CSV list of calls (the conversions, the seeds step), the ids
as the CSV wrote them, files written whole or not at all, and a clean stop on a signal, which
holds from the import of this module on (before numpy's, which takes a while)."""
import argparse
import csv
import io
import os
import re
import signal
import stat
import sys
import tempfile

PROG = os.path.basename(sys.argv[0])
STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(BaseException):
    """A termination signal came: the step stops and removes what it wrote."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


_made = []                 # the files this step put in place, removed if it is stopped
_said = "nothing was written"


def _stop(signum, frame):
    for s in STOPS:                              # a second signal does not cut the cleanup short
        signal.signal(s, _pass)
    raise Stopped(signum)


def _pass(signum, frame):
    pass


def _stopped(kind, value, trace):
    if not isinstance(value, Stopped):
        sys.__excepthook__(kind, value, trace)
        return
    for name in _made:
        try:
            os.remove(name)
        except OSError:
            pass
    print(f"{PROG}: stopped by {signal.Signals(value.signum).name}; {_said}", file=sys.stderr, flush=True)
    signal.signal(value.signum, signal.SIG_DFL)
    os.kill(os.getpid(), value.signum)         # ends as the signal does: status 130, 143, 129


def stop_cleanly(said):
    """SIGINT, SIGTERM and SIGHUP stop the step: its files, whole or not, are removed, a line says
    so (ending in `said`), and the step ends as the signal ends a program. A signal ignored at
    the start (nohup) stays ignored. A closed pipe on standard output ends it quietly, as it ends
    any program that prints (`dif_read.py | head -3`)."""
    global _said
    _said = said
    for s in STOPS:
        if signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, _stop)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.excepthook = _stopped


stop_cleanly(_said)
import numpy as np  # after the signals' handlers: its import takes a while

# A ;-separated file: its decimal commas become points, its semicolons commas, and its dots a
# mark (\x01) until each is known as a decimal point or a thousands separator.
SEMICOLONS = bytes.maketrans(b",;.", b".,\x01")
PLUS = 32                  # an id's form: 32 for a leading +, plus its number of leading zeros
GROUPED = re.compile(rb"[+-]?[1-9]\d{0,2}(?:\x01\d{3})+(?:\.\d*)?")   # 1.234, 1.234.567, 1.234,5
DECIMAL = re.compile(rb"[+-]?(?:\d+\x01\d*|\x01\d+)(?:[eE][+-]?\d+)?")  # 2.5, 0.125, .5
COMMA = re.compile(rb"\s*[+-]?\d*\.\d+(?:[eE][+-]?\d+)?\s*")       # a number with a decimal comma
PLAINLY = ("format the column as a number without thousands separator or exponent, or as text, "
           "and export it again")


def conversion_args(doc, data):
    """A conversion's arguments: the calls (calls.csv), its data file (`data`), and --columns as a
    list (None without it)."""
    parser = argparse.ArgumentParser(description=doc.split(":", 1)[1])
    parser.add_argument("calls", nargs="?", default="calls.csv", help="the calls (default calls.csv)")
    parser.add_argument("data", nargs="?", default=data, help=f"the data file (default {data})")
    parser.add_argument("--columns", help="caller, callee and weight: names of the header or "
                        "positions from 1 (default the first three)")
    args = parser.parse_args()
    args.columns = args.columns.split(",") if args.columns else None
    return args


def number(cell):
    try:
        return float(cell)
    except ValueError:
        return None


def are_ids(ids):
    """True if every value of `ids` is a node id: a whole number from 0, below 2^53."""
    return bool(((ids >= 0) & (ids < 2**53) & (np.floor(ids) == ids)).all())


def id_of(text):
    """The node id a cell of text stands for, read as an id of a comma-separated file is; a
    ValueError that says why it is none."""
    t = text.strip().strip('"').strip()
    if re.search(r"\d[eE][+-]?\d", t):
        raise ValueError("in exponent form, which may have lost digits: give it with all its digits")
    try:
        value = np.loadtxt([t], delimiter=",", comments=None, ndmin=1)
    except ValueError:
        value = np.array([])
    if len(value) != 1 or not np.isfinite(value).all() or not are_ids(value):
        raise ValueError("not a node id (a whole number from 0, below 2^53)")
    return int(value[0])


def separator(line, then=b""):
    """The cells' separator: ; where the first line has more semicolons than commas outside
    quotes (a spreadsheet's export in much of Europe), else the comma; as many of both, the line
    `then` (the next) decides."""
    def both(text):
        outside = re.sub(rb'"[^"]*"', b"", text)
        return outside.count(b";"), outside.count(b",")
    semicolons, commas = both(line)
    if semicolons == commas and then:
        semicolons, commas = both(then)
    return b";" if semicolons > commas else b","


def plain(block, sep):
    """The lines of `block` (bytes) with their cells separated by commas and unquoted, one line out
    for each line in. In a `;`-separated file, as a spreadsheet writes it where the comma is the
    decimal mark, a comma is a decimal point (2,5 is 2.5), the semicolons become commas and each
    dot a mark; a line with quotes is split by Python's csv reader, each cell's own commas made
    semicolons. So a cell of text may hold the separator, and a decimal comma of a
    comma-separated file is no number."""
    if sep == b";":
        block = block.translate(SEMICOLONS)
    if b'"' not in block:
        return block
    lines = block.split(b"\n")
    for i, line in enumerate(lines):
        if b'"' in line:
            cells = next(csv.reader([line.decode("latin-1")]), [])
            lines[i] = ",".join(cell.replace(",", ";") for cell in cells).encode("latin-1")
    return b"\n".join(lines)


def written(cell, sep):
    """A cell of a plain line as the file wrote it (its marks and points back)."""
    if sep == b";":
        cell = cell.replace(b".", b",").replace(b"\x01", b".")
    return cell.strip().decode("latin-1")


class Block:
    """The calls of a block of whole lines, made plain: `values` (a row a call, the columns `use`
    names, in that order), `codes` (each id's form, a row a call), `lines` (each call's line in the
    block, from 0); and what the block tells of its dots and commas, each with its first cell
    (call, text): `ambiguous` (a cell of one dot between groups of three, 1.234), `commas` (a
    number with a decimal comma), `grouped` (a dot that can only be a thousands separator) and
    `points` (one that can only be a decimal point); `unsure`, the ambiguous cells read as
    thousands separators for now (call, column)."""

    def __init__(self, values, codes, lines):
        self.values, self.codes, self.lines = values, codes, lines
        self.unsure = []
        self.ambiguous = self.commas = self.grouped = self.points = None


def parse(block, use, columns, cells, sep, dots=None):
    """The calls in `block` (bytes, made plain; its blank lines skipped) as a Block; None if a line
    is not a call (its ids in exponent form among the causes) or has not as many cells as the
    first line. `use` are the columns of caller, callee and weight (the weight's, if there, only
    looked at), `columns` how many of them are read; `dots` what the file has shown of its dots so
    far, which an ambiguous one is read as: "grouping", "points", or None (a thousands separator
    for now)."""
    a = np.frombuffer(block, np.uint8)
    ends = np.flatnonzero(a == ord("\n"))
    if not block.endswith(b"\n"):
        ends = np.append(ends, len(a))
    starts = np.append(0, ends[:-1] + 1)
    comma = np.flatnonzero(a == ord(","))
    count = np.diff(np.searchsorted(comma, ends), prepend=0)
    blank = count == 0                              # blank, or a single cell: no call
    if (any(block[starts[i]:ends[i]].strip() for i in np.flatnonzero(blank))
            or (count[~blank] != cells - 1).any()):
        return None
    lines = np.flatnonzero(~blank)
    if not len(lines):
        return Block(np.empty((0, columns)), np.empty((0, 2), np.int8), lines)
    if len(lines) < len(starts):
        block = b"\n".join(block[i:j] for i, j in zip(starts[lines], ends[lines]))
        return _shift(parse(block, use, columns, cells, sep), lines)
    n = len(starts)
    cut = comma.reshape(n, cells - 1)

    def span(col):
        return (starts if col == 0 else cut[:, col - 1] + 1), (ends if col == cells - 1 else cut[:, col])

    def where(positions):                          # (call, column) of each byte position
        line = np.searchsorted(ends, positions)
        return line, np.searchsorted(comma, positions) - line * (cells - 1)

    def used(byte):                                # (call, column, start, end) of each used cell
        line, col = where(np.flatnonzero(a == byte))   # that holds the byte, in the block's order
        keep = np.isin(col, use)
        spans = {c: span(c) for c in np.unique(col[keep])}
        for key in np.unique(line[keep] * cells + col[keep]):
            call, c = divmod(int(key), cells)
            yield call, c, int(spans[c][0][call]), int(spans[c][1][call])

    if b"e" in block or b"E" in block:
        e_at = np.flatnonzero((a == ord("e")) | (a == ord("E")))
        if np.isin(where(e_at)[1], use[:2]).any():
            return None                             # an id in exponent form may have lost digits
    found = Block(None, None, lines)
    if sep == b";":
        if dots != "grouping" and b"." in block:   # a number with a decimal comma
            for call, _, s, e in used(ord(".")):
                if COMMA.fullmatch(block[s:e]):
                    found.commas = (call, written(block[s:e], sep))
                    break
        if b"\x01" in block:
            block = _read_dots(block, used(1), use, columns, dots, found)
    try:
        values = np.loadtxt(io.BytesIO(block), delimiter=",", usecols=use[:columns], comments=None,
                            encoding="latin-1", ndmin=2)  # any byte: text in other columns passes
    except ValueError:                              # a cell that is no number
        return None
    if not np.isfinite(values).all() or not are_ids(values[:, :2]):
        return None
    a = np.frombuffer(block, np.uint8)
    codes = np.zeros((n, 2), np.int8)
    for j, col in enumerate(use[:2]):
        first = a[starts] if col == 0 else a[1:][cut[:, col - 1]]
        odd = np.flatnonzero((first == ord("0")) | (first == ord("+")) | (first == ord(" ")))
        if len(odd):                                # a cell that may have a + or leading zeros
            s, e = span(col)
            codes[odd, j] = _forms(a, s[odd], e[odd])
    found.values, found.codes = values, codes
    return found


def _forms(a, s, e):
    """The form codes of the cells a[s:e] (bytes): PLUS for a leading +, plus the leading zeros
    before another digit; blanks before them skipped."""
    s = s.copy()
    for _ in range(8):
        more = (a[np.minimum(s, len(a) - 1)] == ord(" ")) & (s < e)
        if not more.any():
            break
        s += more
    plus = (a[np.minimum(s, len(a) - 1)] == ord("+")) & (s < e)
    s += plus
    zeros = np.zeros(len(s), np.int64)
    going = np.ones(len(s), bool)
    for k in range(PLUS - 1):                       # a 0 that another digit follows
        at = np.minimum(s + k, len(a) - 2)
        going &= (s + k + 1 < e) & (a[at] == ord("0")) & (a[at + 1] >= ord("0")) & (a[at + 1] <= ord("9"))
        if not going.any():
            break
        zeros += going
    return plus * PLUS + zeros


def _read_dots(block, marked, use, columns, dots, found):
    """The block with the dots (marks) of its used cells (`marked`: call, column, start, end) read:
    between groups of three digits a thousands separator, which goes; anywhere else a decimal
    point. A cell of one such dot (1.234) may be either: read as `dots` says, or as a separator
    for now (and noted)."""
    made = bytearray(block)
    for call, c, s, e in marked:
        cell = block[s:e].strip()
        if GROUPED.fullmatch(cell) and (cell.count(b"\x01") > 1 or b"." in cell):
            found.grouped = found.grouped or (call, written(cell, b";"))
            cell = cell.replace(b"\x01", b"")
        elif GROUPED.fullmatch(cell):
            if c in use[:columns]:                  # a cell not read is not in doubt
                found.ambiguous = found.ambiguous or (call, written(cell, b";"))
            if dots == "points":
                cell = cell.replace(b"\x01", b".")
            else:
                cell = cell.replace(b"\x01", b"")
                if dots is None and c in use[:columns]:
                    found.unsure.append((call, use.index(c)))
        else:
            if DECIMAL.fullmatch(cell):
                found.points = found.points or (call, written(cell, b";"))
            cell = cell.replace(b"\x01", b".")
        made[s:e] = cell.ljust(e - s)
    return bytes(made)


def _shift(found, lines):
    """A Block of the non-blank lines `lines` of a block, its lines counted in that block."""
    if found is not None:
        found.lines = lines[found.lines]
    return found


class Calls:
    """The calls of a file: `values` (a row a call: caller, callee and, when read, weight) and
    each id's form as the file wrote it (`codes`, a row a call), with an example line of each
    form (`examples`: form -> (line, text))."""

    def __init__(self, values, codes, examples):
        self.values, self.codes, self.examples = values, codes, examples


def columns_of(name, first, cells, sep, pick, columns):
    """The columns of caller, callee and weight: those named in `pick` (names of the header, or
    positions from 1), else the first three."""
    if not pick:
        return [0, 1, 2]
    heads = [written(c, sep) for c in first.rstrip(b"\r\n").split(b",")]
    use = []
    for p in pick:
        if p.isdigit() and 1 <= int(p) <= cells:
            use.append(int(p) - 1)
        elif p in heads:
            use.append(heads.index(p))
        else:
            sys.exit(f"{name}: --columns {','.join(pick)}: no column {p} (its first line: "
                     f"{', '.join(heads)}; give names of its header or positions from 1)")
    if not columns <= len(use) <= 3:
        sys.exit(f"{name}: --columns {','.join(pick)}: name the columns of the caller, the callee and "
                 f"the weight, in that order" + (" (the weight's may be left out)" if columns < 3 else ""))
    if len(set(use)) < len(use):
        sys.exit(f"{name}: --columns {','.join(pick)}: a column named twice")
    return use


def call_form(sep, columns):
    """How a call is written in a file of this separator: caller,callee,weight."""
    return sep.decode().join(["caller", "callee", "weight"][:columns])


def fault(name, use, columns, cells, sep, block, at, hint, dots=None):
    """The message naming the first line of `block` that is not a call (its first line is line `at`)."""
    lines, made = block.split(b"\n"), plain(block, sep).split(b"\n")
    lo, hi = 0, len(lines)                           # the first fault is in lines[lo:hi]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if parse(b"\n".join(made[lo:mid]), use, columns, cells, sep, dots) is None:
            hi = mid
        else:
            lo = mid
    try:
        text = lines[lo].decode("utf-8").strip()
    except UnicodeDecodeError:
        text = lines[lo].decode("latin-1").strip() + "  (not UTF-8)"
    cell = made[lo].split(b",")
    if len(cell) != cells:
        return (f"{name} line {at + lo}: not as many cells as the first line ({len(cell)}, not "
                f"{cells}): {text}")
    for c in use[:2]:
        shown = written(cell[c], sep) if c < len(cell) else ""
        if re.search(r"\d[eE][+-]?\d", shown):
            return (f"{name} line {at + lo}: the id {shown} is in exponent form, which may have lost "
                    f"digits: {PLAINLY}")
    return (f"{name} line {at + lo}: not a call ({call_form(sep, columns)}; ids whole numbers from 0): "
            f"{text}{hint}")


class Dots:
    """What a `;` file has shown of its dots so far, each with its first cell (line, text): a cell
    that may be read either way (`ambiguous`), a decimal comma or a dot that can only be a
    thousands separator (`grouping`), a dot that can only be a decimal point (`points`); and the
    ambiguous cells read as thousands separators before the file showed which they are (their
    calls and columns, a block's arrays at a time, and their lines)."""

    def __init__(self):
        self.ambiguous = self.grouping = self.points = None
        self.calls, self.columns, self.lines = [], [], []

    def reading(self):
        """How an ambiguous dot is read now: "grouping", "points" or None (as a separator for now)."""
        return "grouping" if self.grouping else "points" if self.points else None

    def take(self, name, found, at, done):
        """Takes what a block (its first line `at`, `done` calls before it) shows; stops, naming
        the cells, when the file has both decimal points and commas or separators and a cell that
        could be either."""
        def first(cell):
            return cell and (at + int(found.lines[cell[0]]), cell[1])
        if found.unsure:
            calls, columns = zip(*found.unsure)
            self.calls.append(done + np.array(calls))
            self.columns.append(np.array(columns))
            self.lines.append(at + found.lines[np.array(calls)])
        self.ambiguous = self.ambiguous or first(found.ambiguous)
        self.grouping = self.grouping or first(found.commas) or first(found.grouped)
        self.points = self.points or first(found.points)
        if self.grouping and self.points and self.ambiguous:
            sys.exit(f"{name} line {self.ambiguous[0]}: {self.ambiguous[1]} cannot be read: the file "
                     f"has decimal points (line {self.points[0]}: {self.points[1]}) and decimal commas "
                     f"or thousands separators (line {self.grouping[0]}: {self.grouping[1]}): {PLAINLY}")

    def settle(self, name, values, columns, sep):
        """Reads the ambiguous cells read as separators for now as the file has shown them: as
        they are, after a decimal comma or a separator; with a decimal point, after a point;
        after neither, the file stops, naming the first."""
        if not self.calls or self.grouping:
            return
        if not self.points:
            line, text = self.ambiguous
            whole = text.replace(".", "")
            sys.exit(f"{name} line {line}: {text} may be read as {whole} (a thousands separator) or "
                     f"as {float(text):g} (a decimal point), and nothing else in the file tells which: "
                     f"{PLAINLY}")
        calls, cols, lines = (np.concatenate(x) for x in (self.calls, self.columns, self.lines))
        values[calls, cols] /= 1000                  # 1.234 read as 1234 is 1.234
        bad = np.flatnonzero((cols < 2) & (values[calls, cols] % 1 != 0))
        if len(bad):
            sys.exit(f"{name} line {lines[bad[0]]}: not a call ({call_form(sep, columns)}; ids whole "
                     f"numbers from 0): its id {values[calls[bad[0]], cols[bad[0]]]:.3f} has a decimal "
                     f"point")


def read_calls(name, columns, pick=None):
    """The calls in the CSV file `name` as Calls: caller, callee and, for `columns` 3, weight, from
    the columns `pick` names (else the first three)."""
    parts, codes, examples, dots = [], [], {}, Dots()
    try:
        f = open(name, "rb")
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    with f:
        head = f.read(1 << 16).replace(b"\r\n", b"\n")
        if b"\r" in head[:-1]:                       # lines that end in CR alone: an old Mac export
            sys.exit(f"{name}: its lines end in a carriage return alone; give them line feeds "
                     f"first: tr '\\r' '\\n' < {name} > lf.csv && mv lf.csv {name}")
        if b"\0" in head:                            # UTF-16 (Excel's "Unicode text"), or no text
            sys.exit(f"{name}: it holds zero bytes, as UTF-16 text does: save it as UTF-8 or ASCII")
        f.seek(0)
        rest, at = f.readline(), 1                   # rest's first line is line `at`
        if rest.startswith(b"\xef\xbb\xbf"):          # a UTF-8 byte-order mark
            rest = rest[3:]
        while rest and not rest.strip():
            rest, at = f.readline(), at + 1
        then = next((line for line in head.split(b"\n")[at:] if line.strip()), b"")
        sep = separator(rest, then)
        first = plain(rest, sep)
        cells = first.count(b",") + 1
        use = columns_of(name, first, cells, sep, pick, columns)
        heads = first.split(b",")
        header = all(number(heads[c].replace(b"\x01", b".")) is None for c in use[:columns] if c < cells)
        if header:
            rest, at = b"", at + 1
        elif pick and not all(p.isdigit() for p in pick):
            sys.exit(f"{name}: --columns names columns, but its first line is no header: give "
                     f"positions from 1")
        elif cells > 3:                              # no header to say what the cells after the third are
            why = ("a decimal comma (2,5) cannot be told from a column of its own" if sep == b","
                   else "nothing says which of its columns are the calls")
            sys.exit(f"{name} line {at}: {cells} cells and no header line: {why}; give the file a "
                     f"header line")
        hint = ""
        if header and not pick and cells > 3:
            hint = (f" (caller, callee and weight are read from its first three columns, "
                    f"{', '.join(written(h, sep) for h in heads[:3])}: --columns picks others by "
                    f"name or position, as --columns CALLER,CALLEE,WEIGHT)")
        done = 0
        while True:
            more = f.read(1 << 20)
            block = rest + more
            if not block:
                break
            cut = block.rfind(b"\n") + 1 if more else len(block)
            block, rest = block[:cut], block[cut:]   # whole lines
            found = parse(plain(block, sep), use, columns, cells, sep, dots.reading())
            if found is None:
                sys.exit(fault(name, use, columns, cells, sep, block, at, hint, dots.reading()))
            parts.append(found.values)
            codes.append(found.codes)
            dots.take(name, found, at, done)
            flat = found.codes.ravel()
            for code in np.flatnonzero(np.bincount(flat, minlength=1)):
                if int(code) not in examples:
                    k = int(np.argmax(flat == code))
                    call = k // 2
                    examples[int(code)] = (at + int(found.lines[call]),
                                           id_text(found.values[call, k % 2], code))
            done += len(found.values)
            at += block.count(b"\n")
    if not done:
        sys.exit(f"{name}: no calls")
    values = np.concatenate(parts)
    dots.settle(name, values, columns, sep)
    return Calls(values, np.concatenate(codes), examples)


def id_text(value, code):
    """An id as a file wrote it: its + and leading zeros, then its digits."""
    return "+" * (int(code) >= PLUS) + "0" * (int(code) % PLUS) + str(int(value))


def form_of(code):
    code = int(code)
    if code >= PLUS:
        zeros = code - PLUS
        return "with +" + (f" and {zeros} zeros" if zeros > 1 else " and a 0" if zeros else "")
    return {0: "without a leading 0", 1: "with a leading 0"}.get(code, f"with {code} leading zeros")


def forms_note(name, calls):
    """A line that says so when the ids of `calls` come in more than one form (leading zeros, a +),
    each number read as its digits; else None."""
    if len(calls.examples) < 2:
        return None
    ids = calls.values[:, :2].astype(np.int64) * 64 + calls.codes
    form, many = np.unique(np.unique(ids) % 64, return_counts=True)
    told = "; ".join(f"{m} {form_of(c)} (line {calls.examples[int(c)][0]}: {calls.examples[int(c)][1]})"
                     for c, m in sorted(zip(form, many), key=lambda x: -x[1]))
    return (f"{name}: its ids come in {len(form)} forms, and each is read as the number of its digits: "
            f"{told}. So 0151... and 151... are one node, +49151... and 0151... two: if one phone "
            f"number is written in two forms, give every number in one form and convert again")


# A conversion's .ids file (numpy's .npy form): for each node whose id the calls first wrote with a
# + or leading zeros, its number (as the results give it) and its form.
IDS = np.dtype([("number", "<u8"), ("form", "i1")])


def id_forms(calls, shifted):
    """The .ids file's rows for `calls`, whose ids the conversion shifts by `shifted`; None when
    every id was written as its digits alone."""
    if not calls.codes.any():
        return None
    value, first = np.unique(calls.values[:, :2].ravel(), return_index=True)
    code = calls.codes.ravel()[first]
    odd = code != 0
    forms = np.empty(int(odd.sum()), IDS)
    forms["number"], forms["form"] = value[odd] + shifted, code[odd]
    return forms


def write_ids(name, forms, then=()):
    """The .ids file `name` with `forms` (id_forms), if any; `then` as for write_whole."""
    if forms is not None:
        write_whole(name, lambda f: np.save(f, forms, allow_pickle=False), then)


def read_ids(name):
    """The rows of a conversion's .ids file; none without one."""
    try:
        with open(name, "rb") as f:
            forms = np.load(f, allow_pickle=False)
    except FileNotFoundError:
        return np.empty(0, IDS)
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    except ValueError:
        sys.exit(f"{name}: not a file of ids as a conversion writes it: convert again")
    if forms.dtype != IDS:
        sys.exit(f"{name}: not a file of ids as a conversion writes it: convert again")
    return forms


def ids_as_written(nodes, forms):
    """The ids of the nodes (their numbers, as results give them) as the CSV wrote them: the
    number less 1, with the + and leading zeros that `forms` (read_ids) holds for it."""
    nodes = np.asarray(nodes, np.uint64)
    code = np.zeros(len(nodes), np.int8)
    if len(forms):
        k = np.minimum(np.searchsorted(forms["number"], nodes), len(forms) - 1)
        hit = forms["number"][k] == nodes
        code[hit] = forms["form"][k[hit]]
    return [id_text(n - 1, c) for n, c in zip(nodes.tolist(), code.tolist())]


def remove_older(*names):
    """Removes the files of an earlier run of the step, so that nothing older is left for the next
    step if this one stops: each a file or a link (a device or a named pipe of that name stays),
    and the temporary files that a step killed outright left beside it."""
    left = {}                                    # by folder: the temporary files' names
    for name in names:
        try:
            st = os.lstat(name)
        except FileNotFoundError:
            st = None
        except OSError as error:
            sys.exit(f"{name}: {error.strerror}")
        try:
            if st and (stat.S_ISREG(st.st_mode) or stat.S_ISLNK(st.st_mode)):
                os.remove(name)
        except OSError as error:
            sys.exit(f"{name}: {error.strerror}")
        left.setdefault(os.path.dirname(name) or ".", []).append(re.escape(os.path.basename(name)))
    for folder, bases in left.items():
        made = re.compile(r"(?:%s)\.[A-Za-z0-9_]{6}\.tmp" % "|".join(bases))
        try:
            found = [e.path for e in os.scandir(folder)
                     if made.fullmatch(e.name) and e.is_file(follow_symlinks=False)]
        except OSError:
            found = []
        for path in found:
            try:
                os.remove(path)
            except OSError:
                pass


_UMASK = os.umask(0)
os.umask(_UMASK)


def write_whole(name, write, then=()):
    """Writes the file `name` by write(f) into a file made anew beside it (NAME.XXXXXX.tmp, never
    through a name that is there) and puts it in place when whole. If it cannot (a read-only
    folder, a full disk), it says why, removes it and the files `then` (written before it, and of
    no use without it), and stops. A name that stands for a character device or a named pipe
    (/dev/null, /dev/stdout, a pipe that a reader waits on), and "-" for standard output, is
    written into as it stands; other files that are not regular ones are refused."""
    try:
        st = os.stat(name) if name != "-" else None
    except OSError:
        st = None
    if name == "-" or (st and (stat.S_ISCHR(st.st_mode) or stat.S_ISFIFO(st.st_mode))):
        try:
            with (os.fdopen(os.dup(1), "wb") if name == "-" else open(name, "wb")) as f:
                write(f)
        except OSError as error:
            sys.exit(f"{name}: {error.strerror}")
        return
    if st and not stat.S_ISREG(st.st_mode) and not stat.S_ISDIR(st.st_mode):
        sys.exit(f"{name}: not a regular file, a character device or a named pipe: not written")
    tmp = None
    try:
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)   # a stop comes once its name is known
        try:
            fd, tmp = tempfile.mkstemp(prefix=os.path.basename(name) + ".", suffix=".tmp",
                                       dir=os.path.dirname(name) or ".")
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        with os.fdopen(fd, "wb") as f:
            write(f)
            os.fchmod(f.fileno(), 0o666 & ~_UMASK)   # as a plain create gives
        _made.append(name)
        os.replace(tmp, name)
        tmp = None
    except BaseException as error:
        for left in ((tmp,) if tmp else ()) + tuple(then):
            try:
                os.remove(left)
            except OSError:
                pass
        if isinstance(error, OSError):
            sys.exit(f"{name}: {error.strerror}")
        raise


def made_anew(name):
    """A new file of that name for writing (a log), opened only as one made now: a file or a link
    of that name is removed first, and a name that appears meanwhile is refused."""
    remove_older(name)
    try:
        return open(name, "x")
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")


def write_data(name, write_rows, columns):
    """The data file `name`, its rows written by write_rows(f), then its column file NAME.info
    with the lines `columns`: both or neither."""
    write_whole(name, write_rows)
    write_whole(name + ".info", lambda f: f.write("".join(c + "\n" for c in columns).encode()),
                then=(name,))
