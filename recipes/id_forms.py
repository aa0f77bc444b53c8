"""The forms in which a call list writes its ids: a leading + and leading zeros, which a number
drops. A form is a code: PLUS for a leading +, plus the number of leading zeros. The
conversions record each id's code as they read it; the read-backs give each id back with it."""
import numpy as np

PLUS = 32                  # the code of a leading +; the zeros after it are added to it


def form_codes(text, starts, ends):
    """The form codes of the cells text[starts:ends] (text a numpy array of bytes): PLUS for a
    leading +, plus the leading zeros before another digit; blanks before them skipped."""
    starts = starts.copy()
    last = len(text) - 1
    for _ in range(8):
        blank = (text[np.minimum(starts, last)] == ord(" ")) & (starts < ends)
        if not blank.any():
            break
        starts += blank
    plus = (text[np.minimum(starts, last)] == ord("+")) & (starts < ends)
    starts += plus
    zeros = np.zeros(len(starts), np.int64)
    going = np.ones(len(starts), bool)
    for k in range(PLUS - 1):                       # a 0 that another digit follows
        at = np.minimum(starts + k, len(text) - 2)
        after = text[at + 1]
        going &= ((starts + k + 1 < ends) & (text[at] == ord("0"))
                  & (after >= ord("0")) & (after <= ord("9")))
        if not going.any():
            break
        zeros += going
    return plus * PLUS + zeros


def id_text(value, code):
    """An id as a file wrote it: its + and leading zeros, then its digits."""
    return "+" * (int(code) >= PLUS) + "0" * (int(code) % PLUS) + str(int(value))


def form_of(code):
    """A form code in words."""
    code = int(code)
    if code >= PLUS:
        zeros = code - PLUS
        return "with +" + (f" and {zeros} zeros" if zeros > 1 else " and a 0" if zeros else "")
    return {0: "without a leading 0", 1: "with a leading 0"}.get(code, f"with {code} leading zeros")


def forms_note(name, calls):
    """A line that says so when the ids of `calls` (read_calls.Calls) come in more than one form
    (leading zeros, a +), each number read as its digits; else None."""
    if len(calls.examples) < 2:
        return None
    ids = calls.values[:, :2].astype(np.int64) * 64 + calls.codes
    form, many = np.unique(np.unique(ids) % 64, return_counts=True)
    told = "; ".join(f"{m} {form_of(c)} (line {calls.examples[int(c)][0]}: "
                     f"{calls.examples[int(c)][1]})"
                     for c, m in sorted(zip(form, many), key=lambda x: -x[1]))
    return (f"{name}: its ids come in {len(form)} forms, and each is read as the number of its "
            f"digits: {told}. So 0151... and 151... are one node, +49151... and 0151... two: if "
            f"one phone number is written in two forms, give every number in one form and convert "
            f"again")
