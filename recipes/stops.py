"""How a recipe stops on a signal: SIGINT, SIGTERM and SIGHUP remove the files the step put in
place, say so in one line and end the step as the signal ends a program. A recipe imports this
module before anything else, so that it holds from its first statements on."""
import os
import signal
import sys

PROG = os.path.basename(sys.argv[0])
STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(BaseException):
    """A termination signal came: the step stops and removes what it wrote."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


files_made = []            # the files this step put in place, removed if it is stopped
_outcome = "nothing was written"


def _stop(signum, frame):
    for s in STOPS:                              # a second signal does not cut the cleanup short
        signal.signal(s, _pass)
    raise Stopped(signum)


def _pass(signum, frame):
    pass


def _stopped(kind, value, trace):
    if not isinstance(value, Stopped):
        sys.__excepthook__(kind, value, trace)
        return
    for name in files_made:
        try:
            os.remove(name)
        except OSError:
            pass
    name = signal.Signals(value.signum).name
    print(f"{PROG}: stopped by {name}; {_outcome}", file=sys.stderr, flush=True)
    signal.signal(value.signum, signal.SIG_DFL)
    os.kill(os.getpid(), value.signum)         # ends as the signal does: status 130, 143, 129


def stop_cleanly(outcome):
    """SIGINT, SIGTERM and SIGHUP stop the step: its files, whole or not, are removed, a line says
    so (ending in `outcome`), and the step ends as the signal ends a program. A signal ignored at
    the start (nohup) stays ignored. A closed pipe on standard output ends it quietly, as it ends
    any program that prints (`dif_read.py | head -3`)."""
    global _outcome
    _outcome = outcome
    for s in STOPS:
        if signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, _stop)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.excepthook = _stopped


stop_cleanly(_outcome)
