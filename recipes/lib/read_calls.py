"""Reading a call list that a user exported (CSV, or a spreadsheet's `;` export), for the
conversions and dif_seeds.py: its calls as numbers, a block of lines at a time, with each id's form
(id_forms.py); a line that is no call, or a cell read two ways, stops the step, naming the line."""
import bisect
import contextlib
import csv
import ctypes
import io
import itertools
import os
import re
import shlex
import stat
import sys

import numpy as np

from id_forms import IdForms, form_codes, id_text
from params import NotRegular, open_regular

# A ;-separated file: its decimal commas become points, its semicolons commas, and its dots a
# mark (\x01) until each is known as a decimal point or a thousands separator.
SEMICOLONS = bytes.maketrans(b",;.", b".,\x01")
GROUPED = re.compile(rb"[+-]?[1-9]\d{0,2}(?:\x01\d{3})+(?:\.\d*)?")   # 1.234, 1.234.567, 1.234,5
DECIMAL = re.compile(rb"[+-]?(?:\d+\x01\d*|\x01\d+)(?:[eE][+-]?\d+)?")  # 2.5, 0.125, .5
COMMA = re.compile(rb"\s*[+-]?\d*\.\d+(?:[eE][+-]?\d+)?\s*")       # a number with a decimal comma
DECIMAL_COMMA = re.compile(r"[+-]?\d*,\d+")   # a quoted cell of a comma-separated file: 3,5
# What the dots of a cell are: none of these, only separators (1.234.567), either (1.234), a point.
NEITHER, GROUPING, EITHER, POINT = range(4)
LONGEST = 40                         # a longer cell, or one with an exponent, is matched alone
# glibc's malloc: arrays from this size on given back when freed, and free memory this large.
# Below it, the arrays made anew for each block, look-up or chunk of rows (a few MB at most) keep
# the memory of the last ones: given back, each would take its pages from the system again.
M_MMAP_THRESHOLD, MMAPPED_FROM = -3, 4 << 20
M_TRIM_THRESHOLD, TRIMMED_FROM = -1, 16 << 20
ROLES = ("caller", "callee", "weight")        # what the columns read hold, in that order
JOINERS = re.compile("[ \u00a0/-]")       # what a phone number's groups are written between
SPACED = re.compile(r"\+?\d+(?:%s+\d+)+" % JOINERS.pattern)   # a phone number so written
DATE = re.compile(r"\d{4}[-/]\d\d?[-/]\d\d?|\d\d?[-/]\d\d?[-/]\d{2,4}")  # 2026-01-02, 02/01/2026
PLAINLY = ("format the column as a number without thousands separator or exponent, or as text, "
           "and export it again")
# A number grouped by blanks or apostrophes (1 234, 1\xa0234,5, 1'234); its first one's name.
BLANK_GROUPED = re.compile(r"[+-]?[1-9]\d{0,2}(?:[ \u00a0\u202f']\d{3})+(?:[.,]\d+)?")
BLANK_NAMES = {" ": "a space", "\u00a0": "a no-break space", "\u202f": "a narrow no-break space",
               "'": "an apostrophe"}
# A duration written otherwise than as a number, in a cell without its blanks, in lower case, as
# regular expressions that awk reads too: with colons (h:mm:ss, mm:ss; a fraction of a second after
# the last), or in units (3 s, 2 min, 1 h 5 min, 2,5 Min.), each number with the file's decimal
# mark (for %s). A unit of hours begins with h or st, one of minutes with m.
COLONS = "[0-9]+(:[0-9][0-9])+([.,][0-9]+)?"
UNITS = "h|hours?|hrs?|std|stunden?|m|min|mins|minutes?|minuten|s|sec|secs|seconds?|sek|sekunden?"
IN_UNITS = "([0-9]+(%s[0-9]+)?(" + UNITS + ")\\.?)+"
# What a file that is no regular file is, and what to give instead.
SAVE_THEM = "save the calls to a file and give its name"
# Separators of cells that exports write and that are not read: what they are, as tr takes them.
FOREIGN = {b"\t": ("tabs", "\\t"), b"|": ("vertical bars (|)", "|")}
# A weight written with a comma before exactly three digits, after one to three that do not begin
# with 0: a decimal comma (1,234 is 1.234), or thousands grouped (1234); nothing in the cell tells
# which. As a cell of the file, in quotes or not, and as its text; its form in awk (no intervals,
# which older versions of mawk do not read), for %s the commas and the digits after each.
TWO_WAYS = re.compile(rb'[ \t]*"?[ \t]*[+-]?[1-9][0-9]{0,2},[0-9]{3}[ \t]*"?[ \t]*')
TWO_WAYS_TEXT = re.compile(r"([+-]?)([1-9][0-9]{0,2}),([0-9]{3})")
TWO_WAYS_AWK = '/^[ \\t]*"?[ \\t]*[+-]?[1-9][0-9]?[0-9]?%s[ \\t]*"?[ \\t]*\\r?$/'
# A weight with a decimal comma, as a cell of the file: where it cannot be thousands grouped (2,5,
# 0,125, 1234,567), the file shows that its weights' commas are decimal marks.
COMMA_CELL = re.compile(rb'[ \t]*"?[ \t]*[+-]?[0-9]*,[0-9]+[ \t]*"?[ \t]*')
QUOTED_COMMA = re.compile(rb'"[ \t]*[+-]?[0-9]*,[0-9]+[ \t]*"')
# A cell of a line as Python's csv reader splits it, for the ready commands' regular expressions
# (for %s its separator; \x22 a quote, which a command in single quotes holds so): in quotes, a
# quote in it doubled and no quote after it, then up to the separator; else up to the separator,
# a quote in it kept; or empty.
CSV_CELL = r'(?:\x22(?:[^\x22\n]|\x22\x22)*\x22(?!\x22)[^%s\n]*|[^%s\x22\n][^%s\n]*|)'
KINDS = ((stat.S_ISFIFO, "a pipe", SAVE_THEM), (stat.S_ISCHR, "a character device", SAVE_THEM),
         (stat.S_ISBLK, "a block device", SAVE_THEM), (stat.S_ISSOCK, "a socket", SAVE_THEM),
         (stat.S_ISDIR, "a folder", "give the name of the calls' file"))


def memory_given_back(trim=False):
    """Has glibc's malloc give arrays of 4 MB or more back when freed; `trim`: free memory too."""
    with contextlib.suppress(OSError, AttributeError):
        libc = ctypes.CDLL(None)
        libc.mallopt(M_MMAP_THRESHOLD, MMAPPED_FROM)
        libc.mallopt(M_TRIM_THRESHOLD, TRIMMED_FROM)
        if trim:
            libc.malloc_trim(0)


def as_number(cell):
    try:
        return float(cell)
    except ValueError:
        return None


def are_ids(ids):
    return bool(((ids >= 0) & (ids < 2**53) & (np.floor(ids) == ids)).all())


def id_of(text):
    """The node id a cell of text stands for, as a comma-separated file's; else a ValueError."""
    cell = text.strip().strip('"').strip()
    if phone_number(cell):
        raise ValueError(f"not a node id: {without_spaces(cell)}")
    if re.search(r"\d[eE][+-]?\d", cell):
        raise ValueError("in exponent form, which may have lost digits: give it with all its "
                         "digits")
    try:
        value = np.loadtxt([cell], delimiter=",", comments=None, ndmin=1)
    except ValueError:
        value = np.array([])
    if len(value) != 1 or not np.isfinite(value).all() or not are_ids(value):
        raise ValueError("not a node id (a whole number from 0, below 2^53)")
    return int(value[0])


def separator(line, then=b""):
    """The cells' separator: ; where the first line has more semicolons than commas outside
    quotes, else the comma; for as many, the next line (`then`) decides."""
    def both(text):
        outside = re.sub(rb'"[^"]*"', b"", text)
        return outside.count(b";"), outside.count(b",")
    semicolons, commas = both(line)
    if semicolons == commas and then:
        semicolons, commas = both(then)
    return b";" if semicolons > commas else b","


def comma_separated(block, sep):
    """The lines of `block` unquoted, their cells separated by commas, a `;` file's translated."""
    if sep == b";":
        block = block.translate(SEMICOLONS)
    return unquoted(block) if b'"' in block else block


def unquoted(block):
    """The lines of `block` as Python's csv reader splits them, each cell's commas made semicolons:
    a block at once where quotes open and close cells, the reader for any other line."""
    text = np.frombuffer(block, np.uint8)
    quote = np.flatnonzero(text == ord('"'))
    ends = np.flatnonzero(text == ord("\n"))
    quotes = np.diff(np.searchsorted(quote, ends), prepend=0, append=len(quote))  # in each line
    odd = quotes % 2 == 1
    opening = np.zeros(len(quote), bool)            # its line's first, third ... quote
    if odd.any():
        first = np.cumsum(quotes) - quotes          # each line's first quote
        opening[(np.arange(len(quote)) - first[np.searchsorted(ends, quote)]) % 2 == 0] = True
    else:
        opening[::2] = True
    last = len(text) - 1
    opened, closed = quote[opening], quote[~opening]
    before = text[np.maximum(opened - 1, 0)]
    after, then = text[np.minimum(closed + 1, last)], text[np.minimum(closed + 2, last)]
    ends_cell = ((closed == last) | (after == ord(",")) | (after == ord("\n"))
                 | ((after == ord("\r")) & ((closed + 1 == last) | (then == ord("\n")))))
    stray = np.concatenate([opened[(opened > 0) & (before != ord(",")) & (before != ord("\n"))],
                            closed[~ends_cell]])
    # The lines the reader splits alone: a quote inside a cell, an odd number of quotes, a cell
    # that may be longer than the reader takes, a zero byte.
    alone = odd | (np.diff(ends, prepend=-1, append=len(text)) > csv.field_size_limit())
    alone[np.searchsorted(ends, stray)] = True
    if b"\0" in block:
        alone[np.searchsorted(ends, np.flatnonzero(text == 0))] = True
    alone &= quotes > 0
    comma = np.flatnonzero(text == ord(","))
    quotes_before = np.searchsorted(quote, comma)
    if odd.any():
        quotes_before -= first[np.searchsorted(ends, comma)]
    inside = comma[quotes_before % 2 == 1]          # a quoted cell's own commas
    made = block
    if len(inside):
        semicolons = text.copy()
        semicolons[inside] = ord(";")
        made = semicolons.tobytes()
    made = made.translate(None, b'"')
    if alone.any():
        lines, given = made.split(b"\n"), block.split(b"\n")
        for i in np.flatnonzero(alone).tolist():
            cells = quoted_cells(given[i].decode("latin-1"), ",")
            lines[i] = ",".join(cell.replace(",", ";") for cell in cells).encode("latin-1")
        made = b"\n".join(lines)
    return made


# Stands for a carriage return as Python's csv reader, which refuses one out of quotes, splits.
CR_HELD = "\ue000"


def quoted_cells(line, delimiter):
    """The cells of a line of text with quotes, as Python's csv reader splits them."""
    held = line.replace("\r", CR_HELD)
    cells = next(csv.reader([held], delimiter=delimiter), [])
    return [cell.replace(CR_HELD, "\r") for cell in cells]


def written(cell, sep):
    """A cell of a plain line as the file wrote it (its marks and points back), in bytes."""
    if sep == b";":
        cell = cell.replace(b".", b",").replace(b"\x01", b".")
    return cell.strip()


def written_cells(line, sep):
    """The cells of a line of the file (bytes) as it wrote them, stripped, without quotes."""
    line = line.rstrip(b"\r\n")
    if b'"' not in line:
        return [cell.strip() for cell in line.split(sep)]
    cells = quoted_cells(line.decode("latin-1"), sep.decode())
    return [cell.encode("latin-1").strip() for cell in cells]


# Control characters shown as what they are: a message is read on a terminal.
SHOWN_CONTROLS = {c: "\\x%02x" % c for c in (*range(9), *range(10, 32), 127)}
SHOWN_CONTROLS.update({10: "\\n", 13: "\\r"})


def readable(cell):
    """A cell (bytes) as it reads (decoded), each control character but a tab escaped (\\r)."""
    return decoded(cell).translate(SHOWN_CONTROLS)


def decoded(raw):
    """Bytes of text as they read: in UTF-8, else Windows-1252, else Latin-1."""
    for code in ("utf-8", "cp1252"):
        with contextlib.suppress(UnicodeDecodeError):
            return raw.decode(code)
    return raw.decode("latin-1")


def as_written(cell, sep):
    return readable(written(cell, sep))


class Block:
    """The calls of a block of lines: `values`, `codes`, `lines` (each call's line in the block),
    the first cell (call, text) of each kind of dot (`ambiguous`, `commas`, `grouped`, `points`),
    of a decimal comma that cannot group thousands (`decimal`) and of a weight whose comma may
    (`two_ways`); `unsure`, the ambiguous cells read as separators for now (calls, columns among
    the read)."""

    def __init__(self, values, codes, lines):
        self.values, self.codes, self.lines = values, codes, lines
        self.unsure = (np.empty(0, np.int64), np.empty(0, np.int64))
        self.ambiguous = self.commas = self.grouped = self.points = None
        self.decimal = self.two_ways = None


def parse_block(block, use, columns, cells, sep, dots=None, decimal_commas=False):
    """The calls in `block` (made plain) as a Block, None if a line is no call of `cells` cells:
    `columns` of `use` (caller, callee, weight) read, an ambiguous dot read as `dots` says;
    `decimal_commas`: the file has shown its commas to be decimal marks."""
    text = np.frombuffer(block, np.uint8)
    ends = np.flatnonzero(text == ord("\n"))
    if not block.endswith(b"\n"):
        ends = np.append(ends, len(text))
    starts = np.append(0, ends[:-1] + 1)
    comma = np.flatnonzero(text == ord(","))
    count = np.diff(np.searchsorted(comma, ends), prepend=0)
    blank = count == 0                              # blank, or a single cell: no call
    if (any(block[starts[i]:ends[i]].strip() for i in np.flatnonzero(blank))
            or (count[~blank] != cells - 1).any()):
        return None
    lines = np.flatnonzero(~blank)
    if not len(lines):
        return Block(np.empty((0, columns)), np.empty((0, 2), np.int8), lines)
    if len(lines) < len(starts):                    # the calls' lines alone, counted in this block
        found = parse_block(b"\n".join(block[i:j] for i, j in zip(starts[lines], ends[lines])),
                            use, columns, cells, sep)
        if found is not None:
            found.lines = lines[found.lines]
        return found
    n = len(starts)
    commas = comma.reshape(n, cells - 1)   # each call's commas

    def cells_holding(byte):
        """(call, column, start, end) of the used cells that hold `byte`, and each byte's cell."""
        bounds = np.empty(n * cells + 1, np.int64)   # where each cell ends, after a -1
        bounds[0] = -1
        bounds[1:].reshape(n, cells)[:, :-1] = commas
        bounds[cells::cells] = ends
        at = np.flatnonzero(text == byte)
        cell = np.searchsorted(bounds[1:], at)
        used = np.zeros(cells, bool)
        used[use] = True
        keep = used[cell % cells]
        at, cell = at[keep], cell[keep]
        new = np.ones(len(cell), bool)
        new[1:] = cell[1:] != cell[:-1]
        first = cell[new]
        return (first // cells, first % cells, bounds[first] + 1, bounds[first + 1],
                np.column_stack([at, np.cumsum(new) - 1]))

    if b"e" in block or b"E" in block:
        e_at = np.flatnonzero((text == ord("e")) | (text == ord("E")))
        line = np.searchsorted(ends, e_at)
        if np.isin(np.searchsorted(comma, e_at) - line * (cells - 1), use[:2]).any():
            return None                             # an id in exponent form may have lost digits
    found = Block(None, None, lines)
    if sep == b";":
        # a weight read whose comma may group thousands, until the file shows it a decimal mark
        weighed = columns == 3 and not decimal_commas
        if (dots != "grouping" or weighed) and b"." in block:   # a number with a decimal comma
            call, column, dotted_starts, dotted_ends, _ = cells_holding(ord("."))
            _, comma, two_ways = dot_kinds(text, dotted_starts, dotted_ends)

            def first_of(cells):
                for k in np.flatnonzero(cells)[:1]:
                    cell = text[dotted_starts[k]:dotted_ends[k]].tobytes()
                    return int(call[k]), as_written(cell, sep)
            found.commas = first_of(comma)
            if weighed:
                found.decimal = first_of(comma & ~two_ways)
                found.two_ways = first_of(two_ways & (column == use[2]))
        if b"\x01" in block:
            block = _read_dots(text, cells_holding(1), use, columns, dots, found)
    try:
        values = np.loadtxt(io.BytesIO(block), delimiter=",", usecols=use[:columns], comments=None,
                            encoding="latin-1", ndmin=2)  # any byte: text in other columns passes
    except ValueError:                              # a cell that is no number
        return None
    if not np.isfinite(values).all() or not are_ids(values[:, :2]):
        return None
    codes = np.zeros((n, 2), np.int8)
    for j, col in enumerate(use[:2]):
        cell_starts = starts if col == 0 else commas[:, col - 1] + 1
        cell_ends = ends if col == cells - 1 else commas[:, col]
        first = text[cell_starts]
        maybe = (first == ord("0")) | (first == ord("+")) | (first == ord(" "))
        if maybe.all():                            # a cell that may have a + or leading zeros
            codes[:, j] = form_codes(text, cell_starts, cell_ends)
        elif maybe.any():
            maybe = np.flatnonzero(maybe)
            codes[maybe, j] = form_codes(text, cell_starts[maybe], cell_ends[maybe])
    found.values, found.codes = values, codes
    return found


def dot_kinds(text, starts, ends):
    """What the dots (marks) of each cell text[starts:ends] are (NEITHER, GROUPING, EITHER or
    POINT), whether it has a decimal comma, and whether that comma may as well group thousands
    (1,234, a comma alone before three digits, after one to three not from 0): matched at once as
    a matrix of bytes, long cells alone."""
    kind, comma = np.full(len(starts), NEITHER, np.int8), np.zeros(len(starts), bool)
    two_ways = np.zeros(len(starts), bool)
    last = len(text) - 1
    lo, hi = starts.copy(), ends.copy()
    while True:                                 # blanks at the ends dropped
        ahead = (lo < hi) & is_blank(text[np.minimum(lo, last)])
        behind = (lo < hi) & is_blank(text[hi - 1])
        if not (ahead.any() or behind.any()):
            break
        lo, hi = lo + ahead, hi - behind
    head = text[np.minimum(lo, last)]
    start = lo + ((lo < hi) & ((head == ord("+")) | (head == ord("-"))))   # after a sign
    size = hi - start
    alone = size > LONGEST
    rows = np.flatnonzero(~alone & (size > 0))
    if len(rows):
        if len(rows) < len(starts):
            size, start = size[rows], start[rows]
        size = size.astype(np.int16)
        at = np.arange(int(size.max()), dtype=np.int16)[:, None]
        cell = cell_bytes(text, start, len(at))
        inside = at < size
        mark, point = (cell == 1) & inside, (cell == ord(".")) & inside
        plain = ((cell - np.uint8(ord("0")) < 10) | mark | point | ~inside).all(0)
        alone[rows] = (((cell | 32) == ord("e")) & inside).any(0)     # an exponent
        marks = mark.view(np.uint8).sum(0, dtype=np.uint8)
        points = point.view(np.uint8).sum(0, dtype=np.uint8)
        point_at = size.copy()                  # the first decimal comma, or the end
        for k in range(len(at) - 1, -1, -1):
            point_at[point[k]] = k
        groups = point_at >> 2                  # 1.234[,5]: a dot before each group of three
        grouped = (plain & (points <= 1) & (groups == marks) & (marks > 0) & (point_at & 3 != 0)
                   & (cell[0] != ord("0")))
        for k in range(1, int(groups[grouped].max(initial=0)) + 1):
            due = np.flatnonzero(grouped & (groups >= k))
            grouped[due] = mark[point_at[due] - 4 * k, due]
        one = (marks == 1) & (points == 0)
        kind[rows] = np.where(grouped, np.where(one, EITHER, GROUPING),
                              np.where(plain & one & (size >= 2), POINT, NEITHER))
        comma[rows] = plain & (points == 1) & (marks == 0) & (point_at < size - 1)
        two_ways[rows] = (comma[rows] & (point_at > 0) & (point_at < 4) & (size - point_at == 4)
                          & (cell[0] != ord("0")))
    for i in np.flatnonzero(alone):
        cell = text[starts[i]:ends[i]].tobytes()
        stripped = cell.strip()
        if GROUPED.fullmatch(stripped):
            kind[i] = GROUPING if stripped.count(b"\x01") > 1 or b"." in stripped else EITHER
        else:
            kind[i] = POINT if DECIMAL.fullmatch(stripped) else NEITHER
        comma[i] = COMMA.fullmatch(cell) is not None
    return kind, comma, two_ways


def is_blank(byte):
    return (byte == ord(" ")) | (byte - np.uint8(9) < 5)       # \t to \r, as bytes.strip() has it


def cell_bytes(text, starts, width):
    """The first `width` bytes from each place `starts` of `text`, the k-th bytes in row k."""
    words = -(-width // 8)
    padded = np.concatenate([text, np.zeros(8 * words, np.uint8)])
    eights = np.ndarray((len(padded) - 7,), "<u8", padded, strides=(1,))
    got = np.stack([eights[starts + 8 * i] for i in range(words)]).view(np.uint8)
    return np.ascontiguousarray(
        got.reshape(words, len(starts), 8).transpose(0, 2, 1).reshape(8 * words, -1)[:width])


def _read_dots(text, marked, use, columns, dots, found):
    """The block `text` with the dots of its used cells (`marked`) read: between groups of three
    a separator, which goes, else a point; 1.234 as `dots` says, else noted in `found`."""
    call, col, starts, ends, each = marked
    kind = dot_kinds(text, starts, ends)[0]
    read = np.isin(col, use[:columns])            # a cell not read is not in doubt

    def first(cells):
        k = np.flatnonzero(cells)
        if len(k):
            return int(call[k[0]]), as_written(text[starts[k[0]]:ends[k[0]]].tobytes(), b";")
    found.grouped = first(kind == GROUPING)
    found.ambiguous = first((kind == EITHER) & read)
    found.points = first(kind == POINT)
    if dots is None:
        unsure = np.flatnonzero((kind == EITHER) & read)
        place = np.zeros(max(use) + 1, np.int64)
        place[use] = np.arange(len(use))
        found.unsure = (call[unsure], place[col[unsure]])
    dropped = (kind == GROUPING) | ((kind == EITHER) & (dots != "points"))
    made = text.copy()
    made[each[~dropped[each[:, 1]], 0]] = ord(".")
    if dropped.any():
        made = np.delete(made, each[dropped[each[:, 1]], 0])
    return made.tobytes()


class Gathered:
    """Rows gathered a block at a time in arrays big enough to go back to the system when freed."""

    def __init__(self, rows, columns, dtype):
        self.full, self.rows, self.columns, self.dtype = [], rows, columns, dtype
        self.last, self.count = np.empty((0, columns), dtype), 0

    def add(self, rows):
        while len(rows):
            if self.count == len(self.last):
                self.full.append(self.last)
                self.last, self.count = np.empty((self.rows, self.columns), self.dtype), 0
            k = min(len(rows), len(self.last) - self.count)
            self.last[self.count:self.count + k] = rows[:k]
            self.count, rows = self.count + k, rows[k:]

    def whole(self):
        """All the rows in one array (the Gathered then empty)."""
        parts, self.full = self.full + [self.last[:self.count]], []
        self.last, self.count = np.empty((0, self.columns), self.dtype), 0
        return np.concatenate(parts)


class Calls:
    """The calls of a file: `values`, `codes` (each id's form); `blocks` (first call and line, lines
    or None, offset of each) and `file` (device, inode), to give a cell back as written."""

    def __init__(self, values, codes, name, sep, use, blocks, file):
        self.values, self.codes, self.name, self.sep, self.use = values, codes, name, sep, use
        self.blocks, self.file, self.id_forms = blocks, file, None

    def take_values(self):
        """The values, which the Calls then no longer hold, nor the ids' forms."""
        values, self.values, self.codes, self.id_forms = self.values, None, None, None
        memory_given_back(trim=True)
        return values

    def forms(self):
        """The forms the ids were written in (id_forms.IdForms), made once."""
        if self.id_forms is None:
            self.id_forms = IdForms(self.values, self.codes)
        return self.id_forms

    def cell_as_written(self, cell):
        """(line, text) of the id in `cell` as the file wrote it, read again if it can be."""
        call, j = divmod(int(cell), 2)
        k = bisect.bisect_right([block[0] for block in self.blocks], call) - 1
        first, at, lines, offset = self.blocks[k]
        skip = call - first if lines is None else int(lines[call - first])
        try:
            with open_regular(self.name) as f:
                st = os.fstat(f.fileno())
                if (st.st_dev, st.st_ino) != self.file:
                    raise OSError("another file")
                f.seek(offset)
                for _ in range(skip):
                    f.readline()
                line = f.readline()
            return at + skip, readable(written_cells(line, self.sep)[self.use[j]])
        except (OSError, IndexError):
            return at + skip, id_text(self.values[call, j], self.codes[call, j])


def columns_of(name, heads, cells, pick, columns, foreign):
    """The columns of caller, callee and weight: those `pick` names (in `heads`), or 0, 1, 2;
    `foreign`: the separator of the first line's cells that is not read, if any."""
    if not pick:
        return [0, 1, 2]
    use = []
    for given in pick:
        spelt = {os.fsencode(given)} | {given.encode(code, "ignore")
                                        for code in ("cp1252", "latin-1")
                                        if given.encode(code, "ignore").decode(code) == given}
        if given.isascii() and given.isdigit() and 1 <= int(given) <= cells:
            use.append(int(given) - 1)
        elif spelt & set(heads):
            use.append(next(k for k, head in enumerate(heads) if head in spelt))
        else:
            shown = ", ".join(readable(head) for head in heads)
            if foreign:
                sys.exit(f"{name}: --columns {','.join(pick)}: no column {given} (its first line: "
                         f"{shown}): {separator_advice(name, foreign, pick, columns)}")
            sys.exit(f"{name}: --columns {','.join(pick)}: no column {given} (its first line: "
                     f"{shown}; give names of its header or positions from 1)")
    if not columns <= len(use) <= 3:
        optional = " (the weight's may be left out)" if columns < 3 else ""
        sys.exit(f"{name}: --columns {','.join(pick)}: name the columns of the caller, the callee "
                 f"and the weight, in that order{optional}")
    if len(set(use)) < len(use):
        sys.exit(f"{name}: --columns {','.join(pick)}: a column named twice")
    return use


def first_fault(name, use, columns, cells, sep, block, first_line, hint, dots=None, names=None,
                foreign=None, pick=None):
    """The message naming the first line of `block` (from `first_line`) that is not a call;
    `foreign`: the separator of the first line's cells that is not read, if any (`pick`: the
    columns given)."""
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
        text = decoded(lines[lo]).strip() + "  (not UTF-8)"
    where = f"{name} line {first_line + lo}"
    cell, shown_cells = made[lo].split(b","), written_cells(lines[lo], sep)
    if len(shown_cells) != len(cell):
        shown_cells = [written(c, sep) for c in cell]
    tabs = f"; {separator_advice(name, foreign, pick, columns)}" if foreign else ""
    if len(cell) != cells:
        return (f"{where}: not as many cells as the first line ({len(cell)}, not {cells}): "
                f"{text}{tabs}")
    for c in use[:2]:
        shown = readable(shown_cells[c]) if c < len(cell) else ""
        if re.search(r"\d[eE][+-]?\d", shown):
            return (f"{where}: the id {shown} is in exponent form, which may have lost digits: "
                    f"{PLAINLY}")
    read = use[:columns]
    faulty = []                # the columns read whose cell alone, the others 0, is no call
    if all(c < cells for c in read):
        for j, c in enumerate(read):
            alone = [b"0" if k in read and k != c else x for k, x in enumerate(cell)]
            if parse_block(b",".join(alone), use, columns, cells, sep, dots) is None:
                faulty.append(j)
    plain = len(lines[lo].split(sep)) == cells       # no separator inside a quoted cell
    empty = [j for j in faulty if not shown_cells[read[j]]]
    if empty:
        return empty_cell(name, first_line + lo, read[empty[0]], use, names, sep, plain)
    spaced = [j for j in faulty if j < 2 and phone_number(readable(shown_cells[read[j]]))]
    if spaced or 0 < len(faulty) < columns:
        j = (spaced or faulty)[0]
        return cell_fault(where, j, read[j], cell[read[j]],
                          shown_cells[read[j]], names, columns, sep, name, plain)
    return (f"{where}: not a call ({sep.decode().join(ROLES[:columns])}; ids whole numbers from "
            f"0): {text}{hint}{tabs}")


def empty_cell(name, line, col, use, names, sep, plain):
    """The message for an empty cell of the column `col` read: a caller or callee, with a command
    that drops such lines; a weight."""
    role = ROLES[use.index(col)]
    said = f"{name} line {line}: the {role} column {names[col] if names else col + 1} is empty"
    if role == "weight":
        return f"{said}: give every call its weight, or remove such lines"
    said += ", as in a call that was not connected: remove such lines"
    if not plain:
        return said
    # a cell that holds more than quotes and blanks, in each of the ids' columns
    held = " && ".join(f'${c + 1} ~ /[^" \\t\\r]/' for c in use[:2])
    quoted = shlex.quote(name)
    return (f"{said} with awk -F'{sep.decode()}' '{held}' {quoted} > kept.csv && mv kept.csv "
            f"{quoted}")


def phone_number(text):
    """Whether `text` is a phone number written with spaces, slashes or dashes (and no date)."""
    return SPACED.fullmatch(text) and not DATE.fullmatch(text)


def without_spaces(text):
    """What to do with an id written with spaces, slashes or dashes (`text`, as written)."""
    return f"write ids without spaces, slashes or dashes ({text} as {JOINERS.sub('', text)})"


def foreign_separator(line):
    """The separator of a first line's cells that is not read (FOREIGN: a tab, a vertical bar):
    one that the line holds more of than of semicolons and of commas, outside quotes; else None."""
    outside = re.sub(rb'"[^"]*"', b"", line)
    read = max(outside.count(b";"), outside.count(b","))
    return max((mark for mark in FOREIGN if outside.count(mark) > read), key=outside.count,
               default=None)


def weight_among(heads, pick, columns):
    """The position, from 0, of the weight among the cells `heads` of a first line: the third
    column, or the one that `pick` names for it (a name or a position from 1); None where no
    weight is read or none is named so."""
    if columns < 3:
        return None
    if not pick:
        return 2
    given = pick[2]
    if given.isascii() and given.isdigit():
        return int(given) - 1
    names = [decoded(head).strip().strip('"') for head in heads]
    return names.index(given) if given in names else None


def separator_advice(name, mark, pick=None, columns=3):
    """What to do with a file whose cells are separated by `mark` (FOREIGN): the command that makes
    it the separator that no cell holds (its first line then has more of it than of the other).
    Where a weight cell (the column of `pick`, of `columns` read) holds a comma before exactly
    three digits, which reads as a decimal mark or as thousands grouped, and no weight shows a
    decimal comma that cannot group thousands (2,5), the command for each."""
    held, grouped, settled, weight, first = set(), None, False, None, True
    with contextlib.suppress(OSError), open_regular(name) as f:
        rest = b""
        # a line feed after the last chunk, so that a last line without one is read too
        for chunk in itertools.chain(iter(lambda: f.read(1 << 20), b""), [b"\n"]):
            held.update(m for m in b";," if m in chunk)
            lines, ended, rest = (rest + chunk).rpartition(b"\n")
            if first and ended:                      # the first line names the columns
                first, (head, _, lines) = False, lines.partition(b"\n")
                weight = weight_among(head.rstrip(b"\r").split(mark), pick, columns)
            if weight is None or settled or b"," not in lines:
                continue
            for line in (line for line in lines.split(b"\n") if b"," in line):
                cells = line.rstrip(b"\r").split(mark)
                cell = cells[weight] if weight < len(cells) else b""
                if TWO_WAYS.fullmatch(cell):
                    grouped = grouped or decoded(cell).strip().strip('"').strip()
                elif COMMA_CELL.fullmatch(cell):         # a decimal comma that shows them all
                    settled = True
                    break
    kind, written = FOREIGN[mark]
    said = f"its cells are separated by {kind}, which are not read as separators"
    quoted = shlex.quote(name)
    if ord(";") not in held:
        semicolons = f"tr '{written}' ';' < {quoted} > semi.csv && mv semi.csv {quoted}"
        if grouped and not settled:
            split = "'\\t'" if mark == b"\t" else "'[|]'"
            awk = f"LC_ALL=C awk -F{split} -v OFS=';' -v weight={weight + 1} '$weight ~ "
            then = f" {{ $1 = $1 }} 1' {quoted} > semi.csv && mv semi.csv {quoted}"
            # 1,234 is read as 1.234 in a ;-separated file that shows it so: 1,2340 always is
            fourth = (f"{awk}{TWO_WAYS_AWK % ',[0-9][0-9][0-9]'} {{ sub(/,[0-9][0-9][0-9]/, "
                      f"\"&0\", $weight) }}{then}")
            thousands = (f"{awk}{TWO_WAYS_AWK % '(,[0-9][0-9][0-9])+'} {{ gsub(/,/, \"\", "
                         f"$weight) }}{then}")
            decimal, whole = readings(grouped)
            return (f"{said}: make them semicolons; its weights, as {grouped}, read two ways: "
                    f"where the comma is a decimal mark ({decimal}), adding a fourth decimal, "
                    f"which no group of thousands has: {fourth}; where it groups thousands "
                    f"({whole}), taking it out: {thousands}")
        decimal = " (a comma is then a decimal mark)" if ord(",") in held else ""
        return f"{said}: make them semicolons{decimal}: {semicolons}"
    if ord(",") not in held:
        return (f"{said}: make them commas (its cells hold semicolons): tr '{written}' ',' < "
                f"{quoted} > commas.csv && mv commas.csv {quoted}")
    return (f"{said}, and its cells hold both commas and semicolons, so that neither can stand "
            f"for them: export it again with semicolons between its cells")


def duration_fault(text, sep, name, col, plain, pick):
    """What a weight cell (`text`) written as a duration is and how to make it seconds, with a
    command where its line's cells split `plain`ly; None where it is no such duration."""
    compact = re.sub("[ \u00a0]", "", text).lower()
    mark = "," if sep == b";" else "\\."             # the decimal mark
    parts = compact.split(":")
    if re.fullmatch(COLONS, compact) and len(parts) <= 3:
        numbers = [int(n) for n in re.findall("[0-9]+", compact)[:len(parts)]]
        clock = numbers[0] < 24 and all(n < 60 for n in numbers[1:])   # may be a time of day
        if len(parts) == 3:
            form = "a duration or a time of day (h:mm:ss)" if clock else "a duration (h:mm:ss)"
        else:
            form = "a duration (mm:ss) or a time of day (hh:mm)" if clock else "a duration (mm:ss)"
        program = ('{ c = $weight; gsub(/["\\r ]/, "", c) } c ~ /^' + COLONS + '$/ { n = '
                   'split(c, t, ":"); s = 0; for (i = 1; i <= n; i++) s = 60 * s + int(t[i]); '
                   'sub(/[0-9]+(:[0-9][0-9])+/, s, $weight) } 1')
    elif re.fullmatch(IN_UNITS % mark, compact):
        form, clock = "a duration with a unit", False
        # in a ;-separated file a number's decimal comma is read as a point, and written back
        read_comma = 'sub(/,/, ".", n); ' if sep == b";" else ""
        write_comma = 'sub(/\\./, ",", s); ' if sep == b";" else ""
        program = ('{ c = tolower($weight); gsub(/["\\r ]|\\302?\\240/, "", c) } c ~ /^'
                   + IN_UNITS % mark + '$/ { s = 0; while (match(c, /[a-z]+\\.?/)) { '
                   'n = substr(c, 1, RSTART - 1); u = substr(c, RSTART, RLENGTH); '
                   'c = substr(c, RSTART + RLENGTH); ' + read_comma
                   + 's += n * (u ~ /^(h|st)/ ? 3600 : u ~ /^m/ ? 60 : 1) } '
                   # every digit kept: awk would write six significant ones
                   + 's = sprintf("%.15g", s); ' + write_comma + 'sub(/[^"\\r]+/, s, $weight) } 1')
    else:
        return None
    if plain:
        quoted = shlex.quote(name)
        how = (f"make it seconds with LC_ALL=C awk -F'{sep.decode()}' -v OFS='{sep.decode()}' "
               f"-v weight={col + 1} '{program}' {quoted} > seconds.csv && mv seconds.csv "
               f"{quoted}")
    else:
        how = "export it as a number of seconds"
    if clock:
        return (f"{form}, which is not read, and nothing tells which: where it is a time of day, "
                f"pick the duration with {pick}; where it is the duration, {how}")
    return f"{form}, which is not read: {how}"


def two_ways_advice(name, sep, col, text):
    """What a weight `text` whose comma stands before exactly three digits (TWO_WAYS_TEXT) reads
    as, in the column `col` (from 0) of the file `name` whose cells `sep` separates: each number,
    with a command that makes every such weight of the column read as that one."""
    decimal, whole = readings(text)
    if sep == b",":
        point = weights_rewritten(name, sep, col, r",([0-9]{3})", r'm[1] + b"." + m[3]')
        as_decimal = f"make it a point: {point}"
    else:        # 1,234 is read as 1.234 in a ;-separated file that shows it so: 1,2340 always is
        fourth = weights_rewritten(name, sep, col, r"(,[0-9]{3})", r'm[1] + m[3] + b"0"')
        as_decimal = f"add a fourth decimal, which no group of thousands has: {fourth}"
    taken_out = weights_rewritten(name, sep, col, r"((?:,[0-9]{3})+)",
                                  r'm[1] + m[3].replace(b",", b"")')
    return (f"which reads two ways: where the comma is a decimal mark ({decimal}), {as_decimal}; "
            f"where it groups thousands ({whole}), take it out: {taken_out}")


def readings(text):
    """The numbers that a weight `text` whose comma stands before exactly three digits reads as:
    with a decimal comma (2,500 as 2.5), with thousands grouped (2500)."""
    sign, whole, fraction = TWO_WAYS_TEXT.fullmatch(text).groups()
    return f"{sign}{whole}.{fraction}".rstrip("0").rstrip("."), f"{sign}{whole}{fraction}"


def weights_rewritten(name, sep, col, commas, made):
    """A command that rewrites each weight of the column `col` (from 0) of the file `name` whose
    comma or commas (`commas`, a regular expression's group: m[3]) group thousands, with the cells
    before it as Python's csv reader splits them (CSV_CELL), into `made` (Python, of the match m:
    m[1] what comes before the commas). The file is read as bytes, so that its encoding and line
    ends, and every other cell, stay as they are."""
    s = sep.decode()
    # in a comma-separated file such a weight is a quoted cell, else it would be two
    quote = r"\x22" if sep == b"," else r"\x22?"
    before = f"(?:{CSV_CELL % (s, s, s)}{s}){{{col}}}"      # the cells before the weight
    pattern = (rf"(?m)^({before}({quote})[ \t]*[+-]?[1-9][0-9]{{0,2}}){commas}"
               rf"(?=[ \t]*\2[ \t]*(?:{s}|\r?$))")
    quoted = shlex.quote(name)
    return (f"python3 -c 'import re, sys; sys.stdout.buffer.write(re.sub(rb\"{pattern}\", "
            f"lambda m: {made}, open(sys.argv[1], \"rb\").read()))' {quoted} > weights.csv && "
            f"mv weights.csv {quoted}")


def decimal_comma_among(name, col):
    """Whether a weight of the column `col` (from 0) of the comma-separated file `name` has a
    decimal comma that cannot group thousands (2,5, 0,125): the file then shows its weights'
    commas to be decimal marks. Only the lines with such a quoted cell are split."""
    with contextlib.suppress(OSError), open_regular(name) as f:
        rest = b""
        for chunk in iter(lambda: f.read(1 << 20), b""):
            lines, _, rest = (rest + chunk).rpartition(b"\n")
            if shown_decimal(lines, col):
                return True
        return shown_decimal(rest, col)
    return False


def shown_decimal(lines, col):
    """Whether one of `lines` (of a comma-separated file) has in its column `col` a weight with a
    decimal comma that cannot group thousands."""
    for match in QUOTED_COMMA.finditer(lines):
        if TWO_WAYS.fullmatch(match[0]):
            continue
        start = lines.rfind(b"\n", 0, match.start()) + 1
        end = lines.find(b"\n", match.end())
        cells = written_cells(lines[start:end if end >= 0 else len(lines)], b",")
        weight = cells[col] if col < len(cells) else b""
        if COMMA_CELL.fullmatch(weight) and not TWO_WAYS.fullmatch(weight):
            return True
    return False


def cell_fault(where, role, col, cell, as_in_file, names, columns, sep, name, plain):
    """The message for a cell of the column of `role` (caller, callee, weight) that is wrong;
    `plain`: the cells of its line hold no separator."""
    text = shown = readable(as_in_file)
    try:
        as_in_file.decode("utf-8")
    except UnicodeDecodeError:
        shown += " (not UTF-8)"
    column = f"the {ROLES[role]} column {names[col] if names else col + 1}"
    pick = (f"--columns {','.join(ROLES[:columns]).upper()} ("
            + (f"its columns: {', '.join(names)}" if names else "positions from 1") + ")")
    value = as_number(cell.replace(b"\x01", b""))
    if value is not None and not np.isfinite(value):      # nan, inf, 1e999
        return f"{where}: {column} holds {shown}, not a finite number"
    if b"\r" in as_in_file:
        return (f"{where}: {column} holds {shown}, not a number: a carriage return inside a line; "
                f"give each line one line end")
    if (sep == b"," and role == 2 and TWO_WAYS_TEXT.fullmatch(text)
            and not decimal_comma_among(name, col)):
        return f"{where}: {column} holds {shown}, {two_ways_advice(name, sep, col, text)}"
    if sep == b"," and DECIMAL_COMMA.fullmatch(text):
        return (f"{where}: {column} holds {shown}, a number with a decimal comma, which a "
                f"comma-separated file does not read: export the column with a decimal point, or "
                f"the file with semicolons between its cells")
    if role == 2 and BLANK_GROUPED.fullmatch(text):
        blank = BLANK_NAMES[re.search(r"[ \u00a0\u202f']", text).group()]
        # the README's box has a command that takes blanks out of the duration, not apostrophes
        ready = "" if "'" in text else ("take it out with the README's ready command for spaces "
                                        "in the duration, or ")
        return (f"{where}: {column} holds {shown}, a number with {blank} as thousands separator, "
                f"which is not read: {ready}format the column as a number without thousands "
                f"separator and export it again")
    said = duration_fault(text, sep, name, col, plain, pick) if role == 2 else None
    if said:
        return f"{where}: {column} holds {shown}, {said}"
    if role == 2:
        return f"{where}: {column} holds {shown}, not a number: pick the duration with {pick}"
    if phone_number(text):
        return f"{where}: {column} holds {shown}, not a whole number: {without_spaces(text)}"
    if value is not None and value == np.floor(value) and not 0 <= value < 2**53:
        bound = "from 0" if value < 0 else "below 2^53"
        return f"{where}: {column} holds {shown}, not a whole number {bound}"
    return (f"{where}: {column} holds {shown}, not a whole number: pick the {ROLES[role]}s with "
            f"{pick}")


class Dots:
    """What a `;` file has shown of its dots and commas, each by its first cell (line, text):
    `ambiguous`, `grouping`, `points`; `decimal`, a decimal comma that cannot group thousands (or
    dots that do), and `two_ways`, a weight whose comma may; and the ambiguous cells read as
    separators for now."""

    def __init__(self):
        self.ambiguous = self.grouping = self.points = self.decimal = self.two_ways = None
        self.calls, self.columns, self.lines = [], [], []

    def reading(self):
        """How an ambiguous dot is read now: "grouping", "points" or None (a separator for now)."""
        return "grouping" if self.grouping else "points" if self.points else None

    def decimal_commas(self):
        """Whether the file has shown its commas to be decimal marks, so that a weight's comma
        before three digits is one (until then it is read as one, and noted)."""
        return bool(self.decimal)

    def learn(self, name, found, first_line, done):
        """Takes what a block shows; stops where the file has both kinds and a cell of either."""
        def first(cell):
            return cell and (first_line + int(found.lines[cell[0]]), cell[1])
        calls, columns = found.unsure
        if len(calls):
            self.calls.append(done + calls)
            self.columns.append(columns)
            self.lines.append(first_line + found.lines[calls])
        self.ambiguous = self.ambiguous or first(found.ambiguous)
        self.grouping = self.grouping or first(found.commas) or first(found.grouped)
        self.points = self.points or first(found.points)
        self.decimal = self.decimal or first(found.decimal) or first(found.grouped)
        self.two_ways = self.two_ways or first(found.two_ways)
        if self.grouping and self.points and self.ambiguous:
            (line, text), points, grouping = self.ambiguous, self.points, self.grouping
            sys.exit(f"{name} line {line}: {text} cannot be read: the file has decimal points "
                     f"(line {points[0]}: {points[1]}) and decimal commas or thousands separators "
                     f"(line {grouping[0]}: {grouping[1]}): {PLAINLY}")

    def settle(self, name, values, use, names):
        """Reads the ambiguous cells as the file showed them (separators, or points after a point);
        else the step stops, as for an id made a fraction. Stops where a weight's comma may group
        thousands and the file did not show it a decimal mark."""
        if self.two_ways and not self.decimal:
            line, text = self.two_ways
            column = names[use[2]] if names else use[2] + 1
            sys.exit(f"{name} line {line}: the weight column {column} holds {text}, "
                     f"{two_ways_advice(name, b';', use[2], text)}")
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
            value, role = values[calls[bad[0]], cols[bad[0]]], cols[bad[0]]
            column = names[use[role]] if names else use[role] + 1
            sys.exit(f"{name} line {lines[bad[0]]}: the {ROLES[role]} column {column} holds "
                     f"{value:.3f}, not a whole number: the file has decimal points (line "
                     f"{self.points[0]}: {self.points[1]}); {PLAINLY}")


def read_calls(name, columns, pick=None):
    """The calls in the CSV file `name` as Calls, `columns` of the columns `pick` names."""
    memory_given_back()
    parts, codes = Gathered(1 << 19, columns, float), Gathered(1 << 21, 2, np.int8)
    blocks, dots = [], Dots()
    try:
        f = open_regular(name)
    except NotRegular as error:        # read twice: a pipe's calls would be gone the second time
        kind, instead = next(((kind, instead) for is_kind, kind, instead in KINDS
                              if is_kind(error.status.st_mode)), ("a special file", SAVE_THEM))
        sys.exit(f"{name}: not a regular file ({kind}): {instead}")
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    st = os.fstat(f.fileno())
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
        first, first_written = comma_separated(rest, sep), written_cells(rest, sep)
        cells = first.count(b",") + 1
        foreign = foreign_separator(rest)
        use = columns_of(name, first_written, cells, pick, columns, foreign)
        heads = first.split(b",")
        header = all(as_number(heads[c].replace(b"\x01", b".")) is None
                     for c in use[:columns] if c < cells)
        if header:
            rest, at = b"", at + 1
        elif pick and not all(p.isascii() and p.isdigit() for p in pick):
            sys.exit(f"{name}: --columns names columns, but its first line is no header: give "
                     f"positions from 1")
        elif cells > 3:                # no header to say what the cells after the third are
            why = ("a decimal comma (2,5) cannot be told from a column of its own" if sep == b","
                   else "nothing says which of its columns are the calls")
            sys.exit(f"{name} line {at}: {cells} cells and no header line: {why}; give the file a "
                     f"header line")
        names = [readable(head) for head in first_written] if header else None
        hint = (f" (caller, callee and weight are read from its first three columns, "
                f"{', '.join(names[:3])}: --columns picks others by name or position, as "
                f"--columns CALLER,CALLEE,WEIGHT)") if header and not pick and cells > 3 else ""
        done = 0
        while True:
            offset = f.tell() - len(rest)
            more = f.read(1 << 20)
            block = rest + more
            if not block:
                break
            lines_end = block.rfind(b"\n") + 1 if more else len(block)
            block, rest = block[:lines_end], block[lines_end:]   # whole lines
            reading = dots.reading()
            found = parse_block(comma_separated(block, sep), use, columns, cells, sep, reading,
                                dots.decimal_commas())
            if found is None:
                sys.exit(first_fault(name, use, columns, cells, sep, block, at, hint, reading,
                                     names, foreign, pick))
            parts.add(found.values)
            codes.add(found.codes)
            dots.learn(name, found, at, done)
            newlines = np.count_nonzero(np.frombuffer(block, np.uint8) == ord("\n"))
            every = len(found.lines) == newlines + (not block.endswith(b"\n"))
            blocks.append((done, at, None if every else found.lines, offset))
            done += len(found.values)
            at += newlines
    if not done and foreign:
        sys.exit(f"{name}: no calls; {separator_advice(name, foreign, pick, columns)}")
    if not done:
        sys.exit(f"{name}: no calls")
    values = parts.whole()
    dots.settle(name, values, use, names)
    return Calls(values, codes.whole(), name, sep, use, blocks, (st.st_dev, st.st_ino))
