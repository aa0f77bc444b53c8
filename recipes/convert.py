"""What both conversions share: their arguments, the removal of their older outputs, the calls
read, and at the end the data file, its column file and its ids map, put in place with the note
on the ids' forms."""
import argparse

from id_forms import forms_note
from ids_map import DataDigest, map_rows, write_ids
from read_calls import read_calls
from stops import stop_cleanly
from whole_files import remove_older, write_data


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


def convert(doc, data, columns, to_rows):
    """Runs a conversion (`doc` its docstring, `data` its default data file): reads the calls'
    first `columns` columns (caller, callee, weight), and writes the data file with the rows that
    to_rows(the calls' file name, the Calls) gives as (write_rows(f), the column file's lines).
    to_rows takes the values (Calls.take_values), so that they go once its rows are made."""
    stop_cleanly("no data file was written")
    args = conversion_args(doc, data)
    data = args.data
    remove_older(data + ".info", data, data + ".ids")   # nothing older for the run if refused
    calls = read_calls(args.calls, columns, args.columns)
    note, id_rows = forms_note(args.calls, calls), map_rows(calls, 1)
    write_rows, column_lines = to_rows(args.calls, calls)
    del calls
    written = DataDigest(write_rows)                  # the data's size and SHA-256, for its map
    write_data(data, written.write_rows, column_lines)
    write_ids(data + ".ids", id_rows, written, then=(data, data + ".info"))
    if note:
        print(note)
