"""What both conversions share: their arguments, the check and removal of their older outputs,
the calls read, the data file, its column file and its ids map put in place, the forms note."""
import os
import sys

from commands import StepArguments, as_name, step_again
from id_forms import forms_note
from ids_map import DataDigest, map_rows, write_ids
from read_calls import read_calls
from stops import print_note, stop_cleanly
from whole_files import Output, check_outputs, lines_match, remove_older, write_data

ROW_BYTES = 24                                 # a data file's row: 3 numbers of 8 bytes
BLANK = rb"[ \t\r\v\f]"                        # what the engine takes for a blank in a line
# A column file's line, as the engine reads it (its words after the third are not read).
COLUMN_LINE = (rb"%s*[^ \t\r\v\f\n\0]+%s+(?:Numeric|Categorical)%s+"
               rb"(?:Explanatory|Target|LineNumber)(?:%s[^\n\0]*)?" % ((BLANK,) * 4))
LONGEST_COLUMN_LINE = 999
IDS_MAP, NPY = b"nuvexec ids map", b"\x93NUMPY"   # an ids map's start: its header, or .npy's


def outputs_of(data):
    """A conversion's outputs, for whole_files.check_outputs, each with whether an open file has
    the form that a conversion writes (a data file's rows, a header first; COLUMN_LINE; an ids
    map, or one in numpy's .npy form)."""
    return [Output(data, "the data file", lambda file: os.fstat(file.fileno()).st_size % ROW_BYTES
                   == 0 and file.read(ROW_BYTES)[8:16] == bytes(8), "a data file as a conversion "
                   "writes it (the calls come first, then the data file)"),
            Output(data + ".info", "the column file", lambda file: lines_match(
                file, COLUMN_LINE, LONGEST_COLUMN_LINE), "a column file as a conversion writes it"),
            Output(data + ".ids", "the ids map", lambda file: file.read(len(IDS_MAP)).startswith(
                (IDS_MAP, NPY)), "an ids map as a conversion writes it")]


def convert(doc, data, columns, to_rows):
    """Runs a conversion (`doc` its docstring, `data` its data file) of the calls' first `columns`
    columns: to_rows(name, Calls) takes their values, gives (write_rows(file), column lines)."""
    parser = StepArguments(description=doc.split(":", 1)[1])
    parser.add_argument("calls", nargs="?", default="calls.csv",
                        help="the calls (default calls.csv)")
    parser.add_argument("data", nargs="?", default=data, help=f"the data file (default {data})")
    parser.add_argument("--columns", help="caller, callee and weight: names of the header or "
                        "positions from 1 (default the first three)")
    parser.add_argument("--comma", choices=("decimal", "thousands"),
                        help="a comma in a weight is a decimal mark (2,5 is 2.5), or groups "
                        "thousands (1,142 is 1142); without it, a weight that reads both ways is "
                        "refused, unless a ;-separated file shows which")
    args = parser.parse_args()

    # this conversion's command as the user gave it, for other calls or another --comma
    given_data = [as_name(args.data)] if args.data != parser.get_default("data") else []
    again = step_again(lambda calls: [sys.argv[0], calls] + given_data
                       + (["--columns", args.columns] if args.columns else []), args.comma)
    data, info, ids = args.data, args.data + ".info", args.data + ".ids"
    check_outputs([(args.calls, "the calls")], outputs_of(data))
    remove_older(info, data, ids)              # nothing older for the run if refused or stopped
    stop_cleanly("no data file was written")
    calls = read_calls(args.calls, columns, args.columns.split(",") if args.columns else None,
                       args.comma, again)
    note, id_rows = forms_note(args.calls, calls), map_rows(calls, 1)
    write_rows, column_lines = to_rows(args.calls, calls)
    del calls
    written = DataDigest(write_rows)           # the data's size and SHA-256, for its map
    placed = write_data(data, written.write_rows, column_lines)
    write_ids(ids, id_rows, written, written_before=placed, last_of_step=True)
    if note:
        print_note(note)                       # one that cannot be written changes nothing
