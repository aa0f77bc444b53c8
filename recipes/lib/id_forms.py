"""The forms in which a call list writes its ids, a leading + and leading zeros, as a code (PLUS
for a +, plus the zeros) that the conversions record and the read-backs give back. Ids of one
number in two forms are one node (04316942818, 004316942818), a number written nationally and
internationally two (015112345678, +4915112345678): the conversions' forms note names both."""
import numpy as np

PLUS = 32                  # the code of a leading +; the zeros after it are added to it
CALLS_AT_ONCE = 1 << 15    # the calls whose ids are looked up in the table of forms at a time
SPREAD = np.uint64(0x9E3779B97F4A7C15)   # a key times this, its top bits: its slot
NATIONAL, DOUBLE_ZERO = 1, 2               # the codes of 0151... and 0049151...
POWERS = 10 ** np.arange(17, dtype=np.int64)   # the powers of 10 up to 2^53's 16 digits
COUNTRY_DIGITS = (1, 2, 3)                 # the digits of a country code
# The fewest digits after the country code of a pair looked for (short ids match by chance).
SHORTEST = 4


def form_codes(text, starts, ends):
    """The form codes of the cells text[starts:ends] (numpy bytes), blanks before them skipped."""
    starts = starts.copy()
    last = len(text) - 1
    while True:
        blank = (text[np.minimum(starts, last)] == ord(" ")) & (starts < ends)
        if not blank.any():
            break
        starts += blank
    plus = (text[np.minimum(starts, last)] == ord("+")) & (starts < ends)
    starts += plus
    zeros = np.zeros(len(starts), np.int64)
    room = ends - starts - 1                        # the bytes after the first
    at = np.minimum(starts, last)
    going = text[at] == ord("0")
    for k in range(PLUS - 1):                       # a 0 that another digit follows
        if not going.any():
            break
        at = np.minimum(at + 1, last)
        after = text[at]
        going &= (after - np.uint8(ord("0")) < 10) & (k < room)
        zeros += going
        going &= after == ord("0")
    return plus * PLUS + zeros


def id_text(value, code):
    return "+" * (int(code) >= PLUS) + "0" * (int(code) % PLUS) + str(int(value))


class KeyTable:
    """Keys (int64 from 0), each with the first cell it came in, in a table of open addressing."""

    def __init__(self, bits=16):
        self.keys = np.full(1 << bits, -1, np.int64)   # -1: a free slot
        self.cells = np.zeros(1 << bits, np.int64)
        self.shift, self.used = np.uint64(64 - bits), 0

    def add(self, keys, cells):
        """Adds the keys that came in `cells` (or from that cell on), each with its first cell."""
        while 2 * (self.used + len(keys)) > len(self.keys):
            kept = self.keys >= 0
            old_keys, old_cells = self.keys[kept], self.cells[kept]
            self.__init__(64 - int(self.shift) + 1)
            self.add(old_keys, old_cells)
        slot = ((keys.view(np.uint64) * SPREAD) >> self.shift).view(np.int64)
        todo = np.flatnonzero(self.keys[slot] != keys)
        slot, keys = slot[todo], keys[todo]
        cells = todo + cells if np.ndim(cells) == 0 else cells[todo]
        while len(slot):                            # the next slot, until its key or a free one
            held = self.keys[slot]
            free = np.flatnonzero(held < 0)
            if len(free):
                new = free[::-1]                    # the first cell to a free slot takes it
                self.keys[slot[new]], self.cells[slot[new]] = keys[new], cells[new]
                self.used += np.count_nonzero(self.cells[slot[free]] == cells[free])
                held[free] = self.keys[slot[free]]
            on = held != keys
            slot, keys, cells = (slot[on] + 1) & (len(self.keys) - 1), keys[on], cells[on]

    def items(self):
        kept = self.keys >= 0
        return self.keys[kept], self.cells[kept]

    def find(self, keys, found):
        """Puts the cell of each of `keys` (int64, each in the table) in `found`."""
        slot = ((keys.view(np.uint64) * SPREAD) >> self.shift).view(np.int64)
        at = np.arange(len(keys))
        while len(at):                              # the next slot, until the key's own
            held = self.keys[slot]
            hit = held == keys
            found[at[hit]] = self.cells[slot[hit]]
            on = ~hit & (held >= 0)
            slot, keys, at = (slot[on] + 1) & (len(self.keys) - 1), keys[on], at[on]


class IdForms:
    """The forms of a call list's ids: `number`, `code` and first `cell` of each, in order."""

    def __init__(self, values, codes):
        table = KeyTable(min(max(int(2 * codes.size).bit_length(), 16), 20))   # grown less
        for lo in range(0, len(values), CALLS_AT_ONCE):
            keys = values[lo:lo + CALLS_AT_ONCE, :2].astype(np.int64) << 6
            keys += codes[lo:lo + CALLS_AT_ONCE]
            table.add(keys.ravel(), 2 * lo)
        key, cell = table.items()                   # key: number × 64 + form code
        order = np.argsort(key)
        number = key[order] >> 6
        same = np.flatnonzero(number[1:] == number[:-1])
        if len(same):                               # the forms of a number by their first cells
            rows = np.union1d(same, same + 1)
            order[rows] = order[rows[np.lexsort((cell[order[rows]], number[rows]))]]
        self.number, self.code, self.cell = key[order] >> 6, key[order] & 63, cell[order]
        self.first = np.append(True, self.number[1:] != self.number[:-1])   # a number's first row

    def first_written(self):
        """Each number, ascending, and the form its first id was written in."""
        return self.number[self.first], self.code[self.first]

    def one_number(self):
        """The numbers written in more than one form: the first cells of two of its forms (national
        and international where it has both), its count of forms, and whether it has both."""
        at = np.flatnonzero(self.first)
        forms = np.diff(np.append(at, len(self.number)))
        group = np.cumsum(self.first) - 1               # each row's number, from 0

        def first_row(rows):                            # each number's first of these rows
            rows = np.flatnonzero(rows)
            new = np.ones(len(rows), bool)
            new[1:] = group[rows][1:] != group[rows][:-1]
            found = np.full(len(at), -1)
            found[group[rows[new]]] = rows[new]
            return found
        national, abroad = first_row(self.code == NATIONAL), first_row(self.code >= DOUBLE_ZERO)
        both = (national >= 0) & (abroad >= 0)
        two = np.flatnonzero(forms > 1)
        first, second = self.cell[at[two]], self.cell[at[two] + 1]
        told = both[two]                                # its national and international forms
        first[told], second[told] = self.cell[national[two[told]]], self.cell[abroad[two[told]]]
        return self.number[at[two]], first, second, forms[two], told

    def country_pairs(self):
        """The rows (national, international) of each pair of a number written nationally (0...)
        and one internationally (matched)."""
        national = np.flatnonzero(self.code == NATIONAL)
        abroad = np.flatnonzero(is_international(self.code))
        i, j = matched(self.number[national], self.number[abroad])
        return national[i], abroad[j]


def matched(national, abroad):
    """The pairs (i, j) of national[i] (ascending, each once) and abroad[j], that number with a
    country code of 1 to 3 digits before it, without or with its 0 (at least SHORTEST digits)."""
    if not len(national) or not len(abroad):
        return np.empty(0, np.int64), np.empty(0, np.int64)
    pairs = []
    for rest, fits in after_country_code(abroad):
        at, hit = found(national, rest)
        pairs.append(hit[fits[hit]] * len(national) + at[fits[hit]])
    pair = np.unique(np.concatenate(pairs))         # +49 0611... and +490 611... both fit
    return pair % len(national), pair // len(national)


def is_international(codes):
    return (codes == PLUS) | (codes == DOUBLE_ZERO)


def after_country_code(number):
    """For each length of a country code (COUNTRY_DIGITS): the digits after it in each of the
    international numbers `number`, and whether they may be a national number's (without or
    with its 0, at least SHORTEST of them)."""
    digits = np.searchsorted(POWERS, number, side="right")
    for country in COUNTRY_DIGITS:
        after = digits - country                    # the digits after the country code
        rest = number % POWERS[np.maximum(after, 0)]
        # the national number's digits, or a 0 and them: a rest of `after` digits or one less
        yield rest, rest >= np.maximum(POWERS[np.maximum(after - 2, 0)], POWERS[SHORTEST - 1])


def found(known, keys):
    """(at, hit): each keys[hit] is known[at] (`known` ascending; the first of equal ones)."""
    if not len(known):
        return np.empty(0, np.int64), np.empty(0, np.int64)
    at = np.minimum(np.searchsorted(known, keys), len(known) - 1)
    hit = np.flatnonzero(known[at] == keys)
    return at[hit], hit


def other_country_form(forms, numbers, codes):
    """The first cell of the calls' ids (their IdForms `forms`) that is each of `numbers` (each
    once, written in the forms `codes`) in the other form of a pair (matched): international for a
    national number, national for an international one; -1 where none is."""
    first = np.full(len(numbers), np.iinfo(np.int64).max)
    mine = np.flatnonzero(codes == NATIONAL)
    mine = mine[np.argsort(numbers[mine])]
    theirs = np.flatnonzero(is_international(forms.code))
    i, j = matched(numbers[mine], forms.number[theirs])
    np.minimum.at(first, mine[i], forms.cell[theirs[j]])
    mine, theirs = np.flatnonzero(is_international(codes)), np.flatnonzero(forms.code == NATIONAL)
    i, j = matched(forms.number[theirs], numbers[mine])
    np.minimum.at(first, mine[j], forms.cell[theirs[i]])
    return np.where(first < np.iinfo(np.int64).max, first, -1)


ADVICE = "give every number as +CC... (its country code first) and convert again"


def forms_note(name, calls):
    """The note on the ids' forms (pairs_note, one_number_note), None where it says nothing."""
    if calls.codes.min() == calls.codes.max():
        return None
    lines = [line for line in (pairs_note(name, calls), one_number_note(name, calls)) if line]
    return "\n".join(lines) or None


def pairs_note(name, calls):
    """A line on the pairs of a national and an international number (two nodes); or None."""
    forms = calls.forms()
    national, abroad = forms.country_pairs()
    if not len(national):
        return None
    k = np.argmin(np.maximum(forms.cell[national], forms.cell[abroad]))   # the first in the file
    (line, text, number), (other_line, other, other_number) = sorted(
        (*calls.cell_as_written(forms.cell[row]), forms.number[row])
        for row in (national[k], abroad[k]))
    many = len(national)
    return (f"{name}: {f'{many} pairs of ids are' if many > 1 else '1 pair of ids is'} the same "
            f"but for the country code, one written as a national number (0...), one as an "
            f"international one (+CC..., 00CC...), and {'each pair ' if many > 1 else ''}is two "
            f"nodes: {text} (line {line}) and {other} (line {other_line}) are nodes {number} and "
            f"{other_number}; where both are one subscriber, {ADVICE}")


def one_number_note(name, calls):
    """A line on the nodes whose ids came in more than one form; or None."""
    numbers, first, second, forms, both = calls.forms().one_number()
    if not len(numbers):
        return None
    told = both if both.any() else np.ones(len(numbers), bool)
    k = np.flatnonzero(told)[np.argmin(np.maximum(first, second)[told])]   # the first in the file
    (line, text), (other_line, other) = sorted(calls.cell_as_written(cell)
                                               for cell in (first[k], second[k]))
    many = len(numbers)
    note = (f"{name}: {f'{many} nodes were' if many > 1 else '1 node was'} written in "
            f"{'two forms' if forms.max() == 2 else 'two forms or more'}, "
            f"{'each ' if many > 1 else ''}read as one number: {text} (line {line}) and {other} "
            f"(line {other_line}) are both node {numbers[k]}")
    if both.any():
        told_apart = int(both.sum())
        which = (f"{told_apart} of them {'was' if told_apart == 1 else 'were'}" if told_apart < many
                 else "they were" if many > 1 else "it was")
        note += (f"; {which} written both as a national number (0...) and as an international "
                 f"one (00..., +...), which are different numbers: {ADVICE}")
    return note
