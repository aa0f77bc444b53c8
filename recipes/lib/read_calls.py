"""Reading a call list that a user exported (CSV, or a spreadsheet's `;` export), for the
conversions and dif_seeds.py: its calls as numbers, a block of lines at a time, with each id's form
(id_forms.py); a line that is no call, or a cell read two ways, stops the step, naming the line
(refusals.py says what to do). Its records as Python's csv reader makes them, where a quoted cell
holds a line break, and whether such a record hides a call (records_in, hiding), serve the ready
commands' advice too."""
import bisect
import contextlib
import csv
import ctypes
import functools
import io
import os
import re
import shlex
import stat
import sys

import numpy as np

from commands import anew, step_again
from id_forms import IdForms, form_codes, id_text
from params import NotRegular, open_regular

# A ;-separated file: its decimal commas become points, its semicolons commas, and its dots a
# mark (\x01) until each is known as a decimal point or a thousands separator.
SEMICOLONS = bytes.maketrans(b",;.", b".,\x01")
# A ;-separated file whose commas group thousands (--comma thousands): those commas become the
# mark, its semicolons commas, and its dots stay decimal points.
SEMICOLONS_GROUPING = bytes.maketrans(b",;", b"\x01,")
GROUPED = re.compile(rb"[+-]?[1-9]\d{0,2}(?:\x01\d{3})+(?:\.\d*)?")   # 1.234, 1.234.567, 1.234,5
DECIMAL = re.compile(rb"[+-]?(?:\d+\x01\d*|\x01\d+)(?:[eE][+-]?\d+)?")  # 2.5, 0.125, .5
COMMA = re.compile(rb"\s*[+-]?\d*\.\d+(?:[eE][+-]?\d+)?\s*")       # a number with a decimal comma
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
# What a file that is no regular file is, and what to give instead.
SAVE_THEM = "save the calls to a file and give its name"
# Separators of cells that exports write and that are not read: what they are, as Python writes
# them in a string.
FOREIGN = {b"\t": ("tabs", "\\t"), b"|": ("vertical bars (|)", "|")}
# A record as Python's csv reader reads it, its cells separated by the separator (for %s): a cell
# in quotes (which may hold line breaks and doubled quotes: what is not a quote taken at once),
# then up to the separator; else up to the separator, a quote in it kept; or empty. To its line
# end, or the file's.
CSV_CELL = rb'(?:"[^"]*(?:""[^"]*)*"(?!")[^%s\n]*|[^%s"\n][^%s\n]*|)'
RECORD = rb"%s(?:%s%s)*(?:\n|\Z)"
KINDS = ((stat.S_ISFIFO, "a pipe", SAVE_THEM), (stat.S_ISCHR, "a character device", SAVE_THEM),
         (stat.S_ISBLK, "a block device", SAVE_THEM), (stat.S_ISSOCK, "a socket", SAVE_THEM),
         (stat.S_ISDIR, "a folder", "give the name of the calls' file"))


@functools.lru_cache(maxsize=None)
def records_read(sep):
    """For cells separated by `sep`: a record as Python's csv reader reads it, and a quoted cell
    at a cell's start (a quote not after another character), as compiled expressions (made once,
    where the calls hold a quoted cell that holds a line break)."""
    mark = re.escape(sep)
    cell = CSV_CELL % ((mark,) * 3)
    return (re.compile(RECORD % (cell, mark, cell)),
            re.compile(rb'"(?<![^%s]")[^"]*(?:""[^"]*)*"' % mark))


def advice():
    """refusals.py, which says what is at fault and what to do: loaded only where a step refuses."""
    import refusals
    return refusals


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


def comma_separated(block, sep, comma=None):
    """The lines of `block` unquoted, their cells separated by commas, a `;` file's translated (as
    --comma `comma` reads it), and the lines that leave a quoted cell open (unquoted)."""
    if sep == b";":
        block = block.translate(SEMICOLONS_GROUPING if comma == "thousands" else SEMICOLONS)
    return unquoted(block) if b'"' in block else (block, [])


def unquoted(block):
    """The lines of `block` as Python's csv reader splits them, each cell's commas made semicolons:
    a block at once where quotes open and close cells, the reader for any other line; and those
    other lines that end in a quoted cell that they do not close, as a line break in it does."""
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
    opened = []
    if alone.any():
        # each line read as Python's csv reader reads it, its carriage returns held (the reader
        # refuses one out of quotes), with its line end, which ends the record, or else joins the
        # quoted cell that the line leaves open
        lines, given = made.split(b"\n"), block.split(b"\n")
        for i in np.flatnonzero(alone).tolist():
            line = given[i].decode("latin-1")
            held = "\r" in line
            cells = next(csv.reader([(line.replace("\r", CR_HELD) if held else line) + "\n"]), [])
            if cells and cells[-1][-1:] == "\n":
                opened.append(i)
                cells[-1] = cells[-1][:-1]
            line = ",".join([cell.replace(",", ";") for cell in cells])
            lines[i] = (line.replace(CR_HELD, "\r") if held else line).encode("latin-1")
        made = b"\n".join(lines)
    return made, opened


# Stands for a carriage return as Python's csv reader, which refuses one out of quotes, splits.
CR_HELD = "\ue000"


def quoted_cells(line, delimiter):
    """The cells of a line of text with quotes, as Python's csv reader splits them."""
    held = line.replace("\r", CR_HELD)
    cells = next(csv.reader([held], delimiter=delimiter), [])
    return [cell.replace(CR_HELD, "\r") for cell in cells]


class LoneQuote(Exception):
    """Lines that a quoted cell would make one record, though a quote in them stands alone (a
    ditto mark ", a quote typed once and another lines later): the line where the quote opens,
    the one where it closes (None: none within the longest cell), and how many of those lines read
    as calls by themselves, which the record would hide (hiding)."""


def own_cells(line, delimiter):
    """The cells of a line (text, without its line feed) read by itself, as Python's csv reader
    reads it, but a quoted cell that it leaves open at its end split at the separators, its quote
    a character: the line as it reads without the lines around it."""
    held = line[:-1] if line.endswith("\r") else line
    held = held.replace("\r", CR_HELD)
    try:
        cells = next(csv.reader([held + "\n"], delimiter=delimiter), None) or [""]
    except csv.Error:                    # a zero byte (Python 3.10 and older), a cell too long
        cells = held.split(delimiter)
    if cells[-1].endswith("\n"):
        cells[-1:] = ('"' + cells[-1][:-1]).split(delimiter)
    return [cell.replace(CR_HELD, "\r") for cell in cells]


class CallsRead:
    """Which lines, each given as its cells (text), read as a call of `cells` cells, as the
    conversion reads the lines of a file whose cells `sep` separates (a comma or a semicolon;
    --comma `comma`), the `columns` of `use` read: those of as many cells read a block at a time,
    halved where one of them is no call."""

    def __init__(self, sep, cells, use, columns, comma):
        self.sep, self.cells, self.use, self.columns, self.comma = sep, cells, use, columns, comma

    def __call__(self, rows):
        found, text = [False] * len(rows), self.sep.decode()
        # a cell's separators, line breaks and quotes, which are no number's
        plain = {ord(text): " ", ord("\n"): " ", ord("\r"): " ", ord('"'): "'"}

        def settle(ks):
            lines = "\n".join(text.join(cell.translate(plain) for cell in rows[k]) for k in ks)
            made = comma_separated(lines.encode("latin-1"), self.sep, self.comma)[0]
            if parse_block(made, self.use, self.columns, self.cells, self.sep, None, False,
                           self.comma) is not None:
                for k in ks:
                    found[k] = True
            elif len(ks) > 1:
                settle(ks[:len(ks) // 2])
                settle(ks[len(ks) // 2:])
        ks = [k for k, row in enumerate(rows) if len(row) == self.cells]
        if ks:
            settle(ks)
        return found

    def ids(self, row):
        """The cells of caller and callee of a line's cells `row`, stripped."""
        return [row[c].strip() if c < len(row) else None for c in self.use[:2]]


def hiding(records, sep, calls):
    """The first of `records` (bytes each: lines, with their line ends, that Python's csv reader
    reads as one record, a quoted cell holding their line breaks) that is no record as the
    standard has it (a lone quote: a quote inside a quoted cell neither doubled nor before a
    separator or the line's end), or that would hide a call: one whose quoted cell holds a line
    break and a separator, the record cut in pieces at such line breaks, where a piece read by
    itself (own_cells) reads as a call (calls, a CallsRead), but for the record's own call: the
    first piece where the ids come before that cell, or the last where they come after it, in
    their places (a note of two lines before or after them). As (its index, how many of its
    pieces, or of its lines where it is no record, read as calls by themselves, and the lines of
    the record where the first such cell opens and closes, or its first and last); None where
    none does. The pieces of every record are read as calls at once, those with too few
    separators not at all."""
    quoted = records_read(sep)[1]
    text, first, asked, rows, pieces = sep.decode(), None, [], [], {}
    ends = (sep, b"\n", b"")                    # what may follow a quoted cell: \r too, then these
    before, after = max(calls.use[:2]), min(calls.use[:2])
    for k, record in enumerate(records):
        body = record[:-1] if record.endswith(b"\n") else record
        cuts, inside, opened = [], 0, None      # inside: the separators in quoted cells before
        for cell in quoted.finditer(body):
            start, end, held = cell.start(), cell.end(), cell[0]
            if body[end:end + 1] not in ends and (body[end:end + 1] != b"\r"
                                                   or body[end + 1:end + 2] not in ends[1:]):
                break                               # a lone quote
            if sep not in held:
                continue
            if b"\n" in held:
                # its place among the record's cells (the separators before it, not in a cell)
                closed = body.count(sep, 0, start) - inside, end
                opened = opened or (closed[0], start, end)
                at = held.find(b"\n")
                while at >= 0:
                    cuts.append(start + at)
                    at = held.find(b"\n", at + 1)
            inside += held.count(sep)
        else:
            if not cuts:
                continue
            pieces[k] = (list(zip([-1] + cuts, cuts + [len(body)])), opened[1], opened[2])
            for j, (i, end) in enumerate(pieces[k][0]):
                # the last piece's cell where the quote closes: the record's there too?
                shut = body.count(sep, i + 1, closed[1]) if j == len(cuts) else None
                if (j == 0 and before < opened[0] or shut == closed[0] and after > shut
                        or body.count(sep, i + 1, end) + 1 < calls.cells):
                    continue         # the record's own call, or too few cells for a call
                asked.append(k)
                rows.append(own_cells(body[i + 1:end].decode("latin-1"), text))
            continue
        first = k
        break
    for k, call in zip(asked, calls(rows) if rows else ()):
        if call:
            first = k
            break
    if first is None:
        return None
    record = records[first]
    body = record[:-1] if record.endswith(b"\n") else record
    if first in pieces:
        bounds, at, end = pieces[first]
        lines, opens, closes = ([body[i + 1:j] for i, j in bounds], body.count(b"\n", 0, at),
                                body.count(b"\n", 0, end))
    else:
        lines = body.split(b"\n")
        opens, closes = 0, len(lines) - 1
    count = sum(calls([own_cells(line.decode("latin-1"), text) for line in lines]))
    return first, count, opens, closes


def lone_quote(opens, closes, calls):
    """What is said of a LoneQuote's lines, after the name of the line where the quote opens."""
    where = (f"closes only on line {closes}: lines {opens} to {closes}" if closes else
             f"does not close: the lines from {opens} on")
    among = (f"{calls} of which read as calls by themselves" if calls > 1 else
             f"{'one' if calls else 'none'} of which reads as a call by itself")
    return (f"a quote (\") opens a cell that {where}, {among}, would be read as one call; take "
            f"out the quote that stands alone (a ditto mark, a quote typed once), or close it on "
            f"its line")


def written(cell, sep, comma=None):
    """A cell of a plain line as the file wrote it (its marks and points back, as --comma `comma`
    made them), in bytes."""
    if sep == b";" and comma == "thousands":
        cell = cell.replace(b"\x01", b",")
    elif sep == b";":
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


def parse_block(block, use, columns, cells, sep, dots=None, decimal_commas=False, option=None):
    """The calls in `block` (made plain) as a Block, None if a line is no call of `cells` cells:
    `columns` of `use` (caller, callee, weight) read, an ambiguous dot read as `dots` says;
    `decimal_commas`: the file has shown its commas to be decimal marks; `option`: --comma, how a
    weight's comma is read. An id with a comma is no call: neither reading may make it another's."""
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
                            use, columns, cells, sep, None, False, option)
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
    if sep == b";" and option != "thousands":
        dotted = cells_holding(ord(".")) if b"." in block else None    # the file's commas
        if dotted and grouping_id(text, dotted, use):
            return None             # in an id: 1,000 read as 1 would make two subscribers one
        # a weight read whose comma may group thousands, until the file shows it a decimal mark
        weighed = columns == 3 and not decimal_commas
        if (dots != "grouping" or weighed) and dotted:   # a number with a decimal comma
            call, column, dotted_starts, dotted_ends, _ = dotted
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
    else:
        if (sep == b";" and b"." in block
                and np.isin(cells_holding(ord("."))[1], use[:2]).any()):
            return None          # in an id a decimal point under --comma thousands: 1.000 is no 1
        mark = b"\x01" if sep == b";" else b";"     # where a weight's comma stands now
        if option and columns == 3 and mark in block:
            block = _read_commas(text, cells_holding(mark[0]), use, option)
            if block is None:
                return None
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


def grouping_id(text, dotted, use):
    """Whether an id of a `;` file's block `text` holds a comma (a point, as `dotted` finds it: a
    cells_holding) that may group thousands (1,000: 1 or 1000, two subscribers); one that can only
    be a decimal mark (1234,00, 2,00, 1.234,00) is read as one, and the id must then be whole.
    The commas are matched as dot_kinds matches a `;` file's dots, the two swapped."""
    _, column, starts, ends, _ = dotted
    ids = np.isin(column, use[:2])
    if not ids.any():
        return False
    swapped = text.copy()
    swapped[text == ord(".")], swapped[text == 1] = 1, ord(".")
    kind = dot_kinds(swapped, starts[ids], ends[ids])[0]
    return bool(np.isin(kind, (GROUPING, EITHER)).any())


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


def _read_commas(text, marked, use, option):
    """The block `text` with the commas of its weight cells (`marked` where they stand) read as
    --comma (`option`) says: a decimal mark, a point; or a thousands separator, which goes; None
    where a weight's commas do not group thousands (2,5, 1,2345, 0,123). An id's stay, and fail."""
    call, col, starts, ends, each = marked
    weight = col == use[2]
    at = each[weight[each[:, 1]], 0]
    made = text.copy()
    if option == "decimal":
        made[at] = ord(".")
        return made.tobytes()
    made[at] = 1                                  # the mark that dot_kinds reads between groups
    kind = dot_kinds(made, starts[weight], ends[weight])[0]
    if not np.isin(kind, (GROUPING, EITHER)).all():
        return None
    return np.delete(made, at).tobytes()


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
    or None, offset of each, and whether a quoted cell of it holds a line break) and `file`
    (device, inode), to give a cell back as written; `comma` (--comma) and `dots` (Dots.reading),
    to read an id typed as the file's are read."""

    def __init__(self, values, codes, name, sep, use, blocks, file, comma=None, dots=None):
        self.values, self.codes, self.name, self.sep, self.use = values, codes, name, sep, use
        self.blocks, self.file, self.id_forms = blocks, file, None
        self.comma, self.dots = comma, dots

    def id_of(self, text):
        """The node id that `text` (typed) stands for, read as the file's ids are read (between
        semicolons, 1234,00 as 1234, 1.234.567 as 1234567); else a ValueError."""
        cell = text.strip().strip('"').strip()
        if self.sep == b"," or not re.fullmatch(r"\+?[0-9.,]+", cell):
            return id_of(text)
        line = f"{cell};{cell}".encode()
        found = parse_block(comma_separated(line, b";", self.comma)[0], [0, 1], 2, 2, b";",
                            self.dots, False, self.comma)
        if found is None or len(found.unsure[0]):     # (1.234, which the file does not tell)
            raise ValueError(f"not a node id as the ids of {self.name} are read (a whole number "
                             f"from 0, below 2^53)")
        return int(found.values[0, 0])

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
        first, at, lines, offset, broken = self.blocks[k]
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
                while (broken and not records_read(self.sep)[0].fullmatch(line)
                       and len(line) < csv.field_size_limit() and (more := f.readline())):
                    line += more                    # the call's lines, as they were read
            return at + skip, readable(written_cells(line, self.sep)[self.use[j]])
        except (OSError, IndexError):
            return at + skip, id_text(self.values[call, j], self.codes[call, j])


def columns_of(name, heads, cells, pick, columns, foreign, again):
    """The columns of caller, callee and weight: those `pick` names (in `heads`), or 0, 1, 2;
    `foreign`: the separator of the first line's cells that is not read, if any (`again`: the
    step's ready command, as read_calls takes it)."""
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
                tabs = advice().separator_advice(name, foreign, again, pick, columns)
                sys.exit(f"{name}: --columns {','.join(pick)}: no column {given} (its first line: "
                         f"{shown}): {tabs}")
            sys.exit(f"{name}: --columns {','.join(pick)}: no column {given} (its first line: "
                     f"{shown}; give names of its header or positions from 1)")
    if not columns <= len(use) <= 3:
        optional = " (the weight's may be left out)" if columns < 3 else ""
        sys.exit(f"{name}: --columns {','.join(pick)}: name the columns of the caller, the callee "
                 f"and the weight, in that order{optional}")
    if len(set(use)) < len(use):
        sys.exit(f"{name}: --columns {','.join(pick)}: a column named twice")
    return use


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

    def settle(self, name, values, use, names, again):
        """Reads the ambiguous cells as the file showed them (separators, or points after a point);
        else the step stops, as for an id made a fraction. Stops where a weight's comma may group
        thousands and the file did not show it a decimal mark, naming each --comma (`again`, as
        read_calls takes it)."""
        if self.two_ways and not self.decimal:
            line, text = self.two_ways
            column = names[use[2]] if names else use[2] + 1
            sys.exit(f"{name} line {line}: the weight column {column} holds {text}, which reads "
                     f"two ways: {advice().two_ways_advice(text, again, name)}")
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


def records_in(block, opened, rest, f, sep, last):
    """The records that Python's csv reader makes of several lines of `block` (whole lines), each
    from one of the lines `opened` (which, read alone, end in a quoted cell that they leave open)
    to the line where a quote closes that cell (RECORDS), within the reader's longest cell; the
    lines that one takes past the block come from `rest` and the file `f`, unless the block is the
    `last`. (block, rest, where each line of block starts (line_starts), the (first line, line
    after) of each record, the first of `opened` that begins none, whose quote does not close so
    (None: none))."""
    record, limit = records_read(sep)[0], csv.field_size_limit()
    begins = line_starts(block)
    spans, line, unclosed = [], 0, None
    size = len(block)
    for i in opened:
        if i < line:
            continue                                # inside a record found
        begin = begins[i]
        found = record.match(block, begin)
        if not found and not last and len(block) - begin < limit:
            # the block's last record, which may close in the lines up to the longest cell after
            # it: those that it takes join the block, the others stay for the next one
            tail = rest + f.read(limit)
            found = record.match(block + tail, begin)
            past = found.end() - len(block) if found and found.end() - begin <= limit else 0
            block, rest = block + tail[:past], tail[past:]
        if found and found.end() - begin <= limit:
            line = i + found[0].count(b"\n") + (not found[0].endswith(b"\n"))
            spans.append((i, line))
        elif unclosed is None:
            unclosed = i
    return block, rest, begins if len(block) == size else line_starts(block), spans, unclosed


def line_starts(block):
    """Where each line of `block` starts, and its end."""
    return np.append(0, np.flatnonzero(np.frombuffer(block, np.uint8) == ord("\n")) + 1).tolist() \
        + [len(block)]


def whole_records(block, made, opened, rest, f, sep, cells, comma, last, calls):
    """The block of lines `block` (`made` as comma_separated makes it, whose lines `opened` end in
    a quoted cell that they do not close) with each record whose quoted cell holds a line break
    (records_in) made one line, those breaks blanks, as Python's csv reader reads it: where the
    record's lines, read alone, are not each a call of `cells` cells (else each is read by itself,
    its quote a character, as is a line whose quote does not close); LoneQuote where such a
    record hides a call or a lone quote (hiding, with `calls`). (block, made, rest, the line of
    the file's block that each line starts or None, the line ends of the file's block)."""
    size = len(block)
    block, rest, begins, spans, _ = records_in(block, opened, rest, f, sep, last)
    raw = np.frombuffer(block, np.uint8)
    if len(block) != size:
        made = comma_separated(block, sep, comma)[0]
    lines = block.count(b"\n") + (not block.endswith(b"\n"))
    # the lines that read alone as no call of `cells` cells (nor blank); a record without one is
    # read a line at a time
    text = np.frombuffer(made, np.uint8)
    ends = np.append(np.flatnonzero(text == ord("\n")), len(text))[:lines]
    count = np.diff(np.searchsorted(np.flatnonzero(text == ord(",")), ends), prepend=0)
    odd = count != cells - 1
    for k in np.flatnonzero(count == 0).tolist():
        odd[k] = bool(made[ends[k - 1] + 1 if k else 0:ends[k]].strip())
    odd = np.append(0, np.cumsum(odd))
    spans = np.array(spans, np.int64).reshape(-1, 2)
    spans = spans[odd[spans[:, 1]] > odd[spans[:, 0]]]
    if not len(spans):
        return block, made, rest, None, block.count(b"\n")
    joining = spans.tolist()
    found = hiding([block[begins[i]:begins[after]] for i, after in joining], sep, calls)
    if found is not None:
        k, count, opens, closes = found
        raise LoneQuote(joining[k][0] + opens, joining[k][0] + closes, count)
    # each line of such a record but its last ends inside a quoted cell: that line end a blank
    inner = np.zeros(lines + 1, np.int64)
    np.add.at(inner, spans[:, 0], 1)
    np.add.at(inner, spans[:, 1] - 1, -1)
    inner = np.cumsum(inner)[:lines] > 0
    joined = raw.copy()
    at = np.flatnonzero(raw == ord("\n"))[inner[:block.count(b"\n")]]
    joined[at] = ord(" ")
    joined[at[(at > 0) & (raw[at - 1] == ord("\r"))] - 1] = ord(" ")
    joined = joined.tobytes()
    starts = np.flatnonzero(np.append(True, ~inner[:-1]))
    return joined, comma_separated(joined, sep, comma)[0], rest, starts, block.count(b"\n")


def read_calls(name, columns, pick=None, comma=None, again=None):
    """The calls in the CSV file `name` as Calls, `columns` of the columns `pick` names, a weight's
    comma read as `comma` (--comma: "decimal", "thousands", or None: as the layout has it);
    again(calls, option=None): the step's ready command on other calls, or with another --comma
    (step_again)."""
    memory_given_back()
    if again is None:
        again = step_again(lambda calls: [sys.argv[0], calls], comma)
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
        # UTF-16 (Excel's "Unicode text"), or no text: told first, as its CRLF line ends, each
        # "\r\0\n\0", are no CRLF to the byte
        if b"\0" in head:
            sys.exit(f"{name}: it holds zero bytes, as UTF-16 text does: save it as UTF-8 or "
                     f"ASCII")
        if b"\r" in head[:-1]:                 # lines that end in CR alone: an old Mac export
            line_feeds = anew(f"tr '\\r' '\\n' < {shlex.quote(name)}", name, "lf", again)
            sys.exit(f"{name}: its lines end in a carriage return alone; give them line feeds "
                     f"first: {line_feeds}")
        f.seek(0)
        rest, at = f.readline(), 1                   # rest's first line is line `at`
        if rest.startswith(b"\xef\xbb\xbf"):          # a UTF-8 byte-order mark
            rest = rest[3:]
        while rest and not rest.strip():
            rest, at = f.readline(), at + 1
        then = next((line for line in head.split(b"\n")[at:] if line.strip()), b"")
        sep = separator(rest, then)
        first, first_written = comma_separated(rest, sep, comma)[0], written_cells(rest, sep)
        cells = first.count(b",") + 1
        foreign = foreign_separator(rest)
        use = columns_of(name, first_written, cells, pick, columns, foreign, again)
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
        calls, done = CallsRead(sep, cells, use, columns, comma), 0
        while True:
            offset = f.tell() - len(rest)
            more = f.read(1 << 20)
            block = rest + more
            if not block:
                break
            lines_end = block.rfind(b"\n") + 1 if more else len(block)
            block, rest = block[:lines_end], block[lines_end:]   # whole lines
            made, opened = comma_separated(block, sep, comma)
            starts, newlines = None, block.count(b"\n")
            if opened:                           # a quoted cell that may hold a line break
                try:
                    block, made, rest, starts, newlines = whole_records(
                        block, made, opened, rest, f, sep, cells, comma, not more, calls)
                except LoneQuote as lone:
                    opens, closes, count = lone.args
                    sys.exit(f"{name} line {at + opens}: "
                             f"{lone_quote(at + opens, at + closes, count)}")
            reading = dots.reading()
            found = parse_block(made, use, columns, cells, sep, reading,
                                comma == "decimal" or dots.decimal_commas(), comma)
            if found is None:
                sys.exit(advice().first_fault(name, use, columns, cells, sep, block, at, hint,
                                              reading, names, foreign, pick, starts, comma, again))
            if starts is not None:
                found.lines = starts[found.lines]    # the lines of the file
            parts.add(found.values)
            codes.add(found.codes)
            dots.learn(name, found, at, done)
            every = starts is None and len(found.lines) == newlines + (not block.endswith(b"\n"))
            blocks.append((done, at, None if every else found.lines, offset, starts is not None))
            done += len(found.values)
            at += newlines
    if not done and foreign:
        sys.exit(f"{name}: no calls; "
                 f"{advice().separator_advice(name, foreign, again, pick, columns)}")
    if not done:
        sys.exit(f"{name}: no calls")
    values = parts.whole()
    dots.settle(name, values, use, names, again)
    return Calls(values, codes.whole(), name, sep, use, blocks, (st.st_dev, st.st_ino), comma,
                 dots.reading())
