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
import shutil
import stat
import sys

import numpy as np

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
DECIMAL_COMMA = re.compile(r"[+-]?\d*,\d+")   # a quoted cell of a comma-separated file: 3,5
COMMA_GROUPED = re.compile(r"[+-]?[1-9]\d{0,2}(?:,\d{3})+(?:\.\d+)?")   # 1,142, 12,345,678.5
NUMBER_WITH_COMMA = re.compile(r"[+-]?(?=[\d.,]*\d)[\d.,]*,[\d.,]*")   # 2,5, 1.234,5, 1,000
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
IDS_PLAINLY = ("format the column as a number without thousands separator or decimals, or as "
               "text, and export it again")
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
# Separators of cells that exports write and that are not read: what they are, as Python writes
# them in a string.
FOREIGN = {b"\t": ("tabs", "\\t"), b"|": ("vertical bars (|)", "|")}
# A weight written with a comma before exactly three digits, after one to three that do not begin
# with 0: a decimal comma (1,234 is 1.234), or thousands grouped (1234); nothing in the cell tells
# which.
TWO_WAYS_TEXT = re.compile(r"([+-]?)([1-9][0-9]{0,2}),([0-9]{3})")
# A record as Python's csv reader reads it, its cells separated by the separator (for %s): a cell
# in quotes (which may hold line breaks and doubled quotes), then up to the separator; else up to
# the separator, a quote in it kept; or empty. To its line end, or the file's.
CSV_CELL = rb'(?:"(?:[^"]|"")*"(?!")[^%s\n]*|[^%s"\n][^%s\n]*|)'
RECORD_CELLS = {sep: CSV_CELL % ((re.escape(sep),) * 3) for sep in (b",", b";", *FOREIGN)}
RECORDS = {sep: re.compile(rb"%s(?:%s%s)*(?:\n|\Z)" % (cell, re.escape(sep), cell))
           for sep, cell in RECORD_CELLS.items()}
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
    """Lines that a quoted cell would make one record, though more than one of them reads as a
    call by itself (a ditto mark ", a quote typed once and another lines later): the line where
    the quote opens, the one where it closes (None: none within the longest cell), and how many
    of those lines read as calls; read as one record, all but one of those calls would be lost."""


def calls_alone(lines, delimiter, cells):
    """How many of the `lines` (text) of a record whose quoted cell holds their line breaks read
    as a call of `cells` cells by themselves, the quote that opens that cell (on the first) or
    closes it (on the last) read as a character: each is a call that the record would hide."""
    first = quoted_cells(lines[0], delimiter)
    counts = [len(first) + first[-1].count(delimiter)]
    if len(lines) > 1:
        last = quoted_cells('"' + lines[-1], delimiter)
        counts.append(len(last) + last[0].count(delimiter))
        counts += [line.count(delimiter) + 1 for line in lines[1:-1]]
    return counts.count(cells)


def lone_quote(opens, closes, calls):
    """What is said of a LoneQuote's lines, after the name of the line where the quote opens."""
    where = (f"closes only on line {closes}: lines {opens} to {closes}" if closes else
             f"does not close: the lines from {opens} on")
    return (f"a quote (\") opens a cell that {where}, {calls} of which read as calls by "
            f"themselves, would be read as one call; take out the quote that stands alone (a "
            f"ditto mark, a quote typed once), or close it on its line")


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
    (device, inode), to give a cell back as written."""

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
                while (broken and not RECORDS[self.sep].fullmatch(line)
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
                sys.exit(f"{name}: --columns {','.join(pick)}: no column {given} (its first line: "
                         f"{shown}): {separator_advice(name, foreign, again, pick, columns)}")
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
                foreign=None, pick=None, starts=None, comma=None, again=None):
    """The message naming the first line of `block` (from `first_line`; `starts`: the line of the
    block that each of its lines starts, where a quoted cell's line break was taken out) that is
    not a call; `foreign`: the separator of the first line's cells that is not read, if any
    (`pick`: the columns given); `comma` and `again` as read_calls takes them."""
    lines, made = block.split(b"\n"), comma_separated(block, sep, comma)[0].split(b"\n")
    lo, hi = 0, len(lines)                           # the first fault is in lines[lo:hi]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if parse_block(b"\n".join(made[lo:mid]), use, columns, cells, sep, dots, False,
                       comma) is None:
            hi = mid
        else:
            lo = mid
    try:
        text = lines[lo].decode("utf-8").strip()
    except UnicodeDecodeError:
        text = decoded(lines[lo]).strip() + "  (not UTF-8)"
    line = first_line + (lo if starts is None else int(starts[lo]))
    where = f"{name} line {line}"
    cell, shown_cells = made[lo].split(b","), written_cells(lines[lo], sep)
    if len(shown_cells) != len(cell):
        shown_cells = [written(c, sep, comma) for c in cell]
    tabs = f"; {separator_advice(name, foreign, again, pick, columns)}" if foreign else ""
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
            if parse_block(b",".join(alone), use, columns, cells, sep, dots, False, comma) is None:
                faulty.append(j)
    # no separator inside a quoted cell, nor a line break, which awk would split
    plain = len(lines[lo].split(sep)) == cells and starts is None
    empty = [j for j in faulty if not shown_cells[read[j]]]
    if empty:
        return empty_cell(name, line, read[empty[0]], use, names, sep, again)
    spaced = [j for j in faulty if j < 2 and phone_number(readable(shown_cells[read[j]]))]
    if spaced or 0 < len(faulty) < columns:
        j = (spaced or faulty)[0]
        return cell_fault(where, j, read[j], cell[read[j]],
                          shown_cells[read[j]], names, columns, sep, name, plain, comma, again)
    return (f"{where}: not a call ({sep.decode().join(ROLES[:columns])}; ids whole numbers from "
            f"0): {text}{hint}{tabs}")


def empty_cell(name, line, col, use, names, sep, again):
    """The message for an empty cell of the column `col` read: a caller or callee, with a command
    that drops such lines; a weight."""
    role = ROLES[use.index(col)]
    said = f"{name} line {line}: the {role} column {names[col] if names else col + 1} is empty"
    if role == "weight":
        return f"{said}: give every call its weight, or remove such lines"
    said += ", as in a call that was not connected: remove such lines"
    quoted = holds_quotes(name)
    lone = quoted and merged_by_reader(name, sep.decode())
    if lone:                          # the command's reader would lose calls: none is given
        return f"{said} once its line {lone[0]} is mended: {lone_quote(*lone)}"
    if quoted:
        # awk would split a quoted cell that holds the separator or a line break, and drop or
        # keep the wrong lines: the records as Python's csv module reads and writes them
        s = sep.decode()
        kept = " and ".join(f"r[{c}].strip()" for c in use[:2])
        command = (f"PYTHONIOENCODING=latin-1 python3 -c 'import csv, sys; csv.writer(sys.stdout, "
                   f"delimiter=\"{s}\").writerows(r for r in csv.reader(sys.stdin, delimiter="
                   f"\"{s}\") if len(r) <= {max(use[:2])} or {kept})' < {shlex.quote(name)}")
    else:
        # a cell that holds more than blanks, in each of the ids' columns
        held = " && ".join(f'${c + 1} ~ /[^ \\t\\r]/' for c in use[:2])
        command = f"awk -F'{sep.decode()}' '{held}' {shlex.quote(name)}"
    return f"{said} with {anew(command, name, 'kept', again)}"


def merged_by_reader(name, delimiter):
    """Where Python's csv reader, reading the file `name` as a ready command does (its cells
    separated by `delimiter`), would make lines that each read as a call by themselves one record,
    more than one (a lone quote): LoneQuote's (opens, closes, calls), `closes` None where the
    quote does not close (at the file's end, or within the reader's longest cell); else None.
    The reader reads the file only where a line of it holds an odd number of quotes (read a block
    at a time)."""
    with contextlib.suppress(OSError), open_regular(name) as f:
        rest = b""
        for chunk in itertools.chain(iter(lambda: f.read(1 << 20), b""), [b"\n"]):
            lines, _, rest = (rest + chunk).rpartition(b"\n")
            if b'"' in lines and odd_quotes(lines + b"\n"):
                break
        else:
            return None
        f.seek(0)
        held, number, cells = [], 1, None
        text = io.TextIOWrapper(f, encoding="latin-1", newline="")

        def fed():
            for line in text:
                held.append(line)
                yield line
        try:
            for record in csv.reader(fed(), delimiter=delimiter):
                if cells is None:
                    cells = len(record) or None             # (a blank line before the first)
                elif len(held) > 1 and (calls := calls_alone(held, delimiter, cells)) > 1:
                    # (the reader gives a quote still open at the file's end as a record too)
                    closed = RECORDS[delimiter.encode("latin-1")].fullmatch(
                        "".join(held).encode("latin-1"))
                    return number, number + len(held) - 1 if closed else None, calls
                number += len(held)
                held.clear()
        except csv.Error:                   # no quote closes it within the reader's longest cell
            # its lines are those to the file's end: the ones past that cell are counted too
            calls = calls_alone(held + [""], delimiter, cells)
            calls += sum(line.count(delimiter) + 1 == cells for line in text)
            if calls > 1:
                return number, None, calls
    return None


def odd_quotes(lines):
    """Whether a line of `lines` (whole lines, bytes) holds an odd number of quotes."""
    text = np.frombuffer(lines, np.uint8)
    ends = np.flatnonzero(text == ord("\n"))
    quotes = np.diff(np.searchsorted(np.flatnonzero(text == ord('"')), ends), prepend=0)
    return bool((quotes % 2).any())


def holds_quotes(name):
    """Whether the file `name` holds a double quote (read a block at a time)."""
    with contextlib.suppress(OSError), open_regular(name) as f:
        return any(b'"' in block for block in iter(lambda: f.read(1 << 20), b""))
    return True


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


def ready_command(args):
    """The command line that runs this Python with `args` (a step's path first), each shell-quoted,
    as the user would type it: `python3` where that is this Python, else this Python's path."""
    python = sys.executable
    with contextlib.suppress(OSError, TypeError):
        if os.path.samefile(shutil.which("python3"), python):
            python = "python3"
    return " ".join(shlex.quote(arg) for arg in [python, *args])


def step_again(words, comma):
    """again(calls, option=None) for read_calls: the step's ready command on the calls `calls`
    (as_name), `words(calls)` its words but --comma, with the --comma `option` (None: the one
    given, `comma`; "": none)."""
    def again(calls, option=None):
        option = comma if option is None else option
        return ready_command(words(as_name(calls)) + (["--comma", option] if option else []))
    return again


def as_name(name):
    """A file's name as a command's argument: one that begins with a dash (-calls.csv, given
    after --) as ./-calls.csv, which no option parser takes for an option."""
    return os.path.join(".", name) if name.startswith("-") else name


def new_name(name, what):
    """A name for the file that a ready command makes of the calls `name`, in this folder: its own
    with `what` (calls-seconds.csv), numbered where that is taken, so that it names no file now."""
    stem, extension = os.path.splitext(os.path.basename(name))
    for k in itertools.count(1):
        new = f"{stem}-{what}{f'-{k}' if k > 1 else ''}{extension or '.csv'}"
        if not os.path.lexists(new):
            return new


def anew(command, name, what, again, two_ways=None):
    """A ready command that writes what `command` (reading the calls `name`) prints into a new file
    (new_name), which it refuses to overwrite should one be made meanwhile (set -C), never into the
    calls: it and what to do then, to convert that file (`again`, as read_calls takes it); where its
    weights, as `two_ways`, read two ways, with each --comma."""
    new = new_name(name, what)
    made = f"(set -C; {command} > {shlex.quote(new)}), then use {new}"
    if two_ways:
        return (f"{made}; its weights, as {two_ways}, read two ways: "
                f"{two_ways_advice(two_ways, again, new)}")
    return f"{made}: {again(new)}"


def separator_advice(name, mark, again, pick=None, columns=3):
    """What to do with a file whose cells are separated by `mark` (FOREIGN): make them semicolons
    as Python's csv module reads and writes a file, so that each quoted cell stays whole (one that
    holds a semicolon quoted), in a new file, and convert that; where its first weight with a
    comma (the column of `pick`, of `columns` read) reads two ways, with each --comma."""
    kind, written = FOREIGN[mark]
    lone = merged_by_reader(name, mark.decode())
    if lone:                          # the command's reader would lose calls: none is given
        return (f"its cells are separated by {kind}, which are not read as separators; first, "
                f"its line {lone[0]}: {lone_quote(*lone)}")
    # Latin-1 takes every byte as it is, so that a file in any encoding passes unchanged
    semicolons = (f"PYTHONIOENCODING=latin-1 python3 -c 'import csv, sys; csv.writer(sys.stdout, "
                  f"delimiter=\";\").writerows(csv.reader(sys.stdin, delimiter=\"{written}\"))' < "
                  f"{shlex.quote(name)}")
    weight = first_comma_weight(name, mark, pick, columns)
    two_ways = weight if weight and TWO_WAYS_TEXT.fullmatch(weight) else None
    return (f"its cells are separated by {kind}, which are not read as separators: make them "
            f"semicolons, each quoted cell kept whole: "
            f"{anew(semicolons, name, 'semicolons', again, two_ways)}")


def first_comma_weight(name, mark, pick, columns):
    """The first weight (the column of `pick`, of `columns` read) after the first line of the file
    `name`, whose cells `mark` separates, that holds a comma, as it reads; None where none does.
    The file is read a megabyte at a time, its lines split into cells as Python's csv reader
    splits them (between commas, its own commas a mark, \x02) and the cells that hold a comma told
    apart at once: no further than that weight."""
    marked = bytes.maketrans(mark + b",", b",\x02")
    with contextlib.suppress(OSError), open_regular(name) as f:
        weight = weight_among(f.readline().rstrip(b"\r\n").split(mark), pick, columns)
        if weight is None:                         # (no weight read, or none named)
            return None
        rest = b""
        # a line feed after the last chunk, so that a last line without one is read too
        for chunk in itertools.chain(iter(lambda: f.read(1 << 20), b""), [b"\n"]):
            lines, _, rest = (rest + chunk).rpartition(b"\n")
            if b"," not in lines:
                continue
            made = lines.translate(marked)
            made = unquoted(made)[0] if b'"' in made else made
            text = np.frombuffer(made, np.uint8)
            comma, ends = np.flatnonzero(text == 2), np.flatnonzero(text == ord("\n"))
            between = np.flatnonzero(text == ord(","))
            begins = np.append(0, ends + 1)[np.searchsorted(ends, comma)]
            column = np.searchsorted(between, comma) - np.searchsorted(between, begins)
            for k in np.flatnonzero(column == weight)[:1]:
                cell = made[begins[k]:].split(b"\n", 1)[0].split(b",")[weight]
                return decoded(cell.replace(b"\x02", b",")).strip()
    return None


def duration_fault(text, sep, name, col, plain, pick, again):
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
        awk = (f"LC_ALL=C awk -F'{sep.decode()}' -v OFS='{sep.decode()}' -v weight={col + 1} "
               f"'{program}' {shlex.quote(name)}")
        how = f"make it seconds with {anew(awk, name, 'seconds', again)}"
    else:
        how = "export it as a number of seconds"
    if clock:
        return (f"{form}, which is not read, and nothing tells which: where it is a time of day, "
                f"pick the duration with {pick}; where it is the duration, {how}")
    return f"{form}, which is not read: {how}"


def two_ways_advice(text, again, name):
    """What a weight `text` whose comma stands before exactly three digits (TWO_WAYS_TEXT) reads
    as: each number, with the command that converts the calls `name` so (`again`, as read_calls
    takes it)."""
    decimal, whole = readings(text)
    return (f"where the comma is a decimal mark ({decimal}), convert with --comma decimal: "
            f"{again(name, 'decimal')}; where it groups thousands ({whole}), with --comma "
            f"thousands: {again(name, 'thousands')}")


def readings(text):
    """The numbers that a weight `text` whose comma stands before exactly three digits reads as:
    with a decimal comma (2,500 as 2.5), with thousands grouped (2500)."""
    sign, whole, fraction = TWO_WAYS_TEXT.fullmatch(text).groups()
    return f"{sign}{whole}.{fraction}".rstrip("0").rstrip("."), f"{sign}{whole}{fraction}"


def comma_fault(text, sep, comma, name, again):
    """What a weight `text` with a comma is where the layout (`sep`) and --comma (`comma`) do not
    read it, with the --comma that does and its command; None where no --comma reads it."""
    if TWO_WAYS_TEXT.fullmatch(text) and not comma:
        return f"which reads two ways: {two_ways_advice(text, again, name)}"
    if COMMA_GROUPED.fullmatch(text) and comma != "thousands":
        said = ("which --comma decimal does not read (a number has one decimal mark)" if comma
                else "a number with commas between its thousands")
        return (f"{said}: where they group thousands, convert with --comma thousands: "
                f"{again(name, 'thousands')}")
    if DECIMAL_COMMA.fullmatch(text) and comma == "thousands":
        return (f"which --comma thousands does not read (its comma groups no thousands): where it "
                f"is a decimal mark, convert with --comma decimal: {again(name, 'decimal')}")
    if "." in text and comma == "thousands" and sep == b";":
        return (f"which --comma thousands does not read (its dots are then decimal points): where "
                f"they group thousands and the comma is a decimal mark, convert without --comma "
                f"thousands: {again(name, '')}")
    if DECIMAL_COMMA.fullmatch(text) and not comma and sep == b",":
        return (f"a number with a decimal comma, which a comma-separated file does not read: "
                f"convert with --comma decimal: {again(name, 'decimal')}, or export the column "
                f"with a decimal point")
    return None


def cell_fault(where, role, col, cell, as_in_file, names, columns, sep, name, plain, comma,
               again):
    """The message for a cell of the column of `role` (caller, callee, weight) that is wrong;
    `plain`: the cells of its line hold no separator; `comma` and `again` as read_calls takes
    them."""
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
    if role < 2 and NUMBER_WITH_COMMA.fullmatch(text) and (
            sep == b"," or comma == "thousands" or COMMA_GROUPED.fullmatch(text)):
        return (f"{where}: {column} holds {shown}, an id with a comma, which is read neither as a "
                f"decimal mark nor between thousands, as either may make it another "
                f"subscriber's: {IDS_PLAINLY}")
    if role < 2 and sep == b";" and comma == "thousands" and "." in text:
        return (f"{where}: {column} holds {shown}, an id with a dot, which --comma thousands reads "
                f"as a decimal point (its commas group thousands): where the dots group "
                f"thousands, convert without --comma thousands: {again(name, '')}")
    said = comma_fault(text, sep, comma, name, again) if role == 2 else None
    if said:
        return f"{where}: {column} holds {shown}, {said}"
    if role == 2 and BLANK_GROUPED.fullmatch(text):
        blank = BLANK_NAMES[re.search(r"[ \u00a0\u202f']", text).group()]
        # the README's box has a command that takes blanks out of the duration, not apostrophes
        ready = "" if "'" in text else ("take it out with the README's ready command for spaces "
                                        "in the duration, or ")
        return (f"{where}: {column} holds {shown}, a number with {blank} as thousands separator, "
                f"which is not read: {ready}format the column as a number without thousands "
                f"separator and export it again")
    said = duration_fault(text, sep, name, col, plain, pick, again) if role == 2 else None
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

    def settle(self, name, values, use, names, again):
        """Reads the ambiguous cells as the file showed them (separators, or points after a point);
        else the step stops, as for an id made a fraction. Stops where a weight's comma may group
        thousands and the file did not show it a decimal mark, naming each --comma (`again`, as
        read_calls takes it)."""
        if self.two_ways and not self.decimal:
            line, text = self.two_ways
            column = names[use[2]] if names else use[2] + 1
            sys.exit(f"{name} line {line}: the weight column {column} holds {text}, which reads "
                     f"two ways: {two_ways_advice(text, again, name)}")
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


def whole_records(block, made, opened, rest, f, sep, cells, comma, last):
    """The block of lines `block` (`made` as comma_separated makes it, whose lines `opened` end in
    a quoted cell that they do not close) with each record whose quoted cell holds a line break
    made one line, those breaks blanks, as Python's csv reader reads it: where the quote closes
    within the reader's longest cell and the record's lines, read alone, are not each a call of
    `cells` cells (a file that converts so is read as it always was); LoneQuote where more than
    one of them reads as a call by itself. The lines that a record takes past the block come from
    `rest` and the file `f`, unless the block is the `last`. (block, made, rest, the line of the
    file's block that each line starts or None, the line ends of the file's block)."""
    record, limit = RECORDS[sep], csv.field_size_limit()
    raw = np.frombuffer(block, np.uint8)
    begins = np.append(0, np.flatnonzero(raw == ord("\n")) + 1)
    spans, line, grown = [], 0, False         # (first line, line after) of each record found
    for i in opened:
        if i < line:
            continue                                # inside a record found
        begin = int(begins[i])
        found = record.match(block, begin)
        if not found and not last and len(block) - begin < limit:
            # the block's last record, which may close in the lines up to the longest cell after
            # it: those that it takes join the block, the others stay for the next one
            tail = rest + f.read(limit)
            found = record.match(block + tail, begin)
            past = found.end() - len(block) if found and found.end() - begin <= limit else 0
            block, rest, grown = block + tail[:past], tail[past:], past > 0
        if found and found.end() - begin <= limit:  # else no quote closes it: read as ever
            line = i + found[0].count(b"\n") + (not found[0].endswith(b"\n"))
            spans.append((i, line))
    if grown:
        raw, made = np.frombuffer(block, np.uint8), comma_separated(block, sep, comma)[0]
    lines = block.count(b"\n") + (not block.endswith(b"\n"))
    # the lines that read alone as no call of `cells` cells (nor blank); a record without one
    # converts as it always did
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
    # a record whose lines read as calls by themselves, more than one, would lose all but one
    texts = block.split(b"\n")
    for i, after in spans.tolist():
        calls = calls_alone([text.decode("latin-1") for text in texts[i:after]], sep.decode(),
                            cells)
        if calls > 1:
            raise LoneQuote(i, after - 1, calls)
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
        done = 0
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
                        block, made, opened, rest, f, sep, cells, comma, not more)
                except LoneQuote as lone:
                    opens, closes, calls = lone.args
                    sys.exit(f"{name} line {at + opens}: "
                             f"{lone_quote(at + opens, at + closes, calls)}")
            reading = dots.reading()
            found = parse_block(made, use, columns, cells, sep, reading,
                                comma == "decimal" or dots.decimal_commas(), comma)
            if found is None:
                sys.exit(first_fault(name, use, columns, cells, sep, block, at, hint, reading,
                                     names, foreign, pick, starts, comma, again))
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
        sys.exit(f"{name}: no calls; {separator_advice(name, foreign, again, pick, columns)}")
    if not done:
        sys.exit(f"{name}: no calls")
    values = parts.whole()
    dots.settle(name, values, use, names, again)
    return Calls(values, codes.whole(), name, sep, use, blocks, (st.st_dev, st.st_ino))
