"""How a step stops, once take_stops() is called at its start: SIGINT, SIGTERM and SIGHUP, held
until it calls stop_cleanly, remove the files it put in place, say so and end it as the signal
does, until done(); a note that cannot be written changes nothing (print_note); a product that
cannot be printed ends it with 1 (printing). Importing this module changes nothing. Used by
every Python step, and by whole_files.py for the files a step puts in place."""
import contextlib
import os
import signal
import sys

PROG = os.path.basename(sys.argv[0])
STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(BaseException):
    """A termination signal came (its number the first of `args`): the step stops and removes what
    it wrote."""


files_made = []            # the files this step put in place, removed if it is stopped
stopped_by = None          # the signal that stopped the step, kept should its Stopped be lost
_outcome = "nothing was written"


def _stop(signum, frame):
    global stopped_by
    stopped_by = signum
    for stop in STOPS:                           # a second signal does not cut the cleanup short
        signal.signal(stop, lambda *_: None)
    raise Stopped(signum)


def _stopped(kind, value, trace):
    if not isinstance(value, Stopped):
        sys.__excepthook__(kind, value, trace)
        return
    for name in files_made:
        with contextlib.suppress(OSError):
            os.remove(name)
    signum = value.args[0]
    name = signal.Signals(signum).name
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)       # a reader gone: a write that fails
    with contextlib.suppress(OSError):  # a terminal closed (SIGHUP) takes no line: ends alike
        if sys.stderr is not None:
            print(f"{PROG}: stopped by {name}; {_outcome}", file=sys.stderr, flush=True)
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, (signum,))
    os.kill(os.getpid(), signum)         # ends as the signal does: status 130, 143, 129


def take_stops():
    """Has SIGINT, SIGTERM and SIGHUP (not ignored) stop the step, and SIGPIPE end it quietly."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    for stop in STOPS:
        if signal.getsignal(stop) != signal.SIG_IGN:
            signal.signal(stop, _stop)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.excepthook = _stopped


def stop_cleanly(outcome):
    """From here on a stop ends the step cleanly (one that came before, here): `outcome`."""
    global _outcome
    _outcome = outcome
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS)


def done():
    """The step's last file goes in place: from here on a signal changes nothing."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    for stop in STOPS:
        signal.signal(stop, signal.SIG_IGN)    # as the interpreter's own end leaves it
    if stopped_by is not None:
        raise Stopped(stopped_by)


def dropped(out):
    """Points `out` at /dev/null: an unwritten line fails no more as the step ends (120)."""
    with contextlib.suppress(OSError, ValueError):
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, out.fileno())
        os.close(null)


def print_note(text):
    """Prints `text`, a note beside the step's files: one that cannot be written changes nothing."""
    piped = signal.signal(signal.SIGPIPE, signal.SIG_IGN)   # a reader gone: a write that fails
    try:
        print(text, flush=True)
    except OSError:
        dropped(sys.stdout)
    finally:
        signal.signal(signal.SIGPIPE, piped)


@contextlib.contextmanager
def printing(beside_file=False):
    """The stream on which the block prints the step's product: standard output, or standard
    error beside a file on it; where not all can be written, the step ends with 1."""
    name, out = ("standard error", sys.stderr) if beside_file else ("standard output", sys.stdout)
    if out is None:
        sys.exit(f"{PROG}: {name} is closed: nothing was printed")
    try:
        yield out
        out.flush()
    except OSError as error:
        dropped(out)
        sys.exit(f"{PROG}: {name}: {error.strerror or error}: not all was printed")
