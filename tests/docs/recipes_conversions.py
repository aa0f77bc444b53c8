"""The conversion recipes on files that are no call list, or on forms of the
sample that a careless export or a spreadsheet gives, where they cannot write,
and with --columns: every file that is no call list refused, naming its line and
writing nothing; every form of the sample converted as the sample.

    recipes_conversions.py README.md NUVEXEC_DIR dif|cga
"""
import csv
import io
import os
import re
import shlex
import shutil
import signal
import struct
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recipes_kit import (CONVERSIONS, converted, export_form, main, recipe, RECIPES,  # noqa: E402
                         run_limited, run_mounted, pages, sample_text)
from recipes_starts import hold_refused, holder_started  # noqa: E402

NOT_A_CALL = "not a call"
CELLS = "not as many cells as the first line"
# How a ready command writes its new file (for %s), whole or not at all: what comes before the
# command whose output it holds.
WRITING = "(t=$(mktemp %s.XXXXXX) && trap 'rm -f -- \"$t\"' EXIT INT HUP TERM && "


def refusals(sample_text):
    """(what, calls.csv text or bytes, the line of the file the recipes must
    name (None: no call at all), what the message says of it, and the
    conversion's arguments, if any) for files that are no call list, or whose
    columns named are not the calls'."""
    return [
        # an export of caller, duration, callee: a duration that happens to be
        # whole passes for a callee, the first real-valued one is refused,
        # naming the column read as the callee's
        ("caller,duration,callee", "caller,duration,callee\n1200345,4,1300456\n"
         "1200345,3.25,1300789\n1300456,12.5,1200345\n", 3,
         "the callee column duration holds 3.25, not a whole number: pick the callees with --columns "
         "CALLER,CALLEE"),
        ("a negative id", "caller,callee,weight\n1,2,3\n4,-5,1\n", 3,
         "the callee column callee holds -5, not a whole number from 0"),
        ("a fractional id", "1,2,3\n2.5,3,1\n", 2, "the caller column 1 holds 2.5, not a whole number"),
        ("an id of 2^53", "1,2,3\n9007199254740992,3,1\n", 2,
         "the caller column 1 holds 9007199254740992, not a whole number below 2^53"),
        ("a word for an id, after blank lines", "caller,callee,weight\n1,2,3\n\n \t\n4,five,1\n", 5,
         "the callee column callee holds five, not a whole number"),
        ("a line of one number", "1,2,3\n7\n", 2, CELLS),
        # a decimal comma in an unquoted export: weight 2,5 is two cells
        ("a decimal comma", "caller,callee,weight\n0,1,2\n0,2,2,5\n", 3, CELLS),
        # tabs are no separator: the refusal says so, with a command that makes them semicolons
        # in a new file, each quoted cell whole (one with a semicolon quoted), to convert next
        ("a tab-separated export", "caller\tcallee\tweight\n1\t2\t3\n", 2,
         "ids whole numbers from 0): 1\t2\t3; " + TABS + SEMICOLONS % "\\t"
         + INTO_SEMICOLONS + "calls-semicolons.csv: python3 "),
        ("a tab-separated export, --columns naming its header", "caller\tcallee\tweight\n1\t2\t3\n",
         None, "calls.csv: --columns caller,callee,weight: no column caller (its first line: "
         "caller\tcallee\tweight): " + TABS + SEMICOLONS % "\\t", "--columns",
         "caller,callee,weight"),
        ("a tab-separated call alone", "1\t2\t3\n", None, "calls.csv: no calls; " + TABS
         + SEMICOLONS % "\\t"),
        ("a tab-separated export whose cells hold commas", "a\tb\tc\n1\t2\t2,5\n", 2,
         "not as many cells as the first line (2, not 1): 1\t2\t2,5; " + TABS + SEMICOLONS % "\\t"),
        ("a tab-separated export whose cells hold semicolons", "a\tb\tc\td\n1\t2\t3\tx; y\n", 2,
         "not as many cells as the first line (2, not 1): 1\t2\t3\tx; y; " + TABS
         + SEMICOLONS % "\\t"),
        ("a tab-separated export whose cells hold commas and semicolons",
         "a\tb\tc\td\n1\t2\t2,5\tx; y\n", 2, TABS + SEMICOLONS % "\\t"),
        # a weight with a comma before three digits: a decimal mark, or thousands grouped; the
        # first weight with a comma tells, no later one is looked for
        ("a tab-separated export of weights 1,234", "a\tb\tc\n1\t2\t7\n2\t3\t1,234\n", 2,
         "not a call (caller,callee,weight; ids whole numbers from 0): 1\t2\t7; " + TABS
         + SEMICOLONS % "\\t" + INTO_SEMICOLONS
         + "calls-semicolons.csv; its weights, as 1,234, read two ways: where the comma is a decimal "
         "mark (1.234), convert with --comma decimal: python3 "),
        ("a tab-separated export of weights 1,234 and 2,5", "a\tb\tc\n1\t2\t1,234\n2\t3\t2,5\n", 2,
         "1\t2\t1,234; " + TABS + SEMICOLONS % "\\t"
         + INTO_SEMICOLONS + "calls-semicolons.csv; its weights, as 1,234, read two ways"),
        ("a tab-separated export of weights 2,5 and 1,234", "a\tb\tc\n1\t2\t2,5\n2\t3\t1,234\n", 2,
         "1\t2\t2,5; " + TABS + SEMICOLONS % "\\t"
         + INTO_SEMICOLONS + "calls-semicolons.csv: python3 "),
        # between commas the first weight that reads two ways is refused at once
        ("a quoted weight of 1,142 between commas", 'caller,callee,weight\n1,2,3\n1,3,"1,142"\n', 3,
         "the weight column weight holds 1,142, which reads two ways: where the comma is a decimal "
         "mark (1.142), convert with --comma decimal: python3 "),
        ("a quoted weight of 1,142 between commas, and one of 3,5",
         'caller,callee,weight\n1,2,3\n1,3,"1,142"\n2,3,"3,5"\n', 3, "the weight column weight "
         "holds 1,142, which reads two ways: where the comma is a decimal mark (1.142), convert "
         "with --comma decimal: python3 "),
        # between semicolons the comma is a decimal mark where the file shows it so: elsewhere
        ("a weight of 1,142 between semicolons among whole numbers",
         "caller;callee;weight\n1;2;3\n1;3;1,142\n2;3;2\n", 3, "the weight column weight holds "
         "1,142, which reads two ways: where the comma is a decimal mark (1.142), convert with "
         "--comma decimal: python3 "),
        # a weight that only one --comma reads, or that the one given does not
        ("a quoted weight of 12,345,678 between commas",
         'caller,callee,weight\n1,2,3\n1,3,"12,345,678"\n', 3, "the weight column weight holds "
         "12,345,678, a number with commas between its thousands: where they group thousands, "
         "convert with --comma thousands: python3 "),
        ("a weight of 1,142.5 between semicolons", "caller;callee;weight\n1;2;3\n1;3;1,142.5\n", 3,
         "the weight column weight holds 1,142.5, a number with commas between its thousands: "
         "where they group thousands, convert with --comma thousands: python3 "),
        ("a quoted weight of 2,5 between commas, --comma thousands",
         'caller,callee,weight\n1,2,3\n1,3,"2,5"\n', 3, "the weight column weight holds 2,5, "
         "which --comma thousands does not read (its comma groups no thousands): where it is a "
         "decimal mark, convert with --comma decimal: python3 ", "--comma", "thousands"),
        ("a weight of 0,125 between semicolons, --comma thousands",
         "caller;callee;weight\n1;2;3\n1;3;0,125\n", 3, "the weight column weight holds 0,125, "
         "which --comma thousands does not read", "--comma", "thousands"),
        ("an id grouped by dots between semicolons, --comma thousands",
         "caller;callee;weight\n1;2;3\n3.414.702.129;3;4\n", 3, "the caller column caller holds "
         "3.414.702.129, an id with a dot, which --comma thousands reads as a decimal point (its "
         "commas group thousands): where the dots group thousands, convert without --comma "
         "thousands: python3 ", "--comma", "thousands"),
        ("a quoted weight of 1,234,567 between commas, --comma decimal",
         'caller,callee,weight\n1,2,3\n1,3,"1,234,567"\n', 3, "the weight column weight holds "
         "1,234,567, which --comma decimal does not read (a number has one decimal mark): where "
         "they group thousands, convert with --comma thousands: python3 ", "--comma", "decimal"),
        # cells separated by vertical bars, as some exports write them
        ("an export separated by vertical bars", "Datum|Uhrzeit|Rufnummer A|Rufnummer B|Dauer\n"
         "2026-01-02|12:00|1|2|5\n", None, "calls.csv: --columns Rufnummer A,Rufnummer B,Dauer: "
         "no column Rufnummer A (its first line: Datum|Uhrzeit|Rufnummer A|Rufnummer B|Dauer): "
         "its cells are separated by vertical bars (|), which are not read as separators: "
         + SEMICOLONS % "|" + INTO_SEMICOLONS
         + "calls-semicolons.csv: python3 ", "--columns", "Rufnummer A,Rufnummer B,Dauer"),
        # a first line that is not UTF-8 and no header of names
        ("a first line in Latin-1", b"1,2 Geb\xfchr,3\n4,5,6\n", 1,
         "the callee column 2 holds 2 Geb\xfchr (not UTF-8)"),
        ("a later line in Latin-1", b"caller,callee,weight\n1,2,3\n4,\xbd,6\n", 3,
         "the callee column callee holds \xbd (not UTF-8)"),
        # two exports pasted one below the other: the second header is named by
        # its line in the file (in a later block of the reader), the first
        # header counted
        ("a second header", sample_text + sample_text, sample_text.count("\n") + 1, NOT_A_CALL),
        ("a header only", "caller,callee,weight\n", None, "no calls"),
        ("line ends of a carriage return alone", "caller,callee,weight\r1,2,3\r4,5,6\r", None,
         "carriage return alone"),
        ("UTF-16 text", "caller,callee,weight\n1,2,3\n".encode("utf-16"), None, "zero bytes"),
        # a spreadsheet's "Unicode text": UTF-16, tabs and CRLF, told as UTF-16 before its line ends
        ("UTF-16 text with CRLF line ends", "a\tb\tw\r\n1\t2\t5\r\n".encode("utf-16"), None,
         "it holds zero bytes, as UTF-16 text does: save it as UTF-8 or ASCII"),
        # without a header a decimal comma in every line would pass for a
        # fourth column
        ("decimal commas and no header", "0,1754,3,5\n1,2,4,5\n", 1, "no header line"),
        # a spreadsheet's export: a decimal comma makes no id whole, a quoted
        # cell still has to be a number
        ("a decimal comma in an id between semicolons", "caller;callee;weight\n0;1;2\n0;2,5;1\n", 3,
         "the callee column callee holds 2,5, not a whole number: pick the callees with --columns"),
        ("a missing cell between semicolons", '"1";"2";"3"\n"1";"2"\n', 2, CELLS),
        ("a phone number with blanks in quotes", '"caller";"callee";"weight"\n"+49 151";"2";"3"\n', 2,
         "the caller column caller holds +49 151, not a whole number: write ids without spaces, "
         "slashes or dashes (+49 151 as +49151)"),
        # a cell that has lost digits, or that could be read as two numbers
        ("an id in exponent form between semicolons", '"caller";"callee";"weight"\n"1";"2";"3"\n'
         '"1,51123E+10";"2";"3"\n', 3, "the id 1,51123E+10 is in exponent form"),
        ("an id in exponent form", "caller,callee,weight\n1,2,3\n2,1.51123E+10,3\n", 3,
         "the id 1.51123E+10 is in exponent form"),
        ("a weight with a dot among whole numbers between semicolons", "caller;callee;weight\n1;2;3\n"
         "1;3;1.234\n", 3, "1.234 may be read as 1234 (a thousands separator) or as 1.234"),
        ("an id with a dot among whole numbers between semicolons", '"caller";"callee";"weight"\n'
         '"1.000";"2";"3"\n', 2, "1.000 may be read as 1000"),
        ("decimal points and commas in one file, and a weight that could be read either way",
         "caller;callee;weight\n1;2;1.234\n2;3;2.5\n3;4;4,5\n", 2,
         "1.234 cannot be read: the file has decimal points (line 3: 2.5) and decimal commas"),
        # the calls are not in the first three columns: the refusal says how to name them
        ("an export whose first column is the date", '"Datum";"Anrufer";"Angerufener";"Dauer"\n'
         '"2026-01-02";"0151";"0171";"12,5"\n', 2, "the caller column Datum holds 2026-01-02, not a "
         "whole number: pick the callers with --columns CALLER,CALLEE"),
        # columns named that are not the calls': the column and its cell named
        ("a weight column of costs", EXPORT, 2, "the weight column Kosten holds 0,06 \u20ac, not a number: "
         "pick the duration with --columns CALLER,CALLEE,WEIGHT (its columns: Datum, Uhrzeit, Anrufer, "
         "Angerufener, Dauer, Kosten)", "--columns", "Anrufer,Angerufener,Kosten"),
        # a time of day or a duration: the program cannot tell which, and says how to do either
        ("a weight column of times", EXPORT, 2, "the weight column Uhrzeit holds 12:30, a duration "
         "(mm:ss) or a time of day (hh:mm), which is not read, and nothing tells which: where it is "
         "a time of day, pick the duration with --columns CALLER,CALLEE,WEIGHT (its columns: Datum, "
         "Uhrzeit, Anrufer, Angerufener, Dauer, Kosten); where it is the duration, make it seconds "
         "with " + WRITING % "calls-seconds.csv" + "LC_ALL=C awk -F';' -v OFS=';' -v weight=2 '", "--columns",
         "Anrufer,Angerufener,Uhrzeit"),
        ("a duration in h:mm:ss", EXPORT.replace("12,5", "0:02:05"), 2, "the weight column Dauer "
         "holds 0:02:05, a duration or a time of day (h:mm:ss), which is not read, and nothing tells "
         "which: where it is a time of day, pick the duration with --columns CALLER,CALLEE,WEIGHT "
         "(its columns: Datum, Uhrzeit, Anrufer, Angerufener, Dauer, Kosten); where it is the "
         "duration, make it seconds with " + WRITING % "calls-seconds.csv" + "LC_ALL=C awk -F';' -v OFS=';' -v weight=5 '",
         "--columns", "Anrufer,Angerufener,Dauer"),
        ("a duration of more than a day in h:mm:ss", EXPORT.replace("12,5", "25:02:05"), 2,
         "the weight column Dauer holds 25:02:05, a duration (h:mm:ss), which is not read: make it "
         "seconds with " + WRITING % "calls-seconds.csv" + "LC_ALL=C awk -F';' -v OFS=';' -v weight=5 '", "--columns",
         "Anrufer,Angerufener,Dauer"),
        ("a duration of more than an hour in mm:ss", "a,b,c\n1,2,3\n1,3,75:30\n", 3,
         "the weight column c holds 75:30, a duration (mm:ss), which is not read: make it seconds "
         "with " + WRITING % "calls-seconds.csv" + "LC_ALL=C awk -F',' -v OFS=',' -v weight=3 '"),
        ("a duration with a unit", EXPORT.replace("12,5", "3 s"), 2, "the weight column Dauer holds "
         "3 s, a duration with a unit, which is not read: make it seconds with " + WRITING % "calls-seconds.csv" + "LC_ALL=C "
         "awk -F';' "
         "-v OFS=';' -v weight=5 '", "--columns", "Anrufer,Angerufener,Dauer"),
        ("a duration with units and a decimal point between commas", "a,b,c\n1,2,3\n1,3,2.5 min\n",
         3, "the weight column c holds 2.5 min, a duration with a unit, which is not read: make it "
         "seconds with " + WRITING % "calls-seconds.csv" + "LC_ALL=C awk -F',' -v OFS=',' -v weight=3 '"),
        # a separator inside a quoted cell of its line: no command that splits it
        ("a duration with a unit in a line with a semicolon in a quoted cell",
         'a;b;c;d\n1;2;3;x\n1;3;"2 min";"x; y"\n', 3, "the weight column c holds 2 min, a duration "
         "with a unit, which is not read: export it as a number of seconds"),
        ("a weight column of dates", EXPORT, 2, "the weight column Datum holds 2026-01-02, not a number",
         "--columns", "Anrufer,Angerufener,Datum"),
        ("positions counted from 0", EXPORT, 2, "the caller column Uhrzeit holds 12:30, not a whole "
         "number: pick the callers with --columns CALLER,CALLEE", "--columns", "2,3,4"),
        # phone numbers written with spaces, slashes or dashes
        ("an id with a space", "Anrufer;Angerufener;Dauer\n01592583030;0301234567;12,5\n"
         "0159 2583030;0301234567;3\n", 3, "the caller column Anrufer holds 0159 2583030, not a whole "
         "number: write ids without spaces, slashes or dashes (0159 2583030 as 01592583030)"),
        ("an id with a slash", "Anrufer;Angerufener;Dauer\n01592583030;030/1234567;12,5\n", 2,
         "the callee column Angerufener holds 030/1234567, not a whole number: write ids without "
         "spaces, slashes or dashes (030/1234567 as 0301234567)"),
        ("ids with dashes", "Anrufer,Angerufener,Dauer\n0159-2583030,030-1234567,12.5\n", 2,
         "the caller column Anrufer holds 0159-2583030, not a whole number: write ids without "
         "spaces, slashes or dashes (0159-2583030 as 01592583030)"),
        # cells shown as the file wrote them: a quoted cell's commas kept
        ("a quoted weight with a decimal comma", 'caller,callee,weight\n1,2,3\n1,3,"3,5"\n', 3,
         "the weight column weight holds 3,5, a number with a decimal comma, which a "
         "comma-separated file does not read"),
        # a carriage return inside a line, past the first block that the reader looks at for
        # lines that end in one alone
        ("a carriage return inside a quoted line", "caller,callee,weight\n" + "1,2,3\n" * 30000
         + '"1",2\r3,1\n', 30002, "the callee column callee holds 2\\r3, not a number: a "
         "carriage return inside a line"),
        ("a quoted header name with a comma, and --columns naming another",
         '"a,b",c,d\n1,2,3\n', None, "calls.csv: --columns x,c,d: no column x (its first line: a,b, c, "
         "d; give names", "--columns", "x,c,d"),
        # words for numbers that are not finite
        ("a weight of nan", "caller,callee,weight\n1,2,3\n1,3,nan\n", 3,
         "the weight column weight holds nan, not a finite number"),
        ("a weight of -inf between semicolons", "a;b;c\n1;2;3\n1;3;-inf\n", 3,
         "the weight column c holds -inf, not a finite number"),
        ("an id of inf", "a,b,c\n1,2,3\n4,inf,1\n", 3, "the callee column b holds inf, not a finite number"),
        # a line of the file named, past calls whose names hold line breaks (in later blocks too)
        ("a word for an id after names that hold line breaks",
         "caller,callee,weight,name\n" + '1,2,3,"Berlin\nMitte"\n' * 60000 + "4,x,5,y\n", 120002,
         "the callee column callee holds x, not a whole number"),
        # an id with a comma, in any layout, whatever --comma says
        ("an id 1,000 beside 1 between semicolons", "caller;callee;weight\n1;2;3\n1,000;3;7\n", 3,
         "the caller column caller holds 1,000, " + ID_COMMA),
        ("an id 1,000 beside 1 between semicolons, --comma thousands",
         "caller;callee;weight\n1;2;3\n1,000;3;7\n", 3, "the caller column caller holds 1,000, "
         + ID_COMMA, "--comma", "thousands"),
        # a cell that is no number is named for --columns, whatever it holds
        ("a quoted name with a comma in the callers' column between commas",
         'Name,Rufnummer,Gegenstelle,Dauer\n"Fischer, Felix",+4916341026637,+491604745754,212\n', 2,
         "the caller column Name holds Fischer, Felix, not a whole number: pick the callers with "
         "--columns CALLER,CALLEE"),
        ("a quoted id 1,142 between commas", 'caller,callee,weight\n1,2,3\n"1,142",3,7\n', 3,
         "the caller column caller holds 1,142, " + ID_COMMA),
        ("a quoted id 2,5 between commas, --comma decimal",
         'caller,callee,weight\n1,2,3\n2,"2,5",7\n', 3, "the callee column callee holds 2,5, "
         + ID_COMMA, "--comma", "decimal"),
        # a day's export as a telephone provider writes it (Windows-1252, or UTF-8 after a
        # byte-order mark; CRLF): each cell at fault named as what it is
        ("a duration with a space as thousands separator", day_export(["1 078"]), 3,
         "the weight column %s holds 1 078, a number with a space as thousands separator, which "
         "is not read: take it out with the README's ready command for spaces in the duration, "
         "or format the column as a number without thousands separator and export it again"
         % DURATION, "--columns", DAY_COLUMNS),
        ("a duration with a no-break space as thousands separator, in UTF-8",
         day_export(["1\u00a0078,5"], "utf-8"), 3, "the weight column %s holds 1\u00a0078,5, a "
         "number with a no-break space as thousands separator" % DURATION,
         "--columns", DAY_COLUMNS),
        ("a duration with a no-break space as thousands separator, in Windows-1252",
         day_export(["1\u00a0078"]), 3, "the weight column %s holds 1\u00a0078 (not UTF-8), a "
         "number with a no-break space as thousands separator" % DURATION,
         "--columns", DAY_COLUMNS),
        ("a dropped call: its callee empty", day_export(["0"], callee=""), 3,
         "the callee column Angerufene-Nr. is empty, as in a call that was not connected: remove "
         "such lines with " + WRITING % "calls-kept.csv" + "awk -F';' '$3 ~ /[^ \\t\\r]/ && $4 ~ "
         "/[^ \\t\\r]/' calls.csv >| \"$t\" && ln -- \"$t\" calls-kept.csv), then use calls-kept.csv: "
         "python3 ", "--columns",
         DAY_COLUMNS),
        ("a duration with a narrow no-break space as thousands separator, in UTF-8",
         day_export(["1\u202f078"], "utf-8"), 3, "the weight column %s holds 1\u202f078, a number "
         "with a narrow no-break space as thousands separator" % DURATION, "--columns", DAY_COLUMNS),
        # which the README's command for spaces does not take out
        ("a duration with an apostrophe as thousands separator", day_export(["1'078"]), 3,
         "the weight column %s holds 1'078, a number with an apostrophe as thousands separator, "
         "which is not read: format the column as a number without thousands separator and "
         "export it again" % DURATION, "--columns", DAY_COLUMNS),
        ("an empty duration", day_export([""]), 3, "the weight column %s is empty: give every "
         "call its weight, or remove such lines" % DURATION, "--columns", DAY_COLUMNS),
        ("a callee grouped by no-break spaces, in Windows-1252",
         day_export(["12"], callee="030\u00a0123\u00a04567"), 3, "the callee column "
         "Angerufene-Nr. holds 030\u00a0123\u00a04567 (not UTF-8), not a whole number: write ids "
         "without spaces, slashes or dashes (030\u00a0123\u00a04567 as 0301234567)",
         "--columns", DAY_COLUMNS),
        ("a Windows-1252 header, a column it does not hold named", day_export(["12"]), None,
         "calls.csv: --columns Anrufer,Angerufener,Dauer: no column Angerufener (its first line: "
         "Datum, Uhrzeit, Anrufer, Angerufene-Nr., %s, Geb\u00fchr (\u20ac); give names"
         % DURATION, "--columns", "Anrufer,Angerufener,Dauer"),
    ]


# What a refusal of a file whose cells are separated by tabs says first, and its command that
# makes them semicolons (for %s the separator, as Python writes it in a string).
TABS = "its cells are separated by tabs, which are not read as separators: "
# What follows that command, which writes calls-semicolons.csv of calls.csv.
INTO_SEMICOLONS = ' < calls.csv >| "$t" && ln -- "$t" calls-semicolons.csv), then use '
SEMICOLONS = ("make them semicolons, each quoted cell kept whole: " + WRITING % "calls-semicolons.csv"
              + "PYTHONIOENCODING=latin-1 "
              "python3 -c 'import csv, sys; csv.writer(sys.stdout, delimiter=\";\").writerows("
              "csv.reader(sys.stdin, delimiter=\"%s\"))'")
# What the refusal of an id with a comma says.
ID_COMMA = ("an id with a comma, which is read neither as a decimal mark nor between thousands, as "
            "either may make it another subscriber's: format the column as a number without "
            "thousands separator or decimals, or as text, and export it again")


# A day's export of a telephone provider: its duration's column, its header, the columns of its
# calls and a call of it.
DURATION = "Gespr\u00e4chsdauer (Sek.)"
DAY_HEADER = "Datum;Uhrzeit;Anrufer;Angerufene-Nr.;%s;Geb\u00fchr (\u20ac)" % DURATION
DAY_COLUMNS = "Anrufer,Angerufene-Nr.," + DURATION
DAY_CALL = "2026-01-02;12:%02d;01592583030;%s;%s;0,06"


def day_export(durations, encoding="cp1252", callee="0301234567"):
    """A day's export, in `encoding` (UTF-8 after a byte-order mark), CRLF: a call of 12 seconds,
    then one of each duration, to `callee`."""
    lines = [DAY_HEADER, DAY_CALL % (0, "0301234568", "12")]
    lines += [DAY_CALL % (k + 1, callee, d) for k, d in enumerate(durations)]
    text = "".join(line + "\r\n" for line in lines)
    return (b"\xef\xbb\xbf" if encoding == "utf-8" else b"") + text.encode(encoding)


# A telephone export whose calls are in its third to fifth columns.
EXPORT = ("Datum;Uhrzeit;Anrufer;Angerufener;Dauer;Kosten\n"
          "2026-01-02;12:30;01592583030;0301234567;12,5;0,06 \u20ac\n")


# Refusals of a weight, which the group analysis does not read.
READ_BY_DIF_ONLY = {
    "a tab-separated export of weights 1,234",
    "a tab-separated export of weights 1,234 and 2,5",
    "a tab-separated export of weights 2,5 and 1,234",
    "a quoted weight of 12,345,678 between commas",
    "a weight of 1,142.5 between semicolons",
    "a quoted weight of 2,5 between commas, --comma thousands",
    "a weight of 0,125 between semicolons, --comma thousands",
    "a quoted weight of 1,234,567 between commas, --comma decimal",
    "a quoted weight of 1,142 between commas",
    "a quoted weight of 1,142 between commas, and one of 3,5",
    "a weight of 1,142 between semicolons among whole numbers",
    "a weight with a dot among whole numbers between semicolons",
    "an empty duration",
    "decimal points and commas in one file, and a weight that could be read either way",
    "a weight column of costs",
    "a weight column of times",
    "a duration in h:mm:ss",
    "a duration of more than a day in h:mm:ss",
    "a duration of more than an hour in mm:ss",
    "a duration with a unit",
    "a duration with units and a decimal point between commas",
    "a duration with a unit in a line with a semicolon in a quoted cell",
    "durations in h:mm:ss and mm:ss",
    "durations with units, between semicolons",
    "a weight column of dates",
    "a quoted weight with a decimal comma",
    "a weight of nan",
    "a weight of -inf between semicolons",
    "a duration with a space as thousands separator",
    "a duration with a no-break space as thousands separator, in UTF-8",
    "a duration with a no-break space as thousands separator, in Windows-1252",
    "a duration with a narrow no-break space as thousands separator, in UTF-8",
    "a duration with an apostrophe as thousands separator",
}


# Text cells: quotes around a comma; a quote inside a plain cell; quotes inside a quoted one.
NOTES = ('"Berlin, Mitte"', '3.5" disk', '"say ""hi"", go"')


def careless_forms(sample_text):
    """(what, calls.csv text or bytes) of the sample's calls as careless
    exports give them, each to be converted as the sample is."""
    body = sample_text.split("\n", 1)[1]
    calls = [line.split(",") for line in body.split("\n")[:-1]]
    crlf = "".join(line + ",2026-01-0%d\r\n" % (i % 9 + 1) + (" \r\n" if i % 1000 == 0 else "")
                   for i, line in enumerate(sample_text.split("\n")[1:-1]))
    return [
        ("the sample without its header", body),
        # the mark is invisible to the user; a first line of numbers follows it
        ("the sample after a UTF-8 byte-order mark", b"\xef\xbb\xbf" + body.encode()),
        ("the sample under a header in Latin-1", b"Anrufer,Angerufener,Geb\xfchr\n" + body.encode()),
        ("the sample with CRLF line ends, a fourth column and blank lines",
         "caller,callee,weight,day\r\n" + crlf),
        ("the sample with a column of names in Latin-1",
         b"caller,callee,weight,name\n" + "".join(line + ",M\xfcller\n" for line in body.split("\n")[:-1])
         .encode("latin-1")),
        # as a spreadsheet in much of Europe writes it: semicolons, every cell
        # quoted (ids with leading zeros), CRLF, text holding both separators
        # and a quote
        ("the sample as a spreadsheet's export",
         ('"caller";"callee";"weight";"note"\r\n' + "".join(
             '"%05d";"%s";"%s";"M\xfcller; Hans, ""Sohn"""\r\n' % (int(a), b, w) for a, b, w in calls))
         .encode("latin-1")),
        # where the comma is the decimal mark, the weights have one
        ("the sample between semicolons with decimal commas",
         "Anrufer;Angerufener;Minuten\r\n" + "".join("%s;%s;%s,0\r\n" % (a, b, w) for a, b, w in calls)),
        ("the sample with quoted cells and a comma in a text cell",
         "caller,callee,weight,place\n" + "".join('"%s","%s",%s,"Berlin, Mitte"\n' % (a, b, w)
                                                  for a, b, w in calls)),
        # in one block, lines whose quotes only enclose cells, and lines with a
        # quote inside a cell: a plain one (an odd number of quotes), a quoted one
        ("the sample with text cells holding commas and quotes",
         "caller,callee,weight,note\n" + "".join('%s,"%s",%s,%s\n' % (a, b, w, NOTES[i % 3])
                                                 for i, (a, b, w) in enumerate(calls))),
        # a thousands separator where the decimal comma tells it as one
        ("the sample between semicolons, its ids grouped by dots, with decimal commas",
         "Anrufer;Angerufener;Minuten\r\n" + "".join("%s;%s;%s,0\r\n" % ("{:,}".format(int(a)).replace(",", "."),
                                                                          "{:,}".format(int(b)).replace(",", "."), w)
                                                     for a, b, w in calls)),
        # ids in a number format with decimals: a comma before two digits is only a decimal mark
        ("the sample between semicolons, its ids written with decimals, some grouped by dots",
         "Anrufer;Angerufener;Minuten\r\n" + "".join(
             "%s,00;%s,0;%s\r\n" % ("{:,}".format(int(a)).replace(",", ".") if i % 2 else a, b, w)
             for i, (a, b, w) in enumerate(calls))),
        # the separator is told by the first line's semicolons outside quotes
        ("the sample between semicolons with decimal commas and no header",
         "".join("%s;%s;%s,0\n" % (a, b, w) for a, b, w in calls)),
        ("the sample under a quoted header of semicolons whose last name holds a comma",
         '"caller";"callee";"weight";"note, free"\n' + "".join('"%s";"%s";"%s";"a, b"\n' % (a, b, w)
                                                                for a, b, w in calls)),
        # a dot that could be either, told by a line in the file's second megabyte: a decimal
        # point, or a thousands separator
        ("the sample between semicolons, its weights with three decimals, one with one in its last line",
         "a;b;c\r\n" + "".join("%s;%s;%s.000\r\n" % tuple(call) for call in calls[:-1])
         + "%s;%s;%s.0\r\n" % tuple(calls[-1])),
        # a comma before three digits, which may group thousands, told a decimal mark by a line in
        # the file's second megabyte
        ("the sample between semicolons, its weights with a decimal comma before three digits, "
         "one before one in its last line",
         "a;b;c\r\n" + "".join("%s;%s;%s,000\r\n" % tuple(call) for call in calls[:-1])
         + "%s;%s;%s,0\r\n" % tuple(calls[-1])),
        ("the sample between semicolons, its ids grouped by dots, a decimal comma in its last line only",
         "a;b;c\r\n" + "".join("%s;%s;%s%s\r\n" % ("{:,}".format(int(a)).replace(",", "."),
                                                   "{:,}".format(int(b)).replace(",", "."), w,
                                                   ",0" if i == len(calls) - 1 else "")
                               for i, (a, b, w) in enumerate(calls))),
        # a quoted cell of text that holds a line break (LF, or CRLF), as a spreadsheet writes a
        # name of two lines: one call, read as Python's csv module reads it
        ("the sample with names that hold line breaks",
         "caller,callee,weight,name\n" + "".join('%s,%s,%s,"%s"\n' % (a, b, w, BROKEN[i % 3])
                                                  for i, (a, b, w) in enumerate(calls))),
        ("the sample between semicolons, CRLF, with names that hold line breaks",
         "Anrufer;Angerufener;Minuten;Name\r\n" + "".join(
             '"%s";"%s";"%s,0";"%s"\r\n' % (a, b, w, BROKEN[i % 3].replace(", ", "; "))
             for i, (a, b, w) in enumerate(calls))),
        ("the sample with a name that holds a line break across the reader's first megabyte",
         across_megabyte(calls)),
    ]


# Names of two lines, or three, as quoted cells hold them: a comma in one, a quote (doubled) in
# another.
BROKEN = ("Berlin\nMitte", 'Eva ""E""\r\nBerlin, Mitte', "a\n\nb")


def across_megabyte(calls):
    """The sample with a name column, whose name at the first megabyte the reader reads (after
    the header) holds a line break before it, and the closing quote after it."""
    header = "caller,callee,weight,name\n"
    lines = ["%s,%s,%s,x\n" % tuple(call) for call in calls]
    at = len(header)
    for k, line in enumerate(lines):
        if at + 3000 > len(header) + (1 << 20):     # this line starts about 3000 bytes before it
            a, b, w = calls[k]
            lines[k] = '%s,%s,%s,"%s\n%s"\n' % (a, b, w, "A" * 2000, "B" * 2000)
            break
        at += len(line)
    else:
        sys.exit("the sample with a name column is no longer than a megabyte")
    return header + "".join(lines)


# Forms of a duration in units, between semicolons, in Windows-1252: tenths of a minute (6 s as
# 0,1 min), quoted, a German abbreviation, after a no-break space, minutes and seconds, a word.
IN_UNITS = ["0,%d min", '"%d s"', "%d Sek.", "%d\u00a0sec", "0 Min. %d s", "%d seconds"]


def in_units(seconds):
    """A duration of whole `seconds` in one of the forms IN_UNITS, picked by the seconds."""
    form = IN_UNITS[seconds % 6]
    return form % (seconds // 6 if form.endswith(" min") else seconds)


# A ready command that writes a new file and the conversion of that file, as a refusal gives them:
# the command, the new file and the conversion as a regular expression's groups.
WRITES_ANEW = r" (\(t=\$\(mktemp .*\)), then use (\S+): (.*)$"


def mended_forms(sample_text):
    """(what, calls.csv text, what the refusal says before the command that mends it, as a
    regular expression) of forms of the sample that a command the refusal names mends."""
    calls = [line.split(",") for line in sample_text.split("\n")[1:-1]]
    tabbed = sample_text.replace(",", "\t")
    return [
        # tabs between cells made semicolons, a cell that holds one quoted
        ("the sample separated by tabs", tabbed, r"make them semicolons[^:]*:"),
        ("the sample separated by tabs, a column of text with commas",
         tabbed.replace("\n", "\tBerlin, Mitte\n"), r"make them semicolons[^:]*:"),
        ("the sample separated by tabs, a column of text with semicolons",
         tabbed.replace("\n", "\tx; y\n"), r"make them semicolons[^:]*:"),
        ("the sample separated by tabs, a column of text with commas and semicolons",
         tabbed.replace("\n", "\tx; y, z\n"), r"make them semicolons[^:]*:"),
        ("the sample separated by tabs, a quoted column of text with tabs",
         tabbed.replace("\n", '\t"x\ty"\n'), r"make them semicolons[^:]*:"),
        ("the sample separated by vertical bars", sample_text.replace(",", "|"),
         r"make them semicolons[^:]*:"),
        # durations made seconds (the weights: the group analysis does not read them)
        ("durations in h:mm:ss and mm:ss", "caller,callee,weight\n" + "".join(
            "%s,%s,%s\n" % (a, b, ("0:00:%02d", "00:%02d")[i % 2] % int(w))
            for i, (a, b, w) in enumerate(calls)), r"make it seconds with"),
        ("durations with units, between semicolons", ("Anrufer;Angerufener;Dauer\r\n" + "".join(
            "%s;%s;%s\r\n" % (a, b, in_units(int(w)))
            for a, b, w in calls)).encode("cp1252"), r"make it seconds with"),
        ("lines ending in a carriage return alone", sample_text.replace("\n", "\r"),
         r"give them line feeds first:"),
        # a spreadsheet's export with calls that were not connected, their callee empty
        ("dropped calls", '"caller";"callee";"weight"\r\n' + "".join(
            '"%s";"%s";"%s"\r\n' % (a, b, w) + ('"%s";"";"0"\r\n' % a if i % 997 == 5 else "")
            for i, (a, b, w) in enumerate(calls)), r"remove such lines with"),
    ]


# Exports whose refusal gives more than one command, each run as given: (what, calls.csv's text,
# the commands as a regular expression's groups, the weights then read). A weight with a comma
# before three digits reads two ways; a duration keeps every digit it was written with.
TWO_WAYS = "caller\tcallee\tweight\n1\t2\t1,234\n2\t3\t2,500\n3\t1\t7\n"
MADE_SEMICOLONS = r": (\(t=\$\(mktemp .*\)), then use \S+; its weights, as 1,234, read two ways: "
FOLLOWED = [
    ("weights 1,234 and 2,500 of a tab-separated export, the comma a decimal mark", TWO_WAYS,
     MADE_SEMICOLONS + r"where the comma is a decimal mark \(1\.234\), [^:]*: (.*); where it",
     [1.234, 2.5, 7]),
    ("weights 1,234 and 2,500 of a tab-separated export, the comma grouping thousands", TWO_WAYS,
     MADE_SEMICOLONS + r".*where it groups thousands \(1234\), [^:]*: (.*)$", [1234, 2500, 7]),
    ("weights 1,234 and 2,500 of an export separated by vertical bars, thousands",
     TWO_WAYS.replace("\t", "|"), MADE_SEMICOLONS + r".*where it groups thousands \(1234\), "
     r"[^:]*: (.*)$", [1234, 2500, 7]),
    # awk would take the name's comma and line break for separators: the csv module's records
    ("a dropped call among names with commas and line breaks",
     'caller,callee,weight,name\n1,2,5,"Smith, John"\n2,,3,dropped\n3,1,7,"two\nlines, here"\n'
     ',3,4,"also, dropped"\n', r"remove such lines with (\(t=\$\(mktemp .*\)), then use \S+: (.*)$",
     [5, 7]),
    # the command given does not keep the option that the refusal says to leave out
    ("ids grouped by dots, given --comma thousands", "caller;callee;weight\n1.000;2;3\n"
     "2;1.000;4,5\n", r"convert without --comma thousands: (.*)$", [4.5, 3], "--comma",
     "thousands"),
    ("durations with units and decimals", "caller;callee;weight\n1;2;1234,5678 s\n"
     "2;3;0,1 min\n3;1;2,123456789 h\n", r"make it seconds with (\(t=\$\(mktemp .*\)), then use "
     r"\S+: (.*)$", [1234.5678, 6, 7644.4444404]),
]


def data_calls(path):
    """The calls (caller, callee, weight) that the data file `path` of caller blocks holds, in its
    order, the ids as the CSV's (less the shift): its header and footer rows, of callee 0, left
    out."""
    with open(path, "rb") as f:
        data = f.read()
    values = struct.unpack("<%dd" % (len(data) // 8), data)
    rows = zip(values[0::3], values[1::3], values[2::3])
    return [(int(a) - 1, int(b) - 1, w) for a, b, w in rows if b != 0]


def check_followed(top, env):
    """The commands that a refusal gives (FOLLOWED, of the conversion with the arguments that
    follow), run as given on a real export, make the calls that the conversion then reads, with
    the weights as the command read them, every digit kept: the data file read back."""
    folder = os.path.join(top, "followed")
    os.mkdir(folder)
    for what, text, given, weights, *args in FOLLOWED:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(text)
        status, out = run_limited(recipe("dif_convert.py", *args), folder, env)
        mend = re.search(given, out, re.M)
        if status == 0 or not mend:
            sys.exit("%s: no command given:\n%s" % (what, out[-2000:]))
        status, out = run_limited(["bash", "-c", " && ".join(mend.groups())], folder, env)
        got = [round(w, 9) for _, _, w in data_calls(os.path.join(folder, "calls.bin"))] \
            if status == 0 else None
        if got != weights or open(os.path.join(folder, "calls.csv")).read() != text:
            sys.exit("%s: after '%s' the weights read are not %s, or the export changed (status "
                     "%d):\n%s" % (what, " && ".join(mend.groups()), weights, status, out[-2000:]))


# Exports whose durations, in whole seconds, group their thousands by a comma (1,142), as a
# spreadsheet writes them in many locales: (what, the separator between the cells, the encoding,
# the callers' names (with commas, a quote, the separator)).
TWO_WAY_EXPORTS = [
    ("a comma-separated export in Windows-1252", ",", "cp1252",
     ("M\u00fcller, Hans", 'Eva "E", Berlin', "Meier")),
    ("a semicolon-separated export in UTF-8 after a byte-order mark", ";", "utf-8-sig",
     ("M\u00fcller; Hans", 'Eva "E", Berlin', "Meier")),
    ("a tab-separated export in UTF-8", "\t", "utf-8",
     ("M\u00fcller, Hans", 'Eva "E", Berlin', "Meier; Anna", "Tab\tName")),
    ("an export separated by vertical bars, in Windows-1252", "|", "cp1252",
     ("M\u00fcller, Hans", 'Eva "E", Berlin', "Meier | Anna")),
]
TWO_WAYS_HEADER = ["Datum", "Name", "Anrufer", "Angerufener", "Dauer (s)", "Geb\u00fchr (\u20ac)"]
TWO_WAYS_COLUMNS = ("--columns", "Anrufer,Angerufener,Dauer (s)")
# What a refusal says of such a duration: the cell, each reading and the command that reads it so,
# after the command that writes the export anew where one must.
TWO_WAYS_SAID = (r"(?:: (?P<made>\(t=\$\(mktemp .*\)), then use (?P<new>\S+); its weights, as|holds) "
                 r"(?P<cell>\S+?),(?: which)? reads? two ways: where the comma is a decimal mark "
                 r"\((?P<decimal>[^)]*)\)[^:]*: (?P<point>.*?); where it groups thousands "
                 r"\((?P<whole>[^)]*)\)[^:]*: (?P<thousands>.*)$")
# The names that the ready commands write, or wrote before: an export named so, or another file
# so named in its folder, each as it was after every command of a refusal.
COMMAND_NAMES = ["weights.csv", "semi.csv", "commas.csv", "kept.csv", "lf.csv", "seconds.csv",
                 "intl.csv", "plain.csv", "calls-semicolons.csv", "calls-seconds.csv"]


def two_ways_export(calls, separator, encoding, names):
    """The calls as a spreadsheet exports them (TWO_WAYS_HEADER, CRLF, a cell in quotes where it
    holds the separator or a quote, each quote in it doubled), each duration 61 seconds for each
    unit of the sample's weight, written with a comma between its thousands from 1,000 on."""
    rows = [TWO_WAYS_HEADER]
    for k, (a, b, w) in enumerate(calls):
        rows.append(["2026-01-%02d" % (k % 28 + 1), names[k % len(names)], "0151%07d" % int(a),
                     "0171%07d" % int(b), "{:,}".format(61 * int(w)), "0,%02d \u20ac" % (k % 90)])
    lines = [separator.join('"%s"' % cell.replace('"', '""') if separator in cell or '"' in cell
                            else cell for cell in row) + "\r\n" for row in rows]
    return "".join(lines).encode(encoding)


def followed(folder, env, command, said, files):
    """Runs a refusal's ready command (`said` the refusal) in `folder`, whose `files` ({name:
    bytes}) must stay as they are: its status and output."""
    status, out = run_limited(["bash", "-c", command], folder, env)
    changed = sorted(name for name, data in files.items()
                     if not os.path.exists(os.path.join(folder, name))
                     or open(os.path.join(folder, name), "rb").read() != data)
    if changed:
        sys.exit("'%s', given by\n%s\nchanged %s:\n%s" % (command, said, changed, out[-2000:]))
    return status, out


def check_two_ways(top, sample_text, env):
    """An export whose durations group their thousands by a comma, in each layout and under each
    name that a ready command writes or wrote (in a folder of files so named, or in a folder of its
    own), or one that begins with a dash, is refused, naming its first such duration and both
    numbers it reads as, each with a command. Run as given (after the command that writes a tab or
    | export anew, where one must), each command leaves the export and every other file as they
    were, and the data file it writes holds every duration as that command's reading: 1,142 s as
    1.142 or as 1142, every other as it was. The command that writes a file refuses to overwrite
    one made at its name meanwhile."""
    calls = [line.split(",") for line in sample_text.split("\n")[1:-1]]
    for k, (what, separator, encoding, names) in enumerate(TWO_WAY_EXPORTS):
        for n, export_name in enumerate(["calls.csv", "weights.csv", "semi.csv",
                                         "calls-semicolons.csv", "data/calls.csv", "-calls.csv"]):
            some = calls if n == 0 else calls[:3000]
            seconds = [61 * int(w) for _, _, w in some]
            first = next(s for s in seconds if s >= 1000)
            readings = [("decimal", "%g" % (first / 1000), "point",
                         [s / 1000 if s >= 1000 else s for s in seconds]),
                        ("whole", str(first), "thousands", seconds)]
            folder = os.path.join(top, "two_ways_%d_%d" % (k, n))
            os.makedirs(os.path.join(folder, "data"))
            files = {name: ("mine: %s\n" % name).encode() for name in COMMAND_NAMES}
            files[export_name] = two_ways_export(some, separator, encoding, names)
            for name, data in files.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            # a name that begins with a dash given after --, as a user must give it
            given = ["--", export_name] if export_name.startswith("-") else [export_name]
            status, out = run_limited(recipe("dif_convert.py", *TWO_WAYS_COLUMNS, *given),
                                      folder, env)
            said = re.search(TWO_WAYS_SAID, out, re.M)
            if (status == 0 or not said or said["cell"] != "{:,}".format(first)
                    or [said[r] for r, _, _, _ in readings] != [named for _, named, _, _ in readings]
                    or bool(said["made"]) != (separator in "\t|")):
                sys.exit("%s (%s): the duration %s s, written %s, is not refused as reading two "
                         "ways, %s or %s, with a command for each (status %d):\n%s"
                         % (what, export_name, first, "{:,}".format(first), readings[0][1],
                            readings[1][1], status, out[-2000:]))
            if said["made"]:
                with open(os.path.join(folder, said["new"]), "wb") as f:
                    f.write(b"made meanwhile\n")      # as if another program made it just now
                status, out = followed(folder, env, said["made"], out, files)
                if status == 0 or open(os.path.join(folder, said["new"]), "rb").read() \
                        != b"made meanwhile\n":
                    sys.exit("%s: '%s' overwrites a file made at its name after the refusal:\n%s"
                             % (what, said["made"], out[-2000:]))
                os.remove(os.path.join(folder, said["new"]))
                status, out = followed(folder, env, said["made"], said[0], files)
                written = list(csv.reader(io.StringIO(open(os.path.join(folder, said["new"]),
                                                           encoding="latin-1").read(), newline=""),
                                          delimiter=";"))
                exported = list(csv.reader(io.StringIO(files[export_name].decode("latin-1"),
                                                       newline=""), delimiter=separator))
                if status != 0 or written != exported:
                    sys.exit("%s: '%s' does not make each cell of the export a cell between "
                             "semicolons (status %d):\n%s" % (what, said["made"], status, out))
            for _, named, command, weights in readings:
                status, out = followed(folder, env, said[command], said[0], files)
                got = sorted(data_calls(os.path.join(folder, "calls.bin"))) if status == 0 else None
                want = sorted((int("0151%07d" % int(a)), int("0171%07d" % int(b)), float(w))
                              for (a, b, _), w in zip(some, weights))
                if got != want:
                    sys.exit("%s (%s): after '%s' the durations are not read as %s s is, %s "
                             "(status %d):\n%s" % (what, export_name, said[command],
                                                   "{:,}".format(first), named, status,
                                                   out[-2000:]))


# Exports of two subscribers, 1 and 1,000, whose second id a spreadsheet wrote with a thousands
# comma: (the separator between the cells, the conversion's options). A tab or | export is refused
# with a command that writes it between semicolons, whose conversion then meets the id.
ID_COMMAS = [(",", ()), (",", ("--comma", "thousands")), (";", ()), (";", ("--comma", "thousands")),
             (";", ("--comma", "decimal")), ("\t", ()), ("|", ("--comma", "thousands"))]


def check_id_commas(top, env, scenario):
    """An id with a thousands comma (1,000 beside 1) is refused in every layout, whatever --comma
    says, naming it and how to export it so that no id is read as another: nothing is written.
    Exported so (1000), the two ids are two nodes."""
    convert, written = CONVERSIONS[scenario]
    for k, (separator, options) in enumerate(ID_COMMAS):
        folder = os.path.join(top, "id_commas_%s_%d" % (scenario, k))
        os.mkdir(folder)

        def export(second):
            rows = [("caller", "callee", "weight", "name"), ("1", "2", "3", "Meier, Anna"),
                    (second, "3", "7", "M\u00fcller; Hans")]
            with open(os.path.join(folder, "calls.csv"), "w") as f:
                f.write("".join(separator.join('"%s"' % cell if separator in cell else cell
                                               for cell in row) + "\r\n" for row in rows))
        export("1,000")
        status, out = run_limited(recipe(convert, *options), folder, env)
        name = "calls.csv"
        if separator in "\t|":
            mend = re.search(r"make them semicolons[^:]*:" + WRITES_ANEW, out, re.M)
            if status == 0 or not mend:
                sys.exit("%s: %s: a %r export is not refused with a command that makes it "
                         "semicolons:\n%s" % (scenario, convert, separator, out[-2000:]))
            status, out = run_limited(["bash", "-c", "%s && %s" % (mend[1], mend[3])], folder, env)
            name = mend[2]
        said = "%s line 3: the caller column caller holds 1,000, %s\n" % (name, ID_COMMA)
        left = [file for file in written if os.path.exists(os.path.join(folder, file))]
        if status == 0 or out != said or left:
            sys.exit("%s: %s %s: the id 1,000 between %r is not refused saying\n%s(status %d, "
                     "left %s):\n%s" % (scenario, convert, " ".join(options), separator, said,
                                        status, left, out[-2000:]))
        export("1000")
        if separator in "\t|":
            status, out = run_limited(["bash", "-c", "rm %s && %s && %s" % (name, mend[1], mend[3])],
                                      folder, env)
        else:
            status, out = run_limited(recipe(convert, *options), folder, env)
        nodes = set()
        if status == 0:
            with open(os.path.join(folder, written[0]), "rb") as f:
                data = f.read()
            nodes = set(struct.unpack("<%dd" % (len(data) // 8), data)[0::3])
        if not {2, 1001} <= nodes:
            sys.exit("%s: %s %s: the ids 1 and 1000 between %r are not two nodes (status %d):\n%s"
                     % (scenario, convert, " ".join(options), separator, status, out[-2000:]))


# Exports in which a quote opens a cell that closes lines later, each of several of those lines a
# call by itself: a ditto mark (") in a notes column, as hand-kept lists write "as above", or a
# name typed with one quote and closed lines later. (what, the cells of each line, the separator,
# the conversion's options, the line where the quote opens, where it closes, the calls among them.)
DITTOS = [["Datum", "Notiz", "Anrufer", "Angerufener", "Dauer"],
          ["2026-01-02", "Kunde", "1", "2", "30"], ["2026-01-02", '"', "1", "3", "40"],
          ["2026-01-03", "Lieferant", "2", "3", "50"], ["2026-01-03", '"', "3", "1", "60"]]
MIDDLE = ("--columns", "3,4,5")
LONE_QUOTES = [
    ("ditto marks between semicolons", DITTOS, ";", MIDDLE, 3, 5, 3),
    ("ditto marks between commas", DITTOS, ",", MIDDLE, 3, 5, 3),
    ("ditto marks between tabs", DITTOS, "\t", MIDDLE, 3, 5, 3),
    ("ditto marks between vertical bars", DITTOS, "|", MIDDLE, 3, 5, 3),
    ("ditto marks on two lines in a row", DITTOS[:3] + [DITTOS[4]], ";", MIDDLE, 3, 4, 2),
    ("ditto marks in a column of names before the ids", [row[1:] for row in DITTOS], ";",
     ("--columns", "2,3,4"), 3, 5, 3),
    ("a name typed with one quote, closed lines later",
     [["Name", "Anrufer", "Angerufener", "Dauer"], ['"Meier', "1", "2", "30"],
      ["Schulz", "1", "3", "40"], ['Ida"', "2", "3", "50"]], ",", ("--columns", "2,3,4"), 2, 4, 3),
    # the command's reader reads such a quote to the file's end, where it gives what it holds
    ("a ditto mark that never closes, between tabs", DITTOS[:3] + [DITTOS[3]] * 2, "\t", MIDDLE,
     3, None, 3),
    ("a ditto mark that never closes, 20,000 calls after it, more than the reader's longest cell",
     DITTOS[:3] + [["2026-01-03", "x", str(k), str(k + 1), "7"] for k in range(20000)], "|",
     MIDDLE, 3, None, 20001),
    # a lone quote closed by the quote that opens a cell quoted for its separator: the standard
    # closes a quoted cell only before a separator or the line's end
    ("a ditto mark before a name quoted for its comma", [
        ["Datum", "Notiz", "Name", "Anrufer", "Angerufener", "Dauer"],
        ["2026-01-02", '"', "Meier", "1", "3", "40"],
        ["2026-01-03", "Kunde", '"Fischer, Felix"', "3", "1", "60"]], ",", ("--columns", "4,5,6"),
     2, 3, 2),
    ("a name typed with one quote before a name quoted for its semicolon, CRLF", [
        ["Datum", "Name", "Anrufer", "Angerufener", "Dauer\r"],
        ["2026-01-02", '"Meier', "1", "3", "40\r"],
        ["2026-01-03", '"Schulz; Ida"', "3", "1", "60\r"]], ";", MIDDLE, 2, 3, 2),
    # the record would be a call with the next line's ids, which is none by itself
    ("a ditto mark before a line one cell short", DITTOS[:1] + [
        ["2026-01-02", '"', "1", "3", "40"], ['Ida"', "2", "3", "50"],
        ["2026-01-04", "x", "3", "1", "60"]], ";", MIDDLE, 2, 3, 1),
    # every line with an even number of quotes: one inside a cell, read as a character
    ("a quote typed after a name before a ditto mark, closed by x\"y\", between tabs", [
        ["Datum", "Name", "Notiz", "Anrufer", "Angerufener", "Dauer"],
        ["2026-01-02", 'Ida"', '"', "1", "3", "40"], ["2026-01-03", "Max", "x", "2", "3", "50"],
        ["2026-01-03", 'x"y"', "Kunde", "3", "1", "60"]], "\t", ("--columns", "4,5,6"), 2, 4, 3),
    ("inch marks around a ditto mark, between vertical bars", [
        ["Datum", "Disk", "Notiz", "Anrufer", "Angerufener", "Dauer"],
        ["2026-01-02", '3.5"', '"', "1", "3", "40"], ["2026-01-03", "-", "x", "2", "3", "50"],
        ["2026-01-03", '7" 8"', "Kunde", "3", "1", "60"]], "|", ("--columns", "4,5,6"), 2, 4, 3),
    # a name of two lines before it, closed on the next line: the pieces, not the lines, read
    ("a ditto mark after a name of two lines", [
        ["Anrufer", "Name", "Notiz", "Angerufener", "Dauer"], ["1", '"Meier\nAnna"', '"', "2", "30"],
        ["0151 2345", "Schulz", '"', "5", "60"], ["7", "Fischer", "x", "8", "70"]], ",",
     ("--columns", "1,4,5"), 3, 4, 1),
    ("a ditto mark closed as the next line begins, a dropped call before it", [
        ["Name", "Anrufer", "Angerufener", "Notiz", "Dauer"], ["Meier", "1", "", "x", "30"],
        ["Schulz", "3", "", '"', "60"], ['"', "4", "5", "y", "70"], ["Fischer", "6", "7", "z", "80"]],
     ";", ("--columns", "2,3,5"), 3, 4, 1),
    ("ditto marks 1,500 lines apart among 2,000 calls",
     DITTOS[:1] + [["2026-01-02", '"' if k in (5, 1505) else "x", str(k), str(k + 1), "7"]
                   for k in range(2000)], ";", MIDDLE, 7, 1507, 1501),
]
# Notes of two lines that a spreadsheet quotes, with the separator in them and numbers that a
# line read alone would take for ids or a weight, after the ids or before them: (what, the
# separator, the notes' column among caller, callee and weight, the notes). Each converts.
NOTES_OF_TWO_LINES = ["R\u00fcckruf 14,30\nbitte", "Hauptstr. 5, 12345\nBerlin",
                      'Eva ""E""\r\nBerlin, Mitte', "2,5\n3,4"]
TWO_LINE_NOTES = [("between commas, after the ids", ",", 2), ("between semicolons, after the ids",
                                                              ";", 2),
                  ("between commas, before the ids", ",", 0)]
LONE_SAID = ("a quote (\") opens a cell that %s, %s, would be read as one call; take out the quote "
             "that stands alone (a ditto mark, a quote typed once), or close it on its line")


def check_lone_quotes(top, env, scenario):
    """A quote that opens a cell and closes it lines later, several of which read as calls by
    themselves, is refused in every layout, naming the line where it opens and where it closes,
    nothing written: no call is lost in one cell, nor by a printed command (a tab or | export's
    command that makes semicolons reads such lines as one record: none is given). A dropped call
    before such a quote, in an earlier block, is said with no command either. A quoted cell that
    holds a line break, as a spreadsheet writes a name of two lines, still converts
    (check_conversions' names that hold line breaks)."""
    convert, written = CONVERSIONS[scenario]
    folder = os.path.join(top, "lone_quotes_" + scenario)
    os.mkdir(folder)
    for what, separator, at in TWO_LINE_NOTES:
        calls = [(k % 97 + 1, k % 89 + 2, k % 60 + 1) for k in range(400)]
        rows = [[str(x) for x in call] for call in calls]
        for k, row in enumerate(rows):
            note = NOTES_OF_TWO_LINES[k % len(NOTES_OF_TWO_LINES)].replace(",", separator)
            row.insert(at, '"%s"' % (note.replace(" 14;30", " 14,30") if separator == ";"
                                     else note))
        header = ["Anrufer", "Angerufener", "Dauer"]
        header.insert(at, "Notiz")
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write("".join(separator.join(row) + "\r\n" for row in [header] + rows))
        status, out = run_limited(recipe(convert, "--columns", "Anrufer,Angerufener,Dauer"),
                                  folder, env)
        got = sorted((a, b) for a, b, _ in data_calls(os.path.join(folder, written[0]))) \
            if status == 0 and scenario == "dif" else None
        if status != 0 or scenario == "dif" and got != sorted((a, b) for a, b, _ in calls):
            sys.exit("%s: %s: notes of two lines %s do not convert (status %d):\n%s"
                     % (scenario, convert, what, status, out[-2000:]))
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
    dropped = "\n".join(";".join(row) for row in [DITTOS[0], ["2026-01-02", "x", "1", "", "5"]]
                        + [["2026-01-02", "x", str(k), "7", "9"] for k in range(60000)]
                        + DITTOS[1:]) + "\n"
    cases = LONE_QUOTES + [("ditto marks past a megabyte after a dropped call", dropped, ";",
                            MIDDLE, 60004, 60006, 3)]
    for what, rows, separator, options, opens, closes, calls in cases:
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(rows if isinstance(rows, str) else
                    "".join(separator.join(row) + "\n" for row in rows))
        status, out = run_limited(recipe(convert, *options), folder, env)
        said = LONE_SAID % ("closes only on line %d: lines %d to %d" % (closes, opens, closes)
                            if closes else "does not close: the lines from %d on" % opens,
                            "%d of which read as calls by themselves" % calls if calls > 1 else
                            "one of which reads as a call by itself")
        told = ("calls.csv line %d: %s\n" % (opens, said) if separator in ",;" else
                "its line %d: %s\n" % (opens, said))
        if isinstance(rows, str):
            told = "remove such lines once its line %d is mended: %s\n" % (opens, said)
        if (status == 0 or not out.endswith(told) or "mktemp" in out or "Traceback" in out
                or sorted(os.listdir(folder)) != ["calls.csv"]):
            sys.exit("%s: %s: %s: not refused saying\n...%s(status %d, the folder %s):\n%s"
                     % (scenario, convert, what, told, status, sorted(os.listdir(folder)),
                        out[-2000:]))


# Exports whose refusal gives a command that writes a new file: (what, what the command runs, the
# export's lines, the conversion's options). A dropped call (an empty callee) among 40,000 calls:
# among names that a spreadsheet quotes for their comma, Python's csv module drops it; else awk.
STOPPED_EXPORTS = [
    ("names quoted for their comma", "csv.reader",
     ["Name,Anrufer,Angerufener,Dauer"] + ['%s,%d,%s,%d' % ('"Meier, Max"' if k % 3 == 0 else "Max",
                                                         10**9 + k % 997, "" if k == 1000 else
                                                         10**9 + k % 991, k % 600 + 1)
                                          for k in range(40000)],
     ("--columns", "Anrufer,Angerufener,Dauer")),
    ("names between semicolons", "awk",
     ["Name;Anrufer;Angerufener;Dauer"] + ["Max;%d;%s;%d" % (10**9 + k % 997, "" if k == 1000 else
                                                             10**9 + k % 991, k % 600 + 1)
                                           for k in range(40000)],
     ("--columns", "Anrufer,Angerufener,Dauer")),
    # the README's command, which makes one call list of a folder of daily exports
    ("daily exports", "awk", ["Datum;Anrufer;Angerufener;Dauer"] + [
        "2026-01-02;%d;%d;%d" % (k, k + 1, k % 60 + 1) for k in range(40000)], None),
]
# A ready command that writes a new file, then the conversion of that file, as a refusal gives
# them: the command, the new file and the conversion as a regular expression's groups.
MENDED = r"remove such lines with (\(.*\)), then use (\S+): (.*)$"
# A full disk's run (in a private mount namespace, in the export's folder): a tmpfs (of %d bytes)
# that the command (%s) fills, what it ends with and leaves there; then, given room (%d bytes),
# the command again (%s) and the conversion (%s), whose data file is put beside the export.
FULL_DISK = ("mkdir disk && mount -t tmpfs -o size=%d tmpfs disk && cp -r calls.csv days disk "
             "2>/dev/null; cd disk && echo ready && bash -c %s; echo \"full: $?\"; echo left: *; "
             "mount -o remount,size=%d tmpfs . && bash -c %s && bash -c %s && cp calls.bin ..")


def kept_calls(lines):
    """The calls (caller, callee, weight) of an export's `lines` (a header first) that have both
    ids, sorted."""
    rows = csv.reader(lines[1:], delimiter=";" if ";" in lines[0] else ",")
    return sorted((int(r[1]), int(r[2]), float(r[3])) for r in rows if r[1] and r[2])


def check_stopped_commands(top, env, readme):
    """A ready command that writes a new file (Python's csv module, awk, and the README's for daily
    exports) stopped part-way, by a Ctrl-C to its process group as it writes (held at a write of
    its new file's until the signal is sent) or by a full disk (a tmpfs of its own in a private
    mount namespace, given room after), leaves no file under the name that the next step reads,
    nor one of its own; typed again (also where the shell refuses to overwrite files, set -C), it
    does its whole work, and the conversion reads every call."""
    refused = hold_refused(env)
    if refused:
        print("skipped: a Ctrl-C into a ready command as it writes: %s" % refused)
    for k, (what, runs, lines, options) in enumerate(STOPPED_EXPORTS):
        folder = os.path.join(top, "stopped_%d" % k)
        os.makedirs(os.path.join(folder, "days"))
        export = "".join(line + "\n" for line in lines)
        with open(os.path.join(folder, "calls.csv" if options else "days/2026-01-02.csv"),
                  "w") as f:
            f.write(export)
        if options:
            status, out = run_limited(recipe("dif_convert.py", *options), folder, env)
            given = re.search(MENDED, out, re.M)
            if status == 0 or not given or runs not in given[1]:
                sys.exit("%s: no command that runs %s given to drop a call:\n%s"
                         % (what, runs, out[-2000:]))
            command, new, conversion = given.groups()
        else:
            command, new = box_commands(readme)[0], "calls.csv"
            conversion = " ".join(map(shlex.quote, recipe("dif_convert.py", "--columns",
                                                          "Anrufer,Angerufener,Dauer")))
        before = sorted(os.listdir(folder))
        if not refused:
            p, hold = holder_started(["bash", "-c", command], [("write", 0, 1)], folder, env)
            with hold:
                hold.kept(lambda held, hold: written_into(folder, new, held.pid),
                          "%s: a write of its new file" % what)
                os.killpg(p.pid, signal.SIGINT)
                hold.let_go()
                out = hold.finished("%s, stopped by a Ctrl-C" % command)
            if p.returncode == 0 or sorted(os.listdir(folder)) != before:
                sys.exit("%s: %s, stopped by a Ctrl-C as it wrote, ended with status %d, its folder "
                         "%s, not %s:\n%s" % (what, command, p.returncode,
                                              sorted(os.listdir(folder)), before, out[-2000:]))
        # typed again, in a shell that refuses to overwrite a file (set -C), as some users have it
        status, out = run_limited(["bash", "-C", "-c", "%s && %s" % (command, conversion)], folder,
                                  env)
        got = sorted(data_calls(os.path.join(folder, "calls.bin"))) if status == 0 else None
        if got != kept_calls(lines):
            sys.exit("%s: typed again, %s and its conversion do not read every call (status "
                     "%d):\n%s" % (what, command, status, out[-2000:]))
        for name in os.listdir(folder):               # as before the command ran
            if name not in before:
                os.remove(os.path.join(folder, name))
        size = pages(len(export)) * 3 // 2 * 4096     # the export, and half of it again
        status, out = run_mounted(FULL_DISK % (size, shlex.quote(command), 8 * size,
                                               shlex.quote(command), shlex.quote(conversion)),
                                  folder, env)
        if status is None:
            print("skipped: a ready command on a full disk: %s" % out)
            continue
        full = re.search(r"^full: (\d+)\nleft: (.*)$", out, re.M)
        got = sorted(data_calls(os.path.join(folder, "calls.bin"))) if status == 0 else None
        if (not full or full[1] == "0" or full[2].split() != before
                or got != kept_calls(lines)):
            sys.exit("%s: %s on a full disk ended with 0 or left files but the export, or again "
                     "with room, with its conversion, read not every call (status %d):\n%s"
                     % (what, command, status, out[-3000:]))


def written_into(folder, new, pid):
    """Whether the process `pid` writes into the file `new` in `folder`, or one whose name begins
    with it (the ready command's own), that holds data already."""
    try:
        target = os.readlink("/proc/%d/fd/1" % pid)
    except OSError:
        return False
    name = os.path.basename(target)
    return (os.path.dirname(target) == folder and (name + ".").startswith(new + ".")
            and os.path.getsize(target) > 0)


# A call list whose ids come after a name that holds a line break, with --columns: the note on
# their forms, which names each id as the file wrote it and the line its call starts on.
BROKEN_NAMES = ('"Name";"Anrufer";"Angerufener";"Dauer"\n"Meier\nAnna";"0151234567";"2";"3"\n'
                '"M\u00fcller\n\nHans";"151234567";"3";"4"\n')
BROKEN_NOTE = ("calls.csv: 1 node was written in two forms, read as one number: 0151234567 (line 2) "
               "and 151234567 (line 4) are both node 151234567\n")


def check_conversions(top, sample_text, env, scenario):
    """Both conversion recipes refuse what is no call list, naming the file's
    line and writing nothing. A file without a header line (its first line is
    a call) converts as the sample does, and so do careless and spreadsheet
    forms of it, the sample as a telephone export gives it (shuffled,
    repeated, called back, real-valued minutes; for the groups), and the
    sample with carriage returns alone, or with calls that were not
    connected, once mended by the command the refusal gives; the sample's
    calls are read as numpy reads them."""
    convert, written = CONVERSIONS[scenario]
    folder = os.path.join(top, "convert_" + scenario)
    os.mkdir(folder)

    def convert_text(text, *args):
        with open(os.path.join(folder, "calls.csv"), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
        before = set(os.listdir(folder))
        status, out = run_limited(recipe(convert, *args), folder, env)
        return status, out, set(os.listdir(folder)) - before

    for what, text, line, says, *args in refusals(sample_text):
        if scenario == "cga" and what in READ_BY_DIF_ONLY:
            continue
        status, out, new = convert_text(text, *args)
        named = "calls.csv line %d:" % line if line else "calls.csv:"
        told = out[out.find(named):].split("\n", 1)[0] if named in out else ""
        if status == 0 or says not in told or "Traceback" in out or new:
            sys.exit("%s: %s: %s is not refused naming '%s ... %s' with nothing written "
                     "(status %d, wrote %s):\n%s" % (scenario, convert, what, named, says, status,
                                                     sorted(new) or "nothing", out[-2000:]))
    status, out, _ = convert_text(sample_text)
    if status != 0:
        sys.exit("%s: %s refuses the sample:\n%s" % (scenario, convert, out[-2000:]))
    want = [open(os.path.join(folder, name), "rb").read() for name in written]
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(BROKEN_NAMES)
    status, out = run_limited(recipe(convert, "--columns", "Anrufer,Angerufener,Dauer"), folder, env)
    if status != 0 or out != BROKEN_NOTE:
        sys.exit("%s: %s: ids after names that hold line breaks are not noted as\n%s(status %d):\n%s"
                 % (scenario, convert, BROKEN_NOTE, status, out[-2000:]))
    variants = careless_forms(sample_text)
    if scenario == "cga":
        variants.append(("the sample as an export", export_form(folder)))
    for what, text in variants:
        status, out, _ = convert_text(text)
        got = [open(os.path.join(folder, name), "rb").read() for name in written] if status == 0 else None
        if got != want:
            sys.exit("%s: %s: %s does not convert as the sample does (status %d):\n%s"
                     % (scenario, convert, what, status, out[-2000:]))
    # the commands that refusals give, run as they are given beside files of the names that
    # ready commands write: the export and those files stay as they are, the new file that the
    # first writes converts as the sample
    files = {name: ("mine: %s\n" % name).encode() for name in COMMAND_NAMES}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    for what, text, given in mended_forms(sample_text):
        if scenario == "cga" and what in READ_BY_DIF_ONLY:
            continue
        status, out, _ = convert_text(text)
        mend = re.search(given + WRITES_ANEW, out, re.M)
        if status == 0 or not mend or mend[2] in files:
            sys.exit("%s: %s gives no command that mends %s into a new file:\n%s"
                     % (scenario, convert, what, out[-2000:]))
        files["calls.csv"] = text if isinstance(text, bytes) else text.encode()
        status, out = followed(folder, env, "%s && %s" % (mend[1], mend[3]), out, files)
        del files["calls.csv"]
        got = [open(os.path.join(folder, name), "rb").read() for name in written]
        if status != 0 or got != want:
            sys.exit("%s: %s: after '%s' and '%s' %s does not convert the sample (status %d):\n%s"
                     % (scenario, what, mend[1], mend[3], convert, status, out[-2000:]))
        os.remove(os.path.join(folder, mend[2]))
    for name in files:
        os.remove(os.path.join(folder, name))
    if scenario != "dif":
        return
    # the recipes' reader gives the sample's calls as numpy's own reader does
    with open(os.path.join(top, "convert_dif", "calls.csv"), "w") as f:
        f.write(sample_text)
    status, out = run_limited([sys.executable, "-B", "-c", (
        "import sys\nsys.path.insert(0, %r)\nimport numpy as np\nfrom read_calls import read_calls\n"
        "e = read_calls('calls.csv', 3).values\n"
        "assert np.array_equal(e, np.loadtxt('calls.csv', delimiter=',', skiprows=1)), 'differs'"
        % os.path.join(RECIPES, "lib"))], os.path.join(top, "convert_dif"), env)
    if status != 0:
        sys.exit("read_calls.py reads the sample otherwise than numpy's loadtxt:\n" + out[-2000:])


# Calls given as no regular file, as a shell gives them: (what, the command,
# run with bash in a folder of its own that holds the sample as calls.csv and a
# named pipe calls.fifo that nothing writes, {convert} the conversion; the line
# it must print, as a regular expression, where None: it converts the sample).
SAVE_THEM = "save the calls to a file and give its name"
NOT_REGULAR = [
    ("the calls piped to /dev/stdin", "cat calls.csv | python3 $R/{convert} /dev/stdin",
     r"/dev/stdin: not a regular file \(a pipe\): " + SAVE_THEM),
    ("the calls by process substitution", "python3 $R/{convert} <(cat calls.csv)",
     r"/dev/fd/\d+: not a regular file \(a pipe\): " + SAVE_THEM),
    ("a named pipe that nothing writes", "python3 $R/{convert} calls.fifo",
     r"calls\.fifo: not a regular file \(a pipe\): " + SAVE_THEM),
    ("a device", "python3 $R/{convert} /dev/null",
     r"/dev/null: not a regular file \(a character device\): " + SAVE_THEM),
    ("a folder", "python3 $R/{convert} .", r"\.: not a regular file \(a folder\): give the name of the "
     "calls' file"),
    ("the seeds step's calls piped to /dev/stdin",
     "cat calls.csv | python3 $R/dif_seeds.py 571 --calls /dev/stdin",
     r"/dev/stdin: not a regular file \(a pipe\): " + SAVE_THEM),
    ("the calls' file on standard input, named /dev/stdin", "python3 $R/{convert} /dev/stdin < calls.csv",
     None),
]


def check_not_regular(top, sample_text, env, scenario):
    """Calls given as a pipe, a device or a folder are refused in one line that
    names them, what they are and what to give instead, without waiting on a
    named pipe that nothing writes and writing nothing; their file on standard
    input converts as the sample."""
    convert, written = CONVERSIONS[scenario]
    want = [open(os.path.join(top, "convert_" + scenario, name), "rb").read() for name in written]
    for k, (what, command, says) in enumerate(NOT_REGULAR):
        folder = os.path.join(top, "not_regular_%s_%d" % (scenario, k))
        os.mkdir(folder)
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(sample_text)
        os.mkfifo(os.path.join(folder, "calls.fifo"))
        status, out = run_limited(["bash", "-c", command.format(convert=convert)], folder, env)
        left = sorted(os.listdir(folder))
        if says is None:
            got = [open(os.path.join(folder, name), "rb").read() for name in written] if status == 0 else None
            if got != want or out:
                sys.exit("%s: %s: %s does not convert as the sample (status %d):\n%s"
                         % (scenario, convert, what, status, out[-2000:]))
        elif (status == 0 or not re.search("^%s$" % says, out, re.M) or "Traceback" in out
              or left != ["calls.csv", "calls.fifo"]):
            sys.exit("%s: %s is not refused in the line '%s' with nothing written (status %d, left %s):\n%s"
                     % (scenario, what, says, status, left, out[-2000:]))


# Where a conversion cannot write: (what, a shell command that prepares the
# folder {d}, then to hold calls.csv and be the one the conversion runs from;
# the file its message names, by its place among those the conversion
# writes; the reason). {info} is the column file's name, {full} a tmpfs size
# that takes calls.csv and the data file but not its column file.
CANNOT_WRITE = [
    ("a column file's name taken by a folder", "mkdir {d}/{info} && cp calls.csv {d}", 1,
     "Is a directory"),
    ("a file size limit below the data file's", "cp calls.csv {d} && ulimit -f 256", 0,
     "File too large"),
]
# The same in a folder of its own file system, mounted in a private mount
# namespace: where that cannot be made, these are skipped, saying why.
CANNOT_WRITE_MOUNTED = [
    ("a read-only folder", "cp calls.csv {d} && mount --bind {d} {d} && mount -o remount,bind,ro {d}", 0,
     "Read-only file system"),
    ("a full disk", "mount -t tmpfs -o size=1m tmpfs {d} && cp calls.csv {d}", 0,
     "No space left on device"),
    ("a disk that is full at the column file", "mount -t tmpfs -o size={full} tmpfs {d} && cp calls.csv {d}",
     1, "No space left on device"),
]


def check_cannot_write(top, sample_text, env, scenario):
    """A conversion that cannot write names the file and the reason, without
    a traceback, and leaves no data file, whole or cut short."""
    private = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    skipped = set()
    convert, written = CONVERSIONS[scenario]
    folder = os.path.join(top, "unwritable_" + scenario)
    os.mkdir(folder)
    with open(os.path.join(folder, "calls.csv"), "w") as f:
        f.write(sample_text)
    full = 4096 * (pages(len(sample_text)) + pages(os.path.getsize(os.path.join(converted(top, scenario, env), written[0]))))
    cases = [(what, setup, False, name, reason) for what, setup, name, reason in CANNOT_WRITE]
    cases += [(what, setup, True, name, reason) for what, setup, name, reason in CANNOT_WRITE_MOUNTED]
    for k, (what, setup, mounted, name, reason) in enumerate(cases):
        d = os.path.join(folder, "d%d" % k)
        os.mkdir(d)
        script = (setup + " && cd {d} && echo ready && python3 $R/{convert}; echo \"status $?\"; "
                  "echo left: $(ls -Ap | grep -v /)").format(d=d, info=written[1], full=full,
                                                              convert=convert)
        if mounted and not shutil.which("unshare"):
            skipped.add("%s: no unshare command to mount a file system of its own" % what)
            continue
        status, out = run_limited(private + ["bash", "-c", script] if mounted else ["bash", "-c", script],
                                  folder, env)
        if mounted and not re.search(r"^ready$", out, re.M):
            skipped.add("%s: no file system of its own could be mounted here (%s)"
                        % (what, out.strip().split("\n")[0]))
            continue
        left = re.search(r"^left:(.*)$", out, re.M).group(1).split()
        said = "%s: %s" % (written[name], reason)
        if (not re.search(r"^ready$", out, re.M) or re.findall(r"^status (\d+)$", out, re.M) == ["0"]
                or said not in out or "Traceback" in out or set(left) - {"calls.csv"}):
            sys.exit("%s: %s: %s does not say '%s' and leave no data file (left %s):\n%s"
                     % (scenario, convert, what, said, left, out[-2000:]))
    for reason in sorted(skipped):
        print("skipped: " + reason)



# Exports whose calls are not their first three columns (a date first), and
# the --columns that picks them: (the last column's name, the file's
# encoding, --columns).
PICKS = [
    ("Dauer", "utf-8", "Anrufer,Angerufener,Dauer"),
    ("Dauer", "utf-8", "2,3,4"),
    ("Gespr\u00e4chsdauer", "utf-8", "Anrufer,Angerufener,Gespr\u00e4chsdauer"),
    ("Gespr\u00e4chsdauer", "cp1252", "Anrufer,Angerufener,Gespr\u00e4chsdauer"),
    ("Geb\u00fchr (\u20ac)", "cp1252", "Anrufer,Angerufener,Geb\u00fchr (\u20ac)"),
]
# --columns naming a column the header does not hold: (the last column's
# name, --columns, what the refusal says).
NOT_THERE = [
    ("Dauer", "Anrufr,Angerufener,Dauer", "calls.csv: --columns Anrufr,Angerufener,Dauer: no column "
     "Anrufr (its first line: Datum, Anrufer, Angerufener, Dauer"),
    ("Gespr\u00e4chsdauer", "Anrufer,Angerufener,Dauer", "calls.csv: --columns Anrufer,Angerufener,Dauer: "
     "no column Dauer (its first line: Datum, Anrufer, Angerufener, Gespr\u00e4chsdauer"),
]


def check_columns(top, sample_text, env, scenario):
    """An export whose calls are not its first three columns (a date first)
    converts as the sample once --columns names them, by the header's names
    (beyond ASCII too, in UTF-8 or Windows-1252) or by position; a name the
    header does not hold is refused, naming its columns as they read."""
    body = [line.split(",") for line in sample_text.split("\n")[1:-1]]
    convert, written = CONVERSIONS[scenario]
    folder = os.path.join(top, "columns_" + scenario)
    os.mkdir(folder)
    want = [open(os.path.join(top, "convert_" + scenario, name), "rb").read() for name in written]

    def export(last, encoding="utf-8"):
        with open(os.path.join(folder, "calls.csv"), "wb") as f:
            f.write(('"Datum";"Anrufer";"Angerufener";"%s"\r\n' % last + "".join(
                '"2026-01-%02d";"%s";"%s";"%s,0"\r\n' % (i % 28 + 1, a, b, w)
                for i, (a, b, w) in enumerate(body))).encode(encoding))

    for last, encoding, pick in PICKS:
        export(last, encoding)
        status, out = run_limited(recipe(convert, "--columns", pick), folder, env)
        got = [open(os.path.join(folder, name), "rb").read() for name in written] if status == 0 else None
        if got != want:
            sys.exit("%s: %s --columns %s does not convert the export (%s) as the sample (status %d):\n%s"
                     % (scenario, convert, pick, encoding, status, out[-2000:]))
    for last, pick, says in NOT_THERE:
        export(last)
        status, out = run_limited(recipe(convert, "--columns", pick), folder, env)
        if status == 0 or says not in out or "Traceback" in out:
            sys.exit("%s: %s does not refuse a column the header does not hold:\n%s" % (scenario, convert, out))


# Call lists whose ids come in several forms, and the note a conversion
# prints on them (None: none): (what, calls.csv text, the note, and the name
# the calls are given by, on standard input, if not calls.csv).
ADVICE = ("written both as a national number (0...) and as an international one (00..., +...), which "
          "are different numbers: give every number as +CC... (its country code first) and convert again")
FORMS_NOTES = [
    ("a national number and an international one of the same digits",
     "Anrufer,Angerufener,Dauer\n004316942818,0301234567,5\n0301234567,04316942818,3\n",
     "calls.csv: 1 node was written in two forms, read as one number: 004316942818 (line 2) and "
     "04316942818 (line 3) are both node 4316942818; it was " + ADVICE),
    ("three such pairs, with 00 and +",
     "a,b,c\n004316942818,0301234567,5\n+41441234567,0301234567,2\n0041441234567,0301234568,1\n"
     "0301234567,04316942818,3\n+34911234567,041441234567,4\n0301234568,034911234567,1\n",
     "calls.csv: 3 nodes were written in two forms or more, each read as one number: 004316942818 "
     "(line 2) and 04316942818 (line 5) are both node 4316942818; they were " + ADVICE),
    ("national and international numbers, each node in one form",
     "a,b,c\n0301234567,+4930123456,5\n004316942818,0301234567,2\n+4930123456,151234,1\n", None),
    ("one number with and without its leading 0, and one with + and 00",
     "a,b,c\n0151234567,+4930123456,5\n151234567,004930123456,1\n",
     "calls.csv: 2 nodes were written in two forms, each read as one number: 0151234567 (line 2) and "
     "151234567 (line 3) are both node 151234567"),
    ("ids grouped by dots and with a leading 0 between semicolons",
     'Anrufer;Angerufener;Dauer\n3.414.702.129;0301234567;5\n"03414702129";0301234568;1,5\n',
     "calls.csv: 1 node was written in two forms, read as one number: 3.414.702.129 (line 2) and "
     "03414702129 (line 3) are both node 3414702129"),
    ("every id with a leading 0", "a,b,c\n0301234567,04316942818,5\n04316942818,0301234568,1\n", None),
    ("two nodes of two forms, one of them a national and an international number",
     "a,b,c\n004316942818,0301234567,5\n04316942818,151234567,3\n0151234567,0301234568,1\n",
     "calls.csv: 2 nodes were written in two forms, each read as one number: 004316942818 (line 2) and "
     "04316942818 (line 3) are both node 4316942818; 1 of them was " + ADVICE),
    ("subscribers written with +49 and with their national 0, each two nodes",
     "Anrufer;Angerufener;Dauer\r\n+4915112345678;015112345679;5\r\n"
     "015112345678;+4915112345679;3\r\n0049301234567;015112345678;1\r\n",
     "calls.csv: 2 pairs of ids are the same but for the country code, one written as a national "
     "number (0...), one as an international one (+CC..., 00CC...), and each pair is two nodes: "
     "+4915112345678 (line 2) and 015112345678 (line 3) are nodes 4915112345678 and 15112345678; "
     "where both are one subscriber, give every number as +CC... (its country code first) and "
     "convert again"),
    # the pair said first, then the number of two forms
    ("a national number with its country code before its 0, and one number of two forms",
     "a,b,c\n0039061234567,004316942818,5\n061234567,04316942818,3\n",
     "calls.csv: 1 pair of ids is the same but for the country code, one written as a national "
     "number (0...), one as an international one (+CC..., 00CC...), and is two nodes: "
     "0039061234567 (line 2) and 061234567 (line 3) are nodes 39061234567 and 61234567; where "
     "both are one subscriber, give every number as +CC... (its country code first) and convert "
     "again\n"
     "calls.csv: 1 node was written in two forms, read as one number: 004316942818 (line 2) and "
     "04316942818 (line 3) are both node 4316942818; it was " + ADVICE),
    ("ids grouped by dots, the calls on standard input",
     'Anrufer;Angerufener;Dauer\n3.414.702.129;0301234567;5\n"03414702129";0301234568;1,5\n',
     "/dev/stdin: 1 node was written in two forms, read as one number: 3.414.702.129 (line 2) and "
     "03414702129 (line 3) are both node 3414702129", "/dev/stdin"),
]


def check_forms_note(top, env, scenario):
    """A conversion converts ids of several forms and names, in a note, first
    the pairs of a national and an international number that are the same but
    for the country code, then the nodes that two forms of one number became,
    each with both cells as the file wrote them and their lines; what to do
    where a number is two nodes, or a national and an international number
    one; no note where each node has one form and no such pair is met."""
    convert, written = CONVERSIONS[scenario]
    folder = os.path.join(top, "forms_" + scenario)
    os.mkdir(folder)
    for what, text, note, *given in FORMS_NOTES:
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(text)
        status, out = run_limited(["bash", "-c", "python3 $R/%s %s < calls.csv"
                                   % (convert, given[0] if given else "calls.csv")], folder, env)
        if status != 0 or out.strip() != (note or "") or not os.path.exists(os.path.join(folder, written[0])):
            sys.exit("%s: %s: %s is not converted with the note\n%s\n(status %d):\n%s"
                     % (scenario, convert, what, note, status, out[-2000:]))


def box_commands(readme):
    """The commands of the README's box "Before you convert" (its code blocks inside the quote),
    in order: daily files made one, national numbers made international, blanks out of the
    duration."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    start = next(k for k, line in enumerate(lines) if line.startswith("> **Before you convert"))
    end = next(k for k in range(start, len(lines)) if not lines[k].startswith(">"))
    commands, block = [], []
    for line in lines[start:end] + [""]:
        if line.startswith(">     "):                    # four blanks more than the text
            block.append(line[1:])
        elif block:
            commands.append(textwrap.dedent("\n".join(block)))
            block = []
    return commands


def check_daily_files(top, sample_text, env, scenario, readme):
    """The README's command makes a folder of daily exports of the sample's calls one call list
    that converts as the sample: the first export in UTF-8 after a byte-order mark, the others in
    Windows-1252, CRLF, `;`, a date first, decimal commas, each with totals after its calls and
    calls that were not connected (an empty callee) among them, the cells of one quoted."""
    convert, written = CONVERSIONS[scenario]
    want = [open(os.path.join(top, "convert_" + scenario, name), "rb").read() for name in written]
    folder = os.path.join(top, "days_" + scenario)
    os.makedirs(os.path.join(folder, "days"))
    calls = [line.split(",") for line in sample_text.split("\n")[1:-1]]
    days = 5
    each = -(-len(calls) // days)
    for day in range(days):
        date, quote = "2026-01-%02d" % (day + 1), '"' if day == 3 else ""
        lines = ["Datum;Anrufer;Angerufener;%s;Geb\u00fchr (\u20ac)" % DURATION]
        for i, (a, b, w) in enumerate(calls[day * each:(day + 1) * each]):
            cost = "0,%02d \u20ac" % (i % 90)
            lines.append(";".join(quote + cell + quote for cell in (date, a, b, w + ",0", cost)))
            if i % 499 == 7:
                lines.append("%s;%s;;0;0,00 \u20ac" % (date, a))
        lines += [";;Summe;%d;12,34 \u20ac" % len(lines), "Anzahl der Verbindungen: %d" % i]
        text = "".join(line + "\r\n" for line in lines)
        with open(os.path.join(folder, "days", date + ".csv"), "wb") as f:
            f.write(b"\xef\xbb\xbf" + text.encode() if day == 0 else text.encode("cp1252"))
    command = box_commands(readme)[0]
    status, out = run_limited(["bash", "-c", command], folder, env)
    if status == 0:
        status, out = run_limited(recipe(convert, "--columns", "Anrufer,Angerufener," + DURATION),
                                  folder, env)
    got = [open(os.path.join(folder, name), "rb").read() for name in written] if status == 0 else []
    if not command or got != want:
        sys.exit("%s: the README's command for daily files\n%s\ndoes not make them a call list "
                 "that %s converts as the sample (status %d):\n%s"
                 % (scenario, command, convert, status, out[-2000:]))


# The exports that the README's commands for national numbers and for blanks in the duration
# make as a user's should be: (encoding, the blanks that group a duration's thousands).
EXPORTS = [("utf-8", (" ", "\u00a0", "\u202f")), ("cp1252", (" ", "\u00a0"))]
EXPORT_HEADER = "Datum;Anrufer;Angerufener;Dauer (s);Geb\u00fchr (\u20ac)"


def export_of(calls, encoding, blanks, forms):
    """The calls as an export with `;` between cells in `encoding`, CRLF: each id the sample's
    id as a subscriber of country code 49, in forms[k % len(forms)] (a format of the national
    number 151..., k counting the ids), the cells of every fifth line quoted, each duration
    grouped by blanks[k % len(blanks)] (or none) with 78 seconds more than a thousand times the
    sample's."""
    lines = [EXPORT_HEADER]
    for k, (a, b, w) in enumerate(calls):
        ids = [forms[(2 * k + i) % len(forms)] % ("151%07d" % int(x)) for i, x in enumerate((a, b))]
        quote = '"' if k % 5 == 4 else ""
        duration = "%s%s078" % (w, blanks[k % len(blanks)] if blanks else "")
        lines.append(";".join(quote + cell + quote for cell in ["2026-01-05"] + ids
                              + [duration, "0,%02d \u20ac" % (k % 90)]))
    return "".join(line + "\r\n" for line in lines).encode(encoding)


def check_ready_commands(top, sample_text, env, readme):
    """The README's commands make an export whose ids are national and international numbers,
    written 0..., 00CC... and +CC..., and whose durations group their thousands by a space or a
    no-break space (in UTF-8 and in Windows-1252), one with every id +CC... and every duration a
    number, as its own export would be: the second given the first's new file, as the README
    says, and the export as it was. Run again, each refuses to write over its file, which stays."""
    calls = [line.split(",") for line in sample_text.split("\n")[1:-1]]
    _, international, plain = box_commands(readme)
    plain = plain.replace("calls.csv", "intl.csv")
    for encoding, blanks in EXPORTS:
        folder = os.path.join(top, "ready_" + encoding)
        os.mkdir(folder)
        export = export_of(calls, encoding, blanks, ("0%s", "0049%s", "+49%s"))
        with open(os.path.join(folder, "calls.csv"), "wb") as f:
            f.write(export)
        for command in (international, plain):
            status, out = run_limited(["bash", "-c", command], folder, env)
            if status != 0 or out:
                sys.exit("the README's command\n%s\nends with status %d:\n%s"
                         % (command, status, out[-2000:]))
        made = [open(os.path.join(folder, name), "rb").read()
                for name in ("calls.csv", "intl.csv", "plain.csv")]
        if made[0] != export or made[2] != export_of(calls, encoding, (), ("+49%s",)):
            sys.exit("the README's commands for national numbers and blanks in the duration do not "
                     "make an export in %s one of +CC... ids and plain numbers, or change the "
                     "export" % encoding)
        for command in (international, plain):
            status, out = run_limited(["bash", "-c", command], folder, env)
            again = [open(os.path.join(folder, name), "rb").read()
                     for name in ("calls.csv", "intl.csv", "plain.csv")]
            if status == 0 or again != made:
                sys.exit("the README's command\n%s\nwrites over its file (status %d):\n%s"
                         % (command, status, out[-2000:]))


def box_command_for(readme, *words):
    """The command of the README's box "Before you convert" whose item names every one of
    `words`, None where none does."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    start = next(k for k, line in enumerate(lines) if line.startswith("> **Before you convert"))
    end = next(k for k in range(start, len(lines)) if not lines[k].startswith(">"))
    item, block, commands = "", [], []
    for line in lines[start:end] + [""]:
        if line.startswith(">     "):                    # four blanks more than the text
            block.append(line[1:])
            continue
        if block:
            commands.append((item, textwrap.dedent("\n".join(block))))
            block = []
        item = line[4:] if line.startswith("> - ") else item + " " + line[1:].strip()
    return next((command for item, command in commands if all(word in item for word in words)),
                None)


# Durations grouped by blanks, or else, as a user's export groups them: (what, the export's
# encoding, what groups the thousands, whether the refusal names the README's command).
GROUPED_DURATIONS = [
    ("spaces, in Windows-1252", "cp1252", " ", True),
    ("no-break spaces, in Windows-1252", "cp1252", "\u00a0", True),
    ("no-break spaces, in UTF-8", "utf-8", "\u00a0", True),
    ("narrow no-break spaces, in UTF-8", "utf-8", "\u202f", True),
    ("apostrophes", "cp1252", "'", False),
]
READY_FOR_BLANKS = "take it out with the README's ready command for spaces in the duration, or "


def check_grouped_durations(top, sample_text, env, readme):
    """An export whose durations group their thousands is refused; where the refusal names the
    README's ready command for spaces in the duration, the command found there by those words
    mends it, and the export converts as its plain form; where it does not, that command leaves
    the export refused."""
    calls = [line.split(",") for line in sample_text.split("\n")[1:-1]]
    command = box_command_for(readme, "space", "duration")
    columns = ("--columns", "Anrufer,Angerufener,Dauer (s)")
    written = CONVERSIONS["dif"][1]
    for k, (what, encoding, blank, named) in enumerate(GROUPED_DURATIONS):
        folder = os.path.join(top, "grouped_%d" % k)
        os.mkdir(folder)
        with open(os.path.join(folder, "calls.csv"), "wb") as f:
            f.write(export_of(calls, encoding, (), ("+49%s",)))
        status, out = run_limited(recipe("dif_convert.py", *columns), folder, env)
        if status != 0:
            sys.exit("dif_convert.py refuses the sample as an export:\n" + out[-2000:])
        want = [open(os.path.join(folder, name), "rb").read() for name in written]
        with open(os.path.join(folder, "calls.csv"), "wb") as f:
            f.write(export_of(calls, encoding, (blank,), ("+49%s",)))
        status, out = run_limited(recipe("dif_convert.py", *columns), folder, env)
        said = re.search(r"^calls\.csv line 2: .*, which is not read: (.*)$", out, re.M)
        if status == 0 or not said or said.group(1).startswith(READY_FOR_BLANKS) != named:
            sys.exit("dif_convert.py: durations grouped by %s are not refused %s the README's "
                     "ready command (status %d):\n%s"
                     % (what, "naming" if named else "without naming", status, out[-2000:]))
        if command is None:
            sys.exit("the README's box has no command for spaces in the duration, which the "
                     "refusal of a duration grouped by spaces names")
        status, out = run_limited(["bash", "-c", command], folder, env)
        if status != 0 or out:
            sys.exit("the README's command\n%s\nends with status %d:\n%s"
                     % (command, status, out[-2000:]))
        status, out = run_limited(recipe("dif_convert.py", "plain.csv", *columns), folder, env)
        got = [open(os.path.join(folder, name), "rb").read() for name in written] if status == 0 else None
        if (got == want) != named or (status == 0) != named:
            sys.exit("dif_convert.py: after the README's command for spaces in the duration, "
                     "durations grouped by %s %s (status %d):\n%s"
                     % (what, "do not convert as plain ones" if named else "are not refused still",
                        status, out[-2000:]))


# Seeds typed in one form where an export writes its numbers in another: (what, the form of the
# export's ids, of the sample's id 151000NNNN; the seeds typed; the seed that the calls hold in
# another form, and that form, None where none is; the seed file then written).
SEED_FORMS = [
    ("a national seed, the calls international", "+49%s", ["01510000571"],
     ("01510000571", "+491510000571"), "491510000572\n"),
    ("a national seed, the calls international after 00", "0049%s", ["01510000571"],
     ("01510000571", "00491510000571"), "491510000572\n"),
    ("an international seed, the calls national", "0%s", ["+491510000571"],
     ("+491510000571", "01510000571"), "1510000572\n"),
    ("an international seed after 00, the calls national", "0%s", ["00491510000828"],
     ("00491510000828", "01510000828"), "1510000829\n"),
    # the first seed the calls hold in another form named, the others in no form
    ("national seeds, one the calls' in no form", "+49%s", ["01519999999", "01510000828"],
     ("01510000828", "+491510000828"), "1520000000\n491510000829\n"),
    ("a national seed that the calls hold in no form", "+49%s", ["01519999999"], None, None),
    ("a seed without its 0", "+49%s", ["1510000571"], None, None),
]


def check_seed_forms(top, sample_text, env):
    """Seeds typed nationally where an export writes its numbers internationally, or the other
    way, are refused, naming a seed as the calls write it; typed so, they are taken. Seeds that
    the calls hold in no form are refused as before, naming no seed."""
    calls = [line.split(",") for line in sample_text.split("\n")[1:-1]]
    folder = os.path.join(top, "seed_forms")
    os.mkdir(folder)
    columns = ("--columns", "Anrufer,Angerufener")
    for what, form, seeds, other, then in SEED_FORMS:
        with open(os.path.join(folder, "calls.csv"), "wb") as f:
            f.write(export_of(calls, "cp1252", (), (form,)))
        status, out = run_limited(recipe("dif_seeds.py", *seeds, *columns), folder, env)
        first = form % "1510000000"
        says = ("no seed is in a call of calls.csv: %s; the calls write their numbers as line 2 "
                "does, %s: write the seeds as the calls do%s\n"
                % (" ".join(seeds), first, " (%s as %s)" % other if other else ""))
        if status == 0 or out != says or os.path.exists(os.path.join(folder, "seeds.txt")):
            sys.exit("dif_seeds.py %s: %s: not refused saying\n%s(status %d):\n%s"
                     % (" ".join(seeds), what, says, status, out[-2000:]))
        if other:
            typed = [other[1] if seed == other[0] else seed for seed in seeds]
            status, out = run_limited(recipe("dif_seeds.py", *typed, *columns), folder, env)
            path = os.path.join(folder, "seeds.txt")
            got = open(path).read() if os.path.exists(path) else None
            if status != 0 or got != then:
                sys.exit("dif_seeds.py %s: %s: the seed written as the refusal says is not taken "
                         "(status %d, wrote %r):\n%s" % (" ".join(typed), what, status, got, out))
            os.remove(path)


# Seeds copied as an export writes its ids: (what, the export, the seeds typed, the seed file
# written, None where they are refused, as that says).
SEEDS_AS_IDS = [
    ("ids with decimals between semicolons", "Anrufer;Angerufener;Dauer\n491720322207,00;"
     "491720322208,00;5,5\n1.234.567,00;491720322207,00;3\n", ["491720322207,00", "1.234.567,00"],
     "491720322208\n1234568\n"),
    ("ids grouped by dots between semicolons", "Anrufer;Angerufener;Dauer\n1.234.567;2;3\n"
     "2;1.234.567;4,5\n", ["1.234.567"], "1234568\n"),
    ("a seed whose comma may group thousands", "Anrufer;Angerufener;Dauer\n1000;2;3\n", ["1,000"],
     "seed 1,000: not a node id as the ids of calls.csv are read (a whole number from 0, below "
     "2^53)\n"),
    ("a seed with decimals, the ids between commas", "Anrufer,Angerufener,Dauer\n"
     "491720322207,2,3\n", ["491720322207,00"], "seed 491720322207,00: not a node id (a whole "
     "number from 0, below 2^53)\n"),
]


def check_seeds_as_ids(top, env):
    """Seeds copied as an export writes its ids are read as its conversion reads them, each the
    node that the data file holds; a seed that the conversion would not read so is refused."""
    folder = os.path.join(top, "seeds_as_ids")
    os.mkdir(folder)
    for what, export, typed, then in SEEDS_AS_IDS:
        with open(os.path.join(folder, "calls.csv"), "w") as f:
            f.write(export)
        status, out = run_limited(recipe("dif_seeds.py", *typed), folder, env)
        path = os.path.join(folder, "seeds.txt")
        got = open(path).read() if status == 0 else out
        nodes = set()
        if status == 0 and run_limited(recipe("dif_convert.py"), folder, env)[0] == 0:
            nodes = {a + 1 for a, _, _ in data_calls(os.path.join(folder, "calls.bin"))}
        if got != then or status == 0 and not {int(n) for n in got.split()} <= nodes:
            sys.exit("dif_seeds.py %s: %s: not %r, or not the data's nodes (status %d):\n%s"
                     % (" ".join(typed), what, then, status, out[-2000:]))
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))


# Steps given a file's name that begins with a dash as an option would be: the step and its
# arguments, the name -calls.csv among them.
DASH_NAMES = [("dif_convert.py", "-calls.csv"), ("cga_convert.py", "-calls.csv"),
              ("dif_seeds.py", "5", "--calls", "-calls.csv"), ("dif_read.py", "-calls.csv")]


def check_dash_names(top, env):
    """A file's name that begins with a dash, typed where the step takes a name, is said to be
    taken for an option, with how to give it; so given, it is read."""
    folder = os.path.join(top, "dash_names")
    os.mkdir(folder)
    with open(os.path.join(folder, "-calls.csv"), "w") as f:
        f.write("caller,callee,weight\n5,6,7\n")
    for step, *args in DASH_NAMES:
        status, out = run_limited(recipe(step, *args), folder, env)
        said = ("%s: -calls.csv: a name that begins with a dash is taken for an option: give it as "
                "./-calls.csv\n" % step)
        if status != 2 or out != said:
            sys.exit("%s %s: not refused saying\n%s(status %d):\n%s"
                     % (step, " ".join(args), said, status, out[-2000:]))
        if step != "dif_read.py":
            given = ["./-calls.csv" if arg == "-calls.csv" else arg for arg in args]
            status, out = run_limited(recipe(step, *given), folder, env)
            if status != 0:
                sys.exit("%s %s: ended with status %d:\n%s" % (step, " ".join(given), status,
                                                               out[-2000:]))


def test(top, env, readme):
    scenario = sys.argv[3]
    text = sample_text()
    check_conversions(top, text, env, scenario)
    print("%s conversion: every file that is no call list refused, naming its line; valid, "
          "careless and spreadsheet forms converted as the sample" % scenario)
    check_not_regular(top, text, env, scenario)
    print("%s conversion: calls given as a pipe, a device or a folder refused" % scenario)
    check_cannot_write(top, text, env, scenario)
    print("%s conversion: where it cannot write it says why and leaves no data file" % scenario)
    check_columns(top, text, env, scenario)
    print("%s conversion: --columns picks the calls' columns by name or position" % scenario)
    check_forms_note(top, env, scenario)
    print("%s conversion: the pairs of national and international numbers, and the nodes that ids "
          "of two forms became, named" % scenario)
    check_id_commas(top, env, scenario)
    print("%s conversion: an id with a thousands comma refused in every layout, whatever --comma "
          "says, and read as another id in none" % scenario)
    check_lone_quotes(top, env, scenario)
    print("%s conversion: a quote that would make calls of several lines one cell refused in every "
          "layout, naming its lines; no command given that reads them so" % scenario)
    check_daily_files(top, text, env, scenario, readme)
    print("%s conversion: a folder of daily exports made one call list by the README's command"
          % scenario)
    if scenario == "dif":
        check_stopped_commands(top, env, readme)
        print("ready commands and the README's, stopped part-way by a Ctrl-C or a full disk, leave "
              "no file; typed again, their conversion reads every call")
    if scenario == "dif":
        check_followed(top, env)
        print("dif conversion: the commands of a refusal, followed, read the weights as they say, "
              "every digit kept")
        check_two_ways(top, text, env)
        print("dif conversion: durations with a comma between their thousands, between commas, "
              "semicolons, tabs or vertical bars, refused as reading two ways; each command given, "
              "run beside files of the names that commands write, reads them as it says and "
              "changes no file")
        check_ready_commands(top, text, env, readme)
        print("the README's commands: national numbers made international, blanks taken out of "
              "the duration")
        check_grouped_durations(top, text, env, readme)
        print("dif conversion: durations grouped by blanks refused, naming the README's command, "
              "which mends them")
        check_seed_forms(top, text, env)
        print("seeds step: seeds typed nationally where the calls are international, or the "
              "other way, refused naming one as the calls write it")
        check_seeds_as_ids(top, env)
        print("seeds step: seeds copied as an export writes its ids read as its conversion reads "
              "them")
        check_dash_names(top, env)
        print("steps: a file's name that begins with a dash, taken for an option, said so with how "
              "to give it")


if __name__ == "__main__":
    main(test)
