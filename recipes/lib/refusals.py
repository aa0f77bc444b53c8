"""What read_calls.py's refusal of the calls says (the conversions' and dif_seeds.py's): the first
line that is no call and its cell at fault, as the file wrote it, and what to do, with a ready
command where one mends the file (commands.py); none where the command's reader, Python's csv
module, would read lines as one record that hides a call (read_as_one, through the reading of
quoted records that the conversions use). Loaded only where a step refuses."""
import contextlib
import itertools
import re
import shlex

import numpy as np

from commands import anew, as_name
from params import open_regular
from read_calls import (FOREIGN, PLAINLY, ROLES, CallsRead, as_number, comma_separated,
                        decoded, hiding, lone_quote, own_cells, parse_block,
                        phone_number, readable, records_in, unquoted, without_spaces, written,
                        written_cells)

DECIMAL_COMMA = re.compile(r"[+-]?\d*,\d+")   # a quoted cell of a comma-separated file: 3,5
COMMA_GROUPED = re.compile(r"[+-]?[1-9]\d{0,2}(?:,\d{3})+(?:\.\d+)?")   # 1,142, 12,345,678.5
NUMBER_WITH_COMMA = re.compile(r"[+-]?(?=[\d.,]*\d)[\d.,]*,[\d.,]*")   # 2,5, 1.234,5, 1,000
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
# A weight written with a comma before exactly three digits, after one to three that do not begin
# with 0: a decimal comma (1,234 is 1.234), or thousands grouped (1234); nothing in the cell tells
# which.
TWO_WAYS_TEXT = re.compile(r"([+-]?)([1-9][0-9]{0,2}),([0-9]{3})")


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
        return empty_cell(name, line, read[empty[0]], use, names, sep, again, cells, columns,
                          comma)
    spaced = [j for j in faulty if j < 2 and phone_number(readable(shown_cells[read[j]]))]
    if spaced or 0 < len(faulty) < columns:
        j = (spaced or faulty)[0]
        return cell_fault(where, j, read[j], cell[read[j]],
                          shown_cells[read[j]], names, columns, sep, name, plain, comma, again)
    return (f"{where}: not a call ({sep.decode().join(ROLES[:columns])}; ids whole numbers from "
            f"0): {text}{hint}{tabs}")


def empty_cell(name, line, col, use, names, sep, again, cells, columns, comma):
    """The message for an empty cell of the column `col` read: a caller or callee, with a command
    that drops such lines (of `cells` cells, the `columns` of `use` read, --comma `comma`); a
    weight."""
    role = ROLES[use.index(col)]
    said = f"{name} line {line}: the {role} column {names[col] if names else col + 1} is empty"
    if role == "weight":
        return f"{said}: give every call its weight, or remove such lines"
    said += ", as in a call that was not connected: remove such lines"
    quoted = holds_quotes(name)
    lone = quoted and read_as_one(name, sep, CallsRead(sep, cells, use, columns, comma))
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
        command = f"awk -F'{sep.decode()}' '{held}' {shlex.quote(as_name(name))}"
    return f"{said} with {anew(command, name, 'kept', again)}"


def read_as_one(name, sep, calls):
    """Where Python's csv reader, reading the file `name` as a ready command does (its cells
    separated by `sep`), would read lines as one record that hides a call or a lone quote
    (hiding, with `calls`, a CallsRead): LoneQuote's (opens, closes, calls); `closes` None where
    the quote does not close (at the file's end, or within the reader's longest cell), the calls
    then counted among all lines from it on (calls_from); else None. The file is read a block at a
    time, its records found as a conversion finds its own (records_in)."""
    comma_form = bytes.maketrans(sep + b",", b",\x02") if sep != b"," else None  # unquoted's
    with contextlib.suppress(OSError), open_regular(name) as f:
        at, rest = 1, b""                         # rest's first line is line `at`
        while True:
            more = f.read(1 << 20)
            block = rest + more
            if not block:
                return None
            end = block.rfind(b"\n") + 1 if more else len(block)
            block, rest = block[:end], block[end:]
            opened = unquoted(block.translate(comma_form) if comma_form else block)[1] \
                if b'"' in block else []
            if opened:
                block, rest, begins, spans, unclosed = records_in(block, opened, rest, f, sep,
                                                                  not more)
                spans = [(i, after) for i, after in spans if unclosed is None or i < unclosed]
                found = hiding([block[begins[i]:begins[after]] for i, after in spans], sep, calls)
                if found is not None:
                    k, count, opens, closes = found
                    return at + spans[k][0] + opens, at + spans[k][0] + closes, count
                if unclosed is not None:
                    count = calls_from(block[begins[unclosed]:] + rest, f, sep, calls)
                    return count is not None and (at + unclosed, None, count)
            at += block.count(b"\n")
    return None


def calls_from(lines, f, sep, calls):
    """How many of `lines` (bytes) and the lines after them in the file `f` read as calls by
    themselves (`calls`, a CallsRead), the first with the quote that it leaves open a character;
    None where only blanks follow the first (a quote left open on the last line reads as one
    record)."""
    def batches():
        carried = b""
        for chunk in itertools.chain([lines], iter(lambda: f.read(1 << 20), b"")):
            *whole, carried = (carried + chunk).split(b"\n")
            yield whole
        yield [carried]
    count, others, first = 0, False, True
    for batch in batches():
        texts = [line.decode("latin-1") for line in batch]
        others = others or any(text.strip() for text in texts[first:])
        first = first and not texts
        count += sum(calls([own_cells(text, sep.decode()) for text in texts]))
    return count if others else None


def holds_quotes(name):
    """Whether the file `name` holds a double quote (read a block at a time)."""
    with contextlib.suppress(OSError), open_regular(name) as f:
        return any(b'"' in block for block in iter(lambda: f.read(1 << 20), b""))
    return True


def named_columns(heads, pick):
    """The positions, from 0, of the columns that `pick` names (names or positions from 1) among
    the cells `heads` (bytes) of a first line, else the first three; None where one is not there."""
    names = [decoded(head).strip().strip('"') for head in heads]
    use = []
    for given in pick or ("1", "2", "3"):
        if given.isascii() and given.isdigit():
            use.append(int(given) - 1)
        elif given in names:
            use.append(names.index(given))
        else:
            return None
    return use


def weight_among(heads, pick, columns):
    """The position, from 0, of the weight among the cells `heads` of a first line: the third
    column, or the one that `pick` names for it (a name or a position from 1); None where no
    weight is read or none is named so."""
    use = named_columns(heads, pick) if columns == 3 else None
    return use[2] if use and len(use) > 2 else None


def separator_advice(name, mark, again, pick=None, columns=3):
    """What to do with a file whose cells are separated by `mark` (FOREIGN): make them semicolons
    as Python's csv module reads and writes a file, so that each quoted cell stays whole (one that
    holds a semicolon quoted), in a new file, and convert that; where its first weight with a
    comma (the column of `pick`, of `columns` read) reads two ways, with each --comma."""
    kind, written = FOREIGN[mark]
    heads = [""]
    with contextlib.suppress(OSError), open_regular(name) as f:    # its header, as csv reads it
        heads = own_cells(f.readline(1 << 16).decode("latin-1").rstrip("\n"), mark.decode())
    use = named_columns([head.encode("latin-1") for head in heads], pick) or [0, 1, 2]
    # the calls as their conversion will read them, once the command has made them semicolons
    lone = read_as_one(name, mark, CallsRead(b";", len(heads), use, columns, None))
    if lone:                          # the command's reader would lose calls: none is given
        return (f"its cells are separated by {kind}, which are not read as separators; first, "
                f"its line {lone[0]}: {lone_quote(*lone)}")
    # Latin-1 takes every byte as it is, so that a file in any encoding passes unchanged
    semicolons = (f"PYTHONIOENCODING=latin-1 python3 -c 'import csv, sys; csv.writer(sys.stdout, "
                  f"delimiter=\";\").writerows(csv.reader(sys.stdin, delimiter=\"{written}\"))' < "
                  f"{shlex.quote(name)}")
    weight = first_comma_weight(name, mark, pick, columns)
    if weight and TWO_WAYS_TEXT.fullmatch(weight):
        return (f"its cells are separated by {kind}, which are not read as separators: make them "
                f"semicolons, each quoted cell kept whole: "
                + anew(semicolons, name, "semicolons", again, lambda new: (
                    f"; its weights, as {weight}, read two ways: "
                    f"{two_ways_advice(weight, again, new)}")))
    return (f"its cells are separated by {kind}, which are not read as separators: make them "
            f"semicolons, each quoted cell kept whole: "
            f"{anew(semicolons, name, 'semicolons', again)}")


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
               f"'{program}' {shlex.quote(as_name(name))}")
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
