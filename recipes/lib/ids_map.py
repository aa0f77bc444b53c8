"""A conversion's ids map, DATA.ids, written after its data file: the data's size and SHA-256, and
for each node whose id the call list first wrote with a + or leading zeros, its number (as the
results give it) and its form (id_forms.py); the read-backs check it and give the ids back by it.
The file is one line of text,
    nuvexec ids map 1: data of SIZE bytes, SHA-256 HEX, ROWS rows
then ROWS rows of 9 bytes each: the number (unsigned, 8 bytes, little-endian) and the form (1
byte), the numbers strictly ascending."""
import collections
import hashlib
import os
import sys

import numpy as np

from id_forms import PLUS, id_text
from params import open_regular
from records import LONGEST_MAP_HEAD, MAP_HEAD
from whole_files import write_whole

IDS = np.dtype([("number", "<u8"), ("form", "i1")])   # packed: 9 bytes a row
LARGEST = 2**53                    # the largest number: an id below 2^53, plus 1
# The + and leading zeros of each form (a form is below 2 * PLUS).
PREFIX = [id_text(0, form)[:-1] for form in range(2 * PLUS)]
CHUNK = 24 << 16                   # the bytes of a data file checked at a time: whole rows
# A map as read_ids reads it: its rows, its size and SHA-256, and those of its data file.
IdsMap = collections.namedtuple("IdsMap", "rows size sha256 data_size data_sha256")


def map_rows(calls, shifted):
    """The map's rows: each id first written with a + or leading zeros, shifted by `shifted`."""
    if not calls.codes.any():
        return np.empty(0, IDS)
    value, code = calls.forms().first_written()
    formed = code != 0
    rows = np.empty(int(formed.sum()), IDS)
    rows["number"], rows["form"] = value[formed] + shifted, code[formed]
    return rows


class DataDigest:
    """The size and SHA-256 of a data file as write_rows(file) writes it through this."""

    def __init__(self, write_rows):
        self._write_rows, self._file = write_rows, None

    def write_rows(self, file):
        self.size, self.sha256, self._file = 0, hashlib.sha256(), file
        self._write_rows(self)

    def write(self, data):
        view = memoryview(data).cast("B")
        self._file.write(view)                     # whole, or an OSError
        self.sha256.update(view)
        self.size += view.nbytes
        return view.nbytes


def write_ids(name, rows, digest, written_before=(), last_of_step=False):
    """The map `name` of `rows` for the data that `digest` saw written (as for write_whole)."""
    head = (f"nuvexec ids map 1: data of {digest.size} bytes, SHA-256 "
            f"{digest.sha256.hexdigest()}, {len(rows)} rows\n").encode()
    body = np.ascontiguousarray(rows, IDS).tobytes()
    write_whole(name, lambda file: (file.write(head), file.write(body)), written_before,
                last_of_step)


def read_ids(name, data, each_block=None):
    """The ids map `name` (IdsMap), checked to be a conversion's map of the data file `data`, else
    the step stops; each_block(bytes), where given, takes the data's bytes as checked."""
    def refuse(why):
        sys.exit(f"{name}: {why}: convert again")

    def not_a_map(why):
        refuse(f"not an ids map as a conversion writes it ({why})")
    try:
        f = open_regular(name)
    except FileNotFoundError:
        refuse(f"No such file or directory (a conversion writes it beside {data})")
    except OSError as error:
        refuse(error.strerror)
    with f:
        size = os.fstat(f.fileno()).st_size
        head = f.readline(LONGEST_MAP_HEAD)
        if head.startswith(b"\x93NUMPY"):
            refuse("written by an older conversion")
        header = MAP_HEAD.fullmatch(head)
        if not header:
            not_a_map("its first line")
        data_size, data_sha256, count = (int(header.group(1)), header.group(2).decode(),
                                         int(header.group(3)))
        if size != len(head) + count * IDS.itemsize:
            not_a_map(f"{size} bytes, not those of its first line and {count} rows")
        body = f.read(count * IDS.itemsize)
    if len(body) != count * IDS.itemsize:
        refuse("changed while it was read")
    rows = np.frombuffer(body, IDS)
    number, form = rows["number"], rows["form"]
    if count and not (number[0] >= 1 and number[-1] <= LARGEST):
        not_a_map("a node number out of range")
    if not (number[1:] > number[:-1]).all():
        not_a_map("its node numbers not ascending")
    if not ((form >= 1) & (form < 2 * PLUS)).all():
        not_a_map("a form out of range")
    try:                                         # the data has the map's size and SHA-256
        f = open_regular(data)
    except OSError as error:
        sys.exit(f"{data}: {error.strerror}")
    with f:
        if os.fstat(f.fileno()).st_size != data_size:
            sys.exit(f"{name} was written with another {data}, of {data_size} bytes, not "
                     f"{os.fstat(f.fileno()).st_size}: convert again")
        digest, buffer = hashlib.sha256(), bytearray(CHUNK)
        while read := f.readinto(buffer):
            block = memoryview(buffer)[:read]
            digest.update(block)
            if each_block:
                each_block(block)
    if digest.hexdigest() != data_sha256:
        sys.exit(f"{name} was written with another {data} of as many bytes (its SHA-256 "
                 f"differs): convert again")
    return IdsMap(rows, size, hashlib.sha256(head + body).hexdigest(), data_size, data_sha256)


def ids_as_written(nodes, rows):
    """The ids of the nodes (their numbers) as the CSV wrote them, by the map's `rows`."""
    nodes = np.asarray(nodes, np.int64)
    text = list(map(str, (nodes - 1).tolist()))
    if len(rows) and len(nodes):
        numbers = nodes.astype(np.uint64)
        k = np.minimum(np.searchsorted(rows["number"], numbers), len(rows) - 1)
        form = np.where(rows["number"][k] == numbers, rows["form"][k], 0)
        text = list(map(str.__add__, map(PREFIX.__getitem__, form.tolist()), text))
    return text
