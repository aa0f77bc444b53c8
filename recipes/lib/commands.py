"""The steps' command lines: each step's own arguments (argparse, a file's name that begins with a
dash said as ./-name), and the ready commands that a refusal gives: the step again, on other calls
or with another --comma, and a command that writes a new file whole or not at all under its name.
Used by convert.py, dif_seeds.py, the read-backs and read_calls.py's refusals."""
import argparse
import contextlib
import itertools
import os
import re
import shlex
import shutil
import sys

FILE_NAME = re.compile(r"-[^-0-9].*\.\w+")       # -calls.csv, -out.bin: no option, no number


class StepArguments(argparse.ArgumentParser):
    """argparse's parser, which says of a file's name that begins with a dash, taken for an option
    that the step does not know, how to give it."""

    def error(self, message):
        known = {option for action in self._actions for option in action.option_strings}
        words, said = sys.argv[1:], set(re.split(r"[\s:,']+", message))
        for k, word in enumerate(words):
            # the word that argparse names, or the one after the option that it says lacks one
            named = word in said or k and words[k - 1] in said
            if (named and word.startswith("-") and word.split("=")[0] not in known
                    and (os.path.lexists(word) or FILE_NAME.fullmatch(word))):
                self.exit(2, f"{self.prog}: {word}: a name that begins with a dash is taken for an "
                          f"option: give it as {as_name(word)}\n")
        super().error(message)


def ready_command(args):
    """The command line that runs this Python with `args` (a step's path first), each shell-quoted,
    as the user would type it: `python3` where that is this Python, else this Python's path."""
    python = sys.executable
    with contextlib.suppress(OSError, TypeError):
        if os.path.samefile(shutil.which("python3"), python):
            python = "python3"
    return " ".join(shlex.quote(arg) for arg in [python, *args])


def step_again(words, comma):
    """again(calls, option=None) for read_calls: the step's ready command on the calls `calls`
    (as_name), `words(calls)` its words but --comma, with the --comma `option` (None: the one
    given, `comma`; "": none)."""
    def again(calls, option=None):
        option = comma if option is None else option
        return ready_command(words(as_name(calls)) + (["--comma", option] if option else []))
    return again


def as_name(name):
    """A file's name as a command's argument: one that begins with a dash (-calls.csv, given
    after --) as ./-calls.csv, which no option parser takes for an option."""
    return os.path.join(".", name) if name.startswith("-") else name


def new_name(name, what):
    """A name for the file that a ready command makes of the calls `name`, in this folder: its own
    with `what` (calls-seconds.csv), numbered where that is taken, so that it names no file now."""
    stem, extension = os.path.splitext(os.path.basename(name))
    for k in itertools.count(1):
        new = f"{stem}-{what}{f'-{k}' if k > 1 else ''}{extension or '.csv'}"
        if not os.path.lexists(new):
            return new


def whole_or_none(command, new):
    """A shell command that writes what `command` prints into the file `new`, whole or not at all:
    into a file of its own beside it (mktemp), linked to `new` once complete, never over a file
    there (ln), and removed as the command ends, also where a stop (Ctrl-C), a full disk or a
    failure ends it part-way. Typed again, it does its whole work."""
    new = shlex.quote(as_name(new))
    return (f"(t=$(mktemp {new}.XXXXXX) && trap 'rm -f -- \"$t\"' EXIT INT HUP TERM && "
            f"{command} >| \"$t\" && ln -- \"$t\" {new})")


def anew(command, name, what, again, then=None):
    """A ready command that writes what `command` (reading the calls `name`) prints into a new file
    (new_name), whole or not at all (whole_or_none), never into the calls, and what to do then:
    convert that file (`again`, as read_calls takes it), or what then(its name) says."""
    new = new_name(name, what)
    made = f"{whole_or_none(command, new)}, then use {new}"
    return made + (then(new) if then else f": {again(new)}")
