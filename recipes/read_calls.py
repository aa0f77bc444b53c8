"""Reads a CSV list of calls for the conversions, and writes their data files whole or not at all."""
import csv
import io
import os
import sys
import numpy as np

SEMICOLONS = bytes.maketrans(b",;", b".,")   # a ;-separated file's decimal commas and separators


def number(cell):
    try:
        return float(cell)
    except ValueError:
        return None


def are_ids(ids):
    """True if every value of `ids` is a node id: a whole number from 0, below 2^53."""
    return bool(((ids >= 0) & (ids < 2**53) & (np.floor(ids) == ids)).all())


def plain(block, sep):
    """The lines of `block` (bytes) with their cells separated by commas and unquoted, one line out
    for each line in. In a `;`-separated file, as a spreadsheet writes it where the comma is the
    decimal mark, a comma is a decimal point (2,5 is 2.5) and the semicolons become commas; a
    line with quotes is split by Python's csv reader, each cell's own commas made semicolons. So
    a cell of text may hold the separator, and a decimal comma of a comma-separated file is no
    number."""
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


def calls_in(block, columns, cells):
    """The calls in the lines of `block` (bytes, made plain), blank lines skipped; None if another
    line is not a call or has not as many cells as the first line."""
    a = np.frombuffer(block, np.uint8)
    ends = np.flatnonzero(a == ord("\n"))
    if not block.endswith(b"\n"):
        ends = np.append(ends, len(a))
    starts = np.append(0, ends[:-1] + 1)
    commas = np.diff(np.searchsorted(np.flatnonzero(a == ord(",")), ends), prepend=0)
    blank = np.flatnonzero(commas == 0)              # blank, or a single cell: no call
    if any(block[starts[i]:ends[i]].strip() for i in blank) or (commas[commas > 0] != cells - 1).any():
        return None
    if len(blank):
        block = b"\n".join(block[i:j] for i, j in zip(starts[commas > 0], ends[commas > 0]))
    if not block:
        return np.empty((0, columns))
    try:
        e = np.loadtxt(io.BytesIO(block), delimiter=",", usecols=range(columns), comments=None,
                       encoding="latin-1", ndmin=2)  # any byte: text in other columns passes
    except ValueError:                               # a cell that is no number
        return None
    if np.isfinite(e).all() and are_ids(e[:, :2]):
        return e
    return None


def fault(name, columns, cells, sep, block, at):
    """The message naming the first line of `block` that is not a call (its first line is line `at`)."""
    lines, made = block.split(b"\n"), plain(block, sep).split(b"\n")
    lo, hi = 0, len(lines)                           # the first fault is in lines[lo:hi]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if calls_in(b"\n".join(made[lo:mid]), columns, cells) is None:
            hi = mid
        else:
            lo = mid
    try:
        text = lines[lo].decode("utf-8").strip()
    except UnicodeDecodeError:
        text = lines[lo].decode("latin-1").strip() + "  (not UTF-8)"
    n = made[lo].count(b",") + 1
    if n != cells:
        return f"{name} line {at + lo}: not as many cells as the first line ({n}, not {cells}): {text}"
    form = sep.decode().join(["caller", "callee", "weight"][:columns])
    return f"{name} line {at + lo}: not a call ({form}; ids whole numbers from 0): {text}"


def read_calls(name, columns):
    """The first `columns` columns (caller, callee, weight) of the calls in the CSV file `name`."""
    parts = []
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
        sep = b";" if b"," not in rest and b";" in rest else b","   # a spreadsheet's export: ;
        first = plain(rest, sep)
        cells = first.count(b",") + 1
        if all(number(c) is None for c in first.split(b",")[:columns]):
            rest, at = b"", at + 1                   # the header
        elif cells > 3:                              # no header to say what the cells after the third are
            sys.exit(f"{name} line {at}: {cells} cells and no header line: a decimal comma "
                     f"(2,5) cannot be told from a column of its own; give the file a header line")
        while True:
            more = f.read(1 << 20)
            block = rest + more
            if not block:
                break
            cut = block.rfind(b"\n") + 1 if more else len(block)
            block, rest = block[:cut], block[cut:]   # whole lines
            e = calls_in(plain(block, sep), columns, cells)
            if e is None:
                sys.exit(fault(name, columns, cells, sep, block, at))
            parts.append(e)
            at += block.count(b"\n")
    if not sum(map(len, parts)):
        sys.exit(f"{name}: no calls")
    return np.concatenate(parts)


def remove_older(*names):
    """Removes the files of an earlier conversion, so that nothing older is left for the run if
    this one stops."""
    for name in names:
        try:
            if os.path.lexists(name):
                os.remove(name)
        except OSError as error:
            sys.exit(f"{name}: {error.strerror}")


def write_whole(name, write, then=()):
    """Writes the file `name` by write(f) under the name NAME.tmp and puts it in place when whole.
    If it cannot (a read-only folder, a full disk), it says why, removes it and the files `then`
    (written before it, and of no use without it), and stops."""
    try:
        with open(name + ".tmp", "wb") as f:
            write(f)
        os.replace(name + ".tmp", name)
    except OSError as error:
        for left in (name + ".tmp", *then):
            try:
                os.remove(left)
            except OSError:
                pass
        sys.exit(f"{name}: {error.strerror}")


def write_data(name, write_rows, columns):
    """The data file `name`, its rows written by write_rows(f), then its column file NAME.info
    with the lines `columns`: both or neither."""
    write_whole(name, write_rows)
    write_whole(name + ".info", lambda f: f.write("".join(c + "\n" for c in columns).encode()),
                then=(name,))
