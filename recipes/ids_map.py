"""A conversion's ids map, DATA.ids beside its data file: for each node whose id the call list
first wrote with a + or leading zeros, its number (as the results give it) and its form
(id_forms.py), in numpy's .npy form. The read-backs give the ids back with it."""
import sys

import numpy as np

from id_forms import id_text
from whole_files import write_whole

IDS = np.dtype([("number", "<u8"), ("form", "i1")])


def map_rows(calls, shifted):
    """The map's rows for `calls` (read_calls.Calls), whose ids the conversion shifts by
    `shifted`; None when every id was written as its digits alone."""
    if not calls.codes.any():
        return None
    value, code = calls.forms().first_written()
    formed = code != 0
    rows = np.empty(int(formed.sum()), IDS)
    rows["number"], rows["form"] = value[formed] + shifted, code[formed]
    return rows


def write_ids(name, rows, then=()):
    """The map `name` with `rows` (map_rows), if any; `then` as for write_whole."""
    if rows is not None:
        write_whole(name, lambda f: np.save(f, rows, allow_pickle=False), then)


def read_ids(name):
    """The rows of a conversion's map; none without one."""
    try:
        with open(name, "rb") as f:
            rows = np.load(f, allow_pickle=False)
    except FileNotFoundError:
        return np.empty(0, IDS)
    except OSError as error:
        sys.exit(f"{name}: {error.strerror}")
    except ValueError:
        sys.exit(f"{name}: not a file of ids as a conversion writes it: convert again")
    if rows.dtype != IDS:
        sys.exit(f"{name}: not a file of ids as a conversion writes it: convert again")
    return rows


def ids_as_written(nodes, rows):
    """The ids of the nodes (their numbers, as results give them) as the CSV wrote them: the
    number less 1, with the + and leading zeros that the map's `rows` (read_ids) hold for it."""
    nodes = np.asarray(nodes, np.uint64)
    code = np.zeros(len(nodes), np.int8)
    if len(rows):
        k = np.minimum(np.searchsorted(rows["number"], nodes), len(rows) - 1)
        hit = rows["number"][k] == nodes
        code[hit] = rows["form"][k[hit]]
    return [id_text(n - 1, c) for n, c in zip(nodes.tolist(), code.tolist())]
