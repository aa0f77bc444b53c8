"""Reading a call list that a user exported (CSV, or a spreadsheet's `;` export): its calls as
numbers, a block of lines at a time, with each id's form as the file wrote it (id_forms.py); a
line that is no call, or a cell that could be read two ways, stops the step, naming the line."""
import csv
import io
import re
import sys

import numpy as np

from id_forms import form_codes, id_text

# A ;-separated file: its decimal commas become points, its semicolons commas, and its dots a
# mark (\x01) until each is known as a decimal point or a thousands separator.
SEMICOLONS = bytes.maketrans(b",;.", b".,\x01")
GROUPED = re.compile(rb"[+-]?[1-9]\d{0,2}(?:\x01\d{3})+(?:\.\d*)?")   # 1.234, 1.234.567, 1.234,5
DECIMAL = re.compile(rb"[+-]?(?:\d+\x01\d*|\x01\d+)(?:[eE][+-]?\d+)?")  # 2.5, 0.125, .5
COMMA = re.compile(rb"\s*[+-]?\d*\.\d+(?:[eE][+-]?\d+)?\s*")       # a number with a decimal comma
PLAINLY = ("format the column as a number without thousands separator or exponent, or as text, "
           "and export it again")


def as_number(cell):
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
        raise ValueError("in exponent form, which may have lost digits: give it with all its "
                         "digits")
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


def comma_separated(block, sep):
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


def as_written(cell, sep):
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


def parse_block(block, use, columns, cells, sep, dots=None):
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
        return _counted_in_block(parse_block(block, use, columns, cells, sep), lines)
    n = len(starts)
    commas = comma.reshape(n, cells - 1)   # each call's commas

    def span(col):
        return ((starts if col == 0 else commas[:, col - 1] + 1),
                (ends if col == cells - 1 else commas[:, col]))

    def call_and_column(positions):              # (call, column) of each byte position
        line = np.searchsorted(ends, positions)
        return line, np.searchsorted(comma, positions) - line * (cells - 1)

    def cells_holding(byte):       # (call, column, start, end) of each used cell that holds the
        line, col = call_and_column(np.flatnonzero(a == byte))   # byte, in the block's order
        keep = np.isin(col, use)
        spans = {c: span(c) for c in np.unique(col[keep])}
        for key in np.unique(line[keep] * cells + col[keep]):
            call, c = divmod(int(key), cells)
            yield call, c, int(spans[c][0][call]), int(spans[c][1][call])

    if b"e" in block or b"E" in block:
        e_at = np.flatnonzero((a == ord("e")) | (a == ord("E")))
        if np.isin(call_and_column(e_at)[1], use[:2]).any():
            return None                             # an id in exponent form may have lost digits
    found = Block(None, None, lines)
    if sep == b";":
        if dots != "grouping" and b"." in block:   # a number with a decimal comma
            for call, _, s, e in cells_holding(ord(".")):
                if COMMA.fullmatch(block[s:e]):
                    found.commas = (call, as_written(block[s:e], sep))
                    break
        if b"\x01" in block:
            block = _resolve_dots(block, cells_holding(1), use, columns, dots, found)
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
        first = a[starts] if col == 0 else a[1:][commas[:, col - 1]]
        maybe_formed = np.flatnonzero((first == ord("0")) | (first == ord("+"))
                                      | (first == ord(" ")))
        if len(maybe_formed):                      # a cell that may have a + or leading zeros
            s, e = span(col)
            codes[maybe_formed, j] = form_codes(a, s[maybe_formed], e[maybe_formed])
    found.values, found.codes = values, codes
    return found


def _resolve_dots(block, marked, use, columns, dots, found):
    """The block with the dots (marks) of its used cells (`marked`: call, column, start, end) read:
    between groups of three digits a thousands separator, which goes; anywhere else a decimal
    point. A cell of one such dot (1.234) may be either: read as `dots` says, or as a separator
    for now (and noted)."""
    made = bytearray(block)
    for call, c, s, e in marked:
        cell = block[s:e].strip()
        if GROUPED.fullmatch(cell) and (cell.count(b"\x01") > 1 or b"." in cell):
            found.grouped = found.grouped or (call, as_written(cell, b";"))
            cell = cell.replace(b"\x01", b"")
        elif GROUPED.fullmatch(cell):
            if c in use[:columns]:                  # a cell not read is not in doubt
                found.ambiguous = found.ambiguous or (call, as_written(cell, b";"))
            if dots == "points":
                cell = cell.replace(b"\x01", b".")
            else:
                cell = cell.replace(b"\x01", b"")
                if dots is None and c in use[:columns]:
                    found.unsure.append((call, use.index(c)))
        else:
            if DECIMAL.fullmatch(cell):
                found.points = found.points or (call, as_written(cell, b";"))
            cell = cell.replace(b"\x01", b".")
        made[s:e] = cell.ljust(e - s)
    return bytes(made)


def _counted_in_block(found, lines):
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

    def take_values(self):
        """The values, which the Calls no longer hold."""
        values, self.values = self.values, None
        return values


def columns_of(name, first, cells, sep, pick, columns):
    """The columns of caller, callee and weight: those named in `pick` (names of the header, or
    positions from 1), else the first three."""
    if not pick:
        return [0, 1, 2]
    heads = [as_written(c, sep) for c in first.rstrip(b"\r\n").split(b",")]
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
        optional = " (the weight's may be left out)" if columns < 3 else ""
        sys.exit(f"{name}: --columns {','.join(pick)}: name the columns of the caller, the callee "
                 f"and the weight, in that order{optional}")
    if len(set(use)) < len(use):
        sys.exit(f"{name}: --columns {','.join(pick)}: a column named twice")
    return use


def call_form(sep, columns):
    """How a call is written in a file of this separator: caller,callee,weight."""
    return sep.decode().join(["caller", "callee", "weight"][:columns])


def first_fault(name, use, columns, cells, sep, block, at, hint, dots=None):
    """The message naming the first line of `block` that is not a call (its first line is line
    `at`)."""
    lines, made = block.split(b"\n"), comma_separated(block, sep).split(b"\n")
    lo, hi = 0, len(lines)                           # the first fault is in lines[lo:hi]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if parse_block(b"\n".join(made[lo:mid]), use, columns, cells, sep, dots) is None:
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
        shown = as_written(cell[c], sep) if c < len(cell) else ""
        if re.search(r"\d[eE][+-]?\d", shown):
            return (f"{name} line {at + lo}: the id {shown} is in exponent form, which may have "
                    f"lost digits: {PLAINLY}")
    return (f"{name} line {at + lo}: not a call ({call_form(sep, columns)}; ids whole numbers from "
            f"0): {text}{hint}")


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
        """How an ambiguous dot is read now: "grouping", "points" or None (as a separator for
        now)."""
        return "grouping" if self.grouping else "points" if self.points else None

    def learn(self, name, found, at, done):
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
            (line, text), points, grouping = self.ambiguous, self.points, self.grouping
            sys.exit(f"{name} line {line}: {text} cannot be read: the file has decimal points "
                     f"(line {points[0]}: {points[1]}) and decimal commas or thousands separators "
                     f"(line {grouping[0]}: {grouping[1]}): {PLAINLY}")

    def settle(self, name, values, columns, sep):
        """Reads the ambiguous cells read as separators for now as the file has shown them: as
        they are, after a decimal comma or a separator; with a decimal point, after a point;
        after neither, the file stops, naming the first."""
        if not self.calls or self.grouping:
            return
        if not self.points:
            line, text = self.ambiguous
            whole = text.replace(".", "")
            sys.exit(f"{name} line {line}: {text} may be read as {whole} (a thousands separator) "
                     f"or as {float(text):g} (a decimal point), and nothing else in the file tells "
                     f"which: {PLAINLY}")
        calls, cols, lines = (np.concatenate(x) for x in (self.calls, self.columns, self.lines))
        values[calls, cols] /= 1000                  # 1.234 read as 1234 is 1.234
        bad = np.flatnonzero((cols < 2) & (values[calls, cols] % 1 != 0))
        if len(bad):
            value = values[calls[bad[0]], cols[bad[0]]]
            sys.exit(f"{name} line {lines[bad[0]]}: not a call ({call_form(sep, columns)}; ids "
                     f"whole numbers from 0): its id {value:.3f} has a decimal point")


def read_calls(name, columns, pick=None):
    """The calls in the CSV file `name` as Calls: caller, callee and, for `columns` 3, weight,
    from the columns `pick` names (else the first three)."""
    parts, codes, examples, dots = [], [], {}, Dots()
    try:
        f = open(name, "rb")
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    with f:
        head = f.read(1 << 16).replace(b"\r\n", b"\n")
        if b"\r" in head[:-1]:                 # lines that end in CR alone: an old Mac export
            sys.exit(f"{name}: its lines end in a carriage return alone; give them line feeds "
                     f"first: tr '\\r' '\\n' < {name} > lf.csv && mv lf.csv {name}")
        if b"\0" in head:                            # UTF-16 (Excel's "Unicode text"), or no text
            sys.exit(f"{name}: it holds zero bytes, as UTF-16 text does: save it as UTF-8 or "
                     f"ASCII")
        f.seek(0)
        rest, at = f.readline(), 1                   # rest's first line is line `at`
        if rest.startswith(b"\xef\xbb\xbf"):          # a UTF-8 byte-order mark
            rest = rest[3:]
        while rest and not rest.strip():
            rest, at = f.readline(), at + 1
        then = next((line for line in head.split(b"\n")[at:] if line.strip()), b"")
        sep = separator(rest, then)
        first = comma_separated(rest, sep)
        cells = first.count(b",") + 1
        use = columns_of(name, first, cells, sep, pick, columns)
        heads = first.split(b",")
        header = all(as_number(heads[c].replace(b"\x01", b".")) is None
                     for c in use[:columns] if c < cells)
        if header:
            rest, at = b"", at + 1
        elif pick and not all(p.isdigit() for p in pick):
            sys.exit(f"{name}: --columns names columns, but its first line is no header: give "
                     f"positions from 1")
        elif cells > 3:                # no header to say what the cells after the third are
            why = ("a decimal comma (2,5) cannot be told from a column of its own" if sep == b","
                   else "nothing says which of its columns are the calls")
            sys.exit(f"{name} line {at}: {cells} cells and no header line: {why}; give the file a "
                     f"header line")
        hint = ""
        if header and not pick and cells > 3:
            first_three = ", ".join(as_written(h, sep) for h in heads[:3])
            hint = (f" (caller, callee and weight are read from its first three columns, "
                    f"{first_three}: --columns picks others by name or position, as --columns "
                    f"CALLER,CALLEE,WEIGHT)")
        done = 0
        while True:
            more = f.read(1 << 20)
            block = rest + more
            if not block:
                break
            lines_end = block.rfind(b"\n") + 1 if more else len(block)
            block, rest = block[:lines_end], block[lines_end:]   # whole lines
            reading = dots.reading()
            found = parse_block(comma_separated(block, sep), use, columns, cells, sep, reading)
            if found is None:
                sys.exit(first_fault(name, use, columns, cells, sep, block, at, hint, reading))
            parts.append(found.values)
            codes.append(found.codes)
            dots.learn(name, found, at, done)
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
