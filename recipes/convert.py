"""What both conversions share: their arguments, the removal of their older outputs, the calls
read, and at the end the data file, its column file and its ids map, put in place with the note
on the ids' forms."""
import argparse
import os
import stat
import sys

from id_forms import forms_note
from ids_map import DataDigest, map_rows, write_ids
from read_calls import read_calls
from stops import stop_cleanly
from whole_files import reason, refuse_inputs_as_outputs, remove_older, write_data

ROW_BYTES = 24                                 # a data file's row: 3 numbers of 8 bytes


def conversion_args(doc, data):
    """A conversion's arguments: the calls (calls.csv), its data file (`data`), and --columns as a
    list (None without it)."""
    parser = argparse.ArgumentParser(description=doc.split(":", 1)[1])
    parser.add_argument("calls", nargs="?", default="calls.csv",
                        help="the calls (default calls.csv)")
    parser.add_argument("data", nargs="?", default=data, help=f"the data file (default {data})")
    parser.add_argument("--columns", help="caller, callee and weight: names of the header or "
                        "positions from 1 (default the first three)")
    args = parser.parse_args()
    args.columns = args.columns.split(",") if args.columns else None
    return args


def refuse_other_than_data(name):
    """Stops the conversion before it removes anything if `name`, the data file to write, is a
    file that no conversion wrote (the calls and the data file given the wrong way round): every
    conversion's data file is rows of 3 numbers of 8 bytes, the first row's second 0 (a
    header)."""
    try:
        st = os.lstat(name)
        if not stat.S_ISREG(st.st_mode) or st.st_size == 0:
            return                     # a link goes as a link, a device stays, nothing is lost
        with open(name, "rb") as f:
            first = f.read(ROW_BYTES)
    except FileNotFoundError:
        return
    except OSError as error:
        sys.exit(f"{name}: {reason(error)}")
    if st.st_size % ROW_BYTES or first[8:16] != bytes(8):
        sys.exit(f"{name}: not a data file as a conversion writes it (the calls come first, then "
                 f"the data file): nothing was removed")


def convert(doc, data, columns, to_rows):
    """Runs a conversion (`doc` its docstring, `data` its default data file): reads the calls'
    first `columns` columns (caller, callee, weight), and writes the data file with the rows that
    to_rows(the calls' file name, the Calls) gives as (write_rows(f), the column file's lines).
    to_rows takes the values (Calls.take_values), so that they go once its rows are made.
    A signal that came before its older outputs are removed stops it once they are."""
    args = conversion_args(doc, data)
    data, info, ids = args.data, args.data + ".info", args.data + ".ids"
    refuse_inputs_as_outputs([(args.calls, "the calls")], [
        (data, "the data file"), (info, "the column file"), (ids, "the ids map")])
    refuse_other_than_data(data)
    remove_older(info, data, ids)              # nothing older for the run if refused or stopped
    stop_cleanly("no data file was written")
    calls = read_calls(args.calls, columns, args.columns)
    note, id_rows = forms_note(args.calls, calls), map_rows(calls, 1)
    write_rows, column_lines = to_rows(args.calls, calls)
    del calls
    written = DataDigest(write_rows)           # the data's size and SHA-256, for its map
    write_data(data, written.write_rows, column_lines)
    write_ids(ids, id_rows, written, then=(data, info), last=True)
    if note:
        print(note)
